// Suppliers and what they provide, purchase orders through approval to goods received notes,
// the dispensing summary, and the legacy verification queue of pending self-requests.
#include "access/role_groups.h"
#include "core/module.h"
#include "modules/billing/invoice_store.h"
#include "modules/patients/patients_common.h"
#include "modules/pharmacy/pharmacy_common.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace svc {
namespace {

using namespace pharmacy;

// ---- Suppliers ----

const std::vector<const char*>& supplierKeys() {
    // Text fields a client may set on a supplier. supplierBody copies these keys and handles
    // isActive apart because it is a boolean, so a new text field has to be added here or it is
    // dropped without an error.
    static const std::vector<const char*> k = {"name",  "contactPerson", "email",
                                               "phone", "address",       "paymentTerms"};
    return k;
}

// Builds a clean record from the request instead of changing it, so unknown keys never reach
// storage. Keys that were not sent stay out of the result, which lets editSupplier use it as a
// patch that leaves other fields as they were.
Json supplierBody(const Json& raw, bool creating) {
    Json out = Json::object();
    for (const char* key : supplierKeys())
        if (raw.contains(key)) {
            // Null is accepted beside strings and goes through the same text and trim step, while
            // numbers, booleans, arrays and objects are refused with the key named in the message.
            if (!raw[key].is_string() && !raw[key].is_null())
                throw HttpError::badRequest(
                    std::string("The field \"") + key + "\" must be a text.", "INVALID_FIELD");
            out[key] = trim(text(raw, key));
        }
    if (raw.contains("isActive")) {
        if (!raw["isActive"].is_boolean())
            throw HttpError::badRequest("isActive must be true or false.", "INVALID_FIELD");
        out["isActive"] = raw["isActive"];
    } else if (creating) {
        // Only a new supplier gets a default. On an edit a missing isActive stays missing, so
        // changing a phone number cannot switch an inactive supplier back on.
        out["isActive"] = true;
    }
    // The name is tested after trimming, so a name of blanks counts as empty. On an edit the test
    // applies only if the name was sent: a patch may leave it out but may not clear it.
    if ((creating || out.contains("name")) && text(out, "name").empty())
        throw HttpError::badRequest("Enter the supplier's name.", "MISSING_FIELDS");
    return out;
}

// Takes a Conn, yet the write handlers pass their Tx, so the lookup runs inside the caller's own
// transaction. It turns a missing record into a not-found error, which lets callers use the result
// without testing it.
Json requireSupplier(Conn& c, Records& records, const std::string& id) {
    auto s = records.get(c, "suppliers", id);
    if (!s)
        throw HttpError::notFound("The supplier was not found.");
    return *s;
}

Json addSupplier(Request& req) {
    requireStockWriter(req);
    Json body = supplierBody(req.jsonObject(), true);
    body["siteId"] = nullptr; // suppliers serve every site
    return req.clinic().records.create("suppliers", body, &req.user());
}

// The patch is checked before the write transaction opens, so a malformed body is refused without
// starting one. The lookup inside then answers an unknown id with the supplier's own not-found
// message.
Json editSupplier(Request& req) {
    requireStockWriter(req);
    const Json patch = supplierBody(req.jsonObject(), false);
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        requireSupplier(tx, clinic.records, req.param("id"));
        return clinic.records.update(tx, "suppliers", req.param("id"), patch);
    });
}

// Refuses while any order is still open, then removes the supplier's item links and last the
// supplier itself. All of it uses one transaction, so the order check and the removals work on the
// same data.
Json deleteSupplier(Request& req) {
    requireStockWriter(req);
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        requireSupplier(tx, clinic.records, req.param("id"));
        for (const auto& po :
             listWhere(tx, clinic.records, "purchase-orders", "supplierId", req.param("id"))) {
            // Every status other than RECEIVED and CANCELLED counts as open, so even a DRAFT order
            // blocks the deletion. Finished orders do not block it; they carry their own copy of
            // the supplier's name.
            const std::string s = text(po, "status");
            if (s != "RECEIVED" && s != "CANCELLED")
                throw HttpError::conflict(
                    "This supplier has open purchase orders and cannot be deleted.",
                    "SUPPLIER_IN_USE");
        }
        // Links go before the supplier, as they refer to it by supplierId and would otherwise be
        // left pointing at a record that is gone.
        for (const auto& l :
             listWhere(tx, clinic.records, "supplier-items", "supplierId", req.param("id")))
            clinic.records.remove(tx, "supplier-items", text(l, "id"));
        clinic.records.remove(tx, "suppliers", req.param("id"));
        return Json{{"ok", true}, {"id", req.param("id")}};
    });
}

Json supplierItems(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // Without this lookup an unknown supplier would give the same empty list as a supplier
        // that has no linked items.
        requireSupplier(c, clinic.records, req.param("id"));
        Json data = Json::array();
        for (auto& l :
             listWhere(c, clinic.records, "supplier-items", "supplierId", req.param("id")))
            data.push_back(std::move(l));
        return Json{{"data", data}};
    });
}

// Joins one stock item to one supplier with a price and a lead time. Both numbers are optional in
// the request and read as 0 when absent.
Json linkItem(Request& req) {
    requireStockWriter(req);
    const Json body = req.jsonObject();
    const auto cost = wholeNumber(body.value("unitCost", Json(0)), 0);
    const auto lead = wholeNumber(body.value("leadTimeDays", Json(0)), 0);
    // The test asks whether a number came back at all, not whether it is zero, so a cost or lead
    // time of 0 passes.
    if (!cost || !lead)
        throw HttpError::badRequest("The unit cost and lead time must be whole numbers of 0 or "
                                    "more.",
                                    "INVALID_NUMBER");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json s = requireSupplier(tx, clinic.records, req.param("id"));
        const Json item = requireItem(tx, clinic.records, text(body, "itemId"));
        // An item may be linked to a supplier once. The search and the create share the
        // transaction, and the comparison uses the ids of the stored records rather than the text
        // sent by the client.
        for (const auto& l :
             listWhere(tx, clinic.records, "supplier-items", "supplierId", text(s, "id")))
            if (text(l, "itemId") == text(item, "id"))
                throw HttpError::conflict("This item is linked to the supplier already.",
                                          "DUPLICATE_LINK");
        // The item's name is copied into the link, so lists can show it without another lookup.
        // isPreferred is true only for a JSON true; a missing value, a number or a text such as
        // "yes" is stored as false.
        return clinic.records.create(
            tx, "supplier-items",
            {{"supplierId", s["id"]},
             {"itemId", item["id"]},
             {"itemName", itemName(item)},
             {"unitCost", *cost},
             {"leadTimeDays", *lead},
             {"isPreferred", body.value("isPreferred", Json(false)) == Json(true)},
             {"siteId", nullptr}},
            &req.user());
    });
}

// ---- Purchase orders ----

Json requireOrder(Conn& c, Records& records, const std::string& id) {
    // Shared by the detail, status and receiving handlers, so an unknown order gets the same
    // answer from each of them.
    auto po = records.get(c, "purchase-orders", id);
    if (!po)
        throw HttpError::notFound("The purchase order was not found.");
    return *po;
}

// Creates an order in DRAFT. Supplier, lines and totals are checked and worked out first, then the
// number is drawn and the order stored with its lines embedded; moveOrder and receiveOrder take it
// on from there.
Json createOrder(Request& req) {
    requireStockWriter(req);
    const Json body = req.jsonObject();
    const Json lines = body.value("items", Json::array());
    if (!lines.is_array() || lines.empty())
        throw HttpError::badRequest("Add at least one item to the order.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json s = requireSupplier(tx, clinic.records, text(body, "supplierId"));
        // A supplier whose isActive field is missing is treated as inactive, since only an
        // explicit true lets the order through.
        if (s.value("isActive", Json(false)) != Json(true))
            throw HttpError::conflict("This supplier is inactive.", "SUPPLIER_INACTIVE");
        Json items = Json::array(), ids = Json::array();
        double total = 0;
        for (const auto& l : lines) {
            if (!l.is_object())
                throw HttpError::badRequest("Every line must be a record.", "INVALID_FIELD");
            const Json item = requireItem(tx, clinic.records, text(l, "itemId"));
            const auto qty = wholeNumber(l.value("qtyOrdered", Json()), 1);
            if (!qty)
                throw HttpError::badRequest("Every quantity must be a whole number of 1 or more.",
                                            "INVALID_QUANTITY");
            // A line without a unit cost is priced at 0 rather than refused, so an order can be
            // written before prices are known.
            const double cost =
                amountField(l.value("unitCost", Json(0)), "The unit cost").value_or(0);
            // Each line is rounded before it is added, so the order total agrees with the line
            // totals shown beside it. For example, 3 at 2.50 and 4 at 1.25 give 7.50 and 5.00, and
            // a total of 12.50.
            const double lineTotal = round2(cost * static_cast<double>(*qty));
            total += lineTotal;
            // The id is only the line's position for now, 1 for the first line, because the order
            // number is not drawn yet. qtyReceived starts at 0 and is raised by receiveOrder as
            // deliveries come in.
            items.push_back({{"id", std::to_string(items.size() + 1)},
                             {"itemId", item["id"]},
                             {"itemName", itemName(item)},
                             {"qtyOrdered", *qty},
                             {"qtyReceived", 0},
                             {"unitCost", numberJson(cost)},
                             {"totalCost", numberJson(lineTotal)}});
            // A flat list of the item ids beside the embedded lines. The purchase-orders
            // collection declares itemIds as a filter, so this list must follow the lines. An item
            // ordered on two lines appears twice.
            ids.push_back(item["id"]);
        }
        // Drawn only after all lines have passed their checks.
        const std::string number = "PO-" + pat::padded(pat::nextNumber(tx, "purchase-order"), 6);
        // Turns the positions into ids that carry the order number, so the second line ends in
        // "-2". receiveOrder matches delivered lines by this id, so it must not change once the
        // order is stored.
        for (auto& l : items)
            l["id"] = number + "-" + text(l, "id");
        // The supplier's name is stored as it reads now, so a later rename does not alter this
        // order. The site comes from the request, or from the caller when the request names none,
        // and siteOr has the last word on it.
        return clinic.records.create(
            tx, "purchase-orders",
            {{"poNumber", number},
             {"supplierId", s["id"]},
             {"supplierName", s.value("name", Json(""))},
             {"status", "DRAFT"},
             {"notes", body.value("notes", Json(""))},
             {"items", items},
             {"itemIds", ids},
             {"totalAmount", numberJson(round2(total))},
             {"requestedById", caller.userId},
             {"requestedByName", caller.name},
             {"siteId",
              siteOr(tx, clinic.records,
                     text(body, "siteId").empty() ? caller.siteId : text(body, "siteId"))}},
            &caller);
    });
}

// Returns the order with its goods received notes added under grns. The notes are separate
// records, so they are gathered on each read and not saved into the order.
Json orderDetail(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        Json po = requireOrder(c, clinic.records, req.param("id"));
        Json grns = Json::array();
        for (auto& g : listWhere(c, clinic.records, "grns", "purchaseOrderId", text(po, "id")))
            grns.push_back(std::move(g));
        std::reverse(grns.begin(), grns.end()); // oldest first
        po["grns"] = grns;
        return po;
    });
}

// Handles the manual steps of an order: one step forward at a time, or cancellation.
// PARTIALLY_RECEIVED and RECEIVED cannot be asked for here; receiveOrder sets them from the
// quantities.
Json moveOrder(Request& req) {
    const std::string next = text(req.jsonObject(), "status");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    requireStockWriter(req);
    return clinic.db.write([&](Tx& tx) {
        const Json po = requireOrder(tx, clinic.records, req.param("id"));
        const std::string now = text(po, "status");
        // Each status leads to exactly one next status. ORDERED has no entry because the way on
        // from there is a delivery. From DRAFT a request for APPROVED is refused, as DRAFT leads
        // only to PENDING_APPROVAL.
        static const std::map<std::string, std::string> forward = {{"DRAFT", "PENDING_APPROVAL"},
                                                                   {"PENDING_APPROVAL", "APPROVED"},
                                                                   {"APPROVED", "ORDERED"}};
        Json patch = {{"status", next}};
        if (next == "CANCELLED") {
            // Cancelling is open from every other status, PARTIALLY_RECEIVED included. It changes
            // the order alone: batches already received and their notes are not touched here.
            if (now == "RECEIVED" || now == "CANCELLED")
                throw HttpError::conflict("A " + now + " order cannot be cancelled.",
                                          "INVALID_STATUS");
            patch["cancelledAt"] = nowIso();
            patch["cancelledByName"] = caller.name;
        } else {
            auto it = forward.find(now);
            // An unknown or empty status from the client ends here too, because it can never equal
            // the mapped next step.
            if (it == forward.end() || it->second != next)
                throw HttpError::conflict("An order cannot move from " + now + " to " + next + ".",
                                          "INVALID_STATUS");
            if (next == "APPROVED") {
                // Approval needs an approver role on top of the stock writer role asked for above.
                // The check sits after the step check, so a wrong step is reported as a status
                // conflict first.
                requireRole(caller, poApproverRoles(), "approve purchase orders");
                patch["approvedById"] = caller.userId;
                patch["approvedByName"] = caller.name;
                patch["approvedAt"] = nowIso();
            }
            if (next == "ORDERED")
                patch["orderedAt"] = nowIso();
        }
        return clinic.records.update(tx, "purchase-orders", text(po, "id"), patch);
    });
}

// Books a delivery against an order. Each line is checked, turned into a stock batch and added to
// the order's received quantity; then one goods received note is stored and the order gets its new
// lines and status. A delivery may cover part of the order, so this can run several times per
// order.
Json receiveOrder(Request& req) {
    requireStockWriter(req);
    const Json body = req.jsonObject();
    const Json lines = body.value("items", Json::array());
    if (!lines.is_array() || lines.empty())
        throw HttpError::badRequest("Enter at least one received line.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        Json po = requireOrder(tx, clinic.records, req.param("id"));
        const std::string status = text(po, "status");
        // Goods come in only after the order was placed and while something is still due. Once the
        // status is RECEIVED, further deliveries are refused here.
        if (status != "ORDERED" && status != "PARTIALLY_RECEIVED")
            throw HttpError::conflict("Only an ordered purchase order can be received.",
                                      "INVALID_STATUS");
        const std::string site = siteOr(tx, clinic.records, text(po, "siteId"));
        // Drawn once per delivery and put on every batch as well as on the note, so a batch can be
        // traced back to the delivery it came with.
        const std::string grnNumber = "GRN-" + pat::padded(pat::nextNumber(tx, "grn"), 6);
        Json received = Json::array();
        // A working copy of the order's lines. The loop raises the quantities in it, and it
        // replaces the stored lines in the final update.
        Json orderLines = po.value("items", Json::array());
        for (const auto& l : lines) {
            if (!l.is_object())
                throw HttpError::badRequest("Every line must be a record.", "INVALID_FIELD");
            // Points into orderLines, so raising the quantity through it changes the working copy.
            // That array must not grow or shrink during the loop, or the pointer would go stale.
            Json* line = nullptr;
            for (auto& ol : orderLines)
                if (text(ol, "id") == text(l, "purchaseOrderItemId"))
                    line = &ol;
            if (!line)
                throw HttpError::badRequest("A received line is not on this order.",
                                            "UNKNOWN_LINE");
            const auto qty = wholeNumber(l.value("qtyReceived", Json()), 1);
            // Read from the working copy, so two delivered lines for the same order line add up.
            // With 10 ordered, a line of 6 leaves 4, and a second line of 5 is refused with "At
            // most 4".
            const double left = num((*line)["qtyOrdered"]) - num((*line)["qtyReceived"]);
            if (!qty)
                throw HttpError::badRequest(
                    "Every received quantity must be a whole number of 1 or more.",
                    "INVALID_QUANTITY");
            if (static_cast<double>(*qty) > left)
                throw HttpError::badRequest(
                    "At most " + std::to_string(static_cast<long long>(left)) + " of " +
                        text(*line, "itemName") + " remain to be received.",
                    "TOO_MANY");
            const std::string batchNo = trim(text(l, "batchNo"));
            if (batchNo.empty())
                throw HttpError::badRequest("Enter the batch number of every line.",
                                            "MISSING_FIELDS");
            const std::string expiry = trim(text(l, "expiryDate"));
            // The expiry date may be left empty. If given, it must be a date of exactly ten
            // characters, so a longer text such as a date with a time is refused.
            if (!expiry.empty() && (expiry.size() != 10 || !isDate(expiry)))
                throw HttpError::badRequest("The expiry date must be written as YYYY-MM-DD.",
                                            "INVALID_DATE");
            const Json item = requireItem(tx, clinic.records, text(*line, "itemId"));
            // Creates the stock for this line at the order's site. The reason and reference tie
            // the stock movement to the order, and the unit cost is the one agreed on the order
            // line, not one sent with the delivery.
            const Json batch =
                receiveBatch(tx, clinic.records, item, site, *qty, batchNo, expiry,
                             {"PO_RECEIPT",
                              "Received on " + text(po, "poNumber"),
                              {{"kind", "purchase-order"}, {"purchaseOrderId", po["id"]}}},
                             caller, {{"unitCost", (*line)["unitCost"]}, {"grnNumber", grnNumber}});
            (*line)["qtyReceived"] = numberJson(num((*line)["qtyReceived"]) + *qty);
            // Becomes one line of the note. It keeps the id of the batch it produced, linking the
            // paper trail to the stock.
            received.push_back({{"purchaseOrderItemId", (*line)["id"]},
                                {"itemId", item["id"]},
                                {"itemName", itemName(item)},
                                {"qtyReceived", *qty},
                                {"batchNo", batchNo},
                                {"expiryDate", expiry},
                                {"batchId", batch["id"]}});
        }
        bool complete = true;
        // Looks at every line of the order, not just those in this delivery. With lines of 10 and
        // 5, receiving 10 and 3 leaves the order PARTIALLY_RECEIVED; receiving the last 2 later
        // makes it RECEIVED.
        for (const auto& ol : orderLines)
            complete = complete && num(ol["qtyReceived"]) >= num(ol["qtyOrdered"]);
        clinic.records.create(tx, "grns",
                              {{"grnNumber", grnNumber},
                               {"purchaseOrderId", po["id"]},
                               {"poNumber", po["poNumber"]},
                               {"receivedAt", nowIso()},
                               {"receivedById", caller.userId},
                               {"receivedByName", caller.name},
                               {"items", received},
                               {"notes", body.value("notes", Json())},
                               {"siteId", site}},
                              &caller);
        return clinic.records.update(
            tx, "purchase-orders", text(po, "id"),
            {{"items", orderLines}, {"status", complete ? "RECEIVED" : "PARTIALLY_RECEIVED"}});
    });
}

// ---- Dispensing summary ----

struct Period {
    // Epoch milliseconds. The defaults describe an empty span.
    long long from = 0, to = 0; // [from, to)
};

// The two days named by the query's keys, both kept.
Period daysOf(const Request& req, const char* fromKey, const char* toKey) {
    const std::string a = req.queryValue(fromKey).value_or("");
    const std::string b = req.queryValue(toKey).value_or("");
    if (!isDate(a) || !isDate(b))
        throw HttpError::badRequest("A custom period needs both dates, YYYY-MM-DD.",
                                    "INVALID_PERIOD");
    // Dates written year first sort as text in calendar order, so a plain string comparison is
    // enough. Equal days are allowed.
    if (b < a)
        throw HttpError::badRequest("The period ends before it starts.", "INVALID_PERIOD");
    // The end is exclusive, so a day's worth of milliseconds is added to the last day's midnight.
    // Naming the same day twice gives that one day instead of an empty span.
    return {*localMidnight(a), *localMidnight(b) + 86400000LL};
}

// Chooses the span to report on. Explicit from and to win over a period name, and sending just one
// of them leads to the error about needing both. Without any of these the current month is used.
Period periodOf(const Request& req) {
    // The report screen sends its two days as from and to.
    if (req.queryValue("from") || req.queryValue("to"))
        return daysOf(req, "from", "to");
    const std::string p = req.queryValue("period").value_or("month");
    const std::string today = localToday();
    const long long start = *localMidnight(today);
    // The named periods all end at the next local midnight, so records made later today still fall
    // inside.
    const long long tomorrow = *localMidnight(localDayAfter(1));
    if (p == "today")
        return {start, tomorrow};
    if (p == "week") {
        const int wd = localWeekday(nowEpochMs());
        // Gives the number of days since Monday: Monday is 1 and gives 0, Wednesday is 3 and gives
        // 2, Sunday is 0 and gives 6. Adding 6 instead of subtracting 1 keeps the value from going
        // negative on Sunday.
        const int back = (wd + 6) % 7; // weeks start on Monday
        return {*localMidnight(localDayAfter(-back)), tomorrow};
    }
    // Keeps the year and month with their dashes and sets the day to 01; the year branch below
    // does the same with the first five characters and 01-01.
    if (p == "month")
        return {*localMidnight(today.substr(0, 8) + "01"), tomorrow};
    if (p == "year")
        return {*localMidnight(today.substr(0, 5) + "01-01"), tomorrow};
    if (p == "custom")
        return daysOf(req, "dateFrom", "dateTo");
    throw HttpError::badRequest("The period must be today, week, month, year or custom.",
                                "INVALID_PERIOD");
}

// Returns the stored bodies created within the period, oldest first by seq. An empty site means
// every site. The times are compared as text, so the bounds must be written by isoFromEpochMs in
// the format the records use.
std::vector<Json> inPeriod(Conn& c, const std::string& collection, const std::string& site,
                           const Period& p) {
    std::string sql = "SELECT body FROM records WHERE collection = ? AND created_at >= ? AND "
                      "created_at < ?";
    std::vector<Value> params = {collection, isoFromEpochMs(p.from), isoFromEpochMs(p.to)};
    if (!site.empty()) {
        // The condition and its value are added together, as the placeholders are filled by
        // position.
        sql += " AND site_id = ?";
        params.push_back(site);
    }
    std::vector<Json> out;
    c.each(sql + " ORDER BY seq", params,
           [&](const Row& r) { out.push_back(Json::parse(r.text(0))); });
    return out;
}

// Builds the report from several collections in one read. Drug totals come from dispensations,
// while the headline revenue comes from invoice lines, so the two need not agree.
Json dispensingSummary(Request& req) {
    const Period period = periodOf(req);
    const std::string site = req.queryValue("site_id").value_or("");
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        const std::string from = isoFromEpochMs(period.from), to = isoFromEpochMs(period.to);
        struct Drug {
            std::string name;
            double qty = 0, revenue = 0;
        };
        // The map holds the sums and order remembers when each drug was first seen, which the map,
        // sorted by key, would lose.
        std::map<std::string, Drug> drugs;
        std::vector<std::string> order;
        const auto dispensations = inPeriod(c, "dispensations", site, period);
        for (const auto& d : dispensations)
            for (const auto& l : objects(d, "lines")) {
                // Lines without an item id are grouped by name. The "name:" prefix keeps such a
                // key apart from item ids.
                const std::string key =
                    text(l, "itemId").empty() ? "name:" + text(l, "name") : text(l, "itemId");
                if (!drugs.count(key)) {
                    order.push_back(key);
                    drugs[key].name = text(l, "name");
                }
                const double q = num(l["qty"]);
                drugs[key].qty += q;
                drugs[key].revenue += q * num(l.value("unitPrice", Json(0)));
            }
        // Pharmacy lines of the site's invoices added within the period.
        double revenue = 0;
        std::size_t lines = 0;
        // Invoices are narrowed by their last update, not by creation, as a line can be added to
        // an older invoice. There is no upper bound because an invoice may change again after the
        // period; the exact test is made on each line's createdAt.
        std::string sql = "SELECT body FROM records WHERE collection = 'invoices' AND "
                          "updated_at >= ?";
        std::vector<Value> params = {from};
        if (!site.empty()) {
            sql += " AND site_id = ?";
            params.push_back(site);
        }
        c.each(sql, params, [&](const Row& r) {
            const Json inv = Json::parse(r.text(0));
            if (text(inv, "status") == "VOID")
                return;
            for (const auto& l : objects(inv, "items")) {
                const std::string at = text(l, "createdAt");
                // Counts only lines that came from a prescription, are not void and were added in
                // the period. A line added exactly at the end bound belongs to the next period.
                if (text(l, "source") != "prescription" || text(l, "status") == "VOID" ||
                    at < from || at >= to)
                    continue;
                revenue += num(l.value("amount", Json(0)));
                ++lines;
            }
        });
        Json bySeverity = Json::object();
        std::size_t adrs = 0;
        // The reactions collection may not be declared in a given setup. The report then shows
        // zero reactions and an empty severity table instead of failing.
        if (clinic.records.has("adverse-drug-reactions"))
            for (const auto& a : inPeriod(c, "adverse-drug-reactions", site, period)) {
                ++adrs;
                const std::string s = text(a, "severity");
                // Starts from 0 the first time a severity is seen, so only severities that occur
                // appear in the result.
                bySeverity[s] = bySeverity.value(s, 0) + 1;
            }
        std::size_t returns = 0, pending = 0;
        for (const auto& r : inPeriod(c, "pharmacy-returns", site, period)) {
            ++returns;
            pending += text(r, "status") == "PENDING" ? 1 : 0;
        }
        // Largest quantity first. The stable sort leaves drugs with equal quantities in the order
        // they were first dispensed, so the list does not shuffle between calls.
        std::stable_sort(order.begin(), order.end(),
                         [&](const auto& a, const auto& b) { return drugs[a].qty > drugs[b].qty; });
        Json top = Json::array();
        for (std::size_t i = 0; i < order.size() && i < 10; ++i) {
            const Drug& d = drugs[order[i]];
            // The same name and quantity are sent under two keys each, so renaming or dropping one
            // can break a reader that uses it.
            top.push_back({{"name", d.name},
                           {"itemName", d.name},
                           {"count", numberJson(d.qty)},
                           {"totalQty", numberJson(d.qty)},
                           {"totalRevenue", numberJson(round2(d.revenue))}});
        }
        // The prescriptions of the period, as the report screen's tiles read them.
        std::size_t prescribed = 0, dispensed = 0, waiting = 0;
        for (const auto& rx : inPeriod(c, "prescription-items", site, period)) {
            const std::string s = text(rx, "status");
            if (s == "CANCELLED")
                continue;
            ++prescribed;
            // A returned item was handed out first, so it still counts as dispensed. Cancelled
            // items were skipped above, and a status in neither group adds to the total alone.
            dispensed += s == "DISPENSED" || s == "RETURNED";
            waiting += s == "PENDING" || s == "BILLED";
        }
        // The period's end is sent one millisecond early, so a screen showing it prints the last
        // day covered and not the day after.
        return Json{{"totalPrescriptions", prescribed},
                    {"dispensed", dispensed},
                    {"pending", waiting},
                    {"revenue", numberJson(round2(revenue))},
                    {"summary",
                     {{"totalDispensations", dispensations.size()},
                      {"totalRevenue", numberJson(round2(revenue))},
                      {"totalItems", lines},
                      {"totalAdrs", adrs},
                      {"adrBySeverity", bySeverity},
                      {"totalReturns", returns},
                      {"pendingReturns", pending}}},
                    {"topDrugs", top},
                    {"period", {{"from", from}, {"to", isoFromEpochMs(period.to - 1)}}}};
    });
}

// ---- Legacy verification ----

Json verifyRow(Conn& c, Records& records, const Json& request) {
    // Extends a copy of the request with its patient and invoice lines for the queue screen. A
    // patient that is not found leaves the patient key out, whereas a missing invoice gives two
    // empty lists.
    Json row = request;
    if (auto p = records.get(c, "patients", text(request, "patientId")))
        row["patient"] = {{"id", (*p)["id"]},
                          {"firstName", p->value("firstName", Json(""))},
                          {"lastName", p->value("lastName", Json(""))}};
    Json lines = Json::array(), drugs = Json::array();
    if (auto inv = records.get(c, "invoices", text(request, "invoiceId")))
        for (const auto& l : objects(*inv, "items")) {
            if (text(l, "status") == "VOID")
                continue;
            Json out = l;
            out["lineTotal"] = l.value("amount", Json(0));
            lines.push_back(out);
            std::string cat = text(l, "category");
            // Upper-cased so that the category matches however it was typed. drugItems is a subset
            // of invoiceItems, so a drug line appears in both.
            cat = upper(cat);
            if (cat == "PHARMACY" || cat == "DRUG")
                drugs.push_back(out);
        }
    row["invoiceItems"] = lines;
    row["drugItems"] = drugs;
    return row;
}

// Lists requests still PENDING, so one drops out of the queue as soon as transfer marks it
// TRANSFERRED.
Json verifyQueue(Request& req) {
    const std::string site = req.queryValue("site_id").value_or("");
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        ListQuery q;
        q.equals["status"] = "PENDING";
        if (!site.empty())
            q.equals["siteId"] = site;
        Json data = Json::array();
        for (const auto& r : clinic.records.list(c, "pharmacy-self-requests", q).items)
            data.push_back(verifyRow(c, clinic.records, r));
        return Json{{"data", data}};
    });
}

// Hands a request on to the cashier by changing its status and recording who did it and when. The
// invoice is left as it is.
Json transfer(Request& req) {
    requireRole(req.user(), groups::pharmacyOrSiteAdministrators(),
                "transfer requests to the cashier");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        auto r = clinic.records.get(tx, "pharmacy-self-requests", req.param("id"));
        if (!r)
            throw HttpError::notFound("The request was not found.");
        // Checked in the same transaction as the update, so a repeated call gets a conflict and
        // cannot overwrite who transferred the request first.
        if (text(*r, "status") != "PENDING")
            throw HttpError::conflict("This request was transferred already.", "INVALID_STATUS");
        return clinic.records.update(tx, "pharmacy-self-requests", req.param("id"),
                                     {{"status", "TRANSFERRED"},
                                      {"transferredById", caller.userId},
                                      {"transferredByName", caller.name},
                                      {"transferredAt", nowIso()}});
    });
}

// Test route: a pending self-request with its invoice, until self-requests are built.
Json seedSelfRequest(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        Json inv;
        const std::string site = siteOr(tx, clinic.records, text(body, "siteId"));
        // With a patient the invoice is built by the billing helper. Without one a walk-in invoice
        // is put together by hand; its number has its own prefix but comes from the "invoice"
        // counter.
        if (!isBlank(body, "patientId")) {
            inv = invoices::newInvoice(
                tx, pat::requirePatient(tx, clinic.records, text(body, "patientId")));
        } else {
            inv = {{"invoiceNumber", "INV-W" + pat::padded(pat::nextNumber(tx, "invoice"), 6)},
                   {"patientId", nullptr},
                   {"patientName", "Walk-in"},
                   {"status", "DRAFT"},
                   {"items", Json::array()},
                   {"payments", Json::array()}};
        }
        inv["siteId"] = site;
        // Stored before any line is added, because appendLines finds the invoice by the id that
        // create assigns.
        inv = clinic.records.create(tx, "invoices", inv, &caller);
        std::vector<Json> lines;
        // The quantity is cut to a whole number and raised to at least 1: 2.7 becomes 2, and 0 or
        // -3 becomes 1. Lines without a category become PHARMACY, which verifyRow lists as drugs.
        for (const auto& l : body.value("lines", Json::array()))
            lines.push_back(invoices::makeLine(
                text(l, "description"), num(l.value("unitPrice", Json(0))),
                std::max<long long>(1, static_cast<long long>(num(l.value("quantity", Json(1))))),
                caller.name,
                {{"category", l.value("category", Json("PHARMACY"))},
                 {"notes", l.value("notes", Json(""))}}));
        invoices::appendLines(tx, clinic.records, text(inv, "id"), lines);
        return clinic.records.create(tx, "pharmacy-self-requests",
                                     {{"patientId", body.value("patientId", Json())},
                                      {"invoiceId", inv["id"]},
                                      {"visitCode", body.value("visitCode", Json(""))},
                                      {"status", "PENDING"},
                                      {"siteId", site}},
                                     &caller);
    });
}

class PharmacySupplyModule : public Module {
public:
    std::string name() const override { return "pharmacy-supply"; }

    // Declares the record collections the handlers above use by name. The filters and search
    // fields set here decide what the list routes can narrow by.
    void collections(Records& r) override {
        Collection s;
        s.name = "suppliers";
        s.label = "supplier";
        s.search = {"name", "contactPerson"};
        s.newestFirst = false;
        r.declare(s);

        Collection links;
        links.name = "supplier-items";
        links.label = "supplier item";
        links.filters = {{"supplierId", "supplierId"}, {"itemId", "itemId"}};
        links.newestFirst = false;
        r.declare(links);

        Collection po;
        po.name = "purchase-orders";
        po.label = "purchase order";
        // itemIds is the flat list written by createOrder; it allows orders to be listed by an
        // item they contain.
        po.filters = {{"status", "status"}, {"supplierId", "supplierId"}, {"itemIds", "itemIds"}};
        po.search = {"poNumber", "supplierName"};
        r.declare(po);

        // newestFirst keeps its default here, unlike for suppliers and their items. orderDetail
        // reverses the list it reads to show the oldest note first, so the two belong together.
        Collection grn;
        grn.name = "grns";
        grn.label = "goods received note";
        grn.filters = {{"purchaseOrderId", "purchaseOrderId"}};
        r.declare(grn);

        Collection self;
        self.name = "pharmacy-self-requests";
        self.label = "self-request";
        self.filters = {{"status", "status"}, {"patientId", "patientId"}};
        r.declare(self);
    }

    void routes(Router& r, ServiceContext& service) override {
        const auto pharmacy = RouteAccess::inSection("pharmacy");
        // The generic routes serve reads only. Writes go through the handlers above, as those
        // check the stock writer role and the links between records.
        CrudOptions reads;
        reads.access = pharmacy;
        reads.create = reads.update = reads.remove = false;
        serveCrud(r, "/api/suppliers", "suppliers", reads);
        r.post("/api/suppliers", pharmacy,
               [](Request& q) { return Response(addSupplier(q), 201); });
        r.patch("/api/suppliers/:id", pharmacy,
                [](Request& q) { return Response(editSupplier(q)); });
        r.del("/api/suppliers/:id", pharmacy,
              [](Request& q) { return Response(deleteSupplier(q)); });
        r.get("/api/suppliers/:id/items", pharmacy,
              [](Request& q) { return Response(supplierItems(q)); });
        r.post("/api/suppliers/:id/items", pharmacy,
               [](Request& q) { return Response(linkItem(q), 201); });
        // The link's own id is enough here, so the supplier is not looked up. A false result from
        // remove means there was no such link.
        r.del("/api/supplier-items/:id", pharmacy, [](Request& q) {
            requireStockWriter(q);
            if (!q.clinic().records.remove("supplier-items", q.param("id")))
                throw HttpError::notFound("The linked item was not found.");
            return Response(Json{{"ok", true}});
        });

        CrudOptions orders = reads;
        // The single-order read is switched off in the generic routes because orderDetail serves
        // that path with the goods received notes included.
        orders.read = false;
        serveCrud(r, "/api/purchase-orders", "purchase-orders", orders);
        r.post("/api/purchase-orders", pharmacy,
               [](Request& q) { return Response(createOrder(q), 201); });
        r.get("/api/purchase-orders/:id", pharmacy,
              [](Request& q) { return Response(orderDetail(q)); });
        r.patch("/api/purchase-orders/:id/status", pharmacy,
                [](Request& q) { return Response(moveOrder(q)); });
        r.post("/api/purchase-orders/:id/receive", pharmacy,
               [](Request& q) { return Response(receiveOrder(q)); });

        r.get("/api/pharmacy/reports", pharmacy,
              [](Request& q) { return Response(dispensingSummary(q)); });
        r.get("/api/pharmacy/verify-queue", pharmacy,
              [](Request& q) { return Response(verifyQueue(q)); });
        // Access to the pharmacy section opens the route, and transfer then asks for its narrower
        // role group itself.
        r.post("/api/pharmacy/verify/:id", pharmacy,
               [](Request& q) { return Response(transfer(q)); });
        // The route that creates test requests exists only when this flag is set at the time
        // routes are registered; otherwise the path is never added.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            r.post("/api/test/pharmacy-self-requests", RouteAccess::user(),
                   [](Request& q) { return Response(seedSelfRequest(q), 201); });
    }
};

} // namespace
} // namespace svc

// The class sits in an unnamed namespace inside svc, whose names are visible in svc, so the
// qualified name works here at file level.
VELMORA_SERVICE_MODULE(svc::PharmacySupplyModule)
