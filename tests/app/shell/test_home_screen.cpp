/*
 * Drives the whole home screen against a stub HTTP service and a scripted agent, and checks the
 * page, title, sidebar and banners it shows. init() resets the shared static state and registers
 * the handlers; a test then fills the JSON fields and calls open(), which makes an access token
 * for a role, scripts the agent and shows the screen. The handlers for status, settings, sections
 * and practice read those fields when a request arrives, so a change made after open() is picked
 * up by a later refresh pass. Replies come asynchronously: a plain check right after open() sees
 * the screen before them, while a QTRY check waits for their effect.
 */
#include "http_stub.h"
#include "test_home_agent.h"

#include "api/desktop_api.h"
#include "kit/placeholder_screen.h"
#include "platform/message_box.h"
#include "shell/home_screen.h"
#include "shell/profile_screen.h"
#include "shell/staff_calls.h"
#include "shell/sync_status_bar.h"
#include "shell/update_screen.h"
#include "shell/web_sidebar.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

using namespace std::chrono_literals;
using homeagent::reply;

namespace {

// Builds header.claims.signature, with the first two parts in unpadded base64url as in a JWT; the
// last part is the literal text sig. Without a role the claim is left out altogether, not set to
// null or to an empty string, which is the case of the "no role" row.
QString tokenFor(const std::optional<QString>& role) {
    Json claims = {{"userId", "u1"}, {"name", "Ann Lee"}};
    if (role)
        claims["role"] = role->toStdString();
    const auto part = [](const QByteArray& bytes) {
        return QString::fromLatin1(
            bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"HS256"})") + QLatin1Char('.') +
           part(QByteArray::fromStdString(claims.dump())) + QStringLiteral(".sig");
}

QString text(QWidget* root, const QString& name) {
    auto* label = root->findChild<QLabel*>(name);
    if (auto* elided = qobject_cast<ElidedLabel*>(label))
        return elided->fullText();
    return label ? label->text() : QStringLiteral("<none>");
}

using OptText = std::optional<QString>;

} // namespace

// QFETCH and addColumn need a metatype for the optional role and warning columns. The macro
// specialises a Qt template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(OptText)

class HomeScreenTest : public QObject {
    Q_OBJECT
    std::unique_ptr<HttpStub> _stub;
    std::unique_ptr<DesktopApi> _api;
    std::unique_ptr<homeagent::Agent> _agent;
    // Built from *_api and *_agent->client, so it is declared after them and is destroyed first.
    std::unique_ptr<HomeScreen> _home;
    Json _status;
    Json _settings;
    Json _sections;
    Json _practice;
    // Delays in milliseconds, copied into each reply as it is made. A test sets one before open()
    // to look at the screen while that answer is still on its way.
    int _statusDelay = 0;
    int _settingsDelay = 0;
    int _sectionsDelay = 0;
    bool _signedOut = false;
    // Filled by the hook that init() installs, so a test can see that the screen asked for the
    // process to end.
    QList<int> _exits;

    // The token is set and the agent scripted before the screen is made, because the screen takes
    // its role from the token and may send commands from the start. To open a second screen in one
    // test, reset _home first: the new one is built before the assignment destroys the old one, so
    // otherwise both would exist for a moment.
    void open(const OptText& role, Json script = Json::object(),
              std::optional<QString> notice = std::nullopt) {
        _api->accessToken = tokenFor(role);
        _agent->scripted(std::move(script));
        _home = std::make_unique<HomeScreen>(*_api, *_agent->client, std::move(notice),
                                             [this] { _signedOut = true; });
        _home->resize(1200, 800);
        _home->show();
    }

    // Compares the path as it was sent, so callers write it encoded: the settings of site "s 1"
    // are under s%201.
    int requestsTo(const QByteArray& path) const {
        int count = 0;
        for (const StubRequest& request : _stub->requests)
            if (request.path == path)
                ++count;
        return count;
    }

    // Looked up on each call and not kept, so a sidebar that was built anew is found. Tests that
    // need to know whether it is still the same one hold their own pointer.
    WebSidebar* sidebar() const { return _home->findChild<WebSidebar*>(); }

    // QVERIFY2 returns from this helper only. A missing entry is recorded as a failure and not
    // clicked, but the calling test runs on to its next line.
    void click(int navId) {
        QPushButton* tile = sidebar()->tile(navId);
        QVERIFY2(tile, qPrintable(QStringLiteral("no entry %1").arg(navId)));
        tile->click();
    }

private Q_SLOTS:
    void init() {
        // Some tests shorten this static interval to 100 ms, so it is set again for each test. At
        // 20 s the timer stays out of the way of a test that looks at the first pass or starts one
        // by hand.
        HomeScreen::refreshInterval = 20s;
        IncomingCallWatcher::pollInterval = 4s;
        MessageBox::clearAnswers();
        // Acting for an organisation is state of the process, not of a screen. It is left here and
        // again in cleanup(), so a test that stops halfway does not hand it to the next.
        ActAs::exit();
        _status = Json::object();
        _settings = {{"settings", {{"featureFlags", Json::object()}}}};
        _sections = Json::object();
        _practice = Json::object();
        _statusDelay = _settingsDelay = _sectionsDelay = 0;
        _signedOut = false;
        _exits.clear();
        ApplicationExit::hook() = [this](int code) { _exits << code; };
        _stub = std::make_unique<HttpStub>();
        _api = std::make_unique<DesktopApi>(_stub->port(), QStringLiteral("desk"));
        _agent = std::make_unique<homeagent::Agent>();
        _stub->on("GET", "/api/desktop/status", [this](const StubRequest&) {
            StubReply r = StubReply::json(_status);
            r.delayMs = _statusDelay;
            return r;
        });
        // The id has a space in it on purpose: the settings handler below matches only if the
        // screen encodes the id into the path.
        _stub->on("GET", "/api/sites",
                  StubReply::json(
                      Json::parse(R"({"data":[{"id":"s 1","name":"Good Hope Medical Centre"}]})")));
        _stub->on("GET", "/api/sites/s%201/settings", [this](const StubRequest&) {
            StubReply r = StubReply::json(_settings);
            r.delayMs = _settingsDelay;
            return r;
        });
        _stub->on("GET", "/api/role-permissions/my-role", [this](const StubRequest&) {
            StubReply r = StubReply::json(_sections);
            r.delayMs = _sectionsDelay;
            return r;
        });
        _stub->on("GET", "/api/practice/me",
                  [this](const StubRequest&) { return StubReply::json(_practice); });
        // No call is reported, so the shell's call watcher has nothing to ring for during these
        // tests.
        _stub->on("GET", "/api/site-chat/calls/incoming", StubReply::json(Json::object()));
    }
    void cleanup() {
        // The screen goes first because it was built from the agent's client and the API client;
        // the stub they talk to goes last.
        _home.reset();
        _agent.reset();
        _api.reset();
        _stub.reset();
        ActAs::exit();
    }

    void landingPage_data() {
        QTest::addColumn<OptText>("role");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("title");
        QTest::newRow("site admin") << OptText("SITE_ADMIN") << 7 << "StaffScreen"
                                    << "Staff Management";
        QTest::newRow("owner") << OptText("INSTITUTIONAL_OWNER") << 41 << "AnalyticsScreen"
                               << "Analytics";
        QTest::newRow("org admin") << OptText("ORG_ADMIN") << -1 << "SitesScreen"
                                   << "Sites & Network Management";
        QTest::newRow("operator") << OptText("PLATFORM_SUPER_ADMIN") << 59
                                  << "HealthcareNetworkScreen"
                                  << "Healthcare Network";
        QTest::newRow("practitioner")
            << OptText("NETWORK_PRACTITIONER") << 115 << "MyNetworkProfileScreen"
            << "<none>";
        QTest::newRow("doctor") << OptText("DOCTOR") << -1 << "DashboardScreen"
                                << "<none>";
        QTest::newRow("no role") << OptText() << -1 << "DashboardScreen"
                                 << "<none>";
    }
    void landingPage() {
        QFETCH(OptText, role);
        QFETCH(int, shown);
        QFETCH(QString, screen);
        QFETCH(QString, title);
        open(role);
        // Nothing waits here, so the landing page has to follow from the role in the token, before
        // any reply of the service.
        QCOMPARE(_home->shownPage(), shown);
        QCOMPARE(_home->pageKey(), screen);
        QCOMPARE(text(_home.get(), "pageTitle"), title);
        QVERIFY(sidebar()->tile(shown)->property("selected").toBool());
        // The header's button for adding a user belongs to entry 7 alone among these landing
        // pages.
        QCOMPARE(bool(_home->findChild<QPushButton*>("addUser")), shown == 7);
    }

    // The profile entry is a push button in one kind of sidebar and another widget in the other,
    // so the rows reach both branches of the test.
    void profileShowsForEveryRole_data() {
        QTest::addColumn<OptText>("role");
        QTest::newRow("light sidebar") << OptText("DOCTOR");
        QTest::newRow("dark sidebar") << OptText("SITE_ADMIN");
        QTest::newRow("operator") << OptText("PLATFORM_SUPPORT_ADMIN");
    }
    void profileShowsForEveryRole() {
        QFETCH(OptText, role);
        open(role);
        QWidget* profile = sidebar()->findChild<QWidget*>("sidebarProfile");
        if (auto* button = qobject_cast<QPushButton*>(profile))
            button->click();
        else
            QTest::mouseClick(profile, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(_home->shownPage(), 61);
        QVERIFY(qobject_cast<ProfileScreen*>(_home->page()));
        // The profile is opened from outside the list of entries, so the mark of the landing page
        // has to go and no other entry may take it.
        for (QPushButton* tile : sidebar()->findChildren<QPushButton*>())
            QVERIFY(!tile->property("selected").toBool());
    }

    // An owner who runs a practice sees the practice menu; the landing page is not in it.
    void practiceFallsBackToTheFirstEntry() {
        _practice = {{"tradingName", "Akello Clinic"}, {"approvedModules", {"PHYSIOTHERAPY"}}};
        open(QStringLiteral("INSTITUTIONAL_OWNER"));
        // Checked before the practice reply is in, while the menu is still the role's own. The
        // reply then swaps the menu, and the wait on the next line sees the page change from 41 to
        // -1.
        QCOMPARE(_home->shownPage(), 41);
        QTRY_COMPARE(_home->shownPage(), -1);
        // tab() keeps the entry that was chosen, 41, while shownPage() gives the one that is drawn
        // in its place, -1. The title checked below still follows the chosen one.
        QCOMPARE(_home->tab(), 41);
        QCOMPARE(_home->pageKey(), QStringLiteral("DashboardScreen"));
        QVERIFY(sidebar()->tile(-1)->property("selected").toBool());
        QVERIFY(sidebar()->tile(83));
        QVERIFY(!sidebar()->tile(7));
        // The dashboard stands in for the sites page: no "Add Satellite" that would do nothing.
        QVERIFY(!_home->findChild<QPushButton*>("addSatellite"));
        QCOMPARE(text(_home.get(), "pageTitle"), QStringLiteral("Sites & Network Management"));
        // Asked once per shell.
        bool done = false;
        // The pointers are passed as parameters because a coroutine copies its parameters into its
        // frame. Captures would live in the lambda object, a temporary that is gone after the
        // first suspension. The flag is set when the whole pass is over, not when it begins.
        [](HomeScreen* home, bool* flag) -> QCoro::Task<> {
            co_await home->_refresh();
            *flag = true;
        }(_home.get(), &done);
        QTRY_VERIFY(done);
        // A second pass has run to its end by now, so a count of one shows that it did not ask for
        // the practice again.
        QCOMPARE(requestsTo("/api/practice/me"), 1);
    }

    void emptyPracticeRecordChangesNothing() {
        // Modules without a tradingName do not make a practice: the menu and the landing page of
        // the role stay.
        _practice = {{"approvedModules", {"PHYSIOTHERAPY"}}};
        open(QStringLiteral("SITE_ADMIN"));
        QTRY_COMPARE(requestsTo("/api/practice/me"), 1);
        // The landing page is 7 from the start, so the page check alone would hold before any
        // reply. Waiting for the practice request and the agent's command first lets the pass get
        // on with its work.
        QTRY_VERIFY(_agent->commands().contains(QStringLiteral("backupStatus")));
        QTRY_COMPARE(_home->shownPage(), 7);
    }

    void sectionsLeaveTheChosenPageWhenItGoes() {
        _sections = {{"sections", {"patients", "lab-queue"}}};
        open(QStringLiteral("DOCTOR"));
        // Entry 2 is there until the sections reply, which does not list it, is applied. Its going
        // is the sign that entry 4, clicked next, comes from the reduced menu.
        QTRY_VERIFY(!sidebar()->tile(2));
        click(4);
        QCOMPARE(_home->shownPage(), 4);
        QCOMPARE(_home->pageKey(), QStringLiteral("LabScreen"));
        QVERIFY(sidebar()->tile(4)->property("selected").toBool());
    }

    void helpPageIsTheKitsHelpScreen() {
        open(QStringLiteral("DOCTOR"));
        click(92);
        QCOMPARE(_home->pageKey(), QStringLiteral("HelpScreen"));
        // A placeholder could carry the same page key, so the class of the page is checked as
        // well.
        QVERIFY(!qobject_cast<PlaceholderScreen*>(_home->page()));
        QCOMPARE(_home->page()->metaObject()->className(), "HelpScreen");
    }

    // Pages 89 and 90 hang on one switch, workflowBuilderEnabled, and both expect the notice to
    // name the module Workflow Builder and not the page.
    void moduleNotice_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("module");
        QTest::newRow("inpatient") << 79 << "inpatientsEnabled"
                                   << "Inpatients";
        QTest::newRow("radiology") << 81 << "radiologyEnabled"
                                   << "Radiology / Imaging";
        QTest::newRow("theatre") << 82 << "theatreEnabled"
                                 << "Theatre";
        QTest::newRow("telemedicine") << 85 << "telemedEnabled"
                                      << "Telemedicine";
        QTest::newRow("tasks") << 89 << "workflowBuilderEnabled"
                               << "Workflow Builder";
        QTest::newRow("approvals") << 90 << "workflowBuilderEnabled"
                                   << "Workflow Builder";
        QTest::newRow("my shift") << 91 << "staffShiftsEnabled"
                                  << "Staff Shifts";
        QTest::newRow("sla monitor") << 99 << "slaEngineEnabled"
                                     << "SLA Engine";
    }
    void moduleNotice() {
        QFETCH(int, page);
        QFETCH(QString, flag);
        QFETCH(QString, module);
        // Off in the site's switches; the entry stays in the sidebar.
        _settings = {{"settings", {{"featureFlags", {{flag.toStdString(), false}}}}}};
        // Holds the settings back for 300 ms, so that the click and the two checks after it come
        // before the reply. In the inpatient row the reply then carries inpatientsEnabled set to
        // false, and the notice takes the place of page 79.
        _settingsDelay = 300;
        open(QStringLiteral("DOCTORS_AIDE"));
        click(page);
        // Before the first settings reply no page is gated: the page's own screen shows.
        QVERIFY(_home->page());
        QVERIFY(!_home->findChild<QLabel*>("moduleNotice"));
        QTRY_VERIFY(_home->findChild<QLabel*>("moduleNotice"));
        QCOMPARE(text(_home.get(), "moduleNotice"),
                 module + QStringLiteral(" module is not enabled for this site. Contact your "
                                         "administrator to enable it."));
        QVERIFY(sidebar()->tile(page));
    }

    // A settings reply without featureFlags counts as switched off, so page 82 is gated. That
    // differs from having no reply yet, when nothing is gated.
    void settingsWithoutSwitchesGateEveryModule() {
        _settings = {{"settings", {{"other", 1}}}};
        open(QStringLiteral("DOCTOR"));
        click(82);
        QTRY_COMPARE(text(_home.get(), "moduleNotice"),
                     QStringLiteral("Theatre module is not enabled for this site. Contact your "
                                    "administrator to enable it."));
    }

    void switchedOnModuleShowsItsPage() {
        _settings = {{"settings", {{"featureFlags", {{"theatreEnabled", true}}}}}};
        open(QStringLiteral("DOCTOR"));
        // Pages are open until the settings are in, so a check made too early would say nothing
        // about the switch. The waits for this request and for the agent's command let the pass
        // move on first.
        QTRY_COMPARE(requestsTo("/api/sites/s%201/settings"), 1);
        click(82);
        QTRY_VERIFY(_agent->commands().contains(QStringLiteral("backupStatus")));
        QCOMPARE(_home->pageKey(), QStringLiteral("TheatreScreen"));
        QTRY_VERIFY(!_home->findChild<QLabel*>("moduleNotice"));
    }

    void offlineBanner_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("banner");
        const QString offline = QStringLiteral(
            "Working offline. Records are saved on this computer. Online payments, text "
            "messages, AI help and video visits are unavailable until you are connected.");
        // outbox.queued counts emails, so 3 gives "3 emails" after the offline text.
        QTest::newRow("queued 3") << R"({"online":false,"outbox":{"queued":3}})"
                                  << offline + " Waiting to be sent: 3 emails.";
        // sync.pending counts records and they are named before the emails: pending 2 and queued 1
        // give "2 records and 1 email", with the singular for one.
        QTest::newRow("records and an email")
            << R"({"online":false,"outbox":{"queued":1},"sync":{"linked":true,"pending":2}})"
            << offline + " Waiting to be sent: 2 records and 1 email.";
        // With nothing queued the waiting sentence is left out; it does not say 0 emails.
        QTest::newRow("queued 0") << R"({"online":false,"outbox":{"queued":0}})" << offline;
        // Only the JSON value true counts as online. The text "yes" is treated like false, and
        // without an outbox nothing is said to be waiting.
        QTest::newRow("online not true") << R"({"online":"yes"})" << offline;
        // Once online there is no banner, even with three emails still queued.
        QTest::newRow("online") << R"({"online":true,"outbox":{"queued":3}})"
                                << "<none>";
    }
    void offlineBanner() {
        QFETCH(QString, status);
        QFETCH(QString, banner);
        _status = Json::parse(status.toStdString());
        // Keeps the first status away for 300 ms, so the check after open() sees the screen with
        // no status at all.
        _statusDelay = 300;
        open(QStringLiteral("DOCTOR"));
        // Until the first status arrives the status is empty: offline.
        QVERIFY(
            text(_home.get(), "offlineBannerText").startsWith(QStringLiteral("Working offline.")));
        QTRY_COMPARE(requestsTo("/api/desktop/status"), 1);
        QTRY_COMPARE(text(_home.get(), "offlineBannerText"), banner);
    }

    // The notice is handed to the constructor and needs no request, so its banner is there without
    // waiting.
    void noticeBanner() {
        open(
            QStringLiteral("DOCTOR"), Json::object(),
            QStringLiteral("A restore was interrupted. The records from before it were put back."));
        QCOMPARE(
            text(_home.get(), "noticeBannerText"),
            QStringLiteral("A restore was interrupted. The records from before it were put back."));
    }

    void backupWarning_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<OptText>("warning");
        // A local time is written as UTC and expected back as 14:03 local time, so these rows hold
        // in whatever time zone the test runs.
        const QDateTime at(QDate(2024, 5, 1), QTime(14, 3));
        const std::string iso = at.toUTC().toString(Qt::ISODate).toStdString();
        // A state without "configured" gives no warning; only an explicit false, as in the next
        // row, says that backups are not set up.
        QTest::newRow("empty") << "{}" << OptText();
        QTest::newRow("not set up")
            << R"({"configured":false})"
            << OptText("Automatic backups are not set up. No backup has been made yet. If this "
                       "computer fails, records could be lost. Open Backup to choose a backup "
                       "folder.");
        QTest::newRow("overdue")
            << QString::fromStdString(
                   Json({{"configured", true}, {"overdue", true}, {"lastSuccessAt", iso}}).dump())
            << OptText(
                   "Backups are overdue. Last backup: 01 May 2024, 14:03. Check that the backup "
                   "folder or drive is connected.");
        // The error text takes the place of the advice about the folder or drive. A null
        // lastError, as in the last row, counts as no error and brings the advice back.
        QTest::newRow("overdue with error")
            << R"({"configured":true,"overdue":true,"lastError":"Disk full."})"
            << OptText("Backups are overdue. No backup has been made yet. Disk full.");
        // An error without overdue gets the wording for a failed backup, with the error ahead of
        // the date. When both hold, as in the row above, the overdue wording wins.
        QTest::newRow("failed")
            << QString::fromStdString(
                   Json({{"configured", true}, {"lastError", "Disk full."}, {"lastSuccessAt", iso}})
                       .dump())
            << OptText("The latest backup failed: Disk full. Last backup: 01 May 2024, 14:03.");
        QTest::newRow("all well") << R"({"configured":true,"overdue":false})" << OptText();
        QTest::newRow("null error")
            << R"({"configured":true,"overdue":false,"lastError":null})" << OptText();
        QTest::newRow("overdue, null error")
            << R"({"configured":true,"overdue":true,"lastError":null})"
            << OptText("Backups are overdue. No backup has been made yet. Check that the backup "
                       "folder or drive is connected.");
    }
    // Calls the static function directly with a parsed state, so neither a screen nor the agent
    // takes part. An empty optional stands for no warning.
    void backupWarning() {
        QFETCH(QString, state);
        QFETCH(OptText, warning);
        QCOMPARE(HomeScreen::_backupWarning(Json::parse(state.toStdString())), warning);
    }

    void backupBannerOpensBackup() {
        // The script maps the name of a command to the list of messages the agent sends for it.
        // Here backupStatus has one reply, and configured set to false is what brings the banner.
        open(QStringLiteral("SITE_ADMIN"),
             {{"commands", {{"backupStatus", {reply({{"configured", false}})}}}}});
        QTRY_VERIFY(_home->findChild<QPushButton*>("backupSettings"));
        QTRY_VERIFY(text(_home.get(), "backupBannerText")
                        .startsWith(QStringLiteral("Automatic backups are not set up.")));
        _home->findChild<QPushButton*>("backupSettings")->click();
        QCOMPARE(_home->shownPage(), 9);
        QCOMPARE(_home->pageKey(), QStringLiteral("BackupScreen"));
        // A page opened from a banner is marked in the sidebar too.
        QVERIFY(sidebar()->tile(9));
        QVERIFY(sidebar()->tile(9)->property("selected").toBool());
        QCOMPARE(text(_home.get(), "pageTitle"), QStringLiteral("Backup"));
    }

    void updateBannerOpensUpdates() {
        // "required" adds "(required)" after the version, and "downloaded" set to false gives the
        // sentence about downloading in the background.
        const Json update = {{"available", {{"version", "1.2.0"}, {"required", true}}},
                             {"downloaded", false},
                             {"settings", {{"autoCheck", false}}}};
        open(QStringLiteral("SITE_ADMIN"), {{"commands", {{"updateStatus", {reply(update)}}}}});
        QTRY_COMPARE(text(_home.get(), "updateBannerText"),
                     QStringLiteral("Update available: version 1.2.0 (required). Downloading in "
                                    "the background."));
        _home->findChild<QPushButton*>("updatesButton")->click();
        QCOMPARE(_home->shownPage(), 12);
        QVERIFY(qobject_cast<UpdateScreen*>(_home->page()));
    }

    void syncBarShowsTheSyncRecord() {
        _status = {{"online", true},
                   {"clinic", "Hope Clinic"},
                   {"sync", {{"linked", true}, {"pending", 2}}}};
        open(QStringLiteral("SITE_ADMIN"));
        QTRY_COMPARE(text(_home.get(), "syncText"),
                     QStringLiteral("2 records wait on this computer to be sent to the central "
                                    "system."));
        // The clinic comes in the same status reply as the sync record, so no further wait is
        // needed. The site name below comes from /api/sites, a request of its own, and has to be
        // waited for.
        QCOMPARE(text(_home.get(), "sidebarClinic"), QStringLiteral("Hope Clinic"));
        QTRY_COMPARE(text(_home.get(), "sidebarSiteName"),
                     QStringLiteral("Good Hope Medical Centre"));
        QCOMPARE(text(_home.get(), "sidebarTitle"), QStringLiteral("GHMC Admin"));
        auto* bar = _home->findChild<SyncStatusBar*>();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(4, 4));
        QCOMPARE(_home->shownPage(), 10);
        QCOMPARE(_home->pageKey(), QStringLiteral("SyncScreen"));
    }

    void refreshPassRunsOnTheTimer() {
        // Set before open(), so that the screen finds the short interval when it starts its timer.
        HomeScreen::refreshInterval = 100ms;
        open(QStringLiteral("DOCTOR"));
        // A QPointer turns null when its object is destroyed. The comparison below therefore fails
        // for a rebuilt sidebar, even if the new one happened to get the old address.
        QPointer<WebSidebar> first = sidebar();
        QTRY_VERIFY(requestsTo("/api/desktop/status") >= 3);
        // Nothing it shows changed: the same sidebar, so its scroll position stays.
        QCOMPARE(sidebar(), first.data());
        QVERIFY(_home->refreshesStarted() >= 3);
        // The role is read later in a pass than the status.
        QTRY_VERIFY(requestsTo("/api/role-permissions/my-role") >= 2);
        QTRY_VERIFY(_agent->commands().count(QStringLiteral("backupStatus")) >= 2);
        // At least three passes have started by now, and the practice was still asked for once.
        QCOMPARE(requestsTo("/api/practice/me"), 1);
    }

    // A pass that brings nothing new leaves the banners, the header, the focus and the page's
    // scroll where they are.
    void refreshPassKeepsFocusAndScroll() {
        HomeScreen::refreshInterval = 100ms;
        // The status stays the same through the whole test, so the passes find nothing to draw
        // again.
        _status = {{"online", true}, {"sync", {{"linked", true}}}};
        open(QStringLiteral("SITE_ADMIN"),
             {{"commands", {{"backupStatus", {reply({{"configured", false}})}}}}});
        QTRY_VERIFY(_home->findChild<QPushButton*>("backupSettings"));
        QPointer<QWidget> bannerShown = _home->findChild<QWidget*>("backupBanner");
        QPointer<QWidget> header = _home->findChild<QWidget*>("pageHeader");
        QPointer<QWidget> page = _home->page();
        // The field is put into the page by the test itself. Should a pass rebuild the page, the
        // field would be destroyed with it and lose the focus.
        auto* field = new QLineEdit(page);
        field->setObjectName(QStringLiteral("pageField"));
        field->show();
        field->setFocus();
        // Counted after the field has the focus, so the three passes waited for below all start
        // with it in place.
        const int before = _home->refreshesStarted();
        QTRY_VERIFY(_home->refreshesStarted() >= before + 3);
        QTRY_VERIFY(requestsTo("/api/desktop/status") >= 3);
        QTRY_COMPARE(_home->findChild<QWidget*>("backupBanner"), bannerShown.data());
        QTRY_COMPARE(_home->findChild<QWidget*>("pageHeader"), header.data());
        QCOMPARE(_home->page(), page.data());
        // Asked of the shell and not of the application: a window remembers its focused child even
        // when it is not the active window, as can happen in a test run.
        QCOMPARE(_home->focusWidget(), static_cast<QWidget*>(field));
    }

    // A pass that draws the banners again (the service went offline, then online) leaves a
    // scrolled panel of the page where the user scrolled it.
    void refreshPassKeepsThePagesPanelScrolled() {
        HomeScreen::refreshInterval = 100ms;
        _status = {{"online", true}};
        open(QStringLiteral("DOCTOR"));
        QTRY_VERIFY(requestsTo("/api/desktop/status") >= 1);
        QPointer<QWidget> page = _home->page();
        auto* panel = new QScrollArea(page);
        panel->setObjectName(QStringLiteral("patientPanel"));
        panel->setWidgetResizable(true);
        auto* tall = new QWidget;
        tall->setMinimumHeight(3000);
        panel->setWidget(tall);
        panel->setGeometry(0, 0, 300, 400);
        panel->show();
        // The range is known only after the layout has run: 3000 of content in a panel 400 high
        // leaves about 2600 to scroll. Before that, setValue(900) would be cut down to the smaller
        // maximum.
        QTRY_VERIFY(panel->verticalScrollBar()->maximum() > 1000);
        panel->verticalScrollBar()->setValue(900);
        // Going offline adds the banner and coming online takes it away, so both kinds of redraw
        // are made with the panel at 900.
        for (const bool online : {false, true}) {
            _status = {{"online", online}};
            QTRY_COMPARE(bool(_home->findChild<QWidget*>("offlineBanner")), !online);
            // The banner is already right at this point. The extra 50 ms let the layouts settle,
            // so a scroll position that shifts only afterwards is noticed.
            QTest::qWait(50);
            QCOMPARE(_home->page(), page.data());
            QCOMPARE(panel->verticalScrollBar()->value(), 900);
        }
        // Scrolled back to the top by the user, it stays at the top. A pass's redraw just before
        // the scroll puts the position it found back once its layouts settle: the user's scroll
        // is made again until it holds, before the banner changes.
        for (int i = 0; i < 20; ++i) {
            // At most 20 tries of 30 ms, about 600 ms in all. The value is read after the wait and
            // not right after it is set, because a position put back late shows only then.
            panel->verticalScrollBar()->setValue(0);
            QTest::qWait(30);
            if (panel->verticalScrollBar()->value() == 0)
                break;
        }
        QCOMPARE(panel->verticalScrollBar()->value(), 0);
        // One more redraw with the panel at the top: the earlier 900 must not come back with the
        // banner.
        _status = {{"online", false}};
        QTRY_VERIFY(_home->findChild<QWidget*>("offlineBanner"));
        QTest::qWait(50);
        QCOMPARE(panel->verticalScrollBar()->value(), 0);
    }

    // The staff chip names the person signed in with the role.
    void staffChipNamesThePerson_data() {
        QTest::addColumn<OptText>("role");
        QTest::addColumn<QString>("chip");
        // The name comes from the claims made by tokenFor() and the role code is turned into
        // words. One kind of sidebar puts both on a single line with a dot between them, the other
        // on two lines.
        QTest::newRow("light sidebar") << OptText("DOCTOR") << "Ann Lee · Doctor";
        QTest::newRow("dark sidebar") << OptText("SITE_ADMIN") << "Ann Lee\nSite Admin";
    }
    void staffChipNamesThePerson() {
        QFETCH(OptText, role);
        QFETCH(QString, chip);
        open(role);
        if (auto* button = sidebar()->findChild<QPushButton*>("sidebarProfile"))
            QCOMPARE(button->text(), chip);
        else
            QCOMPARE(text(sidebar(), "sidebarRole"), chip);
    }

    void backupWarningPutAsideUntilNextSignIn() {
        HomeScreen::refreshInterval = 100ms;
        open(QStringLiteral("SITE_ADMIN"),
             {{"commands", {{"backupStatus", {reply({{"configured", false}})}}}}});
        QTRY_VERIFY(_home->findChild<QToolButton*>("backupPutAside"));
        _home->findChild<QToolButton*>("backupPutAside")->click();
        // Checked without waiting: the click itself removes the banner, not the next pass.
        QVERIFY(!_home->findChild<QWidget*>("backupBanner"));
        // The agent still reports that backups are not set up, so further passes have the same
        // reason to warn, and the banner must stay away all the same.
        const int before = _home->refreshesStarted();
        QTRY_VERIFY(_home->refreshesStarted() >= before + 2);
        QTRY_VERIFY(!_home->findChild<QWidget*>("backupBanner"));
        // A new shell (the next sign-in) warns again.
        _home.reset();
        open(QStringLiteral("SITE_ADMIN"),
             {{"commands", {{"backupStatus", {reply({{"configured", false}})}}}}});
        QTRY_VERIFY(_home->findChild<QWidget*>("backupBanner"));
    }

    // Choosing an entry marks it in the same sidebar, which keeps its scroll position.
    void sidebarKeepsItsPlaceAndTheKeyboardOpensEntries() {
        open(QStringLiteral("SITE_ADMIN"));
        _home->resize(1280, 720);
        // Lets the new size reach the layouts. The list of entries has to be taller than its view,
        // or there would be no scroll position to keep.
        QApplication::processEvents();
        QPointer<WebSidebar> bar = sidebar();
        auto* scroll = bar->findChild<QScrollArea*>("navScroll");
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        const int bottom = scroll->verticalScrollBar()->value();
        QList<QPushButton*> tiles;
        // Entries are named nav followed by their id, so for nav7 the mid(3) below gives 7. The
        // scroll area navScroll shares the prefix but is not a push button, and hidden entries are
        // left out because they cannot be clicked or focused.
        for (QPushButton* t : bar->findChildren<QPushButton*>())
            if (t->objectName().startsWith(QLatin1String("nav")) && t->isVisible())
                tiles << t;
        // findChildren() gives siblings in the order they were added, so the last one is taken for
        // the bottom entry and the one before it for the entry above.
        QPushButton* last = tiles.last();
        const int lastId = last->objectName().mid(3).toInt();
        last->click();
        QCOMPARE(_home->shownPage(), lastId);
        QCOMPARE(sidebar(), bar.data());
        QVERIFY(last->property("selected").toBool());
        QCOMPARE(scroll->verticalScrollBar()->value(), bottom);

        // One Tab stop for the whole list: only the marked entry takes Tab.
        int tabStops = 0;
        for (QPushButton* t : tiles)
            tabStops += (t->focusPolicy() & Qt::TabFocus) ? 1 : 0;
        QCOMPARE(tabStops, 1);
        // Up moves to the entry above, Enter opens it.
        last->setFocus();
        QTest::keyClick(last, Qt::Key_Up);
        QPushButton* above = tiles[tiles.size() - 2];
        QCOMPARE(_home->focusWidget(), static_cast<QWidget*>(above));
        // The arrow key moved only the focus. The page changes with Enter, and the mark moves
        // along with it.
        QTest::keyClick(above, Qt::Key_Return);
        QCOMPARE(_home->shownPage(), above->objectName().mid(3).toInt());
        QVERIFY(above->property("selected").toBool());
        QVERIFY(!last->property("selected").toBool());
    }

    // Passes overlap: a slow old answer never replaces a newer one.
    void lateAnswerOfAnOldPassIsDropped() {
        // Counts the requests as they arrive: the first is answered after 600 ms with the stale
        // record, the later ones at once with the fresh one. The answers therefore come back in
        // the reverse of the order in which they were asked for.
        int statusCalls = 0;
        _stub->on("GET", "/api/desktop/status", [&statusCalls](const StubRequest&) {
            if (++statusCalls == 1) {
                StubReply slow = StubReply::json({{"online", false}, {"clinic", "Stale clinic"}});
                slow.delayMs = 600;
                return slow;
            }
            return StubReply::json({{"online", true}, {"clinic", "Fresh clinic"}});
        });
        // Started before open(), so the 1200 ms waited for below cover the 600 ms of the slow
        // answer with time to spare.
        QElapsedTimer clock;
        clock.start();
        open(QStringLiteral("DOCTOR"));
        // A second pass while the first still waits for its status.
        _home->_refresh();
        QTRY_COMPARE(text(_home.get(), "sidebarClinic"), QStringLiteral("Fresh clinic"));
        // The stale record says offline, so applying it would bring this banner back as well as
        // the old clinic name.
        QVERIFY(!_home->findChild<QWidget*>("offlineBanner"));
        // The first pass's answer has arrived by now, and no pass came after it.
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 1200, 5000);
        // Exactly two requests: a third pass would fetch the fresh record again and cover up a
        // stale one that had been applied.
        QCOMPARE(statusCalls, 2);
        QTRY_COMPARE(text(_home.get(), "sidebarClinic"), QStringLiteral("Fresh clinic"));
        QTRY_VERIFY(!_home->findChild<QWidget*>("offlineBanner"));
    }

    void actingForAnOrganisation() {
        open(QStringLiteral("PLATFORM_SUPER_ADMIN"));
        QCOMPARE(_home->shownPage(), 59);
        // The shell follows the change before enter() returns, so the checks below do not wait.
        // The page moves from 59 to -1 and the menu is exchanged: entry 40 is there and 42 is not.
        ActAs::enter(QStringLiteral("org 1"), QStringLiteral("Alpha"));
        QCOMPARE(_home->shownPage(), -1);
        QCOMPARE(_home->pageKey(), QStringLiteral("SitesScreen"));
        QCOMPARE(text(_home.get(), "pageTitle"),
                 QStringLiteral("Acting for Alpha \u00B7 Sites & Network Management"));
        QVERIFY(sidebar()->tile(40));
        QVERIFY(!sidebar()->tile(42));
        const int before = _stub->requests.size();
        // The sites page's requests carry the organisation acted for (the shell's own polls
        // may land in between).
        auto sitesRequests = [&] {
            // The log is read again on each call, so the QTRY check sees requests as they come in.
            // The prefix also takes in longer paths, such as the settings of a site.
            QList<QByteArray> acting;
            for (int i = before; i < _stub->requests.size(); ++i)
                if (_stub->requests[i].path.startsWith("/api/sites"))
                    acting << _stub->requests[i].header("x-act-as-org");
            return acting;
        };
        QTRY_VERIFY(!sitesRequests().isEmpty());
        for (const QByteArray& org : sitesRequests())
            QCOMPARE(org, QByteArray("org 1"));
        click(7);
        QCOMPARE(text(_home.get(), "pageTitle"),
                 QStringLiteral("Acting for Alpha \u00B7 Staff Management"));
        // Entry -2 ends the acting: the organisation and its header are dropped, and the shell
        // returns to 59, the landing page of the role.
        click(-2);
        QVERIFY(!ActAs::current());
        QVERIFY(!ApiExtras::headers.contains(QStringLiteral("X-Act-As-Org")));
        QCOMPARE(_home->shownPage(), 59);
        QCOMPARE(text(_home.get(), "pageTitle"), QStringLiteral("Healthcare Network"));
    }

    // The header sits in a static table that outlives the shell. Left there, it would go out with
    // the requests of the next person to sign in.
    void closingTheShellStopsActing() {
        open(QStringLiteral("PLATFORM_SUPER_ADMIN"));
        ActAs::enter(QStringLiteral("org 1"), QStringLiteral("Alpha"));
        _home.reset();
        QVERIFY(!ActAs::current());
        QVERIFY(!ApiExtras::headers.contains(QStringLiteral("X-Act-As-Org")));
    }

    void signOutAsksFirst() {
        open(QStringLiteral("DOCTOR"));
        auto* logout = sidebar()->findChild<QToolButton*>("sidebarLogout");
        // The answer has to be set before the click, because the question is asked and answered
        // inside it. That is also why _signedOut can be checked on the line after, without
        // waiting.
        MessageBox::setNextAnswer(false);
        logout->click();
        QCOMPARE(MessageBox::lastText,
                 QStringLiteral("Your records stay saved on this computer. You will need to sign "
                                "in again to continue."));
        QVERIFY(!_signedOut);
        MessageBox::setNextAnswer(true);
        logout->click();
        QVERIFY(_signedOut);
    }

    void serviceAskingForTheInstallInstalls() {
        // The event comes ahead of the reply in the list for backupStatus, so the request to
        // install reaches the screen in the middle of an ordinary command.
        Json event = Json::object();
        event["json"] = {{"event", "update-install-request"}};
        open(QStringLiteral("DOCTOR"),
             {{"commands", {{"backupStatus", {event, reply(Json::object())}}}}});
        // By the time the exit is asked for, updateInstall and shutdown must both have been sent,
        // so they are checked without another wait.
        QTRY_VERIFY(!_exits.isEmpty());
        QVERIFY(_agent->commands().contains(QStringLiteral("updateInstall")));
        QVERIFY(_agent->commands().contains(QStringLiteral("shutdown")));
    }
};

QTEST_MAIN(HomeScreenTest)
#include "test_home_screen.moc"
