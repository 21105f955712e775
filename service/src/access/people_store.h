// The clinic's people: local user accounts (for offline log-in), this computer's
// registration with the clinic, and the signed access tokens.
#pragma once

#include "access/central_store.h"
#include "core/core.h"
#include "core/db.h"

#include <optional>
#include <string>
#include <vector>

namespace svc {
class ClinicContext;
class ServiceContext;
} // namespace svc

namespace svc::people {

struct User {
    std::string id, email, fullName, role, siteId, passwordHash;
    bool isActive = true, isSupervisor = false, mustChangePassword = false, deleted = false;
    long long offlineUntilMs = 0, lockedUntilMs = 0;
    int failedCount = 0;
    std::string createdAt;
    Json profile = Json::object();
};

struct Device {
    std::string deviceId, name, status; // ACTIVE or REVOKED
};

// Keys of a profile that its owner may edit, in their fixed order.
const std::vector<std::string>& editableProfileKeys();

std::vector<std::string> migrations();

std::optional<User> byEmail(Conn& c, const std::string& email);
std::optional<User> byId(Conn& c, const std::string& id);
std::vector<User> all(Conn& c);
void save(Tx& tx, const User& u); // insert or replace by id

// Brings the local copy in line with the central account; the password hash is copied only
// when withPassword (after the person proved it online), which also renews offline access.
User adoptCentral(Tx& tx, const CentralAccount& a, bool withPassword, long long offlineUntilMs);

// Counts a wrong password; gives the lock end (ms) once the fifth in a row is reached.
long long recordFailure(Tx& tx, const std::string& id);
void clearFailures(Tx& tx, const std::string& id);
// The sentence for a held-back account.
std::string lockedSentence(long long lockedUntilMs);
constexpr int kMinPasswordLength = 8;
// 400 unless the password is long enough.
void checkNewPassword(const std::string& password);

// This computer's registration with the central system (installationId: the computer's).
std::optional<Device> device(Conn& c, const std::string& installationId);
void putDevice(Tx& tx, const std::string& installationId, const Device& d);
// A computer taken out of the clinic: by the id the join gave it, or by its installation.
void revokeComputer(Tx& tx, const std::string& deviceId, const std::string& installationId);

// The clinic's own record: {id, name}.
Json organization(Conn& c);
void putOrganization(Tx& tx, const std::string& id, const std::string& name);

// The staff record as replies show it (never the password hash).
Json record(ClinicContext& clinic, Conn& c, const User& u);

// The refusal for a person whose custom role was deleted (403 ROLE_REMOVED).
HttpError roleRemoved();

// {accessToken, user} for a signed-in person; roleRemoved() when their role no longer exists.
Json signInReply(ClinicContext& clinic, const User& u);

// How long offline log-in works after the last online sign-in (VELMORA_OFFLINE_GRACE_DAYS).
long long offlineGraceMs(ServiceContext& service);

} // namespace svc::people
