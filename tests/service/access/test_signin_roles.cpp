// The pieces of sign-in that need no running service: one-time codes and the role matrix
// with its access check.
#include "access/auth_totp.h"
#include "access/roles_matrix.h"
#include "core/module.h"

#include <QTemporaryDir>
#include <QtTest>

using svc::Json;

// The tests share one database, set up once in initTestCase, and Qt Test runs them in the order
// they are declared. storedOverridesWin adds rows for NURSE that stay there, so
// accessBySectionAndMethod, which expects the built-in matrix, has to come before it: its "nurse
// has no finance" row would fail afterwards.
class TestSigninRoles : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The members from here on are built from ones declared above them and are destroyed in
    // reverse order, so the database object is gone before dir removes its folder.
    std::unique_ptr<svc::Db> db;
    std::unique_ptr<svc::Vault> vault;
    std::unique_ptr<svc::KeyValue> kv;
    std::unique_ptr<svc::Events> events;
    svc::Router router;
    std::unique_ptr<svc::ServiceContext> service;
    std::unique_ptr<svc::Records> records;
    std::unique_ptr<svc::SecretStore> secrets;
    std::shared_ptr<svc::ClinicContext> clinic;

    // Asks the access check directly, without a server. The request carries just the method and
    // the clinic; the clinic leads to the database with stored permissions, and the caller has
    // nothing but a role.
    bool allowed(const std::string& role, const svc::RouteAccess& access,
                 const std::string& method) {
        svc::Request req;
        req.method = method;
        req.clinicRef = clinic;
        svc::Caller caller;
        caller.role = role;
        return svc::roles::allow(caller, access, req);
    }

private Q_SLOTS:
    // Qt Test calls this once, before the first test. The order follows the dependencies: the
    // database first, then the objects made from it, and the clinic context last.
    void initTestCase() {
        svc::crypto::init();
        db = std::make_unique<svc::Db>((dir.path() + "/clinic.db").toStdString());
        // The role migrations run before any test, as storedOverridesWin writes straight into the
        // role_permissions table.
        db->migrate("roles", svc::roles::migrations());
        vault = std::make_unique<svc::Vault>(std::string(64, 'b'));
        kv = std::make_unique<svc::KeyValue>(*db);
        // The callback drops every event, as no test here looks at them.
        events = std::make_unique<svc::Events>([](const Json&) {});
        service =
            std::make_unique<svc::ServiceContext>(svc::Config{}, *vault, *db, *kv, *events, router);
        records = std::make_unique<svc::Records>(*db);
        secrets = std::make_unique<svc::SecretStore>(*db, vault->serviceKey());
        // The clinic gets the same database that the tests write to, which is how a row inserted
        // through db changes the answer of allowed().
        clinic = std::make_shared<svc::ClinicContext>(*service, "org", dir.path().toStdString(),
                                                      *db, *records, *secrets);
    }

    // The SHA-1 rows of the RFC 6238 test table. 1111111109 and 1111111111 are two seconds apart
    // but fall on either side of a step: divided by 30 they give 37037036 and 37037037, hence
    // different codes. The last time does not fit in 32 bits, so the column is qint64.
    void rfcCodes_data() {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("code");
        QTest::newRow("59") << qint64(59) << "94287082";
        QTest::newRow("1111111109") << qint64(1111111109) << "07081804";
        QTest::newRow("1111111111") << qint64(1111111111) << "14050471";
        QTest::newRow("1234567890") << qint64(1234567890) << "89005924";
        QTest::newRow("2000000000") << qint64(2000000000) << "69279037";
        QTest::newRow("20000000000") << qint64(20000000000) << "65353130";
    }

    void rfcCodes() {
        QFETCH(qint64, time);
        QFETCH(QString, code);
        const std::string secret = "12345678901234567890";
        // codeAt takes the step number, not the time: 59 / 30 is step 1. The secret is passed as
        // raw bytes, not base32, and comparing strings keeps the leading zero of "07081804".
        QCOMPARE(QString::fromStdString(svc::totp::codeAt(secret, time / 30, 8)), code);
    }

    void codeDriftAndShape() {
        // 16 base32 characters of 5 bits make 80 bits, exactly 10 bytes, so encoding gives back
        // the same text with no padding.
        const std::string secret = *svc::totp::base32Decode("JBFHX9CSUMMI2IFV");
        QCOMPARE(secret, std::string("Hello!\xDE\xAD\xBE\xEF"));
        QCOMPARE(svc::totp::base32Encode(secret), std::string("JBFHX9CSUMMI2IFV"));
        // A space and an exclamation mark are outside the base32 alphabet, and the result is then
        // empty rather than partly decoded.
        QVERIFY(!svc::totp::base32Decode("not base32!"));
        // This time lies in step 56666666. 30 seconds later or earlier is the next or previous
        // step, which verify accepts; 90 seconds later is step 56666669, three away, which it
        // refuses.
        const std::int64_t now = 1700000000;
        const std::string code = svc::totp::codeFor(secret, now);
        QCOMPARE(code.size(), 6u);
        QVERIFY(svc::totp::verify(secret, code, now + 30));
        QVERIFY(svc::totp::verify(secret, code, now - 30));
        QVERIFY(!svc::totp::verify(secret, code, now + 90));
        // Five correct digits at the right time are still refused, so a code has to be complete.
        QVERIFY(!svc::totp::verify(secret, code.substr(0, 5), now));
        QCOMPARE(svc::crypto::toHex(svc::totp::sha1("abc")),
                 std::string("a9993e364706816aba3e25717850c26c9cd0d89d"));
    }

    // No permissions are stored when these rows run, so they describe the built-in matrix. An
    // unknown role is refused even the dashboard, which GUEST has by default, while an empty
    // section name asks for no permission and lets GUEST through even with PATCH.
    void accessBySectionAndMethod_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("nurse reads patients") << "NURSE"
                                              << "patients"
                                              << "GET" << true;
        QTest::newRow("nurse has no finance") << "NURSE"
                                              << "finance"
                                              << "GET" << false;
        QTest::newRow("reception has no lab queue") << "RECEPTION"
                                                    << "lab-queue"
                                                    << "POST" << false;
        QTest::newRow("cashier bills") << "CASHIER"
                                       << "billing"
                                       << "POST" << true;
        QTest::newRow("guest has help only") << "GUEST"
                                             << "patients"
                                             << "GET" << false;
        QTest::newRow("organisation admin, any section") << "ORG_ADMIN"
                                                         << "lab-queue"
                                                         << "DELETE" << true;
        QTest::newRow("site admin by its matrix") << "SITE_ADMIN"
                                                  << "appointments"
                                                  << "GET" << true;
        QTest::newRow("unknown role") << "NOBODY"
                                      << "dashboard"
                                      << "GET" << false;
        QTest::newRow("no section needed") << "GUEST"
                                           << ""
                                           << "PATCH" << true;
    }

    void accessBySectionAndMethod() {
        QFETCH(QString, role);
        QFETCH(QString, section);
        QFETCH(QString, method);
        QFETCH(bool, allowed);
        // The fetched column is a local variable named allowed and hides the helper, so the call
        // has to go through this->.
        QCOMPARE(this->allowed(role.toStdString(),
                               svc::RouteAccess::inSection(section.toStdString()),
                               method.toStdString()),
                 allowed);
    }

    // Access can also be tied to a list of roles instead of a section; NURSE is refused simply for
    // not being on the list.
    void routeRoles() {
        const auto access = svc::RouteAccess::onlyRoles({"ORG_ADMIN", "SITE_ADMIN"});
        QVERIFY(allowed("SITE_ADMIN", access, "GET"));
        QVERIFY(!allowed("NURSE", access, "GET"));
    }

    // A stored row takes the place of the default for its role and section, in both directions:
    // finance, closed to NURSE by default, opens, and visits closes. For patients the row is 1, 0,
    // 0, 0, so GET passes while POST and PATCH are refused.
    void storedOverridesWin() {
        db->write([](svc::Tx& tx) {
            tx.exec("INSERT INTO role_permissions (role, feature, can_view, can_create, can_edit, "
                    "can_delete) VALUES ('NURSE', 'patients', 1, 0, 0, 0), "
                    "('NURSE', 'visits', 0, 0, 0, 0), ('NURSE', 'finance', 1, 1, 1, 1)");
        });
        const auto patients = svc::RouteAccess::inSection("patients");
        QVERIFY(allowed("NURSE", patients, "GET"));
        QVERIFY(!allowed("NURSE", patients, "POST"));
        QVERIFY(!allowed("NURSE", patients, "PATCH"));
        QVERIFY(!allowed("NURSE", svc::RouteAccess::inSection("visits"), "GET"));
        QVERIFY(allowed("NURSE", svc::RouteAccess::inSection("finance"), "DELETE"));

        // The list of sections must agree with the single checks above: patients and finance are
        // in, visits is out. handover has no stored row and is still there, so sections without a
        // row keep their default.
        const auto sections =
            db->read([](svc::Conn& c) { return svc::roles::permittedSections(c, "NURSE"); });
        auto has = [&](const char* k) {
            return std::find(sections.begin(), sections.end(), k) != sections.end();
        };
        QVERIFY(has("patients"));
        QVERIFY(has("finance"));
        QVERIFY(!has("visits"));
        QVERIFY(has("handover"));
        // The position matters as well as the presence: dashboard comes first, although the stored
        // rows do not mention it.
        QCOMPARE(sections.front(), std::string("dashboard"));
    }

    void defaultMatrixRows() {
        QCOMPARE(svc::roles::defaultSections("GUEST"),
                 (std::set<std::string>{"dashboard", "help"}));
        // This count and the 29 roles below are exact, so adding a section to SITE_ADMIN or a new
        // built-in role means changing the number here too.
        QCOMPARE(svc::roles::defaultSections("SITE_ADMIN").size(), 39u);
        QCOMPARE(svc::roles::defaultSections("ORG_ADMIN"),
                 svc::roles::defaultSections("INSTITUTIONAL_OWNER"));
        QVERIFY(svc::roles::defaultSections("MEDICAL_DIRECTOR").count("appointments") == 0);
        QCOMPARE(svc::roles::builtInRoles().size(), 29u);
        // Every section granted by default must be a known section key. A misspelt key in the
        // matrix would otherwise grant nothing unnoticed; on failure the message is the key
        // itself.
        for (const auto& role : svc::roles::builtInRoles())
            for (const auto& key : svc::roles::defaultSections(role))
                QVERIFY2(std::find(svc::roles::sectionKeys().begin(),
                                   svc::roles::sectionKeys().end(),
                                   key) != svc::roles::sectionKeys().end(),
                         key.c_str());
    }
};

QTEST_GUILESS_MAIN(TestSigninRoles)
#include "test_signin_roles.moc"
