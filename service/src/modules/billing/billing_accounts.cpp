// The accounts the finance screen keeps beside invoices: members leaving a group account, the
// antenatal accounts (one per patient, with an opening deposit), the items each antenatal
// package covers, and a patient wallet's overdraft limit and drain.
#include "modules/billing/billing_accounts.h"

#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/billing/invoice_store.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <unordered_map>

namespace svc {

namespace accounts {

// An account counts as antenatal by either sign: the flag being boolean true, or a package name
// that is not blank. A flag stored as text, such as "true", does not equal Json(true) and would
// need the package name to count.
bool antenatal(const Json& account) {
    return account.value("antenatal", Json(false)) == Json(true) ||
           !isBlank(account, "ancPackageName");
}

const std::vector<std::string>& depositMethods() {
    static const std::vector<std::string> m = {"CASH", "MOMO_MANUAL", "BANK", "CHEQUE"};
    return m;
}

// Blank or absent input means CASH. The match is exact after trimming, so " BANK " passes while
// "bank" is refused with a 400.
std::string depositMethod(const Json& body, const std::string& key) {
    const std::string method = trim(fieldText(body, key));
    if (method.empty())
        return "CASH";
    const auto& all = depositMethods();
    if (std::find(all.begin(), all.end(), method) == all.end())
        throw HttpError::badRequest("The payment method must be CASH, MOMO_MANUAL, BANK or CHEQUE.",
                                    "INVALID_FIELD");
    return method;
}

// Works from the balance in the account passed in, so the caller must hand over a row that is
// current within this transaction. The amount is not checked here; enrolAntenatal calls it with a
// rounded figure above 0. The account object itself is left as it was: a caller that goes on using
// it takes newBalance from the result. With a balance of 20 and an amount of 50.5, both the
// account and the statement row get 70.5.
Json depositInto(Tx& tx, Records& records, const Json& account, double amount,
                 const std::string& method, const Json& reference, const Json& notes,
                 const Caller& by) {
    const double after = round2(amountOf(account.value("balance", Json(0))).value_or(0) + amount);
    records.update(tx, "group-accounts", text(account, "id"), {{"balance", after}});
    Json t = records.create(tx, "group-account-transactions",
                            {{"accountId", account["id"]},
                             {"type", "DEPOSIT"},
                             {"amount", amount},
                             {"balanceAfter", after},
                             {"method", method},
                             {"reference", reference},
                             {"notes", notes},
                             {"performerName", by.name}},
                            &by);
    return Json{{"transaction", t}, {"newBalance", after}};
}

// The row must have an id; the other fields fall back to "" or null. The patient code goes out
// under two keys, patientCode and patientNumber, with the same value.
Json patientCard(const Json& p) {
    return {{"id", p["id"]},
            {"firstName", p.value("firstName", Json(""))},
            {"lastName", p.value("lastName", Json(""))},
            {"phone", p.value("phone", Json())},
            {"patientCode", p.value("patientCode", Json())},
            {"patientNumber", p.value("patientCode", Json())}};
}

// Takes the account by value and returns the enlarged copy, so the stored row is not touched. When
// the linked patient no longer exists the row comes back without a "patient" key, and readers must
// allow for that.
Json antenatalRow(Conn& c, Records& records, Json account) {
    if (auto p = records.get(c, "patients", text(account, "linkedPatientId")))
        account["patient"] = patientCard(*p);
    const std::string id = text(account, "id");
    account["txCount"] = records.countEach(c, "group-account-transactions", "accountId", {id})[id];
    return account;
}

// Rows of a collection shaped in the store, every one of them.
static Json shapedRows(Conn& c, Records& records, const char* collection, const ListQuery& q,
                       const std::vector<std::pair<std::string, std::string>>& shape) {
    // rowsJson needs somewhere to put its count, but the callers here go by the parsed array's own
    // size.
    std::size_t count = 0;
    return Json::parse(records.rowsJson(c, collection, q, shape, count));
}

// Joins each wallet to its patient and then filters by site. The site filter has to come after the
// join, because a patient's site takes precedence over the one stored on the wallet.
Json walletList(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site = siteFilter(req);
    // Counted ahead of the read because it serves just to choose between the two ways of finding
    // patients below.
    const std::size_t patients = clinic.records.count("patients");
    return clinic.db.read([&](Conn& c) {
        // A site's wallets are its patients' (or of no site's), wherever they were funded.
        Json rows = shapedRows(c, clinic.records, "wallets", {},
                               {{"patientId", "patientId"},
                                {"balance", "balance"},
                                {"creditLimit", "creditLimit"},
                                {"siteId", "siteId"}});
        // id and siteId are fetched for the join and the site filter; both are taken off the card
        // before it reaches the reply.
        const std::vector<std::pair<std::string, std::string>> card = {
            {"id", "id"},
            {"firstName", "firstName"},
            {"lastName", "lastName"},
            {"patientCode", "patientCode"},
            {"phone", "phone"},
            {"siteId", "siteId"}};
        // With few patients beside the wallets one pass over them is quicker than a lookup
        // each; a clinic of many more patients than wallets looks each one up.
        const bool onePass = patients <= 2 * rows.size() + 100;
        // The limit grows with the wallets: 50 wallets give 2 * 50 + 100 = 200, so up to 200
        // patients are read in one pass and 201 are looked up singly. In the second case this map
        // stays empty.
        std::unordered_map<std::string, Json> byId;
        if (onePass)
            for (auto& p : shapedRows(c, clinic.records, "patients", {}, card)) {
                // The id is copied out before it is erased from the card, since from then on it
                // lives on as the map's key.
                std::string id = p["id"];
                p.erase("id");
                byId.emplace(std::move(id), std::move(p));
            }
        Json kept = Json::array();
        for (auto& w : rows) {
            std::string owner = text(w, "siteId"); // the wallet's, when its patient is gone
            w.erase("siteId");
            // A wallet whose patientId is missing, empty or not text skips the join. It stays in
            // the list without a patient card and is judged by its own site.
            const Json& id = w["patientId"];
            if (id.is_string() && !id.get<std::string>().empty()) {
                if (onePass) {
                    if (auto it = byId.find(id.get<std::string>()); it != byId.end()) {
                        // The patient's site replaces the wallet's. A wallet funded at site A for
                        // a patient of site B is therefore listed under B and left out under A.
                        owner = text(it->second, "siteId");
                        w["patient"] = it->second;
                        w["patient"].erase("siteId");
                    }
                } else if (auto p = clinic.records.get(c, "patients", id.get<std::string>())) {
                    owner = text(*p, "siteId");
                    w["patient"] = {{"firstName", p->value("firstName", Json(""))},
                                    {"lastName", p->value("lastName", Json(""))},
                                    {"patientCode", p->value("patientCode", Json(""))},
                                    {"phone", p->value("phone", Json(""))}};
                }
            }
            if (site.empty() || owner.empty() || owner == site)
                kept.push_back(std::move(w));
        }
        // The total is the number of wallets left after the site filter, not the number stored.
        return Json{{"data", kept}, {"total", kept.size()}};
    });
}

} // namespace accounts

namespace {

using accounts::patientCard;

// Each row is one item of one package, tied to it by the packageName text. No package record is
// consulted in these functions, so a package exists here as far as rows or accounts carry its
// name.
constexpr const char* kItems = "anc-package-services";

// Stores null for a blank field, so that "not given" has one form in the record instead of both ""
// and null.
Json textOrNull(const Json& body, const char* key) {
    return isBlank(body, key) ? Json() : Json(trim(fieldText(body, key)));
}

// A figure that may be left empty: none for "" or absent, else 0 or more (400).
std::optional<double> optionalFigure(const Json& body, const char* key, const char* what) {
    // "Not given" is kept apart from 0: a blank package amount is stored as null, while a typed 0
    // is stored as 0.
    if (isBlank(body, key))
        return std::nullopt;
    const auto v = amountOf(body[key]);
    if (!v || *v < 0)
        throw HttpError::badRequest(std::string(what) + " must be a number of 0 or more.",
                                    "INVALID_AMOUNT");
    // Rounding follows the sign check, so -0.001 is refused and cannot slip through as 0.
    return round2(*v);
}

// ---- Group accounts ----

Json removeMember(Request& req) {
    // Membership is held twice, as plain ids in memberPatientIds and as details in members. The id
    // list decides whether the patient belongs; both lists are then rebuilt without them.
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto acc = clinic.records.get(tx, "group-accounts", req.param("id"));
        if (!acc)
            throw HttpError::notFound("The group account was not found.");
        const std::string pid = req.param("patientId");
        Json ids = Json::array(), members = Json::array();
        bool found = false;
        // Repeated entries of the same patient all drop out, and entries that are not text are
        // carried over unchanged. The cast to void gives both arms of the conditional the same
        // type, as push_back returns nothing.
        for (const auto& m : acc->value("memberPatientIds", Json::array()))
            (m.is_string() && m.get<std::string>() == pid) ? void(found = true) : ids.push_back(m);
        if (!found)
            throw HttpError::notFound("This patient is not a member of the account.");
        // An antenatal account is the mother's own; without her it would be found by no one
        // and a second one could be opened for her.
        if (accounts::antenatal(*acc) && text(*acc, "linkedPatientId") == pid)
            throw HttpError::conflict("The mother cannot be removed from her own antenatal "
                                      "account.",
                                      "ACCOUNT_HOLDER");
        for (const auto& m : objects(*acc, "members"))
            if (text(m, "patientId") != pid)
                members.push_back(m);
        // The three fields are written in one update so they stay in step, with the count taken
        // from the rebuilt id list: three distinct members less one gives two ids and a
        // memberCount of 2.
        clinic.records.update(
            tx, "group-accounts", text(*acc, "id"),
            {{"memberPatientIds", ids}, {"members", members}, {"memberCount", ids.size()}});
        return Json{{"ok", true}};
    });
}

// ---- Antenatal accounts ----

std::optional<Json> antenatalOf(Conn& c, Records& records, const std::string& patientId) {
    // The patient may also be linked to accounts of other kinds, which are passed over. Status is
    // not looked at, so an account that is no longer ACTIVE is still returned and still stops a
    // second enrolment; chargeCovered, by contrast, does check the status.
    for (auto& g : listWhere(c, records, "group-accounts", "linkedPatientId", patientId))
        if (accounts::antenatal(g) && text(g, "linkedPatientId") == patientId)
            return g;
    return std::nullopt;
}

Json statementOf(Conn& c, Records& records, const std::string& accountId) {
    // Starts as an array so that an account without transactions yields [] and not null, and the
    // callers can take its size as the transaction count.
    Json data = Json::array();
    for (auto& t : listWhere(c, records, "group-account-transactions", "accountId", accountId))
        data.push_back(std::move(t));
    return data;
}

// Checks the whole body before opening the write transaction. The account, its number and the
// opening deposit are then written in that one transaction, so a failure in the deposit leaves no
// account behind.
Json enrolAntenatal(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string pid = trim(fieldText(body, "patientId"));
    if (pid.empty())
        throw HttpError::badRequest("Choose the patient to enrol.", "MISSING_FIELDS");
    const std::string due = trim(fieldText(body, "dueDate"));
    // The first ten characters are what must form a date, so a time following the date is
    // accepted.
    if (!due.empty() && !isDate(due.substr(0, 10)))
        throw HttpError::badRequest("The expected delivery date must be a date (YYYY-MM-DD).",
                                    "INVALID_FIELD");
    const auto packageAmount = optionalFigure(body, "ancPackageAmount", "The package amount");
    const auto opening = optionalFigure(body, "initialDeposit", "The opening deposit");
    // Checked even when no deposit is given, so a wrong method refuses the enrolment either way.
    const std::string method = accounts::depositMethod(body, "depositMethod");
    const Json packageName = textOrNull(body, "ancPackageName");
    return clinic.db.write([&](Tx& tx) {
        Json p = pat::requirePatient(tx, clinic.records, pid);
        // This test shares the write transaction with the create below. It is what holds a patient
        // to one antenatal account, so it must stay ahead of the create.
        if (antenatalOf(tx, clinic.records, text(p, "id")))
            throw HttpError::conflict(pat::fullName(p) + " already has an antenatal account.",
                                      "ANC_ACCOUNT_EXISTS");
        // The account starts at balance 0 even when a deposit was given. The deposit is added by
        // depositInto afterwards, so the statement has a row that explains the balance.
        Json doc = {{"name", "ANC - " + pat::fullName(p)},
                    {"type", "OTHER"},
                    {"antenatal", true},
                    {"status", "ACTIVE"},
                    {"balance", 0},
                    {"creditLimit", 0},
                    {"linkedPatientId", p["id"]},
                    {"ownerName", pat::fullName(p)},
                    {"ownerPhone", p.value("phone", Json())},
                    {"ancPackageName", packageName},
                    {"ancPackageAmount", packageAmount ? Json(*packageAmount) : Json()},
                    {"dueDate", due.empty() ? Json() : Json(due)},
                    {"notes", textOrNull(body, "notes")},
                    {"memberPatientIds", Json::array({p["id"]})},
                    {"members", Json::array({{{"patientId", p["id"]},
                                              {"patientName", pat::fullName(p)},
                                              {"patientCode", p.value("patientCode", Json())},
                                              {"addedAt", nowIso()}}})},
                    {"memberCount", 1}};
        // The number is drawn after the patient and duplicate checks, so an enrolment refused by
        // them does not use one up.
        doc["accountNo"] = "GA-" + pat::padded(pat::nextNumber(tx, "group-account"), 5);
        Json acc = clinic.records.create(tx, "group-accounts", doc, &req.user());
        // An opening deposit of 0 is treated like none: no statement row is written for it.
        if (opening && *opening > 0) {
            const Json put = accounts::depositInto(tx, clinic.records, acc, *opening, method,
                                                   textOrNull(body, "depositReference"),
                                                   Json("Opening deposit"), req.user());
            // depositInto changed the stored account, not this copy, so the reply would still show
            // 0 without this line.
            acc["balance"] = put["newBalance"];
        }
        acc["patient"] = patientCard(p);
        // Read after the deposit and through the same transaction, so the reply holds the opening
        // deposit: one row when there was one, none otherwise.
        acc["transactions"] = statementOf(tx, clinic.records, text(acc, "id"));
        acc["txCount"] = acc["transactions"].size();
        return acc;
    });
}

Json antenatalOfPatient(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // The patient is resolved first, which keeps an unknown patient apart from a known one
        // without an account, and supplies the name for the second message.
        Json p = pat::requirePatient(c, clinic.records, req.param("patientId"));
        auto acc = antenatalOf(c, clinic.records, text(p, "id"));
        if (!acc)
            throw HttpError::notFound(pat::fullName(p) + " has no antenatal account.");
        Json out = *acc;
        out["patient"] = patientCard(p);
        out["transactions"] = statementOf(c, clinic.records, text(out, "id"));
        out["txCount"] = out["transactions"].size();
        return out;
    });
}

// ---- Package items ----

} // namespace

namespace accounts {

namespace {

// What a line charges for, in the names a package lists: the catalogue service, the test or the
// exam its order names; a line typed at the desk, by its description. A line's description
// carries the department's prefix ("Radiology: ", "Lab: "), which no package item has.
std::vector<std::string> namesOfLine(Conn& c, Records& records, const Json& line) {
    // Collects each name the line could be known by; coveredOf needs just one of them to match. An
    // empty result means the line cannot be covered.
    std::vector<std::string> names;
    for (const char* key : {"serviceName", "testName", "examName"})
        if (!isBlank(line, key))
            names.push_back(text(line, key));
    // The has() checks let this run where the store has no such collection; the line is then
    // judged by the names it carries itself.
    if (!isBlank(line, "radiologyOrderId") && records.has("radiology-orders"))
        if (auto o = records.get(c, "radiology-orders", text(line, "radiologyOrderId")))
            for (const char* key : {"examName", "bodyPart"})
                if (!isBlank(*o, key))
                    names.push_back(text(*o, key));
    // The catalogue's name is added to the line's own names and does not replace them, so either
    // may match the package.
    if (!isBlank(line, "serviceId") && records.has("service-catalog"))
        if (auto s = records.get(c, "service-catalog", text(line, "serviceId")))
            names.push_back(text(*s, "name"));
    // The description is a last resort, for a line that gave no other name. A line with a
    // radiology order is left out even when its order yields nothing, because its description
    // would carry the prefix.
    if (names.empty() && isBlank(line, "radiologyOrderId"))
        names.push_back(text(line, "description"));
    return names;
}

} // namespace

// Gives what the package still owes on this invoice: the matched lines less what this account has
// already paid on it. With matched lines of 40 and 25 and an earlier payment of 40, the amount is
// 25. The result is empty when the account has no package or the invoice belongs to another
// patient.
Covered coveredOf(Conn& c, Records& records, const Json& account, const Json& invoice) {
    Covered out;
    const std::string package = trim(text(account, "ancPackageName"));
    if (package.empty() || text(invoice, "patientId") != text(account, "linkedPatientId"))
        return out;
    // Both sides are trimmed and lowercased before comparing, so "hiv test " on a line matches
    // "HIV Test" in the package. Apart from that the names must be equal; a part of a name does
    // not match.
    std::set<std::string> items;
    for (const auto& s : listWhere(c, records, kItems, "packageName", package))
        items.insert(lower(trim(text(s, "serviceName"))));
    double covered = 0;
    for (const auto& line : objects(invoice, "items")) {
        if (text(line, "status") == "VOID")
            continue;
        // A line may match under several names, but a single flag means its amount is added once.
        bool matched = false;
        for (const auto& name : namesOfLine(c, records, line))
            matched = matched || items.count(lower(trim(name))) > 0;
        if (!matched)
            continue;
        covered += amountOf(line.value("amount", Json(0))).value_or(0);
        // The names list every matched line, including ones an earlier payment has met, so it can
        // describe more than the remaining amount.
        out.names += (out.names.empty() ? "" : ", ") + trim(text(line, "description"));
    }
    // This subtraction is what allows the same invoice to be put through again after lines are
    // added: payments bearing this account's id are taken off, so just the new part remains.
    double paid = 0;
    for (const auto& p : objects(invoice, "payments"))
        if (text(p, "accountId") == text(account, "id"))
            paid += amountOf(p.value("amount", Json(0))).value_or(0);
    // Voiding a covered line after it was paid can leave the payments above the covered total.
    // With 30 covered and 50 paid the result is 0, not -20.
    out.amount = round2(std::max(0.0, covered - paid));
    return out;
}

// Pays the covered part of an invoice from the patient's antenatal account, all inside the
// caller's transaction: the balance, the statement row and the invoice payment stand or fall
// together. It returns quietly when there is nothing to do, so an invoice without a patient or an
// account is no error.
void chargeCovered(Tx& tx, Records& records, Json& invoice) {
    const std::string patientId = text(invoice, "patientId");
    if (patientId.empty() || text(invoice, "status") == "VOID")
        return;
    // An account without a status counts as active; any status other than ACTIVE bars the charge.
    std::optional<Json> account;
    for (auto& g : listWhere(tx, records, "group-accounts", "linkedPatientId", patientId))
        if (antenatal(g) && (text(g, "status").empty() || text(g, "status") == "ACTIVE"))
            account = g;
    if (!account)
        return;
    const Covered covered = coveredOf(tx, records, *account, invoice);
    const double balance = amountOf(account->value("balance", Json(0))).value_or(0);
    const double limit = amountOf(account->value("creditLimit", Json(0))).value_or(0);
    // It pays for the mother: what a claim bills a scheme is not hers to pay.
    const double due = invoices::patientDue(tx, records, invoice);
    // The smallest of three caps wins: what the package covers, what the account can spend with
    // its credit limit, and what the patient still owes. With 80 covered, a balance of 50, a limit
    // of 20 and 100 due, the charge is 70 and the balance falls to -20.
    const double amount = round2(std::min({covered.amount, balance + limit, due}));
    // Also stops negative results, which arise when the account is already overdrawn past its
    // limit.
    if (amount <= 0.005)
        return;
    const double after = round2(balance - amount);
    records.update(tx, "group-accounts", text(*account, "id"), {{"balance", after}});
    // Charges are written with a negative amount and deposits with a positive one, so the amounts
    // in a statement add up to the change in balance.
    records.create(tx, "group-account-transactions",
                   {{"accountId", (*account)["id"]},
                    {"type", "CHARGE"},
                    {"amount", -amount},
                    {"balanceAfter", after},
                    {"invoiceId", invoice["id"]},
                    {"invoiceNumber", invoice.value("invoiceNumber", Json())},
                    {"patientId", patientId},
                    {"patientName", invoice.value("patientName", Json())},
                    {"reference", invoice.value("invoiceNumber", Json())},
                    {"notes", "Covered: " + covered.names},
                    {"performerName", "Antenatal package"}});
    // The accountId key ties the payment to the account. It is what coveredOf looks for when it
    // deducts earlier payments, so without it the same lines could be charged again.
    invoices::takePayment(tx, records, invoice,
                          {.amount = amount,
                           .method = "GROUP_ACCOUNT",
                           .keys = {{"accountId", (*account)["id"]}},
                           .by = "Antenatal package"});
}

} // namespace accounts

namespace {

const std::vector<std::string>& itemTypes() {
    static const std::vector<std::string> t = {"LAB", "DRUG", "SERVICE", "OTHER"};
    return t;
}

// The standard antenatal tests and drugs that "restore defaults" puts into a package.
const std::vector<std::pair<std::string, std::string>>& standardItems() {
    // These names do real work: coveredOf compares them with the names on invoice lines, and holds
    // uses them to spot items already present. After a change of wording, seeding an existing
    // package adds the new name beside the old one.
    static const std::vector<std::pair<std::string, std::string>> items = {
        {"LAB", "Haemoglobin (Hb)"},
        {"LAB", "Blood Group & Rhesus"},
        {"LAB", "HIV Test"},
        {"LAB", "Syphilis Test (RPR)"},
        {"LAB", "Hepatitis B Surface Antigen"},
        {"LAB", "Urinalysis"},
        {"LAB", "Malaria Rapid Test"},
        {"DRUG", "Ferrous Sulphate + Folic Acid"},
        {"DRUG", "Sulfadoxine-Pyrimethamine (IPTp)"},
        {"DRUG", "Tetanus Toxoid Vaccine"},
        {"DRUG", "Mebendazole"},
        {"SERVICE", "Obstetric Ultrasound"},
    };
    return items;
}

// The name must arrive trimmed, as it is just lowercased here. The item type plays no part, so a
// package cannot take the same name once as LAB and again as SERVICE.
bool holds(Conn& c, Records& records, const std::string& package, const std::string& name) {
    for (const auto& s : listWhere(c, records, kItems, "packageName", package))
        if (lower(trim(text(s, "serviceName"))) == lower(name))
            return true;
    return false;
}

// Serves two routes, one naming the package in the body and one in the path. The package is taken
// by value so it can be trimmed in place, and both routes then store the same form.
Json addItem(Request& req, std::string package) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    package = trim(package);
    if (package.empty())
        throw HttpError::badRequest("Name the package.", "MISSING_FIELDS");
    const std::string type = trim(fieldText(body, "serviceType"));
    const auto& types = itemTypes();
    if (std::find(types.begin(), types.end(), type) == types.end())
        throw HttpError::badRequest("The item type must be LAB, DRUG, SERVICE or OTHER.",
                                    "INVALID_FIELD");
    const std::string name = trim(fieldText(body, "serviceName"));
    if (name.empty())
        throw HttpError::badRequest("Enter the item's name.", "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        // Looked up in the transaction that creates the row, so the duplicate test and the insert
        // see the same state.
        if (holds(tx, clinic.records, package, name))
            throw HttpError::conflict(name + " is already in " + package + ".", "ALREADY_ADDED");
        return clinic.records.create(
            tx, kItems, {{"packageName", package}, {"serviceType", type}, {"serviceName", name}},
            &req.user());
    });
}

// Removes the item; with a package named, only when the item is of that package.
Json removeItem(Request& req, const std::optional<std::string>& package) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto item = clinic.records.get(tx, kItems, req.param("itemId"));
        // An item of another package gets the same 404 as one that does not exist, so the path's
        // package name must equal the stored one.
        if (!item || (package && text(*item, "packageName") != *package))
            throw HttpError::notFound("The package item was not found.");
        clinic.records.remove(tx, kItems, text(*item, "id"));
        return Json{{"ok", true}};
    });
}

// Adds what is missing and leaves existing items alone, so it can be repeated: a second run adds
// 0. All the inserts share one transaction, so a failure midway adds none of them.
Json seedDefaults(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string package = trim(fieldText(body, "packageName"));
    if (package.empty())
        throw HttpError::badRequest("Name the package.", "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        int added = 0;
        // An item already present in other letter case counts as held. A package holding just "hiv
        // test" gets the other 11 of the 12 standard items.
        for (const auto& [type, name] : standardItems()) {
            if (holds(tx, clinic.records, package, name))
                continue;
            clinic.records.create(
                tx, kItems,
                {{"packageName", package}, {"serviceType", type}, {"serviceName", name}},
                &req.user());
            ++added;
        }
        return Json{
            {"added", added},
            {"message", "Added " + std::to_string(added) + " item" + (added == 1 ? "" : "s")}};
    });
}

Json itemsOf(Request& req) {
    ClinicContext& clinic = req.clinic();
    // An absent or blank package name selects the list across packages instead of being refused.
    const std::string package = trim(req.queryValue("packageName").value_or(""));
    return clinic.db.read([&](Conn& c) {
        Json data = Json::array();
        if (package.empty()) {
            ListQuery all;
            for (auto& s : clinic.records.list(c, kItems, all).items)
                data.push_back(std::move(s));
        } else {
            for (auto& s : listWhere(c, clinic.records, kItems, "packageName", package))
                data.push_back(std::move(s));
        }
        return Json{{"data", data}};
    });
}

// ---- Wallets ----

Json walletFor(Conn& c, Records& records, const std::string& patientId) {
    // Without a stored wallet this returns a stand-alone object with zero figures and no id, and
    // writes nothing. The missing id is how the callers tell it from a stored wallet.
    auto found = listFirst(c, records, "wallets", "patientId", patientId, 1);
    if (!found.empty())
        return found.front();
    return {{"patientId", patientId}, {"balance", 0}, {"creditLimit", 0}};
}

Json setCreditLimit(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    // A missing or null limit is refused and not read as 0, because 0 is a real choice: it takes
    // the overdraft away.
    if (!body.contains("creditLimit") || body["creditLimit"].is_null())
        throw HttpError::badRequest("Enter the overdraft limit.", "MISSING_FIELDS");
    const auto limit = amountOf(body["creditLimit"]);
    if (!limit || *limit < 0)
        throw HttpError::badRequest("The overdraft limit must be a number of 0 or more.",
                                    "INVALID_AMOUNT");
    return clinic.db.write([&](Tx& tx) {
        Json p = pat::requirePatient(tx, clinic.records, req.param("id"));
        Json w = walletFor(tx, clinic.records, text(p, "id"));
        // The patient has no wallet yet, so setting the limit creates one with a balance of 0.
        if (isBlank(w, "id")) {
            w["creditLimit"] = round2(*limit);
            w["siteId"] = p.value("siteId", Json()); // the patient's, not the caller's
            return clinic.records.create(tx, "wallets", w, &req.user());
        }
        // Updates the limit alone, so the wallet's balance is not written back from the copy read
        // above.
        return clinic.records.update(tx, "wallets", text(w, "id"),
                                     {{"creditLimit", round2(*limit)}});
    });
}

// Empties a wallet entered in error: the balance leaves as a DEBIT with the reason.
Json drainWallet(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string reason = trim(fieldText(body, "reason"));
    if (reason.empty())
        throw HttpError::badRequest("Give the reason for draining the wallet.", "MISSING_FIELDS");
    return clinic.db.write([&](Tx& tx) {
        Json p = pat::requirePatient(tx, clinic.records, req.param("id"));
        Json w = walletFor(tx, clinic.records, text(p, "id"));
        // Taken before the update sets the balance to 0, because the transaction row and the reply
        // both need the old figure.
        const double before = amountOf(w.value("balance", Json(0))).value_or(0);
        // A negative balance is refused as well: setting an overdrawn wallet to 0 would wipe out a
        // debt, not drain money.
        if (isBlank(w, "id") || before <= 0)
            throw HttpError::conflict(pat::fullName(p) + "'s wallet holds nothing to drain.",
                                      "NOTHING_TO_DRAIN");
        w = clinic.records.update(tx, "wallets", text(w, "id"), {{"balance", 0}});
        // The amount is written as a positive figure and the type DEBIT gives the direction,
        // unlike the CHARGE rows of a group account, which are negative. Draining 35 writes an
        // amount of 35 and a balanceAfter of 0.
        Json t = clinic.records.create(tx, "wallet-transactions",
                                       {{"patientId", p["id"]},
                                        {"type", "DEBIT"},
                                        {"amount", before},
                                        {"balanceAfter", 0},
                                        {"description", "Balance drained: " + reason},
                                        {"reason", reason},
                                        {"performerName", req.user().name}},
                                       &req.user());
        return Json{{"previousBalance", before}, {"wallet", w}, {"transaction", t}};
    });
}

// Holds no state of its own; the routes hand each request to the free functions above, which reach
// the store through the request's clinic.
class BillingAccountsModule : public Module {
public:
    std::string name() const override { return "billing-accounts"; }

    void routes(Router& r, ServiceContext&) override {
        // Shared by every route below except the wallet drain, so a change here widens or narrows
        // access to all of those together.
        const auto manage = RouteAccess::onlyRoles(groups::billingDesk());
        r.del("/api/group-accounts/:id/members/:patientId", manage,
              [](Request& q) { return Response(removeMember(q)); });

        r.post("/api/anc-accounts", manage,
               [](Request& q) { return Response(enrolAntenatal(q), 201); });
        r.get("/api/anc-accounts/patient/:patientId", manage,
              [](Request& q) { return Response(antenatalOfPatient(q)); });

        r.get("/api/anc-package-services", manage, [](Request& q) { return Response(itemsOf(q)); });
        r.post("/api/anc-package-services", manage, [](Request& q) {
            return Response(addItem(q, fieldText(q.jsonObject(), "packageName")), 201);
        });
        // No package is named on this path, so the item is removed by its id whichever package it
        // belongs to.
        r.del("/api/anc-package-services/:itemId", manage,
              [](Request& q) { return Response(removeItem(q, std::nullopt)); });
        r.post("/api/anc-packages/seed-defaults", manage,
               [](Request& q) { return Response(seedDefaults(q)); });
        r.post("/api/anc-packages/:name/services", manage,
               [](Request& q) { return Response(addItem(q, q.param("name")), 201); });
        r.del("/api/anc-packages/:name/services/:itemId", manage, [](Request& q) {
            return Response(removeItem(q, std::optional<std::string>(q.param("name"))));
        });

        r.patch("/api/patients/:id/wallet/credit-limit", manage,
                [](Request& q) { return Response(setCreditLimit(q)); });
        // Draining takes its own, separate role group, since it writes off a patient's money.
        r.post("/api/patients/:id/wallet/drain",
               RouteAccess::onlyRoles(groups::organisationAdministrators()),
               [](Request& q) { return Response(drainWallet(q)); });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::BillingAccountsModule)
