// A provider's detail against a scripted service: status moves by who may verify (a reason
// asked for, trimmed), a terminated provider read-only, eligibility and credential rows, the
// credential review's bodies, and the services panel's filter, limit, decisions and bulk ids.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit_ui.h"
#include "screens/partners/net_labels.h"
#include "screens/partners/partner_panels.h"
#include "screens/partners/provider_detail.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace partners;

namespace {
// Minimal provider payload in which only networkStatus varies. Both locations are active, so l2
// can be chosen in the upload dialog. The record serves as the GET reply and is also handed
// straight to panels that are built without a ProviderDetail.
Json record(const char* status) {
    return {
        {"id", "p1"},
        {"legalEntityName", "Acacia Clinic"},
        {"tradingName", "Acacia"},
        {"providerType", "CLINIC"},
        {"networkStatus", status},
        {"statusReason", nullptr},
        {"updatedAt", "2026-01-01T00:00:00Z"},
        {"locations", Json::array({{{"id", "l1"}, {"locationName", "Main"}, {"isActive", true}},
                                   {{"id", "l2"}, {"locationName", "Annex"}, {"isActive", true}}})},
        {"representatives", Json::array()}};
}

// One credential for each state the page treats differently: c1 pending, c2 rejected with notes,
// c3 verified. replacedById is null in all three, so none has been superseded. The null method and
// source on c3 are there for the fallback wording checked in eligibilityAndCredentialRows.
Json credentials() {
    return Json::array({{{"id", "c1"},
                         {"credentialType", "FACILITY_LICENCE"},
                         {"verificationStatus", "PENDING"},
                         {"replacedById", nullptr}},
                        {{"id", "c2"},
                         {"credentialType", "PHARMACY_LICENCE"},
                         {"verificationStatus", "REJECTED"},
                         {"replacedById", nullptr},
                         {"verificationNotes", "Blurred"}},
                        {{"id", "c3"},
                         {"credentialType", "FIRE_SAFETY_CERTIFICATE"},
                         {"verificationStatus", "VERIFIED"},
                         {"replacedById", nullptr},
                         {"verificationMethod", nullptr},
                         {"verificationSource", nullptr},
                         {"verifiedAt", "2026-02-03T10:00:00Z"},
                         {"isCurrent", true}}});
}

// The stub must be declared before the api: members are built in declaration order, and the api's
// initializer reads stub.port(). Swapping the two would read the port of an object not yet
// constructed.
struct Fixture {
    HttpStub stub;
    DesktopApi api{stub.port(), QStringLiteral("desk")};
    // These are the replies that the tests start from. A test scripts its own with stub.on, either
    // before building the widget or midway, to change what the next request sees. The provider
    // list is empty by default.
    Fixture(const char* status) {
        api.accessToken = QStringLiteral("t");
        stub.on("GET", "/api/network/providers/p1", StubReply::json(record(status)));
        stub.on("GET", "/api/network/providers/p1/credentials", StubReply::json(credentials()));
        stub.on("GET", "/api/network/providers", StubReply::json(Json::array()));
        // Any request without a script gets an empty object. A test therefore scripts only the
        // replies it depends on, and posts such as transition or verify are still recorded and
        // answered.
        stub.fallback([](const StubRequest&) { return StubReply::json(Json::object()); });
    }
    // Returns matching posts in arrival order, compared by exact path. The list is rebuilt on each
    // call, which lets QTRY_COMPARE poll its size. Requests pile up for the life of the Fixture,
    // so a second post to the same path is seen as size 2 and read at index 1.
    QList<StubRequest> posts(const QByteArray& path) const {
        QList<StubRequest> out;
        for (const StubRequest& r : stub.requests)
            if (r.method == "POST" && r.path == path)
                out << r;
        return out;
    }
};

// Rows differ by index so that counts and filters have one right answer. For example s7 is the
// only LABORATORY row, is ACTIVE because 7 is odd, refuses requests because 7 is not below 3, and
// has a null price. Row 0 alone has a price, and it is zero.
Json serviceRows(int n) {
    Json rows = Json::array();
    for (int i = 0; i < n; ++i)
        rows.push_back({{"id", QStringLiteral("s%1").arg(i).toStdString()},
                        {"serviceName", QStringLiteral("Service %1").arg(i).toStdString()},
                        {"serviceCategory", i == 7 ? "LABORATORY" : "CONSULTATION"},
                        {"status", i % 2 ? "ACTIVE" : "DRAFT"},
                        {"acceptsRequests", i < 3},
                        {"cashPrice", i == 0 ? Json(0) : Json(nullptr)},
                        {"currency", "UGX"}});
    return rows;
}
} // namespace

// Each test builds its own Fixture, so scripted replies and recorded requests never carry over
// from one to the next. Results arrive through the event loop, hence the QTRY_ macros wherever a
// reply or a repaint must land first.
class TestProviderDetail : public QObject {
    Q_OBJECT
    KitSandbox _sandbox;

private Q_SLOTS:
    // Qt Test runs this slot once before the test functions, so the label path is set before any
    // widget is built.
    void initTestCase() {
        partners::setNetLabelsPath(
            QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_labels.json"));
    }

    void platformMovesAndAReason() {
        Fixture f("DRAFT");
        ProviderDetail detail(f.api, QStringLiteral("p1"), true, {}, {});
        detail.show();
        QTRY_VERIFY(detail.provider);
        auto* submit = buttonNamed(&detail, QStringLiteral("move_SUBMIT"));
        QVERIFY(submit);
        // The scripted record changes before the click, because the page may fetch it again as
        // soon as the post is answered. VERIFY can then appear only if the page reloaded after the
        // move.
        f.stub.on("GET", "/api/network/providers/p1", StubReply::json(record("UNDER_REVIEW")));
        TRY_CLICK(&detail, QStringLiteral("move_SUBMIT")); // no dialog: posted at once
        QTRY_COMPARE(f.posts("/api/network/providers/p1/transition").size(), 1);
        // The whole body is compared, so a move that needs no reason must not send a notes key at
        // all, not even an empty one.
        QCOMPARE(f.posts("/api/network/providers/p1/transition")[0].json(),
                 Json({{"action", "SUBMIT"}}));
        QTRY_VERIFY(buttonNamed(&detail, QStringLiteral("move_VERIFY")));

        TRY_CLICK(&detail, QStringLiteral("move_REJECT"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("moveDialog"))));
        // Three blanks count as no reason: the length is judged after trimming, and the OK button
        // stays disabled.
        QVERIFY(typeInto(dialog, QStringLiteral("moveReason"), QStringLiteral("   ")));
        QTRY_VERIFY(!canClick(dialog, QStringLiteral("dialogOk")));
        // The blanks around the text check that the trimmed reason is what gets sent: "  Licence
        // forged " becomes "Licence forged" in the body.
        QVERIFY(
            typeInto(dialog, QStringLiteral("moveReason"), QStringLiteral("  Licence forged ")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        // The count is 2 because the earlier SUBMIT is still in the recorded list.
        QTRY_COMPARE(f.posts("/api/network/providers/p1/transition").size(), 2);
        QCOMPARE(f.posts("/api/network/providers/p1/transition")[1].json(),
                 Json({{"action", "REJECT"}, {"notes", "Licence forged"}}));
    }

    void terminatedIsReadOnly() {
        Fixture f("TERMINATED");
        ProviderDetail detail(f.api, QStringLiteral("p1"), true, {}, {});
        detail.show();
        QTRY_VERIFY(detail.provider);
        QTRY_VERIFY(
            showsText(&detail, QStringLiteral("No further actions: this provider's record is "
                                              "closed and is kept for history.")));
        QTRY_VERIFY(!buttonNamed(&detail, QStringLiteral("saveProfile")));
        QTRY_VERIFY(!detail.findChild<QCheckBox*>(QStringLiteral("directoryOptOut"))->isEnabled());
        QTRY_VERIFY(!buttonNamed(&detail, QStringLiteral("inviteRepresentative")));
        // The link button stays on a closed record but is disabled, unlike saveProfile, which is
        // not there at all. Its presence is checked first because the next line dereferences the
        // pointer, and a failed QTRY_VERIFY leaves the test.
        QTRY_VERIFY(buttonNamed(&detail, QStringLiteral("saveLink")));
        QTRY_VERIFY(!buttonNamed(&detail, QStringLiteral("saveLink"))->isEnabled());
        TRY_CLICK(&detail, QStringLiteral("section_locations"));
        QVERIFY(!buttonNamed(&detail, QStringLiteral("addLocation")));
        QVERIFY(!buttonNamed(&detail, QStringLiteral("editLocation_l1")));
        TRY_CLICK(&detail, QStringLiteral("section_credentials"));
        QVERIFY(!buttonNamed(&detail, QStringLiteral("uploadCredential")));
        QVERIFY(!buttonNamed(&detail, QStringLiteral("renewCredential_c2")));
        // Closing the record removes upload and renewal, yet a credential can still be opened, and
        // staff can still review the pending one.
        QVERIFY(buttonNamed(&detail, QStringLiteral("viewCredential_c1")));
        QVERIFY(buttonNamed(&detail, QStringLiteral("reviewCredential_c1")));
    }

    void eligibilityAndCredentialRows() {
        Fixture f("ACTIVE");
        // The false here stands for a viewer who is not staff, which is why the review button is
        // expected to be missing further down.
        ProviderDetail detail(f.api, QStringLiteral("p1"), false, {}, {});
        detail.show();
        QTRY_VERIFY(detail.provider);
        // The record itself says ACTIVE, but the fixture scripts no eligibility data. The badge
        // must not turn positive on the status alone.
        QTRY_COMPARE(detail.findChild<QLabel*>(QStringLiteral("eligibilityBadge"))->text(),
                     QStringLiteral("Not active yet"));
        TRY_CLICK(&detail, QStringLiteral("section_eligibility"));
        QTRY_VERIFY(detail.findChild<QLabel*>(QStringLiteral("ineligibleMark")));
        QVERIFY(showsText(&detail,
                          QStringLiteral("No credentials are required by the current policy.")));
        // With no eligibility data to grant them, all three capabilities must read as refused
        // rather than blank.
        for (const char* cap :
             {"cap_canAppearInNetwork", "cap_canReceiveNewReferrals", "cap_canAcceptNewPatients"})
            QCOMPARE(detail.findChild<QLabel*>(QString::fromLatin1(cap))->text(),
                     QStringLiteral("No"));

        TRY_CLICK(&detail, QStringLiteral("section_credentials"));
        QVERIFY(!buttonNamed(&detail, QStringLiteral("reviewCredential_c1"))); // not staff
        QVERIFY(!buttonNamed(&detail, QStringLiteral("renewCredential_c1")));  // pending
        // The button's wording follows the credential's state: the rejected c2 is replaced, the
        // verified c3 is renewed, and the pending c1 offers neither.
        QCOMPARE(buttonNamed(&detail, QStringLiteral("renewCredential_c2"))->text(),
                 QStringLiteral("Replace"));
        QCOMPARE(buttonNamed(&detail, QStringLiteral("renewCredential_c3"))->text(),
                 QStringLiteral("Renew"));
        QVERIFY(showsText(&detail, QStringLiteral("Rejected: Blurred")));
        // The timestamp is cut to its date, and with both method and source null the text falls
        // back to "by review".
        QVERIFY(showsText(&detail, QStringLiteral("Verified 2026-02-03 by review")));
        QVERIFY(showsText(&detail, QStringLiteral("Fire safety certificate")));

        // A renewal keeps its type, names the earlier credential and the chosen location.
        f.stub.on("POST", "/api/network/providers/p1/credentials", StubReply::json({{"id", "c4"}}));
        TRY_CLICK(&detail, QStringLiteral("renewCredential_c3"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("uploadDialog"))));
        // A type other than c3's own is picked on purpose. The body checked below must still carry
        // FIRE_SAFETY_CERTIFICATE.
        QVERIFY(choose(dialog, QStringLiteral("uploadType"), QStringLiteral("OTHER")));
        QVERIFY(choose(dialog, QStringLiteral("uploadLocation"), QStringLiteral("l2")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_COMPARE(f.posts("/api/network/providers/p1/credentials").size(), 1);
        // The upload is a multipart form, not JSON, so the raw bytes are searched.
        const QByteArray body = f.posts("/api/network/providers/p1/credentials")[0].body;
        QVERIFY(body.contains("FIRE_SAFETY_CERTIFICATE"));
        // In a multipart body a blank line separates a part's headers from its value. Matching
        // from the field name through the closing line break proves the value is exactly c3, not
        // merely something that contains it.
        QVERIFY(body.contains("name=\"replacesCredentialId\"\r\n\r\nc3\r\n"));
        QVERIFY(body.contains("name=\"locationId\"\r\n\r\nl2\r\n"));
        // A date the user never set is left out of the form rather than sent empty.
        QVERIFY(!body.contains("issuedDate"));
    }

    void reviewBodies() {
        Fixture f("UNDER_REVIEW");
        ProviderDetail detail(f.api, QStringLiteral("p1"), true, {}, {});
        detail.show();
        QTRY_VERIFY(detail.provider);
        TRY_CLICK(&detail, QStringLiteral("section_credentials"));
        TRY_CLICK(&detail, QStringLiteral("reviewCredential_c1"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("reviewDialog"))));
        QVERIFY(showsText(dialog, QStringLiteral("No. — · expires —"))); // no provider name
        QVERIFY(typeInto(dialog, QStringLiteral("reviewNotes"), QStringLiteral("  ")));
        // Rejecting needs notes that are more than blanks. Verifying does not, so the same two
        // blanks are let through by the OK button on the next line.
        QVERIFY(!canClick(dialog, QStringLiteral("reviewReject")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_COMPARE(f.posts("/api/network/provider-credentials/c1/verify").size(), 1);
        // Notes of blanks are sent as typed; an empty source is left out.
        QCOMPARE(f.posts("/api/network/provider-credentials/c1/verify")[0].json(),
                 Json({{"method", "DOCUMENT_REVIEW"}, {"notes", "  "}}));
        // The first dialog stays open until the verify reply lands; a second one opened
        // before that would be mistaken for it, which is then deleted under the test.
        QTRY_VERIFY(!visibleDialog(QStringLiteral("reviewDialog")));

        TRY_CLICK(&detail, QStringLiteral("reviewCredential_c1"));
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("reviewDialog"))));
        // The refusal is scripted before the click. A 403 must leave the dialog open with the
        // service's own message shown.
        f.stub.on("POST", "/api/network/provider-credentials/c1/reject",
                  StubReply::json({{"message", "Only platform staff decide"}}, 403));
        QVERIFY(typeInto(dialog, QStringLiteral("reviewNotes"), QStringLiteral("Expired stamp")));
        // The box starts ticked: one click on it leads to requestReplacement being false in the
        // body below.
        clickOn(dialog->findChild<QCheckBox*>(QStringLiteral("reviewReplacement")));
        TRY_CLICK(dialog, QStringLiteral("reviewReject"));
        QTRY_VERIFY(showsText(dialog, QStringLiteral("Error: Only platform staff decide")));
        QVERIFY(dialog->isVisible()); // the notes stay
        QCOMPARE(f.posts("/api/network/provider-credentials/c1/reject")[0].json(),
                 Json({{"notes", "Expired stamp"}, {"requestReplacement", false}}));
        clickNamed(dialog, QStringLiteral("dialogCancel"));
    }

    void servicesFilterLimitAndBulk() {
        Fixture f("ACTIVE");
        // 250 rows exceed the first limit of 100 but fit within the next one of 300. The button
        // therefore first reads "150 left" and is gone after a single click.
        f.stub.on("GET", "/api/network/providers/p1/services",
                  StubReply::json({{"data", serviceRows(250)}}));
        f.stub.on("GET", "/api/network/providers/p1/booking-participation",
                  StubReply::json({{"acceptingBookings", false},
                                   {"networkEnabled", true},
                                   {"verified", true},
                                   {"status", "NOT_ACCEPTED"}}));
        f.stub.on("POST", "/api/network/providers/p1/services/remove",
                  StubReply::json({{"removed", 5}, {"kept", 2}}));
        ProviderServicesPanel panel(f.api, QStringLiteral("p1"));
        panel.setProvider(jl(record("ACTIVE")["locations"]), false);
        panel.show();
        QTRY_VERIFY(panel.rowsLoaded);
        QTRY_VERIFY(panel.participation);
        QTRY_VERIFY(showsText(&panel, QStringLiteral("Status: not accepted.")));
        QTRY_COMPARE(buttonNamed(&panel, QStringLiteral("showMore"))->text(),
                     QStringLiteral("Show more (150 left)"));
        // Only rows 0 to 2 accept requests. The count covers every loaded row, not just the 100 on
        // screen.
        QTRY_VERIFY(showsText(&panel, QStringLiteral("3 allow online booking")));
        // A price of zero is a real price and is shown as such. Code that tests the amount for
        // truth instead of null would lose it.
        QCOMPARE(panel.list()->recordModel()->cells(0)[3].text, QStringLiteral("0 UGX"));
        QCOMPARE(panel.list()->records().size(), 100);
        TRY_CLICK(&panel, QStringLiteral("showMore"));
        QTRY_VERIFY(!buttonNamed(&panel, QStringLiteral("showMore")));
        QCOMPARE(panel.limit, 300);
        QCOMPARE(panel.list()->records().size(), 250);

        // The removal names every filtered row, not only those on screen.
        TRY_CLICK(&panel, QStringLiteral("bulkRemove"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("confirmDialog"))));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_COMPARE(f.posts("/api/network/providers/p1/services/remove").size(), 1);
        QCOMPARE(f.posts("/api/network/providers/p1/services/remove")[0].json()["ids"].size(),
                 250u);
        // The numbers come from the service's reply, not from the 250 ids sent: the service may
        // keep some services.
        QTRY_VERIFY(Toaster::recent().contains(
            QStringLiteral("5 removed, 2 kept because they are in use")));

        // The search trims and ignores case, so "  LAB " finds s7 through its category LABORATORY.
        // No service name contains those letters.
        QVERIFY(typeInto(&panel, QStringLiteral("serviceSearch"), QStringLiteral("  LAB ")));
        QTRY_COMPARE(panel.shown().size(), 1);
        // A new search puts the limit back from 300 to 100.
        QCOMPARE(panel.limit, 100);
        QVERIFY(showsText(&panel, QStringLiteral("1 of 250")));
        // s7 accepts no requests, so a count over the filtered rows would give 0. Staying at 3
        // shows that the summary ignores the search.
        QTRY_VERIFY(showsText(&panel, QStringLiteral("3 allow online booking")));
        QCOMPARE(buttonNamed(&panel, QStringLiteral("bulkRemove"))->text(),
                 QStringLiteral("Remove all matching (1)"));

        // A decision reloads; a closed record keeps decisions but no list changes.
        panel.list()->onTap(0, panel.list()->records()[0]); // the row's actions
        // With the filter still on, the first record is s7, and as an ACTIVE row it offers
        // deactivate.
        TRY_CLICK(&panel, QStringLiteral("deactivate_s7"));
        QTRY_COMPARE(f.posts("/api/network/provider-services/s7/deactivate").size(), 1);
        // record() gives the same locations for any status, so the second argument alone marks the
        // provider as closed here.
        panel.setProvider(jl(record("TERMINATED")["locations"]), true);
        QVERIFY(!buttonNamed(&panel, QStringLiteral("addService")));
        QVERIFY(!buttonNamed(&panel, QStringLiteral("bulkRemove")));
        QVERIFY(!buttonNamed(&panel, QStringLiteral("visibility_s7")));
        QVERIFY(buttonNamed(&panel, QStringLiteral("edit_s7")));
    }

    // Checks both sides of the limit after trimming: " ab " leaves two characters and keeps OK
    // disabled, while " abc " leaves three and is sent as "abc".
    void serviceRejectNeedsThreeCharacters() {
        Fixture f("ACTIVE");
        Json rows =
            Json::array({{{"id", "s1"}, {"serviceName", "X-ray"}, {"status", "PENDING_APPROVAL"}}});
        f.stub.on("GET", "/api/network/providers/p1/services", StubReply::json({{"data", rows}}));
        ProviderServicesPanel panel(f.api, QStringLiteral("p1"));
        panel.show();
        QTRY_VERIFY(panel.list());
        panel.list()->onTap(0, panel.list()->records()[0]);
        TRY_CLICK(&panel, QStringLiteral("reject_s1"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("rejectServiceDialog"))));
        QVERIFY(typeInto(dialog, QStringLiteral("rejectReason"), QStringLiteral(" ab ")));
        QTRY_VERIFY(!canClick(dialog, QStringLiteral("dialogOk")));
        QVERIFY(typeInto(dialog, QStringLiteral("rejectReason"), QStringLiteral(" abc ")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_COMPARE(f.posts("/api/network/provider-services/s1/reject").size(), 1);
        QCOMPARE(f.posts("/api/network/provider-services/s1/reject")[0].json(),
                 Json({{"reason", "abc"}}));
    }

    void offerDialogFillsAndSends() {
        Fixture f("ACTIVE");
        f.stub.on("GET", "/api/network/providers/p1/services",
                  StubReply::json({{"data", Json::array()}}));
        // The only catalogue entry is inactive, which brings up the notice that everything is
        // switched off and leaves the provider's own service as the one choice.
        f.stub.on(
            "GET", "/api/network/service-catalog",
            StubReply::json(
                {{"data", Json::array({{{"id", "cat1"}, {"name", "X-ray"}, {"active", false}}})}}));
        // The price arrives as text. It fills the price field unchanged and must leave as a number
        // in the posted body.
        f.stub.on("GET", "/api/network/internal-services",
                  StubReply::json({{"data", Json::array({{{"id", "own1"},
                                                          {"name", "CBC"},
                                                          {"category", "LAB"},
                                                          {"price", "15000"}}})}}));
        f.stub.on("POST", "/api/network/providers/p1/services",
                  StubReply::json({{"id", "s9"}}, 201));
        ProviderServicesPanel panel(f.api, QStringLiteral("p1"));
        // The inactive location comes first, so simply taking the first entry would fail. l1 has
        // no isActive key and must count as active.
        panel.setProvider(JsonList{{{"id", "l0"}, {"locationName", "Closed"}, {"isActive", false}},
                                   {{"id", "l1"}, {"locationName", "Main"}}},
                          false);
        panel.show();
        QTRY_VERIFY(buttonNamed(&panel, QStringLiteral("addService")));
        TRY_CLICK(&panel, QStringLiteral("addService"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("offerDialog"))));
        QVERIFY(!canClick(dialog, QStringLiteral("dialogOk"))); // no service chosen yet
        QVERIFY(showsText(dialog, QStringLiteral("Every service in the catalogue is switched off. "
                                                 "Turn one on in Service Catalog first.")));
        QVERIFY(choose(dialog, QStringLiteral("offerOwn"), QStringLiteral("own1")));
        QTRY_COMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("offer_cashPrice"))->text(),
                     QStringLiteral("15000"));
        QVERIFY(typeInto(dialog, QStringLiteral("offer_turnaround"), QStringLiteral("3")));
        QVERIFY(choose(dialog, QStringLiteral("offerUnit"), QStringLiteral("DAYS")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_COMPARE(f.posts("/api/network/providers/p1/services").size(), 1);
        const Json body = f.posts("/api/network/providers/p1/services")[0].json();
        QCOMPARE(body["internalServiceId"], Json("own1"));
        // An offer built on the provider's own service names that service only; the catalogue key
        // must be absent, not null.
        QVERIFY(!body.contains("catalogServiceId"));
        QCOMPARE(body["locationId"], Json("l1")); // the first active location
        QCOMPARE(body["cashPrice"], Json(15000.0));
        // Nobody typed a currency, so the dialog has to supply UGX itself.
        QCOMPARE(body["currency"], Json("UGX"));
        QCOMPARE(body["estimatedTurnaroundValue"], Json(3.0));
        QCOMPARE(body["estimatedTurnaroundUnit"], Json("DAYS"));
    }

    void hospitalLinkNeverOffersItself() {
        Fixture f("ACTIVE");
        // The reply includes p1, the provider being edited. The panel must drop it, which leaves
        // h1 as the single hospital.
        f.stub.on(
            "GET", "/api/network/providers",
            StubReply::json(Json::array({{{"id", "p1"}, {"legalEntityName", "Acacia Clinic"}},
                                         {{"id", "h1"}, {"legalEntityName", "Mulago Hospital"}}})));
        f.stub.on("PUT", "/api/network/providers/p1/institution", StubReply::json(Json::object()));
        bool changed = false;
        Json provider = record("ACTIVE");
        // This parent id is not in the provider list, as happens when a link points to a record
        // the list does not return.
        provider["parentProviderId"] = "gone";
        InstitutionLinkPanel panel(f.api, provider, false, [&changed] { changed = true; });
        panel.show();
        QTRY_COMPARE(panel.hospitals.size(), 1);
        auto* pick = panel.findChild<QComboBox*>(QStringLiteral("linkHospital"));
        // Two entries: "Not linked" and h1.
        QTRY_COMPARE(pick->count(), 2);
        QCOMPARE(pick->currentIndex(), 0); // a stored link the list lacks shows "Not linked"
        // Nothing new has been picked, so there is nothing to save. Removal stays possible because
        // the record still holds a parent, even one the list cannot show.
        QTRY_VERIFY(!canClick(&panel, QStringLiteral("saveLink")));
        QTRY_VERIFY(canClick(&panel, QStringLiteral("removeLink")));
        QVERIFY(choose(&panel, QStringLiteral("linkHospital"), QStringLiteral("h1")));
        TRY_CLICK(&panel, QStringLiteral("saveLink"));
        // The callback fires once the save has gone through, so waiting for it ensures the PUT is
        // already recorded when the loop below looks for it.
        QTRY_VERIFY(changed);
        StubRequest put;
        // Fixture::posts only matches POST, so the PUT is picked out by hand; if there were
        // several, the last would win.
        for (const StubRequest& r : f.stub.requests)
            if (r.method == "PUT")
                put = r;
        // The ownership type was never chosen in the test, and the record has none, so
        // HOSPITAL_OWNED is the panel's default.
        QCOMPARE(put.json(),
                 Json({{"parentProviderId", "h1"}, {"ownershipType", "HOSPITAL_OWNED"}}));
    }

    void requirementsSaveTheTypedDays() {
        Fixture f("ACTIVE");
        f.stub.on("GET", "/api/network/provider-requirements",
                  StubReply::json({{"isDefault", true},
                                   {"rows", Json::array({{{"id", "r1"},
                                                          {"providerType", "CLINIC"},
                                                          {"credentialType", "FACILITY_LICENCE"},
                                                          {"requiredForActivation", true},
                                                          {"mustHaveExpiryDate", false},
                                                          {"warningDays", {30, 7}}}})}}));
        f.stub.on("PUT", "/api/network/provider-requirements", StubReply::json(Json::object()));
        bool saved = false;
        RequirementsEditor editor(f.api, [&saved] { saved = true; });
        editor.show();
        QTRY_VERIFY(editor.rows);
        // The label texts are joined in order and matched from the start, so the notice about the
        // built-in policy must be the first label in the editor.
        QTRY_VERIFY(labelTexts(&editor)
                        .join(QLatin1Char('|'))
                        .startsWith(QStringLiteral("Showing the built-in starting policy")));
        // The text is split at commas and each piece trimmed. The empty piece, "abc", -5 and 0 are
        // dropped, as only positive whole numbers count. 30, 7 and 7 remain: the order is kept and
        // repeats are not merged.
        QVERIFY(typeInto(&editor, QStringLiteral("reqDays0"), QStringLiteral("30,,abc,-5,0,7 ,7")));
        // The entry with empty data stands for no particular provider type and is sent as null,
        // not as an empty string.
        QVERIFY(choose(&editor, QStringLiteral("reqType0"), QString()));
        TRY_CLICK(&editor, QStringLiteral("saveRequirements"));
        QTRY_VERIFY(saved);
        StubRequest put;
        for (const StubRequest& r : f.stub.requests)
            if (r.method == "PUT")
                put = r;
        // The row's id is not sent back, and active is sent as true although the loaded row had no
        // such key. The exact comparison would catch any extra field.
        QCOMPARE(put.json(), Json({{"rows", Json::array({{{"providerType", nullptr},
                                                          {"credentialType", "FACILITY_LICENCE"},
                                                          {"requiredForActivation", true},
                                                          {"mustHaveExpiryDate", false},
                                                          {"active", true},
                                                          {"warningDays", {30, 7, 7}}}})}}));
    }
};

// The macro supplies main() with an application object and runs the slots. The .moc include after
// it is needed because a Q_OBJECT class defined in a .cpp must have its generated code compiled in
// the same unit.
QTEST_MAIN(TestProviderDetail)
#include "test_provider_detail.moc"
