// The network finance tab against the real service: the check of completed services making the
// record the overview then totals, the view switch, a dispute resolved from its card and the
// policy switch showing what the reload brings.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "screens/network/finance_logic.h"
#include "screens/network/finance_tab.h"
#include "service_session.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// The text must equal a whole toast. Use toastStarts when the end of the message is not fixed.
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
// Returns the first visible button with exactly this text, or null. Visibility counts the parents
// too, so the tab or dialog must be shown first. Callers also use the null result to check that an
// action is no longer offered.
QPushButton* button(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}
// Finds a text box by its placeholder, or returns null. Unlike button(), it does not ask whether
// the box is visible.
QLineEdit* box(QWidget* root, const QString& hint) {
    for (auto* e : root->findChildren<QLineEdit*>())
        if (e->placeholderText() == hint)
            return e;
    return nullptr;
}
// Dialogs are top-level widgets, so they are looked for across the application and not under the
// tab. A closed dialog that still exists is hidden and does not count, which lets the tests wait
// for closing with the same function.
QDialog* openDialog(const char* name) {
    for (auto* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}
// Compares just the start, for labels whose tail varies, such as one ending in a date. Hidden
// labels count as well.
bool labelStarts(QWidget* root, const QString& start) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->text().startsWith(start))
            return true;
    return false;
}
bool toastStarts(const QString& start) {
    for (const auto& t : Toaster::recent())
        if (t.startsWith(start))
            return true;
    return false;
}
} // namespace

// All tests share one service, and QtTest runs the slots in the order they are declared, so
// records made by one are still there for the next. The filter and dialog tests expect the record
// made by the first test, and the invoice test expects a second beside it. Moving a slot or
// running it alone changes the totals it sees.
class TestFinanceTab : public QObject {
    Q_OBJECT

    ServiceSession _s;

private Q_SLOTS:
    // The variable is set before the service starts so that a process launched there inherits it.
    // If a check fails in this slot, QtTest runs none of the tests.
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // The referral below names the same provider and service as these terms, which is how its
        // record gets a price. The 250000 set here is the gross amount the first test looks for as
        // "UGX 250,000".
        _s.request("POST", "/api/test/network/finance/terms",
                   {{"providerId", "lake-org"},
                    {"providerSharePercent", 80},
                    {"prices", {{"Echocardiogram", {{"amount", 250000}, {"currency", "UGX"}}}}}});
        _s.request("POST", "/api/test/network/referrals",
                   {{"direction", "OUTGOING"},
                    {"status", "CLOSED"},
                    {"otherOrganizationId", "lake-org"},
                    {"providerName", "Lake Heart Centre"},
                    {"patientName", "Grace Auma"},
                    {"serviceName", "Echocardiogram"}});
    }

    void checkMakesTheRecordTheOverviewTotals() {
        // The order of these locals matters when the test ends: they are destroyed in reverse, so
        // the tab goes before the api object it was built on, and the sandbox goes last.
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        FinanceTab tab(*api);
        tab.resize(1280, 720);
        tab.show();
        QTRY_VERIFY(tab.summaryReply && tab.transactionsReply);
        // The empty totals are the starting point: they show that the record counted below comes
        // from the check and was not there already.
        QCOMPARE((*tab.summaryReply)["totals"].size(), size_t(0));
        QTRY_VERIFY(button(&tab, "Check completed services"));
        button(&tab, "Check completed services")->click();
        QTRY_VERIFY(toasted("Checked completed services: 1 new financial record(s)"));
        // The toast does not prove that the reload has arrived, so the totals are waited for
        // separately.
        QTRY_COMPARE((*tab.summaryReply)["totals"].size(), size_t(1));
        // Name and amount must match on the same label, since the same sum under another name
        // would prove nothing about the gross total.
        const auto grossShown = [&tab] {
            // The amount on the right of its label, in a card of its currency.
            for (auto* l : tab.findChildren<QLabel*>("totalsAmount"))
                if (l->accessibleName() == "Gross" && l->text() == "UGX 250,000")
                    return true;
            return false;
        };
        QTRY_VERIFY(grossShown());
        QTRY_COMPARE((*tab.transactionsReply)["total"].get<int>(), 1);
    }

    // Filters keep the order they were first chosen in; "All" keeps the place but sends
    // nothing; the search reloads per change and keeps its focus; "Clear" empties them all.
    void overviewFiltersAndSearch() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        FinanceTab tab(*api);
        tab.resize(1280, 720);
        tab.show();
        tab.activateWindow();
        QTRY_VERIFY(tab.transactionsReply && (*tab.transactionsReply)["total"] == Json(1));
        // The reply alone does not show that the view was drawn from it, so the page line is
        // waited for before the filters are used.
        QTRY_VERIFY(labelStarts(&tab, "Page 1 of 1"));
        // Changing the index from code does not make a combo box emit activated, which Qt keeps
        // for a choice by the user, so the signal is emitted by hand after the index is set.
        auto choose = [&tab](const char* name, const QString& text) {
            auto* box = tab.findChild<QComboBox*>(name);
            QVERIFY(box);
            const int i = box->findText(text);
            QVERIFY(i >= 0);
            box->setCurrentIndex(i);
            Q_EMIT box->activated(i);
        };
        choose("financeFilter_paymentStatus", "Paid");
        // The one record has not been paid, so this filter must leave nothing.
        QTRY_VERIFY(tab.transactionsReply && (*tab.transactionsReply)["total"] == Json(0));
        QTRY_VERIFY(labelStarts(&tab, "No records match these filters."));
        QTRY_VERIFY(tab.findChild<QLineEdit*>("financeSearch"));
        auto* search = tab.findChild<QLineEdit*>("financeSearch");
        search->setFocus();
        QTest::keyClicks(search, "x ray");
        QTRY_COMPARE(network::financeQuery(tab.filters),
                     QStringLiteral("paymentStatus=PAID&q=x+ray"));
        // The box is looked up afresh on each try instead of through the earlier pointer, so the
        // check also holds when a reload has replaced the widget.
        QTRY_VERIFY(tab.findChild<QLineEdit*>("financeSearch") &&
                    tab.findChild<QLineEdit*>("financeSearch")->text() == "x ray");
        choose("financeFilter_paymentStatus", "All");
        // Checked without waiting: the choice must change the filters at once, before any reply
        // comes back.
        QCOMPARE(network::financeQuery(tab.filters), QStringLiteral("q=x+ray"));
        QCOMPARE(tab.filters.first().first, QStringLiteral("paymentStatus"));
        QTRY_VERIFY(button(&tab, "Clear"));
        button(&tab, "Clear")->click();
        QVERIFY(tab.filters.isEmpty());
        QTRY_VERIFY(tab.transactionsReply && (*tab.transactionsReply)["total"] == Json(1));
        QTRY_VERIFY(tab.findChild<QLineEdit*>("financeSearch") &&
                    tab.findChild<QLineEdit*>("financeSearch")->text().isEmpty());
    }

    // The record's dialog: a split with a comma refused, a plain one saved, the record voided.
    void recordDialogActions() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        FinanceTab tab(*api);
        tab.resize(1280, 720);
        tab.show();
        // The record made by the first test must be listed, as its row is what gets clicked.
        QTRY_VERIFY(tab.transactionsReply && (*tab.transactionsReply)["total"] == Json(1));
        QTRY_VERIFY(tab.findChild<QWidget*>("tableRow0"));
        QTest::mouseClick(tab.findChild<QWidget*>("tableRow0"), Qt::LeftButton);
        QTRY_VERIFY(openDialog("transactionDialog"));
        QDialog* dialog = openDialog("transactionDialog");
        QTRY_VERIFY(button(dialog, "Save split"));
        QTest::keyClicks(box(dialog, "Patient"), "250,000");
        button(dialog, "Save split")->click();
        QTRY_VERIFY(toastStarts("Error: The patient amount must be a plain number"));
        // Typed keys are added to what the box already holds, so the refused text has to be
        // removed first.
        box(dialog, "Patient")->clear();
        QTest::keyClicks(box(dialog, "Patient"), "250000");
        button(dialog, "Save split")->click();
        QTRY_VERIFY(toasted("Payor saved"));
        QTRY_VERIFY(box(dialog, "Reason for voiding"));
        QTest::keyClicks(box(dialog, "Reason for voiding"), "Entered twice");
        button(dialog, "Void record")->click();
        QTRY_VERIFY(toasted("Record voided"));
        // A voided record can no longer be changed, so both actions must go from the dialog while
        // it stays open. The record itself stays in the list, and the invoice test still counts
        // it.
        QTRY_VERIFY(!button(dialog, "Void record"));
        QTRY_VERIFY(!button(dialog, "Save split"));
        button(dialog, "Close")->click();
        QTRY_VERIFY(!openDialog("transactionDialog"));
    }

    void disputeResolvedFromItsCard() {
        // The dispute is posted before the tab exists, so the view's first load can find it and no
        // refresh is needed.
        _s.request("POST", "/api/test/network/finance/disputes",
                   {{"organizationId", _s.organizationId.toStdString()},
                    {"providerName", "Lake Heart Centre"},
                    {"reason", "Share is 85%"}});
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        FinanceTab tab(*api);
        tab.show();
        tab.findChild<QPushButton*>("financeView_disputes")->click();
        QTRY_VERIFY(tab.disputeRows && tab.disputeRows->size() == 1);
        QTRY_VERIFY(button(&tab, "Resolve"));
        button(&tab, "Resolve")->click();
        QTRY_VERIFY(toasted("Dispute updated"));
        // The status is read from the reloaded rows, which shows that the service kept the change
        // and not just that a toast appeared.
        QTRY_COMPARE((*tab.disputeRows)[0]["status"], Json("RESOLVED"));
        QTRY_VERIFY(!button(&tab, "Resolve"));
    }

    // A second service, for a patient of this clinic: invoiced from its dialog, then a payment
    // taken at the desk allocated to it.
    void invoiceAndPaymentFromTheDialog() {
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Peter"}, {"lastName", "Okello"}}, _s.adminToken);
        const Json ref = _s.request("POST", "/api/test/network/referrals",
                                    {{"direction", "OUTGOING"},
                                     {"status", "CLOSED"},
                                     {"otherOrganizationId", "lake-org"},
                                     {"providerName", "Lake Heart Centre"},
                                     {"patientName", "Peter Okello"},
                                     {"serviceName", "Echocardiogram"}});
        const QString refId = QString::fromStdString(ref["id"].get<std::string>());
        // The referral was created with a patient name alone. This ties it to the patient record
        // made above, which the invoice is for.
        _s.request("POST", "/api/test/network/finance/referrals/" + refId + "/patient",
                   {{"patientId", p["id"]}});
        // Runs the check through the service directly, so the record exists before the tab first
        // loads.
        _s.request("POST", "/api/network/finance/sync", Json::object());
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        FinanceTab tab(*api);
        tab.resize(1280, 720);
        tab.show();
        // Two records are expected: this one and the earlier one, which was voided but is still
        // listed.
        QTRY_VERIFY(tab.transactionsReply && (*tab.transactionsReply)["total"] == Json(2));
        QTRY_VERIFY(tab.findChild<QWidget*>("tableRow0"));
        // The clicks below go to the first row, so it must be the new record and not the voided
        // one. A record has the same id as the referral it came from.
        QCOMPARE((*tab.transactionsReply)["rows"][0]["id"], Json(refId.toStdString()));
        QTest::mouseClick(tab.findChild<QWidget*>("tableRow0"), Qt::LeftButton);
        QTRY_VERIFY(openDialog("transactionDialog"));
        QDialog* dialog = openDialog("transactionDialog");
        QTRY_VERIFY(box(dialog, "Site id (optional)"));
        // The site box is left empty on purpose, as its hint calls it optional.
        button(dialog, "Create invoice")->click();
        QTRY_VERIFY(toasted("Invoice linked"));
        // Once invoiced, the record can neither be invoiced again nor have its split changed.
        QTRY_VERIFY(!button(dialog, "Create invoice"));
        QTRY_VERIFY(!button(dialog, "Save split"));
        // The invoice's number and id are given out by the service, so they are read back: the
        // number for the label check, the id for the payment's address.
        const Json rec = _s.request("GET", "/api/network/finance/transactions/" + refId);
        const QString number = QString::fromStdString(rec["invoiceNumber"].get<std::string>());
        QVERIFY(labelStarts(dialog, "Invoice " + number));
        button(dialog, "Close")->click();
        // The old dialog must be gone before the row is clicked again, or openDialog would return
        // it in place of the new one.
        QTRY_VERIFY(!openDialog("transactionDialog"));

        // The payment is taken outside the tab while the dialog is closed, so it shows up when the
        // dialog is opened again. Its 100000 is less than the price of 250000.
        _s.request("POST",
                   "/api/invoices/" + QString::fromStdString(rec["invoiceId"].get<std::string>()) +
                       "/payments",
                   {{"amount", 100000}, {"method", "CASH"}}, _s.adminToken);
        QTest::mouseClick(tab.findChild<QWidget*>("tableRow0"), Qt::LeftButton);
        QTRY_VERIFY(openDialog("transactionDialog"));
        // The pointer has to be set again, since the earlier one belongs to the dialog that was
        // closed.
        dialog = openDialog("transactionDialog");
        QTRY_VERIFY(button(dialog, "Allocate"));
        button(dialog, "Allocate")->click();
        QTRY_VERIFY(toasted("Payment allocated"));
        QTRY_VERIFY(!button(dialog, "Allocate"));
        QTRY_VERIFY(labelStarts(dialog, "Cash · UGX 100,000 · allocated UGX 100,000"));
        button(dialog, "Close")->click();
        QTRY_VERIFY(!openDialog("transactionDialog"));
    }

    // The form prepares the provider's settlement and opens it; it is approved, a payment
    // typed with a comma is refused, and the plain one recorded.
    void settlementPreparedApprovedAndPaid() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        FinanceTab tab(*api);
        tab.resize(1280, 720);
        tab.show();
        tab.findChild<QPushButton*>("financeView_settlements")->click();
        QTRY_VERIFY(tab.settlementsReply.has_value());
        QTRY_VERIFY(tab.findChild<QPushButton*>("settlementPrepareButton"));
        // With no provider and no dates chosen, the form must not allow preparing.
        QTRY_VERIFY(!tab.findChild<QPushButton*>("settlementPrepareButton")->isEnabled());
        // The choices are written straight into the tab's fields instead of through its pickers,
        // so rebuild() is needed before the form shows them. The wide period takes in the records
        // whatever day the test runs.
        tab.settlementProviderId = "lake-org";
        tab.settlementPeriodStart = "2000-01-01";
        tab.settlementPeriodEnd = "2999-12-31";
        tab.rebuild();
        QTRY_VERIFY(button(&tab, "Period start: 2000-01-01"));
        QPushButton* prepare = nullptr;
        // The assignment sits inside the retried condition, so the button found enabled is the
        // very one clicked below.
        QTRY_VERIFY((prepare = button(&tab, "Prepare")) && prepare->isEnabled());
        prepare->click();
        QTRY_VERIFY(toasted("Settlement prepared"));
        QTRY_VERIFY(openDialog("settlementDialog"));
        QDialog* dialog = openDialog("settlementDialog");
        QTRY_VERIFY(button(dialog, "Approve"));
        // By the time the dialog offers approval, the list behind it must already hold the new
        // settlement.
        QCOMPARE((*tab.settlementsReply)["rows"].size(), size_t(1));
        button(dialog, "Approve")->click();
        QTRY_VERIFY(toasted("Settlement approved"));
        // Payment is offered after approval, and approving is then no longer possible.
        QTRY_VERIFY(button(dialog, "Record payment"));
        QTRY_VERIFY(!button(dialog, "Approve"));
        QTest::keyClicks(box(dialog, "Amount"), "1,000");
        QTest::keyClicks(box(dialog, "Payment reference"), "MM-55");
        button(dialog, "Record payment")->click();
        // The comma is refused here as in the split, so "1,000" cannot be recorded as 1.
        QTRY_VERIFY(toastStarts("Error: The amount paid must be a plain number"));
        box(dialog, "Amount")->clear();
        QTest::keyClicks(box(dialog, "Amount"), "1000");
        button(dialog, "Record payment")->click();
        QTRY_VERIFY(toasted("Payment recorded"));
        QTRY_VERIFY(labelStarts(dialog, "Paid UGX 1,000 · reference MM-55 · "));
        button(dialog, "Close")->click();
        QTRY_VERIFY(!openDialog("settlementDialog"));
        // The 1000 covers just part of the sum due, so the settlement must be marked partly paid
        // and not paid. The status comes from the list, which has to reload after the payment.
        QTRY_COMPARE((*tab.settlementsReply)["rows"][0]["status"], Json("PARTIALLY_PAID"));
    }

    // With every record matched the view says so; a settlement mismatch is shown in red.
    void exceptionsViewSaysWhenThereAreNone() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        FinanceTab tab(*api);
        tab.show();
        // Runs the check first, so that no completed service is left without its record when the
        // view loads.
        _s.request("POST", "/api/network/finance/sync", Json::object());
        tab.findChild<QPushButton*>("financeView_exceptions")->click();
        QTRY_VERIFY(tab.exceptionsReply.has_value());
        QTRY_VERIFY(tab.findChild<QLabel*>("financeNoExceptions"));
        QVERIFY(labelStarts(&tab, "Exceptions are listed for a person to review."));
        // The mismatch is put into a copy of the real reply, which is then stored and drawn again.
        // This tests the display without having to spoil data in the service. No waiting follows
        // because rebuild() has to show the result before it returns.
        Json reply = *tab.exceptionsReply;
        reply["settlementMismatches"] = Json::array({{{"reference", "NS-1"}, {"currency", "UGX"}}});
        tab.exceptionsReply = reply;
        tab.rebuild();
        QLabel* mismatch = tab.findChild<QLabel*>("settlementMismatch");
        QVERIFY(mismatch);
        QCOMPARE(mismatch->text(), QStringLiteral("Settlement NS-1 (UGX): totals do not match "
                                                  "their lines or payments."));
        QVERIFY(mismatch->styleSheet().contains("#dc2626", Qt::CaseInsensitive));
        // A mismatch counts as an exception, so the message that there are none must go.
        QVERIFY(!tab.findChild<QLabel*>("financeNoExceptions"));
    }

    // This changes a setting in the shared service and does not set it back, so a test added after
    // it would run with separation of duties on.
    void policySwitchShowsTheReload() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        FinanceTab tab(*api);
        tab.show();
        tab.findChild<QPushButton*>("financeView_policy")->click();
        QTRY_VERIFY(tab.policyReply.has_value());
        QTRY_VERIFY(tab.findChild<QCheckBox*>("financePolicy"));
        // The box must start unticked, or the click would turn the policy off.
        QTRY_VERIFY(!tab.findChild<QCheckBox*>("financePolicy")->isChecked());
        tab.findChild<QCheckBox*>("financePolicy")->click();
        QTRY_VERIFY(toasted("Policy saved"));
        QTRY_COMPARE((*tab.policyReply)["separationOfDuties"], Json(true));
        // The box is looked up again because the reload may have built a new one. Its tick must
        // agree with the reloaded policy.
        QTRY_VERIFY(tab.findChild<QCheckBox*>("financePolicy") &&
                    tab.findChild<QCheckBox*>("financePolicy")->isChecked());
    }
};

// Widgets need a full QApplication, so this uses QTEST_MAIN and not the guiless form.
QTEST_MAIN(TestFinanceTab)
#include "test_finance_tab.moc"
