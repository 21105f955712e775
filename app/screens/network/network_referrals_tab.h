// The network referrals the service lists for the hospital: counts, filters and one row per
// referral; a referral's dialog shows its timeline and schedules or cancels it.
#pragma once

#include "kit/network_kit.h"

#include <QWidget>

#include <optional>

class DesktopApi;
class ListView;
class QVBoxLayout;

class ReferralsTab : public QWidget, public NetKit {
public:
    ReferralsTab(DesktopApi& api, std::optional<QString> initialReferralId = std::nullopt,
                 QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> initialReferralId;
    Json labels = Json::object();
    std::optional<Json> listReply;
    QString statusFilter;
    QString urgencyFilter;
    bool actionRequiredOnly = false;
    std::optional<QString> error;
    TextController search;

    QCoro::Task<> _load();
    QCoro::Task<> _open(QString id);
    QString _label(const char* table, const Json& value) const;
    QWidget* _stat(const Json& status) const;
    QWidget* _urg(const Json& urgency) const;
    void rebuild();
    // The referral cards, one per referral in the order received (painted, so thousands
    // draw as fast as ten).
    ListView* list() const { return _list; }

private:
    quint64 _request = 0;
    QVBoxLayout* _message = nullptr;
    QWidget* _section = nullptr;
    QVBoxLayout* _tiles = nullptr;
    ListView* _list = nullptr;
};
