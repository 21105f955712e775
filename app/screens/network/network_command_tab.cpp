/*
 * Draws the command centre from the tab's members and draws it anew whenever they change.
 * rebuild() asks for the options and the home data when the cache lacks them, then lays out the
 * header, filters, section bar and chosen view. Views read replies through _ld, which shows what
 * the cache or the error map holds and otherwise starts a request that ends in another rebuild().
 * Filters, view, pages and typed text therefore live in members and must be changed before
 * rebuild() runs. Code that resumes after a wait or a click checks a QPointer first, because the
 * tab may be gone by then.
 */
#include "screens/network/network_command_tab.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/network/network_labels.h"
#include "screens/network/network_ui.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using network::bold;
using network::grey;

namespace {

// key is the word that stands before the colon in view and the one sectionShows() judges; label is
// the button's text.
struct Section {
    const char* key;
    const char* label;
};
// The order here is the order of the buttons. The exception and list views have no entry, so they
// get no button of their own.
constexpr Section kSections[] = {
    {"home", "Home"},           {"attention", "Attention"},         {"flow", "Flow"},
    {"providers", "Providers"}, {"practitioners", "Practitioners"}, {"services", "Services"},
    {"metrics", "Metrics"},     {"compliance", "Compliance"},       {"finance", "Finance"},
    {"activity", "Activity"},
};

// A key outside the table still gets a title, made from the key itself: "exception" becomes
// "Exception".
QString sectionLabel(const QString& key) {
    for (const Section& s : kSections)
        if (key == QLatin1String(s.key))
            return QString::fromLatin1(s.label);
    return network::_pretty(Json(key.toStdString()));
}

} // namespace

// labels and _root have to be set before rebuild(), since the filter bar takes its words from
// labels and every part is added to _root. The timer is a child of the tab, and each tick drops
// the replies and asks again for what the current view shows.
CommandCentreTab::CommandCentreTab(DesktopApi& api, Navigate navigate, int refreshMs,
                                   QWidget* parent)
    : QWidget(parent), api(api), navigate(std::move(navigate)) {
    setObjectName(QStringLiteral("CommandCentreTab"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    _root->setSpacing(12);
    labels = network::commandLabels();
    timer = new QTimer(this);
    timer->setInterval(refreshMs);
    QObject::connect(timer, &QTimer::timeout, this, [this] { _refresh(); });
    timer->start();
    rebuild();
}

// The filters are part of the path and the path is the cache key, so after a filter change home()
// finds nothing until the reply for the new filters is in.
QString CommandCentreTab::homePath() const {
    return QStringLiteral("/api/network/command") + _qs();
}

// Looks in the cache and never sends; the request comes from the _ld call in rebuild(). Callers
// must handle null, as the header does with its "…".
Json CommandCentreTab::home() const {
    const auto it = cache.find(homePath());
    return it == cache.end() ? Json() : it->second;
}

QString CommandCentreTab::_qs(const QList<QPair<QString, Json>>& extra, bool withFilters) const {
    return network::_qs(filters, extra, withFilters);
}

// ---- The cached loader ----

QWidget* CommandCentreTab::_ld(const QString& path,
                               const std::function<QWidget*(const Json&)>& builder) {
    // A failure stays on screen until errors is cleared. Without this check a failed path would be
    // sent again by the very rebuild() that its failure triggers, over and over.
    if (errors.contains(path))
        return errText(errors.value(path));
    const auto it = cache.find(path);
    if (it != cache.end())
        return builder(it->second);
    // Several rebuilds may pass while one request runs; inFlight keeps them from sending the same
    // path twice. The rebuild() at the end of _fetch replaces the busy bar.
    if (!inFlight.contains(path))
        _fetch(path);
    return network::spinner(QStringLiteral("commandLoading"));
}

// path is taken by value because the coroutine outlives the caller's string. It is marked in
// flight before the wait, so a rebuild in the meantime already sees it.
QCoro::Task<> CommandCentreTab::_fetch(QString path) {
    QPointer<CommandCentreTab> self(this);
    inFlight.insert(path);
    sent << path;
    try {
        const Json reply = co_await call(QStringLiteral("GET"), path);
        if (!self)
            co_return;
        // A reply that arrives after the cache was emptied still fills it.
        cache[path] = reply;
    } catch (...) {
        if (!self)
            co_return;
        // The failure is kept as text under the same path, where the next _ld call finds it.
        errors.insert(path, err(std::current_exception()));
    }
    // Done after success and failure alike. A path left in the set would show the busy bar for
    // good once the cache is emptied, as _ld would never send it again.
    inFlight.remove(path);
    rebuild();
}

// Unlike _fetch, a failure here leaves errors alone, so no red text appears and the page stays
// usable. _optionsRunning and _optionsFailed do the work that inFlight and errors do for other
// paths, and rebuild() reads them to decide whether to ask.
QCoro::Task<> CommandCentreTab::_fetchOptions() {
    QPointer<CommandCentreTab> self(this);
    _optionsRunning = true;
    sent << optionsPath;
    try {
        const Json reply = co_await call(QStringLiteral("GET"), optionsPath);
        if (!self)
            co_return;
        cache[optionsPath] = reply;
        _optionsRunning = false;
        rebuild();
    } catch (...) {
        // The drop-downs then offer their first entry alone until the cache is next emptied.
        if (self) {
            _optionsRunning = false;
            _optionsFailed = true;
        }
    }
}

// ---- State changes ----

int CommandCentreTab::_pg(const QString& key) const {
    // Pages count from 1, and a key whose pager was never used reads as page 1.
    return pages.value(key, 1);
}

// Old replies and page numbers do not fit a new filter value: page 4 of all providers may not
// exist for a single one. All of them go before rebuild() asks anew. An empty value means that the
// filter is off.
void CommandCentreTab::_setF(const QString& key, const QString& value) {
    network::putFilter(filters, key, value);
    // The location list depends on the provider, so a location picked under the former provider is
    // dropped with it.
    if (key == QLatin1String("providerId"))
        network::putFilter(filters, QStringLiteral("locationId"), QString());
    cache.clear();
    errors.clear();
    pages.clear();
    _emptied();
    rebuild();
}

// Leaves the cache alone, so a view loaded before shows at once without a request. viewKey may
// carry an argument after a colon, which _view() splits off.
void CommandCentreTab::_open(const QString& viewKey) {
    view = viewKey;
    rebuild();
}

// Run by the timer and by the Refresh button. Filters and pages stay, so a user on page 3 remains
// there with new data. Requests still running stay in inFlight and are not sent a second time.
void CommandCentreTab::_refresh() {
    cache.clear();
    errors.clear();
    _emptied();
    rebuild();
}

// Has to run after the cache is cleared and before rebuild(), which asks for the options again
// only while this flag is down.
void CommandCentreTab::_emptied() {
    _optionsFailed = false;
}

// Assigning the whole list drops the other keys, custom dates included, and leaves the preset the
// tab starts with.
void CommandCentreTab::_clearFilters() {
    filters = {{QStringLiteral("preset"), QStringLiteral("LAST_7_DAYS")}};
    cache.clear();
    errors.clear();
    _emptied();
    rebuild();
}

// Makes the controller on first use and keeps it with the tab as its parent, so typed text
// survives a rebuild() that replaces the field.
TextController& CommandCentreTab::_in(const QString& key) {
    if (!_inputs.contains(key))
        _inputs.insert(key, new TextController(QString(), this));
    return *_inputs.value(key);
}

// ---- Shared builders ----

QWidget* CommandCentreTab::_pager(const QString& key, const Json& reply) {
    // The page number is the tab's own, from _pg(key); total and limit come from the reply.
    const network::PagerState p = network::pagerOf(reply, _pg(key));
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("pager"));
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    QLabel* text = grey(p.text(), 13);
    text->setObjectName(QStringLiteral("pagerText"));
    h->addWidget(text, 1);
    QPointer<CommandCentreTab> self(this);
    // Turning a page changes just the number under key. A path that carries that number is then a
    // new cache key, so _ld sends it, while a page already in the cache costs no request.
    const auto go = [self, key](int page) {
        return [self, key, page] {
            if (!self)
                return;
            self->pages.insert(key, page);
            self->rebuild();
        };
    };
    // Where p has no page in that direction the button gets an empty function and so has nothing
    // to call.
    QPushButton* previous =
        btn(QStringLiteral("Previous"),
            p.previous() ? std::function<void()>(go(int(p.page - 1))) : std::function<void()>());
    previous->setObjectName(QStringLiteral("pagerPrevious"));
    QPushButton* next =
        btn(QStringLiteral("Next"),
            p.next() ? std::function<void()>(go(int(p.page + 1))) : std::function<void()>());
    next->setObjectName(QStringLiteral("pagerNext"));
    h->addWidget(previous);
    h->addWidget(next);
    return w;
}

// Leads to a fixed view and not to the one shown before, as the tab keeps no trail of views.
QWidget* CommandCentreTab::_back(const QString& viewKey) {
    QPointer<CommandCentreTab> self(this);
    QPushButton* b = btn(QStringLiteral("← Back"), [self, viewKey] {
        if (self)
            self->_open(viewKey);
    });
    b->setObjectName(QStringLiteral("commandBack"));
    b->setFlat(true);
    return b;
}

// bad asks for the red look, which a count of zero does not get. With bad set, 3 gives a red
// border and a red figure, 0 a plain card, and null a red border round a dash in normal ink.
QWidget* CommandCentreTab::_card(const QString& label, const Json& value, std::function<void()> tap,
                                 bool bad) {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("countCard"));
    // Its share of a line of five, at least 150 px.
    box->setMinimumWidth(150);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    box->setCursor(Qt::PointingHandCursor);
    const bool present = !value.is_null();
    // A figure sent as text is not a number here, so "0" in quotes does not count as zero.
    const bool zero = value.is_number() && value.get<double>() == 0;
    const bool alarm = bad && !zero;
    // Styled by its class alone (its labels are frames of another class), so callers may
    // name it.
    box->setStyleSheet(QStringLiteral(".QFrame{background:white;border-radius:10px;"
                                      "border:1px solid %1;}")
                           .arg(alarm ? QStringLiteral("#DC2626") : Theme::lines.name()));
    auto* v = new QVBoxLayout(box);
    QLabel* figure = new QLabel(present ? jsonText(value) : QStringLiteral("–"));
    figure->setObjectName(QStringLiteral("countValue"));
    figure->setTextFormat(Qt::PlainText);
    figure->setStyleSheet(
        QStringLiteral("font-size:20px;font-weight:600;border:none;color:%1;")
            .arg(alarm && present ? QStringLiteral("#DC2626") : Theme::ink.name()));
    v->addWidget(figure);
    QLabel* caption = grey(label);
    caption->setStyleSheet(caption->styleSheet() + QStringLiteral("border:none;"));
    // Room for a two-line label, so every card of a line is as tall as the others.
    caption->setWordWrap(true);
    caption->setMinimumHeight(2 * caption->fontMetrics().lineSpacing());
    caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    v->addWidget(caption);
    if (tap)
        onClick(box, std::move(tap));
    return box;
}

// The colours go by the raw code, while the badge shows its readable form. CRITICAL and URGENT
// share one pair, HIGH has its own, and other words keep the neutral pair set first.
QWidget* CommandCentreTab::_prio(const Json& priority) {
    const QString word = priority.is_null() ? QString() : jsonText(priority);
    BadgeOptions colors{QColor(0xF3, 0xF4, 0xF6), QColor(0x37, 0x41, 0x51)};
    if (word == QLatin1String("CRITICAL") || word == QLatin1String("URGENT"))
        colors = {QColor(0xFE, 0xE2, 0xE2), QColor(0x99, 0x1B, 0x1B)};
    else if (word == QLatin1String("HIGH"))
        colors = {QColor(0x37, 0x41, 0x51), QColor(0xFF, 0xFF, 0xFF)};
    return webBadge(network::_pretty(priority), colors);
}

// ---- The page ----

void CommandCentreTab::rebuild() {
    // Asks only when there is no reply, no running request and no failure since the cache was last
    // emptied. Without the last test every rebuild() after a failure would send again.
    if (!cache.count(optionsPath) && !_optionsRunning && !_optionsFailed)
        _fetchOptions();
    clearLayout(_root);
    _root->addWidget(_header());
    _root->addWidget(_filters());
    _root->addWidget(
        grey(QStringLiteral("Specialty filtering is not available (specialty is not recorded on "
                            "referrals)."),
             12));
    _root->addWidget(_sectionBar());
    // The home data is asked on every build, whatever the view.
    QWidget* homeLoader = _ld(homePath(), [](const Json&) -> QWidget* { return new QWidget; });
    // A name that the widget from _ld already has is kept; only a nameless one becomes homeLoader.
    homeLoader->setObjectName(homeLoader->objectName().isEmpty() ? QStringLiteral("homeLoader")
                                                                 : homeLoader->objectName());
    // The header, the section bar and the home view only read home(), so this widget is where
    // waiting for that data, or its failure, becomes visible.
    _root->addWidget(homeLoader);
    _root->addWidget(_view());
    // A short view stays at the top.
    _root->addStretch(1);
}

// The time shown is generatedAt of the cached home reply and not the moment of a click, so it
// moves on only when a new reply is in.
QWidget* CommandCentreTab::_header() {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(bold(QStringLiteral("Network command centre"), 16), 1);
    const Json data = home();
    QLabel* updated =
        grey(QStringLiteral("Updated ") +
                 (data.is_null() ? QStringLiteral("…") : network::_when(jv(data, "generatedAt"))) +
                 QStringLiteral("  "),
             13);
    updated->setObjectName(QStringLiteral("commandUpdated"));
    updated->setWordWrap(false);
    h->addWidget(updated);
    QPointer<CommandCentreTab> self(this);
    QPushButton* refresh = btn(QStringLiteral("Refresh"),
                               [self] {
                                   if (self)
                                       self->_refresh();
                               },
                               {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("commandRefresh"));
    h->addWidget(refresh);
    return w;
}

// The first entry carries an empty value under allLabel. Choosing it stores an empty text, which
// _qs leaves out of the path: "All urgencies" sends no urgency at all.
QWidget* CommandCentreTab::_fld(const QString& label, const QString& key, const Options& entries,
                                const QString& allLabel) {
    auto* w = new QWidget;
    w->setFixedWidth(170);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(grey(label, 12));
    Options all{{QString(), allLabel}};
    all.append(entries);
    QPointer<CommandCentreTab> self(this);
    QComboBox* box = dd(network::filterValue(filters, key), all, [self, key](QString value) {
        if (self)
            self->_setF(key, value);
    });
    box->setObjectName(QStringLiteral("filter_") + key);
    v->addWidget(box);
    return w;
}

// key is a copy because the click handler that started this may be gone while the dialog is open.
// The dialog opens on the present value, or on today when there is none; closing it leaves the
// filter as it was.
QCoro::Task<> CommandCentreTab::_pickFilterDate(QString key) {
    QPointer<CommandCentreTab> self(this);
    const QString current = network::filterValue(filters, key);
    const QString initial = current.isEmpty() ? today() : current;
    const std::optional<QString> picked = co_await pickDate(initial);
    if (picked && self)
        _setF(key, *picked);
}

// Presets, statuses and urgencies come from the label asset; providers, locations and
// practitioners from the options reply; the chosen values from filters. As the bar is rebuilt with
// the page, the From and To buttons appear as soon as CUSTOM is stored.
QWidget* CommandCentreTab::_filters() {
    QPointer<CommandCentreTab> self(this);
    QList<QWidget*> items;
    // Date range.
    QStringList presets = network::wordsOf(labels, "datePresets");
    // Without words from the asset the box would be empty, so the default preset is offered alone.
    if (presets.isEmpty())
        presets = {QStringLiteral("LAST_7_DAYS")};
    Options presetOptions;
    for (const QString& p : presets)
        presetOptions.append({p, network::labelOf(labels, "presetLabels", Json(p.toStdString()))});
    QString preset = network::filterValue(filters, QStringLiteral("preset"));
    if (preset.isEmpty())
        preset = QStringLiteral("LAST_7_DAYS");
    {
        auto* w = new QWidget;
        w->setFixedWidth(170);
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        v->addWidget(grey(QStringLiteral("Date range"), 12));
        // An empty choice becomes the default, so this box never stores an empty preset.
        QComboBox* box = dd(preset, presetOptions, [self](QString value) {
            if (self)
                self->_setF(QStringLiteral("preset"),
                            value.isEmpty() ? QStringLiteral("LAST_7_DAYS") : value);
        });
        box->setObjectName(QStringLiteral("filter_preset"));
        v->addWidget(box);
        items << w;
    }
    if (preset == QLatin1String("CUSTOM")) {
        for (const auto& [label, key] :
             QList<QPair<QString, QString>>{{QStringLiteral("From"), QStringLiteral("dateFrom")},
                                            {QStringLiteral("To"), QStringLiteral("dateTo")}}) {
            auto* w = new QWidget;
            w->setFixedWidth(150);
            auto* v = new QVBoxLayout(w);
            v->setContentsMargins(0, 0, 0, 0);
            v->setSpacing(2);
            v->addWidget(grey(label, 12));
            const QString value = network::filterValue(filters, key);
            // key is copied into the handler, since the list this loop runs over is gone once the
            // loop ends.
            QPushButton* b = btn(value.isEmpty() ? QStringLiteral("Pick date") : dayDateOf(value),
                                 [self, key = key] {
                                     if (self)
                                         self->_pickFilterDate(key);
                                 });
            b->setObjectName(QStringLiteral("filter_") + key);
            v->addWidget(b);
            items << w;
        }
    }
    // Until the options are in, an empty object takes their place and these three boxes hold just
    // their "All" entry.
    const Json options = cache.count(optionsPath) ? cache.at(optionsPath) : Json::object();
    const auto idNames = [](const Json& list) {
        Options out;
        for (const Json& o : jl(list))
            out.append({js(o, "id"), js(o, "name")});
        return out;
    };
    items << _fld(QStringLiteral("Provider"), QStringLiteral("providerId"),
                  idNames(jv(options, "providers")), QStringLiteral("All providers"));
    const QString provider = network::filterValue(filters, QStringLiteral("providerId"));
    // With a provider chosen only its own locations are offered. This goes together with _setF,
    // which empties the location when the provider changes.
    Options locations;
    for (const Json& l : jl(jv(options, "locations")))
        if (provider.isEmpty() || js(l, "providerId") == provider)
            locations.append({js(l, "id"), js(l, "name")});
    items << _fld(QStringLiteral("Location"), QStringLiteral("locationId"), locations,
                  QStringLiteral("All locations"));
    items << _fld(QStringLiteral("Practitioner"), QStringLiteral("practitionerId"),
                  idNames(jv(options, "practitioners")), QStringLiteral("All practitioners"));
    // The word is the value that is sent and the label only what the user reads; a word without a
    // label is shown as it is.
    const auto labelled = [this](const char* list, const char* table) {
        Options out;
        for (const QString& word : network::wordsOf(labels, list))
            out.append({word, network::labelOf(labels, table, Json(word.toStdString()))});
        return out;
    };
    items << _fld(QStringLiteral("Referral status"), QStringLiteral("status"),
                  labelled("referralStatuses", "statusLabels"), QStringLiteral("All statuses"));
    items << _fld(QStringLiteral("Urgency"), QStringLiteral("urgency"),
                  labelled("urgencies", "urgencyLabels"), QStringLiteral("All urgencies"));
    QPushButton* clear = btn(QStringLiteral("Clear filters"), [self] {
        if (self)
            self->_clearFilters();
    });
    clear->setObjectName(QStringLiteral("clearFilters"));
    items << clear;
    return network::wrapRow(items, 10);
}

// The buttons depend on the home reply. Before it is in, only Home and Activity show; the others
// join with the rebuild() that follows it.
QWidget* CommandCentreTab::_sectionBar() {
    const Json data = home();
    const QString current = network::splitView(view).first;
    QPointer<CommandCentreTab> self(this);
    QList<QWidget*> buttons;
    for (const Section& s : kSections) {
        const QString key = QString::fromLatin1(s.key);
        if (!network::sectionShows(key, data))
            continue;
        // current is the part before the colon, so an argument does not matter. An opened
        // exception has a key of its own, yet keeps the Attention button lit because it belongs to
        // that list.
        const bool on = current == key || (key == QLatin1String("attention") &&
                                           current == QLatin1String("exception"));
        QPushButton* b = btn(QString::fromLatin1(s.label),
                             [self, key] {
                                 if (self)
                                     self->_open(key);
                             },
                             {.primary = on});
        b->setObjectName(QStringLiteral("section_") + key);
        buttons << b;
    }
    return network::wrapRow(buttons, 6);
}

// The part of view before the colon picks the builder: home and list are drawn by the tab itself,
// other sections by commandSection, which gets the argument too.
QWidget* CommandCentreTab::_view() {
    const auto [section, argument] = network::splitView(view);
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("commandView"));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    if (section == QLatin1String("home")) {
        // The space stays empty while the home data is missing, as the loader above already shows
        // the busy bar or the failure.
        if (!home().is_null())
            v->addWidget(_home());
        return w;
    }
    if (section == QLatin1String("list")) {
        v->addWidget(_list(argument));
        return w;
    }
    QWidget* body = commandSection(*this, section, argument);
    // An unknown section gives an empty view, so no null widget reaches the layout.
    if (!body)
        return w;
    // The exception view has its own way back, to the attention list.
    if (section != QLatin1String("exception"))
        v->addWidget(_back(QStringLiteral("home")), 0, Qt::AlignLeft);
    v->addWidget(body);
    return w;
}

// Opens the label table, which is local to this source, to other code.
QString CommandCentreTab::sectionTitle(const QString& key) {
    return sectionLabel(key);
}
