// The data browser (page 57): a site's records by category, counted one category after another,
// a paged and searched table per category, CSV exports made by the service, and the export
// error reports of the last day.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace databrowser {
struct Cat {
    QString key, label, description;
    QList<QPair<QString, QString>> columns; // record key, header
    QString colour;
};
const QList<Cat>& cats();
const Cat* catOf(const QString& key);
QString catLabel(const std::optional<QString>& key); // "—" for none
QString fmt(const Cat& cat, const QString& key, const Json& value);
QString exportName(const QString& key, const QString& siteCode, const QDate& day,
                   std::optional<int> page);
// A site code as a piece of a file name: letters, digits and "_", other runs as one "-".
QString safeCode(const QString& code);
QString showing(int page, int rowsOnPage, qint64 total); // "" when total is 0
int pagesOf(qint64 total);                               // at least 1
} // namespace databrowser

class DataBrowserScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit DataBrowserScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> error;
    JsonList sites;
    QString siteId;
    std::optional<QString> openCat;
    TextController searchText;
    int page = 0;
    qint64 total = 0;
    JsonList rows;
    bool loading = false;
    std::optional<QString> hint;
    QMap<QString, std::optional<qint64>> counts;
    std::optional<QString> exporting;
    std::optional<JsonList> reports;
    bool reportsFailed = false, reportsLoading = false;

    QCoro::Task<> _boot();
    QCoro::Task<> _loadCounts();
    QCoro::Task<> _load();
    QCoro::Task<> _export(QString key, std::optional<int> page);
    QCoro::Task<> _loadReports();
    QCoro::Task<std::optional<JsonList>> _reportRows(QString key);
    QCoro::Task<> _viewReport(Json report);
    QCoro::Task<> _downloadReport(Json report);
    void _open(const QString& key);
    void _changeSite(const QString& id);
    void rebuild();

private:
    QWidget* _overview();
    QWidget* _category(const databrowser::Cat& cat);
    QWidget* _reportsPanel();
    QString _siteCode() const;
    QVBoxLayout* _body = nullptr;
    quint64 _pageSeq = 0;
};
