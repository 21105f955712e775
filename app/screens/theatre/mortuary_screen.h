#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

// Page 84: the mortuary register with its long-stay alerts, the admission of a body, and
// each body's detail with the post-mortem and the release.
class MortuaryScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    explicit MortuaryScreen(DesktopApi& api, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    JsonList admissions, alerts;
    bool loading = true;
    int tab = 0;
    QString statusFilter = QStringLiteral("all");
    QString fromDate, toDate;
    std::optional<Json> selected;
    std::optional<QString> message;

    QCoro::Task<Json> _call(QString method, QString path, std::optional<Json> body = std::nullopt);
    QCoro::Task<> _load();
    QCoro::Task<> _pick(bool from);
    QCoro::Task<> _admit();
    static QString statusText(const QString& status);
    void rebuild();

private:
    QVBoxLayout* _root = nullptr;
    QPointer<QWidget> _detail;
    QString _detailKey;
};
