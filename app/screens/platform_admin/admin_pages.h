// The administration pages beside the console: cache and reset (platform roles), this
// computer's database (monitoring), the site's counts (analytics), and the generic list page
// driven by a page descriptor (the hospital's claims).
#pragma once

#include "kit/web_kit.h"

#include <QWidget>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Unlike the other pages it has no loading flag: having neither statistics nor an error means the
// first load is still running.
class CacheResetScreen : public QWidget, public WebKit {
public:
    explicit CacheResetScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    // A reference, not owned, so the API object must outlive the page.
    DesktopApi& api;
    std::optional<Json> stats;
    std::optional<QString> error;
    QCoro::Task<> _load();
    QCoro::Task<> _act(QString title, QString path, QString okText, QString text);
    void rebuild();

private:
    QVBoxLayout* _col = nullptr;
};

class MonitoringScreen : public QWidget, public WebKit {
public:
    explicit MonitoringScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    // Starts as an empty object so the page can be drawn before the first reply.
    Json figures = Json::object();
    std::optional<QString> message;
    bool loading = true;
    QCoro::Task<> _load();
    QCoro::Task<> _clear();
    void rebuild();

private:
    QVBoxLayout* _col = nullptr;
};

class AnalyticsScreen : public QWidget, public WebKit {
public:
    explicit AnalyticsScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    Json figures = Json::object();
    std::optional<QString> message;
    bool loading = true;
    QCoro::Task<> _load();
    void rebuild();

private:
    QVBoxLayout* _col = nullptr;
};

// The key is a path in the form that _dig() reads, not necessarily a plain field name.
struct Col {
    QString label, key;
};
// The answers are looked up by label, so labels must differ within one page; key is the name used
// in the posted body.
struct FormField_ {
    QString label, key;
    bool number = false;
    bool required = false;
};
// One path serves both reading the list and posting a new record. Without addLabel there is no add
// button and _add() returns at once.
struct AdminPage {
    QString title, path, emptyMessage;
    QList<Col> columns;
    std::optional<QString> addLabel, note;
    QList<FormField_> formFields;
    // Makes the page look up the site even when the path has no {site}, so a new record can carry
    // its ids.
    bool siteScoped = false;
};
// The descriptors by page number (page 26, the claims).
const QMap<int, AdminPage>& adminPages();

class AdminListScreen : public QWidget, public WebKit {
public:
    AdminListScreen(DesktopApi& api, AdminPage page, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    AdminPage page;
    JsonList rows;
    std::optional<QString> error;
    bool loading = true;
    // Unset until _load() finds a site, then kept for the life of the page.
    std::optional<QString> siteId, organizationId;

    QCoro::Task<> _load();
    QCoro::Task<> _add();
    QList<Col> _autoCols() const;
    static Json _dig(const Json& row, const QString& key);
    static QString cellText(const Json& value);
    void rebuild();

private:
    QString _path() const;
    QVBoxLayout* _col = nullptr;
};
