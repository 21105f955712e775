/*
 * Offers an available update in a modal dialog and drives its download and install through the
 * agent. The opening coroutine fetches a status record and hands it to the dialog, which draws
 * itself from that record plus a busy flag and an error text. While a download is awaited, a timer
 * polls the status so that the progress bar moves. Download and poll replies both replace the same
 * record, so each request takes a ticket when it is sent and late answers are refused. Each
 * accepted reply is followed by a full redraw.
 */
#include "shell/update_prompt.h"

#include "agent/agent_client.h"
#include "kit/common.h"
#include "kit/layouts.h"
#include "kit/web_kit.h"
#include "shell/update_screen.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

using UpdateViews::isTrue;
using UpdateViews::text;

// Button and timer callbacks drop the returned task. A QCoro coroutine starts at once and runs on
// without it, so this wrapper is where an exception gets logged.
QCoro::Task<> guarded(QCoro::Task<> task) {
    return UpdateViews::logged(std::move(task), "update dialog");
}

} // namespace

QCoro::Task<> promptForUpdateOnOpen(QPointer<QWidget> context, AgentClient& agent) {
    // The service link can be replaced (a retry) while a command waits.
    QPointer<AgentClient> link(&agent);
    Json status;
    try {
        status = co_await link->updateStatus();
        // The link may have gone during the wait, so it is tested before it is used again.
        if (!link)
            co_return;
        // Without an offer in the stored status, a fresh check is made unless autoCheck is exactly
        // false. Missing settings or a missing key count as on: {} leads to a check, {"settings":
        // {"autoCheck": false}} does not.
        if (!jv(status, "available").is_object()) {
            const Json& settings = jv(status, "settings");
            if (!(settings.is_object() && settings.value("autoCheck", Json(true)) == Json(false)))
                status = co_await link->updateCheck();
        }
    } catch (const std::exception&) {
        co_return;
    }
    if (!link || !jv(status, "available").is_object() || !context || !isMounted(context))
        co_return;
    auto* dialog = new UpdateDialog(*link, std::move(status), context);
    // No pointer to the dialog is kept after the wait below, so it has to delete itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    co_await waitForDialog(dialog);
}

UpdateDialog::UpdateDialog(AgentClient& agent, Json status, QWidget* parent)
    : QDialog(parent), _agent(agent), _s(std::move(status)) {
    setObjectName(QStringLiteral("updateDialog"));
    setModal(true);
    setMinimumWidth(440);
    _body = new QVBoxLayout(this);
    _refreshTimer = new QTimer(this);
    _refreshTimer->setInterval(refreshInterval);
    connect(_refreshTimer, &QTimer::timeout, this, [this] { guarded(_refresh()); });
    // A dialog closed in the middle of a download must not go on polling.
    connect(this, &QDialog::finished, _refreshTimer, &QTimer::stop);
    _rebuild();
}

bool UpdateDialog::required() const {
    return isTrue(jv(_s, "available"), "required");
}

void UpdateDialog::reject() {
    // Escape and the window's close never put off a required update.
    if (required() && jv(_s, "available").is_object())
        return;
    QDialog::reject();
}

void UpdateDialog::closeEvent(QCloseEvent* event) {
    if (required() && jv(_s, "available").is_object()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Tickets follow the order of sending, not of arrival. If poll 3 is answered before download 2,
// _stored is 3 and the answer to 2 is refused.
bool UpdateDialog::_accept(quint64 ticket) {
    // The 1 s refresh and the download overlap: an answer older than the one shown is dropped.
    if (ticket <= _stored)
        return false;
    _stored = ticket;
    return true;
}

QCoro::Task<> UpdateDialog::_download() {
    QPointer<UpdateDialog> self(this);
    _busy = true;
    _error.reset();
    _refreshTimer->start();
    _rebuild();
    const quint64 ticket = ++_sent;
    try {
        Json reply = co_await _agent.updateDownload();
        if (self && _accept(ticket))
            _s = reply.is_object() ? reply : Json::object();
    } catch (const AgentFailure& failure) {
        if (self)
            _error = failure.message;
    } catch (...) {
        // The dialog is made usable again before the exception goes on to guarded(), otherwise its
        // buttons would stay without handlers.
        if (self) {
            _refreshTimer->stop();
            _busy = false;
            _rebuild();
        }
        throw;
    }
    if (!self)
        co_return;
    _refreshTimer->stop();
    _busy = false;
    _rebuild();
    // The download's ticket is older than those of the polls sent while it ran. With download 1
    // and an accepted poll 4, the download's own reply is dropped, so this last request with a
    // newer ticket brings in the finished state.
    co_await _refresh();
}

QCoro::Task<> UpdateDialog::_refresh() {
    QPointer<UpdateDialog> self(this);
    const quint64 ticket = ++_sent;
    Json reply;
    try {
        reply = co_await _agent.updateStatus();
    } catch (const std::exception&) {
        // A failed poll leaves the last shown state in place.
        co_return;
    }
    if (!self || !isVisible() || !_accept(ticket))
        co_return;
    _s = reply.is_object() ? reply : Json::object();
    _rebuild();
}

QCoro::Task<> UpdateDialog::_install() {
    QPointer<UpdateDialog> self(this);
    co_await installUpdateAndExit(_agent, this);
    // A required update keeps the dialog open even after the install call has returned.
    if (self && isVisible() && !required())
        done(QDialog::Accepted);
}

// Throws away all widgets and builds them anew from _s, _busy and _error. Anything that must
// outlive a redraw belongs in those members, not in a widget.
void UpdateDialog::_rebuild() {
    clearLayout(_body);
    auto* buttonRow = new QWidget;
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->addStretch(1);
    const Json& available = jv(_s, "available");
    if (!available.is_object()) {
        setWindowTitle(QStringLiteral("You are up to date"));
        _body->addWidget(text(windowTitle(), QStringLiteral("updateDialogTitle")));
        auto* close = WebKit::btn(QStringLiteral("Close"), [this] { done(QDialog::Accepted); });
        close->setObjectName(QStringLiteral("updateClose"));
        buttons->addWidget(close);
        _body->addWidget(buttonRow);
        return;
    }
    const bool isRequired = required();
    setWindowTitle(QStringLiteral("Update available: version ") + js(available, "version"));
    auto* title = text(windowTitle(), QStringLiteral("updateDialogTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    _body->addWidget(title);

    QString first = QStringLiteral("You are on version ") + js(_s, "currentVersion");
    const Json& size = jv(available, "sizeBytes");
    // Bytes are rounded to whole units of 1048576: 52,900,000 bytes give 50.4 and show as 50 MB.
    // Without a numeric size the part is left out.
    if (size.is_number())
        first += QStringLiteral(" \u2022 ") +
                 QString::number(std::llround(size.get<double>() / 1048576.0)) +
                 QStringLiteral(" MB");
    if (isRequired)
        first += QStringLiteral("\nThis update is required to keep using the software.");
    _body->addWidget(text(first, QStringLiteral("updateDialogVersion")));
    const Json& notes = jv(available, "notes");
    if (notes.is_array()) {
        int i = 0;
        // The counter moves only for strings, so the object names have no gaps: ["a", 5, "b"]
        // gives updateDialogNote0 and updateDialogNote1.
        for (const Json& note : notes)
            if (note.is_string())
                _body->addWidget(text(QStringLiteral("\u2022 ") + jsonText(note),
                                      QStringLiteral("updateDialogNote%1").arg(i++)));
    }
    if (isTrue(available, "databaseChanges"))
        _body->addWidget(
            text(QStringLiteral("A safety backup of your data is made before installing."),
                 QStringLiteral("updateDialogBackup")));
    if (_busy) {
        auto* bar = UpdateViews::progress(jv(_s, "download"), QStringLiteral("updateProgress"));
        _body->addWidget(bar);
    }
    // These two flags choose the action: not downloaded gives the download button, downloaded
    // gives the install button, and downloaded with manualInstall gives only the command to copy.
    const bool downloaded = isTrue(_s, "downloaded");
    const bool manual = _s.contains("manualInstall");
    if (downloaded && manual) {
        auto* command = text(QStringLiteral("Update with the package manager: ") +
                                 js(jv(_s, "manualInstall"), "command"),
                             QStringLiteral("updateManual"));
        command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        _body->addWidget(command);
    }
    if (_error) {
        auto* error = text(*_error, QStringLiteral("updateDialogError"));
        error->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::danger.name()));
        _body->addWidget(error);
    }

    if (!isRequired) {
        // While a download runs the button gets an empty callback, so it cannot close the dialog.
        auto* later = WebKit::btn(
            QStringLiteral("Later"),
            _busy ? std::function<void()>() : [this] { done(QDialog::Rejected); });
        later->setObjectName(QStringLiteral("updateLater"));
        buttons->addWidget(later);
    }
    if (downloaded && !manual) {
        auto* install = WebKit::btn(QStringLiteral("Install and restart"),
                                    [this] { guarded(_install()); }, {.primary = true});
        install->setObjectName(QStringLiteral("updateInstall"));
        buttons->addWidget(install);
    } else if (!downloaded) {
        // The empty callback while busy keeps a second download from being started over the first.
        auto* download = WebKit::btn(
            _busy ? QStringLiteral("Downloading\u2026") : QStringLiteral("Download update"),
            _busy ? std::function<void()>() : [this] { guarded(_download()); }, {.primary = true});
        download->setObjectName(QStringLiteral("updateDownload"));
        buttons->addWidget(download);
    }
    _body->addWidget(buttonRow);
}
