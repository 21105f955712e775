#include "modules/finance/payment_gateway.h"

#include "access/central.h"
#include "access/role_groups.h"
#include "core/outside_call.h"
#include "core/request.h"
#include "core/vault.h"
#include "modules/finance/finance_common.h"
#include "modules/staff_tools/language_model.h"

#include <algorithm>
#include <cctype>

namespace svc::gateway {
namespace {

constexpr const char* kCountries = "gateway-countries";
constexpr const char* kSettings = "gateway-settings";
constexpr const char* kSettingsId = "gateway";

struct Country {
    const char* code;
    const char* name;
    const char* currency;
};

const std::vector<Country>& countries() {
    static const std::vector<Country> c = {{"UG", "Uganda", "UGX"},   {"KE", "Kenya", "KES"},
                                           {"TZ", "Tanzania", "TZS"}, {"RW", "Rwanda", "RWF"},
                                           {"ZM", "Zambia", "ZMW"},   {"MW", "Malawi", "MWK"},
                                           {"ZW", "Zimbabwe", "USD"}};
    return c;
}

// A country's merchant key and secret, sealed in the clinic's secrets.
std::string merchantSecret(const std::string& code) {
    return "gateway.merchant." + code;
}
// What an older copy of the service kept under its own name: made-up credentials.
std::string inventedSecret(const std::string& code) {
    return "gateway-merchant-" + code;
}

bool configured(ClinicContext& clinic, const std::string& code) {
    return clinic.secrets.get(merchantSecret(code)).has_value();
}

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
    const bool https = address.rfind("https://", 0) == 0;
    const bool http = address.rfind("http://", 0) == 0;
    if ((!https && !http) || tools::hostOf(address).empty() ||
        address.find_first_of(" \t\r\n") != std::string::npos)
        throw HttpError::badRequest("Give the " + what + " as an address such as https://" +
                                        "pay.example.org.",
                                    "INVALID_FIELD");
    if (http && !tools::isLocalHost(tools::hostOf(address)))
        throw HttpError::badRequest("The " + what +
                                        " must be reached over https unless it is on this "
                                        "computer.",
                                    "GATEWAY_TLS");
}

std::optional<Json> countryOf(Conn& c, Records& records, const std::string& code) {
    auto found = listWhere(c, records, kCountries, "code", code);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

Json requireCountry(ClinicContext& clinic, const std::string& code) {
    auto country = clinic.db.read([&](Conn& c) { return countryOf(c, clinic.records, code); });
    if (!country)
        throw HttpError::notFound("The gateway does not serve the country \"" + code + "\".");
    return *country;
}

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

Json settingsReply(ClinicContext& clinic) {
    const Settings s = settingsOf(clinic);
    Json out = {{"address", s.address}, {"notificationUrl", s.notificationUrl}};
    out["countries"] = countriesReply(clinic)["data"];
    return out;
}

// ---- Calling the gateway ----

HttpError failed(const std::string& why) {
    return HttpError(502, "GATEWAY_FAILED", "The payment gateway did not answer: " + why);
}
HttpError refusedBy(const std::string& why) {
    return HttpError(502, "GATEWAY_FAILED", "The payment gateway refused the request: " + why);
}

// POSTs a JSON body to the gateway and gives its JSON answer; 502 for anything else.
Json post(const std::string& url, const Json& body, const std::string& bearer = {}) {
    const OutsideReply answered = postJson(url, body.dump(), bearer, 30);
    if (!answered.reached)
        throw failed(answered.error + ".");
    const long status = answered.status;
    const Json reply = Json::parse(answered.body, nullptr, false);
    if (status < 200 || status > 299) {
        // The gateway says why in its error's message when it can.
        std::string why = "it answered with status " + std::to_string(status) + ".";
        if (reply.is_object() && reply.contains("error") && reply["error"].is_object() &&
            !text(reply["error"], "message").empty())
            why = text(reply["error"], "message");
        throw refusedBy(why);
    }
    if (!reply.is_object())
        throw failed("its reply was not understood.");
    return reply;
}

// The gateway's id for the notification of this merchant: a token for the merchant's key and
// secret first, then the notification address registered under it.
std::string registerAtGateway(const Settings& s, const Json& merchant) {
    std::string base = s.address;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    const Json token = post(base + "/api/Auth/RequestToken",
                            {{"consumer_key", text(merchant, "consumerKey")},
                             {"consumer_secret", text(merchant, "consumerSecret")}});
    if (text(token, "token").empty())
        throw refusedBy(text(token, "message").empty()
                            ? "it gave no token for the merchant's credentials."
                            : text(token, "message"));
    const Json ipn =
        post(base + "/api/URLSetup/RegisterIPN",
             {{"url", s.notificationUrl}, {"ipn_notification_type", "POST"}}, text(token, "token"));
    const std::string id = text(ipn, "ipn_id");
    if (id.empty())
        throw failed("it gave no id for the notification.");
    return id;
}

Json keptIpn(const Json& country) {
    return {{"countryCode", country["code"]},
            {"ipnId", country["ipnId"]},
            {"registeredAt", country.value("ipnRegisteredAt", Json())}};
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
    if (!Central::of(clinic.service).online())
        throw HttpError(503, "NEEDS_INTERNET",
                        "Registering with the payment gateway needs the internet; connect this "
                        "computer and try again.");
    const std::string id = registerAtGateway(s, Json::parse(*merchant, nullptr, false));
    return clinic.db.write([&](Tx& tx) {
        const Json now = *countryOf(tx, clinic.records, code);
        if (!isBlank(now, "ipnId")) // another computer registered meanwhile
            return keptIpn(now);
        return keptIpn(clinic.records.update(tx, kCountries, text(now, "id"),
                                             {{"ipnId", id},
                                              {"ipnRegisteredAt", nowIso()},
                                              {"ipnRegisteredByName", req.user().name}}));
    });
}

Json saveSettings(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string address = trim(optionalText(body, "address").value_or(""));
    const std::string notify = trim(optionalText(body, "notificationUrl").value_or(""));
    if (!address.empty())
        checkAddress(address, "gateway's address");
    if (!notify.empty())
        checkAddress(notify, "notification address");
    clinic.db.write([&](Tx& tx) {
        const Json doc = {{"address", address}, {"notificationUrl", notify}};
        if (clinic.records.get(tx, kSettings, kSettingsId))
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
    const Json country = requireCountry(clinic, code);
    if (remove) {
        clinic.secrets.remove(merchantSecret(code));
    } else {
        const Json body = req.jsonObject();
        const std::string key = trim(optionalText(body, "consumerKey").value_or(""));
        const std::string secret = trim(optionalText(body, "consumerSecret").value_or(""));
        if (key.empty() || secret.empty())
            throw HttpError::badRequest("Enter the merchant's consumer key and consumer secret.",
                                        "MISSING_FIELDS");
        clinic.secrets.put(merchantSecret(code),
                           Json{{"consumerKey", key}, {"consumerSecret", secret}}.dump());
    }
    clinic.db.write([&](Tx& tx) {
        clinic.records.update(tx, kCountries, text(country, "id"),
                              {{"ipnId", nullptr}, {"ipnRegisteredAt", nullptr}});
    });
    return settingsReply(clinic);
}

} // namespace

void declareCollections(Records& r) {
    Collection countries;
    countries.name = kCountries;
    countries.filters = {{"code", "code"}};
    countries.newestFirst = false;
    countries.label = "country";
    r.declare(countries);
    Collection settings;
    settings.name = kSettings;
    settings.label = "payment gateway setting";
    r.declare(settings);
}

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

void addRoutes(Router& r) {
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
