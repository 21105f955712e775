// The network page's consent and access tab: who holds access to which patients' records, the
// patients' consents, the log of access attempts, and the wording patients read, published as
// numbered versions.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/network_kit.h"
#include "screens/partners/net_labels.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace partners {

// The list's query: q first, then the section's filter; empty values left out.
QString consentQuery(const QString& section, const QString& search, const QString& filter);
// The second line of a consent row: who, then when it was requested or decided.
QString consentWhen(const Json& consent);
// The second line of an access event: patient, who acted, the event and its scopes by name.
QString accessLine(const Json& labels, const Json& event);

class ConsentTab : public QWidget, public NetKit {
    Q_OBJECT
public:
    explicit ConsentTab(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    NetLabels labels = emptyNetLabels();
    std::optional<Json> summary;
    QString section = QStringLiteral("grants");
    QString searchText, filter;
    std::optional<QString> error;
    std::optional<JsonList> rows; // none while a list loads
    TextController search, title, brief, wording;
    QString consentType = QStringLiteral("PRACTITIONER_ACCESS");

    void setSection(const QString& next);
    void setSearch(const QString& text);
    void setFilterValue(const QString& value);
    QCoro::Task<> _load();
    QCoro::Task<> _loadSum();
    QCoro::Task<> _grant(QString id);
    QCoro::Task<> _publish();
    QCoro::Task<> _toggle(Json version);

private:
    QCoro::Task<> _takeLabels();
    void _rebuild();
    void _rebuildTiles();
    void _rebuildRows();
    QWidget* _item(const Json& record);
    DesktopApi& _api;
    QVBoxLayout *_column, *_tiles = nullptr, *_rows = nullptr;
    quint64 _ticket = 0; // a reply older than the latest load is dropped
};

} // namespace partners
