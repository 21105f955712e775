/*
 * Derives an installation's keys from one wrap key, keeps named secrets sealed in a database table
 * with opened values cached in memory, and signs and checks HS256 tokens. A Vault needs a
 * SecretStore attached before it can sign or verify, because the signing secret lives in that
 * store under "token-signing". Verifying has two halves: form and signature, whose outcome is
 * remembered per token, and times, which are compared again on each call. Two mutexes in
 * SecretStore split the work: one guards the cache, the other makes first-time creation happen
 * once.
 */
#include "core/vault.h"

#include "core/db.h"

#include <sodium.h>

#include <cctype>
#include <chrono>
#include <functional>

namespace svc {

namespace {
const char* kCheckText = "velmora wrap key check v1";

bool isHex64(std::string_view s) {
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

long long nowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}
} // namespace

// Gives nullopt when there is no row, but throws when a row exists and does not open, so a wrong
// key is not mistaken for a secret that was never made. The cache lock is not held during the
// database read; two threads that both miss simply both read the row.
std::optional<std::string> SecretStore::get(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        auto it = cache_.find(name);
        if (it != cache_.end())
            return it->second;
    }
    auto row = db_.read(
        [&](Conn& c) { return c.one("SELECT sealed FROM secrets WHERE name = ?", {name}); });
    if (!row)
        return std::nullopt;
    auto plain = crypto::open(key_, row->text(0), name);
    if (!plain)
        throw std::runtime_error("A stored secret could not be unlocked.");
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cache_[name] = *plain;
    return plain;
}

void SecretStore::put(const std::string& name, const std::string& value) {
    std::string sealed = crypto::seal(key_, value, name);
    // The row is written before the cache, so a write that throws leaves the cached value as it
    // was.
    db_.write([&](Tx& tx) {
        tx.exec("INSERT INTO secrets (name, sealed) VALUES (?, ?) "
                "ON CONFLICT(name) DO UPDATE SET sealed = excluded.sealed",
                {name, Blob{sealed}});
    });
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cache_[name] = value;
}

void SecretStore::remove(const std::string& name) {
    db_.write([&](Tx& tx) { tx.exec("DELETE FROM secrets WHERE name = ?", {name}); });
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cache_.erase(name);
}

std::string SecretStore::getOrCreate(const std::string& name, std::size_t bytes) {
    // Held over both the lookup and the insert, so two threads asking for a new name get the same
    // bytes. get() takes the other mutex, so calling it here does not deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto v = get(name))
        return *v;
    std::string fresh = crypto::randomBytes(bytes);
    std::string sealed = crypto::seal(key_, fresh, name);
    // Another process never shares this database, but keep the first one written.
    db_.write([&](Tx& tx) {
        tx.exec("INSERT INTO secrets (name, sealed) VALUES (?, ?) ON CONFLICT(name) DO NOTHING",
                {name, Blob{sealed}});
    });
    // Read back instead of returning fresh: if the insert met an existing row, the stored value is
    // the one that counts. This also fills the cache.
    return *get(name);
}

Vault::Vault(std::string_view wrapKey) {
    crypto::init();
    std::string material;
    // 64 hex digits become the 32 bytes they spell, with upper and lower case giving the same
    // keys; other text is used byte for byte.
    if (isHex64(wrapKey)) {
        std::string lower(wrapKey);
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        material = *crypto::fromHex(lower);
    } else {
        material = std::string(wrapKey);
    }
    crypto::Key master = crypto::genericKey(material, "velmora-wrap-v1");
    crypto::wipe(material);
    // The numbers 1 to 3 and the label keep the three keys apart. Changing one makes what was
    // sealed under that key unreadable.
    serviceKey_ = crypto::deriveKey(master, 1, "vlmvault");
    clinicWrapKey_ = crypto::deriveKey(master, 2, "vlmvault");
    checkKey_ = crypto::deriveKey(master, 3, "vlmvault");
    sodium_memzero(master.data(), master.size());
}

std::string Vault::makeCheck() const {
    return crypto::seal(checkKey_, kCheckText, "check");
}

bool Vault::check(const std::string& sealedCheck) const {
    auto plain = crypto::open(checkKey_, sealedCheck, "check");
    // False both when the value does not open and when it opens to another text.
    return plain && *plain == kCheckText;
}

SecretStore& Vault::secrets() const {
    if (!secrets_)
        throw std::logic_error("the service database is not open");
    return *secrets_;
}

std::string Vault::signJwt(Json claims, long long ttlSeconds) const {
    long long now = nowSeconds();
    if (!claims.contains("iat"))
        claims["iat"] = now;
    if (!claims.contains("exp"))
        claims["exp"] = now + ttlSeconds;
    // Set even when the caller gave one, as verifyJwt compares it with a limit in milliseconds.
    // Whole seconds are too coarse: a token signed at 10.9 s has iat 10, which would look older
    // than a limit of 10.5 s.
    claims["iatMs"] = nowEpochMs();
    return signJwtWith(secrets().getOrCreate("token-signing", 32), claims);
}

namespace {
constexpr std::size_t kSignedKept = 256;

// The claims of a token whose form and signature hold (HS256 under secret).
std::variant<Json, JwtError> signedClaims(const std::string& secret, const std::string& token);
// Why claims are refused at now (seconds), if they are.
std::optional<JwtError> refusedAt(const Json& claims, long long now);
} // namespace

std::variant<Json, JwtError> Vault::verifyJwt(const std::string& token) const {
    const std::string secret = secrets().getOrCreate("token-signing", 32);
    const std::size_t key = std::hash<std::string>{}(token);
    std::optional<Json> claims;
    {
        std::lock_guard<std::mutex> lock(signedMutex_);
        const auto it = signed_.find(key);
        // The hash only finds the slot. Comparing the whole token keeps colliding tokens apart,
        // and comparing the secret drops entries signed under a former one.
        if (it != signed_.end() && crypto::equal(it->second.token, token) &&
            it->second.secret == secret)
            claims = it->second.claims;
    }
    if (!claims) {
        auto read = signedClaims(secret, token);
        if (auto* err = std::get_if<JwtError>(&read))
            return *err;
        claims = std::move(std::get<Json>(read));
        std::lock_guard<std::mutex> lock(signedMutex_);
        // At 256 entries the whole map is emptied; a token dropped this way is verified in full
        // next time.
        if (signed_.size() >= kSignedKept)
            signed_.clear();
        signed_[key] = Signed{token, secret, *claims};
    }
    if (auto refused = refusedAt(*claims, nowSeconds()))
        return *refused;
    const long long notBefore = notBeforeMs_;
    if (notBefore > 0) {
        const Json& ms = (*claims)["iatMs"];
        const Json& s = (*claims)["iat"];
        // Without iatMs the time falls back to iat in seconds; with neither it is 0, which any
        // limit refuses.
        const double issued =
            ms.is_number() ? ms.get<double>() : (s.is_number() ? s.get<double>() * 1000 : 0);
        if (issued < static_cast<double>(notBefore))
            return JwtError{"TOKEN_EXPIRED",
                            "The records were restored from a backup. Sign in again."};
    }
    return std::move(*claims);
}

std::string signJwtWith(const std::string& secret, const Json& claims) {
    static const std::string header = crypto::base64url(R"({"alg":"HS256","typ":"JWT"})");
    std::string body = header + "." + crypto::base64url(claims.dump());
    return body + "." + crypto::base64url(crypto::hmacSha256(secret, body));
}

namespace {
std::variant<Json, JwtError> signedClaims(const std::string& secret, const std::string& token) {
    const JwtError invalid{"TOKEN_INVALID", "Your session is not valid. Sign in again."};
    auto d1 = token.find('.');
    auto d2 = d1 == std::string::npos ? d1 : token.find('.', d1 + 1);
    if (d1 == std::string::npos || d2 == std::string::npos ||
        token.find('.', d2 + 1) != std::string::npos)
        return invalid;
    auto headerText = crypto::fromBase64url(std::string_view(token).substr(0, d1));
    auto payload = crypto::fromBase64url(std::string_view(token).substr(d1 + 1, d2 - d1 - 1));
    auto sig = crypto::fromBase64url(std::string_view(token).substr(d2 + 1));
    if (!headerText || !payload || !sig)
        return invalid;
    // The signature covers the text before the second dot exactly as received, and is checked
    // before the JSON is parsed.
    std::string expected = crypto::hmacSha256(secret, std::string_view(token).substr(0, d2));
    if (!crypto::equal(expected, *sig))
        return invalid;
    Json header, claims;
    try {
        header = Json::parse(*headerText);
        claims = Json::parse(*payload);
    } catch (const std::exception&) {
        return invalid;
    }
    // Only the one algorithm we sign with; "none" and others are refused.
    if (!header.is_object() || header.value("alg", "") != "HS256" || !claims.is_object())
        return invalid;
    auto exp = claims.find("exp");
    // refusedAt reads exp without testing for it, so claims lacking a numeric one must stop here.
    if (exp == claims.end() || !exp->is_number())
        return invalid;
    return claims;
}

std::optional<JwtError> refusedAt(const Json& claims, long long now) {
    auto exp = claims.find("exp");
    // A token ends at exp itself: with exp 1000 it passes at 999 and is refused at 1000. The nbf
    // test below allows 60 seconds of clock difference, so at 1000 an nbf of 1060 passes and 1061
    // does not.
    if (exp->get<double>() <= static_cast<double>(now))
        return JwtError{"TOKEN_EXPIRED", "Your session has expired. Sign in again."};
    auto nbf = claims.find("nbf");
    if (nbf != claims.end() && nbf->is_number() && nbf->get<double>() > now + 60.0)
        return JwtError{"TOKEN_INVALID", "Your session is not valid. Sign in again."};
    return std::nullopt;
}
} // namespace

std::variant<Json, JwtError> verifyJwtWith(const std::string& secret, const std::string& token,
                                           long long now) {
    // Uses neither the token cache nor the restore limit, and takes its clock from the caller.
    auto claims = signedClaims(secret, token);
    if (auto* c = std::get_if<Json>(&claims))
        if (auto refused = refusedAt(*c, now))
            return *refused;
    return claims;
}

} // namespace svc
