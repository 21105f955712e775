// The network page's care responsibility tab: who holds each part of a patient's care, counted
// by bucket, filtered and paged, and one record's dialog with its handover, coordination change
// and cancellation.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/network_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace partners {

// The buckets in their order, each with its label.
const QList<QPair<QString, QString>>& responsibilityBuckets();
const QStringList& careTypes();
// "page=..&limit=25", then bucket, type and the trimmed search, each only when set.
QString responsibilityQuery(int page, const QString& bucket, const QString& type,
                            const QString& search);
// An ISO date-time as "yyyy-MM-dd hh:mm"; "—" when absent.
QString shortTime(const Json& value);
// The amber line about stale handovers and care without a holder; empty when neither.
QString responsibilityWarning(const Json& summary);
// The card's grey line: holder, location, reference and due time.
QString holderLine(const Json& record);
// The dialog's sentence about who holds the record (and who referred it).
QString holderSentence(const Json& record);
// One line of the handover history.
QString historyLine(const Json& event);
// Whether the dialog offers a handover request for the record.
bool handoverOffered(const Json& record);
// A doctor's drop-down entries after the first one: id and "name — specialty", leaving out
// the doctor whose id is except.
Options doctorOptions(const JsonList& doctors, const QString& firstLabel,
                      const QString& except = {});

// A record id as text (ids may come as numbers).
QString recordId(const Json& value);
// What the care tabs show before their view: the failure with "Retry" (retryName), or a moving
// bar while the first reply is on its way (the view already built stays). True when it showed
// one of them; the view is then the caller's to build when frame is null.
bool careTabWaits(QVBoxLayout* column, QWidget*& frame, const std::optional<QString>& error,
                  bool ready, const QString& retryName, std::function<void()> retry);

class ResponsibilityTab : public QWidget, public NetKit {
    Q_OBJECT
public:
    explicit ResponsibilityTab(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    std::optional<Json> summary, pageReply;
    QString bucket, type;
    int page = 1;
    std::optional<QString> error;
    JsonList doctors;
    TextController search;

    QCoro::Task<> _load();
    QCoro::Task<> _open(QString id);
    void chooseBucket(const QString& word);

private:
    QCoro::Task<> _loadDoctors();
    void _rebuild();
    void _fillBody();
    DesktopApi& _api;
    QVBoxLayout* _column;
    QWidget* _frame = nullptr;    // the filters stay while the replies change under them
    QVBoxLayout* _top = nullptr;  // the tiles and the warning
    QVBoxLayout* _body = nullptr; // the cards and the footer
    int _loads = 0;               // a reply older than the latest load is dropped
};

} // namespace partners
