// Helpers shared by the laboratory, imaging, telemedicine and feedback routes.
#pragma once

#include "core/core.h"
#include "core/db.h"
#include "core/records.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace svc::diag {

// Who may order, charge and cancel imaging: doctors and hospital administrators.
const std::vector<std::string>& radiologyOrderRoles();

// What a visit's invoices say about payment: `paid` when it has an invoice that is not
// voided and every such invoice is paid; `status` of its open invoice, else of the newest
// one that is not voided (empty without one).
struct Payment {
    bool paid = false;
    std::string status;
};
Payment visitPayment(Conn& c, Records& records, const std::string& visitId);

// Reads each record once per request: lists of orders name the same visits and patients.
class Lookup {
public:
    Lookup(Conn& c, Records& records) : c_(c), records_(records) {}
    const Json& get(const std::string& collection, const std::string& id);
    const Payment& payment(const std::string& visitId);
    // Reads the records of these ids, and the payments of these visits, in a few queries
    // rather than one each: a list's page names hundreds of them.
    void prefetch(const std::string& collection, const std::vector<std::string>& ids);
    void prefetchPayments(const std::vector<std::string>& visitIds);

private:
    Conn& c_;
    Records& records_;
    std::map<std::string, Json> docs_;
    std::map<std::string, Payment> payments_;
};

// A catalogue row of the site, or one kept for every site.
bool ofSite(const Json& row, const std::string& siteId);
// The rows of a catalogue collection for the request's `site_id` (or `siteId`): {"data": [...]}.
Json siteCatalogue(Request& req, const std::string& collection);

// ---- Lists over every match ----

// The page a list route asks for: `limit` (default and most 10,000), then `offset` or `page`
// (from 1). 400 with a sentence when one of them is no whole number.
struct Paging {
    std::size_t limit = 10000;
    std::size_t offset = 0;
    bool all = false; // every match (no page)
};
Paging pagingOf(const Request& req, std::size_t defaultLimit = 10000);

// Local calendar days as bounds of the stored creation time (UTC): `from` included,
// `before` not; empty for no bound. 400 when a day given under one of the keys is no date.
struct Period {
    std::string from, before;
};
Period periodOf(const Request& req, const std::vector<std::string>& fromKeys,
                const std::vector<std::string>& toKeys);

// Documents of a collection chosen by the database from the filter index and the creation time.
struct Selection {
    std::string collection;
    // Indexed fields of one value each, and the values they may hold (any one of them).
    std::vector<std::pair<std::string, std::vector<std::string>>> anyOf;
    // Documents whose indexed field holds the value are left out.
    std::vector<std::pair<std::string, std::string>> without;
    Period period;
    // What each row gives: the stored document, or a fixed expression over records r.
    std::string column = "r.body";
};
// Calls each with the page's rows, newest first, and gives the number of every match.
std::size_t eachOnPage(Conn& c, const Selection& s, const Paging& page,
                       const std::function<void(const std::string&)>& each);
// The matches counted by the values of another indexed field of one value each.
std::map<std::string, std::size_t> countBy(Conn& c, const Selection& s, const std::string& field);

} // namespace svc::diag
