// Running totals of the network's financial records: one document per organisation and service
// day holding each currency's figures, changed in the same batch as every record it counts, so
// the overview and the command centre read a year of figures without reading the records.
#pragma once

#include "access/central_documents.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace svc::network {

inline constexpr const char* kFinanceTotals = "network_finance_totals";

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
        Count
    };
    std::array<long long, Count> v{};
    void add(const FinanceFigures& o, long long sign = 1);
    bool empty() const;
};

// What one record counts for, by currency and service day; none for a voided record.
struct FinanceShare {
    std::string currency, day;
    FinanceFigures figures;
};
std::optional<FinanceShare> shareOf(const Json& record);

// The changes to the day documents for records moving from `before` (none when new) to
// `after` (none when removed), each day document written over the version read.
std::vector<CentralChange>
totalsChanges(CentralDocuments& docs, const std::string& org,
              const std::vector<std::pair<const Json*, const Json*>>& moves);

// The totals per currency over the service days from..to (empty for open ends), from the day
// documents; only the currency when one is named.
std::map<std::string, FinanceFigures> storedTotals(CentralDocuments& docs, const std::string& org,
                                                   const std::string& from, const std::string& to,
                                                   const std::string& currency);

// The same figures counted from the records themselves.
std::map<std::string, FinanceFigures> countedTotals(const std::vector<CentralDocument>& records);

// The summary's "totals" list, in currency order.
Json totalsJson(const std::map<std::string, FinanceFigures>& totals);

} // namespace svc::network
