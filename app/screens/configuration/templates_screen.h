#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 33: site templates as cards; created, edited, deleted and deployed as new satellite
// clinics under one of the organisation's main hospitals.
class TemplatesScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit TemplatesScreen(DesktopApi& api, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    JsonList templates, sites;
    QString organisationId;
    std::optional<QString> error;

    QCoro::Task<> _init();
    QCoro::Task<> _load();
    QCoro::Task<> _create();
    QCoro::Task<> _edit(Json tpl);
    bool _confirm(const QString& question);
    QCoro::Task<> _delete(Json tpl);
    QCoro::Task<> _deploy(Json tpl);
    void rebuild();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int _columns() const;
    QWidget* _card(const Json& tpl, int index);
    int _shownColumns = 0;
    QVBoxLayout* _root = nullptr;
};
