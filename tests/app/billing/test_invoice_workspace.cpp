// Corrections, approvals, refunds and the online payment in the invoice workspace against the
// real service (and a stand-in of the payment gateway).
#include "api/desktop_api.h"
#include "billing_session.h"
#include "http_stub.h"
#include "screens/billing/invoice_workspace.h"
#include "service_session.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

// The session and the cashier's token come from BillingSession, and QObject has to stand first
// among the bases because moc requires it. Each slot makes its own invoices through the service,
// then drives a workspace dialog on them and checks both the screen and the stored invoice. The
// service is shared, so what one slot configures is still there for the next.
class TestInvoiceWorkspace : public QObject, public BillingSession {
    Q_OBJECT

private Q_SLOTS:
    // One cashier sign-in serves several slots. An empty token means that the sign-in failed, and
    // stopping here keeps the later slots from failing for that reason.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _cashier = _s.signIn("CASHIER");
        QVERIFY2(!_cashier.isEmpty(), qPrintable(_s.error()));
    }

    void aCashierAboveTheLimitAsksForApproval() {
        KitSandbox sandbox;
        // The invoice is above the cashier's limit, so the payment form shows its warning as soon
        // as it opens, before an amount is typed.
        const Json big = invoiceFor("Carol", 2500000);
        auto api = _s.api(_cashier);
        InvoiceWorkspaceDialog ws(*api, sid(big), QStringLiteral("CASHIER"));
        ws.show();
        TRY_CLICK(&ws, "collectPayment");
        QDialog* pay = nullptr;
        QTRY_VERIFY((pay = visibleDialog("kitDialog")));
        QVERIFY(pay->findChild<QLabel*>("cashierWarning"));
        QVERIFY(!buttonNamed(&ws, "printReceipt")); // nothing paid yet
        // The two amounts pin the edge of the limit: 2,000,000 is still allowed and clears the
        // warning, while 2,000,001 brings it back.
        typeInto(pay, "payAmount", "2000000");
        QTRY_VERIFY(!pay->findChild<QLabel*>("cashierWarning"));
        typeInto(pay, "payAmount", "2000001");
        QTRY_VERIFY(pay->findChild<QLabel*>("cashierWarning"));
        clickOn(buttonNamed(pay, "dialogOk"));
        QTRY_VERIFY(toasted("Approval requested. An Accountant will review your request."));
        QVERIFY(!toasted("Payment collected"));
        const Json stored = _s.request("GET", "/api/invoices/" + sid(big));
        // The request for approval must leave the invoice unpaid, so no payment may be stored with
        // it.
        QCOMPARE(stored["payments"].size(), 0u);
    }

    // An amount with thousands separators is read as a number; one that cannot be read keeps
    // the button pressable and is refused with a sentence beside the field.
    void collectPaymentReadsGroupedAmounts() {
        KitSandbox sandbox;
        const Json inv = invoiceFor("Grace", 80000);
        auto api = _s.api(_cashier);
        InvoiceWorkspaceDialog ws(*api, sid(inv), QStringLiteral("CASHIER"));
        ws.show();
        TRY_CLICK(&ws, "collectPayment");
        QDialog* pay = nullptr;
        QTRY_VERIFY((pay = visibleDialog("kitDialog")));
        // The second character is the letter o, not a zero, so the text looks like an amount but
        // cannot be read as one.
        typeInto(pay, "payAmount", "5o,000");
        QTRY_VERIFY(buttonNamed(pay, "dialogOk")->isEnabled());
        clickOn(buttonNamed(pay, "dialogOk"));
        QLabel* note = nullptr;
        // The label is looked up again at each poll, and its visibility is tested only once it has
        // been found.
        QTRY_VERIFY((note = pay->findChild<QLabel*>("dialogFieldError")) && note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("The amount must be a number, with commas only "
                                              "between groups of three (50,000) and at most one "
                                              "decimal point."));
        auto* field = pay->findChild<QWidget*>("payAmount");
        // The refusal also puts the focus back in the field, so the cashier can correct the amount
        // at once.
        QTRY_VERIFY(field->hasFocus());
        // The note sits just under the field.
        const QPoint under = note->mapTo(pay, QPoint(0, 0));
        // Both points are mapped into the dialog's coordinates, since the two widgets may have
        // different parents. With the field's lower edge at 130, the note may start anywhere from
        // 115 to 145.
        const QPoint at = field->mapTo(pay, QPoint(0, field->height()));
        QVERIFY2(qAbs(under.y() - at.y()) < 16, qPrintable(QString::number(under.y() - at.y())));
        QCOMPARE(_s.request("GET", "/api/invoices/" + sid(inv))["payments"].size(), 0u);

        // The same dialog is still open after the refusal, so only the amount is typed again.
        typeInto(pay, "payAmount", "50,000");
        clickOn(buttonNamed(pay, "dialogOk"));
        QTRY_VERIFY(toasted("Payment collected"));
        const Json stored = _s.request("GET", "/api/invoices/" + sid(inv));
        QCOMPARE(stored["payments"].size(), 1u);
        // Read as a double, so the check holds whether the service writes the amount as a whole
        // number or with a fraction.
        QCOMPARE(stored["payments"][0]["amount"].get<double>(), 50000.0);
    }

    // Reducing a line: a bad new quantity is refused, a wrong password shows the service's
    // sentence, Cancel after verifying drops the correction, and Continue carries it out.
    void reducingALineWithASupervisor() {
        KitSandbox sandbox;
        const QString supEmail = QStringLiteral("sup.desk@clinic.test");
        const QString supToken = _s.signIn("SITE_ADMIN", supEmail);
        // The user id is read from the token itself: its middle part, between the dots, is JSON in
        // URL-safe base64 without padding.
        const Json claims = Json::parse(
            QByteArray::fromBase64(supToken.section('.', 1, 1).toUtf8(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString());
        // The id is taken from "userId" and, where that claim is absent, from "sub".
        const QString supId =
            QString::fromStdString(claims.value("userId", claims.value("sub", "")));
        // The supervisor flag is set on the user separately from the SITE_ADMIN role given at
        // sign-in.
        _s.request("PATCH", "/api/admin/users/" + supId + "/supervisor", {{"isSupervisor", true}});
        Json inv = invoiceFor("Eva", 1000);
        // The gloves become the second line, index 1 in the buttons and in the stored items. Three
        // at 200 on top of the first 1,000 give the total of 1,600 expected below.
        inv = _s.request("POST", "/api/invoices/" + sid(inv) + "/items",
                         {{"description", "Gloves"}, {"unitPrice", 200}, {"quantity", 3}});
        auto api = _s.api(_cashier);
        InvoiceWorkspaceDialog ws(*api, sid(inv), QStringLiteral("CASHIER"));
        ws.show();
        QTRY_COMPARE(labelText(&ws, "cardTotal"), QStringLiteral("UGX 1,600"));

        // Fills in the form that reduces a line and presses its button. The Qt Test macros leave
        // the enclosing function with a bare return, which does not compile in a lambda returning
        // a pointer, so they run inside inner lambdas returning void. A failure there leaves only
        // the inner lambda, hence the null check before the dialog is used.
        auto confirmReduce = [&](const QString& newQty) -> QDialog* {
            QDialog* d = nullptr;
            [&] { QTRY_VERIFY((d = visibleDialog("kitDialog"))); }();
            if (!d)
                return nullptr;
            [&] {
                QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
                d->findChild<QCheckBox*>("reduceQuantity")->setChecked(true);
                QTRY_VERIFY(d->findChild<QLineEdit*>("newQuantity"));
                // The field is filled in with one less than the present quantity, 2 for a line of
                // 3. On the second use this also shows that the cancelled correction left the
                // quantity alone.
                QTRY_COMPARE(d->findChild<QLineEdit*>("newQuantity")->text(), QStringLiteral("2"));
                typeInto(d, "newQuantity", newQty);
                typeInto(d, "voidItemReason", "Two returned");
                QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
                clickOn(buttonNamed(d, "dialogOk"));
            }();
            return d;
        };
        TRY_CLICK(&ws, "voidItem1");
        // A word is enough to enable the button; the quantity is checked only when the form is
        // submitted.
        confirmReduce(QStringLiteral("one"));
        QTRY_VERIFY(toasted("The new quantity must be a whole number of 1 or more."));
        // The form comes back with what was typed.
        QDialog* again = nullptr;
        QTRY_VERIFY((again = visibleDialog("kitDialog")));
        QTRY_COMPARE(again->findChild<QLineEdit*>("newQuantity")->text(), QStringLiteral("one"));
        // The reason is not typed again, so it too must have survived the refusal for the form to
        // be accepted.
        typeInto(again, "newQuantity", "1");
        clickOn(buttonNamed(again, "dialogOk"));

        QDialog* sup = nullptr;
        // The supervisor step has the same dialog name as the form before it, so the verify button
        // is what tells the two apart.
        QTRY_VERIFY((sup = visibleDialog("kitDialog")) &&
                    sup->findChild<QWidget*>("verifySupervisor"));
        typeInto(sup, "supervisorEmail", supEmail);
        QVERIFY(typePassword(sup, "wrong"));
        TRY_CLICK(sup, "verifySupervisor");
        QTRY_COMPARE(labelText(sup, "supervisorError"),
                     QStringLiteral("The supervisor's e-mail or password is not correct."));
        // A failed check must leave the way forward closed; the same dialog then takes another
        // password.
        QVERIFY(!buttonNamed(sup, "dialogOk")->isEnabled());
        QVERIFY(typePassword(sup, "Staff-Passw0rd!9"));
        TRY_CLICK(sup, "verifySupervisor");
        QTRY_COMPARE(labelText(sup, "supervisorVerified"),
                     QStringLiteral("Verified: Site_admin Tester"));
        // Cancel after verifying drops the correction.
        clickOn(buttonNamed(sup, "dialogCancel"));
        QTRY_VERIFY(!visibleDialog("kitDialog"));
        // Verifying alone changes nothing in the invoice: the gloves still number 3.
        QCOMPARE(_s.request("GET", "/api/invoices/" + sid(inv))["items"][1]["quantity"], Json(3));

        TRY_CLICK(&ws, "voidItem1");
        confirmReduce(QStringLiteral("1"));
        QTRY_VERIFY((sup = visibleDialog("kitDialog")) &&
                    sup->findChild<QWidget*>("verifySupervisor"));
        typeInto(sup, "supervisorEmail", supEmail);
        QVERIFY(typePassword(sup, "Staff-Passw0rd!9"));
        TRY_CLICK(sup, "verifySupervisor");
        QTRY_VERIFY(sup->findChild<QLabel*>("supervisorVerified"));
        clickOn(buttonNamed(sup, "dialogOk"));
        QTRY_VERIFY(toasted("Item updated"));
        // One pair of gloves at 200 is left beside the first line of 1,000.
        QTRY_COMPARE(labelText(&ws, "cardTotal"), QStringLiteral("UGX 1,200"));
    }
    // An accountant refunds the net paid to the wallet; a deposit adds to it; the online order
    // says it needs the internet.
    void anAccountantRefundsAndTakesADeposit() {
        // The last step needs a service without online payment settings. The next slot writes such
        // settings to the shared service, so this slot has to run before it.
        KitSandbox sandbox;
        const QString sup = supervisor(QStringLiteral("sup.refund@clinic.test"));
        const QString accountant = _s.signIn("ACCOUNTANT");
        const Json inv = invoiceFor("Fiona", 4000);
        // Paid through the service, so the workspace opens on an invoice that already has 4,000 to
        // give back.
        _s.request("POST", "/api/invoices/" + sid(inv) + "/payments",
                   {{"amount", 4000}, {"method", "CASH"}});
        auto api = _s.api(accountant);
        InvoiceWorkspaceDialog ws(*api, sid(inv), QStringLiteral("ACCOUNTANT"));
        ws.show();
        TRY_CLICK(&ws, "refund");
        QDialog* form = nullptr;
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        // The amount is a label and not an input: the form offers the whole net paid, here 4,000.
        QCOMPARE(labelText(form, "refundAmount"), QStringLiteral("UGX 4,000"));
        QVERIFY(!buttonNamed(form, "dialogOk")->isEnabled());
        typeInto(form, "refundReason", "Service not given");
        QVERIFY(choose(form, "refundMethod", "WALLET"));
        form->findChild<QCheckBox*>("refundToWallet")->setChecked(true);
        TRY_CLICK(form, "dialogOk");
        // The refund goes through only after the supervisor's step, which uses the account made at
        // the top of this slot.
        approve(sup);
        QTRY_VERIFY(toasted("Refund processed"));
        QTRY_COMPARE(labelText(&ws, "cardPaid"), QStringLiteral("UGX 0"));
        // With the net paid back at 0 there is nothing left to refund, so the button is gone.
        QVERIFY(!buttonNamed(&ws, "refund"));
        // WALLET and the flag together credit the wallet once.
        QTRY_COMPARE(labelText(&ws, "cardWallet"), QStringLiteral("UGX 4,000"));
        QTRY_COMPARE(labelText(&ws, "walletTx0"), QStringLiteral("+UGX 4,000"));

        TRY_CLICK(&ws, "walletDeposit");
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        typeInto(form, "depositAmount", "1500");
        clickOn(buttonNamed(form, "dialogOk"));
        QTRY_VERIFY(toasted("Deposit successful"));
        // The deposit is added to the refunded money: 4,000 and 1,500 make 5,500.
        QTRY_COMPARE(labelText(&ws, "cardWallet"), QStringLiteral("UGX 5,500"));

        // Not set up: the page says so, with who sets it up; no browser opens.
        TRY_CLICK(&ws, "payOnline");
        QTRY_VERIFY(toasted("Error: Uganda is not set up for online payment: an administrator "
                            "enters its merchant credentials in the payment gateway settings."));
        QVERIFY(sandbox.opener->opened.isEmpty());
    }

    // The order opens the gateway's payment page; the invoice lists it, waiting, and shows the
    // payment once the gateway says it is paid.
    void anOnlineOrderOpensItsPageAndShowsItsOutcome() {
        KitSandbox sandbox;
        HttpStub gateway;
        // The status handler captures this variable by reference, so changing it later changes
        // what the gateway answers without registering a new reply.
        int status = 0;
        gateway.on("POST", "/api/Auth/RequestToken", [](const StubRequest&) {
            return StubReply::json({{"token", "tok"}});
        });
        gateway.on("POST", "/api/URLSetup/RegisterIPN", [](const StubRequest&) {
            return StubReply::json({{"ipn_id", "ipn-1"}});
        });
        gateway.on("POST", "/api/Transactions/SubmitOrderRequest", [](const StubRequest&) {
            return StubReply::json({{"order_tracking_id", "trk-9"},
                                    {"redirect_url", "https://pay.example.test/pay?o=trk-9"}});
        });
        gateway.on("GET", "/api/Transactions/GetTransactionStatus", [&](const StubRequest&) {
            return StubReply::json({{"status_code", status}, {"confirmation_code", "CONF-9"}});
        });
        // The service is pointed at the stub on this machine, whose port is known only at run
        // time.
        _s.request("PUT", "/api/pesapal/settings",
                   {{"address", "http://127.0.0.1:" + std::to_string(gateway.port())},
                    {"notificationUrl", "https://hooks.clinic.example/gateway"}});
        _s.request("PUT", "/api/pesapal/countries/UG/merchant",
                   {{"consumerKey", "k"}, {"consumerSecret", "s"}});
        const Json inv = invoiceFor("Sarah", 150000);
        auto api = _s.api(_cashier);
        InvoiceWorkspaceDialog ws(*api, sid(inv), QStringLiteral("CASHIER"));
        ws.show();
        TRY_CLICK(&ws, "payOnline");
        QTRY_VERIFY(toasted("Pesapal payment page opened in your browser"));
        // The whole list is compared, so the page must have been opened exactly once and at the
        // address given in the gateway's reply.
        QCOMPARE(sandbox.opener->opened, QStringList{"https://pay.example.test/pay?o=trk-9"});
        QTRY_COMPARE(labelText(&ws, "order0"),
                     QStringLiteral("UGX 150,000 · Waiting for the patient to pay"));
        // An open order is not yet money received, so the paid amount stays at 0 until the gateway
        // reports the payment.
        QCOMPARE(labelText(&ws, "cardPaid"), QStringLiteral("UGX 0"));
        // The page can be opened again while the order waits.
        TRY_CLICK(&ws, "openOrder0");
        // The list keeps repeated addresses, so opening the same page again makes it two entries
        // long.
        QCOMPARE(sandbox.opener->opened.size(), 2);

        // The new status has to be in place before the check is pressed, because that check is
        // what makes the service ask the gateway again.
        status = 1;
        TRY_CLICK(&ws, "checkOrders");
        // The receipt number differs from run to run, so the comparison stops after its prefix.
        QTRY_VERIFY(labelText(&ws, "order0")
                        .startsWith(QStringLiteral("UGX 150,000 · Paid · "
                                                   "receipt RCT-")));
        QTRY_COMPARE(labelText(&ws, "payment0"), QStringLiteral("UGX 150,000 via Online payment"));
        // A paid order can no longer be opened, which keeps the patient from being sent to pay it
        // again.
        QVERIFY(!buttonNamed(&ws, "openOrder0"));
        // The order leads to a single stored payment for the invoice.
        QCOMPARE(_s.request("GET", "/api/invoices/" + sid(inv))["payments"].size(), 1u);
    }
};

QTEST_MAIN(TestInvoiceWorkspace)
#include "test_invoice_workspace.moc"
