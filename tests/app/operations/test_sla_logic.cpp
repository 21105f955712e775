// The figures the service-level and task pages derive from what the service sends: a
// tracker card's state, progress and caption, a rule's warning minute, the metrics headline,
// and the task list's words and request.
#include "screens/operations/sla_logic.h"
#include "screens/operations/tasks_screen.h"

#include <QtTest>

// The cases feed hand-made JSON straight into the sla and tasks functions, so no service or screen
// is needed and the slots do not depend on each other.
class TestSlaLogic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trackerCards() {
        // The text in what is printed when the state or progress check fails, which tells the row,
        // since the loop stops at its first failure.
        struct Case {
            const char* what;
            Json tracker;
            // The state comes from both the status and the time left. An ACTIVE tracker whose
            // remaining minutes are missing or unreadable counts as breached, and one marked
            // BREACHED stays so even with 12 minutes left.
            sla::CardState state;
            // Elapsed over target, held between 0 and 1: 90 of 60 gives 1 and -4 of 60 gives 0.
            // With no usable target the bar is full, so nothing is divided by zero.
            double progress;
            // Minutes are rounded for the caption only: 2.5 reads as 3 while the progress stays
            // 2.5 / 30. A breached card says overdue in place of its minutes left.
            QString caption;
        };
        using S = sla::CardState;
        const std::vector<Case> cases = {
            {"on track",
             {{"status", "ACTIVE"},
              {"elapsed_minutes", 30},
              {"target_minutes", 60},
              {"remaining_minutes", 30}},
             S::OnTrack,
             0.5,
             "30 of 60 min · 30 min left"},
            {"no time left given",
             {{"status", "ACTIVE"}, {"elapsed_minutes", 10}, {"target_minutes", 60}},
             S::Breached,
             10.0 / 60,
             "10 of 60 min · overdue"},
            {"warned",
             {{"status", "WARNED"},
              {"elapsed_minutes", 55},
              {"target_minutes", 60},
              {"remaining_minutes", 5}},
             S::Warned,
             55.0 / 60,
             "55 of 60 min · 5 min left"},
            {"breached with time left",
             {{"status", "BREACHED"},
              {"elapsed_minutes", 48},
              {"target_minutes", 60},
              {"remaining_minutes", 12}},
             S::Breached,
             0.8,
             "48 of 60 min · overdue"},
            {"no target",
             {{"status", "ACTIVE"}, {"elapsed_minutes", 5}, {"remaining_minutes", 1}},
             S::OnTrack,
             1.0,
             "5 of 0 min · 1 min left"},
            {"past its target",
             {{"status", "BREACHED"},
              {"elapsed_minutes", 90},
              {"target_minutes", 60},
              {"remaining_minutes", -30}},
             S::Breached,
             1.0,
             "90 of 60 min · overdue"},
            {"negative elapsed",
             {{"status", "ACTIVE"},
              {"elapsed_minutes", -4},
              {"target_minutes", 60},
              {"remaining_minutes", 64}},
             S::OnTrack,
             0.0,
             "0 of 60 min · 64 min left"},
            {"numbers as texts, halves away from zero",
             {{"status", "ACTIVE"},
              {"elapsed_minutes", "2.5"},
              {"target_minutes", "30"},
              {"remaining_minutes", "27.5"}},
             S::OnTrack,
             2.5 / 30,
             "3 of 30 min · 28 min left"},
            {"unreadable numbers",
             {{"status", "ACTIVE"},
              {"elapsed_minutes", "soon"},
              {"target_minutes", "x"},
              {"remaining_minutes", "y"}},
             S::Breached,
             1.0,
             "0 of 0 min · overdue"},
        };
        for (const Case& c : cases) {
            const sla::Card card = sla::trackerCard(c.tracker);
            QVERIFY2(card.state == c.state, c.what);
            // A tolerance is used because fractions such as 55 / 60 have no exact binary form.
            QVERIFY2(qAbs(card.progress - c.progress) < 1e-9, c.what);
            QCOMPARE(card.caption, c.caption);
        }
    }

    void trackerTitlesAndGroups() {
        // The title is the rule's name, then the plain name, then the record's id, and a null
        // counts as missing.
        QCOMPARE(sla::trackerCard({{"rule_name", "Lab turnaround"}, {"name", "n"}}).title,
                 QString("Lab turnaround"));
        QCOMPARE(sla::trackerCard({{"rule_name", nullptr}, {"name", "n"}}).title, QString("n"));
        QCOMPARE(sla::trackerCard({{"entity_id", "A-1"}}).title, QString("A-1"));
        // Groups by department where there is one, otherwise by the kind of record. The result is
        // the raw key, not the heading people read.
        QCOMPARE(sla::trackerGroup({{"department_id", "D1"}, {"entity_type", "VISIT"}}),
                 QString("D1"));
        QCOMPARE(sla::trackerGroup({{"department_id", nullptr}, {"entity_type", "VISIT"}}),
                 QString("VISIT"));
        QCOMPARE(sla::trackerGroup(Json::object()), QString());
    }

    void warningMinuteAndKey() {
        // The warning minute is the target less the lead and is not held at zero: 30 - 45 gives
        // -15.
        QCOMPARE(sla::warnAt({{"targetMinutes", 30}, {"warnBeforeMinutes", 45}}), -15LL);
        // Both spellings of the keys are read, and numbers may come as text.
        QCOMPARE(sla::warnAt({{"target_minutes", "60"}, {"warn_before_minutes", "10"}}), 50LL);
        // 10.5 - 8 is 2.5, which rounds to 3.
        QCOMPARE(sla::warnAt({{"targetMinutes", 10.5}, {"warnBeforeMinutes", 8}}), 3LL);
        QCOMPARE(sla::warnAt({{"targetMinutes", "x"}}), 0LL);
        // The stage key wins over the status key; a null or empty stage gives way to the status.
        QCOMPARE(sla::ruleKey({{"stageKey", "WAITING_DOCTOR"}, {"statusKey", "IN_QUEUE"}}),
                 QString("WAITING_DOCTOR"));
        QCOMPARE(sla::ruleKey({{"stage_key", nullptr}, {"status_key", "IN_QUEUE"}}),
                 QString("IN_QUEUE"));
        QCOMPARE(sla::ruleKey({{"stageKey", ""}, {"statusKey", "IN_QUEUE"}}), QString("IN_QUEUE"));
        QCOMPARE(sla::ruleKey({{"stageKey", ""}}), QString());
        QVERIFY(!sla::ruleActive({{"isActive", false}}));
        // The number 0 is not the JSON value false, so this rule still counts as active, as does
        // one with no flag.
        QVERIFY(sla::ruleActive({{"is_active", 0}}));
        QVERIFY(sla::ruleActive(Json::object()));
    }

    void metricsHeadline() {
        const auto summary = [](Json rows) { return Json{{"summary", rows}}; };
        // With no trackers the rate is 0.0%, so an empty total must not be divided by.
        QCOMPARE(sla::breachRateText(summary(Json::array())), QString("0.0%"));
        QCOMPARE(sla::statusCount(summary(Json::array()), "BREACHED"), 0LL);
        // The rate is taken over the trackers of every status, resolved ones included: 1 of 2 + 1
        // + 1 + 4 is 12.5%.
        const Json eight = summary({{{"status", "ACTIVE"}, {"count", 2}},
                                    {{"status", "WARNED"}, {"count", 1}},
                                    {{"status", "BREACHED"}, {"count", 1}},
                                    {{"status", "RESOLVED"}, {"count", 4}}});
        QCOMPARE(sla::breachRateText(eight), QString("12.5%"));
        QCOMPARE(sla::breachRateText(summary({{{"status", "BREACHED"}, {"count", 1}},
                                              {{"status", "RESOLVED"}, {"count", "2"}}})),
                 QString("33.3%"));
        QCOMPARE(sla::statusCount(summary({{{"status", "RESOLVED"}, {"count", 2.6}}}), "RESOLVED"),
                 3LL);
        // When a status is repeated the first row counts, giving 2 and not 9 or the sum 11.
        QCOMPARE(sla::statusCount(summary({{{"status", "RESOLVED"}, {"count", 2}},
                                           {{"status", "RESOLVED"}, {"count", 9}}}),
                                  "RESOLVED"),
                 2LL);
        // No figures give no value at all, which keeps them apart from a mean of zero minutes.
        QVERIFY(!sla::meanResolution(Json::object()));
        // The rows are averaged without their counts: (10 + 15) / 2 is 12.5, rounded to 13.
        // Weighting by 100 and 1 would give about 10.
        QCOMPARE(*sla::meanResolution({{"avgResolution",
                                        {{{"avg_resolution_minutes", 10}, {"count", 100}},
                                         {{"avg_resolution_minutes", "15"}, {"count", 1}}}}}),
                 13LL);
    }

    void taskWordsAndRequest() {
        QCOMPARE(tasks::statusText("IN_PROGRESS"), QString("In Progress"));
        // A status without wording of its own gets spaces for underscores and one capital at the
        // start. In Progress and To Do do not follow that pattern, so they need their own entries.
        QCOMPARE(tasks::statusText("WAITING_ON_LAB"), QString("Waiting on lab"));
        QCOMPARE(tasks::statusText("TODO"), QString("To Do"));
        // A task to do may be finished without being started first; one in progress can only be
        // finished, and a done one allows neither.
        QVERIFY(tasks::mayStart("TODO") && tasks::mayFinish("TODO"));
        QVERIFY(!tasks::mayStart("IN_PROGRESS") && tasks::mayFinish("IN_PROGRESS"));
        QVERIFY(!tasks::mayStart("DONE") && !tasks::mayFinish("DONE"));
        // The text has no offset, so it is read as local time and shows the same hour in every
        // zone.
        QCOMPARE(tasks::dateText(Json("2024-03-05T09:07:00")), QString("05 Mar 2024, 09:07"));
        QCOMPARE(tasks::dateText(Json("next week")), QString());
        QCOMPARE(tasks::dateText(nullptr), QString());
        // ALL and a missing site leave their parameters out, while assignedToMe is sent as 1 or 0
        // either way.
        QCOMPARE(tasks::listPath(true, std::nullopt, "ALL", "ALL"),
                 QString("/api/tasks?assignedToMe=1"));
        QCOMPARE(tasks::listPath(true, QString("S1"), "IN_PROGRESS", "ALL"),
                 QString("/api/tasks?assignedToMe=1&siteId=S1&status=IN_PROGRESS"));
        // The site id is encoded so that its ampersand and equals sign cannot start another
        // parameter; its space becomes a plus.
        QCOMPARE(tasks::listPath(false, QString("a&b=c d"), "ALL", "HIGH"),
                 QString("/api/tasks?assignedToMe=0&siteId=a%26b%3Dc+d&priority=HIGH"));
    }
};

QTEST_MAIN(TestSlaLogic)
#include "test_sla_logic.moc"
