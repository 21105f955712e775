/*
 * Declares a page widget that takes part in the kit by returning itself and its api from two
 * overrides. It keeps all it shows in plain public fields: the loaded lists, the page number, the
 * filters and the current rate record. Coroutines declared here load and change that state, while
 * the private pointers hold the layout slots and labels that make up the page.
 */
#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

// Forward declarations are enough, as this header holds only pointers and references to these
// types; code that uses their members must include the full headers.
class DesktopApi;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// Page 23: the clinic's tariffs per payer, page by page, and the official dollar rate of
// each site.
class CustomFeesScreen : public QWidget, public WebKit {
    Q_OBJECT
public:
    CustomFeesScreen(DesktopApi& api, std::optional<QString> role, QWidget* parent = nullptr);

    QWidget* kitWidget() override { return this; }
    DesktopApi& kitApi() override { return api; }

    static constexpr int pageSize = 200;

    // A reference, so the api object must outlive the screen.
    DesktopApi& api;
    std::optional<QString> role;
    JsonList sites;
    JsonList fees;
    JsonList payers;
    qint64 total = 0;
    int page = 1;
    bool loading = false;
    QString siteFilter = QStringLiteral("all");
    QString payerFilter = QStringLiteral("all");
    QString categoryFilter = QStringLiteral("all");
    TextController _search;
    QString rateSite;
    TextController _rate;
    // Empty is distinct from a record whose fields are null, so test the optional before reading
    // it.
    std::optional<Json> rateRecord;
    // Where the live rate is read: the clinic's source, typed and saved on the rate card.
    TextController _source;
    std::optional<QString> sourceAddress;
    std::optional<QString> error;

    bool _canEdit() const;
    bool _canRate() const;
    QCoro::Task<> _loadSites();
    QCoro::Task<> _load();
    QCoro::Task<> _loadAccts();
    QCoro::Task<> _loadRate();
    QCoro::Task<> _form(std::optional<Json> fee);
    QCoro::Task<> _delete(Json fee);
    QCoro::Task<> _import();
    QCoro::Task<> _liveRate();
    QCoro::Task<> _setOfficial();
    QCoro::Task<> _loadSource();
    QCoro::Task<> _saveSource();
    QString _siteName(const QString& id) const;
    QString _query() const;
    int pages() const;
    void rebuild();

private:
    void _rebuildRateCard();
    void _reloadFromFirst();
    QVBoxLayout* _msg = nullptr;
    QWidget* _rateCard = nullptr;
    QHBoxLayout* _rateSiteSlot = nullptr;
    QWidget* _rateTools = nullptr;
    QPushButton* _setRate = nullptr;
    QLabel* _rateLine = nullptr;
    QLabel* _sourceLine = nullptr;
    QVBoxLayout* _headSlot = nullptr;
    QHBoxLayout* _filterSlot = nullptr;
    QVBoxLayout* _body = nullptr;
    quint64 _ticket = 0, _rateTicket = 0, _acctTicket = 0;
};
