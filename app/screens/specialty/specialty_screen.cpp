/*
 * Draws the specialty services page from state held in SpecialtyScreen: approval switches, a
 * charge queue for cashier roles, a patient chooser and, once a patient is chosen, a consent row
 * and one service tab. Loads and writes are coroutines that change the state and then call
 * rebuild(), which lays the page out afresh. HomeCareTab and ConsentRow send requests through the
 * screen's _call and wrap their writes in _run, so the busy flag and result message are shared by
 * the page. The service status must arrive before anything beyond the header and a notice is
 * shown. Since a widget can be destroyed while a reply or dialog is pending, coroutines hold a
 * QPointer and test it before touching the widget again.
 */
#include "screens/specialty/specialty_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/list_view.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/patients/patient_ui.h"
#include "screens/specialty/specialty_tabs.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>

#include <algorithm>
#include <memory>

namespace {

// The order here is the order of the approval lines and of the tabs. The first text is the key
// used in the status reply, in requests and in object names; the second is what staff read.
const QList<QPair<QString, QString>>& services() {
    static const QList<QPair<QString, QString>> s = {{"DENTAL", "Dentistry"},
                                                     {"MENTAL_HEALTH", "Mental health"},
                                                     {"EYE", "Eye care"},
                                                     {"NUTRITION", "Nutrition"},
                                                     {"SPECIALIST", "Specialist"},
                                                     {"ANC", "Antenatal and postnatal"},
                                                     {"VACCINATION", "Vaccination"},
                                                     {"HOME_CARE", "Home care"}};
    return s;
}

// Looks up one service's record in a group of the status reply, such as "enabled" then "DENTAL". A
// status not yet loaded, a missing group or a record that is no object gives the shared null
// value, so callers can read fields without checking first. The result is a reference, so use it
// before the status is replaced.
const Json& entry(const std::optional<Json>& status, const char* group, const QString& key) {
    static const Json none;
    if (!status)
        return none;
    const Json& g = jv(*status, group);
    if (!g.is_object())
        return none;
    const Json& e = jv(g, key.toStdString());
    return e.is_object() ? e : none;
}

QString patientLine(const Json& p) {
    return js(p, "firstName") + QStringLiteral(" ") + js(p, "lastName") + QStringLiteral(" (") +
           js(p, "patientCode") + QStringLiteral(")");
}

} // namespace

// The first rebuild() runs with no status and so draws the loading notice. Both loads are then
// started without being awaited. _root must exist before either, because _loadStatus ends in a
// rebuild.
SpecialtyScreen::SpecialtyScreen(DesktopApi& api, QString role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("SpecialtyScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    _root = new QVBoxLayout(page);
    _root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    scroll->setWidget(page);
    rebuild();
    _loadStatus();
    _loadSite();
}

// Takes the id of the first site in the reply to narrow patient searches. With no site, or after a
// failed request, siteId stays unset and _search leaves the parameter out. No redraw follows, as
// nothing on the page shows the site.
QCoro::Task<> SpecialtyScreen::_loadSite() {
    QPointer<SpecialtyScreen> self(this);
    try {
        Json r = co_await api.listSites();
        if (!self)
            co_return;
        const JsonList sites = rows(r);
        if (!sites.isEmpty())
            siteId = jsonText(jv(sites.first(), "id"));
    } catch (...) {
    }
}

// Gives an empty string when the value is no ISO date-time, so a visit without a time shows a
// blank in its place.
QString SpecialtyScreen::_loc(const Json& value) {
    const auto d = parseIsoDateTime(jsonText(value));
    return d ? dayDateTime(*d) : QString();
}

// Compares with a JSON true, so a missing record, a null or the text "true" all count as off.
bool SpecialtyScreen::_on(const QString& key) const {
    return jv(entry(serviceStatus, "enabled", key), "enabled") == Json(true);
}

// The right is "read" or "write" on this page. As in _on, anything other than a JSON true means
// not allowed, including a service the reply does not list.
bool SpecialtyScreen::_perm(const QString& key, const QString& right) const {
    return jv(entry(serviceStatus, "allowed", key), right.toStdString()) == Json(true);
}

// The way in for the tabs, which hold a pointer to the screen. The method comes before the path
// here, whereas HomeVisitsScreen::_call takes the path first.
QCoro::Task<Json> SpecialtyScreen::_call(QString method, QString path, std::optional<Json> body) {
    co_return co_await call(method, path, body);
}

// Replaces the whole status and redraws once for either outcome. Failures are handled inside, so a
// caller that awaits this gets no exception from the request.
QCoro::Task<> SpecialtyScreen::_loadStatus() {
    QPointer<SpecialtyScreen> self(this);
    try {
        Json r = co_await _call(QStringLiteral("GET"), QStringLiteral("/api/specialty/status"));
        if (!self)
            co_return;
        serviceStatus = r;
        statusFailed = false;
    } catch (...) {
        if (!self)
            co_return;
        // Dropping the old status makes rebuild() show the failure notice instead of approvals
        // that may no longer hold. It also removes the kept tab, consent row and queue, since that
        // path places none of them.
        serviceStatus.reset();
        statusFailed = true;
    }
    rebuild();
}

// Runs one write for the page or a tab: sets busy, redraws, awaits the action, then records the
// outcome and redraws again. Returns the reply, or nothing when the action threw, so callers test
// the result before reloading their data. An empty okText leaves the previous message standing.
QCoro::Task<std::optional<Json>> SpecialtyScreen::_run(std::function<QCoro::Task<Json>()> action,
                                                       QString okText) {
    QPointer<SpecialtyScreen> self(this);
    busy = true;
    rebuild();
    std::optional<Json> result;
    try {
        // The action is a lambda that is itself a coroutine, and its captures live in the closure,
        // not in the coroutine's frame. Holding the function by value as a parameter here keeps
        // those captures alive until the await ends; a reference to a caller's temporary could
        // dangle.
        result = co_await action();
        if (self && !okText.isEmpty()) {
            message = okText;
            messageIsError = false;
        }
    } catch (...) {
        if (self) {
            message = QStringLiteral("Not saved: ") + failureMessage(std::current_exception());
            messageIsError = true;
        }
        result.reset();
    }
    // The reply is still returned when the page has gone, so the caller has to check its own
    // widget before going on.
    if (self) {
        busy = false;
        rebuild();
    }
    co_return result;
}

// Asks for one line of text. Cancelling and confirming an empty field both give nothing, so
// callers treat them alike as "stop". The text is not trimmed, so a single space counts as an
// answer.
QCoro::Task<std::optional<QString>> SpecialtyScreen::_ask(QString title) {
    // The controller must outlive the dialog that edits it and still be readable afterwards. It
    // belongs to this owner, which is shared by the coroutine and the builder and frees it when
    // the last of them ends.
    auto owner = std::make_shared<QObject>();
    auto* text = new TextController({}, owner.get());
    DialogBuilder build = [text, owner](std::function<void()>) -> QWidget* {
        QWidget* f = tf(*text);
        f->setObjectName(QStringLiteral("askField"));
        f->setFocus();
        return f;
    };
    const bool done = co_await confirmed(*this, title, build, QStringLiteral("OK"));
    if (!done || text->text().isEmpty())
        co_return std::nullopt;
    co_return text->text();
}

// Asks for a reviewer and then a reason, and posts the opposite of the current setting. Leaving
// either question unanswered sends nothing.
QCoro::Task<> SpecialtyScreen::_toggle(QString key) {
    QPointer<SpecialtyScreen> self(this);
    // Read before the questions, so the request matches the button that was pressed even if the
    // status is reloaded meanwhile. For a service that was on, "enabled" is sent as false.
    const bool wasOn = _on(key);
    // The key stands in for the label if the service is not in the list.
    QString label = key;
    for (const auto& s : services())
        if (s.first == key)
            label = s.second;
    const auto reviewer = co_await _ask(QStringLiteral("Name of the clinical reviewer approving ") +
                                        label + QStringLiteral(":"));
    if (!reviewer || !self)
        co_return;
    const auto reason = co_await _ask(QStringLiteral("Approval reference or reason:"));
    if (!reason || !self)
        co_return;
    Json body = Json::object();
    body["specialty"] = key.toStdString();
    body["enabled"] = !wasOn;
    body["reviewerName"] = reviewer->toStdString();
    body["reason"] = reason->toStdString();
    // The status is reloaded inside the action, so the page stays busy until the new setting has
    // been fetched and the toggle buttons do not come back with the old one. A failed reload does
    // not turn the saved change into "Not saved", because _loadStatus handles its own errors.
    std::function<QCoro::Task<Json>()> action = [self, body]() -> QCoro::Task<Json> {
        Json r = co_await self->_call(QStringLiteral("POST"),
                                      QStringLiteral("/api/specialty/enable"), body);
        if (self) {
            co_await self->_loadStatus();
        }
        co_return r;
    };
    co_await _run(std::move(action), QStringLiteral("Updated"));
}

// Needs two characters after trimming: " a " becomes "a" and returns at once, leaving the earlier
// results in place. A failed request clears the results, as a search with no match does.
QCoro::Task<> SpecialtyScreen::_search() {
    const QString q = searchField.text().trimmed();
    if (q.size() < 2)
        co_return;
    QPointer<SpecialtyScreen> self(this);
    QString path = QStringLiteral("/api/patients?q=") + queryValue(q);
    if (siteId)
        path += QStringLiteral("&siteId=") + queryValue(*siteId);
    try {
        Json r = co_await _call(QStringLiteral("GET"), path);
        if (!self)
            co_return;
        results = rows(r);
    } catch (...) {
        if (!self)
            co_return;
        results.clear();
    }
    rebuild();
}

// Returns the existing widget while its key is unchanged, so typed text and loaded data survive a
// redraw of the page. Otherwise the old one is deleted later and make() builds its successor.
// make() does not run for an unchanged key, so values it captures are those of the redraw that
// created the widget. The caller must place the result in a layout, which gives it a parent.
QWidget* SpecialtyScreen::_kept(QPointer<QWidget>& widget, QString& key, const QString& wanted,
                                const std::function<QWidget*()>& make) {
    if (widget && key == wanted)
        return widget;
    if (widget)
        widget->deleteLater();
    widget = make();
    key = wanted;
    return widget;
}

// Redraws the page from the current state and must be called after that state changes. It stops
// early without a status, and again when no service is open to the user; in both cases the patient
// chooser is not drawn.
void SpecialtyScreen::rebuild() {
    // Kept widgets leave the layout first, so that emptying it does not delete them; those
    // not placed again below are deleted at the end.
    for (QWidget* w : {_tab.data(), _consent.data(), _queue.data()})
        if (w)
            _root->removeWidget(w);
    clearForRedraw(_root);
    QPointer<SpecialtyScreen> self(this);
    bool tabShown = false, consentShown = false, queueShown = false;
    // Runs on each way out, including the early returns, and reads the flags as they stand then.
    // Deletion is deferred because a redraw can be started from code of the very tab being
    // dropped, such as a write passing through _run.
    auto forget = qScopeGuard([&] {
        if (!tabShown && _tab)
            _tab->deleteLater();
        if (!consentShown && _consent)
            _consent->deleteLater();
        if (!queueShown && _queue)
            _queue->deleteLater();
    });
    _root->addWidget(pageHeader(
        QStringLiteral("Specialty clinical services"),
        QStringLiteral("Each service must be approved by a clinical reviewer before it can be used "
                       "for real patients. Scores and flags are prompts for the clinician, not "
                       "decisions.")));
    // No status means either still loading or failed; statusFailed tells the two apart.
    if (!serviceStatus) {
        _root->addWidget(webCard(
            center(statusFailed ? QStringLiteral("Clinical services could not be loaded. Check "
                                                 "the connection and try again.")
                                : QStringLiteral("Loading clinical services…"))));
        _root->addStretch();
        return;
    }
    if (message)
        _root->addWidget(pui::text(*message,
                                   messageIsError ? QStringLiteral("color:#B91C1C;font-size:14px;")
                                                  : QStringLiteral("color:#15803D;font-size:14px;"),
                                   QStringLiteral("spMessage")));

    // Without this right the approval lines still show state and reviewer, but carry no button.
    const bool manage = jv(*serviceStatus, "canManage") == Json(true);
    auto* approval = new QWidget;
    auto* av = new QVBoxLayout(approval);
    av->addWidget(pui::bold(QStringLiteral("Service approval"), 16));
    for (const auto& [key, label] : services()) {
        auto* line = new QHBoxLayout;
        line->addWidget(pui::bold(label, 14, 500));
        line->addWidget(_on(key) ? webBadge(QStringLiteral("Enabled"),
                                            BadgeOptions{QColor(0xDC, 0xFC, 0xE7),
                                                         QColor(0x16, 0x65, 0x34), false})
                                 : webBadge(QStringLiteral("Off")));
        const QString reviewer = js(entry(serviceStatus, "enabled", key), "reviewer");
        if (!reviewer.isEmpty())
            line->addWidget(pui::grey(QStringLiteral("Reviewer: ") + reviewer));
        line->addStretch();
        if (manage) {
            // The key is a structured binding, which a lambda could not capture before C++20, so a
            // plain copy is taken for the handler.
            const QString k = key;
            auto* b =
                btn(_on(key) ? QStringLiteral("Turn off") : QStringLiteral("Enable"), [self, k] {
                    if (self)
                        self->_toggle(k);
                });
            b->setObjectName(QStringLiteral("spToggle_") + key);
            // Disabled from the first redraw in _run until its last, so a second change cannot be
            // started from here while a write is pending.
            b->setEnabled(!busy);
            line->addWidget(b);
        }
        av->addLayout(line);
    }
    _root->addWidget(webCard(approval));

    // Placed before the check for visible services, so a cashier gets the queue even with no
    // clinical service to open. The key is constant, so the same queue is reused across redraws
    // that reach this point.
    if (cashierRoles().contains(role)) {
        _root->addWidget(_kept(_queue, _queueKey, QStringLiteral("queue"),
                               [this] { return new ChargeQueue(*this); }));
        queueShown = true;
    }

    // A tab needs the service enabled and the user allowed to read it. tabIndex counts within this
    // filtered list, not within services(): with just EYE and ANC visible, index 1 is ANC.
    QList<QPair<QString, QString>> visible;
    for (const auto& s : services())
        if (_on(s.first) && _perm(s.first, QStringLiteral("read")))
            visible.append(s);
    // The list can shrink after a service is turned off. With index 2 and two services left, the
    // first tab is chosen, which keeps the lookup further down in range.
    if (tabIndex >= visible.size())
        tabIndex = 0;
    if (visible.isEmpty()) {
        _root->addWidget(
            pui::grey(QStringLiteral("No clinical service is enabled for your role yet."), 13,
                      QStringLiteral("spNone")));
        _root->addStretch();
        return;
    }
    auto* chooser = new QWidget;
    chooser->setMaximumWidth(448);
    auto* cv = new QVBoxLayout(chooser);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->addWidget(lbl(QStringLiteral("Patient")));
    if (!patient) {
        QWidget* f = tf(searchField, {.hint = QStringLiteral("Search patient by name or code...")});
        f->setObjectName(QStringLiteral("spSearchField"));
        cv->addWidget(f);
        // Shows at most eight matches; a longer reply is cut, and staff narrow the search instead.
        for (int i = 0; i < results.size() && i < 8; ++i) {
            // The handler keeps its own copy of the patient, because choosing one empties the
            // results list.
            const Json p = results[i];
            auto* b = btn(patientLine(p), [self, p] {
                if (!self)
                    return;
                self->patient = p;
                // The home-visit draft lives on the screen, not in its tab. It is cleared here so
                // that one patient's time, address and reason are not carried over to the next.
                self->homeWhen.reset();
                self->homeAddress.clear();
                self->homeReason.clear();
                self->results.clear();
                self->searchField.clear();
                self->tabIndex = 0;
                self->rebuild();
            });
            b->setObjectName(QStringLiteral("spResult%1").arg(i));
            cv->addWidget(b);
        }
        auto* search = btn(QStringLiteral("Search"), [self] {
            if (self)
                self->_search();
        });
        search->setObjectName(QStringLiteral("spSearch"));
        cv->addWidget(search);
    } else {
        auto* clear = btn(QString(),
                          [self] {
                              if (!self)
                                  return;
                              // With no patient, the redraw places neither the tab nor the consent
                              // row, so both are deleted. Choosing the same patient again builds
                              // new ones.
                              self->patient.reset();
                              self->rebuild();
                          },
                          {.icon = QStringLiteral("close")});
        describeButton(clear, QStringLiteral("Choose another patient"));
        clear->setObjectName(QStringLiteral("spClearPatient"));
        cv->addWidget(pui::box(
            pui::row({pui::text(patientLine(*patient), {}, QStringLiteral("spPatient")), clear}),
            Theme::surface, Theme::lines, 8));
    }
    _root->addWidget(chooser);
    if (patient) {
        const QString pid = jsonText(jv(*patient, "id"));
        // Keyed by patient, so changing tabs keeps the row and another patient gets a new one that
        // loads its own consent.
        _root->addWidget(_kept(_consent, _consentKey, QStringLiteral("c") + pid,
                               [this, pid] { return new ConsentRow(*this, pid); }));
        consentShown = true;
        QStringList labels;
        for (const auto& service : visible)
            labels << service.second;
        QWidget* strip = webTabs(labels, tabIndex, [self](int i) {
            if (!self)
                return;
            self->tabIndex = i;
            self->rebuild();
        });
        // The strip names its tabs by position. Renaming them after the service, such as
        // spTab_ANC, keeps a name tied to its service when other services are switched on or off.
        for (int i = 0; i < visible.size(); ++i)
            if (auto* t = strip->findChild<QWidget*>(QStringLiteral("webTab%1").arg(i)))
                t->setObjectName(QStringLiteral("spTab_") + visible[i].first);
        _root->addWidget(strip);
        const QString key = visible[tabIndex].first;
        const bool write = _perm(key, QStringLiteral("write"));
        const Json p = *patient;
        // The key joins service and patient, so changing either builds a fresh tab, while a redraw
        // for a message or the busy flag keeps the tab and what was typed in it. HomeCareTab takes
        // no patient because it reads the screen's current one.
        _root->addWidget(_kept(_tab, _tabKey, key + pid, [this, key, write, p]() -> QWidget* {
            if (key == QStringLiteral("HOME_CARE"))
                return new HomeCareTab(*this);
            if (key == QStringLiteral("DENTAL"))
                return new DentalTab(*this, p, write);
            if (key == QStringLiteral("ANC"))
                return new AncTab(*this, p, write);
            if (key == QStringLiteral("VACCINATION"))
                return new VaccTab(*this, p, write);
            // Services without a tab of their own, namely mental health, eye care, nutrition and
            // specialist, share this one and are told apart by the key.
            return new AssessTab(*this, p, write, key);
        }));
        tabShown = true;
    }
    _root->addStretch();
}

namespace {
// "(the assigned clinician)", or "(unassigned)".
QString assignedText(const Json& v) {
    const QString name = js(v, "assignedName");
    return name.isEmpty() ? QStringLiteral("(unassigned)")
                          : QStringLiteral("(") + name + QStringLiteral(")");
}
} // namespace

// Draws the form at once and the visits when they arrive; until then the list reads as empty. The
// draft is kept on the screen, so it outlives this tab when staff switch to another service and
// back.
HomeCareTab::HomeCareTab(SpecialtyScreen& screen, QWidget* parent)
    : QWidget(parent), _screen(&screen) {
    setObjectName(QStringLiteral("spHomeCare"));
    _root = new QVBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    rebuild();
    _load();
}

QCoro::Task<> HomeCareTab::_load() {
    QPointer<HomeCareTab> self(this);
    if (!_screen)
        co_return;
    try {
        Json r = co_await _screen->_call(QStringLiteral("GET"),
                                         QStringLiteral("/api/specialty/home-visits"));
        if (!self)
            co_return;
        visits = rows(r);
    } catch (...) {
        if (!self)
            co_return;
        visits.clear();
    }
    rebuild();
}

// Posts a status change for one visit and reloads the list if it succeeded. The fields of extra
// are copied in after the action, so extra must be an object and must not have an "action" field
// of its own, which would replace it.
QCoro::Task<> HomeCareTab::_act(QString id, QString action, Json extra) {
    QPointer<HomeCareTab> self(this);
    // A separate pointer to the screen is held because the tab can be deleted during the wait
    // while the screen, which runs the request, lives on.
    QPointer<SpecialtyScreen> screen = _screen;
    if (!screen)
        co_return;
    Json body = Json::object();
    body["action"] = action.toStdString();
    for (const auto& [k, v] : extra.items())
        body[k] = v;
    std::function<QCoro::Task<Json>()> send = [screen, id, body]() -> QCoro::Task<Json> {
        co_return co_await screen->_call(QStringLiteral("POST"),
                                         QStringLiteral("/api/specialty/home-visits/") +
                                             pathSegment(id) + QStringLiteral("/status"),
                                         body);
    };
    const auto result = co_await screen->_run(std::move(send), QStringLiteral("Updated"));
    if (!result || !self)
        co_return;
    co_await _load();
}

// Asks for a day and then a time, and stores them together. Cancelling either dialog leaves the
// earlier choice as it was.
QCoro::Task<> HomeCareTab::_pick() {
    QPointer<HomeCareTab> self(this);
    QPointer<SpecialtyScreen> screen = _screen;
    if (!screen)
        co_return;
    // Read once, so both limits rest on the same moment. The day may run from yesterday to 730
    // days ahead, and the dialog opens on the day chosen before, or today.
    const QDateTime now = QDateTime::currentDateTime();
    const auto day = co_await Pickers::date(this, screen->homeWhen.value_or(now).date(),
                                            now.date().addDays(-1), now.addDays(730).date());
    if (!day || !self || !screen)
        co_return;
    // Opens at 9:00 each time, even when a time was chosen earlier.
    const auto time = co_await Pickers::time(this, QTime(9, 0));
    if (!time || !self || !screen)
        co_return;
    // Kept in local time with zero seconds; _schedule converts it when sending. Redrawing this tab
    // is enough, as the time is shown nowhere else on the page.
    screen->homeWhen = QDateTime(*day, QTime(time->hour(), time->minute()));
    rebuild();
}

// Does nothing without a time and a patient. The patient is read from the screen when the button
// is pressed.
QCoro::Task<> HomeCareTab::_schedule() {
    QPointer<HomeCareTab> self(this);
    QPointer<SpecialtyScreen> screen = _screen;
    if (!screen || !screen->homeWhen || !screen->patient)
        co_return;
    Json body = Json::object();
    body["patientId"] = jv(*screen->patient, "id");
    // The server gets the instant in UTC. At three hours ahead of UTC, 9:00 on 5 March 2025 is
    // sent as 2025-03-05T06:00:00.000Z.
    body["scheduledFor"] = screen->homeWhen->toUTC().toString(Qt::ISODateWithMs).toStdString();
    body["address"] = screen->homeAddress.text().toStdString();
    body["reason"] = screen->homeReason.text().toStdString();
    std::function<QCoro::Task<Json>()> send = [screen, body]() -> QCoro::Task<Json> {
        co_return co_await screen->_call(QStringLiteral("POST"),
                                         QStringLiteral("/api/specialty/home-visits"), body);
    };
    const auto result =
        co_await screen->_run(std::move(send), QStringLiteral("Home visit scheduled"));
    if (!result || !self)
        co_return;
    co_await _load();
}

// Draws the form, the list and the action line for the chosen visit. It runs after a load, a new
// time or a tap, and makes a new list widget each time there are visits, so selection and scroll
// position have to be put back by hand.
void HomeCareTab::rebuild() {
    clearForRedraw(_root);
    QPointer<HomeCareTab> self(this);
    QPointer<SpecialtyScreen> screen = _screen;
    if (screen) {
        auto* form = new QHBoxLayout;
        auto* when = WebKit::btn(
            screen->homeWhen
                ? SpecialtyScreen::_loc(Json(screen->homeWhen->toString(Qt::ISODate).toStdString()))
                : QStringLiteral("Choose date and time"),
            [self] {
                if (self)
                    self->_pick();
            });
        when->setObjectName(QStringLiteral("hcWhen"));
        form->addWidget(pui::column({WebKit::lbl(QStringLiteral("When")), when}));
        // This field and the reason edit text held by the screen, so a redraw of the tab does not
        // lose what was typed and _schedule can read it there.
        QWidget* address = WebKit::tf(screen->homeAddress, {.width = 220});
        address->setObjectName(QStringLiteral("hcAddress"));
        form->addWidget(pui::column({WebKit::lbl(QStringLiteral("Address")), address}));
        QWidget* reason = WebKit::tf(screen->homeReason, {.width = 220});
        reason->setObjectName(QStringLiteral("hcReason"));
        form->addWidget(pui::column({WebKit::lbl(QStringLiteral("Reason")), reason}));
        auto* schedule = WebKit::btn(QStringLiteral("Schedule"),
                                     [self] {
                                         if (self)
                                             self->_schedule();
                                     },
                                     {.primary = true});
        schedule->setObjectName(QStringLiteral("hcSchedule"));
        // Just the time is required here; address and reason may be sent empty.
        schedule->setEnabled(screen->homeWhen.has_value());
        form->addWidget(schedule, 0, Qt::AlignBottom);
        form->addStretch();
        _root->addLayout(form);
    }
    if (visits.isEmpty()) {
        _root->addWidget(pui::grey(QStringLiteral("No home visits yet."), 13));
        return;
    }
    // The visits are painted by the kit's list view, so thousands show as fast as ten; a tap
    // on one chooses it and its actions show under the list.
    auto* list = new ListView(
        [](const Json& v) {
            CardRow row;
            row.title = js(v, "patientName") + QStringLiteral(" - ") +
                        SpecialtyScreen::_loc(jv(v, "scheduledFor"));
            row.badge = CardRowBadge{js(v, "status"), BadgeOptions{}};
            row.subtitle = js(v, "address") + QStringLiteral(" ") + assignedText(v);
            return row;
        },
        QString());
    list->setObjectName(QStringLiteral("hcList"));
    // The choice is remembered by id rather than by row, so it still points at the same visit when
    // a reload brings the visits in another order.
    list->onTap = [self](int, const Json& v) {
        if (!self)
            return;
        self->chosenId = jsonText(jv(v, "id"));
        self->rebuild();
    };
    list->setRecords(visits);
    // Needs the records set first, since the height comes from the first row's size. With rows of
    // 60 pixels, three visits give 188, while ten would give 608 and are held to 480, where the
    // list scrolls.
    list->setFixedHeight(std::min(480, int(visits.size()) * list->sizeHintForRow(0) + 8));
    _root->addWidget(list);
    // Finds the chosen visit's row and stops at the first match. It stays -1 when nothing is
    // chosen or the visit is no longer in the reply, and then no action line is drawn.
    int i = -1;
    for (int k = 0; k < visits.size() && i < 0; ++k)
        if (jsonText(jv(visits[k], "id")) == chosenId)
            i = k;
    if (i < 0)
        return;
    list->setCurrentIndex(list->model()->index(i, 0));
    list->scrollTo(list->currentIndex());
    const Json v = visits[i];
    // Copied for the handlers below, so a button acts on the visit it was drawn for even if the
    // choice changes.
    const QString id = chosenId;
    const QString st = js(v, "status");
    auto* rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("hcChosen"));
    auto* line = new QHBoxLayout(rowWidget);
    line->setContentsMargins(0, 2, 0, 2);
    auto* label = new QLabel(js(v, "patientName") + QStringLiteral(" - ") +
                             SpecialtyScreen::_loc(jv(v, "scheduledFor")) + QStringLiteral(" - ") +
                             js(v, "address") + QStringLiteral(" ") + assignedText(v));
    // QLabel would otherwise guess the format, and a name or address containing tags would be
    // drawn as markup instead of as typed.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("hcRow%1").arg(i));
    line->addWidget(label, 1);
    line->addWidget(webBadge(st));
    // Adds one button, named by action and row, such as hcSTART_2. Completing and cancelling go
    // through methods that ask for text first; other actions are posted straight away with no
    // extra fields.
    auto add = [&](const QString& text, const QString& action) {
        auto* b = WebKit::btn(text, [self, screen, id, action] {
            if (!self || !screen)
                return;
            if (action == QStringLiteral("COMPLETE")) {
                self->_complete(id);
            } else if (action == QStringLiteral("CANCEL")) {
                self->_cancel(id);
            } else {
                self->_act(id, action, Json::object());
            }
        });
        b->setObjectName(QStringLiteral("hc%1_%2").arg(action).arg(i));
        line->addWidget(b);
    };
    // The status decides the buttons: a visit is started, then arrived, then completed. It can be
    // cancelled before arrival but not after, and any other status gets no button.
    if (st == QStringLiteral("SCHEDULED")) {
        add(QStringLiteral("Start"), QStringLiteral("START"));
        add(QStringLiteral("Cancel"), QStringLiteral("CANCEL"));
    } else if (st == QStringLiteral("EN_ROUTE")) {
        add(QStringLiteral("Arrived"), QStringLiteral("ARRIVE"));
        add(QStringLiteral("Cancel"), QStringLiteral("CANCEL"));
    } else if (st == QStringLiteral("ARRIVED")) {
        add(QStringLiteral("Complete"), QStringLiteral("COMPLETE"));
    }
    _root->addWidget(rowWidget);
}

// Asks for findings and then a follow-up plan, and posts nothing unless both are answered.
QCoro::Task<> HomeCareTab::_complete(QString id) {
    QPointer<HomeCareTab> self(this);
    QPointer<SpecialtyScreen> screen = _screen;
    if (!screen)
        co_return;
    const auto found = co_await screen->_ask(QStringLiteral("Findings and care given"));
    if (!found || !self || !screen)
        co_return;
    const auto plan = co_await screen->_ask(QStringLiteral("Follow-up plan"));
    if (!plan || !self)
        co_return;
    // The answer is the findings and the care given; no vitals are asked.
    Json doc = {{"vitals", ""},
                {"findings", found->toStdString()},
                {"careGiven", found->toStdString()},
                {"followUp", plan->toStdString()}};
    // The doubled braces make an object with one field; single braces would make a two-item array.
    // _act merges it, giving a body with "action" and "documentation" side by side.
    Json extra = {{"documentation", doc}};
    co_await _act(id, QStringLiteral("COMPLETE"), extra);
}

// A reason is required: closing the question or leaving it empty keeps the visit as it is. The
// screen is not tested again after the wait because _act does so itself.
QCoro::Task<> HomeCareTab::_cancel(QString id) {
    QPointer<HomeCareTab> self(this);
    QPointer<SpecialtyScreen> screen = _screen;
    if (!screen)
        co_return;
    const auto reason = co_await screen->_ask(QStringLiteral("Reason"));
    if (!reason || !self)
        co_return;
    Json extra = {{"reason", reason->toStdString()}};
    co_await _act(id, QStringLiteral("CANCEL"), extra);
}

// The row stays blank until the consent has loaded, since nothing is drawn here. The patient id is
// fixed for its lifetime.
ConsentRow::ConsentRow(SpecialtyScreen& screen, QString patientId, QWidget* parent)
    : QWidget(parent), _screen(&screen), _patientId(std::move(patientId)) {
    setObjectName(QStringLiteral("spConsent"));
    _root = new QHBoxLayout(this);
    _root->setContentsMargins(0, 0, 0, 0);
    _load();
}

QCoro::Task<> ConsentRow::_load() {
    QPointer<ConsentRow> self(this);
    if (!_screen)
        co_return;
    try {
        Json r = co_await _screen->_call(
            QStringLiteral("GET"), QStringLiteral("/api/patients/") + pathSegment(_patientId) +
                                       QStringLiteral("/reminder-consent"));
        if (!self)
            co_return;
        consent = r;
    } catch (...) {
        if (!self)
            co_return;
        // Without a stored answer rebuild() draws nothing, so a failed load does not appear as an
        // unticked box.
        consent.reset();
    }
    rebuild();
}

// Receives the box's state after the click. The stored consent is not changed here: a success
// reloads it from the server, and a failure leaves it as it was for the redraw.
QCoro::Task<> ConsentRow::_set(bool granted) {
    QPointer<ConsentRow> self(this);
    QPointer<SpecialtyScreen> screen = _screen;
    if (!screen)
        co_return;
    Json body = {{"channel", "EMAIL"}, {"granted", granted}};
    const QString path = QStringLiteral("/api/patients/") + pathSegment(_patientId) +
                         QStringLiteral("/reminder-consent");
    std::function<QCoro::Task<Json>()> send = [screen, path, body]() -> QCoro::Task<Json> {
        co_return co_await screen->_call(QStringLiteral("POST"), path, body);
    };
    const auto result =
        co_await screen->_run(std::move(send), QStringLiteral("Reminder consent recorded"));
    if (!self)
        co_return;
    if (!result) {
        rebuild(); // the box shows the stored answer again
        co_return;
    }
    co_await _load();
}

void ConsentRow::rebuild() {
    clearForRedraw(_root);
    if (!consent)
        return;
    QPointer<ConsentRow> self(this);
    const Json email = jm(jv(*consent, "email"));
    const bool hasAddress = jv(email, "hasAddress") == Json(true);
    auto* box = new QCheckBox(QStringLiteral("Patient agrees to appointment reminders by email"));
    box->setObjectName(QStringLiteral("spConsentBox"));
    box->setChecked(jv(email, "consent") == Json(true));
    // The stored answer stays visible without an address, but cannot be changed.
    box->setEnabled(hasAddress);
    // Uses clicked, which setChecked does not emit, so drawing the stored answer cannot post it
    // back as a new one.
    connect(box, &QCheckBox::clicked, this, [self](bool on) {
        if (self)
            self->_set(on);
    });
    _root->addWidget(box);
    if (!hasAddress)
        _root->addWidget(pui::grey(QStringLiteral("No email address on file.")));
    // Concerns the email channel as a whole, not this patient, so consent can be recorded before
    // delivery is set up.
    const bool configured =
        jv(jm(jv(jm(jv(*consent, "channels")), "email")), "configured") == Json(true);
    _root->addWidget(pui::grey(
        (configured ? QStringLiteral("Email delivery is configured.")
                    : QStringLiteral("Email delivery is not configured, so reminders are not sent "
                                     "yet.")) +
        QStringLiteral(" SMS reminders are not operational.")));
    _root->addStretch();
}
