// The central system as a client of the central server (velmora-central) over HTTPS with
// libcurl: VELMORA_CENTRAL_URL, its CA in VELMORA_CENTRAL_CA. Every request names this
// computer and, once it is registered with an organisation, is signed with the secret the
// server gave it then (kept sealed in the vault). Short timeouts: a server that cannot be
// reached makes the form offline, and it is tried again a moment later.
#pragma once

#include "access/central.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace svc {

class RemoteCentral final : public Central {
public:
    struct Credential {
        std::string deviceId, secret;
    };
    struct Options {
        std::string url; // https://host:port
        std::string caPath;
        std::string installationId;
        std::string settingPath; // {"offline": true} takes it offline, as in-process
        bool forcedOffline = false;
        long connectTimeoutMs = 3000;
        long timeoutMs = 15000;
        // This computer's credentials by organisation, kept elsewhere (the vault).
        std::function<std::optional<Credential>(const std::string& organizationId)> load;
        std::function<void(const std::string& organizationId, const Credential&)> save;
        // The organisation of the clinic open now ("" when none).
        std::function<std::string()> activeOrganization;
    };
    static Options optionsFor(ServiceContext& service);
    explicit RemoteCentral(Options options);
    ~RemoteCentral() override;

    bool online() override;

    std::optional<Json> organization(const std::string& id) override;
    bool anyOrganization() override;
    void putOrganization(const Json& org) override;
    bool welcomesNewOrganizations() const override { return true; }

    std::optional<CentralAccount> accountByEmail(const std::string& email) override;
    std::optional<CentralAccount> account(const std::string& id) override;
    std::vector<CentralAccount> accountsOf(const std::string& organizationId) override;
    void putAccount(const CentralAccount& a) override;
    void putTogether(const std::vector<Json>& organizations,
                     const std::vector<CentralAccount>& accounts) override;
    long long recordFailure(const std::string& accountId) override;
    void clearFailures(const std::string& accountId) override;
    PasswordCheck checkPassword(const std::string& email, const std::string& password) override;
    bool checkCode(const CentralAccount& account, const std::string& code) override;

    std::optional<CentralDevice> device(const std::string& organizationId) override;
    CentralDevice registerDevice(const std::string& organizationId,
                                 const std::string& name) override;
    void setDeviceStatus(const std::string& organizationId, const std::string& status) override;

    std::string issueTicket(const std::string& kind, const std::string& accountId,
                            long long ttlSeconds, const Json& data = Json::object()) override;
    std::optional<CentralTicket> ticket(const std::string& kind, const std::string& id) override;
    int countAttempt(const std::string& id) override;
    bool consumeTicket(const std::string& id) override;
    void recordResetRequest(const std::string& email) override;

    std::optional<RecordCopy> record(const std::string& organizationId, const std::string& entity,
                                     const std::string& id) override;
    long long putRecord(const std::string& organizationId, const std::string& entity,
                        const std::string& id, const Json& body) override;
    std::optional<long long> putRecordIf(const std::string& organizationId,
                                         const std::string& entity, const std::string& id,
                                         const Json& body, long long baseVersion) override;
    std::vector<Json> bookings(const std::string& organizationId) override;
    // The platform's computers only: a booking request as the website leaves it.
    void putBooking(const std::string& organizationId, const std::string& id, const Json& payload);

    CentralDocuments& documents() override { return *documents_; }
    const std::string& installationId() const override { return options_.installationId; }
    void applyTestSeedIfChanged() override {}

    // One operation of the server; the organisation whose credential signs it ("" for the
    // open clinic's). Throws needsInternet() when the server cannot be reached.
    Json call(const std::string& op, const Json& args, const std::string& organizationId = {});
    // An account as the server takes it: a new second-factor key in base64url, and no hash of
    // a password this form proved itself.
    Json accountJson(const CentralAccount& a);

private:
    std::optional<Credential> credentialFor(const std::string& organizationId);
    CentralAccount withProvenHash(CentralAccount a);

    Options options_;
    std::string sessionKey_; // this run's own: what it proves in the sign-in steps is its own
    std::unique_ptr<CentralDocuments> documents_;
    struct Connections;
    std::unique_ptr<Connections> connections_;
    std::mutex mutex_;
    std::map<std::string, Credential> credentials_;
    // The local hash of a password the server just accepted, for the local copy's offline
    // log-in (the server's hash never leaves it).
    struct Proven {
        std::string hash;
        long long untilMs = 0;
    };
    std::map<std::string, Proven> proven_;
    long long lastFailureMs_ = 0, lastSuccessMs_ = 0;
};

} // namespace svc
