// The home-visit requests page against the real service: settings, accepting and declining.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/specialty/home_visits_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// The tests share one service session, so what one of them saves is still there for the next. The
// long test depends on that within itself: the saved fee shows up in the request, and the accepted
// request must drop out of the filter before the second one is declined. It also expects a service
// without any requests when it begins.
class TestHomeVisitsScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

    // Creates a request directly at the service, so an open page learns of it only when it loads
    // again. The service is the one the settings step puts a price on, and the empty address is
    // there to test how a missing one is shown.
    Json newRequest(const char* first) {
        return _s.request("POST", "/api/test/home-visit-requests",
                          {{"service", "WOUND_CARE"},
                           {"patient",
                            {{"firstName", first},
                             {"lastName", "Nakato"},
                             {"phone", "0772000001"},
                             {"address", ""}}},
                           {"locality", "Nakawa"},
                           {"preferredDate", "2030-03-05"},
                           {"preferredWindow", "MORNING"}});
    }
    // The title of a row of the request list, or empty while there is none.
    static QString rowTitle(QWidget* screen, int row) {
        // More than one list of this name can exist while the page is redrawn, so hidden ones are
        // passed over. A row beyond the end gives an empty title instead of an invalid access.
        for (auto* list : screen->findChildren<ListView*>(QStringLiteral("hvList")))
            if (!list->isHidden() && row < list->records().size())
                return list->recordModel()->cardRow(row).title;
        return {};
    }
    // Taps a row of the request list as a user would (once: not inside QTRY_VERIFY).
    static bool openRow(QWidget* screen, int row) {
        // Asks for isVisible(), which is stricter than the test in rowTitle(), because a click
        // needs a list that is really laid out on screen.
        for (auto* list : screen->findChildren<ListView*>(QStringLiteral("hvList")))
            if (list->isVisible() && row < list->records().size()) {
                // visualRect() is in viewport coordinates, so the click must go to the viewport
                // and not to the list itself.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualRect(list->model()->index(row, 0)).center());
                // True says that the click was sent; the caller still has to wait for the dialog.
                return true;
            }
        return false;
    }
    // An empty result can mean a missing label, a hidden one or one without text, so checks
    // compare with the expected words.
    static QString labelText(QWidget* w, const char* name) {
        for (auto* l : w->findChildren<QLabel*>(QString::fromLatin1(name)))
            if (!l->isHidden())
                return l->text();
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so that the variable is already in the environment when the service
        // comes up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // Only the success of this sign-in is checked. The page itself is opened later with the
        // session's adminToken.
        QVERIFY2(!_s.signIn(QStringLiteral("NURSE")).isEmpty(), qPrintable(_s.error()));
        Toaster::setDuration(30);
    }

    // The fees are given as text: "2500.6" is rounded to 2,501 with a thousands separator, and
    // text that is not a number counts as 0 instead of failing.
    void formats_data() {
        QTest::addColumn<QString>("fee");
        QTest::addColumn<QString>("shown");
        QTest::newRow("whole") << "150000"
                               << "UGX 150,000 (your own price)";
        QTest::newRow("rounded") << "2500.6"
                                 << "UGX 2,501 (your own price)";
        QTest::newRow("not a number") << "abc"
                                      << "UGX 0 (your own price)";
    }
    void formats() {
        QFETCH(QString, fee);
        QFETCH(QString, shown);
        QCOMPARE(HomeVisitsScreen::feeText(Json(fee.toStdString())), shown);
        // A null fee is not the same as zero: it gets its own sentence and no amount.
        QCOMPARE(HomeVisitsScreen::feeText(Json()),
                 QStringLiteral("No price set by you for this service"));
        QCOMPARE(HomeVisitsScreen::_fmtDate(Json("2025-03-05")), QStringLiteral("05 Mar 2025"));
        // A local time, turned into UTC for the input and expected back as local time, so the
        // check holds in whatever time zone the test runs.
        const QDateTime nine(QDate(2025, 3, 5), QTime(9, 0));
        QCOMPARE(HomeVisitsScreen::_fmt(Json(nine.toUTC().toString(Qt::ISODate).toStdString())),
                 QStringLiteral("05 Mar 2025, 09:00"));
        // The service's form has three digits of milliseconds and a Z. In a zone three hours ahead
        // of UTC, 09:00 on 5 March 2025 becomes "2025-03-05T06:00:00.000Z".
        QCOMPARE(HomeVisitsScreen::utcIso(nine),
                 nine.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.000")) + "Z");
        // A status without a label of its own is shown as it came, so a new one would still be
        // readable.
        QCOMPARE(HomeVisitsScreen::statusLabel("ODD"), QStringLiteral("ODD"));
    }

    void settingsThenAcceptAndDecline() {
        auto api = _s.api(_s.adminToken);
        HomeVisitsScreen screen(*api);
        screen.show();
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("hvReadiness")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No home visit requests yet.")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("not")));

        // Settings: a bad time is refused with what was typed kept; 24 hours fills the times.
        TRY_CLICK(&screen, QStringLiteral("hvSettings"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        QCheckBox* area = nullptr;
        // The fields are waited for separately, so the test does not rely on their being there the
        // moment the dialog is visible.
        QTRY_VERIFY((area = dlg->findChild<QCheckBox*>(QStringLiteral("hvsArea_kampala-nakawa"))));
        area->click();
        dlg->findChild<QCheckBox*>(QStringLiteral("hvsAccepting"))->click();
        dlg->findChild<QCheckBox*>(QStringLiteral("hvsService_WOUND_CARE"))->click();
        // The fee can be typed only after its service is ticked; key presses sent to a disabled
        // field would not arrive.
        QTRY_VERIFY(dlg->findChild<QLineEdit*>(QStringLiteral("hvsFee_WOUND_CARE"))->isEnabled());
        QTest::keyClicks(dlg->findChild<QLineEdit*>(QStringLiteral("hvsFee_WOUND_CARE")),
                         QStringLiteral("150000"));
        QVERIFY(typeInto(dlg, QStringLiteral("hvsFrom"), QStringLiteral("8am")));
        QVERIFY(typeInto(dlg, QStringLiteral("hvsTo"), QStringLiteral("17:00")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // The refusal is shown inside the same dialog, which stays open so that the entry can be
        // corrected.
        QTRY_VERIFY(showsText(dlg, QStringLiteral("Error: Write the working hours as HH:MM, such "
                                                  "as 08:00.")));
        QCOMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("hvsFrom"))->text(),
                 QStringLiteral("8am"));
        // Ticking 24 hours replaces the refused "8am" with 00:00 and the typed 17:00 with 23:59,
        // and locks the start field. This is why the second press of OK succeeds without the time
        // being corrected by hand.
        dlg->findChild<QCheckBox*>(QStringLiteral("hvs24"))->click();
        QTRY_COMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("hvsFrom"))->text(),
                     QStringLiteral("00:00"));
        QCOMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("hvsTo"))->text(),
                 QStringLiteral("23:59"));
        QVERIFY(!dlg->findChild<QLineEdit*>(QStringLiteral("hvsFrom"))->isEnabled());
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Settings saved")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("accepting")));
        // Read back from the service and not from the page. The fee typed as text is stored as a
        // number, and the daily limit, never filled in here, is null.
        const Json saved = _s.request("GET", "/api/home-visit-requests/settings");
        QCOMPARE(saved["settings"]["fees"]["WOUND_CARE"], Json(150000.0));
        QCOMPARE(saved["settings"]["maxPerDay"], Json());

        // A request: only the first name until accepted.
        newRequest("Rita");
        // The request was made behind the page's back, so the page has to be told to load again.
        TRY_CLICK(&screen, QStringLiteral("hvRefresh"));
        QTRY_COMPARE(rowTitle(&screen, 0), QStringLiteral("Rita · Wound care and dressing"));
        // openRow() tries just once, so the list must be on screen before it is called.
        QTRY_VERIFY(screen.findChild<ListView*>(QStringLiteral("hvList"))->isVisible());
        QVERIFY(openRow(&screen, 0));
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        QTRY_VERIFY(dlg->findChild<QLabel*>(QStringLiteral("hvHidden")));
        QCOMPARE(labelText(dlg, "hvPatient"), QStringLiteral("Rita"));
        // Compares the beginning alone; this check leaves open what follows the payment note.
        QVERIFY(labelText(dlg, "hvFee")
                    .startsWith(
                        QStringLiteral("UGX 150,000 (your own price) · payment: not collected")));
        TRY_CLICK(dlg, QStringLiteral("hvAccept"));
        QComboBox* who = nullptr;
        // Waits for both entries, because the next step takes the data of the second one, at index
        // 1.
        QTRY_VERIFY((who = dlg->findChild<QComboBox*>(QStringLiteral("hvClinician"))) &&
                    who->count() == 2);
        QVERIFY(choose(dlg, QStringLiteral("hvClinician"), who->itemData(1).toString()));
        // A clinician alone is not enough: confirming stays blocked until a time is chosen as
        // well.
        QVERIFY(!canClick(dlg, QStringLiteral("hvConfirm")));
        // A dismissed time picker keeps no choice; then tomorrow at 09:00.
        Pickers::setNextDate(QDate::currentDate().addDays(1));
        // No time stands for a picker that was dismissed after a date had been picked.
        Pickers::setNextTime(std::nullopt);
        TRY_CLICK(dlg, QStringLiteral("hvWhen"));
        // The check that follows expects nothing to change and would pass at once, so a wrongly
        // kept choice is first given time to appear.
        QTest::qWait(50);
        QVERIFY(!canClick(dlg, QStringLiteral("hvConfirm")));
        // Both answers are set again, as this press of the button asks for the date and the time
        // anew.
        Pickers::setNextDate(QDate::currentDate().addDays(1));
        Pickers::setNextTime(QTime(9, 0));
        TRY_CLICK(dlg, QStringLiteral("hvWhen"));
        TRY_CLICK(dlg, QStringLiteral("hvConfirm"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Visit scheduled")));
        // Accepting reveals the rest of the patient's details in the dialog that is already open:
        // the full name, the phone, and a dash for the address that was left empty.
        QTRY_COMPARE(labelText(dlg, "hvPatient"), QStringLiteral("Rita Nakato"));
        QCOMPARE(labelText(dlg, "hvPhone"), QStringLiteral("0772000001"));
        QCOMPARE(labelText(dlg, "hvAddress"), QStringLiteral("—"));
        QVERIFY(labelText(dlg, "hvScheduled").endsWith(QStringLiteral(" · visit scheduled")));
        QVERIFY(canClick(dlg, QStringLiteral("hvChangeTime")));
        // At this point the visit offers a change of time, while keeping the old time is not
        // something that can be clicked.
        QVERIFY(!canClick(dlg, QStringLiteral("hvKeepTime")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        const QDateTime nine(QDate::currentDate().addDays(1), QTime(9, 0));
        // Tomorrow at 09:00 local time must come back from the service as the same moment in UTC.
        // Rita's is the sole request so far, so it is row 0.
        QTRY_VERIFY(!screen._rows.isEmpty() &&
                    jv(screen._rows[0], "scheduledFor") ==
                        Json(HomeVisitsScreen::utcIso(nine).toStdString()));

        // Declining needs three characters after trimming, sent as typed.
        newRequest("Sam");
        // Rita's request has been accepted and no longer has this status, so the filter leaves
        // Sam's as the one row.
        QVERIFY(choose(&screen, QStringLiteral("hvFilter"), QStringLiteral("REQUESTED")));
        // The reload after the last dialog may still answer; wait for the filtered list.
        QTRY_VERIFY(screen._rows.size() == 1 && !screen._loading &&
                    rowTitle(&screen, 0) == QStringLiteral("Sam · Wound care and dressing"));
        // A redraw can leave an older list of the same name behind for a moment; the last one
        // found must be visible before the single click.
        QTRY_VERIFY(!rowTitle(&screen, 0).isEmpty() &&
                    screen.findChildren<ListView*>(QStringLiteral("hvList")).last()->isVisible());
        QVERIFY(openRow(&screen, 0));
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        TRY_CLICK(dlg, QStringLiteral("hvDecline"));
        QTRY_VERIFY(dlg->findChild<QWidget*>(QStringLiteral("hvReason")));
        // Four characters as typed but two once trimmed, so confirming stays blocked. The " far "
        // below has exactly three and is accepted.
        QVERIFY(typeInto(dlg, QStringLiteral("hvReason"), QStringLiteral(" no ")));
        QTRY_VERIFY(!canClick(dlg, QStringLiteral("hvConfirm")));
        QVERIFY(typeInto(dlg, QStringLiteral("hvReason"), QStringLiteral(" far ")));
        TRY_CLICK(dlg, QStringLiteral("hvConfirm"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Done")));
        // The reason shown still has its blanks, so trimming serves the length check and does not
        // alter the text.
        QTRY_VERIFY(showsText(dlg, QStringLiteral(" far ")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // One request is accepted and the other declined, so the filter finds none. The sentence
        // differs from the one for a page without any requests.
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("No home visit requests with this status yet.")));
    }
};

QTEST_MAIN(TestHomeVisitsScreen)
#include "test_home_visits_screen.moc"
