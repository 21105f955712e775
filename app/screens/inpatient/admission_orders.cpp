// What the admission page orders on its visit: laboratory tests and imaging studies from the
// site's catalogues, prescriptions with the pharmacy's stock and the proposed quantity, the
// report of an adverse reaction, and the visit's urgent flag for the pharmacy.
#include "kit/await.h"
#include "kit/words.h"
#include "screens/inpatient/inpatient_screen.h"
#include "screens/inpatient/inpatient_ui.h"

#include "kit/icons.h"
#include "kit/web_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace inpatient;

namespace {

// The first text of each pair is the value an order carries, the second is what the list shows.
// Both order dialogs start from "ROUTINE", so that value has to stay in the list.
const Options kPriorities = {{"ROUTINE", "ROUTINE"}, {"URGENT", "URGENT"}, {"STAT", "STAT"}};
// The chosen unit is sent as part of the dosage text, and "ml" is compared literally by the
// prescription dialog to bring up the bottle field and switch the quantity label. Respelling it
// here alone would turn both off.
const QStringList kUnits = {"mg",    "ml",   "g",    "mcg",   "IU",
                            "units", "tabs", "caps", "drops", "sachets"};
// These are suggestions for a free text field. A tapped entry goes into the field exactly as
// written, is handed to autoQty for the proposed quantity and is sent with the prescription, so
// the wording matters beyond display.
const QStringList kFrequencies = {
    "1×1 (OD)",        "1×2 (BD)",           "1×3 (TID)",      "1×4 (QID)",      "Every 4 hours",
    "Every 6 hours",   "Every 8 hours",      "Every 12 hours", "Mane (Morning)", "Nocte (Night)",
    "PRN (as needed)", "Immediately (STAT)", "Twice weekly",   "Weekly",         "Monthly"};
// The value sent comes first and the label second. The adverse reaction dialog preselects
// "MODERATE", which must therefore remain one of the values.
const Options kSeverities = {{"MILD", "Mild"},
                             {"MODERATE", "Moderate"},
                             {"SEVERE", "Severe"},
                             {"LIFE_THREATENING", "Life Threatening"}};

// Colours are a background and text pair looked up by the raw status. A status missing from the
// map, an empty one included, gets the grey pair and still goes through statusWord for its text.
QLabel* statusPill(const QString& status) {
    static const QMap<QString, QPair<QString, QString>> colours = {
        {"DISPENSED", {"#DCFCE7", "#15803D"}},
        {"PENDING", {"#FEF9C3", "#A16207"}},
        {"CANCELLED", {"#FEE2E2", "#B91C1C"}}};
    const auto c = colours.value(status, {"#F3F4F6", "#374151"});
    return webBadge(statusWord(status), BadgeOptions{QColor(c.first), QColor(c.second), false});
}

QString dateOf(const Json& record) {
    // Records may carry their time under either name. createdAt wins, and orderedAt is read when
    // createdAt is null.
    const Json& v =
        jv(record, "createdAt").is_null() ? jv(record, "orderedAt") : jv(record, "createdAt");
    return dayDate(v);
}

QString orDash(const QString& t) {
    return t.isEmpty() ? QStringLiteral("—") : t;
}

// The title takes all the stretch, which pushes the trailing widget to the right edge. Trailing
// may be null, as the cards pass it when the admission has no visit and so no button to offer.
QWidget* head(const QString& title, QWidget* trailing) {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(txt(title, "cardTitle", "font-size:14px;font-weight:600"), 1);
    if (trailing)
        l->addWidget(trailing);
    return w;
}

QWidget* empty(const QString& title, const QString& hint) {
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->addWidget(WebKit::center(title));
    l->addWidget(txt(hint, {}, "color:#64748B;font-size:12px"));
    return w;
}

// Matches of a catalogue under its search field; a tap hands the row on.
QWidget* picker(const JsonList& rows, const QString& search, const QColor& accent,
                std::function<void(Json)> onPick, bool showCode = false) {
    // A blank search gives nullptr rather than an empty widget, so callers must test the result
    // before adding it to a layout. A search without matches is different: it gives a visible
    // message.
    if (search.trimmed().isEmpty())
        return nullptr;
    const JsonList matches = pickerMatches(rows, search);
    if (matches.isEmpty())
        return txt("No match found", "pickerNone", "color:#64748B");
    auto* inner = new QWidget;
    auto* l = new QVBoxLayout(inner);
    l->setContentsMargins(4, 4, 4, 4);
    for (const Json& r : matches) {
        QString label = js(r, "name");
        // The code is added just where the caller asked for it and the row has one, so the
        // laboratory picker can tell similar names apart while the imaging picker shows plain
        // names.
        if (showCode && !js(r, "code").isEmpty())
            label += " (" + js(r, "code") + ")";
        if (!jv(r, "price").is_null())
            label += "    UGX " + thousands(jn(jv(r, "price")));
        // The row and the callback are captured by value because the button outlives this
        // function, while matches is a local list that ends with it.
        auto* b = WebKit::btn(label, [onPick, r] { onPick(r); });
        b->setObjectName("pick:" + js(r, "name"));
        b->setStyleSheet(QStringLiteral("text-align:left;color:%1").arg(accent.name()));
        l->addWidget(b);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(inner);
    scroll->setMaximumHeight(200);
    return scroll;
}

// Stands in for the search field once something is picked. An empty price leaves the price label
// out, and onClear is expected to reset the caller's state and ask for a redraw, since this widget
// keeps no state itself.
QWidget* chosen(const QString& label, const QColor& accent, const QString& price,
                std::function<void()> onClear) {
    auto* w = new QFrame;
    w->setObjectName("chosen");
    auto* l = new QHBoxLayout(w);
    l->addWidget(txt(label, "chosenLabel", "color:" + accent.name()), 1);
    if (!price.isEmpty())
        l->addWidget(txt("UGX " + price + "  ", {}, "font-weight:700"));
    auto* x = WebKit::btn(QString(), std::move(onClear), {.icon = QStringLiteral("close")});
    described(x, QStringLiteral("Clear the choice"));
    x->setObjectName("chosenClear");
    l->addWidget(x);
    return w;
}

// Optional fields travel as JSON null when empty instead of as an empty string. The text is not
// trimmed here, so a field holding just blanks counts as filled unless the caller trims it first.
Json textOrNull(const QString& t) {
    return t.isEmpty() ? Json(nullptr) : Json(t.toStdString());
}

} // namespace

// ---- Loads ----

QCoro::Task<> InpatientScreen::_loadVisitList(QString kind, QString visitId) {
    // The list belongs to the open admission only while it still is the one of that visit.
    QString asked;
    if (_open && js(*_open, "visitId") == visitId)
        asked = js(*_open, "id");
    const QString path = "/api/visits/" + pathSegment(visitId) + "/" + kind;
    // The kind is both the last part of the path and the choice of the list to fill. Anything
    // other than the two named kinds lands in _prescriptions, so a new kind needs its own branch
    // here. It is captured by value because the function may run after the request has been
    // answered.
    std::function<void(const Json&)> apply = [this, kind](const Json& r) {
        if (kind == QStringLiteral("lab-orders"))
            _labOrders = rows(r);
        else if (kind == QStringLiteral("radiology-orders"))
            _radOrders = rows(r);
        else
            _prescriptions = rows(r);
    };
    co_await _subLoad(asked, path, std::move(apply));
}

// Builds the stock per item in a local map and swaps it in when the whole request has succeeded. A
// failed request leaves the former figures in place rather than a half-filled map.
QCoro::Task<> InpatientScreen::_loadStock() {
    QPointer<InpatientScreen> self(this);
    QMap<QString, double> sums;
    Action fetch = [this, &sums]() -> QCoro::Task<> {
        const Json reply = co_await call("GET", "/api/inventory?site_id=" + queryValue(_siteId));
        for (const Json& row : rows(reply)) {
            // Rows without an item id cannot be matched to a drug and are left out. If they were
            // kept, they would pile up under the empty key.
            if (js(row, "itemId").isEmpty())
                continue;
            // Only a null qtyOnHand falls back to quantity. A qtyOnHand of 0 is a real figure and
            // counts as 0.
            const Json& q =
                jv(row, "qtyOnHand").is_null() ? jv(row, "quantity") : jv(row, "qtyOnHand");
            // One item can have several inventory rows, and they are added up: rows of 5 and 7 for
            // the same itemId give 12.
            sums[js(row, "itemId")] += jn(q);
        }
    };
    const bool ok = co_await quietly(this, std::move(fetch));
    // The screen may have been destroyed while the request was pending, so the guarded pointer is
    // tested before the member is written. The same pattern follows the awaits in the other
    // loaders.
    if (self && ok)
        _stock = sums;
}

QCoro::Task<> InpatientScreen::_loadLabCat() {
    // The catalogue is fetched once and then reused by later dialogs. A failed or empty answer
    // leaves it empty, so the next opening of the dialog asks again.
    if (!_labCatalog.isEmpty())
        co_return;
    QPointer<InpatientScreen> self(this);
    JsonList got;
    Action fetch = [this, &got]() -> QCoro::Task<> {
        const Json reply = co_await call("GET", "/api/lab-tests?site_id=" + queryValue(_siteId));
        got = rows(reply);
    };
    // The await is on the left so that it finishes before self is read. Tested the other way
    // round, self would describe the screen as it was before the request.
    if (co_await quietly(this, std::move(fetch)) && self)
        _labCatalog = got;
}

QCoro::Task<> InpatientScreen::_loadRadCat() {
    // Same caching as for the laboratory tests: a filled list is kept, an empty one is requested
    // again the next time.
    if (!_radCatalog.isEmpty())
        co_return;
    QPointer<InpatientScreen> self(this);
    JsonList got;
    Action fetch = [this, &got]() -> QCoro::Task<> {
        const Json reply =
            co_await call("GET", "/api/radiology-catalog?site_id=" + queryValue(_siteId));
        got = rows(reply);
    };
    if (co_await quietly(this, std::move(fetch)) && self)
        _radCatalog = got;
}

// Meant to be started without being awaited, from a text field's change handler. The callback runs
// when the search gave a usable answer; for a failed or overtaken search it is not called, and the
// suggestions on screen stay as they are.
QCoro::Task<> InpatientScreen::_suggestDrugs(QString text, std::function<void(JsonList)> shown) {
    auto found = co_await _searchDrugs(text);
    if (found)
        shown(std::move(*found));
}

// The result tells two cases apart: an empty list means the search worked and found nothing, while
// nullopt means that there is nothing to show because the request failed, the screen is gone or a
// newer search has started.
QCoro::Task<std::optional<JsonList>> InpatientScreen::_searchDrugs(QString text) {
    QPointer<InpatientScreen> self(this);
    // Each search takes the next number before it suspends. If "am" takes 4 and "amo" takes 5, an
    // answer for "am" arriving late finds _drugTicket at 5 and is dropped, whichever order the
    // replies come in.
    const quint64 ticket = ++_drugTicket;
    JsonList got;
    const QString path = "/api/items?q=" + queryValue(text) +
                         "&item_type=DRUG&site_id=" + queryValue(_siteId) + "&limit=10";
    Action fetch = [this, path, &got]() -> QCoro::Task<> {
        const Json reply = co_await call("GET", path);
        got = rows(reply);
    };
    const bool ok = co_await quietly(this, std::move(fetch));
    // Only the answer to the latest text is shown.
    if (!self || !ok || ticket != _drugTicket)
        co_return std::nullopt;
    co_return got;
}

// ---- The urgent flag ----

QCoro::Task<> InpatientScreen::_loadUrgent(Json admission) {
    QPointer<InpatientScreen> self(this);
    const QString visit = js(admission, "visitId");
    // Without a visit there is no flag to ask for, so it is reset at once. Otherwise the value of
    // the admission shown before would remain on the page.
    if (visit.isEmpty()) {
        _pharmacyUrgent = false;
        rebuild();
        co_return;
    }
    bool urgent = false;
    Action fetch = [this, visit, &urgent]() -> QCoro::Task<> {
        const Json v = co_await call("GET", "/api/visits/" + pathSegment(visit));
        // Only a JSON true sets the flag. A missing field, null or a text such as "true" reads as
        // not urgent.
        urgent = jv(v, "ipdPharmacyUrgent") == Json(true);
    };
    const bool ok = co_await quietly(this, std::move(fetch));
    // Another admission may have been opened while the request was pending. Its page must not take
    // over the flag of this visit, so the id is checked again after the await.
    if (self && ok && _isOpen(js(admission, "id"))) {
        _pharmacyUrgent = urgent;
        rebuild();
    }
}

QCoro::Task<> InpatientScreen::_toggleUrgent(Json admission) {
    QPointer<InpatientScreen> self(this);
    const QString visit = js(admission, "visitId");
    // _urgentBusy stops a second tap while the first is on its way. The request is a toggle, so
    // two of them in a row would cancel each other out.
    if (visit.isEmpty() || _urgentBusy)
        co_return;
    _urgentBusy = true;
    // Redraws before the request so that the page can reflect the busy state while it waits.
    rebuild();
    bool urgent = _pharmacyUrgent;
    QString failure;
    Action act = [this, visit, &urgent]() -> QCoro::Task<> {
        const Json r = co_await call("POST", "/api/pharmacy/dispense-queue/" + pathSegment(visit) +
                                                 "/toggle-urgent");
        // The new state is taken from the reply instead of being flipped locally, because someone
        // else may have toggled the same visit since the page was loaded.
        urgent = jv(r, "ipdPharmacyUrgent") == Json(true);
    };
    std::function<void(QString)> onError = [&failure](QString t) { failure = t; };
    const bool ok = co_await attempt(this, std::move(act), std::move(onError));
    // When the screen is gone, nothing below may run, the reset of _urgentBusy included, since all
    // of it touches members.
    if (!self)
        co_return;
    if (ok) {
        // The member is updated just for the admission that is still open, whereas the message
        // below appears in either case, because the request did succeed.
        if (_isOpen(js(admission, "id")))
            _pharmacyUrgent = urgent;
        toast(urgent ? "Marked as urgent — this prescription will jump to the top of the pharmacy "
                       "queue."
                     : "Urgent flag removed — prescription returned to normal priority.");
    } else {
        toast("Failed to update urgent status: " + failure);
    }
    // Reached after success and after failure alike. Leaving it out on one of the paths would
    // block the toggle for good.
    _urgentBusy = false;
    rebuild();
}

// ---- Lab and radiology ----

QWidget* InpatientScreen::_labCard(const Json& a) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    const bool hasVisit = !js(a, "visitId").isEmpty();
    QPushButton* add = nullptr;
    if (hasVisit) {
        add =
            btn("New Lab Order", [this] { _newLabOrder(); }, {.primary = true, .icon = "list-add"});
        add->setObjectName("newLabOrder");
    }
    col->addWidget(head(QStringLiteral("Lab Orders (%1)").arg(_labOrders.size()), add));
    if (!hasVisit) {
        col->addWidget(center("No visit linked to this admission."));
        return box;
    }
    if (_labOrders.isEmpty()) {
        col->addWidget(empty("No lab orders yet", "Use \"New Lab Order\" to request tests"));
        return box;
    }
    QList<CellRow> lines;
    for (const Json& o : _labOrders) {
        // One order can hold several tests in testsJson, whose names are joined, such as "A, B".
        // When it yields no entries, the order's own testName is used, and a dash if that is empty
        // too.
        QStringList names;
        for (const Json& t : jl(jv(o, "testsJson")))
            names << js(t, "testName");
        const QString tests = names.isEmpty() ? orDash(js(o, "testName")) : names.join(", ");
        // Orders placed from this page carry their priority as urgency, and that is preferred.
        // Records without it are read from priority.
        const QString prio = js(o, "urgency").isEmpty() ? js(o, "priority") : js(o, "urgency");
        // The cells have to follow the order of the headings and of the widths given to the table
        // below.
        lines.append({cell(tests, {.bold = true}), cell(prio), statusPill(js(o, "status")),
                      cell(dateOf(o), {.c = QColor("#64748B")})});
    }
    col->addWidget(table({"Test", "Priority", "Status", "Ordered"}, lines, {3, 1, 1, 1}));
    return box;
}

// Follows the same three outcomes as the laboratory card, fed from _radOrders. Here the body part
// may be empty and shows as a dash, and the priority is read from one field.
QWidget* InpatientScreen::_radCard(const Json& a) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    const bool hasVisit = !js(a, "visitId").isEmpty();
    QPushButton* add = nullptr;
    if (hasVisit) {
        add = btn("New Radiology Order", [this] { _newRadOrder(); },
                  {.primary = true, .icon = "list-add"});
        add->setObjectName("newRadOrder");
    }
    col->addWidget(head(QStringLiteral("Radiology Orders (%1)").arg(_radOrders.size()), add));
    if (!hasVisit) {
        col->addWidget(center("No visit linked to this admission."));
        return box;
    }
    if (_radOrders.isEmpty()) {
        col->addWidget(
            empty("No radiology orders yet", "Use \"New Radiology Order\" to request imaging"));
        return box;
    }
    QList<CellRow> lines;
    for (const Json& o : _radOrders)
        lines.append({cell(js(o, "studyType"), {.bold = true}), cell(orDash(js(o, "bodyPart"))),
                      cell(js(o, "priority")), statusPill(js(o, "status")),
                      cell(dateOf(o), {.c = QColor("#64748B")})});
    col->addWidget(
        table({"Study", "Body Part", "Priority", "Status", "Ordered"}, lines, {3, 2, 1, 1, 1}));
    return box;
}

QCoro::Task<> InpatientScreen::_newLabOrder() {
    QPointer<InpatientScreen> self(this);
    if (!_open || js(*_open, "visitId").isEmpty())
        co_return;
    // The visit is copied before the first await. If another admission is opened meanwhile, the
    // order and the reload still go to the visit the dialog was started for.
    const QString visit = js(*_open, "visitId");
    co_await _loadLabCat();
    if (!self)
        co_return;
    // The form's state lives in this coroutine's frame, not in the widgets, because the builder
    // makes new widgets on every redraw. The frame stays alive while the dialog is awaited, which
    // is what makes the captures by reference below valid.
    TextController search, notes;
    QString test, code, priority = QStringLiteral("ROUTINE");
    const QColor accent("#7C3AED");
    // Called again for each redraw. Handlers capture again by value, since it is a parameter of
    // the builder and ends when the builder returns, while the rest is captured by reference from
    // the coroutine.
    DialogBuilder build = [&](std::function<void()> again) -> QWidget* {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        l->addWidget(lbl("Test Name *"));
        if (!test.isEmpty()) {
            QString price;
            // Just the name and code of the picked test are kept, so its price is looked up in the
            // catalogue on each redraw. A test without a price leaves the text empty and no price
            // is shown.
            for (const Json& r : _labCatalog)
                if (js(r, "name") == test && !jv(r, "price").is_null())
                    price = thousands(jn(jv(r, "price")));
            l->addWidget(chosen(test, accent, price, [&, again] {
                test.clear();
                code.clear();
                search.clear();
                again();
            }));
        } else {
            QWidget* s = tf(search, {.hint = _labCatalog.isEmpty() ? "Loading catalog…"
                                                                   : "Type test name to search…",
                                     .onChanged = [again](QString) { again(); }});
            s->setObjectName("labSearch");
            s->setEnabled(!_labCatalog.isEmpty());
            l->addWidget(s);
            if (QWidget* p = picker(
                    _labCatalog, search.text(), accent,
                    [&, again](Json r) {
                        // Setting test is what switches the next redraw from the search field to
                        // the chosen label and enables the dialog's button. The search is cleared
                        // so that it starts blank if the choice is undone.
                        test = js(r, "name");
                        code = js(r, "code");
                        search.clear();
                        again();
                    },
                    true))
                l->addWidget(p);
        }
        l->addWidget(lbl("Priority"));
        // An empty value from the list is ignored, so priority holds a valid entry whatever the
        // control reports.
        auto* pr = dd(priority, kPriorities, [&](QString v) {
            if (!v.isEmpty())
                priority = v;
        });
        pr->setObjectName("labPriority");
        l->addWidget(pr);
        l->addWidget(lbl("Clinical Notes"));
        QWidget* n = tf(notes, {.hint = "Clinical indication, notes...", .lines = 2});
        n->setObjectName("labNotes");
        l->addWidget(n);
        return w;
    };
    // The body is complete before the request suspends, so it holds the form as it was when the
    // button was pressed. The one test is wrapped in an array because testsJson is a list, the
    // same shape the laboratory card reads back.
    Action save = [this, &visit, &test, &code, &priority, &notes]() -> QCoro::Task<> {
        const Json body = [&] {
            return Json{{"testsJson", Json::array({Json{{"testName", test.toStdString()},
                                                        {"testCode", textOrNull(code)}}})},
                        {"urgency", priority.toStdString()},
                        {"clinicalIndication", textOrNull(notes.text())}};
        }();
        co_await call("POST", "/api/visits/" + pathSegment(visit) + "/lab-orders", body);
    };
    DialogOptions o{.enabled = [&] { return !test.isEmpty(); }, .width = 480};
    const bool saved =
        co_await dialog("New Lab Order", std::move(build), "Place Order", std::move(save), o);
    if (!saved || !self)
        co_return;
    toast("Lab order placed");
    // Fetches the list again so that the new order appears with the status and date the server
    // gave it. The kind must be spelled as _loadVisitList expects it.
    co_await _loadVisitList("lab-orders", visit);
}

QCoro::Task<> InpatientScreen::_newRadOrder() {
    QPointer<InpatientScreen> self(this);
    if (!_open || js(*_open, "visitId").isEmpty())
        co_return;
    // Copied before the await for the same reason as in the laboratory dialog: the open admission
    // may change while the catalogue loads.
    const QString visit = js(*_open, "visitId");
    co_await _loadRadCat();
    if (!self)
        co_return;
    TextController search, bodyPart, info;
    QString study, priority = QStringLiteral("ROUTINE");
    const QColor accent("#0891B2");
    DialogBuilder build = [&](std::function<void()> again) -> QWidget* {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        l->addWidget(lbl("Study Type *"));
        if (!study.isEmpty()) {
            l->addWidget(chosen(study, accent, {}, [&, again] {
                study.clear();
                // The body part may have been filled in from the study being dropped, so it goes
                // too. Otherwise the next study could be ordered with the region of the former
                // one.
                bodyPart.clear();
                search.clear();
                again();
            }));
        } else {
            QWidget* s = tf(search, {.hint = _radCatalog.isEmpty() ? "Loading catalog…"
                                                                   : "Type exam name to search…",
                                     .onChanged = [again](QString) { again(); }});
            s->setObjectName("radSearch");
            s->setEnabled(!_radCatalog.isEmpty());
            l->addWidget(s);
            if (QWidget* p = picker(_radCatalog, search.text(), accent, [&, again](Json r) {
                    study = js(r, "name");
                    // Catalogue rows may spell the field either way. If neither holds a text,
                    // whatever the user has already typed as the region is left alone.
                    const QString part =
                        js(r, "bodyPart").isEmpty() ? js(r, "body_part") : js(r, "bodyPart");
                    if (!part.isEmpty())
                        bodyPart.setText(part);
                    search.clear();
                    again();
                }))
                l->addWidget(p);
        }
        l->addWidget(lbl("Body Part / Region"));
        QWidget* b = tf(bodyPart, {.hint = "e.g. Chest, Abdomen, Right Knee..."});
        b->setObjectName("radBodyPart");
        l->addWidget(b);
        l->addWidget(lbl("Priority"));
        auto* pr = dd(priority, kPriorities, [&](QString v) {
            if (!v.isEmpty())
                priority = v;
        });
        pr->setObjectName("radPriority");
        l->addWidget(pr);
        l->addWidget(lbl("Clinical Information"));
        QWidget* n = tf(info, {.hint = "Clinical indication, relevant history...", .lines = 2});
        n->setObjectName("radInfo");
        l->addWidget(n);
        return w;
    };
    // Unlike the laboratory order, the study is a single field and the priority is sent as
    // priority, not urgency. An empty body part or clinical information becomes null.
    Action save = [this, &visit, &study, &bodyPart, &priority, &info]() -> QCoro::Task<> {
        const Json body = [&] {
            return Json{{"studyType", study.toStdString()},
                        {"bodyPart", textOrNull(bodyPart.text())},
                        {"priority", priority.toStdString()},
                        {"clinicalInfo", textOrNull(info.text())}};
        }();
        co_await call("POST", "/api/visits/" + pathSegment(visit) + "/radiology-orders", body);
    };
    DialogOptions o{.enabled = [&] { return !study.isEmpty(); }, .width = 480};
    const bool saved =
        co_await dialog("New Radiology Order", std::move(build), "Place Order", std::move(save), o);
    if (!saved || !self)
        co_return;
    toast("Radiology order placed");
    co_await _loadVisitList("radiology-orders", visit);
}

// ---- Prescriptions ----

QWidget* InpatientScreen::_rxCard(const Json& a) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    const bool hasVisit = !js(a, "visitId").isEmpty();
    QPushButton* add = nullptr;
    if (hasVisit) {
        add =
            btn("Prescribe Drug", [this] { _prescribe(); }, {.primary = true, .icon = "list-add"});
        add->setObjectName("prescribeDrug");
    }
    col->addWidget(
        head(QStringLiteral("Pharmacy Prescriptions (%1)").arg(_prescriptions.size()), add));
    if (!hasVisit) {
        col->addWidget(center("No visit linked to this admission."));
        return box;
    }
    if (_prescriptions.isEmpty()) {
        col->addWidget(empty("No prescriptions yet",
                             "Use \"Prescribe Drug\" to add medications for this patient"));
        return box;
    }
    QList<CellRow> lines;
    for (const Json& rx : _prescriptions) {
        const QString name =
            js(rx, "drugName").isEmpty() ? js(rx, "drug_name") : js(rx, "drugName");
        // Quantity is accepted under two names, and a row with neither counts as 1, so its total
        // equals its unit price.
        const Json& qv = !jv(rx, "quantity").is_null() ? jv(rx, "quantity") : jv(rx, "qty");
        const double qty = qv.is_null() ? 1 : jn(qv);
        const Json& pv =
            !jv(rx, "unitPrice").is_null() ? jv(rx, "unitPrice") : jv(rx, "unit_price");
        // The widget is made for every row, even when it stays empty, so that each row has as many
        // cells as the table has headings.
        auto* action = new QWidget;
        auto* al = new QHBoxLayout(action);
        al->setContentsMargins(0, 0, 0, 0);
        // An adverse reaction can be reported once the drug has been dispensed, so other rows get
        // no button. The record is captured by value because _prescriptions may be replaced by a
        // reload while the button exists.
        if (js(rx, "status") == QStringLiteral("DISPENSED")) {
            auto* adr = btn("ADR", [this, rx] { _reportAdr(rx); }, {.color = QColor("#DC2626")});
            adr->setObjectName("adr:" + name);
            al->addWidget(adr);
        }
        // Without a price both money columns show a dash, while a price of 0 is shown as a figure.
        // With a unit price of 500 and a quantity of 15 the total is 7500.
        lines.append(
            {cell(name, {.bold = true}), cell(js(rx, "dosage"), {.c = QColor("#64748B")}),
             cell(routeWord(js(rx, "route"))), cell(js(rx, "frequency")),
             cell(QString::number(qty)),
             cell(pv.is_null() ? "—" : "UGX " + thousands(jn(pv)), {.c = QColor("#64748B")}),
             cell(pv.is_null() ? "—" : "UGX " + thousands(jn(pv) * qty), {.bold = true}),
             statusPill(js(rx, "status")), action});
    }
    col->addWidget(table(
        {"Drug", "Dosage", "Route", "Frequency", "Qty", "Unit Price", "Total", "Status", "Action"},
        lines, {3, 2, 1, 2, 1, 2, 2, 2, 1}));
    return box;
}

QCoro::Task<> InpatientScreen::_prescribe() {
    QPointer<InpatientScreen> self(this);
    if (!_open)
        co_return;
    // A copy of the admission, taken before the stock is awaited, so the visit below is the one
    // that was open when the button was pressed.
    const Json a = *_open;
    // The stock is loaded before the dialog is built because the builder reads _stock directly for
    // the suggestions and the banner.
    co_await _loadStock();
    if (!self)
        co_return;
    const QString visit = js(a, "visitId");
    if (visit.isEmpty()) {
        toast("This admission has no linked OPD visit. Ask reception to create or link a visit "
              "first.");
        co_return;
    }
    // What the dialog holds; shared with searches that may answer after it closed.
    struct Rx {
        // The starting values agree with one another: three times a day for 5 days makes 15.
        // Changing one of them means changing the quantity as well, since nothing recalculates it
        // until a field is edited.
        TextController drug, dose, bottle, frequency{QStringLiteral("1×3 (TID)")},
            duration{QStringLiteral("5 days")}, qty{QStringLiteral("15")}, notes;
        QString unit = QStringLiteral("mg"), linked, price;
        JsonList suggestions;
        bool open = true;
        std::function<void()> again;
    };
    // Shared ownership rather than references into the coroutine, as in the other dialogs. A drug
    // search runs unawaited and can answer after this coroutine has ended; its callback then still
    // holds a live object and can read open.
    auto rx = std::make_shared<Rx>();
    // Overwrites the quantity from dose, unit, frequency and duration. The bottle size counts for
    // ml alone and is 0 when blank or not a number. It runs only when one of these inputs changes,
    // so a quantity typed by hand stays until the next such change.
    const auto recalc = [rx] {
        const double bottle =
            rx->unit == QStringLiteral("ml") ? rx->bottle.text().trimmed().toDouble() : 0;
        rx->qty.setText(QString::number(
            autoQty(rx->dose.text(), rx->unit, rx->frequency.text(), rx->duration.text(), bottle)));
    };
    // Above 10 is green, above 0 up to 10 is amber, and 0 or less is red: 11 gives green, 10
    // amber. The banner below repeats these limits for its text and background, so they must be
    // changed together.
    const auto stockColour = [](double n) {
        return n > 10  ? QStringLiteral("#15803D")
               : n > 0 ? QStringLiteral("#B45309")
                       : QStringLiteral("#B91C1C");
    };
    DialogBuilder build = [this, rx, recalc, stockColour](std::function<void()> again) -> QWidget* {
        // Refreshed on each build so that a search answering later redraws through the current
        // function.
        rx->again = again;
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        l->addWidget(lbl("Drug Name *"));
        QWidget* drug = tf(rx->drug, {.hint = "Search pharmacy inventory or type manually…",
                                      .onChanged = [this, rx, again](QString t) {
                                          // Typing breaks the link to a picked item. Without this
                                          // the order could carry the item id and price of one
                                          // drug under the name of another.
                                          rx->linked.clear();
                                          rx->price.clear();
                                          // Texts of one character or none are not searched, and
                                          // the old suggestions are removed at once.
                                          if (t.size() <= 1) {
                                              rx->suggestions.clear();
                                              again();
                                              return;
                                          }
                                          again();
                                          // Not awaited, so typing goes on while the search runs.
                                          // When the answer arrives, open is tested first because
                                          // the dialog may have closed, and again is empty from
                                          // then on.
                                          _suggestDrugs(t, [rx](JsonList found) {
                                              if (!rx->open)
                                                  return;
                                              rx->suggestions = std::move(found);
                                              rx->again();
                                          });
                                      }});
        drug->setObjectName("rxDrug");
        l->addWidget(drug);
        if (!rx->suggestions.isEmpty()) {
            auto* inner = new QWidget;
            auto* il = new QVBoxLayout(inner);
            for (const Json& row : rx->suggestions) {
                QString label = js(row, "name");
                if (!jv(row, "sellingPrice").is_null())
                    label += "  UGX " + thousands(jn(jv(row, "sellingPrice")));
                const QString id = js(row, "id");
                // An item absent from the stock map gets no remark, because nothing is known about
                // it. An item present with 0 is marked as out of stock.
                if (_stock.contains(id)) {
                    const double n = _stock.value(id);
                    label += n > 0 ? "    " + thousands(n) + " in stock" : "    Out of stock";
                }
                auto* b = btn(label, [rx, row, again] {
                    rx->drug.setText(js(row, "name"));
                    // The id and price are what tell a picked drug from a typed one. The price
                    // stays as text and is empty when the item has none, which later leaves it out
                    // of the order.
                    rx->linked = js(row, "id");
                    rx->price =
                        jv(row, "sellingPrice").is_null() ? QString() : js(row, "sellingPrice");
                    rx->suggestions.clear();
                    again();
                });
                b->setObjectName("rxPick:" + js(row, "name"));
                if (_stock.contains(id))
                    b->setStyleSheet("text-align:left;color:" + stockColour(_stock.value(id)));
                il->addWidget(b);
            }
            auto* scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            scroll->setWidget(inner);
            scroll->setMaximumHeight(190);
            l->addWidget(scroll);
        }
        // The banner needs both a picked item and a known stock figure, so a drug typed by hand
        // shows none. It informs and does not block: the dialog's button does not depend on the
        // stock.
        if (!rx->linked.isEmpty() && _stock.contains(rx->linked)) {
            const double n = _stock.value(rx->linked);
            const QString units = plural(static_cast<qint64>(n), QStringLiteral("unit"));
            const QString text = n > 10  ? "In stock — " + units
                                 : n > 0 ? "Low stock — only " + units
                                         : QStringLiteral("Out of stock in pharmacy");
            const QString bg = n > 10 ? "#F0FDF4" : n > 0 ? "#FFFBEB" : "#FEF2F2";
            const QString border = n > 10 ? "#BBF7D0" : n > 0 ? "#FDE68A" : "#FECACA";
            l->addWidget(
                txt(text, "stockBanner",
                    QStringLiteral("background:%1;border:1px solid %2;color:%3;padding:6px")
                        .arg(bg, border, stockColour(n))));
        }
        l->addWidget(lbl("Dosage (optional)"));
        auto* doseRow = new QHBoxLayout;
        QWidget* dose = tf(rx->dose, {.hint = "e.g. 500", .onChanged = [recalc, again](QString) {
                                          recalc();
                                          again();
                                      }});
        dose->setObjectName("rxDose");
        doseRow->addWidget(dose, 1);
        Options units;
        for (const QString& u : kUnits)
            units.append({u, u});
        auto* unit = dd(rx->unit, units, [rx, recalc, again](QString v) {
            if (v.isEmpty())
                return;
            rx->unit = v;
            // The bottle field disappears with any other unit. Clearing it keeps a size entered
            // earlier from coming back unseen into the calculation when ml is chosen again.
            if (v != QStringLiteral("ml"))
                rx->bottle.clear();
            recalc();
            again();
        });
        unit->setObjectName("rxUnit");
        unit->setFixedWidth(110);
        doseRow->addWidget(unit);
        l->addLayout(doseRow);
        if (rx->unit == QStringLiteral("ml")) {
            auto* br = new QHBoxLayout;
            QWidget* bottle = tf(rx->bottle, {.hint = "Bottle size (ml)",
                                              .number = true,
                                              .onChanged =
                                                  [recalc, again](QString) {
                                                      recalc();
                                                      again();
                                                  },
                                              .width = 150});
            bottle->setObjectName("rxBottle");
            br->addWidget(bottle);
            br->addWidget(txt("ml/bottle", {}, "color:#64748B"));
            br->addStretch();
            l->addLayout(br);
        }
        l->addWidget(lbl("Frequency"));
        QWidget* freq = tf(rx->frequency,
                           {.hint = "e.g. 1×3 / TID / BD", .onChanged = [recalc, again](QString) {
                                recalc();
                                again();
                            }});
        freq->setObjectName("rxFrequency");
        l->addWidget(freq);
        auto* chips = new QWidget;
        auto* cl = new QGridLayout(chips);
        for (int i = 0; i < kFrequencies.size(); ++i) {
            const QString f = kFrequencies[i];
            auto* chip = btn(f, [rx, f, recalc, again] {
                rx->frequency.setText(f);
                recalc();
                again();
            });
            chip->setObjectName("rxChip:" + f);
            // Five chips to a row: index 7, "Every 12 hours", goes to row 1, column 2, counted
            // from 0. The 15 entries fill three rows.
            cl->addWidget(chip, i / 5, i % 5);
        }
        l->addWidget(chips);
        l->addWidget(txt("Type freely or pick a suggestion", {}, "color:#64748B;font-size:12px"));
        l->addWidget(lbl("Duration"));
        QWidget* dur =
            tf(rx->duration, {.hint = "e.g. 7 days", .onChanged = [recalc, again](QString) {
                                  recalc();
                                  again();
                              }});
        dur->setObjectName("rxDuration");
        l->addWidget(dur);
        QString qtyLabel = QStringLiteral("Quantity");
        // For ml the same number can mean two things. With a bottle size above 0 the label speaks
        // of bottles, otherwise of total millilitres, so whoever edits it knows what is being
        // counted.
        if (rx->unit == QStringLiteral("ml"))
            qtyLabel += rx->bottle.text().trimmed().toDouble() > 0 ? " (bottles)" : " (ml total)";
        auto* ql = lbl(qtyLabel + "  — auto-calc, editable");
        ql->setObjectName("rxQtyLabel");
        l->addWidget(ql);
        // Editing the quantity redraws without recalculating, which keeps the typed figure and
        // lets the dialog check again whether it may be sent.
        QWidget* qty = tf(rx->qty, {.number = true, .onChanged = [again](QString) { again(); }});
        qty->setObjectName("rxQty");
        l->addWidget(qty);
        l->addWidget(lbl("Notes / Instructions"));
        QWidget* notes = tf(rx->notes, {.hint = "e.g. Take with food, after meals"});
        notes->setObjectName("rxNotes");
        l->addWidget(notes);
        return w;
    };
    // The quantity sent is the one shown: a whole number of at least 1.
    const auto wholeQty = [rx]() -> long long {
        bool ok = false;
        // Text that is not a whole number gives 0, as do 0 and negative numbers: "15" gives 15,
        // while "2.5", "-1" and an empty field give 0. Nothing is rounded, so the field and the
        // order cannot differ.
        const long long n = rx->qty.text().trimmed().toLongLong(&ok);
        return ok && n >= 1 ? n : 0;
    };
    Action save = [this, rx, visit, wholeQty]() -> QCoro::Task<> {
        const Json body = [&] {
            Json b = Json::object();
            b["drugName"] = rx->drug.text().toStdString();
            // Dose and unit are joined, so 500 with mg is sent as "500 mg". Without a dose the
            // unit is dropped and an empty string goes out, not null as for the duration and the
            // notes.
            b["dosage"] = rx->dose.text().isEmpty()
                              ? std::string()
                              : (rx->dose.text() + " " + rx->unit).toStdString();
            b["frequency"] = rx->frequency.text().toStdString();
            b["duration"] = textOrNull(rx->duration.text());
            b["qty"] = wholeQty();
            b["notes"] = textOrNull(rx->notes.text());
            // The item id and the price are left out altogether, not sent as null, when the drug
            // was typed by hand or the item has no price.
            if (!rx->linked.isEmpty())
                b["inventoryItemId"] = rx->linked.toStdString();
            if (!rx->price.isEmpty())
                b["unitPrice"] = rx->price.toStdString();
            return b;
        }();
        co_await call("POST", "/api/visits/" + pathSegment(visit) + "/prescriptions", body);
    };
    DialogOptions o{
        .enabled = [rx,
                    wholeQty] { return !rx->drug.text().trimmed().isEmpty() && wholeQty() >= 1; },
        .width = 480};
    const bool saved =
        co_await dialog("Prescribe Medication", std::move(build), "Prescribe", std::move(save), o);
    // Done before the checks below so that it also happens on cancel or when the screen is gone.
    // From here a late search answer returns early, and dropping again releases what that function
    // holds.
    rx->open = false;
    rx->again = nullptr;
    if (!saved || !self)
        co_return;
    toast("Prescription added");
    co_await _loadVisitList("prescriptions", visit);
}

// The prescription is taken by value because the coroutine outlasts the click that started it, and
// the save action refers to it until the dialog is closed.
QCoro::Task<> InpatientScreen::_reportAdr(Json item) {
    QPointer<InpatientScreen> self(this);
    const QString drug =
        js(item, "drugName").isEmpty() ? js(item, "drug_name") : js(item, "drugName");
    // The patient comes from the prescription when it names one, otherwise from the open
    // admission. Both are read before the first await, so a later change of admission cannot alter
    // whom the report concerns.
    Json patient = jv(item, "patientId");
    if (patient.is_null() && _open)
        patient = jv(*_open, "patientId");
    TextController description, action;
    QString severity = QStringLiteral("MODERATE");
    // The allergy flag starts ticked, so the report marks the patient's record unless the user
    // unticks it.
    bool flag = true;
    DialogBuilder build = [&](std::function<void()> again) -> QWidget* {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        l->addWidget(txt("Drug: " + drug, "adrDrug", "color:#64748B"));
        l->addWidget(lbl("Reaction Description *"));
        // The field redraws on each change because the dialog's button depends on it. The action
        // field needs no handler, as its text is read just when the report is saved.
        QWidget* d = tf(description, {.hint = "Describe the adverse reaction observed…",
                                      .lines = 3,
                                      .onChanged = [again](QString) { again(); }});
        d->setObjectName("adrDescription");
        l->addWidget(d);
        l->addWidget(lbl("Severity"));
        auto* s = dd(severity, kSeverities, [&](QString v) {
            if (!v.isEmpty())
                severity = v;
        });
        s->setObjectName("adrSeverity");
        l->addWidget(s);
        l->addWidget(lbl("Action Taken (optional)"));
        QWidget* a = tf(action, {.hint = "e.g. Drug stopped, antihistamine given…"});
        a->setObjectName("adrAction");
        l->addWidget(a);
        auto* box = new QCheckBox("Flag this drug allergy on the patient's record");
        box->setObjectName("adrFlag");
        // A redraw makes a new box, so its state is restored from flag. This comes before the
        // connection, so restoring it does not trigger the handler. With the box as context, the
        // connection ends when that box is destroyed.
        box->setChecked(flag);
        QObject::connect(box, &QCheckBox::toggled, box, [&flag](bool on) { flag = on; });
        l->addWidget(box);
        return w;
    };
    Action save = [this, &item, &patient, &drug, &description, &severity, &action,
                   &flag]() -> QCoro::Task<> {
        const Json body = [&] {
            // Trimmed before the test for empty, so an action made of blanks is sent as null. The
            // description is trimmed as well, which matches the check that enables the button.
            const QString taken = action.text().trimmed();
            return Json{{"prescriptionItemId", jv(item, "id")},
                        {"patientId", patient},
                        {"drugName", drug.toStdString()},
                        {"reactionDescription", description.text().trimmed().toStdString()},
                        {"severity", severity.toStdString()},
                        {"actionTaken", textOrNull(taken)},
                        {"flagOnPatient", flag}};
        }();
        co_await call("POST", "/api/adverse-drug-reactions", body);
    };
    DialogOptions o{.destructive = true,
                    .enabled = [&] { return !description.text().trimmed().isEmpty(); },
                    .width = 480};
    const bool saved = co_await dialog("Report Adverse Drug Reaction", std::move(build),
                                       "Submit ADR Report", std::move(save), o);
    // No list is reloaded, because the report does not go into any of the three order lists shown
    // on this page.
    if (saved && self)
        toast("ADR recorded");
}
