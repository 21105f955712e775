// The specialty page against the real service: switching a service, its tab by role, and a
// home visit carried out in the home-care tab.
#include "api/desktop_api.h"
#include "screens/specialty/specialty_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TestSpecialtyScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

    // Answers the open prompt with the text; an empty text cancels it.
    void answer(const QString& text) {
        QDialog* dlg = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dlg = visibleDialog(QStringLiteral("kitDialog"))), 5000);
        if (text.isEmpty()) {
            dlg->reject();
        } else {
            QVERIFY(typeInto(dlg, QStringLiteral("askField"), text));
            QVERIFY(clickNamed(dlg, QStringLiteral("dialogOk")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(visibleDialog(QStringLiteral("kitDialog")) != dlg, 5000);
    }

    void enable(const char* key) {
        _s.request("POST", "/api/specialty/enable",
                   {{"specialty", key},
                    {"enabled", true},
                    {"reviewerName", "Dr. Okello"},
                    {"reason", "Minute 9"}});
    }

    // Finds the patient by name and chooses the first result.
    void choosePatient(SpecialtyScreen& screen, const QString& name) {
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("spSearchField")));
        QVERIFY(typeInto(&screen, QStringLiteral("spSearchField"), name));
        TRY_CLICK(&screen, QStringLiteral("spSearch"));
        TRY_CLICK(&screen, QStringLiteral("spResult0"));
    }

    // The text of the label shown under that name (not one of a redraw going away).
    static QString text(QWidget* in, const QString& name) {
        for (auto* l : in->findChildren<QLabel*>(name))
            if (!l->isHidden())
                return l->text();
        return {};
    }

    static QString day(int offset) {
        return QDate::currentDate().addDays(offset).toString(Qt::ISODate);
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(30);
    }

    void locFormat() {
        const QDateTime t(QDate(2025, 3, 7), QTime(9, 5));
        QCOMPARE(SpecialtyScreen::_loc(Json(t.toUTC().toString(Qt::ISODate).toStdString())),
                 QStringLiteral("3/7/2025, 9:05 AM"));
        QCOMPARE(SpecialtyScreen::_loc(Json("soon")), QString());
    }

    void enableThenCarryOutAHomeVisit() {
        const QString nurseToken = _s.signIn(QStringLiteral("NURSE"));
        const QString dentistToken = _s.signIn(QStringLiteral("DENTIST"));
        QVERIFY(!nurseToken.isEmpty() && !dentistToken.isEmpty());
        {
            auto api = _s.api(_s.adminToken);
            SpecialtyScreen screen(*api, QStringLiteral("ORG_ADMIN"));
            screen.show();
            TRY_CLICK(&screen, QStringLiteral("spToggle_HOME_CARE"));
            answer({}); // a cancelled prompt sends nothing
            QTest::qWait(50);
            QVERIFY(!screen._on(QStringLiteral("HOME_CARE")));
            TRY_CLICK(&screen, QStringLiteral("spToggle_HOME_CARE"));
            answer(QStringLiteral("Dr. Okello"));
            answer(QStringLiteral("Minute 4"));
            QTRY_VERIFY(screen._on(QStringLiteral("HOME_CARE")));
            QTRY_VERIFY(showsText(&screen, QStringLiteral("Updated")));
            QTRY_VERIFY(showsText(&screen, QStringLiteral("Reviewer: Dr. Okello")));
        }
        {
            auto api = _s.api(dentistToken);
            SpecialtyScreen screen(*api, QStringLiteral("DENTIST"));
            screen.show();
            QTRY_VERIFY(showsText(
                &screen, QStringLiteral("No clinical service is enabled for your role yet.")));
            QVERIFY(!screen.findChild<QPushButton*>(QStringLiteral("spToggle_HOME_CARE")));
        }
        // An accepted request becomes the nurse's visit.
        const Json patient = _s.request(
            "POST", "/api/patients",
            {{"firstName", "Rita"}, {"lastName", "Nakato"}, {"email", "rita@example.org"}});
        const Json req = _s.request(
            "POST", "/api/test/home-visit-requests",
            {{"service", "WOUND_CARE"},
             {"patientId", patient["id"]},
             {"patient", {{"firstName", "Rita"}, {"lastName", "Nakato"}, {"address", "Ntinda"}}}});
        const QString reqPath =
            "/api/home-visit-requests/" + QString::fromStdString(req["id"].get<std::string>());
        const std::string nurse =
            _s.request("GET", reqPath + "/clinicians")["clinicians"][0]["id"].get<std::string>();
        const QDateTime when(QDate::currentDate().addDays(1), QTime(10, 0));
        _s.request("POST", reqPath + "/accept",
                   {{"scheduledFor", when.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                    {"assignedUserId", nurse}});

        auto api = _s.api(nurseToken);
        SpecialtyScreen screen(*api, QStringLiteral("NURSE"));
        screen.show();
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("spSearchField")));
        QVERIFY(typeInto(&screen, QStringLiteral("spSearchField"), QStringLiteral("R")));
        TRY_CLICK(&screen, QStringLiteral("spSearch"));
        QTest::qWait(50);
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("spResult0")));
        QVERIFY(typeInto(&screen, QStringLiteral("spSearchField"), QStringLiteral("Rita")));
        TRY_CLICK(&screen, QStringLiteral("spSearch"));
        TRY_CLICK(&screen, QStringLiteral("spResult0"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("spTab_HOME_CARE")));
        QCheckBox* consent = nullptr;
        QTRY_VERIFY((consent = screen.findChild<QCheckBox*>(QStringLiteral("spConsentBox"))) &&
                    consent->isEnabled() && !consent->isChecked());
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Email delivery is not configured, so reminders "
                                              "are not sent yet. SMS reminders are not "
                                              "operational.")));
        consent->click();
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Reminder consent recorded")));
        QTRY_VERIFY((consent = screen.findChild<QCheckBox*>(QStringLiteral("spConsentBox"))) &&
                    consent->isChecked());
        QTRY_VERIFY(showsText(
            &screen,
            QStringLiteral("Rita Nakato - ") +
                SpecialtyScreen::_loc(Json(when.toUTC().toString(Qt::ISODate).toStdString())) +
                QStringLiteral(" - Ntinda (") +
                QString::fromStdString(
                    _s.request("GET", reqPath)["assignedName"].get<std::string>()) +
                QStringLiteral(")")));
        TRY_CLICK(&screen, QStringLiteral("hcSTART_0"));
        TRY_CLICK(&screen, QStringLiteral("hcARRIVE_0"));
        TRY_CLICK(&screen, QStringLiteral("hcCOMPLETE_0"));
        answer(QStringLiteral("Wound clean, dressed"));
        answer(QStringLiteral("Review in a week"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("COMPLETED")));
        // A visit scheduled here, once the day and the time are both chosen.
        QVERIFY(!canClick(&screen, QStringLiteral("hcSchedule")));
        Pickers::setNextDate(QDate::currentDate().addDays(2));
        Pickers::setNextTime(std::nullopt);
        TRY_CLICK(&screen, QStringLiteral("hcWhen"));
        QTest::qWait(50);
        QVERIFY(!canClick(&screen, QStringLiteral("hcSchedule")));
        Pickers::setNextDate(QDate::currentDate().addDays(2));
        Pickers::setNextTime(QTime(11, 0));
        TRY_CLICK(&screen, QStringLiteral("hcWhen"));
        QVERIFY(typeInto(&screen, QStringLiteral("hcAddress"), QStringLiteral("Kira road")));
        TRY_CLICK(&screen, QStringLiteral("hcSchedule"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Home visit scheduled")));
        QTRY_COMPARE(_s.request("GET", "/api/specialty/home-visits")["data"].size(), 2u);
        const Json done = _s.request("GET", reqPath);
        QCOMPARE(done["status"], Json("COMPLETED"));
        Json visit;
        const Json all = _s.request("GET", "/api/specialty/home-visits");
        for (const auto& v : all["data"])
            if (v.contains("requestId") && !v["requestId"].is_null())
                visit = v;
        QCOMPARE(visit["documentation"]["vitals"], Json(""));
        QCOMPARE(visit["documentation"]["findings"], Json("Wound clean, dressed"));
    }

    void dentalTreatmentChargedByTheCashier() {
        enable("DENTAL");
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Dora"}, {"lastName", "Dental"}});
        const Json visit = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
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
            QTRY_VERIFY(
                choose(&screen, QStringLiteral("dnService"), QString::fromStdString(filling)));
            QVERIFY(typeInto(&screen, QStringLiteral("dnTooth"), QStringLiteral("16")));
            QVERIFY(typeInto(&screen, QStringLiteral("dnProcedure"), QStringLiteral("Filling")));
            TRY_CLICK(&screen, QStringLiteral("dnAdd"));
            QTRY_VERIFY(showsText(&screen, QStringLiteral("Recorded")));
            QTRY_COMPARE(text(&screen, QStringLiteral("dnPlan0")),
                         QStringLiteral("Tooth 16: Filling (PLANNED)"));
            QVERIFY(typeInto(&screen, QStringLiteral("dnTooth"), QStringLiteral("21")));
            TRY_CLICK(&screen, QStringLiteral("dnAdd")); // a finding only
            QTRY_COMPARE(text(&screen, QStringLiteral("dnPlan1")),
                         QStringLiteral("Tooth 21: CARIES (FINDING)"));
            QPushButton* findingOnly = nullptr;
            QTRY_VERIFY(
                (findingOnly = screen.findChild<QPushButton*>(QStringLiteral("dnComplete1"))) &&
                findingOnly->isVisible());
            QVERIFY(!findingOnly->isEnabled());
            TRY_CLICK(&screen, QStringLiteral("dnComplete0"));
            QTRY_COMPARE(text(&screen, QStringLiteral("dnDone0")),
                         QStringLiteral("Completed: tooth 16 Filling"));
            QVERIFY(showsText(&screen, QStringLiteral("Not charged")));
            TRY_CLICK(&screen, QStringLiteral("dnRequest0"));
            QTRY_VERIFY(showsText(&screen, QStringLiteral("Charge requested")));
            QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("dnRequest0")));
            QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("spChargeQueue")));
        }
        {
            // A nurse reads the chart and the charges without the form or the buttons.
            auto api = _s.api(_s.signIn(QStringLiteral("NURSE")));
            SpecialtyScreen screen(*api, QStringLiteral("NURSE"));
            screen.show();
            choosePatient(screen, QStringLiteral("Dora"));
            QTRY_VERIFY(showsText(&screen, QStringLiteral("Completed: tooth 16 Filling")));
            QVERIFY(showsText(&screen, QStringLiteral("Charge requested")));
            QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("dnAdd")));
            QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("dnComplete1")));
        }
        auto api = _s.api(_s.signIn(QStringLiteral("CASHIER")));
        SpecialtyScreen screen(*api, QStringLiteral("CASHIER"));
        screen.show();
        QTRY_COMPARE(text(&screen, QStringLiteral("cqRow0")),
                     QStringLiteral("Dora Dental: Tooth filling (tooth 16) - 60,000"));
        TRY_CLICK(&screen, QStringLiteral("cqPost0"));
        QTRY_VERIFY(showsText(
            &screen,
            QStringLiteral("Not saved: The visit has no open invoice to post the charge to.")));
        const Json inv =
            _s.request("POST", "/api/invoices", {{"patientId", p["id"]}, {"visitId", visit["id"]}});
        TRY_CLICK(&screen, QStringLiteral("cqPost0"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Posted to the visit invoice")));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("spChargeQueue"))->isVisible());
        QCOMPARE(
            _s.request("GET", "/api/invoices/" + QString::fromStdString(
                                                     inv["id"].get<std::string>()))["totalAmount"],
            Json(60000.0));
    }

    void assessmentRefusedThenSavedWithFlags() {
        enable("MENTAL_HEALTH");
        _s.request("POST", "/api/patients", {{"firstName", "Mona"}, {"lastName", "Mind"}});
        auto api = _s.api(_s.signIn(QStringLiteral("DOCTOR")));
        SpecialtyScreen screen(*api, QStringLiteral("DOCTOR"));
        screen.show();
        choosePatient(screen, QStringLiteral("Mona"));
        TRY_CLICK(&screen, QStringLiteral("spTab_MENTAL_HEALTH"));
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("asField_score")));
        QCOMPARE(text(&screen, QStringLiteral("asReview")),
                 QStringLiteral("Clinical review needed: Confirm a high score with a clinical "
                                "interview."));
        QVERIFY(typeInto(&screen, QStringLiteral("asField_notes"), QStringLiteral("Tired")));
        TRY_CLICK(&screen, QStringLiteral("asSave"));
        QTRY_VERIFY(showsText(
            &screen,
            QStringLiteral("Not saved: Fill in the required fields: PHQ-9 score (0-27).")));
        QVERIFY(typeInto(&screen, QStringLiteral("asField_score"), QStringLiteral("22")));
        screen.findChild<QCheckBox*>(QStringLiteral("asField_selfHarm"))->click();
        TRY_CLICK(&screen, QStringLiteral("asSave"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Saved and finalised")));
        QTRY_COMPARE(text(&screen, QStringLiteral("asFlag1")),
                     QStringLiteral("Thoughts of self-harm: assess safety today."));
        QTRY_VERIFY(text(&screen, QStringLiteral("asRecord0")).startsWith("phq9 - "));
        QVERIFY(showsText(&screen, QStringLiteral("HIGH")));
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
        Pickers::setNextDate(QDate::currentDate().addDays(-100));
        TRY_CLICK(&screen, QStringLiteral("ancLmp"));
        QTRY_COMPARE(screen.findChild<QPushButton*>(QStringLiteral("ancLmp"))->text(), day(-100));
        TRY_CLICK(&screen, QStringLiteral("ancRegister"));
        QTRY_COMPARE(text(&screen, QStringLiteral("ancActive")),
                     "Active pregnancy. Expected delivery " + day(180) + ".");
        QTRY_VERIFY(screen.findChild<QLabel*>(QStringLiteral("ancContact7")));
        QVERIFY(!screen.findChild<QLabel*>(QStringLiteral("ancContact8")));
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("ancLmp")));
        TRY_CLICK(&screen, QStringLiteral("ancBook1"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Appointment booked with reminder")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Booked")));
        QCOMPARE(_s.request("GET", "/api/appointments?patientId=" +
                                       QString::fromStdString(p["id"].get<std::string>()))["data"]
                     .size(),
                 1u);
        TRY_CLICK(&screen, QStringLiteral("ancRecord1"));
        answer(QStringLiteral("150"));
        answer(QStringLiteral("95"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Review advised")));
        QVERIFY(showsText(&screen, QStringLiteral("ATTENDED")));
        Pickers::setNextDate(QDate::currentDate());
        TRY_CLICK(&screen, QStringLiteral("ancDeliver"));
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Delivery recorded; postnatal contacts scheduled")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Postnatal contact 4 - ") +
                                           QDateTime(QDate::currentDate().addDays(42), QTime(9, 0))
                                               .toUTC()
                                               .toString(Qt::ISODate)
                                               .left(10)));
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("ancDeliver")));
        QVERIFY(screen.findChild<QWidget*>(QStringLiteral("ancLmp")));
    }

    void childsDoseGivenWithItsBatch() {
        enable("VACCINATION");
        _s.request("POST", "/api/patients",
                   {{"firstName", "Baby"}, {"lastName", "Vax"}, {"dob", day(-50).toStdString()}});
        auto api = _s.api(_s.signIn(QStringLiteral("NURSE")));
        SpecialtyScreen screen(*api, QStringLiteral("NURSE"));
        screen.show();
        choosePatient(screen, QStringLiteral("Baby"));
        TRY_CLICK(&screen, QStringLiteral("spTab_VACCINATION"));
        QTRY_COMPARE(text(&screen, QStringLiteral("vcRow0")), "BCG dose 1 - due " + day(-50));
        QVERIFY(showsText(&screen, QStringLiteral("OVERDUE")));
        TRY_CLICK(&screen, QStringLiteral("vcGive0"));
        answer({}); // cancelled: nothing recorded
        QTest::qWait(50);
        QVERIFY(!showsText(&screen, QStringLiteral("Dose recorded")));
        TRY_CLICK(&screen, QStringLiteral("vcGive0"));
        answer(QStringLiteral("B-77"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Dose recorded")));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("vcGive0")));
        QVERIFY(showsText(&screen, QStringLiteral("GIVEN")));
        TRY_CLICK(&screen, QStringLiteral("vcBook1"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Appointment booked with reminder")));
        QTRY_VERIFY(!screen.findChild<QWidget*>(QStringLiteral("vcBook1")));
        QTRY_VERIFY(canClick(&screen, QStringLiteral("vcGive1")));
    }
};

QTEST_MAIN(TestSpecialtyScreen)
#include "test_specialty_screen.moc"
