// The stay's bill in the real service: pending charges parsed from text and fixed once
// invoiced, bed days by the stay's length, one invoice per finalise and never a duplicate,
// the site catalogues and a patient's open visit.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Sends requests to a running service through one shared session and compares the JSON replies,
// statuses and messages. The ward made in initTestCase, at 50000 a day, is where the expected
// bed-day amounts come from. The billing slots open their own stays through admit, so that charges
// and invoices of one do not enter the totals of another. Within a slot the order matters: pending
// charges are added or removed first, finalising then moves them to an invoice, and discharge
// comes last because it closes the stay to new charges.
class TestInpatientBilling : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // The ward as the service returned it. Beds and admissions made by admit refer to its id, so
    // it must be filled before admit is called.
    Json _ward;

    // Turns a request's outcome into a number that can be compared. 200 stands for a request that
    // did not throw, whatever success code the service gave. The message is written only on an
    // ApiException, so after a success the caller's string is unchanged; other exceptions pass
    // through and fail the test.
    int status(const QString& method, const QString& path, const Json& body,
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
    // The reply must hold a text id; a number or null there makes get throw.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Builds a stay in the order its ids are needed: patient, bed, optional visit, then the
    // admission that ties them together. The bed number is made from the first name, "M-Nakato"
    // for Nakato, so a different name for each stay keeps the numbers in the shared ward apart.
    Json admit(const std::string& first, bool withVisit) {
        Json p =
            _s.request("POST", "/api/patients", {{"firstName", first}, {"lastName", "Mugisha"}});
        Json bed =
            _s.request("POST", "/api/beds", {{"wardId", _ward["id"]}, {"bedNumber", "M-" + first}});
        // Stays null without a visit, so the admission is still sent with a visitId field, holding
        // null.
        Json v = nullptr;
        if (withVisit)
            v = _s.request("POST", "/api/visits",
                           {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}})["id"];
        return _s.request("POST", "/api/admissions",
                          {{"patientId", p["id"]},
                           {"wardId", _ward["id"]},
                           {"bedId", bed["id"]},
                           {"visitId", v}});
    }
    // Quantity and price go as text, the way a form would send them, so the service has to parse
    // them: "2" comes back as the number 2 and "15000" as 15000.0.
    Json charge(const Json& a, const std::string& desc, const std::string& qty,
                const std::string& price) {
        return _s.request("POST", "/api/inpatients/" + id(a) + "/charges",
                          {{"chargeType", "PROCEDURE"},
                           {"description", desc},
                           {"qty", qty},
                           {"unitPrice", price}});
    }

private Q_SLOTS:
    // Qt Test runs this before the other slots. QVERIFY2 returns on failure, so the ward is not
    // requested from a service that did not start.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _ward = _s.request(
            "POST", "/api/wards",
            {{"name", "Billing"}, {"dailyRate", "50000"}, {"siteId", _s.siteId.toStdString()}});
    }

    // Supplies the rows for chargesAreCheckedAsTyped, which runs once for each. A row has one bad
    // field and is otherwise acceptable, so the message shows which check refused it.
    void chargesAreCheckedAsTyped_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("qty");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("message");
        // Shared by the zero, decimal, letters and empty rows: a quantity that cannot be read gets
        // the same answer as one that is too small.
        const QString whole = "The quantity must be a whole number, 1 or more.";
        QTest::newRow("zero") << "OTHER"
                              << "Oxygen"
                              << "0"
                              << "100" << whole;
        QTest::newRow("decimal") << "OTHER"
                                 << "Oxygen"
                                 << "1.5"
                                 << "100" << whole;
        QTest::newRow("letters") << "OTHER"
                                 << "Oxygen"
                                 << "two"
                                 << "100" << whole;
        QTest::newRow("empty") << "OTHER"
                               << "Oxygen"
                               << ""
                               << "100" << whole;
        QTest::newRow("price") << "OTHER"
                               << "Oxygen"
                               << "1"
                               << "cheap"
                               << "The unit price must be a number, such as 5000.";
        QTest::newRow("type") << "FOOD"
                              << "Oxygen"
                              << "1"
                              << "100"
                              << "Choose a charge type.";
        // Two spaces rather than an empty text, so a description of blanks alone must count as
        // missing.
        QTest::newRow("blank") << "OTHER"
                               << "  "
                               << "1"
                               << "100"
                               << "Choose what is charged.";
    }
    void chargesAreCheckedAsTyped() {
        QFETCH(QString, type);
        QFETCH(QString, description);
        QFETCH(QString, qty);
        QFETCH(QString, price);
        QFETCH(QString, message);
        // Static, so the stay is created on the first row and reused by the later ones; otherwise
        // each row would ask for another bed numbered "M-Checks".
        static const Json a = admit("Checks", false);
        QString got;
        QCOMPARE(status("POST", "/api/inpatients/" + id(a) + "/charges",
                        {{"chargeType", type.toStdString()},
                         {"description", description.toStdString()},
                         {"qty", qty.toStdString()},
                         {"unitPrice", price.toStdString()}},
                        &got),
                 400);
        QCOMPARE(got, message);
    }

    // Follows one stay through two invoices. The first is 1 day x 50000 plus 2 x 15000, or 80000;
    // the second holds only the later 30000, since the bed day is already billed; together they
    // make 110000.
    void finalisingBillsEachThingOnce() {
        const Json a = admit("Nakato", true);
        const Json c1 = charge(a, "Wound dressing", "2", "15000");
        QCOMPARE(c1["qty"], 2);
        QCOMPARE(c1["unitPrice"], 15000.0);
        // Removed while still pending, so its 40000 must stay out of the invoice; left in, the
        // first total would be 120000.
        const Json c2 = charge(a, "Oxygen per day", "1", "40000");
        _s.request("DELETE", "/api/inpatients/charges/" + id(c2));
        QCOMPARE(_s.request("GET", "/api/inpatients/" + id(a) + "/charges")["data"].size(), 1u);

        Json bill = _s.request("GET", "/api/inpatients/" + id(a) + "/bill");
        // The patient was admitted moments ago, yet the stay counts as one full day.
        QCOMPARE(bill["wardCharges"]["daysAdmitted"], 1);
        QCOMPARE(bill["wardCharges"]["total"], 50000.0);
        // Reading the bill works out the ward charge without creating an invoice.
        QCOMPARE(bill["invoices"].size(), 0u);

        const QString fin = "/api/inpatients/" + id(a) + "/finalize-invoice";
        const Json inv = _s.request("POST", fin);
        QCOMPARE(inv["totalAmount"], 80000.0);
        QCOMPARE(inv["visitId"], a["visitId"]);
        // Invoiced charges leave the pending list, and c1 can no longer be deleted, whereas c2
        // could be while it was pending.
        QCOMPARE(_s.request("GET", "/api/inpatients/" + id(a) + "/charges")["data"].size(), 0u);
        QCOMPARE(status("DELETE", "/api/inpatients/charges/" + id(c1), nullptr), 409);
        // Nothing new: the same invoice again.
        QCOMPARE(_s.request("POST", fin)["invoiceNumber"], inv["invoiceNumber"]);

        charge(a, "Minor suturing", "1", "30000");
        const Json second = _s.request("POST", fin);
        QVERIFY(second["invoiceNumber"] != inv["invoiceNumber"]);
        QCOMPARE(second["totalAmount"], 30000.0);
        bill = _s.request("GET", "/api/inpatients/" + id(a) + "/bill");
        QCOMPARE(bill["invoices"].size(), 2u);
        QCOMPARE(bill["invoicedTotal"], 110000.0);
        // Nothing is paid in this test, so the balance equals the invoiced total.
        QCOMPARE(bill["totalBalance"], 110000.0);
        // The dressing is the second item of the first invoice. Its unit price of 15000 tells it
        // apart from the suturing, whose line also comes to 30000.
        QCOMPARE(bill["invoices"][0]["items"][1]["line_total"], 30000.0);
        QCOMPARE(bill["invoices"][0]["items"][1]["unit_price"], 15000.0);

        // Discharge has to come after the billing steps. The charge that follows is valid in
        // itself, so the 409 can only come from the closed stay.
        _s.request("PATCH", "/api/admissions/" + id(a), {{"status", "DISCHARGED"}});
        QString message;
        QCOMPARE(status("POST", "/api/inpatients/" + id(a) + "/charges",
                        {{"chargeType", "OTHER"},
                         {"description", "Meal"},
                         {"qty", "1"},
                         {"unitPrice", "1"}},
                        &message),
                 409);
        QCOMPARE(message, QStringLiteral(
                              "The patient has been discharged; charges can no longer be added."));
    }

    // A stay with no visit can still be invoiced: the single bed day gives 50000. The second half
    // takes away the ward rate as well, leaving nothing to bill.
    void withoutAVisitTheInvoiceIsThePatients() {
        const Json a = admit("Wasswa", false);
        QCOMPARE(status("POST", "/api/inpatients/" + id(a) + "/finalize-invoice", nullptr), 200);
        const Json bill = _s.request("GET", "/api/inpatients/" + id(a) + "/bill");
        QCOMPARE(bill["invoices"].size(), 1u);
        QCOMPARE(bill["invoices"][0]["totalAmount"], 50000.0);
        // A ward without a rate and no charges has nothing to invoice.
        const Json free = _s.request("POST", "/api/wards",
                                     {{"name", "Free"}, {"siteId", _s.siteId.toStdString()}});
        const Json bed =
            _s.request("POST", "/api/beds", {{"wardId", free["id"]}, {"bedNumber", "F1"}});
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Free"}, {"lastName", "Bed"}});
        const Json b =
            _s.request("POST", "/api/admissions",
                       {{"patientId", p["id"]}, {"wardId", free["id"]}, {"bedId", bed["id"]}});
        // Finalising is refused here rather than producing an invoice for zero.
        QCOMPARE(status("POST", "/api/inpatients/" + id(b) + "/finalize-invoice", nullptr), 409);
    }

    // No catalogue entries are added here, so both lists must already be filled for the site once
    // the session has started.
    void catalogsAndTheOpenVisit() {
        QVERIFY(_s.request("GET", "/api/procedures-catalog?site_id=" + _s.siteId)["data"].size() >
                0);
        QVERIFY(
            _s.request("GET", "/api/extra-charges-catalog?site_id=" + _s.siteId)["data"].size() >
            0);
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Open"}, {"lastName", "Visit"}});
        const QString path = "/api/patients/" + id(p) + "/active-visit?siteId=" + _s.siteId;
        // Having no open visit is not an error: the request must succeed and merely lack an id. A
        // refusal would throw and fail the test.
        QVERIFY(!_s.request("GET", path).contains("id"));
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        QCOMPARE(_s.request("GET", path)["id"], v["id"]);
    }
};

// Supplies a main without a GUI, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestInpatientBilling)
#include "test_inpatient_billing.moc"
