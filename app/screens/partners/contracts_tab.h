// The contracts between the hospital and its network practitioners: all of them with a status
// filter on the network page, or one practitioner's inside the practitioner dialog with a new
// draft; each card offers the moves its status allows.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/network_kit.h"

#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace partners {

// The card's buttons by the contract's raw status, in their order ("Document" first when one
// is stored).
QStringList contractButtons(const QString& status, bool hasDocument);
// The card's second line: "Effective … · expires …", then the acceptance and the reason.
QString contractTermsLine(const Json& contract);

class ContractsTab : public QWidget, public NetKit {
    Q_OBJECT
public:
    explicit ContractsTab(DesktopApi& api, std::optional<QString> practitionerId = std::nullopt,
                          QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    std::optional<JsonList> contracts; // none until the first load succeeds
    QString statusFilter;              // the network view's; empty for all
    QString error;

    QCoro::Task<> _load();
    QCoro::Task<> _post(Json contract, QString action, QString okText,
                        std::optional<Json> body = std::nullopt);
    QCoro::Task<> _signed(Json contract);
    QCoro::Task<> _terminate(Json contract);
    QCoro::Task<> _create();
    void setStatusFilter(const QString& status);

private:
    void _rebuild();
    QWidget* _card(const Json& contract, bool withName, int index);
    DesktopApi& _api;
    std::optional<QString> _practitionerId;
    QVBoxLayout* _column;
    int _loads = 0; // a reply older than the latest load is dropped
};

} // namespace partners
