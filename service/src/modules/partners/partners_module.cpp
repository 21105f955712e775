// Partner providers of the network: the organisation's list with its computed columns and
// counts, a provider's profile, status moves, locations, credentials and their review,
// representatives and the requirement policy. The records live in the central system's general
// store, kept per organisation; the platform's staff may work on another organisation's.
#include "access/people_store.h"
#include "access/role_groups.h"
#include "core/audit.h"
#include "core/crypto.h"
#include "core/request.h"
#include "modules/configuration/mail_outbox.h"
#include "modules/kit/kit_documents.h"
#include "modules/partners/network_common.h"
#include "modules/partners/partners_internal.h"
#include "modules/partners/partners_labels.h"
#include "modules/partners/verification.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

namespace svc::partners {

// Serves the provider routes over records in the central store. A request passes the role check,
// scopeOf settles the organisation, providerOf reads the record with its version, and the changed
// body is written over that version, so a concurrent change is refused. Writes that affect status,
// locations or credentials go through applyWithColumns, which keeps the columns stored on the
// provider in step; list, summary and readiness build their rows from those columns through
// listRow. detailOf shapes the single record. Both paths can reach eligibilityNow, which turns a
// lapsed ACTIVE provider EXPIRED, so even a read may write.
const std::vector<std::string>& partnerRoles() {
    return groups::networkAdministrators();
}

namespace {

// The limit on the multipart form that upload() parses, 10 MiB. The route's own body allowance is
// set 64 KiB higher in routes(), so change the two together.
constexpr std::size_t kUploadLimit = 10u * 1024 * 1024;
// 72 hours, 259200000 ms. The invitation mail states the same 72 hours in words, so a change here
// needs the mail's text changed as well.
constexpr long long kInvitationMs = 72LL * 3600 * 1000;
// A provider with no offerings yet: its columns count none.
// The online account a provider's representative gets for that one facility.
constexpr const char* kRepresentativeRole = "PROVIDER_REPRESENTATIVE";

// Ignores case on both sides. An empty needle matches any text.
bool contains(const std::string& hay, const std::string& needle) {
    return needle.empty() || lower(hay).find(lower(needle)) != std::string::npos;
}

} // namespace

// Starts with the open clinic's organisation as both org and own; org changes only when platform
// staff name another one. Handlers pass s.org to the store, so what is settled here decides whose
// records they can reach.
Scope scopeOf(Request& req) {
    Central& central = Central::of(*req.service);
    central.requireOnline();
    Scope s{req, central.documents(), req.clinic().organizationId, req.clinic().organizationId,
            groups::isPlatformRole(req.user().role)};
    // An empty organizationId, or the caller's own, counts as naming none, so a clinic's
    // administrator may send it without being refused.
    if (auto named = req.queryValue("organizationId");
        named && !named->empty() && *named != s.own) {
        // The role is tested before the organisation is looked up: a caller outside the platform
        // gets the same refusal whether or not the named organisation exists.
        if (!s.platform)
            throw HttpError::forbidden(
                "Only the platform's staff may work on another organisation's providers.");
        if (!central.organization(*named))
            throw HttpError::forbidden("That organisation is not known to the network.");
        s.org = *named;
    }
    return s;
}

std::string bodyText(const Json& body, const std::string& key) {
    return fieldText(body, key);
}

// Null counts as absent and gives the fallback. The text "true" or the number 1 is refused with
// 400 rather than converted.
bool bodyFlag(const Json& body, const std::string& key, bool fallback) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return fallback;
    if (!it->is_boolean())
        throw HttpError::badRequest(key + " must be true or false.", "INVALID_FIELD");
    return it->get<bool>();
}

// Looks in the scope's organisation only, so the id of a provider kept by another organisation
// gets the same 404 as an unknown id. The returned version is what later writes are checked
// against.
CentralDocument providerOf(Scope& s, const std::string& id) {
    auto d = find(s.docs, s.org, kProviders, id);
    if (!d)
        throw HttpError::notFound("The provider was not found.");
    return *d;
}

// Called before a change is made to a provider or to its locations and credentials. Only
// TERMINATED closes a record; a REJECTED one passes.
void refuseWhenClosed(const Json& provider) {
    if (text(provider, "networkStatus") == "TERMINATED")
        throw HttpError::conflict(
            "This provider's participation was terminated; its record is closed.", "TERMINATED");
}

// Sorts by the text of createdAt, which works because the timestamps share one ISO form. The sort
// is stable: locations with equal times keep the store's order. saveLocation relies on this order
// to find the oldest one.
std::vector<Json> locationsOf(Scope& s, const std::string& providerId) {
    auto list = all(s.docs, s.org, kLocations, "providerId", providerId);
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        return text(a, "createdAt") < text(b, "createdAt");
    });
    return list;
}

namespace {

// One line of statusHistory with the caller who made the move. The expiry that eligibilityNow
// writes builds its own entry without these caller fields, as no person made that move.
Json historyEntry(Scope& s, const std::string& from, const std::string& to,
                  const std::string& action, const Json& notes) {
    const Caller& c = s.caller();
    return {{"fromStatus", from}, {"toStatus", to},   {"action", action}, {"notes", notes},
            {"at", nowIso()},     {"byId", c.userId}, {"byName", c.name}, {"byRole", c.role}};
}

// The credential as it reads today: a verified one past its expiry reads EXPIRED.
Json present(const Json& credential, long long now) {
    // Works on a copy: the store keeps VERIFIED, and the word EXPIRED exists only in what is
    // shown. fileId is dropped so that replies do not carry it.
    Json c = credential;
    c.erase("fileId");
    // Only the day counts, and the expiry day itself is still good: an expiry of 2025-03-01 reads
    // VERIFIED on that day and EXPIRED on 2025-03-02. A credential with no expiry date never
    // lapses here.
    const std::string exp = text(c, "expiryDate").substr(0, 10);
    if (text(c, "verificationStatus") == "VERIFIED" && !exp.empty() &&
        dayNumber(exp) < dayNumber(localDate(now)))
        c["verificationStatus"] = "EXPIRED";
    return c;
}

} // namespace

// Reads the providers once into a map, then joins each credential to its provider by id, instead
// of looking up a provider per credential. A credential whose provider is not in the map is left
// out.
std::vector<Json> reviewRows(CentralDocuments& docs, const std::string& org) {
    std::map<std::string, Json> providers;
    for (auto& p : all(docs, org, kProviders)) {
        // The id is copied out before p is moved into the map, since a moved body can no longer be
        // read.
        const std::string id = text(p, "id");
        providers[id] = std::move(p);
    }
    const long long now = nowMs();
    std::vector<Json> out;
    for (const auto& c : all(docs, org, kCredentials)) {
        auto it = providers.find(text(c, "providerId"));
        if (it == providers.end())
            continue;
        // The status test below works on the shown form, so a lapsed credential of a terminated
        // provider still appears, as EXPIRED; only PENDING ones are dropped.
        Json shown = present(c, now);
        // A closed provider's record takes no decision, so its uploads wait for none.
        if (text(it->second, "networkStatus") == "TERMINATED" &&
            text(shown, "verificationStatus") == "PENDING")
            continue;
        // A name the provider lacks becomes null, so each row has the same keys.
        shown["providerName"] = it->second.value("legalEntityName", Json());
        shown["providerTradingName"] = it->second.value("tradingName", Json());
        shown["providerType"] = it->second.value("providerType", Json());
        out.push_back(std::move(shown));
    }
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        return text(a, "uploadedAt") < text(b, "uploadedAt");
    });
    return out;
}

// Computes eligibility from the provider's credentials and the policy, and stores the move to
// EXPIRED when an ACTIVE provider's required credential has lapsed. The provider argument is
// changed in place to the record that stands afterwards, so callers must read its body and version
// after this call, not before.
Json eligibilityNow(Scope& s, CentralDocument& provider) {
    const std::string id = provider.id;
    const auto creds = credentialsOf(s.docs, s.org, id);
    const Policy policy = policyOf(s.docs, s.org);
    Json e = eligibilityOf(s.org, provider.body, creds, policy.rows, nowMs());
    // Only ACTIVE is turned. A suspended or draft provider with a lapsed credential keeps its
    // status, and the lapse shows only in the computed result.
    if (text(provider.body, "networkStatus") == "ACTIVE" &&
        text(e, "status") == "INELIGIBLE_CREDENTIAL_EXPIRED") {
        Json body = provider.body;
        body["networkStatus"] = "EXPIRED";
        body["statusReason"] = "A required credential lapsed.";
        body["updatedAt"] = nowIso();
        Json h = body.value("statusHistory", Json::array());
        Json entry = {{"fromStatus", "ACTIVE"},
                      {"toStatus", "EXPIRED"},
                      {"action", "EXPIRE"},
                      {"notes", "A required credential lapsed."},
                      {"at", nowIso()}};
        h.push_back(entry);
        body["statusHistory"] = h;
        // Written over the version that was read. A 409 means the record changed meanwhile;
        // nothing is overwritten, and the newer record is taken instead. If it is still ACTIVE
        // with a lapsed credential, a later read tries again. Any other error goes to the caller.
        try {
            auto out = applyWithColumns(
                s.docs, s.org,
                {{CentralChange::Kind::Put, kProviders, id, body, provider.version}});
            provider.body = out.front().body;
            provider.version = out.front().version;
        } catch (const HttpError& err) {
            if (err.status != 409)
                throw;
            if (auto again = find(s.docs, s.org, kProviders, id))
                provider = *again;
        }
        // The provider's body is one of the inputs and has just changed, so the result is computed
        // again. The credentials and the policy read above are reused.
        e = eligibilityOf(s.org, provider.body, creds, policy.rows, nowMs());
    }
    return e;
}

namespace {

// ---- Provider views ----

// Every location and credential of the organisation by provider, for a recomputation of all
// the providers' columns at once.
std::map<std::string, Json> recomputedColumns(Scope& s) {
    // Two reads grouped by providerId replace two reads for each provider. The groups keep the
    // store's order, which columnsOf expects.
    std::map<std::string, std::vector<Json>> locations, credentials;
    for (auto& loc : all(s.docs, s.org, kLocations))
        locations[text(loc, "providerId")].push_back(std::move(loc));
    for (auto& c : all(s.docs, s.org, kCredentials))
        credentials[text(c, "providerId")].push_back(std::move(c));
    std::map<std::string, Json> out;
    for (const auto& p : all(s.docs, s.org, kProviders)) {
        const std::string id = text(p, "id");
        // A provider without locations or credentials gets an empty list from operator[], and so
        // columns that count none.
        out[id] = columnsOf(locations[id], credentials[id]);
    }
    return out;
}

// The provider's stored columns; a record kept before they were stored gets them here.
Json storedColumns(Scope& s, CentralDocument& doc) {
    // The usual path: the columns are on the record and nothing further is read or written. The
    // rest of the method runs only for a record without them.
    if (auto it = doc.body.find(kColumns); it != doc.body.end() && it->is_object())
        return *it;
    // Locations are passed in the store's order, not through locationsOf, which would sort them by
    // creation time.
    const Json columns = columnsOf(all(s.docs, s.org, kLocations, "providerId", doc.id),
                                   credentialsOf(s.docs, s.org, doc.id));
    Json body = doc.body;
    body[kColumns] = columns;
    try {
        // A plain apply is enough here, as the columns were just computed. The body and version
        // are then refreshed in doc, because listRow may go on to write the same record through
        // eligibilityNow and needs the current version.
        auto out = s.docs.apply(
            s.org, {{CentralChange::Kind::Put, kProviders, doc.id, body, doc.version}});
        doc.body = out.front().body;
        doc.body["id"] = doc.id;
        doc.version = out.front().version;
    } catch (const HttpError& err) {
        // On a 409 the record was changed by another request. The computed columns still serve
        // this reply, and doc stays as it was read; a later read stores them if they are still
        // missing.
        if (err.status != 409)
            throw;
    }
    return columns;
}

// The list row: the stored provider with the columns the tab shows, the clock, the policy and
// the agreements applied to its stored columns.
Json listRow(Scope& s, CentralDocument& doc, const Json& columns, const Json& policyRows,
             long long now) {
    // Works from the stored columns, so a row normally costs no read of locations or credentials.
    // It consumes doc: the body is moved into the row, and callers must not use doc.body
    // afterwards.
    const std::vector<Json> creds = columnCredentials(columns);
    Json e = eligibilityOf(s.org, doc.body, creds, policyRows, now);
    // The stored columns are enough to notice a lapse. Only then does eligibilityNow read the full
    // credentials and write the move, so the extra cost falls on the provider that is turning.
    if (text(doc.body, "networkStatus") == "ACTIVE" &&
        text(e, "status") == "INELIGIBLE_CREDENTIAL_EXPIRED") {
        e = eligibilityNow(s, doc);
    }
    // Read after eligibilityNow, which may have changed doc, so that the row and its actions show
    // EXPIRED rather than the earlier ACTIVE.
    const std::string status = text(doc.body, "networkStatus");
    // The document is not read again: its body becomes the row.
    Json row = std::move(doc.body);
    // Representatives hold the token hashes of their invitations, so they must not leave in a row.
    // The history and the raw columns are dropped as well.
    row.erase("representatives");
    row.erase("statusHistory");
    row.erase(kColumns);
    row["id"] = doc.id;
    // Without a primary location the key is left out of the row, while locationCount is always
    // present and falls back to 0.
    if (const Json primary = columns.value("primaryLocation", Json()); primary.is_object())
        row["primaryLocation"] = primary;
    row["locationCount"] = columns.value("locationCount", Json(0));
    int valid = 0, total = 0;
    Json actions = Json::array();
    // Counts the entries that eligibility lists and words an action for each gap. With the states
    // VALID, EXPIRING and MISSING the row shows 2 valid of 3 and asks for one upload and, unless a
    // renewal is pending, one renewal.
    for (const auto& c : e["credentials"]) {
        ++total;
        const std::string state = text(c, "state");
        const std::string word = credentialLabel(text(c, "credentialType"));
        if (state == "VALID" || state == "EXPIRING")
            ++valid;
        // The count has already been made at this point, so a terminated or rejected provider
        // still shows its figures, but gets no actions.
        if (status == "TERMINATED" || status == "REJECTED")
            continue;
        if (state == "MISSING")
            actions.push_back("Upload the " + word);
        else if (state == "PENDING")
            actions.push_back("Verify the " + word);
        else if (state == "EXPIRED")
            actions.push_back("Renew the " + word + " (expired)");
        else if (state == "EXPIRING" && c.value("renewalPending", false) != true)
            actions.push_back("Renew the " + word + " (expires " + text(c, "expiryDate") + ")");
    }
    // Placed at the front, ahead of the credential actions. SUBMIT is refused without an active
    // location, so this step stands before the others.
    if (columns.value("activeLocation", false) != true && status != "TERMINATED" &&
        status != "REJECTED")
        actions.insert(actions.begin(), "Add an active location");
    // The step that moves the status on comes last in the list. ACTIVE, SUSPENDED and EXPIRED
    // providers get none here.
    if (status == "DRAFT")
        actions.push_back("Submit for review");
    else if (status == "APPLICATION_SUBMITTED" || status == "UNDER_REVIEW")
        actions.push_back("Complete the platform's review");
    else if (status == "VERIFIED")
        actions.push_back("Activate in the network");
    row["requiredCredentials"] = {{"valid", valid}, {"total", total}};
    // The soonest expiry among the current licences.
    std::string soonest, soonestType;
    // Takes current, verified credentials whose type contains LICENCE; an indemnity or a
    // registration does not count. The dates are YYYY-MM-DD, so comparing them as text finds the
    // earliest, and of two equal dates the first one read is kept.
    for (const auto& c : creds) {
        const std::string type = text(c, "credentialType");
        const std::string exp = text(c, "expiryDate").substr(0, 10);
        if (c.value("isCurrent", false) != true || text(c, "verificationStatus") != "VERIFIED" ||
            exp.empty() || type.find("LICENCE") == std::string::npos)
            continue;
        if (soonest.empty() || exp < soonest) {
            soonest = exp;
            soonestType = type;
        }
    }
    if (!soonest.empty())
        row["licenceExpiry"] = {{"expiryDate", soonest}, {"credentialType", soonestType}};
    row["outstandingActions"] = actions;
    row["eligibilityStatus"] = e["status"];
    // The full result stays on the row for summary() and readiness(), which read its credentials
    // and reasons. providerRows removes it before replying.
    row["eligibility"] = e;
    return row;
}

// A row must pass each filter that is given; an absent or blank one passes. It needs the finished
// row, because networkStatus and eligibilityStatus are settled only in listRow.
bool listMatches(const Json& row, const std::map<std::string, std::string>& f, const Json& columns,
                 long long now) {
    auto get = [&](const char* k) {
        auto it = f.find(k);
        return it == f.end() ? std::string() : trim(it->second);
    };
    const std::string q = get("q"), type = get("type"), status = get("status"),
                      elig = get("eligibility"), credStatus = get("credentialStatus"),
                      days = get("expiryDays"), where = get("location");
    if (!q.empty() && !contains(text(row, "legalEntityName"), q) &&
        !contains(text(row, "tradingName"), q))
        return false;
    if (!type.empty() && text(row, "providerType") != type)
        return false;
    if (!status.empty() && text(row, "networkStatus") != status)
        return false;
    const std::string es = text(row, "eligibilityStatus");
    // INELIGIBLE stands for a group: it matches any status beginning with INELIGIBLE_, such as
    // INELIGIBLE_MISSING_CREDENTIAL. Any other word must match exactly.
    if (elig == "INELIGIBLE" ? es.rfind("INELIGIBLE_", 0) != 0 : !elig.empty() && es != elig)
        return false;
    // The credentials are taken out of the columns only when one of these two filters is used. The
    // filters are tested separately, so one credential may satisfy the status and another the
    // expiry window.
    if (!credStatus.empty() || !days.empty()) {
        const std::vector<Json> creds = columnCredentials(columns);
        if (!credStatus.empty()) {
            bool any = false;
            // Compared in the form present() gives, so EXPIRED finds a credential stored as
            // VERIFIED whose date has passed, and VERIFIED does not.
            for (const auto& c : creds)
                any = any || text(present(c, now), "verificationStatus") == credStatus;
            if (!any)
                return false;
        }
        if (!days.empty()) {
            // checkListQuery has already refused a text that is not a number of at least 1, so the
            // fallback 0 is not reached through providerRows.
            const long long n = wholeFromText(days).value_or(0);
            const long long today = dayNumber(localDate(now));
            bool any = false;
            for (const auto& c : creds) {
                const std::string exp = text(c, "expiryDate").substr(0, 10);
                if (c.value("isCurrent", false) != true ||
                    text(c, "verificationStatus") != "VERIFIED" || exp.empty())
                    continue;
                // Both ends count and past dates are out. With 30 days on 2025-03-01, an expiry of
                // 2025-03-31 has 30 left and matches; 2025-04-01 has 31 and 2025-02-28 has -1, and
                // neither does.
                const long long left = dayNumber(exp) - today;
                any = any || (left >= 0 && left <= n);
            }
            if (!any)
                return false;
        }
    }
    // places holds the texts that columnsOf gathered from the locations. One that contains the
    // search word, ignoring case, is enough.
    if (!where.empty()) {
        bool any = false;
        if (auto it = columns.find("places"); it != columns.end() && it->is_array())
            for (const auto& p : *it)
                any = any || (p.is_string() && contains(p.get<std::string>(), where));
        if (!any)
            return false;
    }
    return true;
}

// An unknown filter word is refused with 400, so a mistyped status is not mistaken for an empty
// result. The word lists must follow the statuses used elsewhere: a status added there but not
// here could not be filtered by.
void checkListQuery(const std::map<std::string, std::string>& f) {
    auto get = [&](const char* k) {
        auto it = f.find(k);
        return it == f.end() ? std::string() : trim(it->second);
    };
    if (const auto t = get("type"); !t.empty() && !among(providerTypes(), t))
        throw HttpError::badRequest("There is no provider type " + t + ".", "INVALID_FILTER");
    static const std::vector<std::string> statuses = {"DRAFT",        "APPLICATION_SUBMITTED",
                                                      "UNDER_REVIEW", "VERIFIED",
                                                      "ACTIVE",       "SUSPENDED",
                                                      "EXPIRED",      "REJECTED",
                                                      "TERMINATED"};
    if (const auto t = get("status"); !t.empty() && !among(statuses, t))
        throw HttpError::badRequest("There is no network status " + t + ".", "INVALID_FILTER");
    // Includes the group word INELIGIBLE, which listMatches reads as a prefix, beside the single
    // statuses.
    static const std::vector<std::string> eligibility = {"INELIGIBLE",
                                                         "ELIGIBLE",
                                                         "EXPIRING",
                                                         "INELIGIBLE_CREDENTIAL_EXPIRED",
                                                         "INELIGIBLE_MISSING_CREDENTIAL",
                                                         "SUSPENDED",
                                                         "TERMINATED",
                                                         "NOT_ACTIVE",
                                                         "INELIGIBLE_AGREEMENT_REQUIRED",
                                                         "INELIGIBLE_AGREEMENT_EXPIRED"};
    if (const auto t = get("eligibility"); !t.empty() && !among(eligibility, t))
        throw HttpError::badRequest("There is no eligibility " + t + ".", "INVALID_FILTER");
    static const std::vector<std::string> creds = {"PENDING", "VERIFIED", "REJECTED", "EXPIRED"};
    if (const auto t = get("credentialStatus"); !t.empty() && !among(creds, t))
        throw HttpError::badRequest("There is no credential status " + t + ".", "INVALID_FILTER");
    if (const auto t = get("expiryDays"); !t.empty()) {
        const auto n = wholeFromText(t, {.limit = 9999});
        if (!n || *n < 1)
            throw HttpError::badRequest("The expiry window is a number of days, such as 30.",
                                        "INVALID_FILTER");
    }
}

// The list's rows; recompute derives every provider's columns from its locations and
// credentials instead of reading them from its record (the suites compare the two).
Json providerRows(Request& req, bool recompute) {
    Scope s = scopeOf(req);
    // Comes before the policy and the providers are read, so a bad filter costs no such reads.
    checkListQuery(req.query);
    const Policy policy = policyOf(s.docs, s.org);
    const long long now = nowMs();
    std::map<std::string, Json> fresh;
    if (recompute)
        fresh = recomputedColumns(s);
    std::vector<std::pair<std::string, Json>> rows;
    for (auto& doc : documents(s.docs, s.org, kProviders)) {
        // With recompute the stored columns are neither read nor filled in, so the result shows
        // what the locations and credentials alone give.
        const Json columns = recompute ? fresh[doc.id] : storedColumns(s, doc);
        Json row = listRow(s, doc, columns, policy.rows, now);
        if (listMatches(row, req.query, columns, now)) {
            row.erase("eligibility"); // the detail carries it; the row its status
            // Copied out before the row is moved into the pair; done in one call, the text might
            // be read from a row already moved.
            std::string created = text(row, "createdAt");
            rows.emplace_back(std::move(created), std::move(row));
        }
    }
    // Newest first, as every list of the tab reads.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    Json out = Json::array();
    for (auto& [_, row] : rows)
        out.push_back(std::move(row));
    return out;
}

Json providerList(Request& req) {
    return providerRows(req, false);
}

// Uses the same rows as the list, so the counts follow the same rules: an ACTIVE provider found
// lapsed is turned by listRow and counted as expired.
Json summary(Request& req) {
    Scope s = scopeOf(req);
    const Policy policy = policyOf(s.docs, s.org);
    const long long now = nowMs();
    std::map<std::string, int> n;
    int total = 0, missing = 0, renewal = 0;
    for (auto& doc : documents(s.docs, s.org, kProviders)) {
        const Json row = listRow(s, doc, storedColumns(s, doc), policy.rows, now);
        ++total;
        ++n[text(row, "networkStatus")];
        // One mark per provider, however many of its credentials are missing or being renewed: a
        // provider with three missing documents adds 1 to missing.
        bool m = false, r = false;
        for (const auto& c : row["eligibility"]["credentials"]) {
            m = m || text(c, "state") == "MISSING";
            r = r || c.value("renewalPending", false) == true;
        }
        // Rejected and terminated providers are not expected to upload, so they do not count as
        // missing. A pending renewal is counted whatever the status.
        const std::string st = text(row, "networkStatus");
        if (m && st != "TERMINATED" && st != "REJECTED")
            ++missing;
        if (r)
            ++renewal;
    }
    // A status that did not occur reads 0, as the map creates it on access. awaitingReview joins
    // two statuses: 2 submitted and 1 under review give 3.
    return {{"total", total},
            {"draft", n["DRAFT"]},
            {"awaitingReview", n["APPLICATION_SUBMITTED"] + n["UNDER_REVIEW"]},
            {"verified", n["VERIFIED"]},
            {"active", n["ACTIVE"]},
            {"suspended", n["SUSPENDED"]},
            {"expired", n["EXPIRED"]},
            {"missingRequiredCredential", missing},
            {"renewalPending", renewal},
            {"rejected", n["REJECTED"]},
            {"terminated", n["TERMINATED"]}};
}

// Representatives as the detail reads them: never the invitation's token hash.
Json representativesOf(const Json& provider) {
    // Each representative is copied by the loop, so removing the hash does not touch the
    // provider's body, which may still be written back.
    Json out = Json::array();
    if (provider.contains("representatives") && provider["representatives"].is_array())
        for (Json r : provider["representatives"]) {
            if (r.contains("invitation") && r["invitation"].is_object())
                r["invitation"].erase("tokenHash");
            out.push_back(std::move(r));
        }
    return out;
}

// The full reply for one provider, used after reads and writes alike. doc must be the stored
// record with its current version, as eligibilityNow may write over it; this is why handlers read
// it again after saving.
Json detailOf(Scope& s, CentralDocument& doc) {
    // Must come before the body is copied: it can replace doc with the EXPIRED record, and a copy
    // taken earlier would show the old status beside the new eligibility.
    Json e = eligibilityNow(s, doc);
    Json out = doc.body;
    out.erase(kColumns);
    out["id"] = doc.id;
    // The store's own timestamp is preferred; the one inside the body serves only when the store
    // gives none.
    out["updatedAt"] = doc.updatedAt.empty() ? out.value("updatedAt", Json()) : Json(doc.updatedAt);
    out["locations"] = locationsOf(s, doc.id);
    out["representatives"] = representativesOf(doc.body);
    out["eligibility"] = e;
    out["eligibilityStatus"] = e["status"];
    return out;
}

// What the page needs before it lists anything: the organisation, what the caller may do, the
// requirement rows, and the sites and hospitals to link to. An organisation that cannot be found
// gives a null name and no sites, not an error.
Json context(Request& req) {
    Scope s = scopeOf(req);
    Central& central = Central::of(*req.service);
    auto org = central.organization(s.org);
    Json sites = Json::array();
    if (org && org->contains("sites") && (*org)["sites"].is_array())
        for (const auto& site : (*org)["sites"])
            sites.push_back(
                {{"id", site.value("id", Json())}, {"name", site.value("name", Json())}});
    Json hospitals = Json::array();
    // Hospitals of any network status are offered, each with its status, under the trading name
    // or, when that is empty, the legal one.
    for (const auto& p : all(s.docs, s.org, kProviders, "providerType", "HOSPITAL"))
        hospitals.push_back(
            {{"id", p["id"]},
             {"name", text(p, "tradingName").empty() ? p.value("legalEntityName", Json())
                                                     : p["tradingName"]},
             {"networkStatus", p.value("networkStatus", Json())}});
    const Policy policy = policyOf(s.docs, s.org);
    Json reply = {
        {"organization", {{"id", s.org}, {"name", org ? org->value("name", Json()) : Json()}}},
        {"ownOrganization", s.own},
        {"canChooseOrganisation", s.platform},
        {"canVerify", s.platform},
        {"isPlatform", s.platform},
        {"requirements", {{"rows", policy.rows}, {"isDefault", policy.isDefault}}},
        {"sites", sites},
        {"hospitals", hospitals}};
    // For platform staff the meaning of organization changes: it becomes their own, and the one
    // being worked on moves to scopedOrganization. When staff of A name B, the reply has
    // organization A and scopedOrganization B.
    if (s.platform) {
        // The picker's own line is the caller's organisation.
        auto mine = central.organization(s.own);
        reply["organization"] = {{"id", s.own},
                                 {"name", mine ? mine->value("name", Json()) : Json()}};
        reply["scopedOrganization"] = {{"id", s.org},
                                       {"name", org ? org->value("name", Json()) : Json()}};
        // The platform's hospitals, as its console lists them.
        Json orgs = Json::array();
        for (const auto& h : platformHospitals(central, s.own))
            orgs.push_back({{"id", h.id}, {"name", h.name}});
        reply["organisations"] = orgs;
    }
    return reply;
}

// ---- Create and profile ----

std::string normalName(const std::string& name) {
    std::string out;
    bool gap = false;
    for (char c : lower(trim(name))) {
        // The cast matters: isspace is undefined for a negative char, and the bytes of accented
        // letters can be negative.
        if (std::isspace(static_cast<unsigned char>(c))) {
            gap = true;
            continue;
        }
        if (gap && !out.empty())
            out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

// Looks among providers of the same type only, so a clinic and a pharmacy may share a name. except
// is the id of the record being renamed, so that it does not collide with itself; create() passes
// an empty one.
std::optional<Json> duplicateOf(Scope& s, const std::string& name, const std::string& type,
                                const std::string& except) {
    const std::string key = normalName(name);
    for (const auto& p : all(s.docs, s.org, kProviders, "providerType", type))
        if (text(p, "id") != except && normalName(text(p, "legalEntityName")) == key)
            return p;
    return std::nullopt;
}

// A returned 409 rather than a thrown one, because it also carries existingId, with which the
// client can find the provider already there.
Response duplicateReply(const Json& existing) {
    return Response(Json{{"message", "A " + lower(text(existing, "providerType")) + " named " +
                                         text(existing, "legalEntityName") +
                                         " is already registered in this network."},
                         {"code", "DUPLICATE"},
                         {"existingId", existing["id"]}},
                    409);
}

// A hospital provider of the organisation to link to; never the provider itself.
void checkParent(Scope& s, const std::string& parentId, const std::string& selfId) {
    // create() passes an empty selfId, which cannot match, since the method is called only with a
    // parent given.
    if (parentId == selfId)
        throw HttpError::badRequest("A provider cannot be linked to itself.", "INVALID_FIELD");
    // Searched in the scope's organisation, so a hospital kept by another organisation counts as
    // not found.
    auto p = find(s.docs, s.org, kProviders, parentId);
    if (!p)
        throw HttpError::badRequest("The parent hospital was not found among the providers.",
                                    "INVALID_FIELD");
    if (text(p->body, "providerType") != "HOSPITAL")
        throw HttpError::badRequest("A provider can only be linked to a hospital.",
                                    "INVALID_FIELD");
}

void checkOwnership(const std::string& ownership) {
    if (!ownership.empty() && ownership != "HOSPITAL_OWNED" &&
        ownership != "INDEPENDENT_AFFILIATED")
        throw HttpError::badRequest("The ownership is HOSPITAL_OWNED or INDEPENDENT_AFFILIATED.",
                                    "INVALID_FIELD");
}

// Stores an empty or absent text as null, so a reader has one form of "not given" to test for.
Json nullableText(const Json& body, const std::string& key) {
    const std::string v = bodyText(body, key);
    return v.empty() ? Json() : Json(v);
}

// Makes the whole set of checks before building the record, then writes it as a DRAFT with empty
// columns. Locations and credentials come afterwards through their own routes.
Response create(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    const std::string name = trim(bodyText(body, "legalEntityName"));
    const std::string type = bodyText(body, "providerType");
    if (charLength(name) < 2)
        throw HttpError::badRequest("The legal name needs at least 2 characters.", "VALIDATION");
    if (!among(providerTypes(), type))
        throw HttpError::badRequest("Choose the provider type.", "VALIDATION");
    const std::string linkedOrg = bodyText(body, "linkedOrganizationId");
    // Leaving the link out is allowed, but a link to any organisation other than the one in scope
    // is refused, for platform staff too.
    if (!linkedOrg.empty() && linkedOrg != s.org)
        throw HttpError::forbidden(
            "A provider can only be linked to the organisation that keeps it.");
    const std::string site = bodyText(body, "linkedSiteId");
    if (!site.empty()) {
        auto org = Central::of(*req.service).organization(s.org);
        bool known = false;
        // The site must be in the list the central system gives for the organisation; an
        // organisation without such a list knows no site, so any id is refused.
        if (org && org->contains("sites") && (*org)["sites"].is_array())
            for (const auto& x : (*org)["sites"])
                known = known || text(x, "id") == site;
        if (!known)
            throw HttpError::badRequest("The site is not one of the organisation's sites.",
                                        "INVALID_FIELD");
    }
    const std::string parent = bodyText(body, "parentProviderId");
    const std::string ownership = bodyText(body, "ownershipType");
    checkOwnership(ownership);
    if (!parent.empty())
        checkParent(s, parent, "");
    // Ownership describes the link to a parent hospital, so it means nothing without one and is
    // refused.
    if (!ownership.empty() && parent.empty())
        throw HttpError::badRequest("Choose the parent hospital.", "VALIDATION");
    // Only a hospital without a parent that is linked to the organisation is its own hospital, of
    // which it keeps one. This check gives the early answer; the claim written with the record
    // settles two requests made at the same moment.
    if (type == "HOSPITAL" && parent.empty() && linkedOrg == s.org)
        if (auto refusal = hospitalExists(s))
            return Response(*refusal, 409);
    if (auto dup = duplicateOf(s, name, type, ""))
        return duplicateReply(*dup);
    const std::string id = crypto::uuid();
    const std::string now = nowIso();
    const Caller& c = s.caller();
    // The status and the history are set here and not taken from the body, so a new provider
    // starts as DRAFT whatever the client sends. The creating move has an empty fromStatus.
    Json doc = {{"id", id},
                {"organizationId", s.org},
                {"legalEntityName", name},
                {"providerType", type},
                {"tradingName", nullableText(body, "tradingName")},
                {"primaryContactEmail", nullableText(body, "primaryContactEmail")},
                {"notes", nullableText(body, "notes")},
                {"linkedOrganizationId", linkedOrg.empty() ? Json() : Json(linkedOrg)},
                {"linkedSiteId", site.empty() ? Json() : Json(site)},
                {"parentProviderId", parent.empty() ? Json() : Json(parent)},
                {"ownershipType", ownership.empty() ? Json() : Json(ownership)},
                {"networkStatus", "DRAFT"},
                {"statusReason", nullptr},
                {"publicDirectoryListed", true},
                {"representatives", Json::array()},
                {"statusHistory", Json::array({historyEntry(s, "", "DRAFT", "CREATE", nullptr)})},
                {"createdAt", now},
                {"updatedAt", now},
                {"createdById", c.userId},
                {"createdByName", c.name},
                {kColumns, columnsOf({}, {})}};
    // Version 0 goes with a record under a fresh id, here as in addLocation; changes to existing
    // records carry the version that was read.
    CentralChange put{CentralChange::Kind::Put, kProviders, id, doc, 0};
    // The organisation's own hospital is written in one batch with the claim on it, so neither can
    // exist without the other. Any other provider is a batch of one.
    s.docs.apply(s.org, isHospitalItself(s, doc) ? withHospitalClaim(s, std::move(put))
                                                 : std::vector<CentralChange>{std::move(put)});
    // Read back because detailOf needs the record with the version it now has in the store.
    auto stored = providerOf(s, id);
    return Response(detailOf(s, stored), 201);
}

// The keys a profile change may set as plain text. A key outside this list, such as networkStatus,
// is ignored by the loop in patchProfile, so a profile edit cannot move the status. The legal name
// and the directory flag have checks of their own there.
const std::vector<std::string>& profileKeys() {
    static const std::vector<std::string> k = {"tradingName",
                                               "registrationNumber",
                                               "regulatoryAuthority",
                                               "website",
                                               "primaryContactName",
                                               "primaryContactEmail",
                                               "primaryContactPhone",
                                               "clinicalContactName",
                                               "clinicalContactEmail",
                                               "clinicalContactPhone",
                                               "billingContactName",
                                               "billingContactEmail",
                                               "billingContactPhone",
                                               "supervisingPractitionerName",
                                               "supervisingPractitionerRegistration",
                                               "notes"};
    return k;
}

Response patchProfile(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    CentralDocument doc = providerOf(s, req.param("id"));
    refuseWhenClosed(doc.body);
    Json next = doc.body;
    // The legal name is the one text that cannot be cleared: present but empty, it fails the
    // length check, whereas the other keys become null.
    if (body.contains("legalEntityName")) {
        const std::string name = trim(bodyText(body, "legalEntityName"));
        if (charLength(name) < 2)
            throw HttpError::badRequest("The legal name needs at least 2 characters.",
                                        "VALIDATION");
        // The provider's own id is excepted, so saving the name unchanged, or with other capitals,
        // is not a duplicate.
        if (auto dup = duplicateOf(s, name, text(doc.body, "providerType"), doc.id))
            return duplicateReply(*dup);
        next["legalEntityName"] = name;
    }
    for (const auto& k : profileKeys())
        if (body.contains(k)) {
            // An absent key leaves the stored value alone; null or an empty text clears it to
            // null.
            const std::string v = bodyText(body, k);
            next[k] = v.empty() ? Json() : Json(v);
        }
    if (body.contains("publicDirectoryListed"))
        next["publicDirectoryListed"] = bodyFlag(body, "publicDirectoryListed", true);
    next["updatedAt"] = nowIso();
    // Goes through applyWithColumns because the directory's summary repeats the provider's name.
    // If someone else saved since the read, the version no longer matches and the batch is
    // refused.
    applyWithColumns(s.docs, s.org,
                     {{CentralChange::Kind::Put, kProviders, doc.id, next, doc.version}});
    auto stored = providerOf(s, doc.id);
    return Response(detailOf(s, stored));
}

// ---- Status moves ----

struct Move {
    // The networkStatus the provider must have for this row to apply.
    const char* from;
    // The word the client sends. The same word may stand in several rows with different starting
    // statuses.
    const char* action;
    const char* to;
    // Whether the caller must send notes; they become the provider's statusReason.
    bool reason;
    // Whether only platform staff may make the move. transition() applies it to the action as a
    // whole: one row marked so reserves the word for the platform from any status.
    bool platformOnly;
};

const std::vector<Move>& moves() {
    // The whole state machine: a pair of status and action not listed here is refused. REJECTED
    // and TERMINATED have no row leading out, so they are final. No action leads to EXPIRED,
    // because eligibilityNow makes that move itself.
    static const std::vector<Move> m = {
        {"DRAFT", "SUBMIT", "APPLICATION_SUBMITTED", false, false},
        {"APPLICATION_SUBMITTED", "START_REVIEW", "UNDER_REVIEW", false, true},
        {"APPLICATION_SUBMITTED", "REJECT", "REJECTED", true, true},
        {"UNDER_REVIEW", "VERIFY", "VERIFIED", false, true},
        {"UNDER_REVIEW", "REJECT", "REJECTED", true, true},
        {"VERIFIED", "ACTIVATE", "ACTIVE", false, true},
        {"VERIFIED", "REJECT", "REJECTED", true, true},
        {"ACTIVE", "SUSPEND", "SUSPENDED", true, false},
        {"ACTIVE", "TERMINATE", "TERMINATED", true, false},
        {"SUSPENDED", "REINSTATE", "ACTIVE", false, true},
        {"SUSPENDED", "TERMINATE", "TERMINATED", true, false},
        {"EXPIRED", "REINSTATE", "ACTIVE", false, true},
        {"EXPIRED", "SUSPEND", "SUSPENDED", true, false},
        {"EXPIRED", "TERMINATE", "TERMINATED", true, false}};
    return m;
}

void auditMove(Request& req, const std::string& providerId, const std::string& action,
               const Json& before, const Json& after, const Json& notes) {
    // Writes to the clinic's own database, apart from the central store that holds the provider.
    // transition() calls it after the central write was accepted, so a refused move leaves no
    // audit entry.
    req.clinic().db.write([&](Tx& tx) {
        audit::write(tx, {.action = "PARTNER_" + action,
                          .entity = "partner-provider",
                          .entityId = providerId,
                          .before = before,
                          .after = after,
                          .meta = {{"notes", notes}}});
    });
}

// The refusals come in a fixed order: an unknown action 400, a caller without the right 403, a
// status that does not allow the move 409, a missing reason 400, then the conditions of the single
// moves.
Response transition(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    CentralDocument doc = providerOf(s, req.param("id"));
    refuseWhenClosed(doc.body);
    const std::string action = bodyText(body, "action");
    const std::string notes = trim(bodyText(body, "notes"));
    const std::string from = text(doc.body, "networkStatus");
    // known tells a misspelt action from one that exists but does not fit the status. VERIFY on a
    // DRAFT is known but finds no row: platform staff get 409 INVALID_TRANSITION, others are
    // refused earlier with 403.
    bool known = false;
    const Move* move = nullptr;
    for (const auto& m : moves()) {
        known = known || action == m.action;
        if (action == m.action && from == m.from)
            move = &m;
    }
    if (!known)
        throw HttpError::badRequest("There is no status move " + action + ".", "INVALID_FIELD");
    bool platformOnly = false;
    // Looks at the action's rows for any status, because move is null when the status does not
    // fit, and a caller without the right should hear about the right first.
    for (const auto& m : moves())
        platformOnly = platformOnly || (action == m.action && m.platformOnly);
    if (platformOnly && !s.platform)
        throw HttpError::forbidden(
            "Only the platform's verification staff may " +
            lower(action == "START_REVIEW" ? std::string("start a review") : action) +
            " a provider.");
    if (!move)
        throw HttpError::conflict("A provider in the status " + lower(from) +
                                      " cannot take the move " + lower(action) + ".",
                                  "INVALID_TRANSITION");
    if (move->reason && notes.empty())
        throw HttpError::badRequest("A reason is required for this move.", "VALIDATION");
    // A location without an isActive member counts as active, as it does in locationBody.
    if (action == "SUBMIT") {
        bool active = false;
        for (const auto& l : locationsOf(s, doc.id))
            active = active || l.value("isActive", true) != false;
        if (!active)
            throw HttpError::conflict(
                "Add at least one active location before submitting for review.", "NEEDS_LOCATION");
    }
    // Verifying and activating both need every required document verified and in date.
    if (std::string(move->to) == "ACTIVE" || action == "VERIFY") {
        // Covers VERIFY, ACTIVATE and REINSTATE, the last two because they lead to ACTIVE. It
        // looks at the state of each listed credential rather than at the overall status. An
        // EXPIRING one still passes; MISSING, PENDING and EXPIRED ones stop the move, and the
        // first found is named.
        Json e = eligibilityOf(s.org, doc.body, credentialsOf(s.docs, s.org, doc.id),
                               policyOf(s.docs, s.org).rows, nowMs());
        for (const auto& c : e["credentials"]) {
            const std::string st = text(c, "state");
            if (st != "VALID" && st != "EXPIRING")
                throw HttpError::conflict("The " + credentialLabel(text(c, "credentialType")) +
                                              " must be verified and in date " +
                                              (action == "VERIFY"
                                                   ? "before the provider is verified."
                                                   : "before activation."),
                                          "CREDENTIALS_REQUIRED");
        }
    }
    Json next = doc.body;
    next["networkStatus"] = move->to;
    // A move without notes clears the reason of the move before: reinstating a suspended provider
    // leaves no old suspension reason on it.
    next["statusReason"] = notes.empty() ? Json() : Json(notes);
    next["updatedAt"] = nowIso();
    Json h = next.value("statusHistory", Json::array());
    h.push_back(historyEntry(s, from, move->to, action, notes.empty() ? Json() : Json(notes)));
    next["statusHistory"] = h;
    // The version read at the start guards the checks as well: if the provider changed in between,
    // the move is refused rather than made on stale grounds.
    applyWithColumns(s.docs, s.org,
                     {{CentralChange::Kind::Put, kProviders, doc.id, next, doc.version}});
    auditMove(req, doc.id, action, {{"networkStatus", from}}, {{"networkStatus", move->to}},
              notes.empty() ? Json() : Json(notes));
    auto stored = providerOf(s, doc.id);
    return Response(detailOf(s, stored));
}

// ---- Requirement policy ----

Json policyReply(Request& req) {
    Scope s = scopeOf(req);
    const Policy p = policyOf(s.docs, s.org);
    return {{"rows", p.rows}, {"isDefault", p.isDefault}};
}

// Replaces the whole policy: a row left out of the request is gone afterwards. Each row is checked
// before anything is written, so one bad row leaves the earlier policy in place.
Json savePolicy(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    if (!body.contains("rows") || !body["rows"].is_array())
        throw HttpError::badRequest("rows must be a list of requirements.", "INVALID_FIELD");
    if (body["rows"].size() > 200)
        throw HttpError::badRequest("A policy holds at most 200 requirements.", "VALIDATION");
    // Two further type words are taken in policy rows; create() does not accept them as a
    // provider's type.
    static const std::vector<std::string> policyTypes = [] {
        auto v = providerTypes();
        v.emplace_back("DIAGNOSTIC_CENTRE");
        v.emplace_back("SPECIALIST_PRACTICE");
        return v;
    }();
    Json rows = Json::array();
    for (const auto& r : body["rows"]) {
        if (!r.is_object())
            throw HttpError::badRequest("Each requirement is an object.", "INVALID_FIELD");
        // An empty provider type is allowed and stored as null: such a row applies to providers of
        // any type, and upload() reads it the same way.
        const std::string type = bodyText(r, "providerType");
        const std::string cred = bodyText(r, "credentialType");
        if (!type.empty() && !among(policyTypes, type))
            throw HttpError::badRequest("There is no provider type " + type + ".", "VALIDATION");
        if (cred.empty())
            throw HttpError::badRequest("Each requirement names its credential type.",
                                        "VALIDATION");
        // An upload takes only the known types, so a row of another could never be met.
        if (!among(credentialTypes(), cred))
            throw HttpError::badRequest("There is no credential type " + cred + ".", "VALIDATION");
        Json days = Json::array();
        if (r.contains("warningDays") && !r["warningDays"].is_null()) {
            if (!r["warningDays"].is_array())
                throw HttpError::badRequest("warningDays must be a list of days.", "INVALID_FIELD");
            for (const auto& d : r["warningDays"]) {
                // The integer test comes first, so 30.5 and the text "30" are refused before the
                // range is looked at. 1 and 3650 are both accepted.
                if (!d.is_number_integer() || d.get<long long>() < 1 || d.get<long long>() > 3650)
                    throw HttpError::badRequest(
                        "Warning days are whole numbers of days from 1 to 3650.", "VALIDATION");
                days.push_back(d);
            }
        }
        // Each row is rebuilt from checked values, so unknown keys are not stored. A row counts as
        // active unless it says otherwise, but is required for activation only when it says so.
        rows.push_back({{"providerType", type.empty() ? Json() : Json(type)},
                        {"credentialType", cred},
                        {"requiredForActivation", bodyFlag(r, "requiredForActivation", false)},
                        {"mustHaveExpiryDate", bodyFlag(r, "mustHaveExpiryDate", false)},
                        {"active", bodyFlag(r, "active", true)},
                        {"warningDays", days}});
    }
    const Caller& c = s.caller();
    // The policy is one document under a fixed id. It is written with -1 in place of a version
    // that was read, so there is nothing here to compare with an earlier save.
    s.docs.apply(s.org, {{CentralChange::Kind::Put,
                          kPolicy,
                          "policy",
                          {{"rows", rows}, {"savedAt", nowIso()}, {"savedBy", c.name}},
                          -1}});
    // Eligibility is computed on every read; an active provider whose required credential
    // now counts as lapsed turns EXPIRED here, not at its next view.
    int recomputed = 0;
    // Comes after the policy is stored, as eligibilityNow reads it again for each provider.
    // recomputed counts the providers looked at, not those that changed, and each costs reads of
    // its own, so saving takes longer with more providers.
    for (auto& doc : documents(s.docs, s.org, kProviders)) {
        eligibilityNow(s, doc);
        ++recomputed;
    }
    return {{"rows", rows}, {"isDefault", false}, {"recomputed", recomputed}};
}

// ---- Locations ----

Json locationBody(const Json& body, const Json* before) {
    // Serves both routes: before is null for a new location, and then each key is read and the
    // defaults apply. For an edit it starts from the stored body and replaces only the keys sent,
    // so the rest survives.
    Json out = before ? *before : Json::object();
    auto required = [&](const char* key, const char* label) {
        // An edit may leave a required key out, which keeps its value, but may not send it blank.
        if (!before || body.contains(key)) {
            const std::string v = bodyText(body, key);
            if (trim(v).empty())
                throw HttpError::badRequest(std::string(label) + " is required.", "VALIDATION");
            out[key] = v;
        }
    };
    required("locationName", "Location name");
    required("addressLine1", "Address line 1");
    required("cityOrDistrict", "City / district");
    required("country", "Country");
    for (const char* k : {"addressLine2", "region", "telephone", "email"})
        if (!before || body.contains(k)) {
            const std::string v = trim(bodyText(body, k));
            out[k] = v.empty() ? Json() : Json(v);
        }
    // Null clears a coordinate and skips the checks. The limit holds for both signs: a latitude of
    // -90 is accepted, 90.5 is refused.
    for (auto [k, limit] : {std::pair{"latitude", 90.0}, std::pair{"longitude", 180.0}})
        if (!before || body.contains(k)) {
            const Json& v = body.contains(k) ? body[k] : Json();
            if (v.is_null()) {
                out[k] = nullptr;
                continue;
            }
            if (!v.is_number())
                throw HttpError::badRequest(std::string(k) + " must be a number.", "INVALID_FIELD");
            if (std::abs(v.get<double>()) > limit)
                throw HttpError::badRequest(std::string(k) + " is out of range.", "VALIDATION");
            out[k] = v;
        }
    if (!before || body.contains("operatingHours")) {
        const Json& h = body.contains("operatingHours") ? body["operatingHours"] : Json();
        if (!h.is_null() && !h.is_object())
            throw HttpError::badRequest("operatingHours must be an object with its text.",
                                        "INVALID_FIELD");
        // Called only for its check: a text member of another kind is refused with 400, and the
        // value itself is stored with the object below.
        if (h.is_object())
            bodyText(h, "text");
        out["operatingHours"] = h;
    }
    // A new location is not primary unless asked, and active unless told otherwise. An edit keeps
    // the stored marks. saveLocation may still override isPrimary.
    out["isPrimary"] =
        bodyFlag(body, "isPrimary", before ? before->value("isPrimary", false) : false);
    out["isActive"] =
        bodyFlag(body, "isActive", before ? before->value("isActive", true) != false : true);
    return out;
}

// Writes the location; a primary one takes the mark from the provider's others, and the
// provider's first location is its primary.
Response saveLocation(Request& req, Scope& s, CentralDocument& provider, const Json* before,
                      const std::string& locationId, long long version) {
    const Json body = req.jsonObject();
    refuseWhenClosed(provider.body);
    Json loc = locationBody(body, before);
    // On an edit this list also contains the location being saved, which is why each use below
    // compares ids.
    const auto others = locationsOf(s, provider.id);
    bool anyOther = false;
    for (const auto& o : others)
        anyOther = anyOther || text(o, "id") != locationId;
    // A sole location is primary whatever the body says, so unticking the only one has no effect.
    if (!anyOther)
        loc["isPrimary"] = true;
    const std::string now = nowIso();
    loc["id"] = locationId;
    loc["providerId"] = provider.id;
    if (!before)
        loc["createdAt"] = now;
    loc["updatedAt"] = now;
    // The location, the changed marks and the provider are written as one batch, so no reader
    // finds two primaries or none between the steps.
    std::vector<CentralChange> changes = {
        {CentralChange::Kind::Put, kLocations, locationId, loc, version}};
    // This location takes the mark, and each other that had it loses it. A location that stays
    // unmarked is not rewritten.
    if (loc["isPrimary"] == true)
        for (auto o : others)
            if (text(o, "id") != locationId && o.value("isPrimary", false) == true) {
                o["isPrimary"] = false;
                changes.push_back({CentralChange::Kind::Put, kLocations, text(o, "id"), o, -1});
            }
    // The primary unticked: the oldest other location (an active one first) takes its place,
    // so the provider keeps one primary.
    if (loc["isPrimary"] != true && before && before->value("isPrimary", false) == true) {
        const Json* next = nullptr;
        // The list runs oldest first, and a candidate gives way only when it is inactive and a
        // later one is active. With A inactive, then B and C active, A is taken first, B replaces
        // it, and C changes nothing.
        for (const auto& o : others)
            if (text(o, "id") != locationId && (!next || (next->value("isActive", true) == false &&
                                                          o.value("isActive", true) != false)))
                next = &o;
        if (next) {
            Json o = *next;
            o["isPrimary"] = true;
            o["updatedAt"] = now;
            changes.push_back({CentralChange::Kind::Put, kLocations, text(o, "id"), o, -1});
        }
    }
    // Writing the provider at the version read does more than set its time: two saves of its
    // locations at once carry the same version, so one is refused. Without it both could mark
    // their location as primary.
    Json p = provider.body;
    p["updatedAt"] = now;
    changes.push_back({CentralChange::Kind::Put, kProviders, provider.id, p, provider.version});
    applyWithColumns(s.docs, s.org, changes);
    auto stored = find(s.docs, s.org, kLocations, locationId);
    // The location is read back so that the reply shows what the store holds; 201 for a new one,
    // 200 for an edit.
    return Response(stored ? stored->body : loc, before ? 200 : 201);
}

Response addLocation(Request& req) {
    Scope s = scopeOf(req);
    CentralDocument p = providerOf(s, req.param("id"));
    return saveLocation(req, s, p, nullptr, crypto::uuid(), 0);
}

Response editLocation(Request& req) {
    Scope s = scopeOf(req);
    auto loc = find(s.docs, s.org, kLocations, req.param("id"));
    if (!loc)
        throw HttpError::notFound("The location was not found.");
    // The path names only the location, so the provider comes from the location's own record. It
    // is needed for the closed check and for its version.
    CentralDocument p = providerOf(s, text(loc->body, "providerId"));
    return saveLocation(req, s, p, &loc->body, loc->id, loc->version);
}

// ---- Credentials ----

Json credentialList(Request& req) {
    Scope s = scopeOf(req);
    CentralDocument p = providerOf(s, req.param("id"));
    const long long now = nowMs();
    auto list = credentialsOf(s.docs, s.org, p.id);
    // Newest upload first, unlike the reviewers' list, which starts with the one that has waited
    // longest.
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        return text(a, "uploadedAt") > text(b, "uploadedAt");
    });
    Json out = Json::array();
    for (const auto& c : list)
        out.push_back(present(c, now));
    return out;
}

Json pendingCredentials(Request& req) {
    Scope s = scopeOf(req);
    // Compared with the shown status, so EXPIRED finds lapsed credentials that are stored as
    // VERIFIED. Without a status the whole list is returned, decided ones included.
    const std::string status = trim(req.queryValue("status").value_or(""));
    static const std::vector<std::string> words = {"PENDING", "VERIFIED", "REJECTED", "EXPIRED"};
    if (!status.empty() && !among(words, status))
        throw HttpError::badRequest("There is no credential status " + status + ".",
                                    "INVALID_FILTER");
    Json out = Json::array();
    for (auto& c : reviewRows(s.docs, s.org))
        if (status.empty() || text(c, "verificationStatus") == status)
            out.push_back(std::move(c));
    return out;
}

// Checks the form against the provider, the policy and its other records, then stores the
// credential as PENDING with its file. It does not become current here; that waits for verifyAs.
Response upload(Request& req) {
    Scope s = scopeOf(req);
    CentralDocument p = providerOf(s, req.param("id"));
    // The closed check comes before the form is parsed, so a file for a terminated provider is
    // refused without being taken apart.
    refuseWhenClosed(p.body);
    const kit::MultipartForm form = kit::parseMultipart(req, kUploadLimit);
    const std::string type = form.field("credentialType");
    if (!among(credentialTypes(), type))
        throw HttpError::badRequest("Choose the credential type.", "VALIDATION");
    const std::string issued = form.field("issuedDate"), expiry = form.field("expiryDate");
    if (!issued.empty() && !isDate(issued))
        throw HttpError::badRequest("The issued date is a day such as 2025-03-01.", "VALIDATION");
    if (!expiry.empty() && !isDate(expiry))
        throw HttpError::badRequest("The expiry date is a day such as 2027-03-01.", "VALIDATION");
    // Both have passed isDate, so comparing them as text compares the days. The same day for both
    // is accepted.
    if (!issued.empty() && !expiry.empty() && expiry < issued)
        throw HttpError::badRequest("The expiry date comes before the issued date.", "VALIDATION");
    // One active policy row that matches the credential type, and either the provider's type or no
    // type, makes the expiry date mandatory, whether or not that row is required for activation.
    for (const auto& r : policyOf(s.docs, s.org).rows) {
        const std::string rowType = text(r, "providerType");
        if (text(r, "credentialType") == type && r.value("active", true) != false &&
            r.value("mustHaveExpiryDate", false) == true &&
            (rowType.empty() || rowType == text(p.body, "providerType")) && expiry.empty())
            throw HttpError::badRequest("This credential needs its expiry date.", "VALIDATION");
    }
    const std::string locationId = form.field("locationId");
    // The provider is compared as well, because the lookup finds a location of any provider in the
    // organisation.
    if (!locationId.empty()) {
        auto loc = find(s.docs, s.org, kLocations, locationId);
        if (!loc || text(loc->body, "providerId") != p.id)
            throw HttpError::badRequest("The location is not one of this provider's.",
                                        "VALIDATION");
    }
    const std::string replaces = form.field("replacesCredentialId");
    // A renewal must point to a credential of the same provider and the same type that has no
    // successor yet. The link is only recorded here: the old credential stays current until the
    // new one is verified, so the provider has no gap meanwhile.
    if (!replaces.empty()) {
        auto old = find(s.docs, s.org, kCredentials, replaces);
        if (!old || text(old->body, "providerId") != p.id)
            throw HttpError::badRequest("The credential to renew is not one of this provider's.",
                                        "VALIDATION");
        if (text(old->body, "credentialType") != type)
            throw HttpError::badRequest("A renewal keeps the credential's type.", "VALIDATION");
        if (!old->body["replacedById"].is_null() && old->body.contains("replacedById"))
            throw HttpError::conflict("That credential was already replaced.", "ALREADY_REPLACED");
    }
    if (!form.file || form.file->bytes.empty())
        throw HttpError::badRequest("Choose the document to upload.", "VALIDATION");
    // The kind is told from the bytes and not from the file's name or the type the client claims.
    // It is stored as contentType, which document() later serves the file with.
    const auto kind = kit::documentType(form.file->bytes);
    if (!kind)
        throw HttpError(415, "UNSUPPORTED_TYPE",
                        "The document must be a PDF, JPG, PNG or WebP file.");
    const std::string id = crypto::uuid(), fileId = crypto::uuid(), now = nowIso();
    auto opt = [&](const char* k) {
        const std::string v = form.field(k);
        return v.empty() ? Json() : Json(v);
    };
    const Caller& c = s.caller();
    // The decision fields are written as null from the start, so a reader finds the same keys
    // before and after a decision.
    Json cred = {{"id", id},
                 {"providerId", p.id},
                 {"credentialType", type},
                 {"credentialNumber", opt("credentialNumber")},
                 {"issuingAuthority", opt("issuingAuthority")},
                 {"issuedDate", opt("issuedDate")},
                 {"expiryDate", opt("expiryDate")},
                 {"locationId", opt("locationId")},
                 {"replacesCredentialId", opt("replacesCredentialId")},
                 {"verificationStatus", "PENDING"},
                 {"isCurrent", false},
                 {"replacedById", nullptr},
                 {"verifiedAt", nullptr},
                 {"verificationMethod", nullptr},
                 {"verificationSource", nullptr},
                 {"verificationNotes", nullptr},
                 {"fileId", fileId},
                 {"fileName", form.file->fileName},
                 {"contentType", *kind},
                 {"uploadedAt", now},
                 {"uploadedById", c.userId},
                 {"uploadedByName", c.name},
                 {"createdAt", now}};
    // The credential, its file and the provider go in one batch. A concurrent change to the
    // provider refuses it whole, so no file is left without its credential.
    applyWithColumns(s.docs, s.org,
                     credentialUpload(p, cred, fileId, form.file->fileName, form.file->bytes, now));
    return Response(present(cred, nowMs()), 201);
}

Response document(Request& req) {
    Scope s = scopeOf(req);
    auto cred = find(s.docs, s.org, kCredentials, req.param("id"));
    if (!cred)
        throw HttpError::notFound("The credential was not found.");
    // The file is a record of its own, reached through the credential's fileId, so lists of
    // credentials do not load the documents.
    auto file = find(s.docs, s.org, kFiles, text(cred->body, "fileId"));
    if (!file)
        throw HttpError::notFound("The credential has no document.");
    // The bytes are stored as base64url text, since the store holds JSON. A text that does not
    // decode gives 404, not a damaged file.
    auto bytes = crypto::fromBase64url(text(file->body, "data"));
    if (!bytes)
        throw HttpError::notFound("The credential's document cannot be read.");
    return Response::raw(*bytes, text(file->body, "contentType"));
}

// The credential to decide: the platform's staff only, never of their own organisation's
// providers, and only while it waits.
struct Decision {
    // Both as read, with their versions: the decision is written over exactly these two.
    CentralDocument credential, provider;
};
// Gathers the conditions shared by verify and reject, so a rule about who may decide belongs here.
// It returns only when the decision may be made; each failed condition throws.
Decision decisionOf(Scope& s, const std::string& id) {
    if (!s.platform)
        throw HttpError::forbidden("Only the platform's verification staff decide on credentials.");
    auto cred = find(s.docs, s.org, kCredentials, id);
    if (!cred)
        throw HttpError::notFound("The credential was not found.");
    CentralDocument p = providerOf(s, text(cred->body, "providerId"));
    // Platform staff must therefore name another organisation in the query; without one the scope
    // is their own and the decision is refused.
    if (s.org == s.own)
        throw HttpError::forbidden(
            "A provider's own organisation cannot decide on its credentials.");
    refuseWhenClosed(p.body);
    // Only PENDING can be decided, so a decision is not revised: a rejected credential needs a new
    // upload. If two operators decide at once, both may pass here, but the second write finds the
    // version moved.
    if (text(cred->body, "verificationStatus") != "PENDING")
        throw HttpError::conflict("This credential was already decided.", "ALREADY_DECIDED");
    return {*cred, p};
}

// Declared ahead because verify() and verifyForSuites() both hand over to it; the definition
// follows them.
Response verifyAs(Scope& s, Decision d, const std::string& method, const std::string& source,
                  const std::string& notes);

Response verify(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    static const std::vector<std::string> methods = {"DOCUMENT_REVIEW", "REGULATOR_REGISTER_CHECK",
                                                     "PHONE_CONFIRMATION", "OTHER"};
    const std::string method = bodyText(body, "method");
    if (!among(methods, method))
        throw HttpError::badRequest("Choose how the credential was verified.", "VALIDATION");
    const std::string source = trim(bodyText(body, "source"));
    const std::string notes = trim(bodyText(body, "notes"));
    // The request's own fields are checked first, so an incomplete form gets 400 before the rules
    // about who may decide are applied.
    Decision d = decisionOf(s, req.param("id"));
    // A document the platform received on a hospital's behalf needs a second pair of eyes.
    if (d.credential.body.value("uploadedOnBehalf", false) == true &&
        text(d.credential.body, "uploadedById") == s.caller().userId)
        throw HttpError::forbidden(
            "Another operator must verify a document you uploaded on the hospital's behalf.");
    return verifyAs(s, d, method, source, notes);
}

// Suites of one organisation: the decision as another organisation's platform staff make it.
Response verifyForSuites(Request& req) {
    // Repeats the closed and PENDING checks of decisionOf and then takes the same verifyAs as the
    // real route. The route is registered only with the test routes' flag.
    Scope s = scopeOf(req);
    auto cred = find(s.docs, s.org, kCredentials, req.param("id"));
    if (!cred)
        throw HttpError::notFound("The credential was not found.");
    CentralDocument p = providerOf(s, text(cred->body, "providerId"));
    refuseWhenClosed(p.body);
    if (text(cred->body, "verificationStatus") != "PENDING")
        throw HttpError::conflict("This credential was already decided.", "ALREADY_DECIDED");
    return verifyAs(s, {*cred, p}, "DOCUMENT_REVIEW", "", "");
}

Response verifyAs(Scope& s, Decision d, const std::string& method, const std::string& source,
                  const std::string& notes) {
    const std::string now = nowIso();
    const Caller& c = s.caller();
    // Marks the credential as verified and current, retires the one it takes over from, and writes
    // all of it in one batch with the provider. The callers must have checked that it is still
    // PENDING.
    Json cred = d.credential.body;
    cred["verificationStatus"] = "VERIFIED";
    cred["isCurrent"] = true;
    cred["verifiedAt"] = now;
    cred["verificationMethod"] = method;
    cred["verificationSource"] = source.empty() ? Json() : Json(source);
    cred["verificationNotes"] = notes.empty() ? Json() : Json(notes);
    cred["verifiedById"] = c.userId;
    cred["verifiedByName"] = c.name;
    std::vector<CentralChange> changes = {
        {CentralChange::Kind::Put, kCredentials, d.credential.id, cred, d.credential.version}};
    // The renewal becomes the current one of its type; the earlier stays in history.
    const std::string type = text(cred, "credentialType");
    const std::string replaces = text(cred, "replacesCredentialId");
    // Only credentials of the same type are touched. The explicit oid == replaces also covers a
    // named predecessor that is no longer marked current.
    for (auto other : credentialsOf(s.docs, s.org, d.provider.id)) {
        const std::string oid = text(other, "id");
        if (oid == d.credential.id || text(other, "credentialType") != type)
            continue;
        if (other.value("isCurrent", false) == true || oid == replaces) {
            // When L2 renews L1, L1 ends with isCurrent false and replacedById L2. upload() then
            // refuses another renewal of L1, because it already has a successor.
            other["isCurrent"] = false;
            other["replacedById"] = d.credential.id;
            changes.push_back({CentralChange::Kind::Put, kCredentials, oid, other, -1});
        }
    }
    // The provider's version ties the batch to the state that was read: two verifications for one
    // provider at once cannot both go through, which could otherwise leave two current credentials
    // of one type.
    Json pb = d.provider.body;
    pb["updatedAt"] = now;
    changes.push_back(
        {CentralChange::Kind::Put, kProviders, d.provider.id, pb, d.provider.version});
    applyWithColumns(s.docs, s.org, changes);
    // Shown through present(), so a document verified after its expiry date comes back as EXPIRED
    // although it is stored as VERIFIED.
    return Response(present(cred, nowMs()));
}

// Stores the refusal with its notes, which are mandatory so that the provider learns what to put
// right. A credential being renewed is not touched: it stays current although its renewal was
// refused.
Response reject(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    const std::string notes = trim(bodyText(body, "notes"));
    // A replacement is asked for unless the body says false.
    const bool replacement = bodyFlag(body, "requestReplacement", true);
    if (notes.empty())
        throw HttpError::badRequest("Notes are required to reject a credential.", "VALIDATION");
    Decision d = decisionOf(s, req.param("id"));
    const Caller& c = s.caller();
    Json cred = d.credential.body;
    cred["verificationStatus"] = "REJECTED";
    cred["isCurrent"] = false;
    cred["verificationNotes"] = notes;
    cred["replacementRequested"] = replacement;
    cred["decidedAt"] = nowIso();
    cred["verifiedById"] = c.userId;
    cred["verifiedByName"] = c.name;
    Json pb = d.provider.body;
    pb["updatedAt"] = nowIso();
    // Through applyWithColumns, so the rejected upload no longer shows as pending in the columns
    // the list reads.
    applyWithColumns(
        s.docs, s.org,
        {{CentralChange::Kind::Put, kCredentials, d.credential.id, cred, d.credential.version},
         {CentralChange::Kind::Put, kProviders, d.provider.id, pb, d.provider.version}});
    return Response(present(cred, nowMs()));
}

// ---- Representatives ----

std::string hashToken(const std::string& token) {
    // The provider record keeps this hash in place of the token. The same token gives the same
    // hash, which is how acceptInvitation finds the invitation again.
    return crypto::toHex(crypto::sha256(token));
}

// Revokes open invitations to the same address, adds a new representative with a fresh token, and
// queues the mail that carries the link. No account is created until the link is used.
Response invite(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    const std::string first = trim(bodyText(body, "firstName"));
    const std::string last = trim(bodyText(body, "lastName"));
    const std::string email = trim(bodyText(body, "email"));
    if (first.empty() || last.empty())
        throw HttpError::badRequest("The representative's first and last name are required.",
                                    "VALIDATION");
    // Only a form check: something on both sides of the @ and none of the separators that could
    // split the address or add a line to a mail. "a@" fails because nothing follows the @.
    const auto at = email.find('@');
    if (email.empty() || at == 0 || at == std::string::npos || at + 1 >= email.size() ||
        email.find_first_of(" \r\n\t,;<>") != std::string::npos)
        throw HttpError::badRequest("Enter the representative's e-mail address.", "VALIDATION");
    if ((first + last).find_first_of("\r\n") != std::string::npos)
        throw HttpError::badRequest("A name cannot hold a line break.", "VALIDATION");
    CentralDocument p = providerOf(s, req.param("id"));
    refuseWhenClosed(p.body);
    const std::string token = crypto::randomToken(32);
    // The partner records' clock, which suites can move; acceptInvitation compares expiresAt with
    // the same clock.
    const long long now = nowMs();
    const std::string nowText = isoFromEpochMs(now);
    // A copy of the list, changed here and put back into next below; p.body keeps what was read.
    Json reps = p.body.value("representatives", Json::array());
    // A new invitation to the same address supersedes the earlier one.
    for (auto& r : reps)
        if (lower(text(r, "email")) == lower(email) && r.contains("invitation") &&
            r["invitation"].is_object() && r["invitation"].value("acceptedAt", Json()).is_null() &&
            r["invitation"].value("revokedAt", Json()).is_null())
            r["invitation"]["revokedAt"] = nowText;
    const Caller& c = s.caller();
    const std::string repId = crypto::uuid();
    // A person invited again gets a new entry with its own id, while the earlier one stays with
    // revokedAt set. accountId is absent until the invitation is accepted.
    Json rep = {{"id", repId},
                {"firstName", first},
                {"lastName", last},
                {"name", first + " " + last},
                {"email", email},
                {"invitation",
                 {{"invitedAt", nowText},
                  {"expiresAt", isoFromEpochMs(now + kInvitationMs)},
                  {"acceptedAt", nullptr},
                  {"revokedAt", nullptr},
                  {"invitedById", c.userId},
                  {"invitedByName", c.name},
                  {"tokenHash", hashToken(token)}}}};
    reps.push_back(rep);
    Json next = p.body;
    next["representatives"] = reps;
    next["updatedAt"] = nowIso();
    const std::string facility = text(p.body, "tradingName").empty()
                                     ? text(p.body, "legalEntityName")
                                     : text(p.body, "tradingName");
    // The organisation is part of the link because provider records are kept per organisation, and
    // acceptInvitation needs to know whose records to search.
    const std::string link =
        "velmora://partner-invitation?organization=" + s.org + "&token=" + token;
    const std::string subject = "Your invitation to represent " + facility;
    // From here on the local text hides the function text(), so facility has to be worked out
    // above this line.
    const std::string text = "Hello " + first + ",\n\nYou were invited to represent " + facility +
                             " in the Velmora network. Open this single-use link within 72 hours "
                             "to set your own password:\n\n" +
                             link + "\n\nYou will only see this facility.\n";
    // The mail goes out with the clinic's outbox in the same step as the invitation is kept.
    req.clinic().db.write([&](Tx& tx) {
        mail::queueMessage(req.clinic(), tx, email, subject, text);
        s.docs.apply(s.org, {{CentralChange::Kind::Put, kProviders, p.id, next, p.version}});
    });
    // The reply describes the invitation without the hash, just as representativesOf does for the
    // detail.
    rep["invitation"].erase("tokenHash");
    return Response(rep, 201);
}

// The link's token, once, within its 72 hours: the representative sets a password and gets an
// online account of their own, named on the representative's record.
Json acceptInvitation(Request& req) {
    // Does not use scopeOf: the person has no role yet, so the organisation comes from the link
    // and the token alone opens the record. Being online is therefore checked here.
    Central& central = Central::of(*req.service);
    central.requireOnline();
    const Json body = req.jsonObject();
    const std::string org = trim(bodyText(body, "organizationId"));
    const std::string token = trim(bodyText(body, "token"));
    const std::string password = bodyText(body, "password");
    if (org.empty() || token.empty())
        throw HttpError::badRequest("The invitation link is incomplete.", "VALIDATION");
    // Gives the same code as a token that matches nothing, so the answer does not tell which of
    // the two was wrong.
    if (!central.organization(org))
        throw HttpError::notFound("The invitation was not found.", "INVITATION_UNKNOWN");
    const std::string hash = hashToken(token);
    auto& docs = central.documents();
    // The token does not say which provider it belongs to, so the organisation's providers are
    // searched for an invitation with its hash.
    for (auto& doc : documents(docs, org, kProviders)) {
        Json reps = doc.body.value("representatives", Json::array());
        for (auto& r : reps) {
            if (!r.contains("invitation") || !r["invitation"].is_object() ||
                !crypto::equal(text(r["invitation"], "tokenHash"), hash))
                continue;
            Json& inv = r["invitation"];
            // Used is tested before superseded and superseded before expired, so a person whose
            // link was already used hears that, even weeks later. All three answer 410.
            if (!inv.value("acceptedAt", Json()).is_null())
                throw HttpError(410, "INVITATION_USED", "This invitation was already used.");
            if (!inv.value("revokedAt", Json()).is_null())
                throw HttpError(410, "INVITATION_SUPERSEDED",
                                "A newer invitation replaced this one.");
            // An expiry that cannot be read counts as expired. The exact moment of expiry is still
            // accepted.
            const auto until = parseIso(text(inv, "expiresAt"));
            if (!until || *until < nowMs())
                throw HttpError(410, "INVITATION_EXPIRED",
                                "This invitation has expired. Ask for a new one.");
            // Checked before anything is written: a password that is refused leaves the link
            // usable for another try.
            people::checkNewPassword(password);
            // The account first, so an address another account uses leaves the link unspent.
            CentralAccount account =
                network::invitedAccount(central, text(r, "email"), text(r, "name"),
                                        kRepresentativeRole, org, text(r, "accountId"));
            const std::string acceptedAt = isoFromEpochMs(nowMs());
            inv["acceptedAt"] = acceptedAt;
            r["accountId"] = account.id; // inv is not read after this: r may have moved it
            Json next = doc.body;
            next["representatives"] = reps;
            next["updatedAt"] = nowIso();
            // Written over the version read: of two uses of one link, one wins.
            docs.apply(org, {{CentralChange::Kind::Put, kProviders, doc.id, next, doc.version}});
            // The password is set only after the invitation was stored as accepted. Of two
            // requests with one link, the one that loses the version check stops before this point
            // and cannot set its password.
            account.passwordHash = crypto::hashPassword(password);
            account.isActive = true;
            account.mustChangePassword = false;
            central.putAccount(account);
            return {{"providerId", doc.id},
                    {"name", r.value("name", Json())},
                    {"email", r.value("email", Json())},
                    {"accountId", account.id},
                    {"acceptedAt", acceptedAt}};
        }
    }
    // Reached when no representative of any provider carries this hash.
    throw HttpError::notFound("The invitation was not found.", "INVITATION_UNKNOWN");
}

// ---- Institution link and readiness ----

Response institution(Request& req) {
    Scope s = scopeOf(req);
    const Json body = req.jsonObject();
    CentralDocument p = providerOf(s, req.param("id"));
    refuseWhenClosed(p.body);
    const std::string parent = bodyText(body, "parentProviderId");
    const std::string ownership = bodyText(body, "ownershipType");
    checkOwnership(ownership);
    Json next = p.body;
    if (parent.empty()) {
        next["parentProviderId"] = nullptr;
        next["ownershipType"] = nullptr;
    } else {
        // This also keeps links one level deep: a parent must be a hospital, and a hospital gets
        // no parent here.
        if (text(p.body, "providerType") == "HOSPITAL")
            throw HttpError::badRequest("A hospital is not linked to another hospital.",
                                        "VALIDATION");
        checkParent(s, parent, p.id);
        if (ownership.empty())
            throw HttpError::badRequest("Choose whether the hospital owns it or it is affiliated.",
                                        "VALIDATION");
        next["parentProviderId"] = parent;
        next["ownershipType"] = ownership;
    }
    next["updatedAt"] = nowIso();
    // A plain apply is enough, because neither the list's columns nor the directory's summary
    // holds the parent or the ownership.
    s.docs.apply(s.org, {{CentralChange::Kind::Put, kProviders, p.id, next, p.version}});
    auto stored = providerOf(s, p.id);
    return Response(detailOf(s, stored));
}

// Tells for each provider whether it appears publicly and, if not, each reason at once, so its
// administrators need not find them one after another.
Json readiness(Request& req) {
    Scope s = scopeOf(req);
    const Policy policy = policyOf(s.docs, s.org);
    const long long now = nowMs();
    // Counts the services that are both ACTIVE and shown publicly in a single read, instead of
    // reading the offerings for each provider.
    std::map<std::string, int> shownServices;
    for (const auto& o : all(s.docs, s.org, kServices))
        if (text(o, "status") == "ACTIVE" && o.value("publicVisible", false) == true)
            ++shownServices[text(o, "providerId")];
    Json list = Json::array();
    int listed = 0, total = 0;
    for (auto& doc : documents(s.docs, s.org, kProviders)) {
        const Json columns = storedColumns(s, doc);
        const Json row = listRow(s, doc, columns, policy.rows, now);
        ++total;
        Json blockers = Json::array();
        const std::string status = text(row, "networkStatus");
        // A provider that is not active gets this one line in place of its eligibility reasons; an
        // active one gets the message of each reason that stands against it.
        if (status != "ACTIVE")
            blockers.push_back("Not active in the network (" + lower(status) + ").");
        else
            for (const auto& r : row["eligibility"]["reasons"])
                blockers.push_back(text(r, "message"));
        // A record without the flag counts as listed, the value create() gives it.
        if (row.value("publicDirectoryListed", true) == false)
            blockers.push_back("Hidden from the public directory by its administrators.");
        if (columns.value("activeLocation", false) != true)
            blockers.push_back("No active location.");
        if (shownServices[doc.id] == 0)
            blockers.push_back("No active service is shown on the public page.");
        // Listed means that no blocker was found. An active, eligible provider with an active
        // location but no shown service has one blocker and is not listed.
        const bool isListed = blockers.empty();
        listed += isListed;
        list.push_back(
            {{"id", doc.id},
             {"name", text(row, "tradingName").empty() ? row.value("legalEntityName", Json())
                                                       : row["tradingName"]},
             {"listedPublicly", isListed},
             {"blockers", blockers}});
    }
    return {{"listedPublicly", listed}, {"total", total}, {"providers", list}};
}

class PartnersModule : public Module {
public:
    std::string name() const override { return "partners"; }

    void routes(Router& r, ServiceContext& service) override {
        // Declares the collections before the routes that read them are added.
        declareCollections(Central::of(service).documents());
        // The one role rule for the module's ordinary routes. Accepting an invitation and the test
        // routes have rules of their own.
        const RouteAccess access = RouteAccess::onlyRoles(partnerRoles());
        r.get("/api/network/provider-context", access,
              [](Request& q) { return Response(context(q)); });
        r.get("/api/network/providers", access,
              [](Request& q) { return Response(providerList(q)); });
        r.post("/api/network/providers", access, [](Request& q) { return create(q); });
        // This path also fits the pattern /providers/:id, as does listing-readiness below; both
        // stand ahead of it, so keep that order when adding another fixed word.
        r.get("/api/network/providers/summary", access,
              [](Request& q) { return Response(summary(q)); });
        r.get("/api/network/providers/listing-readiness", access,
              [](Request& q) { return Response(readiness(q)); });
        // Although a GET, it can store a change: detailOf turns a lapsed ACTIVE provider EXPIRED.
        r.get("/api/network/providers/:id", access, [](Request& q) {
            Scope s = scopeOf(q);
            CentralDocument doc = providerOf(s, q.param("id"));
            return Response(detailOf(s, doc));
        });
        r.patch("/api/network/providers/:id", access, [](Request& q) { return patchProfile(q); });
        r.post("/api/network/providers/:id/transition", access,
               [](Request& q) { return transition(q); });
        r.get("/api/network/provider-requirements", access,
              [](Request& q) { return Response(policyReply(q)); });
        r.put("/api/network/provider-requirements", access,
              [](Request& q) { return Response(savePolicy(q)); });
        r.post("/api/network/providers/:id/locations", access,
               [](Request& q) { return addLocation(q); });
        r.patch("/api/network/provider-locations/:id", access,
                [](Request& q) { return editLocation(q); });
        r.get("/api/network/providers/:id/credentials", access,
              [](Request& q) { return Response(credentialList(q)); });
        r.post("/api/network/providers/:id/credentials", access,
               [](Request& q) { return upload(q); });
        // Room for the form's fields and separators beside the file: 10485760 + 65536 = 10551296
        // bytes for the whole body. upload() hands parseMultipart the smaller limit.
        r.allowBody("POST", "/api/network/providers/:id/credentials", kUploadLimit + 64 * 1024);
        r.get("/api/network/provider-credentials", access,
              [](Request& q) { return Response(pendingCredentials(q)); });
        r.get("/api/network/provider-credentials/:id/document", access,
              [](Request& q) { return document(q); });
        r.post("/api/network/provider-credentials/:id/verify", access,
               [](Request& q) { return verify(q); });
        r.post("/api/network/provider-credentials/:id/reject", access,
               [](Request& q) { return reject(q); });
        r.post("/api/network/providers/:id/invite", access, [](Request& q) { return invite(q); });
        // Outside the administrators' rule, since the invited person has no account yet; the token
        // in the body is what counts.
        r.post("/api/network/provider-invitations/accept", RouteAccess::desktop(),
               [](Request& q) { return Response(acceptInvitation(q)); });
        r.put("/api/network/providers/:id/institution", access,
              [](Request& q) { return institution(q); });
        addOfferingRoutes(r);
        addVerificationRoutes(r, access);
        // Without this flag none of the routes below exist. They skip checks that the ordinary
        // routes make, so nothing but the suites and the benchmark should depend on them.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.post("/api/test/partners/verify/:id", RouteAccess::user(),
                   [](Request& q) { return verifyForSuites(q); });
            r.post("/api/test/partners/services/:id/in-use", RouteAccess::user(), [](Request& q) {
                Scope s = scopeOf(q);
                auto o = find(s.docs, s.org, kServices, q.param("id"));
                if (!o)
                    throw HttpError::notFound("The service offering was not found.");
                Json body = o->body;
                // Gives the offering one referral, so that a suite can try what happens to a
                // service in use without making a real referral.
                body["referralIds"] = Json::array({"suite-referral"});
                s.docs.apply(s.org,
                             {{CentralChange::Kind::Put, kServices, o->id, body, o->version}});
                return Response(body);
            });
            // A provider record as stored, written past every check of the create route:
            // records kept from before a rule held.
            r.post("/api/test/partners/providers", RouteAccess::user(), [](Request& q) {
                Scope s = scopeOf(q);
                Json doc = q.jsonObject();
                const std::string id = isBlank(doc, "id") ? crypto::uuid() : text(doc, "id");
                doc["id"] = id;
                doc["organizationId"] = s.org;
                // The suite may send columns of its own; otherwise the record gets those of a
                // provider with no locations and no credentials.
                if (!doc.contains(kColumns))
                    doc[kColumns] = columnsOf({}, {});
                s.docs.apply(s.org, {{CentralChange::Kind::Put, kProviders, id, doc, -1}});
                return Response(Json{{"id", id}}, 201);
            });
            // Many providers at once for the benchmark: each with a location and its credentials,
            // the first with that many offerings.
            r.post("/api/test/partners/bulk", RouteAccess::user(), [](Request& q) {
                Scope s = scopeOf(q);
                const Json body = q.jsonObject();
                const long long n = wholeOf(body.value("providers", Json(0))).value_or(0);
                const long long k = wholeOf(body.value("credentialsEach", Json(0))).value_or(0);
                const long long m = wholeOf(body.value("offerings", Json(0))).value_or(0);
                // A value that is missing or not a whole number became 0 above, so leaving out
                // providers is refused, while credentialsEach and offerings may be left out.
                if (n < 1 || n > 20000 || k < 0 || k > 50 || m < 0 || m > 20000)
                    throw HttpError::badRequest("providers 1-20000, credentialsEach 0-50, "
                                                "offerings 0-20000.",
                                                "VALIDATION");
                std::vector<CentralChange> batch;
                // Called after each provider, so a batch ends at the first provider that reaches
                // 400 and may exceed it: with 50 credentials each, a provider makes 52 changes and
                // the batch goes out at 416.
                auto flush = [&](bool last) {
                    if (batch.size() >= 400 || (last && !batch.empty())) {
                        // Offerings count in their provider's columns.
                        if (std::any_of(batch.begin(), batch.end(), [](const CentralChange& c) {
                                return c.collection == kServices;
                            }))
                            applyWithColumns(s.docs, s.org, batch);
                        else
                            s.docs.apply(s.org, batch);
                        batch.clear();
                    }
                };
                const std::string now = nowIso();
                std::string firstProvider, firstLocation;
                for (long long i = 0; i < n; ++i) {
                    const std::string id = crypto::uuid(), loc = crypto::uuid();
                    if (i == 0) {
                        firstProvider = id;
                        firstLocation = loc;
                    }
                    // The index varies type and status: 0 is a DRAFT laboratory, 1 an ACTIVE
                    // clinic, 2 a DRAFT clinic and 3 an ACTIVE laboratory.
                    Json provider = {{"id", id},
                                     {"organizationId", s.org},
                                     {"legalEntityName", "Bench Provider " + std::to_string(i)},
                                     {"providerType", i % 3 ? "CLINIC" : "LABORATORY"},
                                     {"tradingName", nullptr},
                                     {"networkStatus", i % 2 ? "ACTIVE" : "DRAFT"},
                                     {"statusReason", nullptr},
                                     {"publicDirectoryListed", true},
                                     {"representatives", Json::array()},
                                     {"statusHistory", Json::array()},
                                     {"createdAt", now},
                                     {"updatedAt", now}};
                    const Json location = {{"id", loc},
                                           {"providerId", id},
                                           {"locationName", "Main"},
                                           {"addressLine1", "Road " + std::to_string(i)},
                                           {"cityOrDistrict", "Kampala"},
                                           {"country", "Uganda"},
                                           {"isPrimary", true},
                                           {"isActive", true},
                                           {"createdAt", now}};
                    std::vector<Json> creds;
                    // The first three are verified and current, each of a different type; the rest
                    // are pending indemnities. With credentialsEach 5 a provider has 3 verified
                    // and 2 pending.
                    for (long long c = 0; c < k; ++c) {
                        const std::string type =
                            c == 0 ? "FACILITY_LICENCE"
                                   : (c == 1 ? "LABORATORY_LICENCE" : "PROFESSIONAL_INDEMNITY");
                        creds.push_back({{"id", crypto::uuid()},
                                         {"providerId", id},
                                         {"credentialType", type},
                                         {"expiryDate", "2099-01-01"},
                                         {"verificationStatus", c < 3 ? "VERIFIED" : "PENDING"},
                                         {"isCurrent", c < 3},
                                         {"replacedById", nullptr},
                                         {"uploadedAt", now},
                                         {"createdAt", now}});
                    }
                    // columnsOf expects the store's order, by id. In creation order the stored
                    // columns could differ from those the recomputed list derives.
                    std::sort(creds.begin(), creds.end(), [](const Json& x, const Json& y) {
                        return text(x, "id") < text(y, "id");
                    });
                    provider[kColumns] = columnsOf({location}, creds);
                    batch.push_back({CentralChange::Kind::Put, kProviders, id, provider, 0});
                    batch.push_back({CentralChange::Kind::Put, kLocations, loc, location, 0});
                    for (auto& c : creds)
                        batch.push_back(
                            {CentralChange::Kind::Put, kCredentials, text(c, "id"), c, 0});
                    flush(false);
                }
                // The offerings all belong to the first provider, which gives the benchmark one
                // provider with a long catalogue.
                for (long long o = 0; o < m; ++o) {
                    const std::string oid = crypto::uuid();
                    batch.push_back({CentralChange::Kind::Put,
                                     kServices,
                                     oid,
                                     {{"id", oid},
                                      {"providerId", firstProvider},
                                      {"locationId", firstLocation},
                                      {"serviceName", "Bench service " + std::to_string(o)},
                                      {"serviceCategory", "LABORATORY"},
                                      {"status", o % 2 ? "ACTIVE" : "DRAFT"},
                                      {"hasPendingChanges", false},
                                      {"publicVisible", false},
                                      {"acceptsRequests", true},
                                      {"createdAt", now}},
                                     0});
                    flush(false);
                }
                // Writes what is left below the 400 mark; without it the last providers or
                // offerings would be missing.
                flush(true);
                return Response(Json{{"firstProviderId", firstProvider}});
            });
            // The list with every provider's columns derived afresh from its locations and
            // credentials, for the suites to compare with the stored ones.
            r.get("/api/test/partners/providers-recomputed", RouteAccess::user(),
                  [](Request& q) { return Response(providerRows(q, true)); });
            r.post("/api/test/partners/clock", RouteAccess::user(), [](Request& q) {
                const Json body = q.jsonObject();
                const auto hours = amountOf(body.value("hours", Json(0)));
                if (!hours)
                    throw HttpError::badRequest("hours must be a number.", "INVALID_FIELD");
                // Fractions of an hour are allowed: 1.5 becomes 5400000 ms. The clock moved is the
                // one nowMs() reads, so expiry dates and invitations follow it.
                moveClock(static_cast<long long>(*hours * 3600000.0));
                return Response(Json{{"offsetHours", *hours}});
            });
        }
    }
};

} // namespace
} // namespace svc::partners

VELMORA_SERVICE_MODULE(svc::partners::PartnersModule)
