// The money side of the network: one financial record per service a partner completed on one of
// the organisation's referrals, with totals per currency, who pays what, insurer claims,
// settlements owed to providers, disputes the providers raise and the separation-of-duties
// policy. Records live in the central system so both of its forms run the same rules.
#include "core/crypto.h"
#include "core/log.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/billing/invoice_store.h"
#include "modules/network/network_command_lists.h"
#include "modules/network/network_command_sections.h"
#include "modules/network/network_finance_totals.h"
#include "modules/network/network_referral_figures.h"
#include "modules/partners/network_common.h"
#include "modules/patients/patients_common.h"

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

// Ids tie these collections together: a financial record has the id of the referral it was made
// from, and a provider's terms have the provider's id. That is why a referral can have at most one
// record and why newRecord finds the terms without a query.
constexpr const char* kRecords = "network_finance_records";
constexpr const char* kTerms = "network_finance_terms";
constexpr const char* kSettlements = "network_finance_settlements";
constexpr const char* kDisputes = "network_finance_disputes";
// Holds three single documents under fixed ids: "policy" (separation of duties), "totals" (the
// marker that the running totals have been counted) and "unattributed" (the kept count of
// completed services without a record). They share a collection but are read and versioned apart.
constexpr const char* kPolicy = "network_finance_policy";

// Both open and routes call this, so whichever comes first declares the collections and later
// calls do nothing. If a declaration throws, std::call_once leaves the flag unset and the next
// call tries again.
void declareFinance(ServiceContext& service) {
    static std::once_flag once;
    std::call_once(once, [&] {
        CentralDocuments& d = Central::of(service).documents();
        // `filters` names the body fields that queries may put in CentralQuery::where. A field
        // used there has to be listed at its collection's declaration; schemeId and payorType are
        // not listed for records, which is why filtered compares those two in memory.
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
        // Between the provider that raised the dispute (its maker, named first) and the
        // organisation that pays.
        declare(kDisputes, {"status", "organizationId", "providerOrganizationId"}, true,
                {"providerOrganizationId", "organizationId"});
        declare(kPolicy, {}, false, {});
        declare(kFinanceTotals, {}, false, {});
        declare(kFinanceDays, {}, false, {});
    });
}

// ---- Roles ----

bool reads(const std::string& role) {
    return allowed(role, Need::Read) || role == "ACCOUNTANT";
}
// Narrower than reads: a role that may look through Need::Read cannot change anything unless it is
// the accountant or also has Need::Switch. The duties policy is narrower still, since putPolicy
// asks for Need::Switch without the accountant exception.
bool changes(const std::string& role) {
    return role == "ACCOUNTANT" || allowed(role, Need::Switch);
}

// The role is tested before the scope is built, so a refused user gets the 403 before sectionScope
// does anything. Handlers that change something start from changeScope instead.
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

// A plain number, or its text in plain digits with an optional sign and decimals. Commas,
// currency signs and letters are refused rather than read as something else.
std::optional<double> amountOf(const Json& v) {
    // The comma is looked for before parsing so that "1,500" is refused outright, whatever
    // readAmount makes of it, and cannot end up as 1 or 1500.
    if (v.is_string() && v.get_ref<const std::string&>().find(',') != std::string::npos)
        return std::nullopt;
    // Negative values pass because settlement adjustments and clinic refunds can be below zero.
    // Callers that need a positive figure, such as claims, payments and payor shares, test for it
    // themselves.
    return readAmount(v, {.negative = true, .limit = 1e15});
}

// Tells an absent or null field (MISSING_FIELD) from one that cannot be read (INVALID_AMOUNT). The
// value is rounded before it is returned, so the callers' range checks work on the figure that
// will be stored.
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

// The lenient reader for stored bodies: an absent or unreadable amount counts as 0 and nothing is
// thrown. It cannot tell a missing payable from a payable of zero, so code that cares tests
// providerPayableAmount for null first.
double num(const Json& b, const std::string& key) {
    if (!b.contains(key))
        return 0;
    return amountOf(b[key]).value_or(0);
}

// Versions sent by a client start at 1, because 0 is what the writes in this code use for a
// document that must not exist yet. Letting 0 through would mix up an edit with a creation.
long long expectedVersion(const Json& body) {
    auto v = body.contains("expectedVersion") ? wholeOf(body["expectedVersion"]) : std::nullopt;
    if (!v || *v < 1)
        throw refused("Send the version you last read as expectedVersion.", "MISSING_FIELD");
    return *v;
}

// An early refusal with a readable message. It does not replace the version carried in the write
// itself, which catches a change made between this check and the save.
void checkVersion(const CentralDocument& d, long long expected) {
    if (d.version != expected)
        throw wrongStep("Someone changed this record since you read it. Reload and try again.",
                        "VERSION_CHANGED");
}

// The entries of `extra` are copied in last, so one that reuses a standard key such as "role"
// would replace it. An empty caller name is stored as null rather than as blank text.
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

// Entries go in at the front, so the history reads newest first. claimEvents is kept the other way
// round, with new events appended. A missing or malformed history is replaced by an empty list
// before the insert.
void addAudit(Json& b, Json entry) {
    if (!b.contains("audit") || !b["audit"].is_array())
        b["audit"] = Json::array();
    b["audit"].insert(b["audit"].begin(), std::move(entry));
}

// ---- Writing records with their running totals ----

// Applies the batch with the day totals of every record it writes (`before`: the bodies as
// read, by id; a record missing there is new). When only a day total moved meanwhile, the
// totals are read again and the batch tried again; a record or settlement that moved is 409.
// Records kept before the running totals existed are counted once, the first time the totals
// are needed; a second service counting at the same moment leaves the first one's figures.
void ensureTotals(CentralDocuments& docs, const std::string& org) {
    // The marker document alone decides whether the count has been made; its contents are not
    // looked at. Once it exists this costs a single read, so callers can ask before each use of
    // the totals.
    if (docs.get(org, kPolicy, "totals"))
        return;
    // The moves built below hold pointers into these bodies, so the list has to stay alive and
    // unchanged until totalsChanges has returned.
    const auto records = listAll(docs, org, kRecords);
    std::vector<RecordMove> moves;
    for (const auto& d : records)
        moves.push_back({d.id, nullptr, &d.body});
    // Each existing record is passed as a move from nothing to its present body, the same form a
    // newly made record takes. The first count thus goes through the same arithmetic as later
    // changes.
    auto batch = totalsChanges(docs, org, moves);
    // The marker travels in the same batch as the figures, with expected version 0. Either both
    // are stored or neither is, and when two services count at once the second finds the marker
    // there and its whole batch is refused, so nothing is counted twice.
    batch.push_back({CentralChange::Kind::Put,
                     kPolicy,
                     "totals",
                     {{"countedAt", nowIso()}, {"records", records.size()}},
                     0});
    try {
        docs.apply(org, batch);
    } catch (const HttpError& e) {
        // A version conflict means another service has just stored the count, which is the result
        // wanted. Other errors go on to the caller.
        if (e.code != "VERSION_CHANGED")
            throw;
    }
}

void ensureTotals(const Scope& s) {
    ensureTotals(s.docs, s.org);
}

// The common way to write records: it adds the total changes to the caller's batch and applies
// both together. The batch stays ahead of the totals because callers take front() of the result as
// their own first document. `before` must hold the bodies as read, since the totals move by the
// difference between old and new.
std::vector<CentralDocument> applyWithTotals(CentralDocuments& docs, const std::string& org,
                                             const std::vector<CentralChange>& batch,
                                             const std::map<std::string, Json>& before) {
    for (int attempt = 0;; ++attempt) {
        // Needed before the first write. If the batch went in while no count had been made, the
        // later first count would take in the same records again on top of what the batch had
        // added.
        if (attempt == 0)
            ensureTotals(docs, org);
        std::vector<RecordMove> moves;
        for (const auto& c : batch)
            if (c.collection == kRecords) {
                // A record missing from `before` is passed with no old body and counts as new; a
                // change other than a Put is passed with no new body and counts as gone. Both
                // pointers refer to the caller's containers, which outlive the call.
                auto b = before.find(c.id);
                moves.push_back({c.id, b == before.end() ? nullptr : &b->second,
                                 c.kind == CentralChange::Kind::Put ? &c.body : nullptr});
            }
        // Built afresh on each attempt. The caller's changes stay the same, but the totals have to
        // be read again, as the ones from the last attempt carry versions that have just been
        // refused.
        std::vector<CentralChange> all = batch;
        for (auto& t : totalsChanges(docs, org, moves))
            all.push_back(std::move(t));
        try {
            return docs.apply(org, all);
        } catch (const HttpError& e) {
            // Attempts run from 0 to 4, so the fifth conflict in a row is passed on. Errors of
            // another kind are not retried at all.
            if (e.code != "VERSION_CHANGED" || attempt == 4)
                throw;
            // Finds out what caused the conflict. If a document of the caller's batch no longer
            // has its expected version, the original error is thrown again; if they all still
            // match, a total moved and another round is worthwhile. A missing document counts as
            // version 0. For example, a record expected at 3 and found at 4 ends the loop, while
            // one still at 3 lets it go on. Negative expected versions are not compared.
            for (const auto& c : batch) {
                auto now = docs.get(org, c.collection, c.id);
                if (c.expectedVersion >= 0 && (now ? now->version : 0) != c.expectedVersion)
                    throw;
            }
        }
    }
}

std::vector<CentralDocument> applyWithTotals(const Scope& s,
                                             const std::vector<CentralChange>& batch,
                                             const std::map<std::string, Json>& before) {
    return applyWithTotals(s.docs, s.org, batch, before);
}

// Pass the document exactly as it was read and the edited body separately. The unedited body is
// what the totals are reduced by and its version is what guards the write; editing `d` in place
// would make the totals drift.
CentralDocument saveRecord(const Scope& s, const CentralDocument& d, const Json& after) {
    return applyWithTotals(s, {{CentralChange::Kind::Put, kRecords, d.id, after, d.version}},
                           {{d.id, d.body}})
        .front();
}

// ---- Records ----

bool completed(const std::string& status) {
    // These three statuses mean that the service has been delivered. unattributedCount spells out
    // the same three in its queries, so a status added to one place must be added to the other or
    // the count and the records will disagree.
    return status == "SERVICE_COMPLETED" || status == "RESULT_PENDING" || status == "CLOSED";
}

// The moment the referral's service was completed: its completion event, else its creation.
std::string serviceDate(const Json& ref) {
    // The first completion event in stored order decides, and later ones are ignored. The result
    // is kept as serviceDate, whose first ten characters are what period filters and settlements
    // compare.
    if (ref.contains("events") && ref["events"].is_array())
        for (const auto& e : ref["events"])
            if (text(e, "eventType") == "SERVICE_COMPLETED")
                return text(e, "createdAt");
    return text(ref, "createdAt");
}

// The clinic's own patient the referral was made for, when it names one.
Json patientOf(const Json& ref) {
    // Tries patient.id, then patientId, then hospitalPatientId and takes the first that is not
    // empty. With none of them the result is null; the record can still be made, but invoiceRecord
    // refuses it with NO_PATIENT.
    const Json p = ref.value("patient", Json::object());
    for (const std::string& id :
         {text(p, "id"), text(ref, "patientId"), text(ref, "hospitalPatientId")})
        if (!id.empty())
            return id;
    return nullptr;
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
    // A referral without a provider is looked up under "-" so that the store is not asked for an
    // empty id. When no terms are found the object stays empty and the fallbacks below apply.
    if (auto t = docs.get(org, kTerms, providerId.empty() ? "-" : providerId))
        terms = t->body;
    const Json prices = terms.value("prices", Json::object());
    const Json price = prices.value(serviceName, Json(nullptr));
    // A price counts when the terms hold an object under the exact service name with a readable
    // amount. An amount of 0 is still a price: the record is marked priced, yet invoiceRecord will
    // find nothing to invoice.
    const bool priced = price.is_object() && amountOf(price.value("amount", Json(nullptr)));
    const double gross = priced ? round2(num(price, "amount")) : 0;
    // The currency comes from the price itself, or without a usable price from the terms, and as a
    // last resort is UGX. The terms' own currency is therefore ignored whenever the service has a
    // price.
    const std::string currency = priced                            ? text(price, "currency")
                                 : text(terms, "currency").empty() ? "UGX"
                                                                   : text(terms, "currency");
    // Both the price and the percentage are needed. With a price of 50000 and a share of 70, the
    // payable is 35000 and the network keeps 15000. If either is missing both amounts are stored
    // as null, not 0, which keeps the record out of settlements and raises PAYABLE_MISSING.
    const bool share =
        priced && terms.contains("providerSharePercent") && amountOf(terms["providerSharePercent"]);
    const double payable = share ? round2(gross * num(terms, "providerSharePercent") / 100.0) : 0;
    // A new record has the patient paying the whole value and the other payors at 0, so the shares
    // already add up to grossAmount, the rule payor enforces on later changes.
    return {{"referralId", ref.id},
            {"referralReference", text(r, "reference")},
            {"serviceId", text(service, "id")},
            {"serviceName", serviceName},
            {"patientName", r.value("patient", Json::object()).value("name", Json(""))},
            {"patientId", patientOf(r)},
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

// Sums the "amount" of each entry in the named list, and gives 0 when the list is absent. Linked
// refunds are stored as positive figures, so callers subtract this sum rather than add it.
double sumOf(const Json& b, const char* list) {
    double total = 0;
    for (const auto& e : b.value(list, Json::array()))
        total += num(e, "amount");
    return round2(total);
}

// What was collected: the payments allocated to the record less the refunds linked to it.
void settleCollected(Json& b) {
    // Must run after a change to the allocations, the linked refunds or the invoice number and
    // before the save, because it rewrites both collectedAmount and paymentStatus. With a value of
    // 1000 fully allocated, linking a refund of 300 gives 700 and PARTIALLY_PAID; linking refunds
    // of 1000 gives 0 and REFUNDED.
    const double allocated = sumOf(b, "allocations"), refunded = sumOf(b, "refundsLinked");
    const double collected = round2(allocated - refunded);
    const double gross = num(b, "grossAmount");
    b["collectedAmount"] = collected;
    // The order of the cases matters. A void outranks the rest, a record without an invoice is
    // UNBILLED whatever else it holds, and REFUNDED is tested ahead of INVOICED because both have
    // nothing left collected. The 0.005 allowances absorb floating-point residue, so 999.996 of
    // 1000 counts as paid.
    if (text(b, "status") == "VOIDED")
        b["paymentStatus"] = "VOIDED";
    else if (text(b, "invoiceNumber").empty())
        b["paymentStatus"] = "UNBILLED";
    else if (refunded > 0 && collected <= 0.005)
        b["paymentStatus"] = "REFUNDED";
    else if (gross > 0 && collected + 0.005 >= gross)
        b["paymentStatus"] = "PAID";
    else if (collected > 0.005)
        b["paymentStatus"] = "PARTIALLY_PAID";
    else
        b["paymentStatus"] = "INVOICED";
}

// An approved claim the insurer has not paid, or paid less than it approved.
bool claimUnderpaid(const Json& b) {
    // APPROVED is enough by itself, as a paid amount is first stored by the step that moves the
    // claim to PAID. After that the amounts decide: 800 approved and 500 paid is underpaid. No
    // claim step leaves PAID, so such a claim stays listed for as long as its record is not
    // voided.
    const std::string status = text(b, "claimStatus");
    if (status == "APPROVED")
        return true;
    const Json c = b.value("claim", Json(nullptr));
    return status == "PAID" && c.is_object() && num(c, "paid") + 0.005 < num(c, "approved");
}

// The one reckoning of a record's exceptions that every list, view and count uses.
// invoiceTotal: the clinic's invoice as read now, else the total it had when it was made.
// cancelled: the ids of the organisation's cancelled referrals.
std::vector<std::string> exceptionsOf(const Json& b, const std::set<std::string>& cancelled,
                                      std::optional<double> invoiceTotal = std::nullopt) {
    // One record can carry several codes at once, added in the order tested. A voided record
    // returns before the tests and so has none, even if its amounts do not agree.
    std::vector<std::string> out;
    if (text(b, "status") == "VOIDED")
        return out;
    if (cancelled.count(text(b, "referralId")))
        out.push_back("REFERRAL_CANCELLED_ACTIVE");
    // Tested for null rather than through num, which would read a missing payable and a true zero
    // alike.
    if (b.value("providerPayableAmount", Json(nullptr)).is_null())
        out.push_back("PAYABLE_MISSING");
    if (num(b, "collectedAmount") > num(b, "grossAmount") + 0.005)
        out.push_back("OVERPAID");
    if (claimUnderpaid(b))
        out.push_back("CLAIM_APPROVED_UNPAID");
    // Compares invoiced records only. The live total is preferred over the stored one, so a
    // service of 5000 whose invoice has since grown to 5500 is reported although the stored
    // invoiceTotal still says 5000.
    if (!text(b, "invoiceNumber").empty() &&
        std::fabs(invoiceTotal.value_or(num(b, "invoiceTotal")) - num(b, "grossAmount")) > 0.005)
        out.push_back("INVOICE_TOTAL_MISMATCH");
    if (sumOf(b, "refundsLinked") > sumOf(b, "allocations") + 0.005)
        out.push_back("REFUND_EXCEEDS_COLLECTED");
    return out;
}

// The ids of the organisation's cancelled referrals, whose records should have been voided.
std::set<std::string> cancelledReferrals(const Scope& s) {
    // Read once per request and handed down, so that a list of records does not need one referral
    // lookup per row. The query goes by status alone; ids of referrals without a record do no
    // harm, since the set is only asked about a record's referralId.
    CentralQuery q;
    q.where["status"] = "CANCELLED";
    std::set<std::string> out;
    for (const auto& r : listAll(s.docs, s.org, kReferrals, q))
        out.insert(r.id);
    return out;
}

// The clinic's invoice of the record, read locally by its id.
std::optional<Json> invoiceOf(Scope& s, const Json& b) {
    // Gives nothing both for a record that was never invoiced and for one whose invoice can no
    // longer be found. The invoice is in the clinic's own store, not the central one, so this
    // needs a request with a clinic behind it.
    const std::string id = text(b, "invoiceId");
    if (id.empty())
        return std::nullopt;
    return s.req.clinic().records.get("invoices", id);
}

// The record's exceptions against its clinic invoice as it stands now (a line added since the
// invoicing moves its total), else the total it had when it was made: what the list, the
// detail, the exceptions view and the command centre all show.
std::vector<std::string> exceptionsNow(Scope& s, const Json& b,
                                       const std::set<std::string>& cancelled) {
    // Costs one local invoice read for each invoiced record. When the invoice is not found,
    // nullopt makes exceptionsOf fall back on the invoiceTotal saved with the record.
    const auto inv = invoiceOf(s, b);
    return exceptionsOf(b, cancelled,
                        inv ? std::optional<double>(num(*inv, "totalAmount")) : std::nullopt);
}

// Adds the derived fields at reading time, so none of them can go stale in the store. Overpayment
// does not show as a negative outstanding amount; it is held at 0 and reported by the OVERPAID
// code instead.
Json view(Scope& s, const CentralDocument& d, const std::set<std::string>& cancelled) {
    Json out = withId(d);
    const double collected = num(d.body, "collectedAmount");
    const double gross = num(d.body, "grossAmount");
    out["outstandingAmount"] = round2(std::max(0.0, gross - collected));
    out["exceptions"] = exceptionsNow(s, d.body, cancelled);
    out["reconciliation"] = out["exceptions"].empty() ? "MATCHED" : "EXCEPTION";
    // Lists and details have the same shape this way: payments and available refunds are empty by
    // default, and detail replaces them when the record's invoice can be read.
    if (!out.contains("payments"))
        out["payments"] = Json::array();
    out["refunds"] = {{"available", Json::array()}};
    return out;
}

// Makes the records of the completed referrals that have none; a referral already recorded is
// left alone (the record's id is the referral's, and a put over an existing one is refused).
long long attributeAll(const Scope& s, const std::string& only = {}) {
    // With `only` set, a single referral is recorded, though the organisation's referrals are
    // still listed in full. `created` counts the records queued; a refused batch throws, so a
    // count that is returned was really written.
    CentralQuery q;
    q.where["referringOrganizationId"] = s.org;
    long long created = 0;
    std::vector<CentralChange> batch;
    for (const auto& ref : listAll(s.docs, s.org, kReferrals, q)) {
        if (!only.empty() && ref.id != only)
            continue;
        // The existing record is looked for in order to skip it quietly. The put below carries
        // expected version 0 as well, so a record made by another computer after this lookup is
        // not overwritten; the batch is refused.
        if (!completed(text(ref.body, "status")) || s.docs.get(s.org, kRecords, ref.id))
            continue;
        Json b = newRecord(s.docs, s.org, ref);
        addAudit(b, audit(s, "RECORD_CREATED"));
        batch.push_back({CentralChange::Kind::Put, kRecords, ref.id, b, 0});
        ++created;
        // Each 200 records are written as a batch of their own, together with their totals. If a
        // later batch fails, the earlier ones stay, and running it again carries on from there
        // because recorded referrals are skipped.
        if (batch.size() == 200) {
            applyWithTotals(s, batch, {});
            batch.clear();
        }
    }
    if (!batch.empty())
        applyWithTotals(s, batch, {});
    return created;
}

// ---- Completed services without a record ----

// Counting them reads every completed referral of the organisation, so the count is kept and
// counted again when a check of completed services or the exceptions view has read them, or
// when it is older than a minute (the command centre's replies are kept as long).
constexpr long long kUnattributedFreshMs = 60 * 1000;

// The system clock rather than a steady one, because the value is stored centrally and compared
// later, possibly by another process.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// fresh false: counted again at the next read.
void keepUnattributed(const Scope& s, long long count, bool fresh = true) {
    // With `fresh` false the time is stored as 0, which makes the count look far older than a
    // minute, so the next reader ignores it and counts again. Losing the race against another
    // writer is accepted, as the count can be made again at will.
    auto old = s.docs.get(s.org, kPolicy, "unattributed");
    try {
        put(s.docs, s.org, kPolicy, "unattributed",
            {{"count", count}, {"countedAtMs", fresh ? nowMs() : 0}, {"countedAt", nowIso()}},
            old ? old->version : 0);
    } catch (const HttpError& e) {
        if (e.code != "VERSION_CHANGED") // another reader counted at the same moment
            throw;
    }
}

std::pair<long long, std::string> unattributedCount(const Scope& s) {
    // A kept count less than 60000 ms old is returned with the time it was made, so the caller can
    // show how old the figure is.
    if (auto kept = s.docs.get(s.org, kPolicy, "unattributed"))
        if (nowMs() - kept->body.value("countedAtMs", 0LL) < kUnattributedFreshMs)
            return {kept->body.value("count", 0LL), text(kept->body, "countedAt")};
    // The totals are ensured before storedIds is asked, as they are before storedTotals and
    // storedPage; an organisation whose records were never counted is counted first.
    ensureTotals(s);
    const std::set<std::string> recorded = storedIds(s.docs, s.org);
    long long count = 0;
    // One query per completed status keeps open and cancelled referrals from being read at all.
    // Each referral without a record adds 1 to the count.
    for (const char* status : {"SERVICE_COMPLETED", "RESULT_PENDING", "CLOSED"}) {
        CentralQuery made;
        made.where["referringOrganizationId"] = s.org;
        made.where["status"] = status;
        for (const auto& r : listAll(s.docs, s.org, kReferrals, made))
            count += !recorded.count(r.id);
    }
    keepUnattributed(s, count);
    return {count, nowIso()};
}

Json sync(Request& req) {
    Scope s = changeScope(req);
    // Reaching the next step means that no batch was refused, so zero can be stored without
    // counting. A service completed in the meantime shows up when the kept count has expired.
    const long long created = attributeAll(s);
    // Every completed service has its record now.
    keepUnattributed(s, 0);
    return {{"created", created}};
}

Json attribute(Request& req) {
    Scope s = changeScope(req);
    const std::string id = req.param("id");
    CentralDocument ref = require(s.docs, s.org, kReferrals, id, "The referral was not found.");
    // A referral the organisation can read but did not make is answered as not found, not as
    // forbidden. attributeAll looks at the organisation's own referrals alone and would otherwise
    // have skipped it in silence.
    if (text(ref.body, "referringOrganizationId") != s.org)
        throw HttpError::notFound("The referral was not found.");
    if (!completed(text(ref.body, "status")))
        throw wrongStep("The referral's service has not been completed yet.");
    if (s.docs.get(s.org, kRecords, id))
        throw wrongStep("This service already has a financial record.", "ALREADY_RECORDED");
    attributeAll(s, id);
    // One more record exists but the new count is not known, so the kept figure is marked stale;
    // the 0 passed with it is not shown to anyone.
    keepUnattributed(s, 0, false);
    return view(s, require(s.docs, s.org, kRecords, id, "The financial record was not found."),
                cancelledReferrals(s));
}

// ---- Lists ----

bool inWindow(const Json& b, const std::string& from, const std::string& to) {
    // Days in yyyy-MM-dd form sort as text, so no date parsing is needed. Both ends are included:
    // a service at 2024-03-31T23:59:59Z falls within a period ending on 2024-03-31. An empty bound
    // is open, and a record without a service date fails when a first day is set.
    const std::string day = text(b, "serviceDate").substr(0, 10);
    return (from.empty() || day >= from) && (to.empty() || day <= to);
}

// The command centre's period words as a first day (UTC); CUSTOM and no word leave dateFrom.
std::optional<std::string> presetFrom(Request& req) {
    const std::string preset = trim(req.queryValue("preset").value_or(""));
    if (preset.empty() || preset == "CUSTOM")
        return std::nullopt;
    // The figures are days to go back from today, which itself counts, so each is one less than
    // the word says. On 10 March LAST_7_DAYS starts on 4 March and TODAY starts on 10 March.
    static const std::map<std::string, int> days = {
        {"TODAY", 0}, {"LAST_7_DAYS", 6}, {"LAST_30_DAYS", 29}, {"LAST_90_DAYS", 89}};
    auto d = days.find(preset);
    if (d == days.end())
        throw refused("The period is not one of TODAY, LAST_7_DAYS, LAST_30_DAYS, LAST_90_DAYS "
                      "or CUSTOM.",
                      "INVALID_FIELD");
    // Flooring to whole days first gives the start of the current UTC day, so the result does not
    // depend on the time of the request or the server's time zone.
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) -
                     std::chrono::days(d->second);
    const std::chrono::year_month_day ymd{day};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return std::string(buf);
}

// The service days asked for: a period word's, else dateFrom and dateTo (empty: open).
std::pair<std::string, std::string> windowOf(Request& req) {
    // A period word wins over dateFrom and dateTo, and its end stays open. The two explicit days
    // are passed on as typed and compared as text.
    if (const auto fromPreset = presetFrom(req))
        return {*fromPreset, ""};
    return {trim(req.queryValue("dateFrom").value_or("")),
            trim(req.queryValue("dateTo").value_or(""))};
}

// Whether the query narrows the records by more than their service days and currency, which
// the running totals cannot answer.
bool narrowsBeyondTotals(Request& req) {
    // This list must keep up with the filters in filtered. One added there but not here would have
    // no effect on summary and transactions, which would go on answering from the running totals
    // as if it had not been sent.
    for (const char* key : {"providerId", "paymentStatus", "claimStatus", "settlementStatus",
                            "schemeId", "payorType", "q"})
        if (!trim(req.queryValue(key).value_or("")).empty())
            return true;
    return false;
}

std::vector<CentralDocument> filtered(Scope& s) {
    // The declared fields go into the query so that the store does the narrowing. The service
    // days, the scheme, the payor type and the free text are compared below on what comes back.
    CentralQuery q;
    for (const char* key : {"providerId", "currency", "paymentStatus", "claimStatus"}) {
        const std::string v = trim(s.req.queryValue(key).value_or(""));
        if (!v.empty())
            q.where[key] = v;
    }
    const std::string settlement = trim(s.req.queryValue("settlementStatus").value_or(""));
    // The query calls it settlementStatus, while the record keeps it as payableStatus, the field
    // that prepare and linesTo move.
    if (!settlement.empty())
        q.where["payableStatus"] = settlement;
    const auto [from, to] = windowOf(s.req);
    const std::string scheme = trim(s.req.queryValue("schemeId").value_or(""));
    const std::string payor = trim(s.req.queryValue("payorType").value_or(""));
    std::string search = trim(s.req.queryValue("q").value_or(""));
    search = lower(search);
    std::vector<CentralDocument> out;
    for (auto& d : listAll(s.docs, s.org, kRecords, q)) {
        if (!inWindow(d.body, from, to) || (!payor.empty() && text(d.body, "payorType") != payor) ||
            (!scheme.empty() && text(d.body, "schemeId") != scheme))
            continue;
        if (!search.empty()) {
            // The four fields are joined and lowered just as the search text was, so matching
            // ignores case and finds any part of a word. Because they form one text, a search can
            // also run from the end of one field into the start of the next.
            std::string hay = text(d.body, "serviceName") + " " + text(d.body, "patientName") +
                              " " + text(d.body, "providerName") + " " +
                              text(d.body, "referralReference");
            hay = lower(hay);
            if (hay.find(search) == std::string::npos)
                continue;
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::pair<long long, long long> paging(Request& req, long long defLimit) {
    // An absent or blank value takes the default, while a value that is not a whole number from 1
    // is refused rather than corrected.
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
    // A limit above 200 is quietly lowered, so limit=500 gives 200 rows and the reply reports 200.
    // Pages count from 1, which is why callers start at (page - 1) * limit.
    return {whole("page", 1), std::min<long long>(whole("limit", defLimit), 200)};
}

// The totals come by one of two roads. The running totals answer for a period and a currency
// without reading a record; any other filter makes it read and add up the matching records. Both
// give the same type, so the rest of the reply does not depend on the road taken.
Json summaryOf(Scope& s) {
    std::map<std::string, FinanceFigures> totals;
    if (narrowsBeyondTotals(s.req)) {
        totals = countedTotals(filtered(s));
    } else {
        ensureTotals(s);
        const auto [from, to] = windowOf(s.req);
        totals =
            storedTotals(s.docs, s.org, from, to, trim(s.req.queryValue("currency").value_or("")));
    }
    const Json list = totalsJson(totals);
    CentralQuery drafts;
    drafts.where["status"] = "DRAFT";
    CentralQuery open;
    // Disputes are shared between both parties, so the query is limited to those where this
    // organisation is the payer. Those it raised itself as a provider are not counted.
    open.where["organizationId"] = s.org;
    long long openDisputes = 0;
    for (const auto& d : listAll(s.docs, s.org, kDisputes, open)) {
        const std::string st = text(d.body, "status");
        // OPEN and UNDER_REVIEW are the two unsettled states, as in openOf; the comparison adds 1
        // or 0.
        openDisputes += st == "OPEN" || st == "UNDER_REVIEW";
    }
    // This may be up to a minute old, so the time of the count goes out beside it.
    const auto [unattributed, countedAt] = unattributedCount(s);
    return {{"totals", list},
            {"settlementsAwaitingApproval", listAll(s.docs, s.org, kSettlements, drafts).size()},
            {"openDisputes", openDisputes},
            {"unattributedCompleted", unattributed},
            {"unattributedCountedAt", countedAt}};
}

Json summary(Request& req) {
    Scope s = readScope(req);
    return summaryOf(s);
}

// The command centre's finance section: the summary over its period and filters.
Json commandFinanceOf(Scope& s) {
    // Serves both the HTTP route and the summary source registered in routes, so the command
    // centre shows the same figures either way.
    Json out = summaryOf(s);
    out["timestampNote"] =
        "Figures by the day each service was completed, as of " + nowIso() + " (UTC).";
    return out;
}

Json commandFinance(Request& req) {
    Scope s = readScope(req);
    return commandFinanceOf(s);
}

// The keys are the codes as exceptionsOf spells them. Callers show the code itself when it has no
// label, so a new code still appears before its wording is added.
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

// Every record's exceptions, as the command centre's attention list takes them.
std::vector<Json> exceptionItems(Scope& s) {
    // A record with two exceptions gives two items. The "since" of an item is the time of the
    // record's last update, not the moment the exception arose.
    std::vector<Json> out;
    const auto cancelled = cancelledReferrals(s);
    for (const auto& d : listAll(s.docs, s.org, kRecords))
        for (const auto& code : exceptionsNow(s, d.body, cancelled)) {
            auto label = exceptionLabels().find(code);
            out.push_back({{"recordId", d.id},
                           {"code", code},
                           {"label", label == exceptionLabels().end() ? code : label->second},
                           {"reference", text(d.body, "referralReference")},
                           {"providerName", d.body.value("providerName", Json(nullptr))},
                           {"since", d.updatedAt},
                           {"referralId", d.body.value("referralId", Json(nullptr))}});
        }
    return out;
}

// One row per record and code, paged, for the command centre.
Json commandFinanceExceptions(Request& req) {
    Scope s = readScope(req);
    const auto [page, limit] = paging(req, 25);
    Json all = Json::array();
    const auto cancelled = cancelledReferrals(s);
    // Honours the same filters as the transactions list. Rows are flattened to one per code before
    // paging, so `total` counts exceptions rather than records, and a record with several codes
    // can be split across two pages.
    for (const auto& d : filtered(s))
        for (const auto& code : exceptionsNow(s, d.body, cancelled)) {
            auto label = exceptionLabels().find(code);
            all.push_back({{"id", d.id},
                           {"code", code},
                           {"reference", text(d.body, "referralReference")},
                           {"providerName", d.body.value("providerName", Json(nullptr))},
                           {"label", label == exceptionLabels().end() ? code : label->second}});
        }
    Json rows = Json::array();
    // Page 2 with a limit of 25 starts at index 25. A page past the end leaves the loop at once
    // and returns no rows with the full total.
    for (size_t i = static_cast<size_t>((page - 1) * limit);
         i < all.size() && rows.size() < static_cast<size_t>(limit); ++i)
        rows.push_back(all[i]);
    return {{"rows", rows}, {"total", all.size()}, {"page", page}, {"limit", limit}};
}

Json transactions(Request& req) {
    Scope s = readScope(req);
    // The quick road: the running totals supply the ids of one page and the overall count, so that
    // page's records are the only ones read, however many the organisation has.
    if (!narrowsBeyondTotals(req)) {
        ensureTotals(s);
        const auto [page, limit] = paging(req, 25);
        const auto [from, to] = windowOf(req);
        const FinancePage p =
            storedPage(s.docs, s.org, from, to, trim(req.queryValue("currency").value_or("")),
                       (page - 1) * limit, limit);
        const auto cancelled = cancelledReferrals(s);
        Json out = Json::array();
        // A record that has gone between the page lookup and this read is left out, so a page can
        // be shorter than its limit.
        for (const auto& id : p.ids)
            if (auto d = s.docs.get(s.org, kRecords, id))
                out.push_back(view(s, *d, cancelled));
        return {{"rows", out}, {"total", p.total}, {"page", page}, {"limit", limit}};
    }
    auto rows = filtered(s);
    // Service dates are ISO text, so comparing them as text in descending order puts the latest
    // service first.
    std::sort(rows.begin(), rows.end(), [](const CentralDocument& a, const CentralDocument& b) {
        return text(a.body, "serviceDate") > text(b.body, "serviceDate");
    });
    const auto [page, limit] = paging(req, 25);
    const auto cancelled = cancelledReferrals(s);
    Json out = Json::array();
    for (size_t i = static_cast<size_t>((page - 1) * limit);
         i < rows.size() && out.size() < static_cast<size_t>(limit); ++i)
        out.push_back(view(s, rows[i], cancelled));
    return {{"rows", out}, {"total", rows.size()}, {"page", page}, {"limit", limit}};
}

// An entry of the invoice's payments counts as a refund when it is flagged as one or when its
// amount is negative. A payment of -500 is therefore a refund even without the flag.
bool isRefund(const Json& p) {
    return p.value("refund", Json(false)) == Json(true) || num(p, "amount") < 0;
}

// Looks at this record's own allocations and knows nothing of other records. Several allocations
// of one payment are added together.
double allocatedOf(const Json& b, const std::string& paymentId) {
    double here = 0;
    for (const auto& a : b.value("allocations", Json::array()))
        if (text(a, "paymentId") == paymentId)
            here += num(a, "amount");
    return round2(here);
}

bool refundLinked(const Json& b, const std::string& refundId) {
    for (const auto& r : b.value("refundsLinked", Json::array()))
        if (text(r, "refundId") == refundId)
            return true;
    return false;
}

// The record with the clinic's invoice joined by id: its payments with what each has given
// this record, and the refunds made of it that are not linked here yet.
Json detail(Scope& s, const CentralDocument& d) {
    // For a single record it is cheaper to read its one referral than to query the cancelled ones,
    // so a set with at most one id is built for view.
    const auto referral = s.docs.get(s.org, kReferrals, text(d.body, "referralId"));
    std::set<std::string> cancelled;
    if (referral && text(referral->body, "status") == "CANCELLED")
        cancelled.insert(referral->id);
    // Without an invoice the plain view is returned, with empty payments and refunds, and the
    // "invoice" field is left out altogether.
    const auto inv = invoiceOf(s, d.body);
    Json out = view(s, d, cancelled);
    if (!inv)
        return out;
    Json payments = Json::array(), available = Json::array();
    for (const auto& p : inv->value("payments", Json::array())) {
        if (!p.is_object())
            continue;
        const std::string id = text(p, "id");
        const double amount = num(p, "amount");
        // Refunds are taken out of the payment list and offered for linking until refundLinked
        // finds them in the record. The amount is shown as positive, the form in which linkRefund
        // will store it.
        if (isRefund(p)) {
            if (!refundLinked(d.body, id))
                available.push_back(
                    {{"id", id},
                     {"amount", round2(std::fabs(amount))},
                     {"currency", d.body.value("currency", Json(nullptr))},
                     {"reason", p.value("reason", p.value("reference", Json("")))}});
            continue;
        }
        // For a payment of 10000 with 4000 allocated to this record, 6000 shows as unallocated.
        // The floor of 0 covers a payment that has since become smaller than its allocation.
        const double here = allocatedOf(d.body, id);
        payments.push_back({{"id", id},
                            {"method", p.value("method", Json(nullptr))},
                            {"amount", amount},
                            {"allocatedHere", here},
                            {"unallocated", round2(std::max(0.0, amount - here))}});
    }
    out["payments"] = payments;
    out["refunds"] = {{"available", available}};
    out["invoice"] = {{"id", inv->value("id", Json(nullptr))},
                      {"invoiceNumber", inv->value("invoiceNumber", Json(nullptr))},
                      {"status", inv->value("status", Json(nullptr))},
                      {"totalAmount", inv->value("totalAmount", Json(0))},
                      {"balance", inv->value("balance", Json(0))}};
    return out;
}

Json transaction(Request& req) {
    Scope s = readScope(req);
    return detail(s, require(s.docs, s.org, kRecords, req.param("id"),
                             "The financial record was not found."));
}

// ---- Record actions ----

CentralDocument openRecord(Scope& s) {
    // The common gate for actions on a record: it must exist and must not be voided, so a void is
    // final for every action that starts here.
    CentralDocument d =
        require(s.docs, s.org, kRecords, s.req.param("id"), "The financial record was not found.");
    if (text(d.body, "status") == "VOIDED")
        throw wrongStep("This record has been voided.", "VOIDED");
    return d;
}

// Actions that need no version still refuse a stale one when it is sent.
void checkVersionIfSent(const CentralDocument& d, const Json& in) {
    if (in.contains("expectedVersion"))
        checkVersion(d, expectedVersion(in));
}

// One clinic invoice of the service value for the referral's patient. The record is written
// inside the invoice's transaction, so a record that moved meanwhile keeps no invoice either.
Json invoiceRecord(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    CentralDocument d = openRecord(s);
    checkVersionIfSent(d, in);
    if (!text(d.body, "invoiceNumber").empty())
        throw wrongStep("The record already has invoice " + text(d.body, "invoiceNumber") + ".",
                        "ALREADY_INVOICED");
    const double gross = num(d.body, "grossAmount");
    // The reasons that need nothing but the record are tested before the clinic is touched, so a
    // refusal at this stage leaves no trace in its database.
    if (gross <= 0)
        throw wrongStep("The service has no price in the provider's terms to invoice.",
                        "NOTHING_TO_INVOICE");
    // The clinic's invoices are kept in shillings; another currency would be misread on one.
    if (text(d.body, "currency") != "UGX")
        throw wrongStep("The clinic's invoices are in UGX; a " + text(d.body, "currency") +
                            " service cannot be put on one.",
                        "CURRENCY_NOT_INVOICED");
    const std::string patientId = text(d.body, "patientId");
    if (patientId.empty())
        throw wrongStep("The referral names no patient of this clinic to invoice.", "NO_PATIENT");
    const std::string siteId = trim(textField(in, "siteId").value_or(""));
    ClinicContext& clinic = req.clinic();
    if (!siteId.empty() && !clinic.records.get("sites", siteId))
        throw HttpError::notFound("The site was not found.");
    // Everything that belongs to the invoice happens in one clinic transaction. An exception from
    // any step inside, the central write included, leaves the lambda and takes the invoice with
    // it.
    CentralDocument written = clinic.db.write([&](Tx& tx) {
        // Two requests for the same record take turns at this lock. The second still holds the
        // version it read before waiting, so once the first has saved, its own saveRecord is
        // refused and no second invoice remains.
        tx.lock("network-invoice:" + d.id);
        const Json patient = pat::requirePatient(tx, clinic.records, patientId);
        Json inv = invoices::newInvoice(tx, patient);
        inv["siteId"] = siteId.empty() ? Json(nullptr) : Json(siteId);
        inv["networkRecordId"] = d.id;
        inv["createdBy"] = s.caller.name;
        // The invoice has a single line of quantity 1 at the service value. The line's source and
        // networkRecordId, together with networkRecordId on the invoice, lead back from the
        // clinic's books to this record.
        inv["items"] = Json::array({invoices::makeLine(
            text(d.body, "serviceName") + " at " + text(d.body, "providerName") + " (" +
                text(d.body, "referralReference") + ")",
            gross, 1, s.caller.name,
            {{"source", "NETWORK_REFERRAL"},
             {"networkRecordId", d.id},
             {"currency", d.body.value("currency", Json(nullptr))}})});
        invoices::settle(inv);
        const Json created = clinic.records.create(tx, "invoices", inv, &s.caller);
        // The total is copied into the record as the fallback for exceptionsOf when the invoice
        // cannot be read later. settleCollected has to follow the invoice number, since the
        // presence of that number is what moves the status from UNBILLED to INVOICED.
        Json b = d.body;
        b["invoiceId"] = created["id"];
        b["invoiceNumber"] = created["invoiceNumber"];
        b["invoiceTotal"] = created.value("totalAmount", Json(gross));
        settleCollected(b);
        addAudit(b, audit(s, "INVOICED", {{"invoiceNumber", created["invoiceNumber"]}}));
        // The central write comes last, so a failure in any earlier step leaves the shared record
        // untouched.
        return saveRecord(s, d, b);
    });
    return detail(s, written);
}

// A payment of the record's invoice counts here for the part of it not yet allocated.
Json allocatePayment(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    CentralDocument d = openRecord(s);
    checkVersionIfSent(d, in);
    const std::string paymentId = requiredText(in, "paymentId", "Choose the payment to allocate.");
    const auto inv = invoiceOf(s, d.body);
    if (!inv)
        throw wrongStep("Create the record's invoice first.", "NOT_INVOICED");
    for (const auto& p : inv->value("payments", Json::array())) {
        // Refund entries are passed over, so a refund's id given as a payment ends in the
        // not-found reply below. Refunds go through linkRefund.
        if (!p.is_object() || text(p, "id") != paymentId || isRefund(p))
            continue;
        // Takes the whole remainder instead of an amount from the caller. If 6000 of a payment of
        // 10000 is already allocated, 4000 is added; a repeated request then finds nothing left
        // and is refused.
        const double left = round2(num(p, "amount") - allocatedOf(d.body, paymentId));
        if (left <= 0.005)
            throw wrongStep("This payment is already allocated in full.", "ALREADY_ALLOCATED");
        Json b = d.body;
        if (!b.contains("allocations") || !b["allocations"].is_array())
            b["allocations"] = Json::array();
        b["allocations"].push_back({{"paymentId", paymentId},
                                    {"amount", left},
                                    {"method", p.value("method", Json(nullptr))},
                                    {"at", nowIso()},
                                    {"by", s.caller.userId}});
        // Runs after the new allocation is in the list, because the collected amount and the
        // status are worked out from the list itself.
        settleCollected(b);
        addAudit(b, audit(s, "PAYMENT_ALLOCATED", {{"paymentId", paymentId}, {"amount", left}}));
        return detail(s, saveRecord(s, d, b));
    }
    throw HttpError::notFound("The payment is not one of this record's invoice.");
}

// A refund made of the record's invoice, counted against what was collected.
Json linkRefund(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    CentralDocument d = openRecord(s);
    checkVersionIfSent(d, in);
    const std::string refundId = requiredText(in, "refundId", "Choose the refund to link.");
    const auto inv = invoiceOf(s, d.body);
    if (!inv)
        throw wrongStep("Create the record's invoice first.", "NOT_INVOICED");
    for (const auto& p : inv->value("payments", Json::array())) {
        if (!p.is_object() || text(p, "id") != refundId || !isRefund(p))
            continue;
        // A refund is linked in full and once. A second link would be subtracted again and make
        // the collected amount too low.
        if (refundLinked(d.body, refundId))
            throw wrongStep("This refund is already linked to the record.", "ALREADY_LINKED");
        // Stored as a positive figure whichever sign the clinic used, because settleCollected
        // subtracts it. A refund kept as -2000 is linked as 2000.
        const double amount = round2(std::fabs(num(p, "amount")));
        Json b = d.body;
        if (!b.contains("refundsLinked") || !b["refundsLinked"].is_array())
            b["refundsLinked"] = Json::array();
        b["refundsLinked"].push_back({{"refundId", refundId},
                                      {"amount", amount},
                                      {"at", nowIso()},
                                      {"by", s.caller.userId}});
        settleCollected(b);
        addAudit(b, audit(s, "REFUND_LINKED", {{"refundId", refundId}, {"amount", amount}}));
        return detail(s, saveRecord(s, d, b));
    }
    throw HttpError::notFound("The refund is not one of this record's invoice.");
}

Json payor(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    CentralDocument d = openRecord(s);
    // The version is compulsory, unlike in the invoice, payment and refund actions: the new split
    // replaces the old one entirely, so the caller must have seen what it replaces.
    const long long expected = expectedVersion(in);
    checkVersion(d, expected);
    if (!text(d.body, "invoiceNumber").empty())
        throw wrongStep("The record has been invoiced; its payors can no longer change.");
    // A standing claim asks the insurer for the share it was made of; only a rejected one may
    // be made again of a new share.
    const Json claim = d.body.value("claim", Json(nullptr));
    if (claim.is_object() && text(claim, "status") != "REJECTED")
        throw wrongStep("The record has a " + text(claim, "status") +
                            " insurer claim; who pays can no longer change while it stands.",
                        "CLAIM_STANDS");
    const double patient = requiredAmount(in, "patientAmount", "patient amount");
    double scheme = 0;
    // A missing or null insurer amount means the patient's share has to cover the rest. A scheme
    // id sent with no insurer amount is still looked up and stored.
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
        // The clinic may not keep schemes at all, so the collection is looked for before it is
        // read. A scheme without an is_active field counts as active; an explicit false is
        // refused.
        auto found =
            clinic.records.has("schemes") ? clinic.records.get("schemes", schemeId) : std::nullopt;
        if (!found || found->value("is_active", Json(true)) == Json(false))
            throw refused("The insurance scheme is not an active scheme of this clinic.",
                          "INVALID_SCHEME");
        schemeRec = *found;
    }
    const double gross = num(d.body, "grossAmount");
    const double other = num(d.body, "corporateAmount") + num(d.body, "otherAmount");
    // The corporate and other shares cannot be changed in this action but take part in the sum.
    // With a value of 10000 and a corporate share of 1000, patient 3000 and insurer 6000 pass,
    // while 4000 and 6000 are refused. Differences up to 0.01 are let through as rounding.
    if (std::fabs(patient + scheme + other - gross) > 0.01)
        throw refused("The patient and insurer amounts must add up to the service value.",
                      "SPLIT_MISMATCH");
    Json b = d.body;
    b["patientAmount"] = patient;
    b["insurerAmount"] = scheme;
    b["schemeId"] = schemeId.empty() ? Json(nullptr) : Json(schemeId);
    b["schemeName"] =
        schemeRec.is_object() ? schemeRec.value("name", Json(schemeId)) : Json(nullptr);
    // INSURER means that the patient pays nothing, MIXED that both pay. With no insurer amount the
    // type is PATIENT_SELF_PAY, even if a scheme was named.
    b["payorType"] = scheme > 0 ? (patient > 0 ? "MIXED" : "INSURER") : "PATIENT_SELF_PAY";
    if (claim.is_object())
        b["claim"]["claimed"] = scheme; // a rejected claim sent again asks for the new share
    addAudit(b, audit(s, "PAYOR_SPLIT_SET"));
    return detail(s, saveRecord(s, d, b));
}

Json voidRecord(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    CentralDocument d = openRecord(s);
    checkVersion(d, expectedVersion(in));
    const std::string reason = requiredText(in, "reason", "Give the reason for voiding.");
    // The settlementId is a string while the record is in a draft or approved settlement and also
    // after it has been settled. Cancelling the settlement sets it back to null, and the record
    // can then be voided.
    if (d.body.value("settlementId", Json(nullptr)).is_string())
        throw wrongStep("The record is part of a settlement; cancel the settlement first.");
    Json b = d.body;
    b["status"] = "VOIDED";
    b["paymentStatus"] = "VOIDED";
    b["voidReason"] = reason;
    addAudit(b, audit(s, "VOIDED", {{"reason", reason}}));
    return detail(s, saveRecord(s, d, b));
}

// ---- Claims ----

Json createClaim(Request& req) {
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    CentralDocument d = openRecord(s);
    // Any existing claim blocks a new one, a rejected one too. That one goes back by RESUBMIT,
    // which keeps its number and its history.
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
    // The status is kept twice: inside the claim for display, and at the top of the record where
    // queries can filter on it. A change to one must be made to the other, as claimAction does.
    b["claimStatus"] = "DRAFT";
    b["claimEvents"] = Json::array({{{"eventType", "CREATED"}, {"createdAt", nowIso()}}});
    addAudit(b, audit(s, "CLAIM_CREATED"));
    return detail(s, saveRecord(s, d, b));
}

// The caller must have made sure that the record has a claim object, as both callers do. The id in
// the row is the record's id, which is also what the claim action route expects.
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
            {"paidAmount", c.value("paid", Json(nullptr))},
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
    // Without a status the query returns records that have no claim as well, so each is tested
    // before it becomes a row. Rows stop being added once the limit is reached.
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
// The usual path is DRAFT, SUBMITTED, APPROVED, PAID. A query or a rejection leaves it and
// RESUBMIT leads back to SUBMITTED. PAID is in no `from` list and so is final, and an approved
// claim can go nowhere but to PAID.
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
    // A reference into `b`, so the changes made through it below are part of the body that is
    // saved.
    Json& c = b["claim"];
    const std::string status = text(c, "status");
    // The caller proves what it saw by the claim's status rather than by a version, so an
    // unrelated change to the record does not stop the step. The save still carries the version
    // read above.
    const std::string expected = trim(textField(in, "expectedStatus").value_or(""));
    if (expected.empty())
        throw refused("Send the claim's status as you read it (expectedStatus).", "MISSING_FIELD");
    if (expected != status)
        throw wrongStep("The claim is now " + status + "; reload and try again.", "STATUS_CHANGED");
    const auto& from = step->second.from;
    if (std::find(from.begin(), from.end(), status) == from.end())
        throw wrongStep("A " + status + " claim cannot take that step.", "INVALID_TRANSITION");
    Json ev = {{"eventType", action}, {"createdAt", nowIso()}};
    // Both steps need a reason and keep it in the event. Only a rejection also puts it on the
    // claim, where claimRow shows it until the claim is sent again.
    if (action == "REJECT" || action == "QUERY") {
        const std::string reason = requiredText(in, "reason", "Give the reason.");
        ev["reason"] = reason;
        if (action == "REJECT")
            c["rejectionReason"] = reason;
    }
    if (action == "APPROVE") {
        const double amount = requiredAmount(in, "amount", "approved amount");
        // Part approval is allowed. For a claim of 6000, amounts from just above 0 to 6000 pass
        // and 6000.01 is refused; the 0.005 covers floating-point residue and nothing more.
        if (amount <= 0 || amount > num(c, "claimed") + 0.005)
            throw refused("The approved amount must be above zero and not above the claim.",
                          "INVALID_AMOUNT");
        c["approved"] = amount;
    }
    if (action == "MARK_PAID") {
        const double amount = requiredAmount(in, "amount", "amount paid");
        // Paying less than was approved still moves the claim to PAID, and since no further
        // payment step exists, claimUnderpaid goes on reporting the shortfall.
        if (amount <= 0 || amount > num(c, "approved") + 0.005)
            throw refused("The amount paid must be above zero and not above the approved amount.",
                          "INVALID_AMOUNT");
        ev["reference"] = requiredText(in, "reference", "Enter the insurer's payment reference.");
        ev["amount"] = amount;
        c["paid"] = amount;
    }
    if (action == "RESUBMIT") {
        // A rejected claim may have been given a new share by payor, which copies it into
        // "claimed". If that share is 0 there is nothing to ask the insurer for, so sending the
        // claim again is refused.
        if (num(c, "claimed") <= 0)
            throw wrongStep("There is no insurer amount to claim.", "NOTHING_TO_CLAIM");
        c["rejectionReason"] = nullptr;
    }
    c["status"] = step->second.to;
    // Saved together with the claim's own status, so that the claimStatus filter finds the claim
    // in its new state.
    b["claimStatus"] = step->second.to;
    b["claimEvents"].push_back(ev);
    addAudit(b, audit(s, "CLAIM_" + action));
    return claimRow(saveRecord(s, d, b));
}

// ---- Policy ----

bool separation(Scope& s) {
    // An organisation that has never set the policy has no document, which counts as separation
    // being off.
    auto p = s.docs.get(s.org, kPolicy, "policy");
    return p && p->body.value("separationOfDuties", false) == true;
}

Json getPolicy(Request& req) {
    Scope s = readScope(req);
    return {{"separationOfDuties", separation(s)}};
}

Json putPolicy(Request& req) {
    // changeScope is not used because it would let accountants in, and they are among the people
    // whose work the policy divides.
    if (!allowed(req.user().role, Need::Switch))
        throw HttpError::forbidden("Only the organisation's administrators set the policy.");
    Scope s = sectionScope(req);
    const Json in = req.jsonObject();
    // Only a real boolean is taken; the text "true" or the number 1 is refused, so the rule cannot
    // be switched by a value that merely looks right.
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

Json settlementView(const CentralDocument& d, long long openDisputes = 0) {
    // The totals are worked out from the stored sums on each reading. With lines of 35000,
    // adjustments of -5000 and 10000 paid, the total is 30000 and 20000 is outstanding.
    // grossPayable repeats the lines and netPayable repeats the total.
    Json out = withId(d);
    const double total = num(d.body, "linesTotal") + num(d.body, "adjustmentsTotal");
    out["total"] = round2(total);
    out["outstanding"] = round2(total - num(d.body, "paidTotal"));
    out["grossPayable"] = num(d.body, "linesTotal");
    out["netPayable"] = out["total"];
    out["paidAmount"] = num(d.body, "paidTotal");
    out["openDisputes"] = openDisputes;
    return out;
}

// The disputes the providers raised about the organisation's settlements, by settlement.
std::map<std::string, std::vector<Json>> disputesBySettlement(Scope& s) {
    CentralQuery q;
    q.where["organizationId"] = s.org;
    std::map<std::string, std::vector<Json>> out;
    // A dispute that names no settlement is left out of this grouping, though disputes and the
    // summary still include it.
    for (const auto& d : listAll(s.docs, s.org, kDisputes, q))
        if (!text(d.body, "settlementId").empty())
            out[text(d.body, "settlementId")].push_back(withId(d));
    return out;
}

long long openOf(const std::vector<Json>& disputes) {
    long long n = 0;
    for (const auto& d : disputes)
        n += text(d, "status") == "OPEN" || text(d, "status") == "UNDER_REVIEW";
    return n;
}

// The fixed width of the digits is what makes plain text comparison work for the start and end
// order and in inWindow.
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
    // Tested in either case and then raised to capitals, because the query below matches the
    // record's currency exactly.
    if (!std::regex_match(currency, code))
        throw refused("The currency must be a three-letter code.", "INVALID_FIELD");
    currency = upper(currency);
    const std::string start = trim(textField(in, "periodStart").value_or(""));
    const std::string end = trim(textField(in, "periodEnd").value_or(""));
    if (!isDay(start) || !isDay(end) || start > end)
        throw refused("The period needs a first and a last day (yyyy-MM-dd), in that order.",
                      "INVALID_FIELD");
    // Voiding does not touch payableStatus, so a voided record can still say ACCRUED. The
    // condition on ACTIVE is what keeps it out of a settlement.
    CentralQuery q;
    q.where["providerId"] = provider;
    q.where["currency"] = currency;
    q.where["payableStatus"] = "ACCRUED";
    q.where["status"] = "ACTIVE";
    // Chosen before anything is written, so the records can carry the settlement's id in the same
    // batch that creates the settlement.
    const std::string id = crypto::uuid();
    std::vector<CentralChange> batch;
    std::map<std::string, Json> before;
    Json lines = Json::array();
    double total = 0;
    std::string providerName;
    for (const auto& d : listAll(s.docs, s.org, kRecords, q)) {
        // A record whose payable is null is left as it was, still ACCRUED, instead of being
        // settled at 0. It remains visible through PAYABLE_MISSING.
        if (!inWindow(d.body, start, end) ||
            d.body.value("providerPayableAmount", Json(nullptr)).is_null())
            continue;
        // The amount is copied into the line, so the settlement keeps the figure it was prepared
        // with. Payables of 35000 and 14000 give two lines and a linesTotal of 49000.
        const double amount = num(d.body, "providerPayableAmount");
        lines.push_back({{"recordId", d.id},
                         {"referralReference", text(d.body, "referralReference")},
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
        // The unedited body, which applyWithTotals needs to work out how the running totals move.
        // Without it the record would be counted as new.
        before[d.id] = d.body;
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
    // Put first because front() of the result is returned as the settlement. Version 0 says that
    // the settlement must not exist yet.
    batch.insert(batch.begin(), {CentralChange::Kind::Put, kSettlements, id, st, 0});
    return settlementView(applyWithTotals(s, batch, before).front());
}

Json settlements(Request& req) {
    Scope s = readScope(req);
    CentralQuery q;
    const std::string status = trim(req.queryValue("status").value_or(""));
    if (!status.empty())
        q.where["status"] = status;
    // Read once for the whole list and looked up per row, which spares a query for each
    // settlement.
    const auto disputes = disputesBySettlement(s);
    Json rows = Json::array();
    for (const auto& d : listAll(s.docs, s.org, kSettlements, q)) {
        auto of = disputes.find(d.id);
        rows.push_back(settlementView(d, of == disputes.end() ? 0 : openOf(of->second)));
    }
    // Newest first.
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        // Creation times are ISO text, so the larger text is the later time. The stable sort keeps
        // settlements with equal times in the order the store gave them.
        return text(a, "createdAt") > text(b, "createdAt");
    });
    return {{"rows", rows}};
}

// The settlement with its lines, adjustments, payments and the disputes raised about it.
Json settlement(Request& req) {
    Scope s = readScope(req);
    const CentralDocument d =
        require(s.docs, s.org, kSettlements, req.param("id"), "The settlement was not found.");
    const auto all = disputesBySettlement(s);
    const auto of = all.find(d.id);
    const std::vector<Json> disputes = of == all.end() ? std::vector<Json>{} : of->second;
    Json lines = Json::array();
    // Each line is copied before the extra field is added, so the document as read is not changed.
    // The added names repeat existing values: partnerAmount is the amount, and for payments
    // paymentReference and paidAt repeat reference and at.
    for (auto l : d.body.value("lines", Json::array())) {
        l["partnerAmount"] = l.value("amount", Json(0));
        lines.push_back(l);
    }
    Json payments = Json::array();
    for (auto p : d.body.value("payments", Json::array())) {
        p["paymentReference"] = p.value("reference", Json(nullptr));
        p["paidAt"] = p.value("at", Json(nullptr));
        payments.push_back(p);
    }
    Json out = {{"settlement", settlementView(d, openOf(disputes))},
                {"lines", lines},
                {"adjustments", d.body.value("adjustments", Json::array())},
                {"payments", payments},
                {"disputes", disputes}};
    // Lines, adjustments and payments are returned beside the settlement, so the copies inside it
    // are dropped to avoid sending them twice.
    out["settlement"].erase("lines");
    out["settlement"].erase("adjustments");
    out["settlement"].erase("payments");
    return out;
}

// Moves the settlement's lines' records to a payable status in the same batch.
std::vector<CentralChange> linesTo(CentralDocuments& docs, const std::string& org, const Json& st,
                                   const std::string& payable, bool release,
                                   std::map<std::string, Json>& before) {
    // Prepares the changes without applying them, so the caller can put the settlement and its
    // records in one batch. `before` is filled along the way for the totals. With `release` the
    // settlementId is cleared and the record can be settled again or voided; without it the record
    // keeps the link to the settlement that paid it.
    std::vector<CentralChange> out;
    for (const auto& l : st["lines"]) {
        // Reads the record as it is now, not as it was when the settlement was prepared, so
        // invoices or payments added since are kept. A record that is gone is skipped and does not
        // hold up the rest.
        auto d = docs.get(org, kRecords, text(l, "recordId"));
        if (!d)
            continue;
        before[d->id] = d->body;
        Json b = d->body;
        b["payableStatus"] = payable;
        if (release)
            b["settlementId"] = nullptr;
        out.push_back({CentralChange::Kind::Put, kRecords, d->id, b, d->version});
    }
    return out;
}

std::vector<CentralChange> linesTo(Scope& s, const Json& st, const std::string& payable,
                                   bool release, std::map<std::string, Json>& before) {
    return linesTo(s.docs, s.org, st, payable, release, before);
}

// Judged on the net: lines of 35000 with adjustments of -35000 leave nothing to pay. The tolerance
// keeps a floating-point residue from holding such a settlement open.
bool nothingToPay(const Json& b) {
    return std::fabs(num(b, "linesTotal") + num(b, "adjustmentsTotal")) < 0.005;
}

// Settlements approved at a net of nothing before such were settled on approval stayed
// APPROVED, neither payable nor cancellable, their records never released: settled once, as an
// approval settles one now, with the approval's history entry saying so.
void settleApprovedAtNothing(ClinicContext& clinic) {
    // Runs at each opening of a clinic, but a settlement dealt with once is PAID and no longer
    // matches the query, so repeated runs find nothing to do. Offline it returns at once.
    Central& central = Central::of(clinic.service);
    if (!central.online())
        return;
    CentralDocuments& docs = central.documents();
    const std::string& org = clinic.organizationId;
    CentralQuery q;
    q.where["status"] = "APPROVED";
    for (const auto& d : listAll(docs, org, kSettlements, q)) {
        Json b = d.body;
        if (!nothingToPay(b) || num(b, "paidTotal") > 0.005)
            continue;
        b["status"] = "PAID";
        // There is no caller at a clinic's opening, so the entry is written by hand and names the
        // person who approved the settlement.
        addAudit(b, {{"createdAt", nowIso()},
                     {"action", "approve"},
                     {"actorName", b.value("approvedByName", Json(nullptr))},
                     {"actorUserId", b.value("approvedBy", Json(nullptr))},
                     {"role", nullptr},
                     {"note", "Nothing to pay: settled as approved."}});
        std::map<std::string, Json> before;
        auto batch = linesTo(docs, org, b, "SETTLED", false, before);
        batch.insert(batch.begin(), {CentralChange::Kind::Put, kSettlements, d.id, b, d.version});
        try {
            // A refusal ends the work on this settlement alone and the loop goes on with the next.
            applyWithTotals(docs, org, batch, before);
        } catch (const HttpError&) {
            // Another computer settled it meanwhile.
        }
    }
}

Json settlementAction(Request& req) {
    // All the steps share one course: read, compare the version, change a copy according to the
    // action, collect the record changes that go with it, then write everything in a single batch.
    // A branch that adds no record changes leaves the records as they were.
    Scope s = changeScope(req);
    const Json in = req.jsonObject();
    const std::string action = req.param("action");
    CentralDocument d =
        require(s.docs, s.org, kSettlements, req.param("id"), "The settlement was not found.");
    checkVersion(d, expectedVersion(in));
    Json b = d.body;
    const std::string status = text(b, "status");
    std::vector<CentralChange> batch;
    std::map<std::string, Json> before;
    if (action == "approve") {
        if (status != "DRAFT")
            throw wrongStep("Only a draft settlement can be approved.");
        // Applies only while the policy is on. The preparer was stored by user id, so the
        // comparison does not depend on names.
        if (separation(s) && text(b, "preparedBy") == s.caller.userId)
            throw HttpError::forbidden("The person who prepared a settlement cannot approve it.");
        b["status"] = "APPROVED";
        b["approvedBy"] = s.caller.userId;
        b["approvedByName"] = s.caller.name;
        // Adjusted down to nothing, nothing is left to pay: it is settled as approved, or it
        // could be neither paid nor cancelled and its records never released.
        if (nothingToPay(b)) {
            b["status"] = "PAID";
            batch = linesTo(s, b, "SETTLED", false, before);
        }
    } else if (action == "cancel") {
        if (status != "DRAFT")
            throw wrongStep("Only a draft settlement can be cancelled.");
        b["status"] = "CANCELLED";
        b["cancelReason"] = textField(in, "reason").value_or("");
        // Hands the records back as ACCRUED with no settlementId, so that a later prepare can pick
        // them up again. The settlement itself stays, as CANCELLED with its lines.
        batch = linesTo(s, b, "ACCRUED", true, before);
    } else if (action == "adjustments") {
        if (status != "DRAFT")
            throw wrongStep("Only a draft settlement can be adjusted.");
        const double amount = requiredAmount(in, "amount", "adjustment");
        const std::string reason = requiredText(in, "reason", "Give the adjustment's reason.");
        // Tests the net after the new adjustment. With lines of 35000 and -5000 already adjusted,
        // -30000 brings it to exactly 0 and is accepted, while -30001 is refused. Positive
        // adjustments pass.
        if (num(b, "linesTotal") + num(b, "adjustmentsTotal") + amount < 0)
            throw refused("The settlement cannot fall below zero.", "INVALID_AMOUNT");
        b["adjustments"].push_back({{"amount", amount}, {"reason", reason}, {"at", nowIso()}});
        b["adjustmentsTotal"] = round2(num(b, "adjustmentsTotal") + amount);
    } else if (action == "mark-paid" || action == "payments") {
        if (status != "APPROVED" && status != "PARTIALLY_PAID")
            throw wrongStep("Only an approved settlement can be paid.");
        // The second half of the separation: the approver may not record the payment. The preparer
        // is not excluded at this step.
        if (separation(s) && text(b, "approvedBy") == s.caller.userId)
            throw HttpError::forbidden(
                "The person who approved a settlement cannot record its payment.");
        const double amount = requiredAmount(in, "amount", "amount paid");
        // Either field name is accepted, with paymentReference taking precedence when both are
        // sent. One of them has to hold text.
        const char* key = in.contains("paymentReference") ? "paymentReference" : "reference";
        const std::string reference =
            requiredText(in, key, "Enter the bank or mobile-money reference.");
        // Worked out from the stored sums before this payment is added; both the upper limit and
        // the test for full payment rest on it.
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
        // With 20000 outstanding, a payment of 5000 gives PARTIALLY_PAID and the records stay
        // IN_SETTLEMENT; a payment of 20000 gives PAID and moves them to SETTLED. The two action
        // words behave alike, so mark-paid with a smaller amount is also a part payment.
        const bool full = std::fabs(outstanding - amount) < 0.005;
        b["status"] = full ? "PAID" : "PARTIALLY_PAID";
        if (full)
            batch = linesTo(s, b, "SETTLED", false, before);
    } else {
        throw HttpError::notFound("The settlement action is not known.");
    }
    addAudit(b, audit(s, action));
    // The settlement goes to the front for the same reason as in prepare. Its version guards the
    // batch, so two payments recorded at the same moment cannot both be added to the same
    // paidTotal.
    batch.insert(batch.begin(), {CentralChange::Kind::Put, kSettlements, d.id, b, d.version});
    return settlementView(applyWithTotals(s, batch, before).front());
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
    // The provider that raised the dispute can read the shared document too, but deciding it
    // belongs to the paying organisation. For anyone else it is answered as not found.
    if (text(d.body, "organizationId") != s.org)
        throw HttpError::notFound("The dispute was not found.");
    checkVersion(d, expectedVersion(in));
    const std::string to = trim(textField(in, "status").value_or(""));
    const std::string from = text(d.body, "status");
    // OPEN can go to review or straight to an outcome, and review can go to an outcome. RESOLVED
    // and REJECTED do not appear as a starting point, so an outcome is final.
    const bool ok =
        (to == "UNDER_REVIEW" && from == "OPEN") ||
        ((to == "RESOLVED" || to == "REJECTED") && (from == "OPEN" || from == "UNDER_REVIEW"));
    // An unknown word is reported as a bad field before the transition is judged, so the caller
    // can tell a misspelling from a step that is not possible now.
    if (to != "UNDER_REVIEW" && to != "RESOLVED" && to != "REJECTED")
        throw refused("The status must be UNDER_REVIEW, RESOLVED or REJECTED.", "INVALID_FIELD");
    if (!ok)
        throw wrongStep("A " + from + " dispute cannot move to " + to + ".", "INVALID_TRANSITION");
    Json b = d.body;
    b["status"] = to;
    // Blank or absent notes leave any earlier ones in place instead of clearing them.
    if (auto notes = textField(in, "notes"); notes && !trim(*notes).empty())
        b["resolutionNotes"] = trim(*notes);
    addAudit(b, audit(s, "DISPUTE_" + to));
    // Written without applyWithTotals, because the running totals are built from financial records
    // and a dispute changes none.
    return withId(put(s.docs, s.org, kDisputes, d.id, b, d.version));
}

// ---- Exceptions ----

// Derived on every read; nothing is corrected here.
Json financeExceptions(Request& req) {
    Scope s = readScope(req);
    const bool only = req.queryValue("exceptionsOnly").value_or("") == "true";
    std::set<std::string> recorded;
    const auto cancelled = cancelledReferrals(s);
    Json rows = Json::array();
    for (const auto& d : listAll(s.docs, s.org, kRecords)) {
        // Noted before the exceptionsOnly test below. Otherwise a record skipped for having no
        // exceptions would make its referral look as if it had no record.
        recorded.insert(d.id);
        const Json v = view(s, d, cancelled);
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
    // This view has just compared all referrals with all records, so its exact count is kept and
    // saves the summary from counting again for the next minute.
    keepUnattributed(s, static_cast<long long>(unattributed.size()));
    Json mismatches = Json::array();
    for (const auto& d : listAll(s.docs, s.org, kSettlements)) {
        const Json& b = d.body;
        // Each sum is taken again from the entries and compared with the stored figure. A
        // settlement is also listed when more was paid than it comes to: 31000 paid on lines of
        // 35000 less 5000 is reported even though the stored sums agree with their entries.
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
    // The body is stored as sent under the provider's id, replacing earlier terms. For newRecord
    // to use it, it needs "prices" keyed by service name, each with an amount and a currency, and
    // providerSharePercent.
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
    // The calling clinic plays the provider and the named organisation the payer. The document is
    // written under the caller's own organisation, which matches the first of the two parties
    // declared for disputes.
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
    // Reads under the clinic's own organisation, so it shows the dispute as the provider's side
    // sees it after the payer has acted.
    return withId(require(central.documents(), clinic.organizationId, kDisputes, req.param("id"),
                          "The dispute was not found."));
}

// The clinic's patient a referral of this organisation was made for.
Json testReferralPatient(Request& req) {
    Scope s = sectionScope(req);
    const Json in = req.jsonObject();
    const std::string patientId = requiredText(in, "patientId", "Name the patient.");
    CentralDocument d =
        require(s.docs, s.org, kReferrals, req.param("id"), "The referral was not found.");
    Json b = d.body;
    // Makes sure there is a patient object to put the id in. patientOf looks at this id first, so
    // a record made afterwards can be invoiced to that patient.
    b["patient"] = b.value("patient", Json::object());
    b["patient"]["id"] = patientId;
    return withId(figures::putReferral(s.docs, s.org, d.id, b, d.version));
}

// The running totals beside the same figures counted from the records.
Json testTotals(Request& req) {
    Scope s = sectionScope(req);
    // Counts first if need be, so an organisation without totals does not show an empty "stored"
    // side. After that the two sides should agree; a difference means that a write went past
    // applyWithTotals or passed it a wrong earlier body.
    ensureTotals(s);
    return {{"stored", totalsJson(storedTotals(s.docs, s.org, "", "", ""))},
            {"counted", totalsJson(countedTotals(listAll(s.docs, s.org, kRecords)))}};
}

// Forgets the running totals, as a service kept before they existed would have none.
Json testForgetTotals(Request& req) {
    Scope s = sectionScope(req);
    // The marker has to go in the same batch as the figures. Left behind, it would make
    // ensureTotals return at once and the totals would stay empty; removed alone, the next count
    // would be added on top of the old figures.
    std::vector<CentralChange> batch;
    for (const char* collection : {kFinanceTotals, kFinanceDays})
        for (const auto& d : listAll(s.docs, s.org, collection))
            batch.push_back({CentralChange::Kind::Remove, collection, d.id, Json(), d.version});
    if (auto marker = s.docs.get(s.org, kPolicy, "totals"))
        batch.push_back({CentralChange::Kind::Remove, kPolicy, "totals", Json(), marker->version});
    // Applied directly, since applyWithTotals would begin by making the very totals being removed.
    if (!batch.empty())
        s.docs.apply(s.org, batch);
    return {{"removed", batch.size()}};
}

// A draft settlement approved the way approvals were kept before a settlement of nothing was
// settled at once: APPROVED, its records left as they were.
Json testApproveUnsettled(Request& req) {
    Scope s = sectionScope(req);
    CentralDocument d =
        require(s.docs, s.org, kSettlements, req.param("id"), "The settlement was not found.");
    // Changes the settlement alone and leaves its records IN_SETTLEMENT. If its net is nothing, it
    // is what settleApprovedAtNothing picks up at the next opening of the clinic.
    Json b = d.body;
    b["status"] = "APPROVED";
    b["approvedBy"] = s.caller.userId;
    b["approvedByName"] = s.caller.name;
    addAudit(b, audit(s, "approve"));
    return settlementView(put(s.docs, s.org, kSettlements, d.id, b, d.version));
}

// A year of network work in bulk, for measuring: referrals of this organisation (completed
// ones recorded), referrals between two other organisations, and further records.
Json testSeed(Request& req) {
    Scope s = sectionScope(req);
    const Json in = req.jsonObject();
    // An absent figure counts as 0, so a caller can seed one kind of data without naming the
    // others.
    const auto count = [&in](const char* key) {
        const auto n = wholeOf(in.value(key, Json(0)));
        if (!n || *n < 0 || *n > 100000)
            throw refused(std::string(key) + " must be a whole number from 0 to 100000.",
                          "INVALID_FIELD");
        return *n;
    };
    const long long own = count("referrals"), others = count("otherReferrals"),
                    records = count("records");
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto isoAt = [&now](long long i) {
        // Spreads the dates over the past year in a repeatable way. Item 1 lies 7919 seconds back,
        // which is 2 h 11 min 59 s. Item 3983 would pass 365 days, so the remainder wraps it round
        // to 5377 seconds back.
        const auto t = now - std::chrono::seconds((i * 7919) % (365LL * 86400));
        const auto day = std::chrono::floor<std::chrono::days>(t);
        const std::chrono::year_month_day ymd{day};
        const std::chrono::hh_mm_ss hms{t - day};
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.000Z", int(ymd.year()),
                      unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                      int(hms.minutes().count()), int(hms.seconds().count()));
        return std::string(buf);
    };
    // The first four entries are completed statuses in the sense of completed, so half of the
    // seeded referrals can have a record. The currencies below put two records in three in UGX and
    // one in USD.
    static const char* statuses[] = {"CLOSED", "CLOSED",   "SERVICE_COMPLETED", "RESULT_PENDING",
                                     "SENT",   "ACCEPTED", "DECLINED",          "CANCELLED"};
    static const char* currencies[] = {"UGX", "UGX", "USD"};
    const auto referral = [&](long long i, const std::string& from, const std::string& to) {
        const std::string at = isoAt(i);
        const std::string status = statuses[i % 8];
        Json events = Json::array({{{"eventType", "CREATED"}, {"createdAt", at}}});
        if (completed(status))
            events.push_back({{"eventType", "SERVICE_COMPLETED"}, {"createdAt", at}});
        return Json{
            {"reference", "NR-B" + std::to_string(i)},
            {"status", status},
            {"urgency", "ROUTINE"},
            {"service", {{"id", "svc-bench"}, {"name", "Service " + std::to_string(i % 9)}}},
            {"patient", {{"name", "Patient " + std::to_string(i)}}},
            {"patientName", "Patient " + std::to_string(i)},
            {"referringOrganizationId", from},
            {"destinationOrganizationId", to},
            {"destination", {{"providerId", to}, {"providerName", "Provider " + to}}},
            {"createdAt", at},
            {"events", events}};
    };
    const auto record = [&](long long i, const Json& ref) {
        // Values run from 1000 to 13250 in steps of 250 and then repeat. Item 3 has 1750, of which
        // 1400 is owed to the provider and 350 stays with the network. Each fourth record is fully
        // collected and each fifth is already settled.
        const double gross = double(1000 + (i % 50) * 250);
        Json b = {{"referralReference", ref.value("reference", Json(""))},
                  {"serviceName", ref["service"]["name"]},
                  {"patientName", ref["patientName"]},
                  {"providerId", ref["destinationOrganizationId"]},
                  {"providerName", ref["destination"]["providerName"]},
                  {"serviceDate", serviceDate(ref)},
                  {"currency", currencies[i % 3]},
                  {"status", "ACTIVE"},
                  {"grossAmount", gross},
                  {"patientAmount", gross},
                  {"insurerAmount", 0},
                  {"collectedAmount", (i % 4 == 0) ? gross : 0.0},
                  {"providerPayableAmount", round2(gross * 0.8)},
                  {"networkAmount", round2(gross * 0.2)},
                  {"payorType", "PATIENT_SELF_PAY"},
                  {"paymentStatus", "UNBILLED"},
                  {"payableStatus", (i % 5 == 0) ? "SETTLED" : "ACCRUED"},
                  {"claimStatus", nullptr},
                  {"claim", nullptr},
                  {"audit", Json::array()}};
        return b;
    };
    std::vector<CentralChange> refs, recs;
    long long made = 0;
    // Writes a list once it holds 500 changes, or whatever is left when `all` is set. The final
    // call with true is needed or the last partial batch would be lost.
    const auto flush = [&](bool all) {
        if (!refs.empty() && (all || refs.size() >= 500)) {
            figures::apply(s.docs, s.org, refs);
            refs.clear();
        }
        if (!recs.empty() && (all || recs.size() >= 500)) {
            applyWithTotals(s, recs, {});
            recs.clear();
        }
    };
    for (long long i = 0; i < own; ++i) {
        const std::string id = crypto::uuid();
        Json ref = referral(i, s.org, "bench-provider-" + std::to_string(i % 6));
        // The record takes the referral's id, as attributeAll would give it, so these services do
        // not count as unattributed. Once the requested number of records is reached, further
        // completed referrals are left without one.
        if (completed(text(ref, "status")) && made < records) {
            recs.push_back({CentralChange::Kind::Put, kRecords, id, record(i, ref), 0});
            ++made;
        }
        refs.push_back({CentralChange::Kind::Put, kReferrals, id, std::move(ref), 0});
        flush(false);
    }
    flush(true);
    for (long long i = 0; i < others; ++i) {
        refs.push_back({CentralChange::Kind::Put, kReferrals, crypto::uuid(),
                        referral(i, "bench-other-a", "bench-other-b"), 0});
        if (refs.size() >= 500) {
            figures::apply(s.docs, "", refs);
            refs.clear();
        }
    }
    if (!refs.empty())
        figures::apply(s.docs, "", refs);
    refs.clear();
    // Fills up the number of records asked for. With 100 referrals and 80 records, 52 of the
    // referrals are completed and recorded, and this loop adds the remaining 28 under ids of their
    // own.
    for (long long i = made; i < records; ++i) {
        // Records of services whose referrals are not kept here.
        Json ref = referral(i, s.org, "bench-provider-" + std::to_string(i % 6));
        ref["status"] = "CLOSED";
        recs.push_back({CentralChange::Kind::Put, kRecords, crypto::uuid(), record(i, ref), 0});
        flush(false);
    }
    flush(true);
    return {{"referrals", own + others}, {"records", records}};
}

// Ties the handlers to the service. Opening a clinic declares the collections and settles old
// approvals of nothing; setting up the routes declares them too, hands the command centre its
// finance sources and registers the endpoints. The class keeps no state, as everything is in the
// documents.
class NetworkFinanceModule : public Module {
public:
    std::string name() const override { return "network-finance"; }

    void open(ClinicContext& clinic) override {
        declareCollections(clinic.service);
        declareFinance(clinic.service);
        // The clinic opens whatever the network side answers; the next opening tries again.
        try {
            // Needs the collections declared above. Failures are logged and not passed on, so
            // trouble with the network side cannot keep a clinic from opening.
            settleApprovedAtNothing(clinic);
        } catch (const std::exception& e) {
            logLine(std::string("settling the approved settlements of nothing failed: ") +
                    e.what());
        }
    }

    void routes(Router& r, ServiceContext& service) override {
        declareCollections(service);
        declareFinance(service);
        // The command centre's home and attention list read the finance side through these.
        command::setFinanceExceptionSource([](Scope& s) { return exceptionItems(s); });
        command::setFinanceSummarySource([](Scope& s) {
            Json out = commandFinanceOf(s);
            // Counts one per record and code, so a record with two exceptions adds 2. It reads all
            // the organisation's records each time the summary source is asked.
            out["exceptionCount"] = exceptionItems(s).size();
            return out;
        });
        // The routes share one access level. Which roles may read or change finance is decided
        // inside the handlers by readScope, changeScope and putPolicy, so a new handler has to
        // call one of the scopes itself.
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
        r.post(base + "/transactions/:id/invoice", user,
               [](Request& q) { return Response(invoiceRecord(q), 201); });
        r.post(base + "/transactions/:id/payments", user,
               [](Request& q) { return Response(allocatePayment(q)); });
        r.post(base + "/transactions/:id/refunds", user,
               [](Request& q) { return Response(linkRefund(q)); });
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
        // The last part of the path is the action word that settlementAction branches on; a word
        // it does not know is answered as not found.
        r.post(base + "/settlements/:id/:action", user,
               [](Request& q) { return Response(settlementAction(q)); });
        r.get(base + "/exceptions", user,
              [](Request& q) { return Response(financeExceptions(q)); });
        r.get(base + "/disputes", user, [](Request& q) { return Response(disputes(q)); });
        r.post(base + "/disputes/:id/resolve", user,
               [](Request& q) { return Response(resolveDispute(q)); });
        // These routes exist only while the flag is set. They go by sectionScope without the
        // finance role checks and can rewrite terms, totals and settlements directly.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.post("/api/test/network/finance/terms", user,
                   [](Request& q) { return Response(testTerms(q)); });
            r.post("/api/test/network/finance/disputes", user,
                   [](Request& q) { return Response(testDispute(q), 201); });
            r.get("/api/test/network/finance/disputes/:id", user,
                  [](Request& q) { return Response(testReadDispute(q)); });
            r.post("/api/test/network/finance/referrals/:id/patient", user,
                   [](Request& q) { return Response(testReferralPatient(q)); });
            r.post("/api/test/network/finance/totals/forget", user,
                   [](Request& q) { return Response(testForgetTotals(q)); });
            r.post("/api/test/network/finance/settlements/:id/approve-unsettled", user,
                   [](Request& q) { return Response(testApproveUnsettled(q)); });
            r.get("/api/test/network/finance/totals", user,
                  [](Request& q) { return Response(testTotals(q)); });
            r.post("/api/test/network/finance/seed", user,
                   [](Request& q) { return Response(testSeed(q), 201); });
        }
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::NetworkFinanceModule)
