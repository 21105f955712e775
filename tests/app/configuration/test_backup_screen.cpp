// The backup page against the real service through the service link, the file picker and
// the confirmation answering as a user would.
#include "../shell/test_home_agent.h"
#include "platform/file_picker.h"
#include "platform/message_box.h"
#include "screens/configuration/backup_screen.h"
#include "service_session.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

namespace {
// A missing label and an empty one both read as an empty string, so callers can wait on this
// without first checking that the label has been drawn.
QString text(QWidget* root, const QString& name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QString();
}
// Replaces the field's content. An empty value sends no keys, so the call then leaves the field
// empty. QVERIFY leaves only this helper when the field is missing: the test is marked failed but
// its next line still runs.
void typePassphrase(BackupScreen& screen, const QString& value) {
    auto* edit = screen.findChild<QLineEdit*>(QStringLiteral("passwordInput"));
    QVERIFY(edit);
    edit->clear();
    QTest::keyClicks(edit, value);
}
} // namespace

// The slots share one service and one folder and run in the order they are declared. Each builds
// its own page with a different role, so the page's content follows from the role and the
// schedule, while what the service has stored carries over from slot to slot.
class TestBackupScreen : public QObject {
    Q_OBJECT
    homeagent::Agent _agent;
    // Holds the good backup, its shortened copy and the text file; it is deleted with the test
    // object.
    QTemporaryDir _files;

    // Presses the button with the picker's next answer and waits until the page is idle
    // with a message.
    void press(BackupScreen& screen, const QString& button, const std::optional<QString>& answer) {
        // The answer has to be in place before the click, because the picker is asked while the
        // click is handled. The old message is cleared too, or the wait below could end at once on
        // the previous action's text.
        FilePicker::instance().setNextAnswer(answer);
        screen.message.reset();
        TRY_CLICK(&screen, button);
        // Both conditions are needed: a page that has not started yet is also idle, and only a new
        // message shows that the action has ended. The long limit leaves room for the real service
        // to do the work.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.busy && screen.message, 60000);
    }

private Q_SLOTS:
    void initTestCase() {
        // Three hours ahead of UTC, so that a local time differs from the stored one anywhere.
        qputenv("TZ", "UTC-3");
        // The C library reads TZ again only when told to. In the POSIX form the sign is reversed,
        // so UTC-3 lies east of Greenwich and 11:05 UTC becomes 14:05 local.
        tzset();
        _agent.real();
    }

    // One long session, because each step needs the one before: the backup made first is the file
    // that is checked, cut short, refused with a wrong passphrase and at last restored.
    void administratorsWholeRoad() {
        int signOuts = 0;
        QList<Json> schedules;
        BackupScreen::Hooks hooks;
        // The hooks write to locals by reference; these are declared before the page and so
        // outlive it.
        hooks.signOut = [&signOuts] { ++signOuts; };
        hooks.scheduleChanged = [&schedules](const Json& s) { schedules << s; };
        BackupScreen screen(*_agent.client, QStringLiteral("ORG_ADMIN"), hooks);
        screen.show();
        QTRY_VERIFY(
            text(&screen, QStringLiteral("scheduleLine")).startsWith("Off. Enter a passphrase"));
        int progressEvents = 0;
        bool barSeen = false;
        // The page is the context object of both connections, so they end when it is destroyed.
        QObject::connect(_agent.client.get(), &AgentClient::events, &screen, [&](const Json& e) {
            if (jv(e, "event") == Json("backupProgress"))
                ++progressEvents;
        });
        // After the page has taken the event: its bar shows the bytes done of all.
        QObject::connect(_agent.client.get(), &AgentClient::events, &screen, [&] {
            // Latches on the first sight of a filled bar, since the bar may be gone by the time
            // the test looks. A maximum of 0 is a bar without a known total and does not count.
            for (auto* bar : screen.findChildren<QProgressBar*>(QStringLiteral("backupProgress")))
                barSeen = barSeen || (screen.busy && bar->maximum() > 0 &&
                                      bar->format().contains(QStringLiteral(" / ")));
        });

        const QString file = _files.filePath(QStringLiteral("velmora-backup-2025-03-07.vlbk"));
        // Nine characters, one below the limit. The refusal must come before any file is written.
        typePassphrase(screen, QStringLiteral("123456789"));
        press(screen, QStringLiteral("createBackup"), file);
        QCOMPARE(*screen.message, QStringLiteral("Use a passphrase of at least 10 characters."));
        QVERIFY(!QFile::exists(file));

        // Exactly ten characters, counting the leading space. If the page trimmed it, nine would
        // be left and the backup would be refused.
        typePassphrase(screen, QStringLiteral(" pass word"));
        press(screen, QStringLiteral("createBackup"), file);
        QVERIFY2(screen.message->startsWith(QStringLiteral("Backup saved (")),
                 qPrintable(*screen.message));
        // The size in its unit, not a count of bytes.
        QVERIFY2(QRegularExpression(QStringLiteral("^Backup saved \\([\\d,.]+ (bytes|KB|MB)\\)\\. "
                                                   "Keep it, and the passphrase, somewhere safe "
                                                   "and away from this computer\\.$"))
                     .match(*screen.message)
                     .hasMatch(),
                 qPrintable(*screen.message));
        QVERIFY(QFile::exists(file));
        QVERIFY(progressEvents > 0);

        press(screen, QStringLiteral("checkBackup"), file);
        // When it was made in local time, day first, and the count in words.
        static const QRegularExpression made(QStringLiteral(
            "^This backup is intact and can be restored\\. Made \\d\\d [A-Z][a-z]{2} \\d{4}, "
            "\\d\\d:\\d\\d, \\d+ documents?\\. Nothing was changed\\.$"));
        QVERIFY2(made.match(*screen.message).hasMatch(), qPrintable(*screen.message));

        // The service's sentence for each bad case.
        const QString damaged = _files.filePath(QStringLiteral("damaged.vlbk"));
        QFile::copy(file, damaged);
        QFile cut(damaged);
        QVERIFY(cut.open(QIODevice::ReadWrite));
        // Only the end is cut off and the beginning stays as it was, so the expected answer is
        // damage and not a foreign file.
        QVERIFY(cut.resize(cut.size() - 40));
        cut.close();
        const QString notes = _files.filePath(QStringLiteral("notes.txt"));
        QFile plain(notes);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("not a backup at all");
        // Closing writes the buffered bytes to disk before the page is given the path.
        plain.close();
        press(screen, QStringLiteral("checkBackup"), damaged);
        QCOMPARE(*screen.message,
                 QStringLiteral("The backup file is damaged or incomplete and cannot be used."));
        press(screen, QStringLiteral("checkBackup"), notes);
        QCOMPARE(*screen.message, QStringLiteral("This file is not a Velmora Vuvove backup."));
        // Long enough to pass the length rule, so the refusal comes from trying to open the
        // backup.
        typePassphrase(screen, QStringLiteral("wrong passphrase"));
        press(screen, QStringLiteral("checkBackup"), file);
        QCOMPARE(
            *screen.message,
            QStringLiteral("The passphrase does not open this backup. Check it and try again."));

        // Cancelling a dialog sends nothing and shows nothing.
        screen.message = QStringLiteral("kept");
        // No answer stands for a cancelled picker; the second round picks a file but declines the
        // confirmation. press() cannot be used here, as it clears the message and waits for a new
        // one. The word "kept" would be overwritten if either round went further.
        FilePicker::instance().setNextAnswer(std::nullopt);
        TRY_CLICK(&screen, QStringLiteral("restoreBackup"));
        FilePicker::instance().setNextAnswer(file);
        MessageBox::setNextAnswer(false);
        TRY_CLICK(&screen, QStringLiteral("restoreBackup"));
        QCOMPARE(MessageBox::lastText,
                 QStringLiteral("The records on this computer will be replaced by the backup. The "
                                "current records are kept aside, not deleted."));
        QCOMPARE(*screen.message, QStringLiteral("kept"));

        // The field still holds the wrong passphrase from the last check, so the right one is
        // typed again before the restore is confirmed.
        typePassphrase(screen, QStringLiteral(" pass word"));
        MessageBox::setNextAnswer(true);
        press(screen, QStringLiteral("restoreBackup"), file);
        QCOMPARE(*screen.message, QStringLiteral("Restored. Sign in again to continue."));
        // Looked at only now, so progress during the backup, the check or the restore can have set
        // it.
        QVERIFY(barSeen);
        TRY_CLICK(&screen, QStringLiteral("signInAgain"));
        // The hook merely counts, so the page stays open for the steps that follow.
        QCOMPARE(signOuts, 1);

        // Automatic backups: on (a first file in the folder), changed, off without a passphrase.
        QTemporaryDir folder, other;
        press(screen, QStringLiteral("chooseFolder"), folder.path());
        QCOMPARE(*screen.message,
                 QStringLiteral("Automatic backups are on. The first backup has been saved."));
        // The first backup is already in the folder when the message appears. The folder chosen
        // next gets one of its own.
        QCOMPARE(QDir(folder.path()).entryList({"velmora-backup-*.vlbk"}).size(), 1);
        QVERIFY(
            text(&screen, QStringLiteral("scheduleLine"))
                .startsWith(QStringLiteral("On: every 24 hours to ") + folder.path() +
                            QStringLiteral(", keeping the newest 14. Last successful backup: ")));
        // The emptiness test comes first because last() needs at least one entry.
        QVERIFY(!schedules.isEmpty() && jv(schedules.last(), "configured") == Json(true));
        QCOMPARE(buttonNamed(&screen, QStringLiteral("chooseFolder"))->text(),
                 QStringLiteral("Change folder"));
        press(screen, QStringLiteral("chooseFolder"), other.path());
        QVERIFY(text(&screen, QStringLiteral("scheduleLine")).contains(other.path()));
        QCOMPARE(QDir(other.path()).entryList({"velmora-backup-*.vlbk"}).size(), 1);

        // Stopping must work with an empty passphrase field, unlike making a backup.
        typePassphrase(screen, QString());
        screen.message.reset();
        TRY_CLICK(&screen, QStringLiteral("stopAuto"));
        QTRY_COMPARE(screen.message.value_or(QString()),
                     QStringLiteral("Automatic backups are off."));
        QTRY_VERIFY(text(&screen, QStringLiteral("scheduleLine")).startsWith("Off. "));
        QCOMPARE(jv(schedules.last(), "configured"), Json(false));
        QTRY_VERIFY(!buttonNamed(&screen, QStringLiteral("stopAuto")));
    }

    void recoveryBoxAndSuggestedName() {
        BackupScreen screen(*_agent.client, QStringLiteral("SITE_ADMIN"));
        screen.show();
        // Waits for the page's own schedule to arrive before the test puts its own in place.
        QTRY_VERIFY(!text(&screen, QStringLiteral("scheduleLine")).isEmpty());
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("recoveryBox")));
        screen.schedule = {{"configured", true},  {"automatic", true},
                           {"intervalHours", 24}, {"folder", "/b"},
                           {"keep", 14},          {"recoveryPassphrase", "amber lake 42"}};
        // Assigning the schedule does not redraw the page; rebuild() does. Without lastSuccessAt
        // the line ends in "none yet".
        screen.rebuild();
        QTRY_COMPARE(text(&screen, QStringLiteral("scheduleLine")),
                     QStringLiteral("On: every 24 hours to /b, keeping the newest 14. Last "
                                    "successful backup: none yet."));
        QCOMPARE(text(&screen, QStringLiteral("recoveryPassphrase")),
                 QStringLiteral("amber lake 42"));
        TRY_CLICK(&screen, QStringLiteral("useRecovery"));
        QCOMPARE(screen.passphrase.text(), QStringLiteral("amber lake 42"));

        // The last backup's time is local and day first, never the stored UTC text.
        screen.schedule["lastSuccessAt"] = "2026-12-27T11:05:00.000Z";
        screen.rebuild();
        QTRY_COMPARE(text(&screen, QStringLiteral("scheduleLine")),
                     QStringLiteral("On: every 24 hours to /b, keeping the newest 14. Last "
                                    "successful backup: 27 Dec 2026, 14:05."));
        // The box depends on this key alone here: the rest of the schedule stays the same and the
        // box still goes.
        screen.schedule.erase("recoveryPassphrase");
        screen.rebuild();
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("recoveryBox")));
        // Month and day are padded to two digits: 3 and 7 give 03-07.
        QCOMPARE(BackupScreen::_suggestedName(QDate(2025, 3, 7)),
                 QStringLiteral("velmora-backup-2025-03-07.vlbk"));
    }

    void receptionSeesTheScheduleOnly() {
        BackupScreen screen(*_agent.client, QStringLiteral("RECEPTION"));
        screen.show();
        QTRY_VERIFY(!text(&screen, QStringLiteral("scheduleLine")).isEmpty());
        QCOMPARE(text(&screen, QStringLiteral("askAdministrator")),
                 QStringLiteral("Ask an administrator to set up backups."));
        // The name is passed as the failure text, so a failing run tells which button was shown.
        for (const char* name : {"createBackup", "restoreBackup", "checkBackup", "chooseFolder"})
            QVERIFY2(!buttonNamed(&screen, QString::fromLatin1(name)), name);
        QVERIFY(!screen.findChild<QLineEdit*>(QStringLiteral("passwordInput")));
    }
};

// Supplies main() with an application object. The .moc include below it is needed because a class
// with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestBackupScreen)
#include "test_backup_screen.moc"
