/*
 * Edits the outgoing mail server's settings and tests the connection. The widgets are made once in
 * the constructor and bound to the text controllers, which _load fills and _save reads. _load,
 * _save and _test each run their call through _guard, which sends failures to _show; _show stores
 * the message with its outcome and calls rebuild. rebuild touches just the parts that follow the
 * state, so typed text is not disturbed by a redraw.
 */
#include "screens/configuration/mail_settings_screen.h"

#include "api/desktop_api.h"
#include "kit/web_kit.h"
#include "screens/configuration/ai_settings_card.h"
#include "screens/configuration/page_frame.h"
#include "screens/patients/patient_ui.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

namespace {
// Binds a new line edit to the controller, so the rest of the class works with the controller and
// never needs the edit itself. The name is the edit's object name.
QWidget* field(TextController& controller, const QString& label, const QString& symbol,
               const QString& name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    bindLineEdit(edit, controller);
    return pui::column({pui::text(symbol + QStringLiteral("  ") + label,
                                  QStringLiteral("font-size:13px;font-weight:500;")),
                        edit});
}
QWidget* section(const QString& title, const QString& line, const QList<QWidget*>& fields) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 8, 0, 8);
    v->addWidget(pui::bold(title, 15, 700));
    v->addWidget(pui::grey(line, 13));
    for (QWidget* f : fields)
        v->addWidget(f);
    return box;
}
} // namespace

MailSettingsScreen::MailSettingsScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("MailSettingsScreen"));
    auto* root = cfgpage::scrollingColumn(this);
    auto* form = new QWidget;
    form->setMaximumWidth(640);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    root->addWidget(form);
    root->addStretch();
    // Index 0 puts the header above the form added before it. The column then holds header, form
    // and stretch, so the insert at count() - 1, here 2, further down places the next card under
    // the form and above the stretch.
    root->insertWidget(
        0, pageHeader(QStringLiteral("Email settings"),
                      QStringLiteral("Emails written while offline wait in the outbox and "
                                     "are sent once these settings exist and this "
                                     "computer is online.")));

    // The inputs are made once; only the note, the port and the message follow the state.
    _port = new QComboBox;
    _port->setObjectName(QStringLiteral("smtpPort"));
    // The label is for the reader; the second value is what port holds and what rebuild searches
    // for, so both must name the same port.
    _port->addItem(QStringLiteral("587 (STARTTLS)"), QStringLiteral("587"));
    _port->addItem(QStringLiteral("465 (SSL/TLS)"), QStringLiteral("465"));
    QPointer<MailSettingsScreen> self(this);
    // activated fires when the user picks an entry, not when code sets the index. rebuild can
    // therefore move the selection without writing back into port.
    connect(_port, &QComboBox::activated, this, [self](int index) {
        if (self)
            self->port = self->_port->itemData(index).toString();
    });
    auto* passwordField =
        new PasswordField(password, {.label = QStringLiteral("\u2731  Password")});
    passwordField->setObjectName(QStringLiteral("smtpPassword"));
    // The text is fixed; rebuild shows or hides it by passwordSet. The saved password itself is
    // never put into the field.
    _note = pui::grey(QStringLiteral("A password is saved. Leave blank to keep it."), 12,
                      QStringLiteral("passwordNote"));
    auto* card = new QWidget;
    auto* cv = new QVBoxLayout(card);
    cv->addWidget(section(
        QStringLiteral("Mail server"), QStringLiteral("Where your emails are sent from."),
        {field(host, QStringLiteral("Mail server (SMTP host)"), QStringLiteral("\u2699"),
               QStringLiteral("smtpHost")),
         pui::column({pui::text(QStringLiteral("\u21C4  Port"), QStringLiteral("font-size:13px;")),
                      _port})}));
    cv->addWidget(section(QStringLiteral("Sign-in"),
                          QStringLiteral("The account the mail server knows you by."),
                          {field(username, QStringLiteral("User name"), QStringLiteral("\u263A"),
                                 QStringLiteral("smtpUsername")),
                           passwordField, _note}));
    cv->addWidget(section(QStringLiteral("Sender"),
                          QStringLiteral("What the person receiving the email sees."),
                          {field(fromEmail, QStringLiteral("Send from (email address)"),
                                 QStringLiteral("\u2709"), QStringLiteral("smtpFromEmail")),
                           field(fromName, QStringLiteral("Sender name"), QStringLiteral("\u270E"),
                                 QStringLiteral("smtpFromName"))}));
    column->addWidget(webCard(card));
    // An empty place for the message between the card and the buttons, filled and cleared by
    // rebuild.
    _messageBox = new QVBoxLayout;
    column->addLayout(_messageBox);
    auto* save = WebKit::btn(QStringLiteral("Save"),
                             [self] {
                                 if (self)
                                     self->_save();
                             },
                             {.primary = true});
    save->setObjectName(QStringLiteral("smtpSave"));
    auto* test = WebKit::btn(QStringLiteral("Test connection"), [self] {
        if (self)
            self->_test();
    });
    test->setObjectName(QStringLiteral("smtpTest"));
    column->addWidget(pui::row({save, test}));

    // The other outside services the clinic sets, each its own card under the mail server.
    root->insertWidget(root->count() - 1, new AiSettingsCard(api));

    // Must come after _note, _port and _messageBox are made, as rebuild uses all three. It shows
    // the defaults at once; _load then runs on unawaited and replaces them when the settings
    // arrive.
    rebuild();
    _load();
}

// Sets text and outcome together, so a message never keeps the colour of the one before. The
// message stays until another replaces it.
void MailSettingsScreen::_show(const QString& text, bool ok) {
    message = text;
    success = ok;
    rebuild();
}

// Runs an action and turns its failure into a warning on the page. The handler holds a QPointer,
// since the failure may arrive after the screen is closed.
QCoro::Task<bool> MailSettingsScreen::_guard(Action action) {
    QPointer<MailSettingsScreen> self(this);
    Action run = std::move(action);
    // A lost connection or a time-out is shown as well, never swallowed.
    std::function<void(QString)> onError = [self](QString text) {
        if (self)
            self->_show(text, false);
    };
    const bool ok = co_await attempt(this, std::move(run), std::move(onError));
    co_return ok;
}

QCoro::Task<> MailSettingsScreen::_load() {
    QPointer<MailSettingsScreen> self(this);
    Action load = [this, self]() -> QCoro::Task<> {
        Json r = co_await api.getSmtpSettings();
        if (!self)
            co_return;
        // Read before the configured test, so the note follows the answer even when no settings
        // are filled in. Anything but JSON true, a missing value included, counts as no password.
        passwordSet = jv(r, "passwordSet") == Json(true);
        // Without saved settings the fields keep what they hold, and port stays at its default of
        // 587 on first opening.
        if (jv(r, "configured") == Json(true)) {
            host.setText(js(r, "host"));
            username.setText(js(r, "username"));
            fromEmail.setText(js(r, "fromEmail"));
            fromName.setText(js(r, "fromName"));
            // Kept as text because the list's entries carry text, and findData in rebuild has to
            // match them.
            port = jsonText(jv(r, "port"));
        }
        rebuild();
    };
    co_await _guard(std::move(load));
}

QCoro::Task<> MailSettingsScreen::_save() {
    QPointer<MailSettingsScreen> self(this);
    Action save = [this, self]() -> QCoro::Task<> {
        // Taken as typed, while the other fields are trimmed, because spaces may belong to a
        // password. A blank field passes no value at all, which is how the saved password is kept,
        // as the note promises.
        const QString typed = password.text();
        std::optional<QString> newPassword;
        if (!typed.isEmpty())
            newPassword = typed;
        // The port turns back into a number here: "465" becomes 465. Text that is no number would
        // become 0.
        co_await api.saveSmtpSettings(host.text().trimmed(), port.toLongLong(),
                                      username.text().trimmed(), fromEmail.text().trimmed(),
                                      fromName.text().trimmed(), newPassword);
        if (!self)
            co_return;
        // Emptied once the save has gone through, so a second save passes no new password. After a
        // failure this is not reached and the typed password stays for another try.
        password.clear();
        _show(
            QStringLiteral("Saved on this computer. Waiting emails are sent when you are online."),
            true);
        // Fetches the settings again so that passwordSet, and with it the note, matches what was
        // saved. _load sets no message when it succeeds, so the one just shown remains.
        co_await _load();
    };
    co_await _guard(std::move(save));
}

// Passes nothing from the form, so typed changes have to be saved before they can count in the
// test. A refusal is an ordinary answer with its own text; a call that throws goes through _guard
// instead.
QCoro::Task<> MailSettingsScreen::_test() {
    QPointer<MailSettingsScreen> self(this);
    Action test = [this, self]() -> QCoro::Task<> {
        Json r = co_await api.testSmtp();
        if (!self)
            co_return;
        if (jv(r, "ok") == Json(true))
            _show(QStringLiteral("The mail server accepted the login."), true);
        else
            _show(QStringLiteral("The mail server refused the connection (") + js(r, "error") +
                      QStringLiteral(")."),
                  false);
    };
    co_await _guard(std::move(test));
}

void MailSettingsScreen::rebuild() {
    _note->setVisible(passwordSet);
    // A port outside the list gives -1, which leaves the box with no selection. With "25" loaded
    // the box is blank, yet port still holds "25" and _save sends 25 unless the user picks
    // another.
    const int index = _port->findData(port);
    _port->setCurrentIndex(index);
    // Cleared before the early return, so the old message goes first and two never stand together.
    pui::clear(_messageBox);
    if (!message)
        return;
    auto* text =
        pui::text((success ? QStringLiteral("\u2714  ") : QStringLiteral("\u2139  ")) + *message,
                  {}, QStringLiteral("smtpMessage"));
    auto* box =
        pui::box(text, success ? QColor(0xDC, 0xFC, 0xE7) : QColor(0xFF, 0xED, 0xD5),
                 success ? QColor(0x16, 0xA3, 0x4A) : QColor(0xEA, 0x58, 0x0C), 12,
                 success ? QStringLiteral("smtpMessageOk") : QStringLiteral("smtpMessageWarn"));
    _messageBox->addWidget(box);
}
