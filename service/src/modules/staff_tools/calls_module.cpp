// Staff calls: the call record is the signalling channel of a peer-to-peer audio call. The
// caller creates it with the offer, the callee's application polls for it, and the answer and
// both sides' connection candidates travel as updates of it. Who is caller or callee is the
// token's, never the body's, and only the two parties see or touch a call.
#include "access/people_store.h"
#include "core/module.h"
#include "core/request.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

namespace {

using namespace svc;

constexpr const char* kCalls = "site-calls";
// A call nobody answered within this time counts as missed (VELMORA_CALL_RING_MS in tests).
std::atomic<long long> gRingForMs{60000};

// Gives 0 for a missing or non-integer value. For ringingSince that means the epoch, so a ringing
// call without a start time counts as overdue at once instead of ringing forever.
long long numberOf(const Json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

// Only a ringing call can be overdue, so answered, declined and ended calls are left alone however
// old they are. The limit itself still rings: with 60000 ms and a start at 1000000, the call rings
// at 1060000 and is missed at 1060001.
bool overdue(const Json& call, long long now) {
    return text(call, "status") == "ringing" &&
           now - numberOf(call, "ringingSince") > gRingForMs.load();
}

// A ringing call past the ring time becomes missed before anyone reads it, so the caller
// hears "No answer" even when the callee's computer never polls.
Json settled(ClinicContext& clinic, Tx& tx, Json call) {
    // Callers must go on with the returned record, not the one they passed in, because the status
    // may just have changed.
    if (overdue(call, nowEpochMs()))
        call = clinic.records.update(tx, kCalls, text(call, "id"), {{"status", "missed"}});
    return call;
}

// Catches the calls that no request touches. The list is read first, then each overdue call is
// changed in a short write of its own, so one long write does not cover the whole sweep.
int sweepMissed(ClinicContext& clinic) {
    ListQuery q;
    q.equals = {{"status", "ringing"}};
    int missed = 0;
    // One clock reading serves the first, cheap check of the list. The check inside the write
    // reads the clock again.
    const long long now = nowEpochMs();
    for (const Json& listed : clinic.records.list(kCalls, q).items) {
        if (!overdue(listed, now))
            continue;
        // Read again in the write: an answer that came meanwhile is kept.
        missed += clinic.db.write([&](Tx& tx) {
            auto call = clinic.records.get(tx, kCalls, text(listed, "id"));
            if (!call || !overdue(*call, nowEpochMs()))
                return 0;
            clinic.records.update(tx, kCalls, text(*call, "id"), {{"status", "missed"}});
            return 1;
        });
    }
    return missed;
}

// Which side of a call the token's user is on. Both false means a stranger; both true does not
// arise for calls made by createCall, which refuses a call to oneself.
struct Side {
    bool caller = false;
    bool callee = false;
};

Side sideOf(const Json& call, const Caller& me) {
    return {text(call, "callerId") == me.userId, text(call, "calleeId") == me.userId};
}

// The call as one of its two parties may see it; 404 when missing, 403 for anyone else.
Json partyCall(ClinicContext& clinic, Tx& tx, const std::string& id, const Caller& me) {
    auto call = clinic.records.get(tx, kCalls, id);
    if (!call)
        throw HttpError::notFound("The call was not found.");
    // A missing call is reported before the sides are compared, and the handlers that take a call
    // id go through here before they change anything, so a stranger's request leaves the call as
    // it was.
    const Side side = sideOf(*call, me);
    if (!side.caller && !side.callee)
        throw HttpError::forbidden("This call is not yours.");
    return *call;
}

Json createCall(Request& req) {
    const Caller& me = req.user();
    Json body = req.jsonObject();
    auto callee = body.find("calleeId");
    // The id may arrive as text or as a whole number: 42 becomes "42", so the comparisons and
    // lookups below deal with one form only.
    if (callee == body.end() || !(callee->is_string() || callee->is_number_integer()))
        throw HttpError::badRequest("Choose the colleague to call.");
    const std::string calleeId =
        callee->is_string() ? callee->get<std::string>() : std::to_string(callee->get<long long>());
    if (calleeId.empty())
        throw HttpError::badRequest("Choose the colleague to call.");
    if (calleeId == me.userId)
        throw HttpError::badRequest("You cannot call yourself.");
    // The offer may be missing, null or a text. A missing one is stored as null.
    auto offer = body.find("offer");
    if (offer != body.end() && !offer->is_string() && !offer->is_null())
        throw HttpError::badRequest("The call's offer is not valid.");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) -> Json {
        // Looked up inside the write, so the colleague is checked in the transaction that creates
        // the call. Unknown, deleted and inactive people get the same message.
        auto person = people::byId(tx, calleeId);
        if (!person || person->deleted || !person->isActive)
            throw HttpError::badRequest("The colleague to call is not a user of this clinic.");
        Json call = Json::object();
        // The caller's id and name come from the token and the callee's name from the people
        // store; the body supplies only the callee's id and the offer.
        call["callerId"] = me.userId;
        call["caller_name"] = me.name;
        call["calleeId"] = calleeId;
        call["callee_name"] = person->fullName;
        call["status"] = "ringing";
        call["offer"] = offer != body.end() ? *offer : Json();
        // Each side gets its own candidate list, so changeCall can add to one without touching the
        // other.
        call["caller_ice"] = Json::array();
        call["callee_ice"] = Json::array();
        call["hiddenFor"] = Json::array();
        // Kept in milliseconds as a number, because overdue subtracts it from the current time.
        call["ringingSince"] = nowEpochMs();
        Json created = clinic.records.create(tx, kCalls, call, &me);
        return {{"id", created["id"]}, {"status", "ringing"}};
    });
}

Json incomingCall(Request& req) {
    const Caller& me = req.user();
    ClinicContext& clinic = req.clinic();
    ListQuery q;
    q.equals = {{"calleeId", me.userId}, {"status", "ringing"}};
    const long long now = nowEpochMs();
    // Returns the first listed call that is still ringing in time. The list is read outside a
    // write, so a poll that finds nothing overdue writes nothing.
    for (const Json& call : clinic.records.list(kCalls, q).items) {
        if (overdue(call, now)) {
            clinic.db.write([&](Tx& tx) {
                // The listed copy may be out of date. settled tests the fresh record again, so a
                // call answered since the list was read stays answered.
                if (auto fresh = clinic.records.get(tx, kCalls, text(call, "id")))
                    settled(clinic, tx, *fresh);
            });
            continue;
        }
        return {{"id", call["id"]},
                {"caller_name", call.value("caller_name", Json())},
                {"offer", call.value("offer", Json())}};
    }
    // An empty object, not an error, tells the polling application that nobody is calling.
    return Json::object();
}

// A missing or wrongly typed list becomes an empty one, so callers can loop over the result or
// append to it without a check. It is a copy: a change reaches the record only through an update.
Json listOf(const Json& call, const char* key) {
    auto it = call.find(key);
    return it != call.end() && it->is_array() ? *it : Json::array();
}

Json signal(Request& req) {
    const Caller& me = req.user();
    const std::string id = req.param("id");
    ClinicContext& clinic = req.clinic();
    // A poll, yet it runs as a write because settled may have to turn the call into a missed one.
    // This is how a waiting caller learns that the time ran out.
    return clinic.db.write([&](Tx& tx) -> Json {
        const Json call = settled(clinic, tx, partyCall(clinic, tx, id, me));
        Json reply = {{"status", text(call, "status")},
                      {"caller_ice", listOf(call, "caller_ice")},
                      {"callee_ice", listOf(call, "callee_ice")}};
        // The key appears only once the callee has sent an answer, so its absence means "keep
        // polling". The candidate lists are sent whole each time.
        if (auto answer = call.find("answer"); answer != call.end() && answer->is_string())
            reply["answer"] = *answer;
        return reply;
    });
}

Json changeCall(Request& req) {
    const Caller& me = req.user();
    const std::string id = req.param("id");
    Json body = req.jsonObject();
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) -> Json {
        // Settled before the rules are applied: with the default 60 seconds, an attempt to answer
        // after 61 finds "missed" and gets the conflict, even if no sweep has run yet.
        const Json call = settled(clinic, tx, partyCall(clinic, tx, id, me));
        const Side side = sideOf(call, me);
        const std::string now = text(call, "status");
        // Status, answer and candidate may come in one request. They are gathered here and written
        // by a single update at the end, so a part that is refused stops the others from being
        // stored too.
        Json patch = Json::object();
        if (auto status = body.find("status"); status != body.end()) {
            // A status that is not a text becomes empty and falls through to the last branch, a
            // bad request. "missed" is refused there as well: only the ring time sets it.
            const std::string next = status->is_string() ? status->get<std::string>() : "";
            if (next == "active" || next == "declined") {
                if (!side.callee)
                    throw HttpError::forbidden("Only the person called can answer or decline.");
                if (now != "ringing")
                    throw HttpError::conflict("The call is no longer ringing.");
            } else if (next == "ended") {
                // Either party may end a call, and the caller may do so while it still rings,
                // which is how an unanswered call is cancelled.
                if (now != "ringing" && now != "active")
                    throw HttpError::conflict("The call is already over.");
            } else {
                throw HttpError::badRequest("A call's status can be active, declined or ended.");
            }
            patch["status"] = next;
        }
        if (auto answer = body.find("answer"); answer != body.end()) {
            if (!side.callee)
                throw HttpError::forbidden("Only the person called can answer.");
            if (!answer->is_string())
                throw HttpError::badRequest("The answer is not valid.");
            patch["answer"] = *answer;
        }
        if (auto candidate = body.find("iceCandidate"); candidate != body.end()) {
            if (!candidate->is_object() || !candidate->contains("candidate") ||
                !(*candidate)["candidate"].is_string())
                throw HttpError::badRequest("The connection candidate is not valid.");
            // The side is the token's: a party can only add to its own list.
            const char* list = side.caller ? "caller_ice" : "callee_ice";
            // The patch replaces the whole list, so the new candidate is added to the one read in
            // this same write. Sending the candidate alone would drop the earlier ones.
            Json candidates = listOf(call, list);
            candidates.push_back(*candidate);
            patch[list] = candidates;
        }
        // Reached when the body holds none of the three known keys; other keys are ignored.
        if (patch.empty())
            throw HttpError::badRequest("Nothing to change on the call.");
        clinic.records.update(tx, kCalls, id, patch);
        return {{"ok", true}};
    });
}

bool hiddenFrom(const Json& call, const std::string& userId) {
    for (const Json& who : listOf(call, "hiddenFor"))
        if (who.is_string() && who.get<std::string>() == userId)
            return true;
    return false;
}

Json history(Request& req) {
    const Caller& me = req.user();
    ClinicContext& clinic = req.clinic();
    // A write, because listing may settle overdue calls, so the history does not show a call as
    // ringing after its time.
    return clinic.db.write([&](Tx& tx) -> Json {
        std::vector<Json> calls;
        // The conditions of one query would all have to hold together, so "caller or callee" takes
        // two. No call turns up in both, since createCall refuses a call to oneself.
        for (const char* field : {"callerId", "calleeId"}) {
            ListQuery q;
            q.equals = {{field, me.userId}};
            for (Json& call : clinic.records.list(tx, kCalls, q).items)
                if (!hiddenFrom(call, me.userId))
                    calls.push_back(settled(clinic, tx, std::move(call)));
        }
        // The two lists are joined one after the other, so they have to be sorted together: newest
        // first by createdAt, compared as text, then by the finer ringingSince when those are
        // equal.
        std::stable_sort(calls.begin(), calls.end(), [](const Json& a, const Json& b) {
            const std::string ta = text(a, "createdAt"), tb = text(b, "createdAt");
            if (ta != tb)
                return ta > tb;
            return numberOf(a, "ringingSince") > numberOf(b, "ringingSince");
        });
        Json data = Json::array();
        for (const Json& call : calls)
            data.push_back({{"id", call["id"]},
                            {"caller_id", text(call, "callerId")},
                            {"caller_name", call.value("caller_name", Json())},
                            {"callee_id", text(call, "calleeId")},
                            {"callee_name", call.value("callee_name", Json())},
                            {"status", text(call, "status")},
                            {"created_at", call.value("createdAt", Json())}});
        return Json{{"data", std::move(data)}};
    });
}

// Hides the call from the token user's history only; the other party keeps it.
Json hideCall(Request& req) {
    const Caller& me = req.user();
    const std::string id = req.param("id");
    ClinicContext& clinic = req.clinic();
    return clinic.db.write([&](Tx& tx) -> Json {
        const Json call = partyCall(clinic, tx, id, me);
        // The user is added once, so a repeated request leaves the list as it is and still answers
        // ok. The record itself stays, because the other party's history reads the same one.
        Json hidden = listOf(call, "hiddenFor");
        if (!hiddenFrom(call, me.userId))
            hidden.push_back(me.userId);
        clinic.records.update(tx, kCalls, id, {{"hiddenFor", hidden}});
        return {{"ok", true}};
    });
}

class CallsModule : public Module {
public:
    std::string name() const override { return "staff-tools-calls"; }

    void collections(Records& r) override {
        // The five states a call can be in. A new one has to be allowed here as well as in
        // changeCall. The filters are the fields the queries above select by.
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

    void routes(Router& r, ServiceContext& service) override {
        // Read once, when the routes are set up. Zero, a negative number or a text that is no
        // whole number all give 1 ms; only an empty setting keeps the default of 60000.
        const std::string ring = service.config.env("VELMORA_CALL_RING_MS");
        if (!ring.empty())
            gRingForMs = std::max(1LL, wholeFromText(ring).value_or(1));
        const std::string every = service.config.env("VELMORA_CALL_SWEEP_SECONDS");
        // The fallback differs from the ring time's: an unreadable value gives the usual 15
        // seconds, while 0 is raised to 1 so the sweep cannot run without a pause.
        const long long seconds =
            every.empty() ? 15 : std::max(1LL, wholeFromText(every).value_or(15));
        service.every("call-missed-sweep", std::chrono::seconds(seconds), [](ServiceContext& s) {
            // There may be no clinic when the timer fires; that round is then skipped.
            if (auto clinic = s.clinic())
                sweepMissed(*clinic);
        });
        // No section is needed to make a call. What narrows access is inside the handlers:
        // partyCall for a single call, the user's own id for the lists.
        const auto anyone = RouteAccess::user();
        r.post("/api/site-chat/calls", anyone,
               [](Request& q) { return Response(createCall(q), 201); });
        r.get("/api/site-chat/calls/incoming", anyone,
              [](Request& q) { return Response(incomingCall(q)); });
        r.get("/api/site-chat/calls/history", anyone,
              [](Request& q) { return Response(history(q)); });
        r.get("/api/site-chat/calls/:id/signal", anyone,
              [](Request& q) { return Response(signal(q)); });
        r.patch("/api/site-chat/calls/:id", anyone,
                [](Request& q) { return Response(changeCall(q)); });
        // Deleting only hides the call from the user who asks.
        r.del("/api/site-chat/calls/:id", anyone, [](Request& q) { return Response(hideCall(q)); });
    }
};

} // namespace

VELMORA_SERVICE_MODULE(CallsModule)
