// The road of a critical limit from its saving to its first alert, as the clinic walks it: the
// administrator can give the medical director's role, saves a limit and is told who approves it
// (and is refused, with the same words, when trying); a doctor finds Critical Results in the
// menu and approves; a result above the limit then raises its alert on the doctor's page.
#include "../shell/test_home_agent.h"
#include "api/desktop_api.h"
#include "finance_ui.h"
#include "screens/finance/critical_pesapal_screens.h"
#include "screens/staff/staff_screen.h"
#include "shell/home_screen.h"
#include "shell/web_sidebar.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QtTest>

// One ServiceSession serves the whole class: initTestCase starts it and signs the doctor and the
// laboratory technician in, and the slots build each screen on an api made from one user's token.
// The staff dialog is checked on its own, while the second slot is a single chain in which every
// step needs the one before it. Steps with no screen under test, such as the visit and the
// laboratory order, go straight to the service through _s.request.
class TestCriticalLimitRoad : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // These hold the access tokens returned by signIn, not user ids; an empty one means that the
    // sign-in failed.
    QString _doctor, _labTech;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Goes through all the recent toasts and not just the newest, so a later message does not hide
    // the one looked for.
    static bool toastedStarting(const QString& prefix) {
        for (const QString& t : Toaster::recent())
            if (t.startsWith(prefix))
                return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        Toaster::setDuration(50);
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        _labTech = _s.signIn("LAB_TECHNICIAN");
        QVERIFY2(!_doctor.isEmpty() && !_labTech.isEmpty(), qPrintable(_s.error()));
    }

    void theStaffDialogGivesEveryReviewersRole() {
        KitSandbox sandbox;
        auto admin = _s.api(_s.adminToken);
        StaffScreen staff(*admin);
        staff.show();
        // The call returns while its dialog is still open, and the unfinished work is kept in
        // pending so that the dialog can be examined. Cancelling it below lets that work end.
        auto pending = staff._add();
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog(QStringLiteral("addUserDialog"))));
        for (const char* role : {"MEDICAL_DIRECTOR", "DOCTOR", "CONSULTANT", "PHARMACY_ADMIN"})
            QVERIFY2(offers(d, QStringLiteral("addRole"), QString::fromLatin1(role)), role);
        // The platform's roles are the platform's to give.
        QVERIFY(!offers(d, QStringLiteral("addRole"), QStringLiteral("PLATFORM_SUPER_ADMIN")));
        auto* box = d->findChild<QComboBox*>(QStringLiteral("addRole"));
        QVERIFY(box);
        // The entry is found by its stored role code, and only then is its visible text compared,
        // so the code and the wording are checked as a pair.
        QCOMPARE(box->itemText(box->findData(QStringLiteral("MEDICAL_DIRECTOR"))),
                 QStringLiteral("Medical Director"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogCancel")));
        // The work has to end before the slot does, because staff and admin are locals that are
        // destroyed on return.
        QVERIFY(syncWait(finished(std::move(pending))));
    }

    void aDoctorApprovesFromTheMenuAndAResultRaisesItsAlert() {
        KitSandbox sandbox;
        auto admin = _s.api(_s.adminToken);
        {
            CriticalResultsScreen page(*admin);
            page.show();
            // The slot starts from a service without limits, so the one card found later is the
            // limit saved here.
            QTRY_VERIFY(page.findChild<QLabel*>("noLimits"));
            typeInto(&page, "limitParameter", "Potassium");
            typeInto(&page, "limitUnit", "mmol/L");
            typeInto(&page, "limitLow", "2.5");
            typeInto(&page, "limitHigh", "6.5");
            TRY_CLICK(&page, "limitSave");
            QTRY_VERIFY(toastedStarting(
                "Limit saved. A medical director, doctor or consultant approves it"));
            QTRY_VERIFY(page.findChild<QWidget*>("limitCard"));
            // The administrator's own approval is refused with who approves.
            typeInto(&page, "limitReviewer", "Admin");
            typeInto(&page, "limitReason", "SOP 1");
            TRY_CLICK(&page, "limitApprove");
            QTRY_VERIFY(toasted("Error: A medical director, doctor or consultant approves this, "
                                "signed in as themselves."));
        }

        // HomeScreen takes an agent client beside the api; a scripted agent with an empty reply
        // fills that place.
        homeagent::Agent agent;
        agent.scripted(Json::object());
        auto doctor = _s.api(_doctor);
        HomeScreen home(*doctor, *agent.client, std::nullopt, [] {});
        home.resize(1280, 720);
        home.show();
        // Looks through every sidebar and accepts only a visible tile in a visible one. Null means
        // not there yet, which lets QTRY_VERIFY keep asking.
        auto tile = [&home](int page) -> QPushButton* {
            for (auto* s : home.findChildren<WebSidebar*>())
                if (s->isVisible())
                    if (QPushButton* t = s->tile(page); t && t->isVisible())
                        return t;
            return nullptr;
        };
        // 58 is the page number under which the sidebar keeps Critical Results; the text check
        // guards against the number coming to mean another page.
        QTRY_VERIFY(tile(58));
        QVERIFY(tile(58)->text().contains(QStringLiteral("Critical Results")));
        tile(58)->click();
        CriticalResultsScreen* page = nullptr;
        QTRY_VERIFY((page = home.findChild<CriticalResultsScreen*>()));
        QTRY_VERIFY(page->findChild<QWidget*>("limitCard"));
        typeInto(page, "limitReviewer", "Dr. Okot");
        typeInto(page, "limitReason", "Lab SOP 12");
        TRY_CLICK(page, "limitApprove");
        QTRY_VERIFY(toasted("Limit approved"));
        // The badge names the signed-in account and not the reviewer typed into the form.
        QTRY_COMPARE(labelText(page, "limitBadge"),
                     QStringLiteral("Active · approved by Doctor Tester"));

        // A result above the approved limit, saved by the laboratory.
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Esther"}, {"lastName", "Kyomu"}, {"sex", "F"}});
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        // The doctor's token orders the test, and the technician's token reports the sample and
        // then the result.
        const Json o = _s.request("POST", "/api/visits/" + id(v) + "/lab-orders",
                                  {{"testsJson", Json::array({"Potassium"})}}, _doctor);
        const QString base = "/api/lab-orders/" + id(o);
        _s.request("PATCH", base + "/status", {{"status", "SAMPLE_COLLECTED"}}, _labTech);
        // The test name and unit are those of the limit, and 7.4 lies above its high of 6.5, so
        // this one value is enough to raise the alert.
        _s.request(
            "POST", base + "/results",
            {{"resultJson",
              Json::array({{{"testName", "Potassium"}, {"result", "7.4"}, {"unit", "mmol/L"}}})}},
            _labTech);

        // A new screen loads the alerts as it opens, so the check does not depend on the page
        // inside the home screen refreshing itself.
        CriticalResultsScreen again(*doctor);
        again.show();
        QTRY_VERIFY(again.findChild<QWidget*>("alertCard"));
        QVERIFY(showsText(&again, QStringLiteral("Open critical alerts")));
        QVERIFY(showsText(
            &again,
            QStringLiteral("Potassium 7.4 mmol/L is above the critical high of 6.5 mmol/L")));
    }
};

QTEST_MAIN(TestCriticalLimitRoad)
#include "test_critical_limit_road.moc"
