// Encrypted backup files of one clinic's database.
//
// Layout: "VLMBKUP1", a 4-byte length and a JSON header in clear (format, key-derivation
// parameters and salt), the secretstream header, then chunks (4-byte length, ciphertext).
// The first chunk is the manifest (createdAt, organizationId, documents, the clinic's data
// key, the database's size), then the database in chunks; the last chunk carries the FINAL
// tag, so a cut file is refused. The key comes from the passphrase by Argon2id.
#pragma once

#include "core/core.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace svc {

class Db;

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
    std::string dataKey; // the clinic's data key, 32 raw bytes
};

// Told the database bytes written or read so far, and how many there are in all.
using BackupProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes db (a consistent copy made through tempDir) to path; gives the file's size.
std::size_t writeBackup(Db& db, const BackupManifest& manifest, const std::string& path,
                        const std::string& passphrase, const std::string& tempDir,
                        const BackupProgress& progress = {});

// Decrypts and checks the whole file; the database lands in dbOut (a new file). Throws
// BackupError with a sentence for the user.
BackupManifest readBackup(const std::string& path, const std::string& passphrase,
                          const std::string& dbOut, const BackupProgress& progress = {});

} // namespace svc
