// The specialty page's clinics against the real service: a dental charge posted by the
// cashier, an assessment, a pregnancy to its delivery and a child's doses.
#include "kit/words.h"
#include "specialty_suite.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

// QObject has to be the first base class for the meta-object compiler. The tests share the one
// service held by SpecialtySuite, so patients from earlier tests remain; each test uses a first
// name of its own because choosePatient() takes the first result. Each also switches on the
// specialty it works with before its page is opened.
class TestSpecialtyClinics : public QObject, SpecialtySuite {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(30);
    }

    // Follows one charge through three roles: the dentist completes the treatment and requests the
    // charge, the nurse may only read it, and the cashier posts it. The inner blocks close each
    // page, and then its api, before the next role signs in.
    void dentalTreatmentChargedByTheCashier() {
        enable("DENTAL");
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Dora"}, {"lastName", "Dental"}});
        // The dental form records against a visit, and the cashier's charge later goes to the
        // invoice of this same visit.
        const Json visit = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        // The service gives out the ids, so the filling is found by its name; the choice list
        // below is matched by id.
        std::string filling;
        const Json catalogue = _s.request("GET", "/api/service-catalog");
        for (const auto& s : catalogue["data"])
            if (s["name"] == Json("Tooth filling"))
                filling = s["id"].get<std::string>();
        {
            auto api = _s.api(_s.signIn(QStringLiteral("DENTIST")));
            SpecialtyScreen screen(*api, QStringLiteral("DENTIST"));
            screen.show();
            choosePatient(screen, QStringLiteral("Dora"));
            QComboBox* visits = nullptr;
            // The patient's only visit is chosen from the start.
            QTRY_VERIFY((visits = screen.findChild<QComboBox*>(QStringLiteral("dnVisit"))) &&
                        visits->currentData().toString() ==
                            QString::fromStdString(visit["id"].get<std::string>()));
            // Repeated until it works, since the list of services may be filled later than the
            // list of visits.
            QTRY_VERIFY(
                choose(&screen, QStringLiteral("dnService"), QString::fromStdString(filling)));
            QVERIFY(typeInto(&screen, QStringLiteral("dnTooth"), QStringLiteral("16")));
            QVERIFY(typeInto(&screen, QStringLiteral("dnProcedure"), QStringLiteral("Filling")));
            TRY_CLICK(&screen, QStringLiteral("dnAdd"));
            QTRY_VERIFY(showsText(&screen, QStringLiteral("Recorded")));
            // Waiting for the first row also makes sure that the page has taken in the entry
            // before the same fields are typed into again.
            QTRY_COMPARE(text(&screen, QStringLiteral("dnPlan0")),
                         QStringLiteral("Tooth 16: Filling (PLANNED)"));
            QVERIFY(typeInto(&screen, QStringLiteral("dnTooth"), QStringLiteral("21")));
            TRY_CLICK(&screen, QStringLiteral("dnAdd")); // a finding only
            // Only a tooth is typed this time. The row comes out as a finding without "Filling",
            // so the procedure entered for tooth 16 was not carried over.
            QTRY_COMPARE(text(&screen, QStringLiteral("dnPlan1")),
                         QStringLiteral("Tooth 21: CARIES (FINDING)"));
            QPushButton* findingOnly = nullptr;
            QTRY_VERIFY(
                (findingOnly = screen.findChild<QPushButton*>(QStringLiteral("dnComplete1"))) &&
                findingOnly->isVisible());
            // The button for the finding is on the page but disabled, as there is no planned
            // procedure to complete.
            QVERIFY(!findingOnly->isEnabled());
            TRY_CLICK(&screen, QStringLiteral("dnComplete0"));
            QTRY_COMPARE(text(&screen, QStringLiteral("dnDone0")),
                         QStringLiteral("Completed: tooth 16 Filling"));
            // Completing a treatment does not charge it; asking for the charge is a separate step.
            QVERIFY(showsText(&screen, QStringLiteral("Not charged")));
            TRY_CLICK(&screen, QStringLiteral("dnRequest0"));
            QTRY_VERIFY(showsText(&screen, QStringLiteral("Charge requested")));
            // Once requested, the charge cannot be requested again from here. The queue for
            // posting charges is not part of the dentist's page.
            QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("dnRequest0")));
            QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("spChargeQueue")));
        }
        {
            // A nurse reads the chart and the charges without the form or the buttons.
            auto api = _s.api(_s.signIn(QStringLiteral("NURSE")));
            SpecialtyScreen screen(*api, QStringLiteral("NURSE"));
            screen.show();
            choosePatient(screen, QStringLiteral("Dora"));
            // The chart must be on the page before the absence checks below mean anything, because
            // an empty page would pass them too.
            QTRY_VERIFY(showsText(&screen, QStringLiteral("Completed: tooth 16 Filling")));
            QVERIFY(showsText(&screen, QStringLiteral("Charge requested")));
            QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("dnAdd")));
            QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("dnComplete1")));
        }
        // No patient is chosen here: the cashier's page lists the waiting charges by itself, with
        // patient, service, tooth and price.
        auto api = _s.api(_s.signIn(QStringLiteral("CASHIER")));
        SpecialtyScreen screen(*api, QStringLiteral("CASHIER"));
        screen.show();
        QTRY_COMPARE(text(&screen, QStringLiteral("cqRow0")),
                     QStringLiteral("Dora Dental: Tooth filling (tooth 16) - 60,000"));
        // The first attempt is refused because the visit has no open invoice. The row stays in the
        // queue, so the same button can be pressed again once there is one.
        TRY_CLICK(&screen, QStringLiteral("cqPost0"));
        QTRY_VERIFY(showsText(
            &screen,
            QStringLiteral("Not saved: The visit has no open invoice to post the charge to.")));
        const Json inv =
            _s.request("POST", "/api/invoices", {{"patientId", p["id"]}, {"visitId", visit["id"]}});
        TRY_CLICK(&screen, QStringLiteral("cqPost0"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Posted to the visit invoice")));
        // The queue is hidden when it is empty and not removed, so it is checked for visibility
        // and not for existence.
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("spChargeQueue"))->isVisible());
        // The total equals one filling at 60,000, which shows that the refused attempt did not add
        // a second charge.
        QCOMPARE(
            _s.request("GET", "/api/invoices/" + QString::fromStdString(
                                                     inv["id"].get<std::string>()))["totalAmount"],
            Json(60000.0));
    }

    // Sends an incomplete assessment first, then completes it on the same page and looks at the
    // flags, the record and the emptied form.
    void assessmentRefusedThenSavedWithFlags() {
        enable("MENTAL_HEALTH");
        _s.request("POST", "/api/patients", {{"firstName", "Mona"}, {"lastName", "Mind"}});
        auto api = _s.api(_s.signIn(QStringLiteral("DOCTOR")));
        SpecialtyScreen screen(*api, QStringLiteral("DOCTOR"));
        screen.show();
        choosePatient(screen, QStringLiteral("Mona"));
        TRY_CLICK(&screen, QStringLiteral("spTab_MENTAL_HEALTH"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("asField_score")));
        QTRY_COMPARE(text(&screen, QStringLiteral("asReview")),
                     QStringLiteral("Clinical review needed: Confirm a high score with a clinical "
                                    "interview."));
        // Fills in the notes alone, so that the refusal has to name the missing score by its
        // label.
        QVERIFY(typeInto(&screen, QStringLiteral("asField_notes"), QStringLiteral("Tired")));
        TRY_CLICK(&screen, QStringLiteral("asSave"));
        QTRY_VERIFY(showsText(
            &screen,
            QStringLiteral("Not saved: Fill in the required fields: PHQ-9 score (0-27).")));
        // A score of 22 lies within the 0-27 named in the message above and is expected to be
        // rated HIGH.
        QVERIFY(typeInto(&screen, QStringLiteral("asField_score"), QStringLiteral("22")));
        screen.findChild<QCheckBox*>(QStringLiteral("asField_selfHarm"))->click();
        TRY_CLICK(&screen, QStringLiteral("asSave"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Saved and finalised")));
        // Flags are numbered from 0, so this is the second one, raised by the self-harm box.
        QTRY_COMPARE(text(&screen, QStringLiteral("asFlag1")),
                     QStringLiteral("Thoughts of self-harm: assess safety today."));
        // Only the start of the record line is compared; what follows the dash is left open.
        QTRY_VERIFY(text(&screen, QStringLiteral("asRecord0")).startsWith("phq9 - "));
        QVERIFY(showsText(&screen, QStringLiteral("HIGH")));
        // The score field is empty again after saving, so the next assessment does not begin with
        // 22.
        auto* notes = screen.findChild<QLineEdit*>(QStringLiteral("asField_score"));
        QVERIFY(notes && notes->text().isEmpty());
    }

    void pregnancyFollowedToTheDelivery() {
        enable("ANC");
        const Json p = _s.request(
            "POST", "/api/patients",
            {{"firstName", "Amina"}, {"lastName", "Mother"}, {"email", "amina@example.org"}});
        auto api = _s.api(_s.signIn(QStringLiteral("MIDWIFE")));
        SpecialtyScreen screen(*api, QStringLiteral("MIDWIFE"));
        screen.show();
        choosePatient(screen, QStringLiteral("Amina"));
        TRY_CLICK(&screen, QStringLiteral("spTab_ANC"));
        TRY_CLICK(&screen, QStringLiteral("ancRegister")); // no date chosen: the service refuses
        QTRY_VERIFY(showsText(
            &screen,
            QStringLiteral("Not saved: Give the first day of the last menstrual period.")));
        // Dates the period 100 days back, which puts the expected delivery 180 days ahead, as 280
        // days are counted from it: 280 - 100 = 180.
        Pickers::setNextDate(QDate::currentDate().addDays(-100));
        TRY_CLICK(&screen, QStringLiteral("ancLmp"));
        QTRY_COMPARE(screen.findChild<QPushButton*>(QStringLiteral("ancLmp"))->text(),
                     dayDateOf(day(-100)));
        TRY_CLICK(&screen, QStringLiteral("ancRegister"));
        QTRY_COMPARE(text(&screen, QStringLiteral("ancActive")),
                     "Active pregnancy. Expected delivery " + dayDateOf(day(180)) + ".");
        // Contacts are numbered from 0, so having 7 but not 8 means exactly eight were planned.
        QTRY_VERIFY(screen.findChild<QLabel*>(QStringLiteral("ancContact7")));
        QVERIFY(!screen.findChild<QLabel*>(QStringLiteral("ancContact8")));
        // While a pregnancy is active, another one cannot be registered; the button comes back
        // after the delivery.
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("ancLmp")));
        TRY_CLICK(&screen, QStringLiteral("ancBook1"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Appointment booked with reminder")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Booked")));
        // Asks the service itself, so the booking is proved to be stored exactly once and not just
        // announced on the page.
        QCOMPARE(_s.request("GET", "/api/appointments?patientId=" +
                                       QString::fromStdString(p["id"].get<std::string>()))["data"]
                     .size(),
                 1u);
        TRY_CLICK(&screen, QStringLiteral("ancRecord1"));
        // Two prompts follow one another. answer() returns only when the prompt it filled in is no
        // longer the visible one, so the second call cannot type into the first prompt.
        answer(QStringLiteral("150"));
        answer(QStringLiteral("95"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Review advised")));
        QVERIFY(showsText(&screen, QStringLiteral("ATTENDED")));
        // The delivery is dated today, so the fourth postnatal contact falls 42 days from today.
        Pickers::setNextDate(QDate::currentDate());
        TRY_CLICK(&screen, QStringLiteral("ancDeliver"));
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Delivery recorded; postnatal contacts scheduled")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Postnatal contact 4 - ") +
                                           dayDate(QDate::currentDate().addDays(42))));
        // With the pregnancy closed there is nothing left to deliver, and the page offers
        // registration again.
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("ancDeliver")));
        QVERIFY(screen.findChild<QWidget*>(QStringLiteral("ancLmp")));
    }

    void childsDoseGivenWithItsBatch() {
        enable("VACCINATION");
        // Born 50 days ago: the first BCG dose is due on the day of birth, so it is 50 days late
        // and marked OVERDUE.
        _s.request("POST", "/api/patients",
                   {{"firstName", "Baby"}, {"lastName", "Vax"}, {"dob", day(-50).toStdString()}});
        auto api = _s.api(_s.signIn(QStringLiteral("NURSE")));
        SpecialtyScreen screen(*api, QStringLiteral("NURSE"));
        screen.show();
        choosePatient(screen, QStringLiteral("Baby"));
        TRY_CLICK(&screen, QStringLiteral("spTab_VACCINATION"));
        QTRY_COMPARE(text(&screen, QStringLiteral("vcRow0")),
                     "BCG dose 1 - due " + dayDateOf(day(-50)));
        QVERIFY(showsText(&screen, QStringLiteral("OVERDUE")));
        TRY_CLICK(&screen, QStringLiteral("vcGive0"));
        answer({}); // cancelled: nothing recorded
        // Leaves time for a wrongly saved dose to show up; without the pause the check would pass
        // before anything could happen.
        QTest::qWait(50);
        QVERIFY(!showsText(&screen, QStringLiteral("Dose recorded")));
        TRY_CLICK(&screen, QStringLiteral("vcGive0"));
        // The same button works again after the cancelled prompt, and this time the batch is
        // given.
        answer(QStringLiteral("B-77"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Dose recorded")));
        // A dose that was given can no longer be given a second time.
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("vcGive0")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("GIVEN")));
        TRY_CLICK(&screen, QStringLiteral("vcBook1"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Appointment booked with reminder")));
        // Booking the second dose removes its booking button, but the dose can still be given,
        // also ahead of the appointment.
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("vcBook1")));
        QTRY_VERIFY(canClick(&screen, QStringLiteral("vcGive1")));
    }
};

QTEST_MAIN(TestSpecialtyClinics)
#include "test_specialty_clinics.moc"
