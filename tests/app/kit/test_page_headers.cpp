// Pages of the home shell open with the kit's page header: their own title in it, at the
// page margin from the window's top-left corner, with the page's buttons on the same row;
// every page of an administrator's sidebar shows exactly one.
#include "../shell/test_home_agent.h"
#include "api/desktop_api.h"
#include "kit/web_ui.h"
#include "screens/billing/custom_fees_screen.h"
#include "screens/finance/critical_pesapal_screens.h"
#include "screens/inpatient/inpatient_screen.h"
#include "screens/patients/appointments_screen.h"
#include "screens/patients/patients_screen.h"
#include "screens/staff/visitors_screen.h"
#include "screens/theatre/mortuary_screen.h"
#include "service_session.h"
#include "shell/home_screen.h"
#include "shell/web_sidebar.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <functional>
#include <memory>

namespace {
using Make = std::function<QWidget*(DesktopApi&)>;

QWidget* make(const QString& page, DesktopApi& api) {
    static const QHash<QString, Make> pages{
        {"Patients",
         [](DesktopApi& a) { return new PatientsScreen(a, QStringLiteral("ORG_ADMIN")); }},
        {"Appointments", [](DesktopApi& a) { return new AppointmentsScreen(a); }},
        {"Inpatient Management",
         [](DesktopApi& a) { return new InpatientScreen(a, QStringLiteral("ORG_ADMIN")); }},
        {"Visitor Management", [](DesktopApi& a) { return new VisitorsScreen(a); }},
        {"Mortuary", [](DesktopApi& a) { return new MortuaryScreen(a); }},
        {"Critical Results", [](DesktopApi& a) { return new CriticalResultsScreen(a); }},
        {"Custom Fees & Tariffs",
         [](DesktopApi& a) { return new CustomFeesScreen(a, QStringLiteral("ORG_ADMIN")); }},
    };
    return pages.value(page)(api);
}
} // namespace

class TestPageHeaders : public QObject {
    Q_OBJECT
    ServiceSession _s;
    std::unique_ptr<DesktopApi> _api;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _api = _s.api(_s.adminToken);
    }

    void pageOpensWithTheKitHeader_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("action");
        QTest::newRow("patients") << "Patients"
                                  << "registerPatient";
        QTest::newRow("appointments") << "Appointments"
                                      << "bookAppointment";
        QTest::newRow("inpatient") << "Inpatient Management"
                                   << "admitPatientButton";
        QTest::newRow("visitors") << "Visitor Management"
                                  << "issuePass";
        QTest::newRow("mortuary") << "Mortuary"
                                  << "admitBody";
        QTest::newRow("critical results") << "Critical Results"
                                          << "";
        QTest::newRow("custom fees") << "Custom Fees & Tariffs"
                                     << "feeAdd";
    }
    void pageOpensWithTheKitHeader() {
        QFETCH(QString, title);
        QFETCH(QString, action);
        std::unique_ptr<QWidget> opened(make(title, *_api));
        QWidget* page = opened.get();
        page->resize(1280, 720);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QWidget* head = nullptr;
        QTRY_VERIFY((head = page->findChild<QWidget*>(QStringLiteral("kitPageHeader"))) &&
                    head->isVisible());
        auto* text = head->findChild<QLabel*>(QStringLiteral("webTitleText"));
        QVERIFY(text);
        QCOMPARE(text->text(), title);
        // Only one header, at the page margin.
        QCOMPARE(page->findChildren<QWidget*>(QStringLiteral("kitPageHeader")).size(), 1);
        const QPoint at = head->mapTo(page, QPoint(0, 0));
        QCOMPARE(at, QPoint(kPageMargin, kPageMargin));
        QVERIFY(at.x() + head->width() <= page->width() - kPageMargin);
        if (!action.isEmpty()) {
            // The page's main button sits in the header, level with the title.
            QPushButton* button = nullptr;
            QTRY_VERIFY((button = page->findChild<QPushButton*>(action)) && button->isVisible());
            QVERIFY(head->isAncestorOf(button));
            const int middle = button->mapTo(head, button->rect().center()).y();
            QVERIFY(middle >= 0 && middle <= head->height());
        }
        page->hide();
    }

    // Each entry of the sidebar, clicked as a user would, shows its page with one kit header
    // (a page switched off for the site shows its notice instead), and an administrator's line
    // of the shell above it carries no header of the kit. Pages are left while their loads are
    // still out, as a user clicking on would; freed memory is scribbled over, so that a late
    // reply writing into a page already left crashes here.
    void everySidebarPageHasOneHeader_data() {
        QTest::addColumn<QString>("role");
        for (const char* r : {"ORG_ADMIN", "DOCTOR", "NURSE", "CASHIER", "LAB_TECHNICIAN",
                              "PHARMACIST", "RECEPTION"})
            QTest::newRow(r) << QString::fromLatin1(r);
    }
    void everySidebarPageHasOneHeader() {
        QFETCH(QString, role);
#ifdef __GLIBC__
        mallopt(M_PERTURB, 0x5A);
        auto unscribble = qScopeGuard([] { mallopt(M_PERTURB, 0); });
#endif
        const QString token = role == QStringLiteral("ORG_ADMIN") ? _s.adminToken : _s.signIn(role);
        QVERIFY(!token.isEmpty());
        auto api = _s.api(token);
        homeagent::Agent agent;
        agent.scripted(Json::object());
        HomeScreen home(*api, *agent.client, std::nullopt, [] {});
        home.resize(1280, 720);
        home.show();
        const auto sidebar = [&home]() -> WebSidebar* {
            for (auto* s : home.findChildren<WebSidebar*>())
                if (s->isVisible())
                    return s;
            return nullptr;
        };
        QTRY_VERIFY(sidebar() && sidebar()->findChildren<QPushButton*>().size() > 5);
        QList<int> ids;
        static const QRegularExpression name(QStringLiteral("^nav(-?\\d+)$"));
        for (auto* tile : sidebar()->findChildren<QPushButton*>())
            if (const auto m = name.match(tile->objectName()); m.hasMatch())
                ids << m.captured(1).toInt();
        QVERIFY(ids.size() > 3);
        QStringList without;
        for (const int id : ids) {
            QPushButton* tile = nullptr;
            QTRY_VERIFY((tile = sidebar() ? sidebar()->tile(id) : nullptr));
            tile->click();
            QTRY_COMPARE(home.shownPage(), id);
            QWidget* page = home.page();
            QVERIFY(page);
            if (page->findChild<QWidget*>(QStringLiteral("moduleNotice")) ||
                page->objectName() == QStringLiteral("moduleNotice"))
                continue;
            const auto headers = [page] {
                // Headers of earlier redraws go first.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                int n = 0;
                for (auto* h : page->findChildren<QWidget*>(QStringLiteral("kitPageHeader")))
                    n += h->isVisibleTo(page) ? 1 : 0;
                return n;
            };
            // Some pages draw their header once their first load is in.
            for (int i = 0; i < 100 && headers() == 0; ++i)
                QTest::qWait(20);
            if (headers() != 1)
                without << QStringLiteral("%1 %2 (%3)").arg(id).arg(home.pageKey()).arg(headers());
        }
        QVERIFY2(without.isEmpty(), qPrintable(without.join(QStringLiteral(", "))));
        auto* line = home.findChild<QWidget*>(QStringLiteral("pageHeader"));
        if (role != QStringLiteral("ORG_ADMIN"))
            return;
        QVERIFY(line);
        QVERIFY(!line->findChild<QWidget*>(QStringLiteral("kitPageHeader")));
        QVERIFY(line->height() < 40);
    }
};

QTEST_MAIN(TestPageHeaders)
#include "test_page_headers.moc"
