// Two compliance versions of 300 clauses compared (the comparison itself, and the GET over
// HTTP), and the marketplace's catalogue of 20,000 medicines: the GET of the whole list and of
// the console's first page over HTTP, the count asked apart, and the console showing the
// Medicines tab from its start with the count in, as medians of five runs.
//   bench/bench_compliance [clauses] [medicines]
#include "access/central_store.h"
#include "modules/compliance/compliance_text.h"
#include "screens/platform_admin/platform_screen.h"
#include "service_session.h"
// The suites' session (the service as its own process, accounts by the central seed); the
// benchmarks link no test support library.
#include "service_session.cpp" // NOLINT(bugprone-suspicious-include)

#include "figures.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// 300 clauses of four paragraphs; the later wording changes every tenth clause's second
// paragraph, drops every fiftieth clause and adds a few.
Json wording(int clauses, bool later) {
    // Made an array from the start, so zero clauses still give an empty array and not null.
    Json out = Json::array();
    for (int c = 0; c < clauses; ++c) {
        // Drops clauses 49, 99, 149 and so on, six of 300. The others keep their numbers in
        // heading and text, so a dropped clause does not make the ones after it look changed.
        if (later && c % 50 == 49)
            continue;
        Json paragraphs = Json::array();
        for (int p = 0; p < 4; ++p) {
            std::string text = "Clause " + std::to_string(c) + " paragraph " + std::to_string(p) +
                               ": the provider keeps personal data only as long as the fees and "
                               "the patient's consent require.";
            // Clauses 3, 13, 23 and so on change, 30 of 300, in their second paragraph only. A
            // dropped clause ends in 9, so no clause is both changed and dropped.
            if (later && p == 1 && c % 10 == 3)
                text += " Amended.";
            paragraphs.push_back(text);
        }
        out.push_back({{"heading", "Clause " + std::to_string(c)}, {"paragraphs", paragraphs}});
    }
    // The additions come last, so they shift no existing clause. For 300 clauses the later wording
    // has 300 - 6 + 5 = 299.
    if (later)
        for (int a = 0; a < 5; ++a)
            out.push_back({{"heading", "Added " + std::to_string(a)},
                           {"paragraphs", {"A new duty on the provider."}}});
    return out;
}

// The medicines straight into the shared central folder, in batches, as the marketplace keeps
// them.
void seedMedicines(const std::string& folder, int count) {
    // Opens the folder that main() also names to the service through the environment, so the
    // medicines written here are the ones its routes list. This store object lives only as long as
    // the function.
    svc::LocalCentral::Options o;
    o.folder = folder;
    o.shared = true;
    svc::LocalCentral central(o);
    svc::CentralDocuments& docs = central.documents();
    // Declared before the first write, with the fields the collection can be filtered and searched
    // by. The names must match the keys of the body below.
    svc::CentralCollection meds;
    meds.name = "market_medicines";
    meds.shared = true;
    meds.filters = {"medicineCode", "classification"};
    meds.search = {"genericName", "brandName", "medicineCode"};
    docs.declare(meds);
    const char* classes[] = {"OTC", "PHARMACY_ONLY", "PRESCRIPTION_ONLY", "CONTROLLED"};
    std::vector<svc::CentralChange> batch;
    for (int i = 0; i < count; ++i) {
        svc::CentralChange ch;
        ch.collection = "market_medicines";
        // Values repeat at different rates so that the rows are not all alike: with 20,000
        // medicines each of the 700 brands has 28 or 29 rows, and strengths go from 50 mg (i % 20
        // = 0) to 525 mg (i % 20 = 19) in steps of 25.
        ch.body = {{"medicineCode", "MED-" + std::to_string(i)},
                   {"genericName", "Generic " + std::to_string(i)},
                   {"brandName", "Brand " + std::to_string(i % 700)},
                   {"strength", std::to_string(50 + i % 20 * 25) + " mg"},
                   {"formulation", i % 2 ? "Tablet" : "Capsule"},
                   {"packSize", "100"},
                   {"classification", classes[i % 4]},
                   {"active", true},
                   {"statusReason", ""},
                   {"recalledAt", nullptr},
                   {"createdAt", "2026-01-01T00:00:00Z"}};
        batch.push_back(std::move(ch));
        if (batch.size() == 1000) {
            docs.apply("", batch);
            batch.clear();
        }
    }
    // Sends what is left after the full batches: 2,500 medicines go as 1,000, 1,000 and 500. For
    // 20,000 the batch is already empty here and no further write is made.
    if (!batch.empty())
        docs.apply("", batch);
}

} // namespace

// Works from the inside out: first the comparison as a plain function call, then the same two
// wordings through a running service, then the medicines by request and by screen. The service is
// started between the first two parts, and the medicines are seeded after the compliance figures
// are taken, so they play no part in those.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int clauses = argc > 1 ? std::atoi(argv[1]) : 300;
    const int medicines = argc > 2 ? std::atoi(argv[2]) : 20000;

    const Json a = wording(clauses, false), b = wording(clauses, true);
    std::vector<double> pure;
    for (int run = 0; run < 5; ++run) {
        const auto t = Clock::now();
        // Only this call lies between the two clock readings; building the wordings is done
        // beforehand and the summary is printed after the figure is stored.
        const Json diff = svc::compliance::compareWordings(a, b);
        pure.push_back(msSince(t));
        if (run == 0)
            std::printf("compare: %s\n", diff["summary"].dump().substr(0, 90).c_str());
    }
    std::printf("compare %d clauses: %.1f ms in the service's function (median of 5)\n", clauses,
                median(pure));

    QTemporaryDir centralDir;
    // Both variables are set before the session starts, because a child process gets its
    // environment when it is launched. centralDir is declared before the session, so the folder
    // outlives it.
    qputenv("VELMORA_CENTRAL_DIR", centralDir.path().toUtf8());
    qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
    ServiceSession s;
    if (!s.start()) {
        std::fprintf(stderr, "service: %s\n", qPrintable(s.error()));
        return 1;
    }
    const QString token = s.signIn(QStringLiteral("PLATFORM_SUPER_ADMIN"));
    const Json doc = s.request("POST", "/api/compliance/documents",
                               {{"code", "BENCH"},
                                {"title", "Bench"},
                                {"documentClass", "CONTROLLED_POLICY"},
                                {"audiences", {"STAFF"}}},
                               token);
    const QString docPath = "/api/compliance/documents/" + js(doc, "id");
    QStringList versions;
    // The earlier wording goes first. Each version is created empty, then given its sections with
    // a PUT, and its id is kept in order, so versions[0] is always the earlier side of the
    // comparison.
    for (const Json* w : {&a, &b}) {
        const Json v = s.request("POST", docPath + "/versions", Json::object(), token);
        s.request("PUT", "/api/compliance/versions/" + js(v, "id"), {{"sections", *w}}, token);
        versions << js(v, "id");
        // One open version at a time: the first is published before the second is started.
        if (versions.size() == 1) {
            const QString path = "/api/compliance/versions/" + js(v, "id");
            s.request("POST", path + "/submit", Json::object(), token);
            // The account that submits the version also approves it, so the approval carries a
            // reason for the override.
            s.request("POST", path + "/approve",
                      {{"overrideReason", "One operator prepares the benchmark alone."}}, token);
            s.request("POST", path + "/publish", Json::object(), token);
        }
    }
    std::vector<double> http;
    for (int run = 0; run < 5; ++run) {
        const auto t = Clock::now();
        // The %3A is an encoded colon, so each side reads as version:id. It is written out by hand
        // because the path goes to the request as a ready string.
        s.request("GET",
                  "/api/compliance/compare?a=version%3A" + versions[0] + "&b=version%3A" +
                      versions[1],
                  nullptr, token);
        http.push_back(msSince(t));
    }
    std::printf("compare %d clauses: GET %.1f ms (median of 5)\n", clauses, median(http));

    auto t0 = Clock::now();
    seedMedicines(centralDir.path().toStdString(), medicines);
    std::printf("seeded %d medicines in %.1f s\n", medicines, msSince(t0) / 1000);
    // One client serves all five screens. Each screen takes it by reference, so it is made outside
    // the loop and outlives them.
    auto api = s.api(token);
    std::vector<double> whole, get, count, shown, counted;
    for (int run = 0; run < 5; ++run) {
        auto t = Clock::now();
        const Json reply = s.request("GET", "/api/network/pharmacy/medicines", nullptr, token);
        whole.push_back(msSince(t));
        if (run == 0)
            std::printf("medicines: %lld listed\n", (long long)reply["data"].size());
        t = Clock::now();
        // The limit of 100 gives the console's first page, whereas the request above has no limit
        // and brings the whole list.
        s.request("GET", "/api/network/pharmacy/medicines?q=&limit=100", nullptr, token);
        get.push_back(msSince(t));
        t = Clock::now();
        // Asks for the count with a limit of one row, so the figure is nearly all counting and
        // hardly any listing.
        s.request("GET", "/api/network/pharmacy/medicines?q=&limit=1&count=true", nullptr, token);
        count.push_back(msSince(t));

        // Started before the screen is built, so the two figures below include construction,
        // layout and the first showing as well as the request. Each run makes a new screen, and
        // nothing is left on it from the run before.
        t = Clock::now();
        PlatformScreen screen(*api, 110, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.resize(1280, 720);
        screen.show();
        screen.chooseTab(1); // Medicines
        // The replies arrive through the event loop, so it has to be turned here; just sleeping
        // would never let them in. Both conditions are needed, as a screen that is not loading may
        // not have a reply yet.
        while (screen.loading || !screen.reply)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // One more pass lets the work that the reply has queued, such as painting the table, run
        // before the clock is read.
        QCoreApplication::processEvents();
        shown.push_back(msSince(t));
        // The count arrives apart from the rows. The clock is not restarted, so this figure
        // contains the one before it: a table shown at 40 ms with its count 15 ms later is
        // recorded as 40 and 55.
        while (!screen.total)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        counted.push_back(msSince(t));
    }
    std::printf("medicines %d: the whole list's GET %.1f ms; the first page's GET %.1f ms, the "
                "count's %.1f ms; table shown %.1f ms, its count in %.1f ms (median of 5)\n",
                medicines, median(whole), median(get), median(count), median(shown),
                median(counted));
    return 0;
}
