// The finance day (the date at UTC+3), its times and the quick periods built on it, on
// computers at UTC+3, UTC and UTC-10, with what the screen sends for them.
#include "api/desktop_api.h"
#include "finance_ui.h"
#include "http_stub.h"
#include "kit/words.h"

#include <QtTest>

#include <ctime>

namespace {
// POSIX zones: the sign is west of Greenwich.
const char* const kZones[] = {"EAT-3", "UTC0", "HST10"};

// TZ belongs to the whole process, so a zone set here stays in force until the next call. tzset
// makes the C library take up the new value at once instead of going on with the zone it read
// before.
void useZone(const char* zone) {
    qputenv("TZ", zone);
    tzset();
}

// The trailing Z in the text makes the result a UTC time. Without it Qt::ISODate would read the
// text as local time, and the instant would move with the zone under test.
QDateTime utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}
} // namespace

// Each data row sets a zone, fixes the screen's clock and then compares field texts and the
// addresses the stub has recorded. Zone and clock are both global state, so cleanup() puts them
// back after each row.
class TestFinanceDays : public QObject {
    Q_OBJECT

    HttpStub _stub;

    // The screen against a stub that answers every request with an empty object.
    std::unique_ptr<DesktopApi> api() {
        // The client is pointed at the stub's port, which is how the screen's requests end up in
        // _stub.requests. Callers hold the result in a local declared before the screen, so it is
        // destroyed after the screen.
        auto a = std::make_unique<DesktopApi>(_stub.port(), QStringLiteral("desk-token"));
        a->accessToken = QStringLiteral("user-token");
        return a;
    }
    // Walks the recorded requests from the newest back, matches on the path and returns the full
    // target with its query. With no match it returns an empty string, which equals no expected
    // address, so a QTRY_COMPARE around it keeps polling until the request arrives.
    QString lastTarget(const QByteArray& prefix) const {
        for (auto it = _stub.requests.crbegin(); it != _stub.requests.crend(); ++it)
            if (it->path.startsWith(prefix))
                return QString::fromLatin1(it->target);
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        _stub.fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
    }
    // Qt Test runs this after each data row, also when a failed check has returned early from the
    // test, so resets written at the end of a test body would not do.
    void cleanup() {
        FinanceScreen::clock = [] { return QDateTime::currentDateTime(); };
        useZone("UTC0");
    }

    void theFinanceDayIsTheDateAtUtcPlus3_data() {
        QTest::addColumn<QString>("zone");
        for (const char* z : kZones)
            QTest::newRow(z) << QString::fromLatin1(z);
    }
    void theFinanceDayIsTheDateAtUtcPlus3() {
        QFETCH(QString, zone);
        useZone(zone.toLatin1().constData());
        // 22:30 UTC is 01:30 on the 8th at UTC+3, while 20:59 UTC is 23:59 on the 7th, the last
        // minute before the day turns at 21:00 UTC.
        QCOMPARE(FinanceScreen::_today(utc("2025-03-07T22:30:00Z")), QStringLiteral("2025-03-08"));
        QCOMPARE(FinanceScreen::_today(utc("2025-03-07T20:59:00Z")), QStringLiteral("2025-03-07"));
        // Month and day are padded to two digits but the year is not padded to four. The time
        // given is local, and 01:00 is early enough that reading it in UTC would give the 6th on
        // the UTC+3 computer.
        QCOMPARE(FinanceScreen::_ymd(QDateTime(QDate(925, 3, 7), QTime(1, 0))),
                 QStringLiteral("925-03-07"));
        // The short date is the computer's own day, day first.
        const QString shown = FinanceScreen::_date(Json("2025-03-07T09:00:00Z"));
        // 09:00 UTC is 23:00 on the 6th at UTC-10, but 12:00 and 09:00 on the 7th in the other two
        // zones.
        QCOMPARE(shown,
                 zone == "HST10" ? QStringLiteral("06 Mar 2025") : QStringLiteral("07 Mar 2025"));
        // Text that is no date and a null value both give the dash.
        QCOMPARE(FinanceScreen::_date(Json("not a date")), QStringLiteral("—"));
        QCOMPARE(FinanceScreen::_date(Json()), QStringLiteral("—"));
        // Times are those of the finance day's zone, named where the computer keeps another:
        // 23:49 at UTC+3 lists under the 28th and reads 23:49 on every computer.
        const QString at = FinanceScreen::_time(Json("2026-12-28T20:49:00.000Z"));
        QCOMPARE(at, zone == "EAT-3" ? QStringLiteral("23:49") : QStringLiteral("23:49 (UTC+3)"));
        QCOMPARE(FinanceScreen::_today(utc("2026-12-28T20:49:00Z")), QStringLiteral("2026-12-28"));
        QCOMPARE(FinanceScreen::_time(Json("soon")), QStringLiteral("—"));
    }

    void quickPeriodsCountFromTheFinanceDay_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("week");
        QTest::addColumn<QString>("month");
        QTest::addColumn<QString>("yesterday");
        QTest::addColumn<QString>("today");
        // Weeks start on Monday. Friday 14 March goes back four days to the 10th; Sunday 1 June
        // goes back six days to 26 May, so a week may begin in the month before while the month
        // period begins and ends on the 1st.
        for (const char* z : kZones) {
            // Friday 14 March 2025.
            QTest::addRow("%s friday", z) << z << "2025-03-14T09:00:00Z"
                                          << "2025-03-10"
                                          << "2025-03-01"
                                          << "2025-03-13"
                                          << "2025-03-14";
            // 01:30 on Sunday 1 June at UTC+3, still May in most of the world.
            QTest::addRow("%s first of june", z) << z << "2025-05-31T22:30:00Z"
                                                 << "2025-05-26"
                                                 << "2025-06-01"
                                                 << "2025-05-31"
                                                 << "2025-06-01";
        }
    }
    void quickPeriodsCountFromTheFinanceDay() {
        QFETCH(QString, zone);
        QFETCH(QString, now);
        QFETCH(QString, week);
        QFETCH(QString, month);
        QFETCH(QString, yesterday);
        QFETCH(QString, today);
        useZone(zone.toLatin1().constData());
        const QDateTime at = utc(now.toLatin1().constData());
        // Set before the screen is built, so the days it fills in at the start already come from
        // this instant. The lambda holds its own copy of the time and hands it over in local form,
        // as currentDateTime() would.
        FinanceScreen::clock = [at] { return at.toLocalTime(); };
        auto a = api();
        FinanceScreen screen(*a, QStringLiteral("ACCOUNTANT"));
        screen.show();
        TRY_CLICK(&screen, "webTab6");
        // Neighbours in this list must differ in their dates, or lastTarget() would be satisfied
        // by the request of the preset before. On 1 June "month" and "today" are the same single
        // day, and "yesterday" between them keeps the check honest.
        const struct {
            const char* key;
            QString from, to;
        } presets[] = {{"week", week, today},
                       {"month", month, today},
                       {"yesterday", yesterday, yesterday},
                       {"today", today, today}};
        for (const auto& p : presets) {
            TRY_CLICK(&screen, QStringLiteral("srPreset_") + p.key);
            // The fields read day first; the request carries the ISO days.
            QCOMPARE(fieldText(&screen, "srFrom"), dayDateOf(p.from));
            QCOMPARE(fieldText(&screen, "srTo"), dayDateOf(p.to));
            // No other button is clicked, so the preset itself sends the request. It runs from the
            // first second of the first day to the last second of the last; %3A is the encoded
            // colon.
            QTRY_COMPARE(lastTarget("/api/reports/sales-report"),
                         "/api/reports/sales-report?from=" + p.from + "T00%3A00%3A00&to=" + p.to +
                             "T23%3A59%3A59");
        }
        // Other income's "This Month" starts on the same 1st.
        TRY_CLICK(&screen, "webTab2");
        // The tab's own first load comes first.
        QTRY_VERIFY(screen._oiTried && !screen._oiLoading);
        TRY_CLICK(&screen, "oiMonth");
        QCOMPARE(fieldText(&screen, "oiFrom"), dayDateOf(month));
        QCOMPARE(fieldText(&screen, "oiTo"), dayDateOf(today));
        // Other income is asked for by plain days, without the times the sales report carries.
        QTRY_COMPARE(lastTarget("/api/finance/other-income"),
                     "/api/finance/other-income?from=" + month + "&to=" + today);
        // The shift tab asks for the finance day's shifts.
        QVERIFY(
            std::any_of(_stub.requests.begin(), _stub.requests.end(), [&](const StubRequest& r) {
                // The test does not click the shift tab, so this is a request the screen sends of
                // its own accord.
                return r.target == ("/api/finance/shifts?date=" + today).toLatin1();
            }));
    }

    // The instant used is 23:30 UTC on the 7th: 02:30 on the 8th at UTC+3, but 13:30 on the 7th at
    // UTC-10. The ledger column is the computer's own date, so it is the 8th in the first row
    // alone.
    void cashbookPresetsAndTheLedgersLocalDate_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("ledger");
        QTest::newRow("EAT-3") << "EAT-3"
                               << "2025-03-08";
        QTest::newRow("UTC0") << "UTC0"
                              << "2025-03-07";
        QTest::newRow("HST10") << "HST10"
                               << "2025-03-07";
    }
    void cashbookPresetsAndTheLedgersLocalDate() {
        QFETCH(QString, zone);
        QFETCH(QString, ledger);
        useZone(zone.toLatin1().constData());
        const QDateTime at = utc("2025-03-07T23:30:00Z");
        FinanceScreen::clock = [at] { return at.toLocalTime(); };
        auto a = api();
        FinanceScreen screen(*a, QStringLiteral("ACCOUNTANT"));
        screen.show();
        // The two tabs start from different days on purpose of this check: the ledger from the
        // computer's date, the cashbook from the finance day.
        QCOMPARE(screen._ledFrom.text(), ledger);
        QCOMPARE(screen._cbFromDate.text(), QStringLiteral("2025-03-08"));
        TRY_CLICK(&screen, "webTab1");
        // The first load is of the full finance day.
        QTRY_COMPARE(lastTarget("/api/finance/daily-cashbook"),
                     QStringLiteral("/api/finance/daily-cashbook?from=2025-03-08T00%3A00%3A00&to="
                                    "2025-03-08T23%3A59%3A59&localDate=2025-03-08"));
        // The night runs past midnight, so the end moves to the 9th while localDate stays on the
        // day the night began. The end carries 59 seconds, which takes in the whole minute of
        // 08:00.
        TRY_CLICK(&screen, "cbPreset_night");
        QTRY_COMPARE(lastTarget("/api/finance/daily-cashbook"),
                     QStringLiteral("/api/finance/daily-cashbook?from=2025-03-08T18%3A00%3A00&to="
                                    "2025-03-09T08%3A00%3A59&localDate=2025-03-08"));
        // Coming from the night preset, the end date has to return from the 9th to the 8th.
        TRY_CLICK(&screen, "cbPreset_day");
        QTRY_COMPARE(lastTarget("/api/finance/daily-cashbook"),
                     QStringLiteral("/api/finance/daily-cashbook?from=2025-03-08T06%3A00%3A00&to="
                                    "2025-03-08T18%3A00%3A59&localDate=2025-03-08"));
    }
};

// The class is declared in a source file, so its moc output is included below; without it the
// Q_OBJECT parts would not link.
QTEST_MAIN(TestFinanceDays)
#include "test_finance_days.moc"
