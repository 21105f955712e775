// The patient panel and profile as a reception desk uses them, against the real service:
// what they show after each action, the insured rule, the account payment and the panel's fit.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit_ui.h"
#include "platform/printing.h"
#include "screens/patients/patient_profile_tabs.h"
#include "screens/patients/patients_screen.h"
#include "service_session.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

// All tests but the one with scripted admissions work on the same service, and patients stay there
// once created. Each test therefore uses last names of its own, so its search finds its own
// patients and no others.
class TestPatientProfile : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Created in initTestCase, because it needs the token of a session that has started. The
    // screens only borrow it.
    std::unique_ptr<DesktopApi> _api;

    // Registers a patient through the service and returns its reply, from which callers take the
    // id. The extra fields are merged over the three basic ones, so a test can add to them or
    // replace them.
    Json patient(const char* first, const char* last, Json extra = Json::object()) {
        Json body = {{"firstName", first}, {"lastName", last}, {"sex", "F"}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return _s.request("POST", "/api/patients", body);
    }

    // Searches for the last name and opens the panel on the only row.
    static void open(PatientsScreen& screen, const QString& last) {
        typeInto(&screen, QStringLiteral("patientSearch"), last);
        QWidget* row = nullptr;
        // Both conditions are needed. A first row also exists before the search takes effect, and
        // clicking it then would open another patient; the count of one shows that the filtered
        // list has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(
            (row = screen.findChild<QWidget*>(QStringLiteral("patientRow0"))) &&
                showsText(&screen, QStringLiteral("Showing 1 of 1")),
            5000);
        QTest::mouseClick(row, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(screen.findChild<PatientProfileTabs*>(), 5000);
    }

    // An empty text stands for a missing label, so callers can poll while the panel is still being
    // built.
    static QString labelText(QWidget* root, const QString& name) {
        auto* l = root->findChild<QLabel*>(name);
        return l ? l->text() : QString();
    }

    // The value shown beside a figure's label.
    static QString figure(QWidget* root, const QString& name) {
        // A figure is a small widget with its caption and its value as labels; the value is the
        // last of them. Without the widget or any label the result is empty, which no expected
        // amount matches.
        auto* w = root->findChild<QWidget*>(name);
        if (!w)
            return {};
        const auto labels = w->findChildren<QLabel*>();
        return labels.isEmpty() ? QString() : labels.last()->text();
    }

    // The tabs are known by their position. The tests here use 0 for visits, 2 for billing, 3 for
    // group accounts, 4 for admissions, 5 for drug reactions and 7 for emails.
    static QString tabText(QWidget* root, int i) {
        auto* b = root->findChild<QPushButton*>(QStringLiteral("webTab%1").arg(i));
        return b ? b->text() : QString();
    }

private Q_SLOTS:
    // Prepares what the tests share. Toasts are cut to 30 ms so they do not linger over the
    // screens; the tests read them from the list of recent ones. Printing is replaced by a
    // capturing object, as one test records a payment with a receipt.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _api = _s.api(_s.adminToken);
        Toaster::setDuration(30);
        Printing::setInstance(std::make_unique<CapturingPrinting>());
    }

    // The red box, the contact and the visit figures follow the edit and the new visit.
    void theProfileFollowsAnEditAndANewVisit() {
        // Starts with values that the edit below replaces, so an old text left in either box would
        // be noticed.
        patient("Ruth", "Stale", {{"allergies", "Penicillin"}, {"emergencyContactName", "Tom"}});
        PatientsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1200, 800);
        screen.show();
        open(screen, QStringLiteral("Stale"));
        if (QTest::currentTestFailed())
            return;
        auto* profile = screen.findChild<PatientProfileTabs*>();
        // The flag is set when the profile's first load is done; before that, the boxes may not
        // hold the patient's data.
        QTRY_VERIFY(profile->_booted);
        QTRY_VERIFY(showsText(profile, QStringLiteral("Penicillin")));
        TRY_CLICK(&screen, QStringLiteral("editPatient"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        typeInto(dlg, QStringLiteral("edit_allergies"), QStringLiteral("Sulfa drugs"));
        typeInto(dlg, QStringLiteral("edit_emergencyContactName"), QStringLiteral("Mary"));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // The box is looked up again on each try, because the edit may have rebuilt that part of
        // the panel.
        QTRY_VERIFY(showsText(screen.findChild<QWidget*>(QStringLiteral("allergiesBox")),
                              QStringLiteral("Sulfa drugs")));
        // No phone number was ever entered for the contact, so a dash follows the new name.
        QTRY_VERIFY(showsText(screen.findChild<QWidget*>(QStringLiteral("emergencyBox")),
                              QStringLiteral("Mary · —")));
        // The starting point for the count: without the zero here, the one expected after the
        // visit would not prove a change.
        QCOMPARE(tabText(profile, 0), QStringLiteral("Visit History (0)"));

        TRY_CLICK(&screen, QStringLiteral("newVisit"));
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        // The site field appears after the dialog itself, so it has to be awaited before a site
        // can be chosen.
        QTRY_VERIFY(dlg->findChild<QComboBox*>(QStringLiteral("visitSite")));
        QVERIFY(choose(dlg, QStringLiteral("visitSite"), _s.siteId));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Visit created successfully")));
        // The tab's count and the figures must move without the patient being opened again.
        QTRY_COMPARE(tabText(profile, 0), QStringLiteral("Visit History (1)"));
        QTRY_COMPARE(figure(profile, QStringLiteral("figure_TotalVisits")), QStringLiteral("1"));
        // A dash means there is no visit yet. The exact date is not compared; it only has to be
        // there.
        QTRY_VERIFY(figure(profile, QStringLiteral("figure_FirstVisit")) != QStringLiteral("—"));
    }

    // Figures the service works out from the bills; "25,000" is an amount like "25000".
    void billingFiguresAndGroupedAmounts() {
        // The invoice hangs on an outpatient visit, which is what makes its amount count under
        // OPD. With nothing else billed, the total is the same figure.
        const Json p = patient("Owen", "Owing");
        const QString pid = QString::fromStdString(p["id"]);
        const Json visit = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        const Json inv =
            _s.request("POST", "/api/invoices", {{"patientId", p["id"]}, {"visitId", visit["id"]}});
        // The API call is asynchronous. blockOn runs it to its end, so the item is on the invoice
        // before the screen opens.
        blockOn(_api->addInvoiceItem(QString::fromStdString(inv["id"]), "Consultation", "3000"));
        PatientsScreen screen(*_api, QStringLiteral("RECEPTION"));
        screen.show();
        open(screen, QStringLiteral("Owing"));
        if (QTest::currentTestFailed())
            return;
        auto* profile = screen.findChild<PatientProfileTabs*>();
        QTRY_COMPARE(figure(profile, QStringLiteral("opdOutstanding")),
                     QStringLiteral("UGX 3,000"));
        QTRY_COMPARE(figure(profile, QStringLiteral("totalOutstanding")),
                     QStringLiteral("UGX 3,000"));
        QTRY_VERIFY(showsText(profile, QStringLiteral("OPD Outstanding: ")));
        // Billed elsewhere meanwhile: choosing the same patient again shows it.
        blockOn(_api->addInvoiceItem(QString::fromStdString(inv["id"]), "Dressing", "2000"));
        QTest::mouseClick(screen.findChild<QWidget*>(QStringLiteral("patientRow0")),
                          Qt::LeftButton);
        // 3,000 and the 2,000 added meanwhile make 5,000. The row was already selected, so the
        // second click must cause a fresh read and not be ignored.
        QTRY_COMPARE(figure(profile, QStringLiteral("opdOutstanding")),
                     QStringLiteral("UGX 5,000"));

        TRY_CLICK(&screen, QStringLiteral("billAndReceipt"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        // The amount carries a thousands separator. Read wrongly, it could end as 25 or be
        // refused.
        typeInto(dlg, QStringLiteral("billAmount"), QStringLiteral("25,000"));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Payment recorded.")));
        // Reads the result from the service, since the toast alone does not show which amount was
        // stored.
        const Json invoices = _s.request("GET", "/api/patients/" + pid + "/invoices");
        double paid = 0;
        // Adds up what was paid over all of the patient's invoices. The first one is still unpaid
        // and adds 0, so the sum of 25,000 comes from the extra bill alone.
        for (const auto& i : invoices["data"])
            paid += i["totalPaid"].get<double>();
        QCOMPARE(paid, 25000.0);
        // Paid in full: the extra bill leaves the figures as they were.
        QTRY_COMPARE(figure(profile, QStringLiteral("extraBillOutstanding")),
                     QStringLiteral("UGX 0"));
    }

    // A Cash patient sent with an insurer is uninsured everywhere; an insured one is insured
    // everywhere.
    void insuredOrNotIsOneAnswer() {
        // The insurer is attached to both patients, so only the billing mode can tell them apart.
        // Their last names share a beginning, which lets one search show both.
        const Json insurer = _s.request("POST", "/api/insurers", {{"name", "Tamarind Care"}});
        patient("Cash", "Payerone", {{"defaultBillMode", "Cash"}, {"insurerId", insurer["id"]}});
        patient("Covered", "Payertwo",
                {{"defaultBillMode", "INSURANCE"},
                 {"insurerId", insurer["id"]},
                 {"insuranceCardNo", "S-9"}});
        PatientsScreen screen(*_api, QStringLiteral("RECEPTION"));
        screen.show();
        typeInto(&screen, QStringLiteral("patientSearch"), QStringLiteral("Payer"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Showing 2 of 2")));
        // Of the two, only the patient in insurance mode may remain, although the other one has an
        // insurer on record too.
        QVERIFY(choose(&screen, QStringLiteral("insuranceFilter"), QStringLiteral("Insured")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Showing 1 of 1")));
        QVERIFY(showsText(&screen, QStringLiteral("Covered Payertwo")));
        QVERIFY(showsText(&screen, QStringLiteral("Tamarind Care")));
        QVERIFY(choose(&screen, QStringLiteral("insuranceFilter"), QStringLiteral("Uninsured")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Cash Payerone")) &&
                    showsText(&screen, QStringLiteral("Showing 1 of 1")));
        // The row of the cash patient must not name the insurer it was sent with.
        QVERIFY(showsText(&screen, QStringLiteral("No Insurance")));
        QTest::mouseClick(screen.findChild<QWidget*>(QStringLiteral("patientRow0")),
                          Qt::LeftButton);
        // Checks that the profile exists before reading its flag, as the click opens it only after
        // a moment.
        QTRY_VERIFY(screen.findChild<PatientProfileTabs*>() &&
                    screen.findChild<PatientProfileTabs*>()->_booted);
        auto* block = screen.findChild<QWidget*>(QStringLiteral("coverageBlock"));
        QTRY_COMPARE(labelText(block, QStringLiteral("coverageMode")),
                     QStringLiteral("Cash / Self-pay"));
        // The third place to agree, after the filter and the row: the profile's coverage block
        // leaves the insurer out as well.
        QTRY_VERIFY(!showsText(block, QStringLiteral("Tamarind Care")));
    }

    // The profile pays an open invoice from the patient's group accounts made through the
    // service's account routes.
    void payFromAccountSplitsOverTwoAccounts() {
        // Sets up one invoice of 100,000 and two accounts with 70,000 and 50,000. Neither account
        // covers the invoice alone, but together they hold 120,000, so the payment has to be
        // split.
        const Json p = patient("Grace", "Splitter");
        const QString pid = QString::fromStdString(p["id"]);
        // Creates an account, adds the patient as a member and pays in a deposit. The credit limit
        // is 0, so the amount available is exactly the deposit.
        auto account = [&](const char* name, const char* deposit) {
            const Json a = _s.request(
                "POST", "/api/group-accounts",
                {{"name", name}, {"type", "FAMILY"}, {"ownerName", "Owner"}, {"creditLimit", "0"}});
            const QString id = QString::fromStdString(a["id"]);
            _s.request("POST", "/api/group-accounts/" + id + "/members", {{"patientId", p["id"]}});
            _s.request("POST", "/api/group-accounts/" + id + "/deposit",
                       {{"amount", deposit}, {"method", "CASH"}, {"reference", ""}, {"notes", ""}});
            return id;
        };
        // The first account created is the first in the dialog and in the tab, so the fields
        // ending in 0 belong to it and those ending in 1 to the second.
        account("Home", "70000");
        account("Work", "50000");
        const Json inv = blockOn(_api->createInvoice(pid));
        blockOn(_api->addInvoiceItem(QString::fromStdString(inv["id"]), "Scan", "100000"));

        // A nurse never sees the button; a cashier does.
        PatientProfileTabs nurse(*_api, p, QStringLiteral("NURSE"));
        nurse.show();
        TRY_CLICK(&nurse, QStringLiteral("webTab2"));
        // Waits until billing has loaded. Before that the button is missing for any role, and its
        // absence would say nothing.
        QTRY_VERIFY(nurse._billingLoaded);
        QTRY_VERIFY(!nurse.findChild<QPushButton*>(QStringLiteral("payFromAccount")));

        PatientProfileTabs profile(*_api, p, QStringLiteral("CASHIER"));
        profile.show();
        TRY_CLICK(&profile, QStringLiteral("webTab2"));
        QTRY_VERIFY(profile.findChild<QPushButton*>(QStringLiteral("payFromAccount")));
        TRY_CLICK(&profile, QStringLiteral("payFromAccount"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        QVERIFY(showsText(dlg, QStringLiteral("Balance due: UGX 100,000")));
        QVERIFY(showsText(dlg, QStringLiteral("FAMILY · Available: UGX 70,000")));
        // Finds the button anew for each check, so no pointer is kept across the changes made in
        // the dialog.
        auto ok = [dlg] { return dlg->findChild<QPushButton*>(QStringLiteral("dialogOk")); };
        // Nothing is allocated yet, so there is nothing to pay.
        QVERIFY(!ok()->isEnabled());
        // One pair of entries with the state they must lead to: whether the payment can be
        // confirmed and what the total line says.
        struct Step {
            QString first, second;
            bool enabled;
            QString total;
        };
        // 60,000 and 40,000.02 exceed the balance by 0.02 and are refused, while 0.01 too much is
        // let through; both totals read 100,000 because the display has no decimals. A negative
        // entry blocks the payment although the sum of 95 is positive. An empty second field
        // counts as nothing, and 60,000 alone is a valid part payment.
        for (const Step& step :
             QList<Step>{{"60000", "40000.02", false,
                          "Total allocated: UGX 100,000  — exceeds balance due"},
                         {"60000", "40000.01", true, "Total allocated: UGX 100,000"},
                         {"-5", "100", false, "Total allocated: UGX 95"},
                         {"60,000", "", true, "Total allocated: UGX 60,000"}}) {
            typeInto(dlg, QStringLiteral("payAmount0"), step.first);
            typeInto(dlg, QStringLiteral("payAmount1"), step.second);
            QTRY_COMPARE(labelText(dlg, QStringLiteral("payTotal")), step.total);
            QCOMPARE(ok()->isEnabled(), step.enabled);
        }
        // Fills in what is still open, not all that the account holds: the balance of 100,000 less
        // the 60,000 in the first field gives 40,000, which is within the 50,000 available.
        TRY_CLICK(dlg, QStringLiteral("payFill1"));
        QTRY_COMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("payAmount1"))->text(),
                     QStringLiteral("40000"));
        QTRY_COMPARE(labelText(dlg, QStringLiteral("payTotal")),
                     QStringLiteral("Total allocated: UGX 100,000"));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Payment posted")));
        // The totals must come from a reload after the payment, so both the loaded flag and the
        // new text are awaited.
        QTRY_VERIFY(profile._billingLoaded && labelText(&profile, QStringLiteral("invoiceTotals"))
                                                  .contains(QStringLiteral("Paid: UGX 100,000")));
        // Nothing is left to pay, so even a cashier no longer gets the button.
        QVERIFY(!profile.findChild<QPushButton*>(QStringLiteral("payFromAccount")));
        // Each account's ledger shows its charge.
        TRY_CLICK(&profile, QStringLiteral("webTab3"));
        // The second account, which was charged with the filled-in 40,000.
        QTRY_VERIFY(profile.findChild<QWidget*>(QStringLiteral("groupAccount1")));
        clickOn(profile.findChild<QWidget*>(QStringLiteral("groupAccount1")));
        // The sign is the typographic minus and not a hyphen; a search with a hyphen would not
        // find the amount.
        QTRY_VERIFY(showsText(&profile, QStringLiteral("−UGX 40,000")));
    }

    // The read-only tabs and the ledger with records in them.
    void admissionsReactionsAndLedgerWithRecords() {
        const Json p = patient("Ada", "Reactor");
        const QString pid = QString::fromStdString(p["id"]);
        // The severity is sent as a code and must appear as words. No reporter is given, so the
        // tab names "Staff".
        _s.request("POST", "/api/adverse-drug-reactions",
                   {{"patientId", p["id"]},
                    {"drugName", "Amoxicillin"},
                    {"severity", "LIFE_THREATENING"},
                    {"reactionDescription", "Rash and swelling"},
                    {"flaggedOnPatient", true}});
        PatientProfileTabs profile(*_api, p, QStringLiteral("ORG_ADMIN"));
        profile.show();
        TRY_CLICK(&profile, QStringLiteral("webTab5"));
        QTRY_VERIFY(showsText(&profile, QStringLiteral("Amoxicillin")));
        QVERIFY(showsText(&profile, QStringLiteral("Life threatening")));
        QVERIFY(showsText(&profile, QStringLiteral("Reported by: Staff")));
        QVERIFY(showsText(&profile, QStringLiteral("Flagged on patient")));
        QCOMPARE(tabText(&profile, 5), QStringLiteral("ADR History (1)"));

        // An account with a deposit and a charge; the type filter narrows the ledger.
        const Json acc = _s.request(
            "POST", "/api/group-accounts",
            {{"name", "Reactor Family"}, {"ownerName", "Owner"}, {"creditLimit", "100000"}});
        // Numbers for the ledger: a credit limit of 100,000, a deposit of 50,000 and a charge of
        // 75,000.
        const QString aid = QString::fromStdString(acc["id"]);
        _s.request("POST", "/api/group-accounts/" + aid + "/members", {{"patientId", p["id"]}});
        _s.request(
            "POST", "/api/group-accounts/" + aid + "/deposit",
            {{"amount", "50000"}, {"method", "CASH"}, {"reference", "DEP-7"}, {"notes", ""}});
        const Json inv = blockOn(_api->createInvoice(pid));
        blockOn(_api->addInvoiceItem(QString::fromStdString(inv["id"]), "Ward", "75000"));
        // Charges the whole invoice to the one account. The amount is sent as a number here, while
        // the deposit above went out as text.
        _s.request("POST", "/api/group-accounts/charge-split",
                   {{"invoiceId", inv["id"]},
                    {"patientId", pid.toStdString()},
                    {"allocations",
                     Json::array({{{"accountId", aid.toStdString()}, {"amount", 75000}}})}});
        TRY_CLICK(&profile, QStringLiteral("webTab3"));
        QTRY_VERIFY(profile.findChild<QWidget*>(QStringLiteral("groupAccount0")));
        // 50,000 paid in less 75,000 charged leaves −25,000. With the credit limit of 100,000
        // added, 75,000 remain available.
        QTRY_COMPARE(labelText(&profile, QStringLiteral("groupBalance")),
                     QStringLiteral("UGX −25,000"));
        QTRY_COMPARE(labelText(&profile, QStringLiteral("groupAvail")),
                     QStringLiteral("Avail: UGX 75,000"));
        // The balance shows on the account itself; its ledger entries appear only after it has
        // been clicked.
        clickOn(profile.findChild<QWidget*>(QStringLiteral("groupAccount0")));
        QTRY_VERIFY(showsText(&profile, QStringLiteral("+UGX 50,000")));
        QVERIFY(showsText(&profile, QStringLiteral("−UGX 75,000")));
        // The charge has to disappear while the deposit stays, which its reference proves. The
        // button for clearing the filters comes with the active filter.
        QVERIFY(choose(&profile, QStringLiteral("ledgerType"), QStringLiteral("DEPOSIT")));
        QTRY_VERIFY(!showsText(&profile, QStringLiteral("−UGX 75,000")));
        QVERIFY(showsText(&profile, QStringLiteral("DEP-7")));
        QVERIFY(profile.findChild<QPushButton*>(QStringLiteral("clearLedgerFilters")));
    }

    void admissionsTabWithRecords() {
        HttpStub stub;
        // The two admissions differ where the display has to decide: the first has no ward and
        // lasted one day, the second has a ward and a bed and lasted three. That covers the
        // fallback name as well as the singular and plural of "day".
        stub.on("GET", "/api/patients/p1/admissions",
                StubReply::json({{"data", Json::array({{{"id", "a1"},
                                                        {"status", "ADMITTED"},
                                                        {"days", 1},
                                                        {"diagnosis", "Malaria"}},
                                                       {{"id", "a2"},
                                                        {"wardName", "Ward B"},
                                                        {"bedNumber", "4"},
                                                        {"status", "DISCHARGED"},
                                                        {"days", 3}}})}}));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        // The profile accepts a minimal patient. The id is what matters, since it forms the path
        // of the scripted route.
        PatientProfileTabs profile(api, {{"id", "p1"}, {"firstName", "Ann"}},
                                   QStringLiteral("DOCTOR"));
        profile.show();
        TRY_CLICK(&profile, QStringLiteral("webTab4"));
        QTRY_VERIFY(showsText(&profile, QStringLiteral("Unknown Ward")));
        // The text is passed on as the message too, so a failure names the missing one. It is
        // converted from UTF-8 because one entry contains a long dash.
        for (const char* text :
             {"Currently Admitted", "Length of stay: 1 day", "Diagnosis: Malaria", "Ward B — Bed 4",
              "Discharged", "Length of stay: 3 days"})
            QVERIFY2(showsText(&profile, QString::fromUtf8(text)), text);
        QCOMPARE(tabText(&profile, 4), QStringLiteral("Admissions (2)"));
    }

    void registrationNeedsASexAndAPastBirthDate() {
        PatientsScreen screen(*_api, QStringLiteral("RECEPTION"));
        screen.show();
        TRY_CLICK(&screen, QStringLiteral("registerPatient"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        typeInto(dlg, QStringLiteral("reg_firstName"), QStringLiteral("Nora"));
        typeInto(dlg, QStringLiteral("reg_lastName"), QStringLiteral("Unsexed"));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // The names are filled in and no birth date is given, so the missing sex is the only
        // reason left for the refusal. The dialog stays open for the next step.
        QTRY_VERIFY(showsText(dlg, QStringLiteral("Error: Choose the patient's sex")));
        QVERIFY(choose(dlg, QStringLiteral("reg_sex"), QStringLiteral("F")));
        // Typed as text and not picked, so it gets past the calendar's own limit and has to be
        // caught on submission. Three days ahead is the future in any time zone.
        typeInto(dlg, QStringLiteral("reg_dob"),
                 QDate::currentDate().addDays(3).toString(QStringLiteral("yyyy-MM-dd")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(
            showsText(dlg, QStringLiteral("Error: The date of birth cannot be in the future.")));
        // The calendar ends today: a later pick is refused with the reason.
        Pickers::setNextDate(QDate::currentDate().addDays(1));
        clickOn(buttonText(dlg, QStringLiteral("Pick")));
        // The allowed range runs from the start of 1900 to today; the expected sentence is built
        // with the same limits.
        QTRY_VERIFY(Toaster::recent().contains(Pickers::refusal(
            QDate::currentDate().addDays(1), QDate(1900, 1, 1), QDate::currentDate())));
        // A valid pick has to replace the future date that is still in the field, or the
        // submission after it would be refused again.
        Pickers::setNextDate(QDate(1990, 5, 17));
        clickOn(buttonText(dlg, QStringLiteral("Pick")));
        QTRY_COMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("reg_dob"))->text(),
                     QStringLiteral("1990-05-17"));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Patient registered")));
        // Searches the service for the new patient, so the check covers the stored record and not
        // just the toast.
        const Json r = _s.request("GET", "/api/patients?q=Unsexed");
        QCOMPARE(r["patients"][0]["sex"], Json("F"));
    }

    // An administrator's figures count the patient just registered.
    void theOrganisationTotalFollowsARegistration() {
        PatientsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.show();
        // Takes the number out of the title line. Split at spaces, "Org total: 1,234" has "1,234"
        // as its third part, index 2, and without the comma that reads as 1234. The result is −1
        // while the line is not shown.
        auto total = [&screen] {
            for (const QString& t :
                 labelTexts(screen.findChild<QWidget*>(QStringLiteral("patientsTitle"))))
                if (t.startsWith(QStringLiteral("Org total: ")))
                    return t.section(QLatin1Char(' '), 2, 2).remove(QLatin1Char(',')).toInt();
            return -1;
        };
        // A value above 0 rules out both the missing line and a figure that has not been loaded
        // yet.
        QTRY_VERIFY(total() > 0);
        // The total is compared with itself, because other tests register patients in the same
        // organisation.
        const int before = total();
        TRY_CLICK(&screen, QStringLiteral("registerPatient"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        typeInto(dlg, QStringLiteral("reg_firstName"), QStringLiteral("Counted"));
        typeInto(dlg, QStringLiteral("reg_lastName"), QStringLiteral("Once"));
        QVERIFY(choose(dlg, QStringLiteral("reg_sex"), QStringLiteral("M")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // The figure has to rise by exactly one with no reload asked for by the user.
        QTRY_COMPARE(total(), before + 1);
    }

    // At 1280 x 720 (a 1040-wide page beside the sidebar) the panel fits its pane; the tabs
    // scroll as a strip; a tab switch redraws only the tab; Escape closes the panel.
    void thePanelFitsItsPane() {
        // The allergy gives the profile its red box, which serves further down as the mark of a
        // header that was not rebuilt.
        patient("Wide", "Fitter", {{"allergies", "Latex"}});
        PatientsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1040, 660);
        screen.show();
        open(screen, QStringLiteral("Fitter"));
        if (QTest::currentTestFailed())
            return;
        auto* profile = screen.findChild<PatientProfileTabs*>();
        QTRY_VERIFY(profile->_booted);
        auto* pane = screen.findChild<QScrollArea*>(QStringLiteral("patientPanel"));
        // The panel sits in a scroll area, so content wider than the viewport would be cut off or
        // need sideways scrolling.
        QTRY_VERIFY(pane->widget()->width() <= pane->viewport()->width());
        // The smallest width the content accepts must fit too. The current width alone could look
        // right while the layout is being squeezed.
        QVERIFY(pane->widget()->minimumSizeHint().width() <= pane->viewport()->width());
        auto* close = screen.findChild<QPushButton*>(QStringLiteral("closePanel"));
        // Takes the right edge of the close button in the viewport's coordinates; further right
        // than the viewport's width, the button would be out of sight.
        QTRY_VERIFY(close->mapTo(pane->viewport(), QPoint(close->width(), 0)).x() <=
                    pane->viewport()->width());
        // Compares only the strip itself with the viewport. The buttons inside may be wider
        // together, as the strip scrolls. Hidden strips are passed over.
        auto stripFits = [&] {
            for (auto* strip :
                 profile->findChildren<QScrollArea*>(QStringLiteral("profileTabStrip")))
                if (strip->isVisible() && strip->width() > pane->viewport()->width())
                    return false;
            return true;
        };
        QTRY_VERIFY(stripFits());
        QTRY_VERIFY(
            profile->findChild<QPushButton*>(QStringLiteral("webTab7"))); // Emails, reachable

        // A QPointer turns null when its widget is destroyed, so it shows later whether the header
        // is the same object or a new one.
        QPointer<QWidget> header = profile->findChild<QWidget*>(QStringLiteral("allergiesBox"));
        QVERIFY(header);
        TRY_CLICK(profile, QStringLiteral("webTab4"));
        QTRY_VERIFY(profile->_admissionsLoaded);
        // Runs what the tab switch may have queued, so a late redraw would happen before the
        // header is checked.
        QCoreApplication::processEvents();
        QVERIFY(header); // the header was not built again

        // The screen gets the focus first, so the key reaches it as it would when a user presses
        // it.
        screen.activateWindow();
        screen.setFocus();
        QTest::keyClick(&screen, Qt::Key_Escape);
        // Closing the panel also has to drop the selection, not just hide the widget.
        QTRY_VERIFY(!screen._selected.has_value());
    }
};

QTEST_MAIN(TestPatientProfile)
#include "test_patient_profile.moc"
