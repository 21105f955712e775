// The network page's AI advisory tab: how the clinical advisory was used over the last 30 days,
// as counts only.
#pragma once

#include "json.h"
#include "kit/network_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QVBoxLayout;

namespace partners {

// The eight tiles in their order: label and the text shown for the reply.
QList<QPair<QString, QString>> aiTiles(const Json& reply);
// "AI provider: configured. Prompt version ..." as the tab's grey line says it.
QString aiProviderLine(const Json& reply);
// A purpose or feedback word in lower case with blanks for underscores.
QString aiWordLabel(const QString& word);
// The rows of the three tables: label and count.
QList<QPair<QString, QString>> aiProviderRows(const Json& reply);
QList<QPair<QString, QString>> aiPurposeRows(const Json& reply);
QList<QPair<QString, QString>> aiFeedbackRows(const Json& reply);

class AiAdvisoryTab : public QWidget, public NetKit {
    Q_OBJECT
public:
    explicit AiAdvisoryTab(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    std::optional<Json> reply;
    std::optional<QString> error;

    QCoro::Task<> _load();

private:
    void _rebuild();
    DesktopApi& _api;
    QVBoxLayout* _column;
    int _loads = 0;
};

} // namespace partners
