// The home shell's backup banner and the backup page: the banner opens the page for the
// signed-in role and follows a schedule change at once.
#include "../shell/test_home_agent.h"
#include "api/desktop_api.h"
#include "platform/file_picker.h"
#include "screens/configuration/backup_screen.h"
#include "service_session.h"
#include "shell/home_screen.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// Builds a token of three parts joined by dots, the first two in unpadded base64url as JWT
// requires. The last part is fixed text and not a computed signature, so the token suits only code
// that reads the claims without verifying them. The role passed in is the one the backup page is
// expected to receive.
QString tokenFor(const QString& role) {
    const auto part = [](const QByteArray& bytes) {
        return QString::fromLatin1(
            bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    const Json claims = {{"userId", "u1"}, {"name", "Ann Lee"}, {"role", role.toStdString()}};
    return part(R"({"alg":"HS256"})") + QLatin1Char('.') +
           part(QByteArray::fromStdString(claims.dump())) + QStringLiteral(".sig");
}
} // namespace

// Runs the home shell without a real service or agent: a stub answers HTTP and a scripted agent
// answers the backup commands.
class TestBackupBanner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bannerFollowsTheSchedule() {
        HttpStub stub;
        // Each HTTP request gets an empty object, so what the banner shows depends on the agent's
        // replies.
        stub.fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = tokenFor(QStringLiteral("SITE_ADMIN"));
        homeagent::Agent agent;
        const Json on = {
            {"configured", true},
            {"folder", "/backups"},
            {"intervalHours", 24},
            {"keep", 14},
            {"lastSuccessAt",
             QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()}};
        // The status starts as not configured, which brings up the banner; the other two replies
        // serve the schedule change and the first backup.
        agent.scripted({{"commands",
                         {{"backupStatus", {homeagent::reply({{"configured", false}})}},
                          {"setBackupSchedule", {homeagent::reply({{"configured", true}})}},
                          {"backupNow", {homeagent::reply(on)}}}}});
        bool signedOut = false;
        // The callback holds a reference to signedOut, and the stub, api and agent are declared
        // earlier too, so all of them outlive the shell.
        HomeScreen home(api, *agent.client, std::nullopt, [&signedOut] { signedOut = true; });
        home.resize(1200, 800);
        home.show();
        QTRY_VERIFY(home.findChild<QPushButton*>(QStringLiteral("backupSettings")));
        // Signing in puts no focus on the banner's button.
        home.activateWindow();
        // A widget has focus only in an active window, so without this wait the next check would
        // pass for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(&home));
        QVERIFY(!home.findChild<QPushButton*>(QStringLiteral("backupSettings"))->hasFocus());
        home.findChild<QPushButton*>(QStringLiteral("backupSettings"))->click();
        QCOMPARE(home.pageKey(), QStringLiteral("BackupScreen"));
        // The cast gives null for any other page, so it is checked before use.
        auto* page = qobject_cast<BackupScreen*>(home.page());
        QVERIFY(page);
        QCOMPARE(page->role, QStringLiteral("SITE_ADMIN"));

        QTest::keyClicks(page->findChild<QLineEdit*>(QStringLiteral("passwordInput")),
                         QStringLiteral("long enough phrase"));
        // The answer is queued before the click, because the click is what asks for a folder. The
        // phrase is typed earlier still, since choosing the folder turns the backups on with no
        // further step.
        FilePicker::instance().setNextAnswer(QStringLiteral("/backups"));
        TRY_CLICK(page, QStringLiteral("chooseFolder"));
        QTRY_COMPARE(page->message.value_or(QString()),
                     QStringLiteral("Automatic backups are on. The first backup has been saved."));
        QTRY_VERIFY(!home.findChild<QPushButton*>(QStringLiteral("backupSettings")));
        // One choice of folder sends the schedule exactly once.
        QCOMPARE(agent.commands().count(QStringLiteral("setBackupSchedule")), 1);
        QVERIFY(!signedOut);
    }
};

QTEST_MAIN(TestBackupBanner)
#include "test_backup_banner.moc"
