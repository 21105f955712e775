// The central online system as this substitute simulates it: organisations, online
// accounts, registered computers and short-lived sign-in tickets, kept in its own database
// (DATA/central/central.db), apart from every clinic's data.
#pragma once

#include "core/core.h"
#include "core/crypto.h"
#include "core/db.h"
#include "core/module.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace svc {

class ServiceContext;

struct CentralAccount {
    std::string id, email, fullName, role, organizationId, siteId, passwordHash;
    std::string mfaSecret; // raw key bytes; empty when the account has no second factor
    bool mustChangePassword = false;
    bool isActive = true;
    int failedCount = 0;
    long long lockedUntilMs = 0;
};

struct CentralDevice {
    std::string id, organizationId, installationId, name, status; // ACTIVE or REVOKED
};

struct CentralTicket {
    std::string id, kind, accountId;
    Json data;
    int attempts = 0;
};

class Central {
public:
    // The one central store of this service, opened on first use.
    static Central& of(ServiceContext& service);
    // Closes it at shutdown (its database leaves no WAL behind); the next use opens it again.
    static void close();

    // Online unless VELMORA_CENTRAL_OFFLINE is set or DATA/central.json says {"offline": true}.
    bool online();
    // 503 NEEDS_INTERNET when offline.
    void requireOnline();

    // Organisations: {id, name, sites: [{id, name, code}]}.
    std::optional<Json> organization(const std::string& id);
    bool anyOrganization();
    void putOrganization(const Json& org);

    std::optional<CentralAccount> accountByEmail(const std::string& email);
    std::optional<CentralAccount> account(const std::string& id);
    std::vector<CentralAccount> accountsOf(const std::string& organizationId);
    void putAccount(const CentralAccount& a); // insert or replace by id
    // A wrong password: counts it; gives the lock end (ms) once the fifth in a row is reached.
    long long recordFailure(const std::string& accountId);
    void clearFailures(const std::string& accountId);

    std::optional<CentralDevice> device(const std::string& organizationId);
    CentralDevice registerDevice(const std::string& organizationId, const std::string& name);
    void setDeviceStatus(const std::string& organizationId, const std::string& status);

    // Single-use tickets of the sign-in steps (mfa, change, device, resume).
    std::string issueTicket(const std::string& kind, const std::string& accountId,
                            long long ttlSeconds, const Json& data = Json::object());
    std::optional<CentralTicket> ticket(const std::string& kind, const std::string& id);
    int countAttempt(const std::string& id); // gives the attempts so far
    void consumeTicket(const std::string& id);

    void recordResetRequest(const std::string& email);

    // The online copies of an organisation's records; each write raises the version.
    struct RecordCopy {
        Json body;
        long long version = 0;
    };
    std::optional<RecordCopy> record(const std::string& organizationId, const std::string& entity,
                                     const std::string& id);
    long long putRecord(const std::string& organizationId, const std::string& entity,
                        const std::string& id, const Json& body);
    // Booking requests patients made on the website: {id, status, payload, createdAt}.
    std::vector<Json> bookings(const std::string& organizationId);

    const std::string& installationId() const { return installationId_; }

    // Tests only: VELMORA_TEST_CENTRAL_SEED names a JSON file of organisations, accounts and
    // device states, applied at start and again whenever the file changes.
    void applyTestSeedIfChanged();

private:
    explicit Central(ServiceContext& service);
    void applySeed(const Json& seed);
    CentralAccount fromRow(const Row& r);

    Config config_;
    crypto::Key sealKey_{}; // seals the second-factor keys
    std::unique_ptr<Db> db_;
    std::string dataDir_;
    std::string installationId_;
    std::string seedPath_;
    std::string seedStamp_;
    std::mutex seedMutex_;
};

// Sentences shared by the sign-in routes.
HttpError needsInternet();

} // namespace svc
