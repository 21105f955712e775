// The directory's summary of the organisation's providers (kept_summary.h): per provider what
// the directory filters and shows, so a directory page reads it instead of every provider
// record. applyWithColumns keeps it in the batch of each change.
#include "core/request.h"
#include "modules/partners/kept_summary.h"
#include "modules/partners/partners.h"
#include "modules/partners/partners_labels.h"

#include <algorithm>
#include <tuple>

namespace svc::partners {
namespace {

// Each provider's records grouped by provider, in the store's order (by id).
std::map<std::string, std::vector<Json>> byProvider(CentralDocuments& docs, const std::string& org,
                                                    const char* collection) {
    std::map<std::string, std::vector<Json>> out;
    for (auto& d : all(docs, org, collection))
        out[text(d, "providerId")].push_back(std::move(d));
    return out;
}

} // namespace

const KeptSummary& directorySummary() {
    static const KeptSummary s{kDirectory, 2};
    return s;
}

Json directoryOfferings(const std::vector<Json>& offerings) {
    using Item = std::tuple<bool, double, std::string, std::string, std::string>; // unpriced last
    std::map<std::vector<std::string>, std::vector<Item>> rows;
    for (const auto& o : offerings) {
        const auto p = o.find("cashPrice");
        const bool priced = p != o.end() && p->is_number();
        rows[{text(o, "locationId"), text(o, "status"), text(o, "serviceCategory"),
              text(o, "availabilityType"), text(o, "catalogServiceId"), text(o, "specialty")}]
            .emplace_back(!priced, priced ? p->get<double>() : 0.0, text(o, "providerServiceName"),
                          text(o, "serviceName"), text(o, "id"));
    }
    Json out = Json::array();
    for (auto& [key, items] : rows) {
        std::sort(items.begin(), items.end());
        Json row(key);
        Json list = Json::array();
        for (const auto& [unpriced, price, own, service, id] : items)
            list.push_back({unpriced ? Json() : Json(price), own, service, id});
        row.push_back(std::move(list));
        out.push_back(std::move(row));
    }
    return out;
}

Json directoryEntryOf(const Json& provider, const Json& columns,
                      const std::vector<Json>& offerings) {
    const std::string trading = text(provider, "tradingName");
    return {{"name", trading.empty() ? text(provider, "legalEntityName") : trading},
            {"providerType", provider.value("providerType", Json())},
            {"networkStatus", provider.value("networkStatus", Json())},
            {"credentials", columns.value("credentials", Json::array())},
            {"locations", columns.value("locations", Json::array())},
            {"offerings", directoryOfferings(offerings)}};
}

std::shared_ptr<const SummaryEntries> directoryEntries(CentralDocuments& docs,
                                                       const std::string& org) {
    return keptEntries(docs, org, directorySummary(), [&] {
        // The providers, their locations, credentials and offerings read a collection at a
        // time.
        auto locations = byProvider(docs, org, kLocations);
        auto credentials = byProvider(docs, org, kCredentials);
        auto offerings = byProvider(docs, org, kServices);
        SummaryEntries out;
        for (const auto& p : all(docs, org, kProviders)) {
            const std::string id = text(p, "id");
            out[id] = directoryEntryOf(p, columnsOf(locations[id], credentials[id]), offerings[id]);
        }
        return out;
    });
}

} // namespace svc::partners
