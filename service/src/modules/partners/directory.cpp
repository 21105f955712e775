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
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace svc::partners {
namespace {

bool has(const std::string& hay, const std::string& needle) {
    return needle.empty() || lower(hay).find(lower(needle)) != std::string::npos;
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

// The directory's query: the eleven filters and the page asked for.
struct DirectoryQuery {
    std::string q, serviceId, category, specialty, providerId, providerType, place, availability,
        eligibility, status;
    std::optional<double> maxPrice;
    bool paged = false; // a page with its total, else every row
    std::size_t limit = 0;
    std::string after;
    // Filters read on the offering itself (the columns count all but the search).
    bool offeringLevel() const { return !q.empty() || !specialty.empty() || maxPrice.has_value(); }
};

DirectoryQuery directoryQuery(Request& req) {
    auto opt = [&](const char* k) { return trim(req.queryValue(k).value_or("")); };
    DirectoryQuery d;
    d.q = opt("q");
    d.serviceId = opt("serviceId");
    d.category = opt("category");
    d.specialty = opt("specialty");
    d.providerId = opt("providerId");
    d.providerType = opt("providerType");
    d.place = opt("location");
    d.availability = opt("availability");
    d.eligibility = opt("eligibility");
    d.status = opt("status");
    if (!d.providerType.empty() && !among(providerTypes(), d.providerType))
        throw HttpError::badRequest("providerType is not a provider type.", "INVALID_FILTER");
    if (!d.eligibility.empty() && d.eligibility != "ELIGIBLE" && d.eligibility != "INELIGIBLE")
        throw HttpError::badRequest("eligibility is ELIGIBLE or INELIGIBLE.", "INVALID_FILTER");
    if (const std::string m = opt("maxPrice"); !m.empty()) {
        const auto v = amountOf(Json(m));
        if (!v || *v < 0)
            throw HttpError::badRequest("maxPrice is an amount such as 25000.", "INVALID_FILTER");
        d.maxPrice = *v;
    }
    const std::string limit = opt("limit");
    d.after = opt("after");
    d.paged = !limit.empty() || !d.after.empty();
    d.limit = 100;
    if (!limit.empty()) {
        const auto n = wholeOf(Json(limit));
        if (!n || *n < 1 || *n > 500)
            throw HttpError::badRequest("limit is a whole number from 1 to 500.", "INVALID_FILTER");
        d.limit = static_cast<std::size_t>(*n);
    }
    return d;
}

// A location as the provider's columns keep it.
struct Place {
    std::string name, city;
    bool active = true;
};

// What one offering, or one row of the summary's counts, shows for the filters below the
// provider: its location, status, category, availability and catalogue entry.
struct OfferingKey {
    std::string locationId, status, category, availability, serviceId;
};

// One row of a provider's offerings in the summary: its key and specialty, and its offerings'
// [cashPrice, providerServiceName, serviceName, id] by price.
struct OfferedRow {
    OfferingKey key;
    std::string specialty;
    const Json* items = nullptr;
};

// A provider as the directory reads it from the summary: its name, type and status, the
// credentials its eligibility reads, its locations and its offerings' rows.
struct ProviderSummary {
    Json body; // {id, providerType, networkStatus}, what the rows, reasons and eligibility read
    std::vector<Json> credentials;
    std::map<std::string, Place> places;
    std::vector<OfferedRow> rows;
    std::string name;
};

// The summary's providers as read from one set of entries, reused while it holds (the rows
// point into the entries kept here).
struct Summaries {
    std::shared_ptr<const std::map<std::string, Json>> entries;
    std::map<std::string, ProviderSummary> byId;
};

std::shared_ptr<const Summaries>
summariesOf(std::shared_ptr<const std::map<std::string, Json>> entries, const std::string& org) {
    static std::mutex m;
    static std::map<std::string, std::shared_ptr<const Summaries>> last;
    {
        std::lock_guard<std::mutex> lock(m);
        if (auto it = last.find(org); it != last.end() && it->second->entries == entries)
            return it->second;
    }
    auto out = std::make_shared<Summaries>();
    out->entries = entries;
    for (const auto& [id, e] : *entries) {
        ProviderSummary& one = out->byId[id];
        one.body = {{"id", id},
                    {"providerType", e.value("providerType", Json())},
                    {"networkStatus", e.value("networkStatus", Json())}};
        one.credentials = columnCredentials(e);
        auto at = [](const Json& row, std::size_t i) {
            return row[i].is_string() ? row[i].get<std::string>() : std::string();
        };
        if (auto l = e.find("locations"); l != e.end() && l->is_array())
            for (const auto& x : *l)
                if (x.is_array() && x.size() == 4 && x[0].is_string())
                    one.places[x[0].get<std::string>()] = {at(x, 1), at(x, 2), x[3] != false};
        if (auto o = e.find("offerings"); o != e.end() && o->is_array())
            for (const auto& r : *o)
                if (r.is_array() && r.size() == 7 && r[6].is_array())
                    one.rows.push_back(
                        {{at(r, 0), at(r, 1), at(r, 2), at(r, 3), at(r, 4)}, at(r, 5), &r[6]});
        one.name = text(e, "name");
    }
    std::lock_guard<std::mutex> lock(m);
    last[org] = out;
    return out;
}

// A provider of the summary with its eligibility at this moment.
struct DirectoryProvider {
    const ProviderSummary* fixed = nullptr;
    Json eligibility;
};

class Directory {
public:
    Directory(Scope& s, DirectoryQuery query) : s_(s), d_(std::move(query)) {
        const Policy policy = policyOf(s.docs, s.org);
        const long long now = nowMs();
        const AgreementCheck agreements = agreementChecksOf(s.org);
        for (auto& c : all(s.docs, s.org, kCatalogue)) {
            const std::string id = text(c, "id");
            catalogue_[id] = std::move(c);
        }
        needle_ = lower(d_.q);
        summaries_ = summariesOf(directoryEntries(s.docs, s.org), s.org);
        for (const auto& [id, one] : summaries_->byId)
            providers_[id] = {&one, eligibilityOf(s.org, one.body, one.credentials, policy.rows,
                                                  now, &agreements)};
    }

    Json answer() {
        // The providers whose summarised offerings pass every filter, each one counted.
        std::size_t total = 0;
        std::vector<std::string> holding; // by id
        for (const auto& [id, p] : providers_) {
            if (!providerPasses(p, id))
                continue;
            long long n = 0;
            for (const auto& r : p.fixed->rows)
                n += countOf(p, r);
            if (n > 0) {
                holding.push_back(id);
                total += static_cast<std::size_t>(n);
            }
        }
        // Rows come by provider, then by offering; a page starts after "providerId offeringId".
        const auto space = d_.after.find(' ');
        const std::string afterProvider = d_.after.substr(0, space),
                          afterOffering =
                              space == std::string::npos ? "" : d_.after.substr(space + 1);
        const std::size_t want = d_.paged ? d_.limit + 1 : std::size_t(-1);
        std::vector<Json> rows;
        // Only the providers the page reaches are read, each by the store's filters.
        for (const auto& id : holding) {
            if (id < afterProvider)
                continue;
            take(rowsOf(id, id == afterProvider ? afterOffering : "", want - rows.size()), rows);
            if (rows.size() >= want)
                break;
        }
        const bool more = d_.paged && rows.size() > d_.limit;
        if (more)
            rows.resize(d_.limit);
        const std::string next = more && !rows.empty() ? orderOf(rows.back()) : "";
        Json data = Json::array();
        for (auto& o : rows)
            data.push_back(present(std::move(o)));
        if (!d_.paged)
            return data;
        return {{"data", data}, {"total", total}, {"next", next}};
    }

private:
    static std::string orderOf(const Json& o) {
        return text(o, "providerId") + " " + text(o, "id");
    }

    // The text at one place of a summary's row, or empty.
    static std::string at(const Json& row, std::size_t i) {
        return row[i].is_string() ? row[i].get<std::string>() : std::string();
    }
    static const ProviderSummary& noSummary() {
        static const ProviderSummary none;
        return none;
    }

    // The store looks for the search text in a provider's offerings' own names, unless the
    // provider's name or a catalogue entry's holds it (then every offering is read and checked).
    std::string searchFor(const std::string& providerId) const {
        if (d_.q.empty() || has(providers_.at(providerId).fixed->name, d_.q))
            return {};
        for (const auto& [entryId, e] : catalogue_)
            if (has(text(e, "name"), d_.q))
                return {};
        return d_.q;
    }

    // Whether an offering's names, with its entry's and provider's, hold the search text.
    bool found(const DirectoryProvider& p, const std::string& own, const std::string& serviceName,
               const Json* entry) const {
        return d_.q.empty() || lower(own + "\n" + (entry ? text(*entry, "name") : serviceName) +
                                     "\n" + p.fixed->name)
                                       .find(needle_) != std::string::npos;
    }

    // How many offerings of one row of the summary pass the filters.
    // How many offerings of one row of the summary pass the filters (their ids added to ids
    // when given).
    long long countOf(const DirectoryProvider& p, const OfferedRow& r,
                      std::vector<std::string>* ids = nullptr) const {
        if (!passes(p, r.key))
            return 0;
        const Json* entry = entryOf(r.key.serviceId);
        if (!d_.specialty.empty() &&
            !has(r.specialty + "\n" + (entry ? text(*entry, "specialty") : ""), d_.specialty))
            return 0;
        if (!ids && !d_.maxPrice && d_.q.empty())
            return static_cast<long long>(r.items->size());
        long long n = 0; // by price, unpriced last
        for (const auto& it : *r.items) {
            if (!it.is_array() || it.size() != 4)
                continue;
            if (d_.maxPrice && (!it[0].is_number() || it[0].get<double>() > *d_.maxPrice))
                break;
            if (!found(p, at(it, 1), at(it, 2), entry))
                continue;
            ++n;
            if (ids)
                ids->push_back(at(it, 3));
        }
        return n;
    }

    // A provider's rows of the page: a few found by the search are read one by one, else its
    // offerings are walked by the store's filters.
    std::vector<Json> rowsOf(const std::string& id, const std::string& after,
                             std::size_t enough) const {
        const DirectoryProvider& p = providers_.at(id);
        std::vector<std::string> ids;
        std::size_t offered = 0;
        if (!d_.q.empty())
            for (const auto& r : p.fixed->rows) {
                countOf(p, r, &ids);
                offered += r.items->size();
            }
        if (d_.q.empty() || ids.size() * 4 > offered)
            return walk(id, searchFor(id), after, enough);
        std::sort(ids.begin(), ids.end());
        std::vector<Json> out;
        for (const auto& oid : ids) {
            if (oid <= after || out.size() >= enough)
                continue;
            auto d = s_.docs.get(s_.org, kServices, oid);
            // Changed since the summary was read: the row is left to the next read.
            if (!d || text(d->body, "providerId") != id || !passes(p, keyOf(d->body)) ||
                !passesOffering(p, d->body))
                continue;
            d->body["id"] = d->id;
            out.push_back(std::move(d->body));
        }
        return out;
    }

    bool providerPasses(const DirectoryProvider& p, const std::string& id) const {
        if (!d_.providerId.empty() && id != d_.providerId)
            return false;
        if (!d_.providerType.empty() && text(p.fixed->body, "providerType") != d_.providerType)
            return false;
        return true;
    }

    std::string categoryOf(const OfferingKey& k) const {
        if (!k.category.empty())
            return k.category;
        auto e = catalogue_.find(k.serviceId);
        return e == catalogue_.end() ? std::string() : text(e->second, "category");
    }

    const Place* placeOf(const DirectoryProvider& p, const std::string& locationId) const {
        auto it = p.fixed->places.find(locationId);
        return it == p.fixed->places.end() ? nullptr : &it->second;
    }

    Json reasons(const DirectoryProvider& p, const OfferingKey& k) const {
        Json location = Json();
        if (const Place* pl = placeOf(p, k.locationId))
            location = {{"isActive", pl->active}};
        return reasonsOf({{"status", k.status}}, p.fixed->body, p.eligibility, location);
    }

    // The filters an offering's key answers (everything but the search, the specialty and the
    // price).
    bool passes(const DirectoryProvider& p, const OfferingKey& k) const {
        if (!d_.serviceId.empty() && k.serviceId != d_.serviceId)
            return false;
        if (!d_.category.empty() && categoryOf(k) != d_.category)
            return false;
        if (!d_.availability.empty() && k.availability != d_.availability)
            return false;
        if (!d_.status.empty() && k.status != d_.status)
            return false;
        if (!d_.place.empty()) {
            const Place* pl = placeOf(p, k.locationId);
            if (!pl || !has(pl->name + "\n" + pl->city, d_.place))
                return false;
        }
        if (!d_.eligibility.empty() && reasons(p, k).empty() != (d_.eligibility == "ELIGIBLE"))
            return false;
        return true;
    }

    // The rest, on the offering itself.
    bool passesOffering(const DirectoryProvider& p, const Json& o) const {
        if (d_.offeringLevel()) {
            const Json* entry = entryOf(o);
            if (!found(p, text(o, "providerServiceName"), text(o, "serviceName"), entry))
                return false;
            if (!d_.specialty.empty() &&
                !has(text(o, "specialty") + "\n" + (entry ? text(*entry, "specialty") : ""),
                     d_.specialty))
                return false;
            if (d_.maxPrice) {
                const auto price = o.find("cashPrice");
                if (price == o.end() || !price->is_number() || price->get<double>() > *d_.maxPrice)
                    return false;
            }
        }
        return true;
    }

    const Json* entryOf(const Json& o) const { return entryOf(text(o, "catalogServiceId")); }
    const Json* entryOf(const std::string& id) const {
        auto e = catalogue_.find(id);
        return e == catalogue_.end() ? nullptr : &e->second;
    }

    // The offerings the store gives for the filters it holds (of one provider, or holding a
    // search text), from the id after, checked against every filter; at most enough of them.
    std::vector<Json> walk(const std::string& providerId, const std::string& search,
                           const std::string& after = {},
                           std::size_t enough = std::size_t(-1)) const {
        CentralQuery q;
        q.limit = 500;
        q.search = search;
        q.after = after;
        // One provider's few offerings are checked here; a wider filter of the store would
        // only read more of its index.
        if (!providerId.empty() || !d_.providerId.empty()) {
            q.where["providerId"] = providerId.empty() ? d_.providerId : providerId;
            // Walked after the provider's own index rows, so it only spares reading the others.
            if (!d_.status.empty())
                q.where["status"] = d_.status;
            else if (d_.eligibility == "ELIGIBLE")
                q.where["status"] = "ACTIVE";
        } else {
            if (!d_.status.empty())
                q.where["status"] = d_.status;
            else if (d_.eligibility == "ELIGIBLE")
                q.where["status"] = "ACTIVE"; // an inactive service is never eligible
            if (!d_.serviceId.empty())
                q.where["catalogServiceId"] = d_.serviceId;
            if (!d_.availability.empty())
                q.where["availabilityType"] = d_.availability;
        }
        std::vector<Json> out;
        for (;;) {
            CentralPage page = s_.docs.list(s_.org, kServices, q);
            for (auto& d : page.items) {
                d.body["id"] = d.id;
                auto p = providers_.find(text(d.body, "providerId"));
                if (p == providers_.end() || !providerPasses(p->second, p->first) ||
                    !passes(p->second, keyOf(d.body)) || !passesOffering(p->second, d.body))
                    continue;
                out.push_back(std::move(d.body));
                if (out.size() >= enough)
                    return out;
            }
            if (page.next.empty())
                return out;
            q.after = page.next;
        }
    }

    static OfferingKey keyOf(const Json& o) {
        return {text(o, "locationId"), text(o, "status"), text(o, "serviceCategory"),
                text(o, "availabilityType"), text(o, "catalogServiceId")};
    }

    void take(std::vector<Json> found, std::vector<Json>& into) const {
        for (auto& o : found)
            into.push_back(std::move(o));
    }

    // The row the tab shows: the offering with its provider's, location's and entry's names
    // and its eligibility.
    Json present(Json o) const {
        static const DirectoryProvider none{&noSummary(), Json()};
        auto pi = providers_.find(text(o, "providerId"));
        const DirectoryProvider& p = pi == providers_.end() ? none : pi->second;
        const Place* pl = placeOf(p, text(o, "locationId"));
        const Json* entry = entryOf(o);
        o.erase("pendingChanges");
        o["providerName"] = p.fixed->name;
        o["providerType"] =
            p.fixed->body.is_object() ? p.fixed->body.value("providerType", Json()) : Json();
        o["locationName"] = pl ? Json(pl->name) : Json();
        if (entry) {
            o["serviceName"] = entry->value("name", Json());
            if (text(o, "serviceCategory").empty())
                o["serviceCategory"] = entry->value("category", Json());
        }
        const Json why = reasons(p, keyOf(o));
        o["eligibility"] = {{"eligible", why.empty()}, {"reasons", why}};
        return o;
    }

    Scope& s_;
    DirectoryQuery d_;
    std::string needle_; // the search text lowered
    std::map<std::string, Json> catalogue_;
    std::shared_ptr<const Summaries> summaries_;
    std::map<std::string, DirectoryProvider> providers_;
};

// The organisation's offerings under the directory's filters: the page asked for with its
// total (limit, after), else every row. The providers' columns count the offerings by what
// most filters test, so only the offerings shown are read, unless a search, a specialty or a
// price decides.
Response directory(Request& req) {
    Scope s = scopeOf(req);
    Directory dir(s, directoryQuery(req));
    return Response(dir.answer());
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
            trim(bodyText(body, body.contains("serviceName") ? "serviceName" : "name"));
        if (charLength(name) < 2)
            throw HttpError::badRequest("The service's name needs at least 2 characters.",
                                        "VALIDATION");
        for (const auto& c : all(s.docs, s.org, kCatalogue))
            if (text(c, "id") != d->id && lower(trim(text(c, "name"))) == lower(name))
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
        names.insert(lower(trim(text(c, "name"))));
    std::vector<CentralChange> changes;
    for (const auto& service : internalServices(req, "", SIZE_MAX)) {
        const std::string name = lower(trim(text(service, "name")));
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
                applyWithColumns(s.docs, s.org, batch);
                batch.clear();
            }
        }
    }
    if (!batch.empty())
        applyWithColumns(s.docs, s.org, batch);
    directoryEntries(s.docs, s.org); // counted once here rather than at the first read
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
        if (!service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            return;
        r.post("/api/test/partners/offerings", RouteAccess::user(),
               [](Request& q) { return seedOfferings(q); });
        // Each provider's entry as the directory's summary keeps it and as its records give it,
        // for the suites to compare.
        r.get("/api/test/partners/offering-counts", RouteAccess::user(), [](Request& q) {
            Scope s = scopeOf(q);
            const auto kept = directoryEntries(s.docs, s.org);
            Json out = Json::object();
            for (const auto& p : all(s.docs, s.org, kProviders)) {
                const std::string id = text(p, "id");
                const Json columns = columnsOf(all(s.docs, s.org, kLocations, "providerId", id),
                                               credentialsOf(s.docs, s.org, id));
                auto k = kept->find(id);
                out[id] = {{"kept", k == kept->end() ? Json() : k->second},
                           {"recounted",
                            directoryEntryOf(p, columns,
                                             all(s.docs, s.org, kServices, "providerId", id))}};
            }
            return Response(out);
        });
        // The summary's documents with their versions; forgetting them stands for an
        // organisation whose records predate it.
        r.get("/api/test/partners/directory-summary", RouteAccess::user(), [](Request& q) {
            Scope s = scopeOf(q);
            Json out = Json::object();
            for (const auto& d : documents(s.docs, s.org, kDirectory))
                out[d.id] = d.version;
            return Response(out);
        });
        r.post("/api/test/partners/directory-summary/forget", RouteAccess::user(), [](Request& q) {
            Scope s = scopeOf(q);
            std::vector<CentralChange> gone;
            for (const auto& d : documents(s.docs, s.org, kDirectory))
                gone.push_back({CentralChange::Kind::Remove, kDirectory, d.id, {}, -1});
            if (!gone.empty())
                s.docs.apply(s.org, gone);
            return Response(Json{{"forgotten", gone.size()}});
        });
    }
};

} // namespace

Json catalogueRows(Scope& s, const std::string& q) {
    // How many offerings use each entry, from the directory's summary.
    std::map<std::string, long long> offered;
    const auto entries = directoryEntries(s.docs, s.org);
    for (const auto& [id, e] : *entries)
        if (auto rows = e.find("offerings"); rows != e.end() && rows->is_array())
            for (const auto& r : *rows)
                if (r.is_array() && r.size() == 7 && r[4].is_string() && r[6].is_array())
                    offered[r[4].get<std::string>()] += static_cast<long long>(r[6].size());
    auto list = all(s.docs, s.org, kCatalogue);
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        return lower(text(a, "name")) < lower(text(b, "name"));
    });
    const std::string needle = trim(q);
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
            const std::string v = trim(bodyText(body, k));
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
