#include "modules/diagnostics/diagnostics_common.h"

#include "core/module.h"
#include "modules/patients/patients_common.h"
#include "modules/visits/visits_common.h"

namespace svc::diag {

using pat::text;

const std::vector<std::string>& labOrderRoles() {
    static const std::vector<std::string> r = [] {
        std::vector<std::string> all = visits::clinicalRoles();
        all.push_back("LAB_TECHNICIAN");
        return all;
    }();
    return r;
}

const std::vector<std::string>& radiologyOrderRoles() {
    static const std::vector<std::string> r = [] {
        std::vector<std::string> all = {"DOCTOR"};
        for (const auto& a : pat::hospitalAdminRoles())
            all.push_back(a);
        return all;
    }();
    return r;
}

Payment visitPayment(Conn& c, Records& records, const std::string& visitId) {
    Payment out;
    if (visitId.empty() || !records.has("invoices"))
        return out;
    // Oldest first: the first open one is the one charged.
    const auto all = visits::listBy(c, "invoices", "visitId", visitId);
    bool any = false, allPaid = true;
    std::string open, newest;
    for (const auto& inv : all) {
        const std::string s = text(inv, "status");
        if (s == "VOID")
            continue;
        any = true;
        newest = s;
        if (s != "PAID") {
            allPaid = false;
            if (open.empty())
                open = s;
        }
    }
    out.paid = any && allPaid;
    out.status = open.empty() ? newest : open;
    return out;
}

const Json& Lookup::get(const std::string& collection, const std::string& id) {
    const std::string key = collection + '\n' + id;
    auto it = docs_.find(key);
    if (it != docs_.end())
        return it->second;
    std::optional<Json> doc;
    if (!id.empty() && records_.has(collection))
        doc = records_.get(c_, collection, id);
    return docs_.emplace(key, doc ? *doc : Json()).first->second;
}

const Payment& Lookup::payment(const std::string& visitId) {
    auto it = payments_.find(visitId);
    if (it != payments_.end())
        return it->second;
    return payments_.emplace(visitId, visitPayment(c_, records_, visitId)).first->second;
}

bool ofSite(const Json& row, const std::string& siteId) {
    const std::string s = text(row, "siteId");
    return s.empty() || siteId.empty() || s == siteId;
}

Json siteCatalogue(Request& req, const std::string& collection) {
    std::string site = req.queryValue("site_id").value_or("");
    if (site.empty())
        site = req.queryValue("siteId").value_or("");
    ListQuery all;
    all.limit = 10000;
    Json data = Json::array();
    for (auto& row : req.clinic().records.list(collection, all).items)
        if (ofSite(row, site))
            data.push_back(std::move(row));
    return Json{{"data", data}};
}

std::optional<std::string> optionalText(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw HttpError::badRequest(std::string("The field \"") + key + "\" must be a text.",
                                    "INVALID_FIELD");
    return it->get<std::string>();
}

} // namespace svc::diag
