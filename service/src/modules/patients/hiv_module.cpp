// HIV care: enrolments with their regimens, CD4 and viral-load results, adherence and
// opportunistic infections; clinical staff only.
#include "core/module.h"
#include "modules/patients/patients_common.h"

#include <set>

namespace svc {
namespace {

using pat::text;
using pat::trim;

const std::set<std::string> kEntryPoints = {"VCT", "PMTCT", "TB", "PITC", "INDEX_TESTING", "OTHER"};

Json nullWhenBlank(const Json& body, const std::string& key) {
    const std::string t = trim(text(body, key));
    return t.empty() ? Json() : Json(t);
}

std::optional<Json> activeEnrollment(Conn& c, Records& records, const std::string& patientId) {
    for (auto& e : pat::listWhere(c, records, "hiv-enrollments", "patientId", patientId))
        if (text(e, "status") != "TRANSFERRED_OUT" && text(e, "status") != "CLOSED")
            return e;
    return std::nullopt;
}

Json enrol(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string art = trim(text(body, "artNumber"));
    const std::string since = trim(text(body, "enrollmentDate"));
    if (art.empty())
        throw HttpError::badRequest("Enter the ART number.", "MISSING_FIELDS");
    if (!pat::isDate(since))
        throw HttpError::badRequest("Write the enrolment date as YYYY-MM-DD.", "INVALID_DATE");
    const Json diagnosed = nullWhenBlank(body, "hivDiagnosisDate");
    if (!diagnosed.is_null() && !pat::isDate(diagnosed.get<std::string>()))
        throw HttpError::badRequest("Write the diagnosis date as YYYY-MM-DD.", "INVALID_DATE");
    const Json& stage = body.value("whoStage", Json());
    if (!stage.is_number_integer() || stage.get<int>() < 1 || stage.get<int>() > 4)
        throw HttpError::badRequest("The WHO stage must be 1, 2, 3 or 4.", "INVALID_FIELD");
    const std::string entry = text(body, "entryPoint");
    if (!kEntryPoints.count(entry))
        throw HttpError::badRequest("Choose the entry point.", "INVALID_FIELD");
    return clinic.db.write([&](Tx& tx) {
        Json p = pat::requirePatient(tx, clinic.records, text(body, "patientId"));
        if (activeEnrollment(tx, clinic.records, text(p, "id")))
            throw HttpError::conflict("This patient is already enrolled in HIV care.",
                                      "ALREADY_ENROLLED");
        ListQuery same;
        same.equals["artNumber"] = art;
        same.limit = 1;
        if (!clinic.records.list(tx, "hiv-enrollments", same).items.empty())
            throw HttpError::conflict("Another patient already has this ART number.",
                                      "DUPLICATE_ART_NUMBER");
        Json doc = {{"patientId", p["id"]},
                    {"siteId", body.contains("siteId") && !body["siteId"].is_null()
                                   ? body["siteId"]
                                   : p.value("siteId", Json())},
                    {"artNumber", art},
                    {"enrollmentDate", since},
                    {"hivDiagnosisDate", diagnosed},
                    {"whoStage", stage},
                    {"entryPoint", entry},
                    {"tbCoinfection", body.value("tbCoinfection", Json(false)) == Json(true)},
                    {"transferInFrom", nullWhenBlank(body, "transferInFrom")},
                    {"notes", nullWhenBlank(body, "notes")},
                    {"status", "ACTIVE"},
                    {"enrolledBy", req.user().name},
                    {"regimens", Json::array()},
                    {"cd4", Json::array()},
                    {"vl", Json::array()},
                    {"adherence", Json::array()},
                    {"ois", Json::array()}};
        return clinic.records.create(tx, "hiv-enrollments", doc, &req.user());
    });
}

Json withPatient(Conn& c, Records& records, Json e) {
    if (auto p = records.get(c, "patients", text(e, "patientId")))
        e["patient"] = {{"id", (*p)["id"]},
                        {"fullName", pat::fullName(*p)},
                        {"patientCode", p->value("patientCode", Json(""))}};
    return e;
}

class HivModule : public Module {
public:
    std::string name() const override { return "hiv"; }

    void collections(Records& r) override {
        Collection e;
        e.name = "hiv-enrollments";
        e.filters = {{"patientId", "patientId"}, {"artNumber", "artNumber"}, {"status", "status"}};
        e.search = {"artNumber"};
        e.label = "HIV enrolment";
        r.declare(e);
    }

    void routes(Router& r, ServiceContext&) override {
        const auto clinical = RouteAccess::onlyRoles(pat::clinicalCareRoles());
        r.post("/api/hiv/enrollments", clinical,
               [](Request& q) { return Response(enrol(q), 201); });
        r.get("/api/hiv/enrollments", clinical, [](Request& q) {
            Records& records = q.clinic().records;
            return Response::rawJson(records.listJson(
                "hiv-enrollments",
                ListQuery::fromQuery(records.collection("hiv-enrollments"), q.query)));
        });
        r.get("/api/hiv/enrollments/:id", clinical, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                auto e = clinic.records.get(c, "hiv-enrollments", q.param("id"));
                if (!e)
                    throw HttpError::notFound("The HIV enrolment was not found.");
                return withPatient(c, clinic.records, *e);
            }));
        });
        r.get("/api/hiv/patient-status/:id", clinical, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                pat::requirePatient(c, clinic.records, q.param("id"));
                auto e = activeEnrollment(c, clinic.records, q.param("id"));
                return Json{{"enrolled", e.has_value()}, {"enrollment", e ? *e : Json()}};
            }));
        });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::HivModule)
