// Referrals between the network's organisations, as the one that made a referral and the one
// it is addressed to each see it: the list with its counts, the detail with its events,
// scheduling and cancelling; and the command centre's filter options over them.
#include "core/crypto.h"
#include "core/json_text.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/network/network_referral_figures.h"
#include "modules/partners/network_common.h"
#include "modules/partners/partners.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

namespace svc {
namespace {

using namespace network;

// The status words a referral can carry, spelled as they are stored. The list filter and both test
// routes check their input against them. ended, actionCode and Counts::add name statuses one by
// one, so a word added here has to be considered in those three as well.
const std::vector<std::string>& referralStatuses() {
    static const std::vector<std::string> s = {
        "CONSENT_PENDING",   "SENT",           "ACCEPTED", "DECLINED",
        "SERVICE_COMPLETED", "RESULT_PENDING", "CLOSED",   "CANCELLED"};
    return s;
}

// ROUTINE is also what row and appendRow show for a referral that carries no urgency, so that word
// has to stay in this list.
const std::vector<std::string>& urgencies() {
    static const std::vector<std::string> u = {"ROUTINE", "URGENT", "EMERGENCY"};
    return u;
}

// The comparison is exact, case included: "sent" is not "SENT". Callers trim the word before they
// ask.
bool oneOf(const std::vector<std::string>& words, const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// The statuses from which cancel refuses to go on. DECLINED is not among them, so a declined
// referral can still be cancelled, as can one that is CONSENT_PENDING, SENT or ACCEPTED.
bool ended(const std::string& status) {
    return status == "CLOSED" || status == "CANCELLED" || status == "RESULT_PENDING" ||
           status == "SERVICE_COMPLETED";
}

// The direction hangs on the destination alone. A referral an organisation addressed to itself
// therefore counts as incoming, and whatever is not incoming is shown as outgoing.
bool incoming(const Json& b, const std::string& org) {
    return text(b, "destinationOrganizationId") == org;
}

// An appointment exists once schedule holds an object. A referral made without one carries the
// member as null, so its presence alone proves nothing; contains has to come first because
// indexing a const object needs the key to exist.
bool scheduled(const Json& b) {
    return b.contains("schedule") && b["schedule"].is_object();
}

// What the organisation looking at a referral has to do next, if anything.
const char* actionCode(std::string_view status, bool incoming, bool scheduled) {
    // The same status asks different things of the two sides. SENT gives RESPOND to the
    // destination and nothing to the sender; DECLINED gives REVIEW_DECLINE to the sender and
    // nothing to the destination. An ACCEPTED referral asks the destination to SCHEDULE until an
    // appointment is there.
    if (incoming) {
        if (status == "SENT")
            return "RESPOND";
        if (status == "ACCEPTED" && !scheduled)
            return "SCHEDULE";
    } else if (status == "DECLINED") {
        return "REVIEW_DECLINE";
    }
    return nullptr;
}

// The missing code is turned into a JSON null by hand, since a null character pointer cannot be
// made into a JSON string.
Json actionFor(const Json& b, const std::string& org) {
    const char* code = actionCode(text(b, "status"), incoming(b, org), scheduled(b));
    return code ? Json(code) : Json(nullptr);
}

// The referring side is tested first, so an organisation that is both ends of a referral signs its
// events as REFERRING_FACILITY, although incoming shows it the same referral as received.
std::string actorType(const Json& b, const std::string& org) {
    return text(b, "referringOrganizationId") == org ? "REFERRING_FACILITY"
                                                     : "DESTINATION_FACILITY";
}

// The row as a JSON value, on which detail builds; the list writes its own shorter card in
// appendRow. Both take the action from actionCode, but defaults such as ROUTINE are written in
// each and have to be kept alike. The patient's name comes from the patient record, then from
// patientName, then is blank.
Json row(const CentralDocument& d, const std::string& org) {
    const Json& b = d.body;
    const Json patient = b.value("patient", Json::object());
    return {{"id", d.id},
            {"reference", b.value("reference", Json(""))},
            {"status", b.value("status", Json(""))},
            {"urgency", b.value("urgency", Json("ROUTINE"))},
            {"service", b.value("service", Json(nullptr))},
            {"patient", {{"name", patient.value("name", b.value("patientName", Json("")))}}},
            {"practitionerName", b.value("practitionerName", Json(nullptr))},
            {"direction", incoming(b, org) ? "INCOMING" : "OUTGOING"},
            {"referringOrganizationName", b.value("referringOrganizationName", Json(nullptr))},
            {"destination", b.value("destination", Json(nullptr))},
            {"schedule", b.value("schedule", Json(nullptr))},
            {"actionRequired", actionFor(b, org)},
            {"createdAt", b.value("createdAt", Json(nullptr))},
            {"updatedAt", d.updatedAt}};
}

Json detail(const CentralDocument& d, const std::string& org) {
    Json out = row(d, org);
    const Json& b = d.body;
    // These members are present in the reply even when the referral lacks them, as null, so a
    // reader need not tell a missing member from an unset one.
    for (const char* k :
         {"declineReason", "cancelReason", "cancelledAt", "accessValid", "notes", "practitionerId"})
        out[k] = b.value(k, Json(nullptr));
    out["events"] = b.value("events", Json::array());
    out["version"] = d.version;
    return out;
}

// ---- The list ----

void appendValue(std::string& out, const Json* v, const char* fallback = "null") {
    // The fallback is appended as it stands, so it has to be JSON text already, quotes included.
    // It serves an absent member only: one stored as null has a pointer and is written as null,
    // not as the fallback.
    if (v)
        appendJson(out, *v);
    else
        out += fallback;
}

// Takes a null pointer or a value that is no object and answers null for both, so lookups can be
// chained without a check before each. The pointer returned leads into the object passed in and
// lives no longer than it does.
const Json* memberOf(const Json* o, std::string_view key) {
    if (!o || !o->is_object())
        return nullptr;
    const auto it = o->find(key);
    return it == o->end() ? nullptr : &*it;
}

// What the list reads of one referral, found in one pass over its members (4,000 bodies
// searched member by member cost more than writing their rows).
struct Seen {
    // This pointer and those below lead into the document and own nothing. The vector holding the
    // documents must not be changed, moved from or freed while a Seen made from it is still read.
    const CentralDocument* doc = nullptr;
    // A null pointer means that the body has no such member; a member stored as null has a pointer
    // to that null.
    const Json *reference = nullptr, *status = nullptr, *urgency = nullptr, *service = nullptr,
               *patient = nullptr, *patientName = nullptr, *practitionerName = nullptr,
               *destination = nullptr, *schedule = nullptr, *createdAt = nullptr,
               *destinationOrganizationId = nullptr;
    bool incoming = false;
    // One of actionCode's string literals, or null when there is nothing to do, so it needs no
    // freeing.
    const char* action = nullptr;

    Seen(const CentralDocument& d, const std::string& org) : doc(&d) {
        // Pairs each key with the field that receives its pointer. A member the list is to read
        // needs a field above and an entry here; without the entry the pointer stays null and the
        // card shows the fallback.
        static constexpr std::pair<std::string_view, const Json * Seen::*> kMembers[] = {
            {"reference", &Seen::reference},
            {"status", &Seen::status},
            {"urgency", &Seen::urgency},
            {"service", &Seen::service},
            {"patient", &Seen::patient},
            {"patientName", &Seen::patientName},
            {"practitionerName", &Seen::practitionerName},
            {"destination", &Seen::destination},
            {"schedule", &Seen::schedule},
            {"createdAt", &Seen::createdAt},
            {"destinationOrganizationId", &Seen::destinationOrganizationId}};
        // A body that is no object leaves the defaults standing: no pointers, not incoming, no
        // action. Its card is still written, with the fallbacks and as OUTGOING.
        if (!d.body.is_object())
            return;
        for (auto it = d.body.begin(); it != d.body.end(); ++it) {
            const std::string_view key = it.key();
            for (const auto& [name, member] : kMembers)
                if (key == name) {
                    this->*member = &it.value();
                    break;
                }
        }
        // Both lines need the pointers the loop has filled, and the action needs the direction, so
        // this order has to stay.
        incoming = textOf(destinationOrganizationId) == org;
        action = actionCode(textOf(status), incoming, booked());
    }
    // The same rule as scheduled, asked of the pointer already found.
    bool booked() const { return schedule && schedule->is_object(); }
};

// One card of the list: what the list view and its filters read, the dialog reading the rest
// by id. Written straight as text: building 4,000 rows as values and then writing them took
// as long as reading the referrals, and the members the list never shows tripled the reply.
void appendRow(std::string& out, const Seen& r) {
    // The braces, commas and keys are laid down by hand, so text from a document has to pass
    // through appendJsonString or appendValue; appended directly, a quote inside a name would
    // break the whole reply.
    out += "{\"id\":";
    appendJsonString(out, r.doc->id);
    out += ",\"reference\":";
    appendValue(out, r.reference, "\"\"");
    out += ",\"status\":";
    appendValue(out, r.status, "\"\"");
    out += ",\"urgency\":";
    appendValue(out, r.urgency, "\"ROUTINE\"");
    out += ",\"service\":";
    // Of the service only the name goes out. A service that is no object becomes null, so the card
    // has the member either way.
    if (r.service && r.service->is_object()) {
        out += "{\"name\":";
        appendValue(out, memberOf(r.service, "name"));
        out += '}';
    } else {
        out += "null";
    }
    out += ",\"patient\":{\"name\":";
    // The name in the patient record wins, even when it is stored as null; patientName is used
    // when the record or its name is absent, and an empty text when both are.
    const Json* name = memberOf(r.patient, "name");
    appendValue(out, name ? name : r.patientName, "\"\"");
    out += "},\"practitionerName\":";
    appendValue(out, r.practitionerName);
    out += r.incoming ? ",\"direction\":\"INCOMING\"" : ",\"direction\":\"OUTGOING\"";
    // Unlike the service, a destination that is no object is left out of the card altogether, and
    // so is the action below when there is none. Readers have to take absence as none.
    if (r.destination && r.destination->is_object()) {
        out += ",\"destination\":{\"providerName\":";
        appendValue(out, memberOf(r.destination, "providerName"));
        out += '}';
    }
    if (r.action) {
        out += ",\"actionRequired\":";
        appendJsonString(out, r.action);
    }
    out += ",\"updatedAt\":";
    appendJsonString(out, r.doc->updatedAt);
    out += '}';
}

// Adds up the referrals as listReferrals passes over them. One referral can count in several
// figures: an ACCEPTED one with an appointment raises total, booked and its own status, and action
// too if something is asked of the viewer.
struct Counts {
    // The groups, then each status's own count for the summary tiles that group them.
    int total = 0, awaiting = 0, accepted = 0, booked = 0, declined = 0, completed = 0,
        cancelled = 0, action = 0;
    // The transparent comparison lets add look a status up by string_view, so a string is built
    // only the first time a status turns up.
    std::map<std::string, int, std::less<>> byStatus;
    void add(const Seen& r) {
        const std::string_view s = textOf(r.status);
        ++total;
        if (!s.empty()) {
            auto it = byStatus.find(s);
            if (it == byStatus.end())
                it = byStatus.emplace(std::string(s), 0).first;
            ++it->second;
        }
        // A status outside these branches, such as CONSENT_PENDING, joins no group but is still in
        // total and in its own count. The groups can therefore add up to less than total: two SENT
        // and one CONSENT_PENDING give total 3 and awaiting 2.
        if (s == "SENT")
            ++awaiting;
        else if (s == "ACCEPTED")
            ++(r.booked() ? booked : accepted);
        else if (s == "DECLINED")
            ++declined;
        else if (s == "SERVICE_COMPLETED" || s == "RESULT_PENDING" || s == "CLOSED")
            ++completed;
        else if (s == "CANCELLED")
            ++cancelled;
        action += r.action != nullptr;
    }
    Json json() const {
        Json out = {{"total", total},        {"awaitingAcceptance", awaiting},
                    {"accepted", accepted},  {"scheduled", booked},
                    {"declined", declined},  {"completed", completed},
                    {"cancelled", cancelled}};
        // Status words are in capitals and the group names are not, so both fit in one object.
        // With one accepted referral unscheduled and two scheduled, it holds accepted 1, scheduled
        // 2 and ACCEPTED 3. The action count is not here; the list writes it beside the counts.
        for (const auto& [status, n] : byStatus)
            out[status] = n;
        return out;
    }
};

// Reads one filter word from the query. An empty word passes unchecked and means no filter to the
// callers, while an unknown one is refused, so a misspelt filter does not come back as an empty
// list. what names the filter in the message.
std::string wordOf(Request& req, const char* key, const std::vector<std::string>& words,
                   const std::string& what) {
    const std::string v = trim(req.queryValue(key).value_or(""));
    if (!v.empty() && !oneOf(words, v))
        throw refused("The " + what + " is not one the network knows.", "INVALID_FILTER");
    return v;
}

// The referrals without the urgency and direction filters; options collects its choices from them.
std::vector<CentralDocument> visible(Scope& s, const std::string& search = {}) {
    CentralQuery q;
    q.search = search;
    return listAll(s.docs, s.org, kReferrals, q);
}

// The organisation's referrals under the filters the counts follow (urgency, direction), as
// the store's index serves them. Without a direction the two are read at once, each through
// its own index: reading the documents is most of the list's time.
std::vector<CentralDocument> underFilters(Scope& s, const std::string& search,
                                          const std::string& urgency,
                                          const std::string& direction) {
    CentralQuery q;
    q.search = search;
    if (!urgency.empty())
        q.where["urgency"] = urgency;
    // The query is captured by value and copied again inside, so the two reads that may run at
    // once share no query. The scope is captured by reference and has to outlive both reads.
    const auto read = [&s, q](const char* member) {
        CentralQuery one = q;
        one.where[member] = s.org;
        return listAll(s.docs, s.org, kReferrals, one);
    };
    if (direction == "INCOMING")
        return read("destinationOrganizationId");
    if (direction == "OUTGOING")
        return read("referringOrganizationId");
    // The received referrals are read on another thread while this one reads those made. Should
    // the second read throw, the future's destructor waits for the first to finish, so the scope
    // it refers to is not gone beneath it.
    auto received = std::async(std::launch::async, read, "destinationOrganizationId");
    std::vector<CentralDocument> made = read("referringOrganizationId");
    std::vector<CentralDocument> all = received.get();
    all.reserve(all.size() + made.size());
    // A referral the organisation made to itself comes back from both reads. The received copy is
    // kept and the made one dropped: 10 received and 5 made, one of them to itself, give 14. Order
    // does not matter yet, as the list sorts later.
    for (auto& d : made)
        if (text(d.body, "destinationOrganizationId") != s.org) // not read twice
            all.push_back(std::move(d));
    return all;
}

// One thread frees what lists read once their replies are written. Its queue is short: when
// lists come faster than it frees, the list itself frees its documents, so memory waiting to
// be freed stays bounded.
class Freeing {
public:
    static Freeing& instance() {
        static Freeing* f = new Freeing; // left running at exit, as its thread is
        return *f;
    }
    void later(std::vector<CentralDocument> docs) {
        {
            // The lock covers the check and the push together, so two lists finishing at once
            // cannot both take the last place. It is released before the clear below, so a list
            // freeing its own documents holds up nobody else.
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.size() < kWaiting) {
                queue_.push_back(std::move(docs));
                ready_.notify_one();
                return;
            }
        }
        docs.clear(); // the queue is full: here and now
    }

private:
    // Vectors waiting, not documents. With the one the thread has already taken out, at most five
    // lists' documents are held here at a time.
    static constexpr std::size_t kWaiting = 4;
    // The thread starts in the constructor's body, when the mutex, the condition and the queue
    // below are already built. It is detached and has no way to stop, so the object must not be
    // destroyed.
    Freeing() {
        std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (true) {
                // The condition is checked before waiting and again on waking, so neither a vector
                // queued before the thread got here nor a wake-up without cause is mishandled.
                ready_.wait(lock, [this] { return !queue_.empty(); });
                std::vector<CentralDocument> docs = std::move(queue_.front());
                queue_.pop_front();
                // Freeing is the slow part and is done without the lock, so that later can queue
                // more meanwhile. The lock is taken again because the wait needs it held.
                lock.unlock();
                docs.clear();
                lock.lock();
            }
        }).detach();
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<CentralDocument>> queue_;
};

// Takes the documents over: the caller moves them in and must have dropped pointers into them
// first.
void freeAfterReply(std::vector<CentralDocument> docs) {
    Freeing::instance().later(std::move(docs));
}

// Writes the reply as text in one pass. The filters are checked before the store is read, the
// documents are read once, and from then on cards and counts work on pointers into them.
std::string listReferrals(Request& req) {
    Scope s = scope(req, Need::Read);
    const std::string status = wordOf(req, "status", referralStatuses(), "status");
    const std::string urgency = wordOf(req, "urgency", urgencies(), "urgency");
    const std::string direction = wordOf(req, "direction", {"INCOMING", "OUTGOING"}, "direction");
    const std::string flag = trim(req.queryValue("actionRequired").value_or(""));
    if (!flag.empty() && flag != "true" && flag != "false")
        throw refused("actionRequired is true or false.", "INVALID_FILTER");
    const std::string q = trim(req.queryValue("q").value_or(""));
    auto all = underFilters(s, q, urgency, direction);
    // The clinic's copies are brought up to date while the rows are written.
    ClinicContext& clinic = req.clinic();
    // The task uses s and all by reference while this thread reads the same documents, so neither
    // may be changed until it is done. The future is declared after both and is destroyed before
    // them; if something below throws, its destructor waits for the task while they still exist.
    auto copies =
        std::async(std::launch::async, [&clinic, &s, &all] { refreshCopies(clinic, s.org, all); });
    std::vector<Seen> seen;
    seen.reserve(all.size());
    for (const auto& d : all)
        seen.emplace_back(d, s.org);
    // Newest first.
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) {
        const std::string_view x = textOf(a.createdAt), y = textOf(b.createdAt);
        return x != y ? x > y : a.doc->id > b.doc->id;
    });
    Counts counts;
    std::string rows;
    // A first guess at 320 bytes a card, so 4,000 cards reserve 1,280,000 bytes up front; longer
    // cards just make the string grow.
    rows.reserve(seen.size() * 320);
    for (const Seen& r : seen) {
        // Counted before the status and action filters, so the tiles keep their figures while one
        // of them is chosen. With three SENT and two CLOSED referrals, status=SENT returns three
        // cards, a total of 5 and completed 2.
        counts.add(r);
        if (!status.empty() && textOf(r.status) != status)
            continue;
        if (flag == "true" && !r.action)
            continue;
        // Cards may have been skipped, so the comma depends on what has been written and not on
        // the position in the loop.
        if (!rows.empty())
            rows += ',';
        appendRow(rows, r);
    }
    std::string out = "{\"counts\":" + jsonText(counts.json()) +
                      ",\"actionRequired\":" + std::to_string(counts.action) + ",\"referrals\":[";
    out += rows;
    out += "]}";
    // Has to come before the documents are moved away, as the task still reads them. It also
    // rethrows what the task threw, so a failed refresh fails the request.
    copies.get();
    seen.clear();
    // Freeing the documents read takes as long as writing their rows: done while the reply is
    // sent.
    freeAfterReply(std::move(all));
    return out;
}

// The single place where a referral is fetched by id for the organisation asking; the callers go
// on with a document in hand, as a missing one ends the request here.
CentralDocument requireReferral(const Scope& s, const std::string& id) {
    return require(s.docs, s.org, kReferrals, id, "The referral was not found.");
}

// Brings the clinic's copy of this one referral up to date by the same call the list makes for all
// of its own.
Json getReferral(Request& req) {
    Scope s = scope(req, Need::Read);
    CentralDocument d = requireReferral(s, req.param("id"));
    refreshCopies(req.clinic(), s.org, {d});
    return detail(d, s.org);
}

// Writes a changed body with one more event. d is the referral as read and gives the id, the
// version and the organisations for the actor; body is the caller's altered copy. Callers answer
// from the document returned, not from d, so that the reply has the version and events as written.
CentralDocument withEvent(Scope& s, CentralDocument d, Json body, const std::string& type,
                          const Json& notes) {
    if (!body.contains("events") || !body["events"].is_array())
        body["events"] = Json::array();
    body["events"].push_back(
        event(s, type, {{"actorType", actorType(d.body, s.org)}, {"notes", notes}}));
    body["updatedAt"] = nowIso();
    return figures::putReferral(s.docs, s.org, d.id, std::move(body), d.version);
}

// The status stays ACCEPTED; the appointment alone moves the referral from accepted to scheduled
// in the counts. Scheduling again is therefore allowed: it replaces the appointment and adds
// another SCHEDULED event.
Json schedule(Request& req) {
    Scope s = scope(req, Need::Read);
    const Json in = req.jsonObject();
    const std::string at =
        requiredText(in, "scheduledAt", "Choose the appointment's date and time.");
    const auto ms = parseIso(at);
    // The T is asked for separately, so that a bare date such as 2026-03-04 is refused and not
    // taken as an appointment at some default hour.
    if (!ms || at.find('T') == std::string::npos)
        throw refused("The appointment time is a date and time such as 2026-03-04T09:00:00Z.",
                      "INVALID_DATE");
    CentralDocument d = requireReferral(s, req.param("id"));
    if (text(d.body, "status") != "ACCEPTED")
        throw wrongStep("Only an accepted referral can be scheduled.");
    Json b = d.body;
    // Stored from the parsed instant and not as typed, so stored appointments share one format,
    // the same as in the event's notes.
    Json sched = {{"at", isoFromEpochMs(*ms)}};
    // A detail left out or blank is stored as null, so that rescheduling without a location clears
    // the old one and does not carry it over.
    for (const char* k : {"location", "instructions", "contact"}) {
        const auto v = textField(in, k);
        sched[k] = v && !trim(*v).empty() ? Json(*v) : Json(nullptr);
    }
    sched["scheduledByOrganizationId"] = s.org;
    b["schedule"] = sched;
    CentralDocument written =
        withEvent(s, d, b, "SCHEDULED", "Appointment at " + isoFromEpochMs(*ms) + ".");
    refreshCopies(req.clinic(), s.org, {written});
    return detail(written, s.org);
}

// The reason is required and is kept twice, as cancelReason on the referral and as the notes of
// its CANCELLED event. An appointment already made stays in the body.
Json cancel(Request& req) {
    Scope s = scope(req, Need::Read);
    const Json in = req.jsonObject();
    const std::string reason = requiredText(in, "reason", "Say why the referral is cancelled.");
    CentralDocument d = requireReferral(s, req.param("id"));
    const std::string status = text(d.body, "status");
    if (ended(status))
        throw wrongStep("A referral that is " + status + " can no longer be cancelled.");
    Json b = d.body;
    b["status"] = "CANCELLED";
    b["cancelReason"] = reason;
    b["cancelledAt"] = nowIso();
    b["cancelledByOrganizationId"] = s.org;
    CentralDocument written = withEvent(s, d, b, "CANCELLED", reason);
    refreshCopies(req.clinic(), s.org, {written});
    return detail(written, s.org);
}

// ---- The command centre ----

Json options(Request& req) {
    Scope s = scope(req, Need::Read);
    std::map<std::string, std::string> providers;
    std::map<std::string, std::pair<std::string, std::string>> locations;
    // The maps are keyed by id, which removes repeats and gives the lists in order of id. When
    // referrals disagree on a name, the one read last wins. A location counts only if its
    // destination also names a provider, because the choice carries both.
    for (const auto& d : visible(s)) {
        const Json dest = d.body.value("destination", Json());
        if (!dest.is_object() || isBlank(dest, "providerId"))
            continue;
        providers[text(dest, "providerId")] = text(dest, "providerName");
        if (!isBlank(dest, "locationId"))
            locations[text(dest, "locationId")] = {text(dest, "locationName"),
                                                   text(dest, "providerId")};
    }
    Json out = {{"providers", Json::array()},
                {"locations", Json::array()},
                {"practitioners", Json::array()},
                {"schemes", Json::array()}};
    for (const auto& [id, name] : providers)
        out["providers"].push_back({{"id", id}, {"name", name}});
    for (const auto& [id, l] : locations)
        out["locations"].push_back({{"id", id}, {"name", l.first}, {"providerId", l.second}});
    auto people = listAll(s.docs, s.org, kPractitioners);
    std::sort(people.begin(), people.end(), [](const auto& a, const auto& b) {
        return text(a.body, "legalName") < text(b.body, "legalName");
    });
    for (const auto& p : people)
        out["practitioners"].push_back({{"id", p.id}, {"name", text(p.body, "legalName")}});
    ClinicContext& clinic = req.clinic();
    // Schemes are in the clinic's own records and not in the central store, so they are offered
    // only when the scope is the clinic's own organisation and that collection has been declared.
    if (s.org == clinic.organizationId && clinic.records.has("schemes")) {
        for (const auto& sc : clinic.records.list("schemes", ListQuery{}).items)
            out["schemes"].push_back({{"id", sc["id"]}, {"name", sc.value("name", Json(""))}});
    }
    return out;
}

// ---- Test routes: what other organisations do ----

Json testReferral(Request& req) {
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    const Json in = req.jsonObject();
    const std::string direction = trim(textField(in, "direction").value_or("INCOMING"));
    if (direction != "INCOMING" && direction != "OUTGOING")
        throw refused("The direction is INCOMING or OUTGOING.", "INVALID_FIELD");
    std::string other = trim(textField(in, "otherOrganizationId").value_or(""));
    if (other.empty())
        other = "partner-org";
    const std::string org = clinic.organizationId;
    if (other == org)
        throw refused("A referral goes to another organisation.", "INVALID_FIELD");
    const std::string status = trim(textField(in, "status").value_or("SENT"));
    if (!oneOf(referralStatuses(), status))
        throw refused("The status is not a referral status.", "INVALID_FIELD");
    const std::string urgency = trim(textField(in, "urgency").value_or("ROUTINE"));
    if (!oneOf(urgencies(), urgency))
        throw refused("The urgency is not known.", "INVALID_FIELD");
    const std::string patientName = trim(textField(in, "patientName").value_or("Test Patient"));
    std::string surname = trim(textField(in, "patientSurname").value_or(""));
    // Takes what follows the last space: "Test Patient" gives "Patient". With no space,
    // find_last_of returns npos, adding 1 wraps to 0, and the whole name is used.
    if (surname.empty())
        surname = patientName.substr(patientName.find_last_of(' ') + 1);
    const std::string referring = direction == "INCOMING" ? other : org;
    const std::string destination = direction == "INCOMING" ? org : other;
    const long long count = wholeOf(in.value("count", Json(1))).value_or(1);
    if (count < 1 || count > 100000)
        throw refused("Make 1 to 100000 referrals.", "INVALID_FIELD");
    const std::string createdAt = trim(textField(in, "createdAt").value_or(nowIso()));
    // The destination may be one of the organisation's partner providers, by the id its
    // provider choices offer; otherwise it is the other organisation itself.
    std::string providerId = destination, providerName = destination;
    if (const std::string partner = trim(textField(in, "providerId").value_or(""));
        !partner.empty()) {
        auto p = partners::find(central.documents(), org, partners::kProviders, partner);
        if (!p)
            throw HttpError::notFound("The partner provider was not found.");
        providerId = partner;
        providerName = text(p->body, "tradingName").empty() ? text(p->body, "legalEntityName")
                                                            : text(p->body, "tradingName");
    }
    Json destinationObj = {
        {"providerId", providerId},
        {"providerName", textField(in, "providerName").value_or(providerName)},
        {"locationId", textField(in, "locationId").value_or(destination + "-main")},
        {"locationName", textField(in, "locationName").value_or("Main site")}};
    const Json creator = {{"id", crypto::uuid()},
                          {"eventType", "CREATED"},
                          {"createdAt", createdAt},
                          {"actorType", "REFERRING_FACILITY"},
                          {"actorOrganizationId", referring},
                          {"notes", nullptr}};
    std::vector<CentralChange> batch;
    Json last;
    for (long long i = 0; i < count; ++i) {
        std::string reference = trim(textField(in, "reference").value_or(""));
        // A given reference is used for a single referral only; in a larger run it would be the
        // same on each, so they get random ones.
        if (reference.empty() || count > 1)
            reference = "NR-" + crypto::randomHex(4);
        Json b = {
            {"reference", reference},
            {"status", status},
            {"urgency", urgency},
            {"service",
             {{"id", "svc-test"}, {"name", textField(in, "serviceName").value_or("Consultation")}}},
            {"patient", {{"name", patientName}}},
            {"patientName", patientName},
            {"patientSurname", surname},
            {"practitionerId", textField(in, "practitionerId").value_or("")},
            {"practitionerName", textField(in, "practitionerName").value_or("Dr Referrer")},
            {"referringOrganizationId", referring},
            {"referringOrganizationName",
             textField(in, "referringOrganizationName").value_or(referring)},
            {"destinationOrganizationId", destination},
            {"destination",
             in.value("withoutDestination", Json(false)) == Json(true) ? Json() : destinationObj},
            {"schedule", nullptr},
            {"accessValid", in.value("accessValid", Json(true))},
            {"createdAt", createdAt},
            {"events", Json::array({creator})}};
        batch.push_back({CentralChange::Kind::Put, kReferrals, crypto::uuid(), b, 0});
        // Written in batches of 500, with the rest at the last turn: 1,200 referrals go as 500,
        // 500 and 200. Without the second condition the final 200 would be dropped.
        if (batch.size() == 500 || i + 1 == count) {
            // An incoming one stands for the other organisation's own referral: written as
            // the platform, since no organisation makes a referral in another's name.
            auto written =
                figures::apply(central.documents(), referring == org ? org : std::string(), batch);
            last = detail(written.back(), org);
            batch.clear();
        }
    }
    // A run of several answers with its number; a single referral answers with its detail, as the
    // organisation asking sees it.
    if (count > 1)
        return {{"created", count}};
    return last;
}

// The referral as its destination moves it (accepts, declines, completes, closes).
Json testMove(Request& req) {
    // The status can be set from any other, as the steps between are not checked here. The
    // referral is found as this clinic sees it but written in the destination's name, and the
    // event names the destination as its actor.
    ClinicContext& clinic = req.clinic();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    CentralDocuments& docs = central.documents();
    const Json in = req.jsonObject();
    const std::string status = trim(textField(in, "status").value_or(""));
    if (!oneOf(referralStatuses(), status))
        throw refused("The status is not a referral status.", "INVALID_FIELD");
    CentralDocument d = require(docs, clinic.organizationId, kReferrals, req.param("id"),
                                "The referral was not found.");
    const std::string dest = text(d.body, "destinationOrganizationId");
    Json b = d.body;
    b["status"] = status;
    if (status == "DECLINED")
        b["declineReason"] = textField(in, "declineReason").value_or("Declined");
    b["events"].push_back({{"id", crypto::uuid()},
                           {"eventType", status},
                           {"createdAt", nowIso()},
                           {"actorType", "DESTINATION_FACILITY"},
                           {"actorOrganizationId", dest},
                           {"notes", textField(in, "notes").value_or("")}});
    CentralDocument written = figures::putReferral(docs, dest, d.id, b, d.version);
    refreshCopies(clinic, clinic.organizationId, {written});
    return detail(written, clinic.organizationId);
}

// Ties the handlers above to their routes and declares the collection that holds the clinic's
// copies of referrals.
class NetworkReferralsModule : public Module {
public:
    std::string name() const override { return "network-referrals"; }

    void collections(Records& r) override {
        // Declared only when it is not there yet, so a declaration made elsewhere is left as it
        // is.
        if (!r.has(kReferralCopies)) {
            Collection refs;
            refs.name = kReferralCopies;
            refs.label = "referral";
            refs.filters = {{"status", "status"}, {"siteId", "siteId"}};
            r.declare(refs);
        }
    }

    void routes(Router& r, ServiceContext& service) override {
        declareCollections(service);
        const RouteAccess user = RouteAccess::user();
        // The list is already JSON text and goes out raw; the other handlers return values that
        // the response writes.
        r.get("/api/network/referrals", user,
              [](Request& q) { return Response::rawJson(listReferrals(q)); });
        r.get("/api/network/referrals/:id", user,
              [](Request& q) { return Response(getReferral(q)); });
        r.post("/api/network/referrals/:id/schedule", user,
               [](Request& q) { return Response(schedule(q)); });
        r.post("/api/network/referrals/:id/cancel", user,
               [](Request& q) { return Response(cancel(q)); });
        r.get("/api/network/command/options", user,
              [](Request& q) { return Response(options(q)); });
        // The test routes exist only when the flag is set; without it they are not registered at
        // all.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.post("/api/test/network/referrals", user,
                   [](Request& q) { return Response(testReferral(q), 201); });
            r.post("/api/test/network/referrals/:id/move", user,
                   [](Request& q) { return Response(testMove(q)); });
        }
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::NetworkReferralsModule)
