/*
 * Checks the request that single DesktopApi operations send, then the special cases around ids,
 * receipts, uploads and prices. The operations stand in one table of calls and expected requests;
 * operation_data turns it into rows that hold just an index, and operation runs the call against a
 * new client and stub and compares what arrived. A token and an extra header are set before each
 * test, so an unauthorised operation is recognised by leaving them out. The tests after the table
 * look at replies and failures as well.
 */
#include "api/desktop_api.h"
#include "http_stub.h"

#include <QtTest>

#include <functional>

namespace {

using Call = std::function<void(DesktopApi&)>;

// One call and the request it must cause. The strings are literals, so the pointers stay valid for
// the whole run.
struct Operation {
    const char* name;
    Call call;
    const char* method;
    const char* target;
    // Covers the bearer token and the extra header together; false means that neither may be sent.
    bool authorised;
    const char* body; // "" when no body is sent
};

// Wraps an operation of any reply type into a call without a result, so operations giving Json and
// QString fit in one table. The reply is thrown away, but a failure still comes out of syncWait.
template <typename T> Call waits(std::function<QCoro::Task<T>(DesktopApi&)> start) {
    // Waits inside the call, so the task is finished before the client reference can go away.
    return [start](DesktopApi& api) { syncWait(start(api)); };
}
// Names the reply type once. It cannot be deduced through std::function from a lambda, so waits
// needs it spelled out.
Call json(std::function<QCoro::Task<Json>(DesktopApi&)> start) {
    return waits<Json>(start);
}

// Built at the first call and constant after it, so an index taken in operation_data means the
// same entry in operation.
const std::vector<Operation>& operations() {
    // Several rows hold rules beyond plain forwarding. Optional arguments left out are missing
    // from the body, so updateStaff with none of them sends {}. createItem adds the itemType DRUG
    // and sends the price 12.5 as text. addInvoiceItem and recordPayment trim the amount, "
    // 1500.50 " to 1500.50, and add quantity 1 and the method CASH. Calls such as testSmtp and
    // runSync use POST without a body.
    static const std::vector<Operation> all = {
        {"getStatus", json([](DesktopApi& a) { return a.getStatus(); }), "GET",
         "/api/desktop/status", false, ""},
        {"cloudSignIn", json([](DesktopApi& a) { return a.cloudSignIn("a@b.c", "pw"); }), "POST",
         "/api/desktop/cloud/sign-in", false, R"({"email":"a@b.c","password":"pw"})"},
        {"cloudSignIn with code",
         json([](DesktopApi& a) { return a.cloudSignIn("a@b.c", "pw", "t1", "654321"); }), "POST",
         "/api/desktop/cloud/sign-in", false,
         R"({"email":"a@b.c","password":"pw","mfaTicket":"t1","mfaCode":"654321"})"},
        {"listStaff", json([](DesktopApi& a) { return a.listStaff(); }), "GET", "/api/admin/users",
         true, ""},
        {"createStaff", json([](DesktopApi& a) {
             // The arguments come in the order email, full name, password, role, site, while the
             // body starts with the full name; five strings in a row are easily swapped.
             return a.createStaff("n@b.c", "Nia Obi", "Secret1!", "NURSE", "site-1");
         }),
         "POST", "/api/admin/users", true,
         R"({"fullName":"Nia Obi","email":"n@b.c","role":"NURSE","password":"Secret1!","siteId":"site-1"})"},
        {"updateStaff both",
         json([](DesktopApi& a) { return a.updateStaff("u1", false, "New1!"); }), "PATCH",
         "/api/admin/users/u1", true, R"({"isActive":false,"password":"New1!"})"},
        {"updateStaff only isActive", json([](DesktopApi& a) { return a.updateStaff("u1", true); }),
         "PATCH", "/api/admin/users/u1", true, R"({"isActive":true})"},
        {"updateStaff neither", json([](DesktopApi& a) { return a.updateStaff("u1"); }), "PATCH",
         "/api/admin/users/u1", true, "{}"},
        {"changePassword", json([](DesktopApi& a) { return a.changePassword("old", "new"); }),
         "POST", "/api/auth/change-password", true,
         R"({"currentPassword":"old","newPassword":"new"})"},
        {"listDispenseQueue", json([](DesktopApi& a) { return a.listDispenseQueue(); }), "GET",
         "/api/pharmacy/dispense-queue", true, ""},
        {"dispense", json([](DesktopApi& a) {
             return a.dispense("v1", Json::array({{{"itemId", "i1"}, {"qty", 2}}}));
         }),
         "POST", "/api/visits/v1/dispensations", true, R"({"items":[{"itemId":"i1","qty":2}]})"},
        {"listInventory", json([](DesktopApi& a) { return a.listInventory(); }), "GET",
         "/api/inventory", true, ""},
        {"listInventory for a site",
         json([](DesktopApi& a) { return a.listInventory("site 1&2"); }), "GET",
         "/api/inventory?site_id=site+1%262", true, ""},
        {"receiveStock", json([](DesktopApi& a) { return a.receiveStock("B-7", "i1", 40); }),
         "POST", "/api/inventory", true, R"({"itemId":"i1","batchNo":"B-7","qtyOnHand":40})"},
        {"receiveStock with expiry",
         json([](DesktopApi& a) { return a.receiveStock("B-7", "i1", 40, "2027-01-31"); }), "POST",
         "/api/inventory", true,
         R"({"itemId":"i1","batchNo":"B-7","qtyOnHand":40,"expiryDate":"2027-01-31"})"},
        {"listItems", json([](DesktopApi& a) { return a.listItems(); }), "GET", "/api/items", true,
         ""},
        {"createItem", json([](DesktopApi& a) { return a.createItem("Amoxil", "AMX", "box"); }),
         "POST", "/api/items", true,
         R"({"name":"Amoxil","sku":"AMX","unit":"box","itemType":"DRUG"})"},
        {"createItem with price and level",
         json([](DesktopApi& a) { return a.createItem("Amoxil", "AMX", "box", 12.5, "10"); }),
         "POST", "/api/items", true,
         R"({"name":"Amoxil","sku":"AMX","unit":"box","itemType":"DRUG","sellingPrice":"12.5","reorderLevel":"10"})"},
        {"getFinanceSummary",
         json([](DesktopApi& a) { return a.getFinanceSummary("2024-01-01", "2024-01-31"); }), "GET",
         "/api/reports/finance-summary?from=2024-01-01&to=2024-01-31", true, ""},
        {"listLabOrders", json([](DesktopApi& a) { return a.listLabOrders(); }), "GET",
         "/api/lab-orders", true, ""},
        {"createLabOrder", json([](DesktopApi& a) {
             // The tests go into testsJson as a real JSON list and not as text, despite the key's
             // name.
             return a.createLabOrder("v1", Json::array({"FBC", "MPS"}), "ROUTINE");
         }),
         "POST", "/api/visits/v1/lab-orders", true,
         R"({"testsJson":["FBC","MPS"],"urgency":"ROUTINE"})"},
        {"createLabOrder with indication", json([](DesktopApi& a) {
             return a.createLabOrder("v1", Json::array({"FBC"}), "URGENT", "Fever");
         }),
         "POST", "/api/visits/v1/lab-orders", true,
         R"({"testsJson":["FBC"],"urgency":"URGENT","clinicalIndication":"Fever"})"},
        {"listAppointments", json([](DesktopApi& a) { return a.listAppointments(); }), "GET",
         "/api/appointments", true, ""},
        {"listVisits", json([](DesktopApi& a) { return a.listVisits(); }), "GET", "/api/visits",
         true, ""},
        {"updateVisitStatus",
         json([](DesktopApi& a) { return a.updateVisitStatus("v1", "WITH_DOCTOR"); }), "PATCH",
         "/api/visits/v1/status", true, R"({"status":"WITH_DOCTOR"})"},
        {"createInvoice", json([](DesktopApi& a) { return a.createInvoice("p1"); }), "POST",
         "/api/invoices", true, R"({"patientId":"p1"})"},
        {"addInvoiceItem",
         json([](DesktopApi& a) { return a.addInvoiceItem("inv1", "Consultation", " 1500.50 "); }),
         "POST", "/api/invoices/inv1/items", true,
         R"({"description":"Consultation","unitPrice":"1500.50","quantity":1})"},
        {"recordPayment", json([](DesktopApi& a) { return a.recordPayment("inv1", " 200 "); }),
         "POST", "/api/invoices/inv1/payments", true, R"({"amount":"200","method":"CASH"})"},
        {"getReceiptHtml", waits<QString>([](DesktopApi& a) { return a.getReceiptHtml("inv1"); }),
         "GET", "/api/invoices/inv1/receipt", true, ""},
        {"listDocuments", json([](DesktopApi& a) { return a.listDocuments("p1"); }), "GET",
         "/api/desktop/patients/p1/documents", true, ""},
        {"uploadDocument", json([](DesktopApi& a) {
             // The file's bytes are the whole body; patient and name travel in the query, where
             // the blank becomes +, and the type given here becomes the content type.
             return a.uploadDocument("%PDF-1", "application/pdf", "scan 1.pdf", "p1");
         }),
         "POST", "/api/desktop/documents?patientId=p1&name=scan+1.pdf", true, "%PDF-1"},
        {"getSmtpSettings", json([](DesktopApi& a) { return a.getSmtpSettings(); }), "GET",
         "/api/desktop/smtp", true, ""},
        {"saveSmtpSettings", json([](DesktopApi& a) {
             // Without a password the key is left out, so the request does not say that the
             // password is empty.
             return a.saveSmtpSettings("smtp.x", 587, "me", "me@x", "Clinic");
         }),
         "PUT", "/api/desktop/smtp", true,
         R"({"host":"smtp.x","port":587,"username":"me","fromEmail":"me@x","fromName":"Clinic"})"},
        {"saveSmtpSettings with password", json([](DesktopApi& a) {
             // The password is the last argument but lands between username and fromEmail in the
             // body, and the comparison is exact, so the place matters.
             return a.saveSmtpSettings("smtp.x", 587, "me", "me@x", "Clinic", "pw");
         }),
         "PUT", "/api/desktop/smtp", true,
         R"({"host":"smtp.x","port":587,"username":"me","password":"pw","fromEmail":"me@x","fromName":"Clinic"})"},
        {"testSmtp", json([](DesktopApi& a) { return a.testSmtp(); }), "POST",
         "/api/desktop/smtp/test", true, ""},
        {"getSyncStatus", json([](DesktopApi& a) { return a.getSyncStatus(); }), "GET",
         "/api/desktop/sync/status", true, ""},
        {"getSyncQueue", json([](DesktopApi& a) { return a.getSyncQueue(); }), "GET",
         "/api/desktop/sync/queue", true, ""},
        {"getSyncBookings", json([](DesktopApi& a) { return a.getSyncBookings(); }), "GET",
         "/api/desktop/sync/bookings", true, ""},
        {"getSyncConflicts", json([](DesktopApi& a) { return a.getSyncConflicts(); }), "GET",
         "/api/desktop/sync/conflicts", true, ""},
        {"acknowledgeSyncBooking",
         json([](DesktopApi& a) { return a.acknowledgeSyncBooking("b1"); }), "POST",
         "/api/desktop/sync/bookings/b1/acknowledge", true, ""},
        {"resolveSyncConflict",
         json([](DesktopApi& a) { return a.resolveSyncConflict("c1", "LOCAL"); }), "POST",
         "/api/desktop/sync/conflicts/c1/resolve", true, R"({"choice":"LOCAL"})"},
        {"setSyncSharing", json([](DesktopApi& a) { return a.setSyncSharing("s1", true, false); }),
         "PUT", "/api/desktop/sync/settings/s1", true,
         R"({"enabled":true,"includeSensitive":false})"},
        {"runSync", json([](DesktopApi& a) { return a.runSync(); }), "POST",
         "/api/desktop/sync/run", true, ""},
    };
    return all;
}

} // namespace

class GeneratedApiTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<HttpStub> stub;
    std::unique_ptr<DesktopApi> api;

private Q_SLOTS:
    void init() {
        // Static state shared between tests, hence cleared before the insert below and again in
        // cleanup.
        ApiExtras::headers.clear();
        stub = std::make_unique<HttpStub>();
        stub->fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
        api = std::make_unique<DesktopApi>(stub->port(), QStringLiteral("desk-token"));
        api->accessToken = QStringLiteral("tok-1");
        ApiExtras::headers.insert(QStringLiteral("x-mfa-step-up"), QStringLiteral("step-1"));
    }
    void cleanup() {
        api.reset();
        stub.reset();
        ApiExtras::headers.clear();
    }

    void operation_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(operations().size()); ++i)
            QTest::newRow(operations()[i].name) << i;
    }
    void operation() {
        QFETCH(int, index);
        const Operation& op = operations()[index];
        op.call(*api);
        // One call must cause exactly one request, with no retry and no lookup before it.
        QCOMPARE(stub->requests.size(), 1);
        const StubRequest& request = stub->last();
        QCOMPARE(request.method, QByteArray(op.method));
        QCOMPARE(request.target, QByteArray(op.target));
        // Compared byte by byte, so key order and number format count: 40 must not come out as
        // 40.0.
        QCOMPARE(request.body, QByteArray(op.body));
        QCOMPARE(request.header("x-desktop-token"), QByteArray("desk-token"));
        QCOMPARE(request.hasHeader("authorization"), op.authorised);
        QCOMPARE(request.hasHeader("x-mfa-step-up"), op.authorised);
        const QByteArray contentType = request.header("content-type");
        // An expected body of "" means no body and thus no type. uploadDocument is the one
        // operation in the table whose body is not JSON.
        if (QByteArray(op.body).isEmpty())
            QVERIFY(contentType.isEmpty());
        else if (QByteArray(op.name) == "uploadDocument")
            QCOMPARE(contentType, QByteArray("application/pdf"));
        else
            QCOMPARE(contentType, QByteArray("application/json"));
    }

    // An id is encoded as one path segment: a/b gives a%2Fb, so it cannot add a segment or begin a
    // query. Dots are left alone when other characters stand beside them.
    void idStaysOneSegment_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("slash") << "a/b" << QByteArray("/api/visits/a%2Fb/status");
        QTest::newRow("blank") << "a b" << QByteArray("/api/visits/a%20b/status");
        QTest::newRow("query mark and hash")
            << "a?x=1#y" << QByteArray("/api/visits/a%3Fx%3D1%23y/status");
        QTest::newRow("dots inside") << "a..b" << QByteArray("/api/visits/a..b/status");
    }
    void idStaysOneSegment() {
        QFETCH(QString, id);
        QFETCH(QByteArray, path);
        syncWait(api->updateVisitStatus(id, QStringLiteral("DONE")));
        QCOMPARE(stub->last().target, path);
        QVERIFY(stub->last().query.isEmpty());
    }

    // A dot segment would be resolved away by the client and reach another route.
    void dotSegmentIdIsRefused_data() {
        // Dots need no encoding, so these ids would pass through it unchanged and have to be
        // refused instead.
        QTest::addColumn<QString>("id");
        QTest::newRow("..") << "..";
        QTest::newRow(".") << ".";
    }
    void dotSegmentIdIsRefused() {
        QFETCH(QString, id);
        try {
            syncWait(api->updateVisitStatus(id, QStringLiteral("DONE")));
            QFAIL("no failure raised");
        } catch (const ApiException& e) {
            // No reply was received, so there is no HTTP status and the field is 0. The message
            // shows the id as given, for .. the address /api/visits/../status.
            QCOMPARE(e.status, 0);
            QCOMPARE(e.message,
                     QStringLiteral("The address /api/visits/%1/status is not valid.").arg(id));
        }
        QVERIFY(stub->requests.isEmpty());
    }

    // The page holds {not json} and accented letters: it must come back as decoded text, with no
    // attempt to parse it.
    void receiptIsTextUnparsed() {
        const QByteArray page = "<html><body>{not json} Añá</body></html>";
        // Registered in the encoded form. A client that sent inv/1 unencoded would miss this route
        // and get the fallback's {}.
        stub->on("/api/invoices/inv%2F1/receipt", StubReply::text(page, 200, "text/html"));
        QCOMPARE(syncWait(api->getReceiptHtml(QStringLiteral("inv/1"))), QString::fromUtf8(page));
    }

    // A good receipt is plain text, but a refusal is still read as JSON, so message and code reach
    // the caller.
    void receiptFailsLikeJsonOperations() {
        stub->on(
            "/api/invoices/inv1/receipt",
            StubReply::json(Json{{"message", "Invoice not found."}, {"code", "NOT_FOUND"}}, 404));
        try {
            syncWait(api->getReceiptHtml(QStringLiteral("inv1")));
            QFAIL("no failure raised");
        } catch (const ApiException& e) {
            QCOMPARE(e.message, QStringLiteral("Invoice not found."));
            QCOMPARE(e.code, std::optional<QString>(QStringLiteral("NOT_FOUND")));
            QCOMPARE(e.status, 404);
        }
    }

    // The route is registered without the query that the upload adds. A 201 counts as success, and
    // the reply object comes back unwrapped.
    void uploadGivesTheReplyObject() {
        stub->on("/api/desktop/documents", StubReply::json(Json{{"id", "d1"}, {"name", "x"}}, 201));
        const Json reply = syncWait(api->uploadDocument("bytes", QStringLiteral("image/jpeg"),
                                                        QStringLiteral("x"), QStringLiteral("p1")));
        QCOMPARE(reply, Json({{"id", "d1"}, {"name", "x"}}));
    }

    // The price goes in as a double and out as text: 12.0 keeps its decimal, 0.1 shows no rounding
    // digits, and 1250000.75 is neither shortened nor written with an exponent.
    void sellingPriceIsTheTextOfANumber_data() {
        QTest::addColumn<double>("price");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 12.0 << QByteArray("12.0");
        QTest::newRow("decimal") << 0.1 << QByteArray("0.1");
        QTest::newRow("large") << 1250000.75 << QByteArray("1250000.75");
    }
    void sellingPriceIsTheTextOfANumber() {
        QFETCH(double, price);
        QFETCH(QByteArray, text);
        syncWait(
            api->createItem(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), price));
        // get<std::string>() throws when the member is a JSON number, so this also checks that the
        // price is sent as a string.
        QCOMPARE(QByteArray::fromStdString(stub->last().json()["sellingPrice"].get<std::string>()),
                 text);
    }
};

QTEST_GUILESS_MAIN(GeneratedApiTest)
#include "test_generated_api.moc"
