// Wards, beds and admissions: admitting into an available bed, discharge, transfer between
// beds, and the site's occupancy figures. A bed's OCCUPIED status belongs to the admission
// that holds it, so every move of a patient changes the beds in the same transaction.
#include "core/module.h"
#include "modules/inpatient/inpatient_common.h"
#include "modules/operations/sla.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace svc {
namespace {

// wardBody() accepts only these words, so a new ward type has to be added here and to the
// refusal's text. The older spelling is not listed because wardTypeCode() has replaced it before
// the check.
const std::vector<std::string> kWardTypes = {"GENERAL",   "PRIVATE",   "ICU",
                                             "MATERNITY", "PEDIATRIC", "SURGICAL"};
// Wards made before the code was PEDIATRIC keep their stored PAEDIATRIC: both read as one.
const std::string kChildren = "PEDIATRIC";
const std::string kChildrenBefore = "PAEDIATRIC";

// Applied both to words coming in and to wards going out, so callers meet one spelling whatever is
// stored. Any other word, known or not, passes through unchanged.
std::string wardTypeCode(const std::string& type) {
    return type == kChildrenBefore ? kChildren : type;
}
// OCCUPIED is left out because admit(), transfer() and the arrival on a hold set it together with
// an admissionId. A bed set to RESERVED by hand carries no holdId, so it does not count as held
// and can be changed back by hand.
const std::vector<std::string> kSettableBedStatuses = {"AVAILABLE", "MAINTENANCE", "RESERVED"};

RouteAccess section() {
    return RouteAccess::inSection("inpatient");
}
// Ward and bed writes are for the people who run the site.
RouteAccess wardAdmins() {
    RouteAccess a = RouteAccess::inSection("inpatient");
    // Replaces the role list of the section's access, so a role missing here cannot change wards
    // or beds even if it may read them.
    a.roles = {"SITE_ADMIN", "ORG_ADMIN", "INSTITUTIONAL_OWNER", "PLATFORM_SUPER_ADMIN",
               "MEDICAL_DIRECTOR"};
    return a;
}

HttpError refused(const std::string& message, const std::string& code = "VALIDATION") {
    return HttpError(400, code, message);
}
HttpError conflict(const std::string& message, const std::string& code) {
    return HttpError(409, code, message);
}

// listWhere gives the newest first, so one reverse puts the beds in order of creation. All the
// ward's beds are loaded, for callers that only count them as well.
std::vector<Json> bedsOf(Conn& c, Records& records, const std::string& wardId) {
    auto beds = listWhere(c, records, "beds", "wardId", wardId);
    // Oldest first: beds are shown and trimmed in the order they were made.
    std::reverse(beds.begin(), beds.end());
    return beds;
}

// Works on its own copy of the ward, so the translated type and the bed count go into the reply
// and not into the store. The count is taken afresh on each call, at the price of one bed query
// for every ward listed.
Json wardReply(Conn& c, Records& records, Json ward) {
    // A ward without a type, or with one that is not text, is passed on as it is;
    // get<std::string>() would throw on it.
    if (ward.contains("wardType") && ward["wardType"].is_string())
        ward["wardType"] = wardTypeCode(ward["wardType"].get<std::string>());
    ward["totalBeds"] = static_cast<long long>(bedsOf(c, records, text(ward, "id")).size());
    return ward;
}

// A rate from a body: absent, null or empty text is none; otherwise a number ≥ 0.
Json rateOf(const Json& body, const std::string& key, const std::string& what) {
    if (!body.contains(key) || body[key].is_null())
        return nullptr;
    // A cleared form field arrives as empty text. It means no rate, where 0 is a real rate of
    // nothing.
    if (body[key].is_string() && trim(body[key].get<std::string>()).empty())
        return nullptr;
    auto v = amountOf(body[key]);
    // Unreadable text and negative numbers get the same refusal. The message opens with the
    // caller's words, so admit() can say whether the given rate or the ward's own is at fault.
    if (!v || *v < 0)
        throw refused(what + " must be a number, such as 50000.");
    // Whole amounts stay whole numbers ("50000", not "50000.0") for the screens that echo them.
    const double r = round2(*v);
    // The upper bound keeps the conversion to an integer within range and exact. 50000.0 is
    // returned as 50000, 120.5 stays a decimal.
    if (r == std::floor(r) && r < 1e15)
        return static_cast<long long>(r);
    return r;
}

// One check for both create and update. On create every field is filled in, with defaults for what
// is missing; on update only the fields present in the body are returned, so {"location": "East
// wing"} leaves name, type and rate alone. The site is never taken from here, so an update cannot
// move a ward to another site.
Json wardBody(const Json& in, bool creating) {
    Json out = Json::object();
    if (creating || in.contains("name")) {
        // A name that is not text is treated as empty and refused, not converted.
        const std::string name =
            trim(in.contains("name") && in["name"].is_string() ? in["name"].get<std::string>()
                                                               : std::string());
        if (name.empty())
            throw refused("Ward name is required.");
        out["name"] = name;
    }
    if (creating || in.contains("wardType")) {
        // Empty text means GENERAL on an update as well, so sending a blank type resets the ward's
        // type. The old children's spelling is translated before the check and is therefore stored
        // in its new form.
        const std::string type =
            text(in, "wardType").empty() ? "GENERAL" : wardTypeCode(text(in, "wardType"));
        if (std::find(kWardTypes.begin(), kWardTypes.end(), type) == kWardTypes.end())
            throw refused("Choose a ward type: general, private, ICU, maternity, paediatric "
                          "or surgical.");
        out["wardType"] = type;
    }
    if (creating || in.contains("dailyRate"))
        out["dailyRate"] = rateOf(in, "dailyRate", "The daily rate");
    // Blank or non-text input is stored as null, which is how an update clears the location.
    if (creating || in.contains("location"))
        out["location"] = in.contains("location") && in["location"].is_string() &&
                                  !trim(in["location"].get<std::string>()).empty()
                              ? in["location"]
                              : Json(nullptr);
    return out;
}

// The test that guards deleting a ward or bed and changing a bed's status by hand. The holdId is
// checked as well as the status because a bed kept for a transferred patient is RESERVED, the same
// word staff may set themselves.
bool isHeld(const Json& bed) {
    const std::string s = text(bed, "status");
    return s == "OCCUPIED" || !text(bed, "holdId").empty();
}

Json listWards(Request& req) {
    ClinicContext& clinic = req.clinic();
    ListQuery q = ListQuery::fromQuery(clinic.records.collection("wards"), req.query);
    auto type = q.equals.find("wardType");
    Json page;
    // Comparing the translated word lets a request for either spelling take this branch.
    if (type != q.equals.end() && wardTypeCode(type->second) == kChildren) {
        // The children's type matches both of its stored words, in the store's order.
        q.equals.erase(type);
        // The type filter had to be erased first: left in the query, it would match one spelling
        // and drop wards stored under the other. The remaining filters still apply, and the
        // function given here decides on the stored type.
        page = Json::parse(
            clinic.records.listJsonWhere("wards", q, "wardType", [](const std::string& t) {
                return wardTypeCode(t) == kChildren;
            }));
    }
    return clinic.db.read([&](Conn& c) {
        Json data = Json::array();
        // A null page means the branch above was not taken and the ordinary query can run. Either
        // way each ward goes through wardReply().
        if (page.is_null()) {
            auto res = clinic.records.list(c, "wards", q);
            for (auto& w : res.items)
                data.push_back(wardReply(c, clinic.records, w));
            return Json{{"data", data}, {"total", res.total}};
        }
        for (auto& w : page["data"])
            data.push_back(wardReply(c, clinic.records, w));
        return Json{{"data", data}, {"total", page["total"]}};
    });
}

Json createWard(Request& req) {
    ClinicContext& clinic = req.clinic();
    Json in = req.jsonObject();
    Json body = wardBody(in, true);
    // The body's site wins over the caller's own.
    const std::string site = text(in, "siteId").empty() ? req.user().siteId : text(in, "siteId");
    // A client with no site selected may send the word null as text, which would otherwise be
    // stored as if it were a site id.
    if (site.empty() || site == "null")
        throw refused("Choose the site of the ward.");
    body["siteId"] = site;
    return clinic.db.write([&](Tx& tx) {
        return wardReply(tx, clinic.records, clinic.records.create(tx, "wards", body, &req.user()));
    });
}

Json updateWard(Request& req) {
    ClinicContext& clinic = req.clinic();
    // Checked before the transaction opens, so a bad field is refused without touching the store.
    Json body = wardBody(req.jsonObject(), false);
    return clinic.db.write([&](Tx& tx) {
        clinic.records.require("wards", req.param("id"));
        return wardReply(tx, clinic.records,
                         clinic.records.update(tx, "wards", req.param("id"), body));
    });
}

Json deleteWard(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        clinic.records.require("wards", req.param("id"));
        auto beds = bedsOf(tx, clinic.records, req.param("id"));
        // All beds are checked before any is removed, so a single held bed refuses the whole
        // request and leaves the ward complete.
        for (const auto& b : beds)
            if (isHeld(b))
                throw conflict("This ward has occupied or held beds; discharge, transfer or "
                               "release them before deleting the ward.",
                               "WARD_IN_USE");
        // The beds go before the ward, in the same transaction, so none is left pointing to a ward
        // that no longer exists.
        for (const auto& b : beds)
            clinic.records.remove(tx, "beds", text(b, "id"));
        clinic.records.remove(tx, "wards", req.param("id"));
        return Json{{"ok", true}};
    });
}

// The lock key joins ward and number, so two requests for bed 12 of one ward take turns while bed
// 12 of another ward is unaffected. Call it inside the transaction that writes the bed. The bed
// named by exceptId may keep its own number; createBed() passes empty text because its bed has no
// id yet.
void requireUniqueBedNumber(Conn& c, Records& records, const std::string& wardId,
                            const std::string& number, const std::string& exceptId) {
    c.lock("bed-number:" + wardId + ":" + number); // a ward's bed number is given once
    // Numbers are compared as exact text, so A1 and a1 are two different beds.
    for (const auto& b : bedsOf(c, records, wardId))
        if (text(b, "bedNumber") == number && text(b, "id") != exceptId)
            throw conflict("Bed " + number + " already exists in this ward.", "BED_EXISTS");
}

// A missing or empty status becomes AVAILABLE. OCCUPIED is refused like any unknown word, which
// keeps a bed from looking taken without an admission behind it.
std::string bedStatusOf(const Json& in) {
    const std::string s = text(in, "status").empty() ? "AVAILABLE" : text(in, "status");
    if (std::find(kSettableBedStatuses.begin(), kSettableBedStatuses.end(), s) ==
        kSettableBedStatuses.end())
        throw refused("A bed's status is available, maintenance or reserved; occupied is set "
                      "by an admission.");
    return s;
}

Json createBed(Request& req) {
    ClinicContext& clinic = req.clinic();
    Json in = req.jsonObject();
    // Trimmed before the uniqueness check, so " 12 " and "12" cannot both be added to one ward.
    const std::string number = trim(text(in, "bedNumber"));
    if (number.empty())
        throw refused("Bed number is required.");
    const std::string status = bedStatusOf(in);
    return clinic.db.write([&](Tx& tx) {
        Json ward = clinic.records.require("wards", text(in, "wardId"));
        requireUniqueBedNumber(tx, clinic.records, text(ward, "id"), number, "");
        // The bed takes its site from the ward and not from the request, so the two agree when the
        // bed is made.
        return clinic.records.create(tx, "beds",
                                     {{"wardId", ward["id"]},
                                      {"bedNumber", number},
                                      {"status", status},
                                      {"siteId", ward.value("siteId", Json(""))}},
                                     &req.user());
    });
}

Json updateBed(Request& req) {
    ClinicContext& clinic = req.clinic();
    Json in = req.jsonObject();
    return clinic.db.write([&](Tx& tx) {
        // The same key is locked when a bed is admitted into, transferred to or put on hold.
        // Without it the bed could be taken between the held check and the update below.
        tx.lock("bed:" + req.param("id"));
        Json bed = clinic.records.require("beds", req.param("id"));
        Json patch = Json::object();
        if (in.contains("bedNumber")) {
            const std::string number = trim(text(in, "bedNumber"));
            if (number.empty())
                throw refused("Bed number is required.");
            // The bed's own id is passed as the exception, so sending its present number back is
            // not a clash.
            requireUniqueBedNumber(tx, clinic.records, text(bed, "wardId"), number,
                                   text(bed, "id"));
            patch["bedNumber"] = number;
        }
        // Sending back the present status is not a change. A form that returns OCCUPIED along with
        // a new bed number can therefore rename an occupied bed, while a real change of status is
        // refused until the bed is free.
        if (in.contains("status") && text(in, "status") != text(bed, "status")) {
            if (isHeld(bed))
                throw conflict("This bed is occupied or held; its status changes with the "
                               "admission or the hold.",
                               "BED_IN_USE");
            // Goes through the same check as a new bed, so OCCUPIED cannot be set here either, and
            // empty text becomes AVAILABLE.
            patch["status"] = bedStatusOf(in);
        }
        return clinic.records.update(tx, "beds", req.param("id"), patch);
    });
}

Json deleteBed(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        // Locked before the bed is read, so an admission in progress finishes first and its
        // OCCUPIED status is seen by the check.
        tx.lock("bed:" + req.param("id"));
        Json bed = clinic.records.require("beds", req.param("id"));
        if (isHeld(bed))
            throw conflict("Cannot delete: this bed is currently occupied or held.", "BED_IN_USE");
        clinic.records.remove(tx, "beds", req.param("id"));
        return Json{{"ok", true}};
    });
}

Json wardBeds(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // Looked up only to tell a missing ward, which gives 404, from a ward without beds, which
        // gives an empty list.
        if (!clinic.records.get(c, "wards", req.param("id")))
            throw HttpError(404, "NOT_FOUND", "The ward was not found.");
        Json data = Json::array();
        for (auto& b : bedsOf(c, clinic.records, req.param("id")))
            data.push_back(b);
        return Json{{"data", data}};
    });
}

// An AVAILABLE bed of the ward, or a refusal naming what is wrong.
Json availableBed(Conn& c, Records& records, const std::string& wardId, const std::string& bedId) {
    c.lock("bed:" + bedId); // given once, whichever computer asks
    // Read after the lock, so a second request for the same bed sees the status the first one
    // wrote. The caller has to set OCCUPIED in the same transaction, as admit() and transfer() do.
    auto bed = records.get(c, "beds", bedId);
    // A bed that does not exist and a bed of another ward get the same refusal. This keeps an
    // admission's ward and bed from disagreeing.
    if (!bed || text(*bed, "wardId") != wardId)
        throw refused("Choose a bed of the chosen ward.");
    if (text(*bed, "status") != "AVAILABLE")
        throw conflict("Bed " + text(*bed, "bedNumber") + " is not available.", "BED_TAKEN");
    return *bed;
}

// Returns the patient's ADMITTED record, or a null Json when there is none. The lock is taken
// here, before the search, so two admissions of one patient cannot both find nothing; the arrival
// on a hold locks the same key.
Json openAdmissionOf(Conn& c, Records& records, const std::string& patientId) {
    c.lock("admission-of-patient:" + patientId); // one open admission a patient
    for (auto& a : listWhere(c, records, "admissions", "patientId", patientId))
        if (text(a, "status") == "ADMITTED")
            return a;
    return nullptr;
}

Json admit(Request& req) {
    ClinicContext& clinic = req.clinic();
    Json in = req.jsonObject();
    const Caller& who = req.user();
    for (const char* k : {"patientId", "wardId", "bedId"})
        if (trim(text(in, k)).empty())
            throw refused("Select patient, ward and bed.");
    const std::string diagnosis = text(in, "diagnosis");
    // Worked out before the transaction, so an unreadable rate is refused before any lock is
    // taken.
    Json rateGiven = rateOf(in, "dailyRate", "The daily rate");
    return clinic.db.write([&](Tx& tx) {
        Json patient = pat::requirePatient(tx, clinic.records, text(in, "patientId"));
        auto ward = clinic.records.get(tx, "wards", text(in, "wardId"));
        if (!ward)
            throw refused("Choose a ward.");
        // Locks the bed, and the next check locks the patient. The arrival on a hold keeps the
        // same order.
        Json bed = availableBed(tx, clinic.records, text(*ward, "id"), text(in, "bedId"));
        if (!openAdmissionOf(tx, clinic.records, text(patient, "id")).is_null())
            throw conflict("This patient is already admitted.", "ALREADY_ADMITTED");
        Json visitId = nullptr;
        // The visit is optional, and blank text leaves it null. One that is given must exist and
        // belong to this patient, or the admission would be tied to someone else's visit.
        if (!trim(text(in, "visitId")).empty()) {
            auto visit = clinic.records.get(tx, "visits", text(in, "visitId"));
            if (!visit || text(*visit, "patientId") != text(patient, "id"))
                throw refused("The visit is not one of this patient's.");
            visitId = (*visit)["id"];
        }
        // The given rate wins, and the ward's is used only when none was given. With a ward rate
        // of 50000, an empty field gives 50000 and a typed 0 gives 0, because 0 is not null.
        Json rate = rateGiven.is_null() ? rateOf(*ward, "dailyRate", "The ward's rate") : rateGiven;
        const std::string site = text(*ward, "siteId").empty() ? who.siteId : text(*ward, "siteId");
        // Ward, bed, doctor and patient names are copied in, so the lists and the dashboard read
        // one record. The price is that these copies do not follow a later rename; transfer()
        // rewrites the ward and bed ones.
        Json doc = {{"status", "ADMITTED"},
                    {"patientId", patient["id"]},
                    {"patientName", pat::fullName(patient)},
                    {"patientCode", patient.value("patientCode", Json(""))},
                    // Patients keep their sex under "sex"; older records under "gender".
                    {"gender", patient.contains("gender") ? patient["gender"]
                                                          : patient.value("sex", Json(nullptr))},
                    {"visitId", visitId},
                    {"wardId", (*ward)["id"]},
                    {"wardName", (*ward)["name"]},
                    {"bedId", bed["id"]},
                    {"bedNumber", bed["bedNumber"]},
                    {"admissionDate", nowIso()},
                    {"dischargeDate", nullptr},
                    {"admittingDoctorId", who.userId},
                    {"doctorName", who.name},
                    {"diagnosis", diagnosis.empty() ? Json(nullptr) : Json(diagnosis)},
                    {"dailyRate", rate},
                    {"siteId", site}};
        Json made =
            sla::tracked(tx, "ADMISSION", clinic.records.create(tx, "admissions", doc, &who));
        // Written after the admission because it needs the new id. discharge() and transfer()
        // compare this admissionId before they free the bed.
        clinic.records.update(tx, "beds", text(bed, "id"),
                              {{"status", "OCCUPIED"}, {"admissionId", made["id"]}});
        return made;
    });
}

Json discharge(Request& req) {
    ClinicContext& clinic = req.clinic();
    Json in = req.jsonObject();
    // Discharge is the only change this route makes, so any other status is refused before a
    // record is read.
    if (text(in, "status") != "DISCHARGED")
        throw refused("An admission can only be changed to discharged.");
    return clinic.db.write([&](Tx& tx) {
        // transfer() locks the same key, so a patient cannot be discharged and moved at once, and
        // a second discharge waits, then finds the status changed and gets NOT_ADMITTED.
        tx.lock("admission:" + req.param("id"));
        Json adm = clinic.records.require("admissions", req.param("id"));
        if (text(adm, "status") != "ADMITTED")
            throw conflict("This patient has already been discharged.", "NOT_ADMITTED");
        // Ward and bed are not in the patch, so the closed admission still tells where the patient
        // last lay. Summary and instructions left out of the body are stored as empty text.
        Json patch = {{"status", "DISCHARGED"},
                      {"dischargeDate", nowIso()},
                      {"dischargeSummary", text(in, "dischargeSummary")},
                      {"dischargeInstructions", text(in, "dischargeInstructions")},
                      {"dischargedBy", req.user().userId}};
        Json out = sla::tracked(tx, "ADMISSION",
                                clinic.records.update(tx, "admissions", text(adm, "id"), patch));
        // Freed only while the bed still names this admission. A bed that was deleted or has
        // passed to another admission is left alone, and the discharge goes through all the same.
        if (auto bed = clinic.records.get(tx, "beds", text(adm, "bedId"));
            bed && text(*bed, "admissionId") == text(adm, "id"))
            clinic.records.update(tx, "beds", text(*bed, "id"),
                                  {{"status", "AVAILABLE"}, {"admissionId", nullptr}});
        return out;
    });
}

Json transfer(Request& req) {
    ClinicContext& clinic = req.clinic();
    Json in = req.jsonObject();
    return clinic.db.write([&](Tx& tx) {
        tx.lock("admission:" + text(in, "admissionId"));
        Json adm = clinic.records.require("admissions", text(in, "admissionId"));
        if (text(adm, "status") != "ADMITTED")
            throw conflict("Only an admitted patient can be transferred.", "NOT_ADMITTED");
        auto ward = clinic.records.get(tx, "wards", text(in, "newWardId"));
        if (!ward)
            throw refused("Choose the ward to move to.");
        // Choosing the bed the patient already lies in is refused as not available, since that bed
        // is OCCUPIED.
        Json bed = availableBed(tx, clinic.records, text(*ward, "id"), text(in, "newBedId"));
        const std::string now = nowIso();
        // The from fields come from the admission as read before the move, the to fields from the
        // chosen ward and bed. This record keeps the earlier place, which the admission itself
        // loses at the end of the method.
        clinic.records.create(tx, "bed-transfers",
                              {{"admissionId", adm["id"]},
                               {"patientId", adm["patientId"]},
                               {"fromWardId", adm["wardId"]},
                               {"fromWardName", adm["wardName"]},
                               {"fromBedId", adm["bedId"]},
                               {"fromBedNumber", adm["bedNumber"]},
                               {"toWardId", (*ward)["id"]},
                               {"toWardName", (*ward)["name"]},
                               {"toBedId", bed["id"]},
                               {"toBedNumber", bed["bedNumber"]},
                               {"notes", text(in, "notes")},
                               {"transferredBy", req.user().userId},
                               {"transferredAt", now},
                               {"siteId", adm.value("siteId", Json(""))}},
                              &req.user());
        // The same ownership test as on discharge: the old bed becomes AVAILABLE only if it still
        // belongs to this admission.
        if (auto old = clinic.records.get(tx, "beds", text(adm, "bedId"));
            old && text(*old, "admissionId") == text(adm, "id"))
            clinic.records.update(tx, "beds", text(*old, "id"),
                                  {{"status", "AVAILABLE"}, {"admissionId", nullptr}});
        clinic.records.update(tx, "beds", text(bed, "id"),
                              {{"status", "OCCUPIED"}, {"admissionId", adm["id"]}});
        // Only the place changes. The daily rate stays the one agreed on admission, even when the
        // new ward has another.
        return clinic.records.update(tx, "admissions", text(adm, "id"),
                                     {{"wardId", (*ward)["id"]},
                                      {"wardName", (*ward)["name"]},
                                      {"bedId", bed["id"]},
                                      {"bedNumber", bed["bedNumber"]}});
    });
}

// Served as stored text: the past list of a large hospital runs to thousands of records.
std::string listAdmissions(Request& req) {
    ClinicContext& clinic = req.clinic();
    const ListQuery q = ListQuery::fromQuery(clinic.records.collection("admissions"), req.query);
    const std::string from = req.queryValue("date_from").value_or("");
    const std::string to = req.queryValue("date_to").value_or("");
    for (const auto& d : {from, to})
        if (!d.empty() && !isDate(d))
            throw refused("Write dates as YYYY-MM-DD.");
    // Without dates the stored list is returned directly, and patients still admitted are
    // included.
    if (from.empty() && to.empty())
        return clinic.records.listJson("admissions", q);
    // Dates are those of the discharge, as a day of the service's clock.
    return clinic.records.listJsonWhere(
        "admissions", q, "dischargeDate", [&](const std::string& when) {
            // An admission without a readable discharge date never matches, so giving either date
            // leaves out the patients still in their beds.
            auto at = parseIso(when);
            if (!at)
                return false;
            const std::string day = localDate(*at);
            // Year-month-day text sorts in date order, so comparing strings is enough. Both ends
            // are included, and an empty one leaves that side open.
            return (from.empty() || day >= from) && (to.empty() || day <= to);
        });
}

// Figures of a large hospital from the index, and the current patients shaped by the store:
// the page opens on this reply.
std::string dashboard(Request& req) {
    ClinicContext& clinic = req.clinic();
    // Either spelling of the parameter is accepted, siteId first. The word null counts as no site,
    // and the figures then cover all sites.
    std::string site = req.queryValue("siteId").value_or(req.queryValue("site_id").value_or(""));
    if (site == "null")
        site.clear();
    return clinic.db.read([&](Conn& c) {
        ListQuery wq;
        if (!site.empty())
            wq.equals["siteId"] = site;
        auto wards = clinic.records.list(c, "wards", wq).items;
        std::reverse(wards.begin(), wards.end());
        // One count for all beds, keyed by ward id and status, replaces a bed query for every
        // ward.
        const auto beds = clinic.records.countBy(c, "beds", "wardId", "status");
        Json wardRows = Json::array();
        for (const auto& w : wards) {
            long long occupied = 0, available = 0, maintenance = 0, total = 0;
            const std::string id = text(w, "id");
            // Keys are sorted by ward and then status, and empty text sorts before any status, so
            // the search lands on the ward's first entry and the loop stops at the next ward.
            // Counts of 3 AVAILABLE, 5 OCCUPIED and 1 RESERVED give a total of 9. A ward without
            // beds never enters the loop and shows zeros.
            for (auto b = beds.lower_bound({id, ""}); b != beds.end() && b->first.first == id;
                 ++b) {
                const auto n = static_cast<long long>(b->second);
                total += n;
                const std::string& s = b->first.second;
                occupied += s == "OCCUPIED" ? n : 0;
                available += s == "AVAILABLE" ? n : 0;
                // RESERVED has no figure of its own and counts only in the total, so the three
                // figures can add up to less than actual_beds.
                maintenance += s == "MAINTENANCE" ? n : 0;
            }
            wardRows.push_back({{"id", w["id"]},
                                {"name", w.value("name", Json(""))},
                                {"ward_type", wardTypeCode(text(w, "wardType"))},
                                {"actual_beds", total},
                                {"occupied_beds", occupied},
                                {"available_beds", available},
                                {"maintenance_beds", maintenance}});
        }
        ListQuery aq;
        if (!site.empty())
            aq.equals["siteId"] = site;
        aq.equals["status"] = "ADMITTED";
        std::size_t current = 0;
        // Each pair gives the name in the reply and then the field of the record. The call also
        // fills current with the number of admitted patients, which the stats below use.
        const std::string rows = clinic.records.rowsJson(c, "admissions", aq,
                                                         {{"id", "id"},
                                                          {"patient_name", "patientName"},
                                                          {"patient_code", "patientCode"},
                                                          {"ward_name", "wardName"},
                                                          {"bed_number", "bedNumber"},
                                                          {"doctor_name", "doctorName"},
                                                          {"admission_date", "admissionDate"},
                                                          {"diagnosis", "diagnosis"}},
                                                         current);
        // Reuses the query after the rows have been read, so the site filter carries over and only
        // the status changes.
        aq.equals["status"] = "DISCHARGED";
        aq.limit = 0; // the count alone, exact: the figure is shown, not paged
        aq.totalCap = ListQuery::kExactTotal;
        const auto discharged = clinic.records.list(c, "admissions", aq).total;
        const Json stats = {{"currently_admitted", current}, {"total_discharged", discharged}};
        // The rows are already JSON text, so the reply is joined by hand. Parsing them just to
        // print them again would undo the gain of having the store shape them.
        return "{\"stats\":" + stats.dump() + ",\"wards\":" + wardRows.dump() +
               ",\"currentAdmissions\":" + rows + "}";
    });
}

class InpatientModule : public Module {
public:
    std::string name() const override { return "inpatient"; }
    // After the patients module: the admissions it declares gain this page's filters.
    int order() const override { return 110; }

    void collections(Records& r) override {
        Collection wards;
        wards.name = "wards";
        wards.label = "ward";
        wards.filters = {{"wardType", "wardType"}};
        wards.search = {"name"};
        wards.newestFirst = false;
        r.declare(wards);

        Collection beds;
        beds.name = "beds";
        beds.label = "bed";
        // bedsOf() depends on the wardId filter; the bed list offers both to its callers.
        beds.filters = {{"wardId", "wardId"}, {"status", "status"}};
        r.declare(beds);

        Collection adm;
        adm.name = "admissions";
        adm.label = "admission";
        // The search for a patient's open admission goes by patientId, the dashboard by status.
        // The others serve the query parameters of the admissions list.
        adm.filters = {{"status", "status"},
                       {"patientId", "patientId"},
                       {"wardId", "wardId"},
                       {"bedId", "bedId"},
                       {"visitId", "visitId"}};
        adm.search = {"patientName", "patientCode", "diagnosis"};
        r.declare(adm);

        Collection moves;
        moves.name = "bed-transfers";
        moves.label = "transfer";
        moves.filters = {{"admissionId", "admissionId"}};
        r.declare(moves);
    }

    void routes(Router& r, ServiceContext& service) override {
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            // A ward as an earlier version stored it, its type word untouched.
            r.post("/api/test/inpatient/wards", RouteAccess::user(), [](Request& q) {
                // Stores the body as it comes, past wardBody(), which would turn the old
                // children's spelling into the new one.
                return Response(q.clinic().records.create("wards", q.jsonObject(), &q.user()), 201);
            });
        r.get("/api/wards", section(), [](Request& q) { return Response(listWards(q)); });
        r.post("/api/wards", wardAdmins(), [](Request& q) { return Response(createWard(q), 201); });
        r.patch("/api/wards/:id", wardAdmins(), [](Request& q) { return Response(updateWard(q)); });
        r.del("/api/wards/:id", wardAdmins(), [](Request& q) { return Response(deleteWard(q)); });
        r.get("/api/wards/:id/beds", section(), [](Request& q) { return Response(wardBeds(q)); });
        // Beds need no reshaping, so the store's JSON text is sent as it is, without being parsed.
        r.get("/api/beds", section(), [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response::rawJson(clinic.records.listJson(
                "beds", ListQuery::fromQuery(clinic.records.collection("beds"), q.query)));
        });
        r.post("/api/beds", wardAdmins(), [](Request& q) { return Response(createBed(q), 201); });
        r.patch("/api/beds/:id", wardAdmins(), [](Request& q) { return Response(updateBed(q)); });
        r.del("/api/beds/:id", wardAdmins(), [](Request& q) { return Response(deleteBed(q)); });

        r.get("/api/admissions", section(),
              [](Request& q) { return Response::rawJson(listAdmissions(q)); });
        r.post("/api/admissions", inpatient::careAccess(),
               [](Request& q) { return Response(admit(q), 201); });
        // The general path hides a narrow action: discharge() is all it does. A change of ward or
        // bed goes through the transfer route, which also keeps the history.
        r.patch("/api/admissions/:id", inpatient::careAccess(),
                [](Request& q) { return Response(discharge(q)); });
        r.post("/api/inpatients/transfer", inpatient::careAccess(),
               [](Request& q) { return Response(transfer(q)); });
        r.get("/api/inpatients/dashboard", section(),
              [](Request& q) { return Response::rawJson(dashboard(q)); });
    }
};

} // namespace
} // namespace svc

// Has to stand in this source file, because the class is in an unnamed namespace and no other file
// can name it.
VELMORA_SERVICE_MODULE(svc::InpatientModule)
