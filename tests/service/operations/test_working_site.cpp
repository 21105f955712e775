// Each site's staff on their own site, in a clinic of two sites: the site list puts the
// caller's own site first (the site every page works on), and the reads that name another site
// answer only the roles that work across sites: the organisation's administrators everywhere,
// a site administrator at the sites granted to them.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "service_session.h"

#include <QUrl>
#include <QtTest>

// One clinic with a main site and a north site is set up once, with staff signed in at each. The
// tests then send the same requests with different tokens and compare who is answered. They share
// the stored data, so tasks added by another test would upset the counts of the task test.
class TestWorkingSite : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _main, _north;
    QString _nurseMain, _nurseNorth, _labNorth, _adminNorth, _adminMain, _org;

    // Gives an empty string when the field is missing or is not text. The check for the key must
    // come first, since reading a missing key of a const Json is undefined.
    static QString str(const Json& r, const char* k) {
        return r.contains(k) && r[k].is_string() ? QString::fromStdString(r[k].get<std::string>())
                                                 : QString();
    }
    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        return _s.request(method, path, body, token);
    }
    int status(const QString& path, const QString& token) {
        try {
            _s.request("GET", path, nullptr, token);
        } catch (const ApiException& e) {
            return e.status;
        }
        return 200;
    }
    // Asks the service which user a token belongs to; signIn gives the test only the token, while
    // the site grant needs the user's id.
    QString whoId(const QString& token) {
        return str(req("GET", "/api/test/whoami", nullptr, token), "userId");
    }
    // Encodes an id for a query, so that none of its characters is read as part of the query
    // itself.
    static QString q(const QString& v) { return QString::fromUtf8(QUrl::toPercentEncoding(v)); }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _main = _s.siteId;
        // The second site is made as a child of the main one. Its id is needed by the sign-ins
        // below, so it has to exist first.
        _north = str(req("POST", "/api/sites",
                         {{"name", "North Clinic"},
                          {"code", "NORTH"},
                          {"siteType", "SATELLITE_CLINIC"},
                          {"parentSiteId", _main.toStdString()}}),
                     "id");
        QVERIFY(!_north.isEmpty());
        // Without a site argument a sign-in belongs to the main site. The north staff pass their
        // own address and site, which keeps the two nurses, and the two site administrators, as
        // separate accounts.
        _nurseMain = _s.signIn("NURSE");
        _nurseNorth = _s.signIn("NURSE", "nurse.north@clinic.test", _north);
        _labNorth = _s.signIn("LAB_TECHNICIAN", "lab.north@clinic.test", _north);
        _adminNorth = _s.signIn("SITE_ADMIN", "admin.north@clinic.test", _north);
        _adminMain = _s.signIn("SITE_ADMIN", "admin.main@clinic.test");
        _org = _s.signIn("ORG_ADMIN");
        // An empty token means that a sign-in failed. Stopping here shows the session's error,
        // where later tests would only show puzzling statuses.
        QVERIFY2(!_nurseMain.isEmpty() && !_nurseNorth.isEmpty() && !_labNorth.isEmpty() &&
                     !_adminNorth.isEmpty() && !_adminMain.isEmpty() && !_org.isEmpty(),
                 qPrintable(_s.error()));
        // The main site's administrator also runs the north clinic.
        req("POST", "/api/admin/users/" + whoId(_adminMain) + "/site-access",
            {{"siteId", _north.toStdString()}});
    }

    void theSiteListPutsTheCallersSiteFirst() {
        struct Case {
            QString token, first;
        };
        // Staff of both sites are tried, because a fixed order would satisfy one group by chance.
        // The main administrator has access to both sites and still gets the main one first.
        for (const Case& c : std::vector<Case>{{_labNorth, _north},
                                               {_nurseNorth, _north},
                                               {_nurseMain, _main},
                                               {_adminMain, _main}}) {
            const Json sites = req("GET", "/api/sites", nullptr, c.token);
            // The own site comes first but the other is not hidden: each caller gets both.
            QCOMPARE(sites["data"].size(), 2u);
            QCOMPARE(str(sites["data"][0], "id"), c.first);
            QCOMPARE(sites["total"], Json(2));
        }
    }

    void aSecondSitesTasksReachItsOwnStaff() {
        // The counts differ on purpose: 3 tasks at north and 2 at main. A result of 3, 2 or 5 then
        // tells whether the own site, the other one or the whole clinic was read.
        req("POST", "/api/test/tasks/bulk",
            {{"count", 3}, {"title", "North escalation"}, {"siteId", _north.toStdString()}});
        req("POST", "/api/test/tasks/bulk",
            {{"count", 2}, {"title", "Main escalation"}, {"siteId", _main.toStdString()}});
        // The page asks for the first site of the list: the lab technician's own.
        const QString first = str(req("GET", "/api/sites", nullptr, _labNorth)["data"][0], "id");
        // The technician has another role than the site's nurses and administrators, and still
        // sees all three tasks of the site.
        const Json mine = req("GET", "/api/tasks?siteId=" + q(first), nullptr, _labNorth);
        QCOMPARE(mine["data"].size(), 3u);
        for (const Json& t : mine["data"])
            QCOMPARE(str(t, "title"), QStringLiteral("North escalation"));
        // Without a site she reads her own site's, never the whole clinic's.
        QCOMPARE(req("GET", "/api/tasks", nullptr, _labNorth)["data"].size(), 3u);
        // The same request without a site gives the organisation's administrator both sites: 3 + 2
        // = 5.
        QCOMPARE(req("GET", "/api/tasks", nullptr, _org)["data"].size(), 5u);
    }

    // Each path that names the main site is read by two administrators: the north one, who has no
    // grant there, gets 403, and the organisation's gets 200. The rows after that add the nurse,
    // the lab technician and the reads that a site administrator or own staff may make.
    void anotherSitesReadsAreForRolesAcrossSites_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("status");
        const QString date = QStringLiteral("&date=2026-03-10");
        // MAIN and NORTH stand for the site ids and are replaced in the test body.
        const QStringList paths = {
            "/api/tasks?siteId=MAIN",
            "/api/approvals?siteId=MAIN",
            "/api/shifts/handover?siteId=MAIN" + date,
            "/api/clinical-handovers?siteId=MAIN" + date,
            "/api/equipment?siteId=MAIN",
            "/api/equipment-requests?siteId=MAIN",
            "/api/reception/shift-summary?siteId=MAIN" + date,
            "/api/shifts/live?siteId=MAIN",
            "/api/shifts/alerts?siteId=MAIN",
            "/api/app/sla/live?siteId=MAIN",
        };
        for (const QString& p : paths) {
            // The part before the question mark names the row, so a failure shows the route and
            // the role without the query.
            const QString name = p.section('?', 0, 0);
            QTest::newRow(qPrintable(name + " as the north administrator"))
                << p << "adminNorth" << 403;
            QTest::newRow(qPrintable(name + " as the organisation administrator"))
                << p << "org" << 200;
        }
        // Nurses read the handover of their own site only.
        for (const QString& p : {"/api/shifts/handover?siteId=MAIN" + date,
                                 "/api/clinical-handovers?siteId=MAIN" + date})
            QTest::newRow(qPrintable(p.section('?', 0, 0) + " as a north nurse"))
                << p << "nurseNorth" << 403;
        QTest::newRow("tasks as a north lab technician") << "/api/tasks?siteId=MAIN"
                                                         << "labNorth" << 403;
        // A site administrator reads the sites granted to them.
        QTest::newRow("live board of a granted site") << "/api/shifts/live?siteId=NORTH"
                                                      << "adminMain" << 200;
        QTest::newRow("live board of the own site") << "/api/shifts/live?siteId=NORTH"
                                                    << "adminNorth" << 200;
        QTest::newRow("tasks of the own site") << "/api/tasks?siteId=NORTH"
                                               << "labNorth" << 200;
    }
    void anotherSitesReadsAreForRolesAcrossSites() {
        QFETCH(QString, path);
        QFETCH(QString, who);
        QFETCH(int, status);
        // The rows name a caller by text and the token is looked up here. A new caller in the rows
        // needs an entry, as at() throws on an unknown name instead of sending an empty token.
        const std::map<QString, QString> tokens = {{"adminNorth", _adminNorth},
                                                   {"adminMain", _adminMain},
                                                   {"org", _org},
                                                   {"nurseNorth", _nurseNorth},
                                                   {"labNorth", _labNorth}};
        // The equals sign is part of the match, so only a parameter's value is replaced. An
        // encoded id holds no equals sign, so the second replacement cannot touch what the first
        // put in.
        path.replace(QStringLiteral("=MAIN"), "=" + q(_main));
        path.replace(QStringLiteral("=NORTH"), "=" + q(_north));
        // Both ways out are compared with the row's status: an answered request counts as 200, so
        // a row expecting 403 fails when the read is allowed. A refusal must also say why.
        try {
            _s.request("GET", path, nullptr, tokens.at(who));
            QCOMPARE(200, status);
        } catch (const ApiException& e) {
            QCOMPARE(e.status, status);
            QVERIFY(!e.message.isEmpty());
        }
    }

    void handoverIsWrittenAtTheOwnSite() {
        // A report filed for another site is refused; the own site's is taken.
        const Json body = {
            {"siteId", _main.toStdString()}, {"shiftDate", "2026-03-10"}, {"shiftType", "NIGHT"}};
        try {
            _s.request("POST", "/api/clinical-handovers", body, _nurseNorth);
            // Reached only when the service took the report, which has to fail the test, since no
            // exception would arrive to be checked.
            QFAIL("another site's handover was taken");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 403);
        }
        // The same report with only the site changed, so the site alone explains why one is
        // refused and the other taken.
        Json own = body;
        own["siteId"] = _north.toStdString();
        QCOMPARE(str(req("POST", "/api/clinical-handovers", own, _nurseNorth), "siteId"), _north);
        const Json listed =
            req("GET", "/api/clinical-handovers?siteId=" + q(_north) + "&date=2026-03-10", nullptr,
                _nurseNorth);
        // The nurse finds exactly the one report she filed, by her own site and the date in its
        // body, and the total agrees.
        QCOMPARE(listed["data"].size(), 1u);
        QCOMPARE(listed["total"], Json(1));
    }
};

// The guiless main runs the tests with a core application, so they need no display.
QTEST_GUILESS_MAIN(TestWorkingSite)
#include "test_working_site.moc"
