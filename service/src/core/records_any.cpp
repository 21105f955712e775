// A read of many lists at once: the documents of a collection holding any of several values of
// a filtered field (the visits of a page of patients), in one statement through the filter
// rows' index instead of one statement per value.
#include "core/records.h"

#include "core/json_text.h"

#include "json_decode.h"

#include <set>

namespace svc {

namespace {
// The values as one JSON array's text, written straight (no array of values is made first).
std::string valuesText(const std::set<std::string>& values) {
    std::string out = "[";
    for (const auto& v : values) {
        if (out.size() > 1)
            out.push_back(',');
        appendJsonString(out, v);
    }
    out.push_back(']');
    return out;
}
} // namespace

std::map<std::string, std::vector<Json>> Records::listAnyOf(Conn& c, const std::string& name,
                                                            const std::string& field,
                                                            const std::vector<std::string>& values,
                                                            const std::vector<std::string>& paths) {
    const Collection& col = collection(name);
    std::map<std::string, std::vector<Json>> out;
    // The values once each, bound as one JSON array: the statement's text never changes.
    const std::set<std::string> wanted(values.begin(), values.end());
    if (wanted.empty())
        return out;
    const Dialect& d = c.dialect();
    const bool server = d.postgres();
    const std::string columns = paths.empty() ? "r.body" : d.fields(d.doc("r"), paths);
    c.each("SELECT i.value, " + columns + " FROM record_index i" +
               (server ? " JOIN" : " CROSS JOIN") +
               " records r ON r.seq = i.seq WHERE i.collection = ? AND i.field = ? AND i.value "
               "IN " +
               (server ? "(SELECT jsonb_array_elements_text((?)::jsonb))"
                       : "(SELECT value FROM json_each(?))") +
               " ORDER BY i.value, i.seq" + (col.newestFirst ? " DESC" : ""),
           {name, field, valuesText(wanted)},
           [&](const Row& row) { out[row.text(0)].push_back(json_decode::parse(row.text(1))); });
    return out;
}

std::optional<Json> Records::first(Conn& c, const std::string& name, const std::string& field,
                                   const std::string& value) {
    const Collection& col = collection(name);
    auto row = c.one(std::string("SELECT r.body FROM record_index i") +
                         (c.dialect().postgres() ? " JOIN" : " CROSS JOIN") +
                         " records r ON r.seq = i.seq WHERE i.collection = ? AND i.field = ? AND "
                         "i.value = ? ORDER BY i.seq" +
                         (col.newestFirst ? " DESC" : "") + " LIMIT 1",
                     {name, field, value});
    if (!row)
        return std::nullopt;
    return json_decode::parse(row->text(0));
}

} // namespace svc
