// The few pieces of SQL that differ between the two engines the clinic store runs on.
// A module writes its query once, with `?` placeholders and these pieces where a JSON field,
// a local day or the clock is read, and the connection's dialect fills them in.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace svc {

enum class Engine { Sqlite, Postgres };

class Dialect {
public:
    explicit constexpr Dialect(Engine engine) : engine_(engine) {}
    Engine engine() const { return engine_; }
    bool postgres() const { return engine_ == Engine::Postgres; }

    // The stored document of a `records` row under a table alias ("" for none), as a JSON
    // expression the other pieces read from.
    std::string doc(std::string_view alias = {}) const;
    // A field of a JSON expression as text, null when absent. path: "status",
    // "patient.firstName".
    std::string text(std::string_view json, std::string_view path) const;
    // The same field as a number (null when absent or not a number).
    std::string number(std::string_view json, std::string_view path) const;
    // The elements of an array field as rows of one column named `value` (a JSON expression),
    // for a FROM or JOIN; none when the field is absent or not an array.
    std::string elements(std::string_view json, std::string_view path, std::string_view as) const;
    // The calendar day (YYYY-MM-DD) of an ISO instant text, shifted by a bound number of
    // minutes east of UTC (the clinic's zone): the expression takes one `?` parameter.
    std::string localDay(std::string_view instant) const;
    // Now as an ISO UTC instant text with milliseconds ("2026-01-31T08:00:00.000Z").
    std::string now() const;

    // Paths may index arrays: "payments[0].method".
    // A field as a JSON value (null when absent), for object(), with() and fields().
    std::string json(std::string_view json, std::string_view path) const;
    // The field written as JSON text: "12.50", "\"text\"", "null" when absent.
    std::string jsonText(std::string_view json, std::string_view path) const;
    // The JSON type of a field: 'number', 'string', 'boolean', 'null', 'object' or 'array';
    // SQL null when absent.
    std::string kind(std::string_view json, std::string_view path) const;
    // The number of elements of an array field: 0 for another value, null when absent.
    std::string length(std::string_view json, std::string_view path) const;
    // Several fields at once as one JSON array text, in the order given (null for an absent
    // one): a row reads many keys of a document without the document being parsed here.
    std::string fields(std::string_view json, const std::vector<std::string>& paths) const;
    // A JSON object of keys and SQL expressions (texts become strings, json() values stay).
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    std::string object(const Pairs& pairs) const;
    // A JSON object without its null members, at every depth.
    std::string compact(std::string_view object) const;
    // A JSON object with top-level keys set (added when missing) or removed.
    std::string with(std::string_view object, const Pairs& pairs) const;
    std::string without(std::string_view object, const std::vector<std::string>& keys) const;
    // JSON null as a value, for the branches of a CASE inside object() or with().
    std::string jsonNull() const;
    // The assignment of a new document text to a `records` row in an UPDATE: "body = ?" on
    // SQLite; the JSON copy PostgreSQL keeps beside it follows. Takes one `?` parameter.
    std::string setBody() const;
    // SQLite's plan hint for a table read through the named index; PostgreSQL plans without.
    std::string indexedBy(std::string_view index) const;

private:
    Engine engine_;
};

} // namespace svc
