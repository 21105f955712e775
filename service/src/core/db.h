// SQLite access: a small pool of connections (WAL, busy timeout), bound parameters only,
// one transaction per write.
#pragma once

#include "core/dialect.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace svc {

struct Blob {
    std::string bytes;
};
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

class DbError : public std::runtime_error {
public:
    DbError(int code, const std::string& what) : std::runtime_error(what), code(code) {}
    int code;
};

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

// A checked-out connection. Statements run with bound parameters only: never build SQL
// from outside input.
class Conn {
public:
    explicit Conn(sqlite3* db);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    std::vector<Row> query(const std::string& sql, const std::vector<Value>& params = {});
    std::optional<Row> one(const std::string& sql, const std::vector<Value>& params = {});
    // Runs a statement; gives the number of rows changed.
    std::int64_t exec(const std::string& sql, const std::vector<Value>& params = {});
    // Runs several statements without parameters (migrations).
    void script(const std::string& sql);
    // Calls each for every row without keeping them.
    void each(const std::string& sql, const std::vector<Value>& params,
              const std::function<void(const Row&)>& each);
    std::int64_t lastInsertId() const;
    // The SQL pieces of the engine this connection speaks.
    const Dialect& dialect() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_;
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

using Tx = Conn; // inside write(): the statements run in the open transaction

class Db {
public:
    struct Options {
        bool create = true;    // create the file when missing
        bool readOnly = false; // open for reading only (verifying a backup copy)
        int busyTimeoutMs = 15000;
        std::size_t poolSize = 8; // connections kept open when idle
    };
    explicit Db(const std::string& path) : Db(path, Options{}) {}
    Db(const std::string& path, Options options);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // One BEGIN IMMEDIATE .. COMMIT transaction; rolled back when fn throws. Writers are
    // serialised in this process so they never wait on SQLite's lock. A write or read called
    // from inside a write on the same thread joins that transaction.
    template <typename F> auto write(F&& fn) -> decltype(fn(std::declval<Tx&>()));
    // A consistent read (one deferred transaction).
    template <typename F> auto read(F&& fn) -> decltype(fn(std::declval<Conn&>()));

    // Schema steps of one owner ("core", a module's name): step i (from 1) runs once, in its
    // own transaction, in order. Gives the number of steps that ran.
    int migrate(const std::string& owner, const std::vector<std::string>& steps);
    // How many steps of owner have run (0 on a new database).
    int schemaVersion(const std::string& owner);
    // Copies the whole database into a new file (VACUUM INTO).
    void copyTo(const std::string& path);
    bool integrityOk();
    const std::string& path() const { return path_; }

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

private:
    friend struct Lease;
    void release(Conn* conn);
    static Conn* writerOfThisThread(const Db* db);
    struct WriterMark {
        WriterMark(Db* db, Conn* conn);
        ~WriterMark();
        Db* db;
    };
    void begin(Conn& c, bool immediate);
    void commit(Conn& c);
    void rollback(Conn& c);
    std::string path_;
    Options options_;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<Conn>> all_;
    std::vector<Conn*> idle_;
    std::mutex writeMutex_;
};

template <typename F> auto Db::write(F&& fn) -> decltype(fn(std::declval<Tx&>())) {
    // Inside a write of this thread: join it (its failure rolls back the whole).
    if (Conn* outer = writerOfThisThread(this))
        return fn(*outer);
    std::lock_guard<std::mutex> writer(writeMutex_);
    auto l = lease();
    begin(*l->conn, true);
    WriterMark mark(this, l->conn);
    try {
        if constexpr (std::is_void_v<decltype(fn(*l->conn))>) {
            fn(*l->conn);
            commit(*l->conn);
        } else {
            auto result = fn(*l->conn);
            commit(*l->conn);
            return result;
        }
    } catch (...) {
        rollback(*l->conn);
        throw;
    }
}

template <typename F> auto Db::read(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
    // Inside a write of this thread: read what it has written so far.
    if (Conn* outer = writerOfThisThread(this))
        return fn(*outer);
    auto l = lease();
    begin(*l->conn, false);
    try {
        if constexpr (std::is_void_v<decltype(fn(*l->conn))>) {
            fn(*l->conn);
            commit(*l->conn);
        } else {
            auto result = fn(*l->conn);
            commit(*l->conn);
            return result;
        }
    } catch (...) {
        rollback(*l->conn);
        throw;
    }
}

} // namespace svc
