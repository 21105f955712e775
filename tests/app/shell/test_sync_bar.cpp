/*
 * Checks the wording of the synchronisation strip, first as plain functions and then in the
 * widget. A JSON sync record and an online flag go into summarise, which returns chips, a severity
 * level and one sentence; waitingWords and offlineText build the offline banner from the same
 * record plus an e-mail count. The time is passed in as a fixed value, so the results of these
 * functions do not depend on when the tests run. The last two tests put records into a real
 * SyncStatusBar to check its labels, its tap callback and how it wraps.
 */
#include "shell/sync_status_bar.h"

#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// A fixed local time that stands for the present wherever an age is worked out, so limits such as
// 89 and 90 seconds can be tested exactly.
const QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(14, 0, 0));

// Gives the UTC text form used for lastSyncAt in the records. before(89) is 13:58:31 local time,
// converted to UTC, and a negative number gives a moment after now.
QString before(qint64 seconds) {
    return now.addSecs(-seconds).toUTC().toString(Qt::ISODate);
}
} // namespace

class SyncBarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows fix which sentence wins when several states apply. Not being linked comes before a
    // revoked device, failed records come before being offline, and waiting records come before
    // "not synchronised yet". Level 0 means all is well, 2 goes with removed access or an open
    // conflict, and the other rows have 1.
    void summaries_data() {
        QTest::addColumn<QString>("sync");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QString>("text");
        const QString notLinked = QStringLiteral(
            "Not connected to the central system. Everything is saved on this computer only.");
        QTest::newRow("empty, offline")
            << "{}" << false << 1 << QStringList{"Offline", "Not connected"} << notLinked;
        QTest::newRow("empty, online")
            << "{}" << true << 1 << QStringList{"Online", "Not connected"} << notLinked;
        // Revocation counts only for a linked computer, so this record reads the same as an empty
        // one.
        QTest::newRow("revoked but not linked")
            << R"({"deviceStatus":"REVOKED"})" << true << 1
            << QStringList{"Online", "Not connected"} << notLinked;
        // The four pending records give no waiting chip, because a removed computer no longer
        // sends them; the last-synced chip is left out as well.
        QTest::newRow("revoked")
            << R"({"linked":true,"deviceStatus":"REVOKED","pending":4})" << true << 2
            << QStringList{"Online", "Access removed"}
            << QStringLiteral("This computer was removed by your administrator. Records stay "
                              "here but are no longer sent.");
        QTest::newRow("all well")
            << QStringLiteral(R"({"linked":true,"lastSyncAt":"%1"})").arg(before(89)) << true << 0
            << QStringList{"Online", "Last synced: just now"}
            << QStringLiteral("All records are synchronised with the central system.");
        // Failed records are still waiting, so the chip shows 3 + 2 = 5, and the 2 failed ones get
        // a chip of their own. No lastSyncAt is given, which reads as "never".
        QTest::newRow("pending and failed")
            << R"({"linked":true,"pending":3,"failed":2,"syncing":true})" << true << 1
            << QStringList{"Online", "Syncing now", "Last synced: never",
                           "5 records waiting to be sent", "2 failed, will retry"}
            << QStringLiteral("Some records could not be sent yet. They are safe on this "
                              "computer.");
        QTest::newRow("one conflict outranks all")
            << R"({"linked":true,"conflictsOpen":1})" << true << 2
            << QStringList{"Online", "Last synced: never", "1 need a decision"}
            << QStringLiteral("Some records differ from the central system and need a decision.");
        QTest::newRow("online, waiting")
            << R"({"linked":true,"pending":7})" << true << 1
            << QStringList{"Online", "Last synced: never", "7 records waiting to be sent"}
            << QStringLiteral("7 records wait on this computer to be sent to the central system.");
        // A date that cannot be parsed is treated like a missing one.
        QTest::newRow("offline, nothing waiting")
            << R"({"linked":true,"lastSyncAt":"garbage"})" << false << 1
            << QStringList{"Offline", "Last synced: never"}
            << QStringLiteral("Working offline. No records wait to be sent.");
        QTest::newRow("online, never synced")
            << R"({"linked":true})" << true << 1 << QStringList{"Online", "Last synced: never"}
            << QStringLiteral("Not synchronised with the central system yet.");
        QTest::newRow("offline, waiting")
            << R"({"linked":true,"pending":2})" << false << 1
            << QStringList{"Offline", "Last synced: never", "2 records waiting to be sent"}
            << QStringLiteral("Working offline. 2 records wait on this computer and will be sent "
                              "when the connection returns.");
        // The missing pending count is taken as 0, so the total is 0 + 1, with "record" in the
        // singular. The sentence is about the failure although the computer is offline.
        QTest::newRow("offline, one waiting")
            << R"({"linked":true,"failed":1})" << false << 1
            << QStringList{"Offline", "Last synced: never", "1 record waiting to be sent",
                           "1 failed, will retry"}
            << QStringLiteral("Some records could not be sent yet. They are safe on this "
                              "computer.");
    }
    // The offline banner counts the same waiting records as the strip, and the e-mails.
    void offlineBanner_data() {
        QTest::addColumn<QString>("sync");
        QTest::addColumn<int>("emails");
        QTest::addColumn<QString>("waiting");
        QTest::newRow("nothing") << R"({"linked":true})" << 0 << "";
        QTest::newRow("records") << R"({"linked":true,"pending":3,"failed":2})" << 0 << "5 records";
        QTest::newRow("one of each")
            << R"({"linked":true,"pending":1})" << 1 << "1 record and 1 email";
        // E-mails are counted apart from the sync record. The 4 records drop out because the
        // computer is not linked, while the 3 e-mails stay.
        QTest::newRow("not linked sends no records") << R"({"pending":4})" << 3 << "3 emails";
        QTest::newRow("removed sends no records")
            << R"({"linked":true,"deviceStatus":"REVOKED","pending":4})" << 0 << "";
    }
    void offlineBanner() {
        QFETCH(QString, sync);
        QFETCH(int, emails);
        QFETCH(QString, waiting);
        const Json record = Json::parse(sync.toStdString());
        QCOMPARE(waitingWords(record, emails), waiting);
        const QString banner = offlineText(record, emails);
        QVERIFY(banner.startsWith(QStringLiteral("Working offline. ")));
        // With nothing waiting, the closing sentence must be missing altogether rather than end in
        // an empty list.
        if (waiting.isEmpty())
            QVERIFY(!banner.contains(QStringLiteral("Waiting to be sent")));
        else
            QVERIFY2(banner.endsWith(QStringLiteral(" Waiting to be sent: ") + waiting + "."),
                     qPrintable(banner));
        // The strip, offline, names the same number of records.
        const QString strip = summarise(record, false, now).text;
        // In the 5-record row some have failed, so the strip shows the failure sentence, which
        // names no number. The single-record row reaches the sentence with the count and its
        // singular verb "waits". The remaining rows have no waiting records to compare.
        if (waiting.startsWith(QStringLiteral("5 records")))
            QVERIFY(strip.contains(QStringLiteral("could not be sent")));
        else if (waiting.contains(QStringLiteral("1 record")))
            QVERIFY2(strip.contains(QStringLiteral("1 record waits")), qPrintable(strip));
    }

    void summaries() {
        QFETCH(QString, sync);
        QFETCH(bool, online);
        QFETCH(int, level);
        QFETCH(QStringList, chips);
        QFETCH(QString, text);
        const SyncSummary summary = summarise(Json::parse(sync.toStdString()), online, now);
        QCOMPARE(summary.chips, chips);
        QCOMPARE(summary.level, level);
        QCOMPARE(summary.text, text);
    }

    void ago_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // Each pair of rows sits on either side of a limit. "Just now" lasts up to 89 seconds, and
        // after that the units are cut off, not rounded: 3599 s is 59 min and 86340 s is 23 h.
        QTest::newRow("89 s") << 89LL << QStringLiteral("just now");
        QTest::newRow("90 s") << 90LL << QStringLiteral("1 min ago");
        QTest::newRow("59:59") << 3599LL << QStringLiteral("59 min ago");
        QTest::newRow("60 min") << 3600LL << QStringLiteral("1 h ago");
        QTest::newRow("23:59") << 86340LL << QStringLiteral("23 h ago");
        QTest::newRow("24 h") << 86400LL << QStringLiteral("1 d ago");
        // A time ahead of now, as from a clock that runs differently, gives no negative age.
        QTest::newRow("future") << -500LL << QStringLiteral("just now");
    }
    void ago() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(_ago(before(seconds), now), text);
    }

    // Empty text and text that is no date both read "never", so a caller can pass on whatever the
    // record holds.
    void agoUnreadable() {
        QCOMPARE(_ago(QString(), now), QStringLiteral("never"));
        QCOMPARE(_ago(QStringLiteral("yesterday"), now), QStringLiteral("never"));
    }

    void barShowsSummaryAndOpensOnTap() {
        int taps = 0;
        // This record gives the chips Offline, Last synced: never, 1 record waiting to be sent,
        // and 1 failed, will retry. The names count from zero, so syncChip2 is the waiting one.
        SyncStatusBar bar(Json{{"linked", true}, {"failed", 1}}, false, [&] { ++taps; });
        bar.resize(900, 40);
        bar.show();
        QCOMPARE(bar.objectName(), QStringLiteral("sync-status-bar"));
        auto* text = bar.findChild<ElidedLabel*>(QStringLiteral("syncText"));
        QVERIFY(text);
        QCOMPARE(text->fullText(),
                 QStringLiteral("Some records could not be sent yet. They are safe on this "
                                "computer."));
        QCOMPARE(bar.findChild<QLabel*>(QStringLiteral("syncCloud"))->property("online").toBool(),
                 false);
        QCOMPARE(bar.findChild<QLabel*>(QStringLiteral("syncChip0"))->text(),
                 QStringLiteral("Offline"));
        QCOMPARE(bar.findChild<QLabel*>(QStringLiteral("syncChip2"))->text(),
                 QStringLiteral("1 record waiting to be sent"));
        // The background colour expected for this record, whose summary has level 1.
        QVERIFY(bar.styleSheet().contains(QStringLiteral("#FFECB3")));
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(taps, 1);
    }

    // Six chips wrap under one another in a narrow window instead of pushing it wider; at
    // 1280 px the bar stays one compact line.
    void chipsWrapAndTheBarStaysCompact() {
        // Every optional chip is called for at once: online, syncing, last synced, 5 waiting, 2
        // failed and 1 conflict make six. The bar is not given the fixed time, so the count of
        // chips is checked and not the age shown.
        const Json sync{{"linked", true},     {"syncing", true},
                        {"pending", 3},       {"failed", 2},
                        {"conflictsOpen", 1}, {"lastSyncAt", before(600).toStdString()}};
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto* bar = new SyncStatusBar(sync, true, {});
        column->addWidget(bar);
        // The stretch takes up the spare height of the window. Without it the layout could make
        // the bar taller than it needs, and the height checks would mean nothing.
        column->addStretch();
        QCOMPARE(bar->summary().chips.size(), 6);
        window.resize(1280, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY2(
            bar->height() <= 40,
            qPrintable(QString::number(bar->height()) + " " +
                       QString::number(bar->findChild<QWidget*>("syncChips")->sizeHint().width())));
        // A layout keeps its window from shrinking below its minimum. If the chips asked for their
        // full length in one line, the window could not become narrow.
        QVERIFY2(window.minimumSizeHint().width() < 700,
                 qPrintable(QString::number(window.minimumSizeHint().width())));
        window.resize(640, 720);
        QApplication::processEvents();
        QTRY_VERIFY(bar->height() > 40);
        auto* first = bar->findChild<QLabel*>(QStringLiteral("syncChip0"));
        auto* last = bar->findChild<QLabel*>(QStringLiteral("syncChip5"));
        // Positions are mapped to the bar because a label's own position is relative to its
        // parent. A lower last chip proves the wrap, and the next check that its right edge stays
        // inside.
        QVERIFY(last->mapTo(bar, QPoint()).y() > first->mapTo(bar, QPoint()).y());
        QVERIFY(last->mapTo(bar, QPoint()).x() + last->width() <= bar->width());
        // The sentence must keep a readable width beside the chips and not be squeezed out by
        // them.
        QTRY_VERIFY(bar->findChild<QLabel*>(QStringLiteral("syncText"))->width() > 100);
    }
};

QTEST_MAIN(SyncBarTest)
#include "test_sync_bar.moc"
