// Service-level rules (administrators write them), their presets, the periodic pass of the
// engine, the live monitor and the metrics.
#include "access/people_admin.h"
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/request.h"
#include "modules/operations/sla.h"
#include "modules/operations/sla_engine.h"

#include <cstdlib>
#include <set>

namespace svc {
namespace {

// Matched exactly and case-sensitively after trimming, so "site" is refused while " SITE " passes
// as SITE.
const std::set<std::string> kScopes = {"ORG", "SITE", "DEPARTMENT"};
// The kinds a rule may name. merged() refuses any other, and also an empty one, which is how a new
// rule without an entity type fails.
const std::set<std::string> kEntityTypes = {"VISIT",           "APPOINTMENT",      "LAB_ORDER",
                                            "IMAGING_REQUEST", "REFERRAL_BOOKING", "ADMISSION"};

// The order is a contract: ruleJson() and fromRow() read these columns by position, for example 8
// for the target and 10 for the roles. Add a column at the end, or renumber both readers. The
// preset key is not selected, so clients never see it.
const char* kRuleColumns =
    "id, name, scope, site_id, department_id, entity_type, stage_key, status_key, "
    "target_minutes, warn_before_minutes, escalation_roles, create_task_on_breach, is_active, "
    "created_at, updated_at";

// Keeps a NULL column as JSON null, so a client can tell "not set" from a text value.
Json orNull(const Row& row, std::size_t i) {
    return row.isNull(i) ? Json() : Json(row.text(i));
}

Json ruleJson(const Row& r) {
    // Parsing runs with exceptions off: text that is not valid JSON gives a discarded value, which
    // fails the array test and becomes an empty list. One bad row therefore cannot break the whole
    // rule list.
    Json roles = Json::parse(r.text(10), nullptr, false);
    if (!roles.is_array())
        roles = Json::array();
    return Json{{"id", r.text(0)},
                {"name", orNull(r, 1)},
                {"scope", r.text(2)},
                {"siteId", orNull(r, 3)},
                {"departmentId", orNull(r, 4)},
                {"entityType", r.text(5)},
                {"stageKey", orNull(r, 6)},
                {"statusKey", orNull(r, 7)},
                {"targetMinutes", r.integer(8)},
                {"warnBeforeMinutes", r.integer(9)},
                {"escalationRolesJson", roles},
                {"createTaskOnBreach", r.integer(11) != 0},
                {"isActive", r.integer(12) != 0},
                {"createdAt", r.text(13)},
                {"updatedAt", r.text(14)}};
}

// Callers inside a write pass their transaction here, so they read back the row as just inserted
// or updated. Empty when no rule has the id.
std::optional<Row> findRule(Conn& c, const std::string& id) {
    return c.one(std::string("SELECT ") + kRuleColumns + " FROM sla_rules WHERE id = ?", {id});
}

// A rule as stored, from the stored one (or none) with the body's keys over it.
struct Rule {
    // An empty string stands for "not set" in these fields and is stored as NULL by textOrNull().
    // The defaults are what a new rule gets for keys its body leaves out: scope ORG, no lead, no
    // roles, tasks on breach.
    std::string name, scope = "ORG", siteId, departmentId, entityType, stageKey, statusKey;
    long long target = 0, lead = 0;
    Json roles = Json::array();
    bool createTask = true;
};

// Reads by the positions of kRuleColumns. The active flag is not carried over, so an update made
// from this struct leaves it as it was; toggleRule() changes it.
Rule fromRow(const Row& r) {
    Rule rule;
    rule.name = r.text(1);
    rule.scope = r.text(2);
    rule.siteId = r.text(3);
    rule.departmentId = r.text(4);
    rule.entityType = r.text(5);
    rule.stageKey = r.text(6);
    rule.statusKey = r.text(7);
    rule.target = r.integer(8);
    rule.lead = r.integer(9);
    rule.roles = Json::parse(r.text(10), nullptr, false);
    if (!rule.roles.is_array())
        rule.roles = Json::array();
    rule.createTask = r.integer(11) != 0;
    return rule;
}

// A text key of the body, trimmed; absent keys keep what was there, null or blank clears it.
void textKey(const Json& body, const char* key, std::string& into) {
    // Absence has to be told apart from null here: a PATCH with only "name" must not wipe the site
    // or the status key.
    if (!body.contains(key))
        return;
    const auto v = optionalText(body, key);
    into = v ? trim(*v) : std::string();
}

// Works on its own copy of the rule, so the caller's stored version stays intact for comparison
// and a refused body changes nothing. Creating and updating share all checks; they differ in the
// rule they start from and in whether the target may be absent. Sites and role codes are not
// looked up here, since that needs the database; the callers do it.
Rule merged(const Json& body, Rule rule, bool creating) {
    textKey(body, "name", rule.name);
    textKey(body, "scope", rule.scope);
    textKey(body, "siteId", rule.siteId);
    textKey(body, "departmentId", rule.departmentId);
    textKey(body, "entityType", rule.entityType);
    textKey(body, "stageKey", rule.stageKey);
    textKey(body, "statusKey", rule.statusKey);
    // A scope sent as null or blank was cleared by textKey() and falls back to the default instead
    // of failing the check below.
    if (rule.scope.empty())
        rule.scope = "ORG";
    if (!kScopes.count(rule.scope))
        throw HttpError::badRequest("The scope must be ORG, SITE or DEPARTMENT.", "VALIDATION");
    if (!kEntityTypes.count(rule.entityType))
        throw HttpError::badRequest("The entity type must be VISIT, APPOINTMENT, LAB_ORDER, "
                                    "IMAGING_REQUEST, REFERRAL_BOOKING or ADMISSION.",
                                    "VALIDATION");
    // Reads one minutes field into the rule. The positive flag marks the target, which must be
    // above 0 and must be given on creation; the lead may be 0 and may be left out, keeping its
    // value.
    const auto whole = [&](const char* key, long long& into, bool positive) {
        if (!body.contains(key)) {
            if (creating && positive)
                throw HttpError::badRequest("Give the target in whole minutes above 0.",
                                            "VALIDATION");
            return;
        }
        const Json& v = body[key];
        // A float counts only when it has no fraction: 30.0 goes on to wholeOf(), while 30.5
        // differs from its truncated 30 and is refused. Booleans are ruled out before wholeOf()
        // sees them, so true is not taken as a number.
        const auto n = v.is_number_float() && v.get<double>() != double(v.get<long long>())
                           ? std::nullopt
                           : (v.is_boolean() ? std::nullopt : wholeOf(v));
        // The missing value is tested first, since the later parts dereference it. Accepted are 1
        // to 5256000 for the target and 0 to 5256000 for the lead; the upper bound is 3650 days of
        // 1440 minutes.
        if (!n || (positive ? *n <= 0 : *n < 0) || *n > 5256000)
            throw HttpError::badRequest(positive
                                            ? "The target must be whole minutes above 0."
                                            : "The warning lead must be whole minutes, 0 or more.",
                                        "VALIDATION");
        into = *n;
    };
    whole("targetMinutes", rule.target, true);
    whole("warnBeforeMinutes", rule.lead, false);
    if (body.contains("escalationRolesJson")) {
        const Json& roles = body["escalationRolesJson"];
        // Null clears the list, while an absent key keeps the stored one.
        if (roles.is_null()) {
            rule.roles = Json::array();
        } else {
            if (!roles.is_array())
                throw HttpError::badRequest("The escalation roles must be a list of role codes.",
                                            "VALIDATION");
            // Built apart and assigned only once every entry has passed. One blank or non-text
            // entry refuses the whole body; " NURSE " is kept as "NURSE". Duplicates are not
            // removed.
            Json kept = Json::array();
            for (const Json& role : roles) {
                if (!role.is_string() || trim(role.get<std::string>()).empty())
                    throw HttpError::badRequest(
                        "The escalation roles must be a list of role codes.", "VALIDATION");
                kept.push_back(trim(role.get<std::string>()));
            }
            rule.roles = kept;
        }
    }
    if (body.contains("createTaskOnBreach")) {
        // Unlike the text keys, null is refused here: the column is NOT NULL and has no "not set"
        // state.
        if (!body["createTaskOnBreach"].is_boolean())
            throw HttpError::badRequest("createTaskOnBreach must be true or false.", "VALIDATION");
        rule.createTask = body["createTaskOnBreach"].get<bool>();
    }
    return rule;
}

// Unset must reach the table as NULL and not as an empty string, because listRules() finds the
// rules that hold for every site with site_id IS NULL.
Value textOrNull(const std::string& s) {
    return s.empty() ? Value(nullptr) : Value(s);
}

// Eleven values in the order of the columns from name to create_task_on_breach. Both the INSERT
// and the UPDATE bind them by position, so a change here needs the same change in both statements.
std::vector<Value> ruleValues(const Rule& r) {
    return {textOrNull(r.name),
            r.scope,
            textOrNull(r.siteId),
            textOrNull(r.departmentId),
            r.entityType,
            textOrNull(r.stageKey),
            textOrNull(r.statusKey),
            r.target,
            r.lead,
            r.roles.dump(),
            r.createTask ? 1LL : 0LL};
}

// Binds fifteen values to sixteen columns: the id, the eleven of ruleValues(), the preset key and
// two times, with is_active written as a literal 1, so a new rule starts active. Rules made by
// hand pass no preset and store NULL there.
std::string insertRule(Tx& tx, const Rule& r, const std::string& preset = {}) {
    const std::string id = crypto::uuid();
    // Taken once, so created_at and updated_at are equal on a rule that was never changed.
    const std::string now = nowIso();
    std::vector<Value> values{id};
    for (Value& v : ruleValues(r))
        values.push_back(std::move(v));
    values.push_back(textOrNull(preset));
    values.push_back(now);
    values.push_back(now);
    tx.exec("INSERT INTO sla_rules (id, name, scope, site_id, department_id, entity_type, "
            "stage_key, status_key, target_minutes, warn_before_minutes, escalation_roles, "
            "create_task_on_breach, is_active, preset, created_at, updated_at) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?)",
            values);
    return id;
}

Json listRules(Request& req) {
    // An empty filter adds no WHERE clause, and the rules of all sites are listed.
    const std::string site = siteFilter(req);
    std::string sql = std::string("SELECT ") + kRuleColumns + " FROM sla_rules";
    std::vector<Value> params;
    if (!site.empty()) {
        // Rules of no site hold for every site.
        sql += " WHERE site_id = ? OR site_id IS NULL";
        params.push_back(site);
    }
    sql += " ORDER BY created_at, preset, id"; // presets made together keep one order
    return req.clinic().db.read([&](Conn& c) {
        Json data = Json::array();
        c.each(sql, params, [&](const Row& r) { data.push_back(ruleJson(r)); });
        return Json{{"data", data}};
    });
}

Json createRule(Request& req) {
    // The body is checked before the write begins, so a malformed request never opens a
    // transaction. The site and role checks need the database and run inside it.
    const Rule rule = merged(req.jsonObject(), Rule{}, true);
    return req.clinic().db.write([&](Tx& tx) {
        people::requireSiteOf(req, rule.siteId, &tx);
        roles::requireKnownRoles(tx, rule.roles, "The escalation role");
        // The result can be dereferenced without a test because the row was inserted in this same
        // transaction.
        return ruleJson(*findRule(tx, insertRule(tx, rule)));
    });
}

Json updateRule(Request& req) {
    // The body is read outside the transaction, but merging has to wait until inside it, since
    // absent keys take their values from the row found there.
    const Json body = req.jsonObject();
    return req.clinic().db.write([&](Tx& tx) {
        const auto row = findRule(tx, req.param("id"));
        if (!row)
            throw HttpError::notFound("The SLA rule was not found.");
        // A rule of another site stays there, and is not moved to one.
        const Rule before = fromRow(*row);
        people::requireSiteOf(req, before.siteId, &tx);
        // Permission is asked on both sides of this merge: before it for the site the rule has
        // now, after it for the site the body names. Dropping either check would let a user take a
        // rule from another site or hand one to it.
        const Rule rule = merged(body, before, false);
        people::requireSiteOf(req, rule.siteId, &tx);
        roles::requireKnownRoles(tx, rule.roles, "The escalation role");
        // Positional again: the eleven rule values, then updated_at, then the id for the WHERE
        // clause.
        std::vector<Value> values = ruleValues(rule);
        values.push_back(nowIso());
        values.push_back(req.param("id"));
        tx.exec("UPDATE sla_rules SET name = ?, scope = ?, site_id = ?, department_id = ?, "
                "entity_type = ?, stage_key = ?, status_key = ?, target_minutes = ?, "
                "warn_before_minutes = ?, escalation_roles = ?, create_task_on_breach = ?, "
                "updated_at = ? WHERE id = ?",
                values);
        return ruleJson(*findRule(tx, req.param("id")));
    });
}

Json toggleRule(Request& req) {
    return req.clinic().db.write([&](Tx& tx) {
        const auto row = findRule(tx, req.param("id"));
        if (!row)
            throw HttpError::notFound("The SLA rule was not found.");
        people::requireSiteOf(req, fromRow(*row).siteId, &tx);
        // The flip happens in SQL, turning 1 into 0 and 0 into 1, and relies on the column holding
        // nothing else. Only sla_rules is written here; trackers already started are not touched
        // by this statement.
        tx.exec("UPDATE sla_rules SET is_active = 1 - is_active, updated_at = ? WHERE id = ?",
                {nowIso(), req.param("id")});
        return ruleJson(*findRule(tx, req.param("id")));
    });
}

// The pointers refer to string literals, which live as long as the program, so copying a preset is
// cheap and needs no ownership.
struct Preset {
    const char* key;
    const char* name;
    const char* entityType;
    const char* statusKey;
    long long target, lead;
    std::vector<std::string> roles;
};

// Built on the first call and shared afterwards; C++ makes that first initialisation thread-safe.
// The key of each entry is stored in the rule's preset column, where it also breaks ties in the
// order of listRules().
const std::vector<Preset>& presets() {
    static const std::vector<Preset> list = {
        {"appointment-confirmation",
         "Appointment confirmation",
         "APPOINTMENT",
         "PENDING",
         60,
         15,
         {"RECEPTION"}},
        {"visit-registered",
         "Visit waiting after registration",
         "VISIT",
         "REGISTERED",
         30,
         10,
         {"NURSE"}},
        {"lab-sample",
         "Laboratory sample collection",
         "LAB_ORDER",
         "ORDERED",
         30,
         10,
         {"LAB_TECHNICIAN"}},
        {"imaging-request", "Imaging request", "IMAGING_REQUEST", "ORDERED", 120, 30, {"IMAGING"}},
        {"referral-booking",
         "Referral receipt",
         "REFERRAL_BOOKING",
         "SENT",
         1440,
         120,
         {"RECEPTION", "SITE_ADMIN"}},
        {"admission-stay",
         "Admission review",
         "ADMISSION",
         "ADMITTED",
         4320,
         720,
         {"DOCTOR", "SITE_ADMIN"}},
    };
    return list;
}

// Works once per database: the first call inserts six rules and answers inserted 6, each later one
// answers skipped with 0. What counts is the marker in sla_meta, not the rules, so presets that
// were edited or switched off are not added again.
Json loadPresets(Request& req) {
    return req.clinic().db.write([&](Tx& tx) {
        // Must come before the marker is read; otherwise two loads at once could both find it
        // missing and insert the presets twice.
        tx.lock("sla-presets");
        if (tx.one("SELECT 1 FROM sla_meta WHERE key = 'presets'"))
            return Json{{"skipped", true}, {"inserted", 0}};
        long long inserted = 0;
        for (const Preset& p : presets()) {
            // Site, department and stage stay empty, so a preset is an ORG rule for every site
            // that follows the status, and it creates tasks on breach by default.
            Rule rule;
            rule.name = p.name;
            rule.entityType = p.entityType;
            rule.statusKey = p.statusKey;
            rule.target = p.target;
            rule.lead = p.lead;
            for (const std::string& role : p.roles)
                rule.roles.push_back(role);
            insertRule(tx, rule, p.key);
            ++inserted;
        }
        // Written in the same transaction as the rules, so the marker and the presets are stored
        // together.
        tx.exec("INSERT INTO sla_meta (key, value) VALUES ('presets', ?)", {nowIso()});
        return Json{{"skipped", false}, {"inserted", inserted}};
    });
}

// Without the key the engine's own clock is used. A key that is present but null, not text or not
// parseable is an error and does not fall back to the clock.
long long whenOf(const Json& body) {
    if (!body.contains("at"))
        return sla::now();
    const auto at = body["at"].is_string() ? parseIso(body["at"].get<std::string>())
                                           : std::optional<long long>();
    if (!at)
        throw HttpError::badRequest("at must be an ISO instant.", "INVALID_FIELD");
    return *at;
}

// Joins the rule handlers above to the engine: it owns the tables, maps the routes and schedules
// the pass. It has no fields; the handlers get the database from the request and the scheduled
// pass gets it from the service context.
class SlaModule : public Module {
public:
    std::string name() const override { return "sla"; }
    // Two steps whose order matters: the second indexes the tracker table that the first creates
    // and drops three of the first one's indexes.
    std::vector<std::string> migrations() const override {
        // Rules store their times as text, trackers as integer milliseconds, so that due and
        // warning times can be compared as numbers. A tracker also has its own rule name and
        // target minutes beside the rule's id, so it can be read without joining the rule.
        return {R"(CREATE TABLE sla_rules (
    id TEXT PRIMARY KEY,
    name TEXT,
    scope TEXT NOT NULL,
    site_id TEXT,
    department_id TEXT,
    entity_type TEXT NOT NULL,
    stage_key TEXT,
    status_key TEXT,
    target_minutes INTEGER NOT NULL,
    warn_before_minutes INTEGER NOT NULL,
    escalation_roles TEXT NOT NULL,
    create_task_on_breach INTEGER NOT NULL,
    is_active INTEGER NOT NULL,
    preset TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL);
CREATE INDEX sla_rules_by_entity ON sla_rules (entity_type, is_active);
CREATE TABLE sla_meta (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE sla_trackers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    rule_id TEXT NOT NULL,
    rule_name TEXT,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    stage_key TEXT,
    status_key TEXT,
    site_id TEXT,
    department_id TEXT,
    status TEXT NOT NULL,
    target_minutes INTEGER NOT NULL,
    started_at INTEGER NOT NULL,
    warn_at INTEGER NOT NULL,
    due_at INTEGER NOT NULL,
    warned_at INTEGER,
    breached_at INTEGER,
    resolved_at INTEGER);
CREATE INDEX sla_trackers_by_record ON sla_trackers (entity_type, entity_id, status);
CREATE INDEX sla_trackers_by_due ON sla_trackers (status, due_at);
CREATE INDEX sla_trackers_by_warn ON sla_trackers (status, warn_at);
CREATE INDEX sla_trackers_by_site ON sla_trackers (site_id, status);
CREATE INDEX sla_trackers_by_breach ON sla_trackers (breached_at);)",
                // What the metrics read, each from an index alone: per site, and for every site.
                R"(CREATE INDEX sla_trackers_site_status ON sla_trackers (site_id, status,
    entity_type, stage_key, status_key, started_at, resolved_at);
CREATE INDEX sla_trackers_site_breaches ON sla_trackers (site_id, breached_at, stage_key,
    status_key, entity_type);
CREATE INDEX sla_trackers_resolved ON sla_trackers (status, entity_type, stage_key, status_key,
    started_at, resolved_at);
CREATE INDEX sla_trackers_breaches ON sla_trackers (breached_at, stage_key, status_key,
    entity_type);
DROP INDEX sla_trackers_by_breach;
DROP INDEX sla_trackers_by_site;
DROP INDEX sla_trackers_by_warn;)"};
    }
    void routes(Router& r, ServiceContext& service) override {
        // Reading asks only for the section; writing also asks for an administrator group. Sites
        // are narrowed further inside each handler.
        const auto read = RouteAccess::inSection("sla");
        const RouteAccess write{RouteAccess::Kind::User, "sla", groups::administrators()};
        r.get("/api/admin/sla/rules", read, [](Request& q) { return Response(listRules(q)); });
        r.post("/api/admin/sla/rules", write,
               [](Request& q) { return Response(createRule(q), 201); });
        r.patch("/api/admin/sla/rules/:id", write,
                [](Request& q) { return Response(updateRule(q)); });
        r.patch("/api/admin/sla/rules/:id/toggle", write,
                [](Request& q) { return Response(toggleRule(q)); });
        r.post("/api/admin/sla/presets/load", write,
               [](Request& q) { return Response(loadPresets(q)); });
        r.get("/api/app/sla/live", read, [](Request& q) {
            const std::string site = people::siteToRead(q);
            // The monitor polls this: with a limit it gets a page and the total.
            auto limit = queryCount(q, "limit");
            // Caps a requested page at the list limit. Without a limit the value stays empty, and
            // the engine returns every open tracker.
            if (limit)
                limit = std::min(*limit, ListQuery::kPage);
            const std::size_t offset = queryCount(q, "offset").value_or(0);
            return Response(q.clinic().db.read(
                [&](Conn& c) { return sla::live(c, site, sla::now(), limit, offset); }));
        });
        r.get("/api/admin/sla/metrics", read, [](Request& q) {
            const std::string site = people::siteToRead(q);
            return Response(
                q.clinic().db.read([&](Conn& c) { return sla::metrics(c, site, sla::now()); }));
        });
        // Every minute unless the setting names another period.
        const std::string every = service.config.env("VELMORA_SLA_PASS_SECONDS");
        // An unset variable gives 60, as does text that wholeFromText() does not accept. The floor
        // of 1 keeps "0" or a negative number from giving a period of no length: "15" gives 15,
        // "0" gives 1.
        const long long seconds =
            every.empty() ? 60 : std::max(1LL, wholeFromText(every).value_or(60));
        service.every("sla-pass", std::chrono::seconds(seconds), [](ServiceContext& s) {
            // A tick with no clinic available does nothing and leaves the work to the next one.
            // Otherwise the whole pass runs in one write transaction.
            if (auto clinic = s.clinic())
                clinic->db.write([](Tx& tx) { sla::pass(tx, sla::now()); });
        });
        // These routes move the engine's clock and write trackers for any signed-in user, so they
        // exist only when the flag is set.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            // The engine's pass at a chosen moment.
            r.post("/api/test/sla/pass", RouteAccess::user(), [](Request& q) {
                const long long at = whenOf(q.jsonObject());
                // Moved before the pass, so that whatever is stamped during or after it uses the
                // same moment. The clock stays there once the request ends, which means later
                // tracking, live and metrics calls count from it too.
                sla::moveClockTo(at);
                const auto done = q.clinic().db.write([&](Tx& tx) { return sla::pass(tx, at); });
                return Response(Json{
                    {"warned", done.warned}, {"breached", done.breached}, {"tasks", done.tasks}});
            });
            // Many records entering a rule's status at once, for suites and benchmarks.
            r.post("/api/test/sla/track", RouteAccess::user(), [](Request& q) {
                const Json body = q.jsonObject();
                const std::string type = fieldText(body, "entityType");
                const std::string status = fieldText(body, "status");
                const std::string site = fieldText(body, "siteId");
                const long long count = wholeOf(body.value("count", Json(1))).value_or(1);
                const std::string prefix = body.value("idPrefix", std::string("bench-"));
                // All records go into one transaction. Ids run from the prefix with 0 upward, so a
                // count of 3 gives bench-0, bench-1 and bench-2; a second call with the same
                // prefix names the same records again.
                q.clinic().db.write([&](Tx& tx) {
                    for (long long i = 0; i < count; ++i)
                        sla::track(tx, type, prefix + std::to_string(i), status, site, "");
                });
                return Response(Json{{"tracked", count}});
            });
            // Trackers of the past days as stored rows (started, some breached, some resolved).
            r.post("/api/test/sla/history", RouteAccess::user(), [](Request& q) {
                const Json body = q.jsonObject();
                const long long count = wholeOf(body.value("count", Json(0))).value_or(0);
                // At least 1, because the loop below takes the remainder by this number and a zero
                // would be a division by zero.
                const long long days =
                    std::max(1LL, wholeOf(body.value("days", Json(30))).value_or(30));
                const std::string site = body.value("siteId", std::string());
                const long long now = sla::now();
                q.clinic().db.write([&](Tx& tx) {
                    for (long long i = 0; i < count; ++i) {
                        // Spreads the starts over the days and over the minutes of a day. With 30
                        // days, row 31 starts one day and 31 minutes before now.
                        const long long start =
                            now - (i % days) * 86400000LL - (i % 1440) * 60000LL;
                        // Fixed patterns instead of random ones, so runs are repeatable. Row 3 is
                        // neither and stays ACTIVE, row 0 is breached and open, and row 10 is
                        // both: its status is RESOLVED, yet it keeps its breach time. Since the
                        // type also follows the remainder by 3, the unresolved rows are all VISIT.
                        const bool breached = i % 5 == 0;
                        const bool resolved = i % 3 != 0;
                        const char* types[] = {"VISIT", "APPOINTMENT", "LAB_ORDER"};
                        // Written straight to the table, past sla::track(), because that would
                        // need a matching rule and could not place a start in the past. Warning
                        // comes 25 and due 30 minutes after the start, in line with the target of
                        // 30; resolved rows take 21 to 49 minutes, row 10 for instance 30.
                        tx.exec(
                            "INSERT INTO sla_trackers (rule_id, rule_name, entity_type, "
                            "entity_id, status_key, site_id, status, target_minutes, "
                            "started_at, warn_at, due_at, breached_at, resolved_at) VALUES "
                            "('history', 'History', ?, ?, 'PENDING', ?, ?, 30, ?, ?, ?, ?, ?)",
                            {std::string(types[i % 3]), std::string("h").append(std::to_string(i)),
                             site.empty() ? Value(nullptr) : Value(site),
                             std::string(resolved   ? "RESOLVED"
                                         : breached ? "BREACHED"
                                                    : "ACTIVE"),
                             start, start + 25 * 60000LL, start + 30 * 60000LL,
                             breached ? Value(start + 30 * 60000LL) : Value(nullptr),
                             resolved ? Value(start + (20 + i % 30) * 60000LL) : Value(nullptr)});
                    }
                });
                return Response(Json{{"inserted", count}});
            });
        }
    }
};

} // namespace
} // namespace svc

// Has to stay in this source file: the class sits in an unnamed namespace and cannot be named from
// another one.
VELMORA_SERVICE_MODULE(svc::SlaModule)
