// Every report of the report screen's catalogue against the real service, its path made as the
// screen makes it: each answers for a role that may see it, and the tiles the screen would show
// carry the figures of a small clinic (two theatre bookings, one HIV enrolment, a two-test lab
// order, an expenditure).
#include "api/desktop_api.h"
#include "screens/reports/report_catalogue.h"
#include "service_session.h"

#include <QDate>
#include <QtTest>

using namespace reports;

// Seeds one small clinic in a running service, fetches each report of the catalogue through the
// path the screen would build, and compares the replies with the seeded figures. QtTest runs the
// slots in declaration order and the slots depend on it: initTestCase seeds,
// everyCataloguePathAnswers fills _replies, and the two slots after it read those stored replies
// without asking the service again. The last slot goes back to the service for periods, sites and
// roles that must be refused. A new record in the seed changes the figures that the later slots
// expect.
class TestReportPaths : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Holds one sign-in for each role, made at the role's first use by tokenOf and shared by the
    // slots.
    QMap<QString, QString> _tokens; // by role
    // Filled by everyCataloguePathAnswers alone. Its keys are ids taken from reps(), so a report
    // found here is also known to repById.
    QMap<QString, Json> _replies;   // by report id

    // The reply must hold its id as a string; get<std::string>() throws for another JSON type and
    // so ends the slot.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    QString tokenOf(const QString& role) {
        if (!_tokens.contains(role))
            _tokens[role] = _s.signIn(role);
        return _tokens[role];
    }
    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        return _s.request(method, path, body, token);
    }
    // Runs the catalogue's own stats function on a stored reply, so the test reads the text the
    // screen would show and not the raw number. The label must match exactly and the first match
    // wins. A label that is not there gives "(no tile)", which then appears in the QCOMPARE
    // failure.
    static QString tile(const Rep& rep, const Json& reply, const QString& label) {
        // stats takes the key of a tab: the first tab stands for the freshly opened screen, and a
        // report without tabs gets an empty key.
        const QString tab = rep.tabs.isEmpty() ? QString() : rep.tabs.first().first;
        for (const Stat& s : rep.stats(reply, tab))
            if (s.label == label)
                return s.value;
        return QStringLiteral("(no tile)");
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), because a process started later inherits the environment and one
        // already running would not see the change.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // Signing in here makes a failed sign-in stop the suite at once: QtTest runs no test slot
        // after initTestCase has failed.
        const QString doctor = tokenOf("DOCTOR"), labTech = tokenOf("LAB_TECHNICIAN");
        QVERIFY2(!doctor.isEmpty() && !labTech.isEmpty(), qPrintable(_s.error()));
        const std::string site = _s.siteId.toStdString();
        const Json p = req("POST", "/api/patients",
                           {{"firstName", "Joan"}, {"lastName", "Atim"}, {"sex", "F"}});

        // Two theatre bookings yesterday at noon (UTC: the same or the next local day), one
        // operated.
        Json appendix;
        // The service gives out the procedure ids, so the booking finds its procedure by name.
        // With no match appendix stays a null Json and the is_object check stops the seeding.
        const Json procedures = req("GET", "/api/theatre/procedures?siteId=" + _s.siteId);
        for (const auto& proc : procedures["data"])
            if (proc["name"] == "Appendectomy")
                appendix = proc;
        QVERIFY(appendix.is_object());
        // The day is the local yesterday, the hour is UTC. At UTC+3 this reads 15:00 of the same
        // day, at UTC+14 it reads 02:00 of today: both fall before the end of the period asked for
        // later.
        const std::string noon =
            QDate::currentDate().addDays(-1).toString(Qt::ISODate).toStdString() + "T12:00:00.000Z";
        // Only the first booking is moved on, through IN_PROGRESS to COMPLETED. The second keeps
        // its first status, which gives the tiles Total 2, Completed 1, Booked 1 and In Progress
        // 0.
        for (int i = 0; i < 2; ++i) {
            const Json b = req("POST", "/api/theatre/bookings",
                               {{"patientId", p["id"]},
                                {"procedureId", appendix["id"]},
                                {"scheduledFor", noon},
                                {"siteId", site}});
            if (i == 0)
                for (const char* to : {"IN_PROGRESS", "COMPLETED"})
                    req("PATCH", "/api/theatre/bookings/" + id(b) + "/status", {{"status", to}});
        }

        // One HIV enrolment today on a first-line regimen.
        const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
        const Json e = req("POST", "/api/hiv/enrollments",
                           {{"patientId", p["id"]},
                            {"siteId", site},
                            {"artNumber", "ART-0001"},
                            {"enrollmentDate", today},
                            {"whoStage", 1},
                            {"entryPoint", "VCT"}},
                           doctor);
        // The regimen hangs on the enrolment made just above and needs its id. It is what puts the
        // patient into the first-line tile and the regimen breakdown.
        req("POST", "/api/hiv/regimens",
            {{"enrollmentId", e["id"]},
             {"regimenLine", "FIRST"},
             {"regimenName", "TDF/3TC/DTG"},
             {"startDate", today}},
            doctor);

        // A lab order of two tests.
        const Json v = req("POST", "/api/visits", {{"patientId", p["id"]}, {"siteId", site}});
        // One order with two tests: the order tile counts 1 while topTests lists two names. The
        // order also leaves the visit in LAB_REQUESTED, which the OPD breakdown is checked for.
        req("POST", "/api/visits/" + id(v) + "/lab-orders",
            {{"testsJson", Json::array({"Haemoglobin", "Malaria RDT"})}}, doctor);

        // This one amount has to show up in two reports, finance-ext and cashier-daily, both times
        // as "UGX 50,000".
        req("POST", "/api/expenditures",
            {{"category", "Cash-025"},
             {"amount", 50000},
             {"description", "Generator fuel"},
             {"siteId", site}},
            tokenOf("ACCOUNTANT"));
    }

    void everyCataloguePathAnswers() {
        const QDate today = QDate::currentDate(), from = today.addDays(-30);
        // A report added to the catalogue or taken out of it fails here first, so this number has
        // to change with the catalogue.
        QCOMPARE(reps().size(), 22);
        for (const Rep& rep : reps()) {
            // The period goes in twice, as plain days and as UTC instants, because the routes
            // differ: the theatre report reads from=2025-03-01, the OPD summary
            // from=2025-03-01T00:00:00.000Z.
            QString path = rep.url(_s.siteId, _s.organizationId, ymd(from), ymd(today),
                                   utcInstant(ymd(from), false), utcInstant(ymd(today), true));
            // The paging is no part of the catalogue's url and is added here. The leading & relies
            // on that url already having a query.
            if (rep.id == QLatin1String("staff-activity"))
                path += QStringLiteral("&page=1&page_size=50");
            try {
                // Only the first role of each report is tried; refusals of other roles are covered
                // by the last slot.
                _replies[rep.id] = req("GET", path, nullptr, tokenOf(rep.roles.first()));
            } catch (const ApiException& e) {
                // QFAIL leaves the slot, so the reports after the refused one get no reply. Their
                // tile rows then stop at the contains check below.
                QFAIL(qPrintable(QStringLiteral("%1 (%2 as %3): %4 %5")
                                     .arg(rep.id, path, rep.roles.first())
                                     .arg(e.status)
                                     .arg(e.message)));
            }
            QVERIFY2(_replies[rep.id].is_object(), qPrintable(rep.id));
        }
    }

    // QtTest runs the slot of the same name once for each row, and a failing row does not keep the
    // others from running.
    void theTilesShowTheClinicsFigures_data() {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::newRow("theatre total") << "theater"
                                       << "Total"
                                       << "2";
        QTest::newRow("theatre completed") << "theater"
                                           << "Completed"
                                           << "1";
        QTest::newRow("theatre booked") << "theater"
                                        << "Booked"
                                        << "1";
        QTest::newRow("theatre in progress") << "theater"
                                             << "In Progress"
                                             << "0";
        QTest::newRow("hiv enrolled") << "hiv-cohort"
                                      << "Total Ever Enrolled"
                                      << "1";
        QTest::newRow("hiv active") << "hiv-cohort"
                                    << "Currently Active on ART"
                                    << "1";
        QTest::newRow("hiv new") << "hiv-cohort"
                                 << "New This Quarter"
                                 << "1";
        QTest::newRow("hiv first line") << "hiv-cohort"
                                        << "First-Line Regimen"
                                        << "1";
        // No viral load was recorded, so there is nothing to divide by and the tile must show a
        // dash and not a rate of zero.
        QTest::newRow("hiv no viral load") << "hiv-cohort"
                                           << "VL Suppression Rate"
                                           << "—";
        QTest::newRow("lab orders") << "lab"
                                    << "Total Orders"
                                    << "1";
        // The order was given no result, so it is the one order and the one pending order at once.
        QTest::newRow("lab pending") << "lab"
                                     << "Pending"
                                     << "1";
        QTest::newRow("expenditure") << "finance-ext"
                                     << "Total Expenditure"
                                     << "UGX 50,000";
        QTest::newRow("cashbook expenditure") << "cashier-daily"
                                              << "Expenditure"
                                              << "UGX 50,000";
        // Nothing was prescribed in the seed. The three pharmacy rows check that the tiles are
        // there and read 0, since a missing tile would give "(no tile)".
        QTest::newRow("pharmacy prescriptions") << "pharmacy"
                                                << "Prescriptions"
                                                << "0";
        QTest::newRow("pharmacy dispensed") << "pharmacy"
                                            << "Dispensed"
                                            << "0";
        QTest::newRow("pharmacy pending") << "pharmacy"
                                          << "Pending"
                                          << "0";
        // The one visit is the one opened for the lab order; the theatre bookings and the
        // enrolment add none.
        QTest::newRow("opd visits") << "opd"
                                    << "Total Visits"
                                    << "1";
    }
    void theTilesShowTheClinicsFigures() {
        QFETCH(QString, report);
        QFETCH(QString, label);
        QFETCH(QString, value);
        // Must come before the lookup below: operator[] on the map would insert a null reply for
        // an unknown report.
        QVERIFY2(_replies.contains(report), qPrintable(report));
        QCOMPARE(tile(*repById(report), _replies[report], label), value);
    }

    void theSectionsListWhatWasDone() {
        // Each test of the order counts once.
        const Json& lab = _replies["lab"];
        QCOMPARE(lab["topTests"].size(), 2u);
        for (const auto& t : lab["topTests"])
            QCOMPARE(t["count"], Json(1.0));
        const Json& theatre = _replies["theater"];
        QCOMPARE(theatre["topProcedures"][0]["procedure_name"], Json("Appendectomy"));
        // The count may come as 2 or 2.0, since numbers of either kind compare by value in this
        // JSON type.
        QCOMPARE(theatre["topProcedures"][0]["total"], Json(2));
        QCOMPARE(theatre["recent"].size(), 2u);
        QCOMPARE(theatre["recent"][0]["patient_name"], Json("Joan Atim"));
        // The bookings were made without a surgeon. They still form a group, whose name is null.
        QCOMPARE(theatre["bySurgeon"][0]["surgeon_name"], Json());
        const Json& hiv = _replies["hiv-cohort"];
        QCOMPARE(hiv["regimenBreakdown"],
                 Json::array(
                     {{{"regimenName", "TDF/3TC/DTG"}, {"regimenLine", "FIRST"}, {"count", 1}}}));
        // The OPD breakdown holds the visits' own status words, the visit's among them.
        const Json& opd = _replies["opd"]["statusBreakdown"];
        QVERIFY(!opd.contains("COMPLETED"));
        QCOMPARE(opd["LAB_REQUESTED"], Json(1));
    }

    void datedReportsRefuseBadPeriodsAndOtherRoles() {
        const QString theatre = "/api/theatre/report?siteId=" + _s.siteId;
        const QString hiv = "/api/hiv/cohort-summary?site_id=" + _s.siteId;
        struct Case {
            QString path, role;
            int status;
        };
        // The first four cases break the period or the site: no end, end before start, a month
        // without its leading zero, no site. The 403 cases use well-formed requests, so that the
        // refusal can only come from the role or from the site asked for.
        const QList<Case> cases = {
            {theatre + "&from=2025-03-01", "SITE_ADMIN", 400},
            {theatre + "&from=2025-03-31&to=2025-03-01", "SITE_ADMIN", 400},
            {theatre + "&from=2025-3-1&to=2025-03-31", "SITE_ADMIN", 400},
            {"/api/theatre/report?from=2025-03-01&to=2025-03-31", "SITE_ADMIN", 400},
            {theatre + "&from=2025-03-01&to=2025-03-31", "CASHIER", 403},
            {hiv + "&quarter_start=2025-01-01&quarter_end=2025-03-31", "MEDICAL_DIRECTOR", 403},
            {hiv + "&quarter_start=2025-01-01", "DOCTOR", 400},
            // Another site: only for the roles that work across sites.
            {"/api/theatre/report?siteId=elsewhere&from=2025-03-01&to=2025-03-31", "DOCTOR", 403},
            {"/api/theatre/report?siteId=elsewhere&from=2025-03-01&to=2025-03-31", "ORG_ADMIN",
             200},
            {"/api/reports/opd-summary?site_id=elsewhere&from=2025-03-01T00:00:00.000Z&to=2025-03-"
             "31T23:59:59.999Z",
             "SITE_ADMIN", 403},
            {"/api/reports/"
             "cashier-daily?site_id=elsewhere&from=2025-03-01T00:00:00.000Z&to=2025-03-"
             "31T23:59:59.999Z",
             "ACCOUNTANT", 200},
            {"/api/reports/low-stock?site_id=elsewhere", "PHARMACIST", 403},
            {"/api/reports/staff-list?site_id=elsewhere", "MEDICAL_DIRECTOR", 403},
        };
        for (const Case& c : cases) {
            // request throws for a refusal, so the value stays 200 when the call simply returns.
            int got = 200;
            try {
                req("GET", c.path, nullptr, tokenOf(c.role));
            } catch (const ApiException& e) {
                got = e.status;
                QVERIFY(!e.message.isEmpty());
            }
            QVERIFY2(got == c.status, qPrintable(c.path + " as " + c.role));
        }
        // Both ends of the period are kept.
        const Json kept = req("GET", theatre + "&from=" + ymd(QDate::currentDate().addDays(-1)) +
                                         "&to=" + ymd(QDate::currentDate().addDays(1)));
        QCOMPARE(kept["summary"]["total"], Json(2));
        // A period without bookings is still a good request: it answers with a zero total and an
        // empty list.
        const Json before = req("GET", theatre + "&from=2020-01-01&to=2020-12-31");
        QCOMPARE(before["summary"]["total"], Json(0));
        QCOMPARE(before["recent"].size(), 0u);
    }
};

QTEST_GUILESS_MAIN(TestReportPaths)
#include "test_report_paths.moc"
