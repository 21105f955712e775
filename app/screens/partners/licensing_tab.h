// Licence and credential monitoring of the network's practitioners: the counts, the filtered
// credential table with reminders, the licence check, the eligibility policy and the future
// appointments of practitioners who are no longer eligible.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/network_kit.h"

#include <QMap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace partners {

// The days column: "—" without a value, "<n>d overdue" below zero, else "<n>d" (whole days).
QString daysCell(const Json& daysRemaining);
// "Required credentials: <the active ones, '(booking)' where booking needs them>."
QString requiredCredentialsLine(const Json& policy);
// The summary's query: specialty (encoded), credential type, state, expiry window, when set.
QString licensingQuery(const QString& specialty, const QString& credentialType,
                       const QString& state, const QString& expiryWindow);

class LicensingTab : public QWidget, public NetKit {
    Q_OBJECT
public:
    LicensingTab(DesktopApi& api, std::function<void(const QString&)> onOpenPractitioner,
                 QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    std::optional<Json> summary, policy;
    std::optional<QString> error;
    bool busy = false;
    QString specialty, credentialType, state, expiryWindow;
    JsonList appointments, options;
    QMap<QString, QString> replacement; // appointment id -> chosen practitioner id

    QCoro::Task<> _load();
    QCoro::Task<> _loadExtra();
    QCoro::Task<> _do(Action action, QString okText);
    QCoro::Task<> _resolve(QString id, QString action,
                           std::optional<QString> newProviderId = std::nullopt);
    QCoro::Task<> _setPolicy(bool required);
    void setFilter(QString* filter, const QString& value);

private:
    void _rebuild();
    QWidget* _table();
    QWidget* _policyCard();
    QWidget* _apptCard();
    DesktopApi& _api;
    std::function<void(const QString&)> _onOpenPractitioner;
    QVBoxLayout* _column;
    int _loads = 0, _extras = 0; // replies older than the latest request are dropped
};

} // namespace partners
