// Encrypted backup files of one clinic's database.
//
// Layout: "VLMBKUP1", a 4-byte length and a JSON header in clear (format, key-derivation
// parameters and salt), the secretstream header, then chunks (4-byte length, ciphertext).
// The first chunk is the manifest (createdAt, organizationId, documents, the clinic's data
// key, the database's size), then the database in chunks; the last chunk carries the FINAL
// tag, so a cut file is refused. The key comes from the passphrase by Argon2id.
//
// A clinic on a database server is backed up as pg_dump's archive of its schema in the same
// sealed file (format 2; the manifest names the engine and the schema) and restored by psql
// in one transaction. The server's password reaches the tools in their environment only.
#pragma once

#include "core/core.h"
#include "core/db.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace svc {

class BackupError : public std::runtime_error {
public:
    BackupError(std::string code, const std::string& message)
        : std::runtime_error(message), code(std::move(code)) {}
    std::string code;
};

struct BackupManifest {
    std::string createdAt;
    std::string organizationId;
    std::string appVersion;
    std::size_t documents = 0;
    std::string dataKey;   // the clinic's data key, 32 raw bytes
    bool onServer = false; // the payload is pg_dump's archive of `schema`
    std::string schema;
};

// Told the database bytes written or read so far, and how many there are in all.
using BackupProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes db (a consistent copy made through tempDir) to path; gives the file's size.
std::size_t writeBackup(Db& db, const BackupManifest& manifest, const std::string& path,
                        const std::string& passphrase, const std::string& tempDir,
                        const BackupProgress& progress = {});

// Writes a server clinic (db, on server) as pg_dump's archive of its schema, made in tempDir.
std::size_t writeServerBackup(Db& db, const Db::Server& server, const BackupManifest& manifest,
                              const std::string& path, const std::string& passphrase,
                              const std::string& tempDir, const BackupProgress& progress = {});

// Decrypts and checks the whole file; the database (or the server archive) lands in dbOut (a
// new file). Throws BackupError with a sentence for the user.
BackupManifest readBackup(const std::string& path, const std::string& passphrase,
                          const std::string& dbOut, const BackupProgress& progress = {});

// Puts a server archive (dbOut of readBackup) in place of the schema of target, in one
// transaction: the schema there now is kept aside as asideSchema, the archive's schema is
// renamed to the target's, and sealedDataKey (the clinic key sealed for this computer) is
// this computer's row of the clinic's computers. Nothing changes when it fails.
void restoreServerBackup(const Db::Server& target, const std::string& archive,
                         const BackupManifest& manifest, const std::string& asideSchema,
                         const std::string& sealedDataKey, const std::string& computerId,
                         const std::string& computerName, const std::string& tempDir);

// The server tools (pg_dump, pg_restore, psql): VELMORA_PG_BIN's when it holds them, else the
// newest of /usr/lib/postgresql/*/bin, else the one on the PATH.
std::string serverTool(const std::string& name);
// Runs a server tool; the password (when any) is in its environment only (PGPASSWORD), never
// on its command line. Gives the exit status; its error output lands in errorText.
int runServerTool(const std::vector<std::string>& argv, const std::string& password,
                  std::string* errorText = nullptr);
// A libpq connection string split in two: the rest (fit for a command line) and the password.
std::pair<std::string, std::string> splitPassword(const std::string& conninfo);
// An identifier quoted for SQL ("a""b").
std::string quotedIdentifier(const std::string& name);

} // namespace svc
