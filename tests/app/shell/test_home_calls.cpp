/*
 * Runs the incoming-call watcher against a stub HTTP service and checks the dialogs it raises and
 * the requests it sends. A test sets the JSON in _incoming, or installs its own handler, starts
 * the watcher through watch(), then waits for a dialog under the shell widget and clicks its
 * buttons by object name. The stub's handler reads _incoming at each poll, so changing the field
 * in mid-test changes what the service reports next. What reached the service is read back from
 * the stub's request log through polls() and patches().
 */
#include "http_stub.h"

#include "api/desktop_api.h"
#include "platform/call_media.h"
#include "screens/staff_tools/call_panel.h"
#include "shell/staff_calls.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// A dialog that has been closed can still hang under the root as a child, so a match by name
// counts only while it is visible. Null means none is shown, which lets the tests wait for a
// dialog to come or to go.
QDialog* shownDialog(QWidget* root, const char* name) {
    for (QDialog* dialog : root->findChildren<QDialog*>(QString::fromLatin1(name)))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

class HomeCallsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<HttpStub> _stub;
    std::unique_ptr<DesktopApi> _api;
    std::unique_ptr<QWidget> _shell;
    // Built from *_api and _shell, so it is declared after both and is destroyed before them.
    std::unique_ptr<IncomingCallWatcher> _watcher;
    Json _incoming;

    // Counts over the whole log since init(). The timer keeps adding to it, so tests compare with
    // a minimum or an earlier count, not an exact number.
    int polls() const {
        int count = 0;
        for (const StubRequest& request : _stub->requests)
            if (request.path == "/api/site-chat/calls/incoming")
                ++count;
        return count;
    }
    // The status changes sent (candidates aside).
    QList<StubRequest> patches() const {
        // Keeps the order of sending: patches()[0] and patches()[1] are the first and second
        // status changes, however many candidate requests lie between them.
        QList<StubRequest> out;
        for (const StubRequest& request : _stub->requests)
            if (request.method == "PATCH" && request.json().contains("status"))
                out << request;
        return out;
    }

    void watch() {
        // The getter captures a QPointer, so it gives null and not a dangling address once the
        // shell widget is destroyed.
        QPointer<QWidget> shell = _shell.get();
        _watcher = std::make_unique<IncomingCallWatcher>([shell] { return shell.data(); }, *_api);
        _watcher->start();
    }

private Q_SLOTS:
    void init() {
        // These are static, so they are set before a watcher exists. The short values let several
        // polls fit into the five seconds a QTRY check waits by default.
        IncomingCallWatcher::pollInterval = 50ms;
        IncomingCallWatcher::ringInterval = 30ms;
        CallPanel::closeDelay = 50ms;
        qputenv("VELMORA_CALL_AUDIO", "test");
        CallMedia::iceServers.clear();
        _stub = std::make_unique<HttpStub>();
        _api = std::make_unique<DesktopApi>(_stub->port(), QStringLiteral("desk"));
        _api->accessToken = QStringLiteral("a.b.c");
        _shell = std::make_unique<QWidget>();
        _shell->show();
        _incoming = Json::object();
        _stub->on("GET", "/api/site-chat/calls/incoming",
                  [this](const StubRequest&) { return StubReply::json(_incoming); });
        _stub->fallback([](const StubRequest&) { return StubReply::json({{"ok", true}}); });
    }
    void cleanup() {
        // The watcher goes before the shell and the client it was built from, and the client
        // before the stub it talks to.
        _watcher.reset();
        _shell.reset();
        _api.reset();
        _stub.reset();
    }

    void declineRingsOnceAndTellsTheService() {
        _incoming = {{"id", 7}, {"caller_name", "Ann Lee"}};
        watch();
        QTRY_VERIFY(shownDialog(_shell.get(), "incomingCallDialog"));
        QDialog* dialog = shownDialog(_shell.get(), "incomingCallDialog");
        QCOMPARE(dialog->findChild<QLabel*>("callText")->text(),
                 QStringLiteral("Ann Lee is calling you"));
        QVERIFY(_watcher->ringing());
        // Only its buttons close it.
        dialog->reject();
        QVERIFY(!dialog->close());
        // Taken while the call is still ringing. Waiting below for more than three further polls
        // gives the service time to report id 7 again after the decline.
        const int during = polls();
        dialog->findChild<QPushButton*>("callDecline")->click();
        QTRY_COMPARE(patches().size(), 1);
        QCOMPARE(patches().first().path, QByteArray("/api/site-chat/calls/7"));
        QCOMPARE(patches().first().json(), (Json{{"status", "declined"}}));
        QVERIFY(!_watcher->ringing());
        // The service keeps reporting the same call: it is not announced again.
        QTRY_VERIFY(polls() > during + 3);
        QTRY_VERIFY(!shownDialog(_shell.get(), "incomingCallDialog"));
        QCOMPARE(patches().size(), 1);
    }

    void answerOpensTheCallView() {
        // A real offer from a pipeline of this process.
        CallMedia caller;
        caller.start();
        _incoming = {{"id", "c/9"}, {"offer", caller.createOffer().toStdString()}};
        watch();
        QTRY_VERIFY(shownDialog(_shell.get(), "incomingCallDialog"));
        QDialog* dialog = shownDialog(_shell.get(), "incomingCallDialog");
        // The reply has no caller_name, so the text falls back to a general wording, and the
        // panel's name below to Colleague.
        QCOMPARE(dialog->findChild<QLabel*>("callText")->text(),
                 QStringLiteral("A colleague is calling you"));
        dialog->findChild<QPushButton*>("callAnswer")->click();
        QTRY_VERIFY(shownDialog(_shell.get(), "callDialog"));
        QDialog* call = shownDialog(_shell.get(), "callDialog");
        QCOMPARE(call->findChild<CallPanel*>()->name(), QStringLiteral("Colleague"));
        QTRY_COMPARE(patches().size(), 1);
        QCOMPARE(patches()[0].json()["status"], "active");
        QVERIFY(patches()[0].json()["answer"].get<std::string>().starts_with(
            "{\"type\":\"answer\",\"sdp\":"));
        // While the call is open the watcher's polls stand aside.
        _incoming = {{"id", "c/10"}, {"caller_name", "Bo"}};
        QTRY_VERIFY(!shownDialog(_shell.get(), "incomingCallDialog"));
        call->findChild<QPushButton*>("callHangUp")->click();
        QTRY_COMPARE(patches().size(), 2);
        // The slash in the id c/9 is percent-encoded. Sent as it is, it would split the id into
        // two path segments.
        QCOMPARE(patches()[1].path, QByteArray("/api/site-chat/calls/c%2F9"));
        QCOMPARE(patches()[1].json(), (Json{{"status", "ended"}}));
        // The next caller rings once the first call is over.
        QTRY_VERIFY(shownDialog(_shell.get(), "incomingCallDialog"));
    }

    void failuresAreIgnored() {
        int calls = 0;
        _stub->on("GET", "/api/site-chat/calls/incoming", [&calls](const StubRequest&) {
            // Polls one and two get a 500 and the third reports call 3, so the dialog can appear
            // only if the watcher goes on polling after errors.
            return ++calls < 3 ? StubReply::json({{"message", "Busy."}}, 500)
                               : StubReply::json({{"id", 3}, {"caller_name", "Cy"}});
        });
        watch();
        QTRY_VERIFY(shownDialog(_shell.get(), "incomingCallDialog"));
        QVERIFY(calls >= 3);
    }

    void hiddenShellAnnouncesNothing() {
        _shell->hide();
        _incoming = {{"id", 5}};
        watch();
        QTRY_VERIFY(polls() >= 2);
        // The call counts as announced although the shell was hidden, so the polls after show()
        // must not raise a dialog for it. The numeric id 5 is held as text.
        QCOMPARE(_watcher->lastAnnounced(), std::optional<QString>(QStringLiteral("5")));
        _shell->show();
        const int before = polls();
        QTRY_VERIFY(polls() > before + 2);
        QTRY_VERIFY(!shownDialog(_shell.get(), "incomingCallDialog"));
    }

    void stopEndsPolling() {
        watch();
        QTRY_VERIFY(polls() >= 2);
        QVERIFY(_watcher->polling());
        _watcher->stop();
        QVERIFY(!_watcher->polling());
        // The baseline for the restart: stopping is not final, and start() on the same watcher
        // must bring new polls.
        const int stopped = polls();
        _watcher->start();
        QTRY_VERIFY(polls() > stopped);
    }
};

QTEST_MAIN(HomeCallsTest)
#include "test_home_calls.moc"
