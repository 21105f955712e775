// The mortuary register: admissions, post-mortem requests and findings, the release with its
// storage fee, the long-stay alerts; and the short patient search the admission links with.
#include "core/module.h"
#include "modules/patients/patients_common.h"
#include "modules/theatre/theatre_common.h"

#include <ctime>
#include <iterator>
#include <variant>

namespace svc {
namespace {

// Keeps the register of bodies held in the mortuary, from admission through an optional
// post-mortem to the release and its fee. An admission's status ties the steps together: it starts
// as ADMITTED, moves to PM_REQUESTED and PM_DONE with the post-mortem, and ends as RELEASED.
// Post-mortems and releases are separate records that point back by admissionId, and each step
// changes its own record and the admission in one transaction. Days are counted live until the
// release freezes them. Single admissions are read as full documents, while the list and the
// alerts use a lighter row form with the same day count and limit.
const char* kAdmissions = "mortuary-admissions";
const char* kPm = "mortuary-pm-requests";
const char* kReleases = "mortuary-releases";
const char* kSettings = "mortuary-settings";
const char* kSettingsId = "mortuary";

// Returns the stored settings, or defaults that are not written back. The defaults repeat the
// values in seed, and 14 also appears in longStay and longStayDays, so a changed default has to be
// changed in all of these places.
Json settingsOf(Conn& c, Records& records) {
    if (auto s = records.get(c, kSettings, kSettingsId))
        return *s;
    return {{"id", kSettingsId}, {"dailyStorageFeeUgx", 20000}, {"longStayDays", 14}};
}

// Falls back from admittedAt to createdAt and then to the current time, so a record without a
// readable date counts as just admitted and raises no alert.
long long admittedMs(const Json& a) {
    auto ms = parseIso(text(a, "admittedAt"));
    if (!ms)
        ms = parseIso(text(a, "createdAt"));
    return ms.value_or(nowEpochMs());
}

// Days kept: frozen at the release, else counted to now.
long long daysOf(const Json& a) {
    // A released record without a numeric storageDays does not stop here and is counted like an
    // open one.
    if (text(a, "status") == "RELEASED" && a.contains("storageDays") &&
        a["storageDays"].is_number())
        return a["storageDays"].get<long long>();
    return theatre::daysSince(admittedMs(a));
}

// The limit itself is still allowed: with longStayDays at 14, day 14 gives no alert and day 15
// does. A released body never gives one.
bool longStay(const Json& a, const Json& settings) {
    const long long limit = wholeOf(settings.value("longStayDays", Json(14))).value_or(14);
    return text(a, "status") != "RELEASED" && daysOf(a) > limit;
}

// Loads the admission or ends the request with a not-found error. Writers call it with their own
// transaction, so the status they then test is read in the transaction that changes it.
Json requireAdmission(Conn& c, Records& records, const std::string& id) {
    auto a = records.get(c, kAdmissions, id);
    if (!a)
        throw HttpError::notFound("The mortuary admission was not found.");
    return *a;
}

// Finds the record of another collection that belongs to an admission, or nothing. If several
// match, the last one in the order of listWhere is used.
std::optional<Json> firstWhere(Conn& c, Records& records, const char* collection,
                               const std::string& admissionId) {
    auto found = listWhere(c, records, collection, "admissionId", admissionId);
    if (found.empty())
        return std::nullopt;
    return found.back();
}

// Takes the admission by value because the fields added here are computed for the reply and must
// not end up in the stored record.
Json detail(Conn& c, Records& records, Json a) {
    const Json settings = settingsOf(c, records);
    a["daysInMortuary"] = daysOf(a);
    a["longStayAlert"] = longStay(a, settings);
    // Both keys are set to null first, so a reply always has them even when there is no
    // post-mortem or release.
    a["pmRequest"] = nullptr;
    a["release"] = nullptr;
    if (auto pm = firstWhere(c, records, kPm, text(a, "id")))
        a["pmRequest"] = *pm;
    if (auto rel = firstWhere(c, records, kReleases, text(a, "id")))
        a["release"] = *rel;
    return a;
}

// Checks the whole body before opening the transaction, so a refused admission uses up no
// reference number. Only the patient link has to be checked inside it.
Json admit(Request& q) {
    Json body = q.jsonObject();
    const std::string name = trim(text(body, "patientName"));
    if (name.empty())
        throw HttpError::badRequest("Enter the full name of the deceased.", "VALIDATION");
    // The age is optional and stays null when unknown. Both bounds are inclusive, so 0 serves for
    // an infant, 150 passes and 151 is refused.
    Json age = body.value("age", Json());
    if (!age.is_null()) {
        const auto years = wholeOf(age);
        if (!years || *years < 0 || *years > 150)
            throw HttpError::badRequest("The age must be a whole number of years.", "VALIDATION");
        age = *years;
    }
    const std::string gender = text(body, "gender").empty() ? "UNKNOWN" : text(body, "gender");
    if (gender != "MALE" && gender != "FEMALE" && gender != "UNKNOWN")
        throw HttpError::badRequest("Choose male, female or unknown.", "INVALID_FIELD");
    Json death = body.value("timeOfDeath", Json());
    if (!death.is_null()) {
        const auto ms = parseIso(text(body, "timeOfDeath"));
        if (!ms)
            throw HttpError::badRequest("The time of death is not a date and time.", "VALIDATION");
        // Allows one minute of difference between clocks: a time 30 seconds ahead is accepted, one
        // two minutes ahead is refused.
        if (*ms > nowEpochMs() + 60000)
            throw HttpError::badRequest("The time of death cannot be in the future.", "VALIDATION");
        // Rewritten from the parsed instant, so stored times share one form however the client
        // wrote them.
        death = isoFromEpochMs(*ms);
    }
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        // The link to a patient record is optional, since a body may be admitted without one. An
        // id that is given must belong to an existing patient, and the id stored is the one from
        // that record.
        Json patientId = nullptr;
        if (!text(body, "patientId").empty())
            patientId = pat::requirePatient(tx, clinic.records, text(body, "patientId"))["id"];
        // Read once, so the year in the reference and the admittedAt below come from the same
        // moment, even around New Year.
        const std::string now = nowIso();
        const std::string year = now.substr(0, 4);
        // The counter's key contains the year, so numbering is separate for each year. It is drawn
        // through tx together with the admission that uses it.
        const std::string ref =
            "MORT-" + year + "-" + pat::padded(pat::nextNumber(tx, "mortuary-" + year), 4);
        // A site named in the body wins over the caller's own; blanks count as not given.
        const std::string site =
            trim(text(body, "siteId")).empty() ? q.user().siteId : trim(text(body, "siteId"));
        Json doc = {{"referenceNo", ref},
                    {"patientName", name},
                    {"age", age},
                    {"gender", gender},
                    {"timeOfDeath", death},
                    {"causeOfDeathProvisional", text(body, "causeOfDeathProvisional")},
                    {"nextOfKinName", text(body, "nextOfKinName")},
                    {"nextOfKinPhone", text(body, "nextOfKinPhone")},
                    {"nextOfKinPhone2", text(body, "nextOfKinPhone2")},
                    {"notes", text(body, "notes")},
                    {"patientId", patientId},
                    {"status", "ADMITTED"},
                    {"admittedAt", now},
                    {"admittedByName", q.user().name},
                    {"siteId", site}};
        // Replies through detail, so a new admission has the same shape as one fetched by its id.
        return detail(tx, clinic.records, clinic.records.create(tx, kAdmissions, doc, &q.user()));
    });
}

// An admission as the register and the alerts read it, taken from the stored record by the
// database itself, so a large register is listed without parsing every document.
struct Entry {
    std::string id, createdAt;
    // Positions matter here: every at(n) in this file relies on the order of kEntryKeys.
    Json v; // the values of kEntryKeys, in order
    // Gives null for a position that is missing and for a row whose values did not parse into an
    // array, so readers need no checks of their own. The null is static because a reference is
    // returned.
    const Json& at(std::size_t i) const {
        static const Json none;
        return v.is_array() && i < v.size() ? v[i] : none;
    }
    std::string status() const { return at(1).is_string() ? at(1).get<std::string>() : ""; }
    // The counterpart of daysOf for the short row form: released bodies show their frozen days,
    // others are counted to now. A change to the rule in one has to be made in the other as well.
    long long days() const {
        if (status() == "RELEASED" && at(6).is_number_integer())
            return at(6).get<long long>();
        // Position 5 is admittedAt; the creation time of the row stands in when the document has
        // no such text.
        auto ms = parseIso(at(5).is_string() ? at(5).get<std::string>() : createdAt);
        return theatre::daysSince(ms.value_or(nowEpochMs()));
    }
};
// The order is a contract with the at(n) calls: 0 is referenceNo, 1 status, 5 admittedAt, 6
// storageDays, 8 and 9 the two phones. Add new keys at the end, because inserting one shifts every
// later position without any compile error.
const char* kEntryKeys[] = {
    "referenceNo", "status",      "patientName", "gender",         "age",
    "admittedAt",  "storageDays", "patientId",   "nextOfKinPhone", "nextOfKinPhone2"};

// Newest first.
void eachAdmission(Conn& c, const std::function<void(const Entry&)>& each) {
    // The dialect builds the expression that picks the fields, so the statement fits whichever
    // database is in use. seq gives the order, so admissions with equal times still have a fixed
    // place.
    const std::string sql =
        "SELECT id, created_at, " +
        c.dialect().fields(c.dialect().doc(),
                           std::vector<std::string>(std::begin(kEntryKeys), std::end(kEntryKeys))) +
        " FROM records WHERE collection = ? ORDER BY seq DESC";
    c.each(sql, {std::string(kAdmissions)}, [&](const Row& r) {
        // Parsing with exceptions switched off yields a discarded value for bad text. That is not
        // an array, so such a row reads as nulls and does not break the whole list.
        each(Entry{r.text(0), r.text(1), Json::parse(r.text(2), nullptr, false)});
    });
}

// Gives the limit alone, so the list and the alerts can work it out once and compare each row with
// it. A value that is not a whole number counts as 14.
long long longStayDays(const Json& settings) {
    return wholeOf(settings.value("longStayDays", Json(14))).value_or(14);
}

Json listAdmissions(Request& q) {
    ClinicContext& clinic = q.clinic();
    const std::string status = q.queryValue("status").value_or("");
    const std::string from = q.queryValue("from").value_or("");
    const std::string to = q.queryValue("to").value_or("");
    // Both dates are optional, but one that is given must be well formed, because the filter below
    // compares them as plain text.
    for (const auto& d : {from, to})
        if (!d.empty() && !isDate(d))
            throw HttpError::badRequest("Dates are written YYYY-MM-DD.", "INVALID_FIELD");
    return clinic.db.read([&](Conn& c) {
        // Read once before the rows, so every row of a reply is judged by the same limit.
        const long long limit = longStayDays(settingsOf(c, clinic.records));
        Json data = Json::array();
        eachAdmission(c, [&](const Entry& a) {
            if (!status.empty() && a.status() != status)
                return;
            // The admission date is parsed only when a date filter is set.
            if (!from.empty() || !to.empty()) {
                const auto ms =
                    parseIso(a.at(5).is_string() ? a.at(5).get<std::string>() : a.createdAt);
                // An unreadable date is treated as the start of 1970. Such a row drops out when a
                // recent from is given but stays in when only to is set.
                const std::string day = localDate(ms.value_or(0));
                // YYYY-MM-DD text sorts in date order, so string comparison is enough. Both ends
                // are included: from 2031-04-01 to 2031-04-30 covers the whole of April.
                if ((!from.empty() && day < from) || (!to.empty() && day > to))
                    return;
            }
            const long long days = a.days();
            data.push_back({{"id", a.id},
                            {"reference_no", a.at(0)},
                            {"status", a.at(1)},
                            {"patient_name", a.at(2)},
                            {"gender", a.at(3)},
                            {"age", a.at(4)},
                            {"created_at", a.createdAt},
                            {"patient_id", a.at(7)},
                            {"longStayAlert", a.status() != "RELEASED" && days > limit},
                            {"daysInMortuary", days}});
        });
        // The total is the number of rows left after the filters; there is no paging here.
        return Json{{"data", data}, {"total", data.size()}};
    });
}

Json alerts(Request& q) {
    ClinicContext& clinic = q.clinic();
    return clinic.db.read([&](Conn& c) {
        const long long limit = longStayDays(settingsOf(c, clinic.records));
        Json data = Json::array();
        eachAdmission(c, [&](const Entry& a) {
            if (a.status() == "RELEASED")
                return;
            // Uses the same strict limit as the list's longStayAlert flag, so a body shows up here
            // exactly when that flag would be true for it.
            const long long days = a.days();
            if (days <= limit)
                return;
            // The second phone is offered only when the first is missing or blank, so the alert
            // has a number to call if either was recorded.
            const bool first = a.at(8).is_string() && !trim(a.at(8).get<std::string>()).empty();
            data.push_back({{"id", a.id},
                            {"reference_no", a.at(0)},
                            {"patient_name", a.at(2)},
                            {"days_in_mortuary", days},
                            {"next_of_kin_phone", first ? a.at(8) : a.at(9)},
                            {"status", a.at(1)}});
        });
        return Json{{"data", data}, {"total", data.size()}};
    });
}

Json requestPm(Request& q) {
    const Json body = q.jsonObject();
    // A request without a type counts as clinical; any other value must match exactly.
    const std::string type = text(body, "pmType").empty() ? "CLINICAL" : text(body, "pmType");
    if (type != "CLINICAL" && type != "MEDICO_LEGAL")
        throw HttpError::badRequest("Choose a clinical or a medico-legal post-mortem.",
                                    "INVALID_FIELD");
    // The date may be left out or null, for a post-mortem that is not scheduled yet.
    const Json scheduled = body.value("scheduledDate", Json());
    if (!scheduled.is_null() && !isDate(text(body, "scheduledDate")))
        throw HttpError::badRequest("The scheduled date is written YYYY-MM-DD.", "VALIDATION");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json a = requireAdmission(tx, clinic.records, text(body, "admissionId"));
        // ADMITTED is the only status that passes, so an admission with a requested or finished
        // post-mortem is refused, as is a released body.
        if (text(a, "status") != "ADMITTED")
            throw HttpError::conflict("A post-mortem is requested once, before the release.",
                                      "BAD_STATUS");
        Json doctor = nullptr;
        if (!text(body, "pmDoctorUserId").empty()) {
            // An empty name is how an unknown user shows up, so the lookup also serves as the
            // check that the doctor exists.
            if (theatre::staffName(tx, text(body, "pmDoctorUserId")).empty())
                throw HttpError::badRequest("The post-mortem doctor was not found.", "VALIDATION");
            doctor = text(body, "pmDoctorUserId");
        }
        // The site is copied from the admission and not from the caller, so the request stays with
        // the site of the body.
        Json pm = clinic.records.create(
            tx, kPm,
            {{"admissionId", a["id"]},
             {"pmType", type},
             {"requestedBy", text(body, "requestedBy")},
             {"scheduledDate", scheduled},
             {"pmDoctorUserId", doctor},
             {"pmDoctorName",
              doctor.is_null() ? Json() : Json(theatre::staffName(tx, doctor.get<std::string>()))},
             {"findingsText", ""},
             {"completed", false},
             {"completedAt", nullptr},
             {"siteId", a.value("siteId", Json())}},
            &q.user());
        // This status change is what makes a second request fail the ADMITTED check above, so it
        // has to share the transaction with the new record.
        clinic.records.update(tx, kAdmissions, text(a, "id"), {{"status", "PM_REQUESTED"}});
        return pm;
    });
}

Json saveFindings(Request& q) {
    const Json body = q.jsonObject();
    // Left out, it means false; sent as null it is not a boolean and is refused. The reference
    // keeps the temporary alive for the lambda below.
    const Json& done = body.value("completed", Json(false));
    if (!done.is_boolean())
        throw HttpError::badRequest("Say whether the post-mortem is completed.", "INVALID_FIELD");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto pm = clinic.records.get(tx, kPm, q.param("id"));
        if (!pm)
            throw HttpError::notFound("The post-mortem request was not found.");
        // The status sits on the admission and not on the post-mortem, so it must be loaded to
        // keep findings from changing after the release.
        const Json a = requireAdmission(tx, clinic.records, text(*pm, "admissionId"));
        if (text(a, "status") == "RELEASED")
            throw HttpError::conflict("The body has been released.", "BAD_STATUS");
        // Each save replaces the findings as a whole, so the client has to send the full text and
        // not just an addition.
        Json patch = {{"findingsText", text(body, "findingsText")}};
        // A completed post-mortem stays completed: a later draft only edits the findings.
        if (done == true && pm->value("completed", false) != true) {
            // Reached only on the first completion, so later edits do not change the time or the
            // name, and the admission moves to PM_DONE once.
            patch["completed"] = true;
            patch["completedAt"] = nowIso();
            patch["completedByName"] = q.user().name;
            clinic.records.update(tx, kAdmissions, text(a, "id"), {{"status", "PM_DONE"}});
        }
        return clinic.records.update(tx, kPm, q.param("id"), patch);
    });
}

Json release(Request& q) {
    const Json body = q.jsonObject();
    const std::string name = text(body, "releasedToName");
    if (trim(name).empty())
        throw HttpError::badRequest("Enter the name of the person collecting the body.",
                                    "VALIDATION");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json a = requireAdmission(tx, clinic.records, text(body, "admissionId"));
        // Checks the status and also looks for a release record, so either one is enough to stop a
        // second release and a second fee.
        if (text(a, "status") == "RELEASED" ||
            firstWhere(tx, clinic.records, kReleases, text(a, "id")))
            throw HttpError::conflict("This body has already been released.", "ALREADY_RELEASED");
        const Json settings = settingsOf(tx, clinic.records);
        // Computed once and used for the fee, the release record and the admission, so the three
        // cannot disagree if midnight passes in between.
        const long long days = theatre::daysSince(admittedMs(a));
        // Settings without a readable fee charge 0. The default of 20000 applies only when there
        // is no settings record at all.
        const double fee = amountOf(settings.value("dailyStorageFeeUgx", Json(0))).value_or(0);
        // Stores the days and the daily rate beside the result, so the fee can still be explained
        // after the rate changes: 5 days at 20000 give 100000.
        Json rel =
            clinic.records.create(tx, kReleases,
                                  {{"admissionId", a["id"]},
                                   {"releasedToName", name},
                                   {"releasedToRelationship", text(body, "releasedToRelationship")},
                                   {"idNumber", text(body, "idNumber")},
                                   {"burialPermitNo", text(body, "burialPermitNo")},
                                   {"releasedAt", nowIso()},
                                   {"releasedByName", q.user().name},
                                   {"storageDays", days},
                                   {"dailyFeeUgx", fee},
                                   {"storageFeesUgx", round2(fee * static_cast<double>(days))},
                                   {"siteId", a.value("siteId", Json())}},
                                  &q.user());
        // Copies the days onto the admission, where daysOf and Entry::days look for them. Without
        // this copy the count would go on growing after the release.
        clinic.records.update(
            tx, kAdmissions, text(a, "id"),
            {{"status", "RELEASED"}, {"storageDays", days}, {"releasedAt", rel["releasedAt"]}});
        return rel;
    });
}

// Declares the four collections, seeds the settings and maps the routes to the functions above.
class MortuaryModule : public Module {
public:
    std::string name() const override { return "mortuary"; }

    void collections(Records& r) override {
        Collection a;
        a.name = kAdmissions;
        a.label = "mortuary admission";
        a.filters = {{"status", "status"}, {"patientId", "patientId"}};
        r.declare(a);
        // Post-mortems and releases are declared alike, each with admissionId as a filter, the
        // field firstWhere looks them up by.
        for (const auto& [name, label] :
             {std::pair{kPm, "post-mortem request"}, std::pair{kReleases, "release"}}) {
            Collection c;
            c.name = name;
            c.label = label;
            c.filters = {{"admissionId", "admissionId"}};
            r.declare(c);
        }
        Collection s;
        s.name = kSettings;
        s.label = "mortuary settings";
        r.declare(s);
    }

    // Creates the settings record under the fixed id that settingsOf asks for; under any other id
    // the stored values would never be read.
    void seed(ClinicContext& clinic) override {
        clinic.records.create(
            kSettings, {{"id", kSettingsId}, {"dailyStorageFeeUgx", 20000}, {"longStayDays", 14}});
    }

    void routes(Router& r, ServiceContext& service) override {
        const auto section = RouteAccess::inSection("mortuary");
        r.get("/api/mortuary/admissions", section,
              [](Request& q) { return Response(listAdmissions(q)); });
        r.post("/api/mortuary/admissions", section,
               [](Request& q) { return Response(admit(q), 201); });
        r.get("/api/mortuary/admissions/:id", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            // The admission and its related records are read in one database read, with the
            // not-found check ahead of the rest.
            return Response(clinic.db.read([&](Conn& c) {
                return detail(c, clinic.records,
                              requireAdmission(c, clinic.records, q.param("id")));
            }));
        });
        r.get("/api/mortuary/alerts", section, [](Request& q) { return Response(alerts(q)); });
        r.post("/api/mortuary/pm-requests", section,
               [](Request& q) { return Response(requestPm(q), 201); });
        r.patch("/api/mortuary/pm-requests/:id", section,
                [](Request& q) { return Response(saveFindings(q)); });
        r.post("/api/mortuary/releases", section,
               [](Request& q) { return Response(release(q), 201); });
        // The flag is read when routes are set up, so without it the test route is not registered
        // at all.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            // Suites move an admission back in time to see the long-stay rules.
            r.post("/api/test/mortuary/admissions/:id/admitted-days-ago", RouteAccess::user(),
                   [](Request& q) {
                       const auto days = wholeOf(q.jsonObject().value("days", Json()));
                       if (!days)
                           throw HttpError::badRequest("Give the days.", "VALIDATION");
                       // Moves admittedAt, the date admittedMs tries first, back by whole days of
                       // 86400000 ms. With the limit at 14, giving 20 days makes an unreleased
                       // admission show up in the alerts.
                       return Response(q.clinic().records.update(
                           kAdmissions, q.param("id"),
                           {{"admittedAt", isoFromEpochMs(nowEpochMs() - *days * 86400000LL)}}));
                   });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::MortuaryModule)
