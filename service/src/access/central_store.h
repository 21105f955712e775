// The central system in-process: one SQLite database (central.db, WAL) in its own folder,
// apart from every clinic's data. The folder is DATA/central, or VELMORA_CENTRAL_DIR, which
// several local services on one computer may share: every operation is one transaction, and
// writers take turns under SQLite's lock.
#pragma once

#include "access/central.h"
#include "core/crypto.h"
#include "core/db.h"
#include "core/module.h"

#include <memory>
#include <mutex>
#include <string>

namespace svc {

// The general store on one central database (its own tables in it); sealed collections need
// the key.
std::unique_ptr<CentralDocuments> localCentralDocuments(Db& db,
                                                        std::optional<crypto::Key> sealKey = {});

class LocalCentral final : public Central {
public:
    struct Options {
        std::string folder;      // where central.db lives
        std::string settingPath; // a JSON file whose {"offline": true} takes it offline
        crypto::Key sealKey{};   // seals the second-factor keys and sealed documents
        std::string installationId;
        std::string seedPath; // tests only: VELMORA_TEST_CENTRAL_SEED
        Config config;        // VELMORA_CENTRAL_OFFLINE
        bool shared = false;  // VELMORA_CENTRAL_DIR: other services use the folder too
    };
    // The options of this service: its data folder's central folder and its service key,
    // or a shared VELMORA_CENTRAL_DIR with that folder's own key.
    static Options optionsFor(ServiceContext& service);
    explicit LocalCentral(Options options);
    // On a database opened elsewhere (the central server's PostgreSQL); options.folder unused.
    LocalCentral(Options options, std::unique_ptr<Db> db);

    bool online() override;

    std::optional<Json> organization(const std::string& id) override;
    bool anyOrganization() override;
    void putOrganization(const Json& org) override;
    bool welcomesNewOrganizations() const override { return options_.shared; }

    std::optional<CentralAccount> accountByEmail(const std::string& email) override;
    std::optional<CentralAccount> account(const std::string& id) override;
    std::vector<CentralAccount> accountsOf(const std::string& organizationId) override;
    void putAccount(const CentralAccount& a) override;
    void putTogether(const std::vector<Json>& organizations,
                     const std::vector<CentralAccount>& accounts) override;
    long long recordFailure(const std::string& accountId) override;
    void clearFailures(const std::string& accountId) override;

    std::optional<CentralDevice> device(const std::string& organizationId) override;
    CentralDevice registerDevice(const std::string& organizationId,
                                 const std::string& name) override;
    void setDeviceStatus(const std::string& organizationId, const std::string& status) override;
    // The same for any computer (the central server answers many).
    std::optional<CentralDevice> deviceOf(const std::string& organizationId,
                                          const std::string& installationId);
    CentralDevice registerDeviceOf(const std::string& organizationId,
                                   const std::string& installationId, const std::string& name);
    void setDeviceStatusOf(const std::string& organizationId, const std::string& installationId,
                           const std::string& status);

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
    // Tests and the seed: a booking request as the website leaves it.
    void putBooking(const std::string& organizationId, const std::string& id, const Json& payload);

    CentralDocuments& documents() override { return *documents_; }

    const std::string& installationId() const override { return options_.installationId; }

    void applyTestSeedIfChanged() override;

    Db& db() { return *db_; }

private:
    void open();
    void applySeed(const Json& seed);
    CentralAccount fromRow(const Row& r);
    void writeOrganization(Tx& tx, const Json& org);
    void writeAccount(Tx& tx, const CentralAccount& a);

    Options options_;
    std::unique_ptr<Db> db_;
    std::unique_ptr<CentralDocuments> documents_; // on db_
    std::string seedStamp_;
    std::mutex seedMutex_;
};

} // namespace svc
