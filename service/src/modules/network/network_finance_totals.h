// Running totals of the network's financial records: one document per organisation and service
// day holding each currency's figures, changed in the same batch as every record it counts, so
// the overview and the command centre read a year of figures without reading the records.
#pragma once

#include "access/central_documents.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace svc::network {

inline constexpr const char* kFinanceTotals = "network_finance_totals";
// The records of each service day, newest first, so a page of the list reads only its days.
inline constexpr const char* kFinanceDays = "network_finance_days";

// The figures of one currency, amounts in cents so that sums stay exact.
struct FinanceFigures {
    enum : std::size_t {
        Services,
        Gross,
        Patient,
        ThirdParty,
        Collected,
        Outstanding,
        PartnerPayable,
        Settled,
        Unsettled,
        ClaimsPending,
        ClaimsRejected,
        Records, // voided ones too
        Count
    };
    std::array<long long, Count> v{};
    void add(const FinanceFigures& o, long long sign = 1);
    bool empty() const;
};

// What one record counts for, by currency and service day; a voided one counts only among the
// records.
struct FinanceShare {
    std::string currency, day;
    FinanceFigures figures;
};
std::optional<FinanceShare> shareOf(const Json& record);

// The changes to the day documents for records moving from `before` (none when new) to
// `after` (none when removed), each day document written over the version read; a new record
// also joins its day's list.
struct RecordMove {
    std::string id;
    const Json* before = nullptr;
    const Json* after = nullptr;
};
std::vector<CentralChange> totalsChanges(CentralDocuments& docs, const std::string& org,
                                         const std::vector<RecordMove>& moves);

// The totals per currency over the service days from..to (empty for open ends), from the day
// documents; only the currency when one is named.
std::map<std::string, FinanceFigures> storedTotals(CentralDocuments& docs, const std::string& org,
                                                   const std::string& from, const std::string& to,
                                                   const std::string& currency);

// The ids of a page of the records of the service days from..to, newest first, of the
// currency when one is named; and how many records there are in all.
struct FinancePage {
    std::vector<std::string> ids;
    long long total = 0;
};
FinancePage storedPage(CentralDocuments& docs, const std::string& org, const std::string& from,
                       const std::string& to, const std::string& currency, long long offset,
                       long long limit);

// The ids of every record, from the day lists.
std::set<std::string> storedIds(CentralDocuments& docs, const std::string& org);

// The same figures counted from the records themselves.
std::map<std::string, FinanceFigures> countedTotals(const std::vector<CentralDocument>& records);

// The summary's "totals" list, in currency order.
Json totalsJson(const std::map<std::string, FinanceFigures>& totals);

} // namespace svc::network
