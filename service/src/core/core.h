// HTTP side of the service: requests, replies, failures and the router.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace svc {

using Json = nlohmann::ordered_json;

// Deeper JSON than any record needs; copying and writing JSON recurse once per level, so
// outside input beyond this is refused before it is parsed.
constexpr int kMaxJsonDepth = 64;
// Whether arrays and objects in text nest no deeper than maxDepth (brackets inside strings
// do not count). Says nothing about whether text is valid JSON.
bool nestingWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

// The text at key of a request body: "" when absent or null; 400 INVALID_FIELD naming the
// field when it holds anything else.
std::string fieldText(const Json& body, const std::string& key);

// Bodies a route reads whole: JSON routes take this much; upload routes raise their own.
constexpr std::size_t kJsonBodyLimit = 4u * 1024 * 1024;

class ClinicContext;
class ServiceContext;

// Thrown by handlers; the framework answers {"message": message, "code": code} with status.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, std::string code, std::string message)
        : std::runtime_error(message), status(status), code(std::move(code)) {}
    int status;
    std::string code;
    std::string message() const { return what(); }

    static HttpError badRequest(std::string message, std::string code = "BAD_REQUEST") {
        return {400, std::move(code), std::move(message)};
    }
    static HttpError unauthorized(std::string message, std::string code = "UNAUTHORIZED") {
        return {401, std::move(code), std::move(message)};
    }
    static HttpError forbidden(std::string message, std::string code = "FORBIDDEN") {
        return {403, std::move(code), std::move(message)};
    }
    static HttpError notFound(std::string message, std::string code = "NOT_FOUND") {
        return {404, std::move(code), std::move(message)};
    }
    static HttpError conflict(std::string message, std::string code = "CONFLICT") {
        return {409, std::move(code), std::move(message)};
    }
};

// Claims of the verified bearer token.
struct Caller {
    std::string userId; // `userId`, else `sub`
    std::string role;
    std::string name; // `name`, else `fullName`
    std::string email;
    std::string siteId;
    std::string organizationId;
    Json claims = Json::object(); // every claim as signed

    static Caller fromClaims(const Json& claims);
};

struct Request {
    std::string method;                         // upper case
    std::string path;                           // decoded, without the query
    std::map<std::string, std::string> params;  // from ":name" segments, decoded
    std::map<std::string, std::string> query;   // decoded; a later pair of a name wins
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;                           // raw bytes
    std::string remoteAddr;                     // the client's address, for the audit log
    std::optional<Caller> caller;               // set on routes that need a bearer token
    std::shared_ptr<ClinicContext> clinicRef;   // the clinic open while this request runs
    ServiceContext* service = nullptr;

    // The body as JSON; 400 with a sentence when it is not JSON or nests too deeply. An
    // empty body gives {}.
    Json json() const;
    // The body as a JSON object; 400 when it is something else.
    Json jsonObject() const;
    std::string header(const std::string& lowerName, const std::string& fallback = {}) const;
    std::optional<std::string> queryValue(const std::string& name) const;
    std::string param(const std::string& name) const;
    ClinicContext& clinic() const;
    const Caller& user() const; // 401 when the route had no caller
};

struct Response {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::map<std::string, std::string> headers;

    Response() = default;
    Response(const Json& value, int status = 200); // NOLINT: handlers return Json directly
    static Response json(const Json& value, int status = 200) { return Response(value, status); }
    static Response raw(std::string bytes, std::string contentType, int status = 200);
    static Response rawJson(std::string jsonText, int status = 200); // already serialised JSON
    static Response error(int status, const std::string& code, const std::string& message);
};

struct RouteAccess {
    enum class Kind {
        Desktop, // the desktop token alone
        User     // the desktop token and a valid bearer token
    };
    Kind kind = Kind::User;
    std::string section{};            // permission section key; empty: any signed-in user
    std::vector<std::string> roles{}; // when not empty, only these roles

    static RouteAccess desktop() { return {Kind::Desktop, {}, {}}; }
    static RouteAccess user() { return {Kind::User, {}, {}}; }
    static RouteAccess inSection(std::string key) { return {Kind::User, std::move(key), {}}; }
    static RouteAccess onlyRoles(std::vector<std::string> list) {
        return {Kind::User, {}, std::move(list)};
    }
};

using Handler = std::function<Response(Request&)>;

// Installed by the sign-in side; the defaults allow everything.
struct AccessPolicy {
    // After the token verified: may reject the caller (throw HttpError 401), e.g. a removed user.
    std::function<void(Caller&, const Request&)> vetCaller;
    // Whether the caller may use a route of this access; false answers 403.
    std::function<bool(const Caller&, const RouteAccess&, const Request&)> allow;
};

class Router {
public:
    // pattern: "/api/patients/:id/visits"; literal segments win over ":name" segments.
    void add(const std::string& method, const std::string& pattern, RouteAccess access,
             Handler handler);
    void get(const std::string& p, RouteAccess a, Handler h) { add("GET", p, a, std::move(h)); }
    void post(const std::string& p, RouteAccess a, Handler h) { add("POST", p, a, std::move(h)); }
    void put(const std::string& p, RouteAccess a, Handler h) { add("PUT", p, a, std::move(h)); }
    void patch(const std::string& p, RouteAccess a, Handler h) { add("PATCH", p, a, std::move(h)); }
    void del(const std::string& p, RouteAccess a, Handler h) { add("DELETE", p, a, std::move(h)); }

    struct Route {
        std::string method;
        std::string pattern;
        std::vector<std::string> segments;
        RouteAccess access;
        Handler handler;
        std::size_t maxBody = kJsonBodyLimit; // a longer body is refused unread (413)
    };
    // The best route for method and already split, decoded segments; fills params.
    const Route* match(const std::string& method, const std::vector<std::string>& segments,
                       std::map<std::string, std::string>& params) const;
    bool has(const std::string& method, const std::string& pattern) const;
    // Lets an upload route (already added) take bodies of up to bytes.
    void allowBody(const std::string& method, const std::string& pattern, std::size_t bytes);
    const std::vector<Route>& all() const { return routes_; }

    AccessPolicy policy;

private:
    std::vector<Route> routes_;
};

// Percent-decoding and splitting of a raw request target's path.
std::vector<std::string> splitPath(const std::string& rawPath);
std::string percentDecode(const std::string& text, bool plusIsSpace);

// Current time as ISO 8601 UTC with milliseconds, e.g. 2025-03-07T10:11:12.345Z.
std::string nowIso();
std::string isoFromEpochMs(long long ms);
long long nowEpochMs();

} // namespace svc
