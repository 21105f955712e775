// The clinic's audit log: one entry for every change a request makes through the records
// store or the people store, and for each named action of the modules (VOID, LOGIN, ...),
// written in the transaction of the change. Entries are only added: nothing changes or
// removes one.
#pragma once

#include "core/core.h"
#include "core/db.h"

#include <optional>
#include <string>
#include <vector>

namespace svc::audit {

// Who acts on this thread while a request is served: the pipeline opens one around each
// handler. Changes made outside any scope (a new clinic's seed, background passes) are the
// system's own and are not logged.
class Scope {
public:
    Scope(const Caller* caller, std::string ip);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const Caller* caller_;
    std::string ip_;
    Scope* outer_;
    friend struct Current;
};

// Inside it no change is logged, though a request is served: a write the system makes for
// the caller many times an hour (a presence heartbeat), which would bury the log.
class Unlogged {
public:
    Unlogged();
    ~Unlogged();
    Unlogged(const Unlogged&) = delete;
    Unlogged& operator=(const Unlogged&) = delete;

private:
    Scope* saved_;
};

struct Entry {
    std::string action; // CREATED, UPDATED, DELETED, VOID, LOGIN, ...
    std::string entity; // the kind of record: patient, invoice, users, ...
    std::string entityId;
    Json before = nullptr; // objects, or null
    Json after = nullptr;
    Json meta = nullptr;
    std::string approvedByUserId{};
    std::string siteId{};             // of the record; the actor's site when empty
    std::optional<Caller> actor = {}; // someone other than the scope's caller (sign-in)
};

// Whether a request is being served on this thread.
bool active();
// Writes the entry in the transaction; without an actor or a scope nothing is written.
void write(Tx& tx, const Entry& entry);
// Inside one write: entries written from here on are kept and written in multi-row
// statements when the batch ends (an import's rows), instead of one statement each. A row
// undone under a savepoint drops its entries with dropFrom(mark()) taken before it. Leaving the
// batch by an exception writes nothing: the transaction is meant to roll back.
class Batch {
public:
    explicit Batch(Tx& tx);
    ~Batch() noexcept(false);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    std::size_t mark() const; // the entries kept so far
    void dropFrom(std::size_t mark);
    void finish(); // writes the kept entries now and ends the batch

private:
    Tx& tx_;
    Batch* outer_;
    std::vector<Value> rows_;
    bool open_ = true;
    friend struct Rows;
};

// The records store's changes: CREATED (before null), UPDATED (the changed keys only) and
// DELETED (after null) of a document of the given kind.
void changed(Tx& tx, const std::string& entity, const std::string& id, const Json* before,
             const Json* after);
// CREATED of a document whose stored text is given: the entry keeps that text as it is, unless
// the document holds a secret (then as changed() writes it).
// `secrets`: whether the document holds one, when worked out already (holdsSecrets).
void created(Tx& tx, const std::string& entity, const std::string& id, const Json& doc,
             const std::string& stored, std::optional<bool> secrets = std::nullopt);
// Whether a key of the value, at any depth, names a secret (a password, a token).
bool holdsSecrets(const Json& v);

struct Filters {
    std::string entity, action, userId, siteId;
    std::string dateFrom, dateTo; // YYYY-MM-DD, local days, both inclusive
    std::string search;           // actor, entity id or action, any case
};
// Entries newest first as the screens read them; total counts every match.
struct Page {
    Json rows = Json::array();
    std::size_t total = 0;
};
Page list(Conn& c, const Filters& f, std::size_t limit, std::size_t offset, bool withTotal = true);
// How many entries match, per action, most first (a tie by action).
std::vector<std::pair<std::string, std::size_t>> countsByAction(Conn& c, const Filters& f);
// Every match as CSV rows (header first), newest first.
std::string csv(Conn& c, const Filters& f);

} // namespace svc::audit
