// The network page's service directory: every partner provider's offerings under eleven
// filters with their decisions and the offering form, and the network's master catalogue.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/list_view.h"
#include "kit/network_kit.h"
#include "screens/partners/net_labels.h"
#include "screens/partners/partner_rules.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace partners {

// "Not set" without a value (or "0"); else the value and the unit's name in lower case.
QString _turn(const Json& offering);
// "Not set" without a cash price; else the whole amount grouped by threes and the currency.
QString offeringPrice(const Json& offering);
// The text of an eligibility reason's code; an unknown code as it is.
QString eligibilityReason(const Json& reason);
// The decisions a row offers, by its status and pending changes: [action, button text].
QList<QPair<QString, QString>> offeringActions(const Json& offering);
// The whole body the offering form sends: only the inputs of the chosen pricing type, the
// notes and the currency as typed.
Json directoryOfferingBody(const OfferingForm& form);
// The text inputs of an offering form, by key: cashPrice, currency (UGX when none), turnaround,
// notes and the seven pricing parameters, each starting from the provider service row.
using OfferingTexts = QMap<QString, std::shared_ptr<TextController>>;
OfferingTexts offeringTexts(const Json& row);
// What those inputs hold, put into the form.
void readOfferingTexts(OfferingForm& form, const OfferingTexts& texts);
// Approves, rejects (after a reason of at least three characters), activates or deactivates a
// provider service for the screen; true when the service took the decision.
QCoro::Task<bool> decideOffering(WebKit& screen, Json row, QString action);
// The service's name and category as the catalogue rows read them.
JsonList catalogueEntries(const Json& reply);

class ServiceDirectoryTab : public QWidget, public NetKit {
    Q_OBJECT
public:
    explicit ServiceDirectoryTab(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    NetLabels labels = emptyNetLabels();
    QString view = QStringLiteral("offerings");
    QString catalogSearch;
    std::optional<JsonList> rows;  // none from a view switch until its reply
    qint64 total = 0;              // offerings under the filters, of which rows is the start
    QString next;                  // where the next page of offerings starts; empty at the end
    JsonList catalogue, providers; // the filters' options, loaded once
    std::optional<QString> error;
    Filters filters;
    TextController search, specialty, place, maxPrice;
    QString selectedId; // the offering whose decisions the bar shows

    QStringList _list(const QString& key) const;
    QString query() const { return filterQuery(filters); }
    void setView(const QString& next);
    void setOfferingFilter(const QString& key, const QString& value);
    void select(const QString& id);
    ListView* list() const { return _table; }
    QCoro::Task<> _load();
    QCoro::Task<> _more(); // the next page of offerings after the rows shown
    QCoro::Task<> _decide(Json row, QString action);
    QCoro::Task<> _editOffering(Json row);
    QCoro::Task<> _switch(Json entry);
    QCoro::Task<> _editCatalog(std::optional<Json> entry);
    QCoro::Task<> _publish();

private:
    QCoro::Task<> _takeLabels();
    QCoro::Task<> _loadOptions();
    void _rebuild();
    void _rebuildBody();
    void _rebuildActions();
    QWidget* _offeringFilters();
    QWidget* _catalogTable();
    DesktopApi& _api;
    QVBoxLayout *_column, *_body = nullptr;
    QPointer<QVBoxLayout> _actions;
    QPointer<ListView> _table;
    quint64 _ticket = 0; // a reply older than the latest load is dropped
    QString _path() const;
};

} // namespace partners
