// Telemedicine against the real service: the payment gate by role, the administrator's
// override, joining through the opener (only a web address opens), ending, and the note from
// draft to finalised, with what was typed after the draft kept.
#include "api/desktop_api.h"
#include "platform/opener.h"
#include "screens/diagnostics/telemed_screen.h"
#include "service_session.h"

#include <QDateTime>
#include <QLabel>
#include <QtTest>

namespace {
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
QString sid(const Json& r) {
    return QString::fromStdString(r["id"].get<std::string>());
}
} // namespace

// The tests share one patient and one service, so appointments booked by an earlier test are still
// listed in a later one. That is why rows are opened by appointment id and not by position.
class TestTelemedScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    Json _patient;
    // Counts the bookings of the whole run and is raised by each call of book(), so that no two of
    // them get the same hour.
    int _booked = 0;

    Json book(const char* type) {
        // Two days ahead plus one hour per booking: the first falls 49 hours from now and the
        // second 50. The times are built in UTC, so the local zone plays no part.
        const QString at = QDateTime::currentDateTimeUtc()
                               .addDays(2)
                               .addSecs(3600 * ++_booked)
                               .toString(Qt::ISODateWithMs);
        return _s.request("POST", "/api/appointments",
                          {{"patientId", _patient["id"]},
                           {"siteId", _s.siteId.toStdString()},
                           {"scheduledFor", at.toStdString()},
                           {"appointmentType", type},
                           {"notes", "Review"}});
    }
    // Finds the table row that shows the given appointment. The list must already be loaded, so
    // callers first wait until it is not empty. The return type has to be void because QVERIFY
    // leaves with a plain return.
    static void openRow(TelemedScreen& screen, const Json& appointment) {
        int row = -1;
        for (int i = 0; i < screen.appointments.size(); ++i)
            if (screen.appointments[i]["id"] == appointment["id"])
                row = i;
        QVERIFY(row >= 0);
        clickOn(screen.findChild<QWidget*>(QStringLiteral("tableRow%1").arg(row)));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _patient =
            _s.request("POST", "/api/patients", {{"firstName", "Rose"}, {"lastName", "Achieng"}});
    }

    void paymentGateAndOverride() {
        KitSandbox sandbox;
        const Json unpaid = book("VIDEO");
        // The role is used twice: signing in decides what the service allows, and the screen is
        // told the same role to decide what it offers. Both have to match for the check to mean
        // anything.
        for (const char* role : {"DOCTOR", "ORG_ADMIN"}) {
            const QString token = _s.signIn(role);
            // Declared before the screen that uses it, so that at the end of each round it is
            // destroyed after the screen.
            auto api = _s.api(token);
            TelemedScreen screen(*api, role);
            screen.resize(1100, 800);
            screen.show();
            QTRY_VERIFY(!screen.appointments.isEmpty());
            openRow(screen, unpaid);
            QTRY_VERIFY(screen.findChild<QLabel*>("unpaidNote"));
            QVERIFY(!buttonNamed(&screen, "createSession")->isEnabled());
            QCOMPARE(labelText(&screen, "paymentBadge"), QStringLiteral("Unpaid"));
            // The pointer is turned into a bool: the override button must exist for the
            // administrator and must be absent, not just disabled, for the doctor.
            QCOMPARE(bool(buttonNamed(&screen, "overrideStart")), QString(role) == "ORG_ADMIN");
        }
        // The rounds above only looked at the appointment, so it is still unpaid and without a
        // session when the administrator overrides the gate.
        auto api = _s.api(_s.signIn("ORG_ADMIN"));
        TelemedScreen screen(*api, "ORG_ADMIN");
        screen.show();
        QTRY_VERIFY(!screen.appointments.isEmpty());
        openRow(screen, unpaid);
        TRY_CLICK(&screen, "overrideStart");
        QTRY_COMPARE(
            toastShown(&screen),
            QStringLiteral("Session created (admin override) – payment verification was bypassed"));
        QTRY_VERIFY(buttonNamed(&screen, "joinCall"));
    }

    void aPaidCallAndItsNote() {
        KitSandbox sandbox;
        const Json call = book("AUDIO");
        const Json inv = _s.request("POST", "/api/invoices",
                                    {{"patientId", _patient["id"]}, {"appointmentId", call["id"]}});
        // The item comes before the payment, so that there is a bill to settle. One item of 15,000
        // and a payment of 15,000 leave nothing due, which is what turns the badge to Paid.
        _s.request("POST", "/api/invoices/" + sid(inv) + "/items",
                   {{"description", "Audio consultation"}, {"unitPrice", 15000}});
        _s.request("POST", "/api/invoices/" + sid(inv) + "/payments", {{"amount", 15000}});

        auto api = _s.api(_s.signIn("DOCTOR"));
        TelemedScreen screen(*api, "DOCTOR");
        screen.resize(1100, 900);
        screen.show();
        QTRY_VERIFY(!screen.appointments.isEmpty());
        openRow(screen, call);
        QTRY_COMPARE(labelText(&screen, "paymentBadge"), QStringLiteral("Paid"));
        QVERIFY(!buttonNamed(&screen, "finalizeNote")->isEnabled());
        TRY_CLICK(&screen, "createSession");
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Telemed session created"));

        // No meeting address yet: nothing opens. A script address is not a web address either.
        const Json site = _s.request("GET", "/api/sites/" + _s.siteId);
        auto setUrl = [&](const char* url) {
            // A fresh copy of the settings read above, with only the meeting address replaced, so
            // the other settings are sent back as they were.
            Json settings = site["settings"];
            settings["telemedMeetingUrl"] = url;
            _s.request("PATCH", "/api/sites/" + _s.siteId, {{"settings", settings}});
        };
        TRY_CLICK(&screen, "joinCall");
        // Joining without an address still starts the session: the message appears and the status
        // turns to LIVE, though nothing is opened.
        QTRY_VERIFY(Toaster::recent().contains("Simulated session is active"));
        QTRY_COMPARE(labelText(&screen, "sessionStatus"), QStringLiteral("LIVE"));
        setUrl("javascript:alert(1)//http://x");
        TRY_CLICK(&screen, "joinCall");
        // The second message shows that this click has been handled. Only then does it mean
        // something that the opener's list is still empty.
        QTRY_COMPARE(Toaster::recent().count("Simulated session is active"), 2);
        QVERIFY(sandbox.opener->opened.isEmpty());
        setUrl("https://meet.example.org/room?a=1&b=2");
        TRY_CLICK(&screen, "joinCall");
        // The whole list is compared: exactly one address was opened over the three joins, with
        // its query string unchanged.
        QTRY_COMPARE(sandbox.opener->opened, QStringList{"https://meet.example.org/room?a=1&b=2"});

        // The note: a draft, more typed, then finalised with what was typed last.
        typeInto(&screen, "note_chiefComplaint", "Palpitations");
        TRY_CLICK(&screen, "saveDraft");
        // Finalising was off when the page opened; the saved draft is what turns it on.
        QTRY_VERIFY(buttonNamed(&screen, "finalizeNote")->isEnabled());
        // Typed after the draft and not saved separately. Finalising must therefore send what the
        // fields hold now, or the plan would be lost.
        typeInto(&screen, "note_plan", "ECG tomorrow");
        TRY_CLICK(&screen, "finalizeNote");
        QTRY_VERIFY(screen.findChild<QLabel*>("noteFinalized"));
        QCOMPARE(labelText(&screen, "noteValue_plan"), QStringLiteral("ECG tomorrow"));
        // Nothing was typed for the assessment, and a finalised note leaves an empty section out
        // instead of showing a blank value.
        QVERIFY(!screen.findChild<QLabel*>("noteValue_assessment"));
        // The summary is fetched by the appointment's id, not by an id of the note or of the
        // session.
        const Json stored = _s.request("GET", "/api/telemed/encounter-summary/" + sid(call));
        QCOMPARE(stored["finalized"], Json(true));
        QCOMPARE(stored["plan"], Json("ECG tomorrow"));

        TRY_CLICK(&screen, "endSession");
        QTRY_VERIFY(screen.findChild<QLabel*>("sessionEnded"));
        TRY_CLICK(&screen, "telemedBack");
        // The refresh button stands for the appointment list here: its presence shows that Back
        // has left the call's page.
        QTRY_VERIFY(buttonNamed(&screen, "telemedRefresh"));
    }
};

QTEST_MAIN(TestTelemedScreen)
#include "test_telemed_screen.moc"
