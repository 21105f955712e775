// A hospital listing's overview over HTTP: the departments of the organisation it is linked
// to, its own units apart from its independent affiliates, and the refusals.
#include "practitioner_calls.h"

#include <QtTest>

using practitioner_calls::Outcome;

namespace {

// Keys in extra are written over the two basic ones, so a caller can replace the name or type as
// well as add fields.
Json provider(const std::string& name, const std::string& type, const Json& extra = {}) {
    Json p = {{"legalEntityName", name}, {"providerType", type}};
    // The default extra is JSON null, not an object, so a plain call leaves the two basic fields
    // as they are.
    if (extra.is_object())
        for (const auto& [k, v] : extra.items())
            p[k] = v;
    return p;
}

} // namespace

// Each slot makes its own listings and reads them back by id, so no slot needs a hospital made by
// another. They do share the session's organisation, including the department that the first slot
// adds to it.
class TestHospitals : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _doctor;

    Outcome call(const QString& method, const QString& path, const Json& body = nullptr,
                 const QString& token = {}) {
        return practitioner_calls::call(_s, method, path, body, token);
    }
    // A reply without an id gives an empty string and no failure here; the mistake then shows in
    // the first request or comparison that uses the id.
    QString make(const Json& body) {
        return QString::fromStdString(
            call("POST", "/api/network/providers", body).body.value("id", ""));
    }
    Json overview(const QString& id) {
        return _s.request("GET", "/api/network/institutions/" + id + "/overview");
    }

private Q_SLOTS:
    void initTestCase() {
        // The variable has to be in the environment before start(), since the service is started
        // there.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
    }

    void aLinkedHospitalWithItsUnits() {
        const std::string org = _s.organizationId.toStdString();
        // The department belongs to the organisation's site, not to the hospital record. It can
        // reach the overview only through the linkedOrganizationId set on the hospital below.
        call("POST", "/api/departments",
             {{"name", "Radiology"}, {"code", "RAD"}, {"siteId", _s.siteId.toStdString()}});
        const QString hospital =
            make(provider("Mulago Referral Hospital", "HOSPITAL",
                          {{"tradingName", "Mulago"}, {"linkedOrganizationId", org}}));
        const std::string h = hospital.toStdString();
        // parentProviderId ties the unit to the hospital and ownershipType decides its list:
        // HOSPITAL_OWNED goes to hospitalOwned, INDEPENDENT_AFFILIATED to independentAffiliated.
        const QString lab =
            make(provider("Mulago Lab", "LABORATORY",
                          {{"parentProviderId", h}, {"ownershipType", "HOSPITAL_OWNED"}}));
        call("POST", "/api/network/providers/" + lab + "/locations",
             {{"locationName", "Block C"},
              {"addressLine1", "Hill Road"},
              {"cityOrDistrict", "Kampala"},
              {"country", "Uganda"},
              {"isPrimary", true},
              {"isActive", true}});
        make(provider("Rapid Ambulance", "AMBULANCE_SERVICE",
                      {{"parentProviderId", h}, {"ownershipType", "INDEPENDENT_AFFILIATED"}}));
        // This clinic has no parent. If the overview took in unrelated providers, one of the two
        // size checks below would find 2 instead of 1.
        make(provider("Elsewhere Clinic", "CLINIC"));

        const Json o = overview(hospital);
        // The trading name "Mulago" is shown in preference to the legal name "Mulago Referral
        // Hospital".
        QCOMPARE(o["hospital"]["name"], "Mulago");
        QCOMPARE(o["hospital"]["networkStatus"], "DRAFT");
        QCOMPARE(o["hospital"]["linkedOrganizationId"], org);
        // The check looks for Radiology among the departments, not for an exact list, so other
        // departments of the organisation do not break it.
        QVERIFY(std::any_of(o["departments"].begin(), o["departments"].end(),
                            [](const Json& d) { return d["name"] == "Radiology"; }));
        QCOMPARE(o["hospitalOwned"].size(), 1u);
        QCOMPARE(o["hospitalOwned"][0]["name"], "Mulago Lab");
        QCOMPARE(o["hospitalOwned"][0]["providerType"], "LABORATORY");
        QCOMPARE(o["hospitalOwned"][0]["locationName"], "Block C");
        QCOMPARE(o["hospitalOwned"][0]["referralsReceived"], 0);
        QCOMPARE(o["independentAffiliated"].size(), 1u);
        QCOMPARE(o["independentAffiliated"][0]["providerType"], "AMBULANCE_SERVICE");
        // The ambulance service was given no location, so the key is left out of its entry
        // altogether.
        QVERIFY(!o["independentAffiliated"][0].contains("locationName"));
    }

    void anUnlinkedHospitalHasNoDepartments() {
        const QString hospital = make(provider("Kiruddu Hospital", "HOSPITAL"));
        const Json o = overview(hospital);
        // The link is expected as null and the three lists as empty arrays. Radiology already
        // exists in the organisation by now, so its absence shows that departments come only
        // through the link.
        QCOMPARE(o["hospital"]["linkedOrganizationId"], Json());
        QCOMPARE(o["departments"], Json::array());
        QCOMPARE(o["hospitalOwned"], Json::array());
        QCOMPARE(o["independentAffiliated"], Json::array());
    }

    void refusals() {
        const QString clinic = make(provider("Ntinda Clinic", "CLINIC"));
        const Outcome notHospital =
            call("GET", "/api/network/institutions/" + clinic + "/overview");
        // The clinic exists but is not a hospital, which gives 400; an id that matches nothing
        // gives 404.
        QCOMPARE(notHospital.status, 400);
        QVERIFY(!notHospital.message.isEmpty());
        QCOMPARE(call("GET", "/api/network/institutions/nothing/overview").status, 404);
        // The doctor asks for a real hospital, so the 403 can come only from the role and not from
        // a wrong id or type.
        const QString hospital = make(provider("Naguru Hospital", "HOSPITAL"));
        QCOMPARE(
            call("GET", "/api/network/institutions/" + hospital + "/overview", nullptr, _doctor)
                .status,
            403);
    }
};

QTEST_GUILESS_MAIN(TestHospitals)
#include "test_hospitals.moc"
