/*
 * Builds a form for walk-in requests of three kinds (pharmacy, lab, radiology) and posts them as
 * one JSON body. Form state sits in members such as _lines, _drugs and _patient; rebuild() throws
 * the widgets away and draws them again from that state, so handlers change the state first and
 * redraw after. _load() resolves the site, then fetches the recent requests and the catalogues,
 * and fills two item models which the pickers share. Edits made while typing skip the redraw and
 * only refresh labels or the submit button. _submit() turns the state into a body, and on success
 * clears it and loads again.
 */
#include "screens/staff_tools/self_request_screen.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/staff_tools/staff_tools_shared.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QVBoxLayout>

using tools::_t;

namespace {

// Gives the starting JSON for one line of the given kind. The rows offer no input for some of
// these keys, such as urgency, examType or notes, and _body() sends the main lines whole, so those
// defaults reach the server as written here.
Json defaultLine(const QString& kind) {
    if (kind == QLatin1String("lab"))
        return {{"testName", ""}, {"testCode", ""}, {"notes", ""}, {"unitPrice", "0"}};
    if (kind == QLatin1String("radiology"))
        return {{"examName", ""},           {"examType", "XRAY"},   {"bodyPart", ""},
                {"clinicalIndication", ""}, {"urgency", "ROUTINE"}, {"unitPrice", "0"}};
    // The qty of 3 is written out to match "1x3" for 1 day. Nothing computes it until the dosage
    // or the days are edited, so change the three values together.
    return {{"itemId", ""},  {"itemName", ""}, {"batchId", ""},   {"dosage", "1x3"},
            {"duration", 1}, {"qty", 3},       {"unitPrice", "0"}};
}

// Plain text format makes any markup inside server data, such as a patient's phone or code, show
// literally instead of being rendered as rich text.
QLabel* grey(const QString& text, const QString& colour = QStringLiteral("#6B7280")) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return l;
}

// Stacks the parts in order and skips null entries. Adding a widget to the layout hands it to the
// returned column, which then deletes it along with itself.
QWidget* column(QList<QWidget*> parts) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    for (QWidget* p : parts)
        if (p)
            v->addWidget(p);
    return w;
}

QLineEdit* lineField(const QString& hint, const QString& text, const QString& name) {
    auto* e = new QLineEdit(text);
    e->setPlaceholderText(hint);
    e->setObjectName(name);
    return e;
}

// Matches on part of the upper-cased category, so "Imaging" becomes "IMAGING" and counts as
// radiology through "IMAG". Every kind other than lab is tested as radiology; _lineRow() returns
// for pharmacy before it gets here.
bool ofKind(const Json& service, const QString& kind) {
    const QString cat = _t(jv(service, "category")).toUpper();
    if (kind == QLatin1String("lab"))
        return cat.contains(QLatin1String("LAB"));
    return cat.contains(QLatin1String("RADIO")) || cat.contains(QLatin1String("IMAG"));
}

} // namespace

// A button that shows the chosen item's name and opens a searchable list. It keeps a pointer to
// the model without taking ownership, so the model has to outlive the picker; the screen passes
// models that it owns itself.
ItemPicker::ItemPicker(QAbstractItemModel* model, const QString& shown, QWidget* parent)
    : QPushButton(shown.isEmpty() ? QStringLiteral("Choose an item") : shown, parent),
      _model(model) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("text-align: left; padding: 4px 8px;"));
    QObject::connect(this, &QPushButton::clicked, this, [this] { showPopup(); });
}

// The popup is built on the first opening and kept for later ones, so a form with many rows pays
// only for the pickers that are used. The filter text also survives from one opening to the next.
void ItemPicker::showPopup() {
    if (!_popup) {
        _popup = new QFrame(this, Qt::Popup);
        _popup->setFrameShape(QFrame::StyledPanel);
        auto* v = new QVBoxLayout(_popup);
        v->setContentsMargins(4, 4, 4, 4);
        _filter = new QLineEdit;
        _filter->setObjectName(QStringLiteral("itemFilter"));
        _filter->setPlaceholderText(QStringLiteral("Type to find an item"));
        // Each picker filters through its own proxy, so typing in one leaves the shared source
        // model, and the other pickers, as they were.
        _proxy = new QSortFilterProxyModel(_popup);
        _proxy->setSourceModel(_model);
        _proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
        _view = new QListView;
        _view->setObjectName(QStringLiteral("itemList"));
        // With uniform sizes the view measures one row and reuses the result, which matters
        // because the item list is loaded in pages of 10000.
        _view->setUniformItemSizes(true);
        _view->setModel(_proxy);
        _view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->addWidget(_filter);
        v->addWidget(_view);
        // The text is matched as a fixed string, not as a pattern, so characters such as "(" or
        // "." in an item name can be typed as they are.
        QObject::connect(_filter, &QLineEdit::textEdited, _proxy,
                         [this](const QString& t) { _proxy->setFilterFixedString(t); });
        QObject::connect(_view, &QListView::clicked, this,
                         [this](const QModelIndex& i) { _pick(i); });
        // Picks with the keyboard as well: the view emits activated when Enter is pressed on the
        // current row.
        QObject::connect(_view, &QListView::activated, this,
                         [this](const QModelIndex& i) { _pick(i); });
    }
    // At least 320 wide, so a narrow button still gets a readable list: a button of 200 gives 320,
    // one of 500 gives 500.
    _popup->resize(std::max(width(), 320), 320);
    // A popup is a top-level window placed in screen coordinates, so the button's lower left
    // corner is mapped to global before the move.
    _popup->move(mapToGlobal(QPoint(0, height())));
    _popup->show();
    _filter->setFocus();
}

void ItemPicker::hidePopup() {
    if (_popup)
        _popup->hide();
}

bool ItemPicker::popupShown() const {
    return _popup && _popup->isVisible();
}

// Accepts an index from the proxy (a click in the list) or from the source model (choose()),
// because it reads the name and id through the index itself. Keep it free of calls on either
// model, since an index is valid only for the model that made it.
void ItemPicker::_pick(const QModelIndex& index) {
    if (!index.isValid())
        return;
    setText(index.data(Qt::DisplayRole).toString());
    hidePopup();
    // The callback comes last, when the caption is already set and the popup is hidden, and it
    // gets the id from the user role, not the name.
    if (onChosen)
        onChosen(index.data(Qt::UserRole).toString());
}

// Selects by id without opening the popup, with the same effect as a click, callback included. It
// searches the unfiltered model, so text left in the filter can't hide the item. An unknown id
// returns false and changes nothing.
bool ItemPicker::choose(const QString& id) {
    const QModelIndexList found =
        _model->match(_model->index(0, 0), Qt::UserRole, id, 1, Qt::MatchExactly);
    if (found.isEmpty())
        return false;
    _pick(found.first());
    return true;
}

SelfRequestScreen::SelfRequestScreen(DesktopApi& api, QString role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("SelfRequestScreen"));
    // The models live as long as the screen and are refilled in place, so the pointers held by
    // pickers stay good across a reload.
    _allItems = new QStandardItemModel(this);
    _drugItems = new QStandardItemModel(this);
    auto* col = scrollPage(this, 24);
    _region = new QVBoxLayout;
    _region->setSpacing(14);
    col->addLayout(_region);
    col->addStretch();
    // Draws the form at once with empty lists; _load() then runs on its own and redraws when the
    // data arrives. _region must be set before this call.
    rebuild();
    _load();
}

QStringList SelfRequestScreen::_tabs() const {
    return tools::kindsFor(role);
}

// The tab index is clamped to the tabs the role has, so with two tabs an index of 4 gives the
// second one.
QString SelfRequestScreen::_kind() const {
    const QStringList tabs = _tabs();
    return tabs.value(std::clamp(_tab, 0, int(tabs.size()) - 1));
}

bool SelfRequestScreen::_patientOk() const {
    return tools::patientOk(_patient.has_value(), _newPatient, _first.text(), _last.text());
}

// Worked out afresh from the lines and the live text of the name fields on each call, so there is
// no stored flag to keep in step.
bool SelfRequestScreen::_ready() const {
    return tools::requestReady(_kind(), _lines, _patientOk());
}

// Builds the request from the current state. Lab and radiology requests may also carry drugs and a
// new patient; a pharmacy request has its medicines in items and sends neither of those keys.
Json SelfRequestScreen::_body() const {
    const QString kind = _kind();
    const char* type = kind == QLatin1String("pharmacy")    ? "PHARMACY_ONLY"
                       : kind == QLatin1String("radiology") ? "RADIOLOGY_ONLY"
                                                            : "LAB_ONLY";
    Json items = Json::array();
    for (const Json& l : _lines)
        items.push_back(l);
    Json body = {{"requestType", type}, {"items", items}};
    if (kind != QLatin1String("pharmacy")) {
        Json drugs = Json::array();
        // A drug row with no item chosen is dropped, so opening the extra drugs section and
        // leaving its first row untouched adds nothing to the request.
        for (const Json& d : _drugs)
            if (!_t(jv(d, "itemId")).isEmpty()) {
                Json out = Json::object();
                // Copies just these keys, so anything else stored on a drug line stays out of the
                // body. A new field has to be added here to be sent.
                for (const char* k :
                     {"itemId", "itemName", "batchId", "dosage", "duration", "qty", "unitPrice"})
                    out[k] = jv(d, k);
                drugs.push_back(out);
            }
        // The key is left out altogether when no row had an item, instead of being sent as an
        // empty array.
        if (!drugs.empty())
            body["drugItems"] = drugs;
    }
    // A chosen patient wins over the new patient form, even while its box is still ticked. With
    // neither, which is the walk-in customer case for pharmacy, the body names no patient.
    if (_patient) {
        body["patientId"] = jv(*_patient, "id");
    } else if (kind != QLatin1String("pharmacy") && _newPatient) {
        const QString phone = _phone.text().trimmed();
        // Names are trimmed before sending, and a phone that is blank after trimming goes out as
        // null instead of an empty string.
        body["newPatient"] = {{"firstName", _first.text().trimmed().toStdString()},
                              {"lastName", _last.text().trimmed().toStdString()},
                              {"sex", _sex.toStdString()},
                              {"phone", phone.isEmpty() ? Json() : Json(phone.toStdString())}};
    }
    return body;
}

// Turns any failure into an empty list, so a missing service catalogue doesn't stop the screen:
// _lineRow() then offers a typed name instead of a drop-down.
QCoro::Task<JsonList> SelfRequestScreen::_list(QString path) {
    try {
        const Json r = co_await call(QStringLiteral("GET"), path);
        co_return rows(r);
    } catch (...) {
        co_return JsonList{};
    }
}

// Reads page after page until one comes back with fewer than 10000 rows. For 23000 rows the
// offsets are 0, 10000 and 20000, and the last page holds 3000; for exactly 10000, a second, empty
// page ends the loop.
QCoro::Task<JsonList> SelfRequestScreen::_listAll(QString path) {
    constexpr int kPage = 10000;
    JsonList all;
    try {
        for (int offset = 0;; offset += kPage) {
            // The paging values are appended with "&", so the path passed in must already contain
            // a "?" query.
            const QString page =
                path + QStringLiteral("&limit=%1&offset=%2").arg(kPage).arg(offset);
            const Json r = co_await call(QStringLiteral("GET"), page);
            const JsonList got = rows(r);
            all += got;
            if (got.size() < kPage)
                break;
        }
    } catch (...) {
        // A failure on a later page also discards the pages already read, so callers get the full
        // list or an empty one, never a part that looks complete.
        co_return JsonList{};
    }
    co_return all;
}

// Refills both picker models from _items, with the name as the visible text and the id in the user
// role, which is where ItemPicker looks for it.
void SelfRequestScreen::_fillModels() {
    _allItems->clear();
    _drugItems->clear();
    QList<QStandardItem*> all, drugs;
    all.reserve(_items.size());
    for (const Json& i : _items) {
        auto* item = new QStandardItem(_t(jv(i, "name")));
        item->setData(_t(jv(i, "id")), Qt::UserRole);
        all << item;
        if (_t(jv(i, "itemType")) == QLatin1String("DRUG")) {
            // A second item object is needed because a QStandardItem can belong to only one model.
            auto* drug = new QStandardItem(_t(jv(i, "name")));
            drug->setData(_t(jv(i, "id")), Qt::UserRole);
            drugs << drug;
        }
    }
    // Adding the rows in one call lets attached views and proxies handle a single insertion
    // instead of one for each item. The model takes ownership of the items.
    _allItems->invisibleRootItem()->appendRows(all);
    _drugItems->invisibleRootItem()->appendRows(drugs);
}

// Loads in two stages: the site id first, since every later query contains it, then the lists. The
// screen may be closed during a wait, so self is checked before members are touched again. A
// failed site lookup shows its message and ends the load.
QCoro::Task<> SelfRequestScreen::_load() {
    QPointer<SelfRequestScreen> self(this);
    try {
        const QString site = co_await tools::_siteId(api);
        if (!self)
            co_return;
        _site = site;
    } catch (...) {
        if (!self)
            co_return;
        _error = failureMessage(std::current_exception());
        rebuild();
        co_return;
    }
    const QString q = QStringLiteral("?site_id=") + queryValue(_site);
    // QCoro tasks start running when they are called, so the list requests are under way together
    // before the first of them is awaited below.
    auto a = call(QStringLiteral("GET"), QStringLiteral("/api/self-request/recent") + q);
    auto b = _listAll(QStringLiteral("/api/items") + q);
    auto c = _listAll(QStringLiteral("/api/inventory") + q);
    auto d = _list(QStringLiteral("/api/service-catalog") + q);
    _error.reset();
    Json recent;
    // A failure here is noted for the message bar but doesn't end the load: the items, inventory
    // and services are still awaited, so a request can be entered while the recent list is
    // missing.
    try {
        recent = co_await std::move(a);
    } catch (...) {
        if (!self)
            co_return;
        _error = failureMessage(std::current_exception());
    }
    JsonList items = co_await std::move(b);
    JsonList inventory = co_await std::move(c);
    JsonList services = co_await std::move(d);
    if (!self)
        co_return;
    _recent = rows(recent);
    // When the reply has no numeric total, the number of rows received stands in for it, which
    // also keeps the "newest of" line in rebuild() hidden.
    _recentTotal = jv(recent, "total").is_number() ? jv(recent, "total").get<qint64>()
                                                   : static_cast<qint64>(_recent.size());
    _items = items;
    _inventory = inventory;
    _services = services;
    _fillModels();
    rebuild();
}

// Searches patients within the loaded site. A blank search returns early and leaves the earlier
// results on screen; a failed one shows a toast and keeps them too.
QCoro::Task<> SelfRequestScreen::_find() {
    QPointer<SelfRequestScreen> self(this);
    const QString q = _search.text().trimmed();
    if (q.isEmpty())
        co_return;
    try {
        const Json r = co_await call(QStringLiteral("GET"),
                                     QStringLiteral("/api/patients?q=") + queryValue(q) +
                                         QStringLiteral("&site_id=") + queryValue(_site));
        if (!self)
            co_return;
        _results = rows(r);
        rebuild();
    } catch (...) {
        if (self)
            toast(failureMessage(std::current_exception()));
    }
}

// Checks readiness again although the button is disabled when the form isn't ready, so the rule
// also holds when this is called by other means.
QCoro::Task<> SelfRequestScreen::_submit() {
    QPointer<SelfRequestScreen> self(this);
    if (!_ready())
        co_return;
    // The body is fixed before anything is awaited, so edits made while the request is on its way
    // don't alter what is sent.
    const Json body = _body();
    Action send = [this, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/self-request"), body);
    };
    const QString okText = _kind() == QLatin1String("pharmacy")
                               ? QStringLiteral("Pharmacy request created: sent to the cashier "
                                                "for payment")
                               : QStringLiteral("Request created: invoice generated, patient "
                                                "pays at the cashier");
    const bool ok = co_await run(std::move(send), okText);
    // After a failed send the lines, drugs and patient stay as entered, so the user can try again
    // without typing them in anew.
    if (!ok || !self)
        co_return;
    _lines.clear();
    _drugs.clear();
    _patient.reset();
    _results.clear();
    _search.clear();
    // Shows the emptied form straight away; the load that follows waits for the network before the
    // recent list is renewed.
    rebuild();
    co_await _load();
}

void SelfRequestScreen::_addLine() {
    _lines << defaultLine(_kind());
    rebuild();
}

// Copies the item's id, name and price into the line and leaves dosage, duration and qty alone.
void SelfRequestScreen::_pickItem(Json& line, const QString& id) {
    for (const Json& i : _items) {
        if (_t(jv(i, "id")) != id)
            continue;
        line["itemId"] = id.toStdString();
        line["itemName"] = _t(jv(i, "name")).toStdString();
        // The selling price comes first, then the unit price, then "0". Only null moves on to the
        // next, so a selling price of 0 is kept even when a unit price exists.
        QString price = QStringLiteral("0");
        if (!jv(i, "sellingPrice").is_null())
            price = _t(jv(i, "sellingPrice"));
        else if (!jv(i, "unitPrice").is_null())
            price = _t(jv(i, "unitPrice"));
        line["unitPrice"] = price.toStdString();
        break;
    }
    // The batch comes from the inventory list, not from the item record, so it has to be looked up
    // again each time the item changes.
    line["batchId"] = tools::batchFor(_inventory, id).toStdString();
}

// Updates the button alone. Typing handlers use this because a rebuild() would replace the field
// being typed in and take the cursor with it.
void SelfRequestScreen::_refreshReady() {
    if (_submitButton)
        _submitButton->setEnabled(_ready());
}

// Shared by the pharmacy lines and the extra drugs. The handlers keep a pointer to the list and an
// index, so lines must be one of the screen's own members, never a local copy that ends with the
// call.
QWidget* SelfRequestScreen::_drugRow(JsonList& lines, int index, bool drugsOnly,
                                     const QString& name) {
    auto* row = new QWidget;
    row->setObjectName(name);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* pick = new ItemPicker(drugsOnly ? static_cast<QAbstractItemModel*>(_drugItems)
                                          : static_cast<QAbstractItemModel*>(_allItems),
                                _t(jv(lines[index], "itemName")));
    pick->setObjectName(QStringLiteral("item"));
    auto* dose = lineField(QStringLiteral("Dosage"), _t(jv(lines[index], "dosage")),
                           QStringLiteral("dosage"));
    dose->setFixedWidth(90);
    auto* days =
        lineField(QStringLiteral("Days"), _t(jv(lines[index], "duration")), QStringLiteral("days"));
    days->setFixedWidth(60);
    auto* qty = new QLabel(QStringLiteral("Qty ") + _t(jv(lines[index], "qty")));
    qty->setObjectName(QStringLiteral("qty"));
    auto* price = grey(moneyText(jv(lines[index], "unitPrice")));
    price->setObjectName(QStringLiteral("price"));
    // Guarded pointers turn null when a label is deleted, so the handlers can test them before
    // writing.
    QPointer<QLabel> qtyLabel(qty), priceLabel(price);
    JsonList* list = &lines;
    auto recompute = [this, list, index, qtyLabel] {
        // The list may have been cleared or shortened since this row was drawn, so the index is
        // checked before use, here and in the other handlers.
        if (index >= list->size())
            return;
        Json& l = (*list)[index];
        // When no quantity can be worked out from the dosage and the days, for instance halfway
        // through typing, the previous qty stays in the line and on the label.
        if (auto q =
                tools::quantityFor(_t(jv(l, "dosage")), static_cast<qint64>(jn(jv(l, "duration")))))
            l["qty"] = *q;
        if (qtyLabel)
            qtyLabel->setText(QStringLiteral("Qty ") + _t(jv(l, "qty")));
    };
    // Runs from inside the picker's own click handling, so it updates the price label and the
    // button in place and doesn't redraw the row that holds the picker.
    pick->onChosen = [this, list, index, priceLabel](QString id) {
        if (index >= list->size())
            return;
        _pickItem((*list)[index], id);
        if (priceLabel)
            priceLabel->setText(moneyText(jv((*list)[index], "unitPrice")));
        _refreshReady();
    };
    QObject::connect(dose, &QLineEdit::textEdited, row, [list, index, recompute](QString t) {
        if (index >= list->size())
            return;
        (*list)[index]["dosage"] = t.toStdString();
        recompute();
    });
    QObject::connect(days, &QLineEdit::textEdited, row, [list, index, recompute](QString t) {
        if (index >= list->size())
            return;
        (*list)[index]["duration"] = tools::daysFrom(t);
        recompute();
    });
    auto* remove = btn(QStringLiteral("Remove"), [this, list, index] {
        if (index < list->size())
            list->removeAt(index);
        rebuild();
    });
    remove->setObjectName(QStringLiteral("removeLine"));
    h->addWidget(pick, 3);
    h->addWidget(dose);
    h->addWidget(days);
    h->addWidget(qty);
    h->addWidget(price);
    h->addWidget(remove);
    return row;
}

// Builds the row for one main line. Pharmacy goes to _drugRow() with all items on offer, not just
// drugs; lab and radiology get a service drop-down or, with no matching service, a text field.
QWidget* SelfRequestScreen::_lineRow(int index) {
    const QString kind = _kind();
    const QString name = QStringLiteral("line%1").arg(index);
    if (kind == QLatin1String("pharmacy"))
        return _drugRow(_lines, index, false, name);
    auto* row = new QWidget;
    row->setObjectName(name);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    const bool lab = kind == QLatin1String("lab");
    const char* key = lab ? "testName" : "examName";
    JsonList services;
    for (const Json& s : _services)
        if (ofKind(s, kind))
            services << s;
    auto* price = grey(moneyText(jv(_lines[index], "unitPrice")));
    price->setObjectName(QStringLiteral("price"));
    if (!services.isEmpty()) {
        Options options;
        // The service name serves as both value and label, because the line stores the name and
        // not a service id.
        for (const Json& s : services)
            options << QPair<QString, QString>{_t(jv(s, "name")), _t(jv(s, "name"))};
        // The handler takes its own copy of the matching services, so a reload that replaces
        // _services in the meantime doesn't affect it.
        auto* pick = dd(_t(jv(_lines[index], key)), options,
                        [this, index, key, lab, services](QString chosen) {
                            if (index >= _lines.size())
                                return;
                            Json& l = _lines[index];
                            l[key] = chosen.toStdString();
                            // Price and, for lab, the test code are copied from the service into
                            // the line; a null price becomes "0".
                            for (const Json& s : services)
                                if (_t(jv(s, "name")) == chosen) {
                                    l["unitPrice"] = jv(s, "price").is_null()
                                                         ? std::string("0")
                                                         : _t(jv(s, "price")).toStdString();
                                    if (lab)
                                        l["testCode"] = _t(jv(s, "serviceCode")).toStdString();
                                }
                            // A full redraw is fine here, as nothing is being typed, and it brings
                            // the price label and the submit button up to date.
                            rebuild();
                        });
        pick->setObjectName(QStringLiteral("service"));
        h->addWidget(pick, 3);
    } else {
        auto* typed = lineField(lab ? QStringLiteral("Test name") : QStringLiteral("Exam name"),
                                _t(jv(_lines[index], key)), QStringLiteral("name"));
        // A typed name sets no price, so a new line keeps its "0". Readiness is checked on each
        // keystroke since the name may decide it.
        QObject::connect(typed, &QLineEdit::textEdited, row, [this, index, key](QString t) {
            if (index < _lines.size())
                _lines[index][key] = t.toStdString();
            _refreshReady();
        });
        h->addWidget(typed, 3);
    }
    if (!lab) {
        auto* part = lineField(QStringLiteral("Body part"), _t(jv(_lines[index], "bodyPart")),
                               QStringLiteral("bodyPart"));
        QObject::connect(part, &QLineEdit::textEdited, row, [this, index](QString t) {
            if (index < _lines.size())
                _lines[index]["bodyPart"] = t.toStdString();
        });
        h->addWidget(part, 2);
    }
    h->addWidget(price);
    auto* remove = btn(QStringLiteral("Remove"), [this, index] {
        if (index < _lines.size())
            _lines.removeAt(index);
        rebuild();
    });
    remove->setObjectName(QStringLiteral("removeLine"));
    h->addWidget(remove);
    return row;
}

QWidget* SelfRequestScreen::_extraRow(int index) {
    return _drugRow(_drugs, index, true, QStringLiteral("drug%1").arg(index));
}

// Shows the chosen patient with a way to change it, or else the search, its hits and, except for
// pharmacy, the new patient form. The text controllers are members, so what was typed outlives
// each redraw of these fields.
QWidget* SelfRequestScreen::_patientCard() {
    const QString kind = _kind();
    QString title = QStringLiteral("Patient");
    if (kind == QLatin1String("pharmacy"))
        title += QStringLiteral(" (optional for walk-in customers)");
    QList<QWidget*> parts{heading(title)};
    if (_patient) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(pname(*_patient));
        name->setTextFormat(Qt::PlainText);
        name->setObjectName(QStringLiteral("chosenPatient"));
        name->setStyleSheet(QStringLiteral("font-weight: bold;"));
        auto* change = btn(QStringLiteral("Change"), [this] {
            _patient.reset();
            rebuild();
        });
        change->setObjectName(QStringLiteral("changePatient"));
        h->addWidget(name);
        h->addWidget(change);
        h->addStretch();
        parts << row;
    } else {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* find = tf(_search, {.hint = QStringLiteral("Search patient by name, phone or code"),
                                  .onSubmit = [this] { _find(); }});
        find->setObjectName(QStringLiteral("patientSearch"));
        auto* go = btn(QStringLiteral("Search"), [this] { _find(); });
        go->setObjectName(QStringLiteral("searchPatient"));
        h->addWidget(find, 1);
        h->addWidget(go);
        parts << row;
        // At most six hits are shown; with 20 results the other 14 stay hidden until the search is
        // narrowed.
        for (int i = 0; i < std::min<int>(6, _results.size()); ++i) {
            const Json p = _results[i];
            QString under = _t(jv(p, "phone"));
            if (under.isEmpty())
                under = _t(jv(p, "patientCode"));
            auto* hit = column({cell(pname(p), {.bold = true}), grey(under)});
            hit->setObjectName(QStringLiteral("result%1").arg(i));
            hit->setCursor(Qt::PointingHandCursor);
            // The handler holds its own copy of the patient, so clearing _results, where it came
            // from, doesn't disturb it.
            onClick(hit, [this, p] {
                _patient = p;
                _results.clear();
                rebuild();
            });
            parts << hit;
        }
        if (kind != QLatin1String("pharmacy")) {
            auto* box = new QCheckBox(QStringLiteral("Register a new patient"));
            box->setObjectName(QStringLiteral("newPatient"));
            // The state is set before the signal is connected. The other way round, drawing a
            // ticked box would fire the handler and call rebuild() from within rebuild().
            box->setChecked(_newPatient);
            QObject::connect(box, &QCheckBox::toggled, box, [this](bool on) {
                _newPatient = on;
                rebuild();
            });
            parts << box;
            if (_newPatient) {
                auto ready = [this](QString) { _refreshReady(); };
                auto* first =
                    tf(_first, {.hint = QStringLiteral("First name"), .onChanged = ready});
                first->setObjectName(QStringLiteral("firstName"));
                auto* last = tf(_last, {.hint = QStringLiteral("Last name"), .onChanged = ready});
                last->setObjectName(QStringLiteral("lastName"));
                auto* phone = tf(_phone, {.hint = QStringLiteral("Phone")});
                phone->setObjectName(QStringLiteral("phone"));
                auto* sex = dd(_sex,
                               {{QStringLiteral("UNKNOWN"), QStringLiteral("Unknown")},
                                {QStringLiteral("F"), QStringLiteral("Female")},
                                {QStringLiteral("M"), QStringLiteral("Male")}},
                               [this](QString s) { _sex = s; });
                sex->setObjectName(QStringLiteral("sex"));
                sex->setFixedWidth(130);
                auto* fields = new QWidget;
                auto* fh = new QHBoxLayout(fields);
                fh->setContentsMargins(0, 0, 0, 0);
                fh->addWidget(first, 2);
                fh->addWidget(last, 2);
                fh->addWidget(phone, 2);
                fh->addWidget(lbl(QStringLiteral("Sex")));
                fh->addWidget(sex);
                parts << fields;
            }
        }
    }
    return webCard(column(parts), 16);
}

// Draws the main lines with the add and submit buttons. The lines are numbered by their position
// in _lines, which is the index their handlers use.
QWidget* SelfRequestScreen::_linesCard() {
    const QString kind = _kind();
    const bool pharmacy = kind == QLatin1String("pharmacy");
    const bool lab = kind == QLatin1String("lab");
    QList<QWidget*> parts{heading(pharmacy ? QStringLiteral("Medications")
                                  : lab    ? QStringLiteral("Tests")
                                           : QStringLiteral("Scans"))};
    for (int i = 0; i < _lines.size(); ++i)
        parts << _lineRow(i);
    auto* add = btn(pharmacy ? QStringLiteral("Add medication")
                    : lab    ? QStringLiteral("Add test")
                             : QStringLiteral("Add scan"),
                    [this] { _addLine(); }, {.icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("addLine"));
    auto* submit = btn(QStringLiteral("Submit request"), [this] { _submit(); }, {.primary = true});
    submit->setObjectName(QStringLiteral("submitRequest"));
    submit->setEnabled(_ready());
    // Each redraw makes a new button, so the pointer is renewed here for _refreshReady() to reach
    // the one now on screen.
    _submitButton = submit;
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(add);
    h->addStretch();
    h->addWidget(submit);
    parts << row;
    return webCard(column(parts), 16);
}

// The section has no open or closed flag: an empty _drugs means closed. Its toggle adds a first
// default line or clears them all, and removing the last single row closes it as well.
QWidget* SelfRequestScreen::_drugsCard() {
    auto* head = new QWidget;
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("Also Add Drugs / Medications  (optional)"));
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    h->addWidget(title);
    h->addStretch();
    QPushButton* toggle = nullptr;
    if (_drugs.isEmpty())
        toggle = btn(QStringLiteral("Add Drugs"), [this] {
            _drugs << defaultLine(QStringLiteral("pharmacy"));
            rebuild();
        });
    else
        toggle = btn(QStringLiteral("Remove"), [this] {
            _drugs.clear();
            rebuild();
        });
    toggle->setObjectName(QStringLiteral("toggleDrugs"));
    h->addWidget(toggle);
    QList<QWidget*> parts{head};
    if (_drugs.isEmpty()) {
        parts << grey(QStringLiteral(
            "Patient also needs medications? Add drugs to include in the same invoice."));
    } else {
        parts << grey(QStringLiteral("Drugs added here are billed on the same invoice and go "
                                     "through the pharmacist verification queue before "
                                     "dispensing."),
                      QStringLiteral("#1D4ED8"));
        for (int i = 0; i < _drugs.size(); ++i)
            parts << _extraRow(i);
        auto* more = btn(QStringLiteral("Add another drug"), [this] {
            _drugs << defaultLine(QStringLiteral("pharmacy"));
            rebuild();
        });
        more->setObjectName(QStringLiteral("addDrug"));
        parts << more;
    }
    return webCard(column(parts), 16);
}

// Accepts recent rows in more than one shape by trying a list of keys for each column, and shows a
// short note when there are none.
QWidget* SelfRequestScreen::_recentTable() {
    if (_recent.isEmpty())
        return center(QStringLiteral("No recent self-requests"));
    QList<CellRow> lines;
    for (int i = 0; i < _recent.size(); ++i) {
        const Json r = _recent[i];
        // The creation time is preferred, and the start time is used only when that is null.
        const Json when = jv(r, "createdAt").is_null() ? jv(r, "startedAt") : jv(r, "createdAt");
        QString type = _t(jv(r, "requestType"));
        if (type.isEmpty())
            type = _t(jv(r, "visitType"));
        if (type.isEmpty())
            type = _t(jv(r, "type"));
        // A flat patient name comes first; when it is empty, the name is built from the nested
        // patient object.
        QString who = _t(jv(r, "patientName"));
        if (who.isEmpty())
            who = pname(jm(jv(r, "patient")));
        lines << CellRow{cell(jd(when, {.time = true})), cell(visitTypeWord(type)), cell(who),
                         tools::left(webBadge(statusWord(_t(jv(r, "status")))))};
    }
    auto* t = table({QStringLiteral("When"), QStringLiteral("Type"), QStringLiteral("Patient"),
                     QStringLiteral("Status")},
                    lines, {3, 3, 4, 2});
    t->setObjectName(QStringLiteral("recentTable"));
    return t;
}

// Redraws the whole page from the members. State that should survive a redraw must live in a
// member or a text controller, because the widgets are replaced each time.
void SelfRequestScreen::rebuild() {
    clearLayout(_region);
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("selfRequestRefresh"));
    _region->addWidget(
        pageHeader(QStringLiteral("Self-request"),
                   QStringLiteral("Walk-in requests: the invoice goes to the cashier for payment"),
                   {refresh}));
    _region->addWidget(messageBar(_error));
    const QStringList tabs = _tabs();
    // A role with a single kind gets no tab strip, and _kind() then gives that one kind.
    if (tabs.size() > 1) {
        QStringList labels;
        for (const QString& k : tabs)
            labels << (k == QLatin1String("pharmacy") ? QStringLiteral("Pharmacy")
                       : k == QLatin1String("lab")    ? QStringLiteral("Laboratory")
                                                      : QStringLiteral("Radiology"));
        auto* strip = webTabs(labels, _tab, [this](int i) {
            _tab = i;
            // Lines of different kinds have different keys, such as testName and itemId, so they
            // can't carry over to another tab. The patient and the search hits are dropped with
            // them.
            _lines.clear();
            _drugs.clear();
            _results.clear();
            _patient.reset();
            rebuild();
        });
        strip->setObjectName(QStringLiteral("kindTabs"));
        _region->addWidget(strip);
    }
    _region->addWidget(_patientCard());
    _region->addWidget(_linesCard());
    if (_kind() != QLatin1String("pharmacy"))
        _region->addWidget(_drugsCard());
    _region->addWidget(heading(QStringLiteral("Recent self-requests")));
    _region->addWidget(_recentTable());
    // Shown only when the server reports more requests than it sent: 50 rows of 120 get the line,
    // 50 of 50 don't.
    if (_recentTotal > _recent.size()) {
        auto* shown = lbl(QStringLiteral("The %1 newest of %2.")
                              .arg(_recent.size())
                              .arg(plural(_recentTotal, QStringLiteral("self-request"))));
        shown->setObjectName(QStringLiteral("recentShown"));
        _region->addWidget(shown);
    }
}
