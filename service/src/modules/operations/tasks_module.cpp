// Tasks: the list by assignee or role, site, status and priority; the steps TODO ->
// IN_PROGRESS -> DONE (or straight to DONE) by whoever the task is for; comments.
#include "modules/operations/tasks.h"

#include "access/people_admin.h"
#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/request.h"

#include <set>

namespace svc {
namespace {

// The order is a contract: taskJson(), requireTaskSite(), mayWork() and setStatus() read these
// columns by position. Add a new column at the end, or renumber them all.
const char* kColumns = "id, title, description, priority, status, assigned_role, "
                       "assigned_to_user_id, assigned_to_email, entity_type, entity_id, site_id, "
                       "due_at, created_by_user_id, created_by_email, created_at, updated_at";

Json orNull(const Row& row, std::size_t i) {
    return row.isNull(i) ? Json() : Json(row.text(i));
}

Json taskJson(const Row& r) {
    return Json{{"id", r.text(0)},
                {"title", r.text(1)},
                {"description", orNull(r, 2)},
                {"priority", r.text(3)},
                {"status", r.text(4)},
                {"assigned_role", orNull(r, 5)},
                {"assigned_to_user_id", orNull(r, 6)},
                {"assigned_to_email", orNull(r, 7)},
                {"entity_type", orNull(r, 8)},
                {"entity_id", orNull(r, 9)},
                {"site_id", orNull(r, 10)},
                {"due_at", orNull(r, 11)},
                {"created_by_user_id", orNull(r, 12)},
                {"created_by_email", orNull(r, 13)},
                {"created_at", r.text(14)},
                {"updated_at", r.text(15)}};
}

// Empty text is stored as NULL, which orNull() gives back as a JSON null and which the site filter
// of the list recognises as a task of no site.
Value textOrNull(const std::string& s) {
    return s.empty() ? Value(nullptr) : Value(s);
}

std::optional<Row> findTask(Conn& c, const std::string& id) {
    return c.one(std::string("SELECT ") + kColumns + " FROM tasks WHERE id = ?", {id});
}

// One of the words, or 400 naming the filter.
std::string oneOf(const Request& req, const std::string& key, const std::set<std::string>& words,
                  const std::string& sentence) {
    const std::string v = trim(req.queryValue(key).value_or(""));
    if (!v.empty() && v != "ALL" && !words.count(v))
        throw HttpError::badRequest(sentence, "INVALID_FIELD");
    return v == "ALL" ? std::string() : v;
}

const std::set<std::string> kStatuses = {"TODO", "IN_PROGRESS", "DONE"};
const std::set<std::string> kPriorities = {"HIGH", "MEDIUM", "LOW"};

Json listTasks(Request& req) {
    const std::string mine = trim(req.queryValue("assignedToMe").value_or("0"));
    if (mine != "0" && mine != "1" && mine != "true" && mine != "false")
        throw HttpError::badRequest("assignedToMe must be 1 or 0.", "INVALID_FIELD");
    const std::string status =
        oneOf(req, "status", kStatuses, "The status must be TODO, IN_PROGRESS or DONE.");
    const std::string priority =
        oneOf(req, "priority", kPriorities, "The priority must be HIGH, MEDIUM or LOW.");
    const std::string site = people::siteToRead(req);
    const Caller& caller = req.user();
    // The constant condition lets each filter simply append its own AND. Each one pushes its
    // values right where it adds its placeholders, which keeps the two in step.
    std::string sql = std::string("SELECT ") + kColumns + " FROM tasks WHERE 1 = 1";
    std::vector<Value> params;
    if (mine == "1" || mine == "true") {
        // Covers tasks given to the caller in person and those open to everyone of the caller's
        // role.
        sql += " AND (assigned_to_user_id = ? OR assigned_role = ?)";
        params.push_back(caller.userId);
        params.push_back(caller.role);
    }
    if (!site.empty()) {
        // A task of no site belongs to the whole clinic.
        sql += " AND (site_id = ? OR site_id IS NULL)";
        params.push_back(site);
    }
    if (!status.empty()) {
        sql += " AND status = ?";
        params.push_back(status);
    }
    if (!priority.empty()) {
        sql += " AND priority = ?";
        params.push_back(priority);
    }
    // The id settles tasks made at the same instant, as a batch from one service-level pass is, so
    // their order stays the same between calls.
    sql += " ORDER BY created_at DESC, id";
    return req.clinic().db.read([&](Conn& c) {
        Json data = Json::array();
        c.each(sql, params, [&](const Row& r) { data.push_back(taskJson(r)); });
        // Read before the move below empties the array.
        const std::size_t total = data.size();
        return Json{{"data", std::move(data)}, {"total", total}};
    });
}

// A task of another site is worked only by the roles that work across sites.
void requireTaskSite(Request& req, Conn& c, const Row& task) {
    // Position 10 is site_id. A task without a site is passed on as an empty string.
    people::requireSiteOf(req, task.isNull(10) ? std::string() : task.text(10), &c);
}

// The assignee, a holder of the assigned role or an administrator.
bool mayWork(const Caller& caller, const Row& task) {
    // Administrators may work any task, so they are let through before the assignment is looked
    // at.
    if (groups::has(groups::administrators(), caller.role))
        return true;
    // The check for an empty id keeps a caller without one from matching on emptiness. A task with
    // neither an assignee nor a role is left to administrators.
    if (!task.isNull(6) && !caller.userId.empty() && task.text(6) == caller.userId)
        return true;
    return !task.isNull(5) && task.text(5) == caller.role;
}

Json setStatus(Request& req) {
    const Json body = req.jsonObject();
    if (!body.contains("status") || !body["status"].is_string())
        throw HttpError::badRequest("Give the task's new status.", "INVALID_FIELD");
    // The word is checked before the transaction is opened, so a bad request never reaches the
    // database.
    const std::string wanted = body["status"].get<std::string>();
    if (!kStatuses.count(wanted))
        throw HttpError::badRequest("The status must be TODO, IN_PROGRESS or DONE.",
                                    "INVALID_FIELD");
    const Caller& caller = req.user();
    // The task is read and updated in one write transaction, so the step is judged on the status
    // it replaces. The checks run from existence to site to assignment to transition, and the
    // first that fails decides the answer.
    return req.clinic().db.write([&](Tx& tx) {
        const auto task = findTask(tx, req.param("id"));
        if (!task)
            throw HttpError::notFound("The task was not found.");
        requireTaskSite(req, tx, *task);
        if (!mayWork(caller, *task))
            throw HttpError::forbidden("This task is assigned to someone else.");
        // The task's present status, not a time.
        const std::string now = task->text(4);
        // Only forward steps pass. DONE is final, and asking for the status the task already has
        // is a conflict too, so a repeated request to finish a task gets the conflict answer.
        const bool forward = (now == "TODO" && (wanted == "IN_PROGRESS" || wanted == "DONE")) ||
                             (now == "IN_PROGRESS" && wanted == "DONE");
        if (!forward)
            throw HttpError::conflict("A task moves from TODO to IN_PROGRESS to DONE only; it is " +
                                          now + ".",
                                      "INVALID_TRANSITION");
        tx.exec("UPDATE tasks SET status = ?, updated_at = ? WHERE id = ?",
                {wanted, nowIso(), task->text(0)});
        // Read again so that the answer carries the new status and updated_at.
        return taskJson(*findTask(tx, task->text(0)));
    });
}

// Splits at the first space: "A B C" gives "A" and "B C". A single word leaves the last name
// empty, which addComment() stores as NULL.
std::pair<std::string, std::string> nameParts(const Caller& caller) {
    const std::string name = trim(caller.name);
    const auto space = name.find(' ');
    if (space == std::string::npos)
        return {name, ""};
    return {name.substr(0, space), trim(name.substr(space + 1))};
}

Json commentJson(const Row& r) {
    return Json{{"id", r.text(0)},
                {"task_id", r.text(1)},
                {"author_user_id", orNull(r, 2)},
                {"author_first_name", orNull(r, 3)},
                {"author_last_name", orNull(r, 4)},
                {"body", r.text(5)},
                {"created_at", r.text(6)}};
}

// commentJson() reads these by position, so the order must match it.
const char* kCommentColumns =
    "id, task_id, author_user_id, author_first_name, author_last_name, body, created_at";

Json listComments(Request& req) {
    return req.clinic().db.read([&](Conn& c) {
        const auto task = findTask(c, req.param("id"));
        if (!task)
            throw HttpError::notFound("The task was not found.");
        // Reading and writing comments takes the site check but not mayWork(), so colleagues other
        // than the assignee can join in.
        requireTaskSite(req, c, *task);
        Json data = Json::array();
        // Oldest first. seq grows with each insert, so comments stamped with the same time keep
        // the order in which they were written.
        c.each(std::string("SELECT ") + kCommentColumns +
                   " FROM task_comments WHERE task_id = ? ORDER BY created_at, seq",
               {req.param("id")}, [&](const Row& r) { data.push_back(commentJson(r)); });
        return Json{{"data", data}};
    });
}

Json addComment(Request& req) {
    const Json body = req.jsonObject();
    const std::string text = fieldText(body, "body");
    // Trimmed for this test only: a comment of nothing but spaces is refused, while the text
    // stored below keeps its spacing.
    if (trim(text).empty())
        throw HttpError::badRequest("Write the comment first.", "VALIDATION");
    const Caller& caller = req.user();
    const auto [first, last] = nameParts(caller);
    return req.clinic().db.write([&](Tx& tx) {
        const auto task = findTask(tx, req.param("id"));
        if (!task)
            throw HttpError::notFound("The task was not found.");
        requireTaskSite(req, tx, *task);
        // Made here rather than by the database, so the new row can be read back by it for the
        // answer.
        const std::string id = crypto::uuid();
        // The comment is kept as typed; the author comes from the token, never the body.
        tx.exec("INSERT INTO task_comments (id, task_id, author_user_id, author_first_name, "
                "author_last_name, body, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {id, req.param("id"), textOrNull(caller.userId), textOrNull(first),
                 textOrNull(last), text, nowIso()});
        return commentJson(*tx.one(
            std::string("SELECT ") + kCommentColumns + " FROM task_comments WHERE id = ?", {id}));
    });
}

// Ties the tables and the routes of the tasks together; the work itself is in the functions above.
class TasksModule : public Module {
public:
    std::string name() const override { return "tasks"; }
    // The statements create the tables without an existence check, so this script can run only
    // once on a database. A comment has both a public id and a running seq, the latter just for
    // ordering. The first two indexes serve the lookup by role or assignee, the third the sorting
    // by creation time.
    std::vector<std::string> migrations() const override {
        return {R"(CREATE TABLE tasks (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    description TEXT,
    priority TEXT NOT NULL,
    status TEXT NOT NULL,
    assigned_role TEXT,
    assigned_to_user_id TEXT,
    assigned_to_email TEXT,
    entity_type TEXT,
    entity_id TEXT,
    site_id TEXT,
    due_at TEXT,
    created_by_user_id TEXT,
    created_by_email TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL);
CREATE INDEX tasks_by_role ON tasks (assigned_role, status);
CREATE INDEX tasks_by_user ON tasks (assigned_to_user_id, status);
CREATE INDEX tasks_by_created ON tasks (created_at);
CREATE TABLE task_comments (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    task_id TEXT NOT NULL,
    author_user_id TEXT,
    author_first_name TEXT,
    author_last_name TEXT,
    body TEXT NOT NULL,
    created_at TEXT NOT NULL);
CREATE INDEX task_comments_by_task ON task_comments (task_id, created_at);)"};
    }
    void routes(Router& r, ServiceContext& service) override {
        // The four task routes share this access rule; site and assignee are checked later in the
        // handlers, once the task is known.
        const auto access = RouteAccess::inSection("tasks");
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            // Many tasks of a site at once, for the suites.
            r.post("/api/test/tasks/bulk", RouteAccess::user(), [](Request& q) {
                const Json body = q.jsonObject();
                // A missing count means 1. A value that is not a whole number becomes 0, which the
                // range check then refuses.
                const long long count = wholeOf(body.value("count", Json(1))).value_or(0);
                if (count < 1 || count > 50000)
                    throw HttpError::badRequest("Give count (1 to 50,000).", "VALIDATION");
                // One template serves all the tasks: create() gives each a new id and, as
                // createdAt is empty, its own time.
                tasks::NewTask t;
                t.title = fieldText(body, "title");
                t.siteId = fieldText(body, "siteId");
                t.assignedRole = fieldText(body, "assignedRole");
                // All the inserts share one transaction, which avoids a commit for every task.
                q.clinic().db.write([&](Tx& tx) {
                    for (long long i = 0; i < count; ++i)
                        tasks::create(tx, t);
                });
                return Response(Json{{"made", count}}, 201);
            });
        r.get("/api/tasks", access, [](Request& q) { return Response(listTasks(q)); });
        r.patch("/api/tasks/:id", access, [](Request& q) { return Response(setStatus(q)); });
        r.get("/api/tasks/:id/comments", access,
              [](Request& q) { return Response(listComments(q)); });
        r.post("/api/tasks/:id/comments", access,
               [](Request& q) { return Response(addComment(q), 201); });
    }
};

} // namespace

std::string tasks::create(Tx& tx, const NewTask& t) {
    const std::string id = crypto::uuid();
    // A given createdAt wins over the system clock, and the same value fills updated_at, so the
    // two are equal until the first change of status.
    const std::string now = t.createdAt.empty() ? nowIso() : t.createdAt;
    // The status is a literal, so there are 16 columns but 15 placeholders; keep the values in the
    // order of the columns. An empty priority falls back to MEDIUM.
    tx.exec("INSERT INTO tasks (id, title, description, priority, status, assigned_role, "
            "assigned_to_user_id, assigned_to_email, entity_type, entity_id, site_id, due_at, "
            "created_by_user_id, created_by_email, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, 'TODO', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, t.title, textOrNull(t.description), t.priority.empty() ? "MEDIUM" : t.priority,
             textOrNull(t.assignedRole), textOrNull(t.assignedToUserId),
             textOrNull(t.assignedToEmail), textOrNull(t.entityType), textOrNull(t.entityId),
             textOrNull(t.siteId), textOrNull(t.dueAt), textOrNull(t.createdByUserId),
             textOrNull(t.createdByEmail), now, now});
    return id;
}

} // namespace svc

// The class sits in an unnamed namespace and can be named only within this source file, so this
// line has to stay here.
VELMORA_SERVICE_MODULE(svc::TasksModule)
