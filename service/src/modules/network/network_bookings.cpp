// Bookings patients made through the platform with the clinic's practitioners: the list, the
// clinic's participation, the steps of a booking (accept, reschedule, cancel, no-show), tying
// it to a patient of the clinic and checking in, which opens the visit, the booking completing
// when that visit closes, and the documentation the network's visits still owe.
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/operations/sla.h"
#include "modules/partners/network_common.h"
#include "modules/partners/partners_internal.h"
#include "modules/patients/patients.h"
#include "modules/patients/patients_common.h"
#include "modules/visits/visits_common.h"

#include <algorithm>
#include <map>

namespace svc {
namespace {

using namespace network;

// The section all the booking routes ask access to, except the one for the test suites.
constexpr const char* kSection = "network-bookings";
// Local records that tie a booking to the visit its check-in opened. Each takes the booking's id
// as its own id, so a booking's link is found with a plain get.
constexpr const char* kVisitLinks = "network-booking-visits";

// The full set of statuses, used to check the list's filter and the status of a test booking. A
// new status has to be added here before either accepts it.
const std::vector<std::string>& bookingStatuses() {
    static const std::vector<std::string> s = {"REQUESTED", "ACCEPTED",  "CHECKED_IN",
                                               "COMPLETED", "CANCELLED", "NO_SHOW"};
    return s;
}

bool oneOf(const std::vector<std::string>& words, const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// The statuses before the patient has come. Rescheduling, cancelling, tying to a patient and
// emergency check-in all start from one of these; the other four statuses refuse them.
bool open(const std::string& status) {
    return status == "REQUESTED" || status == "ACCEPTED";
}

// Gives null for a missing key and also when the record is no object, so the page finds the same
// keys in each booking.
Json orNull(const Json& record, const char* key) {
    return record.is_object() && record.contains(key) ? record[key] : Json(nullptr);
}

// The booking as the page reads it: the status under both names, who asked and with whom, and
// each history entry with its type and where it led.
Json view(const CentralDocument& d, bool withHistory) {
    // Works on a copy: the document keeps its stored form, which moved() needs when it writes the
    // booking back.
    Json out = withId(d);
    const Json p = d.body.value("patient", Json::object());
    out["status"] = out.value("bookingStatus", Json(""));
    out["requester"] = {{"firstName", orNull(p, "firstName")},
                        {"lastName", orNull(p, "lastName")},
                        {"dateOfBirth", orNull(p, "dateOfBirth")},
                        {"phone", orNull(p, "phone")},
                        {"claimedVelmoraPatientId", orNull(p, "claimedVelmoraPatientId")}};
    out["practitioner"] = {{"id", orNull(d.body, "practitionerId")},
                           {"name", orNull(d.body, "practitionerName")}};
    out["rescheduleCount"] = d.body.value("rescheduleCount", 0);
    out["emergency"] = d.body.value("emergency", false);
    // The patient's fields were picked into "requester" above, and the day serves only the list's
    // date filter, so neither goes out in its stored form.
    out.erase("patient");
    out.erase("scheduledDay");
    // The list asks for no history, which keeps its rows short; reading one booking, or moving it
    // a step, gives the history with it.
    if (!withHistory) {
        out.erase("history");
        return out;
    }
    Json events = Json::array();
    for (Json e : d.body.value("history", Json::array())) {
        e["type"] = e.value("action", Json(""));
        // A reschedule leaves the status alone, so its "to" is the new time. Other steps show the
        // status they led to, such as ACCEPTED. A step that changes neither, such as
        // PATIENT_MATCHED, gets no "to".
        if (e.value("action", Json("")) == Json("RESCHEDULED"))
            e["to"] = e.value("scheduledFor", Json(nullptr));
        else if (e.value("fromStatus", Json("")) != e.value("toStatus", Json("")))
            e["to"] = e.value("toStatus", Json(nullptr));
        events.push_back(e);
    }
    out["history"] = events;
    return out;
}

// The booking is looked up under the scope's organisation, so an id alone is not enough to reach
// it.
CentralDocument requireBooking(const Scope& s, const std::string& id) {
    return require(s.docs, s.org, kBookings, id, "The booking was not found.");
}

// The clinic's own records are reached only for the clinic's own bookings.
void ownClinic(const Scope& s) {
    // The scope's organisation can differ from the clinic this service runs for. The methods that
    // read or write the clinic's patients and visits for a booking call this before they touch its
    // database.
    if (s.org != s.req.clinic().organizationId)
        throw HttpError::forbidden("Only the clinic itself works on its bookings.");
}

// The booking moved on, with the step in its history; 409 when it changed meanwhile.
CentralDocument moved(const Scope& s, const CentralDocument& d, const std::string& action,
                      const std::string& to, const Json& changes, const Json& notes = nullptr) {
    // The one way a stored booking changes here. The callers check that the step is allowed; this
    // method merges the changes, adds the history entry and writes the whole body back.
    Json b = d.body;
    const std::string from = text(b, "bookingStatus");
    for (const auto& [k, v] : changes.items())
        b[k] = v;
    // Set after the changes are merged, so the "to" argument decides the status even if the
    // changes held one.
    b["bookingStatus"] = to;
    b["updatedAt"] = nowIso();
    // A booking that came without a history, or with something else under that key, gets an empty
    // one, as the push below needs an array.
    if (!b.contains("history") || !b["history"].is_array())
        b["history"] = Json::array();
    Json entry = {{"action", action}, {"fromStatus", from},      {"toStatus", to},
                  {"at", nowIso()},   {"byName", s.caller.name}, {"notes", notes}};
    // Read from the merged body, so this is the new time; the old one is in the notes that
    // reschedule() passes.
    if (action == "RESCHEDULED")
        entry["scheduledFor"] = b["scheduledFor"];
    b["history"].push_back(entry);
    try {
        // The version that was read goes along with the write. If the booking has moved on since,
        // the write is refused with 409 instead of overwriting the other change, so the document
        // passed in must be the one the caller checked.
        return put(s.docs, s.org, kBookings, d.id, b, d.version);
    } catch (const HttpError& e) {
        if (e.status == 409)
            throw wrongStep("The booking was changed meanwhile. Refresh and try again.",
                            "VERSION_CHANGED");
        throw;
    }
}

// A checked-in booking completes when its visit at this clinic has closed; read lazily, so the
// visit module needs no word of the network.
void completeClosedVisits(const Scope& s, std::vector<CentralDocument>& all) {
    // For another organisation the visits are not in this clinic's database, so its bookings are
    // left as they are.
    if (s.org != s.req.clinic().organizationId)
        return;
    ClinicContext& clinic = s.req.clinic();
    // By reference, so a completed booking replaces its entry in the caller's list and the row
    // shows the new status at once. When the write fails with an HttpError, the entry stays
    // CHECKED_IN for this read.
    for (CentralDocument& d : all) {
        if (text(d.body, "bookingStatus") != "CHECKED_IN" || isBlank(d.body, "visitId"))
            continue;
        const auto visit = clinic.db.read(
            [&](Conn& c) { return clinic.records.get(c, "visits", text(d.body, "visitId")); });
        // A visit that is gone from the records does not complete the booking, nor does one in any
        // status but CLOSED.
        if (!visit || text(*visit, "status") != "CLOSED")
            continue;
        try {
            d = moved(s, d, "COMPLETED", "COMPLETED", {{"completedAt", nowIso()}});
        } catch (const HttpError&) {
            // Another computer completed it meanwhile; the next read shows it.
        }
    }
}

// This read can also write: it completes bookings whose visit has closed before it filters, sorts
// and answers.
Json list(Request& req) {
    Scope s = sectionScope(req);
    CentralQuery q;
    const std::string status = trim(req.queryValue("status").value_or(""));
    if (!status.empty()) {
        if (!oneOf(bookingStatuses(), status))
            throw refused("The status is not a booking status.", "INVALID_FILTER");
        // Checked-in bookings are read whole: a closed visit completes them on the way.
        if (status != "CHECKED_IN" && status != "COMPLETED")
            q.where["bookingStatus"] = status;
    }
    const std::string day = trim(req.queryValue("date").value_or(""));
    if (!day.empty()) {
        // The day is compared with the stored scheduledDay, which is the local date of the
        // appointment and not the first ten characters of its UTC time.
        if (!isDate(day))
            throw refused("The day is written as YYYY-MM-DD.", "INVALID_FILTER");
        q.where["scheduledDay"] = day;
    }
    auto all = listAll(s.docs, s.org, kBookings, q);
    completeClosedVisits(s, all);
    // Filtered again because completing may have changed a status. With ?status=CHECKED_IN, a
    // booking whose visit has closed became COMPLETED just above and must drop out; with
    // ?status=COMPLETED the same booking must stay in.
    if (!status.empty())
        std::erase_if(
            all, [&](const CentralDocument& d) { return text(d.body, "bookingStatus") != status; });
    // The times are compared as text, which gives time order because they are written in one ISO
    // form. Bookings at the same time go by id, so the order does not change between reads.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        const std::string x = text(a.body, "scheduledFor"), y = text(b.body, "scheduledFor");
        return x != y ? x < y : a.id < b.id;
    });
    Json rows = Json::array();
    for (const auto& d : all)
        rows.push_back(view(d, false));
    return {{"bookings", rows}};
}

// The one participation record the partner providers' services panel keeps too, read for the
// organisation's hospital listing.
Json participation(Request& req) {
    // Called for its checks alone; the partners' scope made below is the one used.
    sectionScope(req);
    partners::Scope p = partners::scopeOf(req);
    Json out = partners::participationOf(p, partners::hospitalListing(p));
    // Asks for the same right that setParticipation demands, so the page can offer the change just
    // to those who may make it.
    out["canChange"] = allowed(req.user().role, Need::Participation);
    return out;
}

// Needs its own right on top of access to the section, which is enough for reading the
// participation.
Json setParticipation(Request& req) {
    scope(req, Need::Participation);
    const Json in = req.jsonObject();
    const std::string status = trim(textField(in, "status").value_or(""));
    if (status != "ACCEPTED" && status != "SUSPENDED" && status != "WITHDRAWN")
        throw refused("The participation is ACCEPTED, SUSPENDED or WITHDRAWN.", "INVALID_FIELD");
    partners::Scope p = partners::scopeOf(req);
    const Json hospital = partners::hospitalListing(p);
    // Only accepting needs the network switched on. Suspending and withdrawing pass without it, so
    // a hospital can step back even after the network was disabled.
    if (status == "ACCEPTED" &&
        !partners::participationOf(p, hospital).value("networkEnabled", false))
        throw wrongStep("The healthcare network is not enabled for this hospital: switch it on "
                        "before accepting network bookings.",
                        "NETWORK_DISABLED");
    partners::recordParticipation(p, status, "Changed on the network bookings page",
                                  text(hospital, "id"));
    // The answer is read anew from the stored record, in the same form as the plain read, instead
    // of echoing the request.
    return participation(req);
}

// A hospital that paused or withdrew takes no new bookings.
void refuseWhenNotTaking(Request& req) {
    // Only these two statuses refuse; any other, ACCEPTED included, lets the booking through.
    partners::Scope p = partners::scopeOf(req);
    const std::string status = text(partners::participationOf(p, Json::object()), "status");
    if (status == "SUSPENDED" || status == "WITHDRAWN")
        throw wrongStep("This hospital does not take new network bookings at present.",
                        "NOT_ACCEPTING");
}

Json accept(Request& req) {
    Scope s = sectionScope(req);
    CentralDocument d = requireBooking(s, req.param("id"));
    // Stricter than open(): accepting twice is refused, so acceptedAt keeps its first value.
    if (text(d.body, "bookingStatus") != "REQUESTED")
        throw wrongStep("Only a requested booking can be accepted.");
    return view(moved(s, d, "ACCEPTED", "ACCEPTED", {{"acceptedAt", nowIso()}}), true);
}

Json reschedule(Request& req) {
    Scope s = sectionScope(req);
    const Json in = req.jsonObject();
    const std::string at = requiredText(in, "scheduledFor", "Choose the new date and time.");
    const auto ms = parseIso(at);
    // The T is looked for separately, so that a bare day such as 2026-03-04 is refused even where
    // it parses: an appointment needs its hour.
    if (!ms || at.find('T') == std::string::npos)
        throw refused("The new time is a date and time such as 2026-03-04T09:00:00Z.",
                      "INVALID_DATE");
    // Now itself counts as passed; the new time has to lie ahead.
    if (*ms <= nowEpochMs())
        throw refused("The new time has already passed: choose a later one.", "INVALID_DATE");
    CentralDocument d = requireBooking(s, req.param("id"));
    const std::string status = text(d.body, "bookingStatus");
    if (!open(status))
        throw wrongStep("A booking that is " + lower(status) + " cannot be rescheduled.");
    // The status is passed on unchanged: a REQUESTED booking still waits to be accepted, and an
    // ACCEPTED one needs no second acceptance. Time and day must change together, or the list's
    // date filter would go on finding the booking under its old day. A missing count reads as 0,
    // so the first move stores 1.
    return view(moved(s, d, "RESCHEDULED", status,
                      {{"scheduledFor", isoFromEpochMs(*ms)},
                       {"scheduledDay", localDate(*ms)},
                       {"rescheduleCount", d.body.value("rescheduleCount", 0) + 1}},
                      "From " + text(d.body, "scheduledFor")),
                true);
}

Json cancel(Request& req) {
    Scope s = sectionScope(req);
    const Json in = req.jsonObject();
    // The reason may be left empty, but it is sent.
    const auto given = textField(in, "reason");
    // A missing reason and an empty one differ: the first is refused, the second goes through and
    // is stored as null.
    if (!given)
        throw refused("Send the reason for the cancellation (it may be empty).", "INVALID_FIELD");
    const std::string reason = trim(*given);
    CentralDocument d = requireBooking(s, req.param("id"));
    const std::string status = text(d.body, "bookingStatus");
    // Once the patient is checked in there is a visit, and the booking can no longer be cancelled
    // from here.
    if (!open(status))
        throw wrongStep("A booking that is " + lower(status) + " cannot be cancelled.");
    // The reason goes both into the booking and into the notes of its history entry.
    return view(moved(s, d, "CANCELLED", "CANCELLED",
                      {{"cancelReason", reason.empty() ? Json(nullptr) : Json(reason)},
                       {"cancelledAt", nowIso()},
                       {"cancelledBy", "HOSPITAL"}},
                      reason.empty() ? Json(nullptr) : Json(reason)),
                true);
}

Json noShow(Request& req) {
    Scope s = sectionScope(req);
    CentralDocument d = requireBooking(s, req.param("id"));
    // A booking that was never accepted cannot be missed: a REQUESTED one has to be accepted or
    // cancelled instead.
    if (text(d.body, "bookingStatus") != "ACCEPTED")
        throw wrongStep("Only an accepted booking can be marked as a no-show.");
    const auto at = parseIso(text(d.body, "scheduledFor"));
    // A time that cannot be read is treated as not yet due, so such a booking is not marked.
    if (!at || *at > nowEpochMs())
        throw wrongStep("The appointment's time has not passed yet.", "NOT_YET_DUE");
    return view(moved(s, d, "NO_SHOW", "NO_SHOW", {{"noShowAt", nowIso()}}), true);
}

// A provisional patient from what the patient gave when booking.
Json provisionalPatient(Tx& tx, ClinicContext& clinic, const CentralDocument& d,
                        const Caller& caller) {
    // Used by associate() and by an emergency check-in without a patient. It writes in the
    // caller's transaction, so the patient disappears again if the booking step that follows
    // throws.
    const Json p = d.body.value("patient", Json::object());
    std::string first = trimmedText(p, "firstName"), last = trimmedText(p, "lastName");
    // When either name is blank, both are taken from the full name, cut at its last space: "A B C"
    // gives first "A B" and last "C". A single word becomes the first name.
    if (first.empty() || last.empty()) {
        const std::string name = trimmedText(d.body, "patientName");
        const auto cut = name.find_last_of(' ');
        first = cut == std::string::npos ? name : name.substr(0, cut);
        last = cut == std::string::npos ? std::string() : name.substr(cut + 1);
    }
    // The placeholders fill a name that is still blank, so someone who gave no name at all is
    // registered as "Unknown Network patient".
    Json body = {{"firstName", first.empty() ? "Unknown" : first},
                 {"lastName", last.empty() ? "Network patient" : last},
                 {"isProvisional", true},
                 {"registrationSource", "VELMORA_NETWORK"},
                 {"networkBookingId", d.id}};
    if (!trimmedText(p, "phone").empty())
        body["phone"] = trimmedText(p, "phone");
    const std::string dob = trimmedText(p, "dateOfBirth");
    // A malformed or future birth date is left out instead of failing the registration. Both dates
    // are YYYY-MM-DD, so comparing them as text compares the days; today is still accepted.
    if (isDate(dob) && dob <= localDate(nowEpochMs()))
        body["dob"] = dob;
    const std::string sex = trimmedText(p, "sex");
    // Other values are dropped, so the field is absent rather than wrong.
    if (sex == "M" || sex == "F" || sex == "O")
        body["sex"] = sex;
    return pat::registerPatient(tx, clinic.records, body, &caller);
}

// The platform id the patient claimed is a hint only. CONFIRMED would need a link between the
// clinic's patient and that id that the clinic verified, and the clinic keeps no such link yet
// (a field on the patient's record is anyone's to edit), so a claim stays UNCONFIRMED; null
// when nothing was claimed.
Json identityMatch(const CentralDocument& d) {
    const std::string claimed =
        trimmedText(d.body.value("patient", Json::object()), "claimedVelmoraPatientId");
    return claimed.empty() ? Json(nullptr) : Json("UNCONFIRMED");
}

Json associate(Request& req) {
    Scope s = sectionScope(req);
    ownClinic(s);
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    const std::string patientId = trim(textField(in, "patientId").value_or(""));
    // Checked before the value is read as a boolean below, as a string such as "true" would make
    // that read throw a JSON type error instead of this message.
    if (in.contains("createProvisional") && !in["createProvisional"].is_boolean())
        throw refused("createProvisional is true or false.", "INVALID_FIELD");
    const bool provisional = in.value("createProvisional", false);
    // Exactly one of the two must be given. Neither: true == true, refused. Both: false == false,
    // refused. Only an id, or only the flag, makes the sides differ and passes.
    if (patientId.empty() == !provisional)
        throw refused("Choose a patient of the clinic or ask for a provisional record.",
                      "INVALID_FIELD");
    CentralDocument d = requireBooking(s, req.param("id"));
    // The tie is made once: a booking that already has a patient is not moved to another one here.
    if (!isBlank(d.body, "hospitalPatientId"))
        throw wrongStep("The booking is already tied to a patient record.", "ALREADY_ASSOCIATED");
    const std::string status = text(d.body, "bookingStatus");
    if (!open(status))
        throw wrongStep("A booking that is " + lower(status) + " cannot be tied to a patient.");
    return clinic.db.write([&](Tx& tx) {
        // Requests for the same booking take turns in this database. The booking was read before
        // the lock, so the second one still holds the old version; moved() then refuses it, and
        // its patient record is rolled back.
        tx.lock("network-booking:" + d.id);
        Json patient;
        if (provisional) {
            patient = provisionalPatient(tx, clinic, d, s.caller);
        } else {
            auto found = clinic.records.get(tx, "patients", patientId);
            if (!found)
                throw HttpError::notFound("The patient was not found.");
            patient = *found;
        }
        // The clinic's record stays only if the booking took it.
        return view(
            moved(s, d, provisional ? "PROVISIONAL_REGISTERED" : "PATIENT_MATCHED", status,
                  {{"hospitalPatientId", patient["id"]},
                   {"patientRecordKind", provisional ? "PROVISIONAL" : "EXISTING"},
                   {"associationBasis", provisional ? "PROVISIONAL_CREATED" : "USER_CHOSEN"},
                   {"identityMatch", identityMatch(d)},
                   {"patientCode", patient.value("patientCode", Json(nullptr))}}),
            true);
    });
}

// A visit by the rule of the visit registration: its day's code, registered, at the caller's
// site or else the clinic's first.
Json openVisit(Tx& tx, ClinicContext& clinic, const Caller& caller, const std::string& patientId,
               const CentralDocument& d, bool emergency) {
    // A caller's site that is no longer in the records counts as none, and the clinic's first site
    // is taken.
    Json site;
    if (!caller.siteId.empty())
        if (auto found = clinic.records.get(tx, "sites", caller.siteId))
            site = *found;
    if (site.is_null()) {
        auto first = listFirst(tx, clinic.records, "sites", ListQuery{}, 1);
        // The visit carries its site's id and name, so without any site none is opened and the
        // check-in fails as a whole.
        if (first.empty())
            throw HttpError::badRequest("The clinic has no site yet: add one first.", "NO_SITE");
        site = first.front();
    }
    // The local day goes into the code and into the counter's key, so each day numbers its visits
    // separately. Example: number 7 on 2026-03-04 gives "V20260304-0007".
    const std::string day = localDate(nowEpochMs());
    std::string compact = day;
    compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
    // The origin is what marks this as a network visit: the documentation owed is worked out only
    // for visits with exactly this value, and it repeats the booking reference stored here.
    Json doc = {
        {"visitCode", "V" + compact + "-" + pat::padded(pat::nextNumber(tx, "visit:" + day), 4)},
        {"patientId", patientId},
        {"visitType", emergency ? "EMERGENCY" : "OPD"},
        {"status", "REGISTERED"},
        {"origin", "VELMORA_NETWORK"},
        {"networkBookingId", d.id},
        {"networkBookingReference", d.body.value("reference", Json(""))},
        {"toSeeDoctorName", d.body.value("practitionerName", Json(nullptr))},
        {"siteId", site["id"]},
        {"siteName", site.value("name", Json(""))},
        {"hasTriage", false}};
    // The visit is created and put under tracking in the caller's transaction, so both go if the
    // check-in fails.
    return sla::tracked(tx, "VISIT", clinic.records.create(tx, "visits", doc, &caller));
}

// Opens the visit here and moves the booking on the platform as one step. The local writes come
// first and the booking last, inside the transaction, so that a refusal by the network undoes
// them.
Json checkIn(Request& req) {
    Scope s = sectionScope(req);
    ownClinic(s);
    ClinicContext& clinic = req.clinic();
    const Json in = req.jsonObject();
    if (in.contains("emergency") && !in["emergency"].is_boolean())
        throw refused("emergency is true or false.", "INVALID_FIELD");
    const bool emergency = in.value("emergency", false);
    CentralDocument d = requireBooking(s, req.param("id"));
    const std::string status = text(d.body, "bookingStatus");
    // Tested before the general rule so that a second click gets its own code, which the page can
    // tell from a booking in the wrong status.
    if (status == "CHECKED_IN")
        throw wrongStep("The patient has already been checked in.", "ALREADY_CHECKED_IN");
    // A plain check-in needs an ACCEPTED booking. In an emergency a REQUESTED one will do as well,
    // so nobody waits for the acceptance.
    if (emergency ? !open(status) : status != "ACCEPTED")
        throw wrongStep(emergency ? "A booking that is " + lower(status) + " cannot be checked in."
                                  : "Accept the booking before checking the patient in.");
    const std::string patientId = text(d.body, "hospitalPatientId");
    // Only an emergency may go on without a patient; a provisional one is then registered below.
    if (patientId.empty() && !emergency)
        throw wrongStep("Match the booking to a patient record first.", "PATIENT_REQUIRED");
    return clinic.db.write([&](Tx& tx) {
        tx.lock("network-booking:" + d.id);
        // Looked up again under the lock, because the booking was read before it. A link means
        // that a check-in here has already opened the visit, even if the copy of the booking in
        // hand does not show it.
        if (clinic.records.get(tx, kVisitLinks, d.id))
            throw wrongStep("The patient has already been checked in.", "ALREADY_CHECKED_IN");
        std::string kind = text(d.body, "patientRecordKind");
        Json patient;
        // An emergency with no patient matched: the record is made from what the booking holds, in
        // this same transaction. A patient tied earlier is used as it is and keeps its kind.
        if (patientId.empty()) {
            patient = provisionalPatient(tx, clinic, d, s.caller);
            kind = "PROVISIONAL";
        } else {
            patient = pat::requirePatient(tx, clinic.records, patientId);
        }
        const Json visit = openVisit(tx, clinic, s.caller, text(patient, "id"), d, emergency);
        // Takes the booking's id as its own, which is what the lookup above relies on.
        // documentationGaps() also starts from these links to find the network's visits.
        clinic.records.create(tx, kVisitLinks, {{"id", d.id}, {"visitId", visit["id"]}});
        // The emergency mark is only ever added: a booking that had it keeps it, even when this
        // check-in is not sent as an emergency.
        Json changes = {{"hospitalPatientId", patient["id"]},
                        {"patientRecordKind", kind},
                        {"visitId", visit["id"]},
                        {"visitCode", visit["visitCode"]},
                        {"site", visit.value("siteName", Json(""))},
                        {"checkedInAt", nowIso()},
                        {"emergency", emergency || d.body.value("emergency", false)}};
        // Only for a patient made just now. Otherwise the basis that associate() stored, such as
        // USER_CHOSEN, is left alone.
        if (patientId.empty())
            changes["associationBasis"] = "PROVISIONAL_CREATED";
        // Throwing here rolls the visit (and a provisional patient) back with the transaction.
        try {
            return view(
                moved(s, d, emergency ? "EMERGENCY_CHECK_IN" : "CHECKED_IN", "CHECKED_IN", changes),
                true);
        } catch (const HttpError& e) {
            // A conflict already carries its own message, to refresh and try again, so it goes on
            // as it is.
            if (e.status == 409)
                throw;
            // Other refusals below 500 keep their status and code, while a server-side failure is
            // answered as 503: a 502 becomes 503. The message says that no visit was opened, which
            // holds because this throw also ends the transaction.
            throw HttpError(
                e.status < 500 ? e.status : 503, e.code.empty() ? "CHECK_IN_NOT_RECORDED" : e.code,
                "The network did not record the check-in, so no visit was opened: " + e.message());
        }
    });
}

// The patients' records keep the birth date as "dob".
std::string birthDate(const Json& patient) {
    // Cut to ten characters so that a stored time stamp compares as a day: "2026-03-04T00:00:00Z"
    // gives "2026-03-04". A patient without a date gives an empty string.
    std::string d = trimmedText(patient, "dob");
    if (d.empty())
        d = trimmedText(patient, "dateOfBirth");
    return d.substr(0, std::min<std::size_t>(d.size(), 10));
}

// Suggests patients of the clinic who may be the one who booked. It only reads; tying one to the
// booking is the separate step in associate().
Json candidates(Request& req) {
    Scope s = sectionScope(req);
    ownClinic(s);
    ClinicContext& clinic = req.clinic();
    CentralDocument d = requireBooking(s, req.param("id"));
    const Json p = d.body.value("patient", Json::object());
    std::string digits = pat::digitsOf(trimmedText(p, "phone"));
    // Only the last nine digits count, so a country code or a leading zero makes no difference:
    // "+12 345 678 901" becomes "345678901", which also ends "0345 678 901".
    if (digits.size() > 9)
        digits = digits.substr(digits.size() - 9);
    std::string surname = lower(trimmedText(p, "lastName"));
    if (surname.empty()) {
        const std::string name = trimmedText(d.body, "patientName");
        // Takes the word after the last space. Without a space, npos + 1 wraps to 0 and the whole
        // name is used.
        surname = lower(name.substr(name.find_last_of(' ') + 1));
    }
    const std::string dob = trimmedText(p, "dateOfBirth");
    // A patient found by the search, with the points scored and the reasons for them, which go out
    // as matchedOn.
    struct Hit {
        Json patient;
        int score = 0;
        Json on = Json::array();
    };
    // Keyed by the patient's id, so someone found by both phone and surname appears once. The
    // pointers collected further down point into this map, so it must not change after they are
    // taken.
    std::map<std::string, Hit> hits;
    clinic.db.read([&](Conn& c) {
        auto consider = [&](const Json& pt) {
            Hit& h = hits[text(pt, "id")];
            // Already scored by the other search; going on would count the same points twice.
            if (!h.patient.is_null())
                return;
            h.patient = pt;
            std::string theirs = pat::digitsOf(text(pt, "phone"));
            // Compares the ends of the numbers. Fewer than six digits match too many people and
            // are ignored, and a stored number shorter than the booking's does not match.
            if (digits.size() >= 6 && theirs.size() >= digits.size() &&
                theirs.compare(theirs.size() - digits.size(), digits.size(), digits) == 0) {
                h.score += 2;
                h.on.push_back("PHONE");
            }
            if (!surname.empty() && lower(trimmedText(pt, "lastName")) == surname) {
                h.score += 1;
                h.on.push_back("SURNAME");
            }
            // The birth date adds a point but is not searched for, so a patient who shares only
            // the date is not found.
            if (!dob.empty() && birthDate(pt) == dob) {
                h.score += 1;
                h.on.push_back("DATE_OF_BIRTH");
            }
        };
        // Two searches, by phone and by surname; a blank term is skipped, since it would narrow
        // nothing. The search only brings patients in, and consider() decides what they score.
        for (const std::string& term : {digits.size() >= 6 ? digits : std::string(), surname}) {
            if (term.empty())
                continue;
            ListQuery q;
            q.search = term;
            for (const auto& pt : clinic.records.list(c, "patients", q).items)
                consider(pt);
        }
    });
    std::vector<const Hit*> kept;
    for (const auto& [id, h] : hits)
        if (h.score >= 2)
            kept.push_back(&h);
    // Best score first, then by id, so the cut at ten below drops the weakest matches.
    std::sort(kept.begin(), kept.end(), [](const Hit* a, const Hit* b) {
        return a->score != b->score ? a->score > b->score
                                    : text(a->patient, "id") < text(b->patient, "id");
    });
    Json out = Json::array();
    for (const Hit* h : kept) {
        if (out.size() == 10)
            break;
        out.push_back({{"patientId", h->patient["id"]},
                       {"name", pat::fullName(h->patient)},
                       {"patientCode", h->patient.value("patientCode", Json(""))},
                       {"dateOfBirth", birthDate(h->patient).empty() ? Json(nullptr)
                                                                     : Json(birthDate(h->patient))},
                       {"phone", h->patient.value("phone", Json(nullptr))},
                       {"matchedOn", h->on}});
    }
    return {{"candidates", out}};
}

// The network visits of this clinic that still owe documentation, for information only.
Json documentationGaps(Request& req) {
    // Narrower than the section: other roles that may open the bookings page are still refused
    // here.
    static const std::vector<std::string> roles = {"ORG_ADMIN", "INSTITUTIONAL_OWNER", "SITE_ADMIN",
                                                   "RECEPTION"};
    if (!oneOf(roles, req.user().role))
        throw HttpError::forbidden("Your role does not see the documentation gaps.");
    ClinicContext& clinic = req.clinic();
    Json items = Json::array();
    clinic.db.read([&](Conn& c) {
        // Starts from the links that checkIn() writes, so only visits opened from a booking are
        // looked at.
        for (const Json& link : clinic.records.list(c, kVisitLinks, ListQuery{}).items) {
            const auto visit = clinic.records.get(c, "visits", text(link, "visitId"));
            if (!visit)
                continue;
            Json words = Json::array();
            // Worked out from the records at this moment, so a gap disappears once the note or
            // result is in. Obligations whose exception still waits for review keep counting as
            // gaps.
            const Json doc = visits::networkDocumentation(c, clinic.records, *visit);
            // What is owed (the doctor's note, a result), not the kind of care it is owed for.
            for (const Json& o : doc.value("obligations", Json::array()))
                if (text(o, "status") != "COMPLETE" && text(o, "status") != "CLOSED_EXCEPTION")
                    for (const Json& m : o.value("missing", Json::array()))
                        if (!text(m, "label").empty())
                            words.push_back(text(m, "label"));
            // A visit that owes nothing is left out instead of being listed with no gaps.
            if (words.empty())
                continue;
            items.push_back(
                {{"bookingReference", visit->value("networkBookingReference", Json(""))},
                 {"visitCode", visit->value("visitCode", Json(""))},
                 {"visitId", (*visit)["id"]},
                 {"gaps", words}});
        }
    });
    return {{"gaps", items}};
}

// The platform's side in the suites: a booking a patient made with this clinic.
Json testBooking(Request& req) {
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    // The booking is written straight to the central documents, so this stops early when they
    // cannot be reached.
    central.requireOnline();
    const Json in = req.jsonObject();
    const std::string at = requiredText(in, "scheduledFor", "Give scheduledFor.");
    const auto ms = parseIso(at);
    if (!ms)
        throw refused("scheduledFor is a date and time.", "INVALID_DATE");
    const std::string status = trim(textField(in, "bookingStatus").value_or("REQUESTED"));
    // Any status of the list may be given, so a suite can start at the step it wants to try
    // without walking through the earlier ones.
    if (!oneOf(bookingStatuses(), status))
        throw refused("The status is not a booking status.", "INVALID_FIELD");
    if (in.contains("emergency") && !in["emergency"].is_boolean())
        throw refused("emergency is true or false.", "INVALID_FIELD");
    // Here the clinic's own participation stands in the way, as for a new booking: after SUSPENDED
    // or WITHDRAWN none is made.
    refuseWhenNotTaking(req);
    const std::string first = trim(textField(in, "firstName").value_or("Test"));
    const std::string last = trim(textField(in, "lastName").value_or("Patient"));
    const Json phone =
        textField(in, "patientPhone") ? Json(*textField(in, "patientPhone")) : Json(nullptr);
    const Json dob = textField(in, "patientDateOfBirth")
                         ? Json(*textField(in, "patientDateOfBirth"))
                         : Json(nullptr);
    // The name, phone and birth date stand both under "patient" and at the top level. Matching and
    // provisional registration read the first and fall back on patientName when a name there is
    // blank.
    Json b = {{"reference", "NB-" + crypto::randomHex(4)},
              {"bookingStatus", status},
              {"scheduledFor", isoFromEpochMs(*ms)},
              {"scheduledDay", localDate(*ms)},
              {"patient",
               {{"firstName", first},
                {"lastName", last},
                {"phone", phone},
                {"dateOfBirth", dob},
                {"claimedVelmoraPatientId", textField(in, "claimedVelmoraPatientId")
                                                ? Json(*textField(in, "claimedVelmoraPatientId"))
                                                : Json(nullptr)},
                {"sex", textField(in, "sex").value_or("")}}},
              {"site", textField(in, "site").value_or("")},
              {"reason", textField(in, "reason") ? Json(*textField(in, "reason")) : Json(nullptr)},
              {"emergency", in.value("emergency", false)},
              {"rescheduleCount", 0},
              {"patientName", first + " " + last},
              {"patientPhone", phone},
              {"patientDateOfBirth", dob},
              {"practitionerId", textField(in, "practitionerId").value_or("")},
              {"practitionerName", textField(in, "practitionerName").value_or("Dr Network")},
              {"serviceName", textField(in, "serviceName").value_or("Consultation")},
              {"hospitalPatientId", nullptr},
              {"patientRecordKind", nullptr},
              {"visitId", nullptr},
              {"createdAt", nowIso()},
              {"history", Json::array()}};
    // An empty id and version 0, as there is no earlier document to compare with.
    return view(put(central.documents(), clinic.organizationId, kBookings, "", b, 0), true);
}

// Declares the link collection and the routes; the bookings themselves are central documents, not
// records of the clinic.
class NetworkBookingsModule : public Module {
public:
    std::string name() const override { return "network-bookings"; }

    void collections(Records& r) override {
        // One visit a booking, whichever computer checks the patient in.
        Collection links;
        // Needs no filters, as the links are read by id or as a whole list.
        links.name = kVisitLinks;
        links.label = "booking visit";
        r.declare(links);
    }

    void routes(Router& r, ServiceContext& service) override {
        // Declares what the network's documents need before any route can use them.
        declareCollections(service);
        const RouteAccess section = RouteAccess::inSection(kSection);
        r.get("/api/network-bookings", section, [](Request& q) { return Response(list(q)); });
        // The fixed paths stand ahead of ":id", so that "participation" is not taken for a
        // booking's id where the first match wins.
        r.get("/api/network-bookings/participation", section,
              [](Request& q) { return Response(participation(q)); });
        r.get("/api/network-bookings/documentation-gaps", section,
              [](Request& q) { return Response(documentationGaps(q)); });
        r.put("/api/network-bookings/participation", section,
              [](Request& q) { return Response(setParticipation(q)); });
        // Shows the booking as stored. A closed visit completes it in the list read, not here.
        r.get("/api/network-bookings/:id", section, [](Request& q) {
            Scope s = sectionScope(q);
            return Response(view(requireBooking(s, q.param("id")), true));
        });
        r.post("/api/network-bookings/:id/accept", section,
               [](Request& q) { return Response(accept(q)); });
        r.post("/api/network-bookings/:id/check-in", section,
               [](Request& q) { return Response(checkIn(q)); });
        r.post("/api/network-bookings/:id/reschedule", section,
               [](Request& q) { return Response(reschedule(q)); });
        r.post("/api/network-bookings/:id/cancel", section,
               [](Request& q) { return Response(cancel(q)); });
        r.post("/api/network-bookings/:id/no-show", section,
               [](Request& q) { return Response(noShow(q)); });
        r.get("/api/network-bookings/:id/candidates", section,
              [](Request& q) { return Response(candidates(q)); });
        r.post("/api/network-bookings/:id/associate-patient", section,
               [](Request& q) { return Response(associate(q)); });
        // The route exists only while this flag is set; otherwise it is not registered at all.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            r.post("/api/test/network/bookings", RouteAccess::user(),
                   [](Request& q) { return Response(testBooking(q), 201); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::NetworkBookingsModule)
