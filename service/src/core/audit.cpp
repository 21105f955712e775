/*
 * Turns changes into rows of audit_log and reads them back as pages, counts per action and CSV. A
 * thread-local pointer to the innermost Scope tells who is acting; changed() and created() do
 * nothing without one, while write() also takes an entry that names its own actor. Rows are built
 * in writeRow and go through Rows::add, which appends them to the thread's open Batch when that
 * belongs to the same transaction and otherwise inserts them at once. The three readers share
 * whereOf, so a page, its counts and the export agree on what a filter matches.
 */
#include "core/audit.h"

#include "core/module.h"
#include "core/request.h"

#include <cctype>
#include <exception>
#include <iterator>
#include <string_view>

namespace svc::audit {

namespace {
// The scope's caller and address.
struct Acting {
    // Can be null inside a scope too, when it was opened without a caller; ip is the field that
    // tells whether there is a scope.
    const Caller* caller = nullptr;
    const std::string* ip = nullptr;
};
} // namespace

// The innermost scope of this thread. What read() gives points into that Scope, so it must not be
// kept past the scope's end.
struct Current {
    static thread_local Scope* top;
    static Acting read() {
        if (!top)
            return {};
        return {top->caller_, &top->ip_};
    }
};
thread_local Scope* Current::top = nullptr;

// The address is owned here but the caller is held by pointer, so the caller must outlive the
// scope. outer_ takes the old top before the body replaces it.
Scope::Scope(const Caller* caller, std::string ip)
    : caller_(caller), ip_(std::move(ip)), outer_(Current::top) {
    Current::top = this;
}

Scope::~Scope() {
    // Scopes form a stack through outer_, so they must end on the thread that opened them, in
    // reverse order.
    Current::top = outer_;
}

// Hides the whole stack of scopes, not just the innermost. An entry with its own actor is still
// written inside it, with a null ip.
Unlogged::Unlogged() : saved_(Current::top) {
    Current::top = nullptr;
}

Unlogged::~Unlogged() {
    Current::top = saved_;
}

namespace {
Value textOrNull(const std::string& s) {
    return s.empty() ? Value(nullptr) : Value(s);
}

Value jsonOrNull(const Json& v) {
    if (v.is_null())
        return nullptr;
    // Text that is not valid UTF-8 gets replacement characters; the default handler would throw
    // and so fail the change being logged.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Kept out of the log: when the document changes nothing else, there is nothing to tell.
bool quietKey(const std::string& k) {
    return k == "updatedAt";
}

// Secrets and what would check one (a password, a key, a token or its hash) never reach the
// log, which administrators read and export. Every key of every record written is asked, so
// a short key is lowered on the stack.
bool secretKey(const std::string& key) {
    char small[64];
    std::string large;
    char* k = small;
    // A key of exactly 64 bytes still fits the stack buffer, since the view below carries its
    // length and needs no terminator; 65 bytes go to the heap.
    if (key.size() > sizeof small) {
        large.resize(key.size());
        k = large.data();
    }
    for (std::size_t i = 0; i < key.size(); ++i)
        k[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[i])));
    const std::string_view lowered(k, key.size());
    const auto has = [&](std::string_view word) {
        return lowered.find(word) != std::string_view::npos;
    };
    // The words match anywhere in the key, "hash" only at its end: passwordHash, accessToken and
    // tokenCount are secret, hashtag is not.
    return has("password") || has("secret") || has("token") || has("apikey") ||
           lowered.ends_with("hash");
}

} // namespace

// Goes by key names alone: a matching key counts even when its value is null, and text values are
// not looked into.
bool holdsSecrets(const Json& v) {
    if (v.is_object()) {
        for (const auto& [k, item] : v.items())
            if (secretKey(k) || holdsSecrets(item))
                return true;
    } else if (v.is_array()) {
        for (const auto& item : v)
            if (holdsSecrets(item))
                return true;
    }
    return false;
}

namespace {

// A secret key is left out whole, not masked, and the rest keeps its shape:
// {"name":"A","auth":{"token":"x"}} becomes {"name":"A","auth":{}}.
Json withoutSecrets(const Json& v) {
    if (v.is_object()) {
        Json out = Json::object();
        for (const auto& [k, item] : v.items())
            if (!secretKey(k))
                out[k] = withoutSecrets(item);
        return out;
    }
    if (v.is_array()) {
        Json out = Json::array();
        for (const auto& item : v)
            out.push_back(withoutSecrets(item));
        return out;
    }
    return v;
}
} // namespace

bool active() {
    return Current::top != nullptr;
}

namespace {
constexpr const char* kInsert = "INSERT INTO audit_log (created_at, action, entity, entity_id, "
                                "user_id, user_name, user_role, site_id, ip, approved_by, "
                                "before_value, after_value, meta) VALUES";
// Must equal the number of columns in kInsert and of values in writeRow's row; Batch also divides
// its flat list by it.
constexpr std::size_t kEntryColumns = 13;
// The innermost open batch of this thread; batches are chained through outer_ as scopes are.
thread_local Batch* openBatch = nullptr;
} // namespace

Batch::Batch(Tx& tx) : tx_(tx), outer_(openBatch) {
    openBatch = this;
}

std::size_t Batch::mark() const {
    // rows_ is one flat list of 13 values per entry, so 26 values give a mark of 2.
    return rows_.size() / kEntryColumns;
}

void Batch::dropFrom(std::size_t mark) {
    // With 39 values kept, mark 2 leaves the first 26. A mark at or past the end changes nothing,
    // so resize never adds blank values.
    if (mark * kEntryColumns < rows_.size())
        rows_.resize(mark * kEntryColumns);
}

void Batch::finish() {
    if (!open_)
        return;
    // Closed before the insert: if that throws, the destructor does not write a second time, and
    // openBatch no longer points here.
    open_ = false;
    openBatch = outer_;
    tx_.insertRows(kInsert, kEntryColumns, rows_);
    rows_.clear();
}

Batch::~Batch() noexcept(false) {
    if (!open_)
        return;
    // A throw during unwinding would end the program, so the rows are written only when no
    // exception is in flight; this is also why the destructor is noexcept(false).
    if (std::uncaught_exceptions() == 0) {
        finish();
        return;
    }
    open_ = false;
    // Needed on this path too, or openBatch would point at a destroyed batch.
    openBatch = outer_;
}

// An entry's row: kept by the open batch of the transaction, else written at once.
struct Rows {
    static void add(Tx& tx, std::vector<Value>& row) {
        // An entry for another transaction must not wait here, since finish() would write it
        // through this batch's tx_ and tie it to the wrong commit.
        if (Batch* b = openBatch; b && &b->tx_ == &tx) {
            b->rows_.insert(b->rows_.end(), std::make_move_iterator(row.begin()),
                            std::make_move_iterator(row.end()));
            return;
        }
        tx.insertRows(kInsert, kEntryColumns, row);
    }
};

namespace {
// The entry's row, with its after value already as the text to store.
void writeRow(Tx& tx, const Entry& e, Value after) {
    const Acting now = Current::read();
    if (!now.ip && !e.actor)
        return;
    // The entry's own actor wins over the scope's caller; the address still comes from the scope.
    const Caller* who = e.actor ? &*e.actor : now.caller;
    // Stands in when the scope has no caller: the user columns are then null, but the entry and
    // its address are still logged.
    static const Caller nobody;
    if (!who)
        who = &nobody;
    const std::string site = !e.siteId.empty() ? e.siteId : who->siteId;
    // The values stand in the order of kInsert's columns. Secrets are stripped here from before
    // and meta; after arrives as text and must have been dealt with by whoever calls.
    std::vector<Value> row{nowIso(),
                           e.action,
                           e.entity,
                           textOrNull(e.entityId),
                           textOrNull(who->userId),
                           textOrNull(who->name),
                           textOrNull(who->role),
                           textOrNull(site),
                           now.ip ? textOrNull(*now.ip) : Value(nullptr),
                           textOrNull(e.approvedByUserId),
                           jsonOrNull(withoutSecrets(e.before)),
                           std::move(after),
                           jsonOrNull(withoutSecrets(e.meta))};
    Rows::add(tx, row);
}
} // namespace

void write(Tx& tx, const Entry& e) {
    // The same test as in writeRow, made early so that an entry nobody will see is not copied and
    // dumped.
    if (!Current::read().ip && !e.actor)
        return;
    writeRow(tx, e, jsonOrNull(withoutSecrets(e.after)));
}

void created(Tx& tx, const std::string& entity, const std::string& id, const Json& doc,
             const std::string& stored, std::optional<bool> secrets) {
    if (!active())
        return;
    // The stored text goes into the log unfiltered, so a document with a secret must take the
    // slower way through changed(). A false given in secrets is believed without a look at the
    // document.
    if (!doc.is_object() || (secrets ? *secrets : holdsSecrets(doc))) {
        changed(tx, entity, id, nullptr, &doc);
        return;
    }
    Entry e;
    e.action = "CREATED";
    e.entity = entity;
    e.entityId = id;
    if (auto it = doc.find("siteId"); it != doc.end() && it->is_string())
        e.siteId = it->get<std::string>();
    writeRow(tx, e, stored);
}

void changed(Tx& tx, const std::string& entity, const std::string& id, const Json* before,
             const Json* after) {
    if (!active())
        return;
    Entry e;
    e.entity = entity;
    e.entityId = id;
    // The newer document names the site, so a record moved between sites is logged under its new
    // one; a deletion falls back to the old document.
    const Json* doc = after ? after : before;
    if (doc && doc->is_object())
        if (auto it = doc->find("siteId"); it != doc->end() && it->is_string())
            e.siteId = it->get<std::string>();
    if (before && after) {
        e.action = "UPDATED";
        // Only top-level keys are compared, and a changed nested object is kept whole on both
        // sides. {a:1, b:2} against {a:1, b:3} gives was {b:2} and is {b:3}.
        Json was = Json::object(), is = Json::object();
        for (const auto& [k, v] : before->items()) {
            if (quietKey(k))
                continue;
            auto it = after->find(k);
            // A key that is gone counts as null, so dropping a key whose value was null is no
            // change.
            const Json now = it == after->end() ? Json() : *it;
            if (now != v) {
                was[k] = v;
                is[k] = now;
            }
        }
        // Keys that are new in after. One added with null is skipped, in line with the rule above
        // that missing and null are the same.
        for (const auto& [k, v] : after->items())
            if (!quietKey(k) && !before->contains(k) && !v.is_null()) {
                was[k] = nullptr;
                is[k] = v;
            }
        // Saving a document with nothing new, or only another updatedAt, leaves no entry.
        if (is.empty())
            return;
        e.before = std::move(was);
        e.after = std::move(is);
    } else if (after) {
        e.action = "CREATED";
        e.after = *after;
    } else if (before) {
        e.action = "DELETED";
        e.before = *before;
    } else {
        return;
    }
    write(tx, e);
}

namespace {
struct Where {
    std::string sql;
    std::vector<Value> params;
};

// Turns typed text into a contains pattern and escapes LIKE's own signs, so they match as
// themselves: 50%_A becomes %50\%\_a%. The backslash must stay the ESCAPE character named in
// whereOf.
std::string likeOf(const std::string& text) {
    std::string out = "%";
    for (char ch : text) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

Where whereOf(const Filters& f, Engine engine) {
    Where w;
    // Adds a clause and its value together, which keeps the placeholders and the parameters in the
    // same order.
    auto add = [&](const std::string& clause, Value v) {
        w.sql += w.sql.empty() ? " WHERE " : " AND ";
        w.sql += clause;
        w.params.push_back(std::move(v));
    };
    if (!f.entity.empty())
        add("entity = ?", f.entity);
    if (!f.action.empty())
        add("action = ?", f.action);
    if (!f.userId.empty())
        add("user_id = ?", f.userId);
    if (!f.siteId.empty())
        add("site_id = ?", f.siteId);
    if (!f.dateFrom.empty())
        add("created_at >= ?", localDayStartIso(f.dateFrom));
    // The last day is included by stopping before the start of the next: a filter up to the 5th
    // takes what is earlier than local midnight of the 6th.
    if (!f.dateTo.empty())
        add("created_at < ?", localDayStartIso(dayAfter(f.dateTo)));
    if (!f.search.empty()) {
        const std::string like = likeOf(f.search);
        w.sql += w.sql.empty() ? " WHERE " : " AND ";
        // SQLite's LIKE ignores the case of ASCII letters; PostgreSQL's ILIKE does the same.
        const std::string op =
            engine == Engine::Postgres ? " ILIKE ? ESCAPE '\\'" : " LIKE ? ESCAPE '\\'";
        // Without the parentheses the AND of the other filters would bind to the first test alone,
        // and the ORs would let in entries those filters exclude.
        w.sql += "(user_name" + op + " OR entity_id" + op + " OR action" + op + ")";
        w.params.insert(w.params.end(), {like, like, like});
    }
    return w;
}

// entryOf and csv read these columns by position, from 0 for seq to 13 for meta, so a change of
// order must be made there too.
constexpr const char* kColumns =
    "SELECT seq, created_at, action, entity, entity_id, user_id, user_name, user_role, site_id, "
    "ip, approved_by, before_value, after_value, meta FROM audit_log";

Json parsedOrNull(const Row& r, std::size_t i) {
    if (r.isNull(i))
        return nullptr;
    // Parsed without exceptions: text that is not JSON is shown as a plain string instead of
    // failing the whole page.
    Json v = Json::parse(r.text(i), nullptr, false);
    return v.is_discarded() ? Json(r.text(i)) : v;
}

Json textOf(const Row& r, std::size_t i) {
    return r.isNull(i) ? Json() : Json(r.text(i));
}

Json entryOf(const Row& r) {
    Json e = Json::object();
    e["id"] = r.integer(0);
    e["createdAt"] = r.text(1);
    e["action"] = r.text(2);
    e["entity"] = r.text(3);
    e["entityId"] = textOf(r, 4);
    e["userId"] = textOf(r, 5);
    e["actorName"] = textOf(r, 6);
    e["userName"] = textOf(r, 6);
    e["userRole"] = textOf(r, 7);
    e["siteId"] = textOf(r, 8);
    e["ip"] = textOf(r, 9);
    e["approvedByUserId"] = textOf(r, 10);
    e["beforeValue"] = parsedOrNull(r, 11);
    e["afterValue"] = parsedOrNull(r, 12);
    e["metaJson"] = parsedOrNull(r, 13);
    return e;
}

// Quotes a CSV field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a "b" becomes "a ""b""".
std::string cell(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}
} // namespace

Page list(Conn& c, const Filters& f, std::size_t limit, std::size_t offset, bool withTotal) {
    const Where w = whereOf(f, c.engine());
    Page page;
    // A copy, because the count below runs the same conditions without LIMIT and OFFSET and needs
    // w.params as they were.
    std::vector<Value> params = w.params;
    params.emplace_back(static_cast<std::int64_t>(limit));
    params.emplace_back(static_cast<std::int64_t>(offset));
    c.each(std::string(kColumns) + w.sql + " ORDER BY created_at DESC, seq DESC LIMIT ? OFFSET ?",
           params, [&](const Row& r) { page.rows.push_back(entryOf(r)); });
    if (withTotal) {
        auto n = c.one("SELECT count(*) FROM audit_log" + w.sql, w.params);
        page.total = n ? static_cast<std::size_t>(n->integer(0)) : 0;
    } else {
        // Without the count query the total is just the number of rows on this page.
        page.total = page.rows.size();
    }
    return page;
}

std::vector<std::pair<std::string, std::size_t>> countsByAction(Conn& c, const Filters& f) {
    const Where w = whereOf(f, c.engine());
    std::vector<std::pair<std::string, std::size_t>> out;
    c.each("SELECT action, count(*) FROM audit_log" + w.sql +
               " GROUP BY action ORDER BY count(*) DESC, action",
           w.params, [&](const Row& r) {
               out.emplace_back(r.text(0), static_cast<std::size_t>(r.integer(1)));
           });
    return out;
}

std::string csv(Conn& c, const Filters& f) {
    const Where w = whereOf(f, c.engine());
    // Starts with the UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
    // The last hex escape ends before Time only because T is not a hex digit.
    std::string out = "\xEF\xBB\xBFTime,Action,Resource,Resource ID,Staff,Role,Site,IP,"
                      "Approved By,Before,After,Context\r\n";
    c.each(std::string(kColumns) + w.sql + " ORDER BY created_at DESC, seq DESC", w.params,
           [&](const Row& r) {
               auto t = [&](std::size_t i) { return r.isNull(i) ? std::string() : r.text(i); };
               // Positions in kColumns in the order of the header's twelve names; seq (0) and
               // user_id (5) are left out.
               const std::size_t order[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13};
               bool first = true;
               for (std::size_t i : order) {
                   if (!first)
                       out += ',';
                   first = false;
                   out += cell(t(i));
               }
               out += "\r\n";
           });
    return out;
}

namespace {
// The log's table, with an index for each filter the screens send, each in time order within
// its value, so a filtered page of a period reads only that period's entries of the value; an
// action's index also holds the other filters, so its counts never read the entries themselves.
class AuditModule : public Module {
public:
    std::string name() const override { return "audit"; }
    int order() const override { return 0; }
    std::vector<std::string> migrations() const override {
        return {R"sql(CREATE TABLE audit_log (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    action TEXT NOT NULL,
    entity TEXT NOT NULL,
    entity_id TEXT,
    user_id TEXT,
    user_name TEXT,
    user_role TEXT,
    site_id TEXT,
    ip TEXT,
    approved_by TEXT,
    before_value TEXT,
    after_value TEXT,
    meta TEXT
);
CREATE INDEX audit_by_time ON audit_log (created_at, seq);
CREATE INDEX audit_by_action ON audit_log (action, created_at, site_id, user_id, entity);
CREATE INDEX audit_by_entity ON audit_log (entity, created_at, seq);
CREATE INDEX audit_by_user ON audit_log (user_id, created_at, seq);
CREATE INDEX audit_by_site ON audit_log (site_id, created_at, seq);)sql"};
    }
};
} // namespace

} // namespace svc::audit

VELMORA_SERVICE_MODULE(svc::audit::AuditModule)
