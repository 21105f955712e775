// What the central form and the central server say to each other: POST /v1/<operation> with
// a JSON body of arguments, {"result": ...} back or {"message", "code"} with a 4xx. A computer
// registered with an organisation signs every request with the secret it was given then.
#pragma once

#include "access/central.h"
#include "core/core.h"

#include <string>

namespace svc::central {

// The headers (lower case, as the server reads them).
inline constexpr const char* kInstallationHeader = "x-velmora-installation";
inline constexpr const char* kSessionHeader = "x-velmora-session";
inline constexpr const char* kComputerHeader = "x-velmora-computer";
inline constexpr const char* kTimeHeader = "x-velmora-time";
inline constexpr const char* kNonceHeader = "x-velmora-nonce";
inline constexpr const char* kSignatureHeader = "x-velmora-signature";

// A signature is good this long either side of the server's clock.
constexpr long long kSignatureWindowMs = 2 * 60 * 1000;

// What a computer signs: method, path, its time, a one-off nonce, the body's digest and the
// ids it names itself by.
std::string signedText(const std::string& method, const std::string& path, const std::string& time,
                       const std::string& nonce, const std::string& body,
                       const std::string& installation, const std::string& session);
// base64url of HMAC-SHA256 over signedText with the computer's secret.
std::string signature(const std::string& secret, const std::string& text);

// Password hashes and second-factor keys never leave the server: an account that has a key
// comes with this mark in its place, and a write that carries the mark (or no hash) keeps
// what is stored.
inline constexpr const char* kKeptSecret = "\x01kept-on-the-central-server";

Json toJson(const CentralAccount& a);
CentralAccount accountFrom(const Json& j);
Json toJson(const CentralDevice& d);
CentralDevice deviceFrom(const Json& j);
Json toJson(const CentralCollection& c);
CentralCollection collectionFrom(const Json& j);
Json toJson(const CentralDocument& d);
CentralDocument documentFrom(const Json& j);
CentralDocument documentFrom(Json&& j); // the body moved out
Json toJson(const CentralChange& c);
CentralChange changeFrom(const Json& j);

} // namespace svc::central
