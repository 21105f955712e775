#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class ListView;
class QLabel;
class QPoint;
class QVBoxLayout;
class VisitWorkspace;

// The visits page: the site's queue for a period with its filters and cards, the quick
// message, the new-visit dialog, and the workspace of an opened visit in place of the list.
class VisitsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    VisitsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    const std::optional<QString> role;

    JsonList visits, departments;
    QString statusFilter = QStringLiteral("ALL");
    QString departmentFilter = QStringLiteral("ALL");
    QString range = QStringLiteral("today");
    QString fromDate, toDate;
    TextController searchInput;
    bool loading = false;
    std::optional<QString> error;
    std::optional<QString> siteId;
    std::optional<QString> openVisitId;
    // The path of the latest visit request, as sent.
    QString lastRequest;

    QCoro::Task<> _boot();
    QCoro::Task<> _load();
    static QString _today();
    QString _query() const;
    void rebuild();

    static QString _time(const Json& value);
    static QString _ago(const Json& value, const QDateTime& now = QDateTime::currentDateTime());
    static QString _name(const Json& visit);
    static QString _ini(const Json& visit);
    // Whether the visit passes the search box's text.
    bool _match(const Json& visit) const;

    QCoro::Task<> _sms(Json patient);
    QCoro::Task<> _newVisit();
    QCoro::Task<> _changeStatus(Json visit, QString status);
    // Asks before a visit is closed from its card.
    bool _confirmClose(const Json& visit);

    // Fills the lists with the visits that pass the search text, without building the page
    // again.
    void _applySearch();
    // How a visit reads as a row of the list.
    static CardRow _row(const Json& visit);

    // Opens the visit in place of the list.
    void _open(const QString& id);
    // The row's status choice, quick message and way into the visit, by the row.
    QWidget* _actions(const Json& visit, const QPoint& at);

private:
    QWidget* _chip(const QString& key, const QString& label, bool selected, const QColor& outline,
                   std::function<void()> onTap, const QString& name);
    void _close();

    QVBoxLayout* _root = nullptr;
    QPointer<VisitWorkspace> _workspace;
    // The visits of the open and the closed lists, before the search.
    JsonList _active, _closed;
    QPointer<ListView> _activeList, _closedList;
    QPointer<QLabel> _closedLabel, _noMatch;
    quint64 _ticket = 0;
};
