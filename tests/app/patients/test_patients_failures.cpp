// The patients page's failure paths against a scripted HTTP stub.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "platform/printing.h"
#include "screens/patients/patient_profile_tabs.h"
#include "screens/patients/patients_screen.h"
#include "service_session.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Drives the patients page and the patient profile with scripted HTTP answers, checking what stays
// on screen and what is said when a reply is late, refused or odd. Each test scripts a stub of its
// own, points a DesktopApi at its port, and builds the widget last, so the widget is destroyed
// before the API and stub it uses. Replies arrive through the event loop, which is why expected
// states are polled rather than read at once. The toaster and the capturing printer are shared by
// the whole run.
class TestPatientsFailures : public QObject {
    Q_OBJECT

    static Json row(const char* id, const char* first) {
        // The last name is fixed, so a row made with "Kept" is looked for as "Kept Test". The id
        // has to match the one in the scripted per-patient routes.
        return {{"id", id},
                {"firstName", first},
                {"lastName", "Test"},
                {"patientCode", "PT-1"},
                {"sex", "F"}};
    }

private Q_SLOTS:
    void initTestCase() {
        Toaster::setDuration(30);
        Printing::setInstance(std::make_unique<CapturingPrinting>());
    }

    void onlyTheLatestSearchIsShown() {
        HttpStub stub;
        // The search text comes back as the first name, so a visible row tells which request
        // filled it. A request without q gets an empty first name.
        stub.on("GET", "/api/patients", [](const StubRequest& r) {
            const QString text = r.queryValue(QStringLiteral("q")).value_or(QString());
            StubReply reply = StubReply::json(
                {{"patients", Json::array({row("1", text.toStdString().c_str())})}, {"total", 1}});
            if (text == QLatin1String("slow"))
                reply.delayMs = 600; // the older search answers last
            return reply;
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        PatientsScreen screen(api, QStringLiteral("RECEPTION"));
        screen.show();
        typeInto(&screen, QStringLiteral("patientSearch"), QStringLiteral("slow"));
        typeInto(&screen, QStringLiteral("patientSearch"), QStringLiteral("fast"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("fast Test")));
        // The late reply is held for 600 ms. Waiting 900 ms more lets it arrive, so the checks
        // below see the page after it had its chance to overwrite the newer rows.
        QTest::qWait(900);
        QVERIFY(showsText(&screen, QStringLiteral("fast Test")));
        QVERIFY(!showsText(&screen, QStringLiteral("slow Test")));
    }

    void aFailedSearchKeepsTheRowsAndSaysWhy() {
        HttpStub stub;
        bool fail = false;
        // The flag is captured by reference, so setting it later in the test turns the next search
        // into a 500 without scripting the route again.
        stub.on("GET", "/api/patients", [&fail](const StubRequest&) {
            if (fail)
                return StubReply::json({{"message", "Search is down"}}, 500);
            // No total is sent here, yet the page has to read "Showing 1 of 1", so the count must
            // come from the rows received.
            return StubReply::json({{"patients", Json::array({row("1", "Kept")})}});
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        PatientsScreen screen(api, std::nullopt);
        screen.show();
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Kept Test")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Showing 1 of 1")));
        fail = true;
        typeInto(&screen, QStringLiteral("patientSearch"), QStringLiteral("x"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Search is down")));
        // Checked at once, without polling: the old row has to be there while the error shows, not
        // come back after it.
        QVERIFY(showsText(&screen, QStringLiteral("Kept Test")));
    }

    // With totalCapped set, 10000 is a lower bound, so both the list line and the page's total
    // need the plus sign: one row reads "Showing 1 of 10,000+".
    void aCappedTotalReadsAsMore() {
        HttpStub stub;
        stub.on("GET", "/api/patients",
                StubReply::json({{"patients", Json::array({row("1", "Many")})},
                                 {"total", 10000},
                                 {"totalCapped", true}}));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        PatientsScreen screen(api, QStringLiteral("RECEPTION"));
        screen.show();
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Showing 1 of 10,000+")));
        QVERIFY(showsText(&screen, QStringLiteral("10,000+ patients total")));
    }

    // The payment is stored before the receipt is read, so a failure in that last step must not
    // look like a failed payment, or the cashier might take the money twice.
    void paymentRecordedButReceiptFailing() {
        HttpStub stub;
        stub.on("GET", "/api/patients",
                StubReply::json({{"patients", Json::array({row("p1", "Payer")})}, {"total", 1}}));
        stub.on("GET", "/api/desktop/patients/p1/documents",
                StubReply::json({{"documents", Json::array()}}));
        stub.on("POST", "/api/invoices", StubReply::json({{"id", "inv1"}}, 201));
        stub.on("POST", "/api/invoices/inv1/items", StubReply::json({{"id", "inv1"}}, 201));
        stub.on("POST", "/api/invoices/inv1/payments",
                StubReply::json({{"id", "inv1"}, {"status", "PAID"}}, 201));
        // The receipt is printed from the invoice as stored; reading it fails.
        stub.on("GET", "/api/invoices/inv1",
                StubReply::json({{"message", "Receipt template missing"}}, 500));
        // Answers the requests with no route of their own with an empty list, so the failing
        // invoice read is the one scripted error.
        stub.fallback([](const StubRequest&) {
            return StubReply::json({{"data", Json::array()}});
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        PatientsScreen screen(api, QStringLiteral("CASHIER"));
        screen.show();
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Payer Test")));
        screen._select(row("p1", "Payer"));
        TRY_CLICK(&screen, QStringLiteral("billAndReceipt"));
        QDialog* dlg = nullptr;
        // The assignment is part of the polled expression, so the dialog is looked up anew at each
        // try and dlg is non-null once this line passes.
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        typeInto(dlg, QStringLiteral("billAmount"), QStringLiteral(" 5000 "));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral(
            "Payment recorded, but the receipt could not be printed: Receipt template missing")));
        int payments = 0;
        for (const auto& r : stub.requests)
            if (r.path == "/api/invoices/inv1/payments") {
                ++payments;
                // The blanks typed around the amount must be gone, and it travels as a JSON
                // string: the number 5000 would not compare equal.
                QCOMPARE(r.json()["amount"], Json("5000"));
            }
        QCOMPARE(payments, 1);
    }

    void aFailedVisitListSaysSo() {
        HttpStub stub;
        stub.on("GET", "/api/patients/p1/visits",
                StubReply::json({{"message", "Visits are down"}}, 500));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        PatientProfileTabs profile(api, row("p1", "Ann"), QStringLiteral("DOCTOR"));
        profile.show();
        QTRY_VERIFY(profile.findChild<QLabel*>(QStringLiteral("visitsError")));
        QCOMPARE(profile.findChild<QLabel*>(QStringLiteral("visitsError"))->text(),
                 QStringLiteral("Could not load the visits: Visits are down"));
        // A failed load must not pass for an empty list, which would tell a doctor that the
        // patient has no visits.
        QVERIFY(!showsText(&profile, QStringLiteral("No visits found.")));
    }

    // The two replies are crossed on purpose: a 403 whose message lacks the number, and a 500
    // whose message contains "403". Matching on the text would get both wrong.
    void forbiddenFollowsTheStatusNotTheWords() {
        HttpStub stub;
        stub.on("GET", "/api/group-accounts/by-patient/p1",
                StubReply::json({{"message", "Not allowed"}}, 403));
        stub.on("GET", "/api/group-accounts/by-patient/p2",
                StubReply::json({{"message", "Error 403 upstream"}}, 500));
        stub.fallback([](const StubRequest&) {
            return StubReply::json({{"data", Json::array()}});
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        PatientProfileTabs a(api, row("p1", "A"), QStringLiteral("NURSE"));
        a.show();
        TRY_CLICK(&a, QStringLiteral("webTab3"));
        QTRY_VERIFY(a._billingLoaded);
        QVERIFY(a._accountsForbidden);
        PatientProfileTabs b(api, row("p2", "B"), QStringLiteral("NURSE"));
        b.show();
        TRY_CLICK(&b, QStringLiteral("webTab3"));
        // The forbidden flag is expected to be false here, so it means something only once the
        // billing load has finished.
        QTRY_VERIFY(b._billingLoaded);
        QVERIFY(!b._accountsForbidden);
        QCOMPARE(b._accountsError.value_or(QString()), QStringLiteral("Error 403 upstream"));
    }

    void labResultsPrintBothRecordsEscaped() {
        HttpStub stub;
        // The two results differ in shape: the first holds an array of rows in resultJson, the
        // second a single row object. Both have to reach the printout.
        Json order = {
            {"id", "o1"},
            {"status", "COMPLETED"},
            {"createdAt", "2025-03-05T10:00:00Z"},
            {"testsJson", Json::array({{{"testName", "FBC"}}})},
            {"results",
             Json::array({{{"resultJson", Json::array({{{"testName", "Hb"}, {"result", "<5"}}})}},
                          {{"resultJson", {{"testName", "WBC"}, {"result", "7"}}}}})}};
        stub.on("GET", "/api/patients/p1/lab-orders",
                StubReply::json({{"data", Json::array({order})}}));
        stub.fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        PatientProfileTabs p(api, row("p1", "Lab"), QStringLiteral("DOCTOR"));
        p.show();
        TRY_CLICK(&p, QStringLiteral("webTab1"));
        TRY_CLICK(&p, QStringLiteral("selectTestsToPrint"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        // Accepted just as it opens, so the order has to be selected for printing from the start.
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // The cast holds because initTestCase installed a CapturingPrinting and no test here
        // replaces it.
        auto& printing = static_cast<CapturingPrinting&>(Printing::instance());
        QTRY_VERIFY(!printing.printed.isEmpty());
        const QString html = printing.printed.last();
        // The result "<5" must be escaped, or the printed HTML would take the sign for the start
        // of a tag and could lose the value.
        QVERIFY(html.contains(QStringLiteral("<td>&lt;5</td>")));
        QVERIFY(html.contains(QStringLiteral("<td>WBC</td>")));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Print ready")));
    }
};

// Supplies main(), which creates the application and runs the private slots. The class is declared
// in a .cpp file, so its generated moc code has to be included below.
QTEST_MAIN(TestPatientsFailures)
#include "test_patients_failures.moc"
