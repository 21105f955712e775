// Critical results: the limits of laboratory parameters and their approval by a clinical
// reviewer, the clinic's alert settings (escalation minutes, the imaging alerts' switch), the
// alerts raised for a visit (from laboratory results outside approved limits, from imaging
// reports), their acknowledgement by the signed-in user with a note, and the periodic pass
// that escalates open alerts to the site's medical director once they have waited past the
// escalation minutes.
#include "access/people_admin.h"
#include "access/people_store.h"
#include "access/role_groups.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/alerts/alerts.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace svc {
namespace {

constexpr const char* kAlerts = "critical-alerts";
constexpr const char* kLimits = "critical-alert-limits";
// The clinic's settings, one document per key; the critical results' settings are the value
// under this key.
constexpr const char* kSettings = "clinic-settings";
constexpr const char* kSettingsKey = "critical-alerts-settings";
// Used in two places: as the value settingsOf gives when nothing is stored, and as the fallback of
// escalationMinutes when the stored value is out of range.
constexpr int kDefaultEscalationMinutes = 30;

// Wraps a list for a reply as data plus total, where total is the number of items in this very
// list. The size is taken into n before the return because the braced list is evaluated left to
// right: by the time total is built, data has already been moved from.
Json listOf(std::vector<Json> items) {
    Json data = Json::array();
    for (auto& d : items)
        data.push_back(std::move(d));
    const auto n = data.size();
    return {{"data", std::move(data)}, {"total", n}};
}

// ---- Settings ----

std::optional<Json> settingsDoc(Conn& c, Records& records) {
    // A service without the settings collection is treated like one with no settings saved, so
    // callers get the defaults instead of an error.
    if (!records.has(kSettings))
        return std::nullopt;
    ListQuery q;
    q.equals = {{"key", kSettingsKey}};
    auto items = listFirst(c, records, kSettings, q, 1);
    if (items.empty())
        return std::nullopt;
    return items.front();
}

// Starts from the defaults and lays the stored value over them key by key. A stored key wins over
// its default, and stored keys that have no default, such as escalationSetByName, come through
// too. A stored value that is not an object is ignored as a whole. Readers must still check what
// they get: a stored null or a wrong type replaces the default as well.
Json settingsOf(Conn& c, Records& records) {
    Json s = {{"escalationMinutes", kDefaultEscalationMinutes},
              {"imagingApproved", false},
              {"imagingReviewerName", nullptr}};
    if (auto d = settingsDoc(c, records); d && (*d)["value"].is_object())
        for (auto it = (*d)["value"].begin(); it != (*d)["value"].end(); ++it)
            s[it.key()] = it.value();
    return s;
}

// Merges changes into the settings as they stand, so setting the escalation time leaves the
// imaging keys alone and the other way round. The read, the merge and the write share the caller's
// transaction; reading outside it could write back old values over a change made in between. The
// document is updated when it exists and created only when it does not, which keeps one document
// for the key. The result is read back through settingsOf, so it has the same shape as the
// settings route's reply.
Json writeSettings(Tx& tx, Records& records, const Json& changes, const Caller& caller) {
    Json value = settingsOf(tx, records);
    for (auto it = changes.begin(); it != changes.end(); ++it)
        value[it.key()] = it.value();
    if (auto d = settingsDoc(tx, records))
        records.update(tx, kSettings, text(*d, "id"), {{"value", value}});
    else
        records.create(tx, kSettings, {{"key", kSettingsKey}, {"value", value}}, &caller);
    return settingsOf(tx, records);
}

// The clinic's escalation minutes; 30 when unset or unreadable (never 0: that would escalate
// every alert at once).
int escalationMinutes(Conn& c, Records& records) {
    // The range is checked again on reading, although putSettings checks it on saving, because the
    // stored document may hold something else. 45 is used as it is; 0, 1441 or a missing value
    // gives 30.
    const auto minutes = wholeOf(settingsOf(c, records).value("escalationMinutes", Json()));
    return minutes && *minutes >= 1 && *minutes <= 1440 ? static_cast<int>(*minutes)
                                                        : kDefaultEscalationMinutes;
}

// Only the escalation time is set here; the imaging switch has its own route and reviewer.
Json putSettings(Request& req) {
    const Json body = req.jsonObject();
    const auto it = body.find("escalationMinutes");
    const std::string sentence =
        "The escalation time must be a whole number of minutes from 1 to 1440.";
    if (it == body.end() || it->is_null())
        throw HttpError::badRequest(sentence, "MISSING_FIELDS");
    // Only a number or a text is handed to wholeOf; true, a list or an object counts as unreadable
    // and ends in INVALID_FIELD. A missing or null value was already answered with MISSING_FIELDS
    // above.
    const auto m = (it->is_number() || it->is_string()) ? wholeOf(*it) : std::nullopt;
    if (!m || *m < 1 || *m > 1440)
        throw HttpError::badRequest(sentence, "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        return writeSettings(tx, clinic.records,
                             {{"escalationMinutes", *m},
                              {"escalationSetById", req.user().userId},
                              {"escalationSetByName", req.user().name}},
                             req.user());
    });
}

// Only a clinical reviewer approves; the refusal says who does, since the administrator who
// saved the limit is the one most likely to try.
void requireReviewer(const Caller& caller) {
    // Throws for any role outside the list and returns nothing otherwise. Both approval handlers
    // call it first, before they read the body, so the wrong role gets this refusal whatever was
    // sent.
    const auto& reviewers = groups::clinicalReviewers();
    if (std::find(reviewers.begin(), reviewers.end(), caller.role) == reviewers.end())
        throw HttpError::forbidden("A medical director, doctor or consultant approves this, "
                                   "signed in as themselves.");
}

// The typed reviewer's name and reason, both required; the signed-in user is the approver.
std::pair<std::string, std::string> reviewOf(const Json& body) {
    const std::string name = fieldText(body, "reviewerName");
    const std::string reason = fieldText(body, "reason");
    if (trim(name).empty())
        throw HttpError::badRequest("Give the clinical reviewer's name.", "MISSING_FIELDS");
    if (trim(reason).empty())
        throw HttpError::badRequest("Give the reason or the approval reference.", "MISSING_FIELDS");
    return {trim(name), trim(reason)};
}

// Handles both directions of the switch. Switching on needs a typed name and a reason; switching
// off needs neither, but the role check applies to both. Since writeSettings merges, the keys of
// the last approval stay in the settings after switching off, so imagingApproved alone says
// whether the alerts are on, and it is the key raiseImaging reads.
Json imagingApproval(Request& req) {
    requireReviewer(req.user());
    const Json body = req.jsonObject();
    const auto it = body.find("approved");
    if (it == body.end() || !it->is_boolean())
        throw HttpError::badRequest("Say whether the imaging alerts are approved (true or false).",
                                    "INVALID_FIELD");
    const bool approved = it->get<bool>();
    const Caller& caller = req.user();
    Json changes;
    if (approved) {
        const auto [name, reason] = reviewOf(body);
        // The reviewer's name and id come from the signed-in user. The name typed in the body is
        // kept apart as imagingReviewerReference, so it cannot stand in for the person who
        // approved.
        changes = {{"imagingApproved", true},
                   {"imagingReviewerName", caller.name},
                   {"imagingReviewerId", caller.userId},
                   {"imagingReviewerReference", name},
                   {"imagingReason", reason},
                   {"imagingApprovedAt", nowIso()}};
    } else {
        changes = {{"imagingApproved", false},
                   {"imagingSwitchedOffById", caller.userId},
                   {"imagingSwitchedOffByName", caller.name},
                   {"imagingSwitchedOffAt", nowIso()}};
    }
    ClinicContext& clinic = req.clinic();
    return clinic.db.write(
        [&](Tx& tx) { return writeSettings(tx, clinic.records, changes, caller); });
}

// ---- Limits ----

// A limit's bound: a number or a text holding one; none when empty.
std::optional<double> bound(const Json& body, const char* key, const char* label) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null() ||
        (it->is_string() && trim(it->get<std::string>()).empty()))
        return std::nullopt;
    // An absent, null or blank bound has already returned none; whatever is left must read as a
    // number or the request is refused. So "" means no bound, while "abc" or true is an error.
    // Zero is a real bound: callers test whether the optional holds something, not whether it is
    // non-zero.
    const auto n = (it->is_number() || it->is_string()) ? amountOf(*it) : std::nullopt;
    if (!n)
        throw HttpError::badRequest(std::string("The ") + label + " must be a number.",
                                    "INVALID_FIELD");
    return n;
}

// A whole bound is kept as a whole number, so it reads back as typed ("6", not "6.0").
Json boundJson(const std::optional<double>& v) {
    if (!v)
        return Json();
    // 6.0 equals its whole part and is stored as 6; 2.5 does not equal 2 and is stored as 2.5. The
    // stored form matters beyond the limits page, since crossed puts it into the alert's
    // sentences.
    if (*v == static_cast<double>(static_cast<long long>(*v)))
        return Json(static_cast<long long>(*v));
    return Json(*v);
}

// The form in which names are compared: " Potassium " and "potassium" both give "potassium".
// Limits are stored with it and results are looked up by it, so a change here must also reach the
// parameterKey values already stored. raiseLabAlerts uses it for comparing units as well.
std::string parameterKey(const std::string& name) {
    return lower(trim(name));
}

// Active does not mean approved: a limit still waiting for its reviewer is in this list too.
// addLimit needs that, to retire waiting limits along with approved ones, while raiseLabAlerts has
// to check approved itself.
std::vector<Json> activeLimitsOf(Conn& c, Records& records, const std::string& key) {
    ListQuery q;
    q.equals = {{"parameterKey", key}, {"isActive", "true"}};
    return records.list(c, kLimits, q).items;
}

// A new limit waits, not approved, for a named reviewer; the parameter's former limit is
// retired, so a changed limit is never active on an old approval.
Json addLimit(Request& req) {
    const Json body = req.jsonObject();
    const std::string parameter = trim(fieldText(body, "parameterName"));
    const std::string unit = trim(fieldText(body, "unit"));
    if (parameter.empty())
        throw HttpError::badRequest("Name the parameter the limit is for.", "MISSING_FIELDS");
    const auto low = bound(body, "lowLimit", "critical low");
    const auto high = bound(body, "highLimit", "critical high");
    if (!low && !high)
        throw HttpError::badRequest("Give a critical low, a critical high or both.",
                                    "MISSING_FIELDS");
    // Equal bounds are refused as well. With a low of 6 and a high of 3, a value of 4 would be
    // below the one and above the other, so no result could be inside the limits.
    if (low && high && *low >= *high)
        throw HttpError::badRequest("The critical low must be below the critical high.",
                                    "INVALID_FIELD");
    // These two checks refuse a body that tries to set the state itself. Leaving the field out is
    // fine, but a null is refused, since it equals neither false nor true.
    if (body.contains("approved") && body["approved"] != Json(false))
        throw HttpError::badRequest("A new limit waits for a clinical reviewer's approval.",
                                    "INVALID_STATUS");
    if (body.contains("isActive") && body["isActive"] != Json(true))
        throw HttpError::badRequest("A new limit starts active, waiting for approval.",
                                    "INVALID_STATUS");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    const std::string key = parameterKey(parameter);
    // Retiring the former limits and creating the new one happen in one transaction, so a failure
    // in between does not leave the parameter without its old limit. From here until the approval
    // the parameter has no approved active limit, and raiseLabAlerts compares nothing for it.
    return clinic.db.write([&](Tx& tx) {
        for (const auto& old : activeLimitsOf(tx, clinic.records, key))
            clinic.records.update(tx, kLimits, text(old, "id"),
                                  {{"isActive", false},
                                   {"retiredAt", nowIso()},
                                   {"retiredByName", caller.name},
                                   {"retiredReason", "Replaced by a new limit"}});
        // parameterName keeps the spelling for people to read, parameterKey is the form used for
        // lookups. A bound that was not given is stored as null.
        Json doc = {{"parameterName", parameter},
                    {"parameterKey", key},
                    {"unit", unit},
                    {"lowLimit", boundJson(low)},
                    {"highLimit", boundJson(high)},
                    {"approved", false},
                    {"reviewerName", nullptr},
                    {"isActive", true},
                    {"setById", caller.userId},
                    {"setByName", caller.name}};
        return clinic.records.create(tx, kLimits, doc, &caller);
    });
}

Json requireLimit(Conn& c, Records& records, const std::string& id) {
    auto l = records.get(c, kLimits, id);
    if (!l)
        throw HttpError::notFound("The critical limit was not found.");
    return *l;
}

Json approveLimit(Request& req) {
    requireReviewer(req.user());
    const Json body = req.jsonObject();
    const auto [name, reason] = reviewOf(body);
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    // The limit is read, checked and updated in the same transaction, so the approval rests on the
    // state the checks saw.
    return clinic.db.write([&](Tx& tx) {
        const Json l = requireLimit(tx, clinic.records, req.param("id"));
        // A limit without an isActive field counts as retired. This check comes before the
        // approved one, so a limit that was approved and then retired answers RETIRED.
        if (l.value("isActive", Json(false)) != Json(true))
            throw HttpError::conflict("This limit has been retired.", "RETIRED");
        if (l.value("approved", Json(false)) == Json(true))
            throw HttpError::conflict("This limit is already approved.", "ALREADY_APPROVED");
        // reviewerName, reviewerId and reviewerRole record the signed-in approver; the name typed
        // in the form goes to reviewerReference. The role is stored with the approval, so it shows
        // what the person was at that time even if their role changes later.
        return clinic.records.update(tx, kLimits, text(l, "id"),
                                     {{"approved", true},
                                      {"reviewerName", caller.name},
                                      {"reviewerId", caller.userId},
                                      {"reviewerRole", caller.role},
                                      {"reviewerReference", name},
                                      {"approvalReason", reason},
                                      {"approvedAt", nowIso()}});
    });
}

// Retiring marks the limit and keeps the document, so the limitId in earlier alerts still leads to
// it. A second attempt is a conflict, which keeps the first retirement's time and name from being
// overwritten.
Json retireLimit(Request& req) {
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    return clinic.db.write([&](Tx& tx) {
        const Json l = requireLimit(tx, clinic.records, req.param("id"));
        if (l.value("isActive", Json(false)) != Json(true))
            throw HttpError::conflict("This limit is already retired.", "RETIRED");
        return clinic.records.update(
            tx, kLimits, text(l, "id"),
            {{"isActive", false}, {"retiredAt", nowIso()}, {"retiredByName", caller.name}});
    });
}

// ---- Laboratory results against the limits ----

// Which bound the value crosses, with its sentence; none inside the limits.
std::optional<std::pair<std::string, std::string>> crossed(double value, const Json& limit) {
    // Returns a short form for the alert's limit field and a phrase for its detail sentence. Both
    // comparisons are strict, so a value equal to a bound is inside. With a low of 2.5 and a high
    // of 6 in mmol/L, 6 gives none, and 6.1 gives "high > 6 mmol/L" and "above the critical high
    // of 6 mmol/L". A missing bound is skipped.
    const auto low = amountOf(limit.value("lowLimit", Json()));
    const auto high = amountOf(limit.value("highLimit", Json()));
    const std::string unit = trimmedText(limit, "unit");
    const std::string u = unit.empty() ? "" : " " + unit;
    if (low && value < *low)
        return std::pair{"low < " + textOf(limit["lowLimit"]) + u,
                         "below the critical low of " + textOf(limit["lowLimit"]) + u};
    if (high && value > *high)
        return std::pair{"high > " + textOf(limit["highLimit"]) + u,
                         "above the critical high of " + textOf(limit["highLimit"]) + u};
    return std::nullopt;
}

// One result line with its texts trimmed. The value stays text, because the alert stores and
// compares it as it was entered; the number is worked out separately, for the limits only.
struct ResultValue {
    std::string testName, parameter, value, unit;
};

// Takes each line through the same steps: skip it if it has no parameter or no numeric value, find
// the parameter's active and approved limits, and see whether one is crossed. A crossed limit then
// either updates the order's open alert for that parameter or creates one. Lines that lead to no
// write add nothing to the result. All of it runs in the caller's transaction, so the alerts stand
// or fall with the caller's own changes.
std::vector<Json> raiseLabAlerts(Tx& tx, Records& records, const Json& order, const Json& lines,
                                 const Caller& by) {
    std::vector<Json> out;
    const std::string orderId = text(order, "id");
    for (const Json& line : lines) {
        const ResultValue r{trimmedText(line, "testName"), trimmedText(line, "parameterName"),
                            trimmedText(line, "value"), trimmedText(line, "unit")};
        if (r.parameter.empty() || r.value.empty())
            continue;
        // A text result ("Positive", "<0.5", "7.2 H") is no number: nothing is compared.
        const auto value = amountOf(Json(r.value));
        if (!value)
            continue;
        for (const Json& limit : activeLimitsOf(tx, records, parameterKey(r.parameter))) {
            if (limit.value("approved", Json(false)) != Json(true))
                continue;
            // A value in another unit than the limit's cannot be compared with it.
            const std::string limitUnit = parameterKey(text(limit, "unit"));
            // The comparison ignores case and outer spaces. It needs a unit on both sides: if the
            // limit or the result has none, the value is compared as it stands.
            if (!limitUnit.empty() && !r.unit.empty() && parameterKey(r.unit) != limitUnit)
                continue;
            // Back inside the limits: an alert already raised stays for acknowledgement.
            const auto cross = crossed(*value, limit);
            if (!cross)
                continue;
            // The result's own unit comes first; the limit's fills in when the line has none.
            const std::string unit = r.unit.empty() ? trimmedText(limit, "unit") : r.unit;
            ListQuery same;
            // An order and a parameter key together identify an alert's subject, and this finds
            // its acknowledged alerts as well as open ones. Both kinds are needed: an open one is
            // updated, and the last one of any status decides whether the same value was already
            // dealt with. The search runs anew for each line, so a second line for the same
            // parameter meets the alert raised by the first.
            same.equals = {{"labOrderId", orderId}, {"parameterKey", parameterKey(r.parameter)}};
            const auto earlier = records.list(tx, kAlerts, same).items;
            // Points into earlier, so that list must stay alive and unchanged for as long as open
            // is used.
            const Json* open = nullptr;
            for (const auto& a : earlier)
                if (text(a, "status") == "OPEN")
                    open = &a;
            const std::string detail =
                text(limit, "parameterName") + " " + r.value + (unit.empty() ? "" : " " + unit) +
                " is " + cross->second +
                (r.testName.empty() || r.testName == r.parameter ? "" : " (" + r.testName + ")");
            // The fields that depend on the value and the limit, shared by the update of an open
            // alert and the creation of a new one. For example, detail reads "Potassium 6.8 mmol/L
            // is above the critical high of 6 mmol/L (Electrolytes)"; the test name is left out
            // when it is empty or the same as the parameter.
            Json fields = {{"value", r.value},
                           {"unit", unit},
                           {"limit", cross->first},
                           {"limitId", limit["id"]},
                           {"lowLimit", limit.value("lowLimit", Json())},
                           {"highLimit", limit.value("highLimit", Json())},
                           {"detail", detail}};
            // An open alert is written only when its value or its limit changed, so saving 6.8
            // twice writes once. The comparison is on text: "6.80" after "6.8" counts as a change.
            // The update does not touch raisedAt or escalatedAt, so a new value neither restarts
            // the waiting time nor causes a second escalation.
            if (open) {
                if (text(*open, "value") != r.value || text(*open, "limitId") != text(limit, "id"))
                    out.push_back(records.update(tx, kAlerts, text(*open, "id"), fields));
                continue;
            }
            // The same value saved again after its alert was acknowledged raises nothing new.
            if (!earlier.empty() && text(earlier.back(), "value") == r.value)
                continue;
            // Reached when the order has no alert for this parameter, or when its last one is
            // closed and held another value. If 6.8 was acknowledged, saving 6.8 again stops
            // above, while 7.1 opens a new alert here.
            Json doc = {{"status", "OPEN"},
                        {"source", "LABORATORY"},
                        {"parameter", text(limit, "parameterName")},
                        {"parameterKey", parameterKey(r.parameter)},
                        {"testName", r.testName},
                        {"labOrderId", orderId},
                        {"visitId", order.value("visitId", Json())},
                        {"visitCode", order.value("visitCode", Json())},
                        {"patientId", order.value("patientId", Json())},
                        {"siteId", order.value("siteId", Json())},
                        {"raisedAt", nowIso()},
                        {"raisedById", by.userId},
                        {"raisedByName", by.name}};
            for (auto it = fields.begin(); it != fields.end(); ++it)
                doc[it.key()] = it.value();
            out.push_back(records.create(tx, kAlerts, std::move(doc), &by));
        }
    }
    return out;
}

// ---- Alerts ----

// Marks every open alert raised (raisedAt, else createdAt) before now − the escalation
// minutes; gives how many.
int escalate(ClinicContext& clinic, long long nowMs) {
    // The pass reads the settings, the directors and the open alerts and writes its marks in one
    // transaction, so a failure part way leaves none of the alerts marked.
    return clinic.db.write([&](Tx& tx) {
        // The latest raising time that has waited long enough. With nowMs at 5000000 and 30
        // minutes, 1800000 ms are taken off and the limit is 3200000; an alert raised exactly then
        // is escalated, one raised a millisecond later waits for another pass. The cast makes the
        // multiplication run in long long.
        const long long limitMs =
            nowMs - static_cast<long long>(escalationMinutes(tx, clinic.records)) * 60000;
        ListQuery open;
        open.equals = {{"status", "OPEN"}};
        int marked = 0;
        std::vector<people::User> directors;
        // Gathered once per pass, since the same directors serve all its alerts. Inactive and
        // deleted people are left out, so an alert is not handed to someone who has gone.
        for (auto& u : people::all(tx))
            if (u.isActive && !u.deleted && u.role == "MEDICAL_DIRECTOR")
                directors.push_back(std::move(u));
        for (const auto& a : listAll(tx, clinic.records, kAlerts, open)) {
            // escalatedAt is what makes the pass repeatable: an alert that has it is skipped in
            // later runs. The status stays OPEN, so an escalated alert can still be acknowledged.
            if (!isBlank(a, "escalatedAt"))
                continue;
            const auto raised =
                parseIso(text(a, isBlank(a, "raisedAt") ? "createdAt" : "raisedAt"));
            // An alert whose time cannot be read is passed over rather than escalated.
            if (!raised || *raised > limitMs)
                continue;
            Json patch = {{"escalatedAt", nowIso()}, {"escalatedTo", "MEDICAL_DIRECTOR"}};
            // The director of the alert's site; one who works across sites otherwise.
            const std::string site = text(a, "siteId");
            // A director without a site is taken only while nobody has been chosen, but a director
            // of the alert's own site replaces whoever was chosen before. The site's director
            // therefore wins in whatever order the list comes; among several of the same site, the
            // last one is taken.
            const people::User* to = nullptr;
            for (const auto& d : directors)
                if (d.siteId == site || (!to && d.siteId.empty()))
                    to = &d;
            // Without a matching director the alert is still marked as escalated, to the role
            // alone and with no person named.
            if (to) {
                patch["escalatedToUserId"] = to->id;
                patch["escalatedToName"] = to->fullName;
            }
            clinic.records.update(tx, kAlerts, text(a, "id"), patch);
            ++marked;
        }
        return marked;
    });
}

// The alerts with the patient's name and the visit's code, for the page that works them off.
Json listAlerts(Request& req) {
    requirePaging(req);
    ClinicContext& clinic = req.clinic();
    ListQuery lq = ListQuery::fromQuery(clinic.records.collection(kAlerts), req.query);
    // A person of one site works off that site's alerts; the organisation's administrators
    // see every site's.
    const Caller& u = req.user();
    const auto& across = groups::organisationAdministrators();
    // Assigning replaces a siteId already present in the filter, so asking for another site in the
    // query does not widen the list. A caller without a site gets no such restriction.
    if (!u.siteId.empty() && std::find(across.begin(), across.end(), u.role) == across.end())
        lq.equals["siteId"] = u.siteId;
    return clinic.db.read([&](Conn& c) {
        auto items = clinic.records.list(c, kAlerts, lq).items;
        for (auto& a : items) {
            // A patient or visit that cannot be found leaves the alert in the list, just without
            // the looked-up text. The additions go into the reply's copies; nothing is written
            // back.
            if (auto p = isBlank(a, "patientId")
                             ? std::nullopt
                             : clinic.records.get(c, "patients", text(a, "patientId")))
                a["patientName"] = pat::fullName(*p);
            if (auto v = isBlank(a, "visitId") || !clinic.records.has("visits")
                             ? std::nullopt
                             : clinic.records.get(c, "visits", text(a, "visitId"))) {
                // The visit's present code replaces the one stored when the alert was raised, and
                // visitNumber serves when the visit has no code.
                const std::string code = text(*v, "visitCode");
                a["visitCode"] = code.empty() ? text(*v, "visitNumber") : code;
            }
        }
        return listOf(std::move(items));
    });
}

// The id in the path is the visit's, not an alert's. Alerts of every status are returned, since
// the filter is on the visit alone.
Json byVisit(Request& req) {
    ListQuery q;
    q.equals = {{"visitId", req.param("id")}};
    const auto found = req.clinic().records.list(kAlerts, q);
    Json data = Json::array();
    for (const auto& a : found.items)
        data.push_back(a);
    return {{"data", data}};
}

Json acknowledge(Request& req) {
    const Json body = req.jsonObject();
    const std::string note = fieldText(body, "note");
    ClinicContext& clinic = req.clinic();
    const Caller& caller = req.user();
    // The alert is read, checked and updated in one transaction. Once it is acknowledged, a
    // further attempt gets NOT_OPEN, so the first person's name, note and time are kept.
    return clinic.db.write([&](Tx& tx) {
        auto a = clinic.records.get(tx, kAlerts, req.param("id"));
        if (!a)
            throw HttpError::notFound("The alert was not found.");
        people::requireSiteOf(req, text(*a, "siteId"), &tx);
        if (text(*a, "status") != "OPEN")
            throw HttpError::conflict("This alert is no longer open.", "NOT_OPEN");
        return clinic.records.update(tx, kAlerts, text(*a, "id"),
                                     {{"status", "ACKNOWLEDGED"},
                                      {"acknowledgementNote", note},
                                      {"acknowledgedById", caller.userId},
                                      {"acknowledgedByName", caller.name},
                                      {"acknowledgedAt", nowIso()}});
    });
}

// Test only: raises an alert for a visit as a result would.
Json raise(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        Json doc = {{"status", "OPEN"},
                    {"parameter", text(body, "parameter")},
                    {"detail", text(body, "detail")},
                    {"visitId", text(body, "visitId")}};
        if (auto v = clinic.records.get(tx, "visits", text(body, "visitId"))) {
            doc["patientId"] = v->value("patientId", Json());
            doc["siteId"] = v->value("siteId", Json());
        }
        // A test may set another status, for instance to have an alert that is already closed.
        if (!isBlank(body, "status"))
            doc["status"] = text(body, "status");
        // An alert raised in the past, to try the escalation.
        doc["raisedAt"] = isBlank(body, "raisedAt") ? nowIso() : text(body, "raisedAt");
        return clinic.records.create(tx, kAlerts, doc, &req.user());
    });
}

class AlertsModule : public Module {
public:
    std::string name() const override { return "critical-alerts"; }

    void collections(Records& r) override {
        Collection c;
        c.name = kAlerts;
        c.label = "critical alert";
        // The queries in this module rely on these fields: raiseLabAlerts matches on labOrderId
        // and parameterKey, escalate on status, byVisit on visitId and listAlerts on siteId.
        c.filters = {{"visitId", "visitId"},       {"patientId", "patientId"},
                     {"siteId", "siteId"},         {"status", "status"},
                     {"labOrderId", "labOrderId"}, {"parameterKey", "parameterKey"}};
        // Oldest first is more than a matter of display: raiseLabAlerts takes the last item of the
        // list as the latest alert. Turning the order round would make it compare a new result
        // with the oldest one.
        c.newestFirst = false;
        r.declare(c);

        Collection limits;
        limits.name = kLimits;
        limits.search = {"parameterName"};
        limits.filters = {{"parameterKey", "parameterKey"}, {"isActive", "isActive"}};
        limits.newestFirst = false;
        limits.label = "critical limit";
        r.declare(limits);

        // The settings collection may be declared elsewhere as well, so it is declared here only
        // when it is not there yet.
        if (!r.has(kSettings)) {
            Collection settings;
            settings.name = kSettings;
            settings.filters = {{"key", "key"}};
            settings.label = "setting";
            r.declare(settings);
        }
    }

    void routes(Router& r, ServiceContext& service) override {
        // An unreadable number of seconds gives 60, and zero or a negative number is raised to 1,
        // so the job's period stays positive.
        const long long seconds = std::max(
            1LL, wholeFromText(service.config.env("VELMORA_ALERT_ESCALATION_SECONDS", "60"))
                     .value_or(60));
        // How often the job runs is separate from how long an alert may wait: the period only
        // limits how late an overdue alert is noticed. A run without a clinic does nothing.
        service.every("alert-escalation", std::chrono::seconds(seconds), [](ServiceContext& s) {
            if (auto clinic = s.clinic())
                escalate(*clinic, nowEpochMs());
        });

        const auto anyone = RouteAccess::user();
        const auto managers = RouteAccess::onlyRoles(groups::criticalResultsManagers());
        // The approvals check their reviewer themselves, to say who approves.
        const auto reviewers = RouteAccess::user();
        r.get("/api/critical-alerts/limits", anyone, [](Request& q) {
            requirePaging(q);
            ListQuery lq;
            return Response(listOf(q.clinic().records.list(kLimits, lq).items));
        });
        r.post("/api/critical-alerts/limits", managers,
               [](Request& q) { return Response(addLimit(q), 201); });
        r.post("/api/critical-alerts/limits/:id/approve", reviewers,
               [](Request& q) { return Response(approveLimit(q)); });
        r.del("/api/critical-alerts/limits/:id", managers,
              [](Request& q) { return Response(retireLimit(q)); });
        r.get("/api/critical-alerts/settings", anyone, [](Request& q) {
            ClinicContext& clinic = q.clinic();
            return Response(clinic.db.read([&](Conn& c) { return settingsOf(c, clinic.records); }));
        });
        r.put("/api/critical-alerts/settings", managers,
              [](Request& q) { return Response(putSettings(q)); });
        r.post("/api/critical-alerts/settings/imaging-approval", reviewers,
               [](Request& q) { return Response(imagingApproval(q)); });
        // The alerts name their patients: read by those who see visits, as they acknowledge.
        const auto visits = RouteAccess::inSection("visits");
        r.get("/api/critical-alerts", visits, [](Request& q) { return Response(listAlerts(q)); });
        r.get("/api/critical-alerts/by-visit/:id", visits,
              [](Request& q) { return Response(byVisit(q)); });
        r.post("/api/critical-alerts/:id/acknowledge", visits,
               [](Request& q) { return Response(acknowledge(q)); });
        // The test routes exist only when this flag is set, because they let any signed-in user
        // raise alerts and run the escalation at a chosen time.
        if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
            r.post("/api/test/critical-alerts", RouteAccess::user(),
                   [](Request& q) { return Response(raise(q), 201); });
            // The escalation pass at a given time (epoch milliseconds), as the job runs it.
            r.post("/api/test/critical-alerts/escalate", RouteAccess::user(), [](Request& q) {
                const Json body = q.jsonObject();
                const long long now = body.value("nowMs", nowEpochMs());
                return Response(Json{{"escalated", escalate(q.clinic(), now)}});
            });
        }
    }
};

} // namespace

// raiseLabAlerts sits in the unnamed namespace and cannot be called from other source files; this
// is its entry for other modules.
std::vector<Json> alerts::raiseLab(Tx& tx, Records& records, const Json& order, const Json& lines,
                                   const Caller& by) {
    return raiseLabAlerts(tx, records, order, lines, by);
}

// The switch is read in the caller's transaction at each call, and only a true boolean counts as
// on. Source and status are set here whatever the caller passed, while the other fields are kept
// as given. If the caller gives no raisedAt, escalate counts the waiting time from createdAt.
std::optional<Json> alerts::raiseImaging(Tx& tx, Records& records, Json alert, const Caller& by) {
    if (settingsOf(tx, records)["imagingApproved"] != Json(true))
        return std::nullopt;
    alert["source"] = "RADIOLOGY";
    alert["status"] = "OPEN";
    return records.create(tx, kAlerts, std::move(alert), &by);
}

} // namespace svc

VELMORA_SERVICE_MODULE(svc::AlertsModule)
