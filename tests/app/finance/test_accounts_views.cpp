// What the accounts panel's sections show of the records they are given, against a scripted
// service: arrears and searches, the wallet switch and totals, the due-date countdown, receipt
// numbers, what a reader without the manage right is offered, and that nothing reloads itself.
#include "api/desktop_api.h"
#include "finance_ui.h"
#include "http_stub.h"
#include "kit/list_view.h"
#include "screens/finance/accounts_parts.h"
#include "screens/finance/finance_accounts.h"

#include <QPushButton>
#include <QtTest>

// The slots that need a service script an HttpStub before the view is built, and apiOf points a
// DesktopApi at its port, so no state passes from one slot to the next. The views fill in only
// after a reply arrives, which is why the first check after show() polls with a QTRY macro and
// plain checks follow once something from the reply is drawn. Widgets are looked up by object
// name, so renaming one in a screen breaks the lookups here. The date, receipt and amount rules
// are checked without a window, by calling the static and free functions directly.
class TestAccountsViews : public QObject {
    Q_OBJECT

    std::unique_ptr<DesktopApi> apiOf(HttpStub& stub) {
        // The api gets only the port number and does not keep the stub alive. Callers therefore
        // declare the stub first, then the api, then the view, and destruction in reverse order
        // takes the view down before the things it talks to.
        auto a = std::make_unique<DesktopApi>(stub.port(), QStringLiteral("desk-token"));
        a->accessToken = QStringLiteral("user-token");
        return a;
    }
    // Wraps a list in the "data" envelope that the scripted list routes answer with. An empty list
    // is passed as Json::array(), because a default Json would be null and not a list.
    static Json data(const Json& list) { return {{"data", list}}; }

private Q_SLOTS:
    void theArrearsBoxCountsEveryOwingAccountWhateverTheSearch() {
        HttpStub stub;
        // Two of the three balances are below zero, -30000 and -100. The second belongs to an
        // ACTIVE account without a credit limit, so a count of 2 shows that arrears follow the
        // balance and not the status.
        stub.on("GET", "/api/group-accounts",
                StubReply::json(data({{{"id", "A"},
                                       {"name", "okello family"},
                                       {"ownerName", "Grace"},
                                       {"balance", -30000},
                                       {"creditLimit", 50000},
                                       {"status", "OVERDUE"}},
                                      {{"id", "B"},
                                       {"name", "Lake Staff"},
                                       {"ownerName", "HR"},
                                       {"balance", -100},
                                       {"status", "ACTIVE"}},
                                      {{"id", "C"},
                                       {"name", "Mugisha"},
                                       {"ownerName", "Okello Tom"},
                                       {"balance", 5000},
                                       {"status", "ACTIVE"}}})));
        auto api = apiOf(stub);
        GroupAccountsView view(*api, false);
        view.show();
        QTRY_COMPARE(labelText(&view, "arrearsHeading"), QStringLiteral("2 accounts in arrears"));
        // No manage right: no new account.
        QVERIFY(!view.findChild<QPushButton*>("gaNew"));
        struct Case {
            const char* typed;
            QStringList shown;
        };
        // The second search finds one account by its name and another by its owner alone. In the
        // third, "staff" without the blank would match "Lake Staff"; with it nothing does, as no
        // text follows the word there.
        const QList<Case> cases = {
            {"", {"okello family", "Lake Staff", "Mugisha"}},
            {"OKELLO", {"okello family", "Mugisha"}}, // by name or owner, in any case
            {"staff ", {}},                           // the trailing blank counts
            {"zzz", {}},
        };
        for (const Case& c : cases) {
            typeInto(&view, "gaSearch", c.typed);
            QTest::qWait(10); // the former rows are gone
            // The names are tried in the same fixed order as in the expected lists, so the
            // comparison does not depend on how the table sorts its rows. The table is looked up
            // for each name and may be missing, as when a search leaves nothing to list.
            QStringList shown;
            for (const char* n : {"okello family", "Lake Staff", "Mugisha"})
                if (view.findChild<QWidget*>("gaTable") &&
                    showsText(view.findChild<QWidget*>("gaTable"), n))
                    shown << n;
            QCOMPARE(shown, c.shown);
            if (c.shown.isEmpty())
                QVERIFY(showsText(&view, "No accounts match your search."));
            // The arrears box stays whole.
            QCOMPARE(labelText(&view, "arrearsHeading"), QStringLiteral("2 accounts in arrears"));
        }
        // Nothing reloads by itself.
        const int sent = stub.requests.size();
        // A refresh timer firing within this wait would add a request to the stub's record and
        // break the equality below.
        QTest::qWait(300);
        QCOMPARE(stub.requests.size(), sent);
    }

    void anAccountReadWithoutTheManageRight() {
        HttpStub stub;
        // The empty list brings up the sentence for a clinic without accounts. It also leaves no
        // row to click, so the account scripted on its own path is opened by id through _open.
        stub.on("GET", "/api/group-accounts", StubReply::json(data(Json::array())));
        // Several fields come in awkward shapes, each with a check below: an empty ownerPhone
        // gives no Phone line, a member holding only a patientId is shown by that id, and
        // transactions as plain text counts as having none.
        stub.on("GET", "/api/group-accounts/A",
                StubReply::json({{"id", "A"},
                                 {"name", "Okello"},
                                 {"balance", -30000},
                                 {"creditLimit", 50000},
                                 {"status", "SUSPENDED"},
                                 {"ownerName", "Grace"},
                                 {"ownerPhone", ""},
                                 {"members", {{{"patientId", "P9"}}}},
                                 {"transactions", "none"}}));
        auto api = apiOf(stub);
        GroupAccountsView view(*api, false);
        view.show();
        QTRY_VERIFY(showsText(&view, "No group accounts yet. Create one to get started."));
        view._open(QStringLiteral("A"));
        // The name comes only from the account's own reply, so once it is shown the page is drawn
        // and the checks for missing buttons below mean something. Made earlier, they would pass
        // on a page still loading.
        QTRY_COMPARE(labelText(&view, "trailName"), QStringLiteral("Okello"));
        // Worked through: -30000 + 50000 = 20000.
        QVERIFY(showsText(&view, "UGX 20,000")); // available: balance plus limit
        QVERIFY(!view.findChild<QPushButton*>("gaDeposit"));
        QVERIFY(!view.findChild<QPushButton*>("gaToggle"));
        QVERIFY(!showsText(&view, "Actions"));
        QVERIFY(showsText(&view, "P9")); // a member without its patient shows its id
        QVERIFY(showsText(&view, "No transactions yet."));
        QCOMPARE(labelText(&view, "gaOwner").contains("Phone"), false);
    }

    void walletsFilteredByBalanceAndSearchedByNamePhoneOrCode() {
        HttpStub stub;
        // The three wallets carry their patient differently: nested under "patient", as fields of
        // the wallet itself, and not at all. Names, search and the table have to cope with each
        // shape.
        stub.on("GET", "/api/wallet-accounts",
                StubReply::json(
                    data({{{"patientId", "1"},
                           {"patient",
                            {{"firstName", "Ann"},
                             {"lastName", "Apio"},
                             {"patientCode", "pt-9"},
                             {"phone", "0772111"}}},
                           {"balance", 5000}},
                          {{"patientId", "2"},
                           {"firstName", "Bob"},
                           {"lastName", "Okot"},
                           {"phone", "0700222"},
                           {"balance", 0}},
                          {{"patientId", "3"}, {"balance", -2000}, {"creditLimit", 10000}}})));
        auto api = apiOf(stub);
        WalletAccountsView view(*api, true, QStringLiteral("CASHIER"), std::nullopt);
        view.show();
        QTRY_VERIFY(view.findChild<ListView*>("walletList"));
        // Only a balance above zero counts here: 5000 does, while 0 and the overdrawn -2000 do
        // not.
        QCOMPARE(buttonLabel(&view, "walletWithBalance"), QStringLiteral("With Balance (1)"));
        QCOMPARE(buttonLabel(&view, "walletAll"), QStringLiteral("All (3)"));
        // 5000 + 0 - 2000 = 3000; leaving the overdrawn wallet out would give 5,000.
        QTRY_VERIFY(showsText(&view, "UGX 3,000")); // the total counts the overdraft
        // Reads the list's records and not its painted text. The list is looked up on each call,
        // so no pointer is held across a redraw, but it must exist when names() is called.
        auto names = [&] {
            QStringList out;
            for (const Json& w : view.findChild<ListView*>("walletList")->records())
                out << WalletAccountsView::_name(w);
            return out;
        };
        QCOMPARE(names(), QStringList({"Ann Apio", "Bob Okot", ""}));
        // _name returns an empty string for a wallet without a patient; the placeholder wording is
        // put in by the table's cell, so code using _name has to handle the empty case itself.
        QTRY_COMPARE(view.findChild<ListView*>("walletList")->recordModel()->cells(2)[0].text,
                     QStringLiteral("Unknown Patient"));
        struct Case {
            const char* typed;
            QStringList shown;
        };
        // The searches match in turn a patient code stored as "pt-9", the start of one phone
        // number, and a last name, with letter case ignored.
        for (const Case& c : QList<Case>{{"PT-9", {"Ann Apio"}},
                                         {"0700", {"Bob Okot"}},
                                         {"OKOT", {"Bob Okot"}},
                                         {"nobody", {}}}) {
            typeInto(&view, "walletSearch", c.typed);
            // The rows are given a moment to be replaced before they are read. A search without a
            // match is then judged by its sentence alone, since names() needs the list to be
            // there.
            QTest::qWait(10);
            if (c.shown.isEmpty())
                QVERIFY(showsText(&view, "No patient wallets found."));
            else
                QCOMPARE(names(), c.shown);
        }
        // The last search left "nobody" in the box. It is cleared first so that the balance filter
        // alone decides which rows remain.
        typeInto(&view, "walletSearch", "");
        TRY_CLICK(&view, "walletWithBalance");
        QTRY_COMPARE(names(), QStringList({"Ann Apio"}));
        // A cashier opening a wallet: deposit and limit, never the drain.
        view._open(view.findChild<ListView*>("walletList")->records()[0]);
        QTRY_VERIFY(view.findChild<QPushButton*>("walletDeposit"));
        // The opened wallet holds 5000, so an empty balance cannot be the reason the drain is
        // missing. The deposit button is awaited first, which shows that the wallet's page has
        // been drawn.
        QTRY_VERIFY(!view.findChild<QPushButton*>("walletDrain"));
    }

    void theDueDateCountsWholeDaysRoundedHalfUp() {
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        struct Case {
            qint64 hours;
            int days;
        };
        // The expected values equal floor(hours / 24 + 0.5). For -36 hours that is floor(-1.5 +
        // 0.5) = -1, and for -37 it is floor(-1.04) = -2. Rounding halves away from zero would
        // differ on the negative halves: -12 would give -1 and -36 would give -2.
        for (const Case& c : QList<Case>{
                 {11, 0}, {12, 1}, {35, 1}, {36, 2}, {-12, 0}, {-13, -1}, {-36, -1}, {-37, -2}}) {
            // A local QDateTime written as Qt::ISODate carries no offset, so 36 hours on reads
            // "2026-03-12T00:00:00" and has to be taken as local time again to give the expected
            // days.
            const Json at = now.addSecs(c.hours * 3600).toString(Qt::ISODate).toStdString();
            QCOMPARE(AncAccountsView::_days(at, now), std::optional<int>(c.days));
        }
        // A date alone counts from local midnight.
        QCOMPARE(AncAccountsView::_days(Json("2026-03-11"), now), std::optional<int>(1));
        // From noon, the next midnight is exactly 12 hours away, the half that rounds up to 1. One
        // minute later 11 hours 59 minutes remain, and the result drops to 0.
        QCOMPARE(AncAccountsView::_days(Json("2026-03-11"), now.addSecs(60)),
                 std::optional<int>(0));
        // Text that is no date and a null both give no value at all, which keeps them apart from a
        // real 0 for a date due now.
        QCOMPARE(AncAccountsView::_days(Json("soon"), now), std::nullopt);
        QCOMPARE(AncAccountsView::_days(Json(), now), std::nullopt);
    }

    void receiptNumbersAndTypedAmounts() {
        auto reply = [](const char* id) {
            Json r = Json::object();
            r["transaction"] = Json::object();
            r["transaction"]["id"] = id;
            return r;
        };
        // The id's first eight characters are shown in capitals, a shorter id is shown whole, and
        // a reply without a transaction gives a dash instead of failing.
        QCOMPARE(acc_ui::receiptNumber(reply("ab12cd34-ef56")), QStringLiteral("AB12CD34"));
        QCOMPARE(acc_ui::receiptNumber(reply("x7")), QStringLiteral("X7"));
        QCOMPARE(acc_ui::receiptNumber(Json::object()), QStringLiteral("—"));
        // Read as the service reads them: a thousands comma is no reason for 0.
        QCOMPARE(acc_ui::typedAmount("1,000"), 1000.0);
        QCOMPARE(acc_ui::typedAmount("50000"), 50000.0);
        // Unreadable text gives 0.0 and no error, so a caller sees it only as an amount that is
        // not above zero.
        QCOMPARE(acc_ui::typedAmount("abc"), 0.0);
    }

    void theAntenatalListWithoutTheManageRight() {
        HttpStub stub;
        stub.on("GET", "/api/anc-accounts",
                StubReply::json(data({{{"id", "G1"},
                                       {"ownerName", "Esther"},
                                       {"name", "ANC - Esther"},
                                       {"balance", 0},
                                       {"dueDate", "not a date"},
                                       {"status", "ACTIVE"}}})));
        stub.on("GET", "/api/anc-packages", StubReply::json(data({"ANC Package 2", "Basic"})));
        // Any path not scripted above is answered with an empty list, so the view's other lookups
        // succeed with nothing in them.
        stub.fallback([](const StubRequest&) { return StubReply::json(data(Json::array())); });
        auto api = apiOf(stub);
        AncAccountsView view(*api, false);
        view.show();
        QTRY_VERIFY(view.findChild<QWidget*>("ancTable"));
        QTRY_VERIFY(!view.findChild<QPushButton*>("ancEnroll"));
        QTRY_VERIFY(!view.findChild<QWidget*>("ancManager"));
        QTRY_VERIFY(showsText(&view, "—")); // a due date that is no date
        QTRY_VERIFY(!view.findChild<QLabel*>("ancDays"));
        // The built-in names and the service's are merged: "ANC Package 2" is in both and appears
        // once, and "Basic" is added after the three.
        QTRY_COMPARE(view.packageNames,
                     QStringList({"ANC Package 1", "ANC Package 2", "ANC Package 3", "Basic"}));
        // Opening an account without a patient sends no lookup.
        const int sent = stub.requests.size();
        clickOn(view.findChild<QWidget*>("ancTable")->findChild<QFrame*>("tableRow0"));
        QTRY_COMPARE(labelText(&view, "ancName"), QStringLiteral("Esther"));
        // Only requests sent after the click are looked at. The record has no patientId, so a
        // patient lookup would have nothing to ask for.
        for (int i = sent; i < stub.requests.size(); ++i)
            QVERIFY(!stub.requests[i].path.startsWith("/api/anc-accounts/patient"));
        QVERIFY(!view.findChild<QPushButton*>("ancDeposit"));
    }

    void whatAPackageStillNeeds() {
        HttpStub stub;
        // The package amount is text in the first record and a number in the second, and both must
        // be read: 500000 - 200000 leaves 300000 due, while 500000 - 500000 leaves nothing and
        // gives the funded wording.
        stub.on("GET", "/api/anc-accounts",
                StubReply::json(data({{{"id", "G1"},
                                       {"ownerName", "Part Paid"},
                                       {"balance", 200000},
                                       {"ancPackageName", "ANC Package 1"},
                                       {"ancPackageAmount", "500000"}},
                                      {{"id", "G2"},
                                       {"ownerName", "Paid Up"},
                                       {"balance", 500000},
                                       {"ancPackageName", "ANC Package 1"},
                                       {"ancPackageAmount", 500000}}})));
        stub.fallback([](const StubRequest&) { return StubReply::json(data(Json::array())); });
        auto api = apiOf(stub);
        AncAccountsView view(*api, true);
        view.show();
        QTRY_VERIFY(view.findChild<QWidget*>("ancTable"));
        // Both rows are opened in the same window, so each round must go back and find the table
        // again before the next row can be clicked.
        for (const auto& [row, due] :
             QList<std::pair<int, QString>>{{0, QStringLiteral("Still due: UGX 300,000")},
                                            {1, QStringLiteral("Package fully funded")}}) {
            clickOn(view.findChild<QWidget*>("ancTable")
                        ->findChild<QFrame*>(QStringLiteral("tableRow%1").arg(row)));
            QTRY_COMPARE(labelText(&view, "ancDue"), due);
            TRY_CLICK(&view, "ancBack");
            QTRY_VERIFY(view.findChild<QWidget*>("ancTable"));
            QTest::qWait(10);
        }
    }
};

// QTEST_MAIN supplies main() with the application object that widgets need. As the Q_OBJECT class
// is defined in a .cpp, its moc output has to be included after it.
QTEST_MAIN(TestAccountsViews)
#include "test_accounts_views.moc"
