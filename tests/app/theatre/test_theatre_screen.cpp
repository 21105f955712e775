// The theatre page against the real service: rooms and procedures, a booking through the
// dialog, the detail with consumables and the invoice, the safety record by role, and the
// checklist's settings.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/theatre/theatre_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// Takes one theatre booking from creation to recovery discharge through the screen, signing in
// under a different role where the role matters, and ends with the checklist's settings. The slots
// form a chain and share the state of one service: the first long test creates the room and the
// booking, the next turns enforcement on and bills, the assistant completes the phases so that the
// administrator can start, and the doctor then scores and discharges. The settings test expects
// the approval given earlier. A slot run alone, or moved, would therefore not find the state it
// needs. Each test opens new screens, so what they show has been loaded from the service.
class TestTheatreScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    Json _patient;
    // Set once the first booking is stored and read by the two tests after it to build request
    // paths. It stays empty if the booking test fails before that point.
    QString _bookingId;

    // Gives a null string when the label is missing, so a retried comparison polls on through a
    // redraw without touching a null pointer.
    static QString labelText(QWidget* w, const QString& name) {
        auto* l = w->findChild<QLabel*>(name);
        return l ? l->text() : QString();
    }
    // Reads the first notice bar found: the text of its first child label or, if it has none, the
    // bar's own "text" property, which works when the bar is itself a label. Without a bar the
    // result is empty, so callers can poll it.
    static QString notice(QWidget* w) {
        auto* bar = w->findChild<QWidget*>(QStringLiteral("theatreNotice"));
        if (!bar)
            return {};
        const auto labels = bar->findChildren<QLabel*>();
        return labels.isEmpty() ? bar->property("text").toString() : labels.first()->text();
    }
    // Looser than notice(): it tries every bar of that name, in two ways, and then the whole
    // widget. A true result therefore means the text is shown somewhere on the screen, not
    // necessarily in a notice bar.
    static bool noticeIs(QWidget* w, const QString& text) {
        for (auto* bar : w->findChildren<QWidget*>(QStringLiteral("theatreNotice")))
            if (showsText(bar, text) || labelTexts(bar).contains(text))
                return true;
        return showsText(w, text);
    }
    // Opens the booking's detail from the first row of the list.
    static bool openFirstRow(TheatreScreen& screen) {
        // Returns false while the list is missing or has no rows, which lets openBooking poll this
        // function until the bookings arrive. The click is made on the one call that returns true.
        auto* view = screen.findChild<ListView*>(QStringLiteral("bookingsList"));
        if (!view || view->model()->rowCount() == 0)
            return false;
        // Rows are painted by the view and are not widgets that could be found by name, so the
        // click goes to the viewport at the centre of the first item's rectangle.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(0, 0)).center());
        return true;
    }
    // The void lambda is there because QTRY_VERIFY contains a bare return. On timeout the failure
    // is recorded and null is returned.
    QDialog* dialogShown() {
        QDialog* d = nullptr;
        [&] { QTRY_VERIFY((d = visibleDialog(QStringLiteral("kitDialog")))); }();
        return d;
    }
    // Ticks every item of the phase, one after another (each tick redraws the panel).
    static void tickAll(QWidget* w, const QString& phase, const QStringList& keys) {
        for (const auto& key : keys) {
            // The phase and the key make up the widget's name: SIGN_IN with site_marked gives
            // tick_SIGN_IN_site_marked.
            const QString name = QStringLiteral("tick_%1_%2").arg(phase, key);
            QCheckBox* box = nullptr;
            QTRY_VERIFY((box = w->findChild<QCheckBox*>(name)) && box->isVisible());
            box->setChecked(true);
            // Looks the box up again, as the pointer used for ticking may belong to the panel
            // before its redraw. Waiting until the new box is checked keeps the next tick from
            // racing with this one.
            QTRY_VERIFY((box = w->findChild<QCheckBox*>(name)) && box->isChecked());
        }
    }
    // An empty role means the administrator's token with the ORG_ADMIN view; otherwise a user of
    // that role is signed in and the same role is given to the screen. The caller owns both
    // objects and declares api first, so it is destroyed after the screen that was built on it.
    std::unique_ptr<TheatreScreen> openBooking(std::unique_ptr<DesktopApi>& api,
                                               const QString& role) {
        api = _s.api(role.isEmpty() ? _s.adminToken : _s.signIn(role));
        auto screen = std::make_unique<TheatreScreen>(
            *api, role.isEmpty() ? QStringLiteral("ORG_ADMIN") : role);
        screen->show();
        // The lambda takes the macros' bare return, since this function returns a pointer. All
        // three waits matter: callers look at the safety panel at once, some with checks that
        // don't retry. If a wait fails, the screen is still returned.
        [&] {
            QTRY_VERIFY(openFirstRow(*screen));
            QTRY_VERIFY(screen->findChild<QWidget*>(QStringLiteral("safetyPanel")));
            QTRY_VERIFY(screen->findChild<QWidget*>(QStringLiteral("enforcementPill")));
        }();
        return screen;
    }

private Q_SLOTS:
    void initTestCase() {
        // When this fails, Qt Test skips the test slots, so the session's own error text is the
        // one to read.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(30);
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Grace"},
                               {"lastName", "Nakato"},
                               {"gender", "F"},
                               {"siteId", _s.siteId.toStdString()}});
    }

    void texts() {
        // Null counts as zero, 999.5 is rounded up to a whole 1,000, and a minus sign stands
        // before the grouped digits.
        QCOMPARE(TheatreScreen::_money(Json()), QStringLiteral("0"));
        QCOMPARE(TheatreScreen::_money(Json(999.5)), QStringLiteral("1,000"));
        QCOMPARE(TheatreScreen::_money(Json(-1234)), QStringLiteral("-1,234"));
        QCOMPARE(TheatreScreen::_loc(Json("soon")), QStringLiteral("—"));
        QCOMPARE(TheatreScreen::_loc(Json()), QStringLiteral("—"));
        // Local time, sent as UTC and expected back as local: at UTC+3 the string says 06:05Z and
        // the text 09:05, so the test doesn't depend on the machine's zone.
        const QDateTime nine(QDate(2025, 3, 7), QTime(9, 5));
        QCOMPARE(TheatreScreen::_loc(Json(nine.toUTC().toString(Qt::ISODate).toStdString())),
                 QStringLiteral("07 Mar 2025, 09:05"));
        // An unknown status is shown under its own code, not as a blank.
        QCOMPARE(TheatreScreen::_status("ODD")->text(), QStringLiteral("ODD"));
    }

    void roomsProceduresAndABooking() {
        auto api = _s.api(_s.adminToken);
        TheatreScreen screen(*api, QStringLiteral("ORG_ADMIN"));
        screen.show();
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No theatre bookings found.")));

        // A room, its name trimmed.
        TRY_CLICK(&screen, QStringLiteral("webTab1"));
        TRY_CLICK(&screen, QStringLiteral("addTheatre"));
        QDialog* dlg = dialogShown();
        // The dialog opens without a name, and OK is off until one is typed.
        QVERIFY(!buttonNamed(dlg, QStringLiteral("dialogOk"))->isEnabled());
        QVERIFY(typeInto(dlg, QStringLiteral("form_name"), QStringLiteral("  Main Theatre ")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QTRY_VERIFY(noticeIs(&screen, QStringLiteral("Theatre created")));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("theatreName")),
                     QStringLiteral("Main Theatre"));

        // An org-wide procedure, found by its name's part; a duration with a unit sends 60.
        TRY_CLICK(&screen, QStringLiteral("webTab2"));
        TRY_CLICK(&screen, QStringLiteral("addProcedure"));
        dlg = dialogShown();
        QVERIFY(typeInto(dlg, QStringLiteral("procNameInput"), QStringLiteral("Knee Arthroscopy")));
        QVERIFY(typeInto(dlg, QStringLiteral("procMinutes"), QStringLiteral("45 min")));
        QVERIFY(choose(dlg, QStringLiteral("procScopeInput"), QStringLiteral("org")));
        QTRY_VERIFY(showsText(
            dlg,
            QStringLiteral("Procedure will be available across all sites in the organisation.")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QTRY_VERIFY(noticeIs(&screen, QStringLiteral("Procedure created")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Knee Arthroscopy")));
        // The search ignores case: ARTHRO has to match the middle of "Knee Arthroscopy".
        QVERIFY(typeInto(&screen, QStringLiteral("procSearch"), QStringLiteral("ARTHRO")));
        // Just the start is compared, because the total after "of" counts procedures this test did
        // not create.
        QTRY_VERIFY(
            labelText(&screen, QStringLiteral("procCount")).startsWith(QStringLiteral("1 of ")));
        QVERIFY(showsText(&screen, QStringLiteral("All Sites")));
        QVERIFY(typeInto(&screen, QStringLiteral("procSearch"), QStringLiteral("appendix")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("UGX 1,500,000")));
        // Takes the last entry of the list to be the procedure just created. The typed "45 min" is
        // not read as 45, so the stored value is 60.
        QCOMPARE(_s.request("GET", "/api/theatre/procedures")["data"]
                     .back()["standard_duration_minutes"],
                 Json(60));

        // A booking: the patient found by name, the procedure and the time chosen.
        TRY_CLICK(&screen, QStringLiteral("webTab0"));
        TRY_CLICK(&screen, QStringLiteral("newBooking"));
        dlg = dialogShown();
        QVERIFY(typeInto(dlg, QStringLiteral("bookingPatientSearch"), QStringLiteral("Nakato")));
        TRY_CLICK(dlg, QStringLiteral("bookingPatient0"));
        QTRY_VERIFY(dlg->findChild<QLabel*>(QStringLiteral("patientSelected")));
        // A chosen patient alone does not enable OK; the procedure, the theatre and the time are
        // still open at this point.
        QVERIFY(!buttonNamed(dlg, QStringLiteral("dialogOk"))->isEnabled());
        auto* proc = dlg->findChild<QComboBox*>(QStringLiteral("bookingProcedure"));
        QVERIFY(proc);
        // Picks whatever procedure stands first, by the value the box itself holds, so no id is
        // written into the test. The invoice total checked in the next test depends on that
        // procedure's price.
        QVERIFY(choose(dlg, QStringLiteral("bookingProcedure"), proc->itemData(0).toString()));
        QTRY_VERIFY(dlg->findChild<QComboBox*>(QStringLiteral("bookingTheatre")));
        QVERIFY(choose(
            dlg, QStringLiteral("bookingTheatre"),
            dlg->findChild<QComboBox*>(QStringLiteral("bookingTheatre"))->itemData(0).toString()));
        // Counted from today, so the booking lies in the future whenever the test is run.
        const QDate day = QDate::currentDate().addDays(3);
        // The date and time must be handed to Pickers before bookingWhen is clicked, as the click
        // is what uses them.
        Pickers::setNextDate(day);
        Pickers::setNextTime(QTime(9, 0));
        TRY_CLICK(dlg, QStringLiteral("bookingWhen"));
        QTRY_VERIFY(buttonNamed(dlg, QStringLiteral("dialogOk"))->isEnabled());
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QTRY_VERIFY(noticeIs(&screen, QStringLiteral("Booking created")));
        auto* view = screen.findChild<ListView*>(QStringLiteral("bookingsList"));
        // The lookup is repeated on each poll so that the rows are counted in the list now on
        // screen, even if it was rebuilt after the booking.
        QTRY_VERIFY((view = screen.findChild<ListView*>(QStringLiteral("bookingsList"))) &&
                    view->model()->rowCount() == 1);
        const Json booked = _s.request("GET", "/api/theatre/bookings")["data"][0];
        // The chosen 09:00 is local, while the service holds UTC with milliseconds: at UTC+3 the
        // stored string ends in T06:00:00.000Z.
        QCOMPARE(booked["scheduled_for"],
                 Json(QDateTime(day, QTime(9, 0))
                          .toUTC()
                          .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
                          .toStdString()));
        _bookingId = QString::fromStdString(booked["id"].get<std::string>());

        // The same room an hour later is refused, and the typed notes stay in the open dialog.
        TRY_CLICK(&screen, QStringLiteral("newBooking"));
        dlg = dialogShown();
        QVERIFY(typeInto(dlg, QStringLiteral("bookingPatientSearch"), QStringLiteral("Nakato")));
        TRY_CLICK(dlg, QStringLiteral("bookingPatient0"));
        // The pointer from the first dialog is merely tested for null here; the value comes from
        // the box in the new dialog.
        QVERIFY(choose(dlg, QStringLiteral("bookingProcedure"),
                       proc ? dlg->findChild<QComboBox*>(QStringLiteral("bookingProcedure"))
                                  ->itemData(0)
                                  .toString()
                            : QString()));
        QTRY_VERIFY(dlg->findChild<QComboBox*>(QStringLiteral("bookingTheatre")));
        QVERIFY(choose(
            dlg, QStringLiteral("bookingTheatre"),
            dlg->findChild<QComboBox*>(QStringLiteral("bookingTheatre"))->itemData(0).toString()));
        Pickers::setNextDate(day);
        // Half an hour after the first booking's start and in the same theatre, so the two
        // overlap.
        Pickers::setNextTime(QTime(9, 30));
        TRY_CLICK(dlg, QStringLiteral("bookingWhen"));
        QVERIFY(
            typeInto(dlg, QStringLiteral("bookingNotes"), QStringLiteral("Fasting from midnight")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // The refusal is shown inside the dialog, not as a notice on the screen, so the user can
        // change the time and try again without retyping.
        QTRY_VERIFY(labelText(dlg, QStringLiteral("dialogError"))
                        .contains(QStringLiteral("already booked")));
        QVERIFY(dlg->isVisible());
        QCOMPARE(dlg->findChild<QPlainTextEdit*>(QStringLiteral("bookingNotes"))->toPlainText(),
                 QStringLiteral("Fasting from midnight"));
        // The refused dialog has to be closed by hand: visibleDialog looks dialogs up by a shared
        // name, and one left open could be taken for the next.
        QVERIFY(clickNamed(dlg, QStringLiteral("dialogCancel")));

        // The filter asks the service again; the selected one sends nothing.
        TRY_CLICK(&screen, QStringLiteral("filter_CANCELLED"));
        // Seeing no rows here is what gives the next check its meaning: the single row under ALL
        // must then come from a new load and can't be left over from before.
        QTRY_VERIFY((view = screen.findChild<ListView*>(QStringLiteral("bookingsList"))) &&
                    view->model()->rowCount() == 0);
        TRY_CLICK(&screen, QStringLiteral("filter_ALL"));
        QTRY_VERIFY((view = screen.findChild<ListView*>(QStringLiteral("bookingsList"))) &&
                    view->model()->rowCount() == 1);
    }

    void detailConsumablesInvoiceAndGate() {
        // Enforcement is switched on before the screen opens, so the detail loads with the start
        // gate in force. A director signs for it; the last test shows that a site administrator is
        // refused the same request.
        const QString director = _s.signIn(QStringLiteral("MEDICAL_DIRECTOR"));
        _s.request(
            "POST", "/api/theatre/safety/settings/approval",
            {{"enabled", true}, {"reviewerName", "Dr. Okello"}, {"reason", "Board minute 4"}},
            director);
        std::unique_ptr<DesktopApi> api;
        auto screen = openBooking(api, QString());
        QTRY_VERIFY(showsText(
            screen.get(), QStringLiteral("Cannot start yet: Sign In and Time Out not completed.")));
        TRY_CLICK(screen.get(), QStringLiteral("startBooking"));
        // The start button can be pressed while phases are missing. The answer names them, and the
        // button must still be there afterwards, which shows that the booking has not moved on.
        QTRY_VERIFY(
            notice(screen.get()).contains(QStringLiteral("Sign In and Time Out not completed")));
        QTRY_VERIFY(buttonNamed(screen.get(), QStringLiteral("startBooking")));

        // Consumables with their total; the invoice raised twice bills each line once.
        QTRY_VERIFY(!buttonNamed(screen.get(), QStringLiteral("generateInvoice")));
        // The second line has a fractional quantity and a blank unit cost, and both must be
        // accepted.
        for (const auto& [what, qty, cost] :
             {std::tuple{"Gloves", "3", "2500"}, std::tuple{"Sutures", "1.5", ""}}) {
            TRY_CLICK(screen.get(), QStringLiteral("addConsumable"));
            QDialog* dlg = dialogShown();
            QVERIFY(typeInto(dlg, QStringLiteral("form_description"), what));
            QVERIFY(typeInto(dlg, QStringLiteral("form_qty"), qty));
            QVERIFY(typeInto(dlg, QStringLiteral("form_unitCost"), cost));
            TRY_CLICK(dlg, QStringLiteral("dialogOk"));
            QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        }
        // Gloves give 3 × 2,500 = 7,500, and the sutures without a cost add nothing.
        QTRY_COMPARE(labelText(screen.get(), QStringLiteral("consumablesTotal")),
                     QStringLiteral("Total: UGX 7,500"));
        QTRY_VERIFY(buttonNamed(screen.get(), QStringLiteral("generateInvoice")));
        TRY_CLICK(screen.get(), QStringLiteral("generateInvoice"));
        // The invoice number isn't known in advance, so the sentence is checked by its start and
        // its end. The amount is the 7,500 of consumables plus 1,500,000 for the procedure.
        QTRY_VERIFY(notice(screen.get()).startsWith(QStringLiteral("Invoice created: INV-")));
        QTRY_VERIFY(notice(screen.get()).endsWith(QStringLiteral(" — UGX 1,507,500")));
        // The second reply is awaited before the next action.
        screen->notice.reset();
        TRY_CLICK(screen.get(), QStringLiteral("generateInvoice"));
        // Both replies end alike, so the text on the bar could still be the first one. The
        // screen's notice field was emptied before the click and is read directly, so the wait
        // ends only on a new notice. The unchanged amount shows that the 7,500 and the 1,500,000
        // were not added again.
        QTRY_VERIFY(screen->notice && screen->notice->endsWith(QStringLiteral(" — UGX 1,507,500")));
        // A billed line stays; removing it is refused with the service's sentence.
        const Json detail = _s.request("GET", "/api/theatre/bookings/" + _bookingId);
        // The remove button's name ends in the consumable's id, which the screen doesn't display,
        // so it is read from the service. Gloves were added first and are expected at index 0.
        const QString gloves =
            QString::fromStdString(detail["consumables"][0]["id"].get<std::string>());
        TRY_CLICK(screen.get(), QStringLiteral("delConsumable_") + gloves);
        QTRY_COMPARE(notice(screen.get()),
                     QStringLiteral("This consumable is on the invoice already."));
    }

    void phasesByAssistantThenStart() {
        std::unique_ptr<DesktopApi> api;
        auto screen = openBooking(api, QStringLiteral("THEATRE_ASSISTANT"));
        tickAll(screen.get(), "SIGN_IN",
                {"identity_confirmed", "site_marked", "anaesthesia_check", "oximeter_on",
                 "allergy_checked", "airway_risk", "blood_loss_risk"});
        // The text is split at commas. The empty middle part is dropped, the words in brackets
        // become the role, and a name without brackets gets an empty role, which is why the
        // finished line shows "Ben ()".
        QVERIFY(typeInto(screen.get(), QStringLiteral("team_SIGN_IN"),
                         QStringLiteral("Ann (scrub nurse), , Ben")));
        TRY_CLICK(screen.get(), QStringLiteral("complete_SIGN_IN"));
        QTRY_VERIFY(screen->findChild<QLabel*>(QStringLiteral("phaseDone_SIGN_IN")));
        // Compares the end of the line alone, where the team stands; what comes before it is not
        // fixed by this test.
        QTRY_VERIFY(screen->findChild<QLabel*>(QStringLiteral("phaseDone_SIGN_IN"))
                        ->text()
                        .endsWith(QStringLiteral(" · Ann (scrub nurse), Ben ()")));
        // Earlier the sentence named both phases. With Sign In done it must name Time Out alone.
        QTRY_VERIFY(
            showsText(screen.get(), QStringLiteral("Cannot start yet: Time Out not completed.")));

        // Time Out with an item left unticked is refused, the ticks kept.
        tickAll(screen.get(), "TIME_OUT",
                {"team_introduced", "procedure_confirmed", "antibiotic_given", "critical_events"});
        TRY_CLICK(screen.get(), QStringLiteral("complete_TIME_OUT"));
        QTRY_VERIFY(
            labelText(screen.get(), QStringLiteral("safetyNote"))
                .startsWith(QStringLiteral(
                    "Not saved: Tick every item of Time Out first: Essential imaging displayed.")));
        QVERIFY(screen->findChild<QCheckBox*>(QStringLiteral("tick_TIME_OUT_critical_events"))
                    ->isChecked());
        // Ticks just the missing item, so completing the phase now also depends on the other four
        // having survived the refusal.
        tickAll(screen.get(), "TIME_OUT", {"imaging_displayed"});
        TRY_CLICK(screen.get(), QStringLiteral("complete_TIME_OUT"));
        QTRY_VERIFY(screen->findChild<QLabel*>(QStringLiteral("phaseDone_TIME_OUT")));
        // With both phases done nothing blocks the start, so the warning goes.
        QTRY_VERIFY(!screen->findChild<QLabel*>(QStringLiteral("cannotStart")));

        // A void reason under five characters is refused inside the open dialog.
        const Json safety = _s.request("GET", "/api/theatre/bookings/" + _bookingId + "/safety");
        // The first checklist is taken to be Sign In, the phase completed first. Its id forms the
        // name of the void button.
        const QString signIn =
            QString::fromStdString(safety["checklists"][0]["id"].get<std::string>());
        TRY_CLICK(screen.get(), QStringLiteral("void_checklist_") + signIn);
        QDialog* dlg = dialogShown();
        // Five characters with the spaces but three without, so the refusal shows that the reason
        // is trimmed before its length is checked.
        QVERIFY(typeInto(dlg, QStringLiteral("voidReason"), QStringLiteral(" abc ")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(labelText(dlg, QStringLiteral("dialogError"))
                        .contains(QStringLiteral("at least 5 characters")));
        QVERIFY(clickNamed(dlg, QStringLiteral("dialogCancel")));
        // The phase must still stand after the cancelled void, because the start below needs both.
        QVERIFY(screen->findChild<QLabel*>(QStringLiteral("phaseDone_SIGN_IN")));

        // Now the start goes through.
        std::unique_ptr<DesktopApi> adminApi;
        // A second screen under the administrator's token loads the booking from the service, so
        // it sees the phases the assistant completed. Its api is declared first here too, to be
        // destroyed last.
        auto admin = openBooking(adminApi, QString());
        TRY_CLICK(admin.get(), QStringLiteral("startBooking"));
        QTRY_COMPARE(notice(admin.get()), QStringLiteral("Status updated to In Progress"));
        // The button to complete the booking appears once it is in progress, which confirms that
        // the detail was redrawn with the new status.
        QTRY_VERIFY(buttonNamed(admin.get(), QStringLiteral("completeBooking")));
    }

    void recoveryAndDischargeByDoctor() {
        std::unique_ptr<DesktopApi> api;
        auto screen = openBooking(api, QStringLiteral("DOCTOR"));
        // Can be checked without waiting because openBooking returns after the safety panel is
        // there. The doctor's view has no button for adding vitals.
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("addVitals")));
        // Chooses one value for each score box, found by its key as in score_activity, and then
        // records the score. Each box is waited for, since recording a score can redraw the panel.
        // A failed check leaves this lambda, not the test around it.
        auto score = [&](const QList<QPair<QString, QString>>& picks) {
            for (const auto& [key, value] : picks) {
                QTRY_VERIFY(screen->findChild<QComboBox*>(QStringLiteral("score_") + key));
                QVERIFY(choose(screen.get(), QStringLiteral("score_") + key, value));
            }
            TRY_CLICK(screen.get(), QStringLiteral("recordScore"));
        };
        // 2 + 2 + 1 + 1 + 1 = 7, one below the ward minimum of 8.
        score({{"activity", "2"},
               {"respiration", "2"},
               {"circulation", "1"},
               {"consciousness", "1"},
               {"oxygenSaturation", "1"}});
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("7/10")));
        // The discharge control is offered even with a score that is too low; the refusal comes
        // when it is used. No destination is picked, so the box's initial choice, the ward, is
        // sent.
        QTRY_VERIFY(screen->findChild<QComboBox*>(QStringLiteral("dischargeTo")));
        TRY_CLICK(screen.get(), QStringLiteral("dischargeRecovery"));
        QTRY_COMPARE(labelText(screen.get(), QStringLiteral("safetyNote")),
                     QStringLiteral("Not saved: The Aldrete score 7 is below the minimum of 8 for "
                                    "discharge to the ward."));
        // Circulation goes from 1 to 2, which makes 8. That equals the minimum and is enough.
        score({{"activity", "2"},
               {"respiration", "2"},
               {"circulation", "2"},
               {"consciousness", "1"},
               {"oxygenSaturation", "1"}});
        QTRY_VERIFY(showsText(screen.get(), QStringLiteral("8/10")));
        QTRY_VERIFY(screen->findChild<QComboBox*>(QStringLiteral("dischargeTo")));
        TRY_CLICK(screen.get(), QStringLiteral("dischargeRecovery"));
        // This discharge succeeds although the earlier 7 is still on record, so the newer score is
        // the one that counts. The line with the destination then takes the place of the control.
        QTRY_VERIFY(screen->findChild<QWidget*>(QStringLiteral("dischargeLine")));
        QTRY_VERIFY(showsText(screen->findChild<QWidget*>(QStringLiteral("dischargeLine")),
                              QStringLiteral("WARD")));
        QTRY_VERIFY(!screen->findChild<QComboBox*>(QStringLiteral("dischargeTo")));
    }

    void settingsSavedThenApproved() {
        const QString siteAdmin = _s.signIn(QStringLiteral("SITE_ADMIN"));
        auto api = _s.api(siteAdmin);
        TheatreScreen screen(*api, QStringLiteral("SITE_ADMIN"));
        screen.show();
        TRY_CLICK(&screen, QStringLiteral("webTab3"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("saveSettings")));
        // This approval was given in the consumables test and is still in force, so saving below
        // has something to cancel.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Enforced · approved by Dr. Okello")));
        // Plain checks are enough once saveSettings is present. A site administrator may edit the
        // settings but is offered neither approving nor switching off.
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("approve")));
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("switchOff")));
        // Four lines, two of them blank: the blank ones are dropped and two items remain to be
        // stored.
        QVERIFY(typeInto(&screen, QStringLiteral("wording_SIGN_OUT"),
                         QStringLiteral("  Counts complete \n\n   \nSpecimen labelled")));
        QVERIFY(typeInto(&screen, QStringLiteral("minWard"), QStringLiteral("7")));
        TRY_CLICK(&screen, QStringLiteral("saveSettings"));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("safetyNote")),
                     QStringLiteral("Saved. Approval is needed again."));
        // Saving changed settings withdraws the approval, so the checklist is not enforced again
        // until someone approves the new version.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Not enforced")));
        const Json stored = _s.request("GET", "/api/theatre/safety/settings");
        QCOMPARE(stored["wording"]["SIGN_OUT"].size(), 2u);
        // Here the list holds pairs that begin with a string, so it builds a JSON object. The ward
        // value is the typed 7; the home value 9 was not touched and must be stored along with it.
        QCOMPARE(stored["aldrete"], Json({{"minWard", 7}, {"minHome", 9}}));
        // The site administrator's token is refused the approval by the service too.
        int refused = 0;
        try {
            _s.request("POST", "/api/theatre/safety/settings/approval",
                       {{"enabled", true}, {"reviewerName", "X"}, {"reason", "Y"}}, siteAdmin);
        } catch (const ApiException& e) {
            refused = e.status;
        }
        QCOMPARE(refused, 403);

        const QString director = _s.signIn(QStringLiteral("MEDICAL_DIRECTOR"));
        auto dapi = _s.api(director);
        TheatreScreen approver(*dapi, QStringLiteral("MEDICAL_DIRECTOR"));
        approver.show();
        TRY_CLICK(&approver, QStringLiteral("webTab3"));
        QTRY_VERIFY(approver.findChild<QWidget*>(QStringLiteral("approve")));
        // Pressed with the reviewer and the reason still empty, to see the refusal in the safety
        // note before the valid attempt.
        TRY_CLICK(&approver, QStringLiteral("approve"));
        QTRY_VERIFY(labelText(&approver, QStringLiteral("safetyNote"))
                        .startsWith(QStringLiteral("Not saved: Give the clinical reviewer")));
        QVERIFY(typeInto(&approver, QStringLiteral("reviewerName"), QStringLiteral("Dr. Auma")));
        QVERIFY(typeInto(&approver, QStringLiteral("approvalReason"), QStringLiteral("Minute 9")));
        TRY_CLICK(&approver, QStringLiteral("approve"));
        // The approver's screen names the reviewer that was typed in, not the director who is
        // signed in.
        QTRY_VERIFY(showsText(&approver, QStringLiteral("Enforced · approved by Dr. Auma")));
        QTRY_VERIFY(approver.findChild<QWidget*>(QStringLiteral("switchOff")));
        // The service also keeps the signed-in user's own name as the approver, apart from the
        // typed reviewer, so the record tells who pressed the button.
        QCOMPARE(_s.request("GET", "/api/theatre/safety/settings")["approvedByName"],
                 Json("Medical_director Tester"));
    }
};

// Supplies main() and runs the slots in the order written, which the chain of tests depends on.
// The .moc include after it is required for a Q_OBJECT class declared in a .cpp.
QTEST_MAIN(TestTheatreScreen)
#include "test_theatre_screen.moc"
