// Two organisations on two local services sharing one central system: a document assigned to
// the doctors reaches both clinics' doctors; one accepts and the other's stays open; the
// operator's lists show whose acceptance it is; neither clinic reaches the other's assignment
// or documentation exceptions.
#include "api/api_base.h"
#include "service_session.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// A missing key or a value that is not a string gives an empty QString instead of an exception, so
// an id the reply did not carry shows up as empty text.
QString str(const Json& v, const char* key) {
    return v.contains(key) && v[key].is_string() ? QString::fromStdString(v[key].get<std::string>())
                                                 : QString();
}
// The status comes from the ApiException that request throws on a refusal. Any call that returns
// normally counts as 200, so that value means "not refused" and is not the code the service sent.
// Other exceptions pass through.
int refusedStatus(ServiceSession& s, const QString& method, const QString& path, const Json& body,
                  const QString& token) {
    try {
        s.request(method, path, body, token);
    } catch (const ApiException& e) {
        return e.status;
    }
    return 200;
}
} // namespace

// Qt Test runs the private slots in the order they are declared, and they share the two services
// and their records. aRoleFollowsTheCurrentVersion works on the document and the open Birch
// assignment that aRoleAssignmentReachesBothClinics leaves behind, so it cannot run alone or
// first.
class TestComplianceTwoClinics : public QObject {
    Q_OBJECT

    QTemporaryDir _central;
    // Declared after _central, so both sessions are destroyed before the temporary directory that
    // holds the central data.
    ServiceSession _alder, _birch;
    // Access tokens, each used on the service that issued it. There are two super administrators
    // because one submits and publishes a version while the other approves it.
    QString _super, _super2, _alderDoctor, _birchDoctor, _alderAdmin, _birchAdmin;

    // The environment belongs to the whole process, so the second clinic's values overwrite the
    // first's. Setting them directly before each start gives every service its own name and
    // administrator.
    bool start(ServiceSession& s, const char* name, const char* email) {
        qputenv("VELMORA_CLINIC_NAME", name);
        qputenv("VELMORA_ADMIN_EMAIL", email);
        return s.start();
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        // Has to be set before the first start and stay the same for the second: this one
        // directory is what the two services have in common.
        qputenv("VELMORA_CENTRAL_DIR", (_central.path() + "/central").toUtf8());
        QVERIFY2(start(_alder, "Alder Clinic", "admin@alder.example"), qPrintable(_alder.error()));
        QVERIFY2(start(_birch, "Birch Clinic", "admin@birch.example"), qPrintable(_birch.error()));
        // The operator's list is later keyed by organisation id. Equal ids would fold both clinics
        // into one entry.
        QVERIFY(_alder.organizationId != _birch.organizationId);
        _super = _alder.signIn("PLATFORM_SUPER_ADMIN", "super@platform.test");
        _super2 = _alder.signIn("PLATFORM_SUPER_ADMIN", "super2@platform.test");
        _alderDoctor = _alder.signIn("DOCTOR", "doctor@alder.example");
        _alderAdmin = _alder.signIn("ORG_ADMIN", "orgadmin@alder.example");
        _birchDoctor = _birch.signIn("DOCTOR", "doctor@birch.example");
        _birchAdmin = _birch.signIn("ORG_ADMIN", "orgadmin@birch.example");
        // Sign-in failures surface here as empty tokens, with the error text of both services,
        // before a later slot fails for a less obvious reason.
        QVERIFY2(!_super.isEmpty() && !_super2.isEmpty() && !_alderDoctor.isEmpty() &&
                     !_birchDoctor.isEmpty() && !_alderAdmin.isEmpty() && !_birchAdmin.isEmpty(),
                 qPrintable(_alder.error() + _birch.error()));
        // Their own agreements are online records: read inside the online session.
        QVERIFY(_alder.openOnlineSession(_alderDoctor) && _birch.openOnlineSession(_birchDoctor));
    }
    void cleanupTestCase() { qunsetenv("VELMORA_CENTRAL_DIR"); }

    void aRoleAssignmentReachesBothClinics() {
        ServiceSession& a = _alder;
        const QString doc = str(a.request("POST", "/api/compliance/documents",
                                          {{"code", "NETWORK_TERMS"},
                                           {"title", "Network terms"},
                                           {"documentClass", "PRACTITIONER_AGREEMENT"},
                                           {"audiences", {"PRACTITIONER"}},
                                           {"requiresAcceptance", true}},
                                          _super),
                                "id");
        // The version is created with an empty body and gets its text from the PUT below, before
        // it is submitted.
        const QString v = str(a.request("POST", "/api/compliance/documents/" + doc + "/versions",
                                        Json::object(), _super),
                              "id");
        const QString base = "/api/compliance/versions/" + v;
        a.request(
            "PUT", base,
            {{"sections", Json::array({{{"heading", "Terms"}, {"paragraphs", {"Be fair."}}}})}},
            _super);
        a.request("POST", base + "/submit", Json::object(), _super);
        // Approval uses the second super administrator's token, while submitting and publishing
        // use the first's. A refused step throws out of the slot, so the assignment below is
        // reached only with a published version.
        a.request("POST", base + "/approve", Json::object(), _super2);
        a.request("POST", base + "/publish", Json::object(), _super);
        // The target names a role and no clinic, and it is posted through Alder's service only.
        // Birch's doctor can therefore get the document only by way of the shared central data.
        a.request("POST", "/api/compliance/documents/" + doc + "/assignments",
                  {{"targets", {{{"type", "ROLE"}, {"id", "DOCTOR"}}}}}, _super);

        const Json mineA =
            a.request("GET", "/api/compliance/my-assignments", nullptr, _alderDoctor);
        const Json mineB =
            _birch.request("GET", "/api/compliance/my-assignments", nullptr, _birchDoctor);
        QCOMPARE(mineA["data"].size(), std::size_t(1));
        QCOMPARE(mineB["data"].size(), std::size_t(1));
        const QString idA = str(mineA["data"][0], "id"), idB = str(mineB["data"][0], "id");
        // Each doctor holds a separate record. With one shared id, the 404 check below would be
        // asking Birch's doctor about their own assignment.
        QVERIFY(idA != idB);
        // Neither reaches the other's.
        QCOMPARE(refusedStatus(_birch, "POST", "/api/compliance/my-assignments/" + idA + "/view",
                               Json::object(), _birchDoctor),
                 404);
        // Opened before it is accepted, and by its owner, after the attempt from Birch was
        // refused.
        a.request("POST", "/api/compliance/my-assignments/" + idA + "/view", Json::object(),
                  _alderDoctor);
        a.request("POST", "/api/compliance/my-assignments/" + idA + "/accept",
                  {{"confirmed", true}}, _alderDoctor);
        // Read again after Alder's acceptance: the same role assignment is finished for one doctor
        // and still open for the other.
        QCOMPARE(_birch.request("GET", "/api/compliance/my-assignments", nullptr,
                                _birchDoctor)["data"][0]["status"],
                 Json("ASSIGNED"));

        const Json all = a.request("GET", "/api/compliance/assignments", nullptr, _super);
        // Keeps one status for each organisation, which is enough while each clinic has a single
        // doctor signed in. An organisation without a row reads as an empty string and fails the
        // comparisons below.
        std::map<std::string, std::string> byOrg;
        for (const auto& row : all["data"])
            byOrg[row.value("organizationId", std::string())] = row.value("status", std::string());
        QCOMPARE(byOrg[_alder.organizationId.toStdString()], std::string("COMPLETED"));
        QCOMPARE(byOrg[_birch.organizationId.toStdString()], std::string("ASSIGNED"));
    }

    // A role's assignment follows the document's published version: after a newer one, people
    // new to the role get it, and a superseded or retired version is no longer accepted by
    // someone who opened it before.
    void aRoleFollowsTheCurrentVersion() {
        ServiceSession& a = _alder;
        const Json docs = a.request("GET", "/api/compliance/documents", nullptr, _super);
        QString doc;
        // The id was local to the earlier slot, so the document is found again by its code.
        for (const auto& d : docs["data"])
            if (d.value("code", "") == "NETWORK_TERMS")
                doc = str(d, "id");
        QVERIFY(!doc.isEmpty());
        const Json opened =
            _birch.request("GET", "/api/compliance/my-assignments", nullptr, _birchDoctor);
        // Birch's assignment from the first version, still open. It is viewed before the next
        // version is published, which makes it the "opened before" case.
        const QString old = str(opened["data"][0], "id");
        _birch.request("POST", "/api/compliance/my-assignments/" + old + "/view", Json::object(),
                       _birchDoctor);
        // Takes a new version of the same document through the same steps as the first one and
        // returns its id. Publishing it supersedes the version before it.
        const auto publish = [&](const char* words) {
            const QString v =
                str(a.request("POST", "/api/compliance/documents/" + doc + "/versions",
                              Json::object(), _super),
                    "id");
            const QString base = "/api/compliance/versions/" + v;
            a.request(
                "PUT", base,
                {{"sections", Json::array({{{"heading", "Terms"}, {"paragraphs", {words}}}})}},
                _super);
            a.request("POST", base + "/submit", Json::object(), _super);
            a.request("POST", base + "/approve", Json::object(), _super2);
            a.request("POST", base + "/publish", Json::object(), _super);
            return v;
        };
        const QString v2 = publish("Be fair and kind.");
        // Signs in after the second version is out, although the role was assigned while the first
        // was current. One row carrying v2 shows that the newcomer gets the current version and
        // not the older one as well.
        const QString newcomer = _alder.signIn("DOCTOR", "newcomer@alder.example");
        QVERIFY(_alder.openOnlineSession(newcomer));
        const Json mine = a.request("GET", "/api/compliance/my-assignments", nullptr, newcomer);
        QCOMPARE(mine["data"].size(), std::size_t(1));
        QCOMPARE(str(mine["data"][0], "versionId"), v2);
        const QString current = str(mine["data"][0], "id");
        a.request("POST", "/api/compliance/my-assignments/" + current + "/view", Json::object(),
                  newcomer);
        // Retired only after the newcomer has viewed it, so the refusal below concerns the version
        // and not an unopened document.
        a.request("POST", "/api/compliance/versions/" + v2 + "/retire", Json::object(), _super);

        struct Case {
            const char* what;
            ServiceSession* at;
            QString token, id;
        };
        // Each person must ask their own clinic's service, so a case carries the session along
        // with the token and assignment id.
        const std::vector<Case> cases = {{"superseded", &_birch, _birchDoctor, old},
                                         {"retired", &_alder, newcomer, current}};
        for (const auto& c : cases) {
            try {
                c.at->request("POST", "/api/compliance/my-assignments/" + c.id + "/accept",
                              {{"confirmed", true}}, c.token);
                // Reached only when the acceptance went through.
                QFAIL(c.what);
            } catch (const ApiException& e) {
                QVERIFY2(e.status == 409, c.what);
                // The code is optional in the exception; a missing one becomes empty text and
                // fails here. Checking it as well as 409 tells this refusal from other conflicts.
                QCOMPARE(e.code.value_or(QString()), QStringLiteral("VERSION_NOT_CURRENT"));
            }
            const Json list =
                c.at->request("GET", "/api/compliance/my-assignments", nullptr, c.token);
            for (const auto& row : list["data"])
                if (str(row, "id") == c.id) {
                    QCOMPARE(row["status"], Json("ASSIGNED"));
                    // The refused acceptance leaves the status at ASSIGNED, so canAct is what
                    // tells the page that the row can no longer be acted on.
                    QCOMPARE(row["canAct"], Json(false));
                }
        }
    }

    void exceptionsStayWithTheirClinic() {
        ServiceSession& a = _alder;
        const Json patient = a.request("POST", "/api/patients",
                                       {{"firstName", "Ann"}, {"lastName", "Alder"}}, _alderAdmin);
        const Json visit = a.request("POST", "/api/visits",
                                     {{"patientId", patient["id"]},
                                      {"siteId", a.siteId.toStdString()},
                                      {"origin", "VELMORA_NETWORK"}},
                                     _alderAdmin);
        // The obligation's id is the visit's id, a dot and the obligation's name: a visit "v1"
        // would give "v1.DOCTOR_CONSULTATION".
        a.request("POST",
                  "/api/network-documentation/obligations/" + str(visit, "id") +
                      ".DOCTOR_CONSULTATION/exceptions",
                  {{"reasonType", "EMERGENCY"}, {"explanation", "Resuscitation took priority."}},
                  _alderDoctor);
        // Alder's count of one proves that the exception was stored. Without it, Birch's empty
        // list below would prove nothing.
        QCOMPARE(
            a.request("GET", "/api/network-documentation/exceptions", nullptr, _alderAdmin)["data"]
                .size(),
            std::size_t(1));
        QCOMPARE(_birch
                     .request("GET", "/api/network-documentation/exceptions", nullptr,
                              _birchAdmin)["data"]
                     .size(),
                 std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestComplianceTwoClinics)
#include "test_compliance_two_clinics.moc"
