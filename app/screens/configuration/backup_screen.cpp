/*
 * Runs encrypted backups, checks, restores and the automatic schedule through the agent, and shows
 * their progress and result. A button picks a file or folder, wraps the agent command in a Step
 * and passes it to _do(), which checks the role and passphrase, sets busy, awaits the step and
 * turns its text or failure into the message. Progress events from the agent are kept while busy
 * is set. Changes reach the page through rebuild(), which redraws the part under the passphrase
 * box from the fields.
 */
#include "screens/configuration/backup_screen.h"

#include "agent/agent_client.h"
#include "kit/roles.h"
#include "kit/web_kit.h"
#include "kit/words.h"
#include "platform/file_picker.h"
#include "platform/message_box.h"
#include "screens/configuration/page_frame.h"
#include "screens/patients/patient_ui.h"

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

namespace {
using Step = std::function<QCoro::Task<QString>()>;
} // namespace

// The header and the passphrase box go straight into the page column, while _root holds what
// rebuild() replaces. _root has to exist before the first rebuild(), which clears it.
BackupScreen::BackupScreen(AgentClient& agent, std::optional<QString> role, Hooks hooks,
                           QWidget* parent)
    : QWidget(parent), agent(agent), role(std::move(role)), hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("BackupScreen"));
    auto* column = cfgpage::scrollingColumn(this);
    column->addWidget(
        pageHeader(QStringLiteral("Backup"),
                   QStringLiteral("Backups are encrypted with a passphrase you choose.")));
    if (canAct()) {
        // Made once: the typed passphrase survives every rebuild below it.
        auto* field = new PasswordField(passphrase, {.label = QStringLiteral("Backup passphrase")});
        field->setObjectName(QStringLiteral("backupPassphrase"));
        field->setMaximumWidth(480);
        column->addWidget(field);
    }
    _root = new QVBoxLayout;
    column->addLayout(_root);
    column->addStretch();

    QPointer<BackupScreen> self(this);
    // The agent's signal carries other events too, so this keeps just backupProgress, and just
    // while an action runs here. A late event after the action has ended would otherwise bring
    // back old progress.
    _events = connect(&agent, &AgentClient::events, this, [self](const Json& event) {
        if (!self || !self->busy || jv(event, "event") != Json("backupProgress"))
            return;
        self->progress = event;
        self->rebuild();
    });
    rebuild();
    // Not awaited: the page is already drawn with an empty schedule, and the reply redraws it.
    _loadAuto();
}

// Qt would drop this connection in the QObject destructor, which runs after the members of this
// class are gone. Cutting it here means the handler cannot run against destroyed fields.
BackupScreen::~BackupScreen() {
    disconnect(_events);
}

bool BackupScreen::canAct() const {
    return isAdminRole(role);
}

// For 5 March 2024 this gives velmora-backup-2024-03-05.vlbk. Month and day are padded to two
// digits, so names sort by date.
QString BackupScreen::_suggestedName(const QDate& day) {
    return QStringLiteral("velmora-backup-") + day.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".vlbk");
}

// Anything but a true "configured" gives the "Off" text, including the empty object the page
// starts with. A lastSuccessAt that does not parse as a date reads "none yet".
QString BackupScreen::_scheduleLine() const {
    if (!cfgpage::isTrue(schedule, "configured"))
        return QStringLiteral("Off. Enter a passphrase above, then choose a folder. Keep the "
                              "passphrase safe: it is needed to restore after a computer failure.");
    const QString last = parseIsoDateTime(js(schedule, "lastSuccessAt"))
                             ? dayDateTime(jv(schedule, "lastSuccessAt"))
                             : QStringLiteral("none yet");
    return QStringLiteral("On: every %1 hours to %2, keeping the newest %3. Last successful "
                          "backup: %4.")
        .arg(jsonText(jv(schedule, "intervalHours")), js(schedule, "folder"),
             jsonText(jv(schedule, "keep")), last);
}

// Takes the status returned by a schedule command and passes it on to the shell. A reply that is
// not an object becomes an empty one, so the later lookups by key still work. It does not redraw;
// the callers do that.
void BackupScreen::_showSchedule(Json status) {
    schedule = status.is_object() ? std::move(status) : Json::object();
    if (hooks.scheduleChanged)
        hooks.scheduleChanged(schedule);
}

// Reads the schedule when the page opens. It does not call the scheduleChanged hook, since reading
// changes nothing, and a failure leaves the schedule as it was without a message.
QCoro::Task<> BackupScreen::_loadAuto() {
    QPointer<BackupScreen> self(this);
    try {
        Json s = co_await agent.backupStatus();
        if (!self)
            co_return;
        schedule = s.is_object() ? s : Json::object();
        rebuild();
    } catch (...) {
    }
}

// Takes the action by value because a lambda coroutine reads its captures from the closure object.
// The copy in this coroutine's frame keeps that closure alive until the await ends. The role and
// busy are tested here as well as in the buttons, so a second action cannot start while one is
// running.
QCoro::Task<> BackupScreen::_do(std::function<QCoro::Task<QString>()> action, bool needPass) {
    if (!canAct() || busy)
        co_return;
    // size() counts UTF-16 units: nine letters are refused and ten pass. The check comes before
    // busy is set, so this early return has nothing to undo.
    if (needPass && passphrase.text().size() < 10) {
        message = QStringLiteral("Use a passphrase of at least 10 characters.");
        rebuild();
        co_return;
    }
    QPointer<BackupScreen> self(this);
    // Set before the first await, so progress events are accepted from the start and the redraw
    // shows the bar. The old message and progress go first, or they would be shown beside the new
    // action.
    busy = true;
    message.reset();
    progress.reset();
    rebuild();
    try {
        QString text = co_await action();
        if (!self)
            co_return;
        message = text;
    } catch (const AgentFailure& f) {
        if (!self)
            co_return;
        message = f.message;
    } catch (...) {
        // Nothing is left busy or silent, whatever failed.
        if (!self)
            co_return;
        message =
            QStringLiteral("Something went wrong: ") + failureMessage(std::current_exception());
    }
    // Reached after success and after either kind of failure, so the buttons get their handlers
    // back. The returns above skip it just when the page no longer exists.
    busy = false;
    progress.reset();
    rebuild();
}

// The path is chosen before _do() looks at the passphrase, so a short passphrase is reported after
// the dialog closes. A cancelled dialog ends here with nothing changed on the page.
QCoro::Task<> BackupScreen::_backup() {
    const auto path = FilePicker::instance().saveFile(this, QStringLiteral("Save backup"),
                                                      _suggestedName(QDate::currentDate()),
                                                      {QStringLiteral("vlbk")});
    if (!path)
        co_return;
    const QString chosen = *path;
    Step action = [this, chosen]() -> QCoro::Task<QString> {
        Json r = co_await agent.backup(chosen, passphrase.text());
        co_return QStringLiteral("Backup saved (%1). Keep it, and the passphrase, somewhere "
                                 "safe and away from this computer.")
            .arg(byteSizeText(jv(r, "bytes")));
    };
    co_await _do(std::move(action));
}

QCoro::Task<> BackupScreen::_verify() {
    const auto path =
        FilePicker::instance().openFile(this, QStringLiteral("Choose a backup to check"), {});
    if (!path)
        co_return;
    const QString chosen = *path;
    // The passphrase is read when the step runs, which is after _do() has checked its length.
    Step action = [this, chosen]() -> QCoro::Task<QString> {
        Json r = co_await agent.verifyBackup(chosen, passphrase.text());
        co_return QStringLiteral("This backup is intact and can be restored. Made %1, %2. "
                                 "Nothing was changed.")
            .arg(dayDateTime(jv(r, "createdAt")),
                 plural(qint64(jn(jv(r, "documents"))), QStringLiteral("document")));
    };
    co_await _do(std::move(action));
}

// Asks twice before anything is sent: first for the file, then for consent to replace the records.
// Refusing either ends the method before _do() is called.
QCoro::Task<> BackupScreen::_restore() {
    const auto path = FilePicker::instance().openFile(this, QStringLiteral("Choose a backup"), {});
    if (!path)
        co_return;
    if (!MessageBox::confirm(this, QStringLiteral("Replace current records?"),
                             QStringLiteral("The records on this computer will be replaced by the "
                                            "backup. The current records are kept aside, not "
                                            "deleted."),
                             QStringLiteral("Restore"), QStringLiteral("Cancel")))
        co_return;
    const QString chosen = *path;
    QPointer<BackupScreen> self(this);
    // restored is set while busy is still true, so the "Sign in again" button appears with the
    // redraw at the end of _do(). If the restore throws, the flag keeps its value.
    Step action = [this, self, chosen]() -> QCoro::Task<QString> {
        co_await agent.restore(chosen, passphrase.text());
        if (self)
            restored = true;
        co_return QStringLiteral("Restored. Sign in again to continue.");
    };
    co_await _do(std::move(action));
}

// Switches the schedule on and then makes a first backup at once, as one step under a single busy
// period.
QCoro::Task<> BackupScreen::_chooseFolder() {
    const auto folder =
        FilePicker::instance().chooseFolder(this, QStringLiteral("Choose a folder"));
    if (!folder)
        co_return;
    const QString chosen = *folder;
    QPointer<BackupScreen> self(this);
    Step action = [this, self, chosen]() -> QCoro::Task<QString> {
        Json set = co_await agent.setBackupSchedule(chosen, passphrase.text());
        if (!self)
            co_return QString();
        // The new schedule is stored and drawn before the first backup starts, so the page already
        // says "On" while that backup runs.
        _showSchedule(std::move(set));
        rebuild();
        Json now = co_await agent.backupNow();
        if (!self)
            co_return QString();
        _showSchedule(std::move(now));
        // A failed first backup can arrive as lastError in the status instead of as an exception.
        // The schedule stays on in that case, and the message says both.
        const QString error = js(schedule, "lastError");
        co_return error.isEmpty()
            ? QStringLiteral("Automatic backups are on. The first backup has been saved.")
            : QStringLiteral("Automatic backups are on, but the first backup failed: ") + error;
    };
    co_await _do(std::move(action));
}

QCoro::Task<> BackupScreen::_stopAuto() {
    QPointer<BackupScreen> self(this);
    Step action = [this, self]() -> QCoro::Task<QString> {
        Json s = co_await agent.stopBackupSchedule();
        if (self)
            _showSchedule(std::move(s));
        co_return QStringLiteral("Automatic backups are off.");
    };
    // Passing false skips the length check, so the schedule can be turned off with the passphrase
    // box empty.
    co_await _do(std::move(action), false);
}

// Draws the state below the passphrase box anew. Whatever has to outlast a redraw must be a field
// of the class, not something held in a widget made here.
void BackupScreen::rebuild() {
    pui::clear(_root);
    QPointer<BackupScreen> self(this);
    // While busy, the button gets an empty function in place of a handler. The click handler
    // copies self and method, because this helper and the locals it refers to are gone by the time
    // of a click. The task it starts is not awaited; it goes on by itself.
    auto button = [&](const QString& text, const QString& name, auto method, bool primary = false) {
        auto* b = WebKit::btn(
            text, busy ? std::function<void()>() : std::function<void()>([self, method] {
                if (self)
                    ((*self).*method)();
            }),
            {.primary = primary});
        b->setObjectName(name);
        return b;
    };
    const bool configured = cfgpage::isTrue(schedule, "configured");
    if (canAct())
        _root->addWidget(
            pui::row({button(QStringLiteral("Create backup"), QStringLiteral("createBackup"),
                             &BackupScreen::_backup, true),
                      button(QStringLiteral("Restore from backup"), QStringLiteral("restoreBackup"),
                             &BackupScreen::_restore),
                      button(QStringLiteral("Check a backup file"), QStringLiteral("checkBackup"),
                             &BackupScreen::_verify)}));
    _root->addWidget(pui::bold(QStringLiteral("Automatic backups"), 16, 700));
    _root->addWidget(pui::text(_scheduleLine(), {}, QStringLiteral("scheduleLine")));

    // The recovery passphrase is shown to administrators alone, and just when the schedule was
    // switched on automatically and the status carries the phrase as a string.
    if (canAct() && cfgpage::isTrue(schedule, "automatic") &&
        jv(schedule, "recoveryPassphrase").is_string()) {
        // Copied for the click handler, so the button fills in the phrase that was on display,
        // even if the schedule has changed since.
        const QString recovery = js(schedule, "recoveryPassphrase");
        auto* use = new QPushButton(QStringLiteral("Use it for the buttons above"));
        use->setObjectName(QStringLiteral("useRecovery"));
        use->setFlat(true);
        connect(use, &QPushButton::clicked, this, [self, recovery] {
            if (self)
                self->passphrase.setText(recovery);
        });
        auto* phrase = pui::text(recovery, QStringLiteral("font-size:22px;font-weight:700;"),
                                 QStringLiteral("recoveryPassphrase"));
        _root->addWidget(pui::box(
            pui::column({pui::bold(QStringLiteral("Backups were switched on automatically."), 14),
                         pui::text(QStringLiteral(
                             "Write down this recovery passphrase and keep it away from this "
                             "computer. Without it a backup cannot be opened after a computer "
                             "failure.")),
                         phrase, use}),
            QColor(0xFE, 0xF3, 0xC7), QColor(0xF5, 0x9E, 0x0B), 12, QStringLiteral("recoveryBox")));
    }

    if (canAct()) {
        QList<QWidget*> row;
        row << button(configured ? QStringLiteral("Change folder")
                                 : QStringLiteral("Turn on automatic backups"),
                      QStringLiteral("chooseFolder"), &BackupScreen::_chooseFolder);
        // "Turn off" is offered once a folder is configured; before that there is nothing to stop.
        if (configured)
            row << button(QStringLiteral("Turn off"), QStringLiteral("stopAuto"),
                          &BackupScreen::_stopAuto);
        auto* box = new QWidget;
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        for (QWidget* w : row)
            h->addWidget(w);
        h->addStretch();
        _root->addWidget(box);
    } else {
        _root->addWidget(pui::grey(QStringLiteral("Ask an administrator to set up backups."), 13,
                                   QStringLiteral("askAdministrator")));
    }

    if (busy) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("backupProgress"));
        // Stays 0 until an event with a total arrives, which also keeps the division below from
        // dividing by zero.
        const double total = progress ? jn(jv(*progress, "total")) : 0;
        if (total > 0) {
            bar->setRange(0, 1000);
            const double done = jn(jv(*progress, "done"));
            // The bar counts in thousandths, so large byte totals need not fit in an int: 50 of
            // 200 gives 250. The cap keeps the value at 1000 if done runs past total.
            bar->setValue(static_cast<int>(1000 * std::min(1.0, done / total)));
            bar->setFormat(jfmt(done) + QStringLiteral(" / ") + jfmt(total));
        } else {
            bar->setRange(0, 0); // indeterminate until the first event
        }
        _root->addWidget(bar);
    }
    if (message)
        _root->addWidget(pui::text(*message, {}, QStringLiteral("backupMessage")));
    // Waits for busy to clear, and needs the signOut hook: without one there would be nothing for
    // the button to call.
    if (restored && !busy && hooks.signOut) {
        auto* again = WebKit::btn(QStringLiteral("Sign in again"),
                                  [self] {
                                      if (self && self->hooks.signOut)
                                          self->hooks.signOut();
                                  },
                                  {.primary = true});
        again->setObjectName(QStringLiteral("signInAgain"));
        _root->addWidget(pui::row({again}));
    }
}
