// Laboratory orders: placed on a visit, sampled, resulted and completed by the laboratory,
// deleted with their charges while still pending; the laboratory's panels and the per-site
// test catalogue the ward orders from.
#include "access/role_groups.h"
#include "core/bulk_records.h"
#include "core/module.h"
#include "modules/alerts/alerts.h"
#include "modules/billing/invoice_store.h"
#include "modules/diagnostics/diagnostics_common.h"
#include "modules/diagnostics/lab_order_view.h"
#include "modules/operations/sla.h"
#include "modules/patients/patients_common.h"
#include "modules/visits/visits_common.h"

#include <map>
#include <set>

namespace svc {
namespace {

// The name of a requested test: a record's testName, else its name; a plain text as it is.
std::string testName(const Json& test) {
    // Gives an empty name for an entry that is neither a text nor an object, or whose names are
    // blank. placeOrder refuses such an entry, while testNames passes over it.
    if (test.is_string())
        return trim(test.get<std::string>());
    if (!test.is_object())
        return {};
    const std::string t = trim(text(test, "testName"));
    return t.empty() ? trim(text(test, "name")) : t;
}

// Reads the single entries of testsJson, not the order's joined testName, because charges are
// matched one test at a time. A name asked for twice is listed twice, and an order without the
// list gives no names.
std::vector<std::string> testNames(const Json& order) {
    std::vector<std::string> out;
    auto it = order.find("testsJson");
    if (it != order.end() && it->is_array())
        for (const auto& t : *it)
            if (auto n = testName(t); !n.empty())
                out.push_back(n);
    return out;
}

// The writing routes call this inside their transaction, so the status they check and the update
// that follows belong to the same write.
Json requireOrder(Conn& c, Records& records, const std::string& id) {
    auto o = records.get(c, "lab-orders", id);
    if (!o)
        throw HttpError::notFound("The laboratory order was not found.");
    return *o;
}

// ---- Placing an order ----

Json placeOrder(Request& req) {
    const Json body = req.jsonObject();
    auto tests = body.find("testsJson");
    // The body is checked in full before the transaction starts, so a malformed request is refused
    // without touching the database.
    if (tests == body.end() || !tests->is_array() || tests->empty())
        throw HttpError::badRequest("Choose at least one test.", "MISSING_FIELDS");
    // Two tests named "Haemoglobin" and "Widal Test" give the order the single testName
    // "Haemoglobin, Widal Test", which is for display; the entries themselves are stored as sent
    // in testsJson.
    std::string joined;
    for (const auto& t : *tests) {
        const std::string n = testName(t);
        if (n.empty())
            throw HttpError::badRequest("Every test needs a name.", "INVALID_FIELD");
        joined += (joined.empty() ? "" : ", ") + n;
    }
    const std::string urgency = optionalText(body, "urgency").value_or("ROUTINE");
    if (urgency != "ROUTINE" && urgency != "URGENT" && urgency != "STAT")
        throw HttpError::badRequest("The urgency must be ROUTINE, URGENT or STAT.",
                                    "INVALID_FIELD");
    const auto indication = optionalText(body, "clinicalIndication");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json v = visits::requireVisit(tx, clinic.records, req.param("id"));
        // A closed visit takes no further orders; the check throws before anything is created.
        visits::requireOpen(v);
        // Patient, site and visit code are copied from the visit, not taken from the request, so
        // an order cannot name another patient than its visit does. ORDERED is the state that
        // setStatus and deleteOrder require.
        Json doc = {{"visitId", v["id"]},
                    {"patientId", v.value("patientId", Json())},
                    {"siteId", v.value("siteId", Json())},
                    {"visitCode", v.value("visitCode", Json())},
                    {"testsJson", *tests},
                    {"testName", joined},
                    {"urgency", urgency},
                    {"clinicalIndication", indication ? Json(trim(*indication)) : Json()},
                    {"status", "ORDERED"},
                    {"orderedById", caller.userId},
                    {"orderedByName", caller.name},
                    {"orderedByRole", caller.role},
                    {"results", Json::array()}};
        Json made =
            sla::tracked(tx, "LAB_ORDER", clinic.records.create(tx, "lab-orders", doc, &caller));
        // The visit moves to LAB_REQUESTED in the same transaction as the order's creation, so
        // both changes stand together.
        sla::tracked(
            tx, "VISIT",
            clinic.records.update(tx, "visits", text(v, "id"), {{"status", "LAB_REQUESTED"}}));
        return made;
    });
}

// ---- The laboratory's list ----

// A member of a small object made from a record: its name, the record's member it copies and
// what it is when the record lacks that member.
struct Picked {
    // The fallback stands in only for a member that is absent. One stored as null is copied as
    // null, so a patient with a null firstName shows null and not an empty text.
    const char *as, *from;
    Json fallback;
};

// Built in place: a braced list would copy every value once more.
Json picked(const Json& record, std::initializer_list<Picked> members) {
    Json out(Json::value_t::object);
    // Works on the object's underlying sequence, which keeps members in the order they are added.
    // Appending there does not look for an existing key, so the names in one list must differ from
    // each other.
    auto& fields = out.get_ref<Json::object_t&>();
    fields.reserve(members.size());
    for (const auto& m : members) {
        const auto it = record.find(m.from);
        fields.emplace_back(m.as, it != record.end() ? *it : m.fallback);
    }
    return out;
}

// Takes the order by value because its members are moved out and built upon. Adds the patient, the
// visit, the payment state and who ordered it. All reads go through the shared Lookup, so a page's
// orders for the same visit reuse one record.
Json withContext(diag::Lookup& look, Json order) {
    // Room for the members added below, made by moving the values: a growing object copies
    // every member it holds (its keys are const, so the members are never moved).
    if (order.is_object()) {
        Json roomy = Json::object();
        auto& members = roomy.get_ref<Json::object_t&>();
        // Six is the most that is added below: patient, visit, invoicePaid, invoiceStatus,
        // orderedByUser and results. An order of 18 members gets room for 24. Adding a further
        // member means raising this number, or the whole order may be copied again.
        members.reserve(order.size() + 6);
        for (auto& [key, value] : order.get_ref<Json::object_t&>())
            members.emplace_back(key, std::move(value));
        order = std::move(roomy);
    }
    const Json& p = look.get("patients", text(order, "patientId"));
    // When the lookup gives no object, the order goes out without the member; the same holds for
    // the visit below.
    if (p.is_object())
        order["patient"] = picked(p, {{"id", "id", Json()},
                                      {"firstName", "firstName", Json("")},
                                      {"lastName", "lastName", Json("")},
                                      {"patientCode", "patientCode", Json("")},
                                      {"phone", "phone", Json()},
                                      {"sex", "sex", Json()}});
    const std::string visitId = text(order, "visitId");
    const Json& v = look.get("visits", visitId);
    if (v.is_object())
        order["visit"] = picked(v, {{"id", "id", Json()},
                                    {"visitCode", "visitCode", Json()},
                                    {"visitType", "visitType", Json()},
                                    {"status", "status", Json()}});
    const diag::Payment& pay = look.payment(visitId);
    // invoicePaid is present on every order, but invoiceStatus only when the visit has an invoice
    // that is not voided. A reader can thus tell an unpaid invoice from no invoice.
    order["invoicePaid"] = pay.paid;
    if (!pay.status.empty())
        order["invoiceStatus"] = pay.status;
    // An order that already carries this member keeps it; otherwise it is built from the order's
    // own flat fields.
    if (!order.contains("orderedByUser"))
        order["orderedByUser"] = picked(order, {{"id", "orderedById", Json()},
                                                {"name", "orderedByName", Json("")},
                                                {"role", "orderedByRole", Json("")}});
    // Indexing adds a null member when the order has none, which then becomes an empty list, so
    // readers can loop over results without a check.
    if (!order["results"].is_array())
        order["results"] = Json::array();
    return order;
}

// The site's orders, newest first: filters, the creation days and the count over every match.
Json listOrders(Request& req) {
    ClinicContext& clinic = req.clinic();
    // Paging and period are read before the database is opened, so a bad number or date ends the
    // request with a 400 and no query.
    const diag::Paging page = diag::pagingOf(req);
    diag::Selection s;
    s.collection = "lab-orders";
    // Each bound may come under either of two spellings of its key.
    s.period = diag::periodOf(req, {"dateFrom", "date_from"}, {"dateTo", "date_to"});
    const ListQuery q = ListQuery::fromQuery(clinic.records.collection(s.collection), req.query);
    // Each filter in the query becomes a list of one accepted value: status=ORDERED gives the
    // field status with only "ORDERED".
    for (const auto& [field, value] : q.equals)
        s.anyOf.push_back({field, {value}});
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> orders;
        // The rows are parsed and kept first, and their context is added afterwards, because the
        // prefetch below needs the ids of the whole page. The returned total counts every match,
        // not just this page.
        const std::size_t total = diag::eachOnPage(
            c, s, page, [&](const std::string& body) { orders.push_back(Json::parse(body)); });
        // The page's patients, visits and payments read together.
        diag::Lookup look(c, clinic.records);
        std::vector<std::string> patients, visitIds;
        for (const auto& o : orders) {
            patients.push_back(text(o, "patientId"));
            visitIds.push_back(text(o, "visitId"));
        }
        // Must come before the loop that calls withContext: it fills the Lookup in a few queries,
        // where each order would otherwise cause its own reads.
        look.prefetch("patients", patients);
        look.prefetch("visits", visitIds);
        look.prefetchPayments(visitIds);
        // Its members' room made first: a growing object copies what it holds, here every
        // order.
        Json reply = Json::object();
        // Five members: data, total, totalCapped, limit and offset. The room also keeps the
        // reference to data valid, since adding a member to a full object would move its storage.
        reply.get_ref<Json::object_t&>().reserve(5);
        Json& data = reply["data"] = Json::array();
        data.get_ref<Json::array_t&>().reserve(orders.size());
        for (auto& o : orders)
            data.push_back(withContext(look, std::move(o)));
        reply["total"] = total;
        // The count covers every match, so it is not cut off at a limit.
        reply["totalCapped"] = false;
        reply["limit"] = page.limit;
        reply["offset"] = page.offset;
        return reply;
    });
}

Json readOrder(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // A single order needs no prefetch; the Lookup reads its patient, visit and payment as
        // they are asked for.
        diag::Lookup look(c, clinic.records);
        return withContext(look, requireOrder(c, clinic.records, req.param("id")));
    });
}

// An order's results as one flat list of parameter lines: a panel's parameters, a single
// test's result, or a line already stored in that form.
Json resultLines(const Json& order) {
    // Takes three shapes of entry. A panel "Full Blood Count" with a parameter "WBC" and result
    // "5.1" gives a line with testName "Full Blood Count", parameterName "WBC" and value "5.1". A
    // single test gives one line whose parameterName is the test's own name. A line that already
    // has a parameterName passes through unchanged.
    Json lines = Json::array();
    auto line = [&](const Json& e, const std::string& name) {
        // The entry's result becomes the line's value. Members the entry lacks get a default, so a
        // line built here has the same six keys whatever was entered.
        lines.push_back({{"testName", e.value("testName", Json(name))},
                         {"parameterName", name},
                         {"value", e.value("result", Json(""))},
                         {"unit", e.value("unit", Json())},
                         {"referenceRange", e.value("referenceRange", Json())},
                         {"flag", e.value("flag", Json())}});
    };
    for (const auto& record : objects(order, "results")) {
        // A record without resultJson is treated as an entry itself. resultJson may hold a list or
        // a single object, as saveResults accepts both; a single one is wrapped so that one loop
        // serves.
        const Json& rj = record.contains("resultJson") ? record["resultJson"] : record;
        const Json list = rj.is_array() ? rj : Json::array({rj});
        for (const auto& e : list) {
            if (!e.is_object())
                continue;
            // Tested before parameterName, so an entry marked as a panel with a parameter list is
            // spread out even if it has that member too.
            if (e.value("isPanel", false) && e["parameters"].is_array()) {
                for (const auto& p : e["parameters"])
                    if (p.is_object()) {
                        // The copy gets the panel's testName, replacing one the parameter may
                        // carry, so that its line can be traced to the panel.
                        Json named = p;
                        named["testName"] = e.value("testName", Json(""));
                        line(named, text(p, "name"));
                    }
            } else if (e.contains("parameterName")) {
                lines.push_back(e); // a line stored in its final form
            } else {
                line(e, text(e, "testName"));
            }
        }
    }
    return lines;
}

// The visit's orders as its workspace lists them: PENDING until sampled, and the results as
// their parameter lines.
Json visitOrders(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        const Json v = visits::requireVisit(c, clinic.records, req.param("id"));
        Json data = Json::array();
        // Lists by the id of the visit just read, so an unknown visit ends in requireVisit and
        // does not come back as an empty list.
        for (auto& order : visits::listBy(c, "lab-orders", "visitId", text(v, "id"))) {
            order["results"] = resultLines(order);
            // PENDING exists only in this reply. The stored status stays ORDERED, which is what
            // the status checks in the other routes compare with.
            if (text(order, "status") == "ORDERED")
                order["status"] = "PENDING";
            data.push_back(std::move(order));
        }
        return Json{{"data", data}};
    });
}

// ---- The laboratory's work ----

Json setStatus(Request& req) {
    const Json body = req.jsonObject();
    // COMPLETED and PROCESSING are refused here because saveResults sets them together with the
    // results; an order cannot be completed without any being sent.
    if (text(body, "status") != "SAMPLE_COLLECTED")
        throw HttpError::badRequest(
            "Only the sample's collection is recorded here; results complete an order.",
            "INVALID_STATUS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json o = requireOrder(tx, clinic.records, req.param("id"));
        // Also refuses orders that are further along, so a repeated request cannot overwrite who
        // collected the sample and when.
        if (text(o, "status") != "ORDERED")
            throw HttpError::conflict("The sample of this order was already collected.",
                                      "INVALID_TRANSITION");
        return sla::tracked(tx, "LAB_ORDER",
                            clinic.records.update(tx, "lab-orders", req.param("id"),
                                                  {{"status", "SAMPLE_COLLECTED"},
                                                   {"sampleCollectedAt", nowIso()},
                                                   {"sampleCollectedBy", caller.name}}));
    });
}

Json saveResults(Request& req) {
    const Json body = req.jsonObject();
    auto rj = body.find("resultJson");
    // A single object is accepted as well as a list and stored as it was sent; resultLines copes
    // with both.
    if (rj == body.end() || !(rj->is_array() || rj->is_object()))
        throw HttpError::badRequest("The results must be a list of result entries.",
                                    "INVALID_FIELD");
    const auto notes = optionalText(body, "additionalNotes");
    auto partialIt = body.find("partial");
    if (partialIt != body.end() && !partialIt->is_boolean() && !partialIt->is_null())
        throw HttpError::badRequest("The field \"partial\" must be true or false.",
                                    "INVALID_FIELD");
    // Absent, null and false all mean a final save, so a client that sends no flag completes the
    // order.
    const bool partial = partialIt != body.end() && *partialIt == Json(true);
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json o = requireOrder(tx, clinic.records, req.param("id"));
        const std::string status = text(o, "status");
        if (status == "ORDERED")
            throw HttpError::conflict("Collect the sample before entering results.",
                                      "SAMPLE_NOT_COLLECTED");
        // PROCESSING lets the laboratory add to a partial save as often as needed. COMPLETED ends
        // it: once a final save is made, later ones are refused here.
        if (status != "SAMPLE_COLLECTED" && status != "PROCESSING")
            throw HttpError::conflict("This order is " + status + ": its results are closed.",
                                      "INVALID_TRANSITION");
        // Only a LAB_ONLY visit has to be paid before results are entered, and that holds for
        // partial saves too. A visit with no invoice counts as unpaid, since visitPayment asks for
        // at least one that is not voided.
        auto v = clinic.records.get(tx, "visits", text(o, "visitId"));
        if (v && text(*v, "visitType") == "LAB_ONLY" &&
            !diag::visitPayment(tx, clinic.records, text(o, "visitId")).paid)
            throw HttpError::conflict(
                "This walk-in request is not paid yet: the cashier must confirm payment first.",
                "PAYMENT_REQUIRED");
        // One record per order, replaced at every save.
        const Json record = {{"id", text(o, "id") + "-results"},
                             {"enteredById", caller.userId},
                             {"enteredByName", caller.name},
                             {"createdAt", nowIso()},
                             {"additionalNotes", notes ? Json(*notes) : Json()},
                             {"resultJson", *rj}};
        // The list is overwritten, not extended, so a later save must send the earlier values
        // again along with the new ones. Partial results leave the order at PROCESSING without a
        // completedAt.
        Json patch = {{"results", Json::array({record})},
                      {"status", partial ? "PROCESSING" : "COMPLETED"}};
        if (!partial)
            patch["completedAt"] = nowIso();
        Json saved = sla::tracked(tx, "LAB_ORDER",
                                  clinic.records.update(tx, "lab-orders", req.param("id"), patch));
        // Values outside an approved critical limit raise their alerts; the result itself is
        // saved and released as entered.
        alerts::raiseLab(tx, clinic.records, saved, resultLines(saved), caller);
        return saved;
    });
}

// ---- Deleting a pending order ----

// Takes off the visit's invoices, through the invoice rules, one live line per test named
// like it: an open invoice's first, then a paid one's (refused until the payment is refunded).
int removeCharges(Tx& tx, Records& records, const std::string& visitId,
                  const std::vector<std::string>& names, const Caller& by) {
    // Without an invoices collection, or without test names, there is nothing to match and no
    // charge is removed.
    if (!records.has("invoices") || names.empty())
        return 0;
    // A multiset, so that a test ordered twice takes off two lines and not every line of that
    // name. With one "Malaria RDT" line on an open invoice and one on a paid invoice, the first
    // pass takes the open one and the second the paid one.
    std::multiset<std::string> wanted(names.begin(), names.end());
    std::vector<std::pair<std::string, std::string>> lines; // invoice, line
    const auto all = listWhere(tx, records, "invoices", "visitId", visitId);
    for (const bool paid : {false, true})
        // Oldest first: the list comes newest first.
        for (auto it = all.rbegin(); it != all.rend() && !wanted.empty(); ++it) {
            const std::string s = text(*it, "status");
            // The first pass skips PAID invoices and the second skips all others; void ones are
            // skipped in both.
            if (s == "VOID" || (s == "PAID") != paid)
                continue;
            for (const auto& line : objects(*it, "items")) {
                // The trimmed description must equal the test's name exactly, including letter
                // case. A line with other wording stays on the invoice.
                auto w = wanted.find(trim(text(line, "description")));
                if (w == wanted.end() || text(line, "status") == "VOID")
                    continue;
                // Erases this one entry through its iterator; erasing by value would drop every
                // test of that name.
                wanted.erase(w);
                lines.emplace_back(text(*it, "id"), text(line, "id"));
            }
        }
    // Lines are removed only after all are chosen, so the choice rests on the invoices as they
    // were first read. A refusal throws from here and ends the caller's work. The count returned
    // is of lines, which may be fewer than the tests.
    for (const auto& [invoiceId, lineId] : lines)
        invoices::removeLine(tx, records, invoiceId, lineId, &by);
    return static_cast<int>(lines.size());
}

Json deleteOrder(Request& req) {
    // A body that is no object is treated as empty, so it is answered with the missing reason
    // below.
    const Json body = req.json().is_object() ? req.json() : Json::object();
    const std::string reason = trim(text(body, "reason"));
    if (reason.empty())
        throw HttpError::badRequest("Give the reason for deleting this lab order.",
                                    "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json o = requireOrder(tx, clinic.records, req.param("id"));
        // From the sample's collection on, the order stays on the visit. Charges and order are
        // touched only after this check.
        if (text(o, "status") != "ORDERED")
            throw HttpError::conflict("Only a pending order can be deleted: its sample was taken.",
                                      "INVALID_TRANSITION");
        const std::string visitId = text(o, "visitId");
        // An order whose visit can no longer be found can still be deleted; the open check applies
        // when there is a visit to check.
        if (auto v = clinic.records.get(tx, "visits", visitId))
            visits::requireOpen(*v);
        // The charges go before the order: a paid line that may not be removed throws here, and
        // the order is still in place.
        const int removed = removeCharges(tx, clinic.records, visitId, testNames(o), caller);
        clinic.records.remove(tx, "lab-orders", text(o, "id"));
        // With the order gone, this record keeps who deleted it, when, why and how many charges
        // went with it. Its contents come from the order read at the start of the transaction.
        clinic.records.create(tx, "lab-order-deletions",
                              {{"orderId", o["id"]},
                               {"visitId", o.value("visitId", Json())},
                               {"patientId", o.value("patientId", Json())},
                               {"siteId", o.value("siteId", Json())},
                               {"testName", o.value("testName", Json(""))},
                               {"reason", reason},
                               {"chargesRemoved", removed},
                               {"deletedById", caller.userId},
                               {"deletedByName", caller.name},
                               {"deletedAt", nowIso()}},
                              &caller);
        return Json{{"ok", true}, {"id", o["id"]}, {"chargesRemoved", removed}};
    });
}

// ---- Catalogues ----

Json param(const char* name, const char* unit, const char* range, const char* type = "NUMERIC") {
    // The range is stored as referenceRange, the key that resultLines also reads from an entered
    // parameter. Catalogue tests keep theirs as normalRange.
    return {{"name", name}, {"unit", unit}, {"referenceRange", range}, {"resultType", type}};
}

// Each panel has a test of the same name and code in seededTests, which holds its price,
// department and specimen. A change of name or code belongs in both lists.
std::vector<Json> seededPanels() {
    return {
        {{"testName", "Full Blood Count"},
         {"code", "FBC"},
         {"specimenType", "BLOOD"},
         {"parameters",
          {param("WBC", "x10^9/L", "4.0-11.0"), param("Neutrophils", "%", "40-75"),
           param("Lymphocytes", "%", "20-45"), param("Monocytes", "%", "2-10"),
           param("Eosinophils", "%", "1-6"), param("Basophils", "%", "0-1"),
           param("RBC", "x10^12/L", "4.2-5.9"), param("Haemoglobin", "g/dL", "12-16"),
           param("Haematocrit", "%", "36-48"), param("MCV", "fL", "80-100"),
           param("MCH", "pg", "27-33"), param("MCHC", "g/dL", "32-36"),
           param("RDW", "%", "11.5-14.5"), param("Platelets", "x10^9/L", "150-400"),
           param("MPV", "fL", "7.5-11.5")}}},
        {{"testName", "Urinalysis"},
         {"code", "URN"},
         {"specimenType", "URINE"},
         {"parameters",
          {param("Appearance", "", "Yellow/Clear", "TEXT"), param("pH", "", "4.5-8.0"),
           param("Specific Gravity", "", "1.005-1.030"), param("Protein", "", "Nil", "TEXT"),
           param("Glucose", "", "Nil", "TEXT"), param("Ketones", "", "Nil", "TEXT"),
           param("Blood", "", "Nil", "TEXT"), param("Leucocytes", "", "Nil", "TEXT"),
           param("Nitrites", "", "Negative", "QUALITATIVE"),
           param("Pus Cells", "/hpf", "0-5 /hpf", "TEXT"),
           param("Red Cells", "/hpf", "0-2 /hpf", "TEXT"),
           param("Casts", "", "Not seen", "TEXT")}}},
        {{"testName", "Liver Function Tests"},
         {"code", "LFT"},
         {"specimenType", "SERUM"},
         {"parameters",
          {param("Total Bilirubin", "umol/L", "3-21"), param("Direct Bilirubin", "umol/L", "0-5"),
           param("ALT", "U/L", "7-56"), param("AST", "U/L", "10-40"), param("ALP", "U/L", "44-147"),
           param("GGT", "U/L", "9-48"), param("Total Protein", "g/L", "60-80"),
           param("Albumin", "g/L", "35-50")}}},
        {{"testName", "Renal Function Tests"},
         {"code", "RFT"},
         {"specimenType", "SERUM"},
         {"parameters",
          {param("Urea", "mmol/L", "2.5-7.8"), param("Creatinine", "umol/L", "60-110"),
           param("Sodium", "mmol/L", "135-145"), param("Potassium", "mmol/L", "3.5-5.1"),
           param("Chloride", "mmol/L", "98-107")}}},
        {{"testName", "Lipid Profile"},
         {"code", "LIP"},
         {"specimenType", "SERUM"},
         {"parameters",
          {param("Total Cholesterol", "mmol/L", "<5.2"), param("HDL", "mmol/L", ">1.0"),
           param("LDL", "mmol/L", "<3.4"), param("Triglycerides", "mmol/L", "<1.7")}}},
        {{"testName", "Stool Analysis"},
         {"code", "STL"},
         {"specimenType", "STOOL"},
         {"parameters",
          {param("Consistency", "", "Formed", "TEXT"), param("Ova", "", "Not seen", "TEXT"),
           param("Cysts", "", "Not seen", "TEXT"),
           param("Occult Blood", "", "Negative", "QUALITATIVE")}}},
    };
}

// The tests a new clinic starts with. A test with a reference range carries it in the same
// keys as the service catalogue, so result entry flags its results from the first day;
// panels take their ranges from their parameters.
std::vector<Json> seededTests() {
    // The defaults let a row stop early. "Malaria RDT" ends at its range "Negative", so it gets
    // type STRING and no unit; "Haemoglobin" gives all three.
    struct Seed {
        const char *name, *code, *price, *dept, *specimen;
        const char *range = nullptr, *unit = nullptr, *type = "STRING";
    };
    const Seed seeds[] = {
        {"Full Blood Count", "FBC", "15000", "HAEMATOLOGY", "BLOOD"},
        {"Haemoglobin", "HB", "5000", "HAEMATOLOGY", "BLOOD", "12-16", "g/dL", "NUMBER"},
        {"Malaria RDT", "MRDT", "5000", "PARASITOLOGY", "BLOOD", "Negative"},
        {"Blood Slide for Malaria", "BS", "5000", "PARASITOLOGY", "BLOOD", "Negative"},
        {"Urinalysis", "URN", "8000", "URINALYSIS", "URINE"},
        {"Random Blood Sugar", "RBS", "5000", "BIOCHEMISTRY", "BLOOD", "3.9-7.8", "mmol/L",
         "NUMBER"},
        {"Liver Function Tests", "LFT", "40000", "BIOCHEMISTRY", "SERUM"},
        {"Renal Function Tests", "RFT", "40000", "BIOCHEMISTRY", "SERUM"},
        {"Lipid Profile", "LIP", "35000", "BIOCHEMISTRY", "SERUM"},
        {"Widal Test", "WDL", "10000", "SEROLOGY", "SERUM", "Negative"},
        {"HIV Rapid Test", "HIV", "0", "SEROLOGY", "BLOOD", "Negative"},
        {"Hepatitis B Surface Antigen", "HBSAG", "12000", "SEROLOGY", "SERUM", "Negative"},
        {"Stool Analysis", "STL", "8000", "PARASITOLOGY", "STOOL"},
        {"Sputum for AFB", "AFB", "10000", "MICROBIOLOGY", "SPUTUM", "Negative"}};
    std::vector<Json> out;
    for (const Seed& s : seeds) {
        // Prices are stored as texts here, such as "15000", while labTestRecord stores a number,
        // so code that reads a price meets both forms.
        Json t = {{"name", s.name},          {"code", s.code},
                  {"price", s.price},        {"category", "Laboratory"},
                  {"labDepartment", s.dept}, {"specimenType", s.specimen}};
        // The type is written only beside a range. "Full Blood Count" has neither, and its row
        // leaves out the three keys entirely, which fillSeededRanges relies on when it checks what
        // a seed offers.
        if (s.range) {
            t["normalRange"] = s.range;
            t["resultDataType"] = s.type;
        }
        if (s.unit)
            t["unitMeasure"] = s.unit;
        out.push_back(std::move(t));
    }
    return out;
}

// Clinics made before the tests carried ranges: their seeded tests, still under the seeded
// name and code, get the keys they lack; nothing the clinic set is overwritten and no test
// is added.
void fillSeededRanges(ClinicContext& clinic) {
    // Keyed by code, so the seeds' codes must stay distinct: a later seed with the same code would
    // replace the earlier one.
    std::map<std::string, Json> byCode;
    for (auto& t : seededTests()) {
        const std::string code = text(t, "code");
        byCode[code] = std::move(t);
    }
    clinic.db.write([&](Tx& tx) {
        ListQuery all;
        for (const auto& row : listAll(tx, clinic.records, "lab-tests", all)) {
            // Code and name must both match exactly. A test the clinic renamed, or a test of its
            // own that reuses a seeded code, is left alone.
            auto seed = byCode.find(text(row, "code"));
            if (seed == byCode.end() || text(row, "name") != text(seed->second, "name"))
                continue;
            Json patch = Json::object();
            for (const char* key : {"normalRange", "unitMeasure", "resultDataType", "specimenType"})
                if (seed->second.contains(key) && !row.contains(key))
                    patch[key] = seed->second[key];
            // Rows that lack nothing cause no update, so running this again after the first time
            // changes nothing.
            if (!patch.empty())
                clinic.records.update(tx, "lab-tests", text(row, "id"), patch);
        }
    });
}

class LabOrdersModule : public Module {
public:
    std::string name() const override { return "diagnostics-lab"; }

    void collections(Records& r) override {
        Collection orders;
        orders.name = "lab-orders";
        orders.label = "laboratory order";
        // listOrders reads its filters against this declaration, so a field removed here can no
        // longer narrow the laboratory's list.
        orders.filters = {{"visitId", "visitId"}, {"patientId", "patientId"}, {"status", "status"}};
        r.declare(orders);

        Collection deletions;
        deletions.name = "lab-order-deletions";
        deletions.label = "deleted laboratory order";
        deletions.filters = {{"visitId", "visitId"}};
        r.declare(deletions);

        Collection panels;
        panels.name = "lab-panels";
        panels.label = "laboratory panel";
        // Switches off the newest-first order for this catalogue, as for the tests below.
        panels.newestFirst = false;
        r.declare(panels);

        Collection tests;
        tests.name = "lab-tests";
        tests.label = "laboratory test";
        tests.newestFirst = false;
        // recordPastResult finds a catalogue test by searching for its name, so name has to stay
        // among the searched fields.
        tests.search = {"name", "code"};
        r.declare(tests);
    }

    // Panels and tests are written in one transaction. Nothing here looks for rows that already
    // exist, so this is for a clinic that has none yet.
    void seed(ClinicContext& clinic) override {
        clinic.db.write([&](Tx& tx) {
            for (const auto& p : seededPanels())
                clinic.records.create(tx, "lab-panels", p);
            for (const auto& t : seededTests())
                clinic.records.create(tx, "lab-tests", t);
        });
    }

    // Goes through the clinic's tests at each opening; clinics seeded with the current lists
    // already have the keys and are only read.
    void open(ClinicContext& clinic) override { fillSeededRanges(clinic); }

    void routes(Router& r, ServiceContext& service) override {
        // A visit embeds these records as this module shows them.
        visits::setEmbeddedView("lab-orders", diag::labOrderView);
        // The queue's list, a single order, the sample's collection and the results share this
        // access. Placing and deleting go by role instead.
        const auto lab = RouteAccess::inSection("lab-queue");
        // The bulk route exists only while this flag is on; otherwise its path is not registered
        // at all.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            serveBulk(r, "/api/test/lab-orders/bulk", "lab-orders");
        r.post("/api/visits/:id/lab-orders", RouteAccess::onlyRoles(groups::laboratory()),
               [](Request& q) { return Response(placeOrder(q), 201); });
        r.get("/api/visits/:id/lab-orders", RouteAccess::inSection("visits"),
              [](Request& q) { return Response(visitOrders(q)); });
        r.get("/api/lab-orders", lab, [](Request& q) { return Response(listOrders(q)); });
        r.get("/api/lab-orders/:id", lab, [](Request& q) { return Response(readOrder(q)); });
        r.patch("/api/lab-orders/:id/status", lab,
                [](Request& q) { return Response(setStatus(q)); });
        r.post("/api/lab-orders/:id/results", lab,
               [](Request& q) { return Response(saveResults(q)); });
        r.del("/api/lab-orders/:id", RouteAccess::onlyRoles(groups::ward()),
              [](Request& q) { return Response(deleteOrder(q)); });
        // Passes the stored list on as JSON text, without parsing it, and gives the same panels
        // whatever site is asked for. The tests below are chosen by site.
        r.get("/api/lab-panels", RouteAccess::user(), [](Request& q) {
            return Response::rawJson(q.clinic().records.listJson("lab-panels", ListQuery{}));
        });
        r.get("/api/lab-tests", RouteAccess::user(),
              [](Request& q) { return Response(diag::siteCatalogue(q, "lab-tests")); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::LabOrdersModule)
