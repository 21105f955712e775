// HIV care: enrolments with their regimens, CD4 and viral-load results, adherence and
// opportunistic infections, kept inside the enrolment; clinical staff only.
#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/module.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace svc {
namespace {

// The entry point in an enrolment request must match one of these strings exactly: the value is
// compared untrimmed and case counts, so "vct" or an empty value is refused.
const std::set<std::string> kEntryPoints = {"VCT", "PMTCT", "TB", "PITC", "INDEX_TESTING", "OTHER"};

// Turns a missing, empty or whitespace-only field into JSON null and trims the rest, so optional
// text in an enrolment is stored either as null or as real content.
Json nullWhenBlank(const Json& body, const std::string& key) {
    const std::string t = trim(text(body, key));
    return t.empty() ? Json() : Json(t);
}

// Walks the patient's enrolments and returns a copy of the first whose status is neither
// TRANSFERRED_OUT nor CLOSED. LTFU and DEAD therefore still count as active: they block a second
// enrolment in enrol and still show in the patient status reply. It takes a plain connection, so
// it serves both the write in enrol and the read behind patient-status.
std::optional<Json> activeEnrollment(Conn& c, Records& records, const std::string& patientId) {
    for (auto& e : listWhere(c, records, "hiv-enrollments", "patientId", patientId))
        if (text(e, "status") != "TRANSFERRED_OUT" && text(e, "status") != "CLOSED")
            return e;
    return std::nullopt;
}

// Checks the whole body first and only then opens the write, where the checks that depend on
// stored data run under locks. A malformed request is thus refused before any lock is taken.
Json enrol(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string art = trim(text(body, "artNumber"));
    const std::string since = trim(text(body, "enrollmentDate"));
    if (art.empty())
        throw HttpError::badRequest("Enter the ART number.", "MISSING_FIELDS");
    if (!isDate(since))
        throw HttpError::badRequest("Write the enrolment date as YYYY-MM-DD.", "INVALID_DATE");
    // The diagnosis date is optional: blank becomes null and skips the format check, while
    // anything else must be a proper date.
    const Json diagnosed = nullWhenBlank(body, "hivDiagnosisDate");
    if (!diagnosed.is_null() && !isDate(diagnosed.get<std::string>()))
        throw HttpError::badRequest("Write the diagnosis date as YYYY-MM-DD.", "INVALID_DATE");
    // The integer test comes first because get on a string or null would throw a JSON type error
    // instead of the bad-request reply. A stage sent as "2" in quotes or as 2.5 is refused.
    const Json& stage = body.value("whoStage", Json());
    if (!stage.is_number_integer() || stage.get<int>() < 1 || stage.get<int>() > 4)
        throw HttpError::badRequest("The WHO stage must be 1, 2, 3 or 4.", "INVALID_FIELD");
    const std::string entry = text(body, "entryPoint");
    if (!kEntryPoints.count(entry))
        throw HttpError::badRequest("Choose the entry point.", "INVALID_FIELD");
    return clinic.db.write([&](Tx& tx) {
        Json p = pat::requirePatient(tx, clinic.records, text(body, "patientId"));
        // The lock must come before the activeEnrollment check. Without it, two simultaneous
        // requests for one patient could both find no active enrolment and both create one. The
        // key uses the id of the loaded patient record.
        tx.lock("hiv-enrolment-of-patient:" + text(p, "id")); // enrolled once at a time
        if (activeEnrollment(tx, clinic.records, text(p, "id")))
            throw HttpError::conflict("This patient is already enrolled in HIV care.",
                                      "ALREADY_ENROLLED");
        // This second lock guards a different race: two different patients being given the same
        // number at once, which the patient lock cannot stop. Keep the order, patient first and
        // number second, in any code that takes both, since opposite orders can deadlock.
        tx.lock("art-number:" + art); // an ART number is given once
        ListQuery same;
        same.equals["artNumber"] = art;
        // The search has no status condition, so a number held by a transferred-out or closed
        // enrolment counts as taken too. One hit is enough, hence the limit of 1.
        if (!listFirst(tx, clinic.records, "hiv-enrollments", same, 1).empty())
            throw HttpError::conflict("Another patient already has this ART number.",
                                      "DUPLICATE_ART_NUMBER");
        // The site comes from the body when given and otherwise from the patient, or is null if
        // neither has one. TB coinfection is true only for a JSON true; the string "true" or the
        // number 1 gives false. The five lists start empty and are filled later through append.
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

// ---- Records of an enrolment: results, regimens, adherence and infections ----

std::string requiredDate(const Json& body, const char* key, const char* what) {
    // The date is trimmed before the check and returned trimmed, so stored dates compare correctly
    // as plain text in newestFirst.
    const std::string d = trim(text(body, key));
    if (!isDate(d))
        throw HttpError::badRequest(std::string("Write the ") + what + " as YYYY-MM-DD.",
                                    "INVALID_DATE");
    return d;
}

// A whole number of 0 or more; none when the key is missing or null and allowed to be.
std::optional<long long> count(const Json& body, const char* key, const char* what, bool required) {
    // A missing key and an explicit null are treated alike from here on.
    const Json& v = body.value(key, Json());
    if (v.is_null()) {
        if (required)
            throw HttpError::badRequest(std::string(what) + " is required.", "MISSING_FIELDS");
        return std::nullopt;
    }
    const auto n = amountOf(v);
    // Comparing with the floor refuses fractions such as 3.5. The upper bound of 1e12 keeps the
    // value well inside what a double holds exactly and what long long can take, so the cast below
    // loses nothing.
    if (!n || *n != std::floor(*n) || *n < 0 || *n > 1e12)
        throw HttpError::badRequest(std::string(what) + " must be a whole number of 0 or more.",
                                    "INVALID_FIELD");
    return static_cast<long long>(*n);
}

// Applies a change to the enrolment named in the body (or the path), in one write.
template <class F> Json changeEnrollment(Request& req, const std::string& id, F change) {
    ClinicContext& clinic = req.clinic();
    // Reading, changing and updating happen in one transaction. The callback edits a copy of the
    // whole enrolment, and if it throws, as the regimen checks do, the update is never reached and
    // the stored record stays as it was.
    return clinic.db.write([&](Tx& tx) {
        auto e = clinic.records.get(tx, "hiv-enrollments", id);
        if (!e)
            throw HttpError::notFound("The HIV enrolment was not found.");
        Json doc = *e;
        change(doc);
        return clinic.records.update(tx, "hiv-enrollments", id, doc);
    });
}

// Builds the fields shared by each result, regimen, adherence and infection item; callers add
// their own on top. The id, author and time are set here by the server, not taken from the body,
// and the site is null when the body has none.
Json entry(const Json& body, const Request& req) {
    return {{"id", crypto::uuid()},
            {"siteId", body.value("siteId", Json())},
            {"recordedBy", req.user().name},
            {"createdAt", nowIso()}};
}

void append(Json& doc, const char* list, const Json& item) {
    // Creates the list when it is absent or not an array, since push_back on another JSON type
    // would throw. Items go at the end, so the list order is the order of recording, which
    // newestFirst relies on.
    if (!doc.contains(list) || !doc[list].is_array())
        doc[list] = Json::array();
    doc[list].push_back(item);
}

// Newest first by the date key; the later record first on the same date.
std::vector<Json> newestFirst(const Json& doc, const char* list, const char* dateKey) {
    std::vector<Json> out = objects(doc, list);
    // Reversing first puts later records ahead, and the stable sort keeps that order for equal
    // dates. For A on 2024-01-05, B on 2024-01-05 and C on 2024-01-02, the reverse gives C, B, A
    // and the sort gives B, A, C.
    std::reverse(out.begin(), out.end());
    std::stable_sort(out.begin(), out.end(), [dateKey](const Json& a, const Json& b) {
        // Text comparison orders dates correctly because YYYY-MM-DD puts the largest unit first at
        // a fixed width.
        return text(a, dateKey) > text(b, dateKey);
    });
    return out;
}

Json addCd4(Request& req) {
    const Json body = req.jsonObject();
    Json item = entry(body, req);
    item["testDate"] = requiredDate(body, "testDate", "test date");
    // With required set to true, count either throws or returns a number, so the dereference never
    // meets an empty optional.
    item["cd4Count"] = *count(body, "cd4Count", "The CD4 count", true);
    return changeEnrollment(req, text(body, "enrollmentId"),
                            [&](Json& doc) { append(doc, "cd4", item); });
}

Json addViralLoad(Request& req) {
    const Json body = req.jsonObject();
    Json item = entry(body, req);
    item["testDate"] = requiredDate(body, "testDate", "test date");
    // Only a JSON true marks the result as undetectable; a missing key, null or the string "true"
    // means false.
    const bool undetectable = body.value("undetectable", Json(false)) == Json(true);
    item["undetectable"] = undetectable;
    const auto copies = count(body, "vlCopies", "The copies", false);
    // An undetectable result never carries a number: with undetectable true and vlCopies 20, null
    // is stored. The copies were still validated above, so a negative number is refused even then.
    // A detectable result without copies is also accepted and stored as null.
    item["vlCopies"] = undetectable || !copies ? Json() : Json(*copies);
    return changeEnrollment(req, text(body, "enrollmentId"),
                            [&](Json& doc) { append(doc, "vl", item); });
}

Json addAdherence(Request& req) {
    const Json body = req.jsonObject();
    Json item = entry(body, req);
    item["visitDate"] = requiredDate(body, "visitDate", "visit date");
    const long long dispensed = *count(body, "pillsDispensed", "The pills dispensed", true);
    // Leaving out the returned pills means none came back, which gives 100 percent for any
    // dispensed amount above 0.
    const long long returned =
        count(body, "pillsReturned", "The pills returned", false).value_or(0);
    // This check keeps the percentage between 0 and 100; returning more than was dispensed would
    // make it negative.
    if (returned > dispensed)
        throw HttpError::badRequest("More pills cannot be returned than were dispensed.",
                                    "INVALID_FIELD");
    item["pillsDispensed"] = dispensed;
    item["pillsReturned"] = returned;
    // A whole percentage is kept as a whole number, so it reads "90", not "90.0".
    const double pct = dispensed == 0 ? 0
                                      : round2(100.0 * static_cast<double>(dispensed - returned) /
                                               static_cast<double>(dispensed));
    // With 0 dispensed there is no percentage, so null is stored and the 0 above only avoids
    // dividing by zero. With 60 dispensed and 15 returned, 100 * 45 / 60 is 75 and is stored as an
    // integer; with 40 and 5 it is 87.5 and stays a decimal.
    item["adherencePct"] = dispensed == 0           ? Json()
                           : pct == std::floor(pct) ? Json(static_cast<long long>(pct))
                                                    : Json(pct);
    item["notes"] = text(body, "notes");
    return changeEnrollment(req, text(body, "enrollmentId"),
                            [&](Json& doc) { append(doc, "adherence", item); });
}

Json addInfection(Request& req) {
    const Json body = req.jsonObject();
    Json item = entry(body, req);
    item["visitDate"] = requiredDate(body, "visitDate", "visit date");
    const std::string name = trim(text(body, "oiName"));
    if (name.empty())
        throw HttpError::badRequest("Choose the opportunistic infection.", "MISSING_FIELDS");
    item["oiName"] = name;
    item["treatment"] = text(body, "treatment");
    return changeEnrollment(req, text(body, "enrollmentId"),
                            [&](Json& doc) { append(doc, "ois", item); });
}

const std::set<std::string> kLines = {"FIRST", "SECOND", "THIRD"};

// Returns a pointer into the document itself, so the caller can close the regimen in place. The
// pointer is valid only until the regimens array changes: adding an item may move the elements. A
// null result means that no regimen is open.
Json* runningRegimen(Json& doc) {
    if (!doc.contains("regimens") || !doc["regimens"].is_array())
        return nullptr;
    for (auto& r : doc["regimens"])
        if (r.is_object() && isBlank(r, "endDate"))
            return &r;
    return nullptr;
}

// Builds a regimen for both starting and switching; the key names are parameters because the two
// requests name the line and regimen differently. It throws on bad input before the caller opens
// its write.
Json regimenOf(const Json& body, const Request& req, const char* lineKey, const char* nameKey) {
    Json item = entry(body, req);
    const std::string line = text(body, lineKey);
    if (!kLines.count(line))
        throw HttpError::badRequest("The regimen line must be FIRST, SECOND or THIRD.",
                                    "INVALID_FIELD");
    const std::string name = trim(text(body, nameKey));
    if (name.empty())
        throw HttpError::badRequest("Choose the regimen.", "MISSING_FIELDS");
    item["regimenLine"] = line;
    item["regimenName"] = name;
    item["startDate"] = requiredDate(body, "startDate", "start date");
    // A blank end date is what marks a regimen as running, for runningRegimen and for the status
    // reply alike.
    item["endDate"] = nullptr;
    item["drugsJson"] = body.value("drugsJson", Json::array());
    return item;
}

Json startRegimen(Request& req) {
    const Json body = req.jsonObject();
    const Json item = regimenOf(body, req, "regimenLine", "regimenName");
    return changeEnrollment(req, text(body, "enrollmentId"), [&](Json& doc) {
        // Together with the switch below, this keeps at most one regimen open: a start needs none
        // running, and a switch closes the open one before adding the next.
        if (runningRegimen(doc))
            throw HttpError::conflict("A regimen is running: switch it instead.",
                                      "REGIMEN_RUNNING");
        append(doc, "regimens", item);
    });
}

Json switchRegimen(Request& req) {
    const Json body = req.jsonObject();
    const Json item = regimenOf(body, req, "newRegimenLine", "newRegimenName");
    const std::string reason = trim(text(body, "stopReason"));
    return changeEnrollment(req, text(body, "enrollmentId"), [&](Json& doc) {
        // The old regimen must be closed before the new one is appended, because the append can
        // reallocate the array and leave this pointer dangling. The old one ends on the day the
        // new one starts: a switch dated 2024-03-01 sets that as its end date, leaving no gap.
        Json* running = runningRegimen(doc);
        if (!running)
            throw HttpError::conflict("No regimen is running: start one instead.", "NO_REGIMEN");
        (*running)["endDate"] = item["startDate"];
        (*running)["stopReason"] = reason.empty() ? Json() : Json(reason);
        append(doc, "regimens", item);
    });
}

Json setStatus(Request& req) {
    const Json body = req.jsonObject();
    // CLOSED is not accepted here, although activeEnrollment recognises it. Of these values, only
    // TRANSFERRED_OUT frees the patient for a new enrolment.
    static const std::set<std::string> statuses = {"ACTIVE", "LTFU", "DEAD", "TRANSFERRED_OUT"};
    const std::string status = text(body, "status");
    if (!statuses.count(status))
        throw HttpError::badRequest("Choose the enrolment's status.", "INVALID_FIELD");
    return changeEnrollment(req, req.param("id"), [&](Json& doc) { doc["status"] = status; });
}

Json linkAnc(Request& req) {
    const Json body = req.jsonObject();
    const std::string anc = trim(text(body, "ancEnrollmentId"));
    if (anc.empty())
        throw HttpError::badRequest("Say which antenatal visit to link.", "MISSING_FIELDS");
    // One link is held per enrolment, so linking again replaces the earlier id.
    return changeEnrollment(req, req.param("id"), [&](Json& doc) { doc["ancEnrollmentId"] = anc; });
}

// The regimens offered by line.
Json formulary() {
    auto r = [](const char* name, const char* line, bool preferred, Json drugs) {
        return Json{{"name", name}, {"line", line}, {"preferred", preferred}, {"drugs", drugs}};
    };
    // A braced list of plain strings becomes a JSON array, even with two entries as in the last
    // row, because an object would need key and value pairs inside it. The line values match those
    // that regimenOf accepts.
    return {{"data", Json::array({r("TDF/3TC/DTG", "FIRST", true, {"TDF", "3TC", "DTG"}),
                                  r("TDF/3TC/EFV", "FIRST", false, {"TDF", "3TC", "EFV"}),
                                  r("ABC/3TC/DTG", "FIRST", false, {"ABC", "3TC", "DTG"}),
                                  r("AZT/3TC/ATV/r", "SECOND", true, {"AZT", "3TC", "ATV/r"}),
                                  r("AZT/3TC/LPV/r", "SECOND", false, {"AZT", "3TC", "LPV/r"}),
                                  r("DRV/r/DTG", "THIRD", true, {"DRV/r", "DTG"})})}};
}

// The status reply: the active enrolment with its latest results and running regimen.
Json patientStatus(const std::optional<Json>& e) {
    // Without an active enrolment the reply has just these two keys, with enrolled false and
    // enrollment null; the latest results and the lists are left out altogether.
    Json out = {{"enrolled", e.has_value()}, {"enrollment", e ? *e : Json()}};
    if (!e)
        return out;
    const auto cd4 = newestFirst(*e, "cd4", "testDate");
    const auto vl = newestFirst(*e, "vl", "testDate");
    const auto regimens = newestFirst(*e, "regimens", "startDate");
    // Latest goes by test date, not by when the result was entered, so an old result typed in
    // today does not displace a newer one. With no results the value is an empty object, not null.
    out["latestCd4"] = cd4.empty() ? Json::object() : cd4.front();
    out["latestVl"] = vl.empty() ? Json::object() : vl.front();
    out["currentRegimen"] = Json::object();
    for (const auto& r : regimens)
        if (isBlank(r, "endDate")) {
            // The list is newest first, so the first open regimen found is the one with the latest
            // start date. If all have ended, the empty object set above remains.
            out["currentRegimen"] = r;
            break;
        }
    out["regimens"] = regimens;
    out["adherence"] = newestFirst(*e, "adherence", "visitDate");
    return out;
}

Json withPatient(Conn& c, Records& records, Json e) {
    // The enrolment is taken by value, so the patient summary goes into the reply only and is not
    // stored. If the patient record is not found, the key is simply left out.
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
        // The patient id and ART number are also the keys by which activeEnrollment and enrol look
        // up enrolments.
        e.filters = {{"patientId", "patientId"}, {"artNumber", "artNumber"}, {"status", "status"}};
        e.search = {"artNumber"};
        e.label = "HIV enrolment";
        r.declare(e);
    }

    void routes(Router& r, ServiceContext&) override {
        // The same role rule is passed to each route below, the formulary included; a new route
        // needs it passed as well.
        const auto clinical = RouteAccess::onlyRoles(groups::clinical());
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
                // The lookup of the patient runs on the same connection, inside the same read as
                // the enrolment.
                return withPatient(c, clinic.records, *e);
            }));
        });
        // The id in this path is a patient's, unlike the enrolment routes, where it is the
        // enrolment's. An unknown patient is handled by requirePatient first, so that case is kept
        // apart from a known patient who is not enrolled.
        r.get("/api/hiv/patient-status/:id", clinical, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                pat::requirePatient(c, clinic.records, q.param("id"));
                return patientStatus(activeEnrollment(c, clinic.records, q.param("id")));
            }));
        });
        // This and link-anc take the enrolment id from the path, while the regimen and result
        // routes below read enrollmentId from the body.
        r.patch("/api/hiv/enrollments/:id", clinical,
                [](Request& q) { return Response(setStatus(q)); });
        r.post("/api/hiv/enrollments/:id/link-anc", clinical,
               [](Request& q) { return Response(linkAnc(q)); });
        r.get("/api/hiv/formulary", clinical, [](Request&) { return Response(formulary()); });
        r.post("/api/hiv/regimens", clinical,
               [](Request& q) { return Response(startRegimen(q), 201); });
        r.post("/api/hiv/regimens/switch", clinical,
               [](Request& q) { return Response(switchRegimen(q), 201); });
        r.post("/api/hiv/oi", clinical, [](Request& q) { return Response(addInfection(q), 201); });
        r.post("/api/hiv/adherence", clinical,
               [](Request& q) { return Response(addAdherence(q), 201); });
        r.post("/api/hiv/viral-load", clinical,
               [](Request& q) { return Response(addViralLoad(q), 201); });
        r.post("/api/hiv/cd4", clinical, [](Request& q) { return Response(addCd4(q), 201); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::HivModule)
