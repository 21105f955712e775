// How a visit is paid for, corrected after its creation by finance staff with a reason that
// is kept with the values before and after.
#include "access/role_groups.h"
#include "core/module.h"
#include "modules/patients/patients_common.h"
#include "modules/visits/visits_common.h"

#include <cmath>
#include <set>

namespace svc {
namespace {

// Checks the whole body before a transaction is opened, then writes one patch twice: onto the
// visit, and as the "after" value of the correction record. The four bill texts are put in the
// patch on each call, so a key left out of the request replaces the stored value instead of
// keeping it.
Json correctBilling(Request& req) {
    static const std::vector<std::string> keys = {
        "billMode",       "insuranceCoverage", "billNo",          "billCustomerName",
        "mainMemberName", "claimReferenceNo",  "correctionReason"};
    const Json body = visits::onlyKeys(req.jsonObject(), keys, "a billing correction");
    // Numbers are refused as well: the coverage has to arrive as "80", not 80, because the code
    // below reads each field as text.
    for (const auto& [key, value] : body.items())
        if (!value.is_string() && !value.is_null())
            throw HttpError::badRequest("The field \"" + key + "\" must be a text.",
                                        "INVALID_FIELD");
    const std::string reason = trim(text(body, "correctionReason"));
    if (reason.empty())
        throw HttpError::badRequest("Give the reason for the billing correction.",
                                    "MISSING_FIELDS");
    static const std::set<std::string> modes = {
        "CASH", "INSURANCE", "ACCOUNT", "MOMO_MANUAL", "CARD_MANUAL", "MPESA", "CARD"};
    const std::string mode = trim(text(body, "billMode"));
    if (!modes.count(mode))
        throw HttpError::badRequest("The bill mode is not known.", "INVALID_FIELD");
    Json patch = {{"billMode", mode}};
    for (const char* k : {"billNo", "billCustomerName", "mainMemberName", "claimReferenceNo"})
        patch[k] = text(body, k);
    // Only this mode puts the two percentages in the patch, and so in "before" and "after". A
    // coverage of "80" is stored as 80 with a coPayPercent of 20; text that gives no amount, or
    // one outside 0 to 100, is refused.
    if (mode == "INSURANCE") {
        const auto cover = amountOf(Json(trim(text(body, "insuranceCoverage"))));
        if (!cover || *cover < 0 || *cover > 100)
            throw HttpError::badRequest("The insurance coverage must be a percentage of 0 to 100.",
                                        "INVALID_FIELD");
        patch["insuranceCoverage"] = *cover;
        patch["coPayPercent"] = round2(100 - *cover);
    }
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    // The visit is read, changed and its correction recorded in one transaction, so a failure
    // while the record is written does not leave a changed visit without its reason.
    return clinic.db.write([&](Tx& tx) {
        const Json v = visits::requireVisit(tx, clinic.records, req.param("id"));
        Json before = Json::object();
        // v was read ahead of the update, so it still holds the old values. Walking the patch
        // gives "before" the same keys as "after"; a key the visit lacked is noted as null.
        for (const auto& [key, value] : patch.items())
            before[key] = v.contains(key) ? v[key] : Json();
        Json saved = clinic.records.update(tx, "visits", text(v, "id"), patch);
        clinic.records.create(tx, "visit-billing-corrections",
                              {{"visitId", v["id"]},
                               {"patientId", v.value("patientId", Json())},
                               {"reason", reason},
                               {"userId", caller.userId},
                               {"userName", caller.name},
                               {"role", caller.role},
                               {"before", before},
                               {"after", patch},
                               {"createdAt", nowIso()}},
                              &caller);
        return saved;
    });
}

class VisitBillingModule : public Module {
public:
    std::string name() const override { return "visit-billing"; }

    // Both ids are declared as filters so that corrections can be looked up by visit or by
    // patient.
    void collections(Records& r) override {
        Collection audit;
        audit.name = "visit-billing-corrections";
        audit.label = "billing correction";
        audit.filters = {{"visitId", "visitId"}, {"patientId", "patientId"}};
        r.declare(audit);
    }

    void routes(Router& r, ServiceContext& service) override {
        r.patch("/api/visits/:id/billing", RouteAccess::onlyRoles(groups::financeAdministrators()),
                [](Request& q) { return Response(correctBilling(q)); });
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            CrudOptions read;
            read.access = RouteAccess::onlyRoles(groups::financeAdministrators());
            // With these four switched off, the test route cannot be used to add, alter or remove
            // a correction.
            read.create = read.read = read.update = read.remove = false;
            serveCrud(r, "/api/test/visit-billing-corrections", "visit-billing-corrections", read);
        }
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::VisitBillingModule)
