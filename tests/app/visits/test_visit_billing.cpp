// The visit workspace's billing against the real service: the invoice cards per status and
// role, lines removed and corrected, quick charges, the ward stay, paying from group
// accounts and the correction of how the visit is paid for.
#include "api/desktop_api.h"
#include "screens/billing/pay_from_accounts.h"
#include "screens/visits/visit_workspace.h"
#include "service_session.h"
#include "visit_suite.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace visit_suite;

// Drives VisitWorkspace as a doctor, a cashier or an administrator against a running service, and
// checks both what the cards show and what was stored. A test usually prepares its visit and
// invoice by direct requests, opens the workspace with the client of one role, and works the
// widgets by object name. In those names the first number is the invoice's place on the page and
// the second the line's place on that invoice, both from 0. Most visits belong to one shared
// patient, so whatever a test links to that patient is still there for the tests after it.
class TestVisitBilling : public QObject {
    Q_OBJECT

    ServiceSession _s;
    std::unique_ptr<KitSandbox> _sandbox;
    // Each client carries the token of one role. The role name handed to open() has to match the
    // client, or the workspace would draw buttons for one role while the service answers for
    // another.
    std::unique_ptr<DesktopApi> _admin, _doctor, _cashier;
    Json _patient;

    // Makes a visit for the shared patient. Fields in extra are added to the body and replace
    // those of the same name, as billingCorrection does to set the bill mode.
    Json visit(Json extra = Json::object()) {
        Json body = {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return _s.request("POST", "/api/visits", body);
    }
    // Reads the visit again on each call, so the figures are current. The visit must already have
    // an invoice, since the first one is taken without a check.
    Json invoiceOf(const Json& v) {
        return _s.request("GET", "/api/visits/" + id(v))["invoices"][0];
    }
    // The answer is used as the whole invoice, not the new line: cardButtonsByStatusVisitAndRole
    // takes both the invoice id and the first line's id from it.
    Json charge(const Json& inv, const char* what, int price, int qty = 1) {
        return _s.request("POST", "/api/invoices/" + id(inv) + "/items",
                          {{"description", what}, {"unitPrice", price}, {"quantity", qty}});
    }
    // Tells whether the widget exists at any depth, not whether it can be seen. A check with !has
    // therefore asks that a button is not created at all; hiding it would fail.
    static bool has(QWidget* w, const QString& name) { return w->findChild<QWidget*>(name); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _sandbox = std::make_unique<KitSandbox>(30);
        _admin = _s.api(_s.adminToken);
        _doctor = _s.api(_s.signIn("DOCTOR"));
        _cashier = _s.api(_s.signIn("CASHIER"));
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Ruth"}, {"lastName", "Akello"}, {"sex", "F"}});
    }
    void cleanupTestCase() { _sandbox.reset(); }

    void figures() {
        // Every started period of 24 hours counts as a day: 3 hours make 1, 25 hours make 2. An
        // exact multiple adds none, so 48 hours stay at 2 and 49 hours make 3.
        const QList<std::pair<qint64, int>> days{
            {3 * 3600, 1},  {24 * 3600 - 1, 1}, {25 * 3600, 2},     {30 * 3600, 2},
            {48 * 3600, 2}, {49 * 3600, 3},     {49 * 3600 + 59, 3}};
        for (const auto& [seconds, expected] : days)
            QCOMPARE(VisitWorkspace::stayDays(seconds), expected);
        // Whole amounts keep one decimal, and no thousands separator is put in.
        QCOMPARE(VisitWorkspace::decimalText(50000), QStringLiteral("50000.0"));
        QCOMPARE(VisitWorkspace::decimalText(150000), QStringLiteral("150000.0"));
        QCOMPARE(VisitWorkspace::decimalText(1500.5), QStringLiteral("1500.5"));
        // A cent over the balance passes, compared in whole cents; two do not.
        QVERIFY(withinBalance(100000.01, 100000));
        QVERIFY(!withinBalance(100000.02, 100000));
        // Adding parts as floating point can land a hair off 100000.01, so the sum must be judged
        // in cents as well. payFromAccounts splits the same balance in this way through the
        // dialog.
        QVERIFY(withinBalance(60000.01 + 40000.0, 100000));
    }

    void createInvoiceRemoveAndCorrectLines() {
        const Json v = visit();
        auto w = open(*_doctor, v, "DOCTOR");
        tab(w.get(), "Billing");
        QTRY_VERIFY(has(w.get(), "createInvoice"));
        QTRY_COMPARE(text(w.get(), "noInvoice"), QStringLiteral("No invoice for this visit yet."));
        TRY_CLICK(w.get(), "createInvoice");
        QTRY_VERIFY(has(w.get(), "invoiceCard0"));
        QTRY_VERIFY(!has(w.get(), "createInvoice"));
        QTRY_COMPARE(text(w.get(), "noItems0"),
                     QStringLiteral("No items yet — use Quick Actions to add charges."));
        // The invoice was made by the button, so its id has to be fetched from the service.
        const Json inv = invoiceOf(v);
        charge(inv, "Dressing", 1500, 2);
        charge(inv, "Suture kit", 4000);
        // The two charges went to the service behind the workspace's back; without this reload the
        // card would stay empty.
        w->_load();
        // 2 × 1,500 gives 3,000, and the suture kit's 4,000 brings the invoice to 7,000. Only the
        // first figure is polled; the others are expected to be drawn along with it.
        QTRY_COMPARE(text(w.get(), "itemTotal0_0"), QStringLiteral("UGX 3,000"));
        QCOMPARE(text(w.get(), "itemSubtitle0_0"), QStringLiteral("2 × UGX 1,500"));
        QCOMPARE(text(w.get(), "invoiceTotal0"), QStringLiteral("UGX 7,000"));

        // The second line, the suture kit, goes, which leaves the 3,000 of the dressings.
        TRY_CLICK(w.get(), "removeItem0_1");
        QTRY_VERIFY(!has(w.get(), "invoiceItem0_1"));
        QTRY_COMPARE(text(w.get(), "invoiceTotal0"), QStringLiteral("UGX 3,000"));
        QVERIFY(Toaster::recent().contains("Item removed"));

        TRY_CLICK(w.get(), "correctItem0_0");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("correctionDialog")));
        QVERIFY(typeInto(d, "field_quantity", "3"));
        QVERIFY(typeInto(d, "correctionReason", "Three dressings were used"));
        QVERIFY(clickNamed(d, "correctionSave"));
        // Three dressings at 1,500 make 4,500. The unit price was left alone, so only the quantity
        // may have changed.
        QTRY_COMPARE(text(w.get(), "invoiceTotal0"), QStringLiteral("UGX 4,500"));
        const Json stored = invoiceOf(v);
        QCOMPARE(stored["items"][0]["quantity"], Json(3));
        QCOMPARE(stored["balance"], Json(4500.0));
    }

    // The card's figures are the service's: what was paid is its totalPaid.
    void cardFiguresAfterAPayment() {
        const Json v = visit();
        _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        // The invoice starts without lines, so the charge comes before the payment: 10,000 charged
        // less 4,000 paid leaves the 6,000 expected below.
        charge(invoiceOf(v), "Consultation", 10000);
        _s.request("POST", "/api/invoices/" + id(invoiceOf(v)) + "/payments",
                   {{"amount", 4000}, {"method", "CASH"}});
        auto w = open(*_cashier, v, "CASHIER");
        tab(w.get(), "Billing");
        QTRY_COMPARE(text(w.get(), "invoicePaid0"), QStringLiteral("UGX 4,000"));
        QCOMPARE(text(w.get(), "invoiceTotal0"), QStringLiteral("UGX 10,000"));
        QCOMPARE(text(w.get(), "invoiceBalance0"), QStringLiteral("UGX 6,000"));
        QCOMPARE(text(w.get(), "invoiceStatus0"), QStringLiteral("Part paid"));
    }

    void cardButtonsByStatusVisitAndRole() {
        const Json account = _s.request("POST", "/api/group-accounts",
                                        {{"name", "Akello Family"}, {"ownerName", "Akello"}});
        // With an account linked, a missing payFromAccount0 cannot be put down to the patient
        // having none. The link stays on the shared patient for the rest of the run.
        _s.request("POST", "/api/group-accounts/" + id(account) + "/members",
                   {{"patientId", _patient["id"]}});
        const Json v = visit();
        _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        charge(invoiceOf(v), "Consultation", 10000);

        // The last two fields say whether the ward stay and group account buttons are expected for
        // the role.
        struct Case {
            const char* role;
            DesktopApi* api;
            bool ward, pay;
        };
        for (const Case& c : {Case{"DOCTOR", _doctor.get(), true, false},
                              Case{"CASHIER", _cashier.get(), false, true}}) {
            auto w = open(*c.api, v, c.role);
            tab(w.get(), "Billing");
            // The card is awaited first. Until it is drawn every button is missing, and a check
            // that one is absent would pass without proving anything.
            QTRY_VERIFY(has(w.get(), "invoiceCard0"));
            QTRY_COMPARE(has(w.get(), "payFromAccount0"), c.pay);
            QTRY_COMPARE(has(w.get(), "wardStay0"), c.ward);
            QTRY_VERIFY(has(w.get(), "openInvoice0"));
            QTRY_VERIFY(has(w.get(), "removeItem0_0"));
            QTRY_VERIFY(has(w.get(), "correctItem0_0"));
        }
        // Closed: the invoice still opens and lines are corrected, nothing else.
        _s.request("PATCH", "/api/visits/" + id(v) + "/status", {{"status", "CLOSED"}});
        // The same cashier had payFromAccount0 on this invoice a moment ago and its 10,000 is
        // still unpaid, so it is closing the visit that takes the button away.
        auto closed = open(*_cashier, v, "CASHIER");
        tab(closed.get(), "Billing");
        QTRY_VERIFY(has(closed.get(), "openInvoice0"));
        QTRY_VERIFY(has(closed.get(), "correctItem0_0"));
        QTRY_VERIFY(!has(closed.get(), "removeItem0_0"));
        QTRY_VERIFY(!has(closed.get(), "payFromAccount0"));

        // Paid: nothing but the invoice; the service refuses its lines too.
        const Json paid = visit();
        _s.request("POST", "/api/invoices", {{"visitId", paid["id"]}});
        const Json inv = charge(invoiceOf(paid), "Consultation", 5000);
        _s.request("POST", "/api/invoices/" + id(inv) + "/payments", {{"amount", 5000}});
        auto w = open(*_admin, paid, "ORG_ADMIN");
        tab(w.get(), "Billing");
        // Waiting for the status shows that the card is drawn, which the unpolled checks for
        // absence below depend on.
        QTRY_COMPARE(text(w.get(), "invoiceStatus0"), QStringLiteral("Paid"));
        for (const char* name : {"wardStay0", "payFromAccount0", "correctItem0_0", "removeItem0_0"})
            QVERIFY2(!has(w.get(), name), name);
        const QString item = QString::fromStdString(inv["items"][0]["id"]);
        // The request skips the workspace to show that the rule does not rest on a missing button.
        // 409 is HTTP's Conflict, a refusal because of the invoice's state and not of the caller's
        // role. Without an exception QFAIL ends the test.
        try {
            _s.request("DELETE", "/api/invoice-items/" + item);
            QFAIL("a paid line was removed");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
        }
    }

    void quickChargeMakesTheInvoice() {
        const Json v = visit();
        auto w = open(*_doctor, v, "DOCTOR");
        // The visit has no invoice at this point and none is created by hand; saving the charge
        // has to make one.
        TRY_CLICK(w.get(), "quickProcedure");
        QDialog* d = dialogOpen();
        QVERIFY(d);
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        // Picking the first catalogue entry fills in description and price. The price is only a
        // proposal: the 1500 typed over the 15000 is what gets stored.
        QVERIFY(choose(d, "chargeCatalogue", "0"));
        QTRY_COMPARE(d->findChild<QLineEdit*>("chargePrice")->text(), QStringLiteral("15000"));
        QCOMPARE(d->findChild<QLineEdit*>("chargeDescription")->text(),
                 QStringLiteral("Wound dressing"));
        QVERIFY(typeInto(d, "chargePrice", "1500"));
        // A quantity that is not a number neither blocks the button nor fails; the line is stored
        // with a quantity of 1.
        QVERIFY(typeInto(d, "chargeQuantity", "abc"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains("Procedure added to invoice"));
        const Json inv = invoiceOf(v);
        QCOMPARE(inv["items"][0]["quantity"], Json(1));
        QCOMPARE(inv["items"][0]["unitPrice"], Json(1500.0));
        tab(w.get(), "Billing");
        QTRY_COMPARE(text(w.get(), "itemTitle0_0"), QStringLiteral("Wound dressing"));

        // A voided invoice takes no charges: the next one goes on a new invoice.
        _s.request("POST", "/api/invoices/" + id(inv) + "/void", {{"reason", "Wrong patient"}});
        w->_load();
        QTRY_COMPARE(text(w.get(), "invoiceStatus0"), QStringLiteral("Void"));
        TRY_CLICK(w.get(), "quickExtra");
        d = dialogOpen();
        QVERIFY(typeInto(d, "chargeDescription", "Stationery"));
        // A price the service refuses keeps the dialog open with what was typed.
        QVERIFY(typeInto(d, "chargePrice", "five"));
        // The button is enabled even for "five": the price is judged when the dialog is confirmed,
        // not while typing.
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(text(d, "dialogError"),
                     QStringLiteral("Error: The price must be a number above 0, such as 5000."));
        QVERIFY(visibleDialog("kitDialog"));
        QCOMPARE(d->findChild<QLineEdit*>("chargeDescription")->text(),
                 QStringLiteral("Stationery"));
        // The same dialog goes on from where it was refused, so only the price has to be typed
        // again.
        QVERIFY(typeInto(d, "chargePrice", "500"));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(has(w.get(), "invoiceCard1"));
        const Json all = _s.request("GET", "/api/visits/" + id(v))["invoices"];
        // The voided invoice is kept beside the new one, hence two and not one.
        QCOMPARE(all.size(), std::size_t(2));
    }

    void wardStay() {
        const Json ward = _s.request(
            "POST", "/api/wards",
            {{"name", "Maternity"}, {"dailyRate", 50000}, {"siteId", _s.siteId.toStdString()}});
        const Json bed =
            _s.request("POST", "/api/beds", {{"wardId", ward["id"]}, {"bedNumber", "M1"}});
        // An admission belongs to a patient and not to a visit, as its request shows. A patient of
        // its own keeps the shared one from being admitted in other tests.
        const Json other = _s.request("POST", "/api/patients",
                                      {{"firstName", "Joy"}, {"lastName", "Atim"}, {"sex", "F"}});
        const Json v =
            _s.request("POST", "/api/visits",
                       {{"patientId", other["id"]}, {"siteId", _s.siteId.toStdString()}});
        _s.request("POST", "/api/admissions",
                   {{"patientId", other["id"]}, {"wardId", ward["id"]}, {"bedId", bed["id"]}});
        // The wardStay0 button sits on an invoice card, so there has to be an invoice before the
        // dialog can be opened.
        _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        auto w = open(*_doctor, v, "DOCTOR");
        tab(w.get(), "Billing");
        TRY_CLICK(w.get(), "wardStay0");
        QDialog* d = dialogOpen();
        QVERIFY(d);
        // Admitted just now: the admission's ward and one day.
        QTRY_COMPARE(d->findChild<QComboBox*>("stayWard")->currentData().toString(), id(ward));
        QCOMPARE(d->findChild<QLineEdit*>("stayDays")->text(), QStringLiteral("1"));
        // A stay of no days cannot be charged. Three days at the ward's rate of 50,000 then give
        // the total of 150,000.
        QVERIFY(typeInto(d, "stayDays", "0"));
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "stayDays", "3"));
        QTRY_COMPARE(text(d, "stayTotal"), QStringLiteral("Total: UGX 150,000"));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains("Ward stay charge added"));
        // The line counts days as its quantity, and its description spells out ward, days and
        // rate.
        const Json line = invoiceOf(v)["items"][0];
        QCOMPARE(line["description"], Json("Ward Stay — Maternity (3 days × UGX 50,000/day)"));
        QCOMPARE(line["quantity"], Json(3));
        QCOMPARE(line["amount"], Json(150000.0));
    }

    void payFromAccounts() {
        // The shared patient may already be in an account from another test. A new one has just
        // the two made here, so the numbers 0 and 1 in the widget names are sure to exist.
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Grace"}, {"lastName", "Auma"}, {"sex", "F"}});
        QList<Json> accounts;
        for (const char* name : {"Auma Family", "Employer Ltd"}) {
            // The accounts start at a balance of 0, so the limit of 200,000 leaves room for the
            // 60,000 and 40,000 allocated below.
            const Json a =
                _s.request("POST", "/api/group-accounts",
                           {{"name", name}, {"ownerName", "Owner"}, {"creditLimit", 200000}});
            _s.request("POST", "/api/group-accounts/" + id(a) + "/members",
                       {{"patientId", p["id"]}});
            accounts << a;
        }
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        charge(invoiceOf(v), "Scan", 100000);
        auto w = open(*_cashier, v, "CASHIER");
        tab(w.get(), "Billing");
        TRY_CLICK(w.get(), "payFromAccount0");
        QDialog* d = dialogOpen();
        QVERIFY(d);
        QCOMPARE(text(d, "payBalanceDue"), QStringLiteral("Balance due: UGX 100,000"));
        QCOMPARE(text(d, "payAccountLine0"), QStringLiteral("FAMILY · Balance: UGX 0"));
        QVERIFY(typeInto(d, "payAmount0", "60000"));
        // Fill takes what the other accounts leave open: 100,000 less 60,000 gives 40,000.
        QTRY_VERIFY(clickNamed(d, "payFill1"));
        QTRY_COMPARE(d->findChild<QLineEdit*>("payAmount1")->text(), QStringLiteral("40000"));
        QTRY_COMPARE(text(d, "payTotal"), QStringLiteral("Total allocated: UGX 100,000"));
        QVERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        // 60,000 + 40,000.02 is two cents over the balance and is refused. Further down 40,000.01
        // is one cent over and passes, as in figures().
        QVERIFY(typeInto(d, "payAmount1", "40000.02"));
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(text(d, "payTotal").endsWith("  — exceeds balance due"));
        // The total would now be below the balance, so it is the negative amount itself that
        // blocks the button.
        QVERIFY(typeInto(d, "payAmount1", "-5"));
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "payAmount1", "40000.01"));
        QVERIFY(typeInto(d, "payNote", " "));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains("Payment posted"));
        QTRY_COMPARE(text(w.get(), "invoiceStatus0"), QStringLiteral("Paid"));
        const Json tx =
            _s.request("GET", "/api/group-accounts/" + id(accounts[1]) + "/transactions");
        // The note is stored exactly as typed, even a single space; it is neither trimmed nor
        // dropped.
        QCOMPARE(tx["data"][0]["notes"], Json(" "));

        // Without accounts there is no dialog, only the toast.
        const Json lone = visit();
        _s.request("POST", "/api/invoices", {{"visitId", lone["id"]}});
        // The visit belongs to the shared patient, who may have a linked account by now. The
        // made-up patient id ensures that no account is found.
        PayFromAccounts none{.form = PayFromAccounts::Form::Visit,
                             .invoiceId = id(invoiceOf(lone)),
                             .patientId = "nobody",
                             .balance = 10};
        auto pending = ::payFromGroupAccounts(*w, none);
        // The call is run to its end here, and its false result says that nothing was paid.
        QVERIFY(!blockOn(std::move(pending)));
        QVERIFY(Toaster::recent().contains("This patient has no linked group accounts."));
    }

    void billingCorrection() {
        struct Case {
            // The code the service stores, next to the words the drop-down must show for it.
            const char* mode;
            QString shown;
        };
        for (const Case& c :
             {Case{"MPESA", "Mobile Money"}, Case{"CARD", "Card"}, Case{"CASH", "Cash"}}) {
            const Json v = visit({{"billMode", c.mode}});
            auto w = open(*_admin, v, "ORG_ADMIN");
            TRY_CLICK(w.get(), "correctBilling");
            QDialog* d = dialogOpen();
            QVERIFY(d);
            QCOMPARE(d->findChild<QComboBox*>("billMode")->currentText(), c.shown);
            buttonText(d, "Cancel")->click();
            // The dialog has to be gone before the next round, or dialogOpen() could pick up the
            // old one.
            QTRY_VERIFY(!visibleDialog("kitDialog"));
        }
        const Json v = visit({{"billMode", "INSURANCE"}, {"coPayPercent", 20}});
        auto w = open(*_admin, v, "ORG_ADMIN");
        TRY_CLICK(w.get(), "correctBilling");
        QDialog* d = dialogOpen();
        QVERIFY(d);
        // The dialog asks for the insurer's share while the visit stores the patient's: a co-pay
        // of 20 is shown as 80, and typing 85 makes it 15.
        QCOMPARE(d->findChild<QLineEdit*>("billCoverage")->text(), QStringLiteral("80"));
        QCOMPARE(text(d, "billCoPay"), QStringLiteral("Patient co-pays: 20%"));
        QVERIFY(typeInto(d, "billCoverage", "85"));
        QTRY_COMPARE(text(d, "billCoPay"), QStringLiteral("Patient co-pays: 15%"));
        QVERIFY(typeInto(d, "billClaim", "CLM-77"));
        // A reason made of spaces counts as none, unlike the payment note above, while spaces
        // around real words do no harm.
        QVERIFY(typeInto(d, "billReason", "   "));
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "billReason", " Card was wrong "));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains("Billing corrected"));
        const Json stored = _s.request("GET", "/api/visits/" + id(v));
        // What is stored is the co-pay of 15, not the 85 that was typed.
        QCOMPARE(stored["coPayPercent"], Json(15.0));
        QCOMPARE(stored["claimReferenceNo"], Json("CLM-77"));
    }
};

QTEST_MAIN(TestVisitBilling)
#include "test_visit_billing.moc"
