// What the pharmacy's modules share: who may do what, how quantities and prices are read,
// and the stock rules (every change of a batch writes a movement; removals take the earliest
// expiry first and never go below zero).
#pragma once

#include "core/module.h"

#include <optional>
#include <string>
#include <vector>

namespace svc::pharmacy {

const std::vector<std::string>& staffRoles();        // pharmacists and technicians
const std::vector<std::string>& staffOrAdminRoles(); // the above and hospital admins
const std::vector<std::string>& poApproverRoles();
bool hasRole(const Caller& caller, const std::vector<std::string>& roles);
void requireRole(const Caller& caller, const std::vector<std::string>& roles,
                 const std::string& what);
// Writes of the catalogue, stock, suppliers and orders: pharmacy staff and hospital admins
// whose role keeps the pharmacy section's right, and the laboratory's store (its own section).
// The other roles of the pharmacy section (prescribers, theatre staff) only read.
void requireStockWriter(const Request& req);
// Handing medicines over: pharmacy staff and hospital admins.
void requireDispenser(const Caller& caller);

// A whole number of at least `min` from a number or a text holding one; none otherwise.
std::optional<long long> wholeNumber(const Json& value, long long min);
// A number of 0 or more, or a text holding one; empty text or null gives none; anything
// else is refused with "<label> must be a number.".
std::optional<double> amountField(const Json& value, const std::string& label);
// The number in a value (number or numeric text), 0 otherwise.
double num(const Json& value);
// A number as JSON: whole values as integers.
Json numberJson(double v);

// The site a record of the request goes to: the given one, else the clinic's first site.
std::string siteOr(Conn& c, Records& records, const std::string& given);

// Today's local date and a date `days` later, as YYYY-MM-DD.
std::string localToday();
std::string localDayAfter(int days);
// The instant (epoch ms) of a date-time or a day (a day starts at local midnight).
std::optional<long long> instant(const std::string& text);

Json requireItem(Conn& c, Records& records, const std::string& id);
std::string itemName(const Json& item);

// The batches of an item at a site (all sites when site is empty), oldest first.
std::vector<Json> batchesOf(Conn& c, Records& records, const std::string& itemId,
                            const std::string& site);
double onHand(Conn& c, Records& records, const std::string& itemId, const std::string& site);
// Whether a batch's expiry date is before today.
bool expired(const Json& batch);

struct Movement {
    std::string type;   // RECEIVE, ADJUSTMENT_PLUS, ADJUSTMENT_MINUS, DISPENSE, RETURN, ...
    std::string reason; // free text
    Json reference = Json::object(); // the record the movement belongs to
};

// A new batch with its receipt movement.
Json receiveBatch(Tx& tx, Records& records, const Json& item, const std::string& site,
                  long long qty, const std::string& batchNo, const std::string& expiry,
                  const Movement& m, const Caller& by, const Json& extra = Json::object());
// Adds to an existing batch, with its movement.
Json addToBatch(Tx& tx, Records& records, const Json& batch, long long qty, const Movement& m,
                const Caller& by);
// Takes qty of the item at the site, earliest expiry first (expired batches skipped when
// asked); 409 when not enough is on hand. Gives the batches taken from ({batchId, batchNo,
// qty}).
Json takeStock(Tx& tx, Records& records, const Json& item, const std::string& site, long long qty,
               bool skipExpired, const Movement& m, const Caller& by);

// Puts onto a newly raised invoice of a visit the visit's prescription items that were marked
// billed while it had no invoice (the invoice is stored again with their lines).
void chargeBilledItems(Tx& tx, Records& records, const Json& invoice, const Caller& by);

} // namespace svc::pharmacy
