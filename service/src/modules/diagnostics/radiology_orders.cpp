// Imaging orders: placed on a visit (from its workspace or the admission page), charged once
// to the visit's invoice, cancelled while open; the imaging department's inbox schedules,
// performs and reports them, a critical finding raising an alert on the visit.
#include "core/bulk_records.h"
#include "core/module.h"
#include "modules/alerts/alerts.h"
#include "modules/billing/invoice_store.h"
#include "modules/diagnostics/diagnostics_common.h"
#include "modules/operations/sla.h"
#include "modules/patients/patients_common.h"
#include "modules/visits/visits_common.h"

#include <algorithm>

namespace svc {
namespace {

// The words accepted as examType from the visit workspace, matched case-sensitively; a refusal
// lists them in this order. examTypeOfCategory yields words from this same set, so orders from
// both ways of placing share one vocabulary.
const std::vector<std::string> kExamTypes = {"XRAY", "ULTRASOUND",  "CT",
                                             "MRI",  "FLUOROSCOPY", "OTHER"};

// Reads an optional choice field. A missing or blank value gives the fallback, while a non-blank
// value outside the list is refused rather than replaced. Matching is exact after trimming: " CT "
// passes as "CT", but "ct" is refused.
std::string oneOf(const Json& body, const char* key, const std::vector<std::string>& words,
                  const std::string& fallback, const std::string& what) {
    const std::string v = trim(optionalText(body, key).value_or(""));
    if (v.empty())
        return fallback;
    if (std::find(words.begin(), words.end(), v) == words.end()) {
        // The message is built from the same list that was checked, so the two cannot drift apart,
        // for example "The priority must be one of ROUTINE, URGENT, STAT."
        std::string list;
        for (const auto& w : words)
            list += (list.empty() ? "" : ", ") + w;
        throw HttpError::badRequest(what + " must be one of " + list + ".", "INVALID_FIELD");
    }
    return v;
}

// A price as sent (a text or a number); null when blank; 400 when it is no amount.
Json priceOf(const Json& body) {
    auto it = body.find("price");
    if (it == body.end() || it->is_null())
        return nullptr;
    if (it->is_string() && trim(it->get<std::string>()).empty())
        return nullptr;
    // Zero passes here, since only negative amounts and non-amounts are refused, but addToInvoice
    // will not charge an order priced at zero.
    const auto amount = amountOf(*it);
    if (!amount || *amount < 0)
        throw HttpError::badRequest("The price must be a number, such as 25000.", "INVALID_FIELD");
    // The price keeps the form it was sent in: " 25000 " is stored as the text "25000" and the
    // number 25000 as a number. Readers must therefore go through amountOf, as addToInvoice does,
    // instead of assuming a numeric field.
    return it->is_string() ? Json(trim(it->get<std::string>())) : *it;
}

// Returns the order or throws not found, so callers can use the result without a null test. The
// write handlers call it inside their transaction, so that the status they check is read in the
// same transaction that changes it.
Json requireOrder(Conn& c, Records& records, const std::string& id) {
    auto o = records.get(c, "radiology-orders", id);
    if (!o)
        throw HttpError::notFound("The radiology order was not found.");
    return *o;
}

// The admission the visit's patient lies in for this visit, if any.
Json admissionOf(Conn& c, Records& records, const Json& visit) {
    // Without an admissions collection in the records the order simply carries a null admission.
    if (!records.has("admissions"))
        return nullptr;
    // The query narrows by patient only; visit and status are compared here. An admission of the
    // same patient under another visit, or one in any status other than ADMITTED or TRANSFERRED,
    // is passed over, and the first match wins.
    for (auto& a : listWhere(c, records, "admissions", "patientId", text(visit, "patientId")))
        if (text(a, "visitId") == text(visit, "id") &&
            (text(a, "status") == "ADMITTED" || text(a, "status") == "TRANSFERRED"))
            return a["id"];
    return nullptr;
}

// The fields shared by both ways of placing an order. Patient, site and visit code are copied from
// the visit, so inbox filters on the order's own siteId without joining visits. The reports array
// starts empty and is extended by report.
Json baseOrder(Conn& c, Records& records, const Json& visit, const Caller& caller) {
    return {{"visitId", visit["id"]},
            {"patientId", visit.value("patientId", Json())},
            {"siteId", visit.value("siteId", Json())},
            {"visitCode", visit.value("visitCode", Json())},
            {"admissionId", admissionOf(c, records, visit)},
            {"status", "ORDERED"},
            {"orderingDoctorId", caller.userId},
            {"orderedById", caller.userId},
            {"orderedByName", caller.name},
            {"orderedByRole", caller.role},
            {"reports", Json::array()}};
}

// From the visit workspace: exam type, body part or exam, indication, urgency and price.
Json placeFromVisit(Request& req) {
    // The body is checked completely before the transaction opens, so a malformed request never
    // starts a write. The visit's existence and state are checked inside it, next to the create
    // that depends on them.
    const Json body = req.jsonObject();
    const std::string bodyPart = trim(optionalText(body, "bodyPart").value_or(""));
    if (bodyPart.empty())
        throw HttpError::badRequest("Enter the body part or exam.", "MISSING_FIELDS");
    const std::string examType = oneOf(body, "examType", kExamTypes, "OTHER", "The exam type");
    const std::string urgency = oneOf(body, "urgency", {"ROUTINE", "URGENT", "EMERGENCY", "STAT"},
                                      "ROUTINE", "The urgency");
    const std::string indication = trim(optionalText(body, "clinicalIndication").value_or(""));
    const Json price = priceOf(body);
    const std::string visitId = text(body, "visitId");
    if (trim(visitId).empty())
        throw HttpError::badRequest("Choose the visit of the order.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json v = visits::requireVisit(tx, clinic.records, visitId);
        visits::requireOpen(v);
        Json doc = baseOrder(tx, clinic.records, v, caller);
        doc["examType"] = examType;
        // The exam type is stored under studyType too, and the urgency under priority as well,
        // because orders from the admission page fill the same pairs and imagingRecord reads
        // either name.
        doc["studyType"] = examType;
        doc["bodyPart"] = bodyPart;
        doc["clinicalIndication"] = indication.empty() ? Json() : Json(indication);
        doc["urgency"] = urgency;
        doc["priority"] = urgency;
        doc["price"] = price;
        // The new order passes through sla::tracked under the key "IMAGING_REQUEST", in the same
        // transaction as the create. cancelOrder and report use the same key, so a change to it
        // has to be made in all of them.
        return sla::tracked(tx, "IMAGING_REQUEST",
                            clinic.records.create(tx, "radiology-orders", doc, &caller));
    });
}

// Maps free wording to an exam type by lower-cased substring, so the order of the tests matters.
// The two letters "ct" also occur inside ordinary words and are tried last: "X-ray fracture view"
// contains them in "fracture" but is already XRAY by then. "CT Scan" becomes "ct scan" and gives
// CT; wording that matches nothing gives OTHER.
std::string examTypeOfCategory(const std::string& category) {
    std::string c = category;
    c = lower(c);
    if (c.find("ultra") != std::string::npos)
        return "ULTRASOUND";
    if (c.find("xray") != std::string::npos || c.find("x-ray") != std::string::npos)
        return "XRAY";
    if (c.find("mri") != std::string::npos)
        return "MRI";
    if (c.find("ct") != std::string::npos)
        return "CT";
    return "OTHER";
}

// From the admission page: the study chosen from the catalogue, its region and priority.
Json placeFromAdmission(Request& req) {
    const Json body = req.jsonObject();
    const std::string study = trim(optionalText(body, "studyType").value_or(""));
    if (study.empty())
        throw HttpError::badRequest("Choose the study.", "MISSING_FIELDS");
    const std::string bodyPart = trim(optionalText(body, "bodyPart").value_or(""));
    // The admission page offers no EMERGENCY, unlike the urgency in placeFromVisit, although the
    // value ends up in the same two fields.
    const std::string priority =
        oneOf(body, "priority", {"ROUTINE", "URGENT", "STAT"}, "ROUTINE", "The priority");
    const std::string info = trim(optionalText(body, "clinicalInfo").value_or(""));
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json v = visits::requireVisit(tx, clinic.records, req.param("id"));
        visits::requireOpen(v);
        // Stays null when no catalogue entry matches. The order is still placed then, with its
        // exam type taken from the typed study name and no price.
        Json row;
        ListQuery all;
        // The entry is found by name, trimmed but case-sensitive, and must also pass diag::ofSite
        // for the visit's site, so an entry of the same name that fails that test is skipped.
        for (auto& r : listAll(tx, clinic.records, "radiology-catalog", all))
            if (trim(text(r, "name")) == study && diag::ofSite(r, text(v, "siteId"))) {
                // Moving out of the list element is fine because the loop ends at once and the
                // list is not read again.
                row = std::move(r);
                break;
            }
        Json doc = baseOrder(tx, clinic.records, v, caller);
        doc["studyType"] = study;
        doc["examName"] = study;
        // With a catalogue entry its category decides, so a study named "Chest X-Ray (PA)" in
        // category "X-Ray" becomes XRAY. Without one, the same mapping runs on the study name
        // itself.
        doc["examType"] = examTypeOfCategory(row.is_object() ? text(row, "category") : study);
        doc["bodyPart"] = bodyPart.empty() ? Json() : Json(bodyPart);
        doc["priority"] = priority;
        doc["urgency"] = priority;
        doc["clinicalInfo"] = info.empty() ? Json() : Json(info);
        // Copies the value stored just above, so both names hold the same text or the same null;
        // imagingRecord looks at clinicalIndication first.
        doc["clinicalIndication"] = doc["clinicalInfo"];
        // The price comes from the catalogue and never from the request body, in contrast to
        // placeFromVisit. An order left without a price is refused by addToInvoice as NOT_PRICED.
        doc["price"] = row.is_object() ? row.value("price", Json()) : Json();
        return sla::tracked(tx, "IMAGING_REQUEST",
                            clinic.records.create(tx, "radiology-orders", doc, &caller));
    });
}

// Returns the orders as stored, cancelled ones included, with stored status words such as ORDERED.
// The imaging routes return the reshaped form of imagingRecord instead.
Json visitOrders(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        const Json v = visits::requireVisit(c, clinic.records, req.param("id"));
        Json data = Json::array();
        for (auto& o : visits::listBy(c, "radiology-orders", "visitId", text(v, "id")))
            data.push_back(std::move(o));
        return Json{{"data", data}};
    });
}

// Applies the open-visit rule only if the visit still exists. An order whose visit record cannot
// be found is let through, so cancelOrder still works on it.
void requireOpenVisit(Conn& c, Records& records, const Json& order) {
    if (auto v = records.get(c, "visits", text(order, "visitId")))
        visits::requireOpen(*v);
}

// Serves both the DELETE route and the cancel route. The order is marked CANCELLED and stays in
// the collection, so visitOrders still lists it while inbox leaves it out.
Json cancelOrder(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json o = requireOrder(tx, clinic.records, req.param("id"));
        const std::string s = text(o, "status");
        if (s == "CANCELLED")
            throw HttpError::conflict("This order was already cancelled.", "INVALID_TRANSITION");
        // DONE is set by markDone and COMPLETED by report; after either the exam has taken place.
        // ORDERED and SCHEDULED orders can still be cancelled.
        if (s == "COMPLETED" || s == "DONE")
            throw HttpError::conflict("This scan was already performed: it cannot be cancelled.",
                                      "INVALID_TRANSITION");
        requireOpenVisit(tx, clinic.records, o);
        Json patch = {
            {"status", "CANCELLED"}, {"cancelledAt", nowIso()}, {"cancelledBy", caller.name}};
        // Its charge comes off the invoice by the invoice rules; a voided invoice bills nothing.
        const std::string invoiceId = text(o, "invoiceId");
        // Both ids are needed: the invoice to look up and the line on it to remove. An order that
        // was never charged has neither and skips this step.
        if (!invoiceId.empty() && !isBlank(o, "invoiceItemId")) {
            auto inv = clinic.records.get(tx, "invoices", invoiceId);
            if (inv && text(*inv, "status") != "VOID") {
                invoices::removeLine(tx, clinic.records, invoiceId, text(o, "invoiceItemId"),
                                     &caller);
                // Written only when a line was really taken off, and it repeats cancelledAt, so
                // the two times are equal. Its absence on a cancelled order means that no charge
                // was removed.
                patch["chargeRemovedAt"] = patch["cancelledAt"];
            }
        }
        // The status change and the removal of the charge share one transaction, so if either
        // throws, the order does not end up cancelled with its charge still billed.
        return sla::tracked(tx, "IMAGING_REQUEST",
                            clinic.records.update(tx, "radiology-orders", text(o, "id"), patch));
    });
}

// Charges an order as one invoice line and links the two both ways: the line carries
// radiologyOrderId, the order carries invoiceId and invoiceItemId. Only CANCELLED is refused by
// status, so a scan already performed or reported can still be charged.
Json addToInvoice(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json o = requireOrder(tx, clinic.records, req.param("id"));
        if (text(o, "status") == "CANCELLED")
            throw HttpError::conflict("A cancelled order is not charged.", "ORDER_CANCELLED");
        // invoiceItemId is the mark of a charged order. The hook registered in routes clears it
        // when the line goes, which is what allows a second charge later.
        if (!isBlank(o, "invoiceItemId"))
            throw HttpError::conflict("This order is already on the invoice.", "ALREADY_CHARGED");
        // A missing, null or unreadable price counts as 0 and is refused together with a price of
        // zero.
        const double price = amountOf(o.value("price", Json())).value_or(0);
        if (price <= 0)
            throw HttpError::conflict("This order has no price to charge.", "NOT_PRICED");
        const Json v = visits::requireVisit(tx, clinic.records, text(o, "visitId"));
        visits::requireOpen(v);
        // The lock must come before the search for an open invoice. Otherwise two requests for the
        // same visit could both find none and each create one.
        tx.lock("invoice-of-visit:" + text(v, "id"));
        auto inv = invoices::openInvoiceOfVisit(tx, clinic.records, text(v, "id"));
        const Json invoice = inv ? *inv : invoices::createForVisit(tx, clinic.records, v, caller);
        // The label takes the first filled field of body part, exam name and exam type. A chest
        // X-ray with body part "Chest" reads "Radiology: Chest"; an admission order without a body
        // part shows its study name, as in "Radiology: CT Head".
        std::string what = trim(text(o, "bodyPart"));
        if (what.empty())
            what = trim(text(o, "examName"));
        if (what.empty())
            what = text(o, "examType");
        // The radiologyOrderId put on the line is what the line-gone hook reads to find its way
        // back to the order. Without it, a removed line would leave the order marked as charged.
        const Json line =
            invoices::makeLine("Radiology: " + what, price, 1, caller.name,
                               {{"source", "RADIOLOGY"}, {"radiologyOrderId", o["id"]}});
        invoices::appendLines(tx, clinic.records, text(invoice, "id"), {line});
        clinic.records.update(tx, "radiology-orders", text(o, "id"),
                              {{"invoiceId", invoice["id"]},
                               {"invoiceItemId", line["id"]},
                               {"invoicedAt", nowIso()}});
        return Json{{"ok", true}, {"invoiceId", invoice["id"]}, {"itemId", line["id"]}};
    });
}

// ---- The imaging department's view ----

// The order's status in the department's words.
std::string imagingStatus(const std::string& s) {
    // An order with no status is shown as REQUESTED, like a new one. SCHEDULED, DONE and CANCELLED
    // read the same on both sides and pass through unchanged.
    if (s == "ORDERED" || s.empty())
        return "REQUESTED";
    if (s == "COMPLETED")
        return "REPORTED";
    return s;
}

// The reverse of imagingStatus, for filters sent in the department's words: a filter on REPORTED
// has to search for COMPLETED, because that is what the order stores. Words without a translation
// are searched as sent.
std::string storedStatus(const std::string& s) {
    if (s == "REQUESTED")
        return "ORDERED";
    if (s == "REPORTED")
        return "COMPLETED";
    return s;
}

// Turns a stored order into the snake_case shape that the imaging routes return. Orders from the
// workspace and from the admission page fill different fields, so type, part, notes and priority
// each fall back to a second name. A patient that is not found gives a null name and code instead
// of an error.
Json imagingRecord(diag::Lookup& look, const Json& o) {
    const Json& p = look.get("patients", text(o, "patientId"));
    std::string visitCode = text(o, "visitCode");
    // The visit is looked up only when the order has no visit code of its own, which saves a read
    // for orders that copied it when placed.
    if (visitCode.empty()) {
        const Json& v = look.get("visits", text(o, "visitId"));
        if (v.is_object())
            visitCode = text(v, "visitCode");
    }
    std::string type = text(o, "examType");
    if (type.empty())
        type = text(o, "studyType");
    std::string part = text(o, "bodyPart");
    if (part.empty())
        part = text(o, "examName");
    std::string notes = text(o, "clinicalIndication");
    if (notes.empty())
        notes = text(o, "clinicalInfo");
    // Each report gets defaults for absent fields, so a reader finds the same five keys on every
    // entry. critical_finding is null for a report that was not critical, since report stores that
    // field only on critical ones.
    Json reports = Json::array();
    for (const auto& r : objects(o, "reports"))
        reports.push_back({{"reported_by_name", r.value("reportedByName", Json(""))},
                           {"created_at", r.value("createdAt", Json())},
                           {"report_text", r.value("reportText", Json(""))},
                           {"critical", r.value("critical", Json(false))},
                           {"critical_finding", r.value("criticalFinding", Json())}});
    auto orNull = [](const std::string& s) { return s.empty() ? Json() : Json(s); };
    std::string priority = text(o, "priority");
    if (priority.empty())
        priority = text(o, "urgency");
    return {{"id", o["id"]},
            {"type", type},
            {"body_part", orNull(part)},
            {"patient_name", p.is_object() ? Json(pat::fullName(p)) : Json()},
            {"patient_code", p.is_object() ? p.value("patientCode", Json()) : Json()},
            {"priority", orNull(priority)},
            {"status", imagingStatus(text(o, "status"))},
            {"created_at", o.value("createdAt", Json())},
            {"scheduled_for", o.value("scheduledFor", Json())},
            {"requested_by_name", o.value("orderedByName", Json())},
            {"visit_code", orNull(visitCode)},
            {"visit_id", o.value("visitId", Json())},
            {"admission_id", o.value("admissionId", Json())},
            {"site_id", o.value("siteId", Json())},
            {"clinical_notes", orNull(notes)},
            {"reports", reports}};
}

// The site's requests, newest first, paged and counted over every match; cancelled orders
// are no requests of the department.
Json inbox(Request& req) {
    ClinicContext& clinic = req.clinic();
    const diag::Paging page = diag::pagingOf(req);
    diag::Selection s;
    s.collection = "radiology-orders";
    // siteId wins when both spellings are sent. If neither is given, no site condition is added
    // and the list is not narrowed by site here.
    const std::string site =
        req.queryValue("siteId").value_or(req.queryValue("site_id").value_or(""));
    if (!site.empty())
        s.anyOf.push_back({"siteId", {site}});
    // An empty status and ALL both mean no status filter; any other word is translated to its
    // stored form first.
    const std::string status = req.queryValue("status").value_or("");
    if (!status.empty() && status != "ALL")
        s.anyOf.push_back({"status", {storedStatus(status)}});
    // Applied whatever status was asked for, so a filter on CANCELLED yields an empty list.
    s.without.push_back({"status", "CANCELLED"});
    return clinic.db.read([&](Conn& c) {
        // One lookup serves all rows of the page; imagingRecord fetches patients and visits
        // through it.
        diag::Lookup look(c, clinic.records);
        Json data = Json::array();
        // The callback receives a stored order as JSON text and builds the row from it. The
        // returned total counts every match, not just the rows added to this page.
        const std::size_t total = diag::eachOnPage(c, s, page, [&](const std::string& body) {
            data.push_back(imagingRecord(look, Json::parse(body)));
        });
        return Json{{"data", std::move(data)},
                    {"total", total},
                    {"limit", page.limit},
                    {"offset", page.offset}};
    });
}

Json readRequest(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        diag::Lookup look(c, clinic.records);
        return imagingRecord(look, requireOrder(c, clinic.records, req.param("id")));
    });
}

Json schedule(Request& req) {
    const Json body = req.jsonObject();
    const std::string when = trim(optionalText(body, "scheduledFor").value_or(""));
    // The tests run left to right, and the empty test has to stay first because back() on an empty
    // string is undefined. A valid time with an offset, such as one ending in "+02:00", is
    // refused: only the Z form is stored, so all stored times are in UTC.
    if (when.empty() || !parseIso(when) || when.back() != 'Z')
        throw HttpError::badRequest("Give the time of the exam as a UTC time.", "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json o = requireOrder(tx, clinic.records, req.param("id"));
        const std::string s = text(o, "status");
        // SCHEDULED is accepted as well, so an exam can be moved to another time; the new time and
        // name replace the old ones. A performed, reported or cancelled order cannot return to
        // this state.
        if (s != "ORDERED" && s != "SCHEDULED")
            throw HttpError::conflict("Only a requested exam can be scheduled.",
                                      "INVALID_TRANSITION");
        clinic.records.update(
            tx, "radiology-orders", text(o, "id"),
            {{"status", "SCHEDULED"}, {"scheduledFor", when}, {"scheduledByName", caller.name}});
        diag::Lookup look(tx, clinic.records);
        // The order is read again after the update, within the same transaction, so the answer
        // shows the new status and time and not the copy read before the change.
        return imagingRecord(look, requireOrder(tx, clinic.records, text(o, "id")));
    });
}

Json markDone(Request& req) {
    const Json body = req.jsonObject();
    // DONE is the only status this route sets. Scheduling, reporting and cancelling have their own
    // handlers, each with its own checks.
    if (text(body, "status") != "DONE")
        throw HttpError::badRequest("An exam can only be marked done here.", "INVALID_STATUS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json o = requireOrder(tx, clinic.records, req.param("id"));
        const std::string s = text(o, "status");
        // Scheduling is not required: an ORDERED exam can go straight to DONE. Once it is there,
        // cancelOrder refuses the order.
        if (s != "ORDERED" && s != "SCHEDULED")
            throw HttpError::conflict("This exam is " + imagingStatus(s) +
                                          ": it cannot be marked done.",
                                      "INVALID_TRANSITION");
        clinic.records.update(
            tx, "radiology-orders", text(o, "id"),
            {{"status", "DONE"}, {"performedAt", nowIso()}, {"performedByName", caller.name}});
        diag::Lookup look(tx, clinic.records);
        return imagingRecord(look, requireOrder(tx, clinic.records, text(o, "id")));
    });
}

// Adds a report and completes the order. Any status but CANCELLED is accepted, so an exam can be
// reported without having been marked done, and a reported one can receive further reports.
Json report(Request& req) {
    const Json body = req.jsonObject();
    // Trimming serves only to test for blank text; the report is stored exactly as typed, with its
    // spacing and line breaks.
    const std::string textTyped = optionalText(body, "reportText").value_or("");
    if (trim(textTyped).empty())
        throw HttpError::badRequest("Write the report.", "MISSING_FIELDS");
    auto critIt = body.find("critical");
    // A missing or null flag counts as not critical. Other types, such as the text "true", are
    // refused, so that a critical finding is not silently filed as an ordinary report.
    if (critIt != body.end() && !critIt->is_boolean() && !critIt->is_null())
        throw HttpError::badRequest("The field \"critical\" must be true or false.",
                                    "INVALID_FIELD");
    const bool critical = critIt != body.end() && *critIt == Json(true);
    const std::string finding = optionalText(body, "criticalFinding").value_or("");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        Json o = requireOrder(tx, clinic.records, req.param("id"));
        if (text(o, "status") == "CANCELLED")
            throw HttpError::conflict("This order was cancelled.", "ORDER_CANCELLED");
        // One time is taken and used for the report entry, the order's reportedAt and the alert,
        // so all three agree.
        const std::string at = nowIso();
        Json entry = {{"reportText", textTyped},
                      {"reportedById", caller.userId},
                      {"reportedByName", caller.name},
                      {"createdAt", at},
                      {"critical", critical}};
        // Finding text sent with a report that is not critical is dropped.
        if (critical)
            entry["criticalFinding"] = finding;
        // An order whose reports field is missing or not an array starts a new list. Otherwise the
        // new entry goes last and the earlier reports are kept.
        Json reports = o["reports"].is_array() ? o["reports"] : Json::array();
        reports.push_back(entry);
        // findings and reportedAt hold only the latest report and are overwritten by each new one;
        // the full history is in reports.
        sla::tracked(tx, "IMAGING_REQUEST",
                     clinic.records.update(tx, "radiology-orders", text(o, "id"),
                                           {{"reports", reports},
                                            {"status", "COMPLETED"},
                                            {"findings", textTyped},
                                            {"reportedAt", at}}));
        if (critical) {
            // Builds the alert's subject from whichever parts are filled: CT and "Head" give "CT —
            // Head", and a lone part stands without the dash.
            std::string what = text(o, "examType");
            const std::string part = text(o, "bodyPart");
            if (!part.empty())
                what += (what.empty() ? "" : " — ") + part;
            // Raised only while the clinic's reviewer keeps imaging alerts switched on.
            alerts::raiseImaging(
                tx, clinic.records,
                {{"visitId", o.value("visitId", Json())},
                 {"patientId", o.value("patientId", Json())},
                 {"siteId", o.value("siteId", Json())},
                 {"radiologyOrderId", o["id"]},
                 {"parameter", "Imaging: " + what},
                 {"detail",
                  trim(finding).empty() ? Json("Critical imaging finding") : Json(finding)},
                 {"raisedById", caller.userId},
                 {"raisedByName", caller.name},
                 {"raisedAt", at}},
                caller);
        }
        diag::Lookup look(tx, clinic.records);
        return imagingRecord(look, requireOrder(tx, clinic.records, text(o, "id")));
    });
}

// The studies a clinic starts with. Prices are texts, a form amountOf reads when an order is
// charged, and the categories are worded so that examTypeOfCategory recognises them: "CT Scan"
// gives CT and "Ultrasound" gives ULTRASOUND.
std::vector<Json> seededCatalog() {
    auto s = [](const char* name, const char* part, const char* price, const char* category) {
        return Json{{"name", name}, {"bodyPart", part}, {"price", price}, {"category", category}};
    };
    return {s("Chest X-Ray (PA)", "Chest", "30000", "X-Ray"),
            s("Abdominal X-Ray", "Abdomen", "30000", "X-Ray"),
            s("Skull X-Ray", "Head", "35000", "X-Ray"),
            s("Knee X-Ray", "", "30000", "X-Ray"),
            s("Abdominal Ultrasound", "Abdomen", "40000", "Ultrasound"),
            s("Obstetric Ultrasound", "Pelvis", "40000", "Ultrasound"),
            s("Pelvic Ultrasound", "Pelvis", "40000", "Ultrasound"),
            s("CT Head", "Head", "250000", "CT Scan"),
            s("CT Chest", "Chest", "300000", "CT Scan"),
            s("MRI Lumbar Spine", "Lumbar spine", "600000", "MRI")};
}

class RadiologyOrdersModule : public Module {
public:
    std::string name() const override { return "diagnostics-radiology"; }

    void collections(Records& r) override {
        Collection orders;
        orders.name = "radiology-orders";
        orders.label = "radiology order";
        // The fields by which the generic list route can be narrowed, each under its own name.
        // inbox does not depend on these; it builds its own selection.
        orders.filters = {{"visitId", "visitId"},
                          {"patientId", "patientId"},
                          {"status", "status"},
                          {"admissionId", "admissionId"}};
        orders.newestFirst = false;
        r.declare(orders);

        Collection catalog;
        catalog.name = "radiology-catalog";
        catalog.label = "imaging study";
        catalog.newestFirst = false;
        catalog.search = {"name"};
        r.declare(catalog);
    }

    void seed(ClinicContext& clinic) override {
        // All entries are created in one transaction and without a caller, since no user is behind
        // them.
        clinic.db.write([&](Tx& tx) {
            for (const auto& s : seededCatalog())
                clinic.records.create(tx, "radiology-catalog", s);
        });
    }

    void routes(Router& r, ServiceContext& service) override {
        const auto visitsSection = RouteAccess::inSection("visits");
        // A scan whose charge left its invoice can be added to an invoice again.
        invoices::onLineGone([](Tx& tx, Records& records, const Json& line) {
            const std::string id = text(line, "radiologyOrderId");
            if (id.empty() || !records.has("radiology-orders"))
                return;
            auto o = records.get(tx, "radiology-orders", id);
            // The order is released only if it still points at this very line. If it has been
            // charged again on a newer line, the loss of the old one must not wipe the new link.
            if (o && text(*o, "invoiceItemId") == text(line, "id"))
                records.update(
                    tx, "radiology-orders", id,
                    {{"invoiceId", nullptr}, {"invoiceItemId", nullptr}, {"invoicedAt", nullptr}});
        });
        // The bulk route exists only while the configuration flag is on; otherwise it is never
        // registered.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            serveBulk(r, "/api/test/radiology-orders/bulk", "radiology-orders");
        const auto orderers = RouteAccess::onlyRoles(diag::radiologyOrderRoles());
        CrudOptions read;
        read.access = visitsSection;
        // Generic writes are switched off, so orders change only through the handlers below, which
        // enforce the status, visit and invoice rules.
        read.create = read.update = read.remove = false;
        serveCrud(r, "/api/radiology-orders", "radiology-orders", read);
        r.post("/api/radiology-orders", orderers,
               [](Request& q) { return Response(placeFromVisit(q), 201); });
        // DELETE runs the same cancellation as the POST route after it, with the same refusals,
        // and does not erase the record.
        r.del("/api/radiology-orders/:id", orderers,
              [](Request& q) { return Response(cancelOrder(q)); });
        r.post("/api/radiology-orders/:id/cancel", orderers,
               [](Request& q) { return Response(cancelOrder(q)); });
        r.post("/api/radiology-orders/:id/add-to-invoice", orderers,
               [](Request& q) { return Response(addToInvoice(q)); });
        r.post("/api/visits/:id/radiology-orders", orderers,
               [](Request& q) { return Response(placeFromAdmission(q), 201); });
        r.get("/api/visits/:id/radiology-orders", visitsSection,
              [](Request& q) { return Response(visitOrders(q)); });
        r.get("/api/radiology-catalog", RouteAccess::user(),
              [](Request& q) { return Response(diag::siteCatalogue(q, "radiology-catalog")); });

        // The department's routes are guarded by the radiology section and not by the ordering
        // roles, so placing, cancelling and charging are granted separately from scheduling,
        // performing and reporting.
        const auto imaging = RouteAccess::inSection("radiology");
        r.get("/api/imaging/inbox", imaging, [](Request& q) { return Response(inbox(q)); });
        r.get("/api/imaging/requests/:id", imaging,
              [](Request& q) { return Response(readRequest(q)); });
        r.patch("/api/imaging/requests/:id/schedule", imaging,
                [](Request& q) { return Response(schedule(q)); });
        r.patch("/api/imaging/requests/:id/status", imaging,
                [](Request& q) { return Response(markDone(q)); });
        r.post("/api/imaging/requests/:id/report", imaging,
               [](Request& q) { return Response(report(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::RadiologyOrdersModule)
