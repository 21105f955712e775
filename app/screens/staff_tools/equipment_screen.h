// The site's equipment register, maintenance schedule, shift reports and equipment requests,
// one tab each. Everyone reads and files reports and requests; the equipment managers add
// equipment, schedule and complete maintenance and decide requests (the service holds the
// same rule).
#pragma once

#include "kit/web_kit.h"

#include <QWidget>

class DesktopApi;
class QVBoxLayout;

class EquipmentScreen : public QWidget, public WebKit {
public:
    EquipmentScreen(DesktopApi& api, QString role, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    QString role;
    std::optional<QString> error;
    int tab = 0;
    QString site;
    JsonList equipment, maintenance, shiftReports, requests;
    TextController search;

    bool manager() const;
    QCoro::Task<> _load();
    QCoro::Task<JsonList> _list(QString path);
    // The equipment the search shows.
    JsonList shownEquipment() const;
    QString _eqName(const Json& id) const;
    void rebuild();

private:
    using Submit = std::function<QCoro::Task<>(QMap<QString, QString>)>;
    QCoro::Task<> _form(QString title, QStringList labels, Submit submit, QString okText);
    QCoro::Task<> _patch(QString path, Json body, QString okText);
    QCoro::Task<> _schedule();
    QWidget* _equipment();
    QWidget* _maintenance();
    QWidget* _shiftReports();
    QWidget* _requests();
    void _fillEquipmentTable();
    QVBoxLayout* _region = nullptr;
    QVBoxLayout* _equipmentTable = nullptr;
};
