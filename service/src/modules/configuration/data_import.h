// The data import's table of types: each names its template columns, the columns it needs
// and how one row is matched against the stored records and written. Modules that own a
// collection add their own type with registerImportType.
#pragma once

#include "core/core.h"
#include "core/db.h"

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace svc::imp {

struct Column {
    std::string header;                 // as in the template
    std::string key;                    // the key the writer reads
    bool required = false;              // rows without a value are invalid
    std::vector<std::string> aliases{}; // other headers files use for it
};

// What one row's writer is given. In a preview the writes are rolled back at the end.
struct RowContext {
    Request& req;
    ClinicContext& clinic;
    Tx& tx;
    std::string siteId; // "" for none
    bool updateExisting = false;
    // Figures of the visit and item matching.
    long long visitsFound = 0, itemsFound = 0, unmatchedVisits = 0, unmatchedItems = 0;
    // The row's draft, when its type makes one; its writer may take what it holds.
    std::any* draft = nullptr;
    bool siteFound = false; // siteId was found in this transaction (a row stored with it)
};

struct Outcome {
    std::string status; // NEW, UPDATE, EXISTS
    std::string displayName;
    std::string reason;
};

struct ImportType {
    std::string code;
    std::vector<Column> columns;
    // Collections that must exist for the type to be imported (else TYPE_NOT_READY).
    std::vector<std::string> needs;
    // Matches and writes one row (values by column key, trimmed). Throw HttpError to mark
    // the row invalid; its writes are then undone.
    std::function<Outcome(RowContext&, const Json& values)> apply;
    // Optional: what the writer can work out from a row's values alone, before the transaction
    // and on any thread (it must not read the store). A batch's rows are drafted on a few
    // threads, and the writer finds a row's draft in RowContext::draft.
    std::function<std::any(const Records& records, const Caller* by, const std::string& siteId,
                           const Json& values)>
        draft{};
};

void registerImportType(ImportType type);
const ImportType* importType(const std::string& code);

// Runs a route of another module inside the caller's transaction, as the caller, so a row
// goes through the same checks as a record made on its screen. Gives the reply's JSON.
Json dispatch(RowContext& ctx, const std::string& method, const std::string& path,
              const Json& body);

// When a row of the clinic's history happened, as the store writes times: a date alone is
// taken at noon of that local day, a date and time as written. None for a date not in the past
// (the record then keeps the moment it was written).
std::optional<std::string> historicInstant(const std::string& date);
// The clinic's day of a visit: its visit date, else the day it was registered.
std::string visitDay(const Json& visit);
// Dates the record just written on its day of the past (see historicInstant).
void dateOnItsDay(RowContext& ctx, const std::string& collection, const std::string& id,
                  const std::string& date);

struct ImportTypeRegistrar {
    explicit ImportTypeRegistrar(ImportType type) { registerImportType(std::move(type)); }
};

} // namespace svc::imp
