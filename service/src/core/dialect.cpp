#include "core/dialect.h"

#include <cctype>
#include <initializer_list>
#include <stdexcept>

namespace svc {

namespace {
// Paths come from the code's own field names, never from a request: a path with anything
// but letters, digits, '_' and '.' is a programming error.
std::string checked(std::string_view path) {
    for (char ch : path)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.'))
            throw std::logic_error("bad JSON path: " + std::string(path));
    return std::string(path);
}

std::string pgPath(std::string_view path) {
    std::string p = "'{";
    p += checked(path);
    for (char& ch : p)
        if (ch == '.')
            ch = ',';
    p += "}'";
    return p;
}
} // namespace

namespace {
// GCC 12 warns falsely on chains of operator+ over temporaries; pieces are joined here.
std::string join(std::initializer_list<std::string_view> parts) {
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

std::string Dialect::text(std::string_view json, std::string_view path) const {
    if (postgres())
        return join({"(", json, " #>> ", pgPath(path), ")"});
    return join({"json_extract(", json, ", '$.", checked(path), "')"});
}

std::string Dialect::number(std::string_view json, std::string_view path) const {
    if (postgres()) {
        const std::string p = pgPath(path);
        return join({"(CASE WHEN jsonb_typeof(", json, " #> ", p, ") = 'number' THEN (", json,
                     " #>> ", p, ")::double precision END)"});
    }
    const std::string p = checked(path);
    return join({"(CASE WHEN json_type(", json, ", '$.", p,
                 "') IN ('integer', 'real') THEN json_extract(", json, ", '$.", p, "') END)"});
}

std::string Dialect::elements(std::string_view json, std::string_view path,
                              std::string_view as) const {
    if (postgres()) {
        const std::string p = pgPath(path);
        return join({"jsonb_array_elements(CASE WHEN jsonb_typeof(", json, " #> ", p,
                     ") = 'array' THEN ", json, " #> ", p, " ELSE '[]'::jsonb END) AS ", as,
                     "(value)"});
    }
    return join({"json_each(", json, ", '$.", checked(path), "') AS ", as});
}

std::string Dialect::localDay(std::string_view instant) const {
    if (postgres())
        return join({"to_char((", instant,
                     ")::timestamptz AT TIME ZONE 'UTC' + make_interval(mins => (?)::int), "
                     "'YYYY-MM-DD')"});
    return join({"date(", instant, ", printf('%+d minutes', ?))"});
}

std::string Dialect::now() const {
    if (postgres())
        return "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
    return "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
}

} // namespace svc
