// The finance screen's accounts panel driven as its users drive it, against the real service:
// a group account from its opening to a deposit that clears its debt, a wallet's deposit,
// limit and drain, an antenatal enrolment and its page, and the package manager.
#include "api/desktop_api.h"
#include "finance_ui.h"
#include "kit/list_view.h"
#include "screens/finance/finance_accounts.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// One service holds the data of all the tests, and several of them count on what is not there yet:
// no group account at the start of the first, a single wallet in the list, no antenatal account
// before Ann's. A test that adds any of these ahead of them breaks those checks.
class TestAccountsPanel : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Sign-in tokens, one for each role. They are used both for the panels and for direct
    // requests, so the same rights can be tried from either side.
    QString _cashier, _orgAdmin, _doctor;
    Json _east, _ann, _bob;

    static QString sid(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Waits for a dialog and returns it. QTRY_VERIFY leaves with a bare return, which a function
    // returning a pointer cannot contain, so it runs inside a lambda. When the wait runs out the
    // test is marked as failed and the result is null.
    static QDialog* dialogNamed(const char* name) {
        QDialog* d = nullptr;
        [&] { QTRY_VERIFY((d = visibleDialog(name))); }();
        return d;
    }
    // Takes the first hit, so the typed text must bring the wanted patient to the top. The hits
    // arrive some time after the typing and are awaited. The search dialog must already have been
    // asked for by the caller.
    static void pickPatient(const char* typed) {
        QDialog* search = dialogNamed("pickPatient");
        QVERIFY(search);
        QTest::keyClicks(search->findChild<QLineEdit*>("patientSearch"), typed);
        QTRY_VERIFY(search->findChild<QFrame*>("patientRow0"));
        clickOn(search->findChild<QFrame*>("patientRow0"));
    }
    // Compares the whole text of a label, not a part of it: "UGX 20,000" is not found in "+UGX
    // 20,000" or in "UGX 20,000 will remain as available credit."
    static bool boxShows(QWidget* root, const QString& text) {
        for (auto* l : root->findChildren<QLabel*>())
            if (l->text() == text)
                return true;
        return false;
    }
    // The rows of this list are drawn by the view and are not widgets, so there is nothing to look
    // up by name. The click goes to the viewport, whose coordinates visualRect() uses, at the
    // middle of the row. The row has to be scrolled into view.
    static void tapRow(ListView* list, int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
    }
    // Asks the service and not the panel, so it can show that a refused deposit stored nothing.
    int statementEntries(const Json& account) {
        return int(_s.request("GET", "/api/group-accounts/" + sid(account))["transactions"].size());
    }

private Q_SLOTS:
    void initTestCase() {
        // Keeps each message on the screen for a short time only. The checks lose nothing by it,
        // because toasted() reads the list of recent messages.
        Toaster::setDuration(50);
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // Created before the sign-ins, since the doctor is signed in at this site.
        _east =
            _s.request("POST", "/api/sites",
                       {{"name", "East Wing"}, {"code", "EAST"}, {"siteType", "SATELLITE_CLINIC"}});
        _cashier = _s.signIn("CASHIER");
        _orgAdmin = _s.signIn("ORG_ADMIN");
        _doctor = _s.signIn("DOCTOR", "doctor@clinic.test", sid(_east));
        QVERIFY2(!_cashier.isEmpty() && !_orgAdmin.isEmpty() && !_doctor.isEmpty(),
                 qPrintable(_s.error()));
        _ann = _s.request(
            "POST", "/api/patients",
            {{"firstName", "Ann"}, {"lastName", "Apio"}, {"sex", "F"}, {"phone", "0772100200"}});
        // Ann is used for the group account and the antenatal one, Bob for the wallet, so the
        // balances of these tests do not mix.
        _bob = _s.request(
            "POST", "/api/patients",
            {{"firstName", "Bob"}, {"lastName", "Okot"}, {"sex", "M"}, {"phone", "0772300400"}});
    }

    void aGroupAccountFromItsOpeningToADepositThatClearsItsDebt() {
        KitSandbox sandbox;
        auto api = _s.api(_cashier);
        AccountsPanel panel(*api, QStringLiteral("CASHIER"), _s.siteId);
        panel.resize(1280, 900);
        panel.show();
        QTRY_VERIFY(showsText(&panel, "No group accounts yet. Create one to get started."));

        // Created: the name and the owner are needed; a refused limit keeps the form.
        TRY_CLICK(&panel, "gaNew");
        QDialog* d = dialogNamed("kitDialog");
        QVERIFY(d);
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        typeInto(d, "gaName", "Apio Family");
        // The name alone is not enough; the button turns on only once the owner is filled in as
        // well.
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        typeInto(d, "gaOwnerName", "Ann Apio");
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        // A bad limit does not disable OK. It is refused after the click, with a message inside
        // the dialog, and what was typed stays there to be corrected.
        typeInto(d, "gaLimit", "-5");
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(labelText(d, "dialogError"),
                     QStringLiteral("Error: The credit limit must be a number of 0 or more."));
        QCOMPARE(fieldText(d, "gaName"), QStringLiteral("Apio Family"));
        // The comma is accepted as a thousands separator. That it was stored as 50,000 shows
        // later, in the headroom of the account in debt.
        typeInto(d, "gaLimit", "50,000");
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Account created"));
        QTRY_VERIFY(showsText(&panel, "Apio Family"));
        // The only account there is, so the first entry is the one just created. Its id is needed
        // for the direct requests below.
        const Json account = _s.request("GET", "/api/group-accounts", nullptr, _cashier)["data"][0];

        // Opened, a member added once; the second time is refused.
        QTRY_VERIFY(panel.findChild<QWidget*>("gaTable"));
        // Row names carry only an index, so the row is looked up inside its own table; another
        // table in the panel could have a tableRow0 too.
        clickOn(panel.findChild<QWidget*>("gaTable")->findChild<QFrame*>("tableRow0"));
        QTRY_COMPARE(labelText(&panel, "trailName"), QStringLiteral("Apio Family"));
        QVERIFY(showsText(&panel, "No members yet. Add patients to this account."));
        TRY_CLICK(&panel, "gaAddMember");
        pickPatient("Ann");
        QTRY_VERIFY(toasted("Member added"));
        TRY_CLICK(&panel, "gaAddMember");
        pickPatient("Ann");
        // The panel names the patient in the refusal. Waiting for it also makes sure the second
        // attempt is over before the member list is read.
        QTRY_VERIFY(toasted("Error: Ann Apio is already a member of this account."));
        QTRY_VERIFY(showsText(&panel, "Ann Apio"));
        QVERIFY(showsText(&panel, "0772100200"));

        // Suspended, then reinstated.
        TRY_CLICK(&panel, "gaToggle");
        d = dialogNamed("kitDialog");
        QCOMPARE(labelText(d, "gaToggleText"),
                 QStringLiteral("This will prevent new charges to this account."));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Account suspended"));
        QTRY_COMPARE(labelText(&panel, "gaStatus"), QStringLiteral("Suspended"));
        // One button serves both directions: its label follows the status, and a confirmation is
        // asked each time before anything changes.
        QCOMPARE(buttonLabel(&panel, "gaToggle"), QStringLiteral("Reinstate"));
        TRY_CLICK(&panel, "gaToggle");
        d = dialogNamed("kitDialog");
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Account reinstated"));
        QTRY_COMPARE(labelText(&panel, "gaStatus"), QStringLiteral("Active"));

        // Ann's bill of 30,000 goes on the account: it owes.
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", _ann["id"]}, {"siteId", _s.siteId.toStdString()}});
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        _s.request("POST", "/api/invoices/" + sid(inv) + "/items",
                   {{"description", "Scan"}, {"unitPrice", 30000}, {"quantity", 1}});
        // The charge is made directly at the service, so the open panel does not know of it. It
        // has to go back to the list and refresh before the debt can show.
        _s.request("POST", "/api/group-accounts/" + sid(account) + "/charge",
                   {{"invoiceId", inv["id"]}, {"amount", 30000}}, _cashier);
        TRY_CLICK(&panel, "gaBack");
        TRY_CLICK(&panel, "accountsRefresh");
        // Nothing was paid in before the charge, so the balance is 0 - 30,000 and the account
        // counts as being in arrears.
        QTRY_COMPARE(labelText(&panel, "arrearsHeading"), QStringLiteral("1 account in arrears"));
        QVERIFY(showsText(&panel, "Owes UGX 30,000"));
        TRY_CLICK(&panel, "arrears0");
        QTRY_VERIFY(panel.findChild<QLabel*>("gaOverdrawn"));
        // The headroom is the credit limit less the debt: 50,000 - 30,000 = 20,000.
        QCOMPARE(labelText(&panel, "gaOverdrawn"),
                 QStringLiteral("This account owes UGX 30,000 to the hospital. New charges are "
                                "only possible up to the remaining credit headroom of UGX 20,000. "
                                "Request a deposit to clear the debt."));

        // A refused deposit keeps what was typed and stores nothing.
        TRY_CLICK(&panel, "gaDeposit");
        d = dialogNamed("kitDialog");
        typeInto(d, "depositAmount", "abc");
        // Any text turns OK on, even one that is no number. The number is checked after the click,
        // and until it can be read there is no breakdown.
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(!d->findChild<QWidget*>("depositBreakdown"));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(labelText(d, "dialogError"),
                     QStringLiteral("Error: The amount must be a number above 0, such as 5000."));
        QCOMPARE(fieldText(d, "depositAmount"), QStringLiteral("abc"));
        // The one entry is the charge; the refused deposit has added none.
        QCOMPARE(statementEntries(account), 1);

        // The breakdown reads 50,000 as the service does.
        typeInto(d, "depositAmount", "50,000");
        QTRY_VERIFY(d->findChild<QWidget*>("depositBreakdown"));
        // The debt is written with the real minus sign, U+2212, not with a hyphen. The figures
        // below it follow from -30,000 + 50,000: 30,000 clears the debt and 20,000 is the new
        // balance, left as credit.
        QTRY_COMPARE(labelText(d, "bdOwed"), QString(QChar(0x2212)) + QStringLiteral("UGX 30,000"));
        QTRY_COMPARE(labelText(d, "bdDeposit"), QStringLiteral("+UGX 50,000"));
        QTRY_COMPARE(labelText(d, "bdCleared"), QStringLiteral("UGX 30,000"));
        QTRY_COMPARE(labelText(d, "bdNew"), QStringLiteral("UGX 20,000"));
        QTRY_COMPARE(labelText(d, "bdCredit"),
                     QStringLiteral("UGX 20,000 will remain as available credit."));
        // The method is chosen by its code; the receipt must show its readable name, "Mobile
        // Money".
        QVERIFY(choose(d, "depositMethod", "MOMO_MANUAL"));
        clickOn(buttonNamed(d, "dialogOk"));
        // The receipt opens only after the deposit has been accepted, so waiting for it also waits
        // for the service. It must be closed before the panel can be used further.
        QDialog* done = dialogNamed("infoDialog");
        QVERIFY(done);
        QVERIFY(boxShows(done, "UGX 50,000"));
        QVERIFY(boxShows(done, "UGX 20,000"));
        QVERIFY(boxShows(done, "Mobile Money"));
        // The receipt number is the deposit entry's id, its first eight characters.
        const Json latest = _s.request("GET", "/api/group-accounts/" + sid(account), nullptr,
                                       _cashier)["transactions"][0];
        // The service lists the newest entry first, so entry 0 is this deposit. The number is
        // shown in capitals, so an id starting "3fa85f64" would read "3FA85F64".
        QVERIFY(boxShows(
            done, QString::fromStdString(latest["id"].get<std::string>()).left(8).toUpper()));
        clickOn(buttonNamed(done, "dialogClose"));
        QTRY_VERIFY(showsText(&panel, "Statement (2 entries)"));
        auto* statement = panel.findChild<ListView*>("gaStatement");
        QVERIFY(statement);
        // The cells are read from the model, since the list has no labels to search. Cell 1 is the
        // kind of entry, 4 the amount and 5 the balance after it; row 0 is the newest.
        const QList<TableCell> deposit = statement->recordModel()->cells(0);
        QCOMPARE(deposit[1].text, QStringLiteral("DEPOSIT"));
        QCOMPARE(deposit[4].text, QStringLiteral("+UGX 50,000"));
        QCOMPARE(deposit[5].text, QStringLiteral("UGX 20,000"));
        // The charge: money out, in red without a sign.
        const QList<TableCell> charge = statement->recordModel()->cells(1);
        QCOMPARE(charge[1].text, QStringLiteral("CHARGE"));
        QCOMPARE(charge[4].text, QStringLiteral("UGX 30,000"));
        QCOMPARE(charge[4].color, std::optional<QColor>(QColor(0xDC, 0x26, 0x26)));
        // With 20,000 in credit the account no longer owes anything, so the warning must be gone.
        QVERIFY(!panel.findChild<QLabel*>("gaOverdrawn"));
    }

    void aDoctorIsRefusedTheAccounts() {
        auto api = _s.api(_doctor);
        // The panel gets the doctor's own site, so the refusal comes from the role and not from
        // asking for a site the doctor does not belong to.
        AccountsPanel panel(*api, QStringLiteral("DOCTOR"), sid(_east));
        panel.resize(1280, 900);
        panel.show();
        // The refused load is reported in the panel itself, and the button for a new account goes
        // away with it.
        QTRY_VERIFY(panel.findChild<QWidget*>("accountsError"));
        QTRY_VERIFY(!panel.findChild<QPushButton*>("gaNew"));
    }

    void aWalletDepositALimitAndADrainOnlyForAdministrators() {
        KitSandbox sandbox;
        const QString wallet = "/api/patients/" + sid(_bob) + "/wallet";
        // Bob needs money in his wallet before the panel opens: this deposit is what gives the
        // wallet list its single record.
        _s.request("POST", wallet + "/deposit", {{"amount", 15000}}, _cashier);
        auto api = _s.api(_cashier);
        AccountsPanel panel(*api, QStringLiteral("CASHIER"), std::nullopt);
        panel.resize(1280, 900);
        panel.show();
        TRY_CLICK(&panel, "webTab2");
        QTRY_VERIFY(panel.findChild<ListView*>("walletList"));
        auto* list = panel.findChild<ListView*>("walletList");
        // A single record is expected, so no other patient may have been given a wallet by an
        // earlier test.
        QCOMPARE(list->records().size(), 1);
        QCOMPARE(buttonLabel(&panel, "walletAll"), QStringLiteral("All (1)"));
        tapRow(list, 0);
        QTRY_COMPARE(labelText(&panel, "walletName"), QStringLiteral("Bob Okot"));
        QCOMPARE(labelText(&panel, "walletBalance"), QStringLiteral("UGX 15,000"));
        // A cashier manages but never drains.
        QVERIFY(!panel.findChild<QPushButton*>("walletDrain"));

        // The deposit goes by the chosen method.
        TRY_CLICK(&panel, "walletDeposit");
        QDialog* d = dialogNamed("kitDialog");
        typeInto(d, "depositAmount", "2,500");
        QVERIFY(choose(d, "depositMethod", "CHEQUE"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QDialog* done = dialogNamed("infoDialog");
        QVERIFY(boxShows(done, "Cheque"));
        QVERIFY(boxShows(done, "UGX 2,500"));
        // The balance after the deposit: 15,000 + 2,500 = 17,500. The receipt and the page behind
        // it must agree.
        QVERIFY(boxShows(done, "UGX 17,500"));
        clickOn(buttonNamed(done, "dialogClose"));
        QTRY_COMPARE(labelText(&panel, "walletBalance"), QStringLiteral("UGX 17,500"));
        const Json history = _s.request("GET", wallet + "/transactions", nullptr, _cashier);
        // The newest movement comes first. The service keeps the method's code, while the receipt
        // above showed its name.
        QCOMPARE(history["data"][0]["method"], Json("CHEQUE"));

        // The limit: a text that is no number is saved as none, then 30,000 is set.
        QCOMPARE(buttonLabel(&panel, "walletLimitButton"), QStringLiteral("Set Overdraft Limit"));
        TRY_CLICK(&panel, "walletLimitButton");
        d = dialogNamed("kitDialog");
        typeInto(d, "walletLimitInput", "lots");
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Credit limit updated"));
        // The next step opens a dialog with the same name. Without this wait, dialogNamed() could
        // return the old one while it is still closing.
        QTRY_VERIFY(!visibleDialog("kitDialog"));
        // "lots" raises no error: it is stored as a limit of 0. A limit of 0 counts as none, so
        // the button still says Set and not Update.
        QCOMPARE(_s.request("GET", wallet, nullptr, _cashier)["creditLimit"], Json(0.0));
        QCOMPARE(buttonLabel(&panel, "walletLimitButton"), QStringLiteral("Set Overdraft Limit"));
        // Both saves give the same message, and recent messages are kept. Without clearing them,
        // the wait after the second save would be met by the first one's message.
        Toaster::recent().clear();
        TRY_CLICK(&panel, "walletLimitButton");
        d = dialogNamed("kitDialog");
        typeInto(d, "walletLimitInput", "30,000");
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Credit limit updated"));
        QTRY_COMPARE(labelText(&panel, "walletLimit"), QStringLiteral("UGX 30,000"));
        QCOMPARE(buttonLabel(&panel, "walletLimitButton"),
                 QStringLiteral("Update Overdraft Limit"));

        // The drain is refused to the cashier by the service too, and nothing moves.
        try {
            // A missing button proves nothing about the service, so the drain is also tried
            // directly. The request must throw; if it returns, QFAIL ends the test.
            _s.request("POST", wallet + "/drain", {{"reason", "Typo"}}, _cashier);
            QFAIL("a cashier drained a wallet");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 403);
        }
        // The refusal has to leave the money where it was, at 17,500.
        QCOMPARE(_s.request("GET", wallet, nullptr, _cashier)["balance"], Json(17500.0));

        // An organisation administrator drains it with a reason.
        auto admin = _s.api(_orgAdmin);
        // A second panel with its own token, next to the cashier's: the drain button depends on
        // the role given here, and the drain itself on the token.
        AccountsPanel adminPanel(*admin, QStringLiteral("ORG_ADMIN"), std::nullopt);
        adminPanel.resize(1280, 900);
        adminPanel.show();
        TRY_CLICK(&adminPanel, "webTab2");
        QTRY_VERIFY(adminPanel.findChild<ListView*>("walletList"));
        tapRow(adminPanel.findChild<ListView*>("walletList"), 0);
        TRY_CLICK(&adminPanel, "walletDrain");
        d = dialogNamed("kitDialog");
        // A reason is required, so OK stays off until one is typed.
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        typeInto(d, "walletDrainReason", "Entered in error");
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Balance drained: UGX 17,500 removed from Bob Okot's wallet."));
        QTRY_VERIFY(toasted("Balance drained"));
        // After the drain the panel leaves the wallet's page and shows the list again.
        QTRY_VERIFY(adminPanel.findChild<ListView*>("walletList"));
        QCOMPARE(_s.request("GET", wallet, nullptr, _cashier)["balance"], Json(0));
    }

    void anAntenatalEnrolmentWithADepositASecondRefusedAndItsPage() {
        KitSandbox sandbox;
        auto api = _s.api(_cashier);
        AccountsPanel panel(*api, QStringLiteral("CASHIER"), _s.siteId);
        panel.resize(1280, 900);
        panel.show();
        TRY_CLICK(&panel, "webTab1");
        QTRY_VERIFY(showsText(
            &panel, "No ANC accounts enrolled yet. Click \"Enroll ANC Patient\" to get started."));

        // Fills in and confirms the enrolment dialog. With full set to false only the patient is
        // chosen, which is enough to turn OK on: package, amount, due date and opening deposit are
        // optional. It does not wait for the outcome, because a success and a refusal end in
        // different dialogs.
        auto enrol = [&](bool full) {
            TRY_CLICK(&panel, "ancEnroll");
            QDialog* d = dialogNamed("kitDialog");
            QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
            TRY_CLICK(d, "ancPickPatient");
            // The patient search opens over the enrolment dialog. They have different names, so d
            // stays valid and is used again once the patient is picked.
            pickPatient("Ann");
            QTRY_COMPARE(labelText(d, "ancChosen"), QStringLiteral("Ann Apio"));
            if (full) {
                QVERIFY(choose(d, "ancEnrolPackage", "ANC Package 1"));
                typeInto(d, "ancPackageAmount", "300,000");
                // Set before the click, which takes it as the picker's answer. The button then
                // shows the chosen date as its own label.
                Pickers::setNextDate(QDate(2027, 1, 20));
                TRY_CLICK(d, "ancPickDue");
                QTRY_COMPARE(buttonLabel(d, "ancPickDue"), QStringLiteral("20 Jan 2027"));
                typeInto(d, "ancOpening", "100,000");
                QVERIFY(choose(d, "ancOpeningMethod", "BANK"));
            }
            QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
            clickOn(buttonNamed(d, "dialogOk"));
        };
        enrol(true);
        // The opening deposit gets a receipt like any other deposit, with the method's name and
        // not its code.
        QDialog* done = dialogNamed("infoDialog");
        QVERIFY(boxShows(done, "UGX 100,000"));
        QVERIFY(boxShows(done, "Bank Transfer"));
        clickOn(buttonNamed(done, "dialogClose"));
        QTRY_VERIFY(showsText(&panel, "Ann Apio"));
        QCOMPARE(labelText(&panel, "ancCount"), QStringLiteral("1"));

        // A second account for Ann is refused; the dialog keeps her.
        enrol(false);
        // The refusal leaves the same dialog open, with the message in it and Ann still chosen, so
        // it has to be cancelled by hand before the panel can be used.
        QDialog* d = dialogNamed("kitDialog");
        QTRY_COMPARE(labelText(d, "dialogError"),
                     QStringLiteral("Error: Ann Apio already has an antenatal account."));
        QCOMPARE(labelText(d, "ancChosen"), QStringLiteral("Ann Apio"));
        clickOn(buttonNamed(d, "dialogCancel"));
        // The count is compared with an unsigned number because size() is unsigned and QCOMPARE
        // wants the same type on both sides. It shows that the refused attempt stored no second
        // account.
        QCOMPARE(_s.request("GET", "/api/anc-accounts", nullptr, _cashier)["data"].size(), 1u);

        // Its page: the balance, what the package still needs, the opening deposit.
        QTRY_VERIFY(panel.findChild<QWidget*>("ancTable"));
        clickOn(panel.findChild<QWidget*>("ancTable")->findChild<QFrame*>("tableRow0"));
        QTRY_COMPARE(labelText(&panel, "ancName"), QStringLiteral("Ann Apio"));
        QCOMPARE(labelText(&panel, "ancBalance"), QStringLiteral("UGX 100,000"));
        // The package amount less what has been paid in: 300,000 - 100,000 = 200,000.
        QCOMPARE(labelText(&panel, "ancDue"), QStringLiteral("Still due: UGX 200,000"));
        QVERIFY(showsText(&panel, "DEPOSIT"));
        QVERIFY(showsText(&panel, "+UGX 100,000"));
        QVERIFY(panel.findChild<QWidget*>("ancNoCovered"));
    }

    void packageItemsFromTheCatalogueAndDefaultsRestoredTwice() {
        KitSandbox sandbox;
        // The catalogue item has to exist before the search in the dialog can find it. Its type is
        // what later puts it into the lab group.
        _s.request("POST", "/api/items",
                   {{"name", "Haemoglobin Rapid"}, {"itemType", "LAB_TEST"}, {"sku", "HB-1"}});
        auto api = _s.api(_cashier);
        AccountsPanel panel(*api, QStringLiteral("CASHIER"), _s.siteId);
        panel.resize(1280, 900);
        panel.show();
        TRY_CLICK(&panel, "webTab1");
        QTRY_VERIFY(panel.findChild<QWidget*>("ancNoItems"));
        TRY_CLICK(&panel, "ancChip1");
        // The second package also starts empty, so the counts further down come only from what
        // this test adds.
        QTRY_VERIFY(panel.findChild<QWidget*>("ancNoItems"));

        // An item found in the catalogue.
        TRY_CLICK(&panel, "ancAddItem");
        QDialog* d = dialogNamed("kitDialog");
        typeInto(d, "svcName", "H");
        // One letter starts no search, so there is neither a sign of searching nor a report of no
        // match. The longer text typed next does search.
        QVERIFY(!d->findChild<QLabel*>("svcSearching"));
        QVERIFY(!d->findChild<QLabel*>("svcNoMatch"));
        typeInto(d, "svcName", "Haem");
        QTRY_VERIFY(d->findChild<QPushButton*>("svcHit0"));
        // The hit shows the name, two spaces and the stock code, which tells apart items with
        // similar names.
        QCOMPARE(buttonLabel(d, "svcHit0"), QStringLiteral("Haemoglobin Rapid  HB-1"));
        TRY_CLICK(d, "svcHit0");
        // Taking the hit replaces the typed "Haem" with the item's full name.
        QTRY_COMPARE(fieldText(d, "svcName"), QStringLiteral("Haemoglobin Rapid"));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Service added"));
        QTRY_COMPARE(labelText(&panel, "ancGroup_LAB"), QStringLiteral("Lab Tests (1)"));

        // The standard items, twice: nothing doubles.
        for (const char* expected :
             {"Defaults restored: Added 12 items", "Defaults restored: Added 0 items"}) {
            // Each round waits for its own text, 12 items and then 0, so the message left from the
            // first round cannot satisfy the second.
            TRY_CLICK(&panel, "ancRestore");
            d = dialogNamed("kitDialog");
            clickOn(buttonNamed(d, "dialogOk"));
            QTRY_VERIFY(toasted(expected));
            // The item added by hand stays, and the defaults bring seven more tests: 1 + 7 = 8.
            // The second round must leave it at 8.
            QTRY_COMPARE(labelText(&panel, "ancGroup_LAB"), QStringLiteral("Lab Tests (8)"));
        }
        QCOMPARE(labelText(&panel, "ancGroup_DRUG"), QStringLiteral("Drugs (4)"));
        // The spaces in the package name are written as %20 because it is part of the path. The
        // total is the one item added by hand plus the 12 defaults, 13; 8 tests and 4 drugs make
        // 12 of these, so one belongs to another group.
        QCOMPARE(_s.request("GET", "/api/anc-packages/ANC%20Package%202/services", nullptr,
                            _cashier)["data"]
                     .size(),
                 13u);
    }
};

QTEST_MAIN(TestAccountsPanel)
#include "test_accounts_panel.moc"
