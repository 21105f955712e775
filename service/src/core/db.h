// The clinic store's database on one of two engines: SQLite (an embedded file, WAL, busy
// timeout) or PostgreSQL (a server, through libpq). A small pool of connections, bound
// parameters only (`?` on both engines), one transaction per write.
#pragma once

#include "core/dialect.h"

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace svc {

struct Blob {
    std::string bytes;
};
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// code: SQLite's result code; PostgreSQL's errors are given the SQLite code of their kind
// (a constraint 19, a unique key 2067, a lock or serialisation conflict 5) so that callers
// read one set. kUnreachable: the database server cannot be reached (the connection broke).
class DbError : public std::runtime_error {
public:
    static constexpr int kUnreachable = -2;
    DbError(int code, const std::string& what) : std::runtime_error(what), code(code) {}
    bool unreachable() const { return code == kUnreachable; }
    // Another writer's transaction got in the way (a deadlock, a serialisation failure, a
    // busy lock): worth running the transaction again.
    bool conflict() const { return code == 5; }
    int code;
};

// What a request or command answers when the clinic's server is lost.
inline constexpr const char* kUnreachableSentence =
    "The clinic's database server cannot be reached.";

// One schema step of an owner. Written once as portable DDL (SQLite's spelling), it is
// translated for PostgreSQL by postgresDdl(); a step that truly differs (a full-text table)
// gives each engine's text.
struct Migration {
    Migration(const char* both) : sqlite(both) {}
    Migration(std::string both) : sqlite(std::move(both)) {}
    Migration(std::string sqliteText, std::string postgresText)
        : sqlite(std::move(sqliteText)), postgres(std::move(postgresText)), paired(true) {}
    std::string text(Engine engine) const;
    std::string sqlite, postgres;
    bool paired = false;
};
using Migrations = std::vector<Migration>;

// SQLite DDL as PostgreSQL speaks it: INTEGER PRIMARY KEY [AUTOINCREMENT] -> BIGINT GENERATED
// BY DEFAULT AS IDENTITY PRIMARY KEY, INTEGER -> BIGINT, REAL -> DOUBLE PRECISION, BLOB ->
// BYTEA, WITHOUT ROWID dropped, INSERT OR IGNORE -> INSERT ... ON CONFLICT DO NOTHING. Quoted
// literals and identifiers are left as they are.
std::string postgresDdl(std::string_view portable);
// `?` placeholders as $1, $2, ... (outside quoted literals, identifiers and comments).
std::string numberedPlaceholders(std::string_view sql, int* count = nullptr);

class Row {
public:
    std::size_t size() const { return values_.size(); }
    const Value& operator[](std::size_t i) const { return values_.at(i); }
    bool isNull(std::size_t i) const {
        return std::holds_alternative<std::nullptr_t>(values_.at(i));
    }
    std::int64_t integer(std::size_t i) const; // 0 for null
    double real(std::size_t i) const;
    std::string text(std::size_t i) const; // "" for null; blobs as bytes
    std::vector<Value> values_;
};

// One statement of one connection; prepared once per connection and reused.
class Stmt {
public:
    Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Stmt& bind(int index, const Value& value); // 1-based; value must live until reset()
    bool step();                               // true while a row is ready
    Row row() const;
    void reset();

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// One open connection of one engine (SQLite here, PostgreSQL in pg_engine.cpp).
class EngineConn {
public:
    virtual ~EngineConn() = default;
    virtual Engine engine() const = 0;
    // Runs one statement; onRow (may be null) gets each row and returns false to stop.
    // Gives the number of rows changed.
    virtual std::int64_t run(const std::string& sql, const std::vector<Value>& params,
                             const std::function<bool(const Row&)>* onRow) = 0;
    virtual void script(const std::string& sql) = 0;
    // Opens a transaction. PostgreSQL sends it with the transaction's first statement (one
    // round trip for both); a transaction in which nothing ran costs none.
    virtual void begin(const std::string& sql) { script(sql); }
    // Ends a read's transaction. PostgreSQL does not wait for the answer (a read-only commit
    // has nothing to lose): the connection's next use takes it first.
    virtual void endRead() { script("COMMIT"); }
    // Runs the statements, then COMMIT. PostgreSQL sends them together, so that rows the
    // last statements lock (a kept count) are held for the commit alone, not for a round trip.
    struct Statement {
        std::string sql;
        std::vector<Value> params;
    };
    virtual void commitWith(const std::vector<Statement>& last) {
        for (const auto& st : last)
            run(st.sql, st.params, nullptr);
        script("COMMIT");
    }
    virtual std::int64_t lastInsertId() = 0;
    virtual bool inTransaction() const = 0;
    // The connection is lost (the server went away): it is closed, not pooled again.
    virtual bool broken() const { return false; }
    // The connection keeps buffers as large as the largest value it carried: it is closed
    // after use rather than pooled with them.
    virtual bool swollen() const { return false; }
    virtual bool hasTable(const std::string& name) = 0;
    virtual sqlite3* sqliteHandle() const { return nullptr; }
    // The server's hashed form of a role's new password (PostgreSQL), made here so that the
    // password itself never travels in a statement.
    virtual std::string passwordVerifier(const std::string& role, const std::string& password);
};

// A checked-out connection. Statements run with bound parameters only: never build SQL
// from outside input.
class Conn {
public:
    explicit Conn(sqlite3* db);
    explicit Conn(std::unique_ptr<EngineConn> engine);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    std::vector<Row> query(const std::string& sql, const std::vector<Value>& params = {});
    std::optional<Row> one(const std::string& sql, const std::vector<Value>& params = {});
    // Runs a statement; gives the number of rows changed.
    std::int64_t exec(const std::string& sql, const std::vector<Value>& params = {});
    // Runs several statements without parameters (migrations).
    void script(const std::string& sql);
    // Rows of one table in multi-row statements: head is "INSERT INTO t (a, b) VALUES", values
    // holds `columns` values a row (moved from), tail follows each statement (" ON CONFLICT DO
    // NOTHING"). The chunk sizes keep the statement texts, and so the prepared ones, few.
    void insertRows(const std::string& head, std::size_t columns, std::vector<Value>& values,
                    const std::string& tail = {});
    // Calls each for every row without keeping them.
    void each(const std::string& sql, const std::vector<Value>& params,
              const std::function<void(const Row&)>& each);
    // The key the last INSERT of this connection gave (PostgreSQL: lastval()). Prefer
    // `INSERT ... RETURNING` (both engines speak it).
    std::int64_t lastInsertId() const;
    // The SQL pieces of the engine this connection speaks.
    const Dialect& dialect() const;
    Engine engine() const { return engine_->engine(); }
    // Whether a table of this name exists (in the clinic's schema on PostgreSQL).
    bool hasTable(const std::string& name) { return engine_->hasTable(name); }
    bool inTransaction() const { return engine_->inTransaction(); }
    bool broken() const { return engine_->broken(); }
    bool swollen() const { return engine_->swollen(); }
    std::string passwordVerifier(const std::string& role, const std::string& password) {
        return engine_->passwordVerifier(role, password);
    }
    // SQLite's handle; a DbError on PostgreSQL.
    sqlite3* handle() const;
    // Inside a write: holds the key (a rule's subject, "invoice-of-visit:<id>") until the
    // transaction ends, so that another computer's write of the same key waits; the statements
    // after it see what that one committed. SQLite's writers take turns already: a no-op.
    void lock(std::string_view key);
    // Whether this connection runs a write's transaction (a read by id then locks the row
    // on PostgreSQL, so that two computers' read-change-write of one record take turns).
    bool writing() const { return writing_; }
    // A change to a kept count (the records of a collection), written as the transaction's
    // last statement: the count's row is then locked only for the commit, so writers of one
    // collection on a server do not queue behind each other's whole transaction.
    void countChange(const std::string& key, std::int64_t delta) { counts_[key] += delta; }
    // The counts' changes so far, and back to them: rows undone to a savepoint take their
    // changes to the counts with them.
    std::map<std::string, std::int64_t> countsMark() const { return counts_; }
    void restoreCounts(std::map<std::string, std::int64_t> mark) { counts_ = std::move(mark); }
    // What this transaction has added to a count and not yet written.
    std::int64_t pendingCount(const std::string& key) const {
        auto it = counts_.find(key);
        return it == counts_.end() ? 0 : it->second;
    }
    // Work a layer above leaves to the end of this write, with its state: run just before the
    // commit (in the order left), dropped with a rollback. A turn undone to its savepoint
    // leaves it, so it must read what it writes from the store. owner finds it again.
    void deferToCommit(const void* owner, std::shared_ptr<void> state,
                       std::function<void(Conn&)> run);
    void* deferred(const void* owner) const;
    void dropDeferred(const void* owner);

private:
    friend class Db;
    struct Deferred {
        const void* owner;
        std::shared_ptr<void> state;
        std::function<void(Conn&)> run;
    };
    std::unique_ptr<EngineConn> engine_;
    bool writing_ = false;
    std::map<std::string, std::int64_t> counts_; // ordered: every writer locks rows in one order
    std::vector<Deferred> deferred_;
};

using Tx = Conn; // inside write(): the statements run in the open transaction

class Db {
public:
    struct Options {
        bool create = true;    // create the file when missing
        bool readOnly = false; // open for reading only (verifying a backup copy)
        int busyTimeoutMs = 15000;
        // Connections kept open when idle: as many as the service's requests at once (16
        // workers) and its own threads, so that a burst opens none.
        std::size_t poolSize = 20;
    };
    // A PostgreSQL database: a libpq connection string (URI or key=value) and the schema the
    // clinic's tables live in (made when missing; the search path of every connection).
    struct Server {
        std::string conninfo;
        std::string schema;
    };
    explicit Db(const std::string& path) : Db(path, Options{}) {}
    Db(const std::string& path, Options options);
    Db(Server server, Options options);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // One BEGIN IMMEDIATE .. COMMIT transaction; rolled back when fn throws. Writers are
    // serialised in this process so they never wait on SQLite's lock. A write or read called
    // from inside a write on the same thread joins that transaction.
    template <typename F> auto write(F&& fn) -> decltype(fn(std::declval<Tx&>()));
    // A short write of its own, committed at once even inside another write (PostgreSQL): for
    // what may be skipped when the outer write rolls back (a number drawn) but must not stay
    // locked for the whole of it. On PostgreSQL each of its statements commits by itself, so a
    // row it changes is locked inside the server only (give it one statement). On SQLite it is
    // write().
    template <typename F> auto writeApart(F&& fn) -> decltype(fn(std::declval<Tx&>()));
    // A consistent read (one deferred transaction; PostgreSQL: REPEATABLE READ READ ONLY).
    template <typename F> auto read(F&& fn) -> decltype(fn(std::declval<Conn&>()));

    // Schema steps of one owner ("core", a module's name): step i (from 1) runs once, in its
    // own transaction, in order. Gives the number of steps that ran.
    // On PostgreSQL the steps of one schema run under a lock, so two services starting
    // together migrate it once.
    int migrate(const std::string& owner, const Migrations& steps);
    // Portable steps only (a braced list of texts is taken by the overload above).
    template <typename Steps>
    requires std::same_as<Steps, std::vector<std::string>>
    int migrate(const std::string& owner, const Steps& steps) {
        return migrate(owner, Migrations(steps.begin(), steps.end()));
    }
    // How many steps of owner have run (0 on a new database).
    int schemaVersion(const std::string& owner);
    // Copies the whole database into a new file (VACUUM INTO). SQLite only.
    void copyTo(const std::string& path);
    bool integrityOk(); // SQLite only
    // The file (SQLite) or "postgres:<schema>".
    const std::string& path() const { return path_; }
    Engine engine() const { return engine_; }
    const Dialect& dialect() const;
    // Whether a table of this name exists.
    bool hasTable(const std::string& name);
    // PostgreSQL: the connection text of the connections opened from now on (a new password);
    // the open ones stay as they are.
    void useConninfo(const std::string& conninfo);

    // Low-level use: a connection from the pool for the life of the lease (a new one when
    // all are in use, so nested reads never wait for each other).
    struct Lease {
        Db* db;
        Conn* conn;
        ~Lease();
        Lease(Db* d, Conn* c) : db(d), conn(c) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
    };
    std::unique_ptr<Lease> lease();

    // The pooled connections not in use give back the pages they keep in memory (SQLite's
    // page cache of each); for a quiet moment after work.
    void releaseIdleMemory();

private:
    friend struct Lease;
    void release(Conn* conn);
    std::unique_ptr<Lease> leaseWriter();
    std::unique_ptr<Lease> take(bool reading);
    static Conn* writerOfThisThread(const Db* db);
    struct WriterMark {
        WriterMark(Db* db, Conn* conn);
        ~WriterMark();
        Db* db;
    };
    std::unique_ptr<Conn> connect();
    // Begins on a pooled connection; one that turns out lost before anything ran is
    // replaced by a new one once.
    void begin(std::unique_ptr<Lease>& l, bool write);
    void commit(Conn& c);
    // SQLite: fn in the one writer's turn. Writers that queue meanwhile share the open
    // transaction, each under a savepoint of its own (a failure undoes its own changes only),
    // and one commit: each returns once the commit holding its changes is on disk, so that a
    // run of small writes pays for one flush to disk and one write-out of the search tables.
    void writeTurn(const std::function<void(Conn&)>& fn);
    void endRead(Conn& c);
    void rollback(Conn& c);
    // A lost connection was found: the idle ones went with the same server, close them.
    void dropIdle();
    Engine engine_ = Engine::Sqlite;
    std::string path_;
    Server server_;
    std::mutex serverMutex_; // server_.conninfo
    Options options_;
    std::mutex poolMutex_;
    Conn* writer_ = nullptr;   // SQLite: the connection writes prefer
    bool writerLarge_ = false; // its page cache raised for a run of large writes
    Conn* reader_ = nullptr;   // SQLite: the connection reads prefer, with a larger cache
    std::vector<std::unique_ptr<Conn>> all_;
    std::vector<Conn*> idle_;
    std::mutex writeMutex_;
    // The turns sharing the open transaction of the writer (SQLite; under writeMutex_).
    struct Turns {
        struct End {
            bool done = false;
            std::exception_ptr error; // the commit's failure, for every turn of the group
        };
        std::unique_ptr<Lease> lease; // the writer's connection, its transaction open
        std::shared_ptr<End> end;
        int taken = 0;
        std::chrono::steady_clock::time_point opened;
    } turns_;
    std::atomic<int> queued_{0}; // writers waiting for their turn
    std::mutex endMutex_;
    std::condition_variable ended_;
    static constexpr int kTurnsShared = 64;
    static constexpr std::chrono::milliseconds kTurnsSpan{5};
    static constexpr int kWriteAttempts = 5;
    static constexpr std::int64_t kLargeWrite = 256; // documents added or removed at once
    // A clinic file's log is copied into the file by a thread of its own (see db.cpp).
    class Checkpointer;
    static int logWritten(void* db, sqlite3* handle, const char* schema, int pages);
    std::unique_ptr<Checkpointer> checkpointer_;
};

template <typename F> auto Db::write(F&& fn) -> decltype(fn(std::declval<Tx&>())) {
    using Result = decltype(fn(std::declval<Tx&>()));
    // Inside a write of this thread: join it (its failure rolls back the whole).
    if (Conn* outer = writerOfThisThread(this))
        return fn(*outer);
    // SQLite has one writer: this process's writers take turns (see writeTurn).
    if (engine_ == Engine::Sqlite && !options_.readOnly) {
        if constexpr (std::is_void_v<Result>) {
            writeTurn([&](Conn& c) { fn(c); });
            return;
        } else {
            static_assert(!std::is_reference_v<Result>, "a write gives a value");
            std::optional<Result> result;
            writeTurn([&](Conn& c) { result.emplace(fn(c)); });
            return std::move(*result);
        }
    }
    // On PostgreSQL row locks, constraints and retried transactions hold the rules between
    // computers, and so between this process's own writers: they run side by side.
    std::unique_lock<std::mutex> writer(writeMutex_, std::defer_lock);
    if (engine_ == Engine::Sqlite)
        writer.lock();
    // On PostgreSQL two computers' writes can meet in a deadlock or a serialisation
    // conflict; the server rolls one back, and it runs again from the start.
    for (int attempt = 1;; ++attempt) {
        auto l = lease();
        begin(l, true);
        WriterMark mark(this, l->conn);
        try {
            if constexpr (std::is_void_v<Result>) {
                fn(*l->conn);
                commit(*l->conn);
                return;
            } else {
                auto result = fn(*l->conn);
                commit(*l->conn);
                return result;
            }
        } catch (const DbError& e) {
            rollback(*l->conn);
            if (engine_ != Engine::Postgres || !e.conflict() || attempt >= kWriteAttempts)
                throw;
        } catch (...) {
            rollback(*l->conn);
            throw;
        }
    }
}

template <typename F> auto Db::writeApart(F&& fn) -> decltype(fn(std::declval<Tx&>())) {
    if (engine_ != Engine::Postgres)
        return write(std::forward<F>(fn));
    // Not marked as this thread's writer: an outer write stays the one that reads join.
    for (int attempt = 1;; ++attempt) {
        auto l = lease();
        try {
            return fn(*l->conn);
        } catch (const DbError& e) {
            // A pooled connection the server closed since: a new one takes its place once
            // (a number drawn by a statement that did reach the server is skipped).
            if (e.unreachable() && attempt == 1) {
                l.reset();
                dropIdle();
                continue;
            }
            if (!e.conflict() || attempt >= kWriteAttempts)
                throw;
        }
    }
}

template <typename F> auto Db::read(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
    // Inside a write of this thread: read what it has written so far.
    if (Conn* outer = writerOfThisThread(this))
        return fn(*outer);
    auto l = lease();
    begin(l, false);
    try {
        if constexpr (std::is_void_v<decltype(fn(*l->conn))>) {
            fn(*l->conn);
            endRead(*l->conn);
        } else {
            auto result = fn(*l->conn);
            endRead(*l->conn);
            return result;
        }
    } catch (...) {
        rollback(*l->conn);
        throw;
    }
}

} // namespace svc
