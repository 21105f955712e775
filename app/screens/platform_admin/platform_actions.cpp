#include "api/act_as.h"
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/web_ui.h"
#include "screens/account/hospital_verification.h"
#include "screens/platform_admin/platform_screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kStepUpHeader = QStringLiteral("x-mfa-step-up");

QLabel* note(const QString& text) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:#64748B;font-size:12px;"));
    return l;
}

QWidget* wrapRow(QList<QWidget*> items) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (QWidget* i : items)
        row->addWidget(i);
    row->addStretch();
    return w;
}

QWidget* column(QList<QWidget*> items, int spacing = 6) {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(spacing);
    for (QWidget* i : items)
        col->addWidget(i);
    return w;
}

QPushButton* named(QPushButton* b, const QString& name) {
    b->setObjectName(name);
    return b;
}

QString confirmLabel(const QString& name) {
    return QStringLiteral("Type \"") + name + QStringLiteral("\" to confirm");
}

// A refusal's words, matched against its code and message.
bool says(const ApiException& e, const QString& word) {
    return e.code.value_or(QString()).contains(word) || e.message.contains(word);
}

} // namespace

// ---- Hospitals ----

QWidget* PlatformActions::hospitalActions(const Json& row, bool superAdmin, const JsonList& rows) {
    QList<QWidget*> items;
    items << named(WebKit::btn(QStringLiteral("Manage"),
                               [row] { ActAs::enter(js(row, "id"), js(row, "name")); },
                               {.primary = true}),
                   QStringLiteral("manage"));
    if (superAdmin)
        items << named(WebKit::btn(QStringLiteral("Documents"), [this, row] { documents(row); }),
                       QStringLiteral("documents"));
    items << named(WebKit::btn(QStringLiteral("Rename"), [this, row] { rename(row); }),
                   QStringLiteral("rename"));
    items << named(WebKit::btn(QStringLiteral("Listing"), [this, row] { listing(row); }),
                   QStringLiteral("listing"));
    if (superAdmin && platform::hasData(row))
        items << named(
            WebKit::btn(QStringLiteral("Move data"), [this, row, rows] { moveData(row, rows); }),
            QStringLiteral("moveData"));
    if (superAdmin)
        items << named(WebKit::btn(QStringLiteral("Delete"), [this, row] { deleteHospital(row); },
                                   {.danger = true}),
                       QStringLiteral("deleteHospital"));
    return wrapRow(items);
}

QCoro::Task<> PlatformActions::documents(Json row) {
    // The hospital's own verification page, worked by the operator on its behalf: a window of
    // its own, as wide as the page needs.
    auto* dialog = new QDialog(&s);
    dialog->setObjectName(QStringLiteral("hospitalDocuments"));
    dialog->setWindowTitle(QStringLiteral("Documents: ") + js(row, "name"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HospitalVerificationScreen(s.api, js(row, "id")));
    dialog->resize(980, 640);
    dialog->open();
    co_return;
}

QCoro::Task<> PlatformActions::rename(Json row) {
    auto name = std::make_shared<TextController>(js(row, "name"));
    const QString id = js(row, "id");
    PlatformScreen* screen = &s;
    DialogOptions options;
    options.enabled = [name] { return name->text().trimmed().size() >= 2; };
    options.name = QStringLiteral("renameDialog");
    DialogBuilder content1 = [name](std::function<void()> rebuild) {
        auto* field = WebKit::tf(*name, {.onChanged = [rebuild](const QString&) { rebuild(); }});
        field->setObjectName(QStringLiteral("hospitalName"));
        return field;
    };
    Action send2 = [screen, name, id]() -> QCoro::Task<> {
        const Json body = {{"name", name->text().trimmed().toStdString()}};
        co_await screen->call(QStringLiteral("PATCH"),
                              QStringLiteral("/api/platform/hospitals/") + pathSegment(id), body);
    };
    const bool done = co_await s.dialog(QStringLiteral("Rename hospital"), std::move(content1),
                                        QStringLiteral("Save"), std::move(send2), options);
    if (done) {
        s.toast(QStringLiteral("Hospital renamed"));
        s._load();
    }
}

QCoro::Task<> PlatformActions::listing(Json row) {
    QPointer<PlatformScreen> self(&s);
    Json got;
    try {
        got = co_await s.call(QStringLiteral("GET"), QStringLiteral("/api/platform/hospitals/") +
                                                         pathSegment(js(row, "id")) +
                                                         QStringLiteral("/listing-status"));
    } catch (...) {
        if (self)
            s.toast(failureMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    const QString text = platform::_pretty(got);
    DialogBuilder content3 = [text](std::function<void()>) {
        auto* l = new QLabel(text);
        l->setObjectName(QStringLiteral("listingText"));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setStyleSheet(QStringLiteral("font-family:monospace;"));
        return static_cast<QWidget*>(l);
    };
    co_await confirmed(s, QStringLiteral("Public listing: ") + js(row, "name"), std::move(content3),
                       QStringLiteral("Close"));
}

QCoro::Task<> PlatformActions::moveData(Json row, JsonList rows) {
    QPointer<PlatformScreen> self(&s);
    const bool verified = co_await ensureStepUp();
    if (!verified || !self)
        co_return;
    const QString name = js(row, "name");
    const QString id = js(row, "id");
    auto typed = std::make_shared<TextController>();
    auto target = std::make_shared<QString>();
    Options choices = {{QString(), QStringLiteral("Choose…")}};
    for (const auto& t : platform::moveTargets(row, rows))
        choices << t;
    PlatformScreen* screen = &s;
    DialogOptions options;
    options.destructive = true;
    options.width = 480;
    options.name = QStringLiteral("moveDialog");
    options.enabled = [typed, target, name] {
        return !target->isEmpty() && platform::confirmsName(typed->text(), name);
    };
    // Said before the confirmation: what a move carries, and what keeps a hospital from one.
    const QString counts =
        QStringLiteral("Moves its sites and staff accounts (%1 sites, %2 users) into the hospital "
                       "you choose. Patients, visits, invoices and other records do not move: a "
                       "hospital that keeps any online (it has %3 patients) is refused and "
                       "nothing changes. Audit history stays with the old hospital.")
            .arg(jfmt(jn(jv(row, "sites"))), jfmt(jn(jv(row, "users"))),
                 jfmt(jn(jv(row, "patients"))));
    DialogBuilder content4 = [target, choices, typed, counts, name](std::function<void()> rebuild) {
        auto* dd = WebKit::dd(*target, choices, [target, rebuild](QString v) {
            *target = v;
            rebuild();
        });
        dd->setObjectName(QStringLiteral("moveTarget"));
        auto* field = WebKit::tf(*typed, {.onChanged = [rebuild](const QString&) { rebuild(); }});
        field->setObjectName(QStringLiteral("confirmName"));
        return column({note(counts), WebKit::lbl(QStringLiteral("Move data to")), dd,
                       WebKit::lbl(confirmLabel(name)), field});
    };
    Action send5 = [screen, typed, target, id]() -> QCoro::Task<> {
        const Json body = {{"targetId", target->toStdString()},
                           {"confirmName", typed->text().trimmed().toStdString()}};
        co_await screen->call(QStringLiteral("POST"),
                              QStringLiteral("/api/platform/hospitals/") + pathSegment(id) +
                                  QStringLiteral("/move-data"),
                              body);
    };
    const bool done =
        co_await s.dialog(QStringLiteral("Move data from ") + name, std::move(content4),
                          QStringLiteral("Move data"), std::move(send5), options);
    if (done && self) {
        s.toast(QStringLiteral("Data moved. The list now shows the new counts."));
        s._load();
    }
}

QCoro::Task<> PlatformActions::deleteHospital(Json row) {
    const QString name = js(row, "name");
    const QString id = js(row, "id");
    auto typed = std::make_shared<TextController>();
    PlatformScreen* screen = &s;
    DialogOptions options;
    options.destructive = true;
    options.name = QStringLiteral("deleteDialog");
    options.enabled = [typed, name] { return platform::confirmsName(typed->text(), name); };
    DialogBuilder content6 = [typed, name](std::function<void()> rebuild) {
        auto* field = WebKit::tf(*typed, {.onChanged = [rebuild](const QString&) { rebuild(); }});
        field->setObjectName(QStringLiteral("confirmName"));
        return column({note(QStringLiteral("The server refuses if the hospital still has "
                                           "records, or keeps it if it has audit history. "
                                           "Move its data first if needed.")),
                       WebKit::lbl(confirmLabel(name)), field});
    };
    Action send7 = [screen, typed, id]() -> QCoro::Task<> {
        const Json body = {{"confirmName", typed->text().trimmed().toStdString()}};
        co_await screen->call(QStringLiteral("DELETE"),
                              QStringLiteral("/api/platform/hospitals/") + pathSegment(id), body);
    };
    const bool done =
        co_await s.dialog(QStringLiteral("Delete ") + name, std::move(content6),
                          QStringLiteral("Delete hospital"), std::move(send7), options);
    if (done) {
        s.toast(QStringLiteral("Hospital deleted."));
        s._load();
    }
}

QCoro::Task<> PlatformActions::newHospital() {
    struct Form {
        TextController name, first, last, email;
    };
    auto f = std::make_shared<Form>();
    auto emailStatus = std::make_shared<QString>();
    PlatformScreen* screen = &s;
    DialogOptions options;
    options.name = QStringLiteral("newHospitalDialog");
    options.enabled = [f] {
        return f->name.text().trimmed().size() >= 2 && !f->first.text().trimmed().isEmpty() &&
               !f->last.text().trimmed().isEmpty() && platform::looksLikeEmail(f->email.text());
    };
    DialogBuilder content8 = [f](std::function<void()> rebuild) {
        auto field = [rebuild](TextController& c, const QString& name) {
            auto* w = WebKit::tf(c, {.onChanged = [rebuild](const QString&) { rebuild(); }});
            w->setObjectName(name);
            return w;
        };
        return column({WebKit::lbl(QStringLiteral("Hospital name")),
                       field(f->name, QStringLiteral("hospitalName")),
                       WebKit::lbl(QStringLiteral("Administrator first name")),
                       field(f->first, QStringLiteral("adminFirstName")),
                       WebKit::lbl(QStringLiteral("Administrator last name")),
                       field(f->last, QStringLiteral("adminLastName")),
                       WebKit::lbl(QStringLiteral("Administrator email")),
                       field(f->email, QStringLiteral("adminEmail"))});
    };
    Action send9 = [screen, f, emailStatus]() -> QCoro::Task<> {
        const Json body = {{"organisationName", f->name.text().trimmed().toStdString()},
                           {"adminFirstName", f->first.text().trimmed().toStdString()},
                           {"adminLastName", f->last.text().trimmed().toStdString()},
                           {"adminEmail", f->email.text().trimmed().toStdString()}};
        const Json r = co_await screen->call(QStringLiteral("POST"),
                                             QStringLiteral("/api/platform/organisations"), body);
        *emailStatus = js(r, "emailStatus");
    };
    const bool done =
        co_await s.dialog(QStringLiteral("New hospital"), std::move(content8),
                          QStringLiteral("Create hospital"), std::move(send9), options);
    if (!done)
        co_return;
    s.toast(*emailStatus == QLatin1String("FAILED")
                ? QStringLiteral("Hospital created, but the welcome email could not be sent. "
                                 "Resend it from the hospital's staff page.")
                : QStringLiteral("Hospital created"));
    s._load();
}

// ---- Confirmation code ----

QCoro::Task<bool> PlatformActions::ensureStepUp() {
    const bool held = ApiExtras::headers.contains(kStepUpHeader);
    if (stepUpUntil && QDateTime::currentDateTime() < *stepUpUntil && held)
        co_return true;
    // A token past its trusted time is not sent along any more.
    if (stepUpUntil && QDateTime::currentDateTime() >= *stepUpUntil)
        ApiExtras::headers.remove(kStepUpHeader);
    QPointer<PlatformScreen> self(&s);
    struct State {
        TextController code;
        platform::CodeMode mode = platform::CodeMode::Authenticator;
        QString token;
        Json expires;
    };
    auto st = std::make_shared<State>();
    PlatformScreen* screen = &s;
    DialogOptions options;
    options.name = QStringLiteral("stepUpDialog");
    options.enabled = [st] { return platform::codeReady(st->mode, st->code.text()); };
    DialogBuilder content10 = [st](std::function<void()> rebuild) {
        const bool recovery = st->mode == platform::CodeMode::Recovery;
        auto* field = WebKit::tf(st->code, {.onChanged = [rebuild](const QString&) { rebuild(); }});
        field->setObjectName(QStringLiteral("stepUpCode"));
        auto* flip = WebKit::btn(recovery ? QStringLiteral("Use authenticator code")
                                          : QStringLiteral("Use a recovery code"),
                                 [st, rebuild] {
                                     st->mode = st->mode == platform::CodeMode::Recovery
                                                    ? platform::CodeMode::Authenticator
                                                    : platform::CodeMode::Recovery;
                                     st->code.clear();
                                     rebuild();
                                 });
        flip->setObjectName(QStringLiteral("stepUpMode"));
        flip->setFlat(true);
        return column({note(QStringLiteral("This action needs your authenticator code.")),
                       WebKit::lbl(recovery ? QStringLiteral("Recovery code (each works once)")
                                            : QStringLiteral("6-digit authenticator code")),
                       field, flip});
    };
    Action send11 = [screen, st]() -> QCoro::Task<> {
        const bool recovery = st->mode == platform::CodeMode::Recovery;
        Json body = Json::object();
        body[recovery ? "recoveryCode" : "token"] = st->code.text().trimmed().toStdString();
        Json r;
        try {
            r = co_await screen->call(QStringLiteral("POST"),
                                      QStringLiteral("/api/auth/mfa/step-up"), body);
        } catch (const ApiException& e) {
            if (says(e, QStringLiteral("ENROLMENT")))
                throw KitFailure(
                    QStringLiteral("Set up an authenticator on the website first (Users "
                                   "page)."));
            if (says(e, QStringLiteral("LOCKED")))
                throw KitFailure(QStringLiteral("Too many wrong codes. Wait 15 minutes."));
            throw KitFailure(QStringLiteral("That code was not accepted. ") + e.message,
                             QStringLiteral("stepUpCode"));
        }
        st->token = js(r, "stepUpToken");
        if (st->token.isEmpty())
            throw KitFailure(QStringLiteral("That code was not accepted. No step-up token "
                                            "returned."));
        st->expires = jv(r, "expiresInSeconds");
    };
    const bool done = co_await s.dialog(QStringLiteral("Confirm it is you"), std::move(content10),
                                        QStringLiteral("Confirm"), std::move(send11), options);
    if (!done || !self)
        co_return false;
    ApiExtras::headers.insert(kStepUpHeader, st->token);
    stepUpUntil = platform::trustedUntil(QDateTime::currentDateTime(), st->expires);
    co_return true;
}

// ---- Platform administrators ----

QCoro::Task<> PlatformActions::createPlatformAdmin() {
    QPointer<PlatformScreen> self(&s);
    const bool verified = co_await ensureStepUp();
    if (!verified || !self)
        co_return;
    struct Form {
        TextController first, last, email, password, note;
        QString role = QStringLiteral("PLATFORM_SUPER_ADMIN");
        QString made;
    };
    auto f = std::make_shared<Form>();
    PlatformScreen* screen = &s;
    DialogOptions options;
    options.width = 480;
    options.name = QStringLiteral("adminDialog");
    options.enabled = [f] {
        return f->first.text().trimmed().size() >= 2 && f->last.text().trimmed().size() >= 2 &&
               platform::looksLikeEmail(f->email.text()) && f->password.text().size() >= 12;
    };
    const Options roles = {
        {QStringLiteral("PLATFORM_SUPER_ADMIN"), QStringLiteral("Platform Super Admin")},
        {QStringLiteral("PLATFORM_SUPPORT_ADMIN"), QStringLiteral("Platform Support Admin")}};
    DialogBuilder content12 = [f, roles](std::function<void()> rebuild) {
        auto field = [rebuild](TextController& c, const QString& name, int lines = 1) {
            auto* w = WebKit::tf(
                c, {.lines = lines, .onChanged = [rebuild](const QString&) { rebuild(); }});
            w->setObjectName(name);
            return w;
        };
        auto* role = WebKit::dd(f->role, roles, [f, rebuild](QString v) {
            f->role = v;
            rebuild();
        });
        role->setObjectName(QStringLiteral("adminRole"));
        // The temporary password is typed or generated into a password field, hidden
        // until the operator shows it.
        auto* password =
            new PasswordField(f->password, {}, {}, [rebuild](const QString&) { rebuild(); });
        password->setObjectName(QStringLiteral("adminPassword"));
        auto* generate = WebKit::btn(QStringLiteral("Generate"),
                                     [f] { f->password.setText(platform::_tempPassword()); });
        generate->setObjectName(QStringLiteral("generatePassword"));
        auto* pwRow = new QWidget;
        auto* h = new QHBoxLayout(pwRow);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        h->addWidget(password, 1);
        h->addWidget(generate);
        return column(
            {note(QStringLiteral("The new person signs in with the temporary "
                                 "password and must change it immediately. Share "
                                 "it out of band, never by email, chat or "
                                 "ticket.")),
             WebKit::lbl(QStringLiteral("First name")),
             field(f->first, QStringLiteral("adminFirst")),
             WebKit::lbl(QStringLiteral("Last name")), field(f->last, QStringLiteral("adminLast")),
             WebKit::lbl(QStringLiteral("Unique email address")),
             field(f->email, QStringLiteral("adminEmail")), WebKit::lbl(QStringLiteral("Role")),
             role, WebKit::lbl(QStringLiteral("Temporary password (12+ characters)")), pwRow,
             WebKit::lbl(QStringLiteral("Note (optional)")),
             field(f->note, QStringLiteral("adminNote"), 2)});
    };
    Action send13 = [screen, f]() -> QCoro::Task<> {
        Json authorisation = Json::object();
        if (!f->note.text().trimmed().isEmpty())
            authorisation["note"] = f->note.text().trimmed().toStdString();
        const Json body = {{"firstName", f->first.text().trimmed().toStdString()},
                           {"lastName", f->last.text().trimmed().toStdString()},
                           {"email", f->email.text().trimmed().toStdString()},
                           {"role", f->role.toStdString()},
                           {"password", f->password.text().toStdString()},
                           {"authorisation", authorisation}};
        Json r;
        try {
            r = co_await screen->call(QStringLiteral("POST"), QStringLiteral("/api/platform/users"),
                                      body);
        } catch (const ApiException& e) {
            if (says(e, QStringLiteral("PASSWORD_CHANGE_REQUIRED")))
                throw KitFailure(
                    QStringLiteral("Change your own temporary password first, then try again."));
            throw;
        }
        f->made = js(r, "fullName").isEmpty() ? f->email.text().trimmed() : js(r, "fullName");
    };
    const bool done =
        co_await s.dialog(QStringLiteral("Create a platform administrator"), std::move(content12),
                          QStringLiteral("Create"), std::move(send13), options);
    if (!done || !self)
        co_return;
    // The password stays with the operator who typed or generated it; it is not repeated here.
    s.toast(QStringLiteral("Administrator created: ") + f->made + QStringLiteral("."));
    s._load();
}

// ---- Document reviews, users, enquiries ----

QWidget* PlatformActions::reviewActions(const Json& row) {
    if (js(row, "verificationStatus") != QLatin1String("PENDING"))
        return nullptr;
    auto* verify = WebKit::btn(QStringLiteral("Verify…"), [this, row] { _reviewDoc(row); });
    verify->setObjectName(QStringLiteral("verifyDoc"));
    auto* reject =
        WebKit::btn(QStringLiteral("Reject…"), [this, row] { _rejectDoc(row); }, {.danger = true});
    reject->setObjectName(QStringLiteral("rejectDoc"));
    return wrapRow({verify, reject});
}

namespace {
QString credentialPath(const Json& row, const QString& action) {
    QString path = QStringLiteral("/api/network/provider-credentials/") +
                   pathSegment(js(row, "id")) + QLatin1Char('/') + action;
    if (!jv(row, "ownerOrganizationId").is_null())
        path += QStringLiteral("?organizationId=") + queryValue(js(row, "ownerOrganizationId"));
    return path;
}
} // namespace

QCoro::Task<> PlatformActions::_reviewDoc(Json row) {
    struct Form {
        QString method = QStringLiteral("DOCUMENT_REVIEW");
        TextController source, notes;
    };
    auto f = std::make_shared<Form>();
    PlatformScreen* screen = &s;
    const Options methods = {
        {QStringLiteral("DOCUMENT_REVIEW"), QStringLiteral("Document review")},
        {QStringLiteral("REGULATOR_REGISTER_CHECK"), QStringLiteral("Regulator register check")},
        {QStringLiteral("PHONE_CONFIRMATION"), QStringLiteral("Phone confirmation")},
        {QStringLiteral("OTHER"), QStringLiteral("Other")}};
    const QString summary =
        js(row, "providerName") + QStringLiteral(" · No. ") +
        (js(row, "credentialNumber").isEmpty() ? QStringLiteral("—")
                                               : js(row, "credentialNumber")) +
        QStringLiteral(" · expires ") +
        (js(row, "expiryDate").isEmpty() ? QStringLiteral("—") : js(row, "expiryDate"));
    DialogOptions options;
    options.width = 460;
    options.name = QStringLiteral("reviewDialog");
    DialogBuilder content14 = [f, methods, summary](std::function<void()>) {
        auto* method = WebKit::dd(f->method, methods, [f](QString v) { f->method = v; });
        method->setObjectName(QStringLiteral("reviewMethod"));
        auto* source = WebKit::tf(f->source);
        source->setObjectName(QStringLiteral("reviewSource"));
        auto* notes = WebKit::tf(f->notes, {.lines = 2});
        notes->setObjectName(QStringLiteral("reviewNotes"));
        return column({note(summary), WebKit::lbl(QStringLiteral("Verification method")), method,
                       WebKit::lbl(QStringLiteral("Source (optional)")), source,
                       WebKit::lbl(QStringLiteral("Notes (required to reject)")), notes});
    };
    Action send15 = [screen, f, row]() -> QCoro::Task<> {
        Json body = {{"method", f->method.toStdString()}};
        if (!f->source.text().trimmed().isEmpty())
            body["source"] = f->source.text().trimmed().toStdString();
        if (!f->notes.text().trimmed().isEmpty())
            body["notes"] = f->notes.text().trimmed().toStdString();
        co_await screen->call(QStringLiteral("POST"), credentialPath(row, "verify"), body);
    };
    const bool done = co_await s.dialog(QStringLiteral("Review ") + js(row, "credentialType"),
                                        std::move(content14), QStringLiteral("Verify"),
                                        std::move(send15), options);
    if (done) {
        s.toast(QStringLiteral("Credential verified"));
        s._load();
    }
}

QCoro::Task<> PlatformActions::_rejectDoc(Json row) {
    struct Form {
        TextController reason;
        bool replacement = true;
    };
    auto f = std::make_shared<Form>();
    PlatformScreen* screen = &s;
    DialogOptions options;
    options.width = 460;
    options.destructive = true;
    options.name = QStringLiteral("rejectDialog");
    options.enabled = [f] { return !f->reason.text().trimmed().isEmpty(); };
    DialogBuilder content16 = [f](std::function<void()> rebuild) {
        auto* reason = WebKit::tf(
            f->reason, {.lines = 3, .onChanged = [rebuild](const QString&) { rebuild(); }});
        reason->setObjectName(QStringLiteral("rejectReason"));
        auto* box = new QCheckBox(QStringLiteral("Ask the hospital for a replacement"));
        box->setObjectName(QStringLiteral("askReplacement"));
        box->setChecked(f->replacement);
        QObject::connect(box, &QCheckBox::toggled, box, [f](bool on) { f->replacement = on; });
        return column({WebKit::lbl(QStringLiteral("Reason")), reason, box});
    };
    Action send17 = [screen, f, row]() -> QCoro::Task<> {
        const Json body = {{"notes", f->reason.text().trimmed().toStdString()},
                           {"requestReplacement", f->replacement}};
        co_await screen->call(QStringLiteral("POST"), credentialPath(row, "reject"), body);
    };
    const bool done = co_await s.dialog(QStringLiteral("Reject ") + js(row, "credentialType"),
                                        std::move(content16), QStringLiteral("Reject"),
                                        std::move(send17), options);
    if (done) {
        s.toast(f->replacement ? QStringLiteral("Replacement requested")
                               : QStringLiteral("Credential rejected"));
        s._load();
    }
}

QWidget* PlatformActions::userActions(const Json& row) {
    const bool active = jv(row, "isActive") == Json(true);
    auto* toggle = WebKit::btn(active ? QStringLiteral("Deactivate") : QStringLiteral("Reactivate"),
                               [this, row] { setActive(row); });
    toggle->setObjectName(active ? QStringLiteral("deactivate") : QStringLiteral("reactivate"));
    auto* del =
        WebKit::btn(QStringLiteral("Delete"), [this, row] { deleteUser(row); }, {.danger = true});
    del->setObjectName(QStringLiteral("deleteUser"));
    return wrapRow({toggle, del});
}

QCoro::Task<> PlatformActions::setActive(Json row) {
    const bool active = jv(row, "isActive") == Json(true);
    PlatformScreen* screen = &s;
    const QString id = js(row, "id");
    Action send18 = [screen, id, active]() -> QCoro::Task<> {
        const Json body = {{"isActive", !active}};
        co_await screen->call(QStringLiteral("PATCH"),
                              QStringLiteral("/api/platform/users/") + pathSegment(id), body);
    };
    QString text19 =
        active ? QStringLiteral("User deactivated") : QStringLiteral("User reactivated");
    const bool ok = co_await s.run(std::move(send18), std::move(text19));
    if (ok)
        s._load();
}

QCoro::Task<> PlatformActions::deleteUser(Json row) {
    PlatformScreen* screen = &s;
    const QString id = js(row, "id");
    DialogOptions options;
    options.destructive = true;
    options.name = QStringLiteral("deleteUserDialog");
    QString text20 = QStringLiteral("Delete ") + js(row, "fullName") + QStringLiteral("?");
    DialogBuilder content21 = [](std::function<void()>) {
        return static_cast<QWidget*>(
            note(QStringLiteral("If this person has recorded activity the account is "
                                "deactivated instead, so history is kept.")));
    };
    Action send22 = [screen, id]() -> QCoro::Task<> {
        co_await screen->call(QStringLiteral("DELETE"),
                              QStringLiteral("/api/platform/users/") + pathSegment(id));
    };
    const bool done = co_await s.dialog(std::move(text20), std::move(content21),
                                        QStringLiteral("Delete"), std::move(send22), options);
    if (done) {
        s.toast(QStringLiteral("Done"));
        s._load();
    }
}

QWidget* PlatformActions::practiceActions(const Json& row) {
    if (js(row, "status") != QLatin1String("PENDING_VERIFICATION"))
        return nullptr;
    const QString id = js(row, "id");
    auto* verify = WebKit::btn(QStringLiteral("Verify"), [this, id] { verifyPractice(id); });
    verify->setObjectName(QStringLiteral("verifyPractice"));
    return verify;
}

QCoro::Task<> PlatformActions::verifyPractice(QString id) {
    QPointer<PlatformScreen> self(&s);
    PlatformScreen* screen = &s;
    Action send = [screen, id]() -> QCoro::Task<> {
        co_await screen->call(QStringLiteral("POST"),
                              QStringLiteral("/api/platform/practices/") + pathSegment(id) +
                                  QStringLiteral("/verify"),
                              Json::object());
    };
    const bool ok = co_await s.run(std::move(send), QStringLiteral("Practice verified"));
    if (ok && self)
        s._load();
}

QWidget* PlatformActions::enquiryStatus(const Json& row) {
    static const Options statuses = {{QStringLiteral("NEW"), QStringLiteral("New")},
                                     {QStringLiteral("IN_PROGRESS"), QStringLiteral("In progress")},
                                     {QStringLiteral("CLOSED"), QStringLiteral("Closed")}};
    QString current = js(row, "status");
    bool known = false;
    for (const auto& o : statuses)
        known = known || o.first == current;
    if (!known)
        current = QStringLiteral("NEW");
    const QString id = js(row, "id");
    auto* dd =
        WebKit::dd(current, statuses, [this, id](QString chosen) { setEnquiryStatus(id, chosen); });
    dd->setObjectName(QStringLiteral("enquiryStatus"));
    return dd;
}

QCoro::Task<> PlatformActions::setEnquiryStatus(QString id, QString chosen) {
    QPointer<PlatformScreen> self(&s);
    PlatformScreen* screen = &s;
    Action send23 = [screen, id, chosen]() -> QCoro::Task<> {
        const Json body = {{"status", chosen.toStdString()}};
        co_await screen->call(QStringLiteral("PATCH"),
                              QStringLiteral("/api/admin/enquiries/") + pathSegment(id), body);
    };
    const bool ok = co_await s.run(std::move(send23), QStringLiteral("Status updated"));
    if (ok && self)
        s._load();
}

// ---- Roles ----

QWidget* PlatformActions::rolesView(const Json& reply) {
    QList<CellRow> rows;
    for (const Json& role : jl(jv(reply, "roles"))) {
        auto* label = WebKit::cell(js(role, "label"), {.bold = true});
        const bool editable = jv(role, "editable") == Json(true);
        auto* open = WebKit::btn(editable ? QStringLiteral("Edit") : QStringLiteral("View"),
                                 [this, role] { _editRole(role); });
        open->setObjectName(QStringLiteral("editRole_") + js(role, "role"));
        rows << CellRow{label, WebKit::cell(js(role, "tier")),
                        WebKit::cell(QString::number(jl(jv(role, "can")).size())),
                        WebKit::cell(jv(role, "customised") == Json(true)
                                         ? QStringLiteral("Changed from built-in")
                                         : QStringLiteral("—")),
                        open};
    }
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(note(QStringLiteral(
        "Open a role to change what it can view, add, edit and delete by default. A hospital "
        "that has saved its own permissions for a role keeps them. You can only change roles "
        "below your own.")));
    col->addSpacing(10);
    col->addWidget(WebKit::table({QStringLiteral("Role"), QStringLiteral("Tier"),
                                  QStringLiteral("Pages"), QStringLiteral("Changed"), QString()},
                                 rows, {3, 1, 1, 2, 1}));
    col->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(w);
    return scroll;
}

QCoro::Task<> PlatformActions::_editRole(Json role) {
    QPointer<PlatformScreen> self(&s);
    const bool editable = jv(role, "editable") == Json(true);
    const QString code = js(role, "role");
    const QString label = js(role, "label");
    auto flags = std::make_shared<QMap<QString, platform::PageFlags>>(
        platform::flagsFrom(jv(role, "perms")));
    PlatformScreen* screen = &s;
    DialogOptions options;
    options.width = 560;
    options.name = QStringLiteral("roleEditor");
    DialogBuilder content24 = [flags, editable](std::function<void()> rebuild) {
        auto* inner = new QWidget;
        auto* col = new QVBoxLayout(inner);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(2);
        if (!editable)
            col->addWidget(note(
                QStringLiteral("This role is at or above your level, so it can only be viewed.")));
        auto line = [](QWidget* first, QList<QWidget*> rest) {
            auto* w = new QWidget;
            auto* h = new QHBoxLayout(w);
            h->setContentsMargins(4, 0, 4, 0);
            h->addWidget(first, 4);
            for (QWidget* r : rest)
                h->addWidget(r, 1, Qt::AlignCenter);
            return w;
        };
        QList<QWidget*> heads;
        for (const char* h : {"View", "Add", "Edit", "Delete"})
            heads << new QLabel(QString::fromLatin1(h));
        col->addWidget(line(new QLabel(QStringLiteral("Page")), heads));
        QString group;
        for (const auto& page : platform::pageCatalog()) {
            if (page.group != group) {
                group = page.group;
                auto* band = new QLabel(group.toUpper());
                band->setStyleSheet(
                    QStringLiteral("background:#F3F4F6;font-weight:600;padding:4px;"));
                col->addWidget(band);
            }
            QList<QWidget*> boxes;
            const platform::PageFlags f = flags->value(page.key);
            for (int i = 0; i < 4; ++i) {
                auto* box = new QCheckBox;
                box->setObjectName(QStringLiteral("perm_%1_%2").arg(page.key).arg(i));
                box->setChecked(f[i]);
                box->setEnabled(editable);
                const QString key = page.key;
                QObject::connect(box, &QCheckBox::toggled, box, [flags, key, i, rebuild](bool on) {
                    (*flags)[key] = platform::setFlag(flags->value(key), platform::Flag(i), on);
                    rebuild();
                });
                boxes << box;
            }
            col->addWidget(line(new QLabel(page.label), boxes));
        }
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setFixedHeight(460);
        scroll->setWidget(inner);
        return static_cast<QWidget*>(scroll);
    };
    QString text25 = editable ? QStringLiteral("Save changes") : QStringLiteral("Close");
    Action send26 = [screen, flags, editable, code]() -> QCoro::Task<> {
        if (!editable)
            co_return;
        const Json body = platform::permissionsBody(*flags);
        co_await screen->call(QStringLiteral("PUT"),
                              QStringLiteral("/api/platform/roles/") + pathSegment(code) +
                                  QStringLiteral("/permissions"),
                              body);
    };
    const bool saved =
        co_await s.dialog(label + QStringLiteral(" (") + js(role, "tier") + QStringLiteral(")"),
                          std::move(content24), std::move(text25), std::move(send26), options);
    if (!self)
        co_return;
    if (saved && editable) {
        s.toast(label + QStringLiteral(" saved."));
        s._load();
    }
    // Asked once the editor is closed and its save answered.
    if (!editable || jv(role, "customised") != Json(true))
        co_return;
    DialogOptions reset;
    reset.destructive = true;
    reset.name = QStringLiteral("resetRole");
    QString text27 = QStringLiteral("Reset ") + label + QStringLiteral("?");
    DialogBuilder content28 = [](std::function<void()>) {
        return static_cast<QWidget*>(
            note(QStringLiteral("Returns this role to the built-in default.")));
    };
    Action send29 = [screen, code]() -> QCoro::Task<> {
        co_await screen->call(QStringLiteral("POST"),
                              QStringLiteral("/api/platform/roles/") + pathSegment(code) +
                                  QStringLiteral("/reset"),
                              Json::object());
    };
    const bool again =
        co_await s.dialog(std::move(text27), std::move(content28),
                          QStringLiteral("Reset to built-in"), std::move(send29), reset);
    if (again && self) {
        s.toast(label + QStringLiteral(" reset to the built-in default."));
        s._load();
    }
}
