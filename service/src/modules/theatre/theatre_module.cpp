// Theatre rooms, the procedure catalogue, bookings with their consumables and invoice, and
// the surgical safety record: checklist phases, intra-operative entries, recovery scores,
// the discharge decision and the checklist's settings with the reviewer's approval.
#include "core/crypto.h"
#include "core/module.h"
#include "core/numbers.h"
#include "modules/billing/invoice_store.h"
#include "modules/patients/patients_common.h"
#include "modules/theatre/theatre_common.h"

#include <map>
#include <set>

namespace svc {
namespace {

using theatre::requireRole;

const char* kRooms = "theatre-rooms";
const char* kProcs = "theatre-procedures";
const char* kBookings = "theatre-bookings";
const char* kConsumables = "theatre-consumables";
const char* kSafety = "theatre-safety-records";
const char* kSettings = "theatre-safety-settings";
// The settings collection holds one document under this fixed id. settingsOf and storeSettings
// both rely on it.
const char* kSettingsId = "theatre-safety";

// These sets are handed to requireRole. voidRecord uses the first three again, so whoever may
// write a kind of safety record may also void it.
const std::set<std::string> kChecklistRoles = {
    "DOCTOR", "CONSULTANT", "DENTIST", "ANAESTHESIOLOGIST", "NURSE", "THEATRE_ASSISTANT"};
const std::set<std::string> kIntraopRoles = {"ANAESTHESIOLOGIST", "NURSE", "THEATRE_ASSISTANT"};
const std::set<std::string> kDischargeRoles = {"DOCTOR", "CONSULTANT", "DENTIST",
                                               "ANAESTHESIOLOGIST"};
const std::set<std::string> kSettingsEditors = {"MEDICAL_DIRECTOR", "INSTITUTIONAL_OWNER",
                                                "ORG_ADMIN", "SITE_ADMIN"};
// SITE_ADMIN may edit the settings but is not among the approvers. As saveSettings withdraws the
// approval, a site administrator's change stays unenforced until one of these roles approves it.
const std::set<std::string> kApprovers = {"MEDICAL_DIRECTOR", "INSTITUTIONAL_OWNER", "ORG_ADMIN"};
const std::set<std::string> kCatalogueEditors = {
    "SITE_ADMIN", "ORG_ADMIN", "INSTITUTIONAL_OWNER", "MEDICAL_DIRECTOR", "DOCTOR",
    "CONSULTANT", "DENTIST",   "PLATFORM_SUPER_ADMIN"};

// The code is what the checklist path, the stored records and the wording use; the label is what
// messages show. The order counts too, since missingPhases lists the labels in it.
const std::vector<std::pair<std::string, std::string>> kPhases = {
    {"SIGN_IN", "Sign In"}, {"TIME_OUT", "Time Out"}, {"SIGN_OUT", "Sign Out"}};
// Five items scored 0 to 2 give a total from 0 to 10, which is why minimumFrom accepts thresholds
// in that range.
const std::vector<std::string> kAldrete = {"activity", "respiration", "circulation",
                                           "consciousness", "oxygenSaturation"};
// Lists the fields addIntraop copies for each entry type. Other keys in the request are dropped,
// so a new field has to be added here to be stored.
const std::map<std::string, std::vector<std::string>> kEntryFields = {
    {"VITALS", {"pulse", "systolic", "diastolic", "spo2"}},
    {"ANAESTHESIA_NOTE", {"note"}},
    {"BLOOD_LOSS", {"ml"}},
    {"MEDICATION", {"drug", "dose", "route"}}};

// Used for the wording of messages. A code that is not in the table is returned unchanged, so the
// message still names the state.
std::string statusLabel(const std::string& s) {
    static const std::map<std::string, std::string> l = {{"BOOKED", "Booked"},
                                                         {"IN_PROGRESS", "In Progress"},
                                                         {"COMPLETED", "Completed"},
                                                         {"CANCELLED", "Cancelled"}};
    auto it = l.find(s);
    return it == l.end() ? s : it->second;
}

// The checklist a clinic works with until it saves its own. Ticks are sent and stored by key while
// the label is what staff read, so a changed key would no longer match ticks sent under the old
// one.
Json defaultWording() {
    auto items = [](std::initializer_list<std::pair<const char*, const char*>> list) {
        Json a = Json::array();
        for (const auto& [k, l] : list)
            a.push_back({{"key", k}, {"label", l}});
        return a;
    };
    return {
        {"SIGN_IN",
         items({{"identity_confirmed", "Patient identity, site, procedure and consent confirmed"},
                {"site_marked", "Surgical site marked"},
                {"anaesthesia_check", "Anaesthesia machine and medication check complete"},
                {"oximeter_on", "Pulse oximeter on the patient and working"},
                {"allergy_checked", "Known allergies checked"},
                {"airway_risk", "Difficult airway or aspiration risk assessed"},
                {"blood_loss_risk", "Risk of blood loss over 500 ml assessed"}})},
        {"TIME_OUT",
         items({{"team_introduced", "All team members introduced by name and role"},
                {"procedure_confirmed", "Patient, site and procedure confirmed"},
                {"antibiotic_given", "Antibiotic prophylaxis given within the last 60 minutes"},
                {"critical_events", "Anticipated critical events reviewed"},
                {"imaging_displayed", "Essential imaging displayed"}})},
        {"SIGN_OUT", items({{"procedure_recorded", "Name of the procedure recorded"},
                            {"counts_complete", "Instrument, sponge and needle counts complete"},
                            {"specimen_labelled", "Specimen labelled"},
                            {"equipment_problems", "Equipment problems addressed"},
                            {"recovery_concerns", "Key concerns for recovery reviewed"}})}};
}

// The stored settings, or the defaults a new clinic starts with.
Json settingsOf(Conn& c, Records& records) {
    if (auto s = records.get(c, kSettings, kSettingsId))
        return *s;
    // The defaults are built on each call and not stored by reading them. approved is false, so a
    // new clinic can start operations without a finished checklist until an approver switches
    // enforcement on. The id is included because storeSettings may create the document from this
    // value.
    return {{"id", kSettingsId},
            {"wording", defaultWording()},
            {"aldrete", {{"minWard", 8}, {"minHome", 9}}},
            {"approved", false},
            {"reviewerName", nullptr}};
}

// Creates the document on the first save and updates it afterwards. Callers pass the whole
// document from settingsOf with their changes made, not a partial patch.
void storeSettings(Tx& tx, Records& records, Json doc) {
    if (records.get(tx, kSettings, kSettingsId))
        records.update(tx, kSettings, kSettingsId, doc);
    else
        records.create(tx, kSettings, doc);
}

// Picks the fields that clients see; the id and the withdrawal fields stay behind. Fields that
// were not set yet come out as null, and approved as a plain true or false.
Json settingsReply(const Json& s) {
    return {{"wording", s.value("wording", Json::object())},
            {"aldrete", s.value("aldrete", Json::object())},
            {"approved", s.value("approved", false) == true},
            {"reviewerName", s.value("reviewerName", Json())},
            {"reason", s.value("reason", Json())},
            {"approvedByName", s.value("approvedByName", Json())},
            {"approvedAt", s.value("approvedAt", Json())}};
}

// Reads minWard or minHome. A threshold that is missing or unreadable counts as 0, which every
// score reaches.
double minimum(const Json& s, const char* key) {
    return amountOf(s.value("aldrete", Json::object()).value(key, Json(0))).value_or(0);
}

// Gives callers a booking they can use unchecked, or ends the request with a 404. The handlers
// call it inside their transaction, so they act on the state they have just read.
Json requireBooking(Conn& c, Records& records, const std::string& id) {
    auto b = records.get(c, kBookings, id);
    if (!b)
        throw HttpError::notFound("The theatre booking was not found.");
    return *b;
}

// Voiding keeps the record and stamps voided_at, so a record counts while that field is absent or
// null. Rules about what has been done must ask this; lists that show history need not.
bool active(const Json& r) {
    return !r.contains("voided_at") || r["voided_at"].is_null();
}

// Voided records are included. Callers that decide something filter with active or activeOf.
std::vector<Json> safetyRecords(Conn& c, Records& records, const std::string& bookingId) {
    auto all = listWhere(c, records, kSafety, "bookingId", bookingId);
    return all;
}

// The phases that still stand in the way of a start: Sign In and Time Out.
Json missingPhases(const std::vector<Json>& recs) {
    Json missing = Json::array();
    for (const auto& [code, label] : kPhases) {
        if (code == "SIGN_OUT")
            continue;
        bool done = false;
        // A voided phase does not count as done. If Sign In is completed and then voided, it is
        // reported missing again, and a start is refused while enforcement is on.
        for (const auto& r : recs)
            if (text(r, "kind") == "checklist" && text(r, "phase") == code && active(r))
                done = true;
        if (!done)
            missing.push_back(label);
    }
    return missing;
}

// Bookings are stored with the keys the list shows, so the list is served as stored.
Json bookingRow(const Json& b) {
    return b;
}

// Translates the stored keys into the ones clients read. billed is derived from whether
// billedItemId is set, so it stays true when the invoice holding that line has since been voided.
Json consumableRow(const Json& k) {
    return {{"id", k["id"]},
            {"description", k.value("description", Json())},
            {"item_name", k.value("itemName", Json())},
            {"qty", k.value("qty", Json())},
            {"unit_cost", k.value("unitCost", Json())},
            {"total_cost", k.value("totalCost", Json())},
            {"billed", !text(k, "billedItemId").empty()}};
}

// Adds the consumables to a copy of the booking; they live in their own collection and are not
// stored on the booking.
Json bookingDetail(Conn& c, Records& records, const Json& b) {
    Json row = bookingRow(b);
    Json list = Json::array();
    auto found = listWhere(c, records, kConsumables, "bookingId", text(b, "id"));
    std::reverse(found.begin(), found.end());
    for (const auto& k : found)
        list.push_back(consumableRow(k));
    row["consumables"] = list;
    return row;
}

// Treats each time as including its start but not its end, so back-to-back bookings fit: 0 to 60
// and 60 to 120 do not overlap because 60 < 60 is false, while 0 to 61 and 60 to 120 do.
bool overlaps(long long a0, long long a1, long long b0, long long b1) {
    return a0 < b1 && b0 < a1;
}

// Falls back to 60 minutes when the stored duration is missing, not a whole number, or 0 or less.
// Each booking thus takes up some time in the overlap check.
long long durationOf(const Json& b) {
    const auto m = wholeOf(b.value("standard_duration_minutes", Json(60)));
    return m && *m > 0 ? *m : 60;
}

// A booking keeps the booking form's keys; it starts BOOKED.
Json createBooking(Request& q) {
    const Json body = q.jsonObject();
    ClinicContext& clinic = q.clinic();
    Records& records = clinic.records;
    // A site that is blank after trimming counts as not given, and the caller's own site is used.
    const std::string site =
        trim(fieldText(body, "siteId")).empty() ? q.user().siteId : trim(fieldText(body, "siteId"));
    const std::string patientId = fieldText(body, "patientId");
    const std::string procedureId = fieldText(body, "procedureId");
    const std::string theatreId = trim(fieldText(body, "theatreId"));
    const std::string surgeon = trim(fieldText(body, "surgeonUserId"));
    const std::string visitId = trim(fieldText(body, "visitId"));
    const std::string notes = fieldText(body, "notes");
    const std::string status = trim(fieldText(body, "status"));
    // The status may be sent but cannot choose the starting state. Later states are reached
    // through setStatus, with its checklist check and timestamps.
    if (!status.empty() && status != "BOOKED")
        throw HttpError::badRequest("A new booking starts as Booked.", "INVALID_STATUS");
    // Parsed once, before the write. The same instant is used for the overlap check and, written
    // back as ISO text, for the stored time.
    const auto when = parseIso(fieldText(body, "scheduledFor"));
    if (!when)
        throw HttpError::badRequest("Choose the date and time of the operation.", "VALIDATION");
    return clinic.db.write([&](Tx& tx) {
        if (site.empty() || !records.get(tx, "sites", site))
            throw HttpError::badRequest("The site of the booking was not found.", "NOT_FOUND");
        if (trim(patientId).empty())
            throw HttpError::badRequest("Choose the patient.", "VALIDATION");
        const Json p = pat::requirePatient(tx, records, patientId);
        auto proc = records.get(tx, kProcs, procedureId);
        // Compares with true, so a procedure without is_active is refused just like an inactive
        // one.
        if (!proc || (*proc).value("is_active", false) != true)
            throw HttpError::badRequest("Choose an active procedure.", "VALIDATION");
        // A procedure with no site of its own is offered at every site; one with a site can be
        // booked there and nowhere else.
        const std::string procSite = text(*proc, "site_id");
        if (!procSite.empty() && procSite != site)
            throw HttpError::badRequest("The procedure is not offered at this site.", "VALIDATION");
        if (!visitId.empty() && !records.get(tx, "visits", visitId))
            throw HttpError::badRequest("The visit of the booking was not found.", "NOT_FOUND");
        // Procedure name and duration are copied, so a later catalogue change leaves the booking
        // and its time slot as they were. The price is not copied; generateInvoice reads it from
        // the catalogue. Room and surgeon stay null until their checks below pass.
        Json doc = {
            {"patientId", p["id"]},
            {"patient_name", pat::fullName(p)},
            {"patient_code", p.value("patientCode", Json())},
            {"procedureId", (*proc)["id"]},
            {"procedure_name", (*proc).value("name", Json())},
            {"standard_duration_minutes", (*proc).value("standard_duration_minutes", Json(60))},
            {"theatreId", nullptr},
            {"theatre_name", nullptr},
            {"surgeonUserId", nullptr},
            {"surgeon_name", nullptr},
            {"scheduled_for", isoFromEpochMs(*when)},
            {"notes", body.contains("notes") && !body["notes"].is_null() ? Json(notes) : Json()},
            {"visitId", visitId.empty() ? Json() : Json(visitId)},
            {"siteId", site},
            {"status", "BOOKED"},
            {"bookedByName", q.user().name}};
        // The room is optional. A booking without one holds no room, so there is nothing to
        // compare it with.
        if (!theatreId.empty()) {
            auto room = records.get(tx, kRooms, theatreId);
            if (!room || (*room).value("is_active", false) != true || text(*room, "siteId") != site)
                throw HttpError::badRequest("Choose an active theatre room of this site.",
                                            "VALIDATION");
            // Minutes become milliseconds to match the parsed instant: a 90 minute procedure ends
            // 90 * 60000 = 5,400,000 ms after its start. The duration comes from the new document,
            // so it follows the same fallback as the stored bookings.
            const long long start = *when, end = start + durationOf(doc) * 60000;
            // The lock has to come before the listing. Otherwise two requests for the same room
            // could each read its bookings before the other's was written, and both would find the
            // time free.
            tx.lock("bookings-of-theatre:" + theatreId); // a room's times never overlap
            // The room's bookings alone, from the index.
            for (const auto& other : listWhere(tx, records, kBookings, "theatreId", theatreId)) {
                // Completed and cancelled bookings no longer hold the room, so their times can be
                // booked again.
                const std::string s = text(other, "status");
                if (s != "BOOKED" && s != "IN_PROGRESS")
                    continue;
                const auto o0 = parseIso(text(other, "scheduled_for"));
                // A stored booking whose time cannot be parsed is passed over, as there is no
                // interval to compare.
                if (o0 && overlaps(start, end, *o0, *o0 + durationOf(other) * 60000))
                    throw HttpError::conflict(text(*room, "name") +
                                                  " is already booked for an overlapping time.",
                                              "ROOM_BOOKED");
            }
            doc["theatreId"] = theatreId;
            doc["theatre_name"] = (*room)["name"];
        }
        // staffName gives an empty name for unknown and for deleted staff, so both are refused
        // here. The name is stored next to the id, so the booking can be shown without another
        // lookup.
        if (!surgeon.empty()) {
            const std::string name = theatre::staffName(tx, surgeon);
            if (name.empty())
                throw HttpError::badRequest("The surgeon was not found.", "VALIDATION");
            doc["surgeonUserId"] = surgeon;
            doc["surgeon_name"] = name;
        }
        return bookingRow(records.create(tx, kBookings, doc, &q.user()));
    });
}

Json setStatus(Request& q) {
    const Json body = q.jsonObject();
    const std::string to = text(body, "status");
    // Lists the moves a booking can make. COMPLETED and CANCELLED have no entry and are therefore
    // final, and an operation in progress can be completed but no longer cancelled.
    static const std::map<std::string, std::set<std::string>> moves = {
        {"BOOKED", {"IN_PROGRESS", "CANCELLED"}}, {"IN_PROGRESS", {"COMPLETED"}}};
    // An unknown status is a bad request. BOOKED is a known one and gets through here, but no move
    // leads to it, so asking for it ends in the conflict below.
    if (to != "BOOKED" && to != "IN_PROGRESS" && to != "COMPLETED" && to != "CANCELLED")
        throw HttpError::badRequest("Choose a booking status.", "INVALID_FIELD");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json b = requireBooking(tx, clinic.records, q.param("id"));
        const std::string from = text(b, "status");
        auto it = moves.find(from);
        if (it == moves.end() || !it->second.count(to))
            throw HttpError::conflict("A booking that is " + statusLabel(from) +
                                          " cannot be moved to " + statusLabel(to) + ".",
                                      "BAD_STATUS");
        // The checklist is looked at when the operation starts, with the settings as they stand at
        // that moment. Completing or cancelling a booking does not ask for it.
        if (to == "IN_PROGRESS") {
            const Json s = settingsOf(tx, clinic.records);
            const Json missing = missingPhases(safetyRecords(tx, clinic.records, text(b, "id")));
            // Missing phases stop the start only while the settings are approved. Without approval
            // the operation starts, and safetyReply still lists what is missing.
            if (s.value("approved", false) == true && !missing.empty()) {
                std::string names;
                // With both phases open the message names "Sign In and Time Out"; with one, just
                // that label.
                for (const auto& m : missing)
                    names += (names.empty() ? "" : " and ") + m.get<std::string>();
                throw HttpError::conflict("The surgical safety checklist is required: " + names +
                                              " not completed.",
                                          "CHECKLIST_INCOMPLETE");
            }
        }
        // Each move stamps its own time field, so startedAt is still there once completedAt is
        // added.
        Json patch = {{"status", to}};
        patch[to == "IN_PROGRESS" ? "startedAt"
              : to == "COMPLETED" ? "completedAt"
                                  : "cancelledAt"] = nowIso();
        return bookingDetail(tx, clinic.records,
                             clinic.records.update(tx, kBookings, text(b, "id"), patch));
    });
}

// Records what was used without billing it; generateInvoice puts it on the invoice later and fills
// in billedItemId.
Json addConsumable(Request& q) {
    const Json body = q.jsonObject();
    const std::string description = trim(text(body, "description"));
    if (description.empty())
        throw HttpError::badRequest("Describe the consumable.", "VALIDATION");
    // There is no default quantity: a missing one is refused, as are 0 and fractions. A missing
    // unit cost, by contrast, counts as 0.
    const auto qty = wholeOf(body.value("qty", Json()));
    if (!qty || *qty < 1)
        throw HttpError::badRequest("The quantity must be a whole number of at least 1.",
                                    "VALIDATION");
    // Bounded as billing's amounts are: a total past it would be stored as null and billed 0.
    const auto cost = readAmount(body.value("unitCost", Json(0)));
    if (!cost)
        throw HttpError::badRequest(
            "The unit cost must be a number from 0 to 1,000,000,000,000, such as 5000 or 1,250.50.",
            "VALIDATION");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json b = requireBooking(tx, clinic.records, q.param("id"));
        // The total is worked out here and not taken from the request: 3 at 1,250.50 give
        // 3,751.50. The siteId is the booking's, whichever site the caller belongs to.
        Json doc = {{"bookingId", b["id"]},
                    {"description", description},
                    {"itemId", body.value("itemId", Json())},
                    {"itemName", nullptr},
                    {"qty", *qty},
                    {"unitCost", round2(*cost)},
                    {"totalCost", round2(*cost * static_cast<double>(*qty))},
                    {"billedItemId", nullptr},
                    {"siteId", b.value("siteId", Json())}};
        // The item link is optional and looked up with care: if there is no items collection or no
        // such item, the consumable is still stored, with a null itemName. The typed description
        // is what appears on the invoice.
        const std::string item = text(body, "itemId");
        if (!item.empty() && clinic.records.has("items"))
            if (auto found = clinic.records.get(tx, "items", item))
                doc["itemName"] = found->value("name", Json());
        return consumableRow(clinic.records.create(tx, kConsumables, doc, &q.user()));
    });
}

Json removeConsumable(Request& q) {
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto k = clinic.records.get(tx, kConsumables, q.param("id"));
        if (!k)
            throw HttpError::notFound("The consumable was not found.");
        // An unbilled consumable can simply go. A billed one has to stay, since its invoice line
        // refers to it, unless that invoice was voided and no longer charges for it.
        const std::string line = text(*k, "billedItemId");
        if (!line.empty()) {
            const Json inv = invoices::invoiceOfItem(tx, clinic.records, line);
            if (text(inv, "status") != "VOID")
                throw HttpError::conflict("This consumable is on the invoice already.",
                                          "ALREADY_BILLED");
        }
        clinic.records.remove(tx, kConsumables, q.param("id"));
        return Json{{"ok", true}};
    });
}

// Raises the booking's invoice, or adds to it only what it does not carry yet.
Json generateInvoice(Request& q) {
    // Can be called again for the same booking. The ids kept on the booking and its consumables
    // tell which lines are already on the invoice, and they are written in the same transaction as
    // the lines. Losing them would charge the same things twice.
    ClinicContext& clinic = q.clinic();
    Records& records = clinic.records;
    const Caller& by = q.user();
    return clinic.db.write([&](Tx& tx) {
        Json b = requireBooking(tx, records, q.param("id"));
        if (text(b, "status") == "CANCELLED")
            throw HttpError::conflict("A cancelled booking is not invoiced.", "BAD_STATUS");
        // Stays empty when the booking has no invoice yet, when the one it names is gone, or when
        // that one was voided. In each case a new invoice is raised.
        std::optional<Json> inv;
        if (!text(b, "invoiceId").empty())
            if (auto found = records.get(tx, "invoices", text(b, "invoiceId")))
                if (text(*found, "status") != "VOID")
                    inv = *found;
        // A fresh invoice carries nothing, so the checks below ignore the old line ids and bill
        // everything again. An existing one gets just what is missing.
        const bool fresh = !inv;
        if (fresh) {
            // The invoice is created before any line exists, because appendLines needs its id. It
            // takes over the booking's site and visit.
            Json doc =
                invoices::newInvoice(tx, pat::requirePatient(tx, records, text(b, "patientId")));
            doc["siteId"] = b.value("siteId", Json());
            doc["visitId"] = b.value("visitId", Json());
            doc["theatreBookingId"] = b["id"];
            doc["createdBy"] = by.name;
            inv = records.create(tx, "invoices", doc, &by);
        }
        const std::string invoiceId = text(*inv, "id");
        std::vector<Json> lines;
        Json bookingPatch = {{"invoiceId", invoiceId}};
        // Marks each line as coming from this booking. Consumable lines add their own id to a copy
        // of it.
        const Json ref = {{"source", "THEATRE"}, {"theatreBookingId", b["id"]}};
        // On an existing invoice the procedure is tried again if it has no line yet, for instance
        // because its price was 0 the first time.
        if (fresh || text(b, "procedureLineId").empty()) {
            auto proc = records.get(tx, kProcs, text(b, "procedureId"));
            // The price is the catalogue's at the time of invoicing. A procedure that is gone or
            // costs 0 gets no line, and procedureLineId is then left out of the patch.
            const double price = proc ? amountOf(proc->value("price", Json(0))).value_or(0) : 0;
            if (price > 0) {
                lines.push_back(
                    invoices::makeLine(text(b, "procedure_name"), price, 1, by.name, ref));
                bookingPatch["procedureLineId"] = lines.back()["id"];
            }
        }
        // Take a procedure at 1,500,000 and one consumable, 3 at 5,000. The first call adds two
        // lines, worth 1,500,000 and 15,000. A second call finds both ids set and adds none; a
        // consumable recorded in between would add one.
        for (const auto& k : listWhere(tx, records, kConsumables, "bookingId", text(b, "id"))) {
            if (!fresh && !text(k, "billedItemId").empty())
                continue;
            Json extra = ref;
            extra["theatreConsumableId"] = k["id"];
            lines.push_back(invoices::makeLine(
                text(k, "description"), amountOf(k.value("unitCost", Json(0))).value_or(0),
                wholeOf(k.value("qty", Json(1))).value_or(1), by.name, extra));
            // Points the consumable at its new line. On a fresh invoice this replaces the id of
            // the line on the earlier one, so removeConsumable then checks the invoice that now
            // counts.
            records.update(tx, kConsumables, text(k, "id"), {{"billedItemId", lines.back()["id"]}});
        }
        // Takes the invoice as it is after the lines were added, so the reply below gives the new
        // total. With nothing to add, the invoice read or created above is used as it is.
        if (!lines.empty())
            inv = invoices::appendLines(tx, records, invoiceId, lines);
        records.update(tx, kBookings, text(b, "id"), bookingPatch);
        return Json{{"invoiceId", invoiceId},
                    {"invoiceNumber", (*inv)["invoiceNumber"]},
                    {"totalAmount", (*inv)["totalAmount"]},
                    {"linesAdded", lines.size()}};
    });
}

// The common answer of the safety handlers: the gate, the settings and the records sorted by kind.
// Everything is read anew, so after a write the reply already includes it.
Json safetyReply(Conn& c, Records& records, const Json& b) {
    const Json s = settingsOf(c, records);
    const auto recs = safetyRecords(c, records, text(b, "id"));
    Json out = {
        {"bookingId", b["id"]},
        {"bookingStatus", b.value("status", Json())},
        {"gate",
         {{"enforced", s.value("approved", false) == true}, {"missing", missingPhases(recs)}}},
        {"settings", settingsReply(s)},
        {"checklists", Json::array()},
        {"intraop", Json::array()},
        {"recoveryScores", Json::array()},
        {"discharges", Json::array()}};
    static const std::map<std::string, std::string> lists = {{"checklist", "checklists"},
                                                             {"intraop", "intraop"},
                                                             {"recovery", "recoveryScores"},
                                                             {"discharge", "discharges"}};
    // Voided records are passed on with their voided_at, so clients can show the history. A record
    // of a kind not in the table is skipped.
    for (const auto& r : recs)
        if (auto it = lists.find(text(r, "kind")); it != lists.end())
            out[it->second].push_back(r);
    return out;
}

// Keeps the order of the records it is given; addDischarge depends on that when it takes the last
// score.
Json activeOf(const std::vector<Json>& recs, const std::string& kind) {
    Json out = Json::array();
    for (const auto& r : recs)
        if (text(r, "kind") == kind && active(r))
            out.push_back(r);
    return out;
}

// One safety record of the booking, written after the booking's checks, answered with the
// booking's whole safety record.
template <class Check> Json addSafety(Request& q, Check check) {
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        const Json b = requireBooking(tx, clinic.records, q.param("id"));
        // The existing records are read in the same transaction as the write and handed to check,
        // which throws to refuse or returns the fields of the new record. With a throw, the create
        // below is not reached.
        const auto recs = safetyRecords(tx, clinic.records, text(b, "id"));
        Json doc = check(tx, b, recs);
        // Set after check has returned, so booking, author and time come from the server whatever
        // check put into the document. A null voided_at makes the record active.
        doc["bookingId"] = b["id"];
        doc["recorded_at"] = nowIso();
        doc["recorded_by_id"] = q.user().userId;
        doc["recorded_by_name"] = q.user().name;
        doc["voided_at"] = nullptr;
        clinic.records.create(tx, kSafety, doc, &q.user());
        return safetyReply(tx, clinic.records, b);
    });
}

// Completes one phase of the checklist. Role, phase and shape of the request are settled first;
// what depends on stored data, the earlier completion and the current wording, is left to the
// callback inside the write.
Json completePhase(Request& q) {
    requireRole(q, kChecklistRoles, "complete checklist phases");
    const std::string phase = q.param("phase");
    std::string label;
    // The label stays empty for a code that is not in kPhases, and that is what marks the phase as
    // unknown.
    for (const auto& [code, l] : kPhases)
        if (code == phase)
            label = l;
    if (label.empty())
        throw HttpError::badRequest("Choose Sign In, Time Out or Sign Out.", "INVALID_FIELD");
    const Json body = q.jsonObject();
    const Json items = body.value("items", Json::object());
    if (!items.is_object())
        throw HttpError::badRequest("The ticked items must be an object.", "INVALID_FIELD");
    Json team = Json::array();
    for (const auto& m : objects(body, "teamMembers"))
        team.push_back({{"name", trim(text(m, "name"))}, {"role", trim(text(m, "role"))}});
    return addSafety(q, [&](Tx& tx, const Json&, const std::vector<Json>& recs) {
        // A phase can have one active completion at a time. To do it again, the earlier record has
        // to be voided first.
        for (const auto& r : recs)
            if (text(r, "kind") == "checklist" && text(r, "phase") == phase && active(r))
                throw HttpError::conflict(label + " is already completed.", "ALREADY_COMPLETED");
        const Json wording = settingsOf(tx, q.clinic().records).value("wording", Json::object());
        std::string rest;
        // Goes by the stored wording and not by the request, so an item the client left out is
        // reported as unticked. The value must be the boolean true; a 1 or the text "true" does
        // not count as a tick.
        for (const auto& item : objects(wording, phase))
            if (items.value(text(item, "key"), Json(false)) != Json(true))
                rest += (rest.empty() ? "" : ", ") + text(item, "label");
        if (!rest.empty())
            throw HttpError::badRequest("Tick every item of " + label + " first: " + rest + ".",
                                        "ITEMS_UNTICKED");
        // The ticks are stored by key just as they were sent, and the record has its own
        // completion time besides recorded_at.
        return Json{{"kind", "checklist"},
                    {"phase", phase},
                    {"items", items},
                    {"team_json", team},
                    {"completed_at", nowIso()}};
    });
}

Json addIntraop(Request& q) {
    requireRole(q, kIntraopRoles, "add intra-operative entries");
    const Json body = q.jsonObject();
    const std::string type = text(body, "entryType");
    auto fields = kEntryFields.find(type);
    if (fields == kEntryFields.end())
        throw HttpError::badRequest("Choose vital signs, an anaesthesia note, blood loss or a "
                                    "medicine.",
                                    "INVALID_FIELD");
    // Copies the fields of the entry type as text and leaves out anything else in the request. One
    // filled field is enough: vital signs with just a pulse are accepted, and the other three are
    // stored as whatever text gives for an absent key.
    Json data = Json::object();
    bool any = false;
    for (const auto& f : fields->second) {
        data[f] = text(body, f);
        any = any || !trim(text(body, f)).empty();
    }
    if (!any)
        throw HttpError::badRequest("Fill in the entry first.", "VALIDATION");
    return addSafety(q, [&](Tx&, const Json&, const std::vector<Json>&) {
        return Json{{"kind", "intraop"}, {"entry_type", type}, {"data_json", data}};
    });
}

// Records one recovery score. The items are checked before the write, and the booking's status
// inside it.
Json addScore(Request& q) {
    requireRole(q, kChecklistRoles, "record recovery scores");
    const Json body = q.jsonObject();
    Json items = Json::object();
    long long total = 0;
    std::string rest;
    // Bad and missing items are collected instead of stopping at the first, so the message names
    // all of them. Scores of 2, 2, 1, 2 and 2 add up to 9; the total is worked out here and not
    // taken from the request.
    for (const auto& key : kAldrete) {
        const auto v = wholeOf(body.value(key, Json()));
        if (!v || *v < 0 || *v > 2) {
            rest += (rest.empty() ? "" : ", ") + key;
            continue;
        }
        items[key] = *v;
        total += *v;
    }
    if (!rest.empty())
        throw HttpError::badRequest("Score every item from 0 to 2: " + rest + ".", "VALIDATION");
    return addSafety(q, [&](Tx&, const Json& b, const std::vector<Json>&) {
        // BOOKED and CANCELLED bookings are refused. COMPLETED is allowed, because recovery goes
        // on after the operation has ended.
        const std::string s = text(b, "status");
        if (s != "IN_PROGRESS" && s != "COMPLETED")
            throw HttpError::conflict(
                "A recovery score is recorded once the procedure has started.", "BAD_STATUS");
        return Json{{"kind", "recovery"}, {"items", items}, {"total", total}};
    });
}

// Records where the patient goes after recovery. It needs an active recovery score for all
// destinations, and a high enough one for the ward and home.
Json addDischarge(Request& q) {
    requireRole(q, kDischargeRoles, "discharge patients from recovery");
    const std::string to = text(q.jsonObject(), "destination");
    if (to != "WARD" && to != "ICU" && to != "HOME")
        throw HttpError::badRequest("Choose the ward, the ICU or home.", "INVALID_FIELD");
    return addSafety(q, [&](Tx& tx, const Json&, const std::vector<Json>& recs) {
        // One active decision per booking; a different one can be recorded after the first has
        // been voided.
        if (!activeOf(recs, "discharge").empty())
            throw HttpError::conflict("The discharge decision is already recorded.",
                                      "ALREADY_DISCHARGED");
        const Json scores = activeOf(recs, "recovery");
        if (scores.empty())
            throw HttpError::conflict("Record a recovery score first.", "NO_SCORE");
        // The last active score decides, neither the best nor an average. If that score is voided,
        // the one before it counts again.
        const double total = amountOf(scores.back().value("total", Json(0))).value_or(0);
        const Json s = settingsOf(tx, q.clinic().records);
        // The ICU has no minimum, so a patient with a low score can still be sent there. The other
        // thresholds hold whether or not the checklist is enforced, because approved is not
        // consulted here.
        if (to != "ICU") {
            const double min = minimum(s, to == "WARD" ? "minWard" : "minHome");
            // Reaching the minimum is enough. With the defaults of 8 and 9, a total of 8 may go to
            // the ward but not home.
            if (total < min)
                throw HttpError::conflict(
                    "The Aldrete score " + std::to_string(static_cast<long long>(total)) +
                        " is below the minimum of " + std::to_string(static_cast<long long>(min)) +
                        " for discharge " + (to == "WARD" ? "to the ward." : "home."),
                    "ALDRETE_TOO_LOW");
        }
        // Keeps the total that the decision was based on, so the record still shows it if the
        // score is voided later.
        return Json{
            {"kind", "discharge"}, {"destination", to}, {"aldrete_total", scores.back()["total"]}};
    });
}

// Withdraws a safety record without deleting it. It stays in the booking's lists, but no longer
// counts for the gate, the repeat checks or the discharge.
Json voidRecord(Request& q) {
    const std::string kind = q.param("kind");
    // Gives each kind its permitted roles and the words for the refusal. The sets are pointed to,
    // not copied, which works because they live as long as the program.
    static const std::map<std::string, std::pair<const std::set<std::string>*, const char*>> who = {
        {"checklist", {&kChecklistRoles, "void checklist phases"}},
        {"intraop", {&kIntraopRoles, "void intra-operative entries"}},
        {"recovery", {&kChecklistRoles, "void recovery scores"}},
        {"discharge", {&kDischargeRoles, "void discharge decisions"}}};
    auto it = who.find(kind);
    if (it == who.end())
        throw HttpError::notFound("The safety record was not found.");
    requireRole(q, *it->second.first, it->second.second);
    const std::string reason = trim(text(q.jsonObject(), "reason"));
    if (charLength(reason) < 5)
        throw HttpError::badRequest("Give a reason of at least 5 characters.", "VALIDATION");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto r = clinic.records.get(tx, kSafety, q.param("id"));
        // The kind in the path has chosen the role set, so it must be the record's own kind.
        // Otherwise the role check would have been made against the wrong set.
        if (!r || text(*r, "kind") != kind)
            throw HttpError::notFound("The safety record was not found.");
        // Refusing a second void keeps the first reason, name and time.
        if (!active(*r))
            throw HttpError::conflict("This record is already voided.", "ALREADY_VOIDED");
        clinic.records.update(
            tx, kSafety, q.param("id"),
            {{"voided_at", nowIso()}, {"void_reason", reason}, {"voided_by_name", q.user().name}});
        return safetyReply(tx, clinic.records,
                           requireBooking(tx, clinic.records, text(*r, "bookingId")));
    });
}

// The wording with stable keys: an item keeps the key of the stored item with its label.
Json wordingFrom(const Json& typed, const Json& stored) {
    // Runs once for each save and returns the complete wording, with all three phases present.
    if (!typed.is_object())
        throw HttpError::badRequest("The wording must list the items of each phase.",
                                    "INVALID_FIELD");
    Json out = Json::object();
    for (const auto& [code, label] : kPhases) {
        // A phase that is left out ends up with an empty list; the stored items are not carried
        // over. A client that changes one phase therefore has to send the others as well.
        const Json list = typed.value(code, Json::array());
        if (!list.is_array())
            throw HttpError::badRequest("The wording of " + label + " must be a list.",
                                        "INVALID_FIELD");
        Json items = Json::array();
        // Keys already given out in this phase. If a label is typed twice, the first takes the
        // stored key and the second gets a new one, so their ticks stay apart.
        std::set<std::string> used;
        for (const auto& entry : list) {
            // An item may be typed as plain text or as an object with a label. A key sent along is
            // ignored; keys come from the stored wording or are made here.
            const std::string l =
                trim(entry.is_string() ? entry.get<std::string>() : text(entry, "label"));
            if (l.empty())
                continue;
            std::string key;
            // Labels must match exactly. "Surgical site marked" sent again keeps site_marked,
            // while a reworded label counts as a new item with a new key. Moving an item within
            // its phase does not change its key.
            for (const auto& old : objects(stored, code))
                if (text(old, "label") == l && !used.count(text(old, "key")))
                    key = text(old, "key");
            if (key.empty())
                key = "item_" + crypto::uuid().substr(0, 8);
            used.insert(key);
            items.push_back({{"key", key}, {"label", l}});
        }
        out[code] = items;
    }
    return out;
}

// Accepts the range an Aldrete total can have. With a minimum above 10 no patient could be
// discharged to that place.
Json minimumFrom(const Json& value, const char* what) {
    const auto v = wholeOf(value);
    if (!v || *v < 0 || *v > 10)
        throw HttpError::badRequest(std::string("The minimum Aldrete score for ") + what +
                                        " must be a whole number from 0 to 10.",
                                    "VALIDATION");
    return *v;
}

// Replaces the wording and the thresholds together and withdraws the approval, all in one write.
// Its reply shows the settings as stored, including the new keys.
Json saveSettings(Request& q) {
    requireRole(q, kSettingsEditors, "change the safety settings");
    const Json body = q.jsonObject();
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json s = settingsOf(tx, clinic.records);
        const Json aldrete = body.value("aldrete", Json::object());
        const Json stored = s.value("aldrete", Json::object());
        // When no wording is sent, the stored one is run through the same function. Its labels
        // match themselves, so the keys stay as they are.
        s["wording"] = wordingFrom(body.value("wording", s["wording"]), s["wording"]);
        // Each threshold falls back on its own: to the stored one if it is not sent, then to the
        // default. The result is checked in either case, so the ward's minimum can be changed
        // without sending the one for home.
        s["aldrete"] = {
            {"minWard",
             minimumFrom(aldrete.value("minWard", stored.value("minWard", Json(8))), "the ward")},
            {"minHome",
             minimumFrom(aldrete.value("minHome", stored.value("minHome", Json(9))), "home")}};
        // New wording or thresholds need a reviewer's approval again.
        s["approved"] = false;
        // Records when and by whom the approval was withdrawn. The earlier reviewer and approver
        // fields are left in the document, so readers must go by approved and not by a name being
        // present.
        s["withdrawnAt"] = nowIso();
        s["changedByName"] = q.user().name;
        storeSettings(tx, clinic.records, s);
        return settingsReply(settingsOf(tx, clinic.records));
    });
}

// Switches enforcement on or off without touching the wording or thresholds. This is the flag
// setStatus reads before a start.
Json approve(Request& q) {
    requireRole(q, kApprovers, "switch the checklist's enforcement");
    const Json body = q.jsonObject();
    const Json& on = body.value("enabled", Json());
    // Needs a real boolean: a missing value, a 1 or the text "true" is refused rather than taken
    // as a yes or a no.
    if (!on.is_boolean())
        throw HttpError::badRequest("Say whether enforcement is switched on.", "INVALID_FIELD");
    const std::string reviewer = trim(text(body, "reviewerName"));
    const std::string reason = trim(text(body, "reason"));
    // Reviewer and reason are required for switching on; switching off works without them.
    if (on == true && (reviewer.empty() || reason.empty()))
        throw HttpError::badRequest(
            "Give the clinical reviewer's name and the reason or approval reference.",
            "MISSING_FIELDS");
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json s = settingsOf(tx, clinic.records);
        s["approved"] = on;
        if (on == true) {
            s["reviewerName"] = reviewer;
            s["reason"] = reason;
            s["approvedById"] = q.user().userId;
            s["approvedByName"] = q.user().name;
            s["approvedAt"] = nowIso();
        } else {
            // Switching off adds the withdrawal's time and name and leaves the last approval's
            // details in place.
            s["withdrawnAt"] = nowIso();
            s["changedByName"] = q.user().name;
        }
        storeSettings(tx, clinic.records, s);
        return settingsReply(settingsOf(tx, clinic.records));
    });
}

// Takes its own copy and drops siteId from the reply. The catalogue keeps a procedure's site in
// site_id, which stays.
Json procedureReply(Json p) {
    p.erase("siteId");
    return p;
}

// Connects the handlers to the service: the collections they use, the first procedures, and the
// routes. All routes ask for the theatre section; finer limits by role are set inside the
// handlers.
class TheatreModule : public Module {
public:
    std::string name() const override { return "theatre"; }

    void collections(Records& r) override {
        Collection rooms;
        rooms.name = kRooms;
        rooms.label = "theatre room";
        rooms.newestFirst = false;
        r.declare(rooms);
        Collection procs;
        procs.name = kProcs;
        procs.label = "procedure";
        procs.newestFirst = false;
        r.declare(procs);
        Collection bookings;
        bookings.name = kBookings;
        bookings.label = "theatre booking";
        // The bookings route builds its query from these fields, and the overlap check in
        // createBooking looks up a room's bookings by theatreId.
        bookings.filters = {{"visitId", "visitId"},
                            {"patientId", "patientId"},
                            {"siteId", "siteId"},
                            {"status", "status"},
                            {"theatreId", "theatreId"}};
        r.declare(bookings);
        Collection consumables;
        consumables.name = kConsumables;
        consumables.label = "consumable";
        consumables.filters = {{"bookingId", "bookingId"}};
        r.declare(consumables);
        Collection safety;
        safety.name = kSafety;
        safety.label = "safety record";
        safety.filters = {{"bookingId", "bookingId"}};
        // addDischarge takes the last active score in the list, so the order of these records
        // bears on which score decides.
        safety.newestFirst = false;
        r.declare(safety);
        Collection settings;
        settings.name = kSettings;
        settings.label = "safety settings";
        r.declare(settings);
    }

    void seed(ClinicContext& clinic) override {
        // The organisation's common procedures, offered at every site.
        const std::tuple<const char*, const char*, const char*, int, int> procs[] = {
            {"Appendectomy", "PROC-APP", "Appendix", 1500000, 60},
            {"Caesarean Section", "PROC-CS", "C-Section", 2000000, 90},
            {"Hernia Repair", "PROC-HER", "Hernia", 1200000, 75},
            {"Incision and Drainage", "PROC-ID", "I&D", 150000, 30},
            {"Circumcision", "PROC-CIRC", "Circ", 250000, 30}};
        // All five are created in one write. The null site_id is what offers them everywhere, and
        // is_active must be true for createBooking to accept them.
        clinic.db.write([&](Tx& tx) {
            for (const auto& [name, code, shortName, price, minutes] : procs)
                clinic.records.create(tx, kProcs,
                                      {{"name", name},
                                       {"code", code},
                                       {"short_name", shortName},
                                       {"price", price},
                                       {"standard_duration_minutes", minutes},
                                       {"site_id", nullptr},
                                       {"is_active", true}});
        });
    }

    void routes(Router& r, ServiceContext&) override {
        const auto section = RouteAccess::inSection("theatre");
        r.get("/api/theatre/theatres", section, [](Request& q) {
            requirePaging(q);
            ClinicContext& clinic = q.clinic();
            const std::string site = siteOf(q, true);
            return Response(clinic.db.read([&](Conn& c) {
                Json data = Json::array();
                for (auto& d : listWhere(c, clinic.records, kRooms, "siteId", site))
                    data.push_back(d);
                std::reverse(data.begin(), data.end());
                return Json{{"data", data}};
            }));
        });
        r.post("/api/theatre/theatres", section, [](Request& q) {
            requireRole(q, kCatalogueEditors, "add theatre rooms");
            const Json body = q.jsonObject();
            const std::string name = trim(text(body, "name"));
            if (name.empty())
                throw HttpError::badRequest("Enter the theatre room's name.", "VALIDATION");
            // As with bookings, a blank site means the caller's own. The site is required because
            // createBooking accepts a room only at the site it belongs to.
            const std::string site =
                trim(text(body, "siteId")).empty() ? q.user().siteId : trim(text(body, "siteId"));
            if (site.empty())
                throw HttpError::badRequest("Choose the site of the theatre room.", "VALIDATION");
            return Response(
                q.clinic().records.create(
                    kRooms, {{"name", name}, {"siteId", site}, {"is_active", true}}, &q.user()),
                201);
        });
        r.get("/api/theatre/procedures", section, [](Request& q) {
            requirePaging(q);
            ClinicContext& clinic = q.clinic();
            const auto site = q.queryValue("siteId");
            ListQuery all;
            return Response(clinic.db.read([&](Conn& c) {
                Json data = Json::array();
                for (auto& p : clinic.records.list(c, kProcs, all).items) {
                    const std::string own = text(p, "site_id");
                    // Without a site in the query the whole catalogue is listed. With one, the
                    // list holds that site's procedures and those with no site of their own.
                    // Inactive ones are listed too.
                    if (!site || site->empty() || own.empty() || own == *site)
                        data.push_back(procedureReply(p));
                }
                return Json{{"data", data}};
            }));
        });
        r.post("/api/theatre/procedures", section, [](Request& q) {
            requireRole(q, kCatalogueEditors, "add procedures");
            const Json body = q.jsonObject();
            const std::string name = trim(text(body, "name"));
            if (name.empty())
                throw HttpError::badRequest("Enter the procedure's name.", "VALIDATION");
            // Missing minutes count as 60, the same length durationOf falls back to. A 0 is
            // refused here, since a booking copies this value to work out its end.
            const auto minutes = wholeOf(body.value("standardDurationMinutes", Json(60)));
            if (!minutes || *minutes < 1)
                throw HttpError::badRequest("The standard duration must be a whole number of "
                                            "minutes.",
                                            "VALIDATION");
            const auto price = amountOf(body.value("price", Json(0)));
            if (!price || *price < 0)
                throw HttpError::badRequest("The price must be a number of 0 or more.",
                                            "VALIDATION");
            // Leaving the site blank makes a shared procedure. The caller's own site is not filled
            // in here, unlike for rooms.
            const std::string site = trim(text(body, "siteId"));
            Json doc = {{"name", name},
                        {"code", body.value("code", Json())},
                        {"short_name", body.value("shortName", Json())},
                        {"price", *price},
                        {"standard_duration_minutes", *minutes},
                        {"site_id", site.empty() ? Json() : Json(site)},
                        {"is_active", true}};
            return Response(procedureReply(q.clinic().records.create(kProcs, doc, &q.user())), 201);
        });
        r.get("/api/theatre/bookings", section, [](Request& q) {
            requirePaging(q);
            const std::string status = trim(q.queryValue("status").value_or(""));
            // An unknown status is refused, so a misspelt filter gives an error and not an empty
            // list that looks like no bookings.
            if (!status.empty() && status != "BOOKED" && status != "IN_PROGRESS" &&
                status != "COMPLETED" && status != "CANCELLED")
                throw HttpError::badRequest("The booking status \"" + status + "\" is not known.",
                                            "INVALID_FIELD");
            ClinicContext& clinic = q.clinic();
            // Works on a copy of the query so that a missing or empty site can be filled in with
            // the caller's own. The list is thus narrowed to one site unless another is asked for.
            std::map<std::string, std::string> query = q.query;
            if (!query.count("siteId") || query["siteId"].empty())
                query["siteId"] = q.user().siteId;
            const ListQuery lq = ListQuery::fromQuery(clinic.records.collection(kBookings), query);
            // The stored bookings go out as they are, so renaming a key in createBooking also
            // changes this reply.
            return Response::rawJson(clinic.records.listJson(kBookings, lq));
        });
        r.post("/api/theatre/bookings", section,
               [](Request& q) { return Response(createBooking(q), 201); });
        r.get("/api/theatre/bookings/:id", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                return bookingDetail(c, clinic.records,
                                     requireBooking(c, clinic.records, q.param("id")));
            }));
        });
        r.patch("/api/theatre/bookings/:id/status", section,
                [](Request& q) { return Response(setStatus(q)); });
        r.post("/api/theatre/bookings/:id/consumables", section,
               [](Request& q) { return Response(addConsumable(q), 201); });
        r.del("/api/theatre/consumables/:id", section,
              [](Request& q) { return Response(removeConsumable(q)); });
        r.post("/api/theatre/bookings/:id/generate-invoice", section,
               [](Request& q) { return Response(generateInvoice(q)); });
        r.get("/api/theatre/bookings/:id/safety", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                return safetyReply(c, clinic.records,
                                   requireBooking(c, clinic.records, q.param("id")));
            }));
        });
        r.put("/api/theatre/bookings/:id/checklists/:phase", section,
              [](Request& q) { return Response(completePhase(q)); });
        r.post("/api/theatre/bookings/:id/intraop", section,
               [](Request& q) { return Response(addIntraop(q), 201); });
        r.post("/api/theatre/bookings/:id/recovery-scores", section,
               [](Request& q) { return Response(addScore(q), 201); });
        r.post("/api/theatre/bookings/:id/recovery-discharge", section,
               [](Request& q) { return Response(addDischarge(q), 201); });
        r.post("/api/theatre/safety/:kind/:id/void", section,
               [](Request& q) { return Response(voidRecord(q)); });
        r.get("/api/theatre/safety/settings", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read(
                [&](Conn& c) { return settingsReply(settingsOf(c, clinic.records)); }));
        });
        r.put("/api/theatre/safety/settings", section,
              [](Request& q) { return Response(saveSettings(q)); });
        r.post("/api/theatre/safety/settings/approval", section,
               [](Request& q) { return Response(approve(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::TheatreModule)
