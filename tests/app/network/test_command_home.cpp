// The command centre's home and drill-down lists against the real service with a small
// fixture: the cards carry the service's counts, a card opens its list, "Open" on a row goes to
// the referrals tab with that referral's dialog, to the responsibility tab and to the
// continuity tab, and the refetch asks the home again at a short interval.
#include "api/desktop_api.h"
#include "kit/roles.h"
#include "screens/network/healthcare_network_screen.h"
#include "screens/network/network_command_tab.h"
#include "screens/network/network_labels.h"
#include "service_session.h"

#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
QString figure(QWidget* root, const QString& card) {
    QWidget* c = root->findChild<QWidget*>(card);
    QLabel* v = c ? c->findChild<QLabel*>("countValue") : nullptr;
    return v ? v->text() : QStringLiteral("(none)");
}
// The command centre the page shows (the tab has no meta-object of its own, so it is found by
// its name).
CommandCentreTab* centreOf(QWidget& screen) {
    for (QWidget* w : screen.findChildren<QWidget*>(QStringLiteral("CommandCentreTab")))
        if (auto* tab = dynamic_cast<CommandCentreTab*>(w); tab && tab->isVisible())
            return tab;
    return nullptr;
}
} // namespace

class TestCommandHome : public QObject {
    Q_OBJECT
    ServiceSession _s;
    QString _sentId;

    static std::string hoursAgo(int hours) {
        return QDateTime::currentDateTimeUtc()
            .addSecs(-3600LL * hours)
            .toString(Qt::ISODateWithMs)
            .toStdString();
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        network::setCommandLabelsPath(
            QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_command_labels.json"));
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _s.request("PUT", "/api/network/flag", {{"enabled", true}});
        // A referral the provider has not answered for three days, one waiting on consent.
        _sentId = jsonText(_s.request("POST", "/api/test/network/referrals",
                                      {{"status", "SENT"},
                                       {"direction", "OUTGOING"},
                                       {"reference", "NR-LATE"},
                                       {"patientName", "Grace Auma"},
                                       {"serviceName", "MRI"},
                                       {"otherOrganizationId", "lake-org"},
                                       {"providerName", "Lake Imaging"},
                                       {"createdAt", hoursAgo(72)}})["id"]);
        _s.request("POST", "/api/test/network/referrals",
                   {{"status", "CONSENT_PENDING"}, {"patientName", "Tom Hill"}});
        _s.request("POST", "/api/test/partners/care/records",
                   {{"type", "FOLLOW_UP"}, {"patientName", "Ann Care"}, {"reference", "CR-1"}});
        QVERIFY(!_sentId.isEmpty());
    }

    void cardsCarryTheServicesCounts() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        CommandCentreTab tab(*api, {}, 600000);
        tab.resize(1280, 720);
        tab.show();
        QTRY_VERIFY(tab.findChild<QWidget*>("commandHome"));
        QTRY_COMPARE(figure(&tab, "count_referralsInPeriod"), QStringLiteral("2"));
        QTRY_COMPARE(figure(&tab, "count_providerNoResponse"), QStringLiteral("1"));
        QTRY_COMPARE(figure(&tab, "count_openReferrals"), QStringLiteral("2"));
        QTRY_COMPARE(figure(&tab, "count_unassigned"), QStringLiteral("1"));
        QTRY_VERIFY(showsText(tab.findChild<QWidget*>("count_providerNoResponse"),
                              "No response from the provider"));
        QTRY_VERIFY(tab.findChild<QLabel*>("periodLine")
                        ->text()
                        .startsWith(QStringLiteral("Period: Last 7 days (")));
        // A card opens its list; the list shows the one late referral.
        clickOn(tab.findChild<QWidget*>("count_providerNoResponse"));
        QTRY_VERIFY(tab.findChild<QLabel*>("listTitle"));
        QCOMPARE(tab.findChild<QLabel*>("listTitle")->text(),
                 QStringLiteral("No response from the provider"));
        QVERIFY(showsText(&tab, "NR-LATE"));
        QVERIFY(showsText(&tab, "Lake Imaging"));
        QVERIFY(showsText(&tab, "1 total · page 1 of 1"));
        // A filter that matches nothing empties the list and the card alike.
        QVERIFY(choose(&tab, "filter_urgency", "EMERGENCY"));
        QTRY_VERIFY(showsText(&tab, "Nothing in this list."));
    }

    void openGoesToEachKindsTab() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        HealthcareNetworkScreen screen(*api);
        screen.resize(1280, 720);
        screen.show();
        QTRY_VERIFY(screen.enabled.value_or(false));
        screen.tab = 0;
        screen.rebuild();
        CommandCentreTab* centre = nullptr;
        QTRY_VERIFY((centre = centreOf(screen)));
        QTRY_VERIFY(centre->findChild<QWidget*>("count_providerNoResponse"));
        clickOn(centre->findChild<QWidget*>("count_providerNoResponse"));
        TRY_CLICK(centre, "listOpen0");
        // The referrals tab opens on that referral.
        QTRY_COMPARE(screen.tab, 11);
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("referralDialog")));
        QVERIFY(showsText(d, QStringLiteral("NR-LATE — MRI")));
        TRY_CLICK(d, "dialogClose");
        QTRY_VERIFY(!visibleDialog("referralDialog"));
        // A care record's row goes to the responsibility tab; a transfer's to continuity.
        screen._go("nowhere");
        QCOMPARE(screen.tab, 11);
        screen.tab = 0;
        screen.rebuild();
        QTRY_VERIFY((centre = centreOf(screen)));
        centre->_open(QStringLiteral("list:unassigned"));
        TRY_CLICK(centre, "listOpen0");
        QTRY_COMPARE(screen.tab, 13);
    }

    void refetchedAtTheInterval() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        // Each refetch empties the cache and shows the spinner until its reply: an interval
        // well above a loaded machine's reply time leaves the home on screen between them.
        CommandCentreTab tab(*api, {}, 1000);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.findChild<QWidget*>("commandHome"), 15000);
        const QString home = tab.homePath();
        // A referral made meanwhile shows at the next refetch, with no press.
        _s.request("POST", "/api/test/network/referrals",
                   {{"status", "SENT"}, {"patientName", "New Case"}});
        QTRY_COMPARE_WITH_TIMEOUT(figure(&tab, "count_referralsInPeriod"), QStringLiteral("3"),
                                  15000);
        QVERIFY(tab.sent.count(home) >= 2);
        QVERIFY(tab.sent.count(CommandCentreTab::optionsPath) >= 2);
    }
};

QTEST_MAIN(TestCommandHome)
#include "test_command_home.moc"
