// Schemes, memberships and claims against the real service: the registry's form, filter,
// switch and credit account; enrolling and suspending; the claim wizard and a claim's course.
#include "api/desktop_api.h"
#include "screens/billing/schemes_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// Gives an empty string when the root or the label is missing, so a polling comparison can go on
// waiting while a screen rebuilds its widgets, where a direct text() call would dereference null.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
// The explicit get throws if the id is not a string, so a malformed reply stops the test here and
// not at a later URL built from it.
QString sid(const Json& r) {
    return QString::fromStdString(r["id"].get<std::string>());
}
// Picks the scheme whose name holds the text, typed in capitals as a user might.
void pick(QWidget* tab, const QString& part) {
    // The selector opens a dialog of its own, and the search must narrow it to exactly one row
    // before the click. Schemes made by earlier tests are still in the service, so each caller
    // passes a text that only its own scheme's name holds, such as "claims c" for Claims Cover.
    TRY_CLICK(tab, "schemeSelector");
    QDialog* d = nullptr;
    QTRY_VERIFY((d = visibleDialog("pickSchemeDialog")));
    typeInto(d, "pickSchemeSearch", part.toUpper());
    QTRY_VERIFY(buttonNamed(d, "pickScheme0"));
    QTRY_VERIFY(!buttonNamed(d, "pickScheme1"));
    clickOn(buttonNamed(d, "pickScheme0"));
}
} // namespace

// The tests share one running service, and what one test creates stays there for the next. QtTest
// runs the slots in the order they are declared, and theRegistry counts on being first: it expects
// exactly one scheme in the heading after creating one. Later tests create a scheme of their own
// and reach it by name through pick().
class TestSchemesScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

    // An invoice of a new patient, its total split between the patient and the scheme.
    Json splitInvoice(const char* first, double total, double schemePortion, const Json& scheme) {
        // The service is built up in the order its records depend on each other: the visit needs
        // the patient's id, the invoice the visit's, and the item and the payers the invoice's.
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", first}, {"lastName", "Otim"}, {"sex", "M"}});
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        _s.request("POST", "/api/invoices/" + sid(inv) + "/items",
                   {{"description", "Scan"}, {"unitPrice", total}});
        // The scheme's row is always sent; its portion is what a claim later collects, while the
        // patient's part stays out of the claim.
        Json payers = Json::array({{{"payerType", "SCHEME"},
                                    {"schemeId", scheme["id"]},
                                    {"portionAmount", schemePortion}}});
        // A patient row is added only when something is left to pay. For 3000.5 with a scheme
        // portion of 1000.5 the patient gets 2000; for 2000 with 2000 the scheme is the only
        // payer.
        if (total > schemePortion)
            payers.push_back({{"payerType", "PATIENT"}, {"portionAmount", total - schemePortion}});
        _s.request("PUT", "/api/invoices/" + sid(inv) + "/payers", {{"payers", payers}});
        // This is the reply from creating the invoice, taken before the item and the payers were
        // added, so callers should use its id and not its amounts.
        return inv;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start() so that the variable is already in the environment when the service
        // comes up. The paging test later posts to a route under /api/test.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
    }

    void theRegistry() {
        KitSandbox sandbox;
        _s.request("POST", "/api/schemes",
                   {{"name", "Org Wide Cover"}, {"contactEmail", "a@b.ug"}});
        auto api = _s.api(_s.adminToken);
        SchemesScreen screen(*api);
        screen.resize(1200, 900);
        screen.show();
        auto* tab = screen.findChild<SchemesTab*>();
        // The sites have to be loaded as well as the schemes, because both the form and the filter
        // below choose a site by its id.
        QTRY_VERIFY(tab && !tab->loading && !tab->sites.isEmpty());
        QTRY_COMPARE(labelText(tab, "schemesHeading"), QStringLiteral("Scheme Registry (1)"));
        QTRY_VERIFY(showsText(tab, QStringLiteral("a@b.ug")));
        // A dash stands for a scheme without a credit account; once an account exists, the balance
        // reads UGX 0 instead.
        QTRY_COMPARE(labelText(tab, "schemeBalance0"), QStringLiteral("—"));

        // Blanks alone keep the action off; the name goes with its leading blanks.
        TRY_CLICK(tab, "addScheme");
        QDialog* form = nullptr;
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        typeInto(form, "schemeName", "   ");
        QTRY_VERIFY(!buttonNamed(form, "dialogOk")->isEnabled());
        // The text replaces the three blanks typed before, so the name has exactly two leading
        // blanks, and the search through the stored schemes below must match them.
        typeInto(form, "schemeName", "  Site Care");
        QVERIFY(choose(form, "schemeType", "CORPORATE"));
        QVERIFY(choose(form, "schemeSite", _s.siteId));
        QVERIFY(choose(form, "schemeCycle", "QUARTERLY"));
        QTRY_VERIFY(buttonNamed(form, "dialogOk")->isEnabled());
        QCOMPARE(buttonNamed(form, "dialogOk")->text(), QStringLiteral("Create Scheme"));
        clickOn(buttonNamed(form, "dialogOk"));
        QTRY_COMPARE(labelText(tab, "schemesHeading"), QStringLiteral("Scheme Registry (2)"));
        const Json all = _s.request("GET", "/api/schemes")["data"];
        // If no scheme matches, made stays null and the comparisons below fail on null values.
        Json made;
        for (const Json& s : all)
            if (s["name"] == Json("  Site Care"))
                made = s;
        QCOMPARE(made["type"], Json("CORPORATE"));
        QCOMPARE(made["billing_cycle"], Json("QUARTERLY"));
        QCOMPARE(made["site_id"], Json(_s.siteId.toStdString()));

        // The site filter hides organisation-wide schemes.
        QVERIFY(choose(tab, "schemesSite", _s.siteId));
        QTRY_COMPARE(labelText(tab, "schemesHeading"), QStringLiteral("Scheme Registry (1)"));
        QVERIFY(!showsText(tab, QStringLiteral("Org Wide Cover")));

        // Switched off, then a credit account with an empty limit.
        TRY_CLICK(tab, "schemeToggle0");
        // Waiting for the label shows that the row has been refreshed, so the button's new text
        // can then be compared without polling.
        QTRY_COMPARE(labelText(tab, "schemeStatus0"), QStringLiteral("Inactive"));
        QCOMPARE(buttonNamed(tab, "schemeToggle0")->text(), QStringLiteral("Activate"));
        TRY_CLICK(tab, "schemeCredit0");
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        // Confirming with nothing typed still opens an account: the balance changes from a dash to
        // UGX 0, while the limit stays a dash because none was set. The scheme is inactive by now,
        // which does not prevent it.
        clickOn(buttonNamed(form, "dialogOk"));
        QTRY_COMPARE(labelText(tab, "schemeBalance0"), QStringLiteral("UGX 0"));
        QCOMPARE(labelText(tab, "schemeLimit0"), QStringLiteral("—"));
        TRY_CLICK(tab, "schemeCredit0");
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        // The same action on a scheme that already has an account sets its limit.
        typeInto(form, "creditLimit", "500000");
        clickOn(buttonNamed(form, "dialogOk"));
        QTRY_COMPARE(labelText(tab, "schemeLimit0"), QStringLiteral("UGX 500,000"));

        // A cashier may not register schemes.
        const QString cashier = _s.signIn("CASHIER");
        try {
            _s.request("POST", "/api/schemes", {{"name", "X"}}, cashier);
            QFAIL("a cashier registered a scheme");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 403);
        }
    }

    void membershipsEnrolledAndSuspended() {
        KitSandbox sandbox;
        const Json scheme = _s.request("POST", "/api/schemes", {{"name", "Members Plan"}});
        const Json old =
            _s.request("POST", "/api/patients", {{"firstName", "Esther"}, {"lastName", "Aber"}});
        // The expiry date lies in the past, so this membership shows as EXPIRED without anyone
        // having changed its status.
        _s.request("POST", "/api/patients/" + sid(old) + "/schemes",
                   {{"schemeId", scheme["id"]}, {"memberNo", "M-1"}, {"expiryDate", "2020-01-31"}});
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Zawadi"}, {"lastName", "Nakato"}});
        auto api = _s.api(_s.adminToken);
        SchemesScreen screen(*api);
        screen.resize(1200, 900);
        screen.show();
        TRY_CLICK(&screen, "webTab1");
        MembershipsTab* tab = nullptr;
        // The tab is looked up again on each poll, and the null check comes first so that schemes
        // is read only once the tab exists.
        QTRY_VERIFY((tab = screen.findChild<MembershipsTab*>()) && !tab->schemes.isEmpty());
        pick(tab, "members");
        QTRY_COMPARE(labelText(tab, "memberStatus0"), QStringLiteral("EXPIRED"));
        // An expired membership offers neither suspending nor reactivating.
        QVERIFY(!buttonNamed(tab, "memberAction0"));
        // The row shows the first eight characters of the patient's id followed by an ellipsis,
        // not the name.
        QCOMPARE(labelText(tab, "memberPatient0"), sid(old).left(8) + "…");

        // One letter searches nothing; the action waits for a patient to be tapped.
        TRY_CLICK(tab, "assignPatient");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        typeInto(d, "assignSearch", "Z");
        // A fixed wait is needed because a polled check for a missing row would pass at once,
        // before a search had time to answer.
        QTest::qWait(50);
        QVERIFY(!buttonNamed(d, "assignPatient0"));
        typeInto(d, "assignSearch", "Zawadi");
        QTRY_VERIFY(buttonNamed(d, "assignPatient0"));
        // A search result alone selects nobody, even when it is the only one.
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "assignPatient0"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        // The expired membership keeps row 0, so the new one is row 1 and the numbered names below
        // refer to it.
        QTRY_VERIFY(buttonNamed(tab, "memberAction1"));
        QTRY_COMPARE(labelText(tab, "memberStatus1"), QStringLiteral("ACTIVE"));
        QTRY_VERIFY(showsText(tab, QStringLiteral("None")));
        const Json mine = _s.request("GET", "/api/patients/" + sid(p) + "/schemes")["data"][0];
        QCOMPARE(mine["memberNo"], Json(""));
        // No expiry date was entered, so null is stored, and a membership without an expiry counts
        // as ACTIVE.
        QCOMPARE(mine["expiryDate"], Json());

        // Twice is refused; suspending and reactivating go by the membership alone.
        QTRY_VERIFY(!visibleDialog("kitDialog"));
        TRY_CLICK(tab, "assignPatient");
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        typeInto(d, "assignSearch", "Zawadi");
        QTRY_VERIFY(buttonNamed(d, "assignPatient0"));
        clickOn(buttonNamed(d, "assignPatient0"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        // The refusal is shown inside the dialog, which stays open and has to be cancelled before
        // the list can be used again.
        QTRY_VERIFY(showsText(d, QStringLiteral("Error: Zawadi Nakato is already a member of "
                                                "Members Plan.")));
        clickOn(buttonNamed(d, "dialogCancel"));
        TRY_CLICK(tab, "memberAction1");
        // The same button serves both directions: it suspends an ACTIVE membership and reactivates
        // a SUSPENDED one, and its text follows the status.
        QTRY_COMPARE(labelText(tab, "memberStatus1"), QStringLiteral("SUSPENDED"));
        QCOMPARE(buttonNamed(tab, "memberAction1")->text(), QStringLiteral("Reactivate"));
        TRY_CLICK(tab, "memberAction1");
        QTRY_COMPARE(labelText(tab, "memberStatus1"), QStringLiteral("ACTIVE"));
    }

    void claimsBatchedAndMovedOn() {
        KitSandbox sandbox;
        const Json scheme = _s.request("POST", "/api/schemes", {{"name", "Claims Cover"}});
        // The scheme owes 1000.5 on this invoice and 2000 on the next, together 3000.5, which the
        // screen rounds to UGX 3,001. The half also shows that the patient's 2000 is left out of
        // the claim.
        const Json first = splitInvoice("Okello", 3000.5, 1000.5, scheme);
        splitInvoice("Akello", 2000, 2000, scheme);
        auto api = _s.api(_s.adminToken);
        SchemesScreen screen(*api);
        screen.resize(1200, 900);
        screen.show();
        TRY_CLICK(&screen, "webTab2");
        ClaimsTab* tab = nullptr;
        QTRY_VERIFY((tab = screen.findChild<ClaimsTab*>()) && !tab->schemes.isEmpty());
        pick(tab, "claims c");
        QTRY_VERIFY(tab->findChild<QWidget*>("claimsEmpty"));

        TRY_CLICK(tab, "createClaim");
        QDialog* w = nullptr;
        QTRY_VERIFY((w = visibleDialog("claimWizard")));
        // Numbering starts at 0, so the second tick box means both invoices have arrived; ticking
        // all any earlier could miss one.
        QTRY_VERIFY(w->findChild<QCheckBox*>("wizardTick1"));
        QTRY_VERIFY(!buttonNamed(w, "wizardCreate")->isEnabled());
        // The header box selects all, and again clears them.
        w->findChild<QCheckBox*>("wizardAll")->click();
        QTRY_COMPARE(labelText(w, "wizardTotal"), QStringLiteral("UGX 3,001"));
        QVERIFY(w->findChild<QCheckBox*>("wizardAll")->isChecked());
        QCOMPARE(buttonNamed(w, "wizardCreate")->text(),
                 QStringLiteral("Batch & Create Claim (2 invoices)"));
        // Clearing one row must clear the header box too, since it stands for a full selection.
        w->findChild<QCheckBox*>("wizardTick0")->click();
        QTRY_COMPARE(labelText(w, "wizardSelected"), QStringLiteral("Selected: 1 of 2 invoices"));
        QVERIFY(!w->findChild<QCheckBox*>("wizardAll")->isChecked());
        // From a partial selection the header box selects the rest, and only from a full one does
        // the next click clear everything.
        w->findChild<QCheckBox*>("wizardAll")->click();
        QTRY_COMPARE(labelText(w, "wizardSelected"), QStringLiteral("Selected: 2 of 2 invoices"));
        QVERIFY(w->findChild<QCheckBox*>("wizardAll")->isChecked());
        w->findChild<QCheckBox*>("wizardAll")->click();
        QTRY_COMPARE(labelText(w, "wizardSelected"), QStringLiteral("Selected: 0 of 2 invoices"));
        QVERIFY(!buttonNamed(w, "wizardCreate")->isEnabled());
        // A tap on the row ticks it.
        clickOn(w->findChild<QWidget*>("wizardRow0"));
        QTRY_COMPARE(labelText(w, "wizardSelected"), QStringLiteral("Selected: 1 of 2 invoices"));
        // With row 0 ticked by the tap, this completes the selection, so the claim is created from
        // both invoices.
        w->findChild<QCheckBox*>("wizardTick1")->click();
        QTRY_COMPARE(labelText(w, "wizardTotal"), QStringLiteral("UGX 3,001"));
        clickOn(buttonNamed(w, "wizardCreate"));
        QTRY_VERIFY(!visibleDialog("claimWizard"));
        QTRY_COMPARE(labelText(tab, "claimStatus0"), QStringLiteral("DRAFT"));
        QCOMPARE(labelText(tab, "claimTotal0"), QStringLiteral("UGX 3,001"));
        // A draft has no submission date yet, so a hyphen is shown.
        QCOMPARE(labelText(tab, "claimSubmitted0"), QStringLiteral("-"));

        // The claim opens on its invoices; a portion is claimed once.
        TRY_CLICK(tab, "claimRow0");
        QTRY_VERIFY(tab->findChild<QWidget*>("claimItems"));
        QTRY_VERIFY(showsText(tab, QStringLiteral("Invoices in this claim (2):")));
        try {
            // The first invoice's scheme portion is already in the draft claim, so batching it
            // again conflicts and gives 409, even though that claim has not been submitted.
            _s.request("POST", "/api/claims/batch",
                       {{"schemeId", scheme["id"]}, {"invoiceIds", {first["id"]}}});
            QFAIL("a claimed portion was claimed again");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
        }
        TRY_CLICK(&screen, "webTab2"); // the tab already shown changes nothing
        QVERIFY(tab->findChild<QWidget*>("claimItems"));

        // DRAFT → SUBMITTED → APPROVED; a cashier may submit but not approve.
        const QString claimId = sid(tab->claims[0]);
        TRY_CLICK(tab, "claimSubmit0");
        QTRY_COMPARE(labelText(tab, "claimStatus0"), QStringLiteral("SUBMITTED"));
        QVERIFY(tab->findChild<QWidget*>("claimItems")); // stays open over the reload
        const QString cashier = _s.signIn("CASHIER");
        // Two refusals with different reasons: 403 because the cashier's role may not approve, and
        // 409 because a submitted claim cannot go back to DRAFT. On a request that is wrongly
        // accepted, QFAIL prints the status that got through.
        for (const auto& [status, code] :
             std::vector<std::pair<const char*, int>>{{"APPROVED", 403}, {"DRAFT", 409}}) {
            try {
                _s.request("PATCH", "/api/claims/" + claimId + "/status", {{"status", status}},
                           cashier);
                QFAIL(status);
            } catch (const ApiException& e) {
                QCOMPARE(e.status, code);
            }
        }
        // The screen still holds the admin's token, so the approval refused to the cashier
        // succeeds here. The refused requests must have left the claim SUBMITTED for this button
        // to be offered.
        TRY_CLICK(tab, "claimApprove0");
        QTRY_COMPARE(labelText(tab, "claimStatus0"), QStringLiteral("APPROVED"));
        QVERIFY(showsText(tab, QStringLiteral("Payment outstanding")));
        // An approved claim can no longer be rejected.
        QVERIFY(!buttonNamed(tab, "claimReject0"));
    }

    // A scheme of 51 claims: the list shows 50 of 51 with the way to the last one.
    void claimsArePagedWithTheirTotal() {
        KitSandbox sandbox;
        const Json scheme = _s.request("POST", "/api/schemes", {{"name", "Paged Cover"}});
        // One request stores 51 copies of the same document, one more than a page of 50 holds.
        // They share a claim number, which lets the export be checked by counting that text.
        _s.request("POST", "/api/test/claims/bulk",
                   {{"count", 51},
                    {"doc",
                     {{"schemeId", scheme["id"]},
                      {"claim_number", "CLM-BULK"},
                      {"status", "DRAFT"},
                      {"total_amount", 1000},
                      {"items", Json::array()}}}});
        auto api = _s.api(_s.adminToken);
        SchemesScreen screen(*api);
        screen.resize(1280, 720);
        screen.show();
        TRY_CLICK(&screen, "webTab2");
        ClaimsTab* tab = nullptr;
        QTRY_VERIFY((tab = screen.findChild<ClaimsTab*>()) && !tab->schemes.isEmpty());
        pick(tab, "paged c");
        QTRY_COMPARE(labelText(tab, "claimsCount"), QStringLiteral("50 of 51 claims"));
        QCOMPARE(labelText(tab, "claimsPage"), QStringLiteral("Page 1 of 2"));
        QVERIFY(!buttonNamed(tab, "claimsPrev")->isEnabled());
        TRY_CLICK(tab, "claimsNext");
        // The first number counts the rows on this page, the second the claims of the whole
        // scheme.
        QTRY_COMPARE(labelText(tab, "claimsCount"), QStringLiteral("1 of 51 claims"));
        QCOMPARE(labelText(tab, "claimsPage"), QStringLiteral("Page 2 of 2"));
        QVERIFY(!buttonNamed(tab, "claimsNext")->isEnabled());
        // Row numbers start again at 0 on each page, so the last claim is row 0 here and there is
        // no row 1.
        QVERIFY(tab->findChild<QWidget*>("claimRow0"));
        QVERIFY(!tab->findChild<QWidget*>("claimRow1"));
        // The export holds every claim of the scheme, not the one row shown.
        TRY_CLICK(tab, "exportCsv");
        QDir downloads(sandbox.downloads());
        // The file's name is not fixed by the test, so it waits for exactly one CSV in the
        // sandbox's download folder and opens whichever it finds.
        QTRY_COMPARE(downloads.entryList({"*.csv"}, QDir::Files).size(), 1);
        QFile csv(downloads.filePath(downloads.entryList({"*.csv"}, QDir::Files).first()));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // One occurrence for each claim gives 51; an export of the visible page would give 1.
        QCOMPARE(QString::fromUtf8(csv.readAll()).count("CLM-BULK"), 51);
    }
};

QTEST_MAIN(TestSchemesScreen)
#include "test_schemes_screen.moc"
