// Clinical handover reports: a ward's report of a shift, written by the nurse handing over to a
// named colleague, with a summary per admitted patient; listed per site and day with the two
// people's names.
#include "access/people_admin.h"
#include "access/people_store.h"
#include "access/role_groups.h"
#include "core/bulk_records.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/operations/shift_rules.h"

#include <map>
#include <set>

namespace svc {
namespace {

// The stored reports are found under this name, so changing it would leave existing ones out of
// the list.
constexpr const char* kHandovers = "clinical-handovers";

RouteAccess access() {
    return RouteAccess::inSection("handover");
}

// Takes the report by value and adds two name fields beside the ids, which stay as they are. An
// empty id gives null; an id with no person or no full name gives the id itself, so a reader still
// sees who was meant.
Json withNames(Json report, const std::map<std::string, std::string>& names) {
    auto nameOf = [&](const std::string& id) -> Json {
        if (id.empty())
            return nullptr;
        auto it = names.find(id);
        return it == names.end() || it->second.empty() ? Json(id) : Json(it->second);
    };
    report["handoverByName"] = nameOf(text(report, "handoverByUserId"));
    report["handoverToName"] = nameOf(text(report, "handoverToUserId"));
    return report;
}

// Loads the names once into a map, so a long list of reports needs no lookup per row.
std::map<std::string, std::string> names(Conn& c) {
    std::map<std::string, std::string> out;
    for (const auto& u : people::all(c))
        out[u.id] = u.fullName;
    return out;
}

Json listHandovers(Request& req) {
    const std::string date = trim(req.queryValue("date").value_or(""));
    // An absent or blank date means no date filter; anything else must be a real date, so a typing
    // error is refused instead of giving an empty list.
    if (!date.empty() && !isDate(date))
        throw HttpError::badRequest("Write the date as YYYY-MM-DD.", "INVALID_DATE");
    const std::string site = people::siteToRead(req);
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        ListQuery q;
        if (!date.empty())
            q.equals["shiftDate"] = date;
        // An empty site from siteToRead leaves reports of different sites in the list.
        if (!site.empty())
            q.equals["siteId"] = site;
        // Read on the same connection and in the same read as the reports, so names and reports
        // belong together.
        const auto people = names(c);
        Json data = Json::array();
        for (auto& r : listAll(c, clinic.records, kHandovers, q))
            data.push_back(withNames(std::move(r), people));
        // The total is the number of rows returned here, not a count from a separate query.
        return Json{{"data", data}, {"total", data.size()}};
    });
}

// Absent and blank both come back as empty text, which createHandover stores as null.
std::string optionalId(const Json& body, const std::string& key) {
    return trim(optionalText(body, key).value_or(""));
}

// Absent or null gives an empty list; another type than a list is refused, as is an entry that is
// not an object.
Json summaries(const Json& body) {
    if (!body.contains("patientSummaries") || body["patientSummaries"].is_null())
        return Json::array();
    if (!body["patientSummaries"].is_array())
        throw HttpError::badRequest("patientSummaries must be a list.", "INVALID_FIELD");
    Json out = Json::array();
    for (const Json& s : body["patientSummaries"]) {
        if (!s.is_object())
            throw HttpError::badRequest("Each patient summary must be a record.", "INVALID_FIELD");
        // Each row is rebuilt with exactly five keys. From {"patientId": "p1", "colour": "red"} it
        // keeps patientId, drops colour and sets the other four to null, so readers can count on
        // the keys being there.
        Json one = Json::object();
        for (const char* key :
             {"patientId", "patientName", "keyIssues", "pendingActions", "alerts"})
            one[key] = s.contains(key) && !s[key].is_null() ? Json(fieldText(s, key)) : Json();
        out.push_back(one);
    }
    return out;
}

Json createHandover(Request& req) {
    const Json body = req.jsonObject();
    const Caller& caller = req.user();
    // Runs before the other checks. The report is stored under the caller's own id further down,
    // whatever the body holds.
    shifts::refuseOtherUser(body, caller, {"handoverByUserId"});
    static const std::set<std::string> kShiftTypes = {"MORNING", "AFTERNOON", "NIGHT"};
    const std::string shiftType = trim(fieldText(body, "shiftType"));
    if (shiftType.empty())
        throw HttpError::badRequest("Choose the shift.", "MISSING_FIELDS");
    // The comparison is exact after trimming, so "morning" is refused.
    if (!kShiftTypes.count(shiftType))
        throw HttpError::badRequest("The shift must be MORNING, AFTERNOON or NIGHT.",
                                    "INVALID_FIELD");
    const std::string date = trim(fieldText(body, "shiftDate"));
    if (!isDate(date))
        throw HttpError::badRequest("Write the shift date as YYYY-MM-DD.", "INVALID_DATE");
    const std::string site = optionalId(body, "siteId");
    const std::string ward = optionalId(body, "wardId");
    const std::string to = optionalId(body, "handoverToUserId");
    const auto notes = optionalText(body, "generalNotes");
    // Parsed before the write starts, so a malformed list is turned down without opening a
    // transaction.
    const Json patients = summaries(body);
    people::requireSiteOf(req, site);
    ClinicContext& clinic = req.clinic();
    // The site, ward and colleague are checked in the same transaction that creates the report, so
    // they are judged as they stand when it is saved.
    return clinic.db.write([&](Tx& tx) {
        if (!site.empty() && !clinic.records.get(tx, "sites", site))
            throw HttpError::badRequest("The site was not found.", "INVALID_SITE");
        if (!ward.empty() && !clinic.records.get(tx, "wards", ward))
            throw HttpError::badRequest("The ward was not found.", "INVALID_WARD");
        // Without a site in the body the report takes the caller's, and the colleague is compared
        // against that one. It can still be empty, in which case the same-site comparison is
        // skipped and null is stored.
        const std::string siteId = site.empty() ? caller.siteId : site;
        // The receiver is optional: a report without one is saved with a null handoverToUserId,
        // and the checks in this block do not run.
        if (!to.empty()) {
            auto u = people::byId(tx, to);
            // A deleted person is treated like an unknown one, so no new report can name them.
            if (!u || u->deleted)
                throw HttpError::badRequest("The colleague taking over was not found.",
                                            "INVALID_USER");
            if (to == caller.userId)
                throw HttpError::badRequest("Hand over to a colleague, not to yourself.",
                                            "INVALID_USER");
            // The receiver cares for the same site's patients.
            if (!groups::has(groups::clinical(), u->role) ||
                (!u->siteId.empty() && !siteId.empty() && u->siteId != siteId))
                throw HttpError::badRequest("Hand over to a clinical colleague of the same site.",
                                            "INVALID_USER");
        }
        // Missing values are stored as null, not as empty text, and withNames then gives null for
        // the name as well.
        Json doc = {{"siteId", siteId.empty() ? Json() : Json(siteId)},
                    {"wardId", ward.empty() ? Json() : Json(ward)},
                    {"shiftDate", date},
                    {"shiftType", shiftType},
                    {"handoverByUserId", caller.userId},
                    {"handoverToUserId", to.empty() ? Json() : Json(to)},
                    {"patientSummaries", patients},
                    {"generalNotes", notes ? Json(*notes) : Json()}};
        // The created report is answered with names added, in the same shape as a row of the list.
        return withNames(clinic.records.create(tx, kHandovers, doc, &caller), names(tx));
    });
}

// Declares the collection and its two routes; a report is created and listed here, with no route
// to change or remove one.
class HandoverModule : public Module {
public:
    std::string name() const override { return "clinical-handover"; }
    int order() const override { return 120; }

    void collections(Records& r) override {
        Collection c;
        c.name = kHandovers;
        c.label = "handover report";
        // listHandovers filters on shiftDate and siteId by these names, so a rename here must be
        // made there too.
        c.filters = {{"shiftDate", "shiftDate"}, {"siteId", "siteId"}, {"wardId", "wardId"}};
        r.declare(c);
    }

    void routes(Router& r, ServiceContext& service) override {
        // The bulk route exists only when the service is started with this flag.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            serveBulk(r, "/api/test/clinical-handovers/bulk", kHandovers);
        r.get("/api/clinical-handovers", access(),
              [](Request& q) { return Response(listHandovers(q)); });
        r.post("/api/clinical-handovers", access(),
               [](Request& q) { return Response(createHandover(q), 201); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::HandoverModule)
