// The finance side pages: incidents and their steps, the payment gateway (its own file),
// referrals and bookings with their steps, payments and outcomes,
// the settlements between sites that booking payments leave, and the lists of the wallet and
// antenatal-package accounts.
#include "access/central_store.h"
#include "access/people_admin.h"
#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/billing/billing_accounts.h"
#include "modules/finance/finance_common.h"
#include "modules/finance/payment_gateway.h"
#include "modules/operations/sla.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace svc {
namespace {

using fin::listReply;

// These names tie the stored records to their declarations: collections() declares each one and
// the handlers read and write under the same constant, so a changed value would leave existing
// records under the old name.
constexpr const char* kIncidents = "incidents";
constexpr const char* kSettlements = "site-settlements";
constexpr const char* kReferrals = "referrals-bookings";
constexpr const char* kAncServices = "anc-package-services";

// Exact, case-sensitive match with no trimming, so callers trim the word first. "lab error" does
// not match "Lab Error".
bool among(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The site a record names, else the caller's; 400 when no such site is stored.
Json requireSite(Conn& c, Records& records, std::string id, const Caller& caller,
                 const std::string& sentence) {
    // A blank id such as "  " trims to empty and falls back to the caller's site. An id that is
    // given but not stored is refused below and never falls back, so a mistyped site cannot
    // silently become the caller's own.
    id = trim(id);
    if (id.empty())
        id = caller.siteId;
    // Skips the lookup when neither the record nor the caller has a site; that case ends in the
    // same refusal as an unknown id.
    auto site = id.empty() ? std::nullopt : records.get(c, "sites", id);
    if (!site)
        throw HttpError::badRequest(sentence, "NOT_FOUND");
    return *site;
}

// A blank id gets its own "Choose the patient." message here, so requirePatient is only reached
// with something to look up.
Json requirePatientNamed(Conn& c, Records& records, const std::string& id) {
    if (trim(id).empty())
        throw HttpError::badRequest("Choose the patient.", "MISSING_FIELDS");
    return pat::requirePatient(c, records, id);
}

// ---- Incidents ----

const std::vector<std::string>& incidentStatuses() {
    static const std::vector<std::string> w = {"OPEN", "INVESTIGATING", "RESOLVED", "CLOSED"};
    return w;
}
// Ordered from least to most severe, but only membership is tested. The default LOW and the error
// text in reportIncident repeat these words and must be kept in step with them.
const std::vector<std::string>& incidentSeverities() {
    static const std::vector<std::string> w = {"LOW", "MEDIUM", "HIGH", "CRITICAL"};
    return w;
}
// Used both to check a new report and, through the list route, to fill the form's choices, so a
// category added here is offered and accepted together.
const std::vector<std::string>& incidentCategories() {
    static const std::vector<std::string> w = {"Medication Error",
                                               "Equipment Failure",
                                               "Specimen Handling",
                                               "Safety Hazard",
                                               "Patient Fall",
                                               "Needle Stick",
                                               "Lab Error",
                                               "Communication Failure",
                                               "Billing Error",
                                               "Patient Complaint",
                                               "Other"};
    return w;
}

// A reported incident keeps the report form's keys; it starts OPEN.
Json reportIncident(Request& req) {
    const Json body = req.jsonObject();
    const std::string category = trim(fieldText(body, "category"));
    std::string severity = trim(fieldText(body, "severity"));
    // Kept as typed, spaces included; it is trimmed only for the emptiness test below.
    const std::string description = fieldText(body, "description");
    const std::string status = trim(fieldText(body, "status"));
    const std::string siteId = fieldText(body, "siteId");
    if (trim(description).empty())
        throw HttpError::badRequest("Describe the incident.", "MISSING_FIELDS");
    if (category.empty())
        throw HttpError::badRequest("Choose the incident's category.", "MISSING_FIELDS");
    if (!among(incidentCategories(), category))
        throw HttpError::badRequest("The incident category \"" + category + "\" is not known.",
                                    "INVALID_FIELD");
    // The default is set before the check, so a report without a severity passes as LOW while a
    // wrong word is refused rather than replaced.
    if (severity.empty())
        severity = "LOW";
    if (!among(incidentSeverities(), severity))
        throw HttpError::badRequest("The severity \"" + severity +
                                        "\" is not known: choose LOW, MEDIUM, HIGH or CRITICAL.",
                                    "INVALID_FIELD");
    // The form may send a status, but only OPEN is accepted. Any other value is an error instead
    // of being ignored, and the record below takes its status from the list, not from the body.
    if (!status.empty() && status != incidentStatuses().front())
        throw HttpError::badRequest("A new incident starts as OPEN.", "INVALID_STATUS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json site = requireSite(tx, clinic.records, siteId, caller,
                                      "The site of the incident was not found.");
        // Checked on the id of the site that was found, so a report that fell back to the caller's
        // site goes through the same check as one that named a site. It comes before the create,
        // so a refusal stores nothing.
        people::requireSiteOf(req, text(site, "id"), &tx);
        Json doc = {{"siteId", site["id"]},
                    {"category", category},
                    {"severity", severity},
                    {"description", description},
                    {"status", incidentStatuses().front()},
                    {"reportedById", caller.userId},
                    {"reportedByName", caller.name}};
        return clinic.records.create(tx, kIncidents, doc, &caller);
    });
}

// ---- Incident steps ----

// An incident moves one step at a time: OPEN, INVESTIGATING, RESOLVED, CLOSED.
Json moveIncident(Request& req) {
    const Json body = req.jsonObject();
    const std::string status = trim(fieldText(body, "status"));
    const auto& steps = incidentStatuses();
    // The position found here is compared with the stored status inside the write. OPEN is a known
    // word and gets past this test, but nothing stands before it in the list, so asking for it
    // always ends in the step conflict below.
    const auto to = std::find(steps.begin(), steps.end(), status);
    if (to == steps.end())
        throw HttpError::badRequest("The status \"" + status +
                                        "\" is not known: choose INVESTIGATING, RESOLVED or "
                                        "CLOSED.",
                                    "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        auto inc = clinic.records.get(tx, kIncidents, req.param("id"));
        if (!inc)
            throw HttpError::notFound("The incident was not found.");
        // The check uses the site stored on the incident, so it has to wait until the record has
        // been read.
        people::requireSiteOf(req, text(*inc, "siteId"), &tx);
        const std::string from = text(*inc, "status");
        const auto at = std::find(steps.begin(), steps.end(), from);
        // Only the next word in the list is accepted: OPEN to INVESTIGATING passes, OPEN to
        // RESOLVED does not. The end test must come first, because a stored status outside the
        // list gives the end iterator, which must not be advanced. CLOSED is final, since the
        // place after it is the end and the requested status never is.
        if (at == steps.end() || at + 1 != to)
            throw HttpError::conflict("An incident that is " + from + " cannot be made " + status +
                                          ": it moves one step at a time, OPEN, INVESTIGATING, "
                                          "RESOLVED, CLOSED.",
                                      "INVALID_STEP");
        // The lower-cased status becomes the prefix of the keys, so a move to RESOLVED writes
        // resolvedAt and resolvedByName. Each step has its own pair and earlier stamps stay, while
        // statusChangedById holds only the latest person.
        std::string stamp = status;
        stamp = lower(stamp);
        return clinic.records.update(tx, kIncidents, text(*inc, "id"),
                                     {{"status", status},
                                      {stamp + "At", nowIso()},
                                      {stamp + "ByName", caller.name},
                                      {"statusChangedById", caller.userId}});
    });
}

// Sites of this organisation by id.
std::optional<Json> siteOf(Conn& c, Records& records, const std::string& id) {
    if (id.empty())
        return std::nullopt;
    return records.get(c, "sites", id);
}

const std::vector<std::string>& bookingTypes() {
    static const std::vector<std::string> w = {
        "CONSULTATION", "SPECIALIST",    "XRAY",          "ULTRASOUND",  "CT_SCAN",
        "MRI",          "SCAN",          "ECG",           "MAMMOGRAPHY", "ENDOSCOPY",
        "LAB_TEST",     "SURGERY",       "PROCEDURE",     "DENTAL",      "EYE_EXAM",
        "ENT",          "PHYSIOTHERAPY", "MENTAL_HEALTH", "MATERNITY",   "VACCINATION",
        "FOLLOW_UP",    "OTHER"};
    return w;
}

// A missing type counts as SPECIALIST, while an unknown one is refused. It runs before the write
// starts, so a bad type fails before any record is read.
std::string bookingTypeOf(const Json& body) {
    const std::string type = trim(fieldText(body, "bookingType"));
    if (type.empty())
        return "SPECIALIST";
    if (!among(bookingTypes(), type))
        throw HttpError::badRequest("The booking type \"" + type + "\" is not known.",
                                    "INVALID_FIELD");
    return type;
}

// A referral keeps the new-referral form's keys; it starts SENT, the first step a referral
// goes through.
Json createReferral(Request& req, bool crossSite) {
    const Json body = req.jsonObject();
    const std::string bookingType = bookingTypeOf(body);
    const std::string notes = fieldText(body, "bookingNotes");
    const std::string status = trim(fieldText(body, "status"));
    // As with incidents, a status in the body is tolerated only when it equals the starting one.
    if (!status.empty() && status != "SENT")
        throw HttpError::badRequest("A new referral starts as SENT.", "INVALID_STATUS");
    const std::string patientId = fieldText(body, "patientId");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json p = requirePatientNamed(tx, clinic.records, patientId);
        Json doc;
        if (crossSite) {
            // A blank originSiteId means the caller's own site. The origin is settled first
            // because the destination is compared with it.
            const Json origin =
                requireSite(tx, clinic.records, fieldText(body, "originSiteId"), caller,
                            "The site the referral is sent from was not found.");
            const std::string dest = trim(fieldText(body, "destinationSiteId"));
            auto site = siteOf(tx, clinic.records, dest);
            // The destination must be stored, must differ from the origin and must not be switched
            // off. A site without an isActive value counts as active, as only an explicit false
            // refuses it. A site with no organizationId is accepted too; one that names a
            // different organisation is not. All these cases share one message.
            if (!site || site->value("isActive", Json(true)) == Json(false) ||
                dest == text(origin, "id") ||
                (!isBlank(*site, "organizationId") &&
                 text(*site, "organizationId") != clinic.organizationId))
                throw HttpError::badRequest(
                    "Choose another active site of the organisation to refer to.", "INVALID_SITE");
            doc = {{"organizationId", clinic.organizationId},
                   {"scope", "EXTERNAL"},
                   {"createdAtSiteId", origin["id"]},
                   {"referredToSiteId", dest},
                   {"referredToSiteName", site->value("name", Json())},
                   {"patientId", p["id"]},
                   {"bookingType", bookingType},
                   {"bookingNotes", notes},
                   {"status", "SENT"}};
        } else {
            const Json at = requireSite(tx, clinic.records, fieldText(body, "createdAtSiteId"),
                                        caller, "The site the referral is made at was not found.");
            // An internal referral may leave this blank or repeat its own site. Any other site is
            // refused, as that would be an external referral made without the destination checks
            // above.
            const std::string to = trim(fieldText(body, "referredToSiteId"));
            if (!to.empty() && to != text(at, "id"))
                throw HttpError::badRequest("An internal referral stays at its own site: send a "
                                            "referral to another site as an external one.",
                                            "INVALID_SITE");
            doc = {{"organizationId", clinic.organizationId},
                   {"scope", "INTERNAL"},
                   {"createdAtSiteId", at["id"]},
                   {"referredToSiteId", at["id"]},
                   {"patientId", p["id"]},
                   {"bookingType", bookingType},
                   {"bookingNotes", notes},
                   {"status", "SENT"}};
            const std::string department = trim(fieldText(body, "departmentId"));
            if (!department.empty()) {
                // Asks whether the collection exists before reading it, because "departments" is
                // not declared by this module. Without that collection, a request that names a
                // department is refused as not found; one that names none still works.
                auto d = clinic.records.has("departments")
                             ? clinic.records.get(tx, "departments", department)
                             : std::nullopt;
                if (!d)
                    throw HttpError::badRequest("The chosen department was not found.",
                                                "NOT_FOUND");
                doc["departmentId"] = (*d)["id"];
                doc["departmentName"] = d->value("name", Json());
            }
        }
        // Name and code are copied from the patient record at creation. payBooking later builds
        // the settlement's reason from the copied patientName without reading the patient again.
        doc["patientName"] = pat::fullName(p);
        doc["patientCode"] = p.value("patientCode", Json(""));
        doc["createdByName"] = caller.name;
        // The created record passes through sla::tracked in the same write. moveReferral does the
        // same with the same key, so a new path that sets a referral's status should follow them.
        return sla::tracked(tx, "REFERRAL_BOOKING",
                            clinic.records.create(tx, kReferrals, doc, &caller));
    });
}

Json referralsOfSite(Request& req) {
    requirePaging(req);
    ClinicContext& clinic = req.clinic();
    const std::string site = siteFilter(req);
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> out;
        auto all = fin::allOf(c, kReferrals);
        // Walks the stored list backwards, so the reply is the reverse of what allOf gives. A
        // referral is listed when the site is either end of it, and the single test adds an
        // internal one, where both ends match, just once. With no site chosen, everything is
        // listed.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (site.empty() || text(*it, "createdAtSiteId") == site ||
                text(*it, "referredToSiteId") == site)
                out.push_back(*it);
        return listReply(std::move(out));
    });
}

Json ancAccounts(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> out;
        // Takes the antenatal accounts out of the shared group accounts. Each match is moved into
        // its row, so g must not be read after that call.
        for (auto& g : fin::allOf(c, "group-accounts"))
            if (accounts::antenatal(g))
                out.push_back(accounts::antenatalRow(c, clinic.records, std::move(g)));
        return listReply(std::move(out));
    });
}

// ---- Referral steps, booking payments and outcomes ----

const std::vector<std::string>& referralStatuses() {
    static const std::vector<std::string> w = {"DRAFT",   "SENT",   "RECEIVED", "SCHEDULED",
                                               "ARRIVED", "CLOSED", "CANCELLED"};
    return w;
}

// Both words are final. Moving and paying both rely on this test, so a further final status
// belongs here.
bool referralClosed(const std::string& status) {
    return status == "CLOSED" || status == "CANCELLED";
}

// SENT, RECEIVED, SCHEDULED, ARRIVED in turn; CLOSED or CANCELLED from any open status.
bool referralStepAllowed(const std::string& from, const std::string& to) {
    // This test must come before the next one; otherwise a CLOSED referral could still be made
    // CANCELLED, since any move to a final status is allowed below.
    if (referralClosed(from))
        return false;
    if (referralClosed(to))
        return true;
    // No step may be skipped: SENT to SCHEDULED is false. A stored DRAFT matches none of these
    // pairs, so it can only be closed or cancelled.
    return (from == "SENT" && to == "RECEIVED") || (from == "RECEIVED" && to == "SCHEDULED") ||
           (from == "SCHEDULED" && to == "ARRIVED");
}

Json requireReferral(Conn& c, Records& records, const std::string& id) {
    auto r = records.get(c, kReferrals, id);
    if (!r)
        throw HttpError::notFound("The referral was not found.");
    return *r;
}

Json moveReferral(Request& req) {
    const Json body = req.jsonObject();
    const std::string status = trim(fieldText(body, "status"));
    // DRAFT is a stored status but never a target. SENT passes this test, yet no step leads to it,
    // so it is refused later as a conflict and not as an unknown word.
    if (!among(referralStatuses(), status) || status == "DRAFT")
        throw HttpError::badRequest("The status \"" + status +
                                        "\" is not known: choose RECEIVED, SCHEDULED, ARRIVED, "
                                        "CLOSED or CANCELLED.",
                                    "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json ref = requireReferral(tx, clinic.records, req.param("id"));
        // Taken at the sending or the receiving site (or by a role across sites).
        const Caller& me = req.user();
        const std::string sending = text(ref, "createdAtSiteId");
        const std::string receiving = text(ref, "referredToSiteId");
        // An empty site id never counts as ours, so a referral with one missing end is judged by
        // the other end alone. For referrals that name a site, one readable end is enough.
        auto ours = [&](const std::string& site) {
            return !site.empty() && people::readsSite(clinic, me, site, &tx);
        };
        // Runs before the step check, so a caller from a third site is refused without being told
        // the referral's current status.
        if ((!sending.empty() || !receiving.empty()) && !ours(sending) && !ours(receiving))
            throw HttpError::forbidden("This referral is between other sites.", "SITE_FORBIDDEN");
        const std::string from = text(ref, "status");
        if (!referralStepAllowed(from, status))
            throw HttpError::conflict(
                referralClosed(from)
                    ? "This referral is " + from + "; it does not change any more."
                    : "A referral that is " + from + " cannot be made " + status +
                          ": it goes SENT, RECEIVED, SCHEDULED, ARRIVED, or is closed or "
                          "cancelled.",
                "INVALID_STEP");
        const std::string stamp = lower(status);
        // Only the changed keys are passed to the update. A move to RECEIVED writes receivedAt and
        // receivedByName beside the new status, so each step leaves its own stamp.
        Json changed = sla::tracked(tx, "REFERRAL_BOOKING",
                                    clinic.records.update(tx, kReferrals, text(ref, "id"),
                                                          {{"status", status},
                                                           {stamp + "At", nowIso()},
                                                           {stamp + "ByName", caller.name},
                                                           {"statusChangedById", caller.userId}}));
        return changed;
    });
}

const std::vector<std::string>& bookingMethods() {
    static const std::vector<std::string> w = {"CASH", "MOMO_MANUAL", "CARD_MANUAL"};
    return w;
}

// A booking payment is kept on the booking; one taken for a booking to another site is owed
// to that site, so it adds a PENDING settlement from the booking's site to it.
Json payBooking(Request& req) {
    const Json body = req.jsonObject();
    const auto amountIt = body.find("amount");
    // A missing amount is handed over as null, because the end iterator must not be read. The
    // check is done before the write begins.
    const double amount = positiveAmount(amountIt == body.end() ? Json() : *amountIt, "The amount");
    const std::string method = trim(fieldText(body, "method"));
    if (!among(bookingMethods(), method))
        throw HttpError::badRequest("Choose the payment method: CASH, MOMO_MANUAL or CARD_MANUAL.",
                                    "INVALID_FIELD");
    const std::string reference = trim(fieldText(body, "reference"));
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json ref = requireReferral(tx, clinic.records, req.param("id"));
        // Read inside the write, so the decision rests on the stored status and not on what the
        // page last showed. Any open status takes payments, SENT included.
        if (referralClosed(text(ref, "status")))
            throw HttpError::conflict("This referral is " + text(ref, "status") +
                                          "; it takes no more payments.",
                                      "REFERRAL_CLOSED");
        const std::string from = text(ref, "createdAtSiteId");
        const std::string to = text(ref, "referredToSiteId");
        // The payment gets its id before anything is stored, because the settlement below has to
        // point to it through paymentId.
        Json payment = {{"id", crypto::randomHex(8)},
                        {"amount", amount},
                        {"method", method},
                        {"reference", reference.empty() ? Json() : Json(reference)},
                        {"receivedById", caller.userId},
                        {"receivedByName", caller.name},
                        {"receivedAt", nowIso()}};
        // Both ends must be known and different. An internal referral has the same id twice and so
        // leaves no settlement.
        if (!to.empty() && !from.empty() && to != from) {
            const Json settlement = clinic.records.create(
                tx, kSettlements,
                {{"fromSiteId", from},
                 {"toSiteId", to},
                 {"siteId", to},
                 {"amount", amount},
                 {"reason", "Booking payment for " + text(ref, "patientName") + " (" +
                                text(ref, "bookingType") + ")"},
                 {"status", "PENDING"},
                 {"referralId", ref["id"]},
                 {"paymentId", payment["id"]}},
                &caller);
            // Completes the link in both directions and must happen before the payment is added to
            // the list, which takes a copy.
            payment["settlementId"] = settlement["id"];
        }
        Json payments = ref.value("bookingPayments", Json::array());
        // A stored value that is not a list, such as null, is replaced with an empty one, as
        // value() uses its default only when the key is absent.
        if (!payments.is_array())
            payments = Json::array();
        payments.push_back(payment);
        // The total is added up afresh from the whole list instead of being raised by the new
        // amount, so it follows the payments actually kept. With 50 stored and 30 taken now,
        // amountPaid becomes 80. An amount that cannot be read counts as 0.
        double paid = 0;
        for (const auto& p : payments)
            paid += amountOf(p.value("amount", Json())).value_or(0);
        return clinic.records.update(tx, kReferrals, text(ref, "id"),
                                     {{"bookingPayments", payments}, {"amountPaid", paid}});
    });
}

Json addOutcome(Request& req) {
    const Json body = req.jsonObject();
    const std::string outcome = fieldText(body, "outcome");
    if (trim(outcome).empty())
        throw HttpError::badRequest("Describe the outcome of the referral.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json ref = requireReferral(tx, clinic.records, req.param("id"));
        const std::string status = text(ref, "status");
        // CLOSED is refused as well, so an outcome has to be recorded before the referral is
        // closed.
        if (status != "SCHEDULED" && status != "ARRIVED")
            throw HttpError::conflict("An outcome is recorded once the referral is SCHEDULED or "
                                      "ARRIVED; this one is " +
                                          status + ".",
                                      "INVALID_STEP");
        Json outcomes = ref.value("outcomes", Json::array());
        if (!outcomes.is_array())
            outcomes = Json::array();
        // Outcomes are appended and earlier ones are kept, so a referral can have several. The
        // status is left alone: recording an outcome does not close the referral.
        outcomes.push_back({{"outcome", outcome},
                            {"authorId", caller.userId},
                            {"authorName", caller.name},
                            {"recordedAt", nowIso()}});
        return clinic.records.update(tx, kReferrals, text(ref, "id"), {{"outcomes", outcomes}});
    });
}

// ---- Settlements between sites ----

std::string requireSiteQuery(Conn& c, Records& records, const Request& req) {
    const std::string site = siteFilter(req);
    if (site.empty())
        throw HttpError::badRequest("Choose the site (site_id).", "MISSING_FIELDS");
    if (!records.get(c, "sites", site))
        throw HttpError::notFound("The site was not found.");
    return site;
}

// Returns the settlements owed to the site first and those it owes second; callers unpack them in
// that order. Both lists run in the reverse of the stored order.
std::pair<std::vector<Json>, std::vector<Json>> settlementsOf(Conn& c, const std::string& site) {
    std::vector<Json> in, out;
    auto all = fin::allOf(c, kSettlements);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (text(*it, "toSiteId") == site)
            in.push_back(*it);
        // A separate test, not an else, so a record with the same site at both ends would appear
        // on both sides. payBooking never creates such a record.
        if (text(*it, "fromSiteId") == site)
            out.push_back(*it);
    }
    return {std::move(in), std::move(out)};
}

Json settlementsReply(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        const std::string site = requireSiteQuery(c, clinic.records, req);
        auto [in, out] = settlementsOf(c, site);
        // Both start as arrays so that a side without settlements is sent as an empty list and not
        // as null.
        Json incoming = Json::array(), outgoing = Json::array();
        for (auto& s : in)
            incoming.push_back(std::move(s));
        for (auto& s : out)
            outgoing.push_back(std::move(s));
        return Json{{"incoming", incoming}, {"outgoing", outgoing}};
    });
}

Json settlementSummary(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        const std::string site = requireSiteQuery(c, clinic.records, req);
        auto [in, out] = settlementsOf(c, site);
        // Whatever is not yet SETTLED counts as pending, ACKNOWLEDGED included, while the total
        // counts every record. Incoming amounts of 100 PENDING, 50 ACKNOWLEDGED and 30 SETTLED
        // give pending 150 and total 3.
        auto side = [](const std::vector<Json>& list) {
            double pending = 0;
            for (const auto& s : list)
                if (text(s, "status") != "SETTLED")
                    pending += amountOf(s.value("amount", Json())).value_or(0);
            return std::pair{round2(pending), list.size()};
        };
        const auto [inPending, inTotal] = side(in);
        const auto [outPending, outTotal] = side(out);
        return Json{{"siteId", site},
                    {"incoming", {{"pending", inPending}, {"total", inTotal}}},
                    {"outgoing", {{"pending", outPending}, {"total", outTotal}}},
                    {"netBalance", round2(inPending - outPending)}};
    });
}

// PENDING, ACKNOWLEDGED, SETTLED, one step at a time, by the site the money is owed to or an
// organisation administrator.
Json moveSettlement(Request& req) {
    const Json body = req.jsonObject();
    const std::string status = trim(fieldText(body, "status"));
    // PENDING is not offered as a target, because payBooking sets it at creation and no step leads
    // back to it.
    if (status != "ACKNOWLEDGED" && status != "SETTLED")
        throw HttpError::badRequest("The status \"" + status +
                                        "\" is not known: choose ACKNOWLEDGED or SETTLED.",
                                    "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        auto s = clinic.records.get(tx, kSettlements, req.param("id"));
        if (!s)
            throw HttpError::notFound("The settlement was not found.");
        // The route already limits the roles; this adds the site. Staff of the paying site are
        // refused even with a billing role, so the debtor cannot mark its own debt as settled.
        if (!groups::has(groups::organisationAdministrators(), caller.role) &&
            caller.siteId != text(*s, "toSiteId"))
            throw HttpError::forbidden("Only the site this money is owed to, or an "
                                       "organisation administrator, moves this settlement on.");
        const std::string from = text(*s, "status");
        // SETTLED can only follow ACKNOWLEDGED, so a PENDING settlement takes two requests. A
        // SETTLED one matches neither pair and stays as it is.
        const bool ok = (from == "PENDING" && status == "ACKNOWLEDGED") ||
                        (from == "ACKNOWLEDGED" && status == "SETTLED");
        if (!ok)
            throw HttpError::conflict("A settlement that is " + from + " cannot be made " + status +
                                          ": it goes PENDING, ACKNOWLEDGED, SETTLED.",
                                      "INVALID_STEP");
        // Gives acknowledgedAt or settledAt with the matching ById and ByName keys, so the record
        // shows who took each of the two steps.
        const std::string stamp = status == "SETTLED" ? "settled" : "acknowledged";
        return clinic.records.update(tx, kSettlements, text(*s, "id"),
                                     {{"status", status},
                                      {stamp + "At", nowIso()},
                                      {stamp + "ById", caller.userId},
                                      {stamp + "ByName", caller.name}});
    });
}

// Holds no data of its own: the handlers take the clinic and the caller from each request, and the
// payment gateway is opened, declared and routed through this module.
class FinanceSideModule : public Module {
public:
    std::string name() const override { return "finance-side"; }

    void open(ClinicContext& clinic) override { gateway::open(clinic); }

    void collections(Records& r) override {
        Collection incidents;
        incidents.name = kIncidents;
        incidents.filters = {{"status", "status"}};
        incidents.label = "incident";
        r.declare(incidents);

        gateway::declareCollections(r);

        Collection settlements;
        settlements.name = kSettlements;
        settlements.filters = {
            {"fromSiteId", "fromSiteId"}, {"toSiteId", "toSiteId"}, {"status", "status"}};
        settlements.label = "settlement";
        r.declare(settlements);

        Collection referrals;
        referrals.name = kReferrals;
        referrals.filters = {{"createdAtSiteId", "createdAtSiteId"},
                             {"referredToSiteId", "referredToSiteId"},
                             {"patientId", "patientId"},
                             {"status", "status"}};
        referrals.label = "referral";
        r.declare(referrals);

        Collection anc;
        anc.name = kAncServices;
        anc.filters = {{"packageName", "packageName"}};
        // Turns off newest-first order for the package services.
        anc.newestFirst = false;
        anc.label = "package service";
        r.declare(anc);
    }

    void routes(Router& r, ServiceContext& service) override {
        const auto incidents = RouteAccess::inSection("incidents");
        r.get("/api/incidents", incidents, [](Request& q) {
            requirePaging(q);
            ClinicContext& clinic = q.clinic();
            const std::string site = siteFilter(q);
            // Without a chosen site the query stays empty and the incidents are not narrowed by
            // site.
            ListQuery lq;
            if (!site.empty())
                lq.equals["siteId"] = site;
            Json reply = listReply(clinic.records.list(kIncidents, lq).items);
            reply["categories"] = incidentCategories(); // the report form offers these
            return Response(reply);
        });
        r.post("/api/incidents", incidents,
               [](Request& q) { return Response(reportIncident(q), 201); });

        r.patch("/api/incidents/:id", incidents,
                [](Request& q) { return Response(moveIncident(q)); });

        gateway::addRoutes(r, service);

        // Reading and moving settlements use different role groups, so a change to one does not
        // widen the other.
        const auto readers = RouteAccess::onlyRoles(groups::settlementReaders());
        r.get("/api/settlements", readers,
              [](Request& q) { return Response(settlementsReply(q)); });
        r.get("/api/reports/settlement-summary", readers,
              [](Request& q) { return Response(settlementSummary(q)); });
        // The platform's support staff read settlements but never move them.
        r.patch("/api/settlements/:id/status", RouteAccess::onlyRoles(groups::billingDesk()),
                [](Request& q) { return Response(moveSettlement(q)); });

        const auto referrals = RouteAccess::inSection("referrals");
        r.get("/api/referrals-bookings", referrals,
              [](Request& q) { return Response(referralsOfSite(q)); });
        r.post("/api/referrals-bookings", referrals,
               [](Request& q) { return Response(createReferral(q, false), 201); });
        // Differs from the route above only in the flag. The new record lands in the same
        // collection and is then moved, paid and given outcomes through the referrals-bookings
        // routes.
        r.post("/api/cross-site-bookings", referrals,
               [](Request& q) { return Response(createReferral(q, true), 201); });
        r.patch("/api/referrals-bookings/:id/status", referrals,
                [](Request& q) { return Response(moveReferral(q)); });
        // Taking money is limited by role and not by the referrals section, so access to the
        // referral pages alone is not enough to record a payment.
        r.post("/api/referrals-bookings/:id/booking-payments",
               RouteAccess::onlyRoles(groups::bookingPayers()),
               [](Request& q) { return Response(payBooking(q), 201); });
        r.post("/api/referrals-bookings/:id/outcomes", referrals,
               [](Request& q) { return Response(addOutcome(q), 201); });

        const auto money = RouteAccess::onlyRoles(groups::billingDesk());
        r.get("/api/wallet-accounts", money,
              [](Request& q) { return Response(accounts::walletList(q)); });
        r.get("/api/anc-accounts", money, [](Request& q) { return Response(ancAccounts(q)); });
        r.get("/api/anc-packages", money, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                // Packages have no records of their own; their names are gathered from the
                // services. The set drops repeats and sorts them, so three services of one package
                // give one name.
                std::set<std::string> names;
                for (const auto& s : fin::allOf(c, kAncServices))
                    if (!trim(text(s, "packageName")).empty())
                        names.insert(text(s, "packageName"));
                Json data = Json::array();
                for (const auto& n : names)
                    data.push_back(n);
                return Json{{"data", data}};
            }));
        });
        r.get("/api/anc-packages/:name/services", money, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                return listReply(
                    listWhere(c, clinic.records, kAncServices, "packageName", q.param("name")));
            }));
        });
    }
};

} // namespace
} // namespace svc

// The class sits in an unnamed namespace and cannot be named from another source file, so it has
// to be registered here.
VELMORA_SERVICE_MODULE(svc::FinanceSideModule)
