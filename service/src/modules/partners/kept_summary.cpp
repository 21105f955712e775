#include "modules/partners/kept_summary.h"

#include "core/crypto.h"
#include "core/request.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace svc::partners {
namespace {

constexpr int kShards = 16;
constexpr const char* kStamp = "stamp";

std::string shardName(std::uint32_t i) {
    char id[16];
    std::snprintf(id, sizeof id, "shard-%02u", static_cast<unsigned>(i));
    return id;
}

std::uint32_t shardOf(const std::string& key) {
    std::uint32_t h = 2166136261u; // FNV-1a: the same in every run and build
    for (unsigned char c : key)
        h = (h ^ c) * 16777619u;
    return h % kShards;
}

// Each stamp is new: two batches writing it at once may leave one version, never one mark.
CentralChange stamped(const KeptSummary& summary, long long expectedVersion = -1) {
    return {CentralChange::Kind::Put, summary.collection, kStamp,
            Json{{"layout", summary.layout}, {"mark", crypto::uuid()}}, expectedVersion};
}

bool current(const CentralDocument& d, const KeptSummary& summary) {
    return d.body.value("layout", 0) == summary.layout && d.body.contains("entries") &&
           d.body["entries"].is_object();
}

// The entries last read per summary and organisation, with the stamp they were read under.
struct Cached {
    long long version = 0;
    std::string mark;
    std::shared_ptr<const SummaryEntries> entries;
};
std::mutex& cacheMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, Cached>& cache() {
    static std::map<std::string, Cached> c;
    return c;
}

} // namespace

std::shared_ptr<const SummaryEntries> keptEntries(CentralDocuments& docs, const std::string& org,
                                                  const KeptSummary& summary,
                                                  const std::function<SummaryEntries()>& count) {
    const std::string cacheKey = std::string(summary.collection) + "/" + org;
    // The stamp is read before the entries: a change between the two only makes the next read
    // look again.
    const auto stamp = docs.get(org, summary.collection, kStamp);
    if (stamp) {
        std::lock_guard<std::mutex> lock(cacheMutex());
        auto it = cache().find(cacheKey);
        if (it != cache().end() && it->second.version == stamp->version &&
            it->second.mark == text(stamp->body, "mark"))
            return it->second.entries;
    }
    CentralQuery q;
    q.limit = 500;
    std::vector<CentralDocument> kept;
    for (auto& d : docs.list(org, summary.collection, q).items)
        if (d.id != kStamp)
            kept.push_back(std::move(d));
    auto out = std::make_shared<SummaryEntries>();
    const bool whole =
        kept.size() == kShards &&
        std::all_of(kept.begin(), kept.end(), [&](auto& d) { return current(d, summary); });
    if (whole) {
        for (auto& d : kept)
            for (auto& [key, e] : d.body["entries"].items())
                (*out)[key] = std::move(e);
        if (stamp) {
            std::lock_guard<std::mutex> lock(cacheMutex());
            cache()[cacheKey] = {stamp->version, text(stamp->body, "mark"), out};
        }
        return out;
    }
    *out = count();
    std::vector<Json> bodies(kShards,
                             Json{{"layout", summary.layout}, {"entries", Json::object()}});
    for (const auto& [key, e] : *out)
        bodies[shardOf(key)]["entries"][key] = e;
    std::map<std::string, long long> versions;
    for (const auto& d : kept)
        versions[d.id] = d.version;
    std::vector<CentralChange> changes;
    for (std::uint32_t i = 0; i < kShards; ++i) {
        const auto v = versions.find(shardName(i));
        changes.push_back({CentralChange::Kind::Put, summary.collection, shardName(i),
                           std::move(bodies[i]), v == versions.end() ? 0 : v->second});
    }
    // Counted under the stamp read above: a write that stamped it since is not in the count,
    // so the count is refused and the next read counts again.
    changes.push_back(stamped(summary, stamp ? stamp->version : 0));
    try {
        docs.apply(org, changes);
    } catch (const HttpError& e) {
        if (e.status != 409) // another reader or writer got there first: the next read decides
            throw;
    }
    return out;
}

std::map<std::string, long long> keepEntries(CentralDocuments& docs, const std::string& org,
                                             const KeptSummary& summary,
                                             const SummaryEntries& entries,
                                             std::vector<CentralChange>& changes) {
    std::map<std::uint32_t, std::vector<const SummaryEntries::value_type*>> byShard;
    for (const auto& e : entries)
        byShard[shardOf(e.first)].push_back(&e);
    std::map<std::string, long long> read;
    for (const auto& [shard, list] : byShard) {
        const std::string id = shardName(shard);
        auto d = docs.get(org, summary.collection, id);
        // Until the summary is counted whole from the records, writes leave it to that count.
        if (!d || !current(*d, summary))
            continue;
        read[id] = d->version;
        Json body = std::move(d->body);
        for (const auto* e : list)
            body["entries"][e->first] = e->second;
        changes.push_back(
            {CentralChange::Kind::Put, summary.collection, id, std::move(body), d->version});
    }
    // Stamped even when the summary is not yet whole: a first count running meanwhile then
    // knows it missed this write.
    if (!byShard.empty())
        changes.push_back(stamped(summary));
    return read;
}

bool keptMoved(CentralDocuments& docs, const std::string& org, const KeptSummary& summary,
               const std::map<std::string, long long>& read) {
    for (const auto& [id, version] : read) {
        auto d = docs.get(org, summary.collection, id);
        if (!d || d->version != version)
            return true;
    }
    return false;
}

std::vector<CentralDocument>
applyKept(CentralDocuments& docs, const std::string& org, const KeptSummary& summary,
          const std::function<std::vector<CentralChange>(SummaryEntries&)>& make) {
    for (int attempt = 0;; ++attempt) {
        SummaryEntries entries;
        std::vector<CentralChange> changes = make(entries);
        const auto read = keepEntries(docs, org, summary, entries, changes);
        try {
            return docs.apply(org, changes);
        } catch (const HttpError& e) {
            if (e.status != 409 || attempt >= 2 || !keptMoved(docs, org, summary, read))
                throw;
        }
    }
}

} // namespace svc::partners
