// Time-based one-time codes (RFC 6238: HMAC-SHA1, 30 s steps, 6 digits), as authenticator
// apps make them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace svc::totp {

std::string sha1(std::string_view bytes);                             // 20 raw bytes
std::string hmacSha1(std::string_view key, std::string_view message); // 20 raw bytes

// RFC 4648 base32 (A-Z, 2-7); decoding ignores blanks, '=' and case.
std::string base32Encode(std::string_view bytes);
std::optional<std::string> base32Decode(std::string_view text);

// The code of one 30-second step counter, zero-padded to `digits`.
std::string codeAt(std::string_view secret, std::uint64_t counter, int digits = 6);
// The code for a Unix time in seconds.
std::string codeFor(std::string_view secret, std::int64_t unixSeconds);
// Whether code matches the step of unixSeconds or one step either side (clock drift).
bool verify(std::string_view secret, std::string_view code, std::int64_t unixSeconds);

} // namespace svc::totp
