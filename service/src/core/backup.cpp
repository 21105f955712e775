#include "core/backup.h"

#include "core/crypto.h"
#include "core/db.h"

#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace fs = std::filesystem;

namespace svc {

namespace {

const char kMagic[8] = {'V', 'L', 'M', 'B', 'K', 'U', 'P', '1'};
constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint32_t kMaxChunk = 16u << 20;

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool getU32(std::FILE* f, std::uint32_t& v) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4)
        return false;
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f)
            std::fclose(f);
    }
};

std::string deriveStreamKey(const std::string& passphrase, const std::string& salt,
                            unsigned long long ops, std::size_t mem) {
    std::string key(crypto_secretstream_xchacha20poly1305_KEYBYTES, '\0');
    if (crypto_pwhash(reinterpret_cast<unsigned char*>(key.data()), key.size(), passphrase.data(),
                      passphrase.size(), reinterpret_cast<const unsigned char*>(salt.data()), ops,
                      mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw BackupError("BACKUP_FAILED", "Not enough memory to encrypt the backup.");
    return key;
}

[[noreturn]] void damaged() {
    throw BackupError("BACKUP_DAMAGED",
                      "The backup file is damaged or incomplete and cannot be used.");
}

void removeQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

} // namespace

std::size_t writeBackup(Db& db, const BackupManifest& given, const std::string& path,
                        const std::string& passphrase, const std::string& tempDir,
                        const BackupProgress& progress) {
    crypto::init();
    fs::create_directories(tempDir);
    const std::string copy = tempDir + "/backup-" + crypto::randomHex(8) + ".db";
    const std::string partial = path + ".partial";
    struct Cleanup {
        std::string a, b;
        ~Cleanup() {
            removeQuietly(a);
            removeQuietly(a + "-wal");
            removeQuietly(a + "-shm");
            if (!b.empty())
                removeQuietly(b);
        }
    } cleanup{copy, partial};

    db.copyTo(copy);
    BackupManifest manifest = given;
    {
        Db snapshot(copy, Db::Options{.create = false, .readOnly = true, .poolSize = 1});
        manifest.documents = snapshot.read([](Conn& c) -> std::size_t {
            if (!c.one("SELECT 1 FROM sqlite_master WHERE type='table' AND name='records'"))
                return 0;
            return static_cast<std::size_t>(c.one("SELECT count(*) FROM records")->integer(0));
        });
    }
    std::ifstream in(copy, std::ios::binary);
    if (!in)
        throw BackupError("BACKUP_FAILED", "The backup could not read the clinic's data.");
    const auto dbSize = static_cast<std::uint64_t>(fs::file_size(copy));

    std::string salt = crypto::randomBytes(crypto_pwhash_SALTBYTES);
    const unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const std::size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    Json header = {{"format", 1},
                   {"kdf", "argon2id13"},
                   {"opslimit", ops},
                   {"memlimit", mem},
                   {"salt", crypto::toHex(salt)}};
    std::string headerText = header.dump();
    std::string key = deriveStreamKey(passphrase, salt, ops, mem);

    File out;
    out.f = std::fopen(partial.c_str(), "wb");
    if (!out.f)
        throw BackupError("BACKUP_WRITE", "The backup could not be written to " + path +
                                              ". Choose a folder you can write to.");
    ::fchmod(fileno(out.f), 0600);
    std::string prefix(kMagic, 8);
    putU32(prefix, static_cast<std::uint32_t>(headerText.size()));
    prefix += headerText;

    crypto_secretstream_xchacha20poly1305_state st;
    unsigned char sheader[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    crypto_secretstream_xchacha20poly1305_init_push(
        &st, sheader, reinterpret_cast<const unsigned char*>(key.data()));
    crypto::wipe(key);
    prefix.append(reinterpret_cast<char*>(sheader), sizeof sheader);

    auto writeAll = [&](const std::string& bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), out.f) != bytes.size())
            throw BackupError("BACKUP_WRITE", "The backup could not be written to " + path +
                                                  ". The disk may be full.");
    };
    auto push = [&](const std::string& plain, unsigned char tag, const std::string& ad) {
        std::string c(plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
        unsigned long long clen = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &st, reinterpret_cast<unsigned char*>(c.data()), &clen,
            reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
            reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), tag);
        c.resize(clen);
        std::string framed;
        putU32(framed, static_cast<std::uint32_t>(c.size()));
        framed += c;
        writeAll(framed);
    };
    writeAll(prefix);

    Json m = {{"createdAt", manifest.createdAt},
              {"organizationId", manifest.organizationId},
              {"appVersion", manifest.appVersion},
              {"documents", manifest.documents},
              {"dataKey", crypto::toHex(manifest.dataKey)},
              {"databaseBytes", dbSize}};
    std::string mtext = m.dump();
    bool empty = dbSize == 0;
    push(mtext, empty ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0, headerText);
    crypto::wipe(mtext);
    std::string buf(kChunk, '\0');
    std::uint64_t sent = 0;
    while (sent < dbSize) {
        in.read(buf.data(), static_cast<std::streamsize>(kChunk));
        auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0)
            throw BackupError("BACKUP_FAILED", "The backup could not read the clinic's data.");
        sent += n;
        push(buf.substr(0, n), sent >= dbSize ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0,
             {});
        if (progress)
            progress(sent, dbSize);
    }
    if (std::fflush(out.f) != 0 || ::fsync(fileno(out.f)) != 0)
        throw BackupError("BACKUP_WRITE",
                          "The backup could not be written to " + path + ". The disk may be full.");
    long size = std::ftell(out.f);
    std::fclose(out.f);
    out.f = nullptr;
    std::error_code ec;
    fs::rename(partial, path, ec);
    if (ec)
        throw BackupError("BACKUP_WRITE", "The backup could not be saved as " + path + ".");
    cleanup.b.clear();
    return static_cast<std::size_t>(size);
}

BackupManifest readBackup(const std::string& path, const std::string& passphrase,
                          const std::string& dbOut, const BackupProgress& progress) {
    crypto::init();
    File in;
    in.f = std::fopen(path.c_str(), "rb");
    if (!in.f)
        throw BackupError("BACKUP_NOT_FOUND", "The backup file " + path + " could not be opened.");
    char magic[8];
    if (std::fread(magic, 1, 8, in.f) != 8 || std::memcmp(magic, kMagic, 8) != 0)
        throw BackupError("BACKUP_FORMAT", "This file is not a Velmora Vuvove backup.");
    std::uint32_t hlen = 0;
    if (!getU32(in.f, hlen) || hlen > 4096)
        damaged();
    std::string headerText(hlen, '\0');
    if (std::fread(headerText.data(), 1, hlen, in.f) != hlen)
        damaged();
    Json header;
    try {
        header = Json::parse(headerText);
    } catch (const std::exception&) {
        damaged();
    }
    if (!header.is_object() || header.value("format", 0) != 1 ||
        header.value("kdf", "") != "argon2id13")
        throw BackupError("BACKUP_FORMAT",
                          "This backup was made by a newer version of Velmora Vuvove.");
    auto salt = crypto::fromHex(header.value("salt", ""));
    auto ops = header.value("opslimit", 0ull);
    auto mem = header.value("memlimit", std::size_t{0});
    // Bounds, so that a crafted file cannot make us spend minutes or gigabytes.
    if (!salt || salt->size() != crypto_pwhash_SALTBYTES || ops < crypto_pwhash_OPSLIMIT_MIN ||
        ops > 10 || mem < crypto_pwhash_MEMLIMIT_MIN || mem > (1ull << 30))
        damaged();

    unsigned char sheader[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    if (std::fread(sheader, 1, sizeof sheader, in.f) != sizeof sheader)
        damaged();
    std::string key = deriveStreamKey(passphrase, *salt, ops, mem);
    crypto_secretstream_xchacha20poly1305_state st;
    if (crypto_secretstream_xchacha20poly1305_init_pull(
            &st, sheader, reinterpret_cast<const unsigned char*>(key.data())) != 0)
        damaged();
    crypto::wipe(key);

    auto pull = [&](std::string& plain, unsigned char& tag, const std::string& ad) -> bool {
        std::uint32_t clen = 0;
        if (!getU32(in.f, clen))
            return false;
        if (clen > kMaxChunk || clen < crypto_secretstream_xchacha20poly1305_ABYTES)
            damaged();
        std::string c(clen, '\0');
        if (std::fread(c.data(), 1, clen, in.f) != clen)
            damaged();
        plain.assign(clen - crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
        unsigned long long mlen = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(
                &st, reinterpret_cast<unsigned char*>(plain.data()), &mlen, &tag,
                reinterpret_cast<const unsigned char*>(c.data()), c.size(),
                reinterpret_cast<const unsigned char*>(ad.data()), ad.size()) != 0)
            return false;
        plain.resize(mlen);
        return true;
    };

    std::string mtext;
    unsigned char tag = 0;
    if (!pull(mtext, tag, headerText))
        throw BackupError("BACKUP_PASSPHRASE",
                          "The passphrase does not open this backup. Check it and try again.");
    Json m;
    try {
        m = Json::parse(mtext);
    } catch (const std::exception&) {
        damaged();
    }
    crypto::wipe(mtext);
    BackupManifest out;
    out.createdAt = m.value("createdAt", "");
    out.organizationId = m.value("organizationId", "");
    out.appVersion = m.value("appVersion", "");
    out.documents = m.value("documents", std::size_t{0});
    auto dk = crypto::fromHex(m.value("dataKey", ""));
    if (!dk || dk->size() != 32 || out.organizationId.empty())
        damaged();
    out.dataKey = *dk;
    const auto expected = m.value("databaseBytes", std::uint64_t{0});

    File db;
    db.f = std::fopen(dbOut.c_str(), "wb");
    if (!db.f)
        throw BackupError("BACKUP_FAILED", "There is no room to check the backup.");
    ::fchmod(fileno(db.f), 0600);
    std::uint64_t got = 0;
    bool final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    while (!final) {
        std::string plain;
        if (!pull(plain, tag, {}))
            damaged();
        got += plain.size();
        if (got > expected || std::fwrite(plain.data(), 1, plain.size(), db.f) != plain.size())
            damaged();
        final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
        if (progress)
            progress(got, expected);
    }
    if (got != expected || std::fgetc(in.f) != EOF)
        damaged();
    if (std::fflush(db.f) != 0 || ::fsync(fileno(db.f)) != 0)
        throw BackupError("BACKUP_FAILED", "There is no room to check the backup.");
    std::fclose(db.f);
    db.f = nullptr;
    try {
        Db check(dbOut, Db::Options{.create = false, .poolSize = 1});
        if (!check.integrityOk())
            damaged();
    } catch (const DbError&) {
        damaged();
    }
    return out;
}

} // namespace svc
