/*
 * Draws the sync page from four replies of the desktop API and sends the user's choices back. The
 * constructor draws once from empty members and starts _load, which fills status, conflicts,
 * bookings and log and then calls rebuild. Rebuild throws the page away and draws it again from
 * those members, so a change to one of them shows only after that call. A click on a sharing
 * switch, a conflict or a booking wraps one request in an Action and hands it to _change, which
 * reloads once the request succeeds. Requests run inside _guard, where a failure becomes the
 * notice.
 */
#include "screens/configuration/sync_screen.h"

#include "api/desktop_api.h"
#include "kit/web_kit.h"
#include "kit/words.h"
#include "screens/configuration/page_frame.h"
#include "screens/patients/patient_ui.h"

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

namespace {
QString countText(const Json& value) {
    return value.is_null() ? QStringLiteral("0") : jsonText(value);
}
QLabel* line(const QString& text, const QString& colour, const QString& name = {}) {
    return pui::text(text, QStringLiteral("color:%1;font-size:13px;").arg(colour), name);
}
} // namespace

// The api is kept as a reference, so it must outlive the screen. _root has to be set before
// rebuild, which draws into it. A constructor cannot wait, so _load is left to run on by itself,
// and the page reads "Not linked" until its replies are in.
SyncScreen::SyncScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("SyncScreen"));
    _root = cfgpage::scrollingColumn(this);
    rebuild();
    _load();
}

QString SyncScreen::_label(const QString& entity) {
    if (entity == QLatin1String("patients"))
        return QStringLiteral("Patients");
    if (entity == QLatin1String("visits"))
        return QStringLiteral("Visits");
    if (entity == QLatin1String("appointments"))
        return QStringLiteral("Appointments");
    // An entity with no wording here shows under the name the server gave, so it still gets a
    // labelled switch or conflict card.
    return entity;
}

QString SyncScreen::_when(const Json& value) {
    // Anything but a string that parses as a date and time ends as "never", so a null lastSyncAt
    // reads "last successful sync never".
    const auto at = value.is_string() ? parseIsoDateTime(jsonText(value)) : std::nullopt;
    return at ? dayDateTime(*at) : QStringLiteral("never");
}

// The action is taken by value so that it lives in this coroutine's frame. The lambdas passed in
// are coroutines that read their captures from the lambda object, so that object must last until
// they finish.
QCoro::Task<bool> SyncScreen::_guard(Action action) {
    // The screen can be closed while a request is out. The pointer then turns null and the failure
    // is dropped, as there is no page left to show it on; the caller still gets false.
    QPointer<SyncScreen> self(this);
    try {
        co_await action();
        // True means just that no exception came out. An action also ends quietly when it finds
        // the screen gone, so a caller must test its own pointer before it touches the screen
        // again.
        co_return true;
    } catch (const ApiException& e) {
        if (self) {
            // This handler stands before the catch-all because only here can the exception's own
            // fields be read. "Offline. " goes in front when the failure is a missing connection
            // to the internet.
            self->notice = e.needsInternet() ? QStringLiteral("Offline. ") + e.message : e.message;
            self->rebuild();
        }
    } catch (...) {
        // A lost connection or a time-out is shown too, never swallowed.
        if (self) {
            self->notice =
                QStringLiteral("Something went wrong: ") + failureMessage(std::current_exception());
            self->rebuild();
        }
    }
    co_return false;
}

QCoro::Task<> SyncScreen::_load() {
    QPointer<SyncScreen> self(this);
    Action load = [this, self]() -> QCoro::Task<> {
        // The four requests run one after another, and the screen may be gone after each wait, so
        // self is tested before a member is used again. The replies stay in locals until the last
        // has come: if the queue request fails, the page keeps its former status, conflicts and
        // bookings and does not mix old with new.
        Json s = co_await api.getSyncStatus();
        if (!self)
            co_return;
        Json c = co_await api.getSyncConflicts();
        if (!self)
            co_return;
        Json b = co_await api.getSyncBookings();
        if (!self)
            co_return;
        Json q = co_await api.getSyncQueue();
        if (!self)
            co_return;
        status = s.is_object() ? s : Json::object();
        // Just the open conflicts are kept. With one OPEN and two others in the reply, one card is
        // drawn and the badge reads 1.
        conflicts.clear();
        for (const Json& x : jl(jv(c, "conflicts")))
            if (jv(x, "status") == Json("OPEN"))
                conflicts.append(x);
        bookings.clear();
        for (const Json& x : jl(jv(b, "bookings")))
            if (jv(x, "status") == Json("NEW"))
                bookings.append(x);
        log = jl(jv(q, "log"));
        rebuild();
    };
    co_await _guard(std::move(load));
}

QCoro::Task<> SyncScreen::_run() {
    QPointer<SyncScreen> self(this);
    Action run = [this, self]() -> QCoro::Task<> {
        Json r = co_await api.runSync();
        if (!self)
            co_return;
        // A null sent count reads 0 through countText, while the other two are made whole numbers
        // for plural to word. When ok is not true, the server's own message is the notice.
        notice = cfgpage::isTrue(r, "ok")
                     ? QStringLiteral("Sync finished: %1 sent, %2, %3.")
                           .arg(countText(jv(r, "sent")),
                                plural(qint64(jn(jv(r, "conflicts"))), QStringLiteral("conflict")),
                                plural(qint64(jn(jv(r, "bookings"))),
                                       QStringLiteral("new booking request")))
                     : js(r, "message");
        // The result is drawn before the reload is awaited. A successful _load leaves notice
        // alone, so the result is still there afterwards; if the reload fails, its own guard puts
        // that failure in its place.
        rebuild();
        co_await _load();
    };
    co_await _guard(std::move(run));
}

QCoro::Task<> SyncScreen::_change(Action request) {
    QPointer<SyncScreen> self(this);
    // The request has to finish before the reload, or _load could read the state from before the
    // change. A failure needs no reload: _guard has already redrawn the page from the old status,
    // which also puts a clicked switch back.
    const bool ok = co_await _guard(std::move(request));
    if (ok && self)
        co_await self->_load();
}

QWidget* SyncScreen::_head(const QString& title, const std::optional<QString>& subtitle,
                           QWidget* right) {
    auto* box = new QWidget;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 12, 0, 4);
    auto* texts =
        pui::column({pui::bold(title, 16, 700),
                     subtitle ? pui::grey(*subtitle, 13) : static_cast<QLabel*>(nullptr)});
    // The title takes the spare width and so pushes right, if there is one, to the far edge. The
    // layout gives it to box, so the caller must not delete it.
    h->addWidget(texts, 1);
    if (right)
        h->addWidget(right);
    return box;
}

QWidget* SyncScreen::_stat(const QString& label, const Json& value, const QColor& colour,
                           const QString& symbol, const QString& name) {
    auto* value_ = pui::text(
        countText(value),
        QStringLiteral("font-size:24px;font-weight:700;color:%1;").arg(colour.name()), name);
    return webCard(pui::column({pui::row({pui::text(symbol), value_}), pui::grey(label, 13)}));
}

QWidget* SyncScreen::_empty(const QString& text, const QString& symbol) {
    auto* line = new QWidget;
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(pui::text(symbol, QStringLiteral("color:#16A34A;font-size:16px;")));
    h->addWidget(pui::text(text), 1);
    return webCard(line);
}

void SyncScreen::rebuild() {
    // The old widgets must go first, or each call would add a second page under the first.
    pui::clear(_root);
    QPointer<SyncScreen> self(this);
    const bool linked = cfgpage::isTrue(status, "linked");
    const bool online = cfgpage::isTrue(status, "online");

    auto* refresh = WebKit::btn(QStringLiteral("Refresh"), [self] {
        if (self)
            self->_load();
    });
    refresh->setObjectName(QStringLiteral("syncRefresh"));
    // A computer that is not linked gets an empty handler, so the button cannot start _run.
    auto* now = WebKit::btn(QStringLiteral("Sync now"),
                            linked ? std::function<void()>([self] {
                                if (self)
                                    self->_run();
                            })
                                   : std::function<void()>(),
                            {.primary = true});
    now->setObjectName(QStringLiteral("syncNow"));
    _root->addLayout(cfgpage::header(
        QStringLiteral("Online sync"),
        QStringLiteral("Keeps this computer and the central system in step."), {refresh, now}));

    // Status card.
    QString word = QStringLiteral("Not linked"), dot = QStringLiteral("#9CA3AF");
    // Being online counts only for a linked computer: online without linked still reads "Not
    // linked" with the grey dot.
    if (linked && online)
        word = QStringLiteral("Connected"), dot = QStringLiteral("#16A34A");
    else if (linked)
        word = QStringLiteral("Offline"), dot = QStringLiteral("#D97706");
    auto* dotLabel =
        pui::text(QStringLiteral("\u25CF"), QStringLiteral("color:%1;font-size:18px;").arg(dot),
                  QStringLiteral("syncDot"));
    auto* lines = new QWidget;
    auto* lv = new QVBoxLayout(lines);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->addWidget(pui::bold(word, 16, 700, QStringLiteral("syncState")));
    lv->addWidget(
        linked
            ? line(QStringLiteral("Account ") + js(status, "email") +
                       QStringLiteral(" · last successful sync ") + _when(jv(status, "lastSyncAt")),
                   QStringLiteral("#334155"), QStringLiteral("syncAccount"))
            : line(QStringLiteral("Choose \"Sign in online\" on the first screen (needs the "
                                  "internet once)."),
                   QStringLiteral("#334155"), QStringLiteral("syncAccount")));
    if (cfgpage::isTrue(status, "needsSignIn"))
        lv->addWidget(line(QStringLiteral("The online sign-in expired. Sign in online again to "
                                          "continue syncing."),
                           QStringLiteral("#DC2626")));
    if (!js(status, "lastError").isEmpty())
        lv->addWidget(line(js(status, "lastError"), QStringLiteral("#DC2626")));
    auto* statusRow = new QWidget;
    auto* sh = new QHBoxLayout(statusRow);
    sh->addWidget(dotLabel, 0, Qt::AlignTop);
    sh->addWidget(lines, 1);
    _root->addWidget(webCard(statusRow));

    if (notice)
        _root->addWidget(pui::box(pui::text(*notice, {}, QStringLiteral("syncNotice")),
                                  QColor(0xDB, 0xEA, 0xFE), QColor(0xBF, 0xDB, 0xFE)));

    auto* tiles = new QHBoxLayout;
    tiles->addWidget(_stat(QStringLiteral("Waiting to send"), jv(status, "pending"),
                           QColor(0x1D, 0x4E, 0xD8), QStringLiteral("\u2B06"),
                           QStringLiteral("syncPending")));
    tiles->addWidget(_stat(QStringLiteral("Failed (will retry)"), jv(status, "failed"),
                           QColor(0xD9, 0x77, 0x06), QStringLiteral("\u21BB"),
                           QStringLiteral("syncFailed")));
    // This figure comes from the status reply, while the badge over the conflict list counts the
    // conflicts reply. They are separate requests, so a change between the two can make the
    // numbers differ.
    tiles->addWidget(_stat(QStringLiteral("Conflicts to resolve"), jv(status, "conflictsOpen"),
                           QColor(0xDC, 0x26, 0x26), QStringLiteral("\u26A0"),
                           QStringLiteral("syncConflictsOpen")));
    _root->addLayout(tiles);

    // What is shared.
    _root->addWidget(_head(QStringLiteral("What is shared online"),
                           QStringLiteral("Administrators only. Switch off anything this clinic "
                                          "keeps on this computer.")));
    auto* shareBox = new QWidget;
    auto* shv = new QVBoxLayout(shareBox);
    const JsonList settings = jl(jv(status, "settings"));
    if (settings.isEmpty())
        shv->addWidget(
            pui::grey(QStringLiteral("Nothing to show until this computer is linked."), 13));
    for (const Json& st : settings) {
        const QString entity = js(st, "entity");
        auto* sw = new QCheckBox(_label(entity));
        sw->setObjectName(QStringLiteral("share_") + entity);
        sw->setChecked(cfgpage::isTrue(st, "enabled"));
        // The clicked signal answers the user and not setChecked, so drawing the saved state sends
        // no request. The entity is copied into the handler because the settings list ends with
        // rebuild.
        connect(sw, &QCheckBox::clicked, this, [self, entity](bool on) {
            if (!self)
                return;
            Action req = [self, entity, on]() -> QCoro::Task<> {
                // The last argument is the one the sensitive box sets. It is false here, so
                // switching patients on asks for sharing without the sensitive details, which take
                // a click on their own box.
                co_await self->api.setSyncSharing(entity, on, false);
            };
            self->_change(std::move(req));
        });
        shv->addWidget(sw);
        // The sensitive box exists only while patients are shared, which is why its request can
        // pass true for sharing and vary just the last argument.
        if (entity == QLatin1String("patients") && cfgpage::isTrue(st, "enabled")) {
            auto* sensitive = new QCheckBox(QStringLiteral(
                "Also share sensitive details (ID number, address, allergies, next of kin)"));
            sensitive->setObjectName(QStringLiteral("shareSensitive"));
            sensitive->setChecked(cfgpage::isTrue(st, "includeSensitive"));
            sensitive->setContentsMargins(24, 0, 0, 0);
            connect(sensitive, &QCheckBox::clicked, this, [self](bool on) {
                if (!self)
                    return;
                Action req = [self, on]() -> QCoro::Task<> {
                    co_await self->api.setSyncSharing(QStringLiteral("patients"), true, on);
                };
                self->_change(std::move(req));
            });
            auto* indent = new QWidget;
            auto* ih = new QHBoxLayout(indent);
            ih->setContentsMargins(24, 0, 0, 0);
            ih->addWidget(sensitive);
            shv->addWidget(indent);
        }
    }
    _root->addWidget(webCard(shareBox));

    // Conflicts.
    _root->addWidget(_head(QStringLiteral("Conflicts"),
                           QStringLiteral("Both versions are kept; a person decides."),
                           webBadge(QString::number(conflicts.size()))));
    if (conflicts.isEmpty())
        _root->addWidget(
            _empty(QStringLiteral("No conflicts. Everything agrees."), QStringLiteral("\u2714")));
    for (int i = 0; i < conflicts.size(); ++i) {
        const Json c = conflicts[i];
        const QString id = jsonText(jv(c, "id"));
        auto* card = new QWidget;
        card->setObjectName(QStringLiteral("conflict%1").arg(i));
        auto* cv = new QVBoxLayout(card);
        cv->addWidget(
            pui::bold(_label(js(c, "entity")) + QStringLiteral(" record ") + js(c, "entityId")));
        auto* sides = new QHBoxLayout;
        // A string is shown as it is; another value is printed as JSON, so null reads "null" and
        // an object shows with its braces.
        auto side = [](const QString& title, const Json& v) {
            return pui::box(pui::column({pui::bold(title, 13),
                                         pui::text(v.is_string() ? jsonText(v)
                                                                 : QString::fromStdString(v.dump()),
                                                   QStringLiteral("font-size:12px;"))}),
                            QColor(0xF8, 0xFA, 0xFC), Theme::lines, 8);
        };
        sides->addWidget(side(QStringLiteral("This computer"), jv(c, "local")));
        sides->addWidget(side(QStringLiteral("Online"), jv(c, "remote")));
        cv->addLayout(sides);
        // Makes the click handler for one choice, so both buttons share the same steps and differ
        // only in the word sent. The handler holds copies of id and choice because it runs long
        // after this loop has moved on.
        auto resolve = [self, id](const QString& choice) {
            return [self, id, choice] {
                if (!self)
                    return;
                Action req = [self, id, choice]() -> QCoro::Task<> {
                    co_await self->api.resolveSyncConflict(id, choice);
                };
                self->_change(std::move(req));
            };
        };
        auto* keep = WebKit::btn(QStringLiteral("Keep this computer's version"),
                                 resolve(QStringLiteral("KEEP_LOCAL")));
        // The number in these names is the position in the list and not the record's id, so it can
        // mean another conflict after a reload.
        keep->setObjectName(QStringLiteral("keepLocal%1").arg(i));
        auto* accept = WebKit::btn(QStringLiteral("Accept the online version"),
                                   resolve(QStringLiteral("ACCEPTED_ONLINE")));
        accept->setObjectName(QStringLiteral("acceptOnline%1").arg(i));
        cv->addWidget(pui::row({keep, accept}));
        _root->addWidget(webCard(card));
    }

    // Booking requests.
    _root->addWidget(_head(QStringLiteral("Online booking requests"),
                           QStringLiteral("Patients who asked for a visit through the website."),
                           webBadge(QStringLiteral("%1 new").arg(bookings.size()))));
    if (bookings.isEmpty())
        _root->addWidget(
            _empty(QStringLiteral("No new booking requests."), QStringLiteral("\u2709")));
    for (int i = 0; i < bookings.size(); ++i) {
        const Json b = bookings[i];
        const Json& p = jv(b, "payload");
        const QString name = js(p, "patientName");
        // Trimming removes the joining space when one part is missing: no time and the reason
        // "Fever" give "Fever", without a space in front.
        const QString sub =
            (js(p, "scheduledFor") + QStringLiteral(" ") + js(p, "reason")).trimmed();
        const QString cloudId = jsonText(jv(b, "cloudAppointmentId"));
        auto* seen = WebKit::btn(QStringLiteral("Mark seen"), [self, cloudId] {
            if (!self)
                return;
            Action req = [self, cloudId]() -> QCoro::Task<> {
                co_await self->api.acknowledgeSyncBooking(cloudId);
            };
            self->_change(std::move(req));
        });
        seen->setObjectName(QStringLiteral("markSeen%1").arg(i));
        auto* texts = pui::column({pui::bold(name.isEmpty() ? QStringLiteral("Patient") : name, 14,
                                             600, QStringLiteral("bookingName%1").arg(i)),
                                   pui::grey(sub, 12, QStringLiteral("bookingLine%1").arg(i))});
        auto* tile = new QWidget;
        auto* th = new QHBoxLayout(tile);
        th->addWidget(pui::text(QStringLiteral("\u25A6")));
        th->addWidget(texts, 1);
        th->addWidget(seen);
        _root->addWidget(webCard(tile));
    }

    // Activity.
    _root->addWidget(_head(QStringLiteral("Recent sync activity")));
    auto* logBox = new QWidget;
    auto* logv = new QVBoxLayout(logBox);
    if (log.isEmpty())
        logv->addWidget(pui::grey(QStringLiteral("No activity yet."), 13));
    // At most ten rows are drawn, in the order the log came: of 25 entries, those at 0 to 9.
    for (int i = 0; i < log.size() && i < 10; ++i) {
        const Json e = log[i];
        const QString direction = js(e, "direction");
        const QString lower = direction.toLower();
        // The match is made in lower case, so "PUSH" gets the up arrow. "PULL" holds neither "up"
        // nor "push" and gets the down arrow, as does an empty direction.
        const bool up =
            lower.contains(QLatin1String("up")) || lower.contains(QLatin1String("push"));
        auto* row = pui::row({pui::text(up ? QStringLiteral("\u2191") : QStringLiteral("\u2193"),
                                        {}, QStringLiteral("logArrow%1").arg(i)),
                              pui::text(direction), webBadge(js(e, "outcome")),
                              pui::grey(_when(jv(e, "at")), 12)});
        row->setObjectName(QStringLiteral("logRow%1").arg(i));
        logv->addWidget(row);
    }
    _root->addWidget(webCard(logBox));
    _root->addStretch();
}
