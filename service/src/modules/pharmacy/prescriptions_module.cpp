// Prescription items from the visit workspace and the admission page through billing to
// dispensing: the pharmacy's lists, the moves between statuses, the dispense queue and the
// dispensations that take the medicines out of stock, and returns.
#include "access/role_groups.h"
#include "core/json_text.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/billing/invoice_store.h"
#include "modules/patients/patients_common.h"
#include "modules/pharmacy/dispensing_view.h"
#include "modules/pharmacy/pharmacy_common.h"
#include "modules/visits/visits_common.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace svc {
namespace {

using namespace pharmacy;

// The statuses a list request may filter by; listRx refuses other names. An item starts as PENDING
// and becomes BILLED through billRx. A new status used by the moves below must be added here too,
// or the lists cannot be filtered by it.
const std::vector<std::string>& rxStatuses() {
    static const std::vector<std::string> s = {"PENDING", "BILLED", "DISPENSED", "CANCELLED",
                                               "RETURNED"};
    return s;
}

// Call it with the transaction that goes on to write: the moves below test the status of the
// record it returns, and a copy read earlier could be out of date by then.
Json requireRx(Conn& c, Records& records, const std::string& id) {
    auto rx = records.get(c, "prescription-items", id);
    if (!rx)
        throw HttpError::notFound("The prescription item was not found.");
    return *rx;
}

// The price of an item at a site: the site's own when the catalogue item has one.
struct SitePrice {
    // May be null: a site entry can hold null, and a prescription may have no unitPrice.
    Json price;
    bool override = false;
};

// The site is the prescription's own siteId, not the caller's. When the catalogue item has no
// entry for it, the price on the prescription is used. An entry counts as an override even if its
// value is null; priceOf then goes on to the catalogue price.
SitePrice sitePrice(const std::optional<Json>& item, const Json& rx) {
    const std::string site = text(rx, "siteId");
    if (item && item->contains("sitePrices") && (*item)["sitePrices"].is_object() &&
        (*item)["sitePrices"].contains(site))
        return {(*item)["sitePrices"][site], true};
    return {rx.value("unitPrice", Json()), false};
}

// ---- Creating ----

Json newRx(Tx& tx, Records& records, const Json& visit, const Json& body, long long qty,
           const Caller& caller) {
    // Both prescribing handlers end here after checking the role and the visit. The quantity is
    // taken as given, so it must have passed rxQuantity before.
    const std::string itemId = text(body, "inventoryItemId");
    std::optional<Json> item;
    // An id that names no item is refused, so that no prescription is stored with a link that
    // billing and dispensing cannot follow. Without an id the prescription stays unlinked, and
    // dispense matches it by its drug name.
    if (!itemId.empty()) {
        item = records.get(tx, "items", itemId);
        if (!item)
            throw HttpError::badRequest("The chosen inventory item was not found.", "NOT_FOUND");
    }
    Json doc = {{"visitId", visit["id"]},
                {"patientId", visit.value("patientId", Json())},
                {"siteId", visit.value("siteId", Json())}};
    for (const char* key : {"drugName", "dosage", "frequency", "duration", "route"})
        if (auto t = optionalText(body, key))
            doc[key] = *t;
    // These four are stored as empty text when absent, so readers find the keys; route is left out
    // instead.
    for (const char* key : {"drugName", "dosage", "frequency", "duration"})
        if (!doc.contains(key))
            doc[key] = "";
    doc["quantity"] = qty;
    // Copied as sent. inventoryItemId keeps the id the client chose, while itemId below is the
    // link that pricing, stock and the list filter work with.
    for (const char* key : {"unitPrice", "notes", "inventoryItemId"})
        if (body.contains(key) && !body[key].is_null())
            doc[key] = body[key];
    if (item)
        doc["itemId"] = (*item)["id"];
    doc["status"] = "PENDING";
    doc["prescriberId"] = caller.userId;
    doc["prescriberName"] = caller.name;
    return records.create(tx, "prescription-items", doc, &caller);
}

// A missing key counts as 1. A value of 0 or 100001 is refused, and so is one that is not a whole
// number.
long long rxQuantity(const Json& body, const char* key) {
    const auto qty = wholeNumber(body.value(key, Json(1)), 1);
    if (!qty || *qty > 100000)
        throw HttpError::badRequest("The quantity must be a whole number of 1 or more.",
                                    "INVALID_FIELD");
    return *qty;
}

// Text made of spaces counts as missing. The callers run this before they open the write
// transaction, so a body without a drug is turned away before any record is read.
std::string requiredDrug(const Json& body) {
    const std::string drug = trim(optionalText(body, "drugName").value_or(""));
    if (drug.empty())
        throw HttpError::badRequest("Enter the drug.", "MISSING_FIELDS");
    return drug;
}

// The visit workspace's prescription.
Json prescribe(Request& req) {
    const Json body =
        visits::onlyKeys(req.jsonObject(),
                         {"visitId", "patientId", "siteId", "drugName", "dosage", "frequency",
                          "duration", "quantity", "unitPrice", "notes", "inventoryItemId"},
                         "a prescription");
    requiredDrug(body);
    const long long qty = rxQuantity(body, "quantity");
    // A blank price is let through, and priceOf can fill it from the linked item at billing time.
    // Other text must read as an amount of 0 or more.
    if (body.contains("unitPrice") && !trim(text(body, "unitPrice")).empty()) {
        const auto price = amountOf(body["unitPrice"]);
        if (!price || *price < 0)
            throw HttpError::badRequest("The unit price must be a number, such as 5000.",
                                        "INVALID_FIELD");
    }
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    // The route admits by section; whether the caller may prescribe is decided here by role.
    if (!visits::hasRole(caller, groups::ward()))
        throw HttpError::forbidden("Your role may not prescribe.");
    // The visit is checked in the same transaction that stores the prescription, so the check and
    // the insert work on the same visit.
    return clinic.db.write([&](Tx& tx) {
        const Json v = visits::requireVisit(tx, clinic.records, text(body, "visitId"));
        visits::requireOpen(v);
        return newRx(tx, clinic.records, v, body, qty, caller);
    });
}

// The admission page's prescription: the price is the linked catalogue item's.
Json prescribeForVisit(Request& req) {
    Json body = visits::onlyKeys(req.jsonObject(),
                                 {"drugName", "dosage", "frequency", "duration", "qty", "quantity",
                                  "notes", "inventoryItemId", "unitPrice", "route"},
                                 "a prescription");
    requiredDrug(body);
    // The key qty wins when the body holds both spellings.
    const long long qty = rxQuantity(body, body.contains("qty") ? "qty" : "quantity");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    if (!visits::hasRole(caller, groups::ward()))
        throw HttpError::forbidden("Your role may not prescribe.");
    return clinic.db.write([&](Tx& tx) {
        const Json v = visits::requireVisit(tx, clinic.records, req.param("id"));
        visits::requireOpen(v);
        // The body may carry unitPrice, but it is dropped here so that the client's figure is not
        // stored. The catalogue's sellingPrice is tried first, then its unitPrice. Without a
        // linked item the prescription is stored with no price. An id that names no item passes
        // this block and is refused by newRx.
        body.erase("unitPrice");
        if (!isBlank(body, "inventoryItemId"))
            if (auto item = clinic.records.get(tx, "items", text(body, "inventoryItemId"))) {
                for (const char* key : {"sellingPrice", "unitPrice"})
                    if (item->contains(key) && !(*item)[key].is_null()) {
                        body["unitPrice"] = (*item)[key];
                        break;
                    }
            }
        return newRx(tx, clinic.records, v, body, qty, caller);
    });
}

// ---- Lists ----

// The stored records of a collection with these ids, by id, in one read.
std::map<std::string, Json> byIds(Conn& c, const std::string& collection,
                                  const std::set<std::string>& ids) {
    std::map<std::string, Json> out;
    std::vector<std::string> all(ids.begin(), ids.end());
    // Ids go out in groups of 500 with one placeholder each, which bounds the number of parameters
    // in a statement: 1200 ids make queries of 500, 500 and 200. An empty set makes no query. An
    // id without a record is missing from the result, so callers look it up with find.
    for (std::size_t start = 0; start < all.size(); start += 500) {
        std::string sql = "SELECT id, body FROM records WHERE collection = ? AND id IN (";
        std::vector<Value> params = {collection};
        for (std::size_t i = start; i < std::min(all.size(), start + 500); ++i) {
            sql += i == start ? "?" : ",?";
            params.push_back(all[i]);
        }
        c.each(sql + ")", params, [&](const Row& r) { out[r.text(0)] = Json::parse(r.text(1)); });
    }
    return out;
}

// Declared ahead of its definition because the lists use the same name match as dispense. That
// keeps the outsideStock flag in line with what dispensing will find.
std::optional<Json> itemNamed(Conn& c, Records& records, const std::string& name);

// A prescription that dispensing cannot take from stock: no stock item linked and none of
// its drug's exact name.
bool outsideStock(Conn& c, Records& records, const Json& rx) {
    return text(rx, "itemId").empty() && !itemNamed(c, records, text(rx, "drugName"));
}

// Adds the patient, the visit, the site price and whether it is outside stock to each row.
void enrich(Conn& c, Records& records, std::vector<Json>& rows) {
    // The ids are collected first so that each of the three collections is read in bulk, instead
    // of three reads for every row.
    std::set<std::string> pids, vids, iids;
    for (const auto& rx : rows) {
        if (!text(rx, "patientId").empty())
            pids.insert(text(rx, "patientId"));
        if (!text(rx, "visitId").empty())
            vids.insert(text(rx, "visitId"));
        if (!text(rx, "itemId").empty())
            iids.insert(text(rx, "itemId"));
    }
    const auto patients = byIds(c, "patients", pids);
    const auto visitsById = byIds(c, "visits", vids);
    const auto items = byIds(c, "items", iids);
    for (auto& rx : rows) {
        if (auto p = patients.find(text(rx, "patientId")); p != patients.end())
            rx["patient"] = {{"id", p->second["id"]},
                             {"firstName", p->second.value("firstName", Json(""))},
                             {"lastName", p->second.value("lastName", Json(""))},
                             {"patientCode", p->second.value("patientCode", Json())},
                             {"allergies", p->second.value("allergies", Json())}};
        if (auto v = visitsById.find(text(rx, "visitId")); v != visitsById.end())
            rx["visit"] = {{"id", v->second["id"]},
                           {"visitCode", v->second.value("visitCode", Json())},
                           {"visitType", v->second.value("visitType", Json())},
                           {"status", v->second.value("status", Json())},
                           {"createdAt", v->second.value("createdAt", Json())}};
        // Rows stored without a prescriber get an explicit null, as in listRx, so a client finds
        // the key in both lists.
        if (!rx.contains("prescriberName"))
            rx["prescriberName"] = nullptr;
        std::optional<Json> item;
        if (auto it = items.find(text(rx, "itemId")); it != items.end())
            item = it->second;
        const SitePrice sp = sitePrice(item, rx);
        rx["effectiveSitePrice"] = sp.price;
        rx["hasSiteOverride"] = sp.override;
        // The name search runs just for rows whose item was not found. A row with an itemId whose
        // record is gone still gives false, because outsideStock looks at the link and not at the
        // record behind it.
        rx["outsideStock"] = !item && outsideStock(c, records, rx);
    }
}

// The added comma flushes the last entry, so no extra step is needed after the loop. Entries are
// trimmed and blank ones dropped: "BILLED, ,PENDING" gives BILLED and PENDING.
std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : s + ",") {
        if (ch == ',') {
            if (!trim(cur).empty())
                out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    return out;
}

// Turns a query date into ISO text that can be compared with created_at. A bare day becomes its
// local midnight or, with endOfDay, its last millisecond. A date with a time is used as given,
// whatever endOfDay says. Other text is a 400 that names the date through what.
std::string isoOf(const std::string& given, bool endOfDay, const char* what) {
    const std::string t = trim(given);
    if (t.size() == 10 && isDate(t)) {
        long long ms = *localMidnight(t);
        // Adding 36 hours to local midnight lands around noon of the next day, even when a clock
        // change makes the day 23 or 25 hours long. The midnight of that next day less 1 ms is the
        // end of the asked day: 2024-03-10 ends 1 ms before 2024-03-11 begins.
        if (endOfDay)
            ms = *localMidnight(localDate(ms + 36 * 3600000LL)) - 1;
        return isoFromEpochMs(ms);
    }
    if (auto ms = parseIso(t))
        return isoFromEpochMs(*ms);
    throw HttpError::badRequest(std::string("The ") + what +
                                    " date must be a date (YYYY-MM-DD) or a date and time.",
                                "INVALID_DATE");
}

// An empty value counts as not sent, so site_id= with siteId=a gives a. The first name wins when
// both hold text.
std::string q1(const Request& req, const char* snake, const char* camel) {
    if (auto v = req.queryValue(snake); v && !v->empty())
        return *v;
    if (auto v = req.queryValue(camel); v && !v->empty())
        return *v;
    return "";
}

// Declared ahead because listRx reports invoicePaid with the same test that dispenseQueue and
// dispense use.
bool paidFor(Conn& c, Records& records, const Json& rx);

// Builds one SQL statement from the filters and writes the JSON answer as text. Different filters
// must hold together, while several statuses are alternatives. The statement and params grow in
// step: each placeholder added needs its value pushed at the same point, or the values shift to
// the wrong filter.
Response listRx(Request& req) {
    std::vector<std::string> statuses = splitList(q1(req, "status", "status"));
    for (const auto& s : statuses)
        if (std::find(rxStatuses().begin(), rxStatuses().end(), s) == rxStatuses().end())
            throw HttpError::badRequest("The status \"" + s + "\" is not known.", "INVALID_STATUS");
    const std::string site = q1(req, "site_id", "siteId");
    const std::string fromText = q1(req, "date_from", "dateFrom");
    const std::string toText = q1(req, "date_to", "dateTo");
    const std::string from = fromText.empty() ? "" : isoOf(fromText, false, "first");
    const std::string to = toText.empty() ? "" : isoOf(toText, true, "last");
    const std::string visitId = q1(req, "visit_id", "visitId");
    const std::map<std::string, std::string> byIndex = {
        {"visitId", visitId},
        {"patientId", q1(req, "patient_id", "patientId")},
        {"itemId", q1(req, "item_id", "itemId")}};
    // The ceiling is 500 for an open list and 10000 once a period or a visit narrows it. A limit
    // in the request can lower it but not raise it: limit=20 gives 20, and limit=20000 without a
    // period or visit stays 500.
    std::size_t limit = from.empty() && to.empty() ? 500 : 10000;
    if (!visitId.empty())
        limit = 10000;
    if (const auto l = queryCount(req, "limit"))
        limit = std::min(limit, *l);

    // A period is read through the records' creation times, not by walking every item.
    ClinicContext& clinic = req.clinic();
    // The rows are written out as stored with the patient, the visit and the site price
    // added, without parsing each one again.
    return clinic.db.read([&](Conn& c) {
        const Dialect& d = c.dialect();
        const std::string r = d.doc("r");
        // The column order is the order in which Line is filled below, so the two must change
        // together. unitPrice is fetched as JSON text so that it can go into the answer unchanged.
        // The index hint is added when a first date is given and names the index that migrations()
        // creates.
        std::string sql = "SELECT r.body, " + d.text(r, "patientId") + ", " + d.text(r, "visitId") +
                          ", " + d.text(r, "itemId") + ", " + d.jsonText(r, "unitPrice") +
                          ", r.site_id, " + d.kind(r, "prescriberName") + ", " +
                          d.text(r, "drugName") + " FROM records r" +
                          (from.empty() ? "" : d.indexedBy("records_by_created")) +
                          " WHERE r.collection = 'prescription-items'";
        std::vector<Value> params;
        // Narrows the rows through a subquery on record_index. The fields passed in are status,
        // visitId, patientId and itemId, the ones collections() declares as filters. Callers test
        // for empty values first, because an empty call would build an IN list with nothing in it.
        auto inIndex = [&](const std::string& field, const std::vector<std::string>& values) {
            sql += " AND r.seq IN (SELECT seq FROM record_index WHERE collection = "
                   "'prescription-items' AND field = ? AND value IN (";
            params.push_back(field);
            for (std::size_t i = 0; i < values.size(); ++i) {
                sql += i ? ",?" : "?";
                params.push_back(values[i]);
            }
            sql += "))";
        };
        if (!statuses.empty())
            inIndex("status", statuses);
        for (const auto& [field, value] : byIndex)
            if (!value.empty())
                inIndex(field, {value});
        if (!site.empty()) {
            sql += " AND r.site_id = ?";
            params.push_back(site);
        }
        if (!from.empty()) {
            sql += " AND r.created_at >= ?";
            params.push_back(from);
        }
        // Both ends of the period are inclusive, which is why isoOf gives the last millisecond of
        // the closing day and not the midnight after it.
        if (!to.empty()) {
            sql += " AND r.created_at <= ?";
            params.push_back(to);
        }
        // A visit's own list keeps the order of prescribing; the pharmacy's lists are newest first.
        sql += visitId.empty() ? " ORDER BY r.seq DESC" : " ORDER BY r.seq ASC";
        sql += " LIMIT ?";
        params.push_back(static_cast<long long>(limit));
        struct Line {
            std::string body, pid, vid, iid, price, site;
            // Whether the stored record has a prescriberName; without one, null is added to the
            // row.
            bool prescriber = false;
            std::string drug;
        };
        std::vector<Line> lines;
        std::set<std::string> pids, vids, iids;
        c.each(sql, params, [&](const Row& r) {
            Line l{r.text(0), r.text(1), r.text(2),          r.text(3),
                   r.text(4), r.text(5), !r.text(6).empty(), r.text(7)};
            pids.insert(l.pid);
            vids.insert(l.vid);
            iids.insert(l.iid);
            lines.push_back(std::move(l));
        });
        // These hold finished JSON text by id. A patient or visit with many rows is rendered once
        // and then copied.
        std::map<std::string, std::string> patients, visitsById;
        for (const auto& [id, p] : byIds(c, "patients", pids))
            patients[id] = Json{{"id", p["id"]},
                                {"firstName", p.value("firstName", Json(""))},
                                {"lastName", p.value("lastName", Json(""))},
                                {"patientCode", p.value("patientCode", Json())}}
                               .dump();
        for (const auto& [id, v] : byIds(c, "visits", vids))
            visitsById[id] = Json{{"id", v["id"]},
                                  {"visitCode", v.value("visitCode", Json())},
                                  {"visitType", v.value("visitType", Json())},
                                  {"createdAt", v.value("createdAt", Json())}}
                                 .dump();
        const auto items = byIds(c, "items", iids);
        std::map<std::string, bool> outsideByName; // an unlinked drug's name: no item of it
        std::string out = "{\"data\":[";
        // A rough size per row that spares repeated growth of the string; a wrong guess costs time
        // and not correctness.
        out.reserve(lines.size() * 1024);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Line& l = lines[i];
            if (i)
                out += ',';
            std::vector<std::pair<std::string, std::string>> more;
            if (auto p = patients.find(l.pid); p != patients.end())
                more.emplace_back("patient", p->second);
            if (auto v = visitsById.find(l.vid); v != visitsById.end())
                more.emplace_back("visit", v->second);
            if (!l.prescriber)
                more.emplace_back("prescriberName", "null");
            // From here on price is JSON text, so a missing one must be the word null: empty text
            // would make the answer invalid JSON.
            std::string price = l.price.empty() ? "null" : l.price;
            bool override = false;
            if (auto it = items.find(l.iid); it != items.end()) {
                // A site entry replaces the prescription's price, as in sitePrice. An entry of
                // null is written as null with hasSiteOverride true.
                const Json& sp = it->second.value("sitePrices", Json());
                if (sp.is_object() && sp.contains(l.site)) {
                    price = sp[l.site].dump();
                    override = true;
                }
            }
            more.emplace_back("effectiveSitePrice", price);
            more.emplace_back("hasSiteOverride", override ? "true" : "false");
            bool outside = false;
            if (l.iid.empty()) {
                // The key is trimmed and lower-cased as itemNamed does it, so spellings that
                // function treats alike share one catalogue search. Fifty unlinked rows of the
                // same drug cost one search.
                const std::string key = lower(trim(l.drug));
                auto known = outsideByName.find(key);
                if (known == outsideByName.end())
                    known = outsideByName
                                .emplace(key, !itemNamed(c, clinic.records, l.drug).has_value())
                                .first;
                outside = known->second;
            }
            more.emplace_back("outsideStock", outside ? "true" : "false");
            // A billed item says whether the cashier has taken its payment.
            if (l.body.find("\"BILLED\"") != std::string::npos) {
                // The text search before this line spares the parsing of rows that cannot be
                // billed. It may match a field other than status, so the status is read again from
                // the parsed record. Parsing without exceptions yields a non-object for bad text,
                // and the row then goes out without invoicePaid.
                const Json rx = Json::parse(l.body, nullptr, false);
                if (rx.is_object() && text(rx, "status") == "BILLED")
                    more.emplace_back("invoicePaid",
                                      paidFor(c, clinic.records, rx) ? "true" : "false");
            }
            out += withMembers(std::move(l.body), more);
        }
        // The total counts the rows in this answer, after LIMIT, so it cannot exceed the limit
        // reported beside it.
        out += "],\"total\":" + std::to_string(lines.size()) +
               ",\"limit\":" + std::to_string(limit) + "}";
        return Response::rawJson(std::move(out));
    });
}

// Built from parsed records through enrich, unlike listRx. The patient part carries the allergies
// and the visit part its status, which listRx leaves out, while invoicePaid is not added here.
Json visitPrescriptions(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        const Json v = visits::requireVisit(c, clinic.records, req.param("id"));
        auto rows = visits::listBy(c, "prescription-items", "visitId", text(v, "id"));
        enrich(c, clinic.records, rows);
        Json data = Json::array();
        for (auto& r : rows)
            data.push_back(std::move(r));
        return Json{{"data", data}};
    });
}

// ---- Moves ----

Json priceOf(Conn& c, Records& records, const Json& rx) {
    // The first usable price wins: the site's own, or the prescription's unitPrice if the site has
    // no entry, then the linked item's sellingPrice, then its unitPrice. With a site entry of null
    // and a sellingPrice of 5000 the result is 5000, even if the prescription has a price of its
    // own.
    std::optional<Json> item;
    if (!text(rx, "itemId").empty())
        item = records.get(c, "items", text(rx, "itemId"));
    SitePrice sp = sitePrice(item, rx);
    // The price is wrapped in an object because text() reads a member by key; this lets a price
    // stored as empty text count as missing.
    if ((sp.price.is_null() || text(Json{{"p", sp.price}}, "p").empty()) && item)
        for (const char* key : {"sellingPrice", "unitPrice"})
            if (item->contains(key) && !(*item)[key].is_null())
                return (*item)[key];
    return sp.price;
}

// The quantity the invoice line charges: the prescription's, which must be a whole number of 1
// or more (an older record may hold anything).
long long billableQuantity(const Json& rx) {
    // A missing quantity reads as null and is refused, unlike in rxQuantity, which takes it as 1.
    // The ceiling is the same as in editRx, so an edit that is accepted there can be billed.
    const auto qty = wholeNumber(rx.value("quantity", Json()), 1);
    if (!qty || *qty > 1000000)
        throw HttpError::conflict("The prescription's quantity is not a whole number of 1 or "
                                  "more: correct it before billing.",
                                  "INVALID_QUANTITY");
    return *qty;
}

// Puts the prescription on the invoice as one line and marks it billed there.
Json chargeOnto(Tx& tx, Records& records, const Json& rx, const std::string& invoiceId,
                const Caller& caller, const Json& extra = Json::object()) {
    // An item without a readable price is charged at 0. The quantity is tested before appendLines
    // runs, so a refusal comes before the invoice is touched.
    const double price = num(priceOf(tx, records, rx));
    const long long qty = billableQuantity(rx);
    std::string notes;
    // Blank parts are left out, so a dosage and a duration alone give "Dosage: 500 mg | Duration:
    // 5 days".
    for (const auto& [label, key] :
         {std::pair{"Dosage", "dosage"}, {"Frequency", "frequency"}, {"Duration", "duration"}})
        if (!trim(text(rx, key)).empty())
            notes += (notes.empty() ? "" : " | ") + std::string(label) + ": " + text(rx, key);
    // The line's prescriptionItemId and the prescription's invoiceItemId point at each other.
    // paidFor finds the line through the second, and the line-gone callback in routes() finds the
    // prescription through the first, so both must be written.
    Json line = invoices::makeLine(text(rx, "drugName"), price, qty, caller.name,
                                   {{"source", "prescription"},
                                    {"category", "PHARMACY"},
                                    {"prescriptionItemId", rx["id"]},
                                    {"itemId", rx.value("itemId", Json())},
                                    {"inventoryItemId", rx.value("inventoryItemId", Json())},
                                    {"notes", notes}});
    invoices::appendLines(tx, records, invoiceId, {line});
    // billedQty and billedUnitPrice keep what was charged at this moment. leftToHandOver starts
    // from billedQty, so the limit for dispensing follows the charge and not the quantity field.
    Json patch = {{"status", "BILLED"},
                  {"invoiceId", invoiceId},
                  {"invoiceItemId", line["id"]},
                  {"billedQty", qty},
                  {"billedUnitPrice", numberJson(price)}};
    // Applied last, so the caller can add fields, as billRx does with billedAt, or clear one, as
    // linkUnchargedItems does with billedWithoutInvoice.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        patch[it.key()] = it.value();
    return records.update(tx, "prescription-items", text(rx, "id"), patch);
}

// Items marked billed before the visit had an invoice go onto this one.
void linkUnchargedItems(Tx& tx, Records& records, const Json& invoice, const Caller& by) {
    // Reached for a new invoice through chargeBilledItems and for an open one from billRx. An
    // invoice without a visit has nothing to collect. Items are picked by their empty invoiceId,
    // which chargeOnto fills, so a second run passes over those already charged.
    const std::string vid = text(invoice, "visitId");
    if (vid.empty() || !records.has("prescription-items"))
        return;
    // One whose quantity is no whole number stays off the invoice until it is corrected.
    for (const auto& rx : visits::listBy(tx, "prescription-items", "visitId", vid))
        if (text(rx, "status") == "BILLED" && text(rx, "invoiceId").empty() &&
            wholeNumber(rx.value("quantity", Json()), 1))
            chargeOnto(tx, records, rx, text(invoice, "id"), by,
                       {{"billedWithoutInvoice", nullptr}});
}

// Bills a pending prescription onto the visit's open invoice, or onto a new invoice of the
// visit when every other one is paid or voided (consultations are usually paid first).
Json billRx(Tx& tx, Records& records, const Json& rx, const Caller& caller) {
    // The bill route and editRx with status BILLED both come here. The PENDING test keeps an item
    // that is already on an invoice from being charged a second time.
    if (text(rx, "status") != "PENDING")
        throw HttpError::conflict("Only a pending prescription can be billed.", "INVALID_STATUS");
    // Called for its refusal alone: a bad quantity stops here, before an invoice is created for
    // the visit.
    billableQuantity(rx);
    auto visit = records.get(tx, "visits", text(rx, "visitId"));
    if (!visit)
        throw HttpError::conflict("The prescription's visit was not found.", "NO_VISIT");
    // A new invoice of the visit takes on the items billed while it had none by itself.
    tx.lock("invoice-of-visit:" + text(*visit, "id"));
    // The lookup must follow the lock on the visit: two requests billing at once could otherwise
    // both find no open invoice and create one each. This prescription is still PENDING while
    // older items are linked, so linkUnchargedItems passes over it and it is charged once, by the
    // chargeOnto call at the end.
    auto inv = invoices::openInvoiceOfVisit(tx, records, text(*visit, "id"));
    if (inv)
        linkUnchargedItems(tx, records, *inv, caller);
    else
        inv = invoices::createForVisit(tx, records, *visit, caller);
    // A newly billed medicine waits to be handed over.
    records.update(tx, "visits", text(*visit, "id"), {{"isDispensed", false}});
    return chargeOnto(
        tx, records, rx, text(*inv, "id"), caller,
        {{"billedAt", nowIso()}, {"billedById", caller.userId}, {"billedByName", caller.name}});
}

Json bill(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json rx = requireRx(tx, clinic.records, req.param("id"));
        return billRx(tx, clinic.records, rx, caller);
    });
}

// Takes the prescription's line off its invoice through the invoice rules: refused on a paid
// or voided invoice, and when more was paid than the invoice would then total. A line the
// cashier removed already leaves nothing to take off.
void takeOffInvoice(Tx& tx, Records& records, const Json& rx, const Caller& by) {
    // Both ids are needed to address a line. An item that was marked billed without an invoice has
    // neither, so there is no charge to undo, and the caller goes on with its status change.
    if (text(rx, "invoiceId").empty() || text(rx, "invoiceItemId").empty())
        return;
    if (!records.get(tx, "invoices", text(rx, "invoiceId")))
        return;
    invoices::removeLine(tx, records, text(rx, "invoiceId"), text(rx, "invoiceItemId"), &by);
}

// Reverses billRx. The charge leaves the invoice first; if the invoice rules refuse, the exception
// skips the status change. The links and billedQty are cleared so that the next billing starts
// from the current quantity.
Json unbill(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        Json rx = requireRx(tx, clinic.records, req.param("id"));
        if (text(rx, "status") != "BILLED")
            throw HttpError::conflict("Only a billed prescription can be un-billed.",
                                      "INVALID_STATUS");
        takeOffInvoice(tx, clinic.records, rx, caller);
        return clinic.records.update(tx, "prescription-items", text(rx, "id"),
                                     {{"status", "PENDING"},
                                      {"invoiceId", nullptr},
                                      {"invoiceItemId", nullptr},
                                      {"billedQty", nullptr},
                                      {"billedWithoutInvoice", nullptr}});
    });
}

// Serves the DELETE route, yet the record is kept as CANCELLED so that restore can bring it back.
// The body is optional, and a missing reason is stored as empty text.
Json cancel(Request& req) {
    const Json body = req.json().is_object() ? req.json() : Json::object();
    const std::string reason = trim(optionalText(body, "cancellationReason").value_or(""));
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        Json rx = requireRx(tx, clinic.records, req.param("id"));
        const std::string status = text(rx, "status");
        if (status != "PENDING" && status != "BILLED")
            throw HttpError::conflict("Only a pending or billed prescription can be cancelled.",
                                      "INVALID_STATUS");
        // Does nothing for an item without an invoice link. The status is written after it, so
        // CANCELLED stands even if the line-gone callback in routes() has put the item back to
        // PENDING in between.
        takeOffInvoice(tx, clinic.records, rx, caller);
        const std::string now = nowIso();
        // A cancelled item also gets dispenserName and dispensedAt, filled with who cancelled it
        // and when; restore clears the two again.
        return clinic.records.update(tx, "prescription-items", text(rx, "id"),
                                     {{"status", "CANCELLED"},
                                      {"invoiceId", nullptr},
                                      {"invoiceItemId", nullptr},
                                      {"cancellationReason", reason},
                                      {"cancelledById", caller.userId},
                                      {"cancelledByName", caller.name},
                                      {"cancelledAt", now},
                                      {"dispenserName", caller.name},
                                      {"dispensedAt", now}});
    });
}

// The item comes back as PENDING and has to be billed again, since cancel cleared its invoice
// links. The cancellation fields stay on the record beside the restored ones.
Json restore(Request& req) {
    requireRole(req.user(), groups::pharmacyOrSiteAdministrators(), "restore prescriptions");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        Json rx = requireRx(tx, clinic.records, req.param("id"));
        if (text(rx, "status") != "CANCELLED")
            throw HttpError::conflict("Only a cancelled prescription can be restored.",
                                      "INVALID_STATUS");
        return clinic.records.update(tx, "prescription-items", text(rx, "id"),
                                     {{"status", "PENDING"},
                                      {"dispenserName", nullptr},
                                      {"dispensedAt", nullptr},
                                      {"restoredById", caller.userId},
                                      {"restoredByName", caller.name},
                                      {"restoredAt", nowIso()}});
    });
}

// Does two jobs: a body holding just the status BILLED bills the item, and a body without a status
// edits its fields. Mixing them is refused, so status BILLED sent together with a quantity of 5
// gets a 400 before anything is written.
Json editRx(Request& req) {
    const Json body = visits::onlyKeys(req.jsonObject(),
                                       {"drugName", "dosage", "frequency", "duration", "notes",
                                        "quantity", "unitPrice", "route", "status"},
                                       "a prescription item");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        Json rx = requireRx(tx, clinic.records, req.param("id"));
        const std::string status = text(rx, "status");
        if (body.contains("status")) {
            // Marking billed goes through the invoice rules like "Bill": never without an
            // invoice.
            if (text(body, "status") != "BILLED" || body.size() != 1)
                throw HttpError::badRequest("Only the status BILLED can be set here.",
                                            "INVALID_STATUS");
            if (status != "PENDING")
                throw HttpError::conflict("Only a pending prescription can be marked billed.",
                                          "INVALID_STATUS");
            return billRx(tx, clinic.records, rx, caller);
        }
        // Once billed, the invoice line holds its own copy of the drug, price and quantity, so an
        // edit here would make the two disagree. A billed item has to be un-billed first, edited,
        // and billed again.
        if (status != "PENDING")
            throw HttpError::conflict("Only a pending prescription can be edited.",
                                      "INVALID_STATUS");
        // A field missing from the body stays out of the patch, and the stored value is kept.
        Json patch = Json::object();
        for (const char* key : {"drugName", "dosage", "frequency", "duration", "notes", "route"})
            if (auto t = optionalText(body, key))
                patch[key] = *t;
        if (patch.contains("drugName") && trim(text(patch, "drugName")).empty())
            throw HttpError::badRequest("Enter the drug.", "MISSING_FIELDS");
        if (body.contains("quantity")) {
            auto q = wholeNumber(body["quantity"], 1);
            if (!q || *q > 1000000)
                throw HttpError::badRequest(
                    "The quantity must be a whole number from 1 to 1,000,000.", "INVALID_FIELD");
            patch["quantity"] = *q;
        }
        // A null or blank price gives no amount and so leaves the stored price as it is; it does
        // not clear it.
        if (body.contains("unitPrice"))
            if (auto p = amountField(body["unitPrice"], "The unit price"))
                patch["unitPrice"] = numberJson(*p);
        patch["updatedByName"] = caller.name;
        return clinic.records.update(tx, "prescription-items", text(rx, "id"), patch);
    });
}

// Finds items by status through record_index, in ascending seq; an empty site means no site
// filter. The rows are parsed into a vector before the function returns, so a caller may change
// the status of these items while looping without disturbing the query that found them.
std::vector<Json> rxWhere(Conn& c, const std::string& status, const std::string& site) {
    std::vector<Json> out;
    std::string sql = "SELECT r.body FROM record_index i JOIN records r ON r.seq = i.seq WHERE "
                      "i.collection = 'prescription-items' AND i.field = 'status' AND i.value = ?";
    std::vector<Value> params = {status};
    if (!site.empty()) {
        sql += " AND r.site_id = ?";
        params.push_back(site);
    }
    sql += " ORDER BY i.seq ASC";
    c.each(sql, params, [&](const Row& r) { out.push_back(Json::parse(r.text(0))); });
    return out;
}

// Closes the site's pending items directly as DISPENSED, with no invoice, stock movement or
// dispensation record. No dispensedQty is written, so requestReturn falls back to the quantity for
// them, and restock finds no batches to refill. bulkConfirmed marks the items closed in this way.
Json bulkDispense(Request& req) {
    requireRole(req.user(), groups::pharmacyOrSiteAdministrators(),
                "confirm prescriptions in bulk");
    const Json body = req.jsonObject();
    const std::string site = body.contains("siteId") && body["siteId"].is_string()
                                 ? trim(body["siteId"].get<std::string>())
                                 : "";
    // An empty site has to be refused: rxWhere would read it as no filter and return the pending
    // items of all sites.
    if (site.empty())
        throw HttpError::badRequest("Choose the site whose prescriptions are confirmed.",
                                    "MISSING_SITE");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const std::string now = nowIso();
        std::size_t n = 0;
        for (const auto& rx : rxWhere(tx, "PENDING", site)) {
            clinic.records.update(tx, "prescription-items", text(rx, "id"),
                                  {{"status", "DISPENSED"},
                                   {"dispensedAt", now},
                                   {"dispensedById", caller.userId},
                                   {"dispenserName", caller.name},
                                   {"bulkConfirmed", true}});
            ++n;
        }
        return Json{{"ok", true}, {"count", n}};
    });
}

// ---- Dispense queue ----

// Whether the item's invoice is paid and still charges it: only then is it handed over.
bool paidFor(Conn& c, Records& records, const Json& rx) {
    // An item marked billed while its visit had no invoice counts as unpaid until
    // linkUnchargedItems has charged it.
    if (text(rx, "invoiceId").empty())
        return false;
    auto inv = records.get(c, "invoices", text(rx, "invoiceId"));
    if (!inv || text(*inv, "status") != "PAID")
        return false;
    for (const auto& l : objects(*inv, "items"))
        if (text(l, "id") == text(rx, "invoiceItemId") && text(l, "status") != "VOID")
            return true;
    return false;
}

// A line that came from a prescription counts whatever its category. Other lines count by
// category, compared in upper case so that "Drug" matches. A VOID line is ruled out before either
// test.
bool isDrugLine(const Json& line) {
    if (text(line, "status") == "VOID")
        return false;
    std::string cat = text(line, "category");
    cat = upper(cat);
    return text(line, "source") == "prescription" || cat == "PHARMACY" || cat == "DRUG" ||
           cat == "DRUGS" || cat == "MEDICATION";
}

std::optional<Json> openAdmission(Conn& c, Records& records, const Json& visit) {
    // An admission counts when it is ADMITTED and names this visit or no visit; one tied to
    // another visit of the patient is passed over. The has() test lets the queue work where no
    // admissions collection is declared.
    if (!records.has("admissions"))
        return std::nullopt;
    for (auto& a : listWhere(c, records, "admissions", "patientId", text(visit, "patientId")))
        if (text(a, "status") == "ADMITTED" &&
            (text(a, "visitId").empty() || text(a, "visitId") == text(visit, "id")))
            return a;
    return std::nullopt;
}

// What a dispensation may still hand over of a billed item: its billed quantity less what
// earlier dispensations gave.
long long leftToHandOver(const Json& rx) {
    // A record without billedQty falls back to its quantity. Billed 30 with 10 handed over leaves
    // 20. An unreadable billed quantity counts as 0, and the result does not go below 0.
    const auto billed =
        wholeNumber(isBlank(rx, "billedQty") ? rx.value("quantity", Json()) : rx["billedQty"], 1);
    const auto given = wholeNumber(rx.value("dispensedQty", Json(0)), 0);
    return std::max<long long>(0, billed.value_or(0) - given.value_or(0));
}

// Gives one row per visit with billed items, worked out from the prescriptions on each call; no
// queue is stored. An item drops out when dispense sets it to DISPENSED or when its charge is
// taken back.
Json dispenseQueue(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site = q1(req, "site_id", "siteId");
    return clinic.db.read([&](Conn& c) {
        // The billed items, by visit in the order they were first billed.
        std::vector<std::string> order;
        // The map sorts by visit id, so the separate order list keeps the sequence in which the
        // visits first appeared.
        std::map<std::string, std::vector<Json>> byVisit;
        for (auto& rx : rxWhere(c, "BILLED", site)) {
            const std::string vid = text(rx, "visitId");
            if (!byVisit.count(vid))
                order.push_back(vid);
            byVisit[vid].push_back(std::move(rx));
        }
        std::vector<Json> rows;
        for (const auto& vid : order) {
            auto visit = clinic.records.get(c, "visits", vid);
            if (!visit)
                continue;
            auto& items = byVisit[vid];
            // Handed over once every billed item is on a paid invoice; until then the row
            // shows the invoice the cashier still has to collect.
            std::optional<Json> inv, waitingOn;
            // paid stays true if every item is covered. inv is the first invoice found, and
            // waitingOn the first one that does not cover its item. With item A on a paid invoice
            // and item B on an open one, the row shows B's invoice and the source "prescription".
            bool paid = true;
            for (const auto& rx : items) {
                const bool covered = paidFor(c, clinic.records, rx);
                paid = paid && covered;
                // An item without an invoice has already made paid false above; there is just no
                // invoice to show for it.
                if (text(rx, "invoiceId").empty())
                    continue;
                auto found = clinic.records.get(c, "invoices", text(rx, "invoiceId"));
                if (!inv)
                    inv = found;
                if (!covered && !waitingOn)
                    waitingOn = found;
            }
            if (!paid && waitingOn)
                inv = waitingOn;
            Json row = {{"id", vid}, {"visitId", vid}};
            row["source"] = paid ? "invoice" : "prescription";
            auto p = clinic.records.get(c, "patients", text(*visit, "patientId"));
            if (p)
                row["patient"] = {{"id", (*p)["id"]},
                                  {"firstName", p->value("firstName", Json(""))},
                                  {"lastName", p->value("lastName", Json(""))},
                                  {"patientCode", p->value("patientCode", Json())}};
            else
                row["patient"] = nullptr;
            row["patientId"] = visit->value("patientId", Json());
            row["visitCode"] = visit->value("visitCode", Json(""));
            row["visitType"] = visit->value("visitType", Json());
            row["status"] = visit->value("status", Json());
            // The row's createdAt is the billing time of the first item, or the visit's own
            // creation time if that item has no billedAt.
            row["createdAt"] = items.front().value("billedAt", visit->value("createdAt", Json()));
            // The type is tested before get<bool>, which throws on a value that is not a boolean,
            // such as a stored null.
            row["isDispensed"] = visit->value("isDispensed", Json(false)).is_boolean() &&
                                 visit->value("isDispensed", Json(false)).get<bool>();
            row["prescriptionText"] = visit->value("prescriptionText", Json(""));
            row["invoice"] = inv ? Json{{"id", (*inv)["id"]},
                                        {"invoiceNumber", inv->value("invoiceNumber", Json())},
                                        {"totalAmount", inv->value("totalAmount", Json(0))},
                                        {"status", inv->value("status", Json())}}
                                 : Json();
            Json billed = Json::array();
            // The unit price shown is the one charged at billing where that is stored.
            // inventoryItemId carries the prescription's itemId, the link that dispense matches
            // on, and not the stored field of the same name.
            for (const auto& rx : items)
                billed.push_back(
                    {{"id", rx["id"]},
                     {"drugName", rx.value("drugName", Json(""))},
                     {"dosage", rx.value("dosage", Json(""))},
                     {"frequency", rx.value("frequency", Json(""))},
                     {"duration", rx.value("duration", Json(""))},
                     {"notes", rx.value("notes", Json())},
                     // What is left to hand over: the dispensing dialog starts from it.
                     {"quantity", rx.contains("dispensedQty") ? Json(leftToHandOver(rx))
                                                              : rx.value("quantity", Json(1))},
                     {"unitPrice", rx.value("billedUnitPrice", rx.value("unitPrice", Json()))},
                     {"inventoryItemId", rx.value("itemId", Json())},
                     {"outsideStock", outsideStock(c, clinic.records, rx)}});
            row["billedPrescriptions"] = billed;
            Json drugLines = Json::array(), lines = Json::array();
            // lineTotal repeats the line's amount under a second name. drugItems is the part of
            // invoiceItems that isDrugLine accepts; both stay empty lists when there is no invoice
            // to show.
            if (inv)
                for (const auto& l : objects(*inv, "items")) {
                    if (text(l, "status") == "VOID")
                        continue;
                    Json out = l;
                    out["lineTotal"] = l.value("amount", Json(0));
                    lines.push_back(out);
                    if (isDrugLine(l))
                        drugLines.push_back(out);
                }
            row["drugItems"] = drugLines;
            row["invoiceItems"] = lines;
            const auto adm = openAdmission(c, clinic.records, *visit);
            // Either an open admission or the visit's own type makes the row inpatient, so an
            // inpatient row can lack the admission fields below.
            row["isIPD"] = adm.has_value() || text(*visit, "visitType") == "IPD";
            // Compared with JSON true, so a stored null or text counts as not urgent instead of
            // throwing.
            row["ipdPharmacyUrgent"] = visit->value("ipdPharmacyUrgent", Json(false)) == Json(true);
            if (adm) {
                row["admissionId"] = (*adm)["id"];
                row["ipdAdmissionDate"] = adm->value("admissionDate", Json());
                row["ipdWard"] = adm->value("wardName", Json());
                row["ipdBed"] = adm->value("bedNumber", Json());
            }
            rows.push_back(std::move(row));
        }
        // Urgent inpatient visits first; otherwise first billed, first served.
        std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
            // The flag counts for inpatient rows alone; on another visit it changes nothing in the
            // order. Because the sort is stable, the rows within both groups keep the sequence
            // they were built in.
            const bool ua = a["isIPD"] == Json(true) && a["ipdPharmacyUrgent"] == Json(true);
            const bool ub = b["isIPD"] == Json(true) && b["ipdPharmacyUrgent"] == Json(true);
            return ua && !ub;
        });
        Json data = Json::array();
        for (auto& r : rows)
            data.push_back(std::move(r));
        return Json{{"data", data}};
    });
}

// Flips the stored flag, reading and writing it in one transaction; a visit without the flag
// becomes urgent on the first call. Sending the request twice undoes it, so a client should go by
// the value returned.
Json toggleUrgent(Request& req) {
    requireRole(req.user(), groups::urgentFlagSetters(), "change the pharmacy-urgent flag");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json v = visits::requireVisit(tx, clinic.records, req.param("id"));
        const bool next = !(v.value("ipdPharmacyUrgent", Json(false)) == Json(true));
        clinic.records.update(tx, "visits", text(v, "id"), {{"ipdPharmacyUrgent", next}});
        return Json{{"id", v["id"]}, {"visitId", v["id"]}, {"ipdPharmacyUrgent", next}};
    });
}

// ---- Dispensations ----

Json linesOf(const Json& body) {
    // The key items is looked at first, and itemsJson when items is absent. Either may hold a list
    // or a text that parses to one. An empty list passes here and is refused by dispense.
    for (const char* key : {"items", "itemsJson"}) {
        if (!body.contains(key))
            continue;
        Json lines = body[key];
        if (lines.is_string())
            try {
                lines = Json::parse(lines.get<std::string>());
            } catch (const std::exception&) {
                throw HttpError::badRequest("The lines must be a list.", "INVALID_FIELD");
            }
        if (!lines.is_array())
            throw HttpError::badRequest("The lines must be a list.", "INVALID_FIELD");
        return lines;
    }
    throw HttpError::badRequest("Add at least one line to dispense.", "MISSING_FIELDS");
}

std::optional<Json> itemNamed(Conn& c, Records& records, const std::string& name) {
    // A blank name returns at once, as there is nothing to search for.
    if (trim(name).empty())
        return std::nullopt;
    ListQuery q;
    q.search = trim(name);
    std::string want = trim(name);
    want = lower(want);
    // The search narrows the catalogue, and the loop then demands the whole name, ignoring case:
    // "Amoxicillin" must not pick "Amoxicillin 500 mg". The first match in list order wins.
    for (auto& it : records.list(c, "items", q).items) {
        std::string n = itemName(it);
        n = lower(n);
        if (n == want)
            return it;
    }
    return std::nullopt;
}

// Hands over medicines in three stages: check the body, match each line to the visit's billed
// items and take stock, then update the prescriptions and the visit and store the dispensation.
// The last two stages share one transaction. A later line can still be refused after earlier ones
// took stock, so the stock writes must stay inside that transaction.
Json dispense(Request& req) {
    requireDispenser(req.user());
    const Json body = req.jsonObject();
    // Lines sent as itemsJson must name a catalogue item; lines sent as items may give the
    // medicine by name alone.
    const bool manual = !body.contains("items") && body.contains("itemsJson");
    const Json lines = linesOf(body);
    if (lines.empty())
        throw HttpError::badRequest("Add at least one line to dispense.", "MISSING_FIELDS");
    for (const auto& l : lines) {
        if (!l.is_object())
            throw HttpError::badRequest("Every line must be a record.", "INVALID_FIELD");
        if (!wholeNumber(l.value("qty", l.value("quantity", Json())), 1))
            throw HttpError::badRequest("Every quantity must be a whole number of 1 or more.",
                                        "INVALID_QUANTITY");
        if (manual && trim(text(l, "itemId")).empty())
            throw HttpError::badRequest("Choose an item for every line.", "MISSING_FIELDS");
    }
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json v = visits::requireVisit(tx, clinic.records, req.param("id"));
        const std::string vid = text(v, "id");
        // Read once, before any change. The loops below work on these copies, and held keeps track
        // of what the lines use up.
        const auto all = visits::listBy(tx, "prescription-items", "visitId", vid);
        // The visit's billed items with what each may still give, paid ones first in use.
        struct Held {
            Json rx;
            // This falls and given rises as lines are served, so two lines for the same medicine
            // share one balance: with 20 billed and paid, lines of 12 and 10 fail on the second,
            // as 8 are left.
            long long left = 0;
            bool paid = false;
            long long given = 0;
            // The batches this call took for the item; they are added to its dispensedBatches so
            // that a later return can find them.
            Json batches = Json::array();
            bool outside = false; // handed over without a catalogue item: no stock moved
        };
        std::vector<Held> held;
        for (const auto& rx : all)
            if (text(rx, "status") == "BILLED")
                held.push_back(
                    {rx, leftToHandOver(rx), paidFor(tx, clinic.records, rx), 0, Json::array()});
        // The flag alone does not refuse the request: a billed item with something still to settle
        // keeps held from being empty, and the lines are then judged one by one.
        if (v.value("isDispensed", Json(false)) == Json(true) && held.empty())
            throw HttpError::conflict("This visit's medicines were dispensed already.",
                                      "ALREADY_DISPENSED");
        const std::string site = siteOr(tx, clinic.records, text(v, "siteId"));
        const Movement m{"DISPENSE", "Dispensed", {{"kind", "visit"}, {"visitId", vid}}};
        Json out = Json::array(), outsideNames = Json::array();
        for (const auto& l : lines) {
            // The check before the transaction makes this dereference valid. Both read qty first
            // and quantity second, and they must stay alike.
            const long long qty = *wholeNumber(l.value("qty", l.value("quantity", Json())), 1);
            const std::string typed =
                text(l, "name").empty() ? text(l, "itemName") : text(l, "name");
            std::optional<Json> item;
            // A given itemId has to exist, or requireItem refuses it. A typed name may find
            // nothing; item then stays empty, and the medicine may be one from outside the
            // catalogue.
            if (!trim(text(l, "itemId")).empty())
                item = requireItem(tx, clinic.records, trim(text(l, "itemId")));
            else
                item = itemNamed(tx, clinic.records, typed);
            const std::string label = item ? itemName(*item) : trim(typed);
            // A line names the billed items of its catalogue item, or of its drug's name.
            auto names = [&](const Json& rx) {
                if (item && text(rx, "itemId") == text(*item, "id"))
                    return true;
                // Matching by name covers prescriptions written without a catalogue link. A blank
                // drug name matches nothing; without that test it would equal a blank typed name.
                const std::string drug = folded(text(rx, "drugName"));
                return !drug.empty() && (drug == folded(typed) || drug == folded(label));
            };
            long long billedLeft = 0, paidLeft = 0;
            bool handedAll = false, pending = false;
            // billedLeft adds up what may still be given, and paidLeft the part of it on paid
            // invoices. handedAll notes that a matching item was given out already, which
            // separates that case from a medicine that is no billed prescription of the visit.
            for (const auto& h : held)
                if (names(h.rx)) {
                    billedLeft += h.left;
                    paidLeft += h.paid ? h.left : 0;
                    handedAll = handedAll || h.left == 0;
                }
            for (const auto& rx : all)
                if (names(rx)) {
                    pending = pending || text(rx, "status") == "PENDING";
                    handedAll = handedAll || text(rx, "status") == "DISPENSED";
                }
            const std::string what = label.empty() ? "This medicine" : label;
            // The order of the tests picks the message. Waiting to be billed comes first, then not
            // billed for this visit at all. A medicine handed over in full, with none pending,
            // passes both and is stopped by the next test with "At most 0".
            if (billedLeft == 0 && pending)
                throw HttpError::conflict(what + " is not billed yet: bill it and let the cashier "
                                                 "collect the payment first.",
                                          "PAYMENT_REQUIRED");
            if (billedLeft == 0 && !handedAll)
                throw HttpError::badRequest(what + " is not a billed prescription of this visit.",
                                            "NOT_BILLED");
            if (qty > billedLeft)
                throw HttpError::badRequest(
                    "At most " + std::to_string(billedLeft) + " of " + what +
                        " can be handed over: that is what was billed less what was handed "
                        "over already.",
                    "TOO_MANY");
            // With 30 billed, of which 10 are paid, asking for 20 passes the test above and is
            // refused here, while asking for 10 goes through.
            if (qty > paidLeft)
                throw HttpError::conflict(what + " is not paid for yet: the cashier collects "
                                                 "its invoice first.",
                                          "PAYMENT_REQUIRED");
            // This reaches 0 in the loop below, because qty is at most paidLeft and the loop
            // visits the same paid items that were summed for it.
            long long rest = qty;
            bool outside = false;
            Json taken = Json::array(), shares = Json::array();
            for (auto& h : held) {
                if (rest == 0)
                    break;
                if (!h.paid || h.left == 0 || !names(h.rx))
                    continue;
                // One line can be spread over several prescriptions: 15 asked, with 10 left on
                // each of two, gives shares of 10 and 5.
                const long long share = std::min(rest, h.left);
                // The line's own item is preferred. Failing that, the prescription's link is used,
                // so a line typed by name still takes stock for a linked prescription. Without
                // either, nothing is taken and the line is marked as outside stock.
                std::optional<Json> stocked = item;
                if (!stocked && !text(h.rx, "itemId").empty())
                    stocked = clinic.records.get(tx, "items", text(h.rx, "itemId"));
                // A drug outside the catalogue is handed over without a stock move.
                const Json batches =
                    stocked ? takeStock(tx, clinic.records, *stocked, site, share, true, m, caller)
                            : Json::array();
                // Kept twice: on the line for the dispensation record, and on the prescription for
                // restock.
                for (const auto& b : batches) {
                    taken.push_back(b);
                    h.batches.push_back(b);
                }
                if (!stocked) {
                    outside = true;
                    h.outside = true;
                }
                h.left -= share;
                h.given += share;
                rest -= share;
                shares.push_back({{"prescriptionItemId", h.rx["id"]}, {"qty", share}});
            }
            // The unit price sent with the line is stored as given, or else the catalogue's
            // sellingPrice. It describes the dispensation alone; no invoice is changed here.
            out.push_back(
                {{"itemId", item ? (*item)["id"] : Json()},
                 {"name", item ? Json(itemName(*item)) : l.value("name", Json())},
                 {"qty", qty},
                 {"unitPrice",
                  l.value("unitPrice", item ? item->value("sellingPrice", Json()) : Json())},
                 {"notes", l.value("notes", Json())},
                 {"batches", taken},
                 {"outsideStock", outside},
                 {"prescriptionItems", shares}});
            if (outside)
                outsideNames.push_back(what == "This medicine" ? Json("A medicine") : Json(what));
        }
        const std::string now = nowIso();
        Json ids = Json::array();
        bool waiting = false;
        // Every held item counts towards waiting, also one that no line named or that is not paid
        // yet. Items that gave nothing in this call are otherwise left untouched.
        for (const auto& h : held) {
            waiting = waiting || h.left > 0;
            if (h.given == 0)
                continue;
            // Adds to what earlier dispensations gave: 10 before and 20 now store 30. The batches
            // are appended in the same way, so the list covers the item's earlier handovers too.
            const long long given =
                wholeNumber(h.rx.value("dispensedQty", Json(0)), 0).value_or(0) + h.given;
            Json batches = h.rx.value("dispensedBatches", Json::array());
            // The default above covers a missing key alone; a stored value of another type is
            // replaced by an empty list.
            if (!batches.is_array())
                batches = Json::array();
            for (const auto& b : h.batches)
                batches.push_back(b);
            Json patch = {{"dispensedQty", given}, {"dispensedBatches", batches}};
            if (h.outside)
                patch["dispensedOutsideStock"] = true;
            // A partly served item stays BILLED with its new dispensedQty, so dispenseQueue goes
            // on showing it with the remainder. The status and the name of the dispenser are set
            // when nothing is left.
            if (h.left == 0) {
                patch["status"] = "DISPENSED";
                patch["dispensedAt"] = now;
                patch["dispensedById"] = caller.userId;
                patch["dispenserName"] = caller.name;
            }
            clinic.records.update(tx, "prescription-items", text(h.rx, "id"), patch);
            ids.push_back(h.rx["id"]);
        }
        // dispensedAt is written even after a partial handover; isDispensed tells whether a billed
        // item still has something left.
        clinic.records.update(tx, "visits", vid, {{"isDispensed", !waiting}, {"dispensedAt", now}});
        // dispensingView picks from this record what a visit shows. The batches, shares and
        // outsideStock notes stay here for the pharmacy.
        return clinic.records.create(tx, "dispensations",
                                     {{"visitId", vid},
                                      {"patientId", v.value("patientId", Json())},
                                      {"siteId", site},
                                      {"lines", out},
                                      // Lines whose medicine is no stock item: the stock
                                      // stayed as it was for them.
                                      {"outsideStock", outsideNames},
                                      {"prescriptionItemIds", ids},
                                      {"dispensedById", caller.userId},
                                      {"dispensedByName", caller.name},
                                      {"dispensedAt", now}},
                                     &caller);
    });
}

// ---- Returns ----

Json requestReturn(Request& req) {
    // Stores a request with the status PENDING and moves no stock; that happens in decideReturn on
    // acceptance.
    requireRole(req.user(), groups::pharmacyOrSiteAdministrators(), "request returns");
    const Json body = req.jsonObject();
    const std::string reason = trim(text(body, "reason"));
    if (reason.empty())
        throw HttpError::badRequest("Give the reason for the return.", "MISSING_FIELDS");
    const auto qty = wholeNumber(body.value("quantityReturned", Json()), 1);
    if (!qty)
        throw HttpError::badRequest("The quantity to return must be a whole number of 1 or more.",
                                    "INVALID_QUANTITY");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json rx = requireRx(tx, clinic.records, text(body, "prescriptionItemId"));
        if (text(rx, "status") != "DISPENSED")
            throw HttpError::conflict("Only a dispensed prescription can be returned.",
                                      "INVALID_STATUS");
        // Pending requests count as well as accepted ones, so open requests cannot together exceed
        // what was given. With 30 dispensed and 10 already requested, asking for 25 is refused
        // because 20 are left.
        double earlier = 0;
        for (const auto& r : listWhere(tx, clinic.records, "pharmacy-returns", "prescriptionItemId",
                                       text(rx, "id")))
            if (text(r, "status") != "REJECTED")
                earlier += num(r["quantityReturned"]);
        // What left the pharmacy for it; an item confirmed without a dispensation counts its
        // quantity.
        const double given =
            rx.contains("dispensedQty") ? num(rx["dispensedQty"]) : num(rx["quantity"]);
        // The floor of 0 keeps the message from offering a negative number when earlier returns
        // exceed the given quantity.
        const double left = std::max(0.0, given - earlier);
        if (static_cast<double>(*qty) > left)
            throw HttpError::badRequest(
                "At most " + std::to_string(static_cast<long long>(left)) +
                    " can be returned: that is what was dispensed less earlier returns.",
                "TOO_MANY");
        // The name is copied onto the request and stays empty if the patient record is not found.
        std::string patientName;
        if (auto p = clinic.records.get(tx, "patients", text(rx, "patientId")))
            patientName = pat::fullName(*p);
        // The prescription's own link wins; an itemId in the body is used when the prescription
        // has none. restock does not read this field but works from the prescription's record.
        const std::string itemId =
            text(rx, "itemId").empty() ? trim(text(body, "itemId")) : text(rx, "itemId");
        return clinic.records.create(tx, "pharmacy-returns",
                                     {{"prescriptionItemId", rx["id"]},
                                      {"patientId", rx.value("patientId", Json())},
                                      {"patientName", patientName},
                                      {"visitId", rx.value("visitId", Json())},
                                      {"itemId", itemId.empty() ? Json() : Json(itemId)},
                                      {"drugName", rx.value("drugName", Json(""))},
                                      {"quantityReturned", *qty},
                                      {"reason", reason},
                                      {"status", "PENDING"},
                                      {"requestedById", caller.userId},
                                      {"requestedByName", caller.name},
                                      {"siteId", rx.value("siteId", Json())}},
                                     &caller);
    });
}

// Puts back only what the item's dispensations took out of stock, into the batches it came
// from (a batch removed since gets a return batch of its own); an item handed over without a
// stock move puts nothing back.
void restock(Tx& tx, Records& records, const Json& ret, const Json& rx, const Caller& by) {
    // Goes through the batches in the order they were recorded. Returning 8 of an item taken as 5
    // and 10 puts 5 into the first batch and 3 into the second. If the list covers less than the
    // returned quantity, the remainder changes no stock.
    long long rest = static_cast<long long>(num(ret["quantityReturned"]));
    const Movement m{"RETURN", text(ret, "reason"), {{"kind", "return"}, {"returnId", ret["id"]}}};
    const std::string site = siteOr(tx, records, text(ret, "siteId"));
    for (const auto& b : objects(rx, "dispensedBatches")) {
        if (rest <= 0)
            return;
        // An unreadable batch quantity counts as 0, and the entry is skipped.
        const long long share = std::min(rest, wholeNumber(b.value("qty", Json(0)), 0).value_or(0));
        if (share == 0)
            continue;
        // A replacement batch carries no expiry date, so takeStock reaches for it after the dated
        // ones. The share counts as used up below whichever branch ran.
        if (auto batch = records.get(tx, "inventory", text(b, "batchId")))
            addToBatch(tx, records, *batch, share, m, by);
        else if (auto item = records.get(tx, "items", text(rx, "itemId")))
            receiveBatch(tx, records, *item, site, share, "RETURN", "", m, by);
        rest -= share;
    }
}

// A request is decided once: the PENDING test turns a second decision away, so the same return
// does not go into stock twice. Rejecting changes the request alone and needs notes. Accepting
// also moves the prescription to RETURNED and refills the batches, in the same transaction.
Json decideReturn(Request& req) {
    requireRole(req.user(), groups::pharmacyOrSiteAdministrators(), "decide on returns");
    const Json body = req.jsonObject();
    const std::string status = text(body, "status");
    if (status != "ACCEPTED" && status != "REJECTED")
        throw HttpError::badRequest("A return is ACCEPTED or REJECTED.", "INVALID_STATUS");
    const std::string notes = trim(text(body, "processedNotes"));
    if (status == "REJECTED" && notes.empty())
        throw HttpError::badRequest("Give the reason for the rejection.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        auto ret = clinic.records.get(tx, "pharmacy-returns", req.param("id"));
        if (!ret)
            throw HttpError::notFound("The return request was not found.");
        if (text(*ret, "status") != "PENDING")
            throw HttpError::conflict("This return was decided already.", "INVALID_STATUS");
        Json patch = {{"status", status},
                      {"processedById", caller.userId},
                      {"processedByName", caller.name},
                      {"processedAt", nowIso()}};
        if (!notes.empty())
            patch["processedNotes"] = notes;
        if (status == "ACCEPTED") {
            const Json rx = requireRx(tx, clinic.records, text(*ret, "prescriptionItemId"));
            // An earlier accepted return may have moved the prescription to RETURNED since this
            // request was made. Accepting this one is then refused, while rejecting it still
            // works.
            if (text(rx, "status") != "DISPENSED")
                throw HttpError::conflict("The prescription is no longer dispensed.",
                                          "INVALID_STATUS");
            // The time is taken from the patch so that the prescription and the request show the
            // same moment. restock gets the copy of the prescription read before this update,
            // which holds the batch list it needs.
            clinic.records.update(tx, "prescription-items", text(rx, "id"),
                                  {{"status", "RETURNED"},
                                   {"cancellationReason", (*ret)["reason"]},
                                   {"returnedAt", patch["processedAt"]},
                                   {"returnedQty", (*ret)["quantityReturned"]}});
            restock(tx, clinic.records, *ret, rx, caller);
        }
        return clinic.records.update(tx, "pharmacy-returns", req.param("id"), patch);
    });
}

// Ties the functions above to the service. migrations() adds the index that listRx names in its
// hint, collections() declares the three kinds of record, and routes() registers callbacks and
// URLs. The class has no fields; handlers get the database and the caller from the request.
class PharmacyPrescriptionsModule : public Module {
public:
    std::string name() const override { return "pharmacy-prescriptions"; }
    // Lists of a period read records by the time they were made.
    std::vector<std::string> migrations() const override {
        // The index name must stay the one listRx passes to indexedBy. IF NOT EXISTS lets the
        // statement run on a database that has the index already.
        return {
            "CREATE INDEX IF NOT EXISTS records_by_created ON records (collection, created_at);"};
    }

    void collections(Records& r) override {
        Collection rx;
        rx.name = "prescription-items";
        rx.label = "prescription item";
        // listRx and rxWhere query record_index by these field names, so a filter renamed or
        // removed here must change there too.
        rx.filters = {{"visitId", "visitId"},
                      {"patientId", "patientId"},
                      {"status", "status"},
                      {"itemId", "itemId"}};
        // Prescriptions and dispensations turn newest-first off, while return requests below keep
        // the default.
        rx.newestFirst = false;
        r.declare(rx);

        Collection d;
        d.name = "dispensations";
        d.label = "dispensation";
        d.filters = {{"visitId", "visitId"}, {"patientId", "patientId"}};
        d.newestFirst = false;
        r.declare(d);

        Collection ret;
        ret.name = "pharmacy-returns";
        ret.label = "return request";
        // requestReturn looks up earlier returns by prescriptionItemId to work out what may still
        // come back.
        ret.filters = {{"status", "status"},
                       {"prescriptionItemId", "prescriptionItemId"},
                       {"patientId", "patientId"}};
        r.declare(ret);
    }

    // Sets up the links to visits and invoices first, then the URLs. The two writing routes open
    // to RouteAccess::user() leave the role check to their handlers, prescribeForVisit and
    // toggleUrgent, so it must not be dropped there.
    void routes(Router& r, ServiceContext&) override {
        // A visit embeds these records as this module shows them.
        visits::setEmbeddedView("dispensations", pharmacy::dispensingView);
        // Medicines marked billed while the visit had no invoice go onto the one it gets.
        invoices::onInvoiceMade(pharmacy::chargeBilledItems);
        // A billed medicine whose charge left its invoice waits to be billed again.
        invoices::onLineGone([](Tx& tx, Records& records, const Json& line) {
            // A line that names no prescription is left alone, as there is no item to reopen.
            const std::string id = text(line, "prescriptionItemId");
            if (id.empty() || !records.has("prescription-items"))
                return;
            auto rx = records.get(tx, "prescription-items", id);
            // The item must still be BILLED and point at this very line. If it was cancelled,
            // dispensed or billed again onto another line meanwhile, losing the old line must not
            // reopen it.
            if (rx && text(*rx, "status") == "BILLED" &&
                text(*rx, "invoiceItemId") == text(line, "id"))
                records.update(tx, "prescription-items", id,
                               {{"status", "PENDING"},
                                {"invoiceId", nullptr},
                                {"invoiceItemId", nullptr},
                                {"billedQty", nullptr},
                                {"billedWithoutInvoice", nullptr}});
        });
        const auto pharmacy = RouteAccess::inSection("pharmacy");
        const auto visitsSection = RouteAccess::inSection("visits");
        r.get("/api/prescription-items", RouteAccess::user(), [](Request& q) { return listRx(q); });
        r.post("/api/prescription-items", visitsSection,
               [](Request& q) { return Response(prescribe(q), 201); });
        r.get("/api/prescription-items/:id", RouteAccess::user(), [](Request& q) {
            return Response(q.clinic().records.require("prescription-items", q.param("id")));
        });
        r.patch("/api/prescription-items/:id", pharmacy,
                [](Request& q) { return Response(editRx(q)); });
        r.del("/api/prescription-items/:id", pharmacy,
              [](Request& q) { return Response(cancel(q)); });
        r.post("/api/prescription-items/bulk-dispense", pharmacy,
               [](Request& q) { return Response(bulkDispense(q)); });
        r.post("/api/prescription-items/:id/bill", pharmacy,
               [](Request& q) { return Response(bill(q)); });
        r.post("/api/prescription-items/:id/unbill", pharmacy,
               [](Request& q) { return Response(unbill(q)); });
        r.post("/api/prescription-items/:id/restore", pharmacy,
               [](Request& q) { return Response(restore(q)); });
        r.get("/api/visits/:id/prescriptions", RouteAccess::user(),
              [](Request& q) { return Response(visitPrescriptions(q)); });
        r.post("/api/visits/:id/prescriptions", RouteAccess::user(),
               [](Request& q) { return Response(prescribeForVisit(q), 201); });

        r.get("/api/pharmacy/dispense-queue", pharmacy,
              [](Request& q) { return Response(dispenseQueue(q)); });
        // The id here is the visit's, which is also the id of the queue's rows.
        r.post("/api/pharmacy/dispense-queue/:id/toggle-urgent", RouteAccess::user(),
               [](Request& q) { return Response(toggleUrgent(q)); });
        r.post("/api/visits/:id/dispensations", pharmacy,
               [](Request& q) { return Response(dispense(q), 201); });

        // The generic handlers serve reading alone. Returns are requested and decided through the
        // two routes below, whose handlers check quantities and statuses and put the stock back.
        CrudOptions reads;
        reads.access = pharmacy;
        reads.create = reads.update = reads.remove = false;
        serveCrud(r, "/api/pharmacy/returns", "pharmacy-returns", reads);
        r.post("/api/pharmacy/returns", pharmacy,
               [](Request& q) { return Response(requestReturn(q), 201); });
        r.patch("/api/pharmacy/returns/:id", pharmacy,
                [](Request& q) { return Response(decideReturn(q)); });
    }
};

} // namespace

// Defined outside the unnamed namespace because pharmacy_common.h declares it for other modules,
// while linkUnchargedItems, which does the work, is local to this one. routes() hands it to
// onInvoiceMade, so it runs in the transaction it is given.
void pharmacy::chargeBilledItems(Tx& tx, Records& records, const Json& invoice, const Caller& by) {
    linkUnchargedItems(tx, records, invoice, by);
}

} // namespace svc

VELMORA_SERVICE_MODULE(svc::PharmacyPrescriptionsModule)
