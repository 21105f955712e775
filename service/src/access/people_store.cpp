/*
 * Keeps the users, devices and organization tables of the local database and builds the signed
 * log-in reply from a user. Rows are read through one column list and one row mapper, so a User
 * comes in whole, and save writes it back whole; adoptCentral is load, overlay, save. The failure
 * counters can also change in place: recordFailure and clearFailures update them in SQL, so saving
 * a User loaded before such a call puts the old counters back. Functions that take a Conn read,
 * those that take a Tx write inside the caller's transaction, and signInReply opens a read and a
 * write of its own.
 */
#include "access/people_store.h"

#include "access/roles_matrix.h"
#include "core/audit.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/numbers.h"
#include "core/request.h"

#include <cmath>

namespace svc::people {
namespace {

// The failure that brings the count to this number sets the lock: four wrong passwords pass, the
// fifth locks.
constexpr int kFailuresBeforeLock = 5;
// Milliseconds (900,000), since it is added to nowEpochMs(); kTokenSeconds below counts seconds
// (43,200).
constexpr long long kLockMs = 15LL * 60 * 1000;
constexpr long long kTokenSeconds = 12LL * 3600;

// fromRow reads these columns by position, so a column added in the middle shifts every index
// after it. The trailing space lets the callers append their WHERE clause directly.
const char* kColumns = "SELECT id, email, full_name, role, site_id, password_hash, is_active, "
                       "is_supervisor, must_change, deleted_at, offline_until, locked_until, "
                       "failed_count, created_at, profile FROM users ";

User fromRow(const Row& r) {
    User u;
    u.id = r.text(0);
    u.email = r.text(1);
    u.fullName = r.text(2);
    u.role = r.text(3);
    u.siteId = r.text(4);
    u.passwordHash = r.text(5);
    u.isActive = r.integer(6) != 0;
    u.isSupervisor = r.integer(7) != 0;
    u.mustChangePassword = r.integer(8) != 0;
    // Only the fact of a deletion is loaded; the stored time is not carried in User.
    u.deleted = !r.isNull(9);
    u.offlineUntilMs = r.integer(10);
    u.lockedUntilMs = r.integer(11);
    u.failedCount = static_cast<int>(r.integer(12));
    u.createdAt = r.text(13);
    // With exceptions off, malformed text parses to a discarded value, which is not an object. A
    // damaged profile therefore loads as {} instead of failing the whole read, and a later save
    // stores that {}.
    Json p = Json::parse(r.text(14), nullptr, false);
    u.profile = p.is_object() ? p : Json::object();
    return u;
}

// Keeps "no site" and "no password" as NULL in the table rather than as empty text.
Value textOrNull(const std::string& s) {
    return s.empty() ? Value(nullptr) : Value(s);
}

} // namespace

const std::vector<std::string>& editableProfileKeys() {
    static const std::vector<std::string> keys = {"fullName",
                                                  "phone",
                                                  "dateOfBirth",
                                                  "gender",
                                                  "nationalId",
                                                  "address",
                                                  "department",
                                                  "specialization",
                                                  "licenseNumber",
                                                  "shiftPattern",
                                                  "emergencyContactName",
                                                  "emergencyContactPhone",
                                                  "emergencyContactRelationship",
                                                  "nextOfKinName",
                                                  "nextOfKinPhone",
                                                  "nextOfKinRelationship",
                                                  "nextOfKinAddress",
                                                  "qualifications",
                                                  "bankName",
                                                  "bankAccountNumber"};
    return keys;
}

// The steps build on one another: the third copies its first row from the device table that the
// first one creates, so their order matters.
std::vector<std::string> migrations() {
    return {R"(CREATE TABLE users (
        id TEXT PRIMARY KEY,
        email TEXT NOT NULL UNIQUE COLLATE NOCASE,
        full_name TEXT NOT NULL DEFAULT '',
        role TEXT NOT NULL,
        site_id TEXT,
        password_hash TEXT,
        is_active INTEGER NOT NULL DEFAULT 1,
        is_supervisor INTEGER NOT NULL DEFAULT 0,
        must_change INTEGER NOT NULL DEFAULT 0,
        deleted_at TEXT,
        offline_until INTEGER NOT NULL DEFAULT 0,
        locked_until INTEGER NOT NULL DEFAULT 0,
        failed_count INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        profile TEXT NOT NULL DEFAULT '{}'
    );
    CREATE TABLE device (
        slot INTEGER PRIMARY KEY CHECK (slot = 1),
        device_id TEXT NOT NULL,
        name TEXT NOT NULL,
        status TEXT NOT NULL,
        updated_at TEXT NOT NULL
    );
    CREATE TABLE organization (
        slot INTEGER PRIMARY KEY CHECK (slot = 1),
        id TEXT NOT NULL,
        name TEXT NOT NULL
    );
    CREATE TABLE site_access (
        user_id TEXT NOT NULL,
        site_id TEXT NOT NULL,
        granted_by TEXT,
        granted_by_name TEXT,
        created_at TEXT NOT NULL,
        PRIMARY KEY (user_id, site_id)
    );)",
            // Addresses are looked up in any case, on either engine.
            "CREATE INDEX IF NOT EXISTS users_by_lower_email ON users (lower(email));",
            // Every computer of a clinic that shares one database keeps its own registration.
            // The one row kept before is nobody's in particular: it stays under an empty
            // installation, read by a computer until its own registration is written.
            R"(CREATE TABLE devices (
        installation_id TEXT PRIMARY KEY,
        device_id TEXT NOT NULL,
        name TEXT NOT NULL,
        status TEXT NOT NULL,
        updated_at TEXT NOT NULL
    );
    INSERT INTO devices (installation_id, device_id, name, status, updated_at)
        SELECT '', device_id, name, status, updated_at FROM device;)"};
}

// Finds deleted users too, as byId does, so a caller that must not accept them has to check
// User::deleted. Lowering both sides ignores case and matches the expression of the
// users_by_lower_email index.
std::optional<User> byEmail(Conn& c, const std::string& email) {
    auto row = c.one(std::string(kColumns) + "WHERE lower(email) = lower(?)", {email});
    if (!row)
        return std::nullopt;
    return fromRow(*row);
}

std::optional<User> byId(Conn& c, const std::string& id) {
    auto row = c.one(std::string(kColumns) + "WHERE id = ?", {id});
    if (!row)
        return std::nullopt;
    return fromRow(*row);
}

// Unlike the two lookups above, this leaves deleted users out; inactive ones stay in the list.
std::vector<User> all(Conn& c) {
    std::vector<User> out;
    c.each(std::string(kColumns) + "WHERE deleted_at IS NULL ORDER BY full_name, email", {},
           [&](const Row& r) { out.push_back(fromRow(r)); });
    return out;
}

namespace {
// A person as the audit log shows them: never the password hash or the lock counters.
Json auditView(const User& u) {
    return {{"email", u.email},       {"fullName", u.fullName},
            {"role", u.role},         {"siteId", u.siteId.empty() ? Json() : Json(u.siteId)},
            {"isActive", u.isActive}, {"isSupervisor", u.isSupervisor},
            {"deleted", u.deleted}};
}
} // namespace

// Overwrites each column but id and created_at, so pass a fully loaded User, not a partly filled
// one. An existing row keeps its first created_at whatever the User holds. The upsert resolves a
// clash on id only: an e-mail that belongs to another id breaks the UNIQUE rule instead of
// replacing that row.
void save(Tx& tx, const User& u) {
    // The earlier state must be read before the upsert replaces it; the extra query is spared when
    // no audit is active.
    const std::optional<User> was = audit::active() ? byId(tx, u.id) : std::nullopt;
    const std::string now = nowIso();
    // A deleted user gets the current time as deleted_at on each save, and a User with the flag
    // cleared sets the column back to NULL.
    tx.exec("INSERT INTO users (id, email, full_name, role, site_id, password_hash, is_active, "
            "is_supervisor, must_change, deleted_at, offline_until, locked_until, failed_count, "
            "created_at, updated_at, profile) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?) ON CONFLICT (id) DO UPDATE SET email = excluded.email, "
            "full_name = excluded.full_name, role = excluded.role, site_id = excluded.site_id, "
            "password_hash = excluded.password_hash, is_active = excluded.is_active, "
            "is_supervisor = excluded.is_supervisor, must_change = excluded.must_change, "
            "deleted_at = excluded.deleted_at, offline_until = excluded.offline_until, "
            "locked_until = excluded.locked_until, failed_count = excluded.failed_count, "
            "updated_at = excluded.updated_at, profile = excluded.profile",
            {u.id, u.email, u.fullName, u.role, textOrNull(u.siteId), textOrNull(u.passwordHash),
             std::int64_t(u.isActive), std::int64_t(u.isSupervisor),
             std::int64_t(u.mustChangePassword), u.deleted ? Value(now) : Value(nullptr),
             std::int64_t(u.offlineUntilMs), std::int64_t(u.lockedUntilMs),
             std::int64_t(u.failedCount), u.createdAt.empty() ? now : u.createdAt, now,
             u.profile.dump()});
    if (audit::active()) {
        const Json before = was ? auditView(*was) : Json(), after = auditView(u);
        // For a new user the earlier state is passed as a null pointer, not as an empty object.
        audit::changed(tx, "users", u.id, was ? &before : nullptr, &after);
    }
}

// Overlays the central fields on the local user with the same id. What the account does not bring
// stays as it was: the supervisor flag, the other profile keys and, without withPassword, the old
// hash, offline limit and lock state.
User adoptCentral(Tx& tx, const CentralAccount& a, bool withPassword, long long offlineUntilMs) {
    User u = byId(tx, a.id).value_or(User{});
    // An empty id means that byId found nothing and value_or supplied a blank User. The clashing
    // row has to go before save, because email is unique across the table.
    if (u.id.empty()) {
        // An older local account under the same e-mail gives way to the central identity.
        if (auto clash = byEmail(tx, a.email); clash && clash->id != a.id)
            tx.exec("DELETE FROM users WHERE id = ?", {clash->id});
        u.id = a.id;
        // Counted after the clash is removed and before the new row is saved: with 12 rows left,
        // the new user gets EMP-0013. Users marked as deleted still have a row and are counted.
        const auto n = tx.one("SELECT count(*) FROM users");
        char code[32];
        std::snprintf(code, sizeof code, "EMP-%04lld",
                      static_cast<long long>(n ? n->integer(0) + 1 : 1));
        u.profile["employeeCode"] = code;
        u.profile["dateJoined"] = localDate(nowEpochMs());
    }
    u.email = a.email;
    u.fullName = a.fullName;
    u.profile["fullName"] = a.fullName;
    u.role = a.role;
    // An account without a central site keeps the site stored locally.
    if (!a.siteId.empty())
        u.siteId = a.siteId;
    u.isActive = a.isActive;
    // Adoption brings back a user who was deleted locally, since save then clears deleted_at.
    u.deleted = false;
    u.mustChangePassword = a.mustChangePassword;
    // The new hash comes with a fresh count and no lock; otherwise a lock from earlier wrong
    // passwords would outlast a proven sign-in.
    if (withPassword) {
        u.passwordHash = a.passwordHash;
        u.offlineUntilMs = offlineUntilMs;
        u.failedCount = 0;
        u.lockedUntilMs = 0;
    }
    save(tx, u);
    return u;
}

// The increment runs in SQL, so it builds on the stored count and not on a User loaded earlier.
// Gives 0 while no lock is set, also for an id that has no row.
long long recordFailure(Tx& tx, const std::string& id) {
    tx.exec("UPDATE users SET failed_count = failed_count + 1 WHERE id = ?", {id});
    auto row = tx.one("SELECT failed_count FROM users WHERE id = ?", {id});
    if (!row || row->integer(0) < kFailuresBeforeLock)
        return 0;
    const long long until = nowEpochMs() + kLockMs;
    // The count restarts at 0 together with the lock, so once the lock ends it takes five more
    // failures to set the next one.
    tx.exec("UPDATE users SET failed_count = 0, locked_until = ? WHERE id = ?",
            {std::int64_t(until), id});
    return until;
}

// Lifts a running lock as well as resetting the count.
void clearFailures(Tx& tx, const std::string& id) {
    tx.exec("UPDATE users SET failed_count = 0, locked_until = 0 WHERE id = ?", {id});
}

std::string lockedSentence(long long lockedUntilMs) {
    // Rounds up to whole minutes: 61,000 ms left gives (61,000 + 59,999) / 60,000 = 2, and exactly
    // 60,000 gives 1. The lower bound of 1 keeps a lock that has just run out from reading as 0 or
    // less.
    const long long left = std::max(1LL, (lockedUntilMs - nowEpochMs() + 59999) / 60000);
    return "Too many wrong passwords in a row. This account is held back for " +
           std::to_string(left) + (left == 1 ? " minute" : " minutes") + "; try again then.";
}

void checkNewPassword(const std::string& password) {
    // Count characters, not bytes.
    std::size_t chars = 0;
    // In UTF-8 every byte after the first of a character starts with the bits 10. Skipping those
    // counts code points: eight two-byte letters take 16 bytes and count as 8.
    for (unsigned char ch : password)
        if ((ch & 0xC0) != 0x80)
            ++chars;
    // The message spells out the 8, so it has to change together with kMinPasswordLength.
    if (chars < static_cast<std::size_t>(kMinPasswordLength))
        throw HttpError::badRequest("The new password must be at least 8 characters.",
                                    "PASSWORD_TOO_SHORT");
}

// With an empty installationId the first query already asks for the shared row, so the fallback is
// skipped. Gives nothing when neither row exists.
std::optional<Device> device(Conn& c, const std::string& installationId) {
    auto row = c.one("SELECT device_id, name, status FROM devices WHERE installation_id = ?",
                     {installationId});
    // A computer that has not written its own row since the upgrade still reads the row kept
    // from when the clinic had one.
    if (!row && !installationId.empty())
        row = c.one("SELECT device_id, name, status FROM devices WHERE installation_id = ''");
    if (!row)
        return std::nullopt;
    return Device{row->text(0), row->text(1), row->text(2)};
}

// Once a computer's own row is written, device() stops falling back to the shared row for it. The
// shared row stays for computers that have not written theirs.
void putDevice(Tx& tx, const std::string& installationId, const Device& d) {
    tx.exec("INSERT INTO devices (installation_id, device_id, name, status, updated_at) "
            "VALUES (?, ?, ?, ?, ?) ON CONFLICT (installation_id) DO UPDATE SET "
            "device_id = excluded.device_id, name = excluded.name, status = excluded.status, "
            "updated_at = excluded.updated_at",
            {installationId, d.deviceId, d.name, d.status, nowIso()});
}

// The row is marked, not deleted: without it, device() would fall back to the shared row. The test
// for '' keeps a call with an empty installationId from matching the shared row by installation; a
// matching device_id still reaches it.
void revokeComputer(Tx& tx, const std::string& deviceId, const std::string& installationId) {
    tx.exec("UPDATE devices SET status = 'REVOKED', updated_at = ? WHERE device_id = ? OR "
            "(installation_id = ? AND installation_id <> '')",
            {nowIso(), deviceId, installationId});
}

// An empty object means that no organization is stored yet.
Json organization(Conn& c) {
    auto row = c.one("SELECT id, name FROM organization WHERE slot = 1");
    if (!row)
        return Json::object();
    return {{"id", row->text(0)}, {"name", row->text(1)}};
}

// The slot is fixed at 1 and the table admits no other, so a second call replaces the row, its id
// included.
void putOrganization(Tx& tx, const std::string& id, const std::string& name) {
    tx.exec("INSERT INTO organization (slot, id, name) VALUES (1, ?, ?) "
            "ON CONFLICT (slot) DO UPDATE SET id = excluded.id, name = excluded.name",
            {id, name});
}

Json record(ClinicContext& clinic, Conn& c, const User& u) {
    Json r = Json::object();
    r["id"] = u.id;
    r["email"] = u.email;
    r["fullName"] = u.fullName;
    r["role"] = u.role;
    r["siteId"] = u.siteId.empty() ? Json() : Json(u.siteId);
    // The name stays null in the reply when the user has no site, the clinic keeps no sites
    // collection, or the site or its name is not found.
    std::string siteName;
    if (!u.siteId.empty() && clinic.records.has("sites"))
        if (auto site = clinic.records.get(c, "sites", u.siteId))
            siteName = site->value("name", std::string());
    r["siteName"] = siteName.empty() ? Json() : Json(siteName);
    r["isActive"] = u.isActive;
    r["isSupervisor"] = u.isSupervisor;
    r["mustChangePassword"] = u.mustChangePassword;
    // Profile keys fill only names that are still free, so a profile that holds "role" or
    // "isActive" cannot replace the values from the columns.
    for (const auto& [k, v] : u.profile.items())
        if (!r.contains(k))
            r[k] = v;
    // Assigned after the copy, so these two overwrite profile keys of the same name.
    r["organizationId"] = clinic.organizationId;
    r["createdAt"] = u.createdAt;
    return r;
}

HttpError roleRemoved() {
    return HttpError::forbidden(
        "Your role was removed by your administrator. Ask them to give you a new one.",
        "ROLE_REMOVED");
}

// Password, lock, active flag and deletion are not looked at here; the caller must have settled
// them. The role is checked first, so a removed role yields neither a token nor a LOGIN entry, and
// if the audit write throws, the token is not returned.
Json signInReply(ClinicContext& clinic, const User& u) {
    if (!clinic.db.read([&](Conn& c) { return roles::isKnownRole(c, u.role); }))
        throw roleRemoved();
    // The same claims are signed into the token and name the actor in the audit log. A user
    // without a site has an empty siteId here but null in the reply.
    Json claims = {{"sub", u.id},
                   {"userId", u.id},
                   {"role", u.role},
                   {"name", u.fullName},
                   {"fullName", u.fullName},
                   {"email", u.email},
                   {"siteId", u.siteId},
                   {"organizationId", clinic.organizationId}};
    const std::string token = clinic.service.vault.signJwt(claims, kTokenSeconds);
    clinic.db.write([&](Tx& tx) {
        audit::write(tx, {.action = "LOGIN",
                          .entity = "users",
                          .entityId = u.id,
                          .siteId = u.siteId,
                          .actor = Caller::fromClaims(claims)});
    });
    return {{"accessToken", token},
            {"user",
             {{"id", u.id},
              {"email", u.email},
              {"fullName", u.fullName},
              {"role", u.role},
              {"siteId", u.siteId.empty() ? Json() : Json(u.siteId)},
              {"organizationId", clinic.organizationId}}}};
}

long long offlineGraceMs(ServiceContext& service) {
    const std::string text = service.config.env("VELMORA_OFFLINE_GRACE_DAYS", "30");
    double days = amountFromText(text).value_or(30);
    // Negated so that NaN, which fails every comparison, would fall back to 30 just as a negative
    // number does. Zero is accepted and means no grace.
    if (!(days >= 0))
        days = 30;
    // A day is 86,400,000 ms, so 30 days give 2,592,000,000, more than a 32-bit signed integer
    // holds.
    return static_cast<long long>(std::llround(days * 86400000.0));
}

} // namespace svc::people
