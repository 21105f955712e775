// The inpatient page with a large hospital in the substitute service: 60 wards of 25 beds,
// 1,200 current and 20,000 past admissions, 20,000 catalogue items, and one admission with
// 1,000 medication entries and 3,000 imported history items.
#include "api/desktop_api.h"
#include "screens/inpatient/inpatient_screen.h"

#include "bench_clinic.h"
#include "core/module.h"
#include "core/service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroTask>

#include "sync_wait.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

template <typename T> T wait(QCoro::Task<T> task) {
    return syncWait(std::move(task), 600000);
}
QCoro::Task<bool> done(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}
void wait(QCoro::Task<> task) {
    syncWait(done(std::move(task)), 600000);
}

struct Figures {
    std::vector<double> ms;
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

Figures timed(int runs, const std::function<void()>& fn) {
    Figures f;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        f.ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return f;
}

// Text and number joined (GCC warns wrongly on the plain concatenation).
std::string num(const std::string& prefix, int n) {
    return QString::fromStdString(prefix).append(QString::number(n)).toStdString();
}

void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchClinic bench;
    if (!bench.start())
        return 1;
    svc::Service& service = bench.service();
    DesktopApi& api = *bench.api;
    auto clinic = service.context()->clinic();
    const std::string site = wait(api.listSites())["data"][0]["id"].get<std::string>();
    const QString siteQ = QString::fromStdString(site);

    // 60 wards of 25 beds; 20 beds of each ward occupied by a current admission.
    std::string busyId, busyVisit;
    clinic->db.write([&](svc::Tx& tx) {
        auto& rec = clinic->records;
        int current = 0;
        for (int w = 0; w < 60; ++w) {
            const svc::Json ward = rec.create(tx, "wards",
                                              {{"name", num("Ward ", w + 1)},
                                               {"wardType", "GENERAL"},
                                               {"dailyRate", 50000},
                                               {"siteId", site}});
            for (int b = 0; b < 25; ++b) {
                svc::Json bed = rec.create(tx, "beds",
                                           {{"wardId", ward["id"]},
                                            {"bedNumber", num("B", b + 1)},
                                            {"status", b < 20 ? "OCCUPIED" : "AVAILABLE"},
                                            {"siteId", site}});
                if (b < 20) {
                    const svc::Json a =
                        rec.create(tx, "admissions",
                                   {{"status", "ADMITTED"},
                                    {"patientId", num("p-current-", current)},
                                    {"patientName", num("Current Patient ", current)},
                                    {"patientCode", num("C", current)},
                                    {"visitId", num("v-current-", current)},
                                    {"wardId", ward["id"]},
                                    {"wardName", ward["name"]},
                                    {"bedId", bed["id"]},
                                    {"bedNumber", bed["bedNumber"]},
                                    {"admissionDate", "2026-12-01T08:00:00.000Z"},
                                    {"diagnosis", "Malaria"},
                                    {"dailyRate", 50000},
                                    {"siteId", site}});
                    if (current == 0) {
                        busyId = a["id"].get<std::string>();
                        busyVisit = a["visitId"].get<std::string>();
                    }
                    ++current;
                }
            }
            // One accepted referral per ward, for the transfers tab.
            rec.create(tx, "network-referrals",
                       {{"reference", num("NR-", w)},
                        {"status", "ACCEPTED"},
                        {"urgency", "ROUTINE"},
                        {"accessValid", true},
                        {"patientName", num("Referred ", w)},
                        {"siteId", site}});
        }
        static const char* names[] = {"Okello", "Namubiru", "Kato", "Achieng", "Mugisha"};
        for (int i = 0; i < 20000; ++i)
            rec.create(tx, "admissions",
                       {{"status", "DISCHARGED"},
                        {"patientId", num("p-past-", i)},
                        {"patientName", num(std::string(names[i % 5]) + " Past ", i)},
                        {"patientCode", num("P", i)},
                        {"wardName", "Ward 1"},
                        {"admissionDate", "2025-01-01T08:00:00.000Z"},
                        {"dischargeDate", "2025-01-05T08:00:00.000Z"},
                        {"diagnosis", "Pneumonia"},
                        {"siteId", site}});
        for (int i = 0; i < 20000; ++i)
            rec.create(tx, "items",
                       {{"name", num(i % 50 == 0 ? "Amoxicillin " : "Drug ", i)},
                        {"sku", num("SKU-", i)},
                        {"itemType", "DRUG"},
                        {"sellingPrice", 1000 + i},
                        {"siteId", site}});
    });
    std::printf("seeded 60 wards of 25 beds, 1,200 current and 20,000 past admissions, 20,000 "
                "items\n");

    const auto get = [&](const QString& path) {
        return wait(api.sendJson(QStringLiteral("GET"), path, true, std::nullopt));
    };
    Figures dash = timed(15, [&] { get("/api/inpatients/dashboard?siteId=" + siteQ); });
    std::printf("dashboard answer: median %.1f ms, worst %.1f ms\n", dash.median(), dash.worst());
    Figures search = timed(15, [&] {
        get("/api/admissions?site_id=" + siteQ + "&status=DISCHARGED&search=Namubiru");
    });
    std::printf("past admissions searched by name: median %.1f ms, worst %.1f ms\n",
                search.median(), search.worst());
    // The same over plain HTTP: the service's answer without the client's decoding.
    {
        QNetworkAccessManager net;
        Figures plain;
        for (int i = 0; i < 15; ++i) {
            QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(bench.port) +
                                   "/api/admissions?site_id=" + siteQ +
                                   "&status=DISCHARGED&search=Namubiru"));
            r.setRawHeader("x-desktop-token", QByteArray::fromStdString(bench.token));
            r.setRawHeader("authorization", "Bearer " + api.accessToken->toUtf8());
            r.setRawHeader("accept-encoding", "identity");
            QElapsedTimer t;
            t.start();
            QNetworkReply* reply = net.get(r);
            while (!reply->isFinished())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            const QByteArray bytes = reply->readAll();
            plain.ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            if (i == 0)
                std::printf("  reply of %.1f MB\n", static_cast<double>(bytes.size()) / 1e6);
            reply->deleteLater();
        }
        std::printf("the same over plain HTTP: median %.1f ms, worst %.1f ms\n", plain.median(),
                    plain.worst());
    }
    Figures drugs =
        timed(15, [&] { get("/api/items?q=amox&item_type=DRUG&site_id=" + siteQ + "&limit=10"); });
    std::printf("drug search over 20,000 items: median %.1f ms, worst %.1f ms\n", drugs.median(),
                drugs.worst());

    {
        Figures page = timed(5, [&] {
            InpatientScreen screen(api, QStringLiteral("ORG_ADMIN"), siteQ);
            screen.resize(1400, 900);
            screen.show();
            while (screen._loading)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            settle();
        });
        std::printf("the page opened until its dashboard shows: median %.1f ms, worst %.1f ms\n",
                    page.median(), page.worst());
    }

    InpatientScreen screen(api, QStringLiteral("ORG_ADMIN"), siteQ);
    screen.resize(1400, 900);
    screen.show();
    while (screen._loading)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Figures transfers = timed(5, [&] { wait(screen._loadTransfers()); });
    std::printf("incoming transfers loaded (60 wards' free beds in one request): median %.1f ms, "
                "worst %.1f ms\n",
                transfers.median(), transfers.worst());

    // One admission with 1,000 doses and 3,000 history items: each card drawn from its reply.
    svc::Json busy;
    clinic->db.write([&](svc::Tx& tx) {
        auto& rec = clinic->records;
        busy = *rec.get(tx, "admissions", busyId);
        for (int i = 0; i < 1000; ++i)
            rec.create(tx, "medication-administrations",
                       {{"admissionId", busyId},
                        {"medicationName", num("Ceftriaxone ", i)},
                        {"dosage", "1g"},
                        {"route", "IV"},
                        {"scheduledTime", "2026-12-20T08:00:00.000Z"},
                        {"status", i % 3 ? "SCHEDULED" : "GIVEN"},
                        {"administeredAt", "2026-12-20T08:05:00.000Z"}});
        for (int i = 0; i < 3000; ++i)
            rec.create(tx, "prescription-items",
                       {{"visitId", busyVisit},
                        {"drugName", num("Imported ", i)},
                        {"quantity", 2},
                        {"unitPrice", 500},
                        {"status", "DISPENSED"},
                        {"notes", num("IMP:PRESCRIPTION:", i % 40)},
                        {"legacyAdmissionNo", num("A-", i % 7)}});
    });
    screen._openAdmission(busy);
    settle();
    const QString id = QString::fromStdString(busyId);
    wait(screen._loadMar(id));
    screen._detailTab = QStringLiteral("mar");
    Figures mar = timed(5, [&] {
        screen.rebuild();
        settle();
    });
    std::printf("the medication record of 1,000 doses drawn: median %.1f ms, worst %.1f ms\n",
                mar.median(), mar.worst());
    screen._detailTab = QStringLiteral("ipd-history");
    wait(screen._loadHistory(id));
    Figures history = timed(5, [&] {
        screen.rebuild();
        settle();
    });
    std::printf("the history of 3,000 items drawn: median %.1f ms, worst %.1f ms\n",
                history.median(), history.worst());
    int round = 0;
    Figures key = timed(10, [&] {
        screen._histRound.setText(QString::number(round++ % 10));
        settle();
    });
    std::printf("a history filter keystroke redrawn: median %.1f ms, worst %.1f ms\n", key.median(),
                key.worst());
    return 0;
}
