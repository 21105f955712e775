// What the network catalogue's routes share with the directory: the clinic's own services and
// the catalogue entry each of them is listed under, and the members of an entry a form sets.
#pragma once

#include "modules/partners/partners_internal.h"

#include <string>
#include <utility>
#include <vector>

namespace svc::partners {

// The clinic's own active services whose name, code or category holds q, at most limit.
std::vector<Json> internalServices(Request& req, const std::string& q, std::size_t limit);
// The catalogue entry of a clinic service, and the change that makes it when there is none.
std::pair<std::string, std::vector<CentralChange>> catalogueEntryFor(Scope& s, const Json& service);

// The catalogue's entries whose code, name, category or specialty holds q, by name, each with
// its form's names and how many offerings use it.
Json catalogueRows(Scope& s, const std::string& q);
// The entry with the form's members the body sends (code, type, category, specialty,
// description); 400 for a member that is not text.
Json withCatalogueFields(const Json& body, Json entry);
// 403 unless the caller administers the organisation.
void requireCatalogueAdmin(Scope& s);

} // namespace svc::partners
