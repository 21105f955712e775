// The invoice record as every module that charges a patient reads and writes it: items and
// payments are kept inside the invoice, and the totals and status follow from them.
#pragma once

#include "core/module.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace svc::invoices {

// Totals, balance and status from the live items and the payments.
void settle(Json& inv);

// A new, empty invoice of the patient (not stored).
Json newInvoice(Tx& tx, const Json& patient);

// The stored invoice, or 404.
Json requireInvoice(Conn& c, Records& records, const std::string& id);

// The invoice holding the line, or 404.
Json invoiceOfItem(Conn& c, Records& records, const std::string& itemId);

// A line as stored: quantity × price in `amount`, ACTIVE; `extra` keys are added to it
// (source, references to the record it charges for).
Json makeLine(const std::string& description, double unitPrice, long long quantity,
              const std::string& addedBy, const Json& extra = Json::object());

// Adds the lines to the stored invoice and settles it; a voided invoice is refused (409).
Json appendLines(Tx& tx, Records& records, const std::string& invoiceId,
                 const std::vector<Json>& lines);

// The first invoice of the visit that is neither voided nor paid.
std::optional<Json> openInvoiceOfVisit(Conn& c, Records& records, const std::string& visitId);

// A new invoice for the visit's patient, carrying the visit's code, type and site (stored).
Json createForVisit(Tx& tx, Records& records, const Json& visit, const Caller& by);

// What the visit holds that is on no invoice yet: prescriptions not billed (or billed before
// the visit had an invoice) and priced scans not added to one.
int unbilledCharges(Conn& c, Records& records, const std::string& visitId);

// Adds to a visit record, for the cashier's list, `hasOpenInvoice` (an invoice neither paid
// nor voided) and `unbilledCharges`.
void addBillingState(Conn& c, Records& records, Json& visit);

// Every change of an invoice's lines goes through the functions below: each resettles the
// invoice and refuses (409) a voided one, and a change after which more would be paid than the
// new total ("Refund the payment first") or than its payers' portions add up to. While a claim
// that is not rejected holds the invoice (`claimOf`), its lines are neither taken off, corrected,
// cut nor voided (409 INVOICE_CLAIMED).

// Modules whose records lines charge for (a scan, a prescription) hear when such a line
// leaves its invoice (taken off, voided, or the invoice voided), inside the same transaction,
// so that the record no longer counts as charged. Registered once, at start.
using LineGone = std::function<void(Tx& tx, Records& records, const Json& line)>;
void onLineGone(LineGone listener);
// Tells every listener about each live line of the invoice (it is being voided).
void invoiceGone(Tx& tx, Records& records, const Json& invoice);

// Modules that keep what an invoice's payment waits on (an online order) hear when the invoice
// is opened, before it is read and outside any transaction. Registered once, at start.
using InvoiceOpened = std::function<void(ClinicContext& clinic, const std::string& invoiceId)>;
void onInvoiceOpened(InvoiceOpened listener);
void invoiceOpened(ClinicContext& clinic, const std::string& invoiceId);
// The module whose records wait for a visit's invoice (medicines marked billed while the visit
// had none) hears when createForVisit makes one, inside the same transaction, and puts them on
// it. Set once, at start.
using InvoiceMade =
    std::function<void(Tx& tx, Records& records, const Json& invoice, const Caller& by)>;
void onInvoiceMade(InvoiceMade listener);

// Takes the line off the named invoice (kept in `removedItems`); nothing changes when the
// line is no longer on it. Refused as removeLine by the line's id is.
Json removeLine(Tx& tx, Records& records, const std::string& invoiceId, const std::string& lineId,
                const Caller* by = nullptr);

// Takes an unpaid line out of its invoice (kept in `removedItems`): 409 on a paid invoice too.
Json removeLine(Tx& tx, Records& records, const std::string& itemId, const Caller& by);

// Corrects a line's description, quantity, unit price or notes (texts as typed, checked) and
// resettles its invoice: 409 on a paid or voided one. Gives {before, after} of the fields.
Json correctLine(Tx& tx, Records& records, const std::string& itemId, const Json& fields);

// Lowers a line's quantity under an approval; `entry` (reason, approver, by, at) joins the
// line's `reductions` with the quantities from and to.
Json reduceLine(Tx& tx, Records& records, const std::string& itemId, long long quantity,
                Json entry);

// Voids a line under an approval: it stays on the invoice, VOID, with the keys of `marks`.
Json voidLine(Tx& tx, Records& records, const std::string& itemId, const Json& marks);

// The invoice as another record embeds it (a visit's billing tab): its number, status, totals
// and lines, each line with its total and the part of it the payments cover, in order; not
// the payments themselves or the lines taken off.
Json invoiceView(const Json& inv);

// The claim, not rejected, that holds the invoice's scheme portion; none when no claim does.
std::optional<Json> claimOf(Conn& c, Records& records, const Json& invoice);

// What the claims that are not rejected bill the schemes of the invoice, and the first of them.
struct Claimed {
    double amount = 0;
    std::optional<Json> claim;
};
Claimed claimedOf(Conn& c, Records& records, const Json& invoice);

// "Claim CLM-000004 (APPROVED) holds this invoice's scheme portion".
std::string claimSentence(const Json& claim);

// Refuses (409 INVOICE_CLAIMED, the claim's sentence followed by `what`) while a claim that is
// not rejected holds the invoice. The store asks it of every removal of an invoice and of every
// change of its visit or patient (registered on the collection), whichever road makes it.
void requireUnclaimed(Conn& c, Records& records, const Json& invoice, const std::string& what);

// ---- Payments ----

// What the patient's side (the desk, the wallet, the patient's accounts) may still pay of the
// invoice: its balance, less the scheme parts that claims not rejected bill.
double patientDue(Conn& c, Records& records, Json invoice);

// A payment the way every road takes one: the amount, the method and what else the entry
// carries (reference, accountId, notes), and who took it.
struct Payment {
    double amount = 0;
    std::string method{};
    Json keys = Json::object();
    std::string by{};
    std::string byUserId{};
    // Over the balance let through (an account's cent).
    double allowance = 0;
    // Whom the audit entry names when no request's caller took it (a confirmed online order).
    const Caller* actor = nullptr;
};

// Refuses the payment before anything is written: 409 on a voided invoice, 400 OVERPAYMENT
// above the balance due, 409 INVOICE_CLAIMED above what the patient owes beside the claims.
void checkPayment(Conn& c, Records& records, const Json& invoice, double amount,
                  double allowance = 0);

// Checks the payment, then adds it to the invoice with its receipt number and its `payment`
// audit entry, and settles the invoice; the caller stores the invoice. Gives the entry.
Json takePayment(Tx& tx, Records& records, Json& invoice, const Payment& payment);

} // namespace svc::invoices
