// The cash office driven as its users drive it, against the real service: a cashier's shift,
// the cashbook of two cashiers, other income in dollars, the invoice search, a refund from its
// request to the ledger, and the export of every tab.
#include "api/desktop_api.h"
#include "finance_ui.h"
#include "kit/words.h"
#include "platform/printing.h"
#include "screens/finance/finance_accounts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QRadioButton>
#include <QtTest>

// The tests share one running service and its data, and Qt Test runs them in the order they are
// declared. Later totals count on earlier records: the cashbook's net and the other income count
// include the 5,000 spent and the 2,000 received in the first test. Moving a test, running one
// alone, or adding a payment before the cashbook test changes the expected numbers.
class TestFinanceScreen : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // What signIn() returned for each user, passed to request() and api() to act as that user.
    // Empty means the sign-in failed.
    QString _cashier1, _cashier2, _accountant;

    static QString sid(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Creates a patient, an invoice with one line at quantity 1, and a payment. Just the payment
    // is sent as the given cashier, so it counts as that cashier's in the cashbook. The result is
    // the answer to the payment, from which callers read the invoice's id and number. Paying less
    // than the price leaves a balance: 8,000 with 3,000 paid leaves 5,000.
    Json paidInvoice(const char* name, double price, double paid, const QString& cashier,
                     const char* method = "CASH") {
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", name}, {"lastName", "Okello"}, {"sex", "F"}});
        const Json inv = _s.request("POST", "/api/invoices", {{"patientId", p["id"]}});
        _s.request("POST", "/api/invoices/" + sid(inv) + "/items",
                   {{"description", "Consultation"}, {"unitPrice", price}, {"quantity", 1}});
        return _s.request("POST", "/api/invoices/" + sid(inv) + "/payments",
                          {{"amount", paid}, {"method", method}}, cashier);
    }
    // QTRY_VERIFY leaves its function with a bare return, which a function returning a pointer
    // does not allow, so it is wrapped in a lambda. If no dialog appears in time, the failure is
    // recorded and the result is null.
    static QDialog* openDialog() {
        QDialog* d = nullptr;
        [&] { QTRY_VERIFY((d = visibleDialog("kitDialog"))); }();
        return d;
    }

private Q_SLOTS:
    void initTestCase() {
        // The service must be up before anyone signs in. A failure in initTestCase makes Qt Test
        // skip the tests that follow.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // The two cashiers have separate addresses because the cashbook test needs to tell their
        // payments apart.
        _cashier1 = _s.signIn("CASHIER", "amina.cash@clinic.test");
        _cashier2 = _s.signIn("CASHIER", "brian.cash@clinic.test");
        _accountant = _s.signIn("ACCOUNTANT");
        QVERIFY2(!_cashier1.isEmpty() && !_cashier2.isEmpty() && !_accountant.isEmpty(),
                 qPrintable(_s.error()));
    }

    void aCashiersShiftFromOpeningToClosing() {
        KitSandbox sandbox;
        auto api = _s.api(_cashier1);
        FinanceScreen screen(*api, QStringLiteral("CASHIER"));
        screen.resize(1200, 900);
        screen.show();
        // The rest needs a cashier without an open shift, which holds because this test is the
        // first to open one.
        QTRY_VERIFY(screen.findChild<QLabel*>("noShift"));

        // A refused float keeps the dialog and what was typed.
        TRY_CLICK(&screen, "openShift");
        QDialog* open = openDialog();
        QVERIFY(open);
        QCOMPARE(fieldText(open, "openingFloat"), QStringLiteral("0"));
        typeInto(open, "openingFloat", "-1");
        clickOn(buttonNamed(open, "dialogOk"));
        QTRY_COMPARE(labelText(open, "dialogError"),
                     QStringLiteral("Error: The opening float must be a number of 0 or more."));
        QCOMPARE(fieldText(open, "openingFloat"), QStringLiteral("-1"));
        typeInto(open, "openingFloat", "20000");
        clickOn(buttonNamed(open, "dialogOk"));
        QTRY_COMPARE(labelText(&screen, "shiftFloat"), QStringLiteral("Float: UGX 20,000"));
        QVERIFY(toasted("Shift opened"));
        // A second shift of the same cashier is refused.
        try {
            // Sent straight to the service, to show that the rule is held there and not just by
            // the screen. The expected path is the exception with status 409 (conflict); QFAIL
            // merely returns and does not end up in the catch.
            _s.request("POST", "/api/finance/shifts/open", {{"openingFloatAmount", "0"}},
                       _cashier1);
            QFAIL("a second open shift was accepted");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
        }

        // An expenditure: the amount is required, a refusal keeps the form.
        TRY_CLICK(&screen, "recordTx");
        QDialog* tx = openDialog();
        QVERIFY(!buttonNamed(tx, "dialogOk")->isEnabled());
        typeInto(tx, "txAmount", "abc");
        typeInto(tx, "txGivenTo", "Driver");
        // "abc" is enough to enable the button: whether the amount is a number is checked on the
        // click, which gives the error below.
        QTRY_VERIFY(buttonNamed(tx, "dialogOk")->isEnabled());
        clickOn(buttonNamed(tx, "dialogOk"));
        QTRY_COMPARE(labelText(tx, "dialogError"),
                     QStringLiteral("Error: The amount must be a number above 0, such as 5000."));
        QCOMPARE(fieldText(tx, "txGivenTo"), QStringLiteral("Driver"));
        typeInto(tx, "txAmount", "5000");
        clickOn(buttonNamed(tx, "dialogOk"));
        QTRY_VERIFY(screen.findChild<QWidget*>("shiftTxTable"));
        // Money spent is shown with a minus sign, though it was typed as a plain 5000.
        QTRY_VERIFY(showsText(&screen, "-5,000"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("→ Driver ")));

        // Other income into the same shift.
        TRY_CLICK(&screen, "recordTx");
        // The first dialog is done with, so the pointer has to be fetched again for the new one.
        tx = openDialog();
        QVERIFY(choose(tx, "txType", "OTHER_INCOME"));
        // Changing the type redraws the form without the recipient field. Waiting for that keeps
        // the next entries from going into fields about to be replaced.
        QTRY_VERIFY(!tx->findChild<QWidget*>("txGivenTo"));
        typeInto(tx, "txAmount", "2000");
        typeInto(tx, "txCategory", "Parking");
        clickOn(buttonNamed(tx, "dialogOk"));
        QTRY_VERIFY(showsText(&screen, "2,000"));
        // The expenditure and the income; the refused "abc" left no record behind.
        QVERIFY(showsText(&screen, "Shift Transactions (2)"));

        TRY_CLICK(&screen, "closeShift");
        QDialog* close = openDialog();
        QVERIFY(showsText(close, "Close your current shift? This action cannot be undone."));
        clickOn(buttonNamed(close, "dialogOk"));
        // The tab returns to its state without a shift, while the closed shift can still be seen,
        // marked "Closed".
        QTRY_VERIFY(screen.findChild<QLabel*>("noShift"));
        QTRY_VERIFY(toasted("Shift closed"));
        QTRY_VERIFY(showsText(&screen, "Closed"));
    }

    void theCashbookOfTwoCashiers() {
        KitSandbox sandbox;
        // The different methods matter too: the search for "momo" further down must find the
        // second payment alone.
        paidInvoice("Faith", 10000, 7000, _cashier1);
        paidInvoice("Grace", 20000, 11000, _cashier2, "MOMO_MANUAL");
        {
            // A cashier's cashbook is limited to their own entries, and the cbScoped label says
            // so. The 7,000 of the other cashier and the first test's records are left out, which
            // gives one transaction of 11,000. The block ends this screen before the accountant's
            // is opened.
            auto api = _s.api(_cashier2);
            FinanceScreen screen(*api, QStringLiteral("CASHIER"));
            screen.show();
            TRY_CLICK(&screen, "webTab1");
            QTRY_VERIFY(screen.findChild<QLabel*>("cbScoped"));
            QCOMPARE(labelText(&screen, "kpiPayments"), QStringLiteral("UGX 11,000"));
            QCOMPARE(labelText(&screen, "cbCount"), QStringLiteral("Transactions: 1"));
        }
        auto api = _s.api(_accountant);
        FinanceScreen screen(*api, QStringLiteral("ACCOUNTANT"));
        screen.show();
        TRY_CLICK(&screen, "webTab1");
        QTRY_VERIFY(screen.findChild<QWidget*>("cbTable"));
        QTRY_VERIFY(!screen.findChild<QLabel*>("cbScoped"));
        // 7,000 + 11,000 in payments, 2,000 other income, 5,000 spent.
        QTRY_COMPARE(labelText(&screen, "kpiPayments"), QStringLiteral("UGX 18,000"));
        // 18,000 + 2,000 - 5,000 = 15,000. The 20,000 opening float of the first test is not part
        // of the net.
        QTRY_COMPARE(labelText(&screen, "kpiNet"), QStringLiteral("UGX 15,000"));
        // The search finds the method MOMO_MANUAL whatever the case of the letters, and the cards
        // are worked out again from the rows left. Income and expenditure drop out as well, so net
        // and payments are both 11,000.
        typeInto(&screen, "cbSearch", "momo");
        QTRY_VERIFY(screen.findChild<QLabel*>("cbShowing"));
        QCOMPARE(labelText(&screen, "kpiPayments"), QStringLiteral("UGX 11,000"));
        QCOMPARE(labelText(&screen, "kpiNet"), QStringLiteral("UGX 11,000"));
        // The search has to be gone first; otherwise the cbShowing label checked below could be
        // due to it and not to the staff filter.
        TRY_CLICK(&screen, "cbClear");
        QTRY_VERIFY(!screen.findChild<QLabel*>("cbShowing"));
        // The staff filter is a filter too: the cards say so.
        auto* by = screen.findChild<QComboBox*>("cbBy");
        // The entry at index 1 is chosen next, so the box must hold at least two.
        QVERIFY(by && by->count() >= 2);
        QVERIFY(choose(&screen, "cbBy", by->itemData(1).toString()));
        QTRY_VERIFY(screen.findChild<QLabel*>("cbShowing"));
        QVERIFY(showsText(&screen, "Payments (filtered)"));
        QVERIFY(showsText(&screen, "Net Cash (filtered)"));
        // The day preset reloads the day shift's window.
        TRY_CLICK(&screen, "cbPreset_day");
        QCOMPARE(fieldText(&screen, "cbFromTime"), QStringLiteral("06:00"));
        QCOMPARE(fieldText(&screen, "cbToTime"), QStringLiteral("18:00"));
        // Waits until the load button is back and enabled, so the test does not end in the middle
        // of the reload.
        QTRY_VERIFY(buttonNamed(&screen, "cbLoad") && buttonNamed(&screen, "cbLoad")->isEnabled());
    }

    void otherIncomeInDollarsAtARate() {
        KitSandbox sandbox;
        auto api = _s.api(_accountant);
        FinanceScreen screen(*api, QStringLiteral("ACCOUNTANT"));
        screen.show();
        TRY_CLICK(&screen, "webTab2");
        TRY_CLICK(&screen, "recordOi");
        QDialog* d = openDialog();
        // The number is waited for, since it need not be there when the dialog opens.
        QTRY_VERIFY(labelText(d, "oiNumber").startsWith("OI-"));
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(choose(d, "oiSource", "Other"));
        QVERIFY(choose(d, "oiCurrency", "USD"));
        // The rate can be edited once a foreign currency is chosen, so this must hold before a
        // rate is typed.
        QTRY_VERIFY(d->findChild<QWidget*>("oiRate")->isEnabled());
        typeInto(d, "oiTendered", "10");
        typeInto(d, "oiRate", "3800");
        // The amount is calculated, not typed: 10 × 3800 = 38000, written with two decimals in the
        // field and with grouping in the line below it.
        QTRY_COMPARE(fieldText(d, "oiAmount"), QStringLiteral("38000.00"));
        QTRY_COMPARE(labelText(d, "oiConversion"), QStringLiteral("10 USD × 3800 = UGX 38,000"));
        // "Other" without a description is refused, and the dialog keeps the entries.
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(labelText(d, "dialogError"),
                     QStringLiteral("Error: Income Source, Date, and Amount are required."));
        QCOMPARE(fieldText(d, "oiAmount"), QStringLiteral("38000.00"));
        typeInto(d, "oiOther", "Conference hall");
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Other income recorded"));
        QTRY_VERIFY(showsText(&screen, "Conference hall"));
        // This record and the 2,000 for parking from the first test.
        QVERIFY(labelText(&screen, "oiCount").startsWith("2 records · "));
        // Back to shillings: the rate returns to 1 and the tendered amount is the amount.
        TRY_CLICK(&screen, "recordOi");
        d = openDialog();
        QVERIFY(choose(d, "oiCurrency", "USD"));
        typeInto(d, "oiTendered", "5000");
        QVERIFY(choose(d, "oiCurrency", "UGX"));
        // Without a conversion the tendered text is taken over as typed, hence "5000" and not
        // "5000.00" as after a calculation.
        QTRY_COMPARE(fieldText(d, "oiAmount"), QStringLiteral("5000"));
        QCOMPARE(fieldText(d, "oiRate"), QStringLiteral("1"));
        QTRY_VERIFY(!d->findChild<QWidget*>("oiRate")->isEnabled());
        // Cancelled, so this second entry adds no record.
        clickOn(buttonNamed(d, "dialogCancel"));
    }

    void invoicesFoundByNumberAndDates() {
        KitSandbox sandbox;
        // 8,000 with 3,000 paid gives the "Part paid" state and the balance of 5,000 looked for
        // below.
        const Json inv = paidInvoice("Hope", 8000, 3000, _cashier1);
        const QString number = QString::fromStdString(inv["invoiceNumber"].get<std::string>());
        auto api = _s.api(_accountant);
        FinanceScreen screen(*api, QStringLiteral("ACCOUNTANT"));
        screen.show();
        TRY_CLICK(&screen, "webTab4");
        QTRY_VERIFY(buttonNamed(&screen, "searchGo"));
        // With neither text nor dates there is nothing to search for, and the button stays
        // disabled.
        QTRY_VERIFY(!buttonNamed(&screen, "searchGo")->isEnabled());
        // Spaces around the number and lower case must not keep the invoice from being found.
        typeInto(&screen, "searchText", "  " + number.toLower() + " ");
        TRY_CLICK(&screen, "searchGo");
        QTRY_COMPARE(labelText(&screen, "searchCount"), QStringLiteral("1 result"));
        QVERIFY(showsText(&screen, "UGX 5,000")); // the balance
        QVERIFY(showsText(&screen, "Part paid"));
        typeInto(&screen, "searchText", "INV-NOPE");
        TRY_CLICK(&screen, "searchGo");
        QTRY_VERIFY(screen.findChild<QLabel*>("searchNone"));
        typeInto(&screen, "searchText", "");
        // A start date alone is enough for a search. The finance day is picked and not the
        // computer's date, as the two can differ around midnight.
        QVERIFY(pickInto(&screen, "searchFrom",
                         QDate::fromString(FinanceScreen::_today(), Qt::ISODate)));
        QTRY_COMPARE(fieldText(&screen, "searchFrom"), dayDateOf(FinanceScreen::_today()));
        TRY_CLICK(&screen, "searchGo");
        QTRY_VERIFY(screen.findChild<QLabel*>("searchCount"));
        // Invoices of the earlier tests can fall on the same day, so the check is for this number
        // and not for a count of one.
        QVERIFY(showsText(&screen, number));
    }

    void aRefundFromRequestToLedger() {
        KitSandbox sandbox;
        // 9,000 charged and 6,000 paid: the gap lets a refund of the whole item go over what was
        // paid.
        const Json inv = paidInvoice("Irene", 9000, 6000, _cashier1);
        const QString number = QString::fromStdString(inv["invoiceNumber"].get<std::string>());
        auto cashierApi = _s.api(_cashier1);
        // This screen stays open through the whole test, next to the accountant's, and follows the
        // request from both sides.
        FinanceScreen cashier(*cashierApi, QStringLiteral("CASHIER"));
        cashier.show();
        TRY_CLICK(&cashier, "webTab3");
        TRY_CLICK(&cashier, "requestRefund");
        QDialog* d = openDialog();
        typeInto(d, "refundNumber", number.toLower());
        TRY_CLICK(d, "refundLookup");
        QTRY_VERIFY2(d->findChild<QCheckBox*>("refundItem0"),
                     qPrintable(labelText(d, "refundError")));
        QCOMPARE(labelText(d, "refundedSoFar"), QStringLiteral("0.00"));
        // A found invoice is not enough; an item has to be ticked before the request can be sent.
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        d->findChild<QCheckBox*>("refundItem0")->setChecked(true);
        QTRY_COMPARE(labelText(d, "toRefund"), QStringLiteral("UGX 9,000"));
        // More than was paid: refused, and the choices stay.
        clickOn(buttonNamed(d, "dialogOk"));
        // The limit is what was paid less what was refunded: 6,000 - 0. The 9,000 of the ticked
        // item is above it.
        QTRY_COMPARE(
            labelText(d, "dialogError"),
            QStringLiteral("Error: Refunds of this invoice can be at most UGX 6,000 more."));
        // Refunding by price gives each item a value field, so part of the item can be refunded:
        // 4,000 of 9,000, which is within the limit.
        d->findChild<QRadioButton*>("byPrice")->click();
        QTRY_VERIFY(d->findChild<QLineEdit*>("refundItemValue0"));
        typeInto(d, "refundItemValue0", "4000");
        QTRY_COMPARE(labelText(d, "toRefund"), QStringLiteral("UGX 4,000"));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Refund request submitted"));
        QTRY_VERIFY(cashier.findChild<QWidget*>("reqTable"));
        // One request is waiting; the refused attempt above did not create another.
        QCOMPARE(buttonLabel(&cashier, "viewRequests"), QStringLiteral("Refund Requests  (1)"));
        // A cashier may not approve.
        QTRY_VERIFY(!cashier.findChild<QPushButton*>("approve0"));

        {
            // Approval needs another role, so the accountant gets a client and screen of their
            // own. Once approved, the row offers disbursing in place of approving.
            auto api = _s.api(_accountant);
            FinanceScreen accountant(*api, QStringLiteral("ACCOUNTANT"));
            accountant.show();
            TRY_CLICK(&accountant, "webTab3");
            TRY_CLICK(&accountant, "approve0");
            QTRY_VERIFY(toasted("Approved"));
            QTRY_VERIFY(accountant.findChild<QPushButton*>("disburse0"));
        }
        // The approval was made on the other screen, so this one is refreshed to get the disburse
        // button.
        TRY_CLICK(&cashier, "reqRefresh");
        TRY_CLICK(&cashier, "disburse0");
        QDialog* pay = openDialog();
        QVERIFY(choose(pay, "disburseMethod", "MOMO_MANUAL"));
        clickOn(buttonNamed(pay, "dialogOk"));
        QTRY_VERIFY(toasted("Refund disbursed"));
        // "Paid by —" is what the row reads without a name, so that text does not count. Being a
        // lambda, the search through the labels is run afresh each time QTRY_VERIFY polls.
        auto paidBySomeone = [&cashier] {
            const QStringList texts = labelTexts(&cashier);
            return std::any_of(texts.begin(), texts.end(), [](const QString& t) {
                return t.startsWith("Paid by ") && t != QStringLiteral("Paid by —");
            });
        };
        QTRY_VERIFY(paidBySomeone());
        const Json after = _s.request("GET", "/api/invoices/" + sid(inv));
        // Read from the service and not from the screen: 6,000 paid - 4,000 refunded = 2,000.
        QCOMPARE(after["totalPaid"].get<double>(), 2000.0);

        TRY_CLICK(&cashier, "viewLedger");
        // The ledger's dates start at the computer's date; the refund is of the finance day.
        const QDate financeDay = QDate::fromString(FinanceScreen::_today(), Qt::ISODate);
        // Each date picked once, when its field is drawn.
        QTRY_VERIFY(canPick(&cashier, "ledFrom"));
        QVERIFY(pickInto(&cashier, "ledFrom", financeDay));
        QTRY_VERIFY(canPick(&cashier, "ledTo"));
        QVERIFY(pickInto(&cashier, "ledTo", financeDay));
        QTRY_COMPARE(fieldText(&cashier, "ledTo"), dayDateOf(FinanceScreen::_today()));
        TRY_CLICK(&cashier, "ledRefresh");
        QTRY_VERIFY(cashier.findChild<QWidget*>("ledTable"));
        QTRY_VERIFY(showsText(&cashier, number));
        // The ledger shows a readable name for the method chosen as MOMO_MANUAL.
        QTRY_VERIFY(showsText(&cashier, "Mobile Money"));
        typeInto(&cashier, "ledSearch", "nobody-at-all");
        QTRY_VERIFY(showsText(&cashier, "No refunds match your search."));
    }

    void everyTabButGroupAccountsExports() {
        KitSandbox sandbox;
        auto capture = std::make_unique<CapturingPrinting>();
        // Ownership moves to Printing on the next line, so the plain pointer is taken first. It is
        // good for as long as this instance stays set.
        CapturingPrinting* printed = capture.get();
        Printing::setInstance(std::move(capture));
        int prints = 0;
        auto api = _s.api(_accountant);
        FinanceScreen screen(*api, QStringLiteral("ACCOUNTANT"));
        screen.show();
        const QStringList titles = FinanceScreen::tabTitles();
        // The file names carry the computer's date, not the finance day.
        const QString day = QDate::currentDate().toString(Qt::ISODate);
        // The loop follows tabTitles(), so a new tab is tested without a change here. The
        // positions 1, 5 and 6 are fixed, however, and must be changed along with the order of the
        // tabs.
        for (int i = 0; i < titles.size(); ++i) {
            TRY_CLICK(&screen, QStringLiteral("webTab%1").arg(i));
            // The accounts panel has no export buttons. Skipping the rest of the turn also leaves
            // the count of prints as it was.
            if (i == 5) {
                QTRY_VERIFY(screen.findChild<AccountsPanel*>());
                QTRY_VERIFY(!screen.findChild<QWidget*>("exportButtons"));
                continue;
            }
            if (i == 1)
                QTRY_VERIFY(screen.findChild<QWidget*>("cbTable"));
            // The sales report has to be generated before its table is there to export.
            if (i == 6) {
                TRY_CLICK(&screen, "srGenerate");
                QTRY_VERIFY(screen.findChild<QWidget*>("srTable"));
            }
            TRY_CLICK(&screen, "exportCsv");
            // The file name is "finance-" and the tab's title in lower case, with hyphens for
            // spaces, followed by the date.
            QString slug = ("finance-" + titles[i]).toLower().replace(' ', '-');
            const QString csv = QDir(sandbox.downloads()).filePath(slug + "-" + day + ".csv");
            QTRY_VERIFY2(QFileInfo::exists(csv), qPrintable(csv));
            TRY_CLICK(&screen, "exportPrint");
            ++prints;
            // Compared with the running total, so a click that prints twice fails just as one that
            // prints nothing.
            QTRY_COMPARE(printed->printed.size(), prints);
            // One file is opened as a sample, for its title line with the CRLF line end and for
            // the totals.
            if (i == 1) {
                QFile f(csv);
                QVERIFY(f.open(QIODevice::ReadOnly));
                const QString all = QString::fromUtf8(f.readAll());
                QVERIFY(all.contains("Daily Cashbook\r\n"));
                QVERIFY(all.contains("Total Payments"));
            }
        }
    }
};

QTEST_MAIN(TestFinanceScreen)
#include "test_finance_screen.moc"
