/*
 * Shows the services one provider offers, with search, a status filter, bulk actions, actions for
 * a selected service and the provider's booking participation. Loaded rows and participation are
 * kept as panel state, and drawing is layered: _rebuild makes the frame, _rebuildRows the filtered
 * list and _rebuildActions the bar for the selected row. Typing or filtering redraws from the rows
 * in memory, while a confirmed change is sent to the server and followed by a fresh load. The
 * inner layers draw into layouts created by the outer ones, so the outer layer has to run first.
 */
#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/list_view.h"
#include "kit/web_ui.h"
#include "screens/partners/directory_tab.h"
#include "screens/partners/partner_panels.h"
#include "screens/partners/partner_rules.h"
#include "screens/partners/partner_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace partners {

namespace {
QString idText(const Json& record) {
    return jsonText(jv(record, "id"));
}
// Anything but a literal false counts as active, so a location whose isActive is null is treated
// as active too.
bool isActiveLocation(const Json& l) {
    return jv(l, "isActive") != Json(false);
}
// The provider's own name for the service takes precedence over the general one. Table and action
// bar both use this, so they show the same name.
QString serviceName(const Json& r) {
    const QString own = js(r, "providerServiceName");
    return own.isEmpty() ? js(r, "serviceName") : own;
}

// Builds one table row. The seven cells must stay in the order of the column titles given to the
// ListView in _rebuildRows, because they are matched by position.
QList<TableCell> serviceCells(const Json& r) {
    QString status = NetKit::friendly(jv(r, "status"));
    // The colours come from the raw status, so the "changes pending" suffix added below alters the
    // text but not the badge.
    const Theme::BadgeColors colors = NetKit::nbadgeColors(jv(r, "status"));
    if (jv(r, "hasPendingChanges") == Json(true))
        status += QStringLiteral(" · changes pending");
    // A null price reads "Not set", while a price of 0 is shown as a number. 120 with currency
    // "USD" gives "120 USD"; with no currency the trim removes the trailing space.
    const QString price =
        jv(r, "cashPrice").is_null()
            ? QStringLiteral("Not set")
            : (jsonText(jv(r, "cashPrice")) + QLatin1Char(' ') + js(r, "currency")).trimmed();
    const QString turnaround =
        jv(r, "estimatedTurnaroundValue").is_null()
            ? QStringLiteral("Not set")
            : jsonText(jv(r, "estimatedTurnaroundValue")) + QLatin1Char(' ') +
                  NetKit::friendly(jv(r, "estimatedTurnaroundUnit")).toLower();
    const Json& e = jv(r, "eligibility");
    // Three outcomes: no eligibility record leaves the cell blank, eligible true reads "Eligible",
    // and any other value reads "Ineligible". Blank therefore means not known, not refused.
    const QString elig = e.is_null()                       ? QString()
                         : jv(e, "eligible") == Json(true) ? QStringLiteral("Eligible")
                                                           : QStringLiteral("Ineligible");
    const QString category = NetKit::friendly(jv(r, "serviceCategory"));
    return {TableCell{serviceName(r) +
                          (category.isEmpty() ? QString() : QStringLiteral(" · ") + category),
                      std::nullopt, true, std::nullopt},
            TableCell{js(r, "locationName")},
            TableCell{status, BadgeOptions{colors.background, colors.text, true}},
            TableCell{price},
            TableCell{turnaround},
            TableCell{jv(r, "acceptsRequests") == Json(true) ? QStringLiteral("Online booking")
                                                             : QStringLiteral("No online booking")},
            TableCell{elig}};
}

// Used for the count in the "Activate all" question. ACTIVE and unlisted statuses do not count.
bool waitsForActivation(const Json& r) {
    const QString s = js(r, "status");
    return s == QLatin1String("DRAFT") || s == QLatin1String("INACTIVE") ||
           s == QLatin1String("REJECTED") || s == QLatin1String("PENDING_APPROVAL");
}
} // namespace

// The first _rebuild shows the loading text because no rows exist yet. The two requests then run
// independently and may finish in either order; each redraws when it is done.
ProviderServicesPanel::ProviderServicesPanel(DesktopApi& api, QString providerId, QWidget* parent)
    : QWidget(parent), _api(api), _providerId(std::move(providerId)) {
    setObjectName(QStringLiteral("servicesPanel"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _rebuild();
    _load();
    _loadParticipation();
}

// The locations are stored without a redraw because "Add all services" reads them when it is
// clicked. A change of _readOnly does need one, since it decides which buttons exist.
void ProviderServicesPanel::setProvider(JsonList locations, bool readOnly) {
    _locations = std::move(locations);
    if (_readOnly != readOnly) {
        _readOnly = readOnly;
        _rebuild();
    }
}

// Common prefix of the request paths in this panel. The id goes through pathSegment because it
// becomes a part of the URL path.
QString ProviderServicesPanel::_base() const {
    return QStringLiteral("/api/network/providers/") + pathSegment(_providerId);
}

QCoro::Task<> ProviderServicesPanel::_load() {
    QPointer<ProviderServicesPanel> self(this);
    // Numbers the loads so that the newest wins. If load 1 is still waiting when load 2 starts,
    // _ticket is 2, and the late reply of load 1 fails the comparison and is dropped, along with
    // its error toast.
    const quint64 ticket = ++_ticket;
    JsonList loaded;
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"), _base() + QStringLiteral("/services"));
        loaded = rows(reply);
    } catch (...) {
        if (self && ticket == _ticket)
            toast(QStringLiteral("Could not load services: ") + err(std::current_exception()));
    }
    if (!self || ticket != _ticket)
        co_return;
    // After a failed request loaded is still empty, so the panel leaves the loading text and shows
    // a list with no rows next to the toast.
    rowsLoaded = loaded;
    _rebuild();
}

QCoro::Task<> ProviderServicesPanel::_loadParticipation() {
    QPointer<ProviderServicesPanel> self(this);
    try {
        const Json reply = co_await call(QStringLiteral("GET"),
                                         _base() + QStringLiteral("/booking-participation"));
        if (!self)
            co_return;
        participation = reply;
    } catch (...) {
        // A failure here is silent: participation keeps its earlier value, and if there was none
        // the box is left out while the services stay usable.
        co_return;
    }
    _rebuild();
}

// Applies the status filter and the search to the loaded rows, keeping their order and ignoring
// limit. Before the first load it returns an empty list.
JsonList ProviderServicesPanel::shown() const {
    JsonList out;
    if (!rowsLoaded)
        return out;
    const QString query = search.text().trimmed().toLower();
    for (const Json& r : *rowsLoaded) {
        if (!status.isEmpty() && js(r, "status") != status)
            continue;
        if (!query.isEmpty()) {
            // The four fields are joined into one lower-case text, so the query may match in any
            // of them: " lab " is trimmed to "lab" and finds a service whose category is
            // "LABORATORY". A query can also match across the space between two neighbouring
            // fields.
            const QString hay = QStringList{js(r, "providerServiceName"), js(r, "serviceName"),
                                            js(r, "serviceCategory"), js(r, "locationName")}
                                    .join(QLatin1Char(' '))
                                    .toLower();
            if (!hay.contains(query))
                continue;
        }
        out << r;
    }
    return out;
}

// Draws the whole panel anew, including the search field and the filter. Typing therefore goes to
// _rebuildRows instead, which leaves the field and its focus alone.
void ProviderServicesPanel::_rebuild() {
    clearLayout(_column);
    if (!rowsLoaded) {
        _column->addWidget(center(QStringLiteral("Loading…")));
        return;
    }
    QList<QWidget*> head{grey(QStringLiteral("Services offered at each location."))};
    if (!_readOnly) {
        auto* add = btn(
            QStringLiteral("Add service"), [this] { _offer(std::nullopt); },
            BtnOptions{true, false, std::nullopt, QStringLiteral("add")});
        add->setObjectName(QStringLiteral("addService"));
        auto* all = btn(QStringLiteral("Activate all"), [this] {
            // Counted at click time over all loaded rows, regardless of search and filter. The
            // number serves the question and the early exit; the request body is empty, so the
            // server picks the services.
            int m = 0;
            for (const Json& r : *rowsLoaded)
                m += waitsForActivation(r) ? 1 : 0;
            if (m == 0) {
                toast(QStringLiteral("No services are waiting to be activated"));
                return;
            }
            _confirmRun(QStringLiteral("Activate all"),
                        QStringLiteral("Activate %1 services? They become live and listed once "
                                       "the hospital is eligible.")
                            .arg(m),
                        QStringLiteral("services/activate-all"), Json::object(), [](const Json& r) {
                            return jsonText(jv(r, "activated")) +
                                   QStringLiteral(" services activated");
                        });
        });
        all->setObjectName(QStringLiteral("activateAll"));
        auto* addAll = btn(QStringLiteral("Add all services"), [this] {
            // Takes the first active location in the order given. The pointer leads into
            // _locations and is used within this click alone; name and id are copied into the
            // arguments of _confirmRun.
            const Json* first = nullptr;
            for (const Json& l : _locations)
                if (!first && isActiveLocation(l))
                    first = &l;
            if (!first) {
                toast(QStringLiteral("Add an active location first"));
                return;
            }
            _confirmRun(QStringLiteral("Add all services"),
                        QStringLiteral("Offer every service from the hospital's Service Catalog at "
                                       "\"%1\"? They are added as drafts with the Service Catalog "
                                       "prices. Services already offered there are skipped.")
                            .arg(js(*first, "locationName")),
                        QStringLiteral("services/add-all"), Json{{"locationId", jv(*first, "id")}},
                        [](const Json& r) {
                            return jn(jv(r, "offered")) > 0
                                       ? jsonText(jv(r, "offered")) +
                                             QStringLiteral(" services added as drafts")
                                       : QStringLiteral("Nothing new to add");
                        });
        });
        addAll->setObjectName(QStringLiteral("addAllServices"));
        head << add << all << addAll;
    }
    // The text at the start of the row gets a minimum width and the only stretch factor, so it
    // takes the spare space and the buttons keep their size.
    head.first()->setMinimumWidth(220);
    auto* headRow = new QWidget;
    auto* h = new QHBoxLayout(headRow);
    h->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < head.size(); ++i)
        h->addWidget(head[i], i == 0 ? 1 : 0);
    _column->addWidget(headRow);
    // Until participation has been loaded there is no box, and _participationView relies on this
    // test because it dereferences the value.
    if (participation)
        _column->addWidget(_participationView());
    auto* searchField =
        tf(search, TfOptions{QStringLiteral("Search services, category or location"), 1, false,
                             [this](QString) {
                                 // A new search starts again at 100 rows, so an earlier "Show
                                 // more" does not carry over to a different result. The status
                                 // filter does the same.
                                 limit = 100;
                                 _rebuildRows();
                             }});
    searchField->setObjectName(QStringLiteral("serviceSearch"));
    searchField->setMinimumWidth(300);
    Options statuses{{QString(), QStringLiteral("All statuses")}};
    for (const char* s : {"DRAFT", "PENDING_APPROVAL", "ACTIVE", "INACTIVE", "REJECTED"})
        statuses << qMakePair(QString::fromLatin1(s), NetKit::friendly(Json(s)));
    auto* filter = dd(status, statuses, [this](QString v) {
        status = v;
        limit = 100;
        _rebuildRows();
    });
    filter->setObjectName(QStringLiteral("serviceStatus"));
    _column->addWidget(row({searchField, filter}));
    auto* area = new QWidget;
    _rowsArea = new QVBoxLayout(area);
    _rowsArea->setContentsMargins(0, 0, 0, 0);
    _column->addWidget(area);
    _column->addWidget(
        grey(QStringLiteral("“Est. turnaround” is the provider's estimate. It is not "
                            "a contracted SLA.")));
    _rebuildRows();
}

// Redraws what depends on search, status and limit. It reads *rowsLoaded directly, so it may run
// only after a load has filled it; _rebuild ensures this by returning early before _rowsArea is
// created.
void ProviderServicesPanel::_rebuildRows() {
    if (!_rowsArea)
        return;
    clearLayout(_rowsArea);
    const JsonList filtered = shown();
    // Counted over all loaded rows, not the filtered ones: with 3 of 40 services matching, this
    // label still reports on the 40.
    int online = 0;
    for (const Json& r : *rowsLoaded)
        online += jv(r, "acceptsRequests") == Json(true) ? 1 : 0;
    QList<QWidget*> counts{
        grey(QStringLiteral("%1 of %2").arg(filtered.size()).arg(rowsLoaded->size()),
             QStringLiteral("serviceCount")),
        grey(QString::number(online) + QStringLiteral(" allow online booking"),
             QStringLiteral("onlineCount"))};
    // The cast holds because counts contains nothing but the two labels at this point. Buttons are
    // appended further down, so the loop has to stay above them.
    for (QWidget* c : counts)
        static_cast<QLabel*>(c)->setWordWrap(false);
    if (!_readOnly && !filtered.isEmpty()) {
        // The ids cover every matching row, not just those drawn: with 250 matches and a limit of
        // 100, a bulk action applies to 250 services, which is also the number on the button and
        // in the question.
        Json ids = Json::array();
        for (const Json& r : filtered)
            ids.push_back(jv(r, "id"));
        const int n = static_cast<int>(filtered.size());
        struct Bulk {
            QString name, text, title, message;
            Json body;
            QString suffix, done;
            bool danger = false;
        };
        const bool narrowed = !search.text().isEmpty() || !status.isEmpty();
        // Four entries share one path and differ in the flag they send, so visibility and booking
        // are changed separately. Removal has its own path, and its done text is empty because its
        // toast is put together from the reply.
        const QList<Bulk> bulk = {
            {QStringLiteral("bulkShow"),
             QStringLiteral("Show on public site (%1)").arg(n),
             QStringLiteral("Public Find care page"),
             QStringLiteral("Show %1 services on the public Find care page?").arg(n),
             {{"ids", ids}, {"visible", true}},
             QStringLiteral("services/visibility"),
             QStringLiteral(" services shown on the public page")},
            {QStringLiteral("bulkHide"),
             QStringLiteral("Hide from public site"),
             QStringLiteral("Public Find care page"),
             QStringLiteral("Hide %1 services from the public Find care page?").arg(n),
             {{"ids", ids}, {"visible", false}},
             QStringLiteral("services/visibility"),
             QStringLiteral(" services hidden from the public page")},
            {QStringLiteral("bulkAllow"),
             QStringLiteral("Allow online booking (%1)").arg(n),
             QStringLiteral("Online booking"),
             QStringLiteral("Allow online booking requests for %1 services?").arg(n),
             {{"ids", ids}, {"acceptsRequests", true}},
             QStringLiteral("services/visibility"),
             QStringLiteral(" services now accept online booking requests")},
            {QStringLiteral("bulkStop"),
             QStringLiteral("Stop online booking"),
             QStringLiteral("Online booking"),
             QStringLiteral("Stop online booking requests for %1 services?").arg(n),
             {{"ids", ids}, {"acceptsRequests", false}},
             QStringLiteral("services/visibility"),
             QStringLiteral(" services no longer accept online booking requests")},
            {QStringLiteral("bulkRemove"),
             QStringLiteral("Remove %1 (%2)")
                 .arg(narrowed ? QStringLiteral("all matching") : QStringLiteral("all"))
                 .arg(n),
             QStringLiteral("Remove services"),
             QStringLiteral("Remove %1 services from this hospital? This deletes the offering "
                            "completely. Services already used by a referral or payment record are "
                            "kept; set those to inactive instead.")
                 .arg(n),
             {{"ids", ids}},
             QStringLiteral("services/remove"),
             QString(),
             true}};
        for (const Bulk& b : bulk) {
            // The handler copies the entry, ids included, because bulk is gone once this method
            // returns. A click thus acts on the rows that matched when the button was drawn.
            auto* button = btn(
                b.text,
                [this, b] {
                    const bool removal = b.suffix == QLatin1String("services/remove");
                    const QString done = b.done;
                    _confirmRun(
                        b.title, b.message, b.suffix, b.body, [removal, done](const Json& r) {
                            // The two kinds of reply carry different fields. A removal reply with
                            // removed 5 and kept 2 gives "5 removed, 2 kept because they are in
                            // use"; with kept 0 the second half is dropped.
                            if (!removal)
                                return jsonText(jv(r, "updated")) + done;
                            QString text = jsonText(jv(r, "removed")) + QStringLiteral(" removed");
                            if (jn(jv(r, "kept")) > 0)
                                text += QStringLiteral(", ") + jsonText(jv(r, "kept")) +
                                        QStringLiteral(" kept because they are in use");
                            return text;
                        });
                },
                BtnOptions{false, b.danger});
            button->setObjectName(b.name);
            counts << button;
        }
    }
    _rowsArea->addWidget(wrap(counts));
    if (filtered.isEmpty()) {
        // The cleared layout held the old list, so the pointer must not survive it;
        // _rebuildActions goes through _list when it looks for the selected row.
        _list = nullptr;
        _rowsArea->addWidget(
            grey(QStringLiteral("No services found."), QStringLiteral("noServices")));
        return;
    }
    // The rows are painted by the kit's list view, so a keystroke redraws at once whatever
    // the limit; a tapped row's actions stand in the bar above the list.
    auto* bar = new QWidget;
    _actionsArea = new QVBoxLayout(bar);
    _actionsArea->setContentsMargins(0, 0, 0, 0);
    _rowsArea->addWidget(bar);
    _list = new ListView(TableColumns{{QStringLiteral("Service"), QStringLiteral("Location"),
                                       QStringLiteral("Status"), QStringLiteral("Price"),
                                       QStringLiteral("Est. turnaround"), QStringLiteral("Booking"),
                                       QStringLiteral("Eligibility")},
                                      {3, 2, 2, 2, 2, 2, 2}},
                         serviceCells, QStringLiteral("No services found."));
    _list->setObjectName(QStringLiteral("serviceList"));
    _list->setGrowsWithRows(true);
    _list->onTap = [this](int, const Json& record) { selectService(idText(record)); };
    // Limits what is handed to the list view. With 250 matches and a limit of 100, 100 rows are
    // shown and the button reads "Show more (150 left)"; one click raises the limit to 300 and the
    // button disappears.
    const int upTo = std::min<int>(limit, static_cast<int>(filtered.size()));
    _list->setRecords(filtered.mid(0, upTo));
    _rowsArea->addWidget(_list);
    // Has to come after setRecords, because the selected service is searched among the records of
    // the list.
    _rebuildActions();
    if (filtered.size() > limit) {
        auto* more =
            btn(QStringLiteral("Show more (%1 left)").arg(filtered.size() - limit), [this] {
                limit += 200;
                _rebuildRows();
            });
        more->setObjectName(QStringLiteral("showMore"));
        _rowsArea->addWidget(row({more}));
    }
}

// Stores the id rather than the row, so the selection survives a reload and the bar is then built
// from the fresh record. The list itself is not redrawn.
void ProviderServicesPanel::selectService(const QString& id) {
    selectedId = id;
    _rebuildActions();
}

void ProviderServicesPanel::_rebuildActions() {
    if (!_actionsArea)
        return;
    clearLayout(_actionsArea);
    // The selection counts only while its row is among the records shown. If a filter or the limit
    // hides it, the bar falls back to the hint, and selectedId is kept so that the actions return
    // with the row.
    std::optional<Json> chosen;
    if (_list)
        for (const Json& r : _list->records())
            if (idText(r) == selectedId)
                chosen = r;
    if (!chosen) {
        _actionsArea->addWidget(
            grey(QStringLiteral("Choose a service to approve, reject, activate, "
                                "deactivate, edit, show or hide it.")));
        return;
    }
    const Json r = *chosen;
    QList<QWidget*> actions{strong(serviceName(r), 13)};
    const QString id = idText(r);
    // Adds a button that passes its word to _decide. The captures by reference are used during
    // this call alone, while the click handler gets copies of the record and the word.
    const auto action = [&](const QString& text, const QString& word, bool primary) {
        auto* b = btn(
            text, [this, r, word] { _decide(r, word); }, BtnOptions{primary});
        b->setObjectName(word + QLatin1Char('_') + id);
        actions << b;
    };
    // "edit" is skipped because it has its own button below, which opens _offer instead of going
    // through _decide. Approve is drawn as the primary button.
    for (const auto& [word, text] : offeringActions(r))
        if (word != QLatin1String("edit"))
            action(text, word, word == QLatin1String("approve"));
    auto* edit = btn(QStringLiteral("Edit"), [this, r] { _offer(r); });
    edit->setObjectName(QStringLiteral("edit_") + id);
    actions << edit;
    if (!_readOnly) {
        // The button offers the opposite of the current state and sends !visible. A publicVisible
        // that is null counts as hidden, so the button reads "Show".
        const bool visible = jv(r, "publicVisible") == Json(true);
        auto* vis =
            btn(visible ? QStringLiteral("Hide") : QStringLiteral("Show"), [this, r, visible] {
                const QString verb = visible ? QStringLiteral("Hide") : QStringLiteral("Show");
                const QString prep = visible ? QStringLiteral("from") : QStringLiteral("on");
                _confirmRun(QStringLiteral("Public Find care page"),
                            verb + QStringLiteral(" this service ") + prep +
                                QStringLiteral(" the public Find care page?"),
                            QStringLiteral("services/visibility"),
                            Json{{"ids", Json::array({jv(r, "id")})}, {"visible", !visible}},
                            [](const Json& reply) {
                                return jsonText(jv(reply, "updated")) +
                                       QStringLiteral(" services updated");
                            });
            });
        vis->setObjectName(QStringLiteral("visibility_") + id);
        actions << vis;
    }
    _actionsArea->addWidget(box({wrap(actions)}, QStringLiteral("serviceActions")));
}

// Reloads only when decideOffering reports success. The record and the action are taken by value
// because the coroutine outlives the click that started it.
QCoro::Task<> ProviderServicesPanel::_decide(Json r, QString action) {
    QPointer<ProviderServicesPanel> self(this);
    const bool ok = co_await decideOffering(*this, r, action);
    if (ok && self)
        co_await _load();
}

// Common path for changes that need a confirmation: ask, POST the body to the given suffix, show
// the text that toastOf makes from the reply, then reload. A dismissed dialog sends nothing and
// leaves the rows as they are.
QCoro::Task<> ProviderServicesPanel::_confirmRun(QString title, QString message, QString suffix,
                                                 Json body,
                                                 std::function<QString(const Json&)> toastOf) {
    QPointer<ProviderServicesPanel> self(this);
    DialogBuilder content = [message](std::function<void()>) -> QWidget* {
        return grey(message, QStringLiteral("confirmMessage"));
    };
    const QString path = _base() + QLatin1Char('/') + suffix;
    Action send = [this, path, body, toastOf]() -> QCoro::Task<> {
        QPointer<QWidget> alive(this); // a reply may come after the view has gone
        const Json reply = co_await call(QStringLiteral("POST"), path, body);
        if (!alive)
            co_return;
        // Reached only after a successful call, because an exception leaves the action before this
        // line.
        toast(toastOf(reply));
    };
    DialogOptions options;
    options.name = QStringLiteral("confirmDialog");
    const bool ok = co_await dialog(title, content, QStringLiteral("Confirm"), send, options);
    if (ok && self)
        co_await _load();
}

// Requires participation to be set. If bookings are accepted it offers to pause them; otherwise it
// explains what stands in the way.
QWidget* ProviderServicesPanel::_participationView() {
    const Json& p = *participation;
    if (jv(p, "acceptingBookings") == Json(true)) {
        auto* pause = btn(QStringLiteral("Pause bookings"),
                          [this] { _participation(QStringLiteral("SUSPENDED")); });
        pause->setObjectName(QStringLiteral("pauseBookings"));
        return row({grey(QStringLiteral("This hospital accepts Velmora bookings. ")), pause});
    }
    const bool enabled = jv(p, "networkEnabled") == Json(true);
    const bool verified = jv(p, "verified") == Json(true);
    QList<QWidget*> items{strong(QStringLiteral("Online booking is not open for this hospital yet, "
                                                "even if services allow it."))};
    // Only the first obstacle is named, in the order network, verification, status, since the
    // later ones matter only when the earlier are met. For an enabled and verified hospital with
    // status "SUSPENDED" the text is "Status: suspended."
    if (!enabled)
        items << grey(QStringLiteral("The Healthcare Network is not enabled for this hospital."));
    else if (!verified)
        items << grey(QStringLiteral("The hospital is not verified for network bookings") +
                      (jv(p, "verificationBlocker").is_null()
                           ? QString()
                           : QStringLiteral(": ") + js(p, "verificationBlocker")) +
                      QLatin1Char('.'));
    else if (js(p, "status") != QLatin1String("ACCEPTED"))
        items << grey(QStringLiteral("Status: ") +
                          (js(p, "status") == QLatin1String("NOT_ACCEPTED")
                               ? QStringLiteral("not accepted")
                               : js(p, "status").toLower()) +
                          QLatin1Char('.'),
                      QStringLiteral("participationStatus"));
    items << grey(QStringLiteral("The hospital's administrator can press Accept network "
                                 "participation under Network Bookings, or a platform "
                                 "administrator can do it here when the hospital asks."));
    // Accepting is offered only when both conditions hold; with either one missing the box is
    // purely informative.
    if (enabled && verified) {
        auto* accept = btn(
            QStringLiteral("Accept Velmora bookings for this hospital"),
            [this] { _participation(QStringLiteral("ACCEPTED")); }, BtnOptions{true});
        accept->setObjectName(QStringLiteral("acceptBookings"));
        items << row({accept});
    }
    return box(items, QStringLiteral("participationBox"), QStringLiteral("#FEFCE8"));
}

// Sends the new participation status with a mandatory reason. The reason sits in a shared pointer
// because the input, the enabled test and the send action all use it.
QCoro::Task<> ProviderServicesPanel::_participation(QString target) {
    QPointer<ProviderServicesPanel> self(this);
    const bool accept = target == QLatin1String("ACCEPTED");
    auto reason = std::make_shared<TextController>();
    DialogBuilder content = [reason](std::function<void()> rebuild) -> QWidget* {
        auto* input =
            tf(*reason, TfOptions{QString(), 2, false, [rebuild](QString) { rebuild(); }});
        input->setObjectName(QStringLiteral("participationReason"));
        return column(
            {grey(QStringLiteral("Who asked for this, and why? (recorded in the audit log)")),
             input});
    };
    const QString path = _base() + QStringLiteral("/booking-participation");
    Action send = [this, self, path, reason, target, accept]() -> QCoro::Task<> {
        QPointer<QWidget> alive(this); // a reply may come after the view has gone
        const Json body = {{"status", target.toStdString()},
                           {"reason", reason->text().trimmed().toStdString()}};
        const Json reply = co_await call(QStringLiteral("PUT"), path, body);
        if (!alive)
            co_return;
        // The reply becomes the new state at once. The _load that follows the dialog redraws the
        // panel, so the box changes without a second participation request.
        if (self)
            participation = reply;
        toast(accept ? QStringLiteral("Hospital now accepts Velmora bookings")
                     : QStringLiteral("Bookings paused"));
    };
    DialogOptions options;
    options.name = QStringLiteral("participationDialog");
    // Spaces at the ends do not count towards the minimum of five characters: "  ok  " has two and
    // keeps Confirm disabled, "Owner" has five and enables it.
    options.enabled = [reason] { return reason->text().trimmed().size() >= 5; };
    const QString title = accept ? QStringLiteral("Accept Velmora bookings")
                                 : QStringLiteral("Pause Velmora bookings");
    const bool ok = co_await dialog(title, content, QStringLiteral("Confirm"), send, options);
    if (ok && self)
        co_await _load();
}

} // namespace partners
