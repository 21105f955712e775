// The online payment of an invoice: an order at the gateway (a stand-in of it here) for the
// invoice site's merchant, whose payment page the cashier opens; the service asks the gateway
// how each open order stands (on request, when the invoice is opened, every few seconds here)
// and a completed order becomes one payment of the invoice, a failed or reversed one none.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "service_session.h"

#include <QtTest>

#include <map>

// Drives a running service through its HTTP routes while a stub on this machine answers as the
// gateway. The handlers set in initTestCase() and the test methods share _status: a test places an
// order, changes that order's code in the map, and the service learns of it at its next status
// request. The results are then read back from the invoice and from its order list. Qt Test runs
// the slots in the order they are declared, and the order matters: notSetUpIsSaidAsIt() needs a
// service with no settings and leaves behind the address and merchant on which the later tests
// rely. Each test bills an invoice of its own, so payments and order numbers do not mix.
class TestOnlineOrders : public QObject {
    Q_OBJECT

    ServiceSession _s;
    HttpStub _gateway;
    // Session tokens from signIn(), passed with each request that must come from that role;
    // initTestCase() stops the suite if one is empty.
    QString _cashier, _accountant;
    std::map<std::string, int> _status; // the gateway's status code of each order
    // Counts over the whole suite, not per invoice, so a tracking id is never given twice.
    int _orders = 0;

    // The reply must hold a string "id"; a number there makes get() throw.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Turns a refused request into a status and code that QCOMPARE can check in one go. A request
    // that succeeds gives 200 with an empty code and leaves *message as it was, so the text is
    // only worth reading after a refusal. Exceptions of other types pass through and fail the
    // test.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token, QString* message = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return {e.status, e.code.value_or(QString())};
        }
        return {200, {}};
    }
    // The port is the stub's own, so the address is built when asked for and not kept as a
    // constant.
    QString gatewayAt() const { return "http://127.0.0.1:" + QString::number(_gateway.port()); }
    // Only the address varies; the notification URL stays the same and comes back as the
    // callback_url of a submitted order.
    void settings(const QString& address) {
        _s.request("PUT", "/api/pesapal/settings",
                   {{"address", address.toStdString()},
                    {"notificationUrl", "https://hooks.clinic.example/gateway"}});
    }
    // An invoice of one line at the price.
    Json billed(const char* first, double price) {
        // The invoice needs a visit and the visit needs a patient, so the three are made in this
        // order.
        const Json p = _s.request(
            "POST", "/api/patients",
            {{"firstName", first}, {"lastName", "Okello"}, {"sex", "F"}, {"phone", "0772000111"}});
        const Json v = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        // The reply to adding the line is used as the invoice itself: callers take its id,
        // invoiceNumber and patientId.
        return _s.request("POST", "/api/invoices/" + id(inv) + "/items",
                          {{"description", "Consultation"}, {"unitPrice", price}, {"quantity", 1}});
    }
    // Placed as the cashier, whose name the resulting payment must carry even when the periodic
    // check records it. It throws when the service refuses; tests that expect a refusal use
    // refusal() instead.
    Json order(const Json& inv, double amount) {
        return _s.request("POST", "/api/pesapal/submit-order",
                          {{"amount", amount},
                           {"currency", "UGX"},
                           {"countryCode", "UG"},
                           {"invoiceId", inv["id"]},
                           {"patientId", inv["patientId"]},
                           {"phone", "0772000111"},
                           {"email", ""},
                           {"firstName", "Sarah"},
                           {"lastName", "Okello"},
                           {"description", "Invoice " + inv["invoiceNumber"].get<std::string>()}},
                          _cashier);
    }
    // Reads the invoice anew, since the copy from billed() does not change. Reading is not
    // passive: it makes the service ask the gateway about open orders, so a payment can appear
    // through this very call.
    Json invoice(const Json& inv) { return _s.request("GET", "/api/invoices/" + id(inv)); }
    // Unlike invoice(), this is used to watch an order without opening the invoice.
    Json orders(const Json& inv) {
        return _s.request("GET", "/api/pesapal/orders?invoiceId=" + id(inv), nullptr, _cashier);
    }
    // Goes through invoice(), so each count also opens the invoice.
    std::size_t paymentsOf(const Json& inv) { return invoice(inv)["payments"].size(); }

private Q_SLOTS:
    void initTestCase() {
        // The periodic check runs every two seconds here, so that it is seen to work.
        qputenv("VELMORA_ONLINE_ORDER_CHECK_SECONDS", "2");
        // The interval is in the environment before the service starts, so it is there from the
        // first check on.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _cashier = _s.signIn("CASHIER");
        _accountant = _s.signIn("ACCOUNTANT");
        QVERIFY2(!_cashier.isEmpty() && !_accountant.isEmpty(), qPrintable(_s.error()));

        // The gateway's stand-in: a token for its one merchant, the notification's id, orders
        // with their payment page, and each order's status as the suite sets it.
        _gateway.on("POST", "/api/Auth/RequestToken", [](const StubRequest& r) {
            // Another key gets a 401 and no token, and each handler below refuses a request
            // without the token given here.
            if (r.json().value("consumer_key", "") != "ug-key")
                return StubReply::json({{"error", {{"message", "Invalid consumer credentials"}}}},
                                       401);
            return StubReply::json({{"token", "tok-ug"}});
        });
        _gateway.on("POST", "/api/URLSetup/RegisterIPN", [](const StubRequest& r) {
            if (r.header("authorization") != "Bearer tok-ug")
                return StubReply::json({{"error", {{"message", "Unauthorised"}}}}, 401);
            // The id handed out here must come back as notification_id in the submitted order.
            return StubReply::json({{"ipn_id", "ipn-ug-1"}, {"url", r.json()["url"]}});
        });
        _gateway.on("POST", "/api/Transactions/SubmitOrderRequest", [this](const StubRequest& r) {
            if (r.header("authorization") != "Bearer tok-ug")
                return StubReply::json({{"error", {{"message", "Unauthorised"}}}}, 401);
            // The first order of the suite is trk-1, the next trk-2, whichever invoice they belong
            // to.
            const std::string tracking = "trk-" + std::to_string(++_orders);
            // Code 0 is what the service lists as PENDING. The entry has to exist before the reply
            // goes out, or the first status request for the order would get the 404 below.
            _status[tracking] = 0;
            return StubReply::json(
                {{"order_tracking_id", tracking},
                 {"merchant_reference", r.json()["id"]},
                 {"redirect_url", "https://pay.example.test/iframe?OrderTrackingId=" + tracking},
                 {"status", "200"}});
        });
        _gateway.on("GET", "/api/Transactions/GetTransactionStatus", [this](const StubRequest& r) {
            if (r.header("authorization") != "Bearer tok-ug")
                return StubReply::json({{"error", {{"message", "Unauthorised"}}}}, 401);
            const std::string tracking =
                r.queryValue("orderTrackingId").value_or(QString()).toStdString();
            // Looked up with count() first, because operator[] would add an unknown id with code 0
            // and make it look like an open order.
            if (!_status.count(tracking))
                return StubReply::json({{"error", {{"message", "Unknown order"}}}}, 404);
            // Indexed by the status code, so tests may only put 0 to 3 into _status.
            static const char* words[] = {"INVALID", "COMPLETED", "FAILED", "REVERSED"};
            const int code = _status[tracking];
            // The confirmation code is filled for code 1 only: trk-1 completed gives CONF-trk-1,
            // which the payment must show as its reference.
            return StubReply::json(
                {{"status_code", code},
                 {"payment_status_description", words[code]},
                 {"confirmation_code", code == 1 ? "CONF-" + tracking : std::string()},
                 {"payment_method", "MTN Mobile Money"},
                 {"error", {{"error_type", nullptr}, {"code", nullptr}, {"message", nullptr}}},
                 {"status", "200"}});
        });
    }

    // Without the settings or the merchant nothing is sent; bad orders are refused.
    void notSetUpIsSaidAsIt() {
        // Shared by all the refusals below; none of them may leave an order on it.
        const Json inv = billed("Amina", 20000);
        QString message;
        QCOMPARE(refusal("POST", "/api/pesapal/submit-order",
                         {{"invoiceId", inv["id"]}, {"amount", 20000}}, _cashier, &message),
                 std::make_pair(409, QStringLiteral("NOT_CONFIGURED")));
        QVERIFY2(message.contains(QStringLiteral("not set up")), qPrintable(message));
        // The address alone is not enough: the code stays NOT_CONFIGURED, but the message now
        // names the country whose merchant is lacking.
        settings(gatewayAt());
        QCOMPARE(refusal("POST", "/api/pesapal/submit-order",
                         {{"invoiceId", inv["id"]}, {"amount", 20000}}, _cashier, &message),
                 std::make_pair(409, QStringLiteral("NOT_CONFIGURED")));
        QVERIFY2(message.startsWith(QStringLiteral("Uganda is not set up")), qPrintable(message));
        // Both refusals came from the service itself. This holds only while no earlier test has
        // used the gateway.
        QCOMPARE(_gateway.requests.size(), 0);
        // No body, no invoice, no amount, a zero amount, text for an amount, and a number for the
        // invoice id. The merchant is still lacking here, so a 400 instead of NOT_CONFIGURED also
        // shows that the body is checked first.
        for (const Json& bad :
             {Json(), Json{{"amount", 5}}, Json{{"invoiceId", inv["id"]}},
              Json{{"invoiceId", inv["id"]}, {"amount", 0}},
              Json{{"invoiceId", inv["id"]}, {"amount", "abc"}}, Json{{"invoiceId", 5}}})
            QCOMPARE(refusal("POST", "/api/pesapal/submit-order", bad, _cashier).first, 400);
        // A well-formed request for an invoice that does not exist is a 404, again ahead of the
        // missing merchant.
        QCOMPARE(refusal("POST", "/api/pesapal/submit-order",
                         {{"invoiceId", "nope"}, {"amount", 5}}, _cashier)
                     .first,
                 404);
        // The order list needs its invoiceId; without one it is refused and does not list every
        // order.
        QCOMPARE(refusal("GET", "/api/pesapal/orders", nullptr, _cashier).first, 400);

        // The merchant in; without the internet the gateway's name cannot be looked up.
        _s.request("PUT", "/api/pesapal/countries/UG/merchant",
                   {{"consumerKey", "ug-key"}, {"consumerSecret", "ug-secret"}});
        // The .invalid domain is reserved and never resolves, so the lookup fails on a machine
        // with a connection as well.
        settings(QStringLiteral("https://gateway.invalid"));
        QCOMPARE(refusal("POST", "/api/pesapal/submit-order",
                         {{"invoiceId", inv["id"]}, {"amount", 20000}}, _cashier, &message),
                 std::make_pair(503, QStringLiteral("NEEDS_INTERNET")));
        QVERIFY(message.contains(QStringLiteral("internet")));
        // Puts the stub's address back for the tests that follow.
        settings(gatewayAt());
        // The attempt that could not reach the gateway must leave no order behind.
        QCOMPARE(orders(inv)["total"], Json(0));
    }

    // Nothing is paid before the gateway says completed; then one payment, however often the
    // service asks.
    void aCompletedOrderIsOnePayment() {
        const Json inv = billed("Sarah", 150000);
        _s.request("POST", "/api/invoices/" + id(inv) + "/payments",
                   {{"amount", 50000}, {"method", "CASH"}}, _cashier);
        // 150,000 billed less 50,000 in cash leaves 100,000, so 100,001 is one too many and
        // 100,000, ordered next, is the most that fits.
        QCOMPARE(refusal("POST", "/api/pesapal/submit-order",
                         {{"invoiceId", inv["id"]}, {"amount", 100001}}, _cashier),
                 std::make_pair(409, QStringLiteral("OVERPAYMENT")));

        const Json placed = order(inv, 100000);
        QCOMPARE(placed["redirectUrl"], Json("https://pay.example.test/iframe?OrderTrackingId=" +
                                             placed["orderTrackingId"].get<std::string>()));
        // Taken straight after the order, since a status check sends the gateway a request of its
        // own.
        const Json sent = _gateway.last().json();
        QCOMPARE(_gateway.last().header("authorization"), QByteArray("Bearer tok-ug"));
        // Json compares numbers by value, so it does not matter whether the amount was sent as
        // 100000 or 100000.0.
        QCOMPARE(sent["amount"], Json(100000.0));
        QCOMPARE(sent["currency"], Json("UGX"));
        // The merchant's reference is the invoice number and a count of that invoice's orders. The
        // order refused for overpayment used up no number, so this is still -1.
        QCOMPARE(sent["id"], Json(inv["invoiceNumber"].get<std::string>() + "-1"));
        QCOMPARE(sent["description"], Json("Invoice " + inv["invoiceNumber"].get<std::string>()));
        QCOMPARE(sent["notification_id"], Json("ipn-ug-1")); // registered on the way
        QCOMPARE(sent["callback_url"], Json("https://hooks.clinic.example/gateway"));
        QCOMPARE(sent["billing_address"]["phone_number"], Json("0772000111"));
        QCOMPARE(sent["billing_address"]["first_name"], Json("Sarah"));
        QCOMPARE(sent["billing_address"]["country_code"], Json("UG"));

        const std::string tracking = placed["orderTrackingId"];
        // With no body the check is not limited to one invoice. The gateway still says 0, so the
        // order must stay open and the cash payment remain the only one.
        _s.request("POST", "/api/pesapal/check-payments", nullptr, _cashier);
        QCOMPARE(paymentsOf(inv), 1u);
        Json listed = orders(inv);
        QCOMPARE(listed["total"], Json(1));
        QCOMPARE(listed["data"][0]["status"], Json("PENDING"));
        QCOMPARE(listed["data"][0]["redirectUrl"], placed["redirectUrl"]);

        // From here on the periodic check, a request or opening the invoice may each be the first
        // to see the order completed.
        _status[tracking] = 1;
        // Opening the invoice asks the gateway first.
        QTRY_COMPARE_WITH_TIMEOUT(paymentsOf(inv), 2u, 15000);
        // Repeated on purpose: an order already turned into a payment must not give a second one.
        for (int i = 0; i < 3; ++i)
            _s.request("POST", "/api/pesapal/check-payments", {{"invoiceId", inv["id"]}}, _cashier);
        const Json paid = invoice(inv);
        QCOMPARE(paid["payments"].size(), 2u);
        // Index 0 is the cash payment taken before the order.
        const Json online = paid["payments"][1];
        QCOMPARE(online["method"], Json("ONLINE"));
        QCOMPARE(online["reference"], Json("CONF-" + tracking));
        QCOMPARE(online["amount"], Json(100000.0));
        // rfind with position 0 tests for a prefix: only a match at the very start returns 0.
        QVERIFY(online["receiptNo"].get<std::string>().rfind("RCT-", 0) == 0);
        QCOMPARE(online["receivedBy"], Json("Cashier Tester"));
        // 150,000 less 50,000 in cash and 100,000 online.
        QCOMPARE(paid["balance"], Json(0.0));
        QCOMPARE(paid["status"], Json("PAID"));
        listed = orders(inv);
        QCOMPARE(listed["data"][0]["status"], Json("COMPLETED"));
        // The order points to its payment by both receipt number and id, so the list alone leads
        // to the receipt.
        QCOMPARE(listed["data"][0]["receiptNo"], online["receiptNo"]);
        QCOMPARE(listed["data"][0]["paymentId"], online["id"]);
        // Its audit entry, written by the periodic check or by a request, names the cashier.
        const Json audit = _s.request("GET", "/api/audit-logs?entity=payment&search=" +
                                                 QString::fromStdString(online["id"]));
        // One entry for the payment, however many checks ran since.
        QCOMPARE(audit["total"], Json(1));
        QCOMPARE(audit["rows"][0]["actorName"], Json("Cashier Tester"));
        // A paid invoice takes no further order.
        QCOMPARE(refusal("POST", "/api/pesapal/submit-order",
                         {{"invoiceId", inv["id"]}, {"amount", 1}}, _cashier),
                 std::make_pair(409, QStringLiteral("INVOICE_CLOSED")));
    }

    // A failed or reversed order records nothing and says so on the invoice's order list.
    void failedAndReversedOrdersPayNothing() {
        const Json inv = billed("Grace", 30000);
        // 10,000 and 20,000 together make the 30,000 billed, so neither order is refused as an
        // overpayment.
        const std::string first = order(inv, 10000)["orderTrackingId"];
        const std::string second = order(inv, 20000)["orderTrackingId"];
        QCOMPARE(_gateway.last().json()["id"],
                 Json(inv["invoiceNumber"].get<std::string>() + "-2"));
        // 2 stands for FAILED and 3 for REVERSED, as in the stub's list of words.
        _status[first] = 2;
        _status[second] = 3;
        // Asked by the accountant, so the check is not the cashier's alone.
        _s.request("POST", "/api/pesapal/check-payments", nullptr, _accountant);
        QCOMPARE(paymentsOf(inv), 0u);
        const Json listed = orders(inv);
        QCOMPARE(listed["total"], Json(2));
        // Keyed by tracking id, so the test does not depend on the order in which the list is
        // sent.
        std::map<std::string, std::string> seen;
        for (const Json& o : listed["data"])
            seen[o["orderTrackingId"]] = o["status"];
        QCOMPARE(seen[first], std::string("FAILED"));
        QCOMPARE(seen[second], std::string("REVERSED"));
        // The full 30,000 is still owed; neither order took anything off it.
        QCOMPARE(invoice(inv)["balance"], Json(30000.0));
        // A voided invoice takes none.
        _s.request("POST", "/api/invoices/" + id(inv) + "/void", {{"reason", "Entered twice"}});
        QCOMPARE(refusal("POST", "/api/pesapal/submit-order",
                         {{"invoiceId", inv["id"]}, {"amount", 100}}, _cashier)
                     .first,
                 409);
    }

    // Paid at the desk while the order waited: the gateway's payment is not taken twice, and
    // the order says what to do with it.
    void anOrderPaidAfterTheDeskIsNotTakenTwice() {
        const Json inv = billed("Joy", 5000);
        const std::string tracking = order(inv, 5000)["orderTrackingId"];
        // The cash clears the whole balance while the order is still open at the gateway, so there
        // is nothing left for the 5,000 that arrives online.
        _s.request("POST", "/api/invoices/" + id(inv) + "/payments",
                   {{"amount", 5000}, {"method", "CASH"}}, _cashier);
        // Set after the cash payment; the other way round a periodic check could record the online
        // payment first.
        _status[tracking] = 1;
        _s.request("POST", "/api/pesapal/check-payments", {{"invoiceId", inv["id"]}}, _cashier);
        // The order is closed as COMPLETED because the gateway did take the money, even though the
        // invoice gets no payment from it.
        QTRY_COMPARE_WITH_TIMEOUT(orders(inv)["data"][0]["status"], Json("COMPLETED"), 15000);
        const Json o = orders(inv)["data"][0];
        // No payment to point to: the reason stands in notRecorded instead, and tells the staff to
        // refund.
        QVERIFY(!o.contains("paymentId"));
        QVERIFY2(QString::fromStdString(o["notRecorded"]).endsWith("refund it at the gateway."),
                 o.dump().c_str());
        QCOMPARE(paymentsOf(inv), 1u);
        // The one payment left is the cash, not an online one put in its place.
        QCOMPARE(invoice(inv)["payments"][0]["method"], Json("CASH"));
    }

    // Nobody asks: the periodic check settles the order all the same.
    void theCheckRunsWhileAnOrderIsOpen() {
        const Json inv = billed("Ruth", 8000);
        const std::string tracking = order(inv, 8000)["orderTrackingId"];
        _status[tracking] = 1;
        // Watches the order list and not the invoice, since opening the invoice would itself ask
        // the gateway. Twenty seconds leave room for several rounds of the two-second check.
        QTRY_COMPARE_WITH_TIMEOUT(orders(inv)["data"][0]["status"], Json("COMPLETED"), 20000);
        // Counted only once the order is settled, because this call opens the invoice.
        QCOMPARE(paymentsOf(inv), 1u);
    }
};

// The console form of the main function: it gives the test a QCoreApplication and needs no
// display.
QTEST_GUILESS_MAIN(TestOnlineOrders)
#include "test_online_orders.moc"
