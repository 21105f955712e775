/*
 * Runs the page of an independent practice: its licence state, setup steps, weekly hours, public
 * page, prices, staff and booking requests. _load collects the replies in locals, moves them into
 * members and calls rebuild, which picks one of several layouts from the practice record. User
 * actions send a request through _go or through a form dialog and reload after success, so the
 * page follows the service's answer and not a local guess. The weekly hours are the exception:
 * they are edited in _week and reach the service when saved. After a wait, a QPointer tells
 * whether the screen still exists.
 */
#include "screens/staff_tools/practice_screen.h"

#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/web_ui.h"
#include "platform/file_picker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using tools::_t;

namespace {

// This is 900 × 1024 bytes, measured on the file itself. Base64 turns 3 bytes into 4 characters,
// so a file at the limit becomes 1,228,800 characters in the request body.
constexpr qint64 kImageLimit = 921600;
// The position is the day number used across this screen: 0 is Sunday and 6 is Saturday. It
// indexes _week and is sent as dayOfWeek, so the order must not change.
const QStringList kDays = {QStringLiteral("Sunday"),   QStringLiteral("Monday"),
                           QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"),
                           QStringLiteral("Thursday"), QStringLiteral("Friday"),
                           QStringLiteral("Saturday")};

// Plain text is set on purpose. QLabel otherwise guesses the format, and a name or note containing
// markup would be rendered instead of shown as written.
QLabel* text(const QString& t, const QString& style = {}) {
    auto* l = new QLabel(t);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}
QLabel* grey(const QString& t) {
    return text(t, QStringLiteral("color: #6B7280;"));
}

// Null entries are skipped, so a caller may pass an optional part without testing it. The layout
// makes the new widget the parent of the parts, which then live and die with it.
QWidget* column(QList<QWidget*> parts) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    for (QWidget* p : parts)
        if (p)
            v->addWidget(p);
    return w;
}

// The stretch at the end packs the parts to the left. Without it they would share the full width
// among them.
QWidget* row(QList<QWidget*> parts, bool stretchEnd = true) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    for (QWidget* p : parts)
        if (p)
            h->addWidget(p);
    if (stretchEnd)
        h->addStretch();
    return w;
}

// Takes a copy and changes that, so the caller's text stays as it was. GENERAL_PRACTICE becomes
// "GENERAL PRACTICE".
QString spaced(QString word) {
    return word.replace(QLatin1Char('_'), QLatin1Char(' '));
}

// Accepts a number sent as a JSON number or as text. Whole numbers are tried first, then decimals:
// "1500" and "1500.5" both parse, while "n/a" or an empty text gives 0. Callers cannot tell that 0
// from a real one.
double number(const Json& v) {
    const QString t = _t(v).trimmed();
    bool ok = false;
    double n = t.toLongLong(&ok);
    if (!ok)
        n = t.toDouble(&ok);
    return ok ? n : 0;
}

} // namespace

PracticeScreen::PracticeScreen(DesktopApi& api, QWidget* parent) : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("PracticeScreen"));
    auto* col = scrollPage(this, 24);
    _region = new QVBoxLayout;
    _region->setSpacing(14);
    col->addLayout(_region);
    col->addStretch();
    // Draws the busy bar, since no record is loaded yet. _region has to be in place before this
    // call, and _load replaces the bar once its replies are in.
    rebuild();
    _load();
}

// Only a failure of the first request, the practice record, ends up in _error. The later requests
// have their own handlers and leave their part empty, so a refused list does not take the page
// down. On a failed reload the older record stays and the message is shown above it.
QCoro::Task<> PracticeScreen::_load() {
    QPointer<PracticeScreen> self(this);
    try {
        const Json me = co_await call(QStringLiteral("GET"), QStringLiteral("/api/practice/me"));
        if (!self)
            co_return;
        // The comparison is with a JSON true, so a missing field, a null or the text "true" counts
        // as no.
        const bool operational = jv(me, "operational") == Json(true);
        const bool owner = jv(me, "isOwner") == Json(true);
        JsonList services, users, bookings;
        std::optional<Json> setup, image;
        // The rest is asked for once the practice is verified, because rebuild stops after the
        // verification card otherwise and would not show it.
        if (operational) {
            const QStringList paths = {QStringLiteral("/api/service-catalog"),
                                       QStringLiteral("/api/users"),
                                       QStringLiteral("/api/practice/booking-requests")};
            // Matches the paths by position: the reply to paths[i] goes into the list at into[i].
            // An addition must be made in both at the same place.
            QList<JsonList*> into = {&services, &users, &bookings};
            for (int i = 0; i < paths.size(); ++i) {
                try {
                    const Json r = co_await call(QStringLiteral("GET"), paths[i]);
                    if (!self)
                        co_return;
                    *into[i] = rows(r);
                } catch (...) {
                    // The exception may arrive after the screen was closed, so the loop must not
                    // go on to the next call without this check. While the screen lives, the list
                    // stays empty and the loop continues.
                    if (!self)
                        co_return;
                }
            }
            // The setup steps are shown to the owner alone, so nobody else's page asks for them.
            if (owner) {
                try {
                    const Json r =
                        co_await call(QStringLiteral("GET"), QStringLiteral("/api/practice/setup"));
                    if (!self)
                        co_return;
                    setup = r;
                } catch (...) {
                    if (!self)
                        co_return;
                }
            }
            try {
                const Json r =
                    co_await call(QStringLiteral("GET"), QStringLiteral("/api/practice/seo-image"));
                if (!self)
                    co_return;
                image = r;
            } catch (...) {
                if (!self)
                    co_return;
            }
        }
        // Without a setup reply the week keeps what it had. With one, the hours from the service
        // replace those on the page, including changes not yet saved.
        if (setup)
            _week = tools::weekFrom(*setup, _slotMinutes);
        // No wait separates these assignments, so rebuild cannot see a mix of old and new replies.
        // The description field is refilled as well, which replaces text that was typed but not
        // saved.
        _me = me;
        _services = services;
        _users = users;
        _bookings = bookings;
        _setup = setup;
        _linkImage = image;
        _description.setText(_t(jv(me, "publicDescription")));
        _error.reset();
    } catch (...) {
        if (!self)
            co_return;
        _error = failureMessage(std::current_exception());
    }
    rebuild();
}

// Runs a request and reloads after success. A failure leaves the page and what is typed on it
// alone. The result is a local value, so it can be returned even when the screen has gone in the
// meantime.
QCoro::Task<bool> PracticeScreen::_go(Action action, QString okText) {
    QPointer<PracticeScreen> self(this);
    const bool ok = co_await run(std::move(action), okText);
    if (ok && self)
        co_await _load();
    co_return ok;
}

// Turns the edited week into the list the service takes. Days switched off are left out: with only
// Monday on from 08:00 to 17:00 and 30 minutes, the result is one entry with dayOfWeek 1. With no
// day on it is an empty array. The one appointment length is repeated on each entry.
Json PracticeScreen::_days() const {
    Json days = Json::array();
    for (int d = 0; d < 7; ++d) {
        // value() gives a default day when there is none under this number, and does not add one.
        const tools::Day day = _week.value(d);
        if (day.on)
            days.push_back({{"dayOfWeek", d},
                            {"startTime", day.start.toStdString()},
                            {"endTime", day.end.toStdString()},
                            {"slotMinutes", _slotMinutes}});
    }
    return days;
}

QCoro::Task<> PracticeScreen::_pickTime(int day, QString key) {
    QPointer<PracticeScreen> self(this);
    tools::Day current = _week.value(day);
    // Copied before the wait, as the picker stays open for as long as the user likes and the week
    // may be replaced by a reload meanwhile.
    const QString stored = key == QLatin1String("start") ? current.start : current.end;
    const std::optional<QTime> chosen = co_await Pickers::time(this, tools::pickStart(stored));
    if (!self || !chosen)
        co_return;
    const QString t = _two(chosen->hour()) + QStringLiteral(":") + _two(chosen->minute());
    // The reference is taken after the wait for the same reason: one taken earlier could point
    // into a week that has since been replaced. The new time stays on this page until the
    // availability is saved.
    tools::Day& d = _week[day];
    if (key == QLatin1String("start"))
        d.start = t;
    else
        d.end = t;
    rebuild();
}

QCoro::Task<> PracticeScreen::_uploadShare() {
    const std::optional<QString> path =
        FilePicker::instance().openFile(this, QStringLiteral("Choose image"),
                                        {QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                         QStringLiteral("png"), QStringLiteral("webp")});
    // No file was chosen, so the method ends without a message.
    if (!path || path->isEmpty())
        co_return;
    QFile f(*path);
    if (!f.open(QIODevice::ReadOnly)) {
        toast(QStringLiteral("Image not uploaded: ") + f.errorString());
        co_return;
    }
    const QByteArray bytes = f.readAll();
    // The test is on the raw bytes, before encoding, and a file of exactly the limit passes. An
    // oversized image is turned away here without a request.
    if (bytes.size() > kImageLimit) {
        toast(QStringLiteral("Image not uploaded: use a JPEG, PNG or WebP under 900 KB."));
        co_return;
    }
    // The body is complete before the request starts, so editing the image description afterwards
    // does not change what is sent.
    const Json body = {{"alt", _imageAlt.text().toStdString()},
                       {"contentBase64", bytes.toBase64().toStdString()}};
    Action send = [this, body]() -> QCoro::Task<> {
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/practice/seo-image"), body);
    };
    co_await _go(std::move(send), QStringLiteral("Image sent for platform review"));
}

QCoro::Task<> PracticeScreen::_addService() {
    QPointer<PracticeScreen> self(this);
    FormDialogOptions options;
    options.onOk = [this](QMap<QString, QString> v) -> QCoro::Task<> {
        // The labels are the keys of the answers, so these texts must equal those in the list
        // below letter for letter. A mismatch would read as an empty field.
        const QString name = v.value(QStringLiteral("Service name"));
        const QString price = v.value(QStringLiteral("Price (UGX)"));
        if (name.isEmpty() || price.isEmpty())
            co_return;
        // The practice's own route: its owner and staff keep its catalogue.
        const Json body = {{"name", name.toStdString()}, {"price", price.toStdString()}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/practice/services"), body);
    };
    const QStringList labels = {QStringLiteral("Service name"), QStringLiteral("Price (UGX)")};
    const auto values =
        co_await formDialog(this, QStringLiteral("Add a service"), labels, std::move(options));
    // An empty name or price makes onOk return without sending. The dialog counts that as
    // accepted, so the same test is repeated here to keep "Service added" from appearing when
    // nothing was posted.
    if (!values || !self || values->value(QStringLiteral("Service name")).isEmpty() ||
        values->value(QStringLiteral("Price (UGX)")).isEmpty())
        co_return;
    toast(QStringLiteral("Service added"));
    co_await _load();
}

// The clinic's administrator makes the clinic a practice; the platform then verifies it.
QCoro::Task<> PracticeScreen::_register() {
    QPointer<PracticeScreen> self(this);
    FormDialogOptions options;
    options.okLabel = QStringLiteral("Register");
    options.onOk = [this](QMap<QString, QString> v) -> QCoro::Task<> {
        // The fields are sent as typed. A blank expiry goes out as empty text, and checking the
        // category and the licence is left to the service.
        const Json body = {
            {"tradingName", v.value(QStringLiteral("Practice name")).toStdString()},
            {"category", v.value(QStringLiteral("Category (e.g. GENERAL_PRACTICE)")).toStdString()},
            {"licenceNumber", v.value(QStringLiteral("Licence number")).toStdString()},
            {"licenceExpiry",
             v.value(QStringLiteral("Licence expiry (YYYY-MM-DD, optional)")).toStdString()}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/practice/registration"), body);
    };
    const QStringList labels = {
        QStringLiteral("Practice name"), QStringLiteral("Category (e.g. GENERAL_PRACTICE)"),
        QStringLiteral("Licence number"), QStringLiteral("Licence expiry (YYYY-MM-DD, optional)")};
    const auto values = co_await formDialog(
        this, QStringLiteral("Register this clinic as a practice"), labels, std::move(options));
    if (!values || !self)
        co_return;
    toast(QStringLiteral("Registered. The platform verifies the licence before the practice "
                         "opens."));
    // The reload fetches the practice record again. Once it carries a trading name, rebuild leaves
    // the registration offer and shows the verification card.
    co_await _load();
}

QCoro::Task<> PracticeScreen::_addStaff() {
    QPointer<PracticeScreen> self(this);
    FormDialogOptions options;
    // Must repeat the label of the password field exactly, because fields are known by their
    // labels.
    options.secret = {QStringLiteral("Temporary password (10+)")};
    options.onOk = [this](QMap<QString, QString> v) -> QCoro::Task<> {
        // A blank role becomes RECEPTION, the same word the label gives as its example.
        QString role = v.value(QStringLiteral("Role (e.g. RECEPTION)"));
        if (role.isEmpty())
            role = QStringLiteral("RECEPTION");
        const Json body = {
            {"firstName", v.value(QStringLiteral("First name")).toStdString()},
            {"lastName", v.value(QStringLiteral("Last name")).toStdString()},
            {"email", v.value(QStringLiteral("Email")).toStdString()},
            {"role", role.toStdString()},
            {"password", v.value(QStringLiteral("Temporary password (10+)")).toStdString()}};
        co_await call(QStringLiteral("POST"), QStringLiteral("/api/users"), body);
    };
    const QStringList labels = {QStringLiteral("First name"), QStringLiteral("Last name"),
                                QStringLiteral("Email"), QStringLiteral("Role (e.g. RECEPTION)"),
                                QStringLiteral("Temporary password (10+)")};
    const auto values =
        co_await formDialog(this, QStringLiteral("Add a staff member"), labels, std::move(options));
    if (!values || !self)
        co_return;
    toast(QStringLiteral("Staff member added"));
    co_await _load();
}

// The request is taken by value, so a reload during the dialog cannot change which booking is
// accepted.
QCoro::Task<> PracticeScreen::_accept(Json request) {
    QPointer<PracticeScreen> self(this);
    const QStringList labels = {QStringLiteral("Date and time (YYYY-MM-DD HH:MM)")};
    FormDialogOptions options;
    options.okLabel = QStringLiteral("Confirm booking");
    // The steps run while the dialog stays open: a refusal keeps the chosen time for a retry.
    options.onOk = [self, request, labels](QMap<QString, QString> v) -> QCoro::Task<> {
        const auto at = tools::scheduledFor(v.value(labels.first()));
        // Throwing before the request is sent means that nothing has been booked. The dialog
        // treats it like a refusal by the service and stays open with the text still in it.
        if (!at)
            throw KitFailure(QStringLiteral("Enter the time like 2026-12-01 09:30"));
        // One request: the service registers the person (or finds them by phone and name),
        // books the appointment and marks the request booked together, or does none of it.
        const Json body = {{"scheduledFor", at->toStdString()}};
        const QString path = QStringLiteral("/api/practice/booking-requests/") +
                             pathSegment(_t(jv(request, "id"))) + QStringLiteral("/accept");
        co_await self->call(QStringLiteral("POST"), path, body);
    };
    const auto values =
        co_await formDialog(this, QStringLiteral("Appointment time for ") + _t(jv(request, "name")),
                            labels, std::move(options));
    if (!values || !self)
        co_return;
    toast(QStringLiteral("Booked. The patient is registered and the appointment is in "
                         "Appointments."));
    co_await _load();
}

QWidget* PracticeScreen::_shareCard(bool owner) {
    QList<QWidget*> parts{heading(QStringLiteral("Link preview image")),
                          grey(QStringLiteral("The picture shown when your page link is shared in "
                                              "messaging apps or social media. The platform "
                                              "reviews it before it is used."))};
    // Before the first reply, or when that request failed, an empty object stands in. The lookup
    // then finds no object, and the status line is left out.
    const Json image = jv(_linkImage.value_or(Json::object()), "image");
    if (image.is_object()) {
        const QString status = _t(jv(image, "status"));
        // A status other than APPROVED or REJECTED reads as waiting, so an unfamiliar value is not
        // presented as approved.
        QString state = status == QLatin1String("APPROVED") ? QStringLiteral("Approved and in use")
                        : status == QLatin1String("REJECTED")
                            ? QStringLiteral("Not approved")
                            : QStringLiteral("Waiting for platform review");
        QString line = QStringLiteral("Status: ") + state;
        if (!_t(jv(image, "note")).isEmpty())
            line += QStringLiteral(" (") + _t(jv(image, "note")) + QStringLiteral(")");
        auto* l = text(line, QStringLiteral("font-weight: bold;"));
        l->setObjectName(QStringLiteral("imageStatus"));
        parts << l;
    }
    // Staff other than the owner see the picture's state but get no controls to replace it.
    if (owner) {
        auto* alt = tf(_imageAlt, {.hint = QStringLiteral("Describe the image")});
        alt->setObjectName(QStringLiteral("imageAlt"));
        auto* send = btn(QStringLiteral("Choose image and send"), [this] { _uploadShare(); });
        send->setObjectName(QStringLiteral("chooseImage"));
        parts << lbl(QStringLiteral("Describe the image")) << alt << send;
    }
    return webCard(column(parts), 16);
}

// Builds the week editor from _week. Toggles and picked times change _week and redraw; the service
// hears of them when Save is pressed, which sends the whole week in one request.
QWidget* PracticeScreen::_availability() {
    QList<QWidget*> parts{heading(QStringLiteral("Appointment availability"))};
    for (int d = 0; d < 7; ++d) {
        const tools::Day day = _week.value(d);
        auto* on = new QCheckBox(kDays[d]);
        on->setObjectName(QStringLiteral("day%1").arg(d));
        // The state must be set before the signal is connected. The other way round, setting a day
        // that is on would fire toggled, which rebuilds the page, which sets the box again,
        // without end.
        on->setChecked(day.on);
        on->setMinimumWidth(110);
        QObject::connect(on, &QCheckBox::toggled, on, [this, d](bool checked) {
            _week[d].on = checked;
            rebuild();
        });
        // The times of a day that is off stay visible, but the buttons get an empty handler.
        // Switching the day on redraws them with a working one.
        auto* start =
            btn(day.start,
                day.on ? std::function<void()>([this, d] { _pickTime(d, QStringLiteral("start")); })
                       : std::function<void()>());
        start->setObjectName(QStringLiteral("start%1").arg(d));
        auto* end =
            btn(day.end,
                day.on ? std::function<void()>([this, d] { _pickTime(d, QStringLiteral("end")); })
                       : std::function<void()>());
        end->setObjectName(QStringLiteral("end%1").arg(d));
        parts << row({on, start, text(QStringLiteral("to")), end});
    }
    Options lengths;
    for (int m : {10, 15, 20, 30, 45, 60})
        lengths << QPair<QString, QString>{QString::number(m), QString::number(m) + " min"};
    // The choice is stored without a redraw, since the list already shows it. Text that is not a
    // number falls back to 30.
    auto* length = dd(QString::number(_slotMinutes), lengths, [this](QString v) {
        bool ok = false;
        const int n = v.toInt(&ok);
        _slotMinutes = ok ? n : 30;
    });
    length->setObjectName(QStringLiteral("slotMinutes"));
    length->setFixedWidth(120);
    auto* save = btn(QStringLiteral("Save availability"),
                     [this] {
                         // Built at the moment of the click, so it holds the latest edits and not
                         // the week as it was when the button was drawn.
                         const Json body = {{"days", _days()}};
                         Action send = [this, body]() -> QCoro::Task<> {
                             co_await call(QStringLiteral("PUT"),
                                           QStringLiteral("/api/practice/availability"), body);
                         };
                         _go(std::move(send), QStringLiteral("Availability saved"));
                     },
                     {.primary = true});
    save->setObjectName(QStringLiteral("saveAvailability"));
    parts << row({text(QStringLiteral("Appointment length  ")), length, save});
    return column(parts);
}

QWidget* PracticeScreen::_bookingCard() {
    QList<QWidget*> parts{heading(QStringLiteral("Booking requests"))};
    if (_bookings.isEmpty())
        parts << grey(QStringLiteral("No requests yet."));
    for (int i = 0; i < _bookings.size(); ++i) {
        const Json b = _bookings[i];
        // A request without a named service is shown as "any service", so the line has no gap
        // between its separators.
        QString service = _t(jv(b, "serviceName"));
        if (service.isEmpty())
            service = QStringLiteral("any service");
        QString line = _t(jv(b, "name")) + QStringLiteral(" · ") + _t(jv(b, "phone")) +
                       QStringLiteral(" · ") + service;
        if (!_t(jv(b, "preferredDate")).isEmpty())
            line += QStringLiteral(" · ") + _t(jv(b, "preferredDate"));
        line += QStringLiteral(" · ") + _t(jv(b, "status"));
        auto* l = text(line);
        l->setObjectName(QStringLiteral("booking%1").arg(i));
        QList<QWidget*> cells{l};
        // Accept and Decline are offered for a NEW request. After either succeeds, the reload
        // brings the changed status and the buttons go.
        if (_t(jv(b, "status")) == QLatin1String("NEW")) {
            // The handler holds its own copy of the request, because a reload replaces the list
            // this one came from.
            auto* accept =
                btn(QStringLiteral("Accept"), [this, b] { _accept(b); }, {.primary = true});
            accept->setObjectName(QStringLiteral("accept%1").arg(i));
            const QString path = QStringLiteral("/api/practice/booking-requests/") +
                                 pathSegment(_t(jv(b, "id"))) + QStringLiteral("/handle");
            auto* decline = btn(QStringLiteral("Decline"), [this, path] {
                Action send = [this, path]() -> QCoro::Task<> {
                    const Json body = {{"action", "DECLINE"}};
                    co_await call(QStringLiteral("POST"), path, body);
                };
                _go(std::move(send), QStringLiteral("Declined"));
            });
            decline->setObjectName(QStringLiteral("decline%1").arg(i));
            cells << accept << decline;
        }
        parts << row(cells);
    }
    parts << grey(QStringLiteral("Accepting registers the patient (or uses an existing patient "
                                 "with the same phone and name) and books the appointment. "
                                 "Contact the person to confirm."));
    return webCard(column(parts), 16);
}

// Chooses the layout in steps: no record yet, a clinic that is no practice, a practice awaiting
// verification, and a verified practice. The first three return early, so the code further down
// can rely on a verified practice.
void PracticeScreen::rebuild() {
    clearLayout(_region);
    // Without a record there is either an error from the first load or a load still running. An
    // error after a successful load does not come here; it goes to the message bar.
    if (!_me) {
        if (_error) {
            auto* e = center(*_error);
            e->setObjectName(QStringLiteral("practiceError"));
            _region->addWidget(e);
        } else {
            auto* bar = new QProgressBar;
            // A range from 0 to 0 makes QProgressBar show a moving busy sign instead of a
            // percentage.
            bar->setRange(0, 0);
            bar->setMaximumHeight(4);
            bar->setTextVisible(false);
            _region->addWidget(bar);
        }
        return;
    }
    // This reference is valid while the page is being built. The click handlers below must not
    // capture it, because _load assigns a new record; they copy the values they need.
    const Json& me = *_me;
    if (jv(me, "tradingName").is_null()) {
        // A clinic's staff run no independent practice: the service sends an empty record.
        auto* none = center(QStringLiteral("This clinic is not an independent practice."));
        none->setObjectName(QStringLiteral("noPractice"));
        _region->addWidget(pageHeader(QStringLiteral("My Practice")));
        _region->addWidget(none);
        auto* join =
            btn(QStringLiteral("Register this clinic as a practice"), [this] { _register(); });
        join->setObjectName(QStringLiteral("registerPractice"));
        _region->addWidget(join);
        return;
    }
    // Read from the stored record again, since the values worked out in _load were local to it.
    const bool operational = jv(me, "operational") == Json(true);
    const bool owner = jv(me, "isOwner") == Json(true);
    auto* badge = operational ? webBadge(QStringLiteral("Verified"), Theme::green)
                              : webBadge(spaced(_t(jv(me, "status"))));
    badge->setObjectName(QStringLiteral("practiceBadge"));
    auto* refresh =
        btn(QStringLiteral("Refresh"), [this] { _load(); }, {.icon = QStringLiteral("refresh")});
    refresh->setObjectName(QStringLiteral("practiceRefresh"));
    _region->addWidget(
        pageHeader(_t(jv(me, "tradingName")), QStringLiteral("Your practice"), {badge, refresh}));
    _region->addWidget(messageBar(_error));

    // Verification
    QString licence = _t(jv(me, "licenceNumber"));
    if (licence.isEmpty())
        licence = QStringLiteral("not recorded");
    QString line = QStringLiteral("Category: ") + spaced(_t(jv(me, "category"))) +
                   QStringLiteral(" · Licence ") + licence;
    if (!_t(jv(me, "licenceExpiry")).isEmpty())
        line += QStringLiteral(" (expires ") + _t(jv(me, "licenceExpiry")) + QStringLiteral(")");
    // Both lists are shown as one. The array test lets a missing or null field add nothing, and
    // with no names at all the line explains that approval is still needed.
    QStringList approved;
    for (const char* key : {"enabledSpecialties", "approvedModules"})
        if (jv(me, key).is_array())
            for (const Json& v : jv(me, key))
                approved << _t(v);
    auto* services =
        grey(QStringLiteral("Clinical services approved by the platform: ") +
             (approved.isEmpty() ? QStringLiteral("none yet. A clinical reviewer must approve each "
                                                  "one before you can use it.")
                                 : approved.join(QStringLiteral(", "))));
    QList<QWidget*> verification{text(line), services};
    if (!operational) {
        auto* red = text(QStringLiteral("This practice cannot register patients or bill until "
                                        "the platform verifies the licence."),
                         QStringLiteral("color: #DC2626;"));
        red->setObjectName(QStringLiteral("notVerified"));
        verification << red;
    }
    _region->addWidget(webCard(column(verification), 16));
    // The cards below belong to functions a practice gets after verification. _load has not asked
    // for their data in this case either.
    if (!operational)
        return;

    // The owner sees this card when the setup reply arrived. If that request failed, the weekly
    // editor is missing as well, because it is part of the same card.
    if (owner && _setup) {
        const JsonList steps = jl(jv(*_setup, "steps"));
        const tools::StepCount n = tools::stepCount(steps);
        QList<QWidget*> parts{heading(QStringLiteral("Set up your practice (%1 of %2 steps done)")
                                          .arg(n.done)
                                          .arg(n.required))};
        for (const Json& s : steps) {
            const bool done = jv(s, "done") == Json(true);
            // The sign is drawn from the icon font: a tick when done, an empty ring when not.
            auto* sign = new QLabel;
            sign->setPixmap(
                kitPixmap(done ? QStringLiteral("check") : QStringLiteral("radio_button_unchecked"),
                          16, done ? QColor(0x16, 0xA3, 0x4A) : Theme::muted));
            auto* label =
                text(_t(jv(s, "label")), done ? QStringLiteral("color: #16A34A;") : QString());
            // Several labels share one of these two names, so they tell finished steps from open
            // ones and do not identify a single step.
            label->setObjectName(done ? QStringLiteral("stepDone") : QStringLiteral("stepOpen"));
            auto* line = new QWidget;
            auto* h = new QHBoxLayout(line);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(sign);
            h->addWidget(label, 1);
            parts << line;
        }
        auto* rule = new QFrame;
        rule->setFrameShape(QFrame::HLine);
        parts << rule << _availability();
        auto* card = webCard(column(parts), 16);
        card->setObjectName(QStringLiteral("setupCard"));
        _region->addWidget(card);
    }

    // Public page
    const bool enabled = jv(me, "publicEnabled") == Json(true);
    auto* desc = tf(_description, {.lines = 2});
    desc->setObjectName(QStringLiteral("description"));
    auto* toggle = btn(
        enabled ? QStringLiteral("Switch page off") : QStringLiteral("Switch page on"),
        [this, enabled] {
            const Json body = {{"publicEnabled", !enabled},
                               {"publicDescription", _description.text().toStdString()}};
            Action send = [this, body]() -> QCoro::Task<> {
                co_await call(QStringLiteral("PATCH"), QStringLiteral("/api/practice/me"), body);
            };
            _go(std::move(send),
                enabled ? QStringLiteral("Page switched off") : QStringLiteral("Page switched on"));
        },
        {.primary = true});
    toggle->setObjectName(QStringLiteral("togglePage"));
    auto* saveDesc = btn(QStringLiteral("Save description"), [this] {
        // Sends the description alone, so saving the text does not switch the page on or off.
        const Json body = {{"publicDescription", _description.text().toStdString()}};
        Action send = [this, body]() -> QCoro::Task<> {
            co_await call(QStringLiteral("PATCH"), QStringLiteral("/api/practice/me"), body);
        };
        _go(std::move(send), QStringLiteral("Description saved"));
    });
    saveDesc->setObjectName(QStringLiteral("saveDescription"));
    QList<QWidget*> page{heading(QStringLiteral("Public page")),
                         lbl(QStringLiteral("Description shown to the public")), desc,
                         row({toggle, saveDesc})};
    if (enabled) {
        auto* p = grey(QStringLiteral("Page: ") + _t(jv(me, "publicPath")));
        // A QLabel cannot be selected by default; this lets the user mark the path and copy it.
        p->setTextInteractionFlags(Qt::TextSelectableByMouse);
        page << p;
    }
    _region->addWidget(webCard(column(page), 16));

    _region->addWidget(_shareCard(owner));

    // Services and prices
    QList<QWidget*> prices{heading(QStringLiteral("Services and prices"))};
    for (const Json& s : _services) {
        auto* r = new QWidget;
        auto* h = new QHBoxLayout(r);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(text(_t(jv(s, "name"))), 1);
        // The price goes through number first, because it may arrive as text. One that cannot be
        // read is shown as 0.
        h->addWidget(text(QStringLiteral("UGX ") + jfmt(number(jv(s, "price")))));
        prices << r;
    }
    auto* addService = btn(QStringLiteral("Add service"), [this] { _addService(); });
    addService->setObjectName(QStringLiteral("addService"));
    prices << addService;
    _region->addWidget(webCard(column(prices), 16));

    // Staff
    const Json staff = jm(jv(me, "staff"));
    QList<QWidget*> team{heading(
        QStringLiteral("Staff (%1 of %2)").arg(_t(jv(staff, "active")), _t(jv(staff, "limit"))))};
    for (const Json& u : _users) {
        const QString name =
            jv(u, "fullName").is_null() ? _t(jv(u, "name")) : _t(jv(u, "fullName"));
        team << text(name + QStringLiteral(" · ") + _t(jv(u, "role")));
    }
    if (owner) {
        // With 5 active of 5 the team is full, with 4 of 5 there is room. A missing limit reads as
        // 0, which also counts as full, and the button then gets an empty handler.
        const bool full = number(jv(staff, "active")) >= number(jv(staff, "limit"));
        auto* add =
            btn(QStringLiteral("Add staff"),
                full ? std::function<void()>() : std::function<void()>([this] { _addStaff(); }));
        add->setObjectName(QStringLiteral("addStaff"));
        team << add;
    }
    _region->addWidget(webCard(column(team), 16));

    _region->addWidget(_bookingCard());
}
