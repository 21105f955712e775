/*
 * Keeps an invoice's lines, payments, totals and status in step while charges are added, changed,
 * taken off or paid. An invoice is a JSON document: a function reads it, edits the copy in memory
 * and has settle() work out the totals and status before the copy is stored. Cutting, correcting,
 * voiding or removing a line goes through commit(), is refused while a claim stands, and may end
 * in a call to the registered listeners. Adding lines has its own path, since it stays possible
 * after a claim. The listeners are process-wide state, filled by the on... functions, and the line
 * and creation listeners run inside the caller's transaction. Taking a payment edits the caller's
 * invoice and leaves storing it to the caller.
 */
#include "modules/billing/invoice_store.h"

#include "core/audit.h"
#include "core/crypto.h"
#include "modules/billing/billing_accounts.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace svc::invoices {

// Derives the totals and status from the lines and payments, so it has to run after either
// changes. Lines of 4000 and 2000 with one payment of 2500 give a total of 6000, a balance of 3500
// and PART_PAID. An amount that cannot be read counts as 0.
void settle(Json& inv) {
    double total = 0, paid = 0;
    for (const auto& i : objects(inv, "items"))
        if (text(i, "status") != "VOID")
            total += amountOf(i.value("amount", Json(0))).value_or(0);
    for (const auto& p : objects(inv, "payments"))
        paid += amountOf(p.value("amount", Json(0))).value_or(0);
    total = round2(total);
    paid = round2(paid);
    inv["totalAmount"] = total;
    inv["totalPaid"] = paid;
    inv["balance"] = round2(total - paid);
    const std::string status = text(inv, "status");
    // A voided invoice gets fresh totals but keeps its status; without this return the payments on
    // it would bring it back as PAID or PART_PAID.
    if (status == "VOID")
        return;
    // The half cent absorbs floating-point error in the comparison. The total must be above 0, so
    // an invoice with no charge and no payment falls through to DRAFT instead of counting as paid.
    if (total > 0 && paid + 0.005 >= total)
        inv["status"] = "PAID";
    else if (paid > 0)
        inv["status"] = "PART_PAID";
    else if (total > 0)
        inv["status"] = "ISSUED";
    else
        inv["status"] = "DRAFT";
}

namespace {

// Adds to the first PATIENT share and stops there. With a scheme share of 8000 and a patient share
// of 2000, a new line of 1500 makes the patient's 3500 and leaves the scheme's alone. An invoice
// without a split gets none here.
void growPatientPart(Json& inv, double added) {
    if (!inv["payers"].is_array() || inv["payers"].empty())
        return;
    for (auto& p : inv["payers"])
        if (p.is_object() && text(p, "payerType") == "PATIENT") {
            p["portionAmount"] =
                round2(amountOf(p.value("portionAmount", Json(0))).value_or(0) + added);
            return;
        }
    // The split named schemes alone, so the patient gets a share of just the added amount.
    inv["payers"].push_back(
        {{"payerType", "PATIENT"}, {"schemeId", Json()}, {"portionAmount", added}});
}

} // namespace

// Builds the document without storing it. The invoice number is drawn in the caller's transaction,
// unlike receipt numbers, which takePayment draws apart.
Json newInvoice(Tx& tx, const Json& patient) {
    return {{"invoiceNumber", "INV-" + pat::padded(pat::nextNumber(tx, "invoice"), 6)},
            {"patientId", patient["id"]},
            {"patientName", pat::fullName(patient)},
            {"patientCode", patient.value("patientCode", Json(""))},
            {"status", "DRAFT"},
            {"items", Json::array()},
            {"payments", Json::array()},
            {"totalAmount", 0},
            {"totalPaid", 0},
            {"balance", 0}};
}

Json requireInvoice(Conn& c, Records& records, const std::string& id) {
    auto doc = records.get(c, "invoices", id);
    if (!doc)
        throw HttpError::notFound("The invoice was not found.");
    return *doc;
}

// The query supplies candidates, and an invoice is returned once one of its own lines is seen to
// carry the id. An empty id skips the query and ends in the same not-found error.
Json invoiceOfItem(Conn& c, Records& records, const std::string& itemId) {
    if (!itemId.empty())
        for (auto& inv : listFirst(c, records, "invoices", "items.id", itemId, 2))
            for (const auto& i : objects(inv, "items"))
                if (text(i, "id") == itemId)
                    return inv;
    throw HttpError::notFound("The invoice line was not found.");
}

Json makeLine(const std::string& description, double unitPrice, long long quantity,
              const std::string& addedBy, const Json& extra) {
    Json line = {
        {"id", crypto::uuid()},   {"description", description},
        {"unitPrice", unitPrice}, {"quantity", quantity},
        {"discount", 0},          {"amount", round2(unitPrice * static_cast<double>(quantity))},
        {"status", "ACTIVE"},     {"addedBy", addedBy},
        {"createdAt", nowIso()}};
    // Extra keys go in last and replace a default of the same name, and the amount is not worked
    // out again afterwards. Three at 2000 store 6000 even if extra brings a discount; to change
    // the amount, extra has to carry "amount" itself.
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it)
            line[it.key()] = it.value();
    return line;
}

Json appendLines(Tx& tx, Records& records, const std::string& invoiceId,
                 const std::vector<Json>& lines) {
    // The lock comes before the read: two callers reading the same document first would each write
    // back a copy without the other's line.
    tx.lock("invoice:" + invoiceId); // lines added from two computers both stay
    Json inv = requireInvoice(tx, records, invoiceId);
    // Only a voided invoice refuses new lines. A paid one takes them and is reopened by settle():
    // 5000 paid of 5000 plus a line of 2000 becomes PART_PAID with 2000 due.
    if (text(inv, "status") == "VOID")
        throw HttpError::conflict("This invoice was voided.", "INVOICE_VOID");
    if (!inv["items"].is_array())
        inv["items"] = Json::array();
    // Sums the new live lines apart from the invoice total, because the patient's share must grow
    // by this addition and not by what was billed before.
    double added = 0;
    for (const auto& l : lines) {
        inv["items"].push_back(l);
        if (text(l, "status") != "VOID")
            added += amountOf(l.value("amount", Json(0))).value_or(0);
    }
    settle(inv);
    // A line after the claim is the patient's: the scheme's part stays as it was billed, and
    // the split still adds up to the invoice.
    if (added > 0.005 && claimOf(tx, records, inv))
        growPatientPart(inv, round2(added));
    if (!inv["payments"].is_array())
        inv["payments"] = Json::array();
    // An antenatal mother's covered tests and medicines are paid from her account as billed.
    accounts::chargeCovered(tx, records, inv);
    // The single write comes last, so the lines, the totals, the split and anything chargeCovered
    // changed in the document are stored together.
    return records.update(tx, "invoices", invoiceId, inv);
}

// DRAFT, ISSUED and PART_PAID count as open. If a visit has two open invoices, the one raised
// first is given, so charges keep going to the same one.
std::optional<Json> openInvoiceOfVisit(Conn& c, Records& records, const std::string& visitId) {
    if (visitId.empty())
        return std::nullopt;
    auto all = listWhere(c, records, "invoices", "visitId", visitId);
    // Newest first: the first raised comes last.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const std::string s = text(*it, "status");
        if (s != "VOID" && s != "PAID")
            return *it;
    }
    return std::nullopt;
}

// Holds a single listener, so a second registration replaces the first, unlike the line and
// opening listeners, which are lists. Being a local static, it is built on first use and can be
// registered from any initialiser.
static InvoiceMade& invoiceMade() {
    static InvoiceMade listener;
    return listener;
}

void onInvoiceMade(InvoiceMade listener) {
    invoiceMade() = std::move(listener);
}

Json createForVisit(Tx& tx, Records& records, const Json& visit, const Caller& by) {
    Json p = pat::requirePatient(tx, records, text(visit, "patientId"));
    Json doc = newInvoice(tx, p);
    doc["visitId"] = visit["id"];
    doc["visitCode"] = visit.value("visitCode", Json());
    doc["visitType"] = visit.value("visitType", Json());
    doc["siteId"] = visit.value("siteId", Json());
    doc["createdBy"] = by.name;
    const Json created = records.create(tx, "invoices", doc, &by);
    // The invoice is stored before the listener runs, so the listener has an id to work with. The
    // listener may change the stored invoice, for instance by adding lines, which is why the
    // return below reads it again instead of giving "created".
    if (const auto& made = invoiceMade())
        made(tx, records, created, by);
    return requireInvoice(tx, records, text(created, "id"));
}

} // namespace svc::invoices

namespace svc::invoices {

namespace {

// "6,000" or "1,500.50".
std::string ugx(double v) {
    char buf[64];
    const double r = round2(std::fabs(v));
    std::snprintf(buf, sizeof buf, r == std::floor(r) ? "%.0f" : "%.2f", r);
    std::string digits = buf;
    const auto dot = digits.find('.');
    const std::string whole = digits.substr(0, dot);
    std::string out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three: 1234567.5 has 7 whole digits, so commas fall before positions 1 and 4 and give
        // "1,234,567.50".
        if (i > 0 && (whole.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(whole[i]);
    }
    if (dot != std::string::npos)
        out += digits.substr(dot);
    return (v < 0 ? "-" : "") + out;
}

std::vector<LineGone>& lineListeners() {
    static std::vector<LineGone> listeners;
    return listeners;
}

// Listeners run in the order they registered and in the caller's transaction. One that throws
// stops the rest and passes its error up to whoever removed the line.
void lineGone(Tx& tx, Records& records, const Json& line) {
    for (const auto& listener : lineListeners())
        listener(tx, records, line);
}

void requireOpen(const Json& inv) {
    if (text(inv, "status") == "VOID")
        throw HttpError::conflict("This invoice was voided.", "INVOICE_VOID");
}

// Removals and corrections by the desk and the clinical modules leave a paid invoice alone.
void requireChargeable(const Json& inv) {
    requireOpen(inv);
    if (text(inv, "status") == "PAID")
        throw HttpError::conflict(
            "This invoice is paid: its lines can no longer change. Refund the payment first.",
            "INVOICE_PAID");
}

// Settles the changed invoice and stores it, unless more was paid than it now totals.
Json commit(Tx& tx, Records& records, Json inv) {
    // Settling comes first because both checks below compare against the new total.
    settle(inv);
    const double paid = amountOf(inv.value("totalPaid", Json(0))).value_or(0);
    const double total = amountOf(inv.value("totalAmount", Json(0))).value_or(0);
    // A split of more than the invoice now totals shares money that is not owed: the patient
    // owes the whole again until the desk splits it anew (a claimed invoice never gets here).
    double split = 0;
    for (const auto& p : inv.value("payers", Json::array()))
        if (p.is_object())
            split += amountOf(p.value("portionAmount", Json(0))).value_or(0);
    // Shares of 3000 and 7000 on an invoice that falls to 8000 are dropped together; shares that
    // add up to the new total or less stay as they are.
    if (split > total + 0.005)
        inv["payers"] = Json::array();
    // Thrown before the update, so a refused change leaves the stored invoice as it was. Paid 6000
    // against a new total of 4000 is refused; paid exactly the new total passes.
    if (paid > total + 0.005)
        throw HttpError::conflict("UGX " + ugx(paid) +
                                      " was paid on this invoice, more than it would then total "
                                      "(UGX " +
                                      ugx(total) + "). Refund the payment first.",
                                  "OVERPAID");
    return records.update(tx, "invoices", text(inv, "id"), inv);
}

// Gives a pointer into the caller's document so that the line can be edited in place. It holds
// until the items array is replaced or resized.
Json* lineOf(Json& inv, const std::string& itemId) {
    if (!inv["items"].is_array())
        return nullptr;
    for (auto& i : inv["items"])
        if (i.is_object() && text(i, "id") == itemId)
            return &i;
    return nullptr;
}

// Moves the line from "items" to "removedItems" with who took it off and when, so it leaves the
// totals but stays on record. Without a caller, "removedBy" is null. If no line matches, the
// invoice is still settled and stored, but no listener is called.
Json takeOff(Tx& tx, Records& records, Json inv, const std::string& itemId, const Caller* by) {
    requireChargeable(inv);
    requireUnclaimed(tx, records, inv, "its lines cannot be taken off.");
    Json kept = Json::array();
    Json removed = inv.value("removedItems", Json::array());
    Json gone;
    for (const auto& i : inv["items"]) {
        if (i.is_object() && text(i, "id") == itemId) {
            gone = i;
            gone["removedBy"] = by ? Json(by->name) : Json();
            gone["removedAt"] = nowIso();
            removed.push_back(gone);
        } else {
            kept.push_back(i);
        }
    }
    inv["items"] = kept;
    inv["removedItems"] = removed;
    // Storing comes before telling the listeners, since commit() can still refuse the change as
    // overpaid.
    Json stored = commit(tx, records, inv);
    if (gone.is_object())
        lineGone(tx, records, gone);
    return stored;
}

// The line of a change by an approval, still live.
Json& liveLine(Json& inv, const std::string& itemId) {
    requireOpen(inv);
    Json* line = lineOf(inv, itemId);
    if (!line)
        throw HttpError::notFound("The invoice line was not found.");
    if (text(*line, "status") == "VOID")
        throw HttpError::conflict("This line was voided already.", "ITEM_VOID");
    return *line;
}

} // namespace

// Counts what the visit has been charged for but not invoiced. A record type this clinic does not
// have is skipped. One PENDING prescription, one BILLED with its invoice id and one radiology
// order priced 0 give 1.
int unbilledCharges(Conn& c, Records& records, const std::string& visitId) {
    if (visitId.empty())
        return 0;
    int n = 0;
    if (records.has("prescription-items"))
        for (const auto& rx : listWhere(c, records, "prescription-items", "visitId", visitId)) {
            const std::string s = text(rx, "status");
            if (s == "PENDING" || (s == "BILLED" && isBlank(rx, "invoiceId")))
                ++n;
        }
    if (records.has("radiology-orders"))
        for (const auto& o : listWhere(c, records, "radiology-orders", "visitId", visitId))
            if (text(o, "status") != "CANCELLED" && isBlank(o, "invoiceItemId") &&
                amountOf(o.value("price", Json())).value_or(0) > 0)
                ++n;
    return n;
}

// Fills the two keys on the visit in memory and stores nothing. The collection is checked first,
// so a clinic without invoices gets false and no query is made.
void addBillingState(Conn& c, Records& records, Json& visit) {
    const std::string id = text(visit, "id");
    visit["hasOpenInvoice"] = records.has("invoices") && openInvoiceOfVisit(c, records, id);
    visit["unbilledCharges"] = unbilledCharges(c, records, id);
}

Json removeLine(Tx& tx, Records& records, const std::string& invoiceId, const std::string& lineId,
                const Caller* by) {
    Json inv = requireInvoice(tx, records, invoiceId);
    // A line that is no longer there returns the invoice unchanged, so this form can be repeated.
    // The overload below finds the invoice through the line and throws not found instead.
    if (!lineOf(inv, lineId))
        return inv;
    return takeOff(tx, records, inv, lineId, by);
}

Json removeLine(Tx& tx, Records& records, const std::string& itemId, const Caller& by) {
    return takeOff(tx, records, invoiceOfItem(tx, records, itemId), itemId, &by);
}

Json correctLine(Tx& tx, Records& records, const std::string& itemId, const Json& fields) {
    static const std::set<std::string> allowed = {"description", "quantity", "unitPrice", "notes"};
    // Every key and value type is checked before anything is read, so an unknown field refuses the
    // whole correction and not just its own part.
    for (const auto& [key, value] : fields.items()) {
        if (!allowed.count(key))
            throw HttpError::badRequest("The field \"" + key + "\" cannot be corrected here.",
                                        "INVALID_FIELD");
        if (!value.is_string())
            throw HttpError::badRequest("Each corrected value must be a text.", "INVALID_FIELD");
    }
    Json inv = invoiceOfItem(tx, records, itemId);
    requireChargeable(inv);
    requireUnclaimed(tx, records, inv, "its lines cannot be corrected.");
    Json before = Json::object(), after = Json::object();
    Json& i = liveLine(inv, itemId);
    for (const auto& [key, value] : fields.items()) {
        const std::string typed = trim(value.get<std::string>());
        Json stored = value;
        if (key == "description" && typed.empty())
            throw HttpError::badRequest("Enter what the charge is for.", "INVALID_FIELD");
        if (key == "quantity") {
            const auto q = amountOf(Json(typed));
            // Comparing with the floor refuses fractions: "2.5" fails and "3" passes. The upper
            // limit also keeps the value well within range for the conversion to a whole number
            // below.
            if (!q || *q < 1 || *q != std::floor(*q) || *q > 100000)
                throw HttpError::badRequest("The quantity must be a whole number of 1 or more.",
                                            "INVALID_FIELD");
            stored = static_cast<long long>(*q);
        }
        if (key == "unitPrice") {
            const auto p = amountOf(Json(typed));
            if (!p || *p < 0)
                throw HttpError::badRequest("The unit price must be an amount of 0 or more.",
                                            "INVALID_FIELD");
            stored = *p;
        }
        // The old value is kept before it is overwritten, as null if the line had none. An error
        // on a later field discards this working copy, since nothing is stored until commit().
        before[key] = i.contains(key) ? i[key] : Json();
        after[key] = stored;
        i[key] = stored;
    }
    // The amount is rebuilt from the line as it now stands, so correcting one factor uses the
    // stored other one: 3 at 2000 with quantity "4" gives 8000. "lineTotal" is erased because it
    // would still show the old figure.
    if (after.contains("quantity") || after.contains("unitPrice")) {
        const double price = amountOf(i.value("unitPrice", Json(0))).value_or(0);
        const double qty = amountOf(i.value("quantity", Json(1))).value_or(1);
        i["amount"] = round2(price * qty);
        i.erase("lineTotal");
    }
    commit(tx, records, inv);
    return Json{{"before", before}, {"after", after}, {"invoiceId", inv["id"]}};
}

// The line stays on the invoice with a smaller amount, so no line listener is called. Ten at 500
// cut to 6 gives 3000, and the caller's entry joins "reductions" with fromQuantity 10 and
// toQuantity 6.
Json reduceLine(Tx& tx, Records& records, const std::string& itemId, long long quantity,
                Json entry) {
    Json inv = invoiceOfItem(tx, records, itemId);
    requireUnclaimed(tx, records, inv, "its quantities cannot be cut.");
    Json& i = liveLine(inv, itemId);
    // Read before the quantity is overwritten below, or the history would show the new figure
    // twice.
    entry["fromQuantity"] = i.value("quantity", Json(1));
    entry["toQuantity"] = quantity;
    const double price = amountOf(i.value("unitPrice", Json(0))).value_or(0);
    i["quantity"] = quantity;
    i["amount"] = round2(price * static_cast<double>(quantity));
    i.erase("lineTotal");
    Json history = i.value("reductions", Json::array());
    history.push_back(entry);
    i["reductions"] = history;
    return commit(tx, records, inv);
}

Json voidLine(Tx& tx, Records& records, const std::string& itemId, const Json& marks) {
    Json inv = invoiceOfItem(tx, records, itemId);
    requireUnclaimed(tx, records, inv, "its lines cannot be voided.");
    // Unlike removal and correction, this accepts a paid invoice and leaves the limit to commit():
    // voiding a line of 2000 on an invoice of 6000 paid in full is refused as overpaid.
    Json& i = liveLine(inv, itemId);
    // The line stays in "items" and settle() leaves it out of the total, whereas removal moves it
    // to another list.
    i["status"] = "VOID";
    for (auto it = marks.begin(); it != marks.end(); ++it)
        i[it.key()] = it.value();
    // Copied after the marks are set, so the listeners see the line as it was voided.
    const Json gone = i;
    Json stored = commit(tx, records, inv);
    lineGone(tx, records, gone);
    return stored;
}

void onLineGone(LineGone listener) {
    lineListeners().push_back(std::move(listener));
}

namespace {
std::vector<InvoiceOpened>& openListeners() {
    static std::vector<InvoiceOpened> listeners;
    return listeners;
}
} // namespace

void onInvoiceOpened(InvoiceOpened listener) {
    openListeners().push_back(std::move(listener));
}

// Passes the clinic and the invoice id, not a transaction, so these listeners do not join one of
// the caller's as the line listeners do.
void invoiceOpened(ClinicContext& clinic, const std::string& invoiceId) {
    for (const auto& listener : openListeners())
        listener(clinic, invoiceId);
}

void invoiceGone(Tx& tx, Records& records, const Json& invoice) {
    // Voided lines are skipped because voidLine already told the listeners about them.
    for (const auto& i : invoice.value("items", Json::array()))
        if (i.is_object() && text(i, "status") != "VOID")
            lineGone(tx, records, i);
}

// A sentence without its full stop: callers add the consequence, after a semicolon or with the
// amount.
std::string claimSentence(const Json& claim) {
    return "Claim " + text(claim, "claim_number") + " (" + text(claim, "status") +
           ") holds this invoice's scheme portion";
}

// Adds up what the standing claims bill for this invoice; any status but REJECTED counts as
// standing. Two claims of 4000 and 1000 give an amount of 5000, with the first one kept for
// messages.
Claimed claimedOf(Conn& c, Records& records, const Json& invoice) {
    Claimed out;
    if (!records.has("claims"))
        return out;
    const std::string id = text(invoice, "id");
    // Every claim of the invoice, whatever scheme the invoice names now.
    ListQuery all;
    all.equals["items.invoice_id"] = id;
    for (auto& claim : listAll(c, records, "claims", all)) {
        if (text(claim, "status") == "REJECTED")
            continue;
        bool holds = false;
        // A claim can hold items of several invoices, so each item is matched again and just this
        // invoice's amounts are added.
        for (const auto& item : objects(claim, "items"))
            if (text(item, "invoice_id") == id) {
                out.amount += amountOf(item.value("amount", Json(0))).value_or(0);
                holds = true;
            }
        if (holds && !out.claim)
            out.claim = claim;
    }
    out.amount = round2(out.amount);
    return out;
}

std::optional<Json> claimOf(Conn& c, Records& records, const Json& invoice) {
    return claimedOf(c, records, invoice).claim;
}

// A claim bills the scheme portion of the lines it took: while it stands, they stay as claimed.
void requireUnclaimed(Conn& c, Records& records, const Json& invoice, const std::string& what) {
    if (auto claim = claimOf(c, records, invoice))
        throw HttpError::conflict(claimSentence(*claim) + "; " + what, "INVOICE_CLAIMED");
}

// Works on its own copy, so settling it does not touch the caller's invoice. A balance of 10000
// with 7000 claimed leaves 3000; claims above the balance leave 0, not a negative sum.
double patientDue(Conn& c, Records& records, Json invoice) {
    settle(invoice);
    const double balance = amountOf(invoice.value("balance", Json(0))).value_or(0);
    const double claimed = claimedOf(c, records, invoice).amount;
    return round2(std::max(0.0, balance - claimed));
}

// Applies two ceilings, each widened by the allowance: the balance, then the balance less the
// claims. With a balance of 10000, 7000 claimed and no allowance, a payment of 4000 passes the
// first and fails the second, as the patient owes 3000.
void checkPayment(Conn& c, Records& records, const Json& invoice, double amount, double allowance) {
    if (text(invoice, "status") == "VOID")
        throw HttpError::conflict("This invoice was voided.", "INVOICE_VOID");
    Json inv = invoice;
    settle(inv);
    const double balance = inv["balance"].get<double>();
    if (amount > balance + allowance + 0.005)
        throw HttpError::badRequest(
            "The payment is more than the balance due (UGX " + ugx(balance) + ").", "OVERPAYMENT");
    // The schemes' parts that claims bill are the schemes' to pay, never the patient's.
    const Claimed claimed = claimedOf(c, records, inv);
    if (!claimed.claim)
        return;
    const double due = round2(std::max(0.0, balance - claimed.amount));
    if (amount > due + allowance + 0.005)
        throw HttpError::conflict(claimSentence(*claimed.claim) + " (UGX " + ugx(claimed.amount) +
                                      "): the patient owes UGX " + ugx(due) + " of this invoice.",
                                  "INVOICE_CLAIMED");
}

// Adds the payment to the caller's invoice and returns the payment entry. The invoice itself is
// not written here: the caller has to store it in the same transaction, or the audit entry would
// stand without its payment.
Json takePayment(Tx& tx, Records& records, Json& invoice, const Payment& payment) {
    checkPayment(tx, records, invoice, payment.amount, payment.allowance);
    if (!invoice["payments"].is_array())
        invoice["payments"] = Json::array();
    const std::string now = nowIso();
    // Drawn apart, after every check, as registrations draw theirs: the counter's row is then
    // not held for the rest of the payment's transaction, which made every payment of the clinic
    // wait on the one before. Only a payment whose write fails after this point leaves its
    // number unused.
    Json entry = {
        {"id", crypto::uuid()},
        {"receiptNo", "RCT-" + pat::padded(pat::nextNumberApart(records.db(), "receipt"), 6)},
        {"amount", payment.amount},
        {"method", payment.method},
        {"reference", Json()}};
    // The caller's keys may replace the defaults above, such as the null reference. Who received
    // the payment and when are set after them, so these keys cannot change that.
    for (auto it = payment.keys.begin(); it != payment.keys.end(); ++it)
        entry[it.key()] = it.value();
    entry["receivedBy"] = payment.by;
    entry["receivedByUserId"] = payment.byUserId.empty() ? Json() : Json(payment.byUserId);
    entry["receivedAt"] = now;
    entry["createdAt"] = now;
    invoice["payments"].push_back(entry);
    // A payment taken on an invoice has its own audit entry, found under "payment".
    Json after = entry;
    after["invoiceId"] = invoice.value("id", Json());
    after["invoiceNumber"] = invoice.value("invoiceNumber", Json());
    audit::Entry e{.action = "CREATED",
                   .entity = "payment",
                   .entityId = text(entry, "id"),
                   .after = std::move(after),
                   .siteId = text(invoice, "siteId")};
    if (payment.actor)
        e.actor = *payment.actor;
    // Written through the payment's transaction, so the audit entry is kept or rolled back with
    // it.
    audit::write(tx, e);
    // Runs after the payment is added, so the caller gets the new balance and status ready to
    // store.
    settle(invoice);
    return entry;
}

} // namespace svc::invoices
