// The import types whose records other modules own: laboratory tests and past results, the
// service catalogue, insurers, past invoices and appointments. Each row goes through its
// module's own rule (its route, or the function the module exports for it), so an imported
// record is refused for what a typed one would be.
#include "core/module.h"
#include "core/request.h"
#include "modules/billing/invoice_store.h"
#include "modules/configuration/data_import.h"
#include "modules/diagnostics/lab_catalogue.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

namespace svc::imp {
namespace {

// Gives empty text for a missing or non-text value. runRows() puts a trimmed text under the key of
// each column, so a blank cell and a column the file lacks look the same to the importers.
std::string val(const Json& values, const char* key) {
    auto it = values.find(key);
    return it != values.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The records of a collection whose field equals the text (case ignored), found through its
// search index; rows written earlier in the same batch are found too.
std::vector<Json> named(RowContext& ctx, const std::string& collection, const std::string& field,
                        const std::string& want) {
    std::vector<Json> out;
    // Without this, a row with no code would match records that have no code either, and be taken
    // for a duplicate.
    if (want.empty())
        return out;
    // While a batch runs, search entries are held back to be written in one pass. They are flushed
    // here first, or a record made by an earlier row of the batch would be missed and created
    // twice.
    ctx.clinic.records.flushSearch(ctx.tx);
    ListQuery q;
    q.search = want;
    // The search only narrows the candidates: it can return records that hold the words in another
    // field or as part of a longer text. The comparison of the whole field decides.
    for (auto& d : ctx.clinic.records.list(ctx.tx, collection, q).items)
        if (lower(trim(text(d, field))) == lower(want))
            out.push_back(std::move(d));
    return out;
}

// Catalogue rows of the import's scope: the chosen site's own, or the clinic-wide ones.
bool sameScope(const Json& doc, const std::string& siteId) {
    // An exact match of scope: a clinic-wide record does not stop a site from importing its own,
    // nor the reverse. With no site chosen, siteId is empty and matches the records stored by
    // siteOrNull() with null.
    return text(doc, "siteId") == siteId;
}

// Clinic-wide records hold null, not an empty text, as their site.
Json siteOrNull(const std::string& siteId) {
    return siteId.empty() ? Json() : Json(siteId);
}

// Finds the patient a row belongs to or refuses the row: the HttpError thrown here is caught in
// runRows(), which undoes the row and reports it as INVALID with this message.
Json requirePatient(RowContext& ctx, const Json& values) {
    const std::string code = val(values, "patientCode");
    // The code is tried as written, then in capitals: "p-001" finds a patient stored as "P-001".
    // The reverse does not hold, so "P-001" does not find one stored as "p-001".
    for (const std::string& c : {code, upper(code)}) {
        auto found = listFirst(ctx.tx, ctx.clinic.records, "patients", "patientCode", c, 1);
        if (!found.empty())
            return found.front();
    }
    throw HttpError::badRequest("No patient has the code " + code + ".", "NO_PATIENT");
}

// The importers cut the cell to its first ten characters before calling this, so a sheet's
// "2024-03-05 10:15" is accepted as 2024-03-05.
void requireDay(const std::string& day, const std::string& what) {
    if (!isDate(day))
        throw HttpError::badRequest(what + " must be written as YYYY-MM-DD.", "INVALID_DATE");
}

// ---- Laboratory tests ----

Outcome importLabTest(RowContext& ctx, const Json& values) {
    // The duplicate checks read name and code from the record labTestRecord() builds, not from the
    // raw cells, so they compare what would be stored. A duplicate answers EXISTS and writes
    // nothing; its digest is not kept either, so the row is checked afresh when sent again.
    const Json doc = diag::labTestRecord(values);
    const std::string name = text(doc, "name");
    const std::string code = text(doc, "code");
    // The code is checked before the name. A test without a code finds nothing here and is judged
    // by its name alone.
    for (const auto& t : named(ctx, "lab-tests", "code", code))
        if (sameScope(t, ctx.siteId))
            return {"EXISTS", name, "The test " + code + " is already in the catalogue."};
    for (const auto& t : named(ctx, "lab-tests", "name", name))
        if (sameScope(t, ctx.siteId))
            return {"EXISTS", name, text(t, "name") + " is already in the catalogue."};
    Json stored = doc;
    stored["origin"] = "IMPORT";
    stored["siteId"] = siteOrNull(ctx.siteId);
    ctx.clinic.records.create(ctx.tx, "lab-tests", stored, &ctx.req.user());
    return {"NEW", name, ""};
}

// ---- Past laboratory results ----

std::optional<Json> visitOf(RowContext& ctx, const Json& patient, const std::string& code,
                            const std::string& day) {
    // Looks only among this patient's visits, so a code that belongs to another patient's visit is
    // not matched. A code that is given decides alone: if no visit has it, the date is not tried
    // instead. With only a date, the first visit listed for that local day is taken, even if the
    // patient had several.
    auto visits = listWhere(ctx.tx, ctx.clinic.records, "visits", "patientId", text(patient, "id"));
    for (auto& v : visits)
        if (!code.empty() && text(v, "visitCode") == code)
            return v;
    if (code.empty() && !day.empty())
        for (auto& v : visits)
            if (visitDay(v) == day)
                return v;
    return std::nullopt;
}

// Finds the patient, then the visit, then looks for a result already there, and only then hands
// the line to recordPastResult(). The order matters to the counts: a row refused for its flag has
// already been counted as a visit found.
Outcome importLabResult(RowContext& ctx, const Json& values) {
    const Json patient = requirePatient(ctx, values);
    const std::string code = val(values, "visitCode");
    const std::string day = val(values, "visitDate").substr(0, 10);
    // Neither column is required by the type, because either one is enough; the rule that one must
    // be filled can only be checked row by row.
    if (code.empty() && day.empty())
        throw HttpError::badRequest("Give the visit code or the visit date of the result.",
                                    "NO_VISIT");
    // A badly written date refuses the row even when a visit code is given and the date would not
    // be used to find the visit.
    if (!day.empty())
        requireDay(day, "The visit date");
    const std::string test = val(values, "testName");
    const std::string shown = pat::fullName(patient) + " · " + test;
    auto visit = visitOf(ctx, patient, code, day);
    if (!visit) {
        // Counted before the throw on purpose of the total: runRows() resets these figures when it
        // undoes a group, then runs the rows singly, where a refusal leaves them standing. The row
        // is thus counted once.
        ++ctx.unmatchedVisits;
        throw HttpError::badRequest("No visit of this patient matches the visit code or date.",
                                    "NO_VISIT");
    }
    ++ctx.visitsFound;
    // Only a COMPLETED order for the same test at this visit makes the row a duplicate; an order
    // in another state does not stop the import.
    for (const auto& o :
         listWhere(ctx.tx, ctx.clinic.records, "lab-orders", "visitId", text(*visit, "id")))
        if (lower(text(o, "testName")) == lower(test) && text(o, "status") == "COMPLETED")
            return {"EXISTS", shown,
                    "The visit " + text(*visit, "visitCode") + " already has a " + test +
                        " result."};
    Json line = {{"testName", test},
                 {"result", val(values, "result")},
                 {"unit", val(values, "unit")},
                 {"referenceRange", val(values, "referenceRange")},
                 {"flag", upper(val(values, "flag"))}};
    // The flag was put in capitals above, so "high" passes as HIGH. A blank flag is allowed.
    const std::string flag = text(line, "flag");
    if (!flag.empty() && flag != "LOW" && flag != "HIGH" && flag != "NORMAL" && flag != "CRITICAL")
        throw HttpError::badRequest("The flag must be LOW, HIGH, NORMAL or CRITICAL.",
                                    "INVALID_FIELD");
    // The result was reported on its visit's day.
    std::string on = text(*visit, "visitDate");
    // The visit's own date wins over the sheet's, which serves only when the visit has none.
    if (on.empty())
        on = day;
    // A bare date becomes noon of that local day: 2024-03-05 is stored as 12:00 on 5 March.
    // historicInstant() gives nothing for a moment that is not yet past, such as today's noon
    // during the morning, and resultDate is then left out.
    if (const auto at = historicInstant(on))
        line["resultDate"] = *at;
    diag::recordPastResult(ctx.tx, ctx.clinic.records, *visit, line, ctx.req.user());
    return {"NEW", shown, ""};
}

// ---- The service catalogue ----

// A number where the cell reads as one; else the text, for the module's rule to refuse.
Json amountCell(const std::string& cell) {
    // "12.50" becomes the number 12.5, while "free" stays text, so that a mistyped amount reaches
    // the rule as it was written instead of turning into zero or a blank.
    if (cell.empty())
        return Json();
    auto v = amountOf(Json(cell));
    return v ? Json(*v) : Json(cell);
}

// Looks for the service in the import's scope by code, then by name, and posts a new one to the
// catalogue's own route. A refusal by that route comes back through dispatch() as an HttpError and
// refuses the row.
Outcome importService(RowContext& ctx, const Json& values) {
    const std::string name = val(values, "name");
    const std::string code = val(values, "serviceCode");
    for (const auto& s : named(ctx, "service-catalog", "serviceCode", code))
        if (sameScope(s, ctx.siteId))
            return {"EXISTS", name, "The service " + code + " is already in the catalogue."};
    for (const auto& s : named(ctx, "service-catalog", "name", name))
        if (sameScope(s, ctx.siteId))
            return {"EXISTS", name, text(s, "name") + " is already in the catalogue."};
    Json doc = {{"name", name}};
    for (const char* key : {"serviceCode", "category", "department"})
        if (!val(values, key).empty())
            doc[key] = val(values, key);
    // Blank cells are left out of the document, so the route sees an absent field rather than an
    // empty text or a null price.
    if (!val(values, "price").empty())
        doc["price"] = amountCell(val(values, "price"));
    doc["isActive"] = true;
    doc["origin"] = "IMPORT";
    doc["siteId"] = siteOrNull(ctx.siteId);
    dispatch(ctx, "POST", "/api/service-catalog", doc);
    return {"NEW", name, ""};
}

// ---- Insurers ----

Outcome importInsurer(RowContext& ctx, const Json& values) {
    // Insurers are matched by name alone and without sameScope(), since they belong to the whole
    // clinic even when a site was chosen for the import. A row with a new name but a known code
    // goes on to the route.
    const std::string name = val(values, "name");
    const auto found = named(ctx, "insurers", "name", name);
    if (!found.empty())
        return {"EXISTS", name,
                text(found.front(), "name") + " is already an insurer of this clinic."};
    Json doc = {{"name", name}};
    for (const char* key : {"code", "contactPerson", "phone", "email", "address"})
        if (!val(values, key).empty())
            doc[key] = val(values, key);
    doc["origin"] = "IMPORT";
    doc["siteId"] = Json(); // insurers are the clinic's
    dispatch(ctx, "POST", "/api/insurers", doc);
    return {"NEW", name, ""};
}

// ---- Past invoices ----

Outcome importInvoice(RowContext& ctx, const Json& values) {
    // Each row is one line of an invoice. For three different rows numbered INV-7, the first
    // creates the invoice and answers NEW; the others find it through named() and answer UPDATE.
    // Rows equal in every column share a digest, so runRows() takes the first and reports the
    // second as imported before.
    const Json patient = requirePatient(ctx, values);
    const std::string number = val(values, "invoiceNumber");
    const std::string day = val(values, "invoiceDate").substr(0, 10);
    if (!day.empty())
        requireDay(day, "The invoice date");
    // Rows naming the same invoice number are the lines of one invoice.
    std::optional<Json> inv;
    // The first match settles it: the loop either refuses the row or stops. A blank number matches
    // nothing, so each row without one gets an invoice of its own.
    for (auto& i : named(ctx, "invoices", "invoiceNumber", number)) {
        if (text(i, "patientId") != text(patient, "id"))
            throw HttpError::badRequest("Invoice " + number + " belongs to another patient.",
                                        "INVOICE_OTHER_PATIENT");
        inv = i;
        break;
    }
    // Must be read before the block below fills inv, or every row would be reported as UPDATE.
    const bool isNew = !inv;
    if (!inv) {
        // The sheet's number and date are set over the new record's own; where a cell is blank,
        // whatever newInvoice() gave stands.
        Json doc = invoices::newInvoice(ctx.tx, patient);
        if (!number.empty())
            doc["invoiceNumber"] = number;
        if (!day.empty())
            doc["invoiceDate"] = day;
        doc["createdBy"] = ctx.req.user().name;
        doc["origin"] = "IMPORT";
        doc["siteId"] = ctx.siteId.empty() ? patient.value("siteId", Json()) : Json(ctx.siteId);
        inv = ctx.clinic.records.create(ctx.tx, "invoices", doc, &ctx.req.user());
        // Only the row that creates the invoice dates it. A different date on a later line leaves
        // the invoice's date alone and serves just for that line's payment.
        dateOnItsDay(ctx, "invoices", text(*inv, "id"), day);
    }
    const std::string id = text(*inv, "id");
    Json item = {{"description", val(values, "description")},
                 {"unitPrice", amountCell(val(values, "unitPrice"))}};
    if (!val(values, "quantity").empty())
        item["quantity"] = amountCell(val(values, "quantity"));
    // If the line is refused, the throw makes runRows() go back to its savepoint, which also
    // removes an invoice created above; no invoice is left without its line.
    dispatch(ctx, "POST", "/api/invoices/" + id + "/items", item);
    const std::string paid = val(values, "amountPaid");
    // Blank and "0.00" mean no payment. Text that is not an amount yields -1 here, which is not
    // zero, so it goes on to the payments route to be refused instead of being silently skipped.
    if (!paid.empty() && amountOf(Json(paid)).value_or(-1) != 0) {
        Json payment = {{"amount", amountCell(paid)}};
        if (!val(values, "method").empty())
            payment["method"] = upper(val(values, "method"));
        dispatch(ctx, "POST", "/api/invoices/" + id + "/payments", payment);
        // The payment was taken on the invoice's day, not at the import.
        const std::string on = day.empty() ? text(*inv, "invoiceDate") : day;
        // A day without a past instant, such as a future one, leaves the payment with the times
        // the route gave it.
        if (const auto at = historicInstant(on)) {
            // Read again because inv was loaded before the line and the payment were posted. The
            // last payment in the list is taken to be the one just added, and the whole list is
            // written back, so it must be the current one.
            Json stored = ctx.clinic.records.get(ctx.tx, "invoices", id).value_or(Json::object());
            Json payments = stored.value("payments", Json::array());
            if (payments.is_array() && !payments.empty() && payments.back().is_object()) {
                payments.back()["receivedAt"] = *at;
                payments.back()["createdAt"] = *at;
                ctx.clinic.records.update(ctx.tx, "invoices", id, {{"payments", payments}});
            }
        }
    }
    // Uses the stored number, so an invoice whose cell was blank is still shown with the number it
    // received.
    const std::string shown = text(*inv, "invoiceNumber") + " · " + pat::fullName(patient);
    if (isNew)
        return {"NEW", shown, ""};
    return {"UPDATE", shown, "Adds a line to invoice " + text(*inv, "invoiceNumber") + "."};
}

// ---- Appointments ----

// A sheet's time as HH:MM: "9:30" padded, seconds ("09:30:00") dropped.
std::optional<int> sheetClock(const std::string& t) {
    // "09:30:00" is cut to "09:30" and "9:30" becomes "09:30"; clockMinutes() then gives 570.
    // Anything it cannot read gives no value, and the row is refused.
    std::string s = t.substr(0, std::min<std::size_t>(5, t.size()));
    if (s.size() == 4 && s[1] == ':')
        s = "0" + s;
    return clockMinutes(s);
}

// The words a clinic writes for an appointment's type and status, with the code each means;
// the first word of a code is the one a refusal lists.
using Words = std::vector<std::pair<std::string, std::string>>;

// Order matters: the first entry of each code supplies the wording of a refusal, here "In person,
// Video call or Phone call". Write new words with spaces, not hyphens, because appointmentWord()
// turns hyphens into spaces before it compares.
const Words& appointmentTypes() {
    static const Words w = {
        {"in person", "IN_PERSON"}, {"video call", "VIDEO"},     {"phone call", "AUDIO"},
        {"in_person", "IN_PERSON"}, {"inperson", "IN_PERSON"},   {"face to face", "IN_PERSON"},
        {"walk in", "IN_PERSON"},   {"video", "VIDEO"},          {"online", "VIDEO"},
        {"audio", "AUDIO"},         {"phone", "AUDIO"},          {"telephone", "AUDIO"},
        {"audio call", "AUDIO"},    {"telephone call", "AUDIO"}, {"voice call", "AUDIO"}};
    return w;
}

// Only these two states can be imported; a word such as "cancelled" is refused with "Pending or
// Confirmed" as the choice.
const Words& appointmentStatuses() {
    static const Words w = {{"pending", "PENDING"},  {"confirmed", "CONFIRMED"},
                            {"booked", "PENDING"},   {"scheduled", "PENDING"},
                            {"new", "PENDING"},      {"unconfirmed", "PENDING"},
                            {"confirm", "CONFIRMED"}};
    return w;
}

// Turns a cell into its code or refuses the row. "Walk-in" is lowered, its hyphen becomes a space,
// and "walk in" gives IN_PERSON. The code itself is accepted too, in any case.
std::string appointmentWord(const std::string& cell, const Words& words, const std::string& what) {
    std::string said = lower(trim(cell));
    std::replace(said.begin(), said.end(), '-', ' ');
    for (const auto& [word, code] : words)
        if (said == word || said == lower(code))
            return code;
    std::vector<std::string> shown;
    std::set<std::string> seen;
    // Keeps one word for each code, the first in the table, so the message does not list every
    // synonym.
    for (const auto& [word, code] : words)
        if (seen.insert(code).second) {
            std::string w = word;
            // The cast to unsigned char is needed because toupper() is undefined for negative
            // values. The words in the tables must not be empty.
            w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
            shown.push_back(w);
        }
    std::string allowed;
    // Joins with commas and puts "or" before the last: two words give "Pending or Confirmed".
    for (std::size_t i = 0; i < shown.size(); ++i)
        allowed += (i == 0 ? "" : i + 1 == shown.size() ? " or " : ", ") + shown[i];
    throw HttpError::badRequest(
        what + " \"" + trim(cell) + "\" is not known: write " + allowed + ".", "INVALID_FIELD");
}

// Settles patient, day and time first, as the search for an existing booking needs all three. Only
// then are provider, type and status read, so a row already booked answers EXISTS even if one of
// those cells is wrong.
Outcome importAppointment(RowContext& ctx, const Json& values) {
    const Json patient = requirePatient(ctx, values);
    const std::string day = val(values, "date").substr(0, 10);
    requireDay(day, "The appointment date");
    const auto minutes = sheetClock(val(values, "time"));
    if (!minutes)
        throw HttpError::badRequest("The time must be written as HH:MM, such as 09:30.",
                                    "INVALID_TIME");
    const auto midnight = localMidnight(day);
    if (!midnight)
        throw HttpError::badRequest("The appointment date must be written as YYYY-MM-DD.",
                                    "INVALID_DATE");
    // Milliseconds from the clinic's local midnight: 09:30 adds 570 × 60,000 = 34,200,000.
    const long long at = *midnight + *minutes * 60000LL;
    const std::string shown = pat::fullName(patient) + " · " + day + " " + val(values, "time");
    ListQuery mine;
    // The stored day narrows the list; the instant is then compared, so "9:30" and "09:30" are the
    // same booking. A cancelled appointment does not block a new one at its time.
    mine.equals = {{"patientId", text(patient, "id")}, {"day", day}};
    for (const auto& a : ctx.clinic.records.list(ctx.tx, "appointments", mine).items)
        if (parseIso(text(a, "scheduledFor")) == at && text(a, "status") != "CANCELLED")
            return {"EXISTS", shown, "This appointment is already booked."};
    Json body = {{"patientId", patient["id"]}, {"scheduledFor", isoFromEpochMs(at)}};
    const std::string provider = val(values, "provider");
    if (!provider.empty()) {
        // The name must equal the display name, apart from case; if several providers share it,
        // the first one found is taken.
        auto found = named(ctx, "providers", "displayName", provider);
        if (found.empty())
            throw HttpError::badRequest("No provider is named " + provider + ".", "NO_PROVIDER");
        body["providerId"] = found.front()["id"];
    }
    // Blank type, status and notes are left out of the body, which leaves them to the route.
    if (!val(values, "appointmentType").empty())
        body["appointmentType"] =
            appointmentWord(val(values, "appointmentType"), appointmentTypes(), "The type");
    if (!val(values, "status").empty())
        body["status"] =
            appointmentWord(val(values, "status"), appointmentStatuses(), "The status");
    if (!val(values, "notes").empty())
        body["notes"] = val(values, "notes");
    // The chosen site comes first, then the patient's own, and null if the patient has none.
    body["siteId"] = ctx.siteId.empty() ? patient.value("siteId", Json()) : Json(ctx.siteId);
    dispatch(ctx, "POST", "/api/appointments", body);
    return {"NEW", shown, ""};
}

// Shared by the types whose rows belong to a patient. The fields are the template's header, the
// key the importers read, whether it is required, and other headers accepted; runRows() compares
// headers without regard to case or outer spaces.
Column patientCode() {
    return {"Patient Code",
            "patientCode",
            true,
            {"Patient No", "Patient Number", "PatientCode", "PatientNo", "MRN"}};
}

// Each registration gives the type's code, its columns, the collections it needs and the function
// that applies a row. requireType() answers TYPE_NOT_READY if a collection is absent. The keys are
// part of each row's digest, even for blank cells: renaming or adding one means rows imported
// before are no longer recognised by it.
const ImportTypeRegistrar
    labTests({"LAB_TESTS",
              {{"Test Code", "code", false, {"Code"}},
               {"Test Name", "name", true, {"Name", "Test"}},
               {"Department", "labDepartment", false, {"Lab Department"}},
               {"Specimen Type", "specimenType", false, {"Sample Type", "Specimen"}},
               {"Price", "price", false, {"Unit Price"}},
               {"Reference Range", "normalRange", false, {"Normal Range", "Range"}},
               {"Unit", "unitMeasure", false, {"Units"}},
               {"Result Type", "resultDataType", false, {}}},
              {"lab-tests"},
              importLabTest});

const ImportTypeRegistrar
    labResults({"LAB_RESULTS",
                {patientCode(),
                 {"Visit Code", "visitCode", false, {"Visit No", "VisitCode"}},
                 {"Visit Date", "visitDate", false, {"Date", "VisitDate"}},
                 {"Test Name", "testName", true, {"Test"}},
                 {"Result", "result", true, {"Value"}},
                 {"Unit", "unit", false, {"Units"}},
                 {"Reference Range", "referenceRange", false, {"Normal Range", "Range"}},
                 {"Flag", "flag", false, {}}},
                {"patients", "visits", "lab-orders", "lab-tests"},
                importLabResult});

const ImportTypeRegistrar services({"SERVICES",
                                    {{"Service Code", "serviceCode", false, {"Code"}},
                                     {"Service Name", "name", true, {"Name", "Service"}},
                                     {"Category", "category", false, {}},
                                     {"Department", "department", false, {}},
                                     {"Price", "price", false, {"Unit Price", "Amount"}}},
                                    {"service-catalog"},
                                    importService});

const ImportTypeRegistrar insurers({"INSURERS",
                                    {{"Insurer Name", "name", true, {"Name", "Insurer"}},
                                     {"Code", "code", false, {"Insurer Code"}},
                                     {"Contact Person", "contactPerson", false, {"Contact"}},
                                     {"Phone", "phone", false, {"Telephone"}},
                                     {"Email", "email", false, {"E-mail"}},
                                     {"Address", "address", false, {}}},
                                    {"insurers"},
                                    importInsurer});

// Description and unit price are required because every row must make a line; the number is
// optional, and without it each row stands as a separate invoice.
const ImportTypeRegistrar
    invoicesType({"INVOICES",
                  {{"Invoice Number", "invoiceNumber", false, {"Invoice No", "Invoice"}},
                   patientCode(),
                   {"Invoice Date", "invoiceDate", false, {"Date"}},
                   {"Description", "description", true, {"Item", "Service"}},
                   {"Quantity", "quantity", false, {"Qty"}},
                   {"Unit Price", "unitPrice", true, {"Price"}},
                   {"Amount Paid", "amountPaid", false, {"Paid"}},
                   {"Payment Method", "method", false, {"Method"}}},
                  {"patients", "invoices"},
                  importInvoice});

const ImportTypeRegistrar appointments({"APPOINTMENTS",
                                        {patientCode(),
                                         {"Date", "date", true, {"Appointment Date"}},
                                         {"Time", "time", true, {"Start Time", "Appointment Time"}},
                                         {"Provider", "provider", false, {"Doctor"}},
                                         {"Type", "appointmentType", false, {"Appointment Type"}},
                                         {"Status", "status", false, {}},
                                         {"Notes", "notes", false, {}}},
                                        {"patients", "appointments"},
                                        importAppointment});

} // namespace
} // namespace svc::imp
