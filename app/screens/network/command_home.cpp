// The command centre's home overview, the drill-down lists its cards open, the rows of the
// attention view's exception table and the request behind every exception action.
#include "api/desktop_api.h"
#include "kit/web_ui.h"
#include "screens/network/network_command_tab.h"
#include "screens/network/network_ui.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using network::bold;
using network::grey;

namespace {

// Builds a wrapped, plain-text label. PlainText matters because the home view passes in sentences
// taken from the reply, and QLabel would otherwise guess the format and could render tags found in
// them.
QLabel* line(const QString& text, const QString& name, const QString& color = {}) {
    auto* l = new QLabel(text);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    // The 13px size is set together with the colour, so a call without a colour gets no style
    // sheet at all: reconciliationLine is 13px amber, while narrativeLine keeps the font the label
    // would have anyway.
    if (!color.isEmpty())
        l->setStyleSheet(QStringLiteral("color:%1;font-size:13px;").arg(color));
    return l;
}

QLabel* redBadge(const QString& text) {
    return webBadge(text, BadgeOptions{QColor(0xFE, 0xE2, 0xE2), QColor(0x99, 0x1B, 0x1B)});
}

// A count card under a name of its own.
QWidget* named(QWidget* card, const QString& name) {
    // Changes the widget it is given and hands the same pointer back, so it can wrap a _card call
    // inside a list of cards. The card must not be null, which is why cd in _home returns before
    // it gets here when a count is missing.
    card->setObjectName(name);
    return card;
}

// Count cards five to a line: a grid keeps every line's height, where a flowing row would
// give a second line no room.
QWidget* cardGrid(const QList<QWidget*>& cards) {
    // Created without a parent; the caller has to put the grid into a layout, as _sec does with
    // its content, and that layout's widget then owns it.
    auto* w = new QWidget;
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(10);
    g->setVerticalSpacing(10);
    constexpr int kColumns = 5;
    int i = 0;
    for (QWidget* card : cards) {
        // A null card stands for a count the reply does not carry. It is skipped without advancing
        // i, so the cards after it close the gap: with eight cards and the third null, the fourth
        // takes row 0, column 2, and the seven left fill one line of five and one of two.
        if (!card)
            continue;
        g->addWidget(card, i / kColumns, i % kColumns);
        ++i;
    }
    // The five columns share the line, so a card's name wraps only when the line is full.
    for (int c = 0; c < kColumns; ++c)
        g->setColumnStretch(c, 1);
    return w;
}

// Takes an empty text as nothing to show, so a table cell holds a dash rather than looking
// unfilled. Cells that must keep an empty text call js directly, as the exception title does.
QString orDash(const Json& record, const char* key) {
    const QString t = js(record, key);
    return t.isEmpty() ? QStringLiteral("—") : t;
}

} // namespace

// Stacks title, grey subtitle and content in one widget. The content goes straight into the
// layout, which reparents it, so the caller gives up ownership and must pass a real widget; a
// section with nothing to list passes an empty grid or a grey line instead of null.
QWidget* CommandCentreTab::_sec(const QString& title, const QString& subtitle, QWidget* content) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(4);
    v->addWidget(bold(title, 14));
    QLabel* sub = grey(subtitle, 12);
    sub->setWordWrap(true);
    v->addWidget(sub);
    v->addWidget(content);
    return w;
}

// Builds the whole page in one pass from the reply held by home(), without a request of its own.
// Sections are gated in three ways: by a flag in "sections" (operations, clinical), by whether
// their part of the reply is an object (compliance, finance), or not at all (attention, recent
// activity). Keep the gate with its section when moving one, since cards whose counts are missing
// disappear without a message.
QWidget* CommandCentreTab::_home() {
    const Json data = home();
    // The click handlers outlive this call and may run once the tab has been destroyed. They
    // therefore hold a QPointer, which turns null at that moment, and test it before they call
    // _open.
    QPointer<CommandCentreTab> self(this);
    const auto opener = [self](const QString& viewKey) {
        return [self, viewKey] {
            if (self)
                self->_open(viewKey);
        };
    };
    const Json counts = jm(jv(data, "counts"));
    const Json names = jm(jv(data, "labels"));
    // A count card; nothing at all when the reply does not count the key.
    const auto cd = [&](const char* key, bool bad = false, const QString& label = {}) -> QWidget* {
        // Missing and null both mean "not counted" and give no card, while a count of 0 is a real
        // value and still gets one. That keeps "none" apart from "not reported".
        if (!counts.contains(key) || counts[key].is_null())
            return nullptr;
        // The card's name is the first text that is not empty: the label passed in, the reply's
        // own label for the key, then the key itself. For referralsInPeriod the passed label wins
        // even when the reply names that key too; without either, the card would read
        // "referralsInPeriod".
        QString name = label;
        if (name.isEmpty())
            name = js(names, key);
        if (name.isEmpty())
            name = QString::fromLatin1(key);
        return named(_card(name, counts[key], opener(QStringLiteral("list:") + key), bad),
                     QStringLiteral("count_") + key);
    };
    const auto cards = [](std::initializer_list<QWidget*> items) {
        return cardGrid(QList<QWidget*>(items));
    };
    const auto button = [&](const QString& text, const QString& viewKey, const QString& name) {
        QPushButton* b = btn(text, opener(viewKey));
        b->setObjectName(name);
        return b;
    };

    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("commandHome"));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    const Json sections = jm(jv(data, "sections"));
    // Compares with the JSON value true, so a section whose flag is absent, null or false stays
    // hidden.
    const auto on = [&sections](const char* k) { return jv(sections, k) == Json(true); };

    // The amber line needs all three conditions: an object, a state other than CURRENT and a
    // message that is not null. A state that is not current but comes without a message therefore
    // shows nothing, rather than an empty line.
    const Json reconciliation = jv(data, "reconciliation");
    if (reconciliation.is_object() && js(reconciliation, "state") != QLatin1String("CURRENT") &&
        !jv(reconciliation, "message").is_null())
        v->addWidget(line(js(reconciliation, "message"), QStringLiteral("reconciliationLine"),
                          QStringLiteral("#B45309")));
    if (!jv(data, "narrative").is_null())
        v->addWidget(line(js(data, "narrative"), QStringLiteral("narrativeLine")));
    const Json window = jm(jv(data, "window"));
    // The period sentence takes its ending from labels, which is not a local of this method; the
    // reply's card labels are held in names so that they do not hide it.
    QLabel* period =
        grey(QStringLiteral("Period: ") + js(window, "label") + QStringLiteral(" (") +
                 js(window, "description") + QStringLiteral("). ") + js(labels, "countTimestamps"),
             12);
    period->setObjectName(QStringLiteral("periodLine"));
    period->setWordWrap(true);
    v->addWidget(period);

    // One flag is enough for this section, and the cards inside are dropped one by one through cd.
    // The "Referrals created in the period" card sits beside figures for today, so it gets a label
    // of its own to keep the two time spans apart.
    if (on("operations") || on("clinical"))
        v->addWidget(_sec(
            QStringLiteral("Today"), QStringLiteral("Current activity in your network (UTC day)."),
            cards(
                {cd("referralsToday"),
                 cd("referralsInPeriod", false, QStringLiteral("Referrals created in the period")),
                 cd("openReferrals"), cd("servicesInProgress"), cd("resultsReturnedToday"),
                 cd("followUpsDueToday"), cd("activePractitioners"), cd("activeProviders")})));

    {
        // This section is added whatever the reply holds. When "attention" is not an object the
        // user reads that no areas are open to the role, which differs from the later "No
        // exceptions need attention.", shown when the areas are open but the top list is empty.
        auto* body = new QWidget;
        auto* b = new QVBoxLayout(body);
        b->setContentsMargins(0, 0, 0, 0);
        b->setSpacing(6);
        const Json attention = jv(data, "attention");
        if (!attention.is_object()) {
            QLabel* none =
                grey(QStringLiteral("No exception areas are available to your role."), 13);
            none->setObjectName(QStringLiteral("attentionNone"));
            b->addWidget(none);
        } else {
            // These counts belong to the attention part and are separate from the page-wide counts
            // read by cd. The card lambda here has no null test, so its four cards appear even
            // when a value is missing.
            const Json c = jm(jv(attention, "counts"));
            const auto card = [&](const QString& label, const Json& value, const QString& viewKey,
                                  bool bad, const QString& name) {
                return named(_card(label, value, opener(viewKey), bad), name);
            };
            // The cards open one view with different endings on its key: plain "attention" for the
            // total, "attention:escalated", "attention:OPEN" and "attention:priority:CRITICAL".
            // The endings are matched as text, so spelling and letter case are part of the key.
            b->addWidget(
                cardGrid({card(QStringLiteral("Open exceptions"), jv(c, "total"),
                               QStringLiteral("attention"), true, QStringLiteral("attentionTotal")),
                          card(QStringLiteral("Escalated"), jv(c, "escalated"),
                               QStringLiteral("attention:escalated"), true,
                               QStringLiteral("attentionEscalated")),
                          card(QStringLiteral("Not yet acknowledged"), jv(c, "unacknowledged"),
                               QStringLiteral("attention:OPEN"), false,
                               QStringLiteral("attentionUnacknowledged")),
                          card(QStringLiteral("Critical"), jv(jm(jv(c, "byPriority")), "CRITICAL"),
                               QStringLiteral("attention:priority:CRITICAL"), true,
                               QStringLiteral("attentionCritical"))}));
            // An empty top list affects just the rows: the calm line is added, the loop below does
            // nothing, and the count cards and the button to the full view remain.
            const JsonList top = jl(jv(attention, "top"));
            if (top.empty()) {
                QLabel* calm = grey(QStringLiteral("No exceptions need attention."), 13);
                calm->setObjectName(QStringLiteral("attentionCalm"));
                b->addWidget(calm);
            }
            for (const Json& e : top) {
                auto* row = new QFrame;
                row->setObjectName(QStringLiteral("attentionRow"));
                row->setCursor(Qt::PointingHandCursor);
                auto* h = new QHBoxLayout(row);
                h->setContentsMargins(4, 2, 4, 2);
                // The cast makes QWidget* the type of the whole expression, so the dash label and
                // whatever widget _prio returns can share one addWidget call.
                h->addWidget(jv(e, "priority").is_null() ? static_cast<QWidget*>(grey("—", 13))
                                                         : _prio(jv(e, "priority")));
                if (js(e, "escalation") == QLatin1String("ESCALATED"))
                    h->addWidget(redBadge(QStringLiteral("Escalated")));
                QLabel* title = new QLabel(js(e, "title"));
                title->setTextFormat(Qt::PlainText);
                h->addWidget(title, 1);
                // The right-hand text names where the exception lies: its reference, or the
                // provider's name when there is no reference. With neither, the label stays blank.
                QString where = js(e, "reference");
                if (where.isEmpty())
                    where = js(e, "providerName");
                h->addWidget(grey(where, 12));
                // The row is a plain QFrame, so the click is attached to it here and the
                // pointing-hand cursor set above is what shows that it can be clicked. The
                // exception's key goes into the view key, as the Details button in _exceptionTable
                // does it.
                onClick(row, opener(QStringLiteral("exception:") + js(e, "key")));
                b->addWidget(row);
            }
            b->addWidget(button(QStringLiteral("View all exceptions"), QStringLiteral("attention"),
                                QStringLiteral("viewAllExceptions")),
                         0, Qt::AlignLeft);
        }
        v->addWidget(_sec(QStringLiteral("Attention required"),
                          QStringLiteral("Derived exceptions that are still unresolved at their "
                                         "source."),
                          body));
    }

    if (on("operations")) {
        auto* body = new QWidget;
        auto* b = new QVBoxLayout(body);
        b->setContentsMargins(0, 0, 0, 0);
        b->addWidget(cards({cd("stalledPatient", true), cd("providerNoResponse", true),
                            cd("notScheduled", true)}));
        b->addWidget(button(QStringLiteral("Open referral flow"), QStringLiteral("flow"),
                            QStringLiteral("openFlow")),
                     0, Qt::AlignLeft);
        v->addWidget(_sec(QStringLiteral("Network flow"),
                          QStringLiteral("Open the full funnel for stage-by-stage counts."), body));
    }

    // With every count present these fourteen cards fill lines of five, five and four. The true
    // argument marks a card as bad news; waiting work such as transfersPending goes without it,
    // while overdue or unowned work such as unassigned carries it.
    if (on("clinical"))
        v->addWidget(_sec(
            QStringLiteral("Clinical continuity"),
            QStringLiteral("Results, follow-ups and responsibility."),
            cards({cd("resultsToReturn"), cd("resultsOverdue", true), cd("resultsAwaitingReview"),
                   cd("urgentAwaitingReview", true), cd("reviewsOverdue", true),
                   cd("followUpsOverdue", true), cd("followUpsNoResponsible", true),
                   cd("followUpsAwaitingBooking"), cd("transfersPending"), cd("handoversPending"),
                   cd("reassignmentRequired", true), cd("unassigned", true),
                   cd("pendingAcceptance"), cd("respOverdue", true)})));

    const Json compliance = jv(data, "compliance");
    if (compliance.is_object()) {
        // Two names are needed per card: key reads the number from the reply, argument goes into
        // the view key and the widget's name. The first card reads "actionNow", opens
        // "compliance:ACTION_NOW" and is named "compliance_ACTION_NOW".
        const auto card = [&](const QString& label, const char* key, const QString& argument,
                              bool bad) {
            return named(_card(label, jv(compliance, key),
                               opener(QStringLiteral("compliance:") + argument), bad),
                         QStringLiteral("compliance_") + argument);
        };
        v->addWidget(_sec(
            QStringLiteral("Compliance"),
            QStringLiteral("Reuses the practitioner, provider and agreement eligibility engines."),
            cardGrid({card(QStringLiteral("Action now"), "actionNow", QStringLiteral("ACTION_NOW"),
                           true),
                      card(QStringLiteral("Expiring soon (30 days)"), "expiringSoon",
                           QStringLiteral("EXPIRING_SOON"), false),
                      card(QStringLiteral("Provider warnings"), "providerWarnings",
                           QStringLiteral("PROVIDER"), false),
                      card(QStringLiteral("Practitioner warnings"), "practitionerWarnings",
                           QStringLiteral("PRACTITIONER"), false)})));
    }

    const Json finance = jv(data, "finance");
    if (finance.is_object()) {
        // Unlike the compliance cards, these all open the same "finance" view, so key serves just
        // to read the number and to give the card a distinct name, such as "finance_openDisputes".
        const auto card = [&](const QString& label, const char* key, bool bad) {
            return named(_card(label, jv(finance, key), opener(QStringLiteral("finance")), bad),
                         QStringLiteral("finance_") + QString::fromLatin1(key));
        };
        v->addWidget(
            _sec(QStringLiteral("Finance"), js(finance, "timestampNote"),
                 cardGrid({card(QStringLiteral("Finance exceptions"), "exceptionCount", true),
                           card(QStringLiteral("Open disputes"), "openDisputes", false),
                           card(QStringLiteral("Settlements awaiting approval"),
                                "settlementsAwaitingApproval", false),
                           card(QStringLiteral("Completed without financial record"),
                                "unattributedCompleted", false)})));
    }

    if (on("operations") || on("clinical"))
        v->addWidget(
            _sec(QStringLiteral("Provider performance"),
                 QStringLiteral("Factual timing and acceptance indicators. No scores."),
                 network::wrapRow(
                     {button(QStringLiteral("Provider performance"), QStringLiteral("providers"),
                             QStringLiteral("openProviders")),
                      button(QStringLiteral("Practitioner performance"),
                             QStringLiteral("practitioners"), QStringLiteral("openPractitioners")),
                      button(QStringLiteral("Service performance"), QStringLiteral("services"),
                             QStringLiteral("openServices")),
                      button(QStringLiteral("Metrics and trends"), QStringLiteral("metrics"),
                             QStringLiteral("openMetrics"))},
                     8)));

    {
        auto* body = new QWidget;
        auto* b = new QVBoxLayout(body);
        b->setContentsMargins(0, 0, 0, 0);
        b->addWidget(button(QStringLiteral("Open activity feed"), QStringLiteral("activity"),
                            QStringLiteral("openActivity")),
                     0, Qt::AlignLeft);
        v->addWidget(_sec(QStringLiteral("Recent activity"),
                          QStringLiteral("Source events only. No clinical narrative."), body));
    }

    QLabel* footer = grey(QStringLiteral("Generated ") + network::_when(jv(data, "generatedAt")) +
                              QStringLiteral(". Review target ") + js(data, "reviewTargetHours") +
                              QStringLiteral(" hours."),
                          12);
    footer->setObjectName(QStringLiteral("homeFooter"));
    v->addWidget(footer);
    return w;
}

// Builds the request for one page of 25 rows. The page number is looked up under "list:" plus the
// key, the same text _list hands to _pager; if the two differed, the pager would turn a page this
// path never asks for. With listKey "openReferrals" the page is kept under "list:openReferrals".
QString CommandCentreTab::listPath(const QString& listKey) const {
    const QString pageKey = QStringLiteral("list:") + listKey;
    return QStringLiteral("/api/network/command/lists/") + listKey +
           _qs({{QStringLiteral("page"), Json(_pg(pageKey))}, {QStringLiteral("limit"), Json(25)}});
}

QWidget* CommandCentreTab::_list(const QString& listKey) {
    const QString pageKey = QStringLiteral("list:") + listKey;
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("commandList"));
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(_back(QStringLiteral("home")), 0, Qt::AlignLeft);
    QPointer<CommandCentreTab> self(this);
    // _ld gets the path and a function that turns the reply into widgets, so the Back button above
    // is there independently of the reply. The function uses this directly for _pager and must run
    // while the tab exists; the Open buttons inside it can be clicked later and go through self.
    v->addWidget(_ld(listPath(listKey), [this, self, pageKey](const Json& reply) -> QWidget* {
        auto* body = new QWidget;
        auto* b = new QVBoxLayout(body);
        b->setContentsMargins(0, 0, 0, 0);
        b->setSpacing(6);
        QString title = js(reply, "label");
        if (title.isEmpty())
            title = QStringLiteral("List");
        QLabel* heading = bold(title, 15);
        heading->setObjectName(QStringLiteral("listTitle"));
        b->addWidget(heading);
        const QString atLabel = js(reply, "atLabel");
        // The total is the reply's own figure and not a count of the rows, which are asked for 25
        // at a time. atLabel says which moment the list shows, and it returns below as the heading
        // of the time column.
        QLabel* count = grey(QStringLiteral("Count: ") + jsonText(jv(reply, "total")) +
                                 QStringLiteral(". Time shown: ") + atLabel + QStringLiteral("."),
                             12);
        count->setObjectName(QStringLiteral("listCount"));
        b->addWidget(count);
        const JsonList rows = jl(jv(reply, "rows"));
        if (rows.empty()) {
            QLabel* none = grey(QStringLiteral("Nothing in this list."), 13);
            none->setObjectName(QStringLiteral("listEmpty"));
            b->addWidget(none);
        } else {
            const QString kind = js(reply, "kind");
            QList<CellRow> cells;
            int index = 0;
            for (const Json& r : rows) {
                // Worked out while the row is at hand and copied into the click handler, since r
                // refers into a list that is gone once the body is built. A click moves on when
                // the target is valid and navigate has been set; otherwise it does nothing.
                const network::OpenTarget target = network::openTarget(kind, r);
                QPushButton* open = btn(QStringLiteral("Open"), [self, target] {
                    if (self && target.valid && self->navigate)
                        self->navigate(target.tab, target.id);
                });
                open->setObjectName(QStringLiteral("listOpen%1").arg(index++));
                // Eight cells in the order of the eight headings and eight column weights passed
                // to table below. A new column has to be added in all three places, with the
                // button kept last under its empty heading.
                cells.append({cell(orDash(r, "reference")), cell(orDash(r, "statusLabel")),
                              cell(network::_pretty(jv(r, "urgency"))),
                              cell(orDash(r, "providerName")), cell(orDash(r, "serviceName")),
                              cell(orDash(r, "practitionerName")),
                              cell(network::_when(jv(r, "at"))), open});
            }
            b->addWidget(table({QStringLiteral("Reference"), QStringLiteral("Status"),
                                QStringLiteral("Urgency"), QStringLiteral("Provider"),
                                QStringLiteral("Service"), QStringLiteral("Practitioner"), atLabel,
                                QString()},
                               cells, {2, 2, 1, 2, 2, 2, 2, 1}));
        }
        // Stands outside the branch above, so an empty page gets its pager as well.
        b->addWidget(_pager(pageKey, reply));
        return body;
    }));
    return w;
}

// ---- Exceptions: the attention view's table and the actions of one exception ----

QWidget* CommandCentreTab::_exceptionTable(const QString& argument, const Json& reply) {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("exceptionTable"));
    auto* b = new QVBoxLayout(body);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(6);
    // Builds from the reply it is given and sends nothing itself; argument is used at the end to
    // give the pager its key.
    const JsonList rows = jl(jv(reply, "rows"));
    QPointer<CommandCentreTab> self(this);
    if (rows.empty()) {
        QLabel* none = grey(QStringLiteral("No exceptions match these filters."), 13);
        none->setObjectName(QStringLiteral("exceptionsEmpty"));
        b->addWidget(none);
    } else {
        QList<CellRow> cells;
        int index = 0;
        for (const Json& r : rows) {
            // Priority and the Escalated badge share the first cell, so they are laid out in a
            // small widget of their own. The stretch after them keeps both at the left edge
            // instead of spreading them over the column.
            auto* priority = new QWidget;
            auto* h = new QHBoxLayout(priority);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(4);
            h->addWidget(jv(r, "priority").is_null() ? static_cast<QWidget*>(cell("—"))
                                                     : _prio(jv(r, "priority")));
            if (js(r, "escalation") == QLatin1String("ESCALATED"))
                h->addWidget(redBadge(QStringLiteral("Escalated")));
            h->addStretch(1);
            // A row without a "since" shows the time it was resolved instead. With since null and
            // resolvedAt set, the Since column shows resolvedAt; when since is present, resolvedAt
            // is ignored.
            const Json since = jv(r, "since").is_null() ? jv(r, "resolvedAt") : jv(r, "since");
            const QString key = js(r, "key");
            // Captures the key as a QString copy, because r and rows end with this call while the
            // button lives on.
            QPushButton* details = btn(QStringLiteral("Details"), [self, key] {
                if (self)
                    self->_open(QStringLiteral("exception:") + key);
            });
            details->setObjectName(QStringLiteral("exceptionDetails%1").arg(index++));
            cells.append({priority, cell(js(r, "title")), cell(orDash(r, "reference")),
                          cell(orDash(r, "providerName")), cell(network::_when(since)),
                          cell(network::_pretty(jv(r, "managementStatus"))), details});
        }
        b->addWidget(table({QStringLiteral("Priority"), QStringLiteral("Exception"),
                            QStringLiteral("Reference"), QStringLiteral("Provider / name"),
                            QStringLiteral("Since"), QStringLiteral("Management"), QString()},
                           cells, {2, 4, 2, 3, 3, 2, 1}));
    }
    // This key must match the one sf writes to, or changing a filter would reset a page number
    // that the pager does not use.
    b->addWidget(_pager(QStringLiteral("attn:") + argument, reply));
    return body;
}

// Stores one filter value and returns the table to page 1, both before rebuild so that the new
// view sees them together. A user on page 4 of "attn:escalated" who narrows the filter would
// otherwise ask for page 4 of a result that may have a single page.
void CommandCentreTab::sf(const QString& argument, const QString& key, const QString& value) {
    local.insert(key, value);
    pages.insert(QStringLiteral("attn:") + argument, 1);
    rebuild();
}

// The parameters are taken by value because this is a coroutine: it is suspended while the request
// runs, and references to the caller's texts could dangle by the time it resumes.
QCoro::Task<bool> CommandCentreTab::act(QString key, QString action, Json body, QString success) {
    QPointer<CommandCentreTab> self(this);
    // The key is data and passes through pathSegment before it joins the path, whereas action is
    // appended as given and is expected to be a plain word.
    const QString path = QStringLiteral("/api/network/command/exceptions/") + pathSegment(key) +
                         QLatin1Char('/') + action;
    // The captures of a lambda coroutine live in the lambda object and not in the coroutine's
    // frame. send must therefore outlive the request, which it does as a local of act while run is
    // awaited. If the tab is gone when it starts, it ends without sending.
    const Action send = [self, path, body]() -> QCoro::Task<> {
        if (self)
            co_await self->call(QStringLiteral("POST"), path, body);
    };
    const bool ok = co_await run(send, success);
    // Whatever the outcome, the detail, its list and the home counts load again.
    if (self) {
        // The cache is cleared before rebuild; in the other order the views could be drawn again
        // from replies fetched before the action.
        cache.clear();
        _emptied();
        rebuild();
    }
    // The result goes back to the caller even when the tab was destroyed during the wait; the self
    // test above guards just the steps that touch its members.
    co_return ok;
}
