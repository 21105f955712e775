/*
 * Runs the signed-in shell: banners on top, the sidebar at the left, and a slim header line above
 * one page. Refresh passes, started at creation, by a timer, on a new client and when acting for
 * an organization begins or ends, ask the service for one piece of state after another, store each
 * reply and call _rebuild. _rebuild settles which page is shown and passes it to the sidebar,
 * header and page steps; each of them, like the banners, compares a signature or key and redraws
 * only on a difference. A choice in the sidebar goes through _select into the same path.
 */
#include "shell/home_screen.h"

#include "agent/agent_client.h"
#include "api/desktop_api.h"
#include "kit/common.h"
#include "kit/help_screen.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/placeholder_screen.h"
#include "kit/roles.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "platform/message_box.h"
#include "screens/account/dashboard_screen.h"
#include "screens/account/hospital_verification.h"
#include "screens/account/my_agreements.h"
#include "screens/account/my_network_profile.h"
#include "screens/billing/billing_screen.h"
#include "screens/billing/custom_fees_screen.h"
#include "screens/billing/insurance_screen.h"
#include "screens/billing/schemes_screen.h"
#include "screens/billing/services_screen.h"
#include "screens/configuration/backup_screen.h"
#include "screens/configuration/config_builder_screen.h"
#include "screens/configuration/data_import_screen.h"
#include "screens/configuration/disease_catalog_screen.h"
#include "screens/configuration/knowledge_base_screen.h"
#include "screens/configuration/mail_settings_screen.h"
#include "screens/configuration/sync_screen.h"
#include "screens/configuration/templates_screen.h"
#include "screens/diagnostics/cds_feedback_screen.h"
#include "screens/diagnostics/lab_inventory_screen.h"
#include "screens/diagnostics/lab_screen.h"
#include "screens/diagnostics/radiology_screen.h"
#include "screens/diagnostics/telemed_screen.h"
#include "screens/finance/critical_pesapal_screens.h"
#include "screens/finance/expenditure_referrals_screens.h"
#include "screens/finance/finance_screen.h"
#include "screens/finance/incidents_settlements_screens.h"
#include "screens/inpatient/inpatient_screen.h"
#include "screens/inpatient/wards_screen.h"
#include "screens/network/healthcare_network_screen.h"
#include "screens/network/network_bookings_screen.h"
#include "screens/operations/appointments_queue_screen.h"
#include "screens/operations/approvals_screen.h"
#include "screens/operations/group_tabs.h"
#include "screens/operations/handover_screen.h"
#include "screens/operations/my_shift_screen.h"
#include "screens/operations/shift_summary_screen.h"
#include "screens/operations/sla_live_screen.h"
#include "screens/operations/tasks_screen.h"
#include "screens/operations/workflows_screen.h"
#include "screens/patients/appointments_screen.h"
#include "screens/patients/checkin_screen.h"
#include "screens/patients/patients_screen.h"
#include "screens/patients/providers_screen.h"
#include "screens/patients/timeline_screen.h"
#include "screens/pharmacy/pharmacy_screen.h"
#include "screens/pharmacy/stock_screen.h"
#include "screens/platform_admin/admin_pages.h"
#include "screens/platform_admin/platform_screen.h"
#include "screens/platform_admin/review_screen.h"
#include "screens/reports/audit_screen.h"
#include "screens/reports/data_browser_screen.h"
#include "screens/reports/reports_screen.h"
#include "screens/specialty/home_visits_screen.h"
#include "screens/specialty/specialty_screen.h"
#include "screens/staff/departments_screen.h"
#include "screens/staff/role_permissions_screen.h"
#include "screens/staff/sites_screen.h"
#include "screens/staff/staff_screen.h"
#include "screens/staff/visitors_screen.h"
#include "screens/staff_tools/ai_assist_screen.h"
#include "screens/staff_tools/cds_screen.h"
#include "screens/staff_tools/equipment_screen.h"
#include "screens/staff_tools/practice_screen.h"
#include "screens/staff_tools/self_request_screen.h"
#include "screens/theatre/mortuary_screen.h"
#include "screens/theatre/physio_screen.h"
#include "screens/theatre/theatre_screen.h"
#include "screens/visits/visits_screen.h"
#include "shell/profile_screen.h"
#include "shell/staff_calls.h"
#include "shell/sync_status_bar.h"
#include "shell/update_prompt.h"
#include "shell/update_screen.h"
#include "shell/web_sidebar.h"
#include "theme.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// ---- HomeScreen ----

namespace {

// Plain text format keeps markup characters in the text, such as those in an organization's name,
// from being read as rich text.
QLabel* plain(const QString& text, const QString& name) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(name);
    return label;
}

// The frame has no parent until the caller adds it to a layout. The name serves as object name, as
// style selector and as prefix for the icon and text labels, so it must be a valid style sheet id.
// An empty icon or button text leaves that part out.
QWidget* banner(const QString& name, const QString& icon, const QString& text,
                const QString& background, const QString& buttonName = {},
                const QString& buttonText = {}, std::function<void()> onButton = {}) {
    auto* frame = new QFrame;
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("#%1 { background: %2; }").arg(name, background));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);
    if (!icon.isEmpty()) {
        auto* image = new QLabel;
        image->setObjectName(name + QStringLiteral("Icon"));
        image->setPixmap(kitPixmap(icon, 18, Theme::ink));
        row->addWidget(image);
    }
    auto* sentence = new ElidedLabel(text);
    sentence->setObjectName(name + QStringLiteral("Text"));
    row->addWidget(sentence, 1);
    if (!buttonText.isEmpty()) {
        auto* button = WebKit::btn(buttonText, std::move(onButton));
        button->setObjectName(buttonName);
        row->addWidget(button);
    }
    return frame;
}

// Strict on purpose of the callers' defaults: a missing key, a null, the string "true" or the
// number 1 all count as false. The object test comes first because value() throws on other JSON
// types.
bool isTrue(const Json& record, const char* key) {
    return record.is_object() && record.value(key, Json(false)) == Json(true);
}

// The list written out, or null, so two replies compare as the service wrote them.
QString textForm(const std::optional<QStringList>& sections) {
    // An unknown list and an empty one must not compare equal, hence "null" against "[]".
    if (!sections)
        return QStringLiteral("null");
    return QStringLiteral("[") + sections->join(QStringLiteral(", ")) + QStringLiteral("]");
}

} // namespace

HomeScreen::HomeScreen(DesktopApi& api, AgentClient& agent, std::optional<QString> notice,
                       std::function<void()> signOut, QWidget* parent)
    : QWidget(parent), _api{&api}, _agent(agent), _notice(std::move(notice)),
      _signOut(std::move(signOut)) {
    setObjectName(QStringLiteral("homeScreen"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    _banners = new QVBoxLayout;
    _banners->setSpacing(0);
    root->addLayout(_banners);
    {
        // Said as soon as a reply tells of it, drawn after that reply is handled.
        QPointer<HomeScreen> self(this);
        // This is one shared hook, not a signal: assigning it replaces what was there, and the
        // destructor sets it to null. The lambda holds a guarded pointer, so a call that is still
        // queued when the shell goes finds null.
        DatabaseReach::changed = [self] {
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->_rebuildBanners();
            });
        };
    }
    _body = new QHBoxLayout;
    _body->setSpacing(0);
    root->addLayout(_body, 1);
    _pageColumn = new QVBoxLayout;
    _pageColumn->setSpacing(0);
    _body->addLayout(_pageColumn, 1);

    // The landing page is drawn from the token's role alone, before any reply has come. The
    // refresh started after it fills in names, sections and banners as they arrive.
    _tab = landingTab(_role());
    _rebuild();
    _startRefresh();

    QPointer<HomeScreen> self(this);
    // The watcher gets a function that looks the shell up at each use, not a fixed pointer, so it
    // receives null once the shell is gone.
    _callWatcher =
        new IncomingCallWatcher([self]() -> QWidget* { return self.data(); }, *_api, this);
    _callWatcher->start();

    _actAsSubscription = connect(&ActAs::instance(), &ActAs::changed, this, &HomeScreen::_onActAs);

    _refreshTimer = new QTimer(this);
    _refreshTimer->setInterval(refreshInterval);
    connect(_refreshTimer, &QTimer::timeout, this, &HomeScreen::_startRefresh);
    _refreshTimer->start();

    _eventSubscription = connect(&_agent, &AgentClient::events, this, [this](const Json& event) {
        if (js(event, "event") == QStringLiteral("update-install-request") && isMounted(this))
            installUpdateAndExit(_agent, this);
    });
}

// The ActAs connection is cut before ActAs::exit(), so a change signal from that exit cannot run
// _onActAs and rebuild a shell that is being destroyed. Leaving here also means the acting state
// does not outlive the session's shell.
HomeScreen::~HomeScreen() {
    DatabaseReach::changed = nullptr;
    disconnect(_actAsSubscription);
    ActAs::exit();
    if (_callWatcher)
        _callWatcher->stop();
    if (_refreshTimer)
        _refreshTimer->stop();
    disconnect(_eventSubscription);
}

// Does nothing for the client already in use. Otherwise the watcher and the page are both made
// again, as each was built on the old client; emptying _pageKey is what forces the page, since its
// key would otherwise match and the old widget would stay.
void HomeScreen::setApi(DesktopApi& api) {
    if (&api == _api.p)
        return;
    _api.p = &api;
    if (_callWatcher) {
        _callWatcher->stop();
        _callWatcher->deleteLater();
    }
    QPointer<HomeScreen> self(this);
    _callWatcher =
        new IncomingCallWatcher([self]() -> QWidget* { return self.data(); }, *_api, this);
    _callWatcher->start();
    // The page shown is made again on the new client; the chosen page stays.
    _pageKey.clear();
    _rebuild();
    _startRefresh();
}

void HomeScreen::showNotice(const QString& notice) {
    _notice = notice;
    _rebuildBanners();
}

// Show events can come more than once, for example after the window was hidden, so _prompted
// limits the focus rule and the update prompt to the first one.
void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_prompted)
        return;
    _prompted = true;
    // A new sign-in starts with the page's own control focused, or none: never a banner's
    // button, which the window would otherwise pick as its first control.
    QWidget* focused = window()->focusWidget();
    bool inBanner = false;
    for (int i = 0; i < _banners->count(); ++i)
        if (QWidget* w = _banners->itemAt(i)->widget(); w && focused && w->isAncestorOf(focused))
            inBanner = true;
    // Focus moves to the shell itself in three cases: nothing has it, it lies outside the shell,
    // or it sits in a banner. A control of the page that already has the focus keeps it.
    if (!focused || !isAncestorOf(focused) || inBanner)
        setFocus(Qt::OtherFocusReason);
    QPointer<HomeScreen> self(this);
    // Queued so that the prompt opens after this show event has been handled, with a second check
    // that the shell still exists by then.
    QTimer::singleShot(0, this, [self] {
        if (self && isMounted(self))
            promptForUpdateOnOpen(self.data(), self->_agent);
    });
}

// Read from the token at each call and not kept, so a new client or a changed token takes effect
// at the next rebuild.
std::optional<QString> HomeScreen::_role() const {
    return roleFromToken(_api->accessToken);
}

bool HomeScreen::_acting() const {
    return ActAs::current().has_value();
}

NavItems HomeScreen::_visible() const {
    return visibleNav(_role(), _acting(), _sections, _practiceSections);
}

// Falls back without changing _tab. If _tab is 70 and newly arrived sections hide that entry, the
// first visible page is shown; should 70 become visible again, the user's choice returns. The
// profile page is accepted even when it is not among the entries, and it is the answer when there
// are none.
int HomeScreen::shownPage() const {
    const NavItems entries = _visible();
    if (_tab == Page::profile)
        return _tab;
    for (const NavItem& item : entries)
        if (item.id == _tab)
            return _tab;
    return entries.isEmpty() ? Page::profile : entries.first().id;
}

// The back entry is an action, not a page: _tab is left alone here and _onActAs picks the next
// page when the acting state changes.
void HomeScreen::_select(int id) {
    if (id == Page::backToPlatform) {
        ActAs::exit();
        return;
    }
    _tab = id;
    _rebuild();
}

// Site name and feature flags belong to the clinic just left, so they are dropped before the
// rebuild. Clearing _siteName also makes _refresh ask for it again, as that step is skipped while
// a name is known. Entering leads to the sites page, leaving to the network page.
void HomeScreen::_onActAs() {
    if (!isMounted(this))
        return;
    _siteName.reset();
    _featureFlags.reset();
    _tab = _acting() ? Page::sites : Page::network;
    _rebuild();
    _startRefresh();
}

void HomeScreen::_confirmSignOut() {
    const bool yes = MessageBox::confirm(
        this, QStringLiteral("Log out?"),
        QStringLiteral("Your records stay saved on this computer. You will need to sign in "
                       "again to continue."),
        QStringLiteral("Log out"), QStringLiteral("Cancel"));
    if (yes && _signOut)
        _signOut();
}

// Returns at most one sentence, the most basic trouble first: not configured, then overdue, then a
// failed last run. An empty state means nothing has been reported yet and gives no warning. For
// example, configured true, overdue false and lastError null gives null, while the same state with
// an error text gives the "latest backup failed" sentence.
std::optional<QString> HomeScreen::_backupWarning(const Json& backupState) {
    if (!backupState.is_object() || backupState.empty())
        return std::nullopt;
    // A lastSuccessAt that cannot be parsed is worded as no backup made yet.
    const auto at = parseIsoDateTime(js(backupState, "lastSuccessAt"));
    const QString phrase = at ? QStringLiteral("Last backup: ") + dayDateTime(*at)
                              : QStringLiteral("No backup has been made yet");
    // A null error is no error.
    const bool hasError = !jv(backupState, "lastError").is_null();
    // Because isTrue is strict, a reply without a configured key counts as not set up.
    if (!isTrue(backupState, "configured"))
        return QStringLiteral("Automatic backups are not set up. ") + phrase +
               QStringLiteral(". If this computer fails, records could be lost. Open Backup to "
                              "choose a backup folder.");
    if (isTrue(backupState, "overdue"))
        return QStringLiteral("Backups are overdue. ") + phrase + QStringLiteral(".") +
               (hasError ? QStringLiteral(" ") + js(backupState, "lastError")
                         : QStringLiteral(" Check that the backup folder or drive is connected."));
    if (hasError)
        return QStringLiteral("The latest backup failed: ") + js(backupState, "lastError") +
               QStringLiteral(" ") + phrase + QStringLiteral(".");
    return std::nullopt;
}

// ---- Refresh ----

void HomeScreen::_startRefresh() {
    // Neither task is awaited: each runs to its first wait and continues from the event queue, so
    // the presence report does not hold up the refresh, nor either of them the caller.
    _refresh();
    _reportPresence();
}

QCoro::Task<> HomeScreen::_reportPresence() {
    QPointer<HomeScreen> self(this);
    const std::optional<QString> role = _role();
    if (!role || isPlatformRole(role) || *role == Roles::NETWORK_PRACTITIONER)
        co_return; // no clinic's staff member
    const auto now = std::chrono::steady_clock::now();
    // At most one report a minute, however often refreshes are started. After a report at second
    // 0, a refresh at second 40 sends nothing and one at second 65 sends again. The steady clock
    // keeps this right when the computer's time is changed.
    if (_presenceAt && now - *_presenceAt < std::chrono::minutes(1))
        co_return;
    // Set before the request goes out, so a second call during the wait is held back too; the
    // handler below undoes it on failure.
    _presenceAt = now;
    ++_presenceReports;
    // The sidebar's own label is preferred; the title is used when the chosen page is not among
    // the visible entries. The text is cut to 64 characters when the body is built.
    QString page = _title(_tab);
    for (const NavItem& item : _visible())
        if (item.id == _tab)
            page = item.label;
    const Json body = {{"currentModule", page.left(64).toStdString()}};
    try {
        co_await _api->postJson(QStringLiteral("/api/presence/heartbeat"), body);
    } catch (...) {
        // A lost report is sent again at the next refresh.
        if (self)
            _presenceAt.reset();
    }
}

// Keeps a late reply from overwriting a newer one. If overlapping passes send status requests 4
// and 5 and reply 5 arrives first, _stored becomes 5 and reply 4 is refused. Each step counts for
// itself, and a request that fails stores nothing, so an older successful reply is still accepted.
bool HomeScreen::_accept(Step step, quint64 ticket) {
    if (ticket <= _stored[step])
        return false;
    _stored[step] = ticket;
    return true;
}

// The steps run one after another, each in its own handler, so a failed request leaves its old
// value standing and the next step still runs. After each wait, and again after each handler, self
// must be tested before a member is touched, because the shell may have been deleted meanwhile.
// Overlapping passes are expected; the tickets sort them out.
QCoro::Task<> HomeScreen::_refresh() {
    QPointer<HomeScreen> self(this);
    ++_passes;
    const std::optional<QString> role = _role();

    try {
        // The number is taken before sending, so tickets follow the order of the requests and not
        // that of the replies.
        const quint64 ticket = ++_sent[StatusStep];
        Json status = co_await _api->getStatus();
        if (!self)
            co_return;
        if (_accept(StatusStep, ticket)) {
            // A reply that is not an object is stored as an empty one, which the banners then show
            // as offline.
            _status = status.is_object() ? std::move(status) : Json::object();
            _rebuild();
        }
    } catch (...) {
    }
    if (!self)
        co_return;

    // Only asked while no name is known. An empty site list or a failure leaves it unset, and the
    // next pass tries again.
    if (!_siteName && usesAdminPortal(role)) {
        try {
            const quint64 ticket = ++_sent[SiteNameStep];
            const Json sites = co_await _api->listSites();
            if (!self)
                co_return;
            const JsonList list = rows(sites);
            if (!list.isEmpty() && _accept(SiteNameStep, ticket)) {
                _siteName = jsonText(jv(list.first(), "name"));
                _rebuild();
            }
        } catch (...) {
        }
        if (!self)
            co_return;
    }

    try {
        const quint64 ticket = ++_sent[SectionsStep];
        const Json reply = co_await _api->sendJson(QStringLiteral("GET"),
                                                   QStringLiteral("/api/role-permissions/my-role"));
        if (!self)
            co_return;
        // Stays null when the reply carries no array, which visibleNav receives as a different
        // case from an array without entries.
        std::optional<QStringList> sections;
        const Json& list = jv(reply, "sections");
        if (list.is_array()) {
            sections = QStringList();
            for (const Json& key : list)
                sections->append(jsonText(key));
        }
        // _accept stands first because it also records the ticket: a reply that brings the same
        // sections must still outdate the requests sent before it.
        if (_accept(SectionsStep, ticket) && textForm(sections) != textForm(_sections)) {
            _sections = sections;
            _rebuild();
        }
    } catch (...) {
    }
    if (!self)
        co_return;

    try {
        // One ticket covers both requests of this step, the site list and the first site's
        // settings, so a reply is ranked by when its step began.
        const quint64 ticket = ++_sent[FlagsStep];
        const Json sites = co_await _api->listSites();
        if (!self)
            co_return;
        const JsonList list = rows(sites);
        if (!list.isEmpty()) {
            const QString path = QStringLiteral("/api/sites/") +
                                 ApiBase::segment(jsonText(jv(list.first(), "id"))) +
                                 QStringLiteral("/settings");
            const Json reply = co_await _api->sendJson(QStringLiteral("GET"), path);
            if (!self)
                co_return;
            const Json& settings = jv(reply, "settings");
            const Json& flags = jv(settings, "featureFlags");
            if (_accept(FlagsStep, ticket)) {
                // From here on the flags count as known. A reply without a featureFlags object
                // becomes an empty object, and _gate then closes every module it guards, whereas
                // the unset state before leaves them open.
                _featureFlags = settings.is_object() && flags.is_object() ? flags : Json::object();
                _rebuild();
            }
        }
    } catch (...) {
    }
    if (!self)
        co_return;

    if (!_practiceChecked && !isPlatformRole(role)) {
        // Asked once per shell, also when overlapping passes both reach this step.
        _practiceChecked = true;
        try {
            const Json practice =
                co_await _api->sendJson(QStringLiteral("GET"), QStringLiteral("/api/practice/me"));
            if (!self)
                co_return;
            QStringList approved;
            // The array test must come before the subscript, since reading a missing key of a
            // const JSON object is undefined. The conditional yields a copy that lives as long as
            // the loop; anything but an array is treated as no approved modules.
            for (const Json& code : jv(practice, "approvedModules").is_array()
                                        ? practice["approvedModules"]
                                        : Json::array())
                approved << jsonText(code);
            // A trading name that is present and not null is what marks the user as having a
            // practice. Without one, _practiceSections stays unset and the role's normal pages
            // remain.
            if (practice.is_object() && !practice.empty() && practice.contains("tradingName") &&
                !practice["tradingName"].is_null()) {
                _practiceSections =
                    practiceSectionSet(approved.contains(QStringLiteral("PHYSIOTHERAPY")));
                _rebuild();
            }
        } catch (...) {
        }
        if (!self)
            co_return;
    }

    try {
        // This step and the next ask the service link, not the API client, so they can succeed
        // while API requests fail.
        const quint64 ticket = ++_sent[UpdateStep];
        Json update = co_await _agent.updateStatus();
        if (!self)
            co_return;
        if (_accept(UpdateStep, ticket)) {
            _updateState = update.is_object() ? std::move(update) : Json::object();
            _rebuild();
        }
    } catch (...) {
    }
    if (!self)
        co_return;

    try {
        const quint64 ticket = ++_sent[BackupStep];
        Json backup = co_await _agent.backupStatus();
        if (!self)
            co_return;
        if (_accept(BackupStep, ticket)) {
            _backupState = backup.is_object() ? std::move(backup) : Json::object();
            _rebuild();
        }
    } catch (...) {
    }
}

// ---- Rebuild ----

void HomeScreen::_rebuild() {
    // Worked out once and passed on, so sidebar, header and page agree on the page within one
    // rebuild.
    const int shown = shownPage();
    // A banner or header drawn again resizes the page under it; the page kept stays where
    // the user scrolled it (the patient panel jumped to its top on such a pass).
    QList<QPair<QPointer<QScrollBar>, int>> scrolled;
    // Only areas scrolled away from the top are noted; the others have nothing to restore.
    if (_page)
        for (auto* area : _page->findChildren<QAbstractScrollArea*>())
            if (area->verticalScrollBar()->value() > 0)
                scrolled.append({area->verticalScrollBar(), area->verticalScrollBar()->value()});
    QPointer<QWidget> kept = _page;
    _rebuildBanners();
    _rebuildSidebar(shown);
    _rebuildHeader(shown);
    _rebuildPage(shown);
    // If the page was replaced, the noted positions belong to the old one and the new page starts
    // at its top.
    if (scrolled.isEmpty() || _page != kept)
        return;
    // Runs now and once more from the event queue, so the bars are held by guarded pointers in a
    // copied list. A position beyond the current maximum is skipped: with 400 noted and a maximum
    // of 250 nothing moves, and the second run sets 400 if the layout has grown enough by then.
    const auto restore = [scrolled] {
        for (const auto& [bar, value] : scrolled)
            if (bar && bar->value() != value && value <= bar->maximum())
                bar->setValue(value);
    };
    restore();
    // Once more after the layouts have settled.
    QTimer::singleShot(0, this, restore);
}

// Collects the banners first, then compares, then draws. Everything shown must enter the
// signature, or a change to it would not appear until something else changes.
void HomeScreen::_rebuildBanners() {
    struct Banner {
        QString name, icon, text, background, buttonName, buttonText;
        std::function<void()> onButton;
    };
    // The order of appending is the order on screen; the sync strip and the offline line follow
    // below these.
    QList<Banner> shown;
    if (_notice)
        shown.append(
            {QStringLiteral("noticeBanner"), {}, *_notice, Theme::page.name(), {}, {}, {}});
    if (DatabaseReach::lost())
        shown.append({QStringLiteral("databaseBanner"),
                      QStringLiteral("warning"),
                      QStringLiteral("The clinic's database server cannot be reached. Nothing "
                                     "was saved by the request that failed; try again once it "
                                     "is back."),
                      QStringLiteral("#FEE2E2"),
                      {},
                      {},
                      {}});
    // Hiding applies to the backup banner as a whole, so a different warning text does not bring
    // it back while this shell lives.
    if (const auto warning = _backupWarning(_backupState); warning && !_backupPutAside)
        shown.append({QStringLiteral("backupBanner"), QStringLiteral("warning"), *warning,
                      QStringLiteral("#FEF3C7"), QStringLiteral("backupSettings"),
                      QStringLiteral("Backup settings"), [this] { _select(Page::backup); }});
    const Json& available = jv(_updateState, "available");
    if (_updateState.contains("available")) {
        QString text = QStringLiteral("Update available: version ") + js(available, "version");
        if (isTrue(available, "required"))
            text += QStringLiteral(" (required)");
        text += QStringLiteral(". ");
        text += isTrue(_updateState, "downloaded")
                    ? QStringLiteral("Ready to install.")
                    : QStringLiteral("Downloading in the background.");
        shown.append({QStringLiteral("updateBanner"), QStringLiteral("system-update"), text,
                      QStringLiteral("#DBEAFE"), QStringLiteral("updatesButton"),
                      QStringLiteral("Updates"), [this] { _select(Page::updates); }});
    }
    const bool online = isTrue(_status, "online");
    const Json& syncRecord = jv(_status, "sync");
    const Json sync = syncRecord.is_object() ? syncRecord : Json::object();
    // The same count of waiting records as the sync strip, and the unsent e-mails.
    const QString offline =
        online ? QString()
               : offlineText(sync, static_cast<qint64>(jn(jv(jv(_status, "outbox"), "queued"))));
    // Drawn again only when something they show changed: a refresh pass that brings the
    // same state leaves the focus and the page where they are.
    const SyncSummary summary = summarise(sync, online);
    // Control characters separate the parts, so texts that differ only in where one ends and the
    // next begins still give different signatures. Name and text are enough for a banner, because
    // its icon, colour and button are fixed by its name.
    QStringList parts{summary.text, summary.chips.join(QLatin1Char('\x01')),
                      QString::number(summary.level), online ? QStringLiteral("1") : QString(),
                      offline};
    for (const Banner& b : shown)
        parts << b.name << b.text;
    const QString signature = parts.join(QLatin1Char('\x02'));
    // The count makes the first call draw even if the signature should match. Later it stays above
    // zero, as each redraw adds the sync strip.
    if (signature == _bannerSignature && _banners->count() > 0)
        return;
    _bannerSignature = signature;

    // Noted before the banners are cleared, because the focused button goes with them. Focus is
    // restored by object name, so only a named control can get it back, and only if its banner is
    // drawn again.
    QWidget* focused = focusWidget();
    QString focusedName;
    for (int i = 0; i < _banners->count(); ++i)
        if (QWidget* w = _banners->itemAt(i)->widget(); w && focused && w->isAncestorOf(focused))
            focusedName = focused->objectName();
    clearLayout(_banners);
    for (const Banner& b : shown) {
        QWidget* frame =
            banner(b.name, b.icon, b.text, b.background, b.buttonName, b.buttonText, b.onButton);
        if (b.name == QStringLiteral("backupBanner")) {
            // Put aside until the next sign-in.
            auto* aside = new QToolButton;
            aside->setObjectName(QStringLiteral("backupPutAside"));
            aside->setToolTip(QStringLiteral("Hide until the next sign-in"));
            aside->setIcon(kitIcon(QStringLiteral("close"), Theme::ink));
            aside->setAutoRaise(true);
            connect(aside, &QToolButton::clicked, this, [this] {
                _backupPutAside = true;
                _rebuildBanners();
            });
            frame->layout()->addWidget(aside);
        }
        _banners->addWidget(frame);
    }
    _banners->addWidget(new SyncStatusBar(sync, online, [this] { _select(Page::sync); }));
    if (!online)
        _banners->addWidget(banner(QStringLiteral("offlineBanner"), QStringLiteral("cloud-off"),
                                   offline, QStringLiteral("#F3F4F6")));
    if (!focusedName.isEmpty())
        if (auto* again = findChild<QWidget*>(focusedName))
            again->setFocus();
}

namespace {
// The whole name of the person signed in, read from the access token's claims.
std::optional<QString> personName(const std::optional<QString>& token) {
    if (!token)
        return std::nullopt;
    const QStringList parts = token->split(QLatin1Char('.'));
    if (parts.size() < 2)
        return std::nullopt;
    // The second part of a token holds the claims, written as base64url without padding. They are
    // decoded here just to display a name.
    const QByteArray bytes = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // With exceptions switched off, broken JSON comes back as a discarded value, which fails the
    // object test below.
    const Json claims = Json::parse(bytes.toStdString(), nullptr, false);
    if (!claims.is_object())
        return std::nullopt;
    // The first key with visible text wins: a name of blanks is trimmed to nothing and fullName is
    // tried next.
    for (const char* key : {"name", "fullName"})
        if (claims.contains(key) && claims[key].is_string()) {
            const QString name = QString::fromStdString(claims[key].get<std::string>()).trimmed();
            if (!name.isEmpty())
                return name;
        }
    return std::nullopt;
}
} // namespace

void HomeScreen::_rebuildSidebar(int shown) {
    const Json& clinic = jv(_status, "clinic");
    std::optional<QString> clinicName;
    if (clinic.is_string())
        clinicName = jsonText(clinic);
    const NavItems entries = _visible();
    // Drawn again only when something it shows changed, so its scroll position survives the
    // refresh passes.
    const std::optional<QString> person = personName(_api->accessToken);
    // The placeholder character stands for a missing value, so a clinic without a name and one
    // with an empty name do not look the same to the signature.
    QStringList parts{clinicName.value_or(QStringLiteral("\x01")),
                      _siteName.value_or(QStringLiteral("\x01")),
                      person.value_or(QStringLiteral("\x01"))};
    for (const NavItem& item : entries)
        parts << QString::number(item.id);
    const QString signature = parts.join(QLatin1Char('\x02'));
    auto* current = static_cast<WebSidebar*>(_sidebar);
    if (current && signature == _sidebarSignature) {
        // A mere change of page ends here: the selection moves and the widget stays, with its
        // scroll position and focus.
        current->setSelected(shown);
        return;
    }
    _sidebarSignature = signature;
    // Position and focus have to be read while the old sidebar is still in place; both are given
    // to the new one at the end.
    const int scrolled = current ? current->scrollPosition() : 0;
    const bool hadFocus = current && current->isAncestorOf(focusWidget());
    if (_sidebar) {
        // Removing the parent takes the old sidebar out of the layout and out of name searches at
        // once. The deletion itself waits, since one of its own buttons may be what led here
        // through _select.
        _sidebar->hide();
        _sidebar->setParent(nullptr);
        _sidebar->deleteLater();
    }
    auto* fresh = new WebSidebar(
        entries, shown, [this](int id) { _select(id); }, _role(), clinicName, _siteName,
        [this] { _confirmSignOut(); });
    // The staff chip names the person signed in, not the role alone.
    if (person) {
        // The labels are found by object name, and a sidebar that lacks one of them is simply left
        // as it is.
        if (auto* chip = fresh->findChild<ElidedLabel*>(QStringLiteral("sidebarRole")))
            chip->setFullText(*person + QStringLiteral(" · ") + roleLabel(_role()));
        if (auto* tile = fresh->findChild<QPushButton*>(QStringLiteral("sidebarProfile"))) {
            tile->setText(*person + QLatin1Char('\n') + roleLabel(_role()));
            tile->setToolTip(QStringLiteral("My Profile"));
        }
    }
    _sidebar = fresh;
    _body->insertWidget(0, _sidebar);
    fresh->setScrollPosition(scrolled);
    // Focus goes to the tile of the page shown, whichever control of the old sidebar had it; if
    // that page has no tile, focus is left alone.
    if (hadFocus)
        if (QPushButton* tile = fresh->tile(shown))
            tile->setFocus();
}

void HomeScreen::_rebuildHeader(int shown) {
    const std::optional<QString> who = _role();
    // The final "1" tells acting for an organization with an empty name apart from not acting at
    // all.
    const QString signature = QStringList{QString::number(shown), who.value_or(QString()),
                                          ActAs::current() ? ActAs::current()->name : QString(),
                                          ActAs::current() ? QStringLiteral("1") : QString()}
                                  .join(QLatin1Char('\x02'));
    // _headerBuilt is needed next to the signature because _header alone proves nothing: for roles
    // without a header it stays null after a completed pass.
    if (_headerBuilt && signature == _headerSignature)
        return;
    _headerBuilt = true;
    _headerSignature = signature;
    if (_header) {
        _header->hide();
        _header->setParent(nullptr);
        _header->deleteLater();
        _header = nullptr;
    }
    const std::optional<QString> role = _role();
    if (!usesAdminPortal(role) && !isPlatformRole(role))
        return;
    // A slim line saying where the user is (and for whom), not a second page header: the
    // page's own header below carries its title and buttons, "Add User" and "Add Satellite"
    // among them.
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("pageHeader"));
    bar->setFixedHeight(30);
    bar->setStyleSheet(
        QStringLiteral("#pageHeader { background: %1; border-bottom: 1px solid %2; }")
            .arg(Theme::page.name(), Theme::lines.name()));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(kPageMargin, 0, kPageMargin, 0);
    row->setSpacing(8);
    auto* stripe = new QFrame;
    stripe->setFixedSize(3, 12);
    stripe->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 1px;").arg(Theme::primary.name()));
    row->addWidget(stripe);
    QString title = _title(shown);
    if (const auto& org = ActAs::current())
        title = QStringLiteral("Acting for ") + org->name + QStringLiteral(" \u00B7 ") + title;
    auto* titleLabel = plain(title, QStringLiteral("pageTitle"));
    // plain() turns wrapping on, and a second line would not fit the fixed height of 30 pixels.
    titleLabel->setWordWrap(false);
    titleLabel->setStyleSheet(
        QStringLiteral("font-size: 12px; font-weight: 500; color: %1;").arg(Theme::muted.name()));
    row->addWidget(titleLabel, 1);
    _header = bar;
    _pageColumn->insertWidget(0, _header);
}

// The page is replaced only when its key changes, so refresh passes leave typed text and open
// selections alone. _pageFor returns merely a key and a maker, which makes asking it on every pass
// cheap; make() runs only after the old page has been taken out. Anything that must lead to a new
// page has to show in the key or empty _pageKey first.
void HomeScreen::_rebuildPage(int shown) {
    PageBuild build = _pageFor(shown);
    if (_page && build.key == _pageKey)
        return;
    if (_page) {
        _page->hide();
        _page->setParent(nullptr);
        _page->deleteLater();
    }
    _pageKey = build.key;
    _page = build.make();
    _pageColumn->addWidget(_page, 1);
}

HomeScreen::PageBuild HomeScreen::_gate(const QString& flag, const QString& module,
                                        PageBuild page) const {
    // While the flags are unknown the page is let through. If the flags then arrive without
    // radiologyEnabled set to true, the key changes from "RadiologyScreen" to
    // "notice:radiologyEnabled", and _rebuildPage puts the notice in the page's place.
    if (!_featureFlags || jv(*_featureFlags, flag.toStdString()) == Json(true))
        return page;
    // The key names the flag, not the page, so two entries behind the same flag and module, such
    // as 89 and 90, share one notice widget.
    return {QStringLiteral("notice:") + flag, [module] {
                auto* notice = WebKit::center(
                    module + QStringLiteral(" module is not enabled for this site. Contact your "
                                            "administrator to enable it."));
                notice->setObjectName(QStringLiteral("moduleNotice"));
                return static_cast<QWidget*>(notice);
            }};
}

HomeScreen::PageBuild HomeScreen::_placeholder(const QString& screen, int id,
                                               const QString& key) const {
    const QString title = _title(id);
    // Without a key of its own, an entry is known by its screen name; entries sharing a screen
    // need separate keys, or moving between them would keep the first one's title.
    return {key.isEmpty() ? screen : key, [screen, title] {
                return static_cast<QWidget*>(new PlaceholderScreen(screen, title));
            }};
}

namespace {
// The shell's button in its page's own header.
QWidget* shellAction(const QString& text, const QString& name, std::function<void()> onPress) {
    auto* add =
        WebKit::btn(text, std::move(onPress), {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(name);
    return add;
}

// What the header's buttons reach: the operation of the page while that page exists.
template <class Screen>
QCoro::Task<> onPage(QPointer<Screen> page, QCoro::Task<> (Screen::*operation)()) {
    // The page is held by a guarded pointer and tested when the button is pressed, so an operation
    // kept from a page since replaced does nothing.
    if (page)
        co_await (page.data()->*operation)();
}
} // namespace

// Maps an entry's id to a key and a maker without creating a widget. Ids with the same key share
// one page and keep it when the user moves between them, so a key must differ wherever the content
// should. The branches after the switch are tried in order, and the last return takes what is
// left.
HomeScreen::PageBuild HomeScreen::_pageFor(int id) {
    const std::optional<QString> role = _role();
    const PageBuild dashboard = {QStringLiteral("DashboardScreen"), [this, role] {
                                     return static_cast<QWidget*>(new DashboardScreen(
                                         _api, role, userNameFromToken(_api->accessToken),
                                         [this](int page) { _select(page); }));
                                 }};
    switch (id) {
    case -1:
        // The sites page is for the admin portal, or for a platform role while it acts for a
        // clinic. A platform role that is not acting, or a user with practice sections, gets the
        // dashboard under the same id.
        if ((usesAdminPortal(role) || (isPlatformRole(role) && _acting())) && !_practiceSections)
            return {QStringLiteral("SitesScreen"), [this] {
                        auto* screen = new SitesScreen(_api);
                        QPointer<SitesScreen> page(screen);
                        // The header button reads _sitesKey when it is pressed, so it reaches the
                        // operation of the page made last.
                        _sitesKey.run = [page] { return onPage(page, &SitesScreen::addSatellite); };
                        screen->headerActions = [this] {
                            return QList<QWidget*>{shellAction(QStringLiteral("Add Satellite"),
                                                               QStringLiteral("addSatellite"),
                                                               [this] {
                                                                   if (_sitesKey.run)
                                                                       _sitesKey.run();
                                                               })};
                        };
                        // Called after headerActions is set, so that the page draws its header
                        // with the button in it.
                        screen->rebuild();
                        return static_cast<QWidget*>(screen);
                    }};
        return dashboard;
    case 0:
        return {QStringLiteral("PatientsScreen"),
                [this, role] { return static_cast<QWidget*>(new PatientsScreen(*_api, role)); }};
    case 1:
        return {QStringLiteral("VisitsScreen"),
                [this, role] { return static_cast<QWidget*>(new VisitsScreen(_api, role)); }};
    case 2:
        return {QStringLiteral("PharmacyScreen"),
                [this, role] { return static_cast<QWidget*>(new PharmacyScreen(*_api, role)); }};
    case 3:
        return _screen<AppointmentsScreen>(QStringLiteral("AppointmentsScreen"));
    case 4:
        return _screen<LabScreen>(QStringLiteral("LabScreen"));
    case 5:
        return {QStringLiteral("StockScreen"),
                [this] { return static_cast<QWidget*>(new StockScreen(*_api)); }};
    case 6:
        return {QStringLiteral("ReportsScreen"),
                [this, role] { return static_cast<QWidget*>(new ReportsScreen(*_api, role)); }};
    case 7:
        return {QStringLiteral("StaffScreen"), [this] {
                    auto* screen = new StaffScreen(_api);
                    QPointer<StaffScreen> page(screen);
                    _staffKey.run = [page] { return onPage(page, &StaffScreen::_add); };
                    // Other roles get the same page without the button, and then no second
                    // rebuild() is needed.
                    if (usesAdminPortal(_role()) || isPlatformRole(_role())) {
                        screen->headerActions = [this] {
                            return QList<QWidget*>{shellAction(QStringLiteral("Add User"),
                                                               QStringLiteral("addUser"), [this] {
                                                                   if (_staffKey.run)
                                                                       _staffKey.run();
                                                               })};
                        };
                        screen->rebuild();
                    }
                    return static_cast<QWidget*>(screen);
                }};
    case 8:
        return _screen<MailSettingsScreen>(QStringLiteral("MailSettingsScreen"));
    case 9:
        return {QStringLiteral("BackupScreen"), [this, role] {
                    QPointer<HomeScreen> self(this);
                    BackupScreen::Hooks hooks;
                    // The page receives the sign-out action itself, so signing out from there does
                    // not pass through the question in _confirmSignOut.
                    hooks.signOut = _signOut;
                    // The banner follows each schedule change at once.
                    hooks.scheduleChanged = [self](const Json& status) {
                        if (!self)
                            return;
                        // Takes a new ticket and marks it stored at once, so a backup request
                        // still under way cannot bring back the state from before the change. With
                        // ticket 7 on its way, both counters become 8 and reply 7 is refused by
                        // _accept.
                        self->_stored[BackupStep] = ++self->_sent[BackupStep];
                        self->_backupState = status;
                        self->_rebuildBanners();
                    };
                    return static_cast<QWidget*>(new BackupScreen(_agent, role, hooks));
                }};
    case 10:
        return _screen<SyncScreen>(QStringLiteral("SyncScreen"));
    case 11:
        return _screen<ReviewScreen>(QStringLiteral("ReviewScreen"));
    case 13:
        return dashboard;
    case 20:
        return _screen<DepartmentsScreen>(QStringLiteral("DepartmentsScreen"));
    case 21:
        return _screen<ProvidersScreen>(QStringLiteral("ProvidersScreen"));
    case 22:
        return _screen<ServicesScreen>(QStringLiteral("ServicesScreen"));
    case 23:
        return {QStringLiteral("CustomFeesScreen"),
                [this, role] { return static_cast<QWidget*>(new CustomFeesScreen(_api, role)); }};
    case 24:
        return _screen<InsuranceScreen>(QStringLiteral("InsuranceScreen"));
    case 25:
        return _screen<SchemesScreen>(QStringLiteral("SchemesScreen"));
    case 27:
        return {QStringLiteral("SettlementsScreen"),
                [this, role] { return static_cast<QWidget*>(new SettlementsScreen(*_api, role)); }};
    case 28:
        return {QStringLiteral("WardsScreen"),
                [this, role] { return static_cast<QWidget*>(new WardsScreen(_api, role)); }};
    case 29:
        return _screen<IncidentsAdminScreen>(QStringLiteral("IncidentsAdminScreen"));
    case 30:
        return _screen<AuditScreen>(QStringLiteral("AuditScreen"));
    case 31:
        return {QStringLiteral("DiseaseCatalogScreen"), [this, role] {
                    return static_cast<QWidget*>(new DiseaseCatalogScreen(*_api, role));
                }};
    case 32:
    case 53:
    case 54:
    case 55:
        // All four ids share this key, so going from one to another keeps the same tabs widget and
        // whatever tab is open in it.
        return {QStringLiteral("GroupTabsScreen:shifts"), [this] {
                    return static_cast<QWidget*>(
                        new GroupTabsScreen(*_api, QStringLiteral("shifts")));
                }};
    case 33:
        return _screen<TemplatesScreen>(QStringLiteral("TemplatesScreen"));
    case 34:
    case 52:
        return {QStringLiteral("GroupTabsScreen:sla"), [this] {
                    return static_cast<QWidget*>(new GroupTabsScreen(*_api, QStringLiteral("sla")));
                }};
    case 35:
        return _screen<WorkflowsScreen>(QStringLiteral("WorkflowsScreen"));
    case 36:
    case 37:
        // Here the keys differ although the maker is the same, so moving between the two entries
        // makes the screen anew.
        return {id == 36 ? QStringLiteral("cfg36") : QStringLiteral("cfg37"),
                [this] { return static_cast<QWidget*>(new ConfigBuilderScreen(*_api, 0)); }};
    case 38:
        return _screen<KnowledgeBaseScreen>(QStringLiteral("KnowledgeBaseScreen"));
    case 39:
        return _screen<RolePermissionsScreen>(QStringLiteral("RolePermissionsScreen"));
    case 40:
        return _screen<MonitoringScreen>(QStringLiteral("MonitoringScreen"));
    case 42:
        // The role decides between two screens under one id; for other roles the key equals that
        // of entry 40, so both entries show the same widget.
        if (isPlatformRole(role))
            return _screen<CacheResetScreen>(QStringLiteral("CacheResetScreen"));
        return _screen<MonitoringScreen>(QStringLiteral("MonitoringScreen"));
    case 50:
        return _screen<PesapalScreen>(QStringLiteral("PesapalScreen"));
    case 51:
        return _screen<CdsFeedbackScreen>(QStringLiteral("CdsFeedbackScreen"));
    case 56:
        return {QStringLiteral("DataImportScreen"), [this, role] {
                    // This constructor takes a plain string, so a missing role is passed as an
                    // empty one; the same holds for the other pages that use value_or here.
                    return static_cast<QWidget*>(
                        new DataImportScreen(*_api, role.value_or(QString())));
                }};
    case 57:
        return _screen<DataBrowserScreen>(QStringLiteral("DataBrowserScreen"));
    case 58:
        return _screen<CriticalResultsScreen>(QStringLiteral("CriticalResultsScreen"));
    case 59:
        return {QStringLiteral("HealthcareNetworkScreen"),
                [this] { return static_cast<QWidget*>(new HealthcareNetworkScreen(*_api)); }};
    case 70:
        return {QStringLiteral("BillingScreen"), [this, role] {
                    return static_cast<QWidget*>(new BillingScreen(_api, role.value_or(QString())));
                }};
    case 71:
        return {QStringLiteral("FinanceScreen"),
                [this, role] { return static_cast<QWidget*>(new FinanceScreen(*_api, role)); }};
    case 72:
        return _screen<ExpendituresScreen>(QStringLiteral("ExpendituresScreen"));
    case 73:
        return {QStringLiteral("ReferralsScreen"),
                [this, role] { return static_cast<QWidget*>(new ReferralsScreen(*_api, role)); }};
    case 74:
        return _screen<TimelineScreen>(QStringLiteral("TimelineScreen"));
    case 75:
        return _screen<CheckInScreen>(QStringLiteral("CheckInScreen"));
    case 76:
        return {QStringLiteral("NetworkBookingsScreen"), [this, role] {
                    // The callback leads to page 1, the visits, by way of _select, so the sidebar
                    // follows as if the user had chosen it.
                    return static_cast<QWidget*>(
                        new NetworkBookingsScreen(*_api, role, [this] { _select(1); }));
                }};
    case 77:
        return _screen<HomeVisitsScreen>(QStringLiteral("HomeVisitsScreen"));
    case 78:
        return _screen<LabInventoryScreen>(QStringLiteral("LabInventoryScreen"));
    case 79:
        return _gate(QStringLiteral("inpatientsEnabled"), QStringLiteral("Inpatients"),
                     {QStringLiteral("InpatientScreen"), [this, role] {
                          return static_cast<QWidget*>(new InpatientScreen(_api, role));
                      }});
    case 80:
        return _screen<HandoverScreen>(QStringLiteral("HandoverScreen"));
    case 81:
        return _gate(QStringLiteral("radiologyEnabled"), QStringLiteral("Radiology / Imaging"),
                     _screen<RadiologyScreen>(QStringLiteral("RadiologyScreen")));
    case 82:
        return _gate(QStringLiteral("theatreEnabled"), QStringLiteral("Theatre"),
                     {QStringLiteral("TheatreScreen"), [this, role] {
                          return static_cast<QWidget*>(
                              new TheatreScreen(*_api, role.value_or(QString())));
                      }});
    case 83:
        return _screen<PhysioScreen>(QStringLiteral("PhysioScreen"));
    case 84:
        return _screen<MortuaryScreen>(QStringLiteral("MortuaryScreen"));
    case 85:
        return _gate(QStringLiteral("telemedEnabled"), QStringLiteral("Telemedicine"),
                     {QStringLiteral("TelemedScreen"), [this, role] {
                          return static_cast<QWidget*>(
                              new TelemedScreen(*_api, role.value_or(QString())));
                      }});
    case 86:
        return {QStringLiteral("SpecialtyScreen"), [this, role] {
                    return static_cast<QWidget*>(
                        new SpecialtyScreen(_api, role.value_or(QString())));
                }};
    case 87:
        return _screen<VisitorsScreen>(QStringLiteral("VisitorsScreen"));
    case 88:
        return {QStringLiteral("ShiftSummaryScreen"), [this] {
                    // The first word of the name is passed on: "Sample Person" becomes "Sample".
                    // Name and site are read when the page is made, so a site name that arrives
                    // later does not reach a page already on screen.
                    const auto name = userNameFromToken(_api->accessToken);
                    const std::optional<QString> first =
                        name ? std::optional<QString>(name->section(QLatin1Char(' '), 0, 0))
                             : std::nullopt;
                    return static_cast<QWidget*>(new ShiftSummaryScreen(*_api, _siteName, first));
                }};
    case 89:
        return _gate(QStringLiteral("workflowBuilderEnabled"), QStringLiteral("Workflow Builder"),
                     _screen<TasksScreen>(QStringLiteral("TasksScreen")));
    case 90:
        return _gate(QStringLiteral("workflowBuilderEnabled"), QStringLiteral("Workflow Builder"),
                     _screen<ApprovalsScreen>(QStringLiteral("ApprovalsScreen")));
    case 91:
        return _gate(QStringLiteral("staffShiftsEnabled"), QStringLiteral("Staff Shifts"),
                     _screen<MyShiftScreen>(QStringLiteral("MyShiftScreen")));
    case 92:
        return {QStringLiteral("HelpScreen"), [this, role] {
                    return static_cast<QWidget*>(new HelpScreen(*_api, role.value_or(QString())));
                }};
    case 93:
        return {QStringLiteral("EquipmentScreen"), [this, role] {
                    return static_cast<QWidget*>(
                        new EquipmentScreen(*_api, role.value_or(QString())));
                }};
    case 94:
        return _screen<AiAssistScreen>(QStringLiteral("AiAssistScreen"));
    case 95:
        return _screen<CdsScreen>(QStringLiteral("CdsScreen"));
    case 96:
        return {QStringLiteral("SelfRequestScreen"), [this, role] {
                    return static_cast<QWidget*>(
                        new SelfRequestScreen(*_api, role.value_or(QString())));
                }};
    case 97:
        return _screen<PracticeScreen>(QStringLiteral("PracticeScreen"));
    case 98:
        return _screen<AppointmentsQueueScreen>(QStringLiteral("AppointmentsQueueScreen"));
    case 99:
        return _gate(QStringLiteral("slaEngineEnabled"), QStringLiteral("SLA Engine"),
                     _screen<SlaLiveScreen>(QStringLiteral("SlaLiveScreen")));
    case 113:
        return _screen<MyAgreementsScreen>(QStringLiteral("MyAgreementsScreen"));
    case 114:
        return _screen<HospitalVerificationScreen>(QStringLiteral("HospitalVerificationScreen"));
    case 115:
        return _screen<MyNetworkProfileScreen>(QStringLiteral("MyNetworkProfileScreen"));
    default:
        break;
    }
    // The id is part of the key because one screen class serves all these sections; without it,
    // moving between two of them would keep the first.
    if (platformSectionIds().contains(id))
        return {QStringLiteral("plat") + QString::number(id), [this, id, role] {
                    return static_cast<QWidget*>(
                        new PlatformScreen(*_api, id, role.value_or(QString())));
                }};
    if (id == Page::profile)
        return {QStringLiteral("ProfileScreen"),
                [this] { return static_cast<QWidget*>(new ProfileScreen(*_api)); }};
    if (id == 41)
        return _screen<AnalyticsScreen>(QStringLiteral("AnalyticsScreen"));
    // The test for the id comes before the subscript in the maker, which relies on the entry being
    // there.
    if (adminPages().contains(id))
        return {QStringLiteral("AdminListScreen:") + QString::number(id), [this, id] {
                    return static_cast<QWidget*>(new AdminListScreen(*_api, adminPages()[id]));
                }};
    // Lists that have a title but no entry in adminPages() get a placeholder, with the same key
    // pattern as the real lists so that each id stays a page of its own.
    if (adminListPageTitles().contains(id))
        return _placeholder(QStringLiteral("AdminListScreen"), id,
                            QStringLiteral("AdminListScreen:") + QString::number(id));
    // An id that no branch above has taken ends here, so this method answers every id with a page
    // and _rebuildPage need not handle an empty result.
    return {QStringLiteral("UpdateScreen"),
            [this] { return static_cast<QWidget*>(new UpdateScreen(_agent)); }};
}
