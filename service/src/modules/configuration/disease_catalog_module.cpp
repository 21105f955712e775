// The disease catalogue: one global store that the administrators' page pages through and
// corrects, and that the visit workspace's diagnosis search reads (never hidden entries).
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cctype>

namespace svc {
namespace {

// Keeps a list of diseases as documents of one record collection and serves it over HTTP. Both
// reading routes build their query in catalogueQuery, which decides whether hidden entries may
// show, and both editing routes look the entry up and update it inside one write transaction. The
// declaration in collections() supplies the filters and search fields that those queries and the
// figures in stats() depend on, so a change there has to be matched here.
const char* kCollection = "disease-catalog";

// Built on first use and returned by reference; the two editing routes share it, while the
// administrators' list is open to a different group.
const std::vector<std::string>& platformRoles() {
    static const std::vector<std::string> r = {"PLATFORM_SUPER_ADMIN", "PLATFORM_SUPPORT_ADMIN"};
    return r;
}

// A request that names no limit gets a page of this many, with its total.
constexpr std::size_t kCataloguePage = 50;

ListQuery catalogueQuery(Request& req, bool allowHidden) {
    Records& records = req.clinic().records;
    std::map<std::string, std::string> query = req.query;
    // The store is global, so site parameters are taken out of the copy before the ListQuery is
    // built from it. The request itself is left unchanged.
    query.erase("siteId");
    query.erase("site_id");
    ListQuery q = ListQuery::fromQuery(records.collection(kCollection), query);
    if (!req.query.count("limit"))
        q.limit = kCataloguePage;
    // Just the exact text "true" lifts the filter, and just for a caller that allows it;
    // showHidden=1 still leaves hidden entries out. Being set after fromQuery, the condition
    // replaces one on isHidden that may already be there.
    if (!allowHidden || req.queryValue("showHidden").value_or("") != "true")
        q.equals["isHidden"] = "false";
    return q;
}

// Figures of the whole catalogue, read from the kept count and the filter index (no document
// is parsed).
Json stats(Conn& c, Records& records) {
    // Search text and filters play no part here, so the figures stay the same while an
    // administrator narrows the list.
    return {{"total", records.count(c, kCollection)},
            {"hidden", records.countEach(c, kCollection, "isHidden", {"true"})["true"]},
            {"categories", records.valuesOf(c, kCollection, "category")}};
}

Json adminList(Request& req) {
    ClinicContext& clinic = req.clinic();
    requirePaging(req);
    ListQuery q = catalogueQuery(req, true);
    q.search = trim(q.search);
    // The pager reaches the last page of the whole catalogue.
    q.totalCap = ListQuery::kExactTotal;
    // r.total belongs to the current query and stats to the whole catalogue. With 200 entries, 3
    // of them hidden, and no search or showHidden, the pager gets 197 while stats.total is 200.
    return clinic.db.read([&](Conn& c) {
        auto r = clinic.records.list(c, kCollection, q);
        Json rows = Json::array();
        for (auto& d : r.items)
            rows.push_back(std::move(d));
        return Json{{"rows", rows}, {"total", r.total}, {"stats", stats(c, clinic.records)}};
    });
}

// The diagnosis search: `description` is the text the visit workspace shows.
Json visitSearch(Request& req) {
    ClinicContext& clinic = req.clinic();
    // With false here, a showHidden=true in the request has no effect.
    ListQuery q = catalogueQuery(req, false);
    q.search = trim(q.search);
    Json data = Json::array();
    auto r = clinic.db.read([&](Conn& c) { return clinic.records.list(c, kCollection, q); });
    for (auto& d : r.items) {
        // The name is copied, not moved, so the answer carries it under both keys; an entry
        // without a name gets an empty description.
        d["description"] = d.value("diseaseName", Json(""));
        data.push_back(std::move(d));
    }
    return {{"data", data}, {"total", r.total}};
}

Json updateDisease(Request& req) {
    const Json body = req.jsonObject();
    Json patch = Json::object();
    // Only these keys and isHidden are taken over; others in the body are ignored, and a key that
    // is absent stays out of the patch.
    for (const char* key : {"diseaseName", "diseaseCode", "icdCode", "category"})
        if (body.contains(key))
            patch[key] = fieldText(body, key);
    if (body.contains("isHidden")) {
        if (!body["isHidden"].is_boolean())
            throw HttpError::badRequest("isHidden must be true or false.", "VALIDATION");
        patch["isHidden"] = body["isHidden"];
    }
    // The limit counts bytes, not characters: 2000 bytes pass and 2001 are refused, and an
    // accented letter in UTF-8 takes two or more. The boolean isHidden is skipped by the string
    // test.
    for (const auto& [k, v] : patch.items())
        if (v.is_string() && v.get<std::string>().size() > 2000)
            throw HttpError::badRequest("The value of " + k + " is too long.", "TOO_LONG");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // Checked in the same transaction as the update, so an unknown id ends in a 404 before
        // anything is written.
        if (!clinic.records.get(tx, kCollection, req.param("id")))
            throw HttpError::notFound("The disease was not found.");
        return clinic.records.update(tx, kCollection, req.param("id"), patch);
    });
}

Json toggleHidden(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto d = clinic.records.get(tx, kCollection, req.param("id"));
        if (!d)
            throw HttpError::notFound("The disease was not found.");
        // A missing or non-boolean flag counts as visible, so the first toggle hides such an
        // entry. Reading and flipping share one transaction, which keeps the new value based on
        // the stored one.
        const bool hidden = d->value("isHidden", Json(false)) == Json(true);
        return clinic.records.update(tx, kCollection, req.param("id"), {{"isHidden", !hidden}});
    });
}

class DiseaseCatalogModule : public Module {
public:
    std::string name() const override { return "configuration.disease-catalog"; }

    void collections(Records& r) override {
        Collection c;
        c.name = kCollection;
        c.fields = {{.name = "diseaseName",
                     .kind = FieldRule::Kind::Text,
                     .required = true,
                     .label = "Disease name"},
                    {.name = "isHidden", .kind = FieldRule::Kind::Flag, .label = "Hidden"}};
        // isHidden must stay listed: catalogueQuery filters on it and stats() counts by it. The
        // list of categories in stats() is read by the name category.
        c.filters = {
            {"category", "category"}, {"isHidden", "isHidden"}, {"diseaseCode", "diseaseCode"}};
        c.search = {"diseaseName", "diseaseCode", "icdCode"};
        c.newestFirst = false;
        // Gives the flag a definite boolean. Documents made by the bulk route carry no isHidden,
        // and the queries compare it with "false".
        c.prepare = [](Json& doc, const Json*) {
            if (!doc.contains("isHidden") || !doc["isHidden"].is_boolean())
                doc["isHidden"] = false;
        };
        c.label = "disease";
        r.declare(c);
    }

    void routes(Router& r, ServiceContext& service) override {
        // The condition has no braces and covers just the r.post statement; the other routes are
        // registered whatever the flag says.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            // Suites fill a catalogue of tens of thousands in one request.
            r.post("/api/test/disease-catalog/bulk", RouteAccess::user(), [](Request& q) {
                const Json count = q.jsonObject().value("count", Json());
                if (!count.is_number_integer() || count.get<long long>() < 1 ||
                    count.get<long long>() > 100000)
                    throw HttpError::badRequest("Give count (1 to 100,000).", "VALIDATION");
                ClinicContext& clinic = q.clinic();
                // The entries are created in a single transaction. Numbering starts at 0, so count
                // 2 gives "Disease 0" with D0 in Even and "Disease 1" with D1 in Odd.
                clinic.db.write([&](Tx& tx) {
                    for (long long i = 0; i < count.get<long long>(); ++i) {
                        const std::string n = std::to_string(i);
                        clinic.records.create(tx, kCollection,
                                              {{"diseaseName", std::string("Disease ").append(n)},
                                               {"diseaseCode", std::string("D").append(n)},
                                               {"category", i % 2 ? "Odd" : "Even"}});
                    }
                });
                return Response(Json{{"created", count}}, 201);
            });
        r.get("/api/admin/disease-catalog", RouteAccess::onlyRoles(groups::administrators()),
              [](Request& q) { return Response(adminList(q)); });
        r.put("/api/admin/disease-catalog/:id", RouteAccess::onlyRoles(platformRoles()),
              [](Request& q) { return Response(updateDisease(q)); });
        r.patch("/api/admin/disease-catalog/:id/toggle-hidden",
                RouteAccess::onlyRoles(platformRoles()),
                [](Request& q) { return Response(toggleHidden(q)); });
        r.get("/api/disease-catalog", RouteAccess::user(),
              [](Request& q) { return Response(visitSearch(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::DiseaseCatalogModule)
