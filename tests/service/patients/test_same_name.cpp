// Patients of one name and birth date found before a registration, and the timeline's
// prescriptions and invoices of each visit, in the real service.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Runs against one live service session that the slots share: initTestCase starts it and signs in
// a receptionist, then the slots post records and check what the GET routes answer. Qt Test calls
// the slots in declaration order and nothing here removes records between them, so patients posted
// by one slot can still be there for the next. The helpers codes and refused send the
// receptionist's token, while the creating requests pass none.
class TestSameName : public QObject {
    Q_OBJECT
    ServiceSession _s;
    QString _receptionist;

    // Turns the ApiException of a refused GET into its status. 200 means only that nothing was
    // thrown, and message is then left untouched.
    int refused(const QString& path, QString* message = nullptr) {
        try {
            _s.request("GET", path, nullptr, _receptionist);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return e.status;
        }
        return 200;
    }

    // Keeps the reply's order and duplicates, so comparing the list also checks how many patients
    // came back. A refusal is not caught here and fails the calling slot.
    QStringList codes(const QString& path) {
        QStringList out;
        // Held in a named variable because the loop walks a reference into it.
        const Json reply = _s.request("GET", path, nullptr, _receptionist);
        for (const Json& p : reply["patients"])
            out << QString::fromStdString(p["patientCode"].get<std::string>());
        return out;
    }

private Q_SLOTS:
    // A failed check here makes Qt Test skip the other slots, so they can rely on the session and
    // token.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _receptionist = _s.signIn(QStringLiteral("RECEPTION"));
        QVERIFY2(!_receptionist.isEmpty(), qPrintable(_s.error()));
    }

    void onlyTheSameNameAndDayMatch() {
        const Json first = _s.request("POST", "/api/patients",
                                      {{"firstName", "Amina"},
                                       {"lastName", "Nakato"},
                                       {"dob", "1990-03-12"},
                                       {"phone", "0701 000 001"}});
        const QString code = QString::fromStdString(first["patientCode"].get<std::string>());
        // Another Amina Nakato born on another day, and a Nakato of another first name.
        _s.request("POST", "/api/patients",
                   {{"firstName", "Amina"}, {"lastName", "Nakato"}, {"dob", "1994-07-01"}});
        _s.request("POST", "/api/patients",
                   {{"firstName", "Aminata"}, {"lastName", "Nakato"}, {"dob", "1990-03-12"}});
        // The second row still finds the patient: blanks around the name, letter case and the time
        // after the date do not count. "Amin" finds nobody, so a prefix is no match, and an empty
        // dob gives an empty list, not a refusal.
        const struct {
            const char* query;
            QStringList found;
        } cases[] = {
            {"firstName=Amina&lastName=Nakato&dob=1990-03-12", {code}},
            {"firstName=%20amina%20&lastName=NAKATO&dob=1990-03-12T00:00:00.000Z", {code}},
            {"firstName=Amina&lastName=Nakato&dob=1990-03-13", {}},
            {"firstName=Amin&lastName=Nakato&dob=1990-03-12", {}},
            {"firstName=Amina&lastName=Nakato&dob=", {}},
        };
        for (const auto& c : cases) {
            const QString path = QStringLiteral("/api/patients/same-name?") + c.query;
            QVERIFY2(codes(path) == c.found, qPrintable(path));
        }
    }

    void badQueriesAreRefusedWithASentence() {
        // The total is taken before and after, so a refused lookup that stored a patient would
        // show.
        const Json before = _s.request("GET", "/api/patients?limit=1", nullptr, _receptionist);
        const struct {
            const char* query;
            const char* message;
        } cases[] = {
            {"", "Give the first and last name to compare."},
            {"firstName=Amina", "Give the first and last name to compare."},
            {"firstName=%20&lastName=Nakato&dob=1990-03-12",
             "Give the first and last name to compare."},
            {"firstName=Amina&lastName=Nakato&dob=12/03/1990",
             "The date of birth must be a date written as YYYY-MM-DD."},
        };
        for (const auto& c : cases) {
            QString message;
            // Must run before message is compared, since this call fills it.
            QCOMPARE(refused(QStringLiteral("/api/patients/same-name?") + c.query, &message), 400);
            QCOMPARE(message, QString::fromUtf8(c.message));
        }
        const Json after = _s.request("GET", "/api/patients?limit=1", nullptr, _receptionist);
        QCOMPARE(after["total"], before["total"]);
    }

    void theTimelineCarriesPrescriptionsAndInvoices() {
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Grace"}, {"lastName", "Achieng"}});
        const Json visit = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        _s.request("POST", "/api/prescription-items",
                   {{"visitId", visit["id"]},
                    {"drugName", "Amoxicillin"},
                    {"dosage", "500mg"},
                    {"frequency", "TDS"},
                    {"quantity", 15},
                    {"unitPrice", "200"}});
        const Json inv =
            _s.request("POST", "/api/invoices", {{"patientId", p["id"]}, {"visitId", visit["id"]}});
        _s.request("POST", "/api/invoices/" + QString::fromStdString(inv["id"]) + "/items",
                   {{"description", "Consultation"}, {"unitPrice", "3000"}, {"quantity", 1}});
        const Json t = _s.request(
            "GET", "/api/patients/" + QString::fromStdString(p["id"]) + "/timeline", nullptr);
        // Checked before indexing: a failed QCOMPARE leaves the slot, so an empty list is never
        // read at 0.
        QCOMPARE(t["data"].size(), std::size_t(1));
        const Json& e = t["data"][0];
        QCOMPARE(e["prescriptions"].size(), std::size_t(1));
        QCOMPARE(e["prescriptions"][0]["drugName"], Json("Amoxicillin"));
        QCOMPARE(e["prescriptions"][0]["frequency"], Json("TDS"));
        QCOMPARE(e["invoices"].size(), std::size_t(1));
        QCOMPARE(e["invoices"][0]["invoiceNumber"], inv["invoiceNumber"]);
        // Only the consultation counts, 1 x 3000. The prescription was never billed; its 15 x 200
        // would make the total 6000.
        QCOMPARE(e["invoices"][0]["totalAmount"].get<double>(), 3000.0);
    }
};

QTEST_GUILESS_MAIN(TestSameName)
#include "test_same_name.moc"
