// Invoices with their items and payments, the cash receipt, insurers, and the group accounts
// a patient belongs to with their ledger and the payment of an invoice from them.
#include "access/people_store.h"
#include "access/role_groups.h"
#include "access/roles_matrix.h"
#include "core/audit.h"
#include "core/crypto.h"
#include "core/module.h"
#include "modules/billing/billing_accounts.h"
#include "modules/billing/billing_fees.h"
#include "modules/billing/desk_payment.h"
#include "modules/billing/invoice_store.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace svc {
namespace {

using invoices::invoiceOfItem;
using invoices::newInvoice;
using invoices::requireInvoice;
using invoices::settle;

// Formats the absolute value and puts the sign back at the end, so the grouping only sees digits.
// 1234567.5 with decimals gives "1,234,567.50", and -2500 without gives "-2,500".
std::string amountText(double v, bool decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, decimals ? "%.2f" : "%.0f", std::fabs(v));
    std::string digits = buf;
    const auto dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    std::string out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: in "1234567"
        // that is before index 1, with six digits left, and before index 4, with three left.
        if (i > 0 && (whole.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(whole[i]);
    }
    if (dot != std::string::npos)
        out += digits.substr(dot);
    return (v < 0 ? "-" : "") + out;
}

// The stored record, or 404 with the given sentence.
Json required(Conn& c, Records& records, const char* collection, const std::string& id,
              const char* missing) {
    auto doc = records.get(c, collection, id);
    if (!doc)
        throw HttpError::notFound(missing);
    return *doc;
}

// Gives the account routes one wording and one 404 for an id that does not exist.
Json requireAccount(Conn& c, Records& records, const std::string& id) {
    return required(c, records, "group-accounts", id, "The group account was not found.");
}

// An invoice outside a visit (a visit's own goes through createForVisit).
Json createInvoice(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json p = pat::requirePatient(tx, clinic.records, text(body, "patientId"));
        // newInvoice only builds the document; it becomes a record with the create below, after
        // the creator and the appointment have been added.
        Json doc = newInvoice(tx, p);
        doc["createdBy"] = req.user().name;
        // A remote consultation's invoice names its appointment: its payment opens the session.
        if (!isBlank(body, "appointmentId"))
            doc["appointmentId"] = text(body, "appointmentId");
        return clinic.records.create(tx, "invoices", doc, &req.user());
    });
}

// Text, price and quantity are checked before the transaction opens, so a malformed request takes
// no write at all. The invoice and its visit are checked inside it, where their state is the one
// the new line is added to.
Json addItem(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string description = trim(text(body, "description"));
    if (description.empty())
        throw HttpError::badRequest("Enter what the charge is for.", "MISSING_FIELDS");
    const double price = positiveAmount(body.value("unitPrice", Json()), "The price");
    long long qty = 1;
    if (body.contains("quantity")) {
        // An absent quantity means 1. A sent one must be whole and from 1 to 100000: 3 passes, 2.5
        // and 0 are refused. These checks come before the cast, so the conversion to an integer
        // loses nothing.
        const auto q = amountOf(body["quantity"]);
        if (!q || *q < 1 || *q != std::floor(*q) || *q > 100000)
            throw HttpError::badRequest("The quantity must be a whole number of 1 or more.",
                                        "INVALID_FIELD");
        qty = static_cast<long long>(*q);
    }
    return clinic.db.write([&](Tx& tx) {
        // A closed visit takes no new charge; its bill is settled as it stands.
        const Json inv = requireInvoice(tx, clinic.records, req.param("id"));
        if (!isBlank(inv, "visitId")) {
            auto v = clinic.records.get(tx, "visits", text(inv, "visitId"));
            // Only a visit that is found and CLOSED blocks the charge; an invoice whose visit
            // record is gone can still take lines.
            if (v && text(*v, "status") == "CLOSED")
                throw HttpError::conflict("This visit is closed: nothing new can be added to it.",
                                          "VISIT_CLOSED");
        }
        // A catalogue service stays named on its line, whatever the description says.
        Json extra = Json::object();
        if (!isBlank(body, "serviceId"))
            extra = {{"serviceId", text(body, "serviceId")},
                     {"serviceName", body.value("serviceName", Json())}};
        return invoices::appendLines(
            tx, clinic.records, req.param("id"),
            {invoices::makeLine(description, price, qty, req.user().name, extra)});
    });
}

// A cashier may take up to this much in one payment; more waits for an accountant.
constexpr double kCashierLimit = 2000000;

// The half cent of tolerance keeps binary rounding from refusing exactly 2,000,000. Only the
// CASHIER role is limited. Both recordPayment and walletPay call this before they open their
// transaction.
void checkCashierLimit(const Request& req, double amount) {
    if (req.user().role == "CASHIER" && amount > kCashierLimit + 0.005)
        throw HttpError{403, "REQUIRES_APPROVAL",
                        "A payment above UGX 2,000,000 needs an accountant's approval."};
}

} // namespace

// The desk's own path for a payment that did not come through a desk request (a confirmed
// online order): the one payment path of the invoice store, stored.
Json billing::takePayment(Tx& tx, ClinicContext& clinic, const std::string& invoiceId,
                          const DeskPayment& payment, const Caller& by) {
    Json inv = requireInvoice(tx, clinic.records, invoiceId);
    // The caller's extra keys are laid over the reference, so an extra key of the same name
    // replaces it.
    Json keys = {{"reference", payment.reference}};
    for (const auto& [k, v] : payment.extra.items())
        keys[k] = v;
    // The store works on inv in place; the update that follows is what saves the new payment and
    // totals.
    invoices::takePayment(tx, clinic.records, inv,
                          {.amount = payment.amount,
                           .method = payment.method,
                           .keys = std::move(keys),
                           .by = by.name,
                           .byUserId = by.userId,
                           .actor = &by});
    return clinic.records.update(tx, "invoices", invoiceId, inv);
}

namespace {

// The desk's payment path: the method and the cashier's limit are settled first, then the invoice
// is loaded, paid and saved in one transaction, so two payments at once cannot both start from the
// same stored balance.
Json recordPayment(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const double amount = positiveAmount(body.value("amount", Json()), "The amount");
    std::string method = trim(text(body, "method"));
    // A request that names no method is taken as cash.
    if (method.empty())
        method = "CASH";
    static const std::set<std::string> methods = {
        "CASH", "MOMO_MANUAL", "CARD_MANUAL", "BANK", "CHEQUE", "MPESA", "CARD", "USD_CASH"};
    // WALLET gets a refusal of its own because money taken here would leave the wallet untouched;
    // walletPay is the path that also lowers the wallet's balance and writes its ledger.
    if (method == "WALLET")
        throw HttpError::badRequest("Pay from the patient's wallet with the wallet payment.",
                                    "INVALID_FIELD");
    if (!methods.count(method))
        throw HttpError::badRequest("The payment method is not known.", "INVALID_FIELD");
    checkCashierLimit(req, amount);
    return clinic.db.write([&](Tx& tx) {
        Json inv = requireInvoice(tx, clinic.records, req.param("id"));
        invoices::takePayment(tx, clinic.records, inv,
                              {.amount = amount,
                               .method = method,
                               .keys = {{"reference", body.value("reference", Json())}},
                               .by = req.user().name,
                               .byUserId = req.user().userId});
        return clinic.records.update(tx, "invoices", req.param("id"), inv);
    });
}

// Builds the page from the invoice as stored, in one read. The lines and totals are the whole
// invoice's, while the number, date, method and receiver come from the last payment in the list.
Response receipt(Request& req) {
    ClinicContext& clinic = req.clinic();
    Json inv =
        clinic.db.read([&](Conn& c) { return requireInvoice(c, clinic.records, req.param("id")); });
    auto payments = objects(inv, "payments");
    // This check must come first, since back() on an empty list is undefined.
    if (payments.empty())
        throw HttpError::conflict("No payment has been recorded on this invoice yet.",
                                  "NO_PAYMENT");
    const Json& last = payments.back();
    // Stored texts pass through pat::html before they join the page, because names and
    // descriptions are typed by people and may hold characters that mean something in HTML.
    std::string h = "<html><head><meta charset=\"utf-8\"><title>Receipt " +
                    pat::html(text(last, "receiptNo")) +
                    "</title></head><body style=\"font-family:sans-serif;font-size:12px\">"
                    "<h2>Cash Receipt</h2><p>Receipt No: " +
                    pat::html(text(last, "receiptNo")) +
                    "<br>Invoice: " + pat::html(text(inv, "invoiceNumber")) +
                    "<br>Patient: " + pat::html(text(inv, "patientName")) + " (" +
                    pat::html(text(inv, "patientCode")) +
                    ")<br>Date: " + pat::html(localDayOf(text(last, "createdAt"))) +
                    "</p><table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
                    "style=\"border-collapse:collapse;width:100%\"><tr><th>Item</th><th>Qty</th>"
                    "<th>Unit Price</th><th>Discount</th><th>Amount</th></tr>";
    for (const auto& i : objects(inv, "items")) {
        // Voided lines are left off, so the rows shown are those that still count.
        if (text(i, "status") == "VOID")
            continue;
        h += "<tr><td>" + pat::html(text(i, "description")) + "</td><td>" +
             pat::html(text(i, "quantity")) + "</td><td>" +
             amountText(amountOf(i.value("unitPrice", Json(0))).value_or(0), true) +
             "</td><td>0.00</td><td>" +
             amountText(amountOf(i.value("amount", Json(0))).value_or(0), true) + "</td></tr>";
    }
    // These are the stored totals, not sums over the rows above. They are shown without decimals,
    // while each line shows two.
    h += "</table><p>Total: UGX " + amountText(inv.value("totalAmount", 0.0), false) +
         "<br>Paid: UGX " + amountText(inv.value("totalPaid", 0.0), false) + "<br>Balance: UGX " +
         amountText(inv.value("balance", 0.0), false) +
         "<br>Method: " + pat::html(text(last, "method")) +
         "<br>Received by: " + pat::html(text(last, "receivedBy")) + "</p></body></html>";
    return Response::raw(h, "text/html; charset=utf-8");
}

// Asks the same access rule a route would use, so a handler open to more roles can decide how much
// of its answer each may see.
bool maySee(const Request& req, const char* section) {
    return roles::allow(req.user(), RouteAccess::inSection(section), req);
}

// The profile's billing tab is shown to every role: without the billing section a role
// gets only what a row of it shows.
Json invoiceRow(const Json& inv) {
    Json row = Json::object();
    // A list of what may be shown, not of what is hidden: a field added to invoices later stays
    // out of this row until it is named here. Keys the invoice lacks are left out, not sent as
    // null.
    for (const char* key : {"id", "invoiceNumber", "status", "visitCode", "totalAmount",
                            "totalPaid", "balance", "createdAt"})
        if (inv.contains(key))
            row[key] = inv[key];
    return row;
}

// The route is open to the patients section, so the billing right is asked here once and decides
// the shape of each row.
Json patientInvoices(Request& req) {
    ClinicContext& clinic = req.clinic();
    const bool billing = maySee(req, "billing");
    return clinic.db.read([&](Conn& c) {
        // An unknown patient gives a refusal instead of an empty list.
        pat::requirePatient(c, clinic.records, req.param("id"));
        Json data = Json::array();
        for (auto& inv : listWhere(c, clinic.records, "invoices", "patientId", req.param("id"))) {
            // Lines and payments are dropped for both kinds of reader; the full invoice comes from
            // invoiceDetail.
            inv.erase("items");
            inv.erase("payments");
            data.push_back(billing ? inv : invoiceRow(inv));
        }
        return Json{{"data", data}};
    });
}

// memberPatientIds holds a list, and the filter matches an account when the patient is one of its
// members. The patient is not looked up first, so an unknown id gives an empty list.
Json accountsOfPatient(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        Json data = Json::array();
        for (auto& g :
             listWhere(c, clinic.records, "group-accounts", "memberPatientIds", req.param("id")))
            data.push_back(g);
        return Json{{"data", data}};
    });
}

// The entries of an account's or a wallet's ledger, newest first.
Json ledger(Conn& c, Records& records, const char* collection, const char* field,
            const std::string& id) {
    // Shared by group accounts, keyed by accountId, and wallets, keyed by patientId. It does not
    // check that the owner exists; the callers do that before.
    Json data = Json::array();
    for (auto& t : listWhere(c, records, collection, field, id))
        data.push_back(t);
    return Json{{"data", data}};
}

Json transactions(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // Without this an unknown account would look like one that has no entries yet.
        requireAccount(c, clinic.records, req.param("id"));
        return ledger(c, clinic.records, "group-account-transactions", "accountId",
                      req.param("id"));
    });
}

// Every group account but the antenatal ones, by name; a site chosen keeps that site's and
// those held for all sites.
Json listAccounts(Request& req) {
    ClinicContext& clinic = req.clinic();
    // Both spellings of the query key are accepted, and site_id wins when both are sent.
    const std::string site =
        trim(req.queryValue("site_id").value_or(req.queryValue("siteId").value_or("")));
    return clinic.db.read([&](Conn& c) {
        ListQuery q;
        if (!site.empty()) {
            q.equals["siteId"] = site;
            q.orBlank = {"siteId"};
        }
        Json data = Json::array();
        for (auto& a : listAll(c, clinic.records, "group-accounts", q)) {
            // Antenatal accounts have their own list.
            if (accounts::antenatal(a))
                continue;
            // The status is filled in on the copy that is sent; the stored account stays as it is.
            if (isBlank(a, "status"))
                a["status"] = "ACTIVE";
            data.push_back(std::move(a));
        }
        return Json{{"data", data}};
    });
}

// A family, corporate or other account that its member patients' bills can be charged to.
Json openAccount(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string name = trim(fieldText(body, "name"));
    if (name.empty())
        throw HttpError::badRequest("Enter the account's name.", "MISSING_FIELDS");
    if (trim(fieldText(body, "ownerName")).empty())
        throw HttpError::badRequest("Enter the account owner's name.", "MISSING_FIELDS");
    std::string type = trim(text(body, "type"));
    if (type.empty())
        type = "FAMILY";
    static const std::set<std::string> types = {"FAMILY", "CORPORATE", "NGO", "GOVERNMENT",
                                                "OTHER"};
    if (!types.count(type))
        throw HttpError::badRequest("The account type is not known.", "INVALID_FIELD");
    // No credit limit means 0, so the account can spend only what was paid in. typedAmount also
    // accepts a text such as "1,000,000".
    double limit = 0;
    if (!isBlank(body, "creditLimit")) {
        const auto v = fees::typedAmount(body["creditLimit"]);
        if (!v || *v < 0 || *v > 1e12)
            throw HttpError::badRequest("The credit limit must be a number of 0 or more.",
                                        "INVALID_AMOUNT");
        limit = round2(*v);
    }
    // A new account starts empty, active and without members: the balance moves through deposits
    // and charges, and members come in through addMember.
    Json doc = {{"name", name}, {"type", type},         {"status", "ACTIVE"},
                {"balance", 0}, {"creditLimit", limit}, {"memberPatientIds", Json::array()}};
    // A blank optional text is stored as null, so it reads as not given.
    for (const char* key : {"ownerName", "ownerPhone", "ownerEmail", "notes"})
        doc[key] = isBlank(body, key) ? Json() : Json(trim(text(body, key)));
    return clinic.db.write([&](Tx& tx) {
        // The number is drawn in the same transaction that creates the account, so the two stand
        // or fall together. It is padded to five places: 42 gives GA-00042.
        doc["accountNo"] = "GA-" + pat::padded(pat::nextNumber(tx, "group-account"), 5);
        return clinic.records.create(tx, "group-accounts", doc, &req.user());
    });
}

// Membership is kept twice: memberPatientIds, a plain list of ids that the filter and the charge
// check read, and members, with the name, code and day of joining for display. Whoever changes one
// must change the other.
Json addMember(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json acc = requireAccount(tx, clinic.records, req.param("id"));
        Json p = pat::requirePatient(tx, clinic.records, fieldText(body, "patientId"));
        Json members = acc.value("memberPatientIds", Json::array());
        // Joining twice is a conflict, so an id stands in the list once and memberCount stays
        // right.
        if (std::find(members.begin(), members.end(), p["id"]) != members.end())
            throw HttpError::conflict(pat::fullName(p) + " is already a member of this account.",
                                      "ALREADY_MEMBER");
        members.push_back(p["id"]);
        Json list = acc.value("members", Json::array());
        list.push_back({{"patientId", p["id"]},
                        {"patientName", pat::fullName(p)},
                        {"patientCode", p.value("patientCode", Json())},
                        {"addedAt", nowIso()}});
        // Both lists and the count go into one update, so they cannot drift apart if something
        // fails on the way.
        return clinic.records.update(
            tx, "group-accounts", text(acc, "id"),
            {{"memberPatientIds", members}, {"members", list}, {"memberCount", members.size()}});
    });
}

// Amount and method are read before the transaction, the account's status inside it. Only CLOSED
// is refused, and depositInto then does the posting.
Json deposit(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const double amount = positiveAmount(body.value("amount", Json()), "The amount");
    const std::string method = accounts::depositMethod(body, "method");
    return clinic.db.write([&](Tx& tx) {
        Json acc = requireAccount(tx, clinic.records, req.param("id"));
        // A suspended account takes no charges but still takes money in.
        if (text(acc, "status") == "CLOSED")
            throw HttpError::conflict(text(acc, "name") + " is CLOSED.", "ACCOUNT_CLOSED");
        return accounts::depositInto(
            tx, clinic.records, acc, amount, method,
            isBlank(body, "reference") ? Json() : Json(text(body, "reference")),
            isBlank(body, "notes") ? Json() : Json(text(body, "notes")), req.user());
    });
}

// Pays one invoice from one or more group accounts of the patient, all or nothing.
Json chargeAllocations(Request& req, const std::string& invoiceId,
                       const std::vector<Json>& allocations) {
    // Both chargeSplit and chargeAccount end here, so one account and several follow the same
    // rules. Accounts are debited as the loop goes and the sum is checked only afterwards, which
    // works because a throw anywhere rolls the whole transaction back.
    ClinicContext& clinic = req.clinic();
    if (allocations.empty())
        throw HttpError::badRequest("Allocate an amount to at least one account.",
                                    "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        Json inv = requireInvoice(tx, clinic.records, invoiceId);
        if (text(inv, "status") == "VOID" || text(inv, "status") == "PAID")
            throw HttpError::conflict("This invoice is not open for payment.", "INVOICE_CLOSED");
        // The totals are worked out afresh before the balance is read, so the check does not rest
        // on an old stored figure.
        settle(inv);
        // Taken before the first allocation: inv changes with each payment below, and the final
        // check needs what was due at the start.
        const double due = inv["balance"].get<double>();
        const std::string patientId = text(inv, "patientId");
        // The sum is kept in whole cents, because adding many doubles could drift by more than the
        // one cent allowed.
        long long sumCents = 0;
        Json posted = Json::array();
        for (const auto& a : allocations) {
            const double amount = positiveAmount(a.value("amount", Json()), "Each amount");
            // The account is read anew for each allocation. If the same account appears twice, the
            // second pass sees the balance the first one left and cannot spend it again.
            auto acc = clinic.records.get(tx, "group-accounts", text(a, "accountId"));
            if (!acc)
                throw HttpError::badRequest("The group account was not found.", "NOT_FOUND");
            // The account must list the invoice's patient as a member; without this a bill could
            // be charged to somebody else's account.
            const auto members = acc->value("memberPatientIds", Json::array());
            if (std::find(members.begin(), members.end(), Json(patientId)) == members.end())
                throw HttpError::badRequest(
                    text(*acc, "name") + " is not an account of this patient.", "NOT_MEMBER");
            // The allocation's own note is kept as sent; only an antenatal account with a blank
            // note gets one written for it below.
            Json notes = a.value("notes", Json());
            if (accounts::antenatal(*acc)) {
                // It pays for the covered tests and medicines of its own mother, no more.
                const accounts::Covered covered =
                    accounts::coveredOf(tx, clinic.records, *acc, inv);
                // The refusal has two wordings: one for when nothing covered is left to pay, and
                // one that names the amount still covered and its items.
                if (amount > covered.amount + 0.005)
                    throw HttpError::badRequest(
                        covered.amount <= 0.005
                            ? text(*acc, "name") +
                                  " pays only for the package's covered items on the mother's "
                                  "invoices, and this invoice has none left to pay."
                            : text(*acc, "name") + " can pay only UGX " +
                                  amountText(covered.amount, false) +
                                  " of this invoice, for its covered items (" + covered.names +
                                  ").",
                        "ANC_ACCOUNT");
                if (isBlank(a, "notes"))
                    notes = "Covered: " + covered.names;
            }
            // SUSPENDED and CLOSED both stop a charge, unlike a deposit, which only CLOSED stops.
            if (text(*acc, "status") == "SUSPENDED" || text(*acc, "status") == "CLOSED")
                throw HttpError::conflict(text(*acc, "name") + " is " + text(*acc, "status") + ".",
                                          "ACCOUNT_CLOSED");
            const double balance = amountOf(acc->value("balance", Json(0))).value_or(0);
            const double limit = amountOf(acc->value("creditLimit", Json(0))).value_or(0);
            // An account can spend its balance plus its credit limit. With a balance of 30,000 and
            // a limit of 50,000 there is 80,000 available, so a charge of 60,000 passes and leaves
            // -30,000. The half cent absorbs binary rounding.
            if (amount > balance + limit + 0.005)
                throw HttpError::badRequest(text(*acc, "name") + " has only UGX " +
                                                amountText(balance + limit, false) + " available.",
                                            "INSUFFICIENT_FUNDS");
            const double after = round2(balance - amount);
            clinic.records.update(tx, "group-accounts", text(*acc, "id"), {{"balance", after}});
            // The ledger entry carries the negative amount and the balance after it, so the
            // account's history can be followed entry by entry. It is written in the same
            // transaction as the new balance.
            clinic.records.create(tx, "group-account-transactions",
                                  {{"accountId", (*acc)["id"]},
                                   {"type", "CHARGE"},
                                   {"amount", -amount},
                                   {"balanceAfter", after},
                                   {"invoiceId", inv["id"]},
                                   {"invoiceNumber", inv.value("invoiceNumber", Json())},
                                   {"patientId", patientId},
                                   {"patientName", inv.value("patientName", Json())},
                                   {"reference", inv.value("invoiceNumber", Json())},
                                   {"notes", notes},
                                   {"performerName", req.user().name}},
                                  &req.user());
            // A cent over the balance is let through here; the sum is checked below.
            invoices::takePayment(tx, clinic.records, inv,
                                  {.amount = amount,
                                   .method = "GROUP_ACCOUNT",
                                   .keys = {{"accountId", (*acc)["id"]}},
                                   .by = req.user().name,
                                   .byUserId = req.user().userId,
                                   .allowance = 0.01});
            // Each amount is rounded to cents before it is added: 1,500.25 adds 150025.
            sumCents += std::llround(amount * 100);
            posted.push_back({{"accountId", (*acc)["id"]}, {"amount", amount}});
        }
        // A cent over the balance is let through, compared in whole cents: 100,000.01 passes
        // a balance of 100,000 and 100,000.02 does not.
        if (sumCents > std::llround(due * 100) + 1)
            throw HttpError::badRequest("The amounts are more than the balance due.",
                                        "OVERPAYMENT");
        // Brings the totals in line with all the payments just added, and the single save below
        // stores them together.
        settle(inv);
        Json saved = clinic.records.update(tx, "invoices", text(inv, "id"), inv);
        return Json{{"ok", true}, {"invoice", saved}, {"allocations", posted}};
    });
}

// Takes the allocations as a list from the body. An absent list comes through as empty and is
// refused in chargeAllocations.
Json chargeSplit(Request& req) {
    const Json body = req.jsonObject();
    return chargeAllocations(req, text(body, "invoiceId"), objects(body, "allocations"));
}

// One account pays part or all of an invoice, under the same rules as a split.
Json chargeAccount(Request& req) {
    const Json body = req.jsonObject();
    // The account comes from the path and not from the body, so the body only needs the invoice,
    // the amount and perhaps a note.
    Json one = {{"accountId", req.param("id")}, {"amount", body.value("amount", Json())}};
    // The key is copied only when it was sent, so chargeAllocations can tell a missing note from a
    // given one.
    if (body.contains("notes"))
        one["notes"] = body["notes"];
    return chargeAllocations(req, text(body, "invoiceId"), {one});
}

// Billing accounts that registration offers: the group accounts, pooled, and the payers of
// custom fees.
// Registration (the patients section) offers them by name and number only.
Json customFeeAccounts(Request& req) {
    // The route is open to users of any role, so the right is decided here: either section lets
    // the caller in, and billing alone adds ids and counts.
    ClinicContext& clinic = req.clinic();
    const bool billing = maySee(req, "billing");
    if (!billing && !maySee(req, "patients"))
        throw HttpError::forbidden("Your role does not allow this. Ask an administrator for "
                                   "access.");
    return clinic.db.read([&](Conn& c) {
        Json data = Json::array();
        for (auto& g : clinic.records.list(c, "group-accounts", ListQuery{}).items) {
            if (accounts::antenatal(g))
                continue;
            // Group accounts carry an item_count of 0 so that their rows have the same shape as
            // the payers' rows that follow.
            if (billing)
                data.push_back({{"id", g["id"]},
                                {"name", g.value("name", Json(""))},
                                {"account_no", g.value("accountNo", Json())},
                                {"source_type", "GROUP_ACCOUNT"},
                                {"item_count", 0}});
            else
                data.push_back({{"name", g.value("name", Json(""))},
                                {"account_no", g.value("accountNo", Json())},
                                {"source_type", "GROUP_ACCOUNT"}});
        }
        // Then the payers that have custom fees, with how many.
        const std::string site =
            trim(req.queryValue("siteId").value_or(req.queryValue("site_id").value_or("")));
        // The rows come ready made from the fees code; for a reader without the billing section
        // only the count has to be taken off.
        for (auto& f : fees::payers(c, clinic.records, site)) {
            if (!billing)
                f.erase("item_count");
            data.push_back(std::move(f));
        }
        return Json{{"data", data}};
    });
}

// ---- The billing desk: the invoice list, the invoice as the workspace reads it, voids, the
// patient's wallet, payment approvals and the dollar rate ----

bool hasRole(const Request& req, const std::vector<std::string>& roles) {
    return std::find(roles.begin(), roles.end(), req.user().role) != roles.end();
}

// Narrows a route that is open to the whole billing section down to certain roles. The text passed
// in completes the sentence: "void invoices" gives "Your role may not void invoices."
void requireRole(const Request& req, const std::vector<std::string>& roles, const char* what) {
    if (!hasRole(req, roles))
        throw HttpError::forbidden(std::string("Your role may not ") + what + ".", "FORBIDDEN");
}

// A missing patient gives null, not an object of blanks. The patient's own code comes first, and
// the invoice's copy stands in when the record has none.
Json patientBrief(const Json* p, const Json& inv) {
    if (!p)
        return Json();
    return {{"id", (*p)["id"]},
            {"firstName", p->value("firstName", Json(""))},
            {"lastName", p->value("lastName", Json(""))},
            {"patientCode", p->value("patientCode", inv.value("patientCode", Json()))}};
}

// Lines as the workspace reads them: stored items keep `amount`; the line total and the payer
// follow from it. Payments say when the money came in.
void withLineKeys(Json& inv) {
    // Only fills in what is absent, so a stored lineTotal, payerType or receivedAt is kept. It
    // changes the copy in hand, and invoiceDetail sends that copy without saving it.
    if (inv.contains("items") && inv["items"].is_array())
        for (auto& i : inv["items"]) {
            if (!i.is_object())
                continue;
            if (!i.contains("lineTotal"))
                i["lineTotal"] = i.value("amount", Json(0));
            if (isBlank(i, "payerType"))
                i["payerType"] = "PATIENT";
        }
    if (inv.contains("payments") && inv["payments"].is_array())
        for (auto& p : inv["payments"])
            if (p.is_object() && isBlank(p, "receivedAt"))
                p["receivedAt"] = p.value("createdAt", Json());
}

// A site's invoices (every site's when none) raised on the local days given, newest first,
// as the list shows them: without items and payments, with the patient's brief and the visit's
// type and code when the invoice lacks them. The database selects and shapes the rows from the
// stored creation time, so a month of a busy site is answered without reading the others.
std::string invoiceListJson(Conn& c, const std::string& site, const std::string& from,
                            const std::string& to) {
    // The SQL is put together from the dialect's pieces, so this function does not write any
    // database's own JSON syntax itself. r is the invoice, p its patient and v its visit, all
    // three rows of the same records table.
    const Dialect& d = c.dialect();
    const std::string r = d.doc("r"), p = d.doc("p"), v = d.doc("v");
    // The names fall back to an empty text, and the code falls back from the patient's to the one
    // kept on the invoice.
    const std::string patient =
        d.object({{"id", "p.id"},
                  {"firstName", "coalesce(" + d.text(p, "firstName") + ", '')"},
                  {"lastName", "coalesce(" + d.text(p, "lastName") + ", '')"},
                  {"patientCode", "coalesce(" + d.json(p, "patientCode") + ", " +
                                      d.json(r, "patientCode") + ")"}});
    // The joins are left joins, so an invoice whose patient or visit is gone still gets its row.
    // nullif turns a blank visitType or visitCode into null, which lets coalesce go on to the
    // visit's value.
    std::string sql =
        "SELECT " +
        d.with(d.without(r, {"items", "payments"}),
               {{"patient",
                 "CASE WHEN p.id IS NULL THEN " + d.jsonNull() + " ELSE " + patient + " END"},
                {"visitType", "coalesce(nullif(" + d.text(r, "visitType") + ", ''), " +
                                  d.text(v, "visitType") + ")"},
                {"visitCode", "coalesce(nullif(" + d.text(r, "visitCode") + ", ''), " +
                                  d.text(v, "visitCode") + ")"}}) +
        " FROM records r LEFT JOIN records p ON p.collection = 'patients' AND p.id = " +
        d.text(r, "patientId") +
        " LEFT JOIN records v ON v.collection = 'visits' AND v.id = " + d.text(r, "visitId") +
        " WHERE r.collection = 'invoices'";
    // Values from the request are bound as parameters, in the same order as the question marks are
    // added below; a new condition must add both together.
    std::vector<Value> params;
    if (!site.empty()) {
        sql += " AND r.site_id = ?";
        params.emplace_back(site);
    }
    // The day the invoice was raised, in local time; both bounds count. Stored times are UTC
    // texts written alike, so they compare with the local days' first instants.
    if (!from.empty()) {
        sql += " AND r.created_at >= ?";
        params.emplace_back(localDayStartIso(from));
    }
    if (!to.empty()) {
        sql += " AND r.created_at < ?";
        // The upper bound is the first instant of the day after, and it is left out: with the 31st
        // as the last day, rows before the start of the 1st count, so the whole of the 31st is
        // included whatever the time of day.
        params.emplace_back(localDayStartIso(dayAfter(to)));
    }
    sql += " ORDER BY r.seq DESC";
    // Each row comes from the database as finished JSON text, so the reply is joined as text and
    // no invoice is parsed here. With no rows the result is {"data":[]}.
    std::string out = "{\"data\":[";
    bool first = true;
    c.each(sql, params, [&](const Row& row) {
        // The comma goes before every row but the first, so none is left over at the end.
        if (!first)
            out.push_back(',');
        first = false;
        out += row.text(0);
    });
    return out + "]}";
}

Response listInvoices(Request& req) {
    ClinicContext& clinic = req.clinic();
    std::string site = req.queryValue("site_id").value_or(req.queryValue("siteId").value_or(""));
    const std::string from = trim(req.queryValue("dateFrom").value_or(""));
    const std::string to = trim(req.queryValue("dateTo").value_or(""));
    // Both dates are checked here, before invoiceListJson turns them into instants. An empty one
    // is allowed and leaves that side open.
    for (const auto* d : {&from, &to})
        if (!d->empty() && !isDate(*d))
            throw HttpError::badRequest("Dates must be written as YYYY-MM-DD.", "INVALID_FIELD");
    return Response::rawJson(
        clinic.db.read([&](Conn& c) { return invoiceListJson(c, site, from, to); }));
}

// The invoice with its patient, visit and site; voided lines leave `items` for `voidedItems`.
Json invoiceDetail(Request& req) {
    ClinicContext& clinic = req.clinic();
    // Called before the read below opens, so that the reply is taken from the invoice as it stands
    // afterwards.
    invoices::invoiceOpened(clinic, req.param("id"));
    return clinic.db.read([&](Conn& c) {
        Json inv = requireInvoice(c, clinic.records, req.param("id"));
        withLineKeys(inv);
        Json live = Json::array(), voided = Json::array();
        // Each line goes to exactly one of the two lists and keeps its order within it. This
        // happens after withLineKeys, so voided lines have their filled-in keys too.
        for (const auto& i : objects(inv, "items"))
            (text(i, "status") == "VOID" ? voided : live).push_back(i);
        inv["items"] = live;
        inv["voidedItems"] = voided;
        auto p = clinic.records.get(c, "patients", text(inv, "patientId"));
        // The record is an optional, so it is passed as a pointer, and a patient that was not
        // found ends as null in the reply.
        inv["patient"] = patientBrief(p ? &*p : nullptr, inv);
        auto v = clinic.records.get(c, "visits", text(inv, "visitId"));
        inv["visit"] = v ? *v : Json();
        // An invoice without a site of its own takes the visit's for the name shown; the invoice's
        // siteId itself is not changed.
        std::string siteId = text(inv, "siteId");
        if (siteId.empty() && v)
            siteId = text(*v, "siteId");
        auto s = clinic.records.get(c, "sites", siteId);
        // A site that cannot be found gives an empty name, not an error, so the invoice can still
        // be opened.
        inv["siteName"] = s ? s->value("name", Json("")) : Json("");
        return inv;
    });
}

// An invoice for a visit: the visit's patient; a new one only when the others are paid or
// voided.
Json createForVisit(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string visitId = text(body, "visitId");
    return clinic.db.write([&](Tx& tx) {
        // The lock has to come before the check for an open invoice. Without it two requests for
        // the same visit could both find none and both create one.
        tx.lock("invoice-of-visit:" + visitId); // one open invoice a visit
        auto v = clinic.records.get(tx, "visits", visitId);
        if (!v)
            throw HttpError::badRequest("The visit was not found.", "NOT_FOUND");
        if (invoices::openInvoiceOfVisit(tx, clinic.records, visitId))
            throw HttpError::conflict("This visit already has an open invoice.", "INVOICE_EXISTS");
        // The caller may leave the patient out. One that is sent must be the visit's own, which
        // catches a form that was still showing somebody else.
        const std::string patientId =
            isBlank(body, "patientId") ? text(*v, "patientId") : text(body, "patientId");
        if (patientId != text(*v, "patientId"))
            throw HttpError::badRequest("The visit belongs to another patient.", "INVALID_FIELD");
        return invoices::createForVisit(tx, clinic.records, *v, req.user());
    });
}

// Voids the whole invoice. A reason is required, only DRAFT and ISSUED can be voided, and an
// invoice held by a claim cannot. All of it is checked before the first change is made.
Json voidInvoice(Request& req) {
    requireRole(req, groups::billingDesk(), "void invoices");
    const Json body = req.jsonObject();
    const std::string reason = trim(text(body, "reason"));
    if (reason.empty())
        throw HttpError::badRequest("Give a reason to void an invoice.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json inv = requireInvoice(tx, clinic.records, req.param("id"));
        const std::string status = text(inv, "status");
        if (status != "DRAFT" && status != "ISSUED")
            throw HttpError::conflict("Only a draft or issued invoice can be voided; this one is " +
                                          status + ".",
                                      "INVALID_STATUS");
        // A claim bills the scheme for this invoice, so voiding it would leave the claim resting
        // on a bill that no longer stands.
        if (auto claim = invoices::claimOf(tx, clinic.records, inv))
            throw HttpError::conflict(invoices::claimSentence(*claim) +
                                          "; the invoice cannot be voided.",
                                      "INVOICE_CLAIMED");
        // Called while the invoice still has its old status, ahead of the update that marks it
        // VOID.
        invoices::invoiceGone(tx, clinic.records, inv);
        // The audit entry is written in the same transaction as the void, so neither is stored
        // without the other.
        audit::write(tx, {.action = "VOID",
                          .entity = "invoice",
                          .entityId = text(inv, "id"),
                          .meta = {{"reason", reason}}});
        // Only these keys are passed to the update; lines and payments stay on the record, and the
        // invoice remains readable after it is voided.
        return clinic.records.update(tx, "invoices", text(inv, "id"),
                                     {{"status", "VOID"},
                                      {"voidReason", reason},
                                      {"voidedBy", req.user().name},
                                      {"voidedAt", nowIso()}});
    });
}

// Only files a PENDING request; no money moves and the invoice is not changed. The asker's role is
// stored with the name, so whoever decides can see who was asking.
Json requestApproval(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const double amount =
        positiveAmount(body.value("requestedAmount", Json()), "The requested amount");
    return clinic.db.write([&](Tx& tx) {
        Json inv = requireInvoice(tx, clinic.records, text(body, "invoiceId"));
        return clinic.records.create(tx, "payment-approvals",
                                     {{"invoiceId", inv["id"]},
                                      {"invoiceNumber", inv.value("invoiceNumber", Json())},
                                      {"requestedAmount", amount},
                                      {"reason", trim(text(body, "reason"))},
                                      {"status", "PENDING"},
                                      {"requestedBy", req.user().name},
                                      {"requestedByRole", req.user().role}},
                                     &req.user());
    });
}

// The patient's wallet; a patient who never deposited has an empty one.
Json walletOf(Conn& c, Records& records, const std::string& patientId) {
    auto found = listFirst(c, records, "wallets", "patientId", patientId, 1);
    if (!found.empty())
        return found.front();
    return {{"patientId", patientId}, {"balance", 0}};
}

// Takes the new balance, not a change to it, so the caller must have read the wallet in the same
// transaction or a movement in between would be lost. Returns the record as saved.
Json saveWallet(Tx& tx, Records& records, Json wallet, double balance, const Caller& by) {
    wallet["balance"] = round2(balance);
    if (isBlank(wallet, "id")) {
        // A wallet is its patient's site's, wherever it was first funded.
        if (auto p = records.get(tx, "patients", text(wallet, "patientId")))
            wallet["siteId"] = p->value("siteId", Json());
        return records.create(tx, "wallets", wallet, &by);
    }
    // For a wallet that exists only the balance is sent, so its other fields, such as an overdraft
    // limit, are left alone.
    return records.update(tx, "wallets", text(wallet, "id"), {{"balance", wallet["balance"]}});
}

Json getWallet(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // An unknown patient is refused here; otherwise walletOf would answer with an empty wallet
        // for an id that belongs to nobody.
        pat::requirePatient(c, clinic.records, req.param("id"));
        return walletOf(c, clinic.records, req.param("id"));
    });
}

Json walletTransactions(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        pat::requirePatient(c, clinic.records, req.param("id"));
        return ledger(c, clinic.records, "wallet-transactions", "patientId", req.param("id"));
    });
}

// What the deposit is for, as typed (the desk's form sends `description`, older callers
// `notes`); "Deposit" when neither says.
Json depositNote(const Json& body) {
    // The keys are tried in this order, so description wins when both are filled; one that holds
    // only spaces counts as empty.
    for (const char* key : {"description", "notes"})
        if (!trim(fieldText(body, key)).empty())
            return trim(fieldText(body, key));
    return "Deposit";
}

// Raises the balance and writes the matching ledger entry in one transaction, so the wallet and
// its history agree. A first deposit also creates the wallet's record.
Json walletDeposit(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const double amount = positiveAmount(body.value("amount", Json()), "The amount");
    const std::string method = accounts::depositMethod(body, "method");
    return clinic.db.write([&](Tx& tx) {
        Json p = pat::requirePatient(tx, clinic.records, req.param("id"));
        Json w = walletOf(tx, clinic.records, text(p, "id"));
        // The balance is read inside the write transaction. An unreadable or missing one counts as
        // 0: 5,000 held and 2,000 paid in gives 7,000.
        const double after = amountOf(w.value("balance", Json(0))).value_or(0) + amount;
        // w is replaced by the saved record, so the ledger entry and the reply both show the
        // rounded balance that was stored.
        w = saveWallet(tx, clinic.records, w, after, req.user());
        Json t = clinic.records.create(
            tx, "wallet-transactions",
            {{"patientId", p["id"]},
             {"type", "DEPOSIT"},
             {"amount", amount},
             {"balanceAfter", w["balance"]},
             {"method", method},
             {"description", depositNote(body)},
             {"reference", isBlank(body, "reference") ? Json() : Json(text(body, "reference"))},
             {"performerName", req.user().name}},
            &req.user());
        return Json{{"wallet", w},
                    {"transaction", t},
                    {"balance", w["balance"]},
                    {"newBalance", w["balance"]}};
    });
}

// Pays an invoice of the patient out of the wallet; refused when the wallet is short.
Json walletPay(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const double amount = positiveAmount(body.value("amount", Json()), "The amount");
    // Wallet money falls under the same limit for cashiers as money taken at the desk.
    checkCashierLimit(req, amount);
    return clinic.db.write([&](Tx& tx) {
        Json p = pat::requirePatient(tx, clinic.records, req.param("id"));
        Json inv = requireInvoice(tx, clinic.records, text(body, "invoiceId"));
        // The wallet comes from the path and the invoice from the body, so they have to be
        // matched; otherwise one patient's wallet could pay another's bill.
        if (text(inv, "patientId") != text(p, "id"))
            throw HttpError::badRequest("The invoice belongs to another patient.", "INVALID_FIELD");
        if (text(inv, "status") == "VOID")
            throw HttpError::conflict("This invoice was voided.", "INVOICE_VOID");
        // The invoice's own rules are checked before the wallet is touched, so a refusal names the
        // invoice's problem first.
        invoices::checkPayment(tx, clinic.records, inv, amount);
        Json w = walletOf(tx, clinic.records, text(p, "id"));
        const double have = amountOf(w.value("balance", Json(0))).value_or(0);
        // A wallet with an overdraft limit may go below 0 down to minus that limit.
        const double limit = std::max(0.0, amountOf(w.value("creditLimit", Json(0))).value_or(0));
        // A wallet with 5,000 and an overdraft limit of 10,000 has 15,000 to spend: a payment of
        // 12,000 passes and leaves -7,000. The max above makes a negative limit count as 0.
        if (amount > have + limit + 0.005)
            throw HttpError::badRequest("The wallet has only UGX " +
                                            amountText(have + limit, false) + " available.",
                                        "INSUFFICIENT_FUNDS");
        // The debit, its ledger entry and the payment on the invoice share one transaction, so
        // money cannot leave the wallet without reaching the invoice.
        w = saveWallet(tx, clinic.records, w, have - amount, req.user());
        clinic.records.create(tx, "wallet-transactions",
                              {{"patientId", p["id"]},
                               {"type", "PAYMENT"},
                               {"amount", amount},
                               {"balanceAfter", w["balance"]},
                               {"invoiceId", inv["id"]},
                               {"description", "Invoice " + text(inv, "invoiceNumber")},
                               {"performerName", req.user().name}},
                              &req.user());
        invoices::takePayment(tx, clinic.records, inv,
                              {.amount = amount,
                               .method = "WALLET",
                               .by = req.user().name,
                               .byUserId = req.user().userId});
        // takePayment worked on inv in memory; this is what stores it.
        return clinic.records.update(tx, "invoices", text(inv, "id"), inv);
    });
}

// The official rate of the dollar at a site: one per site.
Json usdRate(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site = req.queryValue("site_id").value_or("");
    return clinic.db.read([&](Conn& c) {
        auto found = listFirst(c, clinic.records, "usd-rates", "siteId", site, 1);
        // A request without a site is refused even if the search found something, because a rate
        // belongs to one site.
        if (site.empty() || found.empty())
            throw HttpError::notFound("No dollar rate has been set for this site.", "NO_RATE");
        return found.front();
    });
}

Json setUsdRate(Request& req) {
    // The route admits the whole billing section, which may read the rate; setting it is held to
    // the finance administrators here.
    requireRole(req, groups::financeAdministrators(), "set the dollar rate");
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const double rate = positiveAmount(body.value("rate", Json()), "The rate");
    // The site in the body comes first, and the one in the query is used only when the body has
    // none.
    const std::string site =
        trim(text(body, "siteId").empty() ? req.queryValue("site_id").value_or("")
                                          : text(body, "siteId"));
    return clinic.db.write([&](Tx& tx) {
        if (!clinic.records.get(tx, "sites", site))
            throw HttpError::badRequest("The chosen site was not found.", "NOT_FOUND");
        Json doc = {{"siteId", site},
                    {"rate", rate},
                    {"source", "OFFICIAL"},
                    {"setByName", req.user().name},
                    {"setAt", nowIso()}};
        // The site's record is looked up and then overwritten, so each site keeps one current
        // rate. Earlier rates are not kept in this collection.
        auto found = listFirst(tx, clinic.records, "usd-rates", "siteId", site, 1);
        if (found.empty())
            return clinic.records.create(tx, "usd-rates", doc, &req.user());
        return clinic.records.update(tx, "usd-rates", text(found.front(), "id"), doc);
    });
}

// ---- Supervisor approval of corrections: a supervisor's password gives a token that serves
// one correction within five minutes; only its hash is kept ----

constexpr long long kApprovalMs = 300 * 1000;

// Used both to store a token and to find it again, so the two sides must go on using the same
// hash. A stored record shows the hash but not the token it came from.
std::string tokenHash(const std::string& token) {
    return crypto::toHex(crypto::sha256(token));
}

// Checks in a fixed order: is the account there, is it locked, is the password right, and only
// then is it an active supervisor. The last question is answered only to someone who knew the
// password.
Json verifySupervisor(Request& req) {
    const Json body = req.jsonObject();
    const std::string email = trim(fieldText(body, "supervisorEmail"));
    const std::string password = fieldText(body, "password");
    if (email.empty() || password.empty())
        throw HttpError::badRequest("The supervisor's e-mail and password are both needed.",
                                    "VALIDATION");
    ClinicContext& clinic = req.clinic();
    // One reply serves both an unknown e-mail and a wrong password, so it does not tell which of
    // the two was wrong.
    const Json refused = {{"verified", false},
                          {"message", "The supervisor's e-mail or password is not correct."}};
    auto user = clinic.db.read([&](Conn& c) { return people::byEmail(c, email); });
    if (!user || user->deleted || user->passwordHash.empty()) {
        // The result is not used. The password work is done for an unknown account too, so that
        // this path does not answer at once.
        crypto::verifyPassword(crypto::hashPassword("no-such-supervisor"), password);
        return refused;
    }
    // A locked account is turned away before its password is looked at, so even the right password
    // does not get through until the lock ends.
    if (user->lockedUntilMs > nowEpochMs())
        throw HttpError(429, "ACCOUNT_LOCKED", people::lockedSentence(user->lockedUntilMs));
    if (!crypto::verifyPassword(user->passwordHash, password)) {
        // The failure is saved in a transaction of its own, so it stays counted although the
        // request ends in a refusal. A value other than zero means that the account is now locked,
        // and until when.
        const long long until =
            clinic.db.write([&](Tx& tx) { return people::recordFailure(tx, user->id); });
        if (until)
            throw HttpError(429, "ACCOUNT_LOCKED", people::lockedSentence(until));
        return refused;
    }
    clinic.db.write([&](Tx& tx) { people::clearFailures(tx, user->id); });
    // Reached only with the right password, and after the failures were cleared: a wrong role does
    // not count as a failed attempt.
    if (!user->isActive || !user->isSupervisor)
        return {{"verified", false}, {"message", user->fullName + " is not a supervisor."}};
    const std::string token = crypto::randomToken();
    // The audit entry and the approval are stored together, so no approval exists without its
    // trace.
    clinic.db.write([&](Tx& tx) {
        audit::write(tx,
                     {.action = "SUPERVISOR_VERIFIED",
                      .entity = "users",
                      .entityId = user->id,
                      .meta = {{"supervisorName", user->fullName}, {"supervisorRole", user->role}},
                      .approvedByUserId = user->id});
        clinic.records.create(tx, "supervisor-approvals",
                              {{"tokenHash", tokenHash(token)},
                               {"supervisorId", user->id},
                               {"supervisorName", user->fullName},
                               {"requestedBy", req.user().name},
                               {"expiresAtMs", nowEpochMs() + kApprovalMs},
                               {"used", false}},
                              &req.user());
    });
    // The token itself appears only in this reply. The 300,000 milliseconds of kApprovalMs are
    // given as 300 seconds.
    return {{"verified", true},
            {"verificationToken", token},
            {"supervisorName", user->fullName},
            {"supervisorRole", user->role},
            {"expiresInSeconds", kApprovalMs / 1000}};
}

// Uses up the approval behind the token, in the caller's transaction; its supervisor's name.
std::string consumeApproval(Tx& tx, Records& records, const Json& body,
                            std::string* supervisorId = nullptr) {
    // A missing token skips the search and falls into the same refusal as one that is unknown,
    // used or expired.
    const std::string token = text(body, "supervisorToken");
    auto found = token.empty() ? std::vector<Json>{}
                               : listFirst(tx, records, "supervisor-approvals", "tokenHash",
                                           tokenHash(token), 1);
    // An approval without an expiry counts as expired, because the default of 0 lies before any
    // current time.
    if (found.empty() || found.front().value("used", false) ||
        found.front().value("expiresAtMs", 0LL) < nowEpochMs())
        throw HttpError::forbidden("A supervisor's approval is needed (approvals serve one "
                                   "correction within five minutes).",
                                   "SUPERVISOR_REQUIRED");
    // Marked as used in the caller's transaction: if the correction fails later, the mark is
    // undone with it and the token can serve again until it expires.
    records.update(tx, "supervisor-approvals", text(found.front(), "id"),
                   {{"used", true}, {"usedAt", nowIso()}});
    // The id is handed out only when asked for; the callers here need it for the audit entry,
    // which names the approver.
    if (supervisorId)
        *supervisorId = text(found.front(), "supervisorId");
    return text(found.front(), "supervisorName");
}

// Voids a line or lowers its quantity: a billing role, a reason and a supervisor's approval.
Json correctItem(Request& req, bool reduce) {
    // Serves two routes: with reduce it lowers the quantity, without it the line is voided. Both
    // need the same role, reason and approval, and differ only in the final step.
    requireRole(req, groups::billingDesk(), "correct invoice lines");
    const Json body = req.jsonObject();
    const std::string reason = trim(text(body, "reason"));
    if (reason.empty())
        throw HttpError::badRequest("Give a reason for the correction.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const std::string itemId = req.param("id");
    return clinic.db.write([&](Tx& tx) {
        // The request names only the line, so the invoice is found through it.
        Json inv = invoiceOfItem(tx, clinic.records, itemId);
        if (text(inv, "status") == "VOID")
            throw HttpError::conflict("This invoice was voided.", "INVOICE_VOID");
        for (const auto& i : objects(inv, "items")) {
            if (text(i, "id") != itemId)
                continue;
            if (text(i, "status") == "VOID")
                throw HttpError::conflict("This line was voided already.", "ITEM_VOID");
            // A line that has no readable quantity counts as 1, so it cannot be reduced, only
            // voided.
            const double current = amountOf(i.value("quantity", Json(1))).value_or(1);
            long long next = 0;
            if (reduce) {
                const auto q = amountOf(body.value("newQuantity", Json()));
                // From a quantity of 5 the new one may be 1 to 4. 0 is refused, since taking the
                // whole line away is a void, and 5 or more would not be a reduction.
                if (!q || *q != std::floor(*q) || *q < 1 || *q >= current)
                    throw HttpError::badRequest(
                        "The new quantity must be a whole number of 1 or more, below the "
                        "current quantity.",
                        "INVALID_FIELD");
                next = static_cast<long long>(*q);
            }
            // A refusal of the invoice rules below undoes the approval's use with the rest.
            std::string approverId;
            const std::string approver = consumeApproval(tx, clinic.records, body, &approverId);
            const std::string at = nowIso();
            // Records who approved as well as who acted, and under which reason, in the same
            // transaction as the change itself.
            audit::write(
                tx, {.action = reduce ? "REDUCE_QTY" : "VOID_ITEM",
                     .entity = "invoice",
                     .entityId = text(inv, "id"),
                     .meta = {{"itemId", itemId}, {"reason", reason}, {"approvedBy", approver}},
                     .approvedByUserId = approverId});
            // The store does the change by line id and keeps the reason, the approver, the user
            // and the time with it.
            if (reduce)
                return invoices::reduceLine(tx, clinic.records, itemId, next,
                                            {{"reason", reason},
                                             {"approvedBy", approver},
                                             {"by", req.user().name},
                                             {"at", at}});
            return invoices::voidLine(tx, clinic.records, itemId,
                                      {{"voidReason", reason},
                                       {"voidApprovedBy", approver},
                                       {"voidedBy", req.user().name},
                                       {"voidedAt", at}});
        }
        // Reached only when no line of the invoice carries this id, since each branch for a
        // matching line returns or throws.
        throw HttpError::notFound("The invoice line was not found.");
    });
}

// A refund of what was paid: a negative payment entry; a finance role and a supervisor's
// approval. The wallet is credited once, whether WALLET was chosen, the flag set, or both.
Json refund(Request& req) {
    requireRole(req, groups::financeAdministrators(), "refund payments");
    const Json body = req.jsonObject();
    const double amount = positiveAmount(body.value("amount", Json()), "The amount");
    const std::string reason = trim(text(body, "reason"));
    if (reason.empty())
        throw HttpError::badRequest("Give a reason for the refund.", "MISSING_FIELDS");
    std::string method = trim(text(body, "method"));
    if (method.empty())
        method = "CASH";
    static const std::set<std::string> methods = {"CASH", "MOMO_MANUAL", "CARD_MANUAL", "WALLET"};
    if (!methods.count(method))
        throw HttpError::badRequest("The refund method is not known.", "INVALID_FIELD");
    // Either sign is enough, and both together still give one true value, so the credit below runs
    // once.
    const bool toWallet =
        method == "WALLET" || body.value("refundToWallet", Json(false)) == Json(true);
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json inv = requireInvoice(tx, clinic.records, req.param("id"));
        // Worked out afresh so that the limit for this refund rests on the current payments and
        // not on an old stored total.
        settle(inv);
        const double net = inv["totalPaid"].get<double>();
        // Earlier refunds are negative payments and lower this figure: with 50,000 paid and 20,000
        // given back, at most 30,000 can still be refunded.
        if (amount > net + 0.005)
            throw HttpError::badRequest("A refund can be at most what was paid (UGX " +
                                            amountText(std::max(0.0, net), false) + ").",
                                        "OVERREFUND");
        std::string approverId;
        // The approval is used only after the amount has passed, and in this transaction, so a
        // refusal further down gives it back.
        const std::string approver = consumeApproval(tx, clinic.records, body, &approverId);
        const std::string now = nowIso();
        audit::write(tx, {.action = "REFUND_PROCESSED",
                          .entity = "invoice",
                          .entityId = text(inv, "id"),
                          .meta = {{"amount", amount},
                                   {"method", method},
                                   {"reason", reason},
                                   {"approvedBy", approver}},
                          .approvedByUserId = approverId});
        // The original payment is left as it was. The negative entry beside it brings the total
        // down and keeps both movements visible.
        inv["payments"].push_back({{"id", crypto::uuid()},
                                   {"amount", -amount},
                                   {"method", method},
                                   {"reference", "Refund: " + reason},
                                   {"refund", true},
                                   {"approvedBy", approver},
                                   {"receivedBy", req.user().name},
                                   {"receivedByUserId", req.user().userId},
                                   {"receivedAt", now},
                                   {"createdAt", now}});
        // Needed again after the new entry, so that the paid sum and the balance that are saved
        // include the refund.
        settle(inv);
        if (toWallet) {
            // By now the entry has been added and the approval used, but the throw rolls all of it
            // back.
            if (isBlank(inv, "patientId"))
                throw HttpError::badRequest("This invoice has no patient whose wallet to credit.",
                                            "INVALID_FIELD");
            Json w = walletOf(tx, clinic.records, text(inv, "patientId"));
            // The amount goes up by the same figure that was taken off the invoice, and the ledger
            // entry names that invoice, so the money can be traced in both places.
            const double after = amountOf(w.value("balance", Json(0))).value_or(0) + amount;
            w = saveWallet(tx, clinic.records, w, after, req.user());
            clinic.records.create(tx, "wallet-transactions",
                                  {{"patientId", inv["patientId"]},
                                   {"type", "REFUND"},
                                   {"amount", amount},
                                   {"balanceAfter", w["balance"]},
                                   {"invoiceId", inv["id"]},
                                   {"description", "Refund of " + text(inv, "invoiceNumber")},
                                   {"performerName", req.user().name}},
                                  &req.user());
        }
        return clinic.records.update(tx, "invoices", text(inv, "id"), inv);
    });
}

// ---- The service catalogue: a site's services and the organisation's shared ones ----

Json catalogueOfSite(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site =
        req.queryValue("site_id").value_or(req.queryValue("siteId").value_or(""));
    return clinic.db.read([&](Conn& c) {
        ListQuery q;
        q.equals["siteId"] = trim(site);
        // A service with a blank siteId is shared by the organisation and is listed next to the
        // site's own.
        q.orBlank = {"siteId"};
        Json data = Json::array();
        for (auto& s : listAll(c, clinic.records, "service-catalog", q))
            data.push_back(std::move(s));
        return Json{{"data", data}};
    });
}

void declareCatalogue(Records& r) {
    Collection c;
    c.name = "service-catalog";
    FieldRule name;
    name.name = "name";
    name.kind = FieldRule::Kind::Text;
    name.required = true;
    name.label = "Service name";
    c.fields = {name};
    c.search = {"name", "serviceCode"};
    c.newestFirst = false;
    c.label = "service";
    // Runs on the document about to be stored. A price may be missing or null, for a service whose
    // price is typed at the desk; one that is given must be a number of 0 or more.
    c.validate = [](const Json& doc, const Json*) {
        if (doc.contains("price") && !doc["price"].is_null()) {
            const auto v = amountOf(doc["price"]);
            if (!v || *v < 0)
                throw HttpError::badRequest("The price must be a number of 0 or more.",
                                            "INVALID_AMOUNT");
        }
    };
    r.declare(c);
}

// The line's description and price from the catalogue when a service is named.
Json pricedFromCatalogue(Request& req, Json body) {
    // A free charge, with no service named, passes through unchanged, and its typed description
    // and price are used.
    if (isBlank(body, "serviceId"))
        return body;
    ClinicContext& clinic = req.clinic();
    auto s = clinic.db.read(
        [&](Conn& c) { return clinic.records.get(c, "service-catalog", text(body, "serviceId")); });
    if (!s)
        throw HttpError::badRequest("The chosen service was not found in the catalogue.",
                                    "NOT_FOUND");
    // A service without the flag counts as switched on; only an explicit false refuses it.
    if (s->value("isActive", Json(true)) == Json(false))
        throw HttpError::badRequest(text(*s, "name") + " is switched off in the catalogue.",
                                    "INACTIVE_SERVICE");
    // A catalogue price above 0 replaces whatever price was sent. With none, or 0, the typed price
    // stays and addItem checks it.
    const double price = amountOf(s->value("price", Json())).value_or(0);
    if (price > 0)
        body["unitPrice"] = price;
    // A typed description is kept; the service's name only fills a blank one.
    if (trim(text(body, "description")).empty())
        body["description"] = s->value("name", Json(""));
    // Taken from the catalogue, not from the caller, so the name that addItem stores on the line
    // is the service's own.
    body["serviceName"] = s->value("name", Json(""));
    return body;
}

// ---- Payers of an invoice: the patient and schemes, whose portions make up the total ----

Json invoicePayers(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        Json inv = requireInvoice(c, clinic.records, req.param("id"));
        // An invoice whose total was not split gives an empty list.
        return Json{{"data", inv.value("payers", Json::array())}};
    });
}

Json savePayers(Request& req) {
    // Replaces the whole split at once: each row is checked and rebuilt, the sum is compared with
    // the total, and only then is the list saved. One bad row leaves the old split as it was.
    const Json body = req.jsonObject();
    if (!body.contains("payers") || !body["payers"].is_array() || body["payers"].empty())
        throw HttpError::badRequest("Give at least one payer.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json inv = requireInvoice(tx, clinic.records, req.param("id"));
        // A claim bills the portion it took; a new split would leave it billing another.
        if (auto claim = invoices::claimOf(tx, clinic.records, inv))
            throw HttpError::conflict(
                invoices::claimSentence(*claim) + "; the split cannot change.", "INVOICE_CLAIMED");
        // The total must be current before the portions are measured against it.
        settle(inv);
        double sum = 0;
        Json payers = Json::array();
        for (const auto& p : body["payers"]) {
            if (!p.is_object())
                throw HttpError::badRequest("Each payer must be a record.", "INVALID_FIELD");
            const std::string type = text(p, "payerType");
            if (type != "PATIENT" && type != "SCHEME")
                throw HttpError::badRequest("A payer is the patient or a scheme.", "INVALID_FIELD");
            // A portion of 0 is allowed, so a payer can be named without bearing anything yet.
            const auto portion = amountOf(p.value("portionAmount", Json()));
            if (!portion || *portion < 0)
                throw HttpError::badRequest("Each portion must be a number of 0 or more.",
                                            "INVALID_AMOUNT");
            // The row is built from known fields only, so other keys sent by the caller are not
            // stored. A patient row keeps schemeId as null.
            Json row = {{"payerType", type}, {"schemeId", Json()}, {"portionAmount", *portion}};
            if (type == "SCHEME") {
                auto scheme = clinic.records.get(tx, "schemes", text(p, "schemeId"));
                // A scheme without the is_active flag counts as active; an unknown one and one
                // switched off get the same refusal.
                if (!scheme || scheme->value("is_active", Json(true)) == Json(false))
                    throw HttpError::badRequest("Choose an active scheme for each scheme payer.",
                                                "INVALID_FIELD");
                row["schemeId"] = (*scheme)["id"];
                row["schemeName"] = scheme->value("name", Json(""));
            }
            sum += *portion;
            payers.push_back(row);
        }
        const double total = inv["totalAmount"].get<double>();
        // For a total of 100,000, portions of 60,000 and 40,000 pass, while 60,000 and 30,000 are
        // refused with both sums in the message. The small margin allows for rounding between
        // portions.
        if (std::fabs(sum - total) > 0.01)
            throw HttpError::badRequest("The portions add up to UGX " + amountText(sum, false) +
                                            ", not the invoice total of UGX " +
                                            amountText(total, false) + ".",
                                        "SPLIT_MISMATCH");
        // Only the payers are sent; the totals that settle worked out above served the check and
        // are not saved here.
        return clinic.records.update(tx, "invoices", text(inv, "id"), {{"payers", payers}});
    });
}

void declareDeskCollections(Records& r) {
    declareCatalogue(r);
    Collection schemes;
    schemes.name = "schemes";
    schemes.search = {"name"};
    schemes.newestFirst = false;
    schemes.label = "scheme";
    r.declare(schemes);
    Collection approvals;
    approvals.name = "supervisor-approvals";
    // consumeApproval looks an approval up by this filter.
    approvals.filters = {{"tokenHash", "tokenHash"}};
    approvals.label = "supervisor approval";
    r.declare(approvals);
    // These four share one set of filters although each uses only some of them: wallets are found
    // by patientId and dollar rates by siteId.
    for (const char* name : {"wallets", "wallet-transactions", "payment-approvals", "usd-rates"}) {
        Collection c;
        c.name = name;
        c.filters = {{"patientId", "patientId"}, {"siteId", "siteId"}, {"invoiceId", "invoiceId"}};
        c.label = name;
        r.declare(c);
    }
}

// Many routes here admit the whole billing section, and the stricter ones narrow that inside their
// handler with requireRole. Whoever adds a route must decide which of the two holds the limit.
void deskRoutes(Router& r) {
    const auto billing = RouteAccess::inSection("billing");
    r.get("/api/invoices", billing, [](Request& q) { return listInvoices(q); });
    r.get("/api/invoices/:id", billing, [](Request& q) { return Response(invoiceDetail(q)); });
    r.post("/api/invoices/:id/void", billing, [](Request& q) { return Response(voidInvoice(q)); });
    r.post("/api/payment-approvals", billing,
           [](Request& q) { return Response(requestApproval(q), 201); });
    r.get("/api/patients/:id/wallet", billing, [](Request& q) { return Response(getWallet(q)); });
    r.get("/api/patients/:id/wallet/transactions", billing,
          [](Request& q) { return Response(walletTransactions(q)); });
    // Unlike paying from the wallet, putting money in is held to the billing desk's roles on the
    // route itself.
    r.post("/api/patients/:id/wallet/deposit", RouteAccess::onlyRoles(groups::billingDesk()),
           [](Request& q) { return Response(walletDeposit(q), 201); });
    r.post("/api/patients/:id/wallet/pay", billing,
           [](Request& q) { return Response(walletPay(q), 201); });
    r.get("/api/finance/usd-rate", billing, [](Request& q) { return Response(usdRate(q)); });
    r.put("/api/finance/usd-rate", billing, [](Request& q) { return Response(setUsdRate(q)); });
    r.post("/api/invoices/:id/refund", billing,
           [](Request& q) { return Response(refund(q), 201); });
    r.get("/api/invoices/:id/payers", billing,
          [](Request& q) { return Response(invoicePayers(q)); });
    r.put("/api/invoices/:id/payers", billing, [](Request& q) { return Response(savePayers(q)); });
    r.get("/api/service-catalog", RouteAccess::user(),
          [](Request& q) { return Response(catalogueOfSite(q)); });
    CrudOptions catalogue;
    // The ready-made list is switched off because the route above answers the same address with
    // the site's own and the shared services.
    catalogue.list = false;
    catalogue.writeAccess = RouteAccess::onlyRoles(groups::billingDesk());
    serveCrud(r, "/api/service-catalog", "service-catalog", catalogue);
    r.post("/api/audit/verify-supervisor", RouteAccess::user(),
           [](Request& q) { return Response(verifySupervisor(q)); });
    // The true chooses the reduction; the same handler without it voids the line.
    r.patch("/api/invoice-items/:id/qty", billing,
            [](Request& q) { return Response(correctItem(q, true)); });
    r.del("/api/invoice-items/:id", billing, [](Request& q) {
        // Without a reason a line of an unpaid invoice is taken out (the visit's billing tab);
        // with one it is voided under a supervisor's approval.
        if (q.body.empty() || isBlank(q.jsonObject(), "reason")) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.write([&](Tx& tx) {
                // This path asks for no supervisor; which lines may go is left to removeLine.
                return invoices::removeLine(tx, clinic.records, q.param("id"), q.user());
            }));
        }
        return Response(correctItem(q, false));
    });
}

// Declares the collections and routes for invoices, insurers and group accounts, and hands those
// of the billing desk to declareDeskCollections and deskRoutes.
class BillingModule : public Module {
public:
    std::string name() const override { return "billing"; }

    void collections(Records& r) override {
        Collection inv;
        inv.name = "invoices";
        // A line's invoice and a scheme's invoices are index lookups, never a pass over all.
        inv.filters = {{"patientId", "patientId"}, {"visitId", "visitId"},
                       {"status", "status"},       {"siteId", "siteId"},
                       {"itemId", "items.id"},     {"payerSchemeId", "payers.schemeId"}};
        inv.search = {"invoiceNumber", "patientName", "patientCode"};
        inv.label = "invoice";
        // A claim bills the scheme for the invoice as it stands: no road deletes it (a visit's
        // deletion, say) or moves it to another visit or patient while the claim holds it.
        inv.guard = [&r](Tx& tx, const Json& before, const Json* after) {
            // An ordinary save leaves both the visit and the patient as they were and passes at
            // once. Only a move or a deletion, where after is null, goes on to the question about
            // claims.
            if (after && text(*after, "visitId") == text(before, "visitId") &&
                text(*after, "patientId") == text(before, "patientId"))
                return;
            invoices::requireUnclaimed(tx, r, before,
                                       after ? "the invoice cannot move to another visit or "
                                               "patient."
                                             : "the invoice cannot be deleted.");
        };
        r.declare(inv);

        Collection ins;
        ins.name = "insurers";
        FieldRule name;
        name.name = "name";
        name.kind = FieldRule::Kind::Text;
        name.required = true;
        name.label = "Insurer name";
        ins.fields = {name};
        ins.search = {"name"};
        ins.newestFirst = false;
        ins.label = "insurer";
        r.declare(ins);

        Collection g;
        g.name = "group-accounts";
        // The filter on memberPatientIds is what accountsOfPatient searches by.
        g.filters = {{"memberPatientIds", "memberPatientIds"},
                     {"status", "status"},
                     {"linkedPatientId", "linkedPatientId"}};
        g.search = {"name"};
        g.newestFirst = false;
        g.label = "group account";
        r.declare(g);

        Collection t;
        t.name = "group-account-transactions";
        // accountId serves the ledger of one account.
        t.filters = {{"accountId", "accountId"}, {"type", "type"}};
        t.label = "transaction";
        r.declare(t);

        declareDeskCollections(r);
    }

    void routes(Router& r, ServiceContext&) override {
        const auto billing = RouteAccess::inSection("billing");
        // One address serves both kinds of invoice, and the presence of visitId picks the path.
        // Sending a visit's invoice down the other one would skip the lock and the check for an
        // open invoice.
        r.post("/api/invoices", billing, [](Request& q) {
            // A visit's invoice is the visit's patient's, one per visit.
            const bool forVisit = !isBlank(q.jsonObject(), "visitId");
            return Response(forVisit ? createForVisit(q) : createInvoice(q), 201);
        });
        r.post("/api/invoices/:id/items", billing, [](Request& q) {
            // A catalogue service brings its own name and price.
            q.body = pricedFromCatalogue(q, q.jsonObject()).dump();
            return Response(addItem(q), 201);
        });
        r.post("/api/invoices/:id/payments", billing,
               [](Request& q) { return Response(recordPayment(q), 201); });
        r.get("/api/invoices/:id/receipt", billing, [](Request& q) { return receipt(q); });
        // Open to the patients section, not just billing; patientInvoices itself cuts the rows
        // down for readers without the billing section.
        r.get("/api/patients/:id/invoices", RouteAccess::inSection("patients"),
              [](Request& q) { return Response(patientInvoices(q)); });

        CrudOptions insurers;
        insurers.writeAccess = RouteAccess::onlyRoles(groups::billingDesk());
        // Insurers can be listed, added and changed through these routes, but not deleted.
        insurers.remove = false;
        serveCrud(r, "/api/insurers", "insurers", insurers);

        // The group-account routes below move money or show who holds it, so they are held to the
        // billing desk's roles and not to the whole section.
        const auto money = RouteAccess::onlyRoles(groups::billingDesk());
        r.get("/api/group-accounts/by-patient/:id", money,
              [](Request& q) { return Response(accountsOfPatient(q)); });
        r.get("/api/group-accounts/:id/transactions", money,
              [](Request& q) { return Response(transactions(q)); });
        r.post("/api/group-accounts/charge-split", money,
               [](Request& q) { return Response(chargeSplit(q)); });
        r.post("/api/group-accounts/:id/charge", money,
               [](Request& q) { return Response(chargeAccount(q)); });
        r.get("/api/group-accounts", money, [](Request& q) { return Response(listAccounts(q)); });
        r.post("/api/group-accounts", money,
               [](Request& q) { return Response(openAccount(q), 201); });
        r.post("/api/group-accounts/:id/members", money,
               [](Request& q) { return Response(addMember(q), 201); });
        r.post("/api/group-accounts/:id/deposit", money,
               [](Request& q) { return Response(deposit(q), 201); });
        // The route lets any user through because two different sections may use it;
        // customFeeAccounts makes that check and refuses the rest.
        r.get("/api/custom-fees/accounts", RouteAccess::user(),
              [](Request& q) { return Response(customFeeAccounts(q)); });
        deskRoutes(r);
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::BillingModule)
