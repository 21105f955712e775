/*
 * Shows the billing list of one site: visits waiting for an invoice, status chips, filters,
 * invoice cards and a pager. _load() fetches into the members invoices, waitingVisits and
 * patientsWithAccount, and rebuild() draws everything under the header from them. Site and dates
 * go to the server and need a new load, while search, status, type and page work on the loaded
 * invoices and need only rebuild(). Opening, voiding, paying or invoicing runs as a coroutine that
 * reloads afterwards unless it failed or was cancelled. The coroutines hold a QPointer to the
 * screen, since it may be closed while they wait.
 */
#include "screens/billing/billing_screen.h"

#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/words.h"
#include "screens/billing/billing_ui.h"
#include "screens/billing/invoice_workspace.h"
#include "screens/billing/pay_from_accounts.h"
#include "screens/patients/patient_ui.h"

#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Sets the order of the chips. ALL is no invoice status but the filter value that lets every
// status through, so _card() has to exclude it when it asks for a known status.
const QStringList kStatuses = {"ALL", "DRAFT", "ISSUED", "PART_PAID", "PAID", "VOID"};

Theme::BadgeColors statusColors(const QString& status) {
    static const QMap<QString, Theme::BadgeColors> colors = {
        {"DRAFT", {QColor(0xF3, 0xF4, 0xF6), QColor(0x1F, 0x29, 0x37)}},
        {"ISSUED", {QColor(0xDB, 0xEA, 0xFE), QColor(0x1E, 0x40, 0xAF)}},
        {"PART_PAID", {QColor(0xFE, 0xF9, 0xC3), QColor(0x85, 0x4D, 0x0E)}},
        {"PAID", {QColor(0xDC, 0xFC, 0xE7), QColor(0x16, 0x65, 0x34)}},
        {"VOID", {QColor(0xFE, 0xE2, 0xE2), QColor(0x99, 0x1B, 0x1B)}}};
    return colors.value(status, colors.value("DRAFT"));
}

// A missing type counts as OPD here, for the filter and its list of choices alike, so such an
// invoice can be found under OPD.
QString visitTypeOf(const Json& invoice) {
    const QString t = js(invoice, "visitType");
    return t.isEmpty() ? QStringLiteral("OPD") : t;
}

QString visitCodeOf(const Json& invoice) {
    const QString code = js(invoice, "visitCode");
    return code.isEmpty() ? js(jm(jv(invoice, "visit")), "visitCode") : code;
}

QString plural(int n) {
    return n == 1 ? QString() : QStringLiteral("s");
}

// A card that reacts to a click anywhere outside its buttons.
class TapCard : public QFrame {
public:
    explicit TapCard(std::function<void()> onTap) : _onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Drawn here rather than by a style sheet, which would restyle every child of the card.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(0xD3, 0xDE, 0xEF));
        painter.setBrush(Qt::white);
        // Moved in by half a pixel so the one pixel wide pen lies on whole pixels and the right
        // and bottom edges stay inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            _onTap();
        QFrame::mouseReleaseEvent(e);
    }

private:
    std::function<void()> _onTap;
};

} // namespace

// The first rebuild() draws the screen before any data is there; _load() then runs on its own and
// draws again as replies come in.
BillingScreen::BillingScreen(DesktopApi& api, QString role, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)) {
    setObjectName(QStringLiteral("BillingScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    scroll->setWidget(body);

    // The header stays while the list below is rebuilt, so typing keeps its place.
    auto* search = tf(_search, {.hint = QStringLiteral("Search invoice, patient, visit…"),
                                .onChanged =
                                    [this](QString) {
                                        // A narrower search can leave fewer pages, so the view
                                        // goes back to the first one. No request is sent, since
                                        // the search runs over the loaded invoices.
                                        page = 1;
                                        rebuild();
                                    },
                                .width = 300});
    search->setObjectName(QStringLiteral("billingSearch"));
    auto* refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("billingRefresh"));
    refresh->setIcon(kitIcon(QStringLiteral("refresh")));
    refresh->setText(QStringLiteral("Refresh"));
    refresh->setToolTip(QStringLiteral("Refresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { _load(); });
    column->addWidget(pageHeader(QStringLiteral("Billing"), std::nullopt, {search, refresh}));

    _region = new QVBoxLayout;
    _region->setSpacing(8);
    column->addLayout(_region);
    column->addStretch();
    rebuild();
    _load();
}

// Takes the id from the nested patient first, then patientId, and gives an empty text when both
// are missing. _load() fills patientsWithAccount with these ids and _card() looks them up, so both
// must go through here for the texts to match.
QString BillingScreen::_pid(const Json& invoice) {
    const Json& p = jv(invoice, "patient");
    if (p.is_object() && !jv(p, "id").is_null())
        return jsonText(jv(p, "id"));
    const Json& id = jv(invoice, "patientId");
    return id.is_null() ? QString() : jsonText(id);
}

// Without a patient record the number decides: "HIS-0042" gives "Historical record", "INV-0042"
// gives "No patient". The search also runs over this text, so typing "historical" finds such
// invoices.
QString BillingScreen::_name(const Json& invoice) {
    const Json& p = jv(invoice, "patient");
    if (p.is_object())
        return (js(p, "firstName") + " " + js(p, "lastName")).trimmed();
    return js(invoice, "invoiceNumber").startsWith(QStringLiteral("HIS-"))
               ? QStringLiteral("Historical record")
               : QStringLiteral("No patient");
}

double BillingScreen::_n(const Json& value) {
    return jn(value);
}

QString BillingScreen::_money(const Json& value) {
    return QStringLiteral("UGX ") + jfmt(_n(value));
}

// Each call takes a new ticket, and after every wait current() compares it with the newest one. A
// load that was overtaken, say by a second date pick, stops without touching the members, so a
// slow old reply can't replace a newer one.
QCoro::Task<> BillingScreen::_load() {
    QPointer<BillingScreen> self(this);
    const quint64 ticket = ++_ticket;
    // self is tested first, because _ticket is read through this and must not be touched once the
    // screen is gone.
    auto current = [&] { return self && ticket == _ticket; };
    try {
        // Looked up once: the first site's id is kept for later loads. With no site it stays
        // unset, so Refresh asks again.
        if (!siteId) {
            const Json sites = co_await api.listSites();
            if (!current())
                co_return;
            const JsonList list = rows(sites);
            if (list.isEmpty()) {
                error = QStringLiteral("No site found on this computer.");
                loading = false;
                rebuild();
                co_return;
            }
            siteId = jsonText(jv(list.first(), "id"));
        }
        const QString path = QStringLiteral("/api/invoices?site_id=") + queryValue(*siteId) +
                             "&dateFrom=" + queryValue(fromDate) + "&dateTo=" + queryValue(toDate);
        const Json reply = co_await call(QStringLiteral("GET"), path);
        if (!current())
            co_return;
        JsonList visits;
        // The waiting visits are an extra: if their request fails, visits stays empty and the
        // invoices are still shown.
        try {
            const Json v = co_await call(QStringLiteral("GET"),
                                         QStringLiteral("/api/visits?site_id=") +
                                             queryValue(*siteId) + "&status=WAITING_BILLING");
            visits = rows(v);
        } catch (...) {
        }
        if (!current())
            co_return;
        invoices = rows(reply);
        waitingVisits = visits;
        error.reset();
        // Draws the invoices now, since the account lookups below take one request per patient.
        // Until they finish, Pay buttons follow the set of the previous load.
        rebuild();

        QStringList open;
        for (const Json& inv : invoices) {
            const QString status = js(inv, "status");
            const QString pid = _pid(inv);
            // Keeps patients who still owe on an open invoice, each once. A patient with three
            // unpaid invoices costs one lookup, and one with only paid invoices costs none.
            if (status == "PAID" || status == "VOID" || _n(jv(inv, "balance")) <= 0 ||
                pid.isEmpty() || open.contains(pid))
                continue;
            open.append(pid);
        }
        QSet<QString> withAccount;
        for (const QString& pid : open) {
            try {
                const Json accounts = co_await call(
                    QStringLiteral("GET"),
                    QStringLiteral("/api/group-accounts/by-patient/") + pathSegment(pid));
                if (!current())
                    co_return;
                // One account without an ancPackageName is enough for the patient to get a Pay
                // button; accounts that carry one don't count.
                for (const Json& a : rows(accounts))
                    if (jv(a, "ancPackageName").is_null()) {
                        withAccount.insert(pid);
                        break;
                    }
            } catch (...) {
                // A failed lookup costs only this patient the Pay button; the others are still
                // asked.
                if (!current())
                    co_return;
            }
        }
        patientsWithAccount = withAccount;
    } catch (...) {
        if (!current())
            co_return;
        // invoices keeps what it held before a failed request, so the old list stays visible under
        // the error message.
        error = failureMessage(std::current_exception());
    }
    loading = false;
    rebuild();
}

// Takes the invoice by value, because a reference into the list would go stale once a reload
// replaces it. Reloads whatever was done in the dialog, as no result is read from it here.
QCoro::Task<> BillingScreen::_open(Json invoice) {
    QPointer<BillingScreen> self(this);
    co_await InvoiceWorkspaceDialog::showFor(this, api, jsonText(jv(invoice, "id")), role);
    if (!self)
        co_return;
    co_await _load();
}

QCoro::Task<> BillingScreen::_void(Json invoice) {
    QPointer<BillingScreen> self(this);
    // Shared by the text field and the action, so the text outlives whichever of the two is
    // dropped first.
    auto reason = std::make_shared<TextController>();
    DialogBuilder build = [this, invoice, reason](std::function<void()>) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(pui::grey(QStringLiteral("Invoice ") + js(invoice, "invoiceNumber"), 13));
        v->addWidget(lbl(QStringLiteral("Reason (required)")));
        auto* field = tf(*reason, {.lines = 2});
        field->setObjectName(QStringLiteral("voidReason"));
        v->addWidget(field);
        return box;
    };
    const QString id = jsonText(jv(invoice, "id"));
    // A blank reason is refused in the dialog, which keeps it open.
    Action act = [this, id, reason]() -> QCoro::Task<> {
        const QString text = reason->text().trimmed();
        if (text.isEmpty())
            throw KitFailure(QStringLiteral("Give a reason to void an invoice."));
        const Json body = {{"reason", text.toStdString()}};
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/invoices/") + pathSegment(id) + "/void", body);
    };
    DialogOptions options{.destructive = true};
    const bool done =
        co_await dialog(QStringLiteral("Void this invoice"), std::move(build),
                        QStringLiteral("Void invoice"), std::move(act), std::move(options));
    if (!done || !self)
        co_return;
    toast(QStringLiteral("Invoice voided"));
    co_await _load();
}

QCoro::Task<> BillingScreen::_createFor(Json visit) {
    QPointer<BillingScreen> self(this);
    Action act = [this, visit]() -> QCoro::Task<> {
        // The id goes out as the Json it came as, so a number stays a number and a text stays a
        // text.
        const Json body = {{"visitId", jv(visit, "id")}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/invoices"), body);
    };
    const bool ok = co_await run(std::move(act), QStringLiteral("Invoice created"));
    if (!ok || !self)
        co_return;
    co_await _load();
}

// Packs the invoice as it stood at the last load, balance included, and hands it to
// payFromGroupAccounts(). The list is loaded again only if that reports a posting, so a cancelled
// payment leaves the page as it was.
QCoro::Task<> BillingScreen::_payFromAccount(Json invoice) {
    QPointer<BillingScreen> self(this);
    PayFromAccounts pay{.invoiceId = jsonText(jv(invoice, "id")),
                        .patientId = _pid(invoice),
                        .patientName = _name(invoice),
                        .invoiceNumber = js(invoice, "invoiceNumber"),
                        .balance = _n(jv(invoice, "balance"))};
    const bool posted = co_await payFromGroupAccounts(*this, std::move(pay));
    if (!posted || !self)
        co_return;
    co_await _load();
}

QCoro::Task<> BillingScreen::_pickFrom() {
    QPointer<BillingScreen> self(this);
    const std::optional<QString> picked = co_await pickDate(fromDate);
    if (!picked || !self)
        co_return;
    // The date is part of the request path in _load(), so unlike the type or status a new one
    // needs a load and not just a rebuild().
    fromDate = *picked;
    page = 1;
    co_await _load();
}

QCoro::Task<> BillingScreen::_pickTo() {
    QPointer<BillingScreen> self(this);
    const std::optional<QString> picked = co_await pickDate(toDate);
    if (!picked || !self)
        co_return;
    toDate = *picked;
    page = 1;
    co_await _load();
}

// Resets what anyFilter() looks at and loads again, because the cleared dates widen the range. The
// status chip is left as chosen.
void BillingScreen::_clearFilters() {
    _search.clear();
    typeFilter = QStringLiteral("ALL");
    fromDate.clear();
    toDate.clear();
    page = 1;
    _load();
}

// Expects needle already trimmed and lower-cased, as the callers do once per pass over the list.
// Status, type and search must all agree, and ALL or an empty needle lets everything through.
bool BillingScreen::_passes(const Json& inv, const QString& needle) const {
    if (statusFilter != "ALL" && js(inv, "status") != statusFilter)
        return false;
    if (typeFilter != "ALL" && visitTypeOf(inv) != typeFilter)
        return false;
    if (needle.isEmpty())
        return true;
    // The total is searched as plain rounded digits: 14999.6 becomes "15000", so "15000" finds it,
    // while "15,000" doesn't match the total.
    const QString total =
        QString::number(static_cast<qint64>(std::round(_n(jv(inv, "totalAmount")))));
    return _name(inv).toLower().contains(needle) ||
           js(inv, "invoiceNumber").toLower().contains(needle) ||
           visitCodeOf(inv).toLower().contains(needle) || total.contains(needle);
}

JsonList BillingScreen::filtered() const {
    const QString needle = _search.text().trimmed().toLower();
    JsonList out;
    for (const Json& inv : invoices)
        if (_passes(inv, needle))
            out.append(inv);
    return out;
}

// Counted without copying the records: a month of a busy site is thousands of them.
int BillingScreen::passingCount() const {
    const QString needle = _search.text().trimmed().toLower();
    return static_cast<int>(std::count_if(invoices.begin(), invoices.end(),
                                          [&](const Json& inv) { return _passes(inv, needle); }));
}

// Rounds up, with at least one page: at 50 a page, 101 invoices give (101 + 49) / 50 = 3, and none
// give 0, raised to 1. That keeps the range in shownPage() valid, since clamp needs its upper
// bound no lower than 1.
int BillingScreen::pages() const {
    const auto count = passingCount();
    return std::max<int>(1, static_cast<int>((count + pageSize - 1) / pageSize));
}

// page itself may lie past the end after a reload returned fewer invoices; with page 7 and 3 pages
// this gives 3. Use this for drawing, not page.
int BillingScreen::shownPage() const {
    return std::clamp(page, 1, pages());
}

// Collects the visits to offer for invoicing: those no loaded invoice points to, plus those with
// leftover charges.
JsonList BillingScreen::uninvoicedVisits() const {
    QSet<QString> invoiced;
    for (const Json& inv : invoices)
        if (!jv(inv, "visitId").is_null())
            invoiced.insert(jsonText(jv(inv, "visitId")));
    JsonList out;
    for (const Json& v : waitingVisits) {
        if (js(v, "status") != "WAITING_BILLING")
            continue;
        // A visit whose invoices are settled still waits when it holds charges on none.
        const bool unbilled =
            _n(jv(v, "unbilledCharges")) > 0 && jv(v, "hasOpenInvoice") != Json(true);
        if (unbilled || !invoiced.contains(jsonText(jv(v, "id"))))
            out.append(v);
    }
    return out;
}

// Decides whether Clear filters and the result count appear. The status chips are left out, just
// as _clearFilters() leaves them.
bool BillingScreen::anyFilter() const {
    return !_search.text().trimmed().isEmpty() || !fromDate.isEmpty() || !toDate.isEmpty() ||
           typeFilter != "ALL";
}

QWidget* BillingScreen::_waitingPanel() {
    const JsonList visits = uninvoicedVisits();
    if (visits.isEmpty())
        return nullptr;
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(pui::bold(QStringLiteral("%1 visit%2 waiting for billing with no invoice")
                               .arg(visits.size())
                               .arg(plural(static_cast<int>(visits.size()))),
                           14, 600, QStringLiteral("waitingHeading")));
    int i = 0;
    for (const Json& visit : visits) {
        const Json p = jm(jv(visit, "patient"));
        QString who = jv(visit, "patient").is_object()
                          ? (js(p, "firstName") + " " + js(p, "lastName")).trimmed()
                          : QStringLiteral("Unknown Patient");
        if (!js(p, "patientCode").isEmpty())
            who += " · " + js(p, "patientCode");
        QString second = js(visit, "visitCode");
        if (second.isEmpty())
            second = jsonText(jv(visit, "id"));
        if (!js(visit, "visitType").isEmpty())
            second += " · " + visitTypeWord(js(visit, "visitType"));
        QStringList place;
        if (!js(visit, "ipdWard").isEmpty())
            place << js(visit, "ipdWard");
        if (!js(visit, "ipdBed").isEmpty())
            place << "Bed " + js(visit, "ipdBed");
        auto* create = btn(QStringLiteral("Create Invoice"), [this, visit] { _createFor(visit); },
                           {.primary = true});
        create->setObjectName(QStringLiteral("createInvoice%1").arg(i++));
        auto* lines = pui::column({pui::bold(who, 13), pui::grey(second, 12),
                                   place.isEmpty() ? nullptr : pui::grey(place.join(" · "), 12)});
        auto* line = new QWidget;
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(lines, 1);
        h->addWidget(create);
        v->addWidget(pui::box(line, Qt::white, Theme::lines, 8));
    }
    return pui::box(inner, QColor(0xFE, 0xF3, 0xC7), QColor(0xF5, 0x9E, 0x0B), 12,
                    QStringLiteral("waitingPanel"));
}

// The counts cover all loaded invoices and ignore search and type, so a chip can say 12 while
// fewer cards are listed.
QWidget* BillingScreen::_chips() {
    auto* line = new QWidget;
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    for (const QString& status : kStatuses) {
        int count = 0;
        for (const Json& inv : invoices)
            if (status == "ALL" || js(inv, "status") == status)
                ++count;
        auto* chip =
            new QPushButton(QStringLiteral("%1 (%2)")
                                .arg(status == "ALL" ? QStringLiteral("All") : statusWord(status))
                                .arg(count));
        chip->setObjectName(QStringLiteral("chip_") + status);
        const bool on = statusFilter == status;
        chip->setCheckable(true);
        chip->setChecked(on);
        chip->setStyleSheet(on ? QStringLiteral("QPushButton{background:#0F172A;color:white;"
                                                "border-radius:14px;padding:4px 12px;}")
                               : QStringLiteral("QPushButton{background:white;color:#0F172A;border:"
                                                "1px solid #D3DEEF;border-radius:14px;padding:4px "
                                                "12px;}"));
        connect(chip, &QPushButton::clicked, this, [this, status] {
            statusFilter = status;
            page = 1;
            rebuild();
        });
        h->addWidget(chip);
    }
    h->addStretch();
    return line;
}

QWidget* BillingScreen::_filterRow() {
    auto* line = new QWidget;
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    auto* from = btn(fromDate.isEmpty() ? QStringLiteral("Pick") : dayDateOf(fromDate),
                     [this] { _pickFrom(); });
    from->setObjectName(QStringLiteral("fromDate"));
    auto* to =
        btn(toDate.isEmpty() ? QStringLiteral("Pick") : dayDateOf(toDate), [this] { _pickTo(); });
    to->setObjectName(QStringLiteral("toDate"));
    // Offers only types found in the loaded invoices, taken before the filters so that choosing
    // one type doesn't remove the others from the list.
    QStringList types;
    for (const Json& inv : invoices)
        if (!types.contains(visitTypeOf(inv)))
            types << visitTypeOf(inv);
    std::sort(types.begin(), types.end());
    Options options = {{"ALL", "All Types"}};
    for (const QString& t : types)
        options.append({t, visitTypeWord(t)});
    auto* type = dd(typeFilter, options, [this](QString value) {
        typeFilter = value;
        page = 1;
        // rebuild() replaces this very dropdown, so it is put off until the dropdown's own signal
        // has finished; run at once it could delete the sender in mid-call.
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    type->setObjectName(QStringLiteral("typeFilter"));
    type->setFixedWidth(170);
    h->addWidget(pui::text(QStringLiteral("From")));
    h->addWidget(from);
    h->addWidget(pui::text(QStringLiteral("To")));
    h->addWidget(to);
    h->addWidget(pui::text(QStringLiteral("Type")));
    h->addWidget(type);
    if (anyFilter()) {
        auto* clear = btn(QStringLiteral("Clear filters"), [this] { _clearFilters(); });
        clear->setObjectName(QStringLiteral("clearFilters"));
        h->addWidget(clear);
        const int n = passingCount();
        h->addWidget(pui::grey(QStringLiteral("— %1 result%2").arg(n).arg(plural(n)), 13,
                               QStringLiteral("resultCount")));
    }
    h->addStretch();
    return line;
}

// Builds one row; index counts from 0 on each page and only serves to name the widget. The buttons
// depend on status, balance and the account set of the last finished load.
QWidget* BillingScreen::_card(const Json& invoice, int index) {
    const QString status = js(invoice, "status");
    auto* card = new TapCard([this, invoice] { _open(invoice); });
    card->setObjectName(QStringLiteral("invoiceCard%1").arg(index));
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(12, 8, 12, 8);

    const Json& p = jv(invoice, "patient");
    QString initials = QStringLiteral("#");
    if (p.is_object()) {
        const QString f = js(p, "firstName"), l = js(p, "lastName");
        // A missing name part becomes a space: "Ada" with no last name gives "A ". Without a
        // patient the "#" stays.
        initials = ((f.isEmpty() ? QStringLiteral(" ") : f.left(1)) +
                    (l.isEmpty() ? QStringLiteral(" ") : l.left(1)))
                       .toUpper();
    }
    auto* avatar = pui::text(initials, {}, QStringLiteral("avatar"));
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setFixedSize(36, 36);
    const QColor bg = kStatuses.contains(status) && status != "ALL"
                          ? statusColors(status).background
                          : QColor(0xE0, 0xE7, 0xFF);
    avatar->setStyleSheet(
        QStringLiteral("background:%1;border-radius:18px;font-weight:600;").arg(bg.name()));
    h->addWidget(avatar);

    QStringList first;
    auto* number = billing_ui::label(js(invoice, "invoiceNumber"), 14, 600);
    QString rest;
    if (!js(invoice, "visitCode").isEmpty())
        rest += "  " + js(invoice, "visitCode");
    if (!js(invoice, "visitType").isEmpty())
        rest += "  " + visitTypeWord(js(invoice, "visitType"));
    rest += "  ·  " + _name(invoice);
    if (p.is_object() && !js(p, "patientCode").isEmpty())
        rest += "  " + js(p, "patientCode");
    auto* line1 = pui::row({number, billing_ui::label(rest)}, 4);

    QList<QWidget*> second;
    second << billing_ui::label(dayDateTime(jv(invoice, "createdAt")), 12, 400, Theme::muted)
           << billing_ui::label(_money(jv(invoice, "totalAmount")), 13, 600);
    if (_n(jv(invoice, "totalPaid")) > 0)
        second << billing_ui::label("Paid: " + _money(jv(invoice, "totalPaid")), 13, 400,
                                    QColor(0x16, 0xA3, 0x4A));
    const bool due = _n(jv(invoice, "balance")) > 0;
    if (due && status != "VOID")
        second << billing_ui::label("Bal: " + _money(jv(invoice, "balance")), 13, 400,
                                    QColor(0xEA, 0x58, 0x0C), QStringLiteral("balanceText"));
    auto* line2 = new QWidget;
    auto* h2 = new QHBoxLayout(line2);
    h2->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : second)
        h2->addWidget(w);
    h2->addStretch();
    h->addWidget(pui::column({line1, line2}), 1);

    if (status == "DRAFT" || status == "ISSUED") {
        auto* v = btn(QStringLiteral("Void"), [this, invoice] { _void(invoice); },
                      {.color = Theme::danger});
        v->setObjectName(QStringLiteral("voidInvoice"));
        h->addWidget(v);
    }
    // Needs the same status and balance that _load() used to choose patients, plus an entry in the
    // set; a patient whose lookup failed gets no button.
    if (status != "PAID" && status != "VOID" && due &&
        patientsWithAccount.contains(_pid(invoice))) {
        auto* pay = btn(QStringLiteral("Pay"), [this, invoice] { _payFromAccount(invoice); },
                        {.icon = QStringLiteral("wallet-open")});
        pay->setObjectName(QStringLiteral("payFromAccount"));
        h->addWidget(pay);
    }
    auto* badge = webBadge(statusWord(status), statusColors(status));
    badge->setObjectName(QStringLiteral("statusBadge"));
    h->addWidget(badge);
    h->addWidget(billing_ui::label(QStringLiteral("›"), 18, 400, Theme::muted));
    return card;
}

// count must be the number of invoices that pass the filters, as rebuild() hands it over, because
// pages() counts by the same test. Page 3 of 120 invoices at 50 a page reads "Showing 101–120 of
// 120".
QWidget* BillingScreen::_pager(int count) {
    const int shown = shownPage();
    const int last = pages();
    auto* line = new QWidget;
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    const int firstRow = (shown - 1) * pageSize + 1;
    const int lastRow = std::min(shown * pageSize, count);
    h->addWidget(
        pui::grey(QStringLiteral("Showing %1–%2 of %3").arg(firstRow).arg(lastRow).arg(count), 13,
                  QStringLiteral("pagerShowing")));
    h->addStretch();
    // Targets are worked out from the shown page, not from page. If page is 7 but only 3 exist,
    // Prev leads to 2 and not to 6.
    auto go = [this](int to) {
        return [this, to] {
            page = to;
            rebuild();
        };
    };
    auto add = [&](const QString& text, const QString& name, bool enabled, int to) {
        auto* b = btn(text, enabled ? std::function<void()>(go(to)) : std::function<void()>());
        b->setObjectName(name);
        h->addWidget(b);
    };
    add(QStringLiteral("«"), QStringLiteral("pageFirst"), shown > 1, 1);
    add(QStringLiteral("‹ Prev"), QStringLiteral("pagePrev"), shown > 1, shown - 1);
    h->addWidget(pui::text(QStringLiteral("Page %1 of %2").arg(shown).arg(last), {},
                           QStringLiteral("pageOf")));
    add(QStringLiteral("Next ›"), QStringLiteral("pageNext"), shown < last, shown + 1);
    add(QStringLiteral("»"), QStringLiteral("pageLast"), shown < last, last);
    return line;
}

// Draws everything below the header anew from the members, so a change to them shows only after
// this call. It has no co_await, so a reply can't swap the members halfway through.
void BillingScreen::rebuild() {
    billing_ui::clear(_region);
    _region->addWidget(messageBar(error));
    if (QWidget* panel = _waitingPanel())
        _region->addWidget(panel);
    _region->addWidget(_chips());
    _region->addWidget(_filterRow());
    if (loading) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("billingLoading"));
        bar->setRange(0, 0);
        bar->setMaximumHeight(4);
        bar->setTextVisible(false);
        _region->addWidget(bar);
    }
    // Indices, not copies: the page shows 50 of what may be thousands.
    const QString needle = _search.text().trimmed().toLower();
    std::vector<int> passing;
    for (int i = 0; i < invoices.size(); ++i)
        if (_passes(invoices[i], needle))
            passing.push_back(i);
    // While loading, an empty list isn't yet an answer, so the text waits until the load is done.
    if (passing.empty() && !loading) {
        const QString needle = _search.text().trimmed();
        auto* empty = center(needle.isEmpty()
                                 ? QStringLiteral("No invoices found.")
                                 : QStringLiteral("No invoices match \"%1\"").arg(_search.text()));
        empty->setObjectName(QStringLiteral("billingEmpty"));
        _region->addWidget(empty);
    }
    // shownPage() counts with the same _passes() and search text, so start stays within passing,
    // or is 0 when it is empty.
    const int shown = shownPage();
    const int start = (shown - 1) * pageSize;
    // Page 2 of 70 passing invoices starts at 50 and stops at 70; min keeps the loop from reading
    // past the end.
    for (int i = start; i < std::min<int>(start + pageSize, static_cast<int>(passing.size())); ++i)
        _region->addWidget(_card(invoices[passing[i]], i - start));
    if (pages() > 1)
        _region->addWidget(_pager(static_cast<int>(passing.size())));
}
