// The tasks page in a session against the real service, as the role a breach escalated to:
// the task's card and details, Start and Mark Done by status, comments posted as typed (a
// blank one cannot be), record text shown as typed, and the "Assigned to Me" switch.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "screens/operations/tasks_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// The screen runs in two settings. `startMarkDoneAndComments` works on the task that
// `initTestCase` produced in the service session, while `onlyTheLatestListIsShown` puts a stub in
// the service's place so that it can decide when each reply arrives. QtTest calls `initTestCase`
// once, before the test slots.
class TestTasksScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // What `signIn` returned for the RECEPTION role; `_s.api()` takes it to build a client acting
    // as that role.
    QString _reception;

private Q_SLOTS:
    void initTestCase() {
        // Set ahead of `start()` so that the environment already holds it when the service comes
        // up; the last request of this method goes to a `/api/test/` route.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _reception = _s.signIn(QStringLiteral("RECEPTION"));
        // The rule names two roles, and the counts in the first test rest on that: one task for
        // RECEPTION, another for NURSE. The tags in its name end up in the task's title.
        _s.request("POST", "/api/admin/sla/rules",
                   {{"name", "Confirm <b>bookings</b>"},
                    {"entityType", "APPOINTMENT"},
                    {"statusKey", "PENDING"},
                    {"targetMinutes", 10},
                    {"warnBeforeMinutes", 0},
                    {"escalationRolesJson", {"RECEPTION", "NURSE"}}});
        const Json patient = _s.request(
            "POST", "/api/patients", {{"firstName", "Ruth"}, {"lastName", "Nakato"}, {"sex", "F"}});
        const QString when = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate);
        _s.request("POST", "/api/appointments",
                   {{"patientId", patient["id"]}, {"scheduledFor", when.toStdString()}});
        // The breach is reached by handing the pass a later time, not by waiting: 3600 seconds are
        // 60 minutes, well beyond the rule's target of 10. The appointment itself is still a day
        // away.
        const QString later =
            QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODateWithMs);
        _s.request("POST", "/api/test/sla/pass", {{"at", later.toStdString()}});
    }

    void startMarkDoneAndComments() {
        auto api = _s.api(_reception);
        // The client is declared before the screen built on it, so it is destroyed after the
        // screen.
        TasksScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        // QTRY macros keep the event loop running while they poll, which lets replies arrive. Once
        // loading has ended, the list can be compared without a retry.
        QTRY_VERIFY(!screen.loading);
        QCOMPARE(screen.taskList.size(), 1); // the nurse's task is not the reception's
        QVERIFY(screen.siteId.has_value());
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Select a task to view details and comments")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("SLA breached: Confirm <b>bookings</b>")));
        clickOn(screen.findChild<QWidget*>(QStringLiteral("taskCard0")));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("taskDetail")));
        QTRY_VERIFY(canClick(&screen, QStringLiteral("startTask")));
        QVERIFY(canClick(&screen, QStringLiteral("markDone")));
        QCOMPARE(screen.findChild<QLabel*>(QStringLiteral("taskAssignedTo"))->text(),
                 QStringLiteral("RECEPTION"));
        QCOMPARE(screen.findChild<QLabel*>(QStringLiteral("commentsCount"))->text(),
                 QStringLiteral("Comments (0)"));

        // Blanks only cannot be posted; blanks at the ends stay.
        QVERIFY(typeInto(&screen, QStringLiteral("commentInput"), QStringLiteral("   ")));
        QTRY_VERIFY(!canClick(&screen, QStringLiteral("postComment")));
        // The text has one blank at each end, and the body is compared with both of them and the
        // tags in place.
        QVERIFY(
            typeInto(&screen, QStringLiteral("commentInput"), QStringLiteral(" <i>Called</i> ")));
        TRY_CLICK(&screen, QStringLiteral("postComment"));
        QTRY_COMPARE(screen.comments.size(), 1);
        QCOMPARE(screen.comments[0]["body"], Json(" <i>Called</i> "));
        QTRY_VERIFY(showsText(&screen, QStringLiteral(" <i>Called</i> ")));
        // No retry here: by the time the comment is listed, the input must already be empty.
        QVERIFY(screen.comment.text().isEmpty());
        QVERIFY(showsText(&screen, QStringLiteral("Reception Tester")));

        // From here the buttons follow the status: both can be clicked on a new task, only Mark
        // Done on IN_PROGRESS, neither on DONE. Each change is awaited before the next click.
        TRY_CLICK(&screen, QStringLiteral("startTask"));
        QTRY_VERIFY(!canClick(&screen, QStringLiteral("startTask")));
        QTRY_VERIFY(canClick(&screen, QStringLiteral("markDone")));
        // Row 0 is the task being changed, since this list holds one task and no status filter has
        // been chosen yet.
        QTRY_VERIFY(js(screen.taskList[0], "status") == QStringLiteral("IN_PROGRESS"));
        QTRY_COMPARE(screen.findChild<QLabel*>(QStringLiteral("taskStatus"))->text(),
                     QStringLiteral("In Progress"));
        TRY_CLICK(&screen, QStringLiteral("markDone"));
        QTRY_VERIFY(js(screen.taskList[0], "status") == QStringLiteral("DONE"));
        QTRY_VERIFY(!canClick(&screen, QStringLiteral("startTask")));
        QTRY_VERIFY(!canClick(&screen, QStringLiteral("markDone")));
        QVERIFY(!screen.message); // the reload cleared "Task updated"

        // Filters: done tasks, then everyone's.
        QVERIFY(choose(&screen, QStringLiteral("taskStatusFilter"), QStringLiteral("TODO")));
        QTRY_VERIFY(!screen.loading && screen.taskList.isEmpty());
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("noTasks")));
        TRY_CLICK(&screen, QStringLiteral("assignedToMe"));
        QTRY_VERIFY(!screen.loading && screen.taskList.size() == 1); // the nurse's, still to do
        QTRY_COMPARE(buttonNamed(&screen, QStringLiteral("assignedToMe"))->text(),
                     QStringLiteral("No"));
        QTRY_VERIFY(
            screen.findChild<QWidget*>(QStringLiteral("taskDetail"))); // the selection stays
    }

    // The list shows the reply to the latest request, and the site's id is sent encoded.
    void onlyTheLatestListIsShown() {
        // Declared first, so the stub outlives the client and the screen that send requests to it.
        HttpStub stub;
        // The "&" matters: sent unencoded it would end the `siteId` value at "north" and begin
        // another parameter.
        stub.on("GET", "/api/sites",
                StubReply::json({{"data", Json::array({{{"id", "north&south"}, {"name", "N"}}})}}));
        // The reply depends on the request's own query, so each list can be told apart by its
        // title, whatever order the replies come in.
        stub.on("GET", "/api/tasks", [](const StubRequest& r) {
            const bool mine = r.queryValue(QStringLiteral("assignedToMe")) == QStringLiteral("1");
            StubReply reply = StubReply::json(
                {{"data", Json::array({{{"id", mine ? "mine" : "all"},
                                        {"title", mine ? "Mine only" : "Everyone's"},
                                        {"status", "TODO"},
                                        {"priority", "LOW"},
                                        {"due_at", nullptr}}})}});
            if (mine)
                reply.delayMs = 600; // the first request answers last
            return reply;
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        TasksScreen screen(api);
        screen.show();
        // The slow request must have reached the stub before the switch is clicked; otherwise
        // there would not be two list requests under way with the older one answering last.
        QTRY_VERIFY(!stub.requests.isEmpty() && stub.last().path == "/api/tasks");
        TRY_CLICK(&screen, QStringLiteral("assignedToMe"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Everyone's")));
        // The delayed reply was due 600 ms after a request made before the click, so 900 ms
        // outlasts it. Without this wait "Mine only" could be absent just because it had not
        // arrived yet.
        QTest::qWait(900);
        QVERIFY(showsText(&screen, QStringLiteral("Everyone's")));
        QVERIFY(!showsText(&screen, QStringLiteral("Mine only")));
        QVERIFY(showsText(&screen, QStringLiteral("No deadline")));
        // All requests are searched, because the one for the first list is no longer the latest.
        // The raw target is compared, where "&" must read "%26".
        bool encoded = false;
        for (const StubRequest& r : stub.requests)
            encoded |= r.target == "/api/tasks?assignedToMe=1&siteId=north%26south";
        QVERIFY(encoded);
    }
};

QTEST_MAIN(TestTasksScreen)
#include "test_tasks_screen.moc"
