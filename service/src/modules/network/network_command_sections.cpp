// The command centre's exceptions and compliance items. Both are derived from the records each
// time they are read, so fixing the record at its source is what resolves them; only what the
// managers did about an exception (acknowledged, escalated, assigned, dismissed) is stored.
#include "modules/network/network_command_sections.h"

#include "access/people_store.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/network/network_command_lists.h"
#include "modules/network/network_command_sections_detail.h"
#include "modules/network/network_referral_figures.h"
#include "modules/partners/care_common.h"
#include "modules/partners/contracts.h"
#include "modules/partners/partners.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace svc::network::command {

// ---- Shared readers ----

long long eventFirst(const Json& b, const std::string& type) {
    // 0 means no event of this type with a readable time. An unparsed time also comes back as 0
    // and is passed over, so it can't win as the earliest. The events may stand in any order:
    // times 500, 0 and 300 give 300.
    long long at = 0;
    if (b.contains("events") && b["events"].is_array())
        for (const Json& e : b["events"])
            if (e.is_object() && text(e, "eventType") == type) {
                const long long ms = parseIso(text(e, "createdAt")).value_or(0);
                if (ms > 0 && (at == 0 || ms < at))
                    at = ms;
            }
    return at;
}

long long eventLast(const Json& b, const std::string& type) {
    // Starting from 0 lets std::max pass over unreadable times without a separate check; 0 is
    // again the answer when nothing matches.
    long long at = 0;
    if (b.contains("events") && b["events"].is_array())
        for (const Json& e : b["events"])
            if (e.is_object() && text(e, "eventType") == type)
                at = std::max(at, parseIso(text(e, "createdAt")).value_or(0));
    return at;
}

long long sentAt(const Json& b) {
    // The first SENT event counts, so sending a referral again does not restart the time it has
    // waited. Without a readable event the creation time stands in, and 0 is left when that can't
    // be read either.
    const long long sent = eventFirst(b, "SENT");
    return sent > 0 ? sent : parseIso(text(b, "createdAt")).value_or(0);
}

std::string destText(const Json& b, const char* key) {
    // A referral with no destination, or one that isn't an object, reads as empty text. It then
    // fails a provider or location filter instead of raising an error.
    const auto d = b.find("destination");
    return d != b.end() && d->is_object() ? text(*d, key) : std::string();
}

bool inDays(long long ms, const std::string& from, const std::string& to) {
    // 0 is what the time readers give for a missing or unreadable time, so such a record belongs
    // to no period.
    if (ms <= 0)
        return false;
    // The days are compared as text, which follows the calendar because year, month and day stand
    // in that order. Both ends are included: with from 2025-03-01 and to 2025-03-31, a record of
    // either day passes.
    const std::string day = localDate(ms);
    return day >= from && day <= to;
}

bool referralPasses(const Json& b, const Filters& f, bool windowed) {
    // The period is tested against the creation date, not the date of sending, and is left out
    // when windowed is false. Each of the other filters lets everything through while it is empty,
    // and those that are set must all match.
    return (!windowed ||
            inDays(parseIso(text(b, "createdAt")).value_or(0), f.window.from, f.window.to)) &&
           (f.status.empty() || text(b, "status") == f.status) &&
           (f.urgency.empty() || text(b, "urgency") == f.urgency) &&
           (f.providerId.empty() || destText(b, "providerId") == f.providerId) &&
           (f.locationId.empty() || destText(b, "locationId") == f.locationId) &&
           (f.practitionerId.empty() || text(b, "practitionerId") == f.practitionerId);
}

long long whole(Request& req, const char* key, long long fallback, long long most) {
    // A missing value and one of blanks are treated alike: both give the fallback.
    const std::string v = trim(req.queryValue(key).value_or(""));
    if (v.empty())
        return fallback;
    // A number out of range is refused rather than brought into range. With a limit of at most
    // 100, both 0 and 101 are answered with INVALID_FILTER, so a caller does not mistake a shorter
    // page for the one it asked for.
    const auto n = wholeOf(Json(v));
    if (!n || *n < 1 || *n > most)
        throw refused(std::string("The ") + key + " is a whole number from 1 to " +
                          std::to_string(most) + ".",
                      "INVALID_FILTER");
    return *n;
}

Json pageOf(Request& req, const std::vector<Json>& all) {
    const long long page = whole(req, "page", 1, 100000);
    const long long limit = whole(req, "limit", 25, 100);
    Json rows = Json::array();
    // Pages count from 1: page 3 with a limit of 25 starts at index 50 and ends at 74. The largest
    // values accepted give 99999 * 100 = 9999900, well within range. A page past the end has no
    // rows but still carries the full total.
    const auto first = static_cast<std::size_t>((page - 1) * limit);
    for (std::size_t i = first; i < all.size() && rows.size() < std::size_t(limit); ++i)
        rows.push_back(all[i]);
    return {{"rows", rows}, {"total", all.size()}, {"page", page}, {"limit", limit}};
}

std::string wordOf(Request& req, const char* key, const std::vector<std::string>& words) {
    // The word must match exactly, capitals included. An empty result means the filter was not
    // given, and the callers read it as no restriction or put their own default in its place.
    const std::string v = trim(req.queryValue(key).value_or(""));
    if (!v.empty() && std::find(words.begin(), words.end(), v) == words.end())
        throw refused(std::string("The ") + key + " is not one the command centre knows.",
                      "INVALID_FILTER");
    return v;
}

// ---- Practitioners ----

std::string uploadedAt(const CentralDocument& credential) {
    // The creation time stands in for credentials that have no upload time of their own.
    const std::string at = text(credential.body, "uploadedAt");
    return at.empty() ? text(credential.body, "createdAt") : at;
}

PractitionerFacts practitionerFacts(Scope& s) {
    // Credentials and contracts are each read once for the whole organisation and grouped by
    // practitioner. Judging one practitioner is then a look-up in these maps, without another read
    // for each person.
    partners::contracts::declareCollections(s.docs);
    PractitionerFacts f;
    for (auto& c : listAll(s.docs, s.org, kCredentials))
        f.credentials[text(c.body, "practitionerId")].push_back(std::move(c));
    for (const auto& c : listAll(s.docs, s.org, partners::contracts::kContracts))
        f.contracts[text(c.body, "practitionerId")].push_back(partners::contracts::present(c));
    // Each practitioner's contracts are put newest first before missingContract sees them. The
    // times are compared as text, and contracts with equal times keep the order they were read in.
    for (auto& [id, list] : f.contracts)
        std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
            return text(a, "createdAt") > text(b, "createdAt");
        });
    f.contractRequired = partners::contracts::contractRequired(s.docs, s.org);
    return f;
}

namespace {
const std::vector<CentralDocument>& noCredentials() {
    // A static list, because practitionerItems keeps a reference to what is returned here; a local
    // one would be gone by the time it is used.
    static const std::vector<CentralDocument> none;
    return none;
}
} // namespace

Json practitionerEligibility(const PractitionerFacts& facts, const std::string& id) {
    const auto c = facts.credentials.find(id);
    // The credentials decide the status first. A practitioner with none on record is judged on an
    // empty list, not skipped.
    Json e = credentialEligibility(c == facts.credentials.end() ? noCredentials() : c->second);
    // The contract is looked at only where the organisation requires one. A missing contract adds
    // its reason to those of the credentials and makes the status INELIGIBLE, even when the
    // credentials alone were in order.
    if (facts.contractRequired) {
        const auto k = facts.contracts.find(id);
        if (auto reason = partners::contracts::missingContract(
                k == facts.contracts.end() ? std::vector<Json>() : k->second)) {
            e["reasons"].push_back(*reason);
            e["status"] = "INELIGIBLE";
        }
    }
    return e;
}

// ---- Compliance ----

namespace {

constexpr long long kDayMs = 24LL * 3600 * 1000;

const std::vector<std::string>& severities() {
    // The order is the sort order of the compliance list, most pressing first, and the same words
    // are the ones its severity filter accepts. A new severity also needs an entry in
    // complianceCounts, or its items are listed without being counted.
    static const std::vector<std::string> s = {"ACTION_NOW", "EXPIRING_SOON", "WARNING",
                                               "INFORMATION"};
    return s;
}

int severityRank(const std::string& s) {
    const auto& all = severities();
    // The rank is the place in the list: ACTION_NOW is 0 and INFORMATION 3. An unknown severity
    // gets 4 and sorts last.
    return int(std::find(all.begin(), all.end(), s) - all.begin());
}

std::string credentialWord(const std::string& type) {
    return partners::care::friendly(type);
}

bool isLicence(const std::string& type) {
    // Matches the word anywhere in the type. The answer sets an item's kind, and licenceExceptions
    // raises exceptions from items of kind LICENCE alone, so this test also decides which lapsed
    // credentials become exceptions.
    return type.find("LICENCE") != std::string::npos;
}

Json item(const std::string& severity, const std::string& subjectType, const std::string& id,
          const std::string& name, const std::string& kind, const std::string& detail,
          const std::string& date) {
    // Anything other than PROVIDER links to the practitioners tab. An empty date is given as null,
    // so a reader can tell that there is no date.
    const bool provider = subjectType == "PROVIDER";
    return {{"severity", severity},
            {"subjectType", subjectType},
            {"subjectId", id},
            {"name", name},
            {"kind", kind},
            {"detail", detail},
            {"date", date.empty() ? Json(nullptr) : Json(date)},
            {"link", {{"tab", provider ? "providers" : "practitioners"}, {"id", id}}}};
}

// A practitioner's items: each credential that lapsed (where no newer one of its type is in
// date), ends within 30 days or waits for verification, then what else keeps them ineligible.
void practitionerItems(const CentralDocument& p, const PractitionerFacts& facts,
                       const std::string& today, const std::string& soon, std::vector<Json>& out) {
    const auto held = facts.credentials.find(p.id);
    // Both choices are existing lists, so the reference binds to one of them without copying the
    // credentials.
    const std::vector<CentralDocument>& creds =
        held == facts.credentials.end() ? noCredentials() : held->second;
    // A practitioner who was terminated or rejected yields no items at all, however many of their
    // credentials have lapsed.
    const std::string status = text(p.body, "networkStatus");
    if (status == "TERMINATED" || status == "REJECTED")
        return;
    // EXPIRED: the licence check took an active practitioner out; still theirs to renew.
    const bool active = status == "ACTIVE" || status == "EXPIRED";
    const std::string name = text(p.body, "legalName");
    std::map<std::string, std::string> newestValid; // type -> latest expiry still in date
    for (const auto& c : creds) {
        // The first ten characters are the day, so an expiry stored with a time compares properly
        // with today.
        const std::string exp = text(c.body, "expiryDate").substr(0, 10);
        // A credential is still in date on its expiry day and counts as lapsed from the day after.
        // One without an expiry date does not lapse.
        if (text(c.body, "verificationStatus") == "VERIFIED" && (exp.empty() || exp >= today)) {
            std::string& best = newestValid[text(c.body, "credentialType")];
            // The far date stands for no expiry and sorts after real ones, so std::max keeps it
            // whatever else is held. For verified licences ending 2030-01-01 and 2031-01-01, the
            // type's entry becomes 2031-01-01.
            best = exp.empty() ? "9999-12-31" : std::max(best, exp);
        }
    }
    // Set when an active practitioner has a lapsed credential with no valid one of its type to
    // replace it; it decides below whether the eligibility reasons are added.
    bool urgent = false;
    for (const auto& c : creds) {
        const std::string type = text(c.body, "credentialType");
        const std::string kind = isLicence(type) ? "LICENCE" : "CREDENTIAL";
        const std::string exp = text(c.body, "expiryDate").substr(0, 10);
        const std::string v = text(c.body, "verificationStatus");
        const auto valid = newestValid.find(type);
        if (v == "VERIFIED" && !exp.empty() && exp < today) {
            // A renewed credential leaves its old record behind. While another of the same type is
            // verified and in date, the lapsed one needs no action and is not reported.
            if (valid != newestValid.end())
                continue;
            urgent = urgent || active;
            // The word "expired" in this text is matched by licenceExceptions, which tells a
            // lapsed licence from a missing one by it. Changing the wording here or in
            // providerItems means changing that test too.
            out.push_back(item(active ? "ACTION_NOW" : "WARNING", "PRACTITIONER", p.id, name, kind,
                               "The " + credentialWord(type) + " expired on " + exp + ".", exp));
        } else if (v == "VERIFIED" && !exp.empty() && exp <= soon && valid != newestValid.end() &&
                   valid->second == exp) {
            // Reached only when this expiry is the latest valid one of its type. If one licence
            // ends in 10 days and another of the same type ends next year, the first is not
            // reported, since the holder stays covered.
            out.push_back(item("EXPIRING_SOON", "PRACTITIONER", p.id, name, kind,
                               "The " + credentialWord(type) + " expires on " + exp + ".", exp));
        } else if (v == "PENDING") {
            // The date shown for a waiting credential is when it was uploaded, so within this
            // severity the sort puts the longest waiting ahead of later uploads.
            out.push_back(item("INFORMATION", "PRACTITIONER", p.id, name, kind,
                               "The " + credentialWord(type) + " is awaiting verification.",
                               uploadedAt(c)));
        }
    }
    // The lapsed credential already asks for action, so the eligibility reasons are held back and
    // the same problem isn't listed twice. For a practitioner who isn't active the flag stays
    // false, and the reasons follow as warnings.
    if (urgent)
        return;
    const Json e = practitionerEligibility(facts, p.id);
    for (const auto& r : e.value("reasons", Json::array()))
        out.push_back(item(active ? "ACTION_NOW" : "WARNING", "PRACTITIONER", p.id, name,
                           "ELIGIBILITY", text(r, "message"), ""));
}

void providerItems(const CentralDocument& p, const Json& policyRows, const std::string& org,
                   long long now, std::vector<Json>& out) {
    // As with practitioners, a provider who was terminated or rejected has no items. For the
    // others the status decides how hard a lapsed or missing credential weighs: ACTION_NOW while
    // live, else WARNING.
    const std::string status = text(p.body, "networkStatus");
    if (status == "TERMINATED" || status == "REJECTED")
        return;
    const bool live = status == "ACTIVE" || status == "EXPIRED";
    const std::string name = text(p.body, "legalEntityName");
    const Json columns = p.body.value(partners::kColumns, Json::object());
    // The provider's own columns supply the credentials and the policy rows are judged along with
    // them. The states read below come from that judgement, so the dates are not compared again
    // here.
    const Json e =
        partners::eligibilityOf(org, p.body, partners::columnCredentials(columns), policyRows, now);
    for (const auto& c : e.value("credentials", Json::array())) {
        const std::string type = text(c, "credentialType");
        const std::string kind = isLicence(type) ? "LICENCE" : "CREDENTIAL";
        const std::string state = text(c, "state");
        const std::string exp = text(c, "expiryDate");
        const std::string word = credentialWord(type);
        // A state other than the four named here produces no item, so a credential that is in
        // order stays off the list.
        if (state == "EXPIRED")
            out.push_back(item(live ? "ACTION_NOW" : "WARNING", "PROVIDER", p.id, name, kind,
                               "The " + word + " expired on " + exp + ".", exp));
        else if (state == "EXPIRING")
            out.push_back(item("EXPIRING_SOON", "PROVIDER", p.id, name, kind,
                               "The " + word + " expires on " + exp + ".", exp));
        else if (state == "PENDING")
            out.push_back(item("INFORMATION", "PROVIDER", p.id, name, kind,
                               "The " + word + " is awaiting verification.", ""));
        else if (state == "MISSING")
            out.push_back(item(live ? "ACTION_NOW" : "WARNING", "PROVIDER", p.id, name, kind,
                               "The " + word + " is missing.", ""));
    }
}

} // namespace

std::vector<Json> complianceItems(Scope& s) {
    partners::declareCollections(s.docs);
    const long long now = nowEpochMs();
    // The two limits for practitioners, as local days. With today at 2025-03-01, soon is
    // 2025-03-31, and a credential ending on that day is still reported as expiring.
    const std::string today = localDate(now), soon = localDate(now + 30 * kDayMs);
    const PractitionerFacts facts = practitionerFacts(s);
    std::vector<Json> out;
    for (const auto& p : listAll(s.docs, s.org, kPractitioners))
        practitionerItems(p, facts, today, soon, out);
    // The policy is read once and used for each provider in the loop.
    const Json policy = partners::policyOf(s.docs, s.org).rows;
    for (const auto& p : listAll(s.docs, s.org, partners::kProviders))
        providerItems(p, policy, s.org, partners::nowMs(), out);
    // Most pressing first, then the earliest date. The sort is stable, so practitioners come
    // before providers where severity and date are equal, as they were added first.
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        const int x = severityRank(text(a, "severity")), y = severityRank(text(b, "severity"));
        if (x != y)
            return x < y;
        return text(a, "date") < text(b, "date");
    });
    return out;
}

Json complianceCounts(const std::vector<Json>& items) {
    // The four counts start at 0 so that a severity without items still appears in the answer. An
    // item whose severity has no key below is left out of the counts.
    Json c = {{"actionNow", 0}, {"expiringSoon", 0}, {"warning", 0}, {"information", 0}};
    static const std::map<std::string, std::string> keys = {{"ACTION_NOW", "actionNow"},
                                                            {"EXPIRING_SOON", "expiringSoon"},
                                                            {"WARNING", "warning"},
                                                            {"INFORMATION", "information"}};
    for (const auto& i : items)
        if (auto k = keys.find(text(i, "severity")); k != keys.end())
            c[k->second] = c[k->second].get<long long>() + 1;
    return c;
}

Json complianceSummary(Scope& s) {
    const auto items = complianceItems(s);
    const Json c = complianceCounts(items);
    // These two count the items of each subject whatever their severity: a provider with one
    // ACTION_NOW and two INFORMATION items adds 3 to providerWarnings. They count items, not
    // people or providers.
    long long providers = 0, practitioners = 0;
    for (const auto& i : items)
        (text(i, "subjectType") == "PROVIDER" ? providers : practitioners) += 1;
    return {{"actionNow", c["actionNow"]},
            {"expiringSoon", c["expiringSoon"]},
            {"providerWarnings", providers},
            {"practitionerWarnings", practitioners}};
}

namespace {

Json complianceList(Request& req) {
    Scope s = scope(req, Need::Read);
    const std::string severity = wordOf(req, "severity", severities());
    const std::string subject = wordOf(req, "subjectType", {"PROVIDER", "PRACTITIONER"});
    std::vector<Json> shown;
    // The items are derived in full and filtered afterwards, because the counts added below cover
    // all of them. Choosing a severity thus changes the rows and the total of the page but not the
    // counts by severity.
    const auto items = complianceItems(s);
    for (const auto& i : items)
        if ((severity.empty() || text(i, "severity") == severity) &&
            (subject.empty() || text(i, "subjectType") == subject))
            shown.push_back(i);
    Json out = pageOf(req, shown);
    out["counts"] = complianceCounts(items);
    return out;
}

// ---- Exceptions ----

FinanceExceptionSource& financeSource() {
    // Made on first use, so it is there whichever module sets or reads it first. It is empty until
    // a source is set, and both its readers and its writers hold financeMutex.
    static FinanceExceptionSource source;
    return source;
}
std::mutex& financeMutex() {
    static std::mutex m;
    return m;
}

const std::vector<std::string>& managementStatuses() {
    // UNRESOLVED and ALL are words for the filter alone; manage does not store them. RESOLVED
    // isn't stored as a status either: withManagement gives it to an exception that its source no
    // longer raises.
    static const std::vector<std::string> s = {"UNRESOLVED", "OPEN",     "ACKNOWLEDGED", "ASSIGNED",
                                               "DISMISSED",  "RESOLVED", "ALL"};
    return s;
}

const std::vector<std::string>& priorities() {
    // In order of rank, as priorityRank returns the place in this list. The same list supplies the
    // accepted filter words and the keys of the counts by priority.
    static const std::vector<std::string> p = {"CRITICAL", "HIGH", "MEDIUM"};
    return p;
}

int priorityRank(const std::string& p) {
    const auto& all = priorities();
    // CRITICAL is 0, HIGH 1 and MEDIUM 2; an unknown priority gets 3 and sorts last.
    return int(std::find(all.begin(), all.end(), p) - all.begin());
}

// The finance codes that mean money went the wrong way rank above those awaiting work.
const std::set<std::string>& financeHigh() {
    static const std::set<std::string> s = {"OVERPAID", "REFUND_EXCEEDS_COLLECTED",
                                            "SETTLEMENT_MISMATCH"};
    return s;
}

Json exceptionOf(const std::string& key, const std::string& type, const std::string& priority,
                 const std::string& title, const Json& reference, const Json& providerName,
                 const std::string& detail, long long sinceMs, const Json& link) {
    // The key is what ties an exception to its management record, so it must come out the same
    // each time the exception is derived. Changing how a key is built would part the existing
    // records from their exceptions.
    return {{"key", key},
            {"type", type},
            {"priority", priority},
            {"title", title},
            {"reference", reference},
            {"providerName", providerName},
            {"detail", detail},
            {"since", sinceMs > 0 ? Json(isoFromEpochMs(sinceMs)) : Json(nullptr)},
            {"link", link},
            {"active", true}};
}

std::string hoursText(long long ms) {
    // Whole hours, rounded down: 49 hours and 59 minutes read as 49 hours.
    return std::to_string(ms / (3600LL * 1000)) + " hours";
}

void referralExceptions(const CentralDocument& d, long long now, std::vector<Json>& out) {
    // Yields at most one exception for a referral, as its status is either SENT or RESULT_PENDING.
    // attentionSummary builds the same keys and priorities from the kept figures, so a change to
    // the keys, the urgency test or the limit here must be made there too.
    const Json& b = d.body;
    const std::string status = text(b, "status");
    const bool urgent = text(b, "urgency") == "URGENT" || text(b, "urgency") == "EMERGENCY";
    const Json link = {{"tab", "referrals"}, {"id", d.id}};
    const Json ref = b.value("reference", Json(nullptr));
    const std::string providerName = destText(b, "providerName");
    const Json provider = providerName.empty() ? Json(nullptr) : Json(providerName);
    const long long target = kReviewTargetHours * 3600LL * 1000;
    if (status == "SENT") {
        const long long since = sentAt(b);
        // Strictly more than the target: a referral that has waited exactly that long is not
        // overdue yet. A time of 0 is unknown and raises nothing, where it would otherwise show a
        // wait of decades.
        if (since > 0 && now - since > target)
            out.push_back(exceptionOf(
                "RESPONSE_OVERDUE/" + d.id, "RESPONSE_OVERDUE", urgent ? "CRITICAL" : "HIGH",
                "No response to the referral", ref, provider,
                "Sent " + hoursText(now - since) + " ago without an answer; the review target is " +
                    std::to_string(kReviewTargetHours) + " hours.",
                since, link));
    } else if (status == "RESULT_PENDING") {
        // The latest event is used here, unlike for SENT, so a referral that came back to
        // RESULT_PENDING is measured from its most recent result. The creation time serves when no
        // event gives a time.
        long long since = eventLast(b, "RESULT_PENDING");
        if (since == 0)
            since = parseIso(text(b, "createdAt")).value_or(0);
        if (since > 0 && now - since > target)
            out.push_back(exceptionOf("REVIEW_OVERDUE/" + d.id, "REVIEW_OVERDUE",
                                      urgent ? "CRITICAL" : "HIGH", "Result not reviewed", ref,
                                      provider,
                                      "The result came back " + hoursText(now - since) +
                                          " ago and has not been reviewed; the review target is " +
                                          std::to_string(kReviewTargetHours) + " hours.",
                                      since, link));
    }
}

// Licences that lapsed while their holder is still working in the network, from the same items
// the compliance list shows.
void licenceExceptions(const std::vector<Json>& items, std::vector<Json>& out) {
    for (const auto& i : items) {
        // The test on the text sets apart a missing licence, which is also ACTION_NOW and of kind
        // LICENCE but has not lapsed. It relies on the wording made in practitionerItems and
        // providerItems.
        if (text(i, "severity") != "ACTION_NOW" || text(i, "kind") != "LICENCE" ||
            text(i, "detail").find("expired") == std::string::npos)
            continue;
        const bool provider = text(i, "subjectType") == "PROVIDER";
        const std::string id = text(i, "subjectId");
        // The expiry day is taken as midnight UTC. If the date can't be parsed this is 0, and the
        // exception is shown without a since.
        const auto since = parseIso(text(i, "date") + "T00:00:00.000Z").value_or(0);
        // The key names the holder and not the licence, so what managers do about it applies to
        // the holder's lapsed licences together. The word provider or practitioner keeps the two
        // kinds of id apart.
        out.push_back(exceptionOf(std::string("LICENCE_EXPIRED/") +
                                      (provider ? "provider/" : "practitioner/") + id,
                                  "LICENCE_EXPIRED", "CRITICAL",
                                  provider ? "Provider's licence expired while active"
                                           : "Practitioner's licence expired while active",
                                  Json(nullptr), i["name"], text(i, "detail"), since, i["link"]));
    }
}

void financeExceptions(Scope& s, std::vector<Json>& out) {
    FinanceExceptionSource source;
    {
        // The source is copied under the lock and called after it is released. Its work then
        // doesn't hold up other requests, and a source that itself sets a new one can't lock the
        // mutex twice.
        std::lock_guard<std::mutex> lock(financeMutex());
        source = financeSource();
    }
    // Without a finance source there are simply no finance exceptions; the others are still shown.
    if (!source)
        return;
    for (const auto& f : source(s)) {
        const std::string code = text(f, "code");
        const std::string record = text(f, "recordId");
        // The key is made of both parts. With either one empty, different findings would fall
        // under one key and share a management record.
        if (code.empty() || record.empty())
            continue;
        out.push_back(exceptionOf(
            "FINANCE/" + code + "/" + record, code, financeHigh().count(code) ? "HIGH" : "MEDIUM",
            text(f, "label"), f.value("reference", Json(nullptr)),
            f.value("providerName", Json(nullptr)), text(f, "label"),
            parseIso(text(f, "since")).value_or(0), {{"tab", "finance"}, {"id", record}}));
    }
}

std::string managementId(const std::string& key) {
    // The id follows from the key alone, so two managers acting first on the same exception
    // address the same document instead of making two. Hashing also turns a key with slashes into
    // plain hexadecimal of a fixed 40 characters.
    return crypto::toHex(crypto::sha256(key)).substr(0, 40);
}

void declareManagement(CentralDocuments& docs) {
    docs.declare({kExceptionManagement, false, {"status"}, {}, {}});
}

// The derived exceptions with what was done about each; those resolved at their source are
// kept from their management record (the history says when the source resolved them).
struct Derived {
    std::vector<Json> rows;
    std::map<std::string, CentralDocument> managed; // by key
};

Json withManagement(Json e, const CentralDocument* m) {
    // An exception without a management record reads its fields from an empty object and so gets
    // the defaults: no escalation, no assignee, an empty history and the status OPEN.
    const Json b = m ? m->body : Json::object();
    const bool active = e.value("active", false);
    e["escalation"] = b.value("escalation", Json(nullptr));
    e["assigneeUserId"] = b.value("assigneeUserId", Json(nullptr));
    e["assigneeName"] = b.value("assigneeName", Json(nullptr));
    // A record can still hold the time of an earlier resolution when its source raises the
    // exception again. While it is active that time is not shown.
    e["resolvedAt"] = active ? Json(nullptr) : b.value("resolvedAt", Json(nullptr));
    e["history"] = b.value("history", Json::array());
    // The source outranks what was stored: once it stops raising the exception the status is
    // RESOLVED, even if the record says ASSIGNED or DISMISSED.
    e["managementStatus"] = active ? b.value("status", Json("OPEN")) : Json("RESOLVED");
    return e;
}

// Works in three steps: find what the sources raise now, join each with its management record,
// then add the records whose source has gone quiet. With recordResolutions set, a plain read also
// stores the time those were resolved; manage passes false for the reading after its own change.
Derived derive(Scope& s, bool recordResolutions) {
    declareManagement(s.docs);
    const long long now = nowEpochMs();
    std::vector<Json> found;
    // Only referrals waiting on an answer or a review can be overdue.
    for (const char* status : {"SENT", "RESULT_PENDING"}) {
        CentralQuery q;
        q.where["status"] = status;
        for (const auto& d : listAll(s.docs, s.org, kReferrals, q))
            referralExceptions(d, now, found);
    }
    // The licence exceptions come from the complete compliance items, so the two lists agree on
    // who has a lapsed licence.
    licenceExceptions(complianceItems(s), found);
    financeExceptions(s, found);
    Derived out;
    for (auto& m : listAll(s.docs, s.org, kExceptionManagement))
        out.managed.emplace(text(m.body, "key"), std::move(m));
    // The keys raised now. A management record whose key isn't among them has been resolved at its
    // source.
    std::set<std::string> live;
    for (auto& e : found) {
        const std::string key = text(e, "key");
        live.insert(key);
        auto it = out.managed.find(key);
        out.rows.push_back(
            withManagement(std::move(e), it == out.managed.end() ? nullptr : &it->second));
    }
    std::vector<CentralChange> resolutions;
    for (auto& [key, m] : out.managed) {
        if (live.count(key))
            continue;
        // resolvedAt is written once: a record that already has it is left alone, so later reads
        // neither move the time nor add a second RESOLVED entry to the history.
        if (recordResolutions && m.body.value("resolvedAt", Json(nullptr)).is_null()) {
            m.body["resolvedAt"] = nowIso();
            m.body["history"].push_back({{"at", m.body["resolvedAt"]},
                                         {"event", "RESOLVED"},
                                         {"actor", nullptr},
                                         {"detail", "Resolved at the source."}});
            // The version read goes along with the change, so that it is tied to the record as it
            // was seen here.
            resolutions.push_back(
                {CentralChange::Kind::Put, kExceptionManagement, m.id, m.body, m.version});
        }
        // The source no longer describes this exception, so the row is rebuilt from the snapshot
        // manage stored at the last action. The key and active flag are set afresh, the flag
        // because it is left out of the snapshot.
        Json e = m.body.value("snapshot", Json::object());
        e["key"] = key;
        e["active"] = false;
        out.rows.push_back(withManagement(std::move(e), &m));
    }
    if (!resolutions.empty()) {
        // Another reader may have recorded the same resolution first; theirs stands.
        try {
            // The stored documents replace those read earlier, so that callers see their new
            // versions. The rows need no change, as they were built from bodies that already
            // carried the resolution.
            for (auto& w : s.docs.apply(s.org, resolutions))
                out.managed[text(w.body, "key")] = w;
        } catch (const HttpError&) {
        }
    }
    // Highest priority first and, within it, the one that has lasted longest. attentionSummary
    // orders its first rows by the same rule, so the two must change together.
    std::stable_sort(out.rows.begin(), out.rows.end(), [](const Json& a, const Json& b) {
        const int x = priorityRank(text(a, "priority")), y = priorityRank(text(b, "priority"));
        if (x != y)
            return x < y;
        return text(a, "since") < text(b, "since");
    });
    return out;
}

bool unresolved(const Json& e) {
    // Acknowledged and assigned exceptions still count as unresolved; only dismissal or resolution
    // at the source takes one off.
    return e.value("active", false) && text(e, "managementStatus") != "DISMISSED";
}

Json rowOf(const Json& e) {
    Json r = e;
    // The list's rows leave out the history and the other longer fields; the route for one
    // exception returns them, as exceptionDetail does not pass through here.
    r.erase("history");
    r.erase("detail");
    r.erase("link");
    r.erase("assigneeUserId");
    return r;
}

Json attentionCounts(const std::vector<Json>& rows) {
    long long total = 0, escalated = 0, unacknowledged = 0;
    Json byPriority = Json::object();
    // Each priority starts at 0 so that it appears in the answer even without exceptions.
    for (const auto& p : priorities())
        byPriority[p] = 0;
    for (const auto& e : rows) {
        if (!unresolved(e))
            continue;
        ++total;
        // The comparison adds 1 or 0. For one open row, one acknowledged and escalated row and one
        // dismissed row, total is 2, escalated 1 and unacknowledged 1.
        escalated += text(e, "escalation") == "ESCALATED";
        unacknowledged += text(e, "managementStatus") == "OPEN";
        const std::string p = text(e, "priority");
        // A priority outside the known three still counts in the total but under no priority.
        if (byPriority.contains(p))
            byPriority[p] = byPriority[p].get<long long>() + 1;
    }
    return {{"total", total},
            {"escalated", escalated},
            {"unacknowledged", unacknowledged},
            {"byPriority", byPriority}};
}

Json exceptionsList(Request& req) {
    Scope s = scope(req, Need::Read);
    std::string status = wordOf(req, "status", managementStatuses());
    // Asking for no status gives the exceptions still to be dealt with, not all of them; ALL has
    // to be asked for by name.
    if (status.empty())
        status = "UNRESOLVED";
    const std::string priority = wordOf(req, "priority", priorities());
    // The type isn't checked against a list, because finance codes are passed on as types and the
    // source decides what they are. An unknown type gives an empty page instead of a refusal.
    const std::string type = trim(req.queryValue("type").value_or(""));
    const std::string esc = trim(req.queryValue("escalated").value_or(""));
    if (!esc.empty() && esc != "1" && esc != "0")
        throw refused("The escalated filter is 1 or 0.", "INVALID_FILTER");
    const Derived d = derive(s, true);
    std::vector<Json> shown;
    for (const auto& e : d.rows) {
        const std::string ms = text(e, "managementStatus");
        // UNRESOLVED covers OPEN, ACKNOWLEDGED and ASSIGNED together, so it goes through
        // unresolved; the other words are compared with the row's own status.
        const bool statusOk =
            status == "ALL" || (status == "UNRESOLVED" ? unresolved(e) : ms == status);
        if (statusOk && (priority.empty() || text(e, "priority") == priority) &&
            (type.empty() || text(e, "type") == type) &&
            (esc != "1" || text(e, "escalation") == "ESCALATED"))
            shown.push_back(rowOf(e));
    }
    Json out = pageOf(req, shown);
    // Counted from all the derived rows, so the filters and the page leave these figures
    // unchanged.
    out["counts"] = attentionCounts(d.rows);
    return out;
}

Json findException(const Derived& d, const std::string& key) {
    // Rows for resolved exceptions are searched as well, so one that was managed can still be
    // opened after its source stopped raising it. One that nobody managed has no record and is not
    // found once it is gone.
    for (const auto& e : d.rows)
        if (text(e, "key") == key)
            return e;
    throw HttpError::notFound("The exception was not found; it may have been resolved.");
}

Json exceptionDetail(Request& req) {
    Scope s = scope(req, Need::Read);
    return findException(derive(s, true), req.param("key"));
}

std::vector<people::User> managersOf(Request& req) {
    std::vector<people::User> out;
    req.clinic().db.read([&](Conn& c) {
        // The role test is the one manage applies to its caller, so an exception can be assigned
        // only to someone who could act on it.
        for (auto& u : people::all(c))
            if (u.isActive && !u.deleted && canManage(u.role))
                out.push_back(u);
    });
    std::sort(out.begin(), out.end(), [](const people::User& a, const people::User& b) {
        // The id settles equal names, so two managers of the same name keep a fixed order from one
        // call to the next.
        return a.fullName != b.fullName ? a.fullName < b.fullName : a.id < b.id;
    });
    return out;
}

Json managers(Request& req) {
    // Called for its check of the caller; the scope it returns isn't needed.
    scope(req, Need::Read);
    Json rows = Json::array();
    for (const auto& u : managersOf(req))
        rows.push_back({{"id", u.id}, {"name", u.fullName}, {"role", u.role}});
    return {{"rows", rows}};
}

Json manage(Request& req, const std::string& key, const std::string& action, const Json& body) {
    static const std::set<std::string> actions = {"acknowledge", "escalate", "assign", "dismiss"};
    // The action is checked before anything else. This lets the last branch further down treat
    // whatever is left as a dismissal.
    if (!actions.count(action))
        throw HttpError::notFound("The exception has no action called " + action + ".");
    Scope s = scope(req, Need::Read);
    // Reading is enough to see the exceptions; acting on one also needs a managing role.
    if (!canManage(s.caller.role))
        throw HttpError::forbidden("Your role cannot manage the network's exceptions.");
    std::optional<std::string> reason, assignee;
    if (action == "dismiss") {
        reason = trim(textField(body, "reason").value_or(""));
        // The length is taken after trimming, so blanks around two letters do not make up the
        // three characters.
        if (reason->size() < 3)
            throw refused("Give a reason for dismissing (at least 3 characters).",
                          "REASON_REQUIRED");
    }
    people::User chosen;
    if (action == "assign") {
        assignee = trim(textField(body, "assigneeUserId").value_or(""));
        bool found = false;
        // The assignee is looked up in the list the managers route offers, so an empty id, a
        // deactivated user or one without a managing role is refused. The match is kept for its
        // name, which is stored with the id.
        for (const auto& u : managersOf(req))
            if (u.id == *assignee) {
                chosen = u;
                found = true;
            }
        if (!found)
            throw refused("Choose one of the managers to assign the exception to.",
                          "INVALID_ASSIGNEE");
    }
    // Derived afresh, so the checks below rest on what the sources raise now and not on what the
    // caller's screen last showed.
    const Derived d = derive(s, true);
    const Json e = findException(d, key);
    if (!e.value("active", false))
        throw wrongStep("The exception was resolved at its source.", "RESOLVED_AT_SOURCE");
    const std::string status = text(e, "managementStatus");
    // Dismissal is final for the actions: none of the four is accepted on an exception with this
    // status.
    if (status == "DISMISSED")
        throw wrongStep("The exception was dismissed.", "DISMISSED");
    auto it = d.managed.find(key);
    // A first action starts from an empty record, and a later one from a copy of the stored body,
    // which keeps the history and any field this action does not touch.
    Json m = it == d.managed.end() ? Json{{"key", key},
                                          {"status", "OPEN"},
                                          {"escalation", nullptr},
                                          {"history", Json::array()}}
                                   : it->second.body;
    // 0 goes with a record that does not exist yet; otherwise it is the version the decision was
    // based on, handed to put with the change.
    const long long version = it == d.managed.end() ? 0 : it->second.version;
    // The actor's name is stored as it is now, with the email where there is no name. The event
    // and detail are filled in by the branch taken below.
    Json entry = {{"at", nowIso()},
                  {"event", nullptr},
                  {"actor", s.caller.name.empty() ? Json(s.caller.email) : Json(s.caller.name)},
                  {"actorUserId", s.caller.userId},
                  {"detail", nullptr}};
    if (action == "acknowledge") {
        // Acknowledging works from OPEN alone, so an exception that is already assigned is refused
        // as well.
        if (status != "OPEN")
            throw wrongStep("The exception was acknowledged already.", "ALREADY_ACKNOWLEDGED");
        m["status"] = "ACKNOWLEDGED";
        entry["event"] = "ACKNOWLEDGED";
    } else if (action == "escalate") {
        // Escalation is kept apart from the status: an escalated exception can still be open,
        // acknowledged or assigned, and a later action leaves it escalated.
        if (text(e, "escalation") == "ESCALATED")
            throw wrongStep("The exception was escalated already.", "ALREADY_ESCALATED");
        m["escalation"] = "ESCALATED";
        entry["event"] = "ESCALATED";
    } else if (action == "assign") {
        // Allowed from any status that gets this far, so an assigned exception can be handed to
        // someone else. The new name replaces the old one, and the history keeps both assignments.
        m["status"] = "ASSIGNED";
        m["assigneeUserId"] = chosen.id;
        m["assigneeName"] = chosen.fullName;
        entry["event"] = "ASSIGNED";
        entry["detail"] = "To " + chosen.fullName;
    } else {
        m["status"] = "DISMISSED";
        m["dismissReason"] = *reason;
        entry["event"] = "DISMISSED";
        entry["detail"] = *reason;
    }
    m["history"].push_back(entry);
    // What the exception was, so it can still be shown once its source no longer raises it.
    Json snap = e;
    // The fields withManagement and derive set are taken out: they change with the record, and
    // copies in the snapshot would go stale. The history above all would otherwise be stored again
    // inside itself.
    for (const char* k : {"history", "escalation", "assigneeUserId", "assigneeName",
                          "managementStatus", "resolvedAt", "active"})
        snap.erase(k);
    m["snapshot"] = snap;
    // The exception is active here, so an earlier resolution no longer holds. Clearing it lets
    // derive record the next one, which it does only where this is null.
    m["resolvedAt"] = nullptr;
    put(s.docs, s.org, kExceptionManagement,
        it == d.managed.end() ? managementId(key) : it->second.id, m, version);
    // Derived again after the write, so the caller gets the exception as it is now stored, with
    // its new status and history.
    return findException(derive(s, false), key);
}

Json manageByPath(Request& req) {
    return manage(req, req.param("key"), req.param("action"), req.jsonObject());
}

Json manageByBody(Request& req) {
    const Json body = req.jsonObject();
    // Keys contain slashes, such as RESPONSE_OVERDUE/ followed by an id. Sent in the body they
    // need no escaping, as they would as one part of a path.
    const std::string key = trim(textField(body, "key").value_or(""));
    const std::string action = trim(textField(body, "action").value_or(""));
    if (key.empty() || action.empty())
        throw refused("Name the exception's key and the action.", "VALIDATION");
    return manage(req, key, action, body);
}

} // namespace

// The same counts and first rows as the exception list's, with the referrals' exceptions found
// in the kept figures' waiting times: those nobody has managed are only counted, and only the
// referrals of the first rows are read.
Json attentionSummary(Scope& s, const figures::Kept* read) {
    declareManagement(s.docs);
    const long long now = nowEpochMs();
    std::map<std::string, CentralDocument> managed;
    for (auto& m : listAll(s.docs, s.org, kExceptionManagement))
        managed.emplace(text(m.body, "key"), std::move(m));
    // Joins a row with its record by key, as derive does. The row needs its key before it is
    // passed in.
    const auto managedAs = [&managed](Json e) {
        auto it = managed.find(text(e, "key"));
        return withManagement(std::move(e), it == managed.end() ? nullptr : &it->second);
    };
    // What the first rows are chosen from: rank, then since (none first), then in the order the
    // list derives them (unanswered referrals, unreviewed results, by id; then the others).
    struct Candidate {
        int rank;
        long long since;
        int group; // 0 unanswered, 1 unreviewed, 2 the others
        std::string key, referralId;
        std::size_t row; // in rows, when the row is made already
    };
    std::vector<Candidate> candidates;
    std::vector<Json> rows; // the managed referral exceptions and all the others
    long long plain = 0;    // the referral exceptions nobody has managed: open, unacknowledged
    std::map<std::string, long long> plainBy;
    // The figures the caller read already serve, else they are read here.
    std::optional<figures::Kept> own;
    // The optional stays empty when the caller's figures are used, so they aren't read twice. When
    // they are read here, it keeps them alive for the walk over the rows below.
    const figures::Kept& kept = read ? *read : own.emplace(s.docs, s.org);
    // The bounds restate the test in referralExceptions. A wait longer than the target means a
    // since below now minus the target, hence the 1 taken off the upper end, and the lower end of
    // 1 leaves out unknown times.
    kept.rows(figures::Waiting, 1, now - kReviewTargetHours * 3600LL * 1000 - 1,
              [&](const figures::Row& r) {
                  // The figures cover other waiting statuses too; those raise no overdue exception
                  // and are passed over.
                  const bool sent = r.cell->status == "SENT";
                  if (!sent && r.cell->status != "RESULT_PENDING")
                      return true;
                  const bool urgent = r.cell->urgency == "URGENT" || r.cell->urgency == "EMERGENCY";
                  const std::string priority = urgent ? "CRITICAL" : "HIGH";
                  // Must match the key referralExceptions builds, as it is used to find the
                  // management record here and to pick the right exception when the referral is
                  // read below.
                  std::string key = (sent ? "RESPONSE_OVERDUE/" : "REVIEW_OVERDUE/") + r.id;
                  // Without a record the exception is bound to be open and not escalated, so
                  // adding to two counters is enough. SIZE_MAX marks that no row was made for it.
                  if (!managed.count(key)) {
                      ++plain;
                      ++plainBy[priority];
                      candidates.push_back(
                          {priorityRank(priority), r.ms, sent ? 0 : 1, key, r.id, SIZE_MAX});
                      return true;
                  }
                  // Holds just what the counts and the ordering need. It has no title, and that is
                  // how the loop over the first rows knows the referral must still be read.
                  rows.push_back(managedAs({{"key", key},
                                            {"priority", priority},
                                            {"since", isoFromEpochMs(r.ms)},
                                            {"referralId", r.id},
                                            {"active", true}}));
                  // A dismissed exception stays in rows, where attentionCounts skips it, but can't
                  // take one of the first places.
                  if (unresolved(rows.back()))
                      candidates.push_back(
                          {priorityRank(priority), r.ms, sent ? 0 : 1, key, r.id, rows.size() - 1});
                  return true;
              });
    std::vector<Json> found;
    licenceExceptions(complianceItems(s), found);
    financeExceptions(s, found);
    for (auto& e : found) {
        rows.push_back(managedAs(std::move(e)));
        const Json& row = rows.back();
        if (unresolved(row))
            candidates.push_back({priorityRank(text(row, "priority")),
                                  parseIso(text(row, "since")).value_or(0), 2, text(row, "key"), "",
                                  rows.size() - 1});
    }
    // Five at the most, and fewer when fewer exceptions are unresolved.
    const std::size_t first = std::min<std::size_t>(5, candidates.size());
    // Orders the first places only, as the rest of the candidates are never shown. With 2000
    // overdue referrals, five are put in order and at most five are read.
    std::partial_sort(candidates.begin(), candidates.begin() + first, candidates.end(),
                      [](const Candidate& a, const Candidate& b) {
                          // Rank decides first and the earlier time second. The later comparisons
                          // settle ties, so that partial_sort, which isn't stable, still gives the
                          // order the list's stable sort would.
                          if (a.rank != b.rank || a.since != b.since)
                              return a.rank != b.rank ? a.rank < b.rank : a.since < b.since;
                          if (a.group != b.group)
                              return a.group < b.group;
                          return a.group < 2 ? a.referralId < b.referralId : a.row < b.row;
                      });
    Json top = Json::array();
    for (std::size_t i = 0; i < first; ++i) {
        const Candidate& c = candidates[i];
        // A row with a title is complete and is shown as it is; the others go through
        // referralExceptions for their title, reference and provider.
        if (c.row != SIZE_MAX && rows[c.row].contains("title")) {
            top.push_back(rowOf(rows[c.row]));
            continue;
        }
        if (const auto d = s.docs.get(s.org, kReferrals, c.referralId)) {
            std::vector<Json> full;
            referralExceptions(*d, now, full);
            // The key is compared because the record may have moved on since the figures were
            // read, for instance from SENT to RESULT_PENDING. A referral that is gone or no longer
            // overdue adds no row, so fewer than five can be shown.
            for (auto& f : full)
                if (text(f, "key") == c.key)
                    top.push_back(rowOf(managedAs(std::move(f))));
        }
    }
    Json counts = attentionCounts(rows);
    // rows does not include the exceptions nobody has managed, so they are added here. With 2
    // unresolved in rows and 10 unmanaged, the total is 12. The escalated count needs nothing
    // added, as escalating creates a record.
    counts["total"] = counts["total"].get<long long>() + plain;
    counts["unacknowledged"] = counts["unacknowledged"].get<long long>() + plain;
    for (const auto& [p, n] : plainBy)
        if (counts["byPriority"].contains(p))
            counts["byPriority"][p] = counts["byPriority"][p].get<long long>() + n;
    return {{"counts", counts}, {"top", top}};
}

void setFinanceExceptionSource(FinanceExceptionSource source) {
    // Uses the same lock as the copy in financeExceptions, so a request already running finishes
    // with the source it took. A new source replaces the earlier one, and an empty one switches
    // the finance exceptions off.
    std::lock_guard<std::mutex> lock(financeMutex());
    financeSource() = std::move(source);
}

namespace {

class NetworkCommandSectionsModule : public Module {
public:
    std::string name() const override { return "network-command-sections"; }

    void routes(Router& r, ServiceContext& service) override {
        // The collections are declared while the routes are set up, before a request can reach the
        // handlers that read them.
        declareCollections(service);
        declareManagement(Central::of(service).documents());
        const RouteAccess user = RouteAccess::user();
        const std::string base = "/api/network/command";
        r.get(base + "/compliance", user, [](Request& q) { return Response(complianceList(q)); });
        r.get(base + "/exceptions", user, [](Request& q) { return Response(exceptionsList(q)); });
        // Takes the key and action in the body; the route with both in the path further down ends
        // in the same manage, so the two follow the same rules.
        r.post(base + "/exceptions", user, [](Request& q) { return Response(manageByBody(q)); });
        r.get(base + "/exceptions/:key", user,
              [](Request& q) { return Response(exceptionDetail(q)); });
        r.post(base + "/exceptions/:key/:action", user,
               [](Request& q) { return Response(manageByPath(q)); });
        r.get(base + "/managers", user, [](Request& q) { return Response(managers(q)); });
        sectionRoutes(r);
    }
};

} // namespace
} // namespace svc::network::command

VELMORA_SERVICE_MODULE(svc::network::command::NetworkCommandSectionsModule)
