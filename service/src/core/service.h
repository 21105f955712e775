// The service's life cycle and its command protocol (JSON lines on stdin/stdout).
#pragma once

#include "core/backup.h"
#include "core/core.h"
#include "core/module.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace svc {

class HttpServer;

// A failed command: {"ok": false, "code": code, "error": message}.
class CommandError : public std::runtime_error {
public:
    CommandError(std::string code, const std::string& message)
        : std::runtime_error(message), code(std::move(code)) {}
    std::string code;
};

// Why a second service on one data folder is refused.
inline constexpr const char* kFolderInUse =
    "Velmora Vuvove is running on this folder; close it, then run this again.";

class Service {
public:
    // sink gets every line to write to standard output (replies and events).
    Service(Config config, std::function<void(const Json&)> sink);
    ~Service();

    // Runs one command and gives its reply line ({id, ok, result} or {id, ok, code, error}).
    // Thread-safe; events may be written before the reply.
    Json handle(const Json& command);
    // Stops the HTTP server and background work and closes the databases.
    void stop();
    bool stopped() const { return stopped_; }

    // For tests in the same process.
    int port() const;
    std::string token() const;
    ServiceContext* context() { return context_.get(); }

private:
    Json dispatch(const std::string& cmd, const Json& args);
    Json start(const Json& args);
    Json switchClinic(const Json& args);
    Json backupStatus();
    Json runScheduledBackup(bool force);
    Json updateStatus();
    // A backup of the clinic as its engine makes one (a file copy, or pg_dump of its schema).
    std::size_t backupClinic(ClinicContext& clinic, const BackupManifest& m,
                             const std::string& path, const std::string& passphrase,
                             const BackupProgress& progress);
    Json restoreOnServer(BackupManifest& m, const std::string& archive);
    // Moving this computer's SQLite clinic onto a server, the join codes, and joining.
    Json moveToServer(const Json& args);
    Json makeJoinCode(const Json& args);
    Json joinServer(const Json& args);
    // Takes another computer out of the clinic on its server: its key and its registration go.
    Json removeComputer(const Json& args);
    // The clinic's computers on its server; this one's row made when it has none.
    Json listComputers();
    void listThisComputer(Db& db);
    // A new password of the clinic's database role: changed on the server, and handed to the
    // other computers sealed with the clinic's key, which they take within seconds.
    Json changeDatabasePassword(const Json& args);
    void keepServerPassword(ClinicContext& clinic, const std::string& id,
                            const std::string& password);
    void takeNewServerPassword();
    // The clinic's data key sealed for this computer (its own row on a shared server, else
    // the clinic's), read in c.
    std::optional<std::string> sealedDataKey(Conn& c);

    struct OpenClinic;
    std::shared_ptr<ClinicContext> openClinic(const std::string& organizationId, bool announce);
    // Opens (creating it when missing) the clinic database in folder.
    std::shared_ptr<ClinicContext> loadClinic(const std::string& organizationId,
                                              const std::string& folder, bool announce);
    void closeClinic();
    // Where a clinic folder's records are: a PostgreSQL server (its setting file, or for a
    // new clinic the development server of VELMORA_TEST_PG_URL), or nullopt for the folder's
    // SQLite file.
    std::optional<Db::Server> clinicServer(const std::string& folder) const;
    bool clinicExists(const std::string& folder) const;
    std::string testServerUrl() const;
    // The database password as the setting file keeps it (hex of its sealed bytes).
    std::string sealServerPassword(const std::string& password) const;
    std::string clinicDataKey(ClinicContext& clinic);
    std::string clinicFolder(const std::string& organizationId) const;
    void recoverInterruptedRestore(const std::string& folder);
    void schedulerLoop();
    void lockFolder();
    void unlockFolder();
    void requireStarted() const;

    Config config_;
    std::function<void(const Json&)> sink_;
    Events events_;
    Router router_;
    std::unique_ptr<Vault> vault_;
    std::unique_ptr<Db> serviceDb_;
    std::unique_ptr<SecretStore> serviceSecrets_;
    std::unique_ptr<KeyValue> kv_;
    std::unique_ptr<ServiceContext> context_;
    std::unique_ptr<HttpServer> http_;

    std::mutex lifecycle_; // start, switch, restore, stop
    std::mutex backupMutex_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};

    std::thread scheduler_;
    std::mutex schedMutex_;
    std::condition_variable schedWake_;
    bool schedStop_ = false;
    std::vector<ServiceContext::Job> jobs_;
    std::string passwordTried_; // the handed password last tried (scheduler thread)
    std::string computerId_;    // this installation among the computers sharing a server clinic
    int folderLock_ = -1;       // the data folder's lock, held while started
};

} // namespace svc
