#include "core/records.h"

#include "core/audit.h"

#include "core/crypto.h"
#include "core/module.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "json_decode.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace svc {

namespace {

std::string camelFromSnake(const std::string& s) {
    std::string out;
    bool up = false;
    for (char c : s) {
        if (c == '_') {
            up = true;
            continue;
        }
        out.push_back(up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        up = false;
    }
    return out;
}

// The value at a field name; "a.b" goes into objects.
const Json* at(const Json& doc, const std::string& field) {
    const Json* cur = &doc;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = field.find('.', start);
        std::string key = field.substr(start, dot == std::string::npos ? dot : dot - start);
        if (!cur->is_object())
            return nullptr;
        auto it = cur->find(key);
        if (it == cur->end())
            return nullptr;
        cur = &*it;
        if (dot == std::string::npos)
            return cur;
        start = dot + 1;
    }
}

// Index form of a scalar: texts as they are, numbers and flags as JSON writes them.
std::optional<std::string> indexText(const Json& v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number() || v.is_boolean())
        return v.dump();
    return std::nullopt;
}

std::vector<std::string> indexValues(const Json* v) {
    std::vector<std::string> out;
    if (!v)
        return out;
    if (v->is_array()) {
        for (const auto& e : *v)
            if (auto t = indexText(e))
                out.push_back(*t);
    } else if (auto t = indexText(*v)) {
        out.push_back(*t);
    }
    return out;
}

// The index texts of a field: "a.b" goes into objects, and into each object of a list on the
// way ("items.id": the id of every line).
void collectValues(const Json& cur, const std::string& field, std::size_t start,
                   std::vector<std::string>& out) {
    if (cur.is_array()) {
        for (const auto& e : cur)
            if (e.is_object())
                collectValues(e, field, start, out);
        return;
    }
    if (!cur.is_object())
        return;
    const std::size_t dot = field.find('.', start);
    auto it = cur.find(field.substr(start, dot == std::string::npos ? dot : dot - start));
    if (it == cur.end())
        return;
    if (dot == std::string::npos) {
        for (auto& v : indexValues(&*it))
            out.push_back(std::move(v));
        return;
    }
    collectValues(*it, field, dot + 1, out);
}

std::vector<std::string> fieldValues(const Json& doc, const std::string& field) {
    std::vector<std::string> out;
    collectValues(doc, field, 0, out);
    return out;
}

std::set<std::string> indexedFields(const Collection& c) {
    std::set<std::string> fields{"siteId"};
    for (const auto& [name, field] : c.filters)
        fields.insert(field);
    return fields;
}

// A document's filter rows: (field, value), in order, each once.
std::vector<std::pair<std::string, std::string>> indexRowsOf(const Collection& c, const Json& doc) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& f : indexedFields(c))
        for (auto& v : fieldValues(doc, f))
            rows.emplace_back(f, std::move(v));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::string searchText(const Collection& c, const Json& doc) {
    std::string text;
    // A value already in the text once (a phone given in digits alone is its own digits) adds
    // nothing that a search could find.
    std::vector<std::string> taken;
    for (const auto& f : c.search) {
        const Json* v = at(doc, f);
        if (!v)
            continue;
        for (auto& p : indexValues(v)) {
            if (std::find(taken.begin(), taken.end(), p) != taken.end())
                continue;
            if (!text.empty())
                text.push_back(' ');
            text += p;
            taken.push_back(std::move(p));
        }
    }
    return text;
}

// Searches of one or two characters and of digits alone are served from the pieces of the
// search text: "s" and every one- and two-character piece (ASCII lowered, as LIKE and the
// trigram index compare), and "d" and every tail of a run of digits, so that a digits-only
// search is a range (a prefix) of that index. A server keeps them as rows of record_grams; a
// clinic file as the words of record_pieces, a full-text table that takes a batch's words in
// one new segment instead of inserting rows all over a large index.
constexpr std::size_t kDigitTail = 32;

std::size_t utf8Length(const std::string& text) {
    std::size_t chars = 0;
    for (unsigned char ch : text)
        chars += (ch & 0xC0) != 0x80;
    return chars;
}

std::string lowered(std::string text) {
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

bool digitsOnly(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch));
    });
}

// One piece of the index: its kind ('s' short, 'd' digits) and its text, a view into the
// lowered search text.
struct Piece {
    char kind;
    std::string_view text;
    bool operator<(const Piece& o) const { return kind != o.kind ? kind < o.kind : text < o.text; }
    bool operator==(const Piece& o) const { return kind == o.kind && text == o.text; }
};

// Sorts pieces into the index's order and drops repeats. Each is sorted by a key of 16 bytes:
// its kind, its first 14 bytes padded with zeros and its length (0xFF past 14), which order as
// the texts do; only two long pieces with the same start compare their texts.
void sortPieces(std::vector<Piece>& pieces) {
    struct Keyed {
        std::uint64_t hi, lo;
        const Piece* piece;
    };
    thread_local std::vector<Keyed> keys;
    keys.clear();
    keys.reserve(pieces.size());
    for (const Piece& p : pieces) {
        unsigned char b[16] = {};
        b[0] = static_cast<unsigned char>(p.kind);
        std::memcpy(b + 1, p.text.data(), std::min<std::size_t>(p.text.size(), 14));
        b[15] = static_cast<unsigned char>(p.text.size() > 14 ? 0xFF : p.text.size());
        std::uint64_t hi, lo;
        std::memcpy(&hi, b, 8);
        std::memcpy(&lo, b + 8, 8);
        keys.push_back({__builtin_bswap64(hi), __builtin_bswap64(lo), &p});
    }
    const auto before = [](const Keyed& a, const Keyed& b) {
        if (a.hi != b.hi)
            return a.hi < b.hi;
        if (a.lo != b.lo)
            return a.lo < b.lo;
        return (a.lo & 0xFF) == 0xFF && a.piece->text < b.piece->text;
    };
    std::sort(keys.begin(), keys.end(), before);
    thread_local std::vector<Piece> sorted;
    sorted.clear();
    for (const Keyed& k : keys)
        if (sorted.empty() || !(sorted.back() == *k.piece))
            sorted.push_back(*k.piece);
    pieces.swap(sorted);
}

// Pieces sorted at a time: a long text is taken a window at a time, each window sorted and
// merged into those before it, so that a long text's repeats never stand in memory together.
constexpr std::size_t kPieceWindow = 16384;

// The pieces of a lowered search text in the index's order, each once.
void piecesOf(std::string_view text, std::vector<Piece>& out) {
    out.clear();
    thread_local std::vector<Piece> window, merged;
    window.clear();
    bool first = true;
    auto flush = [&] {
        sortPieces(window);
        if (first) {
            out.assign(window.begin(), window.end());
            first = false;
        } else {
            merged.clear();
            merged.reserve(out.size() + window.size());
            std::set_union(out.begin(), out.end(), window.begin(), window.end(),
                           std::back_inserter(merged));
            out.swap(merged);
        }
        window.clear();
    };
    auto add = [&](Piece p) {
        window.push_back(p);
        if (window.size() >= kPieceWindow)
            flush();
    };
    // A character is one UTF-8 sequence; a single blank one starts no piece.
    auto length = [&](std::size_t i) {
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
            ++n;
        return n;
    };
    auto blank = [&](std::size_t i, std::size_t n) {
        return n == 1 && std::isspace(static_cast<unsigned char>(text[i]));
    };
    for (std::size_t i = 0, n = text.empty() ? 0 : length(0); i < text.size();) {
        const std::size_t j = i + n;
        const std::size_t m = j < text.size() ? length(j) : 0;
        if (!blank(i, n)) {
            add({'s', text.substr(i, n)});
            if (m && !blank(j, m))
                add({'s', text.substr(i, n + m)});
        }
        i = j;
        n = m;
    }
    for (std::size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        for (std::size_t from = i; from + 3 <= end; ++from)
            add({'d', text.substr(from, std::min(kDigitTail, end - from))});
        i = end;
    }
    flush();
    if (merged.capacity() > kPieceWindow)
        std::vector<Piece>().swap(merged);
}

bool onServer(const Conn& c) {
    return c.engine() == Engine::Postgres;
}

// A piece as a word of record_pieces: the collection's name in hex, the piece's kind, then the
// piece, digits as they are and a short piece in hex, so that every word is ASCII letters and
// digits (the table's tokenizer splits on anything else) and is found only in its collection.
void appendHex(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char ch : text) {
        out.push_back(kHex[ch >> 4]);
        out.push_back(kHex[ch & 15]);
    }
}

std::string hexOf(std::string_view text) {
    std::string out;
    appendHex(out, text);
    return out;
}

void appendWord(std::string& out, std::string_view collectionHex, const Piece& p) {
    out.append(collectionHex);
    out.push_back(p.kind);
    if (p.kind == 'd')
        out.append(p.text);
    else
        appendHex(out, p.text);
}

// A piece's word, as a search names it.
std::string pieceWord(const std::string& collection, char kind, std::string_view text) {
    std::string out;
    appendWord(out, hexOf(collection), {kind, text});
    return out;
}

// The words of the pieces of a document's search text, separated by blanks.
std::string wordsOf(const std::string& collection, const std::string& searchText) {
    const std::string text = lowered(searchText);
    thread_local std::vector<Piece> pieces;
    piecesOf(text, pieces);
    const std::string collectionHex = hexOf(collection);
    std::string out;
    out.reserve(pieces.size() * (collectionHex.size() + 8));
    for (const auto& p : pieces) {
        if (!out.empty())
            out.push_back(' ');
        appendWord(out, collectionHex, p);
    }
    if (pieces.capacity() > kPieceWindow) // the thread keeps no long text's pieces
        std::vector<Piece>().swap(pieces);
    return out;
}

// Adds (or, given the very text they were added for, removes) a document's words.
void writeWords(Tx& tx, const std::string& collection, const std::string& text, std::int64_t seq,
                bool insert) {
    const std::string words = wordsOf(collection, text);
    if (words.empty())
        return;
    if (insert)
        tx.exec("INSERT INTO record_pieces (rowid, pieces) VALUES (?, ?)", {seq, words});
    else
        tx.exec("INSERT INTO record_pieces (record_pieces, rowid, pieces) VALUES ('delete', ?, ?)",
                {seq, words});
}

// The pieces in the index's order, each once, as the index stores them.
std::vector<std::string> gramsOf(const std::string& searchText) {
    const std::string text = lowered(searchText);
    std::vector<Piece> pieces;
    piecesOf(text, pieces);
    std::vector<std::string> out;
    out.reserve(pieces.size());
    for (const auto& p : pieces) {
        std::string& g = out.emplace_back(1, p.kind);
        g.append(p.text);
    }
    return out;
}

// A document field as a PostgreSQL path ("a.b" -> "{a,b}"), bound as a text[].
std::string pgPath(const std::string& field) {
    std::string p = "{";
    for (char ch : field)
        p.push_back(ch == '.' ? ',' : ch);
    return p + "}";
}

// The texts of one bound JSON array, as rows of one column `value`.
std::string textsOf(const Conn& c) {
    return onServer(c) ? "(SELECT jsonb_array_elements_text((?)::jsonb) AS value)"
                       : "(SELECT value FROM json_each(?))";
}

void writeGramSet(Tx& tx, const std::string& collection, const std::vector<std::string>& pieces,
                  std::int64_t seq, bool insert) {
    // One statement for all the pieces of a document, in the index's order.
    Json grams = Json::array();
    for (const auto& g : pieces) {
        // A server's text holds no NUL: the engine binds it as U+FFFD, so the pieces here
        // (read back as text from a JSON list) say the same.
        if (onServer(tx) && g.find('\0') != std::string::npos) {
            std::string clean;
            for (char ch : g)
                clean += ch == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
            grams.push_back(std::move(clean));
        } else {
            grams.push_back(g);
        }
    }
    if (grams.empty())
        return;
    const std::string list = grams.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!insert)
        tx.exec("DELETE FROM record_grams WHERE collection = ? AND seq = ? AND gram IN " +
                    textsOf(tx),
                {collection, seq, list});
    else if (onServer(tx))
        tx.exec("INSERT INTO record_grams SELECT (?)::text, value, (?)::bigint FROM "
                "jsonb_array_elements_text((?)::jsonb) AS value ON CONFLICT DO NOTHING",
                {collection, seq, list});
    else
        tx.exec("INSERT OR IGNORE INTO record_grams SELECT ?, value, ? FROM json_each(?)",
                {collection, seq, list});
}

void writeGrams(Tx& tx, const std::string& collection, const std::string& text, std::int64_t seq,
                bool insert) {
    if (onServer(tx))
        writeGramSet(tx, collection, gramsOf(text), seq, insert);
    else
        writeWords(tx, collection, text, seq, insert);
}

// A document's search text. On a server the row also names its collection, so that a search
// is counted and paged from the trigram index alone, without reading every match's record.
void insertSearch(Tx& tx, const std::string& collection, std::int64_t seq,
                  const std::string& text) {
    if (onServer(tx))
        tx.exec("INSERT INTO record_search (rowid, text, collection) VALUES (?, ?, ?)",
                {seq, text, collection});
    else
        tx.exec("INSERT INTO record_search (rowid, text) VALUES (?, ?)", {seq, text});
}

// Forgets the search rows of a document (its grams are read back from its search text).
void dropSearch(Tx& tx, const std::string& collection, std::int64_t seq) {
    if (auto old = tx.one("SELECT text FROM record_search WHERE rowid = ?", {seq}))
        writeGrams(tx, collection, old->text(0), seq, false);
    tx.exec("DELETE FROM record_search WHERE rowid = ?", {seq});
}

void addSearch(Tx& tx, const std::string& collection, const std::string& text, std::int64_t seq);

// Brings a document's search rows from what is stored to text, writing only the pieces that
// changed (an update rarely touches a searched field).
void setSearch(Tx& tx, const std::string& collection, std::int64_t seq, const std::string& text) {
    auto old = tx.one("SELECT text FROM record_search WHERE rowid = ?", {seq});
    if (old ? old->text(0) == text : text.empty())
        return;
    if (!onServer(tx)) {
        // The table's words are replaced whole: it takes them without rewriting pages.
        if (old) {
            writeWords(tx, collection, old->text(0), seq, false);
            tx.exec("DELETE FROM record_search WHERE rowid = ?", {seq});
        }
        addSearch(tx, collection, text, seq);
        return;
    }
    const std::vector<std::string> before =
        old ? gramsOf(old->text(0)) : std::vector<std::string>();
    const std::vector<std::string> after = gramsOf(text);
    std::vector<std::string> gone, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    if (old)
        tx.exec("DELETE FROM record_search WHERE rowid = ?", {seq});
    writeGramSet(tx, collection, gone, seq, false);
    if (!text.empty())
        insertSearch(tx, collection, seq, text);
    writeGramSet(tx, collection, added, seq, true);
}

void addSearch(Tx& tx, const std::string& collection, const std::string& text, std::int64_t seq) {
    if (text.empty())
        return;
    insertSearch(tx, collection, seq, text);
    writeGrams(tx, collection, text, seq, true);
}

std::string layoutSignature(const Collection& c) {
    std::string sig = "v2|";
    for (const auto& f : indexedFields(c))
        sig += f + ",";
    sig += "|";
    for (const auto& f : c.search)
        sig += f + ",";
    return sig;
}

std::string labelOf(const FieldRule& r) {
    return r.label.empty() ? r.name : r.label;
}

[[noreturn]] void refuse(const std::string& message) {
    throw HttpError(400, "VALIDATION", message);
}

bool isDate(const std::string& s) {
    if (s.size() < 10)
        return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return s[4] == '-' && s[7] == '-';
}

// A count of the query by core's one rule: empty is the fallback, a whole number past what a
// page can be saturates, anything else (a sign, a comma, a fraction, letters) is refused.
std::size_t parseCount(const std::string& name, const std::string& text, std::size_t fallback) {
    return countFromText(name, text).value_or(fallback);
}

// YYYY-MM-DD of a day that exists, maybe followed by a time.
bool isCalendarDay(const std::string& s) {
    if (!isDate(s) || (s.size() > 10 && s[10] != 'T' && s[10] != ' '))
        return false;
    const int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)),
              d = std::stoi(s.substr(8, 2));
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1])
        return false;
    return m != 2 || d < 29 || (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0));
}

bool isDateQuery(const Collection& c, const std::string& queryName, const std::string& field) {
    for (const char* n : {"dateFrom", "date_from", "dateTo", "date_to", "date"})
        if (queryName == n)
            return true;
    for (const auto& rule : c.fields)
        if (rule.name == field && rule.kind == FieldRule::Kind::Date)
            return true;
    const auto endsWith = [](const std::string& t, const std::string& tail) {
        return t.size() > tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith(field, "Date") || endsWith(queryName, "_date");
}

constexpr std::size_t kMaxLimit = ListQuery::kPage;

// The page a call asks for; past a page the call is the caller's fault, refused rather than
// answered with a page that looks whole.
// A whole read (no limit) is read a page at a time by eachList before it gets here.
std::size_t pageLimit(const ListQuery& q) {
    const std::size_t limit = q.limit.value_or(kMaxLimit);
    if (limit > kMaxLimit)
        throw std::logic_error("A list asked for " + std::to_string(limit) +
                               " documents at once; a call gives one page of at most " +
                               std::to_string(kMaxLimit) +
                               ": leave the limit unset to read it whole.");
    return limit;
}

} // namespace

ListQuery ListQuery::fromQuery(const Collection& c, const std::map<std::string, std::string>& q) {
    ListQuery out;
    std::size_t page = 0;
    for (const auto& [name, value] : q) {
        if (name == "q" || name == "search") {
            if (!value.empty())
                out.search = value;
        } else if (name == "limit" || name == "pageSize") {
            if (const auto n = countFromText(name, value))
                out.limit = std::min(*n, kMaxLimit);
        } else if (name == "offset") {
            out.offset = parseCount("offset", value, 0);
        } else if (name == "page") {
            page = parseCount("page", value, 0);
        } else if (!value.empty()) {
            // An empty value is the screens' "all".
            auto it = c.filters.find(name);
            if (it == c.filters.end())
                it = c.filters.find(camelFromSnake(name));
            const std::string field = it != c.filters.end() ? it->second : std::string();
            if (isDateQuery(c, name, field) && !isCalendarDay(value))
                throw HttpError::badRequest("Dates must be written as YYYY-MM-DD.", "INVALID_DATE");
            if (it != c.filters.end())
                out.equals[field] = value;
            else if (name == "siteId" || name == "site_id")
                out.equals["siteId"] = value;
        }
    }
    // A page number without a size counts pages of the store's page.
    if (page > 0 && !q.count("offset"))
        out.offset = std::min<std::size_t>(page - 1, 1000000000) * out.limit.value_or(kMaxLimit);
    if (page > 0 && !out.limit)
        out.limit = kMaxLimit;
    return out;
}

Migrations Records::migrations() {
    // The full-text table and the collations differ per engine; the tables and their
    // columns are the same on both.
    return {Migration(R"sql(
CREATE TABLE records (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    collection TEXT NOT NULL,
    id TEXT NOT NULL,
    site_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    body TEXT NOT NULL,
    UNIQUE (collection, id)
);
CREATE INDEX records_by_collection ON records (collection, seq);
CREATE TABLE record_index (
    collection TEXT NOT NULL,
    field TEXT NOT NULL,
    value TEXT NOT NULL,
    seq INTEGER NOT NULL,
    PRIMARY KEY (collection, field, value, seq)
) WITHOUT ROWID;
CREATE INDEX record_index_by_seq ON record_index (seq);
CREATE VIRTUAL TABLE record_search USING fts5 (text, tokenize = 'trigram');
CREATE TABLE record_layout (collection TEXT PRIMARY KEY, signature TEXT NOT NULL);
CREATE TABLE files (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    content_type TEXT NOT NULL,
    size INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    meta TEXT NOT NULL,
    sealed BLOB NOT NULL
);
)sql",
                      R"sql(
CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public;
-- The document as jsonb beside its exact text (kept by a trigger); a NUL character, which
-- jsonb cannot hold, is read as U+FFFD there.
CREATE FUNCTION record_doc(body text) RETURNS jsonb LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
SELECT CASE WHEN strpos(body, '\u0000') = 0 THEN body::jsonb
ELSE regexp_replace(body, '(?<![\\])((?:\\\\)*)\\u0000', '\1\\ufffd', 'g')::jsonb END
$$;
CREATE TABLE records (
    seq BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    collection TEXT NOT NULL,
    id TEXT NOT NULL,
    site_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    body TEXT NOT NULL,
    doc JSONB NOT NULL,
    UNIQUE (collection, id)
);
-- body is the document; doc is always read from it, whatever a statement sets it to.
CREATE FUNCTION records_doc_from_body() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    NEW.doc := record_doc(NEW.body);
    RETURN NEW;
END
$$;
CREATE TRIGGER records_doc BEFORE INSERT OR UPDATE OF body, doc ON records
    FOR EACH ROW EXECUTE FUNCTION records_doc_from_body();
CREATE INDEX records_by_collection ON records (collection, seq);
CREATE TABLE record_index (
    collection TEXT NOT NULL,
    field TEXT NOT NULL,
    value TEXT COLLATE "C" NOT NULL,
    seq BIGINT NOT NULL,
    PRIMARY KEY (collection, field, value, seq)
);
CREATE INDEX record_index_by_seq ON record_index (seq);
-- Searches of three or more characters: ILIKE over a trigram index of the search text.
CREATE TABLE record_search (rowid BIGINT PRIMARY KEY, text TEXT NOT NULL);
CREATE INDEX record_search_trigrams ON record_search USING gin (text public.gin_trgm_ops);
CREATE TABLE record_layout (collection TEXT PRIMARY KEY, signature TEXT NOT NULL);
CREATE TABLE files (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    content_type TEXT NOT NULL,
    size BIGINT NOT NULL,
    created_at TEXT NOT NULL,
    meta TEXT NOT NULL,
    sealed BYTEA NOT NULL
);
)sql"),
            // Short and digits-only searches, and the documents per collection.
            Migration(R"sql(
CREATE TABLE record_grams (
    collection TEXT NOT NULL,
    gram TEXT NOT NULL,
    seq INTEGER NOT NULL,
    PRIMARY KEY (collection, gram, seq)
) WITHOUT ROWID;
CREATE TABLE record_counts (collection TEXT PRIMARY KEY, n INTEGER NOT NULL);
INSERT INTO record_counts SELECT collection, count(*) FROM records GROUP BY collection;
)sql",
                      R"sql(
CREATE TABLE record_grams (
    collection TEXT NOT NULL,
    gram TEXT COLLATE "C" NOT NULL,
    seq BIGINT NOT NULL,
    PRIMARY KEY (collection, gram, seq)
);
CREATE TABLE record_counts (collection TEXT PRIMARY KEY, n BIGINT NOT NULL);
INSERT INTO record_counts SELECT collection, count(*) FROM records GROUP BY collection;
)sql"),
            // A server's search rows name their collection (SQLite's full-text table is
            // searched through its own index). Rows copied in without one (a clinic moved
            // onto the server) are named when the collection is next declared.
            Migration("SELECT 1;", R"sql(
ALTER TABLE record_search ADD COLUMN collection TEXT;
UPDATE record_search t SET collection = r.collection FROM records r WHERE r.seq = t.rowid;
CREATE INDEX record_search_unnamed ON record_search (rowid) WHERE collection IS NULL;
)sql"),
            // Every search reads the trigram index's entries not yet merged into it, and with
            // many writers that list outgrows the merges: entries go into the index at once.
            Migration("SELECT 1;", R"sql(
ALTER INDEX record_search_trigrams SET (fastupdate = off);
SELECT gin_clean_pending_list('record_search_trigrams');
)sql"),
            // A clinic file's pieces move into a full-text table. Every collection is indexed
            // again when it is next declared, its search text included.
            Migration(R"sql(
CREATE VIRTUAL TABLE record_pieces USING fts5 (pieces, tokenize = 'ascii', detail = none,
                                               content = '');
-- Its words in order: how many a digits search's prefix covers is counted here, where a
-- prefix query would first gather every matching word's documents.
CREATE VIRTUAL TABLE record_piece_words USING fts5vocab (record_pieces, 'row');
DROP TABLE record_grams;
-- Without the per-document sizes, which only ranking reads.
DROP TABLE record_search;
CREATE VIRTUAL TABLE record_search USING fts5 (text, tokenize = 'trigram', columnsize = 0);
DELETE FROM record_layout;
)sql",
                      "SELECT 1;")};
}

Records::Records(Db& db) : db_(db) {}

bool Records::has(const std::string& name) const {
    return collections_.count(name) > 0;
}

const Collection& Records::collection(const std::string& name) const {
    auto it = collections_.find(name);
    if (it == collections_.end())
        throw std::logic_error("unknown collection " + name);
    return it->second;
}

void Records::declare(Collection c) {
    std::string name = c.name;
    collections_[name] = std::move(c);
    const Collection& col = collections_[name];
    std::string sig = layoutSignature(col);
    db_.write([&](Tx& tx) {
        auto row = tx.one("SELECT signature FROM record_layout WHERE collection = ?", {name});
        if (tx.engine() == Engine::Postgres)
            tx.exec("UPDATE record_search t SET collection = r.collection FROM records r WHERE "
                    "t.collection IS NULL AND r.seq = t.rowid AND r.collection = ?",
                    {name});
        if (row && row->text(0) == sig)
            return;
        // Filters or search fields changed: index the existing documents again.
        tx.exec("DELETE FROM record_index WHERE collection = ?", {name});
        if (onServer(tx))
            tx.exec("DELETE FROM record_grams WHERE collection = ?", {name});
        std::vector<std::pair<std::int64_t, std::string>> docs;
        tx.each("SELECT seq, body FROM records WHERE collection = ?", {name},
                [&](const Row& r) { docs.emplace_back(r.integer(0), r.text(1)); });
        for (const auto& [seq, body] : docs) {
            Json doc = json_decode::parse(body);
            if (onServer(tx))
                tx.exec("DELETE FROM record_search WHERE rowid = ?", {seq});
            else
                dropSearch(tx, name, seq); // the words go with the very text they were made of
            for (const auto& f : indexedFields(col))
                for (const auto& v : fieldValues(doc, f))
                    tx.exec("INSERT INTO record_index VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING",
                            {name, f, v, seq});
            addSearch(tx, name, searchText(col, doc), seq);
        }
        tx.exec("INSERT INTO record_counts VALUES (?, ?) ON CONFLICT(collection) "
                "DO UPDATE SET n = excluded.n",
                {name, static_cast<std::int64_t>(docs.size())});
        tx.exec("INSERT INTO record_layout VALUES (?, ?) ON CONFLICT(collection) "
                "DO UPDATE SET signature = excluded.signature",
                {name, sig});
    });
}

void Records::validate(const Collection& c, const Json& doc, const Json*) const {
    for (const auto& r : c.fields) {
        const Json* v = at(doc, r.name);
        bool missing = !v || v->is_null() ||
                       (v->is_string() &&
                        v->get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos);
        if (missing) {
            if (r.required)
                refuse(labelOf(r) + " is required.");
            continue;
        }
        using K = FieldRule::Kind;
        switch (r.kind) {
        case K::Text:
            if (!v->is_string())
                refuse(labelOf(r) + " must be text.");
            break;
        case K::Number:
            if (!v->is_number())
                refuse(labelOf(r) + " must be a number.");
            break;
        case K::Integer:
            if (!v->is_number_integer())
                refuse(labelOf(r) + " must be a whole number.");
            break;
        case K::Flag:
            if (!v->is_boolean())
                refuse(labelOf(r) + " must be true or false.");
            break;
        case K::Object:
            if (!v->is_object())
                refuse(labelOf(r) + " must be an object.");
            break;
        case K::List:
            if (!v->is_array())
                refuse(labelOf(r) + " must be a list.");
            break;
        case K::Date:
            if (!v->is_string() || !isDate(v->get<std::string>()))
                refuse(labelOf(r) + " must be a date (YYYY-MM-DD).");
            break;
        case K::Any:
            break;
        }
        if (!r.oneOf.empty()) {
            std::string text = v->is_string() ? v->get<std::string>() : v->dump();
            if (std::find(r.oneOf.begin(), r.oneOf.end(), text) == r.oneOf.end()) {
                std::string list;
                for (const auto& o : r.oneOf)
                    list += (list.empty() ? "" : ", ") + o;
                refuse(labelOf(r) + " must be one of " + list + ".");
            }
        }
    }
}

namespace {
// A search batch of a write, kept by its connection (the turns of one SQLite commit run on
// several threads).
struct PendingSearch {
    std::int64_t fromSeq;   // documents past it are indexed by the batch's pass
    std::int64_t flushedTo; // documents past it were made after the last pass: no rows yet
    int depth;
    // Opened by a single document (SQLite): the pass runs at the commit, whatever batches
    // open and end inside it.
    bool untilCommit = false;
    // Once set (to the last document held back), the write's later documents are indexed at
    // once, as without a batch: the passes look again at those up to it only.
    std::int64_t closedAt = 0;
    // The stored text and search text of documents the batch made, so that the pass reads
    // a document again only when what is stored now differs (a later change).
    std::unordered_map<std::int64_t, std::pair<std::string, std::string>> made{};
};

// A write of many single documents holds the search rows of this many for its commit, so
// that what waits stays small; the rest are written as they come.
constexpr std::size_t kPendingDocuments = 128;

PendingSearch* pendingFor(const Records* records, const Conn* tx) {
    return static_cast<PendingSearch*>(tx->deferred(records));
}

void forgetPending(const Records* records, Conn* tx) {
    tx->dropDeferred(records);
}

} // namespace

void Records::openPending(Tx& tx, std::int64_t fromSeq, bool untilCommit) {
    auto p = std::make_shared<PendingSearch>(PendingSearch{fromSeq, fromSeq, untilCommit ? 0 : 1});
    p->untilCommit = untilCommit;
    tx.deferToCommit(this, std::move(p), [this](Conn& c) { flushSearch(c); });
}

void Records::writeIndex(Tx& tx, const Collection& c, const std::string& id, const Json& doc,
                         std::int64_t seq, bool fresh, const std::string* stored, Draft* draft) {
    if (seq == 0)
        seq = tx.one("SELECT seq FROM records WHERE collection = ? AND id = ?", {c.name, id})
                  ->integer(0);
    const std::vector<std::pair<std::string, std::string>> want =
        draft ? std::move(draft->index) : indexRowsOf(c, doc);
    std::vector<bool> held(want.size(), false);
    PendingSearch* pending = pendingFor(this, &tx);
    // A clinic file's full-text tables write out what they hold in memory at every savepoint
    // and at many statements of a transaction: a new document's search rows wait for the
    // commit, so that the documents of one commit (a group of writers' turns) make one
    // segment instead of one each.
    if (!pending && fresh && !onServer(tx) && !c.search.empty()) {
        openPending(tx, seq - 1, true);
        pending = pendingFor(this, &tx);
    }
    const bool deferred =
        pending && seq > pending->fromSeq && (pending->closedAt == 0 || seq <= pending->closedAt);
    // A new document's number was never used: it has no index rows yet. Otherwise only the
    // rows that changed are written, against what the index holds.
    if (!fresh) {
        std::vector<std::tuple<std::string, std::string, std::string>> stale;
        tx.each("SELECT collection, field, value FROM record_index WHERE seq = ?", {seq},
                [&](const Row& r) {
                    const auto at =
                        std::lower_bound(want.begin(), want.end(), std::pair(r.text(1), r.text(2)));
                    if (r.text(0) == c.name && at != want.end() && at->first == r.text(1) &&
                        at->second == r.text(2))
                        held[static_cast<std::size_t>(at - want.begin())] = true;
                    else
                        stale.emplace_back(r.text(0), r.text(1), r.text(2));
                });
        for (const auto& [collection, field, value] : stale)
            tx.exec("DELETE FROM record_index WHERE collection = ? AND field = ? AND value = ? "
                    "AND seq = ?",
                    {collection, field, value, seq});
    }
    std::vector<Value> rows;
    rows.reserve(want.size() * 4);
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!held[i])
            rows.insert(rows.end(), {c.name, want[i].first, want[i].second, seq});
    // SQLite's OR IGNORE: a statement that cannot fail halfway keeps no copy of the pages it
    // changes (its values are never null, so only a row already there is passed over).
    if (onServer(tx))
        tx.insertRows("INSERT INTO record_index VALUES", 4, rows, " ON CONFLICT DO NOTHING");
    else
        tx.insertRows("INSERT OR IGNORE INTO record_index VALUES", 4, rows);
    const auto search = [&] { return draft ? std::move(draft->search) : searchText(c, doc); };
    if (deferred) {
        // The batch's pass indexes it as it is stored then (a search in the batch may
        // have indexed it already).
        if (!fresh && seq <= pending->flushedTo)
            dropSearch(tx, c.name, seq);
        if (fresh && stored && !c.search.empty())
            pending->made[seq] = {*stored, search()};
        else
            pending->made.erase(seq);
        if (pending->untilCommit && pending->closedAt == 0 &&
            pending->made.size() >= kPendingDocuments) {
            flushSearch(tx);
            pending->closedAt = pending->flushedTo;
        }
        return;
    }
    if (fresh)
        addSearch(tx, c.name, search(), seq);
    else
        setSearch(tx, c.name, seq, search());
}

namespace {
// How many segments a level of a clinic file's full-text tables gathers before a write merges
// some of them (SQLite's default), and from how many documents a batch leaves them unmerged.
constexpr int kAutomerge = 4;
constexpr std::size_t kLargeSearchBatch = 256;

void setAutomerge(Conn& c, int segments) {
    for (const char* table : {"record_search", "record_pieces"})
        c.exec(std::string("INSERT INTO ") + table + " (" + table +
                   ", rank) VALUES ('automerge', ?)",
               {std::int64_t{segments}});
}
} // namespace

void Records::flushSearch(Conn& c) {
    PendingSearch* p = pendingFor(this, &c);
    if (!p)
        return;
    Json searched = Json::array(); // in name order
    for (const auto& [name, col] : collections_)
        if (!col.search.empty())
            searched.push_back(name);
    if (searched.empty())
        return;
    const std::int64_t flushedBefore = p->flushedTo;
    p->flushedTo = p->closedAt != 0
                       ? p->closedAt
                       : c.one("SELECT coalesce(max(seq), 0) FROM records")->integer(0);
    // The batch's documents not indexed yet (a search in the batch may have indexed some;
    // an update since then dropped their rows again).
    struct Doc {
        std::int64_t seq;
        std::string collection, body;
    };
    // Those made since the last pass have no rows: only the older ones are checked.
    std::vector<Doc> docs;
    const auto keep = [&](const Row& r) { docs.push_back({r.integer(0), r.text(1), r.text(2)}); };
    if (flushedBefore > p->fromSeq)
        c.each("SELECT r.seq, r.collection, r.body FROM records r WHERE r.seq > ? AND r.seq <= ? "
               "AND r.collection IN " +
                   textsOf(c) +
                   " AND NOT EXISTS (SELECT 1 FROM record_search s WHERE s.rowid = r.seq) "
                   "ORDER BY r.seq",
               {p->fromSeq, flushedBefore, searched.dump()}, keep);
    c.each("SELECT r.seq, r.collection, r.body FROM records r WHERE r.seq > ? AND r.seq <= ? "
           "AND r.collection IN " +
               textsOf(c) + " ORDER BY r.seq",
           {flushedBefore, p->flushedTo, searched.dump()}, keep);
    std::vector<Value> texts;
    // Each document's pieces are views into its lowered text, kept here for the pass (the
    // room is reserved, so no text moves).
    std::vector<std::string> lowers;
    lowers.reserve(docs.size());
    struct Gram {
        std::uint32_t collection; // its place in name order
        char kind;
        std::string_view text;
        std::int64_t seq;
    };
    std::vector<Gram> grams;
    std::vector<Piece> pieces;
    std::vector<const Doc*> worded; // a clinic file's documents with a search text, in order
    for (const auto& d : docs) {
        auto known = p->made.find(d.seq);
        std::string text = known != p->made.end() && known->second.first == d.body
                               ? std::move(known->second.second)
                               : searchText(collection(d.collection), json_decode::parse(d.body));
        if (text.empty())
            continue;
        if (onServer(c)) {
            const auto rank = static_cast<std::uint32_t>(
                std::find(searched.begin(), searched.end(), d.collection) - searched.begin());
            piecesOf(lowers.emplace_back(lowered(text)), pieces);
            for (const auto& piece : pieces)
                grams.push_back({rank, piece.kind, piece.text, d.seq});
        } else {
            worded.push_back(&d);
        }
        texts.emplace_back(d.seq);
        texts.emplace_back(std::move(text));
        if (onServer(c))
            texts.emplace_back(d.collection);
    }
    p->made.clear(); // indexed now; a later change is read from the store
    if (!onServer(c)) {
        // Each document's words depend on its text alone: a large batch's are made on a few
        // threads (its texts are the odd entries of texts).
        std::vector<std::string> words(worded.size());
        parallelFor(worded.size(), [&](std::size_t i) {
            words[i] = wordsOf(worded[i]->collection, std::get<std::string>(texts[2 * i + 1]));
        });
        // A large batch's entries are written out as one new segment of each table, and the
        // older segments are left as they are: merged a little at every write, as smaller
        // writes do, they were rewritten again and again by an import of many batches. A level
        // that reaches sixteen segments is still merged at once, so searches stay quick.
        const bool large = worded.size() >= kLargeSearchBatch;
        if (large)
            setAutomerge(c, 0);
        // A row at a time: a statement of several rows opens a savepoint, and at each one a
        // full-text table writes out the entries it holds in memory (a segment of a few
        // documents, merged again later) instead of once at the commit.
        for (std::size_t i = 0; i + 1 < texts.size(); i += 2)
            c.exec("INSERT INTO record_search (rowid, text) VALUES (?, ?)",
                   {texts[i], texts[i + 1]});
        for (std::size_t i = 0; i < words.size(); ++i)
            if (!words[i].empty())
                c.exec("INSERT INTO record_pieces (rowid, pieces) VALUES (?, ?)",
                       {worded[i]->seq, std::move(words[i])});
        if (large) {
            // A savepoint has the tables write their entries out now, while they merge nothing.
            c.exec("SAVEPOINT search_written");
            c.exec("RELEASE search_written");
            setAutomerge(c, kAutomerge);
        }
        return;
    }
    c.insertRows("INSERT INTO record_search (rowid, text, collection) VALUES", 3, texts);
    // In the index's order, so each page of it is visited once.
    std::sort(grams.begin(), grams.end(), [](const Gram& a, const Gram& b) {
        if (a.collection != b.collection)
            return a.collection < b.collection;
        if (a.kind != b.kind)
            return a.kind < b.kind;
        if (int order = a.text.compare(b.text))
            return order < 0;
        return a.seq < b.seq;
    });
    std::vector<std::string> names;
    for (const auto& n : searched)
        names.push_back(n.get<std::string>());
    std::vector<Value> rows;
    rows.reserve(grams.size() * 3);
    for (const auto& g : grams) {
        rows.emplace_back(names[g.collection]);
        std::string gram(1, g.kind);
        gram.append(g.text);
        rows.emplace_back(std::move(gram));
        rows.emplace_back(g.seq);
    }
    c.insertRows("INSERT INTO record_grams VALUES", 3, rows, " ON CONFLICT DO NOTHING");
}

Records::SearchBatch::SearchBatch(Records& records, Tx& tx) : records_(records), tx_(tx) {
    if (PendingSearch* p = pendingFor(&records, &tx)) {
        ++p->depth; // inside another batch: that one's pass covers this one
        return;
    }
    const std::int64_t last = tx.one("SELECT coalesce(max(seq), 0) FROM records")->integer(0);
    records.openPending(tx, last, false);
}

void Records::SearchBatch::finish() {
    if (!open_)
        return;
    open_ = false;
    PendingSearch* p = pendingFor(&records_, &tx_);
    if (!p)
        return;
    if (p->depth > 1 || p->untilCommit) {
        --p->depth;
        return;
    }
    try {
        records_.flushSearch(tx_);
    } catch (...) {
        forgetPending(&records_, &tx_);
        throw;
    }
    forgetPending(&records_, &tx_);
}

Records::SearchBatch::~SearchBatch() noexcept(false) {
    if (!open_)
        return;
    if (std::uncaught_exceptions() == 0) {
        finish();
        return;
    }
    // Unwinding: the transaction rolls back, there is nothing to index (or a turn goes back
    // to its savepoint, and the commit's pass indexes what the others stored).
    open_ = false;
    if (PendingSearch* p = pendingFor(&records_, &tx_); p && (p->depth > 1 || p->untilCommit))
        --p->depth;
    else
        forgetPending(&records_, &tx_);
}

std::vector<Json> Records::createMany(Tx& tx, const std::string& name, std::vector<Json> bodies,
                                      const Caller* caller) {
    SearchBatch batch(*this, tx);
    std::vector<Json> made;
    made.reserve(bodies.size());
    for (auto& body : bodies)
        made.push_back(create(tx, name, std::move(body), caller));
    batch.finish();
    return made;
}

namespace {
Value siteValue(const Json& doc) {
    auto it = doc.find("siteId");
    if (it == doc.end() || it->is_null())
        return nullptr;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string storedText(const Json& doc) {
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The kind of record as the audit log names it: the collection's label ("patient",
// "billing_correction"), else its storage name.
std::string auditEntity(const Collection& c) {
    if (c.label.empty() || c.label == "record")
        return c.name;
    std::string out = c.label;
    for (char& ch : out)
        if (ch == ' ')
            ch = '_';
    return out;
}
} // namespace

Json Records::create(const std::string& name, Json body, const Caller* caller) {
    return db_.write([&](Tx& tx) { return create(tx, name, std::move(body), caller); });
}

Json Records::create(Tx& tx, const std::string& name, Json body, const Caller* caller) {
    return create(tx, draft(name, std::move(body), caller));
}

Records::Draft Records::draft(const std::string& name, Json body, const Caller* caller) const {
    const Collection& c = collection(name);
    if (!body.is_object())
        throw HttpError::badRequest("The request body must be a JSON object.", "BAD_JSON");
    Draft d;
    d.collection = &c;
    std::string id;
    if (auto it = body.find("id"); it != body.end() && it->is_string() && !it->empty()) {
        id = it->get<std::string>();
        d.chosenId = true;
        if (id.size() > 128)
            refuse("The id is too long.");
    } else {
        id = crypto::orderedUuid();
    }
    d.now = nowIso();
    Json& doc = d.doc;
    doc = Json::object();
    doc["id"] = std::move(id);
    for (auto& [k, v] : body.items())
        if (k != "id" && k != "createdAt" && k != "updatedAt")
            doc[k] = std::move(v);
    if (!doc.contains("siteId"))
        doc["siteId"] = caller && !caller->siteId.empty() ? Json(caller->siteId) : Json();
    doc["createdAt"] = d.now;
    doc["updatedAt"] = d.now;
    if (c.prepare)
        c.prepare(doc, nullptr);
    validate(c, doc, nullptr);
    if (c.validate)
        c.validate(doc, nullptr);
    d.stored = storedText(doc);
    d.secrets = audit::holdsSecrets(doc);
    d.index = indexRowsOf(c, doc);
    d.search = searchText(c, doc);
    return d;
}

Json Records::create(Tx& tx, Draft d) {
    const Collection& c = *d.collection;
    const std::string& name = c.name;
    const std::string id = d.doc["id"].get<std::string>();
    // A random id is new (the unique key would still refuse a clash); a chosen one is looked up.
    if (d.chosenId && tx.one("SELECT 1 FROM records WHERE collection = ? AND id = ?", {name, id}))
        throw HttpError::conflict("A " + c.label + " with this id already exists.");
    // SQLite gathers a RETURNING clause's rows in a temporary table of their own: its rowid
    // is read from the connection instead.
    static const std::string insert =
        "INSERT INTO records (collection, id, site_id, created_at, updated_at, body) "
        "VALUES (?, ?, ?, ?, ?, ?)";
    static const std::string returning = insert + " RETURNING seq";
    std::vector<Value> values{name, id, siteValue(d.doc), d.now, d.now, d.stored};
    std::int64_t seq = 0;
    if (onServer(tx)) {
        seq = tx.one(returning, values)->integer(0);
    } else {
        tx.exec(insert, values);
        seq = tx.lastInsertId();
    }
    tx.countChange(name, 1);
    writeIndex(tx, c, id, d.doc, seq, true, &d.stored, &d);
    audit::created(tx, auditEntity(c), id, d.doc, d.stored, d.secrets);
    return std::move(d.doc);
}

std::optional<Json> Records::get(const std::string& name, const std::string& id) {
    return db_.read([&](Conn& c) { return get(c, name, id); });
}

bool Records::contains(Conn& c, const std::string& name, const std::string& id) {
    return c
        .one(c.writing() && c.engine() == Engine::Postgres
                 ? "SELECT 1 FROM records WHERE collection = ? AND id = ? FOR SHARE"
                 : "SELECT 1 FROM records WHERE collection = ? AND id = ?",
             {name, id})
        .has_value();
}

std::optional<Json> Records::get(Conn& c, const std::string& name, const std::string& id) {
    // Inside a write on a server, the record read is the one about to change: its row is
    // locked so that another computer's change waits and is not lost under this one.
    auto row = c.one(c.writing() && c.engine() == Engine::Postgres
                         ? "SELECT body FROM records WHERE collection = ? AND id = ? FOR UPDATE"
                         : "SELECT body FROM records WHERE collection = ? AND id = ?",
                     {name, id});
    if (!row)
        return std::nullopt;
    return json_decode::parse(row->text(0));
}

Json Records::require(const std::string& name, const std::string& id) {
    auto doc = get(name, id);
    if (!doc)
        throw HttpError::notFound("The " + collection(name).label + " was not found.");
    return *doc;
}

Json Records::update(const std::string& name, const std::string& id, const Json& patch) {
    return db_.write([&](Tx& tx) { return update(tx, name, id, patch); });
}

Json Records::update(Tx& tx, const std::string& name, const std::string& id, const Json& patch) {
    const Collection& c = collection(name);
    if (!patch.is_object())
        throw HttpError::badRequest("The request body must be a JSON object.", "BAD_JSON");
    auto before = get(tx, name, id);
    if (!before)
        throw HttpError::notFound("The " + c.label + " was not found.");
    Json doc = *before;
    for (auto& [k, v] : patch.items())
        if (k != "id" && k != "createdAt" && k != "updatedAt")
            doc[k] = v;
    std::string now = nowIso();
    doc["updatedAt"] = now;
    if (c.prepare)
        c.prepare(doc, &*before);
    validate(c, doc, &*before);
    if (c.validate)
        c.validate(doc, &*before);
    if (c.guard)
        c.guard(tx, *before, &doc);
    tx.exec("UPDATE records SET site_id = ?, updated_at = ?, body = ? WHERE collection = ? AND "
            "id = ?",
            {siteValue(doc), now, storedText(doc), name, id});
    writeIndex(tx, c, id, doc);
    audit::changed(tx, auditEntity(c), id, &*before, &doc);
    return doc;
}

Json Records::backdate(Tx& tx, const std::string& name, const std::string& id,
                       const std::string& createdAt) {
    const Collection& c = collection(name);
    auto doc = get(tx, name, id);
    if (!doc)
        throw HttpError::notFound("The " + c.label + " was not found.");
    (*doc)["createdAt"] = createdAt;
    tx.exec("UPDATE records SET created_at = ?, body = ? WHERE collection = ? AND id = ?",
            {createdAt, storedText(*doc), name, id});
    return *doc;
}

Json Records::replace(Tx& tx, const std::string& name, const std::string& id, Json body) {
    const Collection& c = collection(name);
    if (!body.is_object())
        throw HttpError::badRequest("The request body must be a JSON object.", "BAD_JSON");
    auto before = get(tx, name, id);
    if (!before)
        throw HttpError::notFound("The " + c.label + " was not found.");
    Json doc = Json::object();
    doc["id"] = id;
    for (auto& [k, v] : body.items())
        if (k != "id" && k != "createdAt" && k != "updatedAt")
            doc[k] = std::move(v);
    if (!doc.contains("siteId"))
        doc["siteId"] = before->value("siteId", Json());
    doc["createdAt"] = before->value("createdAt", Json());
    std::string now = nowIso();
    doc["updatedAt"] = now;
    if (c.prepare)
        c.prepare(doc, &*before);
    validate(c, doc, &*before);
    if (c.validate)
        c.validate(doc, &*before);
    if (c.guard)
        c.guard(tx, *before, &doc);
    tx.exec("UPDATE records SET site_id = ?, updated_at = ?, body = ? WHERE collection = ? AND "
            "id = ?",
            {siteValue(doc), now, storedText(doc), name, id});
    writeIndex(tx, c, id, doc);
    audit::changed(tx, auditEntity(c), id, &*before, &doc);
    return doc;
}

bool Records::remove(const std::string& name, const std::string& id) {
    return db_.write([&](Tx& tx) { return remove(tx, name, id); });
}

bool Records::remove(Tx& tx, const std::string& name, const std::string& id) {
    auto row = tx.one("SELECT seq, body FROM records WHERE collection = ? AND id = ?", {name, id});
    if (!row)
        return false;
    std::int64_t seq = row->integer(0);
    const Collection& c = collection(name);
    if (c.guard || audit::active()) {
        const Json before = json_decode::parseOrDiscard(row->text(1));
        if (c.guard)
            c.guard(tx, before, nullptr);
        if (audit::active())
            audit::changed(tx, auditEntity(c), id, &before, nullptr);
    }
    tx.exec("DELETE FROM record_index WHERE seq = ?", {seq});
    dropSearch(tx, name, seq);
    tx.exec("DELETE FROM records WHERE seq = ?", {seq});
    tx.countChange(name, -1);
    return true;
}

namespace {
// The FROM and WHERE of a list, with its parameters. Only fixed SQL text: every value from
// the request is a bound parameter. A search drives the list (its index gives the order and
// stops at the page); filters are then looked up per row in record_index. Counts read the
// driving index alone where it knows the collection.
struct ListSql {
    std::string driver;        // the driving table, "records r" for the whole collection
    std::string seq = "r.seq"; // its document number, whose order the index gives
    std::string where;
    std::vector<Value> params;
    bool joinForCount = false; // the collection is only known from records
    bool whole = false;        // the whole collection: its count is kept
    bool server = false;       // PostgreSQL
    // A cheaper query of the same documents for the count alone, when there is one.
    std::string countDriver;
    std::vector<Value> countParams;
    // A server's search of three or more characters: its page may walk the collection's
    // newest documents and test each one's text instead (a common text matches many).
    bool trigram = false;
    std::string pattern; // the ILIKE pattern
    std::string filters; // the filters' conditions on the document `w.seq`
    std::vector<Value> filterParams;
};

// A digits-only search uses the tails of the digit runs when few of them match; a wider one
// (a few common digits) is better served in order by the trigram index.
constexpr std::int64_t kDigitRange = 2000;

// Of several filters, the one matching the fewest documents (counted up to a bound, past
// which they are all alike): the list then walks that many rows, not the widest filter's.
constexpr std::int64_t kProbe = 4096;
using Equals = std::map<std::string, std::string>;
struct Fewest {
    Equals::const_iterator it;
    bool small = true; // within the bound
};
Fewest fewestFirst(Conn& c, const std::string& name, const Equals& equals) {
    Fewest best{equals.begin()};
    if (equals.size() < 2)
        return best;
    std::int64_t fewest = kProbe + 1;
    for (auto it = equals.begin(); it != equals.end(); ++it) {
        auto r = c.one("SELECT count(*) FROM (SELECT 1 FROM record_index WHERE collection = ? "
                       "AND field = ? AND value = ? LIMIT ?) n",
                       {name, it->first, it->second, kProbe + 1});
        const std::int64_t n = r ? r->integer(0) : 0;
        if (n < fewest) {
            fewest = n;
            best.it = it;
        }
        if (n == 0)
            break;
    }
    best.small = fewest <= kProbe;
    return best;
}

ListSql listSql(Conn& c, const std::string& name, const ListQuery& q) {
    ListSql s;
    s.server = onServer(c);
    // Fields that also match a blank value cannot drive the list: their documents have no
    // index row to walk.
    Equals strict, loose;
    for (const auto& [field, value] : q.equals)
        (q.orBlank.count(field) ? loose : strict)[field] = value;
    auto it = std::as_const(strict).begin();
    // Control characters (a NUL would cut the full-text phrase short) are never searched for.
    std::string search = q.search;
    search.erase(std::remove_if(search.begin(), search.end(),
                                [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; }),
                 search.end());
    const std::size_t chars = utf8Length(search);
    std::string digits(1, 'd');
    digits += search;
    const std::string digitsEnd = digits + ":"; // ':' follows '9'
    // A clinic file's digits are the words that begin with the search's (a prefix query).
    const std::string digitWord = s.server ? "" : pieceWord(name, 'd', search);
    auto fewDigitMatches = [&] {
        auto r = s.server ? c.one("SELECT count(*) FROM (SELECT 1 FROM record_grams WHERE "
                                  "collection = ? AND gram >= ? AND gram < ? LIMIT ?) n",
                                  {name, digits, digitsEnd, kDigitRange + 1})
                          : c.one("SELECT count(*) FROM (SELECT 1 FROM record_piece_words WHERE "
                                  "term >= ? AND term < ? LIMIT ?) n",
                                  {digitWord, digitWord + ":", kDigitRange + 1});
        return r && r->integer(0) <= kDigitRange;
    };
    if (!search.empty() && digitsOnly(search) && chars >= 3 && chars <= kDigitTail &&
        fewDigitMatches()) {
        if (s.server) {
            s.driver = "(SELECT DISTINCT seq FROM record_grams WHERE collection = ? AND gram >= ? "
                       "AND gram < ?) g";
            s.seq = "g.seq";
            s.where = "1 = 1";
            s.params = {name, digits, digitsEnd};
        } else {
            s.driver = "record_pieces g";
            s.seq = "g.rowid";
            s.where = "record_pieces MATCH ?";
            s.params = {digitWord + "*"};
        }
    } else if (!search.empty() && chars <= 2) {
        // The pieces hold no blanks: a blank beside one character is no part of it.
        std::string piece;
        for (char ch : lowered(search))
            if (!std::isspace(static_cast<unsigned char>(ch)))
                piece.push_back(ch);
        if (s.server) {
            s.driver = "record_grams g";
            s.seq = "g.seq";
            s.where = "g.collection = ? AND g.gram = ?";
            s.params = {name, "s" + piece};
        } else {
            // Quoted: the query is that one word, whatever it holds.
            s.driver = "record_pieces g";
            s.seq = "g.rowid";
            s.where = "record_pieces MATCH ?";
            s.params = {"\"" + pieceWord(name, 's', piece) + "\""};
        }
    } else if (!search.empty()) {
        std::string phrase = "\"";
        for (char ch : search) {
            if (ch == '"')
                phrase += "\"\"";
            else
                phrase.push_back(ch);
        }
        phrase += "\"";
        s.driver = "record_search t";
        s.seq = "t.rowid";
        s.where = "record_search MATCH ?";
        s.params = {phrase};
        if (s.server) {
            // The trigram index serves ILIKE: the search is a pattern of its literal text.
            std::string pattern = "%";
            for (char ch : search) {
                if (ch == '%' || ch == '_' || ch == '\\')
                    pattern.push_back('\\');
                pattern.push_back(ch);
            }
            pattern.push_back('%');
            // Each row names its collection: pages and counts need no record but the page's.
            s.where = "t.text ILIKE ? AND t.collection = ?";
            s.params = {pattern, name};
            s.trigram = true;
            s.pattern = pattern;
        } else if (strict.empty()) {
            s.where += " AND r.collection = ?";
            s.params.push_back(name);
            s.joinForCount = true;
        }
        // Otherwise a filter's index row names the collection, and a count reads no record.
    } else if (it != strict.end()) {
        // The filter with the fewest documents drives; the others are looked up per row.
        const Fewest fewest = fewestFirst(c, name, strict);
        it = fewest.it;
        s.driver = "record_index i";
        s.seq = "i.seq";
        s.where = "i.collection = ? AND i.field = ? AND i.value = ?";
        s.params = {name, it->first, it->second};
        if (!fewest.small) {
            // Wide filters alike are counted by merging their ordered documents, which
            // walks each once instead of looking every row up in the others.
            s.countDriver = "(";
            for (const auto& [field, value] : strict) {
                if (s.countDriver.size() > 1)
                    s.countDriver += " INTERSECT ";
                s.countDriver += "SELECT seq FROM record_index WHERE collection = ? AND "
                                 "field = ? AND value = ?";
                s.countParams.insert(s.countParams.end(), {name, field, value});
            }
            s.countDriver += s.server ? ") m" : " ORDER BY 1 LIMIT -1)";
        }
    } else {
        s.driver = "records r";
        s.where = "r.collection = ?";
        s.params = {name};
        s.whole = true;
    }
    const auto driving = it;
    // The filters not driving the list, on the document numbered `seq`.
    const auto filtersOn = [&](const std::string& seq, std::string& sql,
                               std::vector<Value>& params) {
        for (auto f = strict.cbegin(); f != strict.cend(); ++f) {
            if (f == driving && s.driver == "record_index i")
                continue;
            sql += " AND EXISTS (SELECT 1 FROM record_index x WHERE x.collection = ? AND "
                   "x.field = ? AND x.value = ? AND x.seq = " +
                   seq + ")";
            params.insert(params.end(), {name, f->first, f->second});
        }
        for (const auto& [field, value] : loose) {
            sql += " AND (EXISTS (SELECT 1 FROM record_index x WHERE x.collection = ? AND "
                   "x.field = ? AND x.value = ? AND x.seq = " +
                   seq +
                   ") OR NOT EXISTS (SELECT 1 FROM record_index x WHERE x.collection = ? AND "
                   "x.field = ? AND x.value <> '' AND x.seq = " +
                   seq + "))";
            params.insert(params.end(), {name, field, value, name, field});
        }
    };
    filtersOn(s.seq, s.where, s.params);
    if (s.trigram)
        filtersOn("w.seq", s.filters, s.filterParams);
    if (!loose.empty()) {
        // Neither the kept count nor the merge of filters knows the blank ones.
        s.whole = false;
        s.countDriver.clear();
        s.countParams.clear();
    }
    return s;
}

std::string fromSql(const ListSql& s, bool join) {
    std::string from = " FROM " + s.driver;
    if (join && s.driver != "records r")
        from += (s.server ? " JOIN records r ON r.seq = " : " CROSS JOIN records r ON r.seq = ") +
                s.seq;
    return from + " WHERE " + s.where;
}

// The list's documents in order, as the given columns.
std::string orderedSql(const ListSql& s, bool newestFirst, const std::string& columns) {
    return "SELECT " + columns + fromSql(s, true) + " ORDER BY " + s.seq +
           (newestFirst ? " DESC" : " ASC");
}

std::string pageSql(const ListSql& s, bool newestFirst) {
    const char* order = newestFirst ? " DESC" : " ASC";
    // The page's document numbers from the index alone; only its records are read.
    if (s.trigram)
        return "SELECT r.body FROM (SELECT t.rowid AS seq FROM record_search t WHERE " + s.where +
               " ORDER BY t.rowid" + order +
               " LIMIT ? OFFSET ?) p JOIN records r ON r.seq = " + "p.seq ORDER BY p.seq" + order;
    return orderedSql(s, newestFirst, "r.body") + " LIMIT ? OFFSET ?";
}

// The same page found by walking the collection's newest (oldest) documents, at most `walk`
// of them, and testing each one's text and filters: params are the collection, walk, the
// pattern, the filters', limit and offset.
std::string walkSql(const ListSql& s, bool newestFirst) {
    const char* order = newestFirst ? " DESC" : " ASC";
    return std::string("SELECT r.body FROM (SELECT w.seq FROM (SELECT seq FROM records WHERE "
                       "collection = ? ORDER BY seq") +
           order +
           " LIMIT ?) w WHERE (SELECT t.text FROM record_search t WHERE t.rowid = w.seq) "
           "ILIKE ?" +
           s.filters + " ORDER BY w.seq" + order +
           " LIMIT ? OFFSET ?) p JOIN records r ON r.seq = p.seq ORDER BY p.seq" + order;
}

// What follows a list reply's documents.
// Documents' texts joined into one list text, sized once and each let go once copied: a long
// list is held about once, not up to twice while a growing text doubles its room.
std::string joined(std::vector<std::string>& items, std::string_view head, std::string_view tail) {
    std::size_t size = head.size() + tail.size() + items.size();
    for (const auto& item : items)
        size += item.size();
    std::string out;
    out.reserve(size);
    out += head;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        out += items[i];
        std::string().swap(items[i]);
    }
    out += tail;
    return out;
}

std::string listTail(std::size_t total, bool capped, std::size_t limit, std::size_t offset) {
    return "],\"total\":" + std::to_string(total) +
           ",\"totalCapped\":" + (capped ? "true" : "false") +
           ",\"limit\":" + std::to_string(limit) + ",\"offset\":" + std::to_string(offset) + "}";
}

struct Total {
    std::size_t n = 0;
    bool capped = false;
};

// The collection's documents, kept by every write (with this write's own not yet added).
std::size_t keptCount(Conn& c, const std::string& name) {
    auto r = c.one("SELECT n FROM record_counts WHERE collection = ?", {name});
    return static_cast<std::size_t>(
        std::max<std::int64_t>(0, (r ? r->integer(0) : 0) + c.pendingCount(name)));
}

// The whole collection's count is kept; any other count stops past the cap.
Total countOf(Conn& c, const std::string& name, const ListSql& s, std::size_t cap) {
    if (s.whole)
        return {keptCount(c, name)};
    const bool merged = !s.countDriver.empty();
    std::vector<Value> params = merged ? s.countParams : s.params;
    params.emplace_back(static_cast<std::int64_t>(cap) + 1);
    auto r =
        c.one("SELECT count(*) FROM (SELECT 1" +
                  (merged ? " FROM " + s.countDriver : fromSql(s, s.joinForCount)) + " LIMIT ?) n",
              params);
    const auto n = r ? static_cast<std::size_t>(r->integer(0)) : 0;
    return n > cap ? Total{cap, true} : Total{n};
}

// The documents a walk tests for each match it expects to need.
constexpr double kWalkSlack = 2.0;

// A server's search: one pass of the trigram index gives the page and the total together
// while the matches are within the cap. Past the cap, the page is found by testing the
// collection's newest documents one by one, which stops at the page instead of reading every
// match (a walk that ends short of the page gives way to the index's page).
template <typename F>
Total searchList(Conn& c, const std::string& name, const ListSql& s, bool newestFirst,
                 const ListQuery& q, F&& onBody) {
    const std::size_t limit = pageLimit(q);
    const char* order = newestFirst ? " DESC" : " ASC";
    std::vector<Value> params = s.params;
    params.emplace_back(static_cast<std::int64_t>(q.totalCap) + 1);
    params.emplace_back(static_cast<std::int64_t>(limit));
    params.emplace_back(static_cast<std::int64_t>(q.offset));
    std::vector<std::string> page;
    std::size_t matches = 0;
    c.each("SELECT r.body, p.total FROM (SELECT m.seq, count(*) OVER () AS total FROM (SELECT "
           "t.rowid AS seq FROM record_search t WHERE " +
               s.where + " LIMIT ?) m ORDER BY m.seq" + order +
               " LIMIT ? OFFSET ?) p JOIN records r ON r.seq = p.seq ORDER BY p.seq" + order,
           params, [&](const Row& row) {
               page.push_back(row.text(0));
               matches = static_cast<std::size_t>(row.integer(1));
           });
    if (page.empty()) // no match, or a page past the end: the count alone
        return countOf(c, name, s, q.totalCap);
    if (matches <= q.totalCap) {
        for (auto& body : page)
            onBody(std::move(body));
        return {matches};
    }
    const Total capped{q.totalCap, true};
    const std::size_t wanted = q.offset + limit;
    const double documents = static_cast<double>(keptCount(c, name));
    const double walk =
        kWalkSlack * static_cast<double>(wanted) * documents / static_cast<double>(matches) + 64;
    // Past the cap the index's page would sort every one of at least that many matches.
    if (walk < documents) {
        std::vector<Value> walkParams{name, static_cast<std::int64_t>(walk), s.pattern};
        walkParams.insert(walkParams.end(), s.filterParams.begin(), s.filterParams.end());
        walkParams.emplace_back(static_cast<std::int64_t>(limit));
        walkParams.emplace_back(static_cast<std::int64_t>(q.offset));
        page.clear();
        c.each(walkSql(s, newestFirst), walkParams,
               [&](const Row& row) { page.push_back(row.text(0)); });
        if (page.size() == limit) {
            for (auto& body : page)
                onBody(std::move(body));
            return capped;
        }
    }
    params = s.params;
    params.emplace_back(static_cast<std::int64_t>(limit));
    params.emplace_back(static_cast<std::int64_t>(q.offset));
    c.each(pageSql(s, newestFirst), params, [&](const Row& row) { onBody(row.text(0)); });
    return capped;
}

template <typename F>
Total runList(Conn& c, const std::string& name, bool newestFirst, const ListQuery& q, F&& onBody) {
    ListSql s = listSql(c, name, q);
    if (s.trigram)
        return searchList(c, name, s, newestFirst, q, onBody);
    const std::size_t limit = pageLimit(q);
    std::vector<Value> params = s.params;
    params.emplace_back(static_cast<std::int64_t>(limit));
    params.emplace_back(static_cast<std::int64_t>(q.offset));
    std::size_t rows = 0;
    c.each(pageSql(s, newestFirst), params, [&](const Row& row) {
        ++rows;
        onBody(row.text(0));
    });
    // A page that ends short of its limit, and is not past the end, gives the count itself.
    if (!s.whole && rows < limit && (rows > 0 || q.offset == 0)) {
        const std::size_t n = q.offset + rows;
        return n > q.totalCap ? Total{q.totalCap, true} : Total{n};
    }
    return countOf(c, name, s, q.totalCap);
}

// The call's page, or, when it names no limit, every match from its offset on, a page at a
// time, with the exact total.
template <typename F>
Total eachList(Conn& c, const std::string& name, bool newestFirst, const ListQuery& q, F&& onBody) {
    if (q.limit)
        return runList(c, name, newestFirst, q, onBody);
    ListQuery page = q;
    page.limit = kMaxLimit;
    // The pages' own totals are not used: a plain list counts no further than it must (a
    // search keeps its cap, which also bounds the matches its index pass reads).
    if (page.search.empty())
        page.totalCap = 0;
    std::size_t n = 0;
    for (;; page.offset += kMaxLimit) {
        std::size_t rows = 0;
        runList(c, name, newestFirst, page, [&](auto&& body) {
            ++rows;
            onBody(std::forward<decltype(body)>(body));
        });
        n += rows;
        if (rows < kMaxLimit)
            return Total{n};
    }
}
} // namespace

ListResult Records::list(const std::string& name, const ListQuery& q) {
    return db_.read([&](Conn& c) { return list(c, name, q); });
}

ListResult Records::list(Conn& c, const std::string& name, const ListQuery& q) {
    const Collection& col = collection(name);
    if (!q.search.empty())
        flushSearch(c);
    ListResult out;
    const Total total = eachList(c, name, col.newestFirst, q, [&](const std::string& body) {
        out.items.push_back(json_decode::parse(body));
    });
    out.total = total.n;
    out.totalCapped = total.capped;
    return out;
}

std::string Records::listJson(const std::string& name, const ListQuery& q) {
    const Collection& col = collection(name);
    return db_.read([&](Conn& c) {
        if (!q.search.empty())
            flushSearch(c);
        std::vector<std::string> bodies;
        const Total total = eachList(c, name, col.newestFirst, q, [&](std::string&& body) {
            bodies.push_back(std::move(body));
        });
        return joined(
            bodies, "{\"data\":[",
            listTail(total.n, total.capped, q.limit ? pageLimit(q) : bodies.size(), q.offset));
    });
}

std::string Records::listJsonWhere(const std::string& name, const ListQuery& q,
                                   const std::string& field,
                                   const std::function<bool(const std::string&)>& keep) {
    const Collection& col = collection(name);
    return db_.read([&](Conn& c) {
        if (!q.search.empty())
            flushSearch(c);
        const ListSql s = listSql(c, name, q);
        std::vector<Value> params{s.server ? pgPath(field) : "$." + field};
        params.insert(params.end(), s.params.begin(), s.params.end());
        const std::size_t limit = q.limit ? pageLimit(q) : std::size_t(-1);
        std::vector<std::string> bodies;
        std::size_t kept = 0;
        c.each(orderedSql(s, col.newestFirst,
                          s.server ? "r.body, r.doc #>> (?)::text[]"
                                   : "r.body, json_extract(r.body, ?)"),
               params, [&](const Row& row) {
                   if (!keep(row.text(1)))
                       return;
                   if (kept++ < q.offset || bodies.size() >= limit)
                       return;
                   bodies.push_back(row.text(0));
               });
        return joined(bodies, "{\"data\":[",
                      listTail(kept, false, q.limit ? limit : bodies.size(), q.offset));
    });
}

std::string Records::rowsJson(Conn& c, const std::string& name, const ListQuery& q,
                              const std::vector<std::pair<std::string, std::string>>& shape,
                              std::size_t& count) {
    const Collection& col = collection(name);
    if (!q.search.empty())
        flushSearch(c);
    const ListSql s = listSql(c, name, q);
    // Keys and paths are bound: only the shape's length changes the SQL text.
    std::string object = s.server ? "json_build_object(" : "json_object(";
    std::vector<Value> params;
    for (const auto& [key, field] : shape) {
        object += std::string(params.empty() ? "" : ", ") +
                  (s.server ? "(?)::text, coalesce(nullif(r.doc #> (?)::text[], 'null'::jsonb), "
                              "'\"\"'::jsonb)"
                            : "?, ifnull(json_extract(r.body, ?), '')");
        params.emplace_back(key);
        params.emplace_back(s.server ? pgPath(field) : "$." + field);
    }
    object += ")";
    params.insert(params.end(), s.params.begin(), s.params.end());
    const std::string sql = orderedSql(s, col.newestFirst, object) + " LIMIT ? OFFSET ?";
    const std::size_t limit = pageLimit(q);
    std::vector<std::string> rows;
    // Without a limit, every page from the offset on.
    for (std::size_t offset = q.offset;; offset += limit) {
        std::vector<Value> paged = params;
        paged.emplace_back(static_cast<std::int64_t>(limit));
        paged.emplace_back(static_cast<std::int64_t>(offset));
        const std::size_t before = rows.size();
        c.each(sql, paged, [&](const Row& row) { rows.push_back(row.text(0)); });
        if (q.limit || rows.size() - before < limit)
            break;
    }
    count = rows.size();
    return joined(rows, "[", "]");
}

std::map<std::pair<std::string, std::string>, std::size_t>
Records::countBy(Conn& c, const std::string& name, const std::string& field,
                 const std::string& by) {
    collection(name);
    std::map<std::pair<std::string, std::string>, std::size_t> out;
    c.each("SELECT f.value, coalesce(b.value, ''), count(*) FROM record_index f "
           "LEFT JOIN record_index b ON b.collection = f.collection AND b.field = ? AND "
           "b.seq = f.seq WHERE f.collection = ? AND f.field = ? GROUP BY 1, 2",
           {by, name, field}, [&](const Row& row) {
               out[{row.text(0), row.text(1)}] = static_cast<std::size_t>(row.integer(2));
           });
    return out;
}

std::map<std::string, std::size_t> Records::countEach(Conn& c, const std::string& name,
                                                      const std::string& field,
                                                      const std::vector<std::string>& values) {
    collection(name);
    std::map<std::string, std::size_t> out;
    for (const auto& v : values)
        out[v] = 0;
    if (values.empty())
        return out;
    c.each("SELECT value, count(*) FROM record_index WHERE collection = ? AND field = ? AND "
           "value IN " +
               textsOf(c) + " GROUP BY value",
           {name, field, Json(values).dump()},
           [&](const Row& row) { out[row.text(0)] = static_cast<std::size_t>(row.integer(1)); });
    return out;
}

std::size_t Records::count(const std::string& name) {
    return db_.read([&](Conn& c) { return count(c, name); });
}

std::size_t Records::count(Conn& c, const std::string& name) {
    return keptCount(c, name);
}

std::vector<std::string> Records::valuesOf(Conn& c, const std::string& name,
                                           const std::string& field) {
    // One index seek per value, not a walk of every document's entry.
    std::vector<std::string> out;
    c.each("WITH RECURSIVE v(value) AS (SELECT min(value) FROM record_index WHERE collection = ? "
           "AND field = ? AND value <> '' UNION ALL SELECT (SELECT min(value) FROM record_index "
           "WHERE collection = ? AND field = ? AND value > v.value) FROM v WHERE v.value IS NOT "
           "NULL) SELECT value FROM v WHERE value IS NOT NULL",
           {name, field, name, field}, [&](const Row& row) { out.push_back(row.text(0)); });
    return out;
}

std::string Records::explain(const std::string& name, const ListQuery& q) {
    const Collection& col = collection(name);
    return db_.read([&](Conn& c) {
        ListSql s = listSql(c, name, q);
        std::vector<Value> params = s.params;
        params.insert(params.end(), {std::int64_t(50), std::int64_t(0)});
        std::string out;
        if (s.server) {
            for (const auto& r : c.query("EXPLAIN " + pageSql(s, col.newestFirst), params))
                out += r.text(0) + "\n";
            return out;
        }
        for (const auto& r : c.query("EXPLAIN QUERY PLAN " + pageSql(s, col.newestFirst), params))
            out += r.text(3) + "\n";
        return out;
    });
}

std::size_t Records::countAll(Conn& c) {
    auto r = c.one("SELECT count(*) FROM records");
    return r ? static_cast<std::size_t>(r->integer(0)) : 0;
}

void serveCrud(Router& router, const std::string& path, const std::string& collection,
               CrudOptions o) {
    const std::string item = path + "/:id";
    if (o.list)
        router.get(path, o.access, [collection](Request& req) {
            Records& r = req.clinic().records;
            return Response::rawJson(
                r.listJson(collection, ListQuery::fromQuery(r.collection(collection), req.query)));
        });
    if (o.create)
        router.post(path, o.writeAccess, [collection](Request& req) {
            const Caller* caller = req.caller ? &*req.caller : nullptr;
            return Response(req.clinic().records.create(collection, req.jsonObject(), caller), 201);
        });
    if (o.read)
        router.get(item, o.access, [collection](Request& req) {
            return Response(req.clinic().records.require(collection, req.param("id")));
        });
    if (o.update) {
        auto patch = [collection](Request& req) {
            return Response(
                req.clinic().records.update(collection, req.param("id"), req.jsonObject()));
        };
        router.patch(item, o.writeAccess, patch);
        router.put(item, o.writeAccess, patch);
    }
    if (o.remove)
        router.del(item, o.writeAccess, [collection](Request& req) {
            if (!req.clinic().records.remove(collection, req.param("id"))) {
                const auto& c = req.clinic().records.collection(collection);
                throw HttpError::notFound("The " + c.label + " was not found.");
            }
            return Response(Json{{"ok", true}, {"id", req.param("id")}});
        });
}

} // namespace svc
