// Providers with weekly schedules, the slots made from them, appointments (one booking per
// slot) and the check-in of arrivals.
#include "access/roles_matrix.h"
#include "core/crypto.h"
#include "core/module.h"
#include "modules/operations/sla.h"
#include "modules/patients/appointments.h"
#include "modules/patients/patients_common.h"

#include <algorithm>
#include <map>
#include <set>

namespace svc {
namespace {

// Keeps providers, their weekly hours, the bookable slots cut from those hours, and the
// appointments that take the slots. Control runs from the routes at the end through one handler
// each, and a handler does its reads and writes inside a single database transaction. Hours come
// first, generateSlots turns them into OPEN slots, book marks a slot BOOKED and links it to the
// appointment, and a cancellation opens it again. Slots and appointments both store a local
// calendar date in "day", which the clash checks and the day lists search by, so code that writes
// either must fill it. Times are compared as half-open ranges, so back-to-back entries do not
// clash.
const std::vector<std::string> kProviderTypes = {"DOCTOR", "DENTIST",   "CONSULTANT",
                                                 "NURSE",  "THERAPIST", "IMAGING"};
// The types a booking may carry; book refuses anything else, and matching is exact, so "video" is
// not accepted for "VIDEO".
const std::set<std::string> kAppointmentTypes = {"IN_PERSON", "VIDEO", "AUDIO"};
// A nominal 24-hour day. A local day can be 23 or 25 hours long when the clocks change, so
// generateSlots steps from date to date through noon rather than by adding this alone.
constexpr long long kDayMs = 86400000LL;

// Throws the 404 itself, so callers use the result without testing it. When called inside a write,
// the exception leaves the callback before the later steps run.
Json requireProvider(Conn& c, Records& records, const std::string& id) {
    auto p = records.get(c, "providers", id);
    if (!p)
        throw HttpError::notFound("The provider was not found.");
    return *p;
}

// A provider as the appointment screens read it.
Json providerReply(Conn& c, Records& records, Json p) {
    // The department name is normally stored on the provider by createProvider, so the lookup runs
    // only for a record that lacks it. A name already stored is returned as it stands, even if the
    // department has since been renamed.
    if (!isBlank(p, "departmentId") && !p.contains("departmentName"))
        if (auto d = records.get(c, "departments", text(p, "departmentId")))
            p["departmentName"] = (*d)["name"];
    // A record without the flag counts as active, the same reading listProviders uses when it
    // filters.
    if (!p.contains("isActive"))
        p["isActive"] = true;
    return p;
}

// Serves both the admin list, which shows inactive providers too, and the general list, which
// passes activeOnly. The site is read from site_id first and siteId second; with neither,
// providers of every site are listed.
Json listProviders(Request& req, bool activeOnly) {
    ClinicContext& clinic = req.clinic();
    const std::string site =
        req.queryValue("site_id").value_or(req.queryValue("siteId").value_or(""));
    return clinic.db.read([&](Conn& c) {
        ListQuery q;
        if (!site.empty())
            q.equals["siteId"] = site;
        Json data = Json::array();
        for (auto& p : clinic.records.list(c, "providers", q).items) {
            // Only an explicit false hides a provider; a missing flag falls back to true and stays
            // in the list.
            if (activeOnly && p.value("isActive", Json(true)) == Json(false))
                continue;
            data.push_back(providerReply(c, clinic.records, p));
        }
        return Json{{"data", data}};
    });
}

// Name and type are checked before the transaction opens, because they need no stored data; site
// and department are looked up inside it, so the records they name exist when the provider is
// written.
Json createProvider(Request& req) {
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    if (isBlank(body, "displayName"))
        throw HttpError::badRequest("Enter the provider's name.", "MISSING_FIELDS");
    const std::string type = trim(text(body, "providerType"));
    if (std::find(kProviderTypes.begin(), kProviderTypes.end(), type) == kProviderTypes.end())
        throw HttpError::badRequest("Choose the provider type.", "INVALID_FIELD");
    return clinic.db.write([&](Tx& tx) {
        const std::string siteId = text(body, "siteId");
        if (siteId.empty() || !clinic.records.get(tx, "sites", siteId))
            throw HttpError::badRequest("Choose the provider's site.", "MISSING_FIELDS");
        auto dep = clinic.records.get(tx, "departments", text(body, "departmentId"));
        if (!dep)
            throw HttpError::badRequest("Choose the provider's department.", "MISSING_FIELDS");
        // The department's name is copied next to its id, so the lists can show it without another
        // lookup; providerReply does not refresh the copy.
        Json doc = {{"displayName", trim(text(body, "displayName"))},
                    {"providerType", type},
                    {"departmentId", text(body, "departmentId")},
                    {"departmentName", (*dep)["name"]},
                    {"specialtyId", body.value("specialtyId", Json(""))},
                    {"organizationId", body.value("organizationId", Json())},
                    {"isActive", true},
                    {"siteId", siteId}};
        // Optional fields are stored only when sent, so a provider without them has no such key
        // rather than an empty one.
        for (const char* k : {"specialtyName", "userId"})
            if (body.contains(k))
                doc[k] = body[k];
        return clinic.records.create(tx, "providers", doc, &req.user());
    });
}

// Removes the hours, then the unbooked slots, then the provider, all in one transaction, so a
// failure part way does not leave a provider with half of its hours gone.
Json deleteProvider(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string id = req.param("id");
    clinic.db.write([&](Tx& tx) {
        // Called for its 404 alone: an unknown id is refused before anything is removed.
        requireProvider(tx, clinic.records, id);
        for (auto& s : listWhere(tx, clinic.records, "provider-schedules", "providerId", id))
            clinic.records.remove(tx, "provider-schedules", text(s, "id"));
        // Free slots go; booked ones stay with their appointments.
        ListQuery open;
        open.equals = {{"providerId", id}, {"status", "OPEN"}};
        for (auto& s : listAll(tx, clinic.records, "provider-slots", open))
            clinic.records.remove(tx, "provider-slots", text(s, "id"));
        clinic.records.remove(tx, "providers", id);
    });
    return {{"ok", true}, {"id", id}};
}

Json listSchedules(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        requireProvider(c, clinic.records, req.param("id"));
        std::vector<Json> list =
            listWhere(c, clinic.records, "provider-schedules", "providerId", req.param("id"));
        // Orders by weekday number, then by start time as text, which suits zero-padded times:
        // "08:00" sorts before "13:30".
        std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
            const auto da = a.value("dayOfWeek", 0), db = b.value("dayOfWeek", 0);
            if (da != db)
                return da < db;
            return text(a, "startTime") < text(b, "startTime");
        });
        Json data = Json::array();
        for (auto& s : list)
            data.push_back(s);
        return Json{{"data", data}};
    });
}

// Adds one block of weekly hours. Input is checked first, then compared with the provider's other
// entries for that weekday under a lock. Slots are not made here; generateSlots has to be run
// afterwards for the new hours to become bookable slots.
Json addSchedule(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    // The number must follow the same numbering as localWeekday, since generateSlots and minutesAt
    // compare the two directly.
    const auto day = readWhole(body.value("dayOfWeek", Json()));
    if (!day || *day < 0 || *day > 6)
        throw HttpError::badRequest("Choose a day of the week.", "INVALID_FIELD");
    const std::string start = trim(text(body, "startTime"));
    const std::string end = trim(text(body, "endTime"));
    const auto from = clockMinutes(start), to = clockMinutes(end);
    if (!from || !to)
        throw HttpError::badRequest("Write the start and end times as HH:MM, such as 08:00.",
                                    "INVALID_TIME");
    // Hours cannot run past midnight: 22:00 to 02:00 gives 1320 and 120 minutes and is refused. A
    // night shift needs two entries on two weekdays.
    if (*to <= *from)
        throw HttpError::badRequest("The end time must be after the start time.", "INVALID_TIME");
    // Defaults to 20 when left out. The lower bound of 5 matches the floor that generateSlots and
    // minutesAt apply when they read the value back.
    const auto minutes = readWhole(body.value("slotMinutes", Json(20)));
    if (!minutes || *minutes < 5 || *minutes > 480)
        throw HttpError::badRequest("The slot duration must be 5 to 480 minutes.", "INVALID_FIELD");
    return clinic.db.write([&](Tx& tx) {
        Json provider = requireProvider(tx, clinic.records, req.param("id"));
        // Must be taken before the existing entries are read. Otherwise two requests could both
        // find the time free and both store overlapping hours.
        tx.lock("schedules-of-provider:" + req.param("id")); // hours that never overlap
        for (auto& s :
             listWhere(tx, clinic.records, "provider-schedules", "providerId", req.param("id"))) {
            if (s.value("dayOfWeek", -1) != *day)
                continue;
            const auto sf = clockMinutes(text(s, "startTime")),
                       st = clockMinutes(text(s, "endTime"));
            // Two ranges overlap when each starts before the other ends. With 08:00 to 12:00
            // stored (480 to 720), a new 12:00 to 16:00 passes because 720 < 720 is false, while
            // 11:30 to 13:00 is refused. A stored entry whose times cannot be read is passed over.
            if (sf && st && *from < *st && *sf < *to)
                throw HttpError::conflict("These hours overlap another entry of the same day.",
                                          "OVERLAP");
        }
        // The site is copied from the provider, not taken from the request, so an entry belongs to
        // the site its provider had when it was added.
        Json doc = {{"providerId", req.param("id")},
                    {"dayOfWeek", *day},
                    {"startTime", start},
                    {"endTime", end},
                    {"slotMinutes", *minutes},
                    {"siteId", provider.value("siteId", Json())}};
        return clinic.records.create(tx, "provider-schedules", doc, &req.user());
    });
}

// The entry's free slots go with it; booked ones stay with their appointments.
Json deleteSchedule(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string id = req.param("id");
    clinic.db.write([&](Tx& tx) {
        // The result of the removal doubles as the existence check, so an unknown id ends in a 404
        // before any slot is touched.
        if (!clinic.records.remove(tx, "provider-schedules", id))
            throw HttpError::notFound("The schedule entry was not found.");
        ListQuery open;
        // Slots carry the id of the entry they were made from, which is what lets one entry's
        // slots go while those of the provider's other hours stay.
        open.equals = {{"scheduleId", id}, {"status", "OPEN"}};
        for (auto& s : listAll(tx, clinic.records, "provider-slots", open))
            clinic.records.remove(tx, "provider-slots", text(s, "id"));
    });
    return {{"ok", true}, {"id", id}};
}

// Slots of every scheduled day from the start to the end; slots already made are kept, so
// generating twice makes no second slot for the same time.
Json generateSlots(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    const auto from = parseIso(text(body, "startDate"));
    const auto to = parseIso(text(body, "endDate"));
    if (!from || !to)
        throw HttpError::badRequest("Give the start and end as dates.", "INVALID_DATE");
    if (*to <= *from)
        throw HttpError::badRequest("The end must be after the start.", "INVALID_DATE");
    // The limit bounds the work of one transaction, which does a lookup and possibly a write for
    // each slot. It measures the distance between the two instants, so exactly 92 times 24 hours
    // is still accepted.
    if (*to - *from > 92 * kDayMs)
        throw HttpError::badRequest("Slots can be made for at most 92 days at a time.",
                                    "RANGE_TOO_LONG");
    return clinic.db.write([&](Tx& tx) {
        Json provider = requireProvider(tx, clinic.records, req.param("id"));
        const std::string pid = req.param("id");
        auto schedules = listWhere(tx, clinic.records, "provider-schedules", "providerId", pid);
        long long made = 0, kept = 0;
        const std::string lastDay = localDate(*to);
        // Walks local dates, including the date on which the end falls. From 1 March 00:00 to 3
        // March 00:00 three dates are visited, but the slots of the third all start at or after
        // the end and are skipped below.
        for (std::string day = localDate(*from);;) {
            const long long midnight = *localMidnight(day);
            // Noon is used because it stays on the same date even if the clocks change during the
            // night.
            const int weekday = localWeekday(midnight + 12 * 3600000LL);
            for (auto& s : schedules) {
                if (s.value("dayOfWeek", -1) != weekday)
                    continue;
                // The times are read back without a test because addSchedule stores only times
                // that clockMinutes could read; code that writes this collection another way must
                // keep to that.
                const int a = *clockMinutes(text(s, "startTime")),
                          b = *clockMinutes(text(s, "endTime"));
                // The floor keeps the loop below moving: a stored length of 0 would otherwise
                // never advance m.
                const int step = std::max(5, s.value("slotMinutes", 20));
                // A slot is made only if it fits whole. Hours of 08:00 to 09:00 (480 to 540) with
                // 25-minute slots give 08:00 and 08:25; the next would run from 530 to 555, so the
                // last ten minutes stay unused.
                for (int m = a; m + step <= b; m += step) {
                    char hhmm[32];
                    std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", m / 60, m % 60);
                    // The instant is built from the local date and clock time instead of by adding
                    // minutes to midnight, so an 08:00 slot stays at 08:00 on a day when the
                    // clocks change.
                    const auto startMs = parseIso(day + "T" + hhmm);
                    // Only the start is held against the range, the end being exclusive. With a
                    // range that ends at 10:00, a slot at 09:50 is made even if it lasts 20
                    // minutes, and one at 10:00 is not.
                    if (!startMs || *startMs < *from || *startMs >= *to)
                        continue;
                    const std::string startIso = isoFromEpochMs(*startMs);
                    // The id is derived from provider and start time, which is what makes a
                    // repeated run find its earlier slots. Changing this format would make
                    // existing slots unrecognisable and produce doubles.
                    const std::string id = pid + "@" + startIso;
                    // An existing slot is left untouched whatever its status, so a booked one
                    // keeps its appointment, and a changed slot length does not alter a slot
                    // already made at the same start.
                    if (clinic.records.get(tx, "provider-slots", id)) {
                        ++kept;
                        continue;
                    }
                    clinic.records.create(tx, "provider-slots",
                                          {{"id", id},
                                           {"providerId", pid},
                                           {"scheduleId", s["id"]},
                                           {"startsAt", startIso},
                                           {"endsAt", isoFromEpochMs(*startMs + step * 60000LL)},
                                           {"day", day},
                                           {"status", "OPEN"},
                                           {"appointmentId", nullptr},
                                           {"siteId", provider.value("siteId", Json())}});
                    ++made;
                }
            }
            // Tested after the day has been handled, so the last date is included. Comparing the
            // dates as text works because year, month and day stand in that order.
            if (day >= lastDay)
                break;
            // Midnight plus 36 hours is about noon of the next date. Even after a 23- or 25-hour
            // day that lands at 13:00 or 11:00, so no date is skipped or visited twice.
            day = localDate(midnight + kDayMs + 12 * 3600000LL);
        }
        return Json{{"ok", true}, {"created", made}, {"existing", kept}};
    });
}

Json listSlots(Request& req) {
    ClinicContext& clinic = req.clinic();
    return clinic.db.read([&](Conn& c) {
        requireProvider(c, clinic.records, req.param("id"));
        // Status and day narrow the list only when they are sent and not empty; otherwise slots of
        // every status and day are asked for.
        ListQuery q;
        q.equals["providerId"] = req.param("id");
        if (auto s = req.queryValue("status"); s && !s->empty())
            q.equals["status"] = *s;
        if (auto d = req.queryValue("day"); d && !d->empty())
            q.equals["day"] = *d;
        auto items = clinic.records.list(c, "provider-slots", q).items;
        std::sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
            return text(a, "startsAt") < text(b, "startsAt");
        });
        Json data = Json::array();
        for (auto& s : items)
            data.push_back(s);
        return Json{{"data", data}, {"total", data.size()}};
    });
}

// The slot of the provider that holds the instant, if slots were made for that day.
std::optional<Json> slotAt(Conn& c, Records& records, const std::string& providerId, long long at) {
    ListQuery q;
    q.equals = {{"providerId", providerId}, {"day", localDate(at)}};
    for (auto& s : records.list(c, "provider-slots", q).items) {
        const auto a = parseIso(text(s, "startsAt")), b = parseIso(text(s, "endsAt"));
        // The end belongs to the next slot: with 09:00 to 09:20 and 09:20 to 09:40, a request for
        // 09:20 finds the second.
        if (a && b && *a <= at && at < *b)
            return s;
    }
    return std::nullopt;
}

// Shared by bookings outside a provider's hours, bookings without a provider, and stored
// appointments that carry no duration, so the clash checks assume the same length throughout.
constexpr int kDefaultMinutes = 20;

// How long a booking without a slot lasts: the slot length of the provider's hours that
// hold it, else the usual 20 minutes.
int minutesAt(Conn& c, Records& records, const std::string& providerId, long long at) {
    const int weekday = localWeekday(at);
    const auto midnight = localMidnight(localDate(at));
    // Minutes since local midnight, to compare with the clock times of the entries: 09:30 gives
    // 570, which lies in hours of 08:00 to 12:00 (480 to 720).
    const int minute = midnight ? static_cast<int>((at - *midnight) / 60000) : 0;
    for (auto& s : listWhere(c, records, "provider-schedules", "providerId", providerId)) {
        const auto a = clockMinutes(text(s, "startTime")), b = clockMinutes(text(s, "endTime"));
        if (s.value("dayOfWeek", -1) == weekday && a && b && *a <= minute && minute < *b)
            return std::max(5, s.value("slotMinutes", kDefaultMinutes));
    }
    return kDefaultMinutes;
}

// The live appointment among these that overlaps [from, to), if any.
std::optional<Json> overlapping(const std::vector<Json>& appointments, long long from,
                                long long to) {
    for (const auto& a : appointments) {
        const std::string status = text(a, "status");
        // Cancelled and missed appointments no longer occupy their time, so that time can be
        // booked again. Every other status, COMPLETED included, still blocks it.
        if (status == "CANCELLED" || status == "NO_SHOW")
            continue;
        const auto start = parseIso(text(a, "scheduledFor"));
        if (!start)
            continue;
        const long long end = *start + a.value("durationMinutes", kDefaultMinutes) * 60000LL;
        // An appointment at 10:00 for 20 minutes blocks a start at 10:10 but not one at 10:20,
        // since the end is not part of the range.
        if (*start < to && from < end)
            return a;
    }
    return std::nullopt;
}

// Adds a short form of the patient to the reply. The appointment is taken by value, so the
// addition is not written back, and if the patient is not found the reply simply has no "patient"
// key.
Json withPatient(Conn& c, Records& records, Json appt) {
    if (auto p = records.get(c, "patients", text(appt, "patientId")))
        appt["patient"] = {{"id", (*p)["id"]},
                           {"firstName", p->value("firstName", Json(""))},
                           {"lastName", p->value("lastName", Json(""))},
                           {"patientCode", p->value("patientCode", Json(""))},
                           {"phone", p->value("phone", Json())}};
    return appt;
}

} // namespace

// Defined outside the unnamed namespace because other modules call it through the header. It runs
// in the caller's transaction: checks and locks come first, then the appointment, then the slot. A
// refusal is thrown before anything is written, so the caller must let the exception leave its
// transaction or handle it knowing that nothing was booked.
Json appointments::book(Tx& tx, Records& records, const Json& body, const Caller& by) {
    const auto at = parseIso(text(body, "scheduledFor"));
    if (!at)
        throw HttpError::badRequest("Choose the date and time of the appointment.",
                                    "MISSING_FIELDS");
    // A minute's grace for the time it takes to press the button.
    if (*at < nowEpochMs() - 60000)
        throw HttpError::badRequest("An appointment cannot be booked in the past.", "INVALID_DATE");
    const std::string type = body.contains("appointmentType") ? trim(text(body, "appointmentType"))
                                                              : std::string("IN_PERSON");
    if (!kAppointmentTypes.count(type))
        throw HttpError::badRequest("The appointment type is not known.", "INVALID_FIELD");
    // A booking can start only as pending or confirmed; the later statuses are reached through
    // checkIn and setStatus, which check the step being made.
    const std::string status = body.contains("status") ? text(body, "status") : "PENDING";
    if (status != "PENDING" && status != "CONFIRMED")
        throw HttpError::badRequest("A new appointment is pending or confirmed.", "INVALID_FIELD");
    const std::string requestId = trim(text(body, "bookingRequestId"));
    {
        // A booking request is booked once: a second booking names the first appointment.
        if (!requestId.empty()) {
            // Locked before the search, so that of two simultaneous submissions of one request the
            // second waits and then finds the first one's appointment.
            tx.lock("booking-request:" + requestId);
            ListQuery first;
            first.equals = {{"bookingRequestId", requestId}};
            for (const Json& a : listFirst(tx, records, "appointments", first, 1))
                throw appointments::AlreadyBooked{text(a, "id")};
        }
        Json patient = pat::requirePatient(tx, records, text(body, "patientId"));
        // A patient's and a provider's times are booked once, whichever computer books them
        // (the patient first, then the provider: one order, so two bookings never deadlock).
        tx.lock("appointments-of-patient:" + text(patient, "id"));
        if (!isBlank(body, "providerId"))
            tx.lock("appointments-of-provider:" + text(body, "providerId"));
        std::string siteId = text(body, "siteId");
        if (!siteId.empty() && !records.get(tx, "sites", siteId))
            throw HttpError::badRequest("The chosen site was not found.", "NOT_FOUND");
        // A site named in the booking wins over the caller's own; if neither gives one, null is
        // stored further down.
        if (siteId.empty())
            siteId = by.siteId;
        Json doc = {{"patientId", patient["id"]},
                    {"scheduledFor", isoFromEpochMs(*at)},
                    {"day", localDate(*at)},
                    {"appointmentType", type},
                    {"bookingType", type},
                    {"status", status},
                    {"notes", body.contains("notes") ? body["notes"] : Json()},
                    {"bookedBy", by.name}};
        // Stays empty when no provider is chosen or no slot covers the time. That decides where
        // the length comes from, which clash check applies to the provider, and whether a slot is
        // marked at the end.
        std::optional<Json> slot;
        int minutes = kDefaultMinutes;
        const std::string providerId = text(body, "providerId");
        if (!providerId.empty()) {
            Json provider = requireProvider(tx, records, providerId);
            doc["providerId"] = providerId;
            doc["providerName"] = provider.value("displayName", Json(""));
            if (!isBlank(body, "slotId")) {
                slot = records.get(tx, "provider-slots", text(body, "slotId"));
                // A slot named by id must belong to the chosen provider, or a booking with one
                // provider could use up another's time.
                if (!slot || text(*slot, "providerId") != providerId)
                    throw HttpError::badRequest("The chosen slot was not found.", "NOT_FOUND");
            } else {
                slot = slotAt(tx, records, providerId, *at);
            }
            const std::string who = text(provider, "displayName");
            if (slot && text(*slot, "status") != "OPEN")
                throw HttpError::conflict("This time is already booked with " + who +
                                              ". Choose another time.",
                                          "SLOT_TAKEN");
            if (slot) {
                const auto a = parseIso(text(*slot, "startsAt"));
                const auto b = parseIso(text(*slot, "endsAt"));
                // The slot's own length decides, not the provider's present hours, which may have
                // changed since the slot was made.
                if (a && b && *b > *a)
                    minutes = static_cast<int>((*b - *a) / 60000);
            } else {
                // No slot made for that time: the provider's bookings may still not overlap.
                minutes = minutesAt(tx, records, providerId, *at);
                ListQuery same;
                same.equals = {{"providerId", providerId}, {"day", localDate(*at)}};
                if (overlapping(records.list(tx, "appointments", same).items, *at,
                                *at + minutes * 60000LL))
                    throw HttpError::conflict("This time is already booked with " + who +
                                                  ". Choose another time.",
                                              "SLOT_TAKEN");
            }
        }
        // With a slot, the appointment takes the slot's start. A request for 09:07 in a slot from
        // 09:00 to 09:20 is checked and stored as 09:00 for 20 minutes.
        const long long from = slot ? parseIso(text(*slot, "startsAt")).value_or(*at) : *at;
        ListQuery mine;
        mine.equals = {{"patientId", text(patient, "id")}, {"day", localDate(from)}};
        // Looks at the patient's appointments with every provider, and with none, because a
        // patient cannot be in two places at once. The lock on the patient taken above keeps the
        // answer true until the transaction ends.
        if (overlapping(records.list(tx, "appointments", mine).items, from,
                        from + minutes * 60000LL))
            throw HttpError::conflict("This patient already has an appointment at this time.",
                                      "PATIENT_BUSY");
        doc["durationMinutes"] = minutes;
        if (slot) {
            doc["slotId"] = (*slot)["id"];
            // Replaces the requested time set when the document was built, so the stored time
            // agrees with the slot and with the range just checked.
            doc["scheduledFor"] = (*slot)["startsAt"];
        }
        doc["siteId"] = siteId.empty() ? Json() : Json(siteId);
        // This is the field the search for an earlier booking looks for; without it a repeated
        // request would be booked again.
        if (!requestId.empty())
            doc["bookingRequestId"] = requestId;
        if (!isBlank(body, "reason"))
            doc["reason"] = text(body, "reason");
        Json made = records.create(tx, "appointments", doc, &by);
        sla::trackRecord(tx, "APPOINTMENT", made);
        // Comes after the create because the slot records the new appointment's id. Being in the
        // same transaction, the appointment and the BOOKED mark are stored together or not at all.
        if (slot)
            records.update(tx, "provider-slots", text(*slot, "id"),
                           {{"status", "BOOKED"}, {"appointmentId", made["id"]}});
        return withPatient(tx, records, made);
    }
}

namespace {

// Supplies the transaction and the signed-in user. AlreadyBooked passes through here and is turned
// into a reply by the route.
Json bookAppointment(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write(
        [&](Tx& tx) { return appointments::book(tx, clinic.records, body, req.user()); });
}

Json todaysAppointments(Request& req) {
    ClinicContext& clinic = req.clinic();
    const std::string site =
        req.queryValue("site_id").value_or(req.queryValue("siteId").value_or(""));
    return clinic.db.read([&](Conn& c) {
        ListQuery q;
        // "Today" is the local date at the moment of the request, matched against the stored "day"
        // rather than a range of instants.
        q.equals["day"] = localDate(nowEpochMs());
        if (!site.empty())
            q.equals["siteId"] = site;
        auto items = clinic.records.list(c, "appointments", q).items;
        std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
            return text(a, "scheduledFor") < text(b, "scheduledFor");
        });
        Json data = Json::array();
        for (auto& a : items)
            data.push_back(withPatient(c, clinic.records, a));
        return Json{{"data", data}};
    });
}

// Without a status: the patient has arrived. With one: cancelled, no-show, completed or
// confirmed. A cancellation frees the slot.
Json checkIn(Request& req) {
    const Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    // Either section is enough. The route itself asks only for a signed-in user, so this check is
    // what limits the action to the right staff.
    const auto mayUse = [&](const char* section) {
        return roles::allow(req.user(), RouteAccess::inSection(section), req);
    };
    if (!mayUse("check-in") && !mayUse("appointments"))
        throw HttpError::forbidden("You do not have access to appointments.");
    const std::string wanted = body.contains("status") ? text(body, "status") : "ARRIVED";
    static const std::set<std::string> allowed = {"ARRIVED", "CANCELLED", "NO_SHOW", "COMPLETED",
                                                  "CONFIRMED"};
    if (!allowed.count(wanted))
        throw HttpError::badRequest("The appointment status is not known.", "INVALID_FIELD");
    return clinic.db.write([&](Tx& tx) {
        auto appt = clinic.records.get(tx, "appointments", req.param("id"));
        if (!appt)
            throw HttpError::notFound("The appointment was not found.");
        const std::string now = text(*appt, "status");
        if (now == "CANCELLED")
            throw HttpError::conflict("This appointment was cancelled.", "APPOINTMENT_CLOSED");
        if (now == "COMPLETED" || now == "NO_SHOW")
            throw HttpError::conflict("This appointment is already closed.", "APPOINTMENT_CLOSED");
        if (wanted == "ARRIVED" && now == "ARRIVED")
            throw HttpError::conflict("This patient has already checked in.", "ALREADY_CHECKED_IN");
        // Compares local dates, not times, so a patient may check in hours early or late as long
        // as it is the same day.
        if (wanted == "ARRIVED" && text(*appt, "day") != localDate(nowEpochMs()))
            throw HttpError::conflict("Only today's appointments can be checked in.", "NOT_TODAY");
        if ((wanted == "CANCELLED" || wanted == "NO_SHOW") && now == "ARRIVED")
            throw HttpError::conflict("This patient has already arrived.", "ALREADY_ARRIVED");
        Json patch = {{"status", wanted}};
        if (wanted == "ARRIVED") {
            patch["checkedInAt"] = nowIso();
            patch["checkedInBy"] = req.user().name;
        }
        if (wanted == "CANCELLED") {
            patch["cancelledAt"] = nowIso();
            // The slot is looked up before it is updated, so a cancellation still goes through
            // when the slot record is gone.
            if (!isBlank(*appt, "slotId"))
                if (clinic.records.get(tx, "provider-slots", text(*appt, "slotId")))
                    clinic.records.update(tx, "provider-slots", text(*appt, "slotId"),
                                          {{"status", "OPEN"}, {"appointmentId", nullptr}});
        }
        sla::track(tx, "APPOINTMENT", req.param("id"), wanted, text(*appt, "siteId"),
                   text(*appt, "departmentId"));
        return withPatient(tx, clinic.records,
                           clinic.records.update(tx, "appointments", req.param("id"), patch));
    });
}

// The queue's status steps: a requested (or pending, as bookings store it) appointment is
// confirmed, completed or cancelled; a confirmed one completed, cancelled or a no-show.
bool stepAllowed(const std::string& from, const std::string& to) {
    if (from == "REQUESTED" || from == "PENDING")
        return to == "CONFIRMED" || to == "COMPLETED" || to == "CANCELLED";
    if (from == "CONFIRMED")
        return to == "COMPLETED" || to == "CANCELLED" || to == "NO_SHOW";
    return false;
}

// Expects the appointment as it was read before the update and does nothing if it has no slot or
// the slot no longer exists. Clearing appointmentId matters as much as the status, since an open
// slot must not point to an appointment.
void freeSlot(Tx& tx, Records& records, const Json& appt) {
    if (!isBlank(appt, "slotId"))
        if (records.get(tx, "provider-slots", text(appt, "slotId")))
            records.update(tx, "provider-slots", text(appt, "slotId"),
                           {{"status", "OPEN"}, {"appointmentId", nullptr}});
}

Json setStatus(Request& req) {
    const Json body = req.jsonObject();
    // A missing or blank status is reported as missing; unlike checkIn, there is no default here.
    const std::string wanted = trim(optionalText(body, "status").value_or(""));
    static const std::set<std::string> known = {"CONFIRMED", "COMPLETED", "CANCELLED", "NO_SHOW"};
    if (wanted.empty())
        throw HttpError::badRequest("Say which status the appointment takes.", "MISSING_FIELDS");
    if (!known.count(wanted))
        throw HttpError::badRequest("The appointment status is not known.", "INVALID_FIELD");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) {
        auto appt = clinic.records.get(tx, "appointments", req.param("id"));
        if (!appt)
            throw HttpError::notFound("The appointment was not found.");
        const std::string now = text(*appt, "status");
        // The step is judged by the status read in this same transaction, so the sentence shown to
        // the user names the status actually stored.
        if (!stepAllowed(now, wanted))
            throw HttpError::conflict(
                "An appointment that is " + now + " cannot become " + wanted + ".", "STATUS_STEP");
        Json patch = {{"status", wanted}};
        // Only a cancellation gives the slot back; after a no-show it stays BOOKED.
        if (wanted == "CANCELLED") {
            patch["cancelledAt"] = nowIso();
            freeSlot(tx, clinic.records, *appt);
        }
        sla::track(tx, "APPOINTMENT", req.param("id"), wanted, text(*appt, "siteId"),
                   text(*appt, "departmentId"));
        return withPatient(tx, clinic.records,
                           clinic.records.update(tx, "appointments", req.param("id"), patch));
    });
}

// Cached lookups of the records an appointment list names.
struct Joined {
    Conn& c;
    Records& records;
    // Keyed by collection and id together, so equal ids in two collections do not mix. Misses are
    // kept as well, so an absent record is looked up once.
    std::map<std::string, std::optional<Json>> seen{};
    // Returns a reference into the map. Callers may hold it across further calls because inserting
    // into a std::map does not move its other entries; an unordered or flat container would need
    // checking on that point.
    const std::optional<Json>& get(const std::string& collection, const std::string& id) {
        auto [it, fresh] = seen.try_emplace(collection + "/" + id);
        // The lookup is skipped for an empty id and for a collection that is not declared, so both
        // give an empty result.
        if (fresh && !id.empty() && records.has(collection))
            it->second = records.get(c, collection, id);
        return it->second;
    }
};

// Gives null for a missing record, so each listed appointment has the key and the page can test
// its value.
Json named(const std::optional<Json>& doc, const char* key = "name") {
    if (!doc)
        return nullptr;
    return {{"id", (*doc)["id"]}, {key, doc->value(key, Json(""))}};
}

// A remote appointment is paid once an invoice carrying it is settled.
Json telemedPayment(Conn& c, Records& records, const Json& appt) {
    double due = amountOf(appt.value("fee", Json())).value_or(0);
    if (records.has("invoices"))
        for (const auto& inv :
             listWhere(c, records, "invoices", "patientId", text(appt, "patientId")))
            if (text(inv, "appointmentId") == text(appt, "id") && text(inv, "status") != "VOID") {
                if (text(inv, "status") == "PAID")
                    return {{"status", "PAID"}, {"requiredAmount", 0}};
                // An invoice without a readable balance leaves the amount found so far.
                due = amountOf(inv.value("balance", Json())).value_or(due);
            }
    return {{"status", "REQUIRED"}, {"requiredAmount", due}};
}

// The list by site, department (the provider's) and status; REQUESTED also finds the
// bookings kept as PENDING.
Json listAppointments(Request& req) {
    ClinicContext& clinic = req.clinic();
    Records& records = clinic.records;
    // A copy, because the parameters handled here are taken out before the rest is turned into a
    // list query.
    auto query = req.query;
    std::string department, status;
    for (const char* k : {"department_id", "departmentId"})
        if (auto it = query.find(k); it != query.end()) {
            // Department is matched after reading, since an appointment may have no department of
            // its own and take the provider's. If both spellings are sent, departmentId wins.
            department = trim(it->second);
            query.erase(it);
        }
    if (auto it = query.find("status"); it != query.end()) {
        status = trim(it->second);
        query.erase(it);
    }
    ListQuery q = ListQuery::fromQuery(records.collection("appointments"), query);
    // REQUESTED stands for two stored statuses, so it cannot be one equality in the query and is
    // sorted out in the loop below.
    if (!status.empty() && status != "REQUESTED")
        q.equals["status"] = status;
    return clinic.db.read([&](Conn& c) {
        auto r = records.list(c, "appointments", q);
        Joined join{c, records};
        Json data = Json::array();
        for (auto& a : r.items) {
            const std::string s = text(a, "status");
            if (status == "REQUESTED" && s != "REQUESTED" && s != "PENDING")
                continue;
            const auto& provider = join.get("providers", text(a, "providerId"));
            std::string dep = text(a, "departmentId");
            // The appointment's own department comes first; the provider's is used only when there
            // is none.
            if (dep.empty() && provider)
                dep = text(*provider, "departmentId");
            if (!department.empty() && dep != department)
                continue;
            a["provider"] = named(provider, "displayName");
            a["department"] = named(join.get("departments", dep));
            a["site"] = named(join.get("sites", text(a, "siteId")));
            // A service already stored on the appointment is kept, and the catalogue is asked only
            // when there is none.
            if (!a.contains("service"))
                a["service"] = named(join.get("service-catalog", text(a, "serviceId")));
            const std::string type = text(a, "appointmentType");
            // Payment is worked out for remote types alone, as it reads the patient's invoices for
            // each such row.
            if (type == "VIDEO" || type == "AUDIO" || type == "CHAT")
                a["telemedPayment"] = telemedPayment(c, records, a);
            data.push_back(withPatient(c, records, a));
        }
        return Json{{"data", data},
                    {"total", status == "REQUESTED" || !department.empty() ? Json(data.size())
                                                                           : Json(r.total)}};
    });
}

// Ties the handlers to the service: it declares the four collections they read and write and maps
// each path to a handler. It holds no state, so all data passes through the request's clinic
// context.
class AppointmentsModule : public Module {
public:
    std::string name() const override { return "appointments"; }

    void collections(Records& r) override {
        Collection p;
        p.name = "providers";
        p.filters = {{"departmentId", "departmentId"}};
        p.search = {"displayName"};
        // The stored order is not relied on where order matters: schedules, slots and today's
        // appointments are sorted by their own handlers.
        p.newestFirst = false;
        p.label = "provider";
        r.declare(p);

        Collection s;
        s.name = "provider-schedules";
        s.filters = {{"providerId", "providerId"}};
        s.newestFirst = false;
        s.label = "schedule entry";
        r.declare(s);

        Collection slot;
        slot.name = "provider-slots";
        slot.filters = {{"providerId", "providerId"},
                        {"scheduleId", "scheduleId"},
                        {"status", "status"},
                        {"day", "day"}};
        slot.newestFirst = false;
        slot.label = "slot";
        r.declare(slot);

        Collection a;
        a.name = "appointments";
        a.filters = {{"patientId", "patientId"},
                     {"providerId", "providerId"},
                     {"status", "status"},
                     {"day", "day"},
                     {"appointmentType", "appointmentType"},
                     {"bookingRequestId", "bookingRequestId"}};
        a.newestFirst = false;
        a.label = "appointment";
        r.declare(a);
    }

    void routes(Router& r, ServiceContext&) override {
        // Setting up providers, hours and slots is kept to these roles, while day-to-day booking
        // goes by section.
        const auto admins = RouteAccess::onlyRoles({"PLATFORM_SUPER_ADMIN",
                                                    "PLATFORM_SUPPORT_ADMIN", "INSTITUTIONAL_OWNER",
                                                    "ORG_ADMIN", "SITE_ADMIN", "MEDICAL_DIRECTOR"});
        r.get("/api/admin/providers", admins,
              [](Request& q) { return Response(listProviders(q, false)); });
        r.post("/api/admin/providers", admins,
               [](Request& q) { return Response(createProvider(q), 201); });
        r.del("/api/admin/providers/:id", admins,
              [](Request& q) { return Response(deleteProvider(q)); });
        r.get("/api/admin/providers/:id/schedules", admins,
              [](Request& q) { return Response(listSchedules(q)); });
        r.post("/api/admin/providers/:id/schedules", admins,
               [](Request& q) { return Response(addSchedule(q), 201); });
        r.del("/api/admin/provider-schedules/:id", admins,
              [](Request& q) { return Response(deleteSchedule(q)); });
        r.post("/api/admin/providers/:id/generate-slots", admins,
               [](Request& q) { return Response(generateSlots(q)); });
        r.get("/api/admin/providers/:id/slots", admins,
              [](Request& q) { return Response(listSlots(q)); });

        const auto appts = RouteAccess::inSection("appointments");
        // Open to any signed-in user, and therefore limited to active providers by the second
        // argument.
        r.get("/api/providers", RouteAccess::user(),
              [](Request& q) { return Response(listProviders(q, true)); });
        // The queue's page reads and moves appointments for the staff of the queue too.
        const auto queue = [](Request& q) {
            const auto mayUse = [&](const char* section) {
                return roles::allow(q.user(), RouteAccess::inSection(section), q);
            };
            if (!mayUse("appointments") && !mayUse("queue"))
                throw HttpError::forbidden("You do not have access to appointments.");
        };
        r.get("/api/appointments", RouteAccess::user(), [queue](Request& q) {
            queue(q);
            return Response(listAppointments(q));
        });
        r.post("/api/appointments", appts, [](Request& q) {
            try {
                return Response(bookAppointment(q), 201);
            } catch (const appointments::AlreadyBooked& first) {
                return Response(Json{{"message", "This booking request is already booked."},
                                     {"code", "ALREADY_BOOKED"},
                                     {"appointmentId", first.appointmentId}},
                                409);
            }
        });
        r.get("/api/appointments/today", RouteAccess::user(), [](Request& q) {
            const auto mayUse = [&](const char* section) {
                return roles::allow(q.user(), RouteAccess::inSection(section), q);
            };
            if (!mayUse("check-in") && !mayUse("appointments"))
                throw HttpError::forbidden("You do not have access to appointments.");
            return Response(todaysAppointments(q));
        });
        r.patch("/api/appointments/:id/check-in", RouteAccess::user(),
                [](Request& q) { return Response(checkIn(q)); });
        r.patch("/api/appointments/:id/status", RouteAccess::user(), [queue](Request& q) {
            queue(q);
            return Response(setStatus(q));
        });
    }
};

} // namespace

// Writes the appointment directly instead of going through book: no slot is taken and PATIENT_BUSY
// is not raised here. Its fixed 15 minutes do count later, so a follow-up at 10:00 makes book
// refuse the same patient a start at 10:10 but not at 10:15.
Json appointments::bookFollowUp(Tx& tx, Records& records, const Json& patient, long long at,
                                const std::string& notes, const Caller& by) {
    return sla::tracked(tx, "APPOINTMENT",
                        records.create(tx, "appointments",
                                       {{"patientId", patient["id"]},
                                        {"scheduledFor", isoFromEpochMs(at)},
                                        {"day", localDate(at)},
                                        {"appointmentType", "IN_PERSON"},
                                        {"bookingType", "IN_PERSON"},
                                        {"status", "PENDING"},
                                        {"notes", notes},
                                        {"bookedBy", by.name},
                                        {"durationMinutes", 15},
                                        {"siteId", by.siteId.empty() ? Json() : Json(by.siteId)}},
                                       &by));
}

} // namespace svc

// Stands outside the namespaces and so uses the qualified name; the class is in an unnamed
// namespace, which makes this source file the only place that can name it.
VELMORA_SERVICE_MODULE(svc::AppointmentsModule)
