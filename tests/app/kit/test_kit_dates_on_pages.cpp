// The date pickers of the reports, the cashbook, the roster, the handovers, the reception
// summary and the handover notes, against a scripted service: a picked day reads day first on
// the page while the request still carries the ISO day; the printed report and shift summary
// read day first too.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/common.h"
#include "kit_ui.h"
#include "platform/printing.h"
#include "screens/finance/finance_screen.h"
#include "screens/operations/handover_screen.h"
#include "screens/operations/shift_summary_screen.h"
#include "screens/operations/shifts_admin_screen.h"
#include "screens/operations/shifts_intelligence_screen.h"
#include "screens/reports/reports_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>

namespace {
using Make = std::function<QWidget*(DesktopApi&)>;
} // namespace
Q_DECLARE_METATYPE(Make)

namespace {
// The text a date shows in: a label, a button, a line edit, or a field holding one.
QString shownIn(QWidget* root, const QString& name) {
    QWidget* w = root->findChild<QWidget*>(name);
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    auto* e = w ? w->findChild<QLineEdit*>() : nullptr;
    return e ? e->text() : QStringLiteral("<missing %1>").arg(name);
}

// The shown, enabled button of that name, or the picker button of the date field of that name.
QAbstractButton* pickerOf(QWidget* root, const QString& name) {
    for (QWidget* w : root->findChildren<QWidget*>(name)) {
        auto* b = qobject_cast<QAbstractButton*>(w);
        if (!b)
            b = w->findChild<QToolButton*>(QStringLiteral("pickDate"));
        if (b && b->isVisible() && b->isEnabled())
            return b;
    }
    return nullptr;
}

bool requested(const HttpStub& stub, const QByteArray& path) {
    return std::any_of(stub.requests.begin(), stub.requests.end(),
                       [&](const StubRequest& r) { return r.path == path; });
}

// Whether a request to the path carries the day in its query: the day itself, or an
// instant of it ("2026-12-27T00:00:00").
bool asked(const HttpStub& stub, const QByteArray& path, const QString& day) {
    for (const StubRequest& r : stub.requests)
        if (r.path == path)
            for (const auto& [key, v] : r.query)
                if (v == day || v.startsWith(day + QLatin1Char('T')))
                    return true;
    return false;
}

// Whether the lead is followed by a day-first time stamp ("27 Dec 2026, 14:05").
bool stampedDayFirst(const QString& html, const QString& lead) {
    const QRegularExpression stamp(QRegularExpression::escape(lead) +
                                   QStringLiteral("\\d{2} [A-Z][a-z]{2} \\d{4}, \\d{2}:\\d{2}"));
    return stamp.match(html).hasMatch();
}

Json site() {
    return {{"data", {{{"id", "S1"}, {"name", "Main"}, {"organizationId", "ORG"}}}}};
}
} // namespace

class TestDatesOnPages : public QObject {
    Q_OBJECT
    HttpStub _stub;
    std::unique_ptr<DesktopApi> _api;

private Q_SLOTS:
    void initTestCase() {
        // The reports send their days as UTC instants: at UTC the instant names the day.
        qputenv("TZ", "UTC0");
        tzset();
        _stub.on("GET", "/api/sites", StubReply::json(site()));
        _stub.fallback([](const StubRequest&) {
            return StubReply::json({{"data", Json::array()}});
        });
        _api = std::make_unique<DesktopApi>(_stub.port(), QStringLiteral("desk-token"));
        _api->accessToken = QStringLiteral("user-token");
    }
    void cleanup() {
        Pickers::clearAnswers();
        _stub.requests.clear();
    }

    void aPickedDayReadsDayFirstAndGoesAsIso_data() {
        QTest::addColumn<Make>("make");
        QTest::addColumn<QString>("tab");      // clicked first, when the picker is on a tab
        QTest::addColumn<QString>("picker");   // clicked to pick
        QTest::addColumn<QString>("shown");    // where the day shows
        QTest::addColumn<QString>("load");     // clicked after picking, when the page waits
        QTest::addColumn<QByteArray>("ready"); // the page's first load
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("sent"); // the query value the request carries

        const auto row = [](const char* name, Make make, const char* tab, const char* picker,
                            const char* shown, const char* load, const char* ready,
                            const char* path) {
            QTest::newRow(name) << make << QString::fromLatin1(tab) << QString::fromLatin1(picker)
                                << QString::fromLatin1(shown) << QString::fromLatin1(load)
                                << QByteArray(ready) << QByteArray(path)
                                << QStringLiteral("2026-12-27");
        };
        row(
            "report from",
            [](DesktopApi& a) { return new ReportsScreen(a, QStringLiteral("ORG_ADMIN")); }, "",
            "reportFrom", "reportFrom", "loadReport", "/api/reports/staff-list",
            "/api/reports/opd-summary");
        row(
            "cashbook from",
            [](DesktopApi& a) { return new FinanceScreen(a, QStringLiteral("ACCOUNTANT")); },
            "webTab1", "cbFromDate", "cbFromDate", "cbLoad", "/api/finance/daily-cashbook",
            "/api/finance/daily-cashbook");
        row(
            "roster", [](DesktopApi& a) { return new ShiftsAdminScreen(a); }, "webTab1",
            "rosterPick", "rosterDate", "", "/api/shifts", "/api/shifts");
        row(
            "handovers", [](DesktopApi& a) { return new HandoverScreen(a); }, "", "handoverDate",
            "handoverDate", "", "/api/clinical-handovers", "/api/clinical-handovers");
        row(
            "reception summary",
            [](DesktopApi& a) {
                return new ShiftSummaryScreen(a, QStringLiteral("Main"), QStringLiteral("Amos"));
            },
            "", "summaryDate", "summaryDate", "", "/api/reception/shift-summary",
            "/api/reception/shift-summary");
        row(
            "handover notes",
            [](DesktopApi& a) { return new ShiftsIntelligenceScreen(a, QStringLiteral("alerts")); },
            "", "notesPick", "notesDate", "", "/api/shifts/handover", "/api/shifts/handover");
    }
    void aPickedDayReadsDayFirstAndGoesAsIso() {
        QFETCH(Make, make);
        QFETCH(QString, tab);
        QFETCH(QString, picker);
        QFETCH(QString, shown);
        QFETCH(QString, load);
        QFETCH(QByteArray, ready);
        QFETCH(QByteArray, path);
        QFETCH(QString, sent);
        KitSandbox sandbox;
        std::unique_ptr<QWidget> page(make(*_api));
        page->resize(1280, 720);
        page->show();
        if (!tab.isEmpty())
            TRY_CLICK(page.get(), tab);
        QTRY_VERIFY2(requested(_stub, ready), ready.constData());
        // What the page shows before any pick is day first too.
        QTRY_VERIFY(pickerOf(page.get(), picker));
        const QString before = shownIn(page.get(), shown);
        QVERIFY2(!before.contains(QRegularExpression(QStringLiteral("\\d{4}-\\d{2}-\\d{2}"))),
                 qPrintable(before));
        _stub.requests.clear();
        Pickers::setNextDate(QDate(2026, 12, 27));
        pickerOf(page.get(), picker)->click();
        QTRY_COMPARE(shownIn(page.get(), shown), QStringLiteral("27 Dec 2026"));
        if (!load.isEmpty())
            TRY_CLICK(page.get(), load);
        QTRY_VERIFY2(asked(_stub, path, sent), path.constData());
    }

    // The report's printed page and the reception summary's sheet name their days day first.
    void printedPagesReadDayFirst() {
        KitSandbox sandbox;
        auto capture = std::make_unique<CapturingPrinting>();
        CapturingPrinting* printed = capture.get();
        Printing::setInstance(std::move(capture));
        {
            ReportsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
            screen.resize(1280, 720);
            screen.show();
            QTRY_VERIFY(!screen.siteId.isEmpty());
            Pickers::setNextDate(QDate(2026, 12, 1));
            TRY_CLICK(&screen, "reportFrom");
            Pickers::setNextDate(QDate(2026, 12, 27));
            QTRY_COMPARE(shownIn(&screen, "reportFrom"), QStringLiteral("01 Dec 2026"));
            TRY_CLICK(&screen, "reportTo");
            QTRY_COMPARE(shownIn(&screen, "reportTo"), QStringLiteral("27 Dec 2026"));
            TRY_CLICK(&screen, "loadReport");
            QTRY_VERIFY(screen.data.has_value() && !screen.loading);
            TRY_CLICK(&screen, "reportPrint");
            QTRY_COMPARE(printed->printed.size(), 1);
            const QString html = printed->printed.last();
            QVERIFY2(html.contains(QStringLiteral("Period: 01 Dec 2026 → 27 Dec 2026")),
                     qPrintable(html.left(1500)));
            QVERIFY2(stampedDayFirst(html, "Generated: "), qPrintable(html.left(1500)));
        }
        {
            ShiftSummaryScreen screen(*_api, QStringLiteral("Main"), QStringLiteral("Amos"));
            screen.resize(1280, 720);
            screen.show();
            Pickers::setNextDate(QDate(2026, 12, 27));
            TRY_CLICK(&screen, "summaryDate");
            QTRY_COMPARE(shownIn(&screen, "summaryDate"), QStringLiteral("27 Dec 2026"));
            QTRY_VERIFY(!screen.loading && screen.reply);
            TRY_CLICK(&screen, "summaryPrint");
            QTRY_COMPARE(printed->printed.size(), 2);
            const QString html = printed->printed.last();
            QVERIFY2(html.contains(QStringLiteral("Date: 27 Dec 2026 | Shift: ")),
                     qPrintable(html.left(1500)));
            QVERIFY2(stampedDayFirst(html, "Generated by: Amos on "), qPrintable(html.left(1500)));
        }
        Printing::setInstance(nullptr);
    }
};

QTEST_MAIN(TestDatesOnPages)
#include "test_kit_dates_on_pages.moc"
