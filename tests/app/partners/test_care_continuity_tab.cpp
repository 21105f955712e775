// The continuity of care tab against the real service: a follow-up of a doctor who left the
// network given to another doctor, the transfer sent to a different doctor and cancelled, the
// acceptance policy switched, one request for quick typing in the search, and a refused load
// that offers another try.
#include "care_support.h"
#include "kit_ui.h"
#include "screens/partners/continuity_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace partners;
using namespace care_test;

// Exercises the continuity tab through its buttons and pickers and reads the outcome from the
// sections of its last reply. One follow-up runs through the class: the first slot turns it into a
// transfer, moves that and cancels it, which puts the follow-up back where it began. The second
// slot then searches for that follow-up, so it depends on the first having finished. The last one
// uses a separate sign-in and needs none of these records.
class TestCareContinuityTab : public QObject {
    Q_OBJECT
    ServiceSession _s;
    KitSandbox _sandbox;
    QString _amina, _ben, _cleo, _followUp;

    // Returns the record ids of one section in the order of the reply, or an empty list before the
    // first reply, so it can be polled from the start.
    static QStringList idsOf(const ContinuityTab& tab, const char* section) {
        QStringList out;
        if (tab.reply)
            for (const Json& r : jl(jv(jv(*tab.reply, "sections"), section)))
                out << js(r, "id");
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(startNetwork(_s), qPrintable(_s.error()));
        _amina = doctor(_s, "Amina Yusuf", "Cardiology");
        _ben = doctor(_s, "Ben Okello", "Radiology");
        // Made with an extra flag, unlike the other two. She holds the follow-up but is not among
        // the doctors the tab offers.
        _cleo = doctor(_s, "Cleo Nantume", "Paediatrics", true);
        const QString grace = patient(_s, "Grace", "Obi");
        _followUp = idOf(record(_s, {{"type", "FOLLOW_UP"},
                                     {"holderId", _cleo.toStdString()},
                                     {"patientId", grace.toStdString()}}));
    }

    void followUpGivenToAnotherDoctorThenMovedAndCancelled() {
        auto api = _s.api(_s.adminToken);
        ContinuityTab tab(*api, 50);
        tab.resize(1200, 800);
        tab.show();
        // Three doctors were created and two are offered: Amina and Ben.
        QTRY_VERIFY_WITH_TIMEOUT(tab.reply.has_value() && tab.doctors.size() == 2, 10000);
        QPushButton* first = nullptr;
        QTRY_VERIFY(
            (first = buttonNamed(&tab, QStringLiteral("contSection_UNAVAILABLE_FOLLOW_UPS"))) &&
            first->text() == QStringLiteral("Follow-ups needing a doctor (1)"));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Doctor unavailable")));
        // No doctor is chosen yet, so the request cannot be sent.
        QTRY_VERIFY(!canClick(&tab, QStringLiteral("contAsk_") + _followUp));
        QVERIFY(choose(&tab, QStringLiteral("contDoctor_") + _followUp, _amina));
        TRY_CLICK(&tab, QStringLiteral("contAsk_") + _followUp);
        QTRY_VERIFY_WITH_TIMEOUT(
            Toaster::recent().contains(QStringLiteral("Request sent to the patient")), 10000);
        // The transfer is a record with an id of its own, which the rest of the test uses in its
        // widget names.
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(tab, "AWAITING_PATIENT").size(), 1, 10000);
        // The follow-up section is still open and has just lost its one row.
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Nothing here.")));
        const QString transfer = idsOf(tab, "AWAITING_PATIENT").first();

        TRY_CLICK(&tab, QStringLiteral("contSection_AWAITING_PATIENT"));
        QTRY_VERIFY(buttonNamed(&tab, QStringLiteral("contCancel_") + transfer));
        auto* pick = tab.findChild<QComboBox*>(QStringLiteral("contDoctor_") + transfer);
        QVERIFY(pick);
        // Entry 0 is the prompt and entry 1 is Ben. Amina already has this transfer and Cleo is
        // unavailable.
        QCOMPARE(pick->count(), 2); // the transfer's own doctor is not offered
        QCOMPARE(pick->itemData(1).toString(), _ben);
        QTRY_VERIFY(!canClick(&tab, QStringLiteral("contOther_") + transfer));
        QVERIFY(choose(&tab, QStringLiteral("contDoctor_") + transfer, _ben));
        TRY_CLICK(&tab, QStringLiteral("contOther_") + transfer);
        QTRY_VERIFY_WITH_TIMEOUT(Toaster::recent().contains(QStringLiteral("New request created")),
                                 10000);
        // Moving the request replaces it with a new one, so the section holds one record before
        // and after. Only the changed id shows that the move is done.
        QTRY_VERIFY_WITH_TIMEOUT(idsOf(tab, "AWAITING_PATIENT").size() == 1 &&
                                     idsOf(tab, "AWAITING_PATIENT").first() != transfer,
                                 10000);
        const QString moved = idsOf(tab, "AWAITING_PATIENT").first();
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Waiting for the patient")));
        TRY_CLICK(&tab, QStringLiteral("contCancel_") + moved);
        QTRY_VERIFY_WITH_TIMEOUT(Toaster::recent().contains(QStringLiteral("Request cancelled")),
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(tab, "AWAITING_PATIENT").size(), 0, 10000);
        // Cancelling leaves the follow-up without a doctor again, so it returns to its first
        // section under the same id.
        QTRY_COMPARE(idsOf(tab, "UNAVAILABLE_FOLLOW_UPS"), QStringList{_followUp});
    }

    // Also covers the policy box, which must come back checked and enabled after saving.
    void policySwitchedAndQuickTypingAsksOnce() {
        auto api = _s.api(_s.adminToken);
        ContinuityTab tab(*api, 150);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.reply.has_value(), 10000);
        QCheckBox* box = nullptr;
        QTRY_VERIFY((box = tab.findChild<QCheckBox*>(QStringLiteral("contPolicy"))) &&
                    !box->isChecked());
        clickOn(box);
        QTRY_VERIFY_WITH_TIMEOUT(Toaster::recent().contains(QStringLiteral("Policy saved")), 10000);
        // The box is looked up on each poll because a redraw may have replaced the earlier widget.
        QTRY_VERIFY_WITH_TIMEOUT((box = tab.findChild<QCheckBox*>(QStringLiteral("contPolicy"))) &&
                                     box->isChecked() && box->isEnabled(),
                                 10000);

        // Counted after the policy change has settled, so loads caused by that change are not
        // taken for searches.
        const int before = tab.loadsSent();
        auto* field = tab.findChild<QLineEdit*>(QStringLiteral("contSearch"));
        QVERIFY(field);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("gra"));
        QCOMPARE(tab.loadsSent(), before); // nothing yet: the wait restarts on every key
        // Three keys, g, r and a, must end in a single extra load.
        QTRY_COMPARE_WITH_TIMEOUT(tab.loadsSent(), before + 1, 5000);
        // Leaves time for a wrongly sent second load to show up before the count is compared
        // again.
        QTest::qWait(300);
        QCOMPARE(tab.loadsSent(), before + 1);
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(tab, "UNAVAILABLE_FOLLOW_UPS"), QStringList{_followUp},
                                  10000);
        // Compares pointers: a field rebuilt by the load would lose the focus and the cursor in
        // the middle of typing.
        QTRY_VERIFY(field == tab.findChild<QLineEdit*>(QStringLiteral("contSearch"))); // kept
        // Adds to the text already there, making "grazz", which matches nobody.
        QTest::keyClicks(field, QStringLiteral("zz"));
        QTRY_COMPARE_WITH_TIMEOUT(idsOf(tab, "UNAVAILABLE_FOLLOW_UPS").size(), 0, 10000);
    }

    // The error takes the place of the whole content, so not even the search field is left beside
    // the retry button.
    void aRefusedLoadFillsTheTab() {
        const QString reception = _s.signIn(QStringLiteral("RECEPTION"));
        auto api = _s.api(reception);
        ContinuityTab tab(*api);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.error.has_value(), 10000);
        QTRY_VERIFY(!tab.findChild<QLineEdit*>());
        QVERIFY(!tab.error->isEmpty());
        QTRY_VERIFY(canClick(&tab, QStringLiteral("contRetry")));
    }
};

QTEST_MAIN(TestCareContinuityTab)
#include "test_care_continuity_tab.moc"
