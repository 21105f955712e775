// The report screen's figures: each report for the roles of its catalogue entry, over a
// site and an inclusive period of instants, read from the collections the other modules keep.
// A collection this build does not keep gives zeros and empty lists.
#include "access/people_store.h"
#include "core/audit.h"
#include "core/module.h"
#include "core/request.h"
#include "modules/patients/patients_common.h"
#include "modules/reports/report_site.h"
#include "modules/visits/visits_common.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace svc {
namespace {

using Roles = std::vector<std::string>;

// Built once and handed out by const reference. withAdmins copies it before adding to it, so the
// shared list stays as it is.
const Roles& adminRoles() {
    static const Roles r = {"SITE_ADMIN",           "ORG_ADMIN",        "INSTITUTIONAL_OWNER",
                            "PLATFORM_SUPER_ADMIN", "MEDICAL_DIRECTOR", "PLATFORM_SUPPORT_ADMIN"};
    return r;
}

// A role that is already in the list is not added twice: passing "SITE_ADMIN" changes nothing,
// while "CASHIER" is put at the end.
Roles withAdmins(std::initializer_list<const char*> more) {
    Roles r = adminRoles();
    for (const char* m : more)
        if (std::find(r.begin(), r.end(), m) == r.end())
            r.emplace_back(m);
    return r;
}

// The clinical roles of the catalogue.
#define CLINICAL "DOCTOR", "NURSE", "MIDWIFE", "CONSULTANT"

// The site and time span that nearly all reports here work on. from and to are both written by
// isoFromEpochMs, so they can be compared as text with the store's created_at, and an instant
// equal to either end belongs to the period. Dates from inside a document may be spelled otherwise
// and go through within first.
struct Period {
    std::string site, from, to; // instants as the store writes them
};

// Reads one end of the period, parses it and writes it again in the store's form. The key serves
// both as the query parameter and as the word in the error message.
std::string instantOf(const Request& req, const std::string& key) {
    const std::string v = trim(req.queryValue(key).value_or(""));
    // A blank value skips the parser and ends in the same 400 as text that the parser cannot read.
    const auto ms = v.empty() ? std::nullopt : parseIso(v);
    if (!ms)
        throw HttpError::badRequest("The period's " + key +
                                        " must be a date and time such as "
                                        "2025-03-01T00:00:00.000Z.",
                                    "INVALID_DATE");
    // Writing both ends through the same function is what makes the text comparisons in SQL and in
    // the loops below valid. Only the end of the period goes through periodEndMs.
    return isoFromEpochMs(key == "to" ? periodEndMs(*ms) : *ms);
}

// The site is settled first, so a caller who may not see it gets that answer whatever the dates
// look like. The order check works on text because instantOf has given both ends one form. Equal
// ends are accepted.
Period periodOf(const Request& req) {
    Period p;
    p.site = reports::siteAsked(req);
    p.from = instantOf(req, "from");
    p.to = instantOf(req, "to");
    if (p.to < p.from)
        throw HttpError::badRequest("The period ends before it starts.", "INVALID_DATE");
    return p;
}

// The documents of a collection at the site created within the period (both ends kept).
std::vector<Json> inPeriod(Conn& c, Records& records, const std::string& collection,
                           const Period& p) {
    // A collection that is not kept gives an empty list, so the reports built on this need no
    // check of their own. The result is newest first, and the lists of the latest fifty further
    // down depend on that order.
    std::vector<Json> out;
    if (!records.has(collection))
        return out;
    // The choice is made on the record's created_at column and not on a date in its body. A report
    // that goes by another date, such as when a dose was due, must use ofSite and within instead.
    c.each("SELECT body FROM records WHERE collection = ? AND site_id = ? AND created_at >= ? "
           "AND created_at <= ? ORDER BY created_at DESC",
           {collection, p.site, p.from, p.to}, [&](const Row& r) {
               // With exceptions turned off, a body that cannot be parsed comes back as a
               // discarded value. That is not an object, so the record is passed over and the rest
               // of the report still appears.
               Json d = Json::parse(r.text(0), nullptr, false);
               if (d.is_object())
                   out.push_back(std::move(d));
           });
    return out;
}

// A missing key and a value that amountOf cannot read both count as 0, so sums need no checks.
// Where "no value" differs from 0, as with the reorder level in lowStock, the caller has to test
// for it first.
double num(const Json& doc, const std::string& key) {
    auto it = doc.find(key);
    return it == doc.end() ? 0.0 : amountOf(*it).value_or(0.0);
}

// [{key: name, count: n}] from most to fewest, at most limit.
Json ranked(const std::map<std::string, double>& counts, const std::string& key,
            std::size_t limit = 10) {
    // The map supplies the names in order and the stable sort keeps that order for equal counts.
    // With A 2, B 5, C 2 and a limit of 2 the result is B, A: the limit cuts after sorting, so
    // names also decide who falls off the end.
    std::vector<std::pair<std::string, double>> v(counts.begin(), counts.end());
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    Json out = Json::array();
    for (std::size_t i = 0; i < v.size() && i < limit; ++i)
        out.push_back({{key, v[i].first}, {"count", v[i].second}});
    return out;
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
long long rounded(double x) {
    return static_cast<long long>(std::llround(x));
}

// ---- OPD ----

Json opdSummary(Conn& c, Records& records, const Period& p) {
    // Visits are counted in one pass into sets and maps keyed by patient, type and status.
    // Self-requests come from a collection of their own and add only their number; their patients
    // do not enter uniquePatients.
    const auto visits = inPeriod(c, records, "visits", p);
    std::set<std::string> patients;
    std::map<std::string, double> services;
    std::map<std::string, long long> statuses;
    long long opd = 0;
    for (const Json& v : visits) {
        patients.insert(text(v, "patientId"));
        const std::string type = text(v, "visitType");
        if (type == "OPD")
            ++opd;
        // A visit without a type is ranked as OTHER but is not an OPD visit.
        services[type.empty() ? "OTHER" : type] += 1;
        ++statuses[text(v, "status")];
    }
    // The visits' own status words in their order, then any other the visits hold, by name.
    Json breakdown = Json::object();
    // Each known status word appears even when no visit has it, with 0. The count test comes first
    // so that asking for a word does not add it to the map that the next loop walks.
    for (const auto& s : visits::statusWords())
        breakdown[s] = statuses.count(s) ? statuses[s] : 0;
    // The contains test keeps this loop from touching the words already written. Visits without a
    // status are shown as UNKNOWN.
    for (const auto& [s, n] : statuses)
        if (!breakdown.contains(s))
            breakdown[s.empty() ? "UNKNOWN" : s] = n;
    const auto selfRequests = inPeriod(c, records, "self-requests", p);
    // Visits without a patient put a blank into the set, which must go before its size is read: A,
    // A and a blank make a set of two, but one patient.
    patients.erase("");
    return {{"totalVisits", visits.size()},
            {"opdVisits", opd},
            {"selfRequestVisits", selfRequests.size()},
            {"uniquePatients", patients.size()},
            {"topServices", ranked(services, "name")},
            {"statusBreakdown", breakdown}};
}

// ---- Inpatients ----

// Every admission of the site (the period's and the ones still open).
std::vector<Json> admissionsOf(Conn& c, Records& records, const std::string& site) {
    // The period is left out of the query on purpose of the counts that follow: an admission
    // recorded long before the period may still be open, or may end within it. ipdOf applies the
    // dates.
    std::vector<Json> out;
    if (!records.has("admissions"))
        return out;
    c.each("SELECT body FROM records WHERE collection = 'admissions' AND site_id = ?", {site},
           [&](const Row& r) {
               Json d = Json::parse(r.text(0), nullptr, false);
               if (d.is_object())
                   out.push_back(std::move(d));
           });
    return out;
}

// Dates inside a document are parsed and rewritten in the store's form before they are compared
// with the period's ends, both of which are included. A blank or unreadable date is never within a
// period.
bool within(const std::string& at, const Period& p) {
    const auto ms = parseIso(at);
    return ms && isoFromEpochMs(*ms) >= p.from && isoFromEpochMs(*ms) <= p.to;
}

// What ipdSummary and ipdCensus share. stays counts only the discharges whose length could be
// worked out, so it can be smaller than discharged and is the right divisor for stayDays. period
// holds the very admissions counted in admitted.
struct Ipd {
    long long admitted = 0, discharged = 0, current = 0;
    double stayDays = 0;
    long long stays = 0;
    std::map<std::string, long long> wards;
    std::vector<Json> period;
};

// Each admission faces three separate tests, so it can count in several figures or in none. For a
// period of March 2025, one that ran from 20 February to 5 March is no admission of the period,
// but it is a discharge with a stay of 13 days.
Ipd ipdOf(Conn& c, Records& records, const Period& p) {
    Ipd out;
    for (const Json& a : admissionsOf(c, records, p.site)) {
        // The date of admission is preferred; the record's own createdAt stands in where it is
        // blank. The same instant is used for the period test and for the length of stay.
        const std::string admittedAt =
            text(a, "admissionDate").empty() ? text(a, "createdAt") : text(a, "admissionDate");
        if (within(admittedAt, p)) {
            ++out.admitted;
            out.period.push_back(a);
        }
        // Current inpatients are judged by status alone. The period plays no part, so moving it
        // changes neither this figure nor the wards.
        if (text(a, "status") == "ADMITTED") {
            ++out.current;
            ++out.wards[text(a, "wardName").empty() ? "Unassigned" : text(a, "wardName")];
        }
        if (!isBlank(a, "dischargeDate") && within(text(a, "dischargeDate"), p)) {
            ++out.discharged;
            const auto in = parseIso(admittedAt), gone = parseIso(text(a, "dischargeDate"));
            // A stay needs two readable instants in the right order. A discharge without them is
            // still counted, but it stays out of the average.
            if (in && gone && *gone >= *in) {
                // Milliseconds divided by those in a day, with the fraction kept: 36 hours add 1.5
                // days. Rounding waits until the average is taken.
                out.stayDays += double(*gone - *in) / 86400000.0;
                ++out.stays;
            }
        }
    }
    return out;
}

// 3.14 becomes 3.1, and 2.25 becomes 2.3 because halves go up.
double oneDecimal(double x) {
    return std::round(x * 10.0) / 10.0;
}

// Wards are named by the admissions themselves here, in order of name, so a ward without a current
// inpatient does not appear. The average is 0 when no stay could be measured.
Json ipdSummary(Conn& c, Records& records, const Period& p) {
    const Ipd i = ipdOf(c, records, p);
    Json wards = Json::array();
    for (const auto& [w, n] : i.wards)
        wards.push_back({{"ward", w}, {"count", n}});
    return {{"admissionsInPeriod", i.admitted},
            {"dischargesInPeriod", i.discharged},
            {"currentInpatients", i.current},
            {"avgLengthOfStay", i.stays ? oneDecimal(i.stayDays / i.stays) : 0.0},
            {"wardBreakdown", wards}};
}

// Two sources meet here: the admissions give the patient figures, and the wards with their beds
// give the occupancy. They are counted independently, so the occupied beds need not add up to
// currentlyAdmitted.
Json ipdCensus(Conn& c, Records& records, const Period& p) {
    const Ipd i = ipdOf(c, records, p);
    // Beds by ward, from the wards' own beds.
    struct Ward {
        std::string name;
        long long beds = 0, occupied = 0;
    };
    // Keyed by the ward's id, so two wards with the same name keep separate rows. The rows come
    // out in order of id.
    std::map<std::string, Ward> wards;
    // Without both collections no ward can be described, and the summary stays an empty list.
    if (records.has("wards") && records.has("beds")) {
        for (const Json& w : records.list(c, "wards", ListQuery{}).items)
            if (text(w, "siteId") == p.site)
                wards[text(w, "id")].name = text(w, "name");
        for (const Json& b : records.list(c, "beds", ListQuery{}).items) {
            // The map holds only this site's wards, so a bed that finds no ward belongs elsewhere
            // or to no ward. This lookup is what limits the beds to the site.
            auto it = wards.find(text(b, "wardId"));
            if (it == wards.end())
                continue;
            ++it->second.beds;
            if (text(b, "status") == "OCCUPIED")
                ++it->second.occupied;
        }
    }
    // A bed counts as available unless its status is OCCUPIED: 10 beds with 7 occupied leave 3. A
    // ward without beds shows zeros.
    Json summary = Json::array();
    for (const auto& [id, w] : wards)
        summary.push_back({{"ward_name", w.name},
                           {"occupied", w.occupied},
                           {"total_beds", w.beds},
                           {"available_beds", w.beds - w.occupied}});
    Json admissions = Json::array();
    for (const Json& a : i.period)
        admissions.push_back({{"patient_name", a.value("patientName", Json(""))},
                              {"patient_code", a.value("patientCode", Json(""))},
                              {"ward_name", a.value("wardName", Json())},
                              {"status", a.value("status", Json())},
                              {"admission_date", a.value("admissionDate", Json())}});
    return {{"currentlyAdmitted", i.current},
            {"avgLosDays", i.stays ? oneDecimal(i.stayDays / i.stays) : 0.0},
            {"dischargesInPeriod", i.discharged},
            {"wardSummary", summary},
            {"periodAdmissions", admissions}};
}

// ---- Laboratory ----

// The tests of an order, each on its own: the names it was placed with, else its one name.
std::vector<std::string> labTests(const Json& order) {
    // The result holds at least one entry, so an order always adds to the test counts, although
    // the fallback name may itself be blank.
    std::vector<std::string> out;
    for (const auto& t : order.value("testsJson", Json::array())) {
        // An entry may be plain text or an object, where testName goes before name. Entries of
        // other kinds, or with only spaces, become blank and are dropped.
        const std::string n =
            trim(t.is_string()   ? t.get<std::string>()
                 : t.is_object() ? (isBlank(t, "testName") ? text(t, "name") : text(t, "testName"))
                                 : std::string());
        if (!n.empty())
            out.push_back(n);
    }
    if (out.empty())
        out.push_back(isBlank(order, "testName") ? text(order, "name") : text(order, "testName"));
    return out;
}

// The patient of a record by its patientId: "<name>" and the patient's number.
std::pair<std::string, std::string> patientOf(Conn& c, Records& records, const Json& doc) {
    // Gives two blank strings when the record names no patient, when patients are not kept here or
    // when the patient is not found. The caller can then print the pair without asking why.
    if (isBlank(doc, "patientId") || !records.has("patients"))
        return {};
    const auto p = records.get(c, "patients", text(doc, "patientId"));
    return p ? std::pair{pat::fullName(*p), text(*p, "patientCode")}
             : std::pair<std::string, std::string>{};
}

// Sorts the period's orders into three groups that add up to the total, measures the completed
// ones from order to completion, and ranks the tests of all of them, cancelled orders included.
Json labSummary(Conn& c, Records& records, const Period& p) {
    const auto orders = inPeriod(c, records, "lab-orders", p);
    long long completed = 0, cancelled = 0, pending = 0;
    double minutes = 0;
    long long timed = 0;
    std::map<std::string, double> tests;
    for (const Json& o : orders) {
        const std::string s = text(o, "status");
        if (s == "COMPLETED") {
            ++completed;
            const auto a = parseIso(text(o, "createdAt")), b = parseIso(text(o, "completedAt"));
            // An order with a missing or reversed pair of times still counts as completed, but it
            // is left out of the turnaround. timed is therefore the divisor, not completed.
            if (a && b && *b >= *a) {
                minutes += double(*b - *a) / 60000.0;
                ++timed;
            }
        } else if (s == "CANCELLED") {
            ++cancelled;
        } else {
            // Whatever is neither completed nor cancelled is pending, a blank status included.
            ++pending;
        }
        for (const auto& name : labTests(o))
            tests[name] += 1;
    }
    const long long total = static_cast<long long>(orders.size());
    // The rate takes all orders as its base: 5 completed of 8 is 62.5 and is shown as 63. Without
    // orders the rate is 0, whereas the turnaround is null when nothing was timed, since 0 minutes
    // would read as a real result.
    return {{"totalOrders", total},
            {"completed", completed},
            {"pending", pending},
            {"cancelled", cancelled},
            {"completionRate", total ? rounded(completed * 100.0 / total) : 0},
            {"avgTurnaroundMins", timed ? Json(rounded(minutes / timed)) : Json()},
            {"topTests", ranked(tests, "name")}};
}

// ---- Imaging and dispensing ----

Json radiologySummary(Conn& c, Records& records, const Period& p) {
    // Works like the laboratory summary, except that COMPLETED and DONE both mean finished and the
    // clock stops at reportedAt.
    const auto orders = inPeriod(c, records, "radiology-orders", p);
    long long completed = 0, ordered = 0, timed = 0;
    double minutes = 0;
    std::map<std::string, double> types, parts;
    for (const Json& o : orders) {
        const std::string s = text(o, "status");
        if (s == "COMPLETED" || s == "DONE") {
            ++completed;
            const auto a = parseIso(text(o, "createdAt")), b = parseIso(text(o, "reportedAt"));
            if (a && b && *b >= *a) {
                minutes += double(*b - *a) / 60000.0;
                ++timed;
            }
        } else if (s != "CANCELLED") {
            // Cancelled orders fall in neither group, so completed and ordered together can be
            // less than the total.
            ++ordered;
        }
        // An order without an exam type is ranked as OTHER, while one without a body part is
        // simply missing from that ranking. Cancelled orders are part of both rankings.
        types[text(o, "examType").empty() ? "OTHER" : text(o, "examType")] += 1;
        if (!isBlank(o, "bodyPart"))
            parts[text(o, "bodyPart")] += 1;
    }
    return {{"total", orders.size()},
            {"completed", completed},
            {"ordered", ordered},
            {"avgTurnaroundMins", timed ? Json(rounded(minutes / timed)) : Json()},
            {"byType", ranked(types, "exam_type")},
            {"topBodyParts", ranked(parts, "body_part")}};
}

Json dispensationLog(Conn& c, Records& records, const Period& p) {
    // One pass groups the period's dispensations by the person who gave them, and a second pass
    // over the newest fifty builds the list with patient names. Only the list looks up patients,
    // so the number of lookups stays bounded however long the period is.
    const auto given = inPeriod(c, records, "dispensations", p);
    struct Who {
        std::string name;
        long long count = 0;
        std::set<std::string> patients;
    };
    std::map<std::string, Who> by;
    std::set<std::string> patients;
    for (const Json& d : given) {
        // Grouping goes by id and not by name, so two people with the same name are kept apart.
        Who& w = by[text(d, "dispensedById")];
        w.name = text(d, "dispensedByName");
        ++w.count;
        w.patients.insert(text(d, "patientId"));
        patients.insert(text(d, "patientId"));
    }
    // The role comes from the people store as it is now, not from the dispensation. An id that is
    // not found there gives a blank role.
    std::map<std::string, std::string> roles;
    for (const auto& u : people::all(c))
        roles[u.id] = u.role;
    Json pharmacists = Json::array();
    for (const auto& [id, w] : by)
        pharmacists.push_back({{"pharmacist_name", w.name},
                               {"role", roles.count(id) ? roles[id] : ""},
                               {"dispensation_count", w.count},
                               {"patient_count", w.patients.size()}});
    Json recent = Json::array();
    // inPeriod returns newest first, so the first fifty are the latest.
    for (std::size_t i = 0; i < given.size() && i < 50; ++i) {
        const Json& d = given[i];
        // A dispensation whose patient cannot be found keeps its row, with blank name and code.
        const auto pt = records.has("patients") && !isBlank(d, "patientId")
                            ? records.get(c, "patients", text(d, "patientId"))
                            : std::nullopt;
        recent.push_back(
            {{"patient_name",
              pt ? trim(text(*pt, "firstName") + " " + text(*pt, "lastName")) : std::string()},
             {"patient_code", pt ? text(*pt, "patientCode") : std::string()},
             {"pharmacist_name", text(d, "dispensedByName")},
             {"created_at", d.value("createdAt", Json())}});
    }
    // Dispensations without a patient left a blank in the set, which would otherwise count as one
    // more person.
    patients.erase("");
    return {{"total", given.size()},
            {"uniquePatients", patients.size()},
            {"uniquePharmacists", by.size()},
            {"byPharmacist", pharmacists},
            {"recent", recent}};
}

// ---- Triage and consultations ----

Json triageSummary(Conn& c, Records& records, const Period& p) {
    // Groups the period's triage notes by nurse and averages two vital signs on the way. Each sign
    // has its own divisor because a note may hold one without the other.
    const auto notes = inPeriod(c, records, "triage", p);
    std::set<std::string> patients;
    double temps = 0, pulses = 0;
    long long tempN = 0, pulseN = 0;
    struct Who {
        std::string name;
        long long count = 0;
    };
    std::map<std::string, Who> by;
    for (const Json& n : notes) {
        patients.insert(text(n, "patientId"));
        const Json vitals = n.value("vitalsJson", Json::object());
        // A note whose vitals are not an object adds nothing to the averages but is still counted
        // for the patient and the nurse.
        if (vitals.is_object()) {
            // Zero, negative and unreadable values are taken as not measured. Readings of 36.5, 0
            // and 37.5 average 74 / 2 = 37.0; counting the zero would give 24.7.
            if (auto t = amountOf(vitals.value("temperature", Json())); t && *t > 0) {
                temps += *t;
                ++tempN;
            }
            if (auto b = amountOf(vitals.value("pulse", Json())); b && *b > 0) {
                pulses += *b;
                ++pulseN;
            }
        }
        Who& w = by[text(n, "nurseId")];
        w.name = text(n, "nurseName");
        ++w.count;
    }
    std::map<std::string, std::string> roles;
    for (const auto& u : people::all(c))
        roles[u.id] = u.role;
    Json nurses = Json::array();
    for (const auto& [id, w] : by)
        nurses.push_back({{"nurse_name", w.name},
                          {"role", roles.count(id) ? roles[id] : ""},
                          {"triage_count", w.count}});
    patients.erase("");
    return {{"total", notes.size()},
            {"uniquePatients", patients.size()},
            {"avgTemp", tempN ? std::round(temps / tempN * 10.0) / 10.0 : 0.0},
            {"avgPulse", pulseN ? rounded(pulses / pulseN) : 0},
            {"byNurse", nurses}};
}

Json clinicalSummary(Conn& c, Records& records, const Period& p) {
    // Consultations come from the doctors' notes, and diagnoses from a collection of their own.
    // Each is chosen by its own creation time, so a listed diagnosis need not belong to a counted
    // note.
    const auto notes = inPeriod(c, records, "doctor-notes", p);
    std::set<std::string> patients;
    struct Who {
        std::string name;
        long long count = 0;
    };
    std::map<std::string, Who> by;
    for (const Json& n : notes) {
        patients.insert(text(n, "patientId"));
        // Notes without a doctorId are credited to whoever recorded them. The name below falls
        // back in the same way, but on its own, so each field is filled from whichever source has
        // it.
        const std::string id =
            text(n, "doctorId").empty() ? text(n, "recordedById") : text(n, "doctorId");
        Who& w = by[id];
        w.name = text(n, "doctorName").empty() ? text(n, "recordedByName") : text(n, "doctorName");
        ++w.count;
    }
    std::map<std::string, std::string> roles;
    for (const auto& u : people::all(c))
        roles[u.id] = u.role;
    Json doctors = Json::array();
    for (const auto& [id, w] : by)
        doctors.push_back({{"doctor_name", w.name},
                           {"role", roles.count(id) ? roles[id] : ""},
                           {"consultations", w.count}});
    // Code and description together form the key. The same code written with two descriptions
    // gives two rows, each with its own count.
    std::map<std::pair<std::string, std::string>, long long> diagnosed;
    for (const Json& d : inPeriod(c, records, "diagnoses", p))
        ++diagnosed[{text(d, "icdCode"), text(d, "description")}];
    std::vector<std::pair<std::pair<std::string, std::string>, long long>> top(diagnosed.begin(),
                                                                               diagnosed.end());
    // Equal counts keep the map's order, by code and then by description, so the ten that are kept
    // do not vary between calls on the same data.
    std::stable_sort(top.begin(), top.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    Json diagnoses = Json::array();
    for (std::size_t i = 0; i < top.size() && i < 10; ++i)
        diagnoses.push_back({{"icd_code", top[i].first.first},
                             {"description", top[i].first.second},
                             {"count", top[i].second}});
    patients.erase("");
    return {{"totalConsultations", notes.size()},
            {"uniquePatients", patients.size()},
            {"byDoctor", doctors},
            {"topDiagnoses", diagnoses}};
}

// ---- Billing ----

struct InvoiceFigures {
    // Money on one invoice, each figure zero or more; a refund is held as a positive amount.
    // methods is ready for display, joined with commas. Only due has been rounded, so callers add
    // up the other figures first and round the sum.
    double billed = 0, collected = 0, refunded = 0, due = 0;
    std::string methods;
};

// Payments and refunds share one list and are told apart by sign. Billed 100000 with payments of
// 80000 and -20000 gives collected 80000, refunded 20000 and due 100000 - 80000 + 20000 = 40000.
InvoiceFigures figuresOf(const Json& inv) {
    InvoiceFigures f;
    f.billed = num(inv, "totalAmount");
    std::set<std::string> seen;
    for (const Json& pay : objects(inv, "payments")) {
        // The conditional picks which of the two members to add to, and abs makes the amount
        // positive for either.
        const double a = num(pay, "amount");
        (a < 0 ? f.refunded : f.collected) += std::abs(a);
        const std::string m = text(pay, "method");
        // The set keeps a method from being named twice, and the names follow the order of the
        // payments. A refund does not put its method on the list.
        if (a > 0 && !m.empty() && seen.insert(m).second) {
            if (!f.methods.empty())
                f.methods += ", ";
            f.methods += m;
        }
    }
    // A refund raises what is owed again. An invoice paid beyond its total has nothing due rather
    // than a negative amount: 100 billed and 120 collected gives 0.
    f.due = std::max(0.0, round2(f.billed - f.collected + f.refunded));
    // A void invoice owes nothing, but its billed, collected and refunded amounts are left as they
    // are and still enter the sums.
    if (text(inv, "status") == "VOID")
        f.due = 0;
    return f;
}

// Covers the invoices created in the period with all their payments, whenever those came in.
// cashierSummary goes the other way and chooses by the payment's date, so the two totals can
// differ. The export of billing details reads its rows from this result.
Json billingDetail(Conn& c, Records& records, const Period& p) {
    const auto invoices = inPeriod(c, records, "invoices", p);
    double billed = 0, collected = 0, refunded = 0, outstanding = 0;
    std::map<std::string, double> byMethod;
    Json rows = Json::array();
    for (const Json& inv : invoices) {
        const InvoiceFigures f = figuresOf(inv);
        billed += f.billed;
        collected += f.collected;
        refunded += f.refunded;
        outstanding += f.due;
        // Only money received is split by method, the same payments that make up collected.
        // Refunds are not taken off a method.
        for (const Json& pay : objects(inv, "payments"))
            if (num(pay, "amount") > 0)
                byMethod[text(pay, "method")] += num(pay, "amount");
        std::string payer = text(inv, "payerType");
        // A row shows payments less refunds, while the summary keeps the two apart. With 80000
        // paid and 20000 returned, the row's amountPaid is 60000, and the totals grow by 80000 and
        // 20000.
        rows.push_back({{"id", inv.value("id", Json())},
                        {"invoiceNumber", inv.value("invoiceNumber", Json())},
                        {"invoiceDate", inv.value("createdAt", Json())},
                        {"patientName", inv.value("patientName", Json())},
                        {"patientCode", inv.value("patientCode", Json())},
                        {"payerType", payer.empty() ? "PATIENT" : payer},
                        {"totalAmount", round2(f.billed)},
                        {"amountPaid", round2(f.collected - f.refunded)},
                        {"amountDue", f.due},
                        {"status", inv.value("status", Json())},
                        {"paymentMethods", f.methods}});
    }
    Json methods = Json::array();
    for (const auto& [m, a] : byMethod)
        methods.push_back({{"method", m}, {"amount", round2(a)}});
    return {{"summary",
             {{"totalBilled", round2(billed)},
              {"totalCollected", round2(collected)},
              {"totalOutstanding", round2(outstanding)},
              {"totalRefunded", round2(refunded)},
              {"invoiceCount", invoices.size()}}},
            {"paymentMethods", methods},
            {"rows", rows}};
}

// Payments received in the period on the site's invoices, by method and by cashier.
Json cashierSummary(Conn& c, Records& records, const Period& p) {
    // The full shape with zeros is set up first, so the early return and the normal path give the
    // screen the same keys.
    Json out = {{"totalCollected", 0},
                {"invoiceCount", 0},
                {"paymentCount", 0},
                {"byMethod", Json::array()},
                {"byCashier", Json::array()}};
    if (!records.has("invoices"))
        return out;
    struct Cashier {
        std::string name, role;
        double total = 0;
        std::set<std::string> invoices;
        long long payments = 0;
    };
    // For each method, the amount and the number of payments.
    std::map<std::string, std::pair<double, long long>> methods;
    std::map<std::string, Cashier> cashiers;
    std::set<std::string> settled;
    double total = 0;
    long long count = 0;
    // A wide first cut: an invoice last changed before the period, or created after it, is taken
    // to have no payment in it. This relies on updated_at moving when a payment is recorded. The
    // exact choice is made for each payment in the loop.
    c.each("SELECT body FROM records WHERE collection = 'invoices' AND site_id = ? AND "
           "updated_at >= ? AND created_at <= ?",
           {p.site, p.from, p.to}, [&](const Row& r) {
               const Json inv = Json::parse(r.text(0), nullptr, false);
               for (const Json& pay : objects(inv, "payments")) {
                   const std::string at = text(pay, "receivedAt");
                   const double a = num(pay, "amount");
                   // receivedAt is compared as text and so has to be in the store's form; a blank
                   // one sorts before from and is skipped. Refunds and zero amounts are skipped
                   // too, so the totals are money received, not the net.
                   if (at < p.from || at > p.to || a <= 0)
                       continue;
                   total += a;
                   ++count;
                   auto& m = methods[text(pay, "method")];
                   m.first += a;
                   ++m.second;
                   auto& who = cashiers[text(pay, "receivedByUserId")];
                   who.name = text(pay, "receivedBy");
                   who.total += a;
                   // A set, because two payments by one cashier on the same invoice are two
                   // payments but one invoice.
                   who.invoices.insert(text(inv, "id"));
                   ++who.payments;
                   // Counted across all cashiers. If two cashiers each take half of one invoice,
                   // each shows one invoice and the overall count is also one, so the cashiers'
                   // counts must not be added up.
                   settled.insert(text(inv, "id"));
               }
           });
    std::map<std::string, std::string> roles;
    for (const auto& u : people::all(c))
        roles[u.id] = u.role;
    for (const auto& [m, v] : methods)
        out["byMethod"].push_back({{"method", m}, {"total", round2(v.first)}, {"count", v.second}});
    for (const auto& [id, who] : cashiers)
        out["byCashier"].push_back({{"name", who.name},
                                    {"role", roles.count(id) ? roles[id] : ""},
                                    {"total", round2(who.total)},
                                    {"invoiceCount", who.invoices.size()},
                                    {"paymentCount", who.payments}});
    out["totalCollected"] = round2(total);
    out["invoiceCount"] = settled.size();
    out["paymentCount"] = count;
    return out;
}

// ---- The staff of a site and what they did ----

Json staffList(Conn& c, const std::string& site) {
    // Lists active people only. Someone without a site of their own appears for whichever site is
    // asked, and a blank site lists the active staff of all sites.
    Json rows = Json::array();
    for (const auto& u : people::all(c))
        if (u.isActive && (site.empty() || u.siteId.empty() || u.siteId == site))
            rows.push_back({{"id", u.id}, {"fullName", u.fullName}, {"role", u.role}});
    return {{"data", rows}};
}

// Activity types the screen filters by, and the kinds of record each stands for.
const std::map<std::string, std::pair<std::string, std::string>>& activityKinds() {
    // The key is the activity_type of the query; the pair holds the audit log's entity and the
    // activityType sent back. staffActivity reads it in both directions. A new kind also has to
    // fit the CREATED and UPDATED conditions written there.
    static const std::map<std::string, std::pair<std::string, std::string>> k = {
        {"triage", {"triage_note", "TRIAGE"}},
        {"notes", {"doctor_note", "DOCTOR_NOTE"}},
        {"lab", {"laboratory_order", "LAB_RESULT"}},
        {"dispensations", {"dispensation", "DISPENSATION"}}};
    return k;
}

// One page of records together with the number of all matches, so the screen can work out how many
// pages there are.
struct Activity {
    Json records = Json::array();
    std::size_t total = 0;
};

// Records made at the site in the period, read from the audit log's entries of their making.
Activity staffActivity(Conn& c, Records& records, const Period& p, const std::string& user,
                       const std::string& type, std::size_t limit, std::size_t offset) {
    // Builds one condition, uses it first to count and then to fetch a page, and fills in patients
    // and visit codes for that page alone. A blank type takes all the kinds; an unknown one
    // matches none and is refused, as an empty IN list would be useless.
    std::vector<std::string> entities;
    for (const auto& [key, kind] : activityKinds())
        if (type.empty() || type == key)
            entities.push_back(kind.first);
    if (entities.empty())
        throw HttpError::badRequest("The activity type is not known.", "INVALID_FIELD");
    // One question mark goes in for each entity, and the entity itself is bound as a parameter, so
    // the query text holds no values from the request.
    std::string in;
    std::vector<Value> params;
    for (const auto& e : entities) {
        in += in.empty() ? "?" : ", ?";
        params.emplace_back(e);
    }
    std::string where = " FROM audit_log WHERE entity IN (" + in +
                        ") AND action IN ('CREATED', 'UPDATED') AND site_id = ? AND created_at "
                        ">= ? AND created_at <= ?";
    // Parameters are matched by position: entities, site, from, to, then the user if there is one,
    // then limit and offset. A new condition must add its value at the same place in this order as
    // its question mark has in the text.
    params.insert(params.end(), {p.site, p.from, p.to});
    // A laboratory order counts once its result is in; the others when they are made.
    where += " AND (entity <> 'laboratory_order' OR (action = 'UPDATED' AND after_value LIKE "
             "'%\"COMPLETED\"%')) AND (entity = 'laboratory_order' OR action = 'CREATED')";
    if (!user.empty()) {
        where += " AND user_id = ?";
        params.emplace_back(user);
    }
    Activity out;
    if (auto n = c.one("SELECT count(*)" + where, params))
        out.total = static_cast<std::size_t>(n->integer(0));
    // The count uses params as they are. Limit and offset go into a copy, since the count has no
    // place for them.
    std::vector<Value> page = params;
    page.emplace_back(static_cast<std::int64_t>(limit));
    page.emplace_back(static_cast<std::int64_t>(offset));
    // The reverse of activityKinds, from the audit log's entity to the word shown for the
    // activity.
    std::map<std::string, std::string> typeOf;
    for (const auto& [key, kind] : activityKinds())
        typeOf[kind.first] = kind.second;
    // Remembers each visit looked up for this page, including those not found, so that several
    // records of one visit cost one lookup.
    std::map<std::string, std::optional<Json>> visits;
    // Newest entries first by seq, which gives the pages a fixed order even where times are equal.
    // An after_value that is absent or cannot be parsed leaves visitId blank instead of failing
    // the page.
    c.each("SELECT entity, entity_id, user_name, user_role, created_at, after_value" + where +
               " ORDER BY seq DESC LIMIT ? OFFSET ?",
           page, [&](const Row& r) {
               const Json after =
                   r.isNull(5) ? Json::object() : Json::parse(r.text(5), nullptr, false);
               out.records.push_back({{"staffName", r.isNull(2) ? "" : r.text(2)},
                                      {"staffRole", r.isNull(3) ? "" : r.text(3)},
                                      {"activityType", typeOf[r.text(0)]},
                                      {"recordId", r.isNull(1) ? "" : r.text(1)},
                                      {"visitId", after.is_object() ? text(after, "visitId") : ""},
                                      {"createdAt", r.text(4)}});
           });
    // The page's visits give the patient and the visit code; a result's entry names only its
    // order, which names the visit.
    for (Json& rec : out.records) {
        // Must come before visitId is read below, because it fills it in for results.
        if (isBlank(rec, "visitId") && text(rec, "activityType") == "LAB_RESULT" &&
            records.has("lab-orders"))
            if (auto o = records.get(c, "lab-orders", text(rec, "recordId")))
                rec["visitId"] = text(*o, "visitId");
        const std::string vid = text(rec, "visitId");
        if (vid.empty())
            continue;
        if (!visits.count(vid))
            visits[vid] = records.has("visits") ? records.get(c, "visits", vid) : std::nullopt;
        const auto& v = visits[vid];
        // A record without a visit keeps its place in the list, but has neither visitCode nor
        // patientName.
        if (!v)
            continue;
        rec["visitCode"] = v->value("visitCode", Json(""));
        // The name is sought in three places, cheapest first: on the visit, in a patient object
        // inside the visit, and last in the patients collection, which costs another lookup.
        std::string name = text(*v, "patientName");
        if (name.empty() && v->contains("patient") && (*v)["patient"].is_object())
            name =
                trim(text((*v)["patient"], "firstName") + " " + text((*v)["patient"], "lastName"));
        if (name.empty() && records.has("patients") && !isBlank(*v, "patientId"))
            if (auto pt = records.get(c, "patients", text(*v, "patientId")))
                name = trim(text(*pt, "firstName") + " " + text(*pt, "lastName"));
        rec["patientName"] = name;
    }
    return out;
}

// Text without a comma, quote or line break is returned untouched. Otherwise it is wrapped in
// quotes and each quote inside is doubled, so 5" tube becomes "5"" tube". Without this, a comma in
// a name would shift the columns after it.
std::string csvCell(const std::string& t) {
    if (t.find_first_of(",\"\n\r") == std::string::npos)
        return t;
    std::string out = "\"";
    for (char ch : t) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    return out + "\"";
}

std::string csvOf(const std::vector<std::vector<std::string>>& rows) {
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding and show
    // accented names correctly.
    std::string out = "\xEF\xBB\xBF";
    for (const auto& r : rows) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            // The comma goes before each cell but the first, so no row ends in a stray one. Each
            // row, the last included, ends in CR and LF.
            if (i)
                out += ',';
            out += csvCell(r[i]);
        }
        out += "\r\n";
    }
    return out;
}

// Two decimals for the export: 1234.5 becomes 1234.50. snprintf is given the size of the buffer
// and does not write past it.
std::string fixed2(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return buf;
}

// The name is placed between quotes in the header as it stands. Callers pass fixed file names; one
// with a quote in it would break the header.
Response csvReply(std::string bytes, const std::string& name) {
    Response res = Response::raw(std::move(bytes), "text/csv; charset=utf-8");
    res.headers["Content-Disposition"] = "attachment; filename=\"" + name + "\"";
    return res;
}

// ---- Stock ----

// Every document of a collection kept at the site, whatever its age.
std::vector<Json> ofSite(Conn& c, Records& records, const std::string& collection,
                         const std::string& site) {
    // The counterpart of inPeriod without dates or order. Callers use it where the creation time
    // is the wrong measure: stock on hand, doses by the time they were due, refunds by the time
    // they were paid, and debts of any age.
    std::vector<Json> out;
    if (!records.has(collection))
        return out;
    c.each("SELECT body FROM records WHERE collection = ? AND site_id = ?", {collection, site},
           [&](const Row& r) {
               Json d = Json::parse(r.text(0), nullptr, false);
               if (d.is_object())
                   out.push_back(std::move(d));
           });
    return out;
}

// An item kept at the site: its own or one every site keeps.
std::vector<Json> itemsAt(Conn& c, Records& records, const std::string& site) {
    std::vector<Json> out;
    if (!records.has("items"))
        return out;
    // One query for each scope, the site's own items first, and the results joined in that order.
    for (const std::string& scope : {site, std::string("*")}) {
        ListQuery q;
        q.equals["siteScope"] = scope;
        for (auto& d : listAll(c, records, "items", q))
            out.push_back(std::move(d));
    }
    return out;
}

std::string itemLabel(const Json& item) {
    const std::string name = text(item, "name");
    return name.empty() ? text(item, "genericName") : name;
}

// baseUnit steps in only when the unit key is absent; a unit stored as null is returned as null.
Json unitOf(const Json& item) {
    return item.value("unit", item.value("baseUnit", Json()));
}

// Items at or below their reorder level, as the pharmacy's own alerts count them.
Json lowStock(Conn& c, Records& records, const std::string& site) {
    // Adds up the quantity on hand of all the site's inventory records for an item, as an item can
    // have several. The sum is then held against the item's reorder level.
    std::map<std::string, double> stock;
    for (const Json& b : ofSite(c, records, "inventory", site))
        stock[text(b, "itemId")] += num(b, "qtyOnHand");
    long long out = 0;
    Json items = Json::array();
    for (const Json& item : itemsAt(c, records, site)) {
        // This test is needed because num would turn a missing level into 0, and items that nobody
        // set a level for would be listed as soon as they ran out.
        if (!item.contains("reorderLevel") || item["reorderLevel"].is_null())
            continue;
        const double level = num(item, "reorderLevel");
        // An item without any inventory record gets 0 here, so it is reported as out of stock
        // rather than skipped.
        const double have = stock[text(item, "id")];
        // Reaching the level is enough: with a level of 10, a stock of 10 is listed and 11 is not.
        if (have > level)
            continue;
        // Items that are out are also part of the low-stock list, so the two totals overlap and
        // must not be added.
        if (have <= 0)
            ++out;
        items.push_back(
            {{"name", itemLabel(item)},
             {"sku", item.value("sku", Json())},
             {"category_name", text(item, "categoryName").empty() ? item.value("category", Json())
                                                                  : item["categoryName"]},
             {"current_stock", have},
             {"unit", unitOf(item)},
             {"reorder_level", level}});
    }
    return {{"totalLowStock", items.size()}, {"outOfStock", out}, {"items", items}};
}

Json stockMovementLog(Conn& c, Records& records, const Period& p) {
    // Lists all the period's movements, newest first, and counts them by type. The item is looked
    // up for its present name, code and unit.
    std::map<std::string, double> types;
    std::map<std::string, std::optional<Json>> items;
    Json movements = Json::array();
    for (const Json& m : inPeriod(c, records, "stock-movements", p)) {
        types[text(m, "type")] += 1;
        const std::string itemId = text(m, "itemId");
        // Failed lookups are kept as well, so an item that is gone is asked for once and not for
        // each of its movements.
        if (!items.count(itemId))
            items[itemId] = records.has("items") && !itemId.empty()
                                ? records.get(c, "items", itemId)
                                : std::nullopt;
        const auto& item = items[itemId];
        // If the item cannot be found, the name stored on the movement is used, and code and unit
        // are null.
        movements.push_back({{"created_at", m.value("createdAt", Json())},
                             {"type", m.value("type", Json(""))},
                             {"item_name", item ? itemLabel(*item) : text(m, "itemName")},
                             {"sku", item ? item->value("sku", Json()) : Json()},
                             {"qty", m.value("qty", Json(0))},
                             {"unit", item ? unitOf(*item) : Json()},
                             {"reason", m.value("reason", Json(""))},
                             {"performed_by", m.value("byName", Json(""))}});
    }
    Json byType = Json::array();
    // The number of types is passed as the limit because ranked would otherwise stop at ten.
    for (const Json& t : ranked(types, "type", types.size()))
        byType.push_back({{"type", t["type"]}, {"count", rounded(t["count"].get<double>())}});
    return {{"byType", byType}, {"movements", movements}};
}

// ---- Nursing ----

long long percentOf(long long part, long long whole) {
    // 2 of 3 gives 67. An empty whole gives 0 instead of a division by zero.
    return whole ? rounded(part * 100.0 / whole) : 0;
}

Json countsBy(const std::map<std::string, double>& counts, const std::string& key) {
    // ranked does the ordering with no effective limit, and this turns its floating counts into
    // whole numbers for the reply.
    Json out = Json::array();
    for (const Json& r : ranked(counts, key, counts.size()))
        out.push_back({{key, r[key]}, {"count", rounded(r["count"].get<double>())}});
    return out;
}

// Doses due in the period, charged to the nurse who charted them; the period's nursing
// notes, vital signs taken at triage, and care plans.
Json nursingSummary(Conn& c, Records& records, const Period& p) {
    struct Nurse {
        long long total = 0, given = 0, missed = 0;
    };
    std::map<std::string, Nurse> nurses;
    std::map<std::string, double> statuses;
    long long total = 0, given = 0, missed = 0;
    // All the site's doses are read, because the period applies to scheduledTime: a dose can be
    // entered well before the day it is due.
    for (const Json& d : ofSite(c, records, "medication-administrations", p.site)) {
        if (!within(text(d, "scheduledTime"), p))
            continue;
        const std::string s = text(d, "status");
        Nurse& n = nurses[text(d, "scheduledByUserId")];
        // Counted before the status is looked at, so a dose that is neither GIVEN nor MISSED still
        // weighs on compliance. Of 10 doses with 7 given, 1 missed and 2 otherwise, the rate is 70
        // percent.
        ++total;
        ++n.total;
        if (s == "GIVEN") {
            ++given;
            ++n.given;
        } else if (s == "MISSED") {
            ++missed;
            ++n.missed;
        }
        statuses[s] += 1;
    }
    std::map<std::string, std::string> names;
    // The staff list is read only if there are rows that need a name.
    if (!nurses.empty())
        for (const auto& u : people::all(c))
            names[u.id] = u.fullName;
    Json byNurse = Json::array();
    for (const auto& [id, n] : nurses)
        byNurse.push_back({{"nurse_name", names.count(id) ? names[id] : std::string()},
                           {"total", n.total},
                           {"administered", n.given},
                           {"missed", n.missed},
                           {"compliance_rate", percentOf(n.given, n.total)}});

    std::map<std::string, double> noteTypes;
    // Notes and care plans go by their creation in the period, unlike the doses above.
    const auto notes = inPeriod(c, records, "nursing-notes", p);
    for (const Json& n : notes)
        noteTypes[text(n, "noteType")] += 1;
    std::map<std::string, double> planStatuses;
    const auto plans = inPeriod(c, records, "nursing-care-plans", p);
    for (const Json& cp : plans)
        planStatuses[text(cp, "status")] += 1;
    // Three independent sections. Each percentage is worked out from counts and not from other
    // percentages, so the overall rate is not the mean of the nurses' rates.
    return {
        {"mar",
         {{"total_scheduled", total},
          {"administered", given},
          {"missed", missed},
          {"compliance_rate", percentOf(given, total)},
          {"byNurse", byNurse},
          {"byStatus", countsBy(statuses, "status")}}},
        {"notes",
         {{"total", notes.size()},
          {"vitalRecordings", inPeriod(c, records, "triage", p).size()},
          {"byType", countsBy(noteTypes, "note_type")}}},
        {"carePlans", {{"total", plans.size()}, {"byStatus", countsBy(planStatuses, "status")}}}};
}

// ---- Adverse reactions and returns ----

Json adrReturns(Conn& c, Records& records, const Period& p) {
    // Patients already looked up for this reply, shared by both lists below; a patient who was not
    // found is remembered too.
    std::map<std::string, std::optional<Json>> patients;
    // The written return type makes this give a reference into the map rather than a copy. The
    // reference stays valid when more patients are added, since std::map does not move its
    // entries. Inside this function the name hides the patientOf above.
    auto patientOf = [&](const Json& d) -> const std::optional<Json>& {
        const std::string pid = text(d, "patientId");
        if (!patients.count(pid))
            patients[pid] = records.has("patients") && !pid.empty()
                                ? records.get(c, "patients", pid)
                                : std::nullopt;
        return patients[pid];
    };
    // Takes the finished row by value, adds the patient's name and code, and returns it. If the
    // patient is not found, the name on the document itself is used and the code is blank.
    auto withPatient = [&](Json row, const Json& d) {
        const auto& pt = patientOf(d);
        row["patient_name"] = pt ? trim(text(*pt, "firstName") + " " + text(*pt, "lastName"))
                                 : text(d, "patientName");
        row["patient_code"] = pt ? text(*pt, "patientCode") : std::string();
        return row;
    };

    const auto reactions = inPeriod(c, records, "adverse-drug-reactions", p);
    std::set<std::string> who;
    long long severe = 0, flagged = 0;
    Json recentAdr = Json::array();
    for (const Json& r : reactions) {
        who.insert(text(r, "patientId"));
        const std::string sev = text(r, "severity");
        // Both grades count as severe; the row in the list still shows the exact word.
        if (sev == "SEVERE" || sev == "LIFE_THREATENING")
            ++severe;
        if (r.value("flagOnPatient", Json(false)) == Json(true))
            ++flagged;
        // Only the list stops at fifty, newest first. The totals cover the whole period.
        if (recentAdr.size() < 50)
            recentAdr.push_back(
                withPatient({{"drug_name", r.value("drugName", Json(""))},
                             {"severity", sev},
                             {"reaction_description", r.value("reactionDescription", Json())},
                             {"reported_by", r.value("reportedByName", Json(""))},
                             {"created_at", r.value("createdAt", Json())}},
                            r));
    }
    who.erase("");

    const auto returns = inPeriod(c, records, "pharmacy-returns", p);
    long long accepted = 0, rejected = 0, pending = 0;
    Json recentReturns = Json::array();
    for (const Json& r : returns) {
        // A return with another status adds to the total alone, so the three counts may not add up
        // to it.
        const std::string status = text(r, "status");
        if (status == "ACCEPTED")
            ++accepted;
        else if (status == "REJECTED")
            ++rejected;
        else if (status == "PENDING")
            ++pending;
        if (recentReturns.size() < 50)
            recentReturns.push_back(
                withPatient({{"drug_name", r.value("drugName", Json(""))},
                             {"quantity_returned", r.value("quantityReturned", Json(0))},
                             {"reason", r.value("reason", Json())},
                             {"status", status},
                             {"requested_by", r.value("requestedByName", Json(""))},
                             {"created_at", r.value("createdAt", Json())}},
                            r));
    }
    return {{"adr",
             {{"total", reactions.size()},
              {"unique_patients", who.size()},
              {"severe", severe},
              {"flagged", flagged},
              {"recent", recentAdr}}},
            {"returns",
             {{"total", returns.size()},
              {"accepted", accepted},
              {"rejected", rejected},
              {"pending", pending},
              {"recent", recentReturns}}}};
}

// ---- Referrals ----

// The referrals the site made in the period: received or scheduled counts as confirmed,
// arrived or closed as completed.
Json referralsSummary(Conn& c, Records& records, const Period& p) {
    // Prepared with zeros and empty lists, so the reply has the same keys when referrals are not
    // kept here.
    Json out = {{"total", 0},     {"confirmed", 0},          {"completed", 0},
                {"cancelled", 0}, {"byType", Json::array()}, {"byDestination", Json::array()}};
    if (!records.has("referrals-bookings"))
        return out;
    long long total = 0, confirmed = 0, completed = 0, cancelled = 0;
    std::map<std::string, double> types, destinations;
    std::map<std::string, std::string> siteNames;
    // site_id is not part of the query: the site that counts is the one in the body's
    // createdAtSiteId, tested for each record below.
    c.each("SELECT body FROM records WHERE collection = 'referrals-bookings' AND created_at >= ? "
           "AND created_at <= ?",
           {p.from, p.to}, [&](const Row& r) {
               const Json d = Json::parse(r.text(0), nullptr, false);
               // This return leaves the callback for one record only; reading goes on with the
               // next.
               if (!d.is_object() || text(d, "createdAtSiteId") != p.site)
                   return;
               ++total;
               // Any status outside these five adds to the total alone.
               const std::string s = text(d, "status");
               if (s == "RECEIVED" || s == "SCHEDULED")
                   ++confirmed;
               else if (s == "ARRIVED" || s == "CLOSED")
                   ++completed;
               else if (s == "CANCELLED")
                   ++cancelled;
               types[text(d, "bookingType").empty() ? "OTHER" : text(d, "bookingType")] += 1;
               std::string to = text(d, "referredToSiteName");
               const std::string toId = text(d, "referredToSiteId");
               // The name stored on the referral is preferred. Only without one is the receiving
               // site looked up, once for each id, with a failed lookup remembered as a blank
               // name.
               if (to.empty() && !toId.empty()) {
                   if (!siteNames.count(toId)) {
                       const auto site =
                           records.has("sites") ? records.get(c, "sites", toId) : std::nullopt;
                       siteNames[toId] = site ? text(*site, "name") : std::string();
                   }
                   to = siteNames[toId];
               }
               // A referral with no known destination stays in the total but not in byDestination.
               if (!to.empty())
                   destinations[to] += 1;
           });
    out["total"] = total;
    out["confirmed"] = confirmed;
    out["completed"] = completed;
    out["cancelled"] = cancelled;
    // Both rankings use the default limit, so they show the ten most frequent.
    out["byType"] = ranked(types, "booking_type");
    out["byDestination"] = ranked(destinations, "to_site");
    return out;
}

// ---- Cashbook and the wider finance figures ----

double sumOf(const std::vector<Json>& docs) {
    // Documents without a readable amount add 0. The sum is not rounded; the callers do that when
    // they write the reply.
    double t = 0;
    for (const Json& d : docs)
        t += num(d, "amount");
    return t;
}

// Refund requests paid out within the period, by when the money left the till.
double refundsPaid(Conn& c, Records& records, const Period& p) {
    double t = 0;
    // All the site's requests are read, because one made before the period may be paid within it.
    // The amount counts once the status is PAID, and by paidAt, not by when it was asked for.
    for (const Json& r : ofSite(c, records, "refund-requests", p.site))
        if (text(r, "status") == "PAID" && within(text(r, "paidAt"), p))
            t += num(r, "amount");
    return t;
}

// The positive payments the site's invoices received within the period.
std::vector<Json> paymentsIn(Conn& c, Records& records, const Period& p) {
    std::vector<Json> out;
    if (!records.has("invoices"))
        return out;
    // The same wide cut as in cashierSummary, narrowed by receivedAt for each payment, so the two
    // reports choose the same payments.
    c.each("SELECT body FROM records WHERE collection = 'invoices' AND site_id = ? AND "
           "updated_at >= ? AND created_at <= ?",
           {p.site, p.from, p.to}, [&](const Row& r) {
               const Json inv = Json::parse(r.text(0), nullptr, false);
               for (const Json& pay : objects(inv, "payments")) {
                   const std::string at = text(pay, "receivedAt");
                   if (at < p.from || at > p.to || num(pay, "amount") <= 0)
                       continue;
                   // The payment is copied so that it can carry its invoice's id, which it needs
                   // once it is separated from the invoice: cashierDaily counts distinct invoices
                   // by it.
                   Json one = pay;
                   one["invoiceId"] = inv.value("id", Json(""));
                   out.push_back(std::move(one));
               }
           });
    return out;
}

Json cashierDaily(Conn& c, Records& records, const Period& p) {
    // The period's payments are read once and used twice, grouped first by local day and then by
    // cashier's shift.
    const auto payments = paymentsIn(c, records, p);
    struct Day {
        double total = 0;
        long long payments = 0;
        std::set<std::string> invoices;
    };
    std::map<std::string, Day> days;
    double collected = 0;
    for (const Json& pay : payments) {
        // A payment near midnight falls on the local day and not on the day in the stored instant.
        // Days without payments get no row.
        Day& d = days[localDayOf(text(pay, "receivedAt"))];
        d.total += num(pay, "amount");
        ++d.payments;
        d.invoices.insert(text(pay, "invoiceId"));
        collected += num(pay, "amount");
    }
    Json daily = Json::array();
    // The map runs from the oldest day to the newest, so walking it backwards puts the latest day
    // first.
    for (auto it = days.rbegin(); it != days.rend(); ++it)
        daily.push_back({{"day", it->first},
                         {"total", round2(it->second.total)},
                         {"payments", it->second.payments},
                         {"invoices", it->second.invoices.size()}});
    // A shift's takings are its cashier's payments from opening to closing.
    Json shifts = Json::array();
    // Shifts are chosen by when their record was created. Their takings come only from payments
    // inside the period, so the part of a shift beyond its end is not included.
    for (const Json& s : inPeriod(c, records, "cashier-shifts", p)) {
        const std::string who = text(s, "openedByUserId"), from = text(s, "openedAt");
        // A shift that is still open is taken to run to the end of the period.
        const std::string to = isBlank(s, "closedAt") ? p.to : text(s, "closedAt");
        double taken = 0;
        for (const Json& pay : payments) {
            const std::string at = text(pay, "receivedAt");
            // Both the cashier and the time have to match, so two shifts open at once do not share
            // takings. Opening and closing instants are included.
            if (text(pay, "receivedByUserId") == who && at >= from && at <= to)
                taken += num(pay, "amount");
        }
        shifts.push_back({{"cashier_name", s.value("openedByName", Json(""))},
                          {"status", s.value("status", Json(""))},
                          {"collected", round2(taken)},
                          {"opened_at", s.value("openedAt", Json())}});
    }
    // Other income and expenditure go by the creation of their records, refunds by the time they
    // were paid.
    return {{"totalCollected", round2(collected)},
            {"totalOtherIncome", round2(sumOf(inPeriod(c, records, "other-income", p)))},
            {"totalRefunds", round2(refundsPaid(c, records, p))},
            {"totalExpenditure", round2(sumOf(inPeriod(c, records, "expenditures", p)))},
            {"dailyTotals", daily},
            {"shiftSummary", shifts}};
}

// An invoice that names no payer is the patient's own, as in the billing rows.
std::string payerOf(const Json& inv) {
    const std::string payer = text(inv, "payerType");
    return payer.empty() ? "PATIENT" : payer;
}

Json financeExtended(Conn& c, Records& records, const Period& p) {
    // Gathers five views of the site's money. Spending, other income and the refund register use
    // records created in the period; refunds paid go by paidAt; debts ignore the period
    // altogether.
    const auto spent = inPeriod(c, records, "expenditures", p);
    std::map<std::string, double> categories;
    for (const Json& e : spent)
        categories[text(e, "category").empty() ? "Other" : text(e, "category")] += num(e, "amount");
    Json byCategory = Json::array();
    for (const auto& [name, total] : categories)
        byCategory.push_back({{"category", name}, {"total", round2(total)}});

    const auto income = inPeriod(c, records, "other-income", p);
    // Keyed by source and payment method together, so one source paid in two ways gives two rows,
    // each with its amount and count.
    std::map<std::pair<std::string, std::string>, std::pair<double, long long>> sources;
    for (const Json& i : income) {
        auto& s = sources[{text(i, "incomeSource"), text(i, "paymentMethod")}];
        s.first += num(i, "amount");
        ++s.second;
    }
    Json bySource = Json::array();
    for (const auto& [key, s] : sources)
        bySource.push_back({{"source", key.first},
                            {"method", key.second},
                            {"total", round2(s.first)},
                            {"count", s.second}});

    long long pending = 0;
    Json refunds = Json::array();
    // The register lists requests made in the period, whatever became of them. totalRefundsPaid
    // goes by the date of payment, so it need not equal the sum of the PAID rows here.
    for (const Json& r : inPeriod(c, records, "refund-requests", p)) {
        const std::string status = text(r, "status");
        // Both states are still waiting for the money to be paid out.
        if (status == "REQUESTED" || status == "APPROVED")
            ++pending;
        refunds.push_back(
            {{"invoice_number",
              isBlank(r, "invoiceNumber") ? r.value("invoiceRef", Json()) : r["invoiceNumber"]},
             {"amount", round2(num(r, "amount"))},
             {"status", status},
             {"requested_by", r.value("requestedByName", Json(""))},
             {"created_at", r.value("createdAt", Json())}});
    }

    // What is owed is owed whenever it was billed; revenue is the period's.
    std::map<std::string, double> owed, revenue;
    double outstanding = 0;
    // All the site's invoices are read once, and each can serve both figures: an old unpaid one
    // counts as owed but not as revenue of the period.
    for (const Json& inv : ofSite(c, records, "invoices", p.site)) {
        const InvoiceFigures f = figuresOf(inv);
        // Paid and void invoices have nothing due, so a payer who owes nothing gets no row.
        if (f.due > 0) {
            owed[payerOf(inv)] += f.due;
            outstanding += f.due;
        }
        // Revenue belongs to the period in which the invoice was created. It takes all of that
        // invoice's payments less refunds, even those received later.
        if (within(text(inv, "createdAt"), p))
            revenue[payerOf(inv)] += f.collected - f.refunded;
    }
    Json byPayer = Json::array(), revenueByPayer = Json::array();
    for (const auto& [payer, due] : owed)
        byPayer.push_back({{"payer", payer}, {"outstanding", round2(due)}});
    for (const auto& [payer, total] : revenue)
        revenueByPayer.push_back({{"payer", payer}, {"total", round2(total)}});

    return {{"totalExpenditure", round2(sumOf(spent))},
            {"totalOtherIncome", round2(sumOf(income))},
            {"totalRefundsPaid", round2(refundsPaid(c, records, p))},
            {"pendingRefunds", pending},
            {"totalOutstanding", round2(outstanding)},
            {"expendByCategory", byCategory},
            {"otherIncomeBySource", bySource},
            {"refundRegister", refunds},
            {"outstandingByPayer", byPayer},
            {"revenueByPayer", revenueByPayer}};
}

// ---- The organisation ----

Json orgKpi(Conn& c, Records& records, const Request& req) {
    // Adds up the figures of each site and of all together. It takes no site from the request, so
    // it does not go through periodOf.
    const std::string org = trim(req.queryValue("org_id").value_or(""));
    // The blank test matters by itself: a caller without an organisation who sends no org_id would
    // otherwise match, since both sides would be blank.
    if (org.empty() || org != req.user().organizationId)
        throw HttpError::forbidden("You can only see the figures of your own organisation.");
    Period whole;
    whole.from = instantOf(req, "from");
    whole.to = instantOf(req, "to");
    Json sites = Json::array();
    double revenue = 0, outstanding = 0, expenditure = 0;
    long long visitsN = 0, admissions = 0;
    const auto siteDocs =
        records.has("sites") ? records.list(c, "sites", ListQuery{}).items : std::vector<Json>{};
    // The period is copied for each site, and only the site in it changes, so the same helpers
    // serve here as in the reports of one site.
    for (const Json& s : siteDocs) {
        Period p = whole;
        p.site = text(s, "id");
        const long long v = static_cast<long long>(inPeriod(c, records, "visits", p).size());
        // Admissions go by the creation of their record here, while the inpatient reports go by
        // the date of admission, so the figures can differ.
        const long long a = static_cast<long long>(inPeriod(c, records, "admissions", p).size());
        double rev = 0, due = 0;
        const double spent = sumOf(inPeriod(c, records, "expenditures", p));
        // Only invoices created in the period are read, so outstanding leaves out older debts,
        // which financeExtended includes.
        for (const Json& inv : inPeriod(c, records, "invoices", p)) {
            const InvoiceFigures f = figuresOf(inv);
            rev += f.collected - f.refunded;
            due += f.due;
        }
        sites.push_back({{"site_name", text(s, "name")},
                         {"site_code", text(s, "code")},
                         {"opd_visits", v},
                         {"admissions", a},
                         {"revenue", round2(rev)},
                         {"expenditure", round2(spent)},
                         {"netRevenue", round2(rev - spent)},
                         {"outstanding", round2(due)}});
        // The totals add the unrounded values and are rounded once at the end. Adding the rounded
        // rows would let small differences build up.
        revenue += rev;
        expenditure += spent;
        outstanding += due;
        visitsN += v;
        admissions += a;
    }
    return {{"totals",
             {{"revenue", round2(revenue)},
              {"netRevenue", round2(revenue - expenditure)},
              {"expenditure", round2(expenditure)},
              {"visits", visitsN},
              {"admissions", admissions},
              {"outstanding", round2(outstanding)}}},
            {"sites", sites}};
}

std::size_t wholeParam(const Request& req, const std::string& key, std::size_t fallback) {
    return queryCount(req, key).value_or(fallback);
}

class ReportsModule : public Module {
public:
    std::string name() const override { return "reports"; }
    // A site's records of a period are read through this index, not a pass over the kind.
    std::vector<std::string> migrations() const override {
        // The columns follow the query in inPeriod: two equal matches first, then the range over
        // created_at, which also gives the order of the result. With created_at placed earlier,
        // the index would no longer narrow the search to one site.
        return {"CREATE INDEX IF NOT EXISTS records_by_site_time ON records (collection, "
                "site_id, created_at)"};
    }

    void routes(Router& r, ServiceContext&) override {
        const Roles opd =
            withAdmins({CLINICAL, "DENTIST", "THERAPIST", "RECEPTION", "RECORDS_OFFICER"});
        const Roles lab = withAdmins({"LAB_TECHNICIAN", "DOCTOR", "CONSULTANT"});
        const Roles money = withAdmins({"CASHIER", "CASHIER_EXTRA", "ACCOUNTANT"});
        // Registers a report that needs only a site and a period, so the routes below differ just
        // in path, roles and function. The handler keeps its own copy of fn because it runs long
        // after this call has ended.
        auto periodRoute = [&r](const std::string& path, const Roles& roles,
                                std::function<Json(Conn&, Records&, const Period&)> fn) {
            r.get(path, RouteAccess::onlyRoles(roles), [fn](Request& req) {
                // The period is checked before the database is opened for reading, so a bad or
                // forbidden request ends without a query.
                const Period p = periodOf(req);
                Records& records = req.clinic().records;
                return Response(req.clinic().db.read([&](Conn& c) { return fn(c, records, p); }));
            });
        };
        periodRoute("/api/reports/opd-summary", opd, opdSummary);
        periodRoute("/api/reports/lab-summary", lab, labSummary);
        periodRoute("/api/reports/cashier-summary", money, cashierSummary);
        periodRoute("/api/reports/billing-detail", money, billingDetail);
        periodRoute("/api/reports/radiology-summary",
                    withAdmins({"RADIOLOGIST", "IMAGING", "DOCTOR", "CONSULTANT", "DENTIST"}),
                    radiologySummary);
        periodRoute("/api/reports/dispensation-log",
                    withAdmins({"PHARMACIST", "PHARMACY_ADMIN", CLINICAL}), dispensationLog);
        periodRoute("/api/reports/triage-summary",
                    withAdmins({"NURSE", "MIDWIFE", "DOCTOR", "CONSULTANT", "ANAESTHESIOLOGIST"}),
                    triageSummary);
        periodRoute(
            "/api/reports/clinical-summary",
            withAdmins({"DOCTOR", "DENTIST", "CONSULTANT", "THERAPIST", "ANAESTHESIOLOGIST"}),
            clinicalSummary);
        periodRoute("/api/reports/ipd-summary",
                    withAdmins({CLINICAL, "ANAESTHESIOLOGIST", "THEATRE_ASSISTANT"}), ipdSummary);
        periodRoute("/api/reports/stock-movement-log",
                    withAdmins({"PHARMACIST", "PHARMACY_ADMIN", "LAB_TECHNICIAN"}),
                    stockMovementLog);
        periodRoute("/api/reports/nursing-summary",
                    withAdmins({"NURSE", "MIDWIFE", "DOCTOR", "CONSULTANT", "ANAESTHESIOLOGIST"}),
                    nursingSummary);
        periodRoute("/api/reports/referrals-summary",
                    withAdmins({CLINICAL, "RECEPTION", "RECORDS_OFFICER"}), referralsSummary);
        periodRoute("/api/reports/cashier-daily", money, cashierDaily);
        periodRoute("/api/reports/finance-extended", money, financeExtended);
        periodRoute("/api/reports/ipd-census", withAdmins({CLINICAL, "ANAESTHESIOLOGIST"}),
                    ipdCensus);

        periodRoute("/api/reports/adr-returns",
                    withAdmins({"PHARMACIST", "PHARMACY_ADMIN", CLINICAL}), adrReturns);
        // Stock is a matter of the present, so this route asks for a site but no period.
        r.get(
            "/api/reports/low-stock",
            RouteAccess::onlyRoles(withAdmins({"PHARMACIST", "PHARMACY_ADMIN", "LAB_TECHNICIAN"})),
            [](Request& req) {
                const std::string site = reports::siteAsked(req);
                Records& records = req.clinic().records;
                return Response(
                    req.clinic().db.read([&](Conn& c) { return lowStock(c, records, site); }));
            });
        // The roles are written out here instead of using withAdmins, which would let in site
        // administrators and medical directors. orgKpi also checks the organisation itself.
        r.get("/api/reports/org-kpi",
              RouteAccess::onlyRoles({"ORG_ADMIN", "INSTITUTIONAL_OWNER", "PLATFORM_SUPER_ADMIN",
                                      "PLATFORM_SUPPORT_ADMIN", "ACCOUNTANT"}),
              [](Request& req) {
                  Records& records = req.clinic().records;
                  return Response(
                      req.clinic().db.read([&](Conn& c) { return orgKpi(c, records, req); }));
              });

        r.get("/api/reports/lab-export", RouteAccess::onlyRoles(lab), [](Request& req) {
            const Period p = periodOf(req);
            Records& records = req.clinic().records;
            std::vector<std::vector<std::string>> rows = {
                {"Ordered", "Test", "Patient", "Status", "Completed"}};
            // The rows are filled inside the read because each order's patient is looked up
            // through the same connection. The file is put together afterwards.
            req.clinic().db.read([&](Conn& c) {
                for (const Json& o : inPeriod(c, records, "lab-orders", p)) {
                    std::string tests;
                    // An order with several tests stays on one line, its tests joined with commas.
                    // csvCell later quotes such a cell, so the commas do not split it.
                    for (const auto& t : labTests(o))
                        tests += (tests.empty() ? "" : ", ") + t;
                    const auto [name, code] = patientOf(c, records, o);
                    rows.push_back({text(o, "createdAt"), tests,
                                    code.empty() ? name : name + " (" + code + ")",
                                    text(o, "status"), text(o, "completedAt")});
                }
            });
            return csvReply(csvOf(rows), "lab-report.csv");
        });
        r.get("/api/reports/billing-detail-export", RouteAccess::onlyRoles(money),
              [](Request& req) {
                  const Period p = periodOf(req);
                  Records& records = req.clinic().records;
                  // The export is built from the same result as the screen's report, so both show
                  // the same invoices and amounts.
                  const Json d =
                      req.clinic().db.read([&](Conn& c) { return billingDetail(c, records, p); });
                  std::vector<std::vector<std::string>> rows = {
                      {"Invoice No.", "Date", "Patient", "Patient Code", "Payer", "Billed (UGX)",
                       "Paid (UGX)", "Due (UGX)", "Status", "Method"}};
                  // Amounts are written with two decimals, and the other columns as the report
                  // gives them.
                  for (const Json& row : d["rows"])
                      rows.push_back({text(row, "invoiceNumber"), text(row, "invoiceDate"),
                                      text(row, "patientName"), text(row, "patientCode"),
                                      text(row, "payerType"), fixed2(num(row, "totalAmount")),
                                      fixed2(num(row, "amountPaid")), fixed2(num(row, "amountDue")),
                                      text(row, "status"), text(row, "paymentMethods")});
                  return csvReply(csvOf(rows), "billing-report.csv");
              });

        const auto admins = RouteAccess::onlyRoles(adminRoles());
        r.get("/api/reports/staff-list", admins, [](Request& req) {
            const std::string site = trim(req.queryValue("site_id").value_or(""));
            // Called for its check alone, which throws if the caller may not see the site; the
            // result is not used. A blank site must not get there, as siteAsked would refuse it,
            // whereas here it stands for the whole staff.
            if (!site.empty())
                reports::siteAsked(req); // another site's staff only for those across sites
            return Response(req.clinic().db.read([&](Conn& c) { return staffList(c, site); }));
        });
        // Shared by the screen's route and the export, which differ only in paging, so both apply
        // the same filters.
        auto activity = [](Request& req, bool paged) {
            const Period p = periodOf(req);
            std::string user = trim(req.queryValue("user_id").value_or(""));
            std::string type = trim(req.queryValue("activity_type").value_or(""));
            // "all" means no filter, the same as leaving the parameter out. It has to become
            // blank, or it would be taken for a user's id, and below for an unknown activity type.
            if (user == "all")
                user.clear();
            if (type == "all")
                type.clear();
            // A page holds 50 records unless asked otherwise and is kept between 1 and 200: a
            // request for 500 gets 200, and one for 0 gets 1.
            const std::size_t size =
                paged ? std::min<std::size_t>(
                            std::max<std::size_t>(wholeParam(req, "page_size", 50), 1), 200)
                      : 1000000000; // the export holds every match
            // Page numbers start at 1. The lower bound is needed because the numbers are unsigned,
            // and page 0 would make page - 1 wrap round to a huge offset.
            const std::size_t page =
                paged ? std::max<std::size_t>(wholeParam(req, "page", 1), 1) : 1;
            Records& records = req.clinic().records;
            return req.clinic().db.read([&](Conn& c) {
                // Page 3 with a size of 50 skips (3 - 1) * 50 = 100 records. For the export the
                // offset is 0.
                Activity a = staffActivity(c, records, p, user, type, size, (page - 1) * size);
                return std::make_tuple(std::move(a), page, size);
            });
        };
        r.get("/api/reports/staff-activity-records", admins, [activity](Request& req) {
            // The page and size sent back are the ones actually used, after the limits, which may
            // not be those asked for.
            auto [a, page, size] = activity(req, true);
            return Response(Json{
                {"records", a.records}, {"total", a.total}, {"page", page}, {"pageSize", size}});
        });
        r.get("/api/reports/staff-activity-records-export", admins, [activity](Request& req) {
            auto [a, page, size] = activity(req, false);
            std::vector<std::vector<std::string>> rows = {
                {"Staff", "Role", "Activity", "Patient", "Visit Code", "Date / Time"}};
            // Records without a known visit have no patientName or visitCode, and their cells stay
            // blank.
            for (const Json& rec : a.records)
                rows.push_back({text(rec, "staffName"), text(rec, "staffRole"),
                                text(rec, "activityType"), text(rec, "patientName"),
                                text(rec, "visitCode"), text(rec, "createdAt")});
            return csvReply(csvOf(rows), "staff-activity.csv");
        });
    }
};

#undef CLINICAL

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::ReportsModule)
