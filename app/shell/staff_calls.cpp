/*
 * Asks the service at a fixed interval whether someone is calling this user, and rings with an
 * Answer or Decline dialog for each new call id. start creates the poll timer and stop removes it,
 * while _poll carries one call from the request through the dialog to its answer or refusal. _busy
 * keeps the polls from overlapping, and _lastAnnounced keeps one call from being announced on
 * every poll.
 */
#include "shell/staff_calls.h"

#include "api/desktop_api.h"
#include "kit/common.h"
#include "kit/web_kit.h"
#include "platform/beeper.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString callsPath = QStringLiteral("/api/site-chat/calls");

// A dialog that only its own buttons close.
class ButtonsOnlyDialog : public QDialog {
public:
    using QDialog::QDialog;
    // Escape arrives here, so the empty body keeps it from dismissing the call. The two buttons
    // use done(), which does not pass through reject().
    void reject() override {}

protected:
    // Refuses the window's own close button in the same way.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

QLabel* plain(const QString& text, const QString& name) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(name);
    return label;
}

// Built outside the coroutines: GCC cannot put brace-initialised literals in a coroutine frame.
Json statusBody(const char* status) {
    Json body = Json::object();
    body["status"] = status;
    return body;
}

// The sentence in the dialog needs a subject even when the call carries no name.
QString callerName(const Json& call) {
    const QString name = js(call, "caller_name");
    return name.isEmpty() ? QStringLiteral("A colleague") : name;
}

} // namespace

IncomingCallWatcher::IncomingCallWatcher(std::function<QWidget*()> context, DesktopApi& api,
                                         QObject* parent)
    : QObject(parent), _context(std::move(context)), _api(api) {
    // This timer lives as long as the watcher, so ringing() and stop() use it without a null test.
    // The poll timer exists only between start and stop.
    _ringTimer = new QTimer(this);
    // Read once, here; pollInterval is read in start(). A changed interval has no effect on a
    // timer already set up.
    _ringTimer->setInterval(ringInterval);
    connect(_ringTimer, &QTimer::timeout, this, [] { Beeper::instance().beep(); });
}

IncomingCallWatcher::~IncomingCallWatcher() {
    stop();
}

bool IncomingCallWatcher::polling() const {
    return _pollTimer && _pollTimer->isActive();
}

bool IncomingCallWatcher::ringing() const {
    return _ringTimer->isActive();
}

void IncomingCallWatcher::start() {
    // A second start while running changes nothing.
    if (_pollTimer)
        return;
    _pollTimer = new QTimer(this);
    _pollTimer->setInterval(pollInterval);
    connect(_pollTimer, &QTimer::timeout, this, [this] { _poll(); });
    _pollTimer->start();
    // Asks at once, so a call already waiting is not held back for a whole interval.
    _poll();
}

// Setting _pollTimer to null also tells a _poll still waiting for its reply not to open a dialog.
// A dialog already open stays, but falls silent. _lastAnnounced is kept, so a restart does not
// announce the same call again.
void IncomingCallWatcher::stop() {
    if (_pollTimer) {
        _pollTimer->stop();
        _pollTimer->deleteLater();
        _pollTimer = nullptr;
    }
    _ringTimer->stop();
}

// _busy stays set through the request, the dialog and the call itself, so timer ticks in that time
// return at once and a second dialog cannot open over the first.
QCoro::Task<> IncomingCallWatcher::_poll() {
    if (_busy)
        co_return;
    _busy = true;
    QPointer<IncomingCallWatcher> self(this);
    try {
        const QString get = QStringLiteral("GET");
        const QString incoming = callsPath + QStringLiteral("/incoming");
        const Json call = co_await _api.sendJson(get, incoming);
        if (!self)
            co_return;
        const Json& rawId = jv(call, "id");
        const QString id = rawId.is_null() ? QString() : jsonText(rawId);
        // No id means nobody is calling. If successive polls return the ids 7, 7 and 8, dialogs
        // open for the first 7 and for 8.
        if (id.isEmpty() || id == _lastAnnounced) {
            _busy = false;
            co_return;
        }
        _lastAnnounced = id;
        QPointer<QWidget> context = _context ? _context() : nullptr;
        // The view may have gone, or stop() may have run, while the request was under way.
        if (!context || !isMounted(context) || !_pollTimer) {
            _busy = false;
            co_return;
        }

        auto* dialog = new ButtonsOnlyDialog(context);
        dialog->setObjectName(QStringLiteral("incomingCallDialog"));
        dialog->setWindowTitle(QStringLiteral("Incoming call"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto* column = new QVBoxLayout(dialog);
        column->addWidget(plain(QStringLiteral("Incoming call"), QStringLiteral("callTitle")));
        column->addWidget(plain(callerName(call) + QStringLiteral(" is calling you"),
                                QStringLiteral("callText")));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* decline = new QPushButton(QStringLiteral("Decline"));
        decline->setObjectName(QStringLiteral("callDecline"));
        auto* answer = new QPushButton(QStringLiteral("Answer"));
        answer->setObjectName(QStringLiteral("callAnswer"));
        answer->setDefault(true);
        // The dialog's result is 1 for Answer and 0 for Decline; the test after the wait relies on
        // these numbers.
        connect(decline, &QPushButton::clicked, dialog, [dialog] { dialog->done(0); });
        connect(answer, &QPushButton::clicked, dialog, [dialog] { dialog->done(1); });
        buttons->addWidget(decline);
        buttons->addWidget(answer);
        column->addLayout(buttons);

        _ringTimer->start();
        const int answered = co_await waitForDialog(dialog);
        if (!self)
            co_return;
        _ringTimer->stop();
        if (answered == 1) {
            // The user may take a while to answer, so the view is tested again before another
            // dialog is placed over it.
            if (context && isMounted(context))
                co_await showCallDialog(context, _api, std::nullopt, call);
        } else {
            const QString patch = QStringLiteral("PATCH");
            const QString path = callsPath + QLatin1Char('/') + ApiBase::segment(id);
            co_await _api.sendJson(patch, path, true, statusBody("declined"));
        }
    } catch (...) {
        // Ignored: the next poll asks again.
    }
    // Reached after a failure too; otherwise one failed request would leave _busy set and end all
    // later polling.
    if (self)
        _busy = false;
}
