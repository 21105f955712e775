// The walk-in self-request: a person without a visit asks the pharmacy, the laboratory or
// radiology for something. One transaction makes the patient (when new), a visit of the
// request's type, its invoice priced from the clinic's own items and catalogue, the lab or
// radiology orders and the medicines' entries in the pharmacy's queue.
#include "access/people_admin.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/billing/invoice_store.h"
#include "modules/patients/patients.h"
#include "modules/patients/patients_common.h"
#include "modules/pharmacy/pharmacy_common.h"

#include <cctype>

namespace svc {
namespace {

// Turns one HTTP request into a patient, visit, invoice, orders and pharmacy entries, and lists
// recent requests from the summaries it stores. raise checks the body and the caller's role first,
// then does its lookups and writes in one transaction. Inside it the medicines are resolved before
// anything is created, then come the visit and an invoice without this request's lines, because
// later records store their ids. Orders and prescription items are created while their invoice
// lines gather in a list, which is appended to the invoice in one call near the end. The summary
// is written last, since it takes its number and total from the finished invoice.
const std::vector<std::string> kTypes = {"PHARMACY_ONLY", "LAB_ONLY", "RADIOLOGY_ONLY"};

// The kinds a role raises; roles not named raise all three.
bool mayRaise(const std::string& role, const std::string& type) {
    // The comparison is exact, so role names must arrive in this spelling and case. raise calls
    // this after it has checked the type, so type is one of kTypes here.
    if (role == "LAB_TECHNICIAN")
        return type == "LAB_ONLY";
    if (role == "PHARMACIST" || role == "PHARMACY_ADMIN")
        return type == "PHARMACY_ONLY";
    if (role == "RADIOGRAPHER")
        return type == "RADIOLOGY_ONLY";
    // A role that needs limits has to be named above this line, because an unknown or empty role
    // also ends up here and may raise every kind.
    return true;
}

// A line's quantity: a positive whole number (a number or digits), at most a million.
long long quantityOf(const Json& line, std::size_t n) {
    // "qty" wins whenever the key is present, and the default of 1 applies only when both keys are
    // absent. The conditional yields a temporary that the reference keeps alive, so v stays valid
    // to the end of the function.
    const Json& v = line.contains("qty") ? line["qty"] : line.value("quantity", Json(1));
    const auto q = pharmacy::wholeNumber(v, 1);
    // An empty result means the value was not an acceptable whole number. The upper bound is
    // inclusive: 1000000 passes and 1000001 is refused.
    if (!q || *q > 1000000)
        throw HttpError::badRequest("The quantity of line " + std::to_string(n) +
                                        " must be a whole number of 1 or more.",
                                    "INVALID_QUANTITY");
    return *q;
}

// Copies the lines out of the body so that later loops can rely on each one being an object. A
// missing or null key gives an empty list unless the lines are required.
std::vector<Json> linesOf(const Json& body, const char* key, bool required) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        if (required)
            throw HttpError::badRequest("Add at least one line to the request.", "MISSING_FIELDS");
        return {};
    }
    if (!it->is_array())
        throw HttpError::badRequest(std::string("The ") + key + " must be a list of lines.",
                                    "INVALID_FIELD");
    // An empty array is refused only for required lines; an optional list may be sent empty and
    // simply adds nothing.
    if (required && it->empty())
        throw HttpError::badRequest("Add at least one line to the request.", "MISSING_FIELDS");
    std::vector<Json> out;
    for (const Json& l : *it) {
        if (!l.is_object())
            throw HttpError::badRequest("Each line of the request must be an object.",
                                        "INVALID_FIELD");
        out.push_back(l);
    }
    return out;
}

// The catalogue's service of that name and kind (LAB, or RADIO/IMAG), by its code first.
std::optional<Json> catalogueService(Conn& c, Records& records, const std::string& name,
                                     const std::string& code, bool lab) {
    // Matches a fragment of the upper-cased category, so "Laboratory" counts as LAB and "Medical
    // imaging" as radiology. A category holding neither kind of fragment is never priced for these
    // requests.
    auto ofKind = [&](const Json& s) {
        const std::string cat = upper(text(s, "category"));
        return lab ? cat.find("LAB") != std::string::npos
                   : cat.find("RADIO") != std::string::npos ||
                         cat.find("IMAG") != std::string::npos;
    };
    const std::string wanted = upper(trim(name));
    ListQuery q;
    // The search text only narrows the candidates; the loop below decides the match. With a code
    // given, the first pass searches by code alone.
    q.search = trim(code.empty() ? name : code);
    std::optional<Json> byName;
    for (const Json& s : records.list(c, "service-catalog", q).items) {
        // Only an explicit false hides a service. An entry without the isActive key still counts
        // as active.
        if (!ofKind(s) || s.value("isActive", Json(true)) == Json(false))
            continue;
        // An exact code match ends the search at once, even if an earlier entry already matched by
        // name. The name match below ignores case and outer spaces, while this one does not ignore
        // case.
        if (!code.empty() && text(s, "serviceCode") == code)
            return s;
        if (!byName && upper(trim(text(s, "name"))) == wanted)
            byName = s;
    }
    // The search by code may not have listed the service that carries this name, so the lookup
    // runs again by name. The code passed on is empty, so this branch cannot be taken twice and
    // the recursion stops after one step.
    if (!byName && !code.empty())
        return catalogueService(c, records, name, {}, lab);
    return byName;
}

// A test or scan that is not in the catalogue, or whose price cannot be read, is priced at 0 and
// still gets its invoice line, so the request is not refused for it.
double priceOfService(const std::optional<Json>& s) {
    return s ? amountOf(s->value("price", Json())).value_or(0) : 0;
}

// One requested medicine after its checks: the stored item as read in the transaction, with the
// quantity and the trimmed texts of the line. Price and name are later taken from item, not from
// what the client sent.
struct Drug {
    Json item;
    long long qty;
    std::string dosage, duration, batchId;
};

// Resolves the request's medicine lines against the stored items and keeps their order. It throws
// on the first bad line, so the caller gets either all the medicines or none.
std::vector<Drug> drugsOf(Conn& c, Records& records, const std::vector<Json>& lines) {
    std::vector<Drug> out;
    std::size_t n = 0;
    for (const Json& l : lines) {
        // Counted before any check, so messages number the lines from 1 as a user would.
        ++n;
        const std::string id = trim(text(l, "itemId"));
        if (id.empty())
            throw HttpError::badRequest("Choose the medicine of line " + std::to_string(n) + ".",
                                        "MISSING_FIELDS");
        auto item = records.get(c, "items", id);
        if (!item)
            throw HttpError::badRequest(
                "The medicine of line " + std::to_string(n) + " was not found.", "NOT_FOUND");
        out.push_back({*item, quantityOf(l, n), trim(text(l, "dosage")), trim(text(l, "duration")),
                       trim(text(l, "batchId"))});
    }
    return out;
}

// Takes the first price that can be read and is not negative, with sellingPrice ahead of
// unitPrice. A sellingPrice of -5 with a unitPrice of 300 gives 300, but a sellingPrice of 0 is
// accepted and gives 0.
double itemPrice(const Json& item) {
    for (const char* key : {"sellingPrice", "unitPrice"})
        if (auto v = amountOf(item.value(key, Json())); v && *v >= 0)
            return *v;
    return 0;
}

// Runs the whole self-request and returns the records it made. Checks that need only the body come
// before the transaction; those that need stored data, such as whether a medicine exists, happen
// inside it.
Json raise(Request& req) {
    const Json body = req.jsonObject();
    const Caller& caller = req.user();
    const std::string type = trim(optionalText(body, "requestType").value_or(""));
    if (std::find(kTypes.begin(), kTypes.end(), type) == kTypes.end())
        throw HttpError::badRequest("The request type must be PHARMACY_ONLY, LAB_ONLY or "
                                    "RADIOLOGY_ONLY.",
                                    "INVALID_FIELD");
    if (!mayRaise(caller.role, type))
        throw HttpError::forbidden("Your role may not raise this kind of request.");
    const bool pharmacyOnly = type == "PHARMACY_ONLY";
    const std::vector<Json> lines = linesOf(body, "items", true);
    // For a pharmacy request the medicines are in "items", so "drugItems" is not even read. For
    // the other two types it is an optional list of medicines sold along with the tests or scans.
    const std::vector<Json> extra =
        pharmacyOnly ? std::vector<Json>{} : linesOf(body, "drugItems", false);
    const std::string patientId = trim(optionalText(body, "patientId").value_or(""));
    const bool hasNew = body.contains("newPatient") && !body["newPatient"].is_null();
    if (hasNew && !body["newPatient"].is_object())
        throw HttpError::badRequest("The new patient must be given as an object.", "INVALID_FIELD");
    // Only a pharmacy request may go on without a patient; its visit then has a null patientId and
    // the walk-in name.
    if (!pharmacyOnly && patientId.empty() && !hasNew)
        throw HttpError::badRequest("Choose the patient or register a new one: laboratory and "
                                    "radiology requests need one.",
                                    "PATIENT_REQUIRED");
    // Text of the lines is checked before anything is written.
    std::size_t n = 0;
    // Pharmacy lines pass through here untouched, because drugsOf checks them against the stored
    // items.
    for (const Json& l : lines) {
        ++n;
        if (type == "LAB_ONLY" && trim(text(l, "testName")).empty())
            throw HttpError::badRequest("Name the test of line " + std::to_string(n) + ".",
                                        "MISSING_FIELDS");
        if (type == "RADIOLOGY_ONLY" && trim(text(l, "examName")).empty())
            throw HttpError::badRequest("Name the scan of line " + std::to_string(n) + ".",
                                        "MISSING_FIELDS");
    }

    ClinicContext& clinic = req.clinic();
    Records& records = clinic.records;
    // Every read and write below goes through tx, so the lookups, the counter and the new records
    // belong to the same transaction. Using another connection in here would break that.
    return clinic.db.write([&](Tx& tx) {
        // Done before the patient and the visit, so an unknown medicine or a bad quantity ends the
        // request before the first record is created.
        const std::vector<Drug> drugs = drugsOf(tx, records, pharmacyOnly ? lines : extra);
        // The patient: chosen, registered here, or none for a pharmacy walk-in.
        Json patient;
        // A chosen patient wins over newPatient when both are sent, so nobody is registered in
        // that case.
        if (!patientId.empty()) {
            patient = pat::requirePatient(tx, records, patientId);
        } else if (hasNew) {
            // Only these four fields are taken over; anything else in newPatient is ignored. A
            // missing or null sex becomes UNKNOWN.
            const Json& np = body["newPatient"];
            Json reg = {
                {"firstName", np.value("firstName", Json(""))},
                {"lastName", np.value("lastName", Json(""))},
                {"sex", np.contains("sex") && !np["sex"].is_null() ? np["sex"] : Json("UNKNOWN")},
                {"phone", np.value("phone", Json())}};
            patient = pat::registerPatient(tx, records, reg, &caller);
        }
        const std::string site = pharmacy::siteOr(tx, records, caller.siteId);
        // A site without a stored document gives an empty object, so the visit gets an empty
        // siteName instead of failing.
        Json siteDoc = records.get(tx, "sites", site).value_or(Json::object());
        const std::string day = localDate(nowEpochMs());
        std::string compact = day;
        // Drops the dashes for the visit code: 2031-04-09 becomes 20310409. The dashed form in day
        // stays as it is, because the counter's key uses it.
        compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
        const std::string patientName =
            patient.is_null() ? std::string("Walk-in customer") : pat::fullName(patient);
        // The counter's key contains the day, so each day has its own run of visit numbers. The
        // number is drawn through tx, together with the visit that uses it.
        Json visit = {{"visitCode",
                       "V" + compact + "-" + pat::padded(pat::nextNumber(tx, "visit:" + day), 4)},
                      {"patientId", patient.is_null() ? Json() : patient["id"]},
                      {"patientName", patientName},
                      {"visitType", type},
                      {"status", type == "LAB_ONLY" ? "LAB_REQUESTED" : "REGISTERED"},
                      {"source", "SELF_REQUEST"},
                      {"siteId", site},
                      {"siteName", siteDoc.value("name", Json(""))},
                      {"hasTriage", false}};
        // The stored record replaces the draft because its id is needed by the invoice, the orders
        // and the prescription items.
        visit = records.create(tx, "visits", visit, &caller);

        Json invoice = invoices::newInvoice(
            tx, patient.is_null()
                    ? Json{{"id", nullptr}, {"firstName", "Walk-in"}, {"lastName", "customer"}}
                    : patient);
        invoice["visitId"] = visit["id"];
        invoice["visitCode"] = visit["visitCode"];
        invoice["visitType"] = type;
        invoice["siteId"] = site;
        invoice["createdBy"] = caller.name;
        // Stored before this request's lines exist, since radiology orders and prescription items
        // must save the invoice's id.
        invoice = records.create(tx, "invoices", invoice, &caller);
        const std::string invoiceId = text(invoice, "id");

        std::vector<Json> invoiceLines;
        Json orders = Json::array();
        if (type == "LAB_ONLY") {
            // All tests of a request go into one lab order, unlike radiology, where each line
            // becomes an order of its own.
            Json tests = Json::array();
            std::string joined;
            for (const Json& l : lines) {
                const std::string name = trim(text(l, "testName"));
                const auto s = catalogueService(tx, records, name, trim(text(l, "testCode")), true);
                // The stored code is the catalogue's, not the one sent. A test found by name gets
                // its real code this way, and one that is not in the catalogue gets an empty code.
                tests.push_back({{"testName", name},
                                 {"testCode", s ? s->value("serviceCode", Json("")) : Json("")},
                                 {"notes", trim(text(l, "notes"))}});
                // Builds the order's readable title: "Malaria" and "Urea" become "Malaria, Urea".
                joined += (joined.empty() ? "" : ", ") + name;
                // Tests are billed with a quantity of 1 each; a quantity sent on a lab line is not
                // read. The order does not exist yet, so the invoice line carries the test's name
                // and not an order id.
                invoiceLines.push_back(invoices::makeLine(
                    "Lab: " + name, priceOfService(s), 1, caller.name,
                    {{"source", "LAB"}, {"category", "LAB"}, {"testName", name}}));
            }
            Json order = {{"visitId", visit["id"]},
                          {"patientId", visit["patientId"]},
                          {"siteId", site},
                          {"visitCode", visit["visitCode"]},
                          {"testsJson", tests},
                          {"testName", joined},
                          {"urgency", "ROUTINE"},
                          {"clinicalIndication", nullptr},
                          {"status", "ORDERED"},
                          {"orderedById", caller.userId},
                          {"orderedByName", caller.name},
                          {"orderedByRole", caller.role},
                          {"selfRequest", true},
                          {"results", Json::array()}};
            orders.push_back(records.create(tx, "lab-orders", order, &caller));
        } else if (type == "RADIOLOGY_ONLY") {
            for (const Json& l : lines) {
                const std::string name = trim(text(l, "examName"));
                const auto s = catalogueService(tx, records, name, {}, false);
                const double price = priceOfService(s);
                const std::string bodyPart = trim(text(l, "bodyPart"));
                // The line is made before the order because the order stores the line's id. The
                // order's id is then written back into the line, so each can be found from the
                // other.
                Json line = invoices::makeLine("Radiology: " + name, price, 1, caller.name,
                                               {{"source", "RADIOLOGY"}, {"examName", name}});
                Json order = {{"visitId", visit["id"]},
                              {"patientId", visit["patientId"]},
                              {"siteId", site},
                              {"visitCode", visit["visitCode"]},
                              {"status", "ORDERED"},
                              {"orderingDoctorId", caller.userId},
                              {"orderedById", caller.userId},
                              {"orderedByName", caller.name},
                              {"orderedByRole", caller.role},
                              {"reports", Json::array()},
                              {"examName", name},
                              {"examType", "XRAY"},
                              {"studyType", "XRAY"},
                              {"bodyPart", bodyPart.empty() ? name : bodyPart},
                              {"clinicalIndication", nullptr},
                              {"urgency", "ROUTINE"},
                              {"priority", "ROUTINE"},
                              {"price", price},
                              {"selfRequest", true},
                              {"invoiceId", invoiceId},
                              {"invoiceItemId", line["id"]},
                              {"invoicedAt", nowIso()}};
                order = records.create(tx, "radiology-orders", order, &caller);
                // Must happen before the line is pushed, since push_back copies it and a later
                // change would not reach the invoice.
                line["radiologyOrderId"] = order["id"];
                invoiceLines.push_back(line);
                orders.push_back(order);
            }
        }
        // Medicines: each a prescription item billed on this invoice, waiting for the
        // pharmacist's verification before anything is handed over.
        Json queue = Json::array();
        // Runs for every request type: drugs holds the main lines of a pharmacy request or the
        // extra medicines of the others, and may be empty.
        for (const Drug& d : drugs) {
            const double price = itemPrice(d.item);
            const std::string name = pharmacy::itemName(d.item);
            Json rx = {{"visitId", visit["id"]},
                       {"patientId", visit["patientId"]},
                       {"siteId", site},
                       {"drugName", name},
                       {"dosage", d.dosage},
                       {"frequency", ""},
                       {"duration", d.duration},
                       {"quantity", d.qty},
                       {"unitPrice", price},
                       {"itemId", d.item["id"]},
                       {"inventoryItemId", d.item["id"]},
                       {"batchId", d.batchId},
                       {"status", "PENDING"},
                       {"prescriberId", caller.userId},
                       {"prescriberName", caller.name},
                       {"selfRequest", true}};
            // Created as PENDING first, because the invoice line needs the id of this record, and
            // the record in turn needs the id of the line. The update below closes that circle and
            // sets BILLED.
            rx = records.create(tx, "prescription-items", rx, &caller);
            Json line = invoices::makeLine(
                name, price, d.qty, caller.name,
                {{"source", "prescription"},
                 {"category", "PHARMACY"},
                 {"prescriptionItemId", rx["id"]},
                 {"itemId", d.item["id"]},
                 {"inventoryItemId", d.item["id"]},
                 {"notes", d.dosage.empty() ? std::string() : "Dosage: " + d.dosage}});
            // The billed quantity and price are saved beside the prescribed ones, from the same
            // d.qty and price the invoice line was made with.
            rx = records.update(tx, "prescription-items", text(rx, "id"),
                                {{"status", "BILLED"},
                                 {"invoiceId", invoiceId},
                                 {"invoiceItemId", line["id"]},
                                 {"billedQty", d.qty},
                                 {"billedUnitPrice", pharmacy::numberJson(price)}});
            invoiceLines.push_back(line);
            queue.push_back(rx);
        }
        // The returned invoice replaces the draft: the total read for the summary has to include
        // the lines that were just added.
        invoice = invoices::appendLines(tx, records, invoiceId, invoiceLines);
        Json summary = {{"visitId", visit["id"]},
                        {"visitCode", visit["visitCode"]},
                        {"requestType", type},
                        {"patientId", visit["patientId"]},
                        {"patientName", patientName},
                        {"invoiceId", invoiceId},
                        {"invoiceNumber", invoice.value("invoiceNumber", Json(""))},
                        {"totalAmount", invoice.value("totalAmount", Json(0))},
                        {"status", "AWAITING_PAYMENT"},
                        {"requestedById", caller.userId},
                        {"requestedByName", caller.name},
                        {"siteId", site}};
        // Written last, so a summary exists only for a request whose other records were all made.
        // This is the collection that recent reads.
        summary = records.create(tx, "self-requests", summary, &caller);
        return Json{{"request", summary}, {"visit", visit},
                    {"patient", patient}, {"invoice", invoices::invoiceView(invoice)},
                    {"orders", orders},   {"pharmacyQueue", queue}};
    });
}

// The newest walk-ins of the site the caller works on, with how many there are in all.
Json recent(Request& req) {
    constexpr std::size_t kRecent = 30;
    ListQuery q;
    q.limit = kRecent;
    // An empty site means no site filter at all. Otherwise orBlank is set along with the filter,
    // so that summaries without a site are not lost from the list.
    if (const std::string site = people::siteToRead(req); !site.empty()) {
        q.equals["siteId"] = site;
        q.orBlank.insert("siteId");
    }
    auto r = req.clinic().records.list("self-requests", q);
    Json data = Json::array();
    // Moves the documents out of the result, so r.items must not be used after this loop; r.total
    // is unaffected.
    for (Json& d : r.items)
        data.push_back(std::move(d));
    // The total comes from the query and not from the size of data: with 45 matching requests,
    // data holds 30 and total says 45.
    return {{"data", data}, {"total", r.total}};
}

// Connects the two functions above to the service: it declares the collection that raise writes
// and recent reads, and maps their routes.
class SelfRequestModule : public Module {
public:
    std::string name() const override { return "staff-tools-self-request"; }

    void collections(Records& r) override {
        Collection c;
        c.name = "self-requests";
        c.label = "self-request";
        // siteId has to stay among these fields as long as recent narrows its list by site.
        c.filters = {{"requestType", "requestType"}, {"visitId", "visitId"}, {"siteId", "siteId"}};
        r.declare(c);
    }

    void routes(Router& r, ServiceContext&) override {
        // Both routes share one section check. Which request types a role may raise is decided
        // later, in raise, because it depends on the body.
        const auto section = RouteAccess::inSection("self-request");
        r.post("/api/self-request", section, [](Request& q) { return Response(raise(q), 201); });
        r.get("/api/self-request/recent", section, [](Request& q) { return Response(recent(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::SelfRequestModule)
