/*
 * Wraps libsodium for random values, text encodings, hashes, passwords, keys and sealed messages,
 * with raw bytes carried in ordinary strings. The library must be started before its generators
 * and ciphers are used, so functions that depend on this call init() themselves and callers need
 * no set-up step. Small functions build on each other: random bytes feed the hex, token and UUID
 * forms, and a Key from any of the makers here serves seal() and open(). Malformed input to a
 * decoder or to open() comes back as an empty optional, while a library that cannot start or a
 * password hash that runs out of memory throws.
 */
#include "core/crypto.h"

#include <sodium.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace svc::crypto {

void init() {
    static std::once_flag once;
    static bool ok = false;
    // sodium_init() returns 0 on the first start, 1 if already started and -1 on failure, hence >=
    // 0. The lambda returns normally even on failure, so the start is not tried again: later calls
    // find ok false and throw too.
    std::call_once(once, [] { ok = sodium_init() >= 0; });
    if (!ok)
        throw std::runtime_error("The encryption library could not start.");
}

std::string randomBytes(std::size_t n) {
    init();
    std::string out(n, '\0');
    randombytes_buf(out.data(), n);
    return out;
}

std::string toHex(std::string_view bytes) {
    // sodium_bin2hex() also writes a closing NUL: 3 bytes need 7 places, and the pop_back() below
    // leaves 6 digits.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    out.pop_back();
    return out;
}

std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2)
        return std::nullopt;
    std::string out(hex.size() / 2, '\0');
    std::size_t len = 0;
    // With no end pointer passed, a character that is not a hex digit makes the call fail instead
    // of ending the parse early. Empty input gives an empty string, not nullopt.
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(),
                       hex.size(), nullptr, &len, nullptr) != 0 ||
        len != out.size())
        return std::nullopt;
    return out;
}

std::string randomHex(std::size_t bytes) {
    return toHex(randomBytes(bytes));
}

std::string base64url(std::string_view bytes) {
    init();
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length counts the closing NUL: 32 bytes need 44 places, and the resize below
    // leaves 43 characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::string> fromBase64url(std::string_view text) {
    init();
    // Decoding never lengthens the text (4 characters give 3 bytes), so its own size is room
    // enough; len then trims the rest.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string randomToken(std::size_t bytes) {
    return base64url(randomBytes(bytes));
}

std::string uuid() {
    std::string b = randomBytes(16);
    // Sets the version in the high half of byte 6 and the variant in the top two bits of byte 8,
    // keeping the other bits random: 0xff becomes 0x4f and 0xbf.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    std::string h = toHex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

std::string orderedUuid() {
    std::string b = randomBytes(16);
    const auto ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    // Writes the low 48 bits of the time, highest byte first, so that comparing the text compares
    // the time. Ids from the same millisecond have no set order among themselves.
    for (int i = 0; i < 6; ++i)
        b[i] = static_cast<char>((ms >> (8 * (5 - i))) & 0xff);
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x70);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    std::string h = toHex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

// Uniform over 0 to upper - 1, without the bias a plain remainder would have; an upper of 0 or 1
// gives 0.
std::uint32_t randomBelow(std::uint32_t upper) {
    init();
    return randombytes_uniform(upper);
}

std::string hmacSha256(std::string_view key, std::string_view message) {
    init();
    // The multi-part calls accept a key of any length; the one-shot function expects exactly 32
    // bytes.
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()),
                                key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    std::string out(crypto_auth_hmacsha256_BYTES, '\0');
    crypto_auth_hmacsha256_final(&st, reinterpret_cast<unsigned char*>(out.data()));
    // The state is derived from the key, so it is cleared before the stack is reused.
    sodium_memzero(&st, sizeof st);
    return out;
}

std::string sha256(std::string_view bytes) {
    init();
    std::string out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return out;
}

bool equal(std::string_view a, std::string_view b) {
    init();
    if (a.size() != b.size()) {
        // Still compare something of the same length so timing says little.
        std::string pad(a.size(), '\0');
        // The volatile result keeps the compiler from dropping a comparison whose outcome is not
        // used.
        volatile int sink = a.empty() ? 0 : sodium_memcmp(a.data(), pad.data(), a.size());
        (void)sink;
        return false;
    }
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Each call draws a new salt, so one password gives different strings; check it with
// verifyPassword(), not by comparing hashes.
std::string hashPassword(std::string_view password) {
    init();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("Not enough memory to protect the password.");
    return out;
}

bool verifyPassword(const std::string& hash, std::string_view password) {
    init();
    // STRBYTES includes the closing NUL, so a stored hash that long or longer cannot have come
    // from hashPassword().
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// The limits must stay the same as in hashPassword(), or fresh hashes would be reported as
// outdated. A string that cannot be parsed also gives true, since the library returns -1 for it.
bool passwordNeedsRehash(const std::string& hash) {
    init();
    return crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0;
}

Key keyFrom(std::string_view bytes32) {
    if (bytes32.size() != 32)
        throw std::invalid_argument("a key has 32 bytes");
    Key k;
    std::memcpy(k.data(), bytes32.data(), 32);
    return k;
}

Key genericKey(std::string_view material, std::string_view context) {
    init();
    Key k;
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, k.size());
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(context.data()),
                              context.size());
    // The zero byte marks where the context ends: context "ab" with material "c" and context "a"
    // with material "bc" would otherwise hash the same bytes. This holds for contexts without a
    // zero byte of their own.
    const unsigned char sep = 0;
    crypto_generichash_update(&st, &sep, 1);
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(material.data()),
                              material.size());
    crypto_generichash_final(&st, k.data(), k.size());
    return k;
}

// The same master, id and context give the same key again, so derived keys need not be stored.
// Exactly 8 bytes of context are read, and the compiler does not check the array's length.
Key deriveKey(const Key& master, std::uint64_t id, const char context[8]) {
    init();
    Key k;
    crypto_kdf_derive_from_key(k.data(), k.size(), id, context, master.data());
    return k;
}

Key randomKey() {
    init();
    Key k;
    randombytes_buf(k.data(), k.size());
    return k;
}

std::string seal(const Key& key, std::string_view plain, std::string_view associated) {
    init();
    const std::size_t nlen = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    // 24 bytes of nonce and 16 of tag: a plain text of 5 bytes seals to 45. The associated data is
    // authenticated but not stored, so open() must be given the same bytes.
    std::string out(nlen + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(o, nlen);
    unsigned long long clen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        o + nlen, &clen, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), nullptr, o,
        key.data());
    out.resize(nlen + clen);
    return out;
}

std::optional<std::string> open(const Key& key, std::string_view sealed,
                                std::string_view associated) {
    init();
    const std::size_t nlen = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    // Keeps the subtraction below from wrapping around. Exactly 40 bytes is valid and opens to an
    // empty string, which callers must tell apart from nullopt.
    if (sealed.size() < nlen + crypto_aead_xchacha20poly1305_ietf_ABYTES)
        return std::nullopt;
    std::string out(sealed.size() - nlen - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long mlen = 0;
    auto* s = reinterpret_cast<const unsigned char*>(sealed.data());
    // A wrong key, other associated data or a changed byte all fail the tag check alike, and no
    // plain text is returned.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(out.data()), &mlen, nullptr, s + nlen,
            sealed.size() - nlen, reinterpret_cast<const unsigned char*>(associated.data()),
            associated.size(), s, key.data()) != 0)
        return std::nullopt;
    out.resize(mlen);
    return out;
}

void wipe(std::string& secret) {
    // Zeroed before clear(), which only sets the length to 0 and would leave the bytes in the
    // buffer.
    if (!secret.empty())
        sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace svc::crypto
