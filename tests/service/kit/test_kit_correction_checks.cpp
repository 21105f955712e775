// A correction checks the values it changes as the record's own form would (a visit type of
// the list, a date that is a date, numbers where numbers are read), and is made only by the
// roles that may write the record through its own route.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Sends corrections of a visit, a triage, a note and a prescription and checks what the service
// stores. initTestCase makes one record of each kind; correct() sends a change under a given token
// and returns status and message, and stored() reads the present record for comparison. The tests
// share these records and run in the order they are written: the refusals come first and rely on
// nothing having been corrected yet. The accepted changes follow and stay in place.
class TestKitCorrectionChecks : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Tokens of three roles. The nurse and the doctor also write the records in initTestCase; the
    // cashier is there to be refused.
    QString _doctor, _nurse, _cashier;
    // Replies from creation, used for their ids. They do not follow later corrections, so present
    // values come from stored().
    Json _visit, _triage, _note, _rx;

    static std::string sid(const Json& r) { return r["id"].get<std::string>(); }
    static QString id(const Json& r) { return QString::fromStdString(sid(r)); }

    // Sends one correction with any number of fields. The visit and patient are taken from the
    // shared visit, to which all the records belong. A success is reported as 201, a fixed value
    // and not the code read from the reply; a refusal gives its own status and text.
    std::pair<int, QString> correct(const std::string& type, const Json& record, const Json& fields,
                                    const QString& token) {
        try {
            _s.request("POST", "/api/record-corrections",
                       {{"recordType", type},
                        {"recordId", record["id"]},
                        {"visitId", _visit["id"]},
                        {"patientId", _visit["patientId"]},
                        {"fields", fields},
                        {"reason", "Entered wrongly"}},
                       token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {201, {}};
    }
    Json visitNow() { return _s.request("GET", "/api/visits/" + id(_visit)); }
    Json rxNow() {
        const Json list = _s.request("GET", "/api/visits/" + id(_visit) + "/prescriptions");
        // Takes the list either bare or wrapped in "data". Both choices refer into the same reply,
        // so nothing is copied.
        const Json& rows = list.is_array() ? list : list["data"];
        for (const auto& r : rows)
            if (r["id"] == _rx["id"])
                return r;
        // A null if the prescription is no longer listed, which then differs from any earlier
        // copy.
        return nullptr;
    }
    // The stored record a correction of the type changes.
    Json stored(const std::string& type) {
        if (type == "prescription")
            return rxNow();
        const Json v = visitNow();
        if (type == "triage")
            return v["triageNotes"][0];
        // The first entry is the right one because the setup makes a single triage and a single
        // note.
        if (type == "clinical_note")
            return v["doctorNotes"][0];
        // A copy without the nested records, so a comparison of the visit looks at its own fields
        // and not at changes to its notes or prescriptions.
        Json own = v;
        for (const char* k : {"triageNotes", "doctorNotes", "diagnoses", "invoices", "labOrders",
                              "dispensations", "patient"})
            own.erase(k);
        return own;
    }
    // Gives the record for a type; any name other than the first three yields the prescription.
    Json record(const std::string& type) {
        return type == "visit"           ? _visit
               : type == "triage"        ? _triage
               : type == "clinical_note" ? _note
                                         : _rx;
    }
    // Number of corrections kept for the record, which shows whether a refused one left a trace.
    size_t historyOf(const std::string& type, const Json& r) {
        return _s
            .request("GET", QString::fromStdString("/api/record-corrections?recordType=" + type +
                                                   "&recordId=" + sid(r)))["data"]
            .size();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        _nurse = _s.signIn("NURSE");
        _cashier = _s.signIn("CASHIER");
        // Stops here if a sign-in failed, since the role tests mean nothing without all three
        // tokens.
        QVERIFY2(!_doctor.isEmpty() && !_nurse.isEmpty() && !_cashier.isEmpty(),
                 qPrintable(_s.error()));
        const Json p =
            _s.request("POST", "/api/patients",
                       {{"firstName", "Corrected"}, {"lastName", "Records"}, {"sex", "M"}});
        // The date is fixed, so the later correction to 2026-03-01 is a real change on whatever
        // day the test runs.
        _visit = _s.request("POST", "/api/visits",
                            {{"patientId", p["id"]},
                             {"siteId", _s.siteId.toStdString()},
                             {"visitDate", "2026-03-02"},
                             {"visitType", "OPD"}});
        // The readings are sent as strings, and the corrected ones are expected back as strings
        // too.
        _triage = _s.request(
            "POST", "/api/visits/" + id(_visit) + "/triage",
            {{"vitalsJson", {{"temperature", "36.8"}, {"pulse", "80"}}}, {"notes", "Calm"}},
            _nurse);
        _note = _s.request("POST", "/api/visits/" + id(_visit) + "/doctor-note",
                           {{"complaints", "Cough"}, {"assessment", "URTI"}, {"plan", "Fluids"}},
                           _doctor);
        // The quantity is a number here, while a correction sends it as text.
        _rx = _s.request("POST", "/api/visits/" + id(_visit) + "/prescriptions",
                         {{"drugName", "Amoxicillin"},
                          {"dosage", "500 mg"},
                          {"frequency", "TDS"},
                          {"duration", "5 days"},
                          {"quantity", 15}},
                         _doctor);
    }

    void valuesThatAreNoneOfTheirKindAreRefused_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("a visit type off the list") << "visit"
                                                   << "visitType"
                                                   << "WALK_IN"
                                                   << "The visit type \"WALK_IN\" is not known.";
        // Empty is no way to clear the type: unlike a reading, a visit cannot do without it.
        QTest::newRow("an empty visit type") << "visit"
                                             << "visitType"
                                             << ""
                                             << "The visit type \"\" is not known.";
        // Written in the right form, but February has no 30th, so checking the pattern alone would
        // let it through.
        QTest::newRow("a visit date of no day")
            << "visit"
            << "visitDate"
            << "2026-02-30"
            << "The field \"visitDate\" must be a date written as YYYY-MM-DD.";
        QTest::newRow("a visit date in words")
            << "visit"
            << "visitDate"
            << "yesterday"
            << "The field \"visitDate\" must be a date written as YYYY-MM-DD.";
        QTest::newRow("an emptied visit date")
            << "visit"
            << "visitDate"
            << ""
            << "The field \"visitDate\" must be a date written as YYYY-MM-DD.";
        QTest::newRow("a temperature in words") << "triage"
                                                << "temperature"
                                                << "hot"
                                                << "The field \"temperature\" must be a number.";
        // Starts with a valid number. A reader that stops at the first odd character would take it
        // as 80, so the whole text must be a number.
        QTest::newRow("a pulse with its unit") << "triage"
                                               << "pulse"
                                               << "80 bpm"
                                               << "The field \"pulse\" must be a number.";
        // Many number parsers read 0x50 as 80, a believable pulse; only plain decimal writing is
        // accepted.
        QTest::newRow("a pulse in hexadecimal") << "triage"
                                                << "pulse"
                                                << "0x50"
                                                << "The field \"pulse\" must be a number.";
        // Stands for 37, a sensible temperature, and is still refused because of how it is
        // written.
        QTest::newRow("a temperature with an exponent")
            << "triage"
            << "temperature"
            << "3.7e1"
            << "The field \"temperature\" must be a number.";
        // Zero is a whole number, so this row tests the lower limit; the next two test the form.
        QTest::newRow("a quantity of none") << "prescription"
                                            << "quantity"
                                            << "0"
                                            << "The quantity must be a whole number of 1 or more.";
        QTest::newRow("a quantity in words") << "prescription"
                                             << "quantity"
                                             << "two"
                                             << "The quantity must be a whole number of 1 or more.";
        QTest::newRow("a part of a tablet") << "prescription"
                                            << "quantity"
                                            << "1.5"
                                            << "The quantity must be a whole number of 1 or more.";
        // The value itself is harmless; the field is not open to correction, and the request is
        // refused instead of ignoring it.
        QTest::newRow("a field the dialog does not offer")
            << "clinical_note"
            << "doctorName"
            << "Someone"
            << "The field \"doctorName\" cannot be corrected here.";
    }
    void valuesThatAreNoneOfTheirKindAreRefused() {
        QFETCH(QString, type);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        const std::string t = type.toStdString();
        const Json before = stored(t);
        // The token is of a role that may correct this record, so the refusal is about the value,
        // 400, and not about the role, 403.
        const auto [status, said] =
            correct(t, record(t), {{field.toStdString(), value.toStdString()}},
                    t == "triage" ? _nurse : _doctor);
        QCOMPARE(status, 400);
        QCOMPARE(said, message);
        // Nothing may be stored before the check has finished, so the whole record is compared and
        // not just the one field.
        QCOMPARE(stored(t), before);
        // Zero holds only while no correction of these records has succeeded, so this test must
        // stay ahead of the ones that store something.
        QCOMPARE(historyOf(t, record(t)), 0u);
    }

    void valuesOfTheirKindAreStored() {
        // Two fields go in one correction, and both must arrive.
        QCOMPARE(correct("visit", _visit,
                         {{"visitType", "RADIOLOGY_ONLY"}, {"visitDate", "2026-03-01"}}, _nurse)
                     .first,
                 201);
        const Json v = stored("visit");
        QCOMPARE(v["visitType"], Json("RADIOLOGY_ONLY"));
        QCOMPARE(v["visitDate"], Json("2026-03-01"));

        // An emptied reading clears it; a number is kept without its blanks.
        QCOMPARE(
            correct("triage", _triage, {{"pulse", ""}, {"temperature", " 37.2 "}}, _nurse).first,
            201);
        const Json t = stored("triage");
        // The reading stays in the record as an empty string; the key is not removed.
        QCOMPARE(t["vitalsJson"]["pulse"], Json(""));
        // Sent with a blank on each side and stored as "37.2", still text and not a number.
        QCOMPARE(t["vitalsJson"]["temperature"], Json("37.2"));

        QCOMPARE(correct("prescription", _rx, {{"quantity", "21"}}, _doctor).first, 201);
        // Sent as the text "21" and stored as the number 21, the kind the prescription was created
        // with.
        QCOMPARE(stored("prescription")["quantity"], Json(21));
    }

    void onlyTheRecordsWritersCorrectIt_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("status");
        QTest::newRow("a nurse, the doctor's note") << "clinical_note"
                                                    << "NURSE" << 403;
        QTest::newRow("a doctor, the doctor's note") << "clinical_note"
                                                     << "DOCTOR" << 201;
        QTest::newRow("a cashier, a prescription") << "prescription"
                                                   << "CASHIER" << 403;
        // A nurse may correct a prescription although she is refused the doctor's note, so the
        // right depends on the type of record.
        QTest::newRow("a nurse, a prescription") << "prescription"
                                                 << "NURSE" << 201;
    }
    void onlyTheRecordsWritersCorrectIt() {
        QFETCH(QString, type);
        QFETCH(QString, who);
        QFETCH(int, status);
        const std::string t = type.toStdString();
        const QString token = who == "NURSE" ? _nurse : who == "DOCTOR" ? _doctor : _cashier;
        // One field per type, with the role in its text, such as "Plan by DOCTOR". The text
        // differs from what the setup stored, so an accepted correction is visible.
        const Json field = t == "clinical_note" ? Json{{"plan", "Plan by " + who.toStdString()}}
                                                : Json{{"notes", "Notes by " + who.toStdString()}};
        const Json before = stored(t);
        const auto [got, said] = correct(t, record(t), field, token);
        QCOMPARE(got, status);
        if (status == 403) {
            // Only the beginning is compared; the rest of the sentence is left open.
            QVERIFY2(said.startsWith("Your role may not"), qPrintable(said));
            QCOMPARE(stored(t), before);
        } else {
            // The field object has a single entry, so its first key and value are the ones that
            // were sent.
            QCOMPARE(stored(t)[field.begin().key()], field.begin().value());
        }
    }
};

QTEST_GUILESS_MAIN(TestKitCorrectionChecks)
#include "test_kit_correction_checks.moc"
