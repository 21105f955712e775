// The command centre's frame against a scripted service: what it asks for and when (the cache
// by full path, one request per path in flight, filters, refresh by the clock), the label
// tables, the section bar, the pager and the count cards.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit_ui.h"
#include "screens/network/network_command_tab.h"
#include "screens/network/network_labels.h"
#include "service_session.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

const Json kOptions = {
    {"providers",
     {{{"id", "p1"}, {"name", "Kisubi Clinic"}}, {{"id", "p2"}, {"name", "Lake Lab"}}}},
    {"locations",
     {{{"id", "l1"}, {"name", "Kisubi Main"}, {"providerId", "p1"}},
      {{"id", "l2"}, {"name", "Lake Lab Entebbe"}, {"providerId", "p2"}}}},
    {"practitioners", {{{"id", "d1"}, {"name", "Dr Amina Okello"}}}},
    {"schemes", Json::array()}};

Json homeData() {
    return {{"generatedAt", "2026-03-04T09:05:00Z"},
            {"sections", {{"operations", true}, {"compliance", false}, {"finance", true}}},
            {"canManage", true},
            {"counts", {{"total", 3}}}};
}

// Counts the requests by target.
int countOf(const HttpStub& stub, const QString& target) {
    int n = 0;
    for (const StubRequest& r : stub.requests)
        if (QString::fromUtf8(r.target) == target)
            ++n;
    return n;
}

QStringList comboTexts(QWidget* root, const QString& name) {
    QStringList out;
    if (auto* box = root->findChild<QComboBox*>(name))
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
    return out;
}

} // namespace

class TestCommandCentre : public QObject {
    Q_OBJECT

    struct Rig {
        HttpStub stub;
        int homeDelayMs = 0;
        bool homeFails = false;
        DesktopApi api{stub.port(), QStringLiteral("desk")};
        Rig() {
            stub.fallback([this](const StubRequest& r) {
                if (r.path == "/api/network/command/options")
                    return StubReply::json(kOptions);
                if (r.path == "/api/network/command") {
                    if (homeFails)
                        return StubReply::json({{"message", "The figures are being rebuilt."}},
                                               503);
                    StubReply reply = StubReply::json(homeData());
                    reply.delayMs = homeDelayMs;
                    return reply;
                }
                return StubReply::json({{"message", "No stub"}}, 404);
            });
        }
    };

private Q_SLOTS:
    void initTestCase() {
        network::setCommandLabelsPath(
            QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_command_labels.json"));
        network::resetCommandLabels();
    }

    void cachedByFullPath() {
        KitSandbox sandbox;
        Rig rig;
        CommandCentreTab tab(rig.api, {}, 600000);
        tab.resize(1280, 720);
        tab.show();
        const QString home = QStringLiteral("/api/network/command?preset=LAST_7_DAYS");
        QTRY_COMPARE(tab.home().is_null(), false);
        QCOMPARE(tab.homePath(), home);
        QTRY_VERIFY(tab.cache.count(CommandCentreTab::optionsPath));
        // Rebuilding asks for nothing that is cached.
        tab.rebuild();
        tab.rebuild();
        QTest::qWait(50);
        QCOMPARE(countOf(rig.stub, home), 1);
        QCOMPARE(countOf(rig.stub, CommandCentreTab::optionsPath), 1);
        QVERIFY(showsText(&tab, QStringLiteral("Updated 2026-03-04 09:05 UTC  ")));
        // The label tables fill the drop-downs; the options fill the provider list.
        QCOMPARE(comboTexts(&tab, "filter_preset").value(1), QStringLiteral("Last 7 days"));
        QCOMPARE(comboTexts(&tab, "filter_status").value(0), QStringLiteral("All statuses"));
        QVERIFY(comboTexts(&tab, "filter_status").contains(QStringLiteral("Awaiting consent")));
        QCOMPARE(comboTexts(&tab, "filter_providerId"),
                 (QStringList{"All providers", "Kisubi Clinic", "Lake Lab"}));
        // The section bar follows the home data's sections.
        for (const char* shown :
             {"section_home", "section_flow", "section_finance", "section_activity"})
            QVERIFY2(buttonNamed(&tab, shown), shown);
        QVERIFY(!buttonNamed(&tab, "section_compliance"));
        QVERIFY(!buttonNamed(&tab, "section_attention"));
    }

    void oneRequestPerPathInFlight() {
        KitSandbox sandbox;
        Rig rig;
        rig.homeDelayMs = 400;
        CommandCentreTab tab(rig.api, {}, 600000);
        tab.show();
        const QString home = tab.homePath();
        QTRY_VERIFY(tab.inFlight.contains(home));
        // Refreshing while the request runs sends it no second time; its late reply still
        // fills the emptied cache.
        tab._refresh();
        tab._refresh();
        QCOMPARE(tab.sent.count(home), 1);
        QTRY_VERIFY(!tab.home().is_null());
        QVERIFY(tab.inFlight.isEmpty());
        QCOMPARE(countOf(rig.stub, home), 1);
    }

    void filters() {
        KitSandbox sandbox;
        Rig rig;
        CommandCentreTab tab(rig.api, {}, 600000);
        tab.show();
        QTRY_VERIFY(tab.cache.count(CommandCentreTab::optionsPath));
        tab.pages.insert(QStringLiteral("list:awaiting"), 3);
        tab._setF(QStringLiteral("locationId"), QStringLiteral("l2"));
        QVERIFY(tab.pages.isEmpty()); // a filter change sends every list back to page 1
        QTRY_COMPARE(countOf(rig.stub, CommandCentreTab::optionsPath), 2);
        QTRY_VERIFY(tab.cache.count(CommandCentreTab::optionsPath));
        // Choosing a provider empties the location, which leaves every query.
        QVERIFY(choose(&tab, "filter_providerId", "p1"));
        QCOMPARE(tab.homePath(),
                 QStringLiteral("/api/network/command?preset=LAST_7_DAYS&providerId=p1"));
        QTRY_VERIFY(countOf(rig.stub, tab.homePath()) == 1);
        // The options are asked again after the change; the locations are the provider's.
        QTRY_COMPARE(countOf(rig.stub, CommandCentreTab::optionsPath), 3);
        QTRY_COMPARE(comboTexts(&tab, "filter_locationId"),
                     (QStringList{"All locations", "Kisubi Main"}));
        // The all-inclusive entry removes the key again.
        QVERIFY(choose(&tab, "filter_providerId", ""));
        QCOMPARE(tab.homePath(), QStringLiteral("/api/network/command?preset=LAST_7_DAYS"));
        // Clearing keeps the page numbers.
        tab.pages.insert(QStringLiteral("list:awaiting"), 2);
        QVERIFY(choose(&tab, "filter_status", "SENT"));
        tab.pages.insert(QStringLiteral("list:awaiting"), 2);
        TRY_CLICK(&tab, "clearFilters");
        QCOMPARE(tab.filters, (network::Filters{{"preset", "LAST_7_DAYS"}}));
        QCOMPARE(tab._pg(QStringLiteral("list:awaiting")), 2);
        // A custom range offers its two dates.
        QVERIFY(!buttonNamed(&tab, "filter_dateFrom"));
        QVERIFY(choose(&tab, "filter_preset", "CUSTOM"));
        QTRY_VERIFY(buttonNamed(&tab, "filter_dateFrom"));
        Pickers::setNextDate(QDate(2026, 2, 1));
        TRY_CLICK(&tab, "filter_dateFrom");
        QTRY_COMPARE(tab.homePath(),
                     QStringLiteral("/api/network/command?preset=CUSTOM&dateFrom=2026-02-01"));
    }

    void refreshByTheClock() {
        KitSandbox sandbox;
        Rig rig;
        CommandCentreTab tab(rig.api, {}, 1000);
        tab.show();
        const QString home = tab.homePath();
        QTRY_COMPARE(countOf(rig.stub, home), 1);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(rig.stub, home), 2, 3000);
        QCOMPARE(tab.timer->interval(), 1000);
    }

    void failureStaysUntilRefresh() {
        KitSandbox sandbox;
        Rig rig;
        rig.homeFails = true;
        CommandCentreTab tab(rig.api, {}, 600000);
        tab.show();
        const QString home = tab.homePath();
        QTRY_VERIFY(tab.errors.contains(home));
        QVERIFY(showsText(&tab, QStringLiteral("The figures are being rebuilt.")));
        QVERIFY(showsText(&tab, QStringLiteral("Updated …  ")));
        tab.rebuild();
        QTest::qWait(50);
        QCOMPARE(countOf(rig.stub, home), 1);
        rig.homeFails = false;
        TRY_CLICK(&tab, "commandRefresh");
        QTRY_VERIFY(!tab.home().is_null());
        QCOMPARE(countOf(rig.stub, home), 2);
        QVERIFY(!showsText(&tab, QStringLiteral("The figures are being rebuilt.")));
    }

    void viewsAndBuilders() {
        KitSandbox sandbox;
        Rig rig;
        CommandCentreTab tab(rig.api, {}, 600000);
        tab.show();
        QTRY_VERIFY(!tab.home().is_null());
        TRY_CLICK(&tab, "section_flow");
        QCOMPARE(tab.view, QStringLiteral("flow"));
        TRY_CLICK(&tab, "commandBack");
        QCOMPARE(tab.view, QStringLiteral("home"));
        // A count card: "–" for a missing value; a zero is never red.
        std::unique_ptr<QWidget> missing(tab._card("Awaiting", nullptr, {}, true));
        QCOMPARE(missing->findChild<QLabel*>("countValue")->text(), QStringLiteral("–"));
        QVERIFY(missing->styleSheet().contains("#DC2626"));
        std::unique_ptr<QWidget> zero(tab._card("Awaiting", 0, {}, true));
        QVERIFY(!zero->styleSheet().contains("#DC2626"));
        std::unique_ptr<QWidget> some(tab._card("Awaiting", 4, {}, true));
        QVERIFY(some->findChild<QLabel*>("countValue")->styleSheet().contains("#DC2626"));
        // The pager moves its list's page.
        std::unique_ptr<QWidget> pager(tab._pager("list:x", {{"total", 51}, {"limit", 25}}));
        QCOMPARE(pager->findChild<QLabel*>("pagerText")->text(),
                 QStringLiteral("51 total · page 1 of 3"));
        QVERIFY(!pager->findChild<QPushButton*>("pagerPrevious")->isEnabled());
        clickOn(pager->findChild<QPushButton*>("pagerNext"));
        QCOMPARE(tab._pg("list:x"), 2);
    }
};

QTEST_MAIN(TestCommandCentre)
#include "test_command_centre.moc"
