// Patient search with 100,000 patients in the substitute service: the service's answer to a
// search by name and by number, and the patients screen showing its first 50 rows.
#include "api/desktop_api.h"
#include "screens/patients/patients_screen.h"
#include "theme.h"

#include "bench_clinic.h"
#include "bench_engine.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/service.h"
#include "modules/patients/patients_common.h"

#include "figures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// Blocks until the task is done, for at most ten minutes (600,000 ms). The task is moved on
// because a QCoro task can't be copied.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

// Twenty first names and twenty surnames: the first name changes with each patient and the surname
// after every twenty, so a pair comes round again after 400. Patients 0 to 19 take Nakato, 20 to
// 39 Okello, and 400 is Amina Nakato again. The 20s in the seeding loop are these lengths and must
// change with them.
const char* kFirst[] = {"Amina", "Brian", "Carol", "David", "Esther", "Fred",  "Grace",
                        "Henry", "Irene", "John",  "Kevin", "Lydia",  "Moses", "Naomi",
                        "Oscar", "Peace", "Quinn", "Ruth",  "Simon",  "Teddy"};
const char* kLast[] = {"Nakato",  "Okello",     "Achieng",    "Mugisha", "Wanjiru",
                       "Kato",    "Namubiru",   "Ouma",       "Apio",    "Ssempa",
                       "Atim",    "Byaruhanga", "Kyomuhendo", "Lubega",  "Mutesi",
                       "Nsubuga", "Odongo",     "Tumusiime",  "Wasswa",  "Zawadi"};

} // namespace

int main(int argc, char** argv) {
    // Must be set before the QApplication is built, since its constructor picks the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchEngine engine(argc, argv); // --engine sqlite|postgres
    QApplication app(argc, argv);
    if (!engine.start())
        return 1;
    Theme::apply(app); // the style sheet the program runs with
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;

    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QElapsedTimer clock;
    clock.start();
    auto clinic = service.context()->clinic();
    const int batch = 5000;
    // Each turn is one write transaction of up to 5,000 patients, 20 of them for the default
    // count. The inner std::min cuts the last one short: 12,000 patients go in as 5,000, 5,000 and
    // 2,000.
    for (int start = 0; start < count; start += batch) {
        clinic->db.write([&](svc::Tx& tx) {
            for (int i = start; i < std::min(count, start + batch); ++i) {
                char code[32], last[64], phone[32], email[48];
                // The code counts from 1 and the phone below from 0, so PT-054321 is patient i =
                // 54320, whose phone is 0710054320. The phone 0710054321 searched for further down
                // belongs to the next patient, PT-054322.
                std::snprintf(code, sizeof code, "PT-%06d", i + 1);
                // Every seventh patient has the bare surname and the others a suffix from 0 to 96,
                // which makes the surnames many but still alike at the start. For i = 120: 120 /
                // 20 = 6 gives Namubiru and 120 % 97 = 23, so "Namubiru-23"; i = 7 is plain
                // "Nakato".
                if (i % 7 == 0)
                    std::snprintf(last, sizeof last, "%s", kLast[(i / 20) % 20]);
                else
                    std::snprintf(last, sizeof last, "%s-%d", kLast[(i / 20) % 20], i % 97);
                // With the default count the phones run from 0710000000 to 0710099999, so all the
                // seeded patients share the start "0710" and a search for it is the broad case.
                std::snprintf(phone, sizeof phone, "07%08d", 10000000 + i);
                std::snprintf(email, sizeof email, "p%d@x.test", i);
                // Even i are F and every third has an email address, so the two together hold for
                // every sixth patient, 16,667 of 100,000.
                svc::Json doc = {{"patientCode", code}, {"firstName", kFirst[i % 20]},
                                 {"lastName", last},    {"sex", i % 2 ? "M" : "F"},
                                 {"phone", phone},      {"email", i % 3 ? "" : email}};
                clinic->records.create(tx, "patients", doc);
            }
        });
    }
    std::printf("%s: seeded %d patients in %.1f s\n", engine.name(), count,
                clock.elapsed() / 1000.0);

    // Times one GET over HTTP, round by round, and keeps every round, the first included. The
    // first reply also prints its total, with a "+" when the service says it stopped counting at a
    // cap. That printing comes after the clock is read, so it isn't measured.
    auto time = [&](const QString& path, int rounds) {
        Figures f;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            Json reply = wait(api.sendJson(QStringLiteral("GET"), path));
            f.ms.push_back(t.nsecsElapsed() / 1e6);
            if (i == 0)
                std::printf("  %-56s total %lld%s\n", path.toUtf8().constData(),
                            reply.value("total", 0LL),
                            reply.value("totalCapped", false) ? "+" : "");
        }
        return f;
    };
    // The store alone (no HTTP), and its plan.
    auto store = [&](const std::map<std::string, std::string>& query, int rounds) {
        Figures f;
        // The query is built once, outside the timed loop, so the figure is the list call alone.
        const svc::ListQuery q =
            svc::ListQuery::fromQuery(clinic->records.collection("patients"), query);
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            clinic->records.list("patients", q);
            f.ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("    in the store: median %.1f ms; plan:\n", f.median());
        std::string plan = clinic->records.explain("patients", q);
        // Prints the plan indented, line by line. A line is printed only when its newline is
        // found, so the loop relies on the plan ending in one.
        for (std::size_t at = 0, end; (end = plan.find('\n', at)) != std::string::npos;
             at = end + 1)
            std::printf("      %s\n", plan.substr(at, end - at).c_str());
    };
    // Each search is written twice, encoded as a URL for the HTTP run and decoded as a map for the
    // store run ("Grace%20Ouma" and "Grace Ouma"). The two must be kept the same, or the two
    // medians compare different searches.
    const QList<QPair<QString, std::map<std::string, std::string>>> searches = {
        {QStringLiteral("/api/patients?limit=50"), {{"limit", "50"}}},
        {QStringLiteral("/api/patients?limit=50&q=nakato"), {{"limit", "50"}, {"q", "nakato"}}},
        {QStringLiteral("/api/patients?limit=50&q=Grace%20Ouma"),
         {{"limit", "50"}, {"q", "Grace Ouma"}}},
        {QStringLiteral("/api/patients?limit=50&q=PT-054321"),
         {{"limit", "50"}, {"q", "PT-054321"}}},
        {QStringLiteral("/api/patients?limit=50&q=0710054321"),
         {{"limit", "50"}, {"q", "0710054321"}}},
        {QStringLiteral("/api/patients?limit=50&q=054321"), {{"limit", "50"}, {"q", "054321"}}},
        {QStringLiteral("/api/patients?limit=50&q=0710"), {{"limit", "50"}, {"q", "0710"}}},
        {QStringLiteral("/api/patients?limit=50&q=ka"), {{"limit", "50"}, {"q", "ka"}}},
        {QStringLiteral("/api/patients?limit=50&q=k"), {{"limit", "50"}, {"q", "k"}}},
        {QStringLiteral("/api/patients?limit=50&q=nakato&gender=F&hasEmail=yes"),
         {{"limit", "50"}, {"q", "nakato"}, {"gender", "F"}, {"hasEmail", "yes"}}},
        {QStringLiteral("/api/patients?limit=50&gender=F&hasEmail=yes"),
         {{"limit", "50"}, {"gender", "F"}, {"hasEmail", "yes"}}}};
    for (const auto& [path, query] : searches) {
        Figures f = time(path, 20);
        std::printf("    median %.1f ms, worst %.1f ms\n", f.median(), f.worst());
        store(query, 20);
    }

    // The first page's patients with two visits and two bills each (one of a visit, one
    // outside): the page over HTTP, and its figures read patient by patient (two statements
    // each) against the whole page's at once (two statements).
    {
        // Read before the visits and bills are written, and used for both the seeding and the
        // comparison below, so both ways work on the same 50 records.
        std::vector<Json> page =
            clinic->records.list("patients", svc::ListQuery{.limit = 50}).items;
        clinic->db.write([&](svc::Tx& tx) {
            for (const auto& p : page) {
                // Declared outside the loop so that the second visit is still at hand afterwards:
                // the bill of a visit goes to that one.
                Json visit;
                for (int k = 0; k < 2; ++k)
                    visit = clinic->records.create(tx, "visits",
                                                   {{"patientId", p["id"]}, {"visitType", "OPD"}});
                // The empty Json is a null visitId, which makes the second bill the one outside
                // any visit.
                for (const Json& visitId : {visit["id"], Json()})
                    clinic->records.create(tx, "invoices",
                                           {{"patientId", p["id"]},
                                            {"visitId", visitId},
                                            {"status", "ISSUED"},
                                            {"items",
                                             {{{"id", svc::crypto::uuid()},
                                               {"description", "Consultation"},
                                               {"amount", 5000}}}},
                                            {"total", 5000},
                                            {"balance", 2500}});
            }
        });
        // The same request as the first search above, so the two medians show what the visits and
        // bills add.
        Figures f = time(QStringLiteral("/api/patients?limit=50"), 20);
        std::printf("    with visits and bills: median %.1f ms, worst %.1f ms\n", f.median(),
                    f.worst());
        Figures single, whole;
        // Both ways run in every round, one after the other, so a slow spell of the machine
        // touches both. Each has a single db.read around it, which leaves the statements inside as
        // the difference.
        for (int i = 0; i < 20; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            clinic->db.read([&](svc::Conn& c) {
                for (const auto& p : page)
                    svc::pat::patientReply(c, clinic->records, p);
                return 0;
            });
            single.ms.push_back(msSince(t0));
            t0 = std::chrono::steady_clock::now();
            clinic->db.read(
                [&](svc::Conn& c) { return svc::pat::patientsReply(c, clinic->records, page); });
            whole.ms.push_back(msSince(t0));
        }
        std::printf("    the page's figures: one patient at a time %.1f ms, the page at once %.1f "
                    "ms (medians)\n",
                    single.median(), whole.median());
    }

    // A registration over HTTP: the record, its filters and its search pieces written.
    Figures registrations;
    // Comes after the searches, so their totals don't include these twenty. The phones run from
    // 0799000100 to 0799000119, clear of the seeded 0710 numbers.
    for (int i = 0; i < 20; ++i) {
        const Json body = {{"firstName", "Bench"},
                           {"lastName", "Registrant"},
                           {"sex", "F"},
                           {"phone", "0799000" + std::to_string(100 + i)}};
        QElapsedTimer t;
        t.start();
        wait(api.sendJson(QStringLiteral("POST"), QStringLiteral("/api/patients"), true, body));
        registrations.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("registering a patient: median %.1f ms, worst %.1f ms\n", registrations.median(),
                registrations.worst());

    Figures screenTimes;
    const int screenRounds = argc > 2 ? std::atoi(argv[2]) : 10;
    // A new screen is built each round with the clock already running, so the figure covers
    // construction, the request and the rows' arrival.
    for (int i = 0; i < screenRounds; ++i) {
        QElapsedTimer t;
        t.start();
        PatientsScreen screen(api, QStringLiteral("RECEPTION"));
        screen.resize(1200, 800);
        screen.show();
        // The reply reaches the screen through the event loop, so events have to be processed
        // while waiting. Below 50 patients the condition is never met and the round ends at the 10
        // s limit, which is then counted as its time.
        while (screen._patients.size() < 50 && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // One more pass handles what the arriving rows have queued, such as repaints, before the
        // clock is read.
        QCoreApplication::processEvents();
        screenTimes.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("patients screen, first 50 shown: median %.1f ms, worst %.1f ms\n",
                screenTimes.median(), screenTimes.worst());
    service.stop();
    return 0;
}
