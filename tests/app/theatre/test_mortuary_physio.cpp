// The mortuary register and the physiotherapy page against the real service.
#include "api/desktop_api.h"
#include "kit/words.h"
#include "screens/theatre/mortuary_screen.h"
#include "screens/theatre/physio_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// Drives the mortuary and physiotherapy screens through their named widgets and checks both the
// text shown and the records the service stored. Qt Test runs the private slots in declaration
// order, with initTestCase first to start the one service and create the one patient that the
// later tests link to. The two long tests each follow a single record from creation to its closed
// state, so every step in them builds on the step before. Widgets appear only after replies
// arrive, hence the retrying macros around most checks; plain checks follow once a wait has shown
// the new state is drawn.
class TestMortuaryPhysio : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // The service's reply to the creation request. Its id is compared with the admission's
    // patient_id and sent with the visit and the referral, so it must be filled before those tests
    // run.
    Json _patient;

    // A missing label gives a null string, so a retried comparison keeps polling while a screen is
    // redrawn. QCOMPARE treats null and empty strings as equal, so expecting a non-empty text also
    // proves that the label exists.
    static QString labelText(QWidget* w, const QString& name) {
        auto* l = w->findChild<QLabel*>(name);
        return l ? l->text() : QString();
    }
    // QTRY_VERIFY leaves its enclosing function with a bare return, which a function returning a
    // pointer can't contain; the void lambda takes that return instead. On timeout the failure is
    // recorded and the caller receives null.
    static QDialog* dialogShown() {
        QDialog* d = nullptr;
        [&] { QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog")))); }();
        return d;
    }
    // The lookup sits inside the polled condition, so a widget replaced during a redraw is found
    // again and the click goes to the one found last. On timeout the macro returns before the
    // click, but from this helper alone: the calling test continues.
    static void tap(QWidget* root, const QString& name) {
        QWidget* w = nullptr;
        QTRY_VERIFY((w = root->findChild<QWidget*>(name)) && w->isVisible());
        clickOn(w);
    }

private Q_SLOTS:
    void initTestCase() {
        // Set ahead of the start, because a variable set later doesn't reach a process that is
        // already running. The body test posts to a route under /api/test/ to move an admission
        // back in time.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(30);
        _patient = _s.request(
            "POST", "/api/patients",
            {{"firstName", "Grace"}, {"lastName", "Nakato"}, {"siteId", _s.siteId.toStdString()}});
        // The returned token is dropped, as no test here acts as this doctor.
        _s.signIn(QStringLiteral("DOCTOR"), {}, _s.siteId);
    }

    void texts() {
        // A QDateTime built without a zone is local time, and it is sent as UTC. At UTC+3, 10:00
        // becomes 07:00Z and must be shown as 10:00 again, so the expected text holds in whatever
        // zone the test runs.
        const QDateTime ten(QDate(2025, 3, 7), QTime(10, 0));
        const Json at(ten.toUTC().toString(Qt::ISODate).toStdString());
        QCOMPARE(dayDate(at), QStringLiteral("07 Mar 2025"));
        QCOMPARE(dayDateTime(at), QStringLiteral("07 Mar 2025, 10:00"));
        // Text that is no date and a null value both give the dash, not an empty string.
        QCOMPARE(dayDate(Json("no")), QStringLiteral("—"));
        QCOMPARE(dayDateTime(Json()), QStringLiteral("—"));
    }

    void bodyAdmittedExaminedAndReleased() {
        auto api = _s.api(_s.adminToken);
        MortuaryScreen screen(*api);
        screen.show();
        // The register has to start empty: the steps below take row 0 and the first stored
        // admission to be the one made here.
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("mortuaryEmpty")));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("alertBox")));

        // Admitted linked to the patient: the name comes from the record.
        TRY_CLICK(&screen, QStringLiteral("admitBody"));
        QDialog* dlg = dialogShown();
        QVERIFY(!buttonNamed(dlg, QStringLiteral("dialogOk"))->isEnabled());
        QVERIFY(typeInto(dlg, QStringLiteral("admitPatientSearch"), QStringLiteral("N")));
        QVERIFY(typeInto(dlg, QStringLiteral("admitPatientSearch"), QStringLiteral("Naka")));
        TRY_CLICK(dlg, QStringLiteral("admitPatient0"));
        QTRY_COMPARE(labelText(dlg, QStringLiteral("linkedPatient")),
                     QStringLiteral("Grace Nakato"));
        // Linking a patient is enough to enable OK. No name is typed, and age and next of kin are
        // filled in after this point.
        QTRY_VERIFY(buttonNamed(dlg, QStringLiteral("dialogOk"))->isEnabled());
        QVERIFY(typeInto(dlg, QStringLiteral("admitAge"), QStringLiteral("12.5")));
        QVERIFY(typeInto(dlg, QStringLiteral("admitKin"), QStringLiteral("Paul")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Body admitted to mortuary")));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("admissionRow0")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Grace Nakato")));
        const Json stored = _s.request("GET", "/api/mortuary/admissions")["data"][0];
        // The typed age was 12.5. It is stored as null, not rounded to 12 or 13, and it did not
        // stop the admission.
        QVERIFY(stored["age"].is_null());
        QCOMPARE(stored["patient_id"], _patient["id"]);
        const QString id = QString::fromStdString(stored["id"].get<std::string>());

        // Fifteen days on: the alert, then the detail.
        _s.request("POST", "/api/test/mortuary/admissions/" + id + "/admitted-days-ago",
                   {{"days", 15}});
        // The admission date was changed through the service behind the screen's back, so the
        // register has to be fetched again before the alert can show.
        TRY_CLICK(&screen, QStringLiteral("mortuaryRefresh"));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("alertHeading")),
                     QStringLiteral("1 Long-Stay Alert"));
        tap(&screen, QStringLiteral("admissionRow0"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("bodyDetail")));
        // A next-of-kin name was typed at admission, yet the sentence still says no contact is
        // recorded: the name alone does not clear the alert.
        QTRY_COMPARE(labelText(&screen, QStringLiteral("bodyLongStay")),
                     QStringLiteral("Long-Stay Alert: Body has been in the mortuary for 15+ days "
                                    "with no next-of-kin contact recorded."));

        // The post-mortem requested, its findings drafted and completed.
        TRY_CLICK(&screen, QStringLiteral("requestPm"));
        dlg = dialogShown();
        // Waits until the box holds at least two entries, so that OK isn't pressed on a list still
        // loading. Nothing is chosen, so the request goes out with the box's initial entry.
        QTRY_VERIFY(dlg->findChild<QComboBox*>(QStringLiteral("pmDoctor"))->count() >= 2);
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Post-mortem request created")));
        TRY_CLICK(&screen, QStringLiteral("pmFindingsBtn"));
        dlg = dialogShown();
        QVERIFY(typeInto(dlg, QStringLiteral("pmFindings"), QStringLiteral("Draft findings")));
        TRY_CLICK(dlg, QStringLiteral("pmSaveDraft"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Findings saved")));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        TRY_CLICK(&screen, QStringLiteral("pmFindingsBtn"));
        // The findings dialog is opened a second time to prove that the draft was kept: its text
        // must be there as soon as the dialog is visible, since the comparison doesn't retry.
        dlg = dialogShown();
        QCOMPARE(dlg->findChild<QPlainTextEdit*>(QStringLiteral("pmFindings"))->toPlainText(),
                 QStringLiteral("Draft findings"));
        // OK is pressed with the text untouched, so the draft itself becomes the completed
        // findings.
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("PM completed and findings saved")));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("pmCompleted")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("PM DONE")));

        // Released with its days and fee; nothing to do after.
        TRY_CLICK(&screen, QStringLiteral("releaseBody"));
        dlg = dialogShown();
        // Three spaces count as no name, so OK must be off until a real one replaces them.
        QVERIFY(typeInto(dlg, QStringLiteral("releaseName"), QStringLiteral("   ")));
        QTRY_VERIFY(!buttonNamed(dlg, QStringLiteral("dialogOk"))->isEnabled());
        QVERIFY(typeInto(dlg, QStringLiteral("releaseName"), QStringLiteral("Paul Okello")));
        QVERIFY(typeInto(dlg, QStringLiteral("releaseRelationship"), QStringLiteral("Son")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        // UGX 300,000 over 15 days comes to 20,000 a day. The days are those set through the test
        // route, so changing that number changes this text and the storage line below.
        QTRY_COMPARE(labelText(&screen, QStringLiteral("bodyOk")),
                     QStringLiteral("Body released. Storage: 15 days, Fee: UGX 300,000"));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("releaseStorage")),
                     QStringLiteral("15 days — UGX 300,000"));
        QVERIFY(!buttonNamed(&screen, QStringLiteral("releaseBody")));
        // The stay is still 15 days, but the alert no longer applies once the body is released.
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("bodyLongStay")));
        TRY_CLICK(&screen, QStringLiteral("backToRegister"));
        QTRY_VERIFY(screen.findChild<QComboBox*>(QStringLiteral("mortuaryStatus")));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("alertBox")));

        // The filter asks for one status.
        QVERIFY(choose(&screen, QStringLiteral("mortuaryStatus"), QStringLiteral("ADMITTED")));
        // The one body in the register has been released, so asking for ADMITTED leaves no rows.
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("mortuaryEmpty")));
    }

    void referralSessionAndDischarge() {
        const Json visit = _s.request("POST", "/api/visits",
                                      {{"patientId", _patient["id"]}, {"visitType", "OPD"}});
        // The visit has its invoice and the site its session fee before any session is recorded;
        // the session is later expected to carry the autoBilled label.
        _s.request("POST", "/api/invoices", {{"visitId", visit["id"]}});
        Json settings =
            _s.request("GET", "/api/sites/" + _s.siteId).value("settings", Json::object());
        // One key is changed in the settings just read and the whole object is sent back, so the
        // site's other settings are still in the request.
        settings["physioSessionFeeUgx"] = 30000;
        _s.request("PATCH", "/api/sites/" + _s.siteId, {{"settings", settings}});
        _s.request("POST", "/api/physio/referrals",
                   {{"patientId", _patient["id"]},
                    {"visitId", visit["id"]},
                    {"siteId", _s.siteId.toStdString()},
                    {"diagnosis", "Frozen shoulder"},
                    {"treatmentGoal", "Full range of motion"}});

        const QString therapist = _s.signIn(QStringLiteral("THERAPIST"), {}, _s.siteId);
        auto api = _s.api(therapist);
        PhysioScreen screen(*api);
        screen.show();
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("referralRow0")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Pending")));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("referralSessions")), QStringLiteral("0"));
        tap(&screen, QStringLiteral("referralRow0"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("referralDetail")));

        // A session: a bad duration is sent as nothing; the pain and modalities as chosen.
        TRY_CLICK(&screen, QStringLiteral("addSession"));
        QDialog* dlg = dialogShown();
        QVERIFY(typeInto(dlg, QStringLiteral("sessionDuration"), QStringLiteral("45 min")));
        QVERIFY(choose(dlg, QStringLiteral("sessionPain"), QStringLiteral("7")));
        TRY_CLICK(dlg, QStringLiteral("modality_TENS"));
        TRY_CLICK(dlg, QStringLiteral("modality_Ultrasound"));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Session recorded")));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("sessionTitle")),
                     QStringLiteral("Session 1"));
        QTRY_VERIFY(screen.findChild<QLabel*>(QStringLiteral("autoBilled")));
        QVERIFY(labelText(&screen, QStringLiteral("sessionPainText")) == QStringLiteral("7/10"));
        // Looks for this colour anywhere in the style sheet, so the label's other styling can
        // change without breaking the test.
        QVERIFY(screen.findChild<QLabel*>(QStringLiteral("sessionPainText"))
                    ->styleSheet()
                    .contains(QStringLiteral("#B91C1C")));
        const Json session = _s.request("GET", "/api/physio/referrals")["data"][0];
        // The referral was shown as Pending before; recording its first session made it ACTIVE.
        // The list supplies the status and the id, and the single-referral request below supplies
        // the sessions.
        QCOMPARE(session["status"], Json("ACTIVE"));
        const Json full =
            _s.request("GET", "/api/physio/referrals/" +
                                  QString::fromStdString(session["id"].get<std::string>()));
        // The typed "45 min" is stored as null, not cut down to 45.
        QVERIFY(full["sessions"][0]["durationMins"].is_null());
        // The elements of this list are plain strings, not pairs, so it builds a JSON array. The
        // order must match too: TENS was clicked first.
        QCOMPARE(full["sessions"][0]["modalitiesJson"], Json({"TENS", "Ultrasound"}));

        // Discharged once; the actions go.
        TRY_CLICK(&screen, QStringLiteral("dischargeReferral"));
        dlg = dialogShown();
        QVERIFY(choose(dlg, QStringLiteral("dischargeOutcome"), QStringLiteral("RESOLVED")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Patient discharged from physio")));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("physioOutcome")),
                     QStringLiteral("RESOLVED"));
        QVERIFY(!buttonNamed(&screen, QStringLiteral("addSession")));
        // Stays 0 if the request below is accepted, so a second discharge that goes through fails
        // the comparison with 409.
        int second = 0;
        try {
            // Sent straight to the service because the screen no longer offers the action. It uses
            // the therapist's own token, so the refusal concerns the referral's state and not a
            // different user.
            _s.request("PATCH",
                       "/api/physio/referrals/" +
                           QString::fromStdString(session["id"].get<std::string>()),
                       {{"status", "DISCHARGED"}, {"dischargeOutcome", "IMPROVED"}}, therapist);
        } catch (const ApiException& e) {
            second = e.status;
        }
        QCOMPARE(second, 409);

        // The report of the range.
        TRY_CLICK(&screen, QStringLiteral("backToQueue"));
        TRY_CLICK(&screen, QStringLiteral("webTab1"));
        TRY_CLICK(&screen, QStringLiteral("loadReport"));
        // Waits for the first figure; the others are then read without retrying, so they must be
        // drawn along with it.
        QTRY_COMPARE(labelText(&screen, QStringLiteral("statSessions")), QStringLiteral("1"));
        QCOMPARE(labelText(&screen, QStringLiteral("statReferrals")), QStringLiteral("1"));
        QCOMPARE(labelText(&screen, QStringLiteral("statDischarged")), QStringLiteral("1"));
        QVERIFY(showsText(&screen, QStringLiteral("Therapist Tester")));
        // The single session had pain 7, so the report repeats that score.
        QVERIFY(showsText(&screen, QStringLiteral("7/10")));
        QVERIFY(showsText(&screen, QStringLiteral("—")));
    }
};

// Supplies main(), which runs the private slots. The .moc include that follows is needed because a
// Q_OBJECT class declared in a .cpp has its meta-object code compiled in the same unit.
QTEST_MAIN(TestMortuaryPhysio)
#include "test_mortuary_physio.moc"
