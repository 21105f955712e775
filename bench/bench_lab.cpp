// The laboratory queue with 50,000 orders stored and 1,500 of them at one site: the
// service's answer to the queue's request, the queue showing them, a search keystroke, and a
// keystroke in the result entry of an order with a 24-parameter panel and six more tests.
#include "api/desktop_api.h"
#include "json_decode.h"
#include "screens/diagnostics/lab_screen.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"

#include "figures.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}

void pump(const std::function<bool()>& done, int limitMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QDialog* shownDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int atSite = 1500;
    auto clinic = bench.service().context()->clinic();
    const Json sites = wait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/sites")));
    const std::string siteA = sites["data"][0]["id"];
    const Json other = wait(api.sendJson(QStringLiteral("POST"), QStringLiteral("/api/sites"), true,
                                         Json{{"name", "Annex"}, {"code", "ANX"}}));
    const std::string siteB = other["id"];
    std::vector<std::string> patients, visitsA, visitsB;
    clinic->db.write([&](svc::Tx& tx) {
        for (int i = 0; i < 2000; ++i) {
            char code[32], phone[32], last[32];
            std::snprintf(code, sizeof code, "PT-%06d", i + 1);
            std::snprintf(last, sizeof last, "Nakato-%d", i);
            std::snprintf(phone, sizeof phone, "0772%06d", 100000 + i);
            patients.push_back(clinic->records.create(tx, "patients",
                                                      {{"patientCode", code},
                                                       {"firstName", i % 2 ? "Amina" : "Brian"},
                                                       {"lastName", last},
                                                       {"sex", i % 2 ? "F" : "M"},
                                                       {"phone", phone}})["id"]);
        }
        for (int i = 0; i < 6000; ++i) {
            const bool a = i < 600;
            const std::string& pid = patients[i % patients.size()];
            char vcode[32];
            std::snprintf(vcode, sizeof vcode, "V%d", i);
            auto v = clinic->records.create(tx, "visits",
                                            {{"visitCode", vcode},
                                             {"patientId", pid},
                                             {"visitType", i % 5 ? "OPD" : "LAB_ONLY"},
                                             {"status", "LAB_REQUESTED"},
                                             {"siteId", a ? siteA : siteB}});
            (a ? visitsA : visitsB).push_back(v["id"]);
        }
    });
    const char* statuses[] = {"ORDERED", "SAMPLE_COLLECTED", "PROCESSING", "COMPLETED"};
    for (int start = 0; start < count; start += 5000) {
        clinic->db.write([&](svc::Tx& tx) {
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                const bool a = i < atSite;
                const std::string& vid =
                    a ? visitsA[i % visitsA.size()] : visitsB[i % visitsB.size()];
                auto v = clinic->records.get(tx, "visits", vid);
                clinic->records.create(tx, "lab-orders",
                                       {{"visitId", vid},
                                        {"patientId", (*v)["patientId"]},
                                        {"siteId", a ? siteA : siteB},
                                        {"testsJson", Json::array({{{"name", "Full Blood Count"}},
                                                                   {{"name", "Malaria RDT"}}})},
                                        {"testName", "Full Blood Count, Malaria RDT"},
                                        {"urgency", "ROUTINE"},
                                        {"status", statuses[i % 4]},
                                        {"orderedByName", "Dr Bench"},
                                        {"orderedByRole", "DOCTOR"},
                                        {"results", Json::array()}});
            }
        });
    }
    std::printf("seeded %d orders, %d at one site\n", count, atSite);

    const QString path = QStringLiteral("/api/lab-orders?site_id=") + QString::fromStdString(siteA);
    std::vector<double> service;
    std::size_t rows = 0;
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer t;
        t.start();
        const Json reply = wait(api.sendJson(QStringLiteral("GET"), path));
        service.push_back(t.nsecsElapsed() / 1e6);
        rows = reply["data"].size();
    }
    {
        std::vector<double> inner;
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer t;
            t.start();
            svc::ListQuery q;
            q.equals["siteId"] = siteA;
            auto found = clinic->records.list("lab-orders", q);
            inner.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("(the store's list alone: %.1f ms)\n", median(inner));
        const Json sample =
            wait(api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/lab-orders?site_id=") +
                                                         QString::fromStdString(siteA)));
        std::printf("(reply of %zu bytes)\n", sample.dump().size());
        // The client's decoding as sendJson does it, and with Json::parse as it did before.
        std::vector<double> parse, decode;
        const std::string text = sample.dump();
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer t;
            t.start();
            auto j = Json::parse(text);
            parse.push_back(t.nsecsElapsed() / 1e6);
            QElapsedTimer d;
            d.start();
            auto k = json_decode::parse(text);
            decode.push_back(d.nsecsElapsed() / 1e6);
        }
        std::printf("(decoding it alone: %.1f ms; with Json::parse %.1f ms)\n", median(decode),
                    median(parse));
    }
    std::printf("the site's orders (%zu) through DesktopApi: %.1f ms (median)\n", rows,
                median(service));

    std::vector<double> shown, keystroke;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        auto* screen = new LabScreen(api);
        screen->resize(1300, 900);
        screen->show();
        pump([&] { return screen->orders.size() == qsizetype(rows); });
        QCoreApplication::processEvents();
        shown.push_back(t.nsecsElapsed() / 1e6);
        for (const char* typed : {"a", "am", "ami", "amin", "amina", "nakato-1", ""}) {
            QElapsedTimer k;
            k.start();
            auto* field = screen->findChild<QLineEdit*>(QStringLiteral("labSearch"));
            field->setText(QString::fromLatin1(typed));
            Q_EMIT field->textEdited(field->text());
            QCoreApplication::processEvents();
            keystroke.push_back(k.nsecsElapsed() / 1e6);
        }
        delete screen;
    }
    std::printf("the queue showing them, from its start: %.0f ms (median)\n", median(shown));
    std::printf("a search keystroke re-filtering them: %.1f ms (median), %.1f ms (worst)\n",
                median(keystroke), *std::max_element(keystroke.begin(), keystroke.end()));

    // Result entry: a 24-parameter panel and six single tests.
    LabScreen screen(api);
    screen.show();
    pump([&] { return !screen.orders.isEmpty() && !screen.panels.isEmpty(); });
    Json params = Json::array();
    for (int j = 0; j < 24; ++j) {
        char name[16];
        std::snprintf(name, sizeof name, "P%d", j);
        params.push_back({{"name", name}, {"unit", "u"}, {"referenceRange", "4-11"}});
    }
    screen.panels = {{{"testName", "Big Panel"}, {"parameters", params}}};
    Json tests = Json::array({{{"name", "Big Panel"}}});
    for (const char* n : {"Hb", "Malaria RDT", "Glucose", "Urea", "Widal Test", "ESR"})
        tests.push_back({{"name", n}});
    const Json order = {{"id", "bench"},
                        {"status", "SAMPLE_COLLECTED"},
                        {"testsJson", tests},
                        {"results", Json::array()},
                        {"patient", {{"firstName", "A"}, {"lastName", "B"}}}};
    auto entering = screen._enterResults(order);
    pump([] { return shownDialog() != nullptr; });
    QDialog* d = shownDialog();
    std::vector<double> redraw;
    for (int i = 0; i < 30 && d; ++i) {
        auto* field = d->findChild<QLineEdit*>(QStringLiteral("param0_%1").arg(i % 24));
        if (!field)
            break;
        QElapsedTimer k;
        k.start();
        field->setText(QString::number(3 + i % 10));
        Q_EMIT field->textEdited(field->text());
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        redraw.push_back(k.nsecsElapsed() / 1e6);
    }
    std::printf("a keystroke in result entry (24-parameter panel and six tests): %.1f ms (median), "
                "%.1f ms (worst)\n",
                median(redraw),
                redraw.empty() ? 0.0 : *std::max_element(redraw.begin(), redraw.end()));
    if (d)
        d->reject();
    pump([] { return shownDialog() == nullptr; }, 2000);
    return 0;
}
