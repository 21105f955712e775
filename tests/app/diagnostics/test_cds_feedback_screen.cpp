// The decision-support feedback page against the real service: tiles and bar weights, the
// rating filter without a request, the dates applied, and the gap rules kept.
#include "api/desktop_api.h"
#include "screens/diagnostics/cds_feedback_screen.h"
#include "service_session.h"

#include <QFrame>
#include <QLabel>
#include <QtTest>

namespace {
QString labelText(QWidget* root, const QString& name) {
    // A null root and a missing label both give an empty text, so a retried comparison survives
    // the moments when the screen is being rebuilt.
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
QString tile(QWidget* root, const QString& name) {
    auto* t = root->findChild<QWidget*>(name);
    if (!t)
        return {};
    // A tile is read by the order of its labels. With fewer than two there is no value yet, and
    // the empty result lets the caller's QTRY_COMPARE try again.
    const QStringList texts = labelTexts(t);
    return texts.size() < 2 ? QString() : texts[1]; // the caption, then the value
}
} // namespace

// A single test walks through the page, because its steps share the stored feedback and rules.
// Ratings and rules are posted before the screen is created, then the filter, the dates and the
// rule buttons are used in turn, and the rule counts in the heading carry over from step to step.
class TestCdsFeedbackScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void ratingsAndRules() {
        KitSandbox sandbox;
        const QString nurse = _s.signIn("NURSE");
        // Three helpful ratings and one harmful make four, with none unhelpful. The tiles, bar
        // weights and percentage checked below follow from these numbers.
        for (const char* r : {"HELPFUL", "HELPFUL", "HARMFUL", "HELPFUL"})
            _s.request("POST", "/api/cds/feedback", {{"rating", r}, {"clinicianNotes", "ok"}},
                       nurse);
        // Sent without isActive, this rule counts as active; the next one is switched off
        // explicitly. That gives the heading "1 active, 1 inactive".
        _s.request("POST", "/api/cds/gap-rules",
                   {{"name", "Missing vitals"}, {"ruleType", "MISSING_FIELD"}});
        _s.request("POST", "/api/cds/gap-rules",
                   {{"name", "Hb trend"}, {"ruleType", "LAB_TREND"}, {"isActive", false}});

        auto api = _s.api(_s.adminToken);
        CdsFeedbackScreen screen(*api);
        screen.resize(1200, 900);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        QTRY_COMPARE(tile(&screen, "kpi_TotalFeedback"), QStringLiteral("4"));
        QTRY_COMPARE(tile(&screen, "kpi_Helpful"), QStringLiteral("3"));
        QTRY_COMPARE(tile(&screen, "kpi_NotHelpful"), QStringLiteral("0"));
        // Weights are shares of 1000: 3 of 4 gives 750, and 1 of 4 gives 250 for the harmful
        // segment.
        QTRY_COMPARE(screen.findChild<QFrame*>("segment_helpful")->property("weight").toInt(), 750);
        QTRY_COMPARE(screen.findChild<QFrame*>("segment_harmful")->property("weight").toInt(), 250);
        // A rating nobody gave has no segment at all, not one of weight 0.
        QTRY_VERIFY(!screen.findChild<QFrame*>("segment_notHelpful"));
        QTRY_COMPARE(labelText(&screen, "helpfulRate"), QStringLiteral("75.0%"));
        QTRY_COMPARE(labelText(&screen, "feedbackHeading"), QStringLiteral("Recent Feedback (4)"));
        QTRY_COMPARE(labelText(&screen, "rulesHeading"),
                     QStringLiteral("Gap Rules (1 active, 1 inactive)"));

        QVERIFY(choose(&screen, "ratingFilter", "HARMFUL"));
        // The filter narrows the list and its heading from 4 to 1.
        QTRY_COMPARE(labelText(&screen, "feedbackHeading"), QStringLiteral("Recent Feedback (1)"));
        QVERIFY(choose(&screen, "ratingFilter", "NOT_HELPFUL"));
        // No feedback has this rating, so a label for the empty list takes the place of the rows.
        QTRY_VERIFY(screen.findChild<QLabel*>("feedbackEmpty"));

        // Dates wait for Apply; tomorrow onwards there is nothing.
        Pickers::setNextDate(QDate::currentDate().addDays(1));
        // The date is handed to the picker beforehand, so the click opens it and receives tomorrow
        // as the answer.
        TRY_CLICK(&screen, "cdsFrom");
        QTRY_VERIFY(buttonNamed(&screen, "cdsFrom")->text() != QStringLiteral("From"));
        // The button already shows the new date while the total is still 4, which proves that
        // picking alone does not reload the figures.
        QCOMPARE(tile(&screen, "kpi_TotalFeedback"), QStringLiteral("4"));
        TRY_CLICK(&screen, "cdsApply");
        // The four ratings were given today, so a range starting tomorrow leaves none of them.
        QTRY_COMPARE(tile(&screen, "kpi_TotalFeedback"), QStringLiteral("0"));
        // With a total of 0 there are no shares to draw, and the bar is left out.
        QTRY_VERIFY(!screen.findChild<QWidget*>("proportionBar"));

        // Rules: a name of blanks is refused, the saved name trimmed; switched; deleted.
        TRY_CLICK(&screen, "addRule");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        typeInto(d, "ruleName", "   ");
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(choose(d, "ruleType", "LAB_THRESHOLD"));
        // The description follows the chosen type, so this waits for the text of LAB_THRESHOLD.
        QTRY_COMPARE(
            labelText(d, "ruleDescription"),
            QStringLiteral("Fires when a lab value falls outside a configured threshold range"));
        typeInto(d, "ruleName", "  Low potassium ");
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        // "Missing vitals" and the new rule are active; "Hb trend" is still off.
        QTRY_COMPARE(labelText(&screen, "rulesHeading"),
                     QStringLiteral("Gap Rules (2 active, 1 inactive)"));
        // Index 2 is the new rule, after the two posted at the start; its outer blanks are gone.
        QCOMPARE(_s.request("GET", "/api/cds/gap-rules")["data"][2]["name"], Json("Low potassium"));
        // Row 1 is "Hb trend", the rule posted as inactive, so this click switches it on.
        TRY_CLICK(&screen, "toggleRule1");
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Rule activated"));
        // With no inactive rule left, the heading drops that part instead of showing a zero.
        QTRY_COMPARE(labelText(&screen, "rulesHeading"), QStringLiteral("Gap Rules (3 active)"));
        TRY_CLICK(&screen, "deleteRule0");
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        // The question must name the rule in row 0, so that a deletion aimed at the wrong row is
        // noticed before it is confirmed.
        QVERIFY(showsText(d, "Delete gap rule \"Missing vitals\"?"));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(labelText(&screen, "rulesHeading"), QStringLiteral("Gap Rules (2 active)"));
    }
};

QTEST_MAIN(TestCdsFeedbackScreen)
#include "test_cds_feedback_screen.moc"
