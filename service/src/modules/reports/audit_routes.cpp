// The audit log as the audit screen reads it: pages with the seven filters, the whole
// filtered log as CSV and one person's history. Administrators only; nothing here changes
// or removes an entry.
#include "access/people_store.h"
#include "access/role_groups.h"
#include "core/audit.h"
#include "core/module.h"
#include "core/request.h"

#include <cstdlib>
#include <map>

namespace svc {
namespace {

// An absent parameter and one holding only spaces both come back as the empty string, so callers
// need a single empty() test.
std::string queryText(const Request& req, const std::string& key) {
    auto v = req.queryValue(key);
    return v ? trim(*v) : std::string();
}

// The text is trimmed before the check, and an empty day passes as "no bound". A filled one that
// isDate refuses ends the request with a 400.
std::string dayOf(const Request& req, const std::string& key) {
    const std::string d = queryText(req, key);
    if (!d.empty() && !isDate(d))
        throw HttpError::badRequest("Dates must be written as YYYY-MM-DD.", "INVALID_DATE");
    return d;
}

// A whole number of 0 or more from the query; fallback when absent; 400 otherwise.
std::size_t wholeQuery(const Request& req, const std::string& key, std::size_t fallback) {
    return queryCount(req, key).value_or(fallback);
}

// The audit screen's resource words for the kinds the log names otherwise.
std::string logEntity(const std::string& word) {
    // Words outside the map, the empty one included, pass through unchanged: "refund" becomes
    // "refund_request", while "patient" stays "patient".
    static const std::map<std::string, std::string> names = {{"lab_order", "laboratory_order"},
                                                             {"refund", "refund_request"},
                                                             {"inventory_batch", "stock_batch"}};
    const auto it = names.find(word);
    return it == names.end() ? word : it->second;
}

// The three audit routes share this reading of the query, so a filter means the same on the
// screen, in the CSV and in the staff report. It runs before the database is read, so a bad date
// fails early.
audit::Filters filtersOf(const Request& req) {
    audit::Filters f;
    f.entity = logEntity(queryText(req, "entity"));
    f.action = queryText(req, "action");
    f.userId = queryText(req, "user_id");
    f.siteId = queryText(req, "site_id");
    f.dateFrom = dayOf(req, "date_from");
    f.dateTo = dayOf(req, "date_to");
    f.search = queryText(req, "search");
    // "search" wins when both are filled; "q" counts only when "search" is missing or blank, as in
    // ?search=&q=ann, which searches for "ann".
    if (f.search.empty())
        f.search = queryText(req, "q");
    return f;
}

constexpr std::size_t kMaxPage = 200;

// getenv gives null for an unset variable, so the pointer is tested before a string is built from
// it. Only the exact value "1" turns the test route on.
bool testRoutes() {
    const char* v = std::getenv("VELMORA_SERVICE_TEST_ROUTES");
    return v && std::string(v) == "1";
}

// Each handler turns the query into filters, then does its reading inside one db.read call. The
// test route alone writes.
class AuditRoutesModule : public Module {
public:
    std::string name() const override { return "audit-routes"; }

    void routes(Router& r, ServiceContext&) override {
        const auto admins = RouteAccess::onlyRoles(groups::administrators());
        r.get("/api/audit-logs", admins, [](Request& req) {
            const audit::Filters f = filtersOf(req);
            // A limit of 500 is cut to 200 rather than refused, and the answer repeats the limit
            // that was applied, so a client can page by it.
            const std::size_t limit = std::min(wholeQuery(req, "limit", 50), kMaxPage);
            const std::size_t offset = wholeQuery(req, "offset", 0);
            const auto page =
                req.clinic().db.read([&](Conn& c) { return audit::list(c, f, limit, offset); });
            return Response(Json{
                {"rows", page.rows}, {"total", page.total}, {"limit", limit}, {"offset", offset}});
        });
        r.get("/api/audit-logs/export", admins, [](Request& req) {
            // Limit and offset are not read here: the file covers whatever the filters select.
            const audit::Filters f = filtersOf(req);
            std::string bytes = req.clinic().db.read([&](Conn& c) { return audit::csv(c, f); });
            Response res = Response::raw(std::move(bytes), "text/csv; charset=utf-8");
            res.headers["Content-Disposition"] = "attachment; filename=\"audit-export.csv\"";
            return res;
        });
        r.get("/api/audit/staff-report", admins, [](Request& req) {
            audit::Filters f = filtersOf(req);
            if (f.userId.empty())
                throw HttpError::badRequest("Choose the staff member to report on.",
                                            "MISSING_FIELDS");
            // Of the filters just read, only the person and the two dates survive. Leftovers from
            // the audit screen, such as entity=refund, would otherwise narrow both the rows and
            // the breakdown.
            f.entity.clear();
            f.action.clear();
            f.siteId.clear();
            f.search.clear();
            const std::size_t limit = std::min(wholeQuery(req, "limit", 50), kMaxPage);
            const std::size_t offset = wholeQuery(req, "offset", 0);
            ClinicContext& clinic = req.clinic();
            return clinic.db.read([&](Conn& c) {
                // The person is looked up first, so an unknown id gives a 404 instead of an empty
                // report.
                auto user = people::byId(c, f.userId);
                if (!user)
                    throw HttpError::notFound("The staff member was not found.");
                // The breakdown counts the whole period; the rows come a page at a time.
                const auto page = audit::list(c, f, limit, offset);
                Json breakdown = Json::array();
                for (const auto& [action, n] : audit::countsByAction(c, f))
                    breakdown.push_back({{"action", action}, {"count", n}});
                return Response(
                    Json{{"rows", page.rows},
                         {"total", page.total},
                         {"limit", limit},
                         {"offset", offset},
                         {"breakdown", breakdown},
                         {"staff",
                          {{"id", user->id}, {"fullName", user->fullName}, {"role", user->role}}}});
            });
        });
        // Whatever is registered below this return exists only when the variable was set at the
        // time routes() ran.
        if (!testRoutes())
            return;
        // Many entries at once for the suites: {count, action, entity, entityId}.
        r.post("/api/test/audit-entries", RouteAccess::user(), [](Request& req) {
            const Json body = req.jsonObject();
            // A missing count means 1. A value that yields no whole number becomes -1, which the
            // range check refuses; 0 is accepted and writes nothing.
            const auto n = wholeOf(body.value("count", Json(1))).value_or(-1);
            if (n < 0 || n > 100000)
                throw HttpError::badRequest("count must be a whole number up to 100000.");
            audit::Entry e;
            e.action = text(body, "action").empty() ? "UPDATED" : text(body, "action");
            e.entity = text(body, "entity").empty() ? "patient" : text(body, "entity");
            e.entityId = text(body, "entityId");
            e.siteId = text(body, "siteId");
            // The same entry is written n times within a single write call, not one call for each
            // entry.
            req.clinic().db.write([&](Tx& tx) {
                for (long long i = 0; i < n; ++i)
                    audit::write(tx, e);
            });
            return Response(Json{{"written", n}}, 201);
        });
    }
};

} // namespace
} // namespace svc

// The class sits in an unnamed namespace, so it can be named only from this source file and has to
// be registered here.
VELMORA_SERVICE_MODULE(svc::AuditRoutesModule)
