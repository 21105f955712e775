/*
 * Runs the desktop's local service: commands come in as JSON through handle(), dispatch() checks
 * them and calls the method for each, and the result or a refusal goes back as JSON. start() has
 * to succeed before other commands work; it opens the service's own database, then a clinic
 * through openClinic() and loadClinic(), then the HTTP server and the scheduler thread. A clinic
 * lives in a SQLite file or in a schema on a PostgreSQL server, and clinicServer() decides which.
 * Locks are taken in one order: life cycle, backup, then the context's gate, held exclusively to
 * replace the open clinic.
 */
#include "core/service.h"

#include "core/backup.h"
#include "core/clinic_server.h"
#include "core/crypto.h"
#include "core/http_server.h"
#include "core/jobs.h"
#include "core/log.h"
#include "core/numbers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <shared_mutex>

namespace fs = std::filesystem;

namespace svc {

namespace {

// Given to crypto::seal and crypto::open alike wherever the clinic's data key is wrapped, so both
// calls have to go on using the same text. Changing it here would part this code from the keys
// sealed with it earlier in clinics, on computers and in restored files.
const char* kDataKeyAd = "clinic-data-key";

// backupProgress events {step, done, total} of one backup, check or restore: at most four a
// second, and always the last.
BackupProgress progressEvents(Events& events, const std::string& step,
                              const std::string& event = "backupProgress") {
    // Shared by pointer because a std::function may be copied: each copy has to see the same time
    // of the last event, or the limit would count per copy. It starts at 0, so the first call is
    // sent at once. The events object is held by reference and has to outlive the callback.
    auto last = std::make_shared<long long>(0);
    return [&events, step, event, last](std::uint64_t done, std::uint64_t total) {
        const long long now = nowEpochMs();
        if (now - *last < 250 && done < total)
            return;
        // Reached early only by the closing call (done has reached total), which must not be
        // dropped. It waits out the rest of the 250 ms instead: with the last event at 1000 and
        // the end at 1100, it sleeps 150 ms and is sent at about 1250.
        if (now - *last < 250)
            std::this_thread::sleep_for(std::chrono::milliseconds(250 - (now - *last)));
        *last = nowEpochMs();
        events.send(event, {{"step", step}, {"done", done}, {"total", total}});
    };
}

// Steps for service.db, which belongs to the computer and not to a clinic. An owner's schema
// version is compared with the number of its steps, so a change is a new step at the end; editing
// or reordering a step that has run leaves existing databases different from new ones.
std::vector<std::string> serviceCoreSteps() {
    return {R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value BLOB);
CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE secrets (name TEXT PRIMARY KEY, sealed BLOB NOT NULL);
)sql"};
}

// The first step carries two texts, the SQLite one and a PostgreSQL one made from it plus the
// collation. The record store's own steps follow under the same owner, "core", so their positions
// count from the second on; a step put in between would shift the version of databases that have
// run them.
Migrations clinicCoreSteps() {
    const std::string first = R"sql(
CREATE TABLE clinic_meta (key TEXT PRIMARY KEY, value BLOB);
CREATE TABLE secrets (name TEXT PRIMARY KEY, sealed BLOB NOT NULL);
)sql";
    // On a server the clinic's schema gets SQLite's NOCASE as a collation of its own, so that
    // steps and queries that compare without case read the same on both engines.
    Migrations steps = {Migration(first, postgresDdl(first) +
                                             "CREATE COLLATION nocase (provider = icu, locale = "
                                             "'und-u-ks-level2', deterministic = false);\n")};
    for (auto& s : Records::migrations())
        steps.push_back(s);
    return steps;
}

// Every owner's schema steps of a clinic database, in the order they run.
std::vector<std::pair<std::string, Migrations>> clinicOwners() {
    // The order matters because loadClinic() and moveToServer() both run the steps in it: a
    // module's tables may build on those of core and of the computers. Both use this one list, so
    // a clinic moved to a server gets the same tables and versions as one opened there.
    std::vector<std::pair<std::string, Migrations>> owners;
    owners.emplace_back("core", clinicCoreSteps());
    owners.emplace_back("computers", computerSteps());
    for (Module* m : ModuleRegistry::instance().modules())
        owners.emplace_back(m->name(), m->schemaSteps());
    return owners;
}

// The password in a clinic's server.json is sealed with this text under the computer's clinic wrap
// key, while the one handed to other computers uses the clinic's data key and the text below
// followed by the change's id. The two sealed forms are therefore not interchangeable.
const char* kServerPasswordAd = "clinic-server-password";
// A new database password handed to the clinic's computers, sealed with the clinic's key.
const char* kSharedPasswordAd = "clinic-shared-server-password:";
// A clinic folder holding this file keeps its records on a PostgreSQL server.
const char* kServerSetting = "server.json";
// Suites only: the schema of the clinic on VELMORA_TEST_PG_URL's server.
const char* kTestServerMark = "clinic.pg-test";
// Told to a computer that reaches the clinic's server but has no usable key there. loadClinic()
// sends it with the code WRAP_KEY_MISMATCH, one of the two codes for which start() with forJoin
// falls back to another clinic on this computer, so that the new join can be made.
const char* kNotListed = "This computer is no longer one of the clinic's computers on its database "
                         "server: it was taken out, or joined after the backup that was restored "
                         "there. Ask the administrator for a new join code and join this "
                         "computer again.";

std::string thisHostName() {
    // The array is zeroed and one byte less than its size is offered, so the name ends in a zero
    // even when it is cut short. A failed call leaves an empty name.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// The name a clinic's connections give the server: a restore on one computer ends the others'
// sessions of that clinic by it, so they reconnect to the restored tables.
std::string sessionName(const std::string& schema) {
    // PostgreSQL cuts application_name to 63 bytes, so the cut is made here too: restoreOnServer()
    // looks for this exact text in pg_stat_activity, and an uncut name would match no session
    // there. A schema of 43 characters gives 51 with the prefix and stays whole.
    return ("velmora-" + schema).substr(0, 63);
}

// A libpq URI or key=value text with the clinic's session name added.
std::string withSessionName(const std::string& conninfo, const std::string& schema) {
    // The two libpq forms take a further setting differently: a URI as a query parameter, after
    // "?" when it has none yet and "&" otherwise, and the key=value form as one more pair after a
    // space. clinicServer() uses both, the URI form for the suites' server.
    if (conninfo.rfind("postgresql://", 0) == 0 || conninfo.rfind("postgres://", 0) == 0)
        return conninfo + (conninfo.find('?') == std::string::npos ? "?" : "&") +
               "application_name=" + sessionName(schema);
    return conninfo + " application_name='" + sessionName(schema) + "'";
}

// One key=value of a libpq connection string, quoted.
std::string connPart(const std::string& key, const std::string& value) {
    // Inside single quotes libpq reads a backslash as an escape, so a quote or backslash in the
    // value gets one before it. The password a'b\c becomes password='a\'b\\c' with a blank after
    // it, which parts it from the next pair. Without this a password could end its own value
    // early.
    std::string out = key + "='";
    for (char ch : value) {
        if (ch == '\\' || ch == '\'')
            out.push_back('\\');
        out.push_back(ch);
    }
    return out + "' ";
}

// A missing key and a value that is no text both give "", so callers cannot tell them apart.
// requireText() builds on this: a number sent where a text is needed is refused with the same
// sentence as an absent one.
std::string text(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// The sentence is shown to the person as it is, so each caller words it as what to do next. An
// empty text is refused too; a text of blanks passes, since nothing is trimmed here.
std::string requireText(const Json& args, const char* key, const std::string& sentence) {
    std::string v = text(args, key);
    if (v.empty())
        throw CommandError("BAD_REQUEST", sentence);
    return v;
}

std::string normaliseEmail(std::string e) {
    auto b = e.find_first_not_of(" \t\r\n");
    auto t = e.find_last_not_of(" \t\r\n");
    e = b == std::string::npos ? std::string() : e.substr(b, t - b + 1);
    std::transform(e.begin(), e.end(), e.begin(), ::tolower);
    return e;
}

// A rename is an entry in the folder, and syncing the file alone does not bring that entry to
// disk; syncing the folder does. A folder that cannot be opened is passed over without an error,
// so this strengthens a step and does not decide whether it succeeded.
void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The bytes are synced under a temporary name before the rename puts them in place in one step, so
// a reader meets the old content or the new, not a half-written file. Renaming first could leave
// the real name pointing at data not yet on disk. The markers and settings that decide how a
// clinic opens go through here.
void writeFileSynced(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".tmp";
    {
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f)
            throw std::runtime_error("cannot write " + path);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fflush(f);
        ::fsync(fileno(f));
        std::fclose(f);
    }
    fs::rename(tmp, path);
    syncFolder(fs::path(path).parent_path().string());
}

// Takes the database together with the side files SQLite may keep beside it. A leftover
// write-ahead log next to a new file of the same name would belong to another database. Errors, a
// missing file among them, are dropped, so it can be called on a path that was never made.
void removeDbFiles(const std::string& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(path + suffix, ec);
}

// The write-ahead log can hold committed changes that are not in the main file yet, so it has to
// travel with it under the matching name. Side files that do not exist are skipped; a rename that
// fails throws, and the caller has to put things back. The database must be closed before this
// runs.
void moveDbFiles(const std::string& from, const std::string& to) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        if (fs::exists(from + suffix, ec))
            fs::rename(from + suffix, to + suffix);
    }
}

// <schema>_before_<yymmddhhmmss>: a clinic's own schema (clinic_ and its 36-character id) stays
// whole within PostgreSQL's 63 characters; only a longer chosen name is shortened.
std::string asideSchema(const std::string& schema) {
    char stamp[16] = {};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%y%m%d%H%M%S", &tm);
    // The tail is 8 characters of "_before_" and 12 of stamp, 20 in all, which leaves 43 for the
    // schema's name: exactly "clinic_" (7) and an id of 36. A chosen name of 50 characters loses
    // its last 7. PostgreSQL would otherwise cut the end, which holds the stamp.
    const std::string tail = std::string("_before_") + stamp;
    return schema.substr(0, 63 - tail.size()) + tail;
}

// The fields run from year to second at a fixed width, as in 2026-01-31-213000, so names that
// differ in the stamp alone sort by local time. The names of scheduled backups and of files set
// aside are built from it.
std::string localStamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &tm);
    return buf;
}

// The base that stored settings are laid over, both when they are changed and when they are shown.
// A key added here therefore appears with its default for computers whose stored settings lack it;
// updateSettings has to learn to check it as well, since it refuses keys it does not know.
const Json kDefaultUpdateSettings = {{"autoCheck", true},
                                     {"channel", "stable"},
                                     {"installMode", "ask"},
                                     {"quietStart", "22:00"},
                                     {"quietEnd", "06:00"}};

// The length and the digits are checked before std::stoi reads them, so it gets two digits and
// cannot throw. "23:59" passes; "24:00" fails on the hour, and "9:30" on its length of four.
bool isClockTime(const std::string& s) {
    return s.size() == 5 && std::isdigit(static_cast<unsigned char>(s[0])) &&
           std::isdigit(static_cast<unsigned char>(s[1])) && s[2] == ':' &&
           std::isdigit(static_cast<unsigned char>(s[3])) &&
           std::isdigit(static_cast<unsigned char>(s[4])) && std::stoi(s.substr(0, 2)) < 24 &&
           std::stoi(s.substr(3, 2)) < 60;
}

// Reads the first 19 characters as UTC and drops what follows, so a fraction of a second is lost:
// "1970-01-01T00:01:00.500Z" gives 60000. A short or unreadable text gives 0, which the callers
// take as "no such time" by testing for a value above 0.
long long epochMsFromIso(const std::string& iso) {
    std::tm tm{};
    if (iso.size() < 19 || !strptime(iso.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm))
        return 0;
    return static_cast<long long>(timegm(&tm)) * 1000;
}

} // namespace

// Finds the sealed form of the clinic's key that this computer may open, or none. None covers
// several cases: a new schema without tables, a clinic without a key yet, and a computer that is
// not listed. Callers that need the difference check further, as loadClinic() does. The own row
// comes first because only it is sealed for this computer once several share the clinic.
std::optional<std::string> Service::sealedDataKey(Conn& c) {
    if (!c.hasTable("clinic_meta"))
        return std::nullopt;
    if (auto mine = computerKey(c, computerId_))
        return mine;
    // Once the first computer has a row of its own, the clinic's key is nobody's: a computer
    // without a row is not one of the clinic's.
    if (c.one("SELECT 1 FROM clinic_meta WHERE key = 'computersListed'"))
        return std::nullopt;
    // The clinic's one shared row is the fallback while the mark above is unset: a clinic in a
    // SQLite file, or one on a server before listThisComputer() has given the first computer a
    // row.
    auto r = c.one("SELECT value FROM clinic_meta WHERE key = 'dataKey'");
    if (!r)
        return std::nullopt;
    return r->text(0);
}

// Returns the key in plain, so the caller owns wiping it; the backups put it in the manifest and
// wipe it there after use. A key that is absent and one that does not open end in the same
// refusal.
std::string Service::clinicDataKey(ClinicContext& clinic) {
    auto sealed = clinic.db.read([&](Conn& c) { return sealedDataKey(c); });
    auto key = sealed ? crypto::open(vault_->clinicWrapKey(), *sealed, kDataKeyAd) : std::nullopt;
    if (!key)
        throw CommandError("FAILED", "The clinic's data key could not be unlocked.");
    return *key;
}

// Holds together what one open clinic needs. Members are destroyed in reverse order, so the
// context goes first, then the records and secrets that refer to the database, and the database
// last; reordering them would leave references to a closed database. loadClinic() hands out a
// pointer to ctx that keeps this whole object alive.
struct Service::OpenClinic {
    std::unique_ptr<Db> db;
    std::unique_ptr<SecretStore> secrets;
    std::unique_ptr<Records> records;
    std::optional<ClinicContext> ctx;
};

// events_ is built from the member sink_, not from the parameter, which has been moved from by
// then. This relies on sink_ being declared before events_ in the class, since members are made in
// the order of declaration.
Service::Service(Config config, std::function<void(const Json&)> sink)
    : config_(std::move(config)), sink_(std::move(sink)), events_(sink_) {}

// stop() does its work once, so a shutdown command before this costs nothing. It is needed here
// because destroying a scheduler thread that is still joinable would end the process.
Service::~Service() {
    stop();
}

// There is an HTTP server only between a successful start() and stop(); outside that the port
// reads 0 and the token is empty.
int Service::port() const {
    return http_ ? http_->port() : 0;
}
std::string Service::token() const {
    return http_ ? http_->token() : std::string();
}

void Service::requireStarted() const {
    if (!started_)
        throw CommandError("NOT_STARTED",
                           "The service has not been started yet. Send start with the wrap key "
                           "first.");
}

// The outer edge of the command channel: a refusal or failure raised below becomes a reply with ok
// false, a code and a sentence. The id is echoed, null when none was sent, so the sender can match
// the reply. Handlers are tried from top to bottom, so the specific ones have to stay above
// std::exception or their codes would turn into FAILED.
Json Service::handle(const Json& command) {
    Json reply = Json::object();
    reply["id"] = command.contains("id") ? command["id"] : Json();
    try {
        std::string cmd = text(command, "cmd");
        if (cmd.empty())
            throw CommandError("UNKNOWN_COMMAND", "The command has no name (cmd).");
        Json result = dispatch(cmd, command);
        reply["ok"] = true;
        // A result is an object in each successful reply; a method that returned something else
        // gives an empty one.
        reply["result"] = result.is_object() ? result : Json::object();
    } catch (const CommandError& e) {
        reply["ok"] = false;
        reply["code"] = e.code;
        reply["error"] = e.what();
    } catch (const BackupError& e) {
        reply["ok"] = false;
        reply["code"] = e.code;
        reply["error"] = e.what();
    } catch (const HttpError& e) {
        // A module's refusal while opening a clinic keeps its code and sentence.
        reply["ok"] = false;
        reply["code"] = e.code;
        reply["error"] = e.message();
    } catch (const DbError& e) {
        logLine(std::string("command failed: ") + e.what());
        reply["ok"] = false;
        // An unreachable server gets its own code and a fixed sentence, so the screens can tell a
        // lost connection from a failed command. The database's own text goes to the log in both
        // cases.
        if (e.unreachable()) {
            reply["code"] = "DATABASE_UNREACHABLE";
            reply["error"] = kUnreachableSentence;
        } else {
            reply["code"] = "FAILED";
            reply["error"] = std::string("The service could not complete this: ") + e.what();
        }
    } catch (const std::exception& e) {
        logLine(std::string("command failed: ") + e.what());
        reply["ok"] = false;
        reply["code"] = "FAILED";
        reply["error"] = std::string("The service could not complete this: ") + e.what();
    }
    return reply;
}

Json Service::dispatch(const std::string& cmd, const Json& args) {
    // These two are answered before the checks below: start is what makes the service started, and
    // shutdown has to work in each state, even before a start.
    if (cmd == "start")
        return start(args);
    if (cmd == "shutdown") {
        stop();
        return Json::object();
    }
    // A command has to be both here and in the chain below. The set lets an unknown name be
    // refused as such even before the service has started, instead of with NOT_STARTED; a name
    // listed here without a branch ends at the last throw.
    static const std::set<std::string> known = {"switchClinic",
                                                "noteClinic",
                                                "rememberPerson",
                                                "clinicForPerson",
                                                "updateStatus",
                                                "updateCheck",
                                                "updateDownload",
                                                "updateInstall",
                                                "updateSettings",
                                                "backupStatus",
                                                "backup",
                                                "restore",
                                                "verifyBackup",
                                                "setBackupSchedule",
                                                "stopBackupSchedule",
                                                "backupNow",
                                                "moveToServer",
                                                "makeJoinCode",
                                                "joinServer",
                                                "removeComputer",
                                                "listComputers",
                                                "changeDatabasePassword",
                                                "resendReady"};
    if (!known.count(cmd))
        throw CommandError("UNKNOWN_COMMAND",
                           "The service does not know the command \"" + cmd + "\".");
    if (stopped_)
        throw CommandError("STOPPED", "The service is shutting down.");
    requireStarted();

    if (cmd == "switchClinic")
        return switchClinic(args);
    if (cmd == "noteClinic") {
        std::string org =
            requireText(args, "organizationId", "Which clinic? organizationId is missing.");
        kv_->update("clinics", [&](Json& v) {
            // Indexing makes a null entry for a clinic not seen before; being no object, it is
            // replaced by one with firstSeenAt. A known clinic keeps that time and gets a new
            // lastUsedAt.
            Json& entry = v[org];
            if (!entry.is_object())
                entry = {{"firstSeenAt", nowIso()}};
            entry["lastUsedAt"] = nowIso();
        });
        return Json::object();
    }
    if (cmd == "rememberPerson") {
        std::string email = normaliseEmail(text(args, "email"));
        if (email.empty())
            throw CommandError("BAD_REQUEST", "Whose clinic? email is missing.");
        std::string org =
            requireText(args, "organizationId", "Which clinic? organizationId is missing.");
        kv_->update("people", [&](Json& v) {
            v[email] = {{"organizationId", org}, {"at", nowIso()}};
        });
        return Json::object();
    }
    if (cmd == "clinicForPerson") {
        std::string email = normaliseEmail(text(args, "email"));
        Json people = kv_->get("people", Json::object());
        Json out = Json::object();
        auto it = people.find(email);
        // An address that is empty or not remembered gives organizationId null and no error. The
        // open clinic's id goes along, so the caller can see whether a switch is needed.
        out["organizationId"] = (!email.empty() && it != people.end() && it->is_object())
                                    ? it->value("organizationId", Json())
                                    : Json();
        out["active"] = context_->activeOrganizationId();
        return out;
    }

    if (cmd == "updateStatus")
        return updateStatus();
    if (cmd == "updateCheck") {
        // No update source is configured for this copy: record that none is on offer.
        kv_->update("updates", [](Json& v) {
            v["lastCheckAt"] = nowIso();
            v.erase("lastError");
            v.erase("available");
        });
        return updateStatus();
    }
    if (cmd == "updateDownload")
        throw CommandError("NO_UPDATE", "There is no update to download. Check for updates first.");
    if (cmd == "updateInstall")
        throw CommandError("NO_UPDATE", "There is no downloaded update to install.");
    if (cmd == "updateSettings") {
        auto it = args.find("settings");
        if (it == args.end() || !it->is_object())
            throw CommandError("BAD_REQUEST", "The update settings are missing.");
        const Json& s = *it;
        // The whole set is checked before anything is stored, so one unknown key or bad value
        // leaves the settings as they were. Only the keys sent are then replaced; the others keep
        // their stored value or default.
        for (auto& [k, v] : s.items()) {
            bool ok = false;
            if (k == "autoCheck")
                ok = v.is_boolean();
            else if (k == "channel")
                ok = v.is_string() && (v == "stable" || v == "testing");
            else if (k == "installMode")
                ok = v.is_string() && (v == "ask" || v == "quiet-hours");
            else if (k == "quietStart" || k == "quietEnd")
                ok = v.is_string() && isClockTime(v.get<std::string>());
            else
                throw CommandError("BAD_REQUEST", "Unknown update setting \"" + k + "\".");
            if (!ok)
                throw CommandError("BAD_REQUEST",
                                   "The update setting \"" + k + "\" has a value it cannot take.");
        }
        kv_->update("updates", [&](Json& v) {
            Json settings = v.value("settings", kDefaultUpdateSettings);
            for (auto& [k, val] : s.items())
                settings[k] = val;
            v["settings"] = settings;
        });
        return updateStatus();
    }

    if (cmd == "backupStatus")
        return backupStatus();
    if (cmd == "backup") {
        std::string path = requireText(args, "path", "Choose where to save the backup.");
        std::string pass = text(args, "passphrase");
        if (charLength(pass) < 10)
            throw CommandError("BAD_PASSPHRASE", "Use a passphrase of at least 10 characters.");
        if (!fs::path(path).is_absolute())
            throw CommandError("BAD_REQUEST", "The backup needs a full path to save to.");
        std::error_code ec;
        if (fs::is_directory(path, ec))
            throw CommandError("BAD_REQUEST", "Choose a file name for the backup, not a folder.");
        // Backups by hand, scheduled backups and restores share this mutex, so one runs at a time.
        // The gate is taken shared after it: the clinic cannot be replaced under the copy, because
        // a switch, a restore or a move needs the gate exclusively.
        std::lock_guard<std::mutex> lock(backupMutex_);
        std::shared_lock<std::shared_mutex> gate(context_->gate());
        auto clinic = context_->clinic();
        BackupManifest m;
        m.createdAt = nowIso();
        m.organizationId = clinic->organizationId;
        m.appVersion = config_.appVersion;
        // The clinic's key goes into the manifest because it is sealed in the database for this
        // computer's wrap key alone; a restore elsewhere takes it from the manifest and seals it
        // anew. The manifest's copy is wiped once the backup is written.
        m.dataKey = clinicDataKey(*clinic);
        std::size_t bytes = backupClinic(*clinic, m, path, pass, progressEvents(events_, "backup"));
        crypto::wipe(m.dataKey);
        return {{"bytes", bytes}, {"path", path}, {"createdAt", m.createdAt}};
    }
    if (cmd == "verifyBackup") {
        std::string path = requireText(args, "path", "Choose the backup file to check.");
        std::string pass = text(args, "passphrase");
        if (pass.empty())
            throw CommandError("BAD_PASSPHRASE", "Enter the passphrase of the backup.");
        fs::create_directories(config_.dataDir + "/tmp");
        // The check unpacks the backup into a database file of its own under tmp and leaves the
        // open clinic untouched. The random part keeps two checks apart, and the guard below
        // removes the file on return and on an exception.
        std::string out = config_.dataDir + "/tmp/verify-" + crypto::randomHex(8) + ".db";
        struct Rm {
            std::string p;
            ~Rm() { removeDbFiles(p); }
        } rm{out};
        BackupManifest m = readBackup(path, pass, out, progressEvents(events_, "check"));
        return {{"createdAt", m.createdAt},
                {"documents", m.documents},
                {"organizationId", m.organizationId}};
    }
    if (cmd == "restore") {
        std::string path = requireText(args, "path", "Choose the backup file to restore.");
        std::string pass = text(args, "passphrase");
        if (pass.empty())
            throw CommandError("BAD_PASSPHRASE", "Enter the passphrase of the backup.");
        // The life cycle lock keeps a switch, move, join or shutdown out for the whole restore,
        // and the backup lock keeps a backup from copying a clinic that is being replaced.
        // Requests still run while the archive is read; the gate is taken later, just for the
        // swap.
        std::lock_guard<std::mutex> life(lifecycle_);
        std::lock_guard<std::mutex> lock(backupMutex_);
        fs::create_directories(config_.dataDir + "/tmp");
        std::string incoming = config_.dataDir + "/tmp/restore-" + crypto::randomHex(8) + ".db";
        struct Rm {
            std::string p;
            ~Rm() { removeDbFiles(p); }
        } rm{incoming};
        // Everything is checked before anything changes.
        BackupManifest m = readBackup(path, pass, incoming, progressEvents(events_, "restore"));
        // The manifest says what kind of archive this is. restoreOnServer() relies on the two
        // locks held here and takes the gate itself, so the call has to come before the gate is
        // locked below.
        if (m.onServer)
            return restoreOnServer(m, incoming);
        {
            // The restored file still holds a key sealed where the backup was made. It is replaced
            // by the manifest's key sealed under this computer's wrap key; otherwise loadClinic()
            // would refuse the file with WRAP_KEY_MISMATCH. The block ends the connection before
            // the file is renamed into place.
            Db in(incoming, Db::Options{.create = false, .poolSize = 1});
            std::string sealed = crypto::seal(vault_->clinicWrapKey(), m.dataKey, kDataKeyAd);
            in.write([&](Tx& tx) {
                tx.exec("INSERT INTO clinic_meta (key, value) VALUES ('dataKey', ?) ON "
                        "CONFLICT(key) DO UPDATE SET value = excluded.value",
                        {Blob{sealed}});
            });
        }
        crypto::wipe(m.dataKey);
        // clinicServer() reads server.json before it looks for a file, so a clinic.db restored
        // beside it would not be what the clinic opens from.
        if (fs::exists(clinicFolder(m.organizationId) + "/" + kServerSetting))
            throw CommandError("RESTORE_FAILED",
                               "This clinic's records are kept on a database server; a backup "
                               "is not restored over them from here.");

        // From here requests wait until the clinic is set again. The id of the open clinic is read
        // before closeClinic(), because it may differ from the backup's clinic and is the one to
        // reopen when the restore fails.
        std::unique_lock<std::shared_mutex> gate(context_->gate());
        const std::string previousOrg = context_->activeOrganizationId();
        closeClinic();
        const std::string folder = clinicFolder(m.organizationId);
        fs::create_directories(folder);
        const std::string live = folder + "/clinic.db";
        const std::string aside = "clinic.before-restore-" + localStamp() + ".db";
        bool hadLive = fs::exists(live);
        const std::string marker = folder + "/restore.pending";
        try {
            // The marker is on disk before the first file moves and names where the old records
            // go, or null when there were none. A process that ends between the moves leaves it
            // behind, and recoverInterruptedRestore() uses it at the next opening to put the old
            // file back.
            writeFileSynced(marker, Json{{"aside", hadLive ? Json(aside) : Json()}}.dump());
            if (hadLive)
                moveDbFiles(live, folder + "/" + aside);
            fs::rename(incoming, live);
            // A suite's server clinic restored from a backup opens from the file.
            fs::remove(folder + "/" + kTestServerMark);
            syncFolder(folder);
            // The marker goes once the new file is in place and the folder is synced, and before
            // openClinic(): that call runs recoverInterruptedRestore(), which would take a marker
            // still there for a cut-short restore and swap the old records back in.
            fs::remove(marker);
            syncFolder(folder);
            context_->setClinic(openClinic(m.organizationId, false));
        } catch (const std::exception& e) {
            logLine(std::string("restore failed: ") + e.what());
            recoverInterruptedRestore(folder);
            try {
                context_->setClinic(openClinic(previousOrg, false));
            } catch (const std::exception& again) {
                logLine(std::string("reopening after a failed restore failed: ") + again.what());
            }
            throw CommandError("RESTORE_FAILED",
                               "The backup could not be restored; your records are as they "
                               "were.");
        }
        kv_->put("activeClinic", m.organizationId);
        // Sessions opened on the records before the restore end here.
        const long long validFrom = nowEpochMs();
        // The time is kept twice on purpose: the vault refuses older tokens from now on, and the
        // stored value lets start() set the same limit after a restart.
        kv_->put("tokensValidFromMs", validFrom);
        vault_->refuseTokensBefore(validFrom);
        return {{"organizationId", m.organizationId}, {"createdAt", m.createdAt}};
    }
    if (cmd == "setBackupSchedule") {
        std::string folder = requireText(args, "folder", "Choose a folder for the backups.");
        std::string pass = text(args, "passphrase");
        if (charLength(pass) < 10)
            throw CommandError("BAD_PASSPHRASE", "Use a passphrase of at least 10 characters.");
        std::error_code ec;
        if (!fs::path(folder).is_absolute() || !fs::is_directory(folder, ec))
            throw CommandError("BAD_FOLDER", "The folder " + folder + " does not exist.");
        // The interval may be a fraction, from 1 to 24 * 366 = 8784 hours, while the number of
        // backups kept has to be a whole one. When either is not sent, the defaults are 24 hours
        // and 14 files, the same ones backupStatus() shows.
        double interval = 24;
        if (auto it = args.find("intervalHours"); it != args.end()) {
            if (!it->is_number() || it->get<double>() < 1 || it->get<double>() > 24 * 366)
                throw CommandError("BAD_REQUEST",
                                   "The backup interval must be between 1 hour and a year.");
            interval = it->get<double>();
        }
        long long keep = 14;
        if (auto it = args.find("keep"); it != args.end()) {
            if (!it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 1000)
                throw CommandError("BAD_REQUEST",
                                   "The number of backups kept must be between 1 and 1000.");
            keep = it->get<long long>();
        }
        std::lock_guard<std::mutex> lock(backupMutex_);
        // The passphrase goes into the sealed service secrets and not into the schedule's record,
        // which backupStatus() reads from. The scheduled run fetches it from there.
        serviceSecrets_->put("backup-passphrase", pass);
        kv_->update("backupSchedule", [&](Json& v) {
            // The last success and error speak of the folder they happened in, so another folder
            // starts without them. With the same folder they stay, and a remaining error keeps the
            // shorter wait of an hour at most in runScheduledBackup().
            if (v.value("folder", "") != folder) {
                v.erase("lastSuccessAt");
                v.erase("lastError");
            }
            v["configured"] = true;
            v["folder"] = folder;
            // A whole number of hours is stored as an integer, so 24.0 is shown as 24, while 1.5
            // stays as it is.
            v["intervalHours"] = interval == static_cast<long long>(interval)
                                     ? Json(static_cast<long long>(interval))
                                     : Json(interval);
            v["keep"] = keep;
            v["configuredAt"] = nowIso();
        });
        // Wakes the scheduler to look at the new schedule. That does not start a backup at once:
        // configuredAt counts as the last time, so the first automatic one comes after a full
        // interval, or within an hour where an error is still recorded.
        schedWake_.notify_all();
        return backupStatus();
    }
    if (cmd == "stopBackupSchedule") {
        std::lock_guard<std::mutex> lock(backupMutex_);
        // The folder, interval and last success stay in the record, so the status can still show
        // them while automatic backups are off. The passphrase is removed, so turning them on
        // again needs a new one.
        kv_->update("backupSchedule", [](Json& v) { v["configured"] = false; });
        serviceSecrets_->remove("backup-passphrase");
        return backupStatus();
    }
    if (cmd == "backupNow")
        return runScheduledBackup(true);
    if (cmd == "moveToServer")
        return moveToServer(args);
    if (cmd == "makeJoinCode")
        return makeJoinCode(args);
    if (cmd == "joinServer")
        return joinServer(args);
    if (cmd == "removeComputer")
        return removeComputer(args);
    if (cmd == "listComputers")
        return listComputers();
    if (cmd == "changeDatabasePassword")
        return changeDatabasePassword(args);
    if (cmd == "resendReady") {
        // Says "ready" again as after a self-restart, so the desktop's recovery can be tested.
        events_.send("ready",
                     {{"port", http_->port()}, {"token", http_->token()}, {"restarted", true}});
        return Json::object();
    }
    throw CommandError("UNKNOWN_COMMAND", "The service does not know the command \"" + cmd + "\".");
}

// Builds the answer field by field from the stored record instead of passing it on, so something
// stored under another name does not reach the screens by itself. Stored settings are laid over
// the defaults, which fills in keys that were never saved.
Json Service::updateStatus() {
    Json v = kv_->get("updates", Json::object());
    Json out = Json::object();
    out["currentVersion"] = config_.appVersion;
    if (v.contains("lastCheckAt"))
        out["lastCheckAt"] = v["lastCheckAt"];
    if (v.contains("lastError"))
        out["lastError"] = v["lastError"];
    Json settings = kDefaultUpdateSettings;
    if (v.contains("settings") && v["settings"].is_object())
        for (auto& [k, val] : v["settings"].items())
            settings[k] = val;
    out["settings"] = settings;
    out["history"] = v.value("history", Json::array());
    return out;
}

// Reports the schedule and works out whether a backup is overdue. Like updateStatus() it copies
// named fields, and it falls back to 24 hours and 14 files for a record that lacks them. It takes
// no lock of its own, so methods that hold the backup lock can return it.
Json Service::backupStatus() {
    Json v = kv_->get("backupSchedule", Json::object());
    Json out = Json::object();
    bool configured = v.value("configured", false);
    out["configured"] = configured;
    if (v.contains("folder"))
        out["folder"] = v["folder"];
    out["intervalHours"] = v.value("intervalHours", Json(24));
    out["keep"] = v.value("keep", Json(14));
    if (v.contains("lastSuccessAt"))
        out["lastSuccessAt"] = v["lastSuccessAt"];
    if (v.contains("lastError"))
        out["lastError"] = v["lastError"];
    bool overdue = false;
    if (configured) {
        double hours = v.value("intervalHours", 24.0);
        // The time counted from is the last success, or the setup when there was none yet, so a
        // schedule made a moment ago is not overdue. The times are written by nowIso() in one
        // format, so the later text is also the later time and std::max can compare them as texts.
        std::string since = v.value("lastSuccessAt", v.value("configuredAt", std::string()));
        // A server clinic backed up by another computer of the hospital is not overdue here.
        since = std::max(since, v.value("doneElsewhereAt", std::string()));
        long long at = epochMsFromIso(since);
        // One hour of grace: a run takes a while and the computer may have slept.
        overdue = at > 0 && nowEpochMs() - at > static_cast<long long>((hours + 1) * 3600000.0);
    }
    out["overdue"] = overdue;
    out["automatic"] = false;
    return out;
}

// One backup into the schedule's folder. The scheduler calls it with force false every few seconds
// and it mostly returns at once because nothing is due; backupNow forces it past the waiting. A
// failed backup does not throw: its sentence is kept as lastError and comes back in the status.
// Just a forced call without a schedule is refused with an error.
Json Service::runScheduledBackup(bool force) {
    std::lock_guard<std::mutex> lock(backupMutex_);
    Json v = kv_->get("backupSchedule", Json::object());
    if (!v.value("configured", false)) {
        if (force)
            throw CommandError("BACKUP_NOT_CONFIGURED",
                               "Automatic backups are off. Choose a folder first.");
        return backupStatus();
    }
    std::optional<std::int64_t> pass; // a server clinic's pass of the schedule
    std::string job;                  // its passes, one series for each interval
    if (!force) {
        double hours = v.value("intervalHours", 24.0);
        // The wait runs from the latest of success, attempt and setup. Counting attempts keeps a
        // failing backup from starting again at each look of the scheduler.
        long long last = std::max({epochMsFromIso(v.value("lastSuccessAt", "")),
                                   epochMsFromIso(v.value("lastAttemptAt", "")),
                                   epochMsFromIso(v.value("configuredAt", ""))});
        bool failedLast = v.contains("lastError");
        // After a failure the next try comes within an hour, so a folder that was unplugged is
        // used soon after it returns. A 24-hour schedule then waits 1 hour; without an error it
        // waits the full 24.
        double wait = failedLast ? std::min(hours, 1.0) : hours;
        if (last > 0 && nowEpochMs() - last < static_cast<long long>(wait * 3600000.0))
            return backupStatus();
        // The computers of a server clinic share one schedule's passes: one of them backs the
        // clinic up per due time; the others note that it was done and wait for the next one.
        if (auto clinic = context_->clinic(); clinic && clinic->db.engine() == Engine::Postgres) {
            const std::chrono::milliseconds period(static_cast<long long>(hours * 3600000.0));
            // The interval is part of the series' name: 24 hours give "scheduled-backup:86400000".
            // Computers with the same interval share one series, and one with another interval has
            // its own, so their pass numbers are not compared.
            pass = passOf(period);
            job = "scheduled-backup:" + std::to_string(period.count());
            if (lastPass(clinic->db, job) >= *pass) {
                kv_->update("backupSchedule", [](Json& s) {
                    // Noting an attempt makes this computer wait again instead of asking the
                    // server at each look, and doneElsewhereAt keeps backupStatus() from calling
                    // it overdue. lastSuccessAt is left alone, because this computer wrote no
                    // file.
                    s["lastAttemptAt"] = nowIso();
                    s["doneElsewhereAt"] = nowIso();
                });
                return backupStatus();
            }
        }
    }
    const std::string folder = v.value("folder", "");
    std::string error;
    bool skipped = false; // another computer runs this pass now
    try {
        auto passphrase = serviceSecrets_->get("backup-passphrase");
        if (!passphrase)
            throw BackupError("BACKUP_FAILED",
                              "The backup passphrase is missing. Turn automatic backups on again.");
        std::error_code ec;
        // Checked at each run because the folder may sit on a removable or network drive that was
        // there when the schedule was made. The sentence ends up as lastError, so it tells the
        // person what to do.
        if (!fs::is_directory(folder, ec))
            throw BackupError("BACKUP_FAILED", "The backup folder " + folder +
                                                   " is not available. Connect it or choose "
                                                   "another folder.");
        std::shared_lock<std::shared_mutex> gate(context_->gate());
        auto clinic = context_->clinic();
        std::string name = folder + "/velmora-backup-" + localStamp();
        std::string file = name + ".vlbk";
        // The stamp counts in seconds, so two backups within one second would meet in a name. The
        // loop tries -2, -3 and so on until a name is free, so no existing backup is written over.
        for (int n = 2; fs::exists(file); ++n)
            file = name + "-" + std::to_string(n) + ".vlbk";
        BackupManifest m;
        m.createdAt = nowIso();
        m.organizationId = clinic->organizationId;
        m.appVersion = config_.appVersion;
        m.dataKey = clinicDataKey(*clinic);
        // Without a pass (a forced run, or a clinic in a file) the backup is simply made. With
        // one, runOnce() decides over the clinic's database whether this computer does it; when it
        // returns false another one has the pass, and the run counts as skipped.
        if (!pass) {
            backupClinic(*clinic, m, file, *passphrase, progressEvents(events_, "scheduled"));
        } else if (!runOnce(clinic->db, job, *pass, [&] {
                       backupClinic(*clinic, m, file, *passphrase,
                                    progressEvents(events_, "scheduled"));
                   })) {
            skipped = true;
        }
        crypto::wipe(m.dataKey);
        // Keep the newest `keep` of our own files; the names sort by time.
        std::vector<std::string> ours;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            std::string n = e.path().filename().string();
            // Files are picked by prefix and ending, so other files the person keeps in the folder
            // are not counted or deleted.
            if (e.is_regular_file() && n.rfind("velmora-backup-", 0) == 0 && n.size() > 5 &&
                n.substr(n.size() - 5) == ".vlbk")
                ours.push_back(e.path().string());
        }
        std::sort(ours.begin(), ours.end());
        auto keep = static_cast<std::size_t>(v.value("keep", 14));
        // Written as a sum because i and keep are unsigned: with 3 files and keep 14 a subtraction
        // would wrap round to a huge number, while 0 + 14 < 3 simply ends the loop. With 16 files
        // and keep 14 the first two in name order go.
        for (std::size_t i = 0; i + keep < ours.size(); ++i)
            fs::remove(ours[i], ec);
    } catch (const BackupError& e) {
        error = e.what();
    } catch (const std::exception& e) {
        error = std::string("The backup failed: ") + e.what();
    }
    // Neither an attempt nor a success is noted, so the next look of the scheduler asks again: by
    // then the pass is either recorded as done or free to be taken.
    if (skipped)
        return backupStatus(); // tried again in a moment: the pass may still fail there
    kv_->update("backupSchedule", [&](Json& s) {
        s["lastAttemptAt"] = nowIso();
        if (error.empty()) {
            s["lastSuccessAt"] = nowIso();
            s.erase("lastError");
        } else {
            s["lastError"] = error;
        }
    });
    if (!error.empty())
        logLine("scheduled backup failed: " + error);
    return backupStatus();
}

// The one place that chooses the form of a backup, for backups by hand and scheduled ones alike. A
// server clinic needs its connection data again, read from the folder, beside the open database.
// The caller holds the backup lock and the gate and wipes the key in the manifest.
std::size_t Service::backupClinic(ClinicContext& clinic, const BackupManifest& m,
                                  const std::string& path, const std::string& passphrase,
                                  const BackupProgress& progress) {
    if (clinic.db.engine() == Engine::Postgres) {
        auto server = clinicServer(clinic.folder);
        if (!server)
            throw CommandError("FAILED", "The clinic's database server setting is missing.");
        return writeServerBackup(clinic.db, *server, m, path, passphrase, config_.dataDir + "/tmp",
                                 progress);
    }
    return writeBackup(clinic.db, m, path, passphrase, config_.dataDir + "/tmp", progress);
}

// A server clinic's archive goes back onto the server its folder names (caller holds the
// life cycle and backup locks); the records there before are kept aside in a schema of
// their own.
Json Service::restoreOnServer(BackupManifest& m, const std::string& archive) {
    const std::string folder = clinicFolder(m.organizationId);
    // The folder is made only for a clinic this computer already has, or when a suite's test
    // server is set, since clinicServer() may then write a mark into it. Otherwise an unknown
    // clinic's backup would leave an empty folder behind although it is refused just below.
    const bool had = fs::exists(folder);
    std::optional<Db::Server> server;
    if (had || !testServerUrl().empty()) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        try {
            server = clinicServer(folder);
        } catch (...) {
            crypto::wipe(m.dataKey);
            throw;
        }
    }
    if (!server) {
        crypto::wipe(m.dataKey);
        throw CommandError("RESTORE_FAILED",
                           "This backup is of a clinic kept on a database server. Restore it on "
                           "a computer joined to that server; nothing was changed.");
    }
    // Sealed for this computer before the gate is taken, and the plain key is wiped at once. The
    // restore then carries only the sealed form, which restoreServerBackup() gets together with
    // this computer's id and host name.
    const std::string sealed = crypto::seal(vault_->clinicWrapKey(), m.dataKey, kDataKeyAd);
    crypto::wipe(m.dataKey);
    const std::string aside = asideSchema(server->schema);

    std::unique_lock<std::shared_mutex> gate(context_->gate());
    const std::string previousOrg = context_->activeOrganizationId();
    // The open clinic's sessions have to go before its tables are replaced, and the previous id is
    // read first so that the same clinic can be reopened after a failure.
    closeClinic();
    try {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        restoreServerBackup(*server, archive, m, aside, sealed, computerId_, host,
                            config_.dataDir + "/tmp");
        // Other computers' sessions still hold the statements of the tables set aside.
        try {
            Db db(*server, Db::Options{.poolSize = 1});
            db.read([&](Conn& c) {
                // The sessions are found by the name sessionName() gave them, so other clinics on
                // the same server keep theirs, and pg_backend_pid() leaves out the session asking.
                // Failing here, for want of rights perhaps, is logged and does not undo a restore
                // that has already been made.
                c.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                        "application_name = ? AND pid <> pg_backend_pid()",
                        {sessionName(server->schema)});
            });
        } catch (const DbError& e) {
            logLine(std::string("the other computers' sessions were not ended: ") + e.what());
        }
        context_->setClinic(openClinic(m.organizationId, false));
    } catch (const std::exception& e) {
        logLine(std::string("restore on the server failed: ") + e.what());
        try {
            context_->setClinic(openClinic(previousOrg, false));
        } catch (const std::exception& again) {
            logLine(std::string("reopening after a failed restore failed: ") + again.what());
        }
        // A BackupError has a code and sentence that say what was wrong with the archive, so it is
        // passed on; other errors become one general refusal, with their details in the log.
        if (const auto* b = dynamic_cast<const BackupError*>(&e))
            throw BackupError(b->code, b->what());
        throw CommandError("RESTORE_FAILED",
                           "The backup could not be restored; your records are as they were.");
    }
    kv_->put("activeClinic", m.organizationId);
    const long long validFrom = nowEpochMs();
    kv_->put("tokensValidFromMs", validFrom);
    vault_->refuseTokensBefore(validFrom);
    return {{"organizationId", m.organizationId}, {"createdAt", m.createdAt}};
}

// Copies a clinic from its SQLite file into a schema on a PostgreSQL server and opens it from
// there. The target is checked while requests still run; then the gate is held from the copy to
// the reopening, so no write lands in the old file after it was copied. The old file is renamed,
// not deleted.
Json Service::moveToServer(const Json& args) {
    ServerAddress a = serverAddress(args, false);
    std::lock_guard<std::mutex> life(lifecycle_);
    std::lock_guard<std::mutex> backups(backupMutex_);
    auto clinic = context_->clinic();
    const std::string org = clinic->organizationId;
    const std::string folder = clinic->folder;
    if (clinic->db.engine() != Engine::Sqlite || fs::exists(folder + "/" + kServerSetting))
        throw CommandError("ALREADY_ON_SERVER",
                           "This clinic's records are kept on a database server already.");
    // Without a chosen schema the name comes from the clinic's id: letters in lower case, other
    // characters as "_", at most 63 in all. The id Ab-12 gives clinic_ab_12, and an id of 36
    // characters gives 43.
    if (a.schema.empty()) {
        a.schema = "clinic_";
        for (char c : org)
            a.schema.push_back(std::isalnum(static_cast<unsigned char>(c))
                                   ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                                   : '_');
        a.schema = a.schema.substr(0, 63);
    }
    std::unique_ptr<Db> target;
    try {
        target = std::make_unique<Db>(Db::Server{serverConninfo(a), a.schema},
                                      Db::Options{.poolSize = 2});
        // The schema has to be empty of a clinic and of other tables, because the steps below
        // create tables there and the copy fills them. Refusing now, before the gate is taken,
        // means that nothing has changed on either side.
        if (holdsClinic(*target))
            throw CommandError("SERVER_SCHEMA_TAKEN",
                               "The schema " + a.schema +
                                   " on that server holds a clinic already. Choose another one.");
        if (holdsOtherTables(*target))
            throw CommandError("SERVER_SCHEMA_TAKEN",
                               "The schema " + a.schema +
                                   " on that server holds other tables. Choose an empty one.");
    } catch (const DbError& e) {
        if (e.unreachable())
            serverRefused(e);
        throw;
    }

    // No request writes while the records are copied: they wait for the gate.
    std::unique_lock<std::shared_mutex> gate(context_->gate());
    std::uint64_t rows = 0;
    try {
        // The tables are made by the same steps loadClinic() runs, and the rows are copied into
        // them afterwards. When the clinic is then opened from the server, its versions already
        // match and no upgrade is started.
        for (const auto& [owner, steps] : clinicOwners())
            target->migrate(owner, steps);
        rows = copyClinic(clinic->db, *target, progressEvents(events_, "move", "moveProgress"));
    } catch (const DbError& e) {
        logLine(std::string("moving the clinic to the server failed: ") + e.what());
        if (e.unreachable())
            throw CommandError("DATABASE_UNREACHABLE", kUnreachableSentence);
        throw CommandError("MOVE_FAILED", "The clinic could not be copied to the server; it stays "
                                          "on this computer as it was.");
    }
    // The copy's own connections are closed before openClinic() makes new ones to the same schema.
    target.reset();

    // From here the clinic opens from the server; its SQLite file is kept aside.
    const std::string aside = "clinic.before-server-" + localStamp() + ".db";
    const std::string setting = folder + "/" + kServerSetting;
    // The password is sealed while it is still there and then wiped from the address. Without a
    // password none is stored, and the connection relies on what the server accepts otherwise.
    const std::string password =
        a.password.empty() ? std::string() : sealServerPassword(a.password);
    crypto::wipe(a.password);
    // Both shares have to go: this function's pointer keeps the database open just as the
    // context's does, and closeClinic() drops the context's alone. With the file still open,
    // moving it below would part SQLite from its write-ahead log.
    clinic.reset();
    closeClinic();
    try {
        // The setting is written before the file moves. If the process ends between the two,
        // clinicServer() finds server.json and the clinic opens from the finished copy. The other
        // way round, the folder would for a moment hold neither, and clinicExists() would report
        // no clinic, so that openClinic() would make an empty one.
        writeFileSynced(setting, serverSetting(a, password).dump(2));
        fs::permissions(setting, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        moveDbFiles(folder + "/clinic.db", folder + "/" + aside);
        syncFolder(folder);
        context_->setClinic(openClinic(org, false));
    } catch (const std::exception& e) {
        logLine(std::string("opening the moved clinic failed: ") + e.what());
        std::error_code ec;
        // Undone in the opposite sense: the setting goes, since clinicServer() would go on
        // choosing the server while it exists, and then the file returns to its old name and the
        // clinic is opened from it again.
        fs::remove(setting, ec);
        if (fs::exists(folder + "/" + aside, ec))
            moveDbFiles(folder + "/" + aside, folder + "/clinic.db");
        syncFolder(folder);
        context_->setClinic(openClinic(org, false));
        throw CommandError("MOVE_FAILED", "The clinic was copied but could not be opened from the "
                                          "server; it stays on this computer as it was.");
    }
    return {{"organizationId", org}, {"schema", a.schema}, {"rows", rows}, {"setAside", aside}};
}

// Makes a code with which another computer can join this server clinic, and returns it with the
// server's address as far as it may be told. The clinic's key is opened here to go with the code,
// so a computer that is no longer listed cannot make one. minutes defaults to 15, and null counts
// as not sent.
Json Service::makeJoinCode(const Json& args) {
    int minutes = 15;
    if (auto it = args.find("minutes"); it != args.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 1440)
            throw CommandError("BAD_REQUEST",
                               "A join code lasts from 1 minute to a day (minutes 1 to 1440).");
        minutes = it->get<int>();
    }
    std::shared_lock<std::shared_mutex> gate(context_->gate());
    auto clinic = context_->clinic();
    if (clinic->db.engine() != Engine::Postgres)
        throw CommandError("NOT_ON_SERVER", "This clinic's records are kept on this computer only. "
                                            "Move them to a database server first.");
    auto sealed = clinic->db.read([&](Conn& c) { return sealedDataKey(c); });
    auto opened = sealed ? crypto::open(vault_->clinicWrapKey(), *sealed, kDataKeyAd)
                         : std::optional<std::string>();
    if (!opened)
        throw CommandError("COMPUTER_REMOVED", "This computer was taken out of the clinic: it "
                                               "makes no join codes.");
    std::string key = std::move(*opened);
    // The qualifier is needed: inside the class the plain name finds this method and hides the
    // function of the same name in the namespace.
    JoinCode code = svc::makeJoinCode(clinic->db, key, minutes);
    crypto::wipe(key);
    // The clinic's central server goes with the clinic: a computer joining it signs in the
    // clinic's people there, not in a central system of its own.
    const CentralAddress central = centralAddress(config_);
    if (!central.url.empty()) {
        std::string pem;
        if (!central.caFile.empty()) {
            std::ifstream in(central.caFile, std::ios::binary);
            pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        clinic->db.write([&](Tx& tx) {
            // Stored in the clinic's own database, so joinServer() can read it with the join and
            // compare it with what the new computer is set to. A later code overwrites it with the
            // address and certificate text in use then.
            tx.exec("INSERT INTO clinic_meta (key, value) VALUES ('central', ?) ON CONFLICT (key) "
                    "DO UPDATE SET value = excluded.value",
                    {Blob{Json{{"url", central.url}, {"ca", pem}}.dump()}});
        });
    }
    // What the new computer is told besides the code: the server as this one reaches it, without
    // its password or this computer's CA file path.
    Json out = {{"code", code.code}, {"expiresAt", code.expiresAt}};
    Json setting;
    try {
        std::ifstream in(clinic->folder + "/" + kServerSetting);
        setting = Json::parse(in);
    } catch (const std::exception&) {
        setting = Json::object();
    }
    // A list of what may be passed on, so a field added to server.json later stays out of the
    // answer until it is named here.
    for (const char* key : {"host", "port", "database", "user", "schema", "sslmode"})
        if (setting.is_object() && setting.contains(key))
            out[key] = setting[key];
    // A suite's clinic has a mark instead of server.json, so the loop above finds nothing there.
    // clinicServer() knows the schema from the mark.
    if (!out.contains("schema"))
        if (auto server = clinicServer(clinic->folder))
            out["schema"] = server->schema;
    return out;
}

// Makes this computer one of a server clinic's computers. It finds the clinic by the code, checks
// that it fits this computer, redeems the code, writes server.json, opens the clinic and then
// makes it the active one. The clinic open until then goes on serving during the slow steps; the
// gate is taken only for the exchange.
Json Service::joinServer(const Json& args) {
    const std::string code =
        requireText(args, "code", "Enter the join code the administrator made.");
    ServerAddress a = serverAddress(args, false);
    std::string name = text(args, "computerName");
    if (name.empty()) {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        name = host;
    }
    std::lock_guard<std::mutex> life(lifecycle_);
    std::string org;
    Json clinicCentral = Json::object();
    try {
        if (a.schema.empty()) {
            // A person may give just the server and the code. The connection then starts in the
            // schema public, and schemaOfCode() looks up which schema the code belongs to; an
            // empty answer means that the server does not know it.
            Db probe(Db::Server{serverConninfo(a), "public"}, Db::Options{.poolSize = 1});
            a.schema = schemaOfCode(probe, code);
            if (a.schema.empty())
                throw CommandError("JOIN_CODE_UNKNOWN",
                                   "This join code is not known on that server. Check it, or ask "
                                   "the administrator for a new one.");
        }
        Db db(Db::Server{serverConninfo(a), a.schema}, Db::Options{.poolSize = 1});
        if (!holdsClinic(db))
            throw CommandError("JOIN_CODE_UNKNOWN",
                               "There is no clinic in the schema " + a.schema + " of that server.");
        org = db.read([](Conn& c) {
            auto r = c.one("SELECT value FROM clinic_meta WHERE key = 'organizationId'");
            return r ? r->text(0) : std::string();
        });
        clinicCentral = db.read([](Conn& c) {
            auto r = c.one("SELECT value FROM clinic_meta WHERE key = 'central'");
            // Parsed without exceptions: a missing or unreadable entry becomes an empty object,
            // and the join goes on as for a clinic without a central server.
            const Json j = r ? Json::parse(r->text(0), nullptr, false) : Json();
            return j.is_object() ? j : Json::object();
        });
        const std::string url = clinicCentral.value("url", std::string());
        const std::string mine = config_.env("VELMORA_CENTRAL_URL");
        // Refused only when both sides name a central server and the two differ; a computer with
        // no setting of its own takes the clinic's further below. This stands before the code is
        // redeemed, so the code can still be used after the setting is put right.
        if (!url.empty() && !mine.empty() && centralAddress(config_).url != url)
            throw CommandError("CENTRAL_DIFFERS",
                               "This computer is set to another central server than the "
                               "clinic's (" +
                                   url + "). Set VELMORA_CENTRAL_URL to it, then join again.");
        // A clinic.db without server.json means that this computer holds the clinic's records
        // itself. Joining would put server.json beside it, and the clinic would open from the
        // server with the local records out of sight.
        const std::string folder = clinicFolder(org);
        if (org.empty() ||
            (fs::exists(folder + "/clinic.db") && !fs::exists(folder + "/" + kServerSetting)))
            throw CommandError("ALREADY_HERE", "This computer keeps this clinic's records itself. "
                                               "Move them to the server from here instead.");
        // The code is used up and the clinic key sealed for this computer together.
        db.write([&](Tx& tx) {
            // One transaction: if the computer's row cannot be written, the code is not used up
            // either. The key that comes out of the code is sealed under this computer's own wrap
            // key, the form sealedDataKey() later finds in the computer's row, and the plain one
            // is wiped.
            std::string key = redeemJoinCode(tx, code, computerId_);
            const Json installation = kv_->get("installationId", Json(""));
            putComputerKey(tx, computerId_, name,
                           crypto::seal(vault_->clinicWrapKey(), key, kDataKeyAd),
                           installation.is_string() ? installation.get<std::string>() : "");
            crypto::wipe(key);
        });
    } catch (const DbError& e) {
        if (e.unreachable())
            serverRefused(e);
        throw;
    }
    const std::string folder = clinicFolder(org);
    const std::string setting = folder + "/" + kServerSetting;
    fs::create_directories(config_.dataDir + "/clinics");
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const std::string password =
        a.password.empty() ? std::string() : sealServerPassword(a.password);
    crypto::wipe(a.password);
    writeFileSynced(setting, serverSetting(a, password).dump(2));
    fs::permissions(setting, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    std::error_code ec;
    fs::remove(folder + "/" + kTestServerMark, ec);
    const std::string centralUrl = clinicCentral.value("url", std::string());
    if (!centralUrl.empty() && config_.env("VELMORA_CENTRAL_URL").empty())
        keepCentralAddress(config_, centralUrl, clinicCentral.value("ca", std::string()));
    std::shared_ptr<ClinicContext> next;
    try {
        // Opened and told to the modules before the gate is taken, so a failure leaves the active
        // clinic as it was. The setting is then removed, so that the folder is not taken for a
        // working server clinic at the next opening.
        next = openClinic(org, false);
        for (Module* m : ModuleRegistry::instance().modules())
            m->joined(*next, computerId_, name);
    } catch (...) {
        fs::remove(setting, ec);
        throw;
    }
    {
        std::unique_lock<std::shared_mutex> gate(context_->gate());
        context_->setClinic(next);
        kv_->put("activeClinic", org);
    }
    // Clients still holding the old token belong to the clinic that was open before; the new token
    // goes back to the caller.
    const std::string token = http_->rotateToken();
    Json out = {
        {"organizationId", org}, {"schema", a.schema}, {"port", http_->port()}, {"token", token}};
    if (!centralUrl.empty())
        out["centralUrl"] = centralUrl;
    return out;
}

// Takes one of the clinic's other computers off its list. Without its row sealedDataKey() gives
// that computer nothing, since computersListed closes the way to the shared key; loadClinic() then
// refuses it and tells it to join again.
Json Service::removeComputer(const Json& args) {
    const std::string which =
        requireText(args, "computer", "Name the computer to take out: its id or its name.");
    std::lock_guard<std::mutex> life(lifecycle_);
    std::shared_lock<std::shared_mutex> gate(context_->gate());
    auto clinic = context_->clinic();
    if (clinic->db.engine() != Engine::Postgres)
        throw CommandError("NOT_ON_SERVER", "This clinic's records are kept on this computer only; "
                                            "it has no other computers to take out.");
    struct Listed {
        std::string id, name, installation;
    };
    std::vector<Listed> all;
    clinic->db.read([&](Conn& c) {
        for (const Row& r : c.query("SELECT computer, name, coalesce(installation, '') FROM "
                                    "clinic_computers ORDER BY joined_at, computer"))
            all.push_back({r.text(0), r.text(1), r.text(2)});
    });
    std::vector<Listed> found;
    // The text may be an id or a name, and names need not be unique. Each match is collected
    // first, so that two computers called "Reception" lead to a refusal that lists the ids instead
    // of taking out whichever came first.
    for (const auto& l : all)
        if (l.id == which || l.name == which)
            found.push_back(l);
    std::string listing;
    for (const auto& l : all)
        listing += (listing.empty() ? "" : "; ") + l.id + " (" + l.name + ")";
    if (found.empty())
        throw CommandError("COMPUTER_UNKNOWN",
                           "The clinic has no computer \"" + which + "\". Its computers: " +
                               (listing.empty() ? "none joined" : listing) + ".");
    if (found.size() > 1)
        throw CommandError("COMPUTER_AMBIGUOUS", "Several computers are named \"" + which +
                                                     "\": take one out by its id. Its "
                                                     "computers: " +
                                                     listing + ".");
    const Listed out = found.front();
    if (out.id == computerId_)
        throw CommandError("COMPUTER_IS_THIS", "This computer cannot take itself out: run this on "
                                               "another of the clinic's computers.");
    // The row and what the modules keep about that computer go in one transaction; if a module
    // throws, the computer stays listed.
    clinic->db.write([&](Tx& tx) {
        tx.exec("DELETE FROM clinic_computers WHERE computer = ?", {out.id});
        for (Module* m : ModuleRegistry::instance().modules())
            m->computerRemoved(tx, out.id, out.installation);
    });
    logLine("took a computer out of the clinic: " + out.id);
    return {{"computer", out.id}, {"name", out.name}};
}

// Makes sure this computer has a row in the list of a clinic on a hospital's server. loadClinic()
// calls it after the steps have run and the key is known. A computer with a row has at most its
// installation id filled in; one without gets a row from the clinic's shared key.
void Service::listThisComputer(Db& db) {
    const Json stored = kv_->get("installationId", Json(""));
    const std::string installation = stored.is_string() ? stored.get<std::string>() : "";
    db.write([&](Tx& tx) {
        if (!tx.hasTable("clinic_computers"))
            return;
        if (auto mine = tx.one("SELECT installation FROM clinic_computers WHERE computer = ?",
                               {computerId_})) {
            // A row made before this computer's services knew their id.
            if (mine->isNull(0) && !installation.empty())
                tx.exec("UPDATE clinic_computers SET installation = ? WHERE computer = ?",
                        {installation, computerId_});
            return;
        }
        // The computer the clinic was made on (or moved from): its key is the clinic's own.
        auto key = tx.one("SELECT value FROM clinic_meta WHERE key = 'dataKey'");
        if (!key)
            return;
        // The shared key is copied as it is, because it was sealed by this computer's wrap key
        // when the clinic was made or moved. The mark written with it makes sealedDataKey() stop
        // handing the shared row to computers without a row, so both have to commit together.
        putComputerKey(tx, computerId_, thisHostName(), key->text(0), installation);
        tx.exec("INSERT INTO clinic_meta (key, value) VALUES ('computersListed', ?) ON "
                "CONFLICT(key) DO NOTHING",
                {Blob{"1"}});
    });
}

// The rows come in the order the computers joined, with the id deciding between equal times, so
// the list keeps its order from one call to the next. removeComputer() names the computers in the
// same order.
Json Service::listComputers() {
    std::shared_lock<std::shared_mutex> gate(context_->gate());
    auto clinic = context_->clinic();
    if (clinic->db.engine() != Engine::Postgres)
        throw CommandError("NOT_ON_SERVER", "This clinic's records are kept on this computer only; "
                                            "it has no other computers.");
    Json out = Json::array();
    clinic->db.read([&](Conn& c) {
        for (const Row& r : c.query("SELECT computer, name, joined_at FROM clinic_computers ORDER "
                                    "BY joined_at, computer"))
            out.push_back({{"computer", r.text(0)},
                           {"name", r.text(1)},
                           {"joinedAt", r.text(2)},
                           {"thisComputer", r.text(0) == computerId_}});
    });
    return {{"computers", out}};
}

namespace {

// A missing or damaged setting reads as an empty object, so the callers get empty fields. That
// differs from clinicServer(), which refuses a damaged setting, because there a connection depends
// on it.
Json readSetting(const std::string& path) {
    try {
        std::ifstream in(path);
        Json j = Json::parse(in);
        return j.is_object() ? j : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

} // namespace

// Changes the database role's password on the server and leaves it, sealed with the clinic's key,
// for the other computers, which pick it up in takeNewServerPassword(). The shared gate is enough,
// since the clinic stays the same and just its connection text changes.
Json Service::changeDatabasePassword(const Json& args) {
    std::string next = requireText(args, "newPassword", "Enter the new database password.");
    std::lock_guard<std::mutex> life(lifecycle_);
    std::shared_lock<std::shared_mutex> gate(context_->gate());
    auto clinic = context_->clinic();
    const std::string setting = clinic->folder + "/" + kServerSetting;
    if (clinic->db.engine() != Engine::Postgres || !fs::exists(setting))
        throw CommandError("NOT_ON_SERVER", "This clinic's records are not on a database server "
                                            "of the hospital's: there is no password to change.");
    auto sealedKey = clinic->db.read([&](Conn& c) { return sealedDataKey(c); });
    auto key = sealedKey ? crypto::open(vault_->clinicWrapKey(), *sealedKey, kDataKeyAd)
                         : std::optional<std::string>();
    if (!key)
        throw CommandError("COMPUTER_REMOVED", "This computer was taken out of the clinic: it "
                                               "cannot change the clinic's password.");
    // Each change gets an id of its own. It tells the other computers that a password is new,
    // compared with the passwordId in their settings, and it is part of the text the password is
    // sealed with, so an entry whose id was altered does not open.
    const std::string id = crypto::randomHex(16);
    const std::string user = readSetting(setting).value("user", std::string());
    // Sealed with a key made from the clinic's data key, which each listed computer can open with
    // its own wrap key. A computer that was taken out still sees the entry but finds no key for
    // it.
    const std::string sealed =
        crypto::toHex(crypto::seal(crypto::keyFrom(*key), next, kSharedPasswordAd + id));
    crypto::wipe(*key);
    // The sealed password for the other computers and the role's new one commit together:
    // a computer never reads a password the server does not take, nor the reverse.
    try {
        clinic->db.write([&](Tx& tx) {
            tx.exec("INSERT INTO clinic_meta (key, value) VALUES ('serverPassword', ?) ON "
                    "CONFLICT(key) DO UPDATE SET value = excluded.value",
                    {Blob{Json{{"id", id}, {"user", user}, {"sealed", sealed}}.dump()}});
            const std::string role = tx.one("SELECT current_user::text")->text(0);
            const std::string verifier = tx.passwordVerifier(role, next);
            tx.script(tx.one("SELECT format('ALTER ROLE %I PASSWORD %L', current_user, ?::text)",
                             {verifier})
                          ->text(0));
        });
    } catch (const DbError& e) {
        crypto::wipe(next);
        logLine(std::string("changing the database password failed: ") + e.what());
        if (e.unreachable())
            throw CommandError("DATABASE_UNREACHABLE", kUnreachableSentence);
        throw CommandError("PASSWORD_NOT_CHANGED",
                           "The database server did not take the new password; the old one "
                           "stays. The server said: " +
                               std::string(e.what()));
    }
    // This computer's own setting follows after the commit, so a change the server refused leaves
    // the old password in server.json as well as in use.
    keepServerPassword(*clinic, id, next);
    crypto::wipe(next);
    logLine("the clinic's database password was changed from this computer");
    return {{"changed", true}};
}

// Stores the password sealed for this computer, with the change's id, and then points the open
// database at it. The connection text is built again by clinicServer() from the file just written,
// so what is used now is what the next start will read. The other fields of the setting stay as
// they were.
void Service::keepServerPassword(ClinicContext& clinic, const std::string& id,
                                 const std::string& password) {
    const std::string setting = clinic.folder + "/" + kServerSetting;
    Json j = readSetting(setting);
    j["password"] = sealServerPassword(password);
    j["passwordId"] = id;
    writeFileSynced(setting, j.dump(2));
    fs::permissions(setting, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    if (auto server = clinicServer(clinic.folder))
        clinic.db.useConninfo(server->conninfo);
}

// Run by the scheduler at each round. It compares the id of the password handed out in the
// clinic's database with the one this computer uses; when they differ, it opens the new one, saves
// it and tries it, and takes the old setting back when the server refuses. A clinic in a file, or
// one without server.json, is left alone.
void Service::takeNewServerPassword() {
    if (!context_)
        return;
    std::shared_lock<std::shared_mutex> gate(context_->gate());
    auto clinic = context_->clinic();
    if (!clinic || clinic->db.engine() != Engine::Postgres)
        return;
    const std::string setting = clinic->folder + "/" + kServerSetting;
    if (!fs::exists(setting))
        return;
    const Json mine = readSetting(setting);
    const Json handed = clinic->db.read([](Conn& c) {
        auto r = c.hasTable("clinic_meta")
                     ? c.one("SELECT value FROM clinic_meta WHERE key = 'serverPassword'")
                     : std::nullopt;
        const Json j = r ? Json::parse(r->text(0), nullptr, false) : Json();
        return j.is_object() ? j : Json::object();
    });
    const std::string id = handed.value("id", std::string());
    // Nothing to do when no password was handed out, when it is the one in use, or when it was
    // tried before without success. A computer that signs in as another user is left out too,
    // since the change was made to a different role.
    if (id.empty() || id == mine.value("passwordId", std::string()) || id == passwordTried_ ||
        handed.value("user", std::string()) != mine.value("user", std::string()))
        return;
    auto sealedKey = clinic->db.read([&](Conn& c) { return sealedDataKey(c); });
    auto key = sealedKey ? crypto::open(vault_->clinicWrapKey(), *sealedKey, kDataKeyAd)
                         : std::optional<std::string>();
    const auto sealed = crypto::fromHex(handed.value("sealed", std::string()));
    std::optional<std::string> password;
    if (key && sealed)
        password = crypto::open(crypto::keyFrom(*key), *sealed, kSharedPasswordAd + id);
    if (key)
        crypto::wipe(*key);
    if (!password) {
        // Remembered in memory, so the same entry is not opened again at each round. A later
        // change has another id and is tried afresh, and so is this one after a restart.
        passwordTried_ = id; // not this computer's to open (taken out)
        return;
    }
    // Only a password the server takes (a restored clinic may hand an older one).
    const Json before = mine;
    // Saved before it is tried, because clinicServer() builds the connection from the file. The
    // old setting is in before and goes back in full if the trial fails.
    keepServerPassword(*clinic, id, *password);
    crypto::wipe(*password);
    try {
        // A new connection is needed for the trial: PostgreSQL asks for the password when a
        // connection is made, so the ones already open would go on working and prove nothing.
        Db probe(*clinicServer(clinic->folder), Db::Options{.poolSize = 1});
        probe.read([](Conn& c) { c.one("SELECT 1"); });
    } catch (const std::exception& e) {
        writeFileSynced(setting, before.dump(2));
        if (auto server = clinicServer(clinic->folder))
            clinic->db.useConninfo(server->conninfo);
        // Refused: not tried again; a server out of reach: tried at the next check.
        if (std::string(e.what()).find("password authentication failed") != std::string::npos)
            passwordTried_ = id;
        logLine(std::string("the database password handed by the clinic was not taken: ") +
                e.what());
        return;
    }
    logLine("took the clinic's new database password");
}

// Turns a clinic's id into its folder, the same one each time. Ids of up to 64 letters, digits,
// "-" and "_" are used as they are. Others, such as "../x", become "h-" and 32 hexadecimal digits
// of their hash, so a slash or dot in an id cannot lead out of the clinics folder.
std::string Service::clinicFolder(const std::string& org) const {
    bool plain =
        !org.empty() && org.size() <= 64 && std::all_of(org.begin(), org.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        });
    // Any other id never becomes a path of its own.
    std::string name = plain ? org : "h-" + crypto::toHex(crypto::sha256(org)).substr(0, 32);
    return config_.dataDir + "/clinics/" + name;
}

// Puts a folder right after a restore that did not finish, as told by the marker. If the file set
// aside is there, it replaces what is live. If the marker says there was nothing to set aside, the
// live file is an incomplete restore and goes. If the named file is missing, the move had not
// begun and the live file is still the old one. Without a marker nothing happens.
void Service::recoverInterruptedRestore(const std::string& folder) {
    const std::string marker = folder + "/restore.pending";
    if (!fs::exists(marker))
        return;
    Json m;
    try {
        std::ifstream in(marker);
        // An unreadable marker counts as an empty object. Neither branch below then applies, so
        // the live file is left as it is and just the marker goes.
        m = Json::parse(in);
    } catch (const std::exception&) {
        m = Json::object();
    }
    const std::string live = folder + "/clinic.db";
    std::string aside = m.is_object() && m.contains("aside") && m["aside"].is_string()
                            ? m["aside"].get<std::string>()
                            : std::string();
    bool changed = false;
    // The name has to be a plain one inside this folder; one with a slash is not followed.
    if (!aside.empty() && aside.find('/') == std::string::npos &&
        fs::exists(folder + "/" + aside)) {
        removeDbFiles(live);
        moveDbFiles(folder + "/" + aside, live);
        changed = true;
    } else if (aside.empty() && m.is_object() && m.contains("aside")) {
        // The restore had nothing to set aside: whatever it left is incomplete.
        changed = fs::exists(live);
        removeDbFiles(live);
    }
    // Removed last, so a recovery that is itself cut short is looked at again at the next opening.
    fs::remove(marker);
    syncFolder(folder);
    if (changed)
        events_.recovered("A restore from a backup was interrupted. The records from before it "
                          "were put back.");
}

std::string Service::testServerUrl() const {
    // A development option (the suites' _pg runs): VELMORA_TEST_PG_URL, or the file
    // VELMORA_TEST_PG_URL_FILE names, gives a throw-away server's libpq URI.
    std::string url = config_.env("VELMORA_TEST_PG_URL");
    if (url.empty()) {
        const std::string file = config_.env("VELMORA_TEST_PG_URL_FILE");
        if (!file.empty()) {
            std::ifstream in(file);
            std::getline(in, url);
        }
    }
    // A URI read from a file may end in a carriage return or blanks, which would become part of
    // the last value. A text of blanks ends up empty and means that there is no test server.
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back())))
        url.pop_back();
    return url;
}

// One of the three files is enough: a database file, a server setting or a suite's mark.
// openClinic() loads such a folder in place and prepares a new clinic for others, so a new way of
// keeping a clinic needs its sign added here.
bool Service::clinicExists(const std::string& folder) const {
    std::error_code ec;
    return fs::exists(folder + "/clinic.db", ec) || fs::exists(folder + "/" + kServerSetting, ec) ||
           fs::exists(folder + "/" + kTestServerMark, ec);
}

// Decides where a clinic's records are: a server's connection and schema, or none for a SQLite
// file. server.json comes first, then a suite's mark, then an existing clinic.db. With a test
// server set and none of these present, it picks a new schema and writes the mark, so this call
// can change the folder, and the next one finds the same schema.
std::optional<Db::Server> Service::clinicServer(const std::string& folder) const {
    std::error_code ec;
    const std::string setting = folder + "/" + kServerSetting;
    if (fs::exists(setting, ec)) {
        Json s;
        try {
            std::ifstream in(setting);
            s = Json::parse(in);
        } catch (const std::exception&) {
            s = nullptr;
        }
        // Host and schema are the least a connection needs. A damaged setting is refused and not
        // treated as absent: otherwise the clinic would be taken for one in a file, and an empty
        // database would be made beside the hospital's records.
        if (!s.is_object() || !s.contains("host") || !s["host"].is_string() ||
            !s.contains("schema") || !s["schema"].is_string() ||
            s["schema"].get<std::string>().empty())
            throw CommandError("SERVER_SETTING",
                               "The clinic's database server setting is damaged: it needs at least "
                               "the server's host and the clinic's schema.");
        std::string conninfo = connPart("host", s["host"].get<std::string>());
        if (s.contains("port") && (s["port"].is_number_integer() || s["port"].is_string()))
            conninfo +=
                connPart("port", s["port"].is_string() ? s["port"].get<std::string>()
                                                       : std::to_string(s["port"].get<int>()));
        // The setting's names are nearly those of libpq; "database" is the exception and becomes
        // dbname, as caFile becomes sslrootcert below. Fields that are absent are left out, so
        // libpq's own defaults apply.
        for (const char* key : {"database", "user", "sslmode"})
            if (s.contains(key) && s[key].is_string())
                conninfo += connPart(key == std::string("database") ? "dbname" : key,
                                     s[key].get<std::string>());
        if (s.contains("caFile") && s["caFile"].is_string())
            conninfo += connPart("sslrootcert", s["caFile"].get<std::string>());
        if (s.contains("password") && s["password"].is_string()) {
            // Sealed under this computer's clinic wrap key: never a plain password on disk.
            auto sealed = crypto::fromHex(s["password"].get<std::string>());
            auto password = sealed
                                ? crypto::open(vault_->clinicWrapKey(), *sealed, kServerPasswordAd)
                                : std::nullopt;
            if (!password)
                throw CommandError("WRAP_KEY_MISMATCH",
                                   "The clinic's database password is locked with a different key "
                                   "than this computer's. Nothing was changed.");
            conninfo += connPart("password", *password);
            crypto::wipe(*password);
        }
        // Gives up on a server that does not answer after 10 seconds; otherwise opening a clinic
        // could hang for as long as the system lets a connection wait.
        conninfo += "connect_timeout=10";
        conninfo = withSessionName(conninfo, s["schema"].get<std::string>());
        return Db::Server{conninfo, s["schema"].get<std::string>()};
    }
    const std::string url = testServerUrl();
    if (url.empty())
        return std::nullopt;
    const std::string mark = folder + "/" + kTestServerMark;
    if (fs::exists(mark, ec)) {
        std::ifstream in(mark);
        std::string schema;
        std::getline(in, schema);
        return Db::Server{withSessionName(url, schema), schema};
    }
    if (fs::exists(folder + "/clinic.db", ec))
        return std::nullopt; // a clinic made on SQLite (a restore) stays there
    // A new clinic of a suite: a fresh schema of the test server.
    const std::string schema =
        "t" + crypto::randomHex(6) + "_" + fs::path(folder).filename().string();
    writeFileSynced(mark, schema + "\n");
    return Db::Server{withSessionName(url, schema), schema};
}

std::string Service::sealServerPassword(const std::string& password) const {
    return crypto::toHex(crypto::seal(vault_->clinicWrapKey(), password, kServerPasswordAd));
}

// Opens a clinic, or makes it when its folder holds none. An interrupted restore is put right
// first, because it may be what left the folder without a database. A new clinic is loaded once
// under tmp, closed, moved into place and loaded again from there; announce lets the first load
// report its progress.
std::shared_ptr<ClinicContext> Service::openClinic(const std::string& org, bool announce) {
    const std::string folder = clinicFolder(org);
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        recoverInterruptedRestore(folder);
    }
    if (clinicExists(folder))
        return loadClinic(org, folder, announce);
    // A new clinic is prepared aside and moved in only once it opened: a refusal (a clinic
    // the central system does not know) leaves nothing behind.
    const std::string aside = config_.dataDir + "/tmp/clinic-" + crypto::randomHex(8);
    struct Rm {
        std::string p;
        ~Rm() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } rm{aside};
    fs::create_directories(aside);
    try {
        loadClinic(org, aside, announce).reset(); // closes it, so nothing is left in its WAL
    } catch (...) {
        // A refused clinic on a server: its new schema goes too.
        std::optional<Db::Server> server;
        // The schema's name comes from the setting or mark still in the folder under tmp, so this
        // has to happen before the guard removes that folder. A failure here is just logged: the
        // throw at the end passes on the refusal that led here, which is what the person needs to
        // read.
        try {
            server = clinicServer(aside);
            if (server) {
                Db db(*server, Db::Options{.poolSize = 1});
                db.write([&](Tx& tx) {
                    tx.script("DROP SCHEMA IF EXISTS \"" + server->schema + "\" CASCADE");
                });
            }
        } catch (const std::exception& e) {
            logLine(std::string("a refused clinic's schema was not removed: ") + e.what());
        }
        throw;
    }
    fs::create_directories(config_.dataDir + "/clinics");
    fs::permissions(config_.dataDir + "/clinics", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    moveDbFiles(aside + "/clinic.db", folder + "/clinic.db");
    // One of these goes along for a clinic on a server, where there is no clinic.db to move. Left
    // behind, it would be deleted with the folder under tmp, and the clinic would no longer know
    // its schema.
    for (const char* name : {kServerSetting, kTestServerMark})
        if (fs::exists(aside + "/" + name, ec))
            fs::rename(aside + "/" + name, folder + "/" + name);
    syncFolder(folder);
    auto clinic = loadClinic(org, folder, false);
    // Set by hand because the second load finds the tables the first one made and counts the
    // clinic as existing. The modules' seed() ran in the first load; their open() runs in both.
    clinic->created = true;
    return clinic;
}

// Opens the clinic in a folder in a fixed order: connect, check the key and the versions, copy the
// records before an upgrade, run the steps, make the key of a new clinic, then let the modules set
// up. The checks stand before the first change, so a wrong key or a newer database is refused with
// the data untouched.
std::shared_ptr<ClinicContext> Service::loadClinic(const std::string& org,
                                                   const std::string& folder, bool announce) {
    const std::string path = folder + "/clinic.db";
    const std::optional<Db::Server> server = clinicServer(folder);
    auto holder = std::make_shared<OpenClinic>();
    bool existed = false;
    if (server) {
        try {
            // Two connections for each of the workers (a write may draw a number on a second
            // one), so none is opened and closed per request.
            holder->db = std::make_unique<Db>(*server, Db::Options{.poolSize = 32});
        } catch (const DbError& e) {
            logLine(std::string("the clinic's database server: ") + e.what());
            const std::string what = e.what();
            // libpq gives no separate code for a refused sign-in at this point, so its message is
            // searched. A refused password needs a person to act and gets its own code, which
            // start() with forJoin also looks for; other failures count as the server being out of
            // reach.
            if (what.find("password authentication failed") != std::string::npos ||
                what.find("no password supplied") != std::string::npos)
                throw CommandError("SERVER_LOGIN",
                                   "The clinic's database server refused this computer's "
                                   "password: it was changed on the server while this computer "
                                   "was off. Ask the administrator for a new join code and run "
                                   "velmora-service --join-server with the new password.");
            throw CommandError("DATABASE_UNREACHABLE", kUnreachableSentence);
        }
        // On a server the schema may be there without a clinic in it, so the table decides; for a
        // file its presence is enough. existed governs the key check, the upgrade copy and the
        // context's created flag.
        existed = holder->db->hasTable("clinic_meta");
        if (announce && !existed)
            events_.progress("creating-database");
    } else {
        existed = fs::exists(path);
        if (announce && !existed)
            events_.progress("creating-database");
        holder->db = std::make_unique<Db>(path);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
    }
    Db& db = *holder->db;

    const auto owners = clinicOwners();

    std::optional<std::string> dataKey;
    bool migrating = !existed;
    if (existed) {
        auto sealed = db.read([&](Conn& c) { return sealedDataKey(c); });
        // The server holds a clinic, yet there is no key for this computer: it is not on the list.
        // This has to stop here, because going on without a key would reach the part below that
        // makes a new one and writes it over the clinic's.
        if (!sealed && server && holdsClinic(db))
            throw CommandError("WRAP_KEY_MISMATCH", kNotListed);
        if (sealed) {
            dataKey = crypto::open(vault_->clinicWrapKey(), *sealed, kDataKeyAd);
            // On a server, a computer the clinic no longer lists: joined after the backup that
            // was restored there, or taken out.
            if (!dataKey && server &&
                !db.read([&](Conn& c) { return computerKey(c, computerId_).has_value(); }))
                throw CommandError("WRAP_KEY_MISMATCH", kNotListed);
            if (!dataKey)
                throw CommandError("WRAP_KEY_MISMATCH",
                                   "This clinic's data is locked with a different key than this "
                                   "computer's. Nothing was changed.");
        }
        bool pending = false;
        for (const auto& [owner, steps] : owners) {
            int v = db.schemaVersion(owner);
            // A version is the number of an owner's steps that have run. A database at 7 opened by
            // a program that knows 5 was changed by a newer one, whose tables this program does
            // not know; running on could harm them. On a server the stored appVersion tells the
            // person which version to install.
            if (v > static_cast<int>(steps.size())) {
                const std::string upgradedTo = server ? db.read([](Conn& c) {
                    auto r = c.one("SELECT value FROM clinic_meta WHERE key = 'appVersion'");
                    return r ? r->text(0) : std::string();
                })
                                                      : std::string();
                if (!upgradedTo.empty())
                    throw CommandError("SCHEMA_NEWER", "This clinic's server was upgraded to "
                                                       "version " +
                                                           upgradedTo +
                                                           "; install it on this computer.");
                throw CommandError("SCHEMA_NEWER",
                                   "This clinic's data was saved by a newer version of Velmora "
                                   "Vuvove. Install that version again to open it.");
            }
            pending = pending || v < static_cast<int>(steps.size());
        }
        migrating = pending;
        // On a server, the clinic's tables are copied into a schema of their own first.
        if (pending && server && db.schemaVersion("core") > 0) {
            if (announce)
                events_.progress("pre-upgrade-backup");
            const std::string aside = asideSchema(server->schema);
            try {
                db.write([&](Tx& tx) {
                    std::vector<std::string> tables;
                    for (const Row& r :
                         tx.query("SELECT table_name FROM information_schema.tables WHERE "
                                  "table_schema = ? AND table_type = 'BASE TABLE' ORDER BY 1",
                                  {server->schema}))
                        tables.push_back(r.text(0));
                    tx.script("CREATE SCHEMA " + quotedIdentifier(aside));
                    // CREATE TABLE ... AS TABLE takes the columns and rows but not the indexes,
                    // keys or defaults. The result keeps the data from before the upgrade; it is
                    // not a schema a clinic could be opened from as it stands.
                    for (const auto& t : tables)
                        tx.script("CREATE TABLE " + quotedIdentifier(aside) + "." +
                                  quotedIdentifier(t) + " AS TABLE " +
                                  quotedIdentifier(server->schema) + "." + quotedIdentifier(t));
                });
            } catch (const DbError& e) {
                logLine(std::string("the copy before the upgrade failed: ") + e.what());
                throw CommandError("UPGRADE_COPY_FAILED",
                                   "The clinic's tables on its server could not be copied before "
                                   "the upgrade; nothing was changed.");
            }
            logLine("the clinic's tables were copied into " + aside + " before the upgrade");
            if (announce)
                events_.progress("upgrading-database");
        }
        // For a clinic in a file the copy is one file beside it. The copy of the upgrade before is
        // removed first, so a single one is kept.
        if (pending && db.schemaVersion("core") > 0 && db.engine() == Engine::Sqlite) {
            if (announce)
                events_.progress("pre-upgrade-backup");
            std::string copy = folder + "/clinic.pre-upgrade.db";
            removeDbFiles(copy);
            db.copyTo(copy);
            if (announce)
                events_.progress("upgrading-database");
        }
    }
    // Runs for new and existing clinics alike. Owners already at their full version are expected
    // to have nothing left to do, and a new clinic gets its tables here.
    for (const auto& [owner, steps] : owners)
        db.migrate(owner, steps);
    // The version the clinic's tables on a server are now of: what older computers are told.
    if (server && migrating)
        db.write([&](Tx& tx) {
            tx.exec("INSERT INTO clinic_meta (key, value) VALUES ('appVersion', ?) ON "
                    "CONFLICT(key) DO UPDATE SET value = excluded.value",
                    {Blob{config_.appVersion}});
        });

    // No key was found, as with a new clinic: 32 random bytes become its key, stored only in
    // sealed form. The organization id and the creation time are written with DO NOTHING, so
    // values already there stay.
    if (!dataKey) {
        dataKey = crypto::randomBytes(32);
        std::string sealed = crypto::seal(vault_->clinicWrapKey(), *dataKey, kDataKeyAd);
        db.write([&](Tx& tx) {
            tx.exec("INSERT INTO clinic_meta (key, value) VALUES ('dataKey', ?) ON "
                    "CONFLICT(key) DO UPDATE SET value = excluded.value",
                    {Blob{sealed}});
            tx.exec("INSERT INTO clinic_meta (key, value) VALUES ('organizationId', ?), "
                    "('createdAt', ?) ON CONFLICT(key) DO NOTHING",
                    {Blob{org}, Blob{nowIso()}});
        });
    }
    // A clinic on a hospital's server (not the suites' own development server).
    if (server && fs::exists(folder + "/" + kServerSetting))
        listThisComputer(db);
    // The secret store gets a key made from the data key, after which the plain data key is no
    // longer needed and is wiped. The order of the two lines therefore matters.
    holder->secrets = std::make_unique<SecretStore>(db, crypto::keyFrom(*dataKey));
    crypto::wipe(*dataKey);
    holder->records = std::make_unique<Records>(db);
    // The context refers to the database, records and secrets in the same holder, which is why
    // these are made before it and destroyed after it.
    holder->ctx.emplace(*context_, org, folder, db, *holder->records, *holder->secrets);
    ClinicContext& ctx = *holder->ctx;
    ctx.created = !existed;

    // The modules go through three rounds: each declares its collections, then each seeds, then
    // each opens. Finishing one round before the next lets a module's seed or open use collections
    // another module declared, whatever their order.
    auto modules = ModuleRegistry::instance().modules();
    for (Module* m : modules)
        m->collections(*holder->records);
    bool seeded = db.read([](Conn& c) {
        return c.one("SELECT 1 FROM clinic_meta WHERE key = 'seeded'").has_value();
    });
    // The mark is written after the last seed has returned. If the process ends in between, the
    // next opening runs each seed again, so a seed has to cope with finding part of its own
    // records.
    if (!seeded) {
        for (Module* m : modules)
            m->seed(ctx);
        db.write([](Tx& tx) {
            tx.exec("INSERT INTO clinic_meta (key, value) VALUES ('seeded', ?) "
                    "ON CONFLICT(key) DO NOTHING",
                    {Blob{"1"}});
        });
    }
    for (Module* m : modules)
        m->open(ctx);
    // Points at the context but shares ownership of the whole holder. The database closes when the
    // last such pointer goes, so code still working with a clinic that was switched away keeps it
    // open until it is done.
    return std::shared_ptr<ClinicContext>(holder, &ctx);
}

// Drops the context's share only. A caller that still holds a pointer from context_->clinic()
// keeps the database open and has to let go of it before files are moved.
void Service::closeClinic() {
    if (context_)
        context_->setClinic(nullptr);
}

// Brings the service up: lock the folder, check the wrap key, open the service's own database,
// open the last active clinic, register the routes, then start the HTTP server and the scheduler.
// "ready" with port and token is sent last, when requests can be served. A failure along the way
// is undone, so that start can be sent again, with another key perhaps.
Json Service::start(const Json& args) {
    std::lock_guard<std::mutex> life(lifecycle_);
    if (stopped_)
        throw CommandError("STOPPED", "The service is shutting down.");
    if (started_)
        throw CommandError("ALREADY_STARTED", "The service has already started.");
    std::string wrapKey = text(args, "wrapKey");
    if (wrapKey.empty())
        throw CommandError("BAD_REQUEST", "The start command needs the wrap key.");
    if (config_.dataDir.empty())
        throw CommandError("NO_DATA_DIR",
                           "VELMORA_DATA_DIR is not set, so there is nowhere to keep the data.");
    try {
        events_.progress("secrets");
        fs::create_directories(config_.dataDir);
        // Before service.db is opened, so a second service on the same folder stops here without
        // having touched a database.
        lockFolder();
        fs::permissions(config_.dataDir, fs::perms::owner_all, fs::perm_options::replace);
        vault_ = std::make_unique<Vault>(wrapKey);
        crypto::wipe(wrapKey);

        const std::string servicePath = config_.dataDir + "/service.db";
        serviceDb_ = std::make_unique<Db>(servicePath);
        fs::permissions(servicePath, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        // The key check comes before any change, so a wrong key changes nothing.
        auto check = serviceDb_->read([](Conn& c) -> std::optional<std::string> {
            if (!c.hasTable("meta"))
                return std::nullopt;
            auto r = c.one("SELECT value FROM meta WHERE key = 'keyCheck'");
            if (!r)
                return std::nullopt;
            return r->text(0);
        });
        // The check value was made by the key this data belongs to. It is read before the steps
        // run and before a new check is written; the absence of one means a first start, after
        // which this key's own check is stored.
        if (check && !vault_->check(*check))
            throw CommandError("WRAP_KEY_MISMATCH",
                               "The data on this computer is locked with a different key than "
                               "the one this application holds. Nothing was changed. Restore "
                               "the key, or restore your records from a backup.");
        serviceDb_->migrate("core", serviceCoreSteps());
        for (Module* m : ModuleRegistry::instance().modules())
            serviceDb_->migrate(m->name(), m->serviceMigrations());
        if (!check) {
            std::string made = vault_->makeCheck();
            serviceDb_->write([&](Tx& tx) {
                tx.exec("INSERT INTO meta (key, value) VALUES ('keyCheck', ?) ON "
                        "CONFLICT(key) DO UPDATE SET value = excluded.value",
                        {Blob{made}});
            });
        }
        // Built in the order they depend on each other: the secrets need the vault's key, the
        // vault then gets the secrets, and the context needs them all. The time stored by a
        // restore is given to the vault here, before the HTTP server takes its first request.
        serviceSecrets_ = std::make_unique<SecretStore>(*serviceDb_, vault_->serviceKey());
        vault_->attach(serviceSecrets_.get());
        kv_ = std::make_unique<KeyValue>(*serviceDb_);
        vault_->refuseTokensBefore(kv_->get("tokensValidFromMs", Json(0)).get<long long>());
        context_ =
            std::make_unique<ServiceContext>(config_, *vault_, *serviceDb_, *kv_, events_, router_);

        // Left over by a backup or check that was cut short.
        std::error_code ec;
        // Clearing the whole folder relies on the lock taken above: no other service on this data
        // folder can be using a file in it.
        fs::remove_all(config_.dataDir + "/tmp", ec);
        fs::create_directories(config_.dataDir + "/tmp");
        fs::permissions(config_.dataDir + "/tmp", fs::perms::owner_all, fs::perm_options::replace,
                        ec);

        std::string last = kv_->get("lastVersion", Json("")).get<std::string>();
        // The first start has no last version and notes nothing. A start after a change, 1.2 to
        // 1.3 for example, adds one entry to the history that updateStatus() shows; the stored
        // version is then brought up to date, so the entry is made once.
        if (!last.empty() && last != config_.appVersion) {
            kv_->update("updates", [&](Json& v) {
                Json& h = v["history"];
                if (!h.is_array())
                    h = Json::array();
                h.push_back(
                    {{"result", "installed"},
                     {"fromVersion", last},
                     {"toVersion", config_.appVersion},
                     {"at", nowIso()},
                     {"detail", "Updated from " + last + " to " + config_.appVersion + "."}});
            });
        }
        kv_->put("lastVersion", config_.appVersion);
        // Made once and kept, because the clinic's server lists this computer under it. With a new
        // id sealedDataKey() would not find the computer's row, and the computer would have to
        // join again.
        computerId_ = kv_->get("computerId", Json("")).get<std::string>();
        if (computerId_.empty()) {
            computerId_ = crypto::uuid();
            kv_->put("computerId", computerId_);
        }

        events_.progress("database");
        std::string org = kv_->get("activeClinic", Json("")).get<std::string>();
        if (org.empty()) {
            org = crypto::uuid();
            kv_->put("activeClinic", org);
        }
        try {
            context_->setClinic(openClinic(org, true));
        } catch (const CommandError& e) {
            // A computer the clinic's server no longer lists joins it again from a clinic of
            // its own; the join then makes the server's clinic the open one.
            if ((e.code != "WRAP_KEY_MISMATCH" && e.code != "SERVER_LOGIN") ||
                args.value("forJoin", Json(false)) != Json(true) ||
                !clinicServer(clinicFolder(org)))
                throw;
            // The clinic this computer made at its first start, kept in its own file.
            std::string own;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(config_.dataDir + "/clinics", ec)) {
                const std::string name = e.path().filename().string();
                if (name != org && clinicFolder(name) == e.path().string() &&
                    fs::exists(e.path() / "clinic.db") && !fs::exists(e.path() / kServerSetting))
                    own = name;
            }
            if (own.empty())
                throw;
            logLine("the clinic's server no longer lists this computer; joining it again");
            context_->setClinic(openClinic(own, true));
            kv_->put("activeClinic", own);
        }

        events_.progress("backend");
        // Routes are registered once for the service's life, not for each clinic, after a clinic
        // is open and before the HTTP server starts taking requests.
        for (Module* m : ModuleRegistry::instance().modules())
            m->routes(router_, *context_);
        // Taken before the scheduler thread starts, because schedulerLoop() reads jobs_ without a
        // lock and sizes its list of due times by it.
        jobs_ = context_->takeJobs();
        http_ = std::make_unique<HttpServer>(*context_);
        int port = http_->start();
        scheduler_ = std::thread([this] { schedulerLoop(); });
        started_ = true;
        events_.send("ready", {{"port", port}, {"token", http_->token()}});
        return Json::object();
    } catch (...) {
        // Undone from the outside in: the HTTP server first, so that no request meets a
        // half-closed service, then the clinic, the context and what it refers to. The router is
        // replaced by an empty one, since a second start registers the routes again, and the
        // folder is unlocked last.
        if (http_)
            http_->stop();
        http_.reset();
        if (context_)
            context_->setClinic(nullptr);
        context_.reset();
        kv_.reset();
        serviceSecrets_.reset();
        serviceDb_.reset();
        vault_.reset();
        router_ = Router();
        unlockFolder();
        throw;
    }
}

// Makes another clinic the open one. Asking for the clinic that is already open changes nothing
// but the token, which is renewed in both cases, so the caller has to use the one in the reply.
Json Service::switchClinic(const Json& args) {
    std::string org =
        requireText(args, "organizationId", "Which clinic? organizationId is missing.");
    if (org.size() > 128)
        throw CommandError("BAD_REQUEST", "The clinic id is too long.");
    std::lock_guard<std::mutex> life(lifecycle_);
    if (org != context_->activeOrganizationId()) {
        // Opened before the gate is locked, since it may take long (an upgrade, a slow server) and
        // requests go on in the old clinic meanwhile. The old one closes when the last user of its
        // pointer is done.
        auto next = openClinic(org, false); // a failure leaves the open clinic as it was
        std::unique_lock<std::shared_mutex> gate(context_->gate());
        context_->setClinic(next);
        kv_->put("activeClinic", org);
    }
    // A new token: clients of the clinic that was open can no longer reach this one.
    std::string token = http_->rotateToken();
    return {{"port", http_->port()}, {"token", token}, {"organizationId", org}};
}

// The body of the scheduler thread. At each round it looks at the backup schedule, at a new server
// password and at the modules' jobs, each with its own catch, so a failure in one is logged and
// the others still run. A job is first due one period after the start, not at once.
void Service::schedulerLoop() {
    std::vector<long long> nextRun(jobs_.size(), 0);
    long long now = nowEpochMs();
    for (std::size_t i = 0; i < jobs_.size(); ++i)
        nextRun[i] = now + jobs_[i].period.count() * 1000;
    std::unique_lock<std::mutex> lock(schedMutex_);
    while (!schedStop_) {
        // Waits up to 5 seconds, or less when stop() or a new backup schedule wakes it. A wake
        // without cause does no harm: the round finds nothing due. The stop flag is set under this
        // mutex, so it cannot slip in unseen between the test and the wait.
        schedWake_.wait_for(lock, std::chrono::seconds(5));
        if (schedStop_)
            break;
        // Let go while working, so stop() can set its flag during a long backup instead of waiting
        // for the mutex. The flag is seen at the top of the loop after the round.
        lock.unlock();
        try {
            runScheduledBackup(false);
        } catch (const std::exception& e) {
            logLine(std::string("backup schedule: ") + e.what());
        }
        try {
            takeNewServerPassword();
        } catch (const std::exception& e) {
            logLine(std::string("the clinic's new database password: ") + e.what());
        }
        now = nowEpochMs();
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            if (now < nextRun[i])
                continue;
            // Set before the job runs and counted from now, so a job that fails waits its full
            // period again. After the computer slept through several periods, a job runs once and
            // does not make up for the missed ones. A period of 300 gives 300000 ms.
            nextRun[i] = now + jobs_[i].period.count() * 1000;
            try {
                // Held shared for one job at a time, so a switch or restore waits for the running
                // job at most and can go ahead between two of them.
                std::shared_lock<std::shared_mutex> gate(context_->gate());
                jobs_[i].run(*context_);
            } catch (const std::exception& e) {
                logLine(std::string("background job failed: ") + e.what());
            }
        }
        lock.lock();
    }
}

// Shuts down in the reverse of start(): scheduler, HTTP server, running backup, modules, clinic,
// folder lock. The flag is swapped under the life cycle lock, so a second call returns at once and
// a running switch or restore ends first. It also works when start() never ran, since each part is
// tested before use. A stopped service cannot be started again.
void Service::stop() {
    std::lock_guard<std::mutex> life(lifecycle_);
    if (stopped_.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> lock(schedMutex_);
        schedStop_ = true;
    }
    schedWake_.notify_all();
    // Joined before the backup lock is taken below: the scheduler may be inside
    // runScheduledBackup(), which needs that lock, and holding it while waiting for the thread
    // would block both for good.
    if (scheduler_.joinable())
        scheduler_.join();
    if (http_)
        http_->stop();
    std::lock_guard<std::mutex> backups(backupMutex_); // a running backup finishes first
    // The modules are told while the clinic is still open, so they can finish what they keep in
    // it. The exclusive gate after that waits for those still holding it shared.
    if (context_)
        for (Module* m : ModuleRegistry::instance().modules())
            m->stop(*context_);
    if (context_) {
        std::unique_lock<std::shared_mutex> gate(context_->gate());
        context_->setClinic(nullptr);
    }
    http_.reset();
    unlockFolder();
}

// One service on a data folder at a time, for as long as it runs: a second one (or a move or a
// join beside it) would write records the first one never sees. The kernel lets go of the
// lock when the process ends, however it ends.
void Service::lockFolder() {
    const std::string path = config_.dataDir + "/service.lock";
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, which
    // would hold the lock on after the service has ended. The file itself stays; what counts is
    // the lock on it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw CommandError("FOLDER_UNWRITABLE",
                           "The data folder " + config_.dataDir + " cannot be written to.");
    // Asked for without waiting, so a second service is told at once that the folder is in use
    // instead of hanging in its start.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw CommandError("FOLDER_IN_USE", kFolderInUse);
    }
    folderLock_ = fd;
}

// Closing the descriptor gives up the lock. Setting it to -1 makes a further call do nothing, as
// when stop() follows a start that failed and had unlocked the folder already.
void Service::unlockFolder() {
    if (folderLock_ >= 0)
        ::close(folderLock_);
    folderLock_ = -1;
}

} // namespace svc
