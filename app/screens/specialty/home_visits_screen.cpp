/*
 * Shows a provider's home visit requests and lets staff answer them and set what patients are
 * offered. One load fetches the list and then the settings reply into fields of the screen, and a
 * rebuild clears both layouts and paints from those fields alone. Tapping a row fetches that
 * request and opens a dialog whose shared state outlives single redraws; its actions post a
 * change, reload the list and read the request again before redrawing. The settings dialog edits a
 * copy and sends it whole on save. Work that waits for a reply holds a guarded pointer to the
 * screen or a "shown" flag, because either can be gone when the reply lands.
 */
#include "screens/specialty/home_visits_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/common.h"
#include "kit/icons.h"
#include "kit/list_view.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"
#include "screens/specialty/specialty_tabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// How one status word from the server is shown: its label and the badge's background and text
// colours.
struct StatusStyle {
    QString word, label, bg, fg;
};
// The list serves twice: styleOf looks up labels and colours in it, and the filter on the page
// offers its entries in this order. A status added here therefore appears in both places.
const QList<StatusStyle>& statuses() {
    static const QList<StatusStyle> s = {{"REQUESTED", "New request", "#FEF3C7", "#92400E"},
                                         {"ACCEPTED", "Scheduled", "#DBEAFE", "#1E40AF"},
                                         {"COMPLETED", "Completed", "#DCFCE7", "#166534"},
                                         {"DECLINED", "Declined", "#FEE2E2", "#991B1B"},
                                         {"CANCELLED", "Cancelled", "#FEE2E2", "#991B1B"},
                                         {"EXPIRED", "Expired", "#F3F4F6", "#1F2937"},
                                         {"MISSED", "Missed", "#FEE2E2", "#991B1B"}};
    return s;
}
StatusStyle styleOf(const QString& status) {
    for (const auto& s : statuses())
        if (s.word == status)
            return s;
    // A status that is not in the list still gets a readable badge: its own word as the label,
    // dark text on white.
    return {status, status, "#FFFFFF", "#0F172A"};
}

// Turns a server word into running text, so NOT_COLLECTED reads "not collected".
QString words(QString t) {
    return pui::underscoresToSpaces(t).toLower();
}

// Error text in the dark red used for warnings here; the name becomes the widget's object name.
QLabel* red(const QString& t, const QString& name = {}) {
    return pui::text(t, QStringLiteral("color:#B91C1C;"), name);
}

// One "Label: value" line; the colon is added here, so callers pass the label without it. The
// object name goes on the value, not on the row.
QWidget* kv(const QString& label, const QString& value, const QString& name = {}) {
    auto* l = pui::bold(label + QStringLiteral(":"), 13);
    auto* v = pui::text(value, {}, name);
    return pui::row({l, v}, 4);
}

// Caps typing at max characters, but only where the input really is a single-line edit. Any other
// widget is left as it is, without a limit.
void limit(QWidget* input, int max) {
    if (auto* e = qobject_cast<QLineEdit*>(input))
        e->setMaxLength(max);
}

// What the request dialog holds while it is shown.
struct Detail {
    // The request as last read from the server. runAction replaces it after a successful change,
    // so handlers that run later should read it through d instead of keeping a copy.
    Json o;
    // No mode means the row of action buttons is shown; otherwise it names the open form, such as
    // "accept" or "payment".
    std::optional<QString> mode, error;
    // busy blocks a second action while one is out. shown turns false when the dialog closes, and
    // replies arriving after that must not redraw.
    bool busy = false, shown = true;
    JsonList clinicians;
    // The chosen visit time, kept in local time; utcIso converts it when it is sent.
    std::optional<QDateTime> when;
    QString clinicianId, payState = QStringLiteral("NOT_COLLECTED");
    // Parent of the two text controllers below, which are freed with it. It has to be declared
    // before them, since members are built in order and their initialisers take its address.
    QObject owner;
    TextController* reason = new TextController({}, &owner);
    TextController* note = new TextController({}, &owner);
    // Set by the dialog builder on each build, so it must not be called before the dialog has been
    // built once.
    std::function<void()> redraw;
};

// One action at a time; a result after the dialog closed changes nothing.
QCoro::Task<> runAction(QPointer<HomeVisitsScreen> self, std::shared_ptr<Detail> d, QString method,
                        QString path, QString reread, Json body, QString okText) {
    // The arguments are taken by value because this coroutine outlives the click handler that
    // started it. The busy test makes a second click during a running action do nothing.
    if (d->busy || !self)
        co_return;
    d->busy = true;
    d->error.reset();
    // Redrawn before the request goes out, so the confirm button is already disabled and an old
    // error is gone while waiting.
    d->redraw();
    try {
        co_await self->_call(path, method, body);
        if (!self)
            co_return;
        // The list behind the dialog is refreshed first, then the request itself is read again, so
        // both show the server's state and not a guess made from what was sent.
        co_await self->_load();
        if (!self)
            co_return;
        Json fresh = co_await self->_call(reread);
        if (d->shown) {
            d->o = fresh;
            // Leaving the form returns the dialog to its action buttons, which are then chosen
            // from the fresh status.
            d->mode.reset();
            if (self)
                self->toast(okText);
        }
    } catch (...) {
        // The mode is left alone on failure, so the form stays open with what was typed and the
        // user can try again.
        if (d->shown)
            d->error = failureMessage(std::current_exception());
    }
    // Reached after success and failure alike, to enable the buttons again. A closed dialog is
    // skipped, as its redraw has nothing left to draw into.
    if (d->shown) {
        d->busy = false;
        d->redraw();
    }
}

// A picked day and time, or the earlier choice when either picker is dismissed.
QCoro::Task<> pickWhen(QPointer<HomeVisitsScreen> self, std::shared_ptr<Detail> d) {
    if (!self)
        co_return;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime from = d->when.value_or(now);
    // The day may lie between yesterday and 365 days ahead: 86400 seconds is one day, and 31536000
    // / 86400 = 365.
    const auto day = co_await Pickers::date(self, from.date(), now.addSecs(-86400).date(),
                                            now.addSecs(31536000).date());
    // Checked again after the wait: the date picker may have been dismissed, or the dialog or
    // screen closed while it was open. The screen must still exist because it is handed to the
    // time picker next.
    if (!day || !d->shown || !self)
        co_return;
    // The time picker starts from the earlier choice to the minute, dropping seconds, or from
    // 09:00 when nothing has been chosen yet.
    const QTime start =
        d->when ? QTime(d->when->time().hour(), d->when->time().minute()) : QTime(9, 0);
    const auto time = co_await Pickers::time(self, start);
    if (!time || !d->shown)
        co_return;
    // Both parts are stored together only here, so dismissing the time picker after picking a day
    // leaves the old value whole.
    d->when = QDateTime(*day, QTime(time->hour(), time->minute()));
    d->redraw();
}

// Fills the clinician choice of the accept form. The caller has to check self first, as it is used
// here before anything is awaited; afterwards only the shared dialog state is touched.
QCoro::Task<> loadClinicians(QPointer<HomeVisitsScreen> self, std::shared_ptr<Detail> d,
                             QString at) {
    try {
        Json r = co_await self->_call(at);
        if (!d->shown)
            co_return;
        d->clinicians = jl(jv(r, "clinicians"));
    } catch (...) {
        if (!d->shown)
            co_return;
        // A failure goes to the dialog's own error line, since the page behind it is covered.
        d->error = failureMessage(std::current_exception());
    }
    d->redraw();
}

} // namespace

// Builds the fixed frame once: a scrolling page with a header layout on top and a card below it.
// Later redraws refill only _head and _root and leave the frame standing.
HomeVisitsScreen::HomeVisitsScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("HomeVisitsScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    _head = new QVBoxLayout;
    v->addLayout(_head);
    auto* inner = new QWidget;
    _root = new QVBoxLayout(inner);
    v->addWidget(webCard(inner));
    v->addStretch();
    scroll->setWidget(page);
    // The empty page is painted first, then the load is started without being awaited, which a
    // constructor cannot do. _load repaints by itself when the reply is in.
    rebuild();
    _load();
}

// The display word for a status; an unknown status comes back unchanged.
QString HomeVisitsScreen::statusLabel(const QString& status) {
    return styleOf(status).label;
}

// Formats a server timestamp for reading. The form with milliseconds is tried first, then plain
// ISO, and text that is neither is shown as it came, so a strange value stays visible.
QString HomeVisitsScreen::_fmt(const Json& value) {
    const QString t = jsonText(value);
    QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(t, Qt::ISODate);
    if (!d.isValid())
        return t;
    return dayDateTime(d);
}

// Like _fmt, but shows the day only and also takes a bare day.
QString HomeVisitsScreen::_fmtDate(const Json& value) {
    QString t = jsonText(value);
    // A bare day is exactly ten characters (four for the year, two each for month and day, two
    // hyphens), so midnight is appended to make it a full timestamp for the parser. Longer text is
    // parsed unchanged.
    const QString read = t.size() == 10 ? t + QStringLiteral("T00:00:00") : t;
    QDateTime d = QDateTime::fromString(read, Qt::ISODate);
    if (!d.isValid())
        d = QDateTime::fromString(read, Qt::ISODateWithMs);
    // Returns the text as received, without the midnight that may have been added for parsing.
    if (!d.isValid())
        return t;
    return dayDate(d.date());
}

// Describes the quoted fee, which may arrive as a number or as text. Null means no price was set
// and gets its own sentence, so it is not confused with a price of zero.
QString HomeVisitsScreen::feeText(const Json& fee) {
    if (fee.is_null())
        return QStringLiteral("No price set by you for this service");
    bool ok = false;
    double n = fee.is_number() ? fee.get<double>() : jsonText(fee).trimmed().toDouble(&ok);
    if (!fee.is_number() && !ok)
        n = 0;
    // Rounds to whole shillings and groups the digits in the English way whatever the system's
    // language: 50000 gives "50,000" and 1999.5 gives "2,000".
    const QString whole = QLocale(QLocale::English).toString(qint64(std::llround(n)));
    return QStringLiteral("UGX ") + whole + QStringLiteral(" (your own price)");
}

// The wire format for times: converted to UTC, with milliseconds and a closing Z. At three hours
// ahead of UTC, 09:00 local is sent as 06:00:00.000Z. The Z is true only because of the conversion
// before it, so the two belong together.
QString HomeVisitsScreen::utcIso(const QDateTime& local) {
    return local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("Z");
}

// Takes the path first, while the kit's call takes the method first. The parameters are values,
// not references, so they stay alive while the coroutine waits.
QCoro::Task<Json> HomeVisitsScreen::_call(QString path, QString method, std::optional<Json> body) {
    co_return co_await call(method, path, body);
}

// Fetches the list for the chosen filter together with the settings. The constructor, the refresh
// button, a filter change, finished actions and closing dialogs all come through here, so several
// loads can overlap.
QCoro::Task<> HomeVisitsScreen::_load() {
    QPointer<HomeVisitsScreen> self(this);
    // Each load takes the next number. If load 4 is out and a filter change starts load 5, the
    // reply of load 4 no longer matches _ticket and is dropped, whichever arrives first.
    const quint64 ticket = ++_ticket;
    _loading = true;
    _error.reset();
    // Repaints with _loading set, which disables the refresh button and holds back the "no
    // requests" text. The earlier rows stay on screen until the new ones arrive.
    rebuild();
    const QString filter = _filter;
    // The results live in shared holders because the work runs as a separate coroutine and they
    // are read only after it has ended.
    auto list = std::make_shared<Json>();
    auto settings = std::make_shared<std::optional<Json>>();
    Action work = [this, self, filter, list, settings]() -> QCoro::Task<> {
        QString path = QStringLiteral("/api/home-visit-requests");
        // An empty filter stands for "All" and sends no status parameter.
        if (!filter.isEmpty())
            path += QStringLiteral("?status=") + queryValue(filter);
        *list = co_await _call(path);
        // The page may have closed while the list was out.
        if (!self)
            co_return;
        // The settings are optional here: if they cannot be read, the list is still shown, only
        // without the Settings button and the readiness line. Without this inner catch, a settings
        // failure would fail the whole load.
        try {
            *settings = co_await _call(QStringLiteral("/api/home-visit-requests/settings"));
        } catch (...) {
            settings->reset();
        }
    };
    std::function<void(QString)> onError = [self, ticket](QString text) {
        // A late error from an overtaken load must not appear over the newer load's result.
        if (self && self->_ticket == ticket)
            self->_error = text;
    };
    const bool ok = co_await attempt(this, std::move(work), onError);
    // A filter chosen while this load was out started a later one: its reply wins.
    if (!self || _ticket != ticket)
        co_return;
    // On failure the old rows and settings reply are kept, and the error is painted above them.
    if (ok) {
        _rows = jl(jv(*list, "requests"));
        _settingsReply = *settings;
    }
    _loading = false;
    rebuild();
}

// Repaints the whole page from the fields, holding no state of its own. Whatever must survive a
// redraw, such as the chosen filter, has to be in a field before this is called.
void HomeVisitsScreen::rebuild() {
    clearForRedraw(_root);
    clearForRedraw(_head);
    QPointer<HomeVisitsScreen> self(this);
    QList<QWidget*> actions;
    // The Settings button needs the reply's canEdit to be exactly the boolean true. Any other
    // value, or no settings reply at all, hides it.
    if (_settingsReply && jv(*_settingsReply, "canEdit") == Json(true)) {
        auto* s = btn(QStringLiteral("Settings"),
                      [self] {
                          if (self)
                              self->_settings();
                      },
                      {.icon = QStringLiteral("preferences-system")});
        s->setObjectName(QStringLiteral("hvSettings"));
        actions << s;
    }
    auto* refresh = btn(QStringLiteral("Refresh"), [self] {
        if (self)
            self->_load();
    });
    refresh->setObjectName(QStringLiteral("hvRefresh"));
    // Disabled during a load, so repeated clicks do not pile up requests. A filter change is still
    // possible then and simply overtakes the running load.
    refresh->setEnabled(!_loading);
    actions << refresh;
    _head->addWidget(pageHeader(
        QStringLiteral("Home visit requests"),
        QStringLiteral("Patients in your service areas ask here. Nothing is confirmed until you "
                       "accept with a time and a clinician. This is not an emergency service."),
        actions));

    if (_settingsReply) {
        const Json s = jm(jv(*_settingsReply, "settings"));
        QStringList reasons;
        const Json& rs = jv(jm(jv(*_settingsReply, "readiness")), "reasons");
        if (rs.is_array())
            for (const Json& r : rs)
                if (r.is_string())
                    reasons << QString::fromStdString(r.get<std::string>());
        const bool accepting = jv(s, "accepting") == Json(true);
        QWidget* box = nullptr;
        // Patients are offered this provider only if requests are switched on and the server gives
        // no reason against it. Either one failing leads to the "not" wording.
        if (accepting && reasons.isEmpty()) {
            box = pui::row({pui::text(QStringLiteral("You are")),
                            pui::bold(QStringLiteral("accepting")),
                            pui::text(QStringLiteral("home visit requests."))},
                           4);
        } else {
            QString rest = reasons.join(QStringLiteral(" "));
            // The hint to open Settings is added after the server's reasons, with a space only
            // when there are some. With accepting off and no reasons, the hint stands alone.
            if (!accepting)
                rest += (rest.isEmpty() ? QString() : QStringLiteral(" ")) +
                        QStringLiteral("Open Settings to choose areas and services.");
            box = pui::row({pui::text(QStringLiteral("You are")), pui::bold(QStringLiteral("not")),
                            pui::text(QStringLiteral("offered to patients. ") + rest)},
                           4);
        }
        box->setObjectName(QStringLiteral("hvReadiness"));
        _root->addWidget(box);
    }
    if (_error)
        _root->addWidget(withIcon(QStringLiteral("warning"),
                                  red(*_error, QStringLiteral("hvError")),
                                  QColor(0xB9, 0x1C, 0x1C)));

    // The empty word in front is the "All" choice, matching the empty test in _load.
    Options filters{{"", "All"}};
    for (const auto& s : statuses())
        filters.append({s.word, s.label});
    auto* f = dd(_filter, filters, [self](QString v) {
        if (!self)
            return;
        // The filter is stored before loading because _load reads it from the field and its first
        // repaint shows it in the rebuilt dropdown.
        self->_filter = v;
        self->_load();
    });
    f->setObjectName(QStringLiteral("hvFilter"));
    _root->addWidget(pui::row({pui::text(QStringLiteral("Show")), f}));

    // Emptiness is claimed only once no load is running; before that the rows may just not have
    // arrived.
    if (_rows.isEmpty() && !_loading)
        _root->addWidget(
            pui::grey(QStringLiteral("No home visit requests") +
                          (_filter.isEmpty() ? QString() : QStringLiteral(" with this status")) +
                          QStringLiteral(" yet."),
                      13, QStringLiteral("hvEmpty")));
    // The list view below asks for the height of its first row, so it is built only when there is
    // at least one.
    if (_rows.isEmpty())
        return;
    // The rows are painted by the kit's list view: thousands show as fast as ten. A tap on a
    // row opens it.
    auto* list = new ListView(
        [](const Json& r) {
            const StatusStyle st = styleOf(js(r, "status"));
            CardRow row;
            row.title = js(jm(jv(r, "patient")), "firstName") + QStringLiteral(" · ") +
                        js(r, "serviceLabel");
            // The badge carries the status label in that status's colours.
            row.badge = CardRowBadge{st.label, {QColor(st.bg), QColor(st.fg), false}};
            QString second = js(r, "reference") + QStringLiteral(" · ") + js(r, "locality") +
                             QStringLiteral(" · wants ") + _fmtDate(jv(r, "preferredDate")) +
                             QStringLiteral(" (") + js(r, "preferredWindow").toLower() +
                             QStringLiteral(")");
            // The scheduled time is added only when the server sent one, as a request that has not
            // been accepted has none to show.
            if (!jv(r, "scheduledFor").is_null())
                second += QStringLiteral(" · scheduled ") + _fmt(jv(r, "scheduledFor"));
            // Put in front of the line, so a patient's wish to move the visit is seen first.
            if (!jv(r, "rescheduleRequestedFor").is_null())
                second = QStringLiteral("Change requested · ") + second;
            row.subtitle = second;
            row.titleName = QStringLiteral("hvRowTitle");
            return row;
        },
        QString());
    list->setObjectName(QStringLiteral("hvList"));
    list->onTap = [self](int, const Json& r) {
        if (self)
            self->_open(jsonText(jv(r, "id")));
    };
    // The records have to be set before the height is worked out, because the height of row 0 is
    // unknown in an empty list. With rows of 60 pixels, 5 rows give 5 * 60 + 8 = 308, while 10
    // give 608 and are cut to 600.
    list->setRecords(_rows);
    // Room for the rows up to a screenful; the list scrolls beyond that.
    list->setFixedHeight(std::min(600, int(_rows.size()) * list->sizeHintForRow(0) + 8));
    _root->addWidget(list);
}

// Reads one request in full, shows it in a dialog until that is closed, then reloads the list. The
// dialog's actions run on their own while this coroutine waits for the closing.
QCoro::Task<> HomeVisitsScreen::_open(QString id) {
    QPointer<HomeVisitsScreen> self(this);
    auto got = std::make_shared<Json>();
    Action fetch = [this, id, got]() -> QCoro::Task<> {
        *got = co_await _call(QStringLiteral("/api/home-visit-requests/") + pathSegment(id));
    };
    // No dialog is open yet at this point, so a failed read is shown on the page itself.
    std::function<void(QString)> onError = [self](QString text) {
        if (!self)
            return;
        self->_error = text;
        self->rebuild();
    };
    if (!co_await attempt(this, std::move(fetch), onError) || !self)
        co_return;

    auto d = std::make_shared<Detail>();
    d->o = *got;
    std::weak_ptr<Detail> weak = d;
    // Builds addresses below the current request. An empty tail gives the request itself, which
    // runAction uses to read it again after a change.
    auto path = [d](const QString& tail) {
        return QStringLiteral("/api/home-visit-requests/") + pathSegment(jsonText(jv(d->o, "id"))) +
               tail;
    };
    // Starts the action without waiting for it, so the click handler returns at once; runAction
    // reports its result through the shared dialog state.
    auto act = [self, d, path](QString method, QString tail, Json body, QString okText) {
        runAction(self, d, method, path(tail), path({}), body, okText);
    };
    auto pick = [self, d] { pickWhen(self, d); };

    // Runs again on each redraw and builds fresh widgets, so whatever the user has entered must
    // live in d and not in a widget. It calls only static helpers of the screen and does not need
    // the screen to exist in order to draw.
    DialogBuilder build = [self, d, act, pick, path](std::function<void()> redraw) -> QWidget* {
        d->redraw = redraw;
        // This reference is for drawing only. Click handlers run later, when d->o may have been
        // replaced, and must read d->o themselves.
        const Json& o = d->o;
        const Json p = jm(jv(o, "patient"));
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(pui::grey(statusLabel(js(o, "status")) + QStringLiteral(" · ") +
                                   js(o, "locality") + QStringLiteral(" · wants ") +
                                   _fmtDate(jv(o, "preferredDate")) + QStringLiteral(" (") +
                                   js(o, "preferredWindow").toLower() + QStringLiteral(")"),
                               12, QStringLiteral("hvDetailSub")));
        QString name = js(p, "firstName");
        if (!js(p, "lastName").isEmpty())
            name += QStringLiteral(" ") + js(p, "lastName");
        v->addWidget(kv(QStringLiteral("Patient"), name, QStringLiteral("hvPatient")));
        // Contact details depend on the flag in the reply, not on the status: phone, address and
        // date of birth are shown only if detailsReleased is exactly true. Otherwise a line tells
        // the user when they will appear.
        if (jv(p, "detailsReleased") == Json(true)) {
            auto dash = [](const QString& t) { return t.isEmpty() ? QStringLiteral("—") : t; };
            v->addWidget(
                kv(QStringLiteral("Phone"), dash(js(p, "phone")), QStringLiteral("hvPhone")));
            v->addWidget(
                kv(QStringLiteral("Address"), dash(js(p, "address")), QStringLiteral("hvAddress")));
            if (!js(p, "dateOfBirth").isEmpty())
                v->addWidget(kv(QStringLiteral("Date of birth"), _fmtDate(jv(p, "dateOfBirth"))));
        } else {
            v->addWidget(pui::grey(
                QStringLiteral("Address, phone and surname are shown once you accept the request."),
                12, QStringLiteral("hvHidden")));
        }
        if (!js(o, "reason").isEmpty())
            v->addWidget(kv(QStringLiteral("Reason"), js(o, "reason")));
        QString fee = feeText(jv(o, "feeQuotedUgx")) + QStringLiteral(" · payment: ") +
                      words(js(o, "paymentState"));
        // The provider's own note follows in brackets only when there is one, so no empty brackets
        // appear.
        if (!js(o, "paymentNote").isEmpty())
            fee += QStringLiteral(" (") + js(o, "paymentNote") + QStringLiteral(")");
        v->addWidget(kv(QStringLiteral("Fee"), fee, QStringLiteral("hvFee")));
        if (!jv(o, "scheduledFor").is_null()) {
            // A missing clinician name becomes a dash, so the sentence does not end after "with".
            QString s =
                _fmt(jv(o, "scheduledFor")) + QStringLiteral(" with ") +
                (js(o, "assignedName").isEmpty() ? QStringLiteral("—") : js(o, "assignedName"));
            if (!jv(o, "visitStatus").is_null())
                s += QStringLiteral(" · visit ") + words(js(o, "visitStatus"));
            v->addWidget(kv(QStringLiteral("Scheduled"), s, QStringLiteral("hvScheduled")));
        }
        if (!jv(o, "rescheduleRequestedFor").is_null()) {
            QString s =
                QStringLiteral("Patient asks to move to ") + _fmt(jv(o, "rescheduleRequestedFor"));
            if (!js(o, "rescheduleNote").isEmpty())
                s += QStringLiteral(": ") + js(o, "rescheduleNote");
            v->addWidget(
                pui::text(s, QStringLiteral("color:#6B21A8;"), QStringLiteral("hvMoveWish")));
        }
        // Shows whichever closing texts the request has, going by the text being present and not
        // by the status.
        for (const auto& [key, label] :
             {std::pair{"declineReason", "Declined"}, std::pair{"cancelReason", "Cancelled"},
              std::pair{"outcome", "Outcome"}})
            if (!js(o, key).isEmpty())
                v->addWidget(kv(QString::fromUtf8(label), js(o, key)));
        if (d->error)
            v->addWidget(red(*d->error, QStringLiteral("hvDetailError")));

        const QString st = js(o, "status");
        // Captures by reference, which works because it is used only while the builder runs. The
        // click handlers passed into it run later and so capture what they need by value.
        auto button = [&](const QString& text, const QString& objName, std::function<void()> f,
                          BtnOptions opt = {}) {
            auto* b = btn(text, std::move(f), opt);
            b->setObjectName(objName);
            return b;
        };
        // Without a mode the dialog offers the actions that fit the status; with one it shows only
        // that form, so two forms are not open together.
        if (!d->mode) {
            auto* row = new QHBoxLayout;
            // Opens one of the reason forms. The reason is cleared first because all of them share
            // one controller, and text typed for declining would otherwise turn up under
            // cancelling.
            auto openForm = [d](const QString& m) {
                d->mode = m;
                d->reason->clear();
                d->redraw();
            };
            // A new request can only be accepted or declined.
            if (st == QStringLiteral("REQUESTED")) {
                row->addWidget(
                    button(QStringLiteral("Accept and schedule"), QStringLiteral("hvAccept"),
                           [self, d, path] {
                               d->mode = QStringLiteral("accept");
                               // The accept form starts blank each time it is opened, even if a
                               // time and a clinician were chosen before going back.
                               d->when.reset();
                               d->clinicianId.clear();
                               d->redraw();
                               if (!self)
                                   return;
                               // The form is drawn first and the clinicians follow when their
                               // reply arrives; loadClinicians then redraws it.
                               loadClinicians(self, d, path(QStringLiteral("/clinicians")));
                           },
                           {.primary = true}));
                row->addWidget(button(QStringLiteral("Decline"), QStringLiteral("hvDecline"),
                                      [openForm] { openForm(QStringLiteral("decline")); }));
            }
            // Moving or cancelling needs both an accepted request and a visit still marked
            // SCHEDULED. Once the visit has another status, these buttons are gone although the
            // request may still be accepted.
            if (st == QStringLiteral("ACCEPTED") &&
                js(o, "visitStatus") == QStringLiteral("SCHEDULED")) {
                row->addWidget(
                    button(QStringLiteral("Change time"), QStringLiteral("hvChangeTime"), [d] {
                        d->mode = QStringLiteral("reschedule");
                        // Starts from the time the patient asked for, or from the present
                        // appointment if there is no such wish, so agreeing to the patient's wish
                        // takes one click on save.
                        QString at = js(d->o, "rescheduleRequestedFor");
                        if (at.isEmpty())
                            at = js(d->o, "scheduledFor");
                        QDateTime t = QDateTime::fromString(at, Qt::ISODateWithMs);
                        if (!t.isValid())
                            t = QDateTime::fromString(at, Qt::ISODate);
                        // Turned into local time because the pickers and utcIso both work with
                        // local times. Text that cannot be read leaves the time unset, which keeps
                        // the save button disabled until one is picked.
                        d->when =
                            t.isValid() ? std::optional<QDateTime>(t.toLocalTime()) : std::nullopt;
                        d->redraw();
                    }));
                // Only offered while a patient's request to move is open, since it turns that
                // request down and leaves the appointment as it is.
                if (!jv(o, "rescheduleRequestedFor").is_null())
                    row->addWidget(
                        button(QStringLiteral("Keep current time"), QStringLiteral("hvKeepTime"),
                               [openForm] { openForm(QStringLiteral("decline-reschedule")); }));
                row->addWidget(button(QStringLiteral("Cancel visit"),
                                      QStringLiteral("hvCancelVisit"),
                                      [openForm] { openForm(QStringLiteral("cancel")); }));
            }
            // Payment can still be noted after the visit is completed, unlike the changes of time
            // above.
            if (st == QStringLiteral("ACCEPTED") || st == QStringLiteral("COMPLETED"))
                row->addWidget(
                    button(QStringLiteral("Payment note"), QStringLiteral("hvPayment"), [d] {
                        d->mode = QStringLiteral("payment");
                        // The form is filled from the saved record on each opening, so edits
                        // abandoned with Back are not carried over.
                        d->payState = js(d->o, "paymentState");
                        d->note->setText(js(d->o, "paymentNote"));
                        d->redraw();
                    }));
            row->addStretch();
            v->addLayout(row);
            if (st == QStringLiteral("ACCEPTED"))
                v->addWidget(pui::grey(QStringLiteral(
                    "The assigned clinician travels, arrives and completes the visit (with "
                    "documentation) in Specialty care → Home visits.")));
        } else {
            v->addWidget(pui::divider());
            const QString m = *d->mode;
            // Adds the closing row with Back and the given confirm button. It appends to the
            // layout, so each form calls it last.
            auto back = [&](QPushButton* confirm) {
                auto* row = new QHBoxLayout;
                row->addStretch();
                row->addWidget(button(QStringLiteral("Back"), QStringLiteral("hvBack"), [d] {
                    // Back only drops the mode; nothing is sent to the server.
                    d->mode.reset();
                    d->redraw();
                }));
                row->addWidget(confirm);
                v->addLayout(row);
            };
            auto whenButton = [&] {
                // The chosen time goes through _fmt as ISO text, so it reads the same way as the
                // times that come from the server.
                auto* b = btn(d->when ? _fmt(Json(d->when->toString(Qt::ISODate).toStdString()))
                                      : QStringLiteral("Choose date and time"),
                              [pick] { pick(); }, {.icon = QStringLiteral("x-office-calendar")});
                b->setObjectName(QStringLiteral("hvWhen"));
                return b;
            };
            if (m == QStringLiteral("accept")) {
                v->addWidget(lbl(QStringLiteral("Visit date and time")));
                v->addWidget(whenButton());
                v->addWidget(lbl(QStringLiteral("Clinician")));
                // The blank first entry means that nobody is chosen, which keeps the confirm
                // button disabled.
                Options opts{{"", "Choose a clinician"}};
                for (const Json& c : d->clinicians)
                    opts.append({jsonText(jv(c, "id")), js(c, "name") + QStringLiteral(" (") +
                                                            roleWord(js(c, "role")) +
                                                            QStringLiteral(")")});
                auto* c = dd(d->clinicianId, opts, [d](QString x) {
                    // The redraw is needed here because the confirm button's enabled state is
                    // worked out only when the form is built.
                    d->clinicianId = x;
                    d->redraw();
                });
                c->setObjectName(QStringLiteral("hvClinician"));
                v->addWidget(c);
                if (d->clinicians.isEmpty())
                    v->addWidget(red(QStringLiteral("No eligible clinician is available."),
                                     QStringLiteral("hvNoClinician")));
                auto* ok = button(QStringLiteral("Confirm visit"), QStringLiteral("hvConfirm"),
                                  [d, act] {
                                      Json body = Json::object();
                                      // d->when is read without a test. That relies on the button
                                      // being enabled only once a time is set, so the two
                                      // conditions must be kept together.
                                      body["scheduledFor"] = utcIso(*d->when).toStdString();
                                      body["assignedUserId"] = d->clinicianId.toStdString();
                                      act(QStringLiteral("POST"), QStringLiteral("/accept"), body,
                                          QStringLiteral("Visit scheduled"));
                                  },
                                  {.primary = true});
                // Needs a time, a clinician and no action under way. Picking either one redraws
                // the form, which works this out again.
                ok->setEnabled(d->when && !d->clinicianId.isEmpty() && !d->busy);
                back(ok);
            } else if (m == QStringLiteral("reschedule")) {
                v->addWidget(lbl(QStringLiteral("New date and time")));
                v->addWidget(whenButton());
                auto* ok = button(QStringLiteral("Save new time"), QStringLiteral("hvConfirm"),
                                  [d, act] {
                                      Json body = Json::object();
                                      body["scheduledFor"] = utcIso(*d->when).toStdString();
                                      act(QStringLiteral("POST"), QStringLiteral("/reschedule"),
                                          body, QStringLiteral("Time changed"));
                                  },
                                  {.primary = true});
                // The same guard as for accepting, without the clinician: the handler reads
                // d->when directly and depends on it.
                ok->setEnabled(d->when.has_value() && !d->busy);
                back(ok);
            } else if (m == QStringLiteral("payment")) {
                v->addWidget(
                    pui::grey(QStringLiteral("This is your own note. Nothing is charged online.")));
                // Choosing a state does not redraw, unlike the clinician choice, because nothing
                // else in this form depends on it.
                auto* s = dd(d->payState,
                             {{"NOT_COLLECTED", "Not collected"},
                              {"COLLECTED", "Collected"},
                              {"WAIVED", "Waived"}},
                             [d](QString x) {
                                 if (!x.isEmpty())
                                     d->payState = x;
                             });
                s->setObjectName(QStringLiteral("hvPayState"));
                v->addWidget(s);
                QWidget* n = tf(*d->note, {.hint = QStringLiteral("e.g. Cash at the door")});
                n->setObjectName(QStringLiteral("hvPayNote"));
                limit(n, 200);
                v->addWidget(n);
                auto* ok = button(QStringLiteral("Save"), QStringLiteral("hvConfirm"),
                                  [d, act] {
                                      QString state = d->payState;
                                      // The record may have had no payment state, in which case
                                      // the dropdown started empty; an empty value is sent as
                                      // NOT_COLLECTED.
                                      if (state.isEmpty())
                                          state = QStringLiteral("NOT_COLLECTED");
                                      Json body = Json::object();
                                      body["paymentState"] = state.toStdString();
                                      body["paymentNote"] = d->note->text().toStdString();
                                      act(QStringLiteral("POST"), QStringLiteral("/payment"), body,
                                          QStringLiteral("Saved"));
                                  },
                                  {.primary = true});
                ok->setEnabled(!d->busy);
                back(ok);
            } else {
                // Shared form for declining, cancelling and refusing a move. The last has its own
                // heading; the others warn that the patient will read the text.
                v->addWidget(lbl(m == QStringLiteral("decline-reschedule")
                                     ? QStringLiteral("Reason for keeping the current time")
                                     : QStringLiteral("Reason (the patient will see this)")));
                QWidget* r = tf(*d->reason, {.lines = 3});
                r->setObjectName(QStringLiteral("hvReason"));
                v->addWidget(r);
                auto* ok = button(QStringLiteral("Confirm"), QStringLiteral("hvConfirm"),
                                  [d, act, m] {
                                      Json body = Json::object();
                                      body["reason"] = d->reason->text().toStdString();
                                      // The mode name is also the end of the address: "decline"
                                      // posts to "/decline" and "decline-reschedule" to
                                      // "/decline-reschedule". Renaming a mode therefore changes
                                      // the request that is sent.
                                      act(QStringLiteral("POST"), QStringLiteral("/") + m, body,
                                          QStringLiteral("Done"));
                                  },
                                  {.color = QColor(0xB9, 0x1C, 0x1C)});
                auto refresh = [d, ok] {
                    // At least three characters must remain after trimming: " no " counts as 2 and
                    // keeps the button disabled, "ill" is enough. The text itself is sent
                    // untrimmed.
                    ok->setEnabled(d->reason->text().trimmed().size() >= 3 && !d->busy);
                };
                refresh();
                // The button is updated while typing without rebuilding the form, so the cursor
                // stays put. The button is also the connection's context, which ends the
                // connection when a redraw removes it; the controller lives on, and old handlers
                // would otherwise reach a deleted button.
                QObject::connect(d->reason, &TextController::textChanged, ok, refresh);
                back(ok);
            }
        }
        const JsonList history = jl(jv(o, "history"));
        if (!history.isEmpty()) {
            v->addWidget(pui::bold(QStringLiteral("History"), 13));
            for (const Json& h : history)
                v->addWidget(
                    pui::grey(_fmt(jv(h, "at")) + QStringLiteral(" · ") + words(js(h, "type"))));
        }
        return w;
    };
    DialogOptions options;
    options.width = 560;
    // Taken once before the dialog opens, so the title keeps these values even when an action
    // replaces the request.
    const QString title = js(d->o, "serviceLabel") + QStringLiteral(" · ") + js(d->o, "reference");
    co_await confirmed(*this, title, build, QStringLiteral("Close"), options);
    // Has to come right after the dialog closes and before the check on the screen, so that
    // actions, pickers and clinician loads still under way stop redrawing in either case.
    d->shown = false;
    if (!self)
        co_return;
    // Reloads even if nothing was done in the dialog, which also picks up changes made elsewhere
    // in the meantime.
    co_await _load();
}

QCoro::Task<> HomeVisitsScreen::_settings() {
    if (!_settingsReply)
        co_return;
    QPointer<HomeVisitsScreen> self(this);
    // A copy, because a reload of the page can replace _settingsReply while this dialog is open.
    const Json reply = *_settingsReply;
    const Json s = jm(jv(reply, "settings"));
    // The edited settings, separate from the screen's own. Nothing here reaches the server until
    // it is saved, so closing the dialog discards it.
    struct State {
        bool accepting, h24;
        Json localities, services, weekdays, fees;
        QObject owner;
        TextController* from = new TextController({}, &owner);
        TextController* to = new TextController({}, &owner);
        TextController* maxPerDay = new TextController({}, &owner);
        TextController* note = new TextController({}, &owner);
        JsonList areas;
        std::optional<QString> areasError;
        bool shown = true;
        std::function<void()> redraw;
    };
    auto st = std::make_shared<State>();
    st->accepting = jv(s, "accepting") == Json(true);
    st->h24 = jv(s, "available24x7") == Json(true);
    // Gives an empty list when the setting is missing or of another type, so the toggles below can
    // count on an array.
    auto listOf = [&](const char* key) {
        const Json& x = jv(s, key);
        return x.is_array() ? x : Json::array();
    };
    st->localities = listOf("localities");
    st->services = listOf("services");
    st->weekdays = listOf("weekdays");
    st->fees = jm(jv(s, "fees"));
    st->from->setText(js(s, "windowStart"));
    st->to->setText(js(s, "windowEnd"));
    st->maxPerDay->setText(js(s, "maxPerDay"));
    st->note->setText(js(s, "publicNote"));

    // The areas may arrive before the dialog is first built or after it has closed. The first
    // leaves redraw unset, the second leaves shown false, and neither may call it.
    auto areasShown = [st] {
        if (st->shown && st->redraw)
            st->redraw();
    };
    // The areas are fetched alongside the dialog, so it opens at once with an empty area box.
    // Ticks come from the saved localities and are right as soon as the names appear.
    replyThen(
        self, self->_call(QStringLiteral("/api/public/home-visits/localities")),
        [st, areasShown](Json r) {
            if (st->shown)
                st->areas = jl(jv(r, "localities"));
            areasShown();
        },
        [st, areasShown] {
            if (st->shown)
                st->areasError = QStringLiteral("Could not load areas");
            areasShown();
        });

    // Adds the value if it is absent, otherwise removes its first match: from [1, 3], toggling 3
    // leaves [1], and toggling 5 gives [1, 3, 5]. It returns straight after erasing, because the
    // loop's iterator is no longer valid.
    auto toggle = [](Json& list, const Json& value) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (*it == value) {
                list.erase(it);
                return;
            }
        list.push_back(value);
    };
    auto has = [](const Json& list, const Json& value) {
        for (const auto& x : list)
            if (x == value)
                return true;
        return false;
    };
    DialogBuilder build = [st, reply, toggle, has](std::function<void()> redraw) -> QWidget* {
        st->redraw = redraw;
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        // A checkbox that mirrors the stored state: a click changes the state through flip and
        // then redraws, so the new box is ticked from the state and not from the old widget. The
        // order matters, as the redraw reads what flip has just written.
        auto chk = [&](const QString& label, bool on, std::function<void()> flip,
                       const QString& name, int px = 12) {
            auto* c = new QCheckBox(label);
            c->setChecked(on);
            c->setObjectName(name);
            c->setStyleSheet(QStringLiteral("font-size:%1px;").arg(px));
            // Listens to clicked, which comes from the user, and not to toggled, which would also
            // fire when code sets the tick.
            QObject::connect(c, &QCheckBox::clicked, c, [flip, redraw] {
                flip();
                redraw();
            });
            return c;
        };
        v->addWidget(pui::grey(QStringLiteral("Off by default. Patients only see you for the areas "
                                              "and services you choose, at the prices you set.")));
        QStringList reasons;
        const Json& rs = jv(jm(jv(reply, "readiness")), "reasons");
        if (rs.is_array())
            for (const auto& r : rs)
                if (r.is_string())
                    reasons << QString::fromStdString(r.get<std::string>());
        if (!reasons.isEmpty())
            v->addWidget(pui::box(
                pui::text(reasons.join(QStringLiteral(" ")), QStringLiteral("color:#92400E;")),
                QColor(0xFF, 0xFB, 0xEB), QColor(0xFD, 0xE6, 0x8A), 8,
                QStringLiteral("hvsReadiness")));
        v->addWidget(chk(
            QStringLiteral("Accept home visit requests"), st->accepting,
            [st] { st->accepting = !st->accepting; }, QStringLiteral("hvsAccepting"), 14));
        v->addWidget(pui::bold(QStringLiteral("Areas you serve"), 13));
        auto* areaBox = new QWidget;
        auto* av = new QVBoxLayout(areaBox);
        for (const Json& a : st->areas) {
            // Copied out of the loop, since the click handler needs it after the loop has moved
            // on.
            const Json slug = jv(a, "slug");
            QString name = js(a, "name");
            if (js(a, "kind") == QStringLiteral("CITY"))
                name += QStringLiteral(" (whole city)");
            av->addWidget(chk(
                name, has(st->localities, slug),
                [st, slug, toggle] { toggle(st->localities, slug); },
                QStringLiteral("hvsArea_") + jsonText(slug)));
        }
        av->addStretch();
        auto* areaScroll = new QScrollArea;
        areaScroll->setWidgetResizable(true);
        areaScroll->setFixedHeight(160);
        areaScroll->setWidget(areaBox);
        v->addWidget(areaScroll);
        v->addWidget(pui::bold(QStringLiteral("Services and your prices (UGX, optional)"), 13));
        // Kept in a named variable because items() only refers to it; looping over the items of a
        // temporary would read a destroyed object.
        const Json services = jm(jv(reply, "services"));
        for (const auto& [key, label] : services.items()) {
            const Json k = key;
            const bool on = has(st->services, k);
            auto* c = chk(
                jsonText(label), on, [st, k, toggle] { toggle(st->services, k); },
                QStringLiteral("hvsService_") + QString::fromStdString(key), 14);
            auto* price = new QLineEdit(js(st->fees, key.c_str()));
            price->setObjectName(QStringLiteral("hvsFee_") + QString::fromStdString(key));
            // A price can be typed only for a ticked service. Unticking disables the field but
            // leaves the price in the stored fees, so it is back when the service is ticked again.
            price->setEnabled(on);
            price->setMaximumWidth(120);
            // Each keystroke is stored without a redraw, which would replace the field being typed
            // in. The price is kept as the typed text; the number is not checked here.
            QObject::connect(price, &QLineEdit::textEdited, price,
                             [st, key](const QString& t) { st->fees[key] = t.toStdString(); });
            v->addWidget(pui::row({c, price}));
        }
        v->addWidget(pui::bold(QStringLiteral("Days you visit (none selected = any day)"), 13));
        const QStringList days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        auto* dayRow = new QHBoxLayout;
        // Days are stored as numbers with Sunday as 0, so Wednesday is 3. The position in the list
        // of names is the value sent, so the names must not be reordered.
        for (int i = 0; i < 7; ++i)
            dayRow->addWidget(chk(
                days[i], has(st->weekdays, Json(i)),
                [st, i, toggle] { toggle(st->weekdays, Json(i)); },
                QStringLiteral("hvsDay%1").arg(i)));
        dayRow->addStretch();
        v->addLayout(dayRow);
        v->addWidget(pui::bold(QStringLiteral("Working hours for home visits"), 13));
        v->addWidget(chk(
            QStringLiteral("I am available 24 hours a day. Patients will see "
                           "\"Available 24/7\" only while this is switched on, so "
                           "keep it accurate."),
            st->h24,
            [st] {
                // Switching on fills in 00:00 to 23:59, and the fields are disabled by the redraw
                // that follows. Switching off empties both, so hours typed earlier are not
                // restored and must be entered again.
                st->h24 = !st->h24;
                st->from->setText(st->h24 ? QStringLiteral("00:00") : QString());
                st->to->setText(st->h24 ? QStringLiteral("23:59") : QString());
            },
            QStringLiteral("hvs24"), 14));
        v->addWidget(pui::grey(QStringLiteral(
            "Otherwise set the hours you really work. A shift past midnight is fine (for example "
            "20:00 to 06:00). Leave both empty if you prefer not to state hours: patients are then "
            "told you have not stated them.")));
        // A labelled text field bound to a controller, so its text survives the redraws that
        // replace the widget.
        auto field = [&](const QString& label, TextController* c, const QString& name, int max,
                         bool enabled) {
            QWidget* input = tf(*c);
            input->setObjectName(name);
            limit(input, max);
            input->setEnabled(enabled);
            return pui::column({lbl(label), input});
        };
        // The hours take five characters, enough for HH:MM. 32767 is the line edit's usual limit,
        // so the daily maximum is in effect not shortened.
        v->addWidget(pui::row(
            {field(QStringLiteral("From (HH:MM)"), st->from, QStringLiteral("hvsFrom"), 5,
                   !st->h24),
             field(QStringLiteral("To (HH:MM)"), st->to, QStringLiteral("hvsTo"), 5, !st->h24),
             field(QStringLiteral("Max requests per day"), st->maxPerDay, QStringLiteral("hvsMax"),
                   32767, true)}));
        v->addWidget(field(QStringLiteral("Note shown to patients (optional)"), st->note,
                           QStringLiteral("hvsNote"), 300, true));
        if (st->areasError)
            v->addWidget(red(*st->areasError, QStringLiteral("hvsError")));
        return w;
    };
    // Sends the complete settings, not just what changed, including lists and fees the user did
    // not touch.
    Action save = [self, st]() -> QCoro::Task<> {
        st->areasError.reset();
        Json body = Json::object();
        body["accepting"] = st->accepting;
        body["localities"] = st->localities;
        body["services"] = st->services;
        body["fees"] = st->fees;
        body["weekdays"] = st->weekdays;
        body["available24x7"] = st->h24;
        body["windowStart"] = st->from->text().toStdString();
        body["windowEnd"] = st->to->text().toStdString();
        bool ok = false;
        const QString max = st->maxPerDay->text().trimmed();
        const double n = max.toDouble(&ok);
        // An empty or unreadable maximum is sent as null. A readable one is first stored as a
        // fraction, and the next step turns whole values into integers: "5" is sent as 5, "2.5"
        // stays 2.5.
        body["maxPerDay"] = max.isEmpty() || !ok ? Json() : Json(n);
        if (ok && n == std::floor(n))
            body["maxPerDay"] = static_cast<long long>(n);
        body["publicNote"] = st->note->text().toStdString();
        co_await self->_call(QStringLiteral("/api/home-visit-requests/settings"),
                             QStringLiteral("PUT"), body);
    };
    auto shown =
        dialog(QStringLiteral("Home visit settings"), build, QStringLiteral("Save settings"), save);
    const bool saved = co_await std::move(shown);
    // Set before the check on the screen, so an areas reply that is still out does not redraw a
    // closed dialog.
    st->shown = false;
    if (!self)
        co_return;
    if (saved)
        toast(QStringLiteral("Settings saved"));
    // Runs after cancelling too, and brings the readiness line and the Settings button up to date
    // with the server.
    co_await _load();
}
