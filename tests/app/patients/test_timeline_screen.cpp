// The patient timeline against the real service: one patient seen at two sites.
#include "api/desktop_api.h"
#include "screens/patients/patient_ui.h"
#include "screens/patients/timeline_screen.h"
#include "service_session.h"

#include <QDate>
#include <QLabel>
#include <QtTest>

// Checks the timeline by first creating patients, visits, bills and stock through service
// requests, then searching in a TimelineScreen, clicking the first result and reading the labels
// that appear. The tests share one ServiceSession, so their records pile up; each patient test
// therefore searches for a last name of its own, which keeps result 0 unambiguous. Loading is
// asynchronous, so a check that waits comes before those that read once. The last two tests call
// the age and site label helpers directly.
class TestTimelineScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void aPatientSeenAtTwoSites() {
        // A second site beside the session's own, which appears as "Main site" in the comparison
        // below.
        const Json annex =
            _s.request("POST", "/api/sites", {{"name", "Annex Clinic"}, {"code", "ANX"}});
        // No phone is sent, which is why the result line ends in "No phone".
        const Json p = _s.request(
            "POST", "/api/patients",
            {{"firstName", "Grace"}, {"lastName", "Achieng"}, {"sex", "F"}, {"dob", "1990-04-02"}});
        // One visit at each site: these two are the entries counted after the click.
        _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        _s.request("POST", "/api/visits",
                   {{"patientId", p["id"]}, {"visitType", "EMERGENCY"}, {"siteId", annex["id"]}});
        auto api = _s.api(_s.adminToken);
        TimelineScreen screen(*api);
        // A fixed size gives the label width check below a known window to measure in.
        screen.resize(1024, 720);
        screen.show();
        QVERIFY(showsText(&screen, QStringLiteral("Type a patient name or code above to search "
                                                  "their medical history across all sites.")));
        typeInto(&screen, QStringLiteral("timelineSearch"), QStringLiteral("nobody-here"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No patients found for \"nobody-here\".")));
        typeInto(&screen, QStringLiteral("timelineSearch"), QStringLiteral("Achieng"));
        QWidget* result = nullptr;
        QTRY_VERIFY((result = screen.findChild<QWidget*>(QStringLiteral("timelineResult0"))));
        // Whole years: the age turns on the birthday, not on the first of January.
        const QString age = QString::number(pui::ageOn(QDate(1990, 4, 2), QDate::currentDate()));
        QTRY_VERIFY(showsText(result, QString::fromStdString(p["patientCode"]) +
                                          QStringLiteral(" · F · ") + age +
                                          QStringLiteral(" yrs · Born 02 Apr 1990 · No phone")));
        // The name and its line take the row's width, not a narrow column of it.
        for (auto* l : result->findChildren<QLabel*>())
            if (l->text() == QLatin1String("Grace Achieng"))
                QVERIFY2(l->width() > result->width() / 2, qPrintable(QString::number(l->width())));
        QTest::mouseClick(result, Qt::LeftButton);
        QTRY_COMPARE(screen.entries.size(), 2);
        // The entries can be there while loading is still set, and the site labels below are read
        // once without a retry, so both waits are needed first.
        QTRY_VERIFY(!screen.loading);
        QStringList sites;
        for (auto* l : screen.findChildren<QLabel*>(QStringLiteral("entrySite")))
            if (!l->isHidden())
                sites << l->text();
        // Sorted because the test is about which sites appear, not the order of the entries.
        sites.sort();
        QCOMPARE(sites, (QStringList{QStringLiteral("Annex Clinic"), QStringLiteral("Main site")}));
        QVERIFY(screen.findChild<QWidget*>(QStringLiteral("timelineHeader")));
        TRY_CLICK(&screen, QStringLiteral("timelineClear"));
        QTRY_VERIFY(!screen.selected);
        // No wait here: once the selection is gone the entries must already be empty.
        QCOMPARE(screen.entries.size(), 0);
    }

    // No birth date: no age; a Cash patient: no insurer; an unpaid visit bill: its figure.
    void figuresAndNoGuessesInTheHeader() {
        // The birth date is sent as an empty string, not left out, so the service has to accept
        // that as no date.
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Peter"},
                                   {"lastName", "Undated"},
                                   {"dob", ""},
                                   {"defaultBillMode", "Cash"}});
        const Json visit = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        const Json inv =
            _s.request("POST", "/api/invoices", {{"patientId", p["id"]}, {"visitId", visit["id"]}});
        // 1 x 3000 with no payment made leaves the 3,000 expected as outstanding.
        _s.request("POST", "/api/invoices/" + QString::fromStdString(inv["id"]) + "/items",
                   {{"description", "Consultation"}, {"unitPrice", "3000"}, {"quantity", 1}});
        auto api = _s.api(_s.adminToken);
        TimelineScreen screen(*api);
        screen.show();
        typeInto(&screen, QStringLiteral("timelineSearch"), QStringLiteral("Undated"));
        QWidget* result = nullptr;
        QTRY_VERIFY((result = screen.findChild<QWidget*>(QStringLiteral("timelineResult0"))));
        // An absent birth date must not be counted as an age of zero.
        QTRY_VERIFY(!showsText(result, QStringLiteral("0 yrs")));
        QTest::mouseClick(result, Qt::LeftButton);
        // Waiting for the figure lets the details arrive before the insurance tile, which is
        // looked up once and dereferenced at once.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Outstanding: UGX 3,000")));
        QCOMPARE(screen.findChild<QLabel*>(QStringLiteral("tile_Insurance"))->text(),
                 QStringLiteral("—"));
    }

    // The visit's card lists what the pharmacy handed over, from the dispensing's lines.
    void dispensedMedicinesOnTheVisitCard() {
        const std::string site = _s.siteId.toStdString();
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Grace"}, {"lastName", "Dispensed"}});
        const Json visit =
            _s.request("POST", "/api/visits",
                       {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", site}});
        const Json item =
            _s.request("POST", "/api/items", {{"name", "Amoxicillin"}, {"sku", "TL-1"}});
        // The expiry is set 300 days from today, so the batch is in date whenever the test runs.
        _s.request(
            "POST", "/api/inventory",
            {{"itemId", item["id"]},
             {"batchNo", "TL-B1"},
             {"qtyOnHand", 20},
             {"expiryDate", QDate::currentDate().addDays(300).toString(Qt::ISODate).toStdString()},
             {"siteId", site}});
        // 2 x 500 makes the 1,000 that is paid below and shown on the invoice line.
        const Json rx = _s.request("POST", "/api/prescription-items",
                                   {{"visitId", visit["id"]},
                                    {"drugName", "Amoxicillin"},
                                    {"quantity", 2},
                                    {"unitPrice", "500"},
                                    {"inventoryItemId", item["id"]}});
        // Billing the prescription answers with the id of the invoice it went on, which the
        // payment needs.
        const Json billed = _s.request(
            "POST", "/api/prescription-items/" + QString::fromStdString(rx["id"]) + "/bill",
            Json::object());
        const QString invoice = QString::fromStdString(billed["invoiceId"]);
        _s.request("POST", "/api/invoices/" + invoice + "/payments",
                   {{"amount", 1000}, {"method", "CASH"}});
        // The extra braces make "items" an array holding one object; with one pair fewer it would
        // be the object itself.
        _s.request("POST", "/api/visits/" + QString::fromStdString(visit["id"]) + "/dispensations",
                   {{"items", {{{"name", "Amoxicillin"}, {"itemId", item["id"]}, {"qty", 2}}}}});

        auto api = _s.api(_s.adminToken);
        TimelineScreen screen(*api);
        screen.show();
        typeInto(&screen, QStringLiteral("timelineSearch"), QStringLiteral("Dispensed"));
        QWidget* result = nullptr;
        QTRY_VERIFY((result = screen.findChild<QWidget*>(QStringLiteral("timelineResult0"))));
        QTest::mouseClick(result, Qt::LeftButton);
        // This text comes from the dispensing, while the one with the dot comes from the
        // prescription. Neither contains the other, so one cannot pass for both.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Amoxicillin x2")));
        // What was prescribed and billed at the visit is on its card too.
        QVERIFY(showsText(&screen, QStringLiteral("Amoxicillin · x2")));
        QVERIFY(showsText(&screen, QStringLiteral("Prescriptions")));
        QVERIFY(showsText(&screen, QStringLiteral("Invoices")));
        QStringList invoices;
        for (auto* l : screen.findChildren<QLabel*>(QStringLiteral("invoiceLine")))
            invoices << l->text();
        // Must come before the index below: a failed compare returns, so invoices[0] is not read
        // from an empty list.
        QCOMPARE(invoices.size(), 1);
        // Just the amount at the end is compared; the whole line is printed on failure.
        QVERIFY2(invoices[0].endsWith(QStringLiteral(" · UGX 1,000")), qPrintable(invoices[0]));
    }

    // Qt Test calls this slot first, then runs ageTurnsOnTheBirthday once per row. The column
    // names and types must match its QFETCH lines.
    void ageTurnsOnTheBirthday_data() {
        QTest::addColumn<QDate>("born");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("age");
        // 2026 - 1990 is 36, less one because 1 April comes before the birthday on 2 April.
        QTest::newRow("day before") << QDate(1990, 4, 2) << QDate(2026, 4, 1) << 35;
        QTest::newRow("birthday") << QDate(1990, 4, 2) << QDate(2026, 4, 2) << 36;
        // In a year without 29 February the birthday has not come by the 28th: 2025 - 2000 - 1 =
        // 24. It counts from 1 March, as the next row shows.
        QTest::newRow("leap day, plain year") << QDate(2000, 2, 29) << QDate(2025, 2, 28) << 24;
        QTest::newRow("leap day, March") << QDate(2000, 2, 29) << QDate(2025, 3, 1) << 25;
        // The plain difference would be -4; an age does not go below 0.
        QTest::newRow("not yet born") << QDate(2030, 1, 1) << QDate(2026, 1, 1) << 0;
    }
    void ageTurnsOnTheBirthday() {
        QFETCH(QDate, born);
        QFETCH(QDate, day);
        QFETCH(int, age);
        QCOMPARE(pui::ageOn(born, day), age);
    }

    // An id that matches no known site is shown as its first eight characters and three dots. A
    // null id has no characters, so eight spaces stand in their place and the label keeps its
    // length.
    void siteLabelFallsBackToTheShortId() {
        auto api = _s.api(_s.adminToken);
        TimelineScreen screen(*api);
        QCOMPARE(screen._site(Json("0123456789abcdef0123456789abcdef0123")),
                 QStringLiteral("01234567..."));
        QCOMPARE(screen._site(Json()), QStringLiteral("        ..."));
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it brings
// in the meta-object code for a Q_OBJECT class declared in a .cpp file; without it the test would
// not link.
QTEST_MAIN(TestTimelineScreen)
#include "test_timeline_screen.moc"
