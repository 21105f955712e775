// The compliance section's document dialogs. The document dialog reloads the document in place
// after every change; only the latest load's reply is shown, so a slow earlier one cannot
// overwrite a newer state.
#include "screens/platform_admin/compliance_dialogs.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/common.h"
#include "kit/network_kit.h"
#include "screens/platform_admin/compliance_compare.h"
#include "screens/platform_admin/compliance_parts.h"
#include "screens/platform_admin/compliance_review.h"
#include "screens/platform_admin/platform_context.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <memory>

namespace PlatformMore {

namespace {
using namespace parts;
// The id goes through pathSegment on its own, while the suffix is appended as it stands. A suffix
// must therefore bring its own leading slash, as "/versions", "/enforcement" and "/assignments"
// do.
QString docPath(const QString& id, const QString& suffix = {}) {
    return QStringLiteral("/api/compliance/documents/") + pathSegment(id) + suffix;
}
} // namespace

// The codes are sent to the service as they stand; only the drop-down shows them through
// labelled(). CONTROLLED_POLICY must stay in the list, because NewDocumentForm starts with it.
QStringList documentClasses() {
    return {QStringLiteral("PUBLIC_LEGAL"),
            QStringLiteral("PATIENT_CONSENT"),
            QStringLiteral("PRACTITIONER_AGREEMENT"),
            QStringLiteral("PROVIDER_AGREEMENT"),
            QStringLiteral("DATA_GOVERNANCE_AGREEMENT"),
            QStringLiteral("CONTROLLED_POLICY"),
            QStringLiteral("SOP"),
            QStringLiteral("FINANCIAL_POLICY"),
            QStringLiteral("CREDENTIAL_REQUIREMENT")};
}

QStringList documentAudiences() {
    return {QStringLiteral("PATIENT"), QStringLiteral("PRACTITIONER"), QStringLiteral("PROVIDER"),
            QStringLiteral("STAFF"), QStringLiteral("PUBLIC")};
}

// These codes become the target id of a ROLE assignment. DOCTOR must stay among them, since
// AssignForm starts with it and goes back to it when the type returns to ROLE.
QStringList assignableRoles() {
    return {QStringLiteral("DOCTOR"),         QStringLiteral("NURSE"),
            QStringLiteral("MIDWIFE"),        QStringLiteral("PHARMACIST"),
            QStringLiteral("LAB_TECHNICIAN"), QStringLiteral("RADIOLOGIST"),
            QStringLiteral("RECEPTION"),      QStringLiteral("CASHIER"),
            QStringLiteral("ACCOUNTANT"),     QStringLiteral("ORG_ADMIN"),
            QStringLiteral("SITE_ADMIN"),     QStringLiteral("MEDICAL_DIRECTOR")};
}

// The first string of each pair is the stored mode, the second is what the user reads.
// chooseEnforcement compares against the word ENFORCED to decide whether to ask first, so a change
// of that code has to be made there too.
Options enforcementModes() {
    return {{QStringLiteral("DRAFT"), QStringLiteral("Draft (off)")},
            {QStringLiteral("MONITOR_ONLY"), QStringLiteral("Monitor only")},
            {QStringLiteral("ENFORCED"), QStringLiteral("Enforced")}};
}

// The code is trimmed and upper-cased, so " lab_sop " is sent as "LAB_SOP"; the title is only
// trimmed. The form offers a single audience, but the field is a list, so the choice is wrapped in
// an array of one.
Json newDocumentBody(const QString& code, const QString& title, const QString& documentClass,
                     const QString& audience, bool acknowledgement, bool acceptance,
                     bool publiclyVisible) {
    return {{"code", code.trimmed().toUpper().toStdString()},
            {"title", title.trimmed().toStdString()},
            {"documentClass", documentClass.toStdString()},
            {"audiences", Json::array({audience.toStdString()})},
            {"requiresAcknowledgement", acknowledgement},
            {"requiresAcceptance", acceptance},
            {"publiclyVisible", publiclyVisible}};
}

// "published" carries the published version itself, not a flag. Null, or anything else that is not
// an object, counts as not published.
bool documentPublished(const Json& document) {
    return jv(document, "published").is_object();
}

// A document whose published version is labelled 2 ends in "Published v2". The four parts are
// joined whether or not they hold text, so an empty jurisdiction still keeps its separators.
QString documentSubtitle(const Json& document) {
    const QString publication =
        documentPublished(document)
            ? QStringLiteral("Published v") + s(jv(jv(document, "published"), "versionLabel"))
            : QStringLiteral("Not published");
    return QStringList{s(jv(document, "code")), friendlyText(jv(document, "documentClass")),
                       s(jv(document, "jurisdiction")), publication}
        .join(QStringLiteral(" \u00B7 "));
}

// An empty result means that no new version may be started, and documentBody then leaves the
// button out. That is so when the document is not ACTIVE or already has an open version. Otherwise
// the label depends on the history: one or more versions give "Create new version", an empty or
// missing list gives "Create first draft".
QString startVersionLabel(const Json& document) {
    if (s(jv(document, "status")) != QStringLiteral("ACTIVE") ||
        jv(document, "openVersion").is_object())
        return {};
    const Json& versions = jv(document, "versions");
    return versions.is_array() && !versions.empty() ? QStringLiteral("Create new version")
                                                    : QStringLiteral("Create first draft");
}

// A mode has a meaning only when there is a published version and people must accept or
// acknowledge it. A published document that asks for neither gets no mode drop-down.
bool showsEnforcement(const Json& document) {
    return documentPublished(document) && (jv(document, "requiresAcceptance") == true ||
                                           jv(document, "requiresAcknowledgement") == true);
}

QString versionLine(const Json& version) {
    return QStringLiteral("v") + s(jv(version, "versionLabel")) + QStringLiteral(" \u00B7 ") +
           friendlyText(jv(version, "status")) + QStringLiteral(" \u00B7 ") +
           friendlyText(jv(version, "changeClassification"));
}

// User rows may carry the name under different keys. They are tried in the order fullName,
// full_name, name, and the first that is not empty wins.
QString personLabel(const Json& user) {
    QString name = s(jv(user, "fullName"));
    if (name.isEmpty())
        name = s(jv(user, "full_name"));
    if (name.isEmpty())
        name = s(jv(user, "name"));
    return name + QStringLiteral(" (") + s(jv(user, "email")) + QStringLiteral(")");
}

Json assignmentBody(const QString& type, const QString& target, const QString& dueAt) {
    // Each brace level has a role: the outermost is the array's list, the next is the one target
    // object, and the innermost are its key and value pairs. Dropping a level would change the
    // shape of the JSON without a compile error.
    Json body = {
        {"targets", Json::array({{{"type", type.toStdString()}, {"id", target.toStdString()}}})}};
    // A blank due date leaves the key out altogether instead of sending an empty string.
    if (!dueAt.trimmed().isEmpty())
        body["dueAt"] = dueAt.trimmed().toStdString();
    return body;
}

// ---- New document ----

namespace {
// One form is shared by the dialog's builder, its enabled test and its send action. The typed
// values therefore survive each rebuild of the widgets, and createdId carries the new id out of
// the send action to the code that runs after the dialog has closed.
struct NewDocumentForm {
    TextController code, title;
    QString documentClass = QStringLiteral("CONTROLLED_POLICY");
    QString audience = QStringLiteral("STAFF");
    bool acknowledgement = false, acceptance = false, publiclyVisible = false;
    QString createdId;
};

// Ties the box to a bool that the caller owns. The handler keeps a reference, so that bool must
// live longer than the box. The starting value is set before the signal is connected, so it does
// not run the handler.
QCheckBox* check(const QString& text, bool& value, const QString& name) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    box->setChecked(value);
    QObject::connect(box, &QCheckBox::toggled, box, [&value](bool on) { value = on; });
    return box;
}
} // namespace

// Asks for the details, posts them, then goes on to the document dialog of the new document. The
// returned task ends only when that second dialog has closed too.
QCoro::Task<> newComplianceDocument(PlatformContext& ctx) {
    // A QPointer turns null when its widget is destroyed. The page can go away while the coroutine
    // waits, so the pointer is tested after a wait before the context is used again.
    QPointer<QWidget> screen(ctx.screen);
    auto form = std::make_shared<NewDocumentForm>();
    DialogBuilder content = [form](std::function<void()> rebuild) {
        QWidget* box = column(new QWidget);
        add(box, WebKit::lbl(QStringLiteral("Document code")));
        // The two text fields ask for a rebuild on change because the enabled test below depends
        // on them. The drop-downs and boxes do not, as they have a valid value from the start.
        QWidget* code =
            WebKit::tf(form->code, {.hint = QStringLiteral("EXAMPLE_POLICY"),
                                    .onChanged = [rebuild](const QString&) { rebuild(); }});
        code->setObjectName(QStringLiteral("documentCode"));
        add(box, code);
        QWidget* title = field(QStringLiteral("Title"), form->title, {.set = rebuild});
        // field() returns a widget that wraps the label and the editor, so the object name is put
        // on the line edit inside it.
        if (auto* e = title->findChild<QLineEdit*>())
            e->setObjectName(QStringLiteral("documentTitle"));
        add(box, title);
        add(box, WebKit::lbl(QStringLiteral("Class")));
        auto* cls = WebKit::dd(form->documentClass, labelled(documentClasses()),
                               [form](QString v) { form->documentClass = v; });
        cls->setObjectName(QStringLiteral("documentClass"));
        add(box, cls);
        add(box, WebKit::lbl(QStringLiteral("Audience")));
        auto* aud = WebKit::dd(form->audience, labelled(documentAudiences()),
                               [form](QString v) { form->audience = v; });
        aud->setObjectName(QStringLiteral("audience"));
        add(box, aud);
        // The form outlives every build of the dialog, so the boxes may hold its fields.
        add(box, check(QStringLiteral("Requires acknowledgement"), form->acknowledgement,
                       QStringLiteral("requiresAcknowledgement")));
        add(box, check(QStringLiteral("Requires acceptance"), form->acceptance,
                       QStringLiteral("requiresAcceptance")));
        add(box, check(QStringLiteral("Public when published"), form->publiclyVisible,
                       QStringLiteral("publiclyVisible")));
        return box;
    };
    DialogOptions options;
    options.name = QStringLiteral("newDocument");
    // Text is trimmed before the test, so a code of three spaces counts as empty. This agrees with
    // newDocumentBody, which would trim it to nothing.
    options.enabled = [form] {
        return !form->code.text().trimmed().isEmpty() && !form->title.text().trimmed().isEmpty();
    };
    WebKit* kit = &ctx.kit;
    // The body is built when the action runs, so it holds the values at that moment. A coroutine
    // lambda keeps its captures in the lambda object and not in the coroutine's frame, so whoever
    // runs the action has to keep it until the coroutine has ended.
    Action send = [kit, form]() -> QCoro::Task<> {
        const Json body = newDocumentBody(
            form->code.text(), form->title.text(), form->documentClass, form->audience,
            form->acknowledgement, form->acceptance, form->publiclyVisible);
        const Json reply = co_await kit->call(QStringLiteral("POST"),
                                              QStringLiteral("/api/compliance/documents"), body);
        form->createdId = s(jv(reply, "id"));
    };
    const bool done =
        co_await ctx.kit.dialog(QStringLiteral("New document"), std::move(content),
                                QStringLiteral("Create document"), std::move(send), options);
    if (!done || !screen)
        co_return;
    if (ctx.refresh)
        ctx.refresh();
    ctx.kit.toast(QStringLiteral("Document created"));
    // A reply without an id leaves createdId empty. The document then counts as created, with the
    // table refreshed and the toast shown, but no dialog is opened for it.
    if (!form->createdId.isEmpty())
        co_await documentDialog(ctx, form->createdId);
}

// ---- Document dialog ----

namespace {
// Shared by the builder, the loads and the button handlers of one dialog, so it can outlive the
// dialog while a request is still under way. Once the dialog closes, open is false and rebuild is
// empty, and a late reply finds nothing to draw on. The error is filled only while no document has
// arrived.
struct DocumentState {
    std::optional<Json> document;
    std::optional<QString> error;
    bool started = false;
    bool open = true;
    int loads = 0; // the latest load's number; an older reply is dropped
    std::function<void()> rebuild;
};

// The state and the id are taken by value because documentDialog starts this without waiting for
// it; the coroutine's frame must own them after the caller has returned. The context is only a
// reference, so it has to outlive the load.
QCoro::Task<> loadDocument(PlatformContext& ctx, std::shared_ptr<DocumentState> state, QString id) {
    // If loads 1 and 2 are both under way, the counter stands at 2. Reply 1 then finds 1 != 2 and
    // is dropped, whichever order the two arrive in.
    const int mine = ++state->loads;
    WebKit* kit = &ctx.kit;
    try {
        Json reply = co_await kit->call(QStringLiteral("GET"), docPath(id));
        if (!state->open || mine != state->loads)
            co_return;
        state->document = std::move(reply);
        state->error.reset();
    } catch (...) {
        // A failure needs the same test as a reply, or an old load that fails late would act on
        // the state of a newer one. No co_await may stand in a catch block, so the handlers in
        // this file do plain calls only.
        if (!state->open || mine != state->loads)
            co_return;
        // A failed reload keeps the document already on view. The error text is for the first
        // load, when there is nothing else to show.
        if (!state->document)
            state->error = NetKit::err(std::current_exception());
    }
    if (state->rebuild)
        state->rebuild();
}

// Sends one change of the document; on success reloads it and the console's table.
QCoro::Task<> actOn(PlatformContext& ctx, std::shared_ptr<DocumentState> state, QString id,
                    QString method, QString suffix, Json body, QString message) {
    QPointer<QWidget> screen(ctx.screen);
    WebKit* kit = &ctx.kit;
    // The path is worked out here and copied into the action together with the method and the
    // body, so the action depends on none of this function's parameters.
    const QString to = docPath(id, suffix);
    Action send = [kit, method, to, body]() -> QCoro::Task<> {
        co_await kit->call(method, to, body);
    };
    const bool done = co_await ctx.kit.run(std::move(send), message);
    // A failed change stops here, leaving the document on view as it was. The dialog may also have
    // closed during the request, and then there is nothing to reload into.
    if (!done || !screen || !state->open)
        co_return;
    co_await loadDocument(ctx, state, id);
    // The page is tested once more because the reload was another wait.
    if (screen && ctx.refresh)
        ctx.refresh();
}

// Posts by itself instead of going through actOn, because the reply's id is needed to open the new
// version. The document and the table are brought up to date first, then the editor opens, and the
// document is loaded again when it closes, since the editor may have changed the version's status.
QCoro::Task<> startVersion(PlatformContext& ctx, std::shared_ptr<DocumentState> state, QString id) {
    QPointer<QWidget> screen(ctx.screen);
    Json reply;
    try {
        reply = co_await ctx.kit.call(QStringLiteral("POST"),
                                      docPath(id, QStringLiteral("/versions")), Json::object());
    } catch (...) {
        if (screen)
            ctx.kit.toast(NetKit::err(std::current_exception()));
        co_return;
    }
    if (!screen || !state->open)
        co_return;
    co_await loadDocument(ctx, state, id);
    if (screen && ctx.refresh)
        ctx.refresh();
    // Both the reload and the refresh have run since the last test, so the page and the dialog are
    // checked again before a new dialog is opened on top.
    if (!screen || !state->open)
        co_return;
    const QString created = s(jv(reply, "id"));
    if (!created.isEmpty()) {
        co_await versionDialog(ctx, created);
        if (screen && state->open)
            co_await loadDocument(ctx, state, id);
    }
}

// The editor on one version; the document reloads once it closes.
QCoro::Task<> editVersion(PlatformContext& ctx, std::shared_ptr<DocumentState> state, QString id,
                          QString version) {
    QPointer<QWidget> screen(ctx.screen);
    co_await versionDialog(ctx, version);
    if (screen && state->open)
        co_await loadDocument(ctx, state, id);
}

// Sends the new mode through actOn. ENFORCED puts a demand on people, so it is confirmed first;
// DRAFT and MONITOR_ONLY go straight through.
QCoro::Task<> chooseEnforcement(PlatformContext& ctx, std::shared_ptr<DocumentState> state,
                                QString id, QString mode) {
    // Picking the stored mode again sends nothing. Without a loaded document there is no stored
    // mode to compare with, so that ends here too.
    if (!state->document || s(jv(*state->document, "enforcement")) == mode)
        co_return;
    if (mode == QStringLiteral("ENFORCED")) {
        DialogBuilder content = [](std::function<void()>) {
            return static_cast<QWidget*>(plainLabel(
                QStringLiteral("People who have not accepted it will be required to do so.")));
        };
        DialogOptions options;
        options.destructive = true;
        options.name = QStringLiteral("enforceDialog");
        const bool sure =
            co_await confirmed(ctx.kit, QStringLiteral("Enforce this document?"),
                               std::move(content), QStringLiteral("Enforce"), options);
        if (!sure) {
            // Back to the stored mode.
            if (state->open && state->rebuild)
                state->rebuild();
            co_return;
        }
    }
    const Json body{{"mode", mode.toStdString()}};
    co_await actOn(ctx, state, id, QStringLiteral("PATCH"), QStringLiteral("/enforcement"), body,
                   QStringLiteral("Enforcement updated."));
}

// Builds every widget afresh from the state on each call and keeps nothing itself; a change
// becomes visible by altering the state and calling rebuild. The handlers copy the context's
// address, the state and the id, because the references passed in here are not good for later use.
QWidget* documentBody(PlatformContext& ctx, std::shared_ptr<DocumentState> state,
                      const QString& id) {
    QWidget* box = column(new QWidget);
    if (!state->document) {
        auto* l = plainLabel(state->error.value_or(QStringLiteral("Loading\u2026")));
        l->setObjectName(QStringLiteral("documentStatus"));
        add(box, l);
        return box;
    }
    // This reference points into the state, and the next load replaces what it points to. It may
    // be used while building but not inside a handler, which is why the ids and the version list
    // are copied into the lambdas below.
    const Json& doc = *state->document;
    PlatformContext* c = &ctx;
    auto* heading = plainLabel(s(jv(doc, "title")), QStringLiteral("font-size:16px;"
                                                                   "font-weight:600;"));
    heading->setObjectName(QStringLiteral("documentTitle"));
    add(box, heading);
    auto* sub = plainLabel(documentSubtitle(doc), QStringLiteral("color:#6B7280;font-size:12px;"));
    sub->setObjectName(QStringLiteral("documentSubtitle"));
    add(box, sub);
    const QString start = startVersionLabel(doc);
    if (!start.isEmpty())
        add(box, named(WebKit::btn(start, [c, state, id] { startVersion(*c, state, id); },
                                   {.primary = true}),
                       QStringLiteral("startVersion")));
    // This button and the one above exclude each other: startVersionLabel returns empty text as
    // soon as openVersion is an object.
    const Json& open = jv(doc, "openVersion");
    if (open.is_object()) {
        const QString v = s(jv(open, "id"));
        add(box, named(WebKit::btn(QStringLiteral("Open v") + s(jv(open, "versionLabel")) +
                                       QStringLiteral(" (") + friendlyText(jv(open, "status")) +
                                       QStringLiteral(")"),
                                   [c, state, id, v] { editVersion(*c, state, id, v); }),
                       QStringLiteral("openVersion")));
    }
    auto* legal = new QCheckBox(QStringLiteral("Legal counsel review required before publication"));
    legal->setObjectName(QStringLiteral("legalReviewRequired"));
    legal->setChecked(jv(doc, "legalReviewRequired") == true);
    // The signal is clicked and not toggled because setChecked does not emit clicked. Showing the
    // stored value therefore cannot send a PATCH, even if the box is set after the connection is
    // made.
    QObject::connect(legal, &QCheckBox::clicked, legal, [c, state, id](bool on) {
        actOn(*c, state, id, QStringLiteral("PATCH"), QStringLiteral("/legal-review-required"),
              Json{{"required", on}}, QStringLiteral("Setting updated."));
    });
    add(box, legal);
    if (showsEnforcement(doc)) {
        add(box, WebKit::lbl(QStringLiteral("Enforcement mode")));
        auto* dd =
            WebKit::dd(s(jv(doc, "enforcement")), enforcementModes(),
                       [c, state, id](QString mode) { chooseEnforcement(*c, state, id, mode); });
        dd->setObjectName(QStringLiteral("enforcement"));
        add(box, dd);
    }
    const JsonList versionList = jl(jv(doc, "versions"));
    // The two buttons have separate conditions, and the row is made when either holds. One
    // published version gives only "Assign to people", two unpublished drafts give only "Compare
    // versions", and a single draft gives no row at all.
    if (versionList.size() >= 2 || documentPublished(doc)) {
        auto* buttons = new QWidget;
        auto* bh = new QHBoxLayout(buttons);
        bh->setContentsMargins(0, 0, 0, 0);
        if (versionList.size() >= 2)
            bh->addWidget(
                named(WebKit::btn(QStringLiteral("Compare versions"),
                                  [c, id, versionList] { compareDialog(*c, id, versionList); }),
                      QStringLiteral("compareVersions")));
        if (documentPublished(doc))
            bh->addWidget(named(WebKit::btn(QStringLiteral("Assign to people\u2026"),
                                            [c, id] { assignDocument(*c, id); }),
                                QStringLiteral("assign")));
        bh->addStretch(1);
        add(box, buttons);
    }
    add(box, WebKit::heading(QStringLiteral("Version history")));
    const Json& versions = jv(doc, "versions");
    if (!versions.is_array() || versions.empty()) {
        add(box, plainLabel(QStringLiteral("No versions yet.")));
    } else {
        for (const Json& v : versions) {
            auto* row = new QWidget;
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            auto* line = plainLabel(versionLine(v));
            line->setObjectName(QStringLiteral("versionLine"));
            h->addWidget(line, 1);
            const QString vid = s(jv(v, "id"));
            // Only the button's word depends on this. Both words open the same version dialog,
            // which chooses its own actions from the status.
            const bool draft = s(jv(v, "status")) == QStringLiteral("DRAFT");
            h->addWidget(
                named(WebKit::btn(draft ? QStringLiteral("Edit") : QStringLiteral("View"),
                                  [c, state, id, vid] { editVersion(*c, state, id, vid); }),
                      QStringLiteral("version_") + vid));
            add(box, row);
        }
    }
    return box;
}
} // namespace

// Shows one document until the dialog is closed. The workbench calls the builder for the first
// drawing and again for each rebuild, and every draw reads the shared state.
QCoro::Task<> documentDialog(PlatformContext& ctx, QString id) {
    auto state = std::make_shared<DocumentState>();
    PlatformContext* c = &ctx;
    WorkbenchBuilder builder = [c, state, id](std::function<void()> rebuild) {
        state->rebuild = rebuild;
        // The flag limits the automatic load to the first build. Without it each build would start
        // a load, and each load ends in a rebuild, so the dialog would never stop asking the
        // service. It is set before the call because a QCoro task starts running at once and may
        // reach the rebuild early.
        if (!state->started) {
            state->started = true;
            loadDocument(*c, state, id);
        }
        return documentBody(*c, state, id);
    };
    co_await workbench(ctx.screen, QStringLiteral("Document"), std::move(builder), 720);
    // Loads and handlers may still hold the state after the dialog has gone. Clearing open makes
    // them stop after their wait, and clearing rebuild drops the callback that belongs to the
    // closed dialog.
    state->open = false;
    state->rebuild = nullptr;
}

// ---- Assignment ----

namespace {
// The meaning of target follows type: a role code for ROLE, a user id for USER. An empty target
// means that nothing is chosen yet and keeps the dialog from being sent.
struct AssignForm {
    QString type = QStringLiteral("ROLE");
    QString target = QStringLiteral("DOCTOR");
    TextController due;
    JsonList users;
};
} // namespace

// Fetches the people before opening the dialog, so the list is complete at the first drawing. The
// assignment is then posted, and the two counts in its reply make up the toast.
QCoro::Task<> assignDocument(PlatformContext& ctx, QString id) {
    QPointer<QWidget> screen(ctx.screen);
    auto form = std::make_shared<AssignForm>();
    try {
        const Json reply =
            co_await ctx.kit.call(QStringLiteral("GET"), QStringLiteral("/api/users"));
        const Json& users = jv(reply, "users");
        // The people may come under a "users" key or as the reply itself; a null under that key
        // means the second form.
        form->users = rowsOf(users.is_null() ? reply : users);
    } catch (...) {
        // Without the list only roles can be chosen.
    }
    if (!screen)
        co_return;
    DialogBuilder content = [form](std::function<void()> rebuild) {
        QWidget* box = column(new QWidget);
        add(box, WebKit::lbl(QStringLiteral("Assign to")));
        auto* type = WebKit::dd(form->type,
                                {{QStringLiteral("ROLE"), QStringLiteral("A role")},
                                 {QStringLiteral("USER"), QStringLiteral("A person")}},
                                [form, rebuild](QString v) {
                                    form->type = v;
                                    // The target must change with the type, or the role code
                                    // DOCTOR would be sent as the id of a person. ROLE goes back
                                    // to its starting role, USER to the empty id of the "Choose"
                                    // entry.
                                    form->target = v == QStringLiteral("ROLE")
                                                       ? QStringLiteral("DOCTOR")
                                                       : QString();
                                    rebuild();
                                });
        type->setObjectName(QStringLiteral("targetType"));
        add(box, type);
        const bool role = form->type == QStringLiteral("ROLE");
        add(box, WebKit::lbl(role ? QStringLiteral("Role") : QStringLiteral("Person")));
        Options options;
        if (role) {
            options = labelled(assignableRoles());
        } else {
            // The empty id comes first so that nobody is selected by accident. If the people could
            // not be fetched, this is the only entry, and the dialog cannot be sent for a person.
            options.append({QString(), QStringLiteral("Choose\u2026")});
            for (const Json& u : form->users)
                options.append({s(jv(u, "id")), personLabel(u)});
        }
        auto* target = WebKit::dd(form->target, options, [form, rebuild](QString v) {
            form->target = v;
            rebuild();
        });
        target->setObjectName(QStringLiteral("target"));
        add(box, target);
        QWidget* due = field(QStringLiteral("Due date (optional, YYYY-MM-DD)"), form->due);
        if (auto* e = due->findChild<QLineEdit*>())
            e->setObjectName(QStringLiteral("dueAt"));
        add(box, due);
        return box;
    };
    DialogOptions options;
    options.name = QStringLiteral("assignDialog");
    options.enabled = [form] { return !form->target.isEmpty(); };
    // The reply is held by a shared pointer because it is written inside the send action and read
    // after the dialog has closed, when that action may be gone.
    auto reply = std::make_shared<Json>();
    WebKit* kit = &ctx.kit;
    const QString to = docPath(id, QStringLiteral("/assignments"));
    Action send = [kit, form, to, reply]() -> QCoro::Task<> {
        const Json body = assignmentBody(form->type, form->target, form->due.text());
        *reply = co_await kit->call(QStringLiteral("POST"), to, body);
    };
    const bool done = co_await ctx.kit.dialog(
        QStringLiteral("Assign the current published version"), std::move(content),
        QStringLiteral("Assign current version"), std::move(send), options);
    if (!done || !screen)
        co_return;
    // A reply with created 12 and alreadyAssigned 3 reads "12 assigned, 3 already assigned."
    ctx.kit.toast(s(jv(*reply, "created")) + QStringLiteral(" assigned, ") +
                  s(jv(*reply, "alreadyAssigned")) + QStringLiteral(" already assigned."));
    if (ctx.refresh)
        ctx.refresh();
}

// ---- Version editor ----

QStringList paragraphsOf(const QString& text) {
    QStringList out;
    // Two or more line breaks in a row part two paragraphs, so "A\n\n\nB" gives A and B. A single
    // break stays inside its paragraph: "A\nB" is one entry. The expression is static so that it
    // is compiled once and not for each section of a draft.
    static const QRegularExpression gap(QStringLiteral("\n{2,}"));
    for (const QString& part : text.split(gap)) {
        const QString p = part.trimmed();
        // Breaks at the start or end of the text leave empty parts, which are dropped. Blank text
        // therefore gives an empty list and not a list with one empty paragraph.
        if (!p.isEmpty())
            out << p;
    }
    return out;
}

QStringList changeClassifications() {
    return {QStringLiteral("EDITORIAL"),        QStringLiteral("MATERIAL_CONTRACTUAL"),
            QStringLiteral("MATERIAL_PRIVACY"), QStringLiteral("MATERIAL_CONSENT"),
            QStringLiteral("SAFETY_CRITICAL"),  QStringLiteral("OPERATIONAL")};
}

// The order is reacceptance, reacknowledgement, reconsent, and draftBody and loadVersion rely on
// the same order. At most one flag is set: SAFETY_CRITICAL gives false, true, false, while
// EDITORIAL, OPERATIONAL and MATERIAL_PRIVACY give three times false.
std::array<bool, 3> renewalFlags(const QString& c) {
    return {c == QStringLiteral("MATERIAL_CONTRACTUAL"), c == QStringLiteral("SAFETY_CRITICAL"),
            c == QStringLiteral("MATERIAL_CONSENT")};
}

// The service's refusal is recognised by its words, so this phrase has to match the message
// exactly, including the British spelling and the case.
bool showsOverrideBox(const QString& error) {
    return error.contains(QStringLiteral("different authorised person"));
}

// The status is tested as well as the words, because the waiver belongs to publishing, and
// versionActions offers that step for an APPROVED version only.
bool showsWaiverBox(const QString& error, const QString& status) {
    return status == QStringLiteral("APPROVED") &&
           error.contains(QStringLiteral("separately authorised waiver is permitted"));
}

// The length is counted after trimming, so 19 letters and a space are too short.
bool overrideOk(const QString& reason) {
    return reason.trimmed().size() >= 20;
}

// Both texts must be long enough: a reason of 20 characters with a reference of 5 still fails.
bool waiverOk(const QString& reason, const QString& reference) {
    return reason.trimmed().size() >= 20 && reference.trimmed().size() >= 6;
}

// The order of the names is the order of the buttons, and each name must have a branch in
// versionBody, where it also becomes the button's object name. A DRAFT gives saveDraft, submit,
// discard; IN_REVIEW gives return, approve; APPROVED gives return, publish. An unknown or empty
// status gives no action.
QStringList versionActions(const QString& status) {
    QStringList out;
    const bool draft = status == QStringLiteral("DRAFT");
    if (draft)
        out << QStringLiteral("saveDraft") << QStringLiteral("submit");
    if (status == QStringLiteral("IN_REVIEW") || status == QStringLiteral("APPROVED"))
        out << QStringLiteral("return");
    if (status == QStringLiteral("IN_REVIEW"))
        out << QStringLiteral("approve");
    if (status == QStringLiteral("APPROVED"))
        out << QStringLiteral("publish");
    if (status == QStringLiteral("PUBLISHED") || status == QStringLiteral("SUPERSEDED"))
        out << QStringLiteral("retire");
    if (draft)
        out << QStringLiteral("discard");
    return out;
}

namespace {
// The controllers sit behind shared pointers so that moving a section within the list does not
// move the objects its text fields work on. A copy of a section shares its texts with the first
// one, while a newly made section gets a pair of its own.
struct VersionSection {
    std::shared_ptr<TextController> heading = std::make_shared<TextController>();
    std::shared_ptr<TextController> text = std::make_shared<TextController>();
};

// Everything the editor shows or sends, kept apart from the widgets so that a rebuild loses no
// typing. The flag dirty means edits not yet saved; only a completed load clears it. The flags
// follow the order of renewalFlags, and close is supplied by versionDialog for use after a
// discard.
struct VersionState {
    QString id;
    std::optional<Json> version;
    std::optional<QString> error, notice;
    bool started = false, dirty = false, open = true;
    int loads = 0;
    TextController label, effective;
    QString classification = QStringLiteral("EDITORIAL");
    std::array<bool, 3> flags{false, false, false};
    QList<VersionSection> sections;
    TextController waiverReason, waiverReference, overrideReason;
    std::optional<Json> governance;
    JsonList reviews;
    std::function<void()> rebuild;
    std::function<void()> close;

    // Empty until the first load has succeeded, which compares unequal to every known status.
    QString status() const { return version ? s(jv(*version, "status")) : QString(); }
    void redraw() {
        if (open && rebuild)
            rebuild();
    }
};

// Takes out the first "Exception: ", which is 11 characters long, so "Exception: Not allowed"
// becomes "Not allowed". The result is shown to the user and is also the text that
// showsOverrideBox and showsWaiverBox search.
QString stepFailure(std::exception_ptr failure) {
    QString text = failureMessage(failure);
    const int at = text.indexOf(QStringLiteral("Exception: "));
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

// Sends the whole draft and not just what changed, with the sections in their order on screen. A
// section without text goes out with an empty list of paragraphs.
Json draftBody(const VersionState& st) {
    Json sections = Json::array();
    for (const VersionSection& sec : st.sections) {
        Json paragraphs = Json::array();
        for (const QString& p : paragraphsOf(sec.text->text()))
            paragraphs.push_back(p.toStdString());
        sections.push_back(
            {{"heading", sec.heading->text().toStdString()}, {"paragraphs", paragraphs}});
    }
    const QString effective = st.effective.text().trimmed();
    return {{"sections", sections},
            {"versionLabel", st.label.text().trimmed().toStdString()},
            {"effectiveDate", effective.isEmpty() ? Json(nullptr) : Json(effective.toStdString())},
            {"changeClassification", st.classification.toStdString()},
            {"reacceptanceRequired", st.flags[0]},
            {"reacknowledgementRequired", st.flags[1]},
            {"reconsentRequired", st.flags[2]}};
}

QString versionPath(const QString& id, const QString& suffix = {}) {
    return QStringLiteral("/api/compliance/versions/") + pathSegment(id) + suffix;
}

// Makes three requests one after the other. Only the first can fail the load; the state is filled
// after the last, in one go without a wait in between, so no drawing can show the new version with
// the old approvals or reviews.
QCoro::Task<> loadVersion(PlatformContext& ctx, std::shared_ptr<VersionState> st) {
    const int mine = ++st->loads;
    WebKit* kit = &ctx.kit;
    Json reply;
    try {
        reply = co_await kit->call(QStringLiteral("GET"), versionPath(st->id));
    } catch (...) {
        if (!st->open || mine != st->loads)
            co_return;
        // Unlike a failed document load, this error is stored even when a version is on view;
        // versionBody then shows it above the form.
        st->error = stepFailure(std::current_exception());
        st->redraw();
        co_return;
    }
    // Testing here spares the two further requests when the dialog has closed or a newer load has
    // begun.
    if (!st->open || mine != st->loads)
        co_return;
    // The approvals and reviews are extras: a role that may not see them still edits.
    std::optional<Json> governance;
    try {
        governance = co_await kit->call(QStringLiteral("GET"),
                                        versionPath(st->id, QStringLiteral("/governance")));
    } catch (...) {
    }
    JsonList reviews;
    try {
        const Json listed = co_await kit->call(QStringLiteral("GET"),
                                               versionPath(st->id, QStringLiteral("/reviews")));
        reviews = rowsOf(listed);
    } catch (...) {
    }
    // Two more waits have passed, so the test is needed again before anything is written to the
    // state.
    if (!st->open || mine != st->loads)
        co_return;
    st->version = reply;
    st->governance = std::move(governance);
    st->reviews = std::move(reviews);
    st->error.reset();
    st->label.setText(s(jv(reply, "versionLabel")));
    const QString date = s(jv(reply, "effectiveDate"));
    // A timestamp keeps its first ten characters, the YYYY-MM-DD part that the field asks for.
    // Shorter text leaves the field empty, which draftBody sends as null.
    st->effective.setText(date.size() >= 10 ? date.left(10) : QString());
    st->classification = s(jv(reply, "changeClassification"));
    if (st->classification.isEmpty())
        st->classification = QStringLiteral("EDITORIAL");
    // Comparing with true turns a null or missing value into false.
    st->flags = {jv(reply, "reacceptanceRequired") == true,
                 jv(reply, "reacknowledgementRequired") == true,
                 jv(reply, "reconsentRequired") == true};
    st->sections.clear();
    const Json& sections = jv(reply, "sections");
    if (sections.is_array())
        for (const Json& sec : sections) {
            VersionSection v;
            v.heading->setText(s(jv(sec, "heading")));
            QStringList paragraphs;
            const Json& ps = jv(sec, "paragraphs");
            if (ps.is_array())
                for (const Json& p : ps)
                    paragraphs << s(p);
            // Joins with the blank line that paragraphsOf splits on, so loading and saving fit
            // together: the paragraphs A and B become "A\n\nB" in the field and A and B again in
            // the body.
            v.text->setText(paragraphs.join(QStringLiteral("\n\n")));
            st->sections.append(v);
        }
    // Cleared after the fields are filled, so a dirty mark made while filling them does not
    // outlast the load.
    st->dirty = false;
    st->redraw();
}

// Tells whether the save went through. The body is taken before the wait, so later typing is not
// part of this request. The dirty flag is left as it is, for the load that follows a successful
// save to clear.
QCoro::Task<bool> saveVersion(PlatformContext& ctx, std::shared_ptr<VersionState> st) {
    WebKit* kit = &ctx.kit;
    const Json body = draftBody(*st);
    const QString to = versionPath(st->id);
    Action send = [kit, to, body]() -> QCoro::Task<> {
        co_await kit->call(QStringLiteral("PUT"), to, body);
    };
    const bool done = co_await ctx.kit.run(std::move(send), QStringLiteral("Draft saved."));
    co_return done;
}

QCoro::Task<> saveAndReload(PlatformContext& ctx, std::shared_ptr<VersionState> st) {
    const bool ok = co_await saveVersion(ctx, st);
    if (ok && st->open)
        co_await loadVersion(ctx, st);
}

// Posts one step of the version's life, such as submit or approve, and loads the version again to
// get its new status. It calls the service directly instead of through run, because a refusal has
// to land in the state, where its words can open the override or waiver box.
QCoro::Task<> versionStep(PlatformContext& ctx, std::shared_ptr<VersionState> st, QString action,
                          QString notice, Json body) {
    QPointer<QWidget> screen(ctx.screen);
    // Unsaved edits of a draft go first, so that the step applies to the wording on screen. If the
    // save fails the step is not sent, and the edits stay in the form.
    if (st->dirty && st->status() == QStringLiteral("DRAFT")) {
        const bool saved = co_await saveVersion(ctx, st);
        if (!saved)
            co_return;
    }
    WebKit* kit = &ctx.kit;
    try {
        co_await kit->call(QStringLiteral("POST"),
                           versionPath(st->id, QStringLiteral("/") + action), body);
    } catch (...) {
        if (!st->open)
            co_return;
        st->error = stepFailure(std::current_exception());
        st->notice.reset();
        st->redraw();
        co_return;
    }
    if (!st->open)
        co_return;
    // The notice is drawn before the reload, so the user sees the outcome without waiting for
    // three more requests. loadVersion resets the error but not the notice, so the message is
    // still there afterwards.
    st->notice = notice;
    st->error.reset();
    st->redraw();
    co_await loadVersion(ctx, st);
    if (screen && ctx.refresh)
        ctx.refresh();
}

// Serves two questions, and the dialog's name decides what a yes does: "retireDialog" posts the
// retire step, and every other name goes on to the DELETE. A further use needs a branch of its own
// before that point.
QCoro::Task<> askedStep(PlatformContext& ctx, std::shared_ptr<VersionState> st, QString title,
                        QString text, QString ok, QString name) {
    DialogBuilder content = [text](std::function<void()>) {
        return static_cast<QWidget*>(plainLabel(text));
    };
    DialogOptions options;
    options.destructive = true;
    options.name = name;
    const bool sure = co_await confirmed(ctx.kit, title, std::move(content), ok, options);
    if (!sure || !st->open)
        co_return;
    if (name == QStringLiteral("retireDialog")) {
        co_await versionStep(ctx, st, QStringLiteral("retire"), QStringLiteral("Retired."),
                             Json::object());
        co_return;
    }
    // A discarded draft cannot be loaded again, so this path does not use versionStep. It deletes
    // the draft, refreshes the table and closes the editor.
    QPointer<QWidget> screen(ctx.screen);
    WebKit* kit = &ctx.kit;
    const QString to = versionPath(st->id);
    Action send = [kit, to]() -> QCoro::Task<> {
        co_await kit->call(QStringLiteral("DELETE"), to);
    };
    const bool done = co_await ctx.kit.run(std::move(send), QStringLiteral("Discarded."));
    if (!done || !screen)
        co_return;
    if (ctx.refresh)
        ctx.refresh();
    // Closing comes last. It ends the wait in versionDialog, after which the document dialog that
    // opened the editor loads its document again and the draft's row can go.
    if (st->open && st->close)
        st->close();
}

QWidget* yellowBox(QWidget* inner) {
    auto* frame = new QFrame;
    // The selector also matches classes derived from QFrame, among them QLabel and QPlainTextEdit,
    // so the contents take the same background unless they have a style of their own.
    frame->setStyleSheet(QStringLiteral("QFrame{background:#FEF9C3;border-radius:6px;}"));
    auto* l = new QVBoxLayout(frame);
    l->addWidget(inner);
    return frame;
}

// Builds the editor afresh from the state, in the same way as documentBody. The error and the
// status together decide what appears below the actions: a plain refusal shows only its text,
// while two known ones also open a box with a way to go on.
QWidget* versionBody(PlatformContext& ctx, std::shared_ptr<VersionState> st) {
    QWidget* box = column(new QWidget);
    if (!st->version) {
        auto* l = plainLabel(st->error.value_or(QStringLiteral("Loading\u2026")));
        l->setObjectName(QStringLiteral("versionStatus"));
        add(box, l);
        return box;
    }
    const Json& v = *st->version;
    const QString status = st->status();
    const bool draft = status == QStringLiteral("DRAFT");
    PlatformContext* c = &ctx;
    std::function<void()> rebuild = st->rebuild;
    add(box, plainLabel(s(jv(v, "documentTitle")) + QStringLiteral(" \u2014 version ") +
                            s(jv(v, "versionLabel")) + QStringLiteral(" (") +
                            friendlyText(jv(v, "status")) + QStringLiteral(")"),
                        QStringLiteral("font-weight:600;")));
    add(box, plainLabel(QStringLiteral("Content hash: ") + s(jv(v, "contentHash")),
                        QStringLiteral("color:#6B7280;font-size:12px;")));
    if (st->error) {
        auto* e = plainLabel(*st->error, QStringLiteral("color:#DC2626;"));
        e->setObjectName(QStringLiteral("versionError"));
        add(box, e);
    }
    if (st->notice) {
        auto* n = plainLabel(*st->notice, QStringLiteral("color:#15803D;"));
        n->setObjectName(QStringLiteral("versionNotice"));
        add(box, n);
    }
    if (!draft)
        add(box, plainLabel(QStringLiteral("Only a draft can be edited. To change the wording, "
                                           "create a new version.")));
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    // The first edit rebuilds so that "Save draft" becomes enabled. Later edits find the flag set
    // and skip the rebuild, so the form is not built again at every keystroke.
    auto setDirty = [st, rebuild] {
        const bool was = st->dirty;
        st->dirty = true;
        if (!was && rebuild)
            rebuild();
    };
    QWidget* label = field(QStringLiteral("Version label"), st->label, {.set = setDirty});
    if (auto* e = label->findChild<QLineEdit*>())
        e->setObjectName(QStringLiteral("versionLabel"));
    QWidget* date =
        field(QStringLiteral("Effective date (YYYY-MM-DD)"), st->effective, {.set = setDirty});
    if (auto* e = date->findChild<QLineEdit*>())
        e->setObjectName(QStringLiteral("effectiveDate"));
    h->addWidget(label);
    h->addWidget(date);
    add(box, row);
    add(box, WebKit::lbl(QStringLiteral("Change classification")));
    auto* cls = WebKit::dd(st->classification, labelled(changeClassifications()),
                           [st, draft, rebuild](QString value) {
                               // Outside a draft the choice is not stored, so the state keeps the
                               // loaded value.
                               if (!draft)
                                   return;
                               st->classification = value;
                               // The flags are worked out again from each choice, replacing those
                               // that were loaded. Going from MATERIAL_CONSENT to SAFETY_CRITICAL
                               // clears the third and sets the second.
                               st->flags = renewalFlags(value);
                               st->dirty = true;
                               if (rebuild)
                                   rebuild();
                           });
    cls->setObjectName(QStringLiteral("changeClassification"));
    add(box, cls);
    add(box, plainLabel(QStringLiteral("Sections"), QStringLiteral("font-weight:600;")));
    for (int i = 0; i < st->sections.size(); ++i) {
        const VersionSection& sec = st->sections[i];
        auto* frame = new QFrame;
        frame->setObjectName(QStringLiteral("section%1").arg(i));
        frame->setFrameShape(QFrame::StyledPanel);
        auto* col = new QVBoxLayout(frame);
        auto* top = new QHBoxLayout;
        QWidget* heading =
            WebKit::tf(*sec.heading, {.hint = QStringLiteral("Heading"),
                                      .onChanged = [setDirty](QString) { setDirty(); }});
        heading->setObjectName(QStringLiteral("heading%1").arg(i));
        top->addWidget(heading, 1);
        if (draft) {
            // The index is fixed when the button is built and holds until the list changes, so
            // each change of the list must be followed by a rebuild. No range check is made here;
            // the disabled end buttons provide it. With three sections, Up is off at 0 and Down is
            // off at 2, as 3 < 3 is false.
            auto move = [st, rebuild, i](int by) {
                st->sections.swapItemsAt(i, i + by);
                st->dirty = true;
                if (rebuild)
                    rebuild();
            };
            auto* up = WebKit::btn(QStringLiteral("Up"), [move] { move(-1); });
            up->setEnabled(i > 0);
            up->setObjectName(QStringLiteral("up%1").arg(i));
            auto* down = WebKit::btn(QStringLiteral("Down"), [move] { move(1); });
            down->setEnabled(i + 1 < st->sections.size());
            down->setObjectName(QStringLiteral("down%1").arg(i));
            auto* del = WebKit::btn(QStringLiteral("Delete"),
                                    [st, rebuild, i] {
                                        // The sections after the removed one move down by one
                                        // place, and the rebuild gives them new indexes and object
                                        // names.
                                        st->sections.removeAt(i);
                                        st->dirty = true;
                                        if (rebuild)
                                            rebuild();
                                    },
                                    {.danger = true});
            del->setObjectName(QStringLiteral("delete%1").arg(i));
            top->addWidget(up);
            top->addWidget(down);
            top->addWidget(del);
        }
        col->addLayout(top);
        QWidget* text =
            WebKit::tf(*sec.text, {.hint = QStringLiteral("Text (blank line between paragraphs)"),
                                   .lines = 5,
                                   .onChanged = [setDirty](QString) { setDirty(); }});
        text->setObjectName(QStringLiteral("text%1").arg(i));
        col->addWidget(text);
        add(box, frame);
    }
    if (draft)
        add(box, named(WebKit::btn(QStringLiteral("Add section"),
                                   [st, rebuild] {
                                       st->sections.append(VersionSection{});
                                       st->dirty = true;
                                       if (rebuild)
                                           rebuild();
                                   }),
                       QStringLiteral("addSection")));
    auto* actions = new QWidget;
    auto* ah = new QHBoxLayout(actions);
    ah->setContentsMargins(0, 0, 0, 0);
    // For the steps that need neither a question nor a body. The task is not awaited, so
    // versionStep receives the state and the texts by value and runs on after the click handler
    // has returned.
    auto step = [c, st](QString action, QString notice) {
        versionStep(*c, st, action, notice, Json::object());
    };
    for (const QString& a : versionActions(status)) {
        QPushButton* b = nullptr;
        if (a == QStringLiteral("saveDraft")) {
            b = WebKit::btn(QStringLiteral("Save draft"), [c, st] { saveAndReload(*c, st); },
                            {.primary = true});
            // Saving needs something to save. Submitting does not depend on this button, since
            // versionStep saves pending edits itself.
            b->setEnabled(st->dirty);
        } else if (a == QStringLiteral("submit"))
            b = WebKit::btn(QStringLiteral("Submit for review"), [step] {
                step(QStringLiteral("submit"), QStringLiteral("Submitted for review."));
            });
        else if (a == QStringLiteral("return"))
            b = WebKit::btn(QStringLiteral("Return to draft"), [step] {
                step(QStringLiteral("return"), QStringLiteral("Returned to draft."));
            });
        else if (a == QStringLiteral("approve"))
            b = WebKit::btn(
                QStringLiteral("Approve"),
                [step] { step(QStringLiteral("approve"), QStringLiteral("Approved.")); },
                {.primary = true});
        else if (a == QStringLiteral("publish"))
            b = WebKit::btn(
                QStringLiteral("Publish"),
                [step] {
                    step(QStringLiteral("publish"),
                         QStringLiteral("Published. Any earlier published version is now "
                                        "superseded."));
                },
                {.primary = true});
        else if (a == QStringLiteral("retire"))
            b = WebKit::btn(QStringLiteral("Retire"),
                            [c, st] {
                                askedStep(*c, st, QStringLiteral("Retire this version?"),
                                          QStringLiteral("It will no longer be usable."),
                                          QStringLiteral("Retire"), QStringLiteral("retireDialog"));
                            },
                            {.danger = true});
        else if (a == QStringLiteral("discard"))
            b = WebKit::btn(QStringLiteral("Discard draft"),
                            [c, st] {
                                askedStep(*c, st, QStringLiteral("Discard this draft?"),
                                          QStringLiteral("This deletes the draft."),
                                          QStringLiteral("Discard"),
                                          QStringLiteral("discardDialog"));
                            },
                            {.danger = true});
        // A name without a branch above leaves the pointer null and gets no button.
        if (b) {
            b->setObjectName(a);
            ah->addWidget(b);
        }
    }
    ah->addStretch(1);
    add(box, actions);
    const QString error = st->error.value_or(QString());
    // The box lives as long as the error that called for it: the next step that succeeds resets
    // the error, and the box is gone at the next drawing.
    if (showsOverrideBox(error)) {
        QWidget* inner = column(new QWidget);
        add(inner,
            plainLabel(QStringLiteral(
                "You prepared this version, so a different person should approve it. A Platform "
                "Super Admin may approve with an audited override.")));
        // Each change rebuilds, because the button's enabled state is worked out only while
        // building. The text itself is kept in the state and so survives.
        QWidget* reason = field(QStringLiteral("Override reason (20+ characters)"),
                                st->overrideReason, {.lines = 2, .set = rebuild});
        if (auto* e = reason->findChild<QPlainTextEdit*>())
            e->setObjectName(QStringLiteral("overrideReason"));
        add(inner, reason);
        auto* b = WebKit::btn(QStringLiteral("Approve with override"), [c, st] {
            // The same approve step as the plain button, now with a reason in the body. Should it
            // be refused again, the new message replaces the old one and decides anew whether the
            // box is shown.
            versionStep(
                *c, st, QStringLiteral("approve"),
                QStringLiteral("Approved with audited override."),
                Json{{"overrideReason", st->overrideReason.text().trimmed().toStdString()}});
        });
        b->setObjectName(QStringLiteral("approveWithOverride"));
        b->setEnabled(overrideOk(st->overrideReason.text()));
        add(inner, b);
        auto* y = yellowBox(inner);
        y->setObjectName(QStringLiteral("overrideBox"));
        add(box, y);
    }
    if (showsWaiverBox(error, status)) {
        QWidget* inner = column(new QWidget);
        add(inner,
            plainLabel(QStringLiteral(
                "Publish without a completed legal review (Platform Super Admin only, audited). "
                "The "
                "audit trail will say it was published without a recorded counsel review.")));
        QWidget* reason = field(QStringLiteral("Why publication cannot wait (20+ characters)"),
                                st->waiverReason, {.lines = 2, .set = rebuild});
        if (auto* e = reason->findChild<QPlainTextEdit*>())
            e->setObjectName(QStringLiteral("waiverReason"));
        add(inner, reason);
        QWidget* ref = field(QStringLiteral("Separate authorisation reference (6+ characters)"),
                             st->waiverReference, {.set = rebuild});
        if (auto* e = ref->findChild<QLineEdit*>())
            e->setObjectName(QStringLiteral("waiverReference"));
        add(inner, ref);
        auto* b = WebKit::btn(QStringLiteral("Publish with waiver"), [c, st] {
            // The same publish step as the plain button, with the waiver flag, the reason and the
            // reference added. Both texts are trimmed, as they are in waiverOk, so what is sent
            // has the length that was checked.
            versionStep(*c, st, QStringLiteral("publish"),
                        QStringLiteral("Published without recorded legal review (audited)."),
                        Json{{"waiveLegalReview", true},
                             {"waiverReason", st->waiverReason.text().trimmed().toStdString()},
                             {"waiverAuthorisationReference",
                              st->waiverReference.text().trimmed().toStdString()}});
        });
        b->setObjectName(QStringLiteral("publishWithWaiver"));
        b->setEnabled(waiverOk(st->waiverReason.text(), st->waiverReference.text()));
        add(inner, b);
        auto* y = yellowBox(inner);
        y->setObjectName(QStringLiteral("waiverBox"));
        add(box, y);
    }
    // The two sections below get a copy of the loaded data and a callback for when they have
    // changed something. The callback may come after the dialog has closed, hence its test of
    // open.
    VersionReviewView view{.versionId = st->id,
                           .status = status,
                           .governance = st->governance,
                           .reviews = st->reviews,
                           .reload = [c, st] {
                               if (st->open)
                                   loadVersion(*c, st);
                           }};
    add(box, divider());
    add(box, approvalsSection(ctx, view));
    add(box, divider());
    add(box, legalReviewSection(ctx, view));
    return box;
}
} // namespace

// Shows one version until the dialog is closed. Callers wait for it and then load their document
// again, as the version may have been edited, published or discarded meanwhile.
QCoro::Task<> versionDialog(PlatformContext& ctx, QString id) {
    auto st = std::make_shared<VersionState>();
    st->id = id;
    PlatformContext* c = &ctx;
    WorkbenchBuilder builder = [c, st](std::function<void()> rebuild) {
        st->rebuild = rebuild;
        // As in documentDialog, the load belongs to the first build only; each load ends in a
        // redraw, which would otherwise start the next one.
        if (!st->started) {
            st->started = true;
            loadVersion(*c, st);
        }
        return versionBody(*c, st);
    };
    // The workbench hands out no dialog pointer here, so the window is found by its title. The
    // word "Version" must stay the same as the title passed to workbench below, or a discard would
    // leave the editor open.
    st->close = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d && d->isVisible() && d->windowTitle() == QStringLiteral("Version"))
                d->reject();
    };
    co_await workbench(ctx.screen, QStringLiteral("Version"), std::move(builder), 820);
    st->open = false;
    st->rebuild = nullptr;
}

// ---- Console entries ----

namespace {
// Adds the buttons of the Documents tab to the console. All three hooks test the same tab name,
// and rowActions and hasRowActions must agree, since one makes the button and the other says
// whether there is one.
PlatformSectionHooks documentHooks() {
    PlatformSectionHooks h;
    h.headerButtons = [](PlatformContext& ctx) {
        QList<QWidget*> out;
        if (ctx.tab != QStringLiteral("Documents"))
            return out;
        // The handler keeps the context's address, because the click comes after this call has
        // returned. The context therefore has to outlive the buttons made here.
        PlatformContext* c = &ctx;
        out << named(WebKit::btn(QStringLiteral("New document"), [c] { newComplianceDocument(*c); },
                                 {.primary = true}),
                     QStringLiteral("newDocument"));
        return out;
    };
    h.rowActions = [](PlatformContext& ctx, const Json& row) -> QWidget* {
        if (ctx.tab != QStringLiteral("Documents"))
            return nullptr;
        PlatformContext* c = &ctx;
        // The id is copied out of the row now, as the row is only a reference for the length of
        // this call.
        const QString id = s(jv(row, "id"));
        return named(WebKit::btn(QStringLiteral("Open"), [c, id] { documentDialog(*c, id); }),
                     QStringLiteral("openDocument"));
    };
    h.hasRowActions = [](const PlatformContext& ctx) {
        return ctx.tab == QStringLiteral("Documents");
    };
    return h;
}
// An object at namespace scope is constructed without being called from anywhere, so defining it
// is all that is needed to hand over the hooks.
const PlatformSectionRegistrar documents(111, documentHooks());
} // namespace

} // namespace PlatformMore
