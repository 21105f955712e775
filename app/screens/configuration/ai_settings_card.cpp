/*
 * Shows and saves the address, model and key of the AI service through one settings endpoint. The
 * constructor builds the widgets once. After that, rebuild() refreshes the state line, the remove
 * button and the message box from the card's fields. _load() and _save() run their requests
 * through _guard(), which turns a failure into a message on the card. Both hold a QPointer across
 * each await, because the card may be destroyed before the reply arrives.
 */
#include "screens/configuration/ai_settings_card.h"

#include "api/desktop_api.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "screens/patients/patient_ui.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Ties the box to the controller, so the rest of the card reads and sets its text through the
// controller and keeps no pointer to the box. The controller has to outlive the box; here the
// controllers are members of the card.
QWidget* field(TextController& controller, const QString& label, const QString& hint,
               const QString& name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    bindLineEdit(edit, controller);
    return pui::column({pui::text(label, QStringLiteral("font-size:13px;font-weight:500;")), edit});
}
} // namespace

AiSettingsCard::AiSettingsCard(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("aiSettingsCard"));
    setMaximumWidth(640);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->addWidget(pui::bold(QStringLiteral("AI service"), 15, 700));
    v->addWidget(pui::grey(QStringLiteral("AI Assist and Clinical Decision Support send their "
                                          "questions here. Nothing leaves this clinic until it "
                                          "is set."),
                           13));
    _state = pui::grey(QString(), 12, QStringLiteral("aiState"));
    _state->setWordWrap(true);
    v->addWidget(_state);
    v->addWidget(field(endpoint, QStringLiteral("Endpoint (chat completions address)"),
                       QStringLiteral("https://…/v1/chat/completions"),
                       QStringLiteral("aiEndpoint")));
    v->addWidget(field(model, QStringLiteral("Model"), QStringLiteral("as the service names it"),
                       QStringLiteral("aiModel")));
    auto* key = new PasswordField(apiKey, {.label = QStringLiteral("Key")});
    key->setObjectName(QStringLiteral("aiKey"));
    v->addWidget(key);
    QPointer<AiSettingsCard> self(this);
    auto* save = WebKit::btn(QStringLiteral("Save AI service"),
                             [self] {
                                 if (self)
                                     self->_save();
                             },
                             {.primary = true});
    save->setObjectName(QStringLiteral("aiSave"));
    auto* remove = WebKit::btn(QStringLiteral("Remove the key"), [self] {
        if (self)
            self->_save(true);
    });
    remove->setObjectName(QStringLiteral("aiRemoveKey"));
    _removeKey = remove;
    v->addWidget(pui::row({save, remove}));
    _messageBox = new QVBoxLayout;
    v->addLayout(_messageBox);
    outer->addWidget(webCard(body));
    // Drawn before the request starts, so the state line has text and the remove button is hidden
    // while keySet is still false. _load() is not awaited: the constructor returns and the reply
    // redraws the card later.
    rebuild();
    _load();
}

// Hands the action to attempt() with a handler that puts the failure text on the card. The handler
// checks self because a failure can arrive after the card is gone.
QCoro::Task<bool> AiSettingsCard::_guard(Action action) {
    QPointer<AiSettingsCard> self(this);
    std::function<void(QString)> onError = [self](QString text) {
        if (!self)
            return;
        self->message = text;
        self->success = false;
        self->rebuild();
    };
    const bool ok = co_await attempt(this, std::move(action), std::move(onError));
    co_return ok;
}

// Fills the endpoint and model boxes from the reply. The key box is left alone, since the reply is
// read just for whether a key exists.
QCoro::Task<> AiSettingsCard::_load() {
    QPointer<AiSettingsCard> self(this);
    Action load = [this, self]() -> QCoro::Task<> {
        const Json r =
            co_await api.sendJson(QStringLiteral("GET"), QStringLiteral("/api/ai/settings"));
        if (!self)
            co_return;
        endpoint.setText(js(r, "endpoint"));
        model.setText(js(r, "model"));
        // A missing or non-boolean keySet compares unequal to true and counts as no key.
        keySet = jv(r, "keySet") == Json(true);
        rebuild();
    };
    co_await _guard(std::move(load));
}

// Sends the endpoint and model in each save, even when the button pressed was for removing the
// key. The apiKey member has three cases: an empty string for removal, the trimmed text when
// something was typed, and no member at all when the box is blank.
QCoro::Task<> AiSettingsCard::_save(bool removeKey) {
    QPointer<AiSettingsCard> self(this);
    Action save = [this, self, removeKey]() -> QCoro::Task<> {
        Json body = {{"endpoint", endpoint.text().trimmed().toStdString()},
                     {"model", model.text().trimmed().toStdString()}};
        // A blank key keeps the one saved; the key itself is never read back.
        if (removeKey)
            body["apiKey"] = "";
        else if (!apiKey.text().trimmed().isEmpty())
            body["apiKey"] = apiKey.text().trimmed().toStdString();
        const Json r = co_await api.sendJson(QStringLiteral("PUT"),
                                             QStringLiteral("/api/ai/settings"), true, body);
        if (!self)
            co_return;
        // Reached after the request has succeeded, so a failed save leaves the typed key in its
        // box for another try. Once cleared, the next save sends no apiKey.
        apiKey.clear();
        keySet = jv(r, "keySet") == Json(true);
        // Removal is tested first. Otherwise the endpoint in the reply decides, not the typed one:
        // an empty endpoint gives the "No AI service is set" text.
        message = removeKey ? QStringLiteral("The key was removed.")
                  : js(r, "endpoint").isEmpty()
                      ? QStringLiteral("Saved. No AI service is set: the AI pages say so.")
                      : QStringLiteral("Saved. AI Assist and Clinical Decision Support use this "
                                       "service.");
        success = true;
        rebuild();
    };
    co_await _guard(std::move(save));
}

// An empty endpoint outranks the key: with no endpoint and keySet true the line says "Not set up",
// yet the remove button stays visible.
void AiSettingsCard::rebuild() {
    _state->setText(endpoint.text().trimmed().isEmpty()
                        ? QStringLiteral("Not set up: the AI pages tell their users so.")
                    : keySet ? QStringLiteral("A key is saved, sealed in the clinic's store. Leave "
                                              "the key blank to keep it.")
                             : QStringLiteral("No key is saved."));
    _removeKey->setVisible(keySet);
    pui::clear(_messageBox);
    // The old message box has been cleared by now, so leaving here shows none.
    if (!message)
        return;
    auto* box = pui::box(pui::text(*message, {}, QStringLiteral("aiMessage")),
                         success ? QColor(0xDC, 0xFC, 0xE7) : QColor(0xFF, 0xED, 0xD5),
                         success ? QColor(0x16, 0xA3, 0x4A) : QColor(0xEA, 0x58, 0x0C), 12,
                         QStringLiteral("aiMessageBox"));
    _messageBox->addWidget(box);
}
