// The directory's summary of the organisation's providers: a few documents beside the records,
// each holding the entries of the providers whose id falls in it, so a directory page reads
// them instead of every provider record. applyWithColumns keeps them in the batch of each
// change; an organisation whose summary is missing or of an older layout is counted from the
// records once.
#include "core/request.h"
#include "modules/partners/partners.h"
#include "modules/partners/partners_labels.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <tuple>

namespace svc::partners {
namespace {

constexpr int kShards = 16;
constexpr int kLayout = 1;
// Written in every batch that changes the summary (whatever its version), so one small read
// tells whether the entries this service last read still hold.
constexpr const char* kStamp = "stamp";

CentralChange stamped() {
    return {CentralChange::Kind::Put, kDirectory, kStamp, Json{{"layout", kLayout}}, -1};
}

// The entries last read per organisation, with the stamp they were read under.
struct Cached {
    long long version = 0;
    std::string updatedAt;
    std::shared_ptr<const DirectoryEntries> entries;
};
std::mutex& cacheMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, Cached>& cache() {
    static std::map<std::string, Cached> c;
    return c;
}

std::string shardOf(const std::string& providerId) {
    std::uint32_t h = 2166136261u; // FNV-1a: stable across runs and builds
    for (unsigned char c : providerId)
        h = (h ^ c) * 16777619u;
    char id[16];
    std::snprintf(id, sizeof id, "shard-%02u", static_cast<unsigned>(h % kShards));
    return id;
}

std::string shardName(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "shard-%02d", i);
    return id;
}

std::vector<CentralDocument> shards(CentralDocuments& docs, const std::string& org) {
    CentralQuery q;
    q.limit = 500;
    std::vector<CentralDocument> out;
    for (auto& d : docs.list(org, kDirectory, q).items)
        if (d.id != kStamp)
            out.push_back(std::move(d));
    return out;
}

bool current(const CentralDocument& d) {
    return d.body.value("layout", 0) == kLayout && d.body.contains("providers") &&
           d.body["providers"].is_object();
}

// Each provider's records grouped by provider, in the store's order (by id).
std::map<std::string, std::vector<Json>> byProvider(CentralDocuments& docs, const std::string& org,
                                                    const char* collection) {
    std::map<std::string, std::vector<Json>> out;
    for (auto& d : all(docs, org, collection))
        out[text(d, "providerId")].push_back(std::move(d));
    return out;
}

} // namespace

Json directoryOfferings(const std::vector<Json>& offerings) {
    using Item = std::tuple<bool, double, std::string, std::string>; // unpriced last
    std::map<std::vector<std::string>, std::vector<Item>> rows;
    for (const auto& o : offerings) {
        const auto p = o.find("cashPrice");
        const bool priced = p != o.end() && p->is_number();
        rows[{text(o, "locationId"), text(o, "status"), text(o, "serviceCategory"),
              text(o, "availabilityType"), text(o, "catalogServiceId"), text(o, "specialty")}]
            .emplace_back(!priced, priced ? p->get<double>() : 0.0, text(o, "providerServiceName"),
                          text(o, "serviceName"));
    }
    Json out = Json::array();
    for (auto& [key, items] : rows) {
        std::sort(items.begin(), items.end());
        Json row(key);
        Json list = Json::array();
        for (const auto& [unpriced, price, own, service] : items)
            list.push_back({unpriced ? Json() : Json(price), own, service});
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

std::map<std::string, long long> keepDirectoryEntries(CentralDocuments& docs,
                                                      const std::string& org,
                                                      const std::map<std::string, Json>& entries,
                                                      std::vector<CentralChange>& changes) {
    std::map<std::string, std::vector<const std::pair<const std::string, Json>*>> byShard;
    for (const auto& e : entries)
        byShard[shardOf(e.first)].push_back(&e);
    std::map<std::string, long long> read;
    for (const auto& [id, list] : byShard) {
        auto d = docs.get(org, kDirectory, id);
        // Until the summary is made whole from the records, writes leave it to that count.
        if (!d || !current(*d))
            continue;
        read[id] = d->version;
        Json body = std::move(d->body);
        for (const auto* e : list)
            body["providers"][e->first] = e->second;
        changes.push_back({CentralChange::Kind::Put, kDirectory, id, std::move(body), d->version});
    }
    if (!read.empty())
        changes.push_back(stamped());
    return read;
}

bool directoryMoved(CentralDocuments& docs, const std::string& org,
                    const std::map<std::string, long long>& read) {
    for (const auto& [id, version] : read) {
        auto d = docs.get(org, kDirectory, id);
        if (!d || d->version != version)
            return true;
    }
    return false;
}

std::shared_ptr<const DirectoryEntries> directoryEntries(CentralDocuments& docs,
                                                         const std::string& org) {
    // The stamp is read before the entries: a change between the two only makes the next read
    // look again.
    const auto stamp = docs.get(org, kDirectory, kStamp);
    if (stamp) {
        std::lock_guard<std::mutex> lock(cacheMutex());
        auto it = cache().find(org);
        if (it != cache().end() && it->second.version == stamp->version &&
            it->second.updatedAt == stamp->updatedAt)
            return it->second.entries;
    }
    std::vector<CentralDocument> kept = shards(docs, org);
    auto out = std::make_shared<DirectoryEntries>();
    const bool whole = kept.size() == kShards && std::all_of(kept.begin(), kept.end(), current);
    if (whole) {
        for (auto& d : kept)
            for (auto& [id, e] : d.body["providers"].items())
                (*out)[id] = std::move(e);
        if (stamp) {
            std::lock_guard<std::mutex> lock(cacheMutex());
            cache()[org] = {stamp->version, stamp->updatedAt, out};
        }
        return out;
    }
    // Counted from the records, once: the providers, their locations, credentials and
    // offerings read a collection at a time.
    auto locations = byProvider(docs, org, kLocations);
    auto credentials = byProvider(docs, org, kCredentials);
    auto offerings = byProvider(docs, org, kServices);
    std::vector<Json> bodies(kShards, Json{{"layout", kLayout}, {"providers", Json::object()}});
    for (const auto& p : all(docs, org, kProviders)) {
        const std::string id = text(p, "id");
        Json entry = directoryEntryOf(p, columnsOf(locations[id], credentials[id]), offerings[id]);
        bodies[std::stoi(shardOf(id).substr(6))]["providers"][id] = entry;
        (*out)[id] = std::move(entry);
    }
    std::map<std::string, long long> versions;
    for (const auto& d : kept)
        versions[d.id] = d.version;
    std::vector<CentralChange> changes;
    for (int i = 0; i < kShards; ++i) {
        const std::string id = shardName(i);
        const auto v = versions.find(id);
        changes.push_back({CentralChange::Kind::Put, kDirectory, id, std::move(bodies[i]),
                           v == versions.end() ? 0 : v->second});
    }
    changes.push_back(stamped());
    try {
        docs.apply(org, changes);
    } catch (const HttpError& e) {
        if (e.status != 409) // another reader or writer got there first: the next read decides
            throw;
    }
    return out;
}

} // namespace svc::partners
