// The money side of the network: one financial record per service a partner completed on one of
// the organisation's referrals, with totals per currency, who pays what, insurer claims,
// settlements owed to providers, disputes the providers raise and the separation-of-duties
// policy. Records live in the central system so both of its forms run the same rules.
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/network/network_common.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <set>

namespace svc {
namespace {

using namespace network;

constexpr const char* kRecords = "network_finance_records";
constexpr const char* kTerms = "network_finance_terms";
constexpr const char* kSettlements = "network_finance_settlements";
constexpr const char* kDisputes = "network_finance_disputes";
constexpr const char* kPolicy = "network_finance_policy";

void declareFinance(ServiceContext& service) {
    static std::once_flag once;
    std::call_once(once, [&] {
        CentralDocuments& d = Central::of(service).documents();
        auto declare = [&d](const char* name, std::vector<std::string> filters, bool shared,
                            std::vector<std::string> parties) {
            CentralCollection c;
            c.name = name;
            c.shared = shared;
            c.filters = std::move(filters);
            c.parties = std::move(parties);
            d.declare(c);
        };
        declare(
            kRecords,
            {"providerId", "currency", "paymentStatus", "payableStatus", "claimStatus", "status"},
            false, {});
        declare(kTerms, {}, false, {});
        declare(kSettlements, {"status", "providerId"}, false, {});
        // Between the organisation that pays and the provider that raised the dispute.
        declare(kDisputes, {"status", "organizationId", "providerOrganizationId"}, true,
                {"organizationId", "providerOrganizationId"});
        declare(kPolicy, {}, false, {});
    });
}

// ---- Roles ----

bool reads(const std::string& role) {
    return allowed(role, Need::Read) || role == "ACCOUNTANT";
}
bool changes(const std::string& role) {
    return role == "ACCOUNTANT" || allowed(role, Need::Switch);
}

Scope readScope(Request& req) {
    if (!reads(req.user().role))
        throw HttpError::forbidden("Only administrators and accountants can see network finance.");
    return sectionScope(req);
}
Scope changeScope(Request& req) {
    if (!changes(req.user().role))
        throw HttpError::forbidden("Only accountants and the organisation's administrators can "
                                   "change network finance.");
    return sectionScope(req);
}

// ---- Amounts ----

double round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

// A plain number, or its text in plain digits with an optional sign and decimals. Commas,
// currency signs and letters are refused rather than read as something else.
std::optional<double> amountOf(const Json& v) {
    if (v.is_number()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (!v.is_string())
        return std::nullopt;
    static const std::regex plain(R"(^\s*-?[0-9]{1,15}(\.[0-9]{1,6})?\s*$)");
    const std::string s = v.get<std::string>();
    if (!std::regex_match(s, plain))
        return std::nullopt;
    return std::stod(s);
}

double requiredAmount(const Json& body, const std::string& key, const std::string& what) {
    if (!body.contains(key) || body[key].is_null())
        throw refused("Enter the " + what + ".", "MISSING_FIELD");
    auto a = amountOf(body[key]);
    if (!a)
        throw refused("The " + what +
                          " must be a plain number (digits, no commas or currency "
                          "signs).",
                      "INVALID_AMOUNT");
    return round2(*a);
}

double num(const Json& b, const std::string& key) {
    if (!b.contains(key))
        return 0;
    return amountOf(b[key]).value_or(0);
}

long long expectedVersion(const Json& body) {
    auto v = body.contains("expectedVersion") ? wholeOf(body["expectedVersion"]) : std::nullopt;
    if (!v || *v < 1)
        throw refused("Send the version you last read as expectedVersion.", "MISSING_FIELD");
    return *v;
}

void checkVersion(const CentralDocument& d, long long expected) {
    if (d.version != expected)
        throw wrongStep("Someone changed this record since you read it. Reload and try again.",
                        "VERSION_CHANGED");
}

Json audit(const Scope& s, const std::string& action, const Json& extra = Json::object()) {
    Json a = {{"createdAt", nowIso()},
              {"action", action},
              {"actorName", s.caller.name.empty() ? Json(nullptr) : Json(s.caller.name)},
              {"actorUserId", s.caller.userId},
              {"role", s.caller.role}};
    for (const auto& [k, v] : extra.items())
        a[k] = v;
    return a;
}

void addAudit(Json& b, Json entry) {
    if (!b.contains("audit") || !b["audit"].is_array())
        b["audit"] = Json::array();
    b["audit"].insert(b["audit"].begin(), std::move(entry));
}

// ---- Records ----

bool completed(const std::string& status) {
    return status == "SERVICE_COMPLETED" || status == "RESULT_PENDING" || status == "CLOSED";
}

// The moment the referral's service was completed: its completion event, else its creation.
std::string serviceDate(const Json& ref) {
    if (ref.contains("events") && ref["events"].is_array())
        for (const auto& e : ref["events"])
            if (text(e, "eventType") == "SERVICE_COMPLETED")
                return text(e, "createdAt");
    return text(ref, "createdAt");
}

// Prices and the provider's share come from the provider's terms; a record without them still
// stands, with its payable marked missing for the exceptions.
Json newRecord(CentralDocuments& docs, const std::string& org, const CentralDocument& ref) {
    const Json& r = ref.body;
    const Json dest = r.value("destination", Json::object());
    const std::string providerId = text(dest, "providerId");
    const Json service = r.value("service", Json::object());
    const std::string serviceName = text(service, "name");
    Json terms = Json::object();
    if (auto t = docs.get(org, kTerms, providerId.empty() ? "-" : providerId))
        terms = t->body;
    const Json prices = terms.value("prices", Json::object());
    const Json price = prices.value(serviceName, Json(nullptr));
    const bool priced = price.is_object() && amountOf(price.value("amount", Json(nullptr)));
    const double gross = priced ? round2(num(price, "amount")) : 0;
    const std::string currency = priced                            ? text(price, "currency")
                                 : text(terms, "currency").empty() ? "UGX"
                                                                   : text(terms, "currency");
    const bool share =
        priced && terms.contains("providerSharePercent") && amountOf(terms["providerSharePercent"]);
    const double payable = share ? round2(gross * num(terms, "providerSharePercent") / 100.0) : 0;
    return {{"referralId", ref.id},
            {"referralReference", text(r, "reference")},
            {"serviceId", text(service, "id")},
            {"serviceName", serviceName},
            {"patientName", r.value("patient", Json::object()).value("name", Json(""))},
            {"providerId", providerId},
            {"providerOrganizationId", text(r, "destinationOrganizationId")},
            {"providerName", text(dest, "providerName")},
            {"locationName", dest.value("locationName", Json(nullptr))},
            {"serviceDate", serviceDate(r)},
            {"currency", currency},
            {"status", "ACTIVE"},
            {"grossAmount", gross},
            {"patientAmount", gross},
            {"insurerAmount", 0},
            {"corporateAmount", 0},
            {"otherAmount", 0},
            {"collectedAmount", 0},
            {"providerPayableAmount", share ? Json(payable) : Json(nullptr)},
            {"networkAmount", share ? Json(round2(gross - payable)) : Json(nullptr)},
            {"priced", priced},
            {"payorType", "PATIENT_SELF_PAY"},
            {"paymentStatus", "UNBILLED"},
            {"payableStatus", "ACCRUED"},
            {"claimStatus", nullptr},
            {"claim", nullptr},
            {"claimEvents", Json::array()},
            {"settlementId", nullptr},
            {"commercial",
             {{"basis", priced ? "Price of " + serviceName + " in the provider's terms"
                               : "No price in the provider's terms"},
              {"agreementReference", terms.value("agreementReference", Json(nullptr))},
              {"model", terms.value("model", Json(nullptr))},
              {"refundPolicy", terms.value("refundPolicy", Json("NONE"))}}},
            {"audit", Json::array()}};
}

std::vector<std::string> exceptionsOf(const Json& b) {
    std::vector<std::string> out;
    if (text(b, "status") == "VOIDED")
        return out;
    if (b.value("providerPayableAmount", Json(nullptr)).is_null())
        out.push_back("PAYABLE_MISSING");
    if (num(b, "collectedAmount") > num(b, "grossAmount") + 0.005)
        out.push_back("OVERPAID");
    if (text(b, "claimStatus") == "APPROVED")
        out.push_back("CLAIM_APPROVED_UNPAID");
    return out;
}

Json view(const CentralDocument& d) {
    Json out = withId(d);
    const double collected = num(d.body, "collectedAmount");
    const double gross = num(d.body, "grossAmount");
    out["outstandingAmount"] = round2(std::max(0.0, gross - collected));
    out["exceptions"] = exceptionsOf(d.body);
    out["reconciliation"] = out["exceptions"].empty() ? "MATCHED" : "EXCEPTION";
    if (!out.contains("payments"))
        out["payments"] = Json::array();
    out["refunds"] = {{"available", Json::array()}};
    return out;
}

// Makes the records of the completed referrals that have none; a referral already recorded is
// left alone (the record's id is the referral's, and a put over an existing one is refused).
long long attributeAll(const Scope& s, const std::string& only = {}) {
    CentralQuery q;
    q.where["referringOrganizationId"] = s.org;
    long long created = 0;
    std::vector<CentralChange> batch;
    for (const auto& ref : listAll(s.docs, s.org, kReferrals, q)) {
        if (!only.empty() && ref.id != only)
            continue;
        if (!completed(text(ref.body, "status")) || s.docs.get(s.org, kRecords, ref.id))
            continue;
        Json b = newRecord(s.docs, s.org, ref);
        addAudit(b, audit(s, "RECORD_CREATED"));
        batch.push_back({CentralChange::Kind::Put, kRecords, ref.id, b, 0});
        ++created;
        if (batch.size() == 200) {
            s.docs.apply(s.org, batch);
            batch.clear();
        }
    }
    if (!batch.empty())
        s.docs.apply(s.org, batch);
    return created;
}

Json sync(Request& req) {
    Scope s = changeScope(req);
    return {{"created", attributeAll(s)}};
}

Json attribute(Request& req) {
    Scope s = changeScope(req);
    const std::string id = req.param("id");
    CentralDocument ref = require(s.docs, s.org, kReferrals, id, "The referral was not found.");
    if (text(ref.body, "referringOrganizationId") != s.org)
        throw HttpError::notFound("The referral was not found.");
    if (!completed(text(ref.body, "status")))
        throw wrongStep("The referral's service has not been completed yet.");
    if (s.docs.get(s.org, kRecords, id))
        throw wrongStep("This service already has a financial record.", "ALREADY_RECORDED");
    attributeAll(s, id);
    return view(require(s.docs, s.org, kRecords, id, "The financial record was not found."));
}

// ---- Lists ----

bool inWindow(const Json& b, const std::string& from, const std::string& to) {
    const std::string day = text(b, "serviceDate").substr(0, 10);
    return (from.empty() || day >= from) && (to.empty() || day <= to);
}

// The command centre's period words as a first day (UTC); CUSTOM and no word leave dateFrom.
std::optional<std::string> presetFrom(Request& req) {
    const std::string preset = trim(req.queryValue("preset").value_or(""));
    if (preset.empty() || preset == "CUSTOM")
        return std::nullopt;
    static const std::map<std::string, int> days = {
        {"TODAY", 0}, {"LAST_7_DAYS", 6}, {"LAST_30_DAYS", 29}, {"LAST_90_DAYS", 89}};
    auto d = days.find(preset);
    if (d == days.end())
        throw refused("The period is not one of TODAY, LAST_7_DAYS, LAST_30_DAYS, LAST_90_DAYS "
                      "or CUSTOM.",
                      "INVALID_FIELD");
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) -
                     std::chrono::days(d->second);
    const std::chrono::year_month_day ymd{day};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return std::string(buf);
}

std::vector<CentralDocument> filtered(Scope& s) {
    CentralQuery q;
    for (const char* key : {"providerId", "currency", "paymentStatus", "claimStatus"}) {
        const std::string v = trim(s.req.queryValue(key).value_or(""));
        if (!v.empty())
            q.where[key] = v;
    }
    const std::string settlement = trim(s.req.queryValue("settlementStatus").value_or(""));
    if (!settlement.empty())
        q.where["payableStatus"] = settlement;
    const auto fromPreset = presetFrom(s.req);
    const std::string from =
        fromPreset ? *fromPreset : trim(s.req.queryValue("dateFrom").value_or(""));
    const std::string to = fromPreset ? "" : trim(s.req.queryValue("dateTo").value_or(""));
    const std::string scheme = trim(s.req.queryValue("schemeId").value_or(""));
    const std::string payor = trim(s.req.queryValue("payorType").value_or(""));
    std::string search = trim(s.req.queryValue("q").value_or(""));
    std::transform(search.begin(), search.end(), search.begin(), ::tolower);
    std::vector<CentralDocument> out;
    for (auto& d : listAll(s.docs, s.org, kRecords, q)) {
        if (!inWindow(d.body, from, to) || (!payor.empty() && text(d.body, "payorType") != payor) ||
            (!scheme.empty() && text(d.body, "schemeId") != scheme))
            continue;
        if (!search.empty()) {
            std::string hay = text(d.body, "serviceName") + " " + text(d.body, "patientName") +
                              " " + text(d.body, "providerName") + " " +
                              text(d.body, "referralReference");
            std::transform(hay.begin(), hay.end(), hay.begin(), ::tolower);
            if (hay.find(search) == std::string::npos)
                continue;
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::pair<long long, long long> paging(Request& req, long long defLimit) {
    auto whole = [&req](const char* key, long long def) {
        const auto v = req.queryValue(key);
        if (!v || trim(*v).empty())
            return def;
        auto n = wholeOf(Json(trim(*v)));
        if (!n || *n < 1)
            throw refused(std::string("The ") + key + " must be a whole number from 1.",
                          "INVALID_FIELD");
        return *n;
    };
    return {whole("page", 1), std::min<long long>(whole("limit", defLimit), 200)};
}

Json summaryOf(Scope& s) {
    std::map<std::string, Json> totals;
    for (const auto& d : filtered(s)) {
        const Json& b = d.body;
        if (text(b, "status") == "VOIDED")
            continue;
        Json& t = totals[text(b, "currency")];
        if (t.is_null())
            t = {{"currency", text(b, "currency")},
                 {"services", 0},
                 {"gross", 0.0},
                 {"patient", 0.0},
                 {"thirdParty", 0.0},
                 {"collected", 0.0},
                 {"outstanding", 0.0},
                 {"partnerPayable", 0.0},
                 {"settled", 0.0},
                 {"unsettled", 0.0},
                 {"claimsPending", 0},
                 {"claimsRejected", 0}};
        auto add = [&t](const char* key, double v) { t[key] = round2(t[key].get<double>() + v); };
        t["services"] = t["services"].get<long long>() + 1;
        const double gross = num(b, "grossAmount"), collected = num(b, "collectedAmount");
        add("gross", gross);
        add("patient", num(b, "patientAmount"));
        add("thirdParty",
            num(b, "insurerAmount") + num(b, "corporateAmount") + num(b, "otherAmount"));
        add("collected", collected);
        add("outstanding", std::max(0.0, gross - collected));
        const double payable = num(b, "providerPayableAmount");
        add("partnerPayable", payable);
        add(text(b, "payableStatus") == "SETTLED" ? "settled" : "unsettled", payable);
        const std::string claim = text(b, "claimStatus");
        if (claim == "DRAFT" || claim == "SUBMITTED" || claim == "QUERIED" || claim == "APPROVED")
            t["claimsPending"] = t["claimsPending"].get<long long>() + 1;
        if (claim == "REJECTED")
            t["claimsRejected"] = t["claimsRejected"].get<long long>() + 1;
    }
    Json list = Json::array();
    for (auto& [_, t] : totals)
        list.push_back(t);
    CentralQuery drafts;
    drafts.where["status"] = "DRAFT";
    CentralQuery open;
    open.where["organizationId"] = s.org;
    long long openDisputes = 0;
    for (const auto& d : listAll(s.docs, s.org, kDisputes, open)) {
        const std::string st = text(d.body, "status");
        openDisputes += st == "OPEN" || st == "UNDER_REVIEW";
    }
    long long unattributed = 0;
    CentralQuery made;
    made.where["referringOrganizationId"] = s.org;
    std::set<std::string> recorded;
    for (const auto& d : listAll(s.docs, s.org, kRecords))
        recorded.insert(d.id);
    for (const auto& r : listAll(s.docs, s.org, kReferrals, made))
        unattributed += completed(text(r.body, "status")) && !recorded.count(r.id);
    return {{"totals", list},
            {"settlementsAwaitingApproval", listAll(s.docs, s.org, kSettlements, drafts).size()},
            {"openDisputes", openDisputes},
            {"unattributedCompleted", unattributed}};
}

Json summary(Request& req) {
    Scope s = readScope(req);
    return summaryOf(s);
}

// The command centre's finance section: the summary over its period and filters.
Json commandFinance(Request& req) {
    Scope s = readScope(req);
    Json out = summaryOf(s);
    out["timestampNote"] =
        "Figures by the day each service was completed, as of " + nowIso() + " (UTC).";
    return out;
}

const std::map<std::string, std::string>& exceptionLabels() {
    static const std::map<std::string, std::string> labels = {
        {"OVERPAID", "Collected more than the service value"},
        {"PAYABLE_MISSING",
         "Provider payable could not be calculated (agreement or terms missing)"},
        {"CLAIM_APPROVED_UNPAID", "Claim approved but not fully paid"},
        {"INVOICE_TOTAL_MISMATCH", "Invoice total differs from the service value"},
        {"REFERRAL_CANCELLED_ACTIVE", "Referral cancelled but financial record still active"},
        {"REFUND_EXCEEDS_COLLECTED", "Refunds exceed money collected"},
        {"COMPLETED_UNATTRIBUTED", "Service completed but no financial record exists"},
        {"SETTLEMENT_MISMATCH",
         "Settlement totals do not match its lines, adjustments or payments"}};
    return labels;
}

// One row per record and code, paged, for the command centre.
Json commandFinanceExceptions(Request& req) {
    Scope s = readScope(req);
    const auto [page, limit] = paging(req, 25);
    Json all = Json::array();
    for (const auto& d : filtered(s))
        for (const auto& code : exceptionsOf(d.body)) {
            auto label = exceptionLabels().find(code);
            all.push_back({{"id", d.id},
                           {"code", code},
                           {"reference", text(d.body, "referralReference")},
                           {"providerName", d.body.value("providerName", Json(nullptr))},
                           {"label", label == exceptionLabels().end() ? code : label->second}});
        }
    Json rows = Json::array();
    for (size_t i = static_cast<size_t>((page - 1) * limit);
         i < all.size() && rows.size() < static_cast<size_t>(limit); ++i)
        rows.push_back(all[i]);
    return {{"rows", rows}, {"total", all.size()}, {"page", page}, {"limit", limit}};
}

Json transactions(Request& req) {
    Scope s = readScope(req);
    auto rows = filtered(s);
    std::sort(rows.begin(), rows.end(), [](const CentralDocument& a, const CentralDocument& b) {
        return text(a.body, "serviceDate") > text(b.body, "serviceDate");
    });
    const auto [page, limit] = paging(req, 25);
    Json out = Json::array();
    for (size_t i = static_cast<size_t>((page - 1) * limit);
         i < rows.size() && out.size() < static_cast<size_t>(limit); ++i)
        out.push_back(view(rows[i]));
    return {{"rows", out}, {"total", rows.size()}, {"page", page}, {"limit", limit}};
}

Json transaction(Request& req) {
    Scope s = readScope(req);
    return view(
        require(s.docs, s.org, kRecords, req.param("id"), "The financial record was not found."));
}

// ---- Record actions ----

CentralDocument openRecord(Scope& s) {
    CentralDocument d =
        require(s.docs, s.org, kRecords, s.req.param("id"), "The financial record was not found.");
    if (text(d.body, "status") == "VOIDED")
        throw wrongStep("This record has been voided.", "VOIDED");
    return d;
}

Json payor(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    CentralDocument d = openRecord(s);
    const long long expected = expectedVersion(in);
    checkVersion(d, expected);
    if (!text(d.body, "invoiceNumber").empty())
        throw wrongStep("The record has been invoiced; its payors can no longer change.");
    const double patient = requiredAmount(in, "patientAmount", "patient amount");
    double scheme = 0;
    if (in.contains("schemeAmount") && !in["schemeAmount"].is_null())
        scheme = requiredAmount(in, "schemeAmount", "insurer amount");
    const std::string schemeId = trim(textField(in, "schemeId").value_or(""));
    if (patient < 0 || scheme < 0)
        throw refused("Amounts cannot be below zero.", "INVALID_AMOUNT");
    if (scheme > 0 && schemeId.empty())
        throw refused("Choose the insurance scheme that pays the insurer amount.", "MISSING_FIELD");
    Json schemeRec;
    if (!schemeId.empty()) {
        ClinicContext& clinic = req.clinic();
        auto found =
            clinic.records.has("schemes") ? clinic.records.get("schemes", schemeId) : std::nullopt;
        if (!found || found->value("is_active", Json(true)) == Json(false))
            throw refused("The insurance scheme is not an active scheme of this clinic.",
                          "INVALID_SCHEME");
        schemeRec = *found;
    }
    const double gross = num(d.body, "grossAmount");
    const double other = num(d.body, "corporateAmount") + num(d.body, "otherAmount");
    if (std::fabs(patient + scheme + other - gross) > 0.01)
        throw refused("The patient and insurer amounts must add up to the service value.",
                      "SPLIT_MISMATCH");
    Json b = d.body;
    b["patientAmount"] = patient;
    b["insurerAmount"] = scheme;
    b["schemeId"] = schemeId.empty() ? Json(nullptr) : Json(schemeId);
    b["schemeName"] =
        schemeRec.is_object() ? schemeRec.value("name", Json(schemeId)) : Json(nullptr);
    b["payorType"] = scheme > 0 ? (patient > 0 ? "MIXED" : "INSURER") : "PATIENT_SELF_PAY";
    addAudit(b, audit(s, "PAYOR_SPLIT_SET"));
    return view(put(s.docs, s.org, kRecords, d.id, b, d.version));
}

Json voidRecord(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    CentralDocument d = openRecord(s);
    checkVersion(d, expectedVersion(in));
    const std::string reason = requiredText(in, "reason", "Give the reason for voiding.");
    if (d.body.value("settlementId", Json(nullptr)).is_string())
        throw wrongStep("The record is part of a settlement; cancel the settlement first.");
    Json b = d.body;
    b["status"] = "VOIDED";
    b["paymentStatus"] = "VOIDED";
    b["voidReason"] = reason;
    addAudit(b, audit(s, "VOIDED", {{"reason", reason}}));
    return view(put(s.docs, s.org, kRecords, d.id, b, d.version));
}

// ---- Claims ----

Json createClaim(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    CentralDocument d = openRecord(s);
    if (d.body.value("claim", Json(nullptr)).is_object())
        throw wrongStep("This record already has a claim.", "ALREADY_CLAIMED");
    const double insurer = num(d.body, "insurerAmount");
    if (insurer <= 0)
        throw wrongStep("There is no insurer amount to claim.", "NOTHING_TO_CLAIM");
    Json b = d.body;
    b["claim"] = {{"number", "NC-" + crypto::randomHex(4)},
                  {"status", "DRAFT"},
                  {"claimed", insurer},
                  {"approved", nullptr},
                  {"rejectionReason", nullptr},
                  {"memberReference", trim(textField(in, "memberReference").value_or(""))}};
    b["claimStatus"] = "DRAFT";
    b["claimEvents"] = Json::array({{{"eventType", "CREATED"}, {"createdAt", nowIso()}}});
    addAudit(b, audit(s, "CLAIM_CREATED"));
    return view(put(s.docs, s.org, kRecords, d.id, b, d.version));
}

Json claimRow(const CentralDocument& d) {
    const Json& b = d.body;
    const Json c = b["claim"];
    return {{"id", d.id},
            {"claimNumber", c.value("number", Json(""))},
            {"schemeName", b.value("schemeName", Json(nullptr))},
            {"status", c.value("status", Json(""))},
            {"serviceName", b.value("serviceName", Json(""))},
            {"providerName", b.value("providerName", Json(""))},
            {"serviceDate", b.value("serviceDate", Json(""))},
            {"claimedAmount", c.value("claimed", Json(0))},
            {"approvedAmount", c.value("approved", Json(nullptr))},
            {"currency", b.value("currency", Json(""))},
            {"rejectionReason", c.value("rejectionReason", Json(nullptr))},
            {"version", d.version}};
}

Json claims(Request& req) {
    Scope s = readScope(req);
    CentralQuery q;
    const std::string status = trim(req.queryValue("status").value_or(""));
    if (!status.empty())
        q.where["claimStatus"] = status;
    Json rows = Json::array();
    const auto [page, limit] = paging(req, 50);
    (void)page;
    for (const auto& d : listAll(s.docs, s.org, kRecords, q))
        if (d.body.value("claim", Json(nullptr)).is_object() &&
            rows.size() < static_cast<size_t>(limit))
            rows.push_back(claimRow(d));
    return {{"rows", rows}};
}

// The claim's steps: from which statuses each action moves it, and where to.
struct ClaimStep {
    std::vector<std::string> from;
    std::string to;
};
const std::map<std::string, ClaimStep>& claimSteps() {
    static const std::map<std::string, ClaimStep> steps = {
        {"SUBMIT", {{"DRAFT"}, "SUBMITTED"}},
        {"QUERY", {{"SUBMITTED"}, "QUERIED"}},
        {"APPROVE", {{"SUBMITTED"}, "APPROVED"}},
        {"REJECT", {{"SUBMITTED", "QUERIED"}, "REJECTED"}},
        {"RESUBMIT", {{"QUERIED", "REJECTED"}, "SUBMITTED"}},
        {"MARK_PAID", {{"APPROVED"}, "PAID"}}};
    return steps;
}

Json claimAction(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    CentralDocument d =
        require(s.docs, s.org, kRecords, req.param("id"), "The claim was not found.");
    if (!d.body.value("claim", Json(nullptr)).is_object())
        throw HttpError::notFound("The claim was not found.");
    const std::string action = trim(textField(in, "action").value_or(""));
    auto step = claimSteps().find(action);
    if (step == claimSteps().end())
        throw refused("The action is not a claim action.", "INVALID_FIELD");
    Json b = d.body;
    Json& c = b["claim"];
    const std::string status = text(c, "status");
    const std::string expected = trim(textField(in, "expectedStatus").value_or(""));
    if (expected.empty())
        throw refused("Send the claim's status as you read it (expectedStatus).", "MISSING_FIELD");
    if (expected != status)
        throw wrongStep("The claim is now " + status + "; reload and try again.", "STATUS_CHANGED");
    const auto& from = step->second.from;
    if (std::find(from.begin(), from.end(), status) == from.end())
        throw wrongStep("A " + status + " claim cannot take that step.", "INVALID_TRANSITION");
    Json ev = {{"eventType", action}, {"createdAt", nowIso()}};
    if (action == "REJECT" || action == "QUERY") {
        const std::string reason = requiredText(in, "reason", "Give the reason.");
        ev["reason"] = reason;
        if (action == "REJECT")
            c["rejectionReason"] = reason;
    }
    if (action == "APPROVE") {
        const double amount = requiredAmount(in, "amount", "approved amount");
        if (amount <= 0 || amount > num(c, "claimed") + 0.005)
            throw refused("The approved amount must be above zero and not above the claim.",
                          "INVALID_AMOUNT");
        c["approved"] = amount;
    }
    if (action == "MARK_PAID") {
        requiredAmount(in, "amount", "amount paid");
        ev["reference"] = requiredText(in, "reference", "Enter the insurer's payment reference.");
    }
    if (action == "RESUBMIT")
        c["rejectionReason"] = nullptr;
    c["status"] = step->second.to;
    b["claimStatus"] = step->second.to;
    b["claimEvents"].push_back(ev);
    addAudit(b, audit(s, "CLAIM_" + action));
    return claimRow(put(s.docs, s.org, kRecords, d.id, b, d.version));
}

// ---- Policy ----

bool separation(Scope& s) {
    auto p = s.docs.get(s.org, kPolicy, "policy");
    return p && p->body.value("separationOfDuties", false) == true;
}

Json getPolicy(Request& req) {
    Scope s = readScope(req);
    return {{"separationOfDuties", separation(s)}};
}

Json putPolicy(Request& req) {
    if (!allowed(req.user().role, Need::Switch))
        throw HttpError::forbidden("Only the organisation's administrators set the policy.");
    Scope s = sectionScope(req);
    const Json in = req.jsonObject();
    if (!in.contains("separationOfDuties") || !in["separationOfDuties"].is_boolean())
        throw refused("separationOfDuties must be true or false.", "INVALID_FIELD");
    auto p = s.docs.get(s.org, kPolicy, "policy");
    put(s.docs, s.org, kPolicy, "policy",
        {{"separationOfDuties", in["separationOfDuties"]},
         {"changedAt", nowIso()},
         {"changedBy", s.caller.userId}},
        p ? p->version : 0);
    return {{"separationOfDuties", in["separationOfDuties"]}};
}

// ---- Settlements ----

Json settlementView(const CentralDocument& d) {
    Json out = withId(d);
    const double total = num(d.body, "linesTotal") + num(d.body, "adjustmentsTotal");
    out["total"] = round2(total);
    out["outstanding"] = round2(total - num(d.body, "paidTotal"));
    return out;
}

bool isDay(const std::string& s) {
    static const std::regex day(R"(^\d{4}-\d{2}-\d{2}$)");
    return std::regex_match(s, day);
}

Json prepare(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    const std::string provider = requiredText(in, "providerId", "Choose the provider.");
    std::string currency = trim(textField(in, "currency").value_or(""));
    static const std::regex code(R"(^[A-Za-z]{3}$)");
    if (!std::regex_match(currency, code))
        throw refused("The currency must be a three-letter code.", "INVALID_FIELD");
    std::transform(currency.begin(), currency.end(), currency.begin(), ::toupper);
    const std::string start = trim(textField(in, "periodStart").value_or(""));
    const std::string end = trim(textField(in, "periodEnd").value_or(""));
    if (!isDay(start) || !isDay(end) || start > end)
        throw refused("The period needs a first and a last day (yyyy-MM-dd), in that order.",
                      "INVALID_FIELD");
    CentralQuery q;
    q.where["providerId"] = provider;
    q.where["currency"] = currency;
    q.where["payableStatus"] = "ACCRUED";
    q.where["status"] = "ACTIVE";
    const std::string id = crypto::uuid();
    std::vector<CentralChange> batch;
    Json lines = Json::array();
    double total = 0;
    std::string providerName;
    for (const auto& d : listAll(s.docs, s.org, kRecords, q)) {
        if (!inWindow(d.body, start, end) ||
            d.body.value("providerPayableAmount", Json(nullptr)).is_null())
            continue;
        const double amount = num(d.body, "providerPayableAmount");
        lines.push_back({{"recordId", d.id},
                         {"serviceName", text(d.body, "serviceName")},
                         {"serviceDate", text(d.body, "serviceDate")},
                         {"amount", amount}});
        total += amount;
        providerName = text(d.body, "providerName");
        Json b = d.body;
        b["payableStatus"] = "IN_SETTLEMENT";
        b["settlementId"] = id;
        addAudit(b, audit(s, "SETTLEMENT_PREPARED", {{"settlementId", id}}));
        // Each line is written over the version read, so a payable taken by another
        // settlement in between refuses the whole preparation.
        batch.push_back({CentralChange::Kind::Put, kRecords, d.id, b, d.version});
    }
    if (lines.empty())
        throw wrongStep("Nothing is owed to this provider in that currency and period.",
                        "NOTHING_TO_SETTLE");
    Json st = {{"reference", "NS-" + crypto::randomHex(4)},
               {"providerId", provider},
               {"providerName", providerName},
               {"currency", currency},
               {"periodStart", start},
               {"periodEnd", end},
               {"status", "DRAFT"},
               {"lines", lines},
               {"linesTotal", round2(total)},
               {"adjustments", Json::array()},
               {"adjustmentsTotal", 0},
               {"payments", Json::array()},
               {"paidTotal", 0},
               {"preparedBy", s.caller.userId},
               {"preparedByName", s.caller.name},
               {"approvedBy", nullptr},
               {"createdAt", nowIso()},
               {"audit", Json::array({audit(s, "PREPARED")})}};
    batch.insert(batch.begin(), {CentralChange::Kind::Put, kSettlements, id, st, 0});
    auto written = s.docs.apply(s.org, batch);
    return settlementView(written.front());
}

Json settlements(Request& req) {
    Scope s = readScope(req);
    CentralQuery q;
    const std::string status = trim(req.queryValue("status").value_or(""));
    if (!status.empty())
        q.where["status"] = status;
    Json rows = Json::array();
    for (const auto& d : listAll(s.docs, s.org, kSettlements, q))
        rows.push_back(settlementView(d));
    return {{"rows", rows}};
}

Json settlement(Request& req) {
    Scope s = readScope(req);
    return settlementView(
        require(s.docs, s.org, kSettlements, req.param("id"), "The settlement was not found."));
}

// Moves the settlement's lines' records to a payable status in the same batch.
std::vector<CentralChange> linesTo(Scope& s, const Json& st, const std::string& payable,
                                   bool release) {
    std::vector<CentralChange> out;
    for (const auto& l : st["lines"]) {
        auto d = s.docs.get(s.org, kRecords, text(l, "recordId"));
        if (!d)
            continue;
        Json b = d->body;
        b["payableStatus"] = payable;
        if (release)
            b["settlementId"] = nullptr;
        out.push_back({CentralChange::Kind::Put, kRecords, d->id, b, d->version});
    }
    return out;
}

Json settlementAction(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    const std::string action = req.param("action");
    CentralDocument d =
        require(s.docs, s.org, kSettlements, req.param("id"), "The settlement was not found.");
    checkVersion(d, expectedVersion(in));
    Json b = d.body;
    const std::string status = text(b, "status");
    std::vector<CentralChange> batch;
    if (action == "approve") {
        if (status != "DRAFT")
            throw wrongStep("Only a draft settlement can be approved.");
        if (separation(s) && text(b, "preparedBy") == s.caller.userId)
            throw HttpError::forbidden("The person who prepared a settlement cannot approve it.");
        b["status"] = "APPROVED";
        b["approvedBy"] = s.caller.userId;
        b["approvedByName"] = s.caller.name;
    } else if (action == "cancel") {
        if (status != "DRAFT")
            throw wrongStep("Only a draft settlement can be cancelled.");
        b["status"] = "CANCELLED";
        b["cancelReason"] = textField(in, "reason").value_or("");
        batch = linesTo(s, b, "ACCRUED", true);
    } else if (action == "adjustments") {
        if (status != "DRAFT")
            throw wrongStep("Only a draft settlement can be adjusted.");
        const double amount = requiredAmount(in, "amount", "adjustment");
        const std::string reason = requiredText(in, "reason", "Give the adjustment's reason.");
        if (num(b, "linesTotal") + num(b, "adjustmentsTotal") + amount < 0)
            throw refused("The settlement cannot fall below zero.", "INVALID_AMOUNT");
        b["adjustments"].push_back({{"amount", amount}, {"reason", reason}, {"at", nowIso()}});
        b["adjustmentsTotal"] = round2(num(b, "adjustmentsTotal") + amount);
    } else if (action == "payments") {
        if (status != "APPROVED" && status != "PARTIALLY_PAID")
            throw wrongStep("Only an approved settlement can be paid.");
        if (separation(s) && text(b, "approvedBy") == s.caller.userId)
            throw HttpError::forbidden(
                "The person who approved a settlement cannot record its payment.");
        const double amount = requiredAmount(in, "amount", "amount paid");
        const std::string reference =
            requiredText(in, "reference", "Enter the bank or mobile-money reference.");
        const double outstanding =
            round2(num(b, "linesTotal") + num(b, "adjustmentsTotal") - num(b, "paidTotal"));
        if (amount <= 0 || amount > outstanding + 0.005)
            throw refused("The payment must be above zero and within the outstanding amount.",
                          "INVALID_AMOUNT");
        b["payments"].push_back({{"amount", amount},
                                 {"reference", reference},
                                 {"at", nowIso()},
                                 {"by", s.caller.userId}});
        b["paidTotal"] = round2(num(b, "paidTotal") + amount);
        const bool full = std::fabs(outstanding - amount) < 0.005;
        b["status"] = full ? "PAID" : "PARTIALLY_PAID";
        if (full)
            batch = linesTo(s, b, "SETTLED", false);
    } else {
        throw HttpError::notFound("The settlement action is not known.");
    }
    addAudit(b, audit(s, action));
    batch.insert(batch.begin(), {CentralChange::Kind::Put, kSettlements, d.id, b, d.version});
    return settlementView(s.docs.apply(s.org, batch).front());
}

// ---- Disputes ----

Json disputes(Request& req) {
    Scope s = readScope(req);
    CentralQuery q;
    q.where["organizationId"] = s.org;
    Json out = Json::array();
    for (const auto& d : listAll(s.docs, s.org, kDisputes, q))
        out.push_back(withId(d));
    return out;
}

Json resolveDispute(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    CentralDocument d =
        require(s.docs, s.org, kDisputes, req.param("id"), "The dispute was not found.");
    if (text(d.body, "organizationId") != s.org)
        throw HttpError::notFound("The dispute was not found.");
    checkVersion(d, expectedVersion(in));
    const std::string to = trim(textField(in, "status").value_or(""));
    const std::string from = text(d.body, "status");
    const bool ok =
        (to == "UNDER_REVIEW" && from == "OPEN") ||
        ((to == "RESOLVED" || to == "REJECTED") && (from == "OPEN" || from == "UNDER_REVIEW"));
    if (to != "UNDER_REVIEW" && to != "RESOLVED" && to != "REJECTED")
        throw refused("The status must be UNDER_REVIEW, RESOLVED or REJECTED.", "INVALID_FIELD");
    if (!ok)
        throw wrongStep("A " + from + " dispute cannot move to " + to + ".", "INVALID_TRANSITION");
    Json b = d.body;
    b["status"] = to;
    if (auto notes = textField(in, "notes"); notes && !trim(*notes).empty())
        b["resolutionNotes"] = trim(*notes);
    addAudit(b, audit(s, "DISPUTE_" + to));
    return withId(put(s.docs, s.org, kDisputes, d.id, b, d.version));
}

// ---- Exceptions ----

// Derived on every read; nothing is corrected here.
Json financeExceptions(Request& req) {
    Scope s = readScope(req);
    const bool only = req.queryValue("exceptionsOnly").value_or("") == "true";
    std::set<std::string> recorded;
    Json rows = Json::array();
    for (const auto& d : listAll(s.docs, s.org, kRecords)) {
        recorded.insert(d.id);
        const Json v = view(d);
        if (only && v["exceptions"].empty())
            continue;
        rows.push_back({{"id", d.id},
                        {"serviceName", v["serviceName"]},
                        {"providerName", v["providerName"]},
                        {"currency", v["currency"]},
                        {"exceptions", v["exceptions"]}});
    }
    Json unattributed = Json::array();
    CentralQuery made;
    made.where["referringOrganizationId"] = s.org;
    for (const auto& r : listAll(s.docs, s.org, kReferrals, made))
        if (completed(text(r.body, "status")) && !recorded.count(r.id))
            unattributed.push_back(
                {{"referralId", r.id},
                 {"referralReference", text(r.body, "reference")},
                 {"serviceName", text(r.body.value("service", Json::object()), "name")},
                 {"providerName",
                  text(r.body.value("destination", Json::object()), "providerName")}});
    Json mismatches = Json::array();
    for (const auto& d : listAll(s.docs, s.org, kSettlements)) {
        const Json& b = d.body;
        double lines = 0, adjustments = 0, paid = 0;
        for (const auto& l : b.value("lines", Json::array()))
            lines += num(l, "amount");
        for (const auto& a : b.value("adjustments", Json::array()))
            adjustments += num(a, "amount");
        for (const auto& p : b.value("payments", Json::array()))
            paid += num(p, "amount");
        if (std::fabs(lines - num(b, "linesTotal")) > 0.005 ||
            std::fabs(adjustments - num(b, "adjustmentsTotal")) > 0.005 ||
            std::fabs(paid - num(b, "paidTotal")) > 0.005 || paid > lines + adjustments + 0.005)
            mismatches.push_back({{"id", d.id},
                                  {"reference", text(b, "reference")},
                                  {"currency", text(b, "currency")}});
    }
    return {{"rows", rows}, {"unattributed", unattributed}, {"settlementMismatches", mismatches}};
}

// ---- Test routes: what a provider and its terms do ----

Json testTerms(Request& req) {
    Scope s = sectionScope(req);
    const Json in = req.jsonObject();
    const std::string provider = requiredText(in, "providerId", "Name the provider.");
    auto old = s.docs.get(s.org, kTerms, provider);
    Json b = in;
    put(s.docs, s.org, kTerms, provider, b, old ? old->version : 0);
    return b;
}

// A provider raising a dispute about a settlement of the organisation that pays it.
Json testDispute(Request& req) {
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    const Json in = req.jsonObject();
    const std::string payer = requiredText(in, "organizationId", "Name the paying organisation.");
    Json b = {{"organizationId", payer},
              {"providerOrganizationId", clinic.organizationId},
              {"providerName", textField(in, "providerName").value_or(clinic.organizationId)},
              {"type", textField(in, "type").value_or("AMOUNT")},
              {"settlementId", textField(in, "settlementId").value_or("")},
              {"settlementReference", textField(in, "settlementReference").value_or("")},
              {"reason", requiredText(in, "reason", "Give the dispute's reason.")},
              {"status", "OPEN"},
              {"createdAt", nowIso()}};
    return withId(central.documents()
                      .apply(clinic.organizationId,
                             {{CentralChange::Kind::Put, kDisputes, crypto::uuid(), b, 0}})
                      .front());
}

Json testReadDispute(Request& req) {
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    return withId(require(central.documents(), clinic.organizationId, kDisputes, req.param("id"),
                          "The dispute was not found."));
}

class NetworkFinanceModule : public Module {
public:
    std::string name() const override { return "network-finance"; }

    void routes(Router& r, ServiceContext& service) override {
        declareCollections(service);
        declareFinance(service);
        const RouteAccess user = RouteAccess::user();
        const std::string base = "/api/network/finance";
        r.post(base + "/sync", user, [](Request& q) { return Response(sync(q)); });
        r.post(base + "/referrals/:id/attribute", user,
               [](Request& q) { return Response(attribute(q), 201); });
        r.get("/api/network/command/finance", user,
              [](Request& q) { return Response(commandFinance(q)); });
        r.get("/api/network/command/finance/exceptions", user,
              [](Request& q) { return Response(commandFinanceExceptions(q)); });
        r.get(base + "/summary", user, [](Request& q) { return Response(summary(q)); });
        r.get(base + "/transactions", user, [](Request& q) { return Response(transactions(q)); });
        r.get(base + "/transactions/:id", user,
              [](Request& q) { return Response(transaction(q)); });
        r.post(base + "/transactions/:id/payor", user,
               [](Request& q) { return Response(payor(q)); });
        r.post(base + "/transactions/:id/void", user,
               [](Request& q) { return Response(voidRecord(q)); });
        r.post(base + "/transactions/:id/claim", user,
               [](Request& q) { return Response(createClaim(q), 201); });
        r.get(base + "/claims", user, [](Request& q) { return Response(claims(q)); });
        r.post(base + "/claims/:id/action", user,
               [](Request& q) { return Response(claimAction(q)); });
        r.get(base + "/policy", user, [](Request& q) { return Response(getPolicy(q)); });
        r.put(base + "/policy", user, [](Request& q) { return Response(putPolicy(q)); });
        r.get(base + "/settlements", user, [](Request& q) { return Response(settlements(q)); });
        r.post(base + "/settlements", user, [](Request& q) { return Response(prepare(q), 201); });
        r.get(base + "/settlements/:id", user, [](Request& q) { return Response(settlement(q)); });
        r.post(base + "/settlements/:id/:action", user,
               [](Request& q) { return Response(settlementAction(q)); });
        r.get(base + "/exceptions", user,
              [](Request& q) { return Response(financeExceptions(q)); });
        r.get(base + "/disputes", user, [](Request& q) { return Response(disputes(q)); });
        r.post(base + "/disputes/:id/resolve", user,
               [](Request& q) { return Response(resolveDispute(q)); });
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.post("/api/test/network/finance/terms", user,
                   [](Request& q) { return Response(testTerms(q)); });
            r.post("/api/test/network/finance/disputes", user,
                   [](Request& q) { return Response(testDispute(q), 201); });
            r.get("/api/test/network/finance/disputes/:id", user,
                  [](Request& q) { return Response(testReadDispute(q)); });
        }
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::NetworkFinanceModule)
