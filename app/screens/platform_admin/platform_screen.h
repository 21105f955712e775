// The platform console: one screen per operator section. It loads the chosen tab's reply and
// shows it as a filterable record table or as tiles and small tables; the sections' actions
// (hospitals, document reviews, users, enquiries, roles) hang on it through PlatformActions,
// other sections' through the PlatformSections table.
#pragma once

#include "kit/web_kit.h"
#include "screens/platform_admin/platform_context.h"
#include "screens/platform_admin/platform_rules.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class DesktopApi;
class ListView;
class QLabel;
class QTimer;
class QVBoxLayout;
class PlatformScreen;

// The console's own operations: hospital actions, the confirmation code, new operators, the
// role editor, document reviews, users and enquiries.
class PlatformActions {
public:
    explicit PlatformActions(PlatformScreen& screen) : s(screen) {}

    QWidget* hospitalActions(const Json& row, bool superAdmin, const JsonList& rows);
    QCoro::Task<> newHospital();
    QCoro::Task<> rename(Json row);
    QCoro::Task<> listing(Json row);
    QCoro::Task<> moveData(Json row, JsonList rows);
    QCoro::Task<> deleteHospital(Json row);
    QCoro::Task<> documents(Json row);
    // True once a fresh confirmation is held (asking for one when needed).
    QCoro::Task<bool> ensureStepUp();
    QCoro::Task<> createPlatformAdmin();
    QWidget* rolesView(const Json& reply);
    QCoro::Task<> _editRole(Json role);
    QWidget* reviewActions(const Json& row);
    QCoro::Task<> _reviewDoc(Json row);
    QCoro::Task<> _rejectDoc(Json row);
    QWidget* userActions(const Json& row);
    QCoro::Task<> setActive(Json row);
    QCoro::Task<> deleteUser(Json row);
    QWidget* enquiryStatus(const Json& row);
    QWidget* practiceActions(const Json& row);
    QCoro::Task<> verifyPractice(QString id);
    QCoro::Task<> setEnquiryStatus(QString id, QString chosen);

    // Until when the held confirmation is trusted here; none until one is made.
    std::optional<QDateTime> stepUpUntil;

private:
    PlatformScreen& s;
};

class PlatformScreen : public QWidget, public WebKit {
public:
    PlatformScreen(DesktopApi& api, int section, QString role, QWidget* parent = nullptr);
    ~PlatformScreen() override;
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    int section;
    QString role;

    int tab = 0;
    bool loading = true;
    std::optional<QString> error;
    std::optional<Json> reply;
    TextController filter;

    QList<PTab> _tabs() const;
    QString tabLabel() const;
    QCoro::Task<> _load();
    void chooseTab(int index);
    void setSection(int section);
    void rebuild();
    // The records the filter shows, and all of the reply's.
    JsonList shown() const;
    const JsonList& records() const { return _all; }
    QWidget* _rowActions(const Json& record);
    // A paged tab: the service's count of every matching record, once it has answered.
    std::optional<long long> total;
    // A filter's question to the service is waiting or on its way.
    bool searching = false;
    // Whether the shown tab answers page by page, and whether another page waits.
    bool paged() const;
    bool morePages() const;

    PlatformContext& context() { return *_ctx; }
    PlatformActions actions{*this};

private:
    QWidget* _header();
    QWidget* _body();
    QWidget* _table();
    QWidget* _summary();
    void _fillTable();
    void _placeActions();
    void _showCount();
    // The reply and what is read from it once: its records, the hooks' copy.
    void _setReply(std::optional<Json> next);
    JsonList _all;
    // The chosen tab's path, with the filter as the service's q on a paged tab.
    QString _path() const;
    // One GET of the console: the reply, or the failure's sentence.
    struct Fetched {
        std::optional<Json> reply;
        std::optional<QString> failure;
    };
    QCoro::Task<Fetched> _get(QString path);
    QCoro::Task<> _askCount(int seq, QString path);
    QCoro::Task<> _search();
    QCoro::Task<> _nextPage();
    QTimer* _searchTimer = nullptr;
    bool _fetching = false;
    std::unique_ptr<PlatformContext> _ctx;
    QVBoxLayout* _root = nullptr;
    ListView* _list = nullptr;
    QLabel* _count = nullptr;
    // The shown rows and their action cells by row, made as rows come into view.
    JsonList _rows;
    bool _placing = false;
    QList<QPointer<QWidget>> _overlays;
    QStringList _cols;
    bool _actionColumn = false;
    int _loadSeq = 0;
};
