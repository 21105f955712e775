// This computer's own administration: the size of the clinic's database and its tables, the
// caches, database upkeep in the background, and the site's headline counts.
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/log.h"
#include "core/module.h"
#include "core/records.h"
#include "core/request.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace svc {
namespace {

// Taken by startMaintenance and cleared by the thread it starts, so at most one maintenance run is
// under way in this process.
std::atomic<bool> maintenanceRunning{false};

// The routes below ask only for RouteAccess::user(), so the role is checked in the handlers. Call
// this before reading anything; a refusal leaves as an exception.
void requireAdmin(const Request& q) {
    if (!roles::isAdminRole(q.user().role))
        throw HttpError::forbidden("Only administrators can see this computer's database.");
}

// Divides by 1024 until the value drops below 1024: 1536 gives "1.5 KB", 1023 stays "1023 B".
std::string sizeText(double bytes) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int u = 0;
    // The limit on u keeps the index inside units, so 2048 TB is written "2048.0 TB".
    while (bytes >= 1024 && u < 4) {
        bytes /= 1024;
        ++u;
    }
    char out[32];
    std::snprintf(out, sizeof out, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return out;
}

// Both engines fill the same fields, but the figures differ in kind. On SQLite a table's size
// leaves out its indexes and the total is the whole database; on PostgreSQL a table's size
// includes its indexes and the total is the sum of the listed tables.
Json dbStats(Request& q) {
    requireAdmin(q);
    ClinicContext& clinic = q.clinic();
    return clinic.db.read([&](Conn& c) {
        Json tables = Json::array();
        long long total = 0;
        if (c.engine() == Engine::Sqlite) {
            std::map<std::string, long long> bytes;
            // dbstat reports indexes under their own names, next to the tables, so an index's
            // bytes are not added to its table.
            c.each("SELECT name, sum(pgsize) FROM dbstat GROUP BY name", {},
                   [&](const Row& r) { bytes[r.text(0)] = r.integer(1); });
            std::vector<std::string> names;
            c.each("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                   "'sqlite_%' ORDER BY name",
                   {}, [&](const Row& r) { names.push_back(r.text(0)); });
            for (const auto& name : names) {
                // Names come from the schema itself, quoted as identifiers.
                std::string quoted = "\"";
                // An identifier cannot be bound as a parameter, so a quote inside the name is
                // doubled: a"b becomes "a""b".
                for (char ch : name)
                    quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                quoted += "\"";
                // An exact count that scans the table or one of its indexes, so its cost grows
                // with the rows.
                auto row = c.one("SELECT count(*) FROM " + quoted, {});
                tables.push_back({{"table_name", name},
                                  {"row_count", row ? row->integer(0) : 0},
                                  {"total_size", sizeText(double(bytes[name]))}});
            }
            // Counts indexes and free pages too, so the total can exceed the sum of the tables:
            // 1000 pages of 4096 bytes are 4096000 bytes, shown as "3.9 MB".
            auto pages = c.one("SELECT page_count * page_size FROM pragma_page_count(), "
                               "pragma_page_size()",
                               {});
            total = pages ? pages->integer(0) : 0;
        } else {
            // n_live_tup is the statistics collector's estimate, so row_count may differ from a
            // real count here.
            c.each("SELECT relname, n_live_tup, pg_total_relation_size(relid) FROM "
                   "pg_stat_user_tables WHERE schemaname = current_schema() ORDER BY relname",
                   {}, [&](const Row& r) {
                       total += r.integer(2);
                       tables.push_back({{"table_name", r.text(0)},
                                         {"row_count", r.integer(1)},
                                         {"total_size", sizeText(double(r.integer(2)))}});
                   });
        }
        return Json{{"dbSize", sizeText(double(total))},
                    {"dbBytes", total},
                    {"tableCount", tables.size()},
                    {"tables", tables}};
    });
}

// ANALYZE, then VACUUM, on a thread of its own: the request is answered at once.
Json startMaintenance(Request& q) {
    if (!groups::isPlatformRole(q.user().role))
        throw HttpError::forbidden("Only the platform's operators can run database maintenance.");
    bool idle = false;
    // Test and set in one step: of two requests arriving together, only one finds false and goes
    // on to start a thread.
    if (!maintenanceRunning.compare_exchange_strong(idle, true))
        return Json{{"message", "Maintenance is already running."}, {"started", false}};
    // The thread copies this pointer and not q, since the request may be gone before the work
    // ends. The service must outlive the detached thread.
    ServiceContext* service = q.service;
    std::thread([service] {
        try {
            // Held until both statements are done, so whoever wants the gate exclusively waits for
            // the whole run.
            std::shared_lock<std::shared_mutex> gate(service->gate());
            if (auto clinic = service->clinic()) {
                // VACUUM is refused inside a transaction, so both statements run directly on a
                // leased connection.
                auto lease = clinic->db.lease();
                lease->conn->exec("ANALYZE", {});
                lease->conn->exec("VACUUM", {});
            }
        } catch (const std::exception& e) {
            // An exception leaving a thread's function would end the process, so it is logged
            // here; the caller already has its answer.
            logLine(std::string("database maintenance stopped: ") + e.what());
        }
        // Placed after the catch so that a finished run, a logged failure and a run with no clinic
        // open all allow the next one.
        maintenanceRunning = false;
    }).detach();
    return Json{{"message", "Maintenance started."}, {"started", true}};
}

// Keys are (site, status) pairs. With (A, OPEN) 3, (A, CLOSED) 2 and (B, OPEN) 4, site A and a
// keep that accepts only OPEN give 3.
long long sumWhere(const std::map<std::pair<std::string, std::string>, std::size_t>& counts,
                   const std::string& site, const std::function<bool(const std::string&)>& keep) {
    long long n = 0;
    for (const auto& [key, count] : counts)
        if (key.first == site && keep(key.second))
            n += count;
    return n;
}

Json analytics(Request& q) {
    requireAdmin(q);
    // siteId is looked at only when site_id yields no value; a blank result is refused below.
    const std::string site =
        trim(q.queryValue("site_id").value_or(q.queryValue("siteId").value_or("")));
    if (site.empty())
        throw HttpError::badRequest("Choose a site.", "MISSING_SITE");
    ClinicContext& clinic = q.clinic();
    return clinic.db.read([&](Conn& c) {
        auto any = [](const std::string&) { return true; };
        // A collection this clinic does not have gives an empty map, so its figures come out as 0
        // instead of failing the whole dashboard.
        auto by = [&](const char* collection) {
            return clinic.records.has(collection)
                       ? clinic.records.countBy(c, collection, "siteId", "status")
                       : std::map<std::pair<std::string, std::string>, std::size_t>{};
        };
        // One grouped count per collection serves both its total and its open or pending figure,
        // all within the same read.
        const auto visits = by("visits");
        const auto claims = by("claims");
        const auto incidents = by("incidents");
        const auto patients = clinic.records.countEach(c, "patients", "siteId", {site});
        return Json{
            {"totalPatients", patients.count(site) ? patients.at(site) : 0},
            {"totalVisits", sumWhere(visits, site, any)},
            {"openVisits",
             sumWhere(visits, site,
                      [](const std::string& s) { return s != "CLOSED" && s != "CANCELLED"; })},
            {"totalClaims", sumWhere(claims, site, any)},
            {"pendingClaims",
             sumWhere(claims, site,
                      [](const std::string& s) { return s == "DRAFT" || s == "SUBMITTED"; })},
            {"totalIncidents", sumWhere(incidents, site, any)},
            {"openIncidents", sumWhere(incidents, site, [](const std::string& s) {
                 return s == "OPEN" || s == "INVESTIGATING";
             })}};
    });
}

class LocalAdminModule : public Module {
public:
    std::string name() const override { return "local-admin"; }

    void routes(Router& r, ServiceContext&) override {
        const auto user = RouteAccess::user();
        r.get("/api/admin/cache/db-stats", user, [](Request& q) { return Response(dbStats(q)); });
        r.post("/api/admin/cache/clear", user, [](Request& q) {
            requireAdmin(q);
            // Nothing is held between requests beyond the database's own page cache, which
            // SQLite lets go of here.
            q.clinic().db.read([](Conn& c) {
                if (c.engine() == Engine::Sqlite)
                    c.exec("PRAGMA shrink_memory", {});
                return 0;
            });
            return Response(Json{{"message", "Caches cleared."}});
        });
        r.post("/api/admin/cache/db-maintenance", user,
               [](Request& q) { return Response(startMaintenance(q)); });
        r.get("/api/analytics/dashboard", user, [](Request& q) { return Response(analytics(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::LocalAdminModule)
