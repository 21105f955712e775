#include "screens/visits/visit_alerts.h"

#include "kit/placeholder_screen.h"
#include "screens/visits/visit_ui.h"

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using visit_ui::grey;
using visit_ui::line;
using visit_ui::named;
using visit_ui::plain;
using visit_ui::present;

VisitCriticalAlerts::VisitCriticalAlerts(DesktopApi& api, QString visitId, QWidget* parent)
    : QWidget(parent), api(api), visitId(std::move(visitId)) {
    setObjectName(QStringLiteral("criticalAlerts"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    _box->setSpacing(6);
    timer = new QTimer(this);
    timer->setInterval(_refreshMs);
    connect(timer, &QTimer::timeout, this, [this] { _load(); });
    timer->start();
    rebuild();
    _load();
}

QCoro::Task<> VisitCriticalAlerts::_load() {
    QPointer<VisitCriticalAlerts> self(this);
    Json reply;
    try {
        reply =
            co_await call(QStringLiteral("GET"),
                          QStringLiteral("/api/critical-alerts/by-visit/") + pathSegment(visitId));
    } catch (...) {
        // The alerts on screen stay; the next tick tries again.
        co_return;
    }
    if (!self)
        co_return;
    alerts = rows(reply);
    rebuild();
}

QCoro::Task<> VisitCriticalAlerts::_acknowledge(QString alertId) {
    QPointer<VisitCriticalAlerts> self(this);
    const QString note = notes.contains(alertId) ? notes[alertId]->text() : QString();
    const Json body = {{"note", note.toStdString()}};
    Action ack = [this, alertId, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/critical-alerts/") + pathSegment(alertId) +
                          QStringLiteral("/acknowledge"),
                      body);
    };
    const bool ok = co_await run(std::move(ack), QStringLiteral("Acknowledged"));
    if (ok && self)
        co_await self->_load();
}

void VisitCriticalAlerts::rebuild() {
    clearLayout(_box);
    setVisible(!alerts.isEmpty());
    QPointer<VisitCriticalAlerts> self(this);
    for (int i = 0; i < alerts.size(); ++i) {
        const Json& a = alerts[i];
        const QString id = jsonText(jv(a, "id"));
        const QString status = js(a, "status");
        const bool open = status == QLatin1String("OPEN");
        auto* card = new QFrame;
        const QString name = QStringLiteral("alert%1").arg(i);
        card->setObjectName(name);
        card->setProperty("alertState", open ? QStringLiteral("open") : QStringLiteral("closed"));
        card->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;"
                                           "border-radius:8px;}")
                                .arg(name,
                                     open ? QStringLiteral("#FEF2F2") : QStringLiteral("#F8FAFC"),
                                     open ? QStringLiteral("#DC2626") : QStringLiteral("#CBD5E1")));
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(10, 8, 10, 8);
        QList<QWidget*> head{
            plain(open ? QStringLiteral("⚠") : QStringLiteral("✔"),
                  open ? QStringLiteral("color:#DC2626;") : QStringLiteral("color:#16A34A;")),
            webBadge(QStringLiteral("Critical"), BadgeOptions{Theme::danger, Qt::white, false}),
            plain(js(a, "parameter"), QStringLiteral("font-weight:600;"),
                  QStringLiteral("alertParameter%1").arg(i))};
        if (open && present(a, "escalatedAt")) {
            auto* b = webBadge(QStringLiteral("Escalated to medical director"),
                               BadgeOptions{Theme::surface, Theme::danger});
            b->setObjectName(QStringLiteral("alertEscalated%1").arg(i));
            head << b;
        }
        if (status == QLatin1String("ACKNOWLEDGED"))
            head << grey(QStringLiteral("Acknowledged"),
                         QStringLiteral("alertAcknowledged%1").arg(i));
        head << nullptr;
        v->addWidget(line(head));
        v->addWidget(plain(js(a, "detail"), QStringLiteral("font-size:13px;"),
                           QStringLiteral("alertDetail%1").arg(i)));
        if (open) {
            if (!notes.contains(id))
                notes.insert(id, new TextController({}, this));
            QWidget* field = tf(*notes[id], {.hint = QStringLiteral("What was done (optional)")});
            field->setObjectName(QStringLiteral("alertNote%1").arg(i));
            v->addWidget(line({field, named(btn(QStringLiteral("Acknowledge"),
                                                [self, id] {
                                                    if (self)
                                                        self->_acknowledge(id);
                                                },
                                                {.primary = true}),
                                            QStringLiteral("alertAcknowledge%1").arg(i))}));
        }
        _box->addWidget(card);
    }
}
