// The walk-in self-request page per role against the real service.
#include "api/desktop_api.h"
#include "screens/staff_tools/self_request_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QtTest>

namespace {
// False covers three cases: no such row, no picker named "item" in it, or a picker that refuses
// the id. A caller can therefore pass the result of findChild unchecked, and can also use this to
// test that an item is accepted.
bool pickItem(QWidget* row, const QString& id) {
    auto* picker = row ? row->findChild<ItemPicker*>("item") : nullptr;
    return picker && picker->choose(id);
}
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
} // namespace

// QtTest runs the slots in the order they are declared, on one service session whose data stays
// from slot to slot. The pharmacy walk-in expects exactly one entry in the recent list, so it has
// to stay ahead of the slots that create further requests.
class TestSelfRequestScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // The first three hold what signIn returned, one per role, and are handed to the service calls
    // to act as that user. The last two are item ids kept as text, so they are converted again
    // wherever they go into a Json body.
    QString _lab, _pharmacy, _radiologist, _drug, _gauze;

    // Follows the invoiceId of a recent entry to the stored invoice, so the amounts checked are
    // those the service billed and not those held by the page.
    Json invoiceOf(const Json& recent) {
        return _s.request("GET", "/api/invoices/" + jsonText(recent["invoiceId"]));
    }

private Q_SLOTS:
    // QtTest calls this once before the other slots, and a failed check here keeps them from
    // running. The prices set below are the base of every total checked later.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _lab = _s.signIn(QStringLiteral("LAB_TECHNICIAN"));
        _pharmacy = _s.signIn(QStringLiteral("PHARMACY_ADMIN"));
        _radiologist = _s.signIn(QStringLiteral("RADIOLOGIST"));
        QVERIFY2(!_lab.isEmpty() && !_pharmacy.isEmpty() && !_radiologist.isEmpty(),
                 qPrintable(_s.error()));
        const std::string site = _s.siteId.toStdString();
        _drug = jsonText(_s.request("POST", "/api/items",
                                    {{"name", "Paracetamol 500mg"},
                                     {"itemType", "DRUG"},
                                     {"sellingPrice", 200},
                                     {"siteId", site}})["id"]);
        // A second item that is not a drug. Without it the later check that the medicine picker
        // refuses other items would have nothing to refuse.
        _gauze = jsonText(_s.request("POST", "/api/items",
                                     {{"name", "Gauze roll"},
                                      {"itemType", "SUPPLY"},
                                      {"sellingPrice", 1000},
                                      {"siteId", site}})["id"]);
        // Only the drug gets stock. The pharmacy line takes its batch id from this entry, so
        // without it the batchId check would find an empty text.
        _s.request("POST", "/api/inventory",
                   {{"itemId", _drug.toStdString()},
                    {"qtyOnHand", 100},
                    {"batchNo", "B1"},
                    {"expiryDate", "2030-01-01"},
                    {"siteId", site}});
        // The catalogue gets a LAB service and nothing for radiology. The lab request reads its
        // price and code from here, while the test of switching kinds relies on radiology having
        // no service, because the exam name is typed only then.
        _s.request("POST", "/api/service-catalog",
                   {{"name", "Malaria test"},
                    {"category", "LAB"},
                    {"price", 5000},
                    {"serviceCode", "MRDT"},
                    {"siteId", site}});
    }

    // All three pages share the lab technician's session, so the different tabs can only come from
    // the role passed to the constructor. The tab bar exists only when there is more than one kind
    // to choose from, and it is there without show() being called.
    void tabsFollowTheRole() {
        auto api = _s.api(_lab);
        SelfRequestScreen lab(*api, QStringLiteral("LAB_TECHNICIAN"));
        QCOMPARE(lab._tabs(), QStringList{"lab"});
        QVERIFY(!lab.findChild<QWidget*>("kindTabs"));
        SelfRequestScreen pharmacy(*api, QStringLiteral("PHARMACY_ADMIN"));
        QCOMPARE(pharmacy._tabs(), QStringList{"pharmacy"});
        SelfRequestScreen radiologist(*api, QStringLiteral("RADIOLOGIST"));
        QCOMPARE(radiologist._tabs().size(), 3);
        QVERIFY(radiologist.findChild<QWidget*>("kindTabs"));
    }

    // Takes one line from empty to billed: choosing the item fills price and batch, dosage and
    // days give the quantity, and submitting empties the lines and adds the request to the recent
    // list.
    void aPharmacyWalkInAtTheServicesPrice() {
        KitSandbox sandbox;
        auto api = _s.api(_pharmacy);
        SelfRequestScreen screen(*api, QStringLiteral("PHARMACY_ADMIN"));
        screen.resize(1280, 900);
        screen.show();
        // The items arrive after the page is shown. A line filled in before that could have
        // nothing to choose from.
        QTRY_VERIFY(!screen._items.isEmpty());
        TRY_CLICK(&screen, "addLine");
        QTRY_VERIFY(screen.findChild<QWidget*>("line0"));
        // The button is looked up on each try and tested for null first, as it may not be there
        // yet. It must be disabled because the new line has no item.
        QTRY_VERIFY(buttonNamed(&screen, "submitRequest") &&
                    !buttonNamed(&screen, "submitRequest")->isEnabled());
        QVERIFY(pickItem(screen.findChild<QWidget*>("line0"), _drug));
        QCOMPARE(jsonText(screen._lines[0]["unitPrice"]), QStringLiteral("200"));
        QVERIFY(!jsonText(screen._lines[0]["batchId"]).isEmpty());
        QVERIFY(typeInto(screen.findChild<QWidget*>("line0"), "dosage", "2 x 3"));
        QVERIFY(typeInto(screen.findChild<QWidget*>("line0"), "days", "5"));
        // 2 units, 3 times a day, for 5 days: 2 x 3 x 5 = 30.
        QCOMPARE(screen._lines[0]["qty"], Json(30));
        QVERIFY(showsText(&screen, QStringLiteral("Qty 30")));
        QVERIFY(typeInto(screen.findChild<QWidget*>("line0"), "dosage", "twice"));
        QCOMPARE(screen._lines[0]["qty"], Json(30)); // a word leaves it
        // A price changed on this computer is not what is billed.
        screen._lines[0]["unitPrice"] = "1";
        // Neither patient key may appear in the body: a pharmacy request can be made without
        // naming a patient.
        const Json body = screen._body();
        QVERIFY(!body.contains("patientId") && !body.contains("newPatient"));
        QTRY_VERIFY(canClick(&screen, "submitRequest"));
        TRY_CLICK(&screen, "submitRequest");
        QTRY_VERIFY(toasted("Pharmacy request created: sent to the cashier for payment"));
        // The recent list is refreshed after the reply, so it is waited for. Entry 0 is then this
        // request.
        QTRY_COMPARE(screen._recent.size(), 1);
        QVERIFY(screen._lines.isEmpty());
        const Json inv = invoiceOf(screen._recent[0]);
        QCOMPARE(inv["items"][0]["unitPrice"], Json(200));
        // 30 units at the item's 200 make 6000. Had the price of 1 set on the page been billed,
        // the total would be 30.
        QCOMPARE(inv["totalAmount"], Json(6000));
        QVERIFY(showsText(&screen, QStringLiteral("Pharmacy only")));
    }

    // Covers a request that carries three things at once: a lab test, a patient who is not
    // registered yet and a medicine. Each is then read back from the service.
    void aLabRequestRegistersANewPatient() {
        KitSandbox sandbox;
        auto api = _s.api(_lab);
        SelfRequestScreen screen(*api, QStringLiteral("LAB_TECHNICIAN"));
        screen.resize(1280, 900);
        screen.show();
        QTRY_VERIFY(!screen._services.isEmpty());
        TRY_CLICK(&screen, "addLine");
        QTRY_VERIFY(screen.findChild<QWidget*>("line0"));
        QVERIFY(choose(screen.findChild<QWidget*>("line0"), "service", "Malaria test"));
        // Choosing the service fills in the price and the test code from the catalogue entry made
        // in initTestCase.
        QTRY_COMPARE(jsonText(screen._lines[0]["unitPrice"]), QStringLiteral("5000"));
        QCOMPARE(jsonText(screen._lines[0]["testCode"]), QStringLiteral("MRDT"));
        screen.findChild<QCheckBox*>("newPatient")->setChecked(true);
        // The name fields appear only after the box is ticked, so typing has to wait for them.
        QTRY_VERIFY(screen.findChild<QWidget*>("firstName"));
        QVERIFY(typeInto(&screen, "firstName", "Joan"));
        QTRY_VERIFY(buttonNamed(&screen, "submitRequest") &&
                    !buttonNamed(&screen, "submitRequest")->isEnabled()); // no last name yet
        QVERIFY(typeInto(&screen, "lastName", "Akello"));
        QTRY_VERIFY(canClick(&screen, "submitRequest"));
        QVERIFY(choose(&screen, "sex", "F"));
        // Two drug lines, one without a medicine: one is sent.
        TRY_CLICK(&screen, "toggleDrugs");
        QTRY_VERIFY(screen.findChild<QWidget*>("drug0"));
        TRY_CLICK(&screen, "addDrug");
        QTRY_VERIFY(screen.findChild<QWidget*>("drug1"));
        // Only medicines are offered here.
        auto* picker = screen.findChild<QWidget*>("drug0")->findChild<ItemPicker*>("item");
        // choose() returns false for the gauze, whose type is SUPPLY.
        QVERIFY(!picker->choose(_gauze));
        // The popup lists the medicines and filters as the user types.
        picker->showPopup();
        QTRY_VERIFY(picker->popupShown());
        // One row is the drug alone. An item of type DRUG added to initTestCase would change this
        // count.
        QTRY_COMPARE(picker->view()->model()->rowCount(), 1);
        picker->hidePopup();
        QVERIFY(pickItem(screen.findChild<QWidget*>("drug0"), _drug));
        // The second drug line is still on the page but has no item, so the body leaves it out.
        QCOMPARE(screen._body()["drugItems"].size(), 1u);
        TRY_CLICK(&screen, "submitRequest");
        QTRY_VERIFY(toasted("Request created: invoice generated, patient pays at the cashier"));
        // The type is checked along with the presence of an entry, because the list may already
        // hold the earlier pharmacy request before this one arrives at the top.
        QTRY_VERIFY(!screen._recent.isEmpty() &&
                    jsonText(screen._recent[0]["requestType"]) == QStringLiteral("LAB_ONLY"));
        // The new-patient fields stay; the request is empty.
        QTRY_COMPARE(screen._first.text(), QStringLiteral("Joan"));
        QVERIFY(screen._lines.isEmpty() && screen._drugs.isEmpty());
        const Json patient =
            _s.request("GET", "/api/patients/" + jsonText(screen._recent[0]["patientId"]));
        QCOMPARE(patient["sex"], Json("F"));
        // 5000 for the test leaves 600 for the medicine, which is 3 units at 200. No dosage was
        // typed on the drug line, so those 3 come from the values a new line starts with.
        QCOMPARE(invoiceOf(screen._recent[0])["totalAmount"], Json(5600));
        // The medicine waits in the pharmacy's queue.
        const Json rx = _s.request("GET", "/api/prescription-items?visitId=" +
                                              jsonText(screen._recent[0]["visitId"]));
        QCOMPARE(rows(rx).size(), 1);
    }

    // A line or patient chosen for one kind must not be carried into a request of another kind.
    void switchingKindsEmptiesTheRequest() {
        auto api = _s.api(_radiologist);
        SelfRequestScreen screen(*api, QStringLiteral("RADIOLOGIST"));
        screen.show();
        QTRY_VERIFY(!screen._items.isEmpty());
        TRY_CLICK(&screen, "addLine");
        // The patient is set directly, without a search, just so that there is something for the
        // switch to clear.
        screen._patient = Json{{"id", "p"}, {"firstName", "A"}};
        TRY_CLICK(&screen, "webTab2");
        QTRY_COMPARE(screen._kind(), QStringLiteral("radiology"));
        QVERIFY(screen._lines.isEmpty() && !screen._patient);
        TRY_CLICK(&screen, "addLine");
        QTRY_VERIFY(screen.findChild<QWidget*>("line0"));
        // No radiology service in the catalogue: the exam name is typed.
        QVERIFY(typeInto(screen.findChild<QWidget*>("line0"), "name", "Chest X-ray"));
        QCOMPARE(jsonText(screen._lines[0]["examName"]), QStringLiteral("Chest X-ray"));
        // The exam name alone does not make the request ready: the switch cleared the patient, and
        // radiology needs one.
        QVERIFY(!screen._ready()); // no patient
    }

    // The page shows the newest walk-ins and says how many there are when they are more.
    void theRecentListSaysWhatItShows() {
        const Json line = {{"itemId", _drug.toStdString()},
                           {"itemName", "Paracetamol 500mg"},
                           {"batchId", ""},
                           {"dosage", "1x1"},
                           {"duration", 1},
                           {"qty", 1}};
        // 31 is one more than the page shows, so the list is cut even if no other slot has created
        // a request.
        for (int i = 0; i < 31; ++i)
            _s.request("POST", "/api/self-request",
                       {{"requestType", "PHARMACY_ONLY"}, {"items", {line}}}, _pharmacy);
        // Earlier slots add requests of their own, so the expected text is built from the
        // service's count and not from 31.
        const qint64 total =
            _s.request("GET", "/api/self-request/recent", nullptr, _pharmacy)["total"]
                .get<qint64>();
        QVERIFY(total > 30);
        auto api = _s.api(_pharmacy);
        SelfRequestScreen screen(*api, QStringLiteral("PHARMACY_ADMIN"));
        screen.show();
        QTRY_COMPARE(screen._recent.size(), 30);
        QTRY_VERIFY(screen.findChild<QLabel*>("recentShown"));
        QCOMPARE(screen.findChild<QLabel*>("recentShown")->text(),
                 QStringLiteral("The 30 newest of %1 self-requests.").arg(total));
    }
};

// The pages are widgets and need a QApplication, which this macro creates. The moc file is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSelfRequestScreen)
#include "test_self_request_screen.moc"
