/*
 * Shows the services offered at one chosen site and lets staff search, filter, page through, add,
 * edit, switch on or off and delete them. The chosen site drives everything: a load fills the
 * service list for it, and a rebuild redraws the screen from the fields held in memory. Filters
 * and paging work on the loaded list alone and send no request. Each successful change to a
 * service is followed by a fresh load, so the rows come from the server and are not patched
 * locally. Coroutines check that the screen still exists after a wait before they touch it.
 */
#include "screens/billing/services_screen.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "screens/billing/billing_ui.h"
#include "screens/configuration/page_frame.h"
#include "screens/patients/patient_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace {
// Zero takes the plural too: 0 gives "0 services", 1 gives "1 service".
QString plural(qsizetype n) {
    return n == 1 ? QString() : QStringLiteral("s");
}
// Two exact, case-sensitive spellings count as laboratory work; "lab test" does not match, so the
// form would not show its laboratory fields for it.
bool isLab(const QString& category) {
    return category == "LAB_TEST" || category == "Lab Test";
}
} // namespace

// Lays out the parts that outlive a redraw: the header slot, the filter bar and the row region.
// All three must exist before the first rebuild(), which clears and fills them. That first redraw
// shows the screen without sites; _init() then fetches them.
ServicesScreen::ServicesScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("ServicesScreen"));
    auto* column = cfgpage::scrollingColumn(this);
    _top = new QVBoxLayout;
    column->addLayout(_top);
    _filters = new QWidget;
    auto* fh = new QHBoxLayout(_filters);
    fh->setContentsMargins(0, 0, 0, 0);
    // The search box and the status list are built once here and not in rebuild(), so typing does
    // not replace the field being typed in, and its handler can redraw directly.
    auto* search = tf(_search, {.hint = QStringLiteral("Search services by name..."),
                                .onChanged =
                                    [this](QString) {
                                        // A new filter starts again at the first page, as the old
                                        // page number belonged to a different set of matches.
                                        page = 1;
                                        rebuild();
                                    },
                                .width = 280});
    search->setObjectName(QStringLiteral("servicesSearch"));
    fh->addWidget(search);
    // An empty slot, because the category choices depend on the loaded services and are made anew
    // by rebuild().
    _catSlot = new QHBoxLayout;
    fh->addLayout(_catSlot);
    auto* status =
        dd(statusFilter,
           {{"all", "All Status"}, {"active", "Active Only"}, {"inactive", "Inactive Only"}},
           [this](QString st) {
               statusFilter = st;
               page = 1;
               rebuild();
           });
    status->setObjectName(QStringLiteral("servicesStatus"));
    status->setFixedWidth(160);
    fh->addWidget(status);
    fh->addStretch();
    column->addWidget(_filters);
    _region = new QVBoxLayout;
    column->addLayout(_region);
    column->addStretch();
    rebuild();
    _init();
}

// Fetches the sites, picks the site when there is only one, and redraws. A failed request is
// swallowed: sites stays empty and the selector offers just its placeholder.
QCoro::Task<> ServicesScreen::_init() {
    QPointer<ServicesScreen> self(this);
    try {
        const Json r = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(r);
    } catch (...) {
    }
    // Checked again because the path through the catch block arrives here without having passed
    // the check inside the try.
    if (!self)
        co_return;
    // A clinic of one site has nothing to choose.
    if (siteId.isEmpty() && sites.size() == 1) {
        siteId = jsonText(jv(sites.first(), "id"));
        // Not awaited: the load runs up to its first wait and returns, so the redraw below can
        // show the chosen site at once. _load() redraws again when its reply arrives.
        _load();
    }
    rebuild();
}

// Replaces services with the chosen site's list and redraws. On failure the earlier list is kept
// and the message goes to error, which the next successful load clears.
QCoro::Task<> ServicesScreen::_load() {
    if (siteId.isEmpty())
        co_return;
    QPointer<ServicesScreen> self(this);
    // Numbers each load so that only the latest may write. If site A is load 1 and site B load 2,
    // a late reply for A finds 1 != 2 and is dropped, whether it succeeded or failed.
    const quint64 ticket = ++_ticket;
    try {
        const Json r = co_await call(QStringLiteral("GET"),
                                     "/api/service-catalog?site_id=" + queryValue(siteId));
        if (!self || ticket != _ticket)
            co_return;
        services = rows(r);
        error.reset();
    } catch (...) {
        if (!self || ticket != _ticket)
            co_return;
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Collects the distinct non-empty categories of all loaded services, not of the filtered ones, so
// choosing a category does not remove the others from the list. Spellings that differ only in case
// are listed separately.
QStringList ServicesScreen::_cats() const {
    QStringList out;
    for (const Json& s : services) {
        const QString c = js(s, "category");
        if (!c.isEmpty() && !out.contains(c))
            out << c;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Applies the name, category and status filters together and returns the matches sorted. The row
// counts, the paging and the visible rows all rest on this one result, so they agree with each
// other.
JsonList ServicesScreen::_filtered() const {
    const QString needle = _search.text().toLower();
    JsonList out;
    for (const Json& s : services) {
        // An empty search text is contained in every name, so a blank box filters nothing out.
        if (!js(s, "name").toLower().contains(needle))
            continue;
        // Case is ignored here though _cats() keeps it: choosing "Lab" also lets through services
        // filed under "lab".
        if (categoryFilter != "all" && js(s, "category").toLower() != categoryFilter.toLower())
            continue;
        // Only a JSON true counts as active; null or any other value puts the service among the
        // inactive ones.
        const bool active = jv(s, "isActive") == Json(true);
        if ((statusFilter == "active" && !active) || (statusFilter == "inactive" && active))
            continue;
        out.append(s);
    }
    // Orders by category, then by name, ignoring case in both. The stable sort leaves services
    // equal in both in the order the server sent them, so rows do not swap places between redraws.
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        const QString ca = js(a, "category").toLower(), cb = js(b, "category").toLower();
        if (ca != cb)
            return ca < cb;
        return js(a, "name").toLower() < js(b, "name").toLower();
    });
    return out;
}

// Empty when the chosen id is not among the loaded sites.
QString ServicesScreen::_siteName() const {
    for (const Json& s : sites)
        if (jsonText(jv(s, "id")) == siteId)
            return js(s, "name");
    return {};
}

// Rounds up, with at least one page even when nothing matches. If pageSize were 10, 21 matches
// would give (21 + 9) / 10 = 3 pages, and 20 would give 2.
int ServicesScreen::pages() const {
    const auto n = _filtered().size();
    return std::max<int>(1, static_cast<int>((n + pageSize - 1) / pageSize));
}

// The page to draw. The stored page can lie past the end after a deletion or a shorter reload, so
// it is clamped on reading and left unchanged.
int ServicesScreen::shownPage() const {
    return std::clamp(page, 1, pages());
}

// Runs the add and edit dialog: no service means add, otherwise the fields start from the given
// one. The list is reloaded only after a successful save.
QCoro::Task<> ServicesScreen::_form(std::optional<Json> service) {
    QPointer<ServicesScreen> self(this);
    struct Form {
        TextController name, category, price, code, cost, vat, specimen, labDept, range, duration;
        QString dataType, site;
        bool bookable = false;
    };
    // Shared by the builder, the input handlers and the save action. The builder makes new widgets
    // on every run, so what the user has entered must live here and not in the widgets.
    auto f = std::make_shared<Form>();
    const Json s = service.value_or(Json::object());
    if (service) {
        f->name.setText(js(s, "name"));
        f->category.setText(js(s, "category"));
        f->price.setText(js(s, "price"));
        f->code.setText(js(s, "serviceCode"));
        f->cost.setText(js(s, "costPrice"));
        f->vat.setText(js(s, "vatPercentage"));
        f->specimen.setText(js(s, "specimenType"));
        f->labDept.setText(js(s, "labDepartment"));
        f->range.setText(js(s, "normalRange"));
        f->duration.setText(js(s, "durationMinutes"));
        f->dataType = js(s, "resultDataType");
        f->site = js(s, "siteId");
        f->bookable = jv(s, "isBookable") == Json(true);
    } else
        f->site = siteId;
    // Copies for the builder, which therefore captures nothing of the screen; a reload while the
    // dialog is open does not change its choices.
    const QStringList cats = _cats();
    const JsonList siteList = sites;
    DialogBuilder build = [f, cats, siteList](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        // Queues the rebuild on the event loop, so a combo box or check box finishes its own
        // signal before the widgets are built anew.
        auto later = [rebuild] { QMetaObject::invokeMethod(qApp, rebuild, Qt::QueuedConnection); };
        auto field = [&](const QString& label, TextController& c, const QString& name,
                         TfOptions o = {}) {
            v->addWidget(lbl(label));
            auto* input = tf(c, o);
            input->setObjectName(name);
            v->addWidget(input);
        };
        // Rebuilds on each keystroke because the name is one of the values that decide whether the
        // dialog can be saved.
        field(QStringLiteral("Service Name"), f->name, QStringLiteral("serviceName"),
              {.onChanged = [rebuild](QString) { rebuild(); }});
        v->addWidget(lbl(QStringLiteral("Category")));
        Options catOptions = {{"", "Select category"}};
        for (const QString& c : cats)
            catOptions.append({c, c});
        auto* cat = dd(f->category.text(), catOptions, [f, later](QString c) {
            f->category.setText(c);
            later();
        });
        cat->setObjectName(QStringLiteral("serviceCategoryPick"));
        v->addWidget(cat);
        // Shares its controller with the list above, so picking and typing write the same value
        // and the last one used wins.
        auto* typed = tf(f->category, {.hint = QStringLiteral("Or type new..."),
                                       .onChanged = [rebuild](QString) { rebuild(); }});
        typed->setObjectName(QStringLiteral("serviceCategory"));
        v->addWidget(typed);
        field(QStringLiteral("Price (UGX)"), f->price, QStringLiteral("servicePrice"),
              {.number = true});
        field(QStringLiteral("Service Code"), f->code, QStringLiteral("serviceCode"),
              {.hint = QStringLiteral("Code")});
        field(QStringLiteral("Cost Price"), f->cost, QStringLiteral("serviceCost"),
              {.hint = QStringLiteral("0.00"), .number = true});
        field(QStringLiteral("VAT Percentage (%)"), f->vat, QStringLiteral("serviceVat"),
              {.hint = QStringLiteral("0"), .number = true});
        // Evaluated on each build, so the laboratory fields come and go as the category changes.
        // Hiding them does not empty them; the save action reads their values whatever the
        // category.
        if (isLab(f->category.text())) {
            field(QStringLiteral("Specimen Type"), f->specimen, QStringLiteral("serviceSpecimen"),
                  {.hint = QStringLiteral("Blood, Urine...")});
            field(QStringLiteral("Lab Department"), f->labDept, QStringLiteral("serviceLabDept"),
                  {.hint = QStringLiteral("Hematology...")});
            field(QStringLiteral("Normal Range"), f->range, QStringLiteral("serviceRange"),
                  {.hint = QStringLiteral("Range")});
            v->addWidget(lbl(QStringLiteral("Result Data Type")));
            auto* type = dd(f->dataType,
                            {{"", "Data Type"},
                             {"Number", "Number"},
                             {"String", "String"},
                             {"Decimal", "Decimal"}},
                            [f, later](QString t) {
                                f->dataType = t;
                                later();
                            });
            type->setObjectName(QStringLiteral("serviceDataType"));
            v->addWidget(type);
        }
        v->addWidget(lbl(QStringLiteral("Site *")));
        Options siteOptions = {{"", "Select a site (required)"}};
        for (const Json& site : siteList)
            siteOptions.append({jsonText(jv(site, "id")), js(site, "name")});
        auto* site = dd(f->site, siteOptions, [f, later](QString id) {
            f->site = id;
            later();
        });
        site->setObjectName(QStringLiteral("serviceSite"));
        v->addWidget(site);
        auto* bookable = new QCheckBox(QStringLiteral("Bookable for appointments"));
        bookable->setObjectName(QStringLiteral("serviceBookable"));
        bookable->setChecked(f->bookable);
        QObject::connect(bookable, &QCheckBox::toggled, bookable, [f, later](bool on) {
            f->bookable = on;
            later();
        });
        v->addWidget(bookable);
        // Needs the rebuild queued by the check box above to appear or vanish.
        if (f->bookable)
            field(QStringLiteral("Duration (minutes)"), f->duration,
                  QStringLiteral("serviceDuration"),
                  {.hint = QStringLiteral("e.g. 30"), .number = true});
        return w;
    };
    const QString id = service ? jsonText(jv(s, "id")) : QString();
    // Builds the request from the form when the user confirms. Blank optional fields are sent as
    // null, not left out, so an edit can clear a value stored earlier.
    Action save = [this, f, id]() -> QCoro::Task<> {
        auto orNull = [](const TextController& c) {
            return c.text().isEmpty() ? Json() : Json(c.text().toStdString());
        };
        // Prices are read as typed ("50,000") and sent as plain numbers.
        auto money = [](const TextController& c, const QString& field, const QString& what) {
            if (c.text().trimmed().isEmpty())
                return Json();
            // Must come before plainAmount(), whose result is dereferenced without a check of its
            // own.
            requireAmount(c.text(), field, {.what = what});
            return Json(plainAmount(c.text())->toStdString());
        };
        // Worked out ahead of the body because a blank price becomes "0" there, while a blank cost
        // price stays null.
        const Json price =
            money(f->price, QStringLiteral("servicePrice"), QStringLiteral("The price"));
        Json body = {
            {"name", f->name.text().toStdString()},
            {"category", f->category.text().toStdString()},
            {"price", price.is_null() ? Json("0") : price},
            {"serviceCode", orNull(f->code)},
            {"costPrice",
             money(f->cost, QStringLiteral("serviceCost"), QStringLiteral("The cost price"))},
            {"vatPercentage", orNull(f->vat)},
            {"specimenType", orNull(f->specimen)},
            {"labDepartment", orNull(f->labDept)},
            {"normalRange", orNull(f->range)},
            {"resultDataType", f->dataType.isEmpty() ? Json() : Json(f->dataType.toStdString())},
            {"siteId", f->site.isEmpty() ? Json() : Json(f->site.toStdString())},
            {"isBookable", f->bookable}};
        // The duration is sent only for a bookable service with some text in the field; otherwise
        // the key is absent from the body. " 30 " is trimmed and sent as the number 30, and text
        // that is no whole number is sent as null.
        if (f->bookable && !f->duration.text().isEmpty()) {
            bool ok = false;
            const int minutes = f->duration.text().trimmed().toInt(&ok);
            body["durationMinutes"] = ok ? Json(minutes) : Json();
        }
        if (id.isEmpty())
            body["isActive"] = true; // a new service is offered until someone switches it off
        if (id.isEmpty())
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/service-catalog"), body);
        else
            co_await call(QStringLiteral("PATCH"), "/api/service-catalog/" + pathSegment(id), body);
    };
    // Name, category and site are required. A blank price does not hold the save back.
    DialogOptions options{.enabled = [f] {
        return !f->name.text().isEmpty() && !f->category.text().isEmpty() && !f->site.isEmpty();
    }};
    const QString title =
        id.isEmpty() ? QStringLiteral("Add Service") : QStringLiteral("Edit Service");
    const QString okLabel =
        id.isEmpty() ? QStringLiteral("Add Service") : QStringLiteral("Save Changes");
    const bool saved =
        co_await dialog(title, std::move(build), okLabel, std::move(save), std::move(options));
    if (!saved || !self)
        co_return;
    toast(id.isEmpty() ? QStringLiteral("Service added") : QStringLiteral("Service updated"));
    co_await _load();
}

// Flips the service between active and inactive. The PATCH carries only isActive, so no other
// field is part of the request. The service is taken by value because the row it came from may be
// redrawn during the wait.
QCoro::Task<> ServicesScreen::_toggle(Json service) {
    QPointer<ServicesScreen> self(this);
    const QString id = jsonText(jv(service, "id"));
    // The new state is the opposite of what the clicked row showed, not of what the server holds
    // at that moment.
    const bool active = jv(service, "isActive") == Json(true);
    Action act = [this, id, active]() -> QCoro::Task<> {
        const Json body = {{"isActive", !active}};
        co_await call(QStringLiteral("PATCH"), "/api/service-catalog/" + pathSegment(id), body);
    };
    const bool ok = co_await run(std::move(act), QStringLiteral("Service updated"));
    if (ok && self) {
        co_await _load();
    }
}

// Asks for confirmation by name, deletes, then reloads. There are two waits, the question and the
// request, and the screen is checked after each.
QCoro::Task<> ServicesScreen::_delete(Json service) {
    QPointer<ServicesScreen> self(this);
    const bool yes = co_await billing_ui::confirm(*this, QStringLiteral("Confirm"),
                                                  "Delete service \"" + js(service, "name") + "\"?",
                                                  QStringLiteral("OK"));
    if (!yes || !self)
        co_return;
    const QString id = jsonText(jv(service, "id"));
    Action act = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), "/api/service-catalog/" + pathSegment(id));
    };
    const bool ok = co_await run(std::move(act), QStringLiteral("Service deleted"));
    if (ok && self) {
        co_await _load();
    }
}

// Redraws everything that depends on data: the header, the category list and the rows. The filter
// bar itself stays and is only shown or hidden. With no site chosen it stops after a hint, so the
// code past that return can count on a site.
void ServicesScreen::rebuild() {
    billing_ui::clear(_top);
    billing_ui::clear(_catSlot);
    billing_ui::clear(_region);
    Options siteOptions = {{"", "— Select a site —"}};
    for (const Json& s : sites)
        siteOptions.append({jsonText(jv(s, "id")), js(s, "name")});
    auto* site = dd(siteId, siteOptions, [this](QString id) {
        siteId = id;
        page = 1;
        // Starts the load before the redraw is queued. Choosing the placeholder makes _load()
        // return at once without redrawing, so the queued rebuild() is what brings up the hint. It
        // is queued because rebuild() clears the slot holding this very list.
        _load();
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    site->setObjectName(QStringLiteral("servicesSite"));
    site->setFixedWidth(280);
    // Without a site the button gets an empty handler, as a new service takes its initial site
    // from the current choice.
    auto* add = btn(QStringLiteral("Add Service"),
                    siteId.isEmpty() ? std::function<void()>()
                                     : std::function<void()>([this] { _form(std::nullopt); }),
                    {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("addService"));
    _top->addWidget(pageHeader(QStringLiteral("Service Catalog"), std::nullopt, {add}));
    auto* header = new QWidget;
    auto* hh = new QHBoxLayout(header);
    hh->setContentsMargins(0, 0, 0, 0);
    hh->addWidget(pui::text(QStringLiteral("Site:")));
    hh->addWidget(site);
    hh->addStretch();
    _top->addWidget(header);
    const JsonList passing = _filtered();
    if (!siteId.isEmpty())
        _top->addWidget(pui::grey(QStringLiteral("%1 service%2 available at this site.")
                                      .arg(passing.size())
                                      .arg(plural(passing.size())),
                                  13, QStringLiteral("servicesAvailable")));
    _top->addWidget(messageBar(error));
    _filters->setVisible(!siteId.isEmpty());
    if (siteId.isEmpty()) {
        auto* c = center(QStringLiteral("Select a site above to view and manage its services.\n"
                                        "Services include site-specific entries and shared "
                                        "organisation templates."));
        c->setObjectName(QStringLiteral("servicesNoSite"));
        _region->addWidget(c);
        return;
    }
    Options catOptions = {{"all", "All Categories"}};
    for (const QString& c : _cats())
        catOptions.append({c, c});
    auto* cat = dd(categoryFilter, catOptions, [this](QString c) {
        categoryFilter = c;
        page = 1;
        // Queued for the same reason as the site list: this combo box sits in a slot that
        // rebuild() clears.
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    cat->setObjectName(QStringLiteral("servicesCategory"));
    cat->setFixedWidth(200);
    _catSlot->addWidget(cat);
    // A null siteId marks an organisation-wide template. With 12 matches of which 3 are shared,
    // the line ends in "(9 site-specific · 3 shared templates)"; with none shared the split is
    // left out.
    int shared = 0;
    for (const Json& s : passing)
        if (jv(s, "siteId").is_null())
            ++shared;
    QString showing = QStringLiteral("Showing %1 service%2 for %3")
                          .arg(passing.size())
                          .arg(plural(passing.size()))
                          .arg(_siteName());
    if (shared > 0)
        showing += QStringLiteral(" (%1 site-specific · %2 shared templates)")
                       .arg(passing.size() - shared)
                       .arg(shared);
    _region->addWidget(pui::grey(showing, 13, QStringLiteral("servicesShowing")));
    _region->addWidget(pui::bold(QStringLiteral("Services"), 16));
    _region->addWidget(pui::grey(
        QStringLiteral("Site-specific services plus shared organisation templates available at "
                       "this site."),
        12));
    // No return is needed here: with no matches the row loop does not run and pages() is 1, so no
    // pager is drawn.
    if (passing.isEmpty()) {
        auto* c = center("No services found for " + _siteName() +
                         " yet. Click \"Add Service\" to create one.");
        c->setObjectName(QStringLiteral("servicesEmpty"));
        _region->addWidget(c);
    }
    const int shown = shownPage();
    // Pages count from 1 and rows from 0. If pageSize were 10, page 3 would begin at row 20 and
    // end before row 30, or earlier when the matches run out.
    const int start = (shown - 1) * pageSize;
    for (int i = start; i < std::min<int>(start + pageSize, static_cast<int>(passing.size()));
         ++i) {
        const Json s = passing[i];
        auto* row = new QWidget;
        // Numbered within the page, so the first visible row is serviceRow0 on every page.
        row->setObjectName(QStringLiteral("serviceRow%1").arg(i - start));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        QString second = js(s, "category");
        if (jv(s, "isBookable") == Json(true))
            second += " • Bookable";
        if (!jv(s, "durationMinutes").is_null())
            second += " • " + jsonText(jv(s, "durationMinutes")) + "min";
        QWidget* title = pui::bold(js(s, "name"), 14);
        if (jv(s, "siteId").is_null())
            title = pui::row({title, webBadge(QStringLiteral("Shared"))}, 6);
        h->addWidget(pui::column({title, pui::grey(second, 12)}), 1);
        h->addWidget(pui::bold("UGX " + jfmt(jn(jv(s, "price"))), 14));
        const bool active = jv(s, "isActive") == Json(true);
        // The label and colour tell the current state, not the action; a press reverses it.
        auto* toggle = btn(active ? QStringLiteral("Active") : QStringLiteral("Inactive"),
                           [this, s] { _toggle(s); },
                           {.color = active ? QColor(0x16, 0xA3, 0x4A) : QColor(0x64, 0x74, 0x8B)});
        toggle->setObjectName(QStringLiteral("serviceToggle"));
        h->addWidget(toggle);
        auto* edit = btn(QStringLiteral("Edit"), [this, s] { _form(s); });
        edit->setObjectName(QStringLiteral("serviceEdit"));
        h->addWidget(edit);
        auto* del = btn(QStringLiteral("Delete"), [this, s] { _delete(s); }, {.danger = true});
        del->setObjectName(QStringLiteral("serviceDelete"));
        h->addWidget(del);
        _region->addWidget(row);
    }
    if (pages() > 1) {
        auto* pager = new QWidget;
        auto* ph = new QHBoxLayout(pager);
        ph->setContentsMargins(0, 0, 0, 0);
        ph->addWidget(pui::grey(QStringLiteral("Page %1 of %2 · %3 services total")
                                    .arg(shown)
                                    .arg(pages())
                                    .arg(passing.size()),
                                13, QStringLiteral("servicesPager")));
        ph->addStretch();
        // Steps from the page drawn, not from the stored one. If page is still 5 when only 3 pages
        // remain, page 3 is shown and Prev leads to 2. At either end the button gets an empty
        // handler.
        auto* prev = btn(QStringLiteral("← Prev"), shown > 1 ? std::function<void()>([this, shown] {
                             page = shown - 1;
                             rebuild();
                         })
                                                             : std::function<void()>());
        prev->setObjectName(QStringLiteral("servicesPrev"));
        auto* next =
            btn(QStringLiteral("Next →"), shown < pages() ? std::function<void()>([this, shown] {
                    page = shown + 1;
                    rebuild();
                })
                                                          : std::function<void()>());
        next->setObjectName(QStringLiteral("servicesNext"));
        ph->addWidget(prev);
        ph->addWidget(next);
        _region->addWidget(pager);
    }
}
