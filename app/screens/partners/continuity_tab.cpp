/*
 * Shows a queue of follow-ups, reviews and transfers as cards and sends the transfer requests made
 * from them. The reply holds the policy, the counts and the records by section, so a change of
 * section is just a redraw, while a search fetches again after a short delay. Actions on cards and
 * on the policy go through _do, which marks a key as busy, sends, reloads and frees the key.
 * _rebuild keeps the frame with the search field, and _fill replaces the head and the cards inside
 * it. The free functions derive texts, paths and request bodies from a record.
 */
#include "screens/partners/continuity_tab.h"

#include "api/desktop_api.h"
#include "kit/layouts.h"
#include "screens/network/network_ui.h"
#include "screens/partners/partner_ui.h"
#include "screens/partners/responsibility_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace partners {

// The order here is the order of the buttons. The keys must match the reply, since they look up
// both the count and the records of a section. The list is static, so the returned reference stays
// valid.
const QList<QPair<QString, QString>>& continuitySections() {
    static const QList<QPair<QString, QString>> sections = {
        {QStringLiteral("UNAVAILABLE_FOLLOW_UPS"), QStringLiteral("Follow-ups needing a doctor")},
        {QStringLiteral("UNASSIGNED_REVIEWS"), QStringLiteral("Reviews needing a doctor")},
        {QStringLiteral("PREFERRED_UNAVAILABLE"), QStringLiteral("Preferred doctor unavailable")},
        {QStringLiteral("AWAITING_PATIENT"), QStringLiteral("Waiting for patient")},
        {QStringLiteral("AWAITING_DOCTOR"), QStringLiteral("Waiting for doctor")},
        {QStringLiteral("DECLINED"), QStringLiteral("Declined")},
        {QStringLiteral("COMPLETED"), QStringLiteral("Completed")}};
    return sections;
}

QString continuityPath(const QString& search) {
    QString path = QStringLiteral("/api/network/care-continuity");
    if (!search.isEmpty())
        path += QStringLiteral("?q=") + QString::fromLatin1(QUrl::toPercentEncoding(search))
                                            .replace(QStringLiteral("%20"), QStringLiteral("+"));
    return path;
}

QString transferTypeFor(const QString& kind) {
    if (kind == QLatin1String("FOLLOW_UP"))
        return QStringLiteral("FOLLOW_UP_TRANSFER");
    if (kind == QLatin1String("RESULT_REVIEW"))
        return QStringLiteral("RESULT_REVIEW_TRANSFER");
    // Any other kind, or none, is treated as a doctor who is not available.
    return QStringLiteral("PRACTITIONER_UNAVAILABLE");
}

Json transferBody(const Json& item, const QString& doctorId) {
    const QString kind = js(item, "kind");
    Json body = {{"patientId", jv(item, "patientId")},
                 {"toPractitionerId", doctorId.toStdString()},
                 {"fromPractitionerId", jv(item, "practitionerId")},
                 {"transferType", transferTypeFor(kind).toStdString()}};
    // The record's id goes under a name that fits its kind. A follow-up with id 7 sends followUpId
    // 7, a result review sends resultId, and other kinds send neither.
    if (kind == QLatin1String("FOLLOW_UP"))
        body["followUpId"] = jv(item, "id");
    else if (kind == QLatin1String("RESULT_REVIEW"))
        body["resultId"] = jv(item, "id");
    body["reason"] = "Arranged by the clinic";
    return body;
}

bool isTransfer(const Json& record) {
    // A transfer is told from other queue records by having a "to" key. continuityLine and _card
    // both rely on this to choose their layout.
    return record.is_object() && record.contains("to");
}

bool transferWaiting(const Json& transfer) {
    // In these two states a request is still open, and _card offers to reassign or cancel it. With
    // any other status the card has no buttons.
    const QString s = js(transfer, "status");
    return s == QLatin1String("AWAITING_PATIENT_CONFIRMATION") ||
           s == QLatin1String("AWAITING_PRACTITIONER_ACCEPTANCE");
}

QString sectionCaption(const QString& name, const Json& counts, const QString& key) {
    const Json& n = jv(counts, key.toStdString());
    // A count of 3 for "Declined" gives "Declined (3)".
    return name + QStringLiteral(" (") + QString::number(static_cast<qint64>(jn(n))) +
           QLatin1Char(')');
}

QString continuityLine(const Json& r) {
    if (isTransfer(r)) {
        QString out = js(r, "typeLabel") + QStringLiteral(": ");
        // Without a doctor to transfer from, the name and the arrow are left out and the line goes
        // straight to the new doctor.
        if (jv(r, "from").is_object())
            out += js(jv(r, "from"), "name") + QStringLiteral(" → ");
        return out + js(jv(r, "to"), "name") + QStringLiteral(" · requested ") +
               jd(jv(r, "requestedAt"));
    }
    QString out = js(r, "practitionerName");
    if (!jv(r, "dueDate").is_null())
        out += QStringLiteral(" · due ") + jd(jv(r, "dueDate"));
    return out + QStringLiteral(" · since ") + jd(jv(r, "since"));
}

ContinuityTab::ContinuityTab(DesktopApi& api, int searchDelayMs, QWidget* parent)
    : QWidget(parent), _api(api), _searchTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("continuityTab"));
    // Single shot, and started again at each edit, so one load follows the last key. With a delay
    // of 300 ms, keys at 0, 100 and 200 ms give one load at 500 ms.
    _searchTimer->setSingleShot(true);
    _searchTimer->setInterval(searchDelayMs);
    connect(_searchTimer, &QTimer::timeout, this, [this] { _load(); });
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _rebuild();
    _load();
    _loadDoctors();
}

ContinuityTab::~ContinuityTab() {
    // The timer is a child and is deleted later, by the base class. Stopping it here keeps a
    // waiting search from starting a load during destruction.
    _searchTimer->stop();
}

QCoro::Task<> ContinuityTab::_loadDoctors() {
    QPointer<ContinuityTab> self(this);
    try {
        const QByteArray bytes =
            co_await _api.sendBytes(QStringLiteral("/api/network/care-continuity/doctors"));
        if (!self)
            co_return;
        const Json list = jsonDecodeBytes(bytes);
        // A reply that is not a list leaves the pickers without doctors.
        doctors = list.is_array() ? jl(list) : JsonList{};
        _rebuild();
    } catch (...) {
        // the pickers then offer only "Choose a doctor"
    }
}

QCoro::Task<> ContinuityTab::_load() {
    QPointer<ContinuityTab> self(this);
    // A search can start a load while another waits. The number lets the latest one through,
    // whatever order the replies come in.
    const int mine = ++_loads;
    try {
        const Json fresh = co_await call(QStringLiteral("GET"), continuityPath(searchText));
        if (!self || mine != _loads)
            co_return;
        reply = fresh;
        error.reset();
    } catch (...) {
        if (!self || mine != _loads)
            co_return;
        // The last reply is kept, but the error is passed to careTabWaits at the next redraw.
        error = err(std::current_exception());
    }
    _rebuild();
}

// The arguments are taken by value because they are needed after the caller has returned.
QCoro::Task<> ContinuityTab::_do(QString busyKey, QString method, QString path, Json body,
                                 QString okText) {
    QPointer<ContinuityTab> self(this);
    // The key is set and drawn before anything is sent, so the buttons that depend on it are off
    // at once and a second click cannot send the request again.
    busy.insert(busyKey);
    _rebuild();
    Action act = [this, method, path, body]() -> QCoro::Task<> {
        co_await call(method, path, body);
        // The reload is part of the action, so the key stays busy until the fresh list is in. If
        // the call throws, this step is skipped.
        co_await _load();
    };
    co_await run(act, okText);
    if (!self)
        co_return;
    // The result of run is not looked at: the key is freed after success and failure alike, so the
    // user can try again.
    busy.remove(busyKey);
    _rebuild();
}

void ContinuityTab::_rebuild() {
    // _fill reads *reply without testing it, so this early return has to cover the case in which
    // there is no reply.
    if (careTabWaits(_column, _frame, error, reply.has_value(), QStringLiteral("contRetry"),
                     [this] { _load(); }))
        return;
    // The frame is built once and then kept. A search field made anew with each reply would lose
    // the cursor while the user types.
    if (!_frame) {
        clearLayout(_column);
        _frame = new QWidget;
        auto* v = new QVBoxLayout(_frame);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(10);
        auto* head = new QWidget;
        _head = new QVBoxLayout(head);
        _head->setContentsMargins(0, 0, 0, 0);
        _head->setSpacing(10);
        v->addWidget(head);
        // An edit stores the text and restarts the timer. The request itself starts when the timer
        // runs out.
        QWidget* field = tf(search, TfOptions{QStringLiteral("Search by patient name or code"), 1,
                                              false, [this](QString t) {
                                                  searchText = t;
                                                  _searchTimer->start();
                                              }});
        field->setObjectName(QStringLiteral("contSearch"));
        v->addWidget(field);
        auto* list = new QWidget;
        _list = new QVBoxLayout(list);
        _list->setContentsMargins(0, 0, 0, 0);
        _list->setSpacing(8);
        v->addWidget(list);
        _column->addWidget(_frame);
        _column->addStretch(1);
    }
    _fill();
}

void ContinuityTab::_fill() {
    clearLayout(_head);
    const bool required =
        jv(jv(*reply, "policy"), "practitionerTransferAcceptanceRequired") == Json(true);
    QCheckBox* policy = tick(
        QStringLiteral("Doctors must accept a transfer before the patient is asked to confirm"),
        required, QStringLiteral("contPolicy"));
    policy->setEnabled(!busy.contains(QStringLiteral("policy")));
    // The click sends the opposite of the value in the reply, and the box is drawn again from the
    // reply afterwards, so a failed save shows the stored setting. The clicked signal comes from
    // the user's action and not from setting the box in code.
    connect(policy, &QCheckBox::clicked, this, [this, required] {
        _do(QStringLiteral("policy"), QStringLiteral("PUT"),
            QStringLiteral("/api/network/care-continuity/policy"),
            Json{{"practitionerTransferAcceptanceRequired", !required}},
            QStringLiteral("Policy saved"));
    });
    _head->addWidget(NetKit::section(
        QStringLiteral("Care continuity"),
        {grey(QStringLiteral("Patients are not assigned to a doctor. Use this queue when a doctor "
                             "is no longer available. The patient always confirms what is "
                             "shared.")),
         policy}));
    QList<QWidget*> buttons;
    for (const auto& [key, name] : continuitySections()) {
        QPushButton* b = btn(sectionCaption(name, jv(*reply, "counts"), key),
                             [this, k = key] {
                                 // The records of this section are already in the reply, so no
                                 // request is needed.
                                 section = k;
                                 _rebuild();
                             },
                             {.primary = section == key});
        b->setObjectName(QStringLiteral("contSection_") + key);
        buttons << b;
    }
    _head->addWidget(wrap(buttons));

    clearLayout(_list);
    const JsonList records = jl(jv(jv(*reply, "sections"), section.toStdString()));
    if (records.isEmpty())
        _list->addWidget(grey(QStringLiteral("Nothing here."), QStringLiteral("contNothing")));
    for (const Json& r : records)
        _list->addWidget(_card(r));
}

QWidget* ContinuityTab::_doctor(const Json& record) {
    const QString id = recordId(jv(record, "id"));
    // The picker is made anew at each _fill. The choice is kept in chosen under the record's id,
    // or it would be lost with the next redraw.
    QComboBox* d = dd(chosen.value(id),
                      doctorOptions(doctors, QStringLiteral("Choose a doctor"),
                                    recordId(jv(record, "practitionerId"))),
                      [this, id](QString v) {
                          if (v.isEmpty())
                              chosen.remove(id);
                          else
                              chosen[id] = v;
                          // Redraws because _card turns the sending buttons on or off by whether a
                          // doctor is chosen.
                          _rebuild();
                      });
    d->setObjectName(QStringLiteral("contDoctor_") + id);
    return d;
}

QWidget* ContinuityTab::_card(const Json& r) {
    const QString id = recordId(jv(r, "id"));
    const bool transfer = isTransfer(r);
    // Transfers carry their badge text in statusLabel, other records in label.
    QLabel* badge = new QLabel(transfer ? js(r, "statusLabel") : js(r, "label"));
    badge->setStyleSheet(
        QStringLiteral("border:1px solid #94A3B8;border-radius:9px;padding:1px 8px;"
                       "font-size:12px;color:#334155;"));
    QWidget* first =
        spread(row({strong(js(r, "patientName")),
                    grey(QStringLiteral("(") + js(r, "patientCode") + QLatin1Char(')'))}),
               badge);
    QList<QWidget*> items = {first, grey(continuityLine(r), QStringLiteral("contLine"))};
    // Sending needs a chosen doctor and no running action for this record. Cancelling needs just
    // the second, as it names no doctor.
    const bool free = !busy.contains(id);
    const bool picked = !chosen.value(id).isEmpty();
    const QString base = QStringLiteral("/api/network/care-transfers");
    // There are three cases: a record without a transfer can be sent to the patient, an open
    // transfer can be reassigned or cancelled, and a closed one is shown without controls.
    if (!transfer) {
        QPushButton* ask =
            btn(QStringLiteral("Ask the patient to confirm"),
                [this, id, r] {
                    // The doctor is read from chosen at the click, while the record was copied
                    // when the card was drawn.
                    _do(id, QStringLiteral("POST"), QStringLiteral("/api/network/care-transfers"),
                        transferBody(r, chosen.value(id)),
                        QStringLiteral("Request sent to the patient"));
                },
                {.primary = true});
        ask->setObjectName(QStringLiteral("contAsk_") + id);
        ask->setEnabled(picked && free);
        items << row({_doctor(r), ask}, false);
    } else if (transferWaiting(r)) {
        // For a transfer with id 7 the two actions go to "/api/network/care-transfers/7/reassign"
        // and "/api/network/care-transfers/7/cancel".
        const QString path = base + QLatin1Char('/') + id;
        QPushButton* other = btn(QStringLiteral("Choose a different doctor"), [this, id, path] {
            _do(id, QStringLiteral("POST"), path + QStringLiteral("/reassign"),
                Json{{"toPractitionerId", chosen.value(id).toStdString()}},
                QStringLiteral("New request created"));
        });
        other->setObjectName(QStringLiteral("contOther_") + id);
        other->setEnabled(picked && free);
        QPushButton* cancel = btn(QStringLiteral("Cancel"), [this, id, path] {
            _do(id, QStringLiteral("POST"), path + QStringLiteral("/cancel"), Json::object(),
                QStringLiteral("Request cancelled"));
        });
        cancel->setObjectName(QStringLiteral("contCancel_") + id);
        cancel->setEnabled(free);
        items << row({_doctor(r), other, cancel}, false);
    }
    return box(items, QStringLiteral("contCard"));
}

} // namespace partners
