// The few pieces of SQL that differ between the two engines the clinic store runs on.
// A module writes its query once, with `?` placeholders and these pieces where a JSON field,
// a local day or the clock is read, and the connection's dialect fills them in.
#pragma once

#include <string>
#include <string_view>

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
    // for a FROM or JOIN: "json_each(r.body, '$.lines') AS p" on SQLite.
    std::string elements(std::string_view json, std::string_view path, std::string_view as) const;
    // The calendar day (YYYY-MM-DD) of an ISO instant text, shifted by a bound number of
    // minutes east of UTC (the clinic's zone): the expression takes one `?` parameter.
    std::string localDay(std::string_view instant) const;
    // Now as an ISO UTC instant text with milliseconds ("2026-01-31T08:00:00.000Z").
    std::string now() const;

private:
    Engine engine_;
};

} // namespace svc
