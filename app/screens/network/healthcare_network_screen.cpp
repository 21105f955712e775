/*
 * Draws the Healthcare Network page: a switch, a strip of tabs and the chosen tab's view, of which
 * the practitioner list and the credential review are built here. A loading request stores its
 * outcome in members such as enabled, practitioners, pending or error, then calls rebuild(), which
 * draws from those members alone. rebuild() redraws the header each time but makes a new view only
 * when _builtTab differs from tab; otherwise it refills at most the list inside. The requests are
 * coroutines, often started without being awaited, so they hold a QPointer to the screen and check
 * it after a wait before touching members.
 */
#include "screens/network/healthcare_network_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/placeholder_screen.h"
#include "kit/web_ui.h"
#include "screens/network/finance_tab.h"
#include "screens/network/network_command_tab.h"
#include "screens/network/network_logic.h"
#include "screens/network/network_referrals_tab.h"
#include "screens/network/network_ui.h"
#include "screens/partners/partner_links.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using network::bold;
using network::grey;

// Lays out two areas with different lifetimes: _top is emptied and refilled by every rebuild(),
// while _content keeps its view until the tab changes or the network is off. The first rebuild()
// runs while enabled is still empty, so it shows the loading spinner until _flag() has its reply.
HealthcareNetworkScreen::HealthcareNetworkScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("HealthcareNetworkScreen"));
    QVBoxLayout* col = scrollPage(this, kPageMargin);
    _top = new QVBoxLayout;
    _top->setSpacing(12);
    _content = new QVBoxLayout;
    col->addLayout(_top);
    col->addSpacing(12);
    col->addLayout(_content);
    col->addStretch();
    rebuild();
    _flag();
}

// ---- The switch ----

QCoro::Task<> HealthcareNetworkScreen::_flag() {
    // Reads the switch from the server and, when it is on, goes on to load the practitioners. The
    // QPointer turns null if the screen is destroyed during the wait.
    QPointer<HealthcareNetworkScreen> self(this);
    try {
        const Json reply =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/network/status"));
        if (!self)
            co_return;
        // Only a JSON true counts as on; the text "true" or the number 1 reads as off.
        enabled = jv(reply, "enabled") == Json(true);
        error.reset();
        rebuild();
    } catch (...) {
        // enabled stays empty here, so rebuild() shows the message alone, without switch or tabs.
        if (self) {
            error = err(std::current_exception());
            rebuild();
        }
        co_return;
    }
    // The failure path has already returned, so enabled holds a value and may be dereferenced.
    if (self && *enabled)
        co_await _load();
}

// Sends the new switch position and takes over what the server answers. toggling disables the
// check box between the two rebuilds, so a second click cannot start another request while this
// one runs.
QCoro::Task<> HealthcareNetworkScreen::_toggle(bool value) {
    QPointer<HealthcareNetworkScreen> self(this);
    toggling = true;
    rebuild();
    const Json body = {{"enabled", value}};
    bool reload = false;
    try {
        const Json reply =
            co_await call(QStringLiteral("PUT"), QStringLiteral("/api/network/flag"), body);
        if (!self)
            co_return;
        // The state comes from the reply, not from value: if the server answers false to a request
        // for true, the page shows Disabled.
        enabled = jv(reply, "enabled") == Json(true);
        toast(*enabled ? QStringLiteral("Healthcare Network enabled")
                       : QStringLiteral("Healthcare Network disabled"));
        reload = *enabled;
    } catch (...) {
        if (!self)
            co_return;
        // enabled was not touched, so the rebuild below draws the check box in its former position
        // again.
        toast(QStringLiteral("Could not change setting: ") + err(std::current_exception()));
    }
    // Cleared before the list is loaded, so the switch is usable again while _load() is still
    // waiting.
    toggling = false;
    rebuild();
    if (reload)
        co_await _load();
}

// Jumps from the command centre to the tab behind a key; a key unknown to tabForKey changes
// nothing. The id of a provider or referral is stored for _buildTab() to hand to the new view,
// while a practitioner's id opens that practitioner directly.
void HealthcareNetworkScreen::_go(const QString& key, const std::optional<QString>& id) {
    const std::optional<int> target = network::tabForKey(key);
    if (!target)
        return;
    tab = *target;
    // Both ids are set on every jump, so one left by an earlier jump does not linger: going to
    // "referrals" clears openProviderId.
    openProviderId = key == QLatin1String("providers") ? id : std::nullopt;
    openReferralId = key == QLatin1String("referrals") ? id : std::nullopt;
    // The jump makes the tab anew, also when it was the tab shown.
    _builtTab = -1;
    rebuild();
    if (key == QLatin1String("practitioners") && id)
        _open(*id);
}

// ---- Layout ----

void HealthcareNetworkScreen::rebuild() {
    clearLayout(_top);
    // enabled has three states: empty while unknown, false for off and true for on. Only the last
    // draws the tabs, and the code below this block relies on a value being there.
    if (!enabled) {
        clearLayout(_content);
        // With the view gone, -1 matches no tab, so the next rebuild() with the network on makes
        // the view afresh instead of refilling one that no longer exists.
        _builtTab = -1;
        _tabView = nullptr;
        if (error)
            _top->addWidget(messageBar(error));
        else
            _top->addWidget(network::spinner(QStringLiteral("networkLoading")));
        return;
    }
    if (error)
        _top->addWidget(messageBar(error));

    QLabel* state = bold(*enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    state->setObjectName(QStringLiteral("networkState"));
    auto* toggle = new QCheckBox;
    toggle->setObjectName(QStringLiteral("networkSwitch"));
    toggle->setChecked(*enabled);
    toggle->setEnabled(!toggling);
    toggle->setAccessibleName(QStringLiteral("Healthcare Network"));
    QPointer<HealthcareNetworkScreen> self(this);
    // clicked reports the user's action and, unlike toggled, is not emitted by setChecked(), so
    // drawing the stored state can never send a request.
    QObject::connect(toggle, &QCheckBox::clicked, this, [self](bool on) {
        if (self)
            self->_toggle(on);
    });
    // The kit's page header, as every page of the sidebar has; the switch is its action.
    _top->addWidget(pageHeader(QStringLiteral("Healthcare Network"),
                               QStringLiteral("Onboard and credential independent practitioners. "
                                              "Off by default; existing operations are "
                                              "unaffected."),
                               {state, toggle}));

    if (!*enabled) {
        // Switching off drops the view but leaves tab as it is, so switching on again returns to
        // the same tab.
        clearLayout(_content);
        _builtTab = -1;
        _tabView = nullptr;
        return;
    }
    QList<QWidget*> strip;
    const QStringList& labels = network::tabLabels();
    // A tab's number is its index in tabLabels(). The switch in _buildTab(), the map in
    // _partnerTab() and the comparisons with 1 and 2 use the same numbers, so moving a label means
    // changing them too.
    for (int i = 0; i < labels.size(); ++i) {
        QPushButton* b = btn(labels[i],
                             [self, i] {
                                 if (!self)
                                     return;
                                 self->tab = i;
                                 self->rebuild();
                             },
                             {.primary = i == tab});
        b->setObjectName(QStringLiteral("networkTab%1").arg(i));
        strip << b;
    }
    _top->addWidget(network::wrapRow(strip, 6));

    // On an unchanged tab only the lists of tabs 1 and 2 are refilled; other views are left alone
    // and keep their own state. Making the view anew here would replace the search field at each
    // reply, in the middle of typing.
    if (_builtTab != tab)
        _buildTab();
    else if (tab == 1)
        _fillPractitioners();
    else if (tab == 2)
        _fillReview();
}

// Replaces the view in _content with a new one for tab. The box pointers are nulled first because
// they point into the old view; _practitioners() or _reviewTab() sets its own again.
void HealthcareNetworkScreen::_buildTab() {
    clearLayout(_content);
    _listBox = nullptr;
    _reviewBox = nullptr;
    _tabView = nullptr;
    // Set before the view is made, so a rebuild() arriving during construction refills instead of
    // building a second view.
    _builtTab = tab;
    QPointer<HealthcareNetworkScreen> self(this);
    QWidget* view = nullptr;
    switch (tab) {
    case 0:
        view =
            new CommandCentreTab(api, [self](const QString& key, const std::optional<QString>& id) {
                if (self)
                    self->_go(key, id);
            });
        break;
    case 1:
        view = _practitioners();
        break;
    case 2:
        view = _reviewTab();
        break;
    case 11:
        view = new ReferralsTab(api, openReferralId);
        break;
    case 12:
        view = new FinanceTab(api);
        break;
    default:
        view = _partnerTab(tab);
        break;
    }
    _tabView = view;
    _content->addWidget(view);
    // The new view's list box is still empty, and rebuild() does not fill it after a build, so the
    // first fill happens here.
    if (tab == 1)
        _fillPractitioners();
    else if (tab == 2)
        _fillReview();
}

// Makes the view for the tabs that _buildTab() does not handle itself, with the extra arguments
// that two of them take: tab 3 gets a callback for opening a practitioner, tab 5 the provider id
// left by _go().
QWidget* HealthcareNetworkScreen::_partnerTab(int index) {
    using partners::PartnerTab;
    static const QMap<int, PartnerTab> tabs = {
        {3, PartnerTab::Licensing},       {4, PartnerTab::Contracts},
        {5, PartnerTab::Providers},       {6, PartnerTab::Hospitals},
        {7, PartnerTab::Agreements},      {8, PartnerTab::ServiceDirectory},
        {9, PartnerTab::Consent},         {10, PartnerTab::Continuity},
        {13, PartnerTab::Responsibility}, {14, PartnerTab::AiAdvisory},
    };
    partners::PartnerTabArgs args;
    QPointer<HealthcareNetworkScreen> self(this);
    if (index == 3)
        args.openPractitioner = [self](const QString& id) {
            if (self)
                self->_open(id);
        };
    if (index == 5 && openProviderId)
        args.id = *openProviderId;
    QWidget* view = partners::openPartnerTab(tabs.value(index), api, args);
    // A null view is replaced by a placeholder bearing the tab's label, so _buildTab() has a
    // widget to add either way.
    if (view)
        return view;
    return new PlaceholderScreen(QStringLiteral("PartnerTab"), network::tabLabels().value(index));
}

// ---- Practitioners ----

QWidget* HealthcareNetworkScreen::_practitioners() {
    // Builds the fixed part of the list tab: search, status filter and add button. Text and filter
    // live in the members search and statusFilter, so they survive a change of tab and are shown
    // again when the view is remade.
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    v->addWidget(bold(QStringLiteral("Practitioners"), 16));
    QPointer<HealthcareNetworkScreen> self(this);
    QWidget* find = tf(search, {.hint = QStringLiteral("Search name or email"),
                                .onChanged =
                                    [self](QString) {
                                        if (self)
                                            self->_load();
                                    },
                                .width = 260});
    find->setObjectName(QStringLiteral("practitionerSearch"));
    // The first option has the empty string as its value, so choosing "All statuses" stores an
    // empty statusFilter.
    Options statuses{{QString(), QStringLiteral("All statuses")}};
    for (const QString& s : network::networkStatuses())
        statuses.append({s, network::codeWord(Json(s.toStdString()))});
    QComboBox* filter = dd(statusFilter, statuses, [self](QString value) {
        if (!self)
            return;
        self->statusFilter = value;
        self->_load();
    });
    filter->setObjectName(QStringLiteral("practitionerStatus"));
    filter->setFixedWidth(200);
    QPushButton* add = btn(QStringLiteral("Add practitioner"),
                           [self] {
                               if (self)
                                   self->_create();
                           },
                           {.primary = true, .icon = QStringLiteral("add")});
    add->setObjectName(QStringLiteral("addPractitioner"));
    v->addWidget(network::wrapRow({find, filter, add}));
    // The rows get a box of their own so that _fillPractitioners() can replace them without
    // touching the field being typed in.
    _listBox = new QVBoxLayout;
    v->addLayout(_listBox);
    return webCard(body, 16);
}

void HealthcareNetworkScreen::_fillPractitioners() {
    if (!_listBox)
        return;
    clearLayout(_listBox);
    // An empty optional means no reply has come yet and shows the spinner; a list without rows is
    // a finished load and shows the text below.
    if (!practitioners) {
        _listBox->addWidget(network::spinner(QStringLiteral("practitionersLoading")));
        return;
    }
    if (practitioners->isEmpty()) {
        QLabel* none =
            grey(QStringLiteral("No practitioners yet. Use “Add practitioner” to invite one."), 13);
        none->setObjectName(QStringLiteral("noPractitioners"));
        _listBox->addWidget(none);
        return;
    }
    QPointer<HealthcareNetworkScreen> self(this);
    QList<CellRow> lines;
    int i = 0;
    for (const Json& p : *practitioners) {
        auto* name = new QWidget;
        auto* nv = new QVBoxLayout(name);
        nv->setContentsMargins(0, 0, 0, 0);
        nv->setSpacing(2);
        nv->addWidget(bold(js(p, "legalName")));
        nv->addWidget(grey(js(p, "email")));
        const QString specialty = js(p, "specialty");
        const QString pendingDocs = js(p, "pendingCredentials");
        const QString id = js(p, "id");
        QPushButton* open = btn(QStringLiteral("Open"), [self, id] {
            if (self)
                self->_open(id);
        });
        // The row number goes into the object name, counting from 0 in list order: the second
        // row's button is openPractitioner1. It names a position, not a practitioner, whereas the
        // click uses the captured id.
        open->setObjectName(QStringLiteral("openPractitioner%1").arg(i++));
        lines << CellRow{name,
                         cell(specialty.isEmpty() ? QStringLiteral("—") : specialty),
                         cell(network::codeWord(jv(p, "employmentRelationship"))),
                         statusBadge(jv(p, "networkStatus")),
                         cell(pendingDocs.isEmpty() ? QStringLiteral("0") : pendingDocs),
                         open};
    }
    // Headings, cells and the numbers after the rows go together column by column, six of each; a
    // new column needs an entry in all three. The last heading is empty because its column holds
    // the Open button.
    QWidget* t =
        table({QStringLiteral("Name"), QStringLiteral("Specialty"), QStringLiteral("Relationship"),
               QStringLiteral("Status"), QStringLiteral("Pending docs"), QString()},
              lines, {4, 2, 2, 2, 1, 1});
    t->setObjectName(QStringLiteral("practitionersTable"));
    _listBox->addWidget(t);
}

QCoro::Task<> HealthcareNetworkScreen::_load() {
    // Fetches the list for the present filter and search text. The rows already shown stay until
    // the reply, as nothing is cleared or redrawn before the wait.
    QPointer<HealthcareNetworkScreen> self(this);
    // Only the latest request's reply is shown: typing fast sends one request per keystroke.
    const quint64 mine = ++_listRequest;
    const QString path = network::practitionersPath(statusFilter, search.text());
    try {
        const Json reply = co_await call(QStringLiteral("GET"), path);
        // If typing started requests 4 and 5, the reply to 4 finds _listRequest at 5 and is
        // dropped, in whatever order the two arrive. Failures are checked the same way, so an
        // outdated error does not replace newer rows.
        if (!self || mine != _listRequest)
            co_return;
        practitioners = rows(reply);
        // A list that loads again clears what an earlier failure left.
        error.reset();
    } catch (...) {
        if (!self || mine != _listRequest)
            co_return;
        // A list without rows, rather than an empty optional, ends the spinner; the reason appears
        // in the message bar from error.
        practitioners = JsonList{};
        error = err(std::current_exception());
    }
    rebuild();
}

QCoro::Task<> HealthcareNetworkScreen::_create() {
    // Asks for a new practitioner and reloads the list once one was created. The inputs are shared
    // pointers because the builder, the request and the enabled check all use them, and the
    // builder can run again while the dialog is open without losing what was typed.
    QPointer<HealthcareNetworkScreen> self(this);
    auto legalName = std::make_shared<TextController>();
    auto email = std::make_shared<TextController>();
    auto phone = std::make_shared<TextController>();
    auto specialty = std::make_shared<TextController>();
    auto relationship = std::make_shared<QString>(QStringLiteral("INDEPENDENT_CONTRACTOR"));
    DialogBuilder build = [=](std::function<void()> rebuildDialog) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        const auto field = [&](const QString& label, TextController& c, const QString& name,
                               bool watch) {
            v->addWidget(lbl(label));
            TfOptions o;
            // Only the legal name and the email are watched: they decide whether Create is
            // enabled, so typing in them has to refresh the dialog.
            if (watch)
                o.onChanged = [rebuildDialog](QString) { rebuildDialog(); };
            QWidget* f = tf(c, o);
            f->setObjectName(name);
            v->addWidget(f);
        };
        field(QStringLiteral("Legal name"), *legalName, QStringLiteral("legalName"), true);
        field(QStringLiteral("Email"), *email, QStringLiteral("email"), true);
        field(QStringLiteral("Telephone"), *phone, QStringLiteral("phone"), false);
        field(QStringLiteral("Specialty"), *specialty, QStringLiteral("specialty"), false);
        v->addWidget(lbl(QStringLiteral("Employment relationship")));
        Options options;
        for (const QString& r : network::relationships())
            options.append({r, network::codeWord(Json(r.toStdString()))});
        QComboBox* box =
            dd(*relationship, options, [relationship](QString value) { *relationship = value; });
        box->setObjectName(QStringLiteral("relationship"));
        v->addWidget(box);
        return w;
    };
    // The request runs while the dialog stays open, so a refusal keeps what was typed.
    Action create = [this, self, legalName, email, phone, specialty,
                     relationship]() -> QCoro::Task<> {
        const Json body = {{"legalName", legalName->text().toStdString()},
                           {"email", email->text().toStdString()},
                           {"phone", network::textOrNull(phone->text())},
                           {"specialty", network::textOrNull(specialty->text())},
                           {"employmentRelationship", relationship->toStdString()}};
        // If the call throws, the toast is skipped and the exception passes to the dialog that
        // runs this action.
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/network/practitioners"), body);
        if (self)
            toast(QStringLiteral("Practitioner created"));
    };
    DialogOptions options;
    options.enabled = [legalName, email] {
        return !legalName->text().isEmpty() && !email->text().isEmpty();
    };
    options.name = QStringLiteral("addPractitionerDialog");
    const bool created =
        co_await dialog(QStringLiteral("Add practitioner"), std::move(build),
                        QStringLiteral("Create"), std::move(create), std::move(options));
    if (created && self)
        co_await _load();
}

// ---- Credential review ----

TextController& HealthcareNetworkScreen::_notesOf(const QString& id) {
    // Gives each credential its own notes field, made on first use with the screen as parent.
    // Being keyed by id and not by row, a half-typed note survives a refill and stays with its
    // credential when the rows shift.
    if (!notes.contains(id))
        notes.insert(id, new TextController(QString(), this));
    return *notes.value(id);
}

QWidget* HealthcareNetworkScreen::_reviewTab() {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->addWidget(bold(QStringLiteral("Pending credentials"), 16), 1);
    QPointer<HealthcareNetworkScreen> self(this);
    QPushButton* refresh = btn(QStringLiteral("Refresh"),
                               [self] {
                                   if (self)
                                       self->_loadReview();
                               },
                               {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("refreshReview"));
    head->addWidget(refresh);
    v->addLayout(head);
    _reviewBox = new QVBoxLayout;
    _reviewBox->setSpacing(10);
    v->addLayout(_reviewBox);
    // Loads only when there is neither a list nor an error, so coming back to the tab shows what
    // is held without a request. After a failure, Refresh is the way to ask again from here.
    if (!pending && !reviewError)
        _loadReview();
    return webCard(body, 16);
}

// Redraws the pending credentials from pending and reviewError. An error does not end the method,
// so it stands above whatever the list gives.
void HealthcareNetworkScreen::_fillReview() {
    if (!_reviewBox)
        return;
    clearLayout(_reviewBox);
    if (reviewError)
        _reviewBox->addWidget(network::redText(*reviewError, QStringLiteral("reviewError")));
    if (!pending) {
        _reviewBox->addWidget(network::spinner(QStringLiteral("reviewLoading")));
        return;
    }
    if (pending->isEmpty()) {
        QLabel* none = grey(QStringLiteral("No credentials waiting for review."), 13);
        none->setObjectName(QStringLiteral("noPending"));
        _reviewBox->addWidget(none);
        return;
    }
    QPointer<HealthcareNetworkScreen> self(this);
    int i = 0;
    for (const Json& c : *pending) {
        const QString id = js(c, "id");
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("pendingCredential%1").arg(i));
        box->setProperty("kit", QStringLiteral("card"));
        auto* v = new QVBoxLayout(box);
        auto* line = new QHBoxLayout;
        line->addWidget(bold(js(c, "practitionerName") + QStringLiteral(" — ") +
                             network::codeWord(jv(c, "credentialType"))),
                        1);
        line->addWidget(statusBadge(jv(c, "verificationStatus")));
        v->addLayout(line);
        // Puts a dash for an empty value: without a number or expiry date, and with "Board" as
        // authority, the line reads "No. — · Board · expires —".
        const auto dash = [&c](const char* key) {
            const QString t = js(c, key);
            return t.isEmpty() ? QStringLiteral("—") : t;
        };
        v->addWidget(grey(QStringLiteral("No. ") + dash("credentialNumber") +
                          QStringLiteral(" · ") + dash("issuingAuthority") +
                          QStringLiteral(" · expires ") + dash("expiryDate")));
        QWidget* field = tf(_notesOf(id), {.hint = QStringLiteral("Notes (required to reject)")});
        field->setObjectName(QStringLiteral("reviewNotes%1").arg(i));
        v->addWidget(field);
        // While a decision on this credential is under way, Verify and Reject get an empty
        // handler, so the same decision cannot be sent twice from this row. Open document keeps
        // working.
        const bool busy = deciding && *deciding == id;
        QPushButton* open =
            btn(QStringLiteral("Open document"),
                [self, id] {
                    if (self)
                        self->openDoc(QStringLiteral("/api/network/credentials/") +
                                          pathSegment(id) + QStringLiteral("/document"),
                                      QStringLiteral("credential"));
                },
                {.icon = QStringLiteral("description")});
        open->setObjectName(QStringLiteral("openCredential%1").arg(i));
        QPushButton* verify =
            btn(QStringLiteral("Verify"),
                busy ? std::function<void()>{} : std::function<void()>([self, id] {
                    if (self)
                        self->_decide(id, QStringLiteral("verify"));
                }),
                {.primary = true, .icon = QStringLiteral("check")});
        verify->setObjectName(QStringLiteral("verifyCredential%1").arg(i));
        QPushButton* reject =
            btn(QStringLiteral("Reject"),
                busy ? std::function<void()>{} : std::function<void()>([self, id] {
                    if (self)
                        self->_decide(id, QStringLiteral("reject"));
                }),
                {.danger = true, .icon = QStringLiteral("cancel")});
        reject->setObjectName(QStringLiteral("rejectCredential%1").arg(i));
        v->addWidget(network::wrapRow({open, verify, reject}));
        _reviewBox->addWidget(box);
        ++i;
    }
}

QCoro::Task<> HealthcareNetworkScreen::_loadReview() {
    // Fetches the credentials with status PENDING, for the first showing, for Refresh and after a
    // decision. The closing rebuild() reaches _fillReview() only if tab 2 is shown; otherwise the
    // result waits in the members.
    QPointer<HealthcareNetworkScreen> self(this);
    try {
        const Json reply = co_await call(QStringLiteral("GET"),
                                         QStringLiteral("/api/network/credentials?status=PENDING"));
        if (!self)
            co_return;
        pending = rows(reply);
        reviewError.reset();
    } catch (...) {
        if (!self)
            co_return;
        // Ends the spinner in _fillReview(); rows from an earlier load are dropped as well.
        pending = JsonList{};
        reviewError = err(std::current_exception());
    }
    rebuild();
}

// Sends a verify or reject for one credential. The arguments are taken by value because the
// coroutine outlives the click that started it, and the rebuild() below replaces the button whose
// handler held them.
QCoro::Task<> HealthcareNetworkScreen::_decide(QString id, QString action) {
    QPointer<HealthcareNetworkScreen> self(this);
    const QString typed = notes.contains(id) ? notes.value(id)->text().trimmed() : QString();
    // Rejecting needs a reason, and the text was trimmed first, so a note of blanks alone stops
    // here before any request. Verifying may go without; a note typed there is still sent.
    if (action == QLatin1String("reject") && typed.isEmpty()) {
        toast(QStringLiteral("Enter a rejection reason"));
        co_return;
    }
    deciding = id;
    rebuild();
    const Json body = typed.isEmpty() ? Json::object() : Json{{"notes", typed.toStdString()}};
    // For id "c7" and action "verify" this gives /api/network/credentials/c7/verify; action is
    // used as the last path segment, so it must be a word the server knows.
    const QString path =
        QStringLiteral("/api/network/credentials/") + pathSegment(id) + QLatin1Char('/') + action;
    Action send = [this, path, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), path, body);
    };
    const QString okText = action == QLatin1String("verify")
                               ? QStringLiteral("Credential verified")
                               : QStringLiteral("Credential rejected");
    co_await run(std::move(send), okText);
    if (!self)
        co_return;
    // A decision on another row may have started during the wait and put its own id here. If A
    // finishes while deciding holds B, it is left alone and B's buttons stay blocked.
    if (deciding == id)
        deciding.reset();
    rebuild();
    // Nothing takes the decided row out of pending locally; it leaves the page only when the
    // server's new list no longer has it.
    co_await _loadReview();
}
