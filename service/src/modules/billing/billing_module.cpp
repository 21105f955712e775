// Invoices with their items and payments, the cash receipt, insurers, and the group accounts
// a patient belongs to with their ledger and the payment of an invoice from them.
#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/module.h"
#include "modules/patients/patients_common.h"

#include <cmath>
#include <cstdio>
#include <set>

namespace svc {
namespace {

using pat::text;
using pat::trim;

std::string amountText(double v, bool decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, decimals ? "%.2f" : "%.0f", std::fabs(v));
    std::string digits = buf;
    const auto dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    std::string out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(whole[i]);
    }
    if (dot != std::string::npos)
        out += digits.substr(dot);
    return (v < 0 ? "-" : "") + out;
}

// Totals and status follow the items and payments.
void settle(Json& inv) {
    double total = 0, paid = 0;
    for (const auto& i : pat::objects(inv, "items"))
        if (text(i, "status") != "VOID")
            total += pat::money(i.value("amount", Json(0))).value_or(0);
    for (const auto& p : pat::objects(inv, "payments"))
        paid += pat::money(p.value("amount", Json(0))).value_or(0);
    total = pat::round2(total);
    paid = pat::round2(paid);
    inv["totalAmount"] = total;
    inv["totalPaid"] = paid;
    inv["balance"] = pat::round2(total - paid);
    const std::string status = text(inv, "status");
    if (status == "VOID")
        return;
    if (total > 0 && paid + 0.005 >= total)
        inv["status"] = "PAID";
    else if (paid > 0)
        inv["status"] = "PART_PAID";
    else if (total > 0)
        inv["status"] = "ISSUED";
    else
        inv["status"] = "DRAFT";
}

// The stored record, or 404 with the given sentence.
Json required(Conn& c, Records& records, const char* collection, const std::string& id,
              const char* missing) {
    auto doc = records.get(c, collection, id);
    if (!doc)
        throw HttpError::notFound(missing);
    return *doc;
}

Json requireInvoice(Conn& c, Records& records, const std::string& id) {
    return required(c, records, "invoices", id, "The invoice was not found.");
}

Json requireAccount(Conn& c, Records& records, const std::string& id) {
    return required(c, records, "group-accounts", id, "The group account was not found.");
}

Json createInvoice(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json p = pat::requirePatient(tx, clinic.records, text(body, "patientId"));
        Json doc = {{"invoiceNumber", "INV-" + pat::padded(pat::nextNumber(tx, "invoice"), 6)},
                    {"patientId", p["id"]},
                    {"patientName", pat::fullName(p)},
                    {"patientCode", p.value("patientCode", Json(""))},
                    {"status", "DRAFT"},
                    {"items", Json::array()},
                    {"payments", Json::array()},
                    {"totalAmount", 0},
                    {"totalPaid", 0},
                    {"balance", 0},
                    {"createdBy", req.user().name}};
        if (!pat::isBlank(body, "visitId")) {
            auto v = clinic.records.get(tx, "visits", text(body, "visitId"));
            if (!v)
                throw HttpError::badRequest("The visit was not found.", "NOT_FOUND");
            doc["visitId"] = (*v)["id"];
            doc["visitCode"] = v->value("visitCode", Json());
            doc["siteId"] = v->value("siteId", Json());
        }
        return clinic.records.create(tx, "invoices", doc, &req.user());
    });
}

Json addItem(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string description = trim(text(body, "description"));
    if (description.empty())
        throw HttpError::badRequest("Enter what the charge is for.", "MISSING_FIELDS");
    const double price = pat::positiveAmount(body.value("unitPrice", Json()), "The price");
    long long qty = 1;
    if (body.contains("quantity")) {
        const auto q = pat::money(body["quantity"]);
        if (!q || *q < 1 || *q != std::floor(*q) || *q > 100000)
            throw HttpError::badRequest("The quantity must be a whole number of 1 or more.",
                                        "INVALID_FIELD");
        qty = static_cast<long long>(*q);
    }
    return clinic.db.write([&](Tx& tx) {
        Json inv = requireInvoice(tx, clinic.records, req.param("id"));
        if (text(inv, "status") == "VOID")
            throw HttpError::conflict("This invoice was voided.", "INVOICE_VOID");
        inv["items"].push_back({{"id", crypto::uuid()},
                                {"description", description},
                                {"unitPrice", price},
                                {"quantity", qty},
                                {"discount", 0},
                                {"amount", pat::round2(price * static_cast<double>(qty))},
                                {"status", "ACTIVE"},
                                {"addedBy", req.user().name},
                                {"createdAt", nowIso()}});
        settle(inv);
        return clinic.records.update(tx, "invoices", req.param("id"), inv);
    });
}

Json recordPayment(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const double amount = pat::positiveAmount(body.value("amount", Json()), "The amount");
    std::string method = trim(text(body, "method"));
    if (method.empty())
        method = "CASH";
    static const std::set<std::string> methods = {"CASH",   "MOMO_MANUAL", "CARD_MANUAL", "BANK",
                                                  "CHEQUE", "MPESA",       "CARD"};
    if (!methods.count(method))
        throw HttpError::badRequest("The payment method is not known.", "INVALID_FIELD");
    return clinic.db.write([&](Tx& tx) {
        Json inv = requireInvoice(tx, clinic.records, req.param("id"));
        if (text(inv, "status") == "VOID")
            throw HttpError::conflict("This invoice was voided.", "INVOICE_VOID");
        settle(inv);
        const double balance = inv["balance"].get<double>();
        if (amount > balance + 0.005)
            throw HttpError::badRequest("The payment is more than the balance due (UGX " +
                                            amountText(balance, false) + ").",
                                        "OVERPAYMENT");
        inv["payments"].push_back(
            {{"id", crypto::uuid()},
             {"receiptNo", "RCT-" + pat::padded(pat::nextNumber(tx, "receipt"), 6)},
             {"amount", amount},
             {"method", method},
             {"reference", body.value("reference", Json())},
             {"receivedBy", req.user().name},
             {"createdAt", nowIso()}});
        settle(inv);
        return clinic.records.update(tx, "invoices", req.param("id"), inv);
    });
}

Response receipt(Request& req) {
    ClinicContext& clinic = req.clinic();
    Json inv =
        clinic.db.read([&](Conn& c) { return requireInvoice(c, clinic.records, req.param("id")); });
    auto payments = pat::objects(inv, "payments");
    if (payments.empty())
        throw HttpError::conflict("No payment has been recorded on this invoice yet.",
                                  "NO_PAYMENT");
    const Json& last = payments.back();
    std::string h = "<html><head><meta charset=\"utf-8\"><title>Receipt " +
                    pat::html(text(last, "receiptNo")) +
                    "</title></head><body style=\"font-family:sans-serif;font-size:12px\">"
                    "<h2>Cash Receipt</h2><p>Receipt No: " +
                    pat::html(text(last, "receiptNo")) +
                    "<br>Invoice: " + pat::html(text(inv, "invoiceNumber")) +
                    "<br>Patient: " + pat::html(text(inv, "patientName")) + " (" +
                    pat::html(text(inv, "patientCode")) +
                    ")<br>Date: " + pat::html(text(last, "createdAt").substr(0, 10)) +
                    "</p><table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
                    "style=\"border-collapse:collapse;width:100%\"><tr><th>Item</th><th>Qty</th>"
                    "<th>Unit Price</th><th>Discount</th><th>Amount</th></tr>";
    for (const auto& i : pat::objects(inv, "items")) {
        if (text(i, "status") == "VOID")
            continue;
        h += "<tr><td>" + pat::html(text(i, "description")) + "</td><td>" +
             pat::html(text(i, "quantity")) + "</td><td>" +
             amountText(pat::money(i.value("unitPrice", Json(0))).value_or(0), true) +
             "</td><td>0.00</td><td>" +
             amountText(pat::money(i.value("amount", Json(0))).value_or(0), true) + "</td></tr>";
    }
    h += "</table><p>Total: UGX " + amountText(inv.value("totalAmount", 0.0), false) +
         "<br>Paid: UGX " + amountText(inv.value("totalPaid", 0.0), false) + "<br>Balance: UGX " +
         amountText(inv.value("balance", 0.0), false) +
         "<br>Method: " + pat::html(text(last, "method")) +
         "<br>Received by: " + pat::html(text(last, "receivedBy")) + "</p></body></html>";
    return Response::raw(h, "text/html; charset=utf-8");
}

bool maySee(const Request& req, const char* section) {
    return roles::allow(req.user(), RouteAccess::inSection(section), req);
}

// The profile's billing tab is shown to every role: without the billing section a role
// gets only what a row of it shows.
Json invoiceRow(const Json& inv) {
    Json row = Json::object();
    for (const char* key : {"id", "invoiceNumber", "status", "visitCode", "totalAmount",
                            "totalPaid", "balance", "createdAt"})
        if (inv.contains(key))
            row[key] = inv[key];
    return row;
}

Json patientInvoices(Request& req) {
    ClinicContext& clinic = req.clinic();
    const bool billing = maySee(req, "billing");
    return clinic.db.read([&](Conn& c) {
        pat::requirePatient(c, clinic.records, req.param("id"));
        Json data = Json::array();
        for (auto& inv :
             pat::listWhere(c, clinic.records, "invoices", "patientId", req.param("id"))) {
            inv.erase("items");
            inv.erase("payments");
            data.push_back(billing ? inv : invoiceRow(inv));
        }
        return Json{{"data", data}};
    });
}

Json accountsOfPatient(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        Json data = Json::array();
        for (auto& g : pat::listWhere(c, clinic.records, "group-accounts", "memberPatientIds",
                                      req.param("id")))
            data.push_back(g);
        return Json{{"data", data}};
    });
}

Json transactions(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        requireAccount(c, clinic.records, req.param("id"));
        Json data = Json::array();
        for (auto& t : pat::listWhere(c, clinic.records, "group-account-transactions", "accountId",
                                      req.param("id"), 5000))
            data.push_back(t);
        return Json{{"data", data}};
    });
}

// A family, corporate or other account that its member patients' bills can be charged to.
Json openAccount(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string name = trim(text(body, "name"));
    if (name.empty())
        throw HttpError::badRequest("Enter the account's name.", "MISSING_FIELDS");
    std::string type = trim(text(body, "type"));
    if (type.empty())
        type = "FAMILY";
    static const std::set<std::string> types = {"FAMILY", "CORPORATE", "NGO", "GOVERNMENT",
                                                "OTHER"};
    if (!types.count(type))
        throw HttpError::badRequest("The account type is not known.", "INVALID_FIELD");
    double limit = 0;
    if (!pat::isBlank(body, "creditLimit")) {
        const auto v = pat::money(body["creditLimit"]);
        if (!v || *v < 0 || *v > 1e12)
            throw HttpError::badRequest("The credit limit must be a number of 0 or more.",
                                        "INVALID_AMOUNT");
        limit = pat::round2(*v);
    }
    Json doc = {{"name", name}, {"type", type},         {"status", "ACTIVE"},
                {"balance", 0}, {"creditLimit", limit}, {"memberPatientIds", Json::array()}};
    for (const char* key : {"ownerName", "ownerPhone", "ownerEmail", "notes"})
        doc[key] = pat::isBlank(body, key) ? Json() : Json(trim(text(body, key)));
    return clinic.db.write([&](Tx& tx) {
        doc["accountNo"] = "GA-" + pat::padded(pat::nextNumber(tx, "group-account"), 5);
        return clinic.records.create(tx, "group-accounts", doc, &req.user());
    });
}

Json addMember(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json acc = requireAccount(tx, clinic.records, req.param("id"));
        Json p = pat::requirePatient(tx, clinic.records, text(body, "patientId"));
        Json members = acc.value("memberPatientIds", Json::array());
        if (std::find(members.begin(), members.end(), p["id"]) != members.end())
            throw HttpError::conflict(pat::fullName(p) + " is already a member of this account.",
                                      "ALREADY_MEMBER");
        members.push_back(p["id"]);
        Json list = acc.value("members", Json::array());
        list.push_back({{"patientId", p["id"]},
                        {"patientName", pat::fullName(p)},
                        {"patientCode", p.value("patientCode", Json())},
                        {"addedAt", nowIso()}});
        return clinic.records.update(
            tx, "group-accounts", text(acc, "id"),
            {{"memberPatientIds", members}, {"members", list}, {"memberCount", members.size()}});
    });
}

Json deposit(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const double amount = pat::positiveAmount(body.value("amount", Json()), "The amount");
    std::string method = trim(text(body, "method"));
    if (method.empty())
        method = "CASH";
    return clinic.db.write([&](Tx& tx) {
        Json acc = requireAccount(tx, clinic.records, req.param("id"));
        if (text(acc, "status") == "CLOSED")
            throw HttpError::conflict(text(acc, "name") + " is CLOSED.", "ACCOUNT_CLOSED");
        const double after =
            pat::round2(pat::money(acc.value("balance", Json(0))).value_or(0) + amount);
        clinic.records.update(tx, "group-accounts", text(acc, "id"), {{"balance", after}});
        Json t = clinic.records.create(
            tx, "group-account-transactions",
            {{"accountId", acc["id"]},
             {"type", "DEPOSIT"},
             {"amount", amount},
             {"balanceAfter", after},
             {"method", method},
             {"reference",
              pat::isBlank(body, "reference") ? Json() : Json(text(body, "reference"))},
             {"notes", pat::isBlank(body, "notes") ? Json() : Json(text(body, "notes"))},
             {"performerName", req.user().name}},
            &req.user());
        return Json{{"transaction", t}, {"newBalance", after}};
    });
}

// Pays one invoice from one or more group accounts of the patient, all or nothing.
Json chargeSplit(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    auto allocations = pat::objects(body, "allocations");
    if (allocations.empty())
        throw HttpError::badRequest("Allocate an amount to at least one account.",
                                    "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        Json inv = requireInvoice(tx, clinic.records, text(body, "invoiceId"));
        if (text(inv, "status") == "VOID" || text(inv, "status") == "PAID")
            throw HttpError::conflict("This invoice is not open for payment.", "INVOICE_CLOSED");
        settle(inv);
        const std::string patientId = text(inv, "patientId");
        double sum = 0;
        Json posted = Json::array();
        for (const auto& a : allocations) {
            const double amount = pat::positiveAmount(a.value("amount", Json()), "Each amount");
            auto acc = clinic.records.get(tx, "group-accounts", text(a, "accountId"));
            if (!acc)
                throw HttpError::badRequest("The group account was not found.", "NOT_FOUND");
            const auto members = acc->value("memberPatientIds", Json::array());
            if (std::find(members.begin(), members.end(), Json(patientId)) == members.end())
                throw HttpError::badRequest(
                    text(*acc, "name") + " is not an account of this patient.", "NOT_MEMBER");
            if (!pat::isBlank(*acc, "ancPackageName"))
                throw HttpError::badRequest("An antenatal package account cannot pay this invoice.",
                                            "ANC_ACCOUNT");
            if (text(*acc, "status") == "SUSPENDED" || text(*acc, "status") == "CLOSED")
                throw HttpError::conflict(text(*acc, "name") + " is " + text(*acc, "status") + ".",
                                          "ACCOUNT_CLOSED");
            const double balance = pat::money(acc->value("balance", Json(0))).value_or(0);
            const double limit = pat::money(acc->value("creditLimit", Json(0))).value_or(0);
            if (amount > balance + limit + 0.005)
                throw HttpError::badRequest(text(*acc, "name") + " has only UGX " +
                                                amountText(balance + limit, false) + " available.",
                                            "INSUFFICIENT_FUNDS");
            const double after = pat::round2(balance - amount);
            clinic.records.update(tx, "group-accounts", text(*acc, "id"), {{"balance", after}});
            clinic.records.create(tx, "group-account-transactions",
                                  {{"accountId", (*acc)["id"]},
                                   {"type", "CHARGE"},
                                   {"amount", amount},
                                   {"balanceAfter", after},
                                   {"invoiceId", inv["id"]},
                                   {"invoiceNumber", inv.value("invoiceNumber", Json())},
                                   {"patientId", patientId},
                                   {"patientName", inv.value("patientName", Json())},
                                   {"notes", a.value("notes", Json())},
                                   {"performerName", req.user().name}},
                                  &req.user());
            inv["payments"].push_back({{"id", crypto::uuid()},
                                       {"amount", amount},
                                       {"method", "GROUP_ACCOUNT"},
                                       {"accountId", (*acc)["id"]},
                                       {"receivedBy", req.user().name},
                                       {"createdAt", nowIso()}});
            sum += amount;
            posted.push_back({{"accountId", (*acc)["id"]}, {"amount", amount}});
        }
        if (sum > inv["balance"].get<double>() + 0.01)
            throw HttpError::badRequest("The amounts are more than the balance due.",
                                        "OVERPAYMENT");
        settle(inv);
        Json saved = clinic.records.update(tx, "invoices", text(inv, "id"), inv);
        return Json{{"ok", true}, {"invoice", saved}, {"allocations", posted}};
    });
}

// Billing accounts that registration offers: the group accounts, pooled.
// Registration (the patients section) offers them by name and number only.
Json customFeeAccounts(Request& req) {
    ClinicContext& clinic = req.clinic();
    const bool billing = maySee(req, "billing");
    if (!billing && !maySee(req, "patients"))
        throw HttpError::forbidden("Your role does not allow this. Ask an administrator for "
                                   "access.");
    return clinic.db.read([&](Conn& c) {
        Json data = Json::array();
        ListQuery all;
        all.limit = 2000;
        for (auto& g : clinic.records.list(c, "group-accounts", all).items) {
            if (!pat::isBlank(g, "ancPackageName"))
                continue;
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
        return Json{{"data", data}};
    });
}

class BillingModule : public Module {
public:
    std::string name() const override { return "billing"; }

    void collections(Records& r) override {
        Collection inv;
        inv.name = "invoices";
        inv.filters = {{"patientId", "patientId"}, {"visitId", "visitId"}, {"status", "status"}};
        inv.search = {"invoiceNumber", "patientName", "patientCode"};
        inv.label = "invoice";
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
        g.filters = {{"memberPatientIds", "memberPatientIds"}, {"status", "status"}};
        g.search = {"name"};
        g.newestFirst = false;
        g.label = "group account";
        r.declare(g);

        Collection t;
        t.name = "group-account-transactions";
        t.filters = {{"accountId", "accountId"}, {"type", "type"}};
        t.label = "transaction";
        r.declare(t);
    }

    void routes(Router& r, ServiceContext&) override {
        const auto billing = RouteAccess::inSection("billing");
        r.post("/api/invoices", billing,
               [](Request& q) { return Response(createInvoice(q), 201); });
        r.get("/api/invoices/:id", billing, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read(
                [&](Conn& c) { return requireInvoice(c, clinic.records, q.param("id")); }));
        });
        r.post("/api/invoices/:id/items", billing,
               [](Request& q) { return Response(addItem(q), 201); });
        r.post("/api/invoices/:id/payments", billing,
               [](Request& q) { return Response(recordPayment(q), 201); });
        r.get("/api/invoices/:id/receipt", billing, [](Request& q) { return receipt(q); });
        r.get("/api/patients/:id/invoices", RouteAccess::inSection("patients"),
              [](Request& q) { return Response(patientInvoices(q)); });

        CrudOptions insurers;
        insurers.writeAccess = RouteAccess::onlyRoles(pat::billingRoles());
        insurers.remove = false;
        serveCrud(r, "/api/insurers", "insurers", insurers);

        const auto money = RouteAccess::onlyRoles(pat::billingRoles());
        r.get("/api/group-accounts/by-patient/:id", money,
              [](Request& q) { return Response(accountsOfPatient(q)); });
        r.get("/api/group-accounts/:id/transactions", money,
              [](Request& q) { return Response(transactions(q)); });
        r.post("/api/group-accounts/charge-split", money,
               [](Request& q) { return Response(chargeSplit(q)); });
        r.post("/api/group-accounts", money,
               [](Request& q) { return Response(openAccount(q), 201); });
        r.post("/api/group-accounts/:id/members", money,
               [](Request& q) { return Response(addMember(q), 201); });
        r.post("/api/group-accounts/:id/deposit", money,
               [](Request& q) { return Response(deposit(q), 201); });
        r.get("/api/custom-fees/accounts", RouteAccess::user(),
              [](Request& q) { return Response(customFeeAccounts(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::BillingModule)
