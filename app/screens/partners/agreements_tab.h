// The provider agreements of the network page, and a provider's agreements in its detail: the
// counts, the policy switch, the filters, the list, new drafts and the agreement's dialog.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/network_kit.h"

#include <QMap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace partners {

// The list's query for the filters, keys in the list's order; empty values left out.
QString agreementsQuery(const QMap<QString, QString>& filters);
// The short type label of the table: the code without its trailing "_AGREEMENT".
QString agreementTableLabel(const QString& code);
// "Accepted: ..." with who, the address ("n/a" when unknown) and the digest's first 12 digits.
QString acceptedLine(const Json& agreement);

class AgreementsTab : public QWidget, public NetKit {
    Q_OBJECT
public:
    explicit AgreementsTab(DesktopApi& api, std::optional<QString> providerId = std::nullopt,
                           QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    std::optional<Json> summary;
    JsonList agreements, providers;
    std::optional<QString> error;
    QMap<QString, QString> filters; // providerId, providerType, type, status, expiryDays
    bool policySatisfied = false, policyRequired = false;

    QCoro::Task<> _load();
    QCoro::Task<> _policy(bool required);
    QCoro::Task<> _create();
    QCoro::Task<> _detail(QString id);
    void setFilter(const QString& key, const QString& value);

private:
    QCoro::Task<> _loadProviders();
    void _rebuild();
    QWidget* _table(bool withProvider);
    DesktopApi& _api;
    std::optional<QString> _providerId;
    QVBoxLayout* _column;
    int _loads = 0; // a reply older than the latest load is dropped
};

} // namespace partners
