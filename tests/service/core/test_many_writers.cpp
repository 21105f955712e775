// Two local services on one clinic: on the PostgreSQL run both open the same server schema and
// each rule is raced by them 100 times (a request to each at once): the rule holds, the loser
// gets the module's refusal, and a job's pass runs on one of them. On SQLite the clinic has one
// computer: the same races go to one service.
#include "api/desktop_api.h"
#include "service_harness.h"
#include "service_session.h"

#include "core/core.h"
#include "core/module.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <httplib.h>

#include <functional>
#include <latch>
#include <map>
#include <set>
#include <thread>

namespace {
// The key that joined() gives to the second service when it constructs it. joined() also copies a
// clinic file over from the first service, so the two services have to agree on this key.
const char* kWrapKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One service as a signed-in person: requests safe to send from any thread.
struct Desk {
    // The local port of the service this desk talks to. Both desks of a pair hold the same port
    // when there is no second service.
    int port = 0;
    // Both values go out as headers with every request: desktopToken belongs to the service,
    // bearer to the signed-in person. A desk aimed at the second service needs that service's own
    // pair, which desks() puts together.
    std::string desktopToken, bearer;
    // Sends one request and waits for its reply. The method is const and keeps everything it
    // changes in local variables, so two threads may use the same Desk at once; race() does that
    // when both desks are copies of one.
    harness::HttpReply send(const std::string& method, const std::string& path,
                            const Json& body = nullptr) const {
        // A new client for each call means no connection is shared between threads.
        httplib::Client c("127.0.0.1", port);
        // A racing request may have to wait for the other one inside the service, so a reply gets
        // up to 60 seconds.
        c.set_read_timeout(60, 0);
        httplib::Headers h = {{"x-desktop-token", desktopToken},
                              {"authorization", "Bearer " + bearer}};
        // The default null body is sent as an empty text instead of the JSON word null.
        const std::string text = body.is_null() ? "" : body.dump();
        // POST, PATCH and PUT are matched by name and any other method goes out as GET. A GET
        // ignores the body that was passed in.
        auto r = method == "POST"    ? c.Post(path, h, text, "application/json")
                 : method == "PATCH" ? c.Patch(path, h, text, "application/json")
                 : method == "PUT"   ? c.Put(path, h, text, "application/json")
                                     : c.Get(path, h);
        harness::HttpReply out;
        // Without an HTTP reply (refused connection, timeout) the result converts to false and out
        // keeps its default values. Callers then fail on their status comparison and not on an
        // exception inside a thread.
        if (r) {
            out.status = r->status;
            out.body = r->body;
        }
        return out;
    }
};

// A text and a number, joined (GCC 12 misreads the literal + to_string form).
std::string named(std::string text, int i) {
    // The text was taken by value, so appending changes only this function's copy: named("Bed C",
    // 7) gives "Bed C7".
    text += std::to_string(i);
    return text;
}

// The claims of a bearer token (its middle part).
Json claimsOf(const QString& token) {
    // The token is three parts joined by dots, and value(1) gives an empty array when there is no
    // second part. The signature is not checked here, because the claims are only read to be
    // minted again by the second service.
    const QByteArray part = token.toUtf8().split('.').value(1);
    // With exceptions switched off, text that is not JSON gives a discarded value instead of a
    // throw.
    return Json::parse(QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding).toStdString(),
                       nullptr, false);
}
} // namespace

// Most tests follow one pattern: set-up records are made through a, desks() gives the two senders,
// race() sends the pair and oneWins() judges the replies. The clinic lives for the whole suite and
// records stay in it from one test to the next, so names and numbers carry a prefix and the round
// number to keep one test's records from meeting another's rule.
class TestManyWriters : public QObject {
    Q_OBJECT

    QTemporaryDir mailDir; // the mail server's certificate and what it received
    // The first computer. It signs people in and makes the set-up records, whichever desk is
    // racing.
    ServiceSession a;
    // Null on the SQLite run. desks() handles that case itself; a test that makes sense only with
    // two computers has to check b and skip.
    std::unique_ptr<harness::Service> b; // the second computer (PostgreSQL run only)
    // Made once in initTestCase(). bed() puts its beds here, and the admission tests name it as
    // their ward.
    Json ward;

    // Another computer that opens the first one's clinic: the same schema, the same key.
    std::unique_ptr<harness::Service> joined() {
        // Every failure below returns null, and the service destroyed with it is the caller's only
        // loss; callers check the pointer before using it.
        auto s = std::make_unique<harness::Service>(QString(), kWrapKey);
        if (!s->start().value("ok", false))
            return nullptr;
        // Both services keep a clinic's files under clinics/ and the organization id in their own
        // data folder, so the same relative place is used on each side.
        const QString mine = a.serviceDataDir() + "/clinics/" + a.organizationId;
        const QString theirs = s->dataDir + "/clinics/" + a.organizationId;
        // QFile::copy neither creates folders nor overwrites an existing file. The folder is
        // therefore made first and an earlier clinic.pg-test removed, or the copy would fail.
        QDir().mkpath(theirs);
        QFile::remove(theirs + "/clinic.pg-test");
        if (!QFile::copy(mine + "/clinic.pg-test", theirs + "/clinic.pg-test"))
            return nullptr;
        // The file has to be in place before this command, which makes the new service open the
        // clinic named by the id.
        const Json r =
            s->command("switchClinic", {{"organizationId", a.organizationId.toStdString()}});
        if (!r.value("ok", false)) {
            qWarning("switchClinic: %s", r.dump().c_str());
            return nullptr;
        }
        // The switch may hand back another token, which later requests must carry. If the reply
        // has none, the current one stays.
        s->token = r["result"].value("token", s->token);
        return s;
    }

    // The same person on either service.
    std::pair<Desk, Desk> desks(const QString& role) {
        // The person signs in on the first service only. The second desk is built from the claims
        // of that token, so both desks act as the same user, which the open shift test depends on.
        const QString token = a.signIn(role);
        Desk one{a.port, a.desktopToken.toStdString(), token.toStdString()};
        // With one computer both desks are the same, and the race is between two requests to a
        // single service.
        if (!b)
            return {one, one};
        Json claims = claimsOf(token);
        // The first token's expiry and issue times are dropped, so the second service is asked for
        // a token with the person's identity but not with the old times.
        claims.erase("exp");
        claims.erase("iat");
        Desk two{b->port, b->token, b->mintToken(claims)};
        return {one, two};
    }

    // Sends both requests at once; gives the two replies.
    static std::pair<harness::HttpReply, harness::HttpReply>
    race(const Desk& d1, const std::string& p1, const Json& b1, const Desk& d2,
         const std::string& p2, const Json& b2, const std::string& method = "POST") {
        // Each thread counts the latch down and then waits for the other, so neither request
        // leaves before both threads are running. Without it the first could finish before the
        // second thread had started, and nothing would be raced.
        std::latch go(2);
        harness::HttpReply r1, r2;
        // Each thread writes only its own reply, so no lock is needed. The checks are left to the
        // caller, on the test's own thread.
        std::thread t1([&] {
            go.arrive_and_wait();
            r1 = d1.send(method, p1, b1);
        });
        std::thread t2([&] {
            go.arrive_and_wait();
            r2 = d2.send(method, p2, b2);
        });
        // Both threads must be joined before the replies are read, and before the locals they hold
        // by reference go out of scope.
        t1.join();
        t2.join();
        return {r1, r2};
    }

    // The name carries tag and number, the phone only the number: patient(5, "Inv") is Inv5 Racer
    // with phone 0700100005. Patients with different tags and the same i therefore share a phone
    // number.
    Json patient(int i, const char* tag) {
        return a.request("POST", "/api/patients",
                         {{"firstName", named(tag, i)},
                          {"lastName", "Racer"},
                          {"gender", "FEMALE"},
                          {"dob", "1990-01-01"},
                          {"phone", named("0700", 100000 + i)}});
    }
    // Takes the whole patient record, as returned by patient(), and uses its id. The visit is
    // placed at the first session's site.
    Json visit(const Json& p) {
        return a.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", a.siteId.toStdString()}});
    }
    // The number must be new in the shared ward, because a second bed with the same number is
    // refused there (the BED_EXISTS rule in codesGivenOnce()). Callers use a letter of their own
    // with the round number, such as A0 to A99.
    Json bed(const std::string& number) {
        return a.request("POST", "/api/beds", {{"wardId", ward["id"]}, {"bedNumber", number}});
    }

    // One of the two won and the other was refused with the module's sentence.
    static void oneWins(const std::pair<harness::HttpReply, harness::HttpReply>& r, int created,
                        const std::string& code, const std::string& message) {
        // The checks return from this function alone when they fail. A calling loop goes on to its
        // next round unless it asks whether the test has failed.
        const auto& [x, y] = r;
        // Comparing the two booleans with != is an exclusive or: 201 and 409 pass, while 201 with
        // 201 (rule broken) and 409 with 409 (nobody served) both fail. The message shows both
        // replies, since either may explain it.
        QVERIFY2((x.status == created) != (y.status == created),
                 (std::to_string(x.status) + " " + x.body + " / " + std::to_string(y.status) + " " +
                  y.body)
                     .c_str());
        const auto& loser = x.status == created ? y : x;
        // The loser must be refused with a conflict, code and sentence included. A server error or
        // a timeout also leaves one winner, but it fails here.
        QCOMPARE(loser.status, 409);
        QCOMPARE(loser.json().value("code", ""), code);
        QCOMPARE(loser.json().value("message", ""), message);
    }

private Q_SLOTS:
    void initTestCase() {
        // All the environment variables in this method are set before the service that needs them
        // is started, so a and b begin with the same values.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        // Both computers send the clinic's mail to a local server that the suite trusts.
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                       mailDir.filePath("key.pem"), "-out", mailDir.filePath("cert.pem"), "-days",
                       "2", "-subj", "/CN=localhost", "-addext",
                       "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
        // The test's certificate is its own authority, so the same file serves as the list to
        // trust and as the mail server's certificate.
        qputenv("VELMORA_TEST_SMTP_CA_FILE", mailDir.filePath("cert.pem").toUtf8());
        qputenv("VELMORA_MAIL_PERIOD_MS", "200");
        qputenv("VELMORA_MAIL_RETRY_UNIT_MS", "100");
        QVERIFY2(a.start(), qPrintable(a.error()));
        // The second service joins the first one's clinic, so it can only be made once a has
        // started and has an organization id.
        if (harness::onServer()) {
            b = joined();
            QVERIFY(b);
        }
        // Made after both services are up, and before any test, since bed() reads its id.
        ward = a.request(
            "POST", "/api/wards",
            {{"name", "Race ward"}, {"dailyRate", 30000}, {"siteId", a.siteId.toStdString()}});
    }

    void cleanupTestCase() {
        // b is also null when joined() failed in initTestCase().
        if (b)
            b->shutdown();
    }

    // A patient registered on one computer is found on the other at once.
    void bothSeeOneClinic() {
        if (!b)
            QSKIP("One computer on SQLite.");
        const auto [one, two] = desks("RECEPTION");
        // Registered through the first service and read straight away through the second, with no
        // waiting or retry in between.
        const Json p = patient(0, "Shared");
        const auto r = two.send("GET", "/api/patients/" + p["id"].get<std::string>());
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("firstName", ""), std::string("Shared0"));
    }

    // Both requests name the same visit. Each round makes a new patient and visit, because the
    // invoice won in one round stays open and would refuse both requests in the next.
    void oneOpenInvoicePerVisit() {
        const auto [one, two] = desks("CASHIER");
        for (int i = 0; i < 100; ++i) {
            const Json v = visit(patient(i, "Inv"));
            const Json body = {{"visitId", v["id"]}};
            oneWins(race(one, "/api/invoices", body, two, "/api/invoices", body), 201,
                    "INVOICE_EXISTS", "This visit already has an open invoice.");
        }
    }

    void oneAdmissionPerPatientAndBedOnce() {
        const auto [one, two] = desks("NURSE");
        for (int i = 0; i < 100; ++i) {
            // The same patient into two beds.
            const Json p = patient(i, "Adm");
            // Two free beds, so that a taken bed cannot be the reason for the refusal; only the
            // shared patient can.
            const Json b1 = bed(named("A", i)), b2 = bed(named("B", i));
            oneWins(race(one, "/api/admissions",
                         {{"patientId", p["id"]}, {"wardId", ward["id"]}, {"bedId", b1["id"]}}, two,
                         "/api/admissions",
                         {{"patientId", p["id"]}, {"wardId", ward["id"]}, {"bedId", b2["id"]}}),
                    201, "ALREADY_ADMITTED", "This patient is already admitted.");
            // Two patients into one bed.
            const Json q1 = patient(i, "BedA"), q2 = patient(i, "BedB");
            // The opposite case: the patients differ and neither is admitted yet, so the bed is
            // the only thing they compete for.
            const Json c = bed(named("C", i));
            oneWins(race(one, "/api/admissions",
                         {{"patientId", q1["id"]}, {"wardId", ward["id"]}, {"bedId", c["id"]}}, two,
                         "/api/admissions",
                         {{"patientId", q2["id"]}, {"wardId", ward["id"]}, {"bedId", c["id"]}}),
                    201, "BED_TAKEN", named("Bed C", i) + " is not available.");
        }
    }

    // Patient codes, visit codes and invoice numbers drawn by both computers at once: each
    // is given once.
    void numbersGivenOnce() {
        // Patients and visits are registered as reception, invoices are made as cashier, so two
        // pairs of desks are needed.
        const auto [one, two] = desks("RECEPTION");
        const auto [till1, till2] = desks("CASHIER");
        // Numbers are collected per field name. A set drops repeats, so a number given twice shows
        // up at the end as a missing entry.
        std::map<std::string, std::set<std::string>> numbers;
        // Kept as text because the lambda below returns a value, and the QVERIFY macros leave a
        // function with a plain return. The loops check it after each round.
        std::string refused; // a reply other than 201, if any
        auto both = [&](const std::pair<harness::HttpReply, harness::HttpReply>& r,
                        const char* field) -> std::pair<Json, Json> {
            if (r.first.status != 201 || r.second.status != 201)
                refused = r.first.body + " / " + r.second.body;
            // A reply without the field adds an empty text, which the last check of this test
            // refuses.
            numbers[field].insert(r.first.json().value(field, ""));
            numbers[field].insert(r.second.json().value(field, ""));
            return {r.first.json(), r.second.json()};
        };
        auto person = [](const char* tag, int i) {
            return Json{{"firstName", named(tag, i)}, {"lastName", "Racer"}};
        };
        for (int i = 0; i < 100; ++i) {
            // Both patients are needed for the visits, and both visits for the invoices, so each
            // round draws three kinds of number one after the other.
            const auto [p, q] = both(race(one, "/api/patients", person("Num", i), two,
                                          "/api/patients", person("Mun", i)),
                                     "patientCode");
            const auto [v, w] =
                both(race(one, "/api/visits", {{"patientId", p["id"]}, {"visitType", "OPD"}}, two,
                          "/api/visits", {{"patientId", q["id"]}, {"visitType", "OPD"}}),
                     "visitCode");
            both(race(till1, "/api/invoices", {{"visitId", v["id"]}}, till2, "/api/invoices",
                      {{"visitId", w["id"]}}),
                 "invoiceNumber");
            QVERIFY2(refused.empty(), refused.c_str());
        }
        // The group account, visiting doctor and mortuary numbers come from the same counters.
        const auto [admin1, admin2] = desks("ORG_ADMIN");
        for (int i = 0; i < 100; ++i) {
            // Both computers send the same account. Only the numbers must differ, and both
            // requests are expected to succeed.
            const Json account = {{"name", named("Race account ", i)}, {"ownerName", "Owner"}};
            both(race(till1, "/api/group-accounts", account, till2, "/api/group-accounts", account),
                 "accountNo");
            const Json doctor = {{"firstName", named("Visit", i)}, {"lastName", "Racer"}};
            both(race(admin1, "/api/visiting-doctors", doctor, admin2, "/api/visiting-doctors",
                      doctor),
                 "visitingDoctorCode");
            const Json deceased = {{"patientName", named("Late ", i)}};
            both(race(admin1, "/api/mortuary/admissions", deceased, admin2,
                      "/api/mortuary/admissions", deceased),
                 "referenceNo");
            QVERIFY2(refused.empty(), refused.c_str());
        }
        // Two requests in each of 100 rounds make 200 numbers per field. One number given twice
        // would leave 199 in the set.
        for (const auto& [field, given] : numbers)
            QVERIFY2(given.size() == 200 && !given.count(""), field.c_str());
    }

    // Two computers paying into one invoice at once: every payment stays, none is lost under
    // the other's change of the same record.
    void noChangeOfOneRecordLost() {
        const auto [one, two] = desks("CASHIER");
        const Json inv =
            a.request("POST", "/api/invoices", {{"visitId", visit(patient(0, "Pay"))["id"]}});
        const std::string path = "/api/invoices/" + inv["id"].get<std::string>();
        // One item of 100000 keeps the invoice far from paid: the 200 payments of 10 come to 2000,
        // so none is turned away for lack of a balance.
        a.request("POST", QString::fromStdString(path + "/items"),
                  {{"description", "Ward stay"}, {"unitPrice", 100000}, {"quantity", 1}});
        const Json pay = {{"amount", 10}, {"method", "CASH"}};
        for (int i = 0; i < 100; ++i) {
            // No loser is expected here, since both payments are valid. The danger is that one
            // save overwrites the other.
            const auto [x, y] = race(one, path + "/payments", pay, two, path + "/payments", pay);
            QVERIFY2(x.status < 300 && y.status < 300, (x.body + " / " + y.body).c_str());
        }
        const Json after = a.request("GET", QString::fromStdString(path));
        // The list and the total are checked separately, because a lost update could keep a
        // payment's entry and still miss its amount in the sum: 200 payments of 10 must give 2000.
        QCOMPARE(after["payments"].size(), std::size_t(200));
        QCOMPARE(after.value("totalPaid", 0.0), 2000.0);
    }

    // A scheduled dose is marked once, whichever ward computer marks it.
    void aDoseMarkedOnce() {
        const auto [one, two] = desks("NURSE");
        // One admission serves all the rounds; what is raced is a new dose in each.
        const auto adm = one.send("POST", "/api/admissions",
                                  {{"patientId", patient(0, "Dose")["id"]},
                                   {"wardId", ward["id"]},
                                   {"bedId", bed("D0")["id"]}});
        QCOMPARE(adm.status, 201);
        for (int i = 0; i < 100; ++i) {
            const auto dose = one.send("POST", "/api/medication-administrations",
                                       {{"admissionId", adm.json()["id"]},
                                        {"medicationName", named("Drug ", i)},
                                        {"dosage", "1 tab"}});
            QCOMPARE(dose.status, 201);
            const std::string path =
                "/api/medication-administrations/" + dose.json()["id"].get<std::string>();
            const Json given = {{"status", "GIVEN"}};
            // The winner of a PATCH answers 200 and not 201, as it changes a dose that already
            // exists.
            oneWins(race(one, path, given, two, path, given, "PATCH"), 200, "INVALID_STATUS",
                    "This dose has already been marked GIVEN.");
        }
    }

    // A child's vaccine dose is recorded once.
    void aVaccineDoseGivenOnce() {
        // Switched on before the first round, as the vaccination requests below use this
        // specialty.
        a.request("POST", "/api/specialty/enable",
                  {{"specialty", "VACCINATION"},
                   {"enabled", true},
                   {"reviewerName", "Dr. Okello"},
                   {"reason", "Race"}});
        const auto [one, two] = desks("NURSE");
        for (int i = 0; i < 100; ++i) {
            // A new child each round, because the dose given in the last round stays recorded. The
            // birth date lies before the date of the dose.
            const Json child = a.request(
                "POST", "/api/patients",
                {{"firstName", named("Vac", i)}, {"lastName", "Racer"}, {"dob", "2020-01-01"}});
            const Json dose = {{"patientId", child["id"]},
                               {"vaccineCode", "BCG"},
                               {"dose", 1},
                               {"batchNumber", "B-77"},
                               {"administeredOn", "2024-06-01"}};
            oneWins(race(one, "/api/specialty/vaccinations", dose, two,
                         "/api/specialty/vaccinations", dose),
                    201, "ALREADY_GIVEN", "This dose was given already.");
        }
    }

    // An invoice's scheme portion goes into one claim.
    void aClaimPortionBatchedOnce() {
        const auto [one, two] = desks("CASHIER");
        const Json scheme = a.request("POST", "/api/schemes", {{"name", "Race scheme"}});
        for (int i = 0; i < 100; ++i) {
            const Json inv =
                a.request("POST", "/api/invoices", {{"visitId", visit(patient(i, "Clm"))["id"]}});
            const QString path = "/api/invoices/" + QString::fromStdString(inv["id"]);
            a.request("POST", path + "/items", {{"description", "Ward"}, {"unitPrice", 5000}});
            // The scheme's portion equals the invoice's one item, 5000. The nested braces make a
            // list holding one payer object.
            a.request("PUT", path + "/payers",
                      {{"payers",
                        {{{"payerType", "SCHEME"},
                          {"schemeId", scheme["id"]},
                          {"portionAmount", 5000}}}}});
            // Json::array says outright that the single id is a list, instead of leaving the
            // braces to be interpreted.
            const Json claim = {{"schemeId", scheme["id"]},
                                {"invoiceIds", Json::array({inv["id"]})}};
            oneWins(race(one, "/api/claims/batch", claim, two, "/api/claims/batch", claim), 201,
                    "ALREADY_CLAIMED", "An invoice's scheme portion is already claimed.");
        }
    }

    // A bed is held once, and a referral holds one bed.
    void aBedHeldOnce() {
        const auto [one, two] = desks("NURSE");
        const std::string site = a.siteId.toStdString();
        // Made through a test route and already ACCEPTED, so each one can go straight to holding a
        // bed.
        auto referral = [&](const char* tag, int i) {
            return a.request("POST", "/api/test/inpatient/referrals",
                             {{"reference", named(tag, i)},
                              {"status", "ACCEPTED"},
                              {"urgency", "URGENT"},
                              {"patientName", named("Transferred ", i)},
                              {"accessValid", true},
                              {"siteId", site}});
        };
        auto holdOf = [&](const Json& r, const Json& bedRecord) {
            return Json{{"referralId", r["id"]}, {"bedId", bedRecord["id"]}, {"siteId", site}};
        };
        const std::string path = "/api/inpatients/reservations";
        for (int i = 0; i < 100; ++i) {
            // Two referrals want one bed, so the bed's rule decides.
            const Json h = bed(named("H", i));
            oneWins(race(one, path, holdOf(referral("RA-", i), h), two, path,
                         holdOf(referral("RB-", i), h)),
                    201, "BED_TAKEN", named("Bed H", i) + " is not available.");
            // One referral wants two free beds, so the referral's rule decides and the refusal has
            // another code.
            const Json r = referral("RC-", i);
            oneWins(race(one, path, holdOf(r, bed(named("G", i))), two, path,
                         holdOf(r, bed(named("K", i)))),
                    201, "ALREADY_HELD", "A bed is already held for this referral.");
        }
    }

    // A laboratory order placed in a consulting room on one computer is in the laboratory's
    // queue on the other.
    void aLabOrderShowsInTheOtherQueue() {
        // The order goes through the first desk and the queue is read through the second; the
        // other half of each pair is not needed. With one computer both use the same service.
        const auto [doctor, unused] = desks("DOCTOR");
        const auto [unusedLab, lab] = desks("LAB_TECHNICIAN");
        const Json v = visit(patient(0, "Lab"));
        const auto made =
            doctor.send("POST", "/api/visits/" + v["id"].get<std::string>() + "/lab-orders",
                        {{"testsJson", Json::array({{{"name", "Hb"}}})}});
        QCOMPARE(made.status, 201);
        const auto queue = lab.send("GET", "/api/lab-orders?site_id=" + a.siteId.toStdString());
        QCOMPARE(queue.status, 200);
        // Counts the rows of this visit that are still ORDERED. Exactly one is required, so an
        // order listed twice fails as well as a missing one.
        int found = 0;
        const Json rows = queue.json()["data"];
        for (const auto& o : rows)
            found += o["visitId"] == v["id"] && o["status"] == "ORDERED";
        QVERIFY2(found == 1, queue.body.c_str());
    }

    // A cashier has one open shift, whichever computer opens it.
    void oneOpenShiftPerCashier() {
        const auto [one, two] = desks("CASHIER");
        const Json open = {{"openingFloatAmount", 1000}};
        for (int i = 0; i < 100; ++i) {
            const auto r =
                race(one, "/api/finance/shifts/open", open, two, "/api/finance/shifts/open", open);
            oneWins(r, 201, "SHIFT_OPEN", "You already have an open shift; close it first.");
            // Either computer may have won, so the shift's id is taken from the reply that was
            // created.
            const auto& won = r.first.status == 201 ? r.first : r.second;
            // The shift must be closed before the next round, or both openings would be refused.
            // The first desk can close it even if the second opened it, as both are the same
            // cashier.
            QCOMPARE(one.send("POST", "/api/finance/shifts/" + won.json()["id"].get<std::string>() +
                                          "/close")
                         .status,
                     200);
        }
    }

    // A provider's time is booked once, and a patient is not booked twice at one time.
    void appointmentTimesBookedOnce() {
        const auto [one, two] = desks("RECEPTION");
        const Json dep =
            a.request("POST", "/api/departments", {{"name", "Race clinic"}, {"code", "RACE-OPD"}});
        auto provider = [&](const char* name) {
            return a.request("POST", "/api/admin/providers",
                             {{"displayName", name},
                              {"providerType", "DOCTOR"},
                              {"departmentId", dep["id"]},
                              {"siteId", a.siteId.toStdString()}});
        };
        // Two providers are needed for the second race, where the patient is the one who would be
        // booked twice.
        const Json kato = provider("Dr. Race"), apio = provider("Dr. Other");
        // Fixed in UTC, so the times do not depend on the computer's time zone. Round i is i hours
        // later: round 2 is at 08:00 on 6 January 2031.
        const QDateTime first(QDate(2031, 1, 6), QTime(6, 0), QTimeZone::utc());
        auto booking = [&](const Json& p, const Json& doctor, int i) {
            return Json{{"patientId", p["id"]},
                        {"providerId", doctor["id"]},
                        {"scheduledFor",
                         first.addSecs(3600LL * i).toString(Qt::ISODateWithMs).toStdString()}};
        };
        for (int i = 0; i < 100; ++i) {
            oneWins(race(one, "/api/appointments", booking(patient(i, "ApA"), kato, i), two,
                         "/api/appointments", booking(patient(i, "ApB"), kato, i)),
                    201, "SLOT_TAKEN",
                    "This time is already booked with Dr. Race. Choose another "
                    "time.");
            // The hours start at 200 here, past the 0 to 99 used by the first race. Dr. Race is
            // therefore free at these times and only the patient's own rule can refuse.
            const Json p = patient(i, "ApC");
            oneWins(race(one, "/api/appointments", booking(p, kato, 200 + i), two,
                         "/api/appointments", booking(p, apio, 200 + i)),
                    201, "PATIENT_BUSY", "This patient already has an appointment at this time.");
        }
    }

    // A theatre room's times never overlap.
    void theatreBookedOnce() {
        const auto [one, two] = desks("ORG_ADMIN");
        const std::string site = a.siteId.toStdString();
        const Json room = a.request("POST", "/api/theatre/theatres",
                                    {{"name", "Race theatre"}, {"siteId", site}});
        const Json proc =
            a.request("POST", "/api/theatre/procedures",
                      {{"name", "Race repair"}, {"standardDurationMinutes", 60}, {"siteId", site}});
        // Rounds are two hours apart and the procedure's standard length is 60 minutes: round 0
        // starts at 06:00, round 1 at 08:00. A booking from an earlier round thus stays clear of
        // the next one, and only the two racing requests overlap.
        const QDateTime first(QDate(2031, 4, 1), QTime(6, 0), QTimeZone::utc());
        auto booking = [&](const Json& p, int i) {
            return Json{{"patientId", p["id"]},
                        {"procedureId", proc["id"]},
                        {"theatreId", room["id"]},
                        {"scheduledFor",
                         first.addSecs(7200LL * i).toString(Qt::ISODateWithMs).toStdString()},
                        {"siteId", site}};
        };
        for (int i = 0; i < 100; ++i)
            oneWins(race(one, "/api/theatre/bookings", booking(patient(i, "OpA"), i), two,
                         "/api/theatre/bookings", booking(patient(i, "OpB"), i)),
                    201, "ROOM_BOOKED", "Race theatre is already booked for an overlapping time.");
    }

    // A code or a name is given to one record: site and department codes, SKUs, custom role
    // names, a ward's bed numbers and ART numbers.
    void codesGivenOnce() {
        const auto [admin1, admin2] = desks("ORG_ADMIN");
        const auto [pharm1, pharm2] = desks("PHARMACIST");
        const std::string site = a.siteId.toStdString();
        // One row of the table: who sends, where, the two bodies for a round, and the refusal
        // expected. The desks are held as pointers to this method's locals, so a Rule must not
        // outlive it.
        struct Rule {
            const char* what;
            const Desk *d1, *d2;
            std::string path;
            std::function<std::pair<Json, Json>(int)> bodies;
            std::string code;
            std::function<std::string(int)> message;
        };
        // For rules where both computers send the same record: turns a function that makes one
        // body into one that makes the pair.
        auto same = [](std::function<Json(int)> f) {
            return [f](int i) { return std::pair<Json, Json>{f(i), f(i)}; };
        };
        const Rule rules[] = {
            {"site code", &admin1, &admin2, "/api/sites", same([](int i) {
                 return Json{{"name", named("Race site ", i)}, {"code", named("RS", i)}};
             }),
             "CODE_TAKEN",
             [](int i) { return "Another site already has the code " + named("RS", i) + "."; }},
            {"department code", &admin1, &admin2, "/api/departments", same([site](int i) {
                 return Json{
                     {"name", named("Race ward ", i)}, {"code", named("RD", i)}, {"siteId", site}};
             }),
             "CODE_TAKEN",
             [](int i) {
                 return "Another department of this site has the code " + named("RD", i) + ".";
             }},
            {"SKU", &pharm1, &pharm2, "/api/items", same([](int i) {
                 return Json{{"name", named("Race item ", i)}, {"sku", named("SKU-R", i)}};
             }),
             "DUPLICATE_SKU",
             [](int i) { return "Another item already uses the SKU " + named("SKU-R", i) + "."; }},
            {"custom role name", &admin1, &admin2, "/api/admin/custom-roles", same([](int i) {
                 return Json{{"displayName", named("Race role ", i)}};
             }),
             "ROLE_NAME_TAKEN",
             [](int) { return std::string("A custom role with this name already exists."); }},
            {"bed number", &admin1, &admin2, "/api/beds", same([this](int i) {
                 return Json{{"wardId", ward["id"]}, {"bedNumber", named("N", i)}};
             }),
             "BED_EXISTS",
             [](int i) { return "Bed " + named("N", i) + " already exists in this ward."; }},
            {"ART number", &admin1, &admin2, "/api/hiv/enrollments",
             [&](int i) {
                 // Two different patients get the same ART number. With one patient sent twice, a
                 // refusal could come from the patient and would prove nothing about the number.
                 auto enrol = [&](const char* tag) {
                     return Json{{"patientId", patient(i, tag)["id"]},
                                 {"siteId", site},
                                 {"artNumber", named("ART-R", i)},
                                 {"enrollmentDate", "2025-01-02"},
                                 {"whoStage", 2},
                                 {"entryPoint", "INDEX_TESTING"}};
                 };
                 return std::pair<Json, Json>{enrol("ArtA"), enrol("ArtB")};
             },
             "DUPLICATE_ART_NUMBER",
             [](int) { return std::string("Another patient already has this ART number."); }},
        };
        for (const Rule& rule : rules)
            for (int i = 0; i < 100; ++i) {
                // The bodies are made before the race. For the ART rule this registers two
                // patients, which must not happen between the two racing requests.
                const auto [b1, b2] = rule.bodies(i);
                const auto r = race(*rule.d1, rule.path, b1, *rule.d2, rule.path, b2);
                oneWins(r, 201, rule.code, rule.message(i));
                // A failed check inside oneWins() returns only from there, so the failure is asked
                // for here. The rule and the round are then named, and the remaining rounds are
                // dropped.
                if (QTest::currentTestFailed()) {
                    qWarning("%s, round %d", rule.what, i);
                    return;
                }
            }
    }

    // The outbox of the clinic is sent by both computers' senders at once: each mail goes out
    // once.
    void eachMailSentOnce() {
        const QString out = mailDir.filePath("received");
        QVERIFY(QDir().mkpath(out));
        // Listening on port 0 lets the system choose a free port. The probe closes when the lambda
        // returns, which leaves the number for the mail server to listen on.
        const int port = [] {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            return int(probe.serverPort());
        }();
        QProcess smtp;
        smtp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        smtp.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(VELMORA_SOURCE_DIR "/tests/app/configuration/smtp_server.py"),
                    QString::number(port), QStringLiteral("starttls"), mailDir.filePath("cert.pem"),
                    mailDir.filePath("key.pem"), QStringLiteral("clinic"),
                    QStringLiteral("mail-pass"), out});
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        // Output is added up over the reads, so a READY that arrives in two pieces is still found.
        // After 15 seconds the loop gives up and the check below shows what was said.
        while (!said.contains("READY") && waited.elapsed() < 15000) {
            smtp.waitForReadyRead(100);
            said += smtp.readAllStandardOutput();
        }
        QVERIFY2(said.contains("READY"), said.constData());
        // Mail waits in the outbox, then both computers get their settings at once.
        const int mails = 60;
        for (int i = 0; i < mails; ++i) {
            const Json p = a.request("POST", "/api/patients",
                                     {{"firstName", named("Mail", i)},
                                      {"lastName", "Racer"},
                                      {"email", named("racer", i) + "@example.org"}});
            a.request(
                "POST", "/api/admin/email-patient",
                {{"patientId", p["id"]}, {"subject", named("Race mail ", i)}, {"body", "Hi"}});
        }
        const auto [one, two] = desks("ORG_ADMIN");
        const Json settings = {{"host", "127.0.0.1"},
                               {"port", port},
                               {"username", "clinic"},
                               {"password", "mail-pass"},
                               {"fromEmail", "desk@clinic.test"},
                               {"fromName", "Desk"}};
        // Both computers save the same settings at the same moment, and both must succeed; this
        // race has no loser.
        const auto saved =
            race(one, "/api/desktop/smtp", settings, two, "/api/desktop/smtp", settings, "PUT");
        QCOMPARE(saved.first.status, 200);
        QCOMPARE(saved.second.status, 200);
        // Reads the folder again on each call, which the waiting macro below needs to see new
        // files.
        auto received = [&] { return QDir(out).entryList({QStringLiteral("*.eml")}, QDir::Files); };
        QTRY_COMPARE_WITH_TIMEOUT(received().size(), mails, 60000);
        // The default of -1 keeps a status without the field from passing as an empty outbox.
        QTRY_COMPARE_WITH_TIMEOUT(
            a.request("GET", "/api/desktop/status")["outbox"].value("queued", -1), 0, 20000);
        QTest::qWait(1000); // a second sending would come now
        // The subjects run from "Race mail 0" to "Race mail 59", so 60 different ones mean that no
        // mail is missing.
        std::set<QByteArray> subjects;
        for (const QString& name : received()) {
            QFile f(out + "/" + name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray raw = f.readAll();
            // The search text begins with the line break before the header, so the end is looked
            // for from at + 2. Starting at the same place would find that first break again and
            // give an empty subject.
            const qsizetype at = raw.indexOf("\r\nSubject: ");
            subjects.insert(raw.mid(at, raw.indexOf("\r\n", at + 2) - at));
        }
        QCOMPARE(subjects.size(), std::size_t(mails));
        // The script's input is closed and it gets five seconds to end by itself before it is
        // killed.
        smtp.closeWriteChannel();
        if (!smtp.waitForFinished(5000))
            smtp.kill();
    }

    // Two computers of a server clinic with automatic backups due at once: one of them backs
    // the clinic up, the other notes that it was done (and is not overdue).
    void aScheduledBackupOncePerDueTime() {
        if (!b)
            QSKIP("One computer on SQLite.");
        // A third service that joins the same clinic, used by this test alone.
        auto c = joined();
        QVERIFY(c);
        QTemporaryDir f1, f2;
        // Each computer gets a folder of its own, so the files show how many backups were made in
        // total.
        const std::pair<harness::Service*, QString> computers[] = {{b.get(), f1.path()},
                                                                   {c.get(), f2.path()}};
        // The number of whole hours since 1970. It is compared again at the end, to tell whether
        // the clock passed into a new hour during the test.
        const long long hourBefore = QDateTime::currentSecsSinceEpoch() / 3600;
        for (const auto& [s, folder] : computers) {
            const Json r = s->command("setBackupSchedule", {{"folder", folder.toStdString()},
                                                            {"passphrase", "a long passphrase"},
                                                            {"intervalHours", 1}});
            QVERIFY2(r.value("ok", false), r.dump().c_str());
        }
        // As if both were set up three hours ago: both are due now.
        for (const auto& [s, folder] : computers) {
            // Opens the service's own database file beside the running service. The block ends the
            // connection after each change.
            svc::Db db((s->dataDir + "/service.db").toStdString());
            svc::KeyValue(db).update("backupSchedule", [](svc::Json& v) {
                // Three hours back against an interval of one hour puts the due time in the past
                // at once, so the test need not wait an hour.
                v["configuredAt"] = svc::isoFromEpochMs(svc::nowEpochMs() - 3 * 3600000LL);
            });
        }
        auto made = [&] {
            return QDir(f1.path()).entryList({"*.vlbk"}, QDir::Files).size() +
                   QDir(f2.path()).entryList({"*.vlbk"}, QDir::Files).size();
        };
        auto status = [](harness::Service* s) { return s->command("backupStatus")["result"]; };
        QTRY_VERIFY_WITH_TIMEOUT(made() >= 1, 60000);
        // Comparing with != asks for exactly one of the two to have a success of its own; the
        // other must not claim the backup it did not make.
        QTRY_VERIFY_WITH_TIMEOUT(status(b.get()).contains("lastSuccessAt") !=
                                     status(c.get()).contains("lastSuccessAt"),
                                 30000);
        QTest::qWait(11000); // two more rounds of both schedulers
        // A new hour is a new due time: a second backup then is the next one's.
        const bool sameHour = QDateTime::currentSecsSinceEpoch() / 3600 == hourBefore;
        // One backup is right within the same hour. If the hour changed, a second is accepted but
        // not required.
        QVERIFY(made() == 1 || (!sameHour && made() == 2));
        // A status without the field reads as overdue and fails.
        for (auto* s : {b.get(), c.get()})
            QCOMPARE(status(s).value("overdue", true), false);
        // This service belongs to the test, so it is stopped here; b is left running for
        // cleanupTestCase().
        c->shutdown();
    }

    // Each pass of a job runs on one computer; a computer that finds it taken skips it.
    void aJobPassRunsOnce() {
        const auto [one, two] = desks("RECEPTION");
        int ran = 0;
        for (int i = 1; i <= 100; ++i) {
            const Json pass = {{"job", "race"}, {"pass", i}, {"holdMs", 2}};
            // With one computer each pass is asked for once, and the boolean is added as 0 or 1,
            // so ran still has to reach 100.
            if (!b) {
                const auto r = one.send("POST", "/api/test/jobs/pass", pass);
                QCOMPARE(r.status, 200);
                ran += r.json().value("ran", false);
                continue;
            }
            const auto [x, y] =
                race(one, "/api/test/jobs/pass", pass, two, "/api/test/jobs/pass", pass);
            QCOMPARE(x.status, 200);
            QCOMPARE(y.status, 200);
            // Exactly one of the two may have run the pass. Both running it fails, and so does a
            // pass that each left to the other.
            QVERIFY(x.json().value("ran", false) != y.json().value("ran", false));
            ran += 1;
        }
        QCOMPARE(ran, 100);
        // A pass already done is not run again, on either computer.
        if (b)
            QCOMPARE(two.send("POST", "/api/test/jobs/pass", {{"job", "race"}, {"pass", 100}})
                         .json()
                         .value("ran", true),
                     false);
        // Looks at what the passes left behind and not only at the replies: 100 matching notes for
        // 100 passes. A pass that ran twice but was reported once would show here.
        const auto notes = one.send("GET", "/api/test/notes?q=race:&limit=1000").json();
        QCOMPARE(notes.value("total", 0), 100);
    }
};

// Runs the suite with an event loop but no GUI. Qt Test calls the slots in the order they are
// declared, after initTestCase() and before cleanupTestCase().
QTEST_GUILESS_MAIN(TestManyWriters)
#include "test_many_writers.moc"
