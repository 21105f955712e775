// The network's service directory: every offering of the organisation's providers in one list
// with its filters and the reasons an offering cannot take requests, and edits of the network
// catalogue's entries. The records are the partner providers' own, in the central store.
#include "modules/partners/directory.h"
#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/request.h"
#include "modules/partners/partners_internal.h"
#include "modules/partners/partners_labels.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace svc::partners {
namespace {

std::string lowered(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
bool has(const std::string& hay, const std::string& needle) {
    return needle.empty() || lowered(hay).find(lowered(needle)) != std::string::npos;
}
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Why an offering cannot take requests, most fundamental first.
Json reasonsOf(const Json& offering, const Json& provider, const Json& providerEligibility,
               const Json& location) {
    Json reasons = Json::array();
    auto add = [&](const char* code) { reasons.push_back({{"code", code}}); };
    const std::string verdict = text(providerEligibility, "status");
    if (text(provider, "networkStatus") == "SUSPENDED")
        add("PROVIDER_SUSPENDED");
    else if (verdict == "INELIGIBLE_CREDENTIAL_EXPIRED")
        add("FACILITY_LICENCE_EXPIRED");
    else if (verdict == "INELIGIBLE_AGREEMENT_REQUIRED")
        add("AGREEMENT_REQUIRED");
    else if (verdict == "INELIGIBLE_AGREEMENT_EXPIRED")
        add("AGREEMENT_EXPIRED");
    else if (providerEligibility.value("eligible", false) != true)
        add("PROVIDER_INELIGIBLE");
    if (text(offering, "status") != "ACTIVE")
        add("SERVICE_INACTIVE");
    if (location.is_object() && location.value("isActive", true) == false)
        add("LOCATION_INACTIVE");
    return reasons;
}

Response directory(Request& req) {
    Scope s = scopeOf(req);
    auto opt = [&](const char* k) { return trimmed(req.queryValue(k).value_or("")); };
    const std::string q = opt("q"), serviceId = opt("serviceId"), category = opt("category"),
                      specialty = opt("specialty"), providerId = opt("providerId"),
                      providerType = opt("providerType"), place = opt("location"),
                      availability = opt("availability"), maxPriceText = opt("maxPrice"),
                      eligibility = opt("eligibility"), status = opt("status");
    if (!providerType.empty() && !among(providerTypes(), providerType))
        throw HttpError::badRequest("providerType is not a provider type.", "INVALID_FILTER");
    if (!eligibility.empty() && eligibility != "ELIGIBLE" && eligibility != "INELIGIBLE")
        throw HttpError::badRequest("eligibility is ELIGIBLE or INELIGIBLE.", "INVALID_FILTER");
    std::optional<double> maxPrice;
    if (!maxPriceText.empty()) {
        const auto v = amountOf(Json(maxPriceText));
        if (!v || *v < 0)
            throw HttpError::badRequest("maxPrice is an amount such as 25000.", "INVALID_FILTER");
        maxPrice = *v;
    }
    std::map<std::string, Json> providers, eligibilities, locations, catalogue;
    const Policy policy = policyOf(s.docs, s.org);
    const long long now = nowMs();
    for (auto& p : all(s.docs, s.org, kProviders)) {
        const std::string id = text(p, "id");
        // The provider keeps its credentials' columns; reading them spares a query each.
        const auto columns = p.find(kColumns);
        eligibilities[id] = eligibilityOf(s.org, p,
                                          columns != p.end() && columns->is_object()
                                              ? columnCredentials(*columns)
                                              : credentialsOf(s.docs, s.org, id),
                                          policy.rows, now);
        providers[id] = std::move(p);
    }
    for (auto& l : all(s.docs, s.org, kLocations)) {
        const std::string id = text(l, "id");
        locations[id] = std::move(l);
    }
    for (auto& c : all(s.docs, s.org, kCatalogue)) {
        const std::string id = text(c, "id");
        catalogue[id] = std::move(c);
    }
    Json out = Json::array();
    // The store narrows by the provider or the status, the two members it can filter on.
    const bool byProvider = !providerId.empty();
    std::vector<Json> offerings =
        all(s.docs, s.org, kServices,
            byProvider ? std::string("providerId")
                       : (status.empty() ? std::string() : std::string("status")),
            byProvider ? providerId : status);
    for (Json& o : offerings) {
        const Json& provider = providers[text(o, "providerId")];
        const Json& location = locations[text(o, "locationId")];
        const Json& entry = catalogue[text(o, "catalogServiceId")];
        o.erase("pendingChanges");
        o["providerName"] = !text(provider, "tradingName").empty()
                                ? text(provider, "tradingName")
                                : text(provider, "legalEntityName");
        o["providerType"] = provider.value("providerType", Json());
        o["locationName"] = location.is_object() ? location.value("locationName", Json()) : Json();
        if (entry.is_object()) {
            o["serviceName"] = entry.value("name", Json());
            if (text(o, "serviceCategory").empty())
                o["serviceCategory"] = entry.value("category", Json());
        }
        const Json reasons = reasonsOf(o, provider, eligibilities[text(o, "providerId")], location);
        o["eligibility"] = {{"eligible", reasons.empty()}, {"reasons", reasons}};
        if (!has(text(o, "providerServiceName") + "\n" + text(o, "serviceName") + "\n" +
                     text(o, "providerName"),
                 q))
            continue;
        if (!serviceId.empty() && text(o, "catalogServiceId") != serviceId)
            continue;
        if (!category.empty() && text(o, "serviceCategory") != category)
            continue;
        if (!specialty.empty() &&
            !has(text(o, "specialty") + "\n" + text(entry, "specialty"), specialty))
            continue;
        if (!providerType.empty() && text(o, "providerType") != providerType)
            continue;
        if (!place.empty() &&
            !has(text(location, "locationName") + "\n" + text(location, "cityOrDistrict"), place))
            continue;
        if (!availability.empty() && text(o, "availabilityType") != availability)
            continue;
        if (maxPrice) {
            const auto price = o.find("cashPrice");
            if (price == o.end() || !price->is_number() || price->get<double>() > *maxPrice)
                continue;
        }
        if (eligibility == "ELIGIBLE" && !reasons.empty())
            continue;
        if (eligibility == "INELIGIBLE" && reasons.empty())
            continue;
        if (!status.empty() && text(o, "status") != status)
            continue;
        out.push_back(std::move(o));
    }
    return Response(out);
}

// An edit of a catalogue entry, or its switch: the members sent change, the rest stays.
Response editEntry(Request& req) {
    Scope s = scopeOf(req);
    requireCatalogueAdmin(s);
    auto d = find(s.docs, s.org, kCatalogue, req.param("id"));
    if (!d)
        throw HttpError::notFound("The catalogue entry was not found.");
    const Json body = req.jsonObject();
    Json e = d->body;
    e.erase("id");
    if (body.contains("serviceName") || body.contains("name")) {
        const std::string name =
            trimmed(bodyText(body, body.contains("serviceName") ? "serviceName" : "name"));
        if (name.size() < 2)
            throw HttpError::badRequest("The service's name needs at least 2 characters.",
                                        "VALIDATION");
        for (const auto& c : all(s.docs, s.org, kCatalogue))
            if (text(c, "id") != d->id && lowered(trimmed(text(c, "name"))) == lowered(name))
                throw HttpError::conflict("A service named " + name +
                                              " is already in the network catalogue.",
                                          "DUPLICATE");
        e["name"] = name;
    }
    e = withCatalogueFields(body, std::move(e));
    e["active"] = bodyFlag(body, "active", e.value("active", true));
    e["updatedAt"] = nowIso();
    s.docs.apply(s.org, {{CentralChange::Kind::Put, kCatalogue, d->id, e, d->version}});
    e["id"] = d->id;
    return Response(e);
}

// Every active service of the clinic's own catalogue not yet in the network catalogue, added
// in one batch; a service already listed (by its link or its name) is skipped.
Response importInternal(Request& req) {
    Scope s = scopeOf(req);
    requireCatalogueAdmin(s);
    std::set<std::string> names;
    for (const auto& c : all(s.docs, s.org, kCatalogue))
        names.insert(lowered(trimmed(text(c, "name"))));
    std::vector<CentralChange> changes;
    for (const auto& service : internalServices(req, "", 100000)) {
        const std::string name = lowered(trimmed(text(service, "name")));
        if (name.empty() || names.count(name))
            continue;
        auto [id, made] = catalogueEntryFor(s, service);
        for (auto& c : made)
            changes.push_back(std::move(c));
        names.insert(name);
    }
    const std::size_t imported = changes.size();
    if (!changes.empty())
        s.docs.apply(s.org, changes);
    return Response(Json{{"imported", imported}});
}

// Many offerings at once for the benchmark: each of the organisation's providers offers that
// many services at its first location, a third of them active, from a few catalogue entries.
Response seedOfferings(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    // A missing key is refused like a wrong one (never read through a const operator[]).
    const auto given = body.find("offeringsEach");
    const long long each =
        given != body.end() && given->is_number_integer() ? given->get<long long>() : -1;
    if (each < 1 || each > 100)
        throw HttpError::badRequest("offeringsEach is a whole number from 1 to 100.", "VALIDATION");
    std::map<std::string, std::string> firstLocation;
    for (const auto& l : all(s.docs, s.org, kLocations))
        firstLocation.emplace(text(l, "providerId"), text(l, "id"));
    static const char* categories[] = {"LABORATORY", "IMAGING", "GENERAL_MEDICINE", "PHARMACY"};
    std::vector<CentralChange> batch;
    const std::string now = nowIso();
    long long made = 0;
    for (const auto& p : all(s.docs, s.org, kProviders)) {
        const std::string pid = text(p, "id");
        for (long long i = 0; i < each; ++i) {
            const std::string id = crypto::uuid();
            batch.push_back({CentralChange::Kind::Put,
                             kServices,
                             id,
                             {{"id", id},
                              {"providerId", pid},
                              {"locationId", firstLocation[pid]},
                              {"serviceName", "Bench service " + std::to_string(i)},
                              {"serviceCategory", categories[i % 4]},
                              {"status", i % 3 ? "DRAFT" : "ACTIVE"},
                              {"availabilityType", "BUSINESS_HOURS"},
                              {"cashPrice", 1000 * (i + 1)},
                              {"currency", "UGX"},
                              {"hasPendingChanges", false},
                              {"acceptsRequests", true},
                              {"createdAt", now}},
                             0});
            ++made;
            if (batch.size() >= 400) {
                s.docs.apply(s.org, batch);
                batch.clear();
            }
        }
    }
    if (!batch.empty())
        s.docs.apply(s.org, batch);
    return Response(Json{{"offerings", made}});
}

class PartnerDirectoryModule : public Module {
public:
    std::string name() const override { return "partner-directory"; }

    void routes(Router& r, ServiceContext& service) override {
        const RouteAccess access = RouteAccess::onlyRoles(partnerRoles());
        r.get("/api/network/provider-services", access, [](Request& q) { return directory(q); });
        r.patch("/api/network/service-catalog/:id", access,
                [](Request& q) { return editEntry(q); });
        r.post("/api/network/service-catalog/import-internal", access,
               [](Request& q) { return importInternal(q); });
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            r.post("/api/test/partners/offerings", RouteAccess::user(),
                   [](Request& q) { return seedOfferings(q); });
    }
};

} // namespace

Json catalogueRows(Scope& s, const std::string& q) {
    std::map<std::string, long long> offered;
    for (const auto& o : all(s.docs, s.org, kServices))
        ++offered[text(o, "catalogServiceId")];
    auto list = all(s.docs, s.org, kCatalogue);
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        return lowered(text(a, "name")) < lowered(text(b, "name"));
    });
    const std::string needle = trimmed(q);
    Json out = Json::array();
    for (auto& c : list) {
        if (!has(text(c, "serviceCode") + "\n" + text(c, "name") + "\n" + text(c, "category") +
                     "\n" + text(c, "specialty"),
                 needle))
            continue;
        c["serviceName"] = c.value("name", Json());
        c["serviceCategory"] = c.value("category", Json());
        c["offeringCount"] = offered[text(c, "id")];
        out.push_back(std::move(c));
    }
    return out;
}

Json withCatalogueFields(const Json& body, Json e) {
    for (const char* k :
         {"serviceCode", "serviceType", "serviceCategory", "specialty", "description"})
        if (body.contains(k)) {
            const std::string v = trimmed(bodyText(body, k));
            e[std::string(k) == "serviceCategory" ? "category" : k] = v.empty() ? Json() : Json(v);
        }
    return e;
}

void requireCatalogueAdmin(Scope& s) {
    if (!roles::isOrganisationAdmin(s.caller().role))
        throw HttpError::forbidden("Only the organisation's administrators change the catalogue.");
}

} // namespace svc::partners

VELMORA_SERVICE_MODULE(svc::partners::PartnerDirectoryModule)
