// The laboratory queue: the site's orders with their filters, the order's details and next
// step, ordering tests on a visit, result entry and printing the results.
#pragma once

#include "kit/web_kit.h"
#include "screens/diagnostics/lab_logic.h"
#include "screens/diagnostics/lab_results.h"

#include <QWidget>

#include <map>
#include <memory>

class DesktopApi;
class ListView;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

class LabScreen : public QWidget, public WebKit {
public:
    explicit LabScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> _error;
    JsonList orders;
    // The service catalogue's laboratory records, then the laboratory's own tests.
    JsonList labTests;
    JsonList panels;
    QString statusFilter = QStringLiteral("ALL");
    QString fromDate;
    QString toDate;
    TextController search;
    std::optional<QString> _siteId;

    QCoro::Task<> _boot();
    QCoro::Task<> _load();
    QCoro::Task<> _detail(Json order);
    QCoro::Task<> _advance(Json order);
    QCoro::Task<> _newOrder();
    QCoro::Task<> _enterResults(Json order);
    QCoro::Task<> _print(Json order);
    QCoro::Task<> _selectPrint(Json order);

    // The orders passing the search and dates, and of those the chip's status.
    JsonList baseList() const;
    JsonList shownList() const;
    void rebuild();

private:
    // A day picked into fromDate or toDate, then the queue asked again.
    QCoro::Task<> _pickDay(QString* day);
    // The catalogue's laboratory entries, the laboratory's tests and the panels, side by side.
    QCoro::Task<> _loadCatalogTests(QString path);
    QCoro::Task<> _loadLabTests(QString path);
    QCoro::Task<> _loadPanels();
    QCoro::Task<> _printOrders(JsonList printable);

    JsonList _catalogLab;
    JsonList _labList;
    LabResultEntry _results{*this};
    quint64 _generation = 0;
    QVBoxLayout* _region = nullptr;
    QHBoxLayout* _filters = nullptr;
    QVBoxLayout* _chipBox = nullptr;
    QPushButton* _from = nullptr;
    QPushButton* _to = nullptr;
    QPushButton* _clear = nullptr;
    ListView* _list = nullptr;
};
