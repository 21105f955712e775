/*
 * Checks UpdateScreen, which turns the agent's update status into labels, settings and buttons and
 * sends commands back. Most tests change a copy of one full sample status, script it as the reply
 * and poll until the screen has caught up. Installing goes through a confirmation, the install
 * command, a shutdown command and then the exit hook, so the tests look at the commands sent and
 * the exit codes recorded. The last test uses the real service in place of scripted replies.
 */
#include "test_home_agent.h"

#include "kit/web_kit.h"
#include "platform/message_box.h"
#include "shell/update_prompt.h"
#include "shell/update_screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;
using homeagent::reply;

namespace {

QString label(QWidget* root, const char* name) {
    auto* found = root->findChild<QLabel*>(QString::fromLatin1(name));
    return found ? found->text() : QStringLiteral("<none>");
}

// A status with every section filled in. Tests copy it and change single keys, so each one shows
// the effect of its own difference.
const Json offered = Json::parse(R"({
  "currentVersion": "1.1.0", "lastCheckAt": "2024-05-01T10:00:00Z",
  "available": {"version": "1.2.0", "required": true, "releaseDate": "2024-04-30",
                "sizeBytes": 15728640, "notes": ["Faster lists", "New reports"],
                "databaseChanges": true},
  "settings": {"autoCheck": true, "channel": "testing", "installMode": "quiet-hours",
               "quietStart": "22:00", "quietEnd": "06:00"},
  "history": [{"result": "installed", "fromVersion": "1.0.0", "toVersion": "1.1.0",
               "at": "2024-03-01T09:00:00Z", "detail": "took 2 min"}]
})");

} // namespace

class UpdateScreenTest : public QObject {
    Q_OBJECT
    std::unique_ptr<homeagent::Agent> _agent;
    // Exit codes the program asked for; the hook set in init() writes here.
    QList<int> _exits;

private Q_SLOTS:
    void init() {
        _agent = std::make_unique<homeagent::Agent>();
        _exits.clear();
        // Without this hook a successful install would ask the test program itself to quit. The
        // codes are collected instead and counted.
        ApplicationExit::hook() = [this](int code) { _exits << code; };
        UpdateScreen::refreshInterval = 3s;
        // Prepared answers, toasts and the refresh interval are static and shared by all tests, so
        // they are set afresh to keep one test from affecting the next.
        MessageBox::clearAnswers();
        Toaster::setDuration(200);
        Toaster::recent().clear();
    }
    // The screens are destroyed at the end of each test function, before this runs, so none is
    // left using the agent's client.
    void cleanup() { _agent.reset(); }

    void startsEmptyUntilTheStatusArrives() {
        // The delay leaves time to look at the screen before any status has arrived; the plain
        // comparisons after show() rely on it.
        _agent->scripted(
            {{"commands", {{"updateStatus", {homeagent::delay(400), reply(offered)}}}}});
        UpdateScreen screen(*_agent->client);
        screen.show();
        // With no version known, the gap is the one space before the missing number plus the three
        // before the bullet.
        QCOMPARE(label(&screen, "currentVersion"),
                 QStringLiteral("Current version:    \u2022   Last checked: never"));
        QCOMPARE(label(&screen, "latestVersion"), QStringLiteral("You have the latest version."));
        QCOMPARE(screen.findChild<QCheckBox*>("autoCheck")->isChecked(), false);
        QCOMPARE(screen.findChild<QComboBox*>("updateChannel")->currentText(),
                 QStringLiteral("Stable"));
        QCOMPARE(screen.findChild<QComboBox*>("installMode")->currentText(),
                 QStringLiteral("Ask me"));
        QCOMPARE(label(&screen, "historyEmpty"), QStringLiteral("No updates yet."));

        QTRY_COMPARE(label(&screen, "availableTitle"),
                     QStringLiteral("Version 1.2.0 is available (required)"));
        // The expected time is formatted by jd with the time switched on and not spelled out, so
        // the check follows that function's format.
        QTRY_COMPARE(label(&screen, "currentVersion"),
                     QStringLiteral("Current version: 1.1.0   \u2022   Last checked: ") +
                         jd(Json("2024-05-01T10:00:00Z"), {.time = true}));
        // 15728640 bytes are 15 x 1024 x 1024, shown as 15 MB.
        QCOMPARE(label(&screen, "availableReleased"),
                 QStringLiteral("Released 30 Apr 2024   \u2022   15 MB"));
        // Note labels count from zero, so this is the second note.
        QCOMPARE(label(&screen, "updateNote1"), QStringLiteral("\u2022 New reports"));
        QTRY_VERIFY(screen.findChild<QLabel*>("safetyBackup"));
        QTRY_VERIFY(screen.findChild<QPushButton*>("downloadNow")->isEnabled());
        QTRY_COMPARE(screen.findChild<QComboBox*>("installMode")->currentText(),
                     QStringLiteral("Automatically in quiet hours"));
        QCOMPARE(label(&screen, "quietHours"),
                 QStringLiteral("Quiet hours: 22:00 to 06:00 (the app must be open to update)."));
        QCOMPARE(label(&screen, "historyTitle"), QStringLiteral("installed: 1.0.0 \u2192 1.1.0"));
        QCOMPARE(label(&screen, "historySubtitle"),
                 jd(Json("2024-03-01T09:00:00Z"), {.time = true}) + QStringLiteral("  took 2 min"));
    }

    void downloadingShowsProgress() {
        // Works on a copy, as the shared sample is constant. Taking out sizeBytes removes the
        // total, so the size also disappears from the release line, together with its bullet.
        Json downloading = offered;
        downloading["available"].erase("sizeBytes");
        downloading["download"] = {{"state", "downloading"}, {"received", 5}};
        _agent->scripted({{"commands", {{"updateStatus", {reply(downloading)}}}}});
        UpdateScreen screen(*_agent->client);
        screen.show();
        QTRY_VERIFY(screen.findChild<QProgressBar*>("downloadProgress"));
        // No total: a running bar without a fraction.
        QTRY_COMPARE(screen.findChild<QProgressBar*>("downloadProgress")->maximum(), 0);
        QTRY_COMPARE(label(&screen, "availableReleased"), QStringLiteral("Released 30 Apr 2024"));
        QTRY_COMPARE(label(&screen, "downloadingText"),
                     QStringLiteral("Downloading in the background\u2026"));
    }

    void failedActionShowsServiceMessage() {
        Json failed = offered;
        // Two kinds of failure are kept apart: one reported inside the status goes to
        // "downloadError", and one from a command the user started goes to "updateError".
        failed["download"] = {{"state", "failed"}, {"error", "The mirror was unreachable."}};
        _agent->scripted({{"commands",
                           {{"updateStatus", {reply(failed)}},
                            {"updateDownload",
                             {homeagent::delay(300), homeagent::failure("No space left.")}}}}});
        UpdateScreen screen(*_agent->client);
        screen.show();
        QTRY_COMPARE(label(&screen, "downloadError"),
                     QStringLiteral("The mirror was unreachable."));
        screen.findChild<QPushButton*>("downloadNow")->click();
        // Checked straight after the click, without polling: the screen must be busy at once, so
        // that a second action cannot start. The scripted 300 ms delay keeps it busy until the
        // button has been seen disabled.
        QVERIFY(screen.busy());
        QTRY_VERIFY(!screen.findChild<QPushButton*>("checkNow")->isEnabled());
        QTRY_COMPARE(label(&screen, "updateError"), QStringLiteral("No space left."));
        QVERIFY(!screen.busy());
        QTRY_VERIFY(screen.findChild<QPushButton*>("checkNow")->isEnabled());
    }

    void installAsksFirst_data() {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<int>("exits");
        QTest::newRow("not now") << false << false << QStringList() << 0;
        QTest::newRow("installed")
            << true << false << QStringList{"updateInstall", "shutdown"} << 1;
        // A "manual" reply means that the update is left to the package manager, so the program
        // sends no shutdown and keeps running.
        QTest::newRow("package manager") << true << true << QStringList{"updateInstall"} << 0;
    }
    void installAsksFirst() {
        QFETCH(bool, answer);
        QFETCH(bool, manual);
        QFETCH(QStringList, sent);
        QFETCH(int, exits);
        Json ready = offered;
        ready["downloaded"] = true;
        _agent->scripted({{"commands",
                           {{"updateStatus", {reply(ready)}},
                            {"updateInstall", {reply(Json{{"manual", manual}})}}}}});
        UpdateScreen screen(*_agent->client);
        screen.show();
        QTRY_VERIFY(screen.findChild<QPushButton*>("installRestart"));
        // The answer must be set before the click, because the click raises the question and takes
        // the prepared answer.
        MessageBox::setNextAnswer(answer);
        screen.findChild<QPushButton*>("installRestart")->click();
        QCOMPARE(MessageBox::lastText,
                 QStringLiteral("Velmora Vuvove will close, update and reopen. Finish what you "
                                "are doing first; unsaved screens will be lost. Your records are "
                                "not touched."));
        // When the user declines there is no command to wait for, so polling is skipped. The last
        // comparison covers that case and also catches any command sent after the expected ones.
        if (!sent.isEmpty())
            QTRY_COMPARE(
                _agent->commands().filter(QRegularExpression("^(updateInstall|shutdown)$")), sent);
        // The filter leaves out status reads, whose number depends on timing, but keeps the order
        // of install and shutdown.
        QTRY_COMPARE(_exits.size(), exits);
        QCOMPARE(_agent->commands().filter(QRegularExpression("^(updateInstall|shutdown)$")), sent);
    }

    void packageManagerCopyShowsTheCommand() {
        Json ready = offered;
        ready["downloaded"] = true;
        // A manual command takes the place of the install button even though the download is
        // complete.
        ready["manualInstall"] = {{"command", "sudo apt upgrade velmora"}};
        _agent->scripted({{"commands", {{"updateStatus", {reply(ready)}}}}});
        UpdateScreen screen(*_agent->client);
        screen.show();
        QTRY_COMPARE(label(&screen, "manualInstall"), QStringLiteral("sudo apt upgrade velmora"));
        QTRY_VERIFY(!screen.findChild<QPushButton*>("installRestart"));
    }

    void failedInstallShowsASnackBar() {
        Json ready = offered;
        ready["downloaded"] = true;
        _agent->scripted(
            {{"commands",
              {{"updateStatus", {reply(ready)}},
               {"updateInstall", {homeagent::failure("The installer is damaged.")}}}}});
        QWidget window;
        // The window owns the screen and deletes it, so it is not deleted here.
        auto* screen = new UpdateScreen(*_agent->client, &window);
        window.show();
        QTRY_VERIFY(screen->findChild<QPushButton*>("installRestart"));
        MessageBox::setNextAnswer(true);
        screen->findChild<QPushButton*>("installRestart")->click();
        // A failed install is reported as a toast, unlike a failed download, which gets a label on
        // the screen. The program must not exit afterwards.
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("The installer is damaged.")));
        QVERIFY(_exits.isEmpty());
    }

    // The real service: no update on offer, preferences kept, a download refused.
    void againstTheService() {
        _agent->real();
        UpdateScreen screen(*_agent->client);
        screen.show();
        QTRY_VERIFY(
            label(&screen, "currentVersion").startsWith(QStringLiteral("Current version: 0.")));
        QTRY_VERIFY(
            label(&screen, "currentVersion").endsWith(QStringLiteral("Last checked: never")));
        QTRY_VERIFY(screen.findChild<QCheckBox*>("autoCheck")->isChecked());
        QCOMPARE(label(&screen, "latestVersion"), QStringLiteral("You have the latest version."));

        screen.findChild<QPushButton*>("checkNow")->click();
        // The check has reached the service once "never" gives way to a time.
        QTRY_VERIFY(!label(&screen, "currentVersion").endsWith(QStringLiteral("never")));
        QCOMPARE(label(&screen, "latestVersion"), QStringLiteral("You have the latest version."));

        auto* channel = screen.findChild<QComboBox*>("updateChannel");
        // The index is looked up by its text, so the order of the entries does not matter.
        const int testing = channel->findText(QStringLiteral("Testing (early versions)"));
        channel->setCurrentIndex(testing);
        // Setting the index from code does not emit activated, which Qt sends only for a choice by
        // the user, so it is emitted by hand.
        Q_EMIT channel->activated(testing);
        // Waits until the setting comes back in the service's status before changing the next one,
        // so the two changes do not overlap.
        QTRY_COMPARE(js(screen.status()["settings"], "channel"), QStringLiteral("testing"));
        screen.findChild<QCheckBox*>("autoCheck")->click();
        QTRY_COMPARE(screen.status()["settings"]["autoCheck"], Json(false));
        QTRY_VERIFY(!screen.findChild<QCheckBox*>("autoCheck")->isChecked());
        // The second change must leave the first in place: switching off the automatic check may
        // not reset the channel.
        QCOMPARE(screen.findChild<QComboBox*>("updateChannel")->currentText(),
                 QStringLiteral("Testing (early versions)"));
    }
};

QTEST_MAIN(UpdateScreenTest)
#include "test_update_screen.moc"
