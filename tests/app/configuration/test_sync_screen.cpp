// The online sync page: a linked clinic against the real service (a conflict, a booking
// request, the activity log, sharing, the run, offline), and the not-linked and lost
// connection states against the stub.
#include "api/desktop_api.h"
#include "screens/configuration/sync_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// A missing label reads as empty, which lets polling checks ride out the moments when the page is
// being rebuilt.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QString();
}
} // namespace

// The first two slots use the real service, prepared once in initTestCase; the other two give the
// page canned replies from a stub. The online side is played by two files in the service's data
// folder, which writeSeed() and setOffline() replace.
class TestSyncScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    QString _patientId;

    // Replaces the whole file on each call. It is closed, and so fully written, when f goes out of
    // scope, before the next request can make the service read it.
    void writeSeed(const Json& seed) {
        QFile f(QDir(_s.dataDir()).filePath(QStringLiteral("seed.json")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(seed.dump()));
    }
    void setOffline(bool offline) {
        QFile f(QDir(_s.dataDir()).filePath(QStringLiteral("data/central.json")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(offline ? "{\"offline\":true}" : "{\"offline\":false}");
    }

private Q_SLOTS:
    // Builds a conflict in a fixed order: create the patient, sync so that both sides agree, then
    // change the name online and here before syncing again. The first of the five later runs meets
    // the conflict and the booking; the others find nothing new.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(30);
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Amina"}, {"lastName", "Okello"}});
        _patientId = QString::fromStdString(p["id"].get<std::string>());
        _s.request("POST", "/api/desktop/sync/run");
        const std::string org = _s.organizationId.toStdString();
        writeSeed({{"records",
                    {{{"organizationId", org},
                      {"entity", "patients"},
                      {"id", _patientId.toStdString()},
                      {"body", {{"firstName", "Amina online"}, {"lastName", "Okello"}}}}}},
                   {"bookings",
                    {{{"organizationId", org},
                      {"id", "web-9"},
                      {"payload",
                       {{"patientName", "Joy Ade"},
                        {"scheduledFor", "2025-03-07 09:00"},
                        {"reason", "Checkup"}}}}}}});
        // Must come before the runs below. With "Amina online" seeded on one side and "Amina here"
        // on the other, neither is simply the newer copy of what was last agreed.
        _s.request("PATCH", "/api/patients/" + _patientId, {{"firstName", "Amina here"}});
        for (int i = 0; i < 5; ++i) // two log entries each: 12 in all
            _s.request("POST", "/api/desktop/sync/run");
    }

    // Uses up what initTestCase prepared: the conflict is settled and the booking marked as seen,
    // so the steps cannot be repeated or swapped. It ends online with patients shared again.
    void linkedClinicWithAConflictABookingAndTheLog() {
        auto api = _s.api(_s.adminToken);
        SyncScreen screen(*api);
        screen.show();
        QTRY_COMPARE(labelText(&screen, QStringLiteral("syncState")), QStringLiteral("Connected"));
        // The final 2 is the first digit of the year, so this checks that a real date is shown
        // without fixing which one.
        QVERIFY(labelText(&screen, QStringLiteral("syncAccount"))
                    .startsWith(QStringLiteral("Account admin@clinic.local · last successful "
                                               "sync 2")));
        QCOMPARE(screen.log.size(), 12);
        // All 12 entries are loaded but only ten are drawn, logRow0 to logRow9.
        QVERIFY(screen.findChild<QWidget*>(QStringLiteral("logRow9")));
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("logRow10")));
        QCOMPARE(labelText(&screen, QStringLiteral("syncConflictsOpen")), QStringLiteral("1"));
        QVERIFY(showsText(&screen, QStringLiteral("Patients record ") + _patientId));
        QCOMPARE(labelText(&screen, QStringLiteral("bookingName0")), QStringLiteral("Joy Ade"));
        QCOMPARE(labelText(&screen, QStringLiteral("bookingLine0")),
                 QStringLiteral("2025-03-07 09:00 Checkup"));
        QVERIFY(showsText(&screen, QStringLiteral("1 new")));

        TRY_CLICK(&screen, QStringLiteral("syncNow"));
        // The open conflict and the waiting booking were counted by an earlier run, so this one
        // reports zeros although both are still on the page.
        QTRY_COMPARE(labelText(&screen, QStringLiteral("syncNotice")),
                     QStringLiteral("Sync finished: 0 sent, 0 conflicts, 0 new booking "
                                    "requests."));

        TRY_CLICK(&screen, QStringLiteral("keepLocal0"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No conflicts. Everything agrees.")));
        QCOMPARE(labelText(&screen, QStringLiteral("syncConflictsOpen")), QStringLiteral("0"));
        TRY_CLICK(&screen, QStringLiteral("markSeen0"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No new booking requests.")));
        QVERIFY(showsText(&screen, QStringLiteral("0 new")));

        // The sensitive box shows under an enabled patients row only; switching a row sends
        // includeSensitive false.
        QCheckBox* sensitive = nullptr;
        // The assignment inside the condition is intended: each try looks the box up again, and
        // the pointer keeps the one that ended the wait.
        QTRY_VERIFY((sensitive = screen.findChild<QCheckBox*>(QStringLiteral("shareSensitive"))));
        sensitive->click();
        QTRY_COMPARE(jv(jl(jv(screen.status, "settings")).value(0), "includeSensitive"),
                     Json(true));
        // The page rebuilds its rows after a change, and replaced widgets stay findable until
        // their deferred deletion runs. Forcing it now makes the next lookup return the new box,
        // not the old one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(screen.findChild<QCheckBox*>(QStringLiteral("shareSensitive"))->isChecked());
        screen.findChild<QCheckBox*>(QStringLiteral("share_patients"))->click();
        QTRY_VERIFY(!screen.findChild<QCheckBox*>(QStringLiteral("shareSensitive")));
        const Json st = _s.request("GET", "/api/desktop/sync/status");
        QCOMPARE(st["settings"][0]["enabled"], false);
        // It was true a moment ago, so turning the row off must also withdraw the consent for
        // sensitive data; turning it on again does not bring that back by itself.
        QCOMPARE(st["settings"][0]["includeSensitive"], false);
        screen.findChild<QCheckBox*>(QStringLiteral("share_patients"))->click();
        QTRY_VERIFY(screen.findChild<QCheckBox*>(QStringLiteral("shareSensitive")));

        setOffline(true);
        TRY_CLICK(&screen, QStringLiteral("syncNow"));
        QTRY_VERIFY(labelText(&screen, QStringLiteral("syncNotice")).startsWith("Offline. "));
        // The service outlives this slot, so it has to be online again for the next one.
        setOffline(false);
    }

    void sharingIsRefusedToReception() {
        const QString token = _s.signIn(QStringLiteral("RECEPTION"));
        QVERIFY(!token.isEmpty());
        auto api = _s.api(token);
        SyncScreen screen(*api);
        screen.show();
        QCheckBox* visits = nullptr;
        QTRY_VERIFY((visits = screen.findChild<QCheckBox*>(QStringLiteral("share_visits"))));
        visits->click();
        QTRY_COMPARE(labelText(&screen, QStringLiteral("syncNotice")),
                     QStringLiteral("Only administrators can change what is shared online."));
        // The message alone would not prove the refusal. The service must still hold the old value
        // for visits, the second row after patients.
        QCOMPARE(_s.request("GET", "/api/desktop/sync/status")["settings"][1]["enabled"], true);
    }

    // Empty replies must give a usable page with defaults, not an error. The later steps then
    // change only the status reply and refresh, so each new notice comes from that one request.
    void notLinkedAndALostConnection() {
        HttpStub stub;
        stub.on("GET", "/api/desktop/sync/status", StubReply::json(Json::object()));
        stub.on("GET", "/api/desktop/sync/conflicts", StubReply::json(Json::object()));
        // A number instead of a list: the page has to cope with a value it cannot go through row
        // by row.
        stub.on("GET", "/api/desktop/sync/bookings", StubReply::json({{"bookings", 3}}));
        stub.on("GET", "/api/desktop/sync/queue", StubReply::json(Json::object()));
        DesktopApi api(stub.port(), QStringLiteral("t"));
        SyncScreen screen(api);
        screen.show();
        // One request for each of the four addresses stubbed above.
        QTRY_COMPARE(stub.requests.size(), 4);
        QTRY_COMPARE(labelText(&screen, QStringLiteral("syncState")), QStringLiteral("Not linked"));
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Choose \"Sign in online\" on the first screen "
                                              "(needs the internet once).")));
        QTRY_VERIFY(!buttonNamed(&screen, QStringLiteral("syncNow"))->isEnabled());
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Nothing to show until this computer is linked.")));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("syncPending")), QStringLiteral("0"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No activity yet.")));

        StubReply drop;
        drop.drop = true;
        stub.on("GET", "/api/desktop/sync/status", drop);
        TRY_CLICK(&screen, QStringLiteral("syncRefresh"));
        QTRY_VERIFY(labelText(&screen, QStringLiteral("syncNotice"))
                        .startsWith(QStringLiteral("Something went wrong: ")));
        // Replaces the dropped reply for the same address. With a NEEDS_INTERNET code the page
        // puts "Offline. " before the service's own message, whereas a lost connection gives
        // "Something went wrong: ".
        stub.on("GET", "/api/desktop/sync/status",
                StubReply::json({{"message", "No way"}, {"code", "NEEDS_INTERNET"}}, 503));
        TRY_CLICK(&screen, QStringLiteral("syncRefresh"));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("syncNotice")),
                     QStringLiteral("Offline. No way"));
    }

    // Qt Test runs helpers() once for each row. PUSH and Upload both mean up, in different letter
    // case; pull and an empty direction both mean down.
    void helpers_data() {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("up");
        QTest::newRow("push") << "PUSH" << true;
        QTest::newRow("Upload") << "Upload" << true;
        QTest::newRow("pull") << "pull" << false;
        QTest::newRow("none") << "" << false;
    }
    void helpers() {
        QFETCH(QString, direction);
        QFETCH(bool, up);
        HttpStub stub;
        stub.on("GET", "/api/desktop/sync/queue",
                StubReply::json({{"log",
                                  {{{"direction", direction.toStdString()},
                                    {"outcome", "OK"},
                                    {"at", "nonsense"}}}}}));
        // Answers the page's other reads with empty objects, so only the log entry under test has
        // content.
        stub.fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
        DesktopApi api(stub.port(), QStringLiteral("t"));
        SyncScreen screen(api);
        screen.show();
        QTRY_COMPARE(labelText(&screen, QStringLiteral("logArrow0")),
                     up ? QStringLiteral("\u2191") : QStringLiteral("\u2193"));
        // The status is empty and the entry's time is not a date, so there is no moment to show
        // and the page says "never".
        QVERIFY(showsText(&screen, QStringLiteral("never")));
        // A name without a label of its own comes back unchanged, whereas "patients" is shown as
        // "Patients" in the conflict above.
        QCOMPARE(SyncScreen::_label(QStringLiteral("lab")), QStringLiteral("lab"));
    }
};

QTEST_MAIN(TestSyncScreen)
#include "test_sync_screen.moc"
