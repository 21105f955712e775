// A laboratory result outside an approved critical limit, entered through the real service,
// appears on its visit's critical alerts panel; a result inside the limits shows no panel.
#include "api/desktop_api.h"
#include "screens/visits/visit_alerts.h"
#include "service_session.h"

#include <QLabel>
#include <QtTest>

// The limit is entered and approved once, in initTestCase, before any result exists. The test then
// uses resulted() to take a new visit as far as a saved potassium value and opens the panel on
// that visit, once with a value above the limit and once with one between the limits.
class TestLabCriticalPanel : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Sign-in tokens, passed as the last argument of request so that each step is made under the
    // right role.
    QString _doctor, _labTech;

    // get throws if the answer holds no text id, so a failed creation does not go on with an empty
    // id.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // A visit whose one potassium result is saved by the laboratory.
    QString resulted(const char* potassium) {
        // Each call makes its own patient and visit, so the alert raised by 7.4 cannot turn up on
        // the panel opened for 4.1.
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Esther"}, {"lastName", "Kyomu"}, {"sex", "F"}});
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        const Json o = _s.request("POST", "/api/visits/" + id(v) + "/lab-orders",
                                  {{"testsJson", Json::array({"Potassium"})}}, _doctor);
        const QString base = "/api/lab-orders/" + id(o);
        // The order is moved on to SAMPLE_COLLECTED before its result is posted.
        _s.request("PATCH", base + "/status", {{"status", "SAMPLE_COLLECTED"}}, _labTech);
        // Test name and unit are spelt exactly as in the limit, and the value is sent as text.
        _s.request("POST", base + "/results",
                   {{"resultJson", Json::array({{{"testName", "Potassium"},
                                                 {"result", potassium},
                                                 {"unit", "mmol/L"}}})}},
                   _labTech);
        // The caller needs the visit's id and not the order's, because the panel is opened by
        // visit.
        return id(v);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        const QString director = _s.signIn("MEDICAL_DIRECTOR");
        _doctor = _s.signIn("DOCTOR");
        _labTech = _s.signIn("LAB_TECHNICIAN");
        // An empty token means a failed sign-in; stopping here avoids a confusing refusal in a
        // later request.
        QVERIFY2(!director.isEmpty() && !_doctor.isEmpty() && !_labTech.isEmpty(),
                 qPrintable(_s.error()));
        // With these bounds 7.4 lies above 6.5 and must raise an alert, while 4.1 lies between 2.5
        // and 6.5 and must not.
        const Json l = _s.request("POST", "/api/critical-alerts/limits",
                                  {{"parameterName", "Potassium"},
                                   {"unit", "mmol/L"},
                                   {"lowLimit", "2.5"},
                                   {"highLimit", "6.5"}},
                                  director);
        // Approval is given by the doctor, a different user from the director who entered the
        // limit.
        _s.request("POST", "/api/critical-alerts/limits/" + id(l) + "/approve",
                   {{"reviewerName", "Dr. Okello"}, {"reason", "Lab SOP 12"}}, _doctor);
    }

    void theVisitsPanelShowsTheAlert() {
        KitSandbox sandbox;
        auto api = _s.api(_doctor);
        // The argument is evaluated first, so the result is already stored when the panel is
        // constructed.
        VisitCriticalAlerts high(*api, resulted("7.4"));
        high.show();
        QTRY_COMPARE(high.alerts.size(), 1);
        QTRY_VERIFY(high.isVisible());
        auto* parameter = high.findChild<QLabel*>("alertParameter0");
        QVERIFY(parameter);
        QCOMPARE(parameter->text(), QStringLiteral("Potassium"));
        // The sentence joins the measured value with the bound it crossed, so it also shows that
        // the high limit and not the low one was applied.
        QVERIFY(showsText(
            &high,
            QStringLiteral("Potassium 7.4 mmol/L is above the critical high of 6.5 mmol/L")));
        QVERIFY(high.findChild<QWidget*>("alertNote0"));

        VisitCriticalAlerts normal(*api, resulted("4.1"));
        normal.show();
        // QTRY_VERIFY would pass at once on a panel that has not loaded yet. The fixed half second
        // gives an unwanted alert time to arrive.
        QTest::qWait(500);
        QVERIFY(normal.alerts.isEmpty());
        // show() was called, so being invisible now is the panel's own doing when it has no
        // alerts.
        QVERIFY(!normal.isVisible());
        QVERIFY(!normal.findChild<QWidget*>("alert0"));
    }
};

QTEST_MAIN(TestLabCriticalPanel)
#include "test_lab_critical_panel.moc"
