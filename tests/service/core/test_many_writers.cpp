// Two local services on one clinic: on the PostgreSQL run both open the same server schema and
// each rule is raced by them 100 times (a request to each at once): the rule holds, the loser
// gets the module's refusal, and a job's pass runs on one of them. On SQLite the clinic has one
// computer: the same races go to one service.
#include "api/desktop_api.h"
#include "service_harness.h"
#include "service_session.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <httplib.h>

#include <latch>
#include <set>
#include <thread>

namespace {
const char* kWrapKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One service as a signed-in person: requests safe to send from any thread.
struct Desk {
    int port = 0;
    std::string desktopToken, bearer;
    harness::HttpReply send(const std::string& method, const std::string& path,
                            const Json& body = nullptr) const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        httplib::Headers h = {{"x-desktop-token", desktopToken},
                              {"authorization", "Bearer " + bearer}};
        auto r = method == "POST"
                     ? c.Post(path, h, body.is_null() ? "" : body.dump(), "application/json")
                     : c.Get(path, h);
        harness::HttpReply out;
        if (r) {
            out.status = r->status;
            out.body = r->body;
        }
        return out;
    }
};

// A text and a number, joined (GCC 12 misreads the literal + to_string form).
std::string named(std::string text, int i) {
    text += std::to_string(i);
    return text;
}

// The claims of a bearer token (its middle part).
Json claimsOf(const QString& token) {
    const QByteArray part = token.toUtf8().split('.').value(1);
    return Json::parse(QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding).toStdString(),
                       nullptr, false);
}
} // namespace

class TestManyWriters : public QObject {
    Q_OBJECT

    ServiceSession a;
    std::unique_ptr<harness::Service> b; // the second computer (PostgreSQL run only)
    Json ward;

    // The same person on either service.
    std::pair<Desk, Desk> desks(const QString& role) {
        const QString token = a.signIn(role);
        Desk one{a.port, a.desktopToken.toStdString(), token.toStdString()};
        if (!b)
            return {one, one};
        Json claims = claimsOf(token);
        claims.erase("exp");
        claims.erase("iat");
        Desk two{b->port, b->token, b->mintToken(claims)};
        return {one, two};
    }

    // Sends both requests at once; gives the two replies.
    static std::pair<harness::HttpReply, harness::HttpReply>
    race(const Desk& d1, const std::string& p1, const Json& b1, const Desk& d2,
         const std::string& p2, const Json& b2) {
        std::latch go(2);
        harness::HttpReply r1, r2;
        std::thread t1([&] {
            go.arrive_and_wait();
            r1 = d1.send("POST", p1, b1);
        });
        std::thread t2([&] {
            go.arrive_and_wait();
            r2 = d2.send("POST", p2, b2);
        });
        t1.join();
        t2.join();
        return {r1, r2};
    }

    Json patient(int i, const char* tag) {
        return a.request("POST", "/api/patients",
                         {{"firstName", named(tag, i)},
                          {"lastName", "Racer"},
                          {"gender", "FEMALE"},
                          {"dob", "1990-01-01"},
                          {"phone", named("0700", 100000 + i)}});
    }
    Json visit(const Json& p) {
        return a.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", a.siteId.toStdString()}});
    }
    Json bed(const std::string& number) {
        return a.request("POST", "/api/beds", {{"wardId", ward["id"]}, {"bedNumber", number}});
    }

    // One of the two won and the other was refused with the module's sentence.
    static void oneWins(const std::pair<harness::HttpReply, harness::HttpReply>& r, int created,
                        const std::string& code, const std::string& message) {
        const auto& [x, y] = r;
        QVERIFY2((x.status == created) != (y.status == created),
                 (std::to_string(x.status) + " " + x.body + " / " + std::to_string(y.status) + " " +
                  y.body)
                     .c_str());
        const auto& loser = x.status == created ? y : x;
        QCOMPARE(loser.status, 409);
        QCOMPARE(loser.json().value("code", ""), code);
        QCOMPARE(loser.json().value("message", ""), message);
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(a.start(), qPrintable(a.error()));
        if (harness::onServer()) {
            // The second computer opens the first one's clinic: the same schema, the same key.
            b = std::make_unique<harness::Service>(QString(), kWrapKey);
            QVERIFY(b->start().value("ok", false));
            const QString mine = a.serviceDataDir() + "/clinics/" + a.organizationId;
            const QString theirs = b->dataDir + "/clinics/" + a.organizationId;
            QVERIFY(QDir().mkpath(theirs));
            QFile::remove(theirs + "/clinic.pg-test");
            QVERIFY(QFile::copy(mine + "/clinic.pg-test", theirs + "/clinic.pg-test"));
            const Json r =
                b->command("switchClinic", {{"organizationId", a.organizationId.toStdString()}});
            QVERIFY2(r.value("ok", false), r.dump().c_str());
            b->token = r["result"].value("token", b->token);
        }
        ward = a.request(
            "POST", "/api/wards",
            {{"name", "Race ward"}, {"dailyRate", 30000}, {"siteId", a.siteId.toStdString()}});
    }

    void cleanupTestCase() {
        if (b)
            b->shutdown();
    }

    // A patient registered on one computer is found on the other at once.
    void bothSeeOneClinic() {
        if (!b)
            QSKIP("One computer on SQLite.");
        const auto [one, two] = desks("RECEPTION");
        const Json p = patient(0, "Shared");
        const auto r = two.send("GET", "/api/patients/" + p["id"].get<std::string>());
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("firstName", ""), std::string("Shared0"));
    }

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
            const Json b1 = bed(named("A", i)), b2 = bed(named("B", i));
            oneWins(race(one, "/api/admissions",
                         {{"patientId", p["id"]}, {"wardId", ward["id"]}, {"bedId", b1["id"]}}, two,
                         "/api/admissions",
                         {{"patientId", p["id"]}, {"wardId", ward["id"]}, {"bedId", b2["id"]}}),
                    201, "ALREADY_ADMITTED", "This patient is already admitted.");
            // Two patients into one bed.
            const Json q1 = patient(i, "BedA"), q2 = patient(i, "BedB");
            const Json c = bed(named("C", i));
            oneWins(race(one, "/api/admissions",
                         {{"patientId", q1["id"]}, {"wardId", ward["id"]}, {"bedId", c["id"]}}, two,
                         "/api/admissions",
                         {{"patientId", q2["id"]}, {"wardId", ward["id"]}, {"bedId", c["id"]}}),
                    201, "BED_TAKEN", named("Bed C", i) + " is not available.");
        }
    }

    void numbersGivenOnce() {
        const auto [one, two] = desks("RECEPTION");
        std::set<std::string> codes;
        for (int i = 0; i < 100; ++i) {
            const Json p = patient(i, "Num"), q = patient(i, "Mun");
            const auto [x, y] =
                race(one, "/api/visits", {{"patientId", p["id"]}, {"visitType", "OPD"}}, two,
                     "/api/visits", {{"patientId", q["id"]}, {"visitType", "OPD"}});
            QCOMPARE(x.status, 201);
            QCOMPARE(y.status, 201);
            codes.insert(x.json().value("visitCode", ""));
            codes.insert(y.json().value("visitCode", ""));
        }
        QCOMPARE(codes.size(), std::size_t(200));
    }

    // Two computers paying into one invoice at once: every payment stays, none is lost under
    // the other's change of the same record.
    void noChangeOfOneRecordLost() {
        const auto [one, two] = desks("CASHIER");
        const Json inv =
            a.request("POST", "/api/invoices", {{"visitId", visit(patient(0, "Pay"))["id"]}});
        const std::string path = "/api/invoices/" + inv["id"].get<std::string>();
        a.request("POST", QString::fromStdString(path + "/items"),
                  {{"description", "Ward stay"}, {"unitPrice", 100000}, {"quantity", 1}});
        const Json pay = {{"amount", 10}, {"method", "CASH"}};
        for (int i = 0; i < 100; ++i) {
            const auto [x, y] = race(one, path + "/payments", pay, two, path + "/payments", pay);
            QVERIFY2(x.status < 300 && y.status < 300, (x.body + " / " + y.body).c_str());
        }
        const Json after = a.request("GET", QString::fromStdString(path));
        QCOMPARE(after["payments"].size(), std::size_t(200));
        QCOMPARE(after.value("totalPaid", 0.0), 2000.0);
    }

    // Each pass of a job runs on one computer; a computer that finds it taken skips it.
    void aJobPassRunsOnce() {
        const auto [one, two] = desks("RECEPTION");
        int ran = 0;
        for (int i = 1; i <= 100; ++i) {
            const Json pass = {{"job", "race"}, {"pass", i}, {"holdMs", 2}};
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
        const auto notes = one.send("GET", "/api/test/notes?q=race:&limit=1000").json();
        QCOMPARE(notes.value("total", 0), 100);
    }
};

QTEST_GUILESS_MAIN(TestManyWriters)
#include "test_many_writers.moc"
