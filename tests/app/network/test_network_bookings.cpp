// The network bookings page against the real service with bookings made through its test
// routes and look-alike patients: accepted, matched to an existing record or a provisional one,
// checked in once into one visit, an emergency check-in, an early no-show refused and a due one
// taken, one action at a time, the filters' paths, the page offline, service requests quoted,
// revised, accepted by the patient and confirmed or declined, participation by its roles, and
// long lists held whole in the page's one scroll area.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/roles.h"
#include "screens/network/network_bookings_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

namespace {
// Looks through the recent toasts, not only the newest. The cases call it inside QTRY_VERIFY,
// because a toast comes after the service's reply and so not yet when the click returns.
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
} // namespace

// One service session serves all the cases, and what a case stores there stays for the ones after
// it. Qt Test runs the slots in the order they are declared, and some rely on that:
// filtersAndOffline needs a booking checked in by an earlier case, and longListsGrowInThePage
// stands last because it fills both lists.
class TestNetworkBookings : public QObject {
    Q_OBJECT
    ServiceSession _s;

    // Makes a booking through the service's test route and returns its id, by which the cases find
    // it again. The time goes out in UTC, to the second. A status of ACCEPTED spares a case the
    // accept step; practitioner and service are the same for each booking.
    QString book(const char* first, const char* last, const char* phone, const char* birth,
                 const QDateTime& at, const char* status = "REQUESTED") {
        const Json r = _s.request("POST", "/api/test/network/bookings",
                                  {{"firstName", first},
                                   {"lastName", last},
                                   {"patientPhone", phone},
                                   {"patientDateOfBirth", birth},
                                   {"scheduledFor", at.toUTC().toString(Qt::ISODate).toStdString()},
                                   {"bookingStatus", status},
                                   {"practitionerName", "Dr Amina Okello"},
                                   {"serviceName", "Antenatal review"}});
        return jsonText(r["id"]);
    }

    // Reads the booking from the service and not from the screen, so a check on it proves what was
    // stored and not just what is drawn.
    Json booking(const QString& id) { return _s.request("GET", "/api/network-bookings/" + id); }

    // Switches the service's connection state through a file in its data directory. The file is
    // rewritten whole, and it is flushed and closed when f goes out of scope, so the new state is
    // on disk on return. A case that goes offline must come back online before it ends, since the
    // next one uses the same service.
    void setOffline(bool offline) {
        QFile f(_s.serviceDataDir() + "/central.json");
        // A QVERIFY that fails in a helper records the failure but returns from the helper only;
        // the calling case runs on.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(offline ? "{\"offline\": true}" : "{\"offline\": false}");
    }

    // The booking's index in the list, its card shown; -1 when not listed.
    static int cardOf(NetworkBookingsScreen& screen, const QString& id) {
        for (int i = 0; i < screen.bookings.size(); ++i)
            if (js(screen.bookings[i], "id") == id) {
                // Selects only on a change. The cases call this inside polling checks, where
                // selecting again on each try would repeat the work of selectBooking.
                if (screen.selectedId != id)
                    screen.selectBooking(id);
                return i;
            }
        // With -1, named() would give a name like "accept-1", which belongs to no card. A check
        // that a button is absent would then pass for the wrong reason, so the cases first wait
        // for an index of zero or more.
        return -1;
    }
    // Makes a service request from the fields given and returns its id. The body is posted as it
    // is, so each case states just the parts it checks, such as an estimate or the addresses.
    QString request(Json body) {
        return jsonText(_s.request("POST", "/api/test/network/service-requests", body)["id"]);
    }
    // The request's index in the list, or -1 when not listed. Unlike cardOf it selects nothing and
    // leaves the screen as it was.
    static int requestOf(const NetworkBookingsScreen& screen, const QString& id) {
        for (int i = 0; i < screen.requests.size(); ++i)
            if (js(screen.requests[i], "id") == id)
                return i;
        return -1;
    }
    // Builds the object name of a widget in a row: "accept" and 2 give "accept2". The number is
    // the row's place in the list and not the booking's id, so it has to be looked up afresh after
    // a reload.
    static QString named(const char* key, int index) {
        return QString::fromLatin1(key) + QString::number(index);
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, so that it is already in the environment when the service
        // comes up. The helpers that make bookings and requests post to the test routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        // When this fails, Qt Test skips all the cases, as none can run without the service.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _s.request("PUT", "/api/network/flag", {{"enabled", true}});
        // A patient of the clinic that a booking looks like.
        _s.request("POST", "/api/patients",
                   {{"firstName", "Mary"},
                    {"lastName", "Nansubuga"},
                    {"phone", "0772123456"},
                    {"dob", "1990-04-12"},
                    {"sex", "F"}});
    }

    void acceptedMatchedCheckedInOnce() {
        KitSandbox sandbox;
        const QString id = book("Mary", "Nansubuga", "0772123456", "1990-04-12",
                                QDateTime::currentDateTime().addSecs(3600));
        // Declared before the screen that is given it, so it is destroyed after the screen.
        auto api = _s.api(_s.adminToken);
        int queueOpened = 0;
        // The callback stands in for opening the queue page; counting its calls shows later that
        // "openVisit" fires it exactly once.
        NetworkBookingsScreen screen(*api, Roles::ORG_ADMIN, [&queueOpened] { ++queueOpened; });
        screen.resize(1280, 720);
        screen.show();
        // Waiting through cardOf also selects the booking, which the buttons clicked below need.
        QTRY_VERIFY(cardOf(screen, id) >= 0);
        QVERIFY(screen.participation.has_value());
        // Either button will do: which one an administrator sees depends on the participation
        // status the service holds at this point.
        QTRY_VERIFY(buttonNamed(&screen, "participation_ACCEPTED") ||
                    buttonNamed(&screen, "participation_SUSPENDED"));
        TRY_CLICK(&screen, named("accept", cardOf(screen, id)));
        QTRY_VERIFY(toasted("Booking accepted"));
        // The toast shows only what the screen believes; this asks the service.
        QCOMPARE(js(booking(id), "bookingStatus"), QStringLiteral("ACCEPTED"));

        // The look-alike is offered; choosing it ties the booking to that record.
        QTRY_VERIFY(buttonNamed(&screen, named("match", cardOf(screen, id))));
        TRY_CLICK(&screen, named("match", cardOf(screen, id)));
        QDialog* d = nullptr;
        // The assignment sits inside the polled condition, so d is set again on each try and holds
        // the dialog once it is visible. The inner parentheses keep the compiler from taking it
        // for a mistyped comparison.
        QTRY_VERIFY((d = visibleDialog("matchDialog")));
        QTRY_VERIFY(buttonNamed(d, "pickCandidate0"));
        QTRY_VERIFY(showsText(d, QStringLiteral("Mary Nansubuga")));
        TRY_CLICK(d, "pickCandidate0");
        QTRY_VERIFY(toasted("Patient record matched"));
        // The label must exist before its text is read in the next statement: findChild returns
        // null until the card has been redrawn with the matched record.
        QTRY_VERIFY(screen.findChild<QLabel*>(named("bookingRecord", cardOf(screen, id))));
        QCOMPARE(screen.findChild<QLabel*>(named("bookingRecord", cardOf(screen, id)))->text(),
                 QStringLiteral("Matched to a existing record at this hospital."));

        // Check-in opens one visit; a second is refused.
        TRY_CLICK(&screen, named("checkIn", cardOf(screen, id)));
        QTRY_VERIFY(toasted("Patient checked in"));
        const Json checked = booking(id);
        QCOMPARE(js(checked, "bookingStatus"), QStringLiteral("CHECKED_IN"));
        QVERIFY(!js(checked, "visitId").isEmpty());
        // The visit waits in the day's queue.
        const Json queue = _s.request("GET", "/api/visits?limit=1000");
        // The list is taken from "data" when the reply has that key and from "visits" otherwise.
        // The visit must be there under the id the booking now carries and still be REGISTERED.
        bool queued = false;
        for (const Json& v : jl(queue.contains("data") ? queue["data"] : queue["visits"]))
            queued = queued || (js(v, "id") == js(checked, "visitId") &&
                                js(v, "status") == QLatin1String("REGISTERED"));
        QVERIFY(queued);
        // Sent straight to the service, so that the refusal comes from its own rule and not from a
        // button the screen no longer offers. A refusal arrives as an ApiException; if none is
        // thrown, QFAIL ends the case.
        try {
            _s.request("POST", "/api/network-bookings/" + id + "/check-in", Json::object());
            QFAIL("a second check-in was taken");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
        }
        TRY_CLICK(&screen, named("openVisit", cardOf(screen, id)));
        QCOMPARE(queueOpened, 1);
        // The history opens under the card.
        TRY_CLICK(&screen, named("history", cardOf(screen, id)));
        // The history is kept by booking id and is filled after the click, so its key is awaited
        // first and its content checked next.
        QTRY_VERIFY(screen.history.contains(id));
        QVERIFY(!screen.history[id].isEmpty());
    }

    void provisionalAndEmergency() {
        KitSandbox sandbox;
        // Already accepted, and like no patient made in initTestCase, so the match dialog has no
        // candidate to offer and the provisional path is the one left.
        const QString fresh = book("Oscar", "Wanyama", "0701999888", "1985-01-01",
                                   QDateTime::currentDateTime().addSecs(7200), "ACCEPTED");
        // Left at REQUESTED on purpose: the emergency check-in below has to work on a booking that
        // was neither accepted nor matched.
        const QString urgent = book("Ivan", "Lubega", "0701777666", "1979-09-09",
                                    QDateTime::currentDateTime().addSecs(600));
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::RECEPTION, [] {});
        screen.show();
        QTRY_VERIFY(cardOf(screen, fresh) >= 0 && cardOf(screen, urgent) >= 0);
        // The reception desk gets no participation switch, while the documentation gaps button is
        // there for it.
        QTRY_VERIFY(!buttonNamed(&screen, "participation_ACCEPTED"));
        QTRY_VERIFY(buttonNamed(&screen, "documentationGaps"));
        TRY_CLICK(&screen, named("match", cardOf(screen, fresh)));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("matchDialog")));
        QTRY_VERIFY(d->findChild<QLabel*>("noCandidates"));
        TRY_CLICK(d, "registerProvisional");
        QTRY_VERIFY(toasted("Provisional patient registered"));
        QTRY_VERIFY(screen.findChild<QLabel*>(named("bookingRecord", cardOf(screen, fresh))));
        QCOMPARE(screen.findChild<QLabel*>(named("bookingRecord", cardOf(screen, fresh)))->text(),
                 QStringLiteral("Matched to a provisional record at this hospital."));
        // A second association is refused.
        try {
            _s.request("POST", "/api/network-bookings/" + fresh + "/associate-patient",
                       {{"createProvisional", true}});
            QFAIL("a second association was taken");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
        }
        // An emergency check-in asks first, then needs no match.
        TRY_CLICK(&screen, named("emergency", cardOf(screen, urgent)));
        QTRY_VERIFY((d = visibleDialog("confirmDialog")));
        QVERIFY(showsText(d, QStringLiteral("Emergency check-in")));
        // "Close" sends nothing.
        TRY_CLICK(d, "dialogNo");
        // The dialog must be gone before the button is clicked again, or the next wait could find
        // this closing dialog instead of the new one.
        QTRY_VERIFY(!visibleDialog("confirmDialog"));
        QCOMPARE(js(booking(urgent), "bookingStatus"), QStringLiteral("REQUESTED"));
        TRY_CLICK(&screen, named("emergency", cardOf(screen, urgent)));
        QTRY_VERIFY((d = visibleDialog("confirmDialog")));
        TRY_CLICK(d, "dialogYes");
        QTRY_VERIFY(toasted("Emergency visit registered"));
        const Json rushed = booking(urgent);
        QCOMPARE(js(rushed, "bookingStatus"), QStringLiteral("CHECKED_IN"));
        // The unmatched patient got a provisional record; the visit is in the day's queue.
        QCOMPARE(js(rushed, "associationBasis"), QStringLiteral("PROVISIONAL_CREATED"));
        const Json visit = _s.request("GET", "/api/visits/" + js(rushed, "visitId"));
        QCOMPARE(js(visit, "visitType"), QStringLiteral("EMERGENCY"));
        QTRY_VERIFY(screen.findChild<QLabel*>(named("bookingStatus", cardOf(screen, urgent))));
        QTRY_COMPARE(
            screen.findChild<QLabel*>(named("bookingStatus", cardOf(screen, urgent)))->text(),
            QStringLiteral("Checked in"));
    }

    void refusalsAndOneAtATime() {
        KitSandbox sandbox;
        const QString later = book("Agnes", "Nabirye", "0755000111", "2000-02-02",
                                   QDateTime::currentDateTime().addDays(2), "ACCEPTED");
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::ORG_ADMIN, [] {});
        screen.show();
        // Waits for loading to end too, so the actions below do not start while the first load is
        // still running.
        QTRY_VERIFY(cardOf(screen, later) >= 0 && !screen.loading);
        // A no-show before the appointment is refused; the red box says why.
        QTRY_VERIFY(!buttonNamed(&screen, named("noShow", cardOf(screen, later))));
        const QString path = "/api/network-bookings/" + later + "/no-show";
        // The screen does not offer the button this early, so the call goes through _act by hand.
        // A lambda's captures live in the lambda object and not in the coroutine's frame, so the
        // object must last as long as the coroutine; it is moved into _act for that.
        Action early = [&screen, path]() -> QCoro::Task<> {
            co_await screen._call(path, QStringLiteral("POST"), Json::object());
        };
        // The refusal does not escape as an exception: _act gives false and leaves its reason in
        // screen.error, which the red box shows.
        QVERIFY(!blockOn(screen._act(std::move(early), QStringLiteral("Marked as no-show"))));
        QVERIFY(screen.error.has_value());
        QTRY_VERIFY(screen.findChild<QLabel*>("bookingsError"));
        QCOMPARE(js(booking(later), "bookingStatus"), QStringLiteral("ACCEPTED"));
        // While one action runs, another sends nothing.
        int sent = 0;
        // This one waits on a real service call, so it is still suspended when the second action
        // is tried. The count goes up before the wait and so shows that its body was entered.
        Action slow = [&sent, &screen, later]() -> QCoro::Task<> {
            ++sent;
            co_await screen._call("/api/network-bookings/" + later);
        };
        Action second = [&sent]() -> QCoro::Task<> {
            ++sent;
            co_return;
        };
        // The task is held and not yet waited for. A QCoro task starts running when it is made, so
        // busy is already true in the next statement.
        auto first = screen._act(std::move(slow), QStringLiteral("One"));
        QVERIFY(screen.busy);
        // Must be tried before the first is waited for, or the screen would be free again. It
        // gives false without running its body, so sent stays at 1.
        QVERIFY(!blockOn(screen._act(std::move(second), QStringLiteral("Two"))));
        QVERIFY(blockOn(std::move(first)));
        QCOMPARE(sent, 1);
    }

    void rescheduledAndCancelled() {
        KitSandbox sandbox;
        // Kampala is three hours ahead of UTC, so a time sent without conversion would differ from
        // the expected one; with a local zone of UTC the two would be equal and the check would
        // prove nothing. Nothing resets it, so the later cases run with it too.
        qputenv("TZ", "Africa/Kampala");
        const QString id = book("Hope", "Atim", "0788000222", "1995-05-05",
                                QDateTime::currentDateTime().addDays(1));
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::ORG_ADMIN, [] {});
        screen.show();
        QTRY_VERIFY(cardOf(screen, id) >= 0 && !screen.loading);
        // The new time is sent in UTC.
        TRY_CLICK(&screen, named("reschedule", cardOf(screen, id)));
        QDialog* r = nullptr;
        QTRY_VERIFY((r = visibleDialog("rescheduleDialog")));
        QVERIFY(!canClick(r, "dialogYes"));
        // A dismissed time keeps no moment.
        const QDate day = QDate::currentDate().addDays(30);
        // The date is chosen and the time picker dismissed: half a moment must not count as one,
        // so the dialog's button stays off.
        Pickers::setNextDate(day);
        Pickers::setNextTime(std::nullopt);
        TRY_CLICK(r, "chooseMoment");
        // A fixed wait, because nothing is meant to change and there is no state to poll for.
        QTest::qWait(50);
        QVERIFY(!canClick(r, "dialogYes"));
        Pickers::setNextDate(day);
        Pickers::setNextTime(QTime(10, 15));
        TRY_CLICK(r, "chooseMoment");
        TRY_CLICK(r, "dialogYes");
        QTRY_VERIFY(toasted("Booking rescheduled"));
        // The first 16 characters hold the date, hour and minute, so seconds and the zone's
        // spelling do not matter. 10:15 in Kampala is compared as 07:15 UTC on the same day.
        QCOMPARE(js(booking(id), "scheduledFor").left(16),
                 QDateTime(day, QTime(10, 15)).toUTC().toString(Qt::ISODate).left(16));
        QTRY_VERIFY(screen.findChild<QLabel*>(named("factWhen", cardOf(screen, id))));
        QTRY_VERIFY(screen.findChild<QLabel*>(named("factWhen", cardOf(screen, id)))
                        ->text()
                        .contains(QStringLiteral("(rescheduled 1×)")));
        // Cancelling asks for the reason, which may stay empty.
        TRY_CLICK(&screen, named("cancel", cardOf(screen, id)));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("askDialog")));
        QVERIFY(canClick(d, "dialogYes"));
        // The spaces around the reason are typed on purpose: the service must hold it trimmed, as
        // the check on cancelReason below shows.
        QVERIFY(typeInto(d, "askReason", "  Patient travelled "));
        TRY_CLICK(d, "dialogYes");
        QTRY_VERIFY(toasted("Booking cancelled"));
        const Json b = booking(id);
        QCOMPARE(js(b, "bookingStatus"), QStringLiteral("CANCELLED"));
        QCOMPARE(js(b, "cancelReason"), QStringLiteral("Patient travelled"));
        QTRY_VERIFY(!buttonNamed(&screen, named("cancel", cardOf(screen, id))));
    }

    void dueNoShowAndHistory() {
        KitSandbox sandbox;
        // Minus 3 * 3600 seconds puts the appointment three hours in the past, where a no-show may
        // be recorded; refusalsAndOneAtATime covers the one that is still two days ahead.
        const QString late = book("Paul", "Ssali", "0700123123", "1980-08-08",
                                  QDateTime::currentDateTime().addSecs(-3 * 3600), "ACCEPTED");
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::SITE_ADMIN, [] {});
        screen.show();
        QTRY_VERIFY(cardOf(screen, late) >= 0 && !screen.loading);
        // Three hours past: the warning and the no-show both show.
        QTRY_VERIFY(screen.findChild<QLabel*>(named("handoverWarning", cardOf(screen, late))));
        TRY_CLICK(&screen, named("noShow", cardOf(screen, late)));
        QTRY_VERIFY(toasted("Marked as no-show"));
        QCOMPARE(js(booking(late), "bookingStatus"), QStringLiteral("NO_SHOW"));
        TRY_CLICK(&screen, named("history", cardOf(screen, late)));
        QTRY_VERIFY(screen.history.contains(late));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Hide history")) ||
                    buttonNamed(&screen, named("history", cardOf(screen, late))));
        // SITE_ADMIN sees the card but no switch.
        QTRY_VERIFY(!buttonNamed(&screen, "participation_ACCEPTED"));
        QTRY_VERIFY(!buttonNamed(&screen, "participation_SUSPENDED"));
    }

    void quotationRevisedAcceptedConfirmedAndADecline() {
        KitSandbox sandbox;
        // This request carries an estimate, which the summary and the quote dialog's first price
        // are checked against. The other has only addresses and is kept for the decline.
        const QString id = request({{"service", "Home nursing"},
                                    {"patient", {{"firstName", "Rose"}, {"lastName", "Akello"}}},
                                    {"estimate", {{"amount", 150000}}}});
        const QString other =
            request({{"service", "Ambulance transfer"},
                     {"details", {{"pickupAddress", "Ntinda"}, {"destinationAddress", "Mulago"}}}});
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::RECEPTION, [] {});
        screen.show();
        QTRY_VERIFY(requestOf(screen, id) >= 0 && requestOf(screen, other) >= 0);
        // Looks the row up at each use, as a reload may move a request to another index.
        const auto at = [&](const char* key, const QString& rid) {
            return named(key, requestOf(screen, rid));
        };
        QTRY_COMPARE(screen.findChild<QLabel*>(at("requestSummary", id))->text(),
                     QStringLiteral("Estimated total UGX 150,000"));
        QTRY_VERIFY(showsText(&screen,
                              QStringLiteral("Pickup: Ntinda → Mulago (distance not calculated)")));
        // The price starts at the estimate; a charge row is added.
        TRY_CLICK(&screen, at("quote", id));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("quoteDialog")));
        QCOMPARE(d->findChild<QLineEdit*>("quotedPrice")->text(), QStringLiteral("150000"));
        // A price of zero is no quotation, so the button must be off before a real price is typed.
        QVERIFY(typeInto(d, "quotedPrice", "0"));
        QVERIFY(!canClick(d, "dialogYes"));
        QVERIFY(typeInto(d, "quotedPrice", "120000"));
        TRY_CLICK(d, "addCharge");
        QTRY_VERIFY(d->findChild<QLineEdit*>("chargeLabel0"));
        QVERIFY(typeInto(d, "chargeLabel0", "Transport"));
        QVERIFY(typeInto(d, "chargeAmount0", "8000"));
        // More days than a quotation may run: 120 are typed, and the expiry checked below lies
        // about 90 days ahead.
        QVERIFY(typeInto(d, "validDays", "120"));
        TRY_CLICK(d, "dialogYes");
        QTRY_VERIFY(toasted("Quotation sent"));
        Json r = _s.request("GET", "/api/service-requests")["requests"];
        Json mine;
        for (const auto& x : r)
            if (jsonText(x["id"]) == id)
                mine = x;
        QCOMPARE(mine["status"], Json("QUOTATION_SENT"));
        // The total is the price plus the charge row: 120000 + 8000 = 128000.
        QCOMPARE(mine["quotations"][0]["totalAmount"], Json(128000.0));
        const QDateTime expires =
            QDateTime::fromString(jsonText(mine["quotations"][0]["expiresAt"]), Qt::ISODateWithMs);
        // One day of slack, because daysTo counts changes of date and not full days, so a midnight
        // between the sending and this check shifts the result by one.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().daysTo(expires) - 90) <= 1);
        // A revision replaces the open one.
        QTRY_VERIFY(buttonNamed(&screen, at("quote", id)));
        QTRY_COMPARE(buttonNamed(&screen, at("quote", id))->text(),
                     QStringLiteral("Revise quotation"));
        TRY_CLICK(&screen, at("quote", id));
        QTRY_VERIFY((d = visibleDialog("quoteDialog")));
        QVERIFY(typeInto(d, "quotedPrice", "110000"));
        TRY_CLICK(d, "dialogYes");
        // Looks the label up again on each try and tests it for null first, since it may be
        // missing while the list is redrawn.
        QTRY_VERIFY(screen.findChild<QLabel*>(at("requestSummary", id)) &&
                    screen.findChild<QLabel*>(at("requestSummary", id))
                        ->text()
                        .contains(QStringLiteral("Latest quotation UGX 110,000 (rev 2, sent)")));
        // The patient accepts; the desk confirms.
        _s.request("POST", "/api/test/network/service-requests/" + id + "/respond",
                   {{"accept", true}});
        // The patient's answer was given at the service, behind the screen's back, so the page is
        // refreshed to learn of it. After that the request can be confirmed and no longer quoted.
        TRY_CLICK(&screen, "bookingsRefresh");
        QTRY_VERIFY(buttonNamed(&screen, at("confirm", id)));
        QTRY_VERIFY(!buttonNamed(&screen, at("quote", id)));
        TRY_CLICK(&screen, at("confirm", id));
        QTRY_VERIFY(toasted("Booking confirmed"));
        QTRY_COMPARE(screen.findChild<QLabel*>(at("requestStatus", id))->text(),
                     QStringLiteral("Confirmed"));
        QVERIFY(!buttonNamed(&screen, at("decline", id)));

        // A decline needs three characters; the reason reaches the service.
        TRY_CLICK(&screen, at("decline", other));
        QTRY_VERIFY((d = visibleDialog("askDialog")));
        // Two characters, one short of what the dialog takes.
        QVERIFY(typeInto(d, "askReason", "no"));
        QVERIFY(!canClick(d, "dialogYes"));
        QVERIFY(typeInto(d, "askReason", "No ambulance free today"));
        // Refused (offline): the dialog stays with the reason typed and says why.
        setOffline(true);
        TRY_CLICK(d, "dialogYes");
        QTRY_VERIFY(d->findChild<QLabel*>("dialogError") &&
                    d->findChild<QLabel*>("dialogError")->isVisible());
        QVERIFY(d->findChild<QLabel*>("dialogError")
                    ->text()
                    .startsWith(QStringLiteral("This needs an internet connection: ")));
        QVERIFY(visibleDialog("askDialog"));
        QCOMPARE(d->findChild<QPlainTextEdit*>("askReason")->toPlainText(),
                 QStringLiteral("No ambulance free today"));
        // The same dialog is sent again once the service is online, with nothing retyped, which
        // shows that a refused try leaves it usable.
        setOffline(false);
        TRY_CLICK(d, "dialogYes");
        QTRY_VERIFY(toasted("Request declined"));
        QTRY_VERIFY(!visibleDialog("askDialog"));
        QTRY_COMPARE(screen.findChild<QLabel*>(at("requestStatus", other))->text(),
                     QStringLiteral("Cancelled"));
    }

    void participationByTheAdministrator() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::ORG_ADMIN, [] {});
        screen.show();
        QTRY_VERIFY(screen.participation.has_value() && !screen.loading);
        // The accept button is missing when the hospital already takes part. Suspending at the
        // service and refreshing brings it back, so the case runs from either state.
        if (!buttonNamed(&screen, "participation_ACCEPTED")) {
            _s.request("PUT", "/api/network-bookings/participation", {{"status", "SUSPENDED"}});
            TRY_CLICK(&screen, "bookingsRefresh");
        }
        TRY_CLICK(&screen, "participation_ACCEPTED");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("confirmDialog")));
        QVERIFY(showsText(d, QStringLiteral("Accept Velmora network participation?")));
        // "Not now" sends nothing.
        TRY_CLICK(d, "dialogNo");
        QTRY_VERIFY(!visibleDialog("confirmDialog"));
        TRY_CLICK(&screen, "participation_ACCEPTED");
        QTRY_VERIFY((d = visibleDialog("confirmDialog")));
        TRY_CLICK(d, "dialogYes");
        QTRY_VERIFY(toasted("Participation updated"));
        QCOMPARE(js(_s.request("GET", "/api/network-bookings/participation"), "status"),
                 QStringLiteral("ACCEPTED"));
        QTRY_VERIFY(buttonNamed(&screen, "participation_SUSPENDED"));
        QTRY_VERIFY(buttonNamed(&screen, "participation_WITHDRAWN"));
        // Joined but not verified: the card says why no booking comes.
        const Json now = _s.request("GET", "/api/network-bookings/participation");
        // A reply without the field counts as not accepting, so the note is expected then as well.
        if (now.value("acceptingBookings", false) != true) {
            QLabel* why = nullptr;
            QTRY_VERIFY((why = screen.findChild<QLabel*>("unverifiedNote")));
            // The note must carry the service's own reason, not just the fixed opening words.
            QVERIFY2(why->text().startsWith("No bookings are received until the hospital is "
                                            "verified") &&
                         why->text().contains(js(now, "verificationBlocker")),
                     qPrintable(why->text()));
        } else {
            QVERIFY(!screen.findChild<QLabel*>("unverifiedNote"));
        }
        // The service refuses the reception desk.
        auto desk = _s.api(_s.signIn(QStringLiteral("RECEPTION")));
        NetworkBookingsScreen front(*desk, Roles::RECEPTION, [] {});
        front.show();
        QTRY_VERIFY(front.participation.has_value() && !front.loading);
        QTRY_VERIFY(!buttonNamed(&front, "participation_SUSPENDED"));
        const Json pause = {{"status", "SUSPENDED"}};
        // The desk has no button for this, so the change is sent through _act directly, as a page
        // that did show it would.
        Action put = [&front, pause]() -> QCoro::Task<> {
            co_await front._call(QStringLiteral("/api/network-bookings/participation"),
                                 QStringLiteral("PUT"), pause);
        };
        QVERIFY(!blockOn(front._act(std::move(put), QStringLiteral("Participation updated"))));
        QTRY_VERIFY(front.findChild<QLabel*>("bookingsError"));
        QCOMPARE(js(_s.request("GET", "/api/network-bookings/participation"), "status"),
                 QStringLiteral("ACCEPTED"));
    }

    void filtersAndOffline() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::ORG_ADMIN, [] {});
        screen.show();
        QTRY_VERIFY(!screen.loading);
        QVERIFY(choose(&screen, "bookingStatusFilter", "CHECKED_IN"));
        QTRY_VERIFY(!screen.loading);
        for (const Json& b : screen.bookings)
            QCOMPARE(js(b, "bookingStatus"), QStringLiteral("CHECKED_IN"));
        // Without this the loop above would pass on an empty list. It holds because
        // acceptedMatchedCheckedInOnce and provisionalAndEmergency each left a booking checked in;
        // run alone, this case has none.
        QVERIFY(!screen.bookings.isEmpty());
        setOffline(true);
        TRY_CLICK(&screen, "bookingsRefresh");
        QTRY_VERIFY(screen.error.has_value());
        QVERIFY2(screen.error->startsWith(QStringLiteral("This needs an internet connection: ")),
                 qPrintable(*screen.error));
        // What was shown stays.
        QVERIFY(!screen.bookings.isEmpty());
        // Back online for the next case, which makes its bookings and requests on the same
        // service.
        setOffline(false);
    }

    // Long lists of bookings and of service requests hold all their rows, and the page's one
    // scroll area scrolls them (last: the earlier cases see their requests whole).
    void longListsGrowInThePage() {
        KitSandbox sandbox;
        // Twelve of each, the bookings one a day from 2 to 13 days ahead.
        for (int i = 0; i < 12; ++i) {
            book("Ruth", "Namata", "0700555000", "1991-03-03",
                 QDateTime::currentDateTime().addDays(2 + i));
            request({{"service", "Home nursing"},
                     {"patient", {{"firstName", "Ruth"}, {"lastName", "Namata"}}}});
        }
        auto api = _s.api(_s.adminToken);
        NetworkBookingsScreen screen(*api, Roles::ORG_ADMIN, [] {});
        screen.resize(1280 - 256, 720);
        screen.show();
        auto* area = screen.findChild<QScrollArea*>();
        QVERIFY(area);
        for (const char* name : {"bookingList", "requestList"}) {
            QListView* list = nullptr;
            // At least twelve and not exactly twelve, since rows left by the earlier cases may be
            // listed too.
            QTRY_VERIFY2((list = screen.findChild<QListView*>(name)) &&
                             list->model()->rowCount() >= 12,
                         name);
            QCOMPARE(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            // A maximum of 0 means the list has nothing left to scroll by itself. The hidden bar
            // alone would not prove that, as a list can scroll with its bar switched off.
            QTRY_COMPARE(list->verticalScrollBar()->maximum(), 0);
            const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
            // visualRect is in the viewport's coordinates and bottom() is the row's last pixel, so
            // being less than the height means the last row lies wholly inside the list.
            QTRY_VERIFY2(list->visualRect(last).bottom() < list->viewport()->height(), name);
        }
        // The lists' height has to go somewhere: the page is now taller than the window's 720 and
        // its own scroll area takes the rest.
        QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
    }
};

// Supplies main() with an application object and runs the slots. The .moc include after it is
// needed because a class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(TestNetworkBookings)
#include "test_network_bookings.moc"
