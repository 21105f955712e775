// What the partner suites share: accounts of any role in the simulated central system, a
// credential upload as the screens send it, and small builders of providers and locations.
#pragma once

#include "signin_harness.h"

#include <httplib.h>

#include <string>

namespace partners_test {

using signin::Json;
using signin::Reply;
using signin::Service;

// A tiny PDF: the first bytes are what the service looks at.
// The network's service directory.
inline const std::string kDirectory = "/api/network/provider-services";

inline const std::string kPdf = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

// Signs in an account the central system is told of (any role, the platform's included).
inline std::string seededSignIn(Service& s, Json& accounts, const std::string& email,
                                const std::string& role, const std::string& org,
                                const std::string& site) {
    accounts.push_back({{"email", email},
                        {"password", "Seeded-pass-123"},
                        {"fullName", role + " Tester"},
                        {"role", role},
                        {"organizationId", org},
                        {"siteId", site}});
    s.writeSeed({{"accounts", accounts}});
    s.get("/api/desktop/status"); // applies the seed
    Reply r = s.post("/api/desktop/auth/online-sign-in",
                     {{"email", email}, {"password", "Seeded-pass-123"}});
    return r.text("accessToken");
}

struct Part {
    std::string name, value;
};

// A multipart/form-data POST of text fields and an optional file part named "file".
inline Reply multipart(Service& s, const std::string& path, const std::string& bearer,
                       const std::vector<Part>& fields, const std::string& fileName = {},
                       const std::string& bytes = {},
                       const std::string& fileType = "application/pdf") {
    const std::string boundary = "----velmoranet9a41";
    std::string body;
    for (const auto& f : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.name +
                "\"\r\n\r\n" + f.value + "\r\n";
    if (!fileName.empty())
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                fileName + "\"\r\nContent-Type: " + fileType + "\r\n\r\n" + bytes + "\r\n";
    body += "--" + boundary + "--\r\n";
    httplib::Client client("127.0.0.1", s.port());
    client.set_read_timeout(60, 0);
    httplib::Headers headers = {{"x-desktop-token", s.desktopToken()},
                                {"authorization", "Bearer " + bearer}};
    auto res =
        client.Post(path.c_str(), headers, body, "multipart/form-data; boundary=" + boundary);
    Reply r;
    if (!res)
        return r;
    r.status = res->status;
    r.body = res->body.empty() ? Json::object() : Json::parse(res->body, nullptr, false);
    if (r.body.is_discarded())
        r.body = Json{{"raw", res->body}};
    return r;
}

inline Json location(const std::string& name, bool primary = false) {
    return {{"locationName", name},      {"addressLine1", "Plot 4 Kampala Road"},
            {"addressLine2", nullptr},   {"cityOrDistrict", "Kampala"},
            {"region", "Central"},       {"country", "Uganda"},
            {"telephone", nullptr},      {"email", nullptr},
            {"latitude", 0.3476},        {"longitude", 32.58},
            {"operatingHours", nullptr}, {"isPrimary", primary},
            {"isActive", true}};
}

inline Json provider(const std::string& name, const std::string& type) {
    return {{"legalEntityName", name}, {"providerType", type},
            {"tradingName", nullptr},  {"primaryContactEmail", nullptr},
            {"notes", nullptr},        {"linkedOrganizationId", nullptr},
            {"linkedSiteId", nullptr}, {"parentProviderId", nullptr},
            {"ownershipType", nullptr}};
}

} // namespace partners_test
