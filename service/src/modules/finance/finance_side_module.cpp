// The lists behind the finance side pages: incidents, critical result limits and settings and
// the open alerts, the payment gateway's countries, referrals and bookings between sites, and
// the wallet and antenatal-package accounts.
#include "core/module.h"
#include "modules/finance/finance_common.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <set>

namespace svc {
namespace {

using fin::listReply;
using pat::text;
using pat::trim;

constexpr const char* kIncidents = "incidents";
constexpr const char* kLimits = "critical-alert-limits";
// The clinic's settings, one document per key; the critical results' settings are the value
// under this key (the escalation job reads escalationMinutes from it).
constexpr const char* kSettings = "clinic-settings";
constexpr const char* kAlertSettingsKey = "critical-alerts-settings";
constexpr const char* kReferrals = "referrals-bookings";
constexpr const char* kAncServices = "anc-package-services";

std::string siteQuery(Request& req) {
    return trim(req.queryValue("site_id").value_or(req.queryValue("siteId").value_or("")));
}

const Json& gatewayCountries() {
    static const Json c = Json::parse(R"([
        {"code": "UG", "name": "Uganda", "currency": "UGX"},
        {"code": "KE", "name": "Kenya", "currency": "KES"},
        {"code": "TZ", "name": "Tanzania", "currency": "TZS"},
        {"code": "RW", "name": "Rwanda", "currency": "RWF"},
        {"code": "ZM", "name": "Zambia", "currency": "ZMW"},
        {"code": "MW", "name": "Malawi", "currency": "MWK"}
    ])");
    return c;
}

std::optional<Json> alertSettingsDoc(Conn& c, Records& records) {
    ListQuery q;
    q.equals = {{"key", kAlertSettingsKey}};
    q.limit = 1;
    auto items = records.list(c, kSettings, q).items;
    if (items.empty())
        return std::nullopt;
    return items.front();
}

Json alertSettings(Conn& c, Records& records) {
    Json s = {{"escalationMinutes", 30}};
    if (auto d = alertSettingsDoc(c, records); d && (*d)["value"].is_object())
        for (auto it = (*d)["value"].begin(); it != (*d)["value"].end(); ++it)
            s[it.key()] = it.value();
    return s;
}

Json putAlertSettings(Request& req) {
    Json body = req.jsonObject();
    if (body.contains("escalationMinutes")) {
        const auto m = pat::money(body["escalationMinutes"]);
        if (!m || *m < 1 || *m > 1440 || *m != static_cast<long long>(*m))
            throw HttpError::badRequest(
                "The escalation time must be a whole number of minutes from 1 to 1440.",
                "INVALID_FIELD");
        body["escalationMinutes"] = static_cast<long long>(*m);
    }
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json value = alertSettings(tx, clinic.records);
        for (auto it = body.begin(); it != body.end(); ++it)
            value[it.key()] = it.value();
        if (auto d = alertSettingsDoc(tx, clinic.records))
            clinic.records.update(tx, kSettings, text(*d, "id"), {{"value", value}});
        else
            clinic.records.create(tx, kSettings, {{"key", kAlertSettingsKey}, {"value", value}},
                                  &req.user());
        return alertSettings(tx, clinic.records);
    });
}

Json addLimit(Request& req) {
    const Json body = req.jsonObject();
    const std::string test = trim(text(body, "testName"));
    if (test.empty())
        throw HttpError::badRequest("Name the test the limit is for.", "MISSING_FIELDS");
    const auto low = pat::money(body.value("criticalLow", Json()));
    const auto high = pat::money(body.value("criticalHigh", Json()));
    if (!low && !high)
        throw HttpError::badRequest("Give a critical low, a critical high or both.",
                                    "MISSING_FIELDS");
    if (low && high && *low >= *high)
        throw HttpError::badRequest("The critical low must be below the critical high.",
                                    "INVALID_FIELD");
    Json doc = body;
    doc["testName"] = test;
    if (!doc.contains("status"))
        doc["status"] = "ACTIVE";
    return req.clinic().records.create(kLimits, doc, &req.user());
}

// Sites of this organisation by id.
std::optional<Json> siteOf(Conn& c, Records& records, const std::string& id) {
    if (id.empty())
        return std::nullopt;
    return records.get(c, "sites", id);
}

Json createReferral(Request& req, bool crossSite) {
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        pat::requirePatient(tx, clinic.records, text(body, "patientId"));
        Json doc;
        if (crossSite) {
            const std::string origin = text(body, "originSiteId");
            const std::string dest = text(body, "destinationSiteId");
            auto site = siteOf(tx, clinic.records, dest);
            if (!site || site->value("isActive", Json(true)) == Json(false) || dest == origin ||
                (!pat::isBlank(*site, "organizationId") &&
                 text(*site, "organizationId") != clinic.organizationId))
                throw HttpError::badRequest(
                    "Choose another active site of the organisation to refer to.", "INVALID_SITE");
            doc = {{"organizationId", clinic.organizationId},
                   {"scope", "EXTERNAL"},
                   {"createdAtSiteId", origin},
                   {"referredToSiteId", dest},
                   {"referredToSiteName", site->value("name", Json())},
                   {"patientId", body["patientId"]},
                   {"bookingType", body.value("bookingType", Json("SPECIALIST"))},
                   {"bookingNotes", body.value("bookingNotes", Json(""))},
                   {"status", "SENT"}};
        } else {
            doc = body;
            doc["organizationId"] = clinic.organizationId;
            doc["scope"] = "INTERNAL";
            if (pat::isBlank(doc, "status"))
                doc["status"] = "SENT";
            if (pat::isBlank(doc, "referredToSiteId"))
                doc["referredToSiteId"] = doc.value("createdAtSiteId", Json(""));
        }
        auto p = clinic.records.get(tx, "patients", text(body, "patientId"));
        doc["patientName"] = p ? pat::fullName(*p) : "";
        doc["patientCode"] = p ? p->value("patientCode", Json("")) : Json("");
        doc["createdByName"] = req.user().name;
        return clinic.records.create(tx, kReferrals, doc, &req.user());
    });
}

Json referralsOfSite(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site = siteQuery(req);
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> out;
        auto all = fin::allOf(c, kReferrals);
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (site.empty() || text(*it, "createdAtSiteId") == site ||
                text(*it, "referredToSiteId") == site)
                out.push_back(*it);
        return listReply(std::move(out));
    });
}

Json walletAccounts(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site = siteQuery(req);
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> out;
        for (auto w : fin::allOf(c, "wallets")) {
            if (!site.empty() && text(w, "siteId") != site)
                continue;
            if (auto p = clinic.records.get(c, "patients", text(w, "patientId"))) {
                w["patientName"] = pat::fullName(*p);
                w["patientCode"] = p->value("patientCode", Json(""));
            }
            out.push_back(std::move(w));
        }
        return listReply(std::move(out));
    });
}

Json ancAccounts(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        std::vector<Json> out;
        for (auto& g : fin::allOf(c, "group-accounts"))
            if (!pat::isBlank(g, "ancPackageName"))
                out.push_back(std::move(g));
        return listReply(std::move(out));
    });
}

class FinanceSideModule : public Module {
public:
    std::string name() const override { return "finance-side"; }

    void collections(Records& r) override {
        Collection incidents;
        incidents.name = kIncidents;
        incidents.filters = {{"status", "status"}};
        incidents.label = "incident";
        r.declare(incidents);

        if (!r.has("critical-alerts")) {
            Collection alerts;
            alerts.name = "critical-alerts";
            alerts.filters = {{"visitId", "visitId"},
                              {"patientId", "patientId"},
                              {"siteId", "siteId"},
                              {"status", "status"}};
            alerts.label = "critical alert";
            r.declare(alerts);
        }
        Collection limits;
        limits.name = kLimits;
        limits.search = {"testName"};
        limits.newestFirst = false;
        limits.label = "critical limit";
        r.declare(limits);
        if (!r.has(kSettings)) {
            Collection settings;
            settings.name = kSettings;
            settings.filters = {{"key", "key"}};
            settings.label = "setting";
            r.declare(settings);
        }

        Collection referrals;
        referrals.name = kReferrals;
        referrals.filters = {{"createdAtSiteId", "createdAtSiteId"},
                             {"referredToSiteId", "referredToSiteId"},
                             {"patientId", "patientId"},
                             {"status", "status"}};
        referrals.label = "referral";
        r.declare(referrals);

        Collection anc;
        anc.name = kAncServices;
        anc.filters = {{"packageName", "packageName"}};
        anc.newestFirst = false;
        anc.label = "package service";
        r.declare(anc);
    }

    void routes(Router& r, ServiceContext&) override {
        const auto incidents = RouteAccess::inSection("incidents");
        r.get("/api/incidents", incidents, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            const std::string site = siteQuery(q);
            ListQuery lq;
            if (!site.empty())
                lq.equals["siteId"] = site;
            return Response(listReply(clinic.records.list(kIncidents, lq).items));
        });
        r.post("/api/incidents", incidents, [](Request& q) {
            Json body = q.jsonObject();
            if (trim(text(body, "title")).empty() && trim(text(body, "description")).empty())
                throw HttpError::badRequest("Describe the incident.", "MISSING_FIELDS");
            if (pat::isBlank(body, "status"))
                body["status"] = "OPEN";
            body["reportedByName"] = q.user().name;
            return Response(q.clinic().records.create(kIncidents, body, &q.user()), 201);
        });

        const auto anyone = RouteAccess::user();
        const auto admins = RouteAccess::onlyRoles(pat::hospitalAdminRoles());
        r.get("/api/critical-alerts/limits", anyone, [](Request& q) {
            ListQuery lq;
            return Response(listReply(q.clinic().records.list(kLimits, lq).items));
        });
        r.post("/api/critical-alerts/limits", admins,
               [](Request& q) { return Response(addLimit(q), 201); });
        r.get("/api/critical-alerts/settings", anyone, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(
                clinic.db.read([&](Conn& c) { return alertSettings(c, clinic.records); }));
        });
        r.put("/api/critical-alerts/settings", admins,
              [](Request& q) { return Response(putAlertSettings(q)); });
        r.get("/api/critical-alerts", anyone, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            ListQuery lq =
                ListQuery::fromQuery(clinic.records.collection("critical-alerts"), q.query);
            return Response(listReply(clinic.records.list("critical-alerts", lq).items));
        });

        r.get("/api/pesapal/countries", RouteAccess::inSection("billing"), [](Request&) {
            Json data = Json::array();
            for (auto c : gatewayCountries()) {
                c["ipnRegistered"] = false;
                c["ipnId"] = Json();
                data.push_back(c);
            }
            return Response(Json{{"data", data}});
        });

        const auto referrals = RouteAccess::inSection("referrals");
        r.get("/api/referrals-bookings", referrals,
              [](Request& q) { return Response(referralsOfSite(q)); });
        r.post("/api/referrals-bookings", referrals,
               [](Request& q) { return Response(createReferral(q, false), 201); });
        r.post("/api/cross-site-bookings", referrals,
               [](Request& q) { return Response(createReferral(q, true), 201); });

        const auto money = RouteAccess::onlyRoles(pat::billingRoles());
        r.get("/api/wallet-accounts", money,
              [](Request& q) { return Response(walletAccounts(q)); });
        r.get("/api/anc-accounts", money, [](Request& q) { return Response(ancAccounts(q)); });
        r.get("/api/anc-packages", money, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                std::set<std::string> names;
                for (const auto& s : fin::allOf(c, kAncServices))
                    if (!trim(text(s, "packageName")).empty())
                        names.insert(text(s, "packageName"));
                Json data = Json::array();
                for (const auto& n : names)
                    data.push_back(n);
                return Json{{"data", data}};
            }));
        });
        r.get("/api/anc-packages/:name/services", money, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                return listReply(pat::listWhere(c, clinic.records, kAncServices, "packageName",
                                                q.param("name")));
            }));
        });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::FinanceSideModule)
