/*
 * Turns referrals into counts and dated rows, kept in small documents for each organisation. Every
 * referral becomes an entry (a cell key plus a time on each axis), and a write stores the entry
 * before and after it as a move beside the referral in the same batch. Constructing the reader
 * folds the waiting moves into the figures, or counts them again from the referrals when the
 * summary document "all" is missing or has another layout. That summary holds the number per cell
 * and the number of rows per axis and day; separate documents hold one day's rows and one day's
 * made counts. Folds, recounts and forgetting run under a mutex per organisation within the
 * process, while document versions catch changes from elsewhere.
 */
#include "modules/network/network_referral_figures.h"

#include "core/crypto.h"
#include "core/request.h"
#include "modules/network/network_command_sections_detail.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace svc::network::figures {
namespace {

// A day is a fixed block of 24 hours counted from time zero, with no time zone or daylight saving
// in it.
constexpr long long kDayMs = 24LL * 3600 * 1000;
// The largest number that fits the seven digits of the document ids, kept apart from real days so
// that rows without a readable time get a day of their own.
constexpr long long kNeverDay = 9999999;
// More moves than this waiting are counted afresh from the referrals rather than folded.
constexpr std::size_t kMostFolded = 2000;
// Ends each text part of a cell key. The parts must not contain it, as cellFromKey splits on it
// alone.
constexpr char kSep = '\x1f';
// The way the figures are worked out; figures of another one are counted again.
constexpr long long kLayout = 1;

// Zero and negative times fall in day 0, and real times stop at 9999998 so that none lands on
// kNeverDay. 86399999 is still day 0, 86400000 is day 1.
long long dayOf(long long ms) {
    if (ms == kNever)
        return kNeverDay;
    return ms <= 0 ? 0 : std::min(ms / kDayMs, kNeverDay - 1);
}

long long dayStart(long long day) {
    return day * kDayMs;
}

std::string madeId(long long day) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "m%07lld", day);
    return buf;
}

// The axis is one digit and the day is padded to seven, so the two cannot run together: axis 1,
// day 20000 gives "r10020000". The padding holds only while axis numbers stay below ten.
std::string rowsId(int axis, long long day) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "r%d%07lld", axis, day);
    return buf;
}

// A member that is an object, read where it lies; an empty one when it is missing.
const Json& objectIn(const Json& b, const char* key) {
    // The fallback is static because a reference is returned; otherwise the result points into b,
    // which must outlive it.
    static const Json none = Json::object();
    const auto it = b.find(key);
    return it != b.end() && it->is_object() ? *it : none;
}

// Equal cells must give equal keys, since counts are gathered by key. With | for the separator,
// status SENT, provider p1, the other texts empty and only sent set gives "SENT||p1|||0100". The
// order of parts and flags is stored in the figures and must match cellFromKey.
std::string keyOf(const Cell& c) {
    std::string k;
    for (const std::string* part :
         {&c.status, &c.urgency, &c.providerId, &c.locationId, &c.practitionerId})
        k += *part + kSep;
    for (bool flag : {c.scheduled, c.sent, c.accepted, c.booked})
        k += flag ? '1' : '0';
    return k;
}

Cell cellFromKey(const std::string& key) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (key[i] == kSep) {
            parts.push_back(key.substr(start, i - start));
            start = i + 1;
        }
    // Each text part ends with a separator, so what follows the last one is the flags.
    const std::string flags = key.substr(start);
    Cell c;
    // With any other number of parts the texts stay empty, though the flags are still read; a flag
    // beyond the end of the string reads as false.
    if (parts.size() == 5) {
        c.status = parts[0];
        c.urgency = parts[1];
        c.providerId = parts[2];
        c.locationId = parts[3];
        c.practitionerId = parts[4];
    }
    const auto flag = [&](std::size_t i) { return i < flags.size() && flags[i] == '1'; };
    c.scheduled = flag(0);
    c.sent = flag(1);
    c.accepted = flag(2);
    c.booked = flag(3);
    return c;
}

// What one referral counts for: its cell and its time on each axis (null where it has none).
Json entryOf(const Json& b) {
    const long long made = parseIso(text(b, "createdAt")).value_or(0);
    // Starts from the creation time and moves up to the newest event. An event time that cannot be
    // read counts as 0 and so never lowers it.
    long long since = made;
    if (b.contains("events") && b["events"].is_array())
        for (const Json& e : b["events"])
            if (e.is_object())
                since = std::max(since, parseIso(text(e, "createdAt")).value_or(0));
    const std::string status = text(b, "status");
    // Only these two statuses wait. A pending result without a dated event waits from when the
    // referral was made, and a result of 0 leaves the axis null.
    long long waiting = 0;
    if (status == "SENT")
        waiting = command::sentAt(b);
    else if (status == "RESULT_PENDING") {
        const long long in = command::eventLast(b, "RESULT_PENDING");
        waiting = in > 0 ? in : made;
    }
    // The positions are the values of Axis, so a new axis needs a place here and in the array
    // below. Null keeps the referral off that axis, whereas the last change is always a number and
    // so always gives a row.
    Json at = Json::array({made > 0 ? Json(made) : Json(nullptr), since, nullptr, nullptr,
                           waiting > 0 ? Json(waiting) : Json(nullptr)});
    Json other = Json::array({0, 0, 0, 0, 0});
    if (b.contains("schedule") && b["schedule"].is_object()) {
        // A schedule with an unreadable time still gets a row, under kNeverDay, instead of
        // dropping out of the axis.
        at[Schedule] = parseIso(text(b["schedule"], "at")).value_or(kNever);
        other[Schedule] = made;
    }
    const long long closed = command::eventLast(b, "CLOSED");
    // The status is checked as well as the history, so a referral that was closed once but now has
    // another status is not on this axis.
    if (status == "CLOSED" && closed > 0) {
        at[Closed] = closed;
        other[Closed] = since;
    }
    return {{"cell", keyOf(cellOf(b))}, {"at", at}, {"other", other}};
}

std::vector<std::string> partiesOf(const Json* b) {
    std::vector<std::string> out;
    if (b && b->is_object())
        for (const char* key : {"referringOrganizationId", "destinationOrganizationId"}) {
            const std::string o = text(*b, key);
            if (!o.empty())
                out.push_back(o);
        }
    return out;
}

// The guard covers only the lookup; the caller locks the mutex it gets. Entries are never removed,
// so the reference stays valid for the life of the process.
std::mutex& mutexOf(const std::string& org) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> byOrg;
    std::lock_guard lock(guard);
    auto& m = byOrg[org];
    if (!m)
        m = std::make_unique<std::mutex>();
    return *m;
}

// A count that reaches zero loses its key, which lets changes() recognise a document with nothing
// left in it.
void bump(Json& counts, const std::string& key, long long sign) {
    const long long n = counts.value(key, 0LL) + sign;
    if (n == 0)
        counts.erase(key);
    else
        counts[key] = n;
}

// The figure documents a fold or a count changes, read once and written back together.
class Work {
public:
    Work(CentralDocuments& docs, std::string org, bool fresh)
        : docs_(docs), org_(std::move(org)), fresh_(fresh) {}

    // Adds or takes away one entry everywhere it is counted: the summary, the day's rows on each
    // of its axes and, for the made axis, the day's cell counts. The entry taken away must be the
    // one added before, because its times decide which day documents are opened. A null entry, as
    // for a referral just created or removed, does nothing.
    void add(const Json& entry, const std::string& id, long long sign) {
        if (!entry.is_object())
            return;
        const std::string key = text(entry, "cell");
        // This reference is held while doc() loads further documents; that works because inserting
        // into a std::map does not move its elements.
        Json& all = doc("all");
        if (!all["cells"].is_object())
            all["cells"] = Json::object();
        if (!all["days"].is_object())
            all["days"] = Json::object();
        bump(all["cells"], key, sign);
        const Json at = entry.value("at", Json::array());
        const Json other = entry.value("other", Json::array());
        for (int a = 0; a < AxisCount; ++a) {
            if (a >= int(at.size()) || !at[a].is_number_integer())
                continue;
            const long long ms = at[a].get<long long>();
            const long long day = dayOf(ms);
            Json& days = all["days"][std::to_string(a)];
            if (!days.is_object())
                days = Json::object();
            bump(days, std::to_string(day), sign);
            Json& rows = doc(rowsId(a, day))["rows"];
            if (!rows.is_array())
                rows = Json::array();
            if (sign > 0) {
                const long long o = a < int(other.size()) && other[a].is_number_integer()
                                        ? other[a].get<long long>()
                                        : 0;
                rows.push_back(Json::array({id, key, ms, o}));
            } else {
                // The row is found by referral id, as a referral has one row at most on an axis.
                for (auto it = rows.begin(); it != rows.end(); ++it)
                    if (it->is_array() && !it->empty() && (*it)[0] == id) {
                        rows.erase(it);
                        break;
                    }
            }
            if (a == Made) {
                Json& cells = doc(madeId(day))["cells"];
                if (!cells.is_object())
                    cells = Json::object();
                bump(cells, key, sign);
            }
        }
    }

    // Puts over the versions read; a document left empty is removed.
    std::vector<CentralChange> changes() const {
        std::vector<CentralChange> out;
        for (const auto& [id, body] : bodies_) {
            const auto s = stored_.find(id);
            // Zero stands for a document that was not stored when read, or was not read at all in
            // a fresh count.
            const long long version = s != stored_.end() && s->second ? s->second->version : 0;
            const bool empty = id != "all" && body.value("rows", Json::array()).empty() &&
                               body.value("cells", Json::object()).empty();
            if (empty) {
                // A document both created and emptied within this work was never stored, so there
                // is nothing to remove.
                if (version > 0)
                    out.push_back({CentralChange::Kind::Remove, kFigures, id, Json(), version});
                continue;
            }
            // A fresh count replaces whatever is stored; a fold insists on the version it read.
            out.push_back({CentralChange::Kind::Put, kFigures, id, body, fresh_ ? -1 : version});
        }
        return out;
    }

    bool touched(const std::string& id) const { return bodies_.count(id) > 0; }
    void layout() { doc("all")["layout"] = kLayout; }

private:
    // Reads a document at its first use and hands out the same body afterwards, so several moves
    // touching one day add up in memory. A fresh count never reads and starts from empty bodies.
    Json& doc(const std::string& id) {
        auto it = bodies_.find(id);
        if (it != bodies_.end())
            return it->second;
        std::optional<CentralDocument> d;
        if (!fresh_)
            d = docs_.get(org_, kFigures, id);
        Json body = d ? d->body : Json::object();
        stored_[id] = std::move(d);
        return bodies_[id] = std::move(body);
    }

    CentralDocuments& docs_;
    std::string org_;
    bool fresh_;
    std::map<std::string, Json> bodies_;
    std::map<std::string, std::optional<CentralDocument>> stored_;
};

// Each chunk is a write of its own, so earlier ones stand if a later one fails. 450 changes with
// size 200 go as 200, 200 and 50; size must not be 0.
void applyInChunks(CentralDocuments& docs, const std::string& org,
                   const std::vector<CentralChange>& all, std::size_t size) {
    for (std::size_t i = 0; i < all.size(); i += size)
        docs.apply(org, std::vector<CentralChange>(all.begin() + i,
                                                   all.begin() + std::min(all.size(), i + size)));
}

std::vector<CentralDocument> pendingMoves(CentralDocuments& docs, const std::string& org,
                                          std::size_t most) {
    std::vector<CentralDocument> out;
    CentralQuery q;
    q.where["for"] = org;
    q.limit = 500;
    // Reads on until it holds more than most, so the result may exceed it: with most at 2000 and
    // full pages of 500 it can return 2500. The caller takes a size above most as the sign that
    // too many are waiting.
    while (out.size() <= most) {
        CentralPage page = docs.list(org, kMoves, q);
        for (auto& d : page.items)
            out.push_back(std::move(d));
        if (page.next.empty())
            break;
        q.after = page.next;
    }
    return out;
}

// Counts the figures afresh from the referrals. The moves already seen in what was read go; a
// move written after the referrals were read stays, to be folded on top.
void recount(CentralDocuments& docs, const std::string& org) {
    std::map<std::string, long long> versions;
    Work w(docs, org, true);
    // Sign 0 leaves a count of zero, which bump erases, and the empty times add no rows.
    w.add({{"cell", ""}, {"at", Json::array()}}, "", 0); // the "all" document, even when empty
    w.layout();
    for (const auto& r : listAll(docs, org, kReferrals)) {
        versions[r.id] = r.version;
        w.add(entryOf(r.body), r.id, 1);
    }
    std::vector<CentralChange> seen;
    for (const auto& m : pendingMoves(docs, org, SIZE_MAX)) {
        const std::string id = text(m.body, "referralId");
        const auto v = versions.find(id);
        const bool removed = m.body.value("after", Json(nullptr)).is_null();
        // A referral read at version 5 already includes its moves up to v 5, while one with v 6
        // came later and stays.
        if ((v != versions.end() && m.body.value("v", 0LL) <= v->second) ||
            (v == versions.end() && removed))
            seen.push_back({CentralChange::Kind::Remove, kMoves, m.id, Json(), -1});
    }
    std::vector<CentralChange> batch;
    // Day documents of an earlier count that this one did not write would otherwise keep rows no
    // longer counted.
    for (const auto& d : listAll(docs, org, kFigures))
        if (!w.touched(d.id))
            batch.push_back({CentralChange::Kind::Remove, kFigures, d.id, Json(), -1});
    CentralChange all;
    for (auto& c : w.changes()) {
        if (c.id == "all")
            all = std::move(c);
        else
            batch.push_back(std::move(c));
    }
    // The summary last: until it is written the figures count as missing.
    applyInChunks(docs, org, batch, 200);
    docs.apply(org, {all});
    applyInChunks(docs, org, seen, 500);
}

// Folds the moves into the figures in one batch with their removal; false when a figure or a
// move changed meanwhile.
bool fold(CentralDocuments& docs, const std::string& org, std::vector<CentralDocument> moves) {
    // The moves of one referral in the order they were written: each row leaves as the next
    // one comes.
    std::sort(moves.begin(), moves.end(), [](const CentralDocument& a, const CentralDocument& b) {
        const std::string x = text(a.body, "referralId"), y = text(b.body, "referralId");
        return x != y ? x < y : a.body.value("v", 0LL) < b.body.value("v", 0LL);
    });
    Work w(docs, org, false);
    std::vector<CentralChange> batch;
    for (const auto& m : moves) {
        const std::string id = text(m.body, "referralId");
        // An edit that keeps the cell takes its count from 3 to 2 and back to 3, while its row is
        // replaced by one with the new times.
        w.add(m.body.value("before", Json(nullptr)), id, -1);
        w.add(m.body.value("after", Json(nullptr)), id, 1);
        // Removing each move at the version read keeps two readers from both folding it: the
        // second finds it gone or changed.
        batch.push_back({CentralChange::Kind::Remove, kMoves, m.id, Json(), m.version});
    }
    for (auto& c : w.changes())
        batch.push_back(std::move(c));
    try {
        docs.apply(org, batch);
        return true;
    } catch (const HttpError& e) {
        // Both mean that something read here has moved on, so the caller reads again; other errors
        // are passed up.
        if (e.code == "VERSION_CHANGED" || e.status == 404)
            return false;
        throw;
    }
}

} // namespace

void declare(CentralDocuments& docs) {
    static std::once_flag once;
    // Runs once per process; if a declaration throws, the flag stays open and the next call tries
    // again.
    std::call_once(once, [&] {
        docs.declare({kFigures, false, {}, {}, {}});
        docs.declare({kMoves, true, {"for"}, {}, {"parties"}});
    });
}

Cell cellOf(const Json& b) {
    Cell c;
    c.status = text(b, "status");
    c.urgency = text(b, "urgency");
    if (const auto dest = b.find("destination"); dest != b.end() && dest->is_object()) {
        c.providerId = text(*dest, "providerId");
        c.locationId = text(*dest, "locationId");
    }
    c.practitionerId = text(b, "practitionerId");
    // This looks at the schedule the referral has now, whereas the three flags below come from its
    // history and stay set when the status moves on.
    c.scheduled = b.contains("schedule") && b["schedule"].is_object();
    c.sent = command::eventLast(b, "SENT") > 0;
    c.accepted = command::eventLast(b, "ACCEPTED") > 0;
    c.booked = command::eventLast(b, "SCHEDULED") > 0;
    return c;
}

std::vector<CentralDocument> apply(CentralDocuments& docs, const std::string& org,
                                   std::vector<CentralChange> batch) {
    declare(docs);
    std::vector<CentralChange> moves;
    for (CentralChange& c : batch) {
        if (c.collection != kReferrals)
            continue;
        std::optional<CentralDocument> stored;
        // The id is made here because the moves written in the same batch have to name it.
        if (c.id.empty())
            c.id = crypto::uuid();
        else if (c.expectedVersion != 0)
            stored = docs.get(org, kReferrals, c.id);
        // Fixing the version ties the write to the body that "before" is taken from. With nothing
        // stored it becomes 0.
        if (c.expectedVersion < 0)
            c.expectedVersion = stored ? stored->version : 0;
        const Json* before = stored ? &stored->body : nullptr;
        const Json* after = c.kind == CentralChange::Kind::Put ? &c.body : nullptr;
        std::vector<std::string> named = partiesOf(before);
        for (auto& o : partiesOf(after))
            named.push_back(o);
        // An organisation named both before and after, or as both referrer and destination, gets a
        // single move and so counts the referral once.
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        for (const auto& o : named) {
            // When A writes a referral between A and B, the move for A has parties [A] and the one
            // for B has [B, A].
            Json parties = Json::array({o});
            if (!org.empty() && org != o)
                parties.push_back(org);
            // v is the version this write gives the referral: expected version 4 gives v 5. fold
            // orders moves by it and recount compares it with the version it read.
            moves.push_back({CentralChange::Kind::Put,
                             kMoves,
                             crypto::uuid(),
                             {{"for", o},
                              {"parties", parties},
                              {"referralId", c.id},
                              {"v", c.expectedVersion + 1},
                              {"before", before ? entryOf(*before) : Json(nullptr)},
                              {"after", after ? entryOf(*after) : Json(nullptr)}},
                             0});
        }
    }
    // The moves are appended after the caller's changes, so cutting the result to this length
    // drops them again.
    const std::size_t own = batch.size();
    for (auto& m : moves)
        batch.push_back(std::move(m));
    auto written = docs.apply(org, batch);
    written.resize(own);
    return written;
}

CentralDocument putReferral(CentralDocuments& docs, const std::string& org, const std::string& id,
                            Json body, long long expectedVersion) {
    return apply(docs, org,
                 {{CentralChange::Kind::Put, kReferrals, id, std::move(body), expectedVersion}})
        .front();
}

// The moves are left alone; the next Kept finds no summary, counts again and sorts out which moves
// are already included.
void forget(CentralDocuments& docs, const std::string& org) {
    declare(docs);
    std::lock_guard lock(mutexOf(org));
    std::vector<CentralChange> batch;
    for (const auto& d : listAll(docs, org, kFigures))
        batch.push_back({CentralChange::Kind::Remove, kFigures, d.id, Json(), -1});
    applyInChunks(docs, org, batch, 200);
}

Kept::Kept(CentralDocuments& docs, const std::string& org) : docs_(docs), org_(org) {
    declare(docs);
    std::lock_guard lock(mutexOf(org));
    std::optional<CentralDocument> all;
    // Each round reads the summary anew, so after a count or a fold the next round loads the
    // result and checks for further moves. That is also why the answer of fold is not needed here:
    // a failed one is simply tried again from fresh reads.
    for (int attempt = 0; attempt < 6; ++attempt) {
        all = docs.get(org, kFigures, "all");
        if (!all || all->body.value("layout", 0LL) != kLayout) {
            all.reset();
            recount(docs, org);
            continue;
        }
        auto moves = pendingMoves(docs, org, kMostFolded);
        if (moves.empty())
            break;
        if (moves.size() > kMostFolded)
            recount(docs, org);
        else
            fold(docs, org, std::move(moves));
    }
    // Without a summary the maps stay empty, and madeIn and rows then find nothing.
    if (!all)
        return;
    for (const auto& [key, n] : objectIn(all->body, "cells").items())
        if (n.is_number_integer())
            all_[key] = n.get<long long>();
    // JSON object keys are text, so axis and day are turned back into numbers, which puts the days
    // in numeric order for the range lookups below.
    for (const auto& [axis, days] : objectIn(all->body, "days").items())
        for (const auto& [day, n] : days.items())
            if (n.is_number_integer())
                days_[static_cast<int>(wholeFromText(axis).value_or(0))]
                     [wholeFromText(day).value_or(0)] = n.get<long long>();
}

// Rows point at these cells; map elements do not move, so the pointers last as long as this Kept.
// The cache is filled from const methods without a lock, so one Kept belongs to one thread at a
// time.
const Cell& Kept::cell(const std::string& key) const {
    auto it = cells_.find(key);
    if (it == cells_.end())
        it = cells_.emplace(key, cellFromKey(key)).first;
    return it->second;
}

std::map<std::string, long long> Kept::madeIn(long long from, long long to) const {
    std::map<std::string, long long> out;
    if (to <= from)
        return out;
    const auto axis = days_.find(Made);
    if (axis == days_.end())
        return out;
    // The end is exclusive, so an end exactly at the start of day 13 makes day 12 the last.
    const long long first = dayOf(from), last = dayOf(to - 1);
    for (auto it = axis->second.lower_bound(first); it != axis->second.end() && it->first <= last;
         ++it) {
        const long long day = it->first;
        // A day wholly inside the range is answered from its cell counts; a day cut by either end
        // needs its rows. From noon on day 10 to the start of day 13, day 10 is read row by row
        // and days 11 and 12 by their counts.
        if (dayStart(day) >= from && dayStart(day) + kDayMs <= to) {
            if (const auto d = docs_.get(org_, kFigures, madeId(day)))
                for (const auto& [key, n] : objectIn(d->body, "cells").items())
                    out[key] += n.get<long long>();
            continue;
        }
        if (const auto d = docs_.get(org_, kFigures, rowsId(Made, day)))
            for (const auto& r : d->body.value("rows", Json::array()))
                if (r.is_array() && r.size() == 4 && r[2].get<long long>() >= from &&
                    r[2].get<long long>() < to)
                    ++out[r[1].get<std::string>()];
    }
    return out;
}

void Kept::rows(Axis axis, long long from, long long to,
                const std::function<bool(const Row&)>& fn) const {
    const auto days = days_.find(axis);
    if (days == days_.end() || to < from)
        return;
    const long long first = dayOf(from), last = dayOf(to);
    // Walks the days backwards, opening only those known to have rows. With days 3, 5 and 8 and
    // last 6, upper_bound stops at 8 and the reversed walk begins at 5.
    for (auto it = std::make_reverse_iterator(days->second.upper_bound(last));
         it != days->second.rend() && it->first >= first; ++it) {
        const auto d = docs_.get(org_, kFigures, rowsId(axis, it->first));
        if (!d)
            continue;
        std::vector<Row> found;
        for (const auto& r : d->body.value("rows", Json::array())) {
            if (!r.is_array() || r.size() != 4)
                continue;
            const long long ms = r[2].get<long long>();
            if (ms < from || ms > to)
                continue;
            found.push_back({r[0].get<std::string>(), &cell(r[1].get<std::string>()), ms,
                             r[3].get<long long>()});
        }
        // Rows are stored in the order they were added, so each day is sorted by itself; with the
        // days descending, the whole sequence runs newest first.
        std::sort(found.begin(), found.end(), [](const Row& a, const Row& b) {
            return a.ms != b.ms ? a.ms > b.ms : a.id < b.id;
        });
        // Stopping here also spares reading the documents of the older days.
        for (const Row& r : found)
            if (!fn(r))
                return;
    }
}

} // namespace svc::network::figures
