// The compliance section's document dialogs. The document dialog reloads the document in place
// after every change; only the latest load's reply is shown, so a slow earlier one cannot
// overwrite a newer state.
#include "screens/platform_admin/compliance_dialogs.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/common.h"
#include "kit/network_kit.h"
#include "screens/platform_admin/platform_context.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace PlatformMore {

namespace {
QPushButton* named(QPushButton* b, const QString& name) {
    b->setObjectName(name);
    return b;
}
QLabel* plainLabel(const QString& text, const QString& style = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}
Options labelled(const QStringList& values) {
    Options out;
    for (const QString& v : values)
        out.append({v, friendlyText(Json(v.toStdString()))});
    return out;
}
QWidget* column(QWidget* box) {
    auto* c = new QVBoxLayout(box);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(10);
    return box;
}
void add(QWidget* box, QWidget* w) {
    box->layout()->addWidget(w);
}
QString docPath(const QString& id, const QString& suffix = {}) {
    return QStringLiteral("/api/compliance/documents/") + pathSegment(id) + suffix;
}
} // namespace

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

QStringList assignableRoles() {
    return {QStringLiteral("DOCTOR"),         QStringLiteral("NURSE"),
            QStringLiteral("MIDWIFE"),        QStringLiteral("PHARMACIST"),
            QStringLiteral("LAB_TECHNICIAN"), QStringLiteral("RADIOLOGIST"),
            QStringLiteral("RECEPTION"),      QStringLiteral("CASHIER"),
            QStringLiteral("ACCOUNTANT"),     QStringLiteral("ORG_ADMIN"),
            QStringLiteral("SITE_ADMIN"),     QStringLiteral("MEDICAL_DIRECTOR")};
}

Options enforcementModes() {
    return {{QStringLiteral("DRAFT"), QStringLiteral("Draft (off)")},
            {QStringLiteral("MONITOR_ONLY"), QStringLiteral("Monitor only")},
            {QStringLiteral("ENFORCED"), QStringLiteral("Enforced")}};
}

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

bool documentPublished(const Json& document) {
    return jv(document, "published").is_object();
}

QString documentSubtitle(const Json& document) {
    const QString publication =
        documentPublished(document)
            ? QStringLiteral("Published v") + s(jv(jv(document, "published"), "versionLabel"))
            : QStringLiteral("Not published");
    return QStringList{s(jv(document, "code")), friendlyText(jv(document, "documentClass")),
                       s(jv(document, "jurisdiction")), publication}
        .join(QStringLiteral(" \u00B7 "));
}

QString startVersionLabel(const Json& document) {
    if (s(jv(document, "status")) != QStringLiteral("ACTIVE") ||
        jv(document, "openVersion").is_object())
        return {};
    const Json& versions = jv(document, "versions");
    return versions.is_array() && !versions.empty() ? QStringLiteral("Create new version")
                                                    : QStringLiteral("Create first draft");
}

bool showsEnforcement(const Json& document) {
    return documentPublished(document) && (jv(document, "requiresAcceptance") == true ||
                                           jv(document, "requiresAcknowledgement") == true);
}

QString versionLine(const Json& version) {
    return QStringLiteral("v") + s(jv(version, "versionLabel")) + QStringLiteral(" \u00B7 ") +
           friendlyText(jv(version, "status")) + QStringLiteral(" \u00B7 ") +
           friendlyText(jv(version, "changeClassification"));
}

QString personLabel(const Json& user) {
    QString name = s(jv(user, "fullName"));
    if (name.isEmpty())
        name = s(jv(user, "full_name"));
    if (name.isEmpty())
        name = s(jv(user, "name"));
    return name + QStringLiteral(" (") + s(jv(user, "email")) + QStringLiteral(")");
}

Json assignmentBody(const QString& type, const QString& target, const QString& dueAt) {
    Json body = {
        {"targets", Json::array({{{"type", type.toStdString()}, {"id", target.toStdString()}}})}};
    if (!dueAt.trimmed().isEmpty())
        body["dueAt"] = dueAt.trimmed().toStdString();
    return body;
}

// ---- New document ----

namespace {
struct NewDocumentForm {
    TextController code, title;
    QString documentClass = QStringLiteral("CONTROLLED_POLICY");
    QString audience = QStringLiteral("STAFF");
    bool acknowledgement = false, acceptance = false, publiclyVisible = false;
    QString createdId;
};

QCheckBox* check(const QString& text, bool& value, const QString& name) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    box->setChecked(value);
    QObject::connect(box, &QCheckBox::toggled, box, [&value](bool on) { value = on; });
    return box;
}
} // namespace

QCoro::Task<> newComplianceDocument(PlatformContext& ctx) {
    QPointer<QWidget> screen(ctx.screen);
    auto form = std::make_shared<NewDocumentForm>();
    DialogBuilder content = [form](std::function<void()> rebuild) {
        QWidget* box = column(new QWidget);
        add(box, WebKit::lbl(QStringLiteral("Document code")));
        QWidget* code =
            WebKit::tf(form->code, {.hint = QStringLiteral("EXAMPLE_POLICY"),
                                    .onChanged = [rebuild](const QString&) { rebuild(); }});
        code->setObjectName(QStringLiteral("documentCode"));
        add(box, code);
        QWidget* title = field(QStringLiteral("Title"), form->title, {.set = rebuild});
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
    options.enabled = [form] {
        return !form->code.text().trimmed().isEmpty() && !form->title.text().trimmed().isEmpty();
    };
    WebKit* kit = &ctx.kit;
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
    if (!form->createdId.isEmpty())
        co_await documentDialog(ctx, form->createdId);
}

// ---- Document dialog ----

namespace {
struct DocumentState {
    std::optional<Json> document;
    std::optional<QString> error;
    bool started = false;
    bool open = true;
    int loads = 0; // the latest load's number; an older reply is dropped
    std::function<void()> rebuild;
};

QCoro::Task<> loadDocument(PlatformContext& ctx, std::shared_ptr<DocumentState> state, QString id) {
    const int mine = ++state->loads;
    WebKit* kit = &ctx.kit;
    try {
        Json reply = co_await kit->call(QStringLiteral("GET"), docPath(id));
        if (!state->open || mine != state->loads)
            co_return;
        state->document = std::move(reply);
        state->error.reset();
    } catch (...) {
        if (!state->open || mine != state->loads)
            co_return;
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
    const QString to = docPath(id, suffix);
    Action send = [kit, method, to, body]() -> QCoro::Task<> {
        co_await kit->call(method, to, body);
    };
    const bool done = co_await ctx.kit.run(std::move(send), message);
    if (!done || !screen || !state->open)
        co_return;
    co_await loadDocument(ctx, state, id);
    if (screen && ctx.refresh)
        ctx.refresh();
}

QCoro::Task<> startVersion(PlatformContext& ctx, std::shared_ptr<DocumentState> state, QString id) {
    QPointer<QWidget> screen(ctx.screen);
    try {
        co_await ctx.kit.call(QStringLiteral("POST"), docPath(id, QStringLiteral("/versions")),
                              Json::object());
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
}

QCoro::Task<> chooseEnforcement(PlatformContext& ctx, std::shared_ptr<DocumentState> state,
                                QString id, QString mode) {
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

QWidget* documentBody(PlatformContext& ctx, std::shared_ptr<DocumentState> state,
                      const QString& id) {
    QWidget* box = column(new QWidget);
    if (!state->document) {
        auto* l = plainLabel(state->error.value_or(QStringLiteral("Loading\u2026")));
        l->setObjectName(QStringLiteral("documentStatus"));
        add(box, l);
        return box;
    }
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
    auto* legal = new QCheckBox(QStringLiteral("Legal counsel review required before publication"));
    legal->setObjectName(QStringLiteral("legalReviewRequired"));
    legal->setChecked(jv(doc, "legalReviewRequired") == true);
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
    if (documentPublished(doc))
        add(box, named(WebKit::btn(QStringLiteral("Assign to people\u2026"),
                                   [c, id] { assignDocument(*c, id); }),
                       QStringLiteral("assign")));
    add(box, WebKit::heading(QStringLiteral("Version history")));
    const Json& versions = jv(doc, "versions");
    if (!versions.is_array() || versions.empty()) {
        add(box, plainLabel(QStringLiteral("No versions yet.")));
    } else {
        for (const Json& v : versions) {
            auto* line = plainLabel(versionLine(v));
            line->setObjectName(QStringLiteral("versionLine"));
            add(box, line);
        }
    }
    return box;
}
} // namespace

QCoro::Task<> documentDialog(PlatformContext& ctx, QString id) {
    auto state = std::make_shared<DocumentState>();
    PlatformContext* c = &ctx;
    WorkbenchBuilder builder = [c, state, id](std::function<void()> rebuild) {
        state->rebuild = rebuild;
        if (!state->started) {
            state->started = true;
            loadDocument(*c, state, id);
        }
        return documentBody(*c, state, id);
    };
    co_await workbench(ctx.screen, QStringLiteral("Document"), std::move(builder), 720);
    state->open = false;
    state->rebuild = nullptr;
}

// ---- Assignment ----

namespace {
struct AssignForm {
    QString type = QStringLiteral("ROLE");
    QString target = QStringLiteral("DOCTOR");
    TextController due;
    JsonList users;
};
} // namespace

QCoro::Task<> assignDocument(PlatformContext& ctx, QString id) {
    QPointer<QWidget> screen(ctx.screen);
    auto form = std::make_shared<AssignForm>();
    try {
        const Json reply =
            co_await ctx.kit.call(QStringLiteral("GET"), QStringLiteral("/api/users"));
        const Json& users = jv(reply, "users");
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
    ctx.kit.toast(s(jv(*reply, "created")) + QStringLiteral(" assigned, ") +
                  s(jv(*reply, "alreadyAssigned")) + QStringLiteral(" already assigned."));
    if (ctx.refresh)
        ctx.refresh();
}

// ---- Console entries ----

namespace {
PlatformSectionHooks documentHooks() {
    PlatformSectionHooks h;
    h.headerButtons = [](PlatformContext& ctx) {
        QList<QWidget*> out;
        if (ctx.tab != QStringLiteral("Documents"))
            return out;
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
        const QString id = s(jv(row, "id"));
        return named(WebKit::btn(QStringLiteral("Open"), [c, id] { documentDialog(*c, id); }),
                     QStringLiteral("openDocument"));
    };
    h.hasRowActions = [](const PlatformContext& ctx) {
        return ctx.tab == QStringLiteral("Documents");
    };
    return h;
}
const PlatformSectionRegistrar documents(111, documentHooks());
} // namespace

} // namespace PlatformMore
