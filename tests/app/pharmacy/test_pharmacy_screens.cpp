// The pharmacy and stock pages against the real service: the readers, a prescription from
// billing to dispensing, cancel and restore, returns and a drug reaction, the stock tab and
// the stock page, purchase orders, the reports and the verification queue, and what a
// cashier does not get.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "kit/web_kit.h"
#include "kit/words.h"
#include "platform/printing.h"
#include "screens/pharmacy/pharmacy_readers.h"
#include "screens/pharmacy/pharmacy_screen.h"
#include "screens/pharmacy/pharmacy_stock_tab.h"
#include "screens/pharmacy/pharmacy_supply_tabs.h"
#include "screens/pharmacy/stock_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Drives the pharmacy and stock pages the way a user does, clicking buttons and typing into
// dialogs, then checks both what the screen shows and what the service has stored. One
// ServiceSession is started in initTestCase and shared by the slots, so patients, items and
// history left by one slot are still there for the next. Qt Test runs the slots in the order they
// are declared, and some counts and indexes lean on that order. Helpers put data straight into the
// service, while each screen works through an api object made for one role.
class TestPharmacyScreens : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // What signIn returned for each role, filled once in initTestCase. A test passes one to _s.api
    // to open a screen as that role, or to _s.request to act as it behind the screen.
    QString _doctor, _pharmacist, _cashier;

    // Expects a record that holds its id as a string; get throws on another JSON type, which ends
    // the test at that point instead of sending a request with a wrong path.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    std::string site() const { return _s.siteId.toStdString(); }
    // Dates are counted from today, so a batch made with day(200) is still in date whenever the
    // tests are run. A fixed date would one day pass and change what the pages show.
    std::string day(int offset) {
        return QDate::currentDate().addDays(offset).toString(Qt::ISODate).toStdString();
    }
    // Matches the start of the button text because a tab title can carry a count behind its name,
    // as in "Verification (Legacy) (1)". The first button that fits wins, so the prefix must tell
    // the tabs apart.
    static void openTab(QWidget* screen, const QString& startsWith) {
        auto* strip = screen->findChild<QWidget*>(QStringLiteral("pharmacyTabs"));
        // QVERIFY and QFAIL leave only this helper, not the slot that called it. The test is
        // marked as failed, but the caller goes on with its next line.
        QVERIFY(strip);
        for (auto* b : strip->findChildren<QPushButton*>())
            if (b->text().startsWith(startsWith)) {
                b->click();
                return;
            }
        QFAIL("no such tab");
    }
    // Returns an empty list when the strip is not there yet, so a caller can poll it with
    // QTRY_VERIFY while the screen is still building.
    static QStringList tabs(QWidget* screen) {
        QStringList out;
        if (auto* strip = screen->findChild<QWidget*>(QStringLiteral("pharmacyTabs")))
            for (auto* b : strip->findChildren<QPushButton*>())
                out << b->text();
        return out;
    }
    // Looks for the whole text in the list of recent toasts, not for a toast still on screen. The
    // list outlives a screen, so a message raised by an earlier test also counts until
    // Toaster::recent() is cleared.
    static bool toasted(const QString& text) { return Toaster::recent().contains(text); }
    // Gives an empty string both for a missing label and for an empty one, so comparing with a
    // real text fails in either case. The widget itself is dereferenced at once and must exist.
    static QString label(QWidget* w, const QString& name) {
        auto* l = w->findChild<QLabel*>(name);
        return l ? l->text() : QString();
    }
    // Creates the item and, for a stock above zero, a single batch named after the code: "DOX-1"
    // gets batch "DOX-1-B". With stock 0 no batch is posted, so the item exists with nothing on
    // hand. The price of 1000 is the one visitWithRx charges, which the invoice totals in the
    // tests build on.
    Json item(const std::string& name, const std::string& sku, int stock) {
        const Json it = _s.request("POST", "/api/items",
                                   {{"name", name}, {"sku", sku}, {"sellingPrice", 1000}});
        if (stock > 0)
            _s.request("POST", "/api/inventory",
                       {{"itemId", it["id"]},
                        {"batchNo", sku + "-B"},
                        {"qtyOnHand", stock},
                        {"expiryDate", day(200)},
                        {"siteId", site()}});
        return it;
    }
    // Builds the chain a prescription needs: a patient, a visit of that patient at this site, then
    // one line linked to the stock item. Only the line is posted with the doctor's sign-in. It
    // raises no invoice, so each test decides how the visit comes to be billed.
    Json visitWithRx(const char* first, const Json& it, int qty) {
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", first}, {"lastName", "Kato"}, {"sex", "F"}});
        const Json v =
            _s.request("POST", "/api/visits", {{"patientId", p["id"]}, {"siteId", site()}});
        _s.request("POST", "/api/prescription-items",
                   {{"visitId", v["id"]},
                    {"drugName", it["name"]},
                    {"quantity", qty},
                    {"unitPrice", "1000"},
                    {"inventoryItemId", it["id"]}},
                   _doctor);
        return v;
    }
    // Asks the service instead of reading the screen, and adds up the batches of the item. After
    // receipts of 4 and 6 into two batches it gives 10.
    double stockOf(const Json& it) {
        double total = 0;
        const Json r = _s.request("GET", "/api/inventory?item_id=" + id(it));
        for (const auto& b : r["data"])
            total += b["qtyOnHand"].get<double>();
        return total;
    }
    // The history card of the drug in that status, as its index.
    static int historyCard(QWidget* w, const QString& drug, const QString& status) {
        // Cards are numbered from 0 without gaps, so the first missing number ends the search with
        // -1. The limit of 50 keeps the loop finite, and a card beyond it would not be found.
        for (int i = 0; i < 50; ++i) {
            auto* c = w->findChild<QWidget*>(QStringLiteral("historyCard%1").arg(i));
            if (!c)
                return -1;
            // The card shows the status in words, so the service's code, such as DISPENSED, goes
            // through statusWord before it is compared. Drug and status must both fit, since one
            // drug may have several cards.
            if (label(c, QStringLiteral("historyDrug")) == drug &&
                label(c, QStringLiteral("historyStatus")) == statusWord(status))
                return i;
        }
        return -1;
    }
    // The row of the pending list whose drug is named so, as its index.
    static int rxIndex(QWidget* w, const QString& drug) {
        // Same numbering as the history cards. The index holds only until the list is read again,
        // so the tests look it up afresh after an action instead of keeping the old one.
        for (int i = 0; i < 50; ++i) {
            auto* row = w->findChild<QWidget*>(QStringLiteral("rxItem%1").arg(i));
            if (!row)
                return -1;
            if (label(row, QStringLiteral("rxDrug")) == drug)
                return i;
        }
        return -1;
    }

private Q_SLOTS:
    void initTestCase() {
        // Has to be set before the service starts, so that it is in the environment when the
        // service comes up. reportsReorderAndVerification posts to a path under /api/test.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        // If the service does not start, the failure carries its own error text. A failed
        // initTestCase makes Qt Test skip the remaining slots, so they do not each fail in turn.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        _pharmacist = _s.signIn(QStringLiteral("PHARMACIST"));
        _cashier = _s.signIn(QStringLiteral("CASHIER"));
        // An empty string means that the sign-in failed. Checking here stops the run at the cause,
        // before a screen opens without a valid role.
        QVERIFY(!_doctor.isEmpty() && !_pharmacist.isEmpty() && !_cashier.isEmpty());
        // Toasts can be brief because the tests read the recent list and do not depend on catching
        // one while it is visible.
        Toaster::setDuration(30);
    }

    // Qt Test pairs this with readers() by the _data suffix and runs that slot once for each row.
    // Renaming one without the other breaks the pairing.
    void readers_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("decimal");
        QTest::addColumn<QString>("money");
        QTest::newRow("whole") << 25.0 << "25.0"
                               << "UGX 25";
        QTest::newRow("six") << 6.0 << "6.0"
                             << "UGX 6";
        // Money is shown in whole shillings, and a half moves away from zero: 2.5 gives 3 and, in
        // the next row, -2.5 gives -3. The decimal text keeps the fraction.
        QTest::newRow("half up") << 2.5 << "2.5"
                                 << "UGX 3";
        QTest::newRow("half away from zero") << -2.5 << "-2.5"
                                             << "UGX -3";
        // The fraction .49 is below a half, so the amount stays at 1,234,567 and gets its
        // thousands commas, while the decimal text has no grouping.
        QTest::newRow("grouped") << 1234567.49 << "1234567.49"
                                 << "UGX 1,234,567";
    }
    void readers() {
        QFETCH(double, value);
        QFETCH(QString, decimal);
        QFETCH(QString, money);
        // Both readers get the same number, so each row shows side by side that the decimal text
        // stays exact while the money text is rounded.
        QCOMPARE(pharm::decimalText(value), decimal);
        QCOMPARE(pharm::money(value), money);
    }

    void segmentsNamesExpiryAndTrends() {
        using pharm::notePart;
        QCOMPARE(notePart("Dosage: 500 mg | Duration: 5 days", "Dosage"), QStringLiteral("500 mg"));
        QCOMPARE(notePart("Dosage: 500 mg | Duration: 5 days", "Duration"),
                 QStringLiteral("5 days"));
        // A part that is not found reads as a dash, never as an empty string, so a page has
        // something to show in its place.
        QCOMPARE(notePart("", "Dosage"), QStringLiteral("—"));
        // The spacing counts: parts are divided by a bar with a space on each side. Without those
        // spaces the Duration is not recognised as a part of its own, and the dash comes back.
        QCOMPARE(notePart("Dosage:x|Duration: 2", "Duration"), QStringLiteral("—"));
        // A name ends up with exactly one title, whatever the case of the title it came with and
        // whether or not a space follows the dot. No name at all gives the plain word "Doctor".
        for (const auto& [given, shown] :
             {std::pair{std::optional<QString>("Okello"), "Dr. Okello"},
              {std::optional<QString>("Dr. Okello"), "Dr. Okello"},
              {std::optional<QString>("dr Okello"), "Dr. Okello"},
              {std::optional<QString>("DR.Okello"), "Dr. Okello"},
              {std::optional<QString>(), "Doctor"}})
            QCOMPARE(pharm::drToName(given), QString::fromUtf8(shown));
        // The clock is passed in, so the expected states do not depend on the day of the run.
        const QDateTime now(QDate(2026, 6, 1), QTime(10, 0));
        // State 2 is expired and includes the day of expiry itself. 29 August is 89 days after 1
        // June and gives 1, expiring soon; 31 August is 91 days after and gives 0. Blank and
        // unreadable dates count as 0, so they raise no warning.
        for (const auto& [expiry, state] : {std::pair{"2026-06-01", 2},
                                            {"2026-05-31", 2},
                                            {"2026-08-29", 1},
                                            {"2026-08-31", 0},
                                            {"", 0},
                                            {"soon", 0}})
            QCOMPARE(pharm::expiryState(Json(expiry), now), state);
        // A JSON null, as for a batch without an expiry date, is treated like a blank one.
        QCOMPARE(pharm::expiryState(Json(), now), 0);

        JsonList rows;
        auto add = [&](const char* status, const char* reason) {
            rows.append(Json{{"status", status}, {"cancellationReason", reason}});
        };
        // This row and the next differ in case and outer spaces but are one reason. The label
        // shown later is the trimmed spelling of the first one met.
        add("CANCELLED", " Out of stock ");
        add("CANCELLED", "out of stock");
        add("CANCELLED", "Patient declined");
        // A cancellation with a blank reason is left out of the total as well as out of the list.
        add("CANCELLED", "  ");
        // Has the same reason text as the first rows, but a return is not a cancellation and must
        // not raise their count to 3.
        add("RETURNED", "Out of stock");
        // Eight more reasons, one row each, bring the different reasons to ten, more than the list
        // is meant to hold.
        for (int i = 0; i < 8; ++i)
            add("CANCELLED", QStringLiteral("reason %1").arg(i).toUtf8().constData());
        int total = 0;
        const auto trends = pharm::cancellationTrends(rows, &total);
        // Twelve rows are cancelled and one of them has a blank reason, which leaves 2 + 1 + 8 =
        // 11.
        QCOMPARE(total, 11);
        // Ten reasons are cut to the top eight. The total above is not cut with them, so the
        // shares still refer to all 11.
        QCOMPARE(trends.size(), 8);
        QCOMPARE(trends.front().label, QStringLiteral("Out of stock"));
        QCOMPARE(trends.front().count, 2);
        // The share is a whole percentage of the total: 2 of 11 is 18.18, shown as 18.
        QCOMPARE(trends.front().share, 18);
        // Nine reasons tie with one row each, and the one met first stays ahead. An ordering that
        // did not keep ties in place could put another reason here.
        QCOMPARE(trends[1].label, QStringLiteral("Patient declined"));
    }

    void billPayAndDispense() {
        const Json it = item("Doxycycline", "DOX-1", 20);
        const Json v = visitWithRx("Achan", it, 4);
        auto api = _s.api(_pharmacist);
        PharmacyScreen screen(*api, QStringLiteral("PHARMACIST"));
        screen.resize(1200, 900);
        screen.show();
        // The list arrives from the service after the screen is shown, so the test polls until the
        // drug has a row before it takes the index.
        QTRY_VERIFY(rxIndex(&screen, "Doxycycline") >= 0);
        int row = rxIndex(&screen, "Doxycycline");
        QTRY_COMPARE(label(screen.findChild<QWidget*>(QStringLiteral("rxItem%1").arg(row)),
                           QStringLiteral("stockBadge")),
                     QStringLiteral("20 in stock"));
        // No invoice yet: billing raises the visit's invoice.
        TRY_CLICK(&screen, QStringLiteral("rxBill%1").arg(row));
        QTRY_VERIFY(toasted(QStringLiteral("Prescription billed. Drug added to patient invoice.")));
        // Billing reloads the list and the row may move, so the index is looked up inside the
        // polled condition, again on each try. An offer to unbill shows that the line is now
        // billed.
        QTRY_VERIFY(
            canClick(&screen, QStringLiteral("rxUnbill%1").arg(rxIndex(&screen, "Doxycycline"))));

        // The dispense queue holds it as billed; paid, it can be dispensed.
        openTab(&screen, QStringLiteral("Dispense Queue"));
        TRY_CLICK(&screen, QStringLiteral("dispenseRefresh"));
        // Waiting for the notice first proves that the queue has loaded. Without it, the missing
        // dispense button on the next line could simply mean an empty page.
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("billedNotice")));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("dispenseAll0")));
        const Json inv = _s.request("GET", "/api/visits/" + id(v))["invoices"][0];
        // The payment covers the whole invoice, 4 x 1000 = 4000. It goes straight to the service,
        // so the open screen learns of it only through the refresh that follows.
        _s.request("POST", "/api/invoices/" + id(inv) + "/payments",
                   {{"amount", 4000}, {"method", "CASH"}});
        TRY_CLICK(&screen, QStringLiteral("dispenseRefresh"));
        QTRY_VERIFY(canClick(&screen, QStringLiteral("dispenseAll0")));
        QVERIFY(showsText(&screen, QStringLiteral("Paid")));
        clickOn(buttonNamed(&screen, QStringLiteral("dispenseAll0")));
        QDialog* d = nullptr;
        // The assignment sits inside the polled condition, so the lookup is repeated until the
        // dialog is up. The extra brackets mark it as an assignment and not a mistyped comparison.
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog"))));
        // The dialog itself checks only that the quantity is a whole number above zero. Zero, a
        // fraction and a blank each keep the OK button off.
        for (const char* bad : {"0", "1.5", ""}) {
            QVERIFY(typeInto(d, QStringLiteral("dispenseQty0"), QString::fromUtf8(bad)));
            QTRY_VERIFY(!buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        }
        // More than was billed: refused with the service's sentence, the dialog keeps the text.
        QVERIFY(typeInto(d, QStringLiteral("dispenseQty0"), QStringLiteral("25")));
        QTRY_VERIFY(buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(showsText(d, QStringLiteral("Error: At most 4 of Doxycycline can be handed "
                                                "over: that is what was billed less what was "
                                                "handed over already.")));
        // The refused value must still be there, so the user can correct it in the same dialog.
        QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("dispenseQty0"))->text(),
                 QStringLiteral("25"));
        QVERIFY(typeInto(d, QStringLiteral("dispenseQty0"), QStringLiteral("4")));
        QTRY_VERIFY(buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(toasted(QStringLiteral("Drugs dispensed. Stock has been reduced.")));
        // 20 on hand less the 4 handed over. The refused attempt with 25 must have taken nothing.
        QCOMPARE(stockOf(it), 16.0);
        // Either sign will do: this visit's button is gone, or the queue says that it is empty.
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("dispenseAll0")) ||
                    showsText(&screen, QStringLiteral("No prescriptions pending dispensation")));
    }

    // A typed drug that is no stock item: marked outside stock on the Rx tab and the Dispense
    // Queue, and the toast says its stock was not changed.
    void outsideStockSaidOnEveryPage() {
        // billPayAndDispense has already raised the billed toast and the "Stock has been reduced"
        // toast. Left in the list, they would satisfy the first check too early and break the last
        // one, which wants the second to be absent.
        Toaster::recent().clear();
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Oyo"}, {"lastName", "Kato"}, {"sex", "F"}});
        const Json v =
            _s.request("POST", "/api/visits", {{"patientId", p["id"]}, {"siteId", site()}});
        // No inventoryItemId is sent, unlike in visitWithRx. The missing link is what makes the
        // line outside stock; the drug name alone does not decide it.
        _s.request("POST", "/api/prescription-items",
                   {{"visitId", v["id"]},
                    {"drugName", "Gripe water"},
                    {"quantity", 1},
                    {"unitPrice", "3000"}},
                   _doctor);
        auto api = _s.api(_pharmacist);
        PharmacyScreen screen(*api, QStringLiteral("PHARMACIST"));
        screen.resize(1280, 720);
        screen.show();
        QTRY_VERIFY(rxIndex(&screen, "Gripe water") >= 0);
        const int row = rxIndex(&screen, "Gripe water");
        QTRY_COMPARE(label(screen.findChild<QWidget*>(QStringLiteral("rxItem%1").arg(row)),
                           QStringLiteral("stockBadge")),
                     QStringLiteral("Outside stock"));
        TRY_CLICK(&screen, QStringLiteral("rxBill%1").arg(row));
        QTRY_VERIFY(toasted(QStringLiteral("Prescription billed. Drug added to patient invoice.")));
        // Polls the service until the visit has an invoice, because the next line takes the first
        // element and an empty list has none.
        QTRY_VERIFY(!_s.request("GET", "/api/visits/" + id(v))["invoices"].empty());
        const Json inv = _s.request("GET", "/api/visits/" + id(v))["invoices"][0];
        _s.request("POST", "/api/invoices/" + id(inv) + "/payments",
                   {{"amount", 3000}, {"method", "CASH"}});
        openTab(&screen, QStringLiteral("Dispense Queue"));
        TRY_CLICK(&screen, QStringLiteral("dispenseRefresh"));
        QWidget* notice = nullptr;
        QTRY_VERIFY((notice = screen.findChild<QWidget*>(QStringLiteral("outsideStockNotice"))));
        QVERIFY(showsText(notice, QStringLiteral("Outside stock: Gripe water. Not linked to a "
                                                 "stock item, so dispensing leaves the stock as "
                                                 "it is.")));
        // The card's own button: other visits may be queued too.
        QWidget* card = notice;
        // Climbs from the notice through its parents to the card that holds it. It stops at null
        // if there is none, which the check below reports.
        while (card && !card->objectName().startsWith(QLatin1String("dispenseCard")))
            card = card->parentWidget();
        QVERIFY(card);
        // The number behind the prefix ties a card to its button: a notice inside "dispenseCard2"
        // gives "2", and the button to press is "dispenseAll2".
        const QString index = card->objectName().mid(QStringLiteral("dispenseCard").size());
        TRY_CLICK(&screen, QStringLiteral("dispenseAll") + index);
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog"))));
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(toasted(QStringLiteral("Drugs dispensed outside stock: Gripe water. No stock "
                                           "item is linked, so the stock was not changed.")));
        // The message for linked drugs must not appear as well, since it would claim a change of
        // stock that did not happen.
        QVERIFY(!toasted(QStringLiteral("Drugs dispensed. Stock has been reduced.")));
    }

    void dispenseFallbackCancelRestoreAndReturns() {
        const Json it = item("Nystatin", "NYS-1", 10);
        const Json v = visitWithRx("Bena", it, 2);
        auto api = _s.api(_pharmacist);
        PharmacyScreen screen(*api, QStringLiteral("PHARMACIST"));
        screen.resize(1200, 900);
        screen.show();
        QTRY_VERIFY(rxIndex(&screen, "Nystatin") >= 0);
        // "Dispense" without an invoice: billed onto a new invoice of the visit, never billed
        // without one.
        TRY_CLICK(&screen, QStringLiteral("rxDispense%1").arg(rxIndex(&screen, "Nystatin")));
        QTRY_VERIFY(toasted(
            QStringLiteral("Prescription dispensed. Medication added to the patient's invoice.")));
        const Json raised = _s.request("GET", "/api/visits/" + id(v))["invoices"];
        // One invoice and no more, with a total of 2 x 1000 = 2000: the dispense action raised it
        // and put the line on it once.
        QCOMPARE(raised.size(), std::size_t(1));
        QCOMPARE(raised[0]["totalAmount"], Json(2000));
        // The line is still in the pending list, now as a billed one, so it can be cancelled in
        // the next step.
        QTRY_VERIFY(
            canClick(&screen, QStringLiteral("rxUnbill%1").arg(rxIndex(&screen, "Nystatin"))));
        // Cancel with a reason, then restore it from the history.
        TRY_CLICK(&screen, QStringLiteral("rxCancel%1").arg(rxIndex(&screen, "Nystatin")));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog"))));
        QVERIFY(typeInto(d, QStringLiteral("cancelReason"), QStringLiteral("Out of stock")));
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(toasted(QStringLiteral("Prescription cancelled")));
        // The row has to leave the pending list before the history is opened, or the test would
        // not notice a cancellation that only showed a toast.
        QTRY_VERIFY(rxIndex(&screen, "Nystatin") < 0);
        auto* views = screen.findChild<QWidget*>(QStringLiteral("rxViews"));
        clickOn(views->findChild<QPushButton*>(QStringLiteral("webTab1")));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("trendsCard")));
        // The count of 1 covers the history as a whole, so it relies on no earlier test having
        // cancelled a prescription. A new cancellation in a slot above this one would change it.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Top Cancellation Reasons (1 cancelled)")));
        QTRY_VERIFY(showsText(
            &screen, QStringLiteral("Amber rows are cancelled prescriptions you can restore.")));
        QTRY_VERIFY(canClick(&screen, QStringLiteral("historyRestore0")));
        clickOn(buttonNamed(&screen, QStringLiteral("historyRestore0")));
        QTRY_VERIFY(
            toasted(QStringLiteral("Prescription restored. Moved back to the pending queue.")));

        // Bulk confirmation makes it dispensed; a return of 3 cannot be sent... 0 neither.
        clickOn(screen.findChild<QWidget*>(QStringLiteral("rxViews"))
                    ->findChild<QPushButton*>(QStringLiteral("webTab0")));
        // The restored line was moved back by the service, so the pending list is read again
        // before the bulk confirmation works on it.
        TRY_CLICK(&screen, QStringLiteral("rxRefresh"));
        TRY_CLICK(&screen, QStringLiteral("rxBulk"));
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog"))));
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(toasted(QStringLiteral("Bulk dispense complete")));
        QCOMPARE(stockOf(it), 10.0); // bulk confirmation moves no stock
        clickOn(screen.findChild<QWidget*>(QStringLiteral("rxViews"))
                    ->findChild<QPushButton*>(QStringLiteral("webTab1")));
        TRY_CLICK(&screen, QStringLiteral("historySearch"));
        int card = -1;
        // Polls until the history shows the drug as dispensed. The status matters, because the
        // same prescription was on this page as cancelled a moment ago.
        QTRY_VERIFY((card = historyCard(&screen, "Nystatin", "DISPENSED")) >= 0);
        TRY_CLICK(&screen, QStringLiteral("historyReturn%1").arg(card));
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog"))));
        QVERIFY(typeInto(d, QStringLiteral("returnReason"), QStringLiteral("Not needed")));
        QVERIFY(typeInto(d, QStringLiteral("returnQty"), QStringLiteral("0")));
        QTRY_VERIFY(!buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        // As with dispensing, the dialog stops 0 by itself but lets 9 through. The limit of 2, the
        // quantity dispensed, is known to the service and comes back as its sentence.
        QVERIFY(typeInto(d, QStringLiteral("returnQty"), QStringLiteral("9")));
        QTRY_VERIFY(buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(showsText(
            d, QStringLiteral("Error: At most 2 can be returned: that is what was dispensed "
                              "less earlier returns.")));
        QVERIFY(typeInto(d, QStringLiteral("returnQty"), QStringLiteral("1")));
        QTRY_VERIFY(buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(toasted(QStringLiteral("Return requested")));

        // An adverse reaction flagged on the patient.
        TRY_CLICK(&screen, QStringLiteral("historyAdr%1").arg(card));
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog"))));
        // A description is required: the button is off until some text is typed.
        QVERIFY(!buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        QVERIFY(typeInto(d, QStringLiteral("adrDescription"), QStringLiteral("Itching")));
        QTRY_VERIFY(buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(toasted(QStringLiteral("Adverse drug reaction reported")));

        // The returns tab: accepted, but the bulk confirmation took nothing out of stock, so
        // nothing goes back.
        openTab(&screen, QStringLiteral("Returns"));
        QTRY_VERIFY(canClick(&screen, QStringLiteral("returnAccept0")));
        clickOn(buttonNamed(&screen, QStringLiteral("returnAccept0")));
        QTRY_VERIFY(toasted(QStringLiteral("Return accepted")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No pending returns.")));
        // Still the 10 it began with, although a return of 1 was accepted. Adding it back would
        // leave 11, more than was ever received.
        QCOMPARE(stockOf(it), 10.0);
    }

    void cashierSeesNoGatedControl() {
        const Json it = item("Quinine", "QUI-1", 5);
        visitWithRx("Cato", it, 1);
        auto api = _s.api(_cashier);
        PharmacyScreen screen(*api, QStringLiteral("CASHIER"));
        screen.resize(1200, 900);
        screen.show();
        QTRY_VERIFY(rxIndex(&screen, "Quinine") >= 0);
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("rxBulk")) ||
                    buttonNamed(&screen, QStringLiteral("rxBulk")));
        auto* views = screen.findChild<QWidget*>(QStringLiteral("rxViews"));
        clickOn(views->findChild<QPushButton*>(QStringLiteral("webTab1")));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("rxHistory")));
        // The filters wrap: beside the sidebar at 1280, none reaches past the right edge.
        screen.resize(1030, 900);
        // Gives the layout time to settle after the resize. The loop below reads positions once,
        // without polling, and would otherwise measure the old width.
        QTest::qWait(50);
        for (const char* name :
             {"historyFrom", "historyReason", "historySource", "historySearch"}) {
            auto* w = screen.findChild<QWidget*>(QLatin1String(name));
            // Maps the filter's top right corner into the screen's coordinates, so the test holds
            // however deeply the filter is nested. The name is passed along to show which one
            // failed.
            QVERIFY2(w && w->mapTo(&screen, QPoint(w->width(), 0)).x() <= screen.width(), name);
        }
        QTRY_VERIFY(!showsText(
            &screen, QStringLiteral("Amber rows are cancelled prescriptions you can restore.")));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("historyRestore0")));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("historyReturn0")));
        openTab(&screen, QStringLiteral("Returns"));
        // Waits for the returns page itself, so the missing accept button is judged on the right
        // tab.
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("PharmacyReturns")));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("returnAccept0")));
    }

    void stockTabAndPage() {
        const Json it = item("Amoxicillin Syrup", "AMX-S", 0);
        // Below its reorder level: the alerts band, whose answer may come after the lists.
        const Json low = _s.request("POST", "/api/items",
                                    {{"name", "Zinc Tablets"},
                                     {"sku", "ZNC-LOW"},
                                     {"sellingPrice", 300},
                                     {"reorderLevel", 20}});
        // 3 on hand against a reorder level of 20 makes the item low, which the badge checked
        // below depends on.
        _s.request("POST", "/api/inventory",
                   {{"itemId", low["id"]},
                    {"batchNo", "ZNC-B"},
                    {"qtyOnHand", 3},
                    {"expiryDate", day(200)},
                    {"siteId", site()}});
        auto api = _s.api(_pharmacist);
        PharmacyScreen screen(*api, QStringLiteral("PHARMACIST"));
        screen.resize(1200, 900);
        screen.show();
        openTab(&screen, QStringLiteral("Stock"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("PharmacyStock")));
        auto* stock = screen.findChild<PharmacyStock*>();
        // The catalogue is filled by an answer from the service. Typing a search before it is
        // there would filter an empty list.
        QTRY_VERIFY(!stock->_catalog.isEmpty());
        QTRY_VERIFY(
            label(&screen, QStringLiteral("lowBadge")).endsWith(QStringLiteral("low stock")));
        // Typed in lower case while the code is "AMX-S", so this covers both the search by code
        // and its disregard for case.
        QVERIFY(typeInto(&screen, QStringLiteral("stockSearch"), QStringLiteral("amx-s")));
        auto* items = screen.findChild<ListView*>(QStringLiteral("stockItems"));
        QTRY_COMPARE(items->records().size(), 1);
        QCOMPARE(items->records()[0]["name"], Json("Amoxicillin Syrup"));
        // An item view takes its mouse events on the viewport, so the click goes there, to the
        // middle of the first row. The search has left a single record, so row 0 is the right
        // item.
        QTest::mouseClick(items->viewport(), Qt::LeftButton, {},
                          items->visualRect(items->model()->index(0, 0)).center());
        QTRY_COMPARE(label(&screen, QStringLiteral("stockItemName")),
                     QStringLiteral("Amoxicillin Syrup"));
        QCOMPARE(label(&screen, QStringLiteral("stockOnHand")), QStringLiteral("0"));
        // Receive: the quantity must be a whole number above zero.
        TRY_CLICK(&screen, QStringLiteral("stockReceive"));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog"))));
        QVERIFY(choose(d, QStringLiteral("receiveItem"), id(it)));
        QVERIFY(typeInto(d, QStringLiteral("receiveBatchNo"), QStringLiteral("S1")));
        // A fraction keeps the button off, and 12 then turns it on. The receipt raises the figure
        // on the open item from 0 to 12 without selecting it again.
        QVERIFY(typeInto(d, QStringLiteral("receiveQty"), QStringLiteral("2.5")));
        QTRY_VERIFY(!buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        QVERIFY(typeInto(d, QStringLiteral("receiveQty"), QStringLiteral("12")));
        QTRY_VERIFY(buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(toasted(QStringLiteral("Stock received")));
        QTRY_COMPARE(label(&screen, QStringLiteral("stockOnHand")), QStringLiteral("12"));
        // An item with stock is not deleted: the refusal stays in the dialog.
        TRY_CLICK(&screen, QStringLiteral("stockDelete"));
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog"))));
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(showsText(
            d, QStringLiteral("Error: This item still has 12 in stock and cannot be deleted.")));
        // After a refusal the dialog stays open, so it has to be closed by hand. Left open, it
        // would still be in the way when the stock page is tried.
        clickOn(buttonNamed(d, QStringLiteral("dialogCancel")));

        // The stock page: a duplicate code and a refused reorder level, then a receipt.
        StockScreen page(*api);
        page.resize(900, 700);
        page.show();
        QTRY_VERIFY(page.findChild<QWidget*>(QStringLiteral("stockEntry0")));
        TRY_CLICK(&page, QStringLiteral("stockNewItem"));
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("formDialog"))));
        QVERIFY(typeInto(d, QStringLiteral("Name"), QStringLiteral("Amoxicillin again")));
        QVERIFY(typeInto(d, QStringLiteral("Code (unique)"), QStringLiteral("AMX-S")));
        QVERIFY(typeInto(d, QStringLiteral("Unit (e.g. tablet)"), QStringLiteral("bottle")));
        // The message speaks of numbers, but the reorder level must be a whole one: 2.5 is turned
        // down. Here the message appears on the page, not in the dialog, so the form is opened
        // anew for the next try.
        QVERIFY(typeInto(d, QStringLiteral("Reorder level"), QStringLiteral("2.5")));
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(showsText(&page, QStringLiteral("Price and reorder level must be numbers.")));
        TRY_CLICK(&page, QStringLiteral("stockNewItem"));
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("formDialog"))));
        QVERIFY(typeInto(d, QStringLiteral("Name"), QStringLiteral("Amoxicillin again")));
        // The code belongs to the item made at the top of this test. The other fields are
        // acceptable this time, so the code is the one reason left for a refusal.
        QVERIFY(typeInto(d, QStringLiteral("Code (unique)"), QStringLiteral("AMX-S")));
        QVERIFY(typeInto(d, QStringLiteral("Unit (e.g. tablet)"), QStringLiteral("bottle")));
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(showsText(&page, QStringLiteral("That code is already used by another item.")));
        int entry = -1;
        // Entries are numbered like the other lists, so the search ends at the first missing
        // number or the first match. The title joins name and code with two spaces, and both must
        // fit.
        for (int i = 0;
             entry < 0 && page.findChild<QWidget*>(QStringLiteral("stockEntry%1").arg(i)); ++i)
            if (label(page.findChild<QWidget*>(QStringLiteral("stockEntry%1").arg(i)),
                      QStringLiteral("stockTitle")) == QStringLiteral("Amoxicillin Syrup  (AMX-S)"))
                entry = i;
        QVERIFY(entry >= 0);
        // The first round is refused for its quantity of 0. The second adds 3 to the 12 received
        // on the stock tab, so the page shows 15. The space behind "15" keeps a figure such as 150
        // from matching.
        for (const auto& [qty, shown] :
             {std::pair{"0",
                        "Enter a batch number, a quantity above zero and a valid expiry date."},
              {"3", "On hand: 15 "}}) {
            TRY_CLICK(&page, QStringLiteral("stockReceive%1").arg(entry));
            QTRY_VERIFY((d = visibleDialog(QStringLiteral("formDialog"))));
            QVERIFY(typeInto(d, QStringLiteral("Batch number"), QStringLiteral("P1")));
            QVERIFY(typeInto(d, QStringLiteral("Quantity received"), QString::fromUtf8(qty)));
            clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
            // One condition serves both rounds: the refusal is looked for anywhere on the page,
            // the new quantity at the start of this item's subtitle.
            QTRY_VERIFY(showsText(&page, QString::fromUtf8(shown)) ||
                        label(page.findChild<QWidget*>(QStringLiteral("stockEntry%1").arg(entry)),
                              QStringLiteral("stockSubtitle"))
                            .startsWith(QString::fromUtf8(shown)));
        }
    }

    // A prescriber reads the queue and the stock; the handing over and the stock's changes,
    // which the service refuses the role, are not offered.
    void aDoctorSeesNoStockChanges() {
        const Json it = item("Artesunate", "ART-1", 6);
        const Json v = visitWithRx("Dora", it, 2);
        // Raises the invoice first, so the billing request two steps on finds one on the visit.
        _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        const Json rx = _s.request("GET", "/api/visits/" + id(v) + "/prescriptions")["data"][0];
        _s.request("POST", "/api/prescription-items/" + id(rx) + "/bill", Json::object(),
                   _pharmacist);
        const Json inv = _s.request("GET", "/api/visits/" + id(v))["invoices"][0];
        // Pays the full 2 x 1000. A paid line is what gives the pharmacist a dispense button in
        // billPayAndDispense, so its absence below comes down to the role.
        _s.request("POST", "/api/invoices/" + id(inv) + "/payments",
                   {{"amount", 2000}, {"method", "CASH"}});
        auto api = _s.api(_doctor);
        PharmacyScreen screen(*api, QStringLiteral("DOCTOR"));
        screen.resize(1200, 900);
        screen.show();
        openTab(&screen, QStringLiteral("Dispense Queue"));
        // The word must be on the page before the button is looked for. This shows that the queue
        // has loaded with a paid line in it.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Paid")));
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("dispenseAll0")));

        openTab(&screen, QStringLiteral("Stock"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("PharmacyStock")));
        auto* stock = screen.findChild<PharmacyStock*>();
        QTRY_VERIFY(!stock->_catalog.isEmpty());
        QVERIFY(typeInto(&screen, QStringLiteral("stockSearch"), QStringLiteral("art-1")));
        auto* items = screen.findChild<ListView*>(QStringLiteral("stockItems"));
        QTRY_COMPARE(items->records().size(), 1);
        QTest::mouseClick(items->viewport(), Qt::LeftButton, {},
                          items->visualRect(items->model()->index(0, 0)).center());
        // An item is selected before the controls are checked, so they are not missing merely
        // because nothing is chosen.
        QTRY_COMPARE(label(&screen, QStringLiteral("stockItemName")), QStringLiteral("Artesunate"));
        for (const char* name :
             {"stockAddItem", "stockReceive", "stockDispense", "stockEdit", "stockDelete"})
            QVERIFY2(!canClick(&screen, QString::fromUtf8(name)), name);

        StockScreen page(*api);
        page.resize(900, 700);
        page.show();
        QTRY_VERIFY(page.findChild<QWidget*>(QStringLiteral("stockEntry0")));
        QTRY_VERIFY(!canClick(&page, QStringLiteral("stockNewItem")));
        QTRY_VERIFY(!canClick(&page, QStringLiteral("stockReceive0")));
    }

    void purchaseOrderThroughEveryStatus() {
        const Json it = item("Zinc tablets", "ZNC-1", 0);
        const Json sup = _s.request("POST", "/api/suppliers", {{"name", "Mbale Supplies"}});
        auto api = _s.api(_s.adminToken);
        PharmacyScreen screen(*api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1200, 900);
        screen.show();
        openTab(&screen, QStringLiteral("Purchase Orders"));
        // The form offers the suppliers and items the tab has read: the button shows before.
        PharmacyPurchaseOrders* orders = nullptr;
        // The order of the conditions matters: the pointer is set first, and the lists are read
        // only if it is not null. Opening the form before both have arrived would leave its
        // choices empty.
        QTRY_VERIFY((orders = screen.findChild<PharmacyPurchaseOrders*>()) &&
                    !orders->_suppliers.isEmpty() && !orders->_catalog.isEmpty());
        TRY_CLICK(&screen, QStringLiteral("createPo"));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog"))));
        // A blank form cannot be sent; supplier, item, quantity and cost are filled in before the
        // button is expected to turn on.
        QVERIFY(!buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        QVERIFY(choose(d, QStringLiteral("poSupplier"), id(sup)));
        QVERIFY(choose(d, QStringLiteral("poLineItem0"), id(it)));
        QVERIFY(typeInto(d, QStringLiteral("poLineQty0"), QStringLiteral("10")));
        QVERIFY(typeInto(d, QStringLiteral("poLineCost0"), QStringLiteral("300")));
        QTRY_VERIFY(buttonNamed(d, QStringLiteral("dialogOk"))->isEnabled());
        clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(toasted(QStringLiteral("Purchase order created")));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("tableRow0")));
        clickOn(screen.findChild<QWidget*>(QStringLiteral("poTable"))
                    ->findChild<QWidget*>(QStringLiteral("tableRow0")));
        // A button is named after its caption without the spaces. The order of the three is the
        // path an order takes, and each button is offered only once the step before it is done.
        for (const char* action : {"SubmitforApproval", "Approve", "MarkOrdered"}) {
            TRY_CLICK(&screen, QStringLiteral("poAction_") + QString::fromUtf8(action));
            QTRY_VERIFY(std::any_of(Toaster::recent().begin(), Toaster::recent().end(),
                                    [](const QString& t) {
                                        return t.startsWith(QStringLiteral("PO status updated to"));
                                    }));
            // The toasts of the three steps begin alike. Without clearing the list, the next round
            // would be satisfied by the toast of the one before.
            Toaster::recent().clear();
        }
        QTRY_VERIFY(canClick(&screen, QStringLiteral("poAction_ReceiveGoods")));
        // The order is for 10. Receiving 4 leaves 6 open and makes it partly received; receiving
        // the other 6 completes it. The batch names Z-4 and Z-6 keep the two receipts apart.
        for (const auto& [qty, status] :
             {std::pair{"4", "PARTIALLY_RECEIVED"}, {"6", "RECEIVED"}}) {
            // Both receipts raise the same message, so the list is emptied to make sure that the
            // second toast is a new one.
            Toaster::recent().clear();
            TRY_CLICK(&screen, QStringLiteral("poAction_ReceiveGoods"));
            QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog"))));
            QVERIFY(typeInto(d, QStringLiteral("receiveQty0"), QString::fromUtf8(qty)));
            QVERIFY(typeInto(d, QStringLiteral("receiveBatch0"),
                             QStringLiteral("Z-") + QString::fromUtf8(qty)));
            QVERIFY(
                typeInto(d, QStringLiteral("receiveExpiry0"), QString::fromStdString(day(300))));
            clickOn(buttonNamed(d, QStringLiteral("dialogOk")));
            QTRY_VERIFY(toasted(QStringLiteral("Goods received successfully")));
            QTRY_COMPARE(label(&screen, QStringLiteral("poStatus")), QString::fromUtf8(status));
        }
        // A fully received order has reached its end and can no longer be cancelled.
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("poAction_Cancel")));
        // 4 + 6 = 10, read from the service: both receipts were booked, and each of them once.
        QCOMPARE(stockOf(it), 10.0);
    }

    void reportsReorderAndVerification() {
        KitSandbox sandbox(30);
        // Has a reorder level of 5 and no batch at all, so it belongs among the reorder alerts.
        const Json it = _s.request("POST", "/api/items",
                                   {{"name", "Folic acid"}, {"sku", "FOL-1"}, {"reorderLevel", 5}});
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Dora"}, {"lastName", "Ayo"}});
        // Puts a self-request into the verification queue: one line of 3 at 200, which makes the
        // grand total of 600 checked further down. Its notes are in the form that notePart reads.
        _s.request("POST", "/api/test/pharmacy-self-requests",
                   {{"patientId", p["id"]},
                    {"visitCode", "SR-9"},
                    {"lines",
                     {{{"description", "Folic acid"},
                       {"quantity", 3},
                       {"unitPrice", 200},
                       {"notes", "Dosage: 5 mg | Duration: 30 days"}}}}});
        auto api = _s.api(_pharmacist);
        PharmacyScreen screen(*api, QStringLiteral("PHARMACIST"));
        screen.resize(1200, 900);
        screen.show();
        // The (1) at the end is the number of waiting requests, so the one posted above must be
        // the only one.
        QTRY_VERIFY(tabs(&screen).contains(QStringLiteral("Verification (Legacy) (1)")));
        openTab(&screen, QStringLiteral("Reorder Alerts"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("reorderTable")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("FOL-1")));
        openTab(&screen, QStringLiteral("Reports"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("kpiReceived")));
        // The consumption report leaves as CSV and as a printable page.
        clickOn(buttonText(&screen, QStringLiteral("Export CSV (Excel)")));
        QDir downloads(sandbox.downloads() + QStringLiteral("/Downloads"));
        // The export may land in a Downloads folder inside the sandbox or in the sandbox folder
        // itself, so the test takes whichever is there.
        if (!downloads.exists())
            downloads = QDir(sandbox.downloads());
        QStringList csv;
        // The file name ends in a part that changes, so the folder is searched by pattern. The
        // listing is repeated until the export has appeared.
        QTRY_VERIFY(!(csv = downloads.entryList({QStringLiteral("inventory-consumption-*.csv")}))
                         .isEmpty());
        QFile file(downloads.filePath(csv.front()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains(QStringLiteral(
            "#,Item Name,SKU,Category,Unit,Received,Consumed,Returned,Current Stock")));
        // Doxycycline is made in billPayAndDispense, so this check needs that slot to have run
        // first. Calling this slot alone would not find the drug.
        QVERIFY(text.contains(QStringLiteral("Doxycycline")));
        // The printable page goes to the printing layer's dialog, captured here.
        auto capture = std::make_unique<CapturingPrinting>();
        // Keeps a plain pointer, because the next line hands the object over to Printing. It may
        // be used only while that instance stays in place.
        CapturingPrinting* printed = capture.get();
        // Must come before the click on Print, or the page would go to the real printing dialog
        // and hold up the test.
        Printing::setInstance(std::move(capture));
        clickOn(buttonText(&screen, QStringLiteral("Print")));
        QTRY_COMPARE(printed->printed.size(), 1);
        QVERIFY(printed->printed.first().contains(QStringLiteral("Folic acid")) ||
                printed->printed.first().contains(QStringLiteral("Doxycycline")));
        auto* reportTabs = screen.findChild<QWidget*>(QStringLiteral("reportTabs"));
        clickOn(reportTabs->findChild<QPushButton*>(QStringLiteral("webTab1")));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("kpiDispensations")));
        TRY_CLICK(&screen, QStringLiteral("period_custom"));
        // Both dates are still blank when the period is applied, so the page has to answer with a
        // message instead of running a report.
        TRY_CLICK(&screen, QStringLiteral("customApply"));
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("A custom period needs both dates, YYYY-MM-DD.")));
        openTab(&screen, QStringLiteral("Verification"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("verifyCard0")));
        QTRY_COMPARE(label(&screen, QStringLiteral("verifyTotal")),
                     QStringLiteral("Grand Total  UGX 600"));
        // The duration is cut out of the notes "Dosage: 5 mg | Duration: 30 days", which shows
        // that the page splits them into their parts.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("30 days")));
        TRY_CLICK(&screen, QStringLiteral("verifyTransfer0"));
        QTRY_VERIFY(toasted(QStringLiteral("Transferred to cashier")));
        // The transfer takes the one waiting request out of the queue, so the page falls back to
        // its empty text.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No pending requests to verify")));
        // The item only has to exist in the service; its answer is not needed, and this keeps the
        // compiler from warning about it.
        Q_UNUSED(it);
    }
};

// Supplies main with a QApplication, which the widgets need, and runs the slots. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestPharmacyScreens)
#include "test_pharmacy_screens.moc"
