// The home shell's header buttons reach the staff and sites pages: "Add User" opens the
// add-user dialog of the staff page, "Add Satellite" the sites page's satellite form.
#include "../shell/test_home_agent.h"
#include "api/desktop_api.h"
#include "service_session.h"
#include "shell/home_screen.h"
#include "shell/web_sidebar.h"

#include <QDialog>
#include <QPushButton>
#include <QtTest>

namespace {
QDialog* dialogNamed(const QString& name) {
    QDialog* d = nullptr;
    for (int i = 0; i < 300 && !(d = visibleDialog(name)); ++i)
        QTest::qWait(10);
    return d;
}
} // namespace

class TestStaffShell : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void headerButtonsOpenTheirPagesForms() {
        homeagent::Agent agent;
        agent.scripted(Json::object());
        auto api = _s.api(_s.adminToken);
        HomeScreen home(*api, *agent.client, std::nullopt, [] {});
        home.resize(1200, 800);
        home.show();
        // The shell draws its sidebar again as its refreshes come in: look it up each time.
        auto tile = [&home](int id) -> QPushButton* {
            for (auto* s : home.findChildren<WebSidebar*>())
                if (s->isVisible())
                    if (QPushButton* t = s->tile(id); t && t->isVisible())
                        return t;
            return nullptr;
        };
        QTRY_VERIFY(tile(7));
        tile(7)->click();
        QTRY_VERIFY(home.findChild<QWidget*>(QStringLiteral("StaffScreen")));
        TRY_CLICK(&home, QStringLiteral("addUser"));
        QDialog* d = dialogNamed(QStringLiteral("addUserDialog"));
        QVERIFY(d);
        QVERIFY(clickNamed(d, QStringLiteral("dialogCancel")));

        QTRY_VERIFY(tile(-1));
        tile(-1)->click();
        QTRY_VERIFY(home.findChild<QWidget*>(QStringLiteral("SitesScreen")));
        QTRY_VERIFY(!home.findChild<QWidget*>(QStringLiteral("StaffScreen")));
        TRY_CLICK(&home, QStringLiteral("addSatellite"));
        d = dialogNamed(QStringLiteral("siteDialog"));
        QVERIFY(d);
        QVERIFY(showsText(d, QStringLiteral("Create Satellite Clinic")));
        QVERIFY(clickNamed(d, QStringLiteral("dialogCancel")));
    }
};

QTEST_MAIN(TestStaffShell)
#include "test_staff_shell.moc"
