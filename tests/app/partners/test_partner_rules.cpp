// The partner screens' rules: the list's filter query, dates, the status moves each kind of
// user is offered, invitation states, warning days and the location and offering bodies.
#include "screens/partners/partner_rules.h"

#include <QtTest>

using namespace partners;

// The functions under test take plain values and return plain values, so no service or window is
// needed and each row stands alone. JSON inputs are kept as text in the rows and parsed in the
// test, which lets a row hold null or a bare string as easily as an object.
class TestPartnerRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filterQuery_data() {
        QTest::addColumn<QStringList>("pairs"); // key, value, key, value...
        QTest::addColumn<QString>("query");
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("erased search is skipped")
            << QStringList{"q", "", "type", "CLINIC"} << QStringLiteral("type=CLINIC");
        // A space becomes a plus sign here and the ampersand %26. The licensing tab's query writes
        // a space as %20, so the two expectations are not interchangeable.
        QTest::newRow("encoded, in first-set order")
            << QStringList{"q", "St Mary & co", "location", "Kampala"}
            << QStringLiteral("q=St+Mary+%26+co&location=Kampala");
        // Status is set to ACTIVE, then q, then status again. The second value replaces the first
        // where it stands, so status still comes before q instead of moving to the end.
        QTest::newRow("a key set again keeps its place")
            << QStringList{"status", "ACTIVE", "q", "x", "status", "DRAFT"}
            << QStringLiteral("status=DRAFT&q=x");
    }
    void filterQuery() {
        QFETCH(QStringList, pairs);
        QFETCH(QString, query);
        Filters filters;
        // The flat list is read two entries at a time through setFilter, so replacing and ordering
        // are tested the way a screen would cause them.
        for (int i = 0; i + 1 < pairs.size(); i += 2)
            setFilter(filters, pairs[i], pairs[i + 1]);
        // The namespace is needed because this slot has the same name and would hide the function.
        QCOMPARE(partners::filterQuery(filters), query);
        // A filter erased to empty text must not count as set, so the answer has to agree with
        // whether the query has anything in it.
        QCOMPARE(anyFilter(filters), !query.isEmpty());
    }

    void dayRule_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("shown");
        // The first ten characters are kept, which cuts the time off. No date is parsed, so the
        // shorter text in the next row comes through whole.
        QTest::newRow("date-time") << "\"2025-03-01T10:00:00Z\""
                                   << "2025-03-01";
        QTest::newRow("short text") << "\"2025-3\""
                                    << "2025-3";
        QTest::newRow("none") << "null"
                              << "—";
        QTest::newRow("date") << "\"2025-12-31\""
                              << "2025-12-31";
    }
    void dayRule() {
        QFETCH(QString, json);
        QFETCH(QString, shown);
        QCOMPARE(day(Json::parse(json.toStdString())), shown);
    }

    void moves_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("canVerify");
        // The joined text fixes the order as well as the choice, because the buttons follow the
        // order of the list.
        QTest::addColumn<QString>("offered"); // actions joined by ","
        QTest::addColumn<bool>("waiting");
        QTest::newRow("draft, admin") << "DRAFT" << false << "SUBMIT" << false;
        // Nothing is offered, yet the flag is set: the next step exists but belongs to a user who
        // can verify. A terminated provider also has no moves, but there nobody is being waited
        // for.
        QTest::newRow("submitted, admin") << "APPLICATION_SUBMITTED" << false << "" << true;
        QTest::newRow("submitted, platform")
            << "APPLICATION_SUBMITTED" << true << "START_REVIEW,REJECT" << false;
        QTest::newRow("under review, admin") << "UNDER_REVIEW" << false << "" << true;
        QTest::newRow("verified, platform") << "VERIFIED" << true << "ACTIVATE,REJECT" << false;
        QTest::newRow("active, admin") << "ACTIVE" << false << "SUSPEND,TERMINATE" << false;
        // Offering a move and waiting can go together. The administrator may still terminate,
        // while the reinstatement is up to someone else.
        QTest::newRow("suspended, admin") << "SUSPENDED" << false << "TERMINATE" << true;
        QTest::newRow("expired, platform")
            << "EXPIRED" << true << "REINSTATE,SUSPEND,TERMINATE" << false;
        QTest::newRow("terminated") << "TERMINATED" << true << "" << false;
        // A status the rules don't know gives no moves and no waiting, even for a user who can
        // verify.
        QTest::newRow("unknown") << "" << true << "" << false;
    }
    void moves() {
        QFETCH(QString, status);
        QFETCH(bool, canVerify);
        QFETCH(QString, offered);
        QFETCH(bool, waiting);
        const Moves m = movesFor(status, canVerify);
        QStringList actions;
        for (const Move& move : m.offered)
            actions << move.action;
        QCOMPARE(actions.join(QLatin1Char(',')), offered);
        QCOMPARE(m.waiting, waiting);
    }

    void reinstateLabelsAndReasons() {
        // The returning move comes first in the list for both statuses, which index 0 relies on.
        // Its wording depends on the status the provider is coming back from.
        QCOMPARE(movesFor(QStringLiteral("SUSPENDED"), true).offered[0].label,
                 QStringLiteral("Reinstate"));
        QCOMPARE(movesFor(QStringLiteral("EXPIRED"), true).offered[0].label,
                 QStringLiteral("Reactivate"));
        // Index 1 is the rejection, listed after the move that goes forward. It must ask for a
        // reason and be marked as dangerous.
        const Move reject = movesFor(QStringLiteral("UNDER_REVIEW"), true).offered[1];
        QVERIFY(reject.needsReason && reject.danger);
    }

    void invitation_data() {
        QTest::addColumn<QString>("invitation");
        QTest::addColumn<QString>("state");
        // The moment is fixed and passed in, so no row depends on the real clock. The test
        // function builds the same moment again, and the two must stay equal for an hour ago and
        // an hour ahead to hold.
        const QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
        const QString hourAgo = now.addSecs(-3600).toString(Qt::ISODate);
        const QString hourAhead = now.addSecs(3600).toString(Qt::ISODate);
        // This invitation is accepted, revoked and past its expiry at once, and acceptance
        // decides. The date shown is the day part of acceptedAt.
        QTest::newRow("accepted wins")
            << QStringLiteral("{\"acceptedAt\":\"2026-05-02T09:00:00Z\",\"revokedAt\":\"x\","
                              "\"expiresAt\":\"%1\"}")
                   .arg(hourAgo)
            << "Accepted 2026-05-02";
        QTest::newRow("superseded") << "{\"revokedAt\":\"2026-05-02T09:00:00Z\"}"
                                    << "Superseded";
        QTest::newRow("none") << "null"
                              << "Invited";
        QTest::newRow("expired") << QStringLiteral("{\"expiresAt\":\"%1\"}").arg(hourAgo)
                                 << "Invitation expired";
        QTest::newRow("still open")
            << QStringLiteral("{\"expiresAt\":\"%1\"}").arg(hourAhead) << "Invited";
        QTest::newRow("not an object") << "\"x\""
                                       << "Invited";
        // An expiry that cannot be read does not count as passed, so the invitation stays open.
        QTest::newRow("unreadable expiry") << "{\"expiresAt\":\"soon\"}"
                                           << "Invited";
    }
    void invitation() {
        QFETCH(QString, invitation);
        QFETCH(QString, state);
        const QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
        // The function takes the whole representative record and finds the invitation inside it,
        // so each row's value is wrapped in one.
        const Json rep = {{"name", "A"}, {"invitation", Json::parse(invitation.toStdString())}};
        QCOMPARE(invitationState(rep, now), state);
    }

    void warningDaysParsed_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<int>>("days");
        QTest::newRow("default") << "60, 30, 14, 7, 1" << QList<int>{60, 30, 14, 7, 1};
        // The empty entry, the word, -5 and 0 are dropped, and the 7 with a space after it is
        // trimmed. That leaves 30, 7, 7, in the order typed.
        QTest::newRow("junk dropped, duplicates kept")
            << "30,,abc,-5,0,7 ,7" << QList<int>{30, 7, 7};
        QTest::newRow("empty") << "" << QList<int>{};
        // 1.5 is dropped rather than rounded to 1 or 2, and a leading plus sign is accepted.
        QTest::newRow("decimals dropped") << "1.5, +3" << QList<int>{3};
    }
    void warningDaysParsed() {
        QFETCH(QString, typed);
        QFETCH(QList<int>, days);
        QCOMPARE(warningDays(typed), days);
    }

    void locationBodyForm() {
        LocationForm f;
        f.locationName = QStringLiteral(" Main ");
        f.addressLine1 = QStringLiteral("Plot 4");
        // Nothing but spaces counts as not filled in, so this is sent as null. The region and the
        // latitude are trimmed, but the name goes out with its spaces as typed.
        f.addressLine2 = QStringLiteral("   ");
        f.cityOrDistrict = QStringLiteral("Kampala");
        f.region = QStringLiteral(" Central ");
        f.country = QStringLiteral("Uganda");
        f.latitude = QStringLiteral(" 0.31 ");
        // Text that isn't a number becomes null instead of stopping the body from being built, and
        // the valid latitude is still sent.
        f.longitude = QStringLiteral("east");
        f.hours = QStringLiteral("Mon–Fri 08:00–17:00");
        f.isPrimary = true;
        const Json body = locationBody(f);
        // The telephone and the email were never set and are still named, with null. isActive is
        // true although the test does not set it.
        const Json expected =
            Json::parse("{\"locationName\":\" Main \",\"addressLine1\":\"Plot "
                        "4\",\"addressLine2\":null,\"cityOrDistrict\":\"Kampala\",\"region\":"
                        "\"Central\",\"country\":\"Uganda\",\"telephone\":null,\"email\":null,"
                        "\"latitude\":0.31,\"longitude\":null,\"operatingHours\":{\"text\":"
                        "\"Mon–Fri 08:00–17:00\"},\"isPrimary\":true,\"isActive\":true}");
        // Compared as text, so a failure prints both bodies in full.
        QCOMPARE(QString::fromStdString(body.dump()), QString::fromStdString(expected.dump()));
        // Without hours the whole entry is null, not an object holding an empty text.
        f.hours.clear();
        QVERIFY(locationBody(f)["operatingHours"].is_null());
    }

    void offeringBody_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("cash");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("surcharge");
        QTest::addColumn<QString>("expected"); // the keys checked, as JSON
        // The currency is trimmed and put in capitals. A fixed price needs no further details, so
        // its pricing configuration is an empty object, not null.
        QTest::newRow("fixed price, currency in capitals")
            << "FIXED"
            << "1500"
            << " ugx "
            << ""
            << "{\"cashPrice\":1500.0,\"currency\":\"UGX\",\"pricingConfig\":{}}";
        // A currency means nothing without a price, so the USD that was chosen is not sent.
        QTest::newRow("fixed, no price: no currency") << "FIXED"
                                                      << ""
                                                      << "USD"
                                                      << ""
                                                      << "{\"cashPrice\":null,\"currency\":null}";
        // The cash price of 900 is ignored for this type, because the price lives in the
        // configuration. The currency is sent all the same and falls back to UGX when empty. An
        // empty base fee becomes 0.0, while the other empty amounts are null.
        QTest::newRow("per km, base fee empty")
            << "PER_KM"
            << "900"
            << ""
            << ""
            << "{\"cashPrice\":null,\"currency\":\"UGX\",\"pricingConfig\":{\"baseFee\":0.0,"
               "\"perKm\":null,\"minCharge\":null,\"maxDistanceKm\":null,\"waitingPerHour\":null,"
               "\"surcharge\":null}}";
        QTest::newRow("per km, surcharge 20 percent")
            << "PER_KM"
            << ""
            << "kes"
            << "20"
            << "{\"currency\":\"KES\",\"pricingConfig\":{\"baseFee\":0.0,\"perKm\":null,"
               "\"minCharge\":null,\"maxDistanceKm\":null,\"waitingPerHour\":null,\"surcharge\":{"
               "\"label\":\"Night/emergency surcharge\",\"kind\":\"PERCENT\",\"value\":20.0}}}";
        // The test sets a surcharge kind for every row, so the kind alone doesn't create a
        // surcharge; the value has to be more than zero.
        QTest::newRow("per km, surcharge 0 is none")
            << "PER_KM"
            << ""
            << ""
            << "0"
            << "{\"pricingConfig\":{\"baseFee\":0.0,\"perKm\":null,\"minCharge\":null,"
               "\"maxDistanceKm\":null,\"waitingPerHour\":null,\"surcharge\":null}}";
        // Here the cash price is kept, and the configuration carries just the limits on the number
        // of units.
        QTest::newRow("per day")
            << "PER_DAY"
            << "50"
            << "UGX"
            << ""
            << "{\"cashPrice\":50.0,\"pricingConfig\":{\"minUnits\":null,\"maxUnits\":null}}";
    }
    void offeringBody() {
        QFETCH(QString, type);
        QFETCH(QString, cash);
        QFETCH(QString, currency);
        QFETCH(QString, surcharge);
        QFETCH(QString, expected);
        OfferingForm f;
        f.pricingType = type;
        f.cashPrice = cash;
        f.currency = currency;
        f.surchargeValue = surcharge;
        f.surchargeKind = QStringLiteral("PERCENT");
        const Json body = partners::offeringBody(f);
        const Json want = Json::parse(expected.toStdString());
        // The expected object leads the comparison, so a row names the keys it cares about and the
        // body may hold more. Comparing the written form also tells 1500.0 from 1500, which a
        // comparison by value would treat as equal.
        for (auto it = want.begin(); it != want.end(); ++it)
            QCOMPARE(QString::fromStdString(body[it.key()].dump()),
                     QString::fromStdString(it.value().dump()));
        QVERIFY(!body.contains("locationId")); // an edit names no service or location
    }

    void offeringTurnaroundAndNewService() {
        OfferingForm f;
        f.turnaround = QStringLiteral("3");
        f.turnaroundUnit = QStringLiteral("DAYS");
        Json body = partners::offeringBody(f);
        QCOMPARE(body["estimatedTurnaroundValue"], Json(3.0));
        QCOMPARE(body["estimatedTurnaroundUnit"], Json("DAYS"));
        // Only the number is cleared; the form still says DAYS. The body must drop the unit
        // together with the value, as a unit alone says nothing.
        f.turnaround.clear();
        f.isNew = true;
        f.catalogServiceId = QStringLiteral("cat-1");
        f.locationId = QStringLiteral("loc-1");
        body = partners::offeringBody(f);
        QVERIFY(body["estimatedTurnaroundValue"].is_null());
        QVERIFY(body["estimatedTurnaroundUnit"].is_null());
        QCOMPARE(body["catalogServiceId"], Json("cat-1"));
        QVERIFY(!body.contains("internalServiceId"));
        // The catalogue id is still in the form. When both are filled in, the organisation's own
        // service wins and the other key is left out altogether, not sent as null.
        f.internalServiceId = QStringLiteral("own-2");
        body = partners::offeringBody(f);
        QCOMPARE(body["internalServiceId"], Json("own-2"));
        QVERIFY(!body.contains("catalogServiceId"));
        QCOMPARE(body["locationId"], Json("loc-1"));
    }

    void labels() {
        // No status yet has wording of its own, while a code without a label, as in the next line,
        // is shown as it is.
        QCOMPARE(eligibilityLabel(Json(nullptr)), QStringLiteral("Not active yet"));
        QCOMPARE(eligibilityLabel(Json("UNDER_REVIEW")), QStringLiteral("UNDER_REVIEW"));
        QCOMPARE(credentialLabel(QStringLiteral("FIRE_SAFETY_CERTIFICATE")),
                 QStringLiteral("Fire safety certificate"));
        QCOMPARE(typeLabel(QStringLiteral("AMBULANCE_SERVICE")),
                 QStringLiteral("Ambulance service (no dispatch or arrival times)"));
        QCOMPARE(credentialStateLabel(QStringLiteral("PENDING")),
                 QStringLiteral("Awaiting verification"));
    }
};

QTEST_MAIN(TestPartnerRules)
#include "test_partner_rules.moc"
