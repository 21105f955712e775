/*
 * Packs a clinic's database into one file sealed with a passphrase, opens and checks such a file,
 * and puts a server archive back into PostgreSQL. writeBackup takes an SQLite copy (format 1),
 * writeServerBackup a pg_dump archive (format 2), and both end in sealPayload. readBackup walks
 * the same layout in the same order, so a change to it must be made on both sides. For format 2,
 * restoreServerBackup then takes the archive and manifest that readBackup gave. The PostgreSQL
 * tools are started through runServerTool, with the password that splitPassword took out of the
 * connection text.
 */
#include "core/backup.h"

#include "core/crypto.h"
#include "core/db.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace fs = std::filesystem;

namespace svc {

namespace {

// Eight bytes with no terminator, so they are written and compared by length.
const char kMagic[8] = {'V', 'L', 'M', 'B', 'K', 'U', 'P', '1'};
constexpr std::size_t kChunk = 1 << 20;
// The largest sealed frame the reader accepts. It must stay above kChunk plus the cipher's own
// bytes, or the reader would refuse what sealPayload writes.
constexpr std::uint32_t kMaxChunk = 16u << 20;

// Lowest byte first whatever the machine's own order: 258 is written as 02 01 00 00.
void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool getU32(std::FILE* f, std::uint32_t& v) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4)
        return false;
    // The top byte is made unsigned before the shift, since as an int a value of 128 or more would
    // run into the sign bit.
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

// Closes the file when a throw leaves the function. Code that closes it by hand must set f to
// null, or it would be closed twice.
struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f)
            std::fclose(f);
    }
};

// The same passphrase, salt, ops and mem give the same key, so the last three travel in the
// backup's header. Any passphrase gives some key; a wrong one shows only when the first frame
// fails to open.
std::string deriveStreamKey(const std::string& passphrase, const std::string& salt,
                            unsigned long long ops, std::size_t mem) {
    std::string key(crypto_secretstream_xchacha20poly1305_KEYBYTES, '\0');
    if (crypto_pwhash(reinterpret_cast<unsigned char*>(key.data()), key.size(), passphrase.data(),
                      passphrase.size(), reinterpret_cast<const unsigned char*>(salt.data()), ops,
                      mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw BackupError("BACKUP_FAILED", "Not enough memory to encrypt the backup.");
    return key;
}

// Being noreturn, it lets readBackup go on after a catch block as if the parse had worked.
[[noreturn]] void damaged() {
    throw BackupError("BACKUP_DAMAGED",
                      "The backup file is damaged or incomplete and cannot be used.");
}

// Failures are ignored, a missing file among them: this runs in destructors, where a throw could
// end the program.
void removeQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

} // namespace

namespace {

// Seals the file at source (its manifest first) into path; gives the file's size.
std::size_t sealPayload(const BackupManifest& manifest, int format, const std::string& source,
                        const std::string& path, const std::string& passphrase,
                        const BackupProgress& progress) {
    // The file grows under this name and takes its real one only when complete, so a failed run
    // leaves an earlier backup at path untouched.
    const std::string partial = path + ".partial";
    struct Cleanup {
        std::string b;
        ~Cleanup() {
            // An empty name means there is nothing left to remove; it is cleared after the rename.
            if (!b.empty())
                removeQuietly(b);
        }
    } cleanup{partial};
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw BackupError("BACKUP_FAILED", "The backup could not read the clinic's data.");
    // Measured once. The manifest records this size, the loop below runs up to it, and it decides
    // which chunk is marked as the last.
    const auto dbSize = static_cast<std::uint64_t>(fs::file_size(source));

    std::string salt = crypto::randomBytes(crypto_pwhash_SALTBYTES);
    const unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const std::size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    // The costs are stored with the salt, so the file still opens if the library's limits change
    // later.
    Json header = {{"format", format},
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
    // Magic, header length, header text and stream header stay in clear, because the reader needs
    // them before it can have the key.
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
    // Seals one frame: a four-byte length, then the ciphertext, which is longer than the plain
    // text by ABYTES. ad is authenticated but not stored, so the reader must supply the same
    // bytes.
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

    // The manifest goes inside the encryption because it carries the clinic's data key.
    Json m = {{"createdAt", manifest.createdAt},
              {"organizationId", manifest.organizationId},
              {"appVersion", manifest.appVersion},
              {"documents", manifest.documents},
              {"dataKey", crypto::toHex(manifest.dataKey)},
              {"databaseBytes", dbSize}};
    // Written for server backups only; the reader takes a manifest without an engine for an SQLite
    // one.
    if (manifest.onServer) {
        m["engine"] = "postgres";
        m["schema"] = manifest.schema;
    }
    std::string mtext = m.dump();
    // With an empty source no data frame follows, so the manifest's own frame has to carry the
    // final tag.
    bool empty = dbSize == 0;
    // The clear header is bound to this frame as associated data, so a header changed afterwards
    // keeps the manifest from opening.
    push(mtext, empty ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0, headerText);
    crypto::wipe(mtext);
    std::string buf(kChunk, '\0');
    std::uint64_t sent = 0;
    // A source of 2.5 MiB gives frames of 1, 1 and 0.5 MiB, the third with the final tag. That tag
    // is how the reader tells a whole file from one cut off between frames.
    while (sent < dbSize) {
        in.read(buf.data(), static_cast<std::streamsize>(kChunk));
        auto n = static_cast<std::size_t>(in.gcount());
        // The source became shorter than when it was measured; without this stop the loop would
        // never end.
        if (n == 0)
            throw BackupError("BACKUP_FAILED", "The backup could not read the clinic's data.");
        sent += n;
        push(buf.substr(0, n), sent >= dbSize ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0,
             {});
        if (progress)
            progress(sent, dbSize);
    }
    // The bytes must be on disk before the rename, or a power loss could leave the real name on an
    // incomplete file.
    if (std::fflush(out.f) != 0 || ::fsync(fileno(out.f)) != 0)
        throw BackupError("BACKUP_WRITE",
                          "The backup could not be written to " + path + ". The disk may be full.");
    // The size of the whole sealed file, taken while it is still open.
    long size = std::ftell(out.f);
    std::fclose(out.f);
    out.f = nullptr;
    std::error_code ec;
    // Both names are in the same folder, so the rename replaces an earlier backup in one step.
    fs::rename(partial, path, ec);
    if (ec)
        throw BackupError("BACKUP_WRITE", "The backup could not be saved as " + path + ".");
    cleanup.b.clear();
    return static_cast<std::size_t>(size);
}

// A schema name as this system makes them (and server.json names them): nothing in it that
// could end a quoted name or text.
bool plainSchemaName(const std::string& s) {
    // PostgreSQL by default cuts names longer than 63 bytes, so a longer one would end up as a
    // different schema.
    return !s.empty() && s.size() <= 63 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

} // namespace

std::size_t writeBackup(Db& db, const BackupManifest& given, const std::string& path,
                        const std::string& passphrase, const std::string& tempDir,
                        const BackupProgress& progress) {
    crypto::init();
    fs::create_directories(tempDir);
    // The random part keeps two backups running in the same folder from sharing a file.
    const std::string copy = tempDir + "/backup-" + crypto::randomHex(8) + ".db";
    struct Cleanup {
        std::string a;
        ~Cleanup() {
            removeQuietly(a);
            // SQLite may leave these two beside a database file, so they are removed with the
            // copy.
            removeQuietly(a + "-wal");
            removeQuietly(a + "-shm");
        }
    } cleanup{copy};

    db.copyTo(copy);
    BackupManifest manifest = given;
    // Set here whatever the caller gave, because readBackup refuses a file whose manifest and
    // format number disagree.
    manifest.onServer = false;
    {
        // The count comes from the copy, so it matches what is sealed even if the live database
        // has moved on. The block closes the copy before it is read as a plain file.
        Db snapshot(copy, Db::Options{.create = false, .readOnly = true, .poolSize = 1});
        manifest.documents = snapshot.read([](Conn& c) -> std::size_t {
            // A database without the table counts as 0 documents instead of failing the backup.
            if (!c.one("SELECT 1 FROM sqlite_master WHERE type='table' AND name='records'"))
                return 0;
            return static_cast<std::size_t>(c.one("SELECT count(*) FROM records")->integer(0));
        });
    }
    return sealPayload(manifest, 1, copy, path, passphrase, progress);
}

std::size_t writeServerBackup(Db& db, const Db::Server& server, const BackupManifest& given,
                              const std::string& path, const std::string& passphrase,
                              const std::string& tempDir, const BackupProgress& progress) {
    crypto::init();
    fs::create_directories(tempDir);
    const std::string dump = tempDir + "/backup-" + crypto::randomHex(8) + ".pgdump";
    struct Cleanup {
        std::string a;
        ~Cleanup() { removeQuietly(a); }
    } cleanup{dump};
    BackupManifest manifest = given;
    // Goes with format 2 below; the schema is recorded because the archive's SQL creates its
    // objects under that name.
    manifest.onServer = true;
    manifest.schema = server.schema;
    manifest.documents = db.read([](Conn& c) -> std::size_t {
        if (!c.hasTable("records"))
            return 0;
        return static_cast<std::size_t>(c.one("SELECT count(*) FROM records")->integer(0));
    });
    // Taken apart because the connection text goes on the tool's command line, which other users
    // of the computer may list.
    const auto [conninfo, password] = splitPassword(server.conninfo);
    std::string error;
    // The custom format: compressed, and read back by pg_restore (which also checks it).
    const int rc =
        runServerTool({serverTool("pg_dump"), "--format=custom", "--no-owner", "--no-privileges",
                       "--schema=" + server.schema, "--file=" + dump, "--dbname=" + conninfo},
                      password, &error);
    if (rc != 0) {
        throw BackupError("BACKUP_FAILED",
                          "The clinic's database server could not be backed up: " +
                              (error.empty() ? std::string("pg_dump failed") : error) + ".");
    }
    ::chmod(dump.c_str(), 0600);
    return sealPayload(manifest, 2, dump, path, passphrase, progress);
}

// Checks from the outside in: magic, clear header, manifest, data frames, then the database or
// archive itself. If it throws after dbOut was opened, what was written so far stays there.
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
    // Nothing has been authenticated yet, so the length is bounded before memory is set aside for
    // it.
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
    // A header that is not an object gives format 0, and the test below then stops before it asks
    // the header for kdf.
    const int format = header.is_object() ? header.value("format", 0) : 0;
    if ((format != 1 && format != 2) || header.value("kdf", "") != "argon2id13")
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

    // Reads one frame. False means that no length could be read or the frame did not authenticate,
    // and the caller decides what that says; an impossible length or a short frame is damage at
    // once.
    auto pull = [&](std::string& plain, unsigned char& tag, const std::string& ad) -> bool {
        std::uint32_t clen = 0;
        if (!getU32(in.f, clen))
            return false;
        // The lower bound keeps the subtraction below from wrapping round to a huge size; the
        // upper one limits the allocation.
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
    // A wrong passphrase and an altered header look the same here, as both make the first frame
    // fail.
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
    // Without a data key of 32 bytes and an organization the records could not be put to use, so
    // the file is refused before any data is unpacked.
    if (!dk || dk->size() != 32 || out.organizationId.empty())
        damaged();
    out.dataKey = *dk;
    out.onServer = m.value("engine", "") == "postgres";
    out.schema = m.value("schema", "");
    // The clear format must agree with the sealed engine. The schema name is checked because
    // restoreServerBackup sets it into SQL text.
    if (out.onServer != (format == 2) || (out.onServer && !plainSchemaName(out.schema)))
        damaged();
    const auto expected = m.value("databaseBytes", std::uint64_t{0});

    File db;
    db.f = std::fopen(dbOut.c_str(), "wb");
    if (!db.f)
        throw BackupError("BACKUP_FAILED", "There is no room to check the backup.");
    ::fchmod(fileno(db.f), 0600);
    std::uint64_t got = 0;
    // Already true after the manifest when the backup has no data frames.
    bool final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    while (!final) {
        std::string plain;
        // Only a final tag ends the loop, so a file cut off exactly between two frames fails here
        // for want of a next length.
        if (!pull(plain, tag, {}))
            damaged();
        got += plain.size();
        // The size is tested before the write, so dbOut cannot grow past what the manifest
        // declares.
        if (got > expected || std::fwrite(plain.data(), 1, plain.size(), db.f) != plain.size())
            damaged();
        final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
        if (progress)
            progress(got, expected);
    }
    // Fewer bytes than declared are refused, and so is anything that follows the final frame.
    if (got != expected || std::fgetc(in.f) != EOF)
        damaged();
    if (std::fflush(db.f) != 0 || ::fsync(fileno(db.f)) != 0)
        throw BackupError("BACKUP_FAILED", "There is no room to check the backup.");
    // Closed by hand because the checks below open the file again by its name.
    std::fclose(db.f);
    db.f = nullptr;
    if (out.onServer) {
        // pg_restore reads the archive's whole table of contents; no server is needed.
        std::string error;
        if (runServerTool({serverTool("pg_restore"), "--list", "--file=/dev/null", dbOut}, {},
                          &error) != 0)
            damaged();
        return out;
    }
    try {
        Db check(dbOut, Db::Options{.create = false, .poolSize = 1});
        if (!check.integrityOk())
            damaged();
    } catch (const DbError&) {
        damaged();
    }
    return out;
}

// Doubles quotes inside the name, as SQL asks: a"b becomes "a""b".
std::string quotedIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

std::pair<std::string, std::string> splitPassword(const std::string& conninfo) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
    if (!opts) {
        std::string msg = err ? err : "the connection text cannot be read";
        // libpq allocated the message, so it is copied first and then given back through libpq's
        // own call.
        PQfreemem(err);
        throw BackupError("BACKUP_FAILED", "The clinic's server setting cannot be read: " + msg);
    }
    std::string rest, password;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
        // libpq lists every option it knows; those without a value were not given and are left to
        // the tool's defaults.
        if (!o->val)
            continue;
        if (std::strcmp(o->keyword, "password") == 0) {
            password = o->val;
            continue;
        }
        rest += std::string(o->keyword) + "='";
        for (const char* c = o->val; *c; ++c) {
            // Each value is written in single quotes, where libpq wants a backslash before a quote
            // or a backslash: it's becomes 'it\'s'. Spaces then need no care.
            if (*c == '\\' || *c == '\'')
                rest.push_back('\\');
            rest.push_back(*c);
        }
        rest += "' ";
    }
    PQconninfoFree(opts);
    return {rest, password};
}

std::string serverTool(const std::string& name) {
    // A bundled tools folder when the installation has one with this tool; else the system's.
    if (const char* bin = std::getenv("VELMORA_PG_BIN"); bin && *bin) {
        const std::string tool = std::string(bin) + "/" + name;
        if (::access(tool.c_str(), X_OK) == 0)
            return tool;
    }
    std::string best;
    int bestVersion = -1;
    std::error_code ec;
    // With the error code a missing folder gives an empty loop instead of a throw.
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string v = e.path().filename().string();
        // Only names made of digits are versions; this also keeps std::stoi from meeting text it
        // cannot read.
        if (v.empty() || !std::all_of(v.begin(), v.end(), ::isdigit))
            continue;
        const std::string tool = e.path().string() + "/bin/" + name;
        // Compared as numbers, because as text 9 would win over 16.
        if (::access(tool.c_str(), X_OK) == 0 && std::stoi(v) > bestVersion) {
            bestVersion = std::stoi(v);
            best = tool;
        }
    }
    return best.empty() ? name : best;
}

// C linkage makes this the C library's variable although it is declared inside svc.
extern "C" char** environ;

// Runs the tool and waits for it to end. Gives its exit code, 127 when it could not be started or
// waited for, and 128 when a signal ended it. argv must hold at least the tool itself.
int runServerTool(const std::vector<std::string>& argv, const std::string& password,
                  std::string* errorText) {
    // The child's environment: ours without any PGPASSWORD of our own, and this one.
    std::vector<std::string> env;
    // Other libpq variables of this process pass through to the tool unchanged.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PGPASSWORD=", 11) != 0 && std::strncmp(*e, "PGPASSFILE=", 11) != 0)
            env.emplace_back(*e);
    if (!password.empty())
        env.push_back("PGPASSWORD=" + password);
    env.emplace_back("PGCONNECT_TIMEOUT=10");
    std::vector<char*> envp, args;
    // envp points into the strings of env, so env must not grow from here until the spawn.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // A copy, because the spawn wants pointers to writable text and argv is const.
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    char errPath[] = "/tmp/velmora-tool-XXXXXX";
    const int errFd = ::mkstemp(errPath);
    // The name goes at once and the data lives as long as the descriptor, so nothing is left
    // behind. A file, unlike a pipe, cannot fill up and stall the tool while this process waits.
    if (errFd >= 0)
        ::unlink(errPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool meets end of file on its input and its output is dropped; what it has to say is
    // taken from its error stream.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Without a temporary file the tool writes to this process's own error stream, and errorText
    // is left as it was.
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy of the environment once the spawn returns, so this one can be
    // wiped.
    for (auto& e : env)
        if (e.rfind("PGPASSWORD=", 0) == 0)
            crypto::wipe(e);
    int status = 0;
    int rc = 127;
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid)
        rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (errFd >= 0) {
        if (errorText) {
            std::string text(4096, '\0');
            // The child shares this descriptor's file offset, which now stands after what it
            // wrote; pread from 0 does not depend on it. At most the first 4096 bytes are kept.
            const auto n = ::pread(errFd, text.data(), text.size(), 0);
            text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
                text.pop_back();
            // A tool that never started wrote nothing, so the message is made here.
            if (spawned != 0)
                text = argv[0] + " could not be started";
            *errorText = text;
        }
        ::close(errFd);
    }
    return rc;
}

// Builds three scripts (before, the archive as SQL, after) and runs them as one. manifest should
// come from readBackup, which has put its schema name through plainSchemaName; only the other two
// names are checked here.
void restoreServerBackup(const Db::Server& target, const std::string& archive,
                         const BackupManifest& manifest, const std::string& asideSchema,
                         const std::string& sealedDataKey, const std::string& computerId,
                         const std::string& computerName, const std::string& tempDir) {
    fs::create_directories(tempDir);
    const std::string base = tempDir + "/restore-" + crypto::randomHex(8);
    struct Cleanup {
        std::string b;
        ~Cleanup() {
            for (const char* s : {".sql", ".before.sql", ".after.sql"})
                removeQuietly(b + s);
        }
    } cleanup{base};
    std::string error;
    // The archive as SQL, without the server (it holds the records: kept 0600 in tempDir).
    if (runServerTool({serverTool("pg_restore"), "--no-owner", "--no-privileges",
                       "--file=" + base + ".sql", archive},
                      {}, &error) != 0)
        damaged();
    ::chmod((base + ".sql").c_str(), 0600);

    if (!plainSchemaName(target.schema) || !plainSchemaName(asideSchema))
        throw BackupError("RESTORE_FAILED",
                          "The clinic's schema name on the server is not one this system uses "
                          "(letters, digits, - and _ only); nothing was changed.");
    const std::string from = quotedIdentifier(manifest.schema);
    const std::string to = quotedIdentifier(target.schema);
    const std::string holdName = "restore_hold_" + crypto::randomHex(6);
    // Restoring an archive of clinic_a as clinic_b: the present clinic_b is set aside, a clinic_a
    // already there moves to holdName, the archive creates clinic_a, that becomes clinic_b, and
    // the held schema gets its name back. With equal names only the setting aside is needed.
    const bool renamed = manifest.schema != target.schema;
    // The names are plain (checked above), so they stand in the statements as they are.
    const auto renameIfThere = [](const std::string& name, const std::string& as) {
        return "DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = '" + name +
               "') THEN ALTER SCHEMA " + quotedIdentifier(name) + " RENAME TO " +
               quotedIdentifier(as) + "; END IF; END $$;\n";
    };
    // Before: the target's schema set aside, and another schema of the archive's name (another
    // clinic of this server) held under a passing name until the end.
    std::string before = "SET lock_timeout = '15s';\n"
                         "SELECT pg_advisory_xact_lock(hashtext('velmora-schema-steps'));\n"
                         "CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public;\n" +
                         renameIfThere(target.schema, asideSchema);
    if (renamed)
        before += renameIfThere(manifest.schema, holdName);
    // Tables are named with their schema because pg_restore's script empties the search path.
    // \gset keeps the query's answer for \if, and psql itself quotes the :'name' variables, so a
    // computer's name may hold any sign.
    std::string after;
    if (renamed)
        after += "ALTER SCHEMA " + from + " RENAME TO " + to + ";\n" +
                 renameIfThere(holdName, manifest.schema);
    // The key for this computer: its own row where the clinic keeps one per computer (the
    // clinic's own key stays the one of the computer that made it), else the clinic's key.
    after += "SELECT to_regclass('" + to +
             ".clinic_computers') IS NOT NULL AS per_computer \\gset\n"
             "\\if :per_computer\n"
             "INSERT INTO " +
             to +
             ".clinic_computers (computer, name, sealed_key, joined_at) "
             "VALUES (:'computer', :'computer_name', decode(:'sealed', 'hex'), :'now') ON CONFLICT "
             "(computer) DO UPDATE SET sealed_key = excluded.sealed_key;\n"
             "\\else\n"
             "UPDATE " +
             to +
             ".clinic_meta SET value = decode(:'sealed', 'hex') WHERE key = "
             "'dataKey';\n"
             "\\endif\n";
    // Each stream is a temporary that closes at the end of its statement, so the text is on file
    // before psql reads it.
    std::ofstream(base + ".before.sql") << before;
    std::ofstream(base + ".after.sql") << after;
    const auto [conninfo, password] = splitPassword(target.conninfo);
    // One transaction over the three files, in this order, with a stop at the first error: either
    // all of it takes effect or none, as the message below promises. The advisory lock taken in
    // the first file is held until that transaction ends.
    if (runServerTool({serverTool("psql"), "--no-psqlrc", "--quiet", "--single-transaction",
                       "--set=ON_ERROR_STOP=1", "--set=sealed=" + crypto::toHex(sealedDataKey),
                       "--set=computer=" + computerId, "--set=computer_name=" + computerName,
                       "--set=now=" + nowIso(), "--dbname=" + conninfo,
                       "--file=" + base + ".before.sql", "--file=" + base + ".sql",
                       "--file=" + base + ".after.sql"},
                      password, &error) != 0)
        throw BackupError("RESTORE_FAILED",
                          "The backup could not be restored on the clinic's database server; your "
                          "records are as they were. The server said: " +
                              (error.empty() ? std::string("nothing") : error));
}

} // namespace svc
