// The catalogue of items and the stock kept of them by batch and site. Every change of a
// batch writes a stock movement; alerts and the consumption report are read from batches and
// movements.
#include "core/module.h"
#include "modules/patients/patients_common.h"
#include "modules/pharmacy/pharmacy_common.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace svc {
namespace {

using namespace pharmacy;

// Clinic-wide items (no site) are offered at every site.
std::string siteScope(const Json& doc) {
    // The star takes the place of a missing site so that clinic-wide items can be found with a
    // plain equality filter. listItems and itemsOfSite ask once for the site's id and once for
    // "*".
    const std::string s = text(doc, "siteId");
    return s.empty() ? "*" : s;
}

// ---- Items ----

const std::vector<std::pair<std::string, std::string>>& amountKeys() {
    // Each label is the start of a sentence, because itemBody builds its messages from it: "The
    // pack size" becomes "The pack size must be a whole number."
    static const std::vector<std::pair<std::string, std::string>> k = {
        {"sellingPrice", "The selling price"},
        {"costPrice", "The cost price"},
        {"unitPrice", "The unit price"},
        {"reorderLevel", "The reorder level"},
        {"keepingUnit", "The pack size"}};
    return k;
}

// Prices, reorder level and pack size become JSON numbers; an empty text is none (left out
// of a new item, cleared on an edit).
Json itemBody(const Json& raw, bool creating) {
    Json body = raw;
    // These fields are not the caller's to set. siteScope in particular is derived from siteId by
    // the prepare step declared for items, and a value sent from outside could contradict it.
    for (const char* key : {"id", "createdAt", "updatedAt", "siteScope"})
        body.erase(key);
    // Only keys that were sent are looked at, so an edit leaves the other amounts as they are.
    for (const auto& [key, label] : amountKeys()) {
        if (!body.contains(key))
            continue;
        auto v = amountField(body[key], label);
        // Stock is counted in whole units, so a reorder level of 2.5 is refused because its floor
        // is 2, while 10.0 passes. Prices may keep their fraction.
        if (v && (key == "reorderLevel" || key == "keepingUnit") && *v != std::floor(*v))
            throw HttpError::badRequest(label + " must be a whole number.", "INVALID_NUMBER");
        // This tests whether a number was given, not whether it is nonzero: a price of 0 is stored
        // as 0 and is not treated as cleared.
        if (v)
            body[key] = numberJson(*v);
        else if (creating)
            body.erase(key);
        else
            body[key] = nullptr;
    }
    for (const char* key : {"name", "sku"})
        if (body.contains(key)) {
            if (!body[key].is_string() && !body[key].is_null())
                throw HttpError::badRequest(
                    std::string("The field \"") + key + "\" must be a text.", "INVALID_FIELD");
            // Trimming happens before requireFreeSku sees the value, so " A1 " and "A1" count as
            // the same SKU.
            if (body[key].is_string())
                body[key] = trim(body[key].get<std::string>());
        }
    // An edit may leave the name out but may not blank it. A new item without the key passes here
    // and is stopped by the check in createItem.
    if (body.contains("name") && text(body, "name").empty())
        throw HttpError::badRequest("Item name is required.", "VALIDATION");
    return body;
}

// Call this inside the same write transaction as the create or update that follows, with the lock
// taken before the lookup; otherwise two requests could both find the SKU free. self is the id of
// the item being edited, or empty for a new one, in which case a match of any existing item is a
// conflict.
void requireFreeSku(Conn& c, Records& records, const std::string& sku, const std::string& self) {
    if (sku.empty())
        return;
    c.lock("sku:" + sku); // a SKU is given to one item, whichever computer asks
    ListQuery q;
    q.equals["sku"] = sku;
    // The item itself and one other at most: a SKU is given once.
    for (const auto& other : listFirst(c, records, "items", q, 2))
        if (text(other, "id") != self)
            throw HttpError::conflict("Another item already uses the SKU " + sku + ".",
                                      "DUPLICATE_SKU");
}

Json createItem(Request& req) {
    requireStockWriter(req);
    Json body = itemBody(req.jsonObject(), true);
    if (text(body, "name").empty())
        throw HttpError::badRequest("Item name is required.", "VALIDATION");
    // A missing type and a blank one are treated alike, so a new item is stored with a type in
    // either case.
    if (!body.contains("itemType") || text(body, "itemType").empty())
        body["itemType"] = "DRUG";
    // The catalogue is the clinic's unless a site is named.
    if (text(body, "siteId").empty())
        body["siteId"] = nullptr;
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        requireFreeSku(tx, clinic.records, text(body, "sku"), "");
        return clinic.records.create(tx, "items", body, &req.user());
    });
}

Json editItem(Request& req) {
    requireStockWriter(req);
    const Json patch = itemBody(req.jsonObject(), false);
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        requireItem(tx, clinic.records, req.param("id"));
        // The check runs only when the edit sends a SKU. Sending the item's present SKU again is
        // no conflict, since its own id is passed along to be skipped.
        if (patch.contains("sku"))
            requireFreeSku(tx, clinic.records, text(patch, "sku"), req.param("id"));
        return clinic.records.update(tx, "items", req.param("id"), patch);
    });
}

bool referenced(Conn& c, Records& records, const std::string& collection, const std::string& field,
                const std::string& id) {
    // A collection that the records do not have cannot hold a reference, so the answer is no
    // instead of a failed query.
    if (!records.has(collection))
        return false;
    ListQuery q;
    q.equals[field] = id;
    // One hit is enough to answer, so no more than one record is asked for.
    return !listFirst(c, records, collection, q, 1).empty();
}

Json deleteItem(Request& req) {
    requireStockWriter(req);
    ClinicContext& clinic = req.clinic();
    const std::string id = req.param("id");
    return clinic.db.write([&](Tx& tx) {
        requireItem(tx, clinic.records, id);
        // No site is named here because the item leaves the whole catalogue, not the shelf of one
        // site.
        const double stock = onHand(tx, clinic.records, id, "");
        // The cast in the message gives "12"; std::to_string on the double itself would print
        // "12.000000".
        if (stock > 0)
            throw HttpError::conflict("This item still has " +
                                          std::to_string(static_cast<long long>(stock)) +
                                          " in stock and cannot be deleted.",
                                      "ITEM_HAS_STOCK");
        // All the refusals come before the first removal.
        if (referenced(tx, clinic.records, "prescription-items", "itemId", id) ||
            referenced(tx, clinic.records, "supplier-items", "itemId", id) ||
            referenced(tx, clinic.records, "purchase-orders", "itemIds", id))
            throw HttpError::conflict(
                "This item is used by prescriptions or purchase orders and cannot be deleted.",
                "ITEM_IN_USE");
        // The batches go together with the item in one transaction, so none is left pointing to an
        // item that is gone. Stock movements are not removed; the consumption report can still
        // meet them and then shows the id in place of the name.
        for (const auto& b : batchesOf(tx, clinic.records, id, ""))
            clinic.records.remove(tx, "inventory", text(b, "id"));
        clinic.records.remove(tx, "items", id);
        return Json{{"ok", true}, {"id", id}};
    });
}

// The site's items: its own and the clinic-wide ones, in catalogue order.
Json listItems(Request& req) {
    ClinicContext& clinic = req.clinic();
    // The site is taken out of a copy of the query, because it has to match two scopes and one
    // equality filter cannot say that. If both spellings are sent, siteId wins, being read last.
    std::map<std::string, std::string> query = req.query;
    std::string site;
    for (const char* key : {"site_id", "siteId"})
        if (auto it = query.find(key); it != query.end()) {
            site = it->second;
            query.erase(it);
        }
    ListQuery q = ListQuery::fromQuery(clinic.records.collection("items"), query);
    // With no site there is nothing to merge, and the store's own list with its paging serves as
    // the answer.
    if (site.empty())
        return Json::parse(clinic.records.listJson("items", q));
    // The caller's page is kept aside because q is changed below to fetch more than that page.
    const std::optional<std::size_t> limit = q.limit;
    const std::size_t offset = q.offset;
    // Each scope's first offset + limit items; without a limit, or for a page past the store's
    // first page, all of them.
    q.offset = 0;
    // A page can be filled from one scope alone, so each must supply everything up to the page's
    // end. With limit 20 and offset 40, each scope gives up to 60 items; of the merged 120 at
    // most, 40 are skipped and 20 sent.
    if (limit && *limit + offset <= ListQuery::kPage)
        q.limit = *limit + offset;
    else
        q.limit.reset();
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> merged;
        std::size_t total = 0;
        bool capped = false;
        // The site's own items are collected first. A site's scope and the clinic-wide one do not
        // overlap, so their totals can be added; if either total was capped, the sum is marked as
        // capped too.
        for (const std::string& scope : {site, std::string("*")}) {
            ListQuery one = q;
            one.equals["siteScope"] = scope;
            auto r = clinic.records.list(c, "items", one);
            total += r.total;
            capped = capped || r.totalCapped;
            for (auto& d : r.items)
                merged.push_back(std::move(d));
        }
        // Without a search the two runs are interleaved by creation time, and items with equal
        // times keep the site's own ones first. With a search, the order returned for each scope
        // is kept, with the site's matches ahead of the clinic-wide ones.
        if (q.search.empty())
            std::stable_sort(merged.begin(), merged.end(), [](const Json& a, const Json& b) {
                return text(a, "createdAt") < text(b, "createdAt");
            });
        Json data = Json::array();
        // The offset is applied here, once, to the merged list; the queries above ran with offset
        // 0. An offset past the end gives an empty page.
        for (std::size_t i = offset; i < merged.size() && (!limit || data.size() < *limit); ++i)
            data.push_back(std::move(merged[i]));
        // total counts the matches in both scopes, not the rows of this page. If no limit was
        // asked for, the number of rows sent is reported as the limit.
        return Json{{"data", data},
                    {"total", total},
                    {"totalCapped", capped},
                    {"limit", limit.value_or(data.size())},
                    {"offset", offset}};
    });
}

// Returns the site's own items followed by the clinic-wide ones, or the entire catalogue when no
// site is given. alerts and reorderAlerts use it to pair items with the sums from stockBySite.
std::vector<Json> itemsOfSite(Conn& c, Records& records, const std::string& site) {
    std::vector<Json> out;
    for (const std::string& scope : {site, std::string("*")}) {
        // An empty site makes the first scope of the loop empty, so this returns the unfiltered
        // list on the first pass, before "*" is reached.
        if (site.empty() && scope != "*") {
            ListQuery all;
            return listAll(c, records, "items", all);
        }
        ListQuery q;
        q.equals["siteScope"] = scope;
        for (auto& d : listAll(c, records, "items", q))
            out.push_back(std::move(d));
    }
    return out;
}

// Adds up the quantity on hand per item id, at one site or at all of them when site is empty. An
// item without batches has no entry; callers read the map with [], which then gives 0. A caller
// that also needs the batches passes a vector and saves a second read.
std::map<std::string, double> stockBySite(Conn& c, Records& records, const std::string& site,
                                          std::vector<Json>* batches = nullptr) {
    ListQuery q;
    if (!site.empty())
        q.equals["siteId"] = site;
    std::map<std::string, double> out;
    for (auto& b : listAll(c, records, "inventory", q)) {
        // The sum is taken before the batch is moved into the caller's vector, as it would be
        // empty afterwards.
        out[text(b, "itemId")] += num(b.value("qtyOnHand", Json(0)));
        if (batches)
            batches->push_back(std::move(b));
    }
    return out;
}

// ---- Stock ----

Response allBatches(Request& req) {
    // Stored bodies are already JSON text, so the reply is put together as a string without
    // parsing and writing out each batch again.
    std::string sql = "SELECT r.body FROM records r WHERE r.collection = 'inventory'";
    std::vector<Value> params;
    // Here site_id wins when both spellings are sent; siteId is read only in its absence.
    const std::string site =
        req.queryValue("site_id").value_or(req.queryValue("siteId").value_or(""));
    if (!site.empty()) {
        sql += " AND r.site_id = ?";
        params.push_back(site);
    }
    const std::string item =
        req.queryValue("item_id").value_or(req.queryValue("itemId").value_or(""));
    if (!item.empty()) {
        // The site has a column of its own, but itemId lives inside the body, so the item is
        // matched through record_index. Both values are bound as parameters, in the order of their
        // question marks.
        sql += " AND r.seq IN (SELECT seq FROM record_index WHERE collection = 'inventory' AND "
               "field = 'itemId' AND value = ?)";
        params.push_back(item);
    }
    sql += " ORDER BY r.seq DESC";
    ClinicContext& clinic = req.clinic();
    std::string out = "{\"data\":[";
    std::size_t n = 0;
    clinic.db.read([&](Conn& c) {
        c.each(sql, params, [&](const Row& r) {
            // n is both the row count and the comma switch: it is still 0 when tested for the
            // first row, so no comma precedes it.
            if (n++)
                out += ',';
            out += r.text(0);
        });
        return 0;
    });
    out += "],\"total\":" + std::to_string(n) + "}";
    return Response::rawJson(std::move(out));
}

// Returns an empty text when no expiry is given, and otherwise the bare date:
// "2031-04-30T00:00:00Z" becomes "2031-04-30". What follows the tenth character is dropped
// unchecked.
std::string expiryField(const Json& body) {
    const std::string e = trim(text(body, "expiryDate"));
    if (e.empty())
        return "";
    // substr from position 0 accepts a shorter text and returns it whole, so "2031-4" reaches
    // isDate and is refused there.
    if (!isDate(e.substr(0, 10)))
        throw HttpError::badRequest("The expiry date must be written as YYYY-MM-DD.",
                                    "INVALID_DATE");
    return e.substr(0, 10);
}

// The keys are tried in the order given and the first one present decides, even if its value is
// bad: qtyOnHand 0 beside quantity 5 is refused, and the 5 is not looked at.
long long quantityField(const Json& body, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (body.contains(key)) {
            auto q = wholeNumber(body[key], 1);
            if (!q)
                throw HttpError::badRequest("The quantity must be a whole number of 1 or more.",
                                            "INVALID_QUANTITY");
            return *q;
        }
    throw HttpError::badRequest("Enter the quantity.", "MISSING_FIELDS");
}

Json receive(Request& req) {
    requireStockWriter(req);
    const Json body = req.jsonObject();
    // Quantity and expiry are checked before the write transaction is opened, so bad input is
    // turned away without starting one.
    const long long qty = quantityField(body, {"qtyOnHand", "quantity", "qty"});
    const std::string expiry = expiryField(body);
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json item = requireItem(tx, clinic.records, text(body, "itemId"));
        const std::string site = siteOr(tx, clinic.records, text(body, "siteId"));
        // unitCost is added only when a cost was given, so a batch received without one is not
        // recorded as costing 0.
        Json extra = Json::object();
        if (auto cost = amountField(body.value("unitCost", Json()), "The unit cost"))
            extra["unitCost"] = numberJson(*cost);
        return receiveBatch(tx, clinic.records, item, site, qty, trim(text(body, "batchNo")),
                            expiry, {"RECEIVE", trim(text(body, "reason")), Json::object()}, caller,
                            extra);
    });
}

// Books a manual stock change. The quantity is positive in each case and the type gives the
// direction. Incoming stock goes to the named batch, to an existing one, or into receiveBatch;
// outgoing stock leaves the named batch, or takeStock handles it when none is named.
Json move(Request& req) {
    requireStockWriter(req);
    const Json body = req.jsonObject();
    const std::string type = trim(text(body, "type"));
    // A type must be in one of these two sets. The branches below test only the first, so a type
    // that passed the check and is not incoming is outgoing.
    static const std::set<std::string> in = {"RECEIVE", "ADJUSTMENT_PLUS"};
    static const std::set<std::string> out = {"ADJUSTMENT_MINUS", "WASTAGE", "EXPIRED"};
    if (!in.count(type) && !out.count(type))
        throw HttpError::badRequest(
            "The movement type must be RECEIVE, ADJUSTMENT_PLUS or ADJUSTMENT_MINUS.",
            "INVALID_TYPE");
    const long long qty = quantityField(body, {"qty", "quantity"});
    const std::string expiry = expiryField(body);
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json item = requireItem(tx, clinic.records, text(body, "itemId"));
        std::optional<Json> batch;
        if (!isBlank(body, "batchId")) {
            batch = clinic.records.get(tx, "inventory", text(body, "batchId"));
            // The batch must belong to the item in the request; otherwise the movement would carry
            // one item's name while changing another's stock. Both cases give the same answer.
            if (!batch || text(*batch, "itemId") != text(item, "id"))
                throw HttpError::notFound("The stock batch was not found.");
        }
        // A named batch settles the site, and a siteId in the request is then ignored. The on-hand
        // figure in the reply is for this same site.
        const std::string site =
            batch ? text(*batch, "siteId") : siteOr(tx, clinic.records, text(body, "siteId"));
        const std::string reason = trim(text(body, "reason"));
        const Movement m{type, reason.empty() ? "Manual adjustment" : reason, Json::object()};
        if (in.count(type)) {
            // An upward correction without a batch goes to the last one in batchesOf for the site,
            // if there is one. RECEIVE without a batch skips this and goes to receiveBatch. The
            // batch number and expiry from the request are passed on only there, not when adding
            // to a batch.
            if (!batch && type == "ADJUSTMENT_PLUS") {
                auto all = batchesOf(tx, clinic.records, text(item, "id"), site);
                if (!all.empty())
                    batch = all.back();
            }
            if (batch)
                addToBatch(tx, clinic.records, *batch, qty, m, caller);
            else
                receiveBatch(tx, clinic.records, item, site, qty, trim(text(body, "batchNo")),
                             expiry, m, caller);
        } else if (batch) {
            // A named batch must cover the whole quantity; nothing is drawn from the item's other
            // batches. With 8 on hand, taking 3 leaves 5 and taking 10 is refused.
            const double have = num(batch->value("qtyOnHand", Json(0)));
            if (have < static_cast<double>(qty))
                throw HttpError::conflict("Not enough stock in this batch: " +
                                              std::to_string(static_cast<long long>(have)) +
                                              " available.",
                                          "INSUFFICIENT_STOCK");
            const Json one = *batch;
            const double after = have - static_cast<double>(qty);
            // The new quantity and its movement are written in one transaction from the same
            // figure, so balanceAfter agrees with the batch's qtyOnHand.
            clinic.records.update(tx, "inventory", text(one, "id"),
                                  {{"qtyOnHand", numberJson(after)}});
            // consumption reads direction and type from this record, and siteId is copied from the
            // batch so that the movement belongs to the site the stock left.
            clinic.records.create(tx, "stock-movements",
                                  {{"itemId", item["id"]},
                                   {"itemName", itemName(item)},
                                   {"batchId", one["id"]},
                                   {"batchNo", one.value("batchNo", Json(""))},
                                   {"type", type},
                                   {"direction", "OUT"},
                                   {"qty", qty},
                                   {"balanceAfter", numberJson(after)},
                                   {"reason", m.reason},
                                   {"reference", Json::object()},
                                   {"byUserId", caller.userId},
                                   {"byName", caller.name},
                                   {"siteId", one.value("siteId", Json())}},
                                  &caller);
        } else {
            takeStock(tx, clinic.records, item, site, qty, false, m, caller);
        }
        // onHand is read inside the same transaction, after the change, so the reply shows the new
        // stock.
        return Json{{"ok", true},
                    {"itemId", item["id"]},
                    {"type", type},
                    {"qty", qty},
                    {"onHand", numberJson(onHand(tx, clinic.records, text(item, "id"), site))}};
    });
}

// Gives two lists from one read of the inventory: items at or below their reorder level, and
// batches with stock that expire soon or already have. Without a site, stock is summed over all
// sites and compared with the item's single level.
Json alerts(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site =
        req.queryValue("site_id").value_or(req.queryValue("siteId").value_or(""));
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> batches;
        auto stock = stockBySite(c, clinic.records, site, &batches);
        Json low = Json::array(), expiring = Json::array();
        for (const auto& item : itemsOfSite(c, clinic.records, site)) {
            // An item without a level is not watched. A level of 0 is a real level and reports the
            // item once nothing is left.
            if (!item.contains("reorderLevel") || item["reorderLevel"].is_null())
                continue;
            const double level = num(item["reorderLevel"]);
            // An item that has no batch counts as 0 here, so it is reported like one that has run
            // out.
            const double have = stock[text(item, "id")];
            // Reaching the level is enough: with level 10, a stock of 10 is listed and 11 is not.
            if (have <= level)
                low.push_back({{"itemId", item["id"]},
                               {"name", itemName(item)},
                               {"sku", item.value("sku", Json())},
                               {"onHand", numberJson(have)},
                               {"reorderLevel", numberJson(level)}});
        }
        // Dates written as YYYY-MM-DD sort as text in date order, so plain comparison works. There
        // is no lower bound, and batches already past their date are listed too.
        const std::string limit = localDayAfter(90);
        for (const auto& b : batches) {
            const std::string e = text(b, "expiryDate").substr(0, 10);
            // isDate has to come first, because a batch without an expiry has an empty text here,
            // which would compare as earlier than the limit.
            if (isDate(e) && e <= limit && num(b.value("qtyOnHand", Json(0))) > 0)
                expiring.push_back(b);
        }
        return Json{{"lowStock", low}, {"expiring", expiring}};
    });
}

Json reorderAlerts(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site =
        req.queryValue("site_id").value_or(req.queryValue("siteId").value_or(""));
    return clinic.db.read([&](Conn& c) {
        auto stock = stockBySite(c, clinic.records, site);
        Json rows = Json::array();
        for (const auto& item : itemsOfSite(c, clinic.records, site)) {
            if (!item.contains("reorderLevel") || item["reorderLevel"].is_null())
                continue;
            const double level = num(item["reorderLevel"]);
            const double have = stock[text(item, "id")];
            // The same rule as the low stock list in alerts; keep the two in step, or the screens
            // will disagree.
            if (have > level)
                continue;
            // Enough to bring the stock back to twice the level.
            const double suggest = std::max(1.0, 2 * level - have);
            // With level 10 and 4 in stock the suggestion is 16. With level 0 and no stock the
            // formula gives 0, which the minimum raises to 1. Several figures are sent under two
            // key names with the same value.
            rows.push_back({{"itemId", item["id"]},
                            {"name", itemName(item)},
                            {"itemName", itemName(item)},
                            {"sku", item.value("sku", Json())},
                            {"current_stock", numberJson(have)},
                            {"currentQty", numberJson(have)},
                            {"reorder_level", numberJson(level)},
                            {"reorderLevel", numberJson(level)},
                            {"reorder_qty", numberJson(suggest)}});
        }
        return Json{{"data", rows}};
    });
}

// Received, consumed and returned per item over the local days from..to, with the site's
// current stock.
Json consumption(Request& req) {
    const std::string site = req.queryValue("site_id").value_or("");
    const std::string from = req.queryValue("from").value_or("");
    const std::string to = req.queryValue("to").value_or("");
    // The dates are checked first because the results of localMidnight are dereferenced directly
    // below.
    if (!isDate(from) || !isDate(to))
        throw HttpError::badRequest("Give the period as two dates, YYYY-MM-DD.", "INVALID_DATE");
    const long long start = *localMidnight(from);
    // The end is exclusive and lies 24 hours after midnight of the last day, so that day is
    // included; from and to may be the same date.
    const long long end = *localMidnight(to) + 86400000LL;
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // This local Row hides the database row type, which is why the callback below spells out
        // svc::Row.
        struct Row {
            double in = 0, out = 0, back = 0;
        };
        std::map<std::string, Row> rows;
        // The map sorts by item id, so this list keeps the order in which items first appear among
        // the movements, which is the order of the report.
        std::vector<std::string> order;
        std::string sql = "SELECT body FROM records WHERE collection = 'stock-movements' AND "
                          "created_at >= ? AND created_at < ?";
        std::vector<Value> params = {isoFromEpochMs(start), isoFromEpochMs(end)};
        if (!site.empty()) {
            sql += " AND site_id = ?";
            params.push_back(site);
        }
        sql += " ORDER BY seq";
        c.each(sql, params, [&](const svc::Row& r) {
            const Json m = Json::parse(r.text(0));
            const std::string id = text(m, "itemId");
            // This test must come before rows[id], which creates the entry and would make each
            // item look already known.
            if (!rows.count(id))
                order.push_back(id);
            Row& row = rows[id];
            const double q = num(m.value("qty", Json(0)));
            const std::string type = text(m, "type");
            // Returns are picked out before the direction is looked at, so they never add to
            // received. What is neither a return nor incoming counts as consumed, including
            // wastage, expired stock and downward corrections.
            if (type == "RETURN")
                row.back += q;
            else if (text(m, "direction") == "IN")
                row.in += q;
            else
                row.out += q;
        });
        // This is the stock at the time of the request, not at the end of the period.
        auto stock = stockBySite(c, clinic.records, site);
        double tin = 0, tout = 0, tback = 0, remaining = 0;
        // The total covers all the stock of the site, also items with no movement in the period,
        // so it can be more than the current_stock figures of the lines add up to.
        for (const auto& [id, q] : stock)
            remaining += q;
        Json items = Json::array();
        for (const auto& id : order) {
            const Row& r = rows[id];
            // Movements can outlast their item. The line is then kept with the id as its name, so
            // its quantities still count in the totals.
            auto item = clinic.records.get(c, "items", id);
            const Json it = item ? *item : Json::object();
            Json line = {{"item_id", id},
                         {"name", item ? itemName(it) : id},
                         {"sku", it.value("sku", Json())},
                         {"unit", it.value("unit", it.value("baseUnit", Json()))},
                         {"received_qty", numberJson(r.in)},
                         {"consumed_qty", numberJson(r.out)},
                         {"returned_qty", numberJson(r.back)},
                         {"current_stock", numberJson(stock[id])}};
            // categoryName is preferred over category, and the key is left out of the line when
            // both are empty.
            const std::string category =
                text(it, "categoryName").empty() ? text(it, "category") : text(it, "categoryName");
            if (!category.empty())
                line["category_name"] = category;
            items.push_back(line);
            tin += r.in;
            tout += r.out;
            tback += r.back;
        }
        return Json{{"summary",
                     {{"total_received", numberJson(tin)},
                      {"total_consumed", numberJson(tout)},
                      {"total_returned", numberJson(tback)},
                      {"total_remaining", numberJson(remaining)}}},
                    {"items", items},
                    {"from", from},
                    {"to", to}};
    });
}

// Ties the functions above to the service: collections declares how items, batches and movements
// are stored and filtered, and routes maps addresses to the handlers. It keeps no state of its
// own; what a request needs comes from its clinic context.
class PharmacyStockModule : public Module {
public:
    std::string name() const override { return "pharmacy-stock"; }

    void collections(Records& r) override {
        Collection items;
        items.name = "items";
        items.label = "item";
        items.fields = {{.name = "name",
                         .kind = FieldRule::Kind::Text,
                         .required = true,
                         .label = "Item name"}};
        // The queries in this file filter items on sku and siteScope, so requireFreeSku and the
        // site lists depend on those entries.
        items.filters = {{"itemType", "itemType"},
                         {"sku", "sku"},
                         {"code", "code"},
                         {"category", "category"},
                         {"categoryName", "categoryName"},
                         {"siteScope", "siteScope"}};
        items.search = {"name", "sku", "code", "genericName", "alternateName", "categoryName"};
        // Oldest first is the catalogue order, and listItems sorts by createdAt ascending to match
        // it after merging two scopes.
        items.newestFirst = false;
        // siteScope is worked out from the document's siteId, so moving an item to another site or
        // to the whole clinic also changes where it is listed.
        items.prepare = [](Json& doc, const Json*) { doc["siteScope"] = siteScope(doc); };
        r.declare(items);

        Collection stock;
        stock.name = "inventory";
        stock.label = "stock batch";
        stock.filters = {{"itemId", "itemId"}};
        r.declare(stock);

        Collection moves;
        moves.name = "stock-movements";
        moves.label = "stock movement";
        moves.filters = {{"itemId", "itemId"}, {"type", "type"}, {"batchId", "batchId"}};
        r.declare(moves);
    }

    void routes(Router& r, ServiceContext&) override {
        // The write routes are open at this level too; createItem, editItem, deleteItem, receive
        // and move each call requireStockWriter before doing anything else.
        const auto anyone = RouteAccess::user();
        r.get("/api/items", anyone, [](Request& q) { return Response(listItems(q)); });
        r.post("/api/items", anyone, [](Request& q) { return Response(createItem(q), 201); });
        r.get("/api/items/:id", anyone, [](Request& q) {
            return Response(q.clinic().records.require("items", q.param("id")));
        });
        r.patch("/api/items/:id", anyone, [](Request& q) { return Response(editItem(q)); });
        r.del("/api/items/:id", anyone, [](Request& q) { return Response(deleteItem(q)); });

        r.get("/api/inventory/alerts", anyone, [](Request& q) { return Response(alerts(q)); });
        r.get("/api/inventory/reorder-alerts", anyone,
              [](Request& q) { return Response(reorderAlerts(q)); });
        // The generic routes for batches and movements only read. Quantities change through
        // receive and move, which record a movement with the change, and a generic update would
        // bypass that.
        CrudOptions reads;
        reads.create = reads.update = reads.remove = false;
        CrudOptions batches = reads;
        // The generic list is switched off because allBatches answers the same address below,
        // without paging.
        batches.list = false;
        serveCrud(r, "/api/inventory", "inventory", batches);
        // A site's whole stock, however many batches: on-hand figures add all of them.
        r.get("/api/inventory", anyone, [](Request& q) { return allBatches(q); });
        r.post("/api/inventory", anyone, [](Request& q) { return Response(receive(q), 201); });
        serveCrud(r, "/api/stock-movements", "stock-movements", reads);
        r.post("/api/stock-movements", anyone, [](Request& q) { return Response(move(q), 201); });
        r.get("/api/reports/inventory-consumption", RouteAccess::inSection("pharmacy"),
              [](Request& q) { return Response(consumption(q)); });
    }
};

} // namespace
} // namespace svc

// The macro stands outside the namespaces, so the class is named in full; being in an unnamed
// namespace, it can be reached only from this source file.
VELMORA_SERVICE_MODULE(svc::PharmacyStockModule)
