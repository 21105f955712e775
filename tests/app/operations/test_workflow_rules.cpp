// The builder's rules without a screen: the next sort order, what a typed order and key send,
// the stage order and names, role labels and the editor's summary line.
#include "kit/web_kit.h"
#include "screens/operations/workflow_rules.h"

#include <QtTest>

// Each `_data` slot fills a table, and QtTest runs the slot of the same name once for each row.
// The rules are called directly with JSON or text, so neither a service nor a widget is involved.
class TestWorkflowRules : public QObject {
    Q_OBJECT

    static JsonList stagesOf(const Json& orders) {
        JsonList out;
        int n = 0;
        for (const auto& o : orders) {
            Json s = {{"id", QStringLiteral("s%1").arg(n++).toStdString()}, {"stage_name", "S"}};
            if (!o.is_null())
                s["sort_order"] = o;
            out << s;
        }
        return out;
    }

private Q_SLOTS:
    void nextSortOrder_data() {
        // Orders travel as JSON text, which allows numbers, texts and nulls in one column. The
        // expected values need the LL suffix, since the type streamed in must match the column's.
        QTest::addColumn<QByteArray>("orders");
        QTest::addColumn<qlonglong>("next");
        QTest::newRow("no stages") << QByteArray("[]") << 1LL;
        // The expected values fit the highest order, taken as at least 0, plus 1 with the fraction
        // dropped: 3.5 gives 4.5 and so 4, while -4 counts as 0 and gives 1.
        QTest::newRow("1, 2 and 3.5") << QByteArray("[1, 2, 3.5]") << 4LL;
        QTest::newRow("texts and gaps") << QByteArray(R"(["10", 2, null])") << 11LL;
        QTest::newRow("unreadable counts as 0") << QByteArray(R"(["x"])") << 1LL;
        QTest::newRow("below zero") << QByteArray("[-4]") << 1LL;
    }
    void nextSortOrder() {
        QFETCH(QByteArray, orders);
        QFETCH(qlonglong, next);
        QCOMPARE(workflow::nextSortOrder(stagesOf(Json::parse(orders.toStdString()))), next);
    }

    // Each typed text goes through both functions. Text that is not a whole number sends order 0,
    // while as a key "3.5" stays as it is; in a key, outer blanks go and a run of blanks, tabs or
    // line breaks becomes one "_".
    void typedValuesSend_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qlonglong>("order");
        QTest::addColumn<QString>("key");
        QTest::newRow("whole") << "7" << 7LL << "7";
        QTest::newRow("fraction") << "3.5" << 0LL << "3.5";
        QTest::newRow("empty") << "" << 0LL << "";
        QTest::newRow("words") << "  Doctor  Review " << 0LL << "doctor_review";
        QTest::newRow("tabs and lines") << "Lab\t\nDesk" << 0LL << "lab_desk";
    }
    void typedValuesSend() {
        QFETCH(QString, typed);
        QFETCH(qlonglong, order);
        QFETCH(QString, key);
        QCOMPARE(workflow::sortOrderToSend(typed), order);
        QCOMPARE(workflow::stageKey(typed), key);
    }

    void stagesInOrderAndTheirNames() {
        const Json wf = {
            {"stages", Json::array({{{"id", "a"}, {"stage_name", "Ten"}, {"sort_order", 10}},
                                    {{"id", "b"}, {"stage_name", "Two"}, {"sort_order", "2"}},
                                    "not a stage",
                                    {{"id", "c"}, {"stage_name", "None"}}})},
            {"transitions", Json::array({Json::object()})},
            {"entity_type", "REFUND"},
            {"scope", "WARD"}};
        const JsonList sorted = workflow::sortedStages(wf);
        QCOMPARE(sorted.size(), qsizetype(3));
        QCOMPARE(js(sorted[0], "stage_name"), QStringLiteral("None"));
        QCOMPARE(js(sorted[1], "stage_name"), QStringLiteral("Two"));
        QCOMPARE(js(sorted[2], "stage_name"), QStringLiteral("Ten"));
        QCOMPARE(workflow::stageName(sorted, "b"), QStringLiteral("Two"));
        // An id that no stage has gives "?" instead of an empty name.
        QCOMPARE(workflow::stageName(sorted, "gone"), QStringLiteral("?"));
        // The counts take the singular for 1 and the plural for 0, and absent lists count as 0.
        // The text among the stages is not counted here either, and the scope WARD passes through
        // unchanged.
        QCOMPARE(workflow::summary(wf), QStringLiteral("Refund · WARD · 3 stages · 1 transition"));
        QCOMPARE(workflow::summary({{"entity_type", "VISIT"}, {"scope", "ORG"}}),
                 QStringLiteral("Clinical Visit · Organisation-wide · 0 stages · 0 transitions"));
    }

    void roleLabels_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::newRow("one word") << "NURSE"
                                  << "Nurse";
        QTest::newRow("two words") << "LAB_TECHNICIAN"
                                   << "Lab Technician";
        QTest::newRow("three") << "PLATFORM_SUPER_ADMIN"
                               << "Platform Super Admin";
        QTest::newRow("extra") << "CASHIER_EXTRA"
                               << "Cashier Extra";
    }
    void roleLabels() {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QCOMPARE(workflow::roleLabel(code), label);
    }

    void pickerOffersTwentySevenRoles() {
        // The size and both ends of the list are pinned, so adding, removing or moving a role
        // there means changing these lines as well.
        QCOMPARE(workflow::pickerRoles().size(), qsizetype(27));
        QCOMPARE(workflow::pickerRoles().first(), QStringLiteral("MEDICAL_DIRECTOR"));
        QCOMPARE(workflow::pickerRoles().last(), QStringLiteral("PLATFORM_SUPER_ADMIN"));
        // A number in the array is turned into text, and a value that is not an array gives an
        // empty list.
        QCOMPARE(workflow::roleCodes(Json::array({"A", 5})), QStringList({"A", "5"}));
        QVERIFY(workflow::roleCodes("A").isEmpty());
    }
};

// Runs on a QCoreApplication, without a display, so no widget may be created in this test.
QTEST_GUILESS_MAIN(TestWorkflowRules)
#include "test_workflow_rules.moc"
