// Keys under the wrap key: sealing of secrets and stored documents, named secrets, JWTs.
#pragma once

#include <atomic>

#include "core/core.h"
#include "core/crypto.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace svc {

class Db;

// Secrets kept sealed in one database's `secrets` table under one key.
class SecretStore {
public:
    SecretStore(Db& db, crypto::Key key) : db_(db), key_(key) {}
    // The secret called name; made from `bytes` random bytes on first use.
    std::string getOrCreate(const std::string& name, std::size_t bytes = 32);
    std::optional<std::string> get(const std::string& name);
    void put(const std::string& name, const std::string& value);
    void remove(const std::string& name);

    std::string seal(std::string_view plain) const { return crypto::seal(key_, plain); }
    std::optional<std::string> open(std::string_view sealed) const {
        return crypto::open(key_, sealed);
    }

private:
    Db& db_;
    crypto::Key key_;
    std::mutex mutex_;
    std::mutex cacheMutex_;
    std::map<std::string, std::string> cache_; // opened once: the token secret is read per request
};

struct JwtError {
    std::string code;    // TOKEN_INVALID, TOKEN_EXPIRED
    std::string message; // a sentence for the user
};

// The installation's keys: all derived from the wrap key, never written in clear.
class Vault {
public:
    // wrapKey: the text the application sends with `start` (64 hex digits as a rule).
    explicit Vault(std::string_view wrapKey);

    const crypto::Key& serviceKey() const { return serviceKey_; }       // seals service.db secrets
    const crypto::Key& clinicWrapKey() const { return clinicWrapKey_; } // wraps clinic keys
    // A sealed value that only this wrap key opens; kept to refuse another key at start.
    std::string makeCheck() const;
    bool check(const std::string& sealedCheck) const;

    // Installation-wide named secrets (service.db); set once the service database is open.
    void attach(SecretStore* store) { secrets_ = store; }
    SecretStore& secrets() const;

    // HS256 JWT signed with the installation's token secret. `exp` = now + ttlSeconds and
    // `iat` are added unless present.
    std::string signJwt(Json claims, long long ttlSeconds) const;
    // The claims, or the reason the token is refused (bad form, signature, alg, expiry).
    std::variant<Json, JwtError> verifyJwt(const std::string& token) const;
    // Tokens signed before this moment (ms since the epoch) are refused as expired: a restore
    // replaces the records their sessions were opened on.
    void refuseTokensBefore(long long epochMs) { notBeforeMs_ = epochMs; }

private:
    crypto::Key serviceKey_{};
    crypto::Key clinicWrapKey_{};
    crypto::Key checkKey_{};
    SecretStore* secrets_ = nullptr;
    std::atomic<long long> notBeforeMs_{0};
    // Tokens whose signature and form held, by a hash of their text: every request of a
    // session brings the same token. Their times are checked on every request.
    struct Signed {
        std::string token, secret;
        Json claims;
    };
    mutable std::mutex signedMutex_;
    mutable std::unordered_map<std::size_t, Signed> signed_;
};

// JWT without a vault (tests, tools): sign and verify with an explicit secret.
std::string signJwtWith(const std::string& secret, const Json& claims);
std::variant<Json, JwtError> verifyJwtWith(const std::string& secret, const std::string& token,
                                           long long nowSeconds);

} // namespace svc
