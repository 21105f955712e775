#include "core/outside_call.h"

#include <curl/curl.h>

namespace svc {
namespace {

struct Collected {
    std::string* body;
    std::size_t limit;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto* into = static_cast<Collected*>(out);
    const std::size_t n = size * count;
    if (into->body->size() + n > into->limit)
        return 0; // stops the transfer
    into->body->append(data, n);
    return n;
}

} // namespace

OutsideReply postJson(const std::string& url, const std::string& payload, const std::string& bearer,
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
    if (!bearer.empty())
        headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &into);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    reply.reached = rc == CURLE_OK;
    if (!reply.reached)
        reply.error = curl_easy_strerror(rc);
    return reply;
}

} // namespace svc
