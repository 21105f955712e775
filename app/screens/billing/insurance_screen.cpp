/*
 * Runs a two-tab page that lists insurers and group accounts, edits them in dialogs and switches
 * their status in place. The constructor builds the fixed parts, draws once with empty lists and
 * starts _init, which fetches the sites and then starts both list loads. Each load fills its own
 * list and calls rebuild, which refills the head, the site slot and the body from the member
 * fields. Changes go to the server first and show up only through a reload. The screen's
 * coroutines keep a QPointer to it, because the page can be closed while they wait.
 */
#include "screens/billing/insurance_screen.h"

#include "api/desktop_api.h"
#include "kit/amounts.h"
#include "screens/billing/billing_ui.h"
#include "screens/configuration/page_frame.h"
#include "screens/patients/patient_ui.h"

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <memory>

namespace {
const QColor kGreen(0x16, 0xA3, 0x4A);

QString orNone(const QString& text) {
    return text.isEmpty() ? QStringLiteral("—") : text;
}
// Turns an empty field into JSON null instead of an empty string, so a cleared email is sent as
// null and "a" is sent as "a".
Json textOrNull(const QString& text) {
    return text.isEmpty() ? Json() : Json(text.toStdString());
}
} // namespace

InsuranceScreen::InsuranceScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("InsuranceScreen"));
    auto* column = cfgpage::scrollingColumn(this);
    _head = new QVBoxLayout;
    column->addLayout(_head);
    // The search field lives in this row, which is made once and later only shown or hidden. If
    // rebuild recreated it, each typed letter would replace the field and take the cursor away.
    _gaTools = new QWidget;
    auto* tools = new QHBoxLayout(_gaTools);
    tools->setContentsMargins(0, 0, 0, 0);
    _gaSiteSlot = new QHBoxLayout;
    tools->addLayout(_gaSiteSlot);
    // The callback ignores its argument, as _visibleAccounts reads the text from _search when the
    // table is redrawn.
    auto* search = tf(_search, {.hint = QStringLiteral("Search accounts..."),
                                .onChanged = [this](QString) { rebuild(); },
                                .width = 240});
    search->setObjectName(QStringLiteral("gaSearch"));
    tools->addWidget(search);
    tools->addStretch();
    auto* add = btn(QStringLiteral("Add Account"), [this] { _gaForm(std::nullopt); },
                    {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("gaAdd"));
    tools->addWidget(add);
    column->addWidget(_gaTools);
    _body = new QVBoxLayout;
    column->addLayout(_body);
    column->addStretch();
    // Must come after _head, _gaSiteSlot, _gaTools and _body are made, since rebuild uses all
    // four. This first drawing has empty lists and gives the user a page while _init waits for the
    // server.
    rebuild();
    // The task isn't awaited: a QCoro task starts running at once and goes on from the event loop
    // after its first wait, so the constructor returns without the data.
    _init();
}

// Sites come first because the filters and the insurer form are built from them, and a new insurer
// is posted with the organisation id of the first site. A failure here is swallowed: the site list
// stays empty, organisationId stays blank, and both lists are loaded all the same.
QCoro::Task<> InsuranceScreen::_init() {
    QPointer<InsuranceScreen> self(this);
    try {
        const Json r = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(r);
        // first() may not be called on an empty list, so an answer without sites leaves
        // organisationId as it was.
        if (!sites.isEmpty())
            organisationId = js(sites.first(), "organizationId");
    } catch (...) {
    }
    if (!self)
        co_return;
    rebuild();
    // The two loads are started side by side and neither is awaited. Each has its own counter and
    // its own redraw, so they may finish in either order.
    _loadIns();
    _loadGa();
}

// The raised counter marks this request as the newest. If the site filter is changed twice
// quickly, requests 1 and 2 overlap; should reply 1 come last, its ticket 1 no longer equals
// _insTicket, which is 2, and it is dropped. Without this the table could show another site than
// the filter does.
QCoro::Task<> InsuranceScreen::_loadIns() {
    QPointer<InsuranceScreen> self(this);
    const quint64 ticket = ++_insTicket;
    // The word "all" exists only on this screen; towards the server it is expressed by leaving the
    // parameter out.
    const QString path = insurerSite == "all" ? QStringLiteral("/api/insurers")
                                              : "/api/insurers?siteId=" + queryValue(insurerSite);
    try {
        const Json r = co_await call(QStringLiteral("GET"), path);
        if (!self || ticket != _insTicket)
            co_return;
        insurers = rows(r);
        error.reset();
    } catch (...) {
        // A late failure is dropped too, otherwise the error of an overtaken request would be
        // shown above a newer, good list.
        if (!self || ticket != _insTicket)
            co_return;
        // The earlier rows stay in insurers. The message is drawn above them by rebuild and goes
        // away when a later load succeeds and resets error.
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Works like _loadIns with a counter of its own, but a failure changes nothing: the accounts
// loaded before stay on the page and no message is set. The query parameter is written site_id
// here and siteId for insurers, so the two paths can't be built by one shared helper as they
// stand.
QCoro::Task<> InsuranceScreen::_loadGa() {
    QPointer<InsuranceScreen> self(this);
    const quint64 ticket = ++_gaTicket;
    const QString path = accountSite == "all"
                             ? QStringLiteral("/api/group-accounts")
                             : "/api/group-accounts?site_id=" + queryValue(accountSite);
    try {
        const Json r = co_await call(QStringLiteral("GET"), path);
        if (!self || ticket != _gaTicket)
            co_return;
        accounts = rows(r);
    } catch (...) {
        co_return;
    }
    rebuild();
}

// The empty id stands for "no particular site" and becomes a null siteId when the insurer form is
// saved. The list filters use "all" under the same label, so these options can't be given to them.
Options InsuranceScreen::_siteOpts() const {
    Options out = {{"", "All Sites (org-wide)"}};
    for (const Json& s : sites)
        out.append({jsonText(jv(s, "id")), js(s, "name")});
    return out;
}

// Falls back to the id, so a site that isn't in the list, or a failed site load, shows something
// that can be traced instead of an empty cell.
QString InsuranceScreen::_siteName(const QString& id) const {
    for (const Json& s : sites)
        if (jsonText(jv(s, "id")) == id)
            return js(s, "name");
    return id;
}

// Narrows the rows already loaded and sends no request. Case is ignored: with "lake" typed, an
// account named "Lakeshore" matches by its name and one owned by "Blake" by its owner.
JsonList InsuranceScreen::_visibleAccounts() const {
    const QString needle = _search.text().toLower();
    if (needle.isEmpty())
        return accounts;
    JsonList out;
    for (const Json& a : accounts)
        if (js(a, "name").toLower().contains(needle) ||
            js(a, "ownerName").toLower().contains(needle))
            out.append(a);
    return out;
}

// A change through the kit's run; only the list it touched is reloaded, and only on success.
QCoro::Task<> InsuranceScreen::_change(Action action, QString okText, bool insurersChanged) {
    // The action and the text are taken by value and so live in the coroutine frame. A reference
    // into a button's captures would dangle once a reload redraws the table and drops that button.
    QPointer<InsuranceScreen> self(this);
    const bool ok = co_await run(std::move(action), okText);
    if (!ok || !self)
        co_return;
    if (insurersChanged)
        _loadIns();
    else
        _loadGa();
}

// One form serves both cases: no insurer means adding, a given one means editing. The dialog runs
// the save action itself, and this method goes on to the toast and the reload only when it reports
// success.
QCoro::Task<> InsuranceScreen::_insForm(std::optional<Json> insurer) {
    QPointer<InsuranceScreen> self(this);
    struct Form {
        TextController name, email, phone;
        QString site;
    };
    // Shared by the builder, the enabled test and the save action. What has been typed must
    // survive a redraw of the dialog and still be there when the save runs.
    auto f = std::make_shared<Form>();
    const bool adding = !insurer;
    if (insurer) {
        f->name.setText(js(*insurer, "name"));
        f->email.setText(js(*insurer, "contactEmail"));
        f->phone.setText(js(*insurer, "contactPhone"));
        f->site = js(*insurer, "siteId");
    }
    const Options siteOptions = _siteOpts();
    // Makes new widgets from the values in f at each run, so nothing the user enters may be kept
    // in a widget alone. It captures by value because it is moved into the dialog.
    DialogBuilder build = [f, adding, siteOptions](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        if (adding)
            v->addWidget(pui::grey(QStringLiteral("Register a new insurance company.")));
        v->addWidget(lbl(adding ? QStringLiteral("Insurer Name") : QStringLiteral("Name")));
        // The name is the only field that asks for a redraw, as it is the only one the enabled
        // test further down depends on.
        auto* name = tf(f->name, {.hint = QStringLiteral("e.g. Kestrel Health Insurance"),
                                  .onChanged = [rebuild](QString) { rebuild(); }});
        name->setObjectName(QStringLiteral("insName"));
        v->addWidget(name);
        v->addWidget(lbl(QStringLiteral("Site (leave blank for all sites)")));
        auto* site = dd(f->site, siteOptions, [f](QString id) { f->site = id; });
        site->setObjectName(QStringLiteral("insFormSite"));
        v->addWidget(site);
        v->addWidget(lbl(QStringLiteral("Contact Email")));
        auto* email = tf(f->email, {.hint = QStringLiteral("claims@insurer.co.ug")});
        email->setObjectName(QStringLiteral("insEmail"));
        v->addWidget(email);
        v->addWidget(lbl(QStringLiteral("Contact Phone")));
        auto* phone = tf(f->phone);
        phone->setObjectName(QStringLiteral("insPhone"));
        v->addWidget(phone);
        return w;
    };
    // Taken before the dialog opens. Inside the save action an empty id means a new insurer and a
    // POST; any other id means a PATCH of that insurer.
    const QString id = adding ? QString() : jsonText(jv(*insurer, "id"));
    const QString org = organisationId;
    Action save = [this, f, id, org]() -> QCoro::Task<> {
        if (id.isEmpty()) {
            const Json body = {{"organizationId", org.toStdString()},
                               {"siteId", textOrNull(f->site)},
                               {"name", f->name.text().toStdString()},
                               {"contactEmail", textOrNull(f->email.text())},
                               {"contactPhone", textOrNull(f->phone.text())},
                               {"isActive", true}};
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/insurers"), body);
        } else {
            // An edit sends the four form fields and nothing else. The organisation stays as it
            // is, and the active state has its own button in the table. A cleared email or phone
            // is sent as null, not left out.
            const Json body = {{"name", f->name.text().toStdString()},
                               {"contactEmail", textOrNull(f->email.text())},
                               {"contactPhone", textOrNull(f->phone.text())},
                               {"siteId", textOrNull(f->site)}};
            co_await call(QStringLiteral("PATCH"), "/api/insurers/" + pathSegment(id), body);
        }
    };
    // Only the name is required; site, email and phone may be blank and are then sent as null.
    DialogOptions options{.enabled = [f] { return !f->name.text().isEmpty(); }};
    const QString title =
        adding ? QStringLiteral("Add Insurance Provider") : QStringLiteral("Edit Insurer");
    const QString okLabel = adding ? QStringLiteral("Add Insurer") : QStringLiteral("Save Changes");
    const bool saved =
        co_await dialog(title, std::move(build), okLabel, std::move(save), std::move(options));
    if (!saved || !self)
        co_return;
    toast(adding ? QStringLiteral("Insurer added") : QStringLiteral("Insurer updated"));
    _loadIns();
}

// Follows the same course as _insForm, but needs both a name and an owner. The status can be
// chosen only while editing, and a new account is posted without one.
QCoro::Task<> InsuranceScreen::_gaForm(std::optional<Json> account) {
    QPointer<InsuranceScreen> self(this);
    struct Form {
        TextController name, owner, phone, email, credit{QStringLiteral("0")}, notes;
        QString type = QStringLiteral("CORPORATE"), status = QStringLiteral("ACTIVE");
    };
    auto f = std::make_shared<Form>();
    const bool adding = !account;
    if (account) {
        const Json& a = *account;
        f->name.setText(js(a, "name"));
        f->owner.setText(js(a, "ownerName"));
        f->phone.setText(js(a, "ownerPhone"));
        f->email.setText(js(a, "ownerEmail"));
        // A null limit is shown as 0, the same start value a new account has.
        f->credit.setText(jv(a, "creditLimit").is_null() ? QStringLiteral("0")
                                                         : jsonText(jv(a, "creditLimit")));
        f->notes.setText(js(a, "notes"));
        // An account without a type keeps CORPORATE, and one without a status keeps ACTIVE. Since
        // an edit sends both fields, saving writes these defaults to such an account.
        if (!js(a, "type").isEmpty())
            f->type = js(a, "type");
        if (!js(a, "status").isEmpty())
            f->status = js(a, "status");
    }
    DialogBuilder build = [f, adding](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        // Captures the local layout by reference, which holds only because the helper is called
        // while this builder runs and isn't stored in a callback.
        auto field = [&](const QString& label, TextController& c, const QString& name,
                         TfOptions o = {}) {
            v->addWidget(lbl(label));
            auto* input = tf(c, o);
            input->setObjectName(name);
            v->addWidget(input);
        };
        auto onChange = [rebuild](QString) { rebuild(); };
        field(adding ? QStringLiteral("Account Name *") : QStringLiteral("Account Name"), f->name,
              QStringLiteral("gaName"),
              {.hint = QStringLiteral("e.g. Lakeshore Bank Staff Scheme"), .onChanged = onChange});
        v->addWidget(lbl(QStringLiteral("Type")));
        auto* type = dd(f->type,
                        {{"CORPORATE", "Corporate"},
                         {"FAMILY", "Family"},
                         {"NGO", "NGO"},
                         {"GOVERNMENT", "Government"}},
                        [f](QString t) {
                            // An empty choice is ignored, so the type sent is never blank; the
                            // status below is handled in the same way.
                            if (!t.isEmpty())
                                f->type = t;
                        });
        type->setObjectName(QStringLiteral("gaType"));
        v->addWidget(type);
        field(adding ? QStringLiteral("Owner / Contact Name *")
                     : QStringLiteral("Owner / Contact Name"),
              f->owner, QStringLiteral("gaOwner"), {.onChanged = onChange});
        field(QStringLiteral("Phone"), f->phone, QStringLiteral("gaPhone"));
        field(QStringLiteral("Email"), f->email, QStringLiteral("gaEmail"));
        field(QStringLiteral("Credit Limit (UGX)"), f->credit, QStringLiteral("gaCredit"),
              {.number = true});
        if (!adding) {
            v->addWidget(lbl(QStringLiteral("Status")));
            auto* status = dd(f->status,
                              {{"ACTIVE", "Active"},
                               {"SUSPENDED", "Suspended"},
                               {"CLOSED", "Closed"},
                               {"OVERDUE", "Overdue"}},
                              [f](QString s) {
                                  if (!s.isEmpty())
                                      f->status = s;
                              });
            status->setObjectName(QStringLiteral("gaStatus"));
            v->addWidget(status);
        }
        field(QStringLiteral("Notes"), f->notes, QStringLiteral("gaNotes"));
        return w;
    };
    const QString id = adding ? QString() : jsonText(jv(*account, "id"));
    Action save = [this, f, id]() -> QCoro::Task<> {
        // A blank limit is sent as "0". For typed text requireAmount has to come first, because
        // the dereference after it relies on plainAmount having a value. The limit travels as
        // text, not as a JSON number.
        QString creditLimit = QStringLiteral("0");
        if (!f->credit.text().trimmed().isEmpty()) {
            requireAmount(f->credit.text(), QStringLiteral("gaCredit"),
                          {.what = QStringLiteral("The credit limit")});
            creditLimit = *plainAmount(f->credit.text());
        }
        Json body = {{"name", f->name.text().toStdString()},
                     {"type", f->type.toStdString()},
                     {"ownerName", f->owner.text().toStdString()},
                     {"ownerPhone", textOrNull(f->phone.text())},
                     {"ownerEmail", textOrNull(f->email.text())},
                     {"creditLimit", creditLimit.toStdString()},
                     {"notes", textOrNull(f->notes.text())}};
        if (id.isEmpty()) {
            co_await call(QStringLiteral("POST"), QStringLiteral("/api/group-accounts"), body);
        } else {
            // Added for the PATCH only; the body for a new account doesn't mention a status.
            body["status"] = f->status.toStdString();
            co_await call(QStringLiteral("PATCH"), "/api/group-accounts/" + pathSegment(id), body);
        }
    };
    DialogOptions options{
        .enabled = [f] { return !f->name.text().isEmpty() && !f->owner.text().isEmpty(); }};
    // The account is dereferenced only in the editing branch, as the conditional evaluates just
    // one side; for a new account the optional is empty.
    const QString title = adding ? QStringLiteral("New Group / Corporate Account")
                                 : QStringLiteral("Edit Account — ") + js(*account, "name");
    const QString okLabel =
        adding ? QStringLiteral("Create Account") : QStringLiteral("Save Changes");
    const bool saved =
        co_await dialog(title, std::move(build), okLabel, std::move(save), std::move(options));
    if (!saved || !self)
        co_return;
    toast(adding ? QStringLiteral("Account created") : QStringLiteral("Account updated"));
    _loadGa();
}

// Asks first and sends nothing on a no. The insurer is a copy, because the table row it came from
// may be redrawn while the question is open. The request then goes through _change with true as
// the last argument, so the insurer list is the one that's reloaded.
QCoro::Task<> InsuranceScreen::_deleteInsurer(Json insurer) {
    QPointer<InsuranceScreen> self(this);
    const bool yes = co_await billing_ui::confirm(*this, QStringLiteral("Confirm"),
                                                  "Delete insurer \"" + js(insurer, "name") + "\"?",
                                                  QStringLiteral("OK"));
    if (!yes || !self)
        co_return;
    const QString id = jsonText(jv(insurer, "id"));
    Action remove = [this, id]() -> QCoro::Task<> {
        co_await call(QStringLiteral("DELETE"), "/api/insurers/" + pathSegment(id));
    };
    co_await _change(std::move(remove), QStringLiteral("Insurer deleted"), true);
}

// Builds the tab afresh from sites, insurers and insurerSite and hands the widget to rebuild,
// which puts it in the body.
QWidget* InsuranceScreen::_insTab() {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    Options filter = {{"all", "All Sites (org-wide)"}};
    for (const Json& s : sites)
        filter.append({jsonText(jv(s, "id")), js(s, "name")});
    // The choice is stored before the load starts, since _loadIns reads insurerSite to form its
    // path. An empty id is taken as "all".
    auto* site = dd(insurerSite, filter, [this](QString id) {
        insurerSite = id.isEmpty() ? QStringLiteral("all") : id;
        _loadIns();
    });
    site->setObjectName(QStringLiteral("insSite"));
    site->setFixedWidth(260);
    auto* add = btn(QStringLiteral("Add Insurer"), [this] { _insForm(std::nullopt); },
                    {.primary = true, .icon = QStringLiteral("list-add")});
    add->setObjectName(QStringLiteral("insAdd"));
    auto* tools = new QWidget;
    auto* th = new QHBoxLayout(tools);
    th->setContentsMargins(0, 0, 0, 0);
    th->addWidget(pui::text(QStringLiteral("Filter by Site:  ")));
    th->addWidget(site);
    th->addStretch();
    th->addWidget(add);
    v->addWidget(tools);
    v->addWidget(pui::bold(QStringLiteral("Registered Insurers"), 16));
    const auto n = insurers.size();
    // One insurer gives "1 provider"; none or two give "0 providers" and "2 providers".
    QString count = QStringLiteral("%1 provider%2").arg(n).arg(n == 1 ? "" : "s");
    count += insurerSite == "all" ? QStringLiteral(" across all sites")
                                  : " at " + _siteName(insurerSite);
    v->addWidget(pui::grey(count, 13, QStringLiteral("insCount")));
    // The filter and the add button are already in the layout at this point, so the user can still
    // switch the site or add the first insurer when the list is empty.
    if (insurers.isEmpty()) {
        auto* empty =
            center(QStringLiteral("No insurers registered yet") +
                   (insurerSite == "all" ? QString() : QStringLiteral(" for this site")) + ".");
        empty->setObjectName(QStringLiteral("insEmpty"));
        v->addWidget(empty);
        return w;
    }
    QList<CellRow> rowsOut;
    for (int i = 0; i < insurers.size(); ++i) {
        // A copy, as the button callbacks below outlive this loop and the next load replaces the
        // list.
        const Json ins = insurers[i];
        // Only an explicit false counts as inactive; an insurer whose flag is null is shown as
        // Active.
        const bool inactive = jv(ins, "isActive") == Json(false);
        auto* status = btn(inactive ? QStringLiteral("Inactive") : QStringLiteral("Active"),
                           [this, ins, inactive] {
                               const QString id = jsonText(jv(ins, "id"));
                               _change(
                                   [this, id, inactive]() -> QCoro::Task<> {
                                       // Sends the opposite of the present state without a further
                                       // test: for an inactive insurer the variable is true, so
                                       // isActive true goes out and the insurer becomes active.
                                       const Json body = {{"isActive", inactive}};
                                       co_await call(QStringLiteral("PATCH"),
                                                     "/api/insurers/" + pathSegment(id), body);
                                   },
                                   QStringLiteral("Insurer updated"), true);
                           },
                           {.color = inactive ? Theme::danger : kGreen});
        status->setObjectName(QStringLiteral("insToggle%1").arg(i));
        auto* edit = btn(QString(), [this, ins] { _insForm(ins); },
                         {.icon = QStringLiteral("document-edit")});
        edit->setObjectName(QStringLiteral("insEdit%1").arg(i));
        edit->setToolTip(QStringLiteral("Edit"));
        auto* del = btn(QString(), [this, ins] { _deleteInsurer(ins); },
                        {.danger = true, .icon = QStringLiteral("edit-delete")});
        del->setObjectName(QStringLiteral("insDelete%1").arg(i));
        del->setToolTip(QStringLiteral("Delete"));
        // A null siteId means that the insurer serves all sites; otherwise the id is turned into a
        // name.
        QWidget* siteCell = jv(ins, "siteId").is_null()
                                ? static_cast<QWidget*>(pui::grey(QStringLiteral("All Sites"), 13))
                                : cell(_siteName(js(ins, "siteId")));
        rowsOut.append({pui::bold(js(ins, "name"), 13), siteCell,
                        cell(orNone(js(ins, "contactEmail"))),
                        cell(orNone(js(ins, "contactPhone"))), status, pui::row({edit, del}, 4)});
    }
    // Every row has six cells, matching the six headers and the six column weights. A new column
    // must be added in all three places.
    v->addWidget(table({"Name", "Site", "Email", "Phone", "Status", "Actions"}, rowsOut,
                       {3, 2, 3, 2, 2, 2}));
    return w;
}

// Draws the accounts the search leaves over. The numbers in the object names count the rows shown,
// so the same account can have another number once a search is typed.
QWidget* InsuranceScreen::_gaTable() {
    const JsonList shown = _visibleAccounts();
    QList<CellRow> rowsOut;
    for (int i = 0; i < shown.size(); ++i) {
        const Json a = shown[i];
        const QString status =
            js(a, "status").isEmpty() ? QStringLiteral("ACTIVE") : js(a, "status");
        // The button knows two targets: ACTIVE turns into SUSPENDED, and everything else, CLOSED
        // and OVERDUE included, turns into ACTIVE. The other statuses can be set only in the edit
        // form. A blank status was read as ACTIVE just above, so its button suspends.
        const QString next =
            status == "ACTIVE" ? QStringLiteral("SUSPENDED") : QStringLiteral("ACTIVE");
        auto* toggle =
            btn(status,
                [this, a, next] {
                    const QString id = jsonText(jv(a, "id"));
                    _change(
                        [this, id, next]() -> QCoro::Task<> {
                            const Json body = {{"status", next.toStdString()}};
                            co_await call(QStringLiteral("PATCH"),
                                          "/api/group-accounts/" + pathSegment(id), body);
                        },
                        "Account " + next.toLower(), false);
                },
                {.color = status == "ACTIVE" ? kGreen : Theme::danger});
        toggle->setObjectName(QStringLiteral("gaToggle%1").arg(i));
        auto* edit =
            btn(QString(), [this, a] { _gaForm(a); }, {.icon = QStringLiteral("document-edit")});
        edit->setObjectName(QStringLiteral("gaEdit%1").arg(i));
        edit->setToolTip(QStringLiteral("Edit"));
        // Starts as the bare owner name; when there is a phone number, the same widget is placed
        // in a column with the number under it.
        QWidget* owner = pui::text(js(a, "ownerName"));
        if (!js(a, "ownerPhone").isEmpty())
            owner = pui::column({owner, pui::grey(js(a, "ownerPhone"))}, 2);
        rowsOut.append(
            {pui::bold(js(a, "name"), 13), cell(js(a, "type")),
             cell(jv(a, "siteId").is_null() ? QStringLiteral("—") : _siteName(js(a, "siteId"))),
             owner, cell(jfmt(jn(jv(a, "balance")))), cell(jfmt(jn(jv(a, "creditLimit")))), toggle,
             edit});
    }
    return table({"Account Name", "Type", "Site", "Owner / Contact", "Balance", "Credit Limit",
                  "Status", "Actions"},
                 rowsOut, {3, 2, 2, 3, 2, 2, 2, 1});
}

// Draws the whole page from the member fields, so a change is shown by setting a field and calling
// this. It sends nothing, and it leaves the search row alone apart from its visibility.
void InsuranceScreen::rebuild() {
    billing_ui::clear(_head);
    // Emptied on both tabs, otherwise each redraw of the accounts tab would add one more site
    // filter beside the last.
    billing_ui::clear(_gaSiteSlot);
    billing_ui::clear(_body);
    _head->addWidget(pageHeader(QStringLiteral("Insurance & Accounts"),
                                QStringLiteral("Manage insurance providers and corporate billing "
                                               "accounts")));
    _head->addWidget(messageBar(error));
    // The number in the second label counts all loaded accounts, not those the search leaves.
    _head->addWidget(
        webTabs({QStringLiteral("Insurance Providers"),
                 QStringLiteral("Group / Corporate Accounts (%1)").arg(accounts.size())},
                tab, [this](int i) {
                    tab = i;
                    // The redraw clears the head that holds the very tab bar whose callback is
                    // running, so it is queued until that callback has returned. With this as the
                    // context, the call is dropped if the screen is destroyed first.
                    QMetaObject::invokeMethod(
                        this, [this] { rebuild(); }, Qt::QueuedConnection);
                }));
    _gaTools->setVisible(tab == 1);
    if (tab == 0) {
        _body->addWidget(_insTab());
        return;
    }
    Options filter = {{"all", "All Sites (org-wide)"}};
    for (const Json& s : sites)
        filter.append({jsonText(jv(s, "id")), js(s, "name")});
    auto* site = dd(accountSite, filter, [this](QString id) {
        accountSite = id.isEmpty() ? QStringLiteral("all") : id;
        _loadGa();
    });
    site->setObjectName(QStringLiteral("gaSite"));
    site->setFixedWidth(240);
    _gaSiteSlot->addWidget(site);
    // Tests the loaded list, not the searched one: a search without a hit shows the table with its
    // headers and no rows, while this notice is kept for a site without accounts.
    if (accounts.isEmpty()) {
        auto* empty =
            center(QStringLiteral("No group accounts found") +
                   (accountSite == "all" ? QString() : QStringLiteral(" for this site")) + ".");
        empty->setObjectName(QStringLiteral("gaEmpty"));
        _body->addWidget(empty);
        return;
    }
    _body->addWidget(_gaTable());
}
