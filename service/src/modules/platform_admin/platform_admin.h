// What the sign-in and the sync ask of the platform's records: this clinic noted in the
// platform's list of hospitals, and the last copy of the platform's role defaults kept here.
#pragma once

#include "access/central.h"
#include "core/module.h"

#include <map>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace svc::platform {

// Notes the open clinic among the platform's hospitals (its name and record count) and
// refreshes the local copy of the role defaults. Does nothing offline; never throws.
void noteClinic(ClinicContext& clinic);

// The platform's hospitals: the central organisations noted here and not deactivated, without
// the operators' own organisation.
struct HospitalEntry {
    std::string id;
    Json organization, noted;
};
std::vector<HospitalEntry> hospitals(Central& central, const std::string& operators);

// Whether any of a row's plain values (a text, a number, a truth) holds the text, any case;
// an empty text is in every row. The console's filter reads rows the same way.
bool holdsText(const Json& row, const std::string& text);

// A console list asked page by page over the platform's view of a central collection: the
// store filters by where, row() gives a document's row or none to leave it out. A page holds
// up to limit rows; next is the after of the next page, empty on the last.
struct ListPage {
    Json rows = Json::array();
    std::string next;
};
using RowOf = std::function<std::optional<Json>(const CentralDocument&)>;
ListPage listPage(CentralDocuments& docs, const std::string& collection,
                  const std::map<std::string, Json>& where, const RowOf& row, std::string after,
                  int limit);
// A console list's paging as its query asks it: limit (1 to 500, none for the whole list),
// after, and count ("true" adds the total of every matching row). 400 for a bad value.
struct Paging {
    std::optional<int> limit;
    bool count = false;
    std::string after;
};
Paging pagingOf(const Request& q);
// The paging of a console list from its query: limit (1 to 500, none for the whole list),
// after, and count ("true" adds the total of every matching row). 400 for a bad value.
// leavesOut: whether row() leaves any document out; when not, the store counts alone.
Json pagedList(const Request& q, CentralDocuments& docs, const std::string& collection,
               const std::map<std::string, Json>& where, const RowOf& row, bool leavesOut);

} // namespace svc::platform
