/*
 * Turns central records into JSON and back, and builds the signed text and its HMAC. Both ends of
 * the wire must agree on the member names and on the order of the signed fields. The readers are
 * lenient through text and names, which take a missing or mistyped member as empty, while value()
 * supplies its default only for an absent one.
 */
#include "access/central_protocol.h"

#include "core/crypto.h"

namespace svc::central {

// The fields are joined by newlines in a fixed order, so both ends must build them alike or the
// signatures differ. Body and session go in as hex SHA-256, 64 digits each even for an empty body,
// so newlines inside a body cannot shift the fields after it.
std::string signedText(const std::string& method, const std::string& path, const std::string& time,
                       const std::string& nonce, const std::string& body,
                       const std::string& installation, const std::string& session) {
    return method + "\n" + path + "\n" + time + "\n" + nonce + "\n" +
           crypto::toHex(crypto::sha256(body)) + "\n" + installation + "\n" +
           crypto::toHex(crypto::sha256(session));
}

std::string signature(const std::string& secret, const std::string& text) {
    return crypto::base64url(crypto::hmacSha256(secret, text));
}

namespace {
std::string text(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Entries that are not strings are dropped: ["a", 3, "b"] gives a and b.
std::vector<std::string> names(const Json& j, const char* key) {
    std::vector<std::string> out;
    auto it = j.find(key);
    if (it != j.end() && it->is_array())
        for (const auto& v : *it)
            if (v.is_string())
                out.push_back(v.get<std::string>());
    return out;
}
} // namespace

// The second factor goes out only as a flag. The password hash is copied as it stands, so a caller
// that must hold it back blanks it afterwards.
Json toJson(const CentralAccount& a) {
    return {{"id", a.id},
            {"email", a.email},
            {"fullName", a.fullName},
            {"role", a.role},
            {"organizationId", a.organizationId},
            {"siteId", a.siteId},
            {"passwordHash", a.passwordHash},
            {"hasSecondFactor", !a.mfaSecret.empty()},
            {"mustChangePassword", a.mustChangePassword},
            {"isActive", a.isActive},
            {"failedCount", a.failedCount},
            {"lockedUntilMs", a.lockedUntilMs}};
}

CentralAccount accountFrom(const Json& j) {
    CentralAccount a;
    a.id = text(j, "id");
    a.email = text(j, "email");
    a.fullName = text(j, "fullName");
    a.role = text(j, "role");
    a.organizationId = text(j, "organizationId");
    a.siteId = text(j, "siteId");
    a.passwordHash = text(j, "passwordHash");
    // The mark keeps mfaSecret non-empty, so code that tests it still sees that a second factor
    // exists.
    if (j.value("hasSecondFactor", false))
        a.mfaSecret = kKeptSecret;
    a.mustChangePassword = j.value("mustChangePassword", false);
    a.isActive = j.value("isActive", true);
    a.failedCount = j.value("failedCount", 0);
    a.lockedUntilMs = j.value("lockedUntilMs", 0LL);
    return a;
}

Json toJson(const CentralDevice& d) {
    return {{"id", d.id},
            {"organizationId", d.organizationId},
            {"installationId", d.installationId},
            {"name", d.name},
            {"status", d.status}};
}

CentralDevice deviceFrom(const Json& j) {
    return {text(j, "id"), text(j, "organizationId"), text(j, "installationId"), text(j, "name"),
            text(j, "status")};
}

Json toJson(const CentralCollection& c) {
    return {{"name", c.name},     {"shared", c.shared},   {"filters", c.filters},
            {"search", c.search}, {"parties", c.parties}, {"sealed", c.sealed}};
}

CentralCollection collectionFrom(const Json& j) {
    // Unlike value(), this takes a member of another type as false instead of throwing.
    const auto flag = [&](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_boolean() && it->get<bool>();
    };
    return {text(j, "name"),    flag("shared"),      names(j, "filters"),
            names(j, "search"), names(j, "parties"), flag("sealed")};
}

Json toJson(const CentralDocument& d) {
    return {{"id", d.id}, {"body", d.body}, {"version", d.version}, {"updatedAt", d.updatedAt}};
}

CentralDocument documentFrom(const Json& j) {
    return {text(j, "id"), j.value("body", Json()), j.value("version", 0LL), text(j, "updatedAt")};
}

CentralDocument documentFrom(Json&& j) {
    CentralDocument d{text(j, "id"), Json(), j.value("version", 0LL), text(j, "updatedAt")};
    // Moving spares a copy of a possibly large tree; without a body the document keeps a null one.
    if (auto it = j.find("body"); it != j.end())
        d.body = std::move(*it);
    return d;
}

Json toJson(const CentralChange& c) {
    return {{"kind", c.kind == CentralChange::Kind::Remove ? "remove" : "put"},
            {"collection", c.collection},
            {"id", c.id},
            {"body", c.body},
            {"expectedVersion", c.expectedVersion}};
}

CentralChange changeFrom(const Json& j) {
    CentralChange c;
    // Any word but "remove", and a missing one, reads as a put.
    c.kind = text(j, "kind") == "remove" ? CentralChange::Kind::Remove : CentralChange::Kind::Put;
    c.collection = text(j, "collection");
    c.id = text(j, "id");
    c.body = j.value("body", Json());
    // Without a version the change applies whatever is stored.
    c.expectedVersion = j.value("expectedVersion", -1LL);
    return c;
}

} // namespace svc::central
