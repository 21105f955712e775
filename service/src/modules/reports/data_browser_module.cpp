// The data browser: an administrator's preview of a site's records by category, paged and
// searched over the category's columns, with CSV exports. A record an export cannot write is
// skipped into an error report, kept for 24 hours.
#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"

#include <cstdlib>
#include <functional>
#include <map>

namespace svc {
namespace {

// The table in categories() fills these fields by position, so a new field belongs at the end, or
// every entry that reaches past it must change.
struct Category {
    std::string key;
    std::string collection; // "" when this build keeps no such records
    std::vector<std::string> columns;
    // When false, the site is left out of the query and the same records show whichever site is
    // browsed.
    bool perSite = true;
    std::pair<std::string, std::string> only{}; // a filter field and value within the collection
    // The records a stored document holds when they are not the document itself (an invoice's
    // payments), and which documents belong (a field that is no filter).
    std::function<std::vector<Json>(const Json&)> expand{};
    // Documents for which this returns false are dropped before expand runs. An empty function
    // keeps them all.
    std::function<bool(const Json&)> keep{};
};

// An invoice's payments, each with its invoice and patient; refunds are no receipts.
std::vector<Json> paymentsOf(const Json& inv) {
    std::vector<Json> out;
    for (const Json& pay : objects(inv, "payments")) {
        // Only a refund field that is exactly true drops the payment. A payment without the field
        // is kept.
        if (pay.value("refund", Json(false)) == Json(true))
            continue;
        // A blank receiptNo falls back to the payment's reference, and a blank receivedAt to its
        // createdAt. The patient fields are copied from the invoice because the later steps see
        // only this object, and patientId lets Joins find a name the invoice lacks.
        out.push_back({{"id", pay.value("id", Json())},
                       {"reference", isBlank(pay, "receiptNo") ? pay.value("reference", Json())
                                                               : pay["receiptNo"]},
                       {"invoiceNumber", inv.value("invoiceNumber", Json())},
                       {"patientId", inv.value("patientId", Json())},
                       {"patientName", inv.value("patientName", Json())},
                       {"method", pay.value("method", Json())},
                       {"amount", pay.value("amount", Json())},
                       {"receivedAt", isBlank(pay, "receivedAt") ? pay.value("createdAt", Json())
                                                                 : pay["receivedAt"]}});
    }
    return out;
}

// The list is built on the first call and lives until the program ends, so handlers may hold a
// reference to an entry. The order of the columns is their order in the CSV, and the first one
// also labels a skipped record in the error report, so no entry may have an empty column list.
const std::vector<Category>& categories() {
    static const std::vector<std::string> stock = {"sku",       "name",         "unit",
                                                   "costPrice", "sellingPrice", "stockQuantity"};
    static const std::vector<std::string> fee = {"code", "name", "category", "price"};
    // After the columns come perSite, only, expand and keep. An entry that needs a later field
    // must fill the earlier ones: "dental" passes {} twice to reach keep. "payments" reads the
    // invoices collection and turns each invoice into its payments, so its total counts payments:
    // an invoice with three payments, one of them a refund, adds two.
    static const std::vector<Category> c = {
        {"patients", "patients", {"patientNumber", "name", "gender", "dob", "phone"}},
        {"visits",
         "visits",
         {"visitNumber", "patientName", "patientNumber", "visitType", "status", "createdAt"}},
        {"drugs", "items", stock, false, {"itemType", "DRUG"}},
        {"consumables", "items", stock, false, {"itemType", "CONSUMABLE"}},
        {"extra-charges", "custom-fees", fee, false},
        {"lab-tests", "lab-tests", {"code", "name", "category", "labDepartment", "price"}, false},
        {"procedures", "theatre-procedures", {"code", "name", "shortName", "price"}, false},
        {"radiology", "radiology-catalog", fee, false},
        {"diseases", "disease-catalog", {"icdCode", "diseaseCode", "name", "category"}, false},
        {"dental",
         "service-catalog",
         fee,
         false,
         {},
         {},
         [](const Json& d) { return text(d, "category") == "DENTAL"; }},
        {"invoices",
         "invoices",
         {"invoiceNumber", "patientName", "patientNumber", "visitCode", "totalAmount", "status",
          "createdAt"}},
        {"payments",
         "invoices",
         {"reference", "invoiceNumber", "patientName", "method", "amount", "receivedAt"},
         true,
         {},
         paymentsOf},
        {"lab-orders",
         "lab-orders",
         {"patientName", "patientNumber", "visitCode", "urgency", "status", "createdAt"}},
        {"admissions",
         "admissions",
         {"patientName", "patientNumber", "visitCode", "diagnosis", "status", "admissionDate",
          "dischargeDate"}},
        {"radiology-orders",
         "radiology-orders",
         {"patientName", "patientNumber", "visitCode", "examName", "examType", "examDate",
          "status"}},
        {"theatre-bookings",
         "theatre-bookings",
         {"patientName", "patientNumber", "visitCode", "procedureName", "scheduledFor", "status"}},
        {"prescriptions",
         "prescription-items",
         {"drugName", "patientName", "patientNumber", "visitCode", "dosage", "quantity",
          "unitPrice", "status", "createdAt"}},
        {"appointments",
         "appointments",
         {"patientName", "patientNumber", "providerName", "appointmentType", "status",
          "scheduledFor", "reason"}},
        {"expenditures",
         "expenditures",
         {"category", "description", "givenTo", "amount", "reference", "expenditureDate"}},
        {"diagnoses",
         "diagnoses",
         {"patientName", "patientNumber", "visitCode", "icdCode", "diseaseCode", "description",
          "isPrimary", "createdAt"}},
    };
    return c;
}

// The key must match exactly, including case. A missing category becomes the empty string, which
// no entry uses, so it gets the same 400 as an unknown one.
const Category& categoryOf(const Request& req) {
    const std::string key = trim(req.queryValue("category").value_or(""));
    for (const auto& c : categories())
        if (c.key == key)
            return c;
    throw HttpError::badRequest("Choose one of the data browser's categories.", "INVALID_FIELD");
}

// Where a column's value lives when the record names it otherwise.
Json cellOf(const Json& doc, const std::string& column) {
    // The names are tried in order and the first value that is not null wins: with stockQuantity
    // null and quantity 12, the cell shows 12. Each list starts with the column's own name,
    // because a column found here is looked up by its list alone.
    static const std::map<std::string, std::vector<std::string>> aliases = {
        {"patientNumber", {"patientNumber", "patientCode", "patient_code"}},
        {"patientName", {"patientName", "patient_name"}},
        {"procedureName", {"procedureName", "procedure_name"}},
        {"scheduledFor", {"scheduledFor", "scheduled_for"}},
        {"shortName", {"shortName", "short_name"}},
        {"code", {"code", "serviceCode"}},
        {"visitNumber", {"visitNumber", "visitCode"}},
        {"gender", {"gender", "sex"}},
        {"dob", {"dob", "dateOfBirth"}},
        {"stockQuantity", {"stockQuantity", "quantity", "stock"}},
        {"drugName", {"drugName", "itemName", "name"}},
        {"admissionDate", {"admissionDate", "admittedAt"}},
        {"dischargeDate", {"dischargeDate", "dischargedAt"}}};
    // A patient's name is put together from its two parts, and the trim removes the space left
    // over when one part is empty. A document that has a "name" field, even a null one, skips this
    // and the disease name below.
    if (column == "name" && !doc.contains("name") && doc.contains("firstName"))
        return trim(text(doc, "firstName") + " " + text(doc, "lastName"));
    if (column == "name" && !doc.contains("name") && doc.contains("diseaseName"))
        return doc["diseaseName"];
    auto it = aliases.find(column);
    const std::vector<std::string> keys =
        it == aliases.end() ? std::vector<std::string>{column} : it->second;
    // An empty string counts as a value and ends the search; only a missing or null field moves on
    // to the next name.
    for (const auto& k : keys)
        if (auto f = doc.find(k); f != doc.end() && !f->is_null())
            return *f;
    // Null marks the cell as unfilled, which is what Joins::fill looks for.
    return nullptr;
}

// The patient's name and number and the visit's code, read once each for a page, for records
// that keep only the ids.
class Joins {
public:
    // Both references are kept, so the object must not outlive the db.read call that supplied the
    // connection. browse() makes one for each call.
    Joins(Conn& c, Records& records) : c_(c), records_(records) {}

    // Only cells that are null are filled, so a name stored on the record itself is kept even if
    // the patient has since been renamed. The contains() tests come first because
    // row["patientName"] on a row without that column would add it.
    void fill(Json& row, const Json& doc) {
        const bool wantsPatient = (row.contains("patientName") && row["patientName"].is_null()) ||
                                  (row.contains("patientNumber") && row["patientNumber"].is_null());
        // No lookup is made unless a patient cell is missing and the record has a patientId. Rows
        // that are already complete cost no extra read.
        if (wantsPatient && !isBlank(doc, "patientId"))
            if (const Json& p = get("patients", text(doc, "patientId")); p.is_object()) {
                if (row.contains("patientName") && row["patientName"].is_null())
                    row["patientName"] = trim(text(p, "firstName") + " " + text(p, "lastName"));
                if (row.contains("patientNumber") && row["patientNumber"].is_null())
                    row["patientNumber"] = p.value("patientCode", Json());
            }
        if (row.contains("visitCode") && row["visitCode"].is_null() && !isBlank(doc, "visitId"))
            if (const Json& v = get("visits", text(doc, "visitId")); v.is_object())
                row["visitCode"] = v.value("visitCode", Json());
    }

private:
    const Json& get(const std::string& collection, const std::string& id) {
        // The line break separates the collection from the id, so that two different pairs do not
        // run together into one key. References to map elements stay valid as more are added, so
        // the returned one can be used after later lookups.
        auto& slot = seen_[collection + "\n" + id];
        // An empty optional means "not looked up yet", while a null Json means "looked up and not
        // found". Misses are therefore remembered too, and callers must test is_object() before
        // reading fields.
        if (!slot.has_value()) {
            auto d = records_.has(collection) ? records_.get(c_, collection, id) : std::nullopt;
            slot = d ? *d : Json();
        }
        return *slot;
    }
    Conn& c_;
    Records& records_;
    std::map<std::string, std::optional<Json>> seen_;
};

// The id is put in every row although no category lists it as a column. The export uses it to spot
// records without one, and a search also matches against it.
Json rowOf(const Category& c, const Json& doc, Joins& joins) {
    Json row = {{"id", doc.value("id", Json())}};
    for (const auto& col : c.columns)
        row[col] = cellOf(doc, col);
    joins.fill(row, doc);
    return row;
}

// Strings are returned as they are, because dump() would put quotes around them. Other values take
// their JSON form, such as 12.5 or true.
std::string cellText(const Json& v) {
    if (v.is_null())
        return "";
    if (v.is_string())
        return v.get<std::string>();
    return v.dump();
}

// The needle must already be in lower case, as only the cells are lowered here. Cells are tested
// one at a time, so a search cannot match text that runs across two columns.
bool matches(const Json& row, const std::string& needle) {
    for (const auto& [k, v] : row.items()) {
        std::string t = cellText(v);
        t = lower(t);
        if (t.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

std::size_t wholeQuery(const Request& req, const std::string& key, std::size_t fallback) {
    return queryCount(req, key).value_or(fallback);
}

// total counts the matches over all pages, not the rows held here. The hint stays empty when there
// is nothing to tell the user.
struct Found {
    Json rows = Json::array();
    std::size_t total = 0;
    std::string hint;
};

// The category's records at the site matching the search, one page of them.
Found browse(Conn& c, Records& records, const Category& cat, const std::string& site,
             const std::string& search, std::size_t limit, std::size_t offset) {
    Found out;
    if (cat.collection.empty() || !records.has(cat.collection)) {
        out.hint = "This computer keeps no records of this category yet.";
        return out;
    }
    ListQuery q;
    // An empty site adds no condition, so the records of every site are read.
    if (cat.perSite && !site.empty())
        q.equals["siteId"] = site;
    if (!cat.only.first.empty())
        q.equals[cat.only.first] = cat.only.second;
    q.totalCap = ListQuery::kExactTotal;
    const std::string needle = lower(search);
    // One Joins serves the whole call, so fifty rows of the same patient read that patient once.
    Joins joins(c, records);
    // An export of everything (past a page) reads the category whole.
    const bool everything = limit > ListQuery::kPage;
    // The store can do the paging itself only when each stored document is exactly one row. A
    // search, expand or keep changes how many rows there are, so the store's offset and total
    // would no longer fit the table.
    if (needle.empty() && !cat.expand && !cat.keep && !everything) {
        q.limit = limit;
        q.offset = offset;
        const ListResult r = records.list(c, cat.collection, q);
        for (const Json& d : r.items)
            out.rows.push_back(rowOf(cat, d, joins));
        out.total = r.total;
        return out;
    }
    // A search reads the category's columns as shown, so it matches what the table holds; a
    // category made from part of its documents reads them all.
    constexpr std::size_t kScan = 10000; // one page of the store
    const bool whole = cat.expand || cat.keep || everything;
    std::vector<Json> docs;
    std::size_t stored = 0;
    // This path leaves stored at 0, so the hint about a limited search cannot appear. An export of
    // everything comes this way even with a search, and so is not held to the kScan limit that
    // applies to a search on the screen.
    if (whole) {
        docs = listAll(c, records, cat.collection, q);
    } else {
        q.limit = kScan;
        ListResult r = records.list(c, cat.collection, q);
        stored = r.total;
        docs = std::move(r.items);
    }
    for (const Json& d : docs) {
        if (cat.keep && !cat.keep(d))
            continue;
        // Without expand, the document is wrapped as a list of one so that both kinds share the
        // loop. The temporary vector lives until the loop ends.
        for (const Json& part : cat.expand ? cat.expand(d) : std::vector<Json>{d}) {
            // Only the page's rows are joined; a search matches the joined columns.
            const bool onPage = out.total >= offset && out.rows.size() < limit;
            if (needle.empty() && !onPage) {
                ++out.total;
                continue;
            }
            // With a search, the row has to be built even off the page, since the match is made on
            // its finished cells. One that does not match leaves total alone, so the offset counts
            // matches and not documents.
            Json row = rowOf(cat, part, joins);
            if (!needle.empty() && !matches(row, needle))
                continue;
            if (onPage)
                out.rows.push_back(std::move(row));
            ++out.total;
        }
    }
    // stored is the store's own total for the query. At 12,000 records, a search has seen 10,000
    // of them and the user is told so.
    if (stored > kScan)
        out.hint = "The search looked through the newest 10,000 records of this category.";
    return out;
}

// Only text holding a comma, a quote or a line break is quoted, and quotes inside it are doubled:
// 5" tube, sterile becomes "5"" tube, sterile".
std::string csvCell(const std::string& t) {
    if (t.find_first_of(",\"\n\r") == std::string::npos)
        return t;
    std::string out = "\"";
    for (char ch : t) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    return out + "\"";
}

bool testRoutes() {
    const char* v = std::getenv("VELMORA_SERVICE_TEST_ROUTES");
    return v && std::string(v) == "1";
}

// 86,400,000 milliseconds. Listing and opening a report both measure its age against this value,
// so they agree on when it has expired.
constexpr long long kReportMs = 24LL * 3600 * 1000;

// The screen and the CSV both go through browse(), so they apply the same site rule, search and
// joins. The export alone adds error reports, which the two errors routes then read back.
class DataBrowserModule : public Module {
public:
    std::string name() const override { return "data-browser"; }
    std::vector<std::string> migrations() const override {
        // The time is stored twice: created_at is the text shown to the user, and created_ms is
        // the number that age is measured by. rows holds the skipped records as one JSON array in
        // text form.
        return {"CREATE TABLE export_error_reports (key TEXT PRIMARY KEY, category TEXT NOT NULL, "
                "skipped_count INTEGER NOT NULL, triggered_by TEXT, created_at TEXT NOT NULL, "
                "created_ms INTEGER NOT NULL, rows TEXT NOT NULL)"};
    }

    // The site browsed: the query's, or every site when it names none; a site's own
    // administrator browses that site only.
    static std::string browsedSite(Request& req) {
        const std::string site = trim(req.queryValue("siteId").value_or(""));
        const Caller& caller = req.user();
        // Other administrators get the site they asked for, or all sites when it is empty. A site
        // administrator who names no site gets their own, and naming another is refused with an
        // error instead of being quietly replaced.
        if (caller.role != "SITE_ADMIN")
            return site;
        if (!site.empty() && site != caller.siteId)
            throw HttpError::forbidden("A site administrator browses the records of their own "
                                       "site only.");
        return caller.siteId;
    }

    void routes(Router& r, ServiceContext&) override {
        const auto admins = RouteAccess::onlyRoles(groups::administrators());
        r.get("/api/admin/data-browser", admins, [](Request& req) {
            const Category& cat = categoryOf(req);
            // A larger limit is cut to 200, so asking for 1000 returns at most 200 rows.
            const std::size_t limit = std::min<std::size_t>(wholeQuery(req, "limit", 50), 200);
            const std::size_t offset = wholeQuery(req, "offset", 0);
            const std::string site = browsedSite(req);
            const std::string search = trim(req.queryValue("search").value_or(""));
            Records& records = req.clinic().records;
            Found f = req.clinic().db.read(
                [&](Conn& c) { return browse(c, records, cat, site, search, limit, offset); });
            Json out = {{"rows", f.rows}, {"total", f.total}};
            // The key is present only when there is something to say.
            if (!f.hint.empty())
                out["hint"] = f.hint;
            return Response(out);
        });
        r.get("/api/admin/data-browser/export", admins, [](Request& req) {
            const Category& cat = categoryOf(req);
            // The mere presence of exportLimit makes this an export of one page, held to 200 rows
            // like the screen. Without it the limit is 1,000,000, which sends browse() down the
            // path that reads the category whole. exportOffset applies in both cases.
            const bool page = req.queryValue("exportLimit").has_value();
            const std::size_t limit =
                page ? std::min<std::size_t>(wholeQuery(req, "exportLimit", 50), 200) : 1000000;
            const std::size_t offset = wholeQuery(req, "exportOffset", 0);
            const std::string site = browsedSite(req);
            const std::string search = trim(req.queryValue("search").value_or(""));
            ClinicContext& clinic = req.clinic();
            Found f = clinic.db.read([&](Conn& c) {
                return browse(c, clinic.records, cat, site, search, limit, offset);
            });
            // The UTF-8 byte order mark, by which spreadsheet programs such as Excel recognise the
            // encoding; without it accented names may come out garbled.
            std::string csv = "\xEF\xBB\xBF";
            for (std::size_t i = 0; i < cat.columns.size(); ++i) {
                if (i)
                    csv += ',';
                csv += cat.columns[i];
            }
            csv += "\r\n";
            Json skipped = Json::array();
            std::size_t index = 0;
            for (const Json& row : f.rows) {
                // Raised before the id check, so rowIndex is the record's place, from 1, among the
                // rows of this export with skipped ones counted. If the third row is skipped it is
                // reported as 3, although the file's third data line is then the fourth record.
                ++index;
                // A record without its id cannot be told apart in the file: it is reported.
                if (cellText(row.value("id", Json())).empty()) {
                    // With no id to go by, the value of the first column is what lets a reader
                    // recognise the record.
                    skipped.push_back({{"rowIndex", index},
                                       {"id", nullptr},
                                       {"label", cellText(row.value(cat.columns.front(), Json()))},
                                       {"reason", "The record has no id."}});
                    continue;
                }
                std::string line;
                for (std::size_t i = 0; i < cat.columns.size(); ++i) {
                    if (i)
                        line += ',';
                    // The row is const, so reading a key it lacks would be undefined behaviour.
                    // rowOf() sets every column, with null where there is no value, and that keeps
                    // this lookup valid.
                    line += csvCell(cellText(row[cat.columns[i]]));
                }
                csv += line + "\r\n";
            }
            // Written after the read has finished, and only when something was skipped. The CSV
            // response does not mention the report; it is found through the errors list, newest
            // first.
            if (!skipped.empty())
                clinic.db.write([&](Tx& tx) {
                    tx.exec("INSERT INTO export_error_reports (key, category, skipped_count, "
                            "triggered_by, created_at, created_ms, rows) VALUES (?, ?, ?, ?, ?, ?, "
                            "?)",
                            {crypto::uuid(), cat.key, static_cast<std::int64_t>(skipped.size()),
                             req.user().email, nowIso(), static_cast<std::int64_t>(nowEpochMs()),
                             skipped.dump()});
                });
            Response res = Response::raw(std::move(csv), "text/csv; charset=utf-8");
            res.headers["Content-Disposition"] = "attachment; filename=\"" + cat.key + ".csv\"";
            return res;
        });
        r.get("/api/admin/data-browser/export/errors/list", admins, [](Request& req) {
            Json reports = Json::array();
            req.clinic().db.read([&](Conn& c) {
                // Age is tested when the reports are read. The skipped records themselves are not
                // selected here; the route below returns them for one key.
                c.each("SELECT key, category, skipped_count, triggered_by, created_at FROM "
                       "export_error_reports WHERE created_ms >= ? ORDER BY created_ms DESC",
                       {static_cast<std::int64_t>(nowEpochMs() - kReportMs)}, [&](const Row& row) {
                           reports.push_back(
                               {{"key", row.text(0)},
                                {"category", row.text(1)},
                                {"skippedCount", row.integer(2)},
                                {"triggeredByEmail", row.isNull(3) ? Json() : Json(row.text(3))},
                                {"createdAt", row.text(4)}});
                       });
            });
            return Response(Json{{"reports", reports}});
        });
        r.get("/api/admin/data-browser/export/errors", admins, [](Request& req) {
            const std::string key = trim(req.queryValue("key").value_or(""));
            if (key.empty())
                throw HttpError::badRequest("Name the error report to open.", "MISSING_FIELDS");
            // The columns are read by position further down: 0 is created_ms, 1 is rows and 2 is
            // category.
            auto row = req.clinic().db.read([&](Conn& c) {
                return c.one("SELECT created_ms, rows, category FROM export_error_reports WHERE "
                             "key = ?",
                             {key});
            });
            if (!row)
                throw HttpError::notFound("This error report was not found.");
            // An expired report answers 410, unlike the 404 for an unknown key. One exactly 24
            // hours old still opens, which matches the >= in the list query.
            if (row->integer(0) < nowEpochMs() - kReportMs)
                throw HttpError(410, "GONE", "This error report has expired.");
            return Response(Json{{"key", key},
                                 {"category", row->text(2)},
                                 {"errors", Json::parse(row->text(1), nullptr, false)}});
        });
        // The variable is looked at while the routes are being registered, so changing it later
        // neither adds nor removes the route below.
        if (!testRoutes())
            return;
        // An error report of a given age for the suites: {category, ageHours, errors}.
        r.post("/api/test/data-browser/error-reports", RouteAccess::user(), [](Request& req) {
            const Json body = req.jsonObject();
            const double hours = amountOf(body.value("ageHours", Json(0))).value_or(0);
            // Anything other than an array counts as no errors, so skipped_count can be taken from
            // its size.
            const Json errors = body.contains("errors") && body["errors"].is_array()
                                    ? body["errors"]
                                    : Json::array();
            const std::string key = crypto::uuid();
            // Fractions of an hour work: 0.5 puts the report 1,800,000 ms back. An ageHours of 25
            // gives one that is already expired, which the list leaves out and opening answers
            // with 410.
            const long long at = nowEpochMs() - static_cast<long long>(hours * 3600 * 1000);
            req.clinic().db.write([&](Tx& tx) {
                // created_at and created_ms both come from the same moment, so the date shown
                // agrees with the age that is tested.
                tx.exec("INSERT INTO export_error_reports (key, category, skipped_count, "
                        "triggered_by, created_at, created_ms, rows) VALUES (?, ?, ?, ?, ?, ?, ?)",
                        {key, text(body, "category"), static_cast<std::int64_t>(errors.size()),
                         req.user().email, isoFromEpochMs(at), static_cast<std::int64_t>(at),
                         errors.dump()});
            });
            return Response(Json{{"key", key}}, 201);
        });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::DataBrowserModule)
