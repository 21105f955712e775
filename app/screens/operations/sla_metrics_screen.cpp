/*
 * Shows service-level metrics for all sites or one chosen site. The constructor draws a waiting
 * page, then _init() reads the sites for the filter and goes on to _load(), which fetches the
 * metrics and calls rebuild(). Choosing a site or pressing Refresh runs _load() again. rebuild()
 * makes all widgets anew from the stored fields, while the figures themselves come from the sla
 * functions. As on the live screen, a guarded pointer and a ticket keep late replies from touching
 * a deleted screen or replacing newer data.
 */
#include "screens/operations/sla_metrics_screen.h"

#include "api/desktop_api.h"
#include "kit/breach_chart.h"
#include "kit/layouts.h"
#include "screens/operations/sla_logic.h"
#include "screens/operations/sla_ui.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The object name goes to the value's label, not to the box, so a lookup by name finds the figure
// itself.
QWidget* headline(const QString& label, const QString& value, const QColor& color,
                  const QString& name) {
    auto* box = webCard(
        opsui::column({opsui::grey(label), opsui::text(value, 24, 700, color, name)}, 4), 16);
    return box;
}

// An empty subtitle adds no label, so the panel has no blank line under its title.
QWidget* panel(const QString& title, QWidget* content, const QString& subtitle = {}) {
    QList<QWidget*> parts{opsui::text(title, 15, 600)};
    if (!subtitle.isEmpty())
        parts << opsui::grey(subtitle);
    parts << content;
    return webCard(opsui::column(parts, 8), 16);
}

// Takes the stage key, else the status key, passing over null and empty ones. Callers choose what
// stands in when both are missing: a visible text in the bottleneck list, an empty one in the
// resolution list, which then drops the line.
QString stageOf(const Json& row, const QString& otherwise) {
    for (std::string_view key : {"stage_key", "status_key"}) {
        const QString v = js(row, key);
        if (!jv(row, key).is_null() && !v.isEmpty())
            return v;
    }
    return otherwise;
}
} // namespace

// _body must exist before rebuild(), and rebuild() runs before _init() so that the page has its
// header and waiting text while the requests are under way.
SlaMetricsScreen::SlaMetricsScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("SlaMetricsScreen"));
    _body = opsui::scrollPage(this, kPageMargin);
    rebuild();
    _init();
}

// A failed site list is passed over on purpose of order: the filter then offers just "All Sites",
// and the metrics are loaded all the same.
QCoro::Task<> SlaMetricsScreen::_init() {
    QPointer<SlaMetricsScreen> self(this);
    try {
        const Json reply = co_await api.listSites();
        if (!self)
            co_return;
        sites = rows(reply);
    } catch (...) {
    }
    // Checked here as well, because the screen may have gone while a request that failed was still
    // waiting.
    if (self)
        co_await _load();
}

QCoro::Task<> SlaMetricsScreen::_load() {
    QPointer<SlaMetricsScreen> self(this);
    // Switching the filter quickly starts several loads; only the one with the latest number may
    // store its reply, so the figures match the site chosen last.
    const quint64 ticket = ++_ticket;
    // The address is built before the wait, so it keeps the filter as it was when this load began.
    // "all" sends no siteId.
    const QString path =
        siteFilter == QLatin1String("all")
            ? QStringLiteral("/api/admin/sla/metrics")
            : QStringLiteral("/api/admin/sla/metrics?siteId=") + queryValue(siteFilter);
    try {
        const Json reply = co_await call(QStringLiteral("GET"), path);
        if (!self || ticket != _ticket)
            co_return;
        // Replaced only on success. After a failed reload the earlier figures stay on view with
        // the message above them.
        metrics = reply;
        error.reset();
    } catch (...) {
        if (!self || ticket != _ticket)
            co_return;
        error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Needs only the stored fields, so it can run before the first reply: it then ends early with the
// waiting text.
void SlaMetricsScreen::rebuild() {
    clearLayout(_body);
    QPointer<SlaMetricsScreen> self(this);
    Options siteOptions{{QStringLiteral("all"), QStringLiteral("All Sites")}};
    for (const Json& s : sites)
        siteOptions.append({jsonText(jv(s, "id")), js(s, "name")});
    auto* site = dd(siteFilter, siteOptions, [self](QString v) {
        if (!self)
            return;
        // An empty choice is turned into "all", so siteFilter always names a choice that _load()
        // can use.
        self->siteFilter = v.isEmpty() ? QStringLiteral("all") : v;
        self->_load();
    });
    site->setObjectName(QStringLiteral("slaSite"));
    site->setFixedWidth(200);
    auto* refresh = btn(QStringLiteral("Refresh"),
                        [self] {
                            if (self)
                                self->_load();
                        },
                        {.icon = QStringLiteral("trending_up")});
    refresh->setObjectName(QStringLiteral("metricsRefresh"));
    _body->addWidget(pageHeader(
        QStringLiteral("SLA Performance"),
        QStringLiteral("Real-time metrics and historical trends for service level compliance."),
        {site, refresh}));
    auto* bar = messageBar(error);
    bar->setObjectName(QStringLiteral("slaMetricsMessage"));
    _body->addWidget(bar);
    if (!metrics) {
        auto* wait = center(QStringLiteral("Loading SLA metrics..."));
        wait->setObjectName(QStringLiteral("metricsLoading"));
        _body->addWidget(wait);
        // This early return skips the stretch at the end of the method, so it needs its own.
        _body->addStretch();
        return;
    }
    const Json& m = *metrics;
    // Empty when the reply has no resolution rows; the card then reads "N/A", which a mean of 0
    // minutes does not.
    const std::optional<long long> mean = sla::meanResolution(m);
    auto* cards = new QWidget;
    auto* h = new QHBoxLayout(cards);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    // The four cards have the same stretch of 1, so they share the spare width evenly.
    h->addWidget(headline(QStringLiteral("Breach Rate"), sla::breachRateText(m),
                          QColor(0xDC, 0x26, 0x26), QStringLiteral("breachRate")),
                 1);
    h->addWidget(headline(QStringLiteral("Active Breaches"),
                          QString::number(sla::statusCount(m, QStringLiteral("BREACHED"))),
                          QColor(0xEA, 0x58, 0x0C), QStringLiteral("activeBreaches")),
                 1);
    h->addWidget(headline(QStringLiteral("Resolved"),
                          QString::number(sla::statusCount(m, QStringLiteral("RESOLVED"))),
                          QColor(0x15, 0x80, 0x3D), QStringLiteral("resolvedCount")),
                 1);
    h->addWidget(
        headline(QStringLiteral("Avg Resolution"),
                 mean ? QString::number(*mean) + QStringLiteral("m") : QStringLiteral("N/A"),
                 QColor(0x02, 0x84, 0xC7), QStringLiteral("avgResolution")),
        1);
    _body->addWidget(cards);

    const JsonList trends = jl(jv(m, "breachTrends"));
    QWidget* chart = nullptr;
    if (trends.isEmpty()) {
        chart = opsui::grey(QStringLiteral("No breaches recorded."), 13);
    } else {
        QList<ChartColumn> columns;
        for (const Json& t : trends) {
            const Json& day = jv(t, "breach_date");
            // The count goes in as a number and as text, and the day as a short form without the
            // year and as a longer one joined to the count.
            columns.append({jn(jv(t, "breach_count")), js(t, "breach_count"),
                            jd(day, {.year = false}),
                            jd(day) + QStringLiteral(": ") + js(t, "breach_count")});
        }
        chart = new BreachChart(std::move(columns));
    }
    _body->addWidget(panel(QStringLiteral("Breach Trends (Daily)"), chart));

    const JsonList bottlenecks = jl(jv(m, "topBottlenecks"));
    QWidget* list = nullptr;
    if (bottlenecks.isEmpty()) {
        list = opsui::grey(QStringLiteral("No bottlenecks detected."), 13);
    } else {
        // Bars are measured against the first row: if it has 20 breaches its bar is full, and a
        // row with 5 gets 5 / 20 = 0.25.
        double scale = jn(jv(bottlenecks.first(), "breach_count"));
        // A first count of 0 would mean dividing by zero; with 1 in its place that row's bar is
        // simply empty.
        if (scale == 0)
            scale = 1;
        QList<QWidget*> lines;
        for (int i = 0; i < bottlenecks.size(); ++i) {
            const Json& b = bottlenecks[i];
            auto* who =
                opsui::column({opsui::text(stageOf(b, QStringLiteral("Unknown Stage")), 13, 500),
                               opsui::grey(js(b, "entity_type"))},
                              2);
            // A fixed width makes the bars of all rows begin at the same place, however long the
            // stage names are.
            who->setFixedWidth(220);
            lines << opsui::row(
                {who,
                 opsui::progress(jn(jv(b, "breach_count")) / scale, QColor(0xDC, 0x26, 0x26), 8,
                                 QStringLiteral("bottleneckBar%1").arg(i)),
                 opsui::text(js(b, "breach_count"), 13, 600)},
                12, 1);
        }
        list = opsui::column(lines, 10);
    }
    _body->addWidget(panel(QStringLiteral("Top Bottlenecks"), list,
                           QStringLiteral("Workflow stages with most breaches")));

    const JsonList resolution = jl(jv(m, "avgResolution"));
    QWidget* byEntity = nullptr;
    if (resolution.isEmpty()) {
        byEntity = opsui::grey(QStringLiteral("No resolution data available."), 13);
    } else {
        QList<QWidget*> lines;
        for (const Json& r : resolution) {
            const QString stage = stageOf(r, QString());
            QList<QWidget*> who{opsui::text(js(r, "entity_type"), 13, 500)};
            // Rows without a stage or status key show the kind of record alone.
            if (!stage.isEmpty())
                who << opsui::grey(stage);
            lines << opsui::row(
                {opsui::column(who, 2),
                 webBadge(js(r, "avg_resolution_minutes") + QStringLiteral("m"), Theme::blue),
                 opsui::grey(js(r, "count") + QStringLiteral(" resolutions"))},
                12, 0);
        }
        byEntity = opsui::column(lines, 10);
    }
    _body->addWidget(panel(QStringLiteral("Resolution by Entity"), byEntity));
    _body->addStretch();
}
