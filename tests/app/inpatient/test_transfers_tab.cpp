// The incoming transfers tab and the bulk "Add Bed" dialog driven offscreen against the real
// service: a bed held for a referral, the arrival admitting the patient, a release with its
// reason, a referral without consent, and a hold ended by the service's clock.
#include "api/desktop_api.h"
#include "screens/inpatient/inpatient_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace inpatient;

// Runs InpatientScreen offscreen against a live service session: clicks and keys go into the
// widgets, and results are read back from labels, toasts and, where it matters, the service
// itself. The slots share one session and one ward, and Qt Test runs them in the order they are
// declared. That order counts: the beds added in bulk are the ones later held and occupied, and
// the read-only case expects exactly one hold because the case before it ends with none.
class TestTransfersTab : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // The service's answer to creating the ward; its id is needed later to add bed K1.
    Json _ward;

    static bool shows(QWidget* w, const QString& text) { return labelTexts(w).contains(text); }
    // Polls for up to 5 seconds and returns null when no dialog appears, so callers check the
    // pointer before using it.
    static QDialog* dialogShown() {
        QDialog* d = nullptr;
        (void)QTest::qWaitFor([&] { return (d = visibleDialog("kitDialog")) != nullptr; }, 5000);
        return d;
    }
    // Types one character at a time and looks the field up again for each, so a widget rebuilt in
    // response to a key is not reached through a stale pointer. Existing text is not cleared;
    // select it first to replace it.
    static void typeInto(QWidget* root, const QString& name, const QString& text) {
        for (const QChar ch : text) {
            QLineEdit* target = nullptr;
            (void)QTest::qWaitFor(
                [&] {
                    // The loop does not stop at a match: with several visible fields of this name
                    // the last one is used.
                    for (QLineEdit* e : root->findChildren<QLineEdit*>(name))
                        if (e->isVisible())
                            target = e;
                    return target != nullptr;
                },
                5000);
            // On failure this returns from the helper only; the calling test is marked failed but
            // runs on.
            QVERIFY2(target, qPrintable(name));
            QTest::keyClicks(target, QString(ch));
            QCoreApplication::processEvents();
        }
    }
    // Posts an accepted referral and returns the service's record, whose id is needed to reserve a
    // bed through the API. The consent flag travels as accessValid.
    Json referral(const std::string& ref, bool consent, const std::string& name) {
        return _s.request("POST", "/api/test/inpatient/referrals",
                          {{"reference", ref},
                           {"status", "ACCEPTED"},
                           {"urgency", "URGENT"},
                           {"service", "Surgery"},
                           {"patientName", name},
                           {"accessValid", consent},
                           {"siteId", _s.siteId.toStdString()}});
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so the variable is already in the environment when the session comes
        // up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _ward = _s.request(
            "POST", "/api/wards",
            {{"name", "Transfers"}, {"dailyRate", 20000}, {"siteId", _s.siteId.toStdString()}});
    }

    void addingBedsInBulk() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1300, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        clickOn(screen.findChild<QWidget*>("webTab1"));
        QTRY_VERIFY(screen.findChild<QWidget*>("ward:Transfers"));
        clickOn(screen.findChild<QWidget*>("ward:Transfers"));
        QTRY_VERIFY(shows(&screen, "No beds in this ward yet"));
        QVERIFY(shows(&screen, "Maintenance"));
        TRY_CLICK(&screen, "addBeds");
        QDialog* d = dialogShown();
        QVERIFY(d);
        typeInto(d, "bedsPrefix", "T");
        QLineEdit* many = d->findChild<QLineEdit*>("bedsMany");
        // With the old number selected, the first key replaces it: 2 overwrites the selection and
        // 5 follows, giving 25.
        many->selectAll();
        typeInto(d, "bedsMany", "25");
        // All 25 names would need 24 commas; 19 shows that the preview stops before the end of the
        // list.
        QTRY_COMPARE(
            qobject_cast<QLabel*>(d->findChild<QWidget*>("bedsPreview"))->text().count(','), 19);
        // The field is fetched again rather than reused through the earlier pointer, since typing
        // may have rebuilt the dialog's content.
        QLineEdit* again = nullptr;
        for (QLineEdit* e : d->findChildren<QLineEdit*>("bedsMany"))
            if (e->isVisible())
                again = e;
        again->selectAll();
        typeInto(d, "bedsMany", "3");
        QTRY_COMPARE(qobject_cast<QLabel*>(d->findChild<QWidget*>("bedsPreview"))->text(),
                     QStringLiteral("T1, T2, T3"));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Beds added"));
        QTRY_VERIFY(screen.findChild<QWidget*>("bed:T3"));
        QTRY_VERIFY(screen.findChild<QWidget*>("bed:T1")->styleSheet().contains("#DCFCE7"));
    }

    // Follows the hold count through its changes: two holds, one left after the admission, none
    // after the release, one after the new hold, none after expiry. It needs free beds in the
    // ward, which addingBedsInBulk supplies.
    void holdArriveReleaseAndExpire() {
        referral("NR-1", true, "Achen Ruth");
        referral("NR-2", true, "Bosco Paul");
        referral("NR-3", false, "Hidden Name");
        // Registered beforehand under the name on NR-1, so that the arrival search has a patient
        // to find.
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Achen"}, {"lastName", "Ruth"}});
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1300, 1200);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        clickOn(screen.findChild<QWidget*>("webTab4"));
        QTRY_VERIFY(shows(&screen, "Accepted transfers waiting for a bed (3)"));
        QVERIFY(shows(&screen, "No beds are on hold."));
        QTRY_VERIFY(screen.findChild<QLabel*>("noConsent:NR-3"));
        // Checked after the row's no-consent label is there, so the name's absence cannot come
        // from a row not yet drawn.
        QVERIFY(!shows(&screen, "Patient: Hidden Name"));
        QTRY_VERIFY(!screen.findChild<QWidget*>("reserve:NR-3"));

        // Two holds: the first one of 12 hours, the other of the default 24.
        for (const QString ref : {"NR-1", "NR-2"}) {
            QTRY_VERIFY(screen.findChild<QComboBox*>("holdBed:" + ref));
            // A hold cannot be sent before a bed is chosen.
            QTRY_VERIFY(!buttonNamed(&screen, "reserve:" + ref)->isEnabled());
            QComboBox* beds = screen.findChild<QComboBox*>("holdBed:" + ref);
            QVERIFY(beds->count() > 0);
            QVERIFY(choose(&screen, "holdBed:" + ref, beds->itemData(0).toString()));
            if (ref == QStringLiteral("NR-1"))
                typeInto(&screen, "holdHours:NR-1", "12");
            TRY_CLICK(&screen, "reserve:" + ref);
            // Both holds raise the same text, so the toasts are counted: looking only for "Bed
            // held" on the second round would be satisfied by the toast of the first.
            QTRY_VERIFY(Toaster::recent().count("Bed held") >=
                        (ref == QStringLiteral("NR-1") ? 1 : 2));
            QTRY_VERIFY(!screen.findChild<QWidget*>("reserve:" + ref));
        }
        QTRY_VERIFY(shows(&screen, "Beds on hold (2)"));

        TRY_CLICK(&screen, "arrived:NR-1");
        typeInto(&screen, "arrivalSearch", "Ach");
        // The button's name carries the code the service gave this patient, so the right person is
        // picked even if the search lists others.
        TRY_CLICK(&screen, "arrivalPick:" + QString::fromStdString(p["patientCode"]));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Patient admitted"));
        QTRY_VERIFY(shows(&screen, "Beds on hold (1)"));
        // Asks the service, not the screen, to prove that the admission was stored and is in the
        // ward of the held bed.
        const Json adm = _s.request("GET", "/api/admissions?status=ADMITTED&patientId=" +
                                               QString::fromStdString(p["id"]))["data"][0];
        QCOMPARE(adm["wardName"], "Transfers");

        TRY_CLICK(&screen, "release:NR-2");
        QDialog* d = dialogShown();
        QVERIFY(d);
        // A release needs a reason: the button stays disabled until one is typed.
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        typeInto(d, "releaseReason", "Went elsewhere");
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(shows(&screen, "Beds on hold (0)"));
        // The pattern is anchored at the end, so the reason must close the line, and exactly one
        // history line may match.
        QTRY_VERIFY(labelTexts(&screen)
                        .filter(QRegularExpression(" · NR-2 · Released · Went elsewhere$"))
                        .size() == 1);
        QVERIFY(labelTexts(&screen).filter(QRegularExpression(" · NR-1 · Admitted$")).size() == 1);

        // A new hold on NR-2 ends when the clock passes it.
        QTRY_VERIFY(screen.findChild<QComboBox*>("holdBed:NR-2"));
        // Once released, NR-2 waits for a bed again and gets a new picker.
        QComboBox* beds = screen.findChild<QComboBox*>("holdBed:NR-2");
        QVERIFY(choose(&screen, "holdBed:NR-2", beds->itemData(0).toString()));
        TRY_CLICK(&screen, "reserve:NR-2");
        QTRY_VERIFY(shows(&screen, "Beds on hold (1)"));
        // No hours were typed, so the hold lasts 24 and a 25 hour step passes it. The answer is 1
        // because NR-1's hold already became an admission and NR-2's is the only one open.
        QCOMPARE(_s.request("POST", "/api/test/inpatient/clock", {{"advanceHours", 25}})["ended"],
                 1);
        _s.request("POST", "/api/test/inpatient/clock", {{"advanceHours", 0}});
        // The hold was ended by a request the screen did not make, so the tab is opened again
        // before its count is read.
        clickOn(screen.findChild<QWidget*>("webTab4"));
        QTRY_VERIFY(shows(&screen, "Beds on hold (0)"));
        QTRY_VERIFY(labelTexts(&screen).filter(QRegularExpression(" · NR-2 · Expired$")).size() ==
                    1);
    }

    // A role that only reads the wards sees the transfers and the holds without their actions.
    void aReadOnlyRoleSeesNoHoldControls() {
        referral("NR-K1", true, "Waiting Kitchen");
        const Json held = referral("NR-K2", true, "Held Kitchen");
        // A bed of its own keeps this case independent of which beds the earlier ones left free.
        const Json bed =
            _s.request("POST", "/api/beds", {{"wardId", _ward["id"]}, {"bedNumber", "K1"}});
        _s.request("POST", "/api/inpatients/reservations",
                   {{"referralId", held["id"]}, {"bedId", bed["id"]}});
        KitSandbox sandbox;
        // The token and the role given to the screen must name the same role, or the screen would
        // draw for one and the service answer for another.
        const QString token = _s.signIn(QStringLiteral("KITCHEN_STAFF"));
        QVERIFY(!token.isEmpty());
        auto api = _s.api(token);
        InpatientScreen screen(*api, QStringLiteral("KITCHEN_STAFF"), _s.siteId);
        screen.resize(1300, 1200);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        clickOn(screen.findChild<QWidget*>("webTab4"));
        QTRY_VERIFY(shows(&screen, "Patient: Waiting Kitchen"));
        QVERIFY(shows(&screen, "Beds on hold (1)"));
        // The first two names belong to a waiting referral and the next two to a held one, so both
        // states must be on screen, as just verified, for their absence to mean anything.
        for (const char* name : {"holdBed:NR-K1", "reserve:NR-K1", "arrived:NR-K2", "release:NR-K2",
                                 "admitPatientButton"})
            QVERIFY2(!screen.findChild<QWidget*>(QString::fromUtf8(name)), name);
    }
};

// Supplies main(). The moc output is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_MAIN(TestTransfersTab)
#include "test_transfers_tab.moc"
