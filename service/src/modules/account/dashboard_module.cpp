// The landing page's figures in one request: each source the page asks for is counted here
// from the records the other modules keep, so the counts stay right past a list's page limit.
// A source is answered only when the caller may read it by its own list's rule; the others
// come back under `failed` with the refusal's sentence.
#include "core/bulk_records.h"
#include "core/module.h"

#include "access/roles_matrix.h"
#include "modules/billing/payment_summary.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace svc {
namespace {

// Caps the rows a panel lists, not the figures beside them: 30 waiting visits still count as 30.
constexpr std::size_t kRows = 8;
const char* const kRefused = "Your role does not allow this. Ask an administrator for access.";

struct Source {
    // Serves as the name in the `sources` query, as the key of the answer and as the key into the
    // `fill` table of summary().
    std::string key;
    std::vector<std::string> sections; // any of them; none: every signed-in user
};

// Each source is read by the rule of the list route that holds its records.
const std::vector<Source>& sources() {
    // A new source needs a line here and an entry in `fill` in summary(); without the second,
    // fill.at throws for callers who may read it. "sla" is the exception, answered under `failed`
    // before that lookup.
    static const std::vector<Source> list = {{"visits", {"visits"}},
                                             {"appointments", {"appointments"}},
                                             {"lab", {"lab-queue"}},
                                             {"pharmacy", {"pharmacy"}},
                                             {"finance", {"billing", "finance"}},
                                             {"referrals", {"referrals"}},
                                             {"telemed", {"telemedicine"}},
                                             {"inpatients", {"inpatient"}},
                                             {"sla", {"sla"}},
                                             {"stock", {}}};
    return list;
}

// Adds up one index count per value without parsing a document. The values must differ, as one
// given twice is counted twice. A field that is not in record_index gives 0.
std::size_t countWhere(Conn& c, const std::string& collection, const std::string& field,
                       const std::vector<std::string>& values) {
    std::size_t n = 0;
    for (const auto& v : values)
        if (auto row = c.one("SELECT count(*) FROM record_index WHERE collection = ? AND "
                             "field = ? AND value = ?",
                             {collection, field, v}))
            n += static_cast<std::size_t>(row->integer(0));
    return n;
}

// The first column of the query must be the document's JSON text; text that does not parse throws
// and ends the request.
std::vector<Json> bodies(Conn& c, const std::string& sql, const std::vector<Value>& params) {
    std::vector<Json> out;
    c.each(sql, params, [&](const Row& r) { out.push_back(Json::parse(r.text(0))); });
    return out;
}

// A row of a list panel: who, and the few keys the panel shows.
class Rows {
public:
    Rows(Conn& c, Records& records) : c_(c), records_(records) {}

    // With a visit, status and visit code come from it, while id and scheduledFor still come from
    // doc. Without one, all four come from doc.
    Json row(const Json& doc, const Json& visit = Json()) {
        const std::string pid = text(doc, "patientId");
        Json patient = {{"firstName", ""}, {"lastName", ""}};
        auto it = patients_.find(pid);
        // A patient who is not found is remembered too, as an empty optional, so the lookup is not
        // repeated for the next row.
        if (it == patients_.end())
            it = patients_.emplace(pid, records_.get(c_, "patients", pid)).first;
        if (it->second)
            patient = {{"firstName", it->second->value("firstName", Json(""))},
                       {"lastName", it->second->value("lastName", Json(""))}};
        else if (!isBlank(doc, "patientName"))
            patient["firstName"] = doc["patientName"];
        const Json& codeOf = visit.is_object() ? visit : doc;
        return {{"id", doc.value("id", Json())},
                {"patient", patient},
                {"status", (visit.is_object() ? visit : doc).value("status", Json(""))},
                {"scheduledFor", doc.value("scheduledFor", Json())},
                {"visitCode", codeOf.value("visitCode", Json(""))}};
    }
    Json rows(const std::vector<Json>& docs) {
        Json out = Json::array();
        for (const auto& d : docs)
            out.push_back(row(d));
        return out;
    }

private:
    Conn& c_;
    Records& records_;
    std::map<std::string, std::optional<Json>> patients_;
};

// What the sources share during one request. It holds references to the open connection, so it
// must not outlive the read callback in summary().
struct Ctx {
    Conn& c;
    Records& records;
    billing::LocalDay day;
    // One instance for all sources, so a patient shown in both the visits and lab panels is read
    // once.
    Rows rows;
    // The bounds of the day as text, for comparing with the created_at and updated_at columns.
    std::string fromIso, toIso;
};

Json visitsSource(Ctx& x) {
    // The start is included and the end is not, so a visit made exactly at midnight belongs to one
    // day only.
    const auto today = x.c.one("SELECT count(*) FROM records WHERE collection = 'visits' AND "
                               "created_at >= ? AND created_at < ?",
                               {x.fromIso, x.toIso});
    // Not tied to the day: on a quiet morning this shows visits of earlier days.
    const Json recent =
        x.rows.rows(bodies(x.c,
                           "SELECT body FROM records WHERE collection = 'visits' ORDER BY seq "
                           "DESC LIMIT ?",
                           {static_cast<std::int64_t>(kRows)}));
    // Lists patients waiting for the doctor and those in consultation, whereas waitingDoctor below
    // counts just the first group. With 2 waiting and 1 in consultation, the count is 2 and the
    // list has 3 rows.
    const Json waiting = x.rows.rows(
        bodies(x.c,
               "SELECT r.body FROM record_index i JOIN records r ON r.seq = i.seq WHERE "
               "i.collection = 'visits' AND i.field = 'status' AND i.value IN "
               "('WAITING_DOCTOR', 'IN_CONSULT') ORDER BY i.seq DESC LIMIT ?",
               {static_cast<std::int64_t>(kRows)}));
    return {{"today", today ? today->integer(0) : 0},
            {"waitingDoctor", countWhere(x.c, "visits", "status", {"WAITING_DOCTOR"})},
            {"triagePending",
             countWhere(x.c, "visits", "status", {"REGISTERED", "WAITING_NURSE", "IN_TRIAGE"})},
            {"recent", recent},
            {"waiting", waiting}};
}

Json appointmentsSource(Ctx& x) {
    // Counts the appointments indexed under the day, cancelled ones included, while the rows below
    // leave cancelled ones out: 5 appointments with 1 cancelled give today 5 and 4 rows.
    const std::size_t today = countWhere(x.c, "appointments", "day", {x.day.date});
    const Json rows = x.rows.rows(
        bodies(x.c,
               "SELECT r.body FROM record_index i JOIN records r ON r.seq = i.seq WHERE "
               "i.collection = 'appointments' AND i.field = 'day' AND i.value = ? AND NOT EXISTS "
               "(SELECT 1 FROM record_index s WHERE s.collection = 'appointments' AND "
               "s.field = 'status' AND s.value = 'CANCELLED' AND s.seq = r.seq) "
               "ORDER BY i.seq DESC LIMIT ?",
               {x.day.date, static_cast<std::int64_t>(kRows)}));
    return {{"today", today}, {"rows", rows}};
}

Json labSource(Ctx& x) {
    // Pending is the total less the closed orders, so an order with an unfamiliar status, or none,
    // still counts as pending. With 12 orders, 5 completed and 1 cancelled, 6 are pending.
    const std::size_t all = x.records.count("lab-orders");
    const std::size_t closed = countWhere(x.c, "lab-orders", "status", {"COMPLETED", "CANCELLED"});
    // Completed today: written since the day began (a completion writes the order), then by
    // the completion's own time.
    std::size_t completedToday = 0;
    // The dialect writes the SQL that reads a key out of the stored document, so the same query
    // text serves each database engine.
    const Dialect& d = x.c.dialect();
    x.c.each("SELECT " + d.text(d.doc(), "status") + ", " + d.text(d.doc(), "completedAt") +
                 " FROM records WHERE collection = 'lab-orders' AND updated_at >= ?",
             {x.fromIso}, [&](const Row& r) {
                 // The updated_at bound only narrows the rows read. An order completed yesterday
                 // and edited today is read but not counted, and neither is one whose completion
                 // time is missing or unreadable.
                 const auto at = parseIso(r.text(1));
                 if (r.text(0) == "COMPLETED" && at && *at >= x.day.from && *at < x.day.to)
                     ++completedToday;
             });
    // Excludes the two closed statuses instead of naming the open ones, which keeps these rows in
    // step with the pending figure.
    const Json pending = x.rows.rows(
        bodies(x.c,
               "SELECT body FROM records r WHERE collection = 'lab-orders' AND NOT EXISTS "
               "(SELECT 1 FROM record_index s WHERE s.collection = 'lab-orders' AND "
               "s.field = 'status' AND s.value IN ('COMPLETED', 'CANCELLED') AND s.seq = r.seq) "
               "ORDER BY seq DESC LIMIT ?",
               {static_cast<std::int64_t>(kRows)}));
    const Json recent = x.rows.rows(
        bodies(x.c,
               "SELECT body FROM records WHERE collection = 'lab-orders' ORDER BY seq DESC "
               "LIMIT ?",
               {static_cast<std::int64_t>(kRows)}));
    // The sizes are unsigned, so the min keeps a closed count above the total from wrapping round
    // to a huge number; it gives 0 instead.
    return {{"pending", all - std::min(all, closed)},
            {"completedToday", completedToday},
            {"pendingRows", pending},
            {"recent", recent}};
}

// The dispense queue as the pharmacy keeps it: visits with billed prescription lines not yet
// dispensed. The pharmacy exposes no function for it, so the rule is read here.
Json pharmacySource(Ctx& x) {
    // A visit may have several billed lines but is one entry in the queue. The vector keeps the
    // order of each visit's newest line and the set drops repeats: lines of visits 7, 5, 7 give 7,
    // 5.
    std::vector<std::string> order;
    std::set<std::string> seen;
    const Dialect& d = x.c.dialect();
    x.c.each("SELECT " + d.text(d.doc("r"), "visitId") +
                 " FROM record_index i JOIN records r ON r.seq = i.seq WHERE i.collection = "
                 "'prescription-items' AND i.field = 'status' AND i.value = 'BILLED' ORDER BY "
                 "i.seq DESC",
             {}, [&](const Row& r) {
                 const std::string v = r.text(0);
                 if (seen.insert(v).second)
                     order.push_back(v);
             });
    std::size_t queue = 0;
    Json rows = Json::array();
    for (const auto& vid : order) {
        auto visit = x.records.get(x.c, "visits", vid);
        // Lines whose visit record is gone do not count towards the queue.
        if (!visit)
            continue;
        ++queue;
        // The loop runs on after the eighth row because each visit must be looked up to be
        // counted. The visit is passed both as document and as visit, so the row's id is the
        // visit's id.
        if (rows.size() < kRows)
            rows.push_back(x.rows.row(*visit, *visit));
    }
    return {{"queue", queue}, {"rows", rows}};
}

Json referralsSource(Ctx& x) {
    // Open is what remains after closed and cancelled bookings are taken off, by the same guarded
    // subtraction as in labSource.
    const std::size_t all = x.records.count("referrals-bookings");
    const std::size_t closed =
        countWhere(x.c, "referrals-bookings", "status", {"CLOSED", "CANCELLED"});
    return {{"open", all - std::min(all, closed)}};
}

// Telemedicine appointments of the day by their parsed time, whatever zone it is written in.
Json telemedSource(Ctx& x) {
    std::size_t today = 0;
    const Dialect& d = x.c.dialect();
    const std::string at = d.text(d.doc("r"), "scheduledFor");
    // The date prefix is a coarse filter and the callback decides. For 10 May the query reads
    // dates from 9 to 11 May. On a clinic clock at UTC, 2024-05-11T01:00+05:00 is 20:00 on the
    // 10th, so it counts although its text says the 11th. Status is not tested, so cancelled
    // appointments count as well.
    x.c.each("SELECT " + at +
                 " FROM record_index i JOIN records r ON r.seq = i.seq WHERE i.collection = "
                 "'appointments' AND i.field = 'appointmentType' AND i.value IN ('VIDEO', "
                 "'AUDIO') AND substr(" +
                 at + ", 1, 10) BETWEEN ? AND ?",
             // A time of the local day is written with a date at most a day off, whatever its
             // zone: only those are read.
             {localDate(x.day.from - 12 * 3600 * 1000LL), localDate(x.day.to + 12 * 3600 * 1000LL)},
             [&](const Row& r) {
                 const auto at = parseIso(r.text(0));
                 if (at && *at >= x.day.from && *at < x.day.to)
                     ++today;
             });
    return {{"today", today}};
}

Json inpatientsSource(Ctx& x) {
    // The present number of admissions with this status, whatever day the request asks for.
    return {{"admitted", countWhere(x.c, "admissions", "status", {"ADMITTED"})}};
}

// Low stock as the stock page's alerts count it: items with a reorder level whose stock over
// every site is at or below it. Read here, as the stock module exposes no function for it.
Json stockSource(Ctx& x) {
    // Stock per item, added up over its inventory rows. Quantities are read as text and converted,
    // and one that cannot be read adds 0.
    std::map<std::string, double> onHand;
    const Dialect& d = x.c.dialect();
    x.c.each("SELECT " + d.text(d.doc(), "itemId") + ", " + d.text(d.doc(), "qtyOnHand") +
                 " FROM records WHERE collection = 'inventory'",
             {}, [&](const Row& r) { onHand[r.text(0)] += amountOf(Json(r.text(1))).value_or(0); });
    std::size_t low = 0;
    // The kind test skips items whose reorder level is missing or null, since they have no level
    // to fall below.
    x.c.each("SELECT id, " + d.text(d.doc(), "reorderLevel") +
                 " FROM records WHERE collection = 'items' AND " + d.kind(d.doc(), "reorderLevel") +
                 " IN ('number', 'string')",
             {}, [&](const Row& r) {
                 const double level = amountOf(Json(r.text(1))).value_or(0);
                 // An item without inventory rows gets 0 from the map, so it is low at level 0 or
                 // above. With level 10, sites holding 4 and 6 make the item low, and one unit
                 // more does not.
                 if (onHand[r.text(0)] <= level)
                     ++low;
             });
    return {{"lowStock", low}};
}

std::vector<std::string> askedSources(const Request& req) {
    const std::string asked = trim(req.queryValue("sources").value_or(""));
    std::vector<std::string> out;
    // A missing or blank parameter asks for all the sources.
    if (asked.empty()) {
        for (const auto& s : sources())
            out.push_back(s.key);
        return out;
    }
    std::stringstream in(asked);
    std::string key;
    // Blank parts and repeats are dropped, so "lab, stock,,lab" gives lab and stock.
    while (std::getline(in, key, ',')) {
        key = trim(key);
        if (key.empty())
            continue;
        const bool known = std::any_of(sources().begin(), sources().end(),
                                       [&](const Source& s) { return s.key == key; });
        // A misspelt name refuses the whole request, unlike a source the caller may not read,
        // which just lands under `failed`.
        if (!known)
            throw HttpError::badRequest("The dashboard has no source named \"" + key + "\".",
                                        "INVALID_FIELD");
        if (std::find(out.begin(), out.end(), key) == out.end())
            out.push_back(key);
    }
    return out;
}

bool mayRead(const Request& req, const Source& s) {
    if (s.sections.empty())
        return true;
    // One allowed section is enough: finance opens to a caller with either billing or finance.
    return std::any_of(s.sections.begin(), s.sections.end(), [&](const std::string& section) {
        return roles::allow(req.user(), RouteAccess::inSection(section), req);
    });
}

Json summary(Request& req) {
    const billing::LocalDay day = billing::dayOfQuery(req);
    const std::vector<std::string> asked = askedSources(req);
    ClinicContext& clinic = req.clinic();
    Json out = {{"date", day.date}};
    Json failed = Json::object();
    std::vector<const Source*> readable;
    for (const auto& key : asked) {
        // The result is dereferenced without a test, which relies on askedSources returning known
        // keys only.
        const Source& s = *std::find_if(sources().begin(), sources().end(),
                                        [&](const Source& x) { return x.key == key; });
        // Tested before the sla case, so a caller without that section gets the role refusal and
        // not the note about breaches.
        if (!mayRead(req, s))
            failed[key] = kRefused;
        else if (key == "sla")
            failed[key] = "Service-level breaches are not recorded in this clinic yet.";
        else
            readable.push_back(&s);
    }
    // All readable sources run in one read callback and share its connection and patient cache. An
    // exception in one of them fails the whole summary; it is not turned into an entry under
    // `failed`.
    clinic.db.read([&](Conn& c) {
        Ctx x{c,
              clinic.records,
              day,
              Rows(c, clinic.records),
              isoFromEpochMs(day.from),
              isoFromEpochMs(day.to)};
        // Built once on first use. Its entries must not capture anything of a request, so what a
        // source needs arrives through Ctx.
        static const std::map<std::string, std::function<Json(Ctx&)>> fill = {
            {"visits", visitsSource},
            {"appointments", appointmentsSource},
            {"lab", labSource},
            {"pharmacy", pharmacySource},
            {"referrals", referralsSource},
            {"telemed", telemedSource},
            {"inpatients", inpatientsSource},
            {"stock", stockSource},
            {"finance", [](Ctx& x) { return billing::financeSummary(x.c, x.day.from, x.day.to); }}};
        for (const Source* s : readable)
            out[s->key] = fill.at(s->key)(x);
        // The answers leave through `out`; this value is not used.
        return 0;
    });
    // Present in each reply, as an empty object when nothing was refused.
    out["failed"] = failed;
    return out;
}

// ---- The signed-in person's own work of a day ----

bool onDay(const std::string& when, const billing::LocalDay& day) {
    // The start of the day counts and its end does not. A blank or unreadable time is on no day.
    const auto at = parseIso(when);
    return at && *at >= day.from && *at < day.to;
}

// Finds the caller's work in three steps per collection: the SQL narrows by site and by a time
// column, then the code keeps entries carrying the caller's user id, then onDay checks the entry's
// own time. The last step is what sets the upper bound, so asking for a past day reads all records
// since then.
Json myActivity(Request& req) {
    const billing::LocalDay day = billing::dayOfQuery(req);
    const std::string site =
        trim(req.queryValue("siteId").value_or(req.queryValue("site_id").value_or("")));
    const Caller& me = req.user();
    ClinicContext& clinic = req.clinic();
    const std::string since = isoFromEpochMs(day.from);
    return clinic.db.read([&](Conn& c) {
        // Names and visit codes already looked up in this request. A missing record is kept as an
        // empty string, so it is not read again.
        std::map<std::string, std::string> names, codes;
        auto patientName = [&](const std::string& id) {
            auto it = names.find(id);
            if (it == names.end()) {
                auto p = clinic.records.get(c, "patients", id);
                it = names.emplace(id, p ? pat::fullName(*p) : std::string()).first;
            }
            return it->second;
        };
        auto visitCode = [&](const std::string& id) {
            auto it = codes.find(id);
            if (it == codes.end()) {
                auto v = clinic.records.get(c, "visits", id);
                it = codes.emplace(id, v ? text(*v, "visitCode") : std::string()).first;
            }
            return it->second;
        };
        auto ofSite = [&](const std::string& sql) {
            // Adds a second placeholder just when a site was asked for. params below follows the
            // same condition and order, first the time and then the site, and the two must change
            // together.
            return site.empty() ? sql : sql + " AND site_id = ?";
        };
        std::vector<Value> params = {since};
        if (!site.empty())
            params.emplace_back(site);

        Json dispensations = Json::array();
        for (const auto& d : bodies(c,
                                    ofSite("SELECT body FROM records WHERE collection = "
                                           "'dispensations' AND created_at >= ?") +
                                        " ORDER BY seq",
                                    params)) {
            if (text(d, "dispensedById") != me.userId || !onDay(text(d, "createdAt"), day))
                continue;
            // itemCount is the number of dispensed lines, not the quantity handed out.
            const auto lines = objects(d, "lines");
            dispensations.push_back({{"id", d.value("id", Json())},
                                     {"patientName", patientName(text(d, "patientId"))},
                                     {"visitCode", visitCode(text(d, "visitId"))},
                                     {"itemCount", lines.size()},
                                     {"createdAt", d.value("createdAt", Json())}});
        }

        Json labResults = Json::array();
        // Results sit inside their order, so the query goes by updated_at: an order created last
        // week matters today if a result was entered today. An order gives one row per matching
        // result, and those rows share the order's id.
        for (const auto& o : bodies(c,
                                    ofSite("SELECT body FROM records WHERE collection = "
                                           "'lab-orders' AND updated_at >= ?") +
                                        " ORDER BY seq",
                                    params))
            for (const auto& r : objects(o, "results")) {
                if (text(r, "enteredById") != me.userId || !onDay(text(r, "createdAt"), day))
                    continue;
                // The order's own copy of the code and name comes first; the records are looked up
                // only where it is blank.
                std::string code = text(o, "visitCode");
                if (code.empty())
                    code = visitCode(text(o, "visitId"));
                std::string name = text(o, "patientName");
                if (name.empty())
                    name = patientName(text(o, "patientId"));
                Json row = {{"id", o.value("id", Json())},
                            {"patientName", name},
                            {"visitCode", code},
                            {"createdAt", r.value("createdAt", Json())}};
                // The key is left out, not sent empty, when the order names no test.
                if (!isBlank(o, "testName"))
                    row["tests"] = o["testName"];
                labResults.push_back(std::move(row));
            }

        Json payments = Json::array();
        for (const auto& inv : bodies(c,
                                      ofSite("SELECT body FROM records WHERE collection = "
                                             "'invoices' AND updated_at >= ?") +
                                          " ORDER BY seq",
                                      params))
            for (const auto& p : objects(inv, "payments")) {
                // The time of receipt wins over the time of entry, and decides the day as well: a
                // payment received on Monday but entered on Tuesday belongs to Monday. The row's
                // createdAt carries the time chosen here.
                const std::string at =
                    text(p, "receivedAt").empty() ? text(p, "createdAt") : text(p, "receivedAt");
                const double amount = amountOf(p.value("amount", Json(0))).value_or(0);
                // Zero, negative and unreadable amounts are left out, so the count covers money
                // taken in.
                if (text(p, "receivedByUserId") != me.userId || amount <= 0 || !onDay(at, day))
                    continue;
                std::string name = text(inv, "patientName");
                if (name.empty())
                    name = patientName(text(inv, "patientId"));
                // A payment without a method is shown as CASH.
                payments.push_back({{"id", p.value("id", Json())},
                                    {"patientName", name},
                                    {"invoiceNumber", inv.value("invoiceNumber", Json(""))},
                                    {"method", p.value("method", Json("CASH"))},
                                    {"amount", amount},
                                    {"createdAt", at}});
            }
        // The figures are the lengths of the lists sent with them; unlike the summary's panels,
        // these lists have no row limit.
        return Json{{"date", day.date},
                    {"dispensations", dispensations.size()},
                    {"labResults", labResults.size()},
                    {"payments", payments.size()},
                    {"dispensationsList", dispensations},
                    {"labResultsList", labResults},
                    {"paymentsList", payments}};
    });
}

class DashboardModule : public Module {
public:
    std::string name() const override { return "account-dashboard"; }

    void routes(Router& r, ServiceContext& service) override {
        // Both routes admit each signed-in user. The limits lie further in: summary() tests each
        // source by role, and myActivity() matches the caller's own id.
        r.get("/api/dashboard/summary", RouteAccess::user(),
              [](Request& q) { return Response(summary(q)); });
        r.get("/api/my-activity", RouteAccess::user(),
              [](Request& q) { return Response(myActivity(q)); });
        // Without the flag the routes below are not registered at all.
        if (!service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            return;
        // Suites and the benchmark: many records at once, and records of another day.
        for (const char* c :
             {"visits", "appointments", "invoices", "prescription-items", "admissions",
              "referrals-bookings", "dispensations", "items", "inventory"})
            serveBulk(r, std::string("/api/test/dashboard/") + c + "/bulk", c);
        // Stores keys on a record as given and, with createdAt, moves it to another time. Keys
        // the store indexes are not re-indexed: change those through their own routes.
        r.post("/api/test/dashboard/patch", RouteAccess::user(), [](Request& q) {
            const Json body = q.jsonObject();
            const std::string collection = fieldText(body, "collection");
            const std::string id = fieldText(body, "id");
            const std::string when = fieldText(body, "createdAt");
            // Empty both for a blank and for an unreadable time. The check below tells them apart:
            // blank means the record keeps its times, unreadable is refused.
            const auto at = parseIso(when);
            const Json set = body.value("set", Json::object());
            if (collection.empty() || id.empty() || (!when.empty() && !at) || !set.is_object())
                throw HttpError::badRequest(
                    "Give collection, id, and set (an object) or createdAt (a date and time).",
                    "VALIDATION");
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.write([&](Tx& tx) {
                if (!clinic.records.get(tx, collection, id))
                    throw HttpError::notFound("The record was not found.");
                // The document as stored, merged with `set` (a null removes its key).
                Json doc = *clinic.records.get(tx, collection, id);
                // Keys not named in `set` stay: {"a":1,"b":2} patched with {"b":null,"c":3}
                // becomes {"a":1,"c":3}.
                doc.merge_patch(set);
                std::string createdAt = text(doc, "createdAt"), updatedAt = text(doc, "updatedAt");
                if (at) {
                    // The time goes into the document and into the columns, because the queries
                    // above narrow by column and then check the time in the body. Moving one alone
                    // would make a record vanish from its day.
                    createdAt = updatedAt = isoFromEpochMs(*at);
                    doc["createdAt"] = createdAt;
                    doc["updatedAt"] = updatedAt;
                }
                // The optional column part and the two value lists must match placeholder for
                // placeholder: five values with a new time, three without.
                tx.exec("UPDATE records SET " + tx.dialect().setBody() +
                            (at ? ", created_at = ?, updated_at = ?" : "") +
                            " WHERE collection = ? AND id = ?",
                        at ? std::vector<Value>{doc.dump(), createdAt, updatedAt, collection, id}
                           : std::vector<Value>{doc.dump(), collection, id});
                // Read again inside the transaction, so the reply shows the record as stored after
                // the update.
                return *clinic.records.get(tx, collection, id);
            }));
        });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::DashboardModule)
