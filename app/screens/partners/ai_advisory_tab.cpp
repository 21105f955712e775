/*
 * Fetches one JSON reply with usage counts and shows it as a line of text, a set of tiles and
 * three tables. The free functions turn the reply into label and text pairs and touch no widgets,
 * and _rebuild lays those pairs out. The constructor draws once before anything has arrived, which
 * gives the spinner, then starts _load. That stores a reply or an error and draws again. _rebuild
 * works from those two fields, so they must be set before it runs.
 */
#include "screens/partners/ai_advisory_tab.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "screens/network/network_ui.h"
#include "screens/partners/partner_ui.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace partners {

namespace {
// A value as the service sent it; "—" when absent.
QString shown(const Json& reply, const char* key, const QString& unit = {}) {
    const Json& v = jv(reply, key);
    // The dash returns before the unit is added, so a missing success rate reads "—" and not "—%".
    if (v.is_null())
        return QStringLiteral("—");
    // A string is taken out with get because dump() would leave its JSON quotes on. Other values
    // go through dump(): 97.5 with the unit "%" gives "97.5%".
    const QString t = v.is_string() ? QString::fromStdString(v.get<std::string>())
                                    : QString::fromStdString(v.dump());
    return t + unit;
}
} // namespace

QList<QPair<QString, QString>> aiTiles(const Json& r) {
    return {
        {QStringLiteral("Requests"), shown(r, "requests")},
        {QStringLiteral("Succeeded"), shown(r, "succeeded")},
        {QStringLiteral("Failed or rejected"), shown(r, "failed")},
        {QStringLiteral("Unavailable"), shown(r, "unavailable")},
        {QStringLiteral("Success rate"), shown(r, "successRate", QStringLiteral("%"))},
        {QStringLiteral("Average latency"), shown(r, "averageLatencyMs", QStringLiteral(" ms"))},
        {QStringLiteral("Prompt tokens"), shown(r, "promptTokens")},
        {QStringLiteral("Last 24 hours"), shown(r, "last24h")}};
}

QString aiProviderLine(const Json& r) {
    // Just a JSON true counts as configured; a missing value, a null or the string "true" reads
    // "not configured".
    return QStringLiteral("AI provider: ") +
           (jv(r, "configured") == Json(true) ? QStringLiteral("configured")
                                              : QStringLiteral("not configured")) +
           QStringLiteral(". Prompt version ") + js(r, "promptVersion") +
           QStringLiteral(". Aggregate counts only; no clinical content is shown here.");
}

QString aiWordLabel(const QString& word) {
    return word.toLower().replace(QLatin1Char('_'), QLatin1Char(' '));
}

QList<QPair<QString, QString>> aiProviderRows(const Json& r) {
    QList<QPair<QString, QString>> out;
    // The label holds provider and model together, so two models of one provider stay apart as two
    // rows.
    for (const Json& p : jl(jv(r, "byProvider")))
        out << qMakePair(js(p, "provider") + QStringLiteral(" / ") + js(p, "model"),
                         shown(p, "requests"));
    return out;
}

QList<QPair<QString, QString>> aiPurposeRows(const Json& r) {
    QList<QPair<QString, QString>> out;
    for (const Json& p : jl(jv(r, "byPurpose")))
        out << qMakePair(aiWordLabel(js(p, "purpose")), shown(p, "requests"));
    return out;
}

QList<QPair<QString, QString>> aiFeedbackRows(const Json& r) {
    QList<QPair<QString, QString>> out;
    const Json& f = jv(r, "feedback");
    // Feedback is an object with words as keys, not a list like the other two tables. Any other
    // type leaves the rows empty.
    if (f.is_object())
        for (const auto& [k, v] : f.items())
            out << qMakePair(aiWordLabel(QString::fromStdString(k)),
                             v.is_string() ? QString::fromStdString(v.get<std::string>())
                                           : QString::fromStdString(v.dump()));
    return out;
}

AiAdvisoryTab::AiAdvisoryTab(DesktopApi& api, QWidget* parent) : QWidget(parent), _api(api) {
    setObjectName(QStringLiteral("aiAdvisoryTab"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _rebuild();
    _load();
}

QCoro::Task<> AiAdvisoryTab::_load() {
    // The tab can be deleted while the request runs. self then becomes null, and it must be tested
    // before _loads or another member is read.
    QPointer<AiAdvisoryTab> self(this);
    // Numbers this load. If a second one starts while the first waits, _loads is 2 and the first,
    // holding 1, drops its result.
    const int mine = ++_loads;
    try {
        const Json fresh =
            co_await call(QStringLiteral("GET"), QStringLiteral("/api/network/ai/operations"));
        if (!self || mine != _loads)
            co_return;
        reply = fresh;
        // _rebuild looks at error first, so an old one left here would hide the fresh reply.
        error.reset();
    } catch (...) {
        if (!self || mine != _loads)
            co_return;
        error = err(std::current_exception());
    }
    _rebuild();
}

void AiAdvisoryTab::_rebuild() {
    clearLayout(_column);
    if (error) {
        QWidget* text = errText(error);
        QPushButton* retry = btn(QStringLiteral("Retry"), [this] { _load(); });
        retry->setObjectName(QStringLiteral("aiRetry"));
        auto* box = column({text, row({retry}, false)});
        _column->addStretch(1);
        _column->addWidget(box, 0, Qt::AlignHCenter);
        _column->addStretch(1);
        return;
    }
    if (!reply) {
        _column->addWidget(network::spinner());
        _column->addStretch(1);
        return;
    }
    _column->addWidget(
        strong(QStringLiteral("AI clinical advisory — operations (last 30 days)"), 18));
    _column->addWidget(grey(aiProviderLine(*reply), QStringLiteral("aiProviderLine")));
    QList<QWidget*> tiles;
    for (const auto& [label, value] : aiTiles(*reply)) {
        QLabel* v = strong(value, 20, QStringLiteral("aiTileValue"));
        // The value labels are all given the same name, so the caption is stored as a property to
        // tell them apart.
        v->setProperty("tile", label);
        tiles << box({grey(label), v}, QStringLiteral("aiTile"));
    }
    _column->addWidget(wrap(tiles));
    auto table = [](const QString& title, const QList<QPair<QString, QString>>& rows,
                    const QString& name) {
        QList<QWidget*> items = {strong(title)};
        for (const auto& [label, count] : rows)
            items << spread(new QLabel(label), new QLabel(count));
        QWidget* b = box(items, name);
        // Keeps a table without rows, which is just its title, from shrinking below 260 pixels.
        b->setMinimumWidth(260);
        return b;
    };
    _column->addWidget(wrap(
        {table(QStringLiteral("By provider"), aiProviderRows(*reply),
               QStringLiteral("aiByProvider")),
         table(QStringLiteral("By purpose"), aiPurposeRows(*reply), QStringLiteral("aiByPurpose")),
         table(QStringLiteral("Clinician feedback"), aiFeedbackRows(*reply),
               QStringLiteral("aiFeedback"))}));
    _column->addStretch(1);
}

} // namespace partners
