// The visit queue with 200,000 visits stored and 500 of them today at one site: the
// service's answer to the queue's request, the page showing its 500 cards, a search
// keystroke, and the Summary of a visit whose patient has 200 earlier visits.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/visits/visit_workspace.h"
#include "screens/visits/visits_screen.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Waits for one request to finish before the next statement, so the timers below measure whole
// exchanges.
template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

// median() reorders ms, so read the times in round order before calling it. For an even count it
// returns the upper middle value, and for no times 0.
struct Figures {
    std::vector<double> ms;
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Processes events until done() holds or the limit is reached, in passes of at most 5 ms so that
// the condition is tested often. A timeout is not reported to the caller.
void pump(const std::function<bool()>& done, int limitMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char** argv) {
    // Read when QApplication is constructed, so it has to be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;

    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    // These are the last 500 indexes of the seeding loop, and also the row count awaited on the
    // queue page.
    const int today = 500;
    QElapsedTimer clock;
    clock.start();
    auto clinic = service.context()->clinic();
    const Json sites = wait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/sites")));
    const std::string siteA = sites["data"][0]["id"];
    // A second site, so that the queue's request has visits to leave out by site as well as by
    // date.
    const Json other = wait(api.sendJson(QStringLiteral("POST"), QStringLiteral("/api/sites"), true,
                                         Json{{"name", "Annex"}, {"code", "ANX"}}));
    const std::string siteB = other["id"];
    std::vector<std::string> patients;
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 0; i < 2000; ++i) {
            char code[32], last[32], phone[32];
            std::snprintf(code, sizeof code, "PT-%06d", i + 1);
            std::snprintf(last, sizeof last, "Nakato-%d", i);
            std::snprintf(phone, sizeof phone, "0772%06d", 100000 + i);
            svc::Json p = clinic->records.create(tx, "patients",
                                                 {{"patientCode", code},
                                                  {"firstName", i % 2 ? "Amina" : "Brian"},
                                                  {"lastName", last},
                                                  {"sex", i % 2 ? "F" : "M"},
                                                  {"phone", phone}});
            patients.push_back(p["id"]);
        }
    });
    const QDate now = QDate::currentDate();
    const int batch = 5000;
    for (int start = 0; start < count; start += batch) {
        clinic->db.write([&](svc::Tx& tx) {
            for (int i = start; i < std::min(count, start + batch); ++i) {
                // With 200,000 visits this holds from i = 199,500 on. The first 200, which belong
                // to patient 0, are then all earlier ones; that needs a count of at least 700.
                const bool isToday = i >= count - today;
                // Patient 0 has 200 earlier visits; the others share the rest.
                const std::string& pid =
                    i < 200 ? patients[0] : patients[1 + i % (patients.size() - 1)];
                // For i of 200 and above, the index 1 + i % 1999 runs from 1 to 1999. Patient 0
                // therefore gets no more than the first 200 visits.
                char vcode[32];
                std::snprintf(vcode, sizeof vcode, "V%d", i);
                // Today's visits all go to siteA, which the queue asks for. Earlier ones
                // alternate, odd i at siteA and even i at siteB, so siteA also holds many visits
                // that only the date rules out.
                svc::Json doc = {
                    {"visitCode", vcode},      {"patientId", pid},
                    {"visitType", "OPD"},      {"status", i % 3 ? "REGISTERED" : "IN_CONSULT"},
                    {"hasTriage", i % 2 == 0}, {"siteId", isToday || i % 2 ? siteA : siteB}};
                // Earlier visits fall 1 to 400 days back and never on today: i = 0 is yesterday
                // and i = 401 is two days ago. Patient 0's 200 visits each get a day of their own.
                // Today's visits carry no visitDate, and the queue's request counts on their being
                // found under the current date.
                if (!isToday)
                    doc["visitDate"] =
                        now.addDays(-1 - (i % 400)).toString(Qt::ISODate).toStdString();
                clinic->records.create(tx, "visits", doc);
            }
        });
    }
    std::printf("seeded %d visits (%d today at one site) in %.1f s\n", count, today,
                clock.elapsed() / 1000.0);

    // Both the compressed and the uncompressed series use this same address, so their figures can
    // be compared.
    const QString query = QStringLiteral("/api/visits?site_id=") + QString::fromStdString(siteA) +
                          QStringLiteral("&date=") + now.toString(Qt::ISODate);
    Figures request;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        const Json reply = wait(api.sendJson(QStringLiteral("GET"), query));
        request.ms.push_back(t.nsecsElapsed() / 1e6);
        // Printed once, as a check that the request finds the 500 visits seeded for today.
        if (i == 0)
            std::printf("  the queue's request: %zu visits\n", reply["data"].size());
    }
    // The same request with the reply sent uncompressed, to tell the service's work from the
    // transport's compression of the reply.
    ApiExtras::headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
    Figures plain;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        wait(api.sendJson(QStringLiteral("GET"), query));
        plain.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    // Put back before the pages open, so that they load with the usual headers.
    ApiExtras::headers.clear();
    std::printf("queue request, reply uncompressed: median %.1f ms, worst %.1f ms\n",
                plain.median(), plain.worst());
    std::printf("queue request: median %.1f ms, worst %.1f ms\n", request.median(),
                request.worst());

    Figures page, cards, keystroke;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        // The clock runs from before construction until the list holds its rows and one more pass
        // has let them paint.
        t.start();
        VisitsScreen screen(api, QStringLiteral("RECEPTION"));
        screen.resize(1280, 800);
        screen.show();
        pump([&] {
            auto* list = screen.findChild<ListView*>(QStringLiteral("queueList"));
            return !screen.loading && list && list->recordModel()->rowCount() >= today;
        });
        QCoreApplication::processEvents();
        page.ms.push_back(t.nsecsElapsed() / 1e6);
        QElapsedTimer r;
        r.start();
        // Called directly on the visits already held, so this figure leaves out the wait for the
        // service.
        screen.rebuild();
        QCoreApplication::processEvents();
        cards.ms.push_back(r.nsecsElapsed() / 1e6);
        auto* search = screen.findChild<QLineEdit*>(QStringLiteral("queueSearch"));
        // Each text replaces the whole field, as if typed up to that point. Four texts in five
        // rounds give 20 times.
        for (const char* text : {"n", "na", "nak", "nakato-1"}) {
            QElapsedTimer k;
            k.start();
            search->setText(QString::fromLatin1(text));
            // setText() emits textChanged but not textEdited, which Qt keeps for the user's own
            // edits. It is emitted by hand so that code listening for typing runs.
            Q_EMIT search->textEdited(search->text());
            QCoreApplication::processEvents();
            keystroke.ms.push_back(k.nsecsElapsed() / 1e6);
        }
    }
    std::printf("queue page, %d cards shown: median %.1f ms, worst %.1f ms\n", today, page.median(),
                page.worst());
    std::printf("the %d cards built and drawn again from loaded visits: median %.1f ms\n", today,
                cards.median());
    std::printf("search keystroke redrawn: median %.1f ms, worst %.1f ms\n", keystroke.median(),
                keystroke.worst());

    // A visit of the patient with 200 earlier visits.
    const Json mine = wait(api.sendJson(QStringLiteral("POST"), QStringLiteral("/api/visits"), true,
                                        Json{{"patientId", patients[0]}, {"siteId", siteA}}));
    // The visit just created is opened anew in each of the five rounds.
    Figures summary;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        VisitWorkspace ws(api, QString::fromStdString(mine["id"]), QStringLiteral("DOCTOR"), [] {});
        ws.resize(1280, 800);
        ws.show();
        // The Summary counts as shown once loading has ended and its tab exists; the earlier
        // visits are not waited for here.
        pump([&] { return !ws.loading && ws.findChild<QWidget*>(QStringLiteral("summaryTab")); });
        QCoreApplication::processEvents();
        summary.ms.push_back(t.nsecsElapsed() / 1e6);
        // Comes after the time was taken, so loading the history is not part of the figure. It
        // lets that load finish before the workspace is destroyed and the next round starts.
        pump([&] { return ws.history.size() >= 200; });
    }
    std::printf("visit Summary shown (patient with 200 earlier visits): median %.1f ms, worst "
                "%.1f ms\n",
                summary.median(), summary.worst());
    // The screens and workspaces were local to their loops, so they have been destroyed by now.
    service.stop();
    return 0;
}
