// The report screen's two reports over calendar dates: the theatre report (from the theatre
// bookings) and the HIV/ART cohort summary (from the HIV enrolments). Both only read what the
// theatre and HIV modules keep; both periods include their first and last day.
#include "core/module.h"
#include "core/numbers.h"
#include "core/request.h"
#include "modules/reports/report_site.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace svc {
namespace {

// A missing parameter is read as blank text, and whatever isDate refuses ends in a 400 whose
// message names the date through what. The callers can therefore compare the result as text
// without checking it again.
std::string dayParam(const Request& req, const char* key, const char* what) {
    const std::string d = trim(req.queryValue(key).value_or(""));
    if (!isDate(d))
        throw HttpError::badRequest(std::string("Write the ") + what + " as YYYY-MM-DD.",
                                    "INVALID_DATE");
    return d;
}

// The site and the two calendar days of one report. Both days have passed dayParam, so plain text
// order is date order, which the reports below rely on when they compare days and months as
// strings.
struct Days {
    std::string site, from, to;
};

// The braces evaluate from left to right, so a problem with the site is reported before one with
// the start date, and that before one with the end date. The query keys are parameters because the
// two routes name their dates differently. A period of one day, with both dates equal, is
// accepted.
Days daysOf(const Request& req, const char* fromKey, const char* toKey) {
    Days d{reports::siteAsked(req), dayParam(req, fromKey, "start date"),
           dayParam(req, toKey, "end date")};
    if (d.to < d.from)
        throw HttpError::badRequest("The period ends before it starts.", "INVALID_DATE");
    return d;
}

// ---- Theatre ----

struct Tally {
    // Counts for one group of bookings. A status other than COMPLETED or CANCELLED adds to total
    // alone, so the two parts may come to less than the total.
    long long total = 0, completed = 0, cancelled = 0;
    void add(const std::string& status) {
        ++total;
        completed += status == "COMPLETED";
        cancelled += status == "CANCELLED";
    }
};

// Largest first; a tie by name.
template <class F> Json byTotal(const std::map<std::string, Tally>& m, F row) {
    // The map hands over its names in order and stable_sort leaves equal totals as they stand,
    // which is what settles a tie by name: A 2, B 5, C 2 comes out as B, A, C. A plain sort would
    // lose that promise.
    std::vector<std::pair<std::string, Tally>> v(m.begin(), m.end());
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
    Json out = Json::array();
    for (const auto& [k, t] : v)
        out.push_back(row(k, t));
    return out;
}

// The month eleven months before the month of a date: the trend's first month.
std::string trendStart(const std::string& day) {
    // For 2025-03-31 the month becomes 3 - 11 = -8, so 12 is added and the year drops by one,
    // giving 2024-04; for 2025-12-01 it is 1 and the year stays. The zero in front of a month
    // below ten is needed because months are compared as text.
    int y = static_cast<int>(wholeFromText(day.substr(0, 4)).value_or(0));
    int m = static_cast<int>(wholeFromText(day.substr(5, 2)).value_or(0)) - 11;
    if (m < 1) {
        m += 12;
        --y;
    }
    std::string out = std::to_string(y) + "-";
    return out + (m < 10 ? "0" : "") + std::to_string(m);
}

// One pass over the site's bookings feeds two separate windows: the twelve months of the trend,
// which end with the month of d.to, and the period itself. The lists and the summary are then
// built from the period's bookings only.
Json theatreReport(Conn& c, Records& records, const Days& d) {
    std::vector<Json> inPeriod;
    std::map<std::string, Tally> months;
    const std::string firstMonth = trendStart(d.to), lastMonth = d.to.substr(0, 7);
    if (records.has("theatre-bookings"))
        for (auto& b : listWhere(c, records, "theatre-bookings", "siteId", d.site)) {
            // Bookings are placed by the local day of scheduled_for. One that yields no day
            // belongs to neither window and is left out of all figures.
            const std::string day = localDayOf(text(b, "scheduled_for"));
            if (day.empty())
                continue;
            const std::string month = day.substr(0, 7);
            // The trend takes whole months and ignores d.from. With d.to at 2025-03-10, a booking
            // of 2025-03-25 still counts in the trend's last month although it lies outside the
            // period.
            if (month >= firstMonth && month <= lastMonth)
                months[month].add(text(b, "status"));
            // This has to stay the last use of b in the loop, since the move empties it and the
            // trend above still reads its status.
            if (day >= d.from && day <= d.to)
                inPeriod.push_back(std::move(b));
        }
    // Newest first, so that the first fifty met in the loop below are the latest ones of the
    // period.
    std::stable_sort(inPeriod.begin(), inPeriod.end(), [](const Json& a, const Json& b) {
        return text(a, "scheduled_for") > text(b, "scheduled_for");
    });
    Tally all;
    long long booked = 0, running = 0;
    std::map<std::string, Tally> procedures, surgeons;
    Json recent = Json::array();
    for (const Json& b : inPeriod) {
        const std::string status = text(b, "status");
        all.add(status);
        booked += status == "BOOKED";
        running += status == "IN_PROGRESS";
        procedures[text(b, "procedure_name")].add(status);
        surgeons[text(b, "surgeon_name")].add(status);
        // Only the list is cut at fifty. The tallies go on counting, and recentTotal gives the
        // number of bookings the list was taken from.
        if (recent.size() < 50)
            recent.push_back({{"scheduled_for", b.value("scheduled_for", Json())},
                              {"patient_name", b.value("patient_name", Json(""))},
                              {"patient_code", b.value("patient_code", Json(""))},
                              {"procedure_name", b.value("procedure_name", Json(""))},
                              {"theatre_name", b.value("theatre_name", Json())},
                              {"surgeon_name", b.value("surgeon_name", Json())},
                              {"status", status}});
    }
    // The map gives the months in ascending order. A month without bookings has no entry, so the
    // trend can hold fewer than twelve.
    Json byMonth = Json::array();
    for (const auto& [m, t] : months)
        byMonth.push_back({{"month", m}, {"total", t.total}, {"completed", t.completed}});
    return {{"summary",
             {{"total", all.total},
              {"completed", all.completed},
              {"cancelled", all.cancelled},
              {"booked", booked},
              {"in_progress", running}}},
            {"topProcedures", byTotal(procedures,
                                      [](const std::string& k, const Tally& t) {
                                          return Json{{"procedure_name", k},
                                                      {"total", t.total},
                                                      {"completed", t.completed},
                                                      {"cancelled", t.cancelled}};
                                      })},
            {"bySurgeon", byTotal(surgeons,
                                  [](const std::string& k, const Tally& t) {
                                      // Bookings without a surgeon's name share one group under
                                      // the blank key, which goes out as null rather than as an
                                      // empty name.
                                      return Json{{"surgeon_name", k.empty() ? Json() : Json(k)},
                                                  {"total", t.total},
                                                  {"completed", t.completed}};
                                  })},
            {"byMonth", byMonth},
            {"recent", recent},
            {"recentTotal", inPeriod.size()}};
}

// ---- HIV/ART cohort ----

// The newest entry of a list (by its date key) on or before the day; none otherwise.
std::optional<Json> latestBy(const Json& e, const char* list, const char* key,
                             const std::string& day) {
    // The day of an entry is compared in local time, but entries are ranked by their stored text.
    // With >=, the later of two entries in the list wins when their dates are equal.
    std::optional<Json> best;
    for (const Json& x : objects(e, list)) {
        const std::string at = text(x, key);
        if (at.empty() || localDayOf(at) > day)
            continue;
        if (!best || at >= text(*best, key))
            best = x;
    }
    return best;
}

// The regimen running on the day: started by then and not ended before it.
std::optional<Json> regimenOn(const Json& e, const std::string& day) {
    // A regimen without a startDate is never taken, and one without an endDate is treated as still
    // open. If several run at once, the latest start wins, and for equal starts the one further
    // down the list.
    std::optional<Json> running;
    for (const Json& r : objects(e, "regimens")) {
        const std::string start = text(r, "startDate"), end = text(r, "endDate");
        if (start.empty() || start > day || (!end.empty() && end <= day))
            continue;
        if (!running || start >= text(*running, "startDate"))
            running = r;
    }
    return running;
}

// Two layers of figures. Enrolment, tuberculosis, PMTCT and status counts cover all who were
// enrolled by the end of the period; regimens, viral load and CD4 cover only those among them
// whose status is ACTIVE, each judged by what was known on d.to.
Json hivCohort(Conn& c, Records& records, const Days& d) {
    long long ever = 0, active = 0, fresh = 0, ltfu = 0, dead = 0, out = 0, tb = 0, pmtct = 0;
    long long lines[3] = {0, 0, 0}, withVl = 0, suppressed = 0, lowCd4 = 0;
    std::map<std::pair<std::string, std::string>, long long> regimens;
    std::vector<std::pair<std::string, std::string>> order;
    if (records.has("hiv-enrollments"))
        for (const Json& e : listWhere(c, records, "hiv-enrollments", "siteId", d.site)) {
            const std::string since = text(e, "enrollmentDate");
            if (since.empty() || since > d.to)
                continue; // enrolled after the period
            ++ever;
            // The check above has already ruled out dates after d.to, so the lower bound alone is
            // enough here.
            fresh += since >= d.from;
            // Only a JSON true counts. A missing key, a null or the text "true" does not.
            tb += e.value("tbCoinfection", Json(false)) == Json(true);
            // Either sign of the link is enough, and an enrolment with both still adds one.
            pmtct += !isBlank(e, "ancEnrollmentId") || text(e, "entryPoint") == "PMTCT";
            const std::string status = text(e, "status");
            ltfu += status == "LTFU";
            dead += status == "DEAD";
            out += status == "TRANSFERRED_OUT";
            if (status != "ACTIVE")
                continue;
            ++active;
            if (auto r = regimenOn(e, d.to)) {
                // A regimenLine other than these three adds to none of the line counts but still
                // appears in the breakdown under its own words.
                const std::string line = text(*r, "regimenLine");
                lines[0] += line == "FIRST";
                lines[1] += line == "SECOND";
                lines[2] += line == "THIRD";
                // Name and line together form the key, so one regimen used on two lines gives two
                // rows. The order vector remembers which key came first, and that decides ties in
                // the sort below.
                const auto key = std::pair{text(*r, "regimenName"), line};
                if (!regimens.count(key))
                    order.push_back(key);
                ++regimens[key];
            }
            if (auto vl = latestBy(e, "vl", "testDate", d.to)) {
                ++withVl;
                const auto copies = amountOf(vl->value("vlCopies", Json()));
                // The newest result counts as suppressed if it is marked undetectable or has fewer
                // than 1000 copies; exactly 1000 does not. A result with neither still stays in
                // withVl and so lowers the rate.
                suppressed += vl->value("undetectable", Json(false)) == Json(true) ||
                              (copies && *copies < 1000);
            }
            if (auto cd4 = latestBy(e, "cd4", "testDate", d.to)) {
                // Only the newest count matters, so an earlier low one is ignored. A count of 200
                // is not below the limit, and an unreadable one is not counted.
                const auto n = amountOf(cd4->value("cd4Count", Json()));
                lowCd4 += n && *n < 200;
            }
        }
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto& a, const auto& b) { return regimens[a] > regimens[b]; });
    Json breakdown = Json::array();
    for (const auto& key : order)
        breakdown.push_back(
            {{"regimenName", key.first}, {"regimenLine", key.second}, {"count", regimens[key]}});
    // The rate is a whole percentage of those with a result, not of all active patients: 7
    // suppressed of 9 gives 77.8 and so 78. With no results it is null, which keeps "not known"
    // apart from 0.
    return {
        {"totalEverEnrolled", ever},
        {"currentlyActive", active},
        {"newThisQuarter", fresh},
        {"lostToFollowUp", ltfu},
        {"dead", dead},
        {"transferredOut", out},
        {"tbCoinfected", tb},
        {"pmtctLinked", pmtct},
        {"onFirstLine", lines[0]},
        {"onSecondLine", lines[1]},
        {"onThirdLine", lines[2]},
        {"vlSuppressed", suppressed},
        {"vlSuppressionRate",
         withVl ? Json(std::llround(suppressed * 100.0 / static_cast<double>(withVl))) : Json()},
        {"cd4Below200", lowCd4},
        {"regimenBreakdown", breakdown}};
}

class DatedReportsModule : public Module {
public:
    std::string name() const override { return "dated-reports"; }

    void routes(Router& r, ServiceContext&) override {
        const std::vector<std::string> admins = {"SITE_ADMIN",          "ORG_ADMIN",
                                                 "INSTITUTIONAL_OWNER", "PLATFORM_SUPER_ADMIN",
                                                 "MEDICAL_DIRECTOR",    "PLATFORM_SUPPORT_ADMIN"};
        std::vector<std::string> theatre = admins;
        theatre.insert(theatre.end(),
                       {"THEATRE_ASSISTANT", "PLASTICS_ASSISTANT", "ANAESTHESIOLOGIST", "DOCTOR"});
        // The dates are checked before the database is opened for reading, so a bad request costs
        // no query.
        r.get("/api/theatre/report", RouteAccess::onlyRoles(theatre), [](Request& req) {
            const Days d = daysOf(req, "from", "to");
            Records& records = req.clinic().records;
            return Response(
                req.clinic().db.read([&](Conn& c) { return theatreReport(c, records, d); }));
        });
        // The administrators without the medical director, and the clinicians of HIV care.
        const std::vector<std::string> hiv = {"SITE_ADMIN",
                                              "ORG_ADMIN",
                                              "INSTITUTIONAL_OWNER",
                                              "PLATFORM_SUPER_ADMIN",
                                              "PLATFORM_SUPPORT_ADMIN",
                                              "DOCTOR",
                                              "NURSE_MANAGER",
                                              "CONSULTANT",
                                              "CLINICAL_OFFICER",
                                              "MEDICAL_OFFICER"};
        r.get("/api/hiv/cohort-summary", RouteAccess::onlyRoles(hiv), [](Request& req) {
            const Days d = daysOf(req, "quarter_start", "quarter_end");
            Records& records = req.clinic().records;
            return Response(
                req.clinic().db.read([&](Conn& c) { return hivCohort(c, records, d); }));
        });
    }
};

} // namespace
} // namespace svc

VELMORA_SERVICE_MODULE(svc::DatedReportsModule)
