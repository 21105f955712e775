// The command centre's timing and acceptance figures, the performance tables with their
// details, the referral flow and the activity feed. Every figure is a count or a median over
// the referrals made in the period, measured between their recorded events; nothing is scored.
#include "core/module.h"
#include "core/request.h"
#include "modules/network/network_command_sections.h"
#include "modules/network/network_command_sections_detail.h"
#include "modules/partners/care_common.h"
#include "modules/partners/contracts.h"
#include "modules/partners/partners.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace svc::network::command {

// Sorts its own by-value copy, so the caller's vector keeps its order. For {100, 10, 40, 20} the
// sorted middle pair is 20 and 40, giving 30; for {10, 20, 40} it is the middle value, 20.
Timing medianOf(std::vector<double> seconds) {
    Timing t;
    t.n = static_cast<long long>(seconds.size());
    // Must return before the indexing below: with no samples, seconds[mid] would read past the
    // end. The median left at 0 means nothing until n is checked.
    if (seconds.empty())
        return t;
    std::sort(seconds.begin(), seconds.end());
    const std::size_t mid = seconds.size() / 2;
    t.median = seconds.size() % 2 ? seconds[mid] : (seconds[mid - 1] + seconds[mid]) / 2;
    return t;
}

Json timingJson(const Timing& t) {
    return {{"median", t.n > 0 ? Json(std::round(t.median)) : Json(nullptr)}, {"n", t.n}};
}

namespace {

// Held as long long so that products such as 30 * kDayMs, 2,592,000,000, are worked out in 64
// bits; that number does not fit a 32-bit integer.
constexpr long long kDayMs = 24LL * 3600 * 1000;

// Two kinds of evidence count. The event still proves a step after the status has moved on, as
// when an accepted referral is later cancelled; the status proves it where no event of that type
// was recorded.
bool reached(const Json& b, const std::string& type, const std::set<std::string>& statuses) {
    return statuses.count(text(b, "status")) || eventFirst(b, type) > 0;
}

bool wasAccepted(const Json& b) {
    return reached(b, "ACCEPTED", {"ACCEPTED", "SERVICE_COMPLETED", "RESULT_PENDING", "CLOSED"});
}
bool wasDeclined(const Json& b) {
    return reached(b, "DECLINED", {"DECLINED"});
}
// RESULT_PENDING and CLOSED are included because they come after the service was done, so those
// referrals count as completed even without a SERVICE_COMPLETED event.
bool wasCompleted(const Json& b) {
    return reached(b, "SERVICE_COMPLETED", {"SERVICE_COMPLETED", "RESULT_PENDING", "CLOSED"});
}

// The seconds between two moments of a referral, when both were recorded in order.
void span(std::vector<double>& into, long long from, long long to) {
    // A time of 0 stands for an event that never happened, so either end missing gives no sample,
    // and neither does a pair in reverse order. Equal times do count, as zero seconds. Each series
    // therefore has its own n, which can be smaller than the number of referrals.
    if (from > 0 && to >= from)
        into.push_back(double(to - from) / 1000.0);
}

// Running totals for one group of referrals: a window, a provider, a practitioner or a service.
// The vectors hold seconds and are kept whole, because a median cannot be built up from partial
// medians.
struct Timings {
    std::vector<double> response, scheduling, service, result, review;
    long long accepted = 0, declined = 0, created = 0, completed = 0;
    std::map<std::string, long long> declineReasons;

    // Takes one referral into the totals and must be called once per referral, since nothing here
    // detects a repeat. Callers choose which referrals belong to the group before calling.
    void add(const Json& b) {
        ++created;
        const long long accept = eventFirst(b, "ACCEPTED"), decline = eventFirst(b, "DECLINED");
        long long answer = accept;
        // The answer is whichever of acceptance and decline came first. Accepted at 900 and
        // declined at 500 gives 500; with no acceptance, accept is 0 and the decline stands. With
        // neither, answer stays 0 and span drops the sample.
        if (decline > 0 && (answer == 0 || decline < answer))
            answer = decline;
        span(response, sentAt(b), answer);
        span(scheduling, accept, eventFirst(b, "SCHEDULED"));
        const long long done = eventFirst(b, "SERVICE_COMPLETED");
        span(service, accept, done);
        long long back = eventFirst(b, "RESULT_PENDING");
        const long long closed = eventFirst(b, "CLOSED");
        // A referral closed with no RESULT_PENDING event has its closing taken as the moment the
        // result came back. It then adds nothing to review, because back is 0 there.
        span(result, done, back > 0 ? back : closed);
        span(review, back, closed);
        // The bool adds 0 or 1. Acceptance and decline are tested separately, so a referral with
        // both events counts in both totals and in the rate's denominator twice.
        accepted += wasAccepted(b);
        completed += wasCompleted(b);
        if (wasDeclined(b)) {
            ++declined;
            // Trimming first lets reasons that differ in outer spaces share one tally and turns a
            // reason of blanks into "No reason given". The tallies therefore add up to declined.
            std::string reason = trim(text(b, "declineReason"));
            ++declineReasons[reason.empty() ? "No reason given" : reason];
        }
    }

    // A fraction from 0 to 1, not a percentage: 3 accepted and 1 declined gives 0.75. Referrals
    // still unanswered are in neither total and do not lower it. With no answers at all the result
    // is null, which also avoids dividing by zero.
    Json rate() const {
        return accepted + declined > 0 ? Json(double(accepted) / double(accepted + declined))
                                       : Json(nullptr);
    }
    Json reasons() const {
        std::vector<std::pair<std::string, long long>> v(declineReasons.begin(),
                                                         declineReasons.end());
        // The map hands the reasons over in alphabetical order and the stable sort keeps that
        // order among equal counts, so the same data gives the same list on each request.
        std::stable_sort(v.begin(), v.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        Json out = Json::array();
        for (const auto& [reason, n] : v)
            out.push_back({{"reason", reason}, {"n", n}});
        return out;
    }
};

Json windowJson(const Window& w) {
    return {{"preset", w.preset},
            {"from", w.from},
            {"to", w.to},
            {"label", w.label},
            {"description", w.description}};
}

// Whole days counted on UTC midnights: calendar arithmetic, whatever the computer's zone.
long long dayMs(const std::string& day) {
    // A day that cannot be parsed becomes 0, the epoch, instead of raising an error.
    return parseIso(day + "T00:00:00.000Z").value_or(0);
}
std::string dayOf(long long ms) {
    return utcDate(ms);
}

// The bodies with their ids, moved out of the documents read.
std::vector<Json> bodiesOf(std::vector<CentralDocument> docs) {
    std::vector<Json> out;
    out.reserve(docs.size());
    for (auto& d : docs) {
        // The id lives beside the body in the stored document, while later code looks for it
        // inside the body, so it is written in before the body is moved out. The vector is taken
        // by value: a caller that passes its documents with std::move loses them.
        d.body["id"] = d.id;
        out.push_back(std::move(d.body));
    }
    return out;
}

// The referrals whose kept time on the axis falls within a day of [from, to] and whose cell
// passes the global filters, read one by one: the callers' own tests then decide exactly.
std::vector<Json> referralsOn(Scope& s, const Filters& f, figures::Axis axis, long long from,
                              long long to) {
    // Works in two steps: the kept rows supply candidate ids without opening documents, then the
    // matching referrals are fetched. The result is a superset of what the caller asked for,
    // because of the extra day at both ends.
    const figures::Kept kept(s.docs, s.org);
    std::vector<std::string> ids;
    // The open end kNever is passed on untouched; adding a day to it would turn the marker into an
    // ordinary number or overflow it.
    kept.rows(axis, from - kDayMs, to == figures::kNever ? to : to + kDayMs,
              [&](const figures::Row& r) {
                  if (cellPasses(*r.cell, f))
                      ids.push_back(r.id);
                  return true;
              });
    std::vector<Json> out;
    out.reserve(ids.size());
    // A referral that is in the kept rows but can no longer be read is left out silently, so the
    // result may be shorter than ids.
    for (const auto& id : ids)
        if (auto d = s.docs.get(s.org, kReferrals, id)) {
            d->body["id"] = d->id;
            out.push_back(std::move(d->body));
        }
    return out;
}

// The period's referrals (made in it and passing the filters).
std::vector<Json> periodReferrals(Scope& s, const Filters& f) {
    std::vector<Json> out;
    // Trims the wide read down to the exact period: a referral made within the extra day on either
    // side is dropped by the windowed test.
    for (auto& b : referralsOn(s, f, figures::Made, f.window.startMs, f.window.endMs))
        if (referralPasses(b, f, true))
            out.push_back(std::move(b));
    return out;
}

// ---- Metrics ----

Json metrics(Request& req) {
    Scope s = scope(req, Need::Read);
    const Filters f = filtersOf(req);
    // The window of equal length just before.
    const long long from = dayMs(f.window.from), to = dayMs(f.window.to);
    // Both ends belong to the window, hence the + 1: from the 1st to the 7th is a difference of 6
    // days but a window of 7.
    const long long days = (to - from) / kDayMs + 1;
    const auto all =
        referralsOn(s, f, figures::Made, f.window.startMs - days * kDayMs, f.window.endMs);
    Timings now;
    for (const auto& b : all)
        if (referralPasses(b, f, true))
            now.add(b);
    // Copying the filters keeps provider, practitioner and the rest the same in both windows, so
    // the trend compares like with like. For a window from the 8th to the 14th, days is 7 and the
    // previous one runs from the 1st to the 7th, touching but not overlapping.
    Filters before = f;
    before.window.from = dayOf(from - days * kDayMs);
    before.window.to = dayOf(from - kDayMs);
    Timings prev;
    std::map<std::string, long long> daily;
    // Days without referrals are entered as 0 so the series has no gaps. Stepping from one UTC
    // midnight to the next always lands on the next date, which local time would not ensure where
    // clocks change.
    for (long long d = from; d <= to; d += kDayMs)
        daily[dayOf(d)] = 0;
    for (const auto& b : all) {
        if (referralPasses(b, before, true))
            prev.add(b);
        if (referralPasses(b, f, true)) {
            // The referral is placed on its local calendar day, although the keys were produced by
            // UTC arithmetic: the keys are plain dates, and this is the date on which it was made
            // locally.
            const std::string day = localDate(parseIso(text(b, "createdAt")).value_or(0));
            // Checked first because indexing the map with an unknown day would add a row outside
            // the window.
            if (daily.count(day))
                ++daily[day];
        }
    }
    Json dailyRows = Json::array();
    // The map orders its keys as text, and for year-month-day dates that is also the order in
    // time.
    for (const auto& [day, n] : daily)
        dailyRows.push_back({{"day", day}, {"n", n}});
    const auto windowOf = [](const Window& w, const Timings& t) {
        return Json{{"from", w.from},
                    {"to", w.to},
                    {"created", t.created},
                    {"completed", t.completed},
                    {"response", timingJson(medianOf(t.response))}};
    };
    return {{"window", windowJson(f.window)},
            {"overall",
             {{"response", timingJson(medianOf(now.response))},
              {"scheduling", timingJson(medianOf(now.scheduling))},
              {"service", timingJson(medianOf(now.service))},
              {"result", timingJson(medianOf(now.result))},
              {"review", timingJson(medianOf(now.review))},
              {"acceptanceRate", now.rate()},
              {"accepted", now.accepted},
              {"declined", now.declined}}},
            {"declineReasons", now.reasons()},
            {"trend",
             {{"note", "The previous window is the same number of days just before this one."},
              {"current", windowOf(f.window, now)},
              {"previous", windowOf(before.window, prev)},
              {"daily", dailyRows}}}};
}

// ---- Performance ----

bool nameMatches(const std::string& name, const std::string& q) {
    return q.empty() || partners::care::contains(lower(name), lower(q));
}

std::string searchOf(Request& req) {
    return trim(req.queryValue("q").value_or(""));
}

struct ProviderRow {
    // For a destination that is not among the partner providers, eligibility is never filled in,
    // and providerJson reports it as null rather than guessing a status.
    std::string id, name, eligibility;
    Timings t;
    std::vector<double> response, service, result, review;
};

// Providers: the organisation's partner providers and every other destination its referrals
// of the period went to.
std::map<std::string, ProviderRow> providerRows(Scope& s, const Filters& f) {
    partners::declareCollections(s.docs);
    std::map<std::string, ProviderRow> rows;
    // Read once, ahead of the loop, so one policy judges the eligibility of the whole list.
    const Json policy = partners::policyOf(s.docs, s.org).rows;
    for (const auto& p : listAll(s.docs, s.org, partners::kProviders)) {
        if (!f.providerId.empty() && p.id != f.providerId)
            continue;
        ProviderRow& r = rows[p.id];
        r.id = p.id;
        r.name = text(p.body, "legalEntityName");
        const Json columns = p.body.value(partners::kColumns, Json::object());
        r.eligibility =
            text(partners::eligibilityOf(s.org, p.body, partners::columnCredentials(columns),
                                         policy, partners::nowMs()),
                 "status");
    }
    for (const auto& b : periodReferrals(s, f)) {
        const std::string id = destText(b, "providerId");
        // Left out are referrals that name no provider, and those whose destination is this
        // organisation itself.
        if (id.empty() || text(b, "destinationOrganizationId") == s.org)
            continue;
        ProviderRow& r = rows[id];
        // An empty id shows that the lookup just created the row, so this is a destination outside
        // the partner list and takes its name from the first referral met. A partner keeps the
        // legal name from its own record, whatever name a referral carries.
        if (r.id.empty()) {
            r.id = id;
            r.name = destText(b, "providerName");
        }
        r.t.add(b);
    }
    return rows;
}

Json providerJson(const ProviderRow& r) {
    return {{"id", r.id},
            {"name", r.name},
            {"referralsReceived", r.t.created},
            {"accepted", r.t.accepted},
            {"declined", r.t.declined},
            {"acceptanceRate", r.t.rate()},
            {"response", timingJson(medianOf(r.t.response))},
            {"service", timingJson(medianOf(r.t.service))},
            {"result", timingJson(medianOf(r.t.result))},
            {"review", timingJson(medianOf(r.t.review))},
            {"eligibility", r.eligibility.empty() ? Json(nullptr) : Json(r.eligibility)}};
}

// Sorting comes before the cut into pages; the other way round, names would be in order within a
// page but not across pages. The comparison is on raw text, so capitals sort before small letters,
// and equal names keep the order they came in.
Json performancePage(Request& req, std::vector<Json> rows, const Filters& f) {
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        return text(a, "name") < text(b, "name");
    });
    Json out = pageOf(req, rows);
    out["window"] = windowJson(f.window);
    return out;
}

Json providers(Request& req) {
    Scope s = scope(req, Need::Read);
    const Filters f = filtersOf(req);
    const std::string q = searchOf(req);
    std::vector<Json> rows;
    // The search is applied before paging, so the total on the page counts the matches and not the
    // whole table.
    for (const auto& [id, r] : providerRows(s, f))
        if (nameMatches(r.name, q))
            rows.push_back(providerJson(r));
    return performancePage(req, std::move(rows), f);
}

// Works out the compliance list for the whole organisation and picks one subject from it, keeping
// the most urgent first. Type and id must both match, because an id by itself does not say whether
// it belongs to a provider or a practitioner.
Json complianceOf(Scope& s, const std::string& subjectType, const std::string& id) {
    Json out = Json::array();
    for (const auto& i : complianceItems(s))
        if (text(i, "subjectType") == subjectType && text(i, "subjectId") == id)
            out.push_back({{"severity", i["severity"]}, {"detail", i["detail"]}});
    return out;
}

Json providerDetail(Request& req) {
    Scope s = scope(req, Need::Read);
    const Filters f = filtersOf(req);
    const std::string id = req.param("id");
    const auto rows = providerRows(s, f);
    // Looked up among the same rows as the table, so the period and filters matter: a provider
    // outside the partner list is found only if a referral of the period went to it, and gives a
    // not-found error otherwise.
    auto it = rows.find(id);
    if (it == rows.end())
        throw HttpError::notFound("The provider was not found.");
    Json services = Json::array();
    // The name falls back to serviceName and then to an empty string, but only where the key is
    // absent; a name stored as null is passed on as null.
    for (const auto& sv : partners::all(s.docs, s.org, partners::kServices, "providerId", id))
        services.push_back({{"name", sv.value("name", sv.value("serviceName", Json("")))},
                            {"status", sv.value("status", Json(nullptr))}});
    return {{"id", id},
            {"name", it->second.name},
            {"declineReasons", it->second.t.reasons()},
            {"services", services},
            {"compliance", complianceOf(s, "PROVIDER", id)}};
}

// Practitioners: the organisation's network practitioners with their care work.
struct PractitionerRow {
    Json row;
    std::vector<double> review;
};

// Looks at annual practising licences alone and lets the verified one that runs longest decide. A
// pending one shows only when none is verified, so a renewal under way does not hide a licence
// still in force. expiry is written only when a verified licence with a date decides the state.
std::string licenceStatus(const std::vector<CentralDocument>& creds, std::string& expiry) {
    const long long now = nowEpochMs();
    const std::string today = localDate(now), soon = localDate(now + 30 * kDayMs);
    std::string best, state = "MISSING";
    bool pending = false;
    for (const auto& c : creds) {
        if (text(c.body, "credentialType") != "ANNUAL_PRACTISING_LICENCE")
            continue;
        const std::string v = text(c.body, "verificationStatus");
        const std::string exp = text(c.body, "expiryDate").substr(0, 10);
        if (v == "PENDING")
            pending = true;
        // A verified licence without an expiry date counts as running for ever: it takes the
        // largest date, which no ordinary one then replaces. Dates compare correctly as text
        // because they have been cut to year-month-day.
        if (v == "VERIFIED" && (best.empty() || exp.empty() || exp > best))
            best = exp.empty() ? "9999-12-31" : exp;
    }
    if (best.empty())
        return pending ? "PENDING" : state;
    expiry = best == "9999-12-31" ? std::string() : best;
    // The expiry day itself is not yet expired, and the 30th day ahead still warns. If today is
    // the 1st of a 31-day month, an expiry on the 31st is EXPIRING and one on the 1st of the next
    // month is VALID.
    if (best < today)
        return "EXPIRED";
    return best <= soon ? "EXPIRING" : "VALID";
}

std::map<std::string, PractitionerRow> practitionerRows(Scope& s, const Filters& f) {
    partners::care::declareCollections(*s.req.service);
    const PractitionerFacts facts = practitionerFacts(s);
    std::map<std::string, PractitionerRow> rows;
    for (const auto& p : listAll(s.docs, s.org, kPractitioners)) {
        if (!f.practitionerId.empty() && p.id != f.practitionerId)
            continue;
        std::string expiry;
        const auto held = facts.credentials.find(p.id);
        // Called in a statement of its own before the row is built, because it fills in expiry,
        // which the row reads.
        const std::string licence = licenceStatus(
            held == facts.credentials.end() ? std::vector<CentralDocument>() : held->second,
            expiry);
        const auto signedWith = facts.contracts.find(p.id);
        // The newest contract speaks for the practitioner.
        const Json contract = signedWith == facts.contracts.end() || signedWith->second.empty()
                                  ? Json()
                                  : signedWith->second.front();
        const std::string contractStatus = contract.is_null() ? "NONE"
                                           : text(contract, "displayStatus").empty()
                                               ? text(contract, "status")
                                               : text(contract, "displayStatus");
        // The counters must start as the number 0: bump reads the present value as an integer
        // before adding one, and a missing counter would make that read fail.
        rows[p.id].row = {{"id", p.id},
                          {"name", text(p.body, "legalName")},
                          {"eligibility", text(practitionerEligibility(facts, p.id), "status")},
                          {"licenceStatus", licence},
                          {"licenceExpiry", expiry.empty() ? Json(nullptr) : Json(expiry)},
                          {"contractStatus", contractStatus},
                          {"careRelationships", 0},
                          {"resultsAwaitingReview", 0},
                          {"overdueReviews", 0},
                          {"followUpsOutstanding", 0},
                          {"handoverRequests", 0}};
    }
    // Ids without a row are ignored. That covers records without a holder, people outside the
    // network list, and practitioners left out by the filter.
    const auto bump = [&rows](const std::string& id, const char* key) {
        auto it = rows.find(id);
        if (it != rows.end())
            it->second.row[key] = it->second.row[key].get<long long>() + 1;
    };
    for (const auto& r : listAll(s.docs, s.org, partners::care::kRecords)) {
        const Json holder = r.body.value("holder", Json());
        const std::string id = holder.is_object() ? text(holder, "id") : std::string();
        const std::string type = text(r.body, "type");
        if (partners::care::isOpen(r.body)) {
            bump(id, "careRelationships");
            // Follow-ups are a part of the open records, so such a record raises both
            // careRelationships and followUpsOutstanding.
            if (type == "FOLLOW_UP" || type == "DISCHARGE_FOLLOW_UP")
                bump(id, "followUpsOutstanding");
        }
        // Tested apart from whether the record is open, so a handover is counted on its status
        // alone.
        if (text(r.body, "status") == "TRANSFER_PENDING")
            bump(id, "handoverRequests");
    }
    const long long now = f.now, target = kReviewTargetHours * 3600LL * 1000;
    // Those awaiting review whenever they were made, and the period's.
    CentralQuery pending;
    pending.where["status"] = "RESULT_PENDING";
    // Keyed by id because a referral made in the period and awaiting review comes back from both
    // reads. emplace keeps the first copy and ignores the second, so it is counted once.
    std::map<std::string, Json> read;
    for (auto& b : bodiesOf(listAll(s.docs, s.org, kReferrals, pending)))
        read.emplace(text(b, "id"), std::move(b));
    for (auto& b : referralsOn(s, f, figures::Made, f.window.startMs, f.window.endMs))
        read.emplace(text(b, "id"), std::move(b));
    for (const auto& [_, b] : read) {
        const std::string id = text(b, "practitionerId");
        if (text(b, "status") == "RESULT_PENDING") {
            bump(id, "resultsAwaitingReview");
            // The newest arrival of a result starts the clock, so a referral that returned to
            // RESULT_PENDING is timed from its latest return. Exactly at the target is not yet
            // overdue, and without a recorded event the referral counts as waiting but not as
            // overdue.
            const long long in = eventLast(b, "RESULT_PENDING");
            if (in > 0 && now - in > target)
                bump(id, "overdueReviews");
        }
        auto it = rows.find(id);
        // The turnaround is a figure of the period, so it takes the exact window test that the
        // waiting counts above do without. It runs from the first RESULT_PENDING to the first
        // CLOSED.
        if (it != rows.end() && referralPasses(b, f, true))
            span(it->second.review, eventFirst(b, "RESULT_PENDING"), eventFirst(b, "CLOSED"));
    }
    for (auto& [id, r] : rows)
        r.row["reviewTurnaround"] = timingJson(medianOf(r.review));
    return rows;
}

Json practitioners(Request& req) {
    Scope s = scope(req, Need::Read);
    const Filters f = filtersOf(req);
    const std::string q = searchOf(req);
    std::vector<Json> rows;
    for (const auto& [id, r] : practitionerRows(s, f))
        if (nameMatches(text(r.row, "name"), q))
            rows.push_back(r.row);
    return performancePage(req, std::move(rows), f);
}

Json practitionerDetail(Request& req) {
    Scope s = scope(req, Need::Read);
    const Filters f = filtersOf(req);
    // Taken from the practitioner's own document and not from the table's rows, so someone with no
    // referrals in the period is still found, with empty lists.
    const std::string id = req.param("id");
    const CentralDocument p =
        require(s.docs, s.org, kPractitioners, id, "The practitioner was not found.");
    Timings t;
    std::map<std::string, long long> services;
    for (const auto& b : periodReferrals(s, f))
        if (text(b, "practitionerId") == id) {
            t.add(b);
            // A referral whose service is not an object or has no name still counts in the
            // timings; it just adds nothing to the list of services.
            const Json sv = b.value("service", Json());
            if (sv.is_object() && !text(sv, "name").empty())
                ++services[text(sv, "name")];
        }
    Json list = Json::array();
    // These are the distinct services this practitioner's referrals of the period asked for, in
    // alphabetical order; REFERRED is a fixed word here, not a status read from a record.
    for (const auto& [name, n] : services)
        list.push_back({{"name", name}, {"status", "REFERRED"}});
    return {{"id", id},
            {"name", text(p.body, "legalName")},
            {"declineReasons", t.reasons()},
            {"services", list},
            {"compliance", complianceOf(s, "PRACTITIONER", id)}};
}

Json services(Request& req) {
    Scope s = scope(req, Need::Read);
    const Filters f = filtersOf(req);
    struct Row {
        Timings t;
        // A set, so a provider counts once however often it was used: three referrals to two
        // providers give a volume of 3 and providersOffering of 2.
        std::set<std::string> providers;
    };
    std::map<std::string, Row> rows;
    for (const auto& b : periodReferrals(s, f)) {
        const Json sv = b.value("service", Json());
        const std::string name = sv.is_object() ? trim(text(sv, "name")) : std::string();
        // Names are grouped exactly as written apart from outer spaces, so two spellings that
        // differ in case make two rows. Nameless referrals share one row instead of being lost
        // from the volumes.
        Row& r = rows[name.empty() ? "Unnamed service" : name];
        r.t.add(b);
        if (!destText(b, "providerId").empty())
            r.providers.insert(destText(b, "providerId"));
    }
    std::vector<Json> out;
    for (const auto& [name, r] : rows)
        out.push_back({{"name", name},
                       {"volume", r.t.created},
                       {"completed", r.t.completed},
                       {"declined", r.t.declined},
                       {"providersOffering", r.providers.size()},
                       {"response", timingJson(medianOf(r.t.response))},
                       {"service", timingJson(medianOf(r.t.service))},
                       {"result", timingJson(medianOf(r.t.result))}});
    Json page = performancePage(req, std::move(out), f);
    page["capacityNote"] = "Providers offering counts the providers this service was referred to "
                           "in the period; their capacity is not recorded.";
    return page;
}

// ---- Flow ----

Json flow(Request& req) {
    Scope s = scope(req, Need::Read);
    const Filters f = filtersOf(req);
    // The counts are worked out once over the loaded referrals, and both the funnel and the
    // operations below read from this one result, so they cannot disagree about the data behind
    // them.
    const Json c = counts(load(s, Load::Referrals), f);
    // Builds one figure together with the key of the list behind it. A key missing from the counts
    // shows as 0, and the definition is added only where one is given, so the operations entries
    // have no such field.
    const auto entry = [&c](const char* key, const char* definition) {
        const ListKey* k = findList(key);
        Json e = {
            {"label", k ? k->label : key}, {"count", c.value(key, Json(0))}, {"listKey", key}};
        if (definition)
            e["definition"] = definition;
        return e;
    };
    struct Stage {
        const char* key;
        const char* definition;
    };
    // The array order is the order of the funnel. A stage whose key has no list is skipped below,
    // so each number shown has a list to open.
    static const Stage stages[] = {
        {"referralsInPeriod", "Referrals created in the period."},
        {"reachedSent", "Sent to the provider once the patient consented."},
        {"reachedAccepted", "Accepted by the provider, whatever happened next."},
        {"reachedScheduled", "Given an appointment, or served already."},
        {"completed", "The provider recorded the service as completed."},
        {"closed", "The result came back and was reviewed."}};
    Json funnel = Json::array();
    for (const Stage& st : stages)
        if (findList(st.key))
            funnel.push_back(entry(st.key, st.definition));
    static const char* groups[] = {"consentPending", "awaitingAcceptance", "accepted",
                                   "scheduled",      "serviceCompleted",   "resultPending",
                                   "closed",         "declined",           "cancelled"};
    Json operations = Json::array();
    for (const char* g : groups)
        if (findList(g))
            operations.push_back(entry(g, nullptr));
    return {{"window", windowJson(f.window)},
            {"funnelNote", "Each stage counts the period's referrals that reached it, so a "
                           "referral declined or cancelled later still counts in the stages "
                           "it passed."},
            {"funnel", funnel},
            {"operations", operations}};
}

// ---- Activity ----

const std::vector<std::string>& areas() {
    static const std::vector<std::string> a = {"REFERRAL",   "RESULT",  "RESPONSIBILITY",
                                               "COMPLIANCE", "FINANCE", "MANAGEMENT"};
    return a;
}

// An event type without an entry here still appears in the feed, under a label that care::friendly
// makes from its code.
const std::map<std::string, std::string>& referralEventLabels() {
    static const std::map<std::string, std::string> m = {
        {"CREATED", "Referral created"},
        {"CONSENT_GIVEN", "Patient consent given"},
        {"SENT", "Referral sent"},
        {"ACCEPTED", "Referral accepted"},
        {"DECLINED", "Referral declined"},
        {"SCHEDULED", "Appointment scheduled"},
        {"CANCELLED", "Referral cancelled"},
        {"SERVICE_COMPLETED", "Service completed"},
        {"RESULT_PENDING", "Result received, awaiting review"},
        {"CLOSED", "Result reviewed, referral closed"}};
    return m;
}

// Gives events from different sources one shape with the same keys, so they can be sorted and
// paged together. Null marks a reference, provider or link that the source does not have.
Json activityEvent(const std::string& at, const std::string& area, const std::string& label,
                   const Json& reference, const Json& provider, const Json& linkType,
                   const Json& linkId) {
    return {{"at", at},
            {"area", area},
            {"label", label},
            {"reference", reference},
            {"providerName", provider},
            {"linkType", linkType},
            {"linkId", linkId}};
}

// Turns null or any other non-string value into an empty string, where a direct conversion would
// throw.
std::string stringOr(const Json& v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

Json activity(Request& req) {
    const bool financeOnly = req.user().role == "ACCOUNTANT";
    // Accountants enter through a different scope from other readers; what they may see is then
    // narrowed to finance by the checks below.
    Scope s = financeOnly ? sectionScope(req) : scope(req, Need::Read);
    const Filters f = filtersOf(req);
    std::string area = wordOf(req, "area", areas());
    // Must run before the area is forced to FINANCE, or a request for another area would be
    // answered with finance events instead of refused. An accountant who names no area gets the
    // finance feed without an error.
    if (financeOnly && !area.empty() && area != "FINANCE")
        throw HttpError::forbidden("Accountants see the finance events of the network only.");
    if (financeOnly)
        area = "FINANCE";
    const long long page = whole(req, "page", 1, 100000);
    const long long limit = whole(req, "limit", 25, 100);
    // An empty area means the whole feed. Sources that are not wanted are skipped before their
    // documents are read.
    const auto want = [&area](const char* a) { return area.empty() || area == a; };
    const auto inPeriod = [&f](const std::string& at) {
        // A missing or unreadable time is treated as 0, the epoch, so one incomplete record does
        // not make the whole feed fail.
        return inDays(parseIso(at).value_or(0), f.window.from, f.window.to);
    };
    std::vector<Json> out;
    // Both areas come from the events on referrals, so they share one read and are told apart
    // event by event.
    if (want("REFERRAL") || want("RESULT"))
        // An event in the period leaves the last change in it or after it.
        for (const auto& b : referralsOn(s, f, figures::Since, f.window.startMs, figures::kNever)) {
            // Not windowed, because it is the event that must fall in the period: a referral made
            // last month and accepted this week belongs in this week's feed.
            if (!referralPasses(b, f, false) || !b.contains("events") || !b["events"].is_array())
                continue;
            for (const auto& e : b["events"]) {
                if (!e.is_object())
                    continue;
                const std::string type = text(e, "eventType"), at = text(e, "createdAt");
                // Events from the completed service onwards belong to RESULT and the earlier ones
                // to REFERRAL, so one referral can supply both areas.
                const bool result =
                    type == "SERVICE_COMPLETED" || type == "RESULT_PENDING" || type == "CLOSED";
                if (!want(result ? "RESULT" : "REFERRAL") || !inPeriod(at))
                    continue;
                auto label = referralEventLabels().find(type);
                out.push_back(activityEvent(
                    at, result ? "RESULT" : "REFERRAL",
                    label == referralEventLabels().end() ? partners::care::friendly(type)
                                                         : label->second,
                    b.value("reference", Json(nullptr)),
                    b.contains("destination") && b["destination"].is_object()
                        ? b["destination"].value("providerName", Json(nullptr))
                        : Json(nullptr),
                    "referral", b["id"]));
            }
        }
    if (want("RESPONSIBILITY")) {
        partners::care::declareCollections(*req.service);
        for (const auto& r : listAll(s.docs, s.org, partners::care::kRecords)) {
            const Json holder = r.body.value("holder", Json());
            const std::string who = holder.is_object() ? text(holder, "name") : std::string();
            const std::string type = partners::care::friendly(text(r.body, "type"));
            const std::string created = text(r.body, "createdAt");
            // One record can give two events, its creation and its handover request. Each is
            // tested against the period on its own time, so either may appear without the other.
            if (inPeriod(created))
                out.push_back(
                    activityEvent(created, "RESPONSIBILITY",
                                  type + (who.empty() ? " recorded without a responsible doctor"
                                                      : " given to " + who),
                                  r.body.value("reference", Json(nullptr)), Json(nullptr),
                                  "responsibility", r.id));
            const std::string handover = text(r.body, "handoverRequestedAt");
            if (inPeriod(handover))
                out.push_back(activityEvent(handover, "RESPONSIBILITY",
                                            type + ": handover requested",
                                            r.body.value("reference", Json(nullptr)), Json(nullptr),
                                            "responsibility", r.id));
        }
    }
    if (want("COMPLIANCE")) {
        std::map<std::string, std::string> names;
        for (const auto& p : listAll(s.docs, s.org, kPractitioners))
            names[p.id] = text(p.body, "legalName");
        for (const auto& c : listAll(s.docs, s.org, kCredentials)) {
            // A credential whose practitioner is not in the list gets an empty name from the map
            // instead of an error, and its events still appear.
            const std::string who = names[text(c.body, "practitionerId")];
            const std::string type = partners::care::friendly(text(c.body, "credentialType"));
            if (inPeriod(uploadedAt(c)))
                out.push_back(activityEvent(uploadedAt(c), "COMPLIANCE",
                                            type + " uploaded for " + who, Json(nullptr),
                                            Json(nullptr), Json(nullptr), Json(nullptr)));
            // The decision is an event separate from the upload. The label ends with the
            // credential's present verification status in small letters, as in "of" a name
            // followed by "verified".
            if (inPeriod(text(c.body, "decidedAt")))
                out.push_back(activityEvent(
                    text(c.body, "decidedAt"), "COMPLIANCE",
                    type + " of " + who + " " +
                        lower(partners::care::friendly(text(c.body, "verificationStatus"))),
                    Json(nullptr), Json(nullptr), Json(nullptr), Json(nullptr)));
        }
    }
    if (want("FINANCE")) {
        // The finance records' own audit trail.
        for (const auto& d : listAll(s.docs, s.org, "network_finance_records")) {
            if (!f.providerId.empty() && text(d.body, "providerId") != f.providerId)
                continue;
            for (const auto& a : d.body.value("audit", Json::array()))
                if (a.is_object() && inPeriod(text(a, "createdAt")))
                    out.push_back(activityEvent(
                        text(a, "createdAt"), "FINANCE",
                        "Finance: " + partners::care::friendly(text(a, "action")) +
                            (stringOr(a.value("actorName", Json())).empty()
                                 ? std::string()
                                 : " by " + stringOr(a["actorName"])),
                        d.body.value("referralReference", Json(nullptr)),
                        d.body.value("providerName", Json(nullptr)), "finance", d.id));
        }
    }
    if (want("MANAGEMENT"))
        for (const auto& m : listAll(s.docs, s.org, kExceptionManagement)) {
            // Title, reference and provider come from the snapshot stored with the management, so
            // the history can be told without deriving the exception again.
            const Json snap = m.body.value("snapshot", Json::object());
            for (const auto& h : m.body.value("history", Json::array()))
                if (h.is_object() && inPeriod(text(h, "at")))
                    out.push_back(activityEvent(
                        text(h, "at"), "MANAGEMENT",
                        partners::care::friendly(text(h, "event")) + ": " + text(snap, "title"),
                        snap.value("reference", Json(nullptr)),
                        snap.value("providerName", Json(nullptr)), Json(nullptr), Json(nullptr)));
        }
    // Compares parsed times and not text, so the way a time is written does not affect the order.
    // Newest comes first, and events of the same moment keep the order in which they were
    // gathered. This has to precede the paging, since the sources arrive one after another.
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        return parseIso(text(a, "at")).value_or(0) > parseIso(text(b, "at")).value_or(0);
    });
    Json rows = Json::array();
    // Page is at least 1 and limit at most 100, so the product is never negative and stays far
    // from overflow. Page 3 with a limit of 25 starts at index 50; a start beyond the end gives an
    // empty page.
    const auto first = static_cast<std::size_t>((page - 1) * limit);
    for (std::size_t i = first; i < out.size() && rows.size() < std::size_t(limit); ++i)
        rows.push_back(out[i]);
    return {{"rows", rows},
            {"page", page},
            {"limit", limit},
            {"hasMore", first + rows.size() < out.size()}};
}

} // namespace

// The routes share one access level for signed-in users; the finer check is made in the handlers,
// which open their scope before reading. A handler added here has to do the same.
void sectionRoutes(Router& r) {
    const RouteAccess user = RouteAccess::user();
    const std::string base = "/api/network/command";
    r.get(base + "/metrics", user, [](Request& q) { return Response(metrics(q)); });
    r.get(base + "/providers", user, [](Request& q) { return Response(providers(q)); });
    r.get(base + "/providers/:id", user, [](Request& q) { return Response(providerDetail(q)); });
    r.get(base + "/practitioners", user, [](Request& q) { return Response(practitioners(q)); });
    r.get(base + "/practitioners/:id", user,
          [](Request& q) { return Response(practitionerDetail(q)); });
    r.get(base + "/services", user, [](Request& q) { return Response(services(q)); });
    r.get(base + "/flow", user, [](Request& q) { return Response(flow(q)); });
    r.get(base + "/activity", user, [](Request& q) { return Response(activity(q)); });
}

} // namespace svc::network::command
