/*
 * Exchanges an operator's authenticator or recovery code for a short-lived token, and checks that
 * token on later requests. The step-up route runs stepUp(), which stores only the token's hash in
 * the operator's central state document and returns the token itself once; require() hashes the
 * x-mfa-step-up header and compares it with that document. The same document carries the
 * wrong-code count, the lock and the recently used codes, while recovery codes have their own
 * collection, filled by putRecoveryCodes(). Separately, vetActingFor() limits which routes can be
 * reached while acting for another hospital.
 */
#include "access/step_up.h"

#include "access/central.h"
#include "access/role_groups.h"
#include "core/crypto.h"
#include "core/module.h"
#include "core/request.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>

namespace svc::stepup {
namespace {

constexpr const char* kState = "platform_step_up";
constexpr const char* kCodes = "platform_recovery_codes";

// Added to the real clock by nowMs(), so one shift moves locks, code memory and token expiry
// together. Only the test clock route changes it.
std::atomic<long long> clockOffsetMs{0};

// Longer than any six-digit code is accepted for, with the clock drift allowed.
constexpr long long kCodeMemoryMs = 5LL * 60 * 1000;

std::string hashHex(const std::string& text) {
    return crypto::toHex(crypto::sha256(text));
}

// One document per operator, named by a hash of the address so no address becomes an id.
std::string operatorKey(const std::string& email) {
    return "op-" + hashHex(lower(trim(email))).substr(0, 40);
}

// A document as it was read. A missing one becomes an empty object at version 0, so readers take
// each field with a default.
struct Held {
    Json body = Json::object();
    long long version = 0;
};

Held read(CentralDocuments& docs, const std::string& org, const char* collection,
          const std::string& id) {
    auto doc = docs.get(org, collection, id);
    return doc ? Held{doc->body, doc->version} : Held{};
}

void write(CentralDocuments& docs, const std::string& org, const char* collection,
           const std::string& id, const Held& held, const Json& body) {
    CentralChange ch;
    ch.collection = collection;
    ch.id = id;
    ch.body = body;
    // The version comes from the earlier read, so the store can tell whether the document changed
    // in between. Held is not updated here, so read again before a second write.
    ch.expectedVersion = held.version;
    docs.apply(org, {ch});
}

HttpError lockedError() {
    return HttpError(429, "MFA_LOCKED",
                     "Too many wrong codes. Wait 15 minutes before trying again.");
}

Json stepUp(Request& q) {
    const Caller& caller = q.user();
    Central& central = Central::of(*q.service);
    central.requireOnline();
    const Json body = q.jsonObject();
    const bool hasCode = body.contains("token") && !body["token"].is_null();
    const bool hasRecovery = body.contains("recoveryCode") && !body["recoveryCode"].is_null();
    // Equal flags mean both or neither were sent. A JSON null counts as not sent, so a token
    // beside a null recoveryCode passes as a token.
    if (hasCode == hasRecovery)
        throw HttpError::badRequest("Send either the six-digit code or one recovery code.",
                                    "MISSING_CODE");
    const std::string code = trim(fieldText(body, hasCode ? "token" : "recoveryCode"));
    if (code.empty())
        throw HttpError::badRequest("Enter the code.", "MISSING_CODE");

    auto account = central.accountByEmail(caller.email);
    if (!account || account->mfaSecret.empty())
        throw HttpError::conflict("Set up an authenticator for your account first.",
                                  "ENROLMENT_REQUIRED");
    CentralDocuments& docs = central.documents();
    const std::string& org = caller.organizationId;
    const std::string key = operatorKey(caller.email);
    const long long now = nowMs();
    Held state = read(docs, org, kState, key);
    // Checked before the code is looked at: during a lock even a correct code is refused, and no
    // attempt is counted.
    if (state.body.value("lockedUntilMs", 0LL) > now)
        throw lockedError();

    bool accepted = false, reused = false;
    Held codes;
    Json codesBody;
    // A six-digit code buys one step-up: the codes taken within their window are kept hashed.
    Json usedCodes = Json::array();
    // With the operator's key mixed in, the same six digits hash differently for two operators.
    const std::string codeHash = hashHex(key + ":" + code);
    if (hasCode) {
        // Rebuilds the list without expired entries: at now = 1,000,000 an entry is kept only if
        // its atMs is above 700,000. The loop runs on after a match because the remaining entries
        // must be carried over too.
        for (const Json& u : state.body.value("usedCodes", Json::array()))
            if (u.is_object() && u.value("atMs", 0LL) > now - kCodeMemoryMs) {
                reused = reused || crypto::equal(u.value("hash", std::string()), codeHash);
                usedCodes.push_back(u);
            }
        // A reused code fails here without reaching checkCode(). The unsigned char parameter
        // matters, as std::isdigit is undefined for negative values.
        accepted = !reused && code.size() == 6 &&
                   std::all_of(code.begin(), code.end(),
                               [](unsigned char c) { return std::isdigit(c); }) &&
                   central.checkCode(*account, code);
    } else {
        codes = read(docs, org, kCodes, key);
        codesBody = codes.body;
        // Must be the same hash that putRecoveryCodes() stores: trimmed, without the operator's
        // key and with letter case kept.
        const std::string wanted = hashHex(code);
        // With no stored codes this indexing creates a null, which iterates as empty, so the code
        // is simply not accepted. The reference lets usedAt be set inside codesBody, which is
        // saved only with the new token below.
        for (auto& entry : codesBody["codes"]) {
            if (entry.is_object() && entry.value("usedAt", Json()).is_null() &&
                crypto::equal(entry.value("hash", std::string()), wanted)) {
                entry["usedAt"] = nowIso();
                accepted = true;
                break;
            }
        }
    }

    Json next = state.body;
    if (!accepted) {
        // Reused codes count as wrong too. The attempt that reaches kMaxWrongCodes sets the lock
        // and answers MFA_LOCKED, even for a reused code; the count restarts at 0, so a full
        // allowance is available once the lock ends.
        const int wrong = next.value("wrongCodes", 0) + 1;
        if (wrong >= kMaxWrongCodes) {
            next["wrongCodes"] = 0;
            next["lockedUntilMs"] = now + kLockMs;
            write(docs, org, kState, key, state, next);
            throw lockedError();
        }
        next["wrongCodes"] = wrong;
        // The body is a copy of the stored state, so a token issued earlier survives a wrong code.
        write(docs, org, kState, key, state, next);
        if (reused)
            throw HttpError::badRequest(
                "That code was used already. Wait for the next code of your authenticator.",
                "CODE_USED");
        throw HttpError::badRequest("That code was not accepted.", "INVALID_CODE");
    }
    if (hasCode) {
        usedCodes.push_back({{"hash", codeHash}, {"atMs", now}});
        next["usedCodes"] = usedCodes;
    }
    const std::string token = crypto::randomToken(32);
    next["wrongCodes"] = 0;
    next["lockedUntilMs"] = 0;
    // There is one token slot per operator, so a new step-up replaces the previous token.
    next["tokenHash"] = hashHex(token);
    next["expiresAtMs"] = now + kTokenSeconds * 1000;
    next["accountId"] = account->id;
    // The used recovery code and the new token land together, or neither does.
    std::vector<CentralChange> changes;
    CentralChange st;
    st.collection = kState;
    st.id = key;
    st.body = next;
    st.expectedVersion = state.version;
    changes.push_back(st);
    if (!hasCode) {
        CentralChange used;
        used.collection = kCodes;
        used.id = key;
        used.body = codesBody;
        used.expectedVersion = codes.version;
        changes.push_back(used);
    }
    docs.apply(org, changes);
    return {{"stepUpToken", token}, {"expiresInSeconds", kTokenSeconds}};
}

} // namespace

long long nowMs() {
    return nowEpochMs() + clockOffsetMs.load();
}

// Passes or throws, and does not consume the token, which serves repeated requests until it
// expires. The document is found through the caller's own organisation and address, so another
// operator's token does not match.
void require(const Request& req) {
    const std::string token = req.header("x-mfa-step-up");
    if (token.empty())
        throw HttpError::forbidden("Confirm it is you with your authenticator code first.",
                                   "STEP_UP_REQUIRED");
    const Caller& caller = req.user();
    Central& central = Central::of(*req.service);
    central.requireOnline();
    auto doc = central.documents().get(caller.organizationId, kState, operatorKey(caller.email));
    const Json body = doc ? doc->body : Json::object();
    // The empty check refuses an operator who has never stepped up. Expiry is strict: with
    // expiresAtMs 5000, a request at 4999 passes and one at 5000 does not.
    const bool valid = !body.value("tokenHash", std::string()).empty() &&
                       crypto::equal(body.value("tokenHash", std::string()), hashHex(token)) &&
                       body.value("expiresAtMs", 0LL) > nowMs();
    if (!valid)
        throw HttpError::forbidden("The confirmation has expired. Confirm it is you again.",
                                   "STEP_UP_INVALID");
}

// Stores a fresh list holding only these codes, all unused, without reading the earlier one. The
// plain codes are not kept, so the caller must show them to the operator.
void putRecoveryCodes(ServiceContext& service, const std::string& organizationId,
                      const std::string& email, const std::vector<std::string>& codes) {
    Json list = Json::array();
    for (const auto& c : codes)
        list.push_back({{"hash", hashHex(trim(c))}, {"usedAt", nullptr}});
    CentralChange ch;
    ch.collection = kCodes;
    ch.id = operatorKey(email);
    ch.body = {{"codes", list}};
    Central::of(service).documents().apply(organizationId, {ch});
}

namespace {
// What an operator may reach while acting for a hospital: the platform's own routes, their own
// sign-in, and the reads that answer from the hospital's central records. Everything else is
// this computer's clinic, which is not the hospital being acted for.
struct ActingRoute {
    const char* method; // empty: any
    const char* path;
    // True matches every path that starts with this text, false only the exact path. GET
    // /api/users is therefore allowed, but /api/users/5 is not.
    bool prefix;
};
constexpr ActingRoute kActingRoutes[] = {
    {"", "/api/platform/", true},
    {"", "/api/auth/", true},
    {"", "/api/admin/enquiries", true},
    {"GET", "/api/me", false},
    {"GET", "/api/role-permissions/my-role", false},
    {"GET", "/api/sites", false},
    {"GET", "/api/admin/sites", false},
    {"GET", "/api/users", false},
};

bool mayActOn(const Request& req) {
    return std::any_of(std::begin(kActingRoutes), std::end(kActingRoutes),
                       [&](const ActingRoute& r) {
                           // An empty method string starts with its terminator, which reads as
                           // false and skips the comparison.
                           if (*r.method && req.method != r.method)
                               return false;
                           return r.prefix ? req.path.rfind(r.path, 0) == 0 : req.path == r.path;
                       });
}
} // namespace

// Does nothing without the x-act-as-org header. The role is checked before the route, so anyone
// who is not an operator gets FORBIDDEN whatever the path.
void vetActingFor(const Caller& caller, const Request& req) {
    if (req.header("x-act-as-org").empty())
        return;
    if (!groups::isPlatformRole(caller.role))
        throw HttpError::forbidden("Only the platform's operators can act for another hospital.",
                                   "FORBIDDEN");
    if (!mayActOn(req))
        throw HttpError::conflict("This page works on this computer's own clinic records, not on "
                                  "the hospital you are acting for. Stop acting for it first.",
                                  "ACTING_FOR_HOSPITAL");
}

void addRoutes(Router& r, ServiceContext& service) {
    CentralDocuments& docs = Central::of(service).documents();
    CentralCollection state;
    state.name = kState;
    docs.declare(state);
    CentralCollection codes;
    codes.name = kCodes;
    docs.declare(codes);
    // The route access admits signed-in users, so the platform role has to be checked inside the
    // handler.
    r.post("/api/auth/mfa/step-up", RouteAccess::user(), [](Request& q) {
        if (!groups::isPlatformRole(q.user().role))
            throw HttpError::forbidden("Only the platform's operators confirm this way.");
        return Response(stepUp(q));
    });
    // Everything registered below this return exists only when the flag is set; a route meant for
    // normal use must go above it.
    if (!service.config.flag("VELMORA_SERVICE_TEST_ROUTES"))
        return;
    r.post("/api/test/step-up/recovery-codes", RouteAccess::user(), [](Request& q) {
        const Json body = q.jsonObject();
        std::vector<std::string> codes;
        for (const auto& c : body.value("codes", Json::array()))
            if (c.is_string())
                codes.push_back(c.get<std::string>());
        putRecoveryCodes(*q.service, q.user().organizationId, q.user().email, codes);
        return Response(Json{{"ok", true}});
    });
    r.post("/api/test/step-up/clock", RouteAccess::desktop(), [](Request& q) {
        const Json body = q.jsonObject();
        // Shifts add up: advancing by 60000 twice gives an offset of 120000. A value that
        // wholeOf() yields nothing for adds 0.
        clockOffsetMs += wholeOf(body.value("advanceMs", Json(0))).value_or(0);
        return Response(Json{{"offsetMs", clockOffsetMs.load()}});
    });
}

} // namespace svc::stepup
