/*
 * Runs one side of an audio call in a dialog, with the service's call record carrying offer,
 * answer and candidates. showCallDialog builds the panel, and BeginAfterPaint calls begin(), which
 * goes to _dial or _answer. Both set up the media through _peer, exchange descriptions and start
 * the timer behind pollSignal, which reads the other side's status and candidates. Hang-up, remote
 * end and failure meet in _finish, whose _finished flag stops later work. Coroutines that go on
 * using the panel after a wait test a QPointer first, because the panel can be destroyed while a
 * request runs.
 */
#include "screens/staff_tools/call_panel.h"

#include "api/desktop_api.h"
#include "kit/common.h"
#include "kit/icons.h"
#include "kit/web_kit.h"
#include "platform/call_media.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

namespace {

const QString callsPath = QStringLiteral("/api/site-chat/calls");

// A dialog that only its own panel closes.
class ButtonsOnlyDialog : public QDialog {
public:
    using QDialog::QDialog;
    // Escape reaches a QDialog as reject(), so an empty body keeps it from closing. The panel's
    // own end uses done(0), which does not pass here.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// Built outside the coroutines: GCC cannot put brace-initialised literals in a coroutine frame.
Json statusBody(const char* status) {
    Json body = Json::object();
    body["status"] = status;
    return body;
}

Json answerBody(const QString& answer) {
    Json body = statusBody("active");
    body["answer"] = answer.toStdString();
    return body;
}

Json dialBody(const Json& callee, const QString& offer) {
    Json body = Json::object();
    body["calleeId"] = jv(callee, "id");
    body["offer"] = offer.toStdString();
    return body;
}

Json candidateBody(const Json& candidate, bool caller) {
    Json body = Json::object();
    body["iceCandidate"] = candidate;
    body["isCaller"] = caller;
    return body;
}

// Begins the call once the panel has been painted, so that its first words and its buttons are
// on screen before the audio set-up holds the thread; at the latest after a moment.
class BeginAfterPaint : public QObject {
public:
    // As a child of the panel, the helper and its timers go with it if it is destroyed first.
    explicit BeginAfterPaint(CallPanel* panel) : QObject(panel), _panel(panel) {
        panel->installEventFilter(this);
        QTimer::singleShot(300, this, [this] { begin(); });
    }

protected:
    // Posted with a zero timer, so the paint event finishes before the start; false lets the event
    // go on to the panel.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, [this] { begin(); });
        return false;
    }

private:
    void begin() {
        if (_begun)
            return;
        // Several paints and the 300 ms timer can each have queued a call; the first one through
        // sets this and the rest return.
        _begun = true;
        _panel->removeEventFilter(this);
        _panel->begin();
        deleteLater();
    }
    CallPanel* _panel;
    bool _begun = false;
};

QString callPath(const QString& id, const QString& tail = {}) {
    return callsPath + QLatin1Char('/') + ApiBase::segment(id) + tail;
}

} // namespace

// Only builds the widgets; no media or request starts before begin(). _incoming decides the side
// from here on: with a record the panel answers, without one it dials _callee, which must then be
// set because _dial dereferences it.
CallPanel::CallPanel(DesktopApi& api, std::optional<Json> callee, std::optional<Json> incoming,
                     QWidget* parent)
    : QWidget(parent), _api(api), _callee(std::move(callee)), _incoming(std::move(incoming)) {
    setObjectName(QStringLiteral("callPanel"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addWidget(iconLabel(QStringLiteral("person"), 64), 0, Qt::AlignCenter);
    auto* nameLabel = new QLabel(name());
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setObjectName(QStringLiteral("callName"));
    QFont big = nameLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    nameLabel->setFont(big);
    column->addWidget(nameLabel, 0, Qt::AlignCenter);
    // Each side says what it is doing from the first frame: the audio set-up can take a moment.
    _status = new QLabel(_incoming ? QStringLiteral("Answering…")
                                   : QStringLiteral("Calling ") + name() + QStringLiteral("…"));
    _status->setTextFormat(Qt::PlainText);
    _status->setWordWrap(true);
    _status->setAlignment(Qt::AlignCenter);
    _status->setObjectName(QStringLiteral("callStatus"));
    column->addWidget(_status);
    // The remote audio plays in the media layer; the view itself is 1 by 1.
    auto* renderer = new QWidget;
    renderer->setFixedSize(1, 1);
    column->addWidget(renderer, 0, Qt::AlignCenter);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _muteButton = new QPushButton(QStringLiteral("Mute"));
    _muteButton->setObjectName(QStringLiteral("callMute"));
    _muteButton->setIcon(kitIcon(QStringLiteral("mic")));
    _muteButton->setIconSize(QSize(24, 24));
    connect(_muteButton, &QPushButton::clicked, this, &CallPanel::toggleMute);
    _hangUpButton = new QPushButton(QStringLiteral("Hang up"));
    _hangUpButton->setObjectName(QStringLiteral("callHangUp"));
    _hangUpButton->setIcon(kitIcon(QStringLiteral("call_end"), Qt::white));
    _hangUpButton->setIconSize(QSize(24, 24));
    _hangUpButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #DC2626; color: white; border-radius: 6px; padding: 8px 16px; }"
        "QPushButton:disabled { background: #FCA5A5; }"));
    // One button, two uses: it hangs up until _finish has set _finished, then asks the dialog to
    // close.
    connect(_hangUpButton, &QPushButton::clicked, this, [this] {
        if (_finished)
            Q_EMIT closeRequested();
        else
            hangUp();
    });
    buttons->addWidget(_muteButton);
    buttons->addWidget(_hangUpButton);
    buttons->addStretch(1);
    column->addLayout(buttons);

    _signalTimer = new QTimer(this);
    _signalTimer->setInterval(signalInterval);
    connect(_signalTimer, &QTimer::timeout, this, [this] { pollSignal(); });
}

CallPanel::~CallPanel() {
    _signalTimer->stop();
    // Gone without finishing (the window closed): the audio ends, no request is sent.
    if (_media && !_finished)
        _media->close();
}

QString CallPanel::name() const {
    const QString text =
        _incoming ? js(*_incoming, "caller_name") : js(_callee.value_or(Json()), "full_name");
    return text.isEmpty() ? QStringLiteral("Colleague") : text;
}

QString CallPanel::statusText() const {
    return _status->text();
}

void CallPanel::_setStatus(const QString& text) {
    if (isMounted(this))
        _status->setText(text);
}

void CallPanel::begin() {
    if (_incoming)
        _answer();
    else
        _dial();
}

// Connects the signals before start(), so a candidate or failure reported during the start is not
// missed. While there is no id the dialling side keeps its candidates; _answer sets the id before
// it comes here, so its candidates go straight out.
void CallPanel::_peer(bool caller) {
    _media = new CallMedia(this);
    connect(_media, &CallMedia::localCandidate, this, [this, caller](const Json& candidate) {
        if (_finished)
            return;
        if (!_callId) {
            // The caller's first candidates come before the call exists: they wait for its id.
            if (caller)
                _unsent.push_back(candidate);
            return;
        }
        _sendCandidate(candidate);
    });
    // The audio failing once the pipeline runs (a device gone) ends the call, never silently;
    // the other side is told when the call exists.
    connect(_media, &CallMedia::failed, this, [this](const QString& error) {
        const QString lead = _incoming ? QStringLiteral("Could not answer the call: ")
                                       : QStringLiteral("Could not start the call: ");
        // The label's text doubles as state. _answer and pollSignal write exactly this word, so a
        // change of wording has to be made in all three places.
        const bool talking = _status->text() == QLatin1String("Connected");
        _finish((talking ? QStringLiteral("Call ended: ") : lead) + error, true);
    });
    _media->start();
}

// Takes the candidate by value, since the coroutine can outlast a caller's reference. Entries
// without a non-empty candidate string are skipped; WebRTC uses an empty one to mark the end of
// gathering.
QCoro::Task<> CallPanel::_sendCandidate(Json candidate) {
    if (!_callId || !candidate.contains("candidate") || !candidate["candidate"].is_string() ||
        candidate["candidate"].get<std::string>().empty())
        co_return;
    const QString patch = QStringLiteral("PATCH");
    const QString path = callPath(*_callId);
    try {
        co_await _api.sendJson(patch, path, true, candidateBody(candidate, !_incoming));
    } catch (...) {
        // A lost candidate leaves the others; the connection may still form.
    }
}

// The media comes first because the request that creates the record carries the offer. Until the
// reply brings an id, candidates collect in _unsent.
QCoro::Task<> CallPanel::_dial() {
    QPointer<CallPanel> self(this);
    try {
        _peer(true);
        const QString offer = _media->createOffer();
        const QString post = QStringLiteral("POST");
        const Json created =
            co_await _api.sendJson(post, callsPath, true, dialBody(*_callee, offer));
        if (!self)
            co_return;
        if (_finished)
            co_return;
        _callId = jsonText(jv(created, "id"));
        if (_callId->isEmpty() || _callId == QLatin1String("null"))
            throw std::runtime_error("the service gave the call no id");
        _setStatus(QStringLiteral("Ringing…"));
        _startPolling();
        // With the id set, new candidates go out directly, so the swap takes the whole backlog.
        // Three waiting candidates start three requests that do not wait for one another.
        std::vector<Json> waiting;
        waiting.swap(_unsent);
        for (Json& candidate : waiting)
            _sendCandidate(std::move(candidate));
    } catch (...) {
        const QString error = failureMessage(std::current_exception());
        if (self) {
            _callId.reset(); // nothing to hang up: the call was never made
            _finish(QStringLiteral("Could not start the call: ") + error);
        }
    }
}

QCoro::Task<> CallPanel::_answer() {
    QPointer<CallPanel> self(this);
    _callId = jsonText(jv(*_incoming, "id"));
    try {
        _peer(false);
        const QString offer = js(*_incoming, "offer");
        // createAnswer needs the offer in place, as a WebRTC answer is made against the remote
        // description.
        if (!offer.isEmpty())
            _media->setRemoteDescription(offer);
        const QString answer = _media->createAnswer();
        const QString patch = QStringLiteral("PATCH");
        co_await _api.sendJson(patch, callPath(*_callId), true, answerBody(answer));
        if (!self || _finished)
            co_return;
        _setStatus(QStringLiteral("Connected"));
        _startPolling();
    } catch (...) {
        const QString error = failureMessage(std::current_exception());
        if (self)
            _finish(QStringLiteral("Could not answer the call: ") + error);
    }
}

void CallPanel::_startPolling() {
    // Read again here, so an interval changed after construction takes effect.
    _signalTimer->setInterval(signalInterval);
    _signalTimer->start();
}

// Treats the list as cumulative, with _taken as the index of the next new entry. With _taken at 2
// and five entries, 2, 3 and 4 are added and _taken becomes 5; the same list next time adds
// nothing. This relies on the service appending and keeping the order.
void CallPanel::_takeCandidates(const Json& list) {
    if (!list.is_array())
        return;
    for (std::size_t i = static_cast<std::size_t>(_taken); i < list.size(); ++i) {
        // One that cannot be added is counted all the same, so it is never tried twice.
        if (_media)
            _media->addRemoteCandidate(list[i]);
        ++_taken;
    }
}

QCoro::Task<> CallPanel::pollSignal() {
    // A slow request can still be running at the next tick; _polling turns that tick away, so
    // replies are handled one after another.
    if (_polling || _finished || !_callId)
        co_return;
    _polling = true;
    QPointer<CallPanel> self(this);
    try {
        const QString get = QStringLiteral("GET");
        const Json signal =
            co_await _api.sendJson(get, callPath(*_callId, QStringLiteral("/signal")));
        if (!self)
            co_return;
        // Cleared ahead of the returns below, which skip the clearing at the end; left set, it
        // would turn later polls away. The one at the end serves the catch.
        _polling = false;
        if (_finished)
            co_return;
        const QString status = js(signal, "status");
        if (status == QLatin1String("ended")) {
            _finish(QStringLiteral("Call ended"));
            co_return;
        }
        // The answering side stops here: declined, missed and the answer concern the caller.
        if (_incoming) {
            _takeCandidates(jv(signal, "caller_ice"));
            co_return;
        }
        if (status == QLatin1String("declined")) {
            _finish(QStringLiteral("Call declined"));
            co_return;
        }
        if (status == QLatin1String("missed")) {
            _finish(QStringLiteral("No answer"));
            co_return;
        }
        // Applied once, then skipped on later polls, and ahead of the candidates in the same
        // reply, which a WebRTC connection can use only with a remote description.
        const Json& answer = jv(signal, "answer");
        if (answer.is_string() && _media && !_media->hasRemoteDescription())
            _media->setRemoteDescription(QString::fromStdString(answer.get<std::string>()));
        if (status == QLatin1String("active"))
            _setStatus(QStringLiteral("Connected"));
        _takeCandidates(jv(signal, "callee_ice"));
    } catch (...) {
        // The next tick tries again.
    }
    if (self)
        _polling = false;
}

void CallPanel::toggleMute() {
    if (_finished)
        return;
    // From unmuted, setMuted(true) is called, the flag flips and the button shows mic_off with
    // Unmute: the icon gives the state, the text the next action.
    if (_media)
        _media->setMuted(!_muted);
    _muted = !_muted;
    _muteButton->setIcon(kitIcon(_muted ? QStringLiteral("mic_off") : QStringLiteral("mic")));
    _muteButton->setText(_muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
}

void CallPanel::hangUp() {
    _finish(QStringLiteral("Call ended"), true, true);
}

// The first end wins: _finished is set before the first wait, so a poll result or media failure
// arriving during the request cannot replace the text. hangUp stays false for ends read from the
// service, such as declined, which need no request.
QCoro::Task<> CallPanel::_finish(QString text, bool hangUp, bool closes) {
    if (_finished)
        co_return;
    _finished = true;
    _signalTimer->stop();
    _muteButton->setEnabled(false);
    _hangUpButton->setEnabled(false);
    QPointer<CallPanel> self(this);
    if (hangUp && _callId) {
        const QString patch = QStringLiteral("PATCH");
        try {
            co_await _api.sendJson(patch, callPath(*_callId), true, statusBody("ended"));
        } catch (...) {
            // The other side's poll or the ring time ends it in any case.
        }
        if (!self)
            co_return;
    }
    if (_media)
        _media->close();
    if (!isMounted(this))
        co_return;
    _status->setText(text);
    // Only this side's own hang-up closes by itself; any other end stays until it is read.
    if (!closes) {
        _hangUpButton->setText(QStringLiteral("Close"));
        _hangUpButton->setIcon(QIcon());
        _hangUpButton->setStyleSheet(QString()); // nothing left to hang up
        _hangUpButton->setEnabled(true);
        _hangUpButton->setFocus();
        co_return;
    }
    co_await QCoro::sleepFor(closeDelay);
    if (self && isMounted(self))
        Q_EMIT self->closeRequested();
}

QCoro::Task<> showCallDialog(QPointer<QWidget> context, DesktopApi& api, std::optional<Json> callee,
                             std::optional<Json> incoming) {
    if (!context)
        co_return;
    auto* dialog = new ButtonsOnlyDialog(context);
    dialog->setObjectName(QStringLiteral("callDialog"));
    // Read before incoming is moved into the panel below.
    dialog->setWindowTitle(incoming ? QStringLiteral("Incoming call") : QStringLiteral("Call"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedWidth(340);
    auto* column = new QVBoxLayout(dialog);
    auto* panel = new CallPanel(api, std::move(callee), std::move(incoming), dialog);
    column->addWidget(panel);
    // done() also deletes the dialog, because of WA_DeleteOnClose, and the panel with it.
    QObject::connect(panel, &CallPanel::closeRequested, dialog, [dialog] { dialog->done(0); });
    new BeginAfterPaint(panel);
    co_await waitForDialog(dialog);
}
