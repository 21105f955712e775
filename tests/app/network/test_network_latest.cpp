// Lists that reload at every keystroke or filter keep the reply of the latest request, even when
// an earlier one answers last: the practitioners, the referrals and the bookings, against a
// scripted service whose first answer is slow.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/list_view.h"
#include "kit_ui.h"
#include "screens/network/healthcare_network_screen.h"
#include "screens/network/network_bookings_screen.h"
#include "screens/network/network_labels.h"
#include "screens/network/network_referrals_tab.h"
#include "service_session.h"

#include <QtTest>

namespace {

// A list of one record named after the request's search (or status) word.
StubReply named(const StubRequest& r, const char* listKey) {
    // `q` wins over `status`, and a request with neither gets a record called "all". That default
    // marks the first, unfiltered load, so a test can wait for it before typing.
    const QString word = r.queryValue("q").value_or(r.queryValue("status").value_or("all"));
    // One record serves the three lists: the word stands in `legalName`, `reference` and
    // `patientName`, and each test reads the field its list has. The name on show therefore tells
    // which request was answered.
    const Json record = {{"id", word.toStdString()},
                         {"legalName", word.toStdString()},
                         {"reference", word.toStdString()},
                         {"bookingStatus", "REQUESTED"},
                         {"patientName", word.toStdString()}};
    StubReply reply = StubReply::json({{listKey, Json::array({record})}});
    // The first word typed answers last.
    reply.delayMs = word == QLatin1String("slow") || word == QLatin1String("ACCEPTED") ? 500 : 0;
    return reply;
}

// An empty list reads as an empty string, so a polling check can run before the first reply has
// arrived.
QString firstOf(const JsonList& list, const char* key) {
    return list.isEmpty() ? QString() : js(list.first(), key);
}

} // namespace

class TestNetworkLatest : public QObject {
    Q_OBJECT
    HttpStub _stub;

private Q_SLOTS:
    void initTestCase() {
        network::setCommandLabelsPath(
            QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_command_labels.json"));
        // Paths are matched exactly and a request outside this table gets a 404, so it cannot pass
        // for an empty list.
        _stub.fallback([](const StubRequest& r) {
            if (r.path == "/api/network/status")
                return StubReply::json({{"enabled", true}});
            if (r.path == "/api/network/practitioners")
                return named(r, "data");
            if (r.path == "/api/network/referrals")
                return named(r, "referrals");
            if (r.path == "/api/network-bookings")
                return named(r, "bookings");
            if (r.path == "/api/network-bookings/participation")
                return StubReply::json({{"status", "ACCEPTED"}});
            return StubReply::json({{"message", "No stub"}}, 404);
        });
    }

    void practitioners() {
        KitSandbox sandbox;
        DesktopApi api(_stub.port(), QStringLiteral("desk"));
        HealthcareNetworkScreen screen(api);
        screen.show();
        QTRY_COMPARE(firstOf(screen.practitioners.value_or(JsonList{}), "legalName"),
                     QStringLiteral("all"));
        QVERIFY(typeInto(&screen, "practitionerSearch", "slow"));
        // Typed with no wait in between, while the stub holds back the reply to "slow" for 500 ms.
        QVERIFY(typeInto(&screen, "practitionerSearch", "fast"));
        QTRY_COMPARE(firstOf(*screen.practitioners, "legalName"), QStringLiteral("fast"));
        // The check above stops as soon as "fast" shows, which can be before the slow reply lands.
        // Only the check after this wait, 700 ms against a delay of 500, proves that the late
        // reply did not replace the list.
        QTest::qWait(700); // the slow reply has come and gone
        QCOMPARE(firstOf(*screen.practitioners, "legalName"), QStringLiteral("fast"));
    }

    void referrals() {
        KitSandbox sandbox;
        DesktopApi api(_stub.port(), QStringLiteral("desk"));
        ReferralsTab tab(api);
        tab.show();
        QTRY_VERIFY(tab.listReply.has_value());
        QVERIFY(typeInto(&tab, "referralSearch", "slow"));
        QVERIFY(typeInto(&tab, "referralSearch", "fast"));
        QTRY_COMPARE(firstOf(tab.list()->records(), "reference"), QStringLiteral("fast"));
        QTest::qWait(700);
        QCOMPARE(firstOf(tab.list()->records(), "reference"), QStringLiteral("fast"));
    }

    void bookings() {
        KitSandbox sandbox;
        DesktopApi api(_stub.port(), QStringLiteral("desk"));
        NetworkBookingsScreen screen(api, QStringLiteral("RECEPTION"), [] {});
        screen.show();
        QTRY_VERIFY(!screen.loading);
        // Here the status is the word: ACCEPTED is the delayed one and REQUESTED is answered at
        // once, so the earlier choice again answers last.
        QVERIFY(choose(&screen, "bookingStatusFilter", "ACCEPTED"));
        QVERIFY(choose(&screen, "bookingStatusFilter", "REQUESTED"));
        QTRY_COMPARE(firstOf(screen.bookings, "patientName"), QStringLiteral("REQUESTED"));
        QTest::qWait(700);
        QCOMPARE(firstOf(screen.bookings, "patientName"), QStringLiteral("REQUESTED"));
        // The dropped reply must not leave the screen marked as loading either.
        QVERIFY(!screen.loading);
    }
};

QTEST_MAIN(TestNetworkLatest)
#include "test_network_latest.moc"
