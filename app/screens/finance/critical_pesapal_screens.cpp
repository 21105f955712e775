/*
 * Draws two finance pages, one for critical-result limits and alerts and one for the Pesapal
 * gateway, both fed by HTTP calls made in coroutines. Each page follows one loop: _load fetches
 * into member fields, rebuild empties the root layout and draws it again from those fields, and
 * button handlers send a request and then refresh the view. Typed text must outlive the widgets,
 * so inputs are bound to controllers held by the screen, and the gateway settings card is lifted
 * out before each redraw. A screen can be destroyed while a reply is pending, so the coroutines
 * hold a QPointer to it and test that before touching members again.
 */
#include "screens/finance/critical_pesapal_screens.h"

#include "api/desktop_api.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "screens/configuration/gateway_settings_card.h"
#include "screens/finance/finance_parts.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace fin_ui;

namespace {

// A framed block in the caller's colours (the theme has no style for these).
QFrame* tinted(QWidget* content, const QColor& ground, const QColor& border, const QString& name) {
    auto* f = new QFrame;
    f->setObjectName(name);
    // The rule is tied to the object name because QLabel derives from QFrame: a plain QFrame
    // selector would also put the border and ground on labels inside the block. The name goes into
    // the selector as it stands, so it must be usable as a style sheet id. QColor::name() gives
    // #RRGGBB, which drops any alpha in the colours passed.
    f->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; "
                                    "border-radius: 8px; }")
                         .arg(name, ground.name(), border.name()));
    auto* v = new QVBoxLayout(f);
    v->setContentsMargins(12, 10, 12, 10);
    v->addWidget(content);
    return f;
}

QLabel* namedText(const QString& t, const QString& name, const QString& style = {}) {
    return named(text(t, style), name);
}

QLabel* unwrapped(QLabel* l) {
    // Keeps a short text such as a limit's range on one line when the row gets narrow.
    l->setWordWrap(false);
    return l;
}

// Names an input and, for a width above 0, fixes its width; the default 0 leaves the width to the
// layout. It hands the same widget back, so it can be used inline while a row is being built.
QWidget* field(QWidget* input, const QString& name, int width = 0) {
    input->setObjectName(name);
    if (width > 0)
        input->setFixedWidth(width);
    return input;
}

} // namespace

// ---- Critical results ----

CriticalResultsScreen::CriticalResultsScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("CriticalResultsScreen"));
    _root = scrollingPage(this);
    // Draws the page from empty fields first, so there is something to see before the first reply.
    rebuild();
    // A QCoro coroutine starts running when called and carries on after its Task object is gone,
    // so dropping this local does not cancel the load. The button handlers below rely on the same
    // behaviour.
    auto start = _load();
}

// Fetches limits, settings and open alerts one after the other into locals, and copies them to the
// members only after the last await. A redraw that happens between two replies therefore still
// shows one earlier, matching set. The limits are the required part: if that request fails the
// others are not sent.
QCoro::Task<> CriticalResultsScreen::_load() {
    // Becomes null when the widget is destroyed. It has to be tested after each co_await, on the
    // failure path too, because this may be dangling by then.
    QPointer<CriticalResultsScreen> self(this);
    JsonList gotLimits, gotAlerts;
    std::optional<Json> gotSettings;
    try {
        const Json reply1 =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/critical-alerts/limits"));
        gotLimits = ::rows(reply1);
    } catch (...) {
        if (!self)
            co_return;
        // The lists from the last good load are left alone, so the redraw shows the error bar
        // above the old data.
        error = failureMessage(std::current_exception());
        rebuild();
        co_return;
    }
    if (!self)
        co_return;
    // A failure here does not stop the page: gotSettings stays empty, and rebuild then leaves out
    // the escalation and imaging panels while the limits still appear.
    try {
        gotSettings =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/critical-alerts/settings"));
    } catch (...) {
    }
    if (!self)
        co_return;
    try {
        const Json reply2 = co_await call(QStringLiteral("GET"),
                                          QStringLiteral("/api/critical-alerts?status=OPEN"));
        gotAlerts = ::rows(reply2);
    } catch (...) {
    }
    if (!self)
        co_return;
    limits = gotLimits;
    settings = gotSettings;
    openAlerts = gotAlerts;
    error.reset();
    rebuild();
}

// Returns the reviewer name and reason inputs for a key, creating them on first use. The key is a
// limit's id, or "img" for the imaging approval. Each entry sits behind a unique_ptr, so the
// reference handed to an input stays good when the container grows, and the typed text survives a
// rebuild.
CriticalResultsScreen::Reviewer& CriticalResultsScreen::_r(const QString& key) {
    auto& slot = _reviewers[key];
    if (!slot)
        slot = std::make_unique<Reviewer>();
    return *slot;
}

// Works like _r, with one note per alert id, so a half-written note is still there after the cards
// are drawn again.
TextController& CriticalResultsScreen::_note(const QString& alertId) {
    auto& slot = _notes[alertId];
    if (!slot)
        slot = std::make_unique<TextController>();
    return *slot;
}

// Shared path for the page's writes: sends the request through run, and on success starts a
// reload. The result is true only if the request succeeded and the screen still exists. The
// arguments are taken by value because the coroutine outlives the click handler that passed them.
QCoro::Task<bool> CriticalResultsScreen::_do(QString method, QString path, std::optional<Json> body,
                                             QString okText) {
    QPointer<CriticalResultsScreen> self(this);
    // This lambda is itself a coroutine, and its captures live in the closure object, not in the
    // coroutine frame. The closure has to stay alive until the request ends, which is why it is
    // moved into run; capturing by reference would add a second lifetime to watch.
    Action send = [this, method, path, body]() -> QCoro::Task<> {
        co_await call(method, path, body);
    };
    const bool ok = co_await run(std::move(send), okText);
    if (!self || !ok)
        co_return false;
    // Started but not awaited, so the caller gets its answer without waiting for the fresh lists
    // to arrive.
    auto reload = _load();
    co_return true;
}

// Posts the four inputs as one limit. The low and high values go as the typed text, with no
// parsing here, so an empty box is sent as an empty string.
QCoro::Task<> CriticalResultsScreen::_saveLimit() {
    QPointer<CriticalResultsScreen> self(this);
    const Json body = {{"parameterName", parameter.text().toStdString()},
                       {"unit", unit.text().toStdString()},
                       {"lowLimit", low.text().toStdString()},
                       {"highLimit", high.text().toStdString()}};
    const bool ok =
        co_await _do(QStringLiteral("POST"), QStringLiteral("/api/critical-alerts/limits"), body,
                     QStringLiteral("Limit saved. A medical director, doctor or consultant "
                                    "approves it from Critical Results in their menu."));
    // The inputs are cleared only after a success, so a refused limit stays on screen to be
    // corrected. The pointer is tested again because the screen may have gone during the wait, and
    // the controllers with it.
    if (!self || !ok)
        co_return;
    parameter.clear();
    unit.clear();
    low.clear();
    high.clear();
}

QCoro::Task<> CriticalResultsScreen::_saveMinutes() {
    // A time that does not read as a whole number goes as typed, so the service refuses it
    // with its sentence rather than saving 0 (which would escalate every alert at once).
    bool whole = false;
    // Trimming first makes " 30 " go out as the number 30. An empty box, "4.5", "1,000" or a value
    // too large for int fails toInt and goes out as a string instead.
    const QString typed = minutes.text().trimmed();
    const int m = typed.toInt(&whole);
    Json body = Json::object();
    if (whole)
        body["escalationMinutes"] = m;
    else
        body["escalationMinutes"] = typed.toStdString();
    co_await _do(QStringLiteral("PUT"), QStringLiteral("/api/critical-alerts/settings"), body,
                 QStringLiteral("Escalation time saved"));
}

// Builds the card for one open alert. The escalation badge and the patient line are added only
// when their fields are not null, so the card's height differs from alert to alert.
QWidget* CriticalResultsScreen::_alertCard(const Json& alert) {
    // Copied out of the alert because the click handler runs later, when a reload may already have
    // replaced the list that this Json belongs to.
    const QString id = jsonText(jv(alert, "id"));
    QList<QWidget*> top = {webBadge(QStringLiteral("Critical"), Theme::red),
                           namedText(js(alert, "parameter"), QStringLiteral("alertParameter"),
                                     QStringLiteral("font-weight:600;"))};
    if (!jv(alert, "escalatedAt").is_null())
        top << named(webBadge(QStringLiteral("Escalated to medical director"), Theme::orange),
                     QStringLiteral("alertEscalated"));
    QList<QWidget*> parts = {hrow(top), text(js(alert, "detail"))};
    if (!jv(alert, "patientName").is_null())
        parts << namedText(js(alert, "patientName") + QStringLiteral(" · ") +
                               js(alert, "visitCode"),
                           QStringLiteral("alertPatient"), QStringLiteral("color:#64748B;"));
    QWidget* note = field(tf(_note(id), {.hint = QStringLiteral("What was done (optional)")}),
                          QStringLiteral("alertNote"), 320);
    // The note is read from its controller at the moment of the click, not when the card is built,
    // so the latest text is sent. After a success _do reloads the list, which asks for alerts with
    // status OPEN only.
    auto* ack = btn(QStringLiteral("Acknowledge"), [this, id] {
        auto t =
            _do(QStringLiteral("POST"),
                QStringLiteral("/api/critical-alerts/") + pathSegment(id) +
                    QStringLiteral("/acknowledge"),
                Json{{"note", _note(id).text().toStdString()}}, QStringLiteral("Acknowledged"));
    });
    ack->setObjectName(QStringLiteral("alertAcknowledge"));
    parts << hrow({note, ack});
    return tinted(vbox(parts, 6), Theme::red.background, Theme::danger,
                  QStringLiteral("alertCard"));
}

// Builds the card for one limit. An approved limit shows who approved it; any other gets a row for
// the reviewer's name and reason plus an Approve button. Retire is offered in both cases.
QWidget* CriticalResultsScreen::_limitCard(const Json& limit) {
    const QString id = jsonText(jv(limit, "id"));
    // Comparing with Json(true) accepts only a real JSON true. Null, the number 1 or the string
    // "true" count as not approved, so doubt falls on the side of asking for approval.
    const bool approved = jv(limit, "approved") == Json(true);
    const QString lowText = jv(limit, "lowLimit").is_null()
                                ? QString()
                                : QStringLiteral("low < ") + js(limit, "lowLimit");
    const QString highText = jv(limit, "highLimit").is_null()
                                 ? QString()
                                 : QStringLiteral("high > ") + js(limit, "highLimit");
    // With a low of 2.5, a high of 6.2 and the unit mmol/L this reads "low < 2.5 high > 6.2
    // mmol/L".
    const QString range = QStringList{lowText, highText, js(limit, "unit")}.join(QLatin1Char(' '));
    QLabel* badge =
        approved ? webBadge(QStringLiteral("Active · approved by ") + js(limit, "reviewerName"),
                            Theme::green)
                 : webBadge(QStringLiteral("Not active, needs approval"));
    badge->setObjectName(QStringLiteral("limitBadge"));
    auto* retire = btn(QStringLiteral("Retire"), [this, id] {
        auto t = _do(QStringLiteral("DELETE"),
                     QStringLiteral("/api/critical-alerts/limits/") + pathSegment(id), std::nullopt,
                     QStringLiteral("Limit retired"));
    });
    retire->setObjectName(QStringLiteral("limitRetire"));
    retire->setFlat(true);
    QList<QWidget*> parts = {
        hrow({namedText(js(limit, "parameterName"), QStringLiteral("limitName"),
                        QStringLiteral("font-weight:600;")),
              unwrapped(
                  namedText(range, QStringLiteral("limitRange"), QStringLiteral("color:#64748B;"))),
              badge, retire})};
    if (!approved) {
        Reviewer& r = _r(id);
        QWidget* name = field(tf(r.name, {.hint = QStringLiteral("Clinical reviewer name")}),
                              QStringLiteral("limitReviewer"), 220);
        QWidget* reason =
            field(tf(r.reason, {.hint = QStringLiteral("Reason or approval reference")}),
                  QStringLiteral("limitReason"), 260);
        // Captures the id and looks the inputs up again on click, so the handler depends on the
        // controllers and not on the input widgets of this card. Name and reason are sent as
        // typed, with no check for empty text here.
        auto* approve = btn(QStringLiteral("Approve"), [this, id] {
            Reviewer& rv = _r(id);
            auto t = _do(QStringLiteral("POST"),
                         QStringLiteral("/api/critical-alerts/limits/") + pathSegment(id) +
                             QStringLiteral("/approve"),
                         Json{{"reviewerName", rv.name.text().toStdString()},
                              {"reason", rv.reason.text().toStdString()}},
                         QStringLiteral("Limit approved"));
        });
        approve->setObjectName(QStringLiteral("limitApprove"));
        parts << hrow({name, reason, approve});
    }
    QWidget* card = webCard(vbox(parts, 6), 12);
    card->setObjectName(QStringLiteral("limitCard"));
    return card;
}

// Builds the escalation and imaging cards side by side. The settings must be present, since they
// are dereferenced without a test; rebuild checks that before calling.
QWidget* CriticalResultsScreen::_settingsPanels() {
    // This reference is for use while building only. A reload assigns settings anew, so the click
    // handlers below do not capture it.
    const Json& s = *settings;
    QWidget* minutesInput = field(tf(minutes, {.hint = QStringLiteral("Minutes"), .number = true}),
                                  QStringLiteral("escalationMinutes"), 120);
    auto* save = btn(QStringLiteral("Save"), [this] { auto t = _saveMinutes(); });
    save->setObjectName(QStringLiteral("escalationSave"));
    QWidget* escalation =
        webCard(vbox({heading(QStringLiteral("Escalation")),
                      namedText(QStringLiteral("Alerts not acknowledged within this time go to the "
                                               "site's medical director. Now: ") +
                                    js(s, "escalationMinutes") + QStringLiteral(" minutes."),
                                QStringLiteral("escalationNow")),
                      hrow({minutesInput, save})}),
                12);
    // The imaging card has two forms: with a JSON true in imagingApproved it names the reviewer
    // and offers Switch off, otherwise it asks for a reviewer and offers Approve. Both buttons
    // post to the same address and differ in the approved flag.
    QList<QWidget*> imaging = {heading(QStringLiteral("Critical imaging reports"))};
    if (jv(s, "imagingApproved") == Json(true)) {
        auto* off = btn(QStringLiteral("Switch off"), [this] {
            auto t = _do(QStringLiteral("POST"),
                         QStringLiteral("/api/critical-alerts/settings/imaging-approval"),
                         Json{{"approved", false}}, QStringLiteral("Imaging alerts switched off"));
        });
        off->setObjectName(QStringLiteral("imagingOff"));
        imaging << namedText(QStringLiteral("Active · approved by ") + js(s, "imagingReviewerName"),
                             QStringLiteral("imagingActive"))
                << hrow({off});
    } else {
        // "img" shares the _reviewers container with the limit ids, so it must never equal one of
        // them, or the two approvals would share their text.
        Reviewer& r = _r(QStringLiteral("img"));
        QWidget* name = field(tf(r.name, {.hint = QStringLiteral("Clinical reviewer name")}),
                              QStringLiteral("imagingReviewer"), 220);
        QWidget* reason =
            field(tf(r.reason, {.hint = QStringLiteral("Reason or approval reference")}),
                  QStringLiteral("imagingReason"), 260);
        auto* approve = btn(QStringLiteral("Approve"), [this] {
            Reviewer& rv = _r(QStringLiteral("img"));
            auto t = _do(QStringLiteral("POST"),
                         QStringLiteral("/api/critical-alerts/settings/imaging-approval"),
                         Json{{"approved", true},
                              {"reviewerName", rv.name.text().toStdString()},
                              {"reason", rv.reason.text().toStdString()}},
                         QStringLiteral("Imaging alerts approved"));
        });
        approve->setObjectName(QStringLiteral("imagingApprove"));
        // Says what the Approve below is for, where the card was empty.
        imaging << named(center(QStringLiteral("Critical imaging alerts are off. They start once "
                                               "a named clinical reviewer approves them.")),
                         QStringLiteral("imagingEmpty"))
                << hrow({name, reason, approve});
    }
    QWidget* imagingCard = webCard(vbox(imaging), 12);
    return hrow({escalation, imagingCard}, false);
}

// Redraws the page from the members without fetching anything. Input widgets are made anew each
// time, but they are bound to the same controllers, which is what carries the typed text across.
void CriticalResultsScreen::rebuild() {
    clearLayout(_root);
    _root->addWidget(pageHeader(QStringLiteral("Critical Results")));
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("sideError"));
        _root->addWidget(bar);
    }
    // Open alerts come before the limits, and the whole section, heading included, is left out
    // when there are none.
    if (!openAlerts.isEmpty()) {
        _root->addWidget(
            heading(QStringLiteral("Open critical alerts"), QStringLiteral("warning")));
        QList<QWidget*> cards;
        for (const Json& a : openAlerts)
            cards << _alertCard(a);
        _root->addWidget(webRows(cards));
    }
    _root->addWidget(text(QStringLiteral("A limit does nothing until a clinical reviewer (a "
                                         "medical director, doctor or consultant, signed in as "
                                         "themselves) approves it. Changing a limit removes its "
                                         "approval. "
                                         "Alerts never change a result or hold back a lab "
                                         "release."),
                          QStringLiteral("color:#64748B;")));
    auto* save =
        btn(QStringLiteral("Save limit"), [this] { auto t = _saveLimit(); }, {.primary = true});
    save->setObjectName(QStringLiteral("limitSave"));
    _root->addWidget(
        hrow({field(tf(parameter, {.hint = QStringLiteral("Parameter (as on the lab form)")}),
                    QStringLiteral("limitParameter"), 240),
              field(tf(unit, {.hint = QStringLiteral("Unit")}), QStringLiteral("limitUnit"), 110),
              field(tf(low, {.hint = QStringLiteral("Critical low"), .number = true}),
                    QStringLiteral("limitLow"), 120),
              field(tf(high, {.hint = QStringLiteral("Critical high"), .number = true}),
                    QStringLiteral("limitHigh"), 120),
              save}));
    // Only limits with isActive true get a card. The test for the empty message looks at the cards
    // and not at limits, so a list holding nothing but inactive entries also shows "No critical
    // limits set yet."
    QList<QWidget*> cards;
    for (const Json& l : limits)
        if (jv(l, "isActive") == Json(true))
            cards << _limitCard(l);
    if (cards.isEmpty())
        _root->addWidget(named(center(QStringLiteral("No critical limits set yet.")),
                               QStringLiteral("noLimits")));
    else
        _root->addWidget(webRows(cards));
    // Empty until a load has brought the settings, so the first draw has no panels.
    if (settings)
        _root->addWidget(_settingsPanels());
    _root->addStretch();
}

// ---- Payment gateway ----

PesapalScreen::PesapalScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("PesapalScreen"));
    _root = scrollingPage(this);
    // The settings card's callback holds this guarded pointer in place of this, so a call that
    // arrives after the screen is gone does nothing.
    QPointer<PesapalScreen> self(this);
    // Must exist before the first rebuild, which takes it out of the layout and puts it back. It
    // is made without a parent and gets one when the layout takes it in.
    _settings = new GatewaySettingsCard(api, [self] {
        if (self)
            auto again = self->_load();
    });
    rebuild();
    auto start = _load();
}

// Reloads the country list, drawing the page twice: at once with the Loading button, and again
// when the reply or failure is in. On failure the earlier countries stay and the error bar joins
// them; an old error stays visible until a load succeeds.
QCoro::Task<> PesapalScreen::_load() {
    QPointer<PesapalScreen> self(this);
    loading = true;
    rebuild();
    try {
        const Json reply3 =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/pesapal/countries"));
        // The reply is turned into a local before the pointer test, since that step needs nothing
        // from the screen; members are written only after it.
        JsonList r = ::rows(reply3);
        if (!self)
            co_return;
        countries = r;
        error.reset();
    } catch (...) {
        if (!self)
            co_return;
        error = failureMessage(std::current_exception());
    }
    // Reached after success and failure alike. Leaving it out on either path would keep the
    // Refresh button on "Loading…" with no action behind it.
    loading = false;
    rebuild();
}

// Registers the payment callback for one country and remembers the returned id under its code. The
// code is taken by value, because a rebuild during the wait discards the card whose handler
// started this.
QCoro::Task<> PesapalScreen::_register(QString code) {
    QPointer<PesapalScreen> self(this);
    try {
        const Json body = {{"countryCode", code.toStdString()}};
        const Json reply = co_await call(QStringLiteral("POST"),
                                         QStringLiteral("/api/pesapal/register-ipn"), body);
        if (!self)
            co_return;
        registered[code] = js(reply, "ipnId");
        // A redraw is enough, as the card reads registered directly. _load does not touch that
        // map, so a refresh keeps the ids gathered while this screen has been open.
        rebuild();
    } catch (...) {
        if (!self)
            co_return;
        // Shown as a passing message, not in the page's error bar, and nothing is redrawn, so the
        // card keeps its Register button for another try.
        toast(QStringLiteral("Error: ") + failureMessage(std::current_exception()));
    }
}

// Small white information box, used for the three steps and for the payment methods. The fixed
// width gives them equal columns, and the closing stretch keeps the text at the top when a box is
// taller than its content.
QWidget* PesapalScreen::_box(const QString& title, const QString& body) {
    auto* f = new QFrame;
    f->setObjectName(QStringLiteral("gatewayBox"));
    f->setFixedWidth(210);
    f->setStyleSheet(QStringLiteral("QFrame#gatewayBox { border: 1px solid #D3DEEF; "
                                    "border-radius: 8px; background: #FFFFFF; }"));
    auto* v = new QVBoxLayout(f);
    v->setContentsMargins(10, 8, 10, 8);
    v->addWidget(text(title, QStringLiteral("font-size:13px; font-weight:500;")));
    v->addWidget(text(body, QStringLiteral("font-size:12px; color:#64748B;")));
    v->addStretch();
    return f;
}

// Builds one country's card from two independent facts: configured, which comes from the service,
// and an id in registered, which comes from this session. The first sets the badge and colours;
// the second decides between showing the id and offering registration.
QWidget* PesapalScreen::_countryCard(const Json& country) {
    static const QStringList known = {"UG", "KE", "TZ", "MW", "RW", "ZM", "ZW"};
    const QString code = js(country, "code");
    const bool configured = jv(country, "configured") == Json(true);
    // The code stands for the flag (flag glyphs need a colour emoji font); unknown codes get
    // the plain flag sign.
    QLabel* flag =
        known.contains(code) ? text(code, QStringLiteral("font-weight:700;")) : new QLabel;
    // Same test as above, so the picture goes only onto the blank label made for an unknown code.
    if (!known.contains(code))
        flag->setPixmap(kitPixmap(QStringLiteral("flag"), 18, Theme::muted));
    flag->setObjectName(QStringLiteral("countryFlag"));
    QLabel* badge = configured ? webBadge(QStringLiteral("Active"), Theme::green)
                               : webBadge(QStringLiteral("Missing"), Theme::red);
    badge->setObjectName(QStringLiteral("countryBadge"));
    QList<QWidget*> parts = {
        hrow({flag,
              vbox({namedText(js(country, "name"), QStringLiteral("countryName"),
                              QStringLiteral("font-weight:600;")),
                    text(js(country, "currency"), QStringLiteral("color:#64748B;"))},
                   2),
              badge})};
    // Checked before configured, so a country with a stored id shows it whatever the badge says.
    if (registered.contains(code)) {
        const QString id = registered.value(code);
        // Only the first 12 characters are shown, and the dots are added whatever the length:
        // "abcdefghijklmnop" appears as "ID: abcdefghijkl...".
        parts << namedText(QStringLiteral("IPN Registered"), QStringLiteral("ipnRegistered"),
                           QStringLiteral("color:#166534; font-weight:600;"))
              << namedText(QStringLiteral("ID: ") + id.left(12) + QStringLiteral("..."),
                           QStringLiteral("ipnId"));
    } else {
        if (!configured)
            parts << namedText(QStringLiteral("Not set up: an administrator enters this "
                                              "country's merchant credentials in Payment gateway "
                                              "settings."),
                               QStringLiteral("countryNotSetUp"),
                               QStringLiteral("color:#991B1B; font-size:12px;"));
        // Without merchant credentials an empty function is passed, so no registration can start
        // from this card. Both branches are spelled out as std::function because a lambda and an
        // empty function need one common type here.
        auto* reg =
            btn(QStringLiteral("Register IPN"),
                configured ? std::function<void()>([this, code] { auto t = _register(code); })
                           : std::function<void()>(),
                {.icon = QStringLiteral("credit_card")});
        reg->setObjectName(QStringLiteral("registerIpn"));
        parts << reg;
    }
    // The code becomes part of the object name, for example country_UG, and tinted uses that name
    // in its style rule, so each card's colours apply to that card alone.
    QFrame* card =
        tinted(vbox(parts, 6), configured ? Theme::green.background : Theme::red.background,
               configured ? Theme::green.text : Theme::danger, QStringLiteral("country_") + code);
    card->setFixedWidth(250);
    return card;
}

void PesapalScreen::rebuild() {
    // Has to come before clearLayout, which would otherwise take the settings card away with the
    // rest. On the first call the card is not in the layout yet, and removing it then has no
    // effect.
    _root->removeWidget(_settings); // made once: what is typed in it stays
    clearLayout(_root);
    _root->addWidget(pageHeader(QStringLiteral("Pesapal Payment Gateway"),
                                QStringLiteral("Configure Pesapal payment integration for "
                                               "multi-country operations")));
    if (error) {
        QWidget* bar = messageBar(error);
        bar->setObjectName(QStringLiteral("sideError"));
        _root->addWidget(bar);
    }
    // While loading, the button has an empty action, so a second click cannot start another load.
    // Otherwise the handler runs _load, which calls rebuild before its first wait; this button is
    // therefore replaced while its own click is still being handled.
    auto* refresh = btn(loading ? QStringLiteral("Loading…") : QStringLiteral("Refresh"),
                        loading ? std::function<void()>() : [this] { auto t = _load(); },
                        {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("pesapalRefresh"));
    QWidget* merchants = heading(QStringLiteral("Merchant Configuration"));
    // Maximum stops the heading from growing beyond its text, so Refresh sits right beside it and
    // is not pushed to the far edge.
    merchants->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    _root->addWidget(hrow({merchants, refresh}));
    _root->addWidget(text(QStringLiteral("Each country takes payments with its own Pesapal "
                                         "merchant. Register IPN for each configured country to "
                                         "enable payments; registering needs the internet."),
                          QStringLiteral("color:#64748B;")));
    auto* cards = new QWidget;
    cards->setObjectName(QStringLiteral("countryCards"));
    // A flow layout wraps the 250-wide cards onto as many rows as the window needs. Before the
    // first reply it is empty.
    auto* flow = new FlowLayout(cards, 10, 10);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const Json& c : countries)
        flow->addWidget(_countryCard(c));
    _root->addWidget(cards);
    // Puts back the same card that was taken out at the top; skipping this would leave it outside
    // the layout after a redraw.
    _root->addWidget(_settings);

    _root->addWidget(heading(QStringLiteral("How Pesapal Works")));
    _root->addWidget(hrow(
        {_box(QStringLiteral("1  Register IPN"),
              QStringLiteral("Click \"Register IPN\" for each country you want to accept payments "
                             "from. This sets up the notification callback.")),
         _box(QStringLiteral("2  Patient Pays"),
              QStringLiteral("When staff clicks \"Pay via Pesapal\" on an invoice, the patient is "
                             "redirected to Pesapal's secure checkout page.")),
         _box(QStringLiteral("3  Auto-Settlement"),
              QStringLiteral("After payment, Pesapal sends a notification. The system auto-records "
                             "the payment and updates the invoice status."))}));
    _root->addWidget(heading(QStringLiteral("Supported Payment Methods")));
    _root->addWidget(text(QStringLiteral("Pesapal supports the following payment methods across "
                                         "East Africa"),
                          QStringLiteral("color:#64748B;")));
    // Fixed display text, built once and not tied to the countries the service returns, so a
    // change in coverage has to be made here by hand.
    static const QList<QPair<QString, QString>> methods = {
        {QStringLiteral("Mobile Money (MTN, Airtel)"), QStringLiteral("UG, KE, RW, ZM")},
        {QStringLiteral("M-Pesa"), QStringLiteral("KE, TZ")},
        {QStringLiteral("Visa / Mastercard"), QStringLiteral("All countries")},
        {QStringLiteral("Bank Transfer"), QStringLiteral("UG, KE, TZ")},
        {QStringLiteral("Equitel Money"), QStringLiteral("KE")},
        {QStringLiteral("Tigo Pesa"), QStringLiteral("TZ")},
        {QStringLiteral("EcoCash"), QStringLiteral("ZW")},
        {QStringLiteral("TNM Mpamba"), QStringLiteral("MW")}};
    auto* boxes = new QWidget;
    auto* boxFlow = new FlowLayout(boxes, 10, 10);
    boxFlow->setContentsMargins(0, 0, 0, 0);
    for (const auto& [title, where] : methods)
        boxFlow->addWidget(_box(title, where));
    _root->addWidget(boxes);
    _root->addStretch();
}
