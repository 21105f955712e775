// Helpers shared by the laboratory, imaging, telemedicine and feedback routes.
#pragma once

#include "core/core.h"
#include "core/db.h"
#include "core/records.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace svc::diag {

// Who may order laboratory tests: the clinical roles of a visit and the laboratory's staff.
const std::vector<std::string>& labOrderRoles();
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

// A text field; none when absent or null; 400 for another kind.
std::optional<std::string> optionalText(const Json& body, const char* key);

} // namespace svc::diag
