// "My network profile": the practitioner's own record in the healthcare network (the profile
// they keep, whether they may take new bookings, their credential documents and the contracts
// sent to them), behind the online session.
#pragma once

#include "json.h"
#include "kit/network_kit.h"
#include "screens/account/online_gate.h"

#include <QMap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace mynet {

// The profile keys the practitioner keeps, in the order of the form.
const QStringList& profileKeys();
// "PRACTISING_LICENCE" -> "Practising licence"; "-" for nothing.
QString label(const Json& code);
// "English, , French," -> ["English", "French"].
Json languages(const QString& typed);
// "<base>-<id>.<kind>", the id's characters other than A-Z a-z 0-9 . - as "-".
QString fileName(const QString& base, const QString& id, const QByteArray& bytes);

} // namespace mynet

class PractitionerBody : public QWidget {
public:
    PractitionerBody(DesktopApi& api, OnlineGate::Lock lock, QWidget* parent = nullptr);

    DesktopApi& api;
    OnlineGate::Lock lockGate;
    std::optional<Json> profile;
    QList<Json> contracts;
    std::optional<QString> message;
    bool busy = false;
    std::optional<PickedDoc> picked;
    QMap<QString, QString> inputs; // profile key -> typed text
    QString number, expiry, authority;
    QString credentialType = QStringLiteral("PROFESSIONAL_REGISTRATION");
    QMap<QString, bool> readTicks, authorisedTicks;

    QCoro::Task<> _load();
    QCoro::Task<> _save();
    void _pick();
    QCoro::Task<> _upload();
    QCoro::Task<> _open(QString path, QString base, QString id);
    QCoro::Task<> _viewAgreement(QString contractId);
    QCoro::Task<> _accept(QString contractId);
    // The form fields of an upload, from the inputs.
    FormFields uploadFields() const;
    void rebuild();

private:
    QWidget* _profile(const Json& p);
    QWidget* _licensing(const Json& e);
    QWidget* _credentials(const Json& p);
    QWidget* _contracts();
    QWidget* _field(const QString& label, QString& target, const QString& name);
    QVBoxLayout* _column = nullptr;
    int _loads = 0;
};

class MyNetworkProfileScreen : public QWidget {
public:
    explicit MyNetworkProfileScreen(DesktopApi& api, QWidget* parent = nullptr);
    OnlineGate* gate = nullptr;
};
