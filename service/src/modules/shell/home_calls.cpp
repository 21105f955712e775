// Staff calls as the home shell's call watcher needs them: a call is created ringing, the
// callee's application polls for it, and either side changes its status. Routes that another
// module already serves are left to it.
#include "core/module.h"

#include <string>

namespace {

using namespace svc;

// createCall, incomingCall, changeCall and the declaration in collections() all use this
// collection name, so they must keep agreeing on it.
constexpr const char* kCalls = "site-calls";
// A call nobody answered within this time counts as missed.
constexpr long long kRingForMs = 60000;

// A missing key or a value of another type gives an empty string instead of an exception, so
// callers can compare the result directly.
std::string textOf(const Json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only integers count: a missing key, a text or a fraction such as 1.5 gives 0.
long long numberOf(const Json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

Json createCall(Request& req) {
    const Caller& me = req.user();
    Json body = req.jsonObject();
    auto callee = body.find("calleeId");
    // The id may come as text or as an integer. An integer 42 becomes "42", so the self-call check
    // below and later lookups compare text with text.
    if (callee == body.end() || !(callee->is_string() || callee->is_number_integer()))
        throw HttpError::badRequest("Choose the colleague to call.");
    const std::string calleeId =
        callee->is_string() ? callee->get<std::string>() : std::to_string(callee->get<long long>());
    if (calleeId.empty())
        throw HttpError::badRequest("Choose the colleague to call.");
    if (calleeId == me.userId)
        throw HttpError::badRequest("You cannot call yourself.");
    auto offer = body.find("offer");
    Json call = Json::object();
    call["callerId"] = me.userId;
    call["caller_name"] = me.name;
    call["calleeId"] = calleeId;
    call["status"] = "ringing";
    // An offer that is missing or not text is stored as null; the call is still created.
    call["offer"] = offer != body.end() && offer->is_string() ? *offer : Json();
    call["caller_ice"] = Json::array();
    call["callee_ice"] = Json::array();
    // incomingCall measures the ringing time from this stamp, taken from the service's clock and
    // not from the request.
    call["ringingSince"] = nowEpochMs();
    Json created = req.clinic().records.create(kCalls, call, &me);
    return {{"id", created["id"]}, {"status", "ringing"}};
}

// Polling also does the expiry: stale calls met on the way are marked missed, and the first one
// still within its time is returned.
Json incomingCall(Request& req) {
    const Caller& me = req.user();
    ClinicContext& clinic = req.clinic();
    ListQuery q;
    q.equals = {{"calleeId", me.userId}, {"status", "ringing"}};
    q.limit = 50;
    const long long now = nowEpochMs();
    for (const Json& call : clinic.records.list(kCalls, q).items) {
        // The limit itself still rings: at 60000 ms the call is returned, at 60001 ms it is
        // missed. A record without an integer ringingSince reads as 0 and so counts as long
        // expired.
        if (now - numberOf(call, "ringingSince") > kRingForMs) {
            clinic.records.update(kCalls, textOf(call, "id"), {{"status", "missed"}});
            continue;
        }
        return {{"id", call["id"]},
                {"caller_name", call.value("caller_name", Json())},
                {"offer", call.value("offer", Json())}};
    }
    // No ringing call is a normal result for a poll, so it gives an empty object, not an error.
    return Json::object();
}

Json changeCall(Request& req) {
    const Caller& me = req.user();
    const std::string id = req.param("id");
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    // The call is read, checked and updated in one transaction, so the checks and the extended
    // candidate list rest on the same record that is written. Every refusal is thrown before the
    // update.
    return clinic.db.write([&](Tx& tx) -> Json {
        auto call = clinic.records.get(tx, kCalls, id);
        if (!call)
            throw HttpError::notFound("The call was not found.");
        const bool isCaller = textOf(*call, "callerId") == me.userId;
        const bool isCallee = textOf(*call, "calleeId") == me.userId;
        if (!isCaller && !isCallee)
            throw HttpError::forbidden("This call is not yours.");
        Json patch = Json::object();
        if (auto status = body.find("status"); status != body.end()) {
            // A status that is not text becomes empty and is refused below as a bad request.
            const std::string next = status->is_string() ? status->get<std::string>() : "";
            if (next == "active" || next == "declined") {
                if (!isCallee)
                    throw HttpError::forbidden("Only the person called can answer or decline.");
                if (textOf(*call, "status") != "ringing")
                    throw HttpError::conflict("The call is no longer ringing.");
            } else if (next != "ended") {
                // "ended" is accepted from either side. "ringing" and "missed" are refused here
                // because createCall and incomingCall set them.
                throw HttpError::badRequest("A call's status can be active, declined or ended.");
            }
            patch["status"] = next;
        }
        if (auto answer = body.find("answer"); answer != body.end()) {
            if (!isCallee || !answer->is_string())
                throw HttpError::badRequest("The answer is not valid.");
            patch["answer"] = *answer;
        }
        if (auto candidate = body.find("iceCandidate"); candidate != body.end()) {
            if (!candidate->is_object())
                throw HttpError::badRequest("The connection candidate is not valid.");
            // Only a JSON true selects the caller's side; when the key is absent or holds anything
            // else, the candidate is taken as the callee's. The next check ties that choice to the
            // signed-in user.
            const bool fromCaller = body.value("isCaller", Json(false)) == Json(true);
            if (fromCaller ? !isCaller : !isCallee)
                throw HttpError::forbidden("This side of the call is not yours.");
            const char* list = fromCaller ? "caller_ice" : "callee_ice";
            // The stored list is copied, extended and put back whole: with two candidates stored,
            // the patch carries three.
            Json candidates = call->value(list, Json::array());
            if (!candidates.is_array())
                candidates = Json::array();
            candidates.push_back(*candidate);
            patch[list] = candidates;
        }
        // A body holding only unknown keys ends here.
        if (patch.empty())
            throw HttpError::badRequest("Nothing to change on the call.");
        // Status, answer and candidate share one patch, so the callee can accept and send the
        // answer in a single request.
        clinic.records.update(tx, kCalls, id, patch);
        return {{"ok", true}};
    });
}

class HomeCallsModule : public Module {
public:
    std::string name() const override { return "home-calls"; }
    // After the modules that may serve calls themselves.
    int order() const override { return 900; }

    void collections(Records& r) override {
        if (r.has(kCalls))
            return;
        // The status list must hold every value the functions above write, including "missed" from
        // incomingCall, which also queries by calleeId and status.
        r.declare(
            {.name = kCalls,
             .fields = {{.name = "calleeId",
                         .kind = FieldRule::Kind::Text,
                         .required = true,
                         .label = "Colleague"},
                        {.name = "status",
                         .kind = FieldRule::Kind::Text,
                         .label = "Status",
                         .oneOf = {"ringing", "active", "declined", "ended", "missed"}}},
             .filters = {{"calleeId", "calleeId"}, {"callerId", "callerId"}, {"status", "status"}},
             .label = "call"});
    }

    void routes(Router& r, ServiceContext&) override {
        // Each route is checked on its own, so another module may serve one of them while this one
        // serves the rest. The check can only see routes registered earlier, hence the late
        // order().
        if (!r.has("POST", "/api/site-chat/calls"))
            r.post("/api/site-chat/calls", RouteAccess::user(),
                   [](Request& q) { return Response(createCall(q), 201); });
        if (!r.has("GET", "/api/site-chat/calls/incoming"))
            r.get("/api/site-chat/calls/incoming", RouteAccess::user(),
                  [](Request& q) { return Response(incomingCall(q)); });
        if (!r.has("PATCH", "/api/site-chat/calls/:id"))
            r.patch("/api/site-chat/calls/:id", RouteAccess::user(),
                    [](Request& q) { return Response(changeCall(q)); });
    }
};

} // namespace

VELMORA_SERVICE_MODULE(HomeCallsModule)
