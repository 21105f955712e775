// The appointments queue in a session against the real service: filters and count, the
// detail of an appointment, confirm and no-show steps, and a step the service refuses.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "kit/web_kit.h"
#include "kit_ui.h"
#include "screens/operations/appointments_queue_screen.h"
#include "service_session.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// Reads the toaster's record of recent messages instead of looking for a visible toast, so a
// short-lived one still counts after it has gone.
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
QString labelText(QWidget* root, const QString& name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QStringLiteral("<none>");
}
// The click goes to the viewport, because an item view gets its mouse events there and
// visualRect() uses its coordinates. QVERIFY leaves just this helper on failure; the calling test
// carries on, so callers check the result of the tap themselves.
void tapRow(QWidget* root, int row) {
    auto* view = root->findChild<ListView*>(QStringLiteral("listView"));
    QVERIFY(view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(row, 0)).center());
}
} // namespace

// One service and one set of bookings serve the whole class. The data is made through requests to
// the service, the steps are taken through the screen's widgets, and the one slot moves the
// bookings on, so its sections depend on their order.
class TestAppointmentsQueueScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    Json _opd, _eye, _kato, _auma, _patient;
    // Goes up with each booking: 8:00, 9:00, 10:00. QTime takes hours up to 23, so a seventeenth
    // booking would have no valid time.
    int _hour = 8;

    // The department given here is what links an appointment to one: book() sends a provider and
    // no department.
    Json provider(const std::string& name, const Json& dep) {
        return _s.request("POST", "/api/admin/providers",
                          {{"displayName", name},
                           {"providerType", "DOCTOR"},
                           {"departmentId", dep["id"]},
                           {"specialtyId", ""},
                           {"siteId", _s.siteId.toStdString()},
                           {"organizationId", nullptr}});
    }
    // Books two days ahead at a whole local hour and sends it as UTC. The reason holds tags on
    // purpose, as the detail has to give back the same characters.
    Json book(const Json& who, const std::string& status = "PENDING") {
        const QDateTime at(QDate::currentDate().addDays(2), QTime(_hour++, 0));
        return _s.request("POST", "/api/appointments",
                          {{"patientId", _patient["id"]},
                           {"siteId", _s.siteId.toStdString()},
                           {"providerId", who["id"]},
                           {"scheduledFor", at.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                           {"appointmentType", "IN_PERSON"},
                           {"status", status},
                           {"reason", "Review <b>sight</b>"}});
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // Keeps toasts brief; toasted() does not need them on screen.
        Toaster::setDuration(20);
        _opd = _s.request("POST", "/api/departments", {{"name", "Outpatients"}, {"code", "OPD"}});
        _eye = _s.request("POST", "/api/departments", {{"name", "Eye clinic"}, {"code", "EYE"}});
        _kato = provider("Dr. Kato", _opd);
        _auma = provider("Dr. Auma", _eye);
        _patient =
            _s.request("POST", "/api/patients", {{"firstName", "Sara"}, {"lastName", "Apio"}});
        // The three bookings set the counts below: Kato's pending one in Outpatients, then Auma's
        // confirmed one and Auma's pending one in the Eye clinic.
        book(_kato);
        book(_auma, "CONFIRMED");
        book(_auma);
    }

    void filteredOpenedAndMoved() {
        auto api = _s.api(_s.signIn(QStringLiteral("RECEPTION")));
        AppointmentsQueueScreen screen(*api);
        screen.resize(1280, 800);
        screen.show();
        QTRY_COMPARE(screen.appointments.size(), qsizetype(3));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("queueCount")),
                     QStringLiteral("3 appointments"));
        // The rows and the filters in words: no type or status shown as its code.
        auto* list = screen.findChild<ListView*>(QStringLiteral("listView"));
        QVERIFY(list);
        // Booked as IN_PERSON, so this cell shows that the code was put into words.
        QCOMPARE(list->recordModel()->cells(0)[2].text, QStringLiteral("In person"));
        QCOMPARE(codesShown(&screen), QStringList());
        QVERIFY(choose(&screen, QStringLiteral("departmentFilter"),
                       QString::fromStdString(_eye["id"])));
        // Kato's booking drops out and both of Auma's stay.
        QTRY_COMPARE(screen.appointments.size(), qsizetype(2));
        // Pending bookings are the queue's requested ones.
        QVERIFY(choose(&screen, QStringLiteral("statusFilter"), QStringLiteral("REQUESTED")));
        // The filters add up: of Auma's two bookings the confirmed one goes and the pending one
        // stays. Replacing the department filter would leave Kato's pending booking in as well.
        QTRY_COMPARE(screen.appointments.size(), qsizetype(1));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("queueCount")),
                     QStringLiteral("1 appointment"));

        tapRow(&screen, 0);
        QTRY_VERIFY(screen.selected.has_value());
        QTRY_COMPARE(labelText(&screen, QStringLiteral("detailPatient")),
                     QStringLiteral("Sara Apio"));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("detailStatus")), QStringLiteral("Pending"));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("detailReason")),
                     QStringLiteral("Review <b>sight</b>"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Dr. Auma")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Eye clinic")));
        // Action buttons are numbered by position, and what a position means depends on the
        // status, so the text is checked before the click.
        QTRY_COMPARE(buttonNamed(&screen, QStringLiteral("statusAction0"))->text(),
                     QStringLiteral("Confirm Appointment"));
        TRY_CLICK(&screen, QStringLiteral("statusAction0"));
        QTRY_VERIFY(toasted(QStringLiteral("Appointment confirmed")));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("detailStatus")),
                     QStringLiteral("Confirmed"));
        // Once confirmed, the appointment offers other steps, and the third one is the no-show.
        QCOMPARE(buttonNamed(&screen, QStringLiteral("statusAction2"))->text(),
                 QStringLiteral("Mark No Show"));
        TRY_CLICK(&screen, QStringLiteral("statusAction2"));
        QTRY_VERIFY(toasted(QStringLiteral("Appointment no show")));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("detailStatus")), QStringLiteral("No show"));
        // A no-show offers no further step, so not even the first button is left.
        QVERIFY(!buttonNamed(&screen, QStringLiteral("statusAction0")));

        TRY_CLICK(&screen, QStringLiteral("backToQueue"));
        // The list is looked up again after the return; the pointer taken at the start is not used
        // past this point.
        QTRY_VERIFY(screen.findChild<ListView*>(QStringLiteral("listView")));
        QVERIFY(choose(&screen, QStringLiteral("statusFilter"), QStringLiteral("ALL")));
        QVERIFY(choose(&screen, QStringLiteral("departmentFilter"), QStringLiteral("ALL")));
        // With both filters cleared the no-show booking is counted too: three again.
        QTRY_COMPARE(screen.appointments.size(), qsizetype(3));
        // Cancelled elsewhere meanwhile: the step is refused and nothing changes here.
        tapRow(&screen, 0);
        QTRY_VERIFY(screen.selected.has_value());
        // Sent straight to the service, past the screen, which still holds the appointment as
        // pending and so still offers to confirm it.
        _s.request("PATCH",
                   "/api/appointments/" + QString::fromStdString((*screen.selected)["id"]) +
                       "/status",
                   {{"status", "CANCELLED"}});
        TRY_CLICK(&screen, QStringLiteral("statusAction0"));
        QTRY_VERIFY(toasted(
            QStringLiteral("Error: An appointment that is CANCELLED cannot become CONFIRMED.")));
        // The detail keeps the status it had before the refused step, not the CONFIRMED it asked
        // for and not the CANCELLED the service now holds.
        QTRY_COMPARE(labelText(&screen, QStringLiteral("detailStatus")), QStringLiteral("Pending"));
    }
};

// Makes a full QApplication, which widgets need. The include after it brings in the moc output for
// a Q_OBJECT class declared in a source file.
QTEST_MAIN(TestAppointmentsQueueScreen)
#include "test_appointments_queue_screen.moc"
