// The import types this service keeps records for: patients, visits with their notes, the
// clinical findings of visits, medicines and consumables with opening stock, and the
// disease catalogue.
#include "core/module.h"
#include "core/request.h"
#include "modules/configuration/data_import.h"
#include "modules/patients/patients.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace svc::imp {
namespace {

// A missing key and a value that is not a string both give an empty string, so the row writers
// below test for "blank" alone and never need to tell absent from empty.
std::string val(const Json& values, const char* key) {
    auto it = values.find(key);
    return it != values.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The first record of a collection whose field equals the text exactly, found through the
// search index and checked (for fields that are searched but not filtered).
std::optional<Json> findBySearch(RowContext& ctx, const std::string& collection,
                                 const std::string& field, const std::string& want,
                                 bool ignoreCase) {
    // A blank cell identifies nothing, so it ends here rather than becoming a search with no text
    // to narrow it.
    if (want.empty())
        return std::nullopt;
    // The store's search finds every record holding the text (the few short or digit pieces
    // through their own index, the rest through the trigram index), then each is checked.
    ListQuery q;
    q.search = want;
    // The search may return records that merely contain the text, perhaps in another field.
    // Looking for "Zinc" can bring up "Zinc Oxide", which the comparison of the whole field then
    // rejects. With ignoreCase both sides are lowered, so "ZINC" still matches "Zinc".
    for (auto& d : ctx.clinic.records.list(ctx.tx, collection, q).items) {
        const std::string have = text(d, field);
        if (ignoreCase ? lower(have) == lower(want) : have == want)
            return d;
    }
    return std::nullopt;
}

// Serves the fields the store can filter on by value, mostly codes. The blank check matters
// because many rows leave the code out, and those rows must fall through to the caller's next way
// of matching.
std::optional<Json> findByFilter(RowContext& ctx, const std::string& collection,
                                 const std::string& field, const std::string& want) {
    if (want.empty())
        return std::nullopt;
    return ctx.clinic.records.first(ctx.tx, collection, field, want);
}

// ---- Patients ----

std::optional<Json> findPatient(RowContext& ctx, const std::string& code,
                                const std::string& nationalId) {
    // The order sets which key wins: the code as written, then the code in capitals, and the
    // national ID last. A row whose code matches one patient and whose national ID matches another
    // is taken as the patient with the code.
    if (auto p = findByFilter(ctx, "patients", "patientCode", code))
        return p;
    if (!code.empty()) {
        // A file that says "p-12" still finds the patient stored as "P-12". The second lookup runs
        // only when capitals change the text, which saves a repeated query for codes already in
        // capitals.
        const std::string upper = svc::upper(code);
        if (upper != code)
            if (auto p = findByFilter(ctx, "patients", "patientCode", upper))
                return p;
    }
    if (nationalId.empty())
        return std::nullopt;
    // Through the import's own index of the stored IDs (lower case), so a lookup does not grow
    // with the number of patients; the newest patient with the ID wins.
    auto row = ctx.tx.one("SELECT body FROM records WHERE collection = 'patients' AND lower(" +
                              ctx.tx.dialect().text(ctx.tx.dialect().doc(), "nationalId") +
                              ") = ? ORDER BY seq DESC LIMIT 1",
                          {lower(nationalId)});
    if (!row)
        return std::nullopt;
    return Json::parse(row->text(0));
}

// Case does not matter: "Female" and "f" both give "F". Blank stays blank so that an unfilled cell
// is not recorded as "O", which is what any other text becomes.
std::string sexCode(const std::string& s) {
    const std::string l = lower(s);
    if (l == "m" || l == "male")
        return "M";
    if (l == "f" || l == "female")
        return "F";
    if (l.empty())
        return {};
    return "O";
}

// What a patient row's writer works out before the transaction: the fields it stores and the
// registration, should the patient be new.
struct PatientRow {
    Json fields; // the row's values but the code, the sex as a code
    std::string code, name;
    std::optional<pat::PatientDraft> registration;
};

// Takes no RowContext and no transaction, so the same work can be done ahead through
// draftPatientRow or on the spot by importPatient. Each value must be a string, because the loop
// reads it with get, which throws on another type.
PatientRow patientRow(const Records& records, const Caller* by, const std::string& siteId,
                      const Json& values) {
    PatientRow row;
    row.fields = Json::object();
    // Blank cells are dropped here, and this is what keeps an update from wiping stored details: a
    // key that is not in fields is never compared or sent. The code is kept apart because it
    // identifies the patient and is not one of the details to change.
    for (const auto& [k, v] : values.items())
        if (!v.get<std::string>().empty() && k != "patientCode")
            row.fields[k] = v;
    // The conversion must come before importPatient compares fields with the stored patient.
    // Otherwise "Male" would differ from a stored "M" and the row would count as a change on every
    // import.
    if (row.fields.contains("sex"))
        row.fields["sex"] = sexCode(row.fields["sex"].get<std::string>());
    row.code = val(values, "patientCode");
    row.name = trim(val(values, "firstName") + " " + val(values, "lastName"));
    // The registration works on a copy, so the site added to it does not appear in fields and is
    // not taken for a patient detail when an existing record is compared. With no import site it
    // is an explicit null.
    Json body = row.fields;
    body["siteId"] = siteId.empty() ? Json() : Json(siteId);
    // Registered with the file's code, by the registration route's own rules.
    row.registration = pat::draftPatient(records, std::move(body), by, row.code);
    return row;
}

// Wraps the PatientRow in a std::any for the import to carry. importPatient casts it back to
// exactly that type, so the two must change together.
std::any draftPatientRow(const Records& records, const Caller* by, const std::string& siteId,
                         const Json& values) {
    return patientRow(records, by, siteId, values);
}

// Finds the patient first and then takes one of three ways: report it as present, send the
// differing fields as an update, or register the prepared draft. The draft is used only in the
// last case, though it has been worked out for every row.
Outcome importPatient(RowContext& ctx, const Json& values) {
    const Caller* by = ctx.req.caller ? &*ctx.req.caller : nullptr;
    // A row run again (its group was undone) drafts its registration again.
    PatientRow* drafted = ctx.draft ? std::any_cast<PatientRow>(ctx.draft) : nullptr;
    // The exchange empties the stored draft as well as taking it. A plain move would leave the
    // optional still engaged with a moved-from registration, and a second run of the row would
    // then use that instead of drafting afresh.
    PatientRow row = drafted && drafted->registration
                         ? std::exchange(*drafted, PatientRow{})
                         : patientRow(ctx.clinic.records, by, ctx.siteId, values);
    const Json& fields = row.fields;
    const std::string& name = row.name;
    auto existing = findPatient(ctx, row.code, val(values, "nationalId"));
    if (existing) {
        const std::string have = text(*existing, "patientCode");
        const std::string shown = name + (have.empty() ? "" : " (" + have + ")");
        if (!ctx.updateExisting)
            return {"EXISTS", shown, "Patient " + have + " is already registered."};
        // Only differing fields go into the change; a field the stored patient lacks reads as null
        // and so differs. If the file has phone "0700" and sex "F" and the stored patient has sex
        // "F" and no phone, the change is the phone alone. An empty change is reported as EXISTS
        // and nothing is sent.
        Json change = Json::object();
        for (const auto& [k, v] : fields.items())
            if (existing->value(k, Json()) != v)
                change[k] = v;
        if (change.empty())
            return {"EXISTS", shown, "Patient " + have + " already has these details."};
        change.erase("siteId");
        // The update goes through the patient route and not straight to the records, so an
        // imported change is handled as a request to that route would be. The list of changed keys
        // after it is only for the message, such as "Updates address, phone."
        dispatch(ctx, "PATCH", "/api/patients/" + text(*existing, "id"), change);
        std::string which;
        for (const auto& [k, v] : change.items())
            which += (which.empty() ? "" : ", ") + k;
        return {"UPDATE", shown, "Updates " + which + "."};
    }
    // Every row names the import's site: it is looked up once a transaction.
    row.registration->siteKnown = ctx.siteFound;
    // Moving the registration out leaves row.name intact, so the name reference is still good for
    // the message below. The flag is set only once registration has returned; if it throws, the
    // next row does not assume the site was found.
    const Json made =
        pat::registerDrafted(ctx.tx, ctx.clinic.records, std::move(*row.registration));
    ctx.siteFound = true;
    return {"NEW", name + " (" + text(made, "patientCode") + ")", ""};
}

// ---- Visits and findings ----

Json requireImportPatient(RowContext& ctx, const Json& values) {
    const std::string code = val(values, "patientCode");
    auto p = findPatient(ctx, code, {});
    if (!p)
        throw HttpError::badRequest(code.empty() ? "The row names no patient."
                                                 : "No patient has the code " + code + ".",
                                    "NO_PATIENT");
    return *p;
}

// The patient's own visits are listed once and searched twice, first by code and then by day. A
// code that matches nothing does not end the search: a row with unknown code "A7" and date
// 2024-03-05 still finds a visit of that day. Where several share the day, the first in list order
// is taken.
std::optional<Json> findVisit(RowContext& ctx, const Json& patient, const Json& values) {
    const std::string code = val(values, "visitCode");
    const std::string date = localDayOf(val(values, "visitDate"));
    auto visits = listWhere(ctx.tx, ctx.clinic.records, "visits", "patientId", text(patient, "id"));
    if (!code.empty())
        for (auto& v : visits)
            if (text(v, "visitCode") == code)
                return v;
    if (!date.empty())
        for (auto& v : visits)
            if (visitDay(v) == date)
                return v;
    return std::nullopt;
}

// Only the first ten characters are checked, so a time after the day is accepted. importVisit
// calls this before it cuts the day out of the text for the label, the visit code and the counter.
void requireDate(const std::string& date) {
    if (!isDate(date.substr(0, std::min<std::size_t>(10, date.size()))))
        throw HttpError::badRequest("The visit date must be written as YYYY-MM-DD.",
                                    "INVALID_DATE");
}

Outcome importVisit(RowContext& ctx, const Json& values) {
    Json patient = requireImportPatient(ctx, values);
    const std::string date = val(values, "visitDate");
    requireDate(date);
    const std::string shown = pat::fullName(patient) + " · " + date.substr(0, 10);
    // Of a visit already stored, only blank notes may be filled, and only when updates are
    // allowed. Notes someone has written are never overwritten, and other differing columns leave
    // the visit as it is.
    if (auto visit = findVisit(ctx, patient, values)) {
        ++ctx.visitsFound;
        const std::string notes = val(values, "notes");
        if (ctx.updateExisting && !notes.empty() && isBlank(*visit, "notes")) {
            ctx.clinic.records.update(ctx.tx, "visits", text(*visit, "id"), {{"notes", notes}});
            return {"UPDATE", shown,
                    "Adds the clinical notes to visit " + text(*visit, "visitCode") + "."};
        }
        return {"EXISTS", shown, "Visit " + text(*visit, "visitCode") + " is already stored."};
    }
    std::string code = val(values, "visitCode");
    // A code is made up only after the search has shown the visit to be new, so rows that match a
    // stored visit use up no number. For 2024-03-05 the text becomes "V20240305-" and then a
    // number padded to four places, drawn from a counter kept for that day.
    if (code.empty()) {
        std::string compact = date.substr(0, 10);
        compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
        code = "V" + compact + "-" +
               pat::padded(pat::nextNumber(ctx.tx, "visit:" + date.substr(0, 10)), 4);
    }
    std::string type = val(values, "visitType");
    type = upper(type);
    // An imported visit is stored as already closed, and its origin marks it as imported. The type
    // is put in capitals, so "ipd" is stored as "IPD", and a blank one becomes "OPD".
    Json doc = {{"visitCode", code},
                {"patientId", patient["id"]},
                {"visitType", type.empty() ? "OPD" : type},
                {"visitDate", date},
                {"status", "CLOSED"},
                {"origin", "IMPORT"}};
    // Blank columns are left out of the record altogether, not stored as empty text.
    for (const char* key : {"departmentName", "toSeeDoctorName", "notes"})
        if (!val(values, key).empty())
            doc[key] = val(values, key);
    // The import's site comes first; without one the visit takes the patient's site, or null if
    // the patient has none.
    doc["siteId"] = ctx.siteId.empty() ? patient.value("siteId", Json()) : Json(ctx.siteId);
    const Json made = ctx.clinic.records.create(ctx.tx, "visits", doc, &ctx.req.user());
    // Needs the id of the stored record, so it can only follow the create.
    dateOnItsDay(ctx, "visits", text(made, "id"), date);
    return {"NEW", shown, ""};
}

// These keys go on the note itself, while those of clinicalKeys go into its nested
// clinicalDataJson. Each must also be a key in findingColumns, since val turns an unknown key into
// blank text without complaint.
const std::vector<std::string>& noteKeys() {
    static const std::vector<std::string> k = {"complaints", "assessment", "plan"};
    return k;
}
const std::vector<std::string>& clinicalKeys() {
    static const std::vector<std::string> k = {"clinicalNotes", "ros",       "generalAppearance",
                                               "respiratory",   "cvs",       "abdomenGut",
                                               "cns",           "skinOthers"};
    return k;
}

// Serves both findings types, which differ only in the setting written on the note. The visit must
// exist already, and it carries at most one set of findings from here: a later row for it is
// either refused as EXISTS or replaces the note.
Outcome importFindings(RowContext& ctx, const Json& values, bool inpatient) {
    Json patient = requireImportPatient(ctx, values);
    auto visit = findVisit(ctx, patient, values);
    const std::string shown =
        pat::fullName(patient) + " · " + val(values, "visitCode") + val(values, "visitDate");
    if (!visit) {
        // Counted before the throw, because the throw leaves the function and the import could not
        // otherwise tell unmatched visits from other bad rows.
        ++ctx.unmatchedVisits;
        throw HttpError::badRequest("No visit of this patient matches the visit code or date.",
                                    "NO_VISIT");
    }
    ++ctx.visitsFound;
    Json note = Json::object();
    // Unlike the visit's optional columns, every key is written even when its cell is blank. A
    // replacement therefore carries the row's blanks too, and does not merge them with the earlier
    // findings.
    for (const auto& k : noteKeys())
        note[k] = val(values, k.c_str());
    Json clinical = Json::object();
    for (const auto& k : clinicalKeys())
        clinical[k] = val(values, k.c_str());
    note["clinicalDataJson"] = clinical;
    note["visitId"] = (*visit)["id"];
    note["patientId"] = patient["id"];
    note["setting"] = inpatient ? "IPD" : "OPD";
    note["origin"] = "IMPORT";
    note["siteId"] = visit->value("siteId", Json());
    const std::string visitId = text(*visit, "id");
    // The lookup is by visit alone and ignores the setting, so an inpatient row meets a note
    // stored for the same visit as outpatient and treats it as the existing one.
    auto notes = listFirst(ctx.tx, ctx.clinic.records, "doctor-notes", "visitId", visitId, 1);
    const std::string label = "visit " + text(*visit, "visitCode");
    if (!notes.empty()) {
        if (!ctx.updateExisting)
            return {"EXISTS", shown, "The " + label + " already has clinical findings."};
        ctx.clinic.records.replace(ctx.tx, "doctor-notes", text(notes.front(), "id"), note);
        return {"UPDATE", shown, "Replaces the clinical findings of the " + label + "."};
    }
    ctx.clinic.records.create(ctx.tx, "doctor-notes", note, &ctx.req.user());
    return {"NEW", shown, ""};
}

// ---- Medicines and consumables ----

std::optional<double> number(const std::string& text, const std::string& what) {
    if (text.empty())
        return std::nullopt;
    auto v = amountOf(Json(text));
    // The finite test is needed beside the sign test, since NaN is not less than zero and would
    // pass that one, as would positive infinity.
    if (!v || *v < 0 || !std::isfinite(*v))
        throw HttpError::badRequest(what + " must be a number of 0 or more.", "INVALID_NUMBER");
    return v;
}

// Every number and the expiry date are checked before the first write, so a bad cell stops the row
// with nothing stored for it. The kind is the only thing that separates medicines from
// consumables.
Outcome importItem(RowContext& ctx, const Json& values, const std::string& kind) {
    const std::string name = val(values, "name");
    const std::string code = val(values, "code");
    const auto price = number(val(values, "unitPrice"), "Unit Price");
    const auto cost = number(val(values, "costPrice"), "Cost Price");
    const auto reorder = number(val(values, "reorderLevel"), "Reorder Level");
    const auto stock = number(val(values, "openingStock"), "Opening Stock");
    const std::string expiry = val(values, "expiryDate");
    if (!expiry.empty() && !isDate(expiry.substr(0, 10)))
        throw HttpError::badRequest("The expiry date must be written as YYYY-MM-DD.",
                                    "INVALID_DATE");
    // The name is tried even when the row has a code that matched nothing. A row with the new code
    // "D9" and the name "paracetamol" is thus taken as a stored "Paracetamol" and adds no second
    // item.
    std::optional<Json> item = findByFilter(ctx, "items", "code", code);
    if (!item)
        item = findBySearch(ctx, "items", "name", name, true);
    // Reads *stock without a check, so it may be called only where withStock holds. The received
    // and on-hand quantities start out equal, and the item's stored name is preferred to the
    // spelling in the file.
    auto addStock = [&](const Json& it) {
        Json s = {{"itemId", it["id"]},
                  {"itemName", it.value("name", Json(name))},
                  {"quantity", *stock},
                  {"qtyOnHand", *stock},
                  {"batchNo", val(values, "batchNo")},
                  {"expiryDate", expiry},
                  {"siteId", ctx.siteId},
                  {"origin", "IMPORT"}};
        ctx.clinic.records.create(ctx.tx, "inventory", s, &ctx.req.user());
    };
    // Stock is kept for a site, so an import without one cannot store it; a blank or zero quantity
    // creates no inventory record either.
    const bool withStock = !ctx.siteId.empty() && stock && *stock > 0;
    if (item) {
        ++ctx.itemsFound;
        // Opening stock goes in only if this item has no inventory at this site. Importing a file
        // with 50 tablets twice therefore leaves 50, not 100, while the same file run for a second
        // site adds 50 there. The item's own prices and other fields are not touched.
        if (withStock) {
            ListQuery q;
            q.equals["itemId"] = text(*item, "id");
            q.equals["siteId"] = ctx.siteId;
            if (listFirst(ctx.tx, ctx.clinic.records, "inventory", q, 1).empty()) {
                addStock(*item);
                return {"UPDATE", name,
                        "Adds opening stock at this site to an item already in "
                        "the catalogue."};
            }
        }
        return {"EXISTS", name, "This item is already in the catalogue."};
    }
    Json doc = {{"name", name}, {"itemType", kind}};
    for (const char* key : {"code", "genericName", "unit", "category"})
        if (!val(values, key).empty())
            doc[key] = val(values, key);
    if (price)
        doc["unitPrice"] = *price;
    if (cost)
        doc["costPrice"] = *cost;
    if (reorder)
        doc["reorderLevel"] = *reorder;
    doc["siteId"] = Json(); // the catalogue is the clinic's
    // The item must be stored first, because its inventory record refers to the new id.
    Json made = ctx.clinic.records.create(ctx.tx, "items", doc, &ctx.req.user());
    if (withStock)
        addStock(made);
    else if (stock && *stock > 0)
        ++ctx.unmatchedItems; // stock without a site has nowhere to go
    return {"NEW", name, ""};
}

// ---- Diseases ----

Outcome importDisease(RowContext& ctx, const Json& values) {
    const std::string name = val(values, "diseaseName");
    const std::string code = val(values, "diseaseCode");
    std::optional<Json> found = findByFilter(ctx, "disease-catalog", "diseaseCode", code);
    // The name decides only when the row has no code. With a code that is not yet stored, a
    // disease of the same name is still added as a separate entry, which differs from how items
    // are matched.
    if (!found && code.empty())
        found = findBySearch(ctx, "disease-catalog", "diseaseName", name, true);
    if (found)
        return {"EXISTS", name, "This disease is already in the catalogue."};
    Json doc = {{"diseaseName", name},
                {"diseaseCode", code},
                {"icdCode", val(values, "icdCode")},
                {"category", val(values, "category")},
                {"isHidden", false},
                {"siteId", Json()}};
    ctx.clinic.records.create(ctx.tx, "disease-catalog", doc, &ctx.req.user());
    return {"NEW", name, ""};
}

// Shared by the visit and findings types. The date is required to create a visit, but findings can
// find theirs by the visit code alone. The second text of each column is the key under which the
// row writers read the cell.
std::vector<Column> visitColumns(bool dateRequired) {
    return {{"Visit Code", "visitCode", false, {"Visit No", "VisitCode"}},
            {"Patient Code",
             "patientCode",
             true,
             {"Patient No", "Patient Number", "PatientCode", "PatientNo", "MRN"}},
            {"Visit Date", "visitDate", dateRequired, {"Date", "VisitDate"}}};
}

// "Clinical Notes" is read here as clinicalNotes and ends up in the findings, whereas the visits
// type reads the same heading as notes and stores it on the visit.
std::vector<Column> findingColumns() {
    auto c = visitColumns(false);
    c.push_back({"Presenting Complaint", "complaints", false, {"Complaints"}});
    c.push_back({"Clinical Notes", "clinicalNotes", false, {"Notes"}});
    c.push_back({"Review of Systems", "ros", false, {"ROS"}});
    c.push_back({"General Appearance", "generalAppearance", false, {}});
    c.push_back({"Respiratory", "respiratory", false, {}});
    c.push_back({"CVS", "cvs", false, {}});
    c.push_back({"Abdomen", "abdomenGut", false, {}});
    c.push_back({"CNS", "cns", false, {}});
    c.push_back({"Skin and Others", "skinOthers", false, {}});
    c.push_back({"Assessment", "assessment", false, {"Diagnosis"}});
    c.push_back({"Plan", "plan", false, {}});
    return c;
}

// Name is the one required column, since an item without a code is matched by name. The keys must
// stay the same as those importItem reads, or a column would silently count as blank.
std::vector<Column> itemColumns() {
    return {{"Item Code", "code", false, {"Code", "Drug Code"}},
            {"Name", "name", true, {"Item Name", "Drug Name"}},
            {"Generic Name", "genericName", false, {}},
            {"Unit", "unit", false, {"Unit of Measure"}},
            {"Category", "category", false, {}},
            {"Unit Price", "unitPrice", false, {"Price", "Selling Price"}},
            {"Cost Price", "costPrice", false, {"Cost"}},
            {"Reorder Level", "reorderLevel", false, {}},
            {"Opening Stock", "openingStock", false, {"Quantity", "Stock"}},
            {"Batch No", "batchNo", false, {"Batch"}},
            {"Expiry Date", "expiryDate", false, {"Expiry"}}};
}

// The registrars are namespace-scope constants, so they are built during static initialisation
// without anything here calling them. This is the one type that also passes a drafting function,
// whose result importPatient picks up from the row's context.
const ImportTypeRegistrar
    patients({"PATIENTS",
              {{"Patient Code",
                "patientCode",
                false,
                {"Patient No", "Patient Number", "PatientCode", "PatientNo", "MRN", "Code"}},
               {"First Name", "firstName", true, {"FirstName"}},
               {"Last Name", "lastName", true, {"LastName", "Surname"}},
               {"Other Name", "otherName", false, {"Middle Name"}},
               {"Sex", "sex", false, {"Gender"}},
               {"Date of Birth", "dob", false, {"DOB", "Birth Date"}},
               {"Phone", "phone", false, {"Telephone", "Phone Number"}},
               {"Email", "email", false, {"E-mail"}},
               {"National ID", "nationalId", false, {"NIN"}},
               {"Address", "address", false, {}},
               {"Next of Kin", "nextOfKinName", false, {}},
               {"Next of Kin Phone", "nextOfKinPhone", false, {}},
               {"Blood Group", "bloodGroup", false, {}},
               {"Allergies", "allergies", false, {}}},
              {"patients"},
              importPatient,
              draftPatientRow});

// The column list is built by a lambda called on the spot, because the shared columns need four
// more before the constant is initialised. The collections named after it are those importVisit
// reads or writes.
const ImportTypeRegistrar visits({"PATIENT_VISITS",
                                  [] {
                                      auto c = visitColumns(true);
                                      c.push_back({"Visit Type", "visitType", false, {"Type"}});
                                      c.push_back({"Department", "departmentName", false, {}});
                                      c.push_back({"Doctor", "toSeeDoctorName", false, {}});
                                      c.push_back({"Clinical Notes", "notes", false, {"Notes"}});
                                      return c;
                                  }(),
                                  {"patients", "visits"},
                                  importVisit});

// Files for the two findings types have the same columns; the flag fixed in each lambda is what
// sets "OPD" or "IPD" on the note.
const ImportTypeRegistrar
    opd({"OPD_CLINICAL_FINDINGS",
         findingColumns(),
         {"patients", "visits", "doctor-notes"},
         [](RowContext& c, const Json& v) { return importFindings(c, v, false); }});
const ImportTypeRegistrar
    ipd({"IPD_CLINICAL_FINDINGS",
         findingColumns(),
         {"patients", "visits", "doctor-notes"},
         [](RowContext& c, const Json& v) { return importFindings(c, v, true); }});
// The lambda fixes the item type, giving importItem the two-argument form that the other row
// writers have. Matching does not look at this type, so a name stored as a consumable counts as
// found here too.
const ImportTypeRegistrar
    drugs({"DRUGS", itemColumns(), {"items", "inventory"}, [](RowContext& c, const Json& v) {
               return importItem(c, v, "DRUG");
           }});
const ImportTypeRegistrar consumables(
    {"CONSUMABLES", itemColumns(), {"items", "inventory"}, [](RowContext& c, const Json& v) {
         return importItem(c, v, "CONSUMABLE");
     }});
const ImportTypeRegistrar diseases({"DISEASES",
                                    {{"Disease Code", "diseaseCode", false, {"Code"}},
                                     {"Disease Name", "diseaseName", true, {"Name", "Diagnosis"}},
                                     {"ICD Code", "icdCode", false, {"ICD", "ICD10", "ICD-10"}},
                                     {"Category", "category", false, {}}},
                                    {"disease-catalog"},
                                    importDisease});

} // namespace
} // namespace svc::imp
