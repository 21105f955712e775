#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Pages 36 and 37: picklist sets and their items, custom form definitions and print
// templates, under one site filter.
class ConfigBuilderScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    ConfigBuilderScreen(DesktopApi& api, int initialTab = 0, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    int _tab = 0;
    JsonList sites;
    QString siteFilter = QStringLiteral("all");
    JsonList sets;
    std::optional<Json> selectedSet;
    JsonList items;
    JsonList forms;
    JsonList templates;
    std::optional<QString> error;
    TextController _itemValue, _itemLabel;

    static const QStringList placeholders;

    QCoro::Task<> _boot();
    QCoro::Task<> _reload();
    QString _q() const;
    QString _site(const Json& siteId) const;
    QWidget* _siteSel();
    // The dialogs' site drop-down for scope SITE, or null.
    QWidget* _siteField(const QString& scope, const QString& siteId,
                        std::function<void(QString)> onChange);
    static QString _key(const QString& text);
    // The site id a dialog body carries: the chosen site for scope SITE, else null.
    static Json _siteBody(const QString& scope, const QString& siteId);
    // The site an editor starts with: the record's, else the site filter's.
    QString _startSite(const Json& record) const;
    QCoro::Task<> _newSet();
    QCoro::Task<> _form(std::optional<Json> record);
    QCoro::Task<> _tmpl(std::optional<Json> record);
    // Writes the preview into the application's own temporary folder and opens it; the path,
    // or empty on failure (a toast says why).
    QString _preview(const QString& html);
    QCoro::Task<> _toggle(QString basePath, Json record, QString onText, QString offText);
    QCoro::Task<> _clone(QString basePath, Json record);
    QCoro::Task<> _itemAction(QString itemId, Json body);
    QCoro::Task<> _addItem();
    void rebuild();

private:
    QWidget* _picklists();
    QWidget* _cards(const QString& title, const QString& newLabel, std::function<void()> onNew,
                    const JsonList& records, const char* titleKey, const QString& emptyText,
                    std::function<void(Json)> onEdit, const QString& basePath, bool forms);
    QVBoxLayout* _root = nullptr;
};
