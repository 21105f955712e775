#include "core/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <map>
#include <thread>
#include <unordered_map>

namespace svc {

namespace {
[[noreturn]] void fail(sqlite3* db, int rc, const std::string& where) {
    std::string msg = where + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    throw DbError(rc, msg);
}
} // namespace

std::int64_t Row::integer(std::size_t i) const {
    const Value& v = values_.at(i);
    if (auto p = std::get_if<std::int64_t>(&v))
        return *p;
    if (auto d = std::get_if<double>(&v))
        return static_cast<std::int64_t>(*d);
    if (auto s = std::get_if<std::string>(&v))
        return std::strtoll(s->c_str(), nullptr, 10);
    return 0;
}

double Row::real(std::size_t i) const {
    const Value& v = values_.at(i);
    if (auto d = std::get_if<double>(&v))
        return *d;
    if (auto p = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*p);
    if (auto s = std::get_if<std::string>(&v))
        return std::strtod(s->c_str(), nullptr);
    return 0;
}

std::string Row::text(std::size_t i) const {
    const Value& v = values_.at(i);
    if (auto s = std::get_if<std::string>(&v))
        return *s;
    if (auto b = std::get_if<Blob>(&v))
        return b->bytes;
    if (auto p = std::get_if<std::int64_t>(&v))
        return std::to_string(*p);
    if (auto d = std::get_if<double>(&v))
        return std::to_string(*d);
    return {};
}

Stmt& Stmt::bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                rc = sqlite3_bind_null(stmt_, index);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                rc = sqlite3_bind_int64(stmt_, index, v);
            else if constexpr (std::is_same_v<T, double>)
                rc = sqlite3_bind_double(stmt_, index, v);
            // The values outlive the statement's run (it is reset before run() returns), so
            // SQLite reads them where they are.
            else if constexpr (std::is_same_v<T, std::string>)
                rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_STATIC,
                                         SQLITE_UTF8);
            else
                rc = sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(),
                                         SQLITE_STATIC);
        },
        value);
    if (rc != SQLITE_OK)
        fail(db_, rc, "bind");
    return *this;
}

bool Stmt::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_, rc, "step");
}

Row Stmt::row() const {
    Row r;
    int n = sqlite3_column_count(stmt_);
    r.values_.reserve(n);
    for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            r.values_.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i)));
            break;
        case SQLITE_FLOAT:
            r.values_.emplace_back(sqlite3_column_double(stmt_, i));
            break;
        case SQLITE_TEXT: {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
            r.values_.emplace_back(std::string(p, sqlite3_column_bytes(stmt_, i)));
            break;
        }
        case SQLITE_BLOB: {
            auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
            int len = sqlite3_column_bytes(stmt_, i);
            r.values_.emplace_back(Blob{p ? std::string(p, len) : std::string()});
            break;
        }
        default:
            r.values_.emplace_back(nullptr);
        }
    }
    return r;
}

void Stmt::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

namespace {
// A statement from the cache, or a fresh one when the cached one is still stepping
// (a query run from inside each()).
struct Use {
    sqlite3_stmt* stmt;
    bool owned;
    ~Use() {
        if (owned)
            sqlite3_finalize(stmt);
        else {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    }
};

sqlite3_stmt* compile(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK)
        fail(db, rc, "prepare");
    return s;
}

class SqliteConn : public EngineConn {
public:
    explicit SqliteConn(sqlite3* db) : db_(db) {}
    ~SqliteConn() override {
        for (auto& [sql, s] : stmts_)
            sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }
    Engine engine() const override { return Engine::Sqlite; }

    std::int64_t run(const std::string& sql, const std::vector<Value>& params,
                     const std::function<bool(const Row&)>* onRow) override {
        sqlite3_stmt* s;
        bool owned = false;
        // Looked up for every statement run: hashed, not compared along long common prefixes.
        auto it = stmts_.find(sql);
        if (it == stmts_.end()) {
            s = compile(db_, sql);
            stmts_.emplace(sql, s);
        } else if (sqlite3_stmt_busy(it->second)) {
            s = compile(db_, sql);
            owned = true;
        } else {
            s = it->second;
        }
        Use use{s, owned};
        Stmt st(db_, s);
        for (std::size_t i = 0; i < params.size(); ++i)
            st.bind(static_cast<int>(i + 1), params[i]);
        while (st.step())
            if (onRow && !(*onRow)(st.row()))
                break;
        return sqlite3_changes64(db_);
    }

    void script(const std::string& sql) override {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errstr(rc);
            sqlite3_free(err);
            throw DbError(rc, "script: " + msg);
        }
    }
    std::int64_t lastInsertId() override { return sqlite3_last_insert_rowid(db_); }
    bool inTransaction() const override { return !sqlite3_get_autocommit(db_); }
    bool hasTable(const std::string& name) override {
        bool found = false;
        std::function<bool(const Row&)> seen = [&](const Row&) {
            found = true;
            return false;
        };
        run("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?", {name},
            &seen);
        return found;
    }
    sqlite3* sqliteHandle() const override { return db_; }

private:
    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*> stmts_;
};
} // namespace

std::unique_ptr<EngineConn> openPostgres(const std::string& conninfo, const std::string& schema,
                                         int lockTimeoutMs);

Conn::Conn(sqlite3* db) : engine_(std::make_unique<SqliteConn>(db)) {}
Conn::Conn(std::unique_ptr<EngineConn> engine) : engine_(std::move(engine)) {}
Conn::~Conn() = default;

void Conn::deferToCommit(const void* owner, std::shared_ptr<void> state,
                         std::function<void(Conn&)> run) {
    dropDeferred(owner);
    deferred_.push_back({owner, std::move(state), std::move(run)});
}

void* Conn::deferred(const void* owner) const {
    for (const auto& d : deferred_)
        if (d.owner == owner)
            return d.state.get();
    return nullptr;
}

void Conn::dropDeferred(const void* owner) {
    std::erase_if(deferred_, [&](const Deferred& d) { return d.owner == owner; });
}

std::vector<Row> Conn::query(const std::string& sql, const std::vector<Value>& params) {
    std::vector<Row> rows;
    std::function<bool(const Row&)> keep = [&](const Row& r) {
        rows.push_back(r);
        return true;
    };
    engine_->run(sql, params, &keep);
    return rows;
}

std::optional<Row> Conn::one(const std::string& sql, const std::vector<Value>& params) {
    std::optional<Row> row;
    std::function<bool(const Row&)> first = [&](const Row& r) {
        row = r;
        return false;
    };
    engine_->run(sql, params, &first);
    return row;
}

std::int64_t Conn::exec(const std::string& sql, const std::vector<Value>& params) {
    return engine_->run(sql, params, nullptr);
}

void Conn::each(const std::string& sql, const std::vector<Value>& params,
                const std::function<void(const Row&)>& fn) {
    std::function<bool(const Row&)> all = [&](const Row& r) {
        fn(r);
        return true;
    };
    engine_->run(sql, params, &all);
}

void Conn::script(const std::string& sql) {
    engine_->script(sql);
}

const Dialect& Conn::dialect() const {
    static const Dialect sqlite(Engine::Sqlite);
    static const Dialect postgres(Engine::Postgres);
    return engine() == Engine::Postgres ? postgres : sqlite;
}

std::int64_t Conn::lastInsertId() const {
    return engine_->lastInsertId();
}

void Conn::lock(std::string_view key) {
    // Keyed within the clinic's schema: two clinics on one server never wait for each other.
    if (engine() == Engine::Postgres)
        one("SELECT pg_advisory_xact_lock(hashtextextended(current_schema() || ':' || ?, 0))",
            {std::string(key)});
}

sqlite3* Conn::handle() const {
    if (sqlite3* h = engine_->sqliteHandle())
        return h;
    throw DbError(1, "This works on an embedded SQLite clinic only, not on a database server.");
}

// After a commit leaves more than kCheckpointPages in the log, this thread copies the log into
// the file (a passive checkpoint: it waits for no reader or writer), so the writer that
// committed answers without doing it. The log starts again from its beginning at a write
// that finds it all copied. Should this thread fall far behind, the committing writer copies
// it itself past kCheckpointBehind.
class Db::Checkpointer {
public:
    static constexpr int kCheckpointPages = 1000;
    static constexpr int kCheckpointBehind = 16000;

    explicit Checkpointer(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
    ~Checkpointer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        if (handle_)
            sqlite3_close_v2(handle_);
    }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    void due() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            due_ = true;
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return due_ || stop_; });
            if (stop_)
                return;
            due_ = false;
            lock.unlock();
            checkpoint();
            lock.lock();
        }
    }
    void checkpoint() {
        // A read first: a connection learns from the file's header that it keeps a log.
        if (!handle_ &&
            (sqlite3_open_v2(path_.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr) != SQLITE_OK ||
             sqlite3_exec(handle_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                          nullptr) != SQLITE_OK)) {
            sqlite3_close_v2(handle_);
            handle_ = nullptr;
            return; // the next commit asks again; past the bound its writer copies the log
        }
        // Busy (another checkpoint runs) or short (a reader holds the log): the next commit
        // asks again.
        sqlite3_wal_checkpoint_v2(handle_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }

    std::string path_;
    sqlite3* handle_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool stop_ = false;
    std::thread thread_;
};

int Db::logWritten(void* db, sqlite3* handle, const char* schema, int pages) {
    if (pages >= Checkpointer::kCheckpointBehind)
        sqlite3_wal_checkpoint_v2(handle, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else if (pages >= Checkpointer::kCheckpointPages)
        static_cast<Db*>(db)->checkpointer_->due();
    return SQLITE_OK;
}

Db::Db(const std::string& path, Options options) : path_(path), options_(options) {
    // SQLite counts its memory under one lock of the whole process, taken by every allocation
    // of every connection; nothing here reads the count. Set before SQLite starts (it is
    // refused, harmlessly, once it has).
    static std::once_flag uncounted;
    std::call_once(uncounted, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    if (options_.poolSize == 0)
        options_.poolSize = 1;
    if (!options_.readOnly)
        checkpointer_ = std::make_unique<Checkpointer>(path_);
    // Open one connection now so that a bad file fails here, not in the first request.
    auto l = lease();
    (void)l;
}

Db::Db(Server server, Options options)
    : engine_(Engine::Postgres), path_("postgres:" + server.schema), server_(std::move(server)),
      options_(options) {
    if (options_.poolSize == 0)
        options_.poolSize = 1;
    auto l = lease();
    (void)l;
}

Db::~Db() {
    checkpointer_.reset();
    std::lock_guard<std::mutex> lock(poolMutex_);
    writer_ = nullptr;
    reader_ = nullptr;
    idle_.clear();
    all_.clear();
}

Db::Lease::~Lease() {
    db->release(conn);
}

namespace {
thread_local std::map<const Db*, Conn*> writers;
} // namespace

Conn* Db::writerOfThisThread(const Db* db) {
    auto it = writers.find(db);
    return it == writers.end() ? nullptr : it->second;
}

Db::WriterMark::WriterMark(Db* d, Conn* conn) : db(d) {
    writers[d] = conn;
    conn->writing_ = true;
}
Db::WriterMark::~WriterMark() {
    if (auto it = writers.find(db); it != writers.end()) {
        it->second->writing_ = false;
        writers.erase(it);
    }
}

const Dialect& Db::dialect() const {
    static const Dialect sqlite(Engine::Sqlite);
    static const Dialect postgres(Engine::Postgres);
    return engine_ == Engine::Postgres ? postgres : sqlite;
}

void Conn::insertRows(const std::string& head, std::size_t columns, std::vector<Value>& values,
                      const std::string& tail) {
    const std::size_t rows = columns ? values.size() / columns : 0;
    std::string one = "(?";
    for (std::size_t i = 1; i < columns; ++i)
        one += ", ?";
    one += ")";
    std::vector<Value> params;
    std::size_t done = 0;
    while (done < rows) {
        // Chunks of 256, 64 and 16, then the last 16 or fewer in one statement.
        const std::size_t left = rows - done;
        const std::size_t chunk = left >= 256 ? 256 : left >= 64 ? 64 : left > 16 ? 16 : left;
        std::string sql = head;
        for (std::size_t i = 0; i < chunk; ++i)
            sql += (i ? ", " : " ") + one;
        sql += tail;
        params.assign(
            std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(done * columns)),
            std::make_move_iterator(values.begin() +
                                    static_cast<std::ptrdiff_t>((done + chunk) * columns)));
        exec(sql, params);
        done += chunk;
    }
}

namespace {
// The writer's pages between runs of large writes.
const char* const kSmallCache = "PRAGMA cache_size=-8192";
// The connection reads prefer keeps up to 16 MB: a search's index pages (a catalogue's words
// and filters, some 10 to 16 MB) stay in memory from one request to the next, where 8 MB read
// most of them back from the file each time (32 MB here raised the fuzz's peak by 40 to 60 MB).
const char* const kReaderCache = "PRAGMA cache_size=-16384";
// The others, open for the requests that come at once, keep 1 MB each: as many connections as
// requests are kept, so that none is opened (its schema read, its cache cold) per request. At
// 2 MB each, 32 clients' registrations and searches held some 8 MB more and ran about 9% slower.
const char* const kOtherCache = "PRAGMA cache_size=-1024";
} // namespace

std::string EngineConn::passwordVerifier(const std::string&, const std::string&) {
    throw DbError(1, "a role's password is kept by a database server only");
}

void Db::useConninfo(const std::string& conninfo) {
    std::lock_guard<std::mutex> lock(serverMutex_);
    server_.conninfo = conninfo;
}

std::unique_ptr<Conn> Db::connect() {
    if (engine_ == Engine::Postgres) {
        std::string conninfo;
        {
            std::lock_guard<std::mutex> lock(serverMutex_);
            conninfo = server_.conninfo;
        }
        return std::make_unique<Conn>(
            openPostgres(conninfo, server_.schema, options_.busyTimeoutMs));
    }
    sqlite3* handle = nullptr;
    int flags =
        SQLITE_OPEN_NOMUTEX |
        (options_.readOnly ? SQLITE_OPEN_READONLY
                           : (SQLITE_OPEN_READWRITE | (options_.create ? SQLITE_OPEN_CREATE : 0)));
    int rc = sqlite3_open_v2(path_.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close_v2(handle);
        throw DbError(rc, "open " + path_ + ": " + msg);
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, options_.busyTimeoutMs);
    auto conn = std::make_unique<Conn>(handle);
    if (!options_.readOnly) {
        conn->script("PRAGMA journal_mode=WAL;");
        // FULL: a commit is on disk before the write is answered, power cuts included.
        conn->script("PRAGMA synchronous=FULL;");
        // A large write (an import batch) keeps its changed pages in memory up to this
        // many until it commits, instead of writing them out early and again later.
        conn->script("PRAGMA cache_spill=16384;");
        // The writer and the reader keep more (see leaseWriter, take).
        conn->script(kOtherCache);
        // Savepoints keep the pages they change in memory, not in a file written per row.
        conn->script("PRAGMA temp_store=MEMORY;");
        // In place of the checkpoint SQLite runs in the committing writer.
        if (checkpointer_)
            sqlite3_wal_hook(handle, &Db::logWritten, this);
    }
    conn->script("PRAGMA foreign_keys=ON;");
    // Reads the header: a file that is not a database fails here.
    conn->one("SELECT count(*) FROM sqlite_master");
    return conn;
}

std::unique_ptr<Db::Lease> Db::lease() {
    return take(true);
}

std::unique_ptr<Db::Lease> Db::take(bool reading) {
    std::unique_lock<std::mutex> lock(poolMutex_);
    const bool sqlite = engine_ == Engine::Sqlite;
    Conn* c = nullptr;
    auto it = idle_.end();
    // After a large write the writer's cache holds what it wrote, which the reader's lost at
    // its commit: reads take the writer's connection while it is idle, until the store is
    // next quiet.
    if (reading && sqlite && writerLarge_ && writer_)
        it = std::find(idle_.begin(), idle_.end(), writer_);
    if (it == idle_.end() && reading && sqlite && reader_)
        it = std::find(idle_.begin(), idle_.end(), reader_);
    if (it == idle_.end() && !idle_.empty()) {
        // Each leaves the other's connection to it while another is idle.
        it = idle_.end() - 1;
        Conn* other = reading ? writer_ : reader_;
        if (*it == other && idle_.size() > 1)
            --it;
        // Reads open their own connection rather than take the writer's.
        if (reading && sqlite && !reader_ && *it == writer_)
            it = idle_.end();
    }
    if (it != idle_.end()) {
        c = *it;
        idle_.erase(it);
    } else {
        lock.unlock();
        auto conn = connect();
        c = conn.get();
        lock.lock();
        all_.push_back(std::move(conn));
    }
    const bool chosen = sqlite && reading && !reader_ && c != writer_;
    if (chosen)
        reader_ = c;
    lock.unlock();
    if (chosen)
        c->script(kReaderCache);
    return std::make_unique<Lease>(this, c);
}

// SQLite's writes take turns: they go to one connection, so that a run of large writes (the
// batches of an import, which reach all over the indexes) finds its pages in that one's
// cache instead of reading them back from the file (see commit).
std::unique_ptr<Db::Lease> Db::leaseWriter() {
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        if (auto it = std::find(idle_.begin(), idle_.end(), writer_);
            writer_ && it != idle_.end()) {
            idle_.erase(it);
            return std::make_unique<Lease>(this, writer_);
        }
    }
    auto l = take(false);
    std::unique_lock<std::mutex> lock(poolMutex_);
    if (!writer_) {
        writer_ = l->conn;
        writerLarge_ = false;
        if (reader_ == writer_) // the only connection: reads open another
            reader_ = nullptr;
        lock.unlock();
        l->conn->script(kSmallCache);
    }
    return l;
}

void Db::release(Conn* conn) {
    std::unique_lock<std::mutex> lock(poolMutex_);
    const bool broken = conn->broken();
    if (!broken && !conn->swollen() &&
        (idle_.size() < options_.poolSize || conn == writer_ || conn == reader_)) {
        idle_.push_back(conn);
        return;
    }
    if (conn == writer_) {
        writer_ = nullptr;
        writerLarge_ = false;
    }
    if (conn == reader_)
        reader_ = nullptr;
    // Lost, swollen, or more open than the pool keeps: close this one.
    for (auto it = all_.begin(); it != all_.end(); ++it)
        if (it->get() == conn) {
            all_.erase(it);
            break;
        }
    lock.unlock();
    if (broken)
        dropIdle();
}

void Db::releaseIdleMemory() {
    if (engine_ != Engine::Sqlite)
        return;
    std::lock_guard<std::mutex> lock(poolMutex_);
    for (Conn* c : idle_) {
        if (c == writer_ && writerLarge_) {
            c->script(kSmallCache);
            writerLarge_ = false;
        }
        c->script("PRAGMA shrink_memory");
    }
}

void Db::dropIdle() {
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (std::find(idle_.begin(), idle_.end(), writer_) != idle_.end()) {
        writer_ = nullptr;
        writerLarge_ = false;
    }
    if (std::find(idle_.begin(), idle_.end(), reader_) != idle_.end())
        reader_ = nullptr;
    for (Conn* c : idle_)
        for (auto it = all_.begin(); it != all_.end(); ++it)
            if (it->get() == c) {
                all_.erase(it);
                break;
            }
    idle_.clear();
}

void Db::begin(std::unique_ptr<Lease>& l, bool write) {
    const char* sql = engine_ == Engine::Sqlite
                          ? (write ? "BEGIN IMMEDIATE" : "BEGIN")
                          : (write ? "BEGIN ISOLATION LEVEL READ COMMITTED"
                                   : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    try {
        l->conn->engine_->begin(sql);
    } catch (const DbError& e) {
        if (!e.unreachable())
            throw;
        // A pooled connection the server closed since: nothing ran on it, so a new one
        // (to a server that is back) takes its place.
        l.reset();
        dropIdle();
        l = lease();
        l->conn->engine_->begin(sql);
    }
}

void Db::endRead(Conn& c) {
    c.counts_.clear();
    c.engine_->endRead();
}

void Db::commit(Conn& c) {
    while (!c.deferred_.empty()) {
        const Conn::Deferred d = c.deferred_.front(); // its run may drop or add work
        d.run(c);
        c.dropDeferred(d.owner);
    }
    std::vector<EngineConn::Statement> last;
    std::int64_t documents = 0;
    if (!c.counts_.empty()) {
        std::map<std::string, std::int64_t> counts;
        counts.swap(c.counts_);
        for (const auto& [key, delta] : counts)
            if (delta != 0) {
                documents += std::abs(delta);
                last.push_back({"INSERT INTO record_counts VALUES (?, ?) ON CONFLICT(collection) "
                                "DO UPDATE SET n = record_counts.n + excluded.n",
                                {key, delta}});
            }
    }
    // A write of many documents is likely the first of a run (an import): the writer keeps up
    // to 64 MB of pages until the service is next quiet. Ordinary writes keep the small cache,
    // so that large documents written one at a time hold little. Raised before the commit, the
    // pages this write changed stay once written.
    if (engine_ == Engine::Sqlite && documents >= kLargeWrite) {
        std::lock_guard<std::mutex> lock(poolMutex_);
        if (&c == writer_ && !writerLarge_) {
            writerLarge_ = true;
            c.script("PRAGMA cache_size=-65536");
        }
    }
    c.engine_->commitWith(last);
}

namespace {
// A failure told to several turns: each throws a copy of its own.
[[noreturn]] void rethrowShared(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DbError& e) {
        throw DbError(e.code, e.what());
    }
}
} // namespace

void Db::writeTurn(const std::function<void(Conn&)>& fn) {
    queued_.fetch_add(1);
    std::unique_lock<std::mutex> turn(writeMutex_);
    queued_.fetch_sub(1);
    if (!turns_.lease) {
        auto l = leaseWriter();
        begin(l, true);
        turns_.lease = std::move(l);
        turns_.end = std::make_shared<Turns::End>();
        turns_.taken = 0;
    }
    Conn& c = *turns_.lease->conn;
    const std::shared_ptr<Turns::End> end = turns_.end;
    const bool first = ++turns_.taken == 1;
    // Ends the group; error is what its waiting turns are told (none: it is on disk).
    const auto close = [&](std::exception_ptr error) {
        turns_.lease.reset();
        turns_.end.reset();
        {
            std::lock_guard<std::mutex> lock(endMutex_);
            end->done = true;
            end->error = std::move(error);
        }
        ended_.notify_all();
    };

    // The first turn is undone with the transaction, a later one back to its savepoint.
    std::exception_ptr failed;
    std::map<std::string, std::int64_t> counts;
    {
        WriterMark mark(this, &c);
        try {
            if (!first) {
                counts = c.counts_;
                c.script("SAVEPOINT write_turn");
            }
            fn(c);
            if (first) // the group's first change is kept waiting from here on
                turns_.opened = std::chrono::steady_clock::now();
            else
                c.script("RELEASE write_turn");
        } catch (...) {
            failed = std::current_exception();
        }
    }
    if (failed && !first && !c.broken() && c.inTransaction()) {
        try {
            c.script("ROLLBACK TO write_turn");
            c.script("RELEASE write_turn");
            c.restoreCounts(std::move(counts));
        } catch (...) {
            rollback(c); // SQLite could not go back to the savepoint: nothing is kept
        }
    }
    if (failed && (first || c.broken() || !c.inTransaction())) {
        // The transaction is gone (SQLite ends it itself at a full disk or an I/O error): the
        // turns before this one went with it.
        std::exception_ptr told;
        if (!first) {
            try {
                std::rethrow_exception(failed);
            } catch (const DbError& e) {
                told = std::make_exception_ptr(DbError(e.code, e.what()));
            } catch (...) {
                told = std::make_exception_ptr(
                    DbError(0, "The change could not be stored: another one written with it "
                               "failed. Try again."));
            }
        }
        rollback(c);
        close(told);
        turn.unlock();
        std::rethrow_exception(failed);
    }
    // Another writer waits: the transaction stays open for its turn, unless the group is large
    // or old enough, or this thread is inside another database's write (which must not wait
    // on this one's next writer).
    if (queued_.load() > 0 && turns_.taken < kTurnsShared &&
        std::chrono::steady_clock::now() - turns_.opened < kTurnsSpan && writers.empty()) {
        turn.unlock();
        if (failed) // undone already: nothing of it waits for the commit
            std::rethrow_exception(failed);
        std::unique_lock<std::mutex> lock(endMutex_);
        ended_.wait(lock, [&] { return end->done; });
        if (end->error)
            rethrowShared(end->error);
        return;
    }
    std::exception_ptr error;
    try {
        commit(c);
    } catch (...) {
        error = std::current_exception();
        rollback(c);
    }
    close(error);
    turn.unlock();
    if (failed)
        std::rethrow_exception(failed);
    if (error)
        std::rethrow_exception(error);
}

void Db::rollback(Conn& c) {
    c.counts_.clear();
    c.deferred_.clear();
    if (!c.broken() && c.inTransaction()) {
        try {
            c.script("ROLLBACK");
        } catch (...) {
        }
    }
}

bool Db::hasTable(const std::string& name) {
    auto l = lease();
    return l->conn->hasTable(name);
}

std::string Migration::text(Engine engine) const {
    if (engine == Engine::Sqlite)
        return sqlite;
    return paired ? postgres : postgresDdl(sqlite);
}

int Db::schemaVersion(const std::string& owner) {
    return read([&](Conn& c) {
        if (!c.hasTable("schema_steps"))
            return 0;
        auto r = c.one("SELECT version FROM schema_steps WHERE owner = ?", {owner});
        return r ? static_cast<int>(r->integer(0)) : 0;
    });
}

int Db::migrate(const std::string& owner, const Migrations& steps) {
    // Two services opening one server schema together: its steps run under one lock, held
    // until each step's transaction ends. The lock is the database's, not the schema's: a
    // step may make what all schemas share (an extension).
    const auto lockSchema = [&](Tx& tx) {
        if (engine_ == Engine::Postgres)
            tx.one("SELECT pg_advisory_xact_lock(hashtext('velmora-schema-steps'))");
    };
    write([&](Tx& tx) {
        lockSchema(tx);
        tx.script("CREATE TABLE IF NOT EXISTS schema_steps (owner TEXT PRIMARY KEY, "
                  "version INTEGER NOT NULL)");
    });
    int ran = 0;
    for (;;) {
        bool more = write([&](Tx& tx) {
            lockSchema(tx);
            auto r = tx.one("SELECT version FROM schema_steps WHERE owner = ?", {owner});
            std::size_t done = r ? static_cast<std::size_t>(r->integer(0)) : 0;
            if (done >= steps.size())
                return false;
            tx.script(steps[done].text(engine_));
            tx.exec("INSERT INTO schema_steps (owner, version) VALUES (?, ?) "
                    "ON CONFLICT(owner) DO UPDATE SET version = excluded.version",
                    {owner, static_cast<std::int64_t>(done + 1)});
            return true;
        });
        if (!more)
            break;
        ++ran;
    }
    return ran;
}

void Db::copyTo(const std::string& path) {
    if (engine_ != Engine::Sqlite)
        throw DbError(1, "A copy of the database file is made of an embedded SQLite clinic "
                         "only; a clinic on a database server is copied by the server's tools.");
    auto l = lease();
    l->conn->exec("VACUUM INTO ?", {path});
}

bool Db::integrityOk() {
    if (engine_ != Engine::Sqlite)
        throw DbError(1, "The file check runs on an embedded SQLite clinic only.");
    auto l = lease();
    auto r = l->conn->one("PRAGMA integrity_check");
    return r && r->text(0) == "ok";
}

} // namespace svc
