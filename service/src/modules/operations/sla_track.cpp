// The service-level engine: trackers start when a record enters a rule's status or stage,
// resolve when it leaves, warn at the target less the lead and breach at the target.
#include "modules/operations/sla.h"

#include "core/request.h"
#include "modules/operations/sla_engine.h"
#include "modules/operations/tasks.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <map>

namespace svc::sla {
namespace {

constexpr long long kMinute = 60000;
constexpr long long kDay = 86400000;

// Shared by the whole process and added to the system clock in now(). It is atomic so that one
// thread may read it while another moves it.
std::atomic<long long> gClockOffsetMs{0};

// The indexes follow the SELECT in follow(): 2 is the scope, 3 the site, 4 the department. A null
// site or department in the rule fits any record, while a filled one needs an exact match: a SITE
// rule for site "A" skips a record whose site is empty. A scope other than SITE or DEPARTMENT fits
// every record.
bool scopeMatches(const Row& rule, std::string_view siteId, std::string_view departmentId) {
    const std::string scope = rule.text(2);
    const bool siteOk = rule.isNull(3) || rule.text(3) == siteId;
    if (scope == "SITE")
        return siteOk;
    if (scope == "DEPARTMENT")
        return siteOk && (rule.isNull(4) || rule.text(4) == departmentId);
    return true;
}

// Storing NULL rather than an empty string matters because the queries test these columns with IS
// NULL, for example to find trackers without a site.
Value textOrNull(std::string_view s) {
    return s.empty() ? Value(nullptr) : Value(std::string(s));
}

// Rounds to the nearest tenth: 12.34 becomes 123.4, then 123, then 12.3.
double oneDecimal(double x) {
    return std::round(x * 10.0) / 10.0;
}

Json orNull(const Row& row, std::size_t i) {
    return row.isNull(i) ? Json() : Json(row.text(i));
}

// East of UTC now, in milliseconds: the clinic's days are the computer's local days.
long long localOffsetMs(long long nowMs) {
    // The offset depends on the date, so it is looked up for the given instant. At two hours east
    // of UTC, tm_gmtoff is 7200 and the result 7200000.
    const std::time_t t = static_cast<std::time_t>(nowMs / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<long long>(local.tm_gmtoff) * 1000;
}

// The monitor of a site also shows the trackers of records kept without one.
std::string siteClause(const std::string& siteId, std::vector<Value>& params) {
    if (siteId.empty())
        return {};
    // The value is pushed in the same call that returns its placeholder, so the caller must append
    // the clause after the placeholders whose values are already in params.
    params.push_back(siteId);
    return " AND (site_id = ? OR site_id IS NULL)";
}

// The metrics of a site count its own trackers.
std::string siteOnly(const std::string& siteId, std::vector<Value>& params) {
    if (siteId.empty())
        return {};
    params.push_back(siteId);
    return " AND site_id = ?";
}

} // namespace

long long now() {
    return nowEpochMs() + gClockOffsetMs.load();
}

// Keeps the difference, not the instant, so the moved clock goes on running. Moved from 1,000,000
// to 1,600,000, the offset is 600,000, and five seconds later now() gives 1,605,000. A further
// call replaces the offset and does not add to it.
void moveClockTo(long long atMs) {
    gClockOffsetMs = atMs - nowEpochMs();
}

namespace {
// A record's status and its workflow stage are followed apart: a rule with a stage key
// follows the stage (its trackers keep stage_key), any other rule the status (status_key).
void follow(Tx& tx, bool stage, std::string_view entityType, std::string_view id,
            std::string_view value, std::string_view siteId, std::string_view departmentId) {
    if (entityType.empty() || id.empty())
        return;
    // Read once, so the trackers resolved here and those started here carry the same instant. The
    // prefix is needed because the local variable has the function's name.
    const long long now = sla::now();
    const std::string type(entityType), record(id), state(value);
    // Leaving the status or stage a tracker follows resolves it.
    tx.exec(std::string("UPDATE sla_trackers SET status = 'RESOLVED', resolved_at = ? WHERE "
                        "entity_type = ? AND entity_id = ? AND status IN ('ACTIVE', 'WARNED', "
                        "'BREACHED') AND ") +
                (stage ? "stage_key IS NOT NULL AND stage_key <> ?"
                       : "stage_key IS NULL AND (status_key IS NULL OR status_key <> ?)"),
            {now, type, record, state});
    // Runs after the update above, so a tracker just resolved no longer counts as open when the
    // rules are checked below.
    const auto rules = tx.query(
        "SELECT id, name, scope, site_id, department_id, stage_key, status_key, target_minutes, "
        "warn_before_minutes FROM sla_rules WHERE is_active = 1 AND entity_type = ? ORDER BY id",
        {type});
    for (const Row& rule : rules) {
        // A status call drops the rules that have a stage key and a stage call drops those without
        // one, so the two kinds of call never start each other's trackers.
        if (!scopeMatches(rule, siteId, departmentId) || rule.isNull(5) == stage)
            continue;
        // A rule with a key starts only on exactly that value, and an empty value starts none. A
        // rule without a key starts once per record, because its check also counts resolved
        // trackers.
        if (stage || !rule.isNull(6)) {
            if (state.empty() || rule.text(stage ? 5 : 6) != state)
                continue;
        } else if (tx.one("SELECT 1 FROM sla_trackers WHERE rule_id = ? AND entity_type = ? AND "
                          "entity_id = ?",
                          {rule.text(0), type, record})) {
            continue; // a rule without a key follows the record from when it is made
        }
        // Saving a record again in the same status must not restart its clock, so an open tracker
        // of the rule stops a second one. A resolved tracker does not, so a record that comes back
        // to a keyed status gets a fresh tracker.
        if (tx.one("SELECT 1 FROM sla_trackers WHERE rule_id = ? AND entity_type = ? AND "
                   "entity_id = ? AND status IN ('ACTIVE', 'WARNED', 'BREACHED')",
                   {rule.text(0), type, record}))
            continue;
        // Both are in minutes. With a target of 60 and a lead of 15, warn_at is now plus 45 *
        // 60000 = 2,700,000 ms and due_at is now plus 3,600,000 ms.
        const long long target = rule.integer(7);
        const long long lead = rule.integer(8);
        // A rule without a name is shown by the record's type and state, or by the word "open"
        // when the state is empty.
        const std::string name = rule.isNull(1)
                                     ? type + " · " + (state.empty() ? std::string("open") : state)
                                     : rule.text(1);
        // Name, target and times are copied into the tracker, so a later change to the rule leaves
        // running trackers as they are. Just one of stage_key and status_key can be filled, and
        // the resolving update above tells the two kinds apart by that.
        tx.exec("INSERT INTO sla_trackers (rule_id, rule_name, entity_type, entity_id, stage_key, "
                "status_key, site_id, department_id, status, target_minutes, started_at, warn_at, "
                "due_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'ACTIVE', ?, ?, ?, ?)",
                {rule.text(0), name, type, record, stage ? Value(state) : Value(nullptr),
                 stage ? Value(nullptr) : textOrNull(state), textOrNull(siteId),
                 textOrNull(departmentId), target, now, now + (target - lead) * kMinute,
                 now + target * kMinute});
    }
}
} // namespace

// Works in the caller's transaction, so the trackers change together with the record. Call it on
// each save: an unchanged status leaves a tracker with that status_key running.
void track(Tx& tx, std::string_view entityType, std::string_view id, std::string_view status,
           std::string_view siteId, std::string_view departmentId) {
    follow(tx, false, entityType, id, status, siteId, departmentId);
}

void trackStage(Tx& tx, std::string_view entityType, std::string_view id, std::string_view stageKey,
                std::string_view siteId, std::string_view departmentId) {
    follow(tx, true, entityType, id, stageKey, siteId, departmentId);
}

// Follows the status only; a change of stage needs its own call to trackStage().
void trackRecord(Tx& tx, std::string_view entityType, const Json& record) {
    if (!record.is_object())
        return;
    track(tx, entityType, text(record, "id"), text(record, "status"), text(record, "siteId"),
          text(record, "departmentId"));
}

// Hands the record back unchanged, so a caller can track it and return it in one expression.
Json tracked(Tx& tx, std::string_view entityType, Json record) {
    trackRecord(tx, entityType, record);
    return record;
}

// Moves trackers on by the given time: breaches first, then warnings. A tracker already past its
// target goes straight to BREACHED without being warned. Each one leaves the statuses selected
// here, so a second pass at the same time finds nothing and makes no second task.
PassResult pass(Tx& tx, long long now) {
    PassResult result;
    // Must be read before the update, which changes the status this condition looks for. The left
    // join keeps trackers whose rule no longer exists; they still breach, but their rule columns
    // are null and no task is made.
    const auto due = tx.query(
        "SELECT t.id, t.entity_type, t.entity_id, t.site_id, t.rule_name, t.target_minutes, "
        "r.create_task_on_breach, r.escalation_roles FROM sla_trackers t "
        "LEFT JOIN sla_rules r ON r.id = t.rule_id "
        "WHERE t.status IN ('ACTIVE', 'WARNED') AND t.due_at <= ? ORDER BY t.due_at, t.id",
        {now});
    // Uses the same condition and the same time as the query above, so the rows marked are the
    // rows that were read.
    if (!due.empty())
        tx.exec("UPDATE sla_trackers SET status = 'BREACHED', breached_at = ? WHERE status IN "
                "('ACTIVE', 'WARNED') AND due_at <= ?",
                {now, now});
    const std::string when = due.empty() ? std::string() : isoFromEpochMs(now);
    std::map<std::string, Json> rolesOf;
    for (const Row& t : due) {
        ++result.breached;
        if (t.isNull(6) || t.integer(6) == 0)
            continue;
        // Read once per rule: a pass may breach many records of one rule.
        auto known = rolesOf.find(t.text(7));
        // Parsing with exceptions off turns malformed text into a value that is not an array, so
        // such a rule still breaches its trackers but gets no tasks. The key is the role text
        // itself, so rules with equal lists share one entry.
        if (known == rolesOf.end())
            known = rolesOf.emplace(t.text(7), Json::parse(t.text(7), nullptr, false)).first;
        const Json& roles = known->second;
        if (!roles.is_array())
            continue;
        // One task per role: a breach with two roles in its list adds 1 to breached and 2 to
        // tasks.
        for (const Json& role : roles) {
            if (!role.is_string() || role.get<std::string>().empty())
                continue;
            tasks::NewTask task;
            task.title = "SLA breached: " + t.text(4);
            task.description = t.text(1) + " " + t.text(2) + " has passed its target of " +
                               std::to_string(t.integer(5)) + " minutes.";
            task.priority = "HIGH";
            task.assignedRole = role.get<std::string>();
            task.entityType = t.text(1);
            task.entityId = t.text(2);
            task.siteId = t.text(3);
            // The task is due at once. Its times come from the pass and not the system clock, so
            // they agree with breached_at even when the clock has been moved.
            task.dueAt = when;
            task.createdAt = when;
            tasks::create(tx, task);
            ++result.tasks;
        }
    }
    // The test on due_at keeps the warning to trackers that still have time left.
    result.warned = tx.exec("UPDATE sla_trackers SET status = 'WARNED', warned_at = ? WHERE "
                            "status = 'ACTIVE' AND warn_at <= ? AND due_at > ?",
                            {now, now, now});
    return result;
}

Json live(Conn& c, const std::string& siteId, long long now, std::optional<std::size_t> limit,
          std::size_t offset) {
    std::vector<Value> params;
    // The count and the page share this text, so the total covers the same rows that are paged
    // through.
    const std::string open = " FROM sla_trackers WHERE status IN ('ACTIVE', 'WARNED', 'BREACHED')" +
                             siteClause(siteId, params);
    std::string sql = "SELECT id, rule_id, rule_name, entity_type, entity_id, site_id, "
                      "department_id, status, stage_key, status_key, started_at, due_at, "
                      "target_minutes" +
                      open + " ORDER BY due_at, id";
    std::optional<long long> total;
    if (limit) {
        // Must run before the limit and offset are pushed, since the count has no placeholders for
        // them.
        c.each("SELECT COUNT(*)" + open, params, [&](const Row& r) { total = r.integer(0); });
        sql += " LIMIT ? OFFSET ?";
        params.emplace_back(static_cast<std::int64_t>(*limit));
        params.emplace_back(static_cast<std::int64_t>(offset));
    }
    Json data = Json::array();
    c.each(sql, params, [&](const Row& r) {
        // Elapsed time runs on after the target: 90,000 ms is 1.5 minutes, and against a target of
        // 1 the remaining time is -0.5.
        const double elapsed = oneDecimal(double(now - r.integer(10)) / double(kMinute));
        const long long target = r.integer(12);
        data.push_back(Json{{"id", r.integer(0)},
                            {"rule_id", r.text(1)},
                            {"rule_name", orNull(r, 2)},
                            {"entity_type", r.text(3)},
                            {"entity_id", r.text(4)},
                            {"department_id", orNull(r, 6)},
                            {"status", r.text(7)},
                            {"stage_key", orNull(r, 8)},
                            {"status_key", orNull(r, 9)},
                            {"started_at", isoFromEpochMs(r.integer(10))},
                            {"elapsed_minutes", elapsed},
                            {"target_minutes", target},
                            {"remaining_minutes", oneDecimal(double(target) - elapsed)}});
    });
    if (!limit) {
        // Taken before the move, which leaves the array without its rows.
        const std::size_t n = data.size();
        return Json{{"data", std::move(data)}, {"total", n}};
    }
    return Json{{"data", std::move(data)},
                {"total", total.value_or(0)},
                {"limit", *limit},
                {"offset", offset}};
}

// Four independent figures, each with its own parameter list because the site value follows
// different placeholders. The summary and the averages cover all time; the trend and the
// bottlenecks cover the last 30 local days.
Json metrics(Conn& c, const std::string& siteId, long long now) {
    Json summary = Json::array();
    {
        std::vector<Value> params;
        const std::string where = siteOnly(siteId, params);
        // By what happened: a tracker that breached counts as a breach after its record moved
        // on too (it is resolved late, not resolved).
        c.each("SELECT CASE WHEN breached_at IS NOT NULL THEN 'BREACHED' ELSE status END AS "
               "outcome, COUNT(*) FROM sla_trackers WHERE 1 = 1" +
                   where + " GROUP BY 1 ORDER BY 1",
               params, [&](const Row& r) {
                   summary.push_back({{"status", r.text(0)}, {"count", r.integer(1)}});
               });
    }
    Json resolution = Json::array();
    {
        std::vector<Value> params;
        const std::string where = siteOnly(siteId, params);
        // Late trackers are in this average too: one that breached and was then resolved has the
        // status RESOLVED here, though the summary counts it as BREACHED. An average of 5,400,000
        // ms is given as 90 minutes.
        c.each("SELECT entity_type, stage_key, status_key, "
               "CAST(AVG(resolved_at - started_at) AS DOUBLE PRECISION), COUNT(*) "
               "FROM sla_trackers WHERE status = 'RESOLVED'" +
                   where +
                   " GROUP BY entity_type, stage_key, status_key "
                   "ORDER BY entity_type, stage_key, status_key",
               params, [&](const Row& r) {
                   resolution.push_back(
                       {{"entity_type", r.text(0)},
                        {"stage_key", orNull(r, 1)},
                        {"status_key", orNull(r, 2)},
                        {"avg_resolution_minutes", oneDecimal(r.real(3) / double(kMinute))},
                        {"count", r.integer(4)}});
               });
    }
    const long long offset = localOffsetMs(now);
    // Adding the offset before dividing numbers the days by local midnight. At two hours east,
    // 23:30 UTC already belongs to the next day.
    const long long today = (now + offset) / kDay;
    // Today is one of the 30 days, hence 29 back.
    const long long firstDay = today - 29;
    std::vector<long long> perDay(30, 0);
    bool anyBreach = false;
    {
        // The values follow the placeholders: two for the day number in the SELECT, then the
        // instant of local midnight on the first day.
        std::vector<Value> params{offset, kDay, firstDay * kDay - offset};
        const std::string where = siteOnly(siteId, params);
        c.each("SELECT (breached_at + ?) / ?, COUNT(*) FROM sla_trackers WHERE breached_at >= ?" +
                   where + " GROUP BY 1",
               params, [&](const Row& r) {
                   const long long day = r.integer(0);
                   // Guards the index into perDay: a breach stamped after today, as can happen
                   // when the clock has been moved back, would fall outside the 30 slots.
                   if (day >= firstDay && day <= today) {
                       perDay[std::size_t(day - firstDay)] += r.integer(1);
                       anyBreach = true;
                   }
               });
    }
    Json trends = Json::array();
    // With no breach the list stays empty; with at least one it has all 30 days, zeros included.
    // The date is taken at midday, so a clock change of an hour within the window cannot shift it
    // to a neighbouring day.
    if (anyBreach)
        for (long long d = firstDay; d <= today; ++d)
            trends.push_back({{"breach_date", localDate(d * kDay - offset + kDay / 2)},
                              {"breach_count", perDay[std::size_t(d - firstDay)]}});
    // The stages that breached most over the same 30 days.
    Json bottlenecks = Json::array();
    {
        std::vector<Value> params{firstDay * kDay - offset};
        const std::string where = siteOnly(siteId, params);
        c.each("SELECT stage_key, status_key, entity_type, COUNT(*) FROM sla_trackers "
               "WHERE breached_at >= ?" +
                   where +
                   " GROUP BY stage_key, status_key, entity_type "
                   "ORDER BY COUNT(*) DESC, entity_type, status_key LIMIT 5",
               params, [&](const Row& r) {
                   bottlenecks.push_back({{"stage_key", orNull(r, 0)},
                                          {"status_key", orNull(r, 1)},
                                          {"entity_type", r.text(2)},
                                          {"breach_count", r.integer(3)}});
               });
    }
    return Json{{"summary", summary},
                {"avgResolution", resolution},
                {"breachTrends", trends},
                {"topBottlenecks", bottlenecks}};
}

} // namespace svc::sla
