/*
 * Draws the workflow administration page with its three tabs: definitions with an editor, live
 * instances, and pending approvals to decide. The widgets are a throwaway view: rebuild() empties
 * the page and draws it again from the members, which the load coroutines fill from the server. An
 * edit runs from a button through a dialog to a request, and a successful one reloads the list
 * instead of patching the local copy. The selection is kept as an id, so it outlives such a
 * reload. After a wait, a coroutine must check that the screen still exists before it touches a
 * member.
 */
#include "screens/operations/workflows_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "screens/operations/workflow_rules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace {

// One stage card's palette as stylesheet colour texts: bg fills the card, border also fills the
// disc behind its number, and ink colours the name, the key and the arrows of outgoing
// transitions.
struct Colours {
    const char* bg;
    const char* border;
    const char* ink;
};
// The stage cards' colour sets, one by position modulo eight.
const Colours kStageColours[8] = {
    {"#EFF6FF", "#93C5FD", "#1E3A8A"}, {"#F0FDF4", "#86EFAC", "#14532D"},
    {"#FFFBEB", "#FCD34D", "#78350F"}, {"#FAF5FF", "#D8B4FE", "#581C87"},
    {"#FDF2F8", "#F9A8D4", "#831843"}, {"#F0FDFA", "#5EEAD4", "#134E4A"},
    {"#FFF7ED", "#FDBA74", "#7C2D12"}, {"#EEF2FF", "#A5B4FC", "#312E81"}};

// Plain text format makes names from the server show literally even if they contain markup. A px
// of 0 keeps the font's own size, and an empty name or colour leaves that setting alone.
QLabel* plain(const QString& text, const QString& name = {}, int px = 0, bool bold = false,
              const QString& colour = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        l->setObjectName(name);
    QFont f = l->font();
    if (px > 0)
        f.setPixelSize(px);
    f.setBold(bold);
    l->setFont(f);
    if (!colour.isEmpty())
        l->setStyleSheet(QStringLiteral("color:%1;").arg(colour));
    return l;
}

QLabel* grey(const QString& text, const QString& name = {}) {
    auto* l = plain(text, name);
    l->setProperty("kit", QStringLiteral("rowText"));
    l->setWordWrap(true);
    return l;
}

// The danger flag changes the icon's colour and nothing else; asking before a deletion is up to
// the handler passed in.
QPushButton* iconButton(const QString& icon, const QString& tip, const QString& name,
                        std::function<void()> onPress, bool danger = false) {
    auto* b = new QPushButton;
    b->setIcon(kitIcon(icon, danger ? Theme::danger : Theme::muted));
    b->setIconSize(QSize(16, 16));
    b->setFixedSize(26, 26);
    b->setFlat(true);
    b->setToolTip(tip);
    b->setObjectName(name);
    // The button is also the connection's context, so the stored handler and what it captured go
    // away together with the button.
    QObject::connect(b, &QPushButton::clicked, b, [fn = std::move(onPress)] { fn(); });
    return b;
}

QLabel* iconLabel(const QString& icon, const QColor& colour = Theme::muted) {
    auto* l = new QLabel;
    l->setPixmap(kitPixmap(icon, 16, colour));
    return l;
}

QLabel* statusOf(const Json& record) {
    return WebKit::statusBadge(jv(record, "status"));
}

// With the stretch on, a widget that a caller adds to the layout afterwards lands behind the
// stretch and so at the right edge. The page's Refresh, New, Add Stage and Add Transition buttons
// rely on this.
QWidget* hbox(const QList<QWidget*>& items, bool stretch = true) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    for (QWidget* i : items)
        h->addWidget(i);
    if (stretch)
        h->addStretch();
    return w;
}

QFrame* divider() {
    auto* f = new QFrame;
    f->setFrameShape(QFrame::HLine);
    f->setStyleSheet(QStringLiteral("color:#D3DEEF;"));
    return f;
}

// Ids are handled as text throughout the screen: for the selection, object names, request paths
// and the keys of the decision notes.
QString idOf(const Json& r) {
    return jsonText(jv(r, "id"));
}

// The role picker's answer, handed to the dialog that asked once the picker closes.
QCoro::Task<> pickInto(QPointer<WorkflowsScreen> screen, QStringList current,
                       std::function<void(QStringList)> done, std::function<void()> again) {
    // The parameters are taken by value because they must live in the coroutine's frame while the
    // picker is open. A picker that is not confirmed answers with the list it was given, so done()
    // then stores the same roles again.
    const QStringList chosen = co_await screen->_pickRoles(current);
    done(chosen);
    // Must follow done(): it redraws the asking dialog, which reads the roles from the form that
    // done() has just written.
    again();
}

} // namespace

// Sets up the frame that stays for the screen's life, a scroll area around one page, then draws
// once and starts the first load. Only the contents of _body are replaced later.
WorkflowsScreen::WorkflowsScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("WorkflowsScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    _body = new QVBoxLayout(page);
    _body->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    _body->setSpacing(12);
    scroll->setWidget(page);
    outer->addWidget(scroll);
    // Drawn before the request is started, so the page has content while the reply is awaited.
    rebuild();
    _loadWf();
}

// Looks the selected id up in the current list, so after a reload the caller gets the fresh
// record. The result is a copy and stays usable across a wait in which the list is replaced. It is
// empty when nothing is selected or the id is no longer listed.
std::optional<Json> WorkflowsScreen::_cur() const {
    if (!selectedId)
        return std::nullopt;
    for (const Json& w : workflows)
        if (idOf(w) == *selectedId)
            return w;
    return std::nullopt;
}

// Fetches the definitions, stages and transitions included, and redraws. A failure keeps the list
// loaded before and puts its text in the message bar, unlike the other two loads, which report by
// toast.
QCoro::Task<> WorkflowsScreen::_loadWf() {
    // The screen can be destroyed while the request is under way. The pointer then turns null,
    // which is tested before any member is read.
    QPointer<WorkflowsScreen> self(this);
    // Numbers the loads so that the newest one wins. With loads 3 and 4 under way, a late reply to
    // 3 finds the counter at 4 and is dropped, in the failure branch too.
    const int load = ++_wfLoads;
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/admin/workflows"));
        if (!self || load != _wfLoads)
            co_return;
        workflows = rows(reply);
        error.reset();
    } catch (...) {
        if (!self || load != _wfLoads)
            co_return;
        error = failureMessage(std::current_exception());
    }
    // Reached after success and failure alike; without it a failed first load would leave the page
    // at its loading text and hide the error.
    loading = false;
    rebuild();
}

// Follows the same pattern as _loadWf, with a counter of its own so that loads of different tabs
// don't cancel each other. A failure leaves the rows as they were and needs no redraw.
QCoro::Task<> WorkflowsScreen::_loadInst() {
    QPointer<WorkflowsScreen> self(this);
    const int load = ++_instLoads;
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/workflows/instances"));
        if (!self || load != _instLoads)
            co_return;
        instances = rows(reply);
        rebuild();
    } catch (...) {
        if (self && load == _instLoads)
            toast(failureMessage(std::current_exception()));
    }
}

// Runs on opening the approvals tab, on Refresh there, and after a successful decision, so that
// the cards and the count on the tab are renewed together.
QCoro::Task<> WorkflowsScreen::_loadAppr() {
    QPointer<WorkflowsScreen> self(this);
    const int load = ++_apprLoads;
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/approvals?status=PENDING"));
        if (!self || load != _apprLoads)
            co_return;
        approvals = rows(reply);
        // Lets the tab's title show a count from now on; it stays set when a later load fails,
        // since the earlier rows are still there.
        approvalsLoaded = true;
        rebuild();
    } catch (...) {
        if (self && load == _apprLoads)
            toast(failureMessage(std::current_exception()));
    }
}

// Draws the tab at once with the rows from its last load, then fetches new ones. Going back to the
// definitions sends no request, because each successful change there reloads them itself.
void WorkflowsScreen::_tab(int index) {
    tab = index;
    rebuild();
    if (index == 1)
        _loadInst();
    else if (index == 2)
        _loadAppr();
}

// Discards the page's widgets and builds them again from the members, so anything that must
// survive a redraw has to live in a member. The selection and the typed decision notes do, the
// latter in their controllers.
void WorkflowsScreen::rebuild() {
    clearLayout(_body);
    // Before the first load has ended there are neither tabs nor a message bar, just the
    // placeholder.
    if (loading) {
        _body->addWidget(center(QStringLiteral("Loading…")));
        _body->addStretch();
        return;
    }
    _body->addWidget(pageHeader(QStringLiteral("Workflow Builder"),
                                QStringLiteral("Design entity lifecycles, pipeline stages, and "
                                               "approval rules.")));
    _body->addWidget(messageBar(error));
    QString third = QStringLiteral("Pending Approvals");
    // With 3 pending the tab reads "Pending Approvals (3)"; before the first successful load, and
    // at zero, it goes without a number.
    if (approvalsLoaded && !approvals.isEmpty())
        third += QStringLiteral(" (%1)").arg(approvals.size());
    QList<QWidget*> bar = {
        webTabs({QStringLiteral("Workflow Definitions"), QStringLiteral("Live Instances"), third},
                tab, [this](int i) { _tab(i); })};
    if (tab > 0) {
        auto* refresh = btn(QStringLiteral("Refresh"),
                            [this] {
                                // Reads the tab when pressed, not when built, so one button serves
                                // both tabs.
                                if (tab == 1)
                                    _loadInst();
                                else
                                    _loadAppr();
                            },
                            {.icon = QStringLiteral("refresh")});
        refresh->setObjectName(QStringLiteral("tabRefresh"));
        auto* row = hbox(bar);
        row->layout()->addWidget(refresh);
        _body->addWidget(row);
    } else {
        _body->addWidget(hbox(bar));
    }
    if (tab == 0) {
        auto* side = _list();
        side->setFixedWidth(280);
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        // The list keeps its 280 pixels and the editor takes the remaining width. Aligning both to
        // the top keeps the shorter one from being stretched or centred beside the taller.
        h->addWidget(side, 0, Qt::AlignTop);
        h->addWidget(_editor(), 1, Qt::AlignTop);
        _body->addWidget(row);
    } else if (tab == 1) {
        _body->addWidget(_instancesTab());
    } else {
        _body->addWidget(_approvalsTab());
    }
    _body->addStretch();
}

// ---- The list ----

QWidget* WorkflowsScreen::_list() {
    // Shows the workflows grouped by entity type, in the order of the type table rather than that
    // of the reply. Within a group the reply's order is kept.
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    auto* add = btn(QStringLiteral("New"), [this] { _newWf(); }, {.primary = true, .icon = "add"});
    add->setObjectName(QStringLiteral("newWorkflow"));
    auto* head = hbox({iconLabel(QStringLiteral("layers"), Theme::ink),
                       plain(QStringLiteral("Workflows"), {}, 15, true)});
    head->layout()->addWidget(add);
    v->addWidget(head);
    if (workflows.isEmpty())
        v->addWidget(grey(QStringLiteral("No workflows yet."), QStringLiteral("noWorkflows")));
    for (const auto& [code, label] : workflow::entityTypes()) {
        QList<Json> of;
        for (const Json& w : workflows)
            if (js(w, "entity_type") == code)
                of << w;
        // A type without workflows gets no heading.
        if (of.isEmpty())
            continue;
        v->addWidget(grey(label.toUpper()));
        for (const Json& w : of) {
            const QString id = idOf(w);
            const bool chosen = selectedId && *selectedId == id;
            auto* row = new QFrame;
            row->setObjectName(QStringLiteral("workflowRow_") + id);
            if (chosen)
                row->setStyleSheet(QStringLiteral("QFrame{background:#EFF6FF;border-radius:6px;}"));
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(6, 4, 2, 4);
            auto* dot = new QLabel;
            dot->setFixedSize(8, 8);
            // The comparison is with JSON true itself, so null or a value of another type shows
            // the grey dot. The editor's switch and badge use the same test.
            dot->setStyleSheet(QStringLiteral("background:%1;border-radius:4px;")
                                   .arg(jv(w, "is_active") == Json(true) ? "#16A34A" : "#9CA3AF"));
            h->addWidget(dot);
            auto* name = plain(js(w, "name"), QStringLiteral("workflowName_") + id, 0, chosen);
            name->setToolTip(js(w, "name"));
            // Cut to 150 pixels so that a long name can't push the buttons out of the narrow list;
            // the tooltip keeps it whole. Measuring after plain() has set the font accounts for
            // the wider bold text of the chosen row.
            name->setText(name->fontMetrics().elidedText(js(w, "name"), Qt::ElideRight, 150));
            h->addWidget(name, 1);
            h->addWidget(
                grey(QString::number(workflow::sortedStages(w).size()) + QStringLiteral("s")));
            // The handler holds its own copy of the record, so it doesn't depend on the list
            // staying unchanged until the press.
            h->addWidget(iconButton(QStringLiteral("edit"), QStringLiteral("Rename"),
                                    QStringLiteral("renameWorkflow_") + id,
                                    [this, w] { _rename(w); }));
            h->addWidget(iconButton(
                QStringLiteral("delete"), QStringLiteral("Delete"),
                QStringLiteral("deleteWorkflow_") + id, [this, w] { _deleteWf(w); }, true));
            // Selecting needs no request, as the loaded record already holds the stages and
            // transitions that the editor draws.
            onClick(row, [this, id] {
                selectedId = id;
                rebuild();
            });
            v->addWidget(row);
        }
    }
    return webCard(box);
}

// Asks for name, type and scope, creates the workflow, reloads the list and selects the new entry.
QCoro::Task<> WorkflowsScreen::_newWf() {
    QPointer<WorkflowsScreen> self(this);
    // The dialog's callbacks and this coroutine share these values. They live on the heap so that
    // the entries outlast the widgets, which are made anew when the dialog is rebuilt.
    auto name = std::make_shared<TextController>();
    auto type = std::make_shared<QString>(QStringLiteral("VISIT"));
    auto scope = std::make_shared<QString>(QStringLiteral("ORG"));
    auto made = std::make_shared<std::optional<QString>>();
    // The rebuild parameter redraws the dialog and hides the screen's method of the same name
    // inside this lambda.
    DialogBuilder build = [this, name, type, scope](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->addWidget(grey(QStringLiteral(
            "Define the workflow template. Add stages and transitions after creation.")));
        v->addWidget(lbl(QStringLiteral("Workflow Name")));
        // A change of name redraws the dialog, since the test for the confirm button reads the
        // name. Type and scope don't enter into that test, so their handlers just store the value.
        auto* field = tf(*name, {.hint = QStringLiteral("e.g. Visit Approval Flow"),
                                 .onChanged = [rebuild](QString) { rebuild(); }});
        field->setObjectName(QStringLiteral("workflowNameField"));
        v->addWidget(field);
        v->addWidget(lbl(QStringLiteral("Entity Type")));
        Options types;
        for (const auto& [code, label] : workflow::entityTypes())
            types.append({code, label});
        // An empty choice is ignored, so the type keeps its last real code, "VISIT" at the start.
        // The scope below works alike from "ORG".
        auto* t = dd(*type, types, [type](QString value) {
            if (!value.isEmpty())
                *type = value;
        });
        t->setObjectName(QStringLiteral("workflowType"));
        v->addWidget(t);
        v->addWidget(lbl(QStringLiteral("Scope")));
        Options scopes;
        for (const auto& [code, label] : workflow::scopes())
            scopes.append({code, label});
        auto* s = dd(*scope, scopes, [scope](QString value) {
            if (!value.isEmpty())
                *scope = value;
        });
        s->setObjectName(QStringLiteral("workflowScope"));
        v->addWidget(s);
        return box;
    };
    Action create = [this, name, type, scope, made]() -> QCoro::Task<> {
        const Json body = {{"name", name->text().toStdString()},
                           {"entityType", type->toStdString()},
                           {"scope", scope->toStdString()}};
        const Json reply =
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/admin/workflows"), body);
        // The new id is passed out through the shared value, because the action itself returns
        // nothing. A reply without an id leaves it empty, and no workflow is selected afterwards.
        if (jv(reply, "id").is_null())
            made->reset();
        else
            *made = idOf(reply);
    };
    DialogOptions options{.enabled = [name] { return !name->text().trimmed().isEmpty(); }};
    const bool ok =
        co_await dialog(QStringLiteral("Create New Workflow"), std::move(build),
                        QStringLiteral("Create Workflow"), std::move(create), std::move(options));
    if (!ok || !self)
        co_return;
    toast(QStringLiteral("Workflow created"));
    // The reload comes before the selection so that _cur() can find the new workflow in the list.
    co_await _loadWf();
    if (!self)
        co_return;
    // _loadWf has already redrawn with the former selection, hence the second redraw after this.
    selectedId = *made;
    rebuild();
}

// Takes the record by value, as the list it came from may be replaced while the dialog is open.
QCoro::Task<> WorkflowsScreen::_rename(Json wf) {
    QPointer<WorkflowsScreen> self(this);
    auto name = std::make_shared<TextController>(js(wf, "name"));
    DialogBuilder build = [name](std::function<void()> rebuild) -> QWidget* {
        auto* field = tf(*name, {.onChanged = [rebuild](QString) { rebuild(); }});
        field->setObjectName(QStringLiteral("renameField"));
        return field;
    };
    const QString path = QStringLiteral("/api/admin/workflows/") + pathSegment(idOf(wf));
    Action save = [this, name, path]() -> QCoro::Task<> {
        const Json body = {{"name", name->text().trimmed().toStdString()}};
        co_await call(QStringLiteral("PATCH"), path, body);
    };
    // A name of blanks alone keeps the confirm button off, matching the trimmed text that is sent.
    DialogOptions options{.enabled = [name] { return !name->text().trimmed().isEmpty(); }};
    const bool ok = co_await dialog(QStringLiteral("Rename workflow"), std::move(build),
                                    QStringLiteral("Save"), std::move(save), std::move(options));
    if (!ok || !self)
        co_return;
    toast(QStringLiteral("Workflow renamed"));
    co_await _loadWf();
}

// Splits one text into a dialog's title and body at the first question mark followed by a blank.
// In "Delete Stage? This permanently…" the mark is at 12, so the first 13 characters make the
// title and the body starts at 14. Without such a mark the whole text is the title and the body
// stays empty.
QCoro::Task<bool> WorkflowsScreen::_confirm(QString question) {
    const qsizetype mark = question.indexOf(QStringLiteral("? "));
    const QString title = mark < 0 ? question : question.left(mark + 1);
    const QString rest = mark < 0 ? QString() : question.mid(mark + 2);
    DialogBuilder build = [rest](std::function<void()>) -> QWidget* {
        return grey(rest, QStringLiteral("confirmText"));
    };
    DialogOptions options{.destructive = true, .name = QStringLiteral("confirmDialog")};
    co_return co_await confirmed(*this, title, std::move(build), QStringLiteral("OK"),
                                 std::move(options));
}

// Confirms, deletes, then drops the selection if needed and reloads. Each of the first two steps
// can end the method.
QCoro::Task<> WorkflowsScreen::_deleteWf(Json wf) {
    QPointer<WorkflowsScreen> self(this);
    const QString question = QStringLiteral("Delete workflow \"") + js(wf, "name") +
                             QStringLiteral("\"? All stages and transitions will be removed.");
    // The order of the operands matters: the wait comes first, and the pointer is tested after it,
    // when the screen may be gone. The deletions below use the same form.
    if (!co_await _confirm(question) || !self)
        co_return;
    const QString id = idOf(wf);
    Action remove = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"),
                      QStringLiteral("/api/admin/workflows/") + pathSegment(id));
    };
    if (!co_await run(std::move(remove), QStringLiteral("Workflow deleted")) || !self)
        co_return;
    // Compared again at this point because another workflow may have been chosen while the request
    // was running; that choice is kept.
    if (selectedId && *selectedId == id)
        selectedId.reset();
    co_await _loadWf();
}

// The request names no target state, just the toggle path, so the new state is not decided here.
// The success text is taken from the state before the change: an active workflow announces
// "Workflow deactivated".
QCoro::Task<> WorkflowsScreen::_toggle() {
    QPointer<WorkflowsScreen> self(this);
    const auto wf = _cur();
    if (!wf)
        co_return;
    const QString okText = jv(*wf, "is_active") == Json(true)
                               ? QStringLiteral("Workflow deactivated")
                               : QStringLiteral("Workflow activated");
    const QString path = QStringLiteral("/api/admin/workflows/") + pathSegment(idOf(*wf)) +
                         QStringLiteral("/toggle");
    Action flip = [this, path]() -> QCoro::Task<> { co_await call(QStringLiteral("PATCH"), path); };
    const bool ok = co_await run(std::move(flip), okText);
    // The redraw on failure needs the screen as much as the reload does, so this test stands
    // before both.
    if (!self)
        co_return;
    if (ok)
        co_await _loadWf();
    else
        rebuild(); // the switch goes back to what the workflow is
}

// ---- The editor ----

QWidget* WorkflowsScreen::_editor() {
    // Draws the selected workflow: a header with the active switch, the stage cards in order, then
    // a row for each transition. Without a selection, or when the selected id has left the list, a
    // hint takes its place.
    const auto wf = _cur();
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    if (!wf) {
        auto* empty = new QWidget;
        auto* e = new QVBoxLayout(empty);
        auto* icon = iconLabel(QStringLiteral("account_tree"));
        icon->setAlignment(Qt::AlignCenter);
        e->addWidget(icon);
        auto* a = plain(QStringLiteral("Select a workflow to edit"), QStringLiteral("editorEmpty"),
                        15, true);
        a->setAlignment(Qt::AlignCenter);
        e->addWidget(a);
        auto* b = grey(QStringLiteral("Pick one from the list, or create a new workflow."));
        b->setAlignment(Qt::AlignCenter);
        e->addWidget(b);
        v->addWidget(empty);
        return webCard(box);
    }
    // Sorted once and handed on to the cards, which need the full list to turn the target ids of
    // transitions into names.
    const JsonList stages = workflow::sortedStages(*wf);
    JsonList transitions;
    for (const Json& t : jl(jv(*wf, "transitions")))
        if (t.is_object())
            transitions << t;
    const bool active = jv(*wf, "is_active") == Json(true);

    auto* head = new QWidget;
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(0, 0, 0, 0);
    auto* titles = new QVBoxLayout;
    auto* line = new QHBoxLayout;
    line->addWidget(plain(js(*wf, "name"), QStringLiteral("editorName"), 16, true));
    auto* badge =
        active ? webBadge(QStringLiteral("Active"), BadgeOptions{Theme::ink, Theme::surface, false})
               : webBadge(QStringLiteral("Inactive"), Theme::grey);
    badge->setObjectName(QStringLiteral("editorActiveBadge"));
    line->addWidget(badge);
    line->addStretch();
    titles->addLayout(line);
    titles->addWidget(grey(workflow::summary(*wf), QStringLiteral("editorSummary")));
    h->addLayout(titles, 1);
    h->addWidget(grey(active ? QStringLiteral("Active") : QStringLiteral("Inactive")));
    auto* toggle = new QCheckBox;
    toggle->setObjectName(QStringLiteral("activeSwitch"));
    toggle->setChecked(active);
    // Connected after setChecked on purpose. The other way round, drawing an active workflow would
    // emit toggled and send a request that switches it off.
    QObject::connect(toggle, &QCheckBox::toggled, this, [this](bool) { _toggle(); });
    h->addWidget(toggle);
    v->addWidget(head);
    v->addWidget(divider());

    // An empty argument opens the dialog for a new stage; the edit buttons pass the stage's record
    // instead.
    auto* addStage = btn(QStringLiteral("Add Stage"), [this] { _stage(std::nullopt); },
                         {.icon = QStringLiteral("add")});
    addStage->setObjectName(QStringLiteral("addStage"));
    auto* stagesHead = hbox({plain(QStringLiteral("Stages Pipeline"), {}, 14, true)});
    stagesHead->layout()->addWidget(addStage);
    v->addWidget(stagesHead);
    if (stages.isEmpty())
        v->addWidget(grey(QStringLiteral("No stages yet. Click \"Add Stage\" to begin designing "
                                         "the pipeline."),
                          QStringLiteral("noStages")));
    for (int i = 0; i < stages.size(); ++i) {
        // Arrows stand between cards, so three stages get two of them.
        if (i > 0) {
            auto* arrow = iconLabel(QStringLiteral("arrow_downward"));
            arrow->setAlignment(Qt::AlignCenter);
            v->addWidget(arrow);
        }
        v->addWidget(_stageCard(*wf, stages, stages[i], i));
    }
    v->addWidget(divider());

    auto* addTrans = btn(QStringLiteral("Add Transition"), [this] { _trans(std::nullopt); },
                         {.icon = QStringLiteral("add")});
    addTrans->setObjectName(QStringLiteral("addTransition"));
    // The dialog leaves the chosen From stage out of the To choices, so with a single stage there
    // would be no pair to pick.
    addTrans->setEnabled(stages.size() >= 2);
    auto* transHead = hbox({plain(QStringLiteral("All Transitions"), {}, 14, true)});
    transHead->layout()->addWidget(addTrans);
    v->addWidget(transHead);
    if (transitions.isEmpty())
        v->addWidget(grey(QStringLiteral("No transitions yet. Add transitions to control how "
                                         "items move between stages."),
                          QStringLiteral("noTransitions")));
    for (int i = 0; i < transitions.size(); ++i) {
        // A copy of its own, which the edit and delete handlers capture by value.
        const Json t = transitions[i];
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("transitionRow%1").arg(i));
        // The selector names this one frame. A bare QFrame rule would also put the border around
        // the labels inside, because QLabel derives from QFrame.
        row->setStyleSheet(QStringLiteral("QFrame#transitionRow%1{border:1px solid #D3DEEF;"
                                          "border-radius:6px;}")
                               .arg(i));
        auto* r = new QHBoxLayout(row);
        // An id that matches no stage of this workflow shows as "?", so the row can still be
        // edited or deleted.
        r->addWidget(
            webBadge(workflow::stageName(stages, js(t, "from_stage_id")), Theme::grey, false));
        r->addWidget(iconLabel(QStringLiteral("arrow_forward")));
        r->addWidget(webBadge(workflow::stageName(stages, js(t, "to_stage_id"))));
        auto* label =
            plain(js(t, "transition_name"), QStringLiteral("transitionName%1").arg(i), 12);
        r->addWidget(label, 1);
        if (jv(t, "requires_approval") == Json(true))
            r->addWidget(webBadge(QStringLiteral("Approval")));
        r->addWidget(iconButton(QStringLiteral("edit"), QStringLiteral("Edit"),
                                QStringLiteral("editTransition%1").arg(i),
                                [this, t] { _trans(t); }));
        r->addWidget(iconButton(
            QStringLiteral("delete"), QStringLiteral("Delete"),
            QStringLiteral("deleteTransition%1").arg(i), [this, t] { _deleteTrans(t); }, true));
        v->addWidget(row);
    }
    return webCard(box);
}

// Draws one stage with its roles and its outgoing transitions. The position is the index after
// sorting and not the stored sort order: stages with orders 10 and 20 are numbered 1 and 2.
QWidget* WorkflowsScreen::_stageCard(const Json& wf, const JsonList& stages, const Json& stage,
                                     int position) {
    // The palettes repeat after eight cards, so the ninth, at position 8, has the colours of the
    // first.
    const Colours& c = kStageColours[position % 8];
    const QString id = idOf(stage);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("stageCard%1").arg(position));
    card->setStyleSheet(QStringLiteral("QFrame#stageCard%1{background:%2;border:2px solid %3;"
                                       "border-radius:8px;}")
                            .arg(position)
                            .arg(QLatin1String(c.bg), QLatin1String(c.border)));
    auto* v = new QVBoxLayout(card);
    auto* top = new QHBoxLayout;
    auto* number = new QLabel(QString::number(position + 1));
    number->setFixedSize(24, 24);
    number->setAlignment(Qt::AlignCenter);
    number->setStyleSheet(QStringLiteral("background:%1;color:white;border-radius:12px;"
                                         "font-weight:700;")
                              .arg(QLatin1String(c.border)));
    top->addWidget(number);
    auto* names = new QVBoxLayout;
    names->addWidget(plain(js(stage, "stage_name"), QStringLiteral("stageName%1").arg(position), 0,
                           true, QLatin1String(c.ink)));
    // The key is shown in the name's ink at 70 percent opacity. HexArgb is needed to carry that
    // into the stylesheet, as the default colour name drops the alpha part.
    QColor faded(QLatin1String(c.ink));
    faded.setAlphaF(0.7);
    names->addWidget(plain(js(stage, "stage_key"), QStringLiteral("stageKey%1").arg(position), 12,
                           false, faded.name(QColor::HexArgb)));
    top->addLayout(names, 1);
    top->addWidget(iconButton(QStringLiteral("edit"), QStringLiteral("Edit"),
                              QStringLiteral("editStage%1").arg(position),
                              [this, stage] { _stage(stage); }));
    top->addWidget(iconButton(
        QStringLiteral("delete"), QStringLiteral("Delete"),
        QStringLiteral("deleteStage%1").arg(position), [this, stage] { _deleteStage(stage); },
        true));
    v->addLayout(top);

    const QStringList roles = workflow::roleCodes(jv(stage, "allowed_roles_json"));
    if (!roles.isEmpty()) {
        auto* line = new QHBoxLayout;
        // At most five badges are drawn; seven roles give five badges and "+2 more". A stage
        // without roles has no such line at all.
        for (int i = 0; i < roles.size() && i < 5; ++i) {
            auto* b = webBadge(workflow::roleLabel(roles[i]));
            b->setObjectName(QStringLiteral("stageRole%1_%2").arg(position).arg(i));
            line->addWidget(b);
        }
        if (roles.size() > 5)
            line->addWidget(grey(QStringLiteral("+%1 more").arg(roles.size() - 5),
                                 QStringLiteral("stageMore%1").arg(position)));
        line->addStretch();
        v->addLayout(line);
    }
    // Counts the lines drawn, not the entries looked at, so the object names of a card run 0, 1, 2
    // without gaps.
    int n = 0;
    for (const Json& t : jl(jv(wf, "transitions"))) {
        // Keeps the transitions that leave this stage. They appear again in the full list below
        // the cards, where the buttons call the same methods.
        if (!t.is_object() || js(t, "from_stage_id") != id)
            continue;
        auto* line = new QHBoxLayout;
        line->addWidget(iconLabel(QStringLiteral("arrow_forward"), QLatin1String(c.ink)));
        line->addWidget(plain(js(t, "transition_name")));
        line->addWidget(
            grey(QStringLiteral("  → ") + workflow::stageName(stages, js(t, "to_stage_id")),
                 QStringLiteral("stageOut%1_%2").arg(position).arg(n)));
        if (jv(t, "requires_approval") == Json(true))
            line->addWidget(iconLabel(QStringLiteral("shield"), QColor(0xD9, 0x77, 0x06)));
        line->addStretch();
        line->addWidget(iconButton(QStringLiteral("edit"), QStringLiteral("Edit"),
                                   QStringLiteral("editStageTransition%1_%2").arg(position).arg(n),
                                   [this, t] { _trans(t); }));
        line->addWidget(iconButton(
            QStringLiteral("delete"), QStringLiteral("Delete"),
            QStringLiteral("deleteStageTransition%1_%2").arg(position).arg(n),
            [this, t] { _deleteTrans(t); }, true));
        v->addLayout(line);
        ++n;
    }
    return card;
}

// Builds the text of the chosen roles and a button that opens the picker. The row stores nothing
// itself: picked writes the answer to the caller's form, and refresh then redraws the dialog,
// which makes a new row from it.
QWidget* WorkflowsScreen::_roleField(const QStringList& roles,
                                     std::function<void(QStringList)> picked,
                                     std::function<void()> refresh, const QString& name) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(
        grey(roles.isEmpty() ? QStringLiteral("None selected") : workflow::roleLabels(roles),
             name + QStringLiteral("Text")),
        1);
    QPointer<WorkflowsScreen> self(this);
    // The roles are captured as they were when the row was built, which is enough because a new
    // choice replaces the row. The guarded pointer covers a press after the screen has gone.
    auto* choose = btn(QStringLiteral("Choose"), [self, roles, picked, refresh] {
        if (!self)
            return;
        pickInto(self, roles, picked, refresh);
    });
    choose->setObjectName(name + QStringLiteral("Choose"));
    h->addWidget(choose);
    return row;
}

// Returns the roles ticked when the picker is confirmed, or the given list unchanged when it
// isn't.
QCoro::Task<QStringList> WorkflowsScreen::_pickRoles(QStringList current) {
    // The boxes change this copy, so leaving the picker unconfirmed has nothing to undo.
    auto working = std::make_shared<QStringList>(current);
    DialogBuilder build = [working](std::function<void()>) -> QWidget* {
        auto* scroll = new QScrollArea;
        scroll->setFixedSize(340, 420);
        scroll->setWidgetResizable(true);
        auto* list = new QWidget;
        auto* v = new QVBoxLayout(list);
        v->setSpacing(2);
        // A code in the given list that the picker doesn't offer gets no box, yet it stays in the
        // working copy and is returned with the rest.
        for (const QString& role : workflow::pickerRoles()) {
            auto* box = new QCheckBox(workflow::roleLabel(role));
            box->setObjectName(QStringLiteral("role_") + role);
            box->setChecked(working->contains(role));
            // Newly ticked roles go to the end, so the result follows the order of ticking. The
            // test keeps a role from entering twice, and removeAll also clears duplicates that
            // came with the given list.
            QObject::connect(box, &QCheckBox::toggled, box, [working, role](bool on) {
                if (on && !working->contains(role))
                    working->append(role);
                else if (!on)
                    working->removeAll(role);
            });
            v->addWidget(box);
        }
        scroll->setWidget(list);
        return scroll;
    };
    DialogOptions options{.width = 380, .name = QStringLiteral("rolePicker")};
    const bool done = co_await confirmed(*this, QStringLiteral("Select roles"), std::move(build),
                                         QStringLiteral("Done"), std::move(options));
    co_return done ? *working : current;
}

// Adds a stage when called without a record and edits the given one otherwise. The two cases
// differ in the starting values, path, HTTP method and texts; form and body are the same.
QCoro::Task<> WorkflowsScreen::_stage(std::optional<Json> stage) {
    QPointer<WorkflowsScreen> self(this);
    const auto wf = _cur();
    if (!wf)
        co_return;
    const JsonList stages = workflow::sortedStages(*wf);
    // The dialog's entries, shared by its callbacks. lastName holds the name before the latest
    // change, from which the key field tells whether its key was derived or typed.
    struct Form {
        TextController name, key, order;
        QStringList roles;
        QString lastName;
    };
    auto form = std::make_shared<Form>();
    if (stage) {
        form->name.setText(js(*stage, "stage_name"));
        form->key.setText(js(*stage, "stage_key"));
        form->roles = workflow::roleCodes(jv(*stage, "allowed_roles_json"));
    }
    // Set from the starting name so that the key can follow during an edit too, as long as the
    // stored key is the one derived from the stored name.
    form->lastName = form->name.text();
    // A new stage is offered the place after the last: with orders 1, 2 and 3 it gets 4. An edited
    // one keeps its stored order unless that is null.
    form->order.setText(stage && !jv(*stage, "sort_order").is_null()
                            ? js(*stage, "sort_order")
                            : QString::number(workflow::nextSortOrder(stages)));
    DialogBuilder build = [this, form](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->addWidget(grey(QStringLiteral("Define a step in the workflow pipeline.")));
        v->addWidget(lbl(QStringLiteral("Stage Name")));
        // The key follows the name until it is typed in itself.
        auto* name =
            tf(form->name, {.hint = QStringLiteral("e.g. Doctor Review"),
                            .onChanged = [form, rebuild](QString text) {
                                // From name "Triage" with key "triage", changing the name to
                                // "Triage 2" finds the key equal to the one derived from the old
                                // name and sets "triage_2". A key of "tri" differs and is left
                                // alone. An emptied key starts to follow again.
                                const QString key = form->key.text();
                                if (key.isEmpty() || key == workflow::stageKey(form->lastName))
                                    form->key.setText(workflow::stageKey(text));
                                // Must come after the comparison above, which needs the previous
                                // name.
                                form->lastName = text;
                                rebuild();
                            }});
        name->setObjectName(QStringLiteral("stageNameField"));
        v->addWidget(name);
        v->addWidget(lbl(QStringLiteral("Stage Key (unique identifier)")));
        auto* key = tf(form->key, {.hint = QStringLiteral("e.g. doctor_review"),
                                   .onChanged = [rebuild](QString) { rebuild(); }});
        key->setObjectName(QStringLiteral("stageKeyField"));
        v->addWidget(key);
        v->addWidget(lbl(QStringLiteral("Sort Order")));
        auto* order = tf(form->order, {.number = true});
        order->setObjectName(QStringLiteral("stageOrderField"));
        v->addWidget(order);
        v->addWidget(lbl(QStringLiteral("Allowed Roles (leave empty = all roles)")));
        // The picked roles go to the shared form, where both the next drawing of the dialog and
        // the save action read them.
        v->addWidget(_roleField(
            form->roles, [form](QStringList roles) { form->roles = roles; }, rebuild,
            QStringLiteral("stageRoles")));
        return box;
    };
    // An existing stage is addressed by its own id, a new one is posted below its workflow. The
    // path is fixed before the dialog opens, so selecting another workflow meanwhile can't
    // redirect the save.
    const QString path =
        stage ? QStringLiteral("/api/admin/workflow-stages/") + pathSegment(idOf(*stage))
              : QStringLiteral("/api/admin/workflows/") + pathSegment(idOf(*wf)) +
                    QStringLiteral("/stages");
    const QString method = stage ? QStringLiteral("PATCH") : QStringLiteral("POST");
    Action save = [this, form, path, method]() -> QCoro::Task<> {
        // An empty choice is sent as null, not as an empty array; the field's label tells the user
        // that this means all roles.
        Json roles = nullptr;
        if (!form->roles.isEmpty()) {
            roles = Json::array();
            for (const QString& r : form->roles)
                roles.push_back(r.toStdString());
        }
        // The key is normalised once more because it may have been typed by hand: "Doctor Review"
        // goes out as "doctor_review". An order that is no whole number goes as 0.
        const Json body = {{"stageKey", workflow::stageKey(form->key.text()).toStdString()},
                           {"stageName", form->name.text().trimmed().toStdString()},
                           {"sortOrder", workflow::sortOrderToSend(form->order.text())},
                           {"allowedRolesJson", roles}};
        co_await call(method, path, body);
    };
    // Name and key must both hold more than blanks; the order isn't tested, since unreadable text
    // has a value to send.
    DialogOptions options{.enabled = [form] {
        return !form->name.text().trimmed().isEmpty() && !form->key.text().trimmed().isEmpty();
    }};
    const QString title = stage ? QStringLiteral("Edit Stage") : QStringLiteral("Add Stage");
    const QString okLabel = stage ? QStringLiteral("Update Stage") : QStringLiteral("Add Stage");
    const bool ok =
        co_await dialog(title, std::move(build), okLabel, std::move(save), std::move(options));
    if (!ok || !self)
        co_return;
    toast(stage ? QStringLiteral("Stage updated") : QStringLiteral("Stage added"));
    co_await _loadWf();
}

// Asks first, as the server's data for the stage goes with it, and reloads after success so that
// the remaining cards are renumbered.
QCoro::Task<> WorkflowsScreen::_deleteStage(Json stage) {
    QPointer<WorkflowsScreen> self(this);
    if (!co_await _confirm(QStringLiteral("Delete Stage? This permanently deletes the stage and "
                                          "all its transitions. Active workflow instances may be "
                                          "affected.")) ||
        !self)
        co_return;
    // The path is built from the record passed in, so a changed selection during the question has
    // no effect on what is deleted.
    const QString path = QStringLiteral("/api/admin/workflow-stages/") + pathSegment(idOf(stage));
    Action remove = [this, path]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), path);
    };
    if (co_await run(std::move(remove), QStringLiteral("Stage deleted")) && self)
        co_await _loadWf();
}

// Works like _stage: without a record it adds a transition to the selected workflow, with one it
// edits that transition.
QCoro::Task<> WorkflowsScreen::_trans(std::optional<Json> transition) {
    QPointer<WorkflowsScreen> self(this);
    const auto wf = _cur();
    if (!wf)
        co_return;
    const JsonList stages = workflow::sortedStages(*wf);
    // An empty from or to means that no stage is chosen yet, which is the id of the placeholder
    // entry in the two lists.
    struct Form {
        QString from, to;
        TextController label;
        bool approval = false;
        QStringList roles;
    };
    auto form = std::make_shared<Form>();
    if (transition) {
        form->from = js(*transition, "from_stage_id");
        form->to = js(*transition, "to_stage_id");
        form->label.setText(js(*transition, "transition_name"));
        form->approval = jv(*transition, "requires_approval") == Json(true);
        form->roles = workflow::roleCodes(jv(*transition, "approver_roles_json"));
    }
    // Holds its own copy of the stages, so the choices stay the same while the dialog is open even
    // if the list is reloaded behind it.
    DialogBuilder build = [this, form, stages](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->addWidget(grey(QStringLiteral("Define how work moves between stages.")));
        Options all = {{QString(), QStringLiteral("Select stage…")}};
        for (const Json& s : stages)
            all.append({idOf(s), js(s, "stage_name")});
        v->addWidget(lbl(QStringLiteral("From Stage")));
        // Choosing a From stage redraws the dialog because the To choices below depend on it.
        auto* from = dd(form->from, all, [form, rebuild](QString value) {
            form->from = value;
            rebuild();
        });
        from->setObjectName(QStringLiteral("fromStage"));
        v->addWidget(from);
        // Leaves out the chosen From stage but keeps the placeholder. With stages A, B and C and
        // From set to A, the list offers the placeholder, B and C.
        Options rest;
        for (const auto& o : all)
            if (o.first.isEmpty() || o.first != form->from)
                rest.append(o);
        v->addWidget(lbl(QStringLiteral("To Stage")));
        auto* to = dd(form->to, rest, [form, rebuild](QString value) {
            form->to = value;
            rebuild();
        });
        to->setObjectName(QStringLiteral("toStage"));
        v->addWidget(to);
        v->addWidget(lbl(QStringLiteral("Transition Label")));
        auto* label =
            tf(form->label, {.hint = QStringLiteral("e.g. Approve, Escalate, Return for Revision"),
                             .onChanged = [rebuild](QString) { rebuild(); }});
        label->setObjectName(QStringLiteral("transitionLabel"));
        v->addWidget(label);
        auto* ask = new QCheckBox(QStringLiteral("Requires Approval"));
        ask->setObjectName(QStringLiteral("requiresApproval"));
        ask->setChecked(form->approval);
        // Redraws because the approver field below exists only while the box is ticked. Unticking
        // leaves the picked roles in the form, so ticking again brings them back.
        QObject::connect(ask, &QCheckBox::toggled, ask, [form, rebuild](bool on) {
            form->approval = on;
            rebuild();
        });
        v->addWidget(ask);
        v->addWidget(grey(QStringLiteral("Stage moves via this transition will pause for "
                                         "authorisation.")));
        if (form->approval) {
            v->addWidget(lbl(QStringLiteral("Approver Roles (empty = any admin)")));
            v->addWidget(_roleField(
                form->roles, [form](QStringList roles) { form->roles = roles; }, rebuild,
                QStringLiteral("approverRoles")));
        }
        return box;
    };
    // As with stages, an edit goes to the transition's own id and an addition goes below the
    // workflow.
    const QString path = transition ? QStringLiteral("/api/admin/workflow-transitions/") +
                                          pathSegment(idOf(*transition))
                                    : QStringLiteral("/api/admin/workflows/") +
                                          pathSegment(idOf(*wf)) + QStringLiteral("/transitions");
    const QString method = transition ? QStringLiteral("PATCH") : QStringLiteral("POST");
    Action save = [this, form, path, method]() -> QCoro::Task<> {
        // Roles belong to a transition that asks for approval: unticked, none are sent.
        Json roles = nullptr;
        if (form->approval && !form->roles.isEmpty()) {
            roles = Json::array();
            for (const QString& r : form->roles)
                roles.push_back(r.toStdString());
        }
        const Json body = {{"fromStageId", form->from.toStdString()},
                           {"toStageId", form->to.toStdString()},
                           {"transitionName", form->label.text().trimmed().toStdString()},
                           {"requiresApproval", form->approval},
                           {"approverRolesJson", roles}};
        co_await call(method, path, body);
    };
    // Both ends must be chosen and the label must hold more than blanks before the dialog can be
    // confirmed; the approver roles may stay empty.
    DialogOptions options{.enabled = [form] {
        return !form->from.isEmpty() && !form->to.isEmpty() &&
               !form->label.text().trimmed().isEmpty();
    }};
    const QString title =
        transition ? QStringLiteral("Edit Transition") : QStringLiteral("Add Transition");
    const QString okLabel =
        transition ? QStringLiteral("Update Transition") : QStringLiteral("Add Transition");
    const bool ok =
        co_await dialog(title, std::move(build), okLabel, std::move(save), std::move(options));
    if (!ok || !self)
        co_return;
    toast(transition ? QStringLiteral("Transition updated") : QStringLiteral("Transition added"));
    co_await _loadWf();
}

// Same course as _deleteStage, for a single transition: question, request, then a reload after
// success.
QCoro::Task<> WorkflowsScreen::_deleteTrans(Json transition) {
    QPointer<WorkflowsScreen> self(this);
    if (!co_await _confirm(QStringLiteral("Delete Transition? This removes the transition rule "
                                          "between stages.")) ||
        !self)
        co_return;
    const QString path =
        QStringLiteral("/api/admin/workflow-transitions/") + pathSegment(idOf(transition));
    Action remove = [this, path]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), path);
    };
    if (co_await run(std::move(remove), QStringLiteral("Transition deleted")) && self)
        co_await _loadWf();
}

// ---- Instances and approvals ----

QWidget* WorkflowsScreen::_instancesTab() {
    // Draws the rows of the last successful load and offers no actions on them. Before the first
    // reply the list is empty too, so the empty text also shows while that load is running.
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->addWidget(plain(QStringLiteral("Live Workflow Instances"), {}, 15, true));
    if (instances.isEmpty()) {
        v->addWidget(
            grey(QStringLiteral("No workflow instances found."), QStringLiteral("noInstances")));
        return webCard(box);
    }
    QList<QList<QWidget*>> lines;
    for (const Json& i : instances) {
        // An instance without a current stage gets a dash, since a badge around empty text would
        // look like a stray mark.
        const QString stage = js(i, "current_stage_name");
        lines.append({plain(js(i, "workflow_name"), {}, 13, true),
                      plain(workflow::entityTypeLabel(js(i, "entity_type"))),
                      stage.isEmpty() ? plain(QStringLiteral("—")) : webBadge(stage), statusOf(i),
                      plain(jd(jv(i, "created_at"), {.time = true}))});
    }
    // The five width weights, the five headings and the five cells of a line go together by
    // position, so a new column needs an entry in all three.
    v->addWidget(webTable(QString(), {3, 2, 2, 2, 2},
                          {QStringLiteral("Workflow"), QStringLiteral("Entity Type"),
                           QStringLiteral("Current Stage"), QStringLiteral("Status"),
                           QStringLiteral("Started")},
                          lines));
    return webCard(box);
}

// Returns the text controller for one approval's notes, making it on first request. Keeping it by
// approval id lets half-typed notes survive redraws and reloads and stay with their approval when
// cards move. The table holds pointers, so the reference stays valid when more entries are added.
TextController& WorkflowsScreen::_notesOf(const QString& approvalId) {
    auto it = notes.find(approvalId);
    if (it == notes.end())
        it = notes.insert(approvalId, new TextController(QString(), this));
    return **it;
}

// Draws one card per pending approval with its notes field and the two decisions. Object names use
// the card's index, while the notes are tied to the approval's id.
QWidget* WorkflowsScreen::_approvalsTab() {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    QString title = QStringLiteral("Pending Approvals");
    if (!approvals.isEmpty())
        title += QStringLiteral(" (%1)").arg(approvals.size());
    v->addWidget(plain(title, {}, 15, true));
    if (approvals.isEmpty())
        v->addWidget(grey(QStringLiteral("No pending approvals — all clear!"),
                          QStringLiteral("noApprovals")));
    for (int n = 0; n < approvals.size(); ++n) {
        // Copied so that the two buttons act on this approval even if the list has been replaced
        // by the time they are pressed.
        const Json a = approvals[n];
        const QString id = idOf(a);
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("approvalCard%1").arg(n));
        card->setStyleSheet(QStringLiteral("QFrame#approvalCard%1{border:1px solid #D3DEEF;"
                                           "border-radius:8px;}")
                                .arg(n));
        auto* c = new QVBoxLayout(card);
        auto* top = hbox({webBadge(js(a, "entity_type"))});
        top->layout()->addWidget(statusOf(a));
        c->addWidget(top);
        // Rich text is needed for the bold part, so the address is escaped: a "<" or "&" in it
        // then shows as typed and isn't read as markup.
        auto* by = new QLabel;
        by->setTextFormat(Qt::RichText);
        by->setText(QStringLiteral("Requested by <b>") +
                    js(a, "requested_by_email").toHtmlEscaped() + QStringLiteral("</b>"));
        c->addWidget(by);
        c->addWidget(grey(jd(jv(a, "created_at"), {.time = true})));
        const QStringList roles = workflow::roleCodes(jv(a, "approver_roles_json"));
        if (!roles.isEmpty())
            c->addWidget(grey(QStringLiteral("Approvers: ") + workflow::roleLabels(roles),
                              QStringLiteral("approvers%1").arg(n)));
        // Takes the stored controller, so the field opens with whatever was typed before the last
        // redraw.
        auto* field =
            tf(_notesOf(id), {.hint = QStringLiteral("Decision notes (optional)…"), .lines = 2});
        field->setObjectName(QStringLiteral("approvalNotes%1").arg(n));
        c->addWidget(field);
        auto* approve = btn(QStringLiteral("Approve"), [this, a] { _decide(a, true); },
                            {.color = QColor(0x16, 0xA3, 0x4A), .icon = QStringLiteral("check")});
        approve->setObjectName(QStringLiteral("approve%1").arg(n));
        auto* reject = btn(QStringLiteral("Reject"), [this, a] { _decide(a, false); },
                           {.danger = true, .icon = QStringLiteral("cancel")});
        reject->setObjectName(QStringLiteral("reject%1").arg(n));
        c->addWidget(hbox({approve, reject}));
        v->addWidget(card);
    }
    return webCard(box);
}

// Sends an approval or a rejection; the two differ in the end of the path and the success text.
// After success the pending list is loaded again, while a failure keeps the card and its notes for
// another try.
QCoro::Task<> WorkflowsScreen::_decide(Json approval, bool approve) {
    QPointer<WorkflowsScreen> self(this);
    const QString id = idOf(approval);
    // Read before the request starts, so the notes sent are those present at the press, whatever
    // is typed afterwards.
    const QString typed = _notesOf(id).text();
    const QString path = QStringLiteral("/api/approvals/") + pathSegment(id) +
                         (approve ? QStringLiteral("/approve") : QStringLiteral("/reject"));
    Action send = [this, path, typed]() -> QCoro::Task<> {
        // An empty field is sent as null instead of an empty text; notes of blanks alone go out as
        // typed.
        const Json body = {{"decisionNotes", typed.isEmpty() ? Json() : Json(typed.toStdString())}};
        co_await call(QStringLiteral("POST"), path, body);
    };
    const QString okText =
        approve ? QStringLiteral("Approved successfully") : QStringLiteral("Rejected");
    if (co_await run(std::move(send), okText) && self)
        co_await _loadAppr();
}
