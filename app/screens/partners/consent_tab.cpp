/*
 * Shows one of four lists (access grants, consents, access log, consent wording) under a row of
 * summary tiles. The section field decides the request path, the filter, the extra controls and
 * the layout of a row. The constructor draws the empty tab, then starts three separate requests
 * for labels, summary and list, whose results are stored in fields and drawn from there. _rebuild
 * creates the containers that _rebuildTiles and _rebuildRows fill, so it has to come first. A
 * change of section, search or filter goes through _load, where a counter lets just the newest
 * reply through.
 */
#include "screens/partners/consent_tab.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "screens/partners/partner_ui.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace partners {

namespace {

// Gives the tab's dates one set of options. The time flag is set for access log rows and for the
// activity of a grant, where the moment matters and not just the day.
QString dateOf(const Json& v, bool time = false) {
    return jd(v, JdOptions{time, true});
}

// The keys are in order of preference. One whose text is empty is passed over, and the result is
// empty if none has text.
QString firstPresent(const Json& r, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (!js(r, k).isEmpty())
            return js(r, k);
    return {};
}

QLabel* small(const QString& text) {
    auto* l = grey(text);
    l->setWordWrap(true);
    return l;
}

// A label of one line beside others in a row.
QLabel* inline_(const QString& text) {
    auto* l = WebKit::lbl(text);
    l->setWordWrap(false);
    return l;
}

QLabel* badgeOf(const Json& status) {
    return NetKit::nbadge(status, NetKit::friendly(status));
}

} // namespace

// For "grants" with the search "ann" and the filter "ACTIVE" the result is "q=ann&status=ACTIVE".
// With neither set it is empty, and _load then adds no question mark.
QString consentQuery(const QString& section, const QString& search, const QString& filter) {
    QStringList pairs;
    if (!search.isEmpty())
        pairs << QStringLiteral("q=") + queryValue(search);
    // The filter's parameter name depends on the section. Consents and wording have none, so key
    // stays empty and a filter value is left out there.
    const QString key = section == QLatin1String("grants")  ? QStringLiteral("status")
                        : section == QLatin1String("audit") ? QStringLiteral("outcome")
                                                            : QString();
    if (!key.isEmpty() && !filter.isEmpty())
        pairs << key + QLatin1Char('=') + queryValue(filter);
    return pairs.join(QLatin1Char('&'));
}

QString consentWhen(const Json& c) {
    const QString who = js(c, "granteeLabel") + QStringLiteral(" · ");
    // A pending consent has no decision yet, so the date it was created stands in as the date of
    // the request.
    if (js(c, "status") == QLatin1String("PENDING"))
        return who + QStringLiteral("requested ") + dateOf(jv(c, "createdAt"));
    // The first date with text wins, in this order. A consent that was granted and later revoked
    // therefore shows the day it was granted, while its badge shows the present status.
    for (const char* k : {"grantedAt", "declinedAt", "revokedAt"})
        if (!js(c, k).isEmpty())
            return who + QStringLiteral("decided ") + dateOf(jv(c, k));
    return who + QStringLiteral("decided —");
}

QString accessLine(const Json& labels, const Json& e) {
    // The grantee's label is preferred, then the role of the actor, then a dash, so the line keeps
    // its three parts.
    QString who = firstPresent(e, {"granteeLabel", "actorRole"});
    if (who.isEmpty())
        who = QStringLiteral("—");
    QString line = js(e, "patientName") + QStringLiteral(" · ") + who + QStringLiteral(" · ") +
                   _lab(labels, QStringLiteral("event"), jv(e, "eventType"));
    // The scope is one string of codes with commas between them. "A,B" is split, each code is
    // looked up by itself, and the names are joined again as " (name A, name B)". A null scope
    // adds no brackets.
    if (!jv(e, "scope").is_null()) {
        QStringList names;
        for (const QString& code : js(e, "scope").split(QLatin1Char(',')))
            names << _lab(labels, QStringLiteral("scope"), Json(code.toStdString()));
        line += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return line;
}

ConsentTab::ConsentTab(DesktopApi& api, QWidget* parent) : QWidget(parent), _api(api) {
    setObjectName(QStringLiteral("consentTab"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _rebuild();
    _takeLabels();
    _loadSum();
    _load();
}

QCoro::Task<> ConsentTab::_takeLabels() {
    QPointer<ConsentTab> self(this);
    const NetLabels loaded = co_await loadNetLabels();
    if (!self || !loaded)
        co_return; // codes stay raw and the type list empty
    labels = loaded;
    // The whole tab is drawn again because the labels are used by the wording form's type picker
    // as well as by the rows.
    _rebuild();
}

QCoro::Task<> ConsentTab::_loadSum() {
    QPointer<ConsentTab> self(this);
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/network/consent-summary"));
        if (!self)
            co_return;
        summary = reply;
        // Just the tiles are redrawn, so a late summary does not disturb the list or a field
        // someone is typing in.
        _rebuildTiles();
    } catch (...) {
        // the tiles keep what they showed
    }
}

QCoro::Task<> ConsentTab::_load() {
    QPointer<ConsentTab> self(this);
    // Typing in the search field can start several loads that overlap. Each takes a number, and a
    // reply whose number is no longer the latest is dropped, so a slow answer for "an" cannot
    // replace the one for "ann".
    const quint64 mine = ++_ticket;
    // Having no rows means loading. Both fields are cleared and drawn before the first co_await,
    // so the old list or error goes away at once.
    rows.reset();
    error.reset();
    _rebuildRows();
    static const QMap<QString, QString> paths = {
        {QStringLiteral("grants"), QStringLiteral("/api/network/access-grants")},
        {QStringLiteral("consents"), QStringLiteral("/api/network/consents")},
        {QStringLiteral("audit"), QStringLiteral("/api/network/access-history")},
        {QStringLiteral("wording"), QStringLiteral("/api/network/consent-templates")}};
    const QString q = consentQuery(section, searchText, filter);
    // The question mark is added just when there is a query, as in
    // "/api/network/access-grants?status=ACTIVE".
    const QString path = paths.value(section) + (q.isEmpty() ? QString() : QLatin1Char('?') + q);
    try {
        const QByteArray bytes = co_await _api.sendBytes(NetScope::q(path));
        if (!self || mine != _ticket)
            co_return;
        rows = jl(jsonDecodeBytes(bytes));
    } catch (...) {
        if (!self || mine != _ticket)
            co_return;
        // An empty list, not none, ends the loading state. _rebuildRows then shows the error
        // without "Loading…" below it, and leaves out the message for an empty list because error
        // is set.
        rows = JsonList{};
        error = err(std::current_exception());
    }
    _rebuildRows();
}

void ConsentTab::setSection(const QString& next) {
    section = next;
    // Search and filter belong to the section being left. A status such as "ACTIVE" would
    // otherwise be sent as the outcome of the access log. searchText is what the query uses, and
    // the search controller holds what the field shows, so both are cleared.
    searchText.clear();
    filter.clear();
    search.setText(QString());
    // _rebuild still finds the old section's rows and lays them out for the new one. _load clears
    // them in this same call, before the window is painted, so it must stay here.
    _rebuild();
    _loadSum();
    _load();
}

void ConsentTab::setSearch(const QString& text) {
    searchText = text;
    // _load redraws the rows and leaves the controls alone, so the search field is not replaced
    // while the user types in it.
    _load();
}

void ConsentTab::setFilterValue(const QString& value) {
    filter = value;
    _load();
}

void ConsentTab::_rebuild() {
    // This takes down the old containers. _tiles and _rows must point to the new layouts before
    // their own rebuild methods are called, which is why _rebuildRows comes last.
    clearLayout(_column);
    auto* tiles = new QWidget;
    _tiles = new QVBoxLayout(tiles);
    _tiles->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(tiles);
    _rebuildTiles();
    QList<QWidget*> sections;
    for (const auto& [key, text] : QList<QPair<QString, QString>>{
             {QStringLiteral("grants"), QStringLiteral("Access grants")},
             {QStringLiteral("consents"), QStringLiteral("Consents")},
             {QStringLiteral("audit"), QStringLiteral("Access log")},
             {QStringLiteral("wording"), QStringLiteral("Consent wording")}}) {
        // The click comes long after this loop's list is gone, so the handler keeps its own copy
        // of the key.
        const QString k = key;
        auto* b = btn(
            text, [this, k] { setSection(k); }, BtnOptions{section == k});
        b->setObjectName(QStringLiteral("section_") + k);
        sections << b;
    }
    _column->addWidget(row(sections));
    // These are the two sections for which consentQuery has a filter name.
    if (section == QLatin1String("grants") || section == QLatin1String("audit")) {
        auto* field =
            tf(search, TfOptions{QStringLiteral("Search patient or practitioner/facility"), 1,
                                 false, [this](QString t) { setSearch(t); }});
        field->setObjectName(QStringLiteral("consentSearch"));
        // The first choice has an empty value, which consentQuery leaves out, so "All statuses"
        // asks for no status. The other values are the codes sent to the service. "DENIED" is
        // shown as "Refused", the word the rows use too.
        const Options options =
            section == QLatin1String("grants")
                ? Options{{QString(), QStringLiteral("All statuses")},
                          {QStringLiteral("ACTIVE"), QStringLiteral("Active")},
                          {QStringLiteral("REVOKED"), QStringLiteral("Revoked")},
                          {QStringLiteral("EXPIRED"), QStringLiteral("Expired")}}
                : Options{{QString(), QStringLiteral("All outcomes")},
                          {QStringLiteral("ALLOWED"), QStringLiteral("Allowed")},
                          {QStringLiteral("DENIED"), QStringLiteral("Refused")}};
        auto* pick = dd(filter, options, [this](QString v) { setFilterValue(v); });
        pick->setObjectName(QStringLiteral("consentFilter"));
        _column->addWidget(row({field, pick}));
    }
    if (section == QLatin1String("wording")) {
        Options types;
        // The types come from the loaded labels, so the picker fills when _takeLabels draws the
        // tab again.
        for (const QString& t : partners::_list(*labels, QStringLiteral("consentTypes")))
            types << qMakePair(t,
                               _lab(*labels, QStringLiteral("consentType"), Json(t.toStdString())));
        // The choice is only stored. It outlives a redraw in consentType, and _publish reads it
        // from there.
        auto* type = dd(consentType, types, [this](QString v) { consentType = v; });
        type->setObjectName(QStringLiteral("wordingType"));
        // Makes a text field that updates the publish button on each edit. The button is looked up
        // by name at that moment because it is created further down and replaced at each _rebuild,
        // so there is no pointer to capture here.
        const auto input = [this](TextController& c, const QString& hint, int lines,
                                  const QString& name) {
            auto* w = tf(c, TfOptions{hint, lines, false, [this](QString) {
                                          if (auto* b = findChild<QPushButton*>(
                                                  QStringLiteral("publishWording")))
                                              b->setEnabled(!title.text().isEmpty() &&
                                                            !brief.text().isEmpty() &&
                                                            !wording.text().isEmpty());
                                      }});
            w->setObjectName(name);
            return w;
        };
        auto* publish = btn(
            QStringLiteral("Publish as new version"), [this] { _publish(); }, BtnOptions{true});
        publish->setObjectName(QStringLiteral("publishWording"));
        // The first state has to be worked out as well. The three controllers are members and keep
        // their text through a redraw or a visit to another section, so the form may come up
        // already filled in.
        publish->setEnabled(!title.text().isEmpty() && !brief.text().isEmpty() &&
                            !wording.text().isEmpty());
        _column->addWidget(box(
            {strong(QStringLiteral("Publish new wording")),
             small(QStringLiteral("Wording is versioned: changing text publishes a new version; "
                                  "old versions stay attached to the consents patients already "
                                  "gave.")),
             type, lbl(QStringLiteral("Title")),
             input(title, QString(), 1, QStringLiteral("wordingTitle")),
             lbl(QStringLiteral("One-sentence summary")),
             input(brief, QString(), 1, QStringLiteral("wordingSummary")),
             lbl(QStringLiteral("Full wording the patient will read")),
             input(wording, QString(), 5, QStringLiteral("wordingBody")), row({publish})},
            QStringLiteral("wordingForm")));
    }
    auto* list = new QWidget;
    // The list has a container of its own so that _load can replace the rows and leave the
    // controls above them.
    _rows = new QVBoxLayout(list);
    _rows->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(list);
    _column->addStretch(1);
    _rebuildRows();
}

void ConsentTab::_rebuildTiles() {
    if (!_tiles)
        return;
    clearLayout(_tiles);
    // Until a summary has arrived the tiles are drawn from an empty object, so the row of tiles is
    // there from the start.
    const Json s = summary.value_or(Json::object());
    // The cast drops any fraction and keeps the count in plain digits.
    const auto count = [](const Json& v) { return QString::number(static_cast<qint64>(jn(v))); };
    const QList<QPair<QString, QString>> tiles = {
        {QStringLiteral("Active access"), count(jv(jm(jv(s, "grants")), "ACTIVE"))},
        {QStringLiteral("Waiting for patient"), count(jv(jm(jv(s, "consents")), "PENDING"))},
        {QStringLiteral("Withdrawn"), count(jv(jm(jv(s, "grants")), "REVOKED"))},
        {QStringLiteral("Ended"), count(jv(jm(jv(s, "grants")), "EXPIRED"))},
        {QStringLiteral("Refused attempts (7 days)"), count(jv(s, "deniedLast7Days"))}};
    QList<QWidget*> cards;
    int i = 0;
    for (const auto& [caption, value] : tiles) {
        auto* t = stat(caption, value, QColor(0x1F, 0x29, 0x37));
        // The names follow the order above: "Active access" is consentTile0 and the refused
        // attempts are consentTile4.
        t->setObjectName(QStringLiteral("consentTile%1").arg(i++));
        cards << t;
    }
    _tiles->addWidget(wrap(cards));
}

void ConsentTab::_rebuildRows() {
    if (!_rows)
        return;
    clearLayout(_rows);
    if (error)
        _rows->addWidget(errText(error));
    // No value means still loading, while an empty list means the service has answered or the load
    // has failed. The two must not be mixed up, or the tab would say "No access grants." before it
    // knows.
    if (!rows) {
        _rows->addWidget(center(QStringLiteral("Loading…")));
        return;
    }
    if (rows->isEmpty()) {
        if (!error) {
            static const QMap<QString, QString> empty = {
                {QStringLiteral("grants"), QStringLiteral("No access grants.")},
                {QStringLiteral("consents"), QStringLiteral("No consent records.")},
                {QStringLiteral("audit"), QStringLiteral("No access events.")},
                {QStringLiteral("wording"), QStringLiteral("No wording published yet.")}};
            _rows->addWidget(grey(empty.value(section), QStringLiteral("consentEmpty")));
        }
        return;
    }
    for (const Json& r : *rows)
        _rows->addWidget(_item(r));
}

QWidget* ConsentTab::_item(const Json& r) {
    const Json& l = *labels;
    const QString sep = QStringLiteral(" · ");
    QList<QWidget*> lines;
    QWidget* action = nullptr;
    if (section == QLatin1String("grants")) {
        lines << row({strong(js(r, "patientName"), 13),
                      inline_(QStringLiteral(" → ") + js(r, "granteeLabel") + QLatin1Char(' ')),
                      badgeOf(jv(r, "status"))});
        lines << small(_lab(l, QStringLiteral("purpose"), jv(r, "purpose")) + sep +
                       _scopes(l, jv(r, "scopes")) + QStringLiteral(" · until ") +
                       dateOf(jv(r, "expiresAt")));
        // The id is copied into the handler as text, since the record itself goes away when the
        // next load replaces rows.
        const QString id = jsonText(jv(r, "id"));
        action = btn(QStringLiteral("Details"), [this, id] { _grant(id); });
        action->setObjectName(QStringLiteral("grantDetails_") + id);
    } else if (section == QLatin1String("consents")) {
        lines << row({strong(js(r, "patientName"), 13),
                      inline_(sep + _lab(l, QStringLiteral("consentType"), jv(r, "consentType")) +
                              QStringLiteral(" · wording ") + js(r, "version") + QLatin1Char(' ')),
                      badgeOf(jv(r, "status"))});
        lines << small(consentWhen(r));
    } else if (section == QLatin1String("audit")) {
        const bool refused = js(r, "outcome") == QLatin1String("DENIED");
        lines << row({inline_(dateOf(jv(r, "createdAt"), true) + sep),
                      refused
                          ? coloured(QStringLiteral("<b>Refused</b>"), QStringLiteral("#DC2626"))
                          : lbl(QStringLiteral("Allowed"))});
        lines << small(accessLine(l, r));
        QStringList reasons;
        // Anything but an array is swapped for an empty one. Looping over a single JSON string or
        // number would visit that value itself once and show it as a reason.
        for (const Json& c : jv(r, "reasonCodes").is_array() ? jv(r, "reasonCodes") : Json::array())
            reasons << jsonText(c);
        if (!reasons.isEmpty())
            lines << small(reasons.join(QStringLiteral(", ")));
    } else {
        // The two tests differ on purpose of the flag's third case: with active missing, the
        // button offers "Activate" but the title carries no "(inactive)", which needs an explicit
        // false.
        const bool active = jv(r, "active") == Json(true);
        lines << strong(
            _lab(l, QStringLiteral("consentType"), jv(r, "consentType")) + QStringLiteral(" · v") +
                js(r, "version") +
                (jv(r, "active") == Json(false) ? QStringLiteral(" (inactive)") : QString()),
            13);
        lines << lbl(js(r, "title"));
        lines << small(QStringLiteral("Effective ") + dateOf(jv(r, "effectiveDate")) +
                       QStringLiteral(" · used in ") +
                       QString::number(static_cast<qint64>(jn(jv(r, "usedCount")))) +
                       QStringLiteral(" consent(s)"));
        // The whole record goes into the handler because _toggle needs both its id and the active
        // flag the row was drawn with.
        action = btn(active ? QStringLiteral("Deactivate") : QStringLiteral("Activate"),
                     [this, r] { _toggle(r); });
        action->setObjectName(QStringLiteral("wordingToggle_") + jsonText(jv(r, "id")));
    }
    // Consents and log entries have no button, so action is still null for them and the lines
    // stand alone.
    return box({action ? spread(column(lines, 2), action) : column(lines, 2)});
}

// Fetches one grant in full and shows it in a dialog. The id is taken by value because the
// coroutine goes on after its caller has returned, when a reference could point to nothing.
QCoro::Task<> ConsentTab::_grant(QString id) {
    QPointer<ConsentTab> self(this);
    Json g;
    try {
        g = co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/network/access-grants/") + pathSegment(id));
    } catch (...) {
        // The tab may be gone when the request fails, and the message is shown through it, so self
        // is tested here too.
        if (self)
            toast(QStringLiteral("Error: ") + err(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // The labels are read after the wait, so names that arrived in the meantime are used.
    const Json& l = *labels;
    QStringList scopes;
    for (const Json& c : jv(g, "scopes").is_array() ? jv(g, "scopes") : Json::array())
        scopes << _lab(l, QStringLiteral("scope"), c);
    QString valid = QStringLiteral("Valid: ") + dateOf(jv(g, "validFrom")) + QStringLiteral(" – ") +
                    dateOf(jv(g, "expiresAt"));
    // A withdrawn grant keeps its planned period and gets the day of withdrawal after it: "Valid:
    // from – until (withdrawn day)".
    if (!js(g, "revokedAt").isEmpty())
        valid += QStringLiteral(" (withdrawn ") + dateOf(jv(g, "revokedAt")) + QLatin1Char(')');
    QList<QWidget*> items{
        small(QStringLiteral("Patient decisions cannot be changed by staff.")),
        lbl(QStringLiteral("Patient: ") + js(g, "patientName") + QStringLiteral(" (") +
            js(g, "patientCode") + QLatin1Char(')')),
        row({inline_(QStringLiteral("Granted to: ") + js(g, "granteeLabel") + QLatin1Char(' ')),
             badgeOf(jv(g, "status"))}),
        lbl(QStringLiteral("Purpose: ") + _lab(l, QStringLiteral("purpose"), jv(g, "purpose"))),
        small(QStringLiteral("Scopes: ") + scopes.join(QStringLiteral(", "))),
        lbl(valid)};
    if (jv(g, "consent").is_object())
        items << lbl(QStringLiteral("Consent wording: ") + js(jv(g, "consent"), "version"));
    items << strong(QStringLiteral("Activity"), 13);
    const JsonList events = jl(jv(g, "events"));
    for (const Json& e : events)
        items << small(dateOf(jv(e, "createdAt"), true) + QStringLiteral(" · ") +
                       _lab(l, QStringLiteral("event"), jv(e, "eventType")) +
                       QStringLiteral(" · ") + js(e, "outcome"));
    if (events.isEmpty())
        items << small(QStringLiteral("No activity yet."));
    co_await info(QStringLiteral("Access grant"), column(items, 4));
}

QCoro::Task<> ConsentTab::_publish() {
    QPointer<ConsentTab> self(this);
    // The texts are copied before the request starts, so what is typed while it runs does not
    // change what is sent.
    const Json body = {{"consentType", consentType.toStdString()},
                       {"title", title.text().toStdString()},
                       {"summary", brief.text().toStdString()},
                       {"body", wording.text().toStdString()}};
    // The lambda is a coroutine that uses its captures. Keeping it in a local holds them until run
    // has finished.
    Action send = [this, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/network/consent-templates"),
                      body);
    };
    const bool ok = co_await run(send, QStringLiteral("New wording published"));
    if (!ok || !self)
        co_return; // what was typed stays
    title.setText(QString());
    brief.setText(QString());
    wording.setText(QString());
    // The fields are empty now, and the redraw turns the publish button off again.
    _rebuild();
    co_await _load();
}

QCoro::Task<> ConsentTab::_toggle(Json version) {
    QPointer<ConsentTab> self(this);
    // Sends the opposite of what the row showed: true becomes false, and false or a missing flag
    // becomes true.
    const Json body = {{"active", jv(version, "active") != Json(true)}};
    const QString path = QStringLiteral("/api/network/consent-templates/") +
                         pathSegment(jsonText(jv(version, "id")));
    Action send = [this, path, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("PATCH"), path, body);
    };
    const bool ok = co_await run(send, QStringLiteral("Updated"));
    // The new state is not set by hand. The list is fetched again, so the row shows what the
    // service holds, and after a failure it stays as it was.
    if (ok && self)
        co_await _load();
}

} // namespace partners
