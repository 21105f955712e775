// The central online system as the local service sees it: organisations, online accounts,
// registered computers, short-lived sign-in tickets, reset requests, the online copies of
// records and the website's booking requests. One interface, so that the in-process form
// (central_store.h) and a remote one answer the same calls.
#pragma once

#include "access/central_documents.h"
#include "core/core.h"

#include <optional>
#include <string>
#include <vector>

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
    virtual ~Central() = default;

    // The one central system of this service, opened on first use.
    static Central& of(ServiceContext& service);
    // Closes it at shutdown; the next use opens it again.
    static void close();

    virtual bool online() = 0;
    // 503 NEEDS_INTERNET when offline.
    void requireOnline();

    // Organisations: {id, name, sites: [{id, name, code}]}.
    virtual std::optional<Json> organization(const std::string& id) = 0;
    virtual bool anyOrganization() = 0;
    virtual void putOrganization(const Json& org) = 0;
    // Whether a new installation's first clinic becomes an organisation of its own even when
    // others exist (a central system that several services share); else only the very first.
    virtual bool welcomesNewOrganizations() const = 0;

    virtual std::optional<CentralAccount> accountByEmail(const std::string& email) = 0;
    virtual std::optional<CentralAccount> account(const std::string& id) = 0;
    virtual std::vector<CentralAccount> accountsOf(const std::string& organizationId) = 0;
    virtual void putAccount(const CentralAccount& a) = 0; // insert or replace by id
    // Organisations and accounts written in one transaction, all or none (a hospital's sites
    // and staff moved to another).
    virtual void putTogether(const std::vector<Json>& organizations,
                             const std::vector<CentralAccount>& accounts) = 0;
    // A wrong password: counts it; gives the lock end (ms) once the fifth in a row is reached.
    virtual long long recordFailure(const std::string& accountId) = 0;
    virtual void clearFailures(const std::string& accountId) = 0;

    // The sign-in's password check, made where the hashes are kept: unknown e-mails as slow as
    // wrong passwords, failures counted (the fifth in a row locks), cleared once right.
    struct PasswordCheck {
        enum class Outcome { Unknown, Wrong, Locked, Right };
        Outcome outcome = Outcome::Unknown;
        std::optional<CentralAccount> account; // Right: the account (still maybe inactive)
        long long lockedUntilMs = 0;           // Locked: until when
    };
    virtual PasswordCheck checkPassword(const std::string& email, const std::string& password);
    // Whether the code is the account's current six-digit second-factor code.
    virtual bool checkCode(const CentralAccount& account, const std::string& code);

    // This computer's registration with the organisation.
    virtual std::optional<CentralDevice> device(const std::string& organizationId) = 0;
    virtual CentralDevice registerDevice(const std::string& organizationId,
                                         const std::string& name) = 0;
    virtual void setDeviceStatus(const std::string& organizationId, const std::string& status) = 0;

    // Single-use tickets of the sign-in steps (mfa, change, device, resume).
    virtual std::string issueTicket(const std::string& kind, const std::string& accountId,
                                    long long ttlSeconds, const Json& data = Json::object()) = 0;
    virtual std::optional<CentralTicket> ticket(const std::string& kind, const std::string& id) = 0;
    virtual int countAttempt(const std::string& id) = 0; // gives the attempts so far
    // Uses the ticket up: true for the one call that did, false when it was already gone
    // (another computer used it first, or it expired).
    virtual bool consumeTicket(const std::string& id) = 0;
    virtual void recordResetRequest(const std::string& email) = 0;

    // The online copies of an organisation's records; each write raises the version.
    struct RecordCopy {
        Json body;
        long long version = 0;
    };
    virtual std::optional<RecordCopy> record(const std::string& organizationId,
                                             const std::string& entity, const std::string& id) = 0;
    virtual long long putRecord(const std::string& organizationId, const std::string& entity,
                                const std::string& id, const Json& body) = 0;
    // Writes only while the stored copy is none or at most baseVersion (the one the writer
    // read), checked and written in one transaction: the new version, or nullopt (nothing
    // written) when a newer copy is stored.
    virtual std::optional<long long> putRecordIf(const std::string& organizationId,
                                                 const std::string& entity, const std::string& id,
                                                 const Json& body, long long baseVersion) = 0;
    // Booking requests patients made on the website: {id, payload, createdAt}.
    virtual std::vector<Json> bookings(const std::string& organizationId) = 0;

    // The records of the network and the platform.
    virtual CentralDocuments& documents() = 0;

    // The id this computer is known by.
    virtual const std::string& installationId() const = 0;

    // Tests only: VELMORA_TEST_CENTRAL_SEED names a JSON file of organisations, accounts,
    // records, bookings and device states, applied at start and whenever the file changes.
    virtual void applyTestSeedIfChanged() = 0;
};

// Sentences shared by the sign-in routes.
HttpError needsInternet();

} // namespace svc
