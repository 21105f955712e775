/*
 * Guards a set of online pages behind a short session that the signed-in person opens by proving
 * their online password, and a code when the account has a second factor. unlock checks these
 * against the central account and either opens the session or hands out a ticket that must come
 * back with the code. Open sessions sit in one map under gMutex, and requireSession lets a request
 * through only while its own session is there. forward then rebuilds the listed path and runs the
 * matching route of this same service's router, repeating the body and role checks before calling
 * its handler.
 */
#include "access/online_session.h"

#include "access/auth_totp.h"
#include "access/central.h"
#include "access/people_store.h"
#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"

#include <atomic>
#include <map>
#include <mutex>

namespace svc::online {
namespace {

constexpr long long kMfaTicketSeconds = 5 * 60;
// Counted on the ticket: counts 1 to 4 leave it usable, 5 consumes it and the password is needed
// again.
constexpr int kMfaAttempts = 5;
// 32 MiB, 33,554,432 bytes, for the outer POST paths; forward still applies the target route's own
// limit.
constexpr std::size_t kForwardBodyLimit = 32u * 1024 * 1024;

// Added to the real time by clockMs, so it shifts session expiry but neither account lockouts nor
// code checks, which read nowEpochMs.
std::atomic<long long> gClockOffsetMs{0};

// Both userId and tokenKey must match a request, so the same person under another sign-in does not
// share the session. expiresAtMs is on the clockMs scale.
struct Session {
    std::string userId, tokenKey;
    long long expiresAtMs = 0;
};

// One session per clinic: the latest opener's. Kept in memory, so a restart closes it.
std::mutex gMutex;
// Keyed by organizationId; read and changed only while holding gMutex.
std::map<std::string, Session> gSessions;

// The sign-in a request carries: its bearer token, hashed.
std::string tokenKey(const Request& req) {
    std::string bearer = req.header("authorization");
    if (bearer.rfind("Bearer ", 0) == 0)
        bearer.erase(0, 7);
    return crypto::toHex(crypto::sha256(bearer));
}

// Missing, null and "" all come back as an empty string, so callers test only for empty; any other
// type is refused as a bad request.
std::string field(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw HttpError::badRequest(std::string(key) + " must be text.", "INVALID_FIELD");
    return it->get<std::string>();
}

// Returns a copy, so the caller can use it after the lock is released. Expiry is tested before
// ownership, so anyone's request from the clinic clears out a finished session, while a mismatch
// leaves a live one in place for its opener.
std::optional<Session> openSession(const Request& req) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gSessions.find(req.clinic().organizationId);
    if (it == gSessions.end())
        return std::nullopt;
    if (it->second.expiresAtMs <= clockMs()) {
        gSessions.erase(it);
        return std::nullopt;
    }
    if (it->second.userId != req.user().userId || it->second.tokenKey != tokenKey(req))
        return std::nullopt;
    return it->second;
}

Json stateOf(const Request& req) {
    auto s = openSession(req);
    if (!s)
        return {{"unlocked", false}};
    return {{"unlocked", true}, {"expiresAt", isoFromEpochMs(s->expiresAtMs)}};
}

// The ticket data ties it to this purpose and this sign-in; unlock compares both before it looks
// at a code.
Json askForCode(Central& central, const CentralAccount& acc, const Request& req,
                const std::string& message) {
    return {{"mfaRequired", true},
            {"mfaTicket",
             central.issueTicket("mfa", acc.id, kMfaTicketSeconds,
                                 {{"for", "online-session"}, {"tokenKey", tokenKey(req)}})},
            {"message", message}};
}

Json open(const Request& req) {
    // The end is fixed here and later use does not extend it. Storing it replaces a colleague's
    // session in the same clinic, whose next request then finds none.
    const Session s{req.user().userId, tokenKey(req), clockMs() + kSessionMs};
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gSessions[req.clinic().organizationId] = s;
    }
    return {{"unlocked", true},
            {"expiresAt", isoFromEpochMs(s.expiresAtMs)},
            {"message", "The online session is open for 20 minutes."}};
}

// The password, then the code when the online account has a second factor: the steps of
// online sign-in, for the person already signed in here.
Json unlock(Request& req) {
    const Json body = req.jsonObject();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    // Looked up by the signed-in user, not by anything in the body, so another account's password
    // cannot open the session.
    auto acc = central.account(req.user().userId);
    if (!acc)
        throw HttpError::conflict("This account has no online sign-in yet. Sign in online once "
                                  "(internet needed).",
                                  "NEEDS_ONLINE_SIGN_IN");
    if (!acc->isActive)
        throw HttpError::forbidden("This account has been switched off. Ask your administrator.",
                                   "ACCOUNT_INACTIVE");
    // A ticket selects the code step, and a password sent along with it is ignored.
    const std::string ticketId = field(body, "mfaTicket");
    if (!ticketId.empty()) {
        auto t = central.ticket("mfa", ticketId);
        // Only a ticket this sign-in was given after its password counts; without one the
        // password comes first again (no new ticket, or a code alone would open the session).
        if (!t || t->accountId != acc->id || !t->data.is_object() ||
            t->data.value("for", std::string()) != "online-session" ||
            t->data.value("tokenKey", std::string()) != tokenKey(req))
            return {{"mfaRequired", true},
                    {"mfaTicket", nullptr},
                    {"message", "The code request expired. Enter your online password again."}};
        const std::string code = trim(field(body, "mfaCode"));
        // verify takes seconds, hence the division: 59,999 ms becomes 59.
        if (!totp::verify(acc->mfaSecret, code, nowEpochMs() / 1000)) {
            if (central.countAttempt(t->id) >= kMfaAttempts)
                central.consumeTicket(t->id);
            throw HttpError::unauthorized(
                "The code is not correct. Check your authenticator app and try again.",
                "MFA_CODE_INVALID");
        }
        // The session opens only if this call used up the ticket, so one already spent since the
        // lookup opens nothing.
        if (!central.consumeTicket(t->id))
            return {{"mfaRequired", true},
                    {"mfaTicket", nullptr},
                    {"message", "The code request expired. Enter your online password again."}};
        return open(req);
    }
    const std::string password = field(body, "password");
    if (password.empty())
        throw HttpError::badRequest("Enter your online password.", "MISSING_FIELDS");
    // Tested before the password, so during a lockout even the right one is refused and no further
    // failure is recorded.
    if (acc->lockedUntilMs > nowEpochMs())
        throw HttpError(429, "ACCOUNT_LOCKED", people::lockedSentence(acc->lockedUntilMs));
    if (!crypto::verifyPassword(acc->passwordHash, password)) {
        // A non-zero result is the time the lockout ends; zero means the account is still open to
        // another try.
        if (long long until = central.recordFailure(acc->id))
            throw HttpError(429, "ACCOUNT_LOCKED", people::lockedSentence(until));
        throw HttpError::unauthorized("The online password is not correct.", "INVALID_CREDENTIALS");
    }
    central.clearFailures(acc->id);
    if (!acc->mfaSecret.empty())
        return askForCode(central, *acc, req,
                          "Enter the 6-digit code from your authenticator app.");
    return open(req);
}

// Works without the central system, so a session can be closed while offline. It searches the map
// itself because openSession takes gMutex too, and that mutex cannot be locked twice by one
// thread.
Json lock(const Request& req) {
    std::lock_guard<std::mutex> guard(gMutex);
    auto it = gSessions.find(req.clinic().organizationId);
    // Only the opener's own sign-in closes it; anyone else has none to close.
    if (it != gSessions.end() && it->second.userId == req.user().userId &&
        it->second.tokenKey == tokenKey(req))
        gSessions.erase(it);
    return {{"unlocked", false}};
}

// The central system's paths the online pages use, by method.
struct Forward {
    const char* method;
    const char* path;
};
// Each entry is served under /api/desktop/online/any/ and answered by the route under /api/:
// network/me there reaches /api/network/me. An entry with no matching route gives 404.
const Forward kForwards[] = {
    {"GET", "compliance/my-assignments"},
    {"POST", "compliance/my-assignments/:id/view"},
    {"POST", "compliance/my-assignments/:id/accept"},
    {"GET", "compliance/my-assignments/:id/copy"},
    {"GET", "network/hospital-verification"},
    {"POST", "network/hospital-verification/profile"},
    {"POST", "network/hospital-verification/documents"},
    {"POST", "network/providers/:id/transition"},
    {"GET", "network/provider-credentials/:id/document"},
    {"GET", "network/me"},
    {"PATCH", "network/me"},
    {"GET", "network/me/contracts"},
    {"POST", "network/me/contracts/:id/accept"},
    {"GET", "network/me/contracts/:id/document"},
    {"POST", "network/me/credentials"},
    {"GET", "network/me/credentials/:id/document"},
};

// Keeps an id within one path segment: '/' is 0x2F, giving hex[2] and hex[15], so "a/b" becomes
// "a%2Fb". The unsigned char matters, as a negative byte would index outside hex.
std::string encodeSegment(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : s) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

Response forward(Request& req, const std::string& pattern) {
    requireSession(req);
    // As the network's own routes: a platform role may choose any organisation, anyone else
    // only names their own.
    if (auto named = req.queryValue("organizationId");
        named && *named != req.clinic().organizationId && !groups::isPlatformRole(req.user().role))
        throw HttpError::forbidden("Only the platform's staff can choose another organisation.");
    std::string target = "/api";
    for (const auto& seg : splitPath("/" + pattern)) {
        target += '/';
        // For compliance/my-assignments/:id/view and the id "a b" the target becomes
        // /api/compliance/my-assignments/a%20b/view.
        target += seg.size() > 1 && seg[0] == ':' ? encodeSegment(req.param(seg.substr(1))) : seg;
    }
    Router& router = req.service->router;
    // A copy: the audit scope of this request keeps pointing at its caller. Only the body
    // moves, being the one large part.
    std::string body = std::move(req.body);
    // Copied after the body has left req, so a large upload is not duplicated; req.body must not
    // be read from here on.
    Request inner = req;
    inner.body = std::move(body);
    // Emptied so that match fills in only the target route's parameters.
    inner.params.clear();
    const Router::Route* route = router.match(inner.method, splitPath(target), inner.params);
    // Desktop routes are refused as targets, so a forward cannot lead back into itself.
    if (!route || route->pattern.rfind("/api/desktop/", 0) == 0)
        throw HttpError::notFound("This online page is not available here yet.", "NO_ROUTE");
    if (inner.body.size() > route->maxBody)
        throw HttpError(413, "TOO_LARGE", "The file is too large to send.");
    inner.path = percentDecode(target, false);
    if (route->access.kind == RouteAccess::Kind::User) {
        const Caller& caller = inner.user();
        const auto& roles = route->access.roles;
        bool allowed =
            roles.empty() || std::find(roles.begin(), roles.end(), caller.role) != roles.end();
        // The policy is asked only once the role has passed, so it can refuse but not grant; an
        // empty role list admits every role.
        if (allowed && router.policy.allow)
            allowed = router.policy.allow(caller, route->access, inner);
        if (!allowed)
            throw HttpError::forbidden("Your role does not allow this. Ask an administrator for "
                                       "access.");
    }
    return route->handler(inner);
}

} // namespace

long long clockMs() {
    return nowEpochMs() + gClockOffsetMs.load();
}

// The central system is checked first, so being offline is reported as such and not as a closed
// session.
void requireSession(const Request& req) {
    Central::of(*req.service).requireOnline();
    if (!openSession(req))
        throw HttpError(423, "REVIEW_LOCKED",
                        "The online session is closed. Enter your online password to open it.");
}

void addSessionRoutes(Router& r, ServiceContext& service) {
    const auto user = RouteAccess::user();
    r.get("/api/desktop/review/state", user, [](Request& q) {
        Central::of(*q.service).requireOnline();
        return Response(stateOf(q));
    });
    r.post("/api/desktop/review/unlock", user, [](Request& q) { return Response(unlock(q)); });
    r.post("/api/desktop/review/lock", user, [](Request& q) { return Response(lock(q)); });
    for (const auto& f : kForwards) {
        // Captured by value below, since the handler runs long after this loop has ended.
        const std::string pattern = f.path;
        const std::string path = std::string("/api/desktop/online/any/") + f.path;
        r.add(f.method, path, user, [pattern](Request& q) { return forward(q, pattern); });
        if (std::string(f.method) == "POST")
            r.allowBody("POST", path, kForwardBodyLimit);
    }
    if (service.config.flag("VELMORA_SERVICE_TEST_ROUTES")) {
        // Moves the session's clock on, so a suite sees the 20 minutes run out.
        r.post("/api/test/online/clock", user, [](Request& q) {
            const Json body = q.jsonObject();
            const auto minutes = wholeOf(body.value("minutes", Json()));
            if (!minutes)
                throw HttpError::badRequest("minutes must be a whole number.", "INVALID_FIELD");
            // Moves add up: 10 and then 15 minutes leave an offset of 1,500,000 ms.
            gClockOffsetMs += *minutes * 60000;
            return Response(Json{{"offsetMs", gClockOffsetMs.load()}});
        });
    }
}

} // namespace svc::online
