// Helpers shared by the visit routes: the stored visit, its state checks and the summary
// fields the patient's visit list shows.
#pragma once

#include "core/core.h"
#include "core/db.h"
#include "core/records.h"

#include <string>
#include <vector>

namespace svc::visits {

// The eight status words, in their natural order.
const std::vector<std::string>& statusWords();

// The visit types a visit may have.
const std::vector<std::string>& visitTypes();
bool isVisitType(const std::string& type);

bool hasRole(const Caller& caller, const std::vector<std::string>& roles);

// The stored visit, or 404 "The visit was not found.".
Json requireVisit(Conn& c, Records& records, const std::string& id);
// 409 when the visit is closed: nothing new is added to a closed visit.
void requireOpen(const Json& visit);
// 409 when the visit is closed: its records are kept as they were at its close.
void requireChangeable(const Json& visit);
// The same for a record of a visit (a note, a diagnosis): its visit, when stored, must be open.
void requireVisitOfRecordOpen(Conn& c, Records& records, const Json& record);

// Every document of a collection whose indexed field equals value, oldest first.
std::vector<Json> listBy(Conn& c, const std::string& collection, const std::string& field,
                         const std::string& value);

// Recomputes what the visit carries about its notes and diagnoses (hasTriage,
// seenByDoctorName, clinicalPreview, primaryDx) from the stored records.
void refreshDigest(Tx& tx, Records& records, const std::string& visitId);

// Applies only the allowed keys of a body, refusing any other with 400.
Json onlyKeys(const Json& body, const std::vector<std::string>& allowed, const std::string& what);

// What a visit that came through the healthcare network still owes: {network, visitId,
// obligations: [{id, serviceType, status, missing, bookingReference}]}.
Json networkDocumentation(Conn& c, Records& records, const Json& visit);

// The modules whose records a visit embeds (laboratory orders, dispensations) sit above this
// one and say at start how a visit shows each of their records. A collection whose module has
// not said so is not embedded.
using EmbeddedView = Json (*)(const Json& record);
void setEmbeddedView(const std::string& collection, EmbeddedView view);
EmbeddedView embeddedView(const std::string& collection);

} // namespace svc::visits
