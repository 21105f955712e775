// The central system's general store: the records that belong to the network or the platform
// rather than to one clinic, as collections of versioned JSON documents, each collection kept
// per organisation or shared by all. Modules declare their collections; lists filter on the
// declared members, search the declared ones and come in pages; a batch of changes applies
// whole or not at all.
#pragma once

#include "core/core.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace svc {

struct CentralCollection {
    std::string name;                 // [a-z0-9_]{1,64}
    bool shared = false;              // one set for every organisation
    std::vector<std::string> filters; // top-level members lists may filter on
    std::vector<std::string> search;  // top-level members a search text looks in
    // A shared collection's members that name organisations (an id, or a list of ids): an
    // organisation reads and writes only the documents it is named in. An empty organisation
    // id (the platform's own view) sees them all.
    std::vector<std::string> parties;
    // Each document kept sealed at rest under the central system's own key: only the members
    // named above stay readable in the store, for its filters, search and parties.
    bool sealed = false;
};

struct CentralDocument {
    std::string id;
    Json body;
    long long version = 0;
    std::string updatedAt;
};

struct CentralQuery {
    std::map<std::string, Json> where; // declared filter member: the value it must equal
    std::string search;                // in any search member, any case
    std::string after;                 // the last id of the previous page
    std::string upTo;                  // when set, the last id a list may give (counts aside)
    int limit = 50;                    // 1 to 500
};

struct CentralPage {
    std::vector<CentralDocument> items; // by id
    std::string next;                   // the after of the next page; empty on the last
};

// A document as the store keeps it: its body as the JSON object's text.
struct CentralDocumentText {
    std::string id, body;
    long long version = 0;
    std::string updatedAt;
};

struct CentralTextPage {
    std::vector<CentralDocumentText> items;
    std::string next;
};

// One change of a batch. expectedVersion: -1 whatever is stored, 0 only when new, else the
// version the writer read.
struct CentralChange {
    enum class Kind { Put, Remove };
    Kind kind = Kind::Put;
    std::string collection, id; // a put without an id makes a new document
    Json body;                  // a JSON object (puts)
    long long expectedVersion = -1;
};

// Throws std::invalid_argument when a name of the collection or its members is not plain.
void checkCollectionNames(const CentralCollection& c);
// The collections declared to the in-process stores so far, by name.
std::vector<CentralCollection> declaredCentralCollections();

class CentralDocuments {
public:
    virtual ~CentralDocuments() = default;

    // A module's collection, declared once when its routes are added
    // (`Central::of(service).documents().declare(...)`); it lasts while the service runs.
    virtual void declare(const CentralCollection& collection) = 0;

    // organizationId names the scope of a per-organisation collection; a shared one ignores it.
    virtual std::optional<CentralDocument> get(const std::string& organizationId,
                                               const std::string& collection,
                                               const std::string& id) = 0;
    // 400 INVALID_FILTER for a member that is not a declared filter.
    virtual CentralPage list(const std::string& organizationId, const std::string& collection,
                             const CentralQuery& query) = 0;
    // Every document the query matches from its after on (its limit aside), by id: a remote
    // form fetches them in as few replies as it may.
    virtual std::vector<CentralDocument> listAll(const std::string& organizationId,
                                                 const std::string& collection, CentralQuery query);
    // A page as list gives it, the bodies as text (a server passes them on unparsed), of up to
    // 5,000 documents.
    virtual CentralTextPage listText(const std::string& organizationId,
                                     const std::string& collection, const CentralQuery& query);
    // How many documents the query's filters and search match (its after and limit aside).
    virtual long long count(const std::string& organizationId, const std::string& collection,
                            const CentralQuery& query) = 0;
    // Gives the documents as written (a removed one with its last version). A version that no
    // longer matches refuses the whole batch (409 VERSION_CHANGED), a removal of nothing 404.
    virtual std::vector<CentralDocument> apply(const std::string& organizationId,
                                               const std::vector<CentralChange>& changes) = 0;
    // The names of the declared collections kept per organisation.
    virtual std::vector<std::string> perOrganisation() { return {}; }

protected:
    // One read of listAll: a page, or as many pages from the query's after on as one reply of
    // a remote form brings.
    virtual CentralPage listPages(const std::string& organizationId, const std::string& collection,
                                  const CentralQuery& query) {
        return list(organizationId, collection, query);
    }
};

} // namespace svc
