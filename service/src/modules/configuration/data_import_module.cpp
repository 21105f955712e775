// Data import: the CSV template of each type, the preview of what a file's rows would do and
// the commit of one batch. Preview and commit run the same writers in one transaction per
// request; the preview's transaction is rolled back, so its verdicts are exactly what a
// commit would do. Each row runs under a savepoint: a refused row is undone and reported,
// never half-written. A committed row is remembered by a digest of its type, site and
// values, so a batch sent again stores nothing twice.
#include "access/central_store.h"
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/audit.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/parallel.h"
#include "core/request.h"
#include "modules/configuration/data_import.h"
#include "modules/configuration/sheet_reader.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>

namespace svc::imp {
namespace {

std::map<std::string, ImportType>& table() {
    static std::map<std::string, ImportType> t;
    return t;
}
std::mutex& tableMutex() {
    static std::mutex m;
    return m;
}

// Types the screen offers whose records this service does not keep yet.
const std::set<std::string>& plannedTypes() {
    static const std::set<std::string> s = {"PAYMENTS", "ADMISSIONS", "STAFF_SHIFTS"};
    return s;
}

constexpr std::size_t kMaxCell = 2000;
constexpr std::size_t kMaxRows = 5000;

std::string cellText(const Json& v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return {};
    return v.dump();
}

std::string csvCell(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string groupedNumber(std::size_t n) {
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
        s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

const ImportType& requireType(const std::string& code, ClinicContext& clinic) {
    const ImportType* t = importType(code);
    if (!t) {
        if (plannedTypes().count(code))
            throw HttpError(409, "TYPE_NOT_READY",
                            "Importing " + code +
                                " is not available in this version yet: its records are not "
                                "kept by this service.");
        throw HttpError::badRequest("The import type \"" + code + "\" is not known.",
                                    "UNKNOWN_TYPE");
    }
    for (const auto& need : t->needs)
        if (!clinic.records.has(need))
            throw HttpError(409, "TYPE_NOT_READY",
                            "Importing " + code +
                                " is not available in this version yet: its records are not "
                                "kept by this service.");
    return *t;
}

struct Scope {
    std::string siteId;
    bool updateExisting = false;
};

Scope checkScope(Request& req, const Json& body) {
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    if (body.contains("orgId") && !body["orgId"].is_null()) {
        if (caller.role != "PLATFORM_SUPER_ADMIN")
            throw HttpError::forbidden("Only a platform super administrator chooses the "
                                       "organisation to import into.");
        if (cellText(body["orgId"]) != clinic.organizationId)
            throw HttpError::forbidden("Imports go into the clinic that is open on this "
                                       "computer; open that organisation first.");
    }
    Scope s;
    if (body.contains("siteId") && !body["siteId"].is_null()) {
        s.siteId = cellText(body["siteId"]);
        if (s.siteId.empty() || !clinic.records.get("sites", s.siteId))
            throw HttpError::badRequest("The chosen site is not a site of this clinic.",
                                        "INVALID_SITE");
    }
    s.updateExisting = body.value("updateExisting", Json(false)) == Json(true);
    return s;
}

struct RowVerdict {
    long long rowNumber;
    std::string status, displayName, reason;
    Json data;
};

struct RunResult {
    std::string code; // the import type
    std::vector<RowVerdict> rows;
    std::vector<std::string> unknownColumns;
    long long inserted = 0, updated = 0, exists = 0, invalid = 0, dupSkipped = 0;
    long long visitsFound = 0, itemsFound = 0, unmatchedVisits = 0, unmatchedItems = 0;
    long long patientOriginal = 0, patientDeduped = 0;
};

struct PreviewRollback {};

// 96 bits of the row's SHA-256: short keys keep the index of the rows taken small, so that a
// batch's keys, which land anywhere in it, change fewer of its pages.
std::string rowDigest(const std::string& type, const std::string& siteId, const Json& values) {
    return crypto::toHex(crypto::sha256(type + "\n" + siteId + "\n" + values.dump()).substr(0, 12));
}

// The digests among the rows' that an earlier commit took, in one statement.
template <typename Rows> std::set<std::string> importedBefore(Tx& tx, const Rows& rows) {
    Json digests = Json::array();
    for (const auto& row : rows)
        if (!row.digest.empty())
            digests.push_back(row.digest);
    std::set<std::string> found;
    if (digests.empty())
        return found;
    tx.each(tx.engine() == Engine::Postgres
                ? "SELECT key FROM import_keys WHERE key IN (SELECT "
                  "jsonb_array_elements_text((?)::jsonb))"
                : "SELECT key FROM import_keys WHERE key IN (SELECT value FROM json_each(?))",
            {digests.dump()}, [&](const Row& r) { found.insert(r.text(0)); });
    return found;
}

// Frees what a batch leaves (its rows' JSON and verdicts) on a thread of its own, so that the
// reply does not wait for it.
template <typename... Held> void freeApart(Held&&... held) {
    try {
        std::thread([](std::decay_t<Held>...) {}, std::move(held)...).detach();
    } catch (const std::system_error&) {
        // No thread to be had: they are freed here.
    }
}

RunResult runRows(Request& req, bool preview) {
    Json parsed = req.jsonObject();
    const Json& body = parsed;
    ClinicContext& clinic = req.clinic();
    const std::string code = trim(cellText(body.value("type", Json(""))));
    if (code.empty())
        throw HttpError::badRequest("Choose the import type.", "MISSING_FIELDS");
    const ImportType& type = requireType(code, clinic);
    const Scope scope = checkScope(req, body);
    if (!body.contains("rows") || !body["rows"].is_array())
        throw HttpError::badRequest("The import has no rows.", "MISSING_FIELDS");
    const Json& rows = body["rows"];
    if (rows.size() > kMaxRows)
        throw HttpError(413, "TOO_MANY_ROWS",
                        "Send at most " + groupedNumber(kMaxRows) + " rows at a time.");

    // The file's headers, in the order they first appear, mapped to the type's columns.
    std::vector<std::string> headers;
    std::set<std::string> seen;
    for (const auto& r : rows)
        if (r.is_object())
            for (const auto& [k, v] : r.items())
                if (seen.insert(k).second)
                    headers.push_back(k);
    std::map<std::string, const Column*> columnOf; // header -> column
    std::set<const Column*> present;
    RunResult out;
    out.code = code;
    for (const auto& h : headers) {
        const std::string want = lower(trim(h));
        const Column* found = nullptr;
        for (const auto& c : type.columns) {
            if (lower(c.header) == want)
                found = &c;
            for (const auto& a : c.aliases)
                if (!found && lower(a) == want)
                    found = &c;
            if (found)
                break;
        }
        if (found && !present.count(found)) {
            columnOf[h] = found;
            present.insert(found);
        } else if (!found) {
            out.unknownColumns.push_back(h);
        }
    }
    std::vector<std::string> missing;
    for (const auto& c : type.columns)
        if (c.required && !present.count(&c))
            missing.push_back(c.header);

    // Each row's values by column key, checked before the transaction opens.
    std::vector<const std::string*> headerOf(type.columns.size(), nullptr);
    for (const auto& [h, col] : columnOf)
        headerOf[static_cast<std::size_t>(col - type.columns.data())] = &h;
    struct Prepared {
        RowVerdict verdict;
        Json values;
        std::string digest; // "" for a row refused here
        std::any draft{};
    };
    // A row's values, checks and digest depend on that row alone: a large batch's are made on
    // a few threads.
    std::vector<Prepared> prepared(rows.size());
    parallelFor(rows.size(), [&](std::size_t n) {
        const Json& r = rows[n];
        Prepared& row = prepared[n];
        RowVerdict& v = row.verdict;
        v = {static_cast<long long>(n + 1), "INVALID", "", "", Json::object()};
        row.values = Json::object();
        if (!r.is_object()) {
            v.reason = "This row is not a set of columns.";
            return;
        }
        Json& values = row.values;
        values.get_ref<Json::object_t&>().reserve(type.columns.size());
        // Only a preview shows the row's cells again.
        if (preview)
            v.data.get_ref<Json::object_t&>().reserve(type.columns.size());
        std::string tooLong;
        for (std::size_t i = 0; i < type.columns.size(); ++i) {
            const Column& c = type.columns[i];
            std::string cell;
            if (headerOf[i])
                if (auto it = r.find(*headerOf[i]); it != r.end())
                    cell = cellText(*it);
            if (headerOf[i] && preview)
                v.data[c.header] = cell; // the file's columns, in template order
            if (cell.size() > kMaxCell && tooLong.empty())
                tooLong = c.header;
            values[c.key] = trim(cell);
        }
        std::string emptyRequired;
        for (const auto& c : type.columns)
            if (c.required && emptyRequired.empty() && values[c.key].get<std::string>().empty())
                emptyRequired = c.header;
        if (!missing.empty()) {
            v.reason = "The file has no " + missing.front() + " column" +
                       (missing.size() > 1 ? " (and " + std::to_string(missing.size() - 1) +
                                                 " more required columns)"
                                           : std::string()) +
                       ".";
        } else if (!tooLong.empty()) {
            v.reason = tooLong + " is longer than 2,000 characters.";
        } else if (!emptyRequired.empty()) {
            v.reason = emptyRequired + " is required.";
        } else {
            row.digest = rowDigest(code, scope.siteId, values);
        }
    });
    std::set<std::string> patientCodes;
    if (code == "PATIENTS" && preview)
        for (std::size_t n = 0; n < prepared.size(); ++n)
            if (rows[n].is_object()) {
                ++out.patientOriginal;
                const std::string pc =
                    lower(prepared[n].values.value("patientCode", std::string()));
                if (pc.empty() || patientCodes.insert(pc).second)
                    ++out.patientDeduped;
            }
    // So do the drafts of the rows checked here, made on a few threads while the rows before
    // them are written.
    const Caller* by = req.caller ? &*req.caller : nullptr;
    std::optional<Ahead> drafting;
    if (type.draft)
        drafting.emplace(prepared.size(), [&](std::size_t n) {
            Prepared& row = prepared[n];
            if (!row.digest.empty())
                row.draft = type.draft(clinic.records, by, scope.siteId, row.values);
        });

    auto work = [&](Tx& tx) {
        RowContext ctx{req, clinic, tx, scope.siteId, scope.updateExisting};
        // The rows' search index entries in one sorted pass, their audit entries and the
        // digests of the rows taken in multi-row statements at the end (a preview rolls back
        // before).
        Records::SearchBatch searchBatch(clinic.records, tx);
        audit::Batch auditBatch(tx);
        // Rows imported before, looked up at once; then this batch's rows as they are taken.
        std::set<std::string> taken = importedBefore(tx, prepared);
        std::vector<std::string> takenNow;
        // What became of each row of a group, kept until the group stands.
        enum class Fate { RefusedHere, ImportedBefore, Applied };
        struct Result {
            Fate fate;
            Outcome outcome;
        };
        std::vector<Result> results;
        // What an undo to a savepoint takes back besides the rows: their audit entries and
        // their changes to the kept counts.
        struct Mark {
            std::size_t entries;
            std::map<std::string, std::int64_t> counts;
        };
        const auto mark = [&] { return Mark{auditBatch.mark(), tx.countsMark()}; };
        const auto undo = [&](Mark& m) {
            auditBatch.dropFrom(m.entries);
            tx.restoreCounts(std::move(m.counts));
        };
        // Runs rows [from, to). Alone, each row has a savepoint of its own and a refused row is
        // undone and reported; in a group, a refused row answers false and the caller undoes
        // the group.
        const auto runGroup = [&](std::size_t from, std::size_t to, bool alone) {
            for (std::size_t i = from; i < to; ++i) {
                Prepared& row = prepared[i];
                if (row.digest.empty()) {
                    results.push_back({Fate::RefusedHere, {}});
                    continue;
                }
                if (taken.count(row.digest)) {
                    results.push_back({Fate::ImportedBefore, {}});
                    continue;
                }
                Mark before{};
                if (alone) {
                    before = mark();
                    tx.exec("SAVEPOINT import_row");
                }
                try {
                    if (drafting)
                        drafting->wait(i);
                    ctx.draft = &row.draft;
                    Outcome o = type.apply(ctx, row.values);
                    if (alone)
                        tx.exec("RELEASE import_row");
                    if (o.status == "NEW" || o.status == "UPDATE") {
                        taken.insert(row.digest);
                        takenNow.push_back(row.digest);
                    }
                    results.push_back({Fate::Applied, std::move(o)});
                } catch (const HttpError& e) {
                    if (!alone)
                        return false;
                    tx.exec("ROLLBACK TO import_row");
                    tx.exec("RELEASE import_row");
                    undo(before);
                    results.push_back({Fate::Applied, {"INVALID", "", e.message()}});
                }
            }
            return true;
        };
        // Rows run in groups under one savepoint: SQLite keeps a copy of each page a savepoint
        // changes, so a savepoint per row copied the same pages again for every row. A group
        // with a refused row is undone and run again a row at a time, and the next groups are
        // smaller until one stands.
        constexpr std::size_t kGroup = 64;
        std::size_t group = kGroup;
        for (std::size_t from = 0; from < prepared.size();) {
            const std::size_t to = std::min(prepared.size(), from + group);
            Mark before = mark();
            const std::size_t takenBefore = takenNow.size();
            const long long figures[] = {ctx.visitsFound, ctx.itemsFound, ctx.unmatchedVisits,
                                         ctx.unmatchedItems};
            results.clear();
            tx.exec("SAVEPOINT import_rows");
            if (runGroup(from, to, false)) {
                group = std::min(kGroup, group * 2);
            } else {
                tx.exec("ROLLBACK TO import_rows");
                undo(before);
                for (std::size_t k = takenBefore; k < takenNow.size(); ++k)
                    taken.erase(takenNow[k]);
                takenNow.resize(takenBefore);
                ctx.visitsFound = figures[0];
                ctx.itemsFound = figures[1];
                ctx.unmatchedVisits = figures[2];
                ctx.unmatchedItems = figures[3];
                results.clear();
                runGroup(from, to, true);
                group = std::max<std::size_t>(1, group / 4);
            }
            tx.exec("RELEASE import_rows");
            for (std::size_t i = from; i < to; ++i) {
                RowVerdict v = std::move(prepared[i].verdict);
                Result& r = results[i - from];
                if (r.fate == Fate::RefusedHere) {
                    ++out.invalid;
                } else if (r.fate == Fate::ImportedBefore) {
                    v.status = "EXISTS";
                    v.reason = "This row was imported before.";
                    ++out.exists;
                    ++out.dupSkipped;
                } else {
                    v.status = std::move(r.outcome.status);
                    v.displayName = std::move(r.outcome.displayName);
                    v.reason = std::move(r.outcome.reason);
                    if (v.status == "NEW")
                        ++out.inserted;
                    else if (v.status == "UPDATE")
                        ++out.updated;
                    else if (v.status == "EXISTS")
                        ++out.exists;
                    else
                        ++out.invalid;
                }
                out.rows.push_back(std::move(v));
            }
            from = to;
        }
        out.visitsFound = ctx.visitsFound;
        out.itemsFound = ctx.itemsFound;
        out.unmatchedVisits = ctx.unmatchedVisits;
        out.unmatchedItems = ctx.unmatchedItems;
        if (preview)
            throw PreviewRollback{};
        searchBatch.finish();
        auditBatch.finish();
        // In the key's order, so that each page of the digests' index is visited once.
        std::sort(takenNow.begin(), takenNow.end());
        std::vector<Value> takenRows;
        takenRows.reserve(takenNow.size());
        for (auto& digest : takenNow)
            takenRows.emplace_back(std::move(digest));
        tx.insertRows("INSERT INTO import_keys (key) VALUES", 1, takenRows,
                      " ON CONFLICT DO NOTHING");
    };
    try {
        clinic.db.write(work);
    } catch (const PreviewRollback&) {
    }
    drafting.reset(); // its threads are done with the rows
    freeApart(std::move(prepared), std::move(parsed));
    return out;
}

bool matchesVisits(const std::string& code) {
    return code == "PATIENT_VISITS" || code == "OPD_CLINICAL_FINDINGS" ||
           code == "IPD_CLINICAL_FINDINGS";
}

Json previewReply(Request& req) {
    RunResult r = runRows(req, true);
    const std::string& code = r.code;
    Json rows = Json::array();
    for (auto& v : r.rows) {
        Json row = {{"rowNumber", v.rowNumber}, {"status", v.status}};
        row["displayName"] = v.displayName;
        if (!v.reason.empty())
            row["reason"] = v.reason;
        row["data"] = std::move(v.data);
        rows.push_back(std::move(row));
    }
    Json reply = {{"rows", rows},
                  {"counts",
                   {{"total", r.rows.size()},
                    {"new", r.inserted},
                    {"updates", r.updated},
                    {"exists", r.exists},
                    {"invalid", r.invalid}}},
                  {"truncated", false},
                  {"unknownColumns", r.unknownColumns}};
    if (code == "PATIENTS") {
        reply["patientOriginalCount"] = r.patientOriginal;
        reply["patientDedupedCount"] = r.patientDeduped;
    }
    if (matchesVisits(code) || code == "DRUGS" || code == "CONSUMABLES") {
        reply["dvVisitsFound"] = r.visitsFound;
        reply["dvItemsFound"] = r.itemsFound;
        reply["dvAlreadyImported"] = r.dupSkipped;
    }
    return reply;
}

// Test suites make one commit fail after a number of accepted ones.
std::atomic<int> commitsBeforeRefusal{-1};

Json commitReply(Request& req) {
    int left = commitsBeforeRefusal.load();
    if (left == 0) {
        commitsBeforeRefusal = -1;
        throw HttpError(503, "TEST_REFUSAL", "The service refused this batch (test).");
    }
    if (left > 0)
        commitsBeforeRefusal = left - 1;
    RunResult r = runRows(req, false);
    freeApart(std::move(r.rows));
    return {{"insertedCount", r.inserted},          {"updatedCount", r.updated},
            {"skippedCount", r.exists + r.invalid}, {"dvUnmatchedVisits", r.unmatchedVisits},
            {"dvUnmatchedItems", r.unmatchedItems}, {"dvDupSkipped", r.dupSkipped}};
}

Response templateReply(Request& req) {
    const std::string code = trim(req.queryValue("type").value_or(""));
    const ImportType& type = requireType(code, req.clinic());
    std::string line;
    for (const auto& c : type.columns) {
        if (!line.empty())
            line += ',';
        line += csvCell(c.header);
    }
    Response res = Response::raw("\xEF\xBB\xBF" + line + "\r\n", "text/csv; charset=utf-8");
    res.headers["content-disposition"] =
        "attachment; filename=\"template_" + lower(code) + ".csv\"";
    return res;
}

// The rows of a spreadsheet's first sheet, sent as the file's bytes: the screen reads them
// as it reads a CSV file's.
constexpr std::size_t kMaxSheetBytes = 80u << 20;

Json sheetReply(Request& req) {
    if (req.body.empty())
        throw HttpError::badRequest("Choose a spreadsheet file to read.", "MISSING_FILE");
    Json rows = Json::array();
    for (auto& r : firstSheetRows(req.body))
        rows.push_back(std::move(r));
    return {{"rows", std::move(rows)}};
}

Json organizations(Request& req) {
    ClinicContext& clinic = req.clinic();
    std::string name = clinic.organizationId;
    if (auto org = Central::of(clinic.service).organization(clinic.organizationId))
        name = org->value("name", name);
    return {{"organizations", Json::array({{{"id", clinic.organizationId}, {"name", name}}})}};
}

class DataImportModule : public Module {
public:
    std::string name() const override { return "configuration.data-import"; }

    Migrations schemaSteps() const override {
        // Rows matched by national ID find their patient without reading them all: the index
        // is on the very expression findPatient() compares, in each engine's spelling.
        const auto byNationalId = [](Engine engine) {
            const Dialect d(engine);
            return "CREATE INDEX import_patients_by_national_id ON records (lower(" +
                   d.text(d.doc(), "nationalId") + ")) WHERE collection = 'patients';";
        };
        return {"CREATE TABLE import_rows (digest TEXT PRIMARY KEY, type TEXT NOT NULL, "
                "imported_at TEXT NOT NULL);",
                Migration(byNationalId(Engine::Sqlite), byNationalId(Engine::Postgres)),
                // The rows taken, by the first 96 bits of their digests alone.
                "CREATE TABLE import_keys (key TEXT PRIMARY KEY) WITHOUT ROWID;\n"
                "INSERT INTO import_keys SELECT DISTINCT substr(digest, 1, 24) FROM import_rows;\n"
                "DROP TABLE import_rows;"};
    }

    void routes(Router& r, ServiceContext& service) override {
        const auto admins = RouteAccess::onlyRoles(groups::administrators());
        r.get("/api/admin/data-import/template", admins,
              [](Request& q) { return templateReply(q); });
        r.post("/api/admin/data-import/preview", admins,
               [](Request& q) { return Response(previewReply(q)); });
        r.post("/api/admin/data-import/commit", admins,
               [](Request& q) { return Response(commitReply(q)); });
        r.allowBody("POST", "/api/admin/data-import/sheet", kMaxSheetBytes + 1024);
        r.post("/api/admin/data-import/sheet", admins,
               [](Request& q) { return Response(sheetReply(q)); });
        r.get("/api/organizations",
              RouteAccess::onlyRoles({"PLATFORM_SUPER_ADMIN", "PLATFORM_SUPPORT_ADMIN"}),
              [](Request& q) { return Response(organizations(q)); });
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            r.post("/api/test/data-import/refuse-commit", RouteAccess::user(), [](Request& q) {
                commitsBeforeRefusal = q.jsonObject().value("after", 0);
                return Response(Json{{"ok", true}});
            });
    }
};

} // namespace

void registerImportType(ImportType type) {
    std::lock_guard<std::mutex> lock(tableMutex());
    table()[type.code] = std::move(type);
}

const ImportType* importType(const std::string& code) {
    std::lock_guard<std::mutex> lock(tableMutex());
    auto it = table().find(code);
    return it == table().end() ? nullptr : &it->second;
}

std::optional<std::string> historicInstant(const std::string& date) {
    const std::string day = date.substr(0, std::min<std::size_t>(10, date.size()));
    if (!isDate(day))
        return std::nullopt;
    std::optional<long long> at;
    if (date.size() > 10)
        at = parseIso(date.size() >= 16 && date[10] == ' ' ? day + "T" + date.substr(11) : date);
    if (!at)
        if (const auto midnight = localMidnight(day))
            at = *midnight + 12 * 3600000LL;
    if (!at || *at >= nowEpochMs())
        return std::nullopt;
    return isoFromEpochMs(*at);
}

std::string visitDay(const Json& visit) {
    const std::string d = text(visit, "visitDate");
    return localDayOf(d.empty() ? text(visit, "createdAt") : d);
}

void dateOnItsDay(RowContext& ctx, const std::string& collection, const std::string& id,
                  const std::string& date) {
    if (const auto at = historicInstant(date))
        ctx.clinic.records.backdate(ctx.tx, collection, id, *at);
}

Json dispatch(RowContext& ctx, const std::string& method, const std::string& path,
              const Json& body) {
    Router& router = ctx.req.service->router;
    Request sub;
    sub.method = method;
    sub.path = path;
    sub.body = body.dump();
    sub.headers["content-type"] = "application/json";
    sub.caller = ctx.req.caller;
    sub.clinicRef = ctx.req.clinicRef;
    sub.service = ctx.req.service;
    const Router::Route* route = router.match(method, splitPath(path), sub.params);
    if (!route)
        throw HttpError::notFound("No route for " + method + " " + path, "NO_ROUTE");
    Response res = route->handler(sub);
    if (res.status < 200 || res.status > 299)
        throw HttpError(res.status, "REFUSED", "The record was refused.");
    return res.body.empty() ? Json::object() : Json::parse(res.body);
}

} // namespace svc::imp

VELMORA_SERVICE_MODULE(svc::imp::DataImportModule)
