// Staff shifts: the shift types, the roster of each day, attendance (clock-in, breaks,
// clock-out) with its statuses and alerts, presence, handover notes between shifts, the
// coverage rules with the live staffing they are measured against, and the attendance report.
#include "access/people_admin.h"
#include "access/people_store.h"
#include "access/role_groups.h"
#include "core/audit.h"
#include "core/bulk_records.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/operations/shift_rules.h"
#include "modules/operations/staffing.h"

#include <algorithm>
#include <map>
#include <set>

namespace svc {
namespace {

using namespace shifts;

// The collections this module keeps. ShiftsModule::collections declares them under these same
// constants, and the queries below address them by name; sites and departments are read through
// literal names because they are not declared here.
constexpr const char* kTypes = "shift-types";
constexpr const char* kShifts = "staff-shifts";
constexpr const char* kAttendance = "shift-attendance";
constexpr const char* kAlerts = "shift-alerts";
constexpr const char* kPresence = "staff-presence";
constexpr const char* kNotes = "shift-handover-notes";
constexpr const char* kRules = "coverage-rules";

// Sets no roles, so the section by itself decides who gets in; adminAccess starts from the same
// section and narrows it by role.
RouteAccess staffAccess() {
    return RouteAccess::inSection("my-shift");
}
// Rosters, types, rules, alerts and the live board are the administrators'.
RouteAccess adminAccess() {
    RouteAccess a = RouteAccess::inSection("my-shift");
    a.roles = groups::administrators();
    return a;
}

// The total is the number of items handed in, not a count made by the store, so a caller that
// passes one page gets the size of that page.
Json listOf(const std::vector<Json>& items) {
    Json data = Json::array();
    for (const auto& i : items)
        data.push_back(i);
    return Json{{"data", data}, {"total", data.size()}};
}

// The documents of the filters, every one of them unless a limit is given.
std::vector<Json> where(Conn& c, Records& records, const std::string& name,
                        std::map<std::string, std::string> equals, std::size_t limit = 0) {
    // Several keys in equals narrow the result together. Callers that need one match, or just a
    // yes or no, pass a limit of 1 to spare reading the rest.
    ListQuery q;
    q.equals = std::move(equals);
    if (limit == 0)
        return listAll(c, records, name, q);
    q.limit = limit;
    return records.list(c, name, q).items;
}

// Gives the trimmed text, so a value of blanks counts as missing and ids are compared without
// stray spaces. The words in `what` open the error sentence, which is why callers pass them
// capitalised.
std::string requiredText(const Json& body, const std::string& key, const std::string& what) {
    const std::string v = trim(fieldText(body, key));
    if (v.empty())
        throw HttpError::badRequest(what + " is required.", "MISSING_FIELDS");
    return v;
}

// None stands both for an absent time and for one that does not parse, so callers test the result
// before they compare it.
std::optional<long long> at(const Json& doc, const std::string& key) {
    const std::string t = text(doc, key);
    return t.empty() ? std::nullopt : parseIso(t);
}

// Tells whether a step was recorded, without parsing it. Attendance is stored with null for the
// steps not taken yet, and the clock rules count on null reading as empty here.
bool hasTime(const Json& doc, const std::string& key) {
    return !text(doc, key).empty();
}

// Whether the shift's window holds the instant, or the shift is still being worked.
bool runsAt(const Json& shift, long long now) {
    // The start belongs to the window and the end does not, so of two shifts that meet at 15:00
    // just the later one holds 15:00. IN_PROGRESS counts even past the end, which lets someone who
    // stays on still find the shift to clock out of.
    const auto a = at(shift, "expected_start_at");
    const auto b = at(shift, "expected_end_at");
    return (a && b && *a <= now && now < *b) || text(shift, "status") == "IN_PROGRESS";
}

// ---- Shift types ----

Json checkedType(const Json& body, const Json* before) {
    // With `before`, the body is laid over the stored type and the result is checked as a whole. A
    // patch that sends just a new end time is therefore still tested against the stored name, code
    // and start time.
    Json doc = before ? *before : Json::object();
    for (const char* key : {"name", "code", "defaultStartTime", "defaultEndTime"})
        if (body.contains(key))
            doc[key] = trim(fieldText(body, key));
    // Left out of the body, the flag keeps its stored value on an update and becomes true on a new
    // type.
    if (body.contains("isActive")) {
        if (!body["isActive"].is_boolean())
            throw HttpError::badRequest("isActive must be true or false.", "INVALID_FIELD");
        doc["isActive"] = body["isActive"];
    } else if (!before) {
        doc["isActive"] = true;
    }
    if (text(doc, "name").empty() || text(doc, "code").empty())
        throw HttpError::badRequest("Enter the shift type's name and code.", "MISSING_FIELDS");
    // Both times must parse before the next statement, which dereferences them without a test of
    // its own.
    for (const char* key : {"defaultStartTime", "defaultEndTime"})
        if (!clockMinutes(text(doc, key)))
            throw HttpError::badRequest("Write the start and end times as HH:MM, such as 07:00.",
                                        "INVALID_TIME");
    // Derived from the times and written on each pass, so it cannot drift from them. An end of
    // 07:00 (420 minutes) against a start of 19:00 (1140) gives true; 15:00 (900) against 07:00
    // (420) gives false. Equal times give true, the same rule by which windowOf moves the end to
    // the next day.
    doc["overnight"] =
        *clockMinutes(text(doc, "defaultEndTime")) <= *clockMinutes(text(doc, "defaultStartTime"));
    return doc;
}

// Call it inside the write that saves the type, so that the check and the save belong to one
// transaction. On creation `self` is empty, which matches no stored id, so a type found with the
// code is a conflict; on an update the type's own record is passed over.
void checkCodeFree(Conn& c, Records& records, const std::string& code, const std::string& self) {
    for (const Json& t : where(c, records, kTypes, {{"code", code}}))
        if (text(t, "id") != self)
            throw HttpError::conflict("Another shift type has the code " + code + ".",
                                      "CODE_TAKEN");
}

// The body is checked before the write opens, since checkedType needs nothing from the database;
// the uniqueness of the code does, and is tested inside.
Json createType(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    Json doc = checkedType(body, nullptr);
    return clinic.db.write([&](Tx& tx) {
        checkCodeFree(tx, clinic.records, text(doc, "code"), "");
        return clinic.records.create(tx, kTypes, doc, &req.user());
    });
}

// Rostered shifts are not touched: they hold the type's name and their own start and end from the
// moment they were made, so new default times apply to shifts created afterwards.
Json updateType(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto before = clinic.records.get(tx, kTypes, req.param("id"));
        if (!before)
            throw HttpError::notFound("The shift type was not found.");
        Json doc = checkedType(body, &*before);
        checkCodeFree(tx, clinic.records, text(doc, "code"), req.param("id"));
        // The document began as a copy of the stored record, so it carries the store's own fields;
        // they are taken out to leave just the type's fields in the update.
        doc.erase("id");
        doc.erase("createdAt");
        doc.erase("updatedAt");
        return clinic.records.update(tx, kTypes, req.param("id"), doc);
    });
}

// ---- People, departments and sites ----

struct Directory {
    // Names and assignments read once per request, so that building many rows needs no query per
    // row. It is a snapshot: load it in the same transaction as the records it describes. Deleted
    // users are left out, and the lookups below must cope with an id that is not found.
    std::map<std::string, people::User> users;
    std::map<std::string, std::vector<std::string>> departmentsOf; // the staff assignments
    std::map<std::string, std::string> departmentNames, siteNames;

    static Directory load(Conn& c, Records& records) {
        Directory d;
        for (auto& u : people::all(c))
            if (!u.deleted)
                d.users.emplace(u.id, u);
        d.departmentsOf = staffing::assignments(c);
        ListQuery all;
        for (const Json& dep : records.list(c, "departments", all).items)
            d.departmentNames[text(dep, "id")] = text(dep, "name");
        for (const Json& s : records.list(c, "sites", all).items)
            d.siteNames[text(s, "id")] = text(s, "name");
        return d;
    }
    // Falls back to the id when the user is unknown, deleted or has no name, so old shifts and
    // alerts still show something that identifies the person.
    std::string name(const std::string& id) const {
        auto it = users.find(id);
        return it == users.end() || it->second.fullName.empty() ? id : it->second.fullName;
    }
    // Empty for an unknown or deleted user; liveStaff then counts that person under an empty role.
    std::string role(const std::string& id) const {
        auto it = users.find(id);
        return it == users.end() ? std::string() : it->second.role;
    }
    std::string firstDepartment(const std::string& userId) const {
        auto it = departmentsOf.find(userId);
        return it == departmentsOf.end() || it->second.empty() ? std::string() : it->second[0];
    }
};

// The roster row as the pages read it: the stored shift with its person, type and site.
Json rosterRow(const Json& shift, const Directory& d) {
    // Works on a copy, so the nested objects added here are part of the answer and not of the
    // stored shift. The type's name comes from the shift, as it was when rostered, while the
    // person's and the site's names are looked up and follow later changes.
    Json row = shift;
    const std::string uid = text(shift, "user_id");
    row["staff_name"] = d.name(uid);
    row["user"] = {{"id", uid}, {"fullName", d.name(uid)}, {"role", d.role(uid)}};
    row["shiftType"] = {{"id", shift.value("shift_type_id", Json())},
                        {"name", shift.value("shift_type_name", Json(""))}};
    // A site that is no longer listed gives an empty name, with its id still in the row.
    auto site = d.siteNames.find(text(shift, "site_id"));
    row["site"] = {{"id", shift.value("site_id", Json())},
                   {"name", site == d.siteNames.end() ? "" : site->second}};
    return row;
}

// ---- Roster ----

// The site a roster record is kept at (its snake-case key, else the store's own).
std::string siteOfDoc(const Json& doc) {
    const std::string site = text(doc, "site_id");
    return site.empty() ? text(doc, "siteId") : site;
}

// Checks the form of the body first, then opens one write for whatever depends on stored records:
// person, type, site, the caller's right to that site, and a double booking. The shift is saved
// after the last of these, so a refusal leaves nothing behind.
Json createShift(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string userId = requiredText(body, "userId", "The staff member");
    const std::string typeId = requiredText(body, "shiftTypeId", "The shift type");
    const std::string siteId = requiredText(body, "siteId", "The site");
    const std::string date = requiredText(body, "shiftDate", "The shift date");
    const auto notes = optionalText(body, "notes");
    const auto departmentId = optionalText(body, "departmentId");
    if (!isDate(date))
        throw HttpError::badRequest("Write the shift date as YYYY-MM-DD.", "INVALID_DATE");
    return clinic.db.write([&](Tx& tx) {
        auto user = people::byId(tx, userId);
        if (!user || user->deleted || !user->isActive)
            throw HttpError::badRequest("Choose an active staff member.", "INVALID_USER");
        auto type = clinic.records.get(tx, kTypes, typeId);
        // A type stored without the flag counts as active; just an explicit false bars it from new
        // shifts.
        if (!type || type->value("isActive", Json(true)) == Json(false))
            throw HttpError::badRequest("Choose an active shift type.", "INVALID_SHIFT_TYPE");
        auto site = clinic.records.get(tx, "sites", siteId);
        if (!site)
            throw HttpError::badRequest("The site was not found.", "INVALID_SITE");
        people::requireSiteOf(req, siteId, &tx);
        // A double booking means the same person, date and type. The same person may hold two
        // different types on one day, and currentShift copes with several shifts. A cancelled
        // shift is removed, so it does not block a new one.
        if (!where(tx, clinic.records, kShifts,
                   {{"user_id", userId}, {"shift_date", date}, {"shift_type_id", typeId}})
                 .empty())
            throw HttpError::conflict(user->fullName + " already has this shift on " + date + ".",
                                      "SHIFT_TAKEN");
        // The window is fixed here as two instants, and lateness, absence and overtime are later
        // measured against these and not against the type.
        const auto w =
            windowOf(date, text(*type, "defaultStartTime"), text(*type, "defaultEndTime"));
        if (!w)
            throw HttpError::badRequest("The shift type's times do not read.", "INVALID_TIME");
        // The department given in the body wins, else the first one the person is assigned to,
        // else null. It is kept on the shift so that alerts can name it later.
        std::string dept = departmentId.value_or("");
        if (dept.empty()) {
            const auto assigned = staffing::departmentsOf(tx, userId);
            if (!assigned.empty())
                dept = assigned.front();
        }
        // The site goes in twice: site_id is the key the filters of this module use, siteId the
        // store's own. Keep both equal when a record is written. SCHEDULED is the state that the
        // absence sweep looks for.
        Json doc = {{"user_id", userId},
                    {"shift_type_id", typeId},
                    {"shift_type_name", text(*type, "name")},
                    {"site_id", siteId},
                    {"siteId", siteId},
                    {"department_id", dept.empty() ? Json() : Json(dept)},
                    {"shift_date", date},
                    {"expected_start_at", isoFromEpochMs(w->start)},
                    {"expected_end_at", isoFromEpochMs(w->end)},
                    {"status", "SCHEDULED"},
                    {"notes", notes ? Json(*notes) : Json()},
                    {"created_by_user_id", req.user().userId}};
        Json made = clinic.records.create(tx, kShifts, doc, &req.user());
        // Added to the answer after the save, so that it has the snake-case key as well; the
        // stored shift keeps createdAt.
        made["created_at"] = made.value("createdAt", Json());
        return rosterRow(made, Directory::load(tx, clinic.records));
    });
}

// None means that nothing has happened to the shift yet. A record may also exist without a
// clock-in, as for an absence, so callers test clockInAt as well as the presence of a record.
std::optional<Json> attendanceOf(Conn& c, Records& records, const std::string& shiftId) {
    auto rows = where(c, records, kAttendance, {{"shift_id", shiftId}}, 1);
    if (rows.empty())
        return std::nullopt;
    return rows[0];
}

// Removes the shift together with its attendance in one write, so no attendance is left pointing
// at a shift that is gone.
Json cancelShift(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string id = req.param("id");
    return clinic.db.write([&](Tx& tx) {
        auto shift = clinic.records.get(tx, kShifts, id);
        if (!shift)
            throw HttpError::notFound("The shift was not found.");
        people::requireSiteOf(req, siteOfDoc(*shift), &tx);
        // A clock-in is what makes a shift started. A record of absence has none, so an absent
        // shift can still be removed, and its attendance goes with it below.
        if (auto a = attendanceOf(tx, clinic.records, id); a && hasTime(*a, "clockInAt"))
            throw HttpError::conflict("This shift has started: it can no longer be cancelled.",
                                      "SHIFT_STARTED");
        if (auto a = attendanceOf(tx, clinic.records, id))
            clinic.records.remove(tx, kAttendance, text(*a, "id"));
        clinic.records.remove(tx, kShifts, id);
        return Json{{"ok", true}, {"id", id}};
    });
}

Json listShifts(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string date = trim(req.queryValue("date").value_or(""));
    // Without a date the day is that of the request's instant in local time, so a test instant
    // moves the roster as well.
    const std::string day = date.empty() ? localDate(nowOf(req)) : date;
    if (!isDate(day))
        throw HttpError::badRequest("Write the date as YYYY-MM-DD.", "INVALID_DATE");
    const std::string site = siteFilter(req);
    return clinic.db.read([&](Conn& c) {
        std::map<std::string, std::string> eq = {{"shift_date", day}};
        if (!site.empty())
            eq["site_id"] = site;
        const Directory d = Directory::load(c, clinic.records);
        Json data = Json::array();
        for (const Json& s : where(c, clinic.records, kShifts, eq))
            data.push_back(rosterRow(s, d));
        // The times were written by one function in one format, so comparing them as text puts
        // them in order of time. Shifts with the same start keep the order in which the store gave
        // them.
        std::stable_sort(data.begin(), data.end(), [](const Json& a, const Json& b) {
            return text(a, "expected_start_at") < text(b, "expected_start_at");
        });
        return Json{{"data", data}, {"total", data.size()}};
    });
}

// ---- Alerts ----

void raiseAlert(Tx& tx, Records& records, Json alert, long long now) {
    // Sets the state and the time itself, over what the caller passed, so an alert starts as
    // ACTIVE at the instant the request works at. No user is given to the store, since the rules
    // raise alerts and not a person.
    alert["status"] = "ACTIVE";
    alert["created_at"] = isoFromEpochMs(now);
    records.create(tx, kAlerts, alert);
}

// Shifts of the days from `from` to today whose end passed without a clock-in are absent: their
// attendance says so once, and an alert is raised. Later days (the roster ahead) are not read.
// The shifts of those days that ended without a clock-in and are not settled yet.
std::vector<Json> unworkedShifts(Conn& c, Records& records, long long now, std::string from) {
    // Dates written as YYYY-MM-DD sort as text in calendar order, which the comparisons and the
    // day loop rely on. Without a start, or with one after today, the loop covers three days: on
    // 10 May it reads 8, 9 and 10 May.
    const std::string today = localDate(now);
    if (from.empty() || from > today)
        from = localDate(now - 2LL * 24 * 3600 * 1000);
    // Bounds the loop below, which runs one query per day, when a report asks for a start long
    // past.
    from = std::max(from, localDate(now - 400LL * 24 * 3600 * 1000)); // at most a year back
    std::vector<Json> due;
    for (std::string day = from; day <= today; day = dayAfter(day))
        for (Json& s : where(c, records, kShifts, {{"status", "SCHEDULED"}, {"shift_date", day}})) {
            const auto end = at(s, "expected_end_at");
            // A shift that ends exactly now is due. This meets the clock-in rule, which refuses
            // from that same instant, so no moment is left where a shift is neither open nor
            // settled. An end that does not parse leaves the shift alone.
            if (!end || *end > now)
                continue;
            // A clock-in outweighs the shift's status: someone who came is not marked absent even
            // if the shift still reads SCHEDULED.
            if (auto a = attendanceOf(c, records, text(s, "id")); a && hasTime(*a, "clockInAt"))
                continue;
            due.push_back(std::move(s));
        }
    return due;
}

// Turns each due shift into an ABSENT attendance, an ABSENT shift and an alert, in the caller's
// transaction. There is no timer behind it here: the requests that depend on absences call it
// first. It covers every site, whatever site the request asks about.
void sweepAbsences(Tx& tx, Records& records, long long now, std::string from = {}) {
    std::optional<Directory> d;
    for (const Json& s : unworkedShifts(tx, records, now, std::move(from))) {
        // Loaded at the first due shift, since most of the cost would be wasted on the usual sweep
        // that finds nothing to settle.
        if (!d)
            d = Directory::load(tx, records);
        const std::string uid = text(s, "user_id");
        // Has the same fields as a record made by a clock-in, with the four times null, so readers
        // need no special case. The shift's date is copied because the live board and the report
        // select attendance by it.
        records.create(tx, kAttendance,
                       {{"shift_id", s["id"]},
                        {"user_id", uid},
                        {"site_id", s.value("site_id", Json())},
                        {"siteId", s.value("site_id", Json())},
                        {"shift_date", s.value("shift_date", Json())},
                        {"clockInAt", nullptr},
                        {"breakStartAt", nullptr},
                        {"breakEndAt", nullptr},
                        {"clockOutAt", nullptr},
                        {"attendanceStatus", "ABSENT"}});
        // This is what makes the sweep run once per shift: unworkedShifts reads SCHEDULED shifts,
        // so the next sweep passes this one by and raises no second alert.
        records.update(tx, kShifts, text(s, "id"), {{"status", "ABSENT"}});
        const std::string dept = text(s, "department_id");
        auto depName = d->departmentNames.find(dept);
        raiseAlert(
            tx, records,
            {{"alert_type", "ABSENCE"},
             {"message", d->name(uid) + " did not clock in for the " + text(s, "shift_type_name") +
                             " shift of " + text(s, "shift_date") + "."},
             {"user_id", uid},
             {"staff_name", d->name(uid)},
             {"shift_id", s["id"]},
             {"site_id", s.value("site_id", Json())},
             {"siteId", s.value("site_id", Json())},
             {"department_id", dept.empty() ? Json() : Json(dept)},
             {"department_name",
              depName == d->departmentNames.end() ? Json() : Json(depName->second)}},
            now);
    }
}

// Three steps, each in its own transaction: look for due shifts, settle them if there are some,
// then read the list. The sweep must come before the last read so that the alerts it raises are in
// the answer.
Json listAlerts(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string status = trim(req.queryValue("status").value_or(""));
    const std::string site = people::siteToRead(req);
    const long long now = nowOf(req);
    const auto limit = queryCount(req, "limit");
    const std::size_t offset = queryCount(req, "offset").value_or(0);
    // The pages poll this list: it is read outside any write, and the sweep of missed shifts
    // takes a write only when a shift is due to be settled.
    if (!clinic.db.read([&](Conn& c) { return unworkedShifts(c, clinic.records, now, {}); })
             .empty())
        clinic.db.write([&](Tx& tx) { sweepAbsences(tx, clinic.records, now); });
    return clinic.db.read([&](Conn& c) {
        ListQuery q;
        if (!status.empty())
            q.equals["status"] = status;
        if (!site.empty())
            q.equals["site_id"] = site;
        if (!limit) // no page asked: every alert
            return listOf(listAll(c, clinic.records, kAlerts, q));
        // A larger limit is cut to the page size, and the answer gives back the limit that was
        // used, so a client should step its offset by that one and not by the one it sent.
        q.limit = std::min(*limit, ListQuery::kPage);
        q.offset = offset;
        q.totalCap = ListQuery::kExactTotal;
        ListResult page = clinic.records.list(c, kAlerts, q);
        Json data = Json::array();
        for (Json& a : page.items)
            data.push_back(std::move(a));
        return Json{{"data", std::move(data)},
                    {"total", page.total},
                    {"limit", *q.limit},
                    {"offset", q.offset}};
    });
}

// An alert moves forward: ACTIVE to ACKNOWLEDGED or straight to RESOLVED, and ACKNOWLEDGED to
// RESOLVED. Resolved is final, and repeating a state is a conflict, so the user and time of the
// first decision are not overwritten.
Json decideAlert(Request& req, const std::string& status) {
    ClinicContext& clinic = req.clinic();
    const long long now = nowOf(req);
    return clinic.db.write([&](Tx& tx) {
        auto alert = clinic.records.get(tx, kAlerts, req.param("id"));
        if (!alert)
            throw HttpError::notFound("The alert was not found.");
        people::requireSiteOf(req, siteOfDoc(*alert), &tx);
        const std::string was = text(*alert, "status");
        if (was == "RESOLVED" || was == status)
            throw HttpError::conflict(
                "This alert is already " +
                    std::string(was == "RESOLVED" ? "resolved" : "acknowledged") + ".",
                "ALERT_CLOSED");
        // The word also builds the field names: RESOLVED writes resolved_by_user_id and
        // resolved_at. An acknowledgement keeps its own pair when the alert is resolved later.
        const std::string who = status == "RESOLVED" ? "resolved" : "acknowledged";
        return clinic.records.update(tx, kAlerts, req.param("id"),
                                     {{"status", status},
                                      {who + "_by_user_id", req.user().userId},
                                      {who + "_at", isoFromEpochMs(now)}});
    });
}

// ---- Attendance ----

// The caller's shift of now: one running, else today's next or last, else none. Yesterday's
// shifts count while they run (a night shift after midnight).
std::optional<Json> currentShift(Conn& c, Records& records, const std::string& userId,
                                 long long now) {
    // The order of the searches is the rule. A shift of yesterday that still runs comes first,
    // because its clock-out is still owed; then one of today that runs, then the next to come,
    // then the last that ended.
    const std::string today = localDate(now);
    const std::string yesterday = localDate(now - 24LL * 3600 * 1000);
    std::vector<Json> mine =
        where(c, records, kShifts, {{"user_id", userId}, {"shift_date", today}});
    std::stable_sort(mine.begin(), mine.end(), [](const Json& a, const Json& b) {
        return text(a, "expected_start_at") < text(b, "expected_start_at");
    });
    // At 02:00 a shift of 19:00 to 07:00 bears yesterday's date, and a search of today alone would
    // miss it. Once in progress it is still found at 07:20, after its end, until the clock-out
    // sets it to COMPLETED.
    for (const Json& s :
         where(c, records, kShifts, {{"user_id", userId}, {"shift_date", yesterday}}))
        if (runsAt(s, now))
            return s;
    for (const Json& s : mine)
        if (runsAt(s, now))
            return s;
    // What is left does not run now, so an end still ahead means a shift that has yet to start; by
    // the sort, the first such one is the nearest.
    for (const Json& s : mine) {
        auto b = at(s, "expected_end_at");
        if (b && now < *b)
            return s;
    }
    // The day's work is over: the last shift is given so that the page can still show it with its
    // attendance, and clockAction answers with the exact reason for a refusal instead of saying
    // there is no shift.
    if (!mine.empty())
        return mine.back();
    return std::nullopt;
}

// One path for the four clock routes, with the action's name choosing the branch. The order
// enforced is clock-in, then at most one break that is started and ended, then clock-out. A
// refusal is thrown before that action's first write.
Json clockAction(Request& req, const std::string& action) {
    const Json body = req.jsonObject();
    const Caller& caller = req.user();
    refuseOtherUser(body, caller, {"userId", "user_id"});
    const auto shiftId = optionalText(body, "shiftId");
    const auto siteId = optionalText(body, "siteId");
    ClinicContext& clinic = req.clinic();
    const long long now = nowOf(req);
    // Shifts that ended unworked are settled as absent first, and stay so when the action is
    // refused.
    clinic.db.write([&](Tx& tx) { sweepAbsences(tx, clinic.records, now); });
    return clinic.db.write([&](Tx& tx) {
        std::optional<Json> shift;
        if (shiftId && !trim(*shiftId).empty()) {
            shift = clinic.records.get(tx, kShifts, trim(*shiftId));
            if (!shift)
                throw HttpError::notFound("The shift was not found.");
            // The shift may be named in the body, so its owner is checked here; refuseOtherUser
            // looks at the user keys and not at whose shift the id belongs to.
            if (text(*shift, "user_id") != caller.userId)
                throw HttpError::forbidden("This shift is another staff member's.", "NOT_YOURS");
        } else {
            shift = currentShift(tx, clinic.records, caller.userId, now);
            if (!shift)
                throw HttpError::badRequest("You have no shift today.", "NO_SHIFT");
        }
        // A site in the body is a cross-check against the shift and does not choose it; left out
        // or empty, it is not compared.
        if (siteId && !siteId->empty() && *siteId != text(*shift, "site_id"))
            throw HttpError::badRequest("This shift is at another site.", "WRONG_SITE");
        const std::string sid = text(*shift, "id");
        auto att = attendanceOf(tx, clinic.records, sid);
        // One stamp from the same `now` that the rules compare, so a stored time cannot disagree
        // with the status derived from it.
        const std::string stamp = isoFromEpochMs(now);
        auto refuse = [](const std::string& why) {
            return HttpError::conflict(why, "OUT_OF_ORDER");
        };
        if (action == "clock-in") {
            // Tested before the clock-in time, which an absence leaves null: without this line a
            // closed shift would pass the next check.
            if (att && text(*att, "attendanceStatus") == "ABSENT")
                throw refuse("This shift was closed as absent.");
            if (att && hasTime(*att, "clockInAt"))
                throw refuse("You have already clocked in for this shift.");
            const auto start = at(*shift, "expected_start_at");
            const auto end = at(*shift, "expected_end_at");
            // With a start at 07:00 the clock-in opens at 05:00 sharp. A shift whose start does
            // not parse skips this check, and lateness too.
            if (start && now < *start - kClockInLeadMs)
                throw HttpError::conflict("This shift has not started yet: you can clock in from " +
                                              std::to_string(kClockInLeadMs / 3600000) +
                                              " hours before its start.",
                                          "TOO_EARLY");
            if (end && now >= *end)
                throw HttpError::conflict("This shift has ended: it can no longer be clocked in.",
                                          "SHIFT_ENDED");
            // The grace includes its last instant: for a start at 07:00, a clock-in at
            // 07:15:00.000 is on time and one a millisecond later is late. True implies that the
            // start exists, which the minutes worked out below depend on.
            const bool late = start && now > *start + kGraceMs;
            Json doc = {{"shift_id", sid},
                        {"user_id", caller.userId},
                        {"site_id", shift->value("site_id", Json())},
                        {"siteId", shift->value("site_id", Json())},
                        {"shift_date", shift->value("shift_date", Json())},
                        {"clockInAt", stamp},
                        {"breakStartAt", nullptr},
                        {"breakEndAt", nullptr},
                        {"clockOutAt", nullptr},
                        {"attendanceStatus", late ? "LATE" : "ON_TIME"}};
            // A record without a clock-in is filled in rather than joined by a second one, because
            // attendanceOf takes a single record per shift.
            Json made = att ? clinic.records.update(tx, kAttendance, text(*att, "id"), doc)
                            : clinic.records.create(tx, kAttendance, doc, &caller);
            // From here on runsAt holds for this shift until clock-out, and the absence sweep,
            // which looks for SCHEDULED, passes it by.
            clinic.records.update(tx, kShifts, sid, {{"status", "IN_PROGRESS"}});
            if (late) {
                const Directory d = Directory::load(tx, clinic.records);
                const std::string dept = text(*shift, "department_id");
                auto depName = d.departmentNames.find(dept);
                // Counted from the start and not from the end of the grace, with part minutes
                // dropped: for 07:00, a clock-in at 07:20:40 reads as 20 minutes late.
                const long long minutes = (now - *start) / 60000;
                raiseAlert(tx, clinic.records,
                           {{"alert_type", "LATE_ARRIVAL"},
                            {"message", d.name(caller.userId) + " clocked in " +
                                            std::to_string(minutes) + " minutes late for the " +
                                            text(*shift, "shift_type_name") + " shift."},
                            {"user_id", caller.userId},
                            {"staff_name", d.name(caller.userId)},
                            {"shift_id", sid},
                            {"site_id", shift->value("site_id", Json())},
                            {"siteId", shift->value("site_id", Json())},
                            {"department_id", dept.empty() ? Json() : Json(dept)},
                            {"department_name",
                             depName == d.departmentNames.end() ? Json() : Json(depName->second)}},
                           now);
            }
            return made;
        }
        // Common to the break actions and the clock-out. A record of absence has no clock-in time,
        // so it is stopped here as well.
        if (!att || !hasTime(*att, "clockInAt"))
            throw refuse("Clock in first.");
        if (hasTime(*att, "clockOutAt"))
            throw refuse("You have already clocked out of this shift.");
        // Holds just the fields that this action changes; the update at the end is made with these
        // alone, and the earlier times stay.
        Json patch = Json::object();
        if (action == "break-start") {
            // The start stays set after the break ends, so this refuses a second break as well as
            // a second press during the first.
            if (hasTime(*att, "breakStartAt"))
                throw refuse("You have already taken your break.");
            patch["breakStartAt"] = stamp;
        } else if (action == "break-end") {
            if (!hasTime(*att, "breakStartAt"))
                throw refuse("Start your break first.");
            if (hasTime(*att, "breakEndAt"))
                throw refuse("Your break has already ended.");
            patch["breakEndAt"] = stamp;
        } else {
            // The routes pass four names, and the other three are handled above, so this is the
            // clock-out. An open break has to be ended first, or its end could not be recorded any
            // more: later actions are refused once clockOutAt is set.
            if (hasTime(*att, "breakStartAt") && !hasTime(*att, "breakEndAt"))
                throw refuse("End your break before clocking out.");
            patch["clockOutAt"] = stamp;
            // For an end at 15:00, leaving at 14:50 gives EARLY_EXIT and at 15:20 gives OVERTIME.
            // From 15:00 to 15:15, both included, the status set at clock-in stays, whether
            // ON_TIME or LATE.
            const auto end = at(*shift, "expected_end_at");
            if (end && now < *end)
                patch["attendanceStatus"] = "EARLY_EXIT";
            else if (end && now > *end + kGraceMs)
                patch["attendanceStatus"] = "OVERTIME";
            // Ends the IN_PROGRESS state, so currentShift stops preferring this shift once its
            // window has passed. It shares a transaction with the attendance update below, so the
            // two records change together.
            clinic.records.update(tx, kShifts, sid, {{"status", "COMPLETED"}});
        }
        return clinic.records.update(tx, kAttendance, text(*att, "id"), patch);
    });
}

Json myToday(Request& req) {
    ClinicContext& clinic = req.clinic();
    const long long now = nowOf(req);
    // A write although it answers a GET, because the sweep may settle a missed shift first; the
    // shift is then read in the same transaction and shows its new state.
    return clinic.db.write([&](Tx& c) {
        sweepAbsences(c, clinic.records, now);
        auto shift = currentShift(c, clinic.records, req.user().userId, now);
        if (!shift)
            return Json{{"shift", nullptr}, {"attendance", nullptr}};
        auto att = attendanceOf(c, clinic.records, text(*shift, "id"));
        return Json{{"shift", rosterRow(*shift, Directory::load(c, clinic.records))},
                    {"attendance", att ? *att : Json()}};
    });
}

// ---- Presence ----

Json heartbeat(Request& req) {
    const Json body = req.jsonObject();
    const Caller& caller = req.user();
    refuseOtherUser(body, caller, {"userId", "user_id"});
    // Optional: without a module the heartbeat still counts, and the field is stored as null.
    std::string module = trim(optionalText(body, "currentModule").value_or(""));
    // Counted after trimming and in bytes, so letters that take more than one byte use up the
    // limit sooner.
    if (module.size() > 64)
        throw HttpError::badRequest("The module name is too long.", "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    // The server's time and not one from the body, so a desk with a wrong clock does not look
    // online or offline by mistake.
    const std::string stamp = isoFromEpochMs(nowOf(req));
    return clinic.db.write([&](Tx& tx) {
        // One a minute from every desk: kept out of the audit log.
        audit::Unlogged quiet;
        const Json doc = {{"user_id", caller.userId},
                          {"currentModule", module.empty() ? Json() : Json(module)},
                          {"lastSeenAt", stamp}};
        // The record's id is the user's id, so a person has one presence record however many desks
        // report, and the last report wins. The id is given just on creation; later beats update
        // the record found by it.
        if (clinic.records.get(tx, kPresence, caller.userId))
            return clinic.records.update(tx, kPresence, caller.userId, doc);
        Json withId = doc;
        withId["id"] = caller.userId;
        return clinic.records.create(tx, kPresence, withId, &caller);
    });
}

// ---- Live board ----

Json live(Request& req) {
    ClinicContext& clinic = req.clinic();
    const long long now = nowOf(req);
    const std::string site = people::siteToRead(req);
    // One write covers the sweep and the reads, so the counts, the roster and the absences settled
    // a moment ago describe the same state.
    return clinic.db.write([&](Tx& tx) {
        sweepAbsences(tx, clinic.records, now);
        const Directory d = Directory::load(tx, clinic.records);
        const std::string yesterday = localDate(now - 24LL * 3600 * 1000);
        // Today's shifts, and yesterday's that still run (a night shift after midnight).
        std::vector<Json> today;
        // Attendance is matched to shifts by shift id. It is read for the whole day without the
        // site, which does no harm to the result: a record whose shift is not in `today` is not
        // looked up.
        std::map<std::string, Json> byShift;
        for (const std::string& day : {yesterday, localDate(now)}) {
            std::map<std::string, std::string> eq = {{"shift_date", day}};
            if (!site.empty())
                eq["site_id"] = site;
            // Each shift of today is taken, run or not, while one of yesterday must still run;
            // otherwise the absences and finished shifts of yesterday would enter today's counts.
            for (Json& s : where(tx, clinic.records, kShifts, eq))
                if (day != yesterday || runsAt(s, now))
                    today.push_back(std::move(s));
            for (Json& a : where(tx, clinic.records, kAttendance, {{"shift_date", day}})) {
                const std::string key = text(a, "shift_id"); // before the record moves
                byShift[key] = std::move(a);
            }
        }
        std::stable_sort(today.begin(), today.end(), [](const Json& a, const Json& b) {
            return text(a, "expected_start_at") < text(b, "expected_start_at");
        });
        long long clockedIn = 0, late = 0, absent = 0;
        Json attendance = Json::array();
        for (const Json& s : today) {
            auto it = byShift.find(text(s, "id"));
            // Points into byShift, which no longer changes from here on, so the pointer holds
            // while the row is built.
            const Json* a = it == byShift.end() ? nullptr : &it->second;
            // EXPECTED exists just in this answer: it stands for a shift without an attendance
            // record and is not stored.
            std::string status = a ? text(*a, "attendanceStatus") : "EXPECTED";
            // The counts overlap on purpose of their tests: someone who came late and is still at
            // work adds one to clockedIn and one to late.
            if (a && hasTime(*a, "clockInAt") && !hasTime(*a, "clockOutAt"))
                ++clockedIn;
            if (status == "LATE")
                ++late;
            if (status == "ABSENT")
                ++absent;
            const std::string uid = text(s, "user_id");
            attendance.push_back({{"shiftId", s["id"]},
                                  {"user", {{"id", uid}, {"fullName", d.name(uid)}}},
                                  {"shiftType", {{"name", s.value("shift_type_name", Json(""))}}},
                                  {"clockInAt", a ? a->value("clockInAt", Json()) : Json()},
                                  {"clockOutAt", a ? a->value("clockOutAt", Json()) : Json()},
                                  {"attendanceStatus", status}});
        }
        long long online = 0;
        Json presence = Json::array();
        ListQuery all;
        for (const Json& p : listAll(tx, clinic.records, kPresence, all)) {
            const std::string uid = text(p, "user_id");
            auto u = d.users.find(uid);
            // A person is left out when known to belong to another site. One without a site, or
            // not in the directory, is shown whichever site is asked for.
            if (!site.empty() && u != d.users.end() && !u->second.siteId.empty() &&
                u->second.siteId != site)
                continue;
            const auto seen = at(p, "lastSeenAt");
            // A heartbeat exactly 120,000 ms old still counts as online, and a missing or
            // unreadable time does not. With a report a minute, one lost report does not take a
            // desk off the board.
            const bool isOnline = seen && now - *seen <= kOnlineMs;
            // The board lists who is signed in now, as its count does: a desk that stopped
            // reporting (signed out, closed) leaves it.
            if (!isOnline)
                continue;
            ++online;
            presence.push_back({{"user", {{"id", uid}, {"fullName", d.name(uid)}}},
                                {"currentModule", p.value("currentModule", Json())},
                                {"lastSeenAt", p.value("lastSeenAt", Json())},
                                {"isOnline", isOnline}});
        }
        std::stable_sort(presence.begin(), presence.end(), [](const Json& a, const Json& b) {
            return a["isOnline"].get<bool>() > b["isOnline"].get<bool>();
        });
        return Json{{"stats",
                     {{"scheduled", today.size()},
                      {"clockedIn", clockedIn},
                      {"late", late},
                      {"absent", absent},
                      {"online", online}}},
                    {"presence", presence},
                    {"attendance", attendance}};
    });
}

// ---- Handover notes ----

// The site whose notes the caller reads or writes: one they may read, or the site of their own
// shift of that day (staff rostered at another site hand over there); 403 otherwise.
std::string notesSite(Request& req, const std::string& asked, const std::string& day) {
    // Returns the site to filter by. An empty request falls to the caller's normal reading scope,
    // and being rostered elsewhere opens that one site for that one day, not the site in general.
    const Caller& caller = req.user();
    if (asked.empty() || people::readsSite(req.clinic(), caller, asked))
        return asked.empty() ? people::siteToRead(req) : asked;
    ClinicContext& clinic = req.clinic();
    // A shift in any state counts, including one already worked, so the person can still hand over
    // after clocking out.
    const bool rostered = clinic.db.read([&](Conn& c) {
        return !where(c, clinic.records, kShifts,
                      {{"user_id", caller.userId}, {"shift_date", day}, {"site_id", asked}}, 1)
                    .empty();
    });
    if (!rostered)
        throw HttpError::forbidden("You can only see the records of your own site.",
                                   "SITE_FORBIDDEN");
    return asked;
}

Json listNotes(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string date = trim(req.queryValue("date").value_or(""));
    const std::string day = date.empty() ? localDate(nowOf(req)) : date;
    if (!isDate(day))
        throw HttpError::badRequest("Write the date as YYYY-MM-DD.", "INVALID_DATE");
    // The day is checked first because notesSite may look up the caller's roster by it.
    const std::string site = notesSite(req, siteFilter(req), day);
    return clinic.db.read([&](Conn& c) {
        std::map<std::string, std::string> eq = {{"shift_date", day}};
        // An empty site adds no filter, so the day's notes of the sites in reach come back
        // together.
        if (!site.empty())
            eq["site_id"] = site;
        return listOf(where(c, clinic.records, kNotes, eq));
    });
}

Json createNote(Request& req) {
    const Json body = req.jsonObject();
    const Caller& caller = req.user();
    refuseOtherUser(body, caller, {"writtenByUserId", "written_by_user_id", "authorId"});
    // Blanks are trimmed for the test alone; the note is stored as written, with its line breaks
    // and spacing.
    const std::string notes = fieldText(body, "notes");
    if (trim(notes).empty())
        throw HttpError::badRequest("Write the handover note.", "MISSING_FIELDS");
    const std::string date = trim(fieldText(body, "shiftDate"));
    if (!isDate(date))
        throw HttpError::badRequest("Write the shift date as YYYY-MM-DD.", "INVALID_DATE");
    const std::string site = trim(optionalText(body, "siteId").value_or(""));
    const std::string dept = trim(optionalText(body, "departmentId").value_or(""));
    const std::string typeId = trim(optionalText(body, "shiftTypeId").value_or(""));
    // Called for its refusal, and its result is not needed. It opens a read of its own, so it
    // stands before the write and not inside it.
    if (!site.empty())
        notesSite(req, site, date);
    ClinicContext& clinic = req.clinic();
    const long long now = nowOf(req);
    return clinic.db.write([&](Tx& tx) {
        if (!site.empty() && !clinic.records.get(tx, "sites", site))
            throw HttpError::badRequest("The site was not found.", "INVALID_SITE");
        // The type's name is copied into the note, so a later change of name does not alter what
        // was handed over.
        std::string typeName;
        if (!typeId.empty()) {
            auto t = clinic.records.get(tx, kTypes, typeId);
            if (!t)
                throw HttpError::badRequest("The shift type was not found.", "INVALID_SHIFT_TYPE");
            typeName = text(*t, "name");
        }
        // Without a site in the body the note goes to the caller's own site, and if the caller has
        // none it is stored with null.
        const std::string siteId = site.empty() ? caller.siteId : site;
        return clinic.records.create(
            tx, kNotes,
            {{"written_by_user_id", caller.userId},
             {"author_name", callerName(tx, caller)},
             {"site_id", siteId.empty() ? Json() : Json(siteId)},
             {"siteId", siteId.empty() ? Json() : Json(siteId)},
             {"department_id", dept.empty() ? Json() : Json(dept)},
             {"shift_type_id", typeId.empty() ? Json() : Json(typeId)},
             {"shift_type_name", typeName.empty() ? Json() : Json(typeName)},
             {"shift_date", date},
             {"notes", notes},
             {"created_at", isoFromEpochMs(now)}},
            &caller);
    });
}

// ---- Coverage ----

Json createRule(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const std::string site = trim(optionalText(body, "siteId").value_or(""));
    const std::string dept = requiredText(body, "departmentId", "The department");
    const std::string role = requiredText(body, "role", "The role");
    const std::string typeId = requiredText(body, "shiftTypeId", "The shift type");
    // Must be a JSON integer: "2" and 2.5 are both refused. Zero is accepted and raises no alert,
    // since a count of staff is not below it.
    const Json minimum = body.value("minimumRequired", Json());
    if (!minimum.is_number_integer() || minimum.get<long long>() < 0)
        throw HttpError::badRequest("The minimum must be a whole number of 0 or more.",
                                    "INVALID_MINIMUM");
    return clinic.db.write([&](Tx& tx) {
        auto d = clinic.records.get(tx, "departments", dept);
        if (!d)
            throw HttpError::badRequest("The department was not found.", "INVALID_DEPARTMENT");
        auto t = clinic.records.get(tx, kTypes, typeId);
        if (!t)
            throw HttpError::badRequest("The shift type was not found.", "INVALID_SHIFT_TYPE");
        std::optional<Json> s;
        // The assignment inside the condition keeps the site for its name below. It is skipped for
        // a rule without a site, and `s` then stays empty and the stored site name is null.
        if (!site.empty() && !(s = clinic.records.get(tx, "sites", site)))
            throw HttpError::badRequest("The site was not found.", "INVALID_SITE");
        // Runs for an empty site too, so a rule that spans the sites goes through the same
        // permission check as one bound to a site.
        people::requireSiteOf(req, site, &tx);
        return clinic.records.create(tx, kRules,
                                     {{"site_id", site.empty() ? Json() : Json(site)},
                                      {"siteId", site.empty() ? Json() : Json(site)},
                                      {"site_name", s ? Json(text(*s, "name")) : Json()},
                                      {"department_id", dept},
                                      {"department_name", text(*d, "name")},
                                      {"role", role},
                                      {"shift_type_id", typeId},
                                      {"shift_type_name", text(*t, "name")},
                                      {"minimum_required", minimum}},
                                     &req.user());
    });
}

// Staff clocked in now, counted by each department they are assigned to and their role.
Json liveStaff(Conn& c, Records& records, const Directory& d, long long now,
               const std::string& site) {
    // Keyed by department and role. One person adds to each department they are assigned to: a
    // nurse assigned to two counts as 1 in both, so the sum of the rows can exceed the number of
    // people.
    std::map<std::pair<std::string, std::string>, long long> counts;
    std::set<std::string> seen;
    // Yesterday is read as well because attendance bears the date on which its shift starts, so
    // after midnight a night shift is found under the day before.
    for (const std::string& day : {localDate(now - 24LL * 3600 * 1000), localDate(now)})
        for (const Json& a : where(c, records, kAttendance, {{"shift_date", day}})) {
            if (!hasTime(a, "clockInAt") || hasTime(a, "clockOutAt"))
                continue;
            if (!site.empty() && text(a, "site_id") != site)
                continue;
            const std::string uid = text(a, "user_id");
            // Someone with two open records is counted once. The site was tested first, so a
            // record at another site does not use up the person's one count.
            if (!seen.insert(uid).second)
                continue;
            auto deps = d.departmentsOf.find(uid);
            // People without an assignment belong to no department and do not appear in the
            // counts, even while clocked in.
            if (deps == d.departmentsOf.end())
                continue;
            for (const auto& dep : deps->second)
                ++counts[{dep, d.role(uid)}];
        }
    Json out = Json::array();
    for (const auto& [key, n] : counts) {
        auto name = d.departmentNames.find(key.first);
        out.push_back(
            {{"department_id", key.first},
             {"department_name", name == d.departmentNames.end() ? Json() : Json(name->second)},
             {"role", key.second},
             {"active_count", n}});
    }
    return out;
}

// A rule under its minimum while a shift of its type runs at its site raises one alert until it
// is closed. A rule of no site is measured over every site.
void alertUnderstaffed(Tx& tx, Records& records, const Directory& d, const Json& rules,
                       long long now) {
    // Each running shift goes in twice: a shift of type T at site A adds (A, T) for that site's
    // rules and ("", T) for the rules without a site. The lookup below can then use the rule's own
    // site as it stands, empty or not.
    std::set<std::pair<std::string, std::string>> running; // (site, type), and ("", type)
    for (const std::string& day : {localDate(now - 24LL * 3600 * 1000), localDate(now)})
        for (const Json& s : where(tx, records, kShifts, {{"shift_date", day}})) {
            auto a = at(s, "expected_start_at");
            auto b = at(s, "expected_end_at");
            // Goes by the planned window and not by runsAt: a shift that someone works past its
            // end does not keep the rule in force.
            if (a && b && *a <= now && now < *b) {
                running.insert({text(s, "site_id"), text(s, "shift_type_id")});
                running.insert({"", text(s, "shift_type_id")});
            }
        }
    // Staff counts by site, worked out when a rule first needs them, so ten rules for one site
    // read the attendance once. The empty key holds the count over the sites together.
    std::map<std::string, Json> liveOf;
    for (const Json& rule : rules) {
        const std::string site = text(rule, "site_id");
        if (!running.count({site, text(rule, "shift_type_id")}))
            continue;
        if (!liveOf.count(site))
            liveOf[site] = liveStaff(tx, records, d, now, site);
        // Stays 0 when no row matches, which is how a department with nobody on duty falls under
        // its minimum. liveStaff gives one row per department and role, so a plain assignment is
        // enough.
        long long active = 0;
        for (const Json& l : liveOf[site])
            if (text(l, "department_id") == text(rule, "department_id") &&
                text(l, "role") == text(rule, "role"))
                active = l["active_count"].get<long long>();
        const long long required = rule.value("minimum_required", Json(0)).get<long long>();
        if (active >= required)
            continue;
        bool open = false;
        // An acknowledged alert still counts as open. A new one is raised only after the last was
        // resolved, if the shortage persists, so the polling of the status does not pile up
        // alerts.
        for (const Json& a : where(tx, records, kAlerts, {{"rule_id", text(rule, "id")}}))
            open = open || text(a, "status") != "RESOLVED";
        if (open)
            continue;
        raiseAlert(tx, records,
                   {{"alert_type", "UNDERSTAFFED"},
                    {"message", text(rule, "department_id") + " has " + std::to_string(active) +
                                    " " + text(rule, "role") + " on duty of the " +
                                    std::to_string(required) + " required."},
                    {"rule_id", rule["id"]},
                    {"site_id", rule.value("site_id", Json())},
                    {"siteId", rule.value("site_id", Json())},
                    {"department_id", rule["department_id"]},
                    {"department_name", rule.value("department_name", Json())}},
                   now);
    }
}

Json coverageStatus(Request& req) {
    ClinicContext& clinic = req.clinic();
    const long long now = nowOf(req);
    const std::string site = people::siteToRead(req);
    // A write, because reading the status is also what raises the alerts for a shortage; the rules
    // are not measured at other times in this module.
    return clinic.db.write([&](Tx& tx) {
        const Directory d = Directory::load(tx, clinic.records);
        ListQuery all;
        Json rules = Json::array();
        for (const Json& r : clinic.records.list(tx, kRules, all).items)
            if (site.empty() || text(r, "site_id").empty() || text(r, "site_id") == site)
                rules.push_back(r);
        // These counts are for display and follow the site asked for. alertUnderstaffed counts
        // again by each rule's own site, so a rule over the sites is not judged by the staff of
        // one.
        Json staff = liveStaff(tx, clinic.records, d, now, site);
        alertUnderstaffed(tx, clinic.records, d, rules, now);
        return Json{{"rules", rules}, {"liveStaff", staff}};
    });
}

// ---- Report ----

Json attendanceReport(Request& req) {
    const std::string from = trim(req.queryValue("startDate").value_or(""));
    const std::string to = trim(req.queryValue("endDate").value_or(""));
    // Dates in this form compare as text, and one day may be both start and end.
    if (!isDate(from) || !isDate(to) || to < from)
        throw HttpError::badRequest(
            "Give startDate and endDate as YYYY-MM-DD, the end not before the start.",
            "INVALID_DATE");
    ClinicContext& clinic = req.clinic();
    const long long now = nowOf(req);
    return clinic.db.write([&](Tx& tx) {
        // The start goes to the sweep so that missed shifts in the period are settled before the
        // count, and not just those of the last days as in the other calls.
        sweepAbsences(tx, clinic.records, now, from);
        std::map<std::string, long long> by;
        // The store gives a count per pair of date and status, and the loop adds up the dates
        // within the period, both ends included. Two LATE on Monday and one on Tuesday become LATE
        // 3. Shifts without attendance do not appear.
        for (const auto& [key, n] :
             clinic.records.countBy(tx, kAttendance, "shift_date", "attendanceStatus"))
            if (key.first >= from && key.first <= to && !key.second.empty())
                by[key.second] += static_cast<long long>(n);
        Json data = Json::array();
        for (const auto& [status, n] : by)
            data.push_back({{"attendance_status", status}, {"count", n}});
        return Json{{"data", data}, {"startDate", from}, {"endDate", to}};
    });
}

// A day's roster and attendance made in one go, for the suites and the benchmark.
Json seedRoster(Request& req) {
    // The rows go in as the body gives them, without the lookups and derived fields of
    // createShift, so a suite must supply the times, status, dates and both site keys itself.
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        std::vector<Json> shifts, attendance;
        for (const Json& s : objects(body, "shifts"))
            shifts.push_back(s);
        for (const Json& a : objects(body, "attendance"))
            attendance.push_back(a);
        clinic.records.createMany(tx, kShifts, std::move(shifts), &req.user());
        clinic.records.createMany(tx, kAttendance, std::move(attendance), &req.user());
        return Json{{"ok", true}};
    });
}

// Ties the functions above to the service: collections declares what is stored, and routes maps
// addresses to handlers. It has no fields; the handlers take the clinic and the caller from the
// request.
class ShiftsModule : public Module {
public:
    std::string name() const override { return "shifts"; }
    // After the staff module, whose assignments the coverage reads.
    int order() const override { return 120; }

    void collections(Records& r) override {
        // The filters name the fields that lists may be narrowed by. They cover the keys used in
        // the queries above, so a new key in a `where` call needs its entry here.
        auto declare = [&](const char* name, const char* label,
                           std::map<std::string, std::string> filters, bool newestFirst) {
            Collection c;
            c.name = name;
            c.label = label;
            c.filters = std::move(filters);
            c.newestFirst = newestFirst;
            r.declare(c);
        };
        declare(kTypes, "shift type", {{"code", "code"}}, false);
        declare(kShifts, "shift",
                {{"shift_date", "shift_date"},
                 {"user_id", "user_id"},
                 {"site_id", "site_id"},
                 {"shift_type_id", "shift_type_id"},
                 {"status", "status"}},
                false);
        declare(kAttendance, "attendance record",
                {{"shift_id", "shift_id"},
                 {"user_id", "user_id"},
                 {"shift_date", "shift_date"},
                 {"attendanceStatus", "attendanceStatus"}},
                false);
        // rule_id is a filter for the sake of alertUnderstaffed, which looks up the open alerts of
        // a rule; the alert routes themselves filter by status and site.
        declare(kAlerts, "alert",
                {{"status", "status"}, {"site_id", "site_id"}, {"rule_id", "rule_id"}}, true);
        declare(kPresence, "presence record", {}, true);
        declare(kNotes, "handover note", {{"shift_date", "shift_date"}, {"site_id", "site_id"}},
                true);
        declare(kRules, "coverage rule", {}, false);
    }

    void routes(Router& r, ServiceContext& service) override {
        const auto admin = adminAccess();
        const auto staff = staffAccess();
        // Open to staff, unlike the changes to types. Types that are not active are listed too,
        // with their flag, and it is for the page to tell them apart.
        r.get("/api/shifts/types", staff, [](Request& q) {
            ListQuery all;
            return Response(listOf(q.clinic().records.list(kTypes, all).items));
        });
        r.post("/api/shifts/types", admin, [](Request& q) { return Response(createType(q), 201); });
        r.patch("/api/shifts/types/:id", admin, [](Request& q) { return Response(updateType(q)); });

        r.get("/api/shifts", admin, [](Request& q) { return Response(listShifts(q)); });
        r.post("/api/shifts", admin, [](Request& q) { return Response(createShift(q), 201); });
        r.del("/api/shifts/:id", admin, [](Request& q) { return Response(cancelShift(q)); });

        for (const char* action : {"clock-in", "clock-out", "break-start", "break-end"}) {
            // Copied into a string that the handler captures by value, since the handler runs long
            // after this loop has ended. The same text forms the address and picks the branch in
            // clockAction.
            const std::string a = action;
            r.post("/api/shifts/" + a, staff,
                   [a](Request& q) { return Response(clockAction(q, a)); });
        }
        r.get("/api/shifts/me/today", staff, [](Request& q) { return Response(myToday(q)); });
        r.get("/api/shifts/live", admin, [](Request& q) { return Response(live(q)); });
        // Not bound to the shift section as the other staff routes are, because people who have no
        // part in shifts also report their presence.
        r.post("/api/presence/heartbeat", RouteAccess::user(),
               [](Request& q) { return Response(heartbeat(q)); });

        r.get("/api/shifts/alerts", admin, [](Request& q) { return Response(listAlerts(q)); });
        r.post("/api/shifts/alerts/:id/acknowledge", admin,
               [](Request& q) { return Response(decideAlert(q, "ACKNOWLEDGED")); });
        r.post("/api/shifts/alerts/:id/resolve", admin,
               [](Request& q) { return Response(decideAlert(q, "RESOLVED")); });

        r.get("/api/shifts/handover", staff, [](Request& q) { return Response(listNotes(q)); });
        r.post("/api/shifts/handover", staff,
               [](Request& q) { return Response(createNote(q), 201); });

        r.get("/api/shifts/coverage-rules", admin, [](Request& q) {
            ListQuery all;
            return Response(listOf(q.clinic().records.list(kRules, all).items));
        });
        r.post("/api/shifts/coverage-rules", admin,
               [](Request& q) { return Response(createRule(q), 201); });
        r.del("/api/shifts/coverage-rules/:id", admin, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            // The rule is read first, both to answer 404 and to learn its site for the permission
            // check. Alerts that it raised are not removed with it and are still closed by hand.
            clinic.db.write([&](Tx& tx) {
                auto rule = clinic.records.get(tx, kRules, q.param("id"));
                if (!rule)
                    throw HttpError::notFound("The coverage rule was not found.");
                people::requireSiteOf(q, siteOfDoc(*rule), &tx);
                clinic.records.remove(tx, kRules, q.param("id"));
            });
            return Response(Json{{"ok", true}, {"id", q.param("id")}});
        });
        r.get("/api/shifts/coverage-status", admin,
              [](Request& q) { return Response(coverageStatus(q)); });
        r.get("/api/shifts/attendance-report", admin,
              [](Request& q) { return Response(attendanceReport(q)); });

        // Read once, when the routes are set up: without the flag these addresses do not exist.
        // nowOf tests the same flag on each request before it heeds the test header.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.post("/api/test/shifts/seed", RouteAccess::user(),
                   [](Request& q) { return Response(seedRoster(q), 201); });
            serveBulk(r, "/api/test/shifts/alerts/bulk", kAlerts);
            serveBulk(r, "/api/test/shifts/handover/bulk", kNotes);
        }
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::ShiftsModule)
