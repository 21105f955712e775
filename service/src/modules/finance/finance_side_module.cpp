// The lists behind the finance side pages: incidents, critical result limits and settings and
// the open alerts, the payment gateway's countries, referrals and bookings between sites, and
// the wallet and antenatal-package accounts.
#include "access/role_groups.h"
#include "core/module.h"
#include "modules/finance/finance_common.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <set>

namespace svc {
namespace {

using fin::listReply;

constexpr const char* kIncidents = "incidents";
constexpr const char* kLimits = "critical-alert-limits";
// The clinic's settings, one document per key; the critical results' settings are the value
// under this key (the escalation job reads escalationMinutes from it).
constexpr const char* kSettings = "clinic-settings";
constexpr const char* kAlertSettingsKey = "critical-alerts-settings";
constexpr const char* kReferrals = "referrals-bookings";
constexpr const char* kAncServices = "anc-package-services";

// 400 when a list query's limit, offset, page or pageSize is not a whole number.
void requirePaging(const Request& req) {
    for (const char* key : {"limit", "offset", "page", "pageSize"}) {
        const std::string v = req.queryValue(key).value_or("");
        if (!std::all_of(v.begin(), v.end(),
                         [](unsigned char ch) { return ch >= '0' && ch <= '9'; }))
            throw HttpError::badRequest(std::string("The ") + key +
                                            " must be a whole number of 0 or more.",
                                        "INVALID_QUERY");
    }
}

bool among(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The site a record names, else the caller's; 400 when no such site is stored.
Json requireSite(Conn& c, Records& records, std::string id, const Caller& caller,
                 const std::string& sentence) {
    id = trim(id);
    if (id.empty())
        id = caller.siteId;
    auto site = id.empty() ? std::nullopt : records.get(c, "sites", id);
    if (!site)
        throw HttpError::badRequest(sentence, "NOT_FOUND");
    return *site;
}

Json requirePatientNamed(Conn& c, Records& records, const std::string& id) {
    if (trim(id).empty())
        throw HttpError::badRequest("Choose the patient.", "MISSING_FIELDS");
    return pat::requirePatient(c, records, id);
}

// ---- Incidents ----

const std::vector<std::string>& incidentStatuses() {
    static const std::vector<std::string> w = {"OPEN", "INVESTIGATING", "RESOLVED", "CLOSED"};
    return w;
}
const std::vector<std::string>& incidentSeverities() {
    static const std::vector<std::string> w = {"LOW", "MEDIUM", "HIGH", "CRITICAL"};
    return w;
}
const std::vector<std::string>& incidentCategories() {
    static const std::vector<std::string> w = {"Medication Error",
                                               "Equipment Failure",
                                               "Specimen Handling",
                                               "Safety Hazard",
                                               "Patient Fall",
                                               "Needle Stick",
                                               "Lab Error",
                                               "Communication Failure",
                                               "Billing Error",
                                               "Patient Complaint",
                                               "Other"};
    return w;
}

// A reported incident keeps the report form's keys; it starts OPEN.
Json reportIncident(Request& req) {
    const Json body = req.jsonObject();
    const std::string category = trim(fieldText(body, "category"));
    std::string severity = trim(fieldText(body, "severity"));
    const std::string description = fieldText(body, "description");
    const std::string status = trim(fieldText(body, "status"));
    const std::string siteId = fieldText(body, "siteId");
    if (trim(description).empty())
        throw HttpError::badRequest("Describe the incident.", "MISSING_FIELDS");
    if (category.empty())
        throw HttpError::badRequest("Choose the incident's category.", "MISSING_FIELDS");
    if (!among(incidentCategories(), category))
        throw HttpError::badRequest("The incident category \"" + category + "\" is not known.",
                                    "INVALID_FIELD");
    if (severity.empty())
        severity = "LOW";
    if (!among(incidentSeverities(), severity))
        throw HttpError::badRequest("The severity \"" + severity +
                                        "\" is not known: choose LOW, MEDIUM, HIGH or CRITICAL.",
                                    "INVALID_FIELD");
    if (!status.empty() && status != incidentStatuses().front())
        throw HttpError::badRequest("A new incident starts as OPEN.", "INVALID_STATUS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json site = requireSite(tx, clinic.records, siteId, caller,
                                      "The site of the incident was not found.");
        Json doc = {{"siteId", site["id"]},
                    {"category", category},
                    {"severity", severity},
                    {"description", description},
                    {"status", incidentStatuses().front()},
                    {"reportedById", caller.userId},
                    {"reportedByName", caller.name}};
        return clinic.records.create(tx, kIncidents, doc, &caller);
    });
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
        const auto m = amountOf(body["escalationMinutes"]);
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

// A limit's bound: a number or a text holding one; none when empty.
std::optional<double> bound(const Json& body, const char* key, const char* label) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null() ||
        (it->is_string() && trim(it->get<std::string>()).empty()))
        return std::nullopt;
    const auto n = (it->is_number() || it->is_string()) ? amountOf(*it) : std::nullopt;
    if (!n)
        throw HttpError::badRequest(std::string("The ") + label + " must be a number.",
                                    "INVALID_FIELD");
    return n;
}

// A new limit keeps the limit form's keys and waits, not approved, for a named reviewer.
Json addLimit(Request& req) {
    const Json body = req.jsonObject();
    const std::string parameter = trim(fieldText(body, "parameterName"));
    const std::string unit = trim(fieldText(body, "unit"));
    if (parameter.empty())
        throw HttpError::badRequest("Name the parameter the limit is for.", "MISSING_FIELDS");
    const auto low = bound(body, "lowLimit", "critical low");
    const auto high = bound(body, "highLimit", "critical high");
    if (!low && !high)
        throw HttpError::badRequest("Give a critical low, a critical high or both.",
                                    "MISSING_FIELDS");
    if (low && high && *low >= *high)
        throw HttpError::badRequest("The critical low must be below the critical high.",
                                    "INVALID_FIELD");
    if (body.contains("approved") && body["approved"] != Json(false))
        throw HttpError::badRequest("A new limit waits for a clinical reviewer's approval.",
                                    "INVALID_STATUS");
    if (body.contains("isActive") && body["isActive"] != Json(true))
        throw HttpError::badRequest("A new limit starts active, waiting for approval.",
                                    "INVALID_STATUS");
    Json doc = {{"parameterName", parameter},
                {"unit", unit},
                {"lowLimit", low ? Json(*low) : Json()},
                {"highLimit", high ? Json(*high) : Json()},
                {"approved", false},
                {"reviewerName", nullptr},
                {"isActive", true}};
    return req.clinic().records.create(kLimits, doc, &req.user());
}

// Sites of this organisation by id.
std::optional<Json> siteOf(Conn& c, Records& records, const std::string& id) {
    if (id.empty())
        return std::nullopt;
    return records.get(c, "sites", id);
}

const std::vector<std::string>& bookingTypes() {
    static const std::vector<std::string> w = {
        "CONSULTATION", "SPECIALIST",    "XRAY",          "ULTRASOUND",  "CT_SCAN",
        "MRI",          "SCAN",          "ECG",           "MAMMOGRAPHY", "ENDOSCOPY",
        "LAB_TEST",     "SURGERY",       "PROCEDURE",     "DENTAL",      "EYE_EXAM",
        "ENT",          "PHYSIOTHERAPY", "MENTAL_HEALTH", "MATERNITY",   "VACCINATION",
        "FOLLOW_UP",    "OTHER"};
    return w;
}

std::string bookingTypeOf(const Json& body) {
    const std::string type = trim(fieldText(body, "bookingType"));
    if (type.empty())
        return "SPECIALIST";
    if (!among(bookingTypes(), type))
        throw HttpError::badRequest("The booking type \"" + type + "\" is not known.",
                                    "INVALID_FIELD");
    return type;
}

// A referral keeps the new-referral form's keys; it starts SENT, the first step a referral
// goes through.
Json createReferral(Request& req, bool crossSite) {
    const Json body = req.jsonObject();
    const std::string bookingType = bookingTypeOf(body);
    const std::string notes = fieldText(body, "bookingNotes");
    const std::string status = trim(fieldText(body, "status"));
    if (!status.empty() && status != "SENT")
        throw HttpError::badRequest("A new referral starts as SENT.", "INVALID_STATUS");
    const std::string patientId = fieldText(body, "patientId");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json p = requirePatientNamed(tx, clinic.records, patientId);
        Json doc;
        if (crossSite) {
            const Json origin =
                requireSite(tx, clinic.records, fieldText(body, "originSiteId"), caller,
                            "The site the referral is sent from was not found.");
            const std::string dest = trim(fieldText(body, "destinationSiteId"));
            auto site = siteOf(tx, clinic.records, dest);
            if (!site || site->value("isActive", Json(true)) == Json(false) ||
                dest == text(origin, "id") ||
                (!isBlank(*site, "organizationId") &&
                 text(*site, "organizationId") != clinic.organizationId))
                throw HttpError::badRequest(
                    "Choose another active site of the organisation to refer to.", "INVALID_SITE");
            doc = {{"organizationId", clinic.organizationId},
                   {"scope", "EXTERNAL"},
                   {"createdAtSiteId", origin["id"]},
                   {"referredToSiteId", dest},
                   {"referredToSiteName", site->value("name", Json())},
                   {"patientId", p["id"]},
                   {"bookingType", bookingType},
                   {"bookingNotes", notes},
                   {"status", "SENT"}};
        } else {
            const Json at = requireSite(tx, clinic.records, fieldText(body, "createdAtSiteId"),
                                        caller, "The site the referral is made at was not found.");
            const std::string to = trim(fieldText(body, "referredToSiteId"));
            if (!to.empty() && to != text(at, "id"))
                throw HttpError::badRequest("An internal referral stays at its own site: send a "
                                            "referral to another site as an external one.",
                                            "INVALID_SITE");
            doc = {{"organizationId", clinic.organizationId},
                   {"scope", "INTERNAL"},
                   {"createdAtSiteId", at["id"]},
                   {"referredToSiteId", at["id"]},
                   {"patientId", p["id"]},
                   {"bookingType", bookingType},
                   {"bookingNotes", notes},
                   {"status", "SENT"}};
            const std::string department = trim(fieldText(body, "departmentId"));
            if (!department.empty()) {
                auto d = clinic.records.has("departments")
                             ? clinic.records.get(tx, "departments", department)
                             : std::nullopt;
                if (!d)
                    throw HttpError::badRequest("The chosen department was not found.",
                                                "NOT_FOUND");
                doc["departmentId"] = (*d)["id"];
                doc["departmentName"] = d->value("name", Json());
            }
        }
        doc["patientName"] = pat::fullName(p);
        doc["patientCode"] = p.value("patientCode", Json(""));
        doc["createdByName"] = caller.name;
        return clinic.records.create(tx, kReferrals, doc, &caller);
    });
}

Json referralsOfSite(Request& req) {
    requirePaging(req);
    ClinicContext& clinic = req.clinic();
    const std::string site = siteFilter(req);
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
    const std::string site = siteFilter(req);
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
            if (!isBlank(g, "ancPackageName"))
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
        limits.search = {"parameterName"};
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
            requirePaging(q);
            ClinicContext& clinic = q.clinic();
            const std::string site = siteFilter(q);
            ListQuery lq;
            if (!site.empty())
                lq.equals["siteId"] = site;
            return Response(listReply(clinic.records.list(kIncidents, lq).items));
        });
        r.post("/api/incidents", incidents,
               [](Request& q) { return Response(reportIncident(q), 201); });

        const auto anyone = RouteAccess::user();
        const auto admins = RouteAccess::onlyRoles(groups::siteAdministrators());
        r.get("/api/critical-alerts/limits", anyone, [](Request& q) {
            requirePaging(q);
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
            requirePaging(q);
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

        const auto money = RouteAccess::onlyRoles(groups::billingDesk());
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
                return listReply(
                    listWhere(c, clinic.records, kAncServices, "packageName", q.param("name")));
            }));
        });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::FinanceSideModule)
