// Physiotherapy: referrals made from a visit, treatment sessions (billed to the visit's open
// invoice when the site sets a session fee), the discharge with its outcome, and the report.
#include "core/module.h"
#include "modules/billing/invoice_store.h"
#include "modules/patients/patients_common.h"
#include "modules/theatre/theatre_common.h"

#include <map>

namespace svc {
namespace {

// Both constants name a collection in collections() and in the record calls below, so a changed
// value would point all of them at a different set of stored records.
const char* kReferrals = "physio-referrals";
const char* kSessions = "physio-sessions";

// Turns a missing referral into a 404, so callers can use the result without testing it.
Json requireReferral(Conn& c, Records& records, const std::string& id) {
    auto r = records.get(c, kReferrals, id);
    if (!r)
        throw HttpError::notFound("The physiotherapy referral was not found.");
    return *r;
}

// Matches on the session's referralId, the one field the sessions collection declares as a filter.
std::vector<Json> sessionsOf(Conn& c, Records& records, const std::string& referralId) {
    return listWhere(c, records, kSessions, "referralId", referralId);
}

// Takes the referral by value and adds the sessions and their count to that copy, so neither is
// written back to the stored record. A referral that has just been created comes back with a count
// of 0 and an empty list.
Json detail(Conn& c, Records& records, Json r) {
    Json list = Json::array();
    for (auto& s : sessionsOf(c, records, text(r, "id")))
        list.push_back(std::move(s));
    r["sessionCount"] = list.size();
    r["sessions"] = list;
    return r;
}

// The site's fee for a session; 0 when the site sets none.
double sessionFee(Conn& c, Records& records, const std::string& siteId) {
    // A missing site, settings that are not an object and a fee that cannot be read as an amount
    // end the same way, with 0. recordSession then bills nothing instead of refusing the session.
    auto site = records.get(c, "sites", siteId);
    if (!site)
        return 0;
    const Json settings = site->value("settings", Json::object());
    if (!settings.is_object())
        return 0;
    return amountOf(settings.value("physioSessionFeeUgx", Json(0))).value_or(0);
}

// Checks the diagnosis before opening the write, then resolves patient, visit and site inside it,
// so that the checks and the new record share one transaction.
Json refer(Request& q) {
    const Json body = q.jsonObject();
    const std::string diagnosis = trim(text(body, "diagnosis"));
    if (diagnosis.empty())
        throw HttpError::badRequest("Enter the diagnosis the patient is referred for.",
                                    "VALIDATION");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json p = pat::requirePatient(tx, clinic.records, text(body, "patientId"));
        // The visit is optional. Without one the referral keeps a null visitId, which leaves
        // recordSession no visit whose invoice could be billed.
        Json visitId = nullptr;
        std::string site = trim(text(body, "siteId"));
        if (!text(body, "visitId").empty()) {
            auto v = clinic.records.get(tx, "visits", text(body, "visitId"));
            // A visit of another patient gets the same answer as a missing one. Without this
            // check, session fees could land on the invoice of somebody else's visit.
            if (!v || text(*v, "patientId") != text(p, "id"))
                throw HttpError::badRequest("The visit was not found for this patient.",
                                            "VALIDATION");
            visitId = (*v)["id"];
            // The site is taken from the request first, then from the visit, then from the caller.
            // It matters later, because the referral's site decides the session fee.
            if (site.empty())
                site = text(*v, "siteId");
        }
        if (site.empty())
            site = q.user().siteId;
        // Patient name and code are copied in, so lists and the report can show them without
        // loading the patient. The referral starts PENDING; recordSession moves it to ACTIVE and
        // discharge to DISCHARGED.
        Json doc = {{"patientId", p["id"]},
                    {"patientName", pat::fullName(p)},
                    {"patientCode", p.value("patientCode", Json())},
                    {"visitId", visitId},
                    {"diagnosis", diagnosis},
                    {"treatmentGoal", text(body, "treatmentGoal")},
                    {"status", "PENDING"},
                    {"referredById", q.user().userId},
                    {"referredByName", q.user().name},
                    {"dischargeOutcome", nullptr},
                    {"dischargeSummary", nullptr},
                    {"siteId", site}};
        return detail(tx, clinic.records, clinic.records.create(tx, kReferrals, doc, &q.user()));
    });
}

Json listReferrals(Request& q) {
    ClinicContext& clinic = q.clinic();
    const ListQuery lq = ListQuery::fromQuery(clinic.records.collection(kReferrals), q.query);
    return clinic.db.read([&](Conn& c) {
        auto found = clinic.records.list(c, kReferrals, lq);
        // The page's referrals' sessions, counted from the index.
        std::vector<std::string> ids;
        for (const auto& r : found.items)
            ids.push_back(text(r, "id"));
        // One count call covers the ids of the whole page, so the list does not load each
        // referral's sessions as detail does.
        auto counts = clinic.records.countEach(c, kSessions, "referralId", ids);
        Json data = Json::array();
        for (auto& r : found.items) {
            r["sessionCount"] = static_cast<long long>(counts[text(r, "id")]);
            data.push_back(std::move(r));
        }
        return Json{{"data", data}, {"total", found.total}, {"totalCapped", found.totalCapped}};
    });
}

// Ends a referral. Status and outcome are checked before the write opens; the referral's current
// state is checked inside it, where the update happens.
Json discharge(Request& q) {
    const Json body = q.jsonObject();
    if (text(body, "status") != "DISCHARGED")
        throw HttpError::badRequest("A referral is only changed by discharging the patient.",
                                    "INVALID_FIELD");
    const std::string outcome = text(body, "dischargeOutcome");
    if (outcome != "IMPROVED" && outcome != "RESOLVED" && outcome != "TRANSFERRED" &&
        outcome != "DEFAULTED")
        throw HttpError::badRequest("Choose the outcome of the treatment.", "INVALID_FIELD");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json r = requireReferral(tx, clinic.records, q.param("id"));
        // A second discharge is refused, which keeps the first outcome, summary and time from
        // being overwritten. A referral that is still PENDING passes, so a patient can be
        // discharged without any session.
        if (text(r, "status") == "DISCHARGED")
            throw HttpError::conflict("The patient has already been discharged from physio.",
                                      "ALREADY_DISCHARGED");
        return detail(tx, clinic.records,
                      clinic.records.update(tx, kReferrals, q.param("id"),
                                            {{"status", "DISCHARGED"},
                                             {"dischargeOutcome", outcome},
                                             {"dischargeSummary", text(body, "dischargeSummary")},
                                             {"dischargedAt", nowIso()},
                                             {"dischargedByName", q.user().name}}));
    });
}

// Validates the session's values first, then in one write checks the referral, adds the fee to the
// visit's invoice, stores the session and activates the referral. The session is created after the
// invoice line because it stores that line's id.
Json recordSession(Request& q) {
    const Json body = q.jsonObject();
    // An absent score and an explicit null both mean not recorded. Both ends of the range count: 0
    // and 10 pass, 11 and -1 are refused.
    const Json pain = body.value("painScore", Json());
    if (!pain.is_null()) {
        const auto v = wholeOf(pain);
        if (!v || *v < 0 || *v > 10)
            throw HttpError::badRequest("The pain score is a whole number from 0 to 10.",
                                        "VALIDATION");
    }
    // Optional like the pain score, but 0 is refused: a session without a known length is sent
    // without a duration.
    const Json duration = body.value("durationMins", Json());
    if (!duration.is_null()) {
        const auto v = wholeOf(duration);
        if (!v || *v < 1)
            throw HttpError::badRequest("The duration is a whole number of minutes above 0.",
                                        "VALIDATION");
    }
    // Without a date the session gets today's, as a local date rather than the UTC one.
    std::string date = text(body, "sessionDate");
    if (date.empty())
        date = localDate(nowEpochMs());
    if (!parseIso(date))
        throw HttpError::badRequest("The session date is written YYYY-MM-DD.", "VALIDATION");
    // The default covers a missing key and the next test an explicit null; both are stored as an
    // empty list, so readers find an array.
    Json modalities = body.value("modalitiesJson", Json::array());
    if (modalities.is_null())
        modalities = Json::array();
    if (!modalities.is_array())
        throw HttpError::badRequest("The modalities must be a list.", "INVALID_FIELD");
    for (const auto& m : modalities)
        if (!m.is_string())
            throw HttpError::badRequest("The modalities must be a list of names.", "INVALID_FIELD");
    ClinicContext& clinic = q.clinic();
    Records& records = clinic.records;
    return clinic.db.write([&](Tx& tx) {
        const Json r = requireReferral(tx, records, text(body, "referralId"));
        // Checked in the same write that stores the session. A discharged referral takes no
        // further sessions, and nothing has been billed at this point.
        if (text(r, "status") == "DISCHARGED")
            throw HttpError::conflict("The patient has been discharged from physio.",
                                      "ALREADY_DISCHARGED");
        // The session may carry another site than its referral. That affects the stored siteId but
        // not the fee, which is looked up by the referral's site.
        const std::string site =
            text(body, "siteId").empty() ? text(r, "siteId") : text(body, "siteId");
        // The dereferenced wholeOf results rely on the range checks above, which have already
        // refused a value that is not a whole number. The invoice item id starts null and is
        // filled in below if a line is billed.
        Json doc = {{"referralId", r["id"]},
                    {"patientId", r.value("patientId", Json())},
                    {"sessionDate", date},
                    {"durationMins", duration.is_null() ? Json() : Json(*wholeOf(duration))},
                    {"painScore", pain.is_null() ? Json() : Json(*wholeOf(pain))},
                    {"modalitiesJson", modalities},
                    {"progressNotes", body.value("progressNotes", Json())},
                    {"nextSessionNotes", body.value("nextSessionNotes", Json())},
                    {"recordedById", q.user().userId},
                    {"recordedByName", q.user().name},
                    {"billingInvoiceItemId", nullptr},
                    {"siteId", site}};
        // The referral's site charges for its sessions, whoever records them.
        const double fee = sessionFee(tx, records, text(r, "siteId"));
        // Billing needs both a fee above 0 and an open invoice for the visit. If either is lacking
        // the session is still recorded, with a null billingInvoiceItemId; no invoice is raised
        // here.
        if (fee > 0)
            if (auto inv = invoices::openInvoiceOfVisit(tx, records, text(r, "visitId"))) {
                Json line =
                    invoices::makeLine("Physiotherapy session", fee, 1, q.user().name,
                                       {{"source", "PHYSIO"}, {"physioReferralId", r["id"]}});
                invoices::appendLines(tx, records, text(*inv, "id"), {line});
                // The line already has its id from makeLine, so the link can be set before the
                // session is stored and no second update is needed.
                doc["billingInvoiceItemId"] = line["id"];
            }
        Json made = records.create(tx, kSessions, doc, &q.user());
        // The first session starts the treatment. Later ones find the referral ACTIVE and leave it
        // alone.
        if (text(r, "status") == "PENDING")
            records.update(tx, kReferrals, text(r, "id"), {{"status", "ACTIVE"}});
        return made;
    });
}

// Lists the referrals made and the sessions held between two optional days. The two are filtered
// separately, so a session can appear while its referral, made earlier, does not.
Json report(Request& q) {
    const std::string from = q.queryValue("from").value_or("");
    const std::string to = q.queryValue("to").value_or("");
    for (const auto& d : {from, to})
        if (!d.empty() && !isDate(d))
            throw HttpError::badRequest("Dates are written YYYY-MM-DD.", "INVALID_FIELD");
    // Plain string comparison works because days written YYYY-MM-DD sort in calendar order. Both
    // ends are included, and an empty bound leaves that side open.
    auto inRange = [&](const std::string& day) {
        return (from.empty() || day >= from) && (to.empty() || day <= to);
    };
    ClinicContext& clinic = q.clinic();
    return clinic.db.read([&](Conn& c) {
        ListQuery all;
        std::map<std::string, Json> byId;
        Json referrals = Json::array();
        for (const auto& r : listAll(c, clinic.records, kReferrals, all)) {
            // Filled before the range test, so that a session in range still finds the diagnosis
            // and patient name of a referral made outside it.
            byId[text(r, "id")] = r;
            // createdAt is an instant, so it is turned into a local day before comparing. A
            // referral whose createdAt cannot be parsed is left out of the list but stays in the
            // map.
            const auto made = parseIso(text(r, "createdAt"));
            if (made && inRange(localDate(*made)))
                referrals.push_back(r);
        }
        Json sessions = Json::array();
        for (const auto& s : clinic.records.list(c, kSessions, all).items) {
            // recordSession accepts whatever parseIso can read, so the stored value may carry a
            // time. Its first ten characters are the day; with the time left on, a session on the
            // last day would sort after the bound.
            const std::string day = text(s, "sessionDate").substr(0, 10);
            if (!inRange(day))
                continue;
            // For an unknown referral the map's operator[] inserts a null entry, hence the
            // is_object tests below: the session is still reported, with null diagnosis and
            // patient name.
            const Json& r = byId[text(s, "referralId")];
            sessions.push_back(
                {{"id", s["id"]},
                 {"referral_id", s.value("referralId", Json())},
                 {"session_date", s.value("sessionDate", Json())},
                 {"therapist_name", s.value("recordedByName", Json())},
                 {"diagnosis", r.is_object() ? r.value("diagnosis", Json()) : Json()},
                 {"patient_name", r.is_object() ? r.value("patientName", Json()) : Json()},
                 {"duration_mins", s.value("durationMins", Json())},
                 {"pain_score", s.value("painScore", Json())}});
        }
        return Json{{"from", from}, {"to", to}, {"referrals", referrals}, {"sessions", sessions}};
    });
}

// Ties the handlers above to the service: collections() declares the two record sets they read and
// write, and routes() maps each path to a handler and the section that may call it.
class PhysioModule : public Module {
public:
    std::string name() const override { return "physio"; }

    void collections(Records& r) override {
        Collection referrals;
        referrals.name = kReferrals;
        referrals.label = "physiotherapy referral";
        // These are the fields listReferrals can filter by, since it builds its query from this
        // declaration.
        referrals.filters = {{"patientId", "patientId"},
                             {"visitId", "visitId"},
                             {"siteId", "siteId"},
                             {"status", "status"}};
        r.declare(referrals);
        Collection sessions;
        sessions.name = kSessions;
        sessions.label = "physiotherapy session";
        // detail and the list's session counts both look sessions up by this field.
        sessions.filters = {{"referralId", "referralId"}};
        r.declare(sessions);
    }

    void routes(Router& r, ServiceContext&) override {
        // The other routes ask for the physio section, while creating a referral asks for visits,
        // so staff without physio access can still refer a patient.
        const auto section = RouteAccess::inSection("physio");
        // Referrals come from the visit workspace.
        r.post("/api/physio/referrals", RouteAccess::inSection("visits"),
               [](Request& q) { return Response(refer(q), 201); });
        r.get("/api/physio/referrals", section,
              [](Request& q) { return Response(listReferrals(q)); });
        r.get("/api/physio/referrals/:id", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                return detail(c, clinic.records, requireReferral(c, clinic.records, q.param("id")));
            }));
        });
        r.patch("/api/physio/referrals/:id", section,
                [](Request& q) { return Response(discharge(q)); });
        r.post("/api/physio/sessions", section,
               [](Request& q) { return Response(recordSession(q), 201); });
        r.get("/api/physio/reports", section, [](Request& q) { return Response(report(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::PhysioModule)
