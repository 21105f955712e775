// Failure paths of the home-visit requests page and the specialty page against a scripted stub.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/list_view.h"
#include "screens/specialty/home_visits_screen.h"
#include "screens/specialty/specialty_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Drives two pages against an HttpStub whose replies are scripted per method and path, so that
// refusals and server errors can be produced at will. A slot scripts the stub first, opens a
// DesktopApi on its port, shows the screen and then polls until the effect of a reply is visible.
// The slots share nothing but the toast duration, as stub, api and screen are locals of each.
// Where something must stay absent, the slot first waits for the request or some pause, because an
// absence also holds before anything has loaded.
class TestSpecialtyFailures : public QObject {
    Q_OBJECT

    static Json status(bool dental) {
        // The reply names DENTAL alone, and the parameter switches just its enabled flag: read and
        // write stay allowed either way.
        Json enabled = Json::object(), allowed = Json::object();
        enabled["DENTAL"] = {{"enabled", dental}};
        allowed["DENTAL"] = {{"read", true}, {"write", true}};
        return {{"enabled", enabled}, {"allowed", allowed}, {"canManage", false}};
    }

private Q_SLOTS:
    // Runs once before the slots, and the setting is static, so it holds for every screen shown in
    // this process.
    void initTestCase() { Toaster::setDuration(30); }

    void settingsLoadFailingLeavesTheListWithoutTheSettings() {
        // Locals are destroyed in reverse order, so the screen goes before the api it uses, and
        // the stub outlives both.
        HttpStub stub;
        stub.on("GET", "/api/home-visit-requests",
                StubReply::json({{"requests",
                                  {{{"id", "r1"},
                                    {"status", "REQUESTED"},
                                    {"serviceLabel", "Wound care"},
                                    {"patient", {{"firstName", "Rita"}}}}}}}));
        stub.on("GET", "/api/home-visit-requests/settings",
                StubReply::json({{"message", "Settings are out of reach."}}, 500));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        HomeVisitsScreen screen(api);
        screen.show();
        ListView* list = nullptr;
        QTRY_VERIFY((list = screen.findChild<ListView*>(QStringLiteral("hvList"))));
        // The card title joins the patient's first name and the service label of the scripted
        // request, which proves that the list itself loaded.
        QCOMPARE(list->recordModel()->cardRow(0).title, QStringLiteral("Rita · Wound care"));
        // Without this wait the three absence checks below could pass before the settings had been
        // asked for.
        QTRY_VERIFY(std::any_of(stub.requests.begin(), stub.requests.end(), [](const auto& r) {
            return r.path == "/api/home-visit-requests/settings";
        }));
        // The stub records the request before the page has handled the 500, so the event loop gets
        // a little more time.
        QTest::qWait(50);
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("hvSettings")));
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("hvReadiness")));
        QVERIFY(!showsText(&screen, QStringLiteral("Settings are out of reach.")));
    }

    void statusFailingShowsOnlyTheNotice() {
        HttpStub stub;
        stub.on("GET", "/api/specialty/status",
                StubReply::json({{"message", "Service down"}}, 503));
        // The sites answer normally, if with none, so the notice comes from the failed status
        // alone.
        stub.on("GET", "/api/sites", StubReply::json({{"data", Json::array()}}));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        SpecialtyScreen screen(api, QStringLiteral("CASHIER"));
        screen.show();
        // The page shows its own wording here, not the "Service down" that the 503 carries.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Clinical services could not be loaded. "
                                                      "Check the connection and try again.")));
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("spChargeQueue")));
    }

    void failedLoadsOfTheDentalTabLeaveItsListsEmpty() {
        HttpStub stub;
        stub.on("GET", "/api/specialty/status", StubReply::json(status(true)));
        // The innermost braces make an object and the pair around them an array of one. The id s1
        // is what the patient search must send as siteId later on.
        stub.on("GET", "/api/sites", StubReply::json({{"data", {{{"id", "s1"}}}}}));
        stub.on("GET", "/api/patients",
                StubReply::json(
                    {{"data", {{{"id", "p1"}, {"firstName", "Dora"}, {"patientCode", "P1"}}}}}));
        // From here to the catalogue, the four loads that follow the choice of a patient fail,
        // while the search and the charges still answer.
        stub.on("GET", "/api/patients/p1/reminder-consent", StubReply::json({}, 500));
        stub.on("GET", "/api/specialty/dental/patients/p1", StubReply::json({}, 500));
        stub.on("GET", "/api/specialty/patients/p1/visits", StubReply::json({}, 500));
        stub.on("GET", "/api/service-catalog", StubReply::json({}, 500));
        // The price 12500.5 lies exactly between two whole numbers and is expected as 12,501, so a
        // half goes up; rounding half to even would give 12,500. The second charge has no price at
        // all, which must read as 0.
        stub.on("GET", "/api/specialty/dental/charges",
                StubReply::json({{"data",
                                  {{{"id", "e1"},
                                    {"patientName", "Dora"},
                                    {"serviceName", "Filling"},
                                    {"tooth", "16"},
                                    {"price", 12500.5}},
                                   {{"id", "e2"},
                                    {"patientName", "Bo"},
                                    {"serviceName", "Exam"},
                                    {"tooth", "11"}}}}}));
        stub.on("POST", "/api/specialty/dental/entries",
                StubReply::json({{"message", "Give the tooth as its two-digit FDI number, "
                                             "such as 16."}},
                                400));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        SpecialtyScreen screen(api, QStringLiteral("CASHIER"));
        screen.show();
        // The queue's prices: whole numbers grouped by threes, 0 without one.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Dora: Filling (tooth 16) - 12,501")));
        QVERIFY(showsText(&screen, QStringLiteral("Bo: Exam (tooth 11) - 0")));
        QVERIFY(typeInto(&screen, QStringLiteral("spSearchField"), QStringLiteral("Dora")));
        TRY_CLICK(&screen, QStringLiteral("spSearch"));
        // Checked before a result is chosen, because that choice starts further requests and
        // last() would move on.
        QTRY_VERIFY(stub.last().path == "/api/patients");
        QCOMPARE(stub.last().queryValue(QStringLiteral("siteId")), QStringLiteral("s1"));
        TRY_CLICK(&screen, QStringLiteral("spResult0"));
        QComboBox* visits = nullptr;
        QTRY_VERIFY((visits = screen.findChild<QComboBox*>(QStringLiteral("dnVisit"))));
        // The boxes exist before the failed replies are handled, so their counts are read after a
        // pause. They are looked up again, since a rebuilt tab would leave the earlier pointer
        // dangling.
        QTest::qWait(100);
        // One entry remains although the visits answered 500; the body sent below carries visitId
        // null for it, and the service box behaves alike.
        QCOMPARE(screen.findChild<QComboBox*>(QStringLiteral("dnVisit"))->count(), 1);
        QCOMPARE(screen.findChild<QComboBox*>(QStringLiteral("dnService"))->count(), 1);
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("spConsentBox")));
        // A refused entry keeps what was typed; its body has every key, null where empty.
        QVERIFY(typeInto(&screen, QStringLiteral("dnTooth"), QStringLiteral("99")));
        TRY_CLICK(&screen, QStringLiteral("dnAdd"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Not saved: Give the tooth as its two-digit "
                                                      "FDI number, such as 16.")));
        const Json sent = stub.last().json();
        // Objects compare by key and value whatever the order, so a key left out would fail where
        // null passes. CARIES and FINDING were never chosen here: they are what the form starts
        // with.
        QCOMPARE(sent, Json({{"patientId", "p1"},
                             {"tooth", "99"},
                             {"finding", "CARIES"},
                             {"planStatus", "FINDING"},
                             {"procedureName", nullptr},
                             {"serviceCatalogId", nullptr},
                             {"visitId", nullptr}}));
        // Looked up again after the refusal, so the text is read from the field now on show.
        QTRY_COMPARE(screen.findChild<QLineEdit*>(QStringLiteral("dnTooth"))->text(),
                     QStringLiteral("99"));
    }
};

QTEST_MAIN(TestSpecialtyFailures)
#include "test_specialty_failures.moc"
