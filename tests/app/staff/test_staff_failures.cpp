// The staff and organisation pages against a scripted stub: failed loads, an empty clinic and
// the exact requests the pages send where the real service cannot show them.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "screens/staff/departments_screen.h"
#include "screens/staff/sites_screen.h"
#include "screens/staff/staff_screen.h"
#include "screens/staff/visitors_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QDialog>
#include <QtTest>

namespace {
// Polls every 10 ms for about three seconds while events are processed, and returns null if the
// dialog does not appear.
QDialog* dialogNamed(const QString& name) {
    QDialog* d = nullptr;
    for (int i = 0; i < 300 && !(d = visibleDialog(name)); ++i)
        QTest::qWait(10);
    return d;
}
// Each comparison adds 0 or 1, so the result is the number of recorded requests whose method and
// path both match exactly. A result of 0 can thus prove that a request was not sent.
int count(const HttpStub& stub, const QByteArray& method, const QByteArray& path) {
    int n = 0;
    for (const StubRequest& r : stub.requests)
        n += r.method == method && r.path == path;
    return n;
}
// A clinic with the single site s1. Tests of a clinic without sites serve an empty data array
// instead.
const Json kSites = {{"data", Json::array({{{"id", "s1"}, {"name", "Main"}}})}};
} // namespace

// Each test builds its own stub, api and screen, so no state passes between them. The order
// matters: replies are registered before the screen can ask for them, and the api needs the stub's
// port.
class TestStaffFailures : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void staffListFailsButSitesAndVisitingDoctorsLoad() {
        HttpStub stub;
        // The code NEEDS_INTERNET goes with the prefix expected below, "This needs an internet
        // connection: ", which stands in front of the service's own message.
        stub.on("GET", "/api/admin/users",
                StubReply::json(
                    {{"message", "Needs the online system"}, {"code", "NEEDS_INTERNET"}}, 503));
        stub.on("GET", "/api/sites", StubReply::json(kSites));
        stub.on("GET", "/api/visiting-doctors",
                StubReply::json({{"data", Json::array({{{"fullName", "Dr Visit"},
                                                        {"visitingDoctorCode", "VD-0009"}}})}}));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        StaffScreen screen(api);
        screen.show();
        QTRY_COMPARE(screen.message.value_or(QString()),
                     QStringLiteral("This needs an internet connection: Needs the online system"));
        // The three loads are independent: the refused staff list leaves a count of 0, yet the
        // visiting doctor and the site still arrive.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Dr Visit")));
        QVERIFY(showsText(&screen, QStringLiteral("0 staff members")));
        QCOMPARE(screen.sites.size(), 1);
        // With no account listed the new account's site still starts on the clinic's first.
        screen._add();
        QDialog* d = dialogNamed(QStringLiteral("addUserDialog"));
        QVERIFY(d);
        QCOMPARE(d->findChild<QComboBox*>(QStringLiteral("addSite"))->currentData().toString(),
                 QStringLiteral("s1"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogCancel")));
    }

    void visitorPassesWithoutASiteRequestNothing() {
        HttpStub stub;
        stub.on("GET", "/api/sites", StubReply::json({{"data", Json::array()}}));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        VisitorsScreen screen(api);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No visitor passes found")));
        // Counted after loading has ended and the empty text is shown, so that a request made
        // during the load would already be recorded.
        QCOMPARE(count(stub, "GET", "/api/visitor-passes"), 0);
    }

    void sitesOfAnEmptyClinicAndTheSatelliteSentThen() {
        HttpStub stub;
        stub.on("GET", "/api/sites", StubReply::json({{"data", Json::array()}}));
        // The list of sites stays empty even after this reply, so the test judges the new
        // satellite by the request body and not by a new row.
        stub.on("POST", "/api/sites", StubReply::json({{"id", "n1"}}, 201));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        SitesScreen screen(api);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No sites found on this computer.")));
        screen.addSatellite();
        QDialog* d = dialogNamed(QStringLiteral("siteDialog"));
        typeInto(d, QStringLiteral("siteNameInput"), QStringLiteral("Clinic"));
        typeInto(d, QStringLiteral("siteCodeInput"), QStringLiteral("C1"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        // Waits for the request to reach the stub before its body is read, because the click
        // returns earlier than that.
        QTRY_COMPARE(count(stub, "POST", "/api/sites"), 1);
        Json sent;
        for (const StubRequest& r : stub.requests)
            if (r.method == "POST")
                sent = r.json();
        // With no site listed there is none to take an organisation or a parent from, so both are
        // expected as null, while the type and the active flag are still filled in.
        QCOMPARE(sent["organizationId"], nullptr);
        QCOMPARE(sent["parentSiteId"], nullptr);
        QCOMPARE(sent["siteType"], "SATELLITE_CLINIC");
        QCOMPARE(sent["isActive"], true);
    }

    void departmentsOfNoSiteAskForAll() {
        HttpStub stub;
        stub.on("GET", "/api/sites", StubReply::json(kSites));
        // The reply depends on the query: a request with siteId gets one department, and one
        // without it fails with 500. The failure therefore appears exactly when the page asks for
        // all sites.
        stub.on("GET", "/api/departments", [](const StubRequest& r) {
            return r.queryValue(QStringLiteral("siteId"))
                       ? StubReply::json({{"data", Json::array({{{"id", "d1"}, {"name", "A"}}})}})
                       : StubReply::json({{"message", "Departments unavailable"}}, 500);
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        DepartmentsScreen screen(api);
        screen.show();
        QTRY_COMPARE(screen.sites.size(), 1);
        // Loads one department first, so there is something for the later failure to leave in
        // place.
        TRY_CHOOSE(&screen, QStringLiteral("departmentSite"), QStringLiteral("s1"));
        QTRY_COMPARE(screen.departments.size(), 1);
        // The entry with empty data means no site. Its request carries no siteId and so reaches
        // the failing branch of the stub.
        QVERIFY(choose(&screen, QStringLiteral("departmentSite"), QString()));
        QTRY_COMPARE(screen.error.value_or(QString()), QStringLiteral("Departments unavailable"));
        QCOMPARE(screen.departments.size(), 1); // kept after the failure
        // The prompt to select a site is shown although the list in memory still holds a
        // department.
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Select a site above to view its departments.")));
    }
};

// Includes the moc code for the Q_OBJECT class defined above in this same .cpp file.
QTEST_MAIN(TestStaffFailures)
#include "test_staff_failures.moc"
