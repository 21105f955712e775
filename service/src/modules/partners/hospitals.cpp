// How the network sees one hospital listing: its departments (those of the organisation it is
// linked to) and the listings linked to it, the units it runs apart from the independent
// businesses that work with it, each with the referrals addressed to it.
#include "core/module.h"
#include "core/request.h"
#include "modules/partners/network_common.h"
#include "modules/partners/partners_internal.h"

#include <map>

namespace svc::partners {
namespace {

std::string nameOf(const Json& p) {
    return text(p, "tradingName").empty() ? text(p, "legalEntityName") : text(p, "tradingName");
}

// The departments of the open clinic, when the hospital is linked to it; another
// organisation's departments are kept by that organisation's own service.
Json departmentsOf(Request& req, const std::string& linkedOrg) {
    Json out = Json::array();
    ClinicContext& clinic = req.clinic();
    if (linkedOrg.empty() || linkedOrg != clinic.organizationId)
        return out;
    for (const Json& d : clinic.records.list("departments", ListQuery{}).items)
        out.push_back({{"id", d.value("id", Json())},
                       {"name", d.value("name", Json())},
                       {"code", d.value("code", Json())}});
    return out;
}

Response overview(Request& req) {
    Scope s = scopeOf(req);
    CentralDocument h = providerOf(s, req.param("id"));
    if (text(h.body, "providerType") != "HOSPITAL")
        throw HttpError::badRequest("This provider is not a hospital.", "NOT_A_HOSPITAL");
    const std::string linked = text(h.body, "linkedOrganizationId");
    std::map<std::string, int> received;
    for (const auto& r : network::listAll(s.docs, s.org, network::kReferrals)) {
        const Json dest = r.body.value("destination", Json());
        if (dest.is_object() && !text(dest, "providerId").empty())
            ++received[text(dest, "providerId")];
    }
    Json owned = Json::array(), affiliated = Json::array();
    for (const auto& u : all(s.docs, s.org, kProviders)) {
        if (text(u, "parentProviderId") != h.id)
            continue;
        const std::string id = text(u, "id");
        Json location;
        for (const auto& l : locationsOf(s, id))
            if (location.is_null() || l.value("isPrimary", false) == true)
                location = l;
        Json unit = {{"id", id},
                     {"name", nameOf(u)},
                     {"providerType", u.value("providerType", Json())},
                     {"ownershipType", u.value("ownershipType", Json())},
                     {"networkStatus", u.value("networkStatus", Json())},
                     {"referralsReceived", received[id]}};
        if (location.is_object() && !text(location, "locationName").empty())
            unit["locationName"] = location["locationName"];
        (text(u, "ownershipType") == "HOSPITAL_OWNED" ? owned : affiliated).push_back(unit);
    }
    return Response(Json{{"hospital",
                          {{"id", h.id},
                           {"name", nameOf(h.body)},
                           {"networkStatus", h.body.value("networkStatus", Json())},
                           {"linkedOrganizationId", linked.empty() ? Json() : Json(linked)}}},
                         {"departments", departmentsOf(req, linked)},
                         {"hospitalOwned", owned},
                         {"independentAffiliated", affiliated}});
}

class PartnerHospitalsModule : public Module {
public:
    std::string name() const override { return "partner-hospitals"; }

    void routes(Router& r, ServiceContext& service) override {
        network::declareCollections(service);
        r.get("/api/network/institutions/:id/overview", RouteAccess::onlyRoles(partnerRoles()),
              [](Request& q) { return overview(q); });
    }
};

} // namespace
} // namespace svc::partners

VELMORA_SERVICE_MODULE(svc::partners::PartnerHospitalsModule)
