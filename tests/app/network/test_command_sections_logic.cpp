// The rules of the command centre's sections without widgets: durations, medians and rates,
// the funnel's shares and bars, where links go, which filters a view argument presets, and what
// an exception offers.
#include "screens/network/command_sections_logic.h"

#include <QtTest>

using namespace network;

// Each private slot is one test, run by QtTest. Apart from the link and preset tests, they walk a
// table of cases, and the first failed check ends that slot, so later rows in its table are not
// reached.
class TestCommandSectionsLogic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The unit is picked from the unrounded seconds and the number is rounded afterwards. So 3599
    // is still under an hour and shows as 60 min, and 86399 as 24.0 h, while 3600 and 86400 move
    // to the next unit. Minutes round halves up: 90 s is 1.5 min, shown as 2 min. Zero is a valid
    // duration. Negative numbers, numeric text, null and objects give N/A.
    void durations() {
        const std::vector<std::pair<Json, const char*>> cases = {
            {45, "45 s"},      {59, "59 s"},     {59.4, "59 s"},    {60, "1 min"},
            {90, "2 min"},     {3599, "60 min"}, {3600, "1.0 h"},   {5400, "1.5 h"},
            {86399, "24.0 h"}, {86400, "1.0 d"}, {129600, "1.5 d"}, {0, "0 s"},
            {-5, "N/A"},       {"45", "N/A"},    {nullptr, "N/A"},  {Json::object(), "N/A"},
        };
        // The input's JSON is the failure message, because the line number is the same for every
        // row of the table.
        for (const auto& [in, out] : cases)
            QVERIFY2(_dur(in) == QLatin1String(out), qPrintable(QString::fromStdString(in.dump())));
    }

    // A median needs a positive sample count: n of 0 gives N/A even with a good median. A missing
    // or null median also gives plain N/A. A negative median is still a number, so it goes through
    // the duration text and keeps its count, giving "N/A (n=3)". A bare 7200 is refused because
    // the function expects the object holding both values.
    void medians() {
        const std::vector<std::pair<Json, const char*>> cases = {
            {{{"median", 7200}, {"n", 12}}, "2.0 h (n=12)"},
            {{{"median", 45}, {"n", 1}}, "45 s (n=1)"},
            {{{"median", 7200}, {"n", 0}}, "N/A"},
            {{{"median", nullptr}, {"n", 3}}, "N/A"},
            {{{"n", 3}}, "N/A"},
            {{{"median", -1}, {"n", 3}}, "N/A (n=3)"},
            {7200, "N/A"},
            {nullptr, "N/A"},
        };
        for (const auto& [in, out] : cases)
            QVERIFY2(_stat(in) == QLatin1String(out),
                     qPrintable(QString::fromStdString(in.dump())));
    }

    // Rates are fractions of one, shown as whole percents with halves rounded up: 0.005 is 0.5
    // percent and shows as 1%. Numeric text such as "0.5" is not converted.
    void rates() {
        const std::vector<std::pair<Json, const char*>> cases = {
            {0.756, "76%"}, {1, "100%"},    {0, "0%"},        {0.005, "1%"},
            {0.6, "60%"},   {"0.5", "N/A"}, {nullptr, "N/A"},
        };
        for (const auto& [in, out] : cases)
            QVERIFY2(_pct(in) == QLatin1String(out), qPrintable(QString::fromStdString(in.dump())));
    }

    // Shares and bars have different bases. A share is measured against the first stage, a bar
    // against the largest stage, which gets 120. With counts 8 and 1 the second stage has 12.5
    // percent, shown as 13%, and a bar of 120 / 8 = 15.
    void funnelSharesAndBars() {
        struct Case {
            Json counts;
            QStringList shares;
            QList<int> bars;
        };
        // In the second row the first stage is 0, so no share can be worked out, yet the bars
        // still scale against 10 and come to 0, 60 and 120. Null and text counts give N/A and a
        // bar of 0.
        const std::vector<Case> cases = {
            {{40, 30, 10}, {"100%", "75%", "25%"}, {120, 90, 30}},
            {{0, 5, 10}, {"N/A", "N/A", "N/A"}, {0, 60, 120}},
            {{0, nullptr, "x"}, {"N/A", "N/A", "N/A"}, {0, 0, 0}},
            {{3, 2, 1}, {"100%", "67%", "33%"}, {120, 80, 40}},
            {{8, 1}, {"100%", "13%"}, {120, 15}},
        };
        for (const Case& c : cases) {
            Json stages = Json::array();
            for (const Json& n : c.counts)
                stages.push_back({{"count", n}});
            // The largest count is taken over all stages before any bar is measured, since a later
            // stage can exceed the first.
            const double largest = funnelLargest(stages);
            for (std::size_t i = 0; i < stages.size(); ++i) {
                QCOMPARE(funnelShare(stages[i]["count"], stages[0]["count"]), c.shares[int(i)]);
                QCOMPARE(funnelBar(stages[i]["count"], largest), c.bars[int(i)]);
            }
        }
        // With no stages the largest is 1 rather than 0, so it can still serve as a divisor.
        QCOMPARE(funnelLargest(Json::array()), 1.0);
    }

    // The activity's type decides the tab, and the names differ in places: "referral" leads to
    // "referrals", "provider" to "providers". A finance entry opens its tab without an id even
    // though it has one. A numeric id such as 7 becomes text.
    void activityLinks() {
        struct Case {
            Json type, id;
            std::optional<Jump> jump;
        };
        const std::vector<Case> cases = {
            {"referral", "r1", Jump{"referrals", QStringLiteral("r1")}},
            {"responsibility", 7, Jump{"responsibility", QStringLiteral("7")}},
            {"provider", "p1", Jump{"providers", QStringLiteral("p1")}},
            {"finance", "f1", Jump{"finance", std::nullopt}},
            {"exception", "e1", std::nullopt},
            {nullptr, "e1", std::nullopt},
        };
        for (const Case& c : cases) {
            const auto j = activityJump(c.type, c.id);
            // Presence is compared first. A mismatch ends the test here, so the reads of c.jump
            // below happen just when both sides hold a value.
            QCOMPARE(j.has_value(), c.jump.has_value());
            if (j) {
                QCOMPARE(j->tab, c.jump->tab);
                QCOMPARE(j->id, c.jump->id);
            }
        }
    }

    // A link names its tab directly. The id may be missing, which still gives a jump, but an
    // unknown tab such as "weather" gives none, and neither does null or bare text, even when that
    // text is a real tab name.
    void recordLinks() {
        const auto j = linkJump({{"tab", "practitioners"}, {"id", "d1"}});
        QVERIFY(j && j->tab == QLatin1String("practitioners") && j->id == QStringLiteral("d1"));
        const auto noId = linkJump({{"tab", "finance"}});
        QVERIFY(noId && !noId->id);
        QVERIFY(!linkJump({{"tab", "weather"}, {"id", "x"}}));
        QVERIFY(!linkJump(nullptr));
        QVERIFY(!linkJump("providers"));
    }

    // The view argument is a fallback: it counts while the map has no entry under the key, and
    // then just if it is one of the allowed values. Anything else presets nothing.
    void complianceArgumentsPresetUntilAChoice() {
        const QStringList severities = {"ACTION_NOW", "EXPIRING_SOON", "WARNING", "INFORMATION"};
        QMap<QString, QString> local;
        QCOMPARE(presetChoice(local, "cSev", "EXPIRING_SOON", severities),
                 QStringLiteral("EXPIRING_SOON"));
        QCOMPARE(presetChoice(local, "cSev", "PROVIDER", severities), QString());
        QCOMPARE(presetChoice(local, "cSev", "SOMETHING", severities), QString());
        // What matters is that the key is present, not that its value is filled. Treating an empty
        // entry as no choice would bring ACTION_NOW back right after the user picked all
        // severities.
        local.insert("cSev", QString()); // "All severities" chosen
        QCOMPARE(presetChoice(local, "cSev", "ACTION_NOW", severities), QString());
        local.insert("cSev", "WARNING");
        QCOMPARE(presetChoice(local, "cSev", "ACTION_NOW", severities), QStringLiteral("WARNING"));
    }

    // One argument can preset one of three things: "priority:" and a value sets the priority,
    // "escalated" sets the flag, and "OPEN" is taken as a status. Without a status the query falls
    // back to UNRESOLVED. Local choices then replace the preset field by field, so an empty
    // aPriority clears CRITICAL, while choosing the status ALL leaves the escalated flag on.
    void attentionArguments() {
        struct Case {
            QString argument;
            QMap<QString, QString> local;
            QString status, priority, type;
            bool escalated;
        };
        const std::vector<Case> cases = {
            {"", {}, "UNRESOLVED", "", "", false},
            {"priority:CRITICAL", {}, "UNRESOLVED", "CRITICAL", "", false},
            {"escalated", {}, "UNRESOLVED", "", "", true},
            {"OPEN", {}, "OPEN", "", "", false},
            {"OPEN", {{"aStatus", "ACKNOWLEDGED"}}, "ACKNOWLEDGED", "", "", false},
            {"priority:CRITICAL", {{"aPriority", ""}}, "UNRESOLVED", "", "", false},
            {"", {{"aType", "REVIEW_OVERDUE"}}, "UNRESOLVED", "", "REVIEW_OVERDUE", false},
            {"escalated", {{"aStatus", "ALL"}}, "ALL", "", "", true},
        };
        for (const Case& c : cases) {
            const AttentionQuery q = attentionQuery(c.argument, c.local);
            QCOMPARE(q.status, c.status);
            QCOMPARE(q.priority, c.priority);
            QCOMPARE(q.type, c.type);
            QCOMPARE(q.escalated, c.escalated);
        }
    }

    // The three offers have separate conditions. The source button needs an active exception with
    // a link and ignores canManage. Management needs canManage and an active exception that is not
    // dismissed, but no link. Escalating needs the same as management and also that the exception
    // is not already escalated. An active value of "true" as text does not count as active.
    void whatAnExceptionOffers() {
        struct Case {
            Json exception;
            bool canManage;
            bool source, management, escalate;
        };
        const Json link = {{"tab", "referrals"}, {"id", "r1"}};
        const std::vector<Case> cases = {
            {{{"active", false}, {"link", link}, {"managementStatus", "RESOLVED"}},
             true,
             false,
             false,
             false},
            {{{"active", true}, {"link", link}, {"managementStatus", "DISMISSED"}},
             true,
             true,
             false,
             false},
            {{{"active", true}, {"link", link}, {"managementStatus", "OPEN"}},
             false,
             true,
             false,
             false},
            {{{"active", true}, {"link", link}, {"managementStatus", "OPEN"}},
             true,
             true,
             true,
             true},
            {{{"active", true},
              {"link", link},
              {"managementStatus", "ACKNOWLEDGED"},
              {"escalation", "ESCALATED"}},
             true,
             true,
             true,
             false},
            {{{"active", true}, {"managementStatus", "OPEN"}}, true, false, true, true},
            {{{"active", "true"}, {"link", link}}, true, false, false, false},
        };
        for (const Case& c : cases) {
            const ExceptionOffer o = exceptionOffer(c.exception, c.canManage);
            QCOMPARE(o.sourceButton, c.source);
            QCOMPARE(o.management, c.management);
            QCOMPARE(o.escalate, c.escalate);
        }
    }

    // The same assignee and reason go in for each action, which shows that an action's body
    // carries just what it needs: the assignee for "assign", the trimmed reason for "dismiss", and
    // an empty object for the other two. An unknown action such as "resolve" gives no value.
    void managementActions() {
        struct Case {
            const char* action;
            Json body;
            const char* toast;
        };
        const std::vector<Case> cases = {
            {"acknowledge", Json::object(), "Acknowledged"},
            {"escalate", Json::object(), "Escalated"},
            {"assign", {{"assigneeUserId", "u7"}}, "Assigned"},
            {"dismiss", {{"reason", "Called the provider"}}, "Dismissed"},
        };
        for (const Case& c : cases) {
            const auto a = exceptionAction(c.action, "u7", "  Called the provider ");
            QVERIFY(a);
            QCOMPARE(a->action, QString::fromLatin1(c.action));
            QCOMPARE(a->body, c.body);
            QCOMPARE(a->toast, QString::fromLatin1(c.toast));
        }
        QVERIFY(!exceptionAction("resolve"));
    }

    // The length is judged after trimming and must reach three characters: "  ab  " is six
    // characters long but leaves two and is refused, while " abc " passes and comes back as "abc".
    void dismissalReasons() {
        QCOMPARE(dismissReason("  ab  "), std::optional<QString>());
        QCOMPARE(dismissReason("   "), std::optional<QString>());
        QCOMPARE(dismissReason(" abc "), std::optional<QString>(QStringLiteral("abc")));
        QCOMPARE(dismissReason("Called the provider"),
                 std::optional<QString>(QStringLiteral("Called the provider")));
    }
};

// No widgets are used here, so the test runs on a core application and needs no display. The moc
// file is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCommandSectionsLogic)
#include "test_command_sections_logic.moc"
