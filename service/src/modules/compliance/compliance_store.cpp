/*
 * Reads and writes compliance documents through the central system, with the organisation fixed
 * when a Store is made and passed along in each read and write. A route makes a Store, reads with
 * find, need or all, and hands its changes to apply; put does so for a single change. auditEntry
 * only builds an entry, which is stored when the caller adds it to a batch. The collections are
 * declared separately, by declareCollections.
 */
#include "modules/compliance/compliance_store.h"

namespace svc::compliance {

namespace {
CentralCollection shared(const char* name, std::vector<std::string> filters = {},
                         std::vector<std::string> search = {},
                         std::vector<std::string> parties = {}) {
    CentralCollection c;
    c.name = name;
    c.shared = true;
    c.filters = std::move(filters);
    c.search = std::move(search);
    c.parties = std::move(parties);
    return c;
}
} // namespace

void declareCollections(CentralDocuments& docs) {
    docs.declare(shared(kDocuments, {"code"}, {"title"}));
    docs.declare(shared(kCodes));
    docs.declare(shared(kVersions, {"documentId", "status"}));
    docs.declare(shared(kApprovals, {"versionId"}));
    docs.declare(shared(kReviews, {"versionId", "documentId"}));
    docs.declare(shared(kRules, {"documentId", "role", "activation"}));
    // The empty list stands in for the search fields, so that organizationId lands in parties, the
    // last argument.
    docs.declare(shared(kAssignments, {"accountId", "versionId", "documentId", "status"}, {},
                        {"organizationId"}));
    docs.declare(shared(kAudit));
}

Store::Store(Request& req, std::string organizationId)
    : central(Central::of(*req.service)), caller(req.user()), org_(std::move(organizationId)) {
    // A failure here leaves no Store at all, so the methods don't check again.
    central.requireOnline();
}

std::optional<CentralDocument> Store::find(const std::string& collection, const std::string& id) {
    // An empty id or one over 200 bytes counts as not found without a call, so need answers it
    // with its 404.
    if (id.empty() || id.size() > 200)
        return std::nullopt;
    return central.documents().get(org_, collection, id);
}

CentralDocument Store::need(const std::string& collection, const std::string& id,
                            const std::string& missing) {
    auto d = find(collection, id);
    if (!d)
        throw HttpError::notFound(missing);
    return *d;
}

std::vector<CentralDocument> Store::all(const std::string& collection,
                                        std::map<std::string, Json> where) {
    std::vector<CentralDocument> out;
    CentralQuery q;
    q.where = std::move(where);
    q.limit = 500;
    for (;;) {
        CentralPage page = central.documents().list(org_, collection, q);
        for (auto& d : page.items)
            out.push_back(std::move(d));
        // Only an empty next ends the loop, not a short page: 1200 matches in full pages take
        // three calls, of 500, 500 and 200.
        if (page.next.empty())
            return out;
        q.after = page.next;
    }
}

std::vector<CentralDocument> Store::apply(const std::vector<CentralChange>& changes) {
    return central.documents().apply(org_, changes);
}

CentralDocument Store::put(const std::string& collection, const std::string& id, const Json& body,
                           long long expectedVersion) {
    CentralChange c;
    c.collection = collection;
    c.id = id;
    c.body = body;
    c.expectedVersion = expectedVersion;
    return apply({c}).front();
}

CentralChange Store::auditEntry(const std::string& action, const std::string& subject,
                                const Json& details) const {
    CentralChange c;
    c.collection = kAudit;
    c.body = {{"action", action},
              {"subject", subject},
              {"actorId", caller.userId},
              {"actorName", caller.name},
              {"actorRole", caller.role},
              {"details", details},
              {"at", nowIso()}};
    return c;
}

Json withId(const CentralDocument& d) {
    Json out = {{"id", d.id}};
    for (auto& [k, v] : d.body.items())
        if (k != "id")
            out[k] = v;
    return out;
}

} // namespace svc::compliance
