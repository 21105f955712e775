// The caller's panel against a stubbed service: candidates are taken by position, the offer has
// the shape the other side reads, finishing happens once however often it is asked for, and an
// end that this side did not choose stays shown, with its reason, until it is closed.
#include "http_stub.h"

#include "api/desktop_api.h"
#include "platform/call_media.h"
#include "screens/staff_tools/call_panel.h"

#include <QDialog>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Drives the caller's panel with a scripted service: each poll of the signal route returns
// whatever JSON the test has put in a shared member, so a test moves the call along by assigning
// to it. The stub records the requests, and the tests count them to prove what the panel sent and
// what it left out. One test uses the media object alone, without a panel, to check the offer and
// the handling of candidates. The candidates made here differ by number and port, for example
// 50003 for number 3.
Json candidate(int n) {
    return {{"candidate", "candidate:" + std::to_string(n) + " 1 udp 2122260223 127.0.0.1 " +
                              std::to_string(50000 + n) + " typ host"},
            {"sdpMid", "0"},
            {"sdpMLineIndex", 0}};
}

// A longer list begins with the same entries as a shorter one, as a growing list from the service
// does. A panel that has taken two of them must go on at index 2.
Json candidates(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(candidate(i));
    return list;
}

} // namespace

// Every test gets its own stub, client and window, so request counts start from zero and no panel
// is left over from the test before.
class TestCallsPanel : public QObject {
    Q_OBJECT
    std::unique_ptr<HttpStub> _stub;
    std::unique_ptr<DesktopApi> _api;
    std::unique_ptr<QWidget> _shell;
    // Read again for every poll, so a change shows up in the panel at its next request and needs
    // no new handler.
    Json _signal;

    // Several kinds of PATCH go to the same path, so the optional key separates them by body:
    // "status" finds requests that change the call, "iceCandidate" those that deliver a candidate.
    // The body is parsed only after method and path match.
    int count(const char* method, const QByteArray& path, const char* key = nullptr) const {
        int n = 0;
        for (const StubRequest& r : _stub->requests)
            if (r.method == method && r.path == path && (!key || r.json().contains(key)))
                ++n;
        return n;
    }
    CallPanel* dial() {
        // The call returns while the dialog is open, so the panel can be looked up right away and
        // driven from the test.
        showCallDialog(QPointer<QWidget>(_shell.get()), *_api,
                       Json{{"id", "u2"}, {"full_name", "Bo Lee"}}, std::nullopt);
        // A test that dials more than once may still have an earlier, closed dialog under the
        // window, so only a visible one counts.
        for (QDialog* d : _shell->findChildren<QDialog*>("callDialog"))
            if (d->isVisible())
                return d->findChild<CallPanel*>();
        return nullptr;
    }

    // The panel's end stays: its one button now closes the dialog.
    void closeEnded(CallPanel* panel) {
        QPushButton* button = panel->findChild<QPushButton*>("callHangUp");
        // Waits for the button to become usable as "Close"; the mute button must be off by then,
        // as there is no audio left to control.
        QTRY_VERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Close"));
        QVERIFY(!panel->findChild<QPushButton*>("callMute")->isEnabled());
        QTest::qWait(150); // three times the close delay of a hang-up
        // An end chosen by this side closes after the delay, so a panel still present after the
        // wait shows that this end was treated as the other side's.
        QVERIFY(_shell->findChild<CallPanel*>());
        button->click();
        QTRY_VERIFY(!_shell->findChild<CallPanel*>());
    }

private Q_SLOTS:
    void initTestCase() {
        // Tones replace the microphone here as well, because the panel sets up real media even
        // though the service is a stub.
        qputenv("VELMORA_CALL_AUDIO", "test");
        CallMedia::iceServers.clear();
        CallMedia::localAddresses = {QStringLiteral("127.0.0.1")};
        // With polls every 50 ms a changed signal is normally seen well within the default wait of
        // a QTRY check.
        CallPanel::signalInterval = 50ms;
        CallPanel::closeDelay = 50ms;
    }
    void init() {
        _stub = std::make_unique<HttpStub>();
        _api = std::make_unique<DesktopApi>(_stub->port(), QStringLiteral("desk"));
        _api->accessToken = QStringLiteral("a.b.c");
        _shell = std::make_unique<QWidget>();
        _shell->show();
        // The callee's two candidates are present from the first poll, while the call still rings.
        _signal = {{"status", "ringing"}, {"callee_ice", candidates(2)}};
        // The id is sent as a number, and the panel has to turn it into the path segment 12 for
        // every later request.
        _stub->on("POST", "/api/site-chat/calls", [](const StubRequest&) {
            return StubReply::json({{"id", 12}}, 201);
        });
        _stub->on("GET", "/api/site-chat/calls/12/signal",
                  [this](const StubRequest&) { return StubReply::json(_signal); });
        // Answers whatever has no handler of its own, above all the PATCH requests for candidates
        // and status, which the tests then count.
        _stub->fallback([](const StubRequest&) { return StubReply::json({{"ok", true}}); });
    }
    void cleanup() {
        // The window goes first, as the panel inside it uses the client, and the client goes
        // before the stub it talks to.
        _shell.reset();
        _api.reset();
        _stub.reset();
    }

    void theOfferIsOneOpusAudioLineWithItsMid() {
        CallMedia media;
        media.start();
        const QString text = media.createOffer();
        // Compared as text, not as parsed JSON, so the order of the keys and the absence of spaces
        // are checked as well.
        QVERIFY(text.startsWith(QStringLiteral("{\"type\":\"offer\",\"sdp\":\"")));
        const Json offer = Json::parse(text.toStdString());
        QCOMPARE(offer.size(), 2u);
        const QString sdp = QString::fromStdString(offer["sdp"].get<std::string>());
        // The leading line break makes the search match only at the start of a line, so "m="
        // within another line is not counted.
        QCOMPARE(sdp.count(QStringLiteral("\nm=")), 1);
        QVERIFY(sdp.contains(QStringLiteral("\nm=audio ")));
        QVERIFY(sdp.contains(QStringLiteral("OPUS/48000"), Qt::CaseInsensitive));
        QVERIFY(sdp.contains(QStringLiteral("\na=mid:")));
        QVERIFY(sdp.contains(QStringLiteral("a=sendrecv")));
        QVERIFY(!media.hasRemoteDescription());
        // A candidate named by its mid alone finds its line; a nameless one is refused.
        const std::string mid =
            sdp.section(QStringLiteral("a=mid:"), 1).section(QLatin1Char('\r'), 0, 0).toStdString();
        // Accepted although no remote description is set yet, so candidates may arrive before the
        // answer does.
        QVERIFY(media.addRemoteCandidate({{"candidate", candidate(1)["candidate"]},
                                          {"sdpMid", mid},
                                          {"sdpMLineIndex", nullptr}}));
        // A valid line index does not rescue an empty candidate, and in the next check an unknown
        // mid without an index finds no line.
        QVERIFY(!media.addRemoteCandidate({{"candidate", ""}, {"sdpMLineIndex", 0}}));
        QVERIFY(!media.addRemoteCandidate({{"candidate", "x"}, {"sdpMid", "nope"}}));
        // An answer without its "sdp" part must throw, so the failure cannot pass unnoticed as a
        // call that never connects.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, media.setRemoteDescription(
                                                         QStringLiteral("{\"type\":\"answer\"}")));
        media.close();
    }

    void candidatesAreTakenByPositionOnce() {
        CallPanel* panel = dial();
        QVERIFY(panel);
        // Before anything is set up the caller sees whom it calls and can hang up.
        QCOMPARE(panel->statusText(), QStringLiteral("Calling Bo Lee…"));
        // Checked without waiting: the button must work from the moment the dialog is shown,
        // before the service has given the call an id.
        QVERIFY(panel->findChild<QPushButton*>("callHangUp")->isEnabled());
        QTRY_COMPARE(panel->statusText(), QStringLiteral("Ringing…"));
        QCOMPARE(count("POST", "/api/site-chat/calls"), 1);
        QCOMPARE(_stub->requests.first().json()["calleeId"], "u2");
        QTRY_COMPARE(panel->candidatesTaken(), 2);
        // Two of these five are already taken, so only indexes 2, 3 and 4 are new.
        _signal["callee_ice"] = candidates(5);
        QTRY_COMPARE(panel->candidatesTaken(), 5);
        // The same list again adds nothing; one that cannot be added still counts.
        Json list = candidates(5);
        // A number where text is expected cannot be added. It still moves the position from 5 to
        // 6; otherwise every poll would try it again and later entries would never be reached.
        list.push_back({{"candidate", 7}});
        _signal["callee_ice"] = list;
        QTRY_COMPARE(panel->candidatesTaken(), 6);
        const int polls = count("GET", "/api/site-chat/calls/12/signal");
        // At least three further polls bring the same list before the count is checked again, so
        // entries taken twice would show.
        QTRY_VERIFY(count("GET", "/api/site-chat/calls/12/signal") > polls + 2);
        QCOMPARE(panel->candidatesTaken(), 6);
        // The caller's own candidates went to its own side once the call existed.
        QTRY_VERIFY(count("PATCH", "/api/site-chat/calls/12", "iceCandidate") > 0);
        for (const StubRequest& r : _stub->requests)
            if (r.method == "PATCH" && r.json().contains("iceCandidate"))
                QCOMPARE(r.json()["isCaller"], true);

        // Muting twice gives the microphone back.
        panel->toggleMute();
        // The panel's state and the media's state are checked together, since a button that only
        // looks muted would leave the microphone open.
        QVERIFY(panel->muted() && panel->media()->muted());
        panel->toggleMute();
        QVERIFY(!panel->muted() && !panel->media()->muted());

        // Hanging up twice, with the signal saying ended meanwhile: one request, one close.
        _signal["status"] = "ended";
        // The status was set to "ended" first, so a poll may report the end while the hang-up is
        // under way; finishing must cope with both.
        panel->hangUp();
        panel->hangUp();
        QVERIFY(panel->finished());
        QTRY_VERIFY(!_shell->findChild<CallPanel*>());
        // Counts only bodies with "status", because the candidates were sent to this path too.
        QCOMPARE(count("PATCH", "/api/site-chat/calls/12", "status"), 1);
    }

    void aConnectedCallSaysSoAndAnEndByTheOtherSideStays() {
        CallPanel* panel = dial();
        QVERIFY(panel);
        QTRY_COMPARE(panel->statusText(), QStringLiteral("Ringing…"));
        // The word comes from the service's status: nothing answers the offer here, yet the panel
        // must say it is connected.
        _signal["status"] = "active";
        QTRY_COMPARE(panel->statusText(), QStringLiteral("Connected"));
        _signal["status"] = "ended";
        QTRY_COMPARE(panel->statusText(), QStringLiteral("Call ended"));
        closeEnded(panel);
        // The service already knows of an end it reported itself, so the panel must not send one
        // back.
        QCOMPARE(count("PATCH", "/api/site-chat/calls/12", "status"), 0);
    }

    void aMissedOrDeclinedCallEndsWithoutARequest() {
        const std::pair<const char*, const char*> cases[] = {{"declined", "Call declined"},
                                                             {"missed", "No answer"}};
        for (const auto& [status, text] : cases) {
            // Set back before dialling, or the second panel would read "declined" from the first
            // case and never show that it rings.
            _signal["status"] = "ringing";
            CallPanel* panel = dial();
            QVERIFY(panel);
            QTRY_COMPARE(panel->statusText(), QStringLiteral("Ringing…"));
            _signal["status"] = status;
            QTRY_COMPARE(panel->statusText(), QString::fromLatin1(text));
            closeEnded(panel);
            // The stub is shared by both cases, so after the second one this zero covers the two
            // calls together.
            QCOMPARE(count("PATCH", "/api/site-chat/calls/12", "status"), 0);
        }
    }

    void aRefusedCallShowsTheServicesSentence() {
        // Set for this test over the handler from init(); the next test gets a new stub and with
        // it the normal reply.
        _stub->on("POST", "/api/site-chat/calls", [](const StubRequest&) {
            return StubReply::json(
                {{"message", "The colleague to call is not a user of this clinic."},
                 {"code", "BAD_REQUEST"}},
                400);
        });
        CallPanel* panel = dial();
        QVERIFY(panel);
        QTRY_COMPARE(panel->statusText(),
                     QStringLiteral("Could not start the call: The colleague to call is not a "
                                    "user of this clinic."));
        closeEnded(panel);
        // Counted without a key: a refused call has no id, so neither a candidate nor a status may
        // be sent.
        QCOMPARE(count("PATCH", "/api/site-chat/calls/12"), 0);
    }
};

QTEST_MAIN(TestCallsPanel)
#include "test_calls_panel.moc"
