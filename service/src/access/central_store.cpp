/*
 * Stores the central system's organisations, accounts, devices, tickets, records and bookings in
 * one SQLite database and shares a single instance across the process. Central::of builds that
 * instance on first use: optionsFor picks the folder, the sealing key and this computer's id, then
 * the constructor restricts access, migrates the tables and applies a test seed. After that,
 * lookups run inside db_->read and changes inside db_->write, so a step that counts and then
 * decides does both in one transaction. requireOnline picks up a changed seed before it tests
 * reachability. Second-factor keys are sealed on the way into the accounts table and opened on the
 * way out.
 */
#include "access/central_store.h"

#include "access/auth_totp.h"
#include "core/crypto.h"
#include "core/module.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace svc {
namespace {

// Failures one to four only count; the fifth sets the lock.
constexpr int kFailuresBeforeLock = 5;
// Fifteen minutes in milliseconds, 900000, the unit of nowEpochMs and locked_until.
constexpr long long kLockMs = 15LL * 60 * 1000;

// The entries build on each other: the third copies rows out of the bookings table that the second
// creates, so their order is fixed.
const std::vector<std::string> kSchema = {
    R"(CREATE TABLE organizations (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        data TEXT NOT NULL DEFAULT '{}',
        created_at TEXT NOT NULL
    );
    CREATE TABLE accounts (
        id TEXT PRIMARY KEY,
        email TEXT NOT NULL UNIQUE COLLATE NOCASE,
        full_name TEXT NOT NULL DEFAULT '',
        role TEXT NOT NULL,
        organization_id TEXT NOT NULL,
        site_id TEXT,
        password_hash TEXT NOT NULL,
        mfa_secret BLOB,
        must_change INTEGER NOT NULL DEFAULT 0,
        is_active INTEGER NOT NULL DEFAULT 1,
        failed_count INTEGER NOT NULL DEFAULT 0,
        locked_until INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
    );
    CREATE INDEX accounts_org ON accounts (organization_id);
    CREATE TABLE devices (
        id TEXT PRIMARY KEY,
        organization_id TEXT NOT NULL,
        installation_id TEXT NOT NULL,
        name TEXT NOT NULL,
        status TEXT NOT NULL,
        registered_at TEXT NOT NULL,
        UNIQUE (organization_id, installation_id)
    );
    CREATE TABLE tickets (
        id TEXT PRIMARY KEY,
        kind TEXT NOT NULL,
        account_id TEXT NOT NULL,
        data TEXT NOT NULL DEFAULT '{}',
        attempts INTEGER NOT NULL DEFAULT 0,
        expires_at INTEGER NOT NULL
    );
    CREATE TABLE reset_requests (
        id INTEGER PRIMARY KEY,
        email TEXT NOT NULL,
        requested_at TEXT NOT NULL
    );)",
    R"(CREATE TABLE records (
        organization_id TEXT NOT NULL,
        entity TEXT NOT NULL,
        id TEXT NOT NULL,
        body TEXT NOT NULL,
        version INTEGER NOT NULL,
        updated_at TEXT NOT NULL,
        PRIMARY KEY (organization_id, entity, id)
    );
    CREATE TABLE bookings (
        id TEXT PRIMARY KEY,
        organization_id TEXT NOT NULL,
        payload TEXT NOT NULL,
        created_at TEXT NOT NULL
    );)",
    // A booking's id is the website's, unique within its organisation only: another's
    // request of the same id must not be dropped as a repeat.
    R"(CREATE TABLE bookings_of_org (
        id TEXT NOT NULL,
        organization_id TEXT NOT NULL,
        payload TEXT NOT NULL,
        created_at TEXT NOT NULL,
        PRIMARY KEY (organization_id, id)
    );
    INSERT INTO bookings_of_org (id, organization_id, payload, created_at)
        SELECT id, organization_id, payload, created_at FROM bookings;
    DROP TABLE bookings;
    ALTER TABLE bookings_of_org RENAME TO bookings;)"};

// A file that is missing or cannot be opened gives an empty string, not an error. Callers notice
// by what they expect: folderKey by the length, the JSON readers by a failed parse.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Size and modification time as one text, such as "120:" followed by the clock's tick count. Empty
// when either cannot be read, which applyTestSeedIfChanged takes as nothing to do.
std::string fileStamp(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return {};
    auto time = std::filesystem::last_write_time(path, ec);
    if (ec)
        return {};
    return std::to_string(size) + ":" + std::to_string(time.time_since_epoch().count());
}

} // namespace

// Returns the error instead of throwing it, so the call site says throw. It stands outside the
// unnamed namespace so that other sources can use the same answer.
HttpError needsInternet() {
    return HttpError(503, "NEEDS_INTERNET",
                     "The central system cannot be reached. Check the internet connection and "
                     "try again.");
}

namespace {
// Guards the making and dropping of centralStore, not the calls made through the reference that
// of() hands out.
std::mutex centralMutex;
std::unique_ptr<Central> centralStore;

// A shared folder stands for a central system of its own: its key is kept there (0600),
// made once by whichever service comes first, so every service opens what another sealed.
crypto::Key folderKey(const std::string& folder) {
    const std::string path = folder + "/central.key";
    // Each round either returns the key, tries to make it, or waits 20 ms, so a key that never
    // becomes readable costs about a second before the throw.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string stored = readFile(path);
        // Exactly 32 bytes count as a key; any other length is treated as not ready yet.
        if (stored.size() == 32)
            return crypto::keyFrom(stored);
        std::error_code ec;
        // Only a missing file leads to a new key. An existing one of the wrong length is never
        // replaced, because whatever was sealed with the real key could then no longer be opened.
        if (!std::filesystem::exists(path, ec)) {
            // The random suffix gives each service its own temporary file, and the final name
            // appears only once the content is complete.
            const std::string tmp = path + "." + crypto::randomHex(8);
            {
                // The inner block closes the stream, so the bytes are flushed before the file gets
                // its final name.
                std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
                out << crypto::randomBytes(32);
            }
            // Set before the link is made: both names point to the same file, so central.key has
            // the narrow permissions from its first moment.
            std::filesystem::permissions(
                tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                std::filesystem::perm_options::replace, ec);
            // A hard link never replaces: of two services making the key, one wins.
            std::filesystem::create_hard_link(tmp, path, ec);
            // Removes just the temporary name; if the link succeeded, the content lives on as
            // central.key.
            std::filesystem::remove(tmp, ec);
            // Goes back to read the stored key instead of using the bytes just generated, since
            // another service's key may have won.
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // another is writing it
    }
    throw std::runtime_error("The central folder's key cannot be read: " + path);
}
} // namespace

// The seed comes first, so changed test data is taken in even when the call then ends in the 503.
void Central::requireOnline() {
    applyTestSeedIfChanged();
    if (!online())
        throw needsInternet();
}

// The service matters only to the call that builds the store; later calls get the existing one
// whatever they pass. The lock is held through construction, so a second thread waits until tables
// and seed are ready.
Central& Central::of(ServiceContext& service) {
    std::lock_guard<std::mutex> lock(centralMutex);
    if (!centralStore)
        centralStore = std::make_unique<LocalCentral>(LocalCentral::optionsFor(service));
    return *centralStore;
}

// Destroys the store, so references obtained from of() must no longer be used. The next of()
// builds a new one from the service it is given.
void Central::close() {
    std::lock_guard<std::mutex> lock(centralMutex);
    centralStore.reset();
}

// Two arrangements: without VELMORA_CENTRAL_DIR the store lies under this service's data directory
// and is sealed with the vault's key; with it, several services use one folder and the key kept
// there.
LocalCentral::Options LocalCentral::optionsFor(ServiceContext& service) {
    Options o;
    o.config = service.config;
    // Lies in the service's own data directory even when the store is shared, so one service can
    // be taken offline without the others.
    o.settingPath = service.config.dataDir + "/central.json";
    const std::string shared = service.config.env("VELMORA_CENTRAL_DIR");
    o.folder = shared.empty() ? service.config.dataDir + "/central" : shared;
    if (shared.empty()) {
        o.sealKey = service.vault.serviceKey();
    } else {
        // The folder must exist before folderKey tries to write into it.
        std::filesystem::create_directories(o.folder);
        o.sealKey = folderKey(o.folder);
        o.shared = true;
    }
    // A missing or non-string value ends up empty and is replaced by a new id. It is stored at
    // once because device rows are looked up by it: with a different id after a restart, this
    // computer would no longer find its registration.
    const Json stored = service.kv.get("installationId", Json());
    o.installationId = stored.is_string() ? stored.get<std::string>() : std::string();
    if (o.installationId.empty()) {
        o.installationId = crypto::uuid();
        service.kv.put("installationId", o.installationId);
    }
    o.seedPath = service.config.env("VELMORA_TEST_CENTRAL_SEED");
    return o;
}

LocalCentral::LocalCentral(Options options) : options_(std::move(options)) {
    const std::string& folder = options_.folder;
    std::error_code ec;
    // True only if this call created the folder, not if it was there already.
    const bool made = std::filesystem::create_directories(folder, ec);
    // An existing shared folder keeps the permissions it was given; one made here, or the
    // service's own, is closed to everyone but the owner. This call takes no error code, so a
    // failure throws and the store is not opened.
    if (made || folder == options_.config.dataDir + "/central")
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    db_ = std::make_unique<Db>(folder + "/central.db");
    // Comes after the open, since on a first run there is no file to restrict before it.
    std::filesystem::permissions(folder + "/central.db",
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    // Must precede the seed, which writes to these tables; documents_ is built on *db_, so the
    // database has to exist by then too.
    db_->migrate("central", kSchema);
    documents_ = localCentralDocuments(*db_);
    applyTestSeedIfChanged();
}

// The environment flag wins over the setting file. The file is read again on each call, so a
// change takes effect without a restart; no file means online.
bool LocalCentral::online() {
    if (options_.config.flag("VELMORA_CENTRAL_OFFLINE"))
        return false;
    const std::string& path = options_.settingPath;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec))
        return true;
    try {
        Json j = Json::parse(readFile(path));
        // {"offline": true} gives false; {} and [] give true. A value that is not a boolean, such
        // as "yes", makes value() throw and so also ends as online.
        return !(j.is_object() && j.value("offline", false));
    } catch (const std::exception&) {
        return true; // an unreadable setting file changes nothing
    }
}

std::optional<Json> LocalCentral::organization(const std::string& id) {
    auto row = db_->read([&](Conn& c) {
        return c.one("SELECT id, name, data FROM organizations WHERE id = ?", {id});
    });
    if (!row)
        return std::nullopt;
    // Parsed without exceptions: damaged data becomes an empty object, and the organisation is
    // still returned, with no sites.
    Json data = Json::parse(row->text(2), nullptr, false);
    if (!data.is_object())
        data = Json::object();
    // Callers can rely on id, name and sites being present, with sites an array even if the stored
    // value is something else.
    Json org = {{"id", row->text(0)}, {"name", row->text(1)}};
    org["sites"] =
        data.contains("sites") && data["sites"].is_array() ? data["sites"] : Json::array();
    return org;
}

bool LocalCentral::anyOrganization() {
    return db_->read([](Conn& c) { return c.one("SELECT 1 FROM organizations LIMIT 1"); })
        .has_value();
}

// Replaces name and sites as a whole: an update that leaves out sites stores an empty list, so
// pass the complete organisation. Other fields are not kept. A missing id throws, and created_at
// stays that of the first insert.
void LocalCentral::putOrganization(const Json& org) {
    Json data = {{"sites", org.value("sites", Json::array())}};
    db_->write([&](Tx& tx) {
        tx.exec("INSERT INTO organizations (id, name, data, created_at) VALUES (?, ?, ?, ?) "
                "ON CONFLICT (id) DO UPDATE SET name = excluded.name, data = excluded.data",
                {org.at("id").get<std::string>(), org.value("name", std::string()), data.dump(),
                 nowIso()});
    });
}

// Reads by position, so the numbers must follow the column order in kAccountColumns.
CentralAccount LocalCentral::fromRow(const Row& r) {
    CentralAccount a;
    a.id = r.text(0);
    a.email = r.text(1);
    a.fullName = r.text(2);
    a.role = r.text(3);
    a.organizationId = r.text(4);
    a.siteId = r.text(5);
    a.passwordHash = r.text(6);
    if (!r.isNull(7)) {
        // The label must be the one putAccount sealed with. It contains the account's id, so a.id
        // has to be set before this line.
        if (auto plain = crypto::open(options_.sealKey, r.text(7), "mfa:" + a.id))
            a.mfaSecret = *plain;
    }
    a.mustChangePassword = r.integer(8) != 0;
    a.isActive = r.integer(9) != 0;
    a.failedCount = static_cast<int>(r.integer(10));
    a.lockedUntilMs = r.integer(11);
    return a;
}

namespace {
// fromRow depends on this order; add a column at the end of the list. The trailing space lets
// callers append their WHERE directly.
const char* kAccountColumns =
    "SELECT id, email, full_name, role, organization_id, site_id, password_hash, mfa_secret, "
    "must_change, is_active, failed_count, locked_until FROM accounts ";
}

std::optional<CentralAccount> LocalCentral::accountByEmail(const std::string& email) {
    auto row = db_->read([&](Conn& c) {
        return c.one(std::string(kAccountColumns) + "WHERE lower(email) = lower(?)", {email});
    });
    if (!row)
        return std::nullopt;
    return fromRow(*row);
}

std::optional<CentralAccount> LocalCentral::account(const std::string& id) {
    auto row = db_->read(
        [&](Conn& c) { return c.one(std::string(kAccountColumns) + "WHERE id = ?", {id}); });
    if (!row)
        return std::nullopt;
    return fromRow(*row);
}

// Sorted without regard to case, through the column's NOCASE collation. An unknown organisation
// gives an empty list.
std::vector<CentralAccount> LocalCentral::accountsOf(const std::string& organizationId) {
    auto rows = db_->read([&](Conn& c) {
        return c.query(std::string(kAccountColumns) + "WHERE organization_id = ? ORDER BY email",
                       {organizationId});
    });
    std::vector<CentralAccount> out;
    for (const auto& r : rows)
        out.push_back(fromRow(r));
    return out;
}

// Writes the whole account, including the failure count and lock, and leaves only id and
// created_at of an existing row alone; start from a loaded account to change one field. The
// conflict clause covers the id only, so an email that belongs to another account makes the write
// fail.
void LocalCentral::putAccount(const CentralAccount& a) {
    // No second factor is stored as NULL, which fromRow reads back as an empty secret.
    Value secret = nullptr;
    if (!a.mfaSecret.empty())
        secret = Blob{crypto::seal(options_.sealKey, a.mfaSecret, "mfa:" + a.id)};
    const std::string now = nowIso();
    db_->write([&](Tx& tx) {
        tx.exec("INSERT INTO accounts (id, email, full_name, role, organization_id, site_id, "
                "password_hash, mfa_secret, must_change, is_active, failed_count, locked_until, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT (id) DO UPDATE SET email = excluded.email, "
                "full_name = excluded.full_name, role = excluded.role, "
                "organization_id = excluded.organization_id, site_id = excluded.site_id, "
                "password_hash = excluded.password_hash, mfa_secret = excluded.mfa_secret, "
                "must_change = excluded.must_change, is_active = excluded.is_active, "
                "failed_count = excluded.failed_count, locked_until = excluded.locked_until, "
                "updated_at = excluded.updated_at",
                {a.id, a.email, a.fullName, a.role, a.organizationId,
                 a.siteId.empty() ? Value(nullptr) : Value(a.siteId), a.passwordHash, secret,
                 std::int64_t(a.mustChangePassword), std::int64_t(a.isActive),
                 std::int64_t(a.failedCount), std::int64_t(a.lockedUntilMs), now, now});
    });
}

// Returns the end of the lock in epoch milliseconds, or 0 when this failure sets none, as for an
// unknown account.
long long LocalCentral::recordFailure(const std::string& accountId) {
    return db_->write([&](Tx& tx) -> long long {
        // Counting and reading back share one transaction, so two failures at once cannot both see
        // the same number.
        tx.exec("UPDATE accounts SET failed_count = failed_count + 1 WHERE id = ?", {accountId});
        auto row = tx.one("SELECT failed_count FROM accounts WHERE id = ?", {accountId});
        if (!row || row->integer(0) < kFailuresBeforeLock)
            return 0;
        // A fifth failure at 1000000 locks until 1900000. The count returns to 0 with it, so five
        // more failures are needed for the next lock.
        const long long until = nowEpochMs() + kLockMs;
        tx.exec("UPDATE accounts SET failed_count = 0, locked_until = ? WHERE id = ?",
                {std::int64_t(until), accountId});
        return until;
    });
}

// Lifts a running lock as well as resetting the count.
void LocalCentral::clearFailures(const std::string& accountId) {
    db_->write([&](Tx& tx) {
        tx.exec("UPDATE accounts SET failed_count = 0, locked_until = 0 WHERE id = ?", {accountId});
    });
}

// Looks only for this computer's row: one registered by another installation of the same
// organisation is not found.
std::optional<CentralDevice> LocalCentral::device(const std::string& organizationId) {
    auto row = db_->read([&](Conn& c) {
        return c.one("SELECT id, organization_id, installation_id, name, status FROM devices "
                     "WHERE organization_id = ? AND installation_id = ?",
                     {organizationId, options_.installationId});
    });
    if (!row)
        return std::nullopt;
    return CentralDevice{row->text(0), row->text(1), row->text(2), row->text(3), row->text(4)};
}

// Registering again renames the device and makes it ACTIVE whatever its status was.
CentralDevice LocalCentral::registerDevice(const std::string& organizationId,
                                           const std::string& name) {
    const std::string id = crypto::uuid();
    db_->write([&](Tx& tx) {
        tx.exec("INSERT INTO devices (id, organization_id, installation_id, name, status, "
                "registered_at) VALUES (?, ?, ?, ?, 'ACTIVE', ?) "
                "ON CONFLICT (organization_id, installation_id) DO UPDATE SET "
                "name = excluded.name, status = 'ACTIVE', registered_at = excluded.registered_at",
                {id, organizationId, options_.installationId, name, nowIso()});
    });
    // Read back because an existing row keeps its old id; the one generated above is used only on
    // first registration.
    return *device(organizationId);
}

// Has no effect if this computer is not registered with the organisation.
void LocalCentral::setDeviceStatus(const std::string& organizationId, const std::string& status) {
    db_->write([&](Tx& tx) {
        tx.exec("UPDATE devices SET status = ? WHERE organization_id = ? AND installation_id = ?",
                {status, organizationId, options_.installationId});
    });
}

std::string LocalCentral::issueTicket(const std::string& kind, const std::string& accountId,
                                      long long ttlSeconds, const Json& data) {
    const std::string id = crypto::randomToken(24);
    const long long now = nowEpochMs();
    db_->write([&](Tx& tx) {
        // Expired tickets are cleared out here, whenever a new one is issued; until then ticket()
        // and consumeTicket() pass over them by time.
        tx.exec("DELETE FROM tickets WHERE expires_at < ?", {std::int64_t(now)});
        // The lifetime is in seconds, the column in milliseconds: 600 seconds from 1000000 expires
        // at 1600000. attempts starts at its default of 0.
        tx.exec("INSERT INTO tickets (id, kind, account_id, data, expires_at) "
                "VALUES (?, ?, ?, ?, ?)",
                {id, kind, accountId, data.dump(), std::int64_t(now + ttlSeconds * 1000)});
    });
    return id;
}

// The kind has to match too, so a ticket issued for one step cannot serve another. It still counts
// in the very millisecond it expires, which agrees with the < in issueTicket's clean-up.
std::optional<CentralTicket> LocalCentral::ticket(const std::string& kind, const std::string& id) {
    auto row = db_->read([&](Conn& c) {
        return c.one("SELECT id, kind, account_id, data, attempts FROM tickets "
                     "WHERE id = ? AND kind = ? AND expires_at >= ?",
                     {id, kind, std::int64_t(nowEpochMs())});
    });
    if (!row)
        return std::nullopt;
    Json data = Json::parse(row->text(3), nullptr, false);
    return CentralTicket{row->text(0), row->text(1), row->text(2),
                         data.is_object() ? data : Json::object(),
                         static_cast<int>(row->integer(4))};
}

// Returns the count including this attempt, so the first gives 1; 0 means there is no such ticket.
int LocalCentral::countAttempt(const std::string& id) {
    return db_->write([&](Tx& tx) {
        tx.exec("UPDATE tickets SET attempts = attempts + 1 WHERE id = ?", {id});
        auto row = tx.one("SELECT attempts FROM tickets WHERE id = ?", {id});
        return row ? static_cast<int>(row->integer(0)) : 0;
    });
}

// Deleting is the test: of two callers with the same ticket, only the one whose DELETE removed the
// row gets true. An expired ticket gives false.
bool LocalCentral::consumeTicket(const std::string& id) {
    return db_->write([&](Tx& tx) {
        return tx.exec("DELETE FROM tickets WHERE id = ? AND expires_at >= ?",
                       {id, std::int64_t(nowEpochMs())}) == 1;
    });
}

// Adds a row for each request, repeats included, without looking whether an account has that
// address.
void LocalCentral::recordResetRequest(const std::string& email) {
    db_->write([&](Tx& tx) {
        tx.exec("INSERT INTO reset_requests (email, requested_at) VALUES (?, ?)",
                {email, nowIso()});
    });
}

std::optional<Central::RecordCopy> LocalCentral::record(const std::string& organizationId,
                                                        const std::string& entity,
                                                        const std::string& id) {
    auto row = db_->read([&](Conn& c) {
        return c.one("SELECT body, version FROM records WHERE organization_id = ? AND "
                     "entity = ? AND id = ?",
                     {organizationId, entity, id});
    });
    if (!row)
        return std::nullopt;
    Json body = Json::parse(row->text(0), nullptr, false);
    // An unreadable body becomes an empty object, but the version is still the stored one.
    return RecordCopy{body.is_discarded() ? Json::object() : body, row->integer(1)};
}

// Returns the version this write produced: 1 for a new record, then 2, 3 and so on, even if the
// body is unchanged. It overwrites without comparing versions.
long long LocalCentral::putRecord(const std::string& organizationId, const std::string& entity,
                                  const std::string& id, const Json& body) {
    return db_->write([&](Tx& tx) -> long long {
        tx.exec("INSERT INTO records (organization_id, entity, id, body, version, updated_at) "
                "VALUES (?, ?, ?, ?, 1, ?) ON CONFLICT (organization_id, entity, id) DO UPDATE "
                "SET body = excluded.body, version = records.version + 1, "
                "updated_at = excluded.updated_at",
                {organizationId, entity, id, body.dump(), nowIso()});
        // Read within the same transaction, so another writer's later version cannot be returned
        // instead.
        return tx
            .one("SELECT version FROM records WHERE organization_id = ? AND entity = ? AND "
                 "id = ?",
                 {organizationId, entity, id})
            ->integer(0);
    });
}

// Oldest first; bookings with the same timestamp keep the order in which they were inserted, by
// rowid.
std::vector<Json> LocalCentral::bookings(const std::string& organizationId) {
    std::vector<Json> out;
    db_->read([&](Conn& c) {
        c.each("SELECT id, payload, created_at FROM bookings WHERE organization_id = ? "
               "ORDER BY created_at, rowid",
               {organizationId}, [&](const Row& r) {
                   // A payload that does not parse is given as an empty object, so one damaged row
                   // does not hide the rest.
                   Json payload = Json::parse(r.text(1), nullptr, false);
                   out.push_back({{"id", r.text(0)},
                                  {"payload", payload.is_discarded() ? Json::object() : payload},
                                  {"createdAt", r.text(2)}});
               });
    });
    return out;
}

// The first payload for an id stays and repeats are dropped. Id 7 in two organisations makes two
// bookings.
void LocalCentral::putBooking(const std::string& organizationId, const std::string& id,
                              const Json& payload) {
    db_->write([&](Tx& tx) {
        tx.exec("INSERT INTO bookings (id, organization_id, payload, created_at) "
                "VALUES (?, ?, ?, ?) ON CONFLICT (organization_id, id) DO NOTHING",
                {id, organizationId, payload.dump(), nowIso()});
    });
}

// Called from the constructor and from each requireOnline, so editing the seed file is enough to
// load it into a running service.
void LocalCentral::applyTestSeedIfChanged() {
    if (options_.seedPath.empty())
        return;
    // Keeps two threads from applying the same change twice.
    std::lock_guard<std::mutex> lock(seedMutex_);
    // Taken before the file is read: if it changes in between, the saved stamp is the older one
    // and the next call loads it again.
    const std::string stamp = fileStamp(options_.seedPath);
    if (stamp.empty() || stamp == seedStamp_)
        return;
    Json seed = Json::parse(readFile(options_.seedPath), nullptr, false);
    if (!seed.is_object())
        return; // half written: the next call reads it again
    seedStamp_ = stamp;
    applySeed(seed);
}

// Merges the seed into what is stored; entries dropped from the file are not deleted from the
// database.
void LocalCentral::applySeed(const Json& seed) {
    for (const auto& org : seed.value("organizations", Json::array()))
        if (org.is_object() && org.contains("id"))
            putOrganization(org);
    for (const auto& a : seed.value("accounts", Json::array())) {
        if (!a.is_object() || !a.contains("email"))
            continue;
        const std::string email = a["email"].get<std::string>();
        // An existing account is the starting point, so fields the seed leaves out keep their
        // stored values, failure count and lock included. An empty id marks a new one.
        CentralAccount acc = accountByEmail(email).value_or(CentralAccount{});
        if (acc.id.empty()) {
            acc.id = crypto::uuid();
            acc.email = email;
            acc.role = "DOCTOR";
        }
        acc.fullName = a.value("fullName", acc.fullName);
        acc.role = a.value("role", acc.role);
        acc.organizationId = a.value("organizationId", acc.organizationId);
        acc.siteId = a.value("siteId", acc.siteId);
        if (a.contains("password"))
            acc.passwordHash = crypto::hashPassword(a["password"].get<std::string>());
        // Leaving the field out keeps the current secret; a value that cannot be decoded clears
        // it.
        if (a.contains("mfaSecret")) {
            auto raw = totp::base32Decode(a["mfaSecret"].get<std::string>());
            acc.mfaSecret = raw ? *raw : std::string();
        }
        acc.mustChangePassword = a.value("mustChangePassword", acc.mustChangePassword);
        acc.isActive = a.value("isActive", acc.isActive);
        // By now both must have come from the seed or the stored row; an account lacking either is
        // left out.
        if (acc.organizationId.empty() || acc.passwordHash.empty())
            continue;
        putAccount(acc);
    }
    // Each time a changed seed is applied, its records go up one version, even those whose body is
    // the same.
    for (const auto& r : seed.value("records", Json::array()))
        if (r.is_object() && r.contains("organizationId") && r.contains("entity") &&
            r.contains("id"))
            putRecord(r["organizationId"].get<std::string>(), r["entity"].get<std::string>(),
                      r["id"].get<std::string>(), r.value("body", Json::object()));
    // A booking already stored is not altered: a new payload in the seed needs a new id.
    for (const auto& b : seed.value("bookings", Json::array()))
        if (b.is_object() && b.contains("organizationId") && b.contains("id"))
            putBooking(b["organizationId"].get<std::string>(), b["id"].get<std::string>(),
                       b.value("payload", Json::object()));
    // Affects only this computer's existing registrations, and an entry without a status revokes.
    for (const auto& d : seed.value("devices", Json::array()))
        if (d.is_object() && d.contains("organizationId"))
            setDeviceStatus(d["organizationId"].get<std::string>(),
                            d.value("status", std::string("REVOKED")));
}

} // namespace svc
