// The care responsibility and continuity lists as the service answers them over HTTP,
// in-process central system: 20,000 care records of the organisation held by 30 network
// doctors (five of them no longer available), 300 transfers; and, when asked, open referrals
// the clinic made, which the care records follow.
//   bench/bench_care_lists [care records] [open referrals]
#include "access/central.h"
#include "bench_clinic.h"
#include "core/crypto.h"
#include "core/module.h"
#include "figures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

// Seeds the central documents directly in batches, then times reads and writes over HTTP. The
// first summary must be the first request after seeding, since later ones can use what it left
// behind.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int referrals = argc > 2 ? std::atoi(argv[2]) : 0;
    qputenv("VELMORA_SERVICE_TEST_ROUTES", "1"); // to look at the referrals on demand
    BenchClinic bench;
    if (!bench.start())
        return 1;
    DesktopApi& api = *bench.api;
    auto* service = bench.service().context();
    const std::string org = service->clinic()->organizationId;
    auto& docs = svc::Central::of(*service).documents();
    // Sends a signed-in GET and blocks until the decoded reply is there, for a minute at most.
    const auto get = [&](const QString& path) {
        return syncWait(api.sendJson(QStringLiteral("GET"), path, true, std::nullopt), 60000);
    };
    // Records take their status by i % 9 and their type by i % 4. As 9 and 4 share no factor, any
    // 36 records in a row cover every pairing. ACTIVE fills four of the nine places, so about
    // 8,900 of 20,000 records are active.
    const char* statuses[] = {"ACTIVE", "ACTIVE",           "PENDING_ACCEPTANCE",
                              "ACTIVE", "TRANSFER_PENDING", "REASSIGNMENT_REQUIRED",
                              "ACTIVE", "COMPLETED",        "CANCELLED"};
    const char* types[] = {"FOLLOW_UP", "RESULT_REVIEW", "CONSULTATION", "REFERRAL_COORDINATION"};
    // Read once, so all seeded dates are offsets from one instant however long the seeding takes.
    const long long now = svc::nowEpochMs();
    QElapsedTimer seeding;
    seeding.start();
    std::vector<svc::CentralChange> batch;
    // Writes at exactly 500 changes, or whatever is left when last is true. The test is for
    // equality, so it has to be called after every push; a batch that grew past 500 would wait for
    // the last call.
    const auto flush = [&](bool last) {
        if (batch.size() == 500 || (last && !batch.empty())) {
            docs.apply(org, batch);
            batch.clear();
        }
    };
    for (int i = 0; i < 30; ++i) {
        svc::CentralChange c;
        c.collection = "network_practitioners";
        // Plain numbered ids, because the records, transfers and referrals below name their
        // doctors by them.
        c.id = "doc-" + std::to_string(i);
        // doc-0 to doc-24 are ACTIVE and doc-25 to doc-29 SUSPENDED; the latter still hold
        // records, as those go round all 30.
        c.body = {{"legalName", "Dr Holder " + std::to_string(i)},
                  {"specialty", "General practice"},
                  {"networkStatus", i < 25 ? "ACTIVE" : "SUSPENDED"},
                  {"email", "doc" + std::to_string(i) + "@example.org"}};
        c.expectedVersion = 0;
        batch.push_back(std::move(c));
    }
    // Thirty changes never reach 500, so they are written only by this call.
    flush(true);
    for (int i = 0; i < records; ++i) {
        const std::string status = statuses[i % 9];
        svc::CentralChange c;
        c.collection = "partners_care_records";
        c.id = svc::crypto::uuid();
        const std::string holder = "doc-" + std::to_string(i % 30);
        // Every seventh record has no holder and every fifth no due date; the rest are due between
        // five days ago and five days ahead. For i = 12 the status is ACTIVE, the type FOLLOW_UP,
        // the holder doc-12 and the due date four days ago, as 12 % 11 - 5 is -4. For i = 35 both
        // holder and due date are null.
        c.body = {
            {"type", types[i % 4]},
            {"sourceKind", "TEST"},
            {"sourceId", ""},
            {"patientId", nullptr},
            {"patientName", "Ann Care " + std::to_string(i)},
            {"patientCode", nullptr},
            {"reference", "CR-" + std::to_string(i + 1)},
            {"holder", i % 7 ? Json{{"id", holder}, {"name", "Dr Holder"}, {"location", nullptr}}
                             : Json(nullptr)},
            {"dueAt",
             i % 5 ? Json(svc::isoFromEpochMs(now + (i % 11 - 5) * 86400000LL)) : Json(nullptr)},
            {"status", status},
            {"createdAt", svc::isoFromEpochMs(now - (i % 60) * 86400000LL)},
            {"events", Json::array({{{"at", svc::isoFromEpochMs(now)},
                                     {"label", "Recorded"},
                                     {"holder", "Dr Holder"},
                                     {"reason", nullptr}}})}};
        // A pending transfer also carries who is to take over, when that was asked, zero to three
        // days ago, and the status the record had before.
        if (status == "TRANSFER_PENDING") {
            c.body["handoverTo"] = {{"id", "doc-1"}, {"name", "Dr Holder 1"}};
            c.body["handoverRequestedAt"] = svc::isoFromEpochMs(now - (i % 4) * 86400000LL);
            c.body["statusBeforeHandover"] = "ACTIVE";
        }
        // Goes by i / 9 because i % 9 is 7 for all completed records. i = 7 was completed now, i =
        // 16 a day ago and i = 25 two days ago, so about a third fall in the COMPLETED_TODAY list.
        if (status == "COMPLETED")
            c.body["completedAt"] = svc::isoFromEpochMs(now - (i / 9 % 3) * 86400000LL);
        c.expectedVersion = 0;
        batch.push_back(std::move(c));
        // True on the final record, which writes the remainder when the count is no multiple of
        // 500.
        flush(i + 1 == records);
    }
    const char* transferStatuses[] = {"AWAITING_PATIENT_CONFIRMATION",
                                      "AWAITING_PRACTITIONER_ACCEPTANCE", "DECLINED", "COMPLETED",
                                      "CANCELLED"};
    // Sixty transfers of each status, one hour apart, from the suspended doc-27 to the active
    // doc-2. All 300 are written together by the last flush.
    for (int i = 0; i < 300; ++i) {
        svc::CentralChange c;
        c.collection = "partners_care_transfers";
        c.id = svc::crypto::uuid();
        c.body = {{"patientId", "p-" + std::to_string(i)},
                  {"patientName", "Ann Care " + std::to_string(i)},
                  {"patientCode", "PC-" + std::to_string(i)},
                  {"transferType", "FOLLOW_UP_TRANSFER"},
                  {"sourceId", ""},
                  {"from", {{"id", "doc-27"}, {"name", "Dr Holder 27"}}},
                  {"to", {{"id", "doc-2"}, {"name", "Dr Holder 2"}}},
                  {"reason", "Arranged by the clinic"},
                  {"status", transferStatuses[i % 5]},
                  {"requestedAt", svc::isoFromEpochMs(now - i * 3600000LL)},
                  {"history", Json::array()}};
        c.expectedVersion = 0;
        batch.push_back(std::move(c));
        flush(i + 1 == 300);
    }
    // Even numbers are ACCEPTED and odd ones SENT, and only the 25 active doctors are named. With
    // the default of 0 the loop does nothing.
    for (int i = 0; i < referrals; ++i) {
        svc::CentralChange c;
        c.collection = "network_referrals";
        c.id = svc::crypto::uuid();
        c.body = {{"reference", "NR-" + std::to_string(i + 1)},
                  {"status", i % 2 ? "SENT" : "ACCEPTED"},
                  {"urgency", "ROUTINE"},
                  {"patientName", "Ref Patient " + std::to_string(i)},
                  {"practitionerId", "doc-" + std::to_string(i % 25)},
                  {"practitionerName", "Dr Holder"},
                  {"referringOrganizationId", org},
                  {"destinationOrganizationId", "org-elsewhere"},
                  {"createdAt", svc::isoFromEpochMs(now)}};
        c.expectedVersion = 0;
        batch.push_back(std::move(c));
        // The flush helper is not used here because it writes under the clinic's organisation,
        // while referrals are written under an empty one and name the clinic in their body.
        if (batch.size() == 500 || i + 1 == referrals) {
            docs.apply("", batch);
            batch.clear();
        }
    }
    std::printf("seeded %d care records, 300 transfers and %d open referrals in %.0f ms\n", records,
                referrals, seeding.nsecsElapsed() / 1e6);
    {
        // The first read after records arrived some other way than the care routes.
        QElapsedTimer t;
        // A single measurement, since a second request would no longer be a first read.
        t.start();
        const Json r = get(QStringLiteral("/api/network/responsibility/summary"));
        std::printf("%-34s %7.1f ms\n", "first summary", t.nsecsElapsed() / 1e6);
        // A reply without counts is shown, cut to 300 characters, so that a quick error is not
        // taken for a quick summary.
        if (!r.contains("counts"))
            std::printf("  reply: %s\n", r.dump().substr(0, 300).c_str());
    }
    if (referrals > 0) {
        // Later looks at the referrals, which every list makes at most every 15 seconds.
        Figures f;
        // The test route asks for the look directly, so the rounds need not wait for the interval.
        // It answers because of the variable set before the clinic was started.
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            syncWait(api.sendJson(QStringLiteral("POST"),
                                  QStringLiteral("/api/test/partners/care/sync"), true,
                                  Json::object()),
                     600000);
            f.ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("%-34s median %7.1f ms, worst %7.1f ms\n", "a later look at the referrals",
                    f.median(), f.worst());
    }
    // Printed only when the document is there, with its size as JSON text.
    if (auto kept = docs.get(org, "partners_care_counts", "counts"))
        std::printf("the kept counts: %zu bytes\n", kept->body.dump().size());
    // A label for the printed row and the request it stands for.
    struct Case {
        const char* what;
        QString path;
    };
    const Case cases[] = {
        {"responsibility summary", QStringLiteral("/api/network/responsibility/summary")},
        {"list, all buckets, page 1",
         QStringLiteral("/api/network/responsibility?page=1&limit=25")},
        {"list, all buckets, page 3",
         QStringLiteral("/api/network/responsibility?page=3&limit=25")},
        {"list, ACTIVE",
         QStringLiteral("/api/network/responsibility?page=1&limit=25&bucket=ACTIVE")},
        {"list, OVERDUE",
         QStringLiteral("/api/network/responsibility?page=1&limit=25&bucket=OVERDUE")},
        {"list, REASSIGNMENT_REQUIRED",
         QStringLiteral(
             "/api/network/responsibility?page=1&limit=25&bucket=REASSIGNMENT_REQUIRED")},
        {"list, UNASSIGNED, follow-ups",
         QStringLiteral(
             "/api/network/responsibility?page=1&limit=25&bucket=UNASSIGNED&type=FOLLOW_UP")},
        {"list, COMPLETED_TODAY",
         QStringLiteral("/api/network/responsibility?page=1&limit=25&bucket=COMPLETED_TODAY")},
        {"list, search",
         QStringLiteral("/api/network/responsibility?page=1&limit=25&q=care%20123")},
        {"continuity sections", QStringLiteral("/api/network/care-continuity")},
        {"continuity, search", QStringLiteral("/api/network/care-continuity?q=care+12")},
        {"command centre: unassigned care",
         QStringLiteral(
             "/api/network/command/lists/unassigned?preset=LAST_7_DAYS&page=1&limit=25")},
    };
    for (const auto& c : cases) {
        Figures f;
        long long total = -1;
        // The first of the eleven requests is a warm-up and is left out, so the figures rest on
        // ten.
        for (int i = 0; i < 11; ++i) {
            QElapsedTimer t;
            t.start();
            const Json r = get(c.path);
            const double ms = t.nsecsElapsed() / 1e6;
            if (i > 0)
                f.ms.push_back(ms);
            // Paged lists give a total. Otherwise the count of unavailable follow-ups is taken,
            // then that of active records; the more particular key is tried first. -1 in the
            // output means the reply had none of the three.
            if (r.contains("total"))
                total = r["total"].get<long long>();
            else if (r.contains("counts") && r["counts"].contains("UNAVAILABLE_FOLLOW_UPS"))
                total = r["counts"]["UNAVAILABLE_FOLLOW_UPS"].get<long long>();
            else if (r.contains("counts") && r["counts"].contains("ACTIVE"))
                total = r["counts"]["ACTIVE"].get<long long>();
        }
        std::printf("%-34s median %7.1f ms, worst %7.1f ms (total %lld)\n", c.what, f.median(),
                    f.worst(), total);
    }
    {
        // A handover and its cancellation: each writes the record and what is counted of it.
        const Json page = get(QStringLiteral(
            "/api/network/responsibility?page=1&limit=200&bucket=ACTIVE&type=FOLLOW_UP"));
        Figures f;
        for (const auto& row : page.value("rows", Json::array())) {
            // Up to 200 rows are fetched but 20 timed pairs are enough; fewer rows give fewer
            // pairs, and the number is printed.
            if (f.ms.size() == 20)
                break;
            // The holder is null on every seventh seeded record, and value() cannot be called on
            // null, so such a row gets an empty id.
            const std::string holder =
                row["holder"].is_object() ? row["holder"].value("id", "") : "";
            const QString base = QStringLiteral("/api/network/responsibility/") +
                                 QString::fromStdString(row.value("id", ""));
            QElapsedTimer t;
            t.start();
            // The target must differ from the present holder: doc-3 is asked for unless it already
            // holds the record, then doc-4. The cancellation that follows needs this handover to
            // be pending.
            syncWait(api.sendJson(QStringLiteral("POST"), base + QStringLiteral("/handover"), true,
                                  Json{{"toPractitionerId", holder == "doc-3" ? "doc-4" : "doc-3"},
                                       {"reason", "Leave"}}),
                     60000);
            syncWait(api.sendJson(QStringLiteral("POST"), base + QStringLiteral("/cancel-handover"),
                                  true, Json::object()),
                     60000);
            // Two writes were timed together, so half is the time of one: a pair of 30 ms counts
            // as 15.
            f.ms.push_back(t.nsecsElapsed() / 1e6 / 2);
        }
        std::printf("%-34s median %7.1f ms, worst %7.1f ms (%zu)\n", "a handover or cancellation",
                    f.median(), f.worst(), f.ms.size());
    }
    bench.service().stop();
    return 0;
}
