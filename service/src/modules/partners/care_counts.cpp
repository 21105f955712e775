// What the responsibility buckets count, kept beside the care records: per holder, the open
// records by stage, type and the day they sort on; and the pending handovers by the day they
// were asked. A bucket also depends on the time and on who is still available, so only the
// days where that turns (today, two days ago) are read to count exactly; lists read only the
// days their page falls on.
#include "core/request.h"
#include "modules/partners/care_common.h"
#include "modules/partners/partners.h"

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

namespace svc::partners::care {
namespace {

constexpr const char* kCountsId = "counts";
// The way the members below are worked out; another one makes the counts again.
constexpr long long kLayout = 2;

const std::vector<std::string> kOpenStages = {"UNASSIGNED", "REASSIGNMENT_REQUIRED",
                                              "HANDOVER_PENDING", "PENDING_ACCEPTANCE", "ACTIVE"};

// The clinic's day of an instant.
std::string dayOf(long long ms) {
    return localDate(ms);
}

// The record's part in the buckets that does not move with time or with who is available.
std::string stageOf(const Json& r) {
    const std::string status = text(r, "status");
    if (status == "COMPLETED")
        return "COMPLETED";
    if (!isOpen(r))
        return "CLOSED";
    if (holderId(r).empty())
        return "UNASSIGNED";
    if (status == "REASSIGNMENT_REQUIRED")
        return "REASSIGNMENT_REQUIRED";
    if (status == "TRANSFER_PENDING")
        return "HANDOVER_PENDING";
    if (status == "PENDING_ACCEPTANCE")
        return "PENDING_ACCEPTANCE";
    return "ACTIVE";
}

long long dueOf(const Json& r) {
    const long long due = msOf(r, "dueAt");
    return due > 0 ? due : 0;
}

// The day a record sorts on: "d" and the day it is due, else "n" and the day it was made.
std::string orderDayOf(const Json& r) {
    const long long due = dueOf(r);
    std::string out = due ? "d" : "n";
    out += due ? dayOf(due) : localDayOf(text(r, "createdAt"));
    return out;
}

std::string dueDay(const std::string& day) {
    std::string out = "d";
    out += day;
    return out;
}

// Soonest due first; those without a due time after, newest first among themselves.
bool before(const CentralDocument& a, const CentralDocument& b) {
    const long long da = dueOf(a.body), db = dueOf(b.body);
    if (da && db)
        return da != db ? da < db : a.id < b.id;
    if (da || db)
        return da != 0;
    const std::string ca = text(a.body, "createdAt"), cb = text(b.body, "createdAt");
    return ca != cb ? ca > cb : a.id < b.id;
}

// The order of the days themselves: due days ascending, then the days made, newest first.
bool dayBefore(const std::string& a, const std::string& b) {
    if (a[0] != b[0])
        return a[0] == 'd';
    return a[0] == 'd' ? a < b : a > b;
}

void derive(Json& b) {
    const std::string stage = stageOf(b);
    b["stage"] = stage;
    b["holderId"] = holderId(b);
    b["orderDay"] = orderDayOf(b);
    b["withPatient"] = !text(b, "patientId").empty();
    if (stage == "COMPLETED")
        b["completedDay"] = localDate(msOf(b, "completedAt"));
    else
        b.erase("completedDay");
    if (text(b, "status") == "TRANSFER_PENDING")
        b["handoverDay"] = dayOf(msOf(b, "handoverRequestedAt"));
    else
        b.erase("handoverDay");
}

void bump(Json& object, const std::string& key, long long by) {
    if (!object.is_object())
        object = Json::object();
    const long long n = object.value(key, 0LL) + by;
    if (n == 0)
        object.erase(key);
    else
        object[key] = n;
}

// Adds (by 1) or takes away (by -1) what a record counts for.
void count(Json& counts, const Json& b, long long by) {
    const std::string stage = stageOf(b);
    if (stage != "COMPLETED" && stage != "CLOSED") {
        Json& holder = counts["holders"][holderId(b)];
        bump(holder, stage + "|" + text(b, "type") + "|" + orderDayOf(b), by);
        if (holder.empty())
            counts["holders"].erase(holderId(b));
    }
    if (text(b, "status") == "TRANSFER_PENDING")
        bump(counts["handovers"], dayOf(msOf(b, "handoverRequestedAt")), by);
}

Json emptyCounts() {
    return {{"layout", kLayout}, {"holders", Json::object()}, {"handovers", Json::object()}};
}

bool conflict(const HttpError& e) {
    return e.status == 409;
}

// Counts every record again (giving each the members lists filter on where it lacks them),
// when the counts are missing or were worked out another way.
CentralDocument rebuild(CentralDocuments& docs, const std::string& org,
                        const std::optional<CentralDocument>& old) {
    Json counts = emptyCounts();
    std::vector<CentralChange> batch;
    for (auto& d : network::listAll(docs, org, kRecords)) {
        Json b = d.body;
        derive(b);
        count(counts, b, 1);
        if (b != d.body)
            batch.push_back({CentralChange::Kind::Put, kRecords, d.id, std::move(b), d.version});
        if (batch.size() == 500) {
            docs.apply(org, batch);
            batch.clear();
        }
    }
    batch.push_back({CentralChange::Kind::Put, kCounts, kCountsId, counts, old ? old->version : 0});
    return docs.apply(org, batch).back();
}

CentralDocument keptCounts(CentralDocuments& docs, const std::string& org) {
    for (int attempt = 0;; ++attempt) {
        auto d = docs.get(org, kCounts, kCountsId);
        if (d && d->body.value("layout", 0LL) == kLayout)
            return *d;
        try {
            return rebuild(docs, org, d);
        } catch (const HttpError& e) {
            if (!conflict(e) || attempt == 4)
                throw;
        }
    }
}

// One cell of the counts: a holder's open records of one stage, type and day.
struct Cell {
    std::string holder, stage, type, day;
    long long n = 0;
};

std::vector<Cell> cellsOf(const Json& counts) {
    std::vector<Cell> out;
    const Json holders = counts.value("holders", Json::object());
    for (const auto& [holder, cells] : holders.items())
        for (const auto& [key, n] : cells.items()) {
            const auto a = key.find('|'), b = key.find('|', a + 1);
            if (a == std::string::npos || b == std::string::npos || !n.is_number_integer())
                continue;
            out.push_back({holder, key.substr(0, a), key.substr(a + 1, b - a - 1),
                           key.substr(b + 1), n.get<long long>()});
        }
    return out;
}

// The bucket of every record of a cell; "?" when it turns today (due today, still active).
std::string bucketOfCell(const Cell& c, const Practitioners& doctors, const std::string& today) {
    if (c.stage == "UNASSIGNED")
        return "UNASSIGNED";
    if (!available(doctors, c.holder))
        return "REASSIGNMENT_REQUIRED";
    if (c.stage != "ACTIVE" || c.day[0] != 'd')
        return c.stage;
    const std::string due = c.day.substr(1);
    return due < today ? "OVERDUE" : due == today ? "?" : "ACTIVE";
}

std::vector<CentralDocument> query(network::Scope& s, std::map<std::string, Json> where,
                                   const std::string& search = {}) {
    CentralQuery q;
    q.where = std::move(where);
    q.search = search;
    return network::listAll(s.docs, s.org, kRecords, q);
}

std::vector<CentralDocument> completedToday(network::Scope& s, const std::string& type,
                                            long long now) {
    std::map<std::string, Json> where = {{"stage", "COMPLETED"}, {"completedDay", localDate(now)}};
    if (!type.empty())
        where["type"] = type;
    return query(s, where);
}

bool inBucket(const Json& b, const Practitioners& doctors, long long now,
              const std::string& bucket) {
    const std::string word = bucketOf(b, doctors, now);
    return bucket.empty() ? !word.empty() : word == bucket;
}

// The clinic's own patients whose names or codes hold the search: their records are found by
// the patient, whatever name the record itself keeps.
std::vector<std::string> patientsMatching(network::Scope& s, const std::string& search) {
    std::vector<std::string> ids;
    ClinicContext& clinic = s.req.clinic();
    if (search.empty() || !clinic.records.has("patients"))
        return ids;
    ListQuery lq;
    lq.search = search;
    for (const Json& p : clinic.records.list("patients", lq).items)
        ids.push_back(text(p, "id"));
    return ids;
}

// The records of the filters: those whose stored members hold the search, and those of the
// clinic's patients found by it.
void readMatching(network::Scope& s, std::map<std::string, Json> where, const std::string& search,
                  const std::vector<std::string>& patients,
                  const std::function<void(CentralDocument&)>& f) {
    for (auto& d : query(s, where, search))
        f(d);
    if (search.empty())
        return;
    for (const auto& id : patients) {
        where["patientId"] = id;
        for (auto& d : query(s, where))
            f(d);
    }
}

// The page of the records that match, when they are few enough to read at once (a search).
RecordPage searchPage(network::Scope& s, const Practitioners& doctors, long long now,
                      const std::string& bucket, const std::string& type, const std::string& search,
                      long long page, long long limit) {
    std::vector<std::string> stages;
    if (bucket.empty() || bucket == "REASSIGNMENT_REQUIRED")
        stages = kOpenStages;
    else if (bucket == "OVERDUE")
        stages = {"ACTIVE"};
    else if (bucket != "COMPLETED_TODAY")
        stages = {bucket};
    std::map<std::string, CentralDocument> found;
    const auto keep = [&](CentralDocument& d) {
        if (inBucket(d.body, doctors, now, bucket))
            found.emplace(d.id, std::move(d));
    };
    const auto patients = patientsMatching(s, search);
    std::vector<std::map<std::string, Json>> reads;
    for (const auto& stage : stages)
        reads.push_back({{"stage", stage}});
    if (bucket.empty() || bucket == "COMPLETED_TODAY")
        reads.push_back({{"stage", "COMPLETED"}, {"completedDay", localDate(now)}});
    for (auto& where : reads) {
        if (!type.empty())
            where["type"] = type;
        readMatching(s, where, search, patients, keep);
    }
    std::vector<CentralDocument> rows;
    for (auto& [id, d] : found)
        rows.push_back(std::move(d));
    std::sort(rows.begin(), rows.end(), before);
    RecordPage out;
    out.total = static_cast<long long>(rows.size());
    const auto from = static_cast<std::size_t>((page - 1) * limit);
    for (std::size_t i = from; i < rows.size() && i < from + static_cast<std::size_t>(limit); ++i)
        out.rows.push_back(std::move(rows[i]));
    return out;
}

} // namespace

const std::vector<std::string>& buckets() {
    static const std::vector<std::string> all = {
        "ACTIVE",  "PENDING_ACCEPTANCE", "HANDOVER_PENDING", "REASSIGNMENT_REQUIRED",
        "OVERDUE", "UNASSIGNED",         "COMPLETED_TODAY"};
    return all;
}

std::vector<CentralDocument> writeRecords(CentralDocuments& docs, const std::string& org,
                                          std::vector<CentralChange> changes) {
    for (int attempt = 0;; ++attempt) {
        const CentralDocument kept = keptCounts(docs, org);
        Json counts = kept.body;
        std::vector<CentralChange> batch = changes;
        for (auto& c : batch) {
            if (c.collection != kRecords)
                continue;
            std::optional<CentralDocument> old;
            if (!c.id.empty() && c.expectedVersion != 0)
                old = docs.get(org, kRecords, c.id);
            if (c.expectedVersion > 0 && (!old || old->version != c.expectedVersion))
                throw HttpError::conflict("The care record was changed meanwhile. Open it again "
                                          "and repeat the change.",
                                          "VERSION_CHANGED");
            // What is taken off the counts is the version the batch replaces.
            if (c.expectedVersion < 0)
                c.expectedVersion = old ? old->version : 0;
            if (old)
                count(counts, old->body, -1);
            if (c.kind == CentralChange::Kind::Put) {
                derive(c.body);
                count(counts, c.body, 1);
            }
        }
        batch.push_back({CentralChange::Kind::Put, kCounts, kCountsId, counts, kept.version});
        try {
            auto written = docs.apply(org, batch);
            written.pop_back();
            return written;
        } catch (const HttpError& e) {
            if (!conflict(e) || attempt == 4)
                throw;
            // A new record whose id is taken is the writer's conflict, not the counts'.
            for (const auto& c : changes)
                if (c.collection == kRecords && c.expectedVersion == 0 && !c.id.empty() &&
                    docs.get(org, kRecords, c.id))
                    throw;
        }
    }
}

Summary summaryOf(network::Scope& s, const Practitioners& doctors, long long now) {
    Summary out;
    for (const auto& b : buckets())
        out.counts[b] = 0;
    const Json counts = keptCounts(s.docs, s.org).body;
    const std::string today = dayOf(now);
    bool turnsToday = false;
    for (const Cell& c : cellsOf(counts)) {
        const std::string bucket = bucketOfCell(c, doctors, today);
        if (c.stage == "UNASSIGNED" || !available(doctors, c.holder))
            out.actionRequired += c.n;
        if (bucket == "?")
            turnsToday = true;
        else
            out.counts[bucket] += c.n;
    }
    if (turnsToday)
        for (const auto& d : query(s, {{"stage", "ACTIVE"}, {"orderDay", dueDay(today)}})) {
            const std::string bucket = bucketOf(d.body, doctors, now);
            if (bucket == "ACTIVE" || bucket == "OVERDUE")
                ++out.counts[bucket];
        }
    for (const auto& d : completedToday(s, "", now))
        if (inBucket(d.body, doctors, now, "COMPLETED_TODAY"))
            ++out.counts["COMPLETED_TODAY"];
    // Handovers asked before the day two days ago are stale; of that day, some.
    const std::string turning = dayOf(now - kStaleMs);
    const Json handovers = counts.value("handovers", Json::object());
    for (const auto& [day, n] : handovers.items()) {
        if (day < turning)
            out.staleHandovers += n.get<long long>();
        else if (day == turning)
            for (const auto& d :
                 query(s, {{"status", "TRANSFER_PENDING"}, {"handoverDay", turning}}))
                out.staleHandovers += stale(d.body, now);
    }
    return out;
}

RecordPage recordPage(network::Scope& s, const Practitioners& doctors, long long now,
                      const std::string& bucket, const std::string& type, const std::string& search,
                      long long page, long long limit) {
    if (!search.empty())
        return searchPage(s, doctors, now, bucket, type, search, page, limit);
    const std::string today = dayOf(now);
    // Per day: how many records of the bucket it holds (exact unless it turns today), and
    // the holders of each stage there.
    struct Day {
        long long n = 0;
        bool turns = false;
        std::map<std::string, std::set<std::string>> holders; // stage -> holders in the bucket
        std::map<std::string, long long> others;              // stage -> records not in it
        std::vector<CentralDocument> completed;
    };
    std::map<std::string, Day> days;
    for (const Cell& c : cellsOf(keptCounts(s.docs, s.org).body)) {
        if (!type.empty() && c.type != type)
            continue;
        const std::string word = bucketOfCell(c, doctors, today);
        const bool turns = word == "?" && (bucket == "ACTIVE" || bucket == "OVERDUE");
        Day& d = days[c.day];
        if (bucket.empty() || word == bucket || turns) {
            d.holders[c.stage].insert(c.holder);
            if (turns)
                d.turns = true;
            else
                d.n += c.n;
        } else {
            d.others[c.stage] += c.n;
        }
    }
    if (bucket.empty() || bucket == "COMPLETED_TODAY")
        for (auto& d : completedToday(s, type, now))
            if (inBucket(d.body, doctors, now, "COMPLETED_TODAY"))
                days[orderDayOf(d.body)].completed.push_back(std::move(d));
    std::vector<std::string> order;
    for (const auto& [day, d] : days)
        if (d.n || d.turns || !d.completed.empty())
            order.push_back(day);
    std::sort(order.begin(), order.end(), dayBefore);
    const long long from = (page - 1) * limit, to = from + limit;
    RecordPage out;
    long long at = 0; // records of the bucket before this day
    for (const auto& day : order) {
        Day& d = days[day];
        const long long n = d.n + static_cast<long long>(d.completed.size());
        if (!d.turns && (at + n <= from || at >= to)) {
            at += n;
            continue;
        }
        std::vector<CentralDocument> rows = std::move(d.completed);
        for (const auto& [stage, holders] : d.holders) {
            std::map<std::string, Json> where = {{"stage", stage}, {"orderDay", day}};
            if (!type.empty())
                where["type"] = type;
            // Read the stage's day whole unless most of it is in other buckets.
            std::vector<std::map<std::string, Json>> reads;
            if (d.others[stage] <= d.n || holders.size() > 20)
                reads.push_back(where);
            else
                for (const auto& h : holders) {
                    reads.push_back(where);
                    reads.back()["holderId"] = h;
                }
            for (const auto& w : reads)
                for (auto& doc : query(s, w))
                    if (inBucket(doc.body, doctors, now, bucket))
                        rows.push_back(std::move(doc));
        }
        std::sort(rows.begin(), rows.end(), before);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const long long pos = at + static_cast<long long>(i);
            if (pos >= from && pos < to)
                out.rows.push_back(std::move(rows[i]));
        }
        at += static_cast<long long>(rows.size());
    }
    out.total = at;
    return out;
}

std::vector<CentralDocument> withoutAvailableHolder(network::Scope& s, const Practitioners& doctors,
                                                    const std::string& search) {
    // Care nobody holds counts here only as a follow-up or a review.
    std::set<std::tuple<std::string, std::string, std::string>> reads; // holder, stage, type
    for (const Cell& c : cellsOf(keptCounts(s.docs, s.org).body))
        if (c.stage != "HANDOVER_PENDING" && !available(doctors, c.holder) &&
            (!c.holder.empty() || c.type == "FOLLOW_UP" || c.type == "RESULT_REVIEW"))
            reads.insert({c.holder, c.stage, c.type});
    const auto patients = patientsMatching(s, search);
    std::map<std::string, CentralDocument> found;
    for (const auto& [holder, stage, type] : reads) {
        std::map<std::string, Json> where = {
            {"holderId", holder}, {"stage", stage}, {"type", type}};
        // Other care shows only as a patient's preferred doctor, so only with a patient.
        if (type != "FOLLOW_UP" && type != "RESULT_REVIEW")
            where["withPatient"] = true;
        readMatching(s, where, search, patients, [&](CentralDocument& d) {
            if (noHolder(d.body, doctors) && text(d.body, "status") != "TRANSFER_PENDING")
                found.emplace(d.id, std::move(d));
        });
    }
    std::vector<CentralDocument> out;
    for (auto& [id, d] : found)
        out.push_back(std::move(d));
    return out;
}

Json recount(network::Scope& s, const Practitioners& doctors, long long now) {
    Json counts = Json::object(), order = Json::object();
    for (const auto& b : buckets()) {
        counts[b] = 0;
        order[b] = Json::array();
    }
    auto records = network::listAll(s.docs, s.org, kRecords);
    std::sort(records.begin(), records.end(), before);
    long long staleCount = 0, action = 0;
    Json all = Json::array(), types = Json::object();
    for (const auto& d : records) {
        types[d.id] = text(d.body, "type");
        const std::string b = bucketOf(d.body, doctors, now);
        if (!b.empty()) {
            counts[b] = counts[b].get<long long>() + 1;
            order[b].push_back(d.id);
            all.push_back(d.id);
        }
        staleCount += stale(d.body, now);
        action += noHolder(d.body, doctors);
    }
    return {{"counts", counts},
            {"staleHandovers", staleCount},
            {"actionRequired", action},
            {"order", order},
            {"all", all},
            {"types", types}};
}

void forgetCounts(network::Scope& s) {
    if (auto d = s.docs.get(s.org, kCounts, kCountsId))
        s.docs.apply(s.org,
                     {{CentralChange::Kind::Remove, kCounts, kCountsId, Json(), d->version}});
}

} // namespace svc::partners::care
