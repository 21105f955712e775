// The command centre's home data and drill-down lists. A card's number and its list are made by
// the same rule over the same records, so the count on the home is the list's total.
#include "modules/network/network_command_lists.h"

#include "modules/network/network_command_sections_detail.h"

#include "access/roles_matrix.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/partners/partners.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <optional>

namespace svc::network::command {
namespace {

// The 24LL makes the whole product 64-bit. The value, 86,400,000, is both the length of a UTC day
// in dayOf and the step windowOf uses to go back over days.
constexpr long long kDayMs = 24LL * 3600 * 1000;
// The review target in milliseconds, used on three paths: holds for a single record, Scan for
// counting, and referralPage for the list's upper bound. All three must treat a referral exactly
// at the target the same way, as not yet overdue.
constexpr long long kTargetMs = kReviewTargetHours * 3600LL * 1000;

// The values the status filter accepts. filtersOf refuses a status outside this list, so a new
// referral status has to be added here before anyone can filter by it.
const std::vector<std::string>& referralStatuses() {
    static const std::vector<std::string> s = {
        "CONSENT_PENDING",   "SENT",           "ACCEPTED", "DECLINED",
        "SERVICE_COMPLETED", "RESULT_PENDING", "CLOSED",   "CANCELLED"};
    return s;
}

// Wider than referralStatuses: TRANSFER_PENDING is here because rowOf also labels care records and
// transfers through this map, though it cannot be chosen as a referral filter.
const std::map<std::string, std::string>& statusNames() {
    static const std::map<std::string, std::string> n = {{"CONSENT_PENDING", "Awaiting consent"},
                                                         {"SENT", "Sent"},
                                                         {"ACCEPTED", "Accepted"},
                                                         {"DECLINED", "Declined"},
                                                         {"SERVICE_COMPLETED", "Service completed"},
                                                         {"RESULT_PENDING", "Result pending"},
                                                         {"CLOSED", "Closed"},
                                                         {"CANCELLED", "Cancelled"},
                                                         {"TRANSFER_PENDING", "Handover pending"}};
    return n;
}

// A status outside the map still gets a readable label from friendly, so adding a status to the
// records does not break the rows.
std::string statusLabel(const std::string& status) {
    auto it = statusNames().find(status);
    return it != statusNames().end() ? it->second : partners::care::friendly(status);
}

bool oneOf(const std::vector<std::string>& words, const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// Zero stands for a time that is absent or does not parse. Callers that need a real time test for
// more than 0, because 0 would otherwise read as 1 January 1970.
long long msOf(const Json& b, const char* key) {
    return parseIso(text(b, key)).value_or(0);
}

// ---- Referrals ----

bool scheduled(const Json& b) {
    // A schedule that is null, a string or an array counts as not scheduled, which lets callers
    // read its fields once this has returned true.
    return b.contains("schedule") && b["schedule"].is_object();
}

// Defined by exclusion: a status not named here, even an empty or unknown one, counts as open.
bool open(const std::string& status) {
    return status != "CLOSED" && status != "CANCELLED" && status != "DECLINED";
}

// When the referral last moved: its newest event, else when it was made.
long long since(const Json& b) {
    // Starting from createdAt gives a referral without events a time to show. Taking the largest
    // time means the events need not be stored in order: made at 10, with events at 30 and 20,
    // gives 30. The result is 0 when no time parses.
    long long at = msOf(b, "createdAt");
    if (b.contains("events") && b["events"].is_array())
        for (const Json& e : b["events"])
            if (e.is_object())
                at = std::max(at, parseIso(text(e, "createdAt")).value_or(0));
    return at;
}

// ---- Care records ----

constexpr const char* kFollowUpTypes[] = {"FOLLOW_UP", "DISCHARGE_FOLLOW_UP"};

// Uses the same type list as followUps, so the records fetched by the store's filter and those the
// rules accept stay the same set.
bool followUp(const Json& r) {
    const std::string t = text(r, "type");
    return std::find(std::begin(kFollowUpTypes), std::end(kFollowUpTypes), t) !=
           std::end(kFollowUpTypes);
}

// The follow-ups alone, through the store's filter on the care record's type.
std::vector<CentralDocument> followUps(Scope& s) {
    // Runs one query per type because the filter takes a single value for a field. The result is
    // grouped by type, not ordered by time; list sorts after matching.
    std::vector<CentralDocument> out;
    for (const char* type : kFollowUpTypes) {
        CentralQuery q;
        q.where["type"] = type;
        for (auto& d : listAll(s.docs, s.org, partners::care::kRecords, q))
            out.push_back(std::move(d));
    }
    return out;
}

// The follow-up keys' lists and counts read only follow-ups.
bool followUpKey(const std::string& key) {
    // rfind with position 0 matches only at the start, so this is a prefix test. A rule whose key
    // begins with "followUps" is listed from follow-up records alone; it must not be meant to
    // match other care types, or its list would miss them.
    return key.rfind("followUps", 0) == 0;
}

// Either side may still be awaited, the patient or the practitioner; any other status means the
// transfer is no longer pending.
bool transferOpen(const Json& t) {
    const std::string s = text(t, "status");
    return s == "AWAITING_PATIENT_CONFIRMATION" || s == "AWAITING_PRACTITIONER_ACCEPTANCE";
}

// ---- The table ----

// What a rule reads besides the record: the time and the organisation's practitioners.
struct Ctx {
    // One instant is shared by all rules of a request, so two cards cannot disagree about what is
    // today or overdue.
    long long now = 0;
    // Borrowed, not owned: the map must outlive the Ctx. The bucket rules and noHolder dereference
    // it without a null check, so whoever builds a Ctx has to set it.
    const partners::care::Practitioners* doctors = nullptr;
};

// A record with what the rules read of it worked out once: a home runs every rule over every
// record.
struct Rec {
    // Keeps a reference to the body, so the document must outlive the Rec and must not move while
    // it is in use. Both counts and list hold their documents in a container for as long as their
    // Recs live.
    explicit Rec(const Json& body) : b(body) {}
    const Json& b; // the stored body, read where it lies
    std::string id, updatedAt;
    std::string status, providerId, locationId, practitionerId, holder;
    long long created = 0, since = 0;
    bool scheduled = false;
    // Mutable because the rules get the Rec as const. The value depends on the time and the
    // practitioners of the first Ctx that asked, so a Rec must not be reused with a different Ctx.
    mutable std::optional<std::string> bucket; // the care record's, when first asked
    mutable std::optional<figures::Cell> cell; // the referral's, when first asked
};

// Pulls out the fields that the filters and time tests compare many times over. The bucket and the
// cell are left empty here because many rules do not need them.
Rec recOf(const CentralDocument& d) {
    Rec x(d.body);
    x.id = d.id;
    x.updatedAt = d.updatedAt;
    const Json& b = d.body;
    x.status = text(b, "status");
    x.created = msOf(b, "createdAt");
    x.since = since(b);
    x.scheduled = scheduled(b);
    // The provider and location stay empty when the destination is missing or not an object, so
    // such a referral fails a provider or location filter but passes when none is set.
    if (const auto dest = b.find("destination"); dest != b.end() && dest->is_object()) {
        x.providerId = text(*dest, "providerId");
        x.locationId = text(*dest, "locationId");
    }
    x.practitionerId = text(b, "practitionerId");
    x.holder = partners::care::holderId(b);
    return x;
}

bool bucket(const Rec& x, const Ctx& c, const char* word) {
    // Working out the bucket once matters because several rules ask for it in turn, each comparing
    // the same result with another word.
    if (!x.bucket)
        x.bucket = partners::care::bucketOf(x.b, *c.doctors, c.now);
    return *x.bucket == word;
}

// The UTC day of an instant, as a number.
long long dayOf(long long ms) {
    // Rounds down for negative instants too, where plain division would round towards zero. For -1
    // the sum is (-1 - 86,400,000 + 1) / 86,400,000 = -1, the day before day 0; 86,399,999 gives 0
    // and 86,400,000 gives 1.
    return ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs;
}

// When a referral rule's time holds, beside what its cell says.
enum class Time {
    Any,
    MadeToday,   // made on the UTC day of now
    Overdue,     // last changed longer ago than the review target
    Due,         // its appointment has come
    ClosedToday, // closed on the UTC day of now
};

// The table below fills this by position, so the order of the fields matters. Rules that are not
// about referrals leave cell empty, and calling an empty std::function throws, so Scan::count and
// referralPage must be given referral rules only.
struct Rule {
    ListKey entry;
    bool windowed = false; // counts referrals made in the period only
    std::function<bool(const Rec&, const Ctx&)> match;
    // Chooses the time a row shows and is sorted by; it does not affect whether a record matches.
    const char* atField = "createdAt"; // "since", "schedule", "dueAt" or a body key
    // Referral rules: what the referral's cell must be and when; match is made of these.
    std::function<bool(const figures::Cell&)> cell = {};
    Time time = Time::Any;
};

// Fills the Rec's cell at the first referral rule that asks, so the following rules over the same
// record reuse it.
const figures::Cell& cellOf(const Rec& x) {
    if (!x.cell)
        x.cell = figures::cellOf(x.b);
    return *x.cell;
}

// The time half of a referral rule for a single record. Scan::count and referralPage express the
// same conditions as ranges over the figures, so a change here must be made in both as well.
bool holds(Time time, const Rec& x, const Ctx& c) {
    switch (time) {
    case Time::Any:
        return true;
    case Time::MadeToday:
        // A referral without a readable made time has created 0, which falls on day 0 and so does
        // not match today.
        return dayOf(x.created) == dayOf(c.now);
    case Time::Overdue:
        // Strictly longer than the target: at exactly the target the referral is not overdue yet.
        return c.now - x.since > kTargetMs;
    case Time::Due:
        // The schedule is read only after x.scheduled has shown it to be an object. A time that
        // does not parse becomes now + 1, which is later than now and therefore not due.
        return x.scheduled && parseIso(text(x.b["schedule"], "at")).value_or(c.now + 1) <= c.now;
    case Time::ClosedToday: {
        const long long at = eventLast(x.b, "CLOSED");
        // The test for more than 0 keeps out a referral with no closing event before its day is
        // compared.
        return at > 0 && dayOf(at) == dayOf(c.now);
    }
    }
    return false;
}

using CellTest = std::function<bool(const figures::Cell&)>;

// Takes the cell test and the time apart and keeps both in the rule, because the figures can count
// by cell and time range without reading bodies. The match made from the same two parts serves
// callers that hold the records themselves.
Rule referralRule(ListKey entry, bool windowed, CellTest cell, Time time = Time::Any,
                  const char* atField = "createdAt") {
    Rule r{entry, windowed, {}, atField, cell, time};
    // Captures copies, since the rule is stored in a static table and outlives this call's
    // parameters.
    r.match = [cell, time](const Rec& x, const Ctx& c) {
        return cell(cellOf(x)) && holds(time, x, c);
    };
    return r;
}

// The single table behind the counts, labels, keys and lists. Its order is the order of listKeys.
// Keys must be unique: ruleOf returns the first match, and counts would overwrite the earlier
// number under the same key.
const std::vector<Rule>& rules() {
    using K = Kind;
    using Cell = figures::Cell;
    using partners::care::isOpen;
    const auto st = [](const char* s) {
        // Holds its own copy of the status, so the test does not depend on the caller's pointer.
        return [s = std::string(s)](const Cell& x) { return x.status == s; };
    };
    const auto any = [](const Cell&) { return true; };
    // The care record's bucket, as the responsibility tab counts it.
    const auto in = [](const char* word) {
        // Keeps the bare pointer, which is fine for the string literals passed below. A word built
        // at run time would not live as long as the static table.
        return [word](const Rec& x, const Ctx& c) { return bucket(x, c, word); };
    };
    // Reached a stage: its status is at or past it, or its history shows the step.
    const auto reached = [](std::vector<std::string> statuses, bool Cell::*step) {
        // The history flag catches referrals that have since left the listed statuses. A CANCELLED
        // referral is not in the list for reachedSent, but still counts there when its cell has
        // sent set; likewise a DECLINED one counts as accepted only through the accepted flag.
        return [statuses, step](const Cell& x) { return oneOf(statuses, x.status) || x.*step; };
    };
    const auto urgentCell = [](const Cell& x) {
        return x.urgency == "URGENT" || x.urgency == "EMERGENCY";
    };
    static const std::vector<Rule> r = {
        // Today: current activity.
        referralRule({"referralsToday", "Referrals created today", K::Referral, "Created"}, false,
                     any, Time::MadeToday),
        referralRule(
            {"referralsInPeriod", "Referrals created in the period", K::Referral, "Created"}, true,
            any),
        referralRule(
            {"openReferrals", "Open referrals", K::Referral, "Last change"}, false,
            [](const Cell& x) { return open(x.status); }, Time::Any, "since"),
        referralRule(
            {"servicesInProgress", "Patients due or at the service", K::Referral, "Appointment"},
            false, [](const Cell& x) { return x.status == "ACCEPTED" && x.scheduled; }, Time::Due,
            "schedule"),
        referralRule({"resultsReturnedToday", "Results returned today", K::Referral, "Returned"},
                     false, st("CLOSED"), Time::ClosedToday, "since"),
        {{"followUpsDueToday", "Follow-ups due today", K::Resp, "Due"},
         false,
         [](const Rec& x, const Ctx& c) {
             // The day is the UTC day, whatever the hour. A follow-up due at 08:00 and still open
             // at 10:00 is in this list and in followUpsOverdue at once, so the two numbers must
             // not be added together.
             return followUp(x.b) && isOpen(x.b) && !isBlank(x.b, "dueAt") &&
                    dayOf(msOf(x.b, "dueAt")) == dayOf(c.now);
         },
         "dueAt"},
        {{"activePractitioners", "Active practitioners", K::Practitioner, "Last change"},
         false,
         [](const Rec& x, const Ctx&) { return text(x.b, "networkStatus") == "ACTIVE"; },
         "updatedAt"},
        {{"activeProviders", "Active providers", K::Provider, "Last change"},
         false,
         [](const Rec& x, const Ctx&) { return text(x.b, "networkStatus") == "ACTIVE"; },
         "updatedAt"},
        // Flow: waiting longer than the review target.
        referralRule({"stalledPatient", "Waiting on the patient", K::Referral, "Waiting since"},
                     false, st("CONSENT_PENDING"), Time::Overdue, "since"),
        referralRule({"providerNoResponse", "No response from the provider", K::Referral, "Sent"},
                     false, st("SENT"), Time::Overdue, "since"),
        referralRule(
            {"notScheduled", "Accepted but not scheduled", K::Referral, "Accepted"}, false,
            [](const Cell& x) { return x.status == "ACCEPTED" && !x.scheduled; }, Time::Overdue,
            "since"),
        // The funnel of the referrals made in the period: each stage counts those that got there.
        referralRule({"reachedSent", "Sent to the provider", K::Referral, "Created"}, true,
                     reached({"SENT", "ACCEPTED", "DECLINED", "SERVICE_COMPLETED", "RESULT_PENDING",
                              "CLOSED"},
                             &Cell::sent)),
        referralRule({"reachedAccepted", "Accepted", K::Referral, "Created"}, true,
                     reached({"ACCEPTED", "SERVICE_COMPLETED", "RESULT_PENDING", "CLOSED"},
                             &Cell::accepted)),
        referralRule({"reachedScheduled", "Scheduled", K::Referral, "Created"}, true,
                     [](const Cell& x) {
                         const std::string& s = x.status;
                         // ACCEPTED alone does not prove an appointment, so it needs a schedule,
                         // while the later statuses count without one. The booked flag adds
                         // referrals whose status no longer shows the step.
                         return (s == "ACCEPTED" && x.scheduled) || s == "SERVICE_COMPLETED" ||
                                s == "RESULT_PENDING" || s == "CLOSED" || x.booked;
                     }),
        // Status groups of the referrals made in the period.
        referralRule({"consentPending", "Awaiting consent", K::Referral, "Created"}, true,
                     st("CONSENT_PENDING")),
        referralRule({"awaitingAcceptance", "Awaiting acceptance", K::Referral, "Created"}, true,
                     st("SENT")),
        referralRule({"accepted", "Accepted, not scheduled", K::Referral, "Created"}, true,
                     [](const Cell& x) { return x.status == "ACCEPTED" && !x.scheduled; }),
        referralRule(
            {"scheduled", "Scheduled", K::Referral, "Appointment"}, true,
            [](const Cell& x) { return x.status == "ACCEPTED" && x.scheduled; }, Time::Any,
            "schedule"),
        referralRule({"serviceCompleted", "Service completed", K::Referral, "Created"}, true,
                     st("SERVICE_COMPLETED")),
        referralRule({"resultPending", "Result pending", K::Referral, "Created"}, true,
                     st("RESULT_PENDING")),
        referralRule({"completed", "Completed", K::Referral, "Created"}, true,
                     [](const Cell& x) {
                         // Covers the three statuses that serviceCompleted, resultPending and
                         // closed count one by one, so this number overlaps theirs.
                         return x.status == "SERVICE_COMPLETED" || x.status == "RESULT_PENDING" ||
                                x.status == "CLOSED";
                     }),
        referralRule({"closed", "Closed", K::Referral, "Created"}, true, st("CLOSED")),
        referralRule({"declined", "Declined", K::Referral, "Created"}, true, st("DECLINED")),
        referralRule({"cancelled", "Cancelled", K::Referral, "Created"}, true, st("CANCELLED")),
        // Clinical continuity.
        referralRule({"resultsToReturn", "Results to return", K::Referral, "Service completed"},
                     false, st("SERVICE_COMPLETED"), Time::Any, "since"),
        referralRule({"resultsOverdue", "Results overdue", K::Referral, "Service completed"}, false,
                     st("SERVICE_COMPLETED"), Time::Overdue, "since"),
        referralRule({"resultsAwaitingReview", "Results awaiting review", K::Referral, "Result in"},
                     false, st("RESULT_PENDING"), Time::Any, "since"),
        referralRule(
            {"urgentAwaitingReview", "Urgent results awaiting review", K::Referral, "Result in"},
            false,
            [urgentCell](const Cell& x) { return x.status == "RESULT_PENDING" && urgentCell(x); },
            Time::Any, "since"),
        referralRule({"reviewsOverdue", "Reviews overdue", K::Referral, "Result in"}, false,
                     st("RESULT_PENDING"), Time::Overdue, "since"),
        {{"followUpsOverdue", "Follow-ups overdue", K::Resp, "Due"},
         false,
         [](const Rec& x, const Ctx& c) {
             const long long due = msOf(x.b, "dueAt");
             // A missing or unreadable due time gives 0, and without the test for more than 0 it
             // would look overdue since 1970.
             return followUp(x.b) && isOpen(x.b) && due > 0 && due < c.now;
         },
         "dueAt"},
        {{"followUpsNoResponsible", "Follow-ups without a responsible doctor", K::Resp, "Due"},
         false,
         [](const Rec& x, const Ctx& c) {
             // Depends on the practitioners in the Ctx, which is one reason list loads them for
             // the care record lists.
             return followUp(x.b) && partners::care::noHolder(x.b, *c.doctors);
         },
         "dueAt"},
        {{"followUpsAwaitingBooking", "Follow-ups awaiting booking", K::Resp, "Created"},
         false,
         [](const Rec& x, const Ctx&) {
             // Shown and sorted by createdAt, the default, because these records have no due time
             // to sort by.
             return followUp(x.b) && isOpen(x.b) && isBlank(x.b, "dueAt");
         }},
        {{"transfersPending", "Care transfers pending", K::Transfer, "Requested"},
         false,
         [](const Rec& x, const Ctx&) { return transferOpen(x.b); },
         "requestedAt"},
        {{"handoversPending", "Handovers pending", K::Resp, "Requested"},
         false,
         in("HANDOVER_PENDING"),
         "handoverRequestedAt"},
        {{"reassignmentRequired", "Reassignment required", K::Resp, "Due"},
         false,
         in("REASSIGNMENT_REQUIRED"),
         "dueAt"},
        {{"unassigned", "Unassigned care", K::Resp, "Due"}, false, in("UNASSIGNED"), "dueAt"},
        {{"pendingAcceptance", "Awaiting the doctor's acceptance", K::Resp, "Due"},
         false,
         in("PENDING_ACCEPTANCE"),
         "dueAt"},
        {{"respOverdue", "Responsibility overdue", K::Resp, "Due"}, false, in("OVERDUE"), "dueAt"},
    };
    return r;
}

// The care lists that are one responsibility bucket, which the care records' kept counts
// count and page.
const char* bucketOfKey(const std::string& key) {
    // Each word must be the one given to in() for the same key in rules(). The total comes from
    // the kept counts without a practitioner filter and from the rule with one, and a mismatch
    // would make the list change its meaning when the filter is set.
    static const std::map<std::string, const char*> keys = {
        {"handoversPending", "HANDOVER_PENDING"},
        {"reassignmentRequired", "REASSIGNMENT_REQUIRED"},
        {"unassigned", "UNASSIGNED"},
        {"pendingAcceptance", "PENDING_ACCEPTANCE"},
        {"respOverdue", "OVERDUE"}};
    const auto it = keys.find(key);
    return it == keys.end() ? nullptr : it->second;
}

// Returns null for an unknown key, which list turns into a not-found reply. The pointer goes into
// the static table, so callers may keep it.
const Rule* ruleOf(const std::string& key) {
    for (const Rule& r : rules())
        if (key == r.entry.key)
            return &r;
    return nullptr;
}

// ---- Filters ----

Window windowOf(Request& req, long long now) {
    Window w;
    w.preset = trim(req.queryValue("preset").value_or(""));
    // A missing or blank preset falls back to the last seven days rather than being refused; an
    // unknown word is refused below.
    if (w.preset.empty())
        w.preset = "LAST_7_DAYS";
    w.to = localDate(now);
    const auto days = [&](int n, const char* label) {
        // Goes back n - 1 days because today is one of the n. With n = 7 on 10 June the range runs
        // from 4 June to 10 June.
        w.from = localDate(now - (n - 1) * kDayMs);
        w.label = label;
    };
    if (w.preset == "TODAY") {
        w.from = w.to;
        w.label = "Today";
    } else if (w.preset == "LAST_7_DAYS")
        days(7, "Last 7 days");
    else if (w.preset == "LAST_30_DAYS")
        days(30, "Last 30 days");
    else if (w.preset == "LAST_90_DAYS")
        days(90, "Last 90 days");
    else if (w.preset == "CUSTOM") {
        w.from = trim(req.queryValue("dateFrom").value_or(""));
        w.to = trim(req.queryValue("dateTo").value_or(""));
        // Both days must be valid before they are compared or turned into instants below; a custom
        // range with one side missing is refused.
        if (!isDate(w.from) || !isDate(w.to))
            throw refused("Choose both days of the custom range (YYYY-MM-DD).", "INVALID_DATE");
        // Comparing the text is enough because YYYY-MM-DD sorts in date order. The same day on
        // both sides is allowed and gives a range of one day.
        if (w.to < w.from)
            throw refused("The range ends before it starts.", "INVALID_DATE");
        w.label = "Custom range";
    } else {
        throw refused("The date range is not one the network knows.", "INVALID_FILTER");
    }
    w.description = w.from == w.to ? w.from : w.from + " to " + w.to;
    // The window runs from the first day's local midnight up to, but not including, the midnight
    // after the last day, so the last day counts whole. These are local days, while the rules for
    // today use UTC days.
    w.startMs = localMidnight(w.from).value_or(0);
    w.endMs = localMidnight(dayAfter(w.to)).value_or(0);
    return w;
}

std::string word(Request& req, const char* key, const std::vector<std::string>& words,
                 const std::string& what) {
    // Blank means no filter. Any other value must match a listed word exactly, including its case,
    // so a mistyped filter is reported instead of quietly giving an empty list.
    const std::string v = trim(req.queryValue(key).value_or(""));
    if (!v.empty() && !oneOf(words, v))
        throw refused("The " + what + " is not one the network knows.", "INVALID_FILTER");
    return v;
}

// Whether a record of the kind passes the global filters.
bool passes(const Rule& rule, const Rec& x, const Filters& f) {
    switch (rule.entry.kind) {
    case Kind::Referral:
        // The window applies to windowed rules alone, so cards about the current state ignore the
        // chosen period. A referral made exactly at endMs belongs to the next period, and one
        // without a made time is in no period. cellPasses repeats the other five tests and must be
        // kept in step.
        return (!rule.windowed ||
                (x.created > 0 && x.created >= f.window.startMs && x.created < f.window.endMs)) &&
               (f.status.empty() || x.status == f.status) &&
               (f.urgency.empty() || text(x.b, "urgency") == f.urgency) &&
               (f.providerId.empty() || x.providerId == f.providerId) &&
               (f.locationId.empty() || x.locationId == f.locationId) &&
               (f.practitionerId.empty() || x.practitionerId == f.practitionerId);
    case Kind::Practitioner:
        return f.practitionerId.empty() || x.id == f.practitionerId;
    case Kind::Provider:
        return f.providerId.empty() || x.id == f.providerId;
    case Kind::Resp:
        // Care records are filtered by their current holder, not by a practitioner field of the
        // body as referrals are.
        return f.practitionerId.empty() || x.holder == f.practitionerId;
    case Kind::Transfer:
        // Transfers ignore the global filters, so this number stays the same whichever provider or
        // practitioner is chosen.
        return true;
    }
    return false;
}

// Returns a reference into the Source, so the Source must live as long as the records or any Rec
// made from them are in use.
const std::vector<CentralDocument>& recordsOf(const Source& src, Kind kind) {
    switch (kind) {
    case Kind::Referral:
        return src.referrals;
    case Kind::Practitioner:
        return src.practitioners;
    case Kind::Provider:
        return src.providers;
    case Kind::Resp:
        return src.care;
    case Kind::Transfer:
        return src.transfers;
    }
    return src.referrals;
}

Json atOf(const Rule& rule, const Json& b) {
    const std::string field = rule.atField;
    // "since" and "schedule" are not body keys but computed times; any other atField is read from
    // the body as it stands.
    if (field == "since") {
        const long long ms = since(b);
        return ms > 0 ? Json(isoFromEpochMs(ms)) : Json(nullptr);
    }
    if (field == "schedule")
        return scheduled(b) ? b["schedule"].value("at", Json(nullptr)) : Json(nullptr);
    const Json v = b.value(field, Json(nullptr));
    // Anything but a non-empty string becomes null, so list can treat all rows without a time
    // alike and sort them to the end.
    return v.is_string() && !v.get<std::string>().empty() ? v : Json(nullptr);
}

// The object check comes first because value() throws on JSON that is not an object, and callers
// pass null when the part is absent.
Json nameOf(const Json& v, const char* key) {
    return v.is_object() ? v.value(key, Json(nullptr)) : Json(nullptr);
}

// The body must already contain "id", which the stored body may lack; list puts it in before each
// call.
Json rowOf(const Rule& rule, const Json& b) {
    const std::string status = text(b, "status");
    // Sets the optional columns to null first, so rows of all kinds have the same keys and a case
    // below fills in just what its kind has.
    Json row = {{"id", b["id"]},          {"kind", kindWord(rule.entry.kind)},
                {"at", atOf(rule, b)},    {"urgency", nullptr},
                {"providerId", nullptr},  {"providerName", nullptr},
                {"serviceName", nullptr}, {"practitionerName", nullptr},
                {"referralId", nullptr}};
    switch (rule.entry.kind) {
    case Kind::Referral: {
        const Json dest = b.value("destination", Json());
        row["reference"] = b.value("reference", Json(nullptr));
        row["status"] = status;
        row["statusLabel"] = statusLabel(status);
        row["urgency"] = b.value("urgency", Json(nullptr));
        row["providerId"] = nameOf(dest, "providerId");
        row["providerName"] = nameOf(dest, "providerName");
        row["serviceName"] = nameOf(b.value("service", Json()), "name");
        row["practitionerName"] = b.value("practitionerName", Json(nullptr));
        row["referralId"] = b["id"];
        break;
    }
    case Kind::Practitioner:
        row["reference"] = b.value("legalName", Json(nullptr));
        row["status"] = text(b, "networkStatus");
        row["statusLabel"] = partners::care::friendly(text(b, "networkStatus"));
        row["serviceName"] = b.value("specialty", Json(nullptr));
        row["practitionerName"] = b.value("legalName", Json(nullptr));
        break;
    case Kind::Provider:
        row["reference"] = b.value("legalEntityName", Json(nullptr));
        row["status"] = text(b, "networkStatus");
        row["statusLabel"] = partners::care::friendly(text(b, "networkStatus"));
        row["providerId"] = b["id"];
        row["providerName"] = b.value("legalEntityName", Json(nullptr));
        row["serviceName"] = b.value("providerType", Json(nullptr));
        break;
    case Kind::Resp:
    case Kind::Transfer: {
        row["reference"] = b.value("reference", Json(nullptr));
        row["status"] = status;
        row["statusLabel"] = statusLabel(status);
        row["serviceName"] =
            b.contains("type") ? Json(partners::care::friendly(text(b, "type"))) : Json(nullptr);
        // Falls back to toPractitioner when the record has no holder key, which lets care records
        // and transfers share this case.
        const Json holder = b.value("holder", b.value("toPractitioner", Json()));
        row["practitionerName"] = nameOf(holder, "name");
        // A link to the referral is given only when the record came from one; for another source
        // the sourceId would be an id of something else.
        if (text(b, "sourceKind") == "REFERRAL" && !isBlank(b, "sourceId"))
            row["referralId"] = b["sourceId"];
        break;
    }
    }
    return row;
}

} // namespace

const char* kindWord(Kind kind) {
    switch (kind) {
    case Kind::Referral:
        return "referral";
    case Kind::Practitioner:
        return "practitioner";
    case Kind::Provider:
        return "provider";
    case Kind::Resp:
        return "resp";
    case Kind::Transfer:
        return "transfer";
    }
    return "referral";
}

const std::vector<ListKey>& listKeys() {
    // Copies the entries out of the rules once, on the first call, so the keys offered are those
    // list can answer.
    static const std::vector<ListKey> keys = [] {
        std::vector<ListKey> out;
        for (const Rule& r : rules())
            out.push_back(r.entry);
        return out;
    }();
    return keys;
}

// The pointer goes into the static rule table and stays valid; null means there is no such list.
const ListKey* findList(const std::string& key) {
    const Rule* r = ruleOf(key);
    return r ? &r->entry : nullptr;
}

Filters filtersOf(Request& req) {
    Filters f;
    // The partner records' clock, which the care records are read by too.
    f.now = partners::nowMs();
    // Every later use of the time takes f.now, so the window, the today rules and the overdue
    // rules agree even when a request runs across midnight.
    f.window = windowOf(req, f.now);
    f.status = word(req, "status", referralStatuses(), "status");
    f.urgency = word(req, "urgency", {"ROUTINE", "URGENT", "EMERGENCY"}, "urgency");
    // The three ids are trimmed but not checked here. One that matches no record simply gives
    // empty results, unlike a bad status or urgency, which is refused.
    f.providerId = trim(req.queryValue("providerId").value_or(""));
    f.locationId = trim(req.queryValue("locationId").value_or(""));
    f.practitionerId = trim(req.queryValue("practitionerId").value_or(""));
    return f;
}

// The counterpart of passes for a figures cell. The period is missing on purpose: a cell carries
// no made time here, so Scan::count and referralPage apply the window through the range they read.
bool cellPasses(const figures::Cell& x, const Filters& f) {
    return (f.status.empty() || x.status == f.status) &&
           (f.urgency.empty() || x.urgency == f.urgency) &&
           (f.providerId.empty() || x.providerId == f.providerId) &&
           (f.locationId.empty() || x.locationId == f.locationId) &&
           (f.practitionerId.empty() || x.practitionerId == f.practitionerId);
}

namespace {

// UTC midnight of the day holding now, to match dayOf. An instant one and a half days after the
// epoch gives 86,400,000.
long long todayStart(long long now) {
    return dayOf(now) * kDayMs;
}

// What the referral rules count, read from the figures once per request and only when a rule
// needs it: the period's and today's made counts, and the rows near now on the time axes.
class Scan {
public:
    // Keeps references to both arguments, so the figures and the filters must outlive the Scan.
    Scan(const figures::Kept& kept, const Filters& f) : kept_(kept), f_(f) {}

    // Gives the total that referralPage would page through for the same rule, so each time case
    // here has to select the same referrals as the range there.
    long long count(const Rule& r) {
        const auto pass = [&](const figures::Cell& c) { return r.cell(c) && cellPasses(c, f_); };
        const auto sum = [&](const std::map<std::string, long long>& counts) {
            long long n = 0;
            // Each key stands for one cell and its value for how many referrals share it. The test
            // therefore runs once per distinct cell: two passing cells with counts 5 and 3 add 8
            // after two tests.
            for (const auto& [key, v] : counts)
                if (pass(kept_.cell(key)))
                    n += v;
            return n;
        };
        const auto tally = [&](const std::vector<const figures::Cell*>& cells) {
            long long n = 0;
            for (const auto* c : cells)
                n += pass(*c);
            return n;
        };
        // Windowed rules return before their time is looked at. All of those in the table use
        // Time::Any; one with another time would have that condition ignored here.
        if (r.windowed)
            return sum(made(window_, f_.window.startMs, f_.window.endMs));
        const long long t = todayStart(f_.now);
        switch (r.time) {
        case Time::Any:
            return sum(kept_.all());
        case Time::MadeToday:
            return sum(made(today_, t, t + kDayMs));
        // With 100 matching referrals, 30 of them changed within the target, 70 are overdue. The
        // recent rows start at exactly now - target, because a referral of that age is not overdue
        // in holds either.
        case Time::Overdue:
            // Those changed within the target are the ones not yet overdue.
            return sum(kept_.all()) -
                   tally(rows(recent_, figures::Since, f_.now - kTargetMs, figures::kNever));
        // Counted the same way round: all matching referrals less those whose appointment is later
        // than now. Starting at now + 1 leaves an appointment at this very instant among the due
        // ones.
        case Time::Due:
            return sum(kept_.all()) -
                   tally(rows(future_, figures::Schedule, f_.now + 1, figures::kNever));
        case Time::ClosedToday:
            // The end is the day's last millisecond, so a referral closed at the next midnight is
            // left for tomorrow.
            return tally(rows(closed_, figures::Closed, t, t + kDayMs - 1));
        }
        return 0;
    }

private:
    using Counts = std::optional<std::map<std::string, long long>>;
    using Cells = std::optional<std::vector<const figures::Cell*>>;

    const std::map<std::string, long long>& made(Counts& kept, long long from, long long to) {
        // The range is used on the first call only. Each cache must therefore belong to one range:
        // window_ to the period and today_ to the current UTC day.
        if (!kept)
            kept = kept_.madeIn(from, to);
        return *kept;
    }
    const std::vector<const figures::Cell*>& rows(Cells& kept, figures::Axis axis, long long from,
                                                  long long to) {
        if (!kept) {
            kept.emplace();
            kept_.rows(axis, from, to, [&](const figures::Row& r) {
                // Stores pointers that are used after the callback has ended, so they rely on the
                // figures staying alive and in place for the Scan's life.
                kept->push_back(r.cell);
                // Returning true asks for the next row; the whole range is needed for a count.
                return true;
            });
        }
        return *kept;
    }

    const figures::Kept& kept_;
    const Filters& f_;
    // Each cache is empty until the first rule that needs it, then shared by the rest. A new range
    // or axis needs a cache of its own.
    Counts window_, today_;
    Cells recent_, future_, closed_;
};

// The ids of one page of a referral rule's list, newest first by the list's time, from the
// figures' rows: only the rows up to the page are read.
std::vector<std::string> referralPage(const figures::Kept& kept, const Rule& r, const Filters& f,
                                      long long page, long long limit) {
    using figures::Axis;
    const long long t = todayStart(f.now);
    Axis axis = figures::Made;
    // Open on both sides unless a rule narrows it, so a rule without a time or period walks the
    // whole axis.
    long long lo = LLONG_MIN, hi = figures::kNever;
    bool madeInWindow = false, byOther = false;
    const std::string at = r.atField;
    if (at == "since") {
        axis = figures::Since;
        if (r.time == Time::ClosedToday) {
            axis = figures::Closed;
            lo = t;
            hi = t + kDayMs - 1;
            byOther = true; // listed by their last change
        } else if (r.time == Time::Overdue) {
            // Overdue is a strict comparison, hence the - 1. With now at 1000 and a target of 300
            // the newest row taken is 699, which is 301 old; 700 is exactly at the target and left
            // out.
            hi = f.now - kTargetMs - 1;
        }
    } else if (at == "schedule") {
        axis = figures::Schedule;
        if (r.time == Time::Due)
            hi = f.now;
        // The rows are ordered by appointment but the period is about when the referral was made,
        // so the window cannot be the range here. It is checked row by row in the callback
        // instead.
        madeInWindow = r.windowed;
    } else if (r.windowed) {
        lo = f.window.startMs;
        // The window's end is exclusive while this bound is inclusive, so one millisecond is taken
        // off.
        hi = f.window.endMs - 1;
    } else if (r.time == Time::MadeToday) {
        lo = t;
        hi = t + kDayMs - 1;
    }
    // The number of matches that come before the page: page 3 with a limit of 25 skips 50.
    const auto first = (page - 1) * limit;
    long long skipped = 0;
    std::vector<std::string> ids;
    std::vector<std::pair<long long, std::string>> all;
    kept.rows(axis, lo, hi, [&](const figures::Row& row) {
        // Runs before the skipping below, so only matching referrals count towards the earlier
        // pages.
        if (!r.cell(*row.cell) || !cellPasses(*row.cell, f))
            return true;
        // On the schedule axis row.other is used as the made time, with the same limits as in
        // passes: a real time, from the start, before the end.
        if (madeInWindow &&
            (row.other <= 0 || row.other < f.window.startMs || row.other >= f.window.endMs))
            return true;
        if (byOther) {
            // The rows arrive by closing time, not in the order the list shows, so no page can be
            // cut until all matches are collected and sorted.
            all.emplace_back(row.other, row.id);
            return true;
        }
        if (skipped++ < first)
            return true;
        ids.push_back(row.id);
        // Returns false once the page is full, which ends the walk early.
        return static_cast<long long>(ids.size()) < limit;
    });
    if (byOther) {
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            // Equal times are ordered by id, so a row keeps its place and does not appear on two
            // pages or on none.
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        // A page past the end starts beyond the last index, so the loop does not run and the page
        // is empty.
        for (std::size_t i = first; i < all.size() && static_cast<long long>(ids.size()) < limit;
             ++i)
            ids.push_back(all[i].second);
    }
    return ids;
}

} // namespace

Source load(Scope& s, Load what) {
    ServiceContext& service = *s.req.service;
    // The collections are declared before the first read below, as list also does.
    partners::declareCollections(s.docs);
    partners::care::declareCollections(service);
    Source src;
    // Decides how counts works: Recount loads the referral bodies and leaves kept null, so each
    // rule is run on each record; the other loads leave the referrals empty and count from the
    // figures.
    if (what == Load::Recount)
        src.referrals = listAll(s.docs, s.org, kReferrals);
    else
        src.kept = std::make_shared<const figures::Kept>(s.docs, s.org);
    // The figures are all that the referral rules need. Practitioners, providers, care records and
    // transfers stay empty here, so their counts from this Source mean nothing.
    if (what == Load::Referrals)
        return src;
    src.practitioners = listAll(s.docs, s.org, kPractitioners);
    src.providers = listAll(s.docs, s.org, partners::kProviders);
    // The home's buckets come from the kept counts: of the care records it counts only
    // the follow-ups.
    src.care = what == Load::Home ? followUps(s) : listAll(s.docs, s.org, partners::care::kRecords);
    src.transfers = listAll(s.docs, s.org, partners::care::kTransfers);
    for (const auto& d : src.practitioners) {
        Json b = d.body;
        // The id is copied into the body because the map's users get the body without its
        // document.
        b["id"] = d.id;
        src.doctors[d.id] = std::move(b);
    }
    if (what == Load::All || what == Load::Home)
        src.careCounts = partners::care::summaryOf(s, src.doctors, partners::nowMs());
    return src;
}

Json counts(const Source& src, const Filters& f, const std::string&) {
    // Points into src, which the caller keeps alive for the whole call.
    const Ctx ctx{f.now, &src.doctors};
    std::map<Kind, std::vector<Rec>> recs;
    for (Kind k :
         {Kind::Referral, Kind::Practitioner, Kind::Provider, Kind::Resp, Kind::Transfer}) {
        auto& list = recs[k];
        // The Recs are built once per kind and shared by all rules, which is what makes their
        // cached bucket and cell pay off. They refer to the bodies inside src. With kept figures
        // the referral list is simply empty.
        for (const auto& d : recordsOf(src, k))
            list.push_back(recOf(d));
    }
    std::optional<Scan> scan;
    if (src.kept)
        scan.emplace(*src.kept, f);
    Json out = Json::object();
    for (const Rule& r : rules()) {
        // Without figures, after a Recount, referral rules drop to the record loop below, which
        // tests the same conditions through passes and match.
        if (r.entry.kind == Kind::Referral && scan) {
            out[r.entry.key] = scan->count(r);
            continue;
        }
        // A bucket for every holder is the care records' kept count, as its list is.
        if (const char* b = bucketOfKey(r.entry.key);
            b && src.careCounts && f.practitionerId.empty()) {
            const auto n = src.careCounts->counts.find(b);
            // A bucket without an entry holds no care records, so the card shows 0 and its key is
            // still present.
            out[r.entry.key] = n == src.careCounts->counts.end() ? 0 : n->second;
            continue;
        }
        long long n = 0;
        // Adds 1 when both tests hold. The cheap filters come first, so match, which may have to
        // work out a bucket, is skipped for records filtered out.
        for (const Rec& x : recs[r.entry.kind])
            n += passes(r, x, f) && r.match(x, ctx);
        out[r.entry.key] = n;
    }
    return out;
}

Json labels() {
    Json out = Json::object();
    for (const Rule& r : rules())
        out[r.entry.key] = r.entry.label;
    return out;
}

Json list(Request& req) {
    // Comes first so that a caller without read access is turned away before the key or the
    // filters are looked at.
    Scope s = scope(req, Need::Read);
    const std::string key = req.param("key");
    const Rule* rule = ruleOf(key);
    if (!rule)
        throw HttpError::notFound("The command centre has no list called " + key + ".");
    const Filters f = filtersOf(req);
    const long long page = whole(req, "page", 1, 100000);
    const long long limit = whole(req, "limit", 25, 100);
    partners::declareCollections(s.docs);
    partners::care::declareCollections(*req.service);
    Json reply = {{"key", key},
                  {"kind", kindWord(rule->entry.kind)},
                  {"label", rule->entry.label},
                  {"atLabel", rule->entry.atLabel},
                  {"page", page},
                  {"limit", limit}};
    if (rule->entry.kind == Kind::Referral) {
        // The figures give the total and the page's ids; only the page's referrals are read.
        const figures::Kept kept(s.docs, s.org);
        Json rows = Json::array();
        for (const auto& id : referralPage(kept, *rule, f, page, limit)) {
            const auto d = s.docs.get(s.org, kReferrals, id);
            // A referral may be in the figures but no longer found by its id. It is skipped, so a
            // page can hold fewer rows than the limit.
            if (!d)
                continue;
            Json body = d->body;
            body["id"] = d->id;
            rows.push_back(rowOf(*rule, body));
        }
        // Counted from the figures and not from the rows, so the total does not depend on the page
        // asked for.
        reply["total"] = Scan(kept, f).count(*rule);
        reply["rows"] = std::move(rows);
        return reply;
    }
    // The starting value is the practitioners' collection, so that kind needs no case of its own.
    // Referrals have already returned above.
    const char* collection = kPractitioners;
    switch (rule->entry.kind) {
    case Kind::Referral:
    case Kind::Practitioner:
        break;
    case Kind::Provider:
        collection = partners::kProviders;
        break;
    case Kind::Resp:
        collection = partners::care::kRecords;
        break;
    case Kind::Transfer:
        collection = partners::care::kTransfers;
        break;
    }
    partners::care::Practitioners doctors;
    // Only care record rules read the practitioners from the Ctx, so the other kinds run with an
    // empty map and save the read.
    if (rule->entry.kind == Kind::Resp)
        doctors = partners::care::practitionersOf(s);
    // The kept counts cover all holders, so a practitioner filter sends the request on to the
    // record scan below, where passes can compare each holder.
    if (const char* b = bucketOfKey(key); b && f.practitionerId.empty()) {
        // The kept counts page the bucket, soonest due first.
        auto p = partners::care::recordPage(s, doctors, f.now, b, "", "", page, limit);
        Json rows = Json::array();
        for (auto& d : p.rows) {
            d.body["id"] = d.id;
            rows.push_back(rowOf(*rule, d.body));
        }
        reply["total"] = p.total;
        reply["rows"] = std::move(rows);
        return reply;
    }
    const Ctx ctx{f.now, &doctors};
    // The matching records with the time they sort by; rows are made for the page only.
    struct Hit {
        // Held as text and compared as text in the sort. A row without a time gets an empty
        // string, which is less than any time and so ends up last.
        std::string at, id;
        Json body;
    };
    std::vector<Hit> matched;
    // Must stay alive until the loop is done, because each Rec reads the body inside it.
    const std::vector<CentralDocument> records = rule->entry.kind == Kind::Resp && followUpKey(key)
                                                     ? followUps(s)
                                                     : listAll(s.docs, s.org, collection);
    for (const auto& d : records) {
        Rec x = recOf(d);
        if (!passes(*rule, x, f) || !rule->match(x, ctx))
            continue;
        // Only the rows found get a copy of their body, with the id and time rows show.
        Json body = x.b;
        // rowOf needs the id in the body, and the active practitioner and provider lists are timed
        // by updatedAt. A value already stored in the body is kept; the document's own fills in
        // only when it is absent.
        body["id"] = x.id;
        if (!body.contains("updatedAt"))
            body["updatedAt"] = x.updatedAt;
        const Json at = atOf(*rule, body);
        matched.push_back(
            {at.is_string() ? at.get<std::string>() : std::string(), d.id, std::move(body)});
    }
    // Newest first; rows without a time last.
    std::sort(matched.begin(), matched.end(),
              [](const Hit& a, const Hit& b) { return a.at != b.at ? a.at > b.at : a.id < b.id; });
    Json rows = Json::array();
    const auto first = static_cast<std::size_t>((page - 1) * limit);
    // Stops at the end of the matches or at a full page. A page past the end gives no rows, while
    // the total still tells how many there are.
    for (std::size_t i = first; i < matched.size() && rows.size() < std::size_t(limit); ++i)
        rows.push_back(rowOf(*rule, matched[i].body));
    reply["total"] = matched.size();
    reply["rows"] = std::move(rows);
    return reply;
}

} // namespace svc::network::command
