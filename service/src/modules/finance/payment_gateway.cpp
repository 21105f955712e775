/*
 * Lets an invoice's balance be paid on an outside payment page, one merchant per country.
 * submitOrder checks the amount, opens the order at the gateway and stores it as PENDING;
 * checkOrders later asks for its status, and settleOrder moves it on and books a completed payment
 * on the invoice. Everything sent to the gateway goes through post or get, whose answers answerOf
 * turns into either a JSON object or an HttpError. Gateway calls sit between the database reads
 * and writes rather than inside them, so whatever may have changed meanwhile is read again in
 * keepIpn and settleOrder. open must have stored the countries before an order or a registration
 * can find one.
 */
#include "modules/finance/payment_gateway.h"

#include "access/role_groups.h"
#include "core/outside_call.h"
#include "core/request.h"
#include "core/vault.h"
#include "modules/billing/desk_payment.h"
#include "modules/billing/invoice_store.h"
#include "modules/finance/finance_common.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

namespace svc::gateway {
namespace {

constexpr const char* kCountries = "gateway-countries";
constexpr const char* kSettings = "gateway-settings";
constexpr const char* kSettingsId = "gateway";

// The pointers refer to string literals, so copies of a Country stay valid for the whole run.
struct Country {
    const char* code;
    const char* name;
    const char* currency;
};

// The starting list that open writes into the records. Requests read the stored records instead,
// so an edit here reaches a country already stored only if open is changed to update it.
const std::vector<Country>& countries() {
    static const std::vector<Country> c = {{"UG", "Uganda", "UGX"},   {"KE", "Kenya", "KES"},
                                           {"TZ", "Tanzania", "TZS"}, {"RW", "Rwanda", "RWF"},
                                           {"ZM", "Zambia", "ZMW"},   {"MW", "Malawi", "MWK"},
                                           {"ZW", "Zimbabwe", "USD"}};
    return c;
}

// A country's merchant key and secret, sealed in the clinic's secrets.
std::string merchantSecret(const std::string& code) {
    // Callers pass the code in capitals, as the countries are stored: "KE" gives
    // "gateway.merchant.KE". Changing this form would leave credentials already saved out of
    // reach.
    return "gateway.merchant." + code;
}
// What an older copy of the service kept under its own name: made-up credentials.
std::string inventedSecret(const std::string& code) {
    // Differs from merchantSecret only in its separators, and open deletes what it finds under
    // this name, so the two must stay distinct.
    return "gateway-merchant-" + code;
}

// Tells only that something is stored for the country; whether the gateway accepts it shows first
// when tokenFor asks for a token.
bool configured(ClinicContext& clinic, const std::string& code) {
    return clinic.secrets.get(merchantSecret(code)).has_value();
}

// Both texts are empty until settings are saved, and either can be saved empty again. Code that
// calls the gateway therefore tests for an empty address first.
struct Settings {
    std::string address, notificationUrl;
};

Settings settingsOf(ClinicContext& clinic) {
    Settings s;
    if (auto doc = clinic.records.get(kSettings, kSettingsId)) {
        s.address = text(*doc, "address");
        s.notificationUrl = text(*doc, "notificationUrl");
    }
    return s;
}

// https, or http on this computer (a gateway's test double); 400 otherwise.
void checkAddress(const std::string& address, const std::string& what) {
    requireOutsideAddress(address, what, "https://pay.example.org", "GATEWAY_TLS");
}

// Works on the caller's own connection, so it can be used inside a read or a write. The code is
// compared as given; request handlers trim and capitalise it beforehand.
std::optional<Json> countryOf(Conn& c, Records& records, const std::string& code) {
    auto found = listWhere(c, records, kCountries, "code", code);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

// Opens a database read of its own. Code that is already inside a read or a write uses countryOf
// on its own connection instead.
Json requireCountry(ClinicContext& clinic, const std::string& code) {
    auto country = clinic.db.read([&](Conn& c) { return countryOf(c, clinic.records, code); });
    if (!country)
        throw HttpError::notFound("The gateway does not serve the country \"" + code + "\".");
    return *country;
}

// The list comes from the stored records, while "configured" is worked out afresh from the secrets
// for each country. Neither the credentials nor the notification id itself is put in the reply,
// just whether they are there.
Json countriesReply(ClinicContext& clinic) {
    const auto docs = clinic.db.read([&](Conn& c) { return fin::allOf(c, kCountries); });
    Json data = Json::array();
    for (const auto& d : docs)
        data.push_back({{"code", d.value("code", Json(""))},
                        {"name", d.value("name", Json(""))},
                        {"currency", d.value("currency", Json(""))},
                        {"configured", configured(clinic, text(d, "code"))},
                        {"ipnRegistered", !isBlank(d, "ipnId")}});
    return {{"data", data}};
}

// Also the answer to saveSettings and saveMerchant, so a client sees at once which countries lost
// their registration through the change.
Json settingsReply(ClinicContext& clinic) {
    const Settings s = settingsOf(clinic);
    Json out = {{"address", s.address}, {"notificationUrl", s.notificationUrl}};
    out["countries"] = countriesReply(clinic)["data"];
    return out;
}

// ---- Calling the gateway ----

HttpError failed(const std::string& why) {
    // Builds the error without throwing it; the caller writes the throw. It shares its status and
    // code with refusedBy, so a client can tell the two apart only by the message.
    return HttpError(502, "GATEWAY_FAILED", "The payment gateway did not answer: " + why);
}
HttpError refusedBy(const std::string& why) {
    return HttpError(502, "GATEWAY_FAILED", "The payment gateway refused the request: " + why);
}

HttpError noInternet(const std::string& what) {
    return HttpError(503, "NEEDS_INTERNET",
                     what + " needs the internet; connect this computer and try again.");
}

// The gateway's JSON answer; 503 when its name cannot be looked up, 502 for anything else.
Json answerOf(const OutsideReply& answered) {
    // Tested before reached, because a missing connection deserves its own 503 and code rather
    // than the general 502 below.
    if (answered.noInternet)
        throw noInternet("Reaching the payment gateway");
    if (!answered.reached)
        throw failed(answered.error + ".");
    const long status = answered.status;
    // With exceptions turned off, a body that is not JSON becomes a discarded value that is not an
    // object. A 500 with an HTML page thus still gets to the status test and is reported by its
    // number.
    const Json reply = Json::parse(answered.body, nullptr, false);
    // The gateway says why in its error's message when it can, also under a status of 200.
    std::string why;
    if (reply.is_object() && reply.contains("error") && reply["error"].is_object())
        why = text(reply["error"], "message");
    if (status < 200 || status > 299)
        throw refusedBy(why.empty() ? "it answered with status " + std::to_string(status) + "."
                                    : why);
    // From here on callers hold an object, which the value() calls in outcomeOf and settleOrder
    // need: they throw on other kinds of JSON.
    if (!reply.is_object())
        throw failed("its reply was not understood.");
    // An error object without a message passes as an ordinary reply under a 2xx status. tokenFor,
    // registerAtGateway and submitOrder then fail on the field they miss, and outcomeOf reads such
    // a reply as PENDING.
    if (!why.empty())
        throw refusedBy(why);
    return reply;
}

Json post(const std::string& url, const Json& body, const std::string& bearer = {}) {
    return answerOf(postJson(url, body.dump(), bearer, 30));
}

// A status question: short, since an invoice being opened waits for it.
Json get(const std::string& url, const std::string& bearer) {
    return answerOf(getJson(url, bearer, 15));
}

std::string baseOf(const Settings& s) {
    std::string base = s.address;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// A token for the merchant's key and secret.
std::string tokenFor(const Settings& s, const Json& merchant) {
    const Json token = post(baseOf(s) + "/api/Auth/RequestToken",
                            {{"consumer_key", text(merchant, "consumerKey")},
                             {"consumer_secret", text(merchant, "consumerSecret")}});
    // A refusal of credentials can come as a 2xx reply without a token, which answerOf lets
    // through, so the field is tested here and the reply's own message is preferred over the
    // general sentence.
    if (text(token, "token").empty())
        throw refusedBy(text(token, "message").empty()
                            ? "it gave no token for the merchant's credentials."
                            : text(token, "message"));
    return text(token, "token");
}

// The gateway's id for the notification of this merchant: a token for the merchant's key and
// secret first, then the notification address registered under it.
std::string registerAtGateway(const Settings& s, const std::string& token) {
    const Json ipn = post(baseOf(s) + "/api/URLSetup/RegisterIPN",
                          {{"url", s.notificationUrl}, {"ipn_notification_type", "POST"}}, token);
    // An empty id must not get any further: a blank ipnId is how the rest of the code recognises a
    // country that is not registered.
    const std::string id = text(ipn, "ipn_id");
    if (id.empty())
        throw failed("it gave no id for the notification.");
    return id;
}

// The record must hold both "code" and "ipnId", as reading a missing key of a const Json with []
// is not allowed. Both callers have tested or just set the id; the time may be absent and is then
// null.
Json keptIpn(const Json& country) {
    return {{"countryCode", country["code"]},
            {"ipnId", country["ipnId"]},
            {"registeredAt", country.value("ipnRegisteredAt", Json())}};
}

// Keeps the id the gateway gave, unless another computer registered meanwhile.
Json keepIpn(ClinicContext& clinic, const std::string& code, const std::string& id,
             const Caller& by) {
    return clinic.db.write([&](Tx& tx) {
        // The dereference needs the country to exist, which both callers have established
        // beforehand. It is read again inside the write because their own copy dates from before
        // the gateway was asked.
        const Json now = *countryOf(tx, clinic.records, code);
        // The first id stored wins. If two computers register together, the later one drops its
        // own id and returns the stored one, so callers must go on with the returned id and not
        // with the one they passed in.
        if (!isBlank(now, "ipnId"))
            return keptIpn(now);
        return keptIpn(clinic.records.update(
            tx, kCountries, text(now, "id"),
            {{"ipnId", id}, {"ipnRegisteredAt", nowIso()}, {"ipnRegisteredByName", by.name}}));
    });
}

// Registers the payment notification for a country once; a second registration answers the
// id the gateway gave the first time.
Json registerIpn(Request& req) {
    const Json body = req.jsonObject();
    const std::string code = upper(trim(fieldText(body, "countryCode")));
    if (code.empty())
        throw HttpError::badRequest("Choose the country to register.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    const Json country = requireCountry(clinic, code);
    // Comes before the credentials and settings are looked at, so repeating the request for a
    // registered country costs no gateway call and succeeds even where those are now missing.
    if (!isBlank(country, "ipnId"))
        return keptIpn(country);
    const auto merchant = clinic.secrets.get(merchantSecret(code));
    if (!merchant)
        throw HttpError::conflict(text(country, "name") +
                                      " is not set up: enter its merchant credentials in the "
                                      "payment gateway settings first.",
                                  "NOT_CONFIGURED");
    const Settings s = settingsOf(clinic);
    if (s.address.empty() || s.notificationUrl.empty())
        throw HttpError::conflict("The payment gateway is not set up: enter its address and the "
                                  "notification address in the payment gateway settings first.",
                                  "NOT_CONFIGURED");
    checkAddress(s.address, "gateway's address"); // settings of an older copy, same rule
    // The token is fetched first because the registration is sent under it. Nothing is stored
    // until both calls have succeeded, so a failure in either leaves the country unregistered and
    // the request can be repeated.
    const std::string id =
        registerAtGateway(s, tokenFor(s, Json::parse(*merchant, nullptr, false)));
    return keepIpn(clinic, code, id, req.user());
}

// Replaces both values together: a field left out of the body counts as empty and clears what was
// stored. Both addresses are checked before the write starts, so a bad one leaves the old settings
// untouched.
Json saveSettings(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string address = trim(optionalText(body, "address").value_or(""));
    const std::string notify = trim(optionalText(body, "notificationUrl").value_or(""));
    if (!address.empty())
        checkAddress(address, "gateway's address");
    if (!notify.empty())
        checkAddress(notify, "notification address");
    // The registrations are cleared in the same transaction that saves the new addresses, so no
    // reader finds the new gateway address beside ids given by the old one.
    clinic.db.write([&](Tx& tx) {
        const Json doc = {{"address", address}, {"notificationUrl", notify}};
        const auto before = clinic.records.get(tx, kSettings, kSettingsId);
        // A notification registered at another gateway, or for another address, is not this
        // one's: registering again asks the gateway.
        if (!before || text(*before, "address") != address ||
            text(*before, "notificationUrl") != notify)
            for (const Json& c : fin::allOf(tx, kCountries))
                if (!isBlank(c, "ipnId"))
                    clinic.records.update(tx, kCountries, text(c, "id"),
                                          {{"ipnId", nullptr}, {"ipnRegisteredAt", nullptr}});
        if (before)
            clinic.records.update(tx, kSettings, kSettingsId, doc);
        else
            clinic.records.create(
                tx, kSettings,
                {{"id", kSettingsId}, {"address", address}, {"notificationUrl", notify}},
                &req.user());
    });
    return settingsReply(clinic);
}

// Credentials in; a registration made under older ones is forgotten with them.
Json saveMerchant(Request& req, bool remove) {
    ClinicContext& clinic = req.clinic();
    const std::string code = upper(trim(req.param("code")));
    // An unknown code is refused here, before the secrets are touched, so no credentials are
    // stored under a country that is not served.
    const Json country = requireCountry(clinic, code);
    if (remove) {
        clinic.secrets.remove(merchantSecret(code));
    } else {
        const Json body = req.jsonObject();
        const std::string key = trim(optionalText(body, "consumerKey").value_or(""));
        const std::string secret = trim(optionalText(body, "consumerSecret").value_or(""));
        // Both halves are required on each save; there is no way to change one and keep the other.
        // The stored JSON uses the field names tokenFor reads.
        if (key.empty() || secret.empty())
            throw HttpError::badRequest("Enter the merchant's consumer key and consumer secret.",
                                        "MISSING_FIELDS");
        clinic.secrets.put(merchantSecret(code),
                           Json{{"consumerKey", key}, {"consumerSecret", secret}}.dump());
    }
    // Runs after a removal as well as a save. With the id blank, the next order or registration
    // for the country has to obtain a new one under the credentials then stored.
    clinic.db.write([&](Tx& tx) {
        clinic.records.update(tx, kCountries, text(country, "id"),
                              {{"ipnId", nullptr}, {"ipnRegisteredAt", nullptr}});
    });
    return settingsReply(clinic);
}

// ---- Online orders: the balance of an invoice paid on the gateway's page ----

constexpr const char* kOrders = "online-orders";

// The country whose merchant takes the invoice's money: its site's, else the one the order
// names, else Uganda.
std::string countryOfOrder(Conn& c, Records& records, const Json& inv, const Json& body) {
    std::string code;
    // A missing site and a site without a country code fall through alike to the request's own
    // code. A site set to " ke " gives "KE" even when the request names "TZ".
    if (auto site = records.get(c, "sites", text(inv, "siteId")))
        code = upper(trim(text(*site, "countryCode")));
    if (code.empty())
        code = upper(trim(optionalText(body, "countryCode").value_or("")));
    return code.empty() ? "UG" : code;
}

// Compares exact capitals, so it relies on the status being stored that way. PAID counts as closed
// because nothing is left to pay.
bool closedInvoice(const Json& inv) {
    const std::string status = text(inv, "status");
    return status == "VOID" || status == "VOIDED" || status == "CANCELLED" || status == "PAID";
}

// Works on a copy: the stored order keeps the role, which submitterOf needs when the payment is
// booked.
Json orderRow(const Json& o) {
    Json out = o;
    out.erase("submittedByRole");
    return out;
}

// What a request holds of the payer: texts, empty when absent.
Json payerOf(const Json& body, const std::string& country) {
    const auto field = [&](const char* key) { return trim(optionalText(body, key).value_or("")); };
    return {{"email_address", field("email")},
            {"phone_number", field("phone")},
            {"country_code", country},
            {"first_name", field("firstName")},
            {"last_name", field("lastName")}};
}

// Local refusals come first, then the gateway calls, then the write, so a refused request leaves
// no order behind. A notification id obtained on the way is kept even if the order itself fails.
// The invoice is not held while the payer is on the page; settleOrder deals with one that has
// changed by then.
Json submitOrder(Request& req) {
    const Json body = req.jsonObject();
    const std::string invoiceId = trim(optionalText(body, "invoiceId").value_or(""));
    if (invoiceId.empty())
        throw HttpError::badRequest("Name the invoice to pay online.", "MISSING_FIELDS");
    const double amount = round2(positiveAmount(body.value("amount", Json()), "The amount"));
    ClinicContext& clinic = req.clinic();
    const Caller& by = req.user();
    struct Ready {
        Json inv, country;
        std::string code;
        // Orders already stored for the invoice, whatever their status. With 2 of them, an invoice
        // numbered INV-7 gives its next order the reference INV-7-3.
        int count = 0;
        double due = 0; // what the patient owes beside the schemes' claims
    };
    // Gathers invoice, country and order count in one read, so the checks below all work from the
    // same view and need no database connection while the gateway is called.
    const Ready r = clinic.db.read([&](Conn& c) {
        Ready out;
        out.inv = invoices::requireInvoice(c, clinic.records, invoiceId);
        // Goes over the invoice before patientDue is worked out and before its status and balance
        // are read below; keep it first.
        invoices::settle(out.inv);
        out.due = invoices::patientDue(c, clinic.records, out.inv);
        out.code = countryOfOrder(c, clinic.records, out.inv, body);
        auto country = countryOf(c, clinic.records, out.code);
        if (!country)
            throw HttpError::badRequest("The payment gateway does not serve the country \"" +
                                            out.code + "\".",
                                        "INVALID_FIELD");
        out.country = *country;
        out.count =
            static_cast<int>(listWhere(c, clinic.records, kOrders, "invoiceId", invoiceId).size());
        return out;
    });
    if (closedInvoice(r.inv))
        throw HttpError::conflict("This invoice is closed; it cannot be paid online.",
                                  "INVOICE_CLOSED");
    const double balance = r.inv.value("balance", 0.0);
    // The half cent absorbs rounding in doubles: against a balance of 100.00 an order of 100.00
    // passes and 100.01 is refused.
    if (amount > balance + 0.005)
        throw HttpError::conflict("The order is more than the invoice's balance due.",
                                  "OVERPAYMENT");
    // The balance alone would let the patient pay a scheme's part. With a balance of 100 of which
    // the patient owes 30, an order of 50 passes the test above and is refused here.
    if (amount > r.due + 0.005)
        throw HttpError::conflict("A claim bills the scheme's part of this invoice; the order "
                                  "is more than the patient owes of it.",
                                  "INVOICE_CLAIMED");
    const std::string currency = text(r.country, "currency");
    // The currency follows from the country and is never converted. A request may leave it out or
    // blank, or name the same one in any case: "kes" is accepted for KES.
    if (const auto asked = optionalText(body, "currency");
        asked && !trim(*asked).empty() && upper(trim(*asked)) != currency)
        throw HttpError::badRequest("Orders for " + text(r.country, "name") + " are paid in " +
                                        currency + ".",
                                    "INVALID_FIELD");
    const auto merchant = clinic.secrets.get(merchantSecret(r.code));
    if (!merchant)
        throw HttpError::conflict(text(r.country, "name") +
                                      " is not set up for online payment: an administrator enters "
                                      "its merchant credentials in the payment gateway settings.",
                                  "NOT_CONFIGURED");
    const Settings s = settingsOf(clinic);
    if (s.address.empty() || s.notificationUrl.empty())
        throw HttpError::conflict("Online payment is not set up: an administrator enters the "
                                  "gateway's address and the notification address in the "
                                  "payment gateway settings.",
                                  "NOT_CONFIGURED");
    checkAddress(s.address, "gateway's address");
    const std::string token = tokenFor(s, Json::parse(*merchant, nullptr, false));
    // The order names the country's notification: registered now when it is not yet.
    std::string ipnId = text(r.country, "ipnId");
    // Uses the id keepIpn returns, not the one just registered, since another computer may have
    // stored its own first. The token already fetched serves both the registration and the order.
    if (ipnId.empty())
        ipnId = text(keepIpn(clinic, r.code, registerAtGateway(s, token), by), "ipnId");
    // The gateway wants a reference of its own for each order: the invoice's number and the
    // order's place among the invoice's orders.
    const std::string reference = text(r.inv, "invoiceNumber") + "-" + std::to_string(r.count + 1);
    // The gateway takes up to 100 characters.
    std::string description = trim(optionalText(body, "description").value_or(""));
    // A text that is too long is replaced, not cut: 100 characters go out as written, 101 become
    // the invoice's own description. charLength is used for the count because size() would count
    // bytes.
    if (description.empty() || charLength(description) > 100)
        description = "Invoice " + text(r.inv, "invoiceNumber");
    const Json payer = payerOf(body, r.code);
    const Json order = post(baseOf(s) + "/api/Transactions/SubmitOrderRequest",
                            {{"id", reference},
                             {"currency", currency},
                             {"amount", amount},
                             {"description", description},
                             {"callback_url", s.notificationUrl},
                             {"notification_id", ipnId},
                             {"billing_address", payer}},
                            token);
    const std::string tracking = text(order, "order_tracking_id");
    const std::string redirect = text(order, "redirect_url");
    if (tracking.empty() || redirect.empty())
        throw failed("it gave no payment page for the order.");
    // The id goes back into an address when its status is asked for.
    if (!std::all_of(tracking.begin(), tracking.end(),
                     [](unsigned char ch) { return std::isalnum(ch) || ch == '-' || ch == '_'; }))
        throw failed("the order's id was not understood.");
    // rfind from position 0 can match only at the very start, which makes it a prefix test. The
    // comparison is case-sensitive.
    if (redirect.rfind("https://", 0) != 0 && redirect.rfind("http://", 0) != 0)
        throw failed("the payment page's address is not a web address.");
    // From this write on, the order is found by checkOrders through its PENDING status. The amount
    // kept is the rounded one sent to the gateway, and it is the figure settleOrder books later.
    const Json stored = clinic.db.write([&](Tx& tx) {
        return clinic.records.create(tx, kOrders,
                                     {{"invoiceId", invoiceId},
                                      {"invoiceNumber", r.inv.value("invoiceNumber", Json())},
                                      {"siteId", r.inv.value("siteId", Json())},
                                      {"patientId", r.inv.value("patientId", Json())},
                                      {"countryCode", r.code},
                                      {"currency", currency},
                                      {"amount", amount},
                                      {"merchantReference", reference},
                                      {"orderTrackingId", tracking},
                                      {"redirectUrl", redirect},
                                      {"status", "PENDING"},
                                      {"submittedById", by.userId},
                                      {"submittedByName", by.name},
                                      {"submittedByRole", by.role},
                                      {"submittedBySiteId", by.siteId},
                                      {"submittedAt", nowIso()}},
                                     &by);
    });
    return {{"redirectUrl", redirect},
            {"orderTrackingId", tracking},
            {"order", orderRow(stored)},
            {"message", "The payment page is open for the order."}};
}

// Who submitted the order: the payment it becomes is theirs in the audit log.
Caller submitterOf(const Json& order) {
    Caller c;
    c.userId = text(order, "submittedById");
    c.name = text(order, "submittedByName");
    c.role = text(order, "submittedByRole");
    c.siteId = text(order, "submittedBySiteId");
    return c;
}

// The gateway's word on the order: COMPLETED, FAILED, REVERSED, or PENDING while nothing is
// paid yet.
std::string outcomeOf(const Json& status) {
    // The code may arrive as a number or as text, so 1 and "1" both mean COMPLETED. Missing or
    // unreadable codes become -1, which matches no case and leaves the decision to the
    // description.
    const Json code = status.value("status_code", Json());
    long long n = -1;
    if (code.is_number_integer())
        n = code.get<long long>();
    else if (code.is_string())
        n = wholeFromText(code.get<std::string>()).value_or(-1);
    const std::string word = upper(text(status, "payment_status_description"));
    // Code or word is enough by itself, and the tests run in order, so the first that matches
    // decides.
    if (n == 1 || word == "COMPLETED")
        return "COMPLETED";
    if (n == 2 || word == "FAILED")
        return "FAILED";
    if (n == 3 || word == "REVERSED")
        return "REVERSED";
    // Anything unknown leaves the order open to be asked about again. Settling it here instead
    // would be final, as settleOrder never touches an order that has left PENDING.
    return "PENDING";
}

// Settles one order with what the gateway said, exactly once: the order is read again under a
// lock and only a PENDING one moves.
void settleOrder(ClinicContext& clinic, const std::string& orderId, const std::string& outcome,
                 const Json& status) {
    clinic.db.write([&](Tx& tx) {
        // The lock has to come before the read. If the timer and an opened invoice both learn that
        // an order is paid, the second waits, then reads COMPLETED and returns, so the payment is
        // booked once.
        tx.lock("online-order:" + orderId);
        const auto order = clinic.records.get(tx, kOrders, orderId);
        if (!order || text(*order, "status") != "PENDING")
            return;
        Json patch = {{"status", outcome},
                      {"statusDescription", status.value("payment_status_description", Json())},
                      {"paymentMethod", status.value("payment_method", Json())},
                      {"checkedAt", nowIso()},
                      {"settledAt", nowIso()}};
        if (outcome == "COMPLETED") {
            const std::string code = text(status, "confirmation_code");
            patch["confirmationCode"] = code;
            // The sum booked is the one stored with the order; the status reply is not consulted
            // for it.
            const double amount = order->value("amount", 0.0);
            // The payment path refuses before it writes anything.
            try {
                const Json inv =
                    billing::takePayment(tx, clinic, text(*order, "invoiceId"),
                                         {amount,
                                          "ONLINE",
                                          code.empty() ? Json() : Json(code),
                                          {{"onlineOrderId", orderId},
                                           {"orderTrackingId", (*order)["orderTrackingId"]}}},
                                         submitterOf(*order));
                // Relies on takePayment returning the invoice with the new payment last in its
                // list, from which the order takes its link to the payment and the receipt.
                const Json& pay = inv["payments"].back();
                patch["paymentId"] = pay["id"];
                patch["receiptNo"] = pay["receiptNo"];
            } catch (const HttpError& e) {
                // Paid at the gateway, yet the invoice no longer takes it (paid at the desk
                // meanwhile, or voided): kept as it is, for a refund at the gateway.
                patch["notRecorded"] =
                    e.message() + " The payment was not recorded; refund it at the gateway.";
            }
        }
        // The payment and the order's new status share one transaction, so there is no payment
        // whose order still looks open.
        clinic.records.update(tx, kOrders, orderId, patch);
    });
}

// "checked" counts questions the gateway answered, including those still PENDING; "completed" and
// "failed" count the decided ones. An order with a problem normally appears only in the list of
// problems.
struct CheckResult {
    int checked = 0, completed = 0, failed = 0;
    std::vector<std::string> problems;
};

// Asks the gateway for the status of each open order (of one invoice, or all) and settles
// those it has decided. One failed question does not stop the others.
CheckResult checkOrders(ClinicContext& clinic, const std::string& invoiceId) {
    CheckResult out;
    const auto open = clinic.db.read([&](Conn& c) {
        ListQuery q;
        q.equals["status"] = "PENDING";
        if (!invoiceId.empty())
            q.equals["invoiceId"] = invoiceId;
        return listAll(c, clinic.records, kOrders, q);
    });
    // Leaves before the settings are read or the gateway is called, so the regular check costs one
    // query while no order is open.
    if (open.empty())
        return out;
    const Settings s = settingsOf(clinic);
    std::map<std::string, std::string> tokens;  // per country, for this pass
    std::map<std::string, std::string> refused; // a country whose token failed: not asked again
    for (const Json& order : open) {
        const std::string code = text(order, "countryCode");
        try {
            // Thrown inside the loop's try so that a missing address becomes a problem line for
            // each open order instead of ending the pass with an error.
            if (s.address.empty())
                throw HttpError::conflict("Online payment is not set up.", "NOT_CONFIGURED");
            // With five open orders in a country whose credentials are refused, the gateway is
            // asked for a token once, and the same reason is listed for all five.
            if (refused.count(code))
                throw HttpError(502, "GATEWAY_FAILED", refused[code]);
            if (!tokens.count(code)) {
                // The credentials stored now are used, not those the order was opened with. After
                // a country's merchant is removed, its open orders stay PENDING and are reported
                // as problems.
                const auto merchant = clinic.secrets.get(merchantSecret(code));
                try {
                    if (!merchant)
                        throw HttpError::conflict("The merchant of " + code + " is not set up.",
                                                  "NOT_CONFIGURED");
                    tokens[code] = tokenFor(s, Json::parse(*merchant, nullptr, false));
                } catch (const HttpError& e) {
                    refused[code] = e.message();
                    // Hands the error on to the outer catch, which writes this order's problem
                    // line; the inner one exists only to remember the reason for the country's
                    // other orders.
                    throw;
                }
            }
            const Json status =
                get(baseOf(s) + "/api/Transactions/GetTransactionStatus?orderTrackingId=" +
                        text(order, "orderTrackingId"),
                    tokens[code]);
            ++out.checked;
            const std::string outcome = outcomeOf(status);
            if (outcome == "PENDING")
                continue;
            settleOrder(clinic, text(order, "id"), outcome, status);
            // REVERSED is counted with FAILED. The count follows the gateway's word, so a
            // completed order whose payment the invoice refused still counts as completed; its
            // notRecorded text tells the difference.
            ++(outcome == "COMPLETED" ? out.completed : out.failed);
        } catch (const HttpError& e) {
            out.problems.push_back(text(order, "merchantReference") + ": " + e.message());
        }
    }
    return out;
}

Json checkPayments(Request& req) {
    // The body is optional here. Without one, or with a blank invoiceId, the open orders of all
    // invoices are checked.
    const Json body = req.body.empty() ? Json::object() : req.jsonObject();
    const std::string invoiceId = trim(optionalText(body, "invoiceId").value_or(""));
    const CheckResult r = checkOrders(req.clinic(), invoiceId);
    Json problems = Json::array();
    for (const auto& p : r.problems)
        problems.push_back(p);
    return {{"checked", r.checked},
            {"completed", r.completed},
            {"failed", r.failed},
            {"problems", problems}};
}

Json ordersOfInvoice(Request& req) {
    const std::string invoiceId = trim(req.queryValue("invoiceId").value_or(""));
    if (invoiceId.empty())
        throw HttpError::badRequest("Name the invoice whose orders to list.", "MISSING_FIELDS");
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        // The result is dropped: the call is made for its check on the invoice, before any order
        // is listed.
        invoices::requireInvoice(c, clinic.records, invoiceId);
        Json data = Json::array();
        for (const Json& o : listWhere(c, clinic.records, kOrders, "invoiceId", invoiceId))
            data.push_back(orderRow(o));
        const std::size_t total = data.size();
        return Json{{"data", data}, {"total", total}};
    });
}

} // namespace

void declareCollections(Records& r) {
    Collection countries;
    countries.name = kCountries;
    // The field countryOf searches by.
    countries.filters = {{"code", "code"}};
    countries.newestFirst = false;
    countries.label = "country";
    r.declare(countries);
    Collection orders;
    orders.name = kOrders;
    // checkOrders filters by both fields, and the order lists by invoiceId; a new filter in those
    // queries needs its field added here.
    orders.filters = {{"invoiceId", "invoiceId"}, {"status", "status"}};
    orders.label = "online order";
    r.declare(orders);
    Collection settings;
    settings.name = kSettings;
    settings.label = "payment gateway setting";
    r.declare(settings);
}

// Can run at each start. Missing countries are added and stored ones are left as they are, so
// changes made through the settings survive. The old credentials are removed before the write, and
// a later run that finds none of them clears no ids.
void open(ClinicContext& clinic) {
    std::vector<std::string> invented;
    for (const auto& g : countries())
        if (clinic.secrets.get(inventedSecret(g.code))) {
            clinic.secrets.remove(inventedSecret(g.code));
            invented.push_back(g.code);
        }
    clinic.db.write([&](Tx& tx) {
        for (const auto& g : countries()) {
            auto found = countryOf(tx, clinic.records, g.code);
            if (!found)
                clinic.records.create(
                    tx, kCountries, {{"code", g.code}, {"name", g.name}, {"currency", g.currency}});
            else if (std::find(invented.begin(), invented.end(), g.code) != invented.end() &&
                     !isBlank(*found, "ipnId"))
                // An id no gateway gave.
                clinic.records.update(tx, kCountries, text(*found, "id"),
                                      {{"ipnId", nullptr}, {"ipnRegisteredAt", nullptr}});
        }
    });
}

void addRoutes(Router& r, ServiceContext& service) {
    // Opening an invoice asks after its open orders first, so it shows what is paid.
    static bool heard = false;
    if (!heard) {
        heard = true;
        invoices::onInvoiceOpened([](ClinicContext& clinic, const std::string& invoiceId) {
            // The invoice opens whatever the gateway says; the order list tells the rest.
            try {
                checkOrders(clinic, invoiceId);
            } catch (const std::exception&) {
            }
        });
    }
    // The gateway cannot call this computer: every minute while an order is open, its status
    // is asked for.
    const std::string every = service.config.env("VELMORA_ONLINE_ORDER_CHECK_SECONDS");
    // Unset or unreadable text gives 60, "300" gives 300, and a parsed 0 is raised to 1 so that
    // the timer never gets an interval of zero.
    const long long seconds = every.empty() ? 60 : std::max(1LL, wholeFromText(every).value_or(60));
    service.every("online-order-check", std::chrono::seconds(seconds), [](ServiceContext& s) {
        // Does nothing while the service has no clinic. The empty id means the orders of all
        // invoices, and the result, problems included, is dropped here; the check-payments route
        // is where they can be read.
        if (auto clinic = s.clinic())
            checkOrders(*clinic, {});
    });
    // Taking payments is open to the billing section, registering a country to site
    // administrators, and the addresses and merchant credentials to administrators only.
    const auto billing = RouteAccess::inSection("billing");
    r.post("/api/pesapal/submit-order", billing,
           [](Request& q) { return Response(submitOrder(q)); });
    r.post("/api/pesapal/check-payments", billing,
           [](Request& q) { return Response(checkPayments(q)); });
    r.get("/api/pesapal/orders", billing, [](Request& q) { return Response(ordersOfInvoice(q)); });
    r.get("/api/pesapal/countries", RouteAccess::inSection("billing"),
          [](Request& q) { return Response(countriesReply(q.clinic())); });
    r.post("/api/pesapal/register-ipn", RouteAccess::onlyRoles(groups::siteAdministrators()),
           [](Request& q) { return Response(registerIpn(q)); });
    const auto admins = RouteAccess::onlyRoles(groups::administrators());
    r.get("/api/pesapal/settings", admins,
          [](Request& q) { return Response(settingsReply(q.clinic())); });
    r.put("/api/pesapal/settings", admins, [](Request& q) { return Response(saveSettings(q)); });
    r.put("/api/pesapal/countries/:code/merchant", admins,
          [](Request& q) { return Response(saveMerchant(q, false)); });
    r.del("/api/pesapal/countries/:code/merchant", admins,
          [](Request& q) { return Response(saveMerchant(q, true)); });
}

} // namespace svc::gateway
