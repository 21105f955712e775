// Ratings of decision-support analyses and the quality gap rules the administrators keep.
#include "core/module.h"
#include "modules/diagnostics/diagnostics_common.h"
#include "modules/patients/patients_common.h"

#include <cmath>
#include <cstdio>

namespace svc {
namespace {

using pat::text;
using pat::trim;

const std::vector<std::string> kRatings = {"HELPFUL", "PARTIALLY_HELPFUL", "NOT_HELPFUL",
                                           "HARMFUL"};

Json rate(Request& req) {
    const Json body = req.jsonObject();
    const std::string rating = text(body, "rating");
    if (std::find(kRatings.begin(), kRatings.end(), rating) == kRatings.end())
        throw HttpError::badRequest(
            "The rating must be HELPFUL, PARTIALLY_HELPFUL, NOT_HELPFUL or HARMFUL.",
            "INVALID_FIELD");
    const auto notes = diag::optionalText(body, "clinicianNotes");
    const Caller& caller = req.user();
    Json doc = {{"rating", rating},
                {"clinicianNotes", notes ? Json(*notes) : Json()},
                {"analysisId", body.value("analysisId", Json())},
                {"visitId", body.value("visitId", Json())},
                {"patientId", body.value("patientId", Json())},
                {"ratedById", caller.userId},
                {"ratedByName", caller.name}};
    return req.clinic().records.create("cds-feedback", doc, &caller);
}

Json dashboard(Request& req) {
    const std::string from = req.queryValue("dateFrom").value_or("");
    const std::string to = req.queryValue("dateTo").value_or("");
    for (const auto& d : {from, to})
        if (!d.empty() && !pat::isDate(d))
            throw HttpError::badRequest("Dates are written as YYYY-MM-DD.", "INVALID_DATE");
    ListQuery all;
    all.limit = 10000;
    std::map<std::string, long long> counts;
    Json items = Json::array();
    long long total = 0;
    for (auto& f : req.clinic().records.list("cds-feedback", all).items) {
        const auto at = pat::parseIso(text(f, "createdAt"));
        const std::string day = at ? pat::localDate(*at) : std::string();
        if ((!from.empty() && day < from) || (!to.empty() && day > to))
            continue;
        ++total;
        ++counts[text(f, "rating")];
        items.push_back({{"id", f["id"]},
                         {"rating", f["rating"]},
                         {"clinicianNotes", f.value("clinicianNotes", Json())},
                         {"createdAt", f["createdAt"]}});
    }
    char rate[32] = "0.0";
    if (total > 0)
        std::snprintf(rate, sizeof rate, "%.1f",
                      std::round(1000.0 * double(counts["HELPFUL"]) / double(total)) / 10.0);
    return {{"total", total},
            {"helpful", counts["HELPFUL"]},
            {"partiallyHelpful", counts["PARTIALLY_HELPFUL"]},
            {"notHelpful", counts["NOT_HELPFUL"]},
            {"harmful", counts["HARMFUL"]},
            {"helpfulRate", std::string(rate)},
            {"feedbackItems", items}};
}

class CdsFeedbackModule : public Module {
public:
    std::string name() const override { return "diagnostics-cds"; }

    void collections(Records& r) override {
        Collection f;
        f.name = "cds-feedback";
        f.label = "rating";
        f.filters = {{"rating", "rating"}};
        r.declare(f);

        Collection rules;
        rules.name = "cds-gap-rules";
        rules.label = "gap rule";
        rules.newestFirst = false;
        rules.fields = {
            {.name = "name", .kind = FieldRule::Kind::Text, .required = true, .label = "Rule name"},
            {.name = "ruleType",
             .kind = FieldRule::Kind::Text,
             .required = true,
             .label = "Rule type",
             .oneOf = {"MISSING_FIELD", "LAB_THRESHOLD", "LAB_TREND", "MED_CONTRAINDICATION",
                       "NOTE_INCONSISTENCY"}},
            {.name = "isActive", .kind = FieldRule::Kind::Flag}};
        rules.prepare = [](Json& doc, const Json*) {
            if (doc.contains("name") && doc["name"].is_string())
                doc["name"] = trim(doc["name"].get<std::string>());
            if (!doc.contains("isActive"))
                doc["isActive"] = true;
        };
        r.declare(rules);
    }

    void routes(Router& r, ServiceContext&) override {
        const auto admins = RouteAccess::onlyRoles(pat::hospitalAdminRoles());
        r.post("/api/cds/feedback", RouteAccess::user(),
               [](Request& q) { return Response(rate(q), 201); });
        r.get("/api/cds/feedback/dashboard", admins,
              [](Request& q) { return Response(dashboard(q)); });
        CrudOptions rules;
        rules.access = rules.writeAccess = admins;
        serveCrud(r, "/api/cds/gap-rules", "cds-gap-rules", rules);
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::CdsFeedbackModule)
