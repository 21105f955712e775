// "Hospital verification": for one hospital, whether patients of the network can book it, its
// verification profile with the next review step, and the checklist of documents with their
// uploads (on the hospital's behalf when a platform operator opens it for that hospital).
#pragma once

#include "json.h"
#include "kit/network_kit.h"
#include "screens/account/online_gate.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QLineEdit;
class QVBoxLayout;

namespace verify {

// The one review step offered for a profile's status.
struct Move {
    QString action, button, toast;
};
std::optional<Move> moveFor(const QString& networkStatus);

// How a checklist item's status is shown and whether it takes an upload.
enum class Tone { Red, Amber, Green };
struct Doc {
    QString badge;
    Tone tone = Tone::Red;
    QString button; // empty: no upload
    bool replaces = false;
};
Doc docFor(const QString& status);

// "UNDER_REVIEW" -> "under review".
QString words(const Json& value);
// "?organizationId=<encoded>" when the page is for another hospital, else nothing.
QString query(const std::optional<QString>& organizationId);
// The kind of a downloaded document by its first bytes: pdf, png, jpg, webp or bin.
QString sniff(const QByteArray& bytes);
// "hospital-document-<id>.<kind>", the id's characters other than A-Z a-z 0-9 . - as "-".
QString fileNameFor(const QString& id, const QByteArray& bytes);

} // namespace verify

class VerificationBody : public QWidget {
public:
    VerificationBody(DesktopApi& api, OnlineGate::Lock lock, std::optional<QString> organizationId,
                     QWidget* parent = nullptr);

    DesktopApi& api;
    OnlineGate::Lock lockGate;
    const std::optional<QString> organizationId;
    std::optional<Json> record;
    std::optional<QString> message, openForm;
    std::optional<PickedDoc> chosen;
    bool busy = false;
    QString number, expiry, receivedFrom, receivedAt, note;

    QCoro::Task<> _load();
    QCoro::Task<> _post(QString path, Json body, QString okText);
    QCoro::Task<> _upload(Json item);
    QCoro::Task<> _view(QString credentialId);
    void _open(const QString& credentialType);
    void _choose();
    // Whether the open form may be sent.
    bool canSend(const Json& item) const;
    void rebuild();

private:
    QWidget* _status(const Json& r);
    QWidget* _documents(const Json& r);
    QWidget* _item(const Json& item, const Json& viewer);
    QWidget* _form(const Json& item, const Json& viewer);
    QVBoxLayout* _column = nullptr;
    int _loads = 0;
};

class HospitalVerificationScreen : public QWidget {
public:
    HospitalVerificationScreen(DesktopApi& api, std::optional<QString> organizationId = {},
                               QWidget* parent = nullptr);
    OnlineGate* gate = nullptr;
};
