// The network bookings page against the real service with bookings made through its test
// routes and look-alike patients: accepted, matched to an existing record or a provisional one,
// checked in once into one visit, an emergency check-in, an early no-show refused, one action
// at a time, the filters' paths, and the page offline.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/roles.h"
#include "screens/network/network_bookings_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
} // namespace

class TestNetworkBookings : public QObject {
    Q_OBJECT
    ServiceSession _s;

    QString book(const char* first, const char* last, const char* phone, const char* birth,
                 const QDateTime& at, const char* status = "REQUESTED") {
        const Json r = _s.request("POST", "/api/test/network/bookings",
                                  {{"firstName", first},
                                   {"lastName", last},
                                   {"patientPhone", phone},
                                   {"patientDateOfBirth", birth},
                                   {"scheduledFor", at.toUTC().toString(Qt::ISODate).toStdString()},
                                   {"bookingStatus", status},
                                   {"practitionerName", "Dr Amina Okello"},
                                   {"serviceName", "Antenatal review"}});
        return jsonText(r["id"]);
    }

    Json booking(const QString& id) { return _s.request("GET", "/api/network-bookings/" + id); }

    void setOffline(bool offline) {
        QFile f(_s.serviceDataDir() + "/central.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(offline ? "{\"offline\": true}" : "{\"offline\": false}");
    }

    // The card's index on the page for a booking id; -1 when not shown.
    static int cardOf(const NetworkBookingsScreen& screen, const QString& id) {
        for (int i = 0; i < screen.bookings.size(); ++i)
            if (js(screen.bookings[i], "id") == id)
                return i;
        return -1;
    }
    static QString named(const char* key, int index) {
        return QString::fromLatin1(key) + QString::number(index);
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _s.request("PUT", "/api/network/flag", {{"enabled", true}});
        // A patient of the clinic that a booking looks like.
        _s.request("POST", "/api/patients",
                   {{"firstName", "Mary"},
                    {"lastName", "Nansubuga"},
                    {"phone", "0772123456"},
                    {"dob", "1990-04-12"},
                    {"sex", "F"}});
    }

    void acceptedMatchedCheckedInOnce() {
        KitSandbox sandbox;
        const QString id = book("Mary", "Nansubuga", "0772123456", "1990-04-12",
                                QDateTime::currentDateTime().addSecs(3600));
        auto api = _s.api(_s.adminToken);
        int queueOpened = 0;
        NetworkBookingsScreen screen(*api, Roles::ORG_ADMIN, [&queueOpened] { ++queueOpened; });
        screen.resize(1280, 720);
        screen.show();
        QTRY_VERIFY(cardOf(screen, id) >= 0);
        QVERIFY(screen.participation.has_value());
        QVERIFY(buttonNamed(&screen, "participation_ACCEPTED") ||
                buttonNamed(&screen, "participation_SUSPENDED"));
        TRY_CLICK(&screen, named("accept", cardOf(screen, id)));
        QTRY_VERIFY(toasted("Booking accepted"));
        QCOMPARE(js(booking(id), "bookingStatus"), QStringLiteral("ACCEPTED"));

        // The look-alike is offered; choosing it ties the booking to that record.
        QTRY_VERIFY(buttonNamed(&screen, named("match", cardOf(screen, id))));
        TRY_CLICK(&screen, named("match", cardOf(screen, id)));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("matchDialog")));
        QTRY_VERIFY(buttonNamed(d, "pickCandidate0"));
        QVERIFY(showsText(d, QStringLiteral("Mary Nansubuga")));
        TRY_CLICK(d, "pickCandidate0");
        QTRY_VERIFY(toasted("Patient record matched"));
        QTRY_VERIFY(screen.findChild<QLabel*>(named("bookingRecord", cardOf(screen, id))));
        QCOMPARE(screen.findChild<QLabel*>(named("bookingRecord", cardOf(screen, id)))->text(),
                 QStringLiteral("Existing patient record"));

        // Check-in opens one visit; a second is refused.
        TRY_CLICK(&screen, named("checkIn", cardOf(screen, id)));
        QTRY_VERIFY(toasted("Patient checked in"));
        const Json checked = booking(id);
        QCOMPARE(js(checked, "bookingStatus"), QStringLiteral("CHECKED_IN"));
        QVERIFY(!js(checked, "visitId").isEmpty());
        try {
            _s.request("POST", "/api/network-bookings/" + id + "/check-in", Json::object());
            QFAIL("a second check-in was taken");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
        }
        TRY_CLICK(&screen, named("openVisit", cardOf(screen, id)));
        QCOMPARE(queueOpened, 1);
        // The history opens under the card.
        TRY_CLICK(&screen, named("history", cardOf(screen, id)));
        QTRY_VERIFY(screen.history.contains(id));
        QVERIFY(!screen.history[id].isEmpty());
    }

    void provisionalAndEmergency() {
        KitSandbox sandbox;
        const QString fresh = book("Oscar", "Wanyama", "0701999888", "1985-01-01",
                                   QDateTime::currentDateTime().addSecs(7200), "ACCEPTED");
        const QString urgent = book("Ivan", "Lubega", "0701777666", "1979-09-09",
                                    QDateTime::currentDateTime().addSecs(600));
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::RECEPTION, [] {});
        screen.show();
        QTRY_VERIFY(cardOf(screen, fresh) >= 0 && cardOf(screen, urgent) >= 0);
        QVERIFY(!buttonNamed(&screen, "participation_ACCEPTED"));
        QVERIFY(buttonNamed(&screen, "documentationGaps"));
        TRY_CLICK(&screen, named("match", cardOf(screen, fresh)));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("matchDialog")));
        QTRY_VERIFY(d->findChild<QLabel*>("noCandidates"));
        TRY_CLICK(d, "registerProvisional");
        QTRY_VERIFY(toasted("Provisional patient registered"));
        QTRY_VERIFY(screen.findChild<QLabel*>(named("bookingRecord", cardOf(screen, fresh))));
        QCOMPARE(screen.findChild<QLabel*>(named("bookingRecord", cardOf(screen, fresh)))->text(),
                 QStringLiteral("Provisional patient record"));
        // A second association is refused.
        try {
            _s.request("POST", "/api/network-bookings/" + fresh + "/associate-patient",
                       {{"createProvisional", true}});
            QFAIL("a second association was taken");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
        }
        // An emergency check-in asks first, then needs no match.
        TRY_CLICK(&screen, named("emergency", cardOf(screen, urgent)));
        QTRY_VERIFY((d = visibleDialog("emergencyConfirm")));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Emergency check-in recorded"));
        QCOMPARE(js(booking(urgent), "bookingStatus"), QStringLiteral("CHECKED_IN"));
    }

    void refusalsAndOneAtATime() {
        KitSandbox sandbox;
        const QString later = book("Agnes", "Nabirye", "0755000111", "2000-02-02",
                                   QDateTime::currentDateTime().addDays(2), "ACCEPTED");
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::ORG_ADMIN, [] {});
        screen.show();
        QTRY_VERIFY(cardOf(screen, later) >= 0 && !screen.loading);
        // A no-show before the appointment is refused; the red box says why.
        QVERIFY(!buttonNamed(&screen, named("noShow", cardOf(screen, later))));
        const QString path = "/api/network-bookings/" + later + "/no-show";
        Action early = [&screen, path]() -> QCoro::Task<> {
            co_await screen._call(path, QStringLiteral("POST"), Json::object());
        };
        QVERIFY(!blockOn(screen._act(std::move(early), QStringLiteral("Marked as no-show"))));
        QVERIFY(screen.error.has_value());
        QTRY_VERIFY(screen.findChild<QLabel*>("bookingsError"));
        QCOMPARE(js(booking(later), "bookingStatus"), QStringLiteral("ACCEPTED"));
        // While one action runs, another sends nothing.
        int sent = 0;
        Action slow = [&sent, &screen, later]() -> QCoro::Task<> {
            ++sent;
            co_await screen._call("/api/network-bookings/" + later);
        };
        Action second = [&sent]() -> QCoro::Task<> {
            ++sent;
            co_return;
        };
        auto first = screen._act(std::move(slow), QStringLiteral("One"));
        QVERIFY(screen.busy);
        QVERIFY(!blockOn(screen._act(std::move(second), QStringLiteral("Two"))));
        QVERIFY(blockOn(std::move(first)));
        QCOMPARE(sent, 1);
    }

    void rescheduledAndCancelled() {
        KitSandbox sandbox;
        qputenv("TZ", "Africa/Kampala");
        const QString id = book("Hope", "Atim", "0788000222", "1995-05-05",
                                QDateTime::currentDateTime().addDays(1));
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::ORG_ADMIN, [] {});
        screen.show();
        QTRY_VERIFY(cardOf(screen, id) >= 0 && !screen.loading);
        // The new time is sent in UTC: Kampala's 10:15 is 07:15.
        Pickers::setNextDate(QDate(2030, 3, 4));
        Pickers::setNextTime(QTime(10, 15));
        TRY_CLICK(&screen, named("reschedule", cardOf(screen, id)));
        QTRY_VERIFY(toasted("Booking rescheduled"));
        QCOMPARE(js(booking(id), "scheduledFor").left(16), QStringLiteral("2030-03-04T07:15"));
        // Cancelling asks for the reason.
        TRY_CLICK(&screen, named("cancel", cardOf(screen, id)));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("formDialog")));
        QVERIFY(typeInto(d, "Reason", "Patient travelled"));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Booking cancelled"));
        const Json b = booking(id);
        QCOMPARE(js(b, "bookingStatus"), QStringLiteral("CANCELLED"));
        QCOMPARE(js(b, "cancelReason"), QStringLiteral("Patient travelled"));
        QTRY_VERIFY(!buttonNamed(&screen, named("cancel", cardOf(screen, id))));
    }

    void filtersAndOffline() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::ORG_ADMIN, [] {});
        screen.show();
        QTRY_VERIFY(!screen.loading);
        QVERIFY(choose(&screen, "bookingStatusFilter", "CHECKED_IN"));
        QTRY_VERIFY(!screen.loading);
        for (const Json& b : screen.bookings)
            QCOMPARE(js(b, "bookingStatus"), QStringLiteral("CHECKED_IN"));
        QVERIFY(!screen.bookings.isEmpty());
        setOffline(true);
        TRY_CLICK(&screen, "bookingsRefresh");
        QTRY_VERIFY(screen.error.has_value());
        QVERIFY2(screen.error->startsWith(QStringLiteral("This needs an internet connection: ")),
                 qPrintable(*screen.error));
        // What was shown stays.
        QVERIFY(!screen.bookings.isEmpty());
        setOffline(false);
    }
};

QTEST_MAIN(TestNetworkBookings)
#include "test_network_bookings.moc"
