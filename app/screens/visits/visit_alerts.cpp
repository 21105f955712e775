/*
 * Draws two panels of a visit from service replies: critical alerts that can be acknowledged, and
 * the documentation still owed, with a way to ask for an exception. In both, _load() stores the
 * reply in a member and rebuild() empties the layout and draws it again from that member. An
 * action posts its change and, if that succeeds, calls _load() so that the screen shows the
 * service's answer. The coroutines keep a QPointer to the panel and test it after an await, since
 * the panel may be deleted while a request runs.
 */
#include "screens/visits/visit_alerts.h"

#include "kit/icons.h"
#include "kit/layouts.h"
#include "screens/visits/visit_ui.h"

#include <memory>

#include <QComboBox>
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
    // The interval is read once here, so setRefreshMs() affects panels built afterwards and leaves
    // running ones as they are.
    timer->setInterval(_refreshMs);
    connect(timer, &QTimer::timeout, this, [this] { _load(); });
    timer->start();
    rebuild();
    // Not awaited: a QCoro task starts when it is called and carries on by itself after the
    // constructor returns. The first alerts are thus asked for at once and not after a full
    // interval.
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
    // The panel may have been deleted during the request, so alerts and the layout are touched
    // after this test and not before.
    if (!self)
        co_return;
    alerts = rows(reply);
    rebuild();
}

QCoro::Task<> VisitCriticalAlerts::_acknowledge(QString alertId) {
    QPointer<VisitCriticalAlerts> self(this);
    // The note is read before the first await, so a timer reload or further typing can't change
    // what is sent. An alert that has no controller sends an empty note.
    const QString note = notes.contains(alertId) ? notes[alertId]->text() : QString();
    const Json body = {{"note", note.toStdString()}};
    Action ack = [this, alertId, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"),
                      QStringLiteral("/api/critical-alerts/") + pathSegment(alertId) +
                          QStringLiteral("/acknowledge"),
                      body);
    };
    const bool ok = co_await run(std::move(ack), QStringLiteral("Acknowledged"));
    // After a failure nothing is loaded, and the controller in notes keeps the typed text for
    // another try.
    if (ok && self)
        co_await self->_load();
}

// Draws one card per entry of alerts and numbers the object names by position: the first card is
// alert0, with alertDetail0 inside. Typed text lives in notes and not in the input fields, so the
// redraw after a timer tick doesn't lose it.
void VisitCriticalAlerts::rebuild() {
    clearLayout(_box);
    // Hiding the panel doesn't stop the timer, so a later reload that finds an alert shows it
    // again.
    setVisible(!alerts.isEmpty());
    QPointer<VisitCriticalAlerts> self(this);
    for (int i = 0; i < alerts.size(); ++i) {
        const Json& a = alerts[i];
        const QString id = jsonText(jv(a, "id"));
        const QString status = js(a, "status");
        // OPEN alone gives the red card, the note field and the button; another status, known or
        // not, is drawn as closed.
        const bool open = status == QLatin1String("OPEN");
        auto* card = new QFrame;
        const QString name = QStringLiteral("alert%1").arg(i);
        card->setObjectName(name);
        card->setProperty("alertState", open ? QStringLiteral("open") : QStringLiteral("closed"));
        // The rule carries the card's object name because a QLabel is itself a QFrame: a bare
        // QFrame selector would draw the border around the labels inside the card as well.
        card->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border:1px solid %3;"
                                           "border-radius:8px;}")
                                .arg(name,
                                     open ? QStringLiteral("#FEF2F2") : QStringLiteral("#F8FAFC"),
                                     open ? QStringLiteral("#DC2626") : QStringLiteral("#CBD5E1")));
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(10, 8, 10, 8);
        QList<QWidget*> head{
            iconLabel(open ? QStringLiteral("warning") : QStringLiteral("check_circle"), 16,
                      open ? QColor(0xDC, 0x26, 0x26) : QColor(0x16, 0xA3, 0x4A)),
            webBadge(QStringLiteral("Critical"), BadgeOptions{Theme::danger, Qt::white, false}),
            plain(js(a, "parameter"), QStringLiteral("font-weight:600;"),
                  QStringLiteral("alertParameter%1").arg(i))};
        // The escalation badge belongs to open alerts, so it goes away once the alert is
        // acknowledged, even though escalatedAt may still be set.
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
            // A controller is made once per alert id and parented to the panel, so the next
            // rebuild finds the same one with its text. Keying by id and not by position keeps a
            // note with its alert when the list changes.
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

// ---- Network documentation ----

VisitDocumentationStatus::VisitDocumentationStatus(DesktopApi& api, QString visitId,
                                                   QWidget* parent)
    : QWidget(parent), api(api), visitId(std::move(visitId)) {
    setObjectName(QStringLiteral("documentationStatus"));
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    rebuild();
    _load();
}

QString VisitDocumentationStatus::serviceLabel(const QString& type) {
    static const QMap<QString, QString> m{{"DOCTOR_CONSULTATION", "Doctor consultation"},
                                          {"LABORATORY", "Laboratory"},
                                          {"PHARMACY", "Pharmacy"},
                                          {"IMAGING", "Imaging"},
                                          {"INPATIENT", "Inpatient"}};
    // A type that is missing from the table is shown as received, so a value such as DENTAL would
    // read DENTAL and not come out blank.
    return m.value(type, type);
}

QString VisitDocumentationStatus::statusLabel(const QString& status) {
    static const QMap<QString, QString> m{{"AWAITING", "Awaiting documentation"},
                                          {"IN_PROGRESS", "In progress"},
                                          {"COMPLETE", "Complete"},
                                          {"OVERDUE", "Overdue"},
                                          {"EXCEPTION_REVIEW", "Exception under review"},
                                          {"CLOSED_EXCEPTION", "Closed with approved exception"}};
    return m.value(status, status);
}

// Needs one of three unfinished statuses and an exception whose own status doesn't start with
// PEND. OVERDUE with an exception in PENDING gives false, OVERDUE with one in REJECTED gives true,
// and COMPLETE gives false whatever the exception says.
bool VisitDocumentationStatus::mayAskException(const Json& o) {
    static const QStringList open{"OVERDUE", "AWAITING", "IN_PROGRESS"};
    return open.contains(js(o, "status")) &&
           !js(jm(jv(o, "exception")), "status").startsWith(QLatin1String("PEND"));
}

QCoro::Task<> VisitDocumentationStatus::_load() {
    QPointer<VisitDocumentationStatus> self(this);
    std::optional<Json> next;
    try {
        next = co_await call(QStringLiteral("GET"),
                             QStringLiteral("/api/network-documentation/visits/") +
                                 pathSegment(visitId));
    } catch (...) {
        // A failed load leaves no record, which hides the panel; the alerts panel differs and
        // keeps its last good reply.
        next.reset();
    }
    if (!self)
        co_return;
    record = next;
    rebuild();
}

QCoro::Task<> VisitDocumentationStatus::_exception(Json obligation) {
    QPointer<VisitDocumentationStatus> self(this);
    // Reason and explanation are shared by the builder and the send action, so they survive a
    // redraw of the form and are read when the request goes out. EMERGENCY is the starting choice,
    // so a reason is there even if the list is left alone.
    auto reason = std::make_shared<QString>(QStringLiteral("EMERGENCY"));
    auto explanation = std::make_shared<TextController>();
    // This string hides visit_ui::line for the rest of the method.
    const QString line = QStringLiteral("Booking ") + js(obligation, "bookingReference") +
                         QStringLiteral(" · ") + serviceLabel(js(obligation, "serviceType")) +
                         QStringLiteral(". The record stays open until a reviewer decides. Never "
                                        "enter clinical details here.");
    DialogBuilder build = [reason, explanation, line](std::function<void()> rebuild) -> QWidget* {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(grey(line, QStringLiteral("exceptionLine")));
        v->addWidget(lbl(QStringLiteral("Reason")));
        std::weak_ptr<QString> weak = reason;
        v->addWidget(named(dd(*reason,
                              {{"EMERGENCY", "Emergency care (documentation delayed)"},
                               {"SYSTEM_OUTAGE", "System outage"},
                               {"RESULTS_PENDING", "Results pending"},
                               {"TRANSFER_OR_REFERRAL", "Transfer or referral"},
                               {"OTHER", "Other"}},
                              [weak](QString v) {
                                  // An empty value is ignored, so the reason keeps its last real
                                  // choice.
                                  if (auto r = weak.lock(); r && !v.isEmpty())
                                      *r = v;
                              }),
                           QStringLiteral("exceptionReason")));
        v->addWidget(lbl(QStringLiteral("Why can the documentation not be completed now?")));
        v->addWidget(
            named(tf(*explanation, {.lines = 3, .onChanged = [rebuild](QString) { rebuild(); }}),
                  QStringLiteral("exceptionExplanation")));
        return box;
    };
    const QString path = QStringLiteral("/api/network-documentation/obligations/") +
                         pathSegment(js(obligation, "id")) + QStringLiteral("/exceptions");
    Action send = [this, path, reason, explanation]() -> QCoro::Task<> {
        const Json body = {{"reasonType", reason->toStdString()},
                           {"explanation", explanation->text().toStdString()}};
        co_await call(QStringLiteral("POST"), path, body);
    };
    DialogOptions options;
    // Spaces at the ends don't count: "too busy" has 8 characters and keeps the request blocked,
    // "lab delayed" has 11 and lets it through. The text itself is sent as typed.
    options.enabled = [explanation] { return explanation->text().trimmed().size() >= 10; };
    const bool ok =
        co_await dialog(QStringLiteral("Request a documentation exception"), std::move(build),
                        QStringLiteral("Send request"), std::move(send), options);
    if (!ok || !self)
        co_return;
    self->toast(QStringLiteral("Exception request sent for review"));
    co_await self->_load();
}

void VisitDocumentationStatus::rebuild() {
    clearLayout(_box);
    QPointer<VisitDocumentationStatus> self(this);
    const JsonList obligations = record ? jl(jv(*record, "obligations")) : JsonList{};
    // Three things must hold: a record was loaded, its network value is true, and it lists an
    // obligation. Otherwise the panel stays hidden with an empty layout.
    const bool shown = record && jv(*record, "network") == Json(true) && !obligations.isEmpty();
    setVisible(shown);
    if (!shown)
        return;
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    auto* refresh = btn(QString(),
                        [self] {
                            if (self)
                                self->_load();
                        },
                        {.icon = QStringLiteral("view-refresh")});
    refresh->setObjectName(QStringLiteral("documentationRefresh"));
    refresh->setFlat(true);
    v->addWidget(line(
        {iconLabel(QStringLiteral("check_box"), 16, Theme::muted),
         plain(QStringLiteral("Network documentation status"), QStringLiteral("font-weight:600;")),
         nullptr, refresh}));
    for (int i = 0; i < obligations.size(); ++i) {
        // Copied, because the exception button's handler needs the obligation after this method
        // and its local list are gone.
        const Json o = obligations[i];
        QList<QWidget*> row{plain(serviceLabel(js(o, "serviceType")), {},
                                  QStringLiteral("obligationService%1").arg(i)),
                            named(webBadge(statusLabel(js(o, "status"))),
                                  QStringLiteral("obligationStatus%1").arg(i))};
        if (!jv(o, "pendingReason").is_null())
            row << grey(QStringLiteral("waiting for results"));
        // The labels of the missing items are joined into one text, so Diagnosis and Plan read
        // "Outstanding: Diagnosis; Plan"; with none missing the text is left out.
        QStringList missing;
        for (const Json& m : jl(jv(o, "missing")))
            missing << js(m, "label");
        if (!missing.isEmpty())
            row << grey(QStringLiteral("Outstanding: ") + missing.join(QStringLiteral("; ")),
                        QStringLiteral("obligationMissing%1").arg(i));
        row << nullptr;
        if (mayAskException(o))
            row << named(btn(QStringLiteral("Request exception"),
                             [self, o] {
                                 if (self)
                                     self->_exception(o);
                             }),
                         QStringLiteral("requestException%1").arg(i));
        v->addWidget(line(row));
    }
    v->addWidget(grey(QStringLiteral("Shows whether required documentation is present. It is not "
                                     "a judgement of clinical quality.")));
    _box->addWidget(webCard(body));
}
