// Two clinics on one computer: after a switch, each clinic's landing figures count its own
// records only, and the first clinic's figures are untouched by the second's day.
#include "signin_harness.h"

#include <QDate>
#include <QtTest>

using namespace signin;

namespace {
// Set in the first run and needed again at the end, when the administrator unlocks the first
// clinic.
const std::string kAdminPassword = "Correct-Horse-42";

// The local date as yyyy-MM-dd, the form put into the summary's date parameter.
std::string today() {
    return QDate::currentDate().toString(Qt::ISODate).toStdString();
}

// The id must match the account's organizationId in the seed and the argument of switchClinic.
Json hillClinic() {
    return {{"id", "org-hill"},
            {"name", "Hill Clinic"},
            {"sites", {{{"id", "site-hill"}, {"name", "Hill Main"}, {"code", "HM"}}}}};
}

// A patient and a visit waiting for the doctor, at the token's site.
void visitToday(Service& s, const std::string& token, const std::string& site,
                const std::string& name) {
    // The patient comes first because the visit refers to the id in this reply. A failed check
    // leaves only this helper, not the test that called it.
    Reply p = s.post("/api/patients", {{"firstName", name}, {"lastName", "Okello"}}, token);
    QCOMPARE(p.status, 201);
    Reply v = s.post("/api/visits",
                     {{"patientId", p.body["id"]},
                      {"visitType", "OPD"},
                      {"siteId", site},
                      {"status", "WAITING_DOCTOR"}},
                     token);
    QVERIFY2(v.status == 200 || v.status == 201, v.message().c_str());
}

// Returns -1 when the request fails, so a refused or broken summary cannot pass for a clinic with
// 0 visits, which is a value the test expects.
int visitsToday(Service& s, const std::string& token) {
    Reply r = s.get("/api/dashboard/summary?date=" + today() + "&sources=visits", token);
    if (r.status != 200)
        return -1;
    return r.body["visits"]["today"].get<int>();
}
} // namespace

// One long test, because the point is the sequence: fill the first clinic, move to the second and
// fill it, then return and count again. Each count uses a token issued by the clinic in use at
// that moment.
class TestDashboardClinics : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachClinicCountsItsOwnRecords() {
        Service service;
        QVERIFY(service.start());
        Reply first = completeFirstRun(service, kAdminPassword);
        QCOMPARE(first.status, 200);
        const std::string admin = first.text("accessToken");
        const std::string firstClinic = organizationOf(service);
        // The visit needs a site id, and the first clinic's is not fixed in the test, so it is
        // read from the administrator's token.
        const std::string firstSite = claimsOf(admin).value("siteId", "");
        visitToday(service, admin, firstSite, "Amina");
        visitToday(service, admin, firstSite, "Brian");
        QCOMPARE(visitsToday(service, admin), 2);

        // With mustChangePassword false the sign-in goes straight to OTHER_CLINIC. The role is
        // ORG_ADMIN because this account goes on to create a patient and a visit itself.
        service.writeSeed({{"organizations", {hillClinic()}},
                           {"accounts",
                            {{{"email", "ann@hill.example"},
                              {"password", "Hill-pass-123"},
                              {"fullName", "Ann Hill"},
                              {"role", "ORG_ADMIN"},
                              {"organizationId", "org-hill"},
                              {"siteId", "site-hill"},
                              {"mustChangePassword", false}}}}});
        Reply r = service.post("/api/desktop/auth/online-sign-in",
                               {{"email", "ann@hill.example"}, {"password", "Hill-pass-123"}});
        QCOMPARE(r.text("step"), std::string("OTHER_CLINIC"));
        // Copied out before r is reused: the token is issued before the switch and spent after it.
        const std::string resume = r.text("accessToken");
        QVERIFY(service.switchClinic("org-hill"));
        r = service.post("/api/desktop/auth/resume",
                         {{"accessToken", resume}, {"password", "Hill-pass-123"}});
        QCOMPARE(r.text("step"), std::string("CONFIRM_DEVICE"));
        r = service.post("/api/desktop/device/register", {{"pendingId", r.text("pendingId")},
                                                          {"deviceName", "Hill desk"},
                                                          {"confirmClinic", true}});
        QCOMPARE(r.status, 200);
        const std::string hill = r.text("accessToken");

        // The other clinic starts its day with none of the first clinic's visits.
        QCOMPARE(visitsToday(service, hill), 0);
        visitToday(service, hill, "site-hill", "Carol");
        // One, not three: the two visits of the first clinic would show up here if the records
        // were shared.
        QCOMPARE(visitsToday(service, hill), 1);

        // Back in the first clinic: its own two, not the other's.
        QVERIFY(service.switchClinic(firstClinic));
        // After the switch back, the administrator unlocks again for a new token. The old one is
        // only decoded for its email.
        Reply again =
            service.post("/api/desktop/auth/unlock", {{"email", claimsOf(admin).value("email", "")},
                                                      {"password", kAdminPassword}});
        QCOMPARE(again.status, 200);
        // Still 2. Had Carol's visit been counted here as well, the figure would be 3.
        QCOMPARE(visitsToday(service, again.text("accessToken")), 2);
    }
};

QTEST_MAIN(TestDashboardClinics)
#include "test_dashboard_clinics.moc"
