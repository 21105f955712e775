/*
 * Builds SQL text for JSON reads and writes, choosing by the engine between PostgreSQL's jsonb
 * operators and SQLite's JSON functions. Nothing is run or bound here: the pieces are strings that
 * the caller places in a query, and one piece's result can be the JSON expression given to
 * another. Paths, keys and index names are checked before they enter the SQL. JSON expressions,
 * aliases, instants and the values of pairs are pasted as given, so they must already be valid
 * SQL.
 */
#include "core/dialect.h"

#include <cctype>
#include <initializer_list>
#include <stdexcept>

namespace svc {

namespace {
// Paths come from the code's own field names, never from a request: a path with anything
// but letters, digits, '_', '.' and an array's [n] is a programming error.
std::string checked(std::string_view path) {
    bool inIndex = false, ok = !path.empty() && path.front() != '[' && path.front() != '.';
    for (char ch : path) {
        // Between brackets only digits and the closing one pass, so "a[x]" fails at x, and a ']'
        // with no '[' before it fails below. No quote gets through, which lets pgPath and litePath
        // put the path in a SQL literal without escaping.
        if (inIndex)
            ok = ok && (std::isdigit(static_cast<unsigned char>(ch)) || ch == ']');
        else
            ok = ok && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.' ||
                        ch == '[');
        if (ch == '[' || ch == ']')
            inIndex = ch == '[';
    }
    // A path that ends inside an index, such as "a[0", has only allowed characters; inIndex still
    // being set is what rejects it.
    if (!ok || inIndex)
        throw std::logic_error("bad JSON path: " + std::string(path));
    return std::string(path);
}

// A key of an object built in SQL: a name, never a request's text.
std::string checkedKey(std::string_view key) {
    // Stricter than checked(): in with() and without() the key follows '$.', where a dot or
    // bracket would reach into a nested value instead of naming one member.
    for (char ch : key)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'))
            throw std::logic_error("bad JSON key: " + std::string(key));
    if (key.empty())
        throw std::logic_error("empty JSON key");
    return std::string(key);
}

// "payments[0].method" -> '{payments,0,method}'
std::string pgPath(std::string_view path) {
    std::string p = "'{";
    for (char ch : checked(path)) {
        // '[' and '.' each give a comma and ']' gives nothing, so "[0]." leaves just one comma on
        // either side of the 0.
        if (ch == '.' || ch == '[')
            p.push_back(',');
        else if (ch != ']')
            p.push_back(ch);
    }
    p += "}'";
    return p;
}

std::string litePath(std::string_view path) {
    std::string p = "'$.";
    p += checked(path);
    p += "'";
    return p;
}
} // namespace

namespace {
// GCC 12 warns falsely on chains of operator+ over temporaries; pieces are joined here.
std::string join(std::initializer_list<std::string_view> parts) {
    // The parts may view temporaries of the calling expression, such as pgPath()'s result. They
    // are copied here while those still live; keeping the views any longer would leave them
    // dangling.
    std::string out;
    for (auto p : parts)
        out.append(p);
    return out;
}
} // namespace

std::string Dialect::doc(std::string_view alias) const {
    std::string_view col = postgres() ? "doc" : "body";
    return alias.empty() ? std::string(col) : join({alias, ".", col});
}

// An absent field and a JSON null both come out as SQL NULL; kind() tells them apart.
std::string Dialect::text(std::string_view json, std::string_view path) const {
    if (postgres())
        return join({"(", json, " #>> ", pgPath(path), ")"});
    return join({"json_extract(", json, ", ", litePath(path), ")"});
}

std::string Dialect::number(std::string_view json, std::string_view path) const {
    if (postgres()) {
        const std::string p = pgPath(path);
        // The type is tested first because the cast raises an error on a text like 'abc'. CASE has
        // no ELSE, so anything but a JSON number gives NULL, even the string "12".
        return join({"(CASE WHEN jsonb_typeof(", json, " #> ", p, ") = 'number' THEN (", json,
                     " #>> ", p, ")::double precision END)"});
    }
    const std::string p = litePath(path);
    return join({"(CASE WHEN json_type(", json, ", ", p,
                 ") IN ('integer', 'real') THEN json_extract(", json, ", ", p, ") END)"});
}

std::string Dialect::elements(std::string_view json, std::string_view path,
                              std::string_view as) const {
    if (postgres()) {
        const std::string p = pgPath(path);
        // jsonb_array_elements raises an error on an object or a lone value, so these are replaced
        // by an empty array. An absent field has a NULL type and takes the same ELSE.
        return join({"jsonb_array_elements(CASE WHEN jsonb_typeof(", json, " #> ", p,
                     ") = 'array' THEN ", json, " #> ", p, " ELSE '[]'::jsonb END) AS ", as,
                     "(value)"});
    }
    // Only an array has elements, as on PostgreSQL (json_each would walk an object's members
    // and give a lone value as one row).
    const std::string p = litePath(path);
    const std::string isArray = join({"json_type(", json, ", ", p, ") = 'array'"});
    return join({"json_each(CASE WHEN ", isArray, " THEN ", json, " ELSE '[]' END, CASE WHEN ",
                 isArray, " THEN ", p, " ELSE '$' END) AS ", as});
}

std::string Dialect::localDay(std::string_view instant) const {
    // With 120 bound, 2026-01-31T23:00:00.000Z becomes 01:00 of the next day and gives 2026-02-01.
    // AT TIME ZONE 'UTC' keeps the session's own zone out of the result.
    if (postgres())
        return join({"to_char((", instant,
                     ")::timestamptz AT TIME ZONE 'UTC' + make_interval(mins => (?)::int), "
                     "'YYYY-MM-DD')"});
    // The modifier is built from the bound number with its sign: 120 gives '+120 minutes', -180
    // gives '-180 minutes'.
    return join({"date(", instant, ", printf('%+d minutes', ?))"});
}

std::string Dialect::json(std::string_view json, std::string_view path) const {
    if (postgres())
        return join({"(", json, " #> ", pgPath(path), ")"});
    // An object or array from json_extract carries SQLite's JSON subtype, so json_object and
    // json_set nest it instead of quoting it as a string.
    return join({"json_extract(", json, ", ", litePath(path), ")"});
}

std::string Dialect::jsonText(std::string_view json, std::string_view path) const {
    if (postgres())
        return join({"coalesce((", json, " #> ", pgPath(path), ")::text, 'null')"});
    return join({"json_quote(json_extract(", json, ", ", litePath(path), "))"});
}

std::string Dialect::kind(std::string_view json, std::string_view path) const {
    if (postgres())
        return join({"jsonb_typeof(", json, " #> ", pgPath(path), ")"});
    const std::string t = join({"json_type(", json, ", ", litePath(path), ")"});
    // 'object', 'array' and 'null' have the same name on both engines and pass through the ELSE,
    // as does the NULL of an absent field.
    return join({"(CASE ", t,
                 " WHEN 'integer' THEN 'number' WHEN 'real' THEN 'number' WHEN 'text' THEN "
                 "'string' WHEN 'true' THEN 'boolean' WHEN 'false' THEN 'boolean' ELSE ",
                 t, " END)"});
}

std::string Dialect::length(std::string_view json, std::string_view path) const {
    if (postgres()) {
        const std::string v = join({"(", json, " #> ", pgPath(path), ")"});
        // NULL is tested first, or an absent field would fall to the ELSE and count as 0. The
        // array test keeps jsonb_array_length from raising an error on another kind of value.
        return join({"(CASE WHEN ", v, " IS NULL THEN NULL WHEN jsonb_typeof(", v,
                     ") = 'array' THEN jsonb_array_length(", v, ") ELSE 0 END)"});
    }
    return join({"json_array_length(", json, ", ", litePath(path), ")"});
}

std::string Dialect::fields(std::string_view json, const std::vector<std::string>& paths) const {
    if (paths.empty())
        throw std::logic_error("fields() of no path");
    std::string out;
    if (postgres()) {
        // An absent field's SQL NULL becomes a JSON null in the array, so each value stays at its
        // path's position.
        out = "jsonb_build_array(";
        for (std::size_t i = 0; i < paths.size(); ++i)
            out += join({i ? ", (" : "(", json, " #> ", pgPath(paths[i]), ")"});
        return out + ")";
    }
    // json_extract answers one path with the value itself, several with an array.
    if (paths.size() == 1)
        return join({"json_array(json_extract(", json, ", ", litePath(paths[0]), "))"});
    out = join({"json_extract(", json});
    for (const auto& p : paths)
        out += join({", ", litePath(p)});
    return out + ")";
}

std::string Dialect::object(const Pairs& pairs) const {
    std::string out = postgres() ? "jsonb_build_object(" : "json_object(";
    for (std::size_t i = 0; i < pairs.size(); ++i)
        out += join({i ? ", '" : "'", checkedKey(pairs[i].first), "', ", pairs[i].second});
    return out + ")";
}

std::string Dialect::compact(std::string_view object) const {
    if (postgres())
        return join({"jsonb_strip_nulls(", object, ")"});
    // A merge patch drops members whose patch value is null: {"a":1,"b":null} applied to {} leaves
    // {"a":1}.
    return join({"json_patch('{}', ", object, ")"});
}

std::string Dialect::with(std::string_view object, const Pairs& pairs) const {
    // The right side of || wins, and a key's old value is replaced whole, not merged. The
    // parameter hides the method object(), hence this->.
    if (postgres())
        return join({"(", object, " || ", this->object(pairs), ")"});
    std::string out = join({"json_set(", object});
    for (const auto& [key, value] : pairs)
        out += join({", '$.", checkedKey(key), "', ", value});
    return out + ")";
}

std::string Dialect::without(std::string_view object, const std::vector<std::string>& keys) const {
    // Keys a and b give (x - 'a' - 'b') or json_remove(x, '$.a', '$.b'). A key that is not there
    // changes nothing, and with no keys the object comes back as it was.
    std::string out = postgres() ? join({"(", object}) : join({"json_remove(", object});
    for (const auto& key : keys)
        out += postgres() ? join({" - '", checkedKey(key), "'"})
                          : join({", '$.", checkedKey(key), "'"});
    return out + ")";
}

std::string Dialect::jsonNull() const {
    // A bare 'null' would be stored as the string "null"; the cast or json() makes it the JSON
    // value.
    return postgres() ? "'null'::jsonb" : "json('null')";
}

std::string Dialect::setBody() const {
    // The inner SELECT names the one parameter b so that it can fill both columns. A text that is
    // not valid JSON fails the cast, and the whole UPDATE with it.
    if (postgres())
        return "(body, doc) = (SELECT b, b::jsonb FROM (SELECT (?)::text AS b) AS new_body)";
    return "body = ?";
}

std::string Dialect::indexedBy(std::string_view index) const {
    if (postgres())
        return {};
    // The leading space lets the piece follow a table name directly. SQLite refuses to prepare the
    // statement if the index does not exist, so renaming or dropping an index must be matched in
    // its callers.
    return join({" INDEXED BY ", checkedKey(index)});
}

std::string Dialect::now() const {
    // Both engines give the same fixed-width UTC form, so these texts sort in time order. On
    // PostgreSQL now() is the start of the transaction and stays the same throughout it.
    if (postgres())
        return "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
    return "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
}

} // namespace svc
