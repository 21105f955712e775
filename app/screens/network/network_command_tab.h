// The network's command centre: the header with its global filters, the section bar, the
// cached loader every view reads through, the pager and count cards the sections share, and
// the refresh every minute.
#pragma once

#include "kit/network_kit.h"
#include "screens/network/network_logic.h"

#include <QMap>
#include <QSet>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class DesktopApi;
class QTimer;
class QVBoxLayout;

class CommandCentreTab;
// Every other section's body (attention, exception, flow, providers, practitioners, services,
// metrics, compliance, finance, activity), or nullptr for a key that is none of them
// (command_sections.cpp).
QWidget* commandSection(CommandCentreTab& centre, const QString& section, const QString& argument);

class CommandCentreTab : public QWidget, public NetKit {
public:
    using Navigate = std::function<void(const QString& key, const std::optional<QString>& id)>;
    // refreshMs: how often the replies are asked again (a minute; tests shorten it).
    CommandCentreTab(DesktopApi& api, Navigate navigate, int refreshMs = 60000,
                     QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    Navigate navigate;
    QString view = QStringLiteral("home");
    network::Filters filters{{QStringLiteral("preset"), QStringLiteral("LAST_7_DAYS")}};
    Json labels = Json::object();
    std::map<QString, Json> cache;
    QSet<QString> inFlight;
    QMap<QString, QString> errors;
    QMap<QString, int> pages;
    QMap<QString, QString> local;
    QTimer* timer = nullptr;
    // Every request sent, in order.
    QStringList sent;

    static inline const QString optionsPath = QStringLiteral("/api/network/command/options");
    QString homePath() const;
    // The home data, or null while it is not loaded.
    Json home() const;

    QString _qs(const QList<QPair<QString, Json>>& extra = {}, bool withFilters = true) const;
    // The reply of GET path handed to the builder, a busy bar while it loads, or its failure.
    QWidget* _ld(const QString& path, const std::function<QWidget*(const Json&)>& builder);
    int _pg(const QString& key) const;
    QWidget* _pager(const QString& key, const Json& reply);
    void _setF(const QString& key, const QString& value);
    void _open(const QString& viewKey);
    QWidget* _back(const QString& viewKey);
    QWidget* _card(const QString& label, const Json& value, std::function<void()> tap,
                   bool bad = false);
    static QWidget* _prio(const Json& priority);
    TextController& _in(const QString& key);
    void _refresh();
    void _clearFilters();
    void rebuild();
    // The section bar's label for a view key.
    static QString sectionTitle(const QString& key);
    // The home overview and the lists it opens (command_home.cpp).
    QWidget* _home();
    // A home section: the title, a grey subtitle, then the content.
    static QWidget* _sec(const QString& title, const QString& subtitle, QWidget* content);
    QWidget* _list(const QString& listKey);
    // The request path of a drill-down list on its current page.
    QString listPath(const QString& listKey) const;
    // The attention view's exception table for its argument (the builder its loader gets),
    // with the pager of "attn:" + argument.
    QWidget* _exceptionTable(const QString& argument, const Json& reply);
    // An attention drop-down's choice: kept under key of the view filters; only that table
    // goes back to page 1.
    void sf(const QString& argument, const QString& key, const QString& value);
    // An action on one exception (acknowledge, escalate, dismiss, assign): its toast, then
    // the cache emptied whatever the outcome, so the detail, its list and the home load again.
    QCoro::Task<bool> act(QString key, QString action, Json body, QString success);

private:
    QCoro::Task<> _fetch(QString path);
    QCoro::Task<> _fetchOptions();
    QCoro::Task<> _pickFilterDate(QString key);
    QWidget* _header();
    QWidget* _filters();
    QWidget* _fld(const QString& label, const QString& key, const Options& entries,
                  const QString& allLabel);
    QWidget* _sectionBar();
    QWidget* _view();
    bool _optionsRunning = false;
    // A failed options request is asked again only after the next emptying of the cache.
    bool _optionsFailed = false;
    void _emptied();
    QMap<QString, TextController*> _inputs;
    QVBoxLayout* _root = nullptr;
};
