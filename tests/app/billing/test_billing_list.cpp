// The billing list's paging, waiting visits and late replies, against a small HTTP stub.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit_ui.h"
#include "screens/billing/billing_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QtTest>

namespace {
// A missing root or label gives an empty string, so a QTRY_COMPARE can poll for a label that the
// screen has not built yet.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
// The last request of this method and path.
StubRequest lastTo(const HttpStub& stub, const QByteArray& method, const QByteArray& path) {
    // Searches from the newest request back, because the screen may have sent others, such as a
    // reload, after the one that is wanted. No match gives an empty request.
    for (auto it = stub.requests.crbegin(); it != stub.requests.crend(); ++it)
        if (it->method == method && it->path == path)
            return *it;
    return {};
}
// The ids are predictable: invoice i0 belongs to visit v0, i1 to v1 and so on. The waiting visits
// test relies on v0 having an invoice.
Json invoices(int n, const char* status = "ISSUED") {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back({{"id", QStringLiteral("i%1").arg(i).toStdString()},
                        {"invoiceNumber", QStringLiteral("INV-%1").arg(i).toStdString()},
                        {"status", status},
                        {"totalAmount", 1000},
                        {"balance", 0},
                        {"visitId", QStringLiteral("v%1").arg(i).toStdString()}});
    return list;
}
} // namespace

class TestBillingList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pagesAndWaitingVisits() {
        KitSandbox sandbox;
        HttpStub stub;
        // The space in the id is deliberate input: the check on site_id below passes only if it
        // survives the trip through the query string.
        stub.on("GET", "/api/sites",
                StubReply::json({{"data", {{{"id", "s 1"}, {"name", "Main"}}}}}));
        Json list = invoices(120);
        // One paid invoice among 120 is enough to tell a filtered list from the full one.
        list[0]["status"] = "PAID";
        // The stub gives the same 120 invoices whatever the query says, so the narrowing by chip
        // must happen in the screen. The list is captured by reference and has to live as long as
        // requests can come in.
        stub.on("GET", "/api/invoices", [&list](const StubRequest&) {
            return StubReply::json({{"data", list}});
        });
        const Json visits = Json::array(
            {{{"id", "v0"}, {"status", "WAITING_BILLING"}},
             {{"id", "w1"},
              {"status", "WAITING_BILLING"},
              {"visitCode", "V-9"},
              {"visitType", "LAB_ONLY"},
              {"ipdWard", "Ward A"},
              {"patient", {{"firstName", "Ann"}, {"lastName", "B"}, {"patientCode", "PT-1"}}}}});
        stub.on("GET", "/api/visits", StubReply::json({{"data", visits}}));
        stub.on("POST", "/api/invoices", StubReply::json({{"id", "new"}}, 201));
        DesktopApi api(stub.port(), "desk");
        api.accessToken = "tok";
        BillingScreen screen(api, QString());
        screen.resize(1100, 800);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        QCOMPARE(stub.last().queryValue("site_id"), std::optional<QString>("s 1"));
        // Only the visit without an invoice waits.
        QTRY_COMPARE(labelText(&screen, "waitingHeading"),
                     QStringLiteral("1 visit waiting for billing with no invoice"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Ann B · PT-1")));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("V-9 · Lab only")));
        // 120 invoices on 3 pages, with the last starting at 101, means 50 a page: 1 to 50, 51 to
        // 100, 101 to 120.
        QTRY_COMPARE(labelText(&screen, "pageOf"), QStringLiteral("Page 1 of 3"));
        TRY_CLICK(&screen, "pageLast");
        QTRY_COMPARE(labelText(&screen, "pagerShowing"), QStringLiteral("Showing 101–120 of 120"));
        QVERIFY(!buttonNamed(&screen, "pageNext")->isEnabled());
        // A chip returns to page 1; one page shows no pager.
        TRY_CLICK(&screen, "chip_PAID");
        QTRY_VERIFY(!screen.findChild<QLabel*>("pageOf"));
        QVERIFY(screen.findChild<QWidget*>("invoiceCard0"));

        TRY_CLICK(&screen, "createInvoice0");
        QTRY_VERIFY(Toaster::recent().contains("Invoice created"));
        // The new invoice must be for w1, the visit on the first waiting card, and not for v0,
        // which already has one.
        QCOMPARE(lastTo(stub, "POST", "/api/invoices").json()["visitId"], Json("w1"));
    }

    // A reload started later wins over an earlier one that answers last.
    void aLateReplyIsDropped() {
        KitSandbox sandbox;
        HttpStub stub;
        stub.on("GET", "/api/sites", StubReply::json({{"data", {{{"id", "s1"}}}}}));
        // The slow reply holds three invoices and the quick one holds one, so the size of the list
        // tells which reply was kept.
        StubReply slow = StubReply::json({{"data", invoices(3)}});
        slow.delayMs = 300;
        stub.on("GET", "/api/invoices", slow);
        DesktopApi api(stub.port(), "desk");
        api.accessToken = "tok";
        BillingScreen screen(api, QString());
        screen.show();
        // Gives the first request time to reach the stub while the slow reply is still set, yet
        // ends well before its 300 ms delay is over.
        QTest::qWait(50);
        StubReply quick = StubReply::json({{"data", invoices(1, "PAID")}});
        stub.on("GET", "/api/invoices", quick);
        // Set before the click, as the date button asks the picker at once. The new date starts
        // the second reload.
        Pickers::setNextDate(QDate(2026, 1, 1));
        TRY_CLICK(&screen, "fromDate");
        QTRY_VERIFY(!screen.loading);
        QTRY_COMPARE(screen.invoices.size(), 1);
        // 400 ms is longer than the slow reply's delay, so that reply has had its chance to
        // overwrite the list before the size is checked again.
        QTest::qWait(400);
        QCOMPARE(screen.invoices.size(), 1);
        QCOMPARE(lastTo(stub, "GET", "/api/invoices").queryValue("dateFrom"),
                 std::optional<QString>("2026-01-01"));
    }
};

QTEST_MAIN(TestBillingList)
#include "test_billing_list.moc"
