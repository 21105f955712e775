// The schemes page's Memberships and Claims tabs, and the claim wizard.
#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "screens/billing/billing_ui.h"
#include "screens/billing/schemes_screen.h"
#include "screens/patients/patient_ui.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <memory>

using namespace schemes_ui;

namespace {
// The schemes both tabs choose from; a failure leaves the chooser empty.
QCoro::Task<std::optional<JsonList>> fetchSchemes(WebKit& kit) {
    try {
        const Json r = co_await kit.call(QStringLiteral("GET"), QStringLiteral("/api/schemes"));
        co_return rows(r);
    } catch (...) {
        // No value is different from an empty list: the caller then keeps the schemes it has and
        // does not redraw.
        co_return std::nullopt;
    }
}

QLabel* coloured(const QString& text, const Theme::BadgeColors& colours) {
    return webBadge(text, colours);
}

// Puts the scheme selector and an optional button side by side, both kept to the left by the
// trailing stretch. A null action leaves the selector alone in the row.
QWidget* chooserRow(QWidget* selector, QWidget* action) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(selector);
    if (action)
        h->addWidget(action, 0, Qt::AlignBottom);
    h->addStretch();
    return row;
}
} // namespace

// ---- The chooser both tabs share ----

SchemeChooserTab::SchemeChooserTab(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    // The layout that the tabs' rebuild() empties and fills again. It is created here, before the
    // derived constructors make their first rebuild() call.
    _region = new QVBoxLayout(this);
    _region->setContentsMargins(0, 8, 0, 0);
}

QCoro::Task<> SchemeChooserTab::_loadSchemes() {
    // The tab may be closed while the request runs, and the coroutine would then resume on a
    // destroyed object; the guarded pointer becomes null in that case and is tested before any
    // member is used.
    QPointer<SchemeChooserTab> self(this);
    const auto got = co_await fetchSchemes(*this);
    if (!self || !got)
        co_return;
    schemes = *got;
    rebuild();
}

QCoro::Task<> SchemeChooserTab::_pick() {
    QPointer<SchemeChooserTab> self(this);
    const auto id = co_await pickScheme(this, schemes);
    // Without a choice from the picker the selection and the rows on screen stay as they were.
    if (!self || !id)
        co_return;
    // The selection is stored before the redraw and the load, since both read it: the first to
    // show the scheme, the second to build its request path.
    selected = *id;
    rebuild();
    _loadSelected();
}

// The one loader behind both tabs. into and total point at members of the tab, so they may be
// written only while the tab exists. total may be null for a list that has no paging.
QCoro::Task<> SchemeChooserTab::_loadRows(QString path, JsonList* into, qint64* total) {
    QPointer<SchemeChooserTab> self(this);
    // Each call takes a new number, and a reply counts only while its number is the latest. If
    // scheme A is asked for as 1 and scheme B as 2, A's late reply finds _ticket at 2 and is
    // dropped, so it can't replace B's rows.
    const quint64 ticket = ++_ticket;
    loading = true;
    // Draws the loading state before the request is awaited.
    rebuild();
    try {
        const Json r = co_await call(QStringLiteral("GET"), path);
        if (self && ticket == _ticket) {
            *into = rows(r);
            if (total) {
                // A reply without a numeric total is taken as complete, so the number of rows
                // received stands in for it.
                const Json& t = jv(r, "total");
                *total = t.is_number() ? t.get<qint64>() : into->size();
            }
        }
    } catch (...) {
    }
    // Only the latest request may end the loading state. An overtaken one stops here, or it would
    // take the loading text away while the newer request is still running.
    if (!self || ticket != _ticket)
        co_return;
    loading = false;
    rebuild();
}

// ---- Memberships ----

MembershipsTab::MembershipsTab(DesktopApi& api, QWidget* parent) : SchemeChooserTab(api, parent) {
    setObjectName(QStringLiteral("MembershipsTab"));
    // The first draw shows the empty chooser at once; _loadSchemes draws again when the list has
    // arrived.
    rebuild();
    _loadSchemes();
}

// Loads the members of the selected scheme into members and passes no total, as this list is
// fetched without pages.
QCoro::Task<> MembershipsTab::_loadMembers() {
    co_await _loadRows("/api/schemes/" + pathSegment(selected) + "/memberships", &members);
}

// Sends the new status, and on success fetches the list again, so the table shows what the service
// now holds and not a local guess.
QCoro::Task<> MembershipsTab::_status(Json membership, QString status) {
    QPointer<MembershipsTab> self(this);
    const QString id = jsonText(jv(membership, "id"));
    // The id is copied into the action, which keeps no reference to the membership record or to
    // the row whose button was pressed.
    Action act = [this, id, status]() -> QCoro::Task<> {
        const Json body = {{"status", status.toStdString()}};
        co_await call(QStringLiteral("PATCH"), "/api/patients/x/schemes/" + pathSegment(id), body);
    };
    const QString okText = status == "ACTIVE" ? QStringLiteral("Membership reactivated")
                                              : QStringLiteral("Membership suspended");
    const bool ok = co_await run(std::move(act), okText);
    if (ok && self)
        _loadMembers();
}

// Opens the dialog that makes a patient a member of the selected scheme. The search text, results
// and chosen patient live in a shared Form, because every rebuild of the dialog creates its
// widgets anew and would lose them.
QCoro::Task<> MembershipsTab::_assign() {
    QPointer<MembershipsTab> self(this);
    struct Form {
        TextController search, memberNo, expiry;
        JsonList results;
        QString chosen;
        quint64 asked = 0;
    };
    auto f = std::make_shared<Form>();
    // The search callback can fire after the tab has gone, so it holds a guarded pointer and not
    // this.
    QPointer<MembershipsTab> tab(this);
    DialogBuilder build = [f, tab](std::function<void()> rebuild) -> QWidget* {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        // Rebuilding is put off to the event loop. The callbacks below run inside a signal of a
        // widget that the rebuild replaces, and that widget must not go away before its signal has
        // finished.
        auto later = [rebuild] { QMetaObject::invokeMethod(qApp, rebuild, Qt::QueuedConnection); };
        auto* search = tf(
            f->search,
            {.hint = QStringLiteral("Search patient name..."),
             .onChanged = [f, tab, later](QString text) {
                 // Under two characters no request is sent and the old results are dropped: "A"
                 // empties the list, "An" starts a search.
                 if (text.size() < 2) {
                     f->results.clear();
                     later();
                     return;
                 }
                 if (!tab)
                     return;
                 // Only the reply to what the field still holds counts.
                 replyThen(
                     tab, tab->call(QStringLiteral("GET"), "/api/patients?q=" + queryValue(text)),
                     [f, text, later](Json r) {
                         // Replies may arrive out of order. If "An" is followed by "Ann", the
                         // reply for "An" no longer matches the field and is ignored. A field
                         // shortened to one character also drops the reply still under way.
                         if (f->search.text() != text)
                             return;
                         // Ten patients at most are listed; a longer reply is cut, and a narrower
                         // search brings up the others.
                         f->results = rows(r, {QStringLiteral("patients"), QStringLiteral("data")})
                                          .mid(0, 10);
                         later();
                     });
             }});
        search->setObjectName(QStringLiteral("assignSearch"));
        v->addWidget(search);
        if (!f->results.isEmpty()) {
            auto* list = new QWidget;
            auto* lv = new QVBoxLayout(list);
            lv->setContentsMargins(0, 0, 0, 0);
            lv->setSpacing(0);
            for (int i = 0; i < f->results.size(); ++i) {
                const Json p = f->results[i];
                const QString id = jsonText(jv(p, "id"));
                auto* row = new QPushButton(js(p, "firstName") + " " + js(p, "lastName") + " — " +
                                            js(p, "patientCode"));
                row->setFlat(true);
                row->setObjectName(QStringLiteral("assignPatient%1").arg(i));
                // The choice is kept by id and not by position, so the same patient is highlighted
                // again when a later search lists them in another row.
                row->setStyleSheet(id == f->chosen
                                       ? QStringLiteral("text-align:left;padding:6px;"
                                                        "background:#DBEAFE;")
                                       : QStringLiteral("text-align:left;padding:6px;"));
                QObject::connect(row, &QPushButton::clicked, row, [f, id, later] {
                    f->chosen = id;
                    later();
                });
                lv->addWidget(row);
            }
            auto* scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            scroll->setMaximumHeight(160);
            scroll->setWidget(list);
            v->addWidget(scroll);
        }
        auto* memberNo = tf(f->memberNo);
        memberNo->setObjectName(QStringLiteral("assignMemberNo"));
        v->addWidget(pui::column({lbl(QStringLiteral("Member Number")), memberNo}, 2));
        auto* expiry = new QLineEdit(f->expiry.text());
        expiry->setObjectName(QStringLiteral("assignExpiry"));
        // The date can't be typed, only picked or cleared, so the stored text is either empty or
        // what the picker wrote.
        expiry->setReadOnly(true);
        expiry->setPlaceholderText(QStringLiteral("Pick a date"));
        auto* pick =
            btn(QString(),
                [f, expiry, later] { pickIntoThen(expiry, f->expiry, [f, later] { later(); }); },
                {.icon = QStringLiteral("view-calendar")});
        pick->setObjectName(QStringLiteral("assignPickDate"));
        auto* dateRow = pui::row({expiry, pick}, 4, false);
        // The clear button exists only while a date is set, which is why both picking and clearing
        // ask for a rebuild.
        if (!f->expiry.text().isEmpty()) {
            auto* clear = btn(QString(),
                              [f, later] {
                                  f->expiry.setText(QString());
                                  later();
                              },
                              {.icon = QStringLiteral("edit-clear")});
            clear->setObjectName(QStringLiteral("assignClearDate"));
            dateRow->layout()->addWidget(clear);
        }
        v->addWidget(pui::column({lbl(QStringLiteral("Expiry Date (optional)")), dateRow}, 2));
        return w;
    };
    // Copied when the dialog is set up, so the membership goes to the scheme that was selected
    // then, whatever selected holds at the time of saving.
    const QString schemeId = selected;
    Action save = [this, f, schemeId]() -> QCoro::Task<> {
        // An empty expiry is sent as JSON null, meaning no date, and not as an empty string. The
        // member number is sent as typed, even when empty.
        const Json body = {{"schemeId", schemeId.toStdString()},
                           {"memberNo", f->memberNo.text().toStdString()},
                           {"expiryDate", f->expiry.text().isEmpty()
                                              ? Json()
                                              : Json(f->expiry.text().toStdString())}};
        co_await call(QStringLiteral("POST"),
                      "/api/patients/" + pathSegment(f->chosen) + "/schemes", body);
    };
    // The chosen patient's id forms part of the request path, so saving has to wait until there is
    // one.
    DialogOptions options{.enabled = [f] { return !f->chosen.isEmpty(); }};
    const bool saved =
        co_await dialog(QStringLiteral("Assign Patient to Scheme"), std::move(build),
                        QStringLiteral("Assign Membership"), std::move(save), std::move(options));
    // A cancelled dialog changed nothing and needs no reload. After a save the tab must still
    // exist before it is asked to load.
    if (saved && self)
        _loadMembers();
}

// Draws the whole tab from its fields: chooser, export buttons, then one of loading text, empty
// text or table. Whoever changes a field calls this afterwards; nothing is updated in place.
void MembershipsTab::rebuild() {
    billing_ui::clear(_region);
    QWidget* assign = nullptr;
    if (!selected.isEmpty()) {
        assign = btn(QStringLiteral("Assign Patient"), [this] { _assign(); },
                     {.primary = true, .icon = QStringLiteral("list-add")});
        assign->setObjectName(QStringLiteral("assignPatient"));
    }
    _region->addWidget(chooserRow(schemeSelector(schemes, selected, [this] { _pick(); }), assign));
    if (selected.isEmpty()) {
        _region->addWidget(center(QStringLiteral("Select a scheme to view its memberships.")));
        return;
    }
    // The export gets its own copy of the rows as drawn, so it does not depend on a later reload
    // or on the tab itself.
    const JsonList shown = members;
    _region->addWidget(exportButtons(QStringLiteral("Scheme memberships"),
                                     QStringLiteral("Scheme memberships"),
                                     [shown] { return autoRows(shown); }));
    // Tested before the empty case, as a list that is still on its way would otherwise be
    // announced as a scheme without members.
    if (loading) {
        _region->addWidget(center(QStringLiteral("Loading…")));
        return;
    }
    if (members.isEmpty()) {
        auto* empty = center(QStringLiteral("No members in this scheme."));
        empty->setObjectName(QStringLiteral("membersEmpty"));
        _region->addWidget(empty);
        return;
    }
    QList<CellRow> rowsOut;
    for (int i = 0; i < members.size(); ++i) {
        const Json m = members[i];
        const QString status = js(m, "status");
        QString pid = jsonText(jv(m, "patientId"));
        // Only the first eight characters of a long id are shown: "a1b2c3d4-e5f6" appears as
        // "a1b2c3d4…".
        if (pid.size() > 8)
            pid = pid.left(8);
        auto* idCell = cell(pid + "…");
        idCell->setStyleSheet(QStringLiteral("font-family:monospace;font-size:11px;"));
        idCell->setObjectName(QStringLiteral("memberPatient%1").arg(i));
        QWidget* action = new QWidget;
        // Only these two states can be switched, each into the other. A membership with another
        // status, such as EXPIRED, gets an empty cell, which keeps the row at five columns.
        if (status == "ACTIVE" || status == "SUSPENDED") {
            const bool active = status == "ACTIVE";
            auto* b =
                btn(active ? QStringLiteral("Suspend") : QStringLiteral("Reactivate"),
                    [this, m, active] {
                        _status(m, active ? QStringLiteral("SUSPENDED") : QStringLiteral("ACTIVE"));
                    });
            b->setObjectName(QStringLiteral("memberAction%1").arg(i));
            action = b;
        }
        // Amber is the fallback, so it covers SUSPENDED and also a status this code does not know.
        auto* badge = coloured(status, status == "ACTIVE"    ? Theme::green
                                       : status == "EXPIRED" ? Theme::red
                                                             : Theme::amber);
        badge->setObjectName(QStringLiteral("memberStatus%1").arg(i));
        rowsOut.append(
            {idCell, cell(js(m, "memberNo").isEmpty() ? QStringLiteral("-") : js(m, "memberNo")),
             cell(js(m, "expiryDate").isEmpty() ? QStringLiteral("None") : js(m, "expiryDate")),
             badge, action});
    }
    _region->addWidget(table({"Patient ID", "Member No", "Expiry", "Status", "Actions"}, rowsOut,
                             {1, 1, 1, 1, 1}));
}

// ---- Claims ----

ClaimsTab::ClaimsTab(DesktopApi& api, QWidget* parent) : SchemeChooserTab(api, parent) {
    setObjectName(QStringLiteral("ClaimsTab"));
    rebuild();
    _loadSchemes();
}

// Pages count from 1 and offsets from 0. With a page size of 20, page 3 asks for offset (3 - 1) *
// 20 = 40. The reply's total is stored too, for the pager.
QCoro::Task<> ClaimsTab::_loadClaims() {
    co_await _loadRows("/api/claims/by-scheme/" + pathSegment(selected) +
                           QStringLiteral("?limit=%1&offset=%2")
                               .arg(claimsPageSize)
                               .arg((claimsPage - 1) * claimsPageSize),
                       &claims, &claimsTotal);
}

// Moves a claim to another status and, on success, loads the current page again, so the badge and
// the buttons on offer follow the stored status.
QCoro::Task<> ClaimsTab::_status(QString claimId, QString status) {
    QPointer<ClaimsTab> self(this);
    Action act = [this, claimId, status]() -> QCoro::Task<> {
        const Json body = {{"status", status.toStdString()}};
        co_await call(QStringLiteral("PATCH"), "/api/claims/" + pathSegment(claimId) + "/status",
                      body);
    };
    // The message is made from the status itself: SUBMITTED gives "Claim submitted".
    const bool ok = co_await run(std::move(act), "Claim " + status.toLower());
    if (ok && self)
        _loadClaims();
}

void ClaimsTab::_wizard() {
    // Only the id of the selection is stored, so the name for the wizard's title is looked up in
    // the loaded schemes. It stays empty when the id is not among them.
    QString name;
    for (const Json& s : schemes)
        if (jsonText(jv(s, "id")) == selected) {
            name = js(s, "name");
            break;
        }
    // Nothing deletes the wizard here: it does so itself when closed.
    auto* wizard = new ClaimWizard(api, selected, name, this);
    // The wizard is parented to the tab's window, not to the tab, and can therefore outlive it;
    // the callback checks before it reloads the claims.
    QPointer<ClaimsTab> self(this);
    wizard->onCreated = [self] {
        if (self)
            self->_loadClaims();
    };
    // Shown without waiting, so this method returns at once and the result arrives through
    // onCreated.
    wizard->show();
}

void ClaimsTab::rebuild() {
    billing_ui::clear(_region);
    QWidget* create = nullptr;
    if (!selected.isEmpty()) {
        create = btn(QStringLiteral("Create Claim"), [this] { _wizard(); },
                     {.primary = true, .icon = QStringLiteral("list-add")});
        create->setObjectName(QStringLiteral("createClaim"));
    }
    _region->addWidget(chooserRow(schemeSelector(schemes, selected, [this] { _pick(); }), create));
    if (selected.isEmpty()) {
        _region->addWidget(center(QStringLiteral("Select a scheme to view claims.")));
        return;
    }
    // Every claim of the scheme, not only the page shown.
    _region->addWidget(exportAllButtons(QStringLiteral("Scheme claims"),
                                        QStringLiteral("Scheme claims"),
                                        "/api/claims/by-scheme/" + pathSegment(selected),
                                        [](const JsonList& all) { return autoRows(all); }));
    // Loading is tested before emptiness, so the hint about creating a first claim appears only
    // once a request has ended.
    if (loading) {
        _region->addWidget(center(QStringLiteral("Loading…")));
        return;
    }
    if (claims.isEmpty()) {
        auto* empty = webCard(pui::column(
            {pui::bold(QStringLiteral("No claims for this scheme yet."), 14),
             pui::grey(QStringLiteral("Click \"Create Claim\" above to batch unclaimed invoices "
                                      "into a new claim."))}));
        empty->setObjectName(QStringLiteral("claimsEmpty"));
        _region->addWidget(empty);
        return;
    }
    auto* block = new QFrame;
    block->setFrameShape(QFrame::StyledPanel);
    auto* bv = new QVBoxLayout(block);
    auto line = [](QList<QWidget*> cells) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(6, 4, 6, 4);
        // One stretch factor per column, shared by the heading and the claim rows so that they
        // line up. A row with more than six cells would read past the end of this list, so a new
        // column needs a factor here too.
        const QList<int> flex = {3, 2, 2, 2, 2, 4};
        for (int i = 0; i < cells.size(); ++i)
            h->addWidget(cells[i], flex[i]);
        return row;
    };
    bv->addWidget(
        line({pui::bold(QStringLiteral("Claim #"), 12),
              cell(QStringLiteral("Total"), {.align = Qt::AlignRight, .bold = true}),
              pui::bold(QStringLiteral("Status"), 12), pui::bold(QStringLiteral("Submitted"), 12),
              pui::bold(QStringLiteral("Paid"), 12), pui::bold(QStringLiteral("Actions"), 12)}));
    for (int i = 0; i < claims.size(); ++i) {
        const Json c = claims[i];
        const QString id = jsonText(jv(c, "id"));
        const QString status = js(c, "status");
        // One claim at most is unfolded, because only a single id is remembered; opening another
        // folds the first.
        const bool open = openClaim && *openClaim == id;
        auto* number = new QPushButton(
            kitIcon(open ? QStringLiteral("expand_more") : QStringLiteral("chevron_right")),
            js(c, "claim_number"));
        number->setFlat(true);
        number->setStyleSheet(QStringLiteral("text-align:left;font-family:monospace;"));
        number->setObjectName(QStringLiteral("claimRow%1").arg(i));
        // open is the state at the time of drawing. A click on the unfolded claim clears the id, a
        // click on a different one replaces it.
        QObject::connect(number, &QPushButton::clicked, this, [this, id, open] {
            if (open)
                openClaim.reset();
            else
                openClaim = id;
            // Queued, because rebuild() clears away the very button whose click is being handled.
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
        // These plain colours remain for a status that none of the branches below names.
        Theme::BadgeColors colours{Theme::surface, Theme::ink};
        if (status == "DRAFT")
            colours = Theme::grey;
        else if (status == "SUBMITTED")
            colours = Theme::blue;
        else if (status == "QUERIED")
            colours = Theme::amber;
        else if (status == "APPROVED")
            colours = Theme::green;
        else if (status == "PAID")
            colours = {QColor(0x16, 0x65, 0x34), Theme::surface};
        else if (status == "REJECTED")
            colours = Theme::red;
        auto* badge = coloured(status, colours);
        badge->setObjectName(QStringLiteral("claimStatus%1").arg(i));
        // The dash is used only when the claim lacks the key altogether; a key that is present
        // goes through jd whatever its value. The lambda refers to this round's c and is used only
        // within the round.
        auto when = [&c](const char* key) {
            return jv(c, key).is_null() && !jm(c).contains(key) ? QStringLiteral("-")
                                                                : jd(jv(c, key));
        };
        QWidget* actions = new QWidget;
        auto* ah = new QHBoxLayout(actions);
        ah->setContentsMargins(0, 0, 0, 0);
        // Adds one button that moves this claim to the given status. The click handler copies id
        // and to, since it runs long after this pass of the loop has ended.
        auto action = [&](const QString& label, const QString& to, bool danger) {
            auto* b = btn(label, [this, id, to] { _status(id, to); }, {.danger = danger});
            b->setObjectName(QStringLiteral("claim%1%2").arg(label).arg(i));
            ah->addWidget(b);
        };
        // The statuses form a path: DRAFT can be submitted, SUBMITTED can be approved or rejected,
        // and APPROVED only shows that payment is due. QUERIED, PAID and REJECTED offer nothing
        // here.
        if (status == "DRAFT")
            action(QStringLiteral("Submit"), QStringLiteral("SUBMITTED"), false);
        else if (status == "SUBMITTED") {
            action(QStringLiteral("Approve"), QStringLiteral("APPROVED"), false);
            action(QStringLiteral("Reject"), QStringLiteral("REJECTED"), true);
        } else if (status == "APPROVED")
            ah->addWidget(
                pui::text(QStringLiteral("Payment outstanding"), QStringLiteral("color:#B45309;")));
        ah->addStretch();
        auto* total =
            cell("UGX " + jfmt(jn(jv(c, "total_amount"))), {.align = Qt::AlignRight, .bold = true});
        total->setObjectName(QStringLiteral("claimTotal%1").arg(i));
        auto* submitted = cell(when("submitted_at"));
        submitted->setObjectName(QStringLiteral("claimSubmitted%1").arg(i));
        bv->addWidget(line({number, total, badge, submitted, cell(when("paid_at")), actions}));
        // The unfolded panel needs the claim's items as an array in the list reply; no further
        // request is made, and a claim without them opens to nothing more than its turned arrow.
        if (open && jv(c, "items").is_array()) {
            const JsonList items = jl(jv(c, "items"));
            auto* panel = new QWidget;
            panel->setObjectName(QStringLiteral("claimItems"));
            auto* pv = new QVBoxLayout(panel);
            pv->setContentsMargins(24, 4, 6, 8);
            pv->addWidget(pui::grey(
                QStringLiteral("Invoices in this claim (%1):").arg(jv(c, "items").size()), 12));
            for (const Json& item : items) {
                QString label = js(item, "description");
                // An item without a description is named by the first eight characters of its
                // invoice id, as in "Invoice 9f8e7d6c…".
                if (jv(item, "description").is_null())
                    label = "Invoice " + js(item, "invoice_id").trimmed().left(8) + "…";
                auto* r = new QWidget;
                auto* rh = new QHBoxLayout(r);
                rh->setContentsMargins(0, 0, 0, 0);
                rh->addWidget(pui::text(label));
                rh->addStretch();
                rh->addWidget(pui::text("UGX " + jfmt(jn(jv(item, "amount")))));
                pv->addWidget(r);
            }
            bv->addWidget(panel);
        }
    }
    // A page of claims scrolls under the chooser; the pager stays in sight below it.
    bv->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("claimsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(block);
    _region->addWidget(scroll, 1);
    // The page's claims of how many the scheme has, and the way to the others.
    const int pages =
        static_cast<int>(std::max<qint64>(1, (claimsTotal + claimsPageSize - 1) / claimsPageSize));
    auto* pager = new QWidget;
    auto* ph = new QHBoxLayout(pager);
    ph->setContentsMargins(0, 4, 0, 0);
    // The larger of the two figures is shown as the total, so the line can't claim fewer claims
    // than are on screen: five rows with a reported total of 3 read "5 of 5".
    auto* count = pui::grey(QStringLiteral("%1 of %2 claims")
                                .arg(claims.size())
                                .arg(std::max<qint64>(claimsTotal, claims.size())));
    count->setObjectName(QStringLiteral("claimsCount"));
    ph->addWidget(count);
    ph->addStretch();
    // The page count is the total divided by the page size, rounded up: with a size of 20, 41
    // claims give (41 + 19) / 20 = 3. No claims still make one page, and a single page needs no
    // buttons.
    if (pages > 1) {
        auto go = [this](int page) {
            // The page must be set before _loadClaims, which works out its offset from it. The
            // unfolded claim belongs to the page being left, so it is forgotten.
            claimsPage = page;
            openClaim.reset();
            _loadClaims();
        };
        const int at = claimsPage;
        // On the first page there is nowhere to go back to, so the button gets no handler; Next
        // does the same on the last page.
        auto* prev = btn(QStringLiteral("Previous"),
                         at > 1 ? std::function<void()>([go, at] { go(at - 1); }) : nullptr);
        prev->setObjectName(QStringLiteral("claimsPrev"));
        auto* page = pui::grey(QStringLiteral("Page %1 of %2").arg(at).arg(pages));
        page->setObjectName(QStringLiteral("claimsPage"));
        auto* next = btn(QStringLiteral("Next"),
                         at < pages ? std::function<void()>([go, at] { go(at + 1); }) : nullptr);
        next->setObjectName(QStringLiteral("claimsNext"));
        ph->addWidget(prev);
        ph->addWidget(page);
        ph->addWidget(next);
    }
    _region->addWidget(pager);
}

// ---- The wizard ----

ClaimWizard::ClaimWizard(DesktopApi& api, QString schemeId, QString schemeName, QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr), api(api), schemeId(std::move(schemeId)) {
    setObjectName(QStringLiteral("claimWizard"));
    // The dialog is destroyed once closed, possibly while a request is still running, which is why
    // its coroutines hold a guarded pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    setWindowTitle("Create Claim — " + schemeName);
    auto* v = new QVBoxLayout(this);
    v->addWidget(pui::bold("Create Claim — " + schemeName, 16));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    body->setFixedWidth(640);
    // redraw() clears and refills this layout only. The button row below lies outside it and stays
    // for the dialog's lifetime.
    _content = new QVBoxLayout(body);
    _content->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(body);
    scroll->setMinimumWidth(660);
    v->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("wizardCancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    // Created without a label: redraw() sets text, visibility and enabled state, so the button
    // must exist before the first redraw() at the end of this constructor.
    _createButton = new QPushButton;
    _createButton->setObjectName(QStringLiteral("wizardCreate"));
    _createButton->setProperty("kit", QStringLiteral("primary"));
    connect(_createButton, &QPushButton::clicked, this, [this] { _create(); });
    buttons->addWidget(_createButton);
    v->addLayout(buttons);
    redraw();
    _load();
}

// Adds up the scheme's portions, not the invoice totals. Two ticked invoices of 100,000 each with
// portions of 30,000 and 45,000 make a claim of 75,000.
double ClaimWizard::claimTotal() const {
    double sum = 0;
    for (const Json& inv : invoices)
        if (chosen.contains(jsonText(jv(inv, "invoice_id"))))
            sum += jn(jv(inv, "portion_amount"));
    return sum;
}

// Fetches the scheme's unclaimed invoices once, when the wizard opens. After a failure the list
// stays empty and the loading text still gives way, since loading is cleared on both paths.
QCoro::Task<> ClaimWizard::_load() {
    QPointer<ClaimWizard> self(this);
    try {
        const Json r = co_await call(
            QStringLiteral("GET"), "/api/schemes/" + pathSegment(schemeId) + "/unclaimed-invoices");
        if (self)
            invoices = rows(r);
    } catch (...) {
    }
    if (!self)
        co_return;
    loading = false;
    redraw();
}

// Makes whole rows clickable. Only widgets that carry the invoiceId property react. The release is
// consumed, because a label that ignores it would pass it on to its row, whose own filter would
// toggle the invoice a second time and undo the first.
bool ClaimWizard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && watched->property("invoiceId").isValid()) {
        _toggle(watched->property("invoiceId").toString());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Ticks or unticks one invoice, for the box and for the rest of the row alike. An id is added only
// when absent, so none is held twice.
void ClaimWizard::_toggle(const QString& id) {
    if (chosen.contains(id))
        chosen.removeAll(id);
    else
        chosen.append(id);
    // Redrawing at once would remove the row or box whose event is still being handled, so it
    // waits for the event loop.
    QMetaObject::invokeMethod(
        this, [this] { redraw(); }, Qt::QueuedConnection);
}

QCoro::Task<> ClaimWizard::_create() {
    QPointer<ClaimWizard> self(this);
    // Set and drawn before the request is sent: the disabled button keeps a second click from
    // posting the same batch twice. Drawing at once is possible here, as the clicked button lies
    // outside the cleared layout.
    creating = true;
    redraw();
    // The ids go out in the order in which they were ticked.
    Json ids = Json::array();
    for (const QString& id : chosen)
        ids.push_back(id.toStdString());
    try {
        const Json body = {{"schemeId", schemeId.toStdString()}, {"invoiceIds", ids}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/claims/batch"), body);
        if (!self)
            co_return;
        // The callback is copied first, so that calling it after close() does not depend on the
        // dialog. It runs only when the claim was made.
        auto done = onCreated;
        close();
        if (done)
            done();
    } catch (...) {
        if (!self)
            co_return;
        toast("Error: " + failureMessage(std::current_exception()));
        // The dialog stays open with the ticks kept, and the button works again for another try.
        creating = false;
        redraw();
    }
}

void ClaimWizard::redraw() {
    billing_ui::clear(_content);
    _content->addWidget(pui::text(
        QStringLiteral("Select invoices with unpaid scheme portions to batch into a new claim.")));
    // These three settings come before the early returns below, so the button is right in the
    // loading and empty states too, where it is hidden.
    _createButton->setVisible(!loading && !invoices.isEmpty());
    _createButton->setText(
        creating ? QStringLiteral("Creating...")
                 : QStringLiteral("Batch & Create Claim (%1 invoices)").arg(chosen.size()));
    _createButton->setEnabled(!creating && !chosen.isEmpty());
    if (loading) {
        _content->addWidget(center(QStringLiteral("Loading unclaimed invoices...")));
        return;
    }
    if (invoices.isEmpty()) {
        auto* empty = webCard(pui::column(
            {pui::bold(QStringLiteral("No unclaimed invoices for this scheme."), 14),
             pui::grey(QStringLiteral(
                 "Split invoices using the Payer Split in the Billing section first."))}));
        empty->setObjectName(QStringLiteral("wizardEmpty"));
        _content->addWidget(empty);
        return;
    }
    // True only when each listed invoice is ticked; one unticked invoice clears the box in the
    // heading.
    bool all = !invoices.isEmpty();
    for (const Json& inv : invoices)
        all = all && chosen.contains(jsonText(jv(inv, "invoice_id")));
    auto* every = new QCheckBox;
    every->setObjectName(QStringLiteral("wizardAll"));
    every->setChecked(all);
    // Works from the state as drawn. If all were ticked, the list is just cleared. Otherwise it is
    // cleared and filled with every invoice, so those already ticked do not end up in it twice.
    connect(every, &QCheckBox::clicked, this, [this, all] {
        chosen.clear();
        if (!all)
            for (const Json& inv : invoices)
                chosen.append(jsonText(jv(inv, "invoice_id")));
        QMetaObject::invokeMethod(
            this, [this] { redraw(); }, Qt::QueuedConnection);
    });
    auto* list = new QWidget;
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(0);
    auto line = [](QList<QWidget*> cells, const QString& background) {
        auto* row = new QFrame;
        if (!background.isEmpty())
            row->setStyleSheet("QFrame{background:" + background + ";}");
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(6, 4, 6, 4);
        // The tick box gets no share of the spare width; the other five columns divide it, with
        // the patient's name taking the most. As in the claims table, a further column needs a
        // factor here.
        const QList<int> flex = {0, 2, 3, 2, 2, 2};
        for (int i = 0; i < cells.size(); ++i)
            h->addWidget(cells[i], flex[i]);
        return row;
    };
    lv->addWidget(
        line({every, pui::bold(QStringLiteral("Invoice #"), 12),
              pui::bold(QStringLiteral("Patient"), 12), pui::bold(QStringLiteral("Date"), 12),
              pui::bold(QStringLiteral("Invoice Total"), 12),
              pui::bold(QStringLiteral("Scheme Portion"), 12)},
             QStringLiteral("#F3F4F6")));
    for (int i = 0; i < invoices.size(); ++i) {
        const Json inv = invoices[i];
        const QString id = jsonText(jv(inv, "invoice_id"));
        const bool on = chosen.contains(id);
        auto* tick = new QCheckBox;
        tick->setObjectName(QStringLiteral("wizardTick%1").arg(i));
        tick->setChecked(on);
        connect(tick, &QCheckBox::clicked, this, [this, id] { _toggle(id); });
        QString patient =
            js(inv, "patient_name").isEmpty() ? QStringLiteral("—") : js(inv, "patient_name");
        // The code follows the name in brackets when there is one. A missing name shows as a dash,
        // and the code is still added after it.
        if (!js(inv, "patient_code").isEmpty())
            patient += " (" + js(inv, "patient_code") + ")";
        auto* number =
            pui::text(js(inv, "invoice_number"), QStringLiteral("font-family:monospace;"));
        auto* portion = pui::text("UGX " + jfmt(jn(jv(inv, "portion_amount"))),
                                  QStringLiteral("color:#1D4ED8;"));
        auto* row =
            line({tick, number, pui::text(patient),
                  pui::text(jv(inv, "invoice_date").is_null() ? QStringLiteral("—")
                                                              : jd(jv(inv, "invoice_date"))),
                  pui::text("UGX " + jfmt(jn(jv(inv, "total_amount")))), portion},
                 on ? QStringLiteral("#EFF6FF") : QString());
        row->setObjectName(QStringLiteral("wizardRow%1").arg(i));
        row->setCursor(Qt::PointingHandCursor);
        // A tap anywhere on the row ticks it, as its box does.
        row->setProperty("invoiceId", id);
        // Filters sit on the widgets of this build and go with them, so each redraw has to install
        // them again.
        row->installEventFilter(this);
        // This must come after line() has placed the cells in the row, as only then are they its
        // children. The tick box is left out because its own click already calls _toggle.
        for (QWidget* child : row->findChildren<QWidget*>())
            if (child != tick) {
                child->setProperty("invoiceId", id);
                child->installEventFilter(this);
            }
        lv->addWidget(row);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(340);
    scroll->setWidget(list);
    _content->addWidget(scroll);
    _content->addWidget(pui::divider());
    auto* foot = new QWidget;
    auto* fh = new QHBoxLayout(foot);
    fh->setContentsMargins(0, 0, 0, 0);
    fh->addWidget(pui::text(
        QStringLiteral("Selected: %1 of %2 invoices").arg(chosen.size()).arg(invoices.size()), {},
        QStringLiteral("wizardSelected")));
    fh->addStretch();
    // Computed again on each redraw, and each tick leads to a redraw, so the sum follows the
    // selection.
    fh->addWidget(pui::column({pui::grey(QStringLiteral("Claim Total"), 11),
                               pui::text("UGX " + jfmt(claimTotal()),
                                         QStringLiteral("color:#1D4ED8;font-size:22px;"
                                                        "font-weight:700;"),
                                         QStringLiteral("wizardTotal"))},
                              2));
    _content->addWidget(foot);
}
