// The service directory tab: its pure rules (the offerings query in first-set order, the price
// and turnaround cells, the decisions a row offers, the offering form's body), and against the
// real service the filters, an activation and a rejection, an edit that keeps the surcharge the
// form does not show, a catalogue entry whose refusal keeps what was typed, the switch, the import,
// and the tab without its labels.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit_ui.h"
#include "screens/partners/directory_tab.h"
#include "screens/partners/net_labels.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace partners;

namespace {
Json parsed(const char* text) {
    return Json::parse(text);
}
// Rows not yet loaded give an empty list, just as a loaded but empty table does, so a retried
// comparison can call this before the first reply has come.
QStringList statuses(const ServiceDirectoryTab& tab) {
    QStringList out;
    if (tab.rows)
        for (const Json& r : *tab.rows)
            out << js(r, "status");
    return out;
}
// A row with a waiting change reads "ACTIVE+", one without reads "ACTIVE". Comparing with plain
// "ACTIVE" therefore also proves that no change is pending. An id that is not listed, or rows not
// yet loaded, give a null string.
QString statusOf(const ServiceDirectoryTab& tab, const QString& id) {
    if (tab.rows)
        for (const Json& r : *tab.rows)
            if (js(r, "id") == id)
                return js(r, "status") +
                       (jv(r, "hasPendingChanges") == Json(true) ? QStringLiteral("+") : QString());
    return {};
}
} // namespace

// Qt Test runs the slots in the order they are declared, and they share one service session, so
// what one test stores the next one finds. The tests against the service count on the three
// offerings and three catalogue entries made in initTestCase. Another offering or entry added
// there, or a slot moved, changes the row counts checked further down.
class TestDirectoryTab : public QObject {
    Q_OBJECT
    ServiceSession _s;
    KitSandbox _sandbox;
    // Filled once by initTestCase. _draft and _ambulance start as drafts, _ambulance with a
    // surcharge in its pricing, and _active is activated and then given a price change that waits.
    QString _admin, _providerId, _draft, _ambulance, _active;

    // Needs _admin and _providerId, so it can only be called once the sign-in and the provider are
    // done. An offering that comes back without an id is caught by the last check of initTestCase.
    QString offer(const Json& body) {
        const Json made = _s.request(
            "POST", QStringLiteral("/api/network/providers/") + _providerId + "/services", body,
            _admin);
        return js(made, "id");
    }

private Q_SLOTS:
    // The environment variable is set before the session starts, and the labels path before any
    // tab is built. After that each record needs the one before it: the provider, its location,
    // the catalogue entries, then the offerings that name both a location and an entry.
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        setNetLabelsPath(QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_labels.json"));
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _admin = _s.signIn(QStringLiteral("ORG_ADMIN"));
        QVERIFY(!_admin.isEmpty());
        _providerId = js(
            _s.request("POST", QStringLiteral("/api/network/providers"),
                       {{"legalEntityName", "Mengo Clinic"}, {"providerType", "CLINIC"}}, _admin),
            "id");
        const Json loc = _s.request(
            "POST", QStringLiteral("/api/network/providers/") + _providerId + "/locations",
            {{"locationName", "Mengo site"},
             {"addressLine1", "Hill Road"},
             {"cityOrDistrict", "Kampala"},
             {"country", "Uganda"}},
            _admin);
        // These three entries are the whole network catalogue until theCatalogue adds to it. Their
        // names matter: the filter test searches for "x-ray", and the catalogue test tries to add
        // the chest X-ray a second time.
        const Json entry = _s.request("POST", QStringLiteral("/api/network/service-catalog"),
                                      {{"serviceName", "Ambulance transfer"}}, _admin);
        const Json xray = _s.request("POST", QStringLiteral("/api/network/service-catalog"),
                                     {{"serviceName", "Chest X-ray"}}, _admin);
        const Json scan = _s.request("POST", QStringLiteral("/api/network/service-catalog"),
                                     {{"serviceName", "Ultrasound"}}, _admin);
        _draft = offer({{"locationId", loc["id"]},
                        {"catalogServiceId", xray["id"]},
                        {"cashPrice", 25000},
                        {"currency", "UGX"}});
        // The surcharge sits inside pricingConfig next to the fees the form does edit.
        // anEditKeepsTheSurcharge changes baseFee and then looks for the 5000 again.
        _ambulance =
            offer({{"locationId", loc["id"]},
                   {"catalogServiceId", entry["id"]},
                   {"pricingType", "PER_KM"},
                   {"pricingConfig",
                    {{"baseFee", 50000},
                     {"perKm", 700},
                     {"surcharge", {{"label", "Night"}, {"kind", "FLAT"}, {"value", 5000}}}}}});
        _active = offer({{"locationId", loc["id"]}, {"catalogServiceId", scan["id"]}});
        // Activation has to come before the price change, because it is on an active offering that
        // a change waits. It also leaves just two drafts, the number the status filter is checked
        // against.
        _s.request("POST",
                   QStringLiteral("/api/network/provider-services/") + _active + "/activate",
                   Json::object(), _admin);
        // The provider changes the active offering: the change waits for approval.
        _s.request("PATCH", QStringLiteral("/api/network/provider-services/") + _active,
                   {{"cashPrice", 80000}}, _admin);
        QVERIFY(!_draft.isEmpty() && !_ambulance.isEmpty() && !_active.isEmpty());
    }

    // Needs neither the service nor a widget: the functions are called directly with small literal
    // rows.
    void rules() {
        Filters f;
        // Clearing a filter drops it from the query but not from the order. Status is set first,
        // then q, so clearing status gives "q=x+ray", and setting it again puts it back in front:
        // "status=DRAFT&q=x+ray". Removing and appending the key would give q first. A space is
        // written as a plus sign.
        setFilter(f, QStringLiteral("status"), QStringLiteral("ACTIVE"));
        setFilter(f, QStringLiteral("q"), QStringLiteral("x ray"));
        setFilter(f, QStringLiteral("status"), QString()); // cleared: keeps its place
        QCOMPARE(filterQuery(f), QStringLiteral("q=x+ray"));
        setFilter(f, QStringLiteral("status"), QStringLiteral("DRAFT"));
        QCOMPARE(filterQuery(f), QStringLiteral("status=DRAFT&q=x+ray"));

        // A turnaround of zero counts as not set, whether it arrives as the number 0 or as the
        // text "0". Otherwise the number keeps its fraction and the unit is shown in lower case,
        // so 1.5 and HOURS give "1.5 hours".
        const QList<QPair<const char*, QString>> turns = {
            {"{}", QStringLiteral("Not set")},
            {"{\"estimatedTurnaroundValue\":0,\"estimatedTurnaroundUnit\":\"HOURS\"}",
             QStringLiteral("Not set")},
            {"{\"estimatedTurnaroundValue\":\"0\"}", QStringLiteral("Not set")},
            {"{\"estimatedTurnaroundValue\":2,\"estimatedTurnaroundUnit\":\"DAYS\"}",
             QStringLiteral("2 days")},
            {"{\"estimatedTurnaroundValue\":1.5,\"estimatedTurnaroundUnit\":\"HOURS\"}",
             QStringLiteral("1.5 hours")}};
        for (const auto& [row, shown] : turns)
            QCOMPARE(_turn(parsed(row)), shown);
        // Unlike the turnaround, a price of zero is a real price and shows as "0 UGX"; only a
        // missing one is "Not set". Amounts are rounded to whole units and grouped, so 1234567.6
        // becomes "1,234,568", and without a currency the number stands alone with no trailing
        // space.
        const QList<QPair<const char*, QString>> prices = {
            {"{}", QStringLiteral("Not set")},
            {"{\"cashPrice\":0,\"currency\":\"UGX\"}", QStringLiteral("0 UGX")},
            {"{\"cashPrice\":1234567.6,\"currency\":\"UGX\"}", QStringLiteral("1,234,568 UGX")},
            {"{\"cashPrice\":500}", QStringLiteral("500")}};
        for (const auto& [row, shown] : prices)
            QCOMPARE(offeringPrice(parsed(row)), shown);

        // Joins the button texts in the order they are returned, so the comparisons below check
        // the order of the decisions as well as which ones are offered.
        const auto actions = [](const char* row) {
            QStringList out;
            for (const auto& [action, text] : offeringActions(parsed(row)))
                out << text;
            return out.join(QLatin1Char(','));
        };
        QCOMPARE(actions("{\"status\":\"PENDING_APPROVAL\"}"),
                 QStringLiteral("Approve,Reject,Edit"));
        // A pending change on an active row adds the two decisions about the change, while
        // Deactivate still concerns the offering itself.
        QCOMPARE(actions("{\"status\":\"ACTIVE\",\"hasPendingChanges\":true}"),
                 QStringLiteral("Approve changes,Reject,Deactivate,Edit"));
        QCOMPARE(actions("{\"status\":\"REJECTED\"}"), QStringLiteral("Activate,Edit"));
        // An archived offering has no decision left, yet it can still be edited.
        QCOMPARE(actions("{\"status\":\"ARCHIVED\"}"), QStringLiteral("Edit"));

        // A known code gets its wording. An unknown one is shown as it came, so a rule added to
        // the service later still gives the user something to read.
        QCOMPARE(eligibilityReason(parsed("{\"code\":\"AGREEMENT_EXPIRED\"}")),
                 QStringLiteral("Agreement expired"));
        QCOMPARE(eligibilityReason(parsed("{\"code\":\"NEW_RULE\"}")), QStringLiteral("NEW_RULE"));
        // Both a bare array and an object with a "data" array are accepted. Items that are not
        // objects are left out, so [{"id":1},2] gives one entry, and a reply of another shape,
        // here a plain string, gives none.
        QCOMPARE(catalogueEntries(parsed("[{\"id\":1},2]")).size(), 1);
        QCOMPARE(catalogueEntries(parsed("{\"data\":[{\"id\":1}]}")).size(), 1);
        QCOMPARE(catalogueEntries(parsed("\"x\"")).size(), 0);
    }

    void offeringBodies() {
        // A form with nothing typed: no price means no currency either, and no turnaround means no
        // unit, so neither half of a pair appears without the other.
        OfferingForm fixed;
        fixed.availabilityType = QStringLiteral("AVAILABLE");
        Json b = directoryOfferingBody(fixed);
        QCOMPARE(b["cashPrice"], Json());
        QCOMPARE(b["currency"], Json());
        QCOMPARE(b["estimatedTurnaroundValue"], Json());
        QCOMPARE(b["estimatedTurnaroundUnit"], Json());
        QCOMPARE(b["availabilityType"], "AVAILABLE"); // sent though no list offers it
        QCOMPARE(b["pricingConfig"], Json::object());

        // The typed 900 is dropped because this pricing type carries no cash price. The currency
        // stays all the same, with UGX standing in for the empty field.
        OfferingForm quote;
        quote.pricingType = QStringLiteral("QUOTE_ONLY");
        quote.currency = QString();
        quote.cashPrice = QStringLiteral("900");
        b = directoryOfferingBody(quote);
        QCOMPARE(b["cashPrice"], Json());
        QCOMPARE(b["currency"], "UGX");

        // An untouched base fee becomes 0, while the other untouched amounts become null. Text
        // goes through as typed: "kes" is not put in capitals and the spaces around the notes
        // stay. A typed turnaround of 0 is sent as 0 with its unit, although the table would show
        // it as "Not set".
        OfferingForm km;
        km.pricingType = QStringLiteral("PER_KM");
        km.currency = QStringLiteral("kes");
        km.perKm = QStringLiteral("700");
        km.minUnits = QStringLiteral("3"); // not of this type: not sent
        km.turnaround = QStringLiteral("0");
        km.notes = QStringLiteral(" as typed ");
        b = directoryOfferingBody(km);
        QCOMPARE(b["currency"], "kes");
        QCOMPARE(b["pricingConfig"], Json({{"baseFee", 0},
                                           {"perKm", 700},
                                           {"minCharge", nullptr},
                                           {"maxDistanceKm", nullptr},
                                           {"waitingPerHour", nullptr}}));
        QCOMPARE(b["estimatedTurnaroundValue"], 0);
        QCOMPARE(b["estimatedTurnaroundUnit"], "HOURS");
        QCOMPARE(b["notes"], " as typed ");

        // Text that is not a number, such as "many", becomes null instead of stopping the body
        // from being built. A price keeps its fraction here; the rounding is done only for the
        // table cell.
        OfferingForm visits;
        visits.pricingType = QStringLiteral("PER_VISIT");
        visits.minUnits = QStringLiteral("2");
        visits.maxUnits = QStringLiteral("many");
        visits.cashPrice = QStringLiteral("1500.5");
        b = directoryOfferingBody(visits);
        QCOMPARE(b["pricingConfig"], Json({{"minUnits", 2}, {"maxUnits", nullptr}}));
        QCOMPARE(b["cashPrice"], 1500.5);
        QCOMPARE(b["currency"], "UGX");
        visits.pricingType = QStringLiteral("FIXED"); // switched away: the unit inputs stay out
        QCOMPARE(directoryOfferingBody(visits)["pricingConfig"], Json::object());
    }

    // Leaves _draft active and _active without its pending change. Later tests count rows but do
    // not look at these two statuses.
    void filtersAndDecisions() {
        auto api = _s.api(_admin);
        // The tab is given a reference to the api object, so api is declared first and is
        // destroyed after the tab. The other tests keep the same order.
        ServiceDirectoryTab tab(*api);
        tab.resize(1280, 900);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows && tab.rows->size() == 3, 10000);
        QTRY_VERIFY(!tab.catalogue.isEmpty() && !tab.providers.isEmpty());
        auto* status = tab.findChild<QComboBox*>(QStringLiteral("filter_status"));
        QTRY_VERIFY(status && status->count() == 6); // "Any status" and the labels' five
        // The two drafts left are the X-ray and the ambulance offering. Adding the search text
        // then narrows them to the X-ray, and the query names status first because it was set
        // first.
        QVERIFY(choose(&tab, QStringLiteral("filter_status"), QStringLiteral("DRAFT")));
        QTRY_COMPARE(statuses(tab), QStringList({"DRAFT", "DRAFT"}));
        QVERIFY(typeInto(&tab, QStringLiteral("filter_q"), QStringLiteral("x-ray")));
        QTRY_COMPARE(tab.rows->size(), 1);
        QCOMPARE(tab.query(), QStringLiteral("status=DRAFT&q=x-ray"));
        // Both filters are cleared before the activation. Under the DRAFT filter the row would
        // leave the list once active, and statusOf could no longer find it.
        QVERIFY(typeInto(&tab, QStringLiteral("filter_q"), QString()));
        QVERIFY(choose(&tab, QStringLiteral("filter_status"), QString()));
        QTRY_COMPARE(tab.rows->size(), 3);

        // Activate the draft through its row's bar.
        tab.select(_draft);
        TRY_CLICK(&tab, QStringLiteral("activate_") + _draft);
        // Read from the tab's own rows, so this passes only once the tab has the new status in its
        // list, not merely when the service has accepted the activation.
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(tab, _draft), QStringLiteral("ACTIVE"), 10000);
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Service activated")));

        // Reject the pending change: under three characters the button stays off.
        tab.select(_active);
        // Deactivate being offered next to Reject shows that the row is active and that the
        // rejection concerns its waiting change.
        QTRY_VERIFY(canClick(&tab, QStringLiteral("deactivate_") + _active));
        TRY_CLICK(&tab, QStringLiteral("reject_") + _active);
        QDialog* dialog = nullptr;
        // The assignment is inside the macro on purpose: the expression is evaluated again on each
        // try, so the pointer is set as soon as the dialog appears. The extra parentheses mark the
        // assignment as intended.
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("rejectServiceDialog"))));
        // Four characters are typed but only two remain without the spaces, so the button staying
        // off shows that the length is taken from the trimmed text.
        QVERIFY(typeInto(dialog, QStringLiteral("rejectReason"), QStringLiteral(" no ")));
        QTRY_VERIFY(!canClick(dialog, QStringLiteral("dialogOk")));
        QVERIFY(typeInto(dialog, QStringLiteral("rejectReason"), QStringLiteral("Price too high")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        // Before the rejection this row reads "ACTIVE+". Losing the plus means the change is gone,
        // while the offering itself stays active.
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(tab, _active), QStringLiteral("ACTIVE"), 10000);
    }

    void anEditKeepsTheSurcharge() {
        auto api = _s.api(_admin);
        ServiceDirectoryTab tab(*api);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows && tab.rows->size() == 3, 10000);
        tab.select(_ambulance);
        TRY_CLICK(&tab, QStringLiteral("edit_") + _ambulance);
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("directoryOfferDialog"))));
        // The pointer is kept and read again after the refused save. That works because the dialog
        // stays open with the same field in it.
        auto* base = dialog->findChild<QLineEdit*>(QStringLiteral("dirOffer_baseFee"));
        QVERIFY(base);
        // The form shows the plain number, without the grouping used in the price cell.
        QCOMPARE(base->text(), QStringLiteral("50000"));
        QVERIFY(typeInto(dialog, QStringLiteral("dirOffer_baseFee"), QStringLiteral("60000")));
        // A refused save leaves the form open with what was typed.
        QVERIFY(typeInto(dialog, QStringLiteral("dirOffer_currency"), QStringLiteral("US")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY_WITH_TIMEOUT(
            showsText(dialog,
                      QStringLiteral("Error: The currency is a three-letter code such as UGX.")),
            10000);
        QCOMPARE(base->text(), QStringLiteral("60000"));
        QVERIFY(typeInto(dialog, QStringLiteral("dirOffer_currency"), QStringLiteral("UGX")));
        QVERIFY(typeInto(dialog, QStringLiteral("dirOffer_turnaround"), QStringLiteral("2")));
        QVERIFY(choose(dialog, QStringLiteral("dirOfferUnit"), QStringLiteral("DAYS")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        // The dialog closes only after a save that was accepted, so the offering read from the
        // service below already has the new values.
        QTRY_VERIFY_WITH_TIMEOUT(!visibleDialog(QStringLiteral("directoryOfferDialog")), 10000);
        // Asks the service and not the tab, since the point is what was stored. Had the edit sent
        // only the fields the form shows, the surcharge would be missing from pricingConfig here.
        const Json list =
            _s.request("GET", QStringLiteral("/api/network/providers/") + _providerId + "/services",
                       nullptr, _admin);
        Json stored;
        for (const Json& o : jl(jv(list, "data")))
            if (js(o, "id") == _ambulance)
                stored = o;
        QCOMPARE(stored["pricingConfig"]["baseFee"], 60000);
        QCOMPARE(stored["pricingConfig"]["surcharge"]["value"], 5000);
        QCOMPARE(stored["estimatedTurnaroundUnit"], "DAYS");
        // The table has to catch up with the saved turnaround: 2 and DAYS become "2 days" in the
        // reloaded row.
        QTRY_COMPARE(_turn(*std::find_if(tab.rows->begin(), tab.rows->end(),
                                         [&](const Json& r) { return js(r, "id") == _ambulance; })),
                     QStringLiteral("2 days"));
    }

    // Starts with the three entries of initTestCase and ends with six: one typed in the dialog and
    // two imported. They stay in the shared service afterwards.
    void theCatalogue() {
        auto api = _s.api(_admin);
        ServiceDirectoryTab tab(*api);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows, 10000);
        // From here on tab.rows holds catalogue entries, with serviceName, serviceCode and active,
        // instead of offerings. The same member serves both views.
        TRY_CLICK(&tab, QStringLiteral("viewCatalog"));
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows && tab.rows->size() == 3, 10000);

        // A refused save leaves the dialog open with what was typed.
        TRY_CLICK(&tab, QStringLiteral("newCatalogService"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("catalogDialog"))));
        QVERIFY(typeInto(dialog, QStringLiteral("catalogCode"), QStringLiteral("IMG-2")));
        // A code alone is not enough; OK stays off until there is a name.
        QVERIFY(!canClick(dialog, QStringLiteral("dialogOk")));
        // Written in small letters to show that names are compared without regard to case: the
        // stored entry is "Chest X-ray".
        QVERIFY(typeInto(dialog, QStringLiteral("catalogName"), QStringLiteral("chest x-ray")));
        QVERIFY(choose(dialog, QStringLiteral("catalogCategory"), QStringLiteral("IMAGING")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY_WITH_TIMEOUT(showsText(dialog, QStringLiteral("Error: A service named chest "
                                                                  "x-ray is already in the network "
                                                                  "catalogue.")),
                                 10000);
        QVERIFY(dialog->isVisible());
        // Only the name is typed again. The code and category checked on the new entry therefore
        // prove that the refused save kept them.
        QVERIFY(typeInto(dialog, QStringLiteral("catalogName"), QStringLiteral("Dental X-ray")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows->size() == 4, 10000);
        QString dental;
        for (const Json& e : *tab.rows)
            if (js(e, "serviceName") == QLatin1String("Dental X-ray")) {
                dental = js(e, "id");
                QCOMPARE(js(e, "serviceCode"), QStringLiteral("IMG-2"));
                QCOMPARE(js(e, "serviceCategory"), QStringLiteral("IMAGING"));
                // The type was never chosen in the dialog, so this is the value it starts with.
                QCOMPARE(js(e, "serviceType"), QStringLiteral("CONSULTATION"));
            }
        QVERIFY(!dental.isEmpty());

        // The switch turns it off; the search narrows the list.
        QCheckBox* on = nullptr;
        // Each switch is named after its entry's id, which is why the id is looked up first. The
        // search is retried until the row has been drawn.
        QTRY_VERIFY((on = tab.findChild<QCheckBox*>(QStringLiteral("catalogActive_") + dental)) &&
                    on->isChecked());
        on->click();
        // The lambda is called on the spot and again on each retry, so it walks the current rows
        // every time. It finds the entry by id, not by position, and gives false while the entry
        // is not listed.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const Json& e : *tab.rows)
                    if (js(e, "id") == dental)
                        return jv(e, "active") == Json(false);
                return false;
            }(),
            10000);
        // "img-" is found in the code IMG-2 and not in the name "Dental X-ray", so the search
        // covers codes and ignores case. The entry has just been turned off and is still listed.
        QVERIFY(typeInto(&tab, QStringLiteral("catalogSearch"), QStringLiteral("img-")));
        QTRY_COMPARE(tab.rows->size(), 1);
        QVERIFY(typeInto(&tab, QStringLiteral("catalogSearch"), QString()));
        QTRY_COMPARE(tab.rows->size(), 4);

        // The clinic's own two active services are added once.
        for (const char* name : {"Malaria test", "Full blood count"})
            _s.request("POST", QStringLiteral("/api/service-catalog"),
                       {{"name", name}, {"price", 15000}, {"category", "LABORATORY"}}, _admin);
        TRY_CLICK(&tab, QStringLiteral("publishCatalog"));
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("publishCatalogDialog"))));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY_WITH_TIMEOUT(
            Toaster::recent().contains(QStringLiteral("2 services added to the network catalogue")),
            10000);
        // The four entries from before plus the two imported ones.
        QTRY_COMPARE(tab.rows->size(), 6);
    }

    // Uses a stub because the test needs a slow reply and a failing one on demand. Each row's id
    // repeats the search text it answers, so the row shown tells which request it came from.
    void anOlderReplyIsDroppedAndAFailureShown() {
        HttpStub stub;
        DesktopApi api{stub.port(), QStringLiteral("desk")};
        stub.on("GET", "/api/network/provider-services", [](const StubRequest& r) {
            const QString q = r.queryValue(QStringLiteral("q")).value_or(QString());
            if (q == QLatin1String("broken"))
                return StubReply::json({{"message", "The directory is not available"}}, 503);
            StubReply reply = StubReply::json({{"data", Json::array({{{"id", q.toStdString()},
                                                                      {"status", "ACTIVE"},
                                                                      {"serviceName", "X-ray"}}})},
                                               {"total", 1},
                                               {"next", ""}});
            // Only the reply to "slow" is held back, so the one to "fast" overtakes it. The wait
            // of 900 ms further down must stay longer than this delay, or the check would run
            // before the late reply could do any harm.
            reply.delayMs = q == QLatin1String("slow") ? 600 : 0;
            return reply;
        });
        // Whatever else the tab asks for gets an empty array, so only the offerings request
        // matters in this test.
        stub.fallback([](const StubRequest&) { return StubReply::json(Json::array()); });
        ServiceDirectoryTab tab(api);
        tab.show();
        QTRY_VERIFY(tab.rows);
        QVERIFY(typeInto(&tab, QStringLiteral("filter_q"), QStringLiteral("slow")));
        QVERIFY(typeInto(&tab, QStringLiteral("filter_q"), QStringLiteral("fast")));
        QTRY_VERIFY(tab.rows && tab.rows->size() == 1 && js((*tab.rows)[0], "id") == "fast");
        QTest::qWait(900); // the older reply has come and gone
        QCOMPARE(js((*tab.rows)[0], "id"), QStringLiteral("fast"));
        QVERIFY(typeInto(&tab, QStringLiteral("filter_q"), QStringLiteral("broken")));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("The directory is not available")));
        // After a failure the rows are an empty list: neither unset, as before the first load, nor
        // still holding the "fast" row. The error and the empty table's text are both shown.
        QVERIFY(tab.rows && tab.rows->isEmpty());
        QTRY_VERIFY(showsText(&tab, QStringLiteral("No services found.")));
    }

    // The first page says how many there are; "Show more" adds the next page after the last
    // row shown, and the last page offers no more.
    void showMoreAddsTheNextPage() {
        // Three rows over two pages. The first reply gives "b" as next, the tab sends it back as
        // after, and the second reply ends the list with an empty next.
        HttpStub stub;
        DesktopApi api{stub.port(), QStringLiteral("desk")};
        stub.on("GET", "/api/network/provider-services", [](const StubRequest& r) {
            const QString after = r.queryValue(QStringLiteral("after")).value_or(QString());
            auto row = [](const char* id) {
                return Json{{"id", id}, {"status", "ACTIVE"}, {"serviceName", id}};
            };
            // A request without a limit is refused, so the rows appear only if the tab asks for a
            // page size on the first page and on the next one.
            if (r.queryValue(QStringLiteral("limit")).value_or(QString()).isEmpty())
                return StubReply::json({{"message", "A page is asked for"}}, 400);
            if (after.isEmpty())
                return StubReply::json(
                    {{"data", Json::array({row("a"), row("b")})}, {"total", 3}, {"next", "b"}});
            if (after == QLatin1String("b"))
                return StubReply::json(
                    {{"data", Json::array({row("c")})}, {"total", 3}, {"next", ""}});
            // Any other cursor is an error, so a tab that sent back something else than "b" would
            // not reach the third row.
            return StubReply::json({{"message", "Unknown page"}}, 400);
        });
        stub.fallback([](const StubRequest&) { return StubReply::json(Json::array()); });
        ServiceDirectoryTab tab(api);
        tab.show();
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Showing 2 of 3 services")));
        TRY_CLICK(&tab, QStringLiteral("moreOfferings"));
        QTRY_VERIFY(showsText(&tab, QStringLiteral("Showing 3 of 3 services")));
        // The new row is third, behind the two already shown: the page was appended and did not
        // replace them.
        QTRY_VERIFY(tab.rows && tab.rows->size() == 3 && js((*tab.rows)[2], "id") == "c");
        // At the end the button is removed, not just disabled.
        QTRY_VERIFY(!tab.findChild<QWidget*>(QStringLiteral("moreOfferings")));
    }

    // Runs last because it takes the labels away from the whole process. The reset and the missing
    // path must both come before the tab is built, since its filters are what is being checked.
    void withoutItsLabels() {
        resetNetLabels();
        setNetLabelsPath(QStringLiteral("/nonexistent/network_labels.json"));
        auto api = _s.api(_admin);
        ServiceDirectoryTab tab(*api);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.rows && tab.rows->size() == 3, 10000);
        QTRY_VERIFY(!tab.providers.isEmpty());
        // Without labels these three boxes keep a single entry, the one that filters nothing, and
        // the offerings still load.
        for (const char* name : {"filter_status", "filter_availability", "filter_category"}) {
            auto* box = tab.findChild<QComboBox*>(QString::fromLatin1(name));
            QVERIFY(box);
            QCOMPARE(box->count(), 1);
        }
        // The provider types do not depend on the labels file, so this box is full even here.
        QTRY_COMPARE(tab.findChild<QComboBox*>(QStringLiteral("filter_providerType"))->count(), 14);
        // The path is process-wide, so it is put back for whatever is built after this test.
        setNetLabelsPath(QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_labels.json"));
    }
};

// Supplies main with an application object, which the widgets need. The class is declared in a
// source file, so the moc output has to be included below it.
QTEST_MAIN(TestDirectoryTab)
#include "test_directory_tab.moc"
