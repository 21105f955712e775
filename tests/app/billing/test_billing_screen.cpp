// A cashier's day on the billing screen and in the invoice workspace against the real service.
#include "api/desktop_api.h"
#include "billing_session.h"
#include "platform/printing.h"
#include "screens/billing/billing_screen.h"
#include "screens/billing/invoice_workspace.h"
#include "service_session.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

// The tests share one running service, and invoices made by one stay for the next. The exact chip
// counts in aCashiersSession hold only because it is declared, and so run, first. Later tests find
// their own invoice by its number.
class TestBillingScreen : public QObject, public BillingSession {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _cashier = _s.signIn("CASHIER");
        QVERIFY2(!_cashier.isEmpty(), qPrintable(_s.error()));
    }

    void aCashiersSession() {
        KitSandbox sandbox;
        // Both invoices exist before the screen loads: Alice's is paid in full and Betty's stays
        // open, which gives the counts of one paid and one issued below.
        const Json paid = invoiceFor("Alice", 10000);
        _s.request("POST", "/api/invoices/" + sid(paid) + "/payments",
                   {{"amount", 10000}, {"method", "CASH"}});
        const Json open = invoiceFor("Betty", 30000);
        const QString openNo = QString::fromStdString(open["invoiceNumber"]);

        auto api = _s.api(_cashier);
        BillingScreen screen(*api, QStringLiteral("CASHIER"));
        screen.resize(1100, 800);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        QVERIFY(card(screen, openNo));
        QTRY_COMPARE(buttonNamed(&screen, "chip_PAID")->text(), QStringLiteral("Paid (1)"));
        QTRY_COMPARE(buttonNamed(&screen, "chip_ISSUED")->text(), QStringLiteral("Issued (1)"));

        // Client-side search; nothing found says what was searched.
        typeInto(&screen, "billingSearch", "Nobody");
        QTRY_COMPARE(labelText(&screen, "billingEmpty"),
                     QStringLiteral("No invoices match \"Nobody\""));
        QCOMPARE(labelText(&screen, "resultCount"), QStringLiteral("— 0 results"));
        // The search also matches amounts: 30000 is the total of Betty's invoice, and Alice's
        // 10000 must drop out.
        typeInto(&screen, "billingSearch", "30000");
        QTRY_VERIFY(card(screen, openNo));
        QVERIFY(!card(screen, QString::fromStdString(paid["invoiceNumber"])));
        TRY_CLICK(&screen, "clearFilters");
        QTRY_VERIFY(card(screen, QString::fromStdString(paid["invoiceNumber"])));

        // The workspace of the open invoice.
        QTest::mouseClick(card(screen, openNo), Qt::LeftButton, {}, QPoint(3, 3));
        QDialog* ws = nullptr;
        QTRY_VERIFY((ws = visibleDialog("invoiceWorkspace")));
        QTRY_COMPARE(labelText(ws, "cardTotal"), QStringLiteral("UGX 30,000"));
        QCOMPARE(labelText(ws, "cardBalance"), QStringLiteral("UGX 30,000"));
        QVERIFY(!ws->findChild<QWidget*>("itemState0")); // nothing paid: no status column

        // A quantity that is no whole number is refused in the dialog, which keeps the form.
        TRY_CLICK(ws, "addItem");
        QDialog* add = nullptr;
        QTRY_VERIFY((add = visibleDialog("kitDialog")));
        typeInto(add, "itemDescription", "Dressing");
        typeInto(add, "itemQuantity", "2.5");
        typeInto(add, "itemPrice", "2500");
        clickOn(buttonNamed(add, "dialogOk"));
        QTRY_COMPARE(labelText(add, "dialogError"),
                     QStringLiteral("Error: The quantity must be a whole number of 1 or more."));
        // The refused form still holds the description and the price, so only the quantity is
        // typed again. 2 x 2,500 = 5,000, which takes the total from 30,000 to 35,000.
        typeInto(add, "itemQuantity", "2");
        clickOn(buttonNamed(add, "dialogOk"));
        QTRY_COMPARE(labelText(ws, "cardTotal"), QStringLiteral("UGX 35,000"));
        QVERIFY(toasted("Item added"));

        // A part payment in cash, then the rest in dollars at the default rate.
        TRY_CLICK(ws, "collectPayment");
        QDialog* pay = nullptr;
        QTRY_VERIFY((pay = visibleDialog("kitDialog")));
        // The amount starts out as the whole balance due.
        QCOMPARE(pay->findChild<QLineEdit*>("payAmount")->text(), QStringLiteral("35000"));
        // Two payable lines: ticking one pays just that line.
        QCheckBox* dressing = pay->findChild<QCheckBox*>("payItem1");
        // The tick boxes are numbered in item order from 0, so the dressing added second is 1. The
        // pointer is checked first because findChild gives null for an unknown name.
        QVERIFY(dressing);
        dressing->setChecked(true);
        QTRY_COMPARE(pay->findChild<QLineEdit*>("payAmount")->text(), QStringLiteral("5000"));
        clickOn(buttonNamed(pay, "dialogOk"));
        QTRY_COMPARE(labelText(ws, "cardPaid"), QStringLiteral("UGX 5,000"));
        QTRY_VERIFY(ws->findChild<QLabel*>("itemState0"));
        // The tick only set the amount. The 5,000 shows against the first line, leaving it part
        // paid at 5,000 of 30,000, while the ticked dressing line is still due in full.
        QCOMPARE(labelText(ws, "itemState0"), QStringLiteral("~ PART PAID 5,000 of 30,000"));
        QCOMPARE(labelText(ws, "itemState1"), QStringLiteral("BALANCE DUE"));
        QVERIFY(showsText(ws, QStringLiteral("UGX 5,000 via Cash")));

        TRY_CLICK(ws, "collectPayment");
        QTRY_VERIFY((pay = visibleDialog("kitDialog")));
        QVERIFY(choose(pay, "payMethod", "USD_CASH"));
        QLineEdit* usd = nullptr;
        // The dollar fields appear only once the method is chosen, so they have to be waited for.
        QTRY_VERIFY((usd = pay->findChild<QLineEdit*>("payUsd")));
        QTRY_COMPARE(pay->findChild<QLineEdit*>("payRate")->text(), QStringLiteral("3700"));
        QTRY_VERIFY(pay->findChild<QLabel*>("defaultRateNote"));
        typeInto(pay, "payUsd", "5");
        // 5 dollars x 3,700 = 18,500. The amount in shillings follows from the dollars and the
        // rate and is not typed.
        QTRY_COMPARE(pay->findChild<QLineEdit*>("payAmount")->text(), QStringLiteral("18500"));
        QCOMPARE(labelText(pay, "usdLine"), QStringLiteral("= UGX 18,500 will be recorded"));
        clickOn(buttonNamed(pay, "dialogOk"));
        // 5,000 in cash and 18,500 from the dollars make 23,500.
        QTRY_COMPARE(labelText(ws, "cardPaid"), QStringLiteral("UGX 23,500"));
        const Json stored = _s.request("GET", "/api/invoices/" + sid(open));
        // Payments are read in the order they were made, so 1 is the dollar payment. The reference
        // keeps the dollars and the rate, from which the shilling amount can be worked out again.
        QCOMPARE(stored["payments"][1]["method"], Json("USD_CASH"));
        QCOMPARE(stored["payments"][1]["reference"], Json("USD 5.00 @ 3700 UGX/USD"));

        TRY_CLICK(ws, "collectPayment");
        QTRY_VERIFY((pay = visibleDialog("kitDialog")));
        // What is left is 35,000 - 23,500 = 11,500, and accepting it unchanged settles the
        // invoice.
        QCOMPARE(pay->findChild<QLineEdit*>("payAmount")->text(), QStringLiteral("11500"));
        clickOn(buttonNamed(pay, "dialogOk"));
        QTRY_VERIFY(ws->findChild<QLabel*>("fullyPaid"));
        QTRY_VERIFY(ws->findChild<QLabel*>("paidNotice"));
        QVERIFY(!buttonNamed(ws, "collectPayment")->isEnabled());
        // Full payment stops further collection, but adding an item is still offered.
        QVERIFY(!buttonNamed(ws, "addItem")->isHidden());

        // Printing goes through the print dialog of the printing layer; nothing is opened.
        auto capture = std::make_unique<CapturingPrinting>();
        // Kept so that the pages can be read after ownership has moved to the printing layer.
        CapturingPrinting* printed = capture.get();
        Printing::setInstance(std::move(capture));
        TRY_CLICK(ws, "printInvoice");
        TRY_CLICK(ws, "printReceipt");
        // Compared without waiting: the pages are handed over during the clicks, and only the
        // toasts may come later.
        QCOMPARE(printed->printed.size(), 2);
        QVERIFY(sandbox.opener->opened.isEmpty());
        QTRY_VERIFY(toasted("Invoice sent to the printer"));
        QTRY_VERIFY(toasted("Receipt sent to the printer"));
        const QString html = printed->printed[0];
        QVERIFY(html.contains(openNo) && html.contains("Dressing") && html.contains("Betty"));
        QVERIFY(printed->printed[1].contains("Cash Receipt"));
        // Takes the capturing object out of use. The pointer to it must not be read after this
        // line, so the checks on the pages come first.
        Printing::setInstance(nullptr);

        // Closing the workspace reloads the list.
        clickOn(buttonNamed(ws, "workspaceClose"));
        // Betty's invoice has joined Alice's. The count changes only if the list is fetched again,
        // since the payments were made in the workspace.
        QTRY_COMPARE(buttonNamed(&screen, "chip_PAID")->text(), QStringLiteral("Paid (2)"));
    }

    void voidingFromTheListNeedsAReason() {
        KitSandbox sandbox;
        const Json inv = invoiceFor("Dora", 7000);
        const QString number = QString::fromStdString(inv["invoiceNumber"]);
        auto api = _s.api(_cashier);
        BillingScreen screen(*api, QStringLiteral("CASHIER"));
        screen.resize(1100, 800);
        screen.show();
        QTRY_VERIFY(card(screen, number));
        clickOn(buttonNamed(card(screen, number), "voidInvoice"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog("kitDialog")));
        // Pressed with the reason left empty. The dialog has to stay open with its error, because
        // the same dialog is used again for the second try.
        clickOn(buttonNamed(dialog, "dialogOk"));
        QTRY_COMPARE(labelText(dialog, "dialogError"),
                     QStringLiteral("Error: Give a reason to void an invoice."));
        typeInto(dialog, "voidReason", "Raised twice");
        clickOn(buttonNamed(dialog, "dialogOk"));
        QTRY_VERIFY(toasted("Invoice voided"));
        // The card is looked up afresh on each try, since the reload may replace the widgets and
        // an older pointer could be left dangling. Testing it first also covers the moment when
        // there is no card.
        QTRY_VERIFY(card(screen, number) &&
                    labelText(card(screen, number), "statusBadge") == QStringLiteral("Void"));
        // A void invoice no longer offers the button, so it cannot be voided twice from the list.
        QVERIFY(!buttonNamed(card(screen, number), "voidInvoice"));
        QCOMPARE(_s.request("GET", "/api/invoices/" + sid(inv))["voidReason"],
                 Json("Raised twice"));
    }
    // A family account pays from the list ("Pay") and from the workspace (Group Account).
    void groupAccountsPayBothWays() {
        KitSandbox sandbox;
        const Json inv = invoiceFor("Gloria", 9000);
        // The credit limit lets the account go down to -1,000. With the deposit of 5,000 made
        // below, 5,000 + 1,000 = 6,000 is available, as the dialog shows.
        const Json acc = _s.request("POST", "/api/group-accounts",
                                    {{"name", "Kato Family"},
                                     {"type", "FAMILY"},
                                     {"ownerName", "Kato"},
                                     {"creditLimit", 1000}});
        // The membership ties the account to the invoice's patient. The pay button on the card and
        // the lookup by patient at the end both depend on it.
        _s.request("POST", "/api/group-accounts/" + sid(acc) + "/members",
                   {{"patientId", inv["patientId"]}});
        _s.request("POST", "/api/group-accounts/" + sid(acc) + "/deposit", {{"amount", 5000}});
        const QString number = QString::fromStdString(inv["invoiceNumber"]);
        auto api = _s.api(_cashier);
        BillingScreen screen(*api, QStringLiteral("CASHIER"));
        screen.resize(1100, 800);
        screen.show();
        QTRY_VERIFY(card(screen, number) && buttonNamed(card(screen, number), "payFromAccount"));
        clickOn(buttonNamed(card(screen, number), "payFromAccount"));
        QDialog* pay = nullptr;
        QTRY_VERIFY((pay = visibleDialog("kitDialog")));
        QVERIFY(showsText(pay, QStringLiteral("FAMILY · Available: UGX 6,000")));
        // Over the balance: refused in the dialog, which keeps the amount.
        typeInto(pay, "payAmount0", "9500");
        // 9,500 is above both the 9,000 due and the 6,000 available. The error that is expected is
        // the one about the balance due.
        QTRY_VERIFY(pay->findChild<QLabel*>("payOver"));
        clickOn(buttonNamed(pay, "dialogOk"));
        QTRY_COMPARE(labelText(pay, "dialogError"),
                     QStringLiteral("Error: Total exceeds balance due"));
        // After this payment the invoice has 9,000 - 4,000 = 5,000 left to pay and the account
        // holds 5,000 - 4,000 = 1,000.
        typeInto(pay, "payAmount0", "4000");
        clickOn(buttonNamed(pay, "dialogOk"));
        QTRY_VERIFY(toasted("Payment posted"));
        QTRY_COMPARE(labelText(card(screen, number), "statusBadge"), QStringLiteral("Part paid"));

        InvoiceWorkspaceDialog ws(*api, sid(inv), QStringLiteral("CASHIER"));
        ws.show();
        QTRY_COMPARE(labelText(&ws, "cardBalance"), QStringLiteral("UGX 5,000"));
        // The accounts are loaded separately from the invoice, so the test waits for them before
        // it opens the payment dialog, which offers them.
        QTRY_COMPARE(ws._groupAccounts.size(), 1);
        TRY_CLICK(&ws, "collectPayment");
        QTRY_VERIFY((pay = visibleDialog("kitDialog")));
        QVERIFY(choose(pay, "payMethod", "ACCOUNT"));
        QTRY_VERIFY(pay->findChild<QRadioButton*>("payAccount0"));
        // Choosing the method is not enough: the button stays disabled until an account is picked,
        // so a payment cannot be sent without one.
        QTRY_VERIFY(!buttonNamed(pay, "dialogOk")->isEnabled());
        pay->findChild<QRadioButton*>("payAccount0")->setChecked(true);
        QTRY_VERIFY(buttonNamed(pay, "dialogOk")->isEnabled());
        // More than the 1,000 the account still holds, but within the 2,000 available once the
        // credit is counted. The invoice goes from 5,000 to 3,000 due.
        typeInto(pay, "payAmount", "2000");
        clickOn(buttonNamed(pay, "dialogOk"));
        QTRY_COMPARE(labelText(&ws, "cardBalance"), QStringLiteral("UGX 3,000"));
        QVERIFY(showsText(&ws, QStringLiteral("UGX 2,000 via GROUP_ACCOUNT")));
        // The second charge went into the account's credit.
        QCOMPARE(
            _s.request("GET", "/api/group-accounts/by-patient/" +
                                  QString::fromStdString(inv["patientId"]))["data"][0]["balance"],
            Json(-1000.0));
    }
};

QTEST_MAIN(TestBillingScreen)
#include "test_billing_screen.moc"
