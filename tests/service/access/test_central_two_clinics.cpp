// Two organisations, each on its own local service, sharing one central system (one
// VELMORA_CENTRAL_DIR): each signs in and syncs its own records and booking requests; neither
// reaches the other's through forged ids or bodies; a sign-in ticket raced on both services is
// used once; a computer removed in the middle of a session stops sending.
#include "access/central_store.h"
#include "signin_harness.h"

#include <QtTest>

#include <functional>
#include <future>
#include <memory>

using namespace signin;

namespace {
const std::string kPassword = "Correct-Horse-42";

// The central system as the suite reads it back (the records' copies need no key).
std::unique_ptr<svc::LocalCentral> openCentral(const QString& folder) {
    svc::LocalCentral::Options o;
    o.folder = folder.toStdString();
    o.installationId = "the-suite";
    o.shared = true;
    return std::make_unique<svc::LocalCentral>(o);
}
} // namespace

class TestCentralTwoClinics : public QObject {
    Q_OBJECT

    QTemporaryDir shared;
    std::unique_ptr<Service> alder, birch;
    std::string alderAdmin, birchAdmin, alderOrg, birchOrg;
    std::string alderPatient, birchPatient;

    std::unique_ptr<Service> clinicService(const QString& name, const QString& email) {
        return std::make_unique<Service>(
            QStringList{"VELMORA_CENTRAL_DIR=" + shared.path() + "/central",
                        "VELMORA_ADMIN_EMAIL=" + email, "VELMORA_CLINIC_NAME=" + name});
    }

    Reply sync(Service& s, const std::string& token) {
        return s.call("POST", "/api/desktop/sync/run", std::nullopt, token);
    }

    // What Alder keeps, here and online; a refusal elsewhere must leave it as it is.
    Json alderState() {
        auto central = openCentral(shared.path() + "/central");
        auto copy = central->record(alderOrg, "patients", alderPatient);
        return {{"patient", alder->get("/api/patients/" + alderPatient, alderAdmin).body},
                {"copy", copy ? copy->body : Json()},
                {"version", copy ? copy->version : 0},
                {"bookings", alder->get("/api/desktop/sync/bookings", alderAdmin).body}};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(shared.isValid());
        alder = clinicService("Alder Clinic", "admin@alder.example");
        birch = clinicService("Birch Clinic", "admin@birch.example");
        const FirstAdmin a = startAsFirstAdmin(*alder, kPassword);
        QVERIFY2(!a.token.empty(), alder->errors().constData());
        const FirstAdmin b = startAsFirstAdmin(*birch, kPassword);
        QVERIFY2(!b.token.empty(), birch->errors().constData());
        alderAdmin = a.token;
        birchAdmin = b.token;
        alderOrg = organizationOf(*alder);
        birchOrg = organizationOf(*birch);
        QVERIFY(alderOrg != birchOrg);
        // The shared folder keeps its own key, readable by its owner only.
        QFile key(shared.path() + "/central/central.key");
        QCOMPARE(key.size(), 32);
        QCOMPARE(key.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void eachSignsInAndSyncsItsOwn() {
        alderPatient =
            alder->post("/api/patients", {{"firstName", "Ann"}, {"lastName", "Alder"}}, alderAdmin)
                .text("id");
        birchPatient =
            birch->post("/api/patients", {{"firstName", "Bo"}, {"lastName", "Birch"}}, birchAdmin)
                .text("id");
        QVERIFY(!alderPatient.empty() && !birchPatient.empty());
        // The website's booking requests of both, left in the one central system.
        alder->writeSeed({{"bookings",
                           {{{"organizationId", alderOrg},
                             {"id", "bk-alder"},
                             {"payload", {{"patient", "Ann"}}}},
                            {{"organizationId", birchOrg},
                             {"id", "bk-birch"},
                             {"payload", {{"patient", "Bo"}}}}}}});
        QCOMPARE(alder->get("/api/desktop/sync/status", alderAdmin).body["online"], true);

        Reply a = sync(*alder, alderAdmin);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body["sent"], 1);
        QCOMPARE(a.body["bookings"], 1);
        Reply b = sync(*birch, birchAdmin);
        QCOMPARE(b.status, 200);
        QCOMPARE(b.body["sent"], 1);
        QCOMPARE(b.body["bookings"], 1);

        const Json alderBookings = alder->get("/api/desktop/sync/bookings", alderAdmin).body;
        QCOMPARE(alderBookings["bookings"].size(), 1u);
        QCOMPARE(alderBookings["bookings"][0]["cloudAppointmentId"], "bk-alder");
        const Json birchBookings = birch->get("/api/desktop/sync/bookings", birchAdmin).body;
        QCOMPARE(birchBookings["bookings"].size(), 1u);
        QCOMPARE(birchBookings["bookings"][0]["cloudAppointmentId"], "bk-birch");

        auto central = openCentral(shared.path() + "/central");
        QCOMPARE(central->record(alderOrg, "patients", alderPatient)->body["firstName"], "Ann");
        QCOMPARE(central->record(birchOrg, "patients", birchPatient)->body["firstName"], "Bo");
        QVERIFY(!central->record(birchOrg, "patients", alderPatient));
        QVERIFY(!central->record(alderOrg, "patients", birchPatient));
    }

    // Both services sending at the same moment into the one central file: neither fails,
    // neither loses a record.
    void bothSyncAtOnce() {
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 15; ++i) {
                std::string last = "Round";
                last += std::to_string(round);
                QCOMPARE(alder
                             ->post("/api/patients", {{"firstName", "A"}, {"lastName", last}},
                                    alderAdmin)
                             .status,
                         201);
                QCOMPARE(birch
                             ->post("/api/patients", {{"firstName", "B"}, {"lastName", last}},
                                    birchAdmin)
                             .status,
                         201);
            }
            auto a = std::async(std::launch::async, [&] { return sync(*alder, alderAdmin); });
            auto b = std::async(std::launch::async, [&] { return sync(*birch, birchAdmin); });
            const Reply ra = a.get(), rb = b.get();
            QCOMPARE(ra.status, 200);
            QCOMPARE(rb.status, 200);
            QCOMPARE(ra.body["sent"], 15);
            QCOMPARE(rb.body["sent"], 15);
        }
        svc::Db db((shared.path() + "/central/central.db").toStdString());
        const auto count = [&](const std::string& org) {
            return db.read([&](svc::Conn& c) {
                return c
                    .one("SELECT count(*) FROM records WHERE organization_id = ? AND entity = "
                         "'patients'",
                         {org})
                    ->integer(0);
            });
        };
        QCOMPARE(count(alderOrg), 46);
        QCOMPARE(count(birchOrg), 46);
    }

    // Birch's people and computer, naming Alder's ids: every request refused, Alder unchanged.
    void forgedIdsAreRefused() {
        const Json before = alderState();
        QVERIFY(before["version"].get<long long>() >= 1);
        // Alder's administrator at Birch's computer is sent to Alder's clinic, not signed in.
        Reply asAlder = birch->post("/api/desktop/auth/online-sign-in",
                                    {{"email", "admin@alder.example"}, {"password", kPassword}});
        QCOMPARE(asAlder.text("step"), std::string("OTHER_CLINIC"));
        QVERIFY(!asAlder.body.contains("user"));
        const std::string alderTicket = asAlder.text("accessToken");

        struct Row {
            const char* name;
            Service* service;
            std::string method, path;
            Json body;
            std::string token;
            int status;
        };
        const Json none = nullptr;
        const std::vector<Row> rows = {
            {"read Alder's patient", birch.get(), "GET", "/api/patients/" + alderPatient, none,
             birchAdmin, 404},
            {"change Alder's patient",
             birch.get(),
             "PATCH",
             "/api/patients/" + alderPatient,
             {{"firstName", "Forged"}},
             birchAdmin,
             404},
            {"remove Alder's patient", birch.get(), "DELETE", "/api/patients/" + alderPatient, none,
             birchAdmin, 404},
            {"acknowledge Alder's booking", birch.get(), "POST",
             "/api/desktop/sync/bookings/bk-alder/acknowledge", none, birchAdmin, 404},
            {"settle a conflict Birch does not have",
             birch.get(),
             "POST",
             "/api/desktop/sync/conflicts/1/resolve",
             {{"choice", "ACCEPTED_ONLINE"}},
             birchAdmin,
             404},
            {"Birch's sign-in at Alder's service", alder.get(), "GET",
             "/api/patients/" + alderPatient, none, birchAdmin, 401},
            {"Birch's sign-in syncing at Alder's service", alder.get(), "POST",
             "/api/desktop/sync/run", none, birchAdmin, 401},
            {"register Birch's computer with Alder's ticket",
             birch.get(),
             "POST",
             "/api/desktop/device/register",
             {{"pendingId", alderTicket}, {"confirmClinic", true}},
             "",
             400},
            {"Alder's administrator signs in online at Birch",
             birch.get(),
             "POST",
             "/api/desktop/cloud/sign-in",
             {{"email", "admin@alder.example"}, {"password", kPassword}},
             "",
             409},
        };
        for (const Row& row : rows) {
            Reply r = row.service->call(
                row.method, row.path,
                row.body.is_null() ? std::nullopt : std::optional<Json>(row.body), row.token);
            QVERIFY2(r.status == row.status,
                     (std::string(row.name) + ": " + std::to_string(r.status)).c_str());
            QVERIFY2(!r.message().empty(), row.name);
        }
        QCOMPARE(alderState(), before);
    }

    // A body naming Alder's organisation and patient id: it stays Birch's own record.
    void forgedBodiesStayTheirOwn() {
        const Json before = alderState();
        const std::vector<Json> bodies = {
            {{"firstName", "Forged"}, {"lastName", "One"}, {"organizationId", alderOrg}},
            {{"id", alderPatient}, {"firstName", "Forged"}, {"lastName", "Two"}},
            {{"id", alderPatient},
             {"organizationId", alderOrg},
             {"firstName", "Forged"},
             {"lastName", "Three"}},
        };
        for (const Json& body : bodies) {
            Reply r = birch->post("/api/patients", body, birchAdmin);
            QVERIFY2(r.status == 201 || r.status == 400 || r.status == 409, body.dump().c_str());
        }
        QCOMPARE(sync(*birch, birchAdmin).status, 200);
        QCOMPARE(alderState(), before);
        // Alder's next sync sends nothing new and finds nothing changed online.
        Reply a = sync(*alder, alderAdmin);
        QCOMPARE(a.body["sent"], 0);
        QCOMPARE(a.body["conflicts"], 0);
    }

    // The six-digit code of an account sealed by one service is checked by the other.
    void theCodeWorksOnEitherService() {
        const std::string secret = "JBSWY3DPEHPK3PXP";
        alder->writeSeed({{"accounts",
                           {{{"email", "nurse@alder.example"},
                             {"password", "Nurse-pass-123"},
                             {"fullName", "Nia Alder"},
                             {"role", "NURSE"},
                             {"organizationId", alderOrg},
                             {"mfaSecret", secret}}}}});
        QCOMPARE(alder->get("/api/desktop/sync/status", alderAdmin).status, 200); // applies it
        const Json creds = {{"email", "nurse@alder.example"}, {"password", "Nurse-pass-123"}};
        Reply ask = birch->post("/api/desktop/auth/online-sign-in", creds);
        QCOMPARE(ask.body["mfaRequired"], true);
        Json withCode = creds;
        withCode["mfaTicket"] = ask.text("mfaTicket");
        withCode["mfaCode"] = codeNow(secret);
        Reply r = birch->post("/api/desktop/auth/online-sign-in", withCode);
        QCOMPARE(r.text("step"), std::string("OTHER_CLINIC"));
        QCOMPARE(r.body["organization"]["id"], alderOrg);
        // The code's ticket is used up.
        Reply again = birch->post("/api/desktop/auth/online-sign-in", withCode);
        QCOMPARE(again.body["mfaRequired"], true);
    }

    // One resume ticket sent to both services at once: exactly one goes on.
    void aTicketRacedOnBothServicesIsUsedOnce() {
        for (int round = 0; round < 3; ++round) {
            Reply step = birch->post("/api/desktop/auth/online-sign-in",
                                     {{"email", "admin@alder.example"}, {"password", kPassword}});
            QCOMPARE(step.text("step"), std::string("OTHER_CLINIC"));
            const Json body = {{"accessToken", step.text("accessToken")}, {"password", kPassword}};
            auto onAlder = std::async(std::launch::async, [&] {
                return alder->post("/api/desktop/auth/resume", body).status;
            });
            auto onBirch = std::async(std::launch::async, [&] {
                return birch->post("/api/desktop/auth/resume", body).status;
            });
            const int a = onAlder.get(), b = onBirch.get();
            QVERIFY2((a == 200) != (b == 200),
                     (std::to_string(a) + " and " + std::to_string(b)).c_str());
            QVERIFY(a == 401 || b == 401);
        }
    }

    // Birch's computer removed while its administrator is signed in: its next sync is refused
    // and its session ends; Alder syncs on.
    void aComputerRemovedMidSessionStopsSending() {
        birch->post("/api/patients", {{"firstName", "Late"}, {"lastName", "Birch"}}, birchAdmin);
        birch->writeSeed({{"devices", {{{"organizationId", birchOrg}, {"status", "REVOKED"}}}}});
        Reply b = sync(*birch, birchAdmin);
        QCOMPARE(b.status, 200);
        QCOMPARE(b.body["ok"], false);
        QVERIFY(b.text("message").find("removed") != std::string::npos);
        // From then on the session is refused at once.
        Reply after = birch->get("/api/desktop/sync/status", birchAdmin);
        QCOMPARE(after.status, 401);
        QCOMPARE(after.code(), std::string("ACCESS_REVOKED"));
        Reply a = sync(*alder, alderAdmin);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body["ok"], true);
    }

    // Two new installations left at the default administrator's address: the second gets an
    // address of its own, and both finish their first run.
    void twoFirstRunsWithTheDefaultAddress() {
        QTemporaryDir other;
        const QString folder = "VELMORA_CENTRAL_DIR=" + other.path() + "/central";
        Service first({folder}), second({folder});
        QVERIFY(!startAsFirstAdmin(first, kPassword).token.empty());
        QVERIFY2(!startAsFirstAdmin(second, kPassword).token.empty(), second.errors().constData());
        const std::string a = initialAdmin(first).first, b = initialAdmin(second).first;
        QCOMPARE(a, std::string("admin@clinic.local"));
        QVERIFY(b != a && b.find("@clinic.local") != std::string::npos);
        QVERIFY(organizationOf(first) != organizationOf(second));
    }

    void cleanupTestCase() {
        alder.reset();
        birch.reset();
    }
};

QTEST_GUILESS_MAIN(TestCentralTwoClinics)
#include "test_central_two_clinics.moc"
