// Documentation a visit that came through the healthcare network owes: one obligation per
// kind of care it holds, worked out from its records each time it is read, with the items
// still missing; an exception may be asked for one, and waits for a reviewer.
#include "core/module.h"
#include "core/numbers.h"
#include "modules/marketplace/netdoc.h"
#include "modules/patients/patients_common.h"
#include "modules/visits/visits_common.h"

#include <map>
#include <set>

namespace svc {
namespace {

using visits::listBy;

// 72 hours is 259,200,000 ms, counted from the visit's creation. The test is strictly greater, so
// a visit exactly 72 hours old is not late yet.
constexpr long long kOverdueMs = 72LL * 3600 * 1000;

// A collection that is not declared in this service yields an empty list, so the kind of care it
// would hold is simply not owed.
std::vector<Json> of(Conn& c, Records& records, const char* collection, const std::string& visit) {
    return records.has(collection) ? listBy(c, collection, "visitId", visit) : std::vector<Json>{};
}

// An object rather than a bare string: the documentation gaps of the network bookings read the
// "label" key from it.
Json missingItem(const std::string& label) {
    return {{"label", label}};
}

// The first key with a non-blank value wins, so the order of the keys is their preference; the
// fallback serves when none has one.
std::string nameOf(const Json& r, std::initializer_list<const char*> keys, const char* fallback) {
    for (const char* k : keys)
        if (!isBlank(r, k))
            return text(r, k);
    return fallback;
}

// What the imaging order is, as people say it: its exam's name, else its kind and body part.
std::string studyOf(const Json& order) {
    // The exam's name stands alone: when it is there, neither the kind nor the body part is added.
    if (!isBlank(order, "examName"))
        return text(order, "examName");
    // Example without an exam name: studyType "CT" and bodyPart "Chest" give "CT scan, Chest". A
    // kind outside this table is shown as it was written, and a blank one becomes "an imaging
    // study".
    static const std::map<std::string, std::string> kinds = {
        {"XRAY", "X-ray"}, {"ULTRASOUND", "Ultrasound"},   {"CT", "CT scan"},
        {"MRI", "MRI"},    {"FLUOROSCOPY", "Fluoroscopy"}, {"OTHER", "Imaging study"}};
    const auto kind = kinds.find(text(order, "studyType"));
    std::string name = kind != kinds.end()           ? kind->second
                       : isBlank(order, "studyType") ? std::string("an imaging study")
                                                     : text(order, "studyType");
    if (!isBlank(order, "bodyPart"))
        name += ", " + text(order, "bodyPart");
    return name;
}

// The latest exception asked for the obligation, or null.
Json exceptionOf(Conn& c, const std::string& obligationId) {
    // The last element is the latest because the collection is declared with newestFirst off;
    // turning that on would make this return the oldest one.
    const auto found = listBy(c, "network-documentation-exceptions", "obligationId", obligationId);
    return found.empty() ? Json() : found.back();
}

// Nothing computed here is stored, so an obligation changes as soon as the records behind it do. A
// visit of another origin gets an empty list, which also makes askException answer 404 for it.
Json documentation(Conn& c, Records& records, const Json& visit) {
    const std::string id = text(visit, "id");
    const bool network = text(visit, "origin") == "VELMORA_NETWORK";
    Json out = {{"network", network}, {"visitId", id}, {"obligations", Json::array()}};
    if (!network)
        return out;
    const Json booking = visit.value("networkBookingReference", Json(""));
    // A creation time that cannot be read counts as now, so such a visit never turns OVERDUE.
    const long long arrived = parseIso(text(visit, "createdAt")).value_or(nowEpochMs());
    const bool late = nowEpochMs() - arrived > kOverdueMs;

    // One kind of care while it is being worked out. An empty "missing" means complete; "pending"
    // holds a reason to show beside the status, or null.
    struct Care {
        std::string type;
        bool started = false;
        Json missing = Json::array();
        Json pending = nullptr;
    };
    std::vector<Care> cares;
    {
        // The consultation is owed by every network visit, even one without records. It is also
        // the only care that can be not started, so AWAITING occurs only here: with neither note
        // nor diagnosis.
        Care consult{"DOCTOR_CONSULTATION"};
        const bool note = !of(c, records, "doctor-notes", id).empty();
        const bool dx = !of(c, records, "diagnoses", id).empty();
        consult.started = note || dx;
        if (!note)
            consult.missing.push_back(missingItem("Doctor's note"));
        if (!dx)
            consult.missing.push_back(missingItem("Diagnosis"));
        cares.push_back(consult);
    }
    // This care and the ones below are owed only when the visit has at least one such record.
    if (const auto labs = of(c, records, "lab-orders", id); !labs.empty()) {
        Care lab{"LABORATORY", true};
        for (const auto& o : labs) {
            const std::string s = text(o, "status");
            // Cancelled and finished orders owe nothing. With one order VERIFIED and one still
            // open, only the open one is listed; if all were cancelled, the obligation stays in
            // the answer as COMPLETE.
            if (s == "CANCELLED" || s == "COMPLETED" || s == "RESULTED" || s == "VERIFIED")
                continue;
            lab.missing.push_back(missingItem(
                "Results for " + nameOf(o, {"testName", "panelName"}, "a laboratory test")));
            lab.pending = "RESULTS_PENDING";
        }
        cares.push_back(lab);
    }
    if (const auto rx = of(c, records, "prescription-items", id); !rx.empty()) {
        Care pharmacy{"PHARMACY", true};
        for (const auto& i : rx)
            if (text(i, "status") != "DISPENSED" && text(i, "status") != "CANCELLED")
                pharmacy.missing.push_back(missingItem(
                    "Dispensing of " + nameOf(i, {"drugName", "itemName"}, "a prescription")));
        cares.push_back(pharmacy);
    }
    if (const auto scans = of(c, records, "radiology-orders", id); !scans.empty()) {
        Care imaging{"IMAGING", true};
        // The findings decide, not the status: an order marked as done still owes its report while
        // its findings are blank.
        for (const auto& o : scans)
            if (text(o, "status") != "CANCELLED" && isBlank(o, "findings"))
                imaging.missing.push_back(missingItem("Report for " + studyOf(o)));
        cares.push_back(imaging);
    }
    if (const auto stays = of(c, records, "admissions", id); !stays.empty()) {
        Care ward{"INPATIENT", true};
        // Only a stay still running owes the summary; the admission's status is what is tested,
        // not a summary document.
        for (const auto& a : stays)
            if (text(a, "status") == "ADMITTED" || text(a, "status") == "TRANSFERRED")
                ward.missing.push_back(missingItem("Discharge summary"));
        cares.push_back(ward);
    }
    for (const auto& care : cares) {
        // The id is made up from the visit and the type, such as "v1.LABORATORY", and is the same
        // at each read. Stored exceptions refer to it, so renaming a type would cut them off from
        // their obligation.
        const std::string oid = id + "." + care.type;
        const Json ex = exceptionOf(c, oid);
        std::string status;
        // The order sets the precedence. Complete records win over any exception, and a pending or
        // approved exception wins over lateness. An exception with another status changes nothing
        // here, so the obligation falls back to OVERDUE, IN_PROGRESS or AWAITING and can be asked
        // for again.
        if (care.missing.empty())
            status = "COMPLETE";
        else if (!ex.is_null() && text(ex, "status") == "PENDING")
            status = "EXCEPTION_REVIEW";
        else if (!ex.is_null() && text(ex, "status") == "APPROVED")
            status = "CLOSED_EXCEPTION";
        else if (late)
            status = "OVERDUE";
        else
            status = care.started ? "IN_PROGRESS" : "AWAITING";
        Json o = {{"id", oid},
                  {"serviceType", care.type},
                  {"status", status},
                  {"missing", care.missing},
                  {"bookingReference", booking}};
        if (!care.pending.is_null())
            o["pendingReason"] = care.pending;
        if (!ex.is_null())
            o["exception"] = ex;
        out["obligations"].push_back(o);
    }
    return out;
}

Json readDocumentation(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        return documentation(c, clinic.records,
                             visits::requireVisit(c, clinic.records, req.param("id")));
    });
}

Json askException(Request& req) {
    const Json body = req.jsonObject();
    static const std::set<std::string> reasons = {"EMERGENCY", "SYSTEM_OUTAGE", "RESULTS_PENDING",
                                                  "TRANSFER_OR_REFERRAL", "OTHER"};
    const std::string reason = text(body, "reasonType");
    if (!reasons.count(reason))
        throw HttpError::badRequest("Choose the reason for the exception.", "INVALID_FIELD");
    const std::string explanation = fieldText(body, "explanation");
    // The length is taken after trimming, so ten spaces do not pass as an explanation.
    if (charLength(trim(explanation)) < 10)
        throw HttpError::badRequest("Explain in at least 10 characters why the documentation "
                                    "cannot be completed now.",
                                    "INVALID_FIELD");
    const std::string oid = req.param("id");
    // The last dot is the cut because the types hold none: "v1.PHARMACY" gives the visit "v1",
    // even if a visit's id had dots of its own.
    const auto dot = oid.rfind('.');
    if (dot == std::string::npos)
        throw HttpError::notFound("The documentation obligation was not found.");
    ClinicContext& clinic = req.clinic();
    const Caller& by = req.user();
    // The obligation is worked out again inside the write transaction that stores the exception,
    // so the decision rests on the records as this transaction sees them and not on what the page
    // showed earlier.
    const Json asked = clinic.db.write([&](Tx& tx) {
        auto visit = clinic.records.get(tx, "visits", oid.substr(0, dot));
        if (!visit)
            throw HttpError::notFound("The documentation obligation was not found.");
        const Json doc = documentation(tx, clinic.records, *visit);
        const Json* obligation = nullptr;
        for (const auto& o : doc["obligations"])
            if (text(o, "id") == oid)
                obligation = &o;
        // Reached when the visit is not a network one, or holds no care of the type named in the
        // id.
        if (!obligation)
            throw HttpError::notFound("The documentation obligation was not found.");
        const std::string status = text(*obligation, "status");
        if (status == "EXCEPTION_REVIEW")
            throw HttpError::conflict("An exception for this obligation waits for review.",
                                      "EXCEPTION_PENDING");
        if (status == "COMPLETE" || status == "CLOSED_EXCEPTION")
            throw HttpError::conflict("This obligation needs no exception.", "NOT_OUTSTANDING");
        // The status and missing items are copied as they stood when asked. The obligation itself
        // is recomputed at each read, so without this copy a reviewer could not tell what the
        // exception was asked for.
        return clinic.records.create(
            tx, "network-documentation-exceptions",
            {{"obligationId", oid},
             {"visitId", (*visit)["id"]},
             {"serviceType", (*obligation)["serviceType"]},
             {"reasonType", reason},
             {"explanation", explanation},
             {"status", "PENDING"},
             {"requestedById", by.userId},
             {"requestedByName", by.name},
             {"obligation", {{"status", status}, {"missing", (*obligation)["missing"]}}}},
            &by);
    });
    // The platform's reviewers decide it centrally; offline, the next sync sends it.
    netdoc::share(clinic, asked, asked["obligation"]);
    return asked;
}

// Declares the stored exceptions and the two routes; the obligations themselves have no
// collection.
class VisitNetworkModule : public Module {
public:
    std::string name() const override { return "visit-network-documentation"; }

    void collections(Records& r) override {
        Collection ex;
        ex.name = "network-documentation-exceptions";
        ex.label = "documentation exception";
        // obligationId is the field exceptionOf looks exceptions up by.
        ex.filters = {
            {"obligationId", "obligationId"}, {"visitId", "visitId"}, {"status", "status"}};
        // Oldest first: exceptionOf takes the last one as the latest.
        ex.newestFirst = false;
        r.declare(ex);
    }

    void routes(Router& r, ServiceContext&) override {
        const auto section = RouteAccess::inSection("visits");
        r.get("/api/network-documentation/visits/:id", section,
              [](Request& q) { return Response(readDocumentation(q)); });
        r.post("/api/network-documentation/obligations/:id/exceptions", section,
               [](Request& q) { return Response(askException(q), 201); });
    }
};

} // namespace

// The way in for other modules, which pass a visit they have already loaded; the network bookings
// build their documentation gaps on it.
Json visits::networkDocumentation(Conn& c, Records& records, const Json& visit) {
    return documentation(c, records, visit);
}

} // namespace svc

VELMORA_SERVICE_MODULE(svc::VisitNetworkModule)
