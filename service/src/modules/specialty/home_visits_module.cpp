// Home-visit requests from patients (taken from outside; here only by a test route), the
// hospital's terms for taking them, and the home-care visits that an accepted request becomes.
#include "access/people_store.h"
#include "access/role_groups.h"
#include "core/module.h"
#include "core/numbers.h"
#include "core/request.h"
#include "modules/patients/patients_common.h"
#include "modules/specialty/specialty_rights.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <set>

namespace svc {
namespace {

// Every stored record carries its collection name, and the queries below select on it, so renaming
// one of these strings would leave the existing records behind under the old name.
const char* kRequests = "home-visit-requests";
const char* kVisits = "specialty-home-visits";
const char* kSettings = "home-visit-settings";

// Service key -> label, in the order the settings show them.
const std::vector<std::pair<std::string, std::string>>& offeredServices() {
    // Built once on first use and then shared, so the returned reference stays valid. The keys are
    // written into settings and requests. A key taken out here makes checkedSettings refuse a body
    // that still lists it.
    static const std::vector<std::pair<std::string, std::string>> s = {
        {"GENERAL_CHECKUP", "General check-up"},
        {"WOUND_CARE", "Wound care and dressing"},
        {"ELDERLY_CARE", "Elderly care"},
        {"MOTHER_NEWBORN", "Mother and newborn care"},
        {"CHRONIC_FOLLOW_UP", "Chronic illness follow-up"},
        {"PHYSIOTHERAPY", "Physiotherapy"},
        {"SAMPLE_COLLECTION", "Sample collection"}};
    return s;
}

const Json& localities() {
    // The slugs are what the settings store. checkedSettings accepts an area only if its slug is
    // listed here, so removing one means that settings still naming it can't be saved again
    // unchanged.
    static const Json l = Json::array({
        {{"slug", "kampala"}, {"name", "Kampala"}, {"kind", "CITY"}},
        {{"slug", "kampala-nakawa"}, {"name", "Nakawa"}, {"kind", "AREA"}},
        {{"slug", "kampala-kawempe"}, {"name", "Kawempe"}, {"kind", "AREA"}},
        {{"slug", "kampala-makindye"}, {"name", "Makindye"}, {"kind", "AREA"}},
        {{"slug", "kampala-rubaga"}, {"name", "Rubaga"}, {"kind", "AREA"}},
        {{"slug", "entebbe"}, {"name", "Entebbe"}, {"kind", "CITY"}},
        {{"slug", "wakiso-kira"}, {"name", "Kira"}, {"kind", "AREA"}},
        {{"slug", "mukono"}, {"name", "Mukono"}, {"kind", "CITY"}},
        {{"slug", "jinja"}, {"name", "Jinja"}, {"kind", "CITY"}},
    });
    return l;
}

const std::vector<std::string>& clinicianRoles() {
    // Holding one of these roles is what makes a person eligible for a visit. clinicians() uses
    // the list both for the choice offered and for the check when a request is accepted.
    static const std::vector<std::string> r = {"DOCTOR",  "NURSE",      "NURSE_MANAGER",
                                               "MIDWIFE", "CONSULTANT", "CLINICAL_OFFICER"};
    return r;
}

bool isIn(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Minutes since midnight in the time zone of the process, with the seconds dropped: 08:30:59 gives
// 8 * 60 + 30 = 510. checkedTime compares this with the clockMinutes values of the working hours.
int localMinuteOfDay(long long ms) {
    const std::time_t t = ms / 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_hour * 60 + tm.tm_min;
}

// This object also fixes which settings exist: settingsOf copies only the keys found here, and
// checkedSettings starts from it. A new setting must be added here, or a stored value for it is
// never read back. A null maxPerDay means no daily limit.
Json defaultSettings() {
    return {{"accepting", false},        {"localities", Json::array()},
            {"services", Json::array()}, {"fees", Json::object()},
            {"weekdays", Json::array()}, {"available24x7", false},
            {"windowStart", ""},         {"windowEnd", ""},
            {"maxPerDay", nullptr},      {"publicNote", ""}};
}

// The settings are one document, so the first one found is the one in force. The PUT route keeps
// it that way by replacing this document when it exists and creating one only when there is none.
std::optional<Json> settingsDoc(Conn& c, Records& records) {
    auto items = listFirst(c, records, kSettings, ListQuery{}, 1);
    if (items.empty())
        return std::nullopt;
    return items.front();
}

// Lays the stored values over the defaults, so every key is present even before anything was saved
// or when the document is older than a setting. readinessReasons and checkedTime index the keys
// directly and rely on this.
Json settingsOf(Conn& c, Records& records) {
    Json s = defaultSettings();
    if (auto d = settingsDoc(c, records))
        for (auto& [k, v] : s.items())
            if (d->contains(k))
                v = (*d)[k];
    return s;
}

// These reasons are for showing only. Neither saving the settings nor accepting a request looks at
// them.
std::vector<std::string> readinessReasons(const Json& s) {
    std::vector<std::string> reasons;
    if (s["localities"].empty())
        reasons.push_back("No service area is chosen.");
    if (s["services"].empty())
        reasons.push_back("No service is offered.");
    return reasons;
}

// Checks a settings body and gives it in its stored form; 400 naming what is wrong.
Json checkedSettings(const Json& b) {
    auto bad = [](const std::string& m) { return HttpError::badRequest(m, "INVALID_SETTINGS"); };
    // The result is built from the defaults and not from what is stored, so a save replaces the
    // settings whole. A body holding only publicNote also empties the areas, services, prices and
    // days and turns accepting off.
    Json s = defaultSettings();
    // Only a JSON true switches this on; the text "true" or the number 1 counts as false and
    // raises no error. The same goes for available24x7.
    s["accepting"] = b.value("accepting", Json(false)) == Json(true);
    s["available24x7"] = b.value("available24x7", Json(false)) == Json(true);
    std::set<std::string> slugs;
    for (const auto& l : localities())
        slugs.insert(l["slug"].get<std::string>());
    const Json locs = b.value("localities", Json::array());
    if (!locs.is_array())
        throw bad("Choose the areas as a list.");
    for (const auto& l : locs) {
        // The type is tested first because get<std::string>() throws on a value that is not text,
        // which would lose the sentence meant for the user.
        if (!l.is_string() || !slugs.count(l.get<std::string>()))
            throw bad("One of the areas is not known.");
        s["localities"].push_back(l);
    }
    std::set<std::string> keys;
    for (const auto& [k, label] : offeredServices())
        keys.insert(k);
    const Json svcs = b.value("services", Json::array());
    if (!svcs.is_array())
        throw bad("Choose the services as a list.");
    for (const auto& v : svcs) {
        if (!v.is_string() || !keys.count(v.get<std::string>()))
            throw bad("One of the services is not known.");
        s["services"].push_back(v);
    }
    const Json fees = b.value("fees", Json::object());
    if (!fees.is_object())
        throw bad("The prices must be given per service.");
    for (const auto& [k, v] : fees.items()) {
        if (!keys.count(k))
            throw bad("A price is given for a service that is not known.");
        // A blank price means no price, which is not the same as 0. A blank leaves the service out
        // of fees, so a new request gets no quote, while 0 is stored and quoted as 0.
        if (v.is_null() || (v.is_string() && trim(v.get<std::string>()).empty()))
            continue;
        const auto amount = amountOf(v);
        // The finite test is needed beside the sign test: infinity is not below 0, and a NaN makes
        // every comparison false, so both would otherwise pass.
        if (!amount || *amount < 0 || !std::isfinite(*amount))
            throw bad("Each price must be a number of 0 or more.");
        s["fees"][k] = *amount;
    }
    const Json days = b.value("weekdays", Json::array());
    if (!days.is_array())
        throw bad("Choose the days as a list.");
    std::set<int> seen;
    for (const auto& d : days) {
        // Accepts JSON integers only, so 1.0 or "1" is refused. The integer form also matters
        // later, as checkedTime compares these values with Json(day).
        if (!d.is_number_integer() || d.get<int>() < 0 || d.get<int>() > 6)
            throw bad("The days must be numbers from 0 (Sunday) to 6 (Saturday).");
        // insert reports whether the day is new, so repeats are dropped and the first order is
        // kept: [1, 3, 1] is stored as [1, 3].
        if (seen.insert(d.get<int>()).second)
            s["weekdays"].push_back(d);
    }
    const std::string from = trim(text(b, "windowStart"));
    const std::string to = trim(text(b, "windowEnd"));
    // True when exactly one of the two is empty. Half a window would be ignored by checkedTime,
    // which needs both ends before it limits anything.
    if (from.empty() != to.empty())
        throw bad("Give both working hours (From and To), or neither.");
    if (!from.empty() && (!clockMinutes(from) || !clockMinutes(to)))
        throw bad("Write the working hours as HH:MM, such as 08:00.");
    s["windowStart"] = from;
    s["windowEnd"] = to;
    const Json& max = b.value("maxPerDay", Json());
    // A missing value and an explicit null both leave the default null, which lifts the daily
    // limit.
    if (!max.is_null()) {
        // The value may arrive as a whole number in floating form: 3.0 passes and is stored as the
        // integer 3, while 2.5 differs from its floor of 2 and is refused. checkedTime reads the
        // stored value as a long long.
        if (!max.is_number() || max.get<double>() < 1 ||
            std::floor(max.get<double>()) != max.get<double>())
            throw bad("Max requests per day must be a whole number of 1 or more, or empty.");
        s["maxPerDay"] = static_cast<long long>(max.get<double>());
    }
    const Json& note = b.value("publicNote", Json(""));
    if (!note.is_string() && !note.is_null())
        throw bad("The note must be text.");
    s["publicNote"] = note.is_string() ? note.get<std::string>() : "";
    // size() counts bytes, not characters, so a note with accented or non-Latin letters reaches
    // the limit with fewer than 1200 characters.
    if (s["publicNote"].get<std::string>().size() > 1200)
        throw bad("The note is too long.");
    return s;
}

bool isAdmin(const Caller& u) {
    return isIn(groups::siteAdministrators(), u.role);
}

// Reads the settings in a transaction of its own and derives the readiness reasons from that same
// reading. canEdit only tells the screen what to offer; the PUT route tests the role again for
// itself.
Json settingsReply(Request& q) {
    ClinicContext& clinic = q.clinic();
    return clinic.db.read([&](Conn& c) {
        const Json s = settingsOf(c, clinic.records);
        Json services = Json::object();
        for (const auto& [k, label] : offeredServices())
            services[k] = label;
        return Json{{"canEdit", isAdmin(q.user())},
                    {"settings", s},
                    {"readiness", {{"reasons", readinessReasons(s)}}},
                    {"services", services}};
    });
}

// An unknown key comes back as its own label, so a request for a service that is no longer offered
// still has something to show.
std::string serviceLabel(const std::string& key) {
    for (const auto& [k, label] : offeredServices())
        if (k == key)
            return label;
    return key;
}

// A count of the list's query: digits only; 400 otherwise. Absent or empty gives the fallback.
std::size_t listCount(const Request& q, const std::string& name, std::size_t fallback) {
    return queryCount(q, name).value_or(fallback);
}

// The list's reply, newest first, filtered, counted and paged by the store over every match:
// by status and by the day the patient wants (from and to, both days included). Each row has
// only the fields the list shows (those a request has), the patient's first name alone and
// the state of the visit it became; members left null are dropped (the fields a request does not
// have).
std::string requestListJson(Conn& c, const Request& q) {
    const std::string status = q.queryValue("status").value_or("");
    const std::string from = q.queryValue("from").value_or("");
    const std::string to = q.queryValue("to").value_or("");
    // The dates are compared as text in the query below. That gives the right order only when both
    // sides are in the fixed-width year-month-day form, hence the check before they are used.
    for (const auto& d : {from, to})
        if (!d.empty() && !isDate(d))
            throw HttpError::badRequest("Dates are written YYYY-MM-DD.", "INVALID_FIELD");
    // A larger limit is lowered without an error: limit=50000 reads at most 10000 rows, and the
    // reply gives 10000 as its limit so the caller can page on from there.
    const std::size_t limit = std::min<std::size_t>(listCount(q, "limit", 10000), 10000);
    const std::size_t offset = listCount(q, "offset", 0);

    // The text of the condition and params grow together, one value for each question mark and in
    // the same order. The pair serves both the count and the page query, so the total and the rows
    // come from the same filter.
    std::string where = " WHERE r.collection = ?";
    std::vector<Value> params = {std::string(kRequests)};
    if (!status.empty()) {
        where += " AND r.seq IN (SELECT seq FROM record_index WHERE collection = ? AND "
                 "field = 'status' AND value = ?)";
        params.insert(params.end(), {std::string(kRequests), status});
    }
    // Both bounds go into one subquery on the index, so either can be given alone. The index
    // fields used in these conditions, status and preferredDate, are among the filters declared in
    // collections().
    if (!from.empty() || !to.empty()) {
        where += " AND r.seq IN (SELECT seq FROM record_index WHERE collection = ? AND "
                 "field = 'preferredDate'";
        params.emplace_back(std::string(kRequests));
        if (!from.empty()) {
            where += " AND value >= ?";
            params.emplace_back(from);
        }
        if (!to.empty()) {
            where += " AND value <= ?";
            params.emplace_back(to);
        }
        where += ")";
    }
    // Counts before the limit and offset apply, so total is the number of matches and not the size
    // of the page. With 25 matches and limit=10 it is 25 on each page.
    const auto counted = c.one("SELECT count(*) FROM records r" + where, params);
    const long long total = counted ? counted->integer(0) : 0;

    const Dialect& d = c.dialect();
    const std::string r = d.doc("r");
    Dialect::Pairs shown;
    for (const char* f :
         {"id", "status", "serviceKey", "serviceLabel", "reference", "locality", "preferredDate",
          "preferredWindow", "scheduledFor", "rescheduleRequestedFor", "createdAt"})
        shown.emplace_back(f, d.json(r, f));
    // coalesce turns a missing first name into empty text, so the patient member is still there
    // for a request without one instead of being dropped as a null.
    shown.emplace_back(
        "patient",
        d.object({{"firstName", "coalesce(" + d.text(r, "patient.firstName") + ", '')"}}));
    shown.emplace_back("visitStatus", d.json(d.doc("v"), "status"));
    // The LEFT JOIN keeps requests that have no visit yet; an inner join would drop new and
    // declined ones from the list. For them visitStatus is null and is left out of the row.
    std::string sql = "SELECT " + d.compact(d.object(shown)) +
                      " FROM records r LEFT JOIN records v ON v.collection = ? AND v.id = " +
                      d.text(r, "visitId");
    // The values must follow the order of the question marks in the finished SQL: the visits
    // collection first, because the JOIN stands before WHERE, then the filter values, then limit
    // and offset.
    std::vector<Value> page = {std::string(kVisits)};
    page.insert(page.end(), params.begin(), params.end());
    page.emplace_back(static_cast<std::int64_t>(limit));
    page.emplace_back(static_cast<std::int64_t>(offset));
    std::string out = "{\"requests\":[";
    bool first = true;
    // The database has already built each row as JSON text, so the rows are joined as they are,
    // with a comma before each one but the first. No match gives an empty array.
    c.each(sql + where + " ORDER BY r.seq DESC LIMIT ? OFFSET ?", page, [&](const Row& row) {
        if (!first)
            out.push_back(',');
        first = false;
        out += row.text(0);
    });
    return out + "],\"total\":" + std::to_string(total) + ",\"limit\":" + std::to_string(limit) +
           ",\"offset\":" + std::to_string(offset) + "}";
}

// The request as staff see it: contact details only once released; the visit's state.
Json requestReply(Conn& c, Records& records, Json r) {
    Json p = r.value("patient", Json::object());
    // A request without the flag counts as not released, so details stay hidden unless accept has
    // set it.
    const bool released = r.value("detailsReleased", false);
    Json shown = {{"firstName", p.value("firstName", Json(""))}, {"detailsReleased", released}};
    if (released)
        for (const char* k : {"lastName", "phone", "address", "dateOfBirth"})
            shown[k] = p.value(k, Json());
    // Replaces the whole patient object by the chosen fields, so anything else stored in it stays
    // out of the reply. r is the function's own copy; the stored request keeps its full patient.
    r["patient"] = shown;
    r.erase("detailsReleased");
    if (const std::string visitId = text(r, "visitId"); !visitId.empty())
        if (auto v = records.get(c, kVisits, visitId))
            r["visitStatus"] = (*v)["status"];
    return r;
}

Json requireRequest(Conn& c, Records& records, const std::string& id) {
    auto r = records.get(c, kRequests, id);
    if (!r)
        throw HttpError::notFound("The home visit request was not found.");
    return *r;
}

// Changes only the document in memory; the entry is kept when the caller saves the request. A null
// by stands for a step from the patients' side, and its entry then has no name.
void addHistory(Json& r, const std::string& type, const Caller* by) {
    if (!r.contains("history") || !r["history"].is_array())
        r["history"] = Json::array();
    Json e = {{"at", isoFromEpochMs(nowEpochMs())}, {"type", type}};
    if (by)
        e["by"] = by->name;
    r["history"].push_back(e);
}

// The length is measured without the outer spaces, so " ok " counts as 2 characters and is
// refused. The trimming is for the measure only; the reason is returned without it.
std::string checkedReason(const Json& body) {
    const std::string reason = text(body, "reason");
    if (charLength(trim(reason)) < 3)
        throw HttpError::badRequest("Give a reason of at least 3 characters.", "REASON_REQUIRED");
    return reason;
}

// Used for the list offered and again inside accept, so someone deleted, made inactive or moved to
// another role in between can no longer be chosen.
std::vector<people::User> clinicians(Conn& c) {
    std::vector<people::User> out;
    for (auto& u : people::all(c))
        if (!u.deleted && u.isActive && isIn(clinicianRoles(), u.role))
            out.push_back(u);
    return out;
}

// The agreed time, checked against the hospital's terms; 409 with a sentence. exceptVisit is
// the visit being moved, which does not count against the day it leaves or joins.
long long checkedTime(Conn& c, Records& records, const Json& body, const std::string& exceptVisit) {
    const auto when = parseIso(text(body, "scheduledFor"));
    if (!when)
        throw HttpError::badRequest("Choose the date and time of the visit.", "INVALID_DATE");
    auto refuse = [](const std::string& m) { return HttpError::conflict(m, "OUTSIDE_TERMS"); };
    // Leaves one minute of grace, so a visit set for the current minute is not refused because its
    // seconds have already gone by.
    if (*when < nowEpochMs() - 60000)
        throw refuse("The visit time has already passed.");
    const Json s = settingsOf(c, records);
    // An empty list of days means no limit by day. Days are still checked when available24x7 is
    // set, since that setting only lifts the working hours.
    if (!s["weekdays"].empty()) {
        const int day = localWeekday(*when);
        bool ok = false;
        for (const auto& d : s["weekdays"])
            ok = ok || d == Json(day);
        if (!ok)
            throw refuse("The hospital does not make home visits on that day.");
    }
    const auto from = clockMinutes(text(s, "windowStart")), to = clockMinutes(text(s, "windowEnd"));
    if (!s.value("available24x7", false) && from && to) {
        const int m = localMinuteOfDay(*when);
        // Both ends belong to the window. When From is later than To the window runs over
        // midnight: with 22:00 to 06:00 (1320 to 360), 23:00 is 1380 and passes by the first test,
        // 05:00 is 300 and passes by the second, and 12:00 is 720 and fails both.
        const bool inside = *from <= *to ? (m >= *from && m <= *to) : (m >= *from || m <= *to);
        if (!inside)
            throw refuse("The visit time is outside the working hours (" + text(s, "windowStart") +
                         " to " + text(s, "windowEnd") + ").");
    }
    if (s["maxPerDay"].is_number()) {
        // Every visit of that local day that is not cancelled counts, however it was booked.
        const long long start = *localMidnight(localDate(*when));
        // Adding 36 hours lands around the middle of the next day even when a clock change makes
        // this day 23 or 25 hours long; the midnight of that date is then the true end. Adding 24
        // hours could fall short, or go past it.
        const long long end =
            *localMidnight(localDate(start + 36 * 3600000LL)); // the next midnight
        const Dialect& d = c.dialect();
        // The times are compared as text, which works because the stored times and both bounds are
        // written by isoFromEpochMs. A visit saved in another time format would be counted
        // wrongly. The start is included and the end is not, so a visit at midnight belongs to one
        // day only.
        const auto n = c.one(
            "SELECT count(*) FROM records WHERE collection = ? AND id != ? AND " +
                d.text(d.doc(), "scheduledFor") + " >= ? AND " + d.text(d.doc(), "scheduledFor") +
                " < ? AND coalesce(" + d.text(d.doc(), "status") + ", '') != 'CANCELLED'",
            {std::string(kVisits), exceptVisit, isoFromEpochMs(start), isoFromEpochMs(end)});
        // The count leaves out the visit being placed, so the limit is reached at equality: with a
        // maximum of 4, a day holding 3 others takes one more and a day holding 4 refuses.
        if (n && n->integer(0) >= s["maxPerDay"].get<long long>())
            throw refuse("The daily maximum of home visits is already reached on that day.");
    }
    return *when;
}

// Gives empty text when the visit doesn't exist or has no status. Callers treat that differently:
// cancelling goes ahead, rescheduling is refused.
std::string visitStatusOf(Conn& c, Records& records, const Json& r) {
    if (auto v = records.get(c, kVisits, text(r, "visitId")))
        return text(*v, "status");
    return "";
}

using Change = std::function<void(Tx&, Records&, Json&, const Json& body)>;

// One action on a request: the change runs in one transaction and the reply is the request.
Json act(Request& q, const Change& change) {
    // The body is read before the transaction starts, so a malformed one is turned away without
    // opening a write.
    const Json body = q.jsonObject();
    ClinicContext& clinic = q.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json r = requireRequest(tx, clinic.records, q.param("id"));
        // The change edits r in memory and refuses by throwing, which skips the save below. Since
        // the request is read inside the same transaction, its status is checked against the state
        // that is then replaced.
        change(tx, clinic.records, r, body);
        // Writes the whole document, so keys the change erased are gone from the store. update,
        // used for visits, takes only the fields to change.
        Json saved = clinic.records.replace(tx, kRequests, text(r, "id"), r);
        return requestReply(tx, clinic.records, saved);
    });
}

// Guards the path of a request: REQUESTED becomes ACCEPTED or DECLINED, and ACCEPTED becomes
// CANCELLED or COMPLETED. No action here leads out of the last three. COMPLETED is reached only
// through the status route of the visit.
void requireStatus(const Json& r, const std::string& status, const std::string& sentence) {
    if (text(r, "status") != status)
        throw HttpError::conflict(sentence, "WRONG_STATUS");
}

Json accept(Request& q) {
    const Caller& by = q.user();
    return act(q, [&](Tx& tx, Records& records, Json& r, const Json& body) {
        requireStatus(r, "REQUESTED", "Only a new request can be accepted.");
        const std::string who = text(body, "assignedUserId");
        std::optional<people::User> chosen;
        // The id is looked up among the eligible clinicians instead of being loaded directly, so
        // the role and active checks apply here too. The match is copied into chosen because the
        // looped list is gone after the loop.
        for (auto& u : clinicians(tx))
            if (u.id == who)
                chosen = u;
        if (!chosen)
            throw HttpError::conflict("Choose a clinician from the list offered.",
                                      "CLINICIAN_NOT_ELIGIBLE");
        // Must come before the visit is created, or the new visit would count towards the daily
        // maximum it is being checked against.
        const long long when = checkedTime(tx, records, body, "");
        const Json p = r.value("patient", Json::object());
        // The visit gets its own copy of the name, address and reason. It also keeps requestId,
        // and the request gets visitId below: the status route follows the first link, while
        // cancel and reschedule follow the second.
        const Json visit =
            records.create(tx, kVisits,
                           {{"patientName", trim(text(p, "firstName") + " " + text(p, "lastName"))},
                            {"patientId", r.value("patientId", Json())},
                            {"scheduledFor", isoFromEpochMs(when)},
                            {"address", p.value("address", Json(""))},
                            {"reason", r.value("reason", Json(""))},
                            {"assignedUserId", chosen->id},
                            {"assignedName", chosen->fullName},
                            {"requestId", r["id"]},
                            {"status", "SCHEDULED"}},
                           &by);
        r["status"] = "ACCEPTED";
        // From here on requestReply shows the surname, phone, address and birth date. No later
        // action sets this back, so the details still show after the request is cancelled or
        // completed.
        r["detailsReleased"] = true;
        r["scheduledFor"] = isoFromEpochMs(when);
        r["assignedUserId"] = chosen->id;
        r["assignedName"] = chosen->fullName;
        r["visitId"] = visit["id"];
        addHistory(r, "ACCEPTED", &by);
    });
}

// A request as the patients' side would send it (test routes only).
Json newRequestDoc(Tx& tx, Records& records, const Json& b) {
    const Json s = settingsOf(tx, records);
    const std::string key = text(b, "service");
    // The body may set the status itself, so a test can start from a request in another state than
    // REQUESTED. The reference number is drawn in the transaction that also stores the request.
    Json doc = {{"status", b.value("status", Json("REQUESTED"))},
                {"patient", b.value("patient", Json::object())},
                {"patientId", b.value("patientId", Json())},
                {"serviceKey", key},
                {"serviceLabel", serviceLabel(key)},
                {"reference", "HV-" + pat::padded(pat::nextNumber(tx, "home-visit-requests"), 5)},
                {"locality", b.value("locality", Json(""))},
                {"preferredDate", b.value("preferredDate", Json(""))},
                {"preferredWindow", b.value("preferredWindow", Json("MORNING"))},
                {"reason", b.value("reason", Json())},
                {"paymentState", "NOT_COLLECTED"},
                {"detailsReleased", false},
                {"history", Json::array()}};
    // The price is copied at the time of the request, so a later change of the settings does not
    // alter what was quoted. Without a set price the field is absent, not 0.
    if (s["fees"].contains(key))
        doc["feeQuotedUgx"] = s["fees"][key];
    addHistory(doc, "REQUESTED", nullptr);
    return doc;
}

// Ties two linked records together: the request, handled under the home-visits section, and the
// visit, carried out under the specialty section. An action on either side that ends or moves a
// visit must update both documents in one transaction, or the two screens would disagree.
class HomeVisitsModule : public Module {
public:
    std::string name() const override { return "home-visits"; }

    void collections(Records& r) override {
        Collection requests;
        requests.name = kRequests;
        requests.label = "home visit request";
        // requestListJson filters on status and preferredDate through the record index, using
        // these same field names.
        requests.filters = {
            {"status", "status"}, {"visitId", "visitId"}, {"preferredDate", "preferredDate"}};
        r.declare(requests);
        Collection visits;
        visits.name = kVisits;
        visits.label = "home visit";
        visits.filters = {{"status", "status"}, {"requestId", "requestId"}};
        r.declare(visits);
        Collection settings;
        settings.name = kSettings;
        settings.label = "home visit settings";
        r.declare(settings);
    }

    void routes(Router& r, ServiceContext& service) override {
        const auto section = RouteAccess::inSection("home-visits");
        // rawJson is used because requestListJson already returns finished JSON text.
        r.get("/api/home-visit-requests", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response::rawJson(
                clinic.db.read([&](Conn& c) { return requestListJson(c, q); }));
        });
        r.get("/api/home-visit-requests/settings", section,
              [](Request& q) { return Response(settingsReply(q)); });
        r.put("/api/home-visit-requests/settings", section, [](Request& q) {
            // The section alone lets staff read the settings; changing them also takes one of the
            // site administrator roles. The test comes before the body is looked at.
            if (!isAdmin(q.user()))
                throw HttpError::forbidden(
                    "Only the hospital's administrators change these settings.");
            const Json s = checkedSettings(q.jsonObject());
            ClinicContext& clinic = q.clinic();
            clinic.db.write([&](Tx& tx) {
                // Looking for the document and writing it happen in one transaction, which keeps
                // the settings to a single document.
                if (auto d = settingsDoc(tx, clinic.records))
                    clinic.records.replace(tx, kSettings, text(*d, "id"), s);
                else
                    clinic.records.create(tx, kSettings, s, &q.user());
                return Json();
            });
            // Reads the settings again after the write, so the reply is what was stored, together
            // with the readiness that follows from it.
            return Response(settingsReply(q));
        });
        // Open beyond the home-visits section, as it returns only the fixed list and reads nothing
        // from the clinic's records.
        r.get("/api/public/home-visits/localities", RouteAccess::user(), [](Request&) {
            return Response(Json{{"localities", localities()}});
        });
        r.get("/api/home-visit-requests/:id", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                return requestReply(c, clinic.records,
                                    requireRequest(c, clinic.records, q.param("id")));
            }));
        });
        r.get("/api/home-visit-requests/:id/clinicians", section, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) {
                // Called only for its 404 when the request doesn't exist; the list is the same for
                // each request.
                requireRequest(c, clinic.records, q.param("id"));
                Json list = Json::array();
                for (auto& u : clinicians(c))
                    list.push_back({{"id", u.id}, {"name", u.fullName}, {"role", u.role}});
                return Json{{"clinicians", list}};
            }));
        });
        r.post("/api/home-visit-requests/:id/accept", section,
               [](Request& q) { return Response(accept(q)); });
        // A new request has no visit yet, so declining touches the request alone.
        r.post("/api/home-visit-requests/:id/decline", section, [](Request& q) {
            const Caller& by = q.user();
            return Response(act(q, [&](Tx&, Records&, Json& r, const Json& body) {
                requireStatus(r, "REQUESTED", "Only a new request can be declined.");
                r["declineReason"] = checkedReason(body);
                r["status"] = "DECLINED";
                addHistory(r, "DECLINED", &by);
            }));
        });
        r.post("/api/home-visit-requests/:id/cancel", section, [](Request& q) {
            const Caller& by = q.user();
            return Response(act(q, [&](Tx& tx, Records& records, Json& r, const Json& body) {
                requireStatus(r, "ACCEPTED", "Only a scheduled visit can be cancelled.");
                const std::string vs = visitStatusOf(tx, records, r);
                // Cancelling is still possible while the clinician is on the way, but not after
                // arrival. An empty status means there is no visit to find; the request can then
                // still be closed, and the update below is skipped.
                if (vs != "SCHEDULED" && vs != "EN_ROUTE" && !vs.empty())
                    throw HttpError::conflict("The visit is already under way.", "WRONG_STATUS");
                const std::string reason = checkedReason(body);
                if (!vs.empty())
                    records.update(tx, kVisits, text(r, "visitId"),
                                   {{"status", "CANCELLED"}, {"cancelReason", reason}});
                r["cancelReason"] = reason;
                r["status"] = "CANCELLED";
                // A cancelled visit can't be moved, so an open wish to move it is dropped too.
                r.erase("rescheduleRequestedFor");
                addHistory(r, "CANCELLED", &by);
            }));
        });
        r.post("/api/home-visit-requests/:id/reschedule", section, [](Request& q) {
            const Caller& by = q.user();
            return Response(act(q, [&](Tx& tx, Records& records, Json& r, const Json& body) {
                requireStatus(r, "ACCEPTED", "Only a scheduled visit can be moved.");
                // Stricter than cancelling: a visit that is EN_ROUTE can be cancelled but no
                // longer moved. A missing visit is refused here as well.
                if (visitStatusOf(tx, records, r) != "SCHEDULED")
                    throw HttpError::conflict("The visit is already under way.", "WRONG_STATUS");
                // Passes the visit's own id, so moving it to another hour of a full day is not
                // blocked by the visit itself.
                const long long when = checkedTime(tx, records, body, text(r, "visitId"));
                // The time is kept in both documents and must change in both: the request list
                // shows the one on the request, while the daily maximum counts by the one on the
                // visit.
                r["scheduledFor"] = isoFromEpochMs(when);
                records.update(tx, kVisits, text(r, "visitId"),
                               {{"scheduledFor", isoFromEpochMs(when)}});
                // Any new time settles the patient's wish, even if it is not the time asked for.
                // The wished time is not applied by itself; staff send the one agreed.
                r.erase("rescheduleRequestedFor");
                r.erase("rescheduleNote");
                addHistory(r, "RESCHEDULED", &by);
            }));
        });
        r.post("/api/home-visit-requests/:id/decline-reschedule", section, [](Request& q) {
            const Caller& by = q.user();
            return Response(act(q, [&](Tx&, Records&, Json& r, const Json& body) {
                requireStatus(r, "ACCEPTED", "Only a scheduled visit has a time to keep.");
                // rescheduleRequestedFor is the mark of an open wish. It is erased below, so
                // declining the same wish twice gives a 409 the second time. The visit keeps its
                // time and is not touched.
                if (text(r, "rescheduleRequestedFor").empty())
                    throw HttpError::conflict("The patient has not asked to move this visit.",
                                              "NO_PENDING_CHANGE");
                r["rescheduleDeclineReason"] = checkedReason(body);
                r.erase("rescheduleRequestedFor");
                r.erase("rescheduleNote");
                addHistory(r, "RESCHEDULE_DECLINED", &by);
            }));
        });
        r.post("/api/home-visit-requests/:id/payment", section, [](Request& q) {
            const Caller& by = q.user();
            return Response(act(q, [&](Tx&, Records&, Json& r, const Json& body) {
                const std::string st = text(r, "status");
                // Completed requests are included so that a payment can still be noted after the
                // visit. The status of the request does not change.
                if (st != "ACCEPTED" && st != "COMPLETED")
                    throw HttpError::conflict("Payment is noted only on a scheduled or completed "
                                              "visit.",
                                              "WRONG_STATUS");
                const std::string pay = text(body, "paymentState");
                if (pay != "NOT_COLLECTED" && pay != "COLLECTED" && pay != "WAIVED")
                    throw HttpError::badRequest("Choose Not collected, Collected or Waived.",
                                                "INVALID_FIELD");
                const std::string note = text(body, "paymentNote");
                if (note.size() > 800)
                    throw HttpError::badRequest("The payment note is too long.", "INVALID_FIELD");
                r["paymentState"] = pay;
                // An empty note is stored as null, so sending the payment state without a note
                // clears an earlier one.
                r["paymentNote"] = note.empty() ? Json() : Json(note);
                addHistory(r, "PAYMENT_NOTED", &by);
            }));
        });

        routesOfVisits(r);

        // The flag is read when the routes are set up. Without it these paths are not registered
        // at all.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            // What the patients' side would send: a new request and a wish to move a visit.
            r.post("/api/test/home-visit-requests", RouteAccess::user(), [](Request& q) {
                const Json b = q.jsonObject();
                ClinicContext& clinic = q.clinic();
                return Response(clinic.db.write([&](Tx& tx) {
                    return requestReply(
                        tx, clinic.records,
                        clinic.records.create(tx, kRequests, newRequestDoc(tx, clinic.records, b)));
                }));
            });
            // Lists at scale: count requests like the body, in one transaction.
            r.post("/api/test/home-visit-requests/bulk", RouteAccess::user(), [](Request& q) {
                const Json b = q.jsonObject();
                const Json& n = b.value("count", Json());
                if (!n.is_number_integer() || n.get<long long>() < 1 || n.get<long long>() > 20000)
                    throw HttpError::badRequest("Give a count from 1 to 20000.", "INVALID_FIELD");
                ClinicContext& clinic = q.clinic();
                clinic.db.write([&](Tx& tx) {
                    // The requests share one body, but newRequestDoc runs afresh for each, so each
                    // draws its own reference number and history time.
                    for (long long i = 0; i < n.get<long long>(); ++i)
                        clinic.records.create(tx, kRequests, newRequestDoc(tx, clinic.records, b));
                    return Json();
                });
                return Response(Json{{"created", n}});
            });
            r.post("/api/test/home-visit-requests/:id/ask-to-move", RouteAccess::user(),
                   [](Request& q) {
                       return Response(act(q, [&](Tx&, Records&, Json& r, const Json& body) {
                           // Only records the wish: the visit keeps its time until staff use
                           // reschedule or decline-reschedule.
                           r["rescheduleRequestedFor"] = body.value("to", Json());
                           r["rescheduleNote"] = body.value("note", Json());
                           addHistory(r, "RESCHEDULE_REQUESTED", nullptr);
                       }));
                   });
        }
    }

    // The home-care visits that the specialty screen carries out.
    static void routesOfVisits(Router& r) {
        const auto section = RouteAccess::inSection("specialty");
        r.get("/api/specialty/home-visits", section, [](Request& q) {
            // The last argument is false for this reading route and true for the two routes below,
            // which change visits.
            specialty::requireService(q, "HOME_CARE", false);
            // The stored documents as they are, without parsing them again.
            return Response::rawJson(q.clinic().records.listJson(kVisits, ListQuery{}));
        });
        r.post("/api/specialty/home-visits", section, [](Request& q) {
            specialty::requireService(q, "HOME_CARE", true);
            const Json b = q.jsonObject();
            ClinicContext& clinic = q.clinic();
            const auto when = parseIso(text(b, "scheduledFor"));
            if (!when)
                throw HttpError::badRequest("Choose the date and time of the visit.",
                                            "INVALID_DATE");
            return Response(clinic.db.write([&](Tx& tx) {
                // The name comes from the patient's record and not from the body. A visit booked
                // here has no requestId, so its later steps change no request. checkedTime is not
                // run for it, yet it counts towards the daily maximum when a request is accepted
                // or moved.
                Json p = pat::requirePatient(tx, clinic.records, text(b, "patientId"));
                return clinic.records.create(tx, kVisits,
                                             {{"patientId", p["id"]},
                                              {"patientName", pat::fullName(p)},
                                              {"scheduledFor", isoFromEpochMs(*when)},
                                              {"address", text(b, "address")},
                                              {"reason", text(b, "reason")},
                                              {"status", "SCHEDULED"}},
                                             &q.user());
            }),
                            201);
        });
        r.post("/api/specialty/home-visits/:id/status", section, [](Request& q) {
            specialty::requireService(q, "HOME_CARE", true);
            const Json b = q.jsonObject();
            const std::string action = text(b, "action");
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.write([&](Tx& tx) {
                auto v = clinic.records.get(tx, kVisits, q.param("id"));
                if (!v)
                    throw HttpError::notFound("The home visit was not found.");
                const std::string st = text(*v, "status");
                static const std::map<std::string, std::pair<std::set<std::string>, std::string>>
                    moves = {{"START", {{"SCHEDULED"}, "EN_ROUTE"}},
                             {"ARRIVE", {{"EN_ROUTE"}, "ARRIVED"}},
                             {"COMPLETE", {{"ARRIVED"}, "COMPLETED"}},
                             {"CANCEL", {{"SCHEDULED", "EN_ROUTE"}, "CANCELLED"}}};
                // The usual path is SCHEDULED, EN_ROUTE, ARRIVED, COMPLETED, one action a step.
                // Nothing leads out of COMPLETED or CANCELLED, so repeating an action gives a 409:
                // START on a visit already EN_ROUTE finds only SCHEDULED in its set.
                auto m = moves.find(action);
                if (m == moves.end())
                    throw HttpError::badRequest("Choose START, ARRIVE, COMPLETE or CANCEL.",
                                                "INVALID_FIELD");
                if (!m->second.first.count(st))
                    throw HttpError::conflict(
                        "A visit that is " + st + " cannot take " + action + ".", "WRONG_STATUS");
                Json patch = {{"status", m->second.second}};
                if (action == "CANCEL") {
                    const std::string reason = text(b, "reason");
                    // Any reason that is not blank will do here; the three-character rule of
                    // checkedReason holds only for the actions on requests.
                    if (trim(reason).empty())
                        throw HttpError::badRequest("Give the reason for cancelling.",
                                                    "REASON_REQUIRED");
                    patch["cancelReason"] = reason;
                }
                if (action == "COMPLETE") {
                    // Defaults to an empty object so that the documentation member exists on the
                    // saved visit, where the outcome of the request is read from below.
                    const Json doc = b.value("documentation", Json::object());
                    if (!doc.is_object())
                        throw HttpError::badRequest("The documentation must be an object.",
                                                    "INVALID_FIELD");
                    patch["documentation"] = doc;
                }
                // Updated first because the patch has no requestId; the saved document returned
                // here supplies it.
                const Json saved = clinic.records.update(tx, kVisits, q.param("id"), patch);
                // The request behind the visit follows it.
                const std::string rid = text(saved, "requestId");
                // Only the two endings reach the request. During START and ARRIVE it stays
                // ACCEPTED, and its reply shows the progress through visitStatus. A request that
                // is no longer ACCEPTED is left as it is.
                if (!rid.empty() && (action == "COMPLETE" || action == "CANCEL"))
                    if (auto r = clinic.records.get(tx, kRequests, rid);
                        r && text(*r, "status") == "ACCEPTED") {
                        Json req = *r;
                        req["status"] = action == "COMPLETE" ? "COMPLETED" : "CANCELLED";
                        if (action == "COMPLETE")
                            req["outcome"] = text(saved["documentation"], "findings");
                        else
                            req["cancelReason"] = patch["cancelReason"];
                        addHistory(req, action == "COMPLETE" ? "COMPLETED" : "CANCELLED",
                                   &q.user());
                        // Saved in the same transaction as the visit, so the two end together.
                        clinic.records.replace(tx, kRequests, rid, req);
                    }
                return saved;
            }));
        });
    }
};

} // namespace
} // namespace svc

// Has to stand in this file: the class is in an unnamed namespace and can't be named from another
// one.
VELMORA_SERVICE_MODULE(svc::HomeVisitsModule)
