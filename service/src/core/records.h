// The generic record store: collections of JSON documents in the clinic database.
//
// A document keeps the exact JSON text it was given (key order, 1 against 1.0) with `id`
// first, then the caller's keys, then `siteId`, `createdAt` and `updatedAt`. Fields a
// collection declares as filters are copied into an indexed side table, and its search
// fields into a trigram full-text index (with the short and digits-only pieces in an index
// of their own), so lists never scan the documents. Totals past a cap are capped.
#pragma once

#include "core/core.h"
#include "core/db.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace svc {

struct FieldRule {
    enum class Kind { Any, Text, Number, Integer, Flag, Object, List, Date };
    std::string name{};
    Kind kind = Kind::Any;
    bool required = false;            // present, not null, not an empty text
    std::string label{};              // for messages: "First name"; defaults to the name
    std::vector<std::string> oneOf{}; // allowed texts, when not empty
};

struct Collection {
    std::string name{}; // storage name: "patients"
    std::vector<FieldRule> fields{};
    // Filterable fields: query name -> document field. A query name also matches its
    // snake_case spelling (site_id for siteId). `siteId` is always filterable.
    std::map<std::string, std::string> filters{};
    std::vector<std::string> search{}; // fields searched by `q` / `search`
    bool newestFirst = true;
    // Extra checks on the whole document as it would be stored (after the merge of an
    // update; `before` is null on create). Throw HttpError 400 to refuse.
    std::function<void(const Json& doc, const Json* before)> validate{};
    // Last word on a document before it is written (defaults, computed fields).
    std::function<void(Json& doc, const Json* before)> prepare{};
    // Asked in the writing transaction, whatever road writes: before a stored document is
    // changed (`after` as it would be stored) or removed (`after` null). Throw to refuse.
    std::function<void(Tx& tx, const Json& before, const Json* after)> guard{};
    std::string label = "record"; // "patient": used in "The patient was not found."
};

struct ListQuery {
    std::map<std::string, std::string> equals{}; // document field -> value
    // Fields of equals that also match documents where the field is missing or empty: "this
    // site's, or no site's".
    std::set<std::string> orBlank{};
    std::string search{};
    // The most documents a page gives. A call asking more is refused (std::logic_error),
    // never cut.
    static constexpr std::size_t kPage = 10000;
    // The page a call asks for. Unset, the call gives every match from the offset on (read a
    // page at a time) with its exact total: a read is whole unless it names its page. A route
    // sets it from the request (fromQuery, queryCount); a lookup of a few is listFirst's.
    std::optional<std::size_t> limit{};
    std::size_t offset = 0;
    // A page's total counts at most this far; past it the total is the cap, marked as
    // capped. A whole read's total is what it gives.
    std::size_t totalCap = 10000;
    // A cap no clinic reaches: the total of a page that shows "n of N" is the exact N.
    static constexpr std::size_t kExactTotal = 1000000000;
    // From a request query: filters by the collection's names, q/search, limit, offset, page.
    // A request that names no limit gets every match (a page number alone, pages of kPage).
    static ListQuery fromQuery(const Collection& c, const std::map<std::string, std::string>& q);
};

struct ListResult {
    std::vector<Json> items;
    std::size_t total = 0;    // exact, or totalCap when totalCapped
    bool totalCapped = false; // more match than the total says ("10,000+")
};

class Records {
public:
    explicit Records(Db& db);

    // Declares a collection (at start, before requests). Also rebuilds its index rows when
    // its filters or search fields changed since the last start.
    void declare(Collection c);
    bool has(const std::string& name) const;
    const Collection& collection(const std::string& name) const; // throws when unknown

    // Writes run in their own transaction unless a Tx is given (several writes in one).
    Json create(const std::string& name, Json body, const Caller* caller = nullptr);
    Json create(Tx& tx, const std::string& name, Json body, const Caller* caller = nullptr);
    // A new document as create() works it out from its body alone: its id and times, its
    // checks (a refused body throws HttpError here), its stored text, filter rows and search
    // text. Drafts can be made on several threads, then created in the transaction.
    struct Draft {
        const Collection* collection = nullptr;
        Json doc;
        bool chosenId = false; // the body named the id: it is looked up before the insert
        bool secrets = false;  // a key names a secret (the audit log leaves it out)
        std::string now, stored, search;
        std::vector<std::pair<std::string, std::string>> index; // (field, value), in order
    };
    Draft draft(const std::string& name, Json body, const Caller* caller = nullptr) const;
    Json create(Tx& tx, Draft draft);
    // Creates every body in the transaction, each exactly as create would (checks, ids,
    // createdAt, counts), with the search index rows written in one sorted pass at the end.
    std::vector<Json> createMany(Tx& tx, const std::string& name, std::vector<Json> bodies,
                                 const Caller* caller = nullptr);

    // Inside one write: documents created from here on get their search index rows in one
    // sorted pass when the batch ends, instead of a scattered write per document (filter rows
    // are written at once, as always). A search of this transaction writes the pending rows
    // first, so it finds what the batch made. Savepoints rolled back inside the batch are
    // fine: the pass reads the documents as they are stored. Leaving the batch by an
    // exception writes nothing: the transaction is meant to roll back.
    class SearchBatch {
    public:
        SearchBatch(Records& records, Tx& tx);
        ~SearchBatch() noexcept(false);
        SearchBatch(const SearchBatch&) = delete;
        SearchBatch& operator=(const SearchBatch&) = delete;
        void finish(); // writes the pending rows now and ends the batch

    private:
        Records& records_;
        Tx& tx_;
        bool open_ = true;
    };
    // Writes the search rows a batch of this transaction still owes (a no-op without one).
    void flushSearch(Conn& c);
    std::optional<Json> get(const std::string& name, const std::string& id);
    std::optional<Json> get(Conn& c, const std::string& name, const std::string& id);
    // Whether the document is stored, without reading it (inside a server's write, its row is
    // held until the transaction ends, so that it is not removed meanwhile).
    bool contains(Conn& c, const std::string& name, const std::string& id);
    Json require(const std::string& name, const std::string& id); // 404 NOT_FOUND
    // Shallow merge: keys of patch replace the document's (null stays null); `id` and
    // `createdAt` cannot change. 404 when missing.
    Json update(const std::string& name, const std::string& id, const Json& patch);
    Json update(Tx& tx, const std::string& name, const std::string& id, const Json& patch);
    // A record of the past written now (an import of a clinic's history) is dated when it
    // happened, so that lists and figures of a period find it on its own day.
    Json backdate(Tx& tx, const std::string& name, const std::string& id,
                  const std::string& createdAt);
    // Replaces the whole document, keeping id and createdAt.
    Json replace(Tx& tx, const std::string& name, const std::string& id, Json body);
    bool remove(const std::string& name, const std::string& id);
    bool remove(Tx& tx, const std::string& name, const std::string& id);

    ListResult list(const std::string& name, const ListQuery& q);
    ListResult list(Conn& c, const std::string& name, const ListQuery& q);
    // The same list as serialised {"data":[...],"total":n,"totalCapped":b,"limit":l,
    // "offset":o}, without parsing the documents again (a whole read's limit is its count).
    std::string listJson(const std::string& name, const ListQuery& q);
    // The same reply over every match (no 10,000 cap) whose `field` text ("" when absent)
    // passes `keep`; the page and total count the kept documents only.
    std::string listJsonWhere(const std::string& name, const ListQuery& q, const std::string& field,
                              const std::function<bool(const std::string&)>& keep);
    // The list's documents as a JSON array of objects shaped from them: each pair is the key
    // to write and the document field to read ("" when absent); `count` gets their number.
    std::string rowsJson(Conn& c, const std::string& name, const ListQuery& q,
                         const std::vector<std::pair<std::string, std::string>>& shape,
                         std::size_t& count);
    // Documents counted by the values of two filtered fields (a document without `by`
    // counts under ""), read from the index alone.
    std::map<std::pair<std::string, std::string>, std::size_t>
    countBy(Conn& c, const std::string& name, const std::string& field, const std::string& by);
    // The engine's plan of the list's page (SQLite's EXPLAIN QUERY PLAN, one step a line;
    // PostgreSQL's EXPLAIN).
    std::string explain(const std::string& name, const ListQuery& q);
    std::size_t count(const std::string& name);
    std::size_t count(Conn& c, const std::string& name);
    // The distinct non-blank values of a filtered field, in order.
    std::vector<std::string> valuesOf(Conn& c, const std::string& name, const std::string& field);
    // How many documents hold each value in a filtered field, from the index alone.
    std::map<std::string, std::size_t> countEach(Conn& c, const std::string& name,
                                                 const std::string& field,
                                                 const std::vector<std::string>& values);
    std::size_t countAll(Conn& c); // every document of every collection
    // The first document, in the collection's order, whose filtered `field` holds `value`: the
    // first of that filtered list, read by one statement.
    std::optional<Json> first(Conn& c, const std::string& name, const std::string& field,
                              const std::string& value);
    // The documents whose filtered `field` holds any of `values`, grouped by that value (a value
    // without documents has no entry), each group in the collection's order: one list filtered
    // on each value, read in one statement. With `paths`, each document is the array of those
    // fields (null where absent) instead of the whole document.
    std::map<std::string, std::vector<Json>> listAnyOf(Conn& c, const std::string& name,
                                                       const std::string& field,
                                                       const std::vector<std::string>& values,
                                                       const std::vector<std::string>& paths = {});

    Db& db() { return db_; }

    // Core schema steps of the store (run by the clinic opener).
    static Migrations migrations();

private:
    void validate(const Collection& c, const Json& doc, const Json* before) const;
    // seq 0: looked up by id. fresh: a new document, with no index rows yet; stored: its text
    // as written.
    // draft: the new document's filter rows and search text, worked out already.
    void writeIndex(Tx& tx, const Collection& c, const std::string& id, const Json& doc,
                    std::int64_t seq = 0, bool fresh = false, const std::string* stored = nullptr,
                    Draft* draft = nullptr);
    // A search batch of the transaction: documents past fromSeq are indexed by its pass, at
    // its end or (untilCommit) just before the commit.
    void openPending(Tx& tx, std::int64_t fromSeq, bool untilCommit);
    Db& db_;
    std::map<std::string, Collection> collections_;
};

// Serves plain list, create, read, update and delete of a collection at a path:
// GET path, POST path, GET path/:id, PATCH path/:id, PUT path/:id, DELETE path/:id.
// Lists answer {"data": [...], "total": n, "totalCapped": b, "limit": l, "offset": o}.
struct CrudOptions {
    RouteAccess access = RouteAccess::user();
    RouteAccess writeAccess = RouteAccess::user(); // create, update and delete
    bool list = true, create = true, read = true, update = true, remove = true;
};
void serveCrud(Router& router, const std::string& path, const std::string& collection,
               CrudOptions options = {});

} // namespace svc
