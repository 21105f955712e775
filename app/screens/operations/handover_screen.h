#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 80: the ward's clinical shift handovers of one day at the working site: the list, a
// report's detail with printing, and the New Handover dialog.
class HandoverScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit HandoverScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    QString date; // yyyy-MM-dd
    std::optional<QString> siteId;
    std::optional<QString> message;
    bool refreshing = false;
    JsonList reports, wards, admissions, nurses;
    std::optional<Json> selected;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _refresh();
    QCoro::Task<> _pickDate();
    QCoro::Task<> _create();
    void _print(const Json& report);
    void open(int index);
    void rebuild();

private:
    QWidget* _list();
    QWidget* _detail(const Json& report);
    QVBoxLayout* _body = nullptr;
};
