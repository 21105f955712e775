// The payer pages against a small HTTP stub: late replies, failed loads, the queries they
// send, and what they show of records the service could send but the suites' data lacks.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "screens/billing/custom_fees_screen.h"
#include "screens/billing/insurance_screen.h"
#include "screens/billing/schemes_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
// The id contains a space on purpose: it reaches the stub unchanged only if the screens escape it
// in the query.
const Json kSites = {{"data", {{{"id", "s 1"}, {"name", "Main"}, {"organizationId", "org"}}}}};
} // namespace

// No real service runs here. Each slot starts its own stub, registers the replies its screen will
// ask for, and only then builds the client and the screen, so the slots share nothing but the site
// list. Registering a path again in the middle of a slot replaces its reply for the loads that
// follow.
class TestPayerPagesStub : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A slow reply to an earlier search never replaces the answer to the latest one; a failed
    // load empties the table and keeps the count; payer and site go escaped into the query.
    void customFeesLoads() {
        KitSandbox sandbox;
        HttpStub stub;
        stub.on("GET", "/api/sites", StubReply::json(kSites));
        stub.on(
            "GET", "/api/custom-fees/accounts",
            StubReply::json(
                {{"data",
                  {{{"name", "Kestrel & Co"}, {"source_type", "INSURANCE"}, {"item_count", 4}}}}}));
        // The reply carries the search text in its row, so the table shows which request it was
        // filled from. The total of 450 gives 3 pages of 200, the last one with 50.
        stub.on("GET", "/api/custom-fees", [](const StubRequest& r) {
            const QString search = r.queryValue("search").value_or(QString());
            StubReply reply = StubReply::json(
                {{"customFees",
                  {{{"id", search.toStdString()}, {"itemName", "For " + search.toStdString()}}}},
                 {"total", 450}});
            // Only the reply to "a" is held back, so it would arrive after the reply to "ab".
            if (search == "a")
                reply.delayMs = 300;
            return reply;
        });
        DesktopApi api(stub.port(), "desk");
        // There is no sign-in against the stub, so the client is given a token directly.
        api.accessToken = "tok";
        CustomFeesScreen screen(api, QStringLiteral("ORG_ADMIN"));
        screen.show();
        QTRY_COMPARE(labelText(&screen, "feePage"), QStringLiteral("Page 1 of 3"));
        typeInto(&screen, "feeSearch", "a");
        typeInto(&screen, "feeSearch", "ab");
        QTRY_VERIFY(showsText(&screen, QStringLiteral("For ab")));
        // Waits longer than the 300 ms delay, so a late reply has had time to arrive before the
        // table is read again.
        QTest::qWait(400);
        QVERIFY(showsText(&screen, QStringLiteral("For ab")));
        // "For a" is also the start of "For ab", so this check depends on showsText comparing
        // whole texts and not parts of them.
        QVERIFY(!showsText(&screen, QStringLiteral("For a")));

        QTRY_COMPARE(screen.payers.size(), 1);
        // An unescaped "&" would end the parameter early and the stub would receive only the part
        // of the name before it.
        QVERIFY(choose(&screen, "feePayerFilter", "Kestrel & Co"));
        QTRY_COMPARE(stub.last().queryValue("insuranceName"),
                     std::optional<QString>("Kestrel & Co"));
        QCOMPARE(stub.last().queryValue("sourceType"), std::optional<QString>("INSURANCE"));
        // The kind of the payer decides the parameter: an INSURANCE payer is sent as the insurance
        // name, and the account name is left out altogether.
        QVERIFY(!stub.last().target.contains("accountName"));
        QVERIFY(choose(&screen, "feeSiteFilter", "s 1"));
        QTRY_COMPARE(stub.last().queryValue("siteId"), std::optional<QString>("s 1"));

        stub.on("GET", "/api/custom-fees",
                StubReply::json({{"message", "Database busy"}, {"code", "BUSY"}}, 503));
        // The new text causes another load, which now meets the 503 registered above.
        typeInto(&screen, "feeSearch", "abc");
        QTRY_COMPARE(labelText(&screen, "messageBar"),
                     QStringLiteral("Failed to load custom fees: Database busy"));
        QVERIFY(screen.findChild<QLabel*>("feesEmpty"));
        // The failed reply carries no total, so the pages still come from the 450 of the last good
        // load.
        QCOMPARE(labelText(&screen, "feePage"), QStringLiteral("Page 1 of 3"));
    }

    // A failed insurer load shows in the message bar until a load succeeds; the site goes
    // escaped into the query.
    void insurerLoadFails() {
        KitSandbox sandbox;
        HttpStub stub;
        stub.on("GET", "/api/sites", StubReply::json(kSites));
        // The screen holds group accounts beside the insurers; an empty list keeps that load from
        // failing, so the message can only come from the insurers.
        stub.on("GET", "/api/group-accounts", StubReply::json({{"data", Json::array()}}));
        stub.on("GET", "/api/insurers",
                StubReply::json({{"message", "Not now"}, {"code", "BUSY"}}, 503));
        DesktopApi api(stub.port(), "desk");
        api.accessToken = "tok";
        InsuranceScreen screen(api);
        screen.show();
        QTRY_COMPARE(labelText(&screen, "messageBar"), QStringLiteral("Not now"));
        // The insurer belongs to a site that is not in the site list, which forces the table to
        // show something other than a name.
        stub.on(
            "GET", "/api/insurers",
            StubReply::json({{"data", {{{"id", "i1"}, {"name", "Solo"}, {"siteId", "gone"}}}}}));
        // Choosing a site starts the new load; the changed reply alone would not reach the screen.
        QVERIFY(choose(&screen, "insSite", "s 1"));
        QTRY_COMPARE(labelText(&screen, "insCount"), QStringLiteral("1 provider at Main"));
        QCOMPARE(stub.last().queryValue("siteId"), std::optional<QString>("s 1"));
        QVERIFY(!screen.findChild<QLabel*>("messageBar"));
        QVERIFY(showsText(&screen, QStringLiteral("gone"))); // a site not loaded shows its id
        // The record has no active flag at all, and a missing flag counts as active.
        QCOMPARE(buttonNamed(&screen, "insToggle0")->text(), QStringLiteral("Active"));
    }

    // Balances and flags as the service may write them, and a claim's sparse items.
    void schemesShowWhatTheyAreSent() {
        KitSandbox sandbox;
        HttpStub stub;
        stub.on("GET", "/api/sites", StubReply::json(kSites));
        // The record mixes types on purpose: a number as the id, text as the balance, a zero limit
        // and the text "true" as the flag.
        stub.on("GET", "/api/schemes",
                StubReply::json({{"data",
                                  {{{"id", 7},
                                    {"name", "Owing"},
                                    {"account_balance", "-250000"},
                                    {"account_credit_limit", 0},
                                    {"is_active", "true"}}}}}));
        // The claim has a date that cannot be read, no amounts, and two items, of which the second
        // is an empty object.
        stub.on("GET", "/api/claims/by-scheme/7",
                StubReply::json({{"data",
                                  {{{"id", "c1"},
                                    {"claim_number", "CLM-1"},
                                    {"status", "QUERIED"},
                                    {"submitted_at", "someday"},
                                    {"items", {{{"invoice_id", "abc"}}, Json::object()}}}}}}));
        DesktopApi api(stub.port(), "desk");
        api.accessToken = "tok";
        SchemesScreen screen(api);
        screen.resize(1200, 800);
        screen.show();
        auto* tab = screen.findChild<SchemesTab*>();
        // The table counts as ready only when loading has ended and a scheme is there; either
        // condition alone could hold too early.
        QTRY_VERIFY(tab && !tab->loading && !tab->schemes.isEmpty());
        // The balance is read from text, and its minus sign goes before the currency.
        QTRY_COMPARE(labelText(tab, "schemeBalance0"), QStringLiteral("-UGX 250,000"));
        QTRY_COMPARE(labelText(tab, "schemeLimit0"), QStringLiteral("—"));
        // The text "true" is not taken for the boolean, so the scheme shows as inactive and its
        // button offers to activate it.
        QTRY_COMPARE(labelText(tab, "schemeStatus0"), QStringLiteral("Inactive"));
        QTRY_COMPARE(buttonNamed(tab, "schemeToggle0")->text(), QStringLiteral("Activate"));

        TRY_CLICK(&screen, "webTab2");
        ClaimsTab* claims = nullptr;
        // The pointer is assigned first and the schemes are read only if it is not null. This tab
        // has its own list of schemes, which must be filled before the selector can offer one.
        QTRY_VERIFY((claims = screen.findChild<ClaimsTab*>()) && !claims->schemes.isEmpty());
        TRY_CLICK(claims, "schemeSelector");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("pickSchemeDialog")));
        clickOn(buttonNamed(d, "pickScheme0"));
        QTRY_COMPARE(labelText(claims, "claimStatus0"), QStringLiteral("QUERIED"));
        QCOMPARE(labelText(claims, "claimSubmitted0"), QStringLiteral("—"));
        // A claim that has been queried offers no submit button.
        QVERIFY(!buttonNamed(claims, "claimSubmit0"));
        TRY_CLICK(claims, "claimRow0");
        // The ellipsis follows even an id as short as "abc". An item without an id shows the
        // ellipsis alone, and a missing amount is shown as 0.
        QTRY_VERIFY(showsText(claims, QStringLiteral("Invoice abc…")));
        QVERIFY(showsText(claims, QStringLiteral("Invoice …")));
        QVERIFY(showsText(claims, QStringLiteral("UGX 0")));
    }
};

QTEST_MAIN(TestPayerPagesStub)
#include "test_payer_pages_stub.moc"
