// An operator acting for a hospital over HTTP: the sites page and the staff list answer from
// that hospital's central records, and routes over this computer's own clinic refuse with 409
// and leave its records as they were.
#include "api/api_base.h"
#include "service_session.h"

#include <QtTest>

namespace {
// Null and non-string values read as empty, so the id checks below fail as ordinary comparisons
// instead of with a JSON exception.
QString q(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// The header every request carries while the operator acts; gone again at scope end.
struct Acting {
    // The header table is shared by all requests of the process, so while this object lives the
    // clinic administrator's requests carry the header too, not just the operator's.
    explicit Acting(const QString& id) {
        ApiExtras::headers.insert(QStringLiteral("X-Act-As-Org"), id);
    }
    ~Acting() { ApiExtras::headers.remove(QStringLiteral("X-Act-As-Org")); }
};
} // namespace

// The slots build on each other: initTestCase makes the second hospital and a local patient, and
// the later ones act for that hospital or compare the clinic's records with it.
class TestPlatformActing : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // The operator's token, the id of the hospital made in initTestCase, and its site, which is
    // known only once sitesAndStaffAreTheHospitals has read it.
    QString _super, _hospital, _hospitalSite;

    // The status stays 200 when nothing was refused, so a request that wrongly goes through fails
    // the status comparison.
    struct Refusal {
        int status = 200;
        QString code, message;
    };
    // Turns the exception of a refused request into a value, so a test can leave the acting scope
    // first and check afterwards. An absent error code becomes an empty string.
    Refusal refused(const QString& method, const QString& path, const Json& body,
                    const QString& token) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.code.value_or(QString()), e.message};
        }
        return {};
    }
    // Call this outside an Acting scope: with the header set, the clinic administrator's request
    // would be refused with 403, as clinicStaffMayNotAct shows.
    Json patientsHere() { return _s.request("GET", "/api/patients", nullptr, _s.adminToken); }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _super = _s.signIn("PLATFORM_SUPER_ADMIN");
        QVERIFY2(!_super.isEmpty(), qPrintable(_s.error()));
        const Json made = _s.request("POST", "/api/platform/organisations",
                                     {{"organisationName", "Birch Hospital"},
                                      {"adminFirstName", "Bea"},
                                      {"adminLastName", "Birch"},
                                      {"adminEmail", "bea@birch.test"}},
                                     _super);
        _hospital = q(made["id"]);
        // If both were the same organisation, the checks could not tell the hospital's records
        // from the clinic's.
        QVERIFY(!_hospital.isEmpty() && _hospital != _s.organizationId);
        // Gives the clinic a patient of its own, so the totals compared later are about real
        // records.
        _s.request("POST", "/api/patients", {{"firstName", "Local"}, {"lastName", "Patient"}},
                   _s.adminToken);
    }

    void sitesAndStaffAreTheHospitals() {
        Acting acting(_hospital);
        const Json sites = _s.request("GET", "/api/sites", nullptr, _super);
        // A newly made hospital starts with one site, so a second row here would have to come from
        // elsewhere.
        QCOMPARE(sites["data"].size(), std::size_t(1));
        QCOMPARE(q(sites["data"][0]["organizationId"]), _hospital);
        _hospitalSite = q(sites["data"][0]["id"]);
        QVERIFY(!_hospitalSite.isEmpty() && _hospitalSite != _s.siteId);

        // The administration's site list takes another route and has to agree on the same single
        // site.
        const Json admin = _s.request("GET", "/api/admin/sites", nullptr, _super);
        QCOMPARE(admin["data"].size(), std::size_t(1));
        QCOMPARE(q(admin["data"][0]["id"]), _hospitalSite);

        const Json users = _s.request("GET", "/api/users", nullptr, _super);
        // The hospital's only account is the administrator made along with it; the clinic's staff
        // must not appear.
        QCOMPARE(users["data"].size(), std::size_t(1));
        QCOMPARE(q(users["data"][0]["email"]), QStringLiteral("bea@birch.test"));
        QCOMPARE(q(users["data"][0]["role"]), QStringLiteral("ORG_ADMIN"));
        // The role filter works on the hospital's staff as well, and it has no doctor.
        const Json doctors = _s.request("GET", "/api/users?role=DOCTOR", nullptr, _super);
        QCOMPARE(doctors["data"].size(), std::size_t(0));
        // The platform's own routes work as ever while acting.
        QVERIFY(_s.request("GET", "/api/platform/hospitals", nullptr, _super)["data"].is_array());
    }

    void withoutTheHeaderTheClinicsOwn() {
        const Json sites = _s.request("GET", "/api/sites", nullptr, _super);
        // Finding the clinic's own site first also proves the list is not empty; otherwise the
        // loop after it would pass without checking anything.
        bool own = false;
        for (const auto& s : sites["data"])
            own = own || q(s["id"]) == _s.siteId;
        QVERIFY(own);
        for (const auto& s : sites["data"])
            QCOMPARE(q(s["organizationId"]), _s.organizationId);
    }

    void unknownHospital() {
        Acting acting(QStringLiteral("no-such-hospital"));
        // An operator may act, so the unknown id is what gets refused, with 404 and not 403.
        const Refusal r = refused("GET", "/api/users", nullptr, _super);
        QCOMPARE(r.status, 404);
        QVERIFY(!r.message.isEmpty());
    }

    void clinicStaffMayNotAct() {
        Acting acting(_hospital);
        // The hospital exists and the route is open to an acting operator, so the 403 is about who
        // is asking.
        const Refusal r = refused("GET", "/api/sites", nullptr, _s.adminToken);
        QCOMPARE(r.status, 403);
    }

    // Qt calls this after initTestCase, so the clinic's site id is already there for the paths.
    void clinicRecordsRefusedWhileActing_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withBody");
        QTest::newRow("patients listed") << "GET"
                                         << "/api/patients" << false;
        QTest::newRow("patient added") << "POST"
                                       << "/api/patients" << true;
        QTest::newRow("one site read") << "GET"
                                       << "/api/sites/" + _s.siteId << false;
        QTest::newRow("site settings") << "GET"
                                       << "/api/sites/" + _s.siteId + "/settings" << false;
        QTest::newRow("site renamed") << "PATCH"
                                      << "/api/sites/" + _s.siteId << true;
        // Only the reading of /api/sites is answered for the hospital; adding through the same
        // path is refused.
        QTest::newRow("site added") << "POST"
                                    << "/api/sites" << true;
        QTest::newRow("dashboard counts") << "GET"
                                          << "/api/analytics/dashboard" << false;
        // The network's routes answer for this computer's organisation, the compliance and
        // documentation ones for the platform or the caller's own account: none for the
        // hospital acted for, so they stay closed while acting.
        QTest::newRow("network practitioners") << "GET"
                                               << "/api/network/practitioners" << false;
        QTest::newRow("network practitioner added") << "POST"
                                                    << "/api/network/practitioners" << true;
        QTest::newRow("own agreements") << "GET"
                                        << "/api/compliance/my-assignments" << false;
        QTest::newRow("documentation exceptions")
            << "GET"
            << "/api/network-documentation/exceptions" << false;
    }
    void clinicRecordsRefusedWhileActing() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(bool, withBody);
        // The clinic's state is read before the header is set, and again after it is gone, both
        // times as its own administrator.
        const Json patientsBefore = patientsHere();
        const Json sitesBefore = _s.request("GET", "/api/sites", nullptr, _s.adminToken);
        Refusal r;
        {
            // Lives only for the one request; the reads below need the header gone.
            Acting acting(_hospital);
            // One body serves the patient and the site routes, with names for the first and name
            // and code for the second, so that a refusal is not about absent fields.
            const Json body = withBody ? Json{{"firstName", "Acted"},
                                              {"lastName", "Patient"},
                                              {"name", "Acted site"},
                                              {"code", "ACT"}}
                                       : Json(nullptr);
            r = refused(method, path, body, _super);
        }
        QCOMPARE(r.status, 409);
        QCOMPARE(r.code, QStringLiteral("ACTING_FOR_HOSPITAL"));
        QVERIFY(r.message.contains(QStringLiteral("acting for")));
        // The total is enough to notice an added patient.
        QCOMPARE(patientsHere()["total"], patientsBefore["total"]);
        // The whole answer is compared as text, so a renamed site shows up as well as an added
        // one.
        QCOMPARE(_s.request("GET", "/api/sites", nullptr, _s.adminToken).dump(),
                 sitesBefore.dump());
    }
};

// A core application is enough, as the test talks to the service over HTTP and opens no window.
QTEST_GUILESS_MAIN(TestPlatformActing)
#include "test_platform_acting.moc"
