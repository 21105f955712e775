#include "core/jobs.h"

#include "core/module.h"

namespace svc {

namespace {
// The job's lock, keyed within the clinic's schema (two clinics on one server run apart).
constexpr const char* kKey = "hashtextextended(current_schema() || ':job:' || ?, 0)";

// Holds the session lock of a job for as long as it lives.
struct JobLock {
    Conn& conn;
    std::string job;
    ~JobLock() {
        try {
            if (!conn.broken())
                conn.one(std::string("SELECT pg_advisory_unlock(") + kKey + ")", {job});
        } catch (...) {
            // a lost connection: the server let the lock go with it
        }
    }
};

class JobsModule : public Module {
public:
    std::string name() const override { return "jobs"; }
    int order() const override { return 0; }
    // The last pass of each job done on this clinic (by any computer).
    std::vector<std::string> migrations() const override {
        return {"CREATE TABLE job_passes (job TEXT PRIMARY KEY, pass INTEGER NOT NULL, "
                "ran_at TEXT NOT NULL)"};
    }
};
} // namespace

std::int64_t passOf(std::chrono::milliseconds period) {
    const long long ms = std::max<long long>(1, period.count());
    return nowEpochMs() / ms;
}

bool runOnce(Db& db, const std::string& job, std::int64_t pass, const std::function<void()>& fn) {
    if (db.engine() != Engine::Postgres) {
        fn();
        return true;
    }
    // A connection of its own for the pass: the lock belongs to its session.
    auto lease = db.lease();
    Conn& c = *lease->conn;
    auto got = c.one(std::string("SELECT pg_try_advisory_lock(") + kKey + ")", {job});
    if (!got || got->integer(0) == 0)
        return false; // another computer runs it now
    JobLock held{c, job};
    if (pass < 0) {
        fn();
        return true;
    }
    auto done =
        db.read([&](Conn& r) { return r.one("SELECT pass FROM job_passes WHERE job = ?", {job}); });
    if (done && done->integer(0) >= pass)
        return false; // another computer ran it already
    fn();
    db.write([&](Tx& tx) {
        tx.exec("INSERT INTO job_passes (job, pass, ran_at) VALUES (?, ?, ?) ON CONFLICT (job) "
                "DO UPDATE SET pass = excluded.pass, ran_at = excluded.ran_at",
                {job, pass, nowIso()});
    });
    return true;
}

std::int64_t lastPass(Db& db, const std::string& job) {
    if (db.engine() != Engine::Postgres)
        return -1;
    auto done =
        db.read([&](Conn& r) { return r.one("SELECT pass FROM job_passes WHERE job = ?", {job}); });
    return done ? done->integer(0) : -1;
}

} // namespace svc

VELMORA_SERVICE_MODULE(svc::JobsModule)
