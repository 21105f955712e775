// The care responsibility tab against the real service: bucket tiles that filter and clear,
// the type filter, the search, pages of 25, a follow-up handed over and the handover cancelled
// in its dialog, a referral's coordination moved (the new record's dialog follows), a refused
// change kept in the dialog, and a refused load with another try.
#include "care_support.h"
#include "kit_ui.h"
#include "screens/partners/responsibility_tab.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace partners;
using namespace care_test;

// Works through the responsibility tab and its dialog, comparing the row ids of the last reply
// with records made in initTestCase. Lists and dialogs are polled after each action, and final
// statuses are read from the service as well. The slots share their records: paging counts all 27
// before anything is moved, and the handover is cancelled so that its follow-up ends as it began.
// Reassigning a coordination adds a record, so that slot comes after the counting one.
class TestCareResponsibilityTab : public QObject {
    Q_OBJECT
    ServiceSession _s;
    KitSandbox _sandbox;
    // Ids given out by the service. The tests need them for widget names and for the expected
    // rows.
    QString _amina, _ben, _followUp, _coordination;

    // Ids of the rows on the current page only, in reply order. Empty until a first reply arrives.
    static QStringList shownIds(const ResponsibilityTab& tab) {
        QStringList out;
        if (tab.pageReply)
            for (const Json& r : jl(jv(*tab.pageReply, "rows")))
                out << js(r, "id");
        return out;
    }
    // Replaces the whole text of a multi-line field. Returns false when the field is missing, so
    // the caller's QVERIFY fails instead of a null pointer being used.
    static bool typeReason(QWidget* dialog, const QString& name, const QString& text) {
        auto* area = dialog->findChild<QPlainTextEdit*>(name);
        if (!area)
            return false;
        area->setPlainText(text);
        return true;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(startNetwork(_s), qPrintable(_s.error()));
        _amina = doctor(_s, "Amina Yusuf", "Cardiology");
        _ben = doctor(_s, "Ben Okello", "Radiology");
        const std::string a = _amina.toStdString();
        // Due two hours ago, which makes it the single overdue record.
        _followUp = idOf(record(_s, {{"type", "FOLLOW_UP"},
                                     {"holderId", a},
                                     {"patientName", "Grace Obi"},
                                     {"reference", "FU-1"},
                                     {"dueAt", inHours(-2)}}));
        // Has no due time, so it does not count as overdue.
        _coordination = idOf(record(_s, {{"type", "REFERRAL_COORDINATION"},
                                         {"holderId", a},
                                         {"referredByName", "Amina Yusuf"},
                                         {"patientName", "Halima Said"}}));
        // Due from 24 to 48 hours ahead, so none of these turns overdue during the run. With the
        // two records above they make 27, just enough for a second page.
        for (int i = 0; i < 25; ++i)
            record(_s, {{"type", "DIAGNOSTIC_SERVICE"},
                        {"holderId", _ben.toStdString()},
                        {"patientName", "Scan " + std::to_string(i)},
                        {"dueAt", inHours(24 + i)}});
    }

    // The filters are tried one after another on the same tab, so each step first has to clear
    // what the previous one set.
    void tilesTypesSearchAndPages() {
        auto api = _s.api(_s.adminToken);
        ResponsibilityTab tab(*api);
        tab.resize(1200, 800);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.pageReply.has_value(), 10000);
        // The page's widgets are shown by a queued call once the reply is drawn.
        QPushButton* overdue = nullptr;
        QTRY_VERIFY((overdue = buttonNamed(&tab, QStringLiteral("respTile_OVERDUE"))) &&
                    showsText(overdue, QStringLiteral("1")) &&
                    showsText(overdue, QStringLiteral("Overdue")));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("27 total")));
        // The first page holds 25 of the 27 rows, so there is a next page but no previous one. The
        // second page has the remaining 2.
        QTRY_VERIFY(canClick(&tab, QStringLiteral("respNext")));
        QVERIFY(!canClick(&tab, QStringLiteral("respPrev")));
        TRY_CLICK(&tab, QStringLiteral("respNext"));
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(tab).size(), 2, 10000);
        QVERIFY(!canClick(&tab, QStringLiteral("respNext")));

        // Clicked while page 2 is showing. The filtered list has one row, so the tab must go back
        // to page 1 or it would show nothing.
        TRY_CLICK(&tab, QStringLiteral("respTile_OVERDUE"));
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(tab), QStringList{_followUp}, 10000);
        QCOMPARE(tab.page, 1);
        // The due time is taken from the reply and put through shortTime, so the expected text
        // does not depend on when the test runs.
        QVERIFY(showsText(&tab, QStringLiteral("Amina Yusuf · FU-1 · due ") +
                                    shortTime(jv(jl(jv(*tab.pageReply, "rows"))[0], "dueAt"))));
        TRY_CLICK(&tab, QStringLiteral("respTile_OVERDUE")); // again: all buckets
        QTRY_COMPARE(tab.bucket, QString());
        // Without the bucket the list is a full first page again.
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(tab).size(), 25, 10000);

        QVERIFY(choose(&tab, QStringLiteral("respType"), QStringLiteral("REFERRAL_COORDINATION")));
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(tab), QStringList{_coordination}, 10000);
        // The empty value stands for all types. Left on coordination, the type filter would hide
        // the follow-up searched for next.
        QVERIFY(choose(&tab, QStringLiteral("respType"), QString()));
        // Finds "Grace Obi", so the search ignores the outer spaces and the difference in case.
        QVERIFY(typeInto(&tab, QStringLiteral("respSearch"), QStringLiteral("  grace ")));
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(tab), QStringList{_followUp}, 10000);
        QVERIFY(typeInto(&tab, QStringLiteral("respSearch"), QStringLiteral("nobody at all")));
        QTRY_VERIFY_WITH_TIMEOUT(showsText(&tab, QStringLiteral("Nothing matches.")), 10000);
    }

    // Goes through request and cancel in one open dialog, which has to redraw itself after each
    // change.
    void followUpHandedOverAndCancelled() {
        auto api = _s.api(_s.adminToken);
        ResponsibilityTab tab(*api);
        tab.show();
        // The doctors are awaited too, because the handover picker in the dialog is filled from
        // them.
        QTRY_VERIFY_WITH_TIMEOUT(tab.pageReply.has_value() && tab.doctors.size() == 2, 10000);
        TRY_CLICK(&tab, QStringLiteral("respOpen_") + _followUp);
        QDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = visibleDialog(QStringLiteral("respDialog"))), 10000);
        QVERIFY(showsText(dialog, QStringLiteral("Held by Amina Yusuf.")));
        auto* pick = dialog->findChild<QComboBox*>(QStringLiteral("respHandoverDoctor"));
        QVERIFY(pick);
        QCOMPARE(pick->count(), 2); // "Choose a doctor" and Ben: never the holder
        QCOMPARE(pick->itemText(1), QStringLiteral("Ben Okello — Radiology"));
        QVERIFY(choose(dialog, QStringLiteral("respHandoverDoctor"), _ben));
        // Three spaces do not count as a reason, even with a doctor already chosen.
        QVERIFY(typeReason(dialog, QStringLiteral("respHandoverReason"), QStringLiteral("   ")));
        QTRY_VERIFY(!canClick(dialog, QStringLiteral("respRequestHandover")));
        QVERIFY(
            typeReason(dialog, QStringLiteral("respHandoverReason"), QStringLiteral("On leave")));
        TRY_CLICK(dialog, QStringLiteral("respRequestHandover"));
        QTRY_VERIFY_WITH_TIMEOUT(Toaster::recent().contains(QStringLiteral("Handover requested")),
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            showsText(dialog, QStringLiteral("Held by Amina Yusuf, moving to Ben Okello.")), 10000);
        // While a handover is pending no second one can be started, so the picker is gone and the
        // cancel button takes its place.
        QVERIFY(!dialog->findChild<QComboBox*>(QStringLiteral("respHandoverDoctor")));
        TRY_CLICK(dialog, QStringLiteral("respCancelHandover"));
        QTRY_VERIFY_WITH_TIMEOUT(Toaster::recent().contains(QStringLiteral("Handover cancelled")),
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(showsText(dialog, QStringLiteral("Held by Amina Yusuf.")), 10000);
        QVERIFY(!buttonNamed(dialog, QStringLiteral("respCancelHandover")));
        // The record is ACTIVE in the service again, not just drawn that way in the dialog.
        QCOMPARE(_s.request("GET", "/api/network/responsibility/" + _followUp)["status"],
                 Json("ACTIVE"));
        TRY_CLICK(dialog, QStringLiteral("dialogClose"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("respDialog")));
    }

    // One change is refused and then repeated from the same dialog, so the choice and the reason
    // must survive the refusal.
    void coordinationMovedAndARefusalKept() {
        auto api = _s.api(_s.adminToken);
        ResponsibilityTab tab(*api);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.pageReply.has_value(), 10000);
        QVERIFY(choose(&tab, QStringLiteral("respType"), QStringLiteral("REFERRAL_COORDINATION")));
        QTRY_COMPARE_WITH_TIMEOUT(shownIds(tab), QStringList{_coordination}, 10000);
        TRY_CLICK(&tab, QStringLiteral("respOpen_") + _coordination);
        QDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = visibleDialog(QStringLiteral("respDialog"))), 10000);
        QVERIFY(showsText(
            dialog, QStringLiteral("Referred by Amina Yusuf. Current coordinator: Amina Yusuf.")));
        // Ben is chosen while he is still available. The suspension comes afterwards, so the
        // refusal has to come from the service and not from the picker.
        QVERIFY(choose(dialog, QStringLiteral("respReassignDoctor"), _ben));
        // Ben leaves the network while the dialog is open: the refusal stays in the dialog.
        _s.request("POST", "/api/network/practitioners/" + _ben + "/transition",
                   {{"action", "SUSPEND"}, {"notes", "On leave"}});
        QVERIFY(typeReason(dialog, QStringLiteral("respReassignReason"), QStringLiteral("Nearer")));
        TRY_CLICK(dialog, QStringLiteral("respReassign"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QLabel*>(QStringLiteral("respDialogError")),
                                 10000);
        auto* reason = dialog->findChild<QPlainTextEdit*>(QStringLiteral("respReassignReason"));
        // The typed reason is still in its field, so the second click below needs nothing entered
        // again.
        QVERIFY(reason && reason->toPlainText() == QStringLiteral("Nearer"));
        // Ben has to be back before the second try, which would otherwise be refused for the same
        // cause.
        _s.request("POST", "/api/network/practitioners/" + _ben + "/transition",
                   {{"action", "REINSTATE"}});
        TRY_CLICK(dialog, QStringLiteral("respReassign"));
        QTRY_VERIFY_WITH_TIMEOUT(
            Toaster::recent().contains(QStringLiteral("Coordination reassigned")), 10000);
        // The new record's dialog opens in place of the old one.
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = visibleDialog(QStringLiteral("respDialog"))) &&
                showsText(dialog, QStringLiteral(
                                      "Referred by Amina Yusuf. Current coordinator: Ben Okello.")),
            10000);
        // The old id still exists and is marked REASSIGNED. The coordination goes on under a new
        // record.
        QCOMPARE(_s.request("GET", "/api/network/responsibility/" + _coordination)["status"],
                 Json("REASSIGNED"));
        TRY_CLICK(dialog, QStringLiteral("dialogClose"));
    }

    // Signs in as reception, whose load is refused, and checks that the sentence replaces the
    // search field and the rest of the tab.
    void aRefusedLoadFillsTheTab() {
        const QString reception = _s.signIn(QStringLiteral("RECEPTION"));
        auto api = _s.api(reception);
        ResponsibilityTab tab(*api);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.error.has_value(), 10000);
        QLabel* text = nullptr;
        // Found and checked for text in one polled condition, since the label may appear a moment
        // after the error is set.
        QTRY_VERIFY((text = tab.findChild<QLabel*>(QStringLiteral("respRetryError"))) &&
                    !text->text().isEmpty());
        QTRY_VERIFY(!tab.findChild<QLineEdit*>());
        TRY_CLICK(&tab, QStringLiteral("respRetry")); // refused again: the sentence stays
        QTRY_VERIFY(buttonNamed(&tab, QStringLiteral("respRetry")));
        QTRY_VERIFY(tab.findChild<QLabel*>(QStringLiteral("respRetryError")));
    }
};

QTEST_MAIN(TestCareResponsibilityTab)
#include "test_care_responsibility_tab.moc"
