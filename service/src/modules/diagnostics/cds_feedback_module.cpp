// Ratings of decision-support analyses and the quality gap rules the administrators keep.
#include "access/role_groups.h"
#include "core/bulk_records.h"
#include "core/json_text.h"
#include "core/module.h"
#include "modules/diagnostics/diagnostics_common.h"
#include "modules/patients/patients_common.h"

#include <cmath>
#include <cstdio>

namespace svc {
namespace {

// Ratings are compared exactly, including case. The dashboard counts these four by name, so a new
// one has to be added there and in the error text below too.
const std::vector<std::string> kRatings = {"HELPFUL", "PARTIALLY_HELPFUL", "NOT_HELPFUL",
                                           "HARMFUL"};

// Stores one rating. Who rated comes from the signed-in caller and not from the body, while the
// analysis, visit and patient ids are stored as sent, or as null when missing.
Json rate(Request& req) {
    const Json body = req.jsonObject();
    const std::string rating = text(body, "rating");
    if (std::find(kRatings.begin(), kRatings.end(), rating) == kRatings.end())
        throw HttpError::badRequest(
            "The rating must be HELPFUL, PARTIALLY_HELPFUL, NOT_HELPFUL or HARMFUL.",
            "INVALID_FIELD");
    const auto notes = optionalText(body, "clinicianNotes");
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

// The period's ratings, all of them, newest first, and their counts: read and shaped by the
// database.
std::string dashboard(Request& req) {
    diag::Selection s;
    s.collection = "cds-feedback";
    // Either spelling of the parameters works, and the first one with a value counts.
    s.period = diag::periodOf(req, {"dateFrom", "date_from"}, {"dateTo", "date_to"});
    ClinicContext& clinic = req.clinic();
    // The counts and the list come from the same selection inside one read.
    return clinic.db.read([&](Conn& c) {
        const Dialect& d = c.dialect();
        // The column is built here because its SQL depends on the connection's dialect. Each row
        // then arrives as finished JSON text and is added to the list without being parsed.
        s.column = d.object({{"id", "r.id"},
                             {"rating", d.json(d.doc("r"), "rating")},
                             {"clinicianNotes", d.json(d.doc("r"), "clinicianNotes")},
                             {"createdAt", d.json(d.doc("r"), "createdAt")}});
        const auto counts = diag::countBy(c, s, "rating");
        // A rating nobody gave has no entry in the map, so it is reported as 0.
        auto of = [&](const char* rating) {
            auto it = counts.find(rating);
            return static_cast<long long>(it == counts.end() ? 0 : it->second);
        };
        std::string items = "[";
        diag::Paging all;
        // With all set, eachOnPage applies no limit, and the total it returns is the number of
        // rows it passed on.
        all.all = true;
        const std::size_t total = diag::eachOnPage(c, s, all, [&](const std::string& row) {
            if (items.size() > 1)
                items.push_back(',');
            items += row;
        });
        // The text stays "0.0" when there are no ratings, which also avoids a division by zero.
        // With 2 helpful out of 3, 1000 * 2 / 3 rounds to 667 and gives "66.7".
        char rate[32] = "0.0";
        if (total > 0)
            std::snprintf(rate, sizeof rate, "%.1f",
                          std::round(1000.0 * double(of("HELPFUL")) / double(total)) / 10.0);
        Json head = {{"total", total},
                     {"helpful", of("HELPFUL")},
                     {"partiallyHelpful", of("PARTIALLY_HELPFUL")},
                     {"notHelpful", of("NOT_HELPFUL")},
                     {"harmful", of("HARMFUL")},
                     {"helpfulRate", std::string(rate)}};
        // The list goes in as text next to the counts; its closing bracket is added only here.
        return withMembers(head.dump(), {{"feedbackItems", items + "]"}});
    });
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
        // The type is tested before trimming because get<std::string>() throws on any other type.
        // A document that lacks isActive becomes active, whether or not the rule existed before.
        rules.prepare = [](Json& doc, const Json*) {
            if (doc.contains("name") && doc["name"].is_string())
                doc["name"] = trim(doc["name"].get<std::string>());
            if (!doc.contains("isActive"))
                doc["isActive"] = true;
        };
        r.declare(rules);
    }

    void routes(Router& r, ServiceContext& service) override {
        const auto admins = RouteAccess::onlyRoles(groups::siteAdministrators());
        r.post("/api/cds/feedback", RouteAccess::user(),
               [](Request& q) { return Response(rate(q), 201); });
        // The dashboard is already JSON text, so it is sent raw rather than wrapped as a Json
        // value.
        r.get("/api/cds/feedback/dashboard", admins,
              [](Request& q) { return Response::rawJson(dashboard(q)); });
        // The bulk route exists only where the configuration sets this flag.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            serveBulk(r, "/api/test/cds-feedback/bulk", "cds-feedback");
        CrudOptions rules;
        // Both kinds of access are narrowed, so reading the rules takes an administrator as well.
        rules.access = rules.writeAccess = admins;
        serveCrud(r, "/api/cds/gap-rules", "cds-gap-rules", rules);
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::CdsFeedbackModule)
