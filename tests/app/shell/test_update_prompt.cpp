/*
 * Runs promptForUpdateOnOpen against a scripted agent and checks when the update dialog appears,
 * what it says and how it may be left. Each test scripts the replies first, then starts the prompt
 * and polls, because the prompt is a coroutine that goes on in the event loop. The flag
 * _promptDone turns true only when the prompt has finished, so it separates a dialog that still
 * holds the user from one that was closed or never shown.
 */
#include "test_home_agent.h"

#include "shell/update_prompt.h"
#include "shell/update_screen.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;
using homeagent::reply;

namespace {

// The dialog is created inside the prompt, so it has to be searched for among the top-level
// widgets. Hidden ones are passed over, since a closed dialog can still exist for a while. Returns
// null when none is open.
UpdateDialog* openDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<UpdateDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// A missing label gives a text no test expects, so a comparison fails or is retried until the
// label appears instead of following a null pointer.
QString label(QWidget* root, const char* name) {
    auto* found = root->findChild<QLabel*>(QString::fromLatin1(name));
    return found ? found->text() : QStringLiteral("<none>");
}

// Keys in extra replace whole top-level values and are not merged. Passing a new "available"
// therefore also drops the "required" flag set here.
Json offer(bool required, Json extra = Json::object()) {
    Json status = {{"currentVersion", "1.1.0"},
                   {"available", {{"version", "1.2.0"}, {"required", required}}}};
    for (auto& [key, value] : extra.items())
        status[key] = value;
    return status;
}

} // namespace

class UpdatePromptTest : public QObject {
    Q_OBJECT
    std::unique_ptr<homeagent::Agent> _agent;
    std::unique_ptr<QWidget> _shell;
    bool _promptDone = false;

    void prompt() {
        _promptDone = false;
        // Agent, shell and flag are parameters and not captures: a coroutine keeps its parameters
        // in its own frame, while captures would vanish with the temporary lambda at its first
        // suspension. The agent is held by reference and must outlive the prompt.
        [](QWidget* shell, AgentClient& agent, bool* done) -> QCoro::Task<> {
            co_await promptForUpdateOnOpen(shell, agent);
            *done = true;
        }(_shell.get(), *_agent->client, &_promptDone);
    }

private Q_SLOTS:
    void init() {
        _agent = std::make_unique<homeagent::Agent>();
        _shell = std::make_unique<QWidget>();
        _shell->show();
        // A short interval lets repeated status reads happen within the waiting time of the QTRY
        // checks.
        UpdateDialog::refreshInterval = 1s;
    }
    void cleanup() {
        // The shell goes first, so that it and what it owns are gone before the agent whose client
        // the prompt uses.
        _shell.reset();
        _agent.reset();
    }

    void noCheckWhenAutomaticChecksAreOff() {
        _agent->scripted(
            {{"commands", {{"updateStatus", {reply({{"settings", {{"autoCheck", false}}}})}}}}});
        prompt();
        QTRY_VERIFY(_promptDone);
        // The exact list proves that no updateCheck was sent after the settings had been read.
        QCOMPARE(_agent->commands(), QStringList{"updateStatus"});
        QVERIFY(!openDialog());
    }

    void checksAndStaysQuietWithoutAnUpdate() {
        _agent->scripted({{"commands", {{"updateStatus", {reply(Json::object())}}}}});
        prompt();
        QTRY_VERIFY(_promptDone);
        // An empty status holds no autoCheck setting, and that counts as switched on, so the check
        // follows.
        QCOMPARE(_agent->commands(), (QStringList{"updateStatus", "updateCheck"}));
        QVERIFY(!openDialog());
    }

    void serviceFailureShowsNothing() {
        // A failed status call must end the prompt quietly; _promptDone still has to turn true,
        // which shows that the error did not leave the coroutine.
        _agent->scripted({{"commands", {{"updateStatus", {homeagent::failure("Busy.")}}}}});
        prompt();
        QTRY_VERIFY(_promptDone);
        QVERIFY(!openDialog());
    }

    void requiredUpdateCannotBeDismissed() {
        _agent->scripted({{"commands", {{"updateStatus", {reply(offer(true))}}}}});
        prompt();
        QTRY_VERIFY(openDialog());
        UpdateDialog* dialog = openDialog();
        QTRY_COMPARE(label(dialog, "updateDialogTitle"),
                     QStringLiteral("Update available: version 1.2.0"));
        QTRY_COMPARE(
            label(dialog, "updateDialogVersion"),
            QStringLiteral("You are on version 1.1.0\nThis update is required to keep using "
                           "the software."));
        QTRY_VERIFY(!dialog->findChild<QPushButton*>("updateLater"));
        QTRY_VERIFY(dialog->findChild<QPushButton*>("updateDownload"));
        // Escape, reject() and close() are three separate ways out of a dialog, and each has to be
        // refused. The prompt must still be waiting afterwards.
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->reject();
        QVERIFY(!dialog->close());
        QVERIFY(dialog->isVisible());
        QVERIFY(!_promptDone);
    }

    void optionalUpdateCanWait() {
        // This "available" has no "required" key, which makes the update optional and brings the
        // Later button. 3145728 bytes are 3 x 1024 x 1024, shown as 3 MB.
        _agent->scripted({{"commands",
                           {{"updateStatus",
                             {reply(offer(false, {{"available",
                                                   {{"version", "1.2.0"},
                                                    {"sizeBytes", 3145728},
                                                    {"notes", {"Quicker start"}}}}}))}}}}});
        prompt();
        QTRY_VERIFY(openDialog());
        UpdateDialog* dialog = openDialog();
        QTRY_COMPARE(label(dialog, "updateDialogVersion"),
                     QStringLiteral("You are on version 1.1.0 \u2022 3 MB"));
        QTRY_COMPARE(label(dialog, "updateDialogNote0"), QStringLiteral("\u2022 Quicker start"));
        dialog->findChild<QPushButton*>("updateLater")->click();
        QTRY_VERIFY(_promptDone);
        QVERIFY(!openDialog());
    }

    void downloadShowsProgressThenInstall() {
        Json ready = offer(true, {{"downloaded", true}});
        // The delay of 400 ms keeps the download running long enough to see the busy state. With a
        // total of 0 no fraction can be worked out, so the bar gets a maximum of 0, which Qt draws
        // as a moving busy bar.
        _agent->scripted({{"commands",
                           {{"updateStatus", {reply(offer(true, {{"download", {{"total", 0}}}}))}},
                            {"updateDownload", {homeagent::delay(400), reply(ready)}}}}});
        prompt();
        QTRY_VERIFY(openDialog());
        UpdateDialog* dialog = openDialog();
        dialog->findChild<QPushButton*>("updateDownload")->click();
        QTRY_VERIFY(dialog->findChild<QProgressBar*>("updateProgress"));
        QTRY_COMPARE(dialog->findChild<QProgressBar*>("updateProgress")->maximum(), 0);
        auto* busy = dialog->findChild<QPushButton*>("updateDownload");
        QTRY_COMPARE(busy->text(), QStringLiteral("Downloading\u2026"));
        QTRY_VERIFY(!busy->isEnabled());
        // The refresh after the download reads the status again, which still offers it.
        QTRY_VERIFY(!dialog->findChild<QProgressBar*>("updateProgress"));
    }

    void failedDownloadShowsTheMessage() {
        _agent->scripted(
            {{"commands",
              {{"updateStatus", {reply(offer(false))}},
               {"updateDownload", {homeagent::failure("The download was cut off.")}}}}});
        prompt();
        QTRY_VERIFY(openDialog());
        UpdateDialog* dialog = openDialog();
        dialog->findChild<QPushButton*>("updateDownload")->click();
        QTRY_COMPARE(label(dialog, "updateDialogError"),
                     QStringLiteral("The download was cut off."));
        // After a failure the button must be usable again with its first wording, so that the user
        // can retry.
        QTRY_VERIFY(dialog->findChild<QPushButton*>("updateDownload")->isEnabled());
        QCOMPARE(dialog->findChild<QPushButton*>("updateDownload")->text(),
                 QStringLiteral("Download update"));
    }
};

QTEST_MAIN(UpdatePromptTest)
#include "test_update_prompt.moc"
