/*
 * Holds the pharmacy's role checks, number and date helpers, and the code that changes batch
 * quantities. Stock is kept in "inventory" records, one per batch; receiveBatch, addToBatch and
 * takeStock write the new qtyOnHand and then a "stock-movements" record through writeMovement, in
 * the caller's transaction. batchesOf is the read that onHand and takeStock share. Balances are
 * computed as double because a stored qtyOnHand may be fractional, while the amounts moved are
 * whole.
 */
#include "modules/pharmacy/pharmacy_common.h"

#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cmath>

namespace svc::pharmacy {

// Built once, on the first call, by the lambda that fills the static; later calls return the same
// vector, so a reference to it stays valid.
const std::vector<std::string>& poApproverRoles() {
    static const std::vector<std::string> r = [] {
        std::vector<std::string> all = {"PHARMACY_ADMIN"};
        for (const auto& a : groups::siteAdministrators())
            all.push_back(a);
        return all;
    }();
    return r;
}

bool hasRole(const Caller& caller, const std::vector<std::string>& roles) {
    return std::find(roles.begin(), roles.end(), caller.role) != roles.end();
}

void requireRole(const Caller& caller, const std::vector<std::string>& roles,
                 const std::string& what) {
    if (!hasRole(caller, roles))
        throw HttpError::forbidden("Your role may not " + what + ".");
}

// The role list is paired with the pharmacy right alone; the lab-inventory right is enough by
// itself, whatever the role.
void requireStockWriter(const Request& req) {
    const Caller& caller = req.user();
    if ((hasRole(caller, groups::pharmacyOrSiteAdministrators()) &&
         roles::allow(caller, RouteAccess::inSection("pharmacy"), req)) ||
        roles::allow(caller, RouteAccess::inSection("lab-inventory"), req))
        return;
    throw HttpError::forbidden("Your role may not change the stock.");
}

void requireDispenser(const Caller& caller) {
    requireRole(caller, groups::pharmacyOrSiteAdministrators(), "dispense medicines");
}

std::optional<long long> wholeNumber(const Json& value, long long min) {
    const auto v = wholeOf(value);
    return v && *v >= min ? v : std::nullopt;
}

// An amount of 0 is accepted, so callers must test the optional and not the number. Booleans,
// lists and objects do not reach amountOf and get the same 400 as a negative or non-finite value.
std::optional<double> amountField(const Json& value, const std::string& label) {
    if (value.is_null() || (value.is_string() && trim(value.get<std::string>()).empty()))
        return std::nullopt;
    auto v = (value.is_number() || value.is_string()) ? amountOf(value) : std::nullopt;
    if (!v || !std::isfinite(*v) || *v < 0)
        throw HttpError::badRequest(label + " must be a number.", "INVALID_NUMBER");
    return v;
}

// Unreadable input counts as 0 here, where amountField refuses it.
double num(const Json& value) {
    if (value.is_number() || value.is_string())
        return amountOf(value).value_or(0);
    return 0;
}

// Below 9e15 a double holds whole numbers exactly, so the cast loses nothing: 12.0 is stored as 12
// and 12.5 stays 12.5.
Json numberJson(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15)
        return static_cast<long long>(v);
    return v;
}

// An empty result means that no site was given and none is stored; batchesOf reads an empty site
// as no filter.
std::string siteOr(Conn& c, Records& records, const std::string& given) {
    if (!trim(given).empty())
        return trim(given);
    auto r = listFirst(c, records, "sites", ListQuery{}, 1);
    return r.empty() ? std::string() : text(r.front(), "id");
}

std::string localToday() {
    return localDate(nowEpochMs());
}

std::string localDayAfter(int days) {
    return localDate(nowEpochMs() + static_cast<long long>(days) * 86400000LL);
}

std::optional<long long> instant(const std::string& t) {
    if (t.size() == 10)
        return localMidnight(t);
    return parseIso(t);
}

Json requireItem(Conn& c, Records& records, const std::string& id) {
    auto item = id.empty() ? std::nullopt : records.get(c, "items", id);
    if (!item)
        throw HttpError::notFound("The item was not found.");
    return *item;
}

std::string itemName(const Json& item) {
    const std::string n = text(item, "name");
    return n.empty() ? text(item, "itemName") : n;
}

std::vector<Json> batchesOf(Conn& c, Records& records, const std::string& itemId,
                            const std::string& site) {
    ListQuery q;
    q.equals["itemId"] = itemId;
    if (!site.empty())
        q.equals["siteId"] = site;
    auto rows = records.list(c, "inventory", q).items;
    // takeStock relies on this order: its stable sort keeps it among batches with equal expiry
    // dates.
    std::reverse(rows.begin(), rows.end()); // oldest first
    return rows;
}

double onHand(Conn& c, Records& records, const std::string& itemId, const std::string& site) {
    double total = 0;
    for (const auto& b : batchesOf(c, records, itemId, site))
        total += num(b.value("qtyOnHand", Json(0)));
    return total;
}

// The first ten characters are compared as text, which orders YYYY-MM-DD dates correctly. A batch
// that expires today is still usable.
bool expired(const Json& batch) {
    const std::string e = text(batch, "expiryDate").substr(0, 10);
    return isDate(e) && e < localToday();
}

namespace {
// The batch must be the stored record, so that its id exists. The quantity is positive both ways;
// direction says IN or OUT.
void writeMovement(Tx& tx, Records& records, const Json& batch, const std::string& direction,
                   long long qty, double after, const Movement& m, const Caller& by) {
    records.create(tx, "stock-movements",
                   {{"itemId", batch["itemId"]},
                    {"itemName", batch.value("itemName", Json(""))},
                    {"batchId", batch["id"]},
                    {"batchNo", batch.value("batchNo", Json(""))},
                    {"type", m.type},
                    {"direction", direction},
                    {"qty", qty},
                    {"balanceAfter", numberJson(after)},
                    {"reason", m.reason},
                    {"reference", m.reference},
                    {"byUserId", by.userId},
                    {"byName", by.name},
                    {"siteId", batch.value("siteId", Json())}},
                   &by);
}
} // namespace

Json receiveBatch(Tx& tx, Records& records, const Json& item, const std::string& site,
                  long long qty, const std::string& batchNo, const std::string& expiry,
                  const Movement& m, const Caller& by, const Json& extra) {
    Json doc = {{"itemId", item["id"]},
                {"itemName", itemName(item)},
                {"batchNo", batchNo},
                {"qtyOnHand", qty},
                {"receivedQty", qty},
                {"expiryDate", expiry},
                {"siteId", site.empty() ? Json() : Json(site)}};
    // Copied last, so a key in extra replaces the field of the same name above.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        doc[it.key()] = it.value();
    Json made = records.create(tx, "inventory", doc, &by);
    writeMovement(tx, records, made, "IN", qty, static_cast<double>(qty), m, by);
    return made;
}

Json addToBatch(Tx& tx, Records& records, const Json& batch, long long qty, const Movement& m,
                const Caller& by) {
    // Computed from the batch passed in, not read again, so the caller must have read it in this
    // transaction.
    const double after = num(batch.value("qtyOnHand", Json(0))) + static_cast<double>(qty);
    Json saved =
        records.update(tx, "inventory", text(batch, "id"), {{"qtyOnHand", numberJson(after)}});
    writeMovement(tx, records, saved, "IN", qty, after, m, by);
    return saved;
}

// Works in two passes: add up the usable batches and refuse if they fall short, then take from
// them in order. For 12 asked with batches of 5 and 10, the first gives 5, the second gives 7 and
// keeps 3.
Json takeStock(Tx& tx, Records& records, const Json& item, const std::string& site, long long qty,
               bool skipExpired, const Movement& m, const Caller& by) {
    std::vector<Json> usable;
    double available = 0;
    for (auto& b : batchesOf(tx, records, text(item, "id"), site)) {
        if (num(b.value("qtyOnHand", Json(0))) <= 0 || (skipExpired && expired(b)))
            continue;
        available += num(b["qtyOnHand"]);
        usable.push_back(std::move(b));
    }
    if (available < static_cast<double>(qty))
        throw HttpError::conflict("Not enough stock of " + itemName(item) + ": " +
                                      std::to_string(static_cast<long long>(available)) +
                                      " available, " + std::to_string(qty) + " asked.",
                                  "INSUFFICIENT_STOCK");
    // Earliest expiry first; batches without a date last, then the oldest batch.
    std::stable_sort(usable.begin(), usable.end(), [](const Json& a, const Json& b) {
        const std::string ea = text(a, "expiryDate"), eb = text(b, "expiryDate");
        if (ea.empty() != eb.empty())
            return eb.empty();
        return ea < eb;
    });
    Json taken = Json::array();
    long long left = qty;
    for (const auto& b : usable) {
        if (left <= 0)
            break;
        const double have = num(b["qtyOnHand"]);
        // Whole units leave a batch: two batches of 1.5 pass the check above for 3 but give 1
        // each, and the unit still left is refused after the loop.
        const long long take = std::min<long long>(left, static_cast<long long>(std::floor(have)));
        if (take <= 0)
            continue;
        const double after = have - static_cast<double>(take);
        Json saved =
            records.update(tx, "inventory", text(b, "id"), {{"qtyOnHand", numberJson(after)}});
        writeMovement(tx, records, saved, "OUT", take, after, m, by);
        taken.push_back(
            {{"batchId", b["id"]}, {"batchNo", b.value("batchNo", Json(""))}, {"qty", take}});
        left -= take;
    }
    if (left > 0) // fractional leftovers could not cover it
        throw HttpError::conflict("Not enough stock of " + itemName(item) + ".",
                                  "INSUFFICIENT_STOCK");
    return taken;
}

} // namespace svc::pharmacy
