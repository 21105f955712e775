// The hospital's healthcare network page: the switch that takes the hospital into the network
// and, while it is on, fifteen tabs. This page builds the practitioners, the practitioner
// dialog and the credential review itself; the command centre and the referrals are tabs of
// this folder; the partner tabs come through the partners' opener.
#pragma once

#include "kit/network_kit.h"

#include <QMap>
#include <QWidget>

#include <optional>

class DesktopApi;
class QVBoxLayout;

class HealthcareNetworkScreen : public QWidget, public NetKit {
public:
    explicit HealthcareNetworkScreen(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    DesktopApi& api;
    std::optional<QString> error;
    std::optional<QString> openProviderId;
    std::optional<QString> openReferralId;
    std::optional<bool> enabled;
    bool toggling = false;
    int tab = 1;
    std::optional<JsonList> practitioners;
    QString statusFilter;
    TextController search;
    std::optional<JsonList> pending;
    QMap<QString, TextController*> notes;
    std::optional<QString> reviewError;
    std::optional<QString> deciding;

    QCoro::Task<> _flag();
    QCoro::Task<> _toggle(bool value);
    // The tab jump: a tab key and an optional record id.
    void _go(const QString& key, const std::optional<QString>& id = std::nullopt);
    QCoro::Task<> _load();
    QCoro::Task<> _create();
    QCoro::Task<> _open(QString id);
    QCoro::Task<> _loadReview();
    QCoro::Task<> _decide(QString id, QString action);
    void rebuild();

    // The widget of the selected tab while it is shown (the same one across rebuilds).
    QWidget* tabView() const { return _tabView; }

private:
    void _buildTab();
    QWidget* _practitioners();
    void _fillPractitioners();
    QWidget* _reviewTab();
    void _fillReview();
    QWidget* _partnerTab(int index);
    TextController& _notesOf(const QString& id);

    quint64 _listRequest = 0;
    QVBoxLayout* _top = nullptr;
    QVBoxLayout* _content = nullptr;
    QVBoxLayout* _listBox = nullptr;
    QVBoxLayout* _reviewBox = nullptr;
    QWidget* _tabView = nullptr;
    int _builtTab = -1;
};
