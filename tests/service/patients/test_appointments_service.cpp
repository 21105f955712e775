// Providers, weekly schedules, generated slots, bookings and check-in in the real service.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

// Takes a provider from weekly hours through generated slots to bookings and check-in, and checks
// the refusals along the way with their exact messages. initTestCase makes one provider and one
// patient that most slots share, and the service keeps everything between slots. The order
// therefore matters: bookingTakesTheSlotOnce needs the slots made by slotsFromTheWeeklySchedule,
// and some counts hold only because other records are created later.
class TestAppointmentsService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    Json _provider;
    Json _patient;

    // Gives the status of the thrown ApiException, or 200 when nothing was thrown. The message is
    // written only on a refusal, so after a success the caller's string keeps its earlier text.
    int refused(const QString& method, const QString& path, const Json& body,
                QString* message = nullptr) {
        try {
            _s.request(method, path, body);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return e.status;
        }
        return 200;
    }

    // Tests think in local time and the service is sent UTC, so each time passes through here
    // before it goes into a body.
    static std::string utc(const QDateTime& local) {
        return local.toUTC().toString(Qt::ISODateWithMs).toStdString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        const Json dep =
            _s.request("POST", "/api/departments", {{"name", "Outpatients"}, {"code", "OPD"}});
        _provider = _s.request("POST", "/api/admin/providers",
                               {{"displayName", "Dr. Kato"},
                                {"providerType", "DOCTOR"},
                                {"departmentId", dep["id"]},
                                {"specialtyId", ""},
                                {"siteId", _s.siteId.toStdString()},
                                {"organizationId", nullptr}});
        _patient =
            _s.request("POST", "/api/patients", {{"firstName", "Sara"}, {"lastName", "Apio"}});
    }

    void scheduleRefusals_data() {
        // The body travels as JSON text and is parsed in the test. Each row has one thing wrong: a
        // time not in HH:MM form, an end before the start, or a day outside 0 to 6.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad time")
            << QByteArray(R"({"dayOfWeek":1,"startTime":"8am","endTime":"17:00","slotMinutes":20})")
            << "Write the start and end times as HH:MM, such as 08:00.";
        QTest::newRow("end first")
            << QByteArray(
                   R"({"dayOfWeek":1,"startTime":"17:00","endTime":"08:00","slotMinutes":20})")
            << "The end time must be after the start time.";
        QTest::newRow("day 9")
            << QByteArray(
                   R"({"dayOfWeek":9,"startTime":"08:00","endTime":"17:00","slotMinutes":20})")
            << "Choose a day of the week.";
    }
    void scheduleRefusals() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QString got;
        QCOMPARE(refused("POST",
                         "/api/admin/providers/" + QString::fromStdString(_provider["id"]) +
                             "/schedules",
                         Json::parse(body.toStdString()), &got),
                 400);
        QCOMPARE(got, message);
    }

    void slotsFromTheWeeklySchedule() {
        const QString pid = QString::fromStdString(_provider["id"]);
        // Every day of the week, 08:00 to 10:00 in 30-minute slots.
        for (int d = 0; d < 7; ++d)
            _s.request("POST", "/api/admin/providers/" + pid + "/schedules",
                       {{"dayOfWeek", d},
                        {"startTime", "08:00"},
                        {"endTime", "10:00"},
                        {"slotMinutes", 30}});
        const Json list = _s.request("GET", "/api/admin/providers/" + pid + "/schedules");
        // Exactly seven also shows that the refused schedules of the previous test were not
        // stored.
        QCOMPARE(list["data"].size(), std::size_t(7));
        // Local midnight, so the range covers whole days: tomorrow and the 13 days after it.
        const QDateTime tomorrow(QDate::currentDate().addDays(1), QTime(0, 0));
        const Json body = {{"startDate", utc(tomorrow)}, {"endDate", utc(tomorrow.addDays(14))}};
        Json r = _s.request("POST", "/api/admin/providers/" + pid + "/generate-slots", body);
        // 08:00 to 10:00 in half hours gives 08:00, 08:30, 09:00 and 09:30, so 14 days make 14 * 4
        // = 56 slots.
        QCOMPARE(r["created"], Json(14 * 4));
        r = _s.request("POST", "/api/admin/providers/" + pid + "/generate-slots", body);
        QCOMPARE(r["created"], Json(0)); // no second slot for the same time
        const Json slots = _s.request("GET", "/api/admin/providers/" + pid + "/slots");
        QCOMPARE(slots["data"].size(), std::size_t(56));
        // Slots come earliest first. startsAt is turned back to local time because the schedule's
        // 08:00 means local time.
        QCOMPARE(QDateTime::fromString(QString::fromStdString(slots["data"][0]["startsAt"]),
                                       Qt::ISODateWithMs)
                     .toLocalTime(),
                 QDateTime(tomorrow.date(), QTime(8, 0)));
    }

    void bookingTakesTheSlotOnce() {
        const QString pid = QString::fromStdString(_provider["id"]);
        // Two days ahead at 09:00 falls on a slot generated by the previous test, which is why the
        // booking gets a slotId.
        const QDateTime at(QDate::currentDate().addDays(2), QTime(9, 0));
        const Json body = {{"patientId", _patient["id"]},    {"siteId", _s.siteId.toStdString()},
                           {"providerId", _provider["id"]},  {"scheduledFor", utc(at)},
                           {"appointmentType", "IN_PERSON"}, {"status", "PENDING"}};
        const Json a = _s.request("POST", "/api/appointments", body);
        QVERIFY(a.contains("slotId"));
        QString message;
        QCOMPARE(refused("POST", "/api/appointments", body, &message), 409);
        QCOMPARE(message,
                 QStringLiteral("This time is already booked with Dr. Kato. Choose another time."));
        // Inside the same slot is the same slot.
        Json inside = body;
        // 600 seconds later is 09:10, still within the slot from 09:00 to 09:30 that is already
        // taken.
        inside["scheduledFor"] = utc(at.addSecs(600));
        QCOMPARE(refused("POST", "/api/appointments", inside), 409);
        // Cancelling frees it for the next booking.
        _s.request("PATCH", "/api/appointments/" + QString::fromStdString(a["id"]) + "/check-in",
                   {{"status", "CANCELLED"}});
        const Json again = _s.request("POST", "/api/appointments", body);
        // The freed slot itself is taken again; no new one is made for the time.
        QCOMPARE(again["slotId"], a["slotId"]);
        const Json booked =
            _s.request("GET", "/api/admin/providers/" + pid + "/slots?status=BOOKED");
        // After a booking, two refusals, a cancellation and a new booking, one slot is booked:
        // neither the refusals nor the cancelled booking left another behind.
        QCOMPARE(booked["data"].size(), std::size_t(1));
    }

    void todayAndCheckIn() {
        // A booking in the past is refused and only today's can be checked in, so it is set a
        // minute ahead. In the last minute of the day that would already be tomorrow, hence the
        // skip.
        const QDateTime soon = QDateTime::currentDateTime().addSecs(60);
        if (soon.date() != QDate::currentDate())
            QSKIP("too close to midnight");
        const Json a = _s.request("POST", "/api/appointments",
                                  {{"patientId", _patient["id"]},
                                   {"siteId", _s.siteId.toStdString()},
                                   {"scheduledFor", utc(soon)},
                                   {"appointmentType", "VIDEO"},
                                   {"status", "PENDING"}});
        const Json today = _s.request("GET", "/api/appointments/today?site_id=" + _s.siteId);
        // The earlier bookings are two days ahead, so this is the only one for today.
        QCOMPARE(today["data"].size(), std::size_t(1));
        QCOMPARE(today["data"][0]["patient"]["firstName"], Json("Sara"));
        const QString path = "/api/appointments/" + QString::fromStdString(a["id"]) + "/check-in";
        // An empty body means arrival; the same path with a status of CANCELLED cancels instead. A
        // second arrival is refused with 409.
        const Json in = _s.request("PATCH", path, Json::object());
        QCOMPARE(in["status"], Json("ARRIVED"));
        QCOMPARE(refused("PATCH", path, Json::object()), 409);
        const QString reception = _s.signIn("RECEPTION");
        QVERIFY(!reception.isEmpty());
        const Json seen =
            _s.request("GET", "/api/appointments/today?site_id=" + _s.siteId, nullptr, reception);
        QCOMPARE(seen["data"].size(), std::size_t(1));
    }

    void deletingAProviderDropsItsSchedule() {
        const Json dep = _s.request("GET", "/api/departments");
        const Json p = _s.request("POST", "/api/admin/providers",
                                  {{"displayName", "Nurse Joy"},
                                   {"providerType", "NURSE"},
                                   {"departmentId", dep["data"][0]["id"]},
                                   {"siteId", _s.siteId.toStdString()}});
        const QString id = QString::fromStdString(p["id"]);
        _s.request(
            "POST", "/api/admin/providers/" + id + "/schedules",
            {{"dayOfWeek", 2}, {"startTime", "08:00"}, {"endTime", "09:00"}, {"slotMinutes", 20}});
        _s.request("DELETE", "/api/admin/providers/" + id);
        // The schedules are asked for through the deleted provider, so the 404 is for the provider
        // as a whole and not an empty list.
        QCOMPARE(refused("GET", "/api/admin/providers/" + id + "/schedules", nullptr), 404);
        const Json left = _s.request("GET", "/api/admin/providers?site_id=" + _s.siteId);
        // Only the shared provider remains. This count relies on the order of the tests, since
        // bookingRefusals adds another provider at this site afterwards.
        QCOMPARE(left["data"].size(), std::size_t(1));
    }

    // Providers without generated slots still keep their bookings apart by length, and a
    // patient is not booked twice at once.
    void bookingRefusals() {
        const Json dep = _s.request("GET", "/api/departments");
        // This doctor gets no weekly hours and no slots, so only the length of the bookings can
        // keep them apart.
        const Json doc = _s.request("POST", "/api/admin/providers",
                                    {{"displayName", "Dr. Slotless"},
                                     {"providerType", "DOCTOR"},
                                     {"departmentId", dep["data"][0]["id"]},
                                     {"siteId", _s.siteId.toStdString()}});
        const Json first =
            _s.request("POST", "/api/patients", {{"firstName", "Ivan"}, {"lastName", "Ouma"}});
        const Json second =
            _s.request("POST", "/api/patients", {{"firstName", "Joy"}, {"lastName", "Auma"}});
        const QDateTime at(QDate::currentDate().addDays(3), QTime(11, 0));
        // Leaving out the doctor rules out a clash on the provider's side, so a 409 for such a
        // body can only come from the patient's own appointments.
        auto body = [&](const Json& patient, const QDateTime& when, bool withDoctor) {
            Json b = {{"patientId", patient["id"]},
                      {"siteId", _s.siteId.toStdString()},
                      {"scheduledFor", utc(when)},
                      {"appointmentType", "IN_PERSON"},
                      {"status", "PENDING"}};
            if (withDoctor)
                b["providerId"] = doc["id"];
            return b;
        };
        // Holds 11:00 to 11:20 for both the first patient and the doctor; the cases below are
        // measured against it. The end is not part of the booking, so 11:20 itself can be booked.
        _s.request("POST", "/api/appointments", body(first, at, true));
        struct Case {
            const char* name;
            Json body;
            int status;
            QString message;
        };
        // The second patient, a day later and without a doctor, clashes with nothing, so the
        // unknown site is the only reason left to refuse.
        Json unknownSite = body(second, at.addDays(1), false);
        unknownSite["siteId"] = "no-such-site";
        const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
        // The first row uses the other patient at 11:05, so it meets the doctor's booking and
        // names the doctor. The next two use the first patient without a doctor, at 11:00 and
        // 11:10, and meet the patient's own booking.
        const QList<Case> cases = {
            {"five minutes after, same doctor", body(second, at.addSecs(300), true), 409,
             "This time is already booked with Dr. Slotless. Choose another time."},
            {"same patient, same time", body(first, at, false), 409,
             "This patient already has an appointment at this time."},
            {"same patient, overlapping", body(first, at.addSecs(600), false), 409,
             "This patient already has an appointment at this time."},
            {"an hour ago", body(second, past, false), 400,
             "An appointment cannot be booked in the past."},
            {"unknown site", unknownSite, 400, "The chosen site was not found."}};
        for (const Case& c : cases) {
            QString message;
            QCOMPARE(refused("POST", "/api/appointments", c.body, &message), c.status);
            QCOMPARE(message, c.message);
        }
        // After the first booking's 20 minutes the doctor is free again.
        QCOMPARE(
            _s.request("POST", "/api/appointments", body(second, at.addSecs(1200), true))["status"],
            Json("PENDING"));
    }

    void deletedHoursTakeTheirFreeSlots() {
        const QString pid = QString::fromStdString(_provider["id"]);
        // Slots were generated only up to 14 days ahead, so day 20 has none before this test makes
        // them.
        const QDate day = QDate::currentDate().addDays(20);
        // Qt's Sunday is 7 and the service's is 0, so % 7 maps between them. The provider already
        // has 08:00 to 10:00 on this weekday, so these hours are a second entry for the same day.
        const Json entry = _s.request("POST", "/api/admin/providers/" + pid + "/schedules",
                                      {{"dayOfWeek", day.dayOfWeek() % 7},
                                       {"startTime", "14:00"},
                                       {"endTime", "15:00"},
                                       {"slotMinutes", 30}});
        const QDateTime from(day, QTime(0, 0));
        _s.request("POST", "/api/admin/providers/" + pid + "/generate-slots",
                   {{"startDate", utc(from)}, {"endDate", utc(from.addDays(1))}});
        const QString onDay = "/api/admin/providers/" + pid +
                              "/slots?day=" + day.toString(QStringLiteral("yyyy-MM-dd"));
        // Generating also makes the morning slots of the other entry, so the count goes by
        // scheduleId; each match adds 1 to n.
        auto ofEntry = [&] {
            int n = 0;
            const Json slots = _s.request("GET", onDay);
            for (const Json& slot : slots["data"])
                n += slot["scheduleId"] == entry["id"];
            return n;
        };
        // 14:00 and 14:30. Neither is booked, so both disappear together with the hours they came
        // from.
        QCOMPARE(ofEntry(), 2);
        _s.request("DELETE",
                   "/api/admin/provider-schedules/" + QString::fromStdString(entry["id"]));
        QCOMPARE(ofEntry(), 0);
    }

    void checkInOnlyTodayAndNoCancelAfterArrival() {
        // A patient of its own, so its booking for today cannot overlap the one todayAndCheckIn
        // made for the shared patient.
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Kim"}, {"lastName", "Akello"}});
        auto book = [&](const QDateTime& when) {
            return _s.request("POST", "/api/appointments",
                              {{"patientId", p["id"]},
                               {"siteId", _s.siteId.toStdString()},
                               {"scheduledFor", utc(when)},
                               {"status", "PENDING"}});
        };
        auto checkIn = [](const Json& a) {
            return "/api/appointments/" + QString::fromStdString(a["id"]) + "/check-in";
        };
        // Forty days ahead can't be today, so this part holds at any hour; only the rest of the
        // test is skipped near midnight.
        const Json later = book(QDateTime(QDate::currentDate().addDays(40), QTime(10, 0)));
        QString message;
        QCOMPARE(refused("PATCH", checkIn(later), Json::object(), &message), 409);
        QCOMPARE(message, QStringLiteral("Only today's appointments can be checked in."));
        const QDateTime soon = QDateTime::currentDateTime().addSecs(120);
        if (soon.date() != QDate::currentDate())
            QSKIP("too close to midnight");
        const Json today = book(soon);
        // The arrival has to be recorded first: the cancellation that follows uses the same path
        // and is refused just because the patient is already there.
        _s.request("PATCH", checkIn(today), Json::object());
        QCOMPARE(refused("PATCH", checkIn(today), {{"status", "CANCELLED"}}, &message), 409);
        QCOMPARE(message, QStringLiteral("This patient has already arrived."));
    }
};

QTEST_GUILESS_MAIN(TestAppointmentsService)
#include "test_appointments_service.moc"
