/*
 * Connects a clinic to a database server and lets further computers join it. Arguments become a
 * checked address, then a libpq connection string and a setting to store, and a failed connection
 * becomes a sentence for the user. A clinic's rows are copied from SQLite into tables that already
 * exist on the server. The clinic's data key passes to another computer through a join code: the
 * server keeps the code's hash and the key sealed under the code, and redeeming gives the key back
 * once. The address of the central service is kept apart from this, in the data folder or the
 * environment.
 */
#include "core/clinic_server.h"

#include "core/backup.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/service.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace svc {

namespace {

// Given both to seal and to open: the two must match, or codes already handed out no longer open
// their key.
const char* kJoinCodeAd = "clinic-join-code";
// There are 32 characters, the bound makeJoinCode draws with; change the two together.
const char* kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"; // no 0/O, 1/I

// Absent and null both read as empty, so callers need only one test for a missing value. Any other
// type is refused under the label.
std::string textKey(const Json& args, const char* key, const std::string& label) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw CommandError("BAD_REQUEST", label + " must be text.");
    return it->get<std::string>();
}

// The code as typed: capitals, without dashes or blanks.
std::string normalCode(const std::string& typed) {
    // "abcd-efgh" becomes "ABCDEFGH". The casts matter because isalnum and toupper are undefined
    // for negative char values.
    std::string out;
    for (char c : typed)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

// Takes the normal form only: a code hashed with its dashes would not match the stored row. The
// hash finds the row without the code itself being kept on the server.
std::string codeHash(const std::string& normal) {
    return crypto::toHex(crypto::sha256("velmora-join-code:" + normal));
}

crypto::Key codeKey(const std::string& normal) {
    return crypto::genericKey(normal, "velmora-join-code");
}

// Quotes one value by libpq's rules, so blanks and quotes in a password stay inside it: o'b
// becomes 'o\'b'. The blank at the end separates it from the next part.
void appendPart(std::string& out, const std::string& key, const std::string& value) {
    out += key + "='";
    for (char ch : value) {
        if (ch == '\\' || ch == '\'')
            out.push_back('\\');
        out.push_back(ch);
    }
    out += "' ";
}

} // namespace

bool localHost(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1" ||
           (!host.empty() && host[0] == '/');
}

// Checks the fields in turn and throws at the first bad one, so a returned address is complete.
// The schema may stay empty unless schemaRequired is set.
ServerAddress serverAddress(const Json& args, bool schemaRequired) {
    ServerAddress a;
    a.host = textKey(args, "host", "The server's host");
    if (a.host.empty())
        throw CommandError("BAD_REQUEST", "Enter the database server's host name or address.");
    if (auto it = args.find("port"); it != args.end() && !it->is_null()) {
        // The type test must come first, as get would throw its own error on text. Reading as long
        // long lets an oversized number such as 70000 be refused before it is narrowed to int.
        if (!it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 65535)
            throw CommandError("BAD_REQUEST", "The server's port must be a whole number from 1 "
                                              "to 65535.");
        a.port = it->get<int>();
    }
    a.database = textKey(args, "database", "The database name");
    if (a.database.empty())
        throw CommandError("BAD_REQUEST", "Enter the name of the clinic's database on the server.");
    a.user = textKey(args, "user", "The database user");
    if (a.user.empty())
        throw CommandError("BAD_REQUEST", "Enter the database user the clinic signs in as.");
    a.password = textKey(args, "password", "The database password");
    a.sslmode = textKey(args, "sslmode", "The TLS mode");
    a.caFile = textKey(args, "caFile", "The CA file");
    a.schema = textKey(args, "schema", "The schema");
    // PostgreSQL cuts identifiers at 63 bytes, so a longer name would end up meaning a different
    // schema.
    if (!a.schema.empty() &&
        (a.schema.size() > 63 || !std::all_of(a.schema.begin(), a.schema.end(), [](char c) {
             return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
         })))
        throw CommandError("BAD_REQUEST", "The schema name takes letters, digits and _ only, "
                                          "at most 63 of them.");
    if (schemaRequired && a.schema.empty())
        throw CommandError("BAD_REQUEST", "Enter the schema the clinic's records are kept in.");
    // Records and passwords travel over the hospital's network only under TLS, checked
    // against the hospital's own CA.
    if (!localHost(a.host)) {
        // An empty mode is filled in, but a weaker one that was asked for is refused, not raised
        // silently; even verify-ca is turned down.
        if (a.sslmode.empty())
            a.sslmode = "verify-full";
        if (a.sslmode != "verify-full")
            throw CommandError("SERVER_TLS", "A database server on another computer is reached "
                                             "with sslmode verify-full only.");
        // With the error code, a path that cannot be examined ends in the refusal below and not in
        // a filesystem exception.
        std::error_code ec;
        if (a.caFile.empty() || !fs::is_regular_file(a.caFile, ec) ||
            ::access(a.caFile.c_str(), R_OK) != 0)
            throw CommandError("SERVER_TLS", "Choose the hospital's CA file (caFile): a server on "
                                             "another computer is checked against it.");
        // A relative path would depend on the working folder of whichever process later uses the
        // stored setting.
        if (!fs::path(a.caFile).is_absolute())
            a.caFile = fs::absolute(a.caFile).string();
    } else if (!a.sslmode.empty() && !std::set<std::string>{"disable", "allow", "prefer", "require",
                                                            "verify-ca", "verify-full"}
                                          .count(a.sslmode)) {
        throw CommandError("BAD_REQUEST", "The TLS mode \"" + a.sslmode + "\" is not known.");
    }
    return a;
}

// Empty optional parts are left out, which leaves them to libpq's defaults. The result holds the
// password in clear, so it must not reach a command line or a log as it is. The schema is not part
// of it.
std::string serverConninfo(const ServerAddress& a) {
    std::string out;
    appendPart(out, "host", a.host);
    appendPart(out, "port", std::to_string(a.port));
    appendPart(out, "dbname", a.database);
    appendPart(out, "user", a.user);
    if (!a.sslmode.empty())
        appendPart(out, "sslmode", a.sslmode);
    if (!a.caFile.empty())
        appendPart(out, "sslrootcert", a.caFile);
    if (!a.password.empty())
        appendPart(out, "password", a.password);
    return out + "connect_timeout=10 application_name=velmora";
}

// The clear password in the address is never copied here; only the sealed form the caller passes
// is stored.
Json serverSetting(const ServerAddress& a, const std::string& sealedPasswordHex) {
    Json s = {{"host", a.host},    {"port", a.port},     {"database", a.database},
              {"user", a.user},    {"schema", a.schema}, {"sslmode", a.sslmode},
              {"caFile", a.caFile}};
    if (a.sslmode.empty())
        s.erase("sslmode");
    if (a.caFile.empty())
        s.erase("caFile");
    if (!sealedPasswordHex.empty())
        s["password"] = sealedPasswordHex;
    return s;
}

// Throws on every path, so nothing after a call to it runs. The cause is read from the message's
// English text, and whatever matches no case is reported as an unreachable server.
void serverRefused(const DbError& e) {
    const std::string what = e.what();
    const auto has = [&](const char* t) { return what.find(t) != std::string::npos; };
    if (has("password authentication failed") || has("no password supplied") ||
        has("authentication failed") || (has("role \"") && has("does not exist")))
        throw CommandError("SERVER_LOGIN", "The database server refused the user name or "
                                           "password. Check them and try again.");
    if (has("database \"") && has("does not exist"))
        throw CommandError("SERVER_DATABASE", "The database server has no database of that name.");
    if (has("certificate") || has("SSL"))
        throw CommandError("SERVER_TLS", "The database server's certificate could not be checked "
                                         "against the CA file.");
    throw CommandError("DATABASE_UNREACHABLE", kUnreachableSentence);
}

// The second step alters a table the first one makes, so their order counts. In the join codes,
// sealed_key may be NULL because using a code or its running out clears it, and expires_at is in
// epoch milliseconds while the other times are text.
Migrations computerSteps() {
    return {R"sql(
CREATE TABLE clinic_computers (
    computer TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    sealed_key BLOB NOT NULL,
    joined_at TEXT NOT NULL
);
CREATE TABLE clinic_join_codes (
    code_hash TEXT PRIMARY KEY,
    sealed_key BLOB,
    made_at TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    used_at TEXT,
    used_by TEXT
);
)sql",
            // The id the computer's own services know it by, so that taking it out reaches them.
            "ALTER TABLE clinic_computers ADD COLUMN installation TEXT"};
}

// True for a schema with tables but no schema_steps, that is, one filled by something else. An
// empty schema gives false.
bool holdsOtherTables(Db& db) {
    return db.read([](Conn& c) {
        return !c.hasTable("schema_steps") &&
               c.one("SELECT 1 FROM information_schema.tables WHERE table_schema = "
                     "current_schema()")
                   .has_value();
    });
}

// The table is looked for first, because selecting from a missing one would be an error and not an
// empty answer.
bool holdsClinic(Db& db) {
    return db.read([](Conn& c) {
        return c.hasTable("clinic_meta") &&
               c.one("SELECT 1 FROM clinic_meta WHERE key = 'dataKey'").has_value();
    });
}

// Expects from to be SQLite and to to be a server whose tables are already made. Each batch is a
// write of its own, so a failure midway leaves earlier batches in place; a new run empties the
// copied tables before it fills them. Gives the number of rows copied.
std::uint64_t copyClinic(Db& from, Db& to, const MoveProgress& progress) {
    // The server's tables (made by the same steps) in the order their keys allow: a table
    // another refers to comes first.
    struct Table {
        std::string name;
        std::vector<std::string> columns;
        std::vector<std::string> identity;
    };
    std::vector<std::string> names;
    std::map<std::string, Table> tables;
    std::multimap<std::string, std::string> needs; // table -> the table it refers to
    to.read([&](Conn& c) {
        // The server's own record of its steps is left out, so the copy neither empties nor
        // overwrites it.
        for (const auto& r : c.query("SELECT table_name::text FROM information_schema.tables "
                                     "WHERE table_schema = current_schema() AND table_type = "
                                     "'BASE TABLE' ORDER BY table_name"))
            if (r.text(0) != "schema_steps")
                names.push_back(r.text(0));
        for (const auto& r :
             c.query("SELECT table_name::text, column_name::text, is_identity::text FROM "
                     "information_schema.columns WHERE table_schema = current_schema() ORDER BY "
                     "table_name, ordinal_position")) {
            Table& t = tables[r.text(0)];
            t.name = r.text(0);
            t.columns.push_back(r.text(1));
            if (r.text(2) == "YES")
                t.identity.push_back(r.text(1));
        }
        // Foreign keys only. A table that refers to itself is skipped, as it cannot come before
        // itself.
        for (const auto& r : c.query("SELECT cl.relname::text, ref.relname::text FROM "
                                     "pg_constraint k JOIN pg_class cl ON cl.oid = k.conrelid "
                                     "JOIN pg_class ref ON ref.oid = k.confrelid WHERE k.contype "
                                     "= 'f' AND cl.relnamespace = current_schema()::regnamespace"))
            if (r.text(0) != r.text(1))
                needs.emplace(r.text(0), r.text(1));
    });
    std::vector<std::string> order;
    std::set<std::string> placed;
    // Places what a table refers to before the table: if visits refers to patients, placing visits
    // puts patients in first. A table is marked only after its needs, so tables that refer to each
    // other would recurse without end but for the depth limit. On the way back from such a ring a
    // table may already be placed, hence the second test.
    std::function<void(const std::string&, int)> place = [&](const std::string& n, int depth) {
        if (placed.count(n) || depth > 64)
            return;
        auto [b, e] = needs.equal_range(n);
        for (auto it = b; it != e; ++it)
            place(it->second, depth + 1);
        if (placed.insert(n).second)
            order.push_back(n);
    };
    for (const auto& n : names)
        if (n != "clinic_meta")
            place(n, 0);
    // Goes last: holdsClinic looks for the dataKey row in this table, so it does not find a clinic
    // before the other tables are filled.
    if (tables.count("clinic_meta"))
        order.push_back("clinic_meta");

    // What each SQLite table holds of the server's columns (fts5's rowid included).
    std::map<std::string, std::vector<std::string>> copied;
    std::uint64_t total = 0;
    from.read([&](Conn& c) {
        for (const auto& n : order) {
            // A table SQLite lacks is neither emptied nor filled later, so the server's default
            // rows in it stay.
            if (!c.hasTable(n))
                continue;
            std::set<std::string> have;
            for (const auto& r : c.query("SELECT name FROM pragma_table_info(?)", {n}))
                have.insert(r.text(0));
            std::vector<std::string> cols;
            for (const auto& col : tables[n].columns)
                if (have.count(col) || col == "rowid")
                    cols.push_back(col);
            if (cols.empty())
                continue;
            copied[n] = cols;
            total += static_cast<std::uint64_t>(
                c.one("SELECT count(*) FROM " + quotedIdentifier(n))->integer(0));
        }
    });

    // Rows the server's own steps put in (defaults) give way to the clinic's.
    to.write([&](Tx& tx) {
        // Backwards, so that referring rows are gone before the rows they refer to.
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            if (copied.count(*it))
                tx.exec("DELETE FROM " + quotedIdentifier(*it));
    });
    std::uint64_t done = 0;
    if (progress)
        progress(0, total);
    for (const auto& n : order) {
        auto found = copied.find(n);
        if (found == copied.end())
            continue;
        const auto& cols = found->second;
        // Both lists name the same columns in the same order, because values are matched to the
        // server's columns by position.
        std::string list, select;
        for (const auto& col : cols) {
            list += (list.empty() ? "" : ", ") + quotedIdentifier(col);
            select += (select.empty() ? "" : ", ") +
                      (col == "rowid" ? std::string("rowid") : quotedIdentifier(col));
        }
        // Keeps a statement to about 30000 bound values: 12 columns would allow 2500 rows, so 500
        // are taken, while 100 columns allow 300. The column list is never empty here, so the
        // division holds.
        const std::size_t perStatement = std::max<std::size_t>(1, 30000 / cols.size());
        const std::size_t batch = std::min<std::size_t>(500, perStatement);
        std::vector<std::vector<Value>> rows;
        // Sends the waiting rows as one insert: three rows of two columns give (?, ?), (?, ?), (?,
        // ?) and six values. With no rows it does nothing, which the last call relies on when the
        // count is an exact multiple of the batch.
        const auto flush = [&] {
            if (rows.empty())
                return;
            std::string one = "(";
            for (std::size_t i = 0; i < cols.size(); ++i)
                one += i ? ", ?" : "?";
            one += ")";
            std::string sql = "INSERT INTO " + quotedIdentifier(n) + " (" + list + ") VALUES ";
            std::vector<Value> params;
            params.reserve(rows.size() * cols.size());
            for (std::size_t r = 0; r < rows.size(); ++r) {
                sql += r ? ", " + one : one;
                for (auto& v : rows[r])
                    params.push_back(std::move(v));
            }
            to.write([&](Tx& tx) { tx.exec(sql, params); });
            done += rows.size();
            rows.clear();
            if (progress)
                progress(done, total);
        };
        // Rows stream from one open read while flush writes to the other database, so at most one
        // batch is in memory.
        from.read([&](Conn& c) {
            c.each("SELECT " + select + " FROM " + quotedIdentifier(n), {}, [&](const Row& r) {
                rows.push_back(r.values_);
                if (rows.size() >= batch)
                    flush();
            });
        });
        flush();
    }
    // Keys drawn by the server go on after the highest copied one.
    to.write([&](Tx& tx) {
        // Inserting explicit values does not move a sequence, so without this the next drawn key
        // could collide with a copied one. With false, setval's number is the next one drawn: a
        // highest key of 41 gives 42, an empty table 1. The function parses its table argument as
        // an identifier, hence the quotes, but takes the column name as it is.
        for (const auto& n : order)
            for (const auto& col : tables[n].identity)
                tx.one("SELECT setval(pg_get_serial_sequence(?, ?), coalesce(max(" +
                           quotedIdentifier(col) + "), 0) + 1, false) FROM " + quotedIdentifier(n),
                       {quotedIdentifier(n), col});
    });
    return done;
}

// No table and no row both mean this computer has not joined. The key comes back still sealed.
std::optional<std::string> computerKey(Conn& c, const std::string& computerId) {
    if (!c.hasTable("clinic_computers"))
        return std::nullopt;
    auto r = c.one("SELECT sealed_key FROM clinic_computers WHERE computer = ?", {computerId});
    if (!r)
        return std::nullopt;
    return r->text(0);
}

// Joining again replaces the computer's row, with a new key and joining time, instead of adding a
// second. An empty installation is stored as NULL.
void putComputerKey(Tx& tx, const std::string& computerId, const std::string& name,
                    const std::string& sealedKey, const std::string& installation) {
    tx.exec("INSERT INTO clinic_computers (computer, name, sealed_key, joined_at, installation) "
            "VALUES (?, ?, ?, ?, ?) ON CONFLICT(computer) DO UPDATE SET name = excluded.name, "
            "sealed_key = excluded.sealed_key, joined_at = excluded.joined_at, installation = "
            "excluded.installation",
            {computerId, name, Blob{sealedKey}, nowIso(),
             installation.empty() ? Value() : Value(installation)});
}

// The code leaves only in the returned value and cannot be read back from the database later. Its
// dashes, one after every four characters, are for reading; hash and key are taken from the form
// without them.
JoinCode makeJoinCode(Db& db, const std::string& dataKey, int minutes) {
    crypto::init();
    std::string normal;
    for (int i = 0; i < 16; ++i)
        normal.push_back(kCodeAlphabet[crypto::randomBelow(32)]);
    JoinCode out;
    for (std::size_t i = 0; i < normal.size(); i += 4) {
        if (i)
            out.code += '-';
        out.code.append(normal, i, 4);
    }
    // Widened before multiplying, as an int would overflow from 35792 minutes on.
    const long long expires = nowEpochMs() + static_cast<long long>(minutes) * 60000;
    out.expiresAt = isoFromEpochMs(expires);
    const std::string sealed = crypto::seal(codeKey(normal), dataKey, kJoinCodeAd);
    db.write([&](Tx& tx) {
        // Codes that ran out keep no key.
        tx.exec("UPDATE clinic_join_codes SET sealed_key = NULL WHERE expires_at <= ?",
                {static_cast<std::int64_t>(nowEpochMs())});
        tx.exec("INSERT INTO clinic_join_codes (code_hash, sealed_key, made_at, expires_at) "
                "VALUES (?, ?, ?, ?)",
                {codeHash(normal), Blob{sealed}, nowIso(), static_cast<std::int64_t>(expires)});
    });
    return out;
}

// Lets a computer that has only the code find its clinic among the server's schemas. Used and
// expired codes are found too, so that redeemJoinCode can say what is wrong with them. Empty when
// no schema knows the code.
std::string schemaOfCode(Db& db, const std::string& code) {
    const std::string hash = codeHash(normalCode(code));
    return db.read([&](Conn& c) -> std::string {
        // The schema names come from the server's catalogue.
        for (const auto& r : c.query("SELECT n.nspname::text FROM pg_class t JOIN pg_namespace "
                                     "n ON n.oid = t.relnamespace WHERE t.relname = "
                                     "'clinic_join_codes' AND t.relkind = 'r'")) {
            // A schema name cannot be a bound value, so it goes into the text quoted.
            if (c.one("SELECT 1 FROM " + quotedIdentifier(r.text(0)) +
                          ".clinic_join_codes WHERE code_hash = ?",
                      {hash}))
                return r.text(0);
        }
        return {};
    });
}

// Runs in the caller's transaction: if that is rolled back, the code is unused again. The result
// is the data key in clear, for the caller to seal for its own computer.
std::string redeemJoinCode(Tx& tx, const std::string& code, const std::string& computerId) {
    const std::string normal = normalCode(code);
    if (normal.size() != 16)
        throw CommandError("JOIN_CODE_UNKNOWN", "A join code has 16 letters and digits. Check "
                                                "it and try again.");
    const std::string hash = codeHash(normal);
    // The row stays locked until the transaction ends, so two computers cannot both redeem one
    // code.
    auto row = tx.one("SELECT sealed_key, expires_at, used_at FROM clinic_join_codes WHERE "
                      "code_hash = ? FOR UPDATE",
                      {hash});
    if (!row)
        throw CommandError("JOIN_CODE_UNKNOWN",
                           "This join code is not known on that server. "
                           "Check it, or ask the administrator for a new one.");
    // Tested before expiry because a used code has lost its sealed key as well and would otherwise
    // be reported as expired.
    if (!row->isNull(2))
        throw CommandError("JOIN_CODE_USED", "This join code has been used already. Ask the "
                                             "administrator for a new one.");
    if (row->integer(1) <= nowEpochMs() || row->isNull(0))
        throw CommandError("JOIN_CODE_EXPIRED", "This join code has expired. Ask the "
                                                "administrator for a new one.");
    auto key = crypto::open(codeKey(normal), row->text(0), kJoinCodeAd);
    if (!key)
        throw CommandError("JOIN_CODE_UNKNOWN", "This join code does not open the clinic's key. "
                                                "Ask the administrator for a new one.");
    // The row stays without its key, so a second try is told that the code was used and not that
    // it is unknown.
    tx.exec("UPDATE clinic_join_codes SET sealed_key = NULL, used_at = ?, used_by = ? WHERE "
            "code_hash = ?",
            {nowIso(), computerId, hash});
    return *key;
}

namespace {

// A missing file, broken JSON and JSON that is not an object all read as an empty setting, without
// an exception.
Json centralSetting(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return Json::object();
    Json j = Json::parse(in, nullptr, false);
    return j.is_object() ? j : Json::object();
}

// Readers see the old file or the whole new one, since the rename replaces it in one step within
// the folder. The stream is flushed and checked first, so a failed write leaves the old file
// alone, and the rights are narrowed before the file takes its final name.
void writeAtomically(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            throw CommandError("FAILED", "The data folder cannot be written to.");
    }
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    fs::rename(tmp, path);
}

} // namespace

// URL and CA file come from the same source: a URL in the environment means the stored file is not
// read, and without one both values are taken from the file when there is a data folder.
CentralAddress centralAddress(const Config& config) {
    CentralAddress a{config.env("VELMORA_CENTRAL_URL"), config.env("VELMORA_CENTRAL_CA")};
    if (a.url.empty() && !config.dataDir.empty()) {
        const Json j = centralSetting(config.dataDir + "/central.json");
        a.url = j.value("url", std::string());
        a.caFile = j.value("caFile", std::string());
    }
    while (!a.url.empty() && a.url.back() == '/')
        a.url.pop_back();
    return a;
}

// Other keys in the setting are kept. The CA is written before the setting that names it, so a
// failure between the two does not leave a path to a file never written. An empty caPem drops the
// CA entry.
void keepCentralAddress(const Config& config, const std::string& url, const std::string& caPem) {
    const std::string setting = config.dataDir + "/central.json";
    Json j = centralSetting(setting);
    j["url"] = url;
    j.erase("caFile");
    if (!caPem.empty()) {
        const std::string ca = config.dataDir + "/central-ca.pem";
        writeAtomically(ca, caPem);
        j["caFile"] = ca;
    }
    writeAtomically(setting, j.dump(2));
}

} // namespace svc
