// What the shared screen kit calls: standard operating procedures with their acknowledgement
// by each user, and corrections of saved records with their history.
#include "access/record_sections.h"
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/module.h"
#include "core/numbers.h"
#include "core/request.h"
#include "modules/billing/invoice_store.h"
#include "modules/patients/patients_common.h"
#include "modules/visits/visits_common.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

namespace svc {
namespace {

// ---- SOPs ----

struct SeedSop {
    const char* title;
    const char* body;
    std::vector<std::string> roles; // empty: every role
};

const std::vector<SeedSop>& seedSops() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<SeedSop> list = {
        {"Hand hygiene",
         "# Hand hygiene\n\nClean your hands **before and after** every patient contact, after "
         "touching body fluids and after removing gloves.\n\n## Steps\n1. Wet hands and apply "
         "soap or hand rub.\n2. Rub palms, backs, between fingers and thumbs for 20 seconds.\n3. "
         "Rinse and dry with a single-use towel.",
         {}},
        {"Identifying the patient",
         "# Identifying the patient\n\nUse **two identifiers** (full name and patient number or "
         "date of birth) before any treatment, sample or payment. Never use the bed number "
         "alone.",
         {}},
        {"Protecting patient information",
         "# Protecting patient information\n\nSign out when you leave the computer. Do not "
         "share your password. Print only what is needed and collect printouts at once.",
         {}},
        {"Handling cash and receipts",
         "# Handling cash and receipts\n\nRecord **every** payment before handing over a "
         "receipt. Count the cash drawer at the start and end of the shift and close the shift "
         "in the system.",
         {"CASHIER", "CASHIER_EXTRA", "ACCOUNTANT", "SITE_ADMIN", "ORG_ADMIN",
          "INSTITUTIONAL_OWNER"}},
        {"Critical laboratory results",
         "# Critical laboratory results\n\nTelephone the requesting clinician within **30 "
         "minutes** of a critical result and record who was told and when.",
         {"LAB_TECHNICIAN", "DOCTOR", "NURSE", "CLINICAL_OFFICER", "MEDICAL_OFFICER",
          "MEDICAL_DIRECTOR", "SITE_ADMIN"}},
    };
    return list;
}

bool visibleTo(const Json& sop, const std::string& role) {
    // A SOP whose roles are missing, not a list or empty is open to everyone. Otherwise the
    // caller's role must be in the list: the cash procedure is shown to a CASHIER but not to a
    // NURSE.
    const auto it = sop.find("roles");
    if (it == sop.end() || !it->is_array() || it->empty())
        return true;
    for (const Json& r : *it)
        if (r.is_string() && r.get<std::string>() == role)
            return true;
    // Organisation administrators also see SOPs that do not list their role.
    return roles::isOrganisationAdmin(role);
}

std::optional<Json> acknowledgement(Records& records, const std::string& sopId,
                                    const std::string& userId) {
    ListQuery q;
    // These two names match the filters that collections() declares for sop-acknowledgements. One
    // row is enough, as the ack route returns an existing acknowledgement instead of adding
    // another.
    q.equals = {{"sopId", sopId}, {"userId", userId}};
    auto found = listFirst(records, "sop-acknowledgements", q, 1);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

// Works on its own copy of the SOP, so the two added fields reach the answer but not the stored
// record. Without an acknowledgement the flag is false and the time is null, so both keys are
// present either way.
Json withAcknowledgement(Json sop, Records& records, const Caller& caller) {
    const auto ack = acknowledgement(records, text(sop, "id"), caller.userId);
    sop["acknowledged"] = ack.has_value();
    sop["acknowledgedAt"] = ack ? (*ack)["acknowledgedAt"] : Json();
    return sop;
}

Json requireVisibleSop(Request& req) {
    Records& records = req.clinic().records;
    const auto sop = records.get("sops", req.param("id"));
    // A SOP hidden from the role gives the same 404 as one that does not exist, so the answer does
    // not reveal that it is there. The ack route relies on this check too.
    if (!sop || !visibleTo(*sop, req.user().role))
        throw HttpError::notFound("The SOP was not found.");
    return *sop;
}

// ---- Record corrections ----

// The record types that can be corrected, with the collection and the section of each.
const roles::RecordKind& correctableOr400(const std::string& type) {
    // An unknown type comes back as a null pointer and is refused with the same 400 as a known
    // type that is not correctable, so callers can use the returned reference without a test.
    const roles::RecordKind* kind = roles::kindOfType(type);
    if (!kind || !kind->correctable)
        throw HttpError::badRequest("Records of the type \"" + type + "\" cannot be corrected.",
                                    "INVALID_FIELD");
    return *kind;
}

void requireSection(Request& req, const roles::RecordKind& kind) {
    // Used both for saving a correction and for listing the history. The routes themselves ask
    // just for a user, because the section is known only once the record type has been read from
    // the request.
    if (!roles::allow(req.user(), RouteAccess::inSection(kind.section), req))
        throw HttpError::forbidden("Your role may not correct these records.");
}

// What a corrected value must be.
enum class Check { Text, Date, VisitType, Number, Quantity };

// The fields each correction dialog offers, with the check of each; a record takes no others,
// so no correction rewrites its visit, patient, status or bill.
const std::map<std::string, std::map<std::string, Check>>& correctableFields() {
    // The outer key is the recordType of the request, the inner key the field name. Adding a field
    // here makes it correctable; its Check decides both what checkValue accepts and whether
    // asChecked trims it.
    static const std::map<std::string, std::map<std::string, Check>> fields = {
        {"visit",
         {{"visitDate", Check::Date},
          {"visitType", Check::VisitType},
          {"category", Check::Text},
          {"toSeeDoctorNameRaw", Check::Text},
          {"toSeeDoctorSpecialty", Check::Text},
          {"notes", Check::Text}}},
        {"triage",
         {{"bloodPressure", Check::Text},
          {"temperature", Check::Number},
          {"pulse", Check::Number},
          {"respiratoryRate", Check::Number},
          {"spO2", Check::Number},
          {"weight", Check::Number},
          {"notes", Check::Text}}},
        {"clinical_note",
         {{"complaints", Check::Text}, {"assessment", Check::Text}, {"plan", Check::Text}}},
        {"prescription",
         {{"dosage", Check::Text},
          {"frequency", Check::Text},
          {"duration", Check::Text},
          {"quantity", Check::Quantity},
          {"notes", Check::Text}}},
    };
    return fields;
}

// Vital signs as typed: no hexadecimal or exponents (stod read "0x16" as 22).
bool isNumber(const std::string& t) {
    return readAmount(Json(t), {.negative = true}).has_value();
}

// Throws a 400 or returns without a result; the value itself is not changed here. The tests look
// at a trimmed copy, so blanks around a value do not cause a refusal.
void checkValue(const std::string& key, Check check, const std::string& value) {
    const std::string t = trim(value);
    switch (check) {
    case Check::Text:
        return;
    case Check::Date:
        // The first ten characters must be a date, and anything longer must also parse as a whole.
        // "2024-05-01" passes on the first test alone, a value with a time goes on to parseIso,
        // and "2024-5-1" is refused.
        if (!isDate(t.substr(0, 10)) || (t.size() > 10 && !parseIso(t)))
            throw HttpError::badRequest(
                "The field \"" + key + "\" must be a date written as YYYY-MM-DD.", "INVALID_FIELD");
        return;
    case Check::VisitType:
        if (!visits::isVisitType(t))
            throw HttpError::badRequest("The visit type \"" + value + "\" is not known.",
                                        "INVALID_FIELD");
        return;
    case Check::Number:
        // An empty value clears the reading.
        if (!t.empty() && !isNumber(t))
            throw HttpError::badRequest("The field \"" + key + "\" must be a number.",
                                        "INVALID_FIELD");
        return;
    case Check::Quantity: {
        const auto n = wholeFromText(t);
        // Both ends are included: 1 and 100000 pass, 0 and 100001 do not.
        if (!n || *n < 1 || *n > 100000)
            throw HttpError::badRequest("The quantity must be a whole number of 1 or more.",
                                        "INVALID_FIELD");
        return;
    }
    }
}

// The values must already be known to be strings, since get<std::string>() throws its own error on
// other kinds; saveCorrection checks that first.
void checkFields(const std::string& type, const Json& fields) {
    const auto& all = correctableFields();
    const auto it = all.find(type);
    for (const auto& [key, value] : fields.items()) {
        // A type without an entry in the table, such as billing, has no field rules here. For
        // invoice lines the fields go on to invoices::correctLine.
        if (it == all.end())
            continue;
        const auto field = it->second.find(key);
        if (field == it->second.end())
            throw HttpError::badRequest("The field \"" + key + "\" cannot be corrected here.",
                                        "INVALID_FIELD");
        checkValue(key, field->second, value.get<std::string>());
    }
}

// A number is kept without the blanks around it; other texts as they were sent.
std::string asChecked(const std::string& type, const std::string& key, const std::string& value) {
    const auto& all = correctableFields();
    const auto it = all.find(type);
    if (it == all.end())
        return value;
    // For a triage pulse " 75 " becomes "75", so the text matches what checkValue tested and
    // asStoredKind then parses it without the blanks.
    const auto field = it->second.find(key);
    if (field != it->second.end() &&
        (field->second == Check::Number || field->second == Check::Quantity))
        return trim(value);
    return value;
}

// Who may not write a record through its own route may not correct it either.
void requireWriter(const Caller& caller, const std::string& type) {
    // A second gate after requireSection: a role can have access to the section and still lack the
    // right to write notes or prescribe. Other record types pass straight through.
    if (type == "clinical_note" && !visits::hasRole(caller, groups::noteWriters()))
        throw HttpError::forbidden("Your role may not write doctor notes, so it may not correct "
                                   "them either.");
    if (type == "prescription" && !visits::hasRole(caller, groups::ward()))
        throw HttpError::forbidden("Your role may not prescribe, so it may not correct "
                                   "prescriptions either.");
}

// The corrected text in the kind of the value it replaces.
Json asStoredKind(const Json& before, const std::string& after) {
    // The request carries only texts, so the kind of the old value decides what is stored. An old
    // 72 corrected to "75" becomes the number 75, while an old text "72" becomes the text "75". A
    // field that had no value gets a text.
    if (before.is_number()) {
        // A whole number may turn into a fraction: with an old 72, "75.5" is not whole, falls
        // through to amountFromText and is stored as 75.5. A text neither parser accepts is stored
        // as text.
        if (before.is_number_integer())
            if (const auto n = wholeFromText(after, {.negative = true}))
                return *n;
        if (const auto d = amountFromText(after, {.negative = true, .limit = 1e300}))
            return *d;
    }
    if (before.is_boolean() && (after == "true" || after == "false"))
        return after == "true";
    return after;
}

// Gives texts without the JSON quotes that dump() would add, and an empty string for null, for the
// before and after lines of the history.
std::string shown(const Json& value) {
    if (value.is_null())
        return "";
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Runs from cheap to costly: the shape of the request, then the caller's rights, then the rules
// per field, and only then the database. The record change and its history entry share one write,
// and the history entry is what is returned.
Json saveCorrection(Request& req) {
    const Json body = req.jsonObject();
    const std::string type = trim(text(body, "recordType"));
    const std::string id = trim(text(body, "recordId"));
    const std::string reason = trim(text(body, "reason"));
    if (type.empty() || id.empty())
        throw HttpError::badRequest("Say which record is corrected.", "MISSING_FIELDS");
    if (reason.empty())
        throw HttpError::badRequest(
            "Reason is required. Please explain why this correction is needed.", "MISSING_FIELDS");
    const auto fieldsIt = body.find("fields");
    if (fieldsIt == body.end() || !fieldsIt->is_object() || fieldsIt->empty())
        throw HttpError::badRequest("No changes. You haven't changed any fields.",
                                    "MISSING_FIELDS");
    for (const auto& [key, value] : fieldsIt->items()) {
        // Must come before checkFields and the later get<std::string>() calls, which rely on each
        // value being a string.
        if (!value.is_string())
            throw HttpError::badRequest("Each corrected value must be a text.", "INVALID_FIELD");
        // Identity, site and bookkeeping fields are refused whatever the type, so this also covers
        // types without an entry in correctableFields.
        if (key == "id" || key == "createdAt" || key == "updatedAt" || key == "siteId")
            throw HttpError::badRequest("The field \"" + key + "\" cannot be corrected.",
                                        "INVALID_FIELD");
    }
    // The kind comes first because requireSection needs its section, and further down its
    // collection says where the record is stored.
    const roles::RecordKind& kind = correctableOr400(type);
    requireSection(req, kind);
    requireWriter(req.user(), type);
    checkFields(type, *fieldsIt);

    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    // Shared by the invoice path and the general path. It captures local variables by reference,
    // so it must not outlive this call, and it writes through the tx it is given so that the
    // history belongs to the same write as the change.
    auto logged = [&](Tx& tx, const Json& patch, const Json& before, const Json& after) {
        // One line per field so the history reads "field: value".
        std::string beforeText, afterText;
        // after must hold each key of before, because [] on a const Json does not supply missing
        // keys. Correcting pulse from 72 to 75 and weight from 60 to 61 gives "pulse: 72; weight:
        // 60" and "pulse: 75; weight: 61".
        for (const auto& [key, value] : before.items()) {
            beforeText += (beforeText.empty() ? "" : "; ") + key + ": " + shown(value);
            afterText += (afterText.empty() ? "" : "; ") + key + ": " + shown(after[key]);
        }
        // For the same reason body is tested with contains before visitId and patientId are read;
        // when absent they are stored as null. The name and role of the caller are copied in, so
        // the entry keeps them as they were at the time of the correction.
        Json correction = {
            {"recordType", type},
            {"recordId", id},
            {"visitId", body.contains("visitId") ? body["visitId"] : Json()},
            {"patientId", body.contains("patientId") ? body["patientId"] : Json()},
            {"fields", patch},
            {"reason", reason},
            {"corrected_by_id", caller.userId},
            {"corrected_by_name", caller.name},
            {"corrected_by_role", caller.role},
            {"created_at", nowIso()},
            {"before_value", beforeText},
            {"after_value", afterText},
            {"before", before},
            {"after", after},
        };
        return clinic.records.create(tx, "record-corrections", correction, &caller);
    };
    // An invoice line lives inside its invoice, whose totals follow the correction.
    if (type == "billing" && clinic.records.has("invoices"))
        return clinic.db.write([&](Tx& tx) {
            const Json changed = invoices::correctLine(tx, clinic.records, id, *fieldsIt);
            // correctLine makes the change itself and there is no separate patch on this path, so
            // the after values are also logged as the corrected fields.
            return logged(tx, changed["after"], changed["before"], changed["after"]);
        });
    // A collection that is not declared is answered like a missing record, before a write is
    // started.
    if (!clinic.records.has(kind.collection))
        throw HttpError::notFound("The record was not found.");
    return clinic.db.write([&](Tx& tx) {
        // Read through the same tx as the update, so the old values in the history are the ones
        // this write replaces.
        const auto record = clinic.records.get(tx, kind.collection, id);
        if (!record)
            throw HttpError::notFound("The record was not found.");
        // Tested on the record just read inside the write, not on anything the request says about
        // its status.
        if (type == "prescription" && text(*record, "status") == "DISPENSED")
            throw HttpError::conflict("This item was dispensed: it can no longer be corrected.",
                                      "DISPENSED");
        // The triage tab reads vital signs inside vitalsJson: they are corrected there.
        const bool inVitals = type == "triage" && record->contains("vitalsJson") &&
                              (*record)["vitalsJson"].is_object() &&
                              !(*record)["vitalsJson"].empty();
        // A copy of the whole object, because it is written back as a whole and the readings not
        // being corrected must survive. If vitalsJson is missing, empty or not an object, the
        // readings are corrected on the record itself.
        Json vitals = inVitals ? (*record)["vitalsJson"] : Json::object();
        Json patch = Json::object();
        Json before = Json::object();
        Json after = Json::object();
        for (const auto& [key, value] : fieldsIt->items()) {
            // The notes of a triage record stay on the record even when its readings are inside
            // vitalsJson.
            const bool vital = inVitals && key != "notes";
            const Json& from = vital ? vitals : *record;
            // Copied before the new value is written, since from may refer to vitals, which
            // changes a few lines below. A field the record lacks counts as null.
            const Json old = from.contains(key) ? from[key] : Json();
            const Json stored = asStoredKind(old, asChecked(type, key, value.get<std::string>()));
            if (vital)
                vitals[key] = stored;
            else
                patch[key] = stored;
            // With vitalsJson {"pulse": 72, "weight": 60} and pulse "75", before is {"pulse": 72},
            // after is {"pulse": 75}, and vitals ends as {"pulse": 75, "weight": 60}.
            before[key] = old;
            after[key] = stored;
        }
        if (inVitals)
            patch["vitalsJson"] = vitals;
        clinic.records.update(tx, kind.collection, id, patch);
        return logged(tx, patch, before, after);
    });
}

// Keeps no state of its own: the data is in the clinic's records, which each request reaches
// through req.clinic(). collections() declares what seed() and the routes then read and write.
class KitModule : public Module {
public:
    std::string name() const override { return "kit"; }

    void collections(Records& r) override {
        Collection sops;
        sops.name = "sops";
        sops.label = "SOP";
        // The names must match the keys seed() writes and visibleTo reads.
        sops.fields = {
            {.name = "title", .kind = FieldRule::Kind::Text, .required = true, .label = "Title"},
            {.name = "bodyMarkdown", .kind = FieldRule::Kind::Text, .label = "Body"},
            {.name = "roles", .kind = FieldRule::Kind::List, .label = "Roles"}};
        sops.search = {"title"};
        sops.newestFirst = false;
        r.declare(sops);

        Collection acks;
        acks.name = "sop-acknowledgements";
        acks.label = "acknowledgement";
        // acknowledgement() looks records up by this pair.
        acks.filters = {{"sopId", "sopId"}, {"userId", "userId"}};
        r.declare(acks);

        Collection corrections;
        corrections.name = "record-corrections";
        corrections.label = "correction";
        // The history route filters by recordType and recordId; the other two are copied from the
        // request body by saveCorrection.
        corrections.filters = {{"recordType", "recordType"},
                               {"recordId", "recordId"},
                               {"visitId", "visitId"},
                               {"patientId", "patientId"}};
        r.declare(corrections);
    }

    void seed(ClinicContext& clinic) override {
        clinic.db.write([&](Tx& tx) {
            // Creates the full set on each call without looking for SOPs already there. An empty
            // roles list is stored as an empty array, which visibleTo reads as open to everyone.
            for (const SeedSop& s : seedSops()) {
                Json doc = {{"title", s.title},
                            {"bodyMarkdown", s.body},
                            {"roles", s.roles},
                            {"updatedAt", nowIso()}};
                clinic.records.create(tx, "sops", doc);
            }
        });
    }

    void routes(Router& r, ServiceContext&) override {
        r.get("/api/help/sops", RouteAccess::user(), [](Request& req) -> Response {
            Records& records = req.clinic().records;
            const Caller& caller = req.user();
            Json out = Json::array();
            // visibleTo must look at the SOP before it is moved into withAcknowledgement. Each
            // visible SOP costs one further lookup for the caller's acknowledgement.
            for (Json& sop : listAll(records, "sops", {}))
                if (visibleTo(sop, caller.role))
                    out.push_back(withAcknowledgement(std::move(sop), records, caller));
            return Json{{"data", out}};
        });
        r.get("/api/help/sops/:id", RouteAccess::user(), [](Request& req) -> Response {
            return withAcknowledgement(requireVisibleSop(req), req.clinic().records, req.user());
        });
        r.post("/api/help/sops/:id/ack", RouteAccess::user(), [](Request& req) -> Response {
            // Runs before the write, so a SOP the caller may not see cannot be acknowledged.
            const Json sop = requireVisibleSop(req);
            ClinicContext& clinic = req.clinic();
            const Caller& caller = req.user();
            // The first acknowledgement stands; acknowledging again changes nothing.
            const Json ack = clinic.db.write([&](Tx&) {
                if (auto existing = acknowledgement(clinic.records, text(sop, "id"), caller.userId))
                    return *existing;
                // The name and role are stored beside the user id, so the record shows them as
                // they were when the SOP was acknowledged.
                return clinic.records.create("sop-acknowledgements",
                                             {{"sopId", text(sop, "id")},
                                              {"userId", caller.userId},
                                              {"userName", caller.name},
                                              {"role", caller.role},
                                              {"acknowledgedAt", nowIso()}},
                                             &caller);
            });
            // The time comes from the stored record, so a repeated request gets the time of the
            // first acknowledgement and not the current one.
            return Json{{"ok", true}, {"acknowledgedAt", ack["acknowledgedAt"]}};
        });

        r.get("/api/record-corrections", RouteAccess::user(), [](Request& req) -> Response {
            const std::string type = trim(req.queryValue("recordType").value_or(""));
            const std::string id = trim(req.queryValue("recordId").value_or(""));
            if (type.empty() || id.empty())
                throw HttpError::badRequest("Say which record's corrections to list.",
                                            "MISSING_FIELDS");
            // The history needs access to the section but not requireWriter, so a role that may
            // not write doctor notes can still read their corrections if it has the section.
            requireSection(req, correctableOr400(type));
            ListQuery q;
            q.equals = {{"recordType", type}, {"recordId", id}};
            // listJson already returns JSON text, so it is sent on as it is.
            return Response::rawJson(req.clinic().records.listJson("record-corrections", q));
        });
        r.post("/api/record-corrections", RouteAccess::user(),
               [](Request& req) -> Response { return Response(saveCorrection(req), 201); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::KitModule)
