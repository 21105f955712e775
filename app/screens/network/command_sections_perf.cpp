// The command centre's metrics, the three performance tables with their detail cards, and the
// referral flow: figures the service computes, formatted here.
#include "kit/web_ui.h"
#include "screens/network/command_sections.h"
#include "screens/network/command_sections_logic.h"
#include "screens/network/network_command_tab.h"
#include "screens/network/network_labels.h"
#include "screens/network/network_ui.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using network::bold;
using network::grey;

namespace network::sections {
namespace {

QLabel* greyLine(const QString& text, const QString& name = {}) {
    QLabel* l = grey(text, 12);
    l->setWordWrap(true);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

QLabel* c(const QString& text) {
    return CommandCentreTab::cell(text);
}

QString val(const Json& record, const char* key) {
    return jsonText(jv(record, key));
}

} // namespace

// ---- Metrics ----

QWidget* metrics(CommandCentreTab& centre) {
    // Builds the heading itself and leaves the rest to the callback that _ld runs with the reply
    // m. Medians and the acceptance rate arrive ready in m and only pass through _stat and _pct.
    const QString path = QStringLiteral("/api/network/command/metrics") + centre._qs();
    // centre is held by reference, so the callback must not run once the tab is gone. It is needed
    // for the metric definitions, which come from the tab's labels and not from m.
    QWidget* loaded = centre._ld(path, [&centre](const Json& m) {
        const Json overall = jm(jv(m, "overall"));
        // Each row has two cells, to match the two headings and the {3, 5} widths below. A measure
        // without samples keeps its row and reads N/A, so the table always has six rows.
        QList<CellRow> measures = {
            {c(QStringLiteral("Response")), c(_stat(jv(overall, "response")))},
            {c(QStringLiteral("Scheduling")), c(_stat(jv(overall, "scheduling")))},
            {c(QStringLiteral("Service turnaround")), c(_stat(jv(overall, "service")))},
            {c(QStringLiteral("Result return")), c(_stat(jv(overall, "result")))},
            {c(QStringLiteral("Result review")), c(_stat(jv(overall, "review")))},
            {c(QStringLiteral("Acceptance rate")),
             c(_pct(jv(overall, "acceptanceRate")) + QStringLiteral(" (accepted ") +
               val(overall, "accepted") + QStringLiteral(", declined ") + val(overall, "declined") +
               QLatin1Char(')'))}};
        QList<QWidget*> parts = {
            greyLine(QStringLiteral("Referrals created ") + js(jv(m, "window"), "description") +
                         QLatin1Char('.'),
                     QStringLiteral("metricsWindow")),
            CommandCentreTab::table({QStringLiteral("Measure"), QStringLiteral("Median (n)")},
                                    measures, {3, 5}),
            subTitle(QStringLiteral("Decline reasons"))};
        // Rows are collected first, since an empty list is replaced by a plain line instead of a
        // table with headings only.
        QList<CellRow> reasons;
        for (const Json& r : jl(jv(m, "declineReasons")))
            reasons.append(CellRow{c(js(r, "reason")), c(val(r, "n"))});
        parts << (reasons.isEmpty()
                      ? static_cast<QWidget*>(greyLine(QStringLiteral("No declines in the period."),
                                                       QStringLiteral("metricsNoDeclines")))
                      : CommandCentreTab::table(
                            {QStringLiteral("Reason"), QStringLiteral("Declines")}, reasons,
                            {5, 1}));
        const Json trend = jm(jv(m, "trend"));
        parts << subTitle(QStringLiteral("Trend")) << greyLine(js(trend, "note"));
        QList<CellRow> windows;
        // The first of each pair is the key in the trend object, the second the word shown, so the
        // current window comes before the previous one.
        for (const auto& [key, word] :
             {std::pair{"current", "Current"}, std::pair{"previous", "Previous"}}) {
            const Json w = jm(jv(trend, key));
            windows.append(
                CellRow{c(QString::fromLatin1(word) + QStringLiteral(" (") + js(w, "from") +
                          QStringLiteral(" to ") + js(w, "to") + QLatin1Char(')')),
                        c(val(w, "created")), c(val(w, "completed")), c(_stat(jv(w, "response")))});
        }
        parts << CommandCentreTab::table(
            {QStringLiteral("Window"), QStringLiteral("Referrals created"),
             QStringLiteral("Completed"), QStringLiteral("Response (median)")},
            windows, {4, 2, 2, 3});
        QList<CellRow> days;
        for (const Json& d : jl(jv(trend, "daily")))
            days.append(CellRow{c(js(d, "day")), c(val(d, "n"))});
        parts << CommandCentreTab::table({QStringLiteral("Day"), QStringLiteral("Created")}, days,
                                         {3, 1});
        parts << subTitle(QStringLiteral("Metric definitions"));
        for (const Json& d : jl(jv(centre.labels, "metricDefinitions")))
            parts << greyLine(js(d, "label") + QStringLiteral(": ") + js(d, "definition") +
                                  QStringLiteral(" (") + js(d, "timestamps") + QLatin1Char(')'),
                              QStringLiteral("metricDefinition"));
        return column(parts, QStringLiteral("metricsView"));
    });
    return column({title(QStringLiteral("Metrics and trends")), loaded});
}

// ---- Performance ----

namespace {

// Puts the sample size beside the rate: accepted 9 and declined 3 with a rate of 0.75 read 75%
// (n=12). The rate is taken from the row and not worked out from the two counts.
QString rateText(const Json& row) {
    // Each count is cut to a whole number before adding, and one that is no number adds 0.
    const qint64 n = qint64(std::trunc(countOf(jv(row, "accepted")))) +
                     qint64(std::trunc(countOf(jv(row, "declined"))));
    return _pct(jv(row, "acceptanceRate")) + QStringLiteral(" (n=") + QString::number(n) +
           QLatin1Char(')');
}

QString licenceText(const Json& row) {
    QString t = _pretty(jv(row, "licenceStatus"));
    // Ten characters of an ISO timestamp hold the year, month and day, so the time of day is cut
    // off. With no expiry the status stands alone.
    if (!jv(row, "licenceExpiry").is_null())
        t += QStringLiteral(" (") + jsonText(jv(row, "licenceExpiry")).left(10) + QLatin1Char(')');
    return t;
}

// Loads one provider or practitioner and shows it as a card under the table. performance calls it
// when local holds an id under sel plus kind, and never for services. The card keeps no state of
// its own: Close removes that entry and rebuilds the view without it.
QWidget* detailCard(CommandCentreTab& centre, const QString& kind, const QString& id) {
    QPointer<CommandCentreTab> self(&centre);
    // kind goes into the path as it is and must already be a path word, while id, which came from
    // a reply, goes through pathSegment.
    const QString path = QStringLiteral("/api/network/command/") + kind + QLatin1Char('/') +
                         pathSegment(id) + centre._qs();
    return centre._ld(path, [self, kind, id](const Json& d) -> QWidget* {
        const bool provider = kind == QLatin1String("providers");
        // The click comes after this callback has returned, so the handler holds a QPointer, which
        // turns null if the tab is destroyed.
        QPushButton* close = CommandCentreTab::btn(QStringLiteral("Close"), [self, kind] {
            if (!self)
                return;
            // The entry must go before rebuild; with it still in local the card would come
            // straight back.
            self->local.remove(QStringLiteral("sel") + kind);
            self->rebuild();
        });
        close->setObjectName(QStringLiteral("detailClose"));
        auto* head = new QWidget;
        auto* h = new QHBoxLayout(head);
        h->setContentsMargins(0, 0, 0, 0);
        QLabel* name = bold(js(d, "name"), 14);
        name->setObjectName(QStringLiteral("detailName"));
        h->addWidget(name, 1);
        h->addWidget(close);
        QList<QWidget*> parts = {head};
        // Adds a heading with its bulleted lines, or nothing when there are no lines, so no
        // heading stands alone. It appends to parts, so the order of the calls is the order on the
        // card.
        const auto block = [&parts](const QString& heading, const QStringList& lines) {
            if (lines.isEmpty())
                return;
            parts << new QLabel(heading);
            for (const QString& l : lines)
                parts << greyLine(QStringLiteral("• ") + l, QStringLiteral("detailLine"));
        };
        QStringList reasons, services, compliance;
        for (const Json& r : jl(jv(d, "declineReasons")))
            reasons << js(r, "reason") + QStringLiteral(": ") + val(r, "n");
        for (const Json& s : jl(jv(d, "services")))
            services << js(s, "name") + QStringLiteral(" · ") + _pretty(jv(s, "status"));
        for (const Json& s : jl(jv(d, "compliance")))
            compliance << _pretty(jv(s, "severity")) + QStringLiteral(" · ") + js(s, "detail");
        block(QStringLiteral("Decline reasons (period)"), reasons);
        block(QStringLiteral("Services"), services);
        block(QStringLiteral("Compliance"), compliance);
        const Jump jump{provider ? QStringLiteral("providers") : QStringLiteral("practitioners"),
                        id};
        QPushButton* open = CommandCentreTab::btn(
            QStringLiteral("Open ") +
                (provider ? QStringLiteral("provider") : QStringLiteral("practitioner")) +
                QStringLiteral(" record"),
            [self, jump] {
                // navigate may be unset, in which case the click does nothing.
                if (self && self->navigate)
                    self->navigate(jump.tab, jump.id);
            },
            {.primary = true});
        open->setObjectName(QStringLiteral("detailOpen"));
        auto* openRow = new QWidget;
        auto* o = new QHBoxLayout(openRow);
        o->setContentsMargins(0, 0, 0, 0);
        o->addWidget(open);
        o->addStretch(1);
        parts << openRow;
        QFrame* card = webCard(column(parts));
        card->setObjectName(QStringLiteral("detailCard"));
        return card;
    });
}

} // namespace

// Builds one of three tables, chosen by kind: providers, practitioners or services. The view's
// state lives in the tab under keys made from kind, so each table keeps its own search, page and
// selected record. Typing and Details change that state and then call rebuild, so the new view is
// built from it.
QWidget* performance(CommandCentreTab& centre, const QString& kind) {
    QPointer<CommandCentreTab> self(&centre);
    const bool services = kind == QLatin1String("services");
    // For providers the keys are qproviders, selproviders and perf:providers. The Details and
    // Close handlers write the sel key out again, so the spellings must stay alike.
    const QString qKey = QStringLiteral("q") + kind, selKey = QStringLiteral("sel") + kind;
    const QString pageKey = QStringLiteral("perf:") + kind;
    const QString search = services ? QString() : centre.local.value(qKey);
    // Search and paging are left to the service: the query carries the page, a limit of 25 and the
    // search text, and the reply's rows are shown without filtering here. Services have no search
    // field, so their q is empty.
    const QString path = QStringLiteral("/api/network/command/") + kind +
                         centre._qs({{QStringLiteral("page"), Json(centre._pg(pageKey))},
                                     {QStringLiteral("limit"), Json(25)},
                                     {QStringLiteral("q"), Json(search.toStdString())}});
    const QString heading = kind == QLatin1String("providers")
                                ? QStringLiteral("Provider performance")
                            : services ? QStringLiteral("Service performance")
                                       : QStringLiteral("Practitioner performance");
    QList<QWidget*> parts = {title(heading)};
    if (!services) {
        QWidget* field = CommandCentreTab::tf(
            centre._in(qKey), {.hint = QStringLiteral("Search by name"),
                               .onChanged =
                                   [self, qKey, pageKey](const QString& text) {
                                       if (!self)
                                           return;
                                       // The text, the page and the focus mark are stored before
                                       // rebuild, because the new view is built from them.
                                       self->local.insert(qKey, text);
                                       // A new search starts at page 1; a later page might not
                                       // exist among fewer matches.
                                       self->pages.insert(pageKey, 1);
                                       // The field is built again; typing carries on in the new
                                       // one.
                                       self->local.insert(QStringLiteral("focus"), qKey);
                                       self->rebuild();
                                   },
                               .width = 300});
        field->setObjectName(QStringLiteral("perfSearch"));
        field->setFixedWidth(300);
        // The focus mark names the field that was being typed in. Setting the focus waits for the
        // next turn of the event loop, when the rebuilt field can be in its window. edit is the
        // timer's context, so nothing runs if the field is deleted first.
        if (centre.local.value(QStringLiteral("focus")) == qKey)
            if (auto* edit = qobject_cast<QLineEdit*>(field))
                QTimer::singleShot(0, edit, [edit] {
                    edit->setFocus();
                    // Puts the cursor after the text without selecting it, so the next key adds to
                    // the search instead of replacing it.
                    edit->end(false);
                });
        parts << field;
    }
    // Runs with the reply and builds the note, the rows and the pager. The heading and the search
    // field are made outside it, so they do not depend on the reply.
    QWidget* loaded = centre._ld(path, [&centre, kind, pageKey, services](const Json& reply) {
        QList<QWidget*> body = {greyLine(
            QStringLiteral("Referrals created ") + js(jv(reply, "window"), "description") +
                QStringLiteral(". Times are medians with the sample size (n). N/A means no "
                               "recorded timestamps. No scores or rankings are calculated."),
            QStringLiteral("perfNote"))};
        const JsonList rows = jl(jv(reply, "rows"));
        if (rows.isEmpty()) {
            body << greyLine(QStringLiteral("Nothing to show for this period."),
                             QStringLiteral("perfEmpty"));
        } else {
            QPointer<CommandCentreTab> self(&centre);
            // Makes the last cell of a provider or practitioner row. The index only gives the
            // button a distinct name; the click works with the id.
            const auto details = [self, kind](const Json& r, int index) {
                const QString id = jsonText(jv(r, "id"));
                QPushButton* b = CommandCentreTab::btn(QStringLiteral("Details"), [self, kind, id] {
                    if (!self)
                        return;
                    // Replaces an earlier selection of the same kind, so a table has one card open
                    // at most.
                    self->local.insert(QStringLiteral("sel") + kind, id);
                    self->rebuild();
                });
                b->setObjectName(QStringLiteral("perfDetails%1").arg(index));
                b->setFlat(true);
                return b;
            };
            // Cells, headings and widths are matched by position: 11 for providers, 11 for
            // practitioners and 8 for services. A column added to a row needs its heading and its
            // width in the matching branch below.
            QList<CellRow> cells;
            int index = 0;
            for (const Json& r : rows) {
                if (kind == QLatin1String("providers"))
                    cells.append(CellRow{c(js(r, "name")), c(val(r, "referralsReceived")),
                                         c(val(r, "accepted")), c(val(r, "declined")),
                                         c(rateText(r)), c(_stat(jv(r, "response"))),
                                         c(_stat(jv(r, "service"))), c(_stat(jv(r, "result"))),
                                         c(_stat(jv(r, "review"))),
                                         c(_pretty(jv(r, "eligibility"))), details(r, index)});
                else if (kind == QLatin1String("practitioners"))
                    cells.append(CellRow{
                        c(js(r, "name")), c(_pretty(jv(r, "eligibility"))), c(licenceText(r)),
                        c(_pretty(jv(r, "contractStatus"))), c(val(r, "careRelationships")),
                        c(val(r, "resultsAwaitingReview")), c(val(r, "overdueReviews")),
                        c(val(r, "followUpsOutstanding")), c(val(r, "handoverRequests")),
                        c(_stat(jv(r, "reviewTurnaround"))), details(r, index)});
                else
                    cells.append(CellRow{c(js(r, "name")), c(val(r, "volume")),
                                         c(val(r, "completed")), c(val(r, "declined")),
                                         c(val(r, "providersOffering")),
                                         c(_stat(jv(r, "response"))), c(_stat(jv(r, "service"))),
                                         c(_stat(jv(r, "result")))});
                ++index;
            }
            // Tests kind in the same order as the loop above, so headings and cells belong
            // together. The empty heading stands over the Details buttons.
            if (kind == QLatin1String("providers"))
                body << CommandCentreTab::table(
                    {QStringLiteral("Provider"), QStringLiteral("Referrals"),
                     QStringLiteral("Accepted"), QStringLiteral("Declined"),
                     QStringLiteral("Acceptance rate"), QStringLiteral("Response"),
                     QStringLiteral("Service turnaround"), QStringLiteral("Result return"),
                     QStringLiteral("Review"), QStringLiteral("Eligibility"), QString()},
                    cells, {3, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1});
            else if (kind == QLatin1String("practitioners"))
                body << CommandCentreTab::table(
                    {QStringLiteral("Practitioner"), QStringLiteral("Eligibility"),
                     QStringLiteral("Licence"), QStringLiteral("Contract"),
                     QStringLiteral("Care relationships"),
                     QStringLiteral("Results awaiting review"), QStringLiteral("Overdue reviews"),
                     QStringLiteral("Follow-ups open"), QStringLiteral("Handovers"),
                     QStringLiteral("Review turnaround"), QString()},
                    cells, {3, 2, 3, 2, 2, 2, 2, 2, 2, 2, 1});
            else
                body << CommandCentreTab::table(
                    {QStringLiteral("Service"), QStringLiteral("Referrals"),
                     QStringLiteral("Completed"), QStringLiteral("Declined"),
                     QStringLiteral("Providers offering"), QStringLiteral("Response"),
                     QStringLiteral("Service turnaround"), QStringLiteral("Result return")},
                    cells, {3, 1, 1, 1, 2, 2, 2, 2});
            // Takes the same key that the query's page is read with, so paging acts on this table
            // alone.
            body << centre._pager(pageKey, reply);
        }
        // Stands outside the test for rows, so the capacity note appears under an empty service
        // table too.
        if (services)
            body << greyLine(js(reply, "capacityNote"), QStringLiteral("capacityNote"));
        return column(body, QStringLiteral("perfTable"));
    });
    parts << loaded;
    // The card has its own request and does not depend on the table's reply, so the selected
    // record stays open even when a search takes its row away.
    if (!services && centre.local.contains(selKey))
        parts << detailCard(centre, kind, centre.local.value(selKey));
    return column(parts, QStringLiteral("perfView"));
}

// ---- Flow ----

QWidget* flow(CommandCentreTab& centre) {
    // Shows the funnel stage by stage and, below it, a card for each current status. A stage's
    // link and a card both open the list named by their listKey. The counts come from the service;
    // only the shares and the bar widths are worked out here.
    const QString path = QStringLiteral("/api/network/command/flow") + centre._qs();
    QWidget* loaded = centre._ld(path, [&centre](const Json& f) {
        QPointer<CommandCentreTab> self(&centre);
        // Returns a click handler that owns copies of the pointer and the key, so widgets can keep
        // it and run it after the reply f is gone.
        const auto opener = [self](const QString& listKey) {
            return [self, listKey] {
                if (self)
                    self->_open(QStringLiteral("list:") + listKey);
            };
        };
        const Json window = jm(jv(f, "window"));
        QList<QWidget*> parts = {greyLine(js(window, "label") + QStringLiteral(" (") +
                                              js(window, "description") + QStringLiteral("). ") +
                                              js(f, "funnelNote"),
                                          QStringLiteral("flowNote"))};
        const Json& funnel = jv(f, "funnel");
        const JsonList stages = jl(funnel);
        // One scale serves the whole funnel, so it must be found before the rows are built. Bars
        // are measured against the largest stage, shares against the first.
        const double largest = funnelLargest(funnel);
        // With counts of 40, 30 and 10 the shares read 100%, 75% and 25%. An empty funnel leaves a
        // null base, and no row uses it.
        const Json base = stages.isEmpty() ? Json() : jv(stages.front(), "count");
        QList<CellRow> rows;
        int index = 0;
        for (const Json& s : stages) {
            // The label becomes part of rich text, so it is escaped; an ampersand or angle bracket
            // in it would otherwise be read as formatting. The # target only makes the label emit
            // linkActivated.
            auto* link = new QLabel(
                QStringLiteral("<a href=\"#\">%1</a>").arg(js(s, "label").toHtmlEscaped()));
            link->setObjectName(QStringLiteral("flowStage%1").arg(index));
            link->setTextFormat(Qt::RichText);
            link->setCursor(Qt::PointingHandCursor);
            // The label is also the connection's context, so the handler goes when the label does.
            // The link text it receives is ignored.
            QObject::connect(link, &QLabel::linkActivated, link,
                             [go = opener(js(s, "listKey"))](const QString&) { go(); });
            auto* count = new QWidget;
            auto* h = new QHBoxLayout(count);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(0);
            QLabel* figure = new QLabel(jsonText(jv(s, "count")) + QStringLiteral("  "));
            figure->setObjectName(QStringLiteral("flowCount%1").arg(index));
            h->addWidget(figure);
            auto* bar = new QFrame;
            bar->setObjectName(QStringLiteral("flowBar%1").arg(index));
            // Counts of 40 and 30 give bars 120 and 90 wide. No bar passes 120, since largest
            // comes from these same stages.
            bar->setFixedSize(funnelBar(jv(s, "count"), largest), 8);
            bar->setStyleSheet(
                QStringLiteral("background:%1;border:none;").arg(Theme::primary.name()));
            h->addWidget(bar);
            h->addStretch(1);
            QLabel* share = c(funnelShare(jv(s, "count"), base));
            share->setObjectName(QStringLiteral("flowShare%1").arg(index));
            rows.append(CellRow{link, count, share, c(js(s, "definition"))});
            ++index;
        }
        parts << CommandCentreTab::table({QStringLiteral("Stage"), QStringLiteral("Referrals"),
                                          QStringLiteral("Share of created"),
                                          QStringLiteral("Definition")},
                                         rows, {3, 3, 2, 6});
        parts << subTitle(QStringLiteral("Current status of referrals"));
        QList<QWidget*> cards;
        for (const Json& o : jl(jv(f, "operations"))) {
            QWidget* card = centre._card(js(o, "label"), jv(o, "count"), opener(js(o, "listKey")));
            // Keeps the list key readable on the card itself, as a dynamic property.
            card->setProperty("listKey", js(o, "listKey"));
            card->setFixedWidth(170); // one width in the flowing row
            cards << card;
        }
        parts << wrapRow(cards, 10);
        return column(parts, QStringLiteral("flowView"));
    });
    return column({title(QStringLiteral("Referral flow")), loaded});
}

} // namespace network::sections
