/*
 * Keeps a page's body behind an online session that the service opens and closes. The gate first
 * asks for the session state, then shows either the body made by the builder or a form for the
 * password or the 6-digit code. Changes go into the members first and rebuild() draws what they
 * say. Bodies send their requests through attempt(), which hands a REVIEW_LOCKED answer back to
 * the gate's lock().
 */
#include "screens/account/online_gate.h"

#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace online {

// Cuts 11 characters, the length of the marker, at its first place only: "Load failed: Exception:
// no route" becomes "Load failed: no route".
QString err(const QString& text) {
    QString out = text;
    const int at = out.indexOf(QStringLiteral("Exception: "));
    if (at >= 0)
        out.remove(at, 11);
    return out;
}

QString err(std::exception_ptr failure) {
    return err(failureMessage(failure));
}

QString day(const Json& value) {
    const QString text = value.is_null() ? QString() : jsonText(value);
    if (text.size() >= 10)
        return text.left(10);
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString cap(const QString& text) {
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1);
}

QCoro::Task<std::optional<Json>> attempt(QWidget* page, std::function<void()> lock,
                                         std::optional<QString>& message,
                                         QCoro::Task<Json> request) {
    // The page may be deleted while the request is out, and message is a reference that may go
    // with it, so message is written only after self is checked.
    QPointer<QWidget> self(page);
    std::optional<QString> failed;
    bool locked = false;
    try {
        Json reply = co_await std::move(request);
        co_return reply;
    } catch (const ApiException& e) {
        locked = e.code == QStringLiteral("REVIEW_LOCKED");
        failed = e.message;
    } catch (...) {
        failed = err(std::current_exception());
    }
    if (locked && lock)
        lock(); // the page goes, and its message with it
    else if (self)
        message = failed;
    co_return std::nullopt;
}

} // namespace online

OnlineGate::OnlineGate(DesktopApi& api, QString title, Builder builder, QWidget* parent)
    : QWidget(parent), api(api), title(std::move(title)), _builder(std::move(builder)) {
    setObjectName(QStringLiteral("OnlineGate"));
    _region = new QVBoxLayout(this);
    _region->setContentsMargins(0, 0, 0, 0);
    // Draws the progress bar first, as state is still Checking; _state() then runs on its own and
    // draws again when the answer comes.
    rebuild();
    _state();
}

QCoro::Task<> OnlineGate::_state() {
    QPointer<OnlineGate> self(this);
    try {
        const Json r = co_await api.reviewState();
        if (!self)
            co_return;
        // Only a boolean true opens the gate; a missing or other value counts as closed.
        state = jv(r, "unlocked") == true ? State::Open : State::Closed;
    } catch (...) {
        if (!self)
            co_return;
        state = State::Closed;
        message = online::err(std::current_exception());
    }
    rebuild();
}

QCoro::Task<> OnlineGate::_unlock() {
    // Enter in a field also calls this, and the disabled button doesn't stop that, so this test
    // keeps a second request from starting.
    if (busy)
        co_return;
    QPointer<OnlineGate> self(this);
    busy = true;
    message.reset();
    rebuild();
    std::optional<QString> pass, ticket, typed;
    // A held ticket means the password step was passed: the second call sends ticket and code, and
    // pass stays empty.
    if (mfaTicket) {
        ticket = mfaTicket;
        typed = code.text().trimmed();
    } else {
        pass = password.text();
    }
    try {
        const Json r = co_await api.reviewUnlock(pass, ticket, typed);
        if (!self)
            co_return;
        // Cleared only after a reply, so a failed call leaves the typed text for another try.
        password.clear();
        code.clear();
        if (jv(r, "mfaRequired") == true) {
            const Json& t = jv(r, "mfaTicket");
            mfaTicket = t.is_string() ? std::optional<QString>(js(r, "mfaTicket")) : std::nullopt;
            const Json& m = jv(r, "message");
            message = m.is_string() ? std::optional<QString>(js(r, "message")) : std::nullopt;
        } else {
            state = State::Open;
            // Dropped so that a later lock() starts from the password again and not from the code.
            mfaTicket.reset();
        }
    } catch (...) {
        if (!self)
            co_return;
        message = online::err(std::current_exception());
    }
    busy = false;
    rebuild();
}

void OnlineGate::lock() {
    state = State::Closed;
    if (_body) {
        _body->hide();
        _body->deleteLater(); // a request of the body may still be on its way out
        // With _body null the next opening calls the builder again instead of returning early in
        // rebuild().
        _body = nullptr;
    }
    rebuild();
}

void OnlineGate::rebuild() {
    if (state == State::Open) {
        // The body keeps its own state, so a further rebuild() while open must leave it in place.
        if (_body)
            return;
        clearLayout(_region);
        // The body's requests can hold this callback longer than the gate lives, hence the guarded
        // pointer.
        QPointer<OnlineGate> self(this);
        _body = _builder([self] {
            if (self)
                self->lock();
        });
        if (_body)
            _region->addWidget(_body);
        return;
    }
    clearLayout(_region);
    if (state == State::Checking) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("online-progress"));
        bar->setRange(0, 0);
        bar->setFixedWidth(200);
        bar->setTextVisible(false);
        _region->addStretch();
        _region->addWidget(bar, 0, Qt::AlignHCenter);
        _region->addStretch();
        return;
    }
    auto* page = new QWidget;
    auto* col = scrollPage(page, 24);
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    v->setSpacing(12);
    v->addWidget(pageHeader(title));
    auto* lead = new QLabel(QStringLiteral(
        "These records are kept online. Enter your online password to open them. It is used "
        "once to open a 20 minute online session and is not saved."));
    lead->setWordWrap(true);
    lead->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    v->addWidget(lead);
    if (message) {
        auto* m = new QLabel(*message);
        m->setObjectName(QStringLiteral("online-message"));
        m->setWordWrap(true);
        m->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::danger.name()));
        v->addWidget(m);
    }
    QPointer<OnlineGate> self(this);
    auto submit = [self] {
        if (self)
            self->_unlock();
    };
    QWidget* input = nullptr;
    // _unlock() reads the text from the members password and code, not from the fields, which are
    // made anew on every rebuild of the form.
    if (!mfaTicket) {
        auto* pf =
            new PasswordField(password, {.label = QStringLiteral("Online password")}, submit);
        pf->setObjectName(QStringLiteral("online-password"));
        input = pf;
    } else {
        auto* box = new QWidget;
        auto* bv = new QVBoxLayout(box);
        bv->setContentsMargins(0, 0, 0, 0);
        bv->addWidget(WebKit::lbl(QStringLiteral("6-digit code")));
        auto* edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("online-code"));
        bindLineEdit(edit, code);
        submitOnEnter(edit, submit);
        bv->addWidget(edit);
        input = box;
    }
    input->setFixedWidth(320);
    v->addWidget(input);
    auto* open = new QPushButton(QStringLiteral("Open"));
    open->setObjectName(QStringLiteral("online-open"));
    open->setEnabled(!busy);
    connect(open, &QPushButton::clicked, this, submit);
    v->addWidget(open, 0, Qt::AlignLeft);
    col->addWidget(webCard(inner, 16));
    col->addStretch();
    _region->addWidget(page);
}
