/*
 * Turns a secret key and a clock into short numeric codes and checks codes typed by a user.
 * Control runs from verify or codeFor, which divide the time into 30-second steps, through codeAt
 * to hmacSha1 and sha1. The base32 pair stands apart: it converts raw key bytes to typeable text
 * and back, and codeAt expects the raw bytes. There is no shared state, so the functions can be
 * called in any order.
 */
#include "access/auth_totp.h"

#include "core/crypto.h"

#include <array>
#include <cctype>

namespace svc::totp {
namespace {

std::uint32_t rotl(std::uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

} // namespace

std::string sha1(std::string_view bytes) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string msg(bytes);
    const std::uint64_t bitLength = static_cast<std::uint64_t>(bytes.size()) * 8;
    msg.push_back(static_cast<char>(0x80));
    // The zeros leave exactly 8 bytes of the last block for the length. A 3-byte message becomes
    // 4, then 56, then 64 bytes; a 56-byte one no longer fits and grows to 128.
    while (msg.size() % 64 != 56)
        msg.push_back('\0');
    for (int i = 7; i >= 0; --i)
        msg.push_back(static_cast<char>((bitLength >> (i * 8)) & 0xFF));

    for (std::size_t chunk = 0; chunk < msg.size(); chunk += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            // Read as unsigned, since a negative char would spread its sign over the upper bits of
            // the word.
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + chunk + i * 4);
            w[i] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                   (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
        }
        for (int i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::string out;
    for (std::uint32_t v : h)
        for (int i = 3; i >= 0; --i)
            out.push_back(static_cast<char>((v >> (i * 8)) & 0xFF));
    return out;
}

std::string hmacSha1(std::string_view key, std::string_view message) {
    // A key longer than a block is replaced by its 20-byte hash; shorter keys are filled up with
    // zeros to 64 bytes.
    std::string k = key.size() > 64 ? sha1(key) : std::string(key);
    k.resize(64, '\0');
    std::string inner(64, '\0'), outer(64, '\0');
    for (int i = 0; i < 64; ++i) {
        inner[i] = static_cast<char>(k[i] ^ 0x36);
        outer[i] = static_cast<char>(k[i] ^ 0x5c);
    }
    return sha1(outer + sha1(inner + std::string(message)));
}

std::string base32Encode(std::string_view bytes) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        // At most 4 bits stay over between bytes. The byte 0x66 gives 01100 (M), and its last
        // three bits are filled to 11000 (Y), so the text is MY, without '=' padding.
        while (bits >= 5) {
            out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0)
        out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

std::optional<std::string> base32Decode(std::string_view text) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char raw : text) {
        if (raw == ' ' || raw == '=' || raw == '-')
            continue;
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= '2' && c <= '7')
            value = c - '2' + 26;
        else
            return std::nullopt;
        buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
        bits += 5;
        // Bits that do not fill a byte at the end are dropped: MY carries 10 bits and gives one
        // byte. Empty text gives an empty string, not nullopt.
        if (bits >= 8) {
            out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

std::string codeAt(std::string_view secret, std::uint64_t counter, int digits) {
    std::string message(8, '\0');
    // The counter is written with its highest byte first, so the loop fills the message from the
    // end.
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<char>(counter & 0xFF);
        counter >>= 8;
    }
    const std::string mac = hmacSha1(secret, message);
    // The low four bits give 0 to 15, so the four bytes read from there end at index 18 at most,
    // inside the 20-byte hash.
    const int offset = mac[19] & 0x0F;
    const std::uint32_t binary =
        ((std::uint32_t(static_cast<unsigned char>(mac[offset])) & 0x7F) << 24) |
        (std::uint32_t(static_cast<unsigned char>(mac[offset + 1])) << 16) |
        (std::uint32_t(static_cast<unsigned char>(mac[offset + 2])) << 8) |
        std::uint32_t(static_cast<unsigned char>(mac[offset + 3]));
    // The power of ten must fit 32 bits, which holds up to 9 digits.
    std::uint32_t modulo = 1;
    for (int i = 0; i < digits; ++i)
        modulo *= 10;
    std::string code = std::to_string(binary % modulo);
    while (static_cast<int>(code.size()) < digits)
        code.insert(code.begin(), '0');
    return code;
}

std::string codeFor(std::string_view secret, std::int64_t unixSeconds) {
    return codeAt(secret, static_cast<std::uint64_t>(unixSeconds / 30));
}

bool verify(std::string_view secret, std::string_view code, std::int64_t unixSeconds) {
    if (code.size() != 6)
        return false;
    // At 59 seconds the step is 1, so the codes of steps 0, 1 and 2 are accepted.
    const std::int64_t step = unixSeconds / 30;
    bool ok = false;
    for (std::int64_t s = step - 1; s <= step + 1; ++s) // every step compared: constant work
        if (s >= 0 && crypto::equal(codeAt(secret, static_cast<std::uint64_t>(s)), code))
            ok = true;
    return ok;
}

} // namespace svc::totp
