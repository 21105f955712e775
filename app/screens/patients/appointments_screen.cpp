/*
 * Shows one site's appointments of today and its providers in two tabs, and books or cancels
 * appointments. The public fields hold the state: loads and actions change them, then rebuild()
 * draws the page again from them. The appointment load also finds the site, so _load() waits for
 * it before asking for providers. _book() opens a dialog whose handlers share one BookingForm,
 * while submitBooking() and pickBookingTime() do its waiting work. A screen or dialog can be
 * destroyed during a co_await, so QPointers are tested after resuming.
 */
#include "screens/patients/appointments_screen.h"

#include "api/desktop_api.h"
#include "kit/await.h"
#include "kit/icons.h"
#include "kit/web_kit.h"
#include "kit/web_ui.h"
#include "kit/words.h"
#include "platform/message_box.h"
#include "screens/patients/patient_ui.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>

namespace {
QString q(const Json& r, const char* key) {
    return js(r, key);
}

// A status outside these five keeps the neutral surface and ink colours and still shows its word,
// so a new status needs no change here to be readable.
QLabel* statusBadgeOf(const QString& status) {
    Theme::BadgeColors c{Theme::surface, Theme::ink};
    if (status == QLatin1String("PENDING"))
        c = Theme::grey;
    else if (status == QLatin1String("CONFIRMED"))
        c = Theme::green;
    else if (status == QLatin1String("COMPLETED"))
        c = Theme::blue;
    else if (status == QLatin1String("CANCELLED"))
        c = Theme::red;
    else if (status == QLatin1String("NO_SHOW"))
        c = Theme::amber;
    return webBadge(statusWord(status), c, false);
}
} // namespace

// The scroll area and its page are built once; rebuild() replaces just what is inside _root, so
// _root must exist before the first rebuild().
AppointmentsScreen::AppointmentsScreen(DesktopApi& api, QWidget* parent)
    : QWidget(parent), api(api) {
    setObjectName(QStringLiteral("AppointmentsScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    _root = new QVBoxLayout(page);
    _root->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    scroll->setWidget(page);
    // Draws the page with empty lists first, so something is on screen before the first reply
    // arrives.
    rebuild();
    // A QCoro task starts running when it is called, so the load proceeds although nobody awaits
    // it here.
    _load();
    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(refreshInterval);
    // The timer reloads the appointments alone; the provider list is asked for again by _load(),
    // which the refresh button calls.
    connect(refreshTimer, &QTimer::timeout, this, [this] { _loadAppts(); });
    refreshTimer->start();
}

// The minute of grace keeps the current minute bookable, since a time picked as hour and minute
// lies slightly in the past. At 10:00:30 the limit is 09:59:30, so 10:00 passes and 09:59 is
// refused. Both times must be given in the same sense, as pickBookingTime() does with local times.
QString pastSlotRefusal(const QDateTime& at, const QDateTime& now) {
    if (at >= now.addSecs(-60))
        return {};
    return QStringLiteral("%1 has passed. Choose a later time.")
        .arg(QLocale::c().toString(at, QStringLiteral("dd MMM yyyy HH:mm")));
}

// Takes the first name that isn't empty: the provider's own display name, then the full name of
// the linked user, then a fixed text. The user is checked to be an object because a provider may
// come without one.
QString AppointmentsScreen::_provName(const Json& p) {
    if (!q(p, "displayName").isEmpty())
        return q(p, "displayName");
    const Json& user = jv(p, "user");
    if (user.is_object() && !q(user, "fullName").isEmpty())
        return q(user, "fullName");
    return QStringLiteral("Unknown Provider");
}

// Prefers specialtyName over specialty; a provider with neither reads "General".
QString AppointmentsScreen::_spec(const Json& p) {
    if (!q(p, "specialtyName").isEmpty())
        return q(p, "specialtyName");
    if (!q(p, "specialty").isEmpty())
        return q(p, "specialty");
    return QStringLiteral("General");
}

QCoro::Task<TodaysAppointments> loadTodaysAppointments(DesktopApi& api,
                                                       std::optional<QString> siteId) {
    // A site handed in skips the lookup. Without any site there is nothing to ask for, so the
    // result has neither a site nor appointments and no list request is sent.
    if (!siteId) {
        siteId = co_await firstSiteId(api);
        if (!siteId)
            co_return TodaysAppointments{};
    }
    const Json reply = co_await api.getList(QStringLiteral("/api/appointments/today?site_id=") +
                                            queryValue(*siteId));
    // The site goes back with the rows so that the caller can keep it and pass it in next time,
    // which saves the lookup on later refreshes.
    co_return TodaysAppointments{siteId, rows(reply)};
}

// Passes on the task of the shared loader, which stores the site and the rows, clears the message
// and calls rebuild(), or puts the failure text in the message bar.
QCoro::Task<> AppointmentsScreen::_loadAppts() {
    return refreshTodaysAppointments(this);
}

QCoro::Task<> AppointmentsScreen::_load() {
    QPointer<AppointmentsScreen> self(this);
    co_await _loadAppts();
    // The screen may have been destroyed during the wait, so self is tested before siteId, a
    // member, is read. Without a site the providers can't be asked for.
    if (!self || !siteId)
        co_return;
    // A failed provider request leaves the earlier provider list in place, and the appointments
    // already loaded stay on screen.
    try {
        Json r =
            co_await api.getList(QStringLiteral("/api/providers?site_id=") + queryValue(*siteId));
        if (!self)
            co_return;
        providers = rows(r);
        rebuild();
    } catch (...) {
    }
}

// Deletes the content of _root and builds it again from the fields, so whatever changes a field
// that shows here must call this afterwards. Widgets made here don't survive the next call;
// lasting state such as the chosen tab belongs in a field.
void AppointmentsScreen::rebuild() {
    pui::clear(_root);
    // The button handlers hold this guarded pointer and test it, so a click handled after the
    // screen is gone does nothing.
    QPointer<AppointmentsScreen> self(this);
    auto* book = WebKit::btn(QStringLiteral("Book Appointment"),
                             [self] {
                                 if (self)
                                     self->_book();
                             },
                             {.primary = true, .icon = QStringLiteral("list-add")});
    book->setObjectName(QStringLiteral("bookAppointment"));
    auto* refresh = WebKit::btn(QString(),
                                [self] {
                                    if (self)
                                        self->_load();
                                },
                                {.icon = QStringLiteral("view-refresh")});
    refresh->setObjectName(QStringLiteral("refreshAppointments"));
    _root->addWidget(pageHeader(QStringLiteral("Appointments"),
                                QStringLiteral("Manage patient appointments and scheduling"),
                                {book, refresh}));
    auto* bar = messageBar(message);
    bar->setObjectName(QStringLiteral("appointmentsMessage"));
    _root->addWidget(bar);
    _root->addWidget(webTabs({QStringLiteral("Today's Schedule (%1)").arg(appointments.size()),
                              QStringLiteral("All Providers")},
                             tab, [self](int i) {
                                 if (!self)
                                     return;
                                 self->tab = i;
                                 self->rebuild();
                             }));
    if (tab == 0) {
        // Each row needs seven cells in the order of the seven headings and the seven column
        // widths given to webTable() below; a new column means changing all three.
        QList<QList<QWidget*>> cells;
        for (const Json& a : appointments) {
            const Json& p = jv(a, "patient");
            // An appointment without a patient object shows a dash for the name and an empty code
            // instead of reading fields that aren't there.
            const bool known = p.is_object();
            const QString status = q(a, "status");
            QWidget* action = new QWidget;
            // Cancelling is offered for pending appointments alone; rows with another status keep
            // an empty widget so that the last column is still filled.
            if (status == QLatin1String("PENDING")) {
                // The handler keeps its own copy of the id as text, because a reload replaces the
                // list that this loop's reference points into.
                const QString id = jsonText(jv(a, "id"));
                auto* cancel = WebKit::btn(QStringLiteral("Cancel"),
                                           [self, id] {
                                               if (self)
                                                   self->_cancel(id);
                                           },
                                           {.danger = true});
                cancel->setObjectName(QStringLiteral("cancelAppointment"));
                action = cancel;
            }
            cells << QList<QWidget*>{
                withIcon(QStringLiteral("schedule"), pui::text(webTime(jv(a, "scheduledFor"))),
                         Theme::muted, 14),
                pui::column(
                    {pui::text(known ? q(p, "firstName") + QLatin1Char(' ') + q(p, "lastName")
                                     : QStringLiteral("—"),
                               {}, QStringLiteral("apptPatient")),
                     pui::grey(known ? q(p, "patientCode") : QString())}),
                pui::text(q(a, "providerName").isEmpty() ? QStringLiteral("—")
                                                         : q(a, "providerName")),
                webBadge(codeWords(q(a, "appointmentType")), Theme::grey, true),
                statusBadgeOf(status),
                pui::text(q(a, "notes").isEmpty() ? QStringLiteral("—") : q(a, "notes")),
                action};
        }
        auto* t =
            webTable(QStringLiteral("No appointments scheduled for today."), {2, 3, 3, 2, 2, 3, 2},
                     {"Time", "Patient", "Provider", "Type", "Status", "Notes", "Actions"}, cells);
        t->setObjectName(QStringLiteral("todayTable"));
        _root->addWidget(t);
    } else if (providers.isEmpty()) {
        _root->addWidget(WebKit::center(QStringLiteral(
            "No providers configured. Providers can be set up in the admin panel.")));
    } else {
        auto* grid = new QHBoxLayout;
        for (const Json& p : providers) {
            auto* c = pui::column(
                {pui::bold(_provName(p), 14, 500),
                 pui::grey(QStringLiteral("Specialty: ") + _spec(p)),
                 pui::grey(QStringLiteral("Department: ") + (q(p, "departmentName").isEmpty()
                                                                 ? QStringLiteral("—")
                                                                 : q(p, "departmentName")))});
            auto* card = webCard(c);
            // With a fixed card width, the stretch added after the loop takes the remaining space
            // and the cards stay at the left.
            card->setFixedWidth(300);
            card->setObjectName(QStringLiteral("providerCard"));
            grid->addWidget(card);
        }
        grid->addStretch();
        _root->addLayout(grid);
    }
    _root->addStretch();
}

// Optional values are handled in two ways: a missing site is sent as null, while a missing
// provider or blank notes leave their key out. The patient id is copied as the JSON value it came
// as, so a numeric id stays a number.
Json AppointmentsScreen::_bookingBody(const Json& patient, const QDateTime& when,
                                      const QString& type, const std::optional<QString>& providerId,
                                      const QString& notes) const {
    Json body = Json::object();
    body["patientId"] = jv(patient, "id");
    body["siteId"] = siteId ? Json(siteId->toStdString()) : Json();
    if (providerId)
        body["providerId"] = providerId->toStdString();
    // The picked time is local and is converted to UTC before the literal Z is written. With a
    // clock two hours ahead of UTC, 09:00 is sent as T07:00:00.000Z; without toUTC() the Z would
    // label a local time as UTC.
    body["scheduledFor"] =
        when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
    body["appointmentType"] = type.toStdString();
    // Notes made of spaces alone count as none, and the others are sent without their outer
    // spaces.
    if (!notes.trimmed().isEmpty())
        body["notes"] = notes.trimmed().toStdString();
    body["status"] = "PENDING";
    return body;
}

namespace {

// What the booking dialog holds while it is open.
struct BookingForm {
    QString search, notes;
    JsonList results;
    // Unset until a result is clicked; it decides whether the dialog shows the search or the
    // chosen patient.
    std::optional<Json> patient;
    QString type = QStringLiteral("IN_PERSON");
    std::optional<QString> providerId;
    // Local date and time, set once a picked time has passed pastSlotRefusal().
    std::optional<QDateTime> when;
    // Why the last picked date or time was refused, shown under the time button; empty when there
    // is nothing to explain.
    QString dateRefused;
    // Number of the latest search. A reply that carries an older number is dropped.
    quint64 seq = 0;
};

// Sends the booking once at a time; a refusal stays in the dialog with the form as typed.
QCoro::Task<> submitBooking(QPointer<AppointmentsScreen> s, QPointer<QDialog> d,
                            std::shared_ptr<BookingForm> f, QPointer<QLabel> why,
                            QPointer<QPushButton> button, std::shared_ptr<bool> busy) {
    // The button is disabled in these cases too, but the conditions are tested again here because
    // the body below dereferences both the patient and the time.
    if (!s || !d || *busy || !f->patient || !f->when)
        co_return;
    // The body is built before the wait, so edits made in the dialog while the request runs don't
    // change what is sent.
    const Json body = s->_bookingBody(*f->patient, *f->when, f->type, f->providerId, f->notes);
    *busy = true;
    button->setEnabled(false);
    why->setVisible(false);
    // The exception is kept rather than handled in the catch, so that busy is cleared and the
    // dialog is tested on one path for success and failure alike.
    std::exception_ptr failure;
    try {
        co_await s->api.postJson(QStringLiteral("/api/appointments"), body);
    } catch (...) {
        failure = std::current_exception();
    }
    *busy = false;
    // The dialog can be closed while the request runs; its label and button would then be gone.
    if (!d)
        co_return;
    if (failure) {
        why->setText(failureMessage(failure));
        why->setVisible(true);
        // After a refusal the user can correct the form and send again. After a success the button
        // stays disabled, and accept() ends the wait in _book().
        button->setEnabled(true);
        co_return;
    }
    d->accept();
}

// Dates from today to two years ahead, then a time; another date, or a time of today that has
// passed, is refused with why.
QCoro::Task<> pickBookingTime(QPointer<QDialog> d, std::shared_ptr<BookingForm> f,
                              std::shared_ptr<std::function<void()>> r) {
    // The range runs over 730 days from today. The calendar opens on the date chosen before, or on
    // today the first time.
    const QDate today = QDate::currentDate();
    auto pending =
        Pickers::dateWithin(d, f->when ? f->when->date() : today, today, today.addDays(730));
    const Pickers::Picked picked = co_await std::move(pending);
    if (!d)
        co_return;
    // Replaces the reason of an earlier attempt. If no date came back, the redraw that follows
    // shows the new reason and the time picker isn't opened.
    f->dateRefused = picked.refused;
    if (!picked.date) {
        (*r)();
        co_return;
    }
    const std::optional<QDate> date = picked.date;
    auto time = co_await Pickers::time(d, QTime(9, 0));
    // Leaving the time picker without a time keeps the date and time chosen earlier.
    if (!time || !d)
        co_return;
    const QDateTime at(*date, *time);
    // The date alone can't rule out an hour of today that has gone by: at 14:00, picking today and
    // 09:00 gives a refusal. The refused time isn't stored, so an earlier valid choice stays in
    // the form.
    f->dateRefused = pastSlotRefusal(at, QDateTime::currentDateTime());
    if (f->dateRefused.isEmpty())
        f->when = at;
    (*r)();
}

} // namespace

QCoro::Task<> AppointmentsScreen::_book() {
    QPointer<AppointmentsScreen> self(this);
    // Shared, because the dialog's handlers, the search replies and the two coroutines read and
    // write it, and some of them can finish after the dialog has closed.
    auto form = std::make_shared<BookingForm>();
    // The window is the dialog's parent and destroys it when it goes, so the pointer is guarded
    // and tested before use after a wait.
    QPointer<QDialog> dlg = new QDialog(window());
    dlg->setObjectName(QStringLiteral("bookDialog"));
    dlg->setWindowTitle(QStringLiteral("Book Appointment"));
    auto* outer = new QVBoxLayout(dlg.data());
    outer->addWidget(pui::bold(QStringLiteral("Book Appointment"), 18));
    outer->addWidget(pui::grey(QStringLiteral("Schedule a new appointment for a patient"), 13));
    auto* contentHost = new QWidget;
    contentHost->setFixedWidth(512);
    auto* column = new QVBoxLayout(contentHost);
    column->addWidget(WebKit::lbl(QStringLiteral("Patient")));
    auto* searchEdit = new QLineEdit;
    searchEdit->setObjectName(QStringLiteral("bookSearch"));
    searchEdit->setPlaceholderText(QStringLiteral("Search by name, phone, or ID..."));
    column->addWidget(searchEdit);
    // The inputs stay put; the regions between them are drawn again.
    auto* content = new QVBoxLayout;
    // redraw clears and fills this inner layout alone. The search and notes fields lie outside it
    // and so keep their text, cursor and focus.
    column->addLayout(content);
    column->addWidget(WebKit::lbl(QStringLiteral("Notes")));
    auto* notesEdit = new QPlainTextEdit;
    notesEdit->setObjectName(QStringLiteral("bookNotes"));
    notesEdit->setPlaceholderText(QStringLiteral("Reason for visit, special instructions..."));
    notesEdit->setFixedHeight(70);
    column->addWidget(notesEdit);
    outer->addWidget(contentHost, 1);
    // A refusal of the service (a taken time) shows here; the form keeps what was typed.
    auto* refused = pui::text(QString(), QStringLiteral("color:#DC2626;font-size:13px;"),
                              QStringLiteral("bookError"));
    refused->setVisible(false);
    outer->addWidget(refused);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("bookCancel"));
    auto* ok = new QPushButton(QStringLiteral("Book Appointment"));
    ok->setObjectName(QStringLiteral("bookConfirm"));
    // Enter in the search searches; no button is pressed by Enter alone.
    cancel->setAutoDefault(false);
    ok->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    // Read by redraw as well as by submitBooking(): a redraw during a request must not enable the
    // button again.
    auto sending = std::make_shared<bool>(false);
    connect(ok, &QPushButton::clicked, dlg, [self, dlg, form, refused, ok, sending] {
        submitBooking(self, dlg, form, refused, ok, sending);
    });
    // A copy taken when the dialog opens, so a reload of the screen's provider list doesn't change
    // the choices under the user.
    const JsonList provs = providers;
    // The function sits behind a shared pointer because handlers created inside it must call it
    // again; it is empty until the assignment below.
    auto redraw = std::make_shared<std::function<void()>>();
    connect(notesEdit, &QPlainTextEdit::textChanged, dlg,
            [form, notesEdit] { form->notes = notesEdit->toPlainText(); });
    *redraw = [=, this]() {
        // A search reply or a picker can finish after the dialog is gone, and the layouts used
        // below would be gone with it.
        if (!dlg)
            return;
        pui::clear(content);
        searchEdit->setVisible(!form->patient);
        if (!form->patient) {
            if (!form->results.isEmpty()) {
                auto* list = new QListWidget;
                list->setObjectName(QStringLiteral("bookResults"));
                list->setMaximumHeight(160);
                // The birth date and phone tell apart two patients of one name.
                for (const Json& r : form->results) {
                    QStringList parts{q(r, "patientCode")};
                    if (const QString born = pui::birthDateText(r); !born.isEmpty())
                        parts << QStringLiteral("Born ") + born;
                    parts << (q(r, "phone").isEmpty() ? QStringLiteral("No phone") : q(r, "phone"));
                    list->addItem(q(r, "firstName") + QLatin1Char(' ') + q(r, "lastName") +
                                  QStringLiteral("   ") + parts.join(QStringLiteral(" · ")));
                }
                connect(list, &QListWidget::itemClicked, list,
                        [form, list, redraw](QListWidgetItem* item) {
                            // Items are added in the order of the results, so the row of the
                            // clicked item is also its index in them.
                            form->patient = form->results.value(list->row(item));
                            form->results.clear();
                            (*redraw)();
                        });
                content->addWidget(list);
            }
        } else {
            const Json& p = *form->patient;
            auto* change = new QPushButton(QStringLiteral("Change"));
            change->setObjectName(QStringLiteral("bookChange"));
            change->setAutoDefault(false);
            connect(change, &QPushButton::clicked, change, [form, searchEdit, redraw] {
                // The patient is reset before the field is cleared, because clearing emits
                // textChanged, which runs the search handler and its redraw at once. That handler
                // also raises seq, so a reply still on its way is dropped.
                form->patient.reset();
                searchEdit->clear();
                (*redraw)();
            });
            auto* chosen =
                pui::column({pui::bold(q(p, "firstName") + QLatin1Char(' ') + q(p, "lastName"), 14,
                                       600, QStringLiteral("bookChosen")),
                             pui::grey(q(p, "patientCode") + QStringLiteral(" · ") +
                                       (q(p, "phone").isEmpty() ? QStringLiteral("No phone")
                                                                : q(p, "phone")))});
            content->addWidget(
                pui::box(pui::row({chosen, change}), Theme::green.background, Theme::lines, 8));
        }
        auto* when = new QPushButton(form->when ? dayDateTime(*form->when)
                                                : QStringLiteral("Choose date and time"));
        when->setObjectName(QStringLiteral("bookWhen"));
        when->setAutoDefault(false);
        connect(when, &QPushButton::clicked, when,
                [dlg, form, redraw] { pickBookingTime(dlg, form, redraw); });
        auto* type = WebKit::dd(
            form->type,
            {{"IN_PERSON", "In Person"}, {"VIDEO", "Video Call"}, {"AUDIO", "Phone Call"}},
            [form](QString v) {
                // An empty choice is ignored, so the form keeps one of the three codes.
                if (!v.isEmpty())
                    form->type = v;
            });
        type->setObjectName(QStringLiteral("bookType"));
        content->addWidget(
            pui::row({pui::column({WebKit::lbl(QStringLiteral("Date & Time")), when}),
                      pui::column({WebKit::lbl(QStringLiteral("Type")), type})}));
        if (!form->dateRefused.isEmpty())
            content->addWidget(pui::text(form->dateRefused,
                                         QStringLiteral("color:#DC2626;font-size:13px;"),
                                         QStringLiteral("bookWhenRefused")));
        content->addWidget(WebKit::lbl(QStringLiteral("Provider (optional)")));
        Options opts;
        // The id is the value and the label joins name and specialty; a record with neither reads
        // "Unknown Provider — General".
        for (const Json& p : provs)
            opts.append({jsonText(jv(p, "id")), _provName(p) + QStringLiteral(" — ") + _spec(p)});
        auto* prov =
            WebKit::dd(form->providerId, opts, [form](QString v) { form->providerId = v; });
        prov->setObjectName(QStringLiteral("bookProvider"));
        prov->setPlaceholderText(QStringLiteral("Select provider"));
        content->addWidget(prov);
        // Changes of patient or time end in a redraw, which makes this the place where the button
        // follows the form.
        ok->setEnabled(form->patient.has_value() && form->when.has_value() && !*sending);
    };
    auto search = [this, self, form, redraw](const QString& text) {
        form->search = text;
        // Counted before the length test, so shortening the text also outdates replies on their
        // way. Typing "a", "an", "ana" gives 1, 2, 3; the reply for "an" carries 2, finds 3 and is
        // dropped.
        const quint64 seq = ++form->seq;
        // Fewer than two characters send no request and empty the result list.
        if (text.size() < 2) {
            form->results.clear();
            (*redraw)();
            return;
        }
        if (self)
            replyThen(self,
                      self->api.getList(QStringLiteral("/api/patients?q=") + queryValue(text)),
                      [form, redraw, seq](Json reply) {
                          // Only the reply to the latest keystroke is shown.
                          if (seq != form->seq)
                              return;
                          form->results = rows(reply);
                          (*redraw)();
                      });
    };
    connect(searchEdit, &QLineEdit::textChanged, dlg, search);
    // Enter repeats the search for the same text, which textChanged alone wouldn't do, for
    // instance after a failed request.
    submitOnEnter(searchEdit, [searchEdit, search] { search(searchEdit->text()); });
    (*redraw)();
    // open() returns at once and blocks just the parent window; the coroutine then waits for the
    // answer while timers and replies go on.
    dlg->open();
    const int answer = co_await waitForDialog(dlg);
    // Done before the early return below, so a cancelled dialog is deleted too.
    if (dlg)
        dlg->deleteLater();
    if (!self || answer != QDialog::Accepted)
        co_return;
    // A toast: the reload that follows clears the message bar.
    message.reset();
    Toaster::show(this, QStringLiteral("Appointment booked successfully"));
    rebuild();
    co_await _loadAppts();
}

// The id is taken by value because the coroutine uses it after suspending, when a caller's string
// might no longer exist.
QCoro::Task<> AppointmentsScreen::_cancel(QString id) {
    QPointer<AppointmentsScreen> self(this);
    if (!MessageBox::confirmDestructive(
            this, QStringLiteral("Cancel appointment"),
            QStringLiteral("Cancel this appointment? Its time becomes free."),
            QStringLiteral("Cancel appointment"), QStringLiteral("Keep")))
        co_return;
    // The request goes to the check-in path, which the arrival board calls with an empty object;
    // here the status in the body asks for the cancellation.
    Json body = Json::object();
    body["status"] = "CANCELLED";
    auto pending4b = attempt(
        this,
        [this, id, body]() -> QCoro::Task<> {
            co_await api.patchJson(QStringLiteral("/api/appointments/") + pathSegment(id) +
                                       QStringLiteral("/check-in"),
                                   body);
        },
        [self](QString text) {
            if (!self)
                return;
            self->message = QStringLiteral("Failed to cancel: ") + text;
            self->rebuild();
        });
    const bool ok = co_await std::move(pending4b);
    // On failure the handler above has already put the reason in the message bar, so neither the
    // toast nor the reload may follow and clear it.
    if (!ok || !self)
        co_return;
    message.reset();
    Toaster::show(this, QStringLiteral("Appointment cancelled"));
    rebuild();
    co_await _loadAppts();
}
