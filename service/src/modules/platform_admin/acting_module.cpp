// An operator acting for a hospital sees that hospital's sites and staff as the central system
// holds them, not this computer's clinic. The pipeline (step_up.h) keeps every other clinic
// route away while acting; this module answers the reads it lets through.
#include "access/central.h"
#include "core/module.h"
#include "core/request.h"

#include <utility>

namespace svc::platform {
namespace {

Json actedFor(const Request& q) {
    Central& central = Central::of(*q.service);
    central.requireOnline();
    const std::string id = q.header("x-act-as-org");
    // The operators' own organisation is not a hospital to act for.
    auto org = id == q.user().organizationId ? std::nullopt : central.organization(id);
    if (!org)
        throw HttpError::notFound("The hospital you are acting for was not found.");
    return *org;
}

Json sitesOf(const Json& org) {
    const Json sites = org.value("sites", Json::array());
    Json data = Json::array();
    for (const auto& s : sites.is_array() ? sites : Json::array()) {
        if (!s.is_object())
            continue;
        Json site = s;
        site["organizationId"] = org.value("id", std::string());
        data.push_back(std::move(site));
    }
    return data;
}

Json actingSites(Request& q) {
    const Json data = sitesOf(actedFor(q));
    return {{"data", data}, {"total", data.size()}, {"limit", data.size()}, {"offset", 0}};
}

Json actingAdminSites(Request& q) {
    Json data = Json::array();
    for (const auto& s : sitesOf(actedFor(q)))
        data.push_back({{"id", s.value("id", "")}, {"name", s.value("name", "")}});
    return {{"data", data}};
}

Json actingUsers(Request& q) {
    const Json org = actedFor(q);
    const std::string role = q.queryValue("role").value_or("");
    const std::string site = q.queryValue("siteId").value_or("");
    Json data = Json::array();
    // A person without a site works at every site, as in the clinic's own list.
    for (const auto& a : Central::of(*q.service).accountsOf(org.value("id", std::string())))
        if ((role.empty() || a.role == role) &&
            (site.empty() || a.siteId.empty() || a.siteId == site))
            data.push_back({{"id", a.id},
                            {"fullName", a.fullName},
                            {"email", a.email},
                            {"role", a.role},
                            {"siteId", a.siteId.empty() ? Json() : Json(a.siteId)},
                            {"isActive", a.isActive}});
    return {{"data", data}, {"total", data.size()}};
}

// The clinic's own route stays as it is; with the header it answers from the central records.
void actingRead(Router& r, const std::string& path, Json (*central)(Request&)) {
    const Router::Route* found = nullptr;
    for (const auto& route : r.all())
        if (route.method == "GET" && route.pattern == path)
            found = &route;
    if (!found)
        return;
    Handler local = found->handler;
    const RouteAccess access = found->access;
    r.get(path, access, [local = std::move(local), central](Request& q) {
        if (q.header("x-act-as-org").empty())
            return local(q);
        return Response(central(q));
    });
}

class ActingModule : public Module {
public:
    std::string name() const override { return "platform-acting"; }
    // After the staff module, whose routes it wraps.
    int order() const override { return 200; }

    void routes(Router& r, ServiceContext&) override {
        actingRead(r, "/api/sites", actingSites);
        actingRead(r, "/api/admin/sites", actingAdminSites);
        actingRead(r, "/api/users", actingUsers);
    }
};

} // namespace
} // namespace svc::platform

VELMORA_SERVICE_MODULE(svc::platform::ActingModule)
