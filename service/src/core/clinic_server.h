// A clinic on a database server shared by many computers: the server's address as a command
// gives it, the copy of a SQLite clinic onto the server, the clinic key kept for each joined
// computer, and the one-time join codes that let a new computer take it.
#pragma once

#include "core/core.h"
#include "core/db.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace svc {

struct ServerAddress {
    std::string host;
    int port = 5432;
    std::string database;
    std::string user;
    std::string password;
    std::string sslmode;
    std::string caFile;
    std::string schema;
};

// The address from a command's keys (host, port, database, user, password, sslmode, caFile,
// schema). A server on another computer is reached with sslmode=verify-full and the
// hospital's CA file only. Throws CommandError with a sentence.
ServerAddress serverAddress(const Json& args, bool schemaRequired);
// Whether the host is this computer (127.0.0.1, ::1, localhost or a socket folder).
bool localHost(const std::string& host);
// The libpq connection text of the address, password included (for Db only, never a
// command line).
std::string serverConninfo(const ServerAddress& a);
// The folder's server.json for the address; the password as the caller sealed it (hex).
Json serverSetting(const ServerAddress& a, const std::string& sealedPasswordHex);
// A connection failure as the user reads it: the server refused the login, or cannot be
// reached. Throws CommandError.
[[noreturn]] void serverRefused(const DbError& e);

// The clinic database's own steps of the computers that share it.
Migrations computerSteps();

// Copies every table of a SQLite clinic onto the (migrated, empty) server schema, in one
// transaction per batch of rows; the clinic's own meta rows last, so the schema holds a clinic
// only once all of it arrived. progress(done, total) counts rows.
using MoveProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
std::uint64_t copyClinic(Db& from, Db& to, const MoveProgress& progress);
// Whether the server schema holds a clinic already.
bool holdsClinic(Db& db);
// Whether it holds tables that are not a clinic's (another program's, or public's).
bool holdsOtherTables(Db& db);

// This computer's sealed copy of the clinic key, if it joined this clinic.
std::optional<std::string> computerKey(Conn& c, const std::string& computerId);
void putComputerKey(Tx& tx, const std::string& computerId, const std::string& name,
                    const std::string& sealedKey, const std::string& installation = {});

struct JoinCode {
    std::string code; // shown once, to be typed on the new computer
    std::string expiresAt;
};
// A one-time code, stored hashed, that gives its holder the clinic key within minutes.
JoinCode makeJoinCode(Db& db, const std::string& dataKey, int minutes);
// Finds the schema on the server (reached through db) whose code this is, when not given.
std::string schemaOfCode(Db& db, const std::string& code);
// Uses the code up (once) and gives the clinic key. Throws CommandError JOIN_CODE_UNKNOWN,
// JOIN_CODE_USED or JOIN_CODE_EXPIRED with a sentence.
std::string redeemJoinCode(Tx& tx, const std::string& code, const std::string& computerId);

// The central system this computer uses: VELMORA_CENTRAL_URL and VELMORA_CENTRAL_CA, else the
// central server of the clinic it joined (written to the data folder's central.json then).
// An empty url: the system in-process.
struct CentralAddress {
    std::string url, caFile;
    bool operator==(const CentralAddress&) const = default;
};
struct Config;
CentralAddress centralAddress(const Config& config);
// Remembers the clinic's central server in the data folder (its CA's certificate beside it),
// keeping the file's other settings.
void keepCentralAddress(const Config& config, const std::string& url, const std::string& caPem);

} // namespace svc
