// Each computer of a clinic that shares one database keeps its own registration: one computer
// registered or removed leaves the others' as they were, and the one registration a store kept
// before is still read by a computer until it has its own.
#include "access/people_store.h"
#include "core/crypto.h"
#include "service_harness.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace people = svc::people;

class TestComputerRegistrations : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // The clinic's database as the service opens it, on the run's engine.
    std::unique_ptr<svc::Db> freshDb() {
        if (harness::onServer()) {
            auto db = std::make_unique<svc::Db>(
                svc::Db::Server{harness::testServerUrl(), "computers_" + svc::crypto::randomHex(6)},
                svc::Db::Options{.poolSize = 1});
            // as the service's own first step makes it on a server
            db->write([](svc::Tx& tx) {
                tx.exec("CREATE COLLATION nocase (provider = icu, locale = 'und-u-ks-level2', "
                        "deterministic = false)");
            });
            return db;
        }
        return std::make_unique<svc::Db>(
            (dir.path() + "/" + QString::fromStdString(svc::crypto::randomHex(6)) + ".db")
                .toStdString());
    }

    static std::string statusOf(svc::Db& db, const std::string& installation) {
        auto d = db.read([&](svc::Conn& c) { return people::device(c, installation); });
        return d ? d->deviceId + " " + d->status : std::string("none");
    }

private Q_SLOTS:
    void eachComputerKeepsItsOwn() {
        auto db = freshDb();
        db->migrate("people", people::migrations());
        QCOMPARE(statusOf(*db, "ward-3"), std::string("none"));
        db->write([](svc::Tx& tx) {
            people::putDevice(tx, "ward-3", {"dev-w3", "Ward 3", "ACTIVE"});
            people::putDevice(tx, "front-desk", {"dev-fd", "Front desk", "ACTIVE"});
        });
        // the front desk computer removed: ward 3 still logs in offline
        db->write([](svc::Tx& tx) {
            people::putDevice(tx, "front-desk", {"dev-fd", "Front desk", "REVOKED"});
        });
        QCOMPARE(statusOf(*db, "ward-3"), std::string("dev-w3 ACTIVE"));
        QCOMPARE(statusOf(*db, "front-desk"), std::string("dev-fd REVOKED"));
        QCOMPARE(statusOf(*db, "theatre"), std::string("none"));
    }

    void theRegistrationKeptBeforeIsReadUntilOneOfItsOwn() {
        auto db = freshDb();
        auto steps = people::migrations();
        const std::vector<std::string> before(steps.begin(), steps.end() - 1);
        db->migrate("people", before);
        db->write([](svc::Tx& tx) {
            tx.exec("INSERT INTO device (slot, device_id, name, status, updated_at) "
                    "VALUES (1, 'dev-old', 'Reception', 'ACTIVE', '2026-01-05T08:00:00Z')");
        });
        db->migrate("people", steps);
        QCOMPARE(statusOf(*db, "ward-3"), std::string("dev-old ACTIVE"));
        QCOMPARE(statusOf(*db, "front-desk"), std::string("dev-old ACTIVE"));
        db->write([](svc::Tx& tx) {
            people::putDevice(tx, "front-desk", {"dev-fd", "Front desk", "REVOKED"});
        });
        QCOMPARE(statusOf(*db, "front-desk"), std::string("dev-fd REVOKED"));
        QCOMPARE(statusOf(*db, "ward-3"), std::string("dev-old ACTIVE"));
    }
};

QTEST_GUILESS_MAIN(TestComputerRegistrations)
#include "test_computer_registrations.moc"
