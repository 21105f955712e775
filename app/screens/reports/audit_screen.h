// The audit trail (page 30): the service's audit log with its filters and pages, each
// entry's changes and context, the exports, one staff member's action history, and the check
// of a supervisor's credentials.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace audit_view {

// Actions the staff report colours and counts, and the shorter list the log marks.
const QStringList& sensitiveActions();
const QStringList& highlightedActions();
const QStringList& resourceTypes(); // the "Resource Type" filter, in order
const QStringList& actionTypes();   // the "Action Type" filter, in order

struct Filters {
    QString staff = QStringLiteral("all"), resource = QStringLiteral("all"),
            action = QStringLiteral("all"), site = QStringLiteral("all");
    QString from, to, search;
};
// The filter keys in their order, each only when set, values encoded.
QString filterQuery(const Filters& f);
// The page request's path: limit 50 and the offset first, then the filters.
QString pagePath(const Filters& f, int page);
QString exportPath(const Filters& f);

// The keys whose JSON differs between the two maps: before's keys, then after's new ones.
QStringList changedFields(const Json& before, const Json& after);
// The log's short id: padded to 12, cut to 12, trimmed, then "…".
QString logShortId(const QString& id);
// The staff report's short id: whole up to 12 characters, else 12 and "…".
QString reportShortId(const QString& id);
// [action, count] from most to fewest (ties in first-seen order).
QList<QPair<QString, int>> breakdown(const JsonList& rows);
// "5.0" for 300 seconds, "7.5" for 450.
QString minutesText(double seconds);
// Pages of 50 for a total.
int pagesOf(qint64 total);

} // namespace audit_view

class AuditScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit AuditScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> error;
    JsonList entries, users, sites;
    qint64 total = 0;
    int page = 1;
    bool loading = false;
    std::optional<QString> openId;
    audit_view::Filters filters;
    TextController searchText;
    int tab = 0;

    // The staff report.
    QString srStaff, srFrom, srTo;
    JsonList srRows; // the page shown
    qint64 srTotal = 0;
    int srPage = 1;
    QList<QPair<QString, qint64>> srBreakdown; // over the whole period
    std::optional<Json> srStaffRecord;
    std::optional<QString> srOpenId;
    bool srRunning = false;
    QString srQuery; // the last report's request, without its page

    QCoro::Task<> _init();
    QCoro::Task<> _load(int page);
    QCoro::Task<> _serverCsv();
    QCoro::Task<> _runStaffReport(int page = 1);
    QCoro::Task<> _verifySupervisor();
    QCoro::Task<> _pickInto(QString* target);
    Rows _exportRows() const;
    Rows _srExport(const JsonList& entries) const;
    // Every action of the last report's period, fetched a page at a time, into the CSV or the
    // PDF.
    QCoro::Task<> _srExportAll(bool pdf);
    void rebuild();

private:
    QWidget* _logTab();
    QWidget* _entry(const Json& e);
    QWidget* _staffReport();
    QWidget* _srRow(const Json& r);
    QWidget* _changes(const Json& e);
    QWidget* _f(const QString& label, QWidget* control, int width = 200);
    QWidget* _date(const QString& label, const QString& value, QString* target);
    QLayout* _pager(const QString& prefix, int page, qint64 total, std::function<void(int)> go);
    QVBoxLayout* _body = nullptr;
    quint64 _pageSeq = 0; // only the latest page request's reply is shown
    quint64 _reportSeq = 0;
    TextController _supEmail, _supPassword;
};
