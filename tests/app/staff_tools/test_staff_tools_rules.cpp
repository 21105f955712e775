// The staff tools' plain rules: quantities, batches, readiness, set-up counts, the week, the
// picker's start, names and the booking time in UTC.
#include "screens/staff_tools/staff_tools_shared.h"

#include <QtTest>

#include <ctime>

using namespace tools;

// Plain functions tested on plain values, with no service and no window. The slots share no state
// and do not depend on their order.
class TestStaffToolsRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Shows where the two conversions differ: null is an empty text for _t but "null" for _pretty.
    // Both give a string without quotes.
    void textsOfValues() {
        QCOMPARE(_t(Json()), QString());
        QCOMPARE(_t(Json("a b")), QStringLiteral("a b"));
        QCOMPARE(_t(Json(30)), QStringLiteral("30"));
        QCOMPARE(_t(Json(2.5)), QStringLiteral("2.5"));
        QCOMPARE(_t(Json(true)), QStringLiteral("true"));
        QCOMPARE(_pretty(Json("plain")), QStringLiteral("plain"));
        // "z" stands before "a" here and must stay there: the keys are printed in the order they
        // came, not sorted.
        const Json ordered = Json::parse(R"({"z":1,"a":{"b":[1]}})");
        QCOMPARE(
            _pretty(ordered),
            QStringLiteral("{\n  \"z\": 1,\n  \"a\": {\n    \"b\": [\n      1\n    ]\n  }\n}"));
        QCOMPARE(_pretty(Json()), QStringLiteral("null"));
    }

    // QtTest pairs this with quantity() by name and runs that once per row. The figures are
    // wrapped in qint64 because the type of each value has to match its column.
    void quantity_data() {
        QTest::addColumn<QString>("dosage");
        QTest::addColumn<qint64>("days");
        QTest::addColumn<qint64>("qty"); // -1: none, the quantity stays
        QTest::newRow("1x3 one day") << "1x3" << qint64(1) << qint64(3);
        // 2 x 3 x 5 days = 30.
        QTest::newRow("2 x 3 five days") << "2 x 3" << qint64(5) << qint64(30);
        QTest::newRow("star and capital") << " 2*3 " << qint64(1) << qint64(6);
        QTest::newRow("X") << "2X2" << qint64(2) << qint64(8);
        QTest::newRow("three parts") << "1x3x5" << qint64(1) << qint64(-1);
        QTest::newRow("a word") << "twice" << qint64(5) << qint64(-1);
        // Unicode counts these as digits too, but only 0 to 9 are accepted. The superscript in the
        // next row is refused in the same way.
        QTest::newRow("arabic digits") << QString::fromUtf8("٢x3") << qint64(1) << qint64(-1);
        QTest::newRow("superscript") << QString::fromUtf8("2x³") << qint64(1) << qint64(-1);
        // Twenty nines do not fit in 64 bits, so the figure itself cannot be read.
        QTest::newRow("overflowing figure") << "99999999999999999999x2" << qint64(1) << qint64(-1);
        // Each factor fits, but the product is 2 to the power 64, which does not. It must give no
        // quantity rather than a wrapped one.
        QTest::newRow("overflowing product") << "4294967296x4294967296" << qint64(1) << qint64(-1);
        // A product of zero counts as no quantity, so the line keeps the one it had.
        QTest::newRow("zero") << "0x3" << qint64(5) << qint64(-1);
    }
    void quantity() {
        QFETCH(QString, dosage);
        QFETCH(qint64, days);
        QFETCH(qint64, qty);
        const auto got = quantityFor(dosage, days);
        // An empty result becomes -1, the mark used in the table for "none".
        QCOMPARE(got.value_or(-1), qty);
    }

    // Whatever is not a plain number counts as one day, including an empty field and digits of
    // another script.
    void days() {
        QCOMPARE(daysFrom(QStringLiteral("5")), qint64(5));
        QCOMPARE(daysFrom(QStringLiteral("five")), qint64(1));
        QCOMPARE(daysFrom(QString::fromUtf8("٣")), qint64(1));
        QCOMPARE(daysFrom(QString()), qint64(1));
    }

    // The first batch in list order with stock above zero is taken, not the fullest: for i1, b1
    // has 0 and is passed over, and b2 with " 4 " wins over b3 with 9. Stock may be a number or
    // text, and text that is no number counts as none.
    void batch() {
        const JsonList inv = {Json{{"id", "b1"}, {"itemId", "i1"}, {"qtyOnHand", 0}},
                              Json{{"id", "b2"}, {"itemId", "i1"}, {"qtyOnHand", " 4 "}},
                              Json{{"id", "b3"}, {"itemId", "i1"}, {"qtyOnHand", 9}},
                              Json{{"id", "b4"}, {"itemId", "i2"}, {"qtyOnHand", "0.5"}},
                              Json{{"id", "b5"}, {"itemId", "i3"}, {"qtyOnHand", "lots"}}};
        QCOMPARE(batchFor(inv, "i1"), QStringLiteral("b2"));
        QCOMPARE(batchFor(inv, "i2"), QStringLiteral("b4"));
        QCOMPARE(batchFor(inv, "i3"), QString());
        QCOMPARE(batchFor(inv, "none"), QString());
    }

    // A pharmacy request needs only an item, even when the last argument, the patient check, is
    // false. A lab request needs both a test name that is not blank and a patient.
    void ready() {
        const JsonList pharmacy = {Json{{"itemId", "i1"}}};
        QVERIFY(requestReady("pharmacy", pharmacy, false));
        QVERIFY(!requestReady("pharmacy", {Json{{"itemId", ""}}}, true));
        QVERIFY(!requestReady("pharmacy", {}, true));
        QVERIFY(requestReady("lab", {Json{{"testName", "FBC"}}}, true));
        QVERIFY(!requestReady("lab", {Json{{"testName", " "}}}, true));
        QVERIFY(!requestReady("lab", {Json{{"testName", "FBC"}}}, false));
        QVERIFY(!requestReady("radiology", {Json{{"examName", ""}}}, true));
        // A chosen patient is enough without names. A new one needs both names, and a blank does
        // not count as a name.
        QVERIFY(patientOk(true, false, {}, {}));
        QVERIFY(patientOk(false, true, "Joan", "Akello"));
        QVERIFY(!patientOk(false, true, "Joan", " "));
        QVERIFY(!patientOk(false, false, "Joan", "Akello"));
    }

    void kinds() {
        QCOMPARE(kindsFor("LAB_TECHNICIAN"), QStringList{"lab"});
        QCOMPARE(kindsFor("PHARMACY_ADMIN"), QStringList{"pharmacy"});
        QCOMPARE(kindsFor("PHARMACIST"), QStringList{"pharmacy"});
        QCOMPARE(kindsFor("RADIOGRAPHER"), QStringList{"radiology"});
        QCOMPARE(kindsFor("RADIOLOGIST").size(), 3);
        // An empty role is offered all three kinds.
        QCOMPARE(kindsFor(QString()).size(), 3);
    }

    // done counts optional steps too, while required leaves them out, so done can be the larger: 3
    // against 2 in the second case. A step without the optional key counts as required.
    void steps() {
        const StepCount n =
            stepCount({Json{{"done", true}, {"optional", false}},
                       Json{{"done", true}, {"optional", true}}, Json{{"done", false}}});
        QCOMPARE(n.done, 2);
        QCOMPARE(n.required, 2);
        const StepCount all = stepCount(
            {Json{{"done", true}}, Json{{"done", true}, {"optional", true}}, Json{{"done", true}}});
        QCOMPARE(all.done, 3);
        QCOMPARE(all.required, 2);
    }

    void week() {
        // Passed by reference and overwritten with the slot length found in the set-up, 25 here.
        int slot = 45;
        const Json setup = {
            {"availability",
             {{{"dayOfWeek", 1}, {"startTime", "08:00"}, {"endTime", "12:00"}, {"slotMinutes", 25}},
              {{"dayOfWeek", 3}, {"startTime", "10:00"}, {"endTime", "16:00"}, {"slotMinutes", 25}},
              "not an entry"}}};
        const auto w = weekFrom(setup, slot);
        QCOMPARE(slot, 25);
        // The array index is the dayOfWeek value. The entry that is not an object is skipped
        // without disturbing the rest.
        QVERIFY(w[1].on && w[3].on && !w[0].on && !w[6].on);
        QCOMPARE(w[1].start, QStringLiteral("08:00"));
        QCOMPARE(w[3].end, QStringLiteral("16:00"));
        // A day without an entry is off but still has hours, 09:00 to 17:00.
        QCOMPARE(w[2].start, QStringLiteral("09:00"));
        QCOMPARE(w[2].end, QStringLiteral("17:00"));
        int kept = 20;
        weekFrom(Json{{"availability", Json::array()}}, kept);
        // With no entries the caller's value stays as it was; an entry whose slot length cannot be
        // read sets it to 30 instead, as the next check shows.
        QCOMPARE(kept, 20);
        weekFrom(Json{{"availability", {{{"dayOfWeek", 0}, {"slotMinutes", "x"}}}}}, kept);
        QCOMPARE(kept, 30);
    }

    // Hour and minutes are read separately: minutes that are missing or unreadable become 0, while
    // an unreadable hour gives 09:00.
    void pickerStart() {
        QCOMPARE(pickStart("7:5"), QTime(7, 5));
        QCOMPARE(pickStart("14"), QTime(14, 0));
        QCOMPARE(pickStart("noon"), QTime(9, 0));
        QCOMPARE(pickStart("10:xx"), QTime(10, 0));
    }

    void names() {
        // A single word leaves no last name, so "-" takes its place. The outer brackets keep the
        // macro from splitting its argument at the commas inside the braces.
        QCOMPARE(splitName("Grace"), (QPair<QString, QString>{"Grace", "-"}));
        QCOMPARE(splitName("  Grace   Auma  Ndege "),
                 (QPair<QString, QString>{"Grace", "Auma Ndege"}));
    }

    void bookingTimeIsSentInUtc() {
        const QByteArray old = qgetenv("TZ");
        // In this notation the sign is reversed: -3 means east of UTC, so 09:30 local is 06:30
        // UTC.
        qputenv("TZ", "EAT-3"); // three hours ahead of UTC, no summer time
        // Makes the C library read the changed variable; it is called again after the old value is
        // put back.
        tzset();
        QCOMPARE(scheduledFor("2026-12-01 09:30").value_or(QString()),
                 QStringLiteral("2026-12-01T06:30:00.000Z"));
        QVERIFY(!scheduledFor("tomorrow at nine"));
        QVERIFY(!scheduledFor(""));
        // qgetenv gives an empty value for a variable that was not set, and in that case it is
        // removed again rather than set to nothing.
        if (old.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", old);
        tzset();
    }
};

// No widget is used, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(TestStaffToolsRules)
#include "test_staff_tools_rules.moc"
