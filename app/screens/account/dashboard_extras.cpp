/*
 * Builds a column of role-dependent cards and fills it from requests that run one after another.
 * The constructor draws what needs no data and starts load(), which stores each answer in a field
 * and calls _redraw() to rebuild the whole column from those fields. The section builders
 * therefore only read state and never wait. The coroutines can outlast the widget, so they check a
 * QPointer after waiting before they touch it again. Role decisions and most wording come from the
 * dash functions.
 */
#include "screens/account/dashboard_extras.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/flow_layout.h"
#include "kit/icons.h"
#include "kit/list_view.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/account/dashboard_logic.h"

#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QLabel* plainLabel(const QString& text, const QString& style = {}) {
    auto* l = new QLabel(text);
    // QLabel otherwise guesses the format, and a name or complaint containing tags would be
    // rendered as rich text instead of shown as typed.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

QWidget* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#E5E7EB"));
    return line;
}

// A titled card of the extras, its rows under the title.
QWidget* titled(const QString& name, const QString& title, const QString& subtitle, int width,
                QVBoxLayout*& body) {
    // The box has no parent yet; callers hand it to webCard(). The layout comes back through body
    // so that callers can append rows below the title.
    auto* box = new QWidget;
    box->setObjectName(name);
    // As wide as width where the window allows, narrower in a small one.
    box->setMinimumWidth(std::min(width, 320));
    // A width of 480 lets the card range from 320 to 480 pixels. A width below 320 would make both
    // limits equal and the card fixed.
    box->setMaximumWidth(width);
    body = new QVBoxLayout(box);
    body->addWidget(plainLabel(title, QStringLiteral("font-weight:600;font-size:15px")));
    if (!subtitle.isEmpty())
        body->addWidget(plainLabel(subtitle, QStringLiteral("color:#6B7280;font-size:12px")));
    return box;
}

QString fullName(const Json& patient) {
    // Trimming removes the joining space when one name is empty, so a lone last name has no
    // leading blank. With both empty the result is an empty string.
    return (js(patient, "firstName") + QLatin1Char(' ') + js(patient, "lastName")).trimmed();
}

} // namespace

DashboardExtras::DashboardExtras(DesktopApi& api, QString role, std::function<void(int)> onOpen,
                                 QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)), onOpen(std::move(onOpen)) {
    // In this body role and onOpen name the parameters, which have already been moved from. Code
    // that needs the values should go through a method, as _redraw() does, or use this->.
    setObjectName(QStringLiteral("DashboardExtras"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(16);
    // Needs _column, and runs before load() so that the quick actions are visible while the
    // requests are pending.
    _redraw();
    // The coroutine starts at once and runs to its first wait. Dropping the task does not cancel
    // it, so it finishes in the background.
    auto pending = load();
}

QCoro::Task<> DashboardExtras::load() {
    // The widget may be deleted during a wait. After each co_await this pointer is checked before
    // any member is read, including role in the next condition.
    QPointer<DashboardExtras> self(this);
    // Fixed before the first wait, so the requests all name the same day even if midnight passes
    // between them.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    QString site;
    try {
        const Json sites = co_await api.listSites();
        // value(0) gives a default Json for an empty list, where indexing would be out of range.
        // If the lookup throws, site stays empty and the requests below are still sent.
        site = js(rows(sites).value(0), "id");
    } catch (...) {
    }
    if (!self)
        co_return;
    // The role checks are independent, not alternatives: CASHIER passes this one and the activity
    // check, so it makes two requests. The column is redrawn after each answer, so a slow later
    // request does not hold back an earlier card.
    if (dash::isCashierRole(role)) {
        const QString path = QStringLiteral("/api/billing/payment-summary?site_id=") +
                             queryValue(site) + QStringLiteral("&date=") + today;
        auto r = co_await _get(path);
        if (!self)
            co_return;
        // On failure the field keeps its former value and the column is left as it stands.
        if (r) {
            paymentSummary = *r;
            _redraw();
        }
    }
    if (dash::isActivityRole(role)) {
        const QString path = QStringLiteral("/api/my-activity?date=") + today +
                             QStringLiteral("&siteId=") + queryValue(site);
        auto r = co_await _get(path);
        if (!self)
            co_return;
        if (r) {
            myActivity = *r;
            _redraw();
        }
    }
    if (dash::isReceptionRole(role)) {
        const QString path = QStringLiteral("/api/visits?site_id=") + queryValue(site) +
                             QStringLiteral("&date=") + today;
        auto r = co_await _get(path);
        if (!self)
            co_return;
        if (r) {
            // The visits of the day come oldest first: the latest registered are at the end.
            const QDateTime now = QDateTime::currentDateTime();
            // Clearing first keeps a repeated load() from adding the same visits twice. Prepending
            // reverses the order, so visits at 08:00, 09:00 and 10:00 are stored as 10:00, 09:00,
            // 08:00, which _registrations() relies on.
            registrations.clear();
            // The date in the request is not taken as enough: a visit is kept only if its creation
            // time falls on the current local day.
            for (const Json& v : rows(*r))
                if (dash::sameLocalDay(jv(v, "createdAt"), now))
                    registrations.prepend(v);
            _redraw();
        }
    }
}

// One request after the other; a failure is skipped without a word.
QCoro::Task<std::optional<Json>> DashboardExtras::_get(QString path) {
    const QString get = QStringLiteral("GET");
    try {
        // The wait has to happen inside the try block, since a failed request throws when it is
        // awaited. After it, no member is touched, which lets load() do the check for a deleted
        // widget.
        co_return co_await call(get, path);
    } catch (...) {
        // An empty optional keeps a failure distinct from an answer whose JSON is null or empty.
        co_return std::nullopt;
    }
}

QWidget* DashboardExtras::_quickActions() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("quickActions"));
    auto* h = new FlowLayout(row, 6, 6);
    // The keys have to match the labels from dash::quickActions() exactly. An unlisted label gets
    // an empty icon name.
    static const QMap<QString, QString> icons = {
        {"Billing", "receipt_long"},    {"Queue", "people"},
        {"Appointments", "event"},      {"Register Visit", "person_add"},
        {"Pharmacy", "local_pharmacy"}, {"Stock", "inventory_2"},
        {"Lab Queue", "science"}};
    for (const auto& [label, page] : dash::quickActions(role)) {
        // Copied so that the click handler holds its own value; the list being looped over is gone
        // by the time it runs.
        const int p = page;
        auto* b = btn(label,
                      [this, p] {
                          // Calling an empty std::function throws, so a missing callback makes the
                          // button do nothing.
                          if (onOpen)
                              onOpen(p);
                      },
                      {.icon = icons.value(label)});
        b->setObjectName(QStringLiteral("qa-") + label);
        h->addWidget(b);
    }
    return row;
}

QWidget* DashboardExtras::_collections() {
    auto* pair = new QWidget;
    pair->setObjectName(QStringLiteral("collections"));
    auto* h = new QHBoxLayout(pair);
    h->setContentsMargins(0, 0, 0, 0);
    // Before the summary has arrived an empty object takes its place, so both cards can be drawn
    // from the start with their empty texts.
    const Json summary = paymentSummary.value_or(Json::object());

    QVBoxLayout* body = nullptr;
    auto* byMethod =
        titled(QStringLiteral("methodBreakdown"), QStringLiteral("Payment Method Breakdown"),
               QStringLiteral("Collections by method — today"), 480, body);
    const Json& breakdown = jv(summary, "breakdown");
    // The loop below uses the keys as method codes, so anything but a non-empty object goes to the
    // empty text.
    if (!breakdown.is_object() || breakdown.empty()) {
        auto* none =
            plainLabel(QStringLiteral("No collections yet today"), QStringLiteral("color:#6B7280"));
        none->setObjectName(QStringLiteral("noCollections"));
        body->addWidget(none);
    } else {
        for (const auto& [method, amount] : breakdown.items()) {
            auto* line = new QHBoxLayout;
            line->addWidget(plainLabel(dash::codeText(Json(method))), 1);
            auto* a = plainLabel(dash::amountText(amount));
            // The object name uses the raw code, not the displayed word, so it does not change
            // with the wording.
            a->setObjectName(QStringLiteral("method-") + QString::fromStdString(method));
            line->addWidget(a);
            body->addLayout(line);
        }
        body->addWidget(divider());
        auto* total = new QHBoxLayout;
        total->addWidget(
            plainLabel(QStringLiteral("Total Collected"), QStringLiteral("font-weight:bold")), 1);
        // This is the total sent with the summary, not a sum of the lines above.
        auto* t = plainLabel(dash::amountText(jv(summary, "totalPaid")),
                             QStringLiteral("font-weight:bold"));
        t->setObjectName(QStringLiteral("totalCollected"));
        total->addWidget(t);
        body->addLayout(total);
    }
    h->addWidget(webCard(byMethod));

    // titled() points body at this second card. Rows for the first card have to be added before
    // this call, or they would land here.
    auto* recent = titled(QStringLiteral("recentCollections"), QStringLiteral("Recent Collections"),
                          QStringLiteral("Last paid invoices today"), 480, body);
    // The row builder captures nothing, so the list can call it after this function has returned.
    auto* list = new ListView(
        [](const Json& inv) {
            CardRow row;
            row.avatar = std::nullopt;
            const Json& p = jv(inv, "patient");
            // An invoice without a patient object is titled as a walk-in.
            row.title = p.is_object() ? fullName(p) : QStringLiteral("Walk-in");
            QStringList methods;
            for (const Json& pay : jl(jv(inv, "payments")))
                methods << dash::codeText(jv(pay, "method"));
            row.subtitle = js(inv, "invoiceNumber") + QStringLiteral(" · ") +
                           methods.join(QStringLiteral(", "));
            if (!jv(inv, "lastPaymentAt").is_null())
                row.subtitle +=
                    QStringLiteral(" · ") + jd(jv(inv, "lastPaymentAt"), {.time = true});
            row.badge = CardRowBadge{dash::amountText(jv(inv, "totalAmount")), {}};
            row.chevron = false;
            return row;
        },
        QStringLiteral("No paid invoices yet today"));
    list->setObjectName(QStringLiteral("recentPaid"));
    list->setMinimumHeight(220);
    list->setRecords(jl(jv(summary, "recentPaid")));
    body->addWidget(list, 1);
    h->addWidget(webCard(recent));
    h->addStretch(1);
    return pair;
}

QWidget* DashboardExtras::_activity() {
    // Dereferenced without a check: _redraw() calls this method only when myActivity is set.
    const Json& a = *myActivity;
    QVBoxLayout* body = nullptr;
    auto* box = titled(QStringLiteral("myActivity"), dash::activityTitle(a), {}, 980, body);
    auto* summary = plainLabel(dash::activitySummary(a), QStringLiteral("color:#374151"));
    summary->setObjectName(QStringLiteral("activitySummary"));
    body->addWidget(summary);
    const JsonList disp = jl(jv(a, "dispensationsList")), labs = jl(jv(a, "labResultsList")),
                   pays = jl(jv(a, "paymentsList"));
    // Only when all three lists are empty does the card end here, with the summary line and a
    // short notice.
    if (disp.isEmpty() && labs.isEmpty() && pays.isEmpty()) {
        body->addWidget(plainLabel(QStringLiteral("Nothing recorded by you yet today"),
                                   QStringLiteral("color:#6B7280")));
        return webCard(box);
    }
    // One counter runs through all three lists. With two dispensations and one lab result, the
    // first payment is named activity-3.
    int n = 0;
    // Captures n and body by reference, so it may only be called while this function runs and must
    // not be stored in a handler.
    auto entry = [&](const QString& title, const QString& under, const QString& right) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("activity-%1").arg(n++));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        auto* left = new QVBoxLayout;
        auto* t = plainLabel(title, QStringLiteral("font-weight:bold"));
        t->setObjectName(QStringLiteral("title"));
        auto* u = plainLabel(under, QStringLiteral("color:#6B7280;font-size:12px"));
        u->setObjectName(QStringLiteral("under"));
        left->addWidget(t);
        left->addWidget(u);
        h->addLayout(left, 1);
        auto* r = plainLabel(right, QStringLiteral("color:#6B7280;font-size:12px"));
        r->setObjectName(QStringLiteral("right"));
        h->addWidget(r);
        body->addWidget(row);
    };
    // A missing creation time leaves the right-hand column blank.
    auto when = [](const Json& v) {
        return jv(v, "createdAt").is_null() ? QString() : jd(jv(v, "createdAt"), {.time = true});
    };
    for (const Json& d : disp) {
        // The count also picks the wording: 1 gives "1 item", while 0 and 2 give "0 items" and "2
        // items".
        const qint64 items = static_cast<qint64>(jn(jv(d, "itemCount")));
        entry(js(d, "patientName"),
              js(d, "visitCode") + QStringLiteral(" · ") + QString::number(items) +
                  (items == 1 ? QStringLiteral(" item") : QStringLiteral(" items")),
              when(d));
    }
    for (const Json& l : labs) {
        QString under = js(l, "visitCode");
        if (!jv(l, "tests").is_null())
            under += QStringLiteral(" · ") + js(l, "tests");
        entry(js(l, "patientName"), under, when(l));
    }
    // Payment rows show the amount on the right, where the other two kinds show the time.
    for (const Json& p : pays)
        entry(js(p, "patientName"),
              js(p, "invoiceNumber") + QStringLiteral(" · ") + dash::codeText(jv(p, "method")),
              dash::amountText(jv(p, "amount")));
    return webCard(box);
}

QWidget* DashboardExtras::_registrations() {
    QVBoxLayout* body = nullptr;
    auto* box = titled(QStringLiteral("registrations"), QStringLiteral("Recent Registrations"),
                       QStringLiteral("Latest visits registered today"), 980, body);
    body->addWidget(divider());
    QList<QWidget*> cards;
    // The list is newest first, so stopping at five keeps the latest: of eight visits, indexes 0
    // to 4 get a card.
    for (int i = 0; i < registrations.size() && i < 5; ++i) {
        const Json& v = registrations[i];
        const Json& p = jv(v, "patient");
        CardRow row;
        row.avatar = dash::initials(v);
        // Without a patient object the visit code becomes the title, and the avatar from
        // dash::initials() is a question mark.
        row.title = p.is_object() ? fullName(p) : js(v, "visitCode");
        row.titleName = QStringLiteral("regTitle%1").arg(i);
        row.subtitle =
            js(v, "visitCode") + QStringLiteral(" · ") + visitTypeWord(js(v, "visitType"));
        row.badge = CardRowBadge{visitStatusWord(js(v, "status")), {}};
        // The handler keeps a copy of the id, because a later load() may clear registrations
        // before the card is clicked.
        const QString id = js(v, "id");
        cards << webCardRow(row, QStringLiteral("registration%1").arg(i),
                            [this, id] { auto pending = openVisit(id); });
    }
    body->addWidget(webRows(cards));
    return webCard(box);
}

QCoro::Task<> DashboardExtras::openVisit(QString id) {
    // Guards the wait below. The id is taken by value for a similar reason: it has to live in the
    // coroutine, not in the caller.
    QPointer<DashboardExtras> self(this);
    Json visit;
    try {
        visit =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/visits/") + pathSegment(id));
    } catch (...) {
        // The text is read inside the handler, while the exception is still current. It is shown
        // only if the widget still exists.
        const QString why = failureMessage(std::current_exception());
        if (self)
            toast(why);
        co_return;
    }
    if (!self)
        co_return;
    // The builder holds its own copy of the visit, so it does not depend on this coroutine's local
    // variable.
    DialogBuilder content = [visit](std::function<void()>) -> QWidget* {
        auto* box = new QWidget;
        auto* col = new QVBoxLayout(box);
        const Json p = jm(jv(visit, "patient"));
        auto* name = plainLabel(fullName(p), QStringLiteral("font-weight:bold"));
        name->setObjectName(QStringLiteral("visitPatient"));
        col->addWidget(name);
        auto* line = plainLabel(visitTypeWord(js(visit, "visitType")) + QStringLiteral("  ·  ") +
                                jd(jv(visit, "createdAt"), {.time = true}));
        line->setObjectName(QStringLiteral("visitLine"));
        col->addWidget(line);
        auto* badge = webBadge(visitStatusWord(js(visit, "status")));
        badge->setObjectName(QStringLiteral("visitStatus"));
        col->addWidget(badge, 0, Qt::AlignLeft);
        // The complaint heading and text are left out together when the field is null.
        if (!jv(visit, "chiefComplaint").is_null()) {
            col->addWidget(lbl(QStringLiteral("Chief complaint")));
            auto* c = plainLabel(js(visit, "chiefComplaint"));
            c->setObjectName(QStringLiteral("visitComplaint"));
            col->addWidget(c);
        }
        return box;
    };
    const QString title = QStringLiteral("Visit ") + js(visit, "visitCode");
    // Nothing uses the widget after this wait, so no further check of self is needed. Code added
    // below would need one.
    co_await confirmed(*this, title, std::move(content), QStringLiteral("Close"));
}

void DashboardExtras::_redraw() {
    // takeAt() hands over the layout item but not its widget, so both are disposed of.
    // deleteLater() lets the old widget finish any event in progress; until the event loop runs,
    // old and new sections with the same object name can both be children.
    while (QLayoutItem* item = _column->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    _column->addWidget(_quickActions());
    // The collections card depends on the role alone and appears before its data. The activity
    // card also needs an answer, and the registrations card at least one visit.
    if (dash::isCashierRole(role))
        _column->addWidget(_collections());
    if (myActivity && dash::isActivityRole(role))
        _column->addWidget(_activity());
    if (dash::isReceptionRole(role) && !registrations.isEmpty())
        _column->addWidget(_registrations());
}
