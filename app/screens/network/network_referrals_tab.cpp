/*
 * Shows the referrals a hospital has to deal with as count tiles, filters and painted cards, and
 * opens one referral in a dialog where it can be scheduled or cancelled. The constructor builds
 * the controls once; a filter change runs _load(), which fetches the list and hands over to
 * rebuild() to pick between error, spinner and list. Tapping a card runs _open(), which fetches
 * the detail and puts it in a form shared by the dialog's title, content and button handlers. An
 * action goes through postAction(), which posts, fetches the detail again, rebuilds the dialog
 * and, after a success, reloads the list. The calls are coroutines that can outlive the widgets,
 * so tab and dialog travel as QPointers and are checked after each wait.
 */
#include "screens/network/network_referrals_tab.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/network/network_labels.h"
#include "screens/network/network_logic.h"
#include "screens/network/network_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using network::bold;
using network::grey;
using network::NetDialog;

namespace {

// What one opening of a referral's dialog holds.
struct ReferralForm {
    QString id;
    // The last detail reply. postAction() replaces it after an action, and the dialog's title and
    // content read it anew on each build.
    Json detail;
    bool cancelOpen = false;
    // The typed texts live here and not in the fields, so they outlast the widgets when the dialog
    // is rebuilt.
    TextController reason, location, instructions, contact;
    // Local time as "yyyy-MM-dd HH:mm", or empty until a date or time is picked; empty also keeps
    // the schedule button without an action.
    QString appointment;
    // True from the start of a post until the detail has been fetched again; a second action in
    // that span is ignored.
    bool sending = false;
};
using Tab = QPointer<ReferralsTab>;
using Dialog = QPointer<NetDialog>;
using Form = std::shared_ptr<ReferralForm>;

// The id passes through pathSegment, while the tail is appended as given and so has to bring its
// own "/". Id "r1" with tail "/cancel" gives "/api/network/referrals/r1/cancel".
QString referralPath(const QString& id, const QString& tail = {}) {
    return QStringLiteral("/api/network/referrals/") + pathSegment(id) + tail;
}

// Posts one action and brings dialog and list up to date. The parameters are taken by value
// because the coroutine goes on after the click handler has returned, and the rebuild at its end
// may remove the very button that started it.
QCoro::Task<> postAction(Tab tab, Dialog dialog, Form form, QString action, Json body,
                         QString okText) {
    if (!tab || form->sending)
        co_return;
    // Set before the first co_await, so a second click handled during the wait already finds it.
    form->sending = true;
    const QString path = referralPath(form->id, QLatin1Char('/') + action);
    // Carries the outcome past the try block, since co_await is not allowed inside a catch handler
    // and the steps below have to wait again.
    bool ok = true;
    try {
        co_await tab->call(QStringLiteral("POST"), path, body);
    } catch (...) {
        ok = false;
        // The dialog stays open with what was typed.
        const QString text = QStringLiteral("Error: ") + NetKit::err(std::current_exception());
        if (tab)
            tab->toast(text);
        if (dialog)
            dialog->setError(text);
    }
    if (!tab)
        co_return;
    if (ok) {
        tab->toast(okText);
        if (dialog)
            dialog->setError(QString());
    }
    // Fetched after a failure too: a refused action can mean that the referral has changed
    // meanwhile, and the dialog then shows its present status. If this call throws, the assignment
    // is not reached and the old detail stays.
    try {
        const Json fresh = co_await tab->call(QStringLiteral("GET"), referralPath(form->id));
        form->detail = fresh;
    } catch (...) {
        if (tab)
            tab->toast(QStringLiteral("Error: ") + NetKit::err(std::current_exception()));
    }
    // Cleared only after the second request, so no other action starts against a detail that is
    // about to be replaced.
    form->sending = false;
    if (!tab)
        co_return;
    // After a failure the cancel box stays open, so the reason can be sent again.
    if (ok)
        form->cancelOpen = false;
    // Comes after detail, sending and cancelOpen are settled, because the new content is built
    // from the form as it stands now.
    if (dialog)
        dialog->rebuild();
    if (ok)
        co_await tab->_load();
}

// Lets the user choose the day and writes it into the form's appointment text; the rebuild then
// shows it on the button and gives the schedule button its action.
QCoro::Task<> pickAppointmentDate(Tab tab, Dialog dialog, Form form) {
    if (!tab)
        co_return;
    // The part before the first blank: "2025-03-04 09:05" gives "2025-03-04", and an empty
    // appointment gives an empty text, for which the picker starts at today.
    const QString date = form->appointment.section(QLatin1Char(' '), 0, 0);
    QDate initial = date.isEmpty() ? QDate::currentDate()
                                   : QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    // fromString returns an invalid date for text that does not parse, so today is the start in
    // that case as well.
    if (!initial.isValid())
        initial = QDate::currentDate();
    const std::optional<QDate> picked = co_await Pickers::date(tab, initial);
    // No value means that nothing was picked, and the appointment keeps what it had. The dialog
    // may also have gone while the picker was open.
    if (!picked || !dialog)
        co_return;
    form->appointment = network::appointmentWithDate(form->appointment, *picked);
    dialog->rebuild();
}

QCoro::Task<> pickAppointmentTime(Tab tab, Dialog dialog, Form form) {
    if (!tab)
        co_return;
    // The picker starts at 09:00 each time, even when the appointment already holds another time.
    const std::optional<QTime> picked = co_await Pickers::time(tab, QTime(9, 0));
    if (!picked || !dialog)
        co_return;
    // The time can be picked before the date, so today's date is passed along with it.
    form->appointment =
        network::appointmentWithTime(form->appointment, *picked, QDate::currentDate());
    dialog->rebuild();
}

// One line of the detail: a grey label of fixed width, which makes the values line up, and the
// value, or a dash when it is empty. The object name goes on the value's label, not on the row.
// The row has no parent until the caller's layout takes it.
QWidget* fieldRow(const QString& label, const QString& value, const QString& name) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 2, 0, 2);
    QLabel* l = grey(label, 12);
    l->setFixedWidth(130);
    h->addWidget(l);
    auto* v = new QLabel(value.isEmpty() ? QStringLiteral("—") : value);
    // Without this QLabel guesses the format, and a value that holds tags would be drawn as rich
    // text.
    v->setTextFormat(Qt::PlainText);
    v->setWordWrap(true);
    v->setObjectName(name);
    h->addWidget(v, 1);
    return w;
}

// Builds the dialog's whole body from the form and returns it without a parent. It keeps no state
// of its own: what has to last from one build to the next is in the form, and the handlers capture
// that form together with guarded pointers to tab and dialog.
QWidget* detailContent(ReferralsTab* tab, Dialog dialog, Form form) {
    Tab self(tab);
    const Json& d = form->detail;
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* badges = new QHBoxLayout;
    badges->addWidget(tab->_stat(jv(d, "status")));
    badges->addWidget(tab->_urg(jv(d, "urgency")));
    badges->addStretch();
    v->addLayout(badges);
    // In the detail this is a word looked up among the action labels; null means nothing is
    // waiting, and no notice is drawn.
    if (!jv(d, "actionRequired").is_null()) {
        auto* notice = new QLabel(tab->_label("actionLabels", jv(d, "actionRequired")));
        notice->setTextFormat(Qt::PlainText);
        notice->setWordWrap(true);
        notice->setObjectName(QStringLiteral("actionNotice"));
        notice->setStyleSheet(QStringLiteral("background:#FEF9C3;color:#92400E;padding:8px;"
                                             "border-radius:6px;"));
        v->addWidget(notice);
    }
    v->addWidget(fieldRow(QStringLiteral("Patient"), js(jm(jv(d, "patient")), "name"),
                          QStringLiteral("referralPatient")));
    v->addWidget(fieldRow(QStringLiteral("Referred by"), js(d, "practitionerName"),
                          QStringLiteral("referralBy")));
    // Facility and appointment count as set only when the reply holds an object for them;
    // otherwise the row says so with a fixed text.
    const Json& destination = jv(d, "destination");
    v->addWidget(fieldRow(QStringLiteral("Facility"),
                          destination.is_object()
                              ? js(destination, "providerName") + QStringLiteral(" — ") +
                                    js(destination, "locationName")
                              : QStringLiteral("Not chosen yet"),
                          QStringLiteral("referralFacility")));
    const Json& schedule = jv(d, "schedule");
    v->addWidget(
        fieldRow(QStringLiteral("Appointment"),
                 schedule.is_object() ? network::_dt(jv(schedule, "at")) : QStringLiteral("—"),
                 QStringLiteral("referralAppointment")));
    if (!js(d, "declineReason").isEmpty())
        v->addWidget(fieldRow(QStringLiteral("Decline reason"), js(d, "declineReason"),
                              QStringLiteral("referralDecline")));
    if (!js(d, "cancelReason").isEmpty())
        v->addWidget(fieldRow(QStringLiteral("Cancelled"),
                              js(d, "cancelReason") + QStringLiteral(" (") +
                                  network::_dt(jv(d, "cancelledAt")) + QLatin1Char(')'),
                              QStringLiteral("referralCancelled")));

    // The status decides which actions appear. Scheduling is offered for ACCEPTED alone, while
    // cancelling has its own check below and does not depend on this branch.
    const QString status = js(d, "status");
    if (status == QLatin1String("ACCEPTED")) {
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("scheduleBox"));
        box->setProperty("kit", QStringLiteral("card"));
        auto* s = new QVBoxLayout(box);
        s->addWidget(bold(QStringLiteral("Schedule appointment")));
        s->addWidget(WebKit::lbl(QStringLiteral("Date and time")));
        // The two buttons show the halves of one text. For "2025-03-04 09:05" the date part is
        // "2025-03-04" and the last blank is at 10, so the time is what starts at 11, "09:05". For
        // an empty text the date part is empty and the position is -1, which gives both "Pick"
        // captions.
        const QString& a = form->appointment;
        const QString datePart = a.section(QLatin1Char(' '), 0, 0);
        const int space = a.lastIndexOf(QLatin1Char(' '));
        QPushButton* date =
            WebKit::btn(datePart.isEmpty() ? QStringLiteral("Pick date") : dayDateOf(datePart),
                        [self, dialog, form] { pickAppointmentDate(self, dialog, form); });
        date->setObjectName(QStringLiteral("appointmentDate"));
        QPushButton* time =
            WebKit::btn(space >= 0 ? a.mid(space + 1) : QStringLiteral("Pick time"),
                        [self, dialog, form] { pickAppointmentTime(self, dialog, form); });
        time->setObjectName(QStringLiteral("appointmentTime"));
        s->addWidget(network::wrapRow({date, time}));
        // Adds a caption and a field bound to one of the form's controllers; the schedule handler
        // later reads the controllers, not the fields.
        const auto field = [s](const QString& label, TextController& c, const QString& name) {
            s->addWidget(WebKit::lbl(label));
            QWidget* f = WebKit::tf(c);
            f->setObjectName(name);
            s->addWidget(f);
        };
        field(QStringLiteral("Where to go"), form->location, QStringLiteral("scheduleLocation"));
        field(QStringLiteral("Instructions for the patient"), form->instructions,
              QStringLiteral("scheduleInstructions"));
        field(QStringLiteral("Contact"), form->contact, QStringLiteral("scheduleContact"));
        QPushButton* go = WebKit::btn(
            QStringLiteral("Schedule appointment"),
            form->appointment.isEmpty()
                ? std::function<void()>()
                : std::function<void()>([self, dialog, form] {
                      // The form holds local time and the service gets UTC: in a zone one hour
                      // ahead, "2025-03-04 09:05" is sent as 08:05 with "Z".
                      Json body = {{"scheduledAt",
                                    network::scheduledAtUtc(form->appointment).toStdString()}};
                      // Sent as typed, each only when given.
                      if (!form->location.text().isEmpty())
                          body["location"] = form->location.text().toStdString();
                      if (!form->instructions.text().isEmpty())
                          body["instructions"] = form->instructions.text().toStdString();
                      if (!form->contact.text().isEmpty())
                          body["contact"] = form->contact.text().toStdString();
                      postAction(self, dialog, form, QStringLiteral("schedule"), body,
                                 QStringLiteral("Appointment scheduled"));
                  }),
            {.primary = true});
        go->setObjectName(QStringLiteral("scheduleAppointment"));
        s->addWidget(go, 0, Qt::AlignLeft);
        v->addWidget(box);
    }
    if (network::referralCancellable(status)) {
        QPushButton* toggle = WebKit::btn(QStringLiteral("Cancel referral"), [dialog, form] {
            form->cancelOpen = !form->cancelOpen;
            if (dialog)
                dialog->rebuild();
        });
        toggle->setObjectName(QStringLiteral("cancelReferral"));
        v->addWidget(toggle, 0, Qt::AlignLeft);
        // Closing the box removes the field but not the text in form->reason, so a reason typed
        // earlier is there again on reopening.
        if (form->cancelOpen) {
            QWidget* reason =
                WebKit::tf(form->reason, {.hint = QStringLiteral("Reason (required)"), .lines = 3});
            reason->setObjectName(QStringLiteral("cancelReason"));
            v->addWidget(reason);
            QPushButton* confirm =
                WebKit::btn(QStringLiteral("Confirm cancellation"),
                            [self, dialog, form] {
                                // Checked at the click as well as by the enabled state. A reason
                                // of blanks trims to nothing and is not sent; unlike the schedule
                                // fields, the reason is sent trimmed.
                                const QString why = form->reason.text().trimmed();
                                if (why.isEmpty())
                                    return;
                                postAction(self, dialog, form, QStringLiteral("cancel"),
                                           Json{{"reason", why.toStdString()}},
                                           QStringLiteral("Referral cancelled"));
                            },
                            {.danger = true});
            confirm->setObjectName(QStringLiteral("confirmCancellation"));
            // The first state has to be set by hand, because after a rebuild the controller may
            // already hold a reason and textChanged does not fire for it. The connection below
            // uses the button as its context, so it ends when the button is deleted, although the
            // controller lives on.
            confirm->setEnabled(!form->reason.text().trimmed().isEmpty());
            // The button follows the typing; the field itself is not built again.
            QObject::connect(
                &form->reason, &TextController::textChanged, confirm,
                [confirm](const QString& t) { confirm->setEnabled(!t.trimmed().isEmpty()); });
            v->addWidget(confirm, 0, Qt::AlignLeft);
        }
    }

    v->addWidget(WebKit::heading(QStringLiteral("Timeline")));
    const JsonList events = jl(jv(d, "events"));
    if (events.isEmpty())
        v->addWidget(grey(QStringLiteral("No activity yet.")));
    int i = 0;
    for (const Json& e : events) {
        const QString type = js(e, "eventType");
        // The labels are kept under the prefixed name: type "ACCEPTED" is looked up as
        // "NETWORK_REFERRAL_ACCEPTED". When the lookup hands back the key itself, the plain type
        // is shown instead.
        const QString key = QStringLiteral("NETWORK_REFERRAL_") + type;
        const QString title = tab->_label("eventLabels", Json(key.toStdString()));
        QLabel* t = bold(title == key ? type : title);
        t->setObjectName(QStringLiteral("eventTitle%1").arg(i++));
        v->addWidget(t);
        v->addWidget(grey(network::_dt(jv(e, "createdAt")) + QStringLiteral(" · ") +
                          NetKit::friendly(jv(e, "actorType"))));
        if (!js(e, "notes").isEmpty())
            v->addWidget(grey(js(e, "notes"), 13));
    }
    return w;
}

// A referral card: the reference and service in semi-bold taking the free width, the status
// and urgency badges at the right, and the grey line under them.
class ReferralCardDelegate : public CardRowDelegate {
public:
    ReferralCardDelegate(ReferralsTab* tab, QObject* parent) : CardRowDelegate(parent), _tab(tab) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The row is painted from the whole record, not from item roles, so another kind of model
        // or a row past the records draws nothing. These returns come before save(), which keeps
        // save() and restore() paired.
        const auto* model = dynamic_cast<const RecordListModel*>(index.model());
        if (!model || !_tab || index.row() >= model->records().size())
            return;
        const Json& r = model->records()[index.row()];
        const bool hovered = option.state & QStyle::State_MouseOver;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The strip of kGap left free at the bottom is the space between two cards.
        const QRect card = option.rect.adjusted(0, 0, -1, -kGap - 1);
        p->setPen(QPen(Theme::lines, 1));
        p->setBrush(hovered ? Theme::page : Theme::surface);
        // The half pixel puts the one-pixel border on pixel centres, so its straight edges stay
        // sharp under antialiasing.
        p->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
        QFont titleFont = option.font;
        titleFont.setWeight(QFont::DemiBold);
        QFont lineFont = option.font;
        // The floor of 1 keeps the size positive, as setPointSizeF requires.
        lineFont.setPointSizeF(std::max(1.0, option.font.pointSizeF() - 1));
        const QFontMetrics tm(titleFont), lm(lineFont);
        // Centres the two text lines and the 4 pixels between them as one block: with an inner
        // height of 60 and lines of 20 and 16, the title starts 10 below the top.
        const int y = inner.top() + (inner.height() - tm.height() - 4 - lm.height()) / 2;
        // The badges from the right.
        const QString status = _tab->_label("statusLabels", jv(r, "status"));
        const QString urgency = _tab->_label("urgencyLabels", jv(r, "urgency"));
        int right = inner.right();
        // Urgency comes first and so ends up outermost, with the status to its left. With right at
        // 500 and a badge 60 wide, the badge covers 441 to 500, since QRect's right edge is
        // inclusive, and the next one ends at 435. An empty label takes no room.
        for (const auto& [text, colors] :
             {std::pair{urgency, BadgeOptions{}},
              std::pair{status, BadgeOptions{NetKit::nbadgeColors(jv(r, "status")).background,
                                             NetKit::nbadgeColors(jv(r, "status")).text}}}) {
            if (text.isEmpty())
                continue;
            const QSize size = webBadgeSize(option.font, text);
            const QRect badge(right - size.width() + 1, y + (tm.height() - size.height()) / 2,
                              size.width(), size.height());
            paintWebBadge(*p, badge, text, colors);
            right = badge.left() - 6;
        }
        // Must follow the badges, as right now marks where the title's free width ends. The max
        // keeps the width from going negative when the badges fill the row.
        const QString title = tm.elidedText(js(r, "reference") + QStringLiteral(" · ") +
                                                js(jm(jv(r, "service")), "name"),
                                            Qt::ElideRight, std::max(0, right - inner.left() - 8));
        p->setFont(titleFont);
        p->setPen(Theme::ink);
        p->drawText(QRect(inner.left(), y, right - inner.left(), tm.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, title);
        p->setFont(lineFont);
        p->setPen(Theme::muted);
        p->drawText(QRect(inner.left(), y + tm.height() + 4, inner.width(), lm.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    lm.elidedText(network::referralLine(r), Qt::ElideRight, inner.width()));
        p->restore();
    }

private:
    QPointer<ReferralsTab> _tab;
};

} // namespace

ReferralsTab::ReferralsTab(DesktopApi& api, std::optional<QString> initialReferralId,
                           QWidget* parent)
    : QWidget(parent), api(api), initialReferralId(std::move(initialReferralId)) {
    setObjectName(QStringLiteral("ReferralsTab"));
    // Set before the drop-downs are made, because choices() and _label() read it at once.
    labels = network::commandLabels();
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(10);
    _message = new QVBoxLayout;
    root->addLayout(_message);
    _tiles = new QVBoxLayout;
    root->addLayout(_tiles);

    // The controls are made once, so typing is never interrupted by a reload.
    QPointer<ReferralsTab> self(this);
    // The first entry has the empty value under the "All" text, which is how a filter is turned
    // off; the others pair the service's word with its label.
    const auto choices = [this](const char* list, const char* table, const QString& all) {
        Options out{{QString(), all}};
        for (const QString& word : network::wordsOf(labels, list))
            out.append({word, _label(table, Json(word.toStdString()))});
        return out;
    };
    QComboBox* status = dd(
        statusFilter, choices("referralStatuses", "statusLabels", QStringLiteral("All statuses")),
        [self](QString value) {
            if (!self)
                return;
            // Stored before the call, since _load() builds its path from the members.
            self->statusFilter = value;
            self->_load();
        });
    status->setObjectName(QStringLiteral("referralStatusFilter"));
    status->setFixedWidth(180);
    QComboBox* urgency =
        dd(urgencyFilter, choices("urgencies", "urgencyLabels", QStringLiteral("All urgencies")),
           [self](QString value) {
               if (!self)
                   return;
               self->urgencyFilter = value;
               self->_load();
           });
    urgency->setObjectName(QStringLiteral("referralUrgencyFilter"));
    urgency->setFixedWidth(160);
    // The text stays in the search controller, where _load() reads it, so nothing is stored here.
    // Each change sends a request, and _load() drops the replies that were overtaken.
    QWidget* find = tf(search, {.hint = QStringLiteral("Reference or patient surname"),
                                .onChanged =
                                    [self](QString) {
                                        if (self)
                                            self->_load();
                                    },
                                .width = 240});
    find->setObjectName(QStringLiteral("referralSearch"));
    auto* attention = new QCheckBox(QStringLiteral("Needs attention"));
    attention->setObjectName(QStringLiteral("referralNeedsAttention"));
    QObject::connect(attention, &QCheckBox::toggled, this, [self](bool on) {
        if (!self)
            return;
        self->actionRequiredOnly = on;
        self->_load();
    });
    // The section is made once with its controls; a reload fills the tiles and the cards.
    auto* tiles = new QWidget;
    _tiles = new QVBoxLayout(tiles);
    _tiles->setContentsMargins(0, 0, 0, 0);
    _list = new ListView(
        [](const Json& r) {
            // What the card reads as text (its accessible name); the delegate paints it.
            return CardRow{.title = js(r, "reference") + QStringLiteral(" · ") +
                                    js(jm(jv(r, "service")), "name"),
                           .subtitle = network::referralLine(r),
                           .chevron = false};
        },
        QStringLiteral("No referrals match."));
    // The view does not take ownership of a delegate, so the list is given as its parent and
    // deletes it.
    _list->setItemDelegate(new ReferralCardDelegate(this, _list));
    _list->setObjectName(QStringLiteral("listView"));
    _list->setGrowsWithRows(true);
    _list->onTap = [self](int, const Json& r) {
        if (self)
            self->_open(js(r, "id"));
    };
    _section = section(QStringLiteral("Referrals"),
                       {tiles, network::wrapRow({status, urgency, find, attention}, 10), _list});
    _section->setObjectName(QStringLiteral("referralsSection"));
    root->addWidget(_section, 1);
    // With neither reply nor error yet, this shows the spinner. It touches _section and _list, so
    // it has to come after both are made.
    rebuild();
    _load();
    // The "this->" matters: the bare name is the constructor's parameter, which has already been
    // moved from.
    if (this->initialReferralId) {
        const QString id = *this->initialReferralId;
        // Put off to the event loop, so the dialog is not opened before the constructor has
        // returned.
        QTimer::singleShot(0, this, [self, id] {
            if (self)
                self->_open(id);
        });
    }
}

QString ReferralsTab::_label(const char* table, const Json& value) const {
    return network::labelOf(labels, table, value);
}

// The text comes from the label table, but the colours from the code word itself, so a changed
// label leaves the colour alone.
QWidget* ReferralsTab::_stat(const Json& status) const {
    QLabel* b = webBadge(_label("statusLabels", status), NetKit::nbadgeColors(status));
    b->setObjectName(QStringLiteral("statusBadge"));
    return b;
}

QWidget* ReferralsTab::_urg(const Json& urgency) const {
    QLabel* b = webBadge(_label("urgencyLabels", urgency));
    b->setObjectName(QStringLiteral("urgencyBadge"));
    return b;
}

// Clears and refills the message and the tiles for one of three states. The error is tested first,
// because after a failed reload listReply still holds the earlier reply, which must not pass for
// the current one.
void ReferralsTab::rebuild() {
    clearLayout(_message);
    clearLayout(_tiles);
    QPointer<ReferralsTab> self(this);
    // A failed load shows only its sentence, with a way to ask again.
    if (error) {
        _section->hide();
        _message->addWidget(network::redText(*error, QStringLiteral("referralsError")));
        QPushButton* retry = btn(QStringLiteral("Retry"), [self] {
            if (self)
                self->_load();
        });
        retry->setObjectName(QStringLiteral("referralsRetry"));
        _message->addWidget(retry, 0, Qt::AlignLeft);
        return;
    }
    if (!listReply) {
        _section->hide();
        _message->addWidget(network::spinner(QStringLiteral("referralsLoading")));
        return;
    }
    // Needed each time, as the error and spinner states hide the section.
    _section->show();
    const Json& counts = jv(*listReply, "counts");
    QList<QWidget*> tiles;
    const auto tile = [&tiles](const QString& label, const QString& value, int index) {
        auto* t = new QWidget;
        t->setObjectName(QStringLiteral("referralTile%1").arg(index));
        t->setFixedWidth(150);
        auto* v = new QVBoxLayout(t);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        QLabel* name = grey(label, 12);
        name->setWordWrap(false);
        v->addWidget(name);
        QLabel* figure = bold(value, 20);
        figure->setObjectName(QStringLiteral("tileValue"));
        v->addWidget(figure);
        tiles << t;
    };
    int index = 0;
    // The index runs on past this loop, so the "Needs attention" tile gets the next free number in
    // its object name.
    for (const network::ReferralTile& t : network::referralTiles())
        tile(t.label, QString::number(network::tileCount(counts, t.statuses)), index++);
    // In the list reply this is a figure, not the word that the detail has under the same name;
    // null is shown as 0.
    const Json& action = jv(*listReply, "actionRequired");
    tile(QStringLiteral("Needs attention"),
         action.is_null() ? QStringLiteral("0") : jsonText(action), index);
    QWidget* row = network::wrapRow(tiles, 10);
    row->setObjectName(QStringLiteral("referralCounts"));
    _tiles->addWidget(row);

    _list->setRecords(jl(jv(*listReply, "referrals")));
}

// Fetches the list for the current filters and search text. What is on screen stays until the
// reply or failure is in, so a reload does not flash the spinner.
QCoro::Task<> ReferralsTab::_load() {
    QPointer<ReferralsTab> self(this);
    // Only the latest request's reply is shown.
    const quint64 mine = ++_request;
    const QString path =
        network::referralsPath(statusFilter, urgencyFilter, search.text(), actionRequiredOnly);
    try {
        Json reply = co_await call(QStringLiteral("GET"), path);
        // self is tested first: once the tab is gone, _request is a member of a deleted object and
        // must not be read.
        if (!self || mine != _request)
            co_return;
        listReply = std::move(reply);
        // Without the reset, rebuild() would go on showing an earlier failure.
        error.reset();
    } catch (...) {
        if (!self || mine != _request)
            co_return;
        error = err(std::current_exception());
    }
    rebuild();
}

// Fetches the detail before making the dialog, so a failed call leaves just a toast and no empty
// window.
QCoro::Task<> ReferralsTab::_open(QString id) {
    QPointer<ReferralsTab> self(this);
    Json detail;
    try {
        detail = co_await call(QStringLiteral("GET"), referralPath(id));
    } catch (...) {
        if (self)
            toast(QStringLiteral("Error: ") + err(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // Shared ownership, because an action still waiting for its reply may need the form after the
    // dialog has closed.
    auto form = std::make_shared<ReferralForm>();
    form->id = id;
    form->detail = detail;
    auto* dialog = new NetDialog(this, QStringLiteral("referralDialog"), 640);
    Dialog guard(dialog);
    // A function and not a fixed label, so that it can read the detail again once postAction() has
    // replaced it.
    dialog->title = [form] {
        QLabel* t = bold(js(form->detail, "reference") + QStringLiteral(" — ") +
                             js(jm(jv(form->detail, "service")), "name"),
                         18);
        t->setObjectName(QStringLiteral("dialogTitle"));
        return t;
    };
    dialog->content = [this, guard, form] { return detailContent(this, guard, form); };
    co_await dialog->showAndWait();
    // Reloads after the dialog closes, whether or not an action was taken, so the cards also pick
    // up changes made elsewhere.
    if (self)
        co_await _load();
}
