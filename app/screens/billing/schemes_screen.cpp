/*
 * Builds a billing page with three tabs and, in full, the first of them: a registry table of
 * schemes with dialogs to add, edit, switch on or off and give credit. The page loads the site
 * list once and hands it to the registry, which loads its own schemes and redraws its whole region
 * from its fields on each change. Each action that saves ends in a new load, so the table shows
 * what the server returns. Work that waits on the server or a dialog holds a QPointer to its
 * widget and tests it before touching the widget's state again. The helpers at the top read
 * records and let a user pick a scheme.
 */
#include "screens/billing/schemes_screen.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "screens/billing/billing_ui.h"
#include "screens/configuration/page_frame.h"
#include "screens/patients/patient_ui.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <memory>

namespace schemes_ui {

// Tries the keys in the order given and returns the first text that isn't empty, so a record may
// spell a field in either style. With site_id "" and siteId "7" the result is "7"; nullopt means
// that no key gave any text.
std::optional<QString> firstText(const Json& record, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QString t = js(record, key);
        if (!t.isEmpty())
            return t;
    }
    return std::nullopt;
}

// An empty result stands for a scheme that belongs to no single site; the form offers that choice
// as org-wide.
QString siteOf(const Json& scheme) {
    return firstText(scheme, {"site_id", "siteId"}).value_or(QString());
}

// The button shows the name of the first scheme whose id equals selectedId. An id that matches
// nothing, such as an empty one before any choice, leaves the prompt text in place.
QWidget* schemeSelector(const JsonList& schemes, const QString& selectedId,
                        std::function<void()> onPress) {
    QString name = QStringLiteral("Choose a scheme...");
    for (const Json& s : schemes)
        if (jsonText(jv(s, "id")) == selectedId) {
            name = js(s, "name");
            break;
        }
    auto* button = WebKit::btn(name, std::move(onPress), {.icon = QStringLiteral("go-down")});
    button->setObjectName(QStringLiteral("schemeSelector"));
    button->setLayoutDirection(Qt::RightToLeft); // the unfold icon at its end
    auto* box = pui::column({pui::grey(QStringLiteral("Select Scheme"), 11), button}, 2);
    box->setFixedWidth(256);
    return box;
}

// Shows a searchable list and suspends until the dialog ends, then returns the chosen id, or
// nullopt if it ended without a row being clicked. The list is taken by value, so it stays alive
// in the coroutine while the dialog is open.
QCoro::Task<std::optional<QString>> pickScheme(QWidget* parent, JsonList schemes) {
    // The dialog belongs to the caller's window and can be destroyed with it during the wait. The
    // QPointer then turns null, which the test before deleteLater relies on.
    QPointer<QDialog> dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("pickSchemeDialog"));
    dialog->setWindowTitle(QStringLiteral("Choose a scheme..."));
    dialog->setFixedWidth(360);
    auto* v = new QVBoxLayout(dialog);
    v->addWidget(pui::bold(QStringLiteral("Choose a scheme..."), 16));
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("pickSchemeSearch"));
    search->setPlaceholderText(QStringLiteral("Search scheme..."));
    v->addWidget(search);
    auto* scroll = new QScrollArea;
    scroll->setFixedHeight(260);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    v->addWidget(scroll);
    // Shared between the row handlers and this coroutine, so the choice can still be read after
    // the dialog and its rows are gone.
    auto chosen = std::make_shared<std::optional<QString>>();
    // Runs once for the full list and again on each edit of the search text. Matching ignores case
    // and looks anywhere in the name; an empty text is contained in every name, so it shows all
    // schemes.
    auto fill = [dialog, scroll, schemes, chosen](const QString& text) {
        auto* list = new QWidget;
        auto* lv = new QVBoxLayout(list);
        lv->setContentsMargins(0, 0, 0, 0);
        lv->setSpacing(0);
        int n = 0;
        for (const Json& s : schemes) {
            if (!js(s, "name").toLower().contains(text.toLower()))
                continue;
            const QString id = jsonText(jv(s, "id"));
            auto* row = new QPushButton(js(s, "name"));
            row->setFlat(true);
            row->setStyleSheet(QStringLiteral("text-align:left;padding:6px;"));
            // The number counts the rows shown, not the position in schemes: after a search the
            // first match is again pickScheme0. The final count also tells whether to show the "No
            // scheme found." line.
            row->setObjectName(QStringLiteral("pickScheme%1").arg(n++));
            // The id is stored before done() is called, because closing the dialog is what lets
            // the waiting coroutine go on and read it.
            QObject::connect(row, &QPushButton::clicked, dialog, [dialog, chosen, id] {
                *chosen = id;
                dialog->done(QDialog::Accepted);
            });
            lv->addWidget(row);
        }
        if (n == 0)
            lv->addWidget(pui::grey(QStringLiteral("No scheme found."), 13));
        lv->addStretch();
        // QScrollArea deletes its former widget when it is given a new one, so the old rows and
        // their connections go away here.
        scroll->setWidget(list);
    };
    fill(QString());
    QObject::connect(search, &QLineEdit::textChanged, dialog, fill);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("pickSchemeCancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog,
                     [dialog] { dialog->done(QDialog::Rejected); });
    v->addWidget(cancel, 0, Qt::AlignRight);
    dialog->setModal(true);
    // show() returns at once, unlike exec(), which would run a nested event loop; the waiting is
    // done by the co_await that follows.
    dialog->show();
    co_await waitForDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return *chosen;
}

} // namespace schemes_ui

using namespace schemes_ui;

// ---- The page ----

SchemesScreen::SchemesScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("SchemesScreen"));
    auto* column = cfgpage::scrollingColumn(this);
    column->addWidget(pageHeader(QStringLiteral("Schemes / Claims")));
    _tabsSlot = new QVBoxLayout;
    column->addLayout(_tabsSlot);
    _tabSlot = new QVBoxLayout;
    column->addLayout(_tabSlot);
    column->addStretch();
    // select() returns early when the index is already current, so tab starts at a value that no
    // tab has. Both slots must exist by now, since select() fills them.
    tab = -1;
    select(0);
    _loadSites();
}

// Another tab starts over: the one shown before is dropped with its rows and choices.
void SchemesScreen::select(int index) {
    // Pressing the open tab again must not rebuild it, or its loaded rows and filter would be
    // lost.
    if (index == tab)
        return;
    tab = index;
    billing_ui::clear(_tabsSlot);
    _tabsSlot->addWidget(webTabs(
        {QStringLiteral("Schemes"), QStringLiteral("Memberships"), QStringLiteral("Claims")}, tab,
        [this](int i) {
            // The switch is queued because select() clears the tab strip that is still running
            // this callback. Called directly, it would remove the strip from under its own
            // handler.
            QMetaObject::invokeMethod(
                this, [this, i] { select(i); }, Qt::QueuedConnection);
        }));
    billing_ui::clear(_tabSlot);
    if (tab == 0)
        _current = new SchemesTab(api, sites);
    else if (tab == 1)
        _current = new MembershipsTab(api);
    else
        _current = new ClaimsTab(api);
    _tabSlot->addWidget(_current);
}

// Fetches the sites for the page as a whole. A failure is swallowed and sites stays empty, in
// which case the registry simply leaves out its site filter and the form its site field.
QCoro::Task<> SchemesScreen::_loadSites() {
    QPointer<SchemesScreen> self(this);
    try {
        const Json r = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(r);
        // The user may have changed tab during the request, and the cast gives null for the other
        // tab types. A registry opened later gets the list through its constructor instead.
        if (auto* registry = qobject_cast<SchemesTab*>(_current))
            registry->setSites(sites);
    } catch (...) {
    }
}

// ---- The registry ----

SchemesTab::SchemesTab(DesktopApi& api, JsonList sites, QWidget* parent)
    : QWidget(parent), api(api), sites(std::move(sites)) {
    setObjectName(QStringLiteral("SchemesTab"));
    _region = new QVBoxLayout(this);
    _region->setContentsMargins(0, 8, 0, 0);
    rebuild();
    _load();
}

// Redraws without a new request: only the filter choices depend on the sites, while the loaded
// schemes and the chosen filter stay as they are.
void SchemesTab::setSites(JsonList list) {
    sites = std::move(list);
    rebuild();
}

// Each call takes a new ticket, and only the newest may change the state. If load 2 starts while
// load 1 is pending, an answer to load 1 fails the ticket test, whichever arrives first, and load
// 2 alone ends the loading state.
QCoro::Task<> SchemesTab::_load() {
    QPointer<SchemesTab> self(this);
    const quint64 ticket = ++_ticket;
    loading = true;
    rebuild();
    try {
        const Json r = co_await call(QStringLiteral("GET"), QStringLiteral("/api/schemes"));
        // self is tested first because _ticket is a member and can't be read once the tab is gone.
        // If the request throws, schemes keeps its earlier rows, and they are shown again below.
        if (self && ticket == _ticket)
            schemes = rows(r);
    } catch (...) {
    }
    if (!self || ticket != _ticket)
        co_return;
    loading = false;
    rebuild();
}

// "__all__" is a marker for no filter, not a site id. With a real site chosen the match is exact,
// so a scheme without a site is listed only under All Sites.
JsonList SchemesTab::_filtered() const {
    if (siteFilter == "__all__")
        return schemes;
    JsonList out;
    for (const Json& s : schemes)
        if (siteOf(s) == siteFilter)
            out.append(s);
    return out;
}

namespace {
// Only a JSON true under either key counts as active. A missing field, null, the number 1 or the
// text "true" all read as inactive.
bool activeScheme(const Json& s) {
    return jv(s, "is_active") == Json(true) || jv(s, "isActive") == Json(true);
}
// A number, or a text that holds one; none otherwise.
std::optional<double> numberOf(const Json& value) {
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}
} // namespace

// One dialog serves both cases: nullopt starts with blank fields and default choices, a record
// fills them in. Field texts and choices live in a shared Form, since the builder, the save action
// and the enabled test all work on the same values and must outlast any single build of the
// widgets.
QCoro::Task<> SchemesTab::_form(std::optional<Json> scheme) {
    QPointer<SchemesTab> self(this);
    struct Form {
        TextController name, contactName, contactEmail, phone, address;
        QString type = QStringLiteral("INSURER"), site, cycle = QStringLiteral("MONTHLY");
    };
    auto f = std::make_shared<Form>();
    const Json s = scheme.value_or(Json::object());
    f->name.setText(js(s, "name"));
    if (!js(s, "type").isEmpty())
        f->type = js(s, "type");
    f->site = siteOf(s);
    f->contactName.setText(firstText(s, {"contact_name", "contactName"}).value_or(QString()));
    f->contactEmail.setText(firstText(s, {"contact_email", "contactEmail"}).value_or(QString()));
    f->phone.setText(firstText(s, {"contact_phone", "contactPhone"}).value_or(QString()));
    f->cycle = firstText(s, {"billing_cycle", "billingCycle"}).value_or(QStringLiteral("MONTHLY"));
    f->address.setText(js(s, "address"));
    // A copy taken when the dialog opens, so a later setSites() doesn't change the choices in a
    // form already in use.
    const JsonList siteList = sites;
    DialogBuilder build = [f, siteList](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        auto field = [](const QString& label, TextController& c, const QString& name,
                        TfOptions o = {}) {
            auto* input = tf(c, o);
            input->setObjectName(name);
            return pui::column({lbl(label), input}, 2);
        };
        // The name is the one field that asks for a rebuild while typing, as it is the one the
        // enabled test depends on.
        v->addWidget(field(QStringLiteral("Name"), f->name, QStringLiteral("schemeName"),
                           {.onChanged = [rebuild](QString) { rebuild(); }}));
        auto* type =
            dd(f->type, {{"INSURER", "Insurer"}, {"CORPORATE", "Corporate"}}, [f](QString t) {
                // An empty pick is ignored, so type always keeps a usable value; the billing cycle
                // does the same. The site dropdown accepts an empty value, because there it means
                // org-wide.
                if (!t.isEmpty())
                    f->type = t;
            });
        type->setObjectName(QStringLiteral("schemeType"));
        v->addWidget(pui::column({lbl(QStringLiteral("Type")), type}, 2));
        // Without a site list the field is left out, but f->site still holds the scheme's own site
        // and is sent back on save, so an edit doesn't move the scheme to org-wide.
        if (!siteList.isEmpty()) {
            Options siteOptions = {{"", "Org-wide (all sites)"}};
            for (const Json& site : siteList)
                siteOptions.append({jsonText(jv(site, "id")), js(site, "name")});
            auto* site = dd(f->site, siteOptions, [f](QString id) { f->site = id; });
            site->setObjectName(QStringLiteral("schemeSite"));
            v->addWidget(pui::column(
                {lbl(QStringLiteral("Site (optional — leave blank for org-wide)")), site}, 2));
        }
        auto* contacts = new QWidget;
        auto* ch = new QHBoxLayout(contacts);
        ch->setContentsMargins(0, 0, 0, 0);
        ch->addWidget(
            field(QStringLiteral("Contact Name"), f->contactName, QStringLiteral("schemeContact")));
        ch->addWidget(
            field(QStringLiteral("Contact Email"), f->contactEmail, QStringLiteral("schemeEmail")));
        v->addWidget(contacts);
        auto* more = new QWidget;
        auto* mh = new QHBoxLayout(more);
        mh->setContentsMargins(0, 0, 0, 0);
        mh->addWidget(field(QStringLiteral("Phone"), f->phone, QStringLiteral("schemePhone")));
        auto* cycle = dd(f->cycle,
                         {{"WEEKLY", "Weekly"},
                          {"MONTHLY", "Monthly"},
                          {"QUARTERLY", "Quarterly"},
                          {"ANNUALLY", "Annually"}},
                         [f](QString c) {
                             if (!c.isEmpty())
                                 f->cycle = c;
                         });
        cycle->setObjectName(QStringLiteral("schemeCycle"));
        mh->addWidget(pui::column({lbl(QStringLiteral("Billing Cycle")), cycle}, 2));
        v->addWidget(more);
        v->addWidget(field(QStringLiteral("Address"), f->address, QStringLiteral("schemeAddress"),
                           {.lines = 2}));
        return w;
    };
    const QString id = scheme ? jsonText(jv(s, "id")) : QString();
    // Sends the complete form, not just the changed fields. An empty site goes out as JSON null
    // rather than "". The presence of an id decides between creating with POST and changing that
    // scheme with PATCH.
    Action save = [this, f, id]() -> QCoro::Task<> {
        const Json body = {{"name", f->name.text().toStdString()},
                           {"type", f->type.toStdString()},
                           {"siteId", f->site.isEmpty() ? Json() : Json(f->site.toStdString())},
                           {"contactName", f->contactName.text().toStdString()},
                           {"contactEmail", f->contactEmail.text().toStdString()},
                           {"contactPhone", f->phone.text().toStdString()},
                           {"address", f->address.text().toStdString()},
                           {"billingCycle", f->cycle.toStdString()}};
        if (id.isEmpty())
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/schemes"), body);
        else
            co_await call(QStringLiteral("PATCH"), "/api/schemes/" + pathSegment(id), body);
    };
    // The name is trimmed for this test, so spaces alone don't enable the button.
    DialogOptions options{.enabled = [f] { return !f->name.text().trimmed().isEmpty(); }};
    const QString title =
        id.isEmpty() ? QStringLiteral("New Scheme") : QStringLiteral("Edit Scheme");
    const QString okLabel =
        (id.isEmpty() ? QStringLiteral("Create") : QStringLiteral("Update")) + " Scheme";
    const bool saved =
        co_await dialog(title, std::move(build), okLabel, std::move(save), std::move(options));
    if (saved && self)
        _load();
}

// Asks for a limit and posts it to the credit account of the given scheme. The typed text passes
// through amountToSend() and travels as a JSON string, not as a number.
QCoro::Task<> SchemesTab::_credit(QString schemeId) {
    QPointer<SchemesTab> self(this);
    auto limit = std::make_shared<TextController>();
    DialogBuilder build = [limit](std::function<void()>) -> QWidget* {
        auto* input = tf(*limit, {.number = true});
        input->setObjectName(QStringLiteral("creditLimit"));
        return pui::column({lbl(QStringLiteral("Credit Limit (UGX)")), input}, 2);
    };
    Action save = [this, limit, schemeId]() -> QCoro::Task<> {
        const Json body = {{"creditLimit", amountToSend(limit->text()).toStdString()}};
        co_await call(QStringLiteral("POST"),
                      "/api/schemes/" + pathSegment(schemeId) + "/credit-account", body);
    };
    const bool saved = co_await dialog(QStringLiteral("Setup Credit Account"), std::move(build),
                                       QStringLiteral("Create Credit Account"), std::move(save));
    if (saved && self)
        _load();
}

// The state is read once from the row that was clicked, and both the request and the message
// follow from it: an active scheme sends isActive false and reports "Scheme deactivated". The
// table changes only through the reload after success.
QCoro::Task<> SchemesTab::_toggle(Json scheme) {
    QPointer<SchemesTab> self(this);
    const QString id = jsonText(jv(scheme, "id"));
    const bool active = activeScheme(scheme);
    Action act = [this, id, active]() -> QCoro::Task<> {
        const Json body = {{"isActive", !active}};
        co_await call(QStringLiteral("PATCH"), "/api/schemes/" + pathSegment(id), body);
    };
    const QString okText =
        active ? QStringLiteral("Scheme deactivated") : QStringLiteral("Scheme activated");
    const bool ok = co_await run(std::move(act), okText);
    if (ok && self)
        _load();
}

// Draws everything anew from sites, siteFilter, loading and schemes, so these must be set before
// the call. The early returns leave the filter, export buttons and heading visible above the
// loading or empty message.
void SchemesTab::rebuild() {
    billing_ui::clear(_region);
    const JsonList shown = _filtered();
    if (!sites.isEmpty()) {
        Options filter = {{"__all__", "All Sites"}};
        for (const Json& s : sites)
            filter.append({jsonText(jv(s, "id")), js(s, "name")});
        auto* site = dd(siteFilter, filter, [this](QString id) {
            siteFilter = id.isEmpty() ? QStringLiteral("__all__") : id;
            // Queued for the same reason as a tab switch: rebuild() clears the dropdown whose
            // callback is running.
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
        site->setObjectName(QStringLiteral("schemesSite"));
        site->setFixedWidth(240);
        _region->addWidget(pui::row({pui::text(QStringLiteral("Filter by Site:")), site}));
    }
    // The export holds the filtered rows of this build, so it matches the table on screen rather
    // than the full list.
    _region->addWidget(exportButtons(QStringLiteral("Schemes"), QStringLiteral("Scheme Registry"),
                                     [shown] { return autoRows(shown); }));
    auto* add = btn(QStringLiteral("Add Scheme"), [this] { _form(std::nullopt); },
                    {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("addScheme"));
    auto* head = new QWidget;
    auto* hh = new QHBoxLayout(head);
    hh->setContentsMargins(0, 0, 0, 0);
    // The heading takes the free width, so it never wraps beside the button.
    hh->addWidget(pui::bold(QStringLiteral("Scheme Registry (%1)").arg(shown.size()), 16, 600,
                            QStringLiteral("schemesHeading")),
                  1);
    hh->addWidget(add);
    _region->addWidget(head);
    if (loading) {
        _region->addWidget(center(QStringLiteral("Loading…")));
        return;
    }
    // This looks at all the schemes, not the filtered ones. A site with no schemes of its own
    // therefore gets a heading with (0) and a table without rows, not this message.
    if (schemes.isEmpty()) {
        auto* empty = center(QStringLiteral("No schemes registered yet."));
        empty->setObjectName(QStringLiteral("schemesEmpty"));
        _region->addWidget(empty);
        return;
    }
    QList<CellRow> rowsOut;
    for (int i = 0; i < shown.size(); ++i) {
        // Each row's buttons capture this copy of the record rather than the index, which would
        // point to another scheme once the filter or the list changes.
        const Json s = shown[i];
        const bool active = activeScheme(s);
        QWidget* balanceCell;
        // A balance of -2500 becomes "-UGX " followed by the formatted 2500, and 0 is shown as an
        // amount in the muted colour. The dash is kept for a balance that is missing or not a
        // number.
        if (const auto balance = numberOf(jv(s, "account_balance"))) {
            // A debit reads with its minus sign, in the colour of what is owed.
            const QString text = (*balance < 0 ? QStringLiteral("-UGX ") : QStringLiteral("UGX ")) +
                                 jfmt(std::abs(*balance));
            const QColor colour = *balance < 0   ? QColor(0xEA, 0x58, 0x0C)
                                  : *balance > 0 ? QColor(0x16, 0xA3, 0x4A)
                                                 : Theme::muted;
            balanceCell = cell(text, {.align = Qt::AlignRight, .bold = true, .c = colour});
        } else
            balanceCell = cell(QStringLiteral("—"), {.align = Qt::AlignRight, .c = Theme::muted});
        balanceCell->setObjectName(QStringLiteral("schemeBalance%1").arg(i));
        // Unlike the balance, a limit of 0 is shown as a dash, the same as no limit at all.
        const auto limit = numberOf(jv(s, "account_credit_limit"));
        auto* limitCell = cell(limit && *limit > 0 ? "UGX " + jfmt(*limit) : QStringLiteral("—"),
                               {.align = Qt::AlignRight, .c = Theme::muted});
        limitCell->setObjectName(QStringLiteral("schemeLimit%1").arg(i));
        auto* status = webBadge(active ? QStringLiteral("Active") : QStringLiteral("Inactive"),
                                active ? Theme::green : Theme::grey);
        status->setObjectName(QStringLiteral("schemeStatus%1").arg(i));
        auto* edit = btn(QStringLiteral("Edit"), [this, s] { _form(s); });
        edit->setObjectName(QStringLiteral("schemeEdit%1").arg(i));
        auto* toggle = btn(active ? QStringLiteral("Deactivate") : QStringLiteral("Activate"),
                           [this, s] { _toggle(s); });
        toggle->setObjectName(QStringLiteral("schemeToggle%1").arg(i));
        auto* credit = btn(QStringLiteral("Credit"), [this, s] { _credit(jsonText(jv(s, "id"))); });
        credit->setObjectName(QStringLiteral("schemeCredit%1").arg(i));
        rowsOut.append(
            {pui::bold(js(s, "name"), 13), webBadge(js(s, "type")),
             cell(firstText(s, {"contact_name", "contact_email"}).value_or(QStringLiteral("-")),
                  {.c = Theme::muted}),
             balanceCell, limitCell, status, pui::row({edit, toggle, credit}, 4)});
    }
    // Titles, row cells and the numbers in the last list are matched by position, seven of each,
    // so a new column has to be added at the same place in all three.
    _region->addWidget(
        table({"Name", "Type", "Contact", "Deposit Balance", "Credit Limit", "Status", "Actions"},
              rowsOut, {3, 1, 2, 2, 2, 1, 4}));
}
