/*
 * Turns raw request text into checked values and picks the route that answers it. A target is
 * split and percent-decoded into segments, the router matches those against its stored patterns
 * and fills the path parameters, and the request accessors then hand body, headers, caller and
 * clinic to a handler. Bad input or a missing precondition leaves these accessors as an HttpError
 * carrying a status and a code, so handlers need no checks of their own. Routes must be added
 * before their body limit is raised, since raising it only changes entries already in the table.
 */
#include "core/core.h"

#include "core/json_text.h"
#include "core/module.h"
#include "json_decode.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace svc {

Caller Caller::fromClaims(const Json& claims) {
    Caller c;
    // Returns the first of the two claims that is present and not null, so an empty userId still
    // wins over sub. A claim that is not a string is given as its JSON text: the number 42 becomes
    // "42".
    auto text = [&](const char* a, const char* b = nullptr) -> std::string {
        for (const char* k : {a, b}) {
            if (!k)
                continue;
            auto it = claims.find(k);
            if (it != claims.end() && !it->is_null())
                return it->is_string() ? it->get<std::string>() : it->dump();
        }
        return {};
    };
    c.userId = text("userId", "sub");
    c.role = text("role");
    c.name = text("name", "fullName");
    c.email = text("email");
    c.siteId = text("siteId");
    c.organizationId = text("organizationId");
    c.claims = claims;
    return c;
}

// One pass without recursion, so the check itself cannot exhaust the stack on deep input. With
// maxDepth 2, "[[[" fails at the third bracket and the rest is not read.
bool nestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so the quote in \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::string fieldText(const Json& body, const std::string& key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw HttpError::badRequest(key + " must be a text.", "INVALID_FIELD");
    return it->get<std::string>();
}

Json Request::json() const {
    // A body of only JSON whitespace counts as empty and gives {}, so it also passes jsonObject().
    if (body.find_first_not_of(" \t\r\n") == std::string::npos)
        return Json::object();
    // Must come before the parse, which would otherwise already have built the deep value.
    if (!nestingWithin(body))
        throw HttpError::badRequest("The request body is nested too deeply.", "BAD_JSON");
    try {
        return json_decode::parse(body);
    } catch (const std::exception&) {
        throw HttpError::badRequest("The request body is not valid JSON.", "BAD_JSON");
    }
}

Json Request::jsonObject() const {
    Json j = json();
    if (!j.is_object())
        throw HttpError::badRequest("The request body must be a JSON object.", "BAD_JSON");
    return j;
}

// The lookup is exact, so a name with capitals finds nothing and gives the fallback.
std::string Request::header(const std::string& lowerName, const std::string& fallback) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? fallback : it->second;
}

// Keeps an absent name (nullopt) apart from one given with an empty value, which param() does not
// do.
std::optional<std::string> Request::queryValue(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end())
        return std::nullopt;
    return it->second;
}

std::string Request::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// The reference is good while something holds the shared pointer, as this request does; don't keep
// it beyond the request without a copy of clinicRef.
ClinicContext& Request::clinic() const {
    if (!clinicRef)
        throw HttpError(503, "NOT_READY", "The clinic's data is not open yet. Try again shortly.");
    return *clinicRef;
}

const Caller& Request::user() const {
    if (!caller)
        throw HttpError::unauthorized("Sign in to continue.");
    return *caller;
}

Response::Response(const Json& value, int status) : status(status), body(jsonText(value)) {}

Response Response::raw(std::string bytes, std::string contentType, int status) {
    Response r;
    r.status = status;
    r.body = std::move(bytes);
    r.contentType = std::move(contentType);
    return r;
}

// Takes text that is already JSON and leaves the default content type; passing it to the Json
// constructor would instead encode it again as a quoted string.
Response Response::rawJson(std::string jsonText, int status) {
    Response r;
    r.status = status;
    r.body = std::move(jsonText);
    return r;
}

Response Response::error(int status, const std::string& code, const std::string& message) {
    return Response(Json{{"message", message}, {"code", code}}, status);
}

std::string percentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Needs two characters after the percent sign. "%41" gives 4 * 16 + 1 = 65, the letter A;
        // an incomplete or non-hex escape such as "%4" or "%zz" is kept as written.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

// Splits before decoding, so an encoded slash stays inside its segment: "/a%2Fb/c?x=1" gives "a/b"
// and "c". Empty segments are dropped, so doubled and trailing slashes make no difference, and a
// plus sign stays a plus.
std::vector<std::string> splitPath(const std::string& rawPath) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    std::string path = rawPath.substr(0, rawPath.find('?'));
    // When no slash is left, slash becomes the size and start moves one past it, which ends the
    // loop.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            segments.push_back(percentDecode(path.substr(start, slash - start), false));
        start = slash + 1;
    }
    return segments;
}

static std::vector<std::string> patternSegments(const std::string& pattern) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= pattern.size()) {
        std::size_t slash = pattern.find('/', start);
        if (slash == std::string::npos)
            slash = pattern.size();
        if (slash > start)
            out.push_back(pattern.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

void Router::add(const std::string& method, const std::string& pattern, RouteAccess access,
                 Handler handler) {
    std::string m = method;
    std::transform(m.begin(), m.end(), m.begin(), ::toupper);
    auto segments = patternSegments(pattern);
    if (segments.size() > 64) // match compares the shapes as 64 bits
        throw std::logic_error("a route of more than 64 segments: " + pattern);
    // Parameter names are part of the comparison: "/a/:id" and "/a/:key" are two routes, and
    // match() prefers the one added first. A replaced route keeps its place and its maxBody.
    for (auto& r : routes_) {
        if (r.method == m && r.segments == segments) {
            // A later module may replace a plain route with one that has logic.
            r.access = std::move(access);
            r.handler = std::move(handler);
            r.pattern = pattern;
            return;
        }
    }
    routes_.push_back({m, pattern, std::move(segments), std::move(access), std::move(handler)});
}

// The method is compared as given while add() stores it in upper case, so pass it in upper case.
// An unknown route changes nothing.
void Router::allowBody(const std::string& method, const std::string& pattern, std::size_t bytes) {
    auto segments = patternSegments(pattern);
    for (auto& r : routes_)
        if (r.method == method && r.segments == segments)
            r.maxBody = bytes;
}

bool Router::has(const std::string& method, const std::string& pattern) const {
    auto segments = patternSegments(pattern);
    for (const auto& r : routes_)
        if (r.method == method && r.segments == segments)
            return true;
    return false;
}

// The pointer refers into the route table, and a later add() may move the table. Without a match
// the result is null and params is left untouched.
const Router::Route* Router::match(const std::string& method,
                                   const std::vector<std::string>& segments,
                                   std::map<std::string, std::string>& params) const {
    // Every request is matched (twice: its head is vetted first), so the shapes are compared
    // as bits, the first segment highest, with no list made per route.
    if (segments.size() > 64)
        return nullptr; // no route has that many segments
    const Route* best = nullptr;
    std::uint64_t bestShape = 0;
    for (const auto& r : routes_) {
        if (r.segments.size() != segments.size() || r.method != method)
            continue;
        std::uint64_t shape = 0; // a bit set where the route has a literal segment
        bool ok = true;
        for (std::size_t i = 0; i < segments.size() && ok; ++i) {
            const auto& s = r.segments[i];
            const bool param = !s.empty() && s[0] == ':';
            if (!param && s != segments[i])
                ok = false;
            // For /a/upload the bits are 11 (3) and for /a/:id they are 10 (2), so the literal
            // route wins. Shapes are comparable because the candidates have equally many segments.
            shape = (shape << 1) | (param ? 0u : 1u);
        }
        if (!ok)
            continue;
        // Literal segments earlier in the path win: /a/upload over /a/:id.
        if (!best || shape > bestShape) {
            best = &r;
            bestShape = shape;
        }
    }
    if (best) {
        // Filled only once the winner is known, so names from losing candidates never get in.
        params.clear();
        for (std::size_t i = 0; i < segments.size(); ++i)
            if (best->segments[i][0] == ':')
                params[best->segments[i].substr(1)] = segments[i];
    }
    return best;
}

// Wall-clock time, which can step backwards when the system clock is set; not suited to measuring
// durations.
long long nowEpochMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoFromEpochMs(long long ms) {
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    // strftime has no milliseconds, so they are appended here, padded to three digits: 1005 gives
    // 1970-01-01T00:00:01.005Z.
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
    return out;
}

std::string nowIso() {
    return isoFromEpochMs(nowEpochMs());
}

} // namespace svc
