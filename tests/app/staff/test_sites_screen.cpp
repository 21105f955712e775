// The sites page in a session against the real service: the topology and counts, a satellite
// created, edited and switched off, a site with patients kept, an empty one deleted.
#include "api/desktop_api.h"
#include "screens/staff/sites_screen.h"
#include "service_session.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QtTest>

namespace {
// Looks first and then waits, so a dialog that is already open comes back at once. Otherwise it
// runs the event loop in 10 ms steps, up to 300 of them, about three seconds, which lets a queued
// dialog appear. The result is null when none shows up in that time.
QDialog* dialogNamed(const QString& name) {
    QDialog* d = nullptr;
    for (int i = 0; i < 300 && !(d = visibleDialog(name)); ++i)
        QTest::qWait(10);
    return d;
}
// A label that does not exist yet reads as an empty text instead of being dereferenced, so a
// polling comparison can go on until it appears.
QString count(QWidget* s, const char* name) {
    auto* l = s->findChild<QLabel*>(QLatin1String(name));
    return l ? l->text() : QString();
}
// Picks an entry of the site's actions menu, as a user would.
bool act(QWidget* siteRow, const QString& entry) {
    // A null row is accepted, so callers can pass a findChild result straight in. It gives false,
    // the same answer as a missing menu entry.
    auto* menuButton =
        siteRow ? siteRow->findChild<QToolButton*>(QStringLiteral("siteMenu")) : nullptr;
    if (!menuButton)
        return false;
    for (QAction* a : menuButton->menu()->actions())
        if (a->text() == entry) {
            // Fires the action directly, without popping up the menu. The true that follows says
            // the entry was found, not that its effect has finished, so callers wait for the
            // dialog or text it leads to.
            a->trigger();
            return true;
        }
    return false;
}
} // namespace

// One service session serves the whole class. The long test is a chain in which each step relies
// on the state left by the one before, while the last test calls static helpers and touches no
// service data.
class TestSitesScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    // When this check fails, Qt Test skips the remaining test functions, so none of them runs
    // without a service.
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void satelliteLifeAndDeletion() {
        // Sets the code that the later steps rely on: the duplicate-code refusal and the lookup of
        // the row named mainSite_MAIN.
        _s.request("PATCH", QStringLiteral("/api/sites/") + _s.siteId, {{"code", "MAIN"}});
        _s.request("POST", "/api/patients", {{"firstName", "Grace"}, {"lastName", "Nambi"}});
        auto api = _s.api(_s.adminToken);
        // Locals are destroyed in reverse order, so the screen goes away before the api it was
        // built on.
        SitesScreen screen(*api);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        QTRY_COMPARE(count(&screen, "countTotal"), QStringLiteral("1"));
        QTRY_COMPARE(count(&screen, "countMain"), QStringLiteral("1"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No satellite clinics assigned.")));

        // Returns as soon as OK is clicked, so each call is followed by a polling check of its
        // outcome. A failed check in here leaves just the lambda: the test is marked as failed,
        // but the caller carries on.
        auto create = [&](const QString& name, const QString& code) {
            screen.addSatellite();
            QDialog* d = dialogNamed(QStringLiteral("siteDialog"));
            QVERIFY(d);
            typeInto(d, QStringLiteral("siteNameInput"), name);
            typeInto(d, QStringLiteral("siteCodeInput"), code);
            QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        };
        // A name made of spaces counts as missing, even though the code beside it is valid.
        create(QStringLiteral("  "), QStringLiteral("SAT-1"));
        QTRY_COMPARE(screen.error.value_or(QString()),
                     QStringLiteral("Name and code are required."));
        create(QStringLiteral("Downtown Clinic"), QStringLiteral("MAIN"));
        QTRY_COMPARE(screen.error.value_or(QString()),
                     QStringLiteral("Another site already has the code MAIN."));
        // The code is trimmed: typed as " SAT-1 ", it yields the row found below as
        // satellite_SAT-1.
        create(QStringLiteral("Downtown Clinic"), QStringLiteral(" SAT-1 "));
        QTRY_COMPARE(count(&screen, "countSatellite"), QStringLiteral("1"));
        // The accepted satellite has also cleared the error left by the duplicate code.
        QVERIFY(!screen.error);
        QWidget* sat = screen.findChild<QWidget*>(QStringLiteral("satellite_SAT-1"));
        QVERIFY(sat);
        QTRY_VERIFY(showsText(sat, QStringLiteral("Satellite Clinic • SAT-1")));

        QVERIFY(act(sat, QStringLiteral("Edit Details")));
        QDialog* d = dialogNamed(QStringLiteral("siteDialog"));
        QVERIFY(!d->findChild<QWidget*>(QStringLiteral("parentHospital")));
        typeInto(d, QStringLiteral("siteNameInput"), QStringLiteral("Uptown Clinic"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Uptown Clinic")));

        // Switching a site off asks first, on the safe answer; Cancel changes nothing.
        QVERIFY(act(screen.findChild<QWidget*>(QStringLiteral("satellite_SAT-1")),
                    QStringLiteral("Deactivate")));
        d = dialogNamed(QStringLiteral("confirmDialog"));
        QVERIFY(d);
        QTRY_COMPARE(QApplication::focusWidget(), d->findChild<QWidget*>("dialogCancel"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogCancel")));
        // No signal tells that nothing happened, so a fixed 200 ms gives an unwanted change time
        // to show before its absence is checked.
        QTest::qWait(200);
        QVERIFY(!showsText(screen.findChild<QWidget*>(QStringLiteral("satellite_SAT-1")),
                           QStringLiteral("Inactive")));
        QVERIFY(act(screen.findChild<QWidget*>(QStringLiteral("satellite_SAT-1")),
                    QStringLiteral("Deactivate")));
        d = dialogNamed(QStringLiteral("confirmDialog"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(showsText(screen.findChild<QWidget*>(QStringLiteral("satellite_SAT-1")),
                              QStringLiteral("Inactive")));

        // The clinic's only main site offers neither Deactivate nor Delete; Edit stays.
        QVERIFY(!act(screen.findChild<QWidget*>(QStringLiteral("mainSite_MAIN")),
                     QStringLiteral("Delete")));
        QVERIFY(!act(screen.findChild<QWidget*>(QStringLiteral("mainSite_MAIN")),
                     QStringLiteral("Deactivate")));
        // act also returns false for a missing row or menu button. Finding both here shows that
        // the two refusals above came from the missing entries.
        QVERIFY(screen.findChild<QWidget*>(QStringLiteral("mainSite_MAIN"))
                    ->findChild<QToolButton*>(QStringLiteral("siteMenu")));

        // Picked once: a QTRY would evaluate the pick, and open the dialog, several times.
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("satellite_SAT-1")));
        QVERIFY(act(screen.findChild<QWidget*>(QStringLiteral("satellite_SAT-1")),
                    QStringLiteral("Delete")));
        d = dialogNamed(QStringLiteral("confirmDialog"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        // Two sites were listed, so a total of 1 means the satellite is gone and the main site
        // remains.
        QTRY_COMPARE(count(&screen, "countTotal"), QStringLiteral("1"));
        QVERIFY(!screen.error); // the successful reload cleared it
    }

    void mainSitesAndDates() {
        // The type MAIN_HOSPITAL decides even when a parent is set, and a satellite without a
        // parent counts as main too. Only the satellite with a parent is not main.
        QVERIFY(SitesScreen::_isMain({{"siteType", "MAIN_HOSPITAL"}, {"parentSiteId", "x"}}));
        QVERIFY(SitesScreen::_isMain({{"siteType", "SATELLITE_CLINIC"}}));
        QVERIFY(!SitesScreen::_isMain({{"siteType", "SATELLITE_CLINIC"}, {"parentSiteId", "x"}}));
        // The time of day is dropped and the day keeps two digits. Text that is no date gives an
        // empty string.
        QCOMPARE(SitesScreen::_date(Json("2026-03-05T10:00:00")), QStringLiteral("05 Mar 2026"));
        QCOMPARE(SitesScreen::_date(Json("soon")), QString());
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its generated moc code has to be included after
// it.
QTEST_MAIN(TestSitesScreen)
#include "test_sites_screen.moc"
