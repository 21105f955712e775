// libsodium primitives the service uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace svc::crypto {

using Key = std::array<unsigned char, 32>;

void init(); // sodium_init once; throws when the library cannot start

std::string randomBytes(std::size_t n);
std::string randomHex(std::size_t bytes);        // 2 lower-case hex digits per byte
std::string randomToken(std::size_t bytes = 32); // base64url without padding
std::string uuid();                              // random (version 4) UUID text
// A version 7 UUID: the time in milliseconds, then 74 random bits. Ids drawn one after another
// sort near each other, so an index of them grows at its end instead of all over.
std::string orderedUuid();
std::uint32_t randomBelow(std::uint32_t upper);

std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view hex);
std::string base64url(std::string_view bytes); // no padding
std::optional<std::string> fromBase64url(std::string_view text);

std::string hmacSha256(std::string_view key, std::string_view message); // 32 raw bytes
std::string sha256(std::string_view bytes);                             // 32 raw bytes
bool equal(std::string_view a, std::string_view b);                     // constant time

// Argon2id in its string form (salt and parameters inside).
std::string hashPassword(std::string_view password);
bool verifyPassword(const std::string& hash, std::string_view password);
bool passwordNeedsRehash(const std::string& hash);

Key keyFrom(std::string_view bytes32); // throws unless exactly 32 bytes
Key genericKey(std::string_view material, std::string_view context); // BLAKE2b-256
Key deriveKey(const Key& master, std::uint64_t id, const char context[8]);
Key randomKey();

// XChaCha20-Poly1305 with a random nonce: nonce || ciphertext || tag.
std::string seal(const Key& key, std::string_view plain, std::string_view associated = {});
std::optional<std::string> open(const Key& key, std::string_view sealed,
                                std::string_view associated = {});

void wipe(std::string& secret); // sodium_memzero

} // namespace svc::crypto
