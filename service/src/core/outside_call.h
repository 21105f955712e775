#pragma once

#include <string>

namespace svc {

// One JSON POST to an outside service at an address the clinic set (a payment gateway, a
// language model): http or https only, no redirects followed, certificates checked.
struct OutsideReply {
    bool reached = false; // false: no answer came (error says why)
    std::string error;    // curl's sentence when it was not reached
    long status = 0;
    std::string body; // at most maxBytes; longer answers are cut off and not reached
};

OutsideReply postJson(const std::string& url, const std::string& payload, const std::string& bearer,
                      long timeoutSeconds, std::size_t maxBytes = 1024 * 1024);

} // namespace svc
