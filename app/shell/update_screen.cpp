/*
 * Shows the updates page and holds the install step and small view helpers that the update dialog
 * also uses. The page is drawn from one status record; loads and actions fetch a new record from
 * the agent, and a redraw follows. Requests can overlap, so each takes a rising ticket and an
 * answer older than the stored one is refused. Actions set a busy flag, which takes the handlers
 * off the action buttons and lets the timer reload the status meanwhile. Changes to preferences
 * are sent one key at a time and then read back.
 */
#include "shell/update_screen.h"

#include "agent/agent_client.h"
#include "kit/common.h"
#include "kit/layouts.h"
#include "kit/web_kit.h"
#include "kit/words.h"
#include "platform/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

// Returns a reference to a function-local static, so a caller can assign another function and
// later exits go through it. The default ends the Qt event loop with the given code.
std::function<void(int)>& ApplicationExit::hook() {
    static std::function<void(int)> exitWith = [](int code) { QCoreApplication::exit(code); };
    return exitWith;
}

// The order matters: the install request must succeed first, then the agent is shut down, and only
// then does the program exit. The agent is held by reference, so it must outlive the whole wait.
QCoro::Task<> installUpdateAndExit(AgentClient& agent, QPointer<QWidget> context) {
    Json reply;
    try {
        reply = co_await agent.updateInstall();
    } catch (const AgentFailure& failure) {
        // The widget may have been destroyed during the wait. The message is shown only if there
        // is still a mounted place for it.
        if (context && isMounted(context))
            Toaster::show(context, failure.message);
        co_return;
    }
    // With "manual": true the program keeps running and the agent is not shut down.
    if (reply.is_object() && reply.value("manual", Json(false)) == Json(true))
        co_return;
    // If this throws, the exit below is not reached and the exception goes to the awaiting caller.
    co_await agent.shutdown();
    ApplicationExit::hook()(0);
}

namespace UpdateViews {

// The label has no parent yet; the layout it is added to gives it one.
QLabel* text(const QString& value, const QString& name) {
    auto* label = new QLabel(value);
    // Release notes and error messages come from outside this code, so any markup in them is shown
    // as typed instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// Only the JSON boolean true counts. A missing key, null, 1 or "true" gives false, and so does a
// record that is not an object, which value() could not be called on.
bool isTrue(const Json& record, const char* key) {
    return record.is_object() && record.value(key, Json(false)) == Json(true);
}

QProgressBar* progress(const Json& download, const QString& name) {
    auto* bar = new QProgressBar;
    bar->setObjectName(name);
    bar->setTextVisible(false);
    // With a positive total the bar has 1000 steps: 25 of 200 is 0.125 and sets 125. The bound
    // keeps a received count above the total at 1000.
    const double total = jn(jv(download, "total"));
    if (total > 0) {
        bar->setRange(0, 1000);
        bar->setValue(
            static_cast<int>(qBound(0.0, jn(jv(download, "received")) / total, 1.0) * 1000));
    } else {
        // A range of 0 to 0 is Qt's busy indicator. It stands in while the total is not above
        // zero, which also avoids dividing by it.
        bar->setRange(0, 0);
    }
    return bar;
}

// The task is taken by value, so it lives in this coroutine's frame for as long as it is awaited.
// Exceptions not derived from std::exception are not caught here.
QCoro::Task<> logged(QCoro::Task<> task, const char* where) {
    try {
        co_await task;
    } catch (const std::exception& failure) {
        qWarning("%s: %s", where, failure.what());
    }
}

} // namespace UpdateViews

namespace {

using UpdateViews::isTrue;
using UpdateViews::progress;
using UpdateViews::text;

QLabel* headingLabel(const QString& value, const QString& name) {
    auto* label = text(value, name);
    label->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    return label;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::lines.name()));
    return line;
}

// For the callbacks below, which have nobody to await their work.
QCoro::Task<> guarded(QCoro::Task<> task) {
    return UpdateViews::logged(std::move(task), "update screen");
}

} // namespace

UpdateScreen::UpdateScreen(AgentClient& agent, QWidget* parent) : QWidget(parent), _agent(agent) {
    setObjectName(QStringLiteral("updateScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _content = new QWidget;
    scroll->setWidget(_content);
    (new QVBoxLayout(_content))
        ->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    column->addWidget(scroll);
    // Needs the layout set on _content above. It draws the page from the still unfilled record, so
    // there is something to see before the first answer arrives.
    _rebuild();

    guarded(_load());
    _refreshTimer = new QTimer(this);
    _refreshTimer->setInterval(refreshInterval);
    // The timer runs for the whole life of the screen but asks for the status only while an action
    // is awaited, which is what moves the progress bar.
    connect(_refreshTimer, &QTimer::timeout, this, [this] {
        if (_busy)
            guarded(_load());
    });
    _refreshTimer->start();
}

QCoro::Task<> UpdateScreen::_load() {
    QPointer<UpdateScreen> self(this);
    const quint64 ticket = ++_sent;
    Json reply;
    try {
        reply = co_await _agent.updateStatus();
    } catch (const AgentFailure&) {
        // The last known status stays on show. Other exceptions pass on to guarded().
        co_return;
    }
    if (!self || !_accept(ticket))
        co_return;
    // A reply that is not an object is stored as an empty one, because _rebuild() looks up keys in
    // _status directly.
    _status = reply.is_object() ? reply : Json::object();
    _rebuild();
}

// Returns whether the answer may be stored, and records its ticket if so. If action 5 is answered
// before load 4, the answer to 4 is refused.
bool UpdateScreen::_accept(quint64 ticket) {
    // Reloads and actions overlap: an answer older than the one shown is dropped.
    if (ticket <= _stored)
        return false;
    _stored = ticket;
    return true;
}

// Runs a check or a download with the page marked busy. The action comes as a function so that its
// request starts only after the redraw, and it is held by value so that its captures last through
// the wait.
QCoro::Task<> UpdateScreen::_do(std::function<QCoro::Task<Json>()> action) {
    QPointer<UpdateScreen> self(this);
    _busy = true;
    _error.reset();
    _rebuild();
    const quint64 ticket = ++_sent;
    try {
        Json reply = co_await action();
        if (self && _accept(ticket))
            _status = reply.is_object() ? reply : Json::object();
    } catch (const AgentFailure& failure) {
        // Only the message is kept; _status still holds the last good record, so the page stays
        // filled.
        if (self)
            _error = failure.message;
    } catch (...) {
        // Busy is cleared before rethrowing, or the buttons would stay without handlers and the
        // timer would go on loading.
        if (self) {
            _busy = false;
            _rebuild();
        }
        throw;
    }
    if (!self)
        co_return;
    _busy = false;
    _rebuild();
    // A timer load sent during the action has a newer ticket and may have caused the action's
    // reply to be dropped. This load takes the newest ticket and settles the page.
    co_await _load();
}

// Sends one changed preference without marking the page busy. The reload follows success and
// failure alike, so the controls end up showing what the agent reports.
QCoro::Task<> UpdateScreen::_set(Json change) {
    QPointer<UpdateScreen> self(this);
    try {
        co_await _agent.updateSettings(std::move(change));
    } catch (const AgentFailure& failure) {
        if (self) {
            _error = failure.message;
            // Redrawing from the unchanged record puts the control back to its former value.
            // _load() does not touch _error, so the message survives the reload.
            _rebuild();
        }
    }
    if (!self)
        co_return;
    co_await _load();
}

QCoro::Task<> UpdateScreen::_confirmInstall() {
    const bool yes = MessageBox::confirm(
        this, QStringLiteral("Install and restart?"),
        QStringLiteral("Velmora Vuvove will close, update and reopen. Finish what you are doing "
                       "first; unsaved screens will be lost. Your records are not touched."),
        QStringLiteral("Install and restart"), QStringLiteral("Not now"));
    // The question may have stayed open for a while, so the screen must still be mounted before
    // the install starts.
    if (yes && isMounted(this))
        co_await installUpdateAndExit(_agent, this);
}

// Builds the card for one offer. The details come from the argument, while the download state and
// the choice of action come from _status. The card has no parent until the caller adds it to a
// layout.
QWidget* UpdateScreen::_card(const Json& available) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("updateCard"));
    // The #updateCard selector limits the border and background to the frame; a bare rule would
    // pass to the labels inside it as well.
    card->setStyleSheet(QStringLiteral("#updateCard { background: white; border: 1px solid %1;"
                                       " border-radius: 10px; }")
                            .arg(Theme::lines.name()));
    auto* column = new QVBoxLayout(card);
    QString title =
        QStringLiteral("Version ") + js(available, "version") + QStringLiteral(" is available");
    if (isTrue(available, "required"))
        title += QStringLiteral(" (required)");
    auto* titleLabel = text(title, QStringLiteral("availableTitle"));
    titleLabel->setStyleSheet(QStringLiteral("font-weight: 600;"));
    column->addWidget(titleLabel);
    QString released = QStringLiteral("Released ") + dayDate(jv(available, "releaseDate"));
    const Json& size = jv(available, "sizeBytes");
    if (size.is_number())
        released += QStringLiteral("   \u2022   ") +
                    QString::number(std::llround(size.get<double>() / 1048576.0)) +
                    QStringLiteral(" MB");
    column->addWidget(text(released, QStringLiteral("availableReleased")));
    const Json& notes = jv(available, "notes");
    if (notes.is_array()) {
        int i = 0;
        // Entries that are not strings are skipped without using up a number, so the updateNote
        // names stay consecutive.
        for (const Json& note : notes)
            if (note.is_string())
                column->addWidget(text(QStringLiteral("\u2022 ") + jsonText(note),
                                       QStringLiteral("updateNote%1").arg(i++)));
    }
    if (isTrue(available, "databaseChanges"))
        column->addWidget(text(QStringLiteral("A safety backup of your data is made before this "
                                              "update is installed."),
                               QStringLiteral("safetyBackup")));

    const Json& download = jv(_status, "download");
    // The order of the branches matters: a manual install is also marked as downloaded, so it must
    // be tested first or it would get the install button.
    if (isTrue(_status, "downloaded") && _status.contains("manualInstall")) {
        column->addWidget(text(QStringLiteral("This copy was installed with the system package "
                                              "manager. To update, run this in a terminal:")));
        auto* command =
            text(js(jv(_status, "manualInstall"), "command"), QStringLiteral("manualInstall"));
        command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        command->setStyleSheet(QStringLiteral("font-family: monospace;"));
        column->addWidget(command);
    } else if (isTrue(_status, "downloaded")) {
        auto* install =
            WebKit::btn(QStringLiteral("Install and restart"),
                        _busy ? std::function<void()>() : [this] { guarded(_confirmInstall()); },
                        {.primary = true});
        install->setObjectName(QStringLiteral("installRestart"));
        // This looks at the record, not at _busy, so a download that this screen did not start
        // also shows its progress.
        column->addWidget(install, 0, Qt::AlignLeft);
    } else if (js(download, "state") == QStringLiteral("downloading")) {
        column->addWidget(progress(download, QStringLiteral("downloadProgress")));
        column->addWidget(text(QStringLiteral("Downloading in the background\u2026"),
                               QStringLiteral("downloadingText")));
    } else {
        // The error of an earlier attempt is shown above the button, which then serves as the
        // retry.
        if (download.is_object() && download.contains("error"))
            column->addWidget(text(js(download, "error"), QStringLiteral("downloadError")));
        // While busy the callback is empty, so a click cannot start a second action.
        auto* now = WebKit::btn(
            QStringLiteral("Download now"),
            _busy ? std::function<void()>()
                  : [this] { guarded(_do([this] { return _agent.updateDownload(); })); },
            {.primary = true});
        now->setObjectName(QStringLiteral("downloadNow"));
        column->addWidget(now, 0, Qt::AlignLeft);
    }
    return card;
}

// Clears the page and builds it again from _status, _busy and _error. Widgets do not survive a
// call, so pointers to them must not be kept.
void UpdateScreen::_rebuild() {
    // The cast is unchecked and relies on the constructor having given _content a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(_content->layout());
    clearLayout(column);
    auto* check = WebKit::btn(
        QStringLiteral("Check now"), _busy ? std::function<void()>() : [this] {
            guarded(_do([this] { return _agent.updateCheck(); }));
        });
    check->setObjectName(QStringLiteral("checkNow"));
    column->addWidget(pageHeader(QStringLiteral("Updates"), std::nullopt, {check}));
    // Times read as everywhere else in the program ("01 May 2024, 13:00"), not as stored.
    const QString lastCheck = _status.contains("lastCheckAt")
                                  ? jd(jv(_status, "lastCheckAt"), {.time = true})
                                  : QStringLiteral("never");
    column->addWidget(text(QStringLiteral("Current version: ") + js(_status, "currentVersion") +
                               QStringLiteral("   \u2022   Last checked: ") + lastCheck,
                           QStringLiteral("currentVersion")));
    // This error is part of the agent's record. The one in _error comes from a call made by this
    // screen and is added at the bottom of the page.
    if (_status.contains("lastError")) {
        auto* error = text(js(jv(_status, "lastError"), "message"), QStringLiteral("lastError"));
        error->setStyleSheet(QStringLiteral("color: #E64A19;"));
        column->addWidget(error);
    }
    if (_status.contains("notice"))
        column->addWidget(text(jsonText(_status["notice"]), QStringLiteral("updateNotice")));
    column->addWidget(divider());

    const Json& available = jv(_status, "available");
    if (available.is_object())
        column->addWidget(_card(available));
    else
        column->addWidget(
            text(QStringLiteral("You have the latest version."), QStringLiteral("latestVersion")));

    column->addWidget(divider());
    column->addWidget(headingLabel(QStringLiteral("Preferences"), QStringLiteral("preferences")));
    const Json settings = jm(jv(_status, "settings"));
    auto* autoCheck = new QCheckBox(QStringLiteral("Check for updates automatically"));
    autoCheck->setObjectName(QStringLiteral("autoCheck"));
    // Set before the signal is connected. The other way round, drawing a ticked box would emit
    // toggled, send a settings change and cause another redraw.
    autoCheck->setChecked(isTrue(settings, "autoCheck"));
    connect(autoCheck, &QCheckBox::toggled, this, [this](bool on) {
        guarded(_set(Json{{"autoCheck", on}}));
    });
    column->addWidget(autoCheck);

    // Without a stored channel the list starts on "stable"; nothing is sent until the user picks a
    // value.
    const QString channel =
        settings.contains("channel") ? js(settings, "channel") : QStringLiteral("stable");
    column->addWidget(text(QStringLiteral("Update channel")));
    auto* channels =
        WebKit::dd(channel,
                   {{QStringLiteral("stable"), QStringLiteral("Stable")},
                    {QStringLiteral("testing"), QStringLiteral("Testing (early versions)")}},
                   [this](QString value) {
                       // Only the changed key is sent, for example {"channel": "testing"}. The
                       // JSON string is made from UTF-8 bytes, hence the conversion.
                       guarded(_set(Json{{"channel", value.toStdString()}}));
                   });
    channels->setObjectName(QStringLiteral("updateChannel"));
    column->addWidget(channels, 0, Qt::AlignLeft);

    const QString mode =
        settings.contains("installMode") ? js(settings, "installMode") : QStringLiteral("ask");
    column->addWidget(text(QStringLiteral("When to install")));
    auto* modes = WebKit::dd(
        mode,
        {{QStringLiteral("ask"), QStringLiteral("Ask me")},
         {QStringLiteral("quiet-hours"), QStringLiteral("Automatically in quiet hours")}},
        [this](QString value) {
            guarded(_set(Json{{"installMode", value.toStdString()}}));
        });
    modes->setObjectName(QStringLiteral("installMode"));
    column->addWidget(modes, 0, Qt::AlignLeft);
    // Follows the mode in the record, so after a new choice the line appears or goes with the
    // reload that _set() makes.
    if (mode == QStringLiteral("quiet-hours"))
        column->addWidget(text(QStringLiteral("Quiet hours: ") + js(settings, "quietStart") +
                                   QStringLiteral(" to ") + js(settings, "quietEnd") +
                                   QStringLiteral(" (the app must be open to update)."),
                               QStringLiteral("quietHours")));

    column->addWidget(divider());
    column->addWidget(headingLabel(QStringLiteral("Update history"), QStringLiteral("history")));
    const JsonList history = jl(jv(_status, "history"));
    if (history.isEmpty())
        column->addWidget(text(QStringLiteral("No updates yet."), QStringLiteral("historyEmpty")));
    // Rows keep the order of the record. The labels inside have the same names in each row, so a
    // single one is found through its numbered historyRow.
    for (int i = 0; i < history.size(); ++i) {
        const Json& entry = history.at(i);
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("historyRow%1").arg(i));
        auto* rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 2, 0, 2);
        rowColumn->setSpacing(0);
        rowColumn->addWidget(text(js(entry, "result") + QStringLiteral(": ") +
                                      js(entry, "fromVersion") + QStringLiteral(" \u2192 ") +
                                      js(entry, "toVersion"),
                                  QStringLiteral("historyTitle")));
        QString subtitle = jd(jv(entry, "at"), {.time = true});
        if (entry.contains("detail"))
            subtitle += QStringLiteral("  ") + js(entry, "detail");
        auto* sub = text(subtitle, QStringLiteral("historySubtitle"));
        sub->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
        rowColumn->addWidget(sub);
        column->addWidget(row);
    }
    if (_error) {
        auto* error = text(*_error, QStringLiteral("updateError"));
        error->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::danger.name()));
        column->addWidget(error);
    }
    // Takes up the spare height, so a short page stays at the top instead of being spread out.
    column->addStretch(1);
}
