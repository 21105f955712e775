// The queue card's status drop-down offers the visit's status and the next steps of its
// flow, and closing a visit from it asks first.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "kit_ui.h"
#include "platform/message_box.h"
#include "screens/visits/visit_status.h"
#include "screens/visits/visits_screen.h"
#include "service_session.h"
#include "visit_suite.h"

#include <QComboBox>
#include <QtTest>

// Seeds one visit in each of eight statuses, then reads and works the drop-downs on a shown
// VisitsScreen. Each patient's last name is the status in lower case, which is how a helper finds
// the row for a status again. The screen is polled because its rows arrive after show(), while the
// outcome of a change is read from the service itself. Qt Test runs the slots in the order they
// are declared, and closingAsksFirst moves two of the seeded visits on, so a test that needs the
// seeded statuses must come before it.
class TestQueueStatus : public QObject {
    Q_OBJECT

    ServiceSession _s;
    std::unique_ptr<DesktopApi> _api;
    std::unique_ptr<KitSandbox> _sandbox;
    // Holds the answer to the creating request, taken before the status was patched, so only its
    // id is good for later use. The key stays the seeded status even after a test has moved the
    // visit on.
    QMap<QString, Json> _visits; // by status, one patient each

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Asks the service afresh on every call, so it can be polled. The argument is the seeded key,
    // not the expected result: after the closing test, statusOf("WAITING_BILLING") gives CLOSED.
    QString statusOf(const QString& status) {
        return QString::fromStdString(
            _s.request("GET", "/api/visits/" + id(_visits[status]))["status"].get<std::string>());
    }

    // The status drop-down shown by the row of the patient named after the status.
    static QComboBox* choiceOf(VisitsScreen& screen, const QString& status) {
        // WAITING_NURSE becomes "Queue waiting_nurse", the full name given in initTestCase; the
        // two must change together. Null means the row or its drop-down is not there yet, which
        // lets callers poll.
        QWidget* actions =
            visit_suite::rowActions(&screen, QStringLiteral("Queue ") + status.toLower());
        return actions ? actions->findChild<QComboBox*>(QStringLiteral("cardStatusChoice"))
                       : nullptr;
    }
    // Collects the codes kept as item data, not the words on display, which choicesFollowTheFlow
    // compares separately.
    static QStringList items(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemData(i).toString();
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _api = _s.api(_s.adminToken);
        _sandbox = std::make_unique<KitSandbox>(30);
        for (const char* word : {"REGISTERED", "WAITING_NURSE", "IN_TRIAGE", "WAITING_DOCTOR",
                                 "IN_CONSULT", "LAB_REQUESTED", "WAITING_BILLING", "CLOSED"}) {
            const QString status = QString::fromLatin1(word);
            const Json patient =
                _s.request("POST", "/api/patients",
                           {{"firstName", "Queue"}, {"lastName", status.toLower().toStdString()}});
            Json v =
                _s.request("POST", "/api/visits",
                           {{"patientId", patient["id"]}, {"siteId", _s.siteId.toStdString()}});
            // A visit is REGISTERED when created, so that one is left alone. The others jump to
            // their status in a single request, without passing through the steps between.
            if (status != QLatin1String("REGISTERED"))
                _s.request("PATCH", "/api/visits/" + id(v) + "/status", {{"status", word}});
            _visits[status] = v;
        }
    }
    void cleanupTestCase() { _sandbox.reset(); }

    void choicesFollowTheFlow_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<QStringList>("words");
        // In each row the first choice is the visit's own status and the rest are its next steps.
        // Codes and words pair up by position, so both lists must keep the same order.
        QTest::newRow("registered") << "REGISTERED" << QStringList{"REGISTERED", "WAITING_NURSE"}
                                    << QStringList{"Registered", "Waiting for nurse"};
        QTest::newRow("waiting nurse")
            << "WAITING_NURSE" << QStringList{"WAITING_NURSE", "IN_TRIAGE"}
            << QStringList{"Waiting for nurse", "In triage"};
        QTest::newRow("in triage") << "IN_TRIAGE" << QStringList{"IN_TRIAGE", "WAITING_DOCTOR"}
                                   << QStringList{"In triage", "Waiting for doctor"};
        QTest::newRow("waiting doctor")
            << "WAITING_DOCTOR" << QStringList{"WAITING_DOCTOR", "IN_CONSULT"}
            << QStringList{"Waiting for doctor", "In consultation"};
        QTest::newRow("in consult")
            << "IN_CONSULT"
            << QStringList{"IN_CONSULT", "LAB_REQUESTED", "WAITING_BILLING", "CLOSED"}
            << QStringList{"In consultation", "Lab requested", "Waiting for billing", "Closed"};
        QTest::newRow("lab requested")
            << "LAB_REQUESTED" << QStringList{"LAB_REQUESTED", "WAITING_DOCTOR", "WAITING_BILLING"}
            << QStringList{"Lab requested", "Waiting for doctor", "Waiting for billing"};
        QTest::newRow("waiting billing")
            << "WAITING_BILLING" << QStringList{"WAITING_BILLING", "CLOSED"}
            << QStringList{"Waiting for billing", "Closed"};
        QTest::newRow("closed") << "CLOSED" << QStringList{"CLOSED"} << QStringList{"Closed"};
    }
    void choicesFollowTheFlow() {
        QFETCH(QString, status);
        QFETCH(QStringList, choices);
        QFETCH(QStringList, words);
        VisitsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1280, 720);
        screen.show();
        QComboBox* box = nullptr;
        QTRY_VERIFY((box = choiceOf(screen, status)));
        QCOMPARE(items(box), choices);
        QStringList shown;
        for (int i = 0; i < box->count(); ++i)
            shown << box->itemText(i);
        QCOMPARE(shown, words);
        // Nor does the rest of the queue show a status as its code.
        QCOMPARE(codesShown(&screen), QStringList());
        QTRY_COMPARE(box->currentData().toString(), status);
        // A closed visit has no step left to choose.
        QTRY_COMPARE(box->isEnabled(), choices.size() > 1);
    }

    void closingAsksFirst() {
        VisitsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1280, 720);
        screen.show();
        QComboBox* box = nullptr;
        QTRY_VERIFY((box = choiceOf(screen, "WAITING_BILLING")));

        // Keeping it open sends nothing and the drop-down shows the status again.
        MessageBox::clearAnswers();
        // The answer must be set before the choice is made: the question comes up inside choose(),
        // as the text is read straight after it.
        MessageBox::setNextAnswer(false);
        QVERIFY(choose(box->parentWidget(), "cardStatusChoice", "CLOSED"));
        QVERIFY(MessageBox::lastText.contains(QStringLiteral("Close visit")));
        QVERIFY(MessageBox::lastText.contains(QStringLiteral("Queue waiting_billing")));
        // That nothing was sent cannot be polled for, so a wrongly sent change gets a moment to
        // reach the service before the status is read.
        QTest::qWait(200);
        QCOMPARE(statusOf("WAITING_BILLING"), QStringLiteral("WAITING_BILLING"));
        // Looked up again so that the check reads the drop-down on screen now, not the one held
        // from before the question.
        QTRY_VERIFY((box = choiceOf(screen, "WAITING_BILLING")));
        QCOMPARE(box->currentData().toString(), QStringLiteral("WAITING_BILLING"));

        // Confirming closes it.
        MessageBox::setNextAnswer(true);
        QVERIFY(choose(box->parentWidget(), "cardStatusChoice", "CLOSED"));
        QTRY_COMPARE(statusOf("WAITING_BILLING"), QStringLiteral("CLOSED"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Status updated to ") +
                                               visit_status::text("CLOSED")));

        // Other steps ask nothing.
        MessageBox::lastText.clear();
        QTRY_VERIFY((box = choiceOf(screen, "REGISTERED")));
        QVERIFY(choose(box->parentWidget(), "cardStatusChoice", "WAITING_NURSE"));
        QTRY_COMPARE(statusOf("REGISTERED"), QStringLiteral("WAITING_NURSE"));
        // The text was emptied before this choice, so anything in it now would be a new question.
        QVERIFY(MessageBox::lastText.isEmpty());
    }
};

QTEST_MAIN(TestQueueStatus)
#include "test_queue_status.moc"
