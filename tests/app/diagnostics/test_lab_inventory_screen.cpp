// The laboratory's stock against the real service: expiry states against an injected now,
// receiving and adjusting with whole quantities only, items kept, and the service's refusals.
#include "api/desktop_api.h"
#include "screens/diagnostics/lab_inventory_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
QString labelText(QWidget* root, const QString& name) {
    // Returns an empty text for a label that is not there. The search check below relies on this
    // to see that a row is gone.
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
QString sid(const Json& r) {
    return QString::fromStdString(r["id"].get<std::string>());
}
} // namespace

// One test carries the same stock through the whole page, so its numbers depend on the order of
// the steps: 6 on hand at the start, 10 after receiving, 7 after the adjustment. The last step
// needs that remainder, since it tries to delete an item that is still in stock.
class TestLabInventoryScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

    // Adds up an item's batches as the service holds them, independently of what the screen shows.
    // An item without batches gives 0.
    double stockOf(const Json& item) {
        double n = 0;
        const Json all = _s.request("GET", "/api/inventory?itemId=" + sid(item));
        for (const auto& b : all["data"])
            n += b["qtyOnHand"].get<double>();
        return n;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void receivingAdjustingAndItems() {
        KitSandbox sandbox;
        const std::string site = _s.siteId.toStdString();
        // The reorder level of 10 lies above the 6 pieces that the three batches below add up to,
        // so this item must raise a reorder alert.
        const Json slides = _s.request("POST", "/api/items",
                                       {{"name", "Microscope slides"},
                                        {"sku", "LAB-001"},
                                        {"baseUnit", "Box"},
                                        {"reorderLevel", 10},
                                        {"itemType", "LAB_SUPPLY"},
                                        {"siteId", site}});
        // The dates lie around the clock set below, noon on 10 January 2030. OLD expires that very
        // day and already counts as expired, SOON is 29 days ahead and LATER 31, so the limit for
        // "Expiring Soon" falls between those two.
        for (const auto& [batch, expiry] :
             {std::pair{"OLD", "2030-01-10"}, std::pair{"SOON", "2030-02-08"},
              std::pair{"LATER", "2030-02-10"}})
            _s.request("POST", "/api/inventory",
                       {{"itemId", slides["id"]},
                        {"batchNo", batch},
                        {"expiryDate", expiry},
                        {"qtyOnHand", 2},
                        {"siteId", site}});

        auto api = _s.api(_s.adminToken);
        LabInventoryScreen screen(*api);
        // The clock is replaced before show(), so that the states are worked out from this moment
        // and not from the day the test runs.
        screen.now = [] { return QDateTime(QDate(2030, 1, 10), QTime(12, 0), Qt::LocalTime); };
        screen.resize(1100, 800);
        screen.show();
        QTRY_COMPARE(screen.batches.size(), 3);
        const QStringList expected = {"Expired", "Expiring Soon", "OK"};
        // The order in which the service lists the batches is not assumed: each row's expected
        // state is looked up from its batch number.
        for (int i = 0; i < 3; ++i) {
            const QString batch = QString::fromStdString(screen.batches[i]["batchNo"]);
            const int at = batch == "OLD" ? 0 : batch == "SOON" ? 1 : 2;
            QTRY_COMPARE(labelText(&screen, QStringLiteral("expiryState%1").arg(i)), expected[at]);
        }
        // A date that is not written year first is not taken as expired: this one lies years
        // before the injected now and still reads "OK".
        QCOMPARE(screen.expiryState(Json("31/12/2026")), QStringLiteral("OK"));
        // Reorder alerts: 6 on hand, under no level of 10? Six is below ten.
        QTRY_VERIFY(!screen.alerts.isEmpty());
        typeInto(&screen, "inventorySearch", "soon");
        // The search ignores case and leaves one row, so row 1 no longer has a label.
        QTRY_VERIFY(labelText(&screen, "expiryState1").isEmpty());
        // Clearing the search brings the other rows back for the steps that follow.
        typeInto(&screen, "inventorySearch", "");

        // Receiving: a quantity that is not a whole number is refused in the dialog.
        TRY_CLICK(&screen, "receiveStock");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        // With nothing entered yet OK is disabled; choosing an item and typing a quantity enables
        // it.
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(choose(d, "receiveItem", sid(slides)));
        typeInto(d, "receiveQty", "2.5");
        // OK is enabled even for 2.5. Whether the quantity is whole is checked when the button is
        // pressed, and the message appears in the dialog.
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(labelText(d, "dialogError"),
                     QStringLiteral("Error: The quantity must be a whole number of 1 or more."));
        // The dialog stayed open after the refusal and the item is still chosen, so only the
        // quantity needs correcting.
        typeInto(d, "receiveQty", "4");
        typeInto(d, "receiveBatch", "NEW");
        Pickers::setNextDate(QDate(2031, 5, 1));
        TRY_CLICK(d, "receivePick");
        // The picked date lands in the field as year, month and day, the same form the batches
        // above were posted with.
        QTRY_COMPARE(d->findChild<QLineEdit*>("receiveExpiry")->text(),
                     QStringLiteral("2031-05-01"));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Stock received"));
        QTRY_COMPARE(screen.batches.size(), 4);
        // 6 on hand plus the 4 received make 10; the refused 2.5 left no trace.
        QCOMPARE(stockOf(slides), 10.0);

        // Adjusting: a signed quantity is refused; the type gives the direction.
        TRY_CLICK(&screen, "adjust0");
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        typeInto(d, "adjustQty", "-3");
        clickOn(buttonNamed(d, "dialogOk"));
        // Only part of the message is compared, enough to tell this refusal from another one.
        QTRY_VERIFY(labelText(d, "dialogError").contains("whole number"));
        typeInto(d, "adjustQty", "3");
        QVERIFY(choose(d, "adjustType", "ADJUSTMENT_MINUS"));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Stock adjusted"));
        // The adjustment takes 3 from 10. stockOf is evaluated again on each retry, so this asks
        // the service until the figure is there.
        QTRY_COMPARE(stockOf(slides), 7.0);

        // Items: the reorder level must be whole; an item with stock is not deleted.
        clickOn(screen.findChild<QWidget*>("inventoryTabs")->findChildren<QPushButton*>()[1]);
        // The button belongs to the second tab, which is why the tab is switched first.
        TRY_CLICK(&screen, "addItem");
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        typeInto(d, "itemName", "  Pipette tips ");
        typeInto(d, "itemReorder", "abc");
        // As with receiving, a bad number does not disable OK; the refusal follows the press.
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(labelText(d, "dialogError").contains("reorder level"));
        typeInto(d, "itemReorder", "0");
        typeInto(d, "itemCost", "abc"); // sent as typed: the service decides, and refuses it
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(labelText(d, "dialogError").contains("cost", Qt::CaseInsensitive));
        // A refusal leaves the input as typed, outer blanks included. Trimming affects only what
        // is sent, as the search for "Pipette tips" below shows.
        QCOMPARE(d->findChild<QLineEdit*>("itemName")->text(), QStringLiteral("  Pipette tips "));
        // An empty cost is accepted, unlike a cost that is not a number.
        typeInto(d, "itemCost", "");
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Item created"));
        QTRY_COMPARE(screen.items.size(), 2);
        Json tips;
        // Found by its trimmed name, since the position in the list is not assumed. Without a
        // match tips stays null and the comparisons below fail.
        for (const Json& i : screen.items)
            if (i["name"] == Json("Pipette tips"))
                tips = i;
        // The test chose no type in the dialog, so an item added on this page becomes a laboratory
        // supply.
        QCOMPARE(tips["itemType"], Json("LAB_SUPPLY"));
        // The typed "0" arrives as the number 0 and is not mistaken for a missing level.
        QCOMPARE(tips["reorderLevel"], Json(0));
        // There are only two items, so if the slides are not in row 0 they are in row 1.
        const int slidesRow = screen.items[0]["id"] == slides["id"] ? 0 : 1;
        TRY_CLICK(&screen, QStringLiteral("deleteItem%1").arg(slidesRow));
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        clickOn(buttonNamed(d, "dialogOk"));
        // The slides still have 7 on hand, so the deletion is refused and the dialog stays open
        // with the reason.
        QTRY_VERIFY(!labelText(d, "dialogError").isEmpty());
        clickOn(buttonNamed(d, "dialogCancel"));
        // Both items are still listed after the refused deletion.
        QCOMPARE(screen.items.size(), 2);
    }
};

QTEST_MAIN(TestLabInventoryScreen)
#include "test_lab_inventory_screen.moc"
