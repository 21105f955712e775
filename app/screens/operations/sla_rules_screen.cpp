/*
 * Draws the page of service-level rules and carries out what the user does there. The page is
 * rebuilt whole from the members sites, siteFilter, rules, loading and error, so handlers change
 * those and call rebuild() rather than touch widgets. The constructor draws once and starts
 * _init(), which fetches the sites and then hands over to _load(). A toggle, a preset load and a
 * saved form each end in _load() again, so the cards show what the server returned. Requests are
 * coroutines: each holds a QPointer to the screen and checks it after waiting, because the screen
 * can be destroyed meanwhile.
 */
#include "screens/operations/sla_rules_screen.h"

#include "api/desktop_api.h"
#include "kit/flow_layout.h"
#include "kit/layouts.h"
#include "kit/words.h"
#include "screens/operations/sla_logic.h"
#include "screens/operations/sla_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {
// These codes go to the server as they stand; codes() only pairs them with words for the dropdown.
// The list order is the order shown.
const QStringList kScopes = {QStringLiteral("ORG"), QStringLiteral("SITE"),
                             QStringLiteral("DEPARTMENT")};
const QStringList kEntityTypes = {QStringLiteral("VISIT"),
                                  QStringLiteral("APPOINTMENT"),
                                  QStringLiteral("LAB_ORDER"),
                                  QStringLiteral("IMAGING_REQUEST"),
                                  QStringLiteral("REFERRAL_BOOKING"),
                                  QStringLiteral("ADMISSION")};
// One check box is made per code, in this order. A code stored in a rule but absent here gets no
// box, yet it stays in RuleForm::roles and is sent back on saving.
const QStringList kEscalationRoles = {QStringLiteral("RECEPTION"),
                                      QStringLiteral("NURSE"),
                                      QStringLiteral("DOCTOR"),
                                      QStringLiteral("DENTIST"),
                                      QStringLiteral("CONSULTANT"),
                                      QStringLiteral("THERAPIST"),
                                      QStringLiteral("IMAGING"),
                                      QStringLiteral("PHARMACIST"),
                                      QStringLiteral("LAB_TECHNICIAN"),
                                      QStringLiteral("CASHIER"),
                                      QStringLiteral("ACCOUNTANT"),
                                      QStringLiteral("SITE_ADMIN"),
                                      QStringLiteral("ORG_ADMIN"),
                                      QStringLiteral("INSTITUTIONAL_OWNER"),
                                      QStringLiteral("PLATFORM_SUPER_ADMIN")};

// "ORG" reads as the whole organisation; the other scopes and kinds as their words.
QString scopeWord(const QString& code) {
    return code == QLatin1String("ORG") ? QStringLiteral("Organisation") : codeWords(code);
}

// Pairs each code with its label, code first. The entity types go through scopeWord() too; none of
// them is "ORG", so they get their plain words.
Options codes(const QStringList& list) {
    Options out;
    for (const QString& c : list)
        out.append({c, scopeWord(c)});
    return out;
}

// Passes both spellings of a field's key, for example "targetMinutes" and "target_minutes", so
// callers need not know which one a rule carries. The result is text, ready for a label or an
// input.
QString ruleText(const Json& rule, std::string_view camel, std::string_view snake) {
    return valueText(sla::ruleValue(rule, camel, snake));
}

// What the form edits; it outlives each rebuild of the dialog.
struct RuleForm : QObject {
    // The initial values here are what a new rule starts with; _form() overwrites them when it is
    // given a rule to edit.
    QString scope = QStringLiteral("ORG");
    QString entityType = QStringLiteral("VISIT");
    TextController stageKey, statusKey, target{QStringLiteral("60")},
        warnBefore{QStringLiteral("10")};
    QStringList roles;
    bool createTask = true;
    // No widget in the dialog changes these two. For an edited rule they are carried from the
    // stored record through to body().
    QString siteId, departmentId;

    // The dialog's confirm button depends on this. "60" and " 60 " pass; "", "0", "-5" and "1.5"
    // do not, because toInt() accepts whole numbers only and n must be above zero.
    bool targetValid() const {
        bool ok = false;
        const int n = target.text().trimmed().toInt(&ok);
        return ok && n > 0;
    }
    // Text that is not a whole number becomes 0, so a blank warning time is sent as 0. The target
    // goes through here as well, but targetValid() has its own parse to tell a bad number from a
    // real one.
    static int whole(const TextController& c) {
        bool ok = false;
        const int n = c.text().trimmed().toInt(&ok);
        return ok ? n : 0;
    }
    // Builds the request from the current field values, so it must be called when saving, not when
    // the dialog opens. Creating and editing send the same full set of keys, with blank optional
    // fields as empty strings.
    Json body() const {
        // Starting from Json::array() matters when no role is ticked: the field is then sent as []
        // and not as null.
        Json roleList = Json::array();
        for (const QString& r : roles)
            roleList.push_back(r.toStdString());
        return Json{{"scope", scope.toStdString()},
                    {"siteId", siteId.toStdString()},
                    {"departmentId", departmentId.toStdString()},
                    {"entityType", entityType.toStdString()},
                    {"stageKey", stageKey.text().toStdString()},
                    {"statusKey", statusKey.text().toStdString()},
                    {"targetMinutes", whole(target)},
                    {"warnBeforeMinutes", whole(warnBefore)},
                    {"escalationRolesJson", roleList},
                    {"createTaskOnBreach", createTask}};
    }
};

// The spacing of 0 keeps the caption directly against its field.
QWidget* labelled(const QString& label, QWidget* field) {
    return opsui::column({WebKit::lbl(label), field}, 0);
}
} // namespace

// _body has to exist before rebuild(), which clears and refills it. The first rebuild() shows the
// page frame while _init() waits for the network. The task _init() returns is dropped on purpose:
// a QCoro::Task starts running at once and goes on without being awaited.
SlaRulesScreen::SlaRulesScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("SlaRulesScreen"));
    _body = opsui::scrollPage(this, kPageMargin);
    rebuild();
    _init();
}

QCoro::Task<> SlaRulesScreen::_init() {
    QPointer<SlaRulesScreen> self(this);
    try {
        const Json reply = co_await api.listSites();
        // The screen may have been closed during the wait. Writing to sites without this check
        // would touch a destroyed object.
        if (!self)
            co_return;
        sites = rows(reply);
    } catch (...) {
        // without sites the filter offers "All Sites" only
    }
    // The load sits after the try block because C++ does not allow co_await inside a catch
    // handler. It runs whether or not the sites arrived.
    if (self)
        co_await _load();
}

// Fetches the rules for the current filter and redraws twice: once at the start with loading set,
// once when the answer is in. On failure the earlier rules stay in place and the message is shown
// above them.
QCoro::Task<> SlaRulesScreen::_load() {
    QPointer<SlaRulesScreen> self(this);
    // Each load takes the next number, and only the holder of the latest may change the page. If
    // the filter is changed twice quickly, the loads hold say 5 and 6; when the reply to 5 arrives
    // _ticket is 6, so it is dropped however late it comes.
    const quint64 ticket = ++_ticket;
    loading = true;
    rebuild();
    const QString path =
        siteFilter == QLatin1String("all")
            ? QStringLiteral("/api/admin/sla/rules")
            : QStringLiteral("/api/admin/sla/rules?siteId=") + queryValue(siteFilter);
    try {
        const Json reply = co_await call(QStringLiteral("GET"), path);
        if (!self || ticket != _ticket)
            co_return;
        rules = rows(reply);
        error.reset();
    } catch (...) {
        // A failure of an outdated request is dropped as well, otherwise its message would appear
        // over the newer result. loading stays true here, since the newer load is the one that
        // clears it.
        if (!self || ticket != _ticket)
            co_return;
        error = failureMessage(std::current_exception());
    }
    loading = false;
    rebuild();
}

// The id is taken by value because the coroutine keeps its own copy across the wait, while the
// rules it came from may be replaced by a load.
QCoro::Task<> SlaRulesScreen::_toggle(QString id) {
    QPointer<SlaRulesScreen> self(this);
    // The request names the rule and carries no on/off state, which is why the switch position is
    // not passed in.
    Action send = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PATCH"), QStringLiteral("/api/admin/sla/rules/") +
                                                   pathSegment(id) + QStringLiteral("/toggle"));
    };
    const bool ok = co_await run(std::move(send), QStringLiteral("SLA rule toggled"));
    if (self && ok)
        co_await _load();
    else if (self)
        rebuild(); // the switch follows the stored rule, not the click
}

// Asks the server to add the default rules. A failure ends in a toast and leaves the list as it
// is; otherwise the list is loaded again, even when nothing was added.
QCoro::Task<> SlaRulesScreen::_presets() {
    QPointer<SlaRulesScreen> self(this);
    Json reply;
    try {
        reply =
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/admin/sla/presets/load"));
    } catch (...) {
        if (self)
            toast(QStringLiteral("Failed to load presets"));
        co_return;
    }
    if (!self)
        co_return;
    // Only a literal JSON true counts as skipped. Any other reply is reported with its "inserted"
    // number, so a value of 8 reads "Loaded 8 default presets".
    toast(jv(reply, "skipped") == Json(true)
              ? QStringLiteral("Presets already loaded")
              : QStringLiteral("Loaded %1 default presets").arg(jfmt(jn(jv(reply, "inserted")))));
    co_await _load();
}

// Opens the dialog for a new rule when rule is empty, or for editing when it holds one. The rule
// comes by value so that it survives in the coroutine while the dialog is open, whatever happens
// to the list behind it.
QCoro::Task<> SlaRulesScreen::_form(std::optional<Json> rule) {
    QPointer<SlaRulesScreen> self(this);
    // Shared because the builder, the save action and the enabled check all hold it, and the
    // dialog may keep those longer than a single build of its widgets. It is freed when the last
    // of them goes.
    auto form = std::make_shared<RuleForm>();
    QString id;
    if (rule) {
        const Json& r = *rule;
        id = jsonText(jv(r, "id"));
        const QString scope = js(r, "scope");
        // A rule without a scope opens as "ORG", the same as a new one, so the dropdown has a
        // valid choice.
        form->scope = scope.isEmpty() ? QStringLiteral("ORG") : scope;
        form->entityType = ruleText(r, "entityType", "entity_type");
        form->stageKey.setText(ruleText(r, "stageKey", "stage_key"));
        form->statusKey.setText(ruleText(r, "statusKey", "status_key"));
        form->target.setText(ruleText(r, "targetMinutes", "target_minutes"));
        form->warnBefore.setText(ruleText(r, "warnBeforeMinutes", "warn_before_minutes"));
        const Json& roles = sla::ruleValue(r, "escalationRolesJson", "escalation_roles_json");
        // Any other shape, null included, leaves the role list empty instead of failing.
        if (roles.is_array())
            for (const Json& role : roles)
                form->roles.append(jsonText(role));
        // Only an explicit false unticks the box; a null value counts as on, matching the default
        // for new rules.
        form->createTask =
            sla::ruleValue(r, "createTaskOnBreach", "create_task_on_breach") != Json(false);
        form->siteId = ruleText(r, "siteId", "site_id");
        form->departmentId = ruleText(r, "departmentId", "department_id");
    }
    // Can run many times for one dialog. It makes fresh widgets from the form each time and keeps
    // no state of its own, so anything a widget edits must be written to the form or it is lost at
    // the next build.
    DialogBuilder build = [form](std::function<void()> rebuildDialog) -> QWidget* {
        auto* content = new QWidget;
        auto* v = new QVBoxLayout(content);
        v->setContentsMargins(0, 0, 0, 0);
        auto* scope = dd(form->scope, codes(kScopes), [form](QString s) {
            // An empty selection is ignored, so the form keeps its last valid code.
            if (!s.isEmpty())
                form->scope = s;
        });
        scope->setObjectName(QStringLiteral("ruleScope"));
        auto* entity = dd(form->entityType, codes(kEntityTypes), [form](QString s) {
            if (!s.isEmpty())
                form->entityType = s;
        });
        entity->setObjectName(QStringLiteral("ruleEntityType"));
        v->addWidget(opsui::row({labelled(QStringLiteral("Scope"), scope),
                                 labelled(QStringLiteral("Entity Type"), entity)},
                                12, 1));
        auto* stage = tf(form->stageKey, {.hint = QStringLiteral("e.g. WAITING_DOCTOR")});
        stage->setObjectName(QStringLiteral("ruleStageKey"));
        auto* status = tf(form->statusKey, {.hint = QStringLiteral("e.g. IN_QUEUE")});
        status->setObjectName(QStringLiteral("ruleStatusKey"));
        auto* pair = new QWidget;
        auto* h = new QHBoxLayout(pair);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(labelled(QStringLiteral("Stage Key (Optional)"), stage), 1);
        h->addWidget(labelled(QStringLiteral("Status Key (Optional)"), status), 1);
        v->addWidget(pair);
        // The target alone asks for a rebuild on change, because it is the one field targetValid()
        // reads. The typed text survives the rebuild since it lives in form->target, not in the
        // input widget.
        auto* target =
            tf(form->target,
               {.number = true, .onChanged = [rebuildDialog](QString) { rebuildDialog(); }});
        target->setObjectName(QStringLiteral("ruleTarget"));
        auto* warn = tf(form->warnBefore, {.number = true});
        warn->setObjectName(QStringLiteral("ruleWarnBefore"));
        auto* numbers = new QWidget;
        auto* n = new QHBoxLayout(numbers);
        n->setContentsMargins(0, 0, 0, 0);
        n->addWidget(labelled(QStringLiteral("Target Minutes"), target), 1);
        n->addWidget(labelled(QStringLiteral("Warn Before (Minutes)"), warn), 1);
        v->addWidget(numbers);
        v->addWidget(lbl(QStringLiteral("Escalation Roles")));
        auto* roles = new QWidget;
        auto* flow = new FlowLayout(roles, 4, 2);
        for (const QString& role : kEscalationRoles) {
            auto* box = new QCheckBox(roleWord(role));
            box->setObjectName(QStringLiteral("role_") + role);
            box->setFixedWidth(200);
            // Set before the signal is connected, so restoring a tick does not run the handler and
            // reorder the roles.
            box->setChecked(form->roles.contains(role));
            // Removing first prevents duplicates. It also means the list follows the order of
            // ticking: with NURSE, DOCTOR stored, clearing and ticking NURSE again gives DOCTOR,
            // NURSE.
            QObject::connect(box, &QCheckBox::toggled, box, [form, role](bool on) {
                form->roles.removeAll(role);
                if (on)
                    form->roles.append(role);
            });
            flow->addWidget(box);
        }
        v->addWidget(roles);
        auto* task = opsui::toggle(
            form->createTask, QStringLiteral("ruleCreateTask"),
            [form](bool on) { form->createTask = on; }, QStringLiteral("Create Task on Breach"));
        v->addWidget(opsui::column(
            {task, opsui::grey(QStringLiteral(
                       "Automatically assign an escalation task to selected roles."))}));
        return content;
    };
    const bool editing = rule.has_value();
    // Reads the form only when it is run, so it sends the final input. An exception from call() is
    // left to pass out to whoever runs the action.
    Action save = [this, form, id, editing]() -> QCoro::Task<> {
        const Json body = form->body();
        if (editing)
            co_await call(QStringLiteral("PATCH"),
                          QStringLiteral("/api/admin/sla/rules/") + pathSegment(id), body);
        else
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/admin/sla/rules"), body);
    };
    DialogOptions options{.enabled = [form] { return form->targetValid(); }, .width = 560};
    const QString title =
        editing ? QStringLiteral("Edit SLA Rule") : QStringLiteral("Create New SLA Rule");
    const QString okLabel = editing ? QStringLiteral("Update Rule") : QStringLiteral("Create Rule");
    // The request runs while the dialog is open, so a refusal keeps what was typed.
    const bool saved =
        co_await dialog(title, std::move(build), okLabel, std::move(save), std::move(options));
    // Without a successful save nothing has changed on the server, so the list is not loaded
    // again.
    if (!self || !saved)
        co_return;
    toast(editing ? QStringLiteral("SLA rule updated") : QStringLiteral("SLA rule created"));
    co_await _load();
}

// Builds one card from one rule. The index only serves the card's object name; actions use the
// rule's id or a copy of the rule.
QWidget* SlaRulesScreen::_card(const Json& rule, int index) {
    QPointer<SlaRulesScreen> self(this);
    const bool active = sla::ruleActive(rule);
    const QString name = js(rule, "name");
    const QString target = ruleText(rule, "targetMinutes", "target_minutes");
    QList<QWidget*> first;
    if (!name.isEmpty())
        first << opsui::text(name, 14, 600, QColor(), QStringLiteral("ruleName"));
    first << webBadge(codeWords(ruleText(rule, "entityType", "entity_type")), Theme::blue);
    // A rule without a name is headed by its target in larger type, such as "60m Target"; with a
    // name, the target drops to small grey text beside it.
    first << (name.isEmpty() ? opsui::text(target + QStringLiteral("m Target"), 17, 600)
                             : opsui::grey(target + QStringLiteral("m Target")));
    if (!active)
        first << webBadge(QStringLiteral("Inactive"), Theme::grey, false);
    // The first line keeps to one line: the name, the kind and the target side by side.
    for (QWidget* part : first)
        if (auto* label = qobject_cast<QLabel*>(part))
            label->setWordWrap(false);
    QString line = QStringLiteral("Warn at %1m  •  Scope: %2")
                       .arg(sla::warnAt(rule))
                       .arg(scopeWord(js(rule, "scope")));
    const QString key = sla::ruleKey(rule);
    if (!key.isEmpty())
        line += QStringLiteral("  •  Key: ") + key;
    const QString id = jsonText(jv(rule, "id"));
    // The lambda holds its own copy of the rule. A reference would dangle once _load() replaces
    // the list, and the copy is also what fills the form.
    auto* edit = btn(QString(),
                     [self, rule] {
                         if (self)
                             self->_form(rule);
                     },
                     {.icon = QStringLiteral("edit")});
    edit->setObjectName(QStringLiteral("ruleEdit"));
    edit->setToolTip(QStringLiteral("Edit"));
    // The new check state is ignored; _toggle() needs the id alone. If the request fails, the
    // rebuild in _toggle() puts the switch back to the stored value.
    auto* sw = opsui::toggle(active, QStringLiteral("ruleSwitch"), [self, id](bool) {
        if (self)
            self->_toggle(id);
    });
    auto* head = new QWidget;
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(
        opsui::column({opsui::row(first), opsui::grey(line, 12, QStringLiteral("ruleLine"))}), 1);
    h->addWidget(edit);
    h->addWidget(sw);
    QList<QWidget*> parts{head};
    const Json& roles = sla::ruleValue(rule, "escalationRolesJson", "escalation_roles_json");
    // With no roles the whole line is left out, label included.
    if (roles.is_array() && !roles.empty()) {
        QList<QWidget*> badges{opsui::grey(QStringLiteral("Escalation:"))};
        for (const Json& role : roles)
            badges << webBadge(roleWord(jsonText(role)), Theme::grey, false);
        parts << opsui::row(badges, 6);
    }
    auto* card = webCard(opsui::column(parts, 8), 14);
    // The index makes the name unique on the page. It must be set before the style sheet below,
    // which selects the card by this name.
    card->setObjectName(QStringLiteral("ruleCard%1").arg(index));
    if (!active) {
        // Selecting by name keeps the grey on the card itself. A bare QFrame rule would also hit
        // the labels inside, because QLabel derives from QFrame.
        card->setStyleSheet(
            QStringLiteral("QFrame#%1{background:#F3F4F6;}").arg(card->objectName()));
        // The effect fades the card with everything in it but blocks no input, so an inactive rule
        // can still be edited or switched on. The card takes ownership of the effect.
        auto* fade = new QGraphicsOpacityEffect(card);
        fade->setOpacity(0.6);
        card->setGraphicsEffect(fade);
    }
    return card;
}

// Safe to call after any change of the members, since nothing on the page is kept between calls.
// New state that must survive a redraw therefore belongs in a member, not in a widget.
void SlaRulesScreen::rebuild() {
    clearLayout(_body);
    QPointer<SlaRulesScreen> self(this);
    // "all" is a value of this page alone: _load() turns it into a request without a siteId.
    Options siteOptions{{QStringLiteral("all"), QStringLiteral("All Sites")}};
    for (const Json& s : sites)
        siteOptions.append({jsonText(jv(s, "id")), js(s, "name")});
    auto* site = dd(siteFilter, siteOptions, [self](QString v) {
        if (!self)
            return;
        // An empty selection falls back to all sites. The filter is stored before _load(), which
        // reads it to build the path.
        self->siteFilter = v.isEmpty() ? QStringLiteral("all") : v;
        self->_load();
    });
    site->setObjectName(QStringLiteral("slaSite"));
    site->setFixedWidth(200);
    QList<QWidget*> actions{site};
    // Requiring !loading keeps the preset button and the "No SLA rules" note from flashing up
    // while the first reply is still on its way.
    const bool empty = rules.isEmpty() && !loading;
    if (empty) {
        auto* presets = btn(QStringLiteral("Load Default Presets"), [self] {
            if (self)
                self->_presets();
        });
        presets->setObjectName(QStringLiteral("loadPresets"));
        actions << presets;
    }
    auto* add = btn(QStringLiteral("New SLA Rule"),
                    [self] {
                        if (self)
                            self->_form(std::nullopt);
                    },
                    {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("newSlaRule"));
    actions << add;
    _body->addWidget(pageHeader(
        QStringLiteral("SLA Rules"),
        QStringLiteral("Configure time-based targets and escalations for clinical workflows."),
        actions));
    auto* bar = messageBar(error);
    bar->setObjectName(QStringLiteral("slaRulesMessage"));
    _body->addWidget(bar);
    QList<QWidget*> cards;
    for (int i = 0; i < rules.size(); ++i)
        cards << _card(rules[i], i);
    if (!cards.isEmpty())
        _body->addWidget(webRows(cards, 12));
    if (empty) {
        auto* none = center(QStringLiteral("No SLA rules defined yet."));
        none->setObjectName(QStringLiteral("noSlaRules"));
        _body->addWidget(none);
    }
    // Takes up the spare height, so a short list stays at the top of the page.
    _body->addStretch();
}
