// Sharing an invoice between the patient and a scheme, against the real service.
#include "api/desktop_api.h"
#include "screens/billing/invoice_workspace.h"
#include "service_session.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

// Starts one service for the class, builds an invoice of 100,000 over HTTP, then splits it through
// the workspace's dialog. The dialog must refuse the split twice before it saves, and the saved
// rows are read back from the service rather than from the widgets. Each step relies on the rows
// left by the one before, so the order of clicks matters.
class TestPayerSplit : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    // QtTest runs this before the test slots and skips them if it fails, so no test meets a
    // service that did not start.
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void savedWhenThePortionsMakeTheTotal() {
        KitSandbox sandbox;
        const Json scheme = _s.request("POST", "/api/schemes", {{"name", "Kestrel Health"}});
        const Json off =
            _s.request("POST", "/api/schemes", {{"name", "Old Plan"}, {"is_active", false}});
        QCOMPARE(scheme["is_active"], Json(true));
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Joy"}, {"lastName", "A"}});
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        const QString id = QString::fromStdString(inv["id"]);
        _s.request("POST", "/api/invoices/" + id + "/items",
                   {{"description", "Scan"}, {"unitPrice", 100000}});
        auto api = _s.api(_s.adminToken);
        InvoiceWorkspaceDialog ws(*api, id, QStringLiteral("SITE_ADMIN"));
        ws.show();
        TRY_CLICK(&ws, "payerSplit");
        QDialog* d = nullptr;
        // The assignment sits inside the polled condition, so d holds the dialog as soon as one is
        // visible.
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        // With no split stored yet, the dialog starts with one row carrying the whole total, and
        // that row cannot be removed.
        QCOMPARE(d->findChild<QLineEdit*>("payerPortion0")->text(), QStringLiteral("100000.0"));
        QVERIFY(!buttonNamed(d, "payerRemove0"));
        TRY_CLICK(d, "addPayer");
        QTRY_VERIFY(d->findChild<QComboBox*>("payerScheme1"));
        // Only active schemes are offered.
        QVERIFY(!choose(d, "payerScheme1", QString::fromStdString(off["id"])));
        // Row 0 still holds 100,000, so the portions now add up to 130,000.
        typeInto(d, "payerPortion1", "30000");
        // No scheme chosen and portions over the total: refused, the rows stay.
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(!d->findChild<QLabel*>("dialogError")->text().isEmpty());
        QVERIFY(choose(d, "payerScheme1", QString::fromStdString(scheme["id"])));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(
            d->findChild<QLabel*>("dialogError")->text(),
            QStringLiteral("Error: The portions add up to UGX 130,000, not the invoice total "
                           "of UGX 100,000."));
        // Balancing changes the first row and leaves the typed one: 100,000 - 30,000 = 70,000.
        TRY_CLICK(d, "autoBalance");
        QTRY_COMPARE(d->findChild<QLineEdit*>("payerPortion0")->text(), QStringLiteral("70000.00"));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains("Payer split saved"));
        const Json payers = _s.request("GET", "/api/invoices/" + id + "/payers")["data"];
        QCOMPARE(payers.size(), 2u);
        // The payers come back in row order, the patient first and the scheme second.
        QCOMPARE(payers[0]["portionAmount"], Json(70000.0));
        QCOMPARE(payers[1]["schemeName"], Json("Kestrel Health"));
    }
};

QTEST_MAIN(TestPayerSplit)
#include "test_payer_split.moc"
