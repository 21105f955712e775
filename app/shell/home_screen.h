#pragma once

#include "api/act_as.h"
#include "json.h"
#include "shell/nav_items.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

class AgentClient;
class DesktopApi;
class IncomingCallWatcher;
class QHBoxLayout;
class QTimer;
class QVBoxLayout;

// Reaches an operation of a page the shell built (the sites page's new satellite, the staff
// page's new account); empty while that page is not the one shown.
struct PageHandle {
    std::function<QCoro::Task<>()> run;
};

// The main window after sign-in: sidebar, banners, sync status bar and the page area.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    HomeScreen(DesktopApi& api, AgentClient& agent, std::optional<QString> notice,
               std::function<void()> signOut, QWidget* parent = nullptr);
    ~HomeScreen() override;

    // The period of the refresh pass; tests shorten it before building a shell.
    static inline std::chrono::milliseconds refreshInterval{std::chrono::seconds(20)};

    // Continues on another client of the service (after the service restarted): the page,
    // the acting state and the banners stay; the page is made again on the new client.
    void setApi(DesktopApi& api);
    DesktopApi& api() const { return *_api; }
    // Shows a notice banner (the service's "recovered" message) in the running shell.
    void showNotice(const QString& notice);

    // The page id shown: the tab when it is 61 or a visible entry, else the first entry.
    int shownPage() const;
    int tab() const { return _tab; }
    QWidget* page() const { return _page; }
    QString pageKey() const { return _pageKey; }
    int refreshesStarted() const { return _passes; }

    // The backup banner's text for a backup status record; none for no warning.
    static std::optional<QString> _backupWarning(const Json& backupState);

    // One refresh pass; finishes when all its steps have.
    QCoro::Task<> _refresh();
    // Tells the service this person is at the desk and on which page, at most once a minute:
    // the staff board's presence is everyone signed in, not only those on their shift page.
    QCoro::Task<> _reportPresence();
    int presenceReports() const { return _presenceReports; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum Step {
        StatusStep,
        SiteNameStep,
        SectionsStep,
        FlagsStep,
        PracticeStep,
        UpdateStep,
        BackupStep,
        StepCount
    };
    struct PageBuild {
        QString key;
        std::function<QWidget*()> make;
    };

    std::optional<QString> _role() const;
    bool _acting() const;
    NavItems _visible() const;
    void _select(int id);
    void _onActAs();
    void _confirmSignOut();
    void _startRefresh();
    void _rebuild();
    void _rebuildBanners();
    void _rebuildSidebar(int shown);
    void _rebuildHeader(int shown);
    void _rebuildPage(int shown);
    PageBuild _pageFor(int id);
    PageBuild _gate(const QString& flag, const QString& module, PageBuild page) const;
    PageBuild _placeholder(const QString& screen, int id, const QString& key = {}) const;
    // A page whose screen takes only the api.
    template <class Screen> PageBuild _screen(const QString& key) {
        return {key, [this] { return static_cast<QWidget*>(new Screen(*_api)); }};
    }
    // A reply may be stored only when no later request of its step has been stored already.
    bool _accept(Step step, quint64 ticket);

    // The shell's client, which a restarted service replaces; reads as the client itself,
    // so pages are made with `_api` as with a reference.
    struct ApiRef {
        DesktopApi* p;
        operator DesktopApi&() const { return *p; }
        DesktopApi& operator*() const { return *p; }
        DesktopApi* operator->() const { return p; }
    };
    ApiRef _api;
    AgentClient& _agent;
    std::optional<QString> _notice;
    std::function<void()> _signOut;

    int _tab = -1;
    std::optional<QString> _siteName;
    std::optional<std::chrono::steady_clock::time_point> _presenceAt;
    int _presenceReports = 0;
    PageHandle _sitesKey;
    PageHandle _staffKey;
    Json _status = Json::object();
    QTimer* _refreshTimer = nullptr;
    IncomingCallWatcher* _callWatcher = nullptr;
    Json _backupState = Json::object();
    Json _updateState = Json::object();
    QMetaObject::Connection _eventSubscription;
    QMetaObject::Connection _actAsSubscription;
    std::optional<Json> _featureFlags;
    std::optional<QSet<QString>> _practiceSections;
    bool _practiceChecked = false;
    std::optional<QStringList> _sections;

    std::array<quint64, StepCount> _sent{};
    std::array<quint64, StepCount> _stored{};
    int _passes = 0;
    bool _prompted = false;

    QVBoxLayout* _banners = nullptr;
    QHBoxLayout* _body = nullptr;
    QWidget* _sidebar = nullptr;
    QString _sidebarSignature;
    QString _bannerSignature;
    QString _headerSignature;
    bool _headerBuilt = false;
    bool _backupPutAside = false;
    QVBoxLayout* _pageColumn = nullptr;
    QWidget* _header = nullptr;
    QWidget* _page = nullptr;
    QString _pageKey;
};
