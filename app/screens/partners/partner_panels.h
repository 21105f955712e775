// The panels the providers tab and a provider's detail hold: the credential requirements,
// the public listing readiness, the hospital link and the provider's services.
#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/list_view.h"
#include "kit/network_kit.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class DesktopApi;
class QVBoxLayout;

namespace partners {

// Edits a working copy: the fields write into the rows, a save sends body() of them and a reload
// replaces them. The API is held by reference and has to outlive the panel.
class RequirementsEditor : public QWidget, public NetKit {
    Q_OBJECT
public:
    RequirementsEditor(DesktopApi& api, std::function<void()> onSaved, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }

    // Unset only until the first load ends; a failed load leaves an empty list.
    std::optional<JsonList> rows; // each with its warning days as typed under "days"
    // Stays true until a reply says otherwise.
    bool isDefault = true;
    // Replaces the rows, so edits not yet saved are lost.
    QCoro::Task<> _load();
    QCoro::Task<> _save();
    // The body the save sends for the rows.
    static Json body(const JsonList& rows);

private:
    void _rebuild();
    DesktopApi& _api;
    // May be empty; otherwise called after a successful save and the reload that follows it.
    std::function<void()> _onSaved;
    QVBoxLayout* _column;
};

// Shows the answer to one request sent at construction. It has no way to reload, so fresh figures
// need a new panel.
class ListingReadinessPanel : public QWidget, public NetKit {
    Q_OBJECT
public:
    explicit ListingReadinessPanel(DesktopApi& api, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }
    // The load sets either this or the error, not both.
    std::optional<Json> reply;
    std::optional<QString> error;

private:
    QCoro::Task<> _load();
    void _rebuild();
    DesktopApi& _api;
    QVBoxLayout* _column;
};

// Edits one provider's parent hospital; for a provider that is a hospital itself it stays empty.
class InstitutionLinkPanel : public QWidget, public NetKit {
    Q_OBJECT
public:
    InstitutionLinkPanel(DesktopApi& api, Json provider, bool readOnly,
                         std::function<void()> onChanged, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }
    // The choices in the form, a hospital id and a relationship code. They may differ from the
    // stored record until saved.
    QString hospital, relationship;
    // Empty until the load succeeds, and without the provider itself.
    JsonList hospitals;
    // True clears the stored link whatever is chosen in the form; false stores the choices.
    QCoro::Task<> _save(bool remove);

private:
    QCoro::Task<> _load();
    void _rebuild();
    DesktopApi& _api;
    // The record as handed over at construction, never updated afterwards.
    Json _provider;
    bool _readOnly;
    // May be empty; otherwise called after a link was saved or removed.
    std::function<void()> _onChanged;
    QVBoxLayout* _column;
};

class ProviderServicesPanel : public QWidget, public NetKit {
    Q_OBJECT
public:
    ProviderServicesPanel(DesktopApi& api, QString providerId, QWidget* parent = nullptr);
    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return _api; }
    // The provider's locations and whether its record is closed, from the detail's latest load.
    void setProvider(JsonList locations, bool readOnly);

    std::optional<JsonList> rowsLoaded;
    std::optional<Json> participation;
    TextController search;
    QString status;
    int limit = 100;
    JsonList shown() const;
    QString selectedId; // the row whose actions the bar shows
    void selectService(const QString& id);
    ListView* list() const { return _list; }
    QCoro::Task<> _load();
    QCoro::Task<> _decide(Json row, QString action);
    QCoro::Task<> _offer(std::optional<Json> row);
    QCoro::Task<> _participation(QString target);
    QCoro::Task<> _confirmRun(QString title, QString message, QString suffix, Json body,
                              std::function<QString(const Json&)> toastOf);

private:
    QCoro::Task<> _loadParticipation();
    void _rebuild();
    void _rebuildRows();
    void _rebuildActions();
    QWidget* _participationView();
    QString _base() const;
    DesktopApi& _api;
    QString _providerId;
    JsonList _locations;
    bool _readOnly = false;
    QVBoxLayout* _column;
    // These pointers turn null by themselves when a rebuild destroys what they point to.
    QPointer<QVBoxLayout> _rowsArea, _actionsArea;
    QPointer<ListView> _list;
    quint64 _ticket = 0;
};

} // namespace partners
