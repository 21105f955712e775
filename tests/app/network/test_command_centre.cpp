// The command centre's frame against a scripted service: what it asks for and when (the cache
// by full path, one request per path in flight, filters, refresh by the clock), the label
// tables, the section bar, the pager and the count cards; the home overview, the drill-down
// lists and where their rows open, the exception rows and the exception action.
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

// Each provider has exactly one location, so picking a provider in the filters must leave exactly
// one location in the list.
const Json kOptions = {
    {"providers",
     {{{"id", "p1"}, {"name", "Kisubi Clinic"}}, {{"id", "p2"}, {"name", "Lake Lab"}}}},
    {"locations",
     {{{"id", "l1"}, {"name", "Kisubi Main"}, {"providerId", "p1"}},
      {{"id", "l2"}, {"name", "Lake Lab Entebbe"}, {"providerId", "p2"}}}},
    {"practitioners", {{{"id", "d1"}, {"name", "Dr Amina Okello"}}}},
    {"schemes", Json::array()}};

// The default home of a Rig. It holds no attention data and no review target, and its compliance
// flag is off; tests rely on each of these gaps.
Json homeData() {
    return {{"generatedAt", "2026-03-04T09:05:00Z"},
            {"sections", {{"operations", true}, {"compliance", false}, {"finance", true}}},
            {"canManage", true},
            {"counts", {{"total", 3}}}};
}

// A home with some of every section.
Json fullHome() {
    // Several values serve one check each: openReferrals and providerNoResponse are 0,
    // resultsOverdue is counted although clinical is off, referralsToday has no label, and the
    // attention counts lack one number the page has a card for. Changing a figure changes what
    // homeOverview proves.
    return {{"generatedAt", "2026-03-04T09:05:00Z"},
            {"reviewTargetHours", 48},
            {"narrative", "Three referrals wait on a provider."},
            {"reconciliation", {{"state", "STALE"}, {"message", "Figures are 2 hours old."}}},
            {"window", {{"label", "Last 7 days"}, {"description", "2026-02-26 to 2026-03-04"}}},
            {"sections",
             {{"operations", true}, {"clinical", false}, {"compliance", true}, {"finance", true}}},
            {"canManage", true},
            {"counts",
             {{"referralsToday", 2},
              {"referralsInPeriod", 9},
              {"openReferrals", 0},
              {"providerNoResponse", 0},
              {"notScheduled", 4},
              {"resultsOverdue", 5}}},
            {"labels", {{"referralsInPeriod", "Made this week"}, {"openReferrals", "Open now"}}},
            {"attention",
             {{"counts", {{"total", 3}, {"escalated", 0}, {"byPriority", {{"CRITICAL", 1}}}}},
              {"top",
               {{{"key", "RESPONSE_OVERDUE/r1"},
                 {"priority", "CRITICAL"},
                 {"escalation", "ESCALATED"},
                 {"title", "No response for 3 days"},
                 {"reference", "NR-1"}},
                {{"key", "LICENCE_EXPIRED/provider/p1"},
                 {"title", "Licence expired"},
                 {"providerName", "Lake Lab"}}}}}},
            {"compliance", {{"actionNow", 2}, {"expiringSoon", 0}}},
            {"finance", {{"timestampNote", "By service day."}, {"exceptionCount", 0}}}};
}

// The total is independent of the rows passed, so a test can announce 51 entries, enough for three
// pages, while sending one row.
Json listReply(const char* kind, Json rows, int total) {
    return {
        {"kind", kind}, {"label", "Open referrals"}, {"atLabel", "Last change"}, {"total", total},
        {"limit", 25},  {"rows", std::move(rows)}};
}

// A missing label gives a text instead of a null pointer, so a retried comparison can keep polling
// until the label appears, and a failure prints something readable.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QStringLiteral("(none)");
}

// Counts the requests by target.
int countOf(const HttpStub& stub, const QString& target) {
    int n = 0;
    // Compares the full target with its query, so the same path with another filter or page is not
    // counted.
    for (const StubRequest& r : stub.requests)
        if (QString::fromUtf8(r.target) == target)
            ++n;
    return n;
}

// A missing box gives an empty list, as an unfilled one does, so callers can poll while the bar is
// being built.
QStringList comboTexts(QWidget* root, const QString& name) {
    QStringList out;
    if (auto* box = root->findChild<QComboBox*>(name))
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
    return out;
}

} // namespace

// A test builds its own sandbox, service and tab, then checks both sides: the requests that
// reached the stub and the tab's own state, such as its cache, filters and view. Replies arrive
// through the event loop, so results are polled with the QTRY macros. The usual refresh interval
// of 600000 ms, ten minutes, keeps the clock from adding requests to the counts; refreshByTheClock
// alone uses a short one.
class TestCommandCentre : public QObject {
    Q_OBJECT

    struct Rig {
        // Declared before api, because members are initialised in this order and api needs the
        // stub's port. At the end api is destroyed first, while the stub still exists.
        HttpStub stub;
        // The handler reads these fields at each request, so a test can change them between two
        // requests to switch the service from failing to working or to send other data.
        int homeDelayMs = 0;
        bool homeFails = false;
        bool optionsFail = false;
        Json home = homeData();
        Json list = listReply("referral", Json::array(), 0);
        DesktopApi api{stub.port(), QStringLiteral("desk")};
        Rig() {
            // Captures this, so the Rig must stay at its address as long as the stub can call
            // back.
            stub.fallback([this](const StubRequest& r) {
                if (r.path == "/api/network/command/options")
                    return optionsFail
                               ? StubReply::json({{"message", "Options are unavailable."}}, 503)
                               : StubReply::json(kOptions);
                // Whatever list is asked for gets the same reply; tests tell lists and pages apart
                // by the requested target.
                if (r.path.startsWith("/api/network/command/lists/"))
                    return StubReply::json(list);
                // Every action on an exception is refused, so only the failing path of act runs in
                // these tests.
                if (r.method == "POST" && r.path.startsWith("/api/network/command/exceptions/"))
                    return StubReply::json({{"message", "The exception is resolved at source."},
                                            {"code", "RESOLVED_AT_SOURCE"}},
                                           409);
                // The path is compared without its query, so one home answers for all filters.
                if (r.path == "/api/network/command") {
                    if (homeFails)
                        return StubReply::json({{"message", "The figures are being rebuilt."}},
                                               503);
                    StubReply reply = StubReply::json(home);
                    reply.delayMs = homeDelayMs;
                    return reply;
                }
                return StubReply::json({{"message", "No stub"}}, 404);
            });
        }
    };

private Q_SLOTS:
    void initTestCase() {
        // Qt Test runs this once, before the other tests, so they all work with the same label
        // file from the source tree.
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
        // The options travel separately from the home; both must be in the cache before the
        // rebuilds below can show that nothing is asked twice.
        QTRY_VERIFY(tab.cache.count(CommandCentreTab::optionsPath));
        // Rebuilding asks for nothing that is cached.
        tab.rebuild();
        tab.rebuild();
        // Proving that nothing was sent needs a pause: it lets the event loop deliver a stray
        // request to the stub before the count.
        QTest::qWait(50);
        QCOMPARE(countOf(rig.stub, home), 1);
        QCOMPARE(countOf(rig.stub, CommandCentreTab::optionsPath), 1);
        QVERIFY(showsText(&tab, QStringLiteral("Updated 04 Mar 2026, 09:05 UTC  ")));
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
        // Compliance is switched off in the home data, and attention has no entry there at all;
        // neither may get a button.
        QVERIFY(!buttonNamed(&tab, "section_compliance"));
        QVERIFY(!buttonNamed(&tab, "section_attention"));
    }

    void oneRequestPerPathInFlight() {
        KitSandbox sandbox;
        Rig rig;
        // The delay keeps the first request open long enough for both refreshes to fall inside it.
        rig.homeDelayMs = 400;
        CommandCentreTab tab(rig.api, {}, 600000);
        tab.show();
        const QString home = tab.homePath();
        QTRY_VERIFY(tab.inFlight.contains(home));
        // Refreshing while the request runs sends it no second time; its late reply still
        // fills the emptied cache.
        tab._refresh();
        tab._refresh();
        // The tab's own record and the stub's count below must agree on one request.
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
        // Waiting for the first options reply gives the later counts a fixed start: 1 now, 2 after
        // the location change, 3 after the provider change.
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
        // Choosing the status has just emptied the pages, so the number is put in again for the
        // clearing to leave alone.
        tab.pages.insert(QStringLiteral("list:awaiting"), 2);
        TRY_CLICK(&tab, "clearFilters");
        QCOMPARE(tab.filters, (network::Filters{{"preset", "LAST_7_DAYS"}}));
        QCOMPARE(tab._pg(QStringLiteral("list:awaiting")), 2);
        // A custom range offers its two dates.
        QVERIFY(!buttonNamed(&tab, "filter_dateFrom"));
        QVERIFY(choose(&tab, "filter_preset", "CUSTOM"));
        QTRY_VERIFY(buttonNamed(&tab, "filter_dateFrom"));
        // The date is set before the click, so that it is ready when the click asks for one.
        Pickers::setNextDate(QDate(2026, 2, 1));
        TRY_CLICK(&tab, "filter_dateFrom");
        // Only the chosen date enters the query; the other end of the range stays out while it is
        // unset.
        QTRY_COMPARE(tab.homePath(),
                     QStringLiteral("/api/network/command?preset=CUSTOM&dateFrom=2026-02-01"));
        // The picked day reads day first; the request keeps the ISO day.
        QTRY_COMPARE(buttonNamed(&tab, "filter_dateFrom")->text(), QStringLiteral("01 Feb 2026"));
    }

    void refreshByTheClock() {
        KitSandbox sandbox;
        Rig rig;
        CommandCentreTab tab(rig.api, {}, 1000);
        tab.show();
        const QString home = tab.homePath();
        QTRY_COMPARE(countOf(rig.stub, home), 1);
        // The count can reach 2 only through the timer, as nothing here clicks or refreshes. Three
        // seconds leave room for a one-second interval on a slow machine.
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
        // The failure is stored under the path, so a rebuild finds it and sends nothing; the count
        // stays 1 until the button is pressed.
        QTRY_VERIFY(tab.errors.contains(home));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("The figures are being rebuilt.")));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Updated …  ")));
        tab.rebuild();
        QTest::qWait(50);
        QCOMPARE(countOf(rig.stub, home), 1);
        // The service must work again before the click, because one refresh makes one attempt.
        rig.homeFails = false;
        TRY_CLICK(&tab, "commandRefresh");
        QTRY_VERIFY(!tab.home().is_null());
        QCOMPARE(countOf(rig.stub, home), 2);
        QTRY_VERIFY(!showsText(&tab, QStringLiteral("The figures are being rebuilt.")));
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
        // With the last argument true, a missing value is red like a number above zero; only 0 is
        // plain.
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
        // The page number lives in the tab under the list's key, not in the pager, so it outlasts
        // a pager that is built again.
        QCOMPARE(tab._pg("list:x"), 2);
    }

    void homeOverview() {
        KitSandbox sandbox;
        Rig rig;
        // Set before the tab exists, so its first request already gets this home.
        rig.home = fullHome();
        CommandCentreTab tab(rig.api, {}, 600000);
        tab.resize(1280, 720);
        tab.show();
        // Widgets are looked up again in each check instead of being kept, because a reply that
        // arrives later can rebuild the page and replace them.
        QTRY_VERIFY(tab.findChild<QWidget*>("commandHome"));
        QTRY_COMPARE(labelText(&tab, "reconciliationLine"),
                     QStringLiteral("Figures are 2 hours old."));
        QTRY_COMPARE(labelText(&tab, "narrativeLine"),
                     QStringLiteral("Three referrals wait on a provider."));
        QTRY_VERIFY(
            labelText(&tab, "periodLine")
                .startsWith(QStringLiteral("Period: Last 7 days (2026-02-26 to 2026-03-04). ")));
        QTRY_COMPARE(labelText(&tab, "homeFooter"),
                     QStringLiteral("Generated 04 Mar 2026, 09:05 UTC. Review target 48 hours."));
        // A key the counts lack draws no card; the period card keeps its own name.
        QTRY_VERIFY(tab.findChild<QWidget*>("count_referralsToday"));
        QTRY_VERIFY(!tab.findChild<QWidget*>("count_activeProviders"));
        QTRY_VERIFY(!tab.findChild<QWidget*>("count_stalledPatient"));
        // The reply does label this key, with "Made this week", and the card must ignore it. The
        // next two checks show the usual rule: the reply's label if there is one, otherwise the
        // key itself.
        QTRY_VERIFY(showsText(tab.findChild<QWidget*>("count_referralsInPeriod"),
                              "Referrals created in the period"));
        QTRY_VERIFY(showsText(tab.findChild<QWidget*>("count_openReferrals"), "Open now"));
        QTRY_VERIFY(showsText(tab.findChild<QWidget*>("count_referralsToday"), "referralsToday"));
        // A bad card with 0 looks plain; with a number it is red.
        QTRY_VERIFY(
            !tab.findChild<QWidget*>("count_providerNoResponse")->styleSheet().contains("#DC2626"));
        QTRY_VERIFY(
            tab.findChild<QWidget*>("count_notScheduled")->styleSheet().contains("#DC2626"));
        // Clinical is off: its cards are not drawn even though counted.
        QTRY_VERIFY(!tab.findChild<QWidget*>("count_resultsOverdue"));
        // Attention: four cards, a missing number shown as "–", two top lines.
        QTRY_COMPARE(tab.findChild<QWidget*>("attentionUnacknowledged")
                         ->findChild<QLabel*>("countValue")
                         ->text(),
                     QStringLiteral("–"));
        // The first line has a reference and an escalation; the second has neither and shows its
        // provider's name.
        QTRY_COMPARE(tab.findChildren<QWidget*>("attentionRow").size(), 2);
        QTRY_VERIFY(showsText(&tab, "Escalated"));
        QTRY_VERIFY(showsText(&tab, "Lake Lab"));
        QTRY_VERIFY(tab.findChild<QWidget*>("compliance_ACTION_NOW"));
        QTRY_VERIFY(tab.findChild<QWidget*>("finance_exceptionCount"));
        QTRY_VERIFY(showsText(&tab, "By service day."));
        // Cards, lines and buttons open their views.
        clickOn(tab.findChild<QWidget*>("count_notScheduled"));
        QCOMPARE(tab.view, QStringLiteral("list:notScheduled"));
        // Returning home draws its widgets anew, so every click below waits for its target first.
        tab._open("home");
        QTRY_VERIFY(tab.findChild<QWidget*>("attentionCritical"));
        clickOn(tab.findChild<QWidget*>("attentionCritical"));
        QCOMPARE(tab.view, QStringLiteral("attention:priority:CRITICAL"));
        tab._open("home");
        QTRY_VERIFY(tab.findChild<QWidget*>("attentionRow"));
        clickOn(tab.findChildren<QWidget*>("attentionRow").first());
        // The key holds a slash and goes into the view name unchanged; it is encoded only when put
        // into a request path.
        QCOMPARE(tab.view, QStringLiteral("exception:RESPONSE_OVERDUE/r1"));
        tab._open("home");
        TRY_CLICK(&tab, "openFlow");
        QCOMPARE(tab.view, QStringLiteral("flow"));
        tab._open("home");
        QTRY_VERIFY(tab.findChild<QWidget*>("compliance_EXPIRING_SOON"));
        clickOn(tab.findChild<QWidget*>("compliance_EXPIRING_SOON"));
        QCOMPARE(tab.view, QStringLiteral("compliance:EXPIRING_SOON"));
    }

    void homeWithoutAttention() {
        KitSandbox sandbox;
        Rig rig;
        CommandCentreTab tab(rig.api, {}, 600000);
        tab.show();
        QTRY_VERIFY(tab.findChild<QWidget*>("attentionNone"));
        QTRY_VERIFY(!tab.findChild<QWidget*>("viewAllExceptions"));
        // Without a target the number is left empty, which leaves two spaces before "hours".
        QTRY_COMPARE(labelText(&tab, "homeFooter"),
                     QStringLiteral("Generated 04 Mar 2026, 09:05 UTC. Review target  hours."));
    }

    void listsOpenByKind_data() {
        // The rows show which field opens which tab: a provider row uses providerId p2 and not its
        // own id x, a numeric id 12 arrives as text, a transfer opens its tab without an id, and
        // an unknown kind without a referralId opens nothing.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("jump"); // "tab id", "tab -" for no id, "" for nothing
        QTest::newRow("referral") << "referral"
                                  << "{\"id\":\"r1\",\"referralId\":\"r1\"}"
                                  << "referrals r1";
        QTest::newRow("responsibility") << "resp"
                                        << "{\"id\":\"c7\"}"
                                        << "responsibility c7";
        QTest::newRow("provider") << "provider"
                                  << "{\"id\":\"x\",\"providerId\":\"p2\"}"
                                  << "providers p2";
        QTest::newRow("practitioner") << "practitioner"
                                      << "{\"id\":12}"
                                      << "practitioners 12";
        QTest::newRow("transfer") << "transfer"
                                  << "{\"id\":\"t1\"}"
                                  << "continuity -";
        QTest::newRow("unknown without referral") << "other"
                                                  << "{\"id\":\"z\"}"
                                                  << "";
    }
    void listsOpenByKind() {
        QFETCH(QString, kind);
        QFETCH(QString, row);
        QFETCH(QString, jump);
        KitSandbox sandbox;
        Rig rig;
        rig.list =
            listReply(kind.toUtf8().constData(), Json::array({Json::parse(row.toStdString())}), 1);
        // Declared before the tab, whose callback writes into it by reference, so the list
        // outlives the tab.
        QStringList jumps;
        CommandCentreTab tab(
            rig.api,
            [&jumps](const QString& key, const std::optional<QString>& id) {
                jumps << key + QLatin1Char(' ') + id.value_or(QStringLiteral("-"));
            },
            600000);
        tab.show();
        tab._open(QStringLiteral("list:openReferrals"));
        TRY_CLICK(&tab, "listOpen0");
        // The whole list is compared, so a click that jumped twice would fail as well.
        QCOMPARE(jumps, jump.isEmpty() ? QStringList{} : QStringList{jump});
    }

    void listPagesAndEmpty() {
        KitSandbox sandbox;
        Rig rig;
        Json rows = Json::array();
        // The time carries a +03:00 offset: 12:00 there is shown as 09:00 UTC. No provider is
        // given, which draws a dash.
        rows.push_back({{"id", "r1"},
                        {"reference", "NR-1"},
                        {"statusLabel", "Sent"},
                        {"urgency", "URGENT"},
                        {"at", "2026-03-04T12:00:00+03:00"},
                        {"referralId", "r1"}});
        rig.list = listReply("referral", rows, 51);
        CommandCentreTab tab(rig.api, {}, 600000);
        tab.show();
        tab._open(QStringLiteral("list:openReferrals"));
        // List requests add the page and the limit to the same filters the home uses.
        const QString first = QStringLiteral(
            "/api/network/command/lists/openReferrals?preset=LAST_7_DAYS&page=1&limit=25");
        QTRY_VERIFY(tab.findChild<QLabel*>("listTitle"));
        QCOMPARE(countOf(rig.stub, first), 1);
        QCOMPARE(labelText(&tab, "listTitle"), QStringLiteral("Open referrals"));
        QCOMPARE(labelText(&tab, "listCount"),
                 QStringLiteral("Count: 51. Time shown: Last change."));
        QVERIFY(showsText(&tab, "04 Mar 2026, 09:00 UTC"));
        QVERIFY(showsText(&tab, "Urgent"));
        QVERIFY(showsText(&tab, "—")); // no provider
        QCOMPARE(tab.findChildren<QPushButton*>("commandBack").size(), 1);
        QCOMPARE(labelText(&tab, "pagerText"), QStringLiteral("51 total · page 1 of 3"));
        TRY_CLICK(&tab, "pagerNext");
        QTRY_COMPARE(countOf(rig.stub, QStringLiteral("/api/network/command/lists/openReferrals?"
                                                      "preset=LAST_7_DAYS&page=2&limit=25")),
                     1);
        // Back on page 1 the cached reply is shown again without a request.
        TRY_CLICK(&tab, "pagerPrevious");
        QTest::qWait(50);
        QCOMPARE(countOf(rig.stub, first), 1);
        // The new reply stays unseen until the refresh empties the cache; without it the cached
        // page 1 would remain.
        rig.list = listReply("referral", Json::array(), 0);
        tab._refresh();
        QTRY_VERIFY(tab.findChild<QLabel*>("listEmpty"));
        TRY_CLICK(&tab, "commandBack");
        QCOMPARE(tab.view, QStringLiteral("home"));
    }

    // A failed options request is asked again after the next emptying, not on every build.
    void optionsAgainAfterEveryEmptying() {
        KitSandbox sandbox;
        Rig rig;
        rig.optionsFail = true;
        CommandCentreTab tab(rig.api, {}, 600000);
        tab.show();
        QTRY_VERIFY(!tab.home().is_null());
        tab.rebuild();
        tab.rebuild();
        QTest::qWait(50);
        // The two rebuilds do not repeat the failed request, and the provider list keeps its
        // all-inclusive entry alone.
        QCOMPARE(countOf(rig.stub, CommandCentreTab::optionsPath), 1);
        QCOMPARE(comboTexts(&tab, "filter_providerId"), (QStringList{"All providers"}));
        rig.optionsFail = false;
        tab._refresh();
        QTRY_COMPARE(countOf(rig.stub, CommandCentreTab::optionsPath), 2);
        // The all-inclusive entry and the two providers.
        QTRY_COMPARE(comboTexts(&tab, "filter_providerId").size(), 3);
    }

    void exceptionRowsAndAction() {
        KitSandbox sandbox;
        Rig rig;
        CommandCentreTab tab(rig.api, {}, 600000);
        tab.show();
        QTRY_VERIFY(!tab.home().is_null());
        // Handed straight to the table builder, so no list request is involved. The since field is
        // null while resolvedAt is set, so the date expected below comes from resolvedAt.
        const Json reply = {{"total", 30},
                            {"limit", 25},
                            {"rows",
                             {{{"key", "RESPONSE_OVERDUE/r1"},
                               {"priority", "HIGH"},
                               {"escalation", "ESCALATED"},
                               {"title", "No response"},
                               {"since", nullptr},
                               {"resolvedAt", "2026-03-04T09:05:00Z"},
                               {"managementStatus", "ACKNOWLEDGED"}}}}};
        std::unique_ptr<QWidget> table(tab._exceptionTable(QStringLiteral("escalated"), reply));
        QTRY_VERIFY(showsText(table.get(), "04 Mar 2026, 09:05 UTC"));
        QTRY_VERIFY(showsText(table.get(), "Acknowledged"));
        QTRY_VERIFY(showsText(table.get(), "Escalated"));
        QTRY_VERIFY(showsText(table.get(), "High"));
        clickOn(table->findChild<QPushButton*>("exceptionDetails0"));
        QCOMPARE(tab.view, QStringLiteral("exception:RESPONSE_OVERDUE/r1"));
        // A reply without rows is accepted like an empty one.
        std::unique_ptr<QWidget> none(tab._exceptionTable(QStringLiteral("x"), {{"total", 0}}));
        QVERIFY(showsText(none.get(), "No exceptions match these filters."));
        // A drop-down of the view sends only its own table back to page 1.
        tab.pages.insert(QStringLiteral("attn:escalated"), 3);
        tab.pages.insert(QStringLiteral("list:openReferrals"), 2);
        // The choice goes into local, apart from the shared filters, and resets the page of
        // attn:escalated only.
        tab.sf(QStringLiteral("escalated"), QStringLiteral("aPriority"), QStringLiteral("HIGH"));
        QCOMPARE(tab._pg(QStringLiteral("attn:escalated")), 1);
        QCOMPARE(tab._pg(QStringLiteral("list:openReferrals")), 2);
        QCOMPARE(tab.local.value(QStringLiteral("aPriority")), QStringLiteral("HIGH"));
        // A refused action is reported and still loads the home again.
        tab._open(QStringLiteral("home"));
        // Earlier loads of the home are counted first, so that the reload after the action shows
        // as exactly one more.
        const int before = countOf(rig.stub, tab.homePath());
        // blockOn runs the action to its end. The stub answers 409, so the result is false and the
        // stub's message reaches the toast.
        const bool ok =
            blockOn(tab.act(QStringLiteral("RESPONSE_OVERDUE/r1"), QStringLiteral("acknowledge"),
                            Json::object(), QStringLiteral("Acknowledged")));
        QVERIFY(!ok);
        QTRY_VERIFY(Toaster::recent().contains(
            QStringLiteral("Error: The exception is resolved at source.")));
        QTRY_COMPARE(countOf(rig.stub, tab.homePath()), before + 1);
        // The slash of the key must arrive as %2F; sent bare it would split the key into two path
        // segments.
        bool encoded = false;
        for (const StubRequest& r : rig.stub.requests)
            encoded = encoded || r.target == "/api/network/command/exceptions/"
                                             "RESPONSE_OVERDUE%2Fr1/acknowledge";
        QVERIFY(encoded);
    }
};

QTEST_MAIN(TestCommandCentre)
#include "test_command_centre.moc"
