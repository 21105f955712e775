/*
 * Draws the mortuary register and, in its place, the page of one selected admission with its
 * post-mortem and release. MortuaryScreen holds the filters, the lists and the selection; _load
 * fetches, and rebuild draws everything again from those fields. BodyDetail holds its own copy of
 * the record, sends changes through _send, and then reloads itself and runs the onChanged function
 * it was given. The forms keep their entries in a shared state object, because a dialog's widgets
 * can be built again while it is open. A QPointer taken before a wait tells afterwards whether the
 * widget still exists.
 */
#include "screens/theatre/mortuary_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/common.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"
#include "screens/theatre/theatre_ui.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace {

// The code is compared with a record's status and sent as the filter value, the label is what the
// status filter shows, and bg and fg colour the badge. The badge's own text is made from the
// status, not from the label.
struct Style {
    QString code, label, bg, fg;
};
// Built once on the first call and shared by badge and the status filter. The order here is the
// order of the filter's choices.
const QList<Style>& statuses() {
    static const QList<Style> s = {{"ADMITTED", "Admitted", "#DBEAFE", "#1E40AF"},
                                   {"PM_REQUESTED", "PM Requested", "#FEF9C3", "#854D0E"},
                                   {"PM_DONE", "PM Done", "#F3E8FF", "#6B21A8"},
                                   {"RELEASED", "Released", "#F3F4F6", "#1F2937"}};
    return s;
}

// The patients of a search reply, under whichever list key the reply uses.
JsonList patientsOf(const Json& reply) {
    // The first key with a value that is not null decides, even if its list is empty: an empty
    // "patients" beside a filled "rows" gives no patients. With none of the keys present, the
    // reply itself goes to rows.
    for (const char* key : {"patients", "rows", "data"}) {
        const Json& val = jv(reply, key);
        if (!val.is_null())
            return val.is_array() ? jl(val) : rows(val);
    }
    return rows(reply);
}

// A status that is not in the list keeps the grey pair set first, the same colours as RELEASED, so
// a new status still gets a readable badge.
QLabel* badge(const QString& status) {
    QString bg = QStringLiteral("#F3F4F6"), fg = QStringLiteral("#1F2937");
    for (const auto& s : statuses())
        if (s.code == status) {
            bg = s.bg;
            fg = s.fg;
        }
    auto* b =
        webBadge(pui::underscoresToSpaces(status), BadgeOptions{QColor(bg), QColor(fg), false});
    b->setObjectName(QStringLiteral("mortuaryBadge"));
    return b;
}

QLabel* t12(const QString& text, const QString& color = QStringLiteral("#0F172A"), int weight = 400,
            const QString& name = {}) {
    return pui::text(
        text, QStringLiteral("font-size:12px;color:%1;font-weight:%2;").arg(color).arg(weight),
        name);
}

// Null and empty text both become a dash, so a row never ends after its colon. Strings are taken
// as they are, and other values go through jsonText. The text is not trimmed, so blanks alone are
// shown as blanks.
QString s_(const Json& v) {
    const QString t =
        v.is_null() ? QString()
                    : (v.is_string() ? QString::fromStdString(v.get<std::string>()) : jsonText(v));
    return t.isEmpty() ? QStringLiteral("—") : t;
}

// The object name goes to the value's label, not to the row, so a lookup by that name finds the
// text itself.
QWidget* kvRow(const QString& label, const QString& value, const QString& name = {}) {
    return pui::row({t12(label + QStringLiteral(": "), QStringLiteral("#64748B")),
                     t12(value, QStringLiteral("#0F172A"), 400, name)},
                    0);
}

QFrame* alertBox(QWidget* child, const QString& name = {}) {
    return pui::box(child, QColor("#FEF2F2"), QColor("#FECACA"), 12, name);
}

QWidget* field(const QString& label, QWidget* input, const QString& hint = {}) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 4, 0, 4);
    QList<QWidget*> head = {pui::bold(label, 14, 500)};
    if (!hint.isEmpty())
        head << pui::grey(hint, 12);
    // Without a hint the list has one entry, and value(1) then gives a null pointer where an index
    // would be out of range. The row therefore has to accept null entries.
    v->addWidget(pui::row({head.value(0), head.value(1)}, 4));
    v->addWidget(input);
    return box;
}

// The Z is a literal character, correct only because the time is converted first. At UTC+3, 01:15
// on 2 March becomes 22:15 on 1 March.
QString utcIso(const QDateTime& local) {
    return local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

using tui::Call;

// One admission in full with its three actions.
class BodyDetail : public QWidget {
public:
    BodyDetail(MortuaryScreen* screen, Json admission, Call call, std::function<void()> onBack,
               std::function<QCoro::Task<>()> onChanged)
        : screen(screen), d(std::move(admission)), call(std::move(call)), onBack(std::move(onBack)),
          onChanged(std::move(onChanged)) {
        setObjectName(QStringLiteral("bodyDetail"));
        root = new QVBoxLayout(this);
        root->setContentsMargins(0, 0, 0, 0);
        // Drawn at once from the register's row, then again when _load brings the full record. The
        // register reads names such as reference_no and patient_name while this page reads
        // referenceNo and patientName, so some values may stay blank until then.
        rebuild();
        _load();
    }
    // The dialogs are opened on the screen rather than on this widget. The pointer turns null when
    // the screen is destroyed, so it is tested before a dialog is opened.
    QPointer<MortuaryScreen> screen;
    // The record as last received. _load replaces it whole, so code that must keep a value across
    // a wait or an open dialog takes a copy first.
    Json d;
    Call call;
    std::function<void()> onBack;
    std::function<QCoro::Task<>()> onChanged;
    // At most one of the two holds a text: _send sets one and resets the other. Both outlive a
    // redraw, so the message is still there after the reload that follows a change.
    std::optional<QString> okText, errorText;
    QVBoxLayout* root = nullptr;
    // The width at the last crossing of the 700 pixel limit, not the latest width. Starting at 0
    // counts as narrow, so the first resize beyond 700 causes a redraw.
    int lastWidth = 0;

    QString id() const { return js(d, "id"); }

    // A failed reload is dropped without a message, and the page goes on showing the record it
    // already has.
    QCoro::Task<> _load() {
        QPointer<BodyDetail> self(this);
        try {
            Json reply = co_await call(
                QStringLiteral("GET"),
                QStringLiteral("/api/mortuary/admissions/") + pathSegment(id()), std::nullopt);
            if (!self)
                co_return;
            d = reply;
            rebuild();
        } catch (...) {
        }
    }

    // The findings saved as a draft from inside their dialog, which closes once they are stored.
    QCoro::Task<> _saveDraft(QString findings, QString path, QPointer<QWidget> box) {
        // The arguments are taken by value because the coroutine goes on after the click handler
        // has returned. Sending completed as false is what sets a draft apart from the final
        // findings, which go to the same path.
        const Json body = {{"findingsText", findings.toStdString()}, {"completed", false}};
        try {
            // A failure is thrown out of _send, which skips the closing below. The dialog then
            // stays open with the typed text, and the page behind it already shows the error.
            co_await _send(QStringLiteral("PATCH"), path, body, QStringLiteral("Findings saved"));
            // The content widget may be gone by now, hence the QPointer. Its window is the dialog,
            // and reject closes that with the Rejected result, not as a confirmed form.
            if (box)
                if (auto* dlg = qobject_cast<QDialog*>(box->window()))
                    dlg->reject();
        } catch (...) {
        }
    }

    // Runs one change; the reply, or none after a failure (shown in red).
    QCoro::Task<std::optional<Json>> _send(QString method, QString path, Json body, QString ok) {
        QPointer<BodyDetail> self(this);
        Json reply;
        try {
            reply = co_await call(method, path, body);
        } catch (...) {
            if (self) {
                // Stored in a field rather than put on a label, because rebuild deletes and
                // recreates the labels.
                errorText = failureMessage(std::current_exception());
                okText.reset();
                rebuild();
            }
            // Thrown on after it has been shown, so that callers skip the steps meant for success.
            // A caller that gets past its co_await therefore has a reply.
            throw;
        }
        if (self) {
            // Set before the reload, so the success text appears at once and is drawn again with
            // the new record. The reload is awaited, so the caller continues after that attempt
            // has ended.
            okText = ok;
            errorText.reset();
            rebuild();
            co_await _load();
        }
        co_await onChanged();
        co_return reply;
    }

    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // Redraws only when the limit is crossed, since only the two cards' arrangement depends on
        // it: 650 to 720 redraws, 720 to 900 does not. The limit has to match the one in rebuild.
        if ((e->size().width() > 700) != (lastWidth > 700)) {
            lastWidth = e->size().width();
            // Queued, because rebuild deletes child widgets and must not do so in the middle of
            // their layout's resize. With this as the context object, the call is dropped if the
            // widget is destroyed first.
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        }
    }

    QCoro::Task<> _requestPm() {
        QPointer<BodyDetail> self(this);
        JsonList doctors;
        // The doctors are optional help. If the request fails the list stays empty, and the dialog
        // still opens with only the "Not assigned yet" choice.
        try {
            const Json reply = co_await call(QStringLiteral("GET"),
                                             QStringLiteral("/api/users?role=DOCTOR&siteId=") +
                                                 queryValue(js(d, "siteId")),
                                             std::nullopt);
            doctors = rows(reply);
        } catch (...) {
        }
        // Either widget may have been destroyed while the request was running, and both are needed
        // from here on.
        if (!self || !screen)
            co_return;
        // The form's entries, shared by the builder, the date picker and the submit action. The
        // builder may run several times, so a choice held only in a widget would be lost at the
        // next redraw.
        struct S {
            QString type = QString::fromLatin1("CLINICAL"), doctor;
            std::optional<QString> date;
            TextController by;
            std::function<void()> redraw;
        };
        auto st = std::make_shared<S>();
        DialogBuilder build = [this, self, st, doctors](std::function<void()> rebuild) -> QWidget* {
            // Kept for the date picker, whose answer comes later: it redraws through the function
            // of the latest build, not through the one current when the picker was opened.
            st->redraw = rebuild;
            auto* box = new QWidget;
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            auto* type = WebKit::dd(
                st->type,
                {{"CLINICAL", "Clinical"}, {"MEDICO_LEGAL", "Medico-Legal (Police Request)"}},
                [st](QString c) { st->type = c; });
            type->setObjectName(QStringLiteral("pmType"));
            v->addWidget(field(QStringLiteral("PM Type"), type));
            auto* by =
                WebKit::tf(st->by, {.hint = QStringLiteral("Doctor name / Referring officer")});
            by->setObjectName(QStringLiteral("pmRequestedBy"));
            v->addWidget(field(QStringLiteral("Requested By"), by));
            // The empty id matches the initial value of doctor, so this entry starts as the
            // selected one. An empty id is sent as null.
            Options docs = {{QString(), QStringLiteral("— Not assigned yet —")}};
            // The name is read from fullName and, when that is empty, from full_name.
            for (const auto& doc : doctors)
                docs.append({js(doc, "id"), js(doc, "fullName").isEmpty() ? js(doc, "full_name")
                                                                          : js(doc, "fullName")});
            auto* doctor = WebKit::dd(st->doctor, docs, [st](QString c) { st->doctor = c; });
            doctor->setObjectName(QStringLiteral("pmDoctor"));
            v->addWidget(field(QStringLiteral("Assigned PM Doctor"), doctor));
            auto* date =
                WebKit::btn(st->date ? dayDateOf(*st->date) : QStringLiteral("dd/mm/yyyy"),
                            [self, st, rebuild] {
                                // The picker offers days from the start of 2020 up to 730 days
                                // from today.
                                if (self)
                                    pickDayThen(self, QDate::currentDate(), QDate(2020, 1, 1),
                                                QDate::currentDate().addDays(730), [st](QDate day) {
                                                    // Stored as ISO text, the form in which it is sent.
                                                    // The button's caption was fixed when it was built,
                                                    // so the form must be redrawn to show the chosen
                                                    // day.
                                                    st->date = day.toString(Qt::ISODate);
                                                    if (st->redraw)
                                                        st->redraw();
                                                });
                            });
            date->setObjectName(QStringLiteral("pmDate"));
            v->addWidget(field(QStringLiteral("Scheduled Date"), date));
            return box;
        };
        Action ok = [this, self, st]() -> QCoro::Task<> {
            if (!self)
                co_return;
            // The admission id is read when the form is submitted. A date or doctor that was not
            // chosen becomes JSON null, while an empty "requested by" is sent as an empty string.
            const Json body = {
                {"admissionId", d["id"]},
                {"pmType", st->type.toStdString()},
                {"requestedBy", st->by.text().toStdString()},
                {"scheduledDate", st->date ? Json(st->date->toStdString()) : Json()},
                {"pmDoctorUserId", st->doctor.isEmpty() ? Json() : Json(st->doctor.toStdString())}};
            // Not caught here, so a failure leaves this action as an exception for the dialog call
            // that runs it.
            co_await _send(QStringLiteral("POST"), QStringLiteral("/api/mortuary/pm-requests"),
                           body, QStringLiteral("Post-mortem request created"));
        };
        DialogOptions options;
        options.width = 448;
        co_await screen->dialog(QStringLiteral("Request Post-Mortem"), build,
                                QStringLiteral("Submit Request"), std::move(ok), options);
    }

    QCoro::Task<> _findings() {
        // A copy, because a reload can replace the whole record while the dialog is open. Without
        // a post-mortem object the click does nothing.
        const Json pm = jv(d, "pmRequest");
        if (!pm.is_object() || !screen)
            co_return;
        QPointer<BodyDetail> self(this);
        // Starts with the stored findings, so an earlier draft can be continued. The draft button
        // and the final action read this one controller and thus send the same text.
        auto text = std::make_shared<TextController>(js(pm, "findingsText"));
        // Worked out once when the dialog opens, so the draft and the completed report go to the
        // same request even if the record is reloaded in between.
        const QString path =
            QStringLiteral("/api/mortuary/pm-requests/") + pathSegment(js(pm, "id"));
        DialogBuilder build = [this, self, text, path](std::function<void()>) -> QWidget* {
            auto* box = new QWidget;
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            auto* f =
                WebKit::tf(*text, {.hint = QStringLiteral("Describe PM findings..."), .lines = 8});
            f->setObjectName(QStringLiteral("pmFindings"));
            v->addWidget(field(QStringLiteral("Findings / Report"), f));
            // The draft is saved from inside the dialog, which closes once it is stored.
            auto* draft = WebKit::btn(QStringLiteral("Save Draft"), [this, self, text, path, box] {
                if (self)
                    self->_saveDraft(text->text(), path, box);
            });
            draft->setObjectName(QStringLiteral("pmSaveDraft"));
            v->addWidget(draft, 0, Qt::AlignLeft);
            return box;
        };
        Action ok = [this, self, text, path]() -> QCoro::Task<> {
            if (!self)
                co_return;
            // The same PATCH as for a draft, except that completed is true.
            auto s = _send(QStringLiteral("PATCH"), path,
                           {{"findingsText", text->text().toStdString()}, {"completed", true}},
                           QStringLiteral("PM completed and findings saved"));
            co_await std::move(s);
        };
        DialogOptions options;
        options.width = 512;
        co_await screen->dialog(QStringLiteral("Post-Mortem Findings"), build,
                                QStringLiteral("Complete PM"), std::move(ok), options);
    }

    QCoro::Task<> _release() {
        if (!screen)
            co_return;
        QPointer<BodyDetail> self(this);
        // Four separate texts held outside the widgets, because typing in the name field rebuilds
        // the form and would otherwise empty the others.
        struct S {
            TextController name, relationship, idNumber, permit;
        };
        auto st = std::make_shared<S>();
        DialogBuilder build = [st](std::function<void()> rebuild) -> QWidget* {
            auto* box = new QWidget;
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            v->addWidget(
                pui::box(pui::text(QStringLiteral("Storage fees will be automatically calculated "
                                                  "based on the number of days in the mortuary."),
                                   QStringLiteral("color:#92400E;")),
                         QColor("#FFFBEB"), QColor("#FDE68A"), 10));
            // Creates one labelled field and adds it to the column. Capturing by reference is fine
            // as the helper is used only while the builder runs; what must last longer, the change
            // handler, copies rebuild.
            auto add = [&](const QString& label, TextController& c, const QString& hint,
                           const QString& name, bool redraw) {
                TfOptions o;
                o.hint = hint;
                // Only the name field asks for this, since the enabled test below depends on the
                // name alone.
                if (redraw)
                    o.onChanged = [rebuild](QString) { rebuild(); };
                auto* f = WebKit::tf(c, o);
                f->setObjectName(name);
                v->addWidget(field(label, f));
            };
            add(QStringLiteral("Released To (Full Name)"), st->name,
                QStringLiteral("Name of person collecting body"), QStringLiteral("releaseName"),
                true);
            add(QStringLiteral("Relationship"), st->relationship,
                QStringLiteral("e.g. Son, Spouse, Funeral Home"),
                QStringLiteral("releaseRelationship"), false);
            add(QStringLiteral("National ID / Passport Number"), st->idNumber,
                QStringLiteral("ID number of recipient"), QStringLiteral("releaseId"), false);
            add(QStringLiteral("Burial Permit Number"), st->permit, QStringLiteral("BP-XXXXX"),
                QStringLiteral("releasePermit"), false);
            return box;
        };
        Action ok = [this, self, st]() -> QCoro::Task<> {
            if (!self)
                co_return;
            const Json body = {{"admissionId", d["id"]},
                               {"releasedToName", st->name.text().toStdString()},
                               {"releasedToRelationship", st->relationship.text().toStdString()},
                               {"idNumber", st->idNumber.text().toStdString()},
                               {"burialPermitNo", st->permit.text().toStdString()}};
            const auto reply =
                co_await _send(QStringLiteral("POST"), QStringLiteral("/api/mortuary/releases"),
                               body, QStringLiteral("Body released"));
            // By now _send has shown the plain success text. It is replaced with one that gives
            // the days and the fee from the reply, and rebuild is needed because okText is drawn
            // only there.
            if (reply && self) {
                okText = QStringLiteral("Body released. Storage: ") +
                         plural(qint64(jn(jv(*reply, "storageDays"))), QStringLiteral("day")) +
                         QStringLiteral(", Fee: ") + moneyText(jn(jv(*reply, "storageFeesUgx")));
                rebuild();
            }
        };
        DialogOptions options;
        options.width = 448;
        // The name is the one required entry. It is trimmed first, so a name made of blanks counts
        // as empty; the other three may be sent empty.
        options.enabled = [st] { return !st->name.text().trimmed().isEmpty(); };
        co_await screen->dialog(QStringLiteral("Release Body — ") + js(d, "patientName"), build,
                                QStringLiteral("Release Body"), std::move(ok), options);
    }

    QWidget* card(const QString& title, const QList<QWidget*>& lines, const QString& name) {
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::bold(title, 14));
        // Null entries are passed over, so a caller may put an optional line straight into its
        // list.
        for (auto* l : lines)
            if (l)
                v->addWidget(l);
        auto* c = webCard(inner, 24);
        c->setObjectName(name);
        return c;
    }

    // Clears the column and draws it from d, okText and errorText. No widget is updated in place,
    // so a change becomes visible by setting one of these fields and calling this again.
    void rebuild() {
        pui::clear(root);
        const QString status = js(d, "status");
        auto* back = WebKit::btn(QStringLiteral("← Back to Register"), [this] {
            if (onBack)
                onBack();
        });
        back->setObjectName(QStringLiteral("backToRegister"));
        QList<QWidget*> top = {back, badge(status)};
        // Builds a button and appends it to the top row, so the order of the calls below is the
        // order on screen.
        auto action = [&](const QString& label, const QString& name, std::function<void()> fn,
                          bool green = false) {
            auto* b =
                green ? WebKit::btn(label, std::move(fn),
                                    {.primary = true, .color = QColor("#16A34A")})
                      : WebKit::btn(label, std::move(fn), {.icon = QStringLiteral("description")});
            if (green)
                b->setStyleSheet(QStringLiteral("QPushButton{background:#16A34A;color:white;border-"
                                                "radius:6px;padding:6px 12px;}"));
            b->setObjectName(name);
            top << b;
        };
        // The status decides the buttons: ADMITTED offers the request and the release,
        // PM_REQUESTED and PM_DONE offer the findings and the release, and RELEASED offers none.
        // Any other status gets the release alone.
        if (status == QStringLiteral("ADMITTED"))
            action(QStringLiteral("Request PM"), QStringLiteral("requestPm"),
                   [this] { _requestPm(); });
        if (status == QStringLiteral("PM_REQUESTED") || status == QStringLiteral("PM_DONE"))
            action(QStringLiteral("PM Findings"), QStringLiteral("pmFindingsBtn"),
                   [this] { _findings(); });
        if (status != QStringLiteral("RELEASED"))
            action(
                QStringLiteral("Release Body"), QStringLiteral("releaseBody"),
                [this] { _release(); }, true);
        // The back button, the badge and at most two actions fill these four places. For unused
        // places value gives null, where an index would be out of range. A further action would
        // need a fifth place here.
        root->addWidget(pui::row({top.value(0), top.value(1), top.value(2), top.value(3)}));
        if (okText)
            root->addWidget(
                pui::text(*okText, QStringLiteral("color:#15803D;"), QStringLiteral("bodyOk")));
        if (errorText)
            root->addWidget(pui::text(*errorText, QStringLiteral("color:#B91C1C;"),
                                      QStringLiteral("bodyError")));
        const QString age = js(d, "age");
        QList<QWidget*> adm = {
            pui::row(
                {t12(QStringLiteral("Ref No: "), QStringLiteral("#64748B")),
                 pui::text(js(d, "referenceNo"),
                           QStringLiteral("font-family:monospace;font-weight:600;font-size:12px;"),
                           QStringLiteral("bodyRef"))},
                0),
            kvRow(QStringLiteral("Name"), js(d, "patientName"), QStringLiteral("bodyName")),
            kvRow(QStringLiteral("Age / Gender"),
                  (age.isEmpty() ? QStringLiteral("—") : age + QStringLiteral(" yrs")) +
                      QStringLiteral(" / ") + s_(jv(d, "gender"))),
            kvRow(QStringLiteral("Time of Death"), dayDateTime(jv(d, "timeOfDeath"))),
            kvRow(QStringLiteral("Cause (Provisional)"), s_(jv(d, "causeOfDeathProvisional"))),
            kvRow(QStringLiteral("Admitted"), dayDateTime(jv(d, "createdAt")))};
        if (!js(d, "notes").isEmpty())
            adm << kvRow(QStringLiteral("Notes"), js(d, "notes"));
        auto* a = card(QStringLiteral("Admission Details"), adm, QStringLiteral("admissionCard"));
        auto* k = card(QStringLiteral("Next of Kin"),
                       {kvRow(QStringLiteral("Name"), s_(jv(d, "nextOfKinName"))),
                        kvRow(QStringLiteral("Phone 1"), s_(jv(d, "nextOfKinPhone"))),
                        kvRow(QStringLiteral("Phone 2"), s_(jv(d, "nextOfKinPhone2")))},
                       QStringLiteral("kinCard"));
        // Side by side above 700 pixels, otherwise one below the other. The cast gives both
        // branches of the condition one type, and the equal stretch gives the cards equal shares.
        auto* pair = new QWidget;
        QBoxLayout* pl =
            width() > 700 ? static_cast<QBoxLayout*>(new QHBoxLayout(pair)) : new QVBoxLayout(pair);
        pl->setContentsMargins(0, 0, 0, 0);
        pl->addWidget(a, 1);
        pl->addWidget(k, 1);
        root->addWidget(pair);
        const Json pm = jv(d, "pmRequest");
        // The card depends on the post-mortem object, not on the status, so it stays visible after
        // the body has been released.
        if (pm.is_object()) {
            QList<QWidget*> lines = {
                kvRow(QStringLiteral("Type"), js(pm, "pmType")),
                kvRow(QStringLiteral("Requested By"), s_(jv(pm, "requestedBy"))),
                kvRow(QStringLiteral("Scheduled"), s_(jv(pm, "scheduledDate")))};
            if (!jv(pm, "completedAt").is_null())
                lines << kvRow(QStringLiteral("Completed"), dayDateTime(jv(pm, "completedAt")),
                               QStringLiteral("pmCompleted"));
            // Shown as soon as there is any text, so a saved draft appears here too. The
            // "Completed" line above is what marks a finished report.
            if (!js(pm, "findingsText").isEmpty()) {
                lines << t12(QStringLiteral("Findings:"), QStringLiteral("#64748B"));
                // The same tint serves as fill and border, so no edge shows. An alpha of 102 out
                // of 255 makes it 40 percent opaque.
                lines << pui::box(
                    pui::text(js(pm, "findingsText"), {}, QStringLiteral("pmFindingsText")),
                    QColor(228, 236, 248, 102), QColor(228, 236, 248, 102), 8);
            }
            root->addWidget(card(QStringLiteral("Post-Mortem"), lines, QStringLiteral("pmCard")));
        }
        const Json rel = jv(d, "release");
        // Drawn whenever the record holds a release object. The days and the fee are the stored
        // ones, not recalculated here.
        if (rel.is_object()) {
            const QString relation = js(rel, "releasedToRelationship");
            auto* inner = new QWidget;
            auto* v = new QVBoxLayout(inner);
            v->addWidget(pui::bold(QStringLiteral("Release Record"), 14));
            v->addWidget(kvRow(QStringLiteral("Released To"),
                               js(rel, "releasedToName") + QStringLiteral(" (") +
                                   (relation.isEmpty() ? QStringLiteral("—") : relation) +
                                   QStringLiteral(")")));
            v->addWidget(kvRow(QStringLiteral("ID"), s_(jv(rel, "idNumber"))));
            v->addWidget(kvRow(QStringLiteral("Burial Permit"), s_(jv(rel, "burialPermitNo"))));
            v->addWidget(kvRow(QStringLiteral("Released"), dayDateTime(jv(rel, "releasedAt"))));
            v->addWidget(kvRow(QStringLiteral("Storage"),
                               plural(qint64(jn(jv(rel, "storageDays"))), QStringLiteral("day")) +
                                   QStringLiteral(" — ") + moneyText(jn(jv(rel, "storageFeesUgx"))),
                               QStringLiteral("releaseStorage")));
            root->addWidget(pui::box(inner, QColor("#F0FDF4"), QColor("#BBF7D0"), 12,
                                     QStringLiteral("releaseRecord")));
        }
        // Only a literal true raises the alert; null or any other value draws nothing.
        if (jv(d, "longStayAlert") == Json(true)) {
            // Says no contact is recorded only when neither phone is.
            const bool noContact = js(d, "nextOfKinPhone").trimmed().isEmpty() &&
                                   js(d, "nextOfKinPhone2").trimmed().isEmpty();
            // With 9 days and two blank phone numbers the text ends in "9+ days with no
            // next-of-kin contact recorded."; with either number present it ends in "9+ days."
            root->addWidget(alertBox(withIcon(
                QStringLiteral("warning"),
                pui::text(QStringLiteral("Long-Stay Alert: Body has been in the mortuary for ") +
                              js(d, "daysInMortuary") +
                              (noContact
                                   ? QStringLiteral("+ days with no next-of-kin contact recorded.")
                                   : QStringLiteral("+ days.")),
                          QStringLiteral("color:#991B1B;"), QStringLiteral("bodyLongStay")),
                QColor(0x99, 0x1B, 0x1B))));
        }
        root->addStretch();
    }
};

} // namespace

MortuaryScreen::MortuaryScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("MortuaryScreen"));
    // The column has to exist before rebuild, which clears and fills it.
    _root = cfgpage::scrollingColumn(this);
    rebuild();
    _load();
}

// The arguments are taken by value, so they stay valid while the coroutine waits, even if the
// caller passed temporaries.
QCoro::Task<Json> MortuaryScreen::_call(QString method, QString path, std::optional<Json> body) {
    co_return co_await call(method, path, body);
}

QString MortuaryScreen::statusText(const QString& status) {
    return pui::underscoresToSpaces(status);
}

QCoro::Task<> MortuaryScreen::_load() {
    QPointer<MortuaryScreen> self(this);
    // Set and drawn before the first wait, so the loading text replaces the old rows at once.
    loading = true;
    rebuild();
    // Only filters in use are sent. Status RELEASED with a from date of 2026-01-01 gives
    // "?status=RELEASED&from=2026-01-01", and with no filter there is not even a question mark.
    QStringList query;
    if (statusFilter != QStringLiteral("all"))
        query << QStringLiteral("status=") + queryValue(statusFilter);
    if (!fromDate.isEmpty())
        query << QStringLiteral("from=") + queryValue(fromDate);
    if (!toDate.isEmpty())
        query << QStringLiteral("to=") + queryValue(toDate);
    const QString path =
        QStringLiteral("/api/mortuary/admissions") +
        (query.isEmpty() ? QString() : QStringLiteral("?") + query.join(QLatin1Char('&')));
    Action fetch = [this, self, path]() -> QCoro::Task<> {
        const Json list = co_await _call(QStringLiteral("GET"), path);
        if (!self)
            co_return;
        const Json al =
            co_await _call(QStringLiteral("GET"), QStringLiteral("/api/mortuary/alerts"));
        if (!self)
            co_return;
        // Both lists are assigned only after both replies have arrived. If either request fails,
        // the register and the alerts keep their earlier contents together.
        admissions = rows(list);
        alerts = rows(al);
    };
    auto onError = [this](QString t) { message = t; };
    co_await attempt(this, std::move(fetch), std::move(onError));
    // Tested before any field is touched, because the screen may have been closed during the
    // requests. Loading is then reset after a failure as well, or the page would stay on its
    // loading text.
    if (!self)
        co_return;
    loading = false;
    rebuild();
}

QCoro::Task<> MortuaryScreen::_pick(bool from) {
    QPointer<MortuaryScreen> self(this);
    // The stored filter is ISO text. When it is empty or unreadable the picker starts at today.
    const QDate current = QDate::fromString(from ? fromDate : toDate, Qt::ISODate);
    auto p = Pickers::date(this, current.isValid() ? current : QDate::currentDate(),
                           QDate(2020, 1, 1), QDate::currentDate().addDays(365));
    const auto day = co_await std::move(p);
    // No day means the picker was left without a choice, so the filter stays as it is and nothing
    // is reloaded.
    if (!day || !self)
        co_return;
    (from ? fromDate : toDate) = day->toString(Qt::ISODate);
    _load();
}

QCoro::Task<> MortuaryScreen::_admit() {
    QPointer<MortuaryScreen> self(this);
    // All entries of the form, shared by the builder, the search replies, the time picker and the
    // submit action. The entries survive each redraw because the widgets only show them.
    struct S {
        TextController name, age, cause, kin, phone1, phone2, notes, search;
        QString gender = QString::fromLatin1("MALE");
        std::optional<QDateTime> death;
        // Decides the form's first part: without a patient it shows the search field and its hits,
        // with one it shows the linked record and a button to unlink it.
        std::optional<Json> patient;
        JsonList results;
        std::function<void()> redraw;
    };
    auto st = std::make_shared<S>();
    DialogBuilder build = [this, self, st](std::function<void()> rebuild) -> QWidget* {
        // Renewed at every build, so a late search reply or a chosen time redraws through the
        // latest function.
        st->redraw = rebuild;
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        QWidget* link = nullptr;
        if (!st->patient) {
            auto* col = new QWidget;
            auto* cv = new QVBoxLayout(col);
            cv->setContentsMargins(0, 0, 0, 0);
            auto* search = tf(
                st->search, {.hint = QStringLiteral("Search by name or patient code…"),
                             .onChanged = [self, st, rebuild](QString text) {
                                 // Below two characters nothing is requested and the old hits are
                                 // removed. Two or more ask the server for at most five patients.
                                 if (text.trimmed().size() < 2) {
                                     st->results.clear();
                                     rebuild();
                                     return;
                                 }
                                 if (!self)
                                     return;
                                 // Used for success and failure alike. It holds the shared state
                                 // but no widget, because the search field that started the
                                 // request may have been replaced by the time the reply comes.
                                 auto shown = [st](JsonList found) {
                                     st->results = std::move(found);
                                     if (st->redraw)
                                         st->redraw();
                                 };
                                 // A failed search ends as an empty list, without an error text in
                                 // the form.
                                 replyThen(
                                     self,
                                     self->_call(QStringLiteral("GET"),
                                                 QStringLiteral("/api/patients/search?q=") +
                                                     queryValue(text) + QStringLiteral("&limit=5")),
                                     [shown](Json reply) { shown(patientsOf(reply)); },
                                     [shown] { shown({}); });
                             }});
            search->setObjectName(QStringLiteral("admitPatientSearch"));
            cv->addWidget(search);
            for (int i = 0; i < st->results.size(); ++i) {
                // A copy, since the click handler clears the results and a reference into the list
                // would then be invalid.
                const Json p = st->results[i];
                // In a button's text an ampersand marks a shortcut key, so the patient's name goes
                // through mnemonicSafe first.
                auto* line = new QPushButton(
                    mnemonicSafe(pname(p) + QStringLiteral(" — ") + js(p, "patientCode")));
                line->setFlat(true);
                line->setObjectName(QStringLiteral("admitPatient%1").arg(i));
                QObject::connect(line, &QPushButton::clicked, line, [st, p, rebuild] {
                    st->patient = p;
                    st->results.clear();
                    st->search.clear();
                    // Linking fills in the name only when the field is empty, so a name typed
                    // earlier is never overwritten.
                    if (st->name.text().isEmpty())
                        st->name.setText(js(p, "firstName") + QStringLiteral(" ") +
                                         js(p, "lastName"));
                    rebuild();
                });
                cv->addWidget(line);
            }
            link = col;
        } else {
            auto* col = new QWidget;
            auto* h = new QHBoxLayout(col);
            h->addWidget(pui::column(
                {pui::bold(pname(*st->patient), 14, 600, QStringLiteral("linkedPatient")),
                 pui::grey(js(*st->patient, "patientCode"))}));
            auto* x = btn(QString(),
                          [st, rebuild] {
                              // Removes only the link. A name that was filled in from the patient
                              // stays in the form.
                              st->patient.reset();
                              rebuild();
                          },
                          {.icon = QStringLiteral("close")});
            describeButton(x, QStringLiteral("Unlink patient"));
            x->setObjectName(QStringLiteral("unlinkPatient"));
            h->addWidget(x);
            link = pui::box(col, QColor("#F0FDF4"), QColor("#BBF7D0"), 8);
        }
        v->addWidget(
            field(QStringLiteral("Link to Patient Record"), link,
                  QStringLiteral("(optional — links mortuary record to patient history)")));
        // Every change rebuilds the form, because the submit button's enabled state depends on
        // this field.
        auto* name = tf(st->name, {.hint = QStringLiteral("As known / documented"),
                                   .onChanged = [rebuild](QString) { rebuild(); }});
        name->setObjectName(QStringLiteral("admitName"));
        v->addWidget(field(QStringLiteral("Full Name of Deceased"), name));
        auto* age = tf(st->age, {.hint = QStringLiteral("Years"), .number = true});
        age->setObjectName(QStringLiteral("admitAge"));
        auto* gender =
            dd(st->gender, {{"MALE", "Male"}, {"FEMALE", "Female"}, {"UNKNOWN", "Unknown"}},
               [st](QString c) { st->gender = c; });
        gender->setObjectName(QStringLiteral("admitGender"));
        auto* pair = new QWidget;
        auto* ph = new QHBoxLayout(pair);
        ph->setContentsMargins(0, 0, 0, 0);
        ph->addWidget(field(QStringLiteral("Age"), age));
        ph->addWidget(field(QStringLiteral("Gender"), gender));
        v->addWidget(pair);
        auto* death = btn(
            st->death ? dayDateTime(*st->death) : QStringLiteral("Choose date and time"),
            [self, st, rebuild] {
                if (!self)
                    return;
                const QDateTime now = QDateTime::currentDateTime();
                // The choice is limited to days from the start of 2020 up to tomorrow.
                pickMomentThen(self, st->death ? st->death->date() : now.date(), QDate(2020, 1, 1),
                               now.addDays(1).date(), QTime::currentTime(), [st](QDateTime when) {
                                   st->death = when;
                                   if (st->redraw)
                                       st->redraw();
                               });
            },
            {.icon = QStringLiteral("calendar_today")});
        death->setObjectName(QStringLiteral("admitDeath"));
        v->addWidget(field(QStringLiteral("Time of Death"), death));
        auto* cause = tf(st->cause, {.hint = QStringLiteral("e.g. Cardiorespiratory arrest")});
        cause->setObjectName(QStringLiteral("admitCause"));
        v->addWidget(field(QStringLiteral("Provisional Cause of Death"), cause));
        v->addWidget(pui::divider());
        v->addWidget(pui::bold(QStringLiteral("NEXT OF KIN"), 12));
        auto* kin = tf(st->kin, {.hint = QStringLiteral("Full name")});
        kin->setObjectName(QStringLiteral("admitKin"));
        v->addWidget(field(QStringLiteral("Name"), kin));
        auto* p1 = tf(st->phone1, {.hint = QStringLiteral("+256...")});
        p1->setObjectName(QStringLiteral("admitPhone1"));
        auto* p2 = tf(st->phone2, {.hint = QStringLiteral("(optional)")});
        p2->setObjectName(QStringLiteral("admitPhone2"));
        auto* phones = new QWidget;
        auto* hh = new QHBoxLayout(phones);
        hh->setContentsMargins(0, 0, 0, 0);
        hh->addWidget(field(QStringLiteral("Phone 1"), p1));
        hh->addWidget(field(QStringLiteral("Phone 2"), p2));
        v->addWidget(phones);
        auto* notes = tf(st->notes, {.hint = QStringLiteral("Additional notes..."), .lines = 2});
        notes->setObjectName(QStringLiteral("admitNotes"));
        v->addWidget(field(QStringLiteral("Notes"), notes));
        return box;
    };
    Action ok = [this, self, st]() -> QCoro::Task<> {
        bool whole = false;
        // "45" is sent as the number 45, while an empty field or "4.5" fails to convert and is
        // sent as null, not as 0.
        const int age = st->age.text().toInt(&whole);
        // The name is trimmed, the other texts go as typed. A time of death that was not chosen
        // and a patient that was not linked become null, and a chosen time is converted to UTC.
        const Json body = {
            {"patientName", st->name.text().trimmed().toStdString()},
            {"age", whole ? Json(age) : Json()},
            {"gender", st->gender.toStdString()},
            {"timeOfDeath", st->death ? Json(utcIso(*st->death).toStdString()) : Json()},
            {"causeOfDeathProvisional", st->cause.text().toStdString()},
            {"nextOfKinName", st->kin.text().toStdString()},
            {"nextOfKinPhone", st->phone1.text().toStdString()},
            {"nextOfKinPhone2", st->phone2.text().toStdString()},
            {"notes", st->notes.text().toStdString()},
            {"patientId", st->patient ? jv(*st->patient, "id") : Json()}};
        // If this throws, the lines below are skipped: no success message appears and the register
        // is not reloaded.
        co_await _call(QStringLiteral("POST"), QStringLiteral("/api/mortuary/admissions"), body);
        if (!self)
            co_return;
        // Set before _load, whose first step is a redraw, so the message appears without waiting
        // for the new list.
        message = QStringLiteral("Body admitted to mortuary");
        _load();
    };
    DialogOptions options;
    options.width = 512;
    // Blanks alone do not count as a name. Everything else in the form is optional.
    options.enabled = [st] { return !st->name.text().trimmed().isEmpty(); };
    co_await dialog(QStringLiteral("Admit Body to Mortuary"), build,
                    QStringLiteral("Admit to Mortuary"), std::move(ok), options);
}

void MortuaryScreen::rebuild() {
    // The open detail page is taken out of the column before the column is cleared, so it keeps
    // its loaded record and its message when this screen redraws, for example during _load.
    if (_detail)
        _detail->setParent(nullptr);
    pui::clear(_root);
    if (selected) {
        const QString key = js(*selected, "id");
        // The page is kept while the same admission is selected and replaced only for another id.
        // The row in selected is thus only its starting data, and later changes come through the
        // page's own _load.
        if (!_detail || _detailKey != key) {
            if (_detail)
                _detail->deleteLater();
            Call c = tui::callOf(this);
            _detail = new BodyDetail(this, *selected, c, tui::backTo(this), tui::reloadOf(this));
            _detailKey = key;
        }
        _root->addWidget(_detail);
        // With an admission selected, nothing of the register is drawn.
        return;
    }
    // Deletion waits for the event loop, so a page is not destroyed while one of its own handlers
    // is still running.
    if (_detail)
        _detail->deleteLater();
    auto* refresh = btn(QStringLiteral("Refresh"), [this] { _load(); });
    refresh->setObjectName(QStringLiteral("mortuaryRefresh"));
    auto* admit = btn(QStringLiteral("Admit Body"), [this] { _admit(); },
                      {.primary = true, .icon = QStringLiteral("add")});
    admit->setObjectName(QStringLiteral("admitBody"));
    _root->addWidget(pageHeader(
        QStringLiteral("Mortuary"),
        QStringLiteral("Body admissions, post-mortem requests, and releases"), {refresh, admit}));
    auto* bar = messageBar(message);
    bar->setObjectName(QStringLiteral("mortuaryMessage"));
    _root->addWidget(bar);
    // This summary stands above the tabs and is therefore visible on both. One alert gives "1
    // Long-Stay Alert", three give "3 Long-Stay Alerts".
    if (!alerts.isEmpty()) {
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(
            withIcon(QStringLiteral("warning"),
                     pui::text(QStringLiteral("%1 Long-Stay Alert%2")
                                   .arg(alerts.size())
                                   .arg(alerts.size() > 1 ? QStringLiteral("s") : QString()),
                               QStringLiteral("color:#991B1B;font-weight:600;"),
                               QStringLiteral("alertHeading")),
                     QColor(0x99, 0x1B, 0x1B)));
        for (const auto& a : alerts)
            v->addWidget(t12(js(a, "reference_no") + QStringLiteral(" — ") + js(a, "patient_name") +
                                 QStringLiteral(" (") + js(a, "days_in_mortuary") +
                                 QStringLiteral(" days)"),
                             QStringLiteral("#DC2626"), 400, QStringLiteral("alertLine")));
        _root->addWidget(alertBox(inner, QStringLiteral("alertBox")));
    }
    QStringList tabs = {QStringLiteral("Register")};
    // The second tab exists only while there are alerts, so the stored tab number can point to a
    // tab that is no longer there.
    if (!alerts.isEmpty())
        tabs << QStringLiteral("Alerts (%1)").arg(alerts.size());
    // If a reload empties the alerts while tab 1 is chosen, the index passed is -1. The test
    // further down then fails as well, and the register is drawn.
    const int shown = (tab == 1 && !alerts.isEmpty()) ? 1 : (tab == 0 ? 0 : -1);
    _root->addWidget(webTabs(tabs, shown, [this](int i) {
        tab = i;
        // Queued, because rebuild removes the tab widget whose handler is running at this moment.
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    }));
    if (tab == 1 && !alerts.isEmpty()) {
        for (const auto& a : alerts) {
            auto* inner = new QWidget;
            auto* v = new QVBoxLayout(inner);
            v->addWidget(withIcon(
                QStringLiteral("warning"),
                pui::text(js(a, "patient_name") + QStringLiteral(" — ") + js(a, "reference_no"),
                          QStringLiteral("color:#991B1B;font-weight:600;")),
                QColor(0x99, 0x1B, 0x1B)));
            v->addWidget(pui::text(QStringLiteral("In mortuary for ") + js(a, "days_in_mortuary") +
                                   QStringLiteral(" days — no release recorded")));
            // A null phone gets no line at all.
            if (!jv(a, "next_of_kin_phone").is_null())
                v->addWidget(pui::text(QStringLiteral("NOK Phone: ") + js(a, "next_of_kin_phone")));
            _root->addWidget(alertBox(inner, QStringLiteral("alertCard")));
        }
        _root->addStretch();
        // The filters and the register rows belong to the other tab and are left out here.
        return;
    }
    // "all" is not a status but the value at which _load leaves the status out of the request.
    Options options = {{"all", "All Statuses"}};
    for (const auto& s : statuses())
        options.append({s.code, s.label});
    auto* filter = dd(statusFilter, options, [this](QString c) {
        statusFilter = c.isEmpty() ? QStringLiteral("all") : c;
        _load();
    });
    filter->setFixedWidth(176);
    filter->setObjectName(QStringLiteral("mortuaryStatus"));
    // The flag picks both the object name and the date that _pick will change, so the two boxes
    // cannot mix up their filters.
    auto dateBox = [this](const QString& label, const QString& value, bool from) {
        auto* b = btn(value.isEmpty() ? QStringLiteral("dd/mm/yyyy") : dayDateOf(value),
                      [this, from] { _pick(from); });
        b->setObjectName(from ? QStringLiteral("mortuaryFrom") : QStringLiteral("mortuaryTo"));
        return pui::column({pui::grey(label), b});
    };
    _root->addWidget(pui::row({filter, dateBox(QStringLiteral("From"), fromDate, true),
                               dateBox(QStringLiteral("To"), toDate, false)}));
    // Tested before the empty case, so the register does not claim to have no admissions while the
    // reply is still on its way.
    if (loading) {
        auto* l = center(QStringLiteral("Loading…"));
        l->setObjectName(QStringLiteral("mortuaryLoading"));
        _root->addWidget(l);
    } else if (admissions.isEmpty()) {
        auto* icon = new QLabel;
        icon->setPixmap(kitPixmap(QStringLiteral("assignment"), 32, QColor("#94A3B8")));
        icon->setAlignment(Qt::AlignCenter);
        auto* e =
            pui::column({icon, center(QStringLiteral("No admissions in the mortuary register"))});
        auto* frame =
            pui::box(e, Qt::white, QColor("#E2E8F0"), 24, QStringLiteral("mortuaryEmpty"));
        _root->addWidget(frame);
    } else {
        QList<QWidget*> lines;
        for (int i = 0; i < admissions.size(); ++i) {
            // A copy, because the click handler keeps it and a reload may replace the list before
            // the row is clicked.
            const Json a = admissions[i];
            const bool longStay = jv(a, "longStayAlert") == Json(true);
            QList<QWidget*> top = {
                pui::text(js(a, "reference_no"),
                          QStringLiteral("color:#64748B;font-family:monospace;")),
                badge(js(a, "status"))};
            if (longStay)
                top << webBadge(QStringLiteral("Long stay: ") + js(a, "daysInMortuary") +
                                    QStringLiteral(" days"),
                                BadgeOptions{QColor("#DC2626"), Qt::white, false});
            const QString age = js(a, "age");
            // The date is read from created_at and, when that is null, from createdAt.
            const Json created =
                jv(a, "created_at").is_null() ? jv(a, "createdAt") : jv(a, "created_at");
            // The third place holds the long-stay badge; without one, value gives null.
            auto* col =
                pui::column({pui::row({top.value(0), top.value(1), top.value(2)}),
                             pui::bold(js(a, "patient_name"), 14, 700),
                             pui::grey(js(a, "gender") + QStringLiteral(" · ") +
                                           (age.isEmpty() ? QStringLiteral("Age unknown")
                                                          : age + QStringLiteral(" yrs")) +
                                           QStringLiteral(" · Admitted ") + dayDate(created),
                                       12)});
            auto* chevron = new QLabel;
            chevron->setPixmap(kitPixmap(QStringLiteral("chevron_right"), 20, QColor("#94A3B8")));
            auto* row = new QWidget;
            auto* rh = new QHBoxLayout(row);
            rh->addWidget(col, 1);
            rh->addWidget(chevron);
            auto* frame = pui::box(row, longStay ? QColor("#FEF2F2") : Qt::white,
                                   longStay ? QColor("#FECACA") : QColor("#D3DEEF"), 8,
                                   QStringLiteral("admissionRow%1").arg(i));
            frame->setCursor(Qt::PointingHandCursor);
            onClick(frame, [this, a] {
                // Selecting is only setting this field; the next rebuild opens the page for it.
                // That rebuild is queued because it removes the row that is handling the click.
                selected = a;
                QMetaObject::invokeMethod(
                    this, [this] { rebuild(); }, Qt::QueuedConnection);
            });
            lines << frame;
        }
        _root->addWidget(webRows(lines));
    }
    _root->addStretch();
}
