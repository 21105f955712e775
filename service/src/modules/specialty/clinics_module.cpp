// The records of the specialty clinics: dental entries and their charges, template-driven
// assessments, pregnancies with their contacts, and a child's vaccinations.
#include "access/role_groups.h"
#include "core/module.h"
#include "core/numbers.h"
#include "modules/billing/invoice_store.h"
#include "modules/configuration/mail_outbox.h"
#include "modules/patients/appointments.h"
#include "modules/patients/patients_common.h"
#include "modules/specialty/specialty_rights.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace svc {
namespace {

// These five names are declared in ClinicsModule::collections and used for every read and write
// below. Stored records are found by them, so changing one would cut the code off from existing
// data.
const char* kDental = "dental-entries";
const char* kAssessments = "specialty-records";
const char* kPregnancies = "anc-pregnancies";
const char* kContacts = "anc-contacts";
const char* kDoses = "vaccination-doses";

// A nominal day of 24 hours. A local day with a clock change lasts 23 or 25, so the two helpers
// below correct for it instead of relying on exact multiples.
constexpr long long kDayMs = 86400000LL;

// ---- Dates: local calendar days ----

std::string today() {
    // The result is a YYYY-MM-DD text. Such texts sort in calendar order, which is why the
    // handlers below compare days with plain < and >.
    return localDate(nowEpochMs());
}

// The day `days` after a YYYY-MM-DD day (noon keeps a clock change from moving it).
std::string addDays(const std::string& day, long long days) {
    // For one day ahead this adds 24 + 12 hours to midnight and lands on noon of the next day; a
    // one-hour clock change makes it 11:00 or 13:00, still the same date. The day must be valid,
    // because the result of localMidnight is dereferenced unchecked; callers test isDate first.
    return localDate(*localMidnight(day) + days * kDayMs + kDayMs / 2);
}

// Counts from midnight to midnight and rounds, so a span with a 23-hour day (0.96) still gives 1.
// The result is negative when `to` lies before `from`, which registerPregnancy uses to detect a
// future date. Both days must be valid.
long long daysBetween(const std::string& from, const std::string& to) {
    return static_cast<long long>(
        std::llround(double(*localMidnight(to) - *localMidnight(from)) / kDayMs));
}

// A contact's or dose's time of day, 09:00 local, as an ISO instant.
std::string morningOf(const std::string& day) {
    // Needs a valid day, like addDays. The resulting instants are what ancRecord sorts by and what
    // bookContact passes on as the appointment time.
    return isoFromEpochMs(*localMidnight(day) + 9 * 3600000LL);
}

// Some callers drop the result and use this only for its check that the patient can be used,
// before they list anything under the id.
Json patientOf(Conn& c, Records& records, const std::string& id) {
    return pat::requirePatient(c, records, id);
}

// An appointment for the patient without a provider, and a reminder in the mail outbox only
// when the patient agreed to e-mail reminders and has an address. The appointment record.
Json bookWithReminder(Tx& tx, Request& q, const Json& patient, long long at,
                      const std::string& what) {
    ClinicContext& clinic = q.clinic();
    // One minute of grace covers the time between choosing "now" and the request arriving: an
    // instant 30 seconds old is accepted, one two minutes old is refused. The check comes before
    // any write.
    if (at < nowEpochMs() - 60000)
        throw HttpError::conflict("This date has passed; an appointment cannot be booked for it.",
                                  "INVALID_DATE");
    const Caller& u = q.user();
    // The appointment is written in the caller's transaction, together with the contact or dose
    // that will point to it.
    Json appt = appointments::bookFollowUp(tx, clinic.records, patient, at, what, u);
    const std::string to = specialty::reminderAddress(tx, clinic.records, text(patient, "id"));
    // A line break inside an address could begin a further header line in the mail, so such an
    // address is treated like a missing one. The appointment is still booked, only without a
    // reminder.
    if (!to.empty() && to.find_first_of("\r\n") == std::string::npos) {
        mail::queueToPatient(tx, clinic.records, patient, to, "Appointment reminder: " + what,
                             "Dear " + pat::fullName(patient) + ", you have an appointment (" +
                                 what + ") on " + localDate(at) + ".",
                             u);
        // Set on the returned copy after the appointment was stored. bookContact and bookDose pass
        // it on, so the screen can say whether a reminder goes out.
        appt["reminderQueued"] = true;
    } else {
        appt["reminderQueued"] = false;
    }
    return appt;
}

// ---- Dental ----

const std::vector<std::string>& findings() {
    // The accepted findings, compared exactly and in capitals by addDentalEntry. Built once on
    // first use.
    static const std::vector<std::string> f = {"HEALTHY",   "CARIES",    "FILLED",     "CROWN",
                                               "MISSING",   "EXTRACTED", "ROOT_CANAL", "IMPLANT",
                                               "FRACTURED", "MOBILE",    "IMPACTED",   "OTHER"};
    return f;
}

// Two-digit FDI numbers: quadrants 1-4 (teeth 1-8) and the child's 5-8 (teeth 1-5).
bool fdiTooth(const std::string& t) {
    // The casts matter because isdigit is undefined for negative char values, which bytes outside
    // ASCII can be. The length test comes first, so both indexes exist.
    if (t.size() != 2 || !std::isdigit(static_cast<unsigned char>(t[0])) ||
        !std::isdigit(static_cast<unsigned char>(t[1])))
        return false;
    const int q = t[0] - '0', n = t[1] - '0';
    // "16" gives quadrant 1, tooth 6 and passes. "19" fails because a quadrant of permanent teeth
    // ends at 8, and "56" fails because a child's quadrant ends at 5.
    return (q >= 1 && q <= 4 && n >= 1 && n <= 8) || (q >= 5 && q <= 8 && n >= 1 && n <= 5);
}

// Checks the role alone. Which site's charges the cashier may handle is decided separately, by the
// queue's filter and by the site test in postDentalCharge.
void requireCashier(Request& q) {
    const auto& r = groups::cashiers();
    if (std::find(r.begin(), r.end(), q.user().role) == r.end())
        throw HttpError::forbidden("Only the cashier's desk posts dental charges.");
}

Json dentalRecord(Conn& c, Records& records, const std::string& pid) {
    auto all = listWhere(c, records, kDental, "patientId", pid);
    std::reverse(all.begin(), all.end()); // oldest first: the latest entry per tooth wins
    // The chart keeps one entry per tooth, but plan and history take every entry. A planned
    // filling on tooth 16 therefore stays in the plan when a later finding for 16 replaces it in
    // the chart.
    Json chart = Json::object(), plan = Json::array(), history = Json::array();
    for (const auto& e : all) {
        chart[text(e, "tooth")] = e;
        // The stored status alone decides the list, so an entry moves from plan to history when
        // completeDental changes it.
        const std::string st = text(e, "planStatus");
        if (st == "FINDING" || st == "PLANNED")
            plan.push_back(e);
        else if (st == "COMPLETED")
            history.push_back(e);
    }
    return {{"chart", chart}, {"plan", plan}, {"history", history}};
}

// A visit that does not exist and a visit of another patient get the same answer. Without the
// second test a charge could be tied to someone else's visit and reach their invoice.
Json requireVisitOf(Conn& c, Records& records, const std::string& visitId, const Json& patient) {
    auto v = records.get(c, "visits", visitId);
    if (!v || text(*v, "patientId") != text(patient, "id"))
        throw HttpError::badRequest("Choose one of this patient's visits.", "INVALID_VISIT");
    return *v;
}

Json addDentalEntry(Request& q) {
    // The last argument is true in the handlers that change records and false in those that only
    // read. It is checked before the body is read.
    specialty::requireService(q, "DENTAL", true);
    const Json b = q.jsonObject();
    ClinicContext& clinic = q.clinic();
    const std::string tooth = trim(text(b, "tooth"));
    // Fields that need no database are checked first, so a faulty request ends without opening a
    // write transaction.
    if (!fdiTooth(tooth))
        throw HttpError::badRequest("Give the tooth as its two-digit FDI number, such as 16.",
                                    "INVALID_TOOTH");
    const std::string finding = text(b, "finding");
    if (std::find(findings().begin(), findings().end(), finding) == findings().end())
        throw HttpError::badRequest("Choose one of the findings.", "INVALID_FIELD");
    const std::string procedure = trim(text(b, "procedureName"));
    const std::string planStatus = text(b, "planStatus");
    if (planStatus != "FINDING" && planStatus != "PLANNED")
        throw HttpError::badRequest("A new entry is a finding or a planned procedure.",
                                    "INVALID_FIELD");
    // A finding may stand without a procedure, but a plan must say what is to be done.
    if (planStatus == "PLANNED" && procedure.empty())
        throw HttpError::badRequest("Name the planned procedure.", "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        const Json p = patientOf(tx, clinic.records, text(b, "patientId"));
        // An entry starts with chargeStatus NONE and moves to REQUESTED and then POSTED. Each step
        // tests the status before it, so neither can be skipped or repeated. Patient name and
        // recorder are copied as they are now.
        Json doc = {{"patientId", p["id"]},
                    {"patientName", pat::fullName(p)},
                    {"tooth", tooth},
                    {"finding", finding},
                    {"planStatus", planStatus},
                    {"procedureName", procedure.empty() ? Json() : Json(procedure)},
                    {"serviceCatalogId", nullptr},
                    {"visitId", nullptr},
                    {"chargeStatus", "NONE"},
                    {"recordedBy", q.user().name}};
        // Optional here, but requestDentalCharge later refuses an entry without a catalogue
        // service, because the price comes from there.
        if (!isBlank(b, "serviceCatalogId")) {
            auto s = clinic.records.get(tx, "service-catalog", text(b, "serviceCatalogId"));
            if (!s)
                throw HttpError::badRequest("The chosen service was not found in the catalogue.",
                                            "NOT_FOUND");
            doc["serviceCatalogId"] = (*s)["id"];
        }
        // When a visit is given it must belong to this patient. Without one, it can still be
        // chosen when the charge is requested.
        if (!isBlank(b, "visitId"))
            doc["visitId"] = requireVisitOf(tx, clinic.records, text(b, "visitId"), p)["id"];
        return clinic.records.create(tx, kDental, doc, &q.user());
    });
}

// The stored record, or 404 with the sentence.
Json stored(Conn& c, Records& records, const char* collection, const std::string& id,
            const char* missing) {
    // Throws instead of returning an empty value, so callers can read fields of the result
    // directly.
    auto e = records.get(c, collection, id);
    if (!e)
        throw HttpError::notFound(missing);
    return *e;
}

Json dentalEntry(Conn& c, Records& records, const std::string& id) {
    return stored(c, records, kDental, id, "The dental entry was not found.");
}

Json completeDental(Request& q) {
    specialty::requireService(q, "DENTAL", true);
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json e = dentalEntry(tx, clinic.records, q.param("id"));
        // The status is read inside the same write that changes it, so a second completion finds
        // COMPLETED and is refused. An entry that is only a finding cannot be completed either.
        if (text(e, "planStatus") != "PLANNED")
            throw HttpError::conflict("Only a planned procedure is completed.", "WRONG_STATUS");
        return clinic.records.update(tx, kDental, q.param("id"),
                                     {{"planStatus", "COMPLETED"},
                                      {"completedAt", nowIso()},
                                      {"completedBy", q.user().name}});
    });
}

// Passes a finished treatment to the cashier. Nothing is billed yet: the entry only becomes
// visible in chargeQueue, and postDentalCharge adds it to an invoice.
Json requestDentalCharge(Request& q) {
    specialty::requireService(q, "DENTAL", true);
    const Json b = q.jsonObject();
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json e = dentalEntry(tx, clinic.records, q.param("id"));
        if (text(e, "planStatus") != "COMPLETED" || isBlank(e, "serviceCatalogId"))
            throw HttpError::conflict(
                "Only a completed treatment with a catalogue service is charged.", "WRONG_STATUS");
        // Covers both REQUESTED and POSTED, so a treatment can enter the queue only once.
        if (text(e, "chargeStatus") != "NONE")
            throw HttpError::conflict("This treatment's charge was requested already.",
                                      "ALREADY_REQUESTED");
        // The visit stored on the entry takes priority; the one in the request is used only when
        // the entry has none.
        const std::string visitId = isBlank(e, "visitId") ? text(b, "visitId") : text(e, "visitId");
        if (visitId.empty())
            throw HttpError::badRequest("Choose the visit to charge.", "MISSING_FIELDS");
        const Json p = patientOf(tx, clinic.records, text(e, "patientId"));
        // Runs for a stored visit too, so the link is checked again at the moment it becomes the
        // basis of a charge.
        requireVisitOf(tx, clinic.records, visitId, p);
        // The visit is saved with the status because postDentalCharge looks up the open invoice
        // through it.
        return clinic.records.update(tx, kDental, q.param("id"),
                                     {{"chargeStatus", "REQUESTED"},
                                      {"visitId", visitId},
                                      {"chargeRequestedAt", nowIso()},
                                      {"chargeRequestedBy", q.user().name}});
    });
}

// The charges that wait at the cashier's own site; a query names no other. A caller without a
// site has no queue (an empty filter would read every site's).
std::vector<Json> waitingCharges(Conn& c, Records& records, const std::string& site) {
    if (site.empty())
        return {};
    ListQuery lq;
    lq.equals = {{"chargeStatus", "REQUESTED"}, {"siteId", site}};
    return records.list(c, kDental, lq).items;
}

// Name and price are read from the catalogue for each row and not from the entry, so the queue
// shows today's price. If the service is gone, the row stays with an empty name and price 0, and
// posting it is then refused.
Json chargeQueue(Request& q) {
    requireCashier(q);
    ClinicContext& clinic = q.clinic();
    return clinic.db.read([&](Conn& c) {
        Json rows = Json::array();
        for (const auto& e : waitingCharges(c, clinic.records, q.user().siteId)) {
            auto s = clinic.records.get(c, "service-catalog", text(e, "serviceCatalogId"));
            rows.push_back(
                {{"id", e["id"]},
                 {"patientId", e["patientId"]},
                 {"patientName", e.value("patientName", Json(""))},
                 {"serviceName", s ? s->value("name", Json("")) : Json("")},
                 {"tooth", e["tooth"]},
                 {"price", s ? Json(amountOf(s->value("price", Json())).value_or(0)) : Json(0)},
                 {"visitId", e["visitId"]}});
        }
        return Json{{"data", rows}};
    });
}

// Turns a requested charge into an invoice line. All tests and both updates run in one write, so
// the status that was tested is the one that gets changed and a second posting meets POSTED.
Json postDentalCharge(Request& q) {
    requireCashier(q);
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json e = dentalEntry(tx, clinic.records, q.param("id"));
        // An empty site on the entry is refused as well. Without that test, an entry and a cashier
        // that both lack a site would match.
        if (text(e, "siteId").empty() || text(e, "siteId") != q.user().siteId)
            throw HttpError::conflict("This charge waits at another site's cashier desk.",
                                      "OTHER_SITE");
        // Tested apart from the other statuses so that a repeated click gets a clear message
        // instead of "was not requested".
        if (text(e, "chargeStatus") == "POSTED")
            throw HttpError::conflict("This charge was posted already.", "ALREADY_POSTED");
        if (text(e, "chargeStatus") != "REQUESTED")
            throw HttpError::conflict("This treatment's charge was not requested.", "WRONG_STATUS");
        // The invoice is looked up at posting time, since the visit may have gained or lost an
        // open one after the charge was requested.
        auto inv = invoices::openInvoiceOfVisit(tx, clinic.records, text(e, "visitId"));
        if (!inv)
            throw HttpError::conflict("The visit has no open invoice to post the charge to.",
                                      "NO_OPEN_INVOICE");
        auto s = clinic.records.get(tx, "service-catalog", text(e, "serviceCatalogId"));
        if (!s)
            throw HttpError::conflict("The treatment's service is no longer in the catalogue.",
                                      "NOT_FOUND");
        // The catalogue price at the moment of posting applies, not the one at the time of the
        // request. A missing or unreadable price becomes 0.
        const double price = amountOf(s->value("price", Json())).value_or(0);
        // The text reads, for example, "Tooth filling (tooth 16)" with a quantity of 1. The extra
        // fields let the line be traced back to the dental entry and the service.
        Json line = invoices::makeLine(
            text(*s, "name") + " (tooth " + text(e, "tooth") + ")", price, 1, q.user().name,
            {{"source", "DENTAL"}, {"dentalEntryId", e["id"]}, {"serviceId", (*s)["id"]}});
        const Json saved = invoices::appendLines(tx, clinic.records, text(*inv, "id"), {line});
        // Stores the way back from the entry to its invoice and line. It has to be in the same
        // write as the new line; a line without the POSTED mark could be posted again.
        clinic.records.update(tx, kDental, q.param("id"),
                              {{"chargeStatus", "POSTED"},
                               {"invoiceId", saved["id"]},
                               {"invoiceItemId", line["id"]},
                               {"chargedAt", nowIso()},
                               {"chargedBy", q.user().name}});
        return Json{{"ok", true}, {"invoiceId", saved["id"]}, {"invoice", saved}};
    });
}

// Gives the dental screen the visits a charge can go to. hasOpenInvoice uses the same lookup as
// postDentalCharge, so it shows beforehand which visits would be refused with NO_OPEN_INVOICE.
Json visitsOfPatient(Request& q) {
    specialty::requireService(q, "DENTAL", false);
    ClinicContext& clinic = q.clinic();
    return clinic.db.read([&](Conn& c) {
        patientOf(c, clinic.records, q.param("pid"));
        Json rows = Json::array();
        for (const auto& v : listWhere(c, clinic.records, "visits", "patientId", q.param("pid")))
            rows.push_back(
                {{"id", v["id"]},
                 {"visitCode", v.value("visitCode", Json())},
                 {"status", v.value("status", Json())},
                 {"createdAt", v.value("createdAt", Json())},
                 {"hasOpenInvoice",
                  invoices::openInvoiceOfVisit(c, clinic.records, text(v, "id")).has_value()}});
        return Json{{"data", rows}};
    });
}

// ---- Assessments ----

// A rule: when the field's value meets the test, the record gets at least the risk and the
// flag. ops: ">=", "<", "==" (text or true).
struct Rule {
    // field must be the name of a field in the same template; an answer that is missing reads as
    // null and meets no rule.
    std::string field, op;
    // For ">=" and "<" this must be a number, because saveAssessment reads it as a double. For
    // "==" it is true or a text.
    Json value;
    std::string risk, flag;
};

// specialty serves both as the service key for the permission check and as the value stored on
// each assessment. json is the form sent to the screen; the rules stay in the service.
struct Template {
    std::string specialty;
    Json json;
    std::vector<Rule> rules;
};

// Builds one form field. options is left out when null, so only the choice lists carry it.
Json field(const std::string& name, const std::string& type, const std::string& label,
           bool required = false, Json options = nullptr) {
    Json f = {{"name", name}, {"type", type}, {"label", label}, {"required", required}};
    if (!options.is_null())
        f["options"] = options;
    return f;
}

// The forms and their rules. Within a field the stricter threshold must come first: an arm
// circumference of 11 meets both "below 11.5" and "below 12.5", and the evaluation keeps the first
// match. A new template needs a key of its own, and a new specialty must also be added to the list
// in the route that reads a patient's assessments.
const std::vector<Template>& templates() {
    static const std::vector<Template> t = {
        {"MENTAL_HEALTH",
         {{"key", "phq9"},
          {"title", "Depression screen (PHQ-9)"},
          {"clinicalReview", "Confirm a high score with a clinical interview."},
          {"fields",
           {field("score", "number", "PHQ-9 score (0-27)", true),
            field("selfHarm", "checkbox", "Thoughts of self-harm"),
            field("mood", "select", "Mood", false, {"Good", "Low", "Very low"}),
            field("notes", "textarea", "Notes"), field("review", "date", "Next review")}}},
         {{"score", ">=", 20, "HIGH", "Severe depression score: refer for specialist care."},
          {"score", ">=", 10, "MODERATE", "Moderate depression score: plan follow-up."},
          {"selfHarm", "==", true, "HIGH", "Thoughts of self-harm: assess safety today."}}},
        {"EYE",
         {{"key", "visual-acuity"},
          {"title", "Visual acuity and pressure"},
          {"fields",
           {field("rightEye", "text", "Right eye acuity", true),
            field("leftEye", "text", "Left eye acuity", true),
            field("pressure", "number", "Intraocular pressure (mmHg)"),
            field("redEye", "checkbox", "Painful red eye"), field("notes", "textarea", "Notes")}}},
         {{"pressure", ">=", 22, "MODERATE", "Raised eye pressure: check for glaucoma."},
          {"redEye", "==", true, "HIGH", "Painful red eye: same-day review."}}},
        {"NUTRITION",
         {{"key", "muac"},
          {"title", "Nutrition screen (MUAC)"},
          {"fields",
           {field("muac", "number", "Mid-upper arm circumference (cm)", true),
            field("oedema", "checkbox", "Oedema of both feet"),
            field("appetite", "select", "Appetite test", false, {"Passed", "Failed"}),
            field("notes", "textarea", "Notes")}}},
         {{"muac", "<", 11.5, "HIGH", "Severe acute malnutrition: refer for therapeutic feeding."},
          {"muac", "<", 12.5, "MODERATE", "Moderate acute malnutrition: supplementary feeding."},
          {"oedema", "==", true, "HIGH", "Oedema: severe acute malnutrition."},
          {"appetite", "==", "Failed", "HIGH", "Failed appetite test: inpatient care."}}},
        {"SPECIALIST",
         {{"key", "specialist-review"},
          {"title", "Specialist review"},
          {"fields",
           {field("reason", "text", "Reason for review", true),
            field("urgency", "select", "Urgency", true, {"Routine", "Soon", "Urgent"}),
            field("findings", "textarea", "Findings"),
            field("followUp", "date", "Follow-up date")}}},
         {{"urgency", "==", "Urgent", "HIGH", "Urgent review: see the specialist today."}}}};
    return t;
}

// Gives the risk words an order so they can be compared. LOW and any unknown word rank 0 and so
// never raise a risk.
int riskRank(const std::string& r) {
    return r == "HIGH" ? 2 : r == "MODERATE" ? 1 : 0;
}

// Scores and readings as typed: no hexadecimal or exponents (strtod read "0x16" as 22).
std::optional<double> number(const Json& v) {
    return readAmount(v, {.negative = true});
}

bool filled(const Json& v) {
    // Decides whether a field was answered. Null and blank text are not answers, but false and 0
    // are, so a score of 0 satisfies a required field.
    if (v.is_null())
        return false;
    if (v.is_string())
        return !trim(v.get<std::string>()).empty();
    return true;
}

// Checks the answers against the chosen template, works out risk and flags, then stores the
// result. Both are calculated here and not taken from the request, so a client cannot set its own
// risk level.
Json saveAssessment(Request& q) {
    const Json b = q.jsonObject();
    // Points into the static list from templates(), so it stays valid for the whole request.
    const Template* tpl = nullptr;
    for (const auto& t : templates())
        if (t.json["key"] == Json(text(b, "templateKey")))
            tpl = &t;
    if (!tpl)
        throw HttpError::badRequest("Choose one of the assessment templates.", "INVALID_TEMPLATE");
    // The template names the service, so it has to be found before the caller's right can be
    // checked.
    specialty::requireService(q, tpl->specialty, true);
    const Json data = b.value("data", Json::object());
    // A body without data gets an empty object and goes on to the list of missing fields. A null,
    // a list or a text is refused here, because reading by field name needs an object.
    if (!data.is_object())
        throw HttpError::badRequest("The answers must be an object.", "INVALID_FIELD");
    std::vector<std::string> missing;
    // Missing fields are collected so that one message can name them all, while an answer of the
    // wrong type ends the request at once. Optional fields left blank skip the type checks.
    for (const auto& f : tpl->json["fields"]) {
        const Json& v = data.value(f["name"].get<std::string>(), Json());
        if (f["required"] == Json(true) && !filled(v))
            missing.push_back(f["label"].get<std::string>());
        if (filled(v) && f["type"] == Json("number") && !number(v))
            throw HttpError::badRequest(f["label"].get<std::string>() + " must be a number.",
                                        "INVALID_FIELD");
        if (filled(v) && f["type"] == Json("date") && !isDate(text(data, f["name"])))
            throw HttpError::badRequest(f["label"].get<std::string>() + " must be a date.",
                                        "INVALID_FIELD");
    }
    // Labels are joined with commas, for example "Fill in the required fields: Right eye acuity,
    // Left eye acuity."
    if (!missing.empty()) {
        std::string m = "Fill in the required fields: ";
        for (std::size_t i = 0; i < missing.size(); ++i)
            m += (i ? ", " : "") + missing[i];
        throw HttpError::badRequest(m + ".", "MISSING_FIELDS");
    }
    // Rules are listed strongest first; of a field's thresholds only the first met counts.
    std::string risk = "LOW";
    Json flags = Json::array();
    // Names the fields whose threshold was already met. A score of 23 meets ">= 20" and is entered
    // here, so ">= 10" adds no second flag. A score of 12 misses the first rule, is not entered,
    // and then meets the second.
    std::set<std::string> measured;
    for (const auto& r : tpl->rules) {
        const Json& v = data.value(r.field, Json());
        bool hit = false;
        // Values are compared with their JSON type: a checkbox must hold true itself, and the text
        // "true" does not count.
        if (r.op == "==")
            hit = r.value.is_boolean() ? v == r.value : v.is_string() && v == r.value;
        else if (auto n = number(v); n && !measured.count(r.field))
            hit = r.op == ">=" ? *n >= r.value.get<double>() : *n < r.value.get<double>();
        if (!hit)
            continue;
        // Only threshold rules are recorded, and only after a match. Recording a miss would stop
        // the weaker threshold of the same field from being tried.
        if (r.op != "==")
            measured.insert(r.field);
        // The risk can only rise, whatever the order of the rules, while each match adds its flag.
        // A score of 12 with thoughts of self-harm gives two flags and ends as HIGH.
        if (riskRank(r.risk) > riskRank(risk))
            risk = r.risk;
        flags.push_back(r.flag);
    }
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json p = patientOf(tx, clinic.records, text(b, "patientId"));
        // Title and specialty are copied into the record, so it can be shown and filtered without
        // its template.
        Json saved = clinic.records.create(tx, kAssessments,
                                           {{"patientId", p["id"]},
                                            {"specialty", tpl->specialty},
                                            {"templateKey", tpl->json["key"]},
                                            {"title", tpl->json["title"]},
                                            {"data", data},
                                            {"status", "FINAL"},
                                            {"riskLevel", risk},
                                            {"flags", flags},
                                            {"recordedBy", q.user().name}},
                                           &q.user());
        return saved;
    });
}

// ---- Antenatal and postnatal ----

// Weeks of pregnancy of the eight antenatal contacts.
const std::vector<int>& contactWeeks() {
    // The position in the list gives the contact number, so week 12 is contact 1 and week 40 is
    // contact 8.
    static const std::vector<int> w = {12, 20, 26, 30, 34, 36, 38, 40};
    return w;
}

// Returns pregnancies oldest first and the contacts of all pregnancies in one list, each carrying
// its pregnancyId. The contacts are sorted by their ISO text, which puts antenatal ones before the
// postnatal ones of a later date.
Json ancRecord(Conn& c, Records& records, const std::string& pid) {
    auto preg = listWhere(c, records, kPregnancies, "patientId", pid);
    std::reverse(preg.begin(), preg.end());
    auto contacts = listWhere(c, records, kContacts, "patientId", pid);
    std::stable_sort(contacts.begin(), contacts.end(), [](const Json& a, const Json& b) {
        return text(a, "scheduledFor") < text(b, "scheduledFor");
    });
    Json p = Json::array(), v = Json::array();
    for (auto& x : preg)
        p.push_back(x);
    for (auto& x : contacts)
        v.push_back(x);
    return {{"pregnancies", p}, {"visits", v}};
}

// Opens a pregnancy and plans its antenatal contacts in the same write, so there is never one
// without the other.
Json registerPregnancy(Request& q) {
    specialty::requireService(q, "ANC", true);
    const Json b = q.jsonObject();
    const std::string lmp = trim(text(b, "lmp"));
    if (lmp.empty())
        throw HttpError::badRequest("Give the first day of the last menstrual period.",
                                    "MISSING_FIELDS");
    if (!isDate(lmp))
        throw HttpError::badRequest("The last menstrual period must be a date (YYYY-MM-DD).",
                                    "INVALID_DATE");
    // Comes after the isDate test, since daysBetween dereferences the parsed days. Today gives 0
    // and is accepted.
    const long long ago = daysBetween(lmp, today());
    if (ago < 0)
        throw HttpError::badRequest("The last menstrual period cannot be in the future.",
                                    "INVALID_DATE");
    // The limit is 294 days: exactly 42 weeks is still accepted, 295 days is not.
    if (ago > 42 * 7)
        throw HttpError::badRequest("The last menstrual period is more than 42 weeks ago.",
                                    "INVALID_DATE");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json p = patientOf(tx, clinic.records, text(b, "patientId"));
        // A patient has at most one active pregnancy. The test runs in the write that creates the
        // new one; deliver() ends the old one and makes room.
        for (const auto& x :
             listWhere(tx, clinic.records, kPregnancies, "patientId", text(p, "id")))
            if (text(x, "status") == "ACTIVE")
                throw HttpError::conflict("The patient already has an active pregnancy.",
                                          "ACTIVE_PREGNANCY");
        // The due date is 280 days, or 40 weeks, after the given day: 2024-01-01 leads to
        // 2024-10-07.
        Json preg = clinic.records.create(tx, kPregnancies,
                                          {{"patientId", p["id"]},
                                           {"lmp", lmp},
                                           {"edd", addDays(lmp, 280)},
                                           {"status", "ACTIVE"},
                                           {"recordedBy", q.user().name}},
                                          &q.user());
        int n = 0;
        // Contacts whose day has already passed are created as well. A registration in week 22
        // still gets those of weeks 12 and 20; bookContact refuses them because of their date, but
        // attendContact can record them. For 2024-01-01, week 12 falls on 2024-03-25.
        for (int week : contactWeeks())
            clinic.records.create(tx, kContacts,
                                  {{"patientId", p["id"]},
                                   {"pregnancyId", preg["id"]},
                                   {"visitType", "ANTENATAL"},
                                   {"contactNumber", ++n},
                                   {"gestationWeeks", week},
                                   {"scheduledFor", morningOf(addDays(lmp, week * 7))},
                                   {"status", "SCHEDULED"},
                                   {"referralAdvised", false}},
                                  &q.user());
        return preg;
    });
}

Json contactOf(Conn& c, Records& records, const std::string& id) {
    return stored(c, records, kContacts, id, "The contact was not found.");
}

// Books the appointment for a planned contact at its own scheduled time. The status stays
// SCHEDULED, and the appointmentId alone shows that it is booked, so the contact can still be
// attended or closed afterwards.
Json bookContact(Request& q) {
    specialty::requireService(q, "ANC", true);
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json v = contactOf(tx, clinic.records, q.param("id"));
        if (text(v, "status") != "SCHEDULED")
            throw HttpError::conflict("Only a contact that is still due is booked.",
                                      "WRONG_STATUS");
        // Without this test, a second click would create another appointment and possibly another
        // reminder.
        if (!isBlank(v, "appointmentId"))
            throw HttpError::conflict("This contact is booked already.", "ALREADY_BOOKED");
        const Json p = patientOf(tx, clinic.records, text(v, "patientId"));
        const std::string kind = text(v, "visitType") == "ANTENATAL" ? "Antenatal" : "Postnatal";
        // Dereferenced without a test because scheduledFor was written by morningOf as an ISO
        // instant. The text becomes, for example, "Antenatal contact 3".
        const Json appt =
            bookWithReminder(tx, q, p, *parseIso(text(v, "scheduledFor")),
                             kind + " contact " + std::to_string(v.value("contactNumber", 0)));
        Json saved =
            clinic.records.update(tx, kContacts, q.param("id"), {{"appointmentId", appt["id"]}});
        // Added to the answer after the update, so it is not part of the stored contact.
        saved["reminderQueued"] = appt["reminderQueued"];
        return saved;
    });
}

// Reads one blood pressure value. A reading that was not sent gives an empty result and is
// allowed; one outside the limits, which are themselves accepted, throws a message such as "The
// systolic pressure must be a number from 50 to 300."
std::optional<double> bp(const Json& findings, const std::string& key, double low, double high) {
    const Json& v = findings.value(key, Json());
    if (v.is_null())
        return std::nullopt;
    auto n = number(v);
    if (!n || *n < low || *n > high)
        throw HttpError::badRequest("The " + key + " pressure must be a number from " +
                                        std::to_string(int(low)) + " to " +
                                        std::to_string(int(high)) + ".",
                                    "INVALID_FIELD");
    return n;
}

Json attendContact(Request& q) {
    specialty::requireService(q, "ANC", true);
    const Json b = q.jsonObject();
    const Json findings = b.value("findings", Json::object());
    const Json danger = b.value("dangerSigns", Json::array());
    if (!findings.is_object() || !danger.is_array())
        throw HttpError::badRequest("The findings must be an object and the danger signs a list.",
                                    "INVALID_FIELD");
    // Both readings are checked before the write begins, so an invalid one leaves the contact
    // untouched.
    const auto sys = bp(findings, "systolic", 50, 300);
    const auto dia = bp(findings, "diastolic", 20, 200);
    // One sign is enough: 138/92 advises a referral through the diastolic value alone, and so does
    // any entry in the danger signs. A missing reading counts neither for nor against.
    const bool advised = (sys && *sys >= 140) || (dia && *dia >= 90) || !danger.empty();
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json v = contactOf(tx, clinic.records, q.param("id"));
        if (text(v, "status") != "SCHEDULED")
            throw HttpError::conflict("This contact was recorded or closed already.",
                                      "WRONG_STATUS");
        // From the findings only the two pressures are stored, as numbers or null; other keys in
        // the request are dropped. The advice is calculated here, not taken from the client.
        return clinic.records.update(
            tx, kContacts, q.param("id"),
            {{"status", "ATTENDED"},
             {"findings",
              {{"systolic", sys ? Json(*sys) : Json()}, {"diastolic", dia ? Json(*dia) : Json()}}},
             {"dangerSigns", danger},
             {"referralAdvised", advised},
             {"attendedAt", nowIso()},
             {"attendedBy", q.user().name}});
    });
}

// Closes a pregnancy and replaces its open antenatal contacts with the postnatal ones, all in one
// write. The day is checked for format first, because the comparisons and date sums below rely on
// it.
Json deliver(Request& q) {
    specialty::requireService(q, "ANC", true);
    const Json b = q.jsonObject();
    const std::string day = trim(text(b, "deliveredOn"));
    if (!isDate(day))
        throw HttpError::badRequest("Give the day of the delivery.", "INVALID_DATE");
    if (day > today())
        throw HttpError::badRequest("The delivery cannot be in the future.", "INVALID_DATE");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto preg = clinic.records.get(tx, kPregnancies, q.param("id"));
        if (!preg)
            throw HttpError::notFound("The pregnancy was not found.");
        if (text(*preg, "status") != "ACTIVE")
            throw HttpError::conflict("This pregnancy is closed already.", "WRONG_STATUS");
        // Both are YYYY-MM-DD texts, so comparing them as text compares the dates. The same day is
        // accepted.
        if (day < text(*preg, "lmp"))
            throw HttpError::badRequest("The delivery cannot come before the last menstrual "
                                        "period.",
                                        "INVALID_DATE");
        // Contacts still due are closed so that they can no longer be booked or attended; attended
        // ones keep their record. This must come before the loop below: the postnatal contacts
        // carry the same pregnancyId and the status SCHEDULED, so they would be closed too.
        for (const auto& v : listWhere(tx, clinic.records, kContacts, "pregnancyId", q.param("id")))
            if (text(v, "status") == "SCHEDULED")
                clinic.records.update(tx, kContacts, text(v, "id"), {{"status", "CLOSED"}});
        int n = 0;
        // The days after the delivery. For 2024-10-01 the contacts fall on 2, 4 and 8 October and
        // on 12 November. Their numbers start again at 1, so only visitType tells them from
        // antenatal contacts with the same number.
        for (int after : {1, 3, 7, 42})
            clinic.records.create(tx, kContacts,
                                  {{"patientId", (*preg)["patientId"]},
                                   {"pregnancyId", (*preg)["id"]},
                                   {"visitType", "POSTNATAL"},
                                   {"contactNumber", ++n},
                                   {"scheduledFor", morningOf(addDays(day, after))},
                                   {"status", "SCHEDULED"},
                                   {"referralAdvised", false}},
                                  &q.user());
        // With the status no longer ACTIVE, a second delivery is refused and a new pregnancy can
        // be registered.
        return clinic.records.update(tx, kPregnancies, q.param("id"),
                                     {{"status", "DELIVERED"}, {"deliveredOn", day}});
    });
}

// ---- Vaccination ----

struct Dose {
    // code and dose together identify an entry of the schedule and are stored on the patient's
    // dose records. name is only for display.
    const char* code;
    const char* name;
    // ageDays is counted from the date of birth, so 0 means due on the day of birth.
    int dose, ageDays;
};

// The childhood schedule: each dose and the age at which it falls due.
const std::vector<Dose>& schedule() {
    // Each pair of code and dose may appear only once, because doseOf returns the first match. The
    // list is in order of age, and vaccinationRecord keeps that order in its answer. Changing a
    // code or number here would detach dose records already stored under the old pair.
    static const std::vector<Dose> s = {{"BCG", "BCG", 1, 0},
                                        {"OPV", "Oral polio", 1, 0},
                                        {"OPV", "Oral polio", 2, 42},
                                        {"PENTA", "DPT-HepB-Hib", 1, 42},
                                        {"PCV", "Pneumococcal", 1, 42},
                                        {"ROTA", "Rotavirus", 1, 42},
                                        {"OPV", "Oral polio", 3, 70},
                                        {"PENTA", "DPT-HepB-Hib", 2, 70},
                                        {"PCV", "Pneumococcal", 2, 70},
                                        {"ROTA", "Rotavirus", 2, 70},
                                        {"OPV", "Oral polio", 4, 98},
                                        {"PENTA", "DPT-HepB-Hib", 3, 98},
                                        {"PCV", "Pneumococcal", 3, 98},
                                        {"IPV", "Inactivated polio", 1, 98},
                                        {"MR", "Measles-Rubella", 1, 274},
                                        {"YF", "Yellow fever", 1, 274},
                                        {"MR", "Measles-Rubella", 2, 548}};
    return s;
}

// Returns a pointer into the static schedule, which stays valid after the call, or null when the
// pair is not in it.
const Dose* doseOf(const std::string& code, int dose) {
    for (const auto& d : schedule())
        if (code == d.code && dose == d.dose)
            return &d;
    return nullptr;
}

// Gives keys such as "OPV#2". It is used for both the stored records and the schedule in
// vaccinationRecord, so the two sides match.
std::string doseKey(const std::string& code, long long dose) {
    return code + "#" + std::to_string(dose);
}

// Lays the patient's dose records over the schedule, giving one row per scheduled dose whether or
// not anything is stored for it. Nothing is written: the due and overdue states are worked out
// afresh on each read.
Json vaccinationRecord(Conn& c, Records& records, const std::string& pid) {
    const Json p = patientOf(c, records, pid);
    std::map<std::string, Json> mine;
    auto all = listWhere(c, records, kDoses, "patientId", pid);
    // Oldest first, so that when several records exist for one dose the fields of the newer ones
    // win.
    std::reverse(all.begin(), all.end());
    for (const auto& d : all) {
        // Merges field by field instead of replacing the record. If an older record holds an
        // appointment and a newer one only says GIVEN, the row shows both. The map creates a null
        // entry for a new key, which is then turned into an object.
        Json& m = mine[doseKey(text(d, "vaccineCode"), d.value("dose", 0LL))];
        if (m.is_null())
            m = Json::object();
        for (const auto& [k, v] : d.items())
            m[k] = v;
    }
    // Keeps only the date part, so a birth date stored with a time is still usable.
    const std::string dob = trim(text(p, "dob")).substr(0, 10);
    const bool known = isDate(dob);
    const std::string now = today();
    Json due = Json::array();
    for (const auto& d : schedule()) {
        // For a dose without a record this lookup adds a null entry, which is why the lines below
        // test is_object() before reading fields.
        const Json& had = mine[doseKey(d.code, d.dose)];
        Json row = {{"vaccineCode", d.code}, {"name", d.name}, {"dose", d.dose}};
        row["dueOn"] = known ? Json(addDays(dob, d.ageDays)) : Json();
        if (had.is_object() && text(had, "status") == "GIVEN") {
            row["status"] = "GIVEN";
            row["administeredOn"] = had["administeredOn"];
            row["batchNumber"] = had["batchNumber"];
        } else {
            // A dose is overdue from the day after it falls due. For a birth on 2024-01-01, the
            // second oral polio dose is due on 2024-02-12 and overdue from the 13th. Without a
            // usable birth date it stays DUE. A booked dose is shown by its appointmentId and not
            // by a status of its own.
            row["status"] = known && text(row, "dueOn") < now ? "OVERDUE" : "DUE";
        }
        if (had.is_object() && !isBlank(had, "appointmentId"))
            row["appointmentId"] = had["appointmentId"];
        due.push_back(row);
    }
    Json out = {{"patientId", p["id"]}, {"due", due}};
    if (!known)
        out["note"] = "No date of birth on file, so due dates cannot be worked out.";
    return out;
}

// Reads vaccine code and dose number from a request and accepts only pairs in the schedule, so
// giveDose and bookDose can rely on a non-null dose.
std::pair<const Dose*, long long> requestedDose(const Json& b) {
    const Json& n = b.value("dose", Json());
    // Stays 0 when the number is missing, unreadable or a fraction such as 1.5. The schedule has
    // no dose 0, so all of these end in the same INVALID_DOSE answer.
    long long dose = 0;
    if (n.is_number_integer())
        dose = n.get<long long>();
    else if (auto x = number(n); x && *x == std::floor(*x))
        dose = static_cast<long long>(*x);
    const Dose* d = doseOf(text(b, "vaccineCode"), static_cast<int>(dose));
    if (!d)
        throw HttpError::badRequest("Choose a dose of the vaccination schedule.", "INVALID_DOSE");
    return {d, dose};
}

// Returns null when nothing is stored for this dose, so callers test is_object(). Both callers
// must hold the dose's lock first, otherwise the answer could be outdated before they write.
Json doseRecord(Conn& c, Records& records, const std::string& pid, const Dose& d) {
    for (const auto& x : listWhere(c, records, kDoses, "patientId", pid))
        if (text(x, "vaccineCode") == d.code && x.value("dose", 0) == d.dose)
            return x;
    return Json();
}

// Records that a dose was given, either on the record bookDose made for it or on a new one. The
// batch number and the day are required in both cases.
Json giveDose(Request& q) {
    specialty::requireService(q, "VACCINATION", true);
    const Json b = q.jsonObject();
    const auto [d, dose] = requestedDose(b);
    const std::string batch = trim(text(b, "batchNumber"));
    if (batch.empty())
        throw HttpError::badRequest("Give the vaccine's batch number.", "MISSING_FIELDS");
    const std::string on = trim(text(b, "administeredOn"));
    if (!isDate(on))
        throw HttpError::badRequest("Give the day the dose was given.", "INVALID_DATE");
    if (on > today())
        throw HttpError::badRequest("The day of the dose cannot be in the future.", "INVALID_DATE");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json p = patientOf(tx, clinic.records, text(b, "patientId"));
        const std::string dob = trim(text(p, "dob")).substr(0, 10);
        // Applied only when a usable birth date is on file; without one the day is limited only by
        // today.
        if (isDate(dob) && on < dob)
            throw HttpError::badRequest("The day of the dose cannot be before the patient's date "
                                        "of birth (" +
                                            dob + ").",
                                        "INVALID_DATE");
        // A dose of a patient is recorded once, whichever computer records it.
        tx.lock("vaccine-dose:" + text(p, "id") + ":" + d->code + ":" + std::to_string(d->dose));
        // Read after the lock is taken. In the other order, two computers could both find nothing
        // and each create a record. bookDose uses the same lock text, so giving and booking the
        // same dose also wait for each other.
        const Json had = doseRecord(tx, clinic.records, text(p, "id"), *d);
        if (had.is_object() && text(had, "status") == "GIVEN")
            throw HttpError::conflict("This dose was given already.", "ALREADY_GIVEN");
        // The same fields serve for both cases below, so a booked dose and an unbooked one end up
        // with the same details.
        const Json patch = {{"status", "GIVEN"},
                            {"batchNumber", batch},
                            {"administeredOn", on},
                            {"givenBy", q.user().name}};
        // Updating the booked record keeps its appointmentId, so the link to the appointment
        // survives.
        if (had.is_object())
            return clinic.records.update(tx, kDoses, text(had, "id"), patch);
        Json doc = {{"patientId", p["id"]}, {"vaccineCode", d->code}, {"dose", d->dose}};
        doc.update(patch);
        return clinic.records.create(tx, kDoses, doc, &q.user());
    });
}

// Books an appointment for a dose that was not given yet. The time comes from the request, unlike
// in bookContact, so a dose can be booked for any day that has not passed.
Json bookDose(Request& q) {
    specialty::requireService(q, "VACCINATION", true);
    const Json b = q.jsonObject();
    const auto [d, dose] = requestedDose(b);
    const auto at = parseIso(text(b, "scheduledFor"));
    if (!at)
        throw HttpError::badRequest("Choose the date and time of the appointment.", "INVALID_DATE");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json p = patientOf(tx, clinic.records, text(b, "patientId"));
        // A dose of a patient is recorded once, whichever computer records it.
        tx.lock("vaccine-dose:" + text(p, "id") + ":" + d->code + ":" + std::to_string(d->dose));
        const Json had = doseRecord(tx, clinic.records, text(p, "id"), *d);
        // Both refusals come before bookWithReminder, so a dose that was given or booked already
        // creates no further appointment or mail.
        if (had.is_object() && text(had, "status") == "GIVEN")
            throw HttpError::conflict("This dose was given already.", "ALREADY_GIVEN");
        if (had.is_object() && !isBlank(had, "appointmentId"))
            throw HttpError::conflict("This dose is booked already.", "ALREADY_BOOKED");
        // The reason for the appointment reads, for example, "Oral polio dose 2", and the reminder
        // uses the same text.
        const Json appt = bookWithReminder(
            tx, q, p, *at, std::string(d->name) + " dose " + std::to_string(d->dose));
        // An existing record gains only the appointment, and its other fields stay. Otherwise a
        // record with status BOOKED is created, which giveDose later turns into GIVEN.
        Json saved = had.is_object() ? clinic.records.update(tx, kDoses, text(had, "id"),
                                                             {{"appointmentId", appt["id"]}})
                                     : clinic.records.create(tx, kDoses,
                                                             {{"patientId", p["id"]},
                                                              {"vaccineCode", d->code},
                                                              {"dose", d->dose},
                                                              {"status", "BOOKED"},
                                                              {"appointmentId", appt["id"]}},
                                                             &q.user());
        saved["reminderQueued"] = appt["reminderQueued"];
        return saved;
    });
}

// The dental services a clinic's catalogue gets when dentistry is first switched on.
const std::vector<std::pair<const char*, double>>& dentalServices() {
    // Starting names and prices, read only by addDentalServices. Changing them affects clinics
    // whose catalogue has no dental service yet, not services already created.
    static const std::vector<std::pair<const char*, double>> s = {
        {"Dental examination", 20000}, {"Scaling and polishing", 50000}, {"Tooth filling", 60000},
        {"Tooth extraction", 40000},   {"Root canal treatment", 250000}, {"Dental crown", 400000}};
    return s;
}

// A patient's record of one service, for those who read the service.
void patientRecord(Router& r, const char* path, const char* key,
                   Json (*of)(Conn&, Records&, const std::string&)) {
    // key and of are captured by value because the handler runs long after this function has
    // returned. The pointers stay valid, as the callers pass string literals and plain functions.
    r.get(path, RouteAccess::inSection("specialty"), [key, of](Request& q) {
        specialty::requireService(q, key, false);
        ClinicContext& clinic = q.clinic();
        return Response(clinic.db.read([&](Conn& c) {
            // Run for its check only, in the same read as the record itself, so an id that fails
            // it is not answered with an empty record.
            patientOf(c, clinic.records, q.param("pid"));
            return of(c, clinic.records, q.param("pid"));
        }));
    });
}

// Connects the functions above to the service: collections() declares the five kinds of record and
// routes() maps the addresses to the handlers. It holds no state of its own; everything lives in
// the clinic's database.
class ClinicsModule : public Module {
public:
    std::string name() const override { return "specialty-clinics"; }

    void collections(Records& r) override {
        // Declares a collection that can be filtered by patient, which the listWhere calls by
        // patientId depend on. extra adds further filters, such as the chargeStatus used by the
        // cashier's queue and the pregnancyId that deliver() searches by.
        auto byPatient = [&](const char* name, const char* label,
                             std::map<std::string, std::string> extra = {}) {
            Collection c;
            c.name = name;
            c.label = label;
            c.filters = std::move(extra);
            c.filters["patientId"] = "patientId";
            r.declare(c);
        };
        byPatient(kDental, "dental entry", {{"chargeStatus", "chargeStatus"}});
        byPatient(kAssessments, "assessment", {{"specialty", "specialty"}});
        byPatient(kPregnancies, "pregnancy", {{"status", "status"}});
        byPatient(kContacts, "contact", {{"pregnancyId", "pregnancyId"}});
        byPatient(kDoses, "vaccination");
    }

    void routes(Router& r, ServiceContext&) override {
        // All routes here ask for the specialty section first. The finer check follows in each
        // handler: the right to the service concerned or, for the charge queue and posting, the
        // cashier's role.
        const auto section = RouteAccess::inSection("specialty");
        r.get("/api/specialty/patients/:pid/visits", section,
              [](Request& q) { return Response(visitsOfPatient(q)); });
        patientRecord(r, "/api/specialty/dental/patients/:pid", "DENTAL", dentalRecord);
        r.post("/api/specialty/dental/entries", section,
               [](Request& q) { return Response(addDentalEntry(q), 201); });
        r.post("/api/specialty/dental/entries/:id/complete", section,
               [](Request& q) { return Response(completeDental(q)); });
        r.post("/api/specialty/dental/entries/:id/request-charge", section,
               [](Request& q) { return Response(requestDentalCharge(q)); });
        r.get("/api/specialty/dental/charges", section,
              [](Request& q) { return Response(chargeQueue(q)); });
        r.post("/api/specialty/dental/entries/:id/post-charge", section,
               [](Request& q) { return Response(postDentalCharge(q)); });

        r.get("/api/specialty/templates", section, [](Request& q) {
            // A missing parameter becomes an empty text, which matches no template and so gets the
            // same 400 as an unknown service.
            const std::string key = q.queryValue("specialty").value_or("");
            bool known = false;
            Json rows = Json::array();
            for (const auto& t : templates())
                if (t.specialty == key) {
                    known = true;
                    rows.push_back(t.json);
                }
            // Comes before the permission check, so requireService is only asked about keys that
            // occur in the templates.
            if (!known)
                throw HttpError::badRequest("Choose one of the assessment services.",
                                            "INVALID_FIELD");
            specialty::requireService(q, key, false);
            return Response(Json{{"data", rows}});
        });
        r.post("/api/specialty/records", section,
               [](Request& q) { return Response(saveAssessment(q), 201); });
        r.get("/api/specialty/patients/:pid/records", section, [](Request& q) {
            // Only the records of the services the caller may read.
            std::set<std::string> readable;
            // Must name every specialty used in templates(). Records of one that is missing here
            // would be stored but not listed.
            for (const char* key : {"MENTAL_HEALTH", "EYE", "NUTRITION", "SPECIALIST"})
                try {
                    // A refusal arrives as an HttpError and only means that this service is left
                    // out, so it is swallowed below. Other exceptions still end the request.
                    specialty::requireService(q, key, false);
                    readable.insert(key);
                } catch (const HttpError&) {
                }
            // A caller without any of these services gets a refusal, not an empty list that would
            // look like a patient without assessments.
            if (readable.empty())
                throw HttpError::forbidden("Your role reads no assessment service.");
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                patientOf(c, clinic.records, q.param("pid"));
                Json rows = Json::array();
                for (auto& d :
                     listWhere(c, clinic.records, kAssessments, "patientId", q.param("pid")))
                    if (readable.count(text(d, "specialty")))
                        rows.push_back(d);
                return Json{{"records", rows}};
            }));
        });

        patientRecord(r, "/api/specialty/anc/patients/:pid", "ANC", ancRecord);
        r.post("/api/specialty/anc/pregnancies", section,
               [](Request& q) { return Response(registerPregnancy(q), 201); });
        r.post("/api/specialty/anc/visits/:id/book", section,
               [](Request& q) { return Response(bookContact(q)); });
        r.post("/api/specialty/anc/visits/:id/attend", section,
               [](Request& q) { return Response(attendContact(q)); });
        r.post("/api/specialty/anc/pregnancies/:id/deliver", section,
               [](Request& q) { return Response(deliver(q)); });

        patientRecord(r, "/api/specialty/vaccinations/patients/:pid", "VACCINATION",
                      vaccinationRecord);
        r.post("/api/specialty/vaccinations", section,
               [](Request& q) { return Response(giveDose(q), 201); });
        r.post("/api/specialty/vaccinations/book", section,
               [](Request& q) { return Response(bookDose(q)); });
    }
};

} // namespace

void specialty::addDentalServices(ClinicContext& clinic) {
    // Without a service catalogue there is nowhere to put the services, so the call does nothing.
    if (!clinic.records.has("service-catalog"))
        return;
    clinic.db.write([&](Tx& tx) {
        ListQuery all;
        // One entry of the category DENTAL, active or not, is enough to leave the catalogue alone.
        // Repeated calls therefore add no duplicates and do not bring back services the clinic
        // removed while others remain.
        for (const auto& s : clinic.records.list(tx, "service-catalog", all).items)
            if (text(s, "category") == "DENTAL")
                return;
        // Created in the same write as the test above, with no siteId set. From then on the prices
        // come from the catalogue, where the dental charges read them.
        for (const auto& [name, price] : dentalServices())
            clinic.records.create(tx, "service-catalog",
                                  {{"name", name},
                                   {"category", "DENTAL"},
                                   {"price", price},
                                   {"isActive", true},
                                   {"siteId", nullptr}});
    });
}

} // namespace svc

VELMORA_SERVICE_MODULE(svc::ClinicsModule)
