// The AI advisory tab against the real service: counts of the clinicians' ratings with the
// provider not configured and "—" for what nothing was asked to work out, and a refused load
// with "Retry".
#include "care_support.h"
#include "kit_ui.h"
#include "screens/partners/ai_advisory_tab.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace partners;

// Opens the advisory tab on a running service and reads its figures back from the labels. The
// ratings posted in initTestCase are the data the tab has to count, while no advisory request is
// made, which leaves the request figures at zero. The second slot opens the tab with a role that
// is refused and checks that no reply is kept.
class TestCareAiTab : public QObject {
    Q_OBJECT
    ServiceSession _s;
    KitSandbox _sandbox;

    // The value labels share one object name, so the right one is picked by its "tile" property.
    // "(missing)" makes an absent tile show up clearly in a failed comparison, where an empty
    // string could pass for an empty value.
    static QString tile(QWidget* tab, const QString& label) {
        for (auto* l : tab->findChildren<QLabel*>(QStringLiteral("aiTileValue")))
            if (l->property("tile").toString() == label)
                return l->text();
        return QStringLiteral("(missing)");
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // Two HELPFUL and one PARTIALLY_HELPFUL, so the two counts differ and cannot be mistaken
        // for each other.
        for (const char* rating : {"HELPFUL", "HELPFUL", "PARTIALLY_HELPFUL"})
            _s.request("POST", "/api/cds/feedback", {{"rating", rating}});
    }

    void countsOnly() {
        auto api = _s.api(_s.adminToken);
        AiAdvisoryTab tab(*api);
        tab.resize(1200, 800);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.reply.has_value(), 10000);
        QTRY_VERIFY(
            showsText(&tab, QStringLiteral("AI clinical advisory — operations (last 30 days)")));
        auto* line = tab.findChild<QLabel*>(QStringLiteral("aiProviderLine"));
        QVERIFY(line && line->text().startsWith(QStringLiteral("AI provider: not configured.")));
        QCOMPARE(tile(&tab, QStringLiteral("Requests")), QStringLiteral("0"));
        QCOMPARE(tile(&tab, QStringLiteral("Failed or rejected")), QStringLiteral("0"));
        // With 0 requests there is nothing to average or divide by, so latency and success rate
        // show a dash while the plain counts show 0.
        QCOMPARE(tile(&tab, QStringLiteral("Average latency")), QStringLiteral("—"));
        QCOMPARE(tile(&tab, QStringLiteral("Success rate")), QStringLiteral("—"));
        QVERIFY(showsText(&tab, QStringLiteral("partially helpful")));
        QWidget* feedback = tab.findChild<QWidget*>(QStringLiteral("aiFeedback"));
        // The 2 is searched inside the feedback block, so the same digit elsewhere on the tab
        // cannot satisfy the check.
        QVERIFY(feedback && showsText(feedback, QStringLiteral("2")));
        QWidget* providers = tab.findChild<QWidget*>(QStringLiteral("aiByProvider"));
        QVERIFY(providers && showsText(providers, QStringLiteral("By provider")));
    }

    // The error text must reach the screen, and after another refused try the button is offered
    // again with no reply stored.
    void refusedWithRetry() {
        const QString reception = _s.signIn(QStringLiteral("RECEPTION"));
        auto api = _s.api(reception);
        AiAdvisoryTab tab(*api);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.error.has_value(), 10000);
        const QString first = *tab.error;
        QTRY_VERIFY(!first.isEmpty() && showsText(&tab, first));
        TRY_CLICK(&tab, QStringLiteral("aiRetry"));
        QTRY_VERIFY_WITH_TIMEOUT(buttonNamed(&tab, QStringLiteral("aiRetry")), 10000);
        QVERIFY(!tab.reply.has_value());
    }
};

QTEST_MAIN(TestCareAiTab)
#include "test_care_ai_tab.moc"
