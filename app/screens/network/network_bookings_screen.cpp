#include "screens/network/network_bookings_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/layouts.h"
#include "kit/network_kit.h"
#include "kit/roles.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "screens/network/network_logic.h"
#include "screens/network/network_ui.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using network::bold;
using network::grey;
using network::NetDialog;

namespace {

const QStringList& bookingStatuses() {
    static const QStringList words = {QStringLiteral("REQUESTED"), QStringLiteral("ACCEPTED"),
                                      QStringLiteral("CHECKED_IN"), QStringLiteral("CANCELLED"),
                                      QStringLiteral("NO_SHOW")};
    return words;
}

QString bookingPath(const Json& booking, const QString& tail = {}) {
    return QStringLiteral("/api/network-bookings/") + pathSegment(js(booking, "id")) + tail;
}

} // namespace

NetworkBookingsScreen::NetworkBookingsScreen(DesktopApi& api, std::optional<QString> role,
                                             std::function<void()> onOpenQueue, QWidget* parent)
    : QWidget(parent), api(api), role(std::move(role)), onOpenQueue(std::move(onOpenQueue)) {
    setObjectName(QStringLiteral("NetworkBookingsScreen"));
    QVBoxLayout* col = scrollPage(this, kPageMargin);
    _root = new QVBoxLayout;
    _root->setSpacing(12);
    col->addLayout(_root);
    col->addStretch();
    rebuild();
    _load();
}

QCoro::Task<Json> NetworkBookingsScreen::_call(QString path, QString method,
                                               std::optional<Json> body) {
    co_return co_await api.sendJson(method, path, true, std::move(body));
}

JsonList NetworkBookingsScreen::_list(const Json& value) {
    return jl(value);
}

QCoro::Task<> NetworkBookingsScreen::_load() {
    QPointer<NetworkBookingsScreen> self(this);
    // Overlapping loads: the latest request's replies win.
    const quint64 mine = ++_loadRequest;
    loading = true;
    error.reset();
    rebuild();
    const QString path = network::bookingsPath(statusFilter, dateFilter);
    Action steps = [this, self, mine, path]() -> QCoro::Task<> {
        const Json b = co_await _call(path);
        if (!self)
            co_return;
        const Json p = co_await _call(QStringLiteral("/api/network-bookings/participation"));
        if (!self)
            co_return;
        Json r = Json::object();
        try {
            r = co_await _call(QStringLiteral("/api/service-requests"));
        } catch (...) {
            // A failed service-request list is an empty one.
        }
        if (!self || mine != _loadRequest)
            co_return;
        bookings = _list(jv(b, "bookings"));
        participation = p;
        requests = _list(jv(r, "requests"));
    };
    const auto onError = [this, self, mine](QString text) {
        if (self && mine == _loadRequest)
            error = text;
    };
    co_await attempt(this, std::move(steps), onError);
    if (!self || mine != _loadRequest)
        co_return;
    loading = false;
    rebuild();
}

QCoro::Task<bool> NetworkBookingsScreen::_act(Action action, QString okText) {
    if (busy)
        co_return false;
    QPointer<NetworkBookingsScreen> self(this);
    busy = true;
    error.reset();
    rebuild();
    const auto onError = [this, self](QString text) {
        if (!self)
            return;
        error = text;
        rebuild();
    };
    const bool ok = co_await attempt(this, std::move(action), onError);
    if (!self)
        co_return ok;
    busy = false;
    rebuild();
    if (ok) {
        error.reset();
        co_await _load();
        if (self)
            Toaster::show(this, okText);
    }
    co_return ok;
}

// ---- Booking actions ----

QCoro::Task<> NetworkBookingsScreen::_bookingAction(Json booking, QString key) {
    QPointer<NetworkBookingsScreen> self(this);
    if (busy)
        co_return;
    const auto post = [this](QString path, Json body) -> Action {
        return [this, path, body]() -> QCoro::Task<> {
            co_await _call(path, QStringLiteral("POST"), body);
        };
    };
    if (key == QLatin1String("accept")) {
        Action send = post(bookingPath(booking, QStringLiteral("/accept")), Json::object());
        co_await _act(std::move(send), QStringLiteral("Booking accepted"));
    } else if (key == QLatin1String("match")) {
        co_await _match(booking);
    } else if (key == QLatin1String("checkIn")) {
        Action send = post(bookingPath(booking, QStringLiteral("/check-in")), Json::object());
        co_await _act(std::move(send), QStringLiteral("Patient checked in"));
    } else if (key == QLatin1String("emergency")) {
        DialogBuilder body = [](std::function<void()>) -> QWidget* {
            return grey(QStringLiteral("Check the patient in now as an emergency? A provisional "
                                       "record is registered when none is matched."),
                        13);
        };
        DialogOptions options{.name = QStringLiteral("emergencyConfirm")};
        if (!co_await confirmed(*this, QStringLiteral("Emergency check-in"), std::move(body),
                                QStringLiteral("Check in"), std::move(options)) ||
            !self)
            co_return;
        const Json emergency = {{"emergency", true}};
        Action send = post(bookingPath(booking, QStringLiteral("/check-in")), emergency);
        co_await _act(std::move(send), QStringLiteral("Emergency check-in recorded"));
    } else if (key == QLatin1String("reschedule")) {
        const std::optional<QDateTime> at = parseIsoDateTime(js(booking, "scheduledFor"));
        const QDate day = at ? at->date() : QDate::currentDate();
        const std::optional<QDate> date = co_await Pickers::date(this, day);
        if (!date || !self)
            co_return;
        const QTime initial = at ? at->time() : QTime(9, 0);
        const std::optional<QTime> time = co_await Pickers::time(this, initial);
        if (!time || !self)
            co_return;
        const QString when = QDateTime(*date, *time).toUTC().toString(Qt::ISODateWithMs);
        const Json moved = {{"scheduledFor", when.toStdString()}};
        Action send = post(bookingPath(booking, QStringLiteral("/reschedule")), moved);
        co_await _act(std::move(send), QStringLiteral("Booking rescheduled"));
    } else if (key == QLatin1String("cancel")) {
        FormDialogOptions options{.okLabel = QStringLiteral("Cancel booking")};
        const QStringList fields{QStringLiteral("Reason")};
        const auto values =
            co_await formDialog(this, QStringLiteral("Cancel booking"), fields, std::move(options));
        if (!values || !self)
            co_return;
        const QString reason = values->value(QStringLiteral("Reason"));
        const Json why = {{"reason", reason.toStdString()}};
        Action send = post(bookingPath(booking, QStringLiteral("/cancel")), why);
        co_await _act(std::move(send), QStringLiteral("Booking cancelled"));
    } else if (key == QLatin1String("noShow")) {
        Action send = post(bookingPath(booking, QStringLiteral("/no-show")), Json::object());
        co_await _act(std::move(send), QStringLiteral("Marked as no-show"));
    } else if (key == QLatin1String("openVisit")) {
        if (onOpenQueue)
            onOpenQueue();
    } else if (key == QLatin1String("history")) {
        const QString id = js(booking, "id");
        if (history.contains(id)) {
            history.remove(id);
            rebuild();
        } else {
            co_await _history(id);
        }
    }
}

QCoro::Task<> NetworkBookingsScreen::_history(QString id) {
    QPointer<NetworkBookingsScreen> self(this);
    auto reply = std::make_shared<Json>();
    Action fetch = [this, id, reply]() -> QCoro::Task<> {
        *reply = co_await _call(QStringLiteral("/api/network-bookings/") + pathSegment(id));
    };
    const auto onError = [this, self](QString text) {
        if (self)
            error = text;
    };
    const bool ok = co_await attempt(this, std::move(fetch), onError);
    if (!self)
        co_return;
    if (ok)
        history.insert(id, _list(jv(*reply, "history")));
    rebuild();
}

QCoro::Task<> NetworkBookingsScreen::_participate(QString status) {
    QPointer<NetworkBookingsScreen> self(this);
    DialogBuilder body = [status](std::function<void()>) -> QWidget* {
        return grey(QStringLiteral("Set the hospital's participation in network bookings to ") +
                        NetKit::friendly(Json(status.toStdString())).toLower() +
                        QStringLiteral("?"),
                    13);
    };
    DialogOptions options{.name = QStringLiteral("participationConfirm")};
    if (!co_await confirmed(*this, QStringLiteral("Network bookings"), std::move(body),
                            QStringLiteral("Confirm"), std::move(options)) ||
        !self)
        co_return;
    const Json payload = {{"status", status.toStdString()}};
    Action put = [this, payload]() -> QCoro::Task<> {
        co_await _call(QStringLiteral("/api/network-bookings/participation"), QStringLiteral("PUT"),
                       payload);
    };
    co_await _act(std::move(put), QStringLiteral("Participation updated"));
}

QCoro::Task<> NetworkBookingsScreen::_loadGaps() {
    QPointer<NetworkBookingsScreen> self(this);
    auto reply = std::make_shared<Json>();
    Action fetch = [this, reply]() -> QCoro::Task<> {
        *reply = co_await _call(QStringLiteral("/api/network-bookings/documentation-gaps"));
    };
    const auto onError = [this, self](QString text) {
        if (self)
            error = text;
    };
    const bool ok = co_await attempt(this, std::move(fetch), onError);
    if (!self)
        co_return;
    if (ok)
        gaps = *reply;
    rebuild();
}

QCoro::Task<> NetworkBookingsScreen::_pickDateFilter() {
    QPointer<NetworkBookingsScreen> self(this);
    const QString initial = dateFilter.isEmpty() ? NetKit::today() : dateFilter;
    const std::optional<QString> picked = co_await pickDate(initial);
    if (!picked || !self)
        co_return;
    dateFilter = *picked;
    co_await _load();
}

// ---- Matching a booking to a patient ----

QCoro::Task<> NetworkBookingsScreen::_match(Json booking) {
    QPointer<NetworkBookingsScreen> self(this);
    struct MatchState {
        std::optional<JsonList> candidates;
        bool asked = false;
    };
    auto state = std::make_shared<MatchState>();
    auto* dialog = new NetDialog(this, QStringLiteral("matchDialog"), 480);
    QPointer<NetDialog> guard(dialog);
    dialog->title = [] {
        QLabel* t = bold(QStringLiteral("Match or register patient"), 18);
        t->setObjectName(QStringLiteral("dialogTitle"));
        return t;
    };
    auto choice = std::make_shared<std::optional<Json>>();
    const bool disabled = busy;
    dialog->content = [this, self, guard, state, choice, disabled, booking]() -> QWidget* {
        if (!state->asked) {
            state->asked = true;
            replyThen(
                this, _call(bookingPath(booking, QStringLiteral("/candidates"))),
                [state, guard](Json reply) {
                    state->candidates = _list(jv(reply, "candidates"));
                    if (guard)
                        guard->rebuild();
                },
                [state, guard] {
                    // A failed search shows as no candidates; registering stays possible.
                    state->candidates = JsonList{};
                    if (guard)
                        guard->rebuild();
                });
        }
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(
            grey(QStringLiteral("Only records at this hospital are shown. Confirm identity "
                                "with the patient before choosing. Nothing is merged "
                                "automatically."),
                 13));
        if (!state->candidates) {
            v->addWidget(grey(QStringLiteral("Looking for possible matches…"), 13));
            return w;
        }
        if (state->candidates->isEmpty()) {
            QLabel* none =
                grey(QStringLiteral("No existing record at this hospital looks like a match."), 13);
            none->setObjectName(QStringLiteral("noCandidates"));
            v->addWidget(none);
        }
        int i = 0;
        for (const Json& c : *state->candidates) {
            auto* box = new QFrame;
            box->setProperty("kit", QStringLiteral("card"));
            auto* h = new QHBoxLayout(box);
            auto* words = new QVBoxLayout;
            words->addWidget(bold(js(c, "name")));
            QString line = js(c, "patientCode");
            if (!js(c, "dateOfBirth").isEmpty())
                line += QStringLiteral(" · ") + js(c, "dateOfBirth");
            QLabel* l = grey(line);
            l->setObjectName(QStringLiteral("candidateLine%1").arg(i));
            words->addWidget(l);
            h->addLayout(words, 1);
            QPushButton* pick =
                btn(QStringLiteral("This is the patient"),
                    disabled ? std::function<void()>() : std::function<void()>([guard, choice, c] {
                        *choice = Json{{"patientId", jv(c, "patientId")}};
                        if (guard)
                            guard->done(QDialog::Accepted);
                    }),
                    {.primary = true});
            pick->setObjectName(QStringLiteral("pickCandidate%1").arg(i++));
            h->addWidget(pick);
            v->addWidget(box);
        }
        return w;
    };
    QPushButton* provisional =
        dialog->addButton(QStringLiteral("Register as new provisional patient"),
                          QStringLiteral("registerProvisional"), true, [guard, choice] {
                              *choice = Json{{"createProvisional", true}};
                              if (guard)
                                  guard->done(QDialog::Accepted);
                          });
    provisional->setEnabled(!disabled);
    co_await dialog->showAndWait();
    if (!self || !*choice)
        co_return;
    const Json body = **choice;
    const QString okText = body.contains("createProvisional")
                               ? QStringLiteral("Provisional patient registered")
                               : QStringLiteral("Patient record matched");
    const QString path = bookingPath(booking, QStringLiteral("/associate-patient"));
    Action associate = [this, path, body]() -> QCoro::Task<> {
        co_await _call(path, QStringLiteral("POST"), body);
    };
    co_await _act(std::move(associate), okText);
}

// ---- Layout ----

QWidget* NetworkBookingsScreen::_participationCard() {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    head->addWidget(bold(QStringLiteral("Participation in network bookings"), 15), 1);
    const Json p = participation.value_or(Json::object());
    QLabel* badge = NetKit::nbadge(jv(p, "status"));
    badge->setObjectName(QStringLiteral("participationStatus"));
    head->addWidget(badge);
    v->addLayout(head);
    if (!js(p, "changedAt").isEmpty())
        v->addWidget(grey(QStringLiteral("Changed ") + dayDateTime(jv(p, "changedAt")) +
                          (js(p, "changedByName").isEmpty()
                               ? QString()
                               : QStringLiteral(" by ") + js(p, "changedByName"))));
    if (role && networkParticipationRoles().contains(*role)) {
        QPointer<NetworkBookingsScreen> self(this);
        QList<QWidget*> buttons;
        for (const auto& [status, label] : QList<QPair<QString, QString>>{
                 {QStringLiteral("ACCEPTED"), QStringLiteral("Take part")},
                 {QStringLiteral("SUSPENDED"), QStringLiteral("Suspend")},
                 {QStringLiteral("WITHDRAWN"), QStringLiteral("Withdraw")}}) {
            QPushButton* b = btn(label,
                                 busy || js(p, "status") == status
                                     ? std::function<void()>()
                                     : std::function<void()>([self, status = status] {
                                           if (self)
                                               self->_participate(status);
                                       }),
                                 {.primary = status == QLatin1String("ACCEPTED")});
            b->setObjectName(QStringLiteral("participation_") + status);
            buttons << b;
        }
        v->addWidget(network::wrapRow(buttons));
    }
    return webCard(body, 16);
}

QWidget* NetworkBookingsScreen::_serviceRequests() {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(bold(QStringLiteral("Service requests"), 15));
    for (const Json& r : requests) {
        auto* line = new QHBoxLayout;
        line->addWidget(
            bold(js(r, "serviceName").isEmpty() ? js(r, "reference") : js(r, "serviceName")), 1);
        line->addWidget(NetKit::nbadge(jv(r, "status")));
        v->addLayout(line);
    }
    return webCard(body, 16);
}

QWidget* NetworkBookingsScreen::_card(const Json& booking, int index) {
    QPointer<NetworkBookingsScreen> self(this);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("booking%1").arg(index));
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* head = new QHBoxLayout;
    QLabel* name = bold(js(booking, "patientName"), 15);
    name->setObjectName(QStringLiteral("bookingPatient%1").arg(index));
    head->addWidget(name, 1);
    QLabel* badge = NetKit::nbadge(jv(booking, "bookingStatus"));
    badge->setObjectName(QStringLiteral("bookingStatus%1").arg(index));
    head->addWidget(badge);
    v->addLayout(head);
    QStringList what;
    for (const char* key : {"serviceName", "practitionerName", "reference"})
        if (!js(booking, key).isEmpty())
            what << js(booking, key);
    if (!what.isEmpty())
        v->addWidget(grey(what.join(QStringLiteral(" · ")), 13));
    v->addWidget(grey(QStringLiteral("Appointment ") + dayDateTime(jv(booking, "scheduledFor")) +
                          (js(booking, "patientPhone").isEmpty()
                               ? QString()
                               : QStringLiteral(" · ") + js(booking, "patientPhone")),
                      13));
    if (!js(booking, "hospitalPatientId").isEmpty()) {
        QLabel* record = grey(js(booking, "patientRecordKind") == QLatin1String("PROVISIONAL")
                                  ? QStringLiteral("Provisional patient record")
                                  : QStringLiteral("Existing patient record"),
                              13);
        record->setObjectName(QStringLiteral("bookingRecord%1").arg(index));
        v->addWidget(record);
    }
    static const QMap<QString, QString> labels = {
        {QStringLiteral("accept"), QStringLiteral("Accept booking")},
        {QStringLiteral("match"), QStringLiteral("Match or register patient")},
        {QStringLiteral("checkIn"), QStringLiteral("Confirm arrival and check in")},
        {QStringLiteral("emergency"), QStringLiteral("Emergency check-in")},
        {QStringLiteral("reschedule"), QStringLiteral("Reschedule")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel")},
        {QStringLiteral("noShow"), QStringLiteral("No-show")},
        {QStringLiteral("openVisit"), QStringLiteral("Open visit")},
        {QStringLiteral("history"), QStringLiteral("History")},
    };
    const QString id = js(booking, "id");
    QList<QWidget*> buttons;
    for (const QString& key : network::bookingActions(booking, QDateTime::currentDateTime())) {
        QString label = labels.value(key);
        if (key == QLatin1String("history") && history.contains(id))
            label = QStringLiteral("Hide history");
        // History and the visit need no runner; the changes wait while one runs.
        const bool change = key != QLatin1String("history") && key != QLatin1String("openVisit");
        QPushButton* b = btn(
            label,
            change && busy ? std::function<void()>() : std::function<void()>([self, booking, key] {
                if (self)
                    self->_bookingAction(booking, key);
            }),
            {.primary = key == QLatin1String("accept") || key == QLatin1String("checkIn") ||
                        key == QLatin1String("match"),
             .danger = key == QLatin1String("emergency")});
        b->setObjectName(QStringLiteral("%1%2").arg(key).arg(index));
        buttons << b;
    }
    v->addWidget(network::wrapRow(buttons));
    if (history.contains(id)) {
        const JsonList& events = history[id];
        if (events.isEmpty())
            v->addWidget(grey(QStringLiteral("No history yet."), 12));
        for (const Json& e : events) {
            QString line = dayDateTime(jv(e, "at")) + QStringLiteral(" · ") +
                           NetKit::friendly(jv(e, "action"));
            if (!js(e, "toStatus").isEmpty())
                line += QStringLiteral(" → ") + NetKit::friendly(jv(e, "toStatus"));
            if (!js(e, "byName").isEmpty())
                line += QStringLiteral(" · ") + js(e, "byName");
            if (!js(e, "notes").isEmpty())
                line += QStringLiteral(" · ") + js(e, "notes");
            v->addWidget(grey(line, 12));
        }
    }
    return webCard(body, 14);
}

void NetworkBookingsScreen::rebuild() {
    clearLayout(_root);
    QPointer<NetworkBookingsScreen> self(this);
    QPushButton* refresh = btn(QStringLiteral("Refresh"),
                               loading ? std::function<void()>() : std::function<void()>([self] {
                                   if (self)
                                       self->_load();
                               }),
                               {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("bookingsRefresh"));
    _root->addWidget(pageHeader(QStringLiteral("Network bookings"),
                                QStringLiteral("Bookings patients made through the network"),
                                {refresh}));
    if (error) {
        auto* box = new QLabel(*error);
        box->setObjectName(QStringLiteral("bookingsError"));
        box->setTextFormat(Qt::PlainText);
        box->setWordWrap(true);
        box->setStyleSheet(QStringLiteral("background:#FEE2E2;color:#991B1B;padding:10px;"
                                          "border-radius:6px;"));
        _root->addWidget(box);
    }
    if (participation)
        _root->addWidget(_participationCard());

    Options statuses{{QString(), QStringLiteral("All statuses")}};
    for (const QString& s : bookingStatuses())
        statuses.append({s, NetKit::friendly(Json(s.toStdString()))});
    QComboBox* status = dd(statusFilter, statuses, [self](QString value) {
        if (!self)
            return;
        self->statusFilter = value;
        self->_load();
    });
    status->setObjectName(QStringLiteral("bookingStatusFilter"));
    status->setFixedWidth(180);
    QPushButton* date = btn(dateFilter.isEmpty() ? QStringLiteral("Any date") : dateFilter, [self] {
        if (self)
            self->_pickDateFilter();
    });
    date->setObjectName(QStringLiteral("bookingDateFilter"));
    QList<QWidget*> filters{status, date};
    if (!dateFilter.isEmpty()) {
        QPushButton* clear = btn(QStringLiteral("All dates"), [self] {
            if (!self)
                return;
            self->dateFilter.clear();
            self->_load();
        });
        clear->setObjectName(QStringLiteral("bookingDateClear"));
        filters << clear;
    }
    if (role && networkDocumentationGapRoles().contains(*role)) {
        QPushButton* g = btn(QStringLiteral("Documentation gaps"), [self] {
            if (self)
                self->_loadGaps();
        });
        g->setObjectName(QStringLiteral("documentationGaps"));
        filters << g;
    }
    _root->addWidget(network::wrapRow(filters, 10));
    if (gaps) {
        auto* body = new QWidget;
        auto* v = new QVBoxLayout(body);
        v->setContentsMargins(0, 0, 0, 0);
        auto* head = new QHBoxLayout;
        head->addWidget(bold(QStringLiteral("Documentation gaps"), 15), 1);
        QPushButton* close = btn(QStringLiteral("Close"), [self] {
            if (!self)
                return;
            self->gaps.reset();
            self->rebuild();
        });
        close->setObjectName(QStringLiteral("closeGaps"));
        head->addWidget(close);
        v->addLayout(head);
        const JsonList items =
            rows(*gaps, {QStringLiteral("gaps"), QStringLiteral("data"), QStringLiteral("items")});
        if (items.isEmpty())
            v->addWidget(grey(QStringLiteral("No documentation gaps."), 13));
        for (const Json& g : items)
            v->addWidget(
                grey(js(g, "message").isEmpty() ? js(g, "reference") : js(g, "message"), 13));
        _root->addWidget(webCard(body, 14));
    }
    if (loading)
        _root->addWidget(network::spinner(QStringLiteral("bookingsLoading")));
    if (!requests.isEmpty())
        _root->addWidget(_serviceRequests());
    if (bookings.isEmpty() && !loading) {
        QLabel* none = grey(QStringLiteral("No network bookings."), 13);
        none->setObjectName(QStringLiteral("noBookings"));
        _root->addWidget(none);
    }
    QList<QWidget*> cards;
    for (int i = 0; i < bookings.size(); ++i)
        cards << _card(bookings[i], i);
    if (!cards.isEmpty())
        _root->addWidget(webRows(cards));
}
