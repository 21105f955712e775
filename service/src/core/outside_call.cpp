/*
 * Makes single blocking HTTP requests through libcurl and judges the addresses they may go to.
 * postJson and getJson both end in call, where a null payload means GET, and collect gathers the
 * answer up to a size limit. requireOutsideAddress builds on hostOf and isLocalHost; the request
 * functions do not run it, so it is a separate step for whoever accepts an address. Each request
 * has its own curl handle, and failures come back in the reply rather than as exceptions.
 */
#include "core/outside_call.h"

#include "core/core.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace svc {
namespace {

// Handed to collect by pointer; body points into the reply and is not owned, so both must outlive
// the transfer.
struct Collected {
    std::string* body;
    std::size_t limit;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto* into = static_cast<Collected*>(out);
    const std::size_t n = size * count;
    // A piece that would pass the limit is refused whole: with a limit of 1000 and 900 held, a
    // piece of 200 leaves 900. Returning less than n makes curl fail the transfer.
    if (into->body->size() + n > into->limit)
        return 0; // stops the transfer
    into->body->append(data, n);
    return n;
}

OutsideReply call(const std::string& url, const std::string* payload, const std::string& bearer,
                  long timeoutSeconds, std::size_t maxBytes) {
    OutsideReply reply;
    CURL* c = curl_easy_init();
    if (!c) {
        reply.error = "the connection could not be made";
        return reply;
    }
    Collected into{&reply.body, maxBytes};
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    const std::string auth = "Authorization: Bearer " + bearer;
    // curl_slist_append copies the string, but the list itself must live until the transfer ends.
    if (!bearer.empty())
        headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect could lead to an address nobody checked; its 3xx status is returned as the answer
    // instead.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which do not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (payload) {
        // curl keeps this pointer without copying, so payload must stay unchanged until the
        // transfer ends. The explicit size lets the text hold NUL bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &into);
    const CURLcode rc = curl_easy_perform(c);
    // Must be read before the handle is cleaned up. It stays 0 when no response came.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    // Only the transfer counts: a 404 or 500 is still reached, so callers must look at status too.
    reply.reached = rc == CURLE_OK;
    if (!reply.reached)
        reply.error = curl_easy_strerror(rc);
    // A name that cannot be looked up is what a computer without the internet sees first.
    reply.noInternet = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY;
    return reply;
}

} // namespace

std::string hostOf(const std::string& address) {
    const auto scheme = address.find("://");
    if (scheme == std::string::npos)
        return {};
    std::string rest = address.substr(scheme + 3);
    // The path goes first, so an "@" or ":" in it cannot be mistaken for part of the host. From
    // "user:pw@host:8443/v1" this leaves "user:pw@host:8443", and the steps below leave "host".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    // An IPv6 host holds colons itself, so its brackets mark its end: "[::1]:8080" gives "::1",
    // and an unclosed bracket gives nothing.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        return close == std::string::npos ? std::string() : rest.substr(1, close - 1);
    }
    return rest.substr(0, rest.find(':'));
}

bool isLocalHost(const std::string& host) {
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    // Exact names only, compared in lower case; nothing is looked up.
    return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

void requireOutsideAddress(const std::string& address, const std::string& what,
                           const std::string& example, const std::string& tlsCode) {
    const bool https = address.rfind("https://", 0) == 0;
    const bool http = address.rfind("http://", 0) == 0;
    if ((!https && !http) || hostOf(address).empty() ||
        address.find_first_of(" \t\r\n") != std::string::npos)
        throw HttpError::badRequest("Give the " + what + " as an address such as " + example + ".",
                                    "INVALID_FIELD");
    if (http && !isLocalHost(hostOf(address)))
        throw HttpError::badRequest("The " + what +
                                        " must be reached over https unless it is on this "
                                        "computer.",
                                    tlsCode);
}

OutsideReply postJson(const std::string& url, const std::string& payload, const std::string& bearer,
                      long timeoutSeconds, std::size_t maxBytes) {
    // The pointer is never null here, so even an empty payload is sent as a POST.
    return call(url, &payload, bearer, timeoutSeconds, maxBytes);
}

OutsideReply getJson(const std::string& url, const std::string& bearer, long timeoutSeconds,
                     std::size_t maxBytes) {
    return call(url, nullptr, bearer, timeoutSeconds, maxBytes);
}

} // namespace svc
