/*
 * Lets an administrator set the payment gateway's addresses and each country's merchant
 * credentials. The card starts hidden and _load shows it once the settings have been read. The
 * text controllers hold what is typed, country holds the chosen code, and rebuild redraws only the
 * country list. Both save methods send their request through run and call _changed after a
 * success, so the owner can react.
 */
#include "screens/configuration/gateway_settings_card.h"

#include "api/api_base.h"
#include "api/desktop_api.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The text is shown literally, never as markup, and wraps to the width of the card.
QLabel* note(const QString& text) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:#64748B;font-size:12px;"));
    return l;
}
} // namespace

GatewaySettingsCard::GatewaySettingsCard(DesktopApi& a, std::function<void()> changed,
                                         QWidget* parent)
    : QWidget(parent), api(a), _changed(std::move(changed)) {
    setObjectName(QStringLiteral("gatewaySettings"));
    setVisible(false); // until the settings are read: only administrators may
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(heading(QStringLiteral("Payment gateway settings")));
    v->addWidget(note(QStringLiteral("The gateway's address and the address it calls back when a "
                                     "patient has paid. Both are reached over https.")));
    auto* addr = tf(address, {.hint = QStringLiteral("Gateway address (https://…)")});
    addr->setObjectName(QStringLiteral("gatewayAddress"));
    auto* back = tf(notificationUrl, {.hint = QStringLiteral("Notification address (https://…)")});
    back->setObjectName(QStringLiteral("gatewayNotificationUrl"));
    QPointer<GatewaySettingsCard> self(this);
    auto* save = btn(QStringLiteral("Save addresses"), [self] {
        if (self)
            self->_saveAddresses();
    });
    save->setObjectName(QStringLiteral("gatewaySaveAddresses"));
    v->addWidget(addr);
    v->addWidget(back);
    v->addWidget(save, 0, Qt::AlignLeft);
    v->addWidget(note(QStringLiteral("A country's merchant credentials are kept sealed by the "
                                     "service and never shown again; enter them anew to "
                                     "change them.")));
    // The country list has its own layout so that rebuild can replace it without disturbing the
    // typed fields. It must exist before the rebuild call below.
    _countryRow = new QVBoxLayout;
    v->addLayout(_countryRow);
    auto* key = tf(consumerKey, {.hint = QStringLiteral("Consumer key")});
    key->setObjectName(QStringLiteral("gatewayConsumerKey"));
    auto* secret = tf(consumerSecret, {.hint = QStringLiteral("Consumer secret")});
    secret->setObjectName(QStringLiteral("gatewayConsumerSecret"));
    // The echo mode belongs to QLineEdit, hence the cast; with it set, the secret is masked as it
    // is typed.
    if (auto* line = qobject_cast<QLineEdit*>(secret))
        line->setEchoMode(QLineEdit::Password);
    auto* put = btn(QStringLiteral("Save credentials"),
                    [self] {
                        if (self)
                            self->_saveMerchant(false);
                    },
                    {.primary = true});
    put->setObjectName(QStringLiteral("gatewaySaveMerchant"));
    auto* remove = btn(QStringLiteral("Remove credentials"), [self] {
        if (self)
            self->_saveMerchant(true);
    });
    remove->setObjectName(QStringLiteral("gatewayRemoveMerchant"));
    v->addWidget(key);
    v->addWidget(secret);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(put);
    buttons->addWidget(remove);
    buttons->addStretch();
    v->addLayout(buttons);
    // Draws the list with no countries yet; _load fills it when the reply arrives.
    rebuild();
    _load();
}

// Fills the fields and the country list, both at the start and after a change of credentials. The
// card becomes visible only at the end of a successful read, so a refused first request leaves it
// hidden.
QCoro::Task<> GatewaySettingsCard::_load() {
    QPointer<GatewaySettingsCard> self(this);
    try {
        const Json r =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/pesapal/settings"));
        if (!self)
            co_return;
        address.setText(js(r, "address"));
        notificationUrl.setText(js(r, "notificationUrl"));
        countries = r.value("countries", Json::array());
        // The first country is a default for when none is chosen. On a later load the current
        // choice stands, so the list does not jump back after a save.
        if (country.isEmpty() && !countries.empty())
            country = js(countries[0], "code");
        setVisible(true);
        rebuild();
    } catch (...) {
        // Another role: the card stays hidden; the page itself says what is missing.
    }
}

// The action is held in the frame before it is awaited: a temporary made inside the awaited
// expression would not outlive the suspension.
QCoro::Task<> GatewaySettingsCard::_saveAddresses() {
    QPointer<GatewaySettingsCard> self(this);
    // The values are trimmed and copied before the request starts, so typing during the wait does
    // not alter what is sent.
    const Json body = {{"address", address.text().trimmed().toStdString()},
                       {"notificationUrl", notificationUrl.text().trimmed().toStdString()}};
    Action send = [this, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PUT"), QStringLiteral("/api/pesapal/settings"), body);
    };
    const QString okText = QStringLiteral("Gateway addresses saved");
    const bool ok = co_await run(std::move(send), okText);
    // The callback is optional and runs only after a successful save, and the card must still
    // exist for _changed to be read.
    if (self && ok && _changed)
        _changed();
}

// Stores or removes the credentials of the chosen country; both use the same path and differ in
// the HTTP method. Typed values are cleared only after success, so a failed save can be tried
// again without entering them anew.
QCoro::Task<> GatewaySettingsCard::_saveMerchant(bool remove) {
    QPointer<GatewaySettingsCard> self(this);
    // The path needs a country code, and there is none until the settings have listed a country.
    if (country.isEmpty())
        co_return;
    // Percent-encoding keeps the code within one path segment, even if it held a slash.
    const QString path = QStringLiteral("/api/pesapal/countries/") +
                         QString::fromUtf8(QUrl::toPercentEncoding(country)) +
                         QStringLiteral("/merchant");
    const Json body = {{"consumerKey", consumerKey.text().trimmed().toStdString()},
                       {"consumerSecret", consumerSecret.text().trimmed().toStdString()}};
    Action send = [this, path, body, remove]() -> QCoro::Task<> {
        // Removal sends no body, so anything typed in the two fields is left out of the request.
        if (remove)
            co_await call(QStringLiteral("DELETE"), path);
        else
            co_await call(QStringLiteral("PUT"), path, body);
    };
    const QString okText = remove ? QStringLiteral("Merchant credentials removed")
                                  : QStringLiteral("Merchant credentials saved");
    const bool ok = co_await run(std::move(send), okText);
    if (!self || !ok)
        co_return;
    // Typed secrets are not kept on screen once the service holds them.
    consumerKey.clear();
    consumerSecret.clear();
    // Reading the settings again brings the list's credentials label up to date for this country.
    co_await _load();
    // The card is checked once more because it may have been destroyed during the second wait.
    if (self && _changed)
        _changed();
}

void GatewaySettingsCard::rebuild() {
    // takeAt only detaches an item from the layout, so the widget and the item are each deleted
    // here. The widget goes first because it is reached through the item. The loop ends when
    // takeAt returns null.
    while (QLayoutItem* item = _countryRow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    Options choices;
    // Each choice pairs the code with a readable label. An entry named Kenya without a configured
    // flag reads "Kenya (not set up)", since only a JSON true counts as configured.
    for (const auto& c : countries)
        choices << QPair<QString, QString>{
            js(c, "code"), js(c, "name") + (c.value("configured", Json(false)) == Json(true)
                                                ? QStringLiteral(" (credentials kept)")
                                                : QStringLiteral(" (not set up)"))};
    QPointer<GatewaySettingsCard> self(this);
    // The chosen code is stored in country, where _saveMerchant reads it to build its path.
    QComboBox* pick = dd(country, choices, [self](QString code) {
        if (self) {
            self->country = code;
            self->rebuild();
        }
    });
    pick->setObjectName(QStringLiteral("gatewayCountry"));
    _countryRow->addWidget(pick);
}
