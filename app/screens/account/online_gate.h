// The gate in front of the pages kept online (agreements, hospital verification, the
// practitioner's profile): it asks the service whether the short online session is open,
// takes the online password (and a 6-digit code when asked), and then shows the page's body.
// A body request answered REVIEW_LOCKED closes the gate again through the lock callback.
#pragma once

#include "json.h"
#include "kit/common.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace online {

// The failure's text without its first "Exception: ".
QString err(const QString& text);
QString err(std::exception_ptr failure);
// A date from the service as its calendar day: the first ten characters, "-" for nothing.
QString day(const Json& value);
// The first character upper-cased.
QString cap(const QString& text);

// The one request wrapper of every online body: the reply, or none after a failure.
// REVIEW_LOCKED first calls lock (the gate drops the body, and with it this message);
// any other failure puts its text into message while the page exists.
QCoro::Task<std::optional<Json>> attempt(QWidget* page, std::function<void()> lock,
                                         std::optional<QString>& message,
                                         QCoro::Task<Json> request);

} // namespace online

class OnlineGate : public QWidget {
public:
    using Lock = std::function<void()>;
    // Builds the body once the session is open; called anew after every unlock.
    using Builder = std::function<QWidget*(Lock)>;
    enum class State { Checking, Open, Closed };

    OnlineGate(DesktopApi& api, QString title, Builder builder, QWidget* parent = nullptr);

    DesktopApi& api;
    const QString title;
    State state = State::Checking;
    bool busy = false;
    std::optional<QString> message, mfaTicket;
    TextController password, code;

    QCoro::Task<> _state();
    QCoro::Task<> _unlock();
    // The body's lock callback: back to the password form, the body dropped.
    void lock();
    void rebuild();
    QWidget* body() const { return _body; }

private:
    Builder _builder;
    QVBoxLayout* _region = nullptr;
    QPointer<QWidget> _body;
};
