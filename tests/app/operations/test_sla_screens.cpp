// The service-level pages in a session against the real service: the rules (presets once,
// a rule created, edited, switched off, refused to a nurse with the form kept), the metrics
// headline, the live monitor following an appointment until it is confirmed and stopping
// its reloads when closed, and the grouped tabs opening each tab afresh.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/breach_chart.h"
#include "screens/operations/group_tabs.h"
#include "screens/operations/sla_live_screen.h"
#include "screens/operations/sla_logic.h"
#include "screens/operations/sla_metrics_screen.h"
#include "screens/operations/sla_rules_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

namespace {
// Looks for the dialog up to 300 times with a 10 ms wait between, about three seconds, and returns
// null if it never shows. The wait runs the event loop, without which the dialog could not open.
QDialog* dialogNamed(const QString& name) {
    QDialog* d = nullptr;
    for (int i = 0; i < 300 && !(d = visibleDialog(name)); ++i)
        QTest::qWait(10);
    return d;
}
// Asks the toaster's own list of recent texts instead of looking for a widget. An older toast
// still in that list would match at once, so the steps of one test should wait for different
// texts.
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
// Counts up from ruleCard0 to the first number not found, so it relies on the cards being numbered
// from 0 without gaps.
int cardsOf(QWidget* screen) {
    int n = 0;
    while (screen->findChild<QWidget*>(QStringLiteral("ruleCard%1").arg(n)))
        ++n;
    return n;
}
} // namespace

// The slots share one service and the data in it, and Qt Test runs them in the order declared. The
// rules test must come first, because it expects a service without rules; the later slots add
// rules and trackers and so look for their own records or for minimum counts.
class TestSlaScreens : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // What signing in as the nurse returned. It is handed to the session's api() to act as her,
    // and an empty text means the sign-in failed.
    QString _nurse;
    Json _patient;

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, so that it is already in the environment at that point.
        // Later slots call paths under /api/test to move time on and to create trackers.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(20);
        _nurse = _s.signIn(QStringLiteral("NURSE"));
        QVERIFY(!_nurse.isEmpty());
        // Adds a site to the one already there; the rules screen is later expected to list two.
        _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}});
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Ruth"}, {"lastName", "Nakato"}, {"sex", "F"}});
    }

    // One long path in which each step builds on the last: six presets, then a seventh rule that
    // is edited and switched off, then the same seven seen by a nurse.
    void rulesFromPresetsToARefusedNurse() {
        auto api = _s.api(_s.adminToken);
        SlaRulesScreen screen(*api);
        screen.resize(1100, 800);
        screen.show();
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No SLA rules defined yet.")));
        QCOMPARE(screen.sites.size(), 2);
        TRY_CLICK(&screen, QStringLiteral("loadPresets"));
        QTRY_VERIFY(toasted(QStringLiteral("Loaded 6 default presets")));
        QTRY_COMPARE(cardsOf(&screen), 6);
        QTRY_VERIFY(!canClick(&screen, QStringLiteral("loadPresets")));
        // The button is disabled by now, so the screen's action is called directly to reach the
        // reply for presets loaded twice. blockOn waits until it has finished.
        QVERIFY(blockOn(finished(screen._presets())));
        QTRY_VERIFY(toasted(QStringLiteral("Presets already loaded")));
        QTRY_VERIFY(showsText(
            &screen, QStringLiteral("Warn at 45m  •  Scope: Organisation  •  Key: PENDING")));

        // A new rule: the target must be whole minutes above 0.
        TRY_CLICK(&screen, QStringLiteral("newSlaRule"));
        QDialog* d = dialogNamed(QStringLiteral("kitDialog"));
        QVERIFY(d);
        // The last of these is a number but not a whole one, and the empty text must not pass as
        // zero. The confirm button is what guards the form, so its state is checked for each
        // entry.
        for (const char* bad : {"0", "-5", "", "soon", "2.5"}) {
            QVERIFY(typeInto(d, QStringLiteral("ruleTarget"), QString::fromLatin1(bad)));
            QTRY_VERIFY2(!canClick(d, QStringLiteral("dialogOk")), bad);
        }
        QVERIFY(typeInto(d, QStringLiteral("ruleTarget"), QStringLiteral("30")));
        QTRY_VERIFY(canClick(d, QStringLiteral("dialogOk")));
        QVERIFY(typeInto(d, QStringLiteral("ruleWarnBefore"), QString()));
        QVERIFY(choose(d, QStringLiteral("ruleEntityType"), QStringLiteral("APPOINTMENT")));
        QVERIFY(typeInto(d, QStringLiteral("ruleStatusKey"), QStringLiteral("PENDING")));
        d->findChild<QCheckBox*>(QStringLiteral("role_RECEPTION"))->setChecked(true);
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(toasted(QStringLiteral("SLA rule created")));
        QTRY_COMPARE(cardsOf(&screen), 7);
        // The new rule is the last of seven, so it is also the card numbered 6 used below.
        const Json made = screen.rules.last();
        QCOMPARE(made["warnBeforeMinutes"], Json(0)); // an empty lead is sent as 0
        // The one ticked role box must arrive as a list holding that single role.
        QCOMPARE(made["escalationRolesJson"], Json({"RECEPTION"}));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("30m Target")));

        // Edited, then switched off.
        QWidget* card = screen.findChild<QWidget*>(QStringLiteral("ruleCard6"));
        TRY_CLICK(card, QStringLiteral("ruleEdit"));
        d = dialogNamed(QStringLiteral("kitDialog"));
        // The form must open with the stored target, or saving an edit would overwrite it with a
        // default.
        QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("ruleTarget"))->text(),
                 QStringLiteral("30"));
        QVERIFY(typeInto(d, QStringLiteral("ruleTarget"), QStringLiteral("40")));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        QTRY_VERIFY(toasted(QStringLiteral("SLA rule updated")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("40m Target")));
        // The card is looked up again because the reload after the edit may have built new cards,
        // leaving the earlier pointer without a widget behind it.
        screen.findChild<QWidget*>(QStringLiteral("ruleCard6"))
            ->findChild<QCheckBox*>(QStringLiteral("ruleSwitch"))
            ->click();
        QTRY_VERIFY(toasted(QStringLiteral("SLA rule toggled")));
        // The toast can come before the list is read again, so the flag is waited for as well.
        QTRY_VERIFY(screen.rules.last()["isActive"] == Json(false));
        QTRY_VERIFY(showsText(screen.findChild<QWidget*>(QStringLiteral("ruleCard6")),
                              QStringLiteral("Inactive")));

        // A nurse sees the rules; the service refuses her rule and the form keeps it.
        auto nurseApi = _s.api(_nurse);
        // A second screen with the nurse's sign-in against the same service.
        SlaRulesScreen nurse(*nurseApi);
        nurse.show();
        QTRY_COMPARE(cardsOf(&nurse), 7);
        TRY_CLICK(&nurse, QStringLiteral("newSlaRule"));
        d = dialogNamed(QStringLiteral("kitDialog"));
        // No target is typed here and the form can still be sent, so it opens with a target that
        // passes the check.
        QVERIFY(typeInto(d, QStringLiteral("ruleStageKey"), QStringLiteral("WAITING_DOCTOR")));
        TRY_CLICK(d, QStringLiteral("dialogOk"));
        // The refusal is shown inside the dialog, which stays open so that what was typed is not
        // lost.
        QTRY_VERIFY(d->findChild<QLabel*>(QStringLiteral("dialogError"))->isVisible());
        QVERIFY(d->findChild<QLabel*>(QStringLiteral("dialogError"))->text().startsWith("Error: "));
        QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("ruleStageKey"))->text(),
                 QStringLiteral("WAITING_DOCTOR"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogCancel")));
        // The next lookup of a dialog goes by this same name, so this one has to be gone first.
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        // Asks the service itself, as the administrator's list would show a rule that had been
        // stored despite the error.
        QCOMPARE(_s.request("GET", "/api/admin/sla/rules")["data"].size(), std::size_t(7));
    }

    void liveMonitorFollowsAnAppointmentUntilConfirmed() {
        // Other rules for pending appointments remain from the slot before, so this one's id is
        // kept to tell its tracker from theirs.
        const Json rule = _s.request("POST", "/api/admin/sla/rules",
                                     {{"entityType", "APPOINTMENT"},
                                      {"statusKey", "PENDING"},
                                      {"targetMinutes", 30},
                                      {"warnBeforeMinutes", 5},
                                      {"escalationRolesJson", {"RECEPTION"}}});
        const QString when = QDateTime::currentDateTimeUtc().addDays(2).toString(Qt::ISODate);
        const Json appt =
            _s.request("POST", "/api/appointments",
                       {{"patientId", _patient["id"]}, {"scheduledFor", when.toStdString()}});
        auto api = _s.api(_s.adminToken);
        // Created with new so that it can be deleted in the middle of the test, to show that a
        // closed monitor stops loading.
        auto* screen = new SlaLiveScreen(*api, 100);
        screen->resize(1280, 800);
        screen->show();
        // Finds the card through the position of this rule's tracker, as the card's name carries
        // that position. It is searched afresh on every call because a reload may replace the
        // cards, and gives null when the rule has no tracker.
        const auto cardOf = [&]() -> QWidget* {
            for (int i = 0; i < screen->trackers.size(); ++i)
                if (screen->trackers[i]["rule_id"] == rule["id"])
                    return screen->findChild<QWidget*>(QStringLiteral("trackerCard%1").arg(i));
            return nullptr;
        };
        QTRY_VERIFY(cardOf());
        QCOMPARE(cardOf()->property("caption").toString(),
                 QStringLiteral("0 of 30 min · 30 min left"));
        QCOMPARE(cardOf()->property("state").toString(), QStringLiteral("ON_TRACK"));
        QTRY_VERIFY(showsText(screen, QStringLiteral("Appointment")));
        Json started;
        // The start is taken from the tracker and not from this machine's clock, so the breach
        // moment below is exact.
        for (const Json& t : screen->trackers)
            if (t["rule_id"] == rule["id"])
                started = t["started_at"];
        const qint64 at = QDateTime::fromString(QString::fromStdString(started.get<std::string>()),
                                                Qt::ISODateWithMs)
                              .toMSecsSinceEpoch();
        // 31 minutes after the start is one minute past the target of 30.
        const QString breach =
            QDateTime::fromMSecsSinceEpoch(at + 31 * 60000, Qt::UTC).toString(Qt::ISODateWithMs);
        // Passes that moment to the service, so the breach comes without half an hour of waiting.
        _s.request("POST", "/api/test/sla/pass", {{"at", breach.toStdString()}});
        // The card may be absent during a reload; the empty text then lets the check try again
        // instead of using a null pointer.
        QTRY_COMPARE(cardOf() ? cardOf()->property("state").toString() : QString(),
                     QStringLiteral("BREACHED"));
        QTRY_VERIFY(screen->loads >= 3); // the reloads come by themselves

        // Once confirmed, the appointment no longer has the status PENDING that the rule is keyed
        // to, and its card must go.
        _s.request("PATCH", "/api/appointments/" + QString::fromStdString(appt["id"]) + "/status",
                   {{"status", "CONFIRMED"}});
        QTRY_VERIFY(!cardOf());

        // Left (hidden, as the shell leaves a page) or closed, it loads no more.
        screen->hide();
        // The count is static, so it can still be read after the screen is deleted. It is taken
        // after hiding, and the wait that follows gives a reload that wrongly went on time to
        // show.
        int after = SlaLiveScreen::loadsStarted;
        QTest::qWait(350);
        QCOMPARE(SlaLiveScreen::loadsStarted, after);
        screen->show();
        // Showing the page again must start the loads anew, so hiding only pauses them.
        QTRY_VERIFY(SlaLiveScreen::loadsStarted > after);
        delete screen;
        after = SlaLiveScreen::loadsStarted;
        QTest::qWait(350);
        QCOMPARE(SlaLiveScreen::loadsStarted, after);
    }

    // Each group is headed by its department's name, read once however often the monitor
    // reloads; a department gone from the list says so; trackers of no department are headed
    // by their kind of record in words.
    void groupsHeadedByDepartmentNames() {
        // A stub replaces the service here because the test has to count requests and to answer
        // one department with a 404.
        HttpStub stub;
        stub.on("GET", "/api/sites", StubReply::json({{"data", Json::array()}}));
        // The trackers differ only in id, department and kind of record, which are what the
        // grouping depends on.
        const auto tracker = [](const char* id, Json department, const char* type) {
            return Json{{"id", id},
                        {"rule_id", "r"},
                        {"rule_name", "Rule"},
                        {"entity_type", type},
                        {"entity_id", id},
                        {"department_id", department},
                        {"status", "ACTIVE"},
                        {"elapsed_minutes", 1},
                        {"target_minutes", 30},
                        {"remaining_minutes", 29}};
        };
        stub.on(
            "GET", "/api/app/sla/live",
            StubReply::json({{"data",
                              {tracker("1", "dep-mat", "VISIT"), tracker("2", "dep-gone", "VISIT"),
                               tracker("3", nullptr, "LAB_ORDER")}}}));
        stub.on("GET", "/api/departments/dep-mat",
                StubReply::json({{"id", "dep-mat"}, {"name", "Maternity"}}));
        stub.on("GET", "/api/departments/dep-gone",
                StubReply::json({{"message", "Department not found."}}, 404));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        SlaLiveScreen screen(api, 100);
        screen.resize(1280, 800);
        screen.show();
        // Returns an empty text while the label does not exist yet, so the caller can keep trying.
        const auto heading = [&screen](int g) {
            auto* l = screen.findChild<QLabel*>(QStringLiteral("trackerGroup%1").arg(g));
            return l ? l->text() : QString();
        };
        // Several loads must have passed before the requests are counted; after a single load, one
        // request would prove nothing.
        QTRY_VERIFY(screen.loads >= 3);
        // The name comes from a request of its own, so the heading may change after the trackers
        // are shown.
        QTRY_COMPARE(heading(0), QStringLiteral("Maternity"));
        QCOMPARE(heading(1), QStringLiteral("Department no longer listed"));
        QCOMPARE(heading(2), QStringLiteral("Lab order"));
        int asked = 0;
        // Three or more loads must have asked for this department exactly once, so the name has to
        // be kept between reloads.
        for (const StubRequest& r : stub.requests)
            asked += r.path.startsWith("/api/departments/dep-mat") ? 1 : 0;
        QCOMPARE(asked, 1);
    }

    void metricsFromTheTrackers() {
        // Fills in a history of trackers, so the breach rate has something to count and does not
        // stay at 0.0%.
        _s.request("POST", "/api/test/sla/history", {{"count", 60}, {"days", 30}});
        auto api = _s.api(_s.adminToken);
        SlaMetricsScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        QTRY_VERIFY(screen.metrics.has_value());
        // The expected texts are worked out from the screen's own reply with the same sla
        // functions, so the test does not depend on which figures the history gave.
        const Json m = *screen.metrics;
        QTRY_VERIFY(showsText(&screen, sla::breachRateText(m)));
        QVERIFY(sla::breachRateText(m) != QStringLiteral("0.0%"));
        auto* resolved = screen.findChild<QLabel*>(QStringLiteral("resolvedCount"));
        QTRY_COMPARE(resolved->text(),
                     QString::number(sla::statusCount(m, QStringLiteral("RESOLVED"))));
        auto* chart = screen.findChild<BreachChart*>(QStringLiteral("breachChart"));
        QVERIFY(chart);
        QCOMPARE(chart->columns().size(), 30);
        // The tallest of the 30 columns must stand exactly 102 high whatever the counts are, so
        // the chart is scaled to its largest day.
        double highest = 0;
        for (int i = 0; i < 30; ++i)
            highest = std::max(highest, chart->barHeight(i));
        QCOMPARE(highest, 102.0);
        QVERIFY(chart->columns().last().tip.endsWith(": " + chart->columns().last().countText));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Top Bottlenecks")));
    }

    void groupedTabsOpenEachTabAfresh() {
        auto api = _s.api(_s.adminToken);
        GroupTabsScreen page(*api, QStringLiteral("sla"));
        page.resize(1280, 800);
        page.show();
        // A QPointer turns null when its widget is destroyed, which is how the test sees that the
        // tab left behind is really gone and not just hidden.
        QPointer<QWidget> rules = page.hosted();
        QVERIFY(qobject_cast<SlaRulesScreen*>(rules.data()));
        QCOMPARE(rules->property("tabKey").toString(), QStringLiteral("sla-rules"));
        page.findChild<QPushButton*>(QStringLiteral("webTab1"))->click();
        // The old screen may be deleted a little after the click, so this is waited for.
        QTRY_VERIFY(!rules);
        QPointer<QWidget> metrics = page.hosted();
        QVERIFY(qobject_cast<SlaMetricsScreen*>(metrics.data()));
        // A click on the tab already open must keep the same screen, or whatever was in progress
        // on it would be lost.
        page.findChild<QPushButton*>(QStringLiteral("webTab1"))->click();
        QCOMPARE(page.hosted(), metrics.data()); // the tab shown already stays as it is
        page.findChild<QPushButton*>(QStringLiteral("webTab0"))->click();
        QTRY_VERIFY(!metrics);
        auto* again = qobject_cast<SlaRulesScreen*>(page.hosted());
        QVERIFY(again);
        QTRY_VERIFY(!again->loading); // a fresh screen loads its rules anew

        GroupTabsScreen shifts(*api, QStringLiteral("shifts"));
        QCOMPARE(shifts.labels().size(), 4);
        QPointer<QWidget> alerts;
        shifts.select(1);
        alerts = shifts.hosted();
        QCOMPARE(alerts->property("tabKey").toString(), QStringLiteral("sh-alerts"));
        shifts.select(2);
        // Checked without waiting, so in this case select() must have deleted the old screen by
        // the time it returns.
        QVERIFY(!alerts);
        QCOMPARE(shifts.hosted()->property("tabKey").toString(), QStringLiteral("sh-coverage"));
        // A group key that is not known falls back to the service-level tabs.
        GroupTabsScreen other(*api, QStringLiteral("anything"));
        QCOMPARE(other.labels(), QStringList({"Rules", "Metrics"}));
    }

    // The monitor polls a page of cards with the total of them all, and turns pages.
    void monitorPagesItsTrackers() {
        const std::string site = _s.request("GET", "/api/sites")["data"][0]["id"];
        // Its own status key keeps this rule apart from the pending appointments of the earlier
        // slots.
        _s.request("POST", "/api/admin/sla/rules",
                   {{"name", "Paged"},
                    {"entityType", "APPOINTMENT"},
                    {"statusKey", "PAGED"},
                    {"targetMinutes", 30}});
        _s.request("POST", "/api/test/sla/track",
                   {{"entityType", "APPOINTMENT"},
                    {"status", "PAGED"},
                    {"siteId", site},
                    {"count", 5},
                    {"idPrefix", "paged-"}});
        // With a limit of one, the reply carries one row while total still counts the trackers of
        // the whole site. At least five are expected, as earlier slots may have left more.
        const Json first = _s.request(
            "GET", "/api/app/sla/live?siteId=" + QString::fromStdString(site) + "&limit=1");
        const long long total = first["total"].get<long long>();
        QVERIFY(total >= 5);
        QCOMPARE(first["data"].size(), std::size_t(1));
        // The page size is static and shared by every monitor. The old value is stored before the
        // constructor body sets 2, and the destructor puts it back even when a failed check leaves
        // the test early. It must exist before the screen is made.
        struct Pages {
            int was = SlaLiveScreen::pageSize;
            Pages() { SlaLiveScreen::pageSize = 2; }
            ~Pages() { SlaLiveScreen::pageSize = was; }
        } pages;
        auto api = _s.api(_s.adminToken);
        SlaLiveScreen screen(*api, 3600000);
        screen.resize(1280, 720);
        screen.show();
        const auto range = [&screen] {
            auto* l = screen.findChild<QLabel*>(QStringLiteral("liveRange"));
            return l ? l->text() : QString();
        };
        // The total comes from the service's reply above, so the text must count the whole site
        // and not the two cards shown.
        const QString of = QStringLiteral(" of %1 trackers").arg(total);
        QTRY_COMPARE(range(), QStringLiteral("Showing 1–2") + of);
        // The screen holds just the current page of trackers and keeps the full count beside it.
        QCOMPARE(screen.trackers.size(), 2);
        QCOMPARE(screen.total, total);
        QVERIFY(!canClick(&screen, QStringLiteral("livePrev")));
        TRY_CLICK(&screen, QStringLiteral("liveNext"));
        // With two to a page, the second page starts at 3, and only now is there a page to go back
        // to.
        QTRY_COMPARE(range(), QStringLiteral("Showing 3–4") + of);
        QVERIFY(canClick(&screen, QStringLiteral("livePrev")));
    }
};

QTEST_MAIN(TestSlaScreens)
#include "test_sla_screens.moc"
