// Beds held for patients that partner providers transfer here: an accepted referral gets an
// AVAILABLE bed RESERVED for some hours; the patient's arrival admits them into it, a release
// (with its reason) or the expiry sweep frees it again.
#include "core/module.h"
#include "core/request.h"
#include "modules/inpatient/inpatient_common.h"
#include "modules/operations/sla.h"
#include "modules/partners/network_common.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace svc {
namespace {

// Moves the sweep's clock for the suites; 0 outside them.
std::atomic<long long> gClockOffsetMs{0};

// Only the expiry sweep reads this shifted clock. hold() and arrive() stamp their times from the
// real one, so an offset of 2 hours makes a hold with one hour left look overdue to the sweep and
// to nothing else.
long long sweepNow() {
    return nowEpochMs() + gClockOffsetMs.load();
}

RouteAccess section() {
    return RouteAccess::inSection("inpatient");
}
HttpError refused(const std::string& message) {
    return HttpError(400, "VALIDATION", message);
}
// Used where the request is well formed but the record's present state rules it out. The code
// tells callers such cases apart, as BED_TAKEN from ALREADY_HELD.
HttpError conflict(const std::string& message, const std::string& code) {
    return HttpError(409, code, message);
}

// Takes a Conn so that it serves plain reads and transactions alike. hold() passes its Tx, which
// puts the duplicate check in the same transaction as the write it protects.
std::vector<Json> holdsWhere(Conn& c, Records& records, const std::string& field,
                             const std::string& value) {
    ListQuery q;
    q.equals[field] = value;
    return listAll(c, records, "bed-holds", q);
}

// Only a stored JSON true counts as consent. A missing field, null, the text "true" and the number
// 1 all come out as not valid.
bool consentValid(const Json& referral) {
    return referral.value("accessValid", Json(false)) == Json(true);
}

Json reservations(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site = siteFilter(req);
    // Runs before the read below opens, so the lists are taken after the refresh has finished.
    network::refreshReceived(req); // the referrals addressed to the clinic, when online
    return clinic.db.read([&](Conn& c) {
        ListQuery rq;
        rq.equals["status"] = "ACCEPTED";
        // With no site chosen the filter is left off, and the referrals of all sites are listed.
        if (!site.empty())
            rq.equals["siteId"] = site;
        Json incoming = Json::array();
        for (const auto& r : listAll(c, clinic.records, "network-referrals", rq)) {
            // A referral leaves the incoming list while it has an ACTIVE or CONVERTED hold. One
            // whose holds were all RELEASED or EXPIRED comes back and can be given a bed again;
            // hold() applies the same test before it creates anything.
            bool held = false;
            for (const auto& h : holdsWhere(c, clinic.records, "referralId", text(r, "id")))
                held = held || text(h, "status") == "ACTIVE" || text(h, "status") == "CONVERTED";
            if (held)
                continue;
            // Without valid consent the referral is still listed, so staff can see that it exists,
            // but the patient's name is sent as null.
            const bool valid = consentValid(r);
            incoming.push_back(
                {{"id", r["id"]},
                 {"reference", r.value("reference", Json(""))},
                 {"urgency", r.value("urgency", Json(""))},
                 {"service", r.value("service", Json(nullptr))},
                 {"scheduledAt", r.value("scheduledAt", Json(nullptr))},
                 {"accessValid", valid},
                 {"patientName", valid ? r.value("patientName", Json(nullptr)) : Json(nullptr)}});
        }
        ListQuery hq;
        if (!site.empty())
            hq.equals["siteId"] = site;
        // Status alone sorts the holds, so one past its expiresAt stays under active until the
        // sweep ends it. The ended ones stop at the first 20 in the order listAll gives them,
        // while the active ones are not capped.
        Json active = Json::array(), recent = Json::array();
        for (const auto& h : listAll(c, clinic.records, "bed-holds", hq)) {
            if (text(h, "status") == "ACTIVE")
                active.push_back({{"id", h["id"]},
                                  {"wardName", h.value("wardName", Json(""))},
                                  {"bedNumber", h.value("bedNumber", Json(""))},
                                  {"reference", h.value("reference", Json(""))},
                                  {"expiresAt", h.value("expiresAt", Json(nullptr))}});
            else if (recent.size() < 20)
                recent.push_back({{"bedNumber", h.value("bedNumber", Json(""))},
                                  {"reference", h.value("reference", Json(""))},
                                  {"status", h.value("status", Json(""))},
                                  {"reason", h.value("reason", Json(nullptr))}});
        }
        return Json{{"incoming", incoming}, {"active", active}, {"recent", recent}};
    });
}

Json hold(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    // Stands when holdHours is absent or null; a value that is present but unusable is refused
    // below, not replaced by this default.
    long long hours = 24;
    if (in.contains("holdHours") && !in["holdHours"].is_null()) {
        const auto h = amountOf(in["holdHours"]);
        // Comparing with the floor rejects fractions: 1.5 has floor 1 and is refused, 36 equals
        // its floor and passes.
        if (!h || *h != std::floor(*h))
            throw refused("Hold a bed for a whole number of hours.");
        if (*h <= 0)
            throw refused("Hold a bed for at least one hour.");
        // Longer requests are cut to a year without an error: 10000 becomes 8760. The cap is
        // applied while the value is still a double, so a huge number never reaches the integer
        // conversion, where it would be out of range.
        hours = static_cast<long long>(std::min(*h, 24.0 * 365));
    }
    return clinic.db.write([&](Tx& tx) {
        // One hold a referral, a bed held once: whichever computer asks.
        tx.lock("hold-of-referral:" + text(in, "referralId"));
        // The bed key is the one that admitting, transferring and editing a bed also lock. Both
        // locks come before the reads below, so the statuses checked are those left by whoever
        // held the lock before.
        tx.lock("bed:" + text(in, "bedId"));
        auto referral = clinic.records.get(tx, "network-referrals", text(in, "referralId"));
        if (!referral || text(*referral, "status") != "ACCEPTED")
            throw refused("Choose an accepted referral.");
        if (!consentValid(*referral))
            throw conflict("The patient's consent for this referral is no longer valid.",
                           "CONSENT_INVALID");
        // Repeated here although the incoming list already hides such referrals: the list may be
        // old by the time the request arrives, and this check runs under the referral's lock.
        for (const auto& h : holdsWhere(tx, clinic.records, "referralId", text(*referral, "id")))
            if (text(h, "status") == "ACTIVE" || text(h, "status") == "CONVERTED")
                throw conflict("A bed is already held for this referral.", "ALREADY_HELD");
        auto bed = clinic.records.get(tx, "beds", text(in, "bedId"));
        if (!bed)
            throw refused("Choose a bed.");
        // Both marks must be clear. A bed set to RESERVED by hand has no holdId and is stopped by
        // its status; a bed that still names a hold is stopped by the second test.
        if (text(*bed, "status") != "AVAILABLE" || !text(*bed, "holdId").empty())
            throw conflict("Bed " + text(*bed, "bedNumber") + " is not available.", "BED_TAKEN");
        // The ward may be gone. The hold is then made with an empty ward name and takes its site
        // from the bed.
        auto ward = clinic.records.get(tx, "wards", text(*bed, "wardId"));
        const long long now = nowEpochMs();
        // Names and numbers are copied into the hold, so the lists need no lookup and keep showing
        // what was true when the bed was held. The expiry is counted in milliseconds: 24 hours add
        // 86,400,000 to now.
        Json made =
            clinic.records.create(tx, "bed-holds",
                                  {{"referralId", (*referral)["id"]},
                                   {"reference", referral->value("reference", Json(""))},
                                   {"patientName", referral->value("patientName", Json(nullptr))},
                                   {"bedId", (*bed)["id"]},
                                   {"bedNumber", bed->value("bedNumber", Json(""))},
                                   {"wardId", bed->value("wardId", Json(""))},
                                   {"wardName", ward ? ward->value("name", Json("")) : Json("")},
                                   {"siteId", ward ? ward->value("siteId", Json(nullptr))
                                                   : bed->value("siteId", Json(nullptr))},
                                   {"status", "ACTIVE"},
                                   {"holdHours", hours},
                                   {"heldAt", isoFromEpochMs(now)},
                                   {"expiresAt", isoFromEpochMs(now + hours * 3600000LL)},
                                   {"heldBy", req.user().userId}},
                                  &req.user());
        // Comes after the create because it needs the new hold's id. The bed's holdId is what
        // freeBed() later compares before it frees the bed.
        clinic.records.update(tx, "beds", text(*bed, "id"),
                              {{"status", "RESERVED"}, {"holdId", made["id"]}});
        return made;
    });
}

// Shared entry for arrive() and release(). An unknown id gives 404 and an ended hold 409, so a
// repeated click on either action gets HOLD_ENDED instead of acting twice. The expiry time is not
// looked at: until the sweep ends it, an ACTIVE hold can still be used.
Json requireActiveHold(Tx& tx, Records& records, const std::string& id) {
    tx.lock("hold:" + id); // arrives, is released or expires once
    // Must follow the lock. Read earlier, the hold could show ACTIVE although another request had
    // just ended it.
    auto h = records.get(tx, "bed-holds", id);
    if (!h)
        throw HttpError(404, "NOT_FOUND", "The hold was not found.");
    if (text(*h, "status") != "ACTIVE")
        throw conflict("This hold has ended.", "HOLD_ENDED");
    return *h;
}

// Frees the bed only while it still names this hold. If the bed was deleted, or its holdId is
// empty or names another hold, nothing changes, so ending an old hold cannot take a bed from its
// present user. Ending the hold record itself is left to the caller.
void freeBed(Tx& tx, Records& records, const Json& h) {
    if (auto bed = records.get(tx, "beds", text(h, "bedId"));
        bed && text(*bed, "holdId") == text(h, "id"))
        records.update(tx, "beds", text(*bed, "id"),
                       {{"status", "AVAILABLE"}, {"holdId", nullptr}});
}

Json arrive(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    const Caller& who = req.user();
    return clinic.db.write([&](Tx& tx) {
        Json h = requireActiveHold(tx, clinic.records, req.param("id"));
        // Locks are taken in the order hold, bed, patient. admit() takes its bed and patient locks
        // in the same order; keep it so, or two requests could each wait for the other's lock.
        tx.lock("bed:" + text(h, "bedId"));
        // The person admitted is the one whose patientId is in the body; the hold carries only a
        // name.
        Json patient = pat::requirePatient(tx, clinic.records, text(in, "patientId"));
        tx.lock("admission-of-patient:" + text(patient, "id"));
        // Runs under the same patient key that admit() locks, so an arrival and an ordinary
        // admission cannot both find the patient free.
        for (auto& a :
             listWhere(tx, clinic.records, "admissions", "patientId", text(patient, "id")))
            if (text(a, "status") == "ADMITTED")
                throw conflict("This patient is already admitted.", "ALREADY_ADMITTED");
        Json bed = clinic.records.require("beds", text(h, "bedId"));
        auto ward = clinic.records.get(tx, "wards", text(bed, "wardId"));
        // A missing ward or an unreadable daily rate leaves the rate null and does not stop the
        // arrival.
        Json rate = nullptr;
        if (ward)
            if (auto r = amountOf(ward->value("dailyRate", Json(nullptr))))
                rate = *r;
        Json adm = sla::tracked(
            tx, "ADMISSION",
            clinic.records.create(tx, "admissions",
                                  {{"status", "ADMITTED"},
                                   {"patientId", patient["id"]},
                                   {"patientName", pat::fullName(patient)},
                                   {"patientCode", patient.value("patientCode", Json(""))},
                                   {"gender", patient.value("gender", Json(nullptr))},
                                   {"visitId", nullptr},
                                   {"wardId", bed["wardId"]},
                                   {"wardName", h.value("wardName", Json(""))},
                                   {"bedId", bed["id"]},
                                   {"bedNumber", bed["bedNumber"]},
                                   {"admissionDate", nowIso()},
                                   {"dischargeDate", nullptr},
                                   {"admittingDoctorId", who.userId},
                                   {"doctorName", who.name},
                                   {"diagnosis", nullptr},
                                   {"dailyRate", rate},
                                   {"referralId", h["referralId"]},
                                   {"siteId", h.value("siteId", Json(nullptr))}},
                                  &who));
        // Clearing holdId matters beyond this stay. discharge() resets only the status and
        // admissionId, so a leftover holdId would keep the bed counted as held and closed to new
        // holds after the patient has left.
        clinic.records.update(
            tx, "beds", text(bed, "id"),
            {{"status", "OCCUPIED"}, {"admissionId", adm["id"]}, {"holdId", nullptr}});
        // CONVERTED, unlike RELEASED or EXPIRED, also keeps the referral from being given a second
        // bed.
        clinic.records.update(
            tx, "bed-holds", text(h, "id"),
            {{"status", "CONVERTED"}, {"admissionId", adm["id"]}, {"endedAt", nowIso()}});
        return adm;
    });
}

Json release(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string reason = text(req.jsonObject(), "reason");
    // The trim serves the check only: spaces alone are refused, while a real reason is stored as
    // typed.
    if (trim(reason).empty())
        throw refused("Say why the hold is being released.");
    return clinic.db.write([&](Tx& tx) {
        Json h = requireActiveHold(tx, clinic.records, req.param("id"));
        freeBed(tx, clinic.records, h);
        return clinic.records.update(tx, "bed-holds", text(h, "id"),
                                     {{"status", "RELEASED"},
                                      {"reason", reason},
                                      {"endedAt", nowIso()},
                                      {"releasedBy", req.user().userId}});
    });
}

// Ends every hold whose time has passed and frees its bed; how many ended.
long long expireHolds(ClinicContext& clinic, long long now) {
    return clinic.db.write([&](Tx& tx) {
        ListQuery q;
        q.equals["status"] = "ACTIVE";
        long long ended = 0;
        for (const auto& h : listAll(tx, clinic.records, "bed-holds", q)) {
            // A hold ends at its expiry time exactly, since only a later time is skipped. One
            // whose expiresAt cannot be parsed is passed over and stays ACTIVE.
            const auto until = parseIso(text(h, "expiresAt"));
            if (!until || *until > now)
                continue;
            // Another computer may have ended it since the list was read.
            tx.lock("hold:" + text(h, "id"));
            // Holds found ended here are skipped, so they keep their first outcome and are not
            // counted.
            if (auto still = clinic.records.get(tx, "bed-holds", text(h, "id"));
                !still || text(*still, "status") != "ACTIVE")
                continue;
            // Hold first, then bed, the same order as in arrive().
            tx.lock("bed:" + text(h, "bedId"));
            freeBed(tx, clinic.records, h);
            clinic.records.update(tx, "bed-holds", text(h, "id"),
                                  {{"status", "EXPIRED"}, {"endedAt", isoFromEpochMs(now)}});
            ++ended;
        }
        return ended;
    });
}

class InpatientHoldsModule : public Module {
public:
    std::string name() const override { return "inpatient-holds"; }
    int order() const override { return 113; }

    void collections(Records& r) override {
        // Declared here only when no module before this one has done so; an existing declaration
        // is left as it is.
        if (!r.has("network-referrals")) {
            Collection refs;
            refs.name = "network-referrals";
            refs.label = "referral";
            refs.filters = {{"status", "status"}, {"siteId", "siteId"}};
            r.declare(refs);
        }
        Collection holds;
        holds.name = "bed-holds";
        holds.label = "hold";
        // The sweep searches by status, hold() by referralId and the reservations page by siteId.
        holds.filters = {{"status", "status"},
                         {"referralId", "referralId"},
                         {"bedId", "bedId"},
                         {"siteId", "siteId"}};
        r.declare(holds);
    }

    void routes(Router& r, ServiceContext& service) override {
        // Every minute unless the setting names another period.
        const std::string every = service.config.env("VELMORA_BED_HOLD_SWEEP_SECONDS");
        // Unset gives 60 seconds, and so does text that is not a whole number. Zero and negative
        // values are raised to 1, so the period is never empty.
        const long long seconds =
            every.empty() ? 60 : std::max(1LL, wholeFromText(every).value_or(60));
        // The job does nothing on a run where the service has no clinic to work on.
        service.every("bed-hold-sweep", std::chrono::seconds(seconds), [](ServiceContext& s) {
            if (auto clinic = s.clinic())
                expireHolds(*clinic, sweepNow());
        });
        r.get("/api/inpatients/reservations", section(),
              [](Request& q) { return Response(reservations(q)); });
        r.post("/api/inpatients/reservations", inpatient::careAccess(),
               [](Request& q) { return Response(hold(q), 201); });
        r.post("/api/inpatients/reservations/:id/arrive", inpatient::careAccess(),
               [](Request& q) { return Response(arrive(q)); });
        r.post("/api/inpatients/reservations/:id/release", inpatient::careAccess(),
               [](Request& q) { return Response(release(q)); });
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            // Referrals as the network leaves them, and the sweep's clock moved on.
            r.post("/api/test/inpatient/referrals", RouteAccess::user(), [](Request& q) {
                Json doc = q.jsonObject();
                return Response(q.clinic().records.create("network-referrals", doc, &q.user()),
                                201);
            });
            r.post("/api/test/inpatient/clock", RouteAccess::user(), [](Request& q) {
                const auto hours =
                    amountOf(q.jsonObject().value("advanceHours", Json(0))).value_or(0);
                // Sets the offset, does not add to it: 2 and then 3 leaves the clock 3 hours
                // ahead, and 0 or an unreadable value puts it back. Fractions work, 1.5 giving
                // 5,400,000 ms. The sweep then runs at once, so a suite need not wait for the
                // timer.
                gClockOffsetMs = static_cast<long long>(hours * 3600000.0);
                return Response(Json{{"ended", expireHolds(q.clinic(), sweepNow())}});
            });
        }
    }
};

} // namespace
} // namespace svc

// The class sits in an unnamed namespace and can be named only within this source file, so its
// registration has to stand here too.
VELMORA_SERVICE_MODULE(svc::InpatientHoldsModule)
