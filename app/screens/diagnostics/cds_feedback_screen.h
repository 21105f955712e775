// Administrators' view of the ratings clinicians give decision-support analyses, and the
// quality gap rules the service runs on each analysis.
#pragma once

#include "kit/web_kit.h"

#include <QWidget>

class DesktopApi;
class QVBoxLayout;

class CdsFeedbackScreen : public QWidget, public WebKit {
public:
    explicit CdsFeedbackScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    bool loading = true;
    std::optional<QString> error;
    std::optional<Json> dashboard;
    JsonList rules;
    QString fromDate, toDate;
    QString ratingFilter = QStringLiteral("all");

    QCoro::Task<> _load();
    QCoro::Task<> _addRule();
    QCoro::Task<> _toggle(Json rule);
    QCoro::Task<> _delete(Json rule);
    // The items passing the rating filter.
    JsonList shownItems() const;
    void rebuild();

private:
    QWidget* _kpi(const QString& label, const Json& value, const QColor& color,
                  const QColor& border);
    QVBoxLayout* _region = nullptr;
};
