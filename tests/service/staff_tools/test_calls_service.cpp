// Staff calls as their signalling channel: only the two parties read or change a call, the
// token decides the side of every candidate, an unanswered call ends as missed, and hiding a
// call from one history leaves the other party's.
#include "signin_harness.h"

#include <QtTest>

#include <thread>

using namespace signin;

namespace {
// Short enough for the missed case to be quick, long enough for the others to act first.
constexpr int kRingMs = 3000;
} // namespace

// Runs calls through the HTTP routes of one Service that lives as long as the test object, so
// calls placed by an earlier slot are still in the histories a later slot reads. Qt Test calls
// initTestCase first and then the slots in the order they are declared. Every test places its own
// calls with dial() and has them ended, declined or missed before it returns, so a passing test
// leaves no ringing call to the next one.
class TestCallsService : public QObject {
    Q_OBJECT

    Service service{{QStringLiteral("VELMORA_CALL_RING_MS=%1").arg(kRingMs),
                     QStringLiteral("VELMORA_CALL_SWEEP_SECONDS=1")}};
    std::string admin, siteId;
    // Tokens, not user ids. Where a request body or an expected value needs the id, idOf() takes
    // it out of the token.
    std::string ann, bo, cy;

    std::string signInStaff(const std::string& email) {
        return signin::signInStaff(service, admin, siteId, email, "NURSE",
                                   "Staff " + email.substr(0, email.find('@')));
    }
    // Takes the id from the token's claims without asking the service. A userId claim wins over
    // sub, and with neither the result is empty.
    static std::string idOf(const std::string& token) {
        const Json claims = claimsOf(token);
        return claims.contains("userId") ? claims.value("userId", "") : claims.value("sub", "");
    }
    // Gives the new call's id, or an empty string unless the reply is a 201 with a text id. The
    // status is tested first, so the body is looked into only after a success. The offer is JSON
    // carried as text, hence the escaped quotes.
    std::string dial(const std::string& from, const std::string& to) {
        Reply made =
            service.post("/api/site-chat/calls",
                         {{"calleeId", idOf(to)}, {"offer", "{\"type\":\"offer\"}"}}, from);
        if (made.status != 201 || !made.body["id"].is_string())
            return {};
        return made.body["id"].get<std::string>();
    }
    // The tail brings its own slash: path("7", "/signal") ends in calls/7/signal, and without a
    // tail the path names the call itself.
    static std::string path(const std::string& id, const std::string& tail = {}) {
        return "/api/site-chat/calls/" + id + tail;
    }
    // Drops the status code, so the checks for refused reads call service.get themselves.
    Json signalOf(const std::string& id, const std::string& token) {
        return service.get(path(id, "/signal"), token).body;
    }
    // A body without "data" reads as an empty array, which holds() answers with false.
    Json historyOf(const std::string& token) {
        return service.get("/api/site-chat/calls/history", token).body.value("data", Json::array());
    }
    static bool holds(const Json& list, const std::string& id) {
        for (const Json& c : list)
            if (c.value("id", "") == id)
                return true;
        return false;
    }

private Q_SLOTS:
    // A failed check here keeps Qt Test from running the other slots, so they can rely on the
    // tokens being filled.
    void initTestCase() {
        const FirstAdmin first = startAsFirstAdmin(service);
        QVERIFY(!first.token.empty());
        // Has to be set before the three sign-ins below, because signInStaff() passes admin and
        // siteId on from the members.
        admin = first.token;
        siteId = first.siteId;
        ann = signInStaff("ann@example.org");
        bo = signInStaff("bo@example.org");
        cy = signInStaff("cy@example.org");
        QVERIFY(!ann.empty() && !bo.empty() && !cy.empty());
    }

    void theSignalCarriesAnswerAndCandidatesToTheTwoPartiesOnly() {
        const std::string id = dial(ann, bo);
        QVERIFY(!id.empty());
        // A fresh call has no "answer" key at all, while its candidate list is already there and
        // empty.
        Json s = signalOf(id, ann);
        QCOMPARE(s["status"], "ringing");
        QVERIFY(!s.contains("answer"));
        QCOMPARE(s["caller_ice"], Json::array());

        // A stranger neither reads nor changes it, nor adds a candidate.
        for (const std::string& stranger : {cy, admin}) {
            // The administrator stands beside cy on purpose: the role opens no call its holder is
            // not a party to. The PATCH also claims to be the caller, and that claim does not help
            // either.
            QCOMPARE(service.get(path(id, "/signal"), stranger).status, 403);
            QCOMPARE(service
                         .call("PATCH", path(id),
                               Json{{"iceCandidate", {{"candidate", "x"}}}, {"isCaller", true}},
                               stranger)
                         .status,
                     403);
            QCOMPARE(service.call("DELETE", path(id), std::nullopt, stranger).status, 403);
        }

        // The token decides the side: the callee claiming to be the caller still adds to its own.
        const Json c1 = {{"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"},
                         {"sdpMid", "0"},
                         {"sdpMLineIndex", 0}};
        // Candidates are accepted from both sides while the call still rings, before there is an
        // answer.
        QCOMPARE(service.call("PATCH", path(id), Json{{"iceCandidate", c1}, {"isCaller", true}}, bo)
                     .status,
                 200);
        QCOMPARE(
            service.call("PATCH", path(id), Json{{"iceCandidate", c1}, {"isCaller", false}}, ann)
                .status,
            200);
        // The caller cannot answer for the callee.
        QCOMPARE(service.call("PATCH", path(id), Json{{"answer", "{}"}}, ann).status, 403);
        // Status and answer travel in one PATCH. The answer is a text that comes back exactly as
        // sent, not as a parsed object.
        QCOMPARE(service
                     .call("PATCH", path(id),
                           Json{{"status", "active"}, {"answer", "{\"type\":\"answer\"}"}}, bo)
                     .status,
                 200);
        s = signalOf(id, ann);
        QCOMPARE(s["status"], "active");
        QCOMPARE(s["answer"], "{\"type\":\"answer\"}");
        QCOMPARE(s["callee_ice"], Json::array({c1}));
        QCOMPARE(s["caller_ice"], Json::array({c1}));
        // Both parties read the same body, so neither side's view leaves out the other's
        // candidates.
        QCOMPARE(signalOf(id, bo), s);

        // Here the callee ends the active call; in the next test the caller ends a ringing one.
        QCOMPARE(service.call("PATCH", path(id), Json{{"status", "ended"}}, bo).status, 200);
        QCOMPARE(signalOf(id, ann)["status"], "ended");
        // Over is over: it cannot be answered or ended again.
        QCOMPARE(service.call("PATCH", path(id), Json{{"status", "active"}}, bo).status, 409);
        QCOMPARE(service.call("PATCH", path(id), Json{{"status", "ended"}}, ann).status, 409);
    }

    // Covers the race in which the caller gives up just before the callee picks up. The late
    // answer gets a 409 and must not revive the call, which is why the status is read again at the
    // end.
    void hangingUpWhileRingingRefusesTheAnswer() {
        const std::string id = dial(ann, bo);
        QVERIFY(!id.empty());
        QCOMPARE(service.call("PATCH", path(id), Json{{"status", "ended"}}, ann).status, 200);
        Reply late = service.call("PATCH", path(id), Json{{"status", "active"}}, bo);
        QCOMPARE(late.status, 409);
        QCOMPARE(late.body["message"], "The call is no longer ringing.");
        QCOMPARE(signalOf(id, bo)["status"], "ended");
    }

    void badRequestsChangeNothing() {
        const std::string id = dial(ann, bo);
        QVERIFY(!id.empty());
        // Snapshot for the comparison after the refusals. All requests up to that comparison have
        // to fit into the 3000 ms ring time, because a call that turned to missed meanwhile would
        // differ from it.
        const Json before = signalOf(id, ann);
        struct Case {
            // Printed by QVERIFY2 on failure, as the loop alone would not tell which row failed.
            const char* what;
            Json body;
            int status;
        };
        const Case cases[] = {
            {"no change", Json::object(), 400},
            {"unknown status", {{"status", "lost"}}, 400},
            {"numeric status", {{"status", 3}}, 400},
            {"candidate not an object", {{"iceCandidate", "x"}}, 400},
            {"candidate without text", {{"iceCandidate", {{"sdpMid", "0"}}}}, 400},
            {"answer not a text", {{"answer", 5}}, 403}, // the caller may not answer at all
        };
        for (const Case& c : cases)
            QVERIFY2(service.call("PATCH", path(id), c.body, ann).status == c.status, c.what);
        // The same body that gave the caller 403 gives the callee 400: who may answer is decided
        // before the answer's type is looked at.
        QCOMPARE(service.call("PATCH", path(id), Json{{"answer", 5}}, bo).status, 400);
        // Compares the whole body, so a status, answer or candidate left behind by a refused
        // request would show.
        QCOMPARE(signalOf(id, ann), before);

        // Unknown calls and callees.
        QCOMPARE(service.get(path("nope", "/signal"), ann).status, 404);
        QCOMPARE(service.call("DELETE", path("nope"), std::nullopt, ann).status, 404);
        // An unknown callee is a fault in the body and gets 400, whereas an unknown call in the
        // path gets 404 above.
        Reply stranger = service.post("/api/site-chat/calls", {{"calleeId", "no-such-user"}}, ann);
        QCOMPARE(stranger.status, 400);
        QCOMPARE(stranger.body["message"], "The colleague to call is not a user of this clinic.");
        QCOMPARE(service.post("/api/site-chat/calls", {{"calleeId", idOf(ann)}}, ann).status, 400);
        QCOMPARE(service.post("/api/site-chat/calls", {{"calleeId", true}}, ann).status, 400);
        QCOMPARE(service.post("/api/site-chat/calls", {{"calleeId", idOf(bo)}, {"offer", 1}}, ann)
                     .status,
                 400);
        // Sent without a token, hence 401 and not 403.
        QCOMPARE(service.get("/api/site-chat/calls/history").status, 401);
        QCOMPARE(service.call("PATCH", path(id), Json{{"status", "ended"}}, ann).status, 200);
    }

    void historyIsNewestFirstAndHidingKeepsTheOtherPartys() {
        // The order of the two calls matters: the later one must come out as mine[0]. cy is caller
        // in the first and callee in the second, so one history is checked for both roles.
        const std::string first = dial(cy, ann);
        const std::string second = dial(bo, cy);
        QVERIFY(!first.empty() && !second.empty());
        QCOMPARE(service.call("PATCH", path(first), Json{{"status", "declined"}}, ann).status, 200);

        const Json mine = historyOf(cy);
        // Guards the indexing below: mine is const, and reading past the end of a const JSON array
        // is undefined.
        QVERIFY(mine.size() >= 2);
        QCOMPARE(mine[0]["id"], second);
        QCOMPARE(mine[0]["caller_id"], idOf(bo));
        QCOMPARE(mine[0]["caller_name"], "Staff bo");
        QCOMPARE(mine[0]["callee_name"], "Staff cy");
        QCOMPARE(mine[0]["status"], "ringing");
        QVERIFY(mine[0]["created_at"].is_string());
        QCOMPARE(mine[1]["id"], first);
        QCOMPARE(mine[1]["status"], "declined");
        QVERIFY(!holds(historyOf(bo), first)); // not bo's call

        // For a call that is over, DELETE by one party takes it out of that party's history; the
        // next two checks look at both sides.
        QCOMPARE(service.call("DELETE", path(first), std::nullopt, cy).status, 200);
        QVERIFY(!holds(historyOf(cy), first));
        QVERIFY(holds(historyOf(ann), first));
        // Still a call between the two: its signal stays readable.
        QCOMPARE(signalOf(first, ann)["status"], "declined");
        // The second call was left ringing for the history check, so its caller ends it here.
        QCOMPARE(service.call("PATCH", path(second), Json{{"status", "ended"}}, bo).status, 200);
    }

    void anUnansweredCallIsMissedEvenWhenNobodyPolls() {
        // Two callers ring the same callee, and both calls are placed before the single wait so
        // that it covers both.
        const std::string read = dial(ann, cy);
        const std::string swept = dial(bo, cy);
        QVERIFY(!read.empty() && !swept.empty());
        // 3000 + 1500 = 4500 ms. With a pass every second, one is due at the latest about 4000 ms
        // after the calls began, which leaves roughly half a second to spare.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRingMs + 1500));
        // Past the ring time neither rings any more, whichever of the periodic pass or a read
        // marks it first.
        QCOMPARE(service.get("/api/site-chat/calls/incoming", cy).body, Json::object());
        QCOMPARE(signalOf(read, ann)["status"], "missed");
        QCOMPARE(signalOf(swept, bo)["status"], "missed");
        // A missed call refuses a late answer with the same 409 as one that was hung up.
        Reply late = service.call("PATCH", path(read), Json{{"status", "active"}}, cy);
        QCOMPARE(late.status, 409);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCallsService)
#include "test_calls_service.moc"
