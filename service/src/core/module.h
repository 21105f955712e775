// How a feature plugs into the service without editing the core: a Module subclass in its
// own .cpp file, registered with VELMORA_SERVICE_MODULE(ClassName).
//
//   class PatientsModule : public svc::Module {
//   public:
//       std::string name() const override { return "patients"; }
//       void collections(svc::Records& r) override { r.declare({.name = "patients", ...}); }
//       void routes(svc::Router& r, svc::ServiceContext&) override {
//           svc::serveCrud(r, "/api/patients", "patients");
//       }
//   };
//   VELMORA_SERVICE_MODULE(PatientsModule)
#pragma once

#include "core/core.h"
#include "core/db.h"
#include "core/records.h"
#include "core/vault.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace svc {

struct Config {
    std::string dataDir;    // VELMORA_DATA_DIR
    std::string appVersion; // VELMORA_APP_VERSION
    // Any environment variable (VELMORA_ADMIN_EMAIL, VELMORA_CENTRAL_OFFLINE, ...).
    std::string env(const std::string& name, const std::string& fallback = {}) const;
    bool flag(const std::string& name, bool fallback = false) const; // 1/true/yes/on
    static Config fromEnvironment();
};

// Installation-wide JSON values in service.db (remembered people and clinics, update
// settings, backup schedule, ...).
class KeyValue {
public:
    explicit KeyValue(Db& db) : db_(db) {}
    std::optional<Json> get(const std::string& key);
    Json get(const std::string& key, const Json& fallback);
    void put(const std::string& key, const Json& value);
    void remove(const std::string& key);
    // Read, change and write back in one transaction; gives the new value.
    Json update(const std::string& key, const std::function<void(Json&)>& change,
                const Json& fallback = Json::object());

private:
    Db& db_;
};

// Protocol events on standard output ({"event": name, ...keys}).
class Events {
public:
    using Sink = std::function<void(const Json& line)>;
    explicit Events(Sink sink) : sink_(std::move(sink)) {}
    void send(const std::string& event, Json keys = Json::object());
    void progress(const std::string& step) { send("progress", {{"step", step}}); }
    void recovered(const std::string& message) { send("recovered", {{"message", message}}); }

private:
    Sink sink_;
};

// One clinic's data: its folder, database, record store and sealed secrets.
class ClinicContext {
public:
    ServiceContext& service;
    std::string organizationId;
    std::string folder; // DATA/clinics/<id>
    Db& db;
    Records& records;
    SecretStore& secrets; // sealed under the clinic's own data key
    bool created = false; // the database was made on this opening

    // Stored documents (uploads): sealed under the clinic's data key in the database.
    std::string putFile(Tx& tx, const std::string& name, const std::string& contentType,
                        const std::string& bytes, Json meta = Json::object());
    struct File {
        std::string id, name, contentType, bytes;
        Json meta;
    };
    std::optional<File> getFile(const std::string& id);
    bool removeFile(Tx& tx, const std::string& id);

    ClinicContext(ServiceContext& s, std::string org, std::string folder, Db& db, Records& r,
                  SecretStore& sec)
        : service(s), organizationId(std::move(org)), folder(std::move(folder)), db(db), records(r),
          secrets(sec) {}
};

class ServiceContext {
public:
    Config config;
    Vault& vault;
    Db& serviceDb;
    KeyValue& kv;
    Events& events;
    Router& router;

    // The clinic open now (null before start). Requests hold it for their duration.
    std::shared_ptr<ClinicContext> clinic() const;
    std::string activeOrganizationId() const; // "" before start
    // Held shared by every request and by background work on the clinic; taken exclusively
    // when the clinic's data is swapped (switch, restore).
    std::shared_mutex& gate() { return gate_; }

    // Runs job every period on a background thread while the service runs (a module's
    // periodic work); the job holds the gate shared and finds the clinic with clinic().
    // Computers sharing the clinic's server run each pass once between them (core/jobs.h);
    // name keys the job among them ("bed-hold-sweep").
    void every(std::string name, std::chrono::seconds period,
               std::function<void(ServiceContext&)> job);
    void every(std::chrono::seconds period, std::function<void(ServiceContext&)> job);

    ServiceContext(Config c, Vault& v, Db& sdb, KeyValue& k, Events& e, Router& r)
        : config(std::move(c)), vault(v), serviceDb(sdb), kv(k), events(e), router(r) {}

    // Used by the core only.
    void setClinic(std::shared_ptr<ClinicContext> clinic);
    struct Job {
        std::chrono::seconds period;
        std::function<void(ServiceContext&)> run;
    };
    std::vector<Job> takeJobs();

private:
    std::shared_mutex gate_;
    mutable std::mutex clinicMutex_;
    std::shared_ptr<ClinicContext> clinic_;
    std::vector<Job> jobs_;
};

class Module {
public:
    virtual ~Module() = default;
    virtual std::string name() const = 0;
    // Schema steps for each clinic database, in order; ship new steps at the end, never
    // change one that has shipped.
    virtual std::vector<std::string> migrations() const { return {}; }
    // The same steps where one differs per engine (a full-text table, an expression index):
    // override this instead of migrations(). Portable steps are translated for PostgreSQL.
    virtual Migrations schemaSteps() const {
        auto steps = migrations();
        return Migrations(steps.begin(), steps.end());
    }
    // Schema steps for the installation's service.db.
    virtual std::vector<std::string> serviceMigrations() const { return {}; }
    // Collections in the record store (called for every clinic opened).
    virtual void collections(Records&) {}
    // Once when a clinic database is created (after migrations), inside no transaction.
    virtual void seed(ClinicContext&) {}
    // Every time a clinic is opened (start, switch, restore), after seed.
    virtual void open(ClinicContext&) {}
    // Once when this computer has joined the clinic on its server with an administrator's
    // join code, after open: computerId is the id the clinic knows it by.
    virtual void joined(ClinicContext&, const std::string& /*computerId*/,
                        const std::string& /*computerName*/) {}
    // In the transaction that takes a computer out of the clinic on its server: installation
    // is the id its services know it by (empty when the clinic never learnt it).
    virtual void computerRemoved(Tx&, const std::string& /*computerId*/,
                                 const std::string& /*installation*/) {}
    // Once at start: routes serve whichever clinic is open (Request::clinic()).
    virtual void routes(Router&, ServiceContext&) {}
    // At shutdown, once no request runs any more: close what the module keeps open.
    virtual void stop(ServiceContext&) {}
    // Order among modules: lower first (migrations, seed, open). Core features use 0.
    virtual int order() const { return 100; }
};

class ModuleRegistry {
public:
    static ModuleRegistry& instance();
    void add(std::function<std::unique_ptr<Module>()> factory);
    // Every module, made once, sorted by order() then name().
    std::vector<Module*> modules();

private:
    std::vector<std::function<std::unique_ptr<Module>()>> factories_;
    std::vector<std::unique_ptr<Module>> made_;
    std::mutex mutex_;
};

struct ModuleRegistrar {
    explicit ModuleRegistrar(std::function<std::unique_ptr<Module>()> factory) {
        ModuleRegistry::instance().add(std::move(factory));
    }
};

} // namespace svc

#define VELMORA_SERVICE_MODULE_CAT2(a, b) a##b
#define VELMORA_SERVICE_MODULE_CAT(a, b) VELMORA_SERVICE_MODULE_CAT2(a, b)
#define VELMORA_SERVICE_MODULE(Type)                                                               \
    namespace {                                                                                    \
    const ::svc::ModuleRegistrar VELMORA_SERVICE_MODULE_CAT(velmoraModule_, __LINE__){             \
        [] { return std::unique_ptr<::svc::Module>(new Type()); }};                                \
    }
