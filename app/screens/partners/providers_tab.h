// The partner providers tab of the network page: the institution picker that scopes every
// network request while the tab is open, the counts, the applications waiting for a
// decision, the panels, the filters and the list, and in the list's place a provider's detail.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/list_view.h"
#include "kit/network_kit.h"
#include "screens/partners/partner_rules.h"
#include "screens/partners/provider_detail.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QLabel;
class QVBoxLayout;

namespace partners {

// The credentials waiting for review; who may verify opens one from here.
class ReviewPanel : public QWidget, public NetKit {
    Q_OBJECT
public:
    ReviewPanel(DesktopApi& api, bool canVerify, std::function<void()> onChanged,
                QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    std::optional<JsonList> credentials;
    std::optional<QString> error;
    QCoro::Task<> _load();
    void setCanVerify(bool verify);

private:
    QCoro::Task<> _review(Json credential);
    void _rebuild();
    DesktopApi& _api;
    bool _canVerify;
    std::function<void()> _onChanged;
    QVBoxLayout* _column;
};

// The review of one credential: its document, how it was checked, verify or reject. The
// request goes from the dialog, so a refusal keeps what was typed. True when decided.
QCoro::Task<bool> reviewCredential(NetKit& host, Json credential);

class ProvidersTab : public QWidget, public NetKit {
    Q_OBJECT
public:
    explicit ProvidersTab(DesktopApi& api, std::optional<QString> providerId = std::nullopt,
                          QWidget* parent = nullptr);
    ~ProvidersTab() override;
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    std::optional<JsonList> providers;
    std::optional<Json> summary;
    std::optional<Json> context;
    std::optional<QString> error;
    Filters filters;
    TextController search, location;
    std::optional<QString> selected;
    bool requirementsShown = false;

    bool canVerify() const;
    QCoro::Task<> _load();
    QCoro::Task<> _loadCtx();
    QCoro::Task<> _add();
    void _setF(const QString& key, const QString& value);
    void select(const std::optional<QString>& id);
    void chooseInstitution(const QString& id);
    ProviderDetail* detail() const { return _detail; }
    ListView* list() const { return _list; }
    // The list's path for the filters, before the scope is added.
    QString listPath() const;

private:
    enum class Phase { Detail, Failed, Loading, List };
    Phase _phase() const;
    void _rebuild();
    void _buildList();
    void _refreshList();
    QWidget* _orgPicker();
    DesktopApi& _api;
    QVBoxLayout* _page = nullptr;
    std::optional<Phase> _shown;
    QPointer<ProviderDetail> _detail;
    QPointer<ListView> _list;
    QPointer<QVBoxLayout> _tiles, _pending, _readiness, _requirements, _picker;
    QPointer<QWidget> _clear;
    QPointer<QLabel> _empty;
    QPointer<ReviewPanel> _review;
    int _readinessCount = -1;
    quint64 _ticket = 0;
};

} // namespace partners
