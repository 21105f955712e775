// The report screen (page 6): the reports a role may run, a site and a period with presets,
// the figures as tiles, ranked bar lists and tables, the staff activity pages, and the exports.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"
#include "screens/reports/report_catalogue.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QVBoxLayout;

class ReportsScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    ReportsScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> role;

    std::optional<QString> error;
    JsonList sites;
    QString siteId, organizationId, repId, tabId, search;
    QString staffFilter = QStringLiteral("all"), activityFilter = QStringLiteral("all");
    QString fromDate, toDate;
    // Set once the user chooses a period: another report then keeps it.
    bool periodChosen = false;
    JsonList staff;
    std::optional<Json> data;
    bool loading = false;
    int page = 1;

    QCoro::Task<> _boot();
    void _selectTab(const QString& id);
    QCoro::Task<> _load(int page = 1);
    QCoro::Task<> _loadStaff();
    void _preset(const QString& code);
    QCoro::Task<> _pickDate(bool isFrom);
    void _changeSite(const QString& id);
    QCoro::Task<> _exportCsv();
    // The report as its printed page; "" before one is loaded.
    QString _printPage() const;
    QString _print(); // gives the page printed
    QString _pdf();   // gives the PDF file's path
    QString _siteName() const;
    void rebuild();

private:
    QWidget* _filters(const reports::Rep& rep);
    QWidget* _statGrid(const QList<reports::Stat>& stats);
    QWidget* _secView(const reports::Sec& sec, bool searchable);
    // The table in a sideways scroll that it fills: the card's width, or more columns than fit.
    static QWidget* _wideTable(QWidget* table, int columns);
    QWidget* _staffActivity();
    QWidget* _exportBar();
    QString _activityPath(const QString& base) const;
    void _rebuild();
    QVBoxLayout* _body = nullptr;
    QVBoxLayout* _head = nullptr;
    quint64 _seq = 0; // only the latest request's reply is shown
    TextController _searchText;
};
