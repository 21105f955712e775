// One partner provider: its profile, representatives, locations, credentials, services,
// status moves and eligibility, shown by the providers tab in its list's place.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/network_kit.h"
#include "screens/partners/partner_rules.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace partners {

class ProviderDetail : public QWidget, public NetKit {
    Q_OBJECT
public:
    ProviderDetail(DesktopApi& api, QString providerId, bool canVerify,
                   std::function<void()> onBack, std::function<void()> onChanged,
                   QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    const QString providerId;
    bool canVerify;
    std::optional<Json> provider;
    JsonList credentials;
    std::optional<QString> error;
    QString section = QStringLiteral("overview");
    // The 17 profile fields, kept for the detail's life.
    QMap<QString, std::shared_ptr<TextController>> profile;
    bool directoryOptOut = false;

    bool readOnly() const;
    QCoro::Task<> _load();
    void _changed();
    QCoro::Task<> _save();
    QCoro::Task<> _transition(Move move);
    QCoro::Task<> _location(std::optional<Json> location);
    QCoro::Task<> _upload(std::optional<Json> credential);
    QCoro::Task<> _invite();
    QCoro::Task<> _review(Json credential);
    void showSection(const QString& key);
    // The context that decides who may verify can arrive after the detail opened.
    void setCanVerify(bool verify);

    static const QList<QPair<QString, QString>>& profileFields();

private:
    void _rebuild();
    QWidget* _header();
    QWidget* _transitions();
    QWidget* _section();
    QWidget* _overview();
    QWidget* _representatives();
    QWidget* _locations();
    QWidget* _credentials();
    QWidget* _status();
    QWidget* _eligibility();
    DesktopApi& _api;
    std::function<void()> _onBack, _onChanged;
    QVBoxLayout* _root;
    QMap<QString, QString> _loaded; // each profile field as last loaded
    QPointer<QWidget> _services;
    quint64 _ticket = 0;
};

} // namespace partners
