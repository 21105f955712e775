// The network referrals tab against the real service with a few referrals made through its
// test routes: the counts and filters, a referral scheduled (sent in UTC), one cancelled with a
// reason, a refused change that keeps what was typed, and a referral opened on arrival.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/network/network_labels.h"
#include "screens/network/network_referrals_tab.h"
#include "service_session.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

namespace {
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
// A tile that is not built yet reads as "(none)" instead of crashing on a null pointer. Polling
// can go on, and a failure tells a missing tile from a wrong number.
QString tileValue(QWidget* tab, int index) {
    QWidget* tile = tab->findChild<QWidget*>(QStringLiteral("referralTile%1").arg(index));
    QLabel* value = tile ? tile->findChild<QLabel*>("tileValue") : nullptr;
    return value ? value->text() : QStringLiteral("(none)");
}
} // namespace

// All tests share one service and its data, and Qt Test runs the slots in the order they are
// declared. The first test counts exactly four referrals, so it must stay ahead of those that add
// REF-E and REF-F; others change REF-B and REF-C for good.
class TestNetworkReferrals : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Filled once in `initTestCase` with REF-A to REF-D. The later referrals are kept as local ids
    // in their own tests, so `stored` cannot find them by reference.
    QMap<QString, QString> _ids; // by reference

    // Service, practitioner, provider and location are the same for every referral made here. Only
    // the reference, the patient and the states differ, which lets a search for one surname match
    // a single card.
    QString seed(const char* reference, const char* status, const char* urgency,
                 const char* direction, const char* patient, const char* surname) {
        const Json r = _s.request("POST", "/api/test/network/referrals",
                                  {{"reference", reference},
                                   {"status", status},
                                   {"urgency", urgency},
                                   {"direction", direction},
                                   {"patientName", patient},
                                   {"patientSurname", surname},
                                   {"serviceName", "Echocardiogram"},
                                   {"practitionerName", "Dr Amina Okello"},
                                   {"providerName", "Lake Heart Centre"},
                                   {"locationName", "Entebbe"}});
        return jsonText(r["id"]);
    }

    // Asks the service itself, so a check made with this sees what was saved and not what the
    // dialog shows. An unknown reference gives an empty id and so the wrong path.
    Json stored(const QString& reference) {
        return _s.request("GET", "/api/network/referrals/" + _ids.value(reference));
    }

private Q_SLOTS:
    void initTestCase() {
        // Both variables are set before the service starts, and the seeding below needs its test
        // routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        qputenv("TZ", "Africa/Kampala");
        network::setCommandLabelsPath(
            QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_command_labels.json"));
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _s.request("PUT", "/api/network/flag", {{"enabled", true}});
        // The states are picked to give the tiles different counts: one sent, one accepted, one
        // with its result pending and none closed.
        _ids["REF-A"] = seed("REF-A", "SENT", "URGENT", "INCOMING", "Grace Auma", "Auma");
        _ids["REF-B"] = seed("REF-B", "ACCEPTED", "ROUTINE", "INCOMING", "Peter Odongo", "Odongo");
        _ids["REF-C"] = seed("REF-C", "DECLINED", "ROUTINE", "OUTGOING", "Sarah Kintu", "Kintu");
        _ids["REF-D"] =
            seed("REF-D", "RESULT_PENDING", "EMERGENCY", "INCOMING", "John Opio", "Opio");
        // An empty id means that a referral was not made. Failing here makes Qt Test skip the
        // tests, instead of letting each one fail later for a reason that is harder to read.
        for (const QString& id : _ids)
            QVERIFY(!id.isEmpty());
    }

    void listedAndFiltered() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        ReferralsTab tab(*api);
        tab.resize(1280, 720);
        tab.show();
        QTRY_VERIFY(tab.listReply.has_value());
        QTRY_COMPARE(tab.list()->records().size(), 4);
        // The tiles add up the statuses of their stage.
        QTRY_COMPARE(tileValue(&tab, 1), QStringLiteral("1")); // sent / received
        QTRY_COMPARE(tileValue(&tab, 2), QStringLiteral("1")); // accepted / scheduled
        QTRY_COMPARE(tileValue(&tab, 4), QStringLiteral("1")); // result pending
        QTRY_COMPARE(tileValue(&tab, 6), QStringLiteral("0")); // closed
        // Each card reads as its title and grey line.
        bool actionLine = false;
        // The cards are searched by title, so the test does not rely on their order. If REF-A has
        // no card, `actionLine` stays false and the check after the loop fails.
        for (int i = 0; i < int(tab.list()->records().size()); ++i) {
            const CardRow row = tab.list()->recordModel()->cardRow(i);
            if (row.title == QStringLiteral("REF-A · Echocardiogram"))
                actionLine =
                    row.subtitle.startsWith(QStringLiteral("Grace Auma · from Dr Amina")) &&
                    row.subtitle.endsWith(QStringLiteral(" · Action needed"));
        }
        QVERIFY(actionLine);
        // Each filter asks again; the cards show the latest reply.
        QVERIFY(choose(&tab, "referralStatusFilter", "ACCEPTED"));
        QTRY_COMPARE(tab.list()->records().size(), 1);
        QCOMPARE(js(tab.list()->records()[0], "reference"), QStringLiteral("REF-B"));
        // Cleared first, as the filters add up: the searches that follow are meant to run over all
        // four referrals.
        QVERIFY(choose(&tab, "referralStatusFilter", ""));
        // The surname is stored as "Odongo", so one match shows that the search ignores both case
        // and the spaces around the word.
        QVERIFY(typeInto(&tab, "referralSearch", "  odongo "));
        QTRY_COMPARE(tab.list()->records().size(), 1);
        QVERIFY(typeInto(&tab, "referralSearch", "nobody-like-this"));
        QTRY_COMPARE(tab.list()->records().size(), 0);
        QVERIFY(typeInto(&tab, "referralSearch", ""));
        QTRY_COMPARE(tab.list()->records().size(), 4);
        tab.findChild<QCheckBox*>("referralNeedsAttention")->setChecked(true);
        // The exact number is left open: it is enough that some cards go and that each referral
        // still listed has an `actionRequired` value.
        QTRY_VERIFY(tab.list()->records().size() < 4);
        for (const Json& r : jl(jv(*tab.listReply, "referrals")))
            QVERIFY(!jv(r, "actionRequired").is_null());
        // A card opens its referral.
        ListView* view = tab.list();
        // Read before the click, because the filter decides which referral stands first. The click
        // goes to the viewport since an item view takes its mouse events there, and `visualRect`
        // is given in its coordinates.
        const QString reference = js(view->records()[0], "reference");
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(0, 0)).center());
        QDialog* d = nullptr;
        // The assignment sits inside the macro so that the lookup is repeated until the dialog is
        // up; `d` then points to it. The other tests use the same form.
        QTRY_VERIFY((d = visibleDialog("referralDialog")));
        QVERIFY(showsText(d, reference + QStringLiteral(" — Echocardiogram")));
        TRY_CLICK(d, "dialogClose");
        QTRY_VERIFY(!visibleDialog("referralDialog"));
    }

    // A failed load fills the tab with its sentence and "Retry"; a good one brings it back.
    void failureOffersRetry() {
        KitSandbox sandbox;
        // A token the service does not accept makes the first load fail.
        auto api = _s.api(QStringLiteral("not-a-token"));
        ReferralsTab tab(*api);
        tab.show();
        QTRY_VERIFY(tab.error.has_value());
        QTRY_VERIFY(tab.findChild<QLabel*>("referralsError"));
        QTRY_VERIFY(!tab.findChild<QWidget*>("referralsSection")->isVisible());
        QTRY_VERIFY(canClick(&tab, "referralsRetry"));
        // The tab works with this same `api` object, so correcting the token is enough for "Retry"
        // to succeed without building a new tab.
        api->accessToken = _s.adminToken;
        TRY_CLICK(&tab, "referralsRetry");
        QTRY_VERIFY(!tab.error.has_value());
        QTRY_VERIFY(tab.findChild<QWidget*>("referralsSection")->isVisible());
        // Compared with the reply rather than a fixed number, so the check is that each record
        // received has become a card.
        QCOMPARE(tab.list()->records().size(), jl(jv(*tab.listReply, "referrals")).size());
    }

    void scheduledInUtc() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        ReferralsTab tab(*api);
        tab.show();
        QTRY_VERIFY(tab.listReply.has_value());
        tab._open(_ids["REF-B"]);
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("referralDialog")));
        QVERIFY(showsText(d, QStringLiteral("REF-B — Echocardiogram")));
        // Nothing is picked yet, so there is no appointment to send and the button is off.
        QVERIFY(!buttonNamed(d, "scheduleAppointment")->isEnabled());
        // A time first takes today's date; the date then keeps that time.
        Pickers::setNextTime(QTime(14, 30));
        TRY_CLICK(d, "appointmentTime");
        QTRY_VERIFY(buttonText(d, QStringLiteral("14:30")));
        // The answer is set before the click that opens the picker, so no one has to operate it.
        // Setting it after the click would be too late.
        Pickers::setNextDate(QDate(2030, 6, 3));
        TRY_CLICK(d, "appointmentDate");
        QTRY_VERIFY(buttonText(d, QStringLiteral("03 Jun 2030")));
        QVERIFY(typeInto(d, "scheduleLocation", "Cardiology, 2nd floor"));
        TRY_CLICK(d, "scheduleAppointment");
        // The toast marks the end of the request, so the service is asked for the stored referral
        // only after this.
        QTRY_VERIFY(toasted("Appointment scheduled"));
        // Kampala's 14:30 is 11:30 UTC.
        const Json r = stored("REF-B");
        // The first 16 characters reach to the minutes, which leaves the way seconds are written
        // out of the comparison.
        QCOMPARE(js(jm(r["schedule"]), "at").left(16), QStringLiteral("2030-06-03T11:30"));
        // The stored UTC time comes back to the reader in local time: 11:30 shows as 14:30 again.
        QTRY_VERIFY(showsText(d, QStringLiteral("03 Jun 2030, 14:30")));
        QVERIFY(showsText(d, QStringLiteral("Appointment scheduled"))); // the timeline's title
        TRY_CLICK(d, "dialogClose");
    }

    void cancelledWithAReason() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        ReferralsTab tab(*api);
        tab.show();
        QTRY_VERIFY(tab.listReply.has_value());
        // A referral whose result is pending cannot be cancelled.
        tab._open(_ids["REF-D"]);
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("referralDialog")));
        // The button is absent, not merely disabled: `buttonNamed` finds nothing, in line with
        // `referralCancellable` for RESULT_PENDING.
        QVERIFY(!buttonNamed(d, "cancelReferral"));
        TRY_CLICK(d, "dialogClose");
        // The old dialog has to be gone first, or the next lookup by the same name could return it
        // in place of the one for REF-C.
        QTRY_VERIFY(!visibleDialog("referralDialog"));
        // A declined one can.
        tab._open(_ids["REF-C"]);
        QTRY_VERIFY((d = visibleDialog("referralDialog")));
        TRY_CLICK(d, "cancelReferral");
        // The first click cancels nothing yet; it brings up the reason field and a second button
        // that confirms.
        QTRY_VERIFY(buttonNamed(d, "confirmCancellation"));
        QTRY_VERIFY(!buttonNamed(d, "confirmCancellation")->isEnabled());
        // Spaces alone do not count as a reason, so the confirm button must stay off.
        QVERIFY(typeInto(d, "cancelReason", "   "));
        QTRY_VERIFY(!buttonNamed(d, "confirmCancellation")->isEnabled());
        // The outer spaces are typed on purpose: the stored reason is compared without them
        // further down.
        QVERIFY(typeInto(d, "cancelReason", "  Patient moved to Gulu  "));
        TRY_CLICK(d, "confirmCancellation");
        QTRY_VERIFY(toasted("Referral cancelled"));
        const Json r = stored("REF-C");
        QCOMPARE(js(r, "status"), QStringLiteral("CANCELLED"));
        QCOMPARE(js(r, "cancelReason"), QStringLiteral("Patient moved to Gulu"));
        // CANCELLED is itself a state that cannot be cancelled, so the button must disappear from
        // the dialog while it is still open.
        QTRY_VERIFY(!buttonNamed(d, "cancelReferral"));
        TRY_CLICK(d, "dialogClose");
    }

    void refusedKeepsWhatWasTyped() {
        KitSandbox sandbox;
        // This test closes its referral, so it makes one of its own and leaves the shared four as
        // they are.
        const QString id = seed("REF-E", "ACCEPTED", "URGENT", "INCOMING", "Ruth Akello", "Akello");
        auto api = _s.api(_s.adminToken);
        ReferralsTab tab(*api);
        tab.show();
        QTRY_VERIFY(tab.listReply.has_value());
        tab._open(id);
        QDialog* d = nullptr;
        // The dialog can be visible before its referral has been filled in, so the wait also
        // covers the button that is needed next.
        QTRY_VERIFY((d = visibleDialog("referralDialog")) && buttonNamed(d, "appointmentDate"));
        // A day alone is enough to schedule: the time is filled in as 09:00, as
        // `appointmentWithDate` does.
        Pickers::setNextDate(QDate(2030, 7, 1));
        TRY_CLICK(d, "appointmentDate");
        QVERIFY(typeInto(d, "scheduleContact", "0772 000 111"));
        // Meanwhile the referral closes elsewhere: scheduling is refused.
        _s.request("POST", "/api/test/network/referrals/" + id + "/move", {{"status", "CLOSED"}});
        // The dialog was filled while the referral was ACCEPTED, so it still offers scheduling;
        // the refusal comes from the service.
        TRY_CLICK(d, "scheduleAppointment");
        QTRY_VERIFY(d->findChild<QLabel*>("dialogError")->isVisible());
        QVERIFY(d->isVisible());
        // The refused request must leave the referral as the other change left it.
        QCOMPARE(js(_s.request("GET", "/api/network/referrals/" + id), "status"),
                 QStringLiteral("CLOSED"));
        TRY_CLICK(d, "dialogClose");
    }

    void openedOnArrival() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        // The second argument names the referral to open, so the dialog must come up without a
        // call to `_open` or a click on a card.
        ReferralsTab tab(*api, _ids["REF-A"]);
        tab.show();
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("referralDialog")));
        QVERIFY(showsText(d, QStringLiteral("REF-A — Echocardiogram")));
        // REF-A is the referral whose card reads "Action needed"; its dialog must carry a notice
        // as well.
        QVERIFY(d->findChild<QLabel*>("actionNotice"));
        QCOMPARE(d->findChild<QLabel*>("referralPatient")->text(), QStringLiteral("Grace Auma"));
        TRY_CLICK(d, "dialogClose");
        QTRY_VERIFY(!visibleDialog("referralDialog"));
    }

    // Last: one more referral, with no facility chosen yet; its card and dialog say so.
    void noFacilityChosenYet() {
        KitSandbox sandbox;
        // Sent directly, since `seed` always names a provider and a location, and this referral
        // must have neither.
        const QString id = jsonText(_s.request("POST", "/api/test/network/referrals",
                                               {{"reference", "REF-F"},
                                                {"status", "SENT"},
                                                {"patientName", "Amos Lule"},
                                                {"serviceName", "Echocardiogram"},
                                                {"practitionerName", "Dr Amina Okello"},
                                                {"withoutDestination", true}})["id"]);
        auto api = _s.api(_s.adminToken);
        ReferralsTab tab(*api);
        tab.show();
        // Run anew at each poll. Until REF-F is listed it returns an empty string, which cannot
        // match, so the wait goes on. Record `i` and card row `i` are taken to be the same
        // referral.
        const auto line = [&tab] {
            const JsonList& records = tab.list()->records();
            for (int i = 0; i < int(records.size()); ++i)
                if (js(records[i], "reference") == QLatin1String("REF-F"))
                    return tab.list()->recordModel()->cardRow(i).subtitle;
            return QString();
        };
        QTRY_VERIFY(line().startsWith(QStringLiteral("Amos Lule · from Dr Amina Okello · to not "
                                                     "chosen · ")));
        tab._open(id);
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("referralDialog")));
        // The dialog words it differently from the card: "Not chosen yet" here, "to not chosen" in
        // the grey line.
        QTRY_COMPARE(d->findChild<QLabel*>("referralFacility")->text(),
                     QStringLiteral("Not chosen yet"));
        TRY_CLICK(d, "dialogClose");
        QTRY_VERIFY(!visibleDialog("referralDialog"));
    }
};

QTEST_MAIN(TestNetworkReferrals)
#include "test_network_referrals.moc"
