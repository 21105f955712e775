#pragma once

#include <string>

namespace svc {

// One JSON call to an outside service at an address the clinic set (a payment gateway, a
// language model, a rate source): http or https only, no redirects followed, certificates
// checked.
struct OutsideReply {
    bool reached = false;    // false: no answer came (error says why)
    bool noInternet = false; // not reached because the service's name could not be looked up
    std::string error;       // curl's sentence when it was not reached
    long status = 0;
    std::string body; // at most maxBytes; longer answers are cut off and not reached
};

// The host part of an http(s) address; empty when it has none.
std::string hostOf(const std::string& address);
// Whether the host is this computer (where a plain http address is allowed).
bool isLocalHost(const std::string& host);
// 400 unless the address is https://..., or http://... of this computer: "Give the <what> as an
// address such as <example>." (INVALID_FIELD), or "The <what> must be reached over https
// unless it is on this computer." (tlsCode).
void requireOutsideAddress(const std::string& address, const std::string& what,
                           const std::string& example, const std::string& tlsCode);

OutsideReply postJson(const std::string& url, const std::string& payload, const std::string& bearer,
                      long timeoutSeconds, std::size_t maxBytes = 1024 * 1024);
OutsideReply getJson(const std::string& url, const std::string& bearer, long timeoutSeconds,
                     std::size_t maxBytes = 1024 * 1024);

} // namespace svc
