// Two colleagues call each other through one service, with real WebRTC audio between two
// pipelines of this process: test tones instead of microphones, level meters instead of
// speakers, the connection pinned to the loopback address and no STUN server.
#include "api/desktop_api.h"
#include "platform/beeper.h"
#include "platform/call_media.h"
#include "screens/staff_tools/call_panel.h"
#include "service_session.h"
#include "shell/staff_calls.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Runs whole calls between side A, which dials, and side B, whose watcher polls the service and
// opens the incoming-call dialog. Every test gets new windows, API clients and a new watcher from
// init(), while the service session, its sign-ins and its call history last for the whole run.
// Checks follow a call from the panel's status text through the received audio level to the
// history entry the service keeps. Nearly all steps happen in the event loop, so the tests wait
// for a state before acting on it.
constexpr int kRingMs = 4000;
// A level between -90 and -60 counts neither as heard nor as silent, so a fading tone satisfies no
// check.
constexpr double kHeard = -60;  // dB: a tone is far above this
constexpr double kSilent = -90; // dB: nothing arriving

QDialog* shownDialog(QWidget* root, const char* name) {
    // A closed dialog can remain a child of the window until it is deleted, so the name alone is
    // not enough: a hidden one is passed over, and null means none is showing.
    for (QDialog* dialog : root->findChildren<QDialog*>(QString::fromLatin1(name)))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

CallPanel* panelIn(QWidget* root) {
    // Null covers both a missing dialog and a dialog without a panel, which lets callers wait on
    // this function for a panel to appear or to go.
    QDialog* dialog = shownDialog(root, "callDialog");
    return dialog ? dialog->findChild<CallPanel*>() : nullptr;
}

// An end this side did not choose stays shown until its button, now "Close", is pressed.
void closeEnded(QWidget* root) {
    CallPanel* panel = panelIn(root);
    QVERIFY(panel);
    QPushButton* button = panel->findChild<QPushButton*>("callHangUp");
    // The button is looked up under its hang-up name, because the same button serves both
    // purposes. It has to be enabled again before the click, as click() on a disabled button does
    // nothing.
    QTRY_VERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("Close"));
    button->click();
    QTRY_VERIFY(!panelIn(root));
}

double levelOf(CallPanel* panel) {
    // With no panel or no media yet the level is -100, which is below kHeard, so a wait for a tone
    // simply goes on instead of dereferencing null.
    return panel && panel->media() ? panel->media()->remoteLevel() : -100;
}

} // namespace

// Qt Test runs the private slots in the order of declaration, with init() and cleanup() around
// each test. C is signed in only to be called: no watcher exists for that account, so its calls
// ring unanswered.
class TestCalls : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _a, _b, _c;
    std::string _bId, _cId;
    std::unique_ptr<DesktopApi> _apiA, _apiB;
    std::unique_ptr<QWidget> _shellA, _shellB;
    std::unique_ptr<IncomingCallWatcher> _watcherB;

    std::string idOf(const QString& token, const std::string& name) {
        const Json staff =
            _s.request("GET", "/api/site-chat/staff?siteId=" + _s.siteId, nullptr, token);
        // Matches on the full name as the service lists it. An unknown name gives an empty id,
        // which initTestCase() turns into a failure before any call is dialled.
        for (const Json& m : staff["data"])
            if (m["full_name"] == name)
                return m["id"];
        return {};
    }
    Json member(const std::string& id, const char* name) {
        return Json{{"id", id}, {"full_name", name}};
    }
    Json historyOf(const QString& token) {
        return _s.request("GET", "/api/site-chat/calls/history", nullptr, token)["data"];
    }
    void dial(const Json& callee) {
        // The QPointer becomes null by itself if the window is destroyed, so the call code never
        // has to hold a dangling window.
        showCallDialog(QPointer<QWidget>(_shellA.get()), *_apiA, callee, std::nullopt);
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_CALL_AUDIO", "test");
        // The ring time is put into the environment before the service starts. The test for an
        // unanswered call derives its timeout from the same constant, so the two stay in step.
        qputenv("VELMORA_CALL_RING_MS", QByteArray::number(kRingMs));
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _a = _s.signIn(QStringLiteral("NURSE"));
        _b = _s.signIn(QStringLiteral("DOCTOR"));
        _c = _s.signIn(QStringLiteral("RECEPTION"));
        QVERIFY2(!_a.isEmpty() && !_b.isEmpty() && !_c.isEmpty(), qPrintable(_s.error()));
        _bId = idOf(_a, "Doctor Tester");
        _cId = idOf(_a, "Reception Tester");
        QVERIFY(!_bId.empty() && !_cId.empty());
        CallMedia::iceServers.clear();
        CallMedia::localAddresses = {QStringLiteral("127.0.0.1")};
        // These are static settings and hold for every panel and watcher made afterwards. They are
        // short so that many polls fit into the five seconds a QTRY check waits by default.
        CallPanel::signalInterval = 100ms;
        CallPanel::closeDelay = 300ms;
        IncomingCallWatcher::pollInterval = 200ms;
        IncomingCallWatcher::ringInterval = 100ms;
        Beeper::setInstance(std::make_unique<CountingBeeper>());
    }

    void init() {
        // The override is static and would outlive the test that sets it, so each test starts by
        // clearing it. Without this, a call made after the broken-source test could not open its
        // audio.
        CallMedia::sourceOverride.clear();
        _apiA = _s.api(_a);
        _apiB = _s.api(_b);
        _shellA = std::make_unique<QWidget>();
        _shellB = std::make_unique<QWidget>();
        _shellA->show();
        _shellB->show();
        // The watcher asks for its window through this callback. Capturing a QPointer rather than
        // the raw pointer makes the callback return null once the window is gone.
        QPointer<QWidget> shellB = _shellB.get();
        _watcherB =
            std::make_unique<IncomingCallWatcher>([shellB] { return shellB.data(); }, *_apiB);
        _watcherB->start();
    }
    void cleanup() {
        // The order matters: the watcher was given a reference to B's API client, and the dialogs
        // under the windows use the clients too, so the clients are destroyed last.
        _watcherB.reset();
        _shellA.reset();
        _shellB.reset();
        _apiA.reset();
        _apiB.reset();
    }

    void aCallCarriesAudioBothWaysMutesAndHangsUp() {
        // The tone is a static setting, so it is set before A dials and changed only when A is
        // already ringing, before B's panel exists. The two ends thus send different tones.
        CallMedia::testToneHz = 440;
        dial(member(_bId, "Doctor Tester"));
        QTRY_VERIFY(panelIn(_shellA.get()));
        CallPanel* a = panelIn(_shellA.get());
        QTRY_COMPARE(a->statusText(), QStringLiteral("Ringing…"));
        QTRY_VERIFY(shownDialog(_shellB.get(), "incomingCallDialog"));
        QVERIFY(_watcherB->ringing());
        QCOMPARE(shownDialog(_shellB.get(), "incomingCallDialog")
                     ->findChild<QLabel*>("callText")
                     ->text(),
                 QStringLiteral("Nurse Tester is calling you"));
        CallMedia::testToneHz = 880;
        QElapsedTimer sinceAnswer;
        // Started before the click, so the figure covers the whole answer, including the exchange
        // of descriptions and candidates.
        sinceAnswer.start();
        shownDialog(_shellB.get(), "incomingCallDialog")
            ->findChild<QPushButton*>("callAnswer")
            ->click();
        QTRY_VERIFY(panelIn(_shellB.get()));
        CallPanel* b = panelIn(_shellB.get());
        QCOMPARE(b->name(), QStringLiteral("Nurse Tester"));
        QCOMPARE(b->statusText(), QStringLiteral("Answering…"));
        // A figure for the README, not a limit: from Answer to the callee's tone at the caller.
        QTRY_VERIFY_WITH_TIMEOUT(levelOf(a) > kHeard, 10000);
        qInfo("answer to audio at the caller: %lld ms",
              static_cast<long long>(sinceAnswer.elapsed()));

        // The four conditions are waited for together, because the status texts and the two audio
        // directions may get there in any order.
        QTRY_VERIFY_WITH_TIMEOUT(a->statusText() == QStringLiteral("Connected") &&
                                     b->statusText() == QStringLiteral("Connected") &&
                                     levelOf(a) > kHeard && levelOf(b) > kHeard,
                                 10000);
        a->toggleMute();
        // Muting must stop only the sender's own direction: B's meter falls below -90 while A's,
        // checked next, still shows B's tone.
        QTRY_VERIFY_WITH_TIMEOUT(levelOf(b) < kSilent, 2000);
        QTRY_VERIFY(levelOf(a) > kHeard); // b still speaks
        a->toggleMute();
        QTRY_VERIFY_WITH_TIMEOUT(levelOf(b) > kHeard, 2000);

        // Copied now, because the panel that holds the id is removed soon after the hang-up.
        const QString id = *a->callId();
        a->findChild<QPushButton*>("callHangUp")->click();
        a->findChild<QPushButton*>("callHangUp")->click(); // disabled: nothing more
        QTRY_COMPARE(b->statusText(), QStringLiteral("Call ended"));
        // The side that hung up closes by itself; the other reads the end and closes it.
        QTRY_VERIFY(!panelIn(_shellA.get()));
        closeEnded(_shellB.get());
        // The first history entry is taken as the latest call. Later tests rely on this too, since
        // entries of earlier tests stay in the history.
        QCOMPARE(historyOf(_b)[0]["id"].get<std::string>(), id.toStdString());
        QCOMPARE(historyOf(_b)[0]["status"], "ended");
    }

    void aDeclineEndsTheCallersPanel() {
        dial(member(_bId, "Doctor Tester"));
        QTRY_VERIFY(shownDialog(_shellB.get(), "incomingCallDialog"));
        // This pointer stays usable after the decline, because an end made by the other side
        // leaves the caller's panel open until closeEnded() presses its button.
        CallPanel* a = panelIn(_shellA.get());
        QVERIFY(a);
        shownDialog(_shellB.get(), "incomingCallDialog")
            ->findChild<QPushButton*>("callDecline")
            ->click();
        QTRY_COMPARE(a->statusText(), QStringLiteral("Call declined"));
        closeEnded(_shellA.get());
        QCOMPARE(historyOf(_a)[0]["status"], "declined");
    }

    void anUnansweredCallEndsAsNoAnswer() {
        // Nobody watches for C's calls: the service ends it after the ring time.
        dial(member(_cId, "Reception Tester"));
        QTRY_VERIFY(panelIn(_shellA.get()));
        CallPanel* a = panelIn(_shellA.get());
        QTRY_COMPARE(a->statusText(), QStringLiteral("Ringing…"));
        // The limit is 4000 + 3000 = 7000 ms. The default five seconds would leave only one second
        // after the ring time for the service to end the call and the panel to read it.
        QTRY_COMPARE_WITH_TIMEOUT(a->statusText(), QStringLiteral("No answer"), kRingMs + 3000);
        closeEnded(_shellA.get());
    }

    void anAnswerAfterTheCallerHungUpIsRefused() {
        dial(member(_bId, "Doctor Tester"));
        QTRY_VERIFY(shownDialog(_shellB.get(), "incomingCallDialog"));
        CallPanel* a = panelIn(_shellA.get());
        QVERIFY(a);
        a->hangUp();
        // The answer is pressed only after A's panel has gone, so it comes after the hang-up.
        QTRY_VERIFY(!panelIn(_shellA.get()));
        // The watcher does not poll while its dialog is open: it still rings.
        QTRY_VERIFY(shownDialog(_shellB.get(), "incomingCallDialog"));
        shownDialog(_shellB.get(), "incomingCallDialog")
            ->findChild<QPushButton*>("callAnswer")
            ->click();
        QTRY_VERIFY(panelIn(_shellB.get()));
        CallPanel* b = panelIn(_shellB.get());
        // The text joins the panel's own opening words with the reason sent by the service, so a
        // change in either breaks this comparison.
        QTRY_COMPARE(b->statusText(),
                     QStringLiteral("Could not answer the call: The call is no longer ringing."));
        closeEnded(_shellB.get());
    }

    void aSourceThatCannotOpenMakesNoCall() {
        // The history already holds calls from earlier tests, so the check is that its size does
        // not change, not that it is empty.
        const std::size_t before = historyOf(_a).size();
        // A GStreamer source whose file does not exist fails on opening, which stands in for a
        // microphone that cannot be used.
        CallMedia::sourceOverride =
            QStringLiteral("filesrc location=/nonexistent/velmora-tone.wav ! wavparse");
        dial(member(_bId, "Doctor Tester"));
        QTRY_VERIFY(panelIn(_shellA.get()));
        CallPanel* a = panelIn(_shellA.get());
        QTRY_VERIFY(a->statusText().startsWith(QStringLiteral("Could not start the call: ")));
        QVERIFY(a->statusText().size() > QStringLiteral("Could not start the call: ").size());
        // No id means the audio source is opened before the service is asked for a call, so a
        // failure there leaves no ringing call behind.
        QVERIFY(!a->callId());
        closeEnded(_shellA.get());
        QCOMPARE(historyOf(_a).size(), before);
    }
};

// QTEST_MAIN supplies the application object the widgets need. The moc include below is required
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestCalls)
#include "test_calls.moc"
