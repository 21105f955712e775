/*
 * Stores JSON documents in a SQL table, by scope, collection and id, with a version that rises on
 * each write. A collection must be declared before it is read or written; its declaration says
 * whether it is shared or sealed and which members can be filtered, searched or name
 * organisations. Writes go through apply, which checks every change first and then writes
 * documents and index rows in one transaction. Lists and counts turn a query into SQL conditions
 * in select, and walk pages through the rows by id. Declarations are static and shared by all
 * stores of the process, while each store remembers which index layouts it has already checked.
 */
#include "access/central_documents.h"

#include "core/crypto.h"
#include "core/db.h"
#include "json_decode.h"

#include <simdjson.h>

#include <algorithm>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>

namespace svc {
namespace {

// The order matters: the second step alters the table the first creates. That step has two texts
// because the binary column type is BLOB in SQLite and BYTEA in PostgreSQL.
const Migrations kDocumentSchema = {
    R"(CREATE TABLE documents (
        scope TEXT NOT NULL,
        collection TEXT NOT NULL,
        id TEXT NOT NULL,
        body TEXT NOT NULL,
        version INTEGER NOT NULL,
        updated_at TEXT NOT NULL,
        PRIMARY KEY (scope, collection, id)
    );)",
    // The whole document of a sealed collection; body then keeps only its declared members.
    Migration("ALTER TABLE documents ADD COLUMN sealed BLOB",
              "ALTER TABLE documents ADD COLUMN sealed BYTEA"),
    // The documents by their filter members' values and by the organisations they name (member
    // ""), so a list walks only what it shows; layouts say what each collection's rows hold.
    R"(CREATE TABLE document_index (
        scope TEXT NOT NULL,
        collection TEXT NOT NULL,
        member TEXT NOT NULL,
        value TEXT NOT NULL,
        id TEXT NOT NULL,
        PRIMARY KEY (scope, collection, member, value, id)
    );
    CREATE INDEX document_index_by_id ON document_index (scope, collection, id);
    CREATE TABLE document_layout (
        collection TEXT PRIMARY KEY,
        layout TEXT NOT NULL
    );)"};

constexpr std::size_t kMaxIdLength = 200;
constexpr int kMaxPage = 500;
// Pages of text, which a server sends on as they are, may be longer.
constexpr int kMaxTextPage = 5000;
// A text page of this many or more is read in parts of about kPart, at most kParts at once.
constexpr int kSplitFrom = 1000;
constexpr std::size_t kPart = 500, kParts = 4;

// Allows 1 to 64 ASCII letters, digits and underscores. Quotes, dots and blanks are refused, which
// is what lets pathOf put a name between quotes without escaping it.
bool plainName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (char ch : name)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '_'))
            return false;
    return true;
}

// Members become JSON paths bound as parameters; only declared plain names get here.
std::string pathOf(const std::string& member) {
    return "$.\"" + member + "\"";
}

// Builds a "contains" pattern for the lower() comparison in select, whose ESCAPE character must
// stay the backslash used here. The search 50%_A becomes %50\%\_a%, so the typed signs match
// themselves. Only ASCII letters are lowered; the bytes of other characters pass through
// unchanged.
std::string likePattern(const std::string& text) {
    std::string out = "%";
    for (char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\')
            out += '\\';
        out += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    }
    return out + "%";
}

// Tells whether an organisation may see a document. Collections that are not shared, shared ones
// without party members and callers without an organisation (the platform) pass at once. Otherwise
// some party member must hold the id, as a string or as an entry of a list; values of other types
// are passed over.
bool namesParty(const Json& body, const CentralCollection& c, const std::string& organizationId) {
    if (!c.shared || c.parties.empty() || organizationId.empty())
        return true;
    for (const auto& m : c.parties) {
        auto it = body.find(m);
        if (it == body.end())
            continue;
        if (it->is_string() && it->get<std::string>() == organizationId)
            return true;
        if (it->is_array())
            for (const auto& v : *it)
                if (v.is_string() && v.get<std::string>() == organizationId)
                    return true;
    }
    return false;
}

// Every organisation a shared document's party members name, and the one that made it: the
// first party member's (its first entry when it holds a list).
std::set<std::string> partiesNamed(const Json& body, const CentralCollection& c) {
    // A set, so that apply can compare who is named regardless of order and repeats: [a, b] equals
    // [b, a, b].
    std::set<std::string> out;
    for (const auto& m : c.parties) {
        auto it = body.find(m);
        if (it == body.end())
            continue;
        if (it->is_string())
            out.insert(it->get<std::string>());
        else if (it->is_array())
            for (const auto& v : *it)
                if (v.is_string())
                    out.insert(v.get<std::string>());
    }
    return out;
}
// An empty result means that no maker can be told. In apply it equals no organisation's id, so
// such a record can be removed by the platform alone.
std::string makerOf(const Json& body, const CentralCollection& c) {
    if (c.parties.empty())
        return {};
    auto it = body.find(c.parties.front());
    if (it == body.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_array() && !it->empty() && it->front().is_string())
        return it->front().get<std::string>();
    return {};
}

// Checks the text without building a Json from it. The parser keeps its buffers between calls, and
// there is one per thread because splitText reads its parts on several threads at once.
bool isObjectText(const std::string& text) {
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element e;
    return !parser.parse(text).get(e) && e.is_object();
}

// Ties a sealed text to its row: apply passes this string when sealing and bodyText when opening,
// so both must build it here. Document 7 of collection notes in scope org:a gives
// document:org:a/notes/7.
std::string sealedWith(const std::string& scope, const std::string& collection,
                       const std::string& id) {
    return "document:" + scope + "/" + collection + "/" + id;
}

// What a sealed collection keeps readable: the members its lists filter, search and check.
Json clearPart(const CentralCollection& c, const Json& body) {
    // Members the body lacks are left out, not written as null. Naming a member in any of the
    // three lists is what keeps it readable in the body column of a sealed collection.
    Json out = Json::object();
    for (const auto* members : {&c.filters, &c.search, &c.parties})
        for (const auto& m : *members)
            if (auto it = body.find(m); it != body.end())
                out[m] = *it;
    return out;
}

// The index rows of one document: each declared filter member holding a single value (as its
// JSON text, as lists compare it), and each organisation a party member names.
std::vector<std::pair<std::string, std::string>> indexRows(const CentralCollection& c,
                                                           const Json& body) {
    std::vector<std::pair<std::string, std::string>> rows;
    // The JSON text keeps the type apart: the string 5 is stored with its quotes and the number 5
    // without, so a filter on one does not find the other. Null and absent members get no row,
    // which is why select looks for them in the body.
    for (const auto& m : c.filters)
        if (auto it = body.find(m);
            it != body.end() && !it->is_null() && !it->is_object() && !it->is_array())
            rows.emplace_back(m, it->dump());
    // Organisation ids are stored as they are, not as JSON text. Their member name "" cannot meet
    // a filter's, since plainName refuses empty names.
    if (c.shared)
        for (const auto& m : c.parties) {
            auto it = body.find(m);
            if (it == body.end())
                continue;
            if (it->is_string())
                rows.emplace_back("", it->get<std::string>());
            else if (it->is_array())
                for (const auto& v : *it)
                    if (v.is_string())
                        rows.emplace_back("", v.get<std::string>());
        }
    // An organisation named twice, in one list or in two members, would give the same row twice,
    // which the table's primary key refuses.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Describes just what decides the index rows. The search members and the sealed flag are left out
// because indexRows does not read them, so changing those does not cause a rebuild. Parties of a
// collection that is not shared count as none, as they do in indexRows.
std::string layoutOf(const CentralCollection& c) {
    return Json{{"filters", c.filters},
                {"parties", c.shared ? c.parties : std::vector<std::string>{}}}
        .dump();
}

// Replaces the index rows of one document; a null body removes them. Deleting first clears values
// the document no longer has, so a changed status is not still found under the old one. It runs in
// the caller's transaction, so that documents and index change together.
void writeIndex(Tx& tx, const CentralCollection& c, const std::string& scope, const std::string& id,
                const Json* body) {
    tx.exec("DELETE FROM document_index WHERE scope = ? AND collection = ? AND id = ?",
            {scope, c.name, id});
    if (!body)
        return;
    for (const auto& [member, value] : indexRows(c, *body))
        tx.exec("INSERT INTO document_index (scope, collection, member, value, id) VALUES (?, ?, "
                "?, ?, ?)",
                {scope, c.name, member, value, id});
}

// The store over one database, SQLite or PostgreSQL. Its public calls may come from several
// threads: the declarations and the layout cache each have their own mutex, and neither is held
// while the database works.
class LocalCentralDocuments final : public CentralDocuments {
public:
    LocalCentralDocuments(Db& db, std::optional<crypto::Key> sealKey)
        : db_(db), sealKey_(std::move(sealKey)) {
        db_.migrate("central-documents", kDocumentSchema);
    }

    // Declaring a name again replaces its earlier declaration. If filters or parties changed, the
    // next listing, count or write of the collection rebuilds its index through ensureIndexed.
    void declare(const CentralCollection& c) override {
        checkCollectionNames(c);
        // Refused here already, because apply takes the key for granted when it writes a sealed
        // collection.
        if (c.sealed && !sealKey_)
            throw std::invalid_argument("sealed collection without a key: " + c.name);
        std::lock_guard<std::mutex> lock(declaredMutex());
        declaredCollections()[c.name] = c;
    }

    // Gives the names of the collections that are not shared, in alphabetical order, as the map
    // keeps them.
    std::vector<std::string> perOrganisation() override {
        std::lock_guard<std::mutex> lock(declaredMutex());
        std::vector<std::string> out;
        for (const auto& [name, c] : declaredCollections())
            if (!c.shared)
                out.push_back(name);
        return out;
    }

    // Finds the row by primary key, without the index. A shared document that does not name the
    // organisation gives nullopt just as a missing one does, so the caller cannot tell the two
    // apart.
    std::optional<CentralDocument> get(const std::string& organizationId,
                                       const std::string& collection,
                                       const std::string& id) override {
        const CentralCollection c = declared(collection);
        const std::string scope = scopeOf(organizationId, c);
        auto row = db_.read([&](Conn& conn) {
            // The five columns must keep this order, here and in walk, because documentOf and
            // bodyText read them by position.
            return conn.one("SELECT id, body, version, updated_at, sealed FROM documents WHERE "
                            "scope = ? AND collection = ? AND id = ?",
                            {scope, collection, id});
        });
        if (!row)
            return std::nullopt;
        CentralDocument doc = documentOf(*row, scope, collection);
        if (!namesParty(doc.body, c, organizationId))
            return std::nullopt;
        return doc;
    }

    CentralPage list(const std::string& organizationId, const std::string& collection,
                     const CentralQuery& query) override {
        CentralPage page;
        const std::string scope = scopeOf(organizationId, collection);
        page.next = walk(organizationId, collection, query, kMaxPage, [&](const Row& r) {
            page.items.push_back(documentOf(r, scope, collection));
        });
        return page;
    }

    CentralTextPage listText(const std::string& organizationId, const std::string& collection,
                             const CentralQuery& query) override {
        // Splitting pays off for long pages on PostgreSQL alone. When splitText gives nullopt,
        // because the page is too short or changed while it was read, the plain single read below
        // answers instead.
        if (query.limit >= kSplitFrom && db_.engine() == Engine::Postgres)
            if (auto page = splitText(organizationId, collection, query))
                return std::move(*page);
        return textPage(organizationId, collection, query);
    }

    long long count(const std::string& organizationId, const std::string& collection,
                    const CentralQuery& query) override {
        const CentralCollection c = declared(collection);
        const std::string scope = scopeOf(organizationId, c);
        const Selection sel = select(c, organizationId, query);
        std::string sql;
        std::vector<Value> params;
        if (sel.indexed.empty()) {
            sql = "SELECT count(*) FROM documents d WHERE d.scope = ? AND d.collection = ?" +
                  sel.rest;
            params = {scope, collection};
        } else {
            // Index rows alone answer a count that reads no member of the bodies.
            sql = "SELECT count(*) FROM document_index i ";
            // The documents are joined in only when a condition reads their bodies, that is for a
            // search or a filter on null.
            if (!sel.rest.empty())
                sql += "JOIN documents d ON d.scope = i.scope AND d.collection = i.collection AND "
                       "d.id = i.id ";
            sql += "WHERE i.scope = ? AND i.collection = ? AND i.member = ? AND i.value = ?" +
                   sel.others + sel.rest;
            params = {scope, collection, sel.indexed[0].first, sel.indexed[0].second};
            params.insert(params.end(), sel.othersParams.begin(), sel.othersParams.end());
        }
        // Values are bound by position, so they are added in the order of the SQL text: the walked
        // condition, then the others, then those over the body.
        params.insert(params.end(), sel.restParams.begin(), sel.restParams.end());
        return db_.read([&](Conn& conn) {
            auto row = conn.one(sql, params);
            return row ? row->integer(0) : 0LL;
        });
    }

    // Works in two passes. The first checks all changes without touching the database and fixes
    // the ids, making one for a Put without an id; the second, in one transaction, checks them
    // against the stored rows and writes. The results come in the order of the changes.
    std::vector<CentralDocument> apply(const std::string& organizationId,
                                       const std::vector<CentralChange>& changes) override {
        struct Checked {
            // Points into the caller's vector, which outlives this call; nothing keeps it
            // afterwards.
            const CentralChange* change;
            CentralCollection collection;
            std::string scope, id;
        };
        std::vector<Checked> checked;
        for (const auto& ch : changes) {
            const CentralCollection col = declared(ch.collection);
            const std::string scope = scopeOf(organizationId, col);
            if (ch.id.size() > kMaxIdLength)
                throw HttpError::badRequest("A document id is at most 200 characters.",
                                            "INVALID_ID");
            if (ch.kind == CentralChange::Kind::Put && !ch.body.is_object())
                throw HttpError::badRequest("A document is a JSON object.", "INVALID_DOCUMENT");
            if (ch.kind == CentralChange::Kind::Remove && ch.id.empty())
                throw HttpError::notFound("The document was not found.");
            if (ch.kind == CentralChange::Kind::Put && !namesParty(ch.body, col, organizationId))
                throw HttpError::forbidden("A shared record names the organisation that writes it.",
                                           "NOT_A_PARTY");
            checked.push_back({&ch, col, scope, ch.id.empty() ? crypto::uuid() : ch.id});
        }
        // Done before the transaction below, since ensureIndexed opens a write transaction of its
        // own. It also has to come before writeIndex, so that new rows are not added to an index
        // still in an older layout.
        for (const auto& c : checked)
            ensureIndexed(c.collection);
        return db_.write([&](Tx& tx) {
            std::vector<CentralDocument> out;
            // One time for the whole batch, so documents changed together carry the same
            // updated_at.
            const std::string now = nowIso();
            for (const auto& c : checked) {
                const CentralChange& ch = *c.change;
                // Read inside the transaction, so the version checked is the one replaced. A later
                // change in the same batch sees the earlier ones: two Puts of a new id give
                // versions 1 and 2. The body column is enough for sealed documents too, as it
                // keeps the party members readable.
                auto row = tx.one("SELECT version, body FROM documents WHERE scope = ? AND "
                                  "collection = ? AND id = ?",
                                  {c.scope, ch.collection, c.id});
                // Another organisation's shared document is as good as absent.
                const Json storedBody =
                    row ? Json::parse(row->text(1), nullptr, false) : Json::object();
                if (row && !namesParty(storedBody, c.collection, organizationId))
                    throw HttpError::notFound("The document was not found.");
                // A party may change a shared document it is named in, not who it is shared
                // with: the organisations named stay those, and only its maker removes it. The
                // platform (no organisation) answers for all.
                if (row && c.collection.shared && !c.collection.parties.empty() &&
                    !organizationId.empty() && storedBody.is_object()) {
                    if (ch.kind == CentralChange::Kind::Remove &&
                        makerOf(storedBody, c.collection) != organizationId)
                        throw HttpError::forbidden("Only the organisation that made this record "
                                                   "can remove it.",
                                                   "NOT_THE_MAKER");
                    // Compares the sets of names, so an organisation may be moved between party
                    // members or listed in another order, but none added or dropped.
                    if (ch.kind == CentralChange::Kind::Put &&
                        partiesNamed(storedBody, c.collection) !=
                            partiesNamed(ch.body, c.collection))
                        throw HttpError::forbidden("A shared record stays between the "
                                                   "organisations it names.",
                                                   "PARTIES_KEPT");
                }
                // A new shared record is made in its writer's own name: no organisation makes
                // one for another (a referral whose referring organisation is someone else).
                // A first party that is a list names a group, not its maker.
                if (!row && ch.kind == CentralChange::Kind::Put && c.collection.shared &&
                    !c.collection.parties.empty() && !organizationId.empty()) {
                    // A missing or null first party, or a string with another organisation's id,
                    // is refused. A list passes, because the first pass has already found the
                    // writer among the parties.
                    auto maker = ch.body.find(c.collection.parties.front());
                    if (maker == ch.body.end() || maker->is_null() ||
                        (maker->is_string() && maker->get<std::string>() != organizationId))
                        throw HttpError::forbidden("A new shared record is made in the name of "
                                                   "the organisation that writes it.",
                                                   "NOT_THE_MAKER");
                }
                // A document that does not exist counts as version 0. An expectedVersion of 0
                // therefore means "must be new", a negative one skips the check, and 2 against a
                // stored 3 is a conflict.
                const long long current = row ? row->integer(0) : 0;
                if (ch.expectedVersion >= 0 && ch.expectedVersion != current)
                    throw HttpError::conflict("The document was changed meanwhile. Open it "
                                              "again and repeat the change.",
                                              "VERSION_CHANGED");
                if (ch.kind == CentralChange::Kind::Remove) {
                    if (!row)
                        throw HttpError::notFound("The document was not found.");
                    tx.exec("DELETE FROM documents WHERE scope = ? AND collection = ? AND id = ?",
                            {c.scope, ch.collection, c.id});
                    writeIndex(tx, c.collection, c.scope, c.id, nullptr);
                    // A removal answers with a null body and the last version stored. No trace of
                    // the version remains, so a later Put of the same id starts again at 1.
                    out.push_back({c.id, Json(), current, now});
                    continue;
                }
                const bool seal = c.collection.sealed;
                // The null is stored for open collections and is what tells bodyText to take the
                // body column. It also clears an old sealed text when the document is written
                // again after its collection stopped being sealed.
                Value sealed = nullptr;
                if (seal)
                    sealed = Blob{crypto::seal(*sealKey_, ch.body.dump(),
                                               sealedWith(c.scope, ch.collection, c.id))};
                // Covers new and existing documents alike. For a sealed collection the body column
                // gets the clear members alone, while the sealed column holds the whole document.
                tx.exec("INSERT INTO documents (scope, collection, id, body, version, updated_at, "
                        "sealed) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (scope, collection, id) "
                        "DO UPDATE SET body = excluded.body, version = excluded.version, "
                        "updated_at = excluded.updated_at, sealed = excluded.sealed",
                        {c.scope, ch.collection, c.id,
                         (seal ? clearPart(c.collection, ch.body) : ch.body).dump(),
                         std::int64_t(current + 1), now, sealed});
                writeIndex(tx, c.collection, c.scope, c.id, &ch.body);
                out.push_back({c.id, ch.body, current + 1, now});
            }
            return out;
        });
    }

private:
    // Like list, but hands the stored text on without building Json from it, and allows up to
    // kMaxTextPage documents.
    CentralTextPage textPage(const std::string& organizationId, const std::string& collection,
                             const CentralQuery& query) {
        CentralTextPage page;
        const std::string scope = scopeOf(organizationId, collection);
        page.next = walk(organizationId, collection, query, kMaxTextPage, [&](const Row& r) {
            CentralDocumentText d{r.text(0), bodyText(r, scope, collection), r.integer(2),
                                  r.text(3)};
            // Passed on unparsed, so checked here: a text that is no object reads as an empty
            // one, as list gives it.
            if (!isObjectText(d.body))
                d.body = "{}";
            page.items.push_back(std::move(d));
        });
        return page;
    }

    // A long page read as a few shorter ones at once, each on a connection of its own: the
    // database reads the documents' rows one after the other, 2,000 of them taking 20 ms on
    // one connection. The ids come first, from the index alone; a part that then finds other
    // ids than those (a write meanwhile) gives nullopt, and the page is read whole instead.
    std::optional<CentralTextPage> splitText(const std::string& organizationId,
                                             const std::string& collection,
                                             const CentralQuery& query) {
        std::vector<std::string> ids;
        // Fixes the page first: which ids, in which order, and where the next page starts. The
        // parts are checked against this list. It also brings the index up to date before the
        // parts start side by side.
        const std::string next = walk(
            organizationId, collection, query, kMaxTextPage,
            [&](const Row& r) { ids.push_back(r.text(0)); }, true);
        // Rounded up and capped: 1,200 ids give 3 parts of 400, and 5,000 give 4 parts of 1,250.
        // With 500 ids or fewer there is one part, and splitting gains nothing.
        const std::size_t parts = std::min<std::size_t>(kParts, (ids.size() + kPart - 1) / kPart);
        if (parts < 2)
            return std::nullopt;
        const std::size_t each = (ids.size() + parts - 1) / parts;
        const auto read = [&](std::size_t k) {
            CentralQuery part = query;
            // A part starts after the last id of the one before it. With 400 in each, part 1 reads
            // after ids[399] and part 2 after ids[799]; part 0 keeps the caller's own start.
            part.after = k ? ids[k * each - 1] : query.after;
            part.limit = static_cast<int>(std::min(each, ids.size() - k * each));
            return textPage(organizationId, collection, part);
        };
        // The tasks use ids and query by reference. Futures from std::async wait for their task
        // when destroyed, and these are declared after ids, so the references stay valid even if
        // read(0) below throws.
        std::vector<std::future<CentralTextPage>> others;
        for (std::size_t k = 1; k < parts; ++k)
            others.push_back(std::async(std::launch::async, read, k));
        std::vector<CentralTextPage> pages;
        // The first part is read on the calling thread, while the others are already under way.
        pages.push_back(read(0));
        for (auto& f : others)
            pages.push_back(f.get());
        CentralTextPage out;
        out.items.reserve(ids.size());
        for (auto& page : pages)
            for (auto& d : page.items) {
                // A document added meanwhile shows up as an id that does not match the list at
                // this position.
                if (out.items.size() >= ids.size() || d.id != ids[out.items.size()])
                    return std::nullopt;
                out.items.push_back(std::move(d));
            }
        // Documents removed from the end of the last part show no mismatch, only a shorter result.
        if (out.items.size() != ids.size())
            return std::nullopt;
        // Taken from the walk over the ids, since the parts' own next values mark the ends of
        // parts, not of the page.
        out.next = next;
        return out;
    }

    // The rows of one page (id, body, version, updated_at, sealed; the id alone with idsOnly)
    // to each, in id order; gives the after of the next page, empty on the last.
    std::string walk(const std::string& organizationId, const std::string& collection,
                     const CentralQuery& query, int maxLimit,
                     const std::function<void(const Row&)>& each, bool idsOnly = false) {
        const CentralCollection c = declared(collection);
        const std::string scope = scopeOf(organizationId, c);
        const Selection sel = select(c, organizationId, query);
        // The index alone answers the ids of a page that reads no member of the bodies.
        const bool fromIndex = !sel.indexed.empty() && sel.rest.empty() && idsOnly;
        std::string sql =
            idsOnly ? (fromIndex ? "SELECT i.id " : "SELECT d.id ")
                    : std::string("SELECT d.id, d.body, d.version, d.updated_at, d.sealed ");
        std::vector<Value> params;
        // The page's ids: past the last page's, up to the list's end when it names one.
        const auto idRange = [&](const char* alias) {
            // Adds the SQL and its values together, so it must be called exactly where its
            // placeholders belong: after the first condition's values and before all others. The
            // start is left out of the page and the end is included.
            if (!query.after.empty()) {
                sql += std::string(" AND ") + alias + ".id > ?";
                params.push_back(query.after);
            }
            if (!query.upTo.empty()) {
                sql += std::string(" AND ") + alias + ".id <= ?";
                params.push_back(query.upTo);
            }
        };
        // Without an index condition the walk goes over the documents of the scope themselves.
        // Both branches sort by id, which paging relies on.
        if (sel.indexed.empty()) {
            sql += "FROM documents d WHERE d.scope = ? AND d.collection = ?";
            params = {scope, collection};
            idRange("d");
            sql += sel.rest + " ORDER BY d.id";
        } else {
            // A page walks the first condition's index rows in id order from where the last
            // one stopped, and checks the others row by row: it never gathers every match.
            sql += fromIndex ? "FROM document_index i "
                             : "FROM document_index i JOIN documents d ON d.scope = i.scope AND "
                               "d.collection = i.collection AND d.id = i.id ";
            sql += "WHERE i.scope = ? AND i.collection = ? AND i.member = ? AND i.value = ?";
            params = {scope, collection, sel.indexed[0].first, sel.indexed[0].second};
            idRange("i");
            sql += sel.others + sel.rest + " ORDER BY i.id";
            params.insert(params.end(), sel.othersParams.begin(), sel.othersParams.end());
        }
        params.insert(params.end(), sel.restParams.begin(), sel.restParams.end());
        // A limit of zero or less reads one row, and one that is too large is cut to maxLimit
        // without an error.
        const int limit = std::clamp(query.limit, 1, maxLimit);
        sql += " LIMIT ?";
        // One row more than asked for, to learn whether another page follows without counting.
        params.push_back(std::int64_t(limit + 1));
        int n = 0;
        std::string next, last;
        db_.read([&](Conn& conn) {
            conn.each(sql, params, [&](const Row& r) {
                // The extra row is not passed on; it only sets next to the last id that was. With
                // limit 2 and rows a, b, c, next becomes b and the next page starts at c. With
                // just a and b it stays empty.
                if (++n > limit) {
                    next = last;
                    return;
                }
                last = r.text(0);
                each(r);
            });
        });
        return next;
    }

    // A query's conditions: those the index answers, (member, value) with the parties' member
    // "", the first of which a read walks; the others as EXISTS checks on the walked row (i);
    // and the rest, over the body (d).
    struct Selection {
        std::vector<std::pair<std::string, std::string>> indexed;
        // Each text goes with the values of the same name, in the order of its placeholders. The
        // others refer to the alias i, which exists only when indexed is not empty; they are made
        // from its second entry on, so that holds.
        std::string others, rest;
        std::vector<Value> othersParams, restParams;
    };

    Selection select(const CentralCollection& c, const std::string& organizationId,
                     const CentralQuery& query) {
        // Lists and counts all pass through here, so the index is right before they read it. The
        // first read of a collection in a run may therefore have to write.
        ensureIndexed(c);
        Selection out;
        auto& indexed = out.indexed;
        auto& rest = out.rest;
        auto& restParams = out.restParams;
        // PostgreSQL reads the stored text as jsonb, a member by its name; SQLite by a path.
        const bool pg = db_.engine() == Engine::Postgres;
        const auto member = [&](const std::string& m) -> Value { return pg ? m : pathOf(m); };
        // Conditions the index answers: (member, value), the parties' member being "".
        for (const auto& [name, value] : query.where) {
            // The index has rows for declared filters alone; any other name would quietly find
            // nothing, so it is refused.
            if (std::find(c.filters.begin(), c.filters.end(), name) == c.filters.end())
                throw HttpError::badRequest("The list cannot be filtered on " + name + ".",
                                            "INVALID_FILTER");
            if (value.is_object() || value.is_array())
                throw HttpError::badRequest("A filter on " + name + " takes a single value.",
                                            "INVALID_FILTER");
            if (!value.is_null()) {
                // Must be written the same way as in indexRows, because the two texts are compared
                // as they are.
                indexed.emplace_back(name, value.dump());
                continue;
            }
            // Matches documents where the member is null and those without it. Neither has an
            // index row, so this condition has to read the body.
            rest += pg ? " AND coalesce(d.body::jsonb -> ?, 'null'::jsonb) = 'null'::jsonb"
                       : " AND json_extract(d.body, ?) IS NULL";
            restParams.push_back(member(name));
        }
        // Limits a shared collection to documents that name the organisation. The platform, with
        // an empty id, sees all of them; collections that are not shared are already kept apart by
        // their scope.
        if (c.shared && !c.parties.empty() && !organizationId.empty())
            indexed.emplace_back("", organizationId);
        // A search text has no effect on a collection that declares no search members.
        if (!query.search.empty() && !c.search.empty()) {
            // The brackets keep the OR list together; without them a match in a later member would
            // get round the scope and filter conditions.
            rest += " AND (";
            for (std::size_t i = 0; i < c.search.size(); ++i) {
                rest += std::string(i ? " OR " : "") +
                        (pg ? "lower(coalesce(d.body::jsonb ->> ?, '')) LIKE ? ESCAPE '\\'"
                            : "lower(coalesce(json_extract(d.body, ?), '')) LIKE ? ESCAPE '\\'");
                restParams.push_back(member(c.search[i]));
                restParams.push_back(likePattern(query.search));
            }
            rest += ")";
        }
        // Starts at 1 because the first condition is the row being walked. With a status filter
        // and an organisation, the walk follows the status rows and checks for each that a party
        // row with the same id exists.
        for (std::size_t k = 1; k < indexed.size(); ++k) {
            out.others += " AND EXISTS (SELECT 1 FROM document_index j WHERE j.scope = i.scope AND "
                          "j.collection = i.collection AND j.member = ? AND j.value = ? AND j.id = "
                          "i.id)";
            out.othersParams.push_back(indexed[k].first);
            out.othersParams.push_back(indexed[k].second);
        }
        return out;
    }

    // A collection's index rows follow its declaration: written again for every stored
    // document when its filters or parties changed since they were written (once a run).
    void ensureIndexed(const CentralCollection& c) {
        const std::string layout = layoutOf(c);
        {
            std::lock_guard<std::mutex> lock(indexedMutex_);
            // A collection not seen before gets an empty entry here, which differs from any
            // layout, as that is JSON text.
            if (indexed_[c.name] == layout)
                return;
        }
        // The mutex is free during the database work, so two threads may get this far. The stored
        // layout is compared again inside the transaction, which finds a rebuild finished by
        // another thread or an earlier run.
        db_.write([&](Tx& tx) {
            auto row = tx.one("SELECT layout FROM document_layout WHERE collection = ?", {c.name});
            if (row && row->text(0) == layout)
                return;
            tx.exec("DELETE FROM document_index WHERE collection = ?", {c.name});
            // The documents are gathered first, so that no index row is written while the query
            // over them is still running. All bodies of the collection are in memory for that
            // time.
            std::vector<std::tuple<std::string, std::string, std::string>> docs;
            tx.each("SELECT scope, id, body FROM documents WHERE collection = ?", {c.name},
                    [&](const Row& r) { docs.emplace_back(r.text(0), r.text(1), r.text(2)); });
            for (const auto& [scope, id, text] : docs) {
                // Parsed without exceptions: a text that is no JSON object gets no index rows and
                // does not stop the rebuild.
                const Json body = Json::parse(text, nullptr, false);
                if (body.is_object())
                    writeIndex(tx, c, scope, id, &body);
            }
            // Stored in the same transaction as the rows it describes, so the two cannot disagree.
            tx.exec("INSERT INTO document_layout (collection, layout) VALUES (?, ?) ON CONFLICT "
                    "(collection) DO UPDATE SET layout = excluded.layout",
                    {c.name, layout});
        });
        std::lock_guard<std::mutex> lock(indexedMutex_);
        // Remembered only after the transaction has returned, so a rebuild that throws is tried
        // again on the next call.
        indexed_[c.name] = layout;
    }

    // The stored body's text, opened when sealed.
    std::string bodyText(const Row& r, const std::string& scope,
                         const std::string& collection) const {
        if (r.isNull(4))
            return r.text(1);
        auto plain =
            sealKey_ ? crypto::open(*sealKey_, r.text(4), sealedWith(scope, collection, r.text(0)))
                     : std::nullopt;
        // A missing key and a text that does not open end the same way. In a list this fails the
        // whole page, so a reader does not take an incomplete list for a full one.
        if (!plain)
            throw HttpError(503, "CENTRAL_SEAL",
                            "A sealed central record cannot be opened with this system's key.");
        return std::move(*plain);
    }

    CentralDocument documentOf(const Row& r, const std::string& scope,
                               const std::string& collection) const {
        // Unreadable text or a body that is no object becomes an empty object, so callers can look
        // up members without checking the type first.
        Json body = json_decode::parseOrDiscard(bodyText(r, scope, collection));
        return {r.text(0), body.is_object() ? std::move(body) : Json::object(), r.integer(2),
                r.text(3)};
    }

    // Returns a copy, made under the lock, so callers can go on using it while another thread
    // declares the collection again.
    CentralCollection declared(const std::string& name) {
        std::lock_guard<std::mutex> lock(declaredMutex());
        auto it = declaredCollections().find(name);
        if (it == declaredCollections().end())
            throw HttpError::notFound("There is no collection " + name + ".", "NO_COLLECTION");
        return it->second;
    }
    std::string scopeOf(const std::string& organizationId, const std::string& collection) {
        return scopeOf(organizationId, declared(collection));
    }
    // Shared collections keep all their documents in the one scope *, the others in one scope per
    // organisation. The prefix org: keeps the two apart even for an organisation whose id is *.
    static std::string scopeOf(const std::string& organizationId, const CentralCollection& c) {
        if (c.shared)
            return "*";
        if (organizationId.empty())
            throw HttpError::badRequest("Name the organisation of these records.",
                                        "MISSING_ORGANIZATION");
        return "org:" + organizationId;
    }

public:
    // Declarations outlive one opening of the store: modules declare once, at start.
    static std::mutex& declaredMutex() {
        // Created on first use and shared by every store. Both functions are public because
        // declaredCentralCollections below uses them without having a store.
        static std::mutex m;
        return m;
    }
    static std::map<std::string, CentralCollection>& declaredCollections() {
        static std::map<std::string, CentralCollection> all;
        return all;
    }

private:
    // Held by reference, so the database must outlive this store.
    Db& db_;
    std::optional<crypto::Key> sealKey_;
    std::mutex indexedMutex_;
    std::map<std::string, std::string> indexed_; // collection -> layout its rows follow
};

} // namespace

// Collects every page into one vector, starting from the query's own after. The caller's limit is
// replaced: 1,200 documents come as pages of 500, 500 and 200, and the empty next of the last one
// ends the loop.
std::vector<CentralDocument> CentralDocuments::listAll(const std::string& organizationId,
                                                       const std::string& collection,
                                                       CentralQuery query) {
    std::vector<CentralDocument> out;
    query.limit = kMaxPage;
    while (true) {
        CentralPage page = listPages(organizationId, collection, query);
        if (out.empty())
            out = std::move(page.items);
        else
            std::move(page.items.begin(), page.items.end(), std::back_inserter(out));
        if (page.next.empty())
            return out;
        query.after = std::move(page.next);
    }
}

// The plain form for stores that have no quicker way: it takes a page from list and turns each
// body back into text. Its pages are thus bound by the limit of list; LocalCentralDocuments
// overrides it to pass stored text on.
CentralTextPage CentralDocuments::listText(const std::string& organizationId,
                                           const std::string& collection,
                                           const CentralQuery& query) {
    CentralTextPage out;
    CentralPage page = list(organizationId, collection, query);
    for (auto& d : page.items)
        out.items.push_back({std::move(d.id), d.body.dump(), d.version, std::move(d.updatedAt)});
    out.next = std::move(page.next);
    return out;
}

// Throws std::invalid_argument on the first name that plainName refuses. Member names later go
// into JSON paths, so declare calls this before it stores anything.
void checkCollectionNames(const CentralCollection& c) {
    if (!plainName(c.name))
        throw std::invalid_argument("collection name: " + c.name);
    for (const auto* members : {&c.filters, &c.search, &c.parties})
        for (const auto& m : *members)
            if (!plainName(m))
                throw std::invalid_argument("member name: " + m);
}

// Gives copies of all declarations, in name order, so the result stays usable while other threads
// declare more.
std::vector<CentralCollection> declaredCentralCollections() {
    std::lock_guard<std::mutex> lock(LocalCentralDocuments::declaredMutex());
    std::vector<CentralCollection> out;
    for (const auto& [name, c] : LocalCentralDocuments::declaredCollections())
        out.push_back(c);
    return out;
}

// Without a key the store still works for collections that are not sealed; declare refuses the
// sealed ones.
std::unique_ptr<CentralDocuments> localCentralDocuments(Db& db,
                                                        std::optional<crypto::Key> sealKey) {
    return std::make_unique<LocalCentralDocuments>(db, std::move(sealKey));
}

} // namespace svc
