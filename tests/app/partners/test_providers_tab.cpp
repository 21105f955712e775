// The partner providers tab and a provider's detail against a scripted service: the filter
// query and the institution scope, only the newest list reply shown, "Retry" after a failed
// load, a duplicate opening the existing record, the waiting line for a hospital's own
// administrator, profile edits kept over a reload, and dialogs that keep what was typed when
// the service refuses.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/list_view.h"
#include "kit/network_kit.h"
#include "kit_ui.h"
#include "screens/partners/partner_links.h"
#include "screens/partners/provider_detail.h"
#include "screens/partners/providers_tab.h"
#include "service_session.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace partners;

namespace {
// One list row as the service sends it. It carries neither a trading name nor outstanding actions,
// so a plain row exercises the table's fallbacks: no grey note under the name and "None" in the
// last column.
Json provider(const char* id, const char* name, const char* status) {
    return {{"id", id},
            {"legalEntityName", name},
            {"providerType", "CLINIC"},
            {"networkStatus", status},
            {"locationCount", 3},
            {"primaryLocation", {{"locationName", "Main"}, {"cityOrDistrict", "Gulu"}}},
            {"requiredCredentials", {{"valid", 1}, {"total", 2}}}};
}

// A provider known by a trading name, with two actions outstanding.
Json tradingAs(Json p) {
    // The row was passed by value, so only the copy gains these fields and both kinds of row can
    // come from the same builder.
    p["tradingName"] = "Baobab Lab";
    p["outstandingActions"] = Json::array({"Upload the licence", "Add a second location"});
    return p;
}

// Installs a default reply for each route the tab and the detail of p1 read. One flag drives both
// the right to verify and the right to choose an organisation: true plays the platform's verifier,
// false a hospital's own administrator. A test that needs another reply registers its own handler
// for the route after calling this.
void script(HttpStub& stub, bool canVerify) {
    stub.on("GET", "/api/network/providers/summary", StubReply::json({{"total", 2}}));
    stub.on("GET", "/api/network/provider-context",
            StubReply::json({{"canVerify", canVerify},
                             {"canChooseOrganisation", canVerify},
                             {"organization", {{"id", "org-a"}, {"name", "Alpha"}}},
                             {"organisations", Json::array({{{"id", "org-a"}, {"name", "Alpha"}},
                                                            {{"id", "org-b"}, {"name", "Beta"}}})},
                             {"requirements", {{"rows", Json::array()}}},
                             {"hospitals", Json::array()}}));
    stub.on("GET", "/api/network/provider-credentials", StubReply::json(Json::array()));
    stub.on("GET", "/api/network/providers/listing-readiness",
            StubReply::json({{"listedPublicly", 0}, {"total", 2}, {"providers", Json::array()}}));
    // The reply depends on the search text alone. Type and organisation are ignored here, so the
    // tests prove those filters from the recorded request targets, not from the rows that come
    // back.
    stub.on("GET", "/api/network/providers", [](const StubRequest& r) {
        const QString q = r.queryValue(QStringLiteral("q")).value_or(QString());
        StubReply reply = StubReply::json(
            q == QLatin1String("a")
                ? Json::array({provider("p9", "Stale answer", "DRAFT")})
                : Json::array({provider("p1", "Acacia Clinic", "APPLICATION_SUBMITTED"),
                               tradingAs(provider("p2", "Baobab Lab Ltd", "ACTIVE"))}));
        // The delay must outlast the reply to the next keystroke, or the stale answer would arrive
        // first and the test would prove nothing about dropping it.
        if (q == QLatin1String("a"))
            reply.delayMs = 600; // the earlier keystroke answers last
        return reply;
    });
    // The detail's starting record. The submitted status brings up the waiting line, and the old
    // website is what a careless reload would put back over an edit.
    stub.on("GET", "/api/network/providers/p1",
            StubReply::json({{"id", "p1"},
                             {"legalEntityName", "Acacia Clinic"},
                             {"providerType", "CLINIC"},
                             {"networkStatus", "APPLICATION_SUBMITTED"},
                             {"website", "old.example"},
                             {"locations", Json::array()},
                             {"representatives", Json::array()}}));
    stub.on("GET", "/api/network/providers/p1/credentials", StubReply::json(Json::array()));
}

// Compares the whole target, query string included, so the order of the parameters counts. It
// looks through the requests of the entire test, so a check has meaning only for a target that no
// earlier step has asked for.
bool hasRequest(const HttpStub& stub, const QByteArray& target) {
    for (const StubRequest& r : stub.requests)
        if (r.target == target)
            return true;
    return false;
}
} // namespace

// Each test builds its own stub, API client and tab, so recorded requests never mix. The
// institution scope in NetScope is static and does carry over from one tab to the next, which is
// why the first test checks it at both ends of a tab's life.
class TestProvidersTab : public QObject {
    Q_OBJECT
    KitSandbox _sandbox;

private Q_SLOTS:
    // The steps build on each other: search, type and institution add up in one query, and each
    // expected target contains what the steps before it chose. Moving a step changes the targets
    // after it.
    void filtersScopeAndNewestReply() {
        HttpStub stub;
        script(stub, true);
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        // Without a value planted here, the check that a new tab starts unscoped would pass even
        // if opening the tab cleared nothing.
        NetScope::organizationId = QStringLiteral("left-behind");
        std::unique_ptr<QWidget> tab(openPartnerTab(PartnerTab::Providers, api));
        QVERIFY(tab);
        // A plain view of the widget that the unique_ptr owns. It dangles once the tab is reset
        // further down and must not be used after that.
        auto* providers = qobject_cast<ProvidersTab*>(tab.get());
        QVERIFY(!NetScope::organizationId); // a new tab starts unscoped
        tab->resize(1280, 900);
        tab->show();
        // The list can still be null while the first load runs, so the pointer is tested before
        // its records on each try.
        QTRY_VERIFY(providers->list() && providers->list()->records().size() == 2);
        // Of the two scripted providers only p1 has the submitted status, hence one application.
        // The line belongs to a user who may decide, which the true flag given to the script
        // provides.
        QTRY_VERIFY(
            showsText(tab.get(), QStringLiteral("1 application waiting for your decision")));
        QTRY_VERIFY(!buttonNamed(tab.get(), QStringLiteral("clearFilters"))->isVisible());
        // The trading name over the legal name in grey; each outstanding action on a line, the
        // row as tall as its lines.
        ListView* list = providers->list();
        // Row 1 is the provider with a trading name. Its first cell holds the name with its note,
        // its last cell the outstanding actions.
        const QList<TableCell> cells = list->recordModel()->cells(1);
        QCOMPARE(cells.first().text, QStringLiteral("Baobab Lab"));
        QCOMPARE(cells.first().note, QStringLiteral("Baobab Lab Ltd"));
        QCOMPARE(cells.last().text,
                 QStringLiteral("• Upload the licence\n• Add a second location"));
        // Row 0 has no trading name, so its legal name stands alone and the note stays empty.
        QCOMPARE(list->recordModel()->cells(0).first().note, QString());
        QCOMPARE(list->recordModel()->cells(0).last().text, QStringLiteral("None"));
        // Two action lines against one must make row 1 the taller. The check polls because the
        // rows get their heights only when the view lays itself out.
        QTRY_VERIFY(list->visualRect(list->model()->index(1, 0)).height() >
                    list->visualRect(list->model()->index(0, 0)).height());

        // Two keystrokes: the first answers last and is dropped.
        QVERIFY(typeInto(tab.get(), QStringLiteral("providerSearch"), QStringLiteral("a")));
        QVERIFY(typeInto(tab.get(), QStringLiteral("providerSearch"), QStringLiteral("ac")));
        // A fixed wait, since polling would succeed before the late answer arrives. The 900 ms
        // outlast its 600 ms delay, so by now it has had its chance to overwrite the list.
        QTest::qWait(900);
        // Had the late answer been applied, the first record would be p9.
        QCOMPARE(js(providers->list()->records()[0], "id"), QStringLiteral("p1"));
        QVERIFY(hasRequest(stub, "/api/network/providers?q=ac"));
        // The button was hidden while no filter was set; the search text alone is enough to bring
        // it up.
        QVERIFY(buttonNamed(tab.get(), QStringLiteral("clearFilters"))->isVisible());

        QVERIFY(choose(tab.get(), QStringLiteral("filter_type"), QStringLiteral("CLINIC")));
        QTRY_VERIFY(hasRequest(stub, "/api/network/providers?q=ac&type=CLINIC"));
        // The picker depends on the context's permission to choose an organisation, which the
        // script grants here.
        QVERIFY(choose(tab.get(), QStringLiteral("institutionPicker"), QStringLiteral("org-b")));
        QTRY_VERIFY(
            hasRequest(stub, "/api/network/providers?q=ac&type=CLINIC&organizationId=org-b"));
        // The context is asked for again as well, because it describes one institution and the old
        // one no longer applies.
        QTRY_VERIFY(hasRequest(stub, "/api/network/provider-context?organizationId=org-b"));
        QTRY_VERIFY(providers->list());
        // Clearing drops the search and the type but keeps the institution. The target expected
        // next has the institution alone, which no earlier step requested.
        TRY_CLICK(tab.get(), QStringLiteral("clearFilters"));
        QTRY_VERIFY(hasRequest(stub, "/api/network/providers?organizationId=org-b"));
        // Closed while a list is out: its late reply touches nothing.
        QVERIFY(typeInto(tab.get(), QStringLiteral("providerSearch"), QStringLiteral("a")));
        // Destroys the tab while the delayed reply to "a" is still out. The stub and the API
        // client were declared before the tab and live on, so that reply does come back.
        tab.reset();
        QVERIFY(!NetScope::organizationId); // closing the tab ends the scope
        // The 800 ms outlast the 600 ms delay, so a reply handler that still reached into the
        // destroyed tab would run inside this test and not after it.
        QTest::qWait(800);
    }

    void failedLoadOffersRetry() {
        HttpStub stub;
        script(stub, false);
        int calls = 0;
        // Registered after the script so that it takes the place of the default summary. Only the
        // first call fails, so the second, made by the retry, lets the load go through.
        stub.on("GET", "/api/network/providers/summary", [&calls](const StubRequest&) {
            return ++calls == 1 ? StubReply::json({{"message", "Summary is not available"}}, 503)
                                : StubReply::json({{"total", 2}});
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        ProvidersTab tab(api);
        tab.show();
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Summary is not available")));
        TRY_CLICK(&tab, QStringLiteral("retryLoad"));
        QTRY_VERIFY(tab.list() && tab.list()->records().size() == 2);
        // A hospital's own administrator sees no decisions box.
        QTRY_VERIFY(!tab.findChild<QWidget*>(QStringLiteral("pendingBox")));
    }

    // Both attempts are refused as duplicates; they differ in whether the reply names the existing
    // record. One open dialog therefore shows the notice first without and then with its button.
    void duplicateOpensTheExistingRecord() {
        HttpStub stub;
        script(stub, false);
        // Call 1 leaves out existingId, and later calls carry p1.
        int attempts = 0;
        stub.on("POST", "/api/network/providers", [&attempts](const StubRequest&) {
            ++attempts;
            return attempts == 1
                       ? StubReply::json(
                             {{"message", "A provider named Acacia Clinic already exists"},
                              {"code", "DUPLICATE"}},
                             409)
                       : StubReply::json({{"message", "Acacia Clinic is already registered"},
                                          {"code", "DUPLICATE"},
                                          {"existingId", "p1"}},
                                         409);
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        ProvidersTab tab(api);
        tab.show();
        // The context comes from a request of its own and may arrive after the list, so both are
        // awaited before the dialog is opened.
        QTRY_VERIFY(tab.list() && tab.context);
        TRY_CLICK(&tab, QStringLiteral("addProvider"));
        QDialog* dialog = nullptr;
        // The assignment sits inside the polled condition: each try looks again, and the pointer
        // is kept once the dialog is visible. The extra parentheses mark the assignment as
        // intended.
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("addProviderDialog"))));
        // An empty name cannot be submitted; the button only becomes usable after the typing
        // below.
        QVERIFY(!canClick(dialog, QStringLiteral("dialogOk")));
        QVERIFY(typeInto(dialog, QStringLiteral("addName"), QStringLiteral("Acacia Clinic")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        // Without the existing record's id the notice has no button; the name stays typed.
        QTRY_VERIFY(dialog->findChild<QWidget*>(QStringLiteral("duplicateNotice")));
        QTRY_VERIFY(!dialog->findChild<QWidget*>(QStringLiteral("openExisting")));
        QTRY_COMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("addName"))->text(),
                     QStringLiteral("Acacia Clinic"));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY(dialog->findChild<QWidget*>(QStringLiteral("openExisting")));
        TRY_CLICK(dialog, QStringLiteral("openExisting"));
        // The id in the refusal decides which record opens, so the detail must show p1.
        QTRY_VERIFY(tab.detail() && tab.detail()->providerId == QStringLiteral("p1"));
        const Json body =
            stub.requests.constLast().method == "POST" ? stub.requests.constLast().json() : Json();
        (void)body;
    }

    void adminWaitsAndEditsSurviveAReload() {
        HttpStub stub;
        script(stub, false);
        // Each attempt to add a location is refused, so the dialog never gets a reason to close by
        // itself.
        stub.on("POST", "/api/network/providers/p1/locations",
                StubReply::json({{"message", "Address line 1 is required"}}, 400));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        // Given a provider id, the tab opens straight on that provider's detail.
        ProvidersTab tab(api, QStringLiteral("p1"));
        tab.resize(1280, 900);
        tab.show();
        // The detail widget exists before its record has arrived, so both are awaited.
        QTRY_VERIFY(tab.detail() && tab.detail()->provider);
        ProviderDetail* detail = tab.detail();
        QTRY_VERIFY(
            showsText(detail, QStringLiteral("Waiting for VELMORA platform verification. Your "
                                             "organisation cannot verify or activate its own "
                                             "provider profile.")));
        // The user may not verify, so the step that starts a review must not be offered, although
        // the status would call for it.
        QTRY_VERIFY(!detail->findChild<QPushButton*>(QStringLiteral("move_START_REVIEW")));

        // Typed but not saved. The stub goes on answering with the old website, so a reload that
        // refilled the field would be seen.
        QVERIFY(typeInto(detail, QStringLiteral("profile_website"), QStringLiteral("new.example")));
        detail->_changed(); // a change elsewhere reloads the record
        QTRY_VERIFY(stub.requests.count() > 0);
        // Gives the reload time to finish. Compared at once, the field would still hold the typed
        // text whatever the reload does to it.
        QTest::qWait(200);
        QCOMPARE(detail->profile[QStringLiteral("website")]->text(), QStringLiteral("new.example"));

        // A refused location keeps the dialog open with what was typed.
        TRY_CLICK(detail, QStringLiteral("section_locations"));
        TRY_CLICK(detail, QStringLiteral("addLocation"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("locationDialog"))));
        QVERIFY(typeInto(dialog, QStringLiteral("location_locationName"), QStringLiteral("Annex")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY(showsText(dialog, QStringLiteral("Error: Address line 1 is required")));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("location_locationName"))->text(),
                 QStringLiteral("Annex"));
        // Closes the dialog before the tab and the stub it works with go out of scope.
        clickNamed(dialog, QStringLiteral("dialogCancel"));
    }

    // At 1280 the network page leaves the tab about 980 px: every heading of the table shows
    // whole ("Network stat", "Required cre" before).
    void tableHeadingsShowWhole() {
        HttpStub stub;
        script(stub, true);
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        std::unique_ptr<QWidget> tab(openPartnerTab(PartnerTab::Providers, api));
        auto* providers = qobject_cast<ProvidersTab*>(tab.get());
        QVERIFY(providers);
        // Sets the width the tab really gets inside the page, not that of the whole window; at
        // full width the headings would have more room and prove little.
        tab->resize(980, 900);
        tab->show();
        QTRY_VERIFY(providers->list() && providers->list()->records().size() == 2);
        // Lets the columns settle after the rows arrive, as the measurements below read the
        // current layout.
        QTest::qWait(20);
        // The helpers return what they find wrong as a list, so an empty list is the pass.
        QCOMPARE(cutTexts(providers->list()), QStringList());
        QCOMPARE(tableEdgeFaults(providers->list(), true), QStringList());
    }
};

// Supplies main with an application object and runs the private slots. The moc include after it is
// needed because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestProvidersTab)
#include "test_providers_tab.moc"
