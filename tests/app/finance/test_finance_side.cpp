// The finance side pages' loads and dialogs, the accounts panel and the sales report's pages,
// against a scripted service.
#include "api/desktop_api.h"
#include "finance_ui.h"
#include "http_stub.h"
#include "kit/list_view.h"
#include "screens/finance/critical_pesapal_screens.h"
#include "screens/finance/expenditure_referrals_screens.h"
#include "screens/finance/finance_accounts.h"
#include "screens/finance/incidents_settlements_screens.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Runs the finance pages against an HttpStub that gives scripted replies and records the requests
// it gets, so a test can check both what a page shows and what it asked for. A slot scripts its
// routes, makes a DesktopApi on the stub's port, shows a page, drives it by widget names and reads
// the requests back through targets. Routes that a page loads from must be scripted before it is
// shown. Replies arrive through the event loop, so a waiting QTRY check comes first after a load
// or click, and plain checks may follow it.
class TestFinanceSide : public QObject {
    Q_OBJECT

    std::unique_ptr<DesktopApi> apiOf(HttpStub& stub) {
        // The client knows the stub by its port alone. The tests declare the stub before the
        // client, so the stub is destroyed after it and still listens while the client lives.
        auto a = std::make_unique<DesktopApi>(stub.port(), QStringLiteral("desk-token"));
        a->accessToken = QStringLiteral("user-token");
        return a;
    }
    // Matches on the path but returns the target with its query, in order of arrival. The method
    // is not looked at, so a POST counts beside the GETs of the same path, and a prefix also takes
    // in the longer paths below it.
    static QList<QByteArray> targets(const HttpStub& stub, const QByteArray& prefix) {
        QList<QByteArray> out;
        for (const auto& r : stub.requests)
            if (r.path.startsWith(prefix))
                out << r.target;
        return out;
    }
    // Four sites that differ in what the pages must cope with: S1 is complete and comes first, S2
    // has a type with an underscore, S3 is inactive and S4 has no type at all.
    static Json sites() {
        return {
            {"data",
             {{{"id", "S1"}, {"name", "Main"}, {"organizationId", "ORG"}, {"siteType", "HOSPITAL"}},
              {{"id", "S2"}, {"name", "East Wing"}, {"siteType", "SATELLITE_CLINIC"}},
              {{"id", "S3"}, {"name", "Old Wing"}, {"isActive", false}},
              {{"id", "S4"}, {"name", "Annex"}}}}};
    }
    static Json data(const Json& list) { return {{"data", list}}; }

private Q_SLOTS:
    void expendituresLoadWithTheirFiltersAndRecordOne() {
        KitSandbox sandbox;
        HttpStub stub;
        // With an empty site list the page has no site to send, which is why the first target
        // below carries no query.
        stub.on("GET", "/api/sites", StubReply::json(data(Json::array())));
        Json listed = data({{{"category", "Pharmacy-001"}, {"amount", 1500}}});
        listed["categories"] = {"Dental-003", "Pharmacy-001"}; // the service names them
        stub.on("GET", "/api/expenditures", StubReply::json(listed));
        stub.on("POST", "/api/expenditures", StubReply::json(Json::object(), 201));
        auto api = apiOf(stub);
        {
            // The block destroys this page before the requests are cleared and the sites route is
            // changed, so nothing it still does can be counted with the second page's loads.
            ExpendituresScreen screen(*api);
            screen.show();
            QTRY_COMPARE(targets(stub, "/api/expenditures").size(), 1);
            QCOMPARE(targets(stub, "/api/expenditures").first(), QByteArray("/api/expenditures"));
            QTRY_VERIFY(showsText(&screen, "Pharmacy-001"));

            // The dialog: its category starts on Pharmacy-001; no site, no siteId.
            TRY_CLICK(&screen, "expRecord");
            QDialog* d = nullptr;
            QTRY_VERIFY((d = visibleDialog("kitDialog")));
            // Pharmacy-001 is preselected although Dental-003 comes first in the service's list,
            // so the start value is not simply the first entry.
            QCOMPARE(d->findChild<QComboBox*>("expDlgCategory")->currentText(),
                     QStringLiteral("Pharmacy-001"));
            typeInto(d, "expDlgAmount", "1,500");
            // An amount alone does not enable the button; one letter of description is enough to
            // do so below.
            QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
            typeInto(d, "expDlgDescription", "G");
            QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
            // The date must be handed over before the click, because the click is what asks the
            // picker for it.
            Pickers::setNextDate(QDate(2025, 3, 7));
            TRY_CLICK(d, "expDlgPick");
            QTRY_COMPARE(labelText(d, "expDlgDate"), QStringLiteral("07 Mar 2025"));
            clickOn(buttonNamed(d, "dialogOk"));
            QTRY_VERIFY(toasted("Expenditure recorded"));
            Json sent;
            // Each POST overwrites the one before, so the body of the last one is left. The text
            // comparison after it also pins the order of the keys and the empty strings sent for
            // the fields left blank.
            for (const auto& r : stub.requests)
                if (r.method == "POST")
                    sent = r.json();
            // The amount typed with its separator goes as the plain number.
            QCOMPARE(QString::fromStdString(sent.dump()),
                     QStringLiteral("{\"category\":\"Pharmacy-001\",\"amount\":\"1500\","
                                    "\"description\":\"G\",\"reference\":\"\",\"givenTo\":\"\","
                                    "\"expenditureDate\":\"2025-03-07\"}"));
            // Three is the first load, the POST to the same path and the reload after it, since
            // targets counts both methods.
            QTRY_COMPARE(targets(stub, "/api/expenditures").size(), 3);
        }
        // With a site and a From date.
        stub.requests.clear();
        // Scripts the same route again with sites in it. The second page then takes S1, the first
        // of them, without a choice by the user.
        stub.on("GET", "/api/sites", StubReply::json(sites()));
        ExpendituresScreen screen(*api);
        screen.show();
        QTRY_COMPARE(targets(stub, "/api/expenditures").size(), 1);
        QCOMPARE(targets(stub, "/api/expenditures").first(),
                 QByteArray("/api/expenditures?site_id=S1"));
        Pickers::setNextDate(QDate(2025, 3, 1));
        TRY_CLICK(&screen, "expFrom");
        // The count began again at zero after the clear, so two means that picking the date alone
        // caused one reload; the site stays in the query beside date_from.
        QTRY_COMPARE(targets(stub, "/api/expenditures").size(), 2);
        QCOMPARE(targets(stub, "/api/expenditures").last(),
                 QByteArray("/api/expenditures?site_id=S1&date_from=2025-03-01"));
    }

    void referralsLoadAndTheDialogSendsEachScope() {
        KitSandbox sandbox;
        HttpStub stub;
        // S1 serves as the page's own site and supplies the organizationId of the bodies; S2 and
        // S4 are left as destinations.
        stub.on("GET", "/api/sites", StubReply::json(sites()));
        stub.on("GET", "/api/departments", StubReply::json(data(Json::array())));
        stub.on("GET", "/api/referrals-bookings", StubReply::json(data(Json::array())));
        stub.on("GET", "/api/patients",
                StubReply::json(data({{{"id", "P1"},
                                       {"firstName", "Ann"},
                                       {"lastName", "Apio"},
                                       {"patientNumber", "PT-1"}}})));
        stub.on("POST", "/api/referrals-bookings", StubReply::json(Json::object(), 201));
        stub.on("POST", "/api/cross-site-bookings", StubReply::json(Json::object(), 201));
        auto api = apiOf(stub);
        ReferralsScreen screen(*api, QStringLiteral("DOCTOR"));
        screen.show();
        QTRY_COMPARE(targets(stub, "/api/referrals-bookings").size(), 1);
        QCOMPARE(targets(stub, "/api/referrals-bookings").first(),
                 QByteArray("/api/referrals-bookings?site_id=S1"));

        // QTRY_VERIFY leaves its function with a bare return when it fails, which a lambda that
        // returns a pointer cannot hold. The inner lambdas take that return, and the caller then
        // gets null if no dialog came up.
        auto open = [&]() -> QDialog* {
            [&] { TRY_CLICK(&screen, "refNew"); }();
            QDialog* d = nullptr;
            [&] { QTRY_VERIFY((d = visibleDialog("kitDialog"))); }();
            return d;
        };
        // Opens the patient search from the referral dialog, takes the first row found for "an"
        // and waits until the name is back in the dialog. A failed check in here leaves just the
        // lambda, so the test itself runs on, already marked as failed.
        auto pickAnn = [](QDialog* d) {
            TRY_CLICK(d, "refSearch");
            QDialog* search = nullptr;
            QTRY_VERIFY((search = visibleDialog("pickPatient")));
            QTest::keyClicks(search->findChild<QLineEdit*>("patientSearch"), "an");
            QTRY_VERIFY(search->findChild<QFrame*>("patientRow0"));
            clickOn(search->findChild<QFrame*>("patientRow0"));
            QTRY_COMPARE(labelText(d, "refPatient"), QStringLiteral("Ann Apio  #PT-1"));
        };
        // Gives the body of the last POST whatever its path, so it serves both the internal and
        // the cross-site referral. Without a POST it gives "null", which matches neither expected
        // body.
        auto lastPost = [&stub] {
            Json sent;
            for (const auto& r : stub.requests)
                if (r.method == "POST")
                    sent = r.json();
            return QString::fromStdString(sent.dump());
        };
        QDialog* d = open();
        QVERIFY(d);
        // No departments: no department drop-down.
        QVERIFY(!d->findChild<QComboBox*>("refDepartment"));
        QCOMPARE(buttonLabel(d, "dialogOk"), QStringLiteral("Create Internal Referral"));
        pickAnn(d);
        // An internal referral needs no more than a patient; the notes are still empty here.
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        TRY_CLICK(d, "webTab1");
        QTRY_VERIFY(d->findChild<QComboBox*>("refDestination"));
        QTRY_COMPARE(buttonLabel(d, "dialogOk"), QStringLiteral("Send External Referral"));
        // The patient is kept over the change of tab, but an external referral also needs a
        // destination, so the button goes off again.
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        auto* dest = d->findChild<QComboBox*>("refDestination");
        QStringList offered;
        for (int i = 0; i < dest->count(); ++i)
            offered << dest->itemText(i);
        // Neither the page's own site nor an inactive one.
        QCOMPARE(offered,
                 QStringList({"Select site...", "East Wing (SATELLITE CLINIC)", "Annex ()"}));
        // S2 is chosen here just to be left behind: the internal body below must not contain it.
        QVERIFY(choose(d, "refDestination", "S2"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        // Back to internal: the destination is not sent.
        TRY_CLICK(d, "webTab0");
        // Waiting for the label makes sure the dialog is back in its internal form before the
        // notes are typed.
        QTRY_COMPARE(buttonLabel(d, "dialogOk"), QStringLiteral("Create Internal Referral"));
        typeInto(d, "refNotes", "Knee");
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Internal referral created"));
        // The referral is internal, so both site fields hold S1, and S2 from the other tab is
        // gone.
        QCOMPARE(lastPost(),
                 QStringLiteral("{\"organizationId\":\"ORG\",\"createdAtSiteId\":\"S1\","
                                "\"referredToSiteId\":\"S1\",\"patientId\":\"P1\","
                                "\"bookingType\":\"SPECIALIST\",\"bookingNotes\":\"Knee\","
                                "\"status\":\"SENT\"}"));
        // Again the first load, the POST and the reload: 1 + 1 + 1 = 3.
        QTRY_COMPARE(targets(stub, "/api/referrals-bookings").size(), 3);

        d = open();
        pickAnn(d);
        TRY_CLICK(d, "webTab1");
        QTRY_VERIFY(d->findChild<QComboBox*>("refDestination"));
        // S4 has no site type and can still be chosen, although its entry reads "Annex ()".
        QVERIFY(choose(d, "refDestination", "S4"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(toasted("Referral sent"));
        // The external body has its own field names for the two sites and carries neither a
        // booking type nor a status.
        QCOMPARE(lastPost(), QStringLiteral("{\"organizationId\":\"ORG\",\"originSiteId\":\"S1\","
                                            "\"destinationSiteId\":\"S4\",\"patientId\":\"P1\","
                                            "\"bookingNotes\":\"\"}"));
    }

    void incidentsOfAllSitesSkipOneThatFails() {
        HttpStub stub;
        stub.on("GET", "/api/sites",
                StubReply::json(data({{{"id", "A"}, {"name", "First"}},
                                      {{"id", "B"}, {"name", "Second"}},
                                      {{"id", "C"}, {"name", "Third"}}})));
        // Answers by the site asked for, so one route can fail for B with a 500 and still give A
        // and C an incident that names its site.
        stub.on("GET", "/api/incidents", [](const StubRequest& r) {
            const QString site = r.queryValue("site_id").value_or(QString());
            if (site == "B")
                return StubReply::json({{"message", "Site B is down."}}, 500);
            return StubReply::json(data(
                {{{"description", ("Incident at " + site).toStdString()}, {"status", "OPEN"}}}));
        });
        auto api = apiOf(stub);
        IncidentsAdminScreen screen(*api);
        screen.show();
        // C is the last site in the list, so its incident is waited for first; the checks after it
        // do not wait.
        QTRY_VERIFY(showsText(&screen, "Incident at C"));
        QVERIFY(showsText(&screen, "Incident at A"));
        QVERIFY(!screen.findChild<QWidget*>("sideError"));
        const QStringList texts = labelTexts(&screen);
        // indexOf gives -1 for a missing text, which would count as earlier. The check that A's
        // incident is shown has to come before this one.
        QVERIFY(texts.indexOf("Incident at A") < texts.indexOf("Incident at C"));
        QCOMPARE(targets(stub, "/api/incidents").size(), 3);
        // Picking one site asks for that site alone, one request more than the three for all
        // sites, and drops the others' incidents.
        QVERIFY(choose(&screen, "incidentSite", "C"));
        QTRY_COMPARE(targets(stub, "/api/incidents").size(), 4);
        QTRY_VERIFY(!showsText(&screen, "Incident at A"));
    }

    void criticalResultsAndTheGatewayLoad() {
        HttpStub stub;
        stub.on("GET", "/api/critical-alerts/limits",
                StubReply::json(
                    data({{{"id", "L1"},
                           {"parameterName", "Potassium"},
                           {"highLimit", 6.5},
                           {"isActive", true}},
                          {{"id", "L0"}, {"parameterName", "Retired"}, {"isActive", false}}})));
        // The settings fail on purpose while the limits and alerts succeed: the page must still
        // show both lists and no error box.
        stub.on("GET", "/api/critical-alerts/settings",
                StubReply::json({{"message", "No settings."}}, 500));
        stub.on(
            "GET", "/api/critical-alerts",
            StubReply::json(data({{{"id", "A1"}, {"parameter", "Sodium"}, {"status", "OPEN"}}})));
        stub.on("GET", "/api/pesapal/countries",
                StubReply::json({{"message", "Gateway off."}}, 503));
        auto api = apiOf(stub);
        CriticalResultsScreen critical(*api);
        critical.show();
        QTRY_VERIFY(showsText(&critical, "Sodium"));
        QVERIFY(showsText(&critical, "Potassium"));
        QVERIFY(!showsText(&critical, "Retired"));
        // Potassium has a high limit and no low one, so the range reads its high part alone.
        QCOMPARE(labelText(&critical, "limitRange"), QStringLiteral(" high > 6.5 "));
        // Without settings the two settings panels are hidden.
        QVERIFY(!critical.findChild<QLabel*>("escalationNow"));
        QVERIFY(!critical.findChild<QWidget*>("sideError"));
        // The prefix also matches the limits and settings paths, so last() holds just because the
        // alerts are asked for after those two.
        QCOMPARE(targets(stub, "/api/critical-alerts").last(),
                 QByteArray("/api/critical-alerts?status=OPEN"));

        PesapalScreen gateway(*api);
        gateway.show();
        QTRY_VERIFY(gateway.findChild<QWidget*>("sideError"));
        // A row added to a shown page is shown by a queued call: its text may follow a turn later.
        QTRY_VERIFY(showsText(&gateway, "Gateway off."));
        // The route now succeeds, but the page keeps its error until the refresh is clicked; the
        // click must then remove the error box as well as show the country.
        stub.on("GET", "/api/pesapal/countries",
                StubReply::json(data({{{"code", "UG"}, {"name", "Uganda"}}})));
        TRY_CLICK(&gateway, "pesapalRefresh");
        QTRY_VERIFY(showsText(&gateway, "Uganda"));
        QVERIFY(!gateway.findChild<QWidget*>("sideError"));
        // Nothing reloads by itself.
        const int sent = stub.requests.size();
        // Gives a timer or a repeated load 300 ms to show itself; the request count must not move
        // in that time.
        QTest::qWait(300);
        QCOMPARE(stub.requests.size(), sent);
    }

    void theAccountsPanelsViews() {
        HttpStub stub;
        stub.on("GET", "/api/group-accounts",
                StubReply::json(data({{{"name", "Acme Staff"}, {"balance", 100}}})));
        stub.on("GET", "/api/wallet-accounts", StubReply::json(data(Json::array())));
        stub.on("GET", "/api/anc-accounts", StubReply::json(data(Json::array())));
        stub.on("GET", "/api/anc-packages",
                StubReply::json(data({"ANC Package 2", "Antenatal Basic"})));
        // Answers the routes not scripted above with an empty list, among them the services of
        // each package.
        stub.fallback([](const StubRequest&) { return StubReply::json(data(Json::array())); });
        auto api = apiOf(stub);
        AccountsPanel panel(*api, QStringLiteral("ACCOUNTANT"), std::nullopt);
        panel.show();
        QTRY_VERIFY(showsText(&panel, "Acme Staff"));
        TRY_CLICK(&panel, "webTab2");
        // The wallet accounts are counted once after the tab is opened, and without a site the
        // target has no query.
        QTRY_COMPARE(targets(stub, "/api/wallet-accounts").size(), 1);
        QCOMPARE(targets(stub, "/api/wallet-accounts").first(), QByteArray("/api/wallet-accounts"));
        TRY_CLICK(&panel, "webTab1");
        // The package manager's chips: the three defaults and the listed names, once each.
        QTRY_VERIFY(panel.findChild<QPushButton*>("ancChip3"));
        // Chips count from 0, so ancChip3 present and ancChip4 absent means exactly four.
        QVERIFY(!panel.findChild<QPushButton*>("ancChip4"));
        QStringList got;
        for (int i = 0; i < 4; ++i)
            got << panel.findChild<QPushButton*>(QStringLiteral("ancChip%1").arg(i))->text();
        // The service lists "ANC Package 2", which is a default too and appears once, and
        // "Antenatal Basic", which comes after the defaults: 3 + 2 - 1 = 4.
        QCOMPARE(got, QStringList(
                          {"ANC Package 1", "ANC Package 2", "ANC Package 3", "Antenatal Basic"}));
        bool asked = false;
        // In a path the blank of a package name is sent as %20, unlike the + in the site query
        // further down.
        for (const auto& r : stub.requests)
            asked |= r.target == "/api/anc-packages/ANC%20Package%201/services";
        QVERIFY(asked);

        AccountsPanel withSite(*api, std::nullopt, QStringLiteral("S 1"));
        withSite.show();
        TRY_CLICK(&withSite, "webTab2");
        // The stub still holds the first panel's request, so the second panel's load makes two.
        QTRY_COMPARE(targets(stub, "/api/wallet-accounts").size(), 2);
        QCOMPARE(targets(stub, "/api/wallet-accounts").last(),
                 QByteArray("/api/wallet-accounts?site_id=S+1"));
    }

    void aSalesReportOf250InvoicesPaged() {
        HttpStub stub;
        Json rowsOut = Json::array();
        // Row 7 is the one patient named Zed, for the search at the end. The rows' paid sums add
        // up to 250 × 600 = 150,000, which differs from the summary's 1,000,000, so a figure shows
        // which of the two it was taken from.
        for (int i = 1; i <= 250; ++i)
            rowsOut.push_back({{"invoiceNo", "INV-" + std::to_string(1000 + i)},
                               {"invoiceDate", "2025-03-07T09:05:00Z"},
                               {"patientName", i == 7 ? "Zed Special" : "Pat Ient"},
                               {"billed", 1000},
                               {"cashPaid", 600},
                               {"totalPaid", 600},
                               {"outstanding", i % 2 ? 400 : 0}});
        stub.on(
            "GET", "/api/reports/sales-report",
            StubReply::json({{"summary", {{"totalBilled", 250000}, {"totalCollected", 1000000}}},
                             {"expenditures", {{"total", 200000}}},
                             {"otherIncome", {{"total", 50000}, {"count", 1}}},
                             {"rows", rowsOut},
                             {"totalRows", 250}}));
        stub.fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
        auto api = apiOf(stub);
        FinanceScreen screen(*api, QStringLiteral("ACCOUNTANT"));
        screen.resize(1300, 900);
        screen.show();
        TRY_CLICK(&screen, "webTab6");
        QVERIFY(screen.findChild<QLabel*>("srNone"));
        TRY_CLICK(&screen, "srGenerate");
        // Pages hold 100 rows, so 250 rows make three pages and the last one holds 50.
        QTRY_COMPARE(labelText(&screen, "srShowing"), QStringLiteral("Showing 1–100 of 250"));
        QCOMPARE(labelText(&screen, "srPage"), QStringLiteral("Page 1 of 3"));
        QCOMPARE(labelText(&screen, "srCountText"), QStringLiteral("250 invoices"));
        // Net cash without a figure of the service's: collected + other income - spent.
        QCOMPARE(labelText(&screen, "srNet"), QStringLiteral("850,000"));
        QVERIFY(!screen.findChild<QLabel*>("sr_byCard"));
        // Here the second figure is the rows' own 150,000, not the collected total of the summary.
        QVERIFY(
            labelText(&screen, "srTotal").startsWith("TOTAL — 250 invoices   250,000   150,000"));
        TRY_CLICK(&screen, "srNext");
        // The second click goes from page 2 to page 3, which starts at row 201.
        TRY_CLICK(&screen, "srNext");
        QTRY_COMPARE(labelText(&screen, "srShowing"), QStringLiteral("Showing 201–250 of 250"));
        QVERIFY(!buttonNamed(&screen, "srNext")->isEnabled());
        // Reads the records the table holds now, so it gives one page and not the whole report;
        // without a table the list is empty.
        auto pageOf = [&screen] {
            QStringList numbers;
            if (auto* list = screen.findChild<ListView*>("srTable"))
                for (const Json& r : list->records())
                    numbers << js(r, "invoiceNo");
            return numbers;
        };
        // The size is checked first because first() and last() may not be called on an empty list.
        QCOMPARE(pageOf().size(), 50);
        // Row i is numbered 1000 + i, so rows 201 to 250 are INV-1201 to INV-1250.
        QCOMPARE(pageOf().first(), QStringLiteral("INV-1201"));
        QCOMPARE(pageOf().last(), QStringLiteral("INV-1250"));
        // The search runs over the whole report and ignores case: row 7 lies on page 1 and is
        // found from page 3. The paging text goes away with a single match.
        typeInto(&screen, "srSearch", "zed");
        QTRY_COMPARE(labelText(&screen, "srCountText"), QStringLiteral("1 match"));
        QVERIFY(!screen.findChild<QLabel*>("srShowing"));
        QCOMPARE(pageOf(), QStringList({"INV-1007"}));
    }
};

// Provides main, which runs the private slots in the order they are declared. The moc file has to
// be included after it because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestFinanceSide)
#include "test_finance_side.moc"
