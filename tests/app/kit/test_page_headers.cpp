// Pages of the home shell open with the kit's page header: their own title in it, at the
// page margin from the window's top-left corner, with the page's buttons on the same row.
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

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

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
    // Pages stay until the end: a page closed while its first loads are out is not what this
    // suite is about.
    std::vector<std::unique_ptr<QWidget>> _opened;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _api = _s.api(_s.adminToken);
    }

    void cleanupTestCase() { _opened.clear(); }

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
        _opened.emplace_back(make(title, *_api));
        QWidget* page = _opened.back().get();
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
};

QTEST_MAIN(TestPageHeaders)
#include "test_page_headers.moc"
