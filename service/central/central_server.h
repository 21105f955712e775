// The central system as a server of its own: the in-process form's operations and the general
// store on one PostgreSQL database, answered to signed local services over HTTPS. Nothing is
// kept between requests but in the database, so several may run on one.
#pragma once

#include "access/central_protocol.h"
#include "access/central_store.h"
#include "core/core.h"
#include "core/crypto.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace svc::central {

// The headers of a request, lower-case names.
using Headers = std::map<std::string, std::string>;

class CentralServer {
public:
    struct Options {
        std::string database; // libpq URI
        std::string schema = "velmora_central";
        crypto::Key sealKey{}; // seals second-factor keys and computers' secrets
        std::set<std::string> platformOrganizations;
        std::size_t poolSize = 64; // one connection for each worker
        // The network's collections as the modules built into the server declare them: kept
        // at start, and the one declaration an ordinary organisation's computer may give.
        std::vector<CentralCollection> collections;
    };
    explicit CentralServer(Options options);

    // One request: POST /v1/<operation> with a JSON body.
    Response handle(const std::string& method, const std::string& path, const Headers& headers,
                    const std::string& body);

    // Operators' tools: a computer of an organisation with its secret (the platform's own
    // computers are enrolled so), and a computer removed at once.
    Json enrol(const std::string& organizationId, const std::string& installationId,
               const std::string& name);
    bool revoke(const std::string& deviceId);
    // The registered computers, of one organisation or of all: {id, organizationId,
    // installationId, name, status} by organisation and name.
    std::vector<CentralDevice> computers(const std::string& organizationId);

    LocalCentral& store() { return *store_; }

private:
    struct Caller;
    Caller identify(const Headers& headers, const std::string& method, const std::string& path,
                    const std::string& body);
    Json dispatch(const std::string& op, Caller& caller, const Json& args);
    Json documentsCall(const std::string& op, Caller& caller, const Json& args);
    std::string documentsOf(const Caller& caller, const Json& args);
    std::string listDocuments(const Caller& caller, const Json& args);

    Json issueSecret(const CentralDevice& device);
    bool granted(const Caller& caller, const std::string& subject, const std::string& kind);
    void grant(const Caller& caller, const std::string& subject, const std::string& kind,
               long long ttlMs);
    bool founded(const Caller& caller, const std::string& organizationId);
    // Whether the caller proved a sign-in step of one of the organisation's accounts lately.
    bool provedAccountOf(const Caller& caller, const std::string& organizationId);
    void declareFromStore(const std::string& collection);

    Options options_;
    std::unique_ptr<LocalCentral> store_;
};

} // namespace svc::central
