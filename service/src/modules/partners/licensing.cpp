// Licence and credential monitoring of the network's practitioners: counts and rows by expiry,
// the licence check that expires practitioners whose credentials lapsed, reminders by mail,
// the eligibility policy, and the future bookings of practitioners who are no longer eligible
// with their resolution (reassign, leave pending, cancel).
#include "modules/partners/licensing.h"
#include "access/roles_matrix.h"
#include "core/json_text.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/configuration/mail_outbox.h"
#include "modules/partners/contracts.h"
#include "modules/partners/kept_summary.h"
#include "modules/partners/network_common.h"
#include "modules/partners/partners.h"
#include "modules/partners/partners_labels.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace svc::partners {
namespace {

using network::Need;
using network::Scope;

// Written with 24LL so the arithmetic stays in long long: the benchmark route multiplies it by up
// to 400 days, 34,560,000,000 ms, which no longer fits in 32 bits.
constexpr long long kDayMs = 24LL * 3600 * 1000;

// The order here is the order of a practitioner's rows, since standingsOf walks this list rather
// than the stored credentials. A credential of a type that is not listed gets no standing and so
// no row or count.
const std::vector<std::string>& credentialTypes() {
    static const std::vector<std::string> t = {
        "PROFESSIONAL_REGISTRATION",  "ANNUAL_PRACTISING_LICENCE",
        "SPECIALIST_REGISTRATION",    "DEGREE",
        "POSTGRADUATE_QUALIFICATION", "IDENTIFICATION",
        "PROFESSIONAL_INDEMNITY",     "OTHER"};
    return t;
}
// The network's eligibility rule needs these two (network_practitioners.cpp).
const std::vector<std::string>& requiredTypes() {
    static const std::vector<std::string> t = {"PROFESSIONAL_REGISTRATION",
                                               "ANNUAL_PRACTISING_LICENCE"};
    return t;
}
// What the status filter accepts. The first four are the states standingsOf gives; RENEWAL_PENDING
// is no state of its own there but is matched against the pending flag, which can go with any of
// the others.
const std::vector<std::string>& states() {
    static const std::vector<std::string> s = {"VALID", "EXPIRING", "EXPIRED", "MISSING",
                                               "RENEWAL_PENDING"};
    return s;
}
// A credential ending within this many days is EXPIRING.
constexpr long long kExpiringDays = 60;

// The 1 is the layout of what keptCredential writes. Raise it whenever that array changes:
// documents kept under another number are then counted again, where otherwise old items would be
// read by the new positions.
const KeptSummary& credentialSummary() {
    static const KeptSummary s{licensing::kLicensing, 1};
    return s;
}

// A credential as the summary keeps it: [id, credentialType, verificationStatus, expiryDate].
Json keptCredential(const std::string& id, const Json& body) {
    // Items are read back by position in credentialsByPractitioner, which skips one that is not
    // four long, so a member added or moved here has to be changed there too. A credential without
    // an end is kept as an empty string and becomes null again on reading.
    return Json::array({id, text(body, "credentialType"), text(body, "verificationStatus"),
                        text(body, "expiryDate")});
}

// The entries of the practitioners whose credentials the batch writes: what the store holds
// with the batch's writes over it, by id.
SummaryEntries entriesWith(CentralDocuments& docs, const std::string& org,
                           const std::vector<CentralChange>& changes) {
    // The inner map is keyed by credential id, so a write in the batch replaces the stored
    // credential instead of standing beside it, and the finished list comes out in id order.
    std::map<std::string, std::map<std::string, Json>> byPractitioner;
    // This pass only creates an empty slot per practitioner, so the store is asked once for each
    // of them however many of their credentials the batch writes.
    for (const auto& ch : changes)
        if (ch.collection == network::kCredentials && ch.kind == CentralChange::Kind::Put)
            byPractitioner[text(ch.body, "practitionerId")];
    // The stored credentials go in first and the batch over them. With c1 and c2 stored and a
    // batch writing c2 and c3, the result is the old c1, the new c2 and c3. The full list is
    // needed because keepEntries replaces a practitioner's entry as a whole; the written ones
    // alone would drop c1.
    for (auto& [who, creds] : byPractitioner) {
        CentralQuery q;
        q.where["practitionerId"] = who;
        for (const auto& c : network::listAll(docs, org, network::kCredentials, q))
            creds[c.id] = keptCredential(c.id, c.body);
        for (const auto& ch : changes)
            if (ch.collection == network::kCredentials && ch.kind == CentralChange::Kind::Put &&
                text(ch.body, "practitionerId") == who)
                creds[ch.id] = keptCredential(ch.id, ch.body);
    }
    SummaryEntries out;
    for (const auto& [who, creds] : byPractitioner) {
        Json list = Json::array();
        for (const auto& [_, c] : creds)
            list.push_back(c);
        out[who] = std::move(list);
    }
    return out;
}

// Applies a batch of credential writes (each with its id) with the summary's entries.
std::vector<CentralDocument> applyCredentials(CentralDocuments& docs, const std::string& org,
                                              const std::vector<CentralChange>& changes) {
    // applyKept may call this again after a conflict on the summary, so the stored credentials are
    // reread on each attempt. The batch is returned as a fresh copy because keepEntries appends
    // the summary's documents to it; reusing one vector would pile up those of the failed attempt.
    return applyKept(docs, org, credentialSummary(), [&](SummaryEntries& entries) {
        entries = entriesWith(docs, org, changes);
        return changes;
    });
}

// Every practitioner's kept credentials, counted from the records when missing.
std::shared_ptr<const SummaryEntries> keptCredentials(CentralDocuments& docs,
                                                      const std::string& org) {
    // The lambda runs only when the kept documents are missing, incomplete or of another layout. A
    // practitioner without credentials gets no entry, which practitioners() reads as an empty
    // list.
    return keptEntries(docs, org, credentialSummary(), [&] {
        SummaryEntries out;
        for (const auto& c : network::listAll(docs, org, network::kCredentials)) {
            // Looking up a new practitioner leaves a null here, which is turned into an array
            // before the first credential is added.
            Json& list = out[text(c.body, "practitionerId")];
            if (!list.is_array())
                list = Json::array();
            list.push_back(keptCredential(c.id, c.body));
        }
        return out;
    });
}

using Credentials = std::vector<CentralDocument>;
using CredentialsByPractitioner = std::map<std::string, std::shared_ptr<const Credentials>>;

// Each practitioner's credentials as the summary keeps them (what the rows and the eligibility
// read), made once per set of kept entries.
std::shared_ptr<const CredentialsByPractitioner> credentialsByPractitioner(CentralDocuments& docs,
                                                                           const std::string& org) {
    // The cache holds one converted set per organisation and is shared by all requests, hence the
    // mutex. Keeping the source entries beside the result also keeps them alive, so their address
    // cannot be reused by a newer set and be mistaken for the old one.
    static std::mutex m;
    static std::map<std::string, std::pair<std::shared_ptr<const SummaryEntries>,
                                           std::shared_ptr<const CredentialsByPractitioner>>>
        last;
    // The store is read outside the lock, so a slow read for one organisation does not hold up the
    // others. Two requests may then convert the same entries at once; both results are complete
    // and the later one stays in the cache.
    const auto kept = keptCredentials(docs, org);
    {
        std::lock_guard<std::mutex> lock(m);
        // Comparing pointers is enough: keptEntries hands out the same object while its stamp
        // holds and a new one after a change, and the entries are const. A set that was just
        // counted is not in its cache yet, so the next read gives another pointer and converts
        // once more.
        if (auto it = last.find(org); it != last.end() && it->second.first == kept)
            return it->second.second;
    }
    auto out = std::make_shared<CredentialsByPractitioner>();
    for (const auto& [who, list] : *kept) {
        // These documents carry just the three members the rows and the eligibility rule read, and
        // a version of 0. They are for reading; a write needs the credential's own record.
        auto mine = std::make_shared<Credentials>();
        for (const auto& c : list) {
            if (!c.is_array() || c.size() != 4)
                continue;
            const std::string id = c[0].is_string() ? c[0].get<std::string>() : std::string();
            const std::string expiry = c[3].is_string() ? c[3].get<std::string>() : std::string();
            // The rows' credentialId has always been empty: the stored bodies carry no id.
            mine->push_back({id,
                             {{"credentialType", c[1]},
                              {"verificationStatus", c[2]},
                              {"expiryDate", expiry.empty() ? Json() : Json(expiry)}},
                             0,
                             {}});
        }
        (*out)[who] = std::move(mine);
    }
    // Replaces the organisation's previous set. Requests still working with that one hold their
    // own shared pointers, so it lives until they finish.
    std::lock_guard<std::mutex> lock(m);
    last[org] = {kept, out};
    return out;
}

// What one read of the organisation's practitioners gives: each with their credentials, their
// contracts and their eligibility.
struct Practitioner {
    // Body and version as listed, so runCheck can write the practitioner back on the condition
    // that nobody changed them since.
    CentralDocument doc;
    // Shared with the cache, or the common empty list, and never null: standingsOf dereferences it
    // without a check, and its standings point into it.
    std::shared_ptr<const Credentials> credentials;
    // Holds status and reasons. In practitioners() a missing contract is added to what the
    // credentials give; notify fills it from the credentials alone.
    Json eligibility;
};

// Joins practitioners, kept credentials and, when the policy asks for them, contracts, reading
// each collection as a whole rather than once per practitioner. TERMINATED and REJECTED ones are
// left out, and affected() relies on that: an id it cannot find here but can find in the store is
// someone who has left. SUSPENDED and EXPIRED ones stay in.
std::vector<Practitioner> practitioners(const Scope& s) {
    static const auto none = std::make_shared<const Credentials>();
    const auto creds = credentialsByPractitioner(s.docs, s.org);
    const bool required = contracts::contractRequired(s.docs, s.org);
    // Filled only when a contract is required, which spares the other organisations the read. A
    // practitioner without contracts is given an empty list by the lookup below.
    std::map<std::string, std::vector<Json>> held;
    if (required)
        for (const auto& c : network::listAll(s.docs, s.org, contracts::kContracts))
            held[text(c.body, "practitionerId")].push_back(contracts::present(c));
    std::vector<Practitioner> out;
    for (auto& p : network::listAll(s.docs, s.org, network::kPractitioners)) {
        const std::string status = text(p.body, "networkStatus");
        if (status == "TERMINATED" || status == "REJECTED")
            continue;
        // Has to come before the next line, which moves p away; from there on the id is read from
        // one.doc.
        auto mine = creds->find(p.id);
        Practitioner one{std::move(p), mine == creds->end() ? none : mine->second, Json()};
        one.eligibility = network::credentialEligibility(*one.credentials);
        // A missing contract adds its reason to those of the credentials and overrides an ELIGIBLE
        // status, so valid credentials alone do not suffice while the policy requires a contract.
        if (required)
            if (auto reason = contracts::missingContract(held[one.doc.id])) {
                one.eligibility["reasons"].push_back(*reason);
                one.eligibility["status"] = "INELIGIBLE";
            }
        out.push_back(std::move(one));
    }
    // By name, each lowered once.
    std::vector<std::pair<std::string, std::size_t>> order;
    // Indexes are sorted instead of the practitioners themselves, which would be moved around with
    // their whole bodies. Equal names fall back to the id, so the order is the same on every read.
    for (std::size_t i = 0; i < out.size(); ++i)
        order.emplace_back(lower(text(out[i].doc.body, "legalName")), i);
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : out[a.second].doc.id < out[b.second].doc.id;
    });
    // The moves wait until the sort is over because its comparison still reads ids from out. Each
    // index occurs once, so nothing is moved from twice.
    std::vector<Practitioner> sorted;
    sorted.reserve(out.size());
    for (const auto& [_, i] : order)
        sorted.push_back(std::move(out[i]));
    return sorted;
}

// What one credential type of a practitioner stands at: the verified document that lasts
// longest, its days left and its state.
struct Standing {
    // Points into the static list of credentialTypes(), while best points into the practitioner's
    // credentials: a Standing must not outlive the Practitioner it was made from.
    const std::string* type = nullptr;
    bool required = false, pending = false;
    const Json* best = nullptr;
    std::string state;
    // Empty when there is no verified document or it has no end. 0 means it ends today, and a
    // negative number says how many days ago it ended.
    std::optional<long long> left;
};

// One standing per credential type the practitioner needs or holds.
std::vector<Standing> standingsOf(const Practitioner& p, long long today) {
    // For each known type, looks through the practitioner's credentials for the verified one that
    // lasts longest and derives the state from its end. Pending documents are noted on the way but
    // do not count as held.
    std::vector<Standing> out;
    for (const auto& type : credentialTypes()) {
        Standing st;
        st.type = &type;
        for (const auto& c : *p.credentials) {
            if (textOf(c.body, "credentialType") != type)
                continue;
            const std::string_view v = textOf(c.body, "verificationStatus");
            // Noted before the unverified ones are skipped, so a renewal waiting for verification
            // shows up beside the state of the current document. A required type with only a
            // pending document is MISSING with pending set.
            st.pending = st.pending || v == "PENDING";
            if (v != "VERIFIED")
                continue;
            const std::string_view e = textOf(c.body, "expiryDate");
            const std::string_view b =
                st.best ? textOf(*st.best, "expiryDate") : textOf(c.body, "");
            // A document without an end outlasts any dated one, and dates compare as text because
            // they are written year first. Given ends of 2025-01-31, 2026-01-31 and none, best
            // moves to the second and then to the undated one, after which b is empty and nothing
            // replaces it. Equal dates keep the first found.
            if (!st.best || (!b.empty() && (e.empty() || e > b)))
                st.best = &c.body;
        }
        st.required = among(requiredTypes(), type);
        // An optional type without a verified document gives no standing, even if one is pending;
        // a required type goes on and becomes MISSING.
        if (!st.best && !st.required)
            continue;
        if (!st.best) {
            st.state = "MISSING";
        } else if (const std::string expiry = text(*st.best, "expiryDate"); expiry.empty()) {
            // Without an end it cannot lapse, so left stays empty and the expiry windows pass it
            // over.
            st.state = "VALID";
        } else {
            // The last day still counts as held. Ended yesterday gives -1 and EXPIRED, ending
            // today gives 0 and EXPIRING, 60 days is still EXPIRING and 61 is VALID.
            st.left = dayNumber(expiry) - today;
            st.state =
                *st.left < 0 ? "EXPIRED" : (*st.left <= kExpiringDays ? "EXPIRING" : "VALID");
        }
        out.push_back(std::move(st));
    }
    return out;
}

// The row of one standing, as the table shows it.
Json rowOf(const Practitioner& p, const Standing& st) {
    // The mail's rows come from here and the table's from appendRow, so a member or condition
    // changed in one has to be changed in the other.
    Json row = {{"practitionerId", p.doc.id},
                {"practitionerName", p.doc.body.value("legalName", Json(""))},
                {"specialty", p.doc.body.value("specialty", Json())},
                {"credentialType", *st.type},
                {"required", st.required},
                {"renewalPending", st.pending},
                {"eligibilityStatus", p.eligibility["status"]}};
    // A MISSING row has none of these members. An undated document gives expiryDate as null and no
    // daysRemaining, so a reader can tell the two cases apart.
    if (st.best) {
        const std::string expiry = text(*st.best, "expiryDate");
        row["credentialId"] = st.best->value("id", Json());
        row["expiryDate"] = expiry.empty() ? Json() : Json(expiry);
        if (st.left)
            row["daysRemaining"] = *st.left;
    }
    row["state"] = st.state;
    return row;
}

// The same row written straight into the reply's text (the whole table can be 10,000 rows).
void appendRow(std::string& out, const Practitioner& p, const Standing& st) {
    // Writes the comma, the key and the colon. Only the opening member passes first; a second one
    // doing so would run into its predecessor without a comma.
    auto member = [&out](const char* key, bool first = false) {
        if (!first)
            out += ',';
        appendJsonString(out, key);
        out += ':';
    };
    // The fallback stands in for an absent member only; a stored null is written as null, just as
    // value() does it in rowOf.
    auto value = [&out](const Json& body, const char* key, const Json& fallback) {
        auto it = body.find(key);
        appendJson(out, it == body.end() ? fallback : *it);
    };
    out += '{';
    member("practitionerId", true);
    appendJsonString(out, p.doc.id);
    member("practitionerName");
    value(p.doc.body, "legalName", Json(""));
    member("specialty");
    value(p.doc.body, "specialty", Json());
    member("credentialType");
    appendJsonString(out, *st.type);
    member("required");
    out += st.required ? "true" : "false";
    member("renewalPending");
    out += st.pending ? "true" : "false";
    member("eligibilityStatus");
    value(p.eligibility, "status", Json());
    // Follows the same conditions as rowOf: nothing for a missing document, a null expiryDate for
    // an undated one, and daysRemaining only where left is set.
    if (st.best) {
        const std::string expiry = text(*st.best, "expiryDate");
        member("credentialId");
        value(*st.best, "id", Json());
        member("expiryDate");
        if (expiry.empty())
            out += "null";
        else
            appendJsonString(out, expiry);
        if (st.left) {
            member("daysRemaining");
            out += std::to_string(*st.left);
        }
    }
    member("state");
    appendJsonString(out, st.state);
    out += '}';
}

std::vector<Json> rowsOf(const Practitioner& p, const std::string& day) {
    std::vector<Json> rows;
    for (const auto& st : standingsOf(p, dayNumber(day)))
        rows.push_back(rowOf(p, st));
    return rows;
}

// The requirements come from requiredTypes() and are not stored; only contractRequired and
// lastCheckAt are read from the document. Before the first save there is none, which reads as no
// contract required and no check yet.
Json policyOf(CentralDocuments& docs, const std::string& org) {
    auto d = docs.get(org, contracts::kPractitionerPolicy, contracts::kPolicyId);
    Json reqs = Json::array();
    for (const auto& t : requiredTypes())
        reqs.push_back({{"credentialType", t}, {"active", true}, {"requiredForBooking", true}});
    return {{"requirements", reqs},
            {"contractRequired", d && d->body.value("contractRequired", false) == true},
            {"lastCheckAt", d ? d->body.value("lastCheckAt", Json()) : Json()}};
}

// Writes members of the policy document over what is stored.
void savePolicy(const Scope& s, const Json& members) {
    // The licence check and the policy form write different members of this one document, so each
    // save starts from the stored body; writing only its own members would wipe the other's. The
    // write carries the version read, or 0 for a first save, and a conflict is passed on to the
    // caller.
    auto d = s.docs.get(s.org, contracts::kPractitionerPolicy, contracts::kPolicyId);
    Json b = d ? d->body : Json::object();
    for (const auto& [k, v] : members.items())
        b[k] = v;
    network::put(s.docs, s.org, contracts::kPractitionerPolicy, contracts::kPolicyId, b,
                 d ? d->version : 0);
}

// Makes cards, specialties and rows in one pass over the practitioners. The filters narrow only
// the rows: the cards and the list of specialties describe the whole organisation whatever is
// chosen.
Response summary(Request& req) {
    Scope s = network::scope(req, Need::Read);
    // An absent parameter and a blank one both become empty, which means no filter.
    auto opt = [&](const char* k) { return trim(req.queryValue(k).value_or("")); };
    const std::string specialty = opt("specialty"), type = opt("credentialType"),
                      state = opt("status"), window = opt("expiryWindow");
    if (!type.empty() && !among(credentialTypes(), type))
        throw HttpError::badRequest("credentialType is not a credential type.", "INVALID_FILTER");
    if (!state.empty() && !among(states(), state))
        throw HttpError::badRequest("status is VALID, EXPIRING, EXPIRED, MISSING or "
                                    "RENEWAL_PENDING.",
                                    "INVALID_FILTER");
    if (!window.empty() && window != "7" && window != "14" && window != "30" && window != "60")
        throw HttpError::badRequest("expiryWindow is 7, 14, 30 or 60 days.", "INVALID_FILTER");
    // -1 stands for no window, so the row filter tests for 0 or more before applying it.
    const long long within = window.empty() ? -1 : wholeFromText(window).value_or(-1);
    // Taken once, so all rows and counts refer to the same day even when the request runs past
    // midnight.
    const std::string day = today();
    Json cards = Json::object();
    std::set<std::string> specialties;
    std::string rows = "[";
    long long counts[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // These values index counts, and names below must list the cards in the same order: In7 is 4,
    // and names[4] is expiring7. A new card needs a place in both and a larger array.
    enum { Eligible, In60, In30, In14, In7, Expired, Missing, Renewal };
    const long long todayNumber = dayNumber(day);
    for (const auto& p : practitioners(s)) {
        if (p.eligibility["status"] == "ELIGIBLE")
            ++counts[Eligible];
        const std::string own = text(p.doc.body, "specialty");
        if (!own.empty())
            specialties.insert(own);
        // From here on the counts are per credential type, not per practitioner: someone with two
        // lapsed documents of different types adds 2 to expired, but an eligible one adds just 1
        // to eligible.
        for (const auto& st : standingsOf(p, todayNumber)) {
            const long long left = st.left.value_or(-1);
            // The windows contain one another. With 10 days left a document counts under 60, 30
            // and 14 but not 7; one ending today counts under all four, and a lapsed one under
            // none.
            if (st.left)
                for (auto [n, key] : {std::pair{60, In60}, std::pair{30, In30}, std::pair{14, In14},
                                      std::pair{7, In7}})
                    if (left >= 0 && left <= n)
                        ++counts[key];
            if (st.state == "EXPIRED")
                ++counts[Expired];
            if (st.state == "MISSING")
                ++counts[Missing];
            // Separate from the state, so one standing can count both as expired and as waiting
            // for renewal.
            if (st.pending)
                ++counts[Renewal];
            // The filters start only after the counting above; moved ahead of it they would change
            // the cards as well.
            if (!specialty.empty() && own != specialty)
                continue;
            if (!type.empty() && *st.type != type)
                continue;
            // RENEWAL_PENDING is compared with the pending flag, so the rows it finds still show
            // their own state, such as EXPIRING or MISSING.
            if (!state.empty() && (state == "RENEWAL_PENDING" ? !st.pending : st.state != state))
                continue;
            // A window leaves out missing, undated and already lapsed documents. For 7, documents
            // with 0 to 7 days left pass.
            if (within >= 0 && (!st.left || left < 0 || left > within))
                continue;
            // The text starts as a single bracket, so a length above 1 means a row is already
            // there and a comma is due.
            if (rows.size() > 1)
                rows += ',';
            appendRow(rows, p, st);
        }
    }
    rows += ']';
    const char* names[8] = {"eligible",  "expiring60", "expiring30",      "expiring14",
                            "expiring7", "expired",    "missingRequired", "renewalPending"};
    for (int i = 0; i < 8; ++i)
        cards[names[i]] = counts[i];
    const Json rest = {
        {"specialties", Json(std::vector<std::string>(specialties.begin(), specialties.end()))},
        {"lastCheckAt", policyOf(s.docs, s.org)["lastCheckAt"]}};
    // The rows are already JSON text and are joined in as they are, so the large table is never
    // built as a Json value.
    return Response::rawJson(withMembers("{\"cards\":" + jsonText(cards) + "}",
                                         {{"rows", rows},
                                          {"specialties", jsonText(rest["specialties"])},
                                          {"lastCheckAt", jsonText(rest["lastCheckAt"])}}));
}

// Practitioners in the network whose credentials no longer hold become EXPIRED; the network's
// REINSTATE brings them back once they are eligible again.
Response runCheck(Request& req) {
    Scope s = network::scope(req, Need::Read);
    int checked = 0, expired = 0;
    // The list is complete before the first write, so the changes made in the loop do not affect
    // which practitioners it visits.
    for (const auto& p : practitioners(s)) {
        // Only ACTIVE practitioners are checked and counted; those with another status, SUSPENDED
        // for example, keep it.
        if (text(p.doc.body, "networkStatus") != "ACTIVE")
            continue;
        ++checked;
        // Worked out again from the credentials alone because p.eligibility may also be INELIGIBLE
        // for a missing contract, and that must not turn into an expired licence here.
        const Json e = network::credentialEligibility(*p.credentials);
        if (e["status"] == "ELIGIBLE")
            continue;
        std::string why;
        for (const auto& r : e["reasons"])
            why.append(why.empty() ? "" : " ").append(text(r, "message"));
        Json b = p.doc.body;
        b["networkStatus"] = "EXPIRED";
        b["updatedAt"] = nowIso();
        // A body without a usable history gets an empty one first, so the entry below can be
        // appended.
        if (!b.contains("statusHistory") || !b["statusHistory"].is_array())
            b["statusHistory"] = Json::array();
        b["statusHistory"].push_back({{"action", "LICENCE_CHECK"},
                                      {"fromStatus", "ACTIVE"},
                                      {"toStatus", "EXPIRED"},
                                      {"notes", why},
                                      {"at", nowIso()},
                                      {"byName", s.caller.name}});
        try {
            // Sent with the version from the listing, so a practitioner somebody edited since is
            // not overwritten. Such a one remains in checked but is not counted in expired.
            network::put(s.docs, s.org, network::kPractitioners, p.doc.id, b, p.doc.version);
            ++expired;
        } catch (const HttpError& err) {
            if (err.status != 409) // changed meanwhile: the next check decides again
                throw;
        }
    }
    // Saved even when nobody expired, and the same moment goes into the policy and the reply, so
    // the page shows what a later read will give.
    const std::string at = nowIso();
    savePolicy(s, {{"lastCheckAt", at}});
    return Response(Json{{"checked", checked}, {"expired", expired}, {"lastCheckAt", at}});
}

// Puts a reminder in the clinic's outbox that lists each credential type of one practitioner that
// is not VALID. The practitioner and credentials come from the central documents, the message goes
// into the clinic's own database.
Response notify(Request& req) {
    Scope s = network::scope(req, Need::Read);
    ClinicContext& clinic = req.clinic();
    const CentralDocument p = network::require(s.docs, s.org, network::kPractitioners,
                                               req.param("id"), "The practitioner was not found.");
    const std::string email = text(p.body, "email");
    if (email.empty())
        throw HttpError::conflict("The practitioner has no e-mail address.", "NO_EMAIL");
    std::vector<CentralDocument> creds;
    CentralQuery q;
    q.where["practitionerId"] = p.id;
    creds = network::listAll(s.docs, s.org, network::kCredentials, q);
    // Built by hand from this practitioner's credential records, which saves loading the whole
    // network. Contracts are not looked at, which does not matter here: the mail uses type, state
    // and end, not the eligibility.
    const Practitioner one{p, std::make_shared<const Credentials>(creds),
                           network::credentialEligibility(creds)};
    std::string lines;
    for (const auto& r : rowsOf(one, today())) {
        const std::string st = text(r, "state");
        if (st == "VALID")
            continue;
        std::string label = lower(text(r, "credentialType"));
        std::replace(label.begin(), label.end(), '_', ' ');
        // Gives lines such as "- annual practising licence: expired (2025-01-31)" or "-
        // professional registration: missing". The date is there for the other states because only
        // a dated document can become EXPIRING or EXPIRED.
        lines += "- " + label + ": " +
                 (st == "MISSING" ? std::string("missing")
                                  : lower(st) + " (" + text(r, "expiryDate") + ")") +
                 "\r\n";
    }
    if (lines.empty())
        lines = "- all your credentials are current.\r\n";
    const std::string body =
        "Dear " + text(p.body, "legalName") +
        ",\r\n\r\nThis is a reminder about your credentials with the "
        "healthcare network:\r\n" +
        lines + "\r\nPlease upload renewed documents through your network account.\r\n";
    // Only the reply depends on this. The message is queued either way and waits until a mail
    // server is set up.
    const bool configured = mail::configured(clinic);
    clinic.db.write([&](Tx& tx) {
        mail::queueMessage(clinic, tx, email, "Your credentials with the healthcare network", body);
    });
    return Response(
        Json{{"emailStatus", configured ? "QUEUED" : "NOT_CONFIGURED"},
             {"message", configured ? "The reminder is in the clinic's outbox."
                                    : "The reminder waits in the outbox until the clinic's mail "
                                      "server is set up."}});
}

// Changes whether a contract is needed for eligibility. practitioners() reads the setting on each
// call, so the next summary, affected list and reassignment choice already follow it.
Response putPolicy(Request& req) {
    Scope s = network::scope(req, Need::Read);
    if (!roles::isOrganisationAdmin(s.caller.role))
        throw HttpError::forbidden(
            "Only the organisation's administrators may change the eligibility policy.");
    const Json body = req.jsonObject();
    auto it = body.find("contractRequired");
    // Only a real JSON boolean is taken; the text "true" or the number 1 gives a 400. Other
    // members of the body are ignored.
    if (it == body.end() || !it->is_boolean())
        throw HttpError::badRequest("contractRequired must be true or false.", "INVALID_FIELD");
    savePolicy(s, {{"contractRequired", it->get<bool>()},
                   {"updatedAt", nowIso()},
                   {"updatedByName", s.caller.name}});
    return Response(policyOf(s.docs, s.org));
}

// A booking in any other status is settled for the review. Cancelling in resolve therefore takes
// it off the affected list.
bool openBooking(const std::string& status) {
    return status == "REQUESTED" || status == "ACCEPTED";
}

// Future open bookings of practitioners who are not eligible, or no longer in the network,
// that nobody has chosen to leave as they are.
std::vector<CentralDocument> affected(const Scope& s, const std::vector<Practitioner>& all,
                                      std::map<std::string, Json>* why = nullptr) {
    // Points into the caller's list, which has to stay unchanged while this runs. The returned
    // bookings are independent of it.
    std::map<std::string, const Practitioner*> byId;
    for (const auto& p : all)
        byId[p.doc.id] = &p;
    const long long now = nowEpochMs();
    std::vector<CentralDocument> out;
    for (auto& b : network::listAll(s.docs, s.org, network::kBookings)) {
        // LEAVE_PENDING sets reviewLeftPendingAt, which keeps the booking open but takes it off
        // this list for good.
        if (!openBooking(text(b.body, "bookingStatus")) ||
            !b.body.value("reviewLeftPendingAt", Json()).is_null())
            continue;
        const auto at = parseIso(text(b.body, "scheduledFor"));
        const std::string who = text(b.body, "practitionerId");
        // Bookings without a readable time, already past or without a practitioner id are not
        // reviewed.
        if (!at || *at <= now || who.empty())
            continue;
        auto it = byId.find(who);
        Json reasons = Json::array();
        if (it == byId.end()) {
            // practitioners() leaves out those TERMINATED or REJECTED, but their records still
            // exist. Finding one here therefore means the practitioner left, and finding none that
            // the id was never the network's.
            if (!s.docs.get(s.org, network::kPractitioners, who))
                continue; // a name only, not one of the network's practitioners
            reasons.push_back("The practitioner has left the network.");
        } else {
            const Practitioner& p = *it->second;
            const std::string status = text(p.doc.body, "networkStatus");
            // The status counts even when the credentials hold, and reasons from both sides can
            // add up: an EXPIRED practitioner with a lapsed licence gets the status sentence and
            // the credential's message.
            if (status == "SUSPENDED" || status == "EXPIRED")
                reasons.push_back("The practitioner is " + lower(status) + " in the network.");
            if (p.eligibility["status"] != "ELIGIBLE")
                for (const auto& r : p.eligibility["reasons"])
                    reasons.push_back(text(r, "message"));
        }
        if (reasons.empty())
            continue;
        // Has to precede the move below, which takes the booking's id along.
        if (why)
            (*why)[b.id] = reasons;
        out.push_back(std::move(b));
    }
    // Earliest first, compared as text, which follows time as long as the stamps share one form.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return text(a.body, "scheduledFor") < text(b.body, "scheduledFor");
    });
    return out;
}

// Practitioners a booking may move to: active in the network and eligible.
Json options(const std::vector<Practitioner>& all) {
    // Stricter than the test for being affected: a VERIFIED practitioner with valid credentials
    // does not make a booking affected, yet is not offered as a target. The order by name comes
    // from practitioners().
    Json out = Json::array();
    for (const auto& p : all)
        if (text(p.doc.body, "networkStatus") == "ACTIVE" && p.eligibility["status"] == "ELIGIBLE")
            out.push_back({{"id", p.doc.id},
                           {"name", p.doc.body.value("legalName", Json(""))},
                           {"specialty", p.doc.body.value("specialty", Json())}});
    return out;
}

Response affectedList(Request& req) {
    Scope s = network::scope(req, Need::Read);
    std::map<std::string, Json> why;
    Json out = Json::array();
    // affected() has finished before the first turn of the loop, so why already holds the reasons
    // of each booking. Its result owns its documents, so the temporary list of practitioners may
    // go.
    for (const auto& b : affected(s, practitioners(s), &why))
        out.push_back({{"id", b.id},
                       {"reference", b.body.value("reference", Json())},
                       {"patientName", b.body.value("patientName", Json())},
                       {"practitionerId", b.body.value("practitionerId", Json())},
                       {"practitionerName", b.body.value("practitionerName", Json())},
                       {"scheduledFor", b.body.value("scheduledFor", Json())},
                       {"appointmentType", "NETWORK_BOOKING"},
                       {"serviceName", b.body.value("serviceName", Json())},
                       {"bookingStatus", b.body.value("bookingStatus", Json())},
                       {"reasons", why[b.id]}});
    return Response(out);
}

// Settles one affected booking. Whether it still needs review and who may take it over are worked
// out again from the store, because the page the choice was made on may be out of date.
Response resolve(Request& req) {
    Scope s = network::scope(req, Need::Read);
    const Json body = req.jsonObject();
    const std::string action = trim(network::textField(body, "action").value_or(""));
    if (action != "REASSIGN" && action != "LEAVE_PENDING" && action != "CANCEL")
        throw HttpError::badRequest("The action is REASSIGN, LEAVE_PENDING or CANCEL.",
                                    "INVALID_ACTION");
    const std::string target = trim(network::textField(body, "newProviderId").value_or(""));
    if (action == "REASSIGN" && target.empty())
        throw HttpError::badRequest("Choose the practitioner to reassign the appointment to.",
                                    "VALIDATION");
    // Looked up separately so that an unknown id is reported as not found, while a booking that
    // exists but is no longer affected gets the conflict below.
    const CentralDocument found = network::require(
        s.docs, s.org, network::kBookings, req.param("id"), "The appointment was not found.");
    // One list serves both the review and the choice of a target, so the two judge eligibility by
    // the same read.
    const auto all = practitioners(s);
    std::optional<CentralDocument> d;
    for (auto& b : affected(s, all))
        if (b.id == found.id)
            d = std::move(b);
    if (!d)
        throw HttpError::conflict("This appointment no longer needs review.", "NOT_AFFECTED");
    Json b = d->body;
    const std::string status = text(b, "bookingStatus");
    // Only CANCEL changes the status. For the other two actions the history entry shows the same
    // status before and after.
    std::string to = status, notes;
    if (action == "REASSIGN") {
        Json chosen;
        // The target must be among the practitioners offered right now; one who lapsed since the
        // page was opened is refused.
        for (const auto& o : options(all))
            if (text(o, "id") == target)
                chosen = o;
        if (chosen.is_null())
            throw HttpError::badRequest("Choose one of the practitioners offered for reassignment.",
                                        "INVALID_FIELD");
        // Written before the name is replaced two lines below; afterwards it would name the new
        // practitioner twice.
        notes = "From " + text(b, "practitionerName") + " to " + text(chosen, "name") + ".";
        b["practitionerId"] = target;
        b["practitionerName"] = chosen["name"];
    } else if (action == "CANCEL") {
        to = "CANCELLED";
        notes = "The practitioner is no longer eligible.";
        b["bookingStatus"] = to;
        b["cancelReason"] = notes;
        b["cancelledAt"] = nowIso();
    } else {
        // This mark is what affected() looks for. The booking keeps its practitioner and status
        // and is not listed again.
        b["reviewLeftPendingAt"] = nowIso();
        notes = "Left pending after the licence review.";
    }
    b["updatedAt"] = nowIso();
    if (!b.contains("history") || !b["history"].is_array())
        b["history"] = Json::array();
    b["history"].push_back({{"action", action == "REASSIGN" ? "REASSIGNED"
                                       : action == "CANCEL" ? "CANCELLED"
                                                            : "LEFT_PENDING"},
                            {"fromStatus", status},
                            {"toStatus", to},
                            {"at", nowIso()},
                            {"byName", s.caller.name},
                            {"notes", notes}});
    try {
        // Uses the version affected() read, so the decision applies only to the booking as it was
        // judged. A change made since is not retried but reported, as the booking may no longer
        // need review.
        const CentralDocument out =
            network::put(s.docs, s.org, network::kBookings, d->id, b, d->version);
        return Response(network::withId(out));
    } catch (const HttpError& e) {
        if (e.status == 409)
            throw HttpError::conflict("The appointment was changed meanwhile. Refresh and try "
                                      "again.",
                                      "VERSION_CHANGED");
        throw;
    }
}

class PractitionerLicensingModule : public Module {
public:
    std::string name() const override { return "practitioner-licensing"; }

    void routes(Router& r, ServiceContext& service) override {
        // The collections the handlers read and write are declared before any route: the
        // network's, the contracts' with the policy, and the one keeping the credentials' summary.
        network::declareCollections(service);
        contracts::declareCollections(Central::of(service).documents());
        Central::of(service).documents().declare({licensing::kLicensing, false, {}, {}, {}});
        // Shared by all the routes here. The handlers narrow it themselves: each opens the
        // network's scope first, and putPolicy also asks for an administrator.
        const RouteAccess user = RouteAccess::user();
        r.get("/api/network/licensing/summary", user, [](Request& q) { return summary(q); });
        r.post("/api/network/licensing/run-check", user, [](Request& q) { return runCheck(q); });
        r.post("/api/network/practitioners/:id/notify-licensing", user,
               [](Request& q) { return notify(q); });
        r.get("/api/network/policy", user, [](Request& q) {
            Scope s = network::scope(q, Need::Read);
            return Response(policyOf(s.docs, s.org));
        });
        r.put("/api/network/policy", user, [](Request& q) { return putPolicy(q); });
        r.get("/api/network/affected-appointments", user,
              [](Request& q) { return affectedList(q); });
        r.post("/api/network/affected-appointments/:id/resolve", user,
               [](Request& q) { return resolve(q); });
        r.get("/api/network/reassign-options", user, [](Request& q) {
            Scope s = network::scope(q, Need::Read);
            return Response(options(practitioners(s)));
        });
        // What follows is registered only with this flag set, so a route meant for normal use
        // belongs above this line.
        if (!service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
            return;
        // Many practitioners at once for the benchmark, each with a registration and a licence
        // (every tenth licence lapsed, every seventh ending within 30 days).
        r.post("/api/test/network/practitioners/bulk", user, [](Request& q) {
            Scope s = network::scope(q, Need::Read);
            // A missing or non-whole number becomes 0 and is refused by the range check.
            const long long n = wholeOf(q.jsonObject().value("practitioners", Json(0))).value_or(0);
            if (n < 1 || n > 20000)
                throw HttpError::badRequest("practitioners is 1 to 20000.", "VALIDATION");
            const std::vector<std::string> specialties = {"Cardiology", "Family medicine",
                                                          "Paediatrics", "Radiology"};
            const std::string now = nowIso();
            std::vector<CentralChange> batch;
            for (long long i = 0; i < n; ++i) {
                // The ids depend only on the index, so running this again overwrites the same
                // practitioners and credentials instead of adding more.
                const std::string id = "bench-" + std::to_string(i);
                batch.push_back({CentralChange::Kind::Put,
                                 network::kPractitioners,
                                 id,
                                 {{"legalName", "Dr Bench " + std::to_string(i)},
                                  {"email", id + "@bench.test"},
                                  {"specialty", specialties[i % specialties.size()]},
                                  {"networkStatus", i % 2 ? "ACTIVE" : "VERIFIED"},
                                  {"createdAt", now}},
                                 -1});
                // Ten is tested first: 0 and 70 lapsed 5 days ago, 7 and 14 end in 20 days, and 1
                // ends in 400.
                const int days = i % 10 == 0 ? -5 : (i % 7 == 0 ? 20 : 400);
                // Only the licence gets an end; the registration has none and therefore stays
                // VALID.
                for (const char* type : {"PROFESSIONAL_REGISTRATION", "ANNUAL_PRACTISING_LICENCE"})
                    batch.push_back(
                        {CentralChange::Kind::Put,
                         network::kCredentials,
                         id + "-" + type,
                         {{"organizationId", s.org},
                          {"practitionerId", id},
                          {"credentialType", type},
                          {"verificationStatus", "VERIFIED"},
                          {"expiryDate", std::string(type).starts_with("ANNUAL")
                                             ? Json(localDate(nowEpochMs() + days * kDayMs))
                                             : Json()},
                          {"uploadedAt", now}},
                         -1});
                // Each practitioner adds three changes, so a batch is sent at exactly 450, after
                // 150 practitioners, and never splits one from their credentials. The summary then
                // adds at most its 16 shards and the stamp.
                if (batch.size() >= 450) {
                    applyCredentials(s.docs, s.org, batch);
                    batch.clear();
                }
            }
            // Sends what is left over: with 200 practitioners the loop sends 150 and this the
            // other 50. After an exact multiple of 150 nothing remains.
            if (!batch.empty())
                applyCredentials(s.docs, s.org, batch);
            keptCredentials(s.docs, s.org); // counted once here rather than at the first read
            return Response(Json{{"practitioners", n}});
        });
        // Forgetting the credentials' summary stands for an organisation whose credentials
        // predate it: the next read counts it from them.
        r.post("/api/test/network/licensing-summary/forget", user, [](Request& q) {
            Scope s = network::scope(q, Need::Read);
            std::vector<CentralChange> gone;
            CentralQuery all;
            all.limit = 500;
            // The stamp is removed with the shards. Without it keptEntries does not use its cached
            // entries, and without the shards it has to count from the records.
            for (const auto& d : s.docs.list(s.org, licensing::kLicensing, all).items)
                gone.push_back({CentralChange::Kind::Remove, licensing::kLicensing, d.id, {}, -1});
            if (!gone.empty())
                s.docs.apply(s.org, gone);
            return Response(Json{{"forgotten", gone.size()}});
        });
        // Time passing for suites: a credential's end moved.
        r.post("/api/test/network/credentials/:id/expiry", user, [](Request& q) {
            Scope s = network::scope(q, Need::Read);
            const Json body = q.jsonObject();
            // An absent or empty day removes the end, so the credential no longer expires.
            const std::string day = network::textField(body, "expiryDate").value_or("");
            if (!day.empty() && !isDate(day))
                throw HttpError::badRequest("expiryDate is a day.", "INVALID_FIELD");
            CentralDocument c = network::require(s.docs, s.org, network::kCredentials,
                                                 q.param("id"), "The credential was not found.");
            Json b = c.body;
            b["expiryDate"] = day.empty() ? Json() : Json(day);
            // Goes through putCredential so the kept summary moves along with the record; written
            // directly, the summary would go on showing the old end.
            return Response(
                network::withId(licensing::putCredential(s.docs, s.org, c.id, b, c.version)));
        });
    }
};

} // namespace

// Writes a credential and its practitioner's summary entry in one batch, so neither is stored
// without the other. The body replaces the stored one whole and must carry practitionerId, which
// decides the entry to rewrite. A conflict on the credential itself is thrown, not retried. The
// credential is the first change and the summary's are appended after it, hence front().
CentralDocument licensing::putCredential(CentralDocuments& docs, const std::string& org,
                                         const std::string& id, Json body,
                                         long long expectedVersion) {
    return applyCredentials(docs, org,
                            {{CentralChange::Kind::Put, network::kCredentials, id, std::move(body),
                              expectedVersion}})
        .front();
}

} // namespace svc::partners

VELMORA_SERVICE_MODULE(svc::partners::PractitionerLicensingModule)
