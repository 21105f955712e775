// The network page's continuity of care tab: follow-ups and reviews whose doctor is no longer
// available, the transfers to another doctor that wait for the patient or the doctor, and the
// organisation's policy of doctor acceptance.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/network_kit.h"

#include <QMap>
#include <QSet>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QTimer;
class QVBoxLayout;

namespace partners {

// The sections in their order, each with its button's name.
const QList<QPair<QString, QString>>& continuitySections();
// The continuity request's path: the search as typed, form-encoded, when not empty.
QString continuityPath(const QString& search);
// The transfer type a queue item's kind asks for.
QString transferTypeFor(const QString& kind);
// The body that asks the patient to confirm a queue item's new doctor.
Json transferBody(const Json& item, const QString& doctorId);
// A record with a "to" doctor is a transfer; else a queue item.
bool isTransfer(const Json& record);
// Whether a transfer still waits for the patient or the doctor (and so can be changed).
bool transferWaiting(const Json& transfer);
// "<name> (<count>)", 0 when the reply has no count for the key.
QString sectionCaption(const QString& name, const Json& counts, const QString& key);
// The card's grey line of a transfer or a queue item.
QString continuityLine(const Json& record);

class ContinuityTab : public QWidget, public NetKit {
    Q_OBJECT
public:
    // searchDelayMs: the wait after the last keystroke before the list is asked again.
    explicit ContinuityTab(DesktopApi& api, int searchDelayMs = 250, QWidget* parent = nullptr);
    ~ContinuityTab() override;
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    std::optional<Json> reply;
    QString section = QStringLiteral("UNAVAILABLE_FOLLOW_UPS");
    QString searchText;
    QSet<QString> busy; // record ids whose action runs, and "policy" while it is saved
    std::optional<QString> error;
    JsonList doctors;
    QMap<QString, QString> chosen; // record id: the doctor chosen for it
    TextController search;

    QCoro::Task<> _load();
    QCoro::Task<> _do(QString busyKey, QString method, QString path, Json body, QString okText);
    // How many continuity requests this tab has sent.
    int loadsSent() const { return _loads; }

private:
    QCoro::Task<> _loadDoctors();
    void _rebuild();
    void _fill();
    QWidget* _card(const Json& record);
    QWidget* _doctor(const Json& record);
    DesktopApi& _api;
    QTimer* _searchTimer;
    QVBoxLayout* _column;
    QWidget* _frame = nullptr; // the search field stays while the replies change under it
    QVBoxLayout* _head = nullptr;
    QVBoxLayout* _list = nullptr;
    int _loads = 0; // a reply older than the latest load is dropped
};

} // namespace partners
