// The report screen against a small HTTP stub that holds a report's reply back: choosing
// another report or another site while it waits ends the loading state at once, and the late
// reply changes nothing; a person of one site starts on that site.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "screens/reports/reports_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

namespace {
const Json kSites = {
    {"data",
     {{{"id", "s1"}, {"name", "Main"}, {"code", "MN"}, {"organizationId", "o"}},
      {{"id", "s2"}, {"name", "Branch"}, {"code", "BR"}, {"organizationId", "o"}}}}};
const Json kOpd = {{"totalVisits", 41}, {"statusBreakdown", {{"REGISTERED", 41}}}};
} // namespace

class TestReportsScreenStub : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aHeldBackReplyIsDroppedWhenTheChoiceChanges_data() {
        QTest::addColumn<bool>("bySite");
        QTest::newRow("another report") << false;
        QTest::newRow("another site") << true;
    }
    void aHeldBackReplyIsDroppedWhenTheChoiceChanges() {
        QFETCH(bool, bySite);
        KitSandbox sandbox;
        HttpStub stub;
        stub.on("GET", "/api/sites", StubReply::json(kSites));
        stub.on("GET", "/api/reports/staff-list", StubReply::json({{"data", Json::array()}}));
        StubReply held = StubReply::json(kOpd);
        held.delayMs = 600;
        stub.on("GET", "/api/reports/opd-summary", held);
        DesktopApi api(stub.port(), "desk");
        api.accessToken = "tok";
        ReportsScreen screen(api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1280, 900);
        screen.show();
        QTRY_COMPARE(screen.siteId, QStringLiteral("s1"));
        // Sites by their names, without their codes.
        auto* sites = screen.findChild<QComboBox*>(QStringLiteral("reportSite"));
        QVERIFY(sites);
        QCOMPARE(sites->itemText(0), QStringLiteral("Main"));
        QCOMPARE(sites->itemText(1), QStringLiteral("Branch"));
        TRY_CLICK(&screen, "loadReport");
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Loading report...")));
        QVERIFY(!canClick(&screen, "loadReport"));

        if (bySite)
            QVERIFY(choose(&screen, "reportSite", "s2"));
        else
            QVERIFY(clickNamed(&screen, "report-ipd"));
        QVERIFY(!screen.loading);
        QTRY_VERIFY(!showsText(&screen, QStringLiteral("Loading report...")));
        QVERIFY(canClick(&screen, "loadReport"));
        QVERIFY(
            showsText(&screen, QStringLiteral("Select a date range and click \"Load Report\"")));
        // The late reply belongs to the choice left: nothing of it is shown.
        QTest::qWait(900);
        QVERIFY(!screen.data);
        QVERIFY(!screen.loading);
        QVERIFY(!showsText(&screen, QStringLiteral("41")));
        QCOMPARE(screen.siteId, bySite ? QStringLiteral("s2") : QStringLiteral("s1"));
    }

    // The signed-in person's site, when listed, is the working site of a role that does not
    // choose one; a role that chooses starts on the first site.
    void aPersonOfOneSiteStartsOnTheirOwn_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("site");
        QTest::newRow("doctor") << "DOCTOR"
                                << "s2";
        QTest::newRow("accountant") << "ACCOUNTANT"
                                    << "s1";
    }
    void aPersonOfOneSiteStartsOnTheirOwn() {
        QFETCH(QString, role);
        QFETCH(QString, site);
        KitSandbox sandbox;
        HttpStub stub;
        stub.on("GET", "/api/sites", StubReply::json(kSites));
        stub.on("GET", "/api/reports/staff-list", StubReply::json({{"data", Json::array()}}));
        DesktopApi api(stub.port(), "desk");
        const Json claims = {{"role", role.toStdString()}, {"siteId", "s2"}};
        api.accessToken = QStringLiteral("h.") +
                          QString::fromLatin1(QByteArray::fromStdString(claims.dump())
                                                  .toBase64(QByteArray::Base64UrlEncoding |
                                                            QByteArray::OmitTrailingEquals)) +
                          QStringLiteral(".s");
        ReportsScreen screen(api, role);
        screen.show();
        QTRY_VERIFY(!screen.siteId.isEmpty());
        QCOMPARE(screen.siteId, site);
    }
};

QTEST_MAIN(TestReportsScreenStub)
#include "test_reports_screen_stub.moc"
