// The imaging department's inbox: the site's imaging requests by status, and one request's
// scheduling, completion and report.
#pragma once

#include "kit/web_kit.h"

#include <QWidget>

class DesktopApi;
class QVBoxLayout;

class RadiologyScreen : public QWidget, public WebKit {
public:
    explicit RadiologyScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    JsonList rowsLoaded;
    QString filter = QStringLiteral("ALL");
    // The inbox is paged: a busy site holds far more requests than one screen.
    static constexpr int pageSize = 50;
    int page = 1;     // counted from 1
    qint64 total = 0; // every request of the filter, as the service counted them
    bool loadingInbox = false;
    bool loadingDetail = false;
    std::optional<Json> selected;
    std::optional<QString> siteId;
    std::optional<QString> message;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _detail(QString id);
    QCoro::Task<> _schedule();
    QCoro::Task<> _setStatus();
    QCoro::Task<> _report();
    QCoro::Task<> _refreshBoth();

    // Day/month/year of a time; "Mon d, yyyy, h:mm AM" of a time; "—" when unreadable.
    static QString _d(const Json& value);
    static QString _dt(const Json& value);
    void rebuild();

private:
    QWidget* _inbox();
    QWidget* _detailView();
    QWidget* _pager();
    quint64 _inboxTicket = 0;
    QVBoxLayout* _region = nullptr;
};
