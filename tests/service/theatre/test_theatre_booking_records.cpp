// A theatre booking keeps the booking dialog's keys only, names a stored site, patient and
// visit, and starts Booked; the bookings list refuses a status off the list and counts that
// are no numbers.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Drives the real service over its request paths as a signed-in doctor and checks what a theatre
// booking accepts, stores and refuses. initTestCase() has to succeed first, because it fills the
// doctor's token, the patient and the procedure that the later slots share. booking() turns those
// into a valid body, and a slot then alters one part of it, so a refusal can be traced to that
// part. refusal() converts the thrown ApiException into a status and sentence to compare, while
// bookings() counts the site's bookings around a refused request.
class TestTheatreBookingRecords : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _doctor;
    Json _patient, _procedure;

    // Catches ApiException only, so a failure of another kind still leaves the slot. A request
    // that goes through is reported as 200 with an empty message, whatever it returned.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body) {
        try {
            _s.request(method, path, body, _doctor);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    size_t bookings() {
        return _s
            .request("GET", "/api/theatre/bookings?siteId=" + _s.siteId, nullptr, _doctor)["data"]
            .size();
    }
    // The body of the new-booking dialog.
    Json booking() const {
        // Neither visitId nor status is in this body, so a test that needs one adds it. The nulls
        // are sent as keys with no value, not left out.
        return {{"patientId", _patient["id"]},
                {"procedureId", _procedure["id"]},
                {"theatreId", nullptr},
                {"surgeonUserId", nullptr},
                {"scheduledFor", "2030-03-07T06:00:00.000Z"},
                {"notes", nullptr},
                {"siteId", _s.siteId.toStdString()}};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        QVERIFY2(!_doctor.isEmpty(), qPrintable(_s.error()));
        // Sent without the doctor's token; the two names come back joined as "Booked Patient" in
        // the first test.
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Booked"}, {"lastName", "Patient"}, {"sex", "M"}});
        const Json procedures =
            _s.request("GET", "/api/theatre/procedures?siteId=" + _s.siteId, nullptr, _doctor);
        // There is no break, so the last active procedure in the list is the one kept. With none
        // active, _procedure stays null and the check below fails the set-up.
        for (const auto& p : procedures["data"])
            if (p.value("is_active", false) == true)
                _procedure = p;
        QVERIFY(!_procedure.is_null());
    }

    void aBookingKeepsTheDialogsKeys() {
        Json body = booking();
        // The three keys differ in their fate: priority is dropped, patient_name is overruled by
        // the stored patient's name, and status is accepted because BOOKED is the starting status
        // anyway.
        body["priority"] = "URGENT";
        body["patient_name"] = "Someone Else";
        body["status"] = "BOOKED";
        const Json made = _s.request("POST", "/api/theatre/bookings", body, _doctor);
        QCOMPARE(made["status"], Json("BOOKED"));
        QCOMPARE(made["patient_name"], Json("Booked Patient"));
        QVERIFY(!made.contains("priority"));
        QVERIFY(made["notes"].is_null());
        // The body never named a visit, yet the key is expected in the answer with a null value.
        QVERIFY(made["visitId"].is_null());
    }

    void bookingsRefused_data() {
        QTest::addColumn<QString>("key");
        // Kept as JSON text so that one column can carry a string, a number or an object: "\"\""
        // parses to an empty string and {"a":1} to a record.
        QTest::addColumn<QString>("value"); // JSON text
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("a site not stored")
            << "siteId"
            << "\"no-such-site\"" << 400 << "The site of the booking was not found.";
        QTest::newRow("no patient") << "patientId"
                                    << "\"\"" << 400 << "Choose the patient.";
        QTest::newRow("a patient not stored")
            << "patientId"
            << "\"no-such-patient\"" << 404 << "The patient was not found.";
        QTest::newRow("a visit not stored")
            << "visitId"
            << "\"no-such-visit\"" << 400 << "The visit of the booking was not found.";
        QTest::newRow("a booking already in progress")
            << "status"
            << "\"IN_PROGRESS\"" << 400 << "A new booking starts as Booked.";
        QTest::newRow("notes that are a record") << "notes"
                                                 << "{\"a\":1}" << 400 << "notes must be a text.";
        QTest::newRow("a time that is a number")
            << "scheduledFor"
            << "1741327200000" << 400 << "scheduledFor must be a text.";
        QTest::newRow("a time that is no time")
            << "scheduledFor"
            << "\"tomorrow\"" << 400 << "Choose the date and time of the operation.";
    }
    void bookingsRefused() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, status);
        QFETCH(QString, message);
        Json body = booking();
        // Replaces a key of the valid body or, for visitId and status, adds one. The rest stays
        // valid, so the expected sentence can only concern this key.
        body[key.toStdString()] = Json::parse(value.toStdString());
        // Taken before the request and compared after it, to show that a refused booking leaves no
        // row behind.
        const size_t before = bookings();
        const auto [got, said] = refusal("POST", "/api/theatre/bookings", body);
        QCOMPARE(got, status);
        QCOMPARE(said, message);
        QCOMPARE(bookings(), before);
    }

    void aBookingNamesAStoredVisit() {
        const Json v =
            _s.request("POST", "/api/visits",
                       {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}});
        // Here the visit belongs to the same patient and site as the booking.
        Json body = booking();
        body["visitId"] = v["id"];
        QCOMPARE(_s.request("POST", "/api/theatre/bookings", body, _doctor)["visitId"], v["id"]);
    }

    void theListRefusesWordsAndCountsThatAreNone_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("message");
        QTest::newRow("a status off the list") << "status=DONE"
                                               << "The booking status \"DONE\" is not known.";
        QTest::newRow("a limit in words") << "limit=many"
                                          << "The limit must be a whole number of 0 or more.";
        QTest::newRow("a negative offset") << "offset=-1"
                                           << "The offset must be a whole number of 0 or more.";
    }
    void theListRefusesWordsAndCountsThatAreNone() {
        QFETCH(QString, query);
        QFETCH(QString, message);
        const auto [got, said] =
            refusal("GET", "/api/theatre/bookings?siteId=" + _s.siteId + "&" + query, nullptr);
        QCOMPARE(got, 400);
        QCOMPARE(said, message);
        // The counterpart of the refusals: a known status and a whole limit on the same path go
        // through, so the 400 above comes from the value and not from the parameter being present.
        QCOMPARE(refusal("GET",
                         "/api/theatre/bookings?siteId=" + _s.siteId + "&status=BOOKED&limit=5",
                         nullptr)
                     .first,
                 200);
    }
};

QTEST_GUILESS_MAIN(TestTheatreBookingRecords)
#include "test_theatre_booking_records.moc"
