// An agreement between two organisations on two local services sharing one central system:
// Alder sends an agreement to a clinic Birch runs (Birch's administrator is its representative);
// Birch accepts it through its own service; Alder sees it accepted with the digest of the file
// it uploaded and activates it; Birch cannot terminate it, and someone who is not a
// representative cannot answer it.
#include "partners_support.h"

#include <QCryptographicHash>
#include <QtTest>

#include <memory>

using namespace partners_test;

namespace {
const std::string kAgreements = "/api/network/provider-agreements";
}

// The slots are one story told in order: each takes the agreement over in the status the previous
// one left, through the shared agreementId. None of them can run by itself.
class TestAgreementsTwoOrgs : public QObject {
    Q_OBJECT

    QTemporaryDir shared;
    // Declared after the shared folder and so destroyed before it: the folder is still there while
    // either service exists.
    std::unique_ptr<Service> alder, birch;
    std::string alderAdmin, birchAdmin, birchDoctor, alderOrg, birchOrg, agreementId;

    // Both services get the same central folder, and that is what joins them; the clinic's name
    // and the administrator's email are what differ.
    std::unique_ptr<Service> clinicService(const QString& name, const QString& email) {
        return std::make_unique<Service>(QStringList{
            "VELMORA_CENTRAL_DIR=" + shared.path() + "/central", "VELMORA_ADMIN_EMAIL=" + email,
            "VELMORA_CLINIC_NAME=" + name, "VELMORA_SERVICE_TEST_ROUTES=1"});
    }
    // The representatives' side on Birch's own service.
    Reply answer(const std::string& move, const Json& body, const std::string& who) {
        // The from parameter names the organisation that holds the agreement. Without it Birch's
        // service looks in its own scope and finds nothing.
        return birch->post("/api/test/partners/agreements/" + agreementId + "/" + move +
                               "?from=" + alderOrg,
                           body, who);
    }
    // Reads through Alder's service, so a change made at Birch is seen here once it has travelled
    // through the central system.
    Json atAlder() { return alder->get(kAgreements + "/" + agreementId, alderAdmin).body; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(shared.isValid());
        alder = clinicService("Alder Clinic", "admin@alder.example");
        birch = clinicService("Birch Clinic", "admin@birch.example");
        const auto a = signin::startAsFirstAdmin(*alder);
        QVERIFY2(!a.token.empty(), alder->errors().constData());
        const auto b = signin::startAsFirstAdmin(*birch);
        QVERIFY2(!b.token.empty(), birch->errors().constData());
        alderAdmin = a.token;
        birchAdmin = b.token;
        birchDoctor =
            signin::signInStaff(*birch, birchAdmin, b.siteId, "doc@birch.example", "DOCTOR");
        alderOrg = signin::organizationOf(*alder);
        birchOrg = signin::organizationOf(*birch);
        // If both services had ended up in one organisation, the checks below would prove nothing
        // about crossing from one to the other.
        QVERIFY(alderOrg != birchOrg);
    }

    void alderSendsAnAgreementToBirchsClinic() {
        Reply clinic = alder->post("/api/network/providers", provider("Birch Clinic Ltd", "CLINIC"),
                                   alderAdmin);
        QCOMPARE(clinic.status, 201);
        const std::string providerId = clinic.text("id");
        // The invited address is the one Birch's administrator signs in with. That match makes the
        // account a representative of the clinic, so the two must be kept the same.
        QCOMPARE(alder
                     ->post("/api/network/providers/" + providerId + "/invite",
                            {{"firstName", "Birch"},
                             {"lastName", "Admin"},
                             {"email", "admin@birch.example"}},
                            alderAdmin)
                     .status,
                 201);
        Reply made = alder->post(
            "/api/network/providers/" + providerId + "/agreements",
            {{"agreementReference", "AG-BIRCH"}, {"agreementType", "REFERRAL_PARTNER_AGREEMENT"}},
            alderAdmin);
        QCOMPARE(made.status, 201);
        agreementId = made.text("id");
        QCOMPARE(multipart(*alder, kAgreements + "/" + agreementId + "/documents", alderAdmin,
                           {{"kind", "MAIN"}}, "agreement.pdf", kPdf)
                     .status,
                 201);
        QCOMPARE(alder->post(kAgreements + "/" + agreementId + "/send", Json::object(), alderAdmin)
                     .body["status"],
                 "SENT");
    }

    void onlyARepresentativeAnswersIt() {
        // Taken while the agreement is SENT, when a representative could accept it, so the
        // refusals are about who asks and where, not about the status.
        const Json before = atAlder();
        struct Case {
            std::string who, from;
            int status;
        };
        const std::vector<Case> refusals = {
            {birchDoctor, alderOrg, 403},     // not a representative of the clinic
            {birchAdmin, "no-such-org", 404}, // an organisation the network does not know
        };
        for (const auto& c : refusals) {
            // The address is built here and not through answer(), because the organisation in from
            // changes with the case.
            const Reply r = birch->post("/api/test/partners/agreements/" + agreementId +
                                            "/accept?from=" + c.from,
                                        {{"name", "Someone"}}, c.who);
            QCOMPARE(r.status, c.status);
            QVERIFY(!r.text("message").empty());
        }
        // Birch's own scope holds no such agreement.
        QCOMPARE(birch
                     ->post("/api/test/partners/agreements/" + agreementId + "/accept",
                            {{"name", "Someone"}}, birchAdmin)
                     .status,
                 404);
        // Nothing moved at Alder, history included, after any of the three attempts.
        QCOMPARE(atAlder(), before);
    }

    void birchAcceptsItThroughItsOwnService() {
        QCOMPARE(answer("view", {{"name", "Birch Admin"}}, birchAdmin).body["status"], "VIEWED");
        const Reply accepted =
            answer("accept", {{"name", "Birch Admin"}, {"ip", "10.9.8.7"}}, birchAdmin);
        QCOMPARE(accepted.status, 200);
        // The result is read at Alder and not taken from Birch's reply, which shows that the
        // acceptance reached the organisation that sent the agreement.
        const Json a = atAlder();
        QCOMPARE(a["status"], "ACCEPTED");
        QCOMPARE(a["acceptedByName"], "Birch Admin");
        QCOMPARE(a["acceptedIp"], "10.9.8.7");
        // Birch sends no file with its answer. The digest must be that of the bytes Alder
        // uploaded, so both sides can tell which document was agreed.
        const std::string digest =
            QCryptographicHash::hash(QByteArray::fromStdString(kPdf), QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
        QCOMPARE(a["acceptedDocumentSha256"], digest);
        // An acceptance counts once; a second one is refused with 409.
        QCOMPARE(answer("accept", {{"name", "Birch Admin"}}, birchAdmin).status, 409);
    }

    void alderActivatesAndBirchCannotTerminate() {
        QCOMPARE(
            alder->post(kAgreements + "/" + agreementId + "/activate", Json::object(), alderAdmin)
                .body["status"],
            "ACTIVE");
        const Json before = atAlder();
        // This goes to the ordinary route on Birch's service, with Alder's organisation named in
        // the query. The date and reason are well formed and the agreement is active, so what is
        // left to refuse is the right to end it.
        const Reply refused =
            birch->post(kAgreements + "/" + agreementId + "/terminate?organizationId=" + alderOrg,
                        {{"terminationDate", "2099-01-01"}, {"reason", "ended"}}, birchAdmin);
        QCOMPARE(refused.status, 403);
        QVERIFY(!refused.text("message").empty());
        // Still active at Alder, with no trace of the attempt in the record.
        QCOMPARE(atAlder(), before);
    }
};

// No window is needed, so a QCoreApplication runs both services' tests.
QTEST_GUILESS_MAIN(TestAgreementsTwoOrgs)
#include "test_agreements_two_orgs.moc"
