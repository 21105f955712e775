/*
 * Shows a filtered task list on the left and the selected task with its comments on the right.
 * Both sides are redrawn together by rebuild() from the members, so handlers change members first
 * and redraw after. _init() picks a site and calls _load(), and each filter change calls _load()
 * again; selecting a task keeps a copy in selected and fetches its comments. List and comment
 * requests are numbered separately, so a late reply to one cannot overwrite newer data of the same
 * kind. Status changes and posted comments go to the server first and are followed by a fresh
 * fetch.
 */
#include "screens/operations/tasks_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/operations/sla_ui.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tasks {

// Returns empty text for anything that is not a readable ISO date, so a malformed value shows as
// blank. The type check comes first because get<std::string>() throws on other JSON types.
QString dateText(const Json& value) {
    if (!value.is_string())
        return {};
    const auto at = parseIsoDateTime(QString::fromStdString(value.get<std::string>()));
    if (!at)
        return {};
    return dayDateTime(*at);
}

bool mayStart(const QString& status) {
    return status != QLatin1String("IN_PROGRESS") && status != QLatin1String("DONE");
}

bool mayFinish(const QString& status) {
    return status != QLatin1String("DONE");
}

QString listPath(bool assignedToMe, const std::optional<QString>& siteId, const QString& status,
                 const QString& priority) {
    QString path = QStringLiteral("/api/tasks?assignedToMe=") +
                   (assignedToMe ? QStringLiteral("1") : QStringLiteral("0"));
    if (siteId)
        path += QStringLiteral("&siteId=") + queryValue(*siteId);
    // "ALL" exists only in the dropdowns and is not sent; the absence of the parameter stands for
    // it.
    if (status != QLatin1String("ALL"))
        path += QStringLiteral("&status=") + queryValue(status);
    if (priority != QLatin1String("ALL"))
        path += QStringLiteral("&priority=") + queryValue(priority);
    return path;
}

} // namespace tasks

namespace {
// Serves both as the dropdown's choices and as the wording of status badges, so a label changed
// here changes in both places.
const Options kStatusFilter = {{QStringLiteral("ALL"), QStringLiteral("All Statuses")},
                               {QStringLiteral("TODO"), QStringLiteral("To Do")},
                               {QStringLiteral("IN_PROGRESS"), QStringLiteral("In Progress")},
                               {QStringLiteral("DONE"), QStringLiteral("Done")}};
const Options kPriorityFilter = {{QStringLiteral("ALL"), QStringLiteral("All Priorities")},
                                 {QStringLiteral("HIGH"), QStringLiteral("High")},
                                 {QStringLiteral("MEDIUM"), QStringLiteral("Medium")},
                                 {QStringLiteral("LOW"), QStringLiteral("Low")}};

// A code in the words of its filter, else in words.
QString filterWord(const Options& filter, const QString& code) {
    for (const auto& [value, label] : filter)
        if (value == code)
            return label;
    // Reached by codes that are not in the table, for priorities as well as statuses, since
    // _card() uses this function for both.
    return statusWord(code);
}

// Ids are compared and put into paths as text, so every place that matches a task goes through
// here.
QString idOf(const Json& r) {
    return jsonText(jv(r, "id"));
}

// Wraps a widget in a padded frame with its own style. The name doubles as the style selector, so
// an unnamed box still gets "taskBox".
QFrame* box(QWidget* child, const QString& style, const QString& name = {}) {
    auto* frame = new QFrame;
    if (!name.isEmpty())
        frame->setObjectName(name);
    const QString id = name.isEmpty() ? QStringLiteral("taskBox") : name;
    frame->setObjectName(id);
    // The rule is bound to the frame's name so that borders and backgrounds stay on the frame.
    // Labels inside are QFrames too and would each get a border from a bare QFrame rule.
    frame->setStyleSheet(QStringLiteral("QFrame#%1{%2}").arg(id, style));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(12, 10, 12, 10);
    v->addWidget(child);
    return frame;
}

QLabel* glyph(const QString& icon, int px, const QColor& color) {
    auto* l = new QLabel;
    l->setPixmap(kitPixmap(icon, px, color));
    return l;
}
} // namespace

QString tasks::statusText(const QString& status) {
    return filterWord(kStatusFilter, status);
}

// _page must be set before rebuild(), which clears and fills it. The first draw happens before any
// reply, and _init() then runs on by itself because a QCoro::Task starts without being awaited.
TasksScreen::TasksScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("TasksScreen"));
    _page = opsui::scrollPage(this, kPageMargin);
    rebuild();
    _init();
}

// Takes the first site returned as the one to list tasks for. With no sites, siteId is unset and
// listPath() omits the parameter.
QCoro::Task<> TasksScreen::_init() {
    QPointer<TasksScreen> self(this);
    try {
        const Json reply = co_await api.listSites();
        if (!self)
            co_return;
        const JsonList sites = rows(reply);
        if (sites.isEmpty())
            siteId.reset();
        else
            siteId = jsonText(jv(sites.first(), "id"));
    } catch (...) {
        // without a site the tasks are asked for without one
    }
    // Placed after the try block since co_await is not allowed in a catch handler; the tasks are
    // loaded even when the sites could not be.
    if (self)
        co_await _load();
}

// Redraws at once in the loading state, then again when the request ends. A failure sets the
// message and leaves the previous tasks in taskList.
QCoro::Task<> TasksScreen::_load() {
    QPointer<TasksScreen> self(this);
    const quint64 ticket = ++_listTicket;
    loading = true;
    rebuild();
    // The path is fixed here from the filters of this moment; later changes start a load of their
    // own.
    const QString path = tasks::listPath(assignedToMe, siteId, statusFilter, priorityFilter);
    Action fetch = [this, self, path, ticket]() -> QCoro::Task<> {
        const Json reply = co_await api.getList(path);
        // Only the reply to the latest request fills the list.
        if (self && ticket == _listTicket) {
            taskList = rows(reply);
            message.reset();
        }
    };
    // Errors of superseded requests are dropped by the same ticket rule as replies.
    std::function<void(QString)> onError = [self, ticket](QString text) {
        if (self && ticket == self->_listTicket)
            self->message = text;
    };
    co_await attempt(this, std::move(fetch), std::move(onError));
    // An outdated load stops without clearing loading. If loads 3 and 4 overlap and 3 ends first,
    // the list keeps saying "Loading tasks..." until 4 is done.
    if (!self || ticket != _listTicket)
        co_return;
    loading = false;
    rebuild();
}

QCoro::Task<> TasksScreen::_loadComments(QString id) {
    QPointer<TasksScreen> self(this);
    // Counted apart from the list's tickets, so reloading the list does not discard a comment
    // reply still under way.
    const quint64 ticket = ++_commentTicket;
    Action fetch = [this, self, id, ticket]() -> QCoro::Task<> {
        const Json reply = co_await api.getList(QStringLiteral("/api/tasks/") + pathSegment(id) +
                                                QStringLiteral("/comments"));
        // The ticket drops replies overtaken by a newer request, and the id check keeps the
        // comments of one task from appearing under another. selected can also be empty, hence the
        // test before it is read.
        if (self && ticket == _commentTicket && selected && idOf(*selected) == id)
            comments = rows(reply);
    };
    std::function<void(QString)> onError = [self](QString text) {
        if (self)
            self->message = text;
    };
    co_await attempt(this, std::move(fetch), std::move(onError));
    // Runs after success and failure alike: one shows the comments, the other the message.
    if (self)
        rebuild();
}

// Sends the typed comment for the selected task. Blank text or no selection ends it quietly, even
// if the button was somehow enabled.
QCoro::Task<> TasksScreen::_post() {
    QPointer<TasksScreen> self(this);
    if (comment.text().trimmed().isEmpty() || !selected)
        co_return;
    // Id and text are copied before the wait, because the user may select another task or go on
    // typing while the request runs.
    const QString id = idOf(*selected);
    // Trimming is used only for the blank check; the text is sent with its spaces and line breaks
    // as typed.
    const QString text = comment.text();
    Action send = [this, id, text]() -> QCoro::Task<> {
        Json body{{"body", text.toStdString()}};
        co_await api.postJson(QStringLiteral("/api/tasks/") + pathSegment(id) +
                                  QStringLiteral("/comments"),
                              std::move(body));
    };
    std::function<void(QString)> onError = [self](QString failure) {
        if (self)
            self->message = failure; // the typed comment stays
    };
    const bool ok = co_await attempt(this, std::move(send), std::move(onError));
    if (!self)
        co_return;
    if (!ok) {
        rebuild();
        co_return;
    }
    // Cleared only once the server has accepted the comment. The redraw then shows an empty field
    // with a disabled button, and the reload brings the new comment into the list.
    comment.clear();
    rebuild();
    co_await _loadComments(id);
}

// Sends the new status and updates the page only after it was accepted, so a refused change leaves
// the old status visible with the error message.
QCoro::Task<> TasksScreen::_setStatus(QString id, QString status) {
    QPointer<TasksScreen> self(this);
    Action send = [this, id, status]() -> QCoro::Task<> {
        Json body{{"status", status.toStdString()}};
        co_await api.patchJson(QStringLiteral("/api/tasks/") + pathSegment(id), std::move(body));
    };
    std::function<void(QString)> onError = [self](QString failure) {
        if (self)
            self->message = failure;
    };
    const bool ok = co_await attempt(this, std::move(send), std::move(onError));
    if (!self)
        co_return;
    if (!ok) {
        rebuild();
        co_return;
    }
    message = QStringLiteral("Task updated");
    // selected is a copy, and _load() replaces taskList without touching it. The new status must
    // be written here, or the detail pane would keep the old one and its buttons. The id check
    // covers a selection that changed during the request.
    if (selected && idOf(*selected) == id)
        (*selected)["status"] = status.toStdString();
    rebuild();
    // Fetches the list again because the new status may take the task out of the current filter;
    // the detail pane still shows it from its copy.
    co_await _load();
}

// Switches the detail pane to the task at once, using the fields the list already has, while the
// comments follow later.
void TasksScreen::_select(const Json& task) {
    selected = task;
    // Emptied before the redraw so that the previous task's comments do not show under this one.
    comments.clear();
    rebuild();
    _loadComments(idOf(task));
}

QWidget* TasksScreen::_card(const Json& task, int index) {
    QPointer<TasksScreen> self(this);
    // Compared by id, not by object, because each load brings new records while selected keeps the
    // older copy.
    const bool isSelected = selected && idOf(*selected) == idOf(task);
    const QString priority = js(task, "priority");
    // The light badge is the default for LOW and for codes not tested below; HIGH turns red and
    // MEDIUM blue.
    BadgeOptions colours{QColor(0xE2, 0xE8, 0xF0), Theme::ink, false};
    if (priority == QLatin1String("HIGH"))
        colours = {QColor(0xDC, 0x26, 0x26), Qt::white, false};
    else if (priority == QLatin1String("MEDIUM"))
        colours = {QColor(0x25, 0x63, 0xEB), Qt::white, false};
    auto* title = opsui::text(js(task, "title"), 14, 600, QColor(), QStringLiteral("taskTitle"));
    // Limits the title to about two lines, with 2 pixels to spare: at a line spacing of 17 the
    // limit is 36 pixels. A longer title is cut off, so that cards stay of similar height.
    title->setMaximumHeight(QFontMetrics(title->font()).lineSpacing() * 2 + 2);
    const Json& due = jv(task, "due_at");
    // Null reads "No deadline", whereas a date that cannot be parsed shows as blank.
    const QString dueText = due.is_null() ? QStringLiteral("No deadline") : tasks::dateText(due);
    auto* body = opsui::column(
        {opsui::row({title, webBadge(filterWord(kPriorityFilter, priority), colours)}, 8, 0),
         opsui::row({glyph(QStringLiteral("schedule"), 14, Theme::muted),
                     opsui::grey(dueText, 12, QStringLiteral("taskDue")),
                     webBadge(tasks::statusText(js(task, "status")), Theme::grey)},
                    6, 1)},
        6);
    const QString name = QStringLiteral("taskCard%1").arg(index);
    auto* card = box(body,
                     isSelected ? QStringLiteral("background:#EFF6FF;border:1px solid "
                                                 "#2563EB;border-radius:8px;")
                                : QStringLiteral("background:white;border:1px solid "
                                                 "#D3DEEF;border-radius:8px;"),
                     name);
    // Exposes the state to code that inspects the widget; the highlight itself comes from the
    // style chosen above.
    card->setProperty("selected", isSelected);
    card->setCursor(Qt::PointingHandCursor);
    // The handler keeps its own copy of the task, so it does not depend on taskList, which a load
    // may replace.
    onClick(card, [self, task] {
        if (self)
            self->_select(task);
    });
    return card;
}

QWidget* TasksScreen::_left() {
    QPointer<TasksScreen> self(this);
    auto* mine = WebKit::btn(assignedToMe ? QStringLiteral("Yes") : QStringLiteral("No"),
                             [self] {
                                 if (!self)
                                     return;
                                 // The flag is flipped before both calls: rebuild() reads it for
                                 // the button's word and colour, _load() for the request.
                                 self->assignedToMe = !self->assignedToMe;
                                 self->rebuild();
                                 self->_load();
                             },
                             {.primary = assignedToMe});
    mine->setObjectName(QStringLiteral("assignedToMe"));
    auto* status = WebKit::dd(statusFilter, kStatusFilter, [self](QString v) {
        // An empty selection is ignored; "ALL" is the value that removes the filter.
        if (!self || v.isEmpty())
            return;
        self->statusFilter = v;
        self->_load();
    });
    status->setObjectName(QStringLiteral("taskStatusFilter"));
    auto* priority = WebKit::dd(priorityFilter, kPriorityFilter, [self](QString v) {
        if (!self || v.isEmpty())
            return;
        self->priorityFilter = v;
        self->_load();
    });
    priority->setObjectName(QStringLiteral("taskPriorityFilter"));
    auto* filters = webCard(
        opsui::column({opsui::row({glyph(QStringLiteral("filter_list"), 18, Theme::ink),
                                   opsui::text(QStringLiteral("Filters"), 15, 600)}),
                       opsui::row({opsui::text(QStringLiteral("Assigned to Me")), mine}, 8, 0),
                       opsui::grey(QStringLiteral("Status")), status,
                       opsui::grey(QStringLiteral("Priority")), priority},
                      8),
        16);
    QList<QWidget*> parts{filters};
    // While a load runs the old cards are hidden, so tasks from the previous filter are not taken
    // for the new result. "No tasks found" thus appears only once no load is pending.
    if (loading) {
        parts << opsui::grey(QStringLiteral("Loading tasks..."), 13,
                             QStringLiteral("tasksLoading"));
    } else if (taskList.isEmpty()) {
        parts << box(opsui::grey(QStringLiteral("No tasks found"), 13),
                     QStringLiteral("background:#F1F5F9;border-radius:8px;"),
                     QStringLiteral("noTasks"));
    } else {
        for (int i = 0; i < taskList.size(); ++i)
            parts << _card(taskList[i], i);
    }
    auto* column = opsui::column(parts, 10);
    return column;
}

// Builds the detail pane from selected, or a hint when nothing is selected. In the first case no
// comment field or post button is created.
QWidget* TasksScreen::_right() {
    QPointer<TasksScreen> self(this);
    if (!selected) {
        auto* empty = opsui::column(
            {glyph(QStringLiteral("chat_bubble_outline"), 40, QColor(0xCB, 0xD5, 0xE1)),
             opsui::grey(QStringLiteral("Select a task to view details and comments"), 13)},
            8);
        auto* frame = box(empty,
                          QStringLiteral("background:white;border:1px solid "
                                         "#D3DEEF;border-radius:8px;"),
                          QStringLiteral("noTaskSelected"));
        frame->setFixedHeight(360);
        // Centred in the box: the icon over the hint.
        for (auto* label : empty->findChildren<QLabel*>())
            label->setAlignment(Qt::AlignCenter);
        // The cast holds because box() gives its frame a QVBoxLayout; changing the layout there
        // means changing this line too.
        static_cast<QVBoxLayout*>(frame->layout())->setAlignment(empty, Qt::AlignCenter);
        return frame;
    }
    const Json& t = *selected;
    const QString status = js(t, "status");
    // The button handlers below capture this copy. They run later, when selected may hold another
    // task or have been replaced.
    const QString id = idOf(t);
    QList<QWidget*> headActions;
    if (tasks::mayStart(status)) {
        auto* start = WebKit::btn(QStringLiteral("Start Task"),
                                  [self, id] {
                                      if (self)
                                          self->_setStatus(id, QStringLiteral("IN_PROGRESS"));
                                  },
                                  {.primary = true});
        start->setObjectName(QStringLiteral("startTask"));
        headActions << start;
    }
    if (tasks::mayFinish(status)) {
        auto* done =
            WebKit::btn(QStringLiteral("Mark Done"),
                        [self, id] {
                            if (self)
                                self->_setStatus(id, QStringLiteral("DONE"));
                        },
                        {.color = QColor(0x15, 0x80, 0x3D), .icon = QStringLiteral("check")});
        done->setObjectName(QStringLiteral("markDone"));
        headActions << done;
    }
    auto* entityId = opsui::grey(js(t, "entity_id"), 12, QStringLiteral("taskEntityId"));
    // Labels from opsui wrap by default; the id should stay on one line.
    entityId->setWordWrap(false);
    entityId->setFont([&] {
        QFont f = entityId->font();
        f.setFamily(QStringLiteral("monospace"));
        // If no family called "monospace" is installed, the hint makes Qt choose another
        // fixed-width font.
        f.setStyleHint(QFont::Monospace);
        return f;
    }());
    auto* head = new QWidget;
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(
        opsui::column(
            {opsui::row({webBadge(js(t, "entity_type"),
                                  BadgeOptions{QColor(0x25, 0x63, 0xEB), Qt::white, false}),
                         entityId}),
             opsui::text(js(t, "title"), 20, 600, QColor(), QStringLiteral("taskDetailTitle"))},
            6),
        1);
    for (QWidget* w : headActions)
        h->addWidget(w, 0, Qt::AlignTop);
    QList<QWidget*> parts{box(head, QStringLiteral("background:#F8FAFC;border-radius:8px;"))};
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:#D3DEEF;"));
    parts << divider;
    parts << opsui::text(QStringLiteral("D E S C R I P T I O N"), 11, 600, Theme::muted);
    const QString description = js(t, "description");
    parts << opsui::text(description.isEmpty() ? QStringLiteral("No description provided.")
                                               : description,
                         13, 400, QColor(), QStringLiteral("taskDescription"));
    // Makes one caption-over-value pair for the grid; the name goes to the value label, not to the
    // caption.
    const auto cell = [](const QString& label, const QString& value, const QString& name) {
        return opsui::column(
            {opsui::grey(label.toUpper(), 11), opsui::text(value, 13, 500, QColor(), name)}, 2);
    };
    // The person comes first, then the role: a task with no e-mail but the role "NURSE" shows
    // NURSE, and one with neither shows "Unassigned".
    QString assigned = js(t, "assigned_to_email");
    if (assigned.isEmpty())
        assigned = js(t, "assigned_role");
    if (assigned.isEmpty())
        assigned = QStringLiteral("Unassigned");
    const Json& due = jv(t, "due_at");
    // Four cells, two a row, each column half the width.
    auto* grid = new QWidget;
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setHorizontalSpacing(24);
    cells->setVerticalSpacing(10);
    cells->setColumnStretch(0, 1);
    cells->setColumnStretch(1, 1);
    cells->addWidget(cell(QStringLiteral("Created By"), js(t, "created_by_email"),
                          QStringLiteral("taskCreatedBy")),
                     0, 0);
    cells->addWidget(
        cell(QStringLiteral("Assigned To"), assigned, QStringLiteral("taskAssignedTo")), 0, 1);
    cells->addWidget(
        cell(QStringLiteral("Status"), tasks::statusText(status), QStringLiteral("taskStatus")), 1,
        0);
    cells->addWidget(cell(QStringLiteral("Due Date"),
                          due.is_null() ? QStringLiteral("Not set") : tasks::dateText(due),
                          QStringLiteral("taskDueDate")),
                     1, 1);
    parts << box(grid, QStringLiteral("background:#F8FAFC;border-radius:8px;"));
    parts << opsui::row({glyph(QStringLiteral("chat"), 16, Theme::ink),
                         opsui::text(QStringLiteral("Comments (%1)").arg(comments.size()), 14, 600,
                                     QColor(), QStringLiteral("commentsCount"))});
    for (int i = 0; i < comments.size(); ++i) {
        const Json& c = comments[i];
        const QString who =
            js(c, "author_first_name") + QStringLiteral(" ") + js(c, "author_last_name");
        parts << box(opsui::column({opsui::row({opsui::text(who, 13, 700, QColor(0x1D, 0x4E, 0xD8)),
                                                opsui::grey(tasks::dateText(jv(c, "created_at")))},
                                               8, 0),
                                    opsui::text(js(c, "body"), 13, 400, QColor(),
                                                QStringLiteral("commentBody%1").arg(i))},
                                   4),
                     QStringLiteral("background:#F8FAFC;border-radius:6px;"),
                     QStringLiteral("comment%1").arg(i));
    }
    // The text lives in the member comment, so a half-written comment survives the many redraws,
    // such as those caused by a list reload.
    auto* field = WebKit::tf(comment, {.hint = QStringLiteral("Add a comment..."), .lines = 3});
    field->setObjectName(QStringLiteral("commentInput"));
    field->setMinimumHeight(64);
    field->setMaximumHeight(110);
    parts << field;
    _postButton = WebKit::btn(QStringLiteral("Post Comment"),
                              [self] {
                                  if (self)
                                      self->_post();
                              },
                              {.primary = true});
    _postButton->setObjectName(QStringLiteral("postComment"));
    // Needed besides the connection below, because textChanged reports later edits only. After a
    // redraw with a draft present, the button must start out enabled.
    _postButton->setEnabled(!comment.text().trimmed().isEmpty());
    QPointer<QPushButton> post(_postButton);
    // Applies the same blank test as _post(). The button is the context object, so the connection
    // ends when a redraw destroys it; comment outlives the buttons and would otherwise gather one
    // handler per redraw.
    connect(&comment, &TextController::textChanged, _postButton, [post](const QString& text) {
        if (post)
            post->setEnabled(!text.trimmed().isEmpty());
    });
    parts << _postButton;
    auto* card = webCard(opsui::column(parts, 12), 16);
    card->setObjectName(QStringLiteral("taskDetail"));
    return card;
}

// Replaces the entire page, so no widget pointer from before the call should be used afterwards.
// _right() sets _postButton anew whenever a task is selected.
void TasksScreen::rebuild() {
    clearLayout(_page);
    _page->addWidget(pageHeader(QStringLiteral("Tasks")));
    auto* bar = messageBar(message);
    bar->setObjectName(QStringLiteral("tasksMessage"));
    _page->addWidget(bar);
    auto* columns = new QWidget;
    auto* h = new QHBoxLayout(columns);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(24);
    // The stretch factors 1 and 2 give the detail pane about twice the width of the list. Top
    // alignment keeps the shorter side from being stretched to the height of the other.
    h->addWidget(_left(), 1, Qt::AlignTop);
    h->addWidget(_right(), 2, Qt::AlignTop);
    _page->addWidget(columns);
    _page->addStretch();
}
