// The visit workspace's Lab and Radiology tabs against the real service: orders of priced and
// unpriced tests charged on one invoice, a failing charge reported, deletion with a reason;
// radiology per role, charged once, cancelled.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "screens/visits/visit_workspace.h"
#include "service_session.h"
#include "visit_suite.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace visit_suite;

// Drives the two tabs through their own widgets, then reads the stored visit, invoice and order
// back over HTTP, so that the screen and the record are both checked. initTestCase must succeed
// first: it starts the service, signs in a doctor and a nurse, and creates the patient and the
// catalogue that later slots rely on. The slots share that service, so those that open a workspace
// on it make a visit of their own to keep orders and invoices apart. The failing charge runs
// against a stub instead, because it needs one particular request to be refused.
class TestVisitOrders : public QObject {
    Q_OBJECT

    ServiceSession _s;
    std::unique_ptr<KitSandbox> _sandbox;
    // Declared after _s, so they are destroyed before the session they came from.
    std::unique_ptr<DesktopApi> _doctor, _nurse;
    Json _patient;

    // Makes a new visit on each call for the shared patient, so _patient must already be filled.
    // The reply's id goes into the URLs the slots read back.
    Json visit() {
        return _s.request("POST", "/api/visits",
                          {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}});
    }
    // Tests that the child exists, not that it is visible: a hidden widget still counts, so a
    // negative check passes only once the widget is really gone.
    static bool has(QWidget* w, const QString& name) { return w->findChild<QWidget*>(name); }

private Q_SLOTS:
    // A failed start returns here at once, and Qt Test then runs none of the slots that depend on
    // the service.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _sandbox = std::make_unique<KitSandbox>(30);
        _doctor = _s.api(_s.signIn("DOCTOR"));
        _nurse = _s.api(_s.signIn("NURSE"));
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Ivan"}, {"lastName", "Kato"}, {"sex", "M"}});
        // One priced laboratory service, one unpriced service that counts as laboratory only
        // through its labDepartment, and one priced service that is neither.
        for (const Json& s :
             {Json{{"name", "Full blood count"},
                   {"serviceCode", "FBC"},
                   {"price", 15000},
                   {"category", "Laboratory"}},
              Json{{"name", "Malaria RDT"}, {"category", "Imaging"}, {"labDepartment", "serology"}},
              Json{{"name", "Consultation"}, {"price", 10000}, {"category", "Clinical"}}})
            _s.request("POST", "/api/service-catalog", s);
    }
    void cleanupTestCase() { _sandbox.reset(); }

    // A service qualifies by category, by serviceCategory in capitals, or by labDepartment even
    // when its category is Imaging.
    void catalogueFilter() {
        QVERIFY(VisitWorkspace::isLabService({{"category", "Lab Services"}}));
        QVERIFY(VisitWorkspace::isLabService({{"serviceCategory", "LABORATORY"}}));
        QVERIFY(
            VisitWorkspace::isLabService({{"category", "Imaging"}, {"labDepartment", "serology"}}));
        QVERIFY(!VisitWorkspace::isLabService({{"category", "Pharmacy"}}));
    }

    void labOrderChargedOnOneInvoiceThenDeleted() {
        const Json v = visit();
        auto w = open(*_doctor, v, "DOCTOR");
        tab(w.get(), "Lab");
        TRY_CLICK(w.get(), "orderLab");
        QDialog* d = dialogOpen();
        QVERIFY(d);
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        // Typing filters only; a test is chosen from the list.
        QVERIFY(typeInto(d, "labFilter0", "fbc"));
        // Two entries remain: entry 0, which is no test, and Full blood count, matched here by its
        // code rather than its name.
        QTRY_COMPARE(d->findChild<QComboBox*>("labPick0")->count(), 2);
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        // The "0" is the entry's value, not its row: it selects the test whose price and code are
        // checked next.
        QVERIFY(choose(d, "labPick0", "0"));
        QTRY_COMPARE(text(d, "labPrice0"), QStringLiteral("UGX 15,000"));
        QCOMPARE(text(d, "labCode0"), QStringLiteral("FBC"));
        TRY_CLICK(d, "labAddTest");
        // The second row appears some time after the click, so it has to be awaited before
        // anything in it is chosen.
        QTRY_VERIFY(d->findChild<QComboBox*>("labPick1"));
        QVERIFY(choose(d, "labPick1", "1"));
        QVERIFY(typeInto(d, "labNotes1", " fasting "));
        confirm(d);
        QTRY_VERIFY(Toaster::recent().contains("Lab order submitted — visit set to Lab Requested"));
        QTRY_VERIFY(has(w.get(), "labRow0"));
        // Read only after the toast and the row have appeared; an earlier read could find the
        // order not yet stored.
        const Json stored = _s.request("GET", "/api/visits/" + id(v));
        QCOMPARE(stored["status"], Json("LAB_REQUESTED"));
        QCOMPARE(stored["invoices"].size(), std::size_t(1));
        // Two tests were ordered but one item is billed, because the second has no price.
        QCOMPARE(stored["invoices"][0]["items"].size(), std::size_t(1));
        QCOMPARE(stored["invoices"][0]["items"][0]["description"], Json("Full blood count"));
        const Json order = _s.request("GET", "/api/visits/" + id(v) + "/lab-orders")["data"][0];
        // The outer blanks of " fasting " are cut before storing, and a test without notes gets no
        // notes key at all.
        QCOMPARE(order["testsJson"][1]["notes"], Json("fasting"));
        QVERIFY(!order["testsJson"][0].contains("notes"));

        TRY_CLICK(w.get(), "deleteLab0");
        d = dialogOpen();
        // Three blanks do not count as a reason, so the order cannot be deleted yet.
        QVERIFY(typeInto(d, "labDeleteReason", "   "));
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "labDeleteReason", " Ordered twice "));
        confirm(d);
        QTRY_VERIFY(has(w.get(), "noLabOrders"));
        const Json after = _s.request("GET", "/api/visits/" + id(v));
        // The invoice stays on the visit after the deletion; its total falls from 15000 to 0.
        QCOMPARE(after["invoices"][0]["totalAmount"], Json(0.0));
    }

    void aFailingChargeIsReported() {
        HttpStub stub;
        // The visit starts without an invoice, so charging takes two requests: one creates i1, the
        // next adds the item to it.
        const Json v = {{"id", "v1"},
                        {"status", "IN_CONSULT"},
                        {"siteId", "s1"},
                        {"patientId", "p1"},
                        {"invoices", Json::array()}};
        stub.on("GET", "/api/visits/v1", StubReply::json(v));
        stub.on("GET", "/api/service-catalog", StubReply::json({{"data", Json::array()}}));
        stub.on("POST", "/api/visits/v1/lab-orders", StubReply::json({{"id", "o1"}}, 201));
        stub.on("POST", "/api/invoices", StubReply::json({{"id", "i1"}}, 201));
        // Only the item request fails. The order itself is accepted with 201, so the screen must
        // report success and the lost charge separately.
        stub.on("POST", "/api/invoices/i1/items",
                StubReply::json({{"message", "The till is closed."}}, 500));
        // Answers the workspace's remaining requests with an empty list, so that the refused item
        // is the only failure in play.
        stub.fallback([](const StubRequest&) {
            return StubReply::json({{"data", Json::array()}});
        });
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        api.accessToken = QStringLiteral("t");
        // Declared after stub and api, so the workspace is destroyed while both still exist.
        VisitWorkspace w(api, "v1", "DOCTOR", [] {});
        w.resize(1280, 900);
        w.show();
        tab(&w, "Lab");
        TRY_CLICK(&w, "orderLab");
        QDialog* d = dialogOpen();
        // With an empty catalogue the dialog has nothing to pick from, and the test's name is
        // typed by hand.
        QTRY_VERIFY(d->findChild<QWidget*>("labNoCatalogue"));
        QVERIFY(typeInto(d, "labTestName0", "CRP"));
        confirm(d);
        QTRY_VERIFY(Toaster::recent().contains("Lab order submitted — visit set to Lab Requested"));
        QCOMPARE(Toaster::recent().filter("not charged").size(), 0);
        // An unpriced test asks for no invoice.
        for (const StubRequest& r : stub.requests)
            QVERIFY(r.path != "/api/invoices");

        // A priced test whose charge the service refuses.
        stub.on(
            "GET", "/api/service-catalog",
            StubReply::json(
                {{"data",
                  Json::array({{{"name", "ESR"}, {"price", "1500.50"}, {"category", "lab"}}})}}));
        // The same workspace now shows a pick list, so the catalogue is read again after the
        // stub's answer has changed.
        TRY_CLICK(&w, "orderLab");
        d = dialogOpen();
        QTRY_VERIFY(d->findChild<QComboBox*>("labPick0"));
        QVERIFY(choose(d, "labPick0", "0"));
        confirm(d);
        QTRY_VERIFY(Toaster::recent().contains(
            "Warning: these tests were not charged to the invoice: ESR"));
        // Takes the first request to the items route; the empty request at the end only covers the
        // case of no match.
        const StubRequest charge = [&] {
            for (const StubRequest& r : stub.requests)
                if (r.path == "/api/invoices/i1/items")
                    return r;
            return StubRequest{};
        }();
        // The price travels as the catalogue's own text. Turned into a number it would come back
        // as 1500.5 and lose its last digit.
        QCOMPARE(charge.json()["unitPrice"], Json("1500.50"));
    }

    // The laboratory's own tests (seeded here) are offered with their ranges, beside the
    // priced services; a test of a service's name gives that service its range.
    void labTestsOfferedWithTheirRanges() {
        const Json v = visit();
        auto w = open(*_doctor, v, "DOCTOR");
        tab(w.get(), "Lab");
        TRY_CLICK(w.get(), "orderLab");
        QDialog* d = dialogOpen();
        QVERIFY(d);
        QComboBox* pick = nullptr;
        // The lookup is repeated on each try, so pick is set as soon as the box exists.
        QTRY_VERIFY((pick = d->findChild<QComboBox*>("labPick0")));
        QStringList offered;
        // Starts at 1 because entry 0 is not a test.
        for (int i = 1; i < pick->count(); ++i)
            offered << pick->itemText(i);
        // An entry joins name, code and range. A part that is missing is left out, as with Malaria
        // RDT below, which has no code.
        QVERIFY2(offered.contains("Haemoglobin · HB · 12-16 g/dL"),
                 qPrintable(offered.join(" | ")));
        QVERIFY2(offered.contains("Random Blood Sugar · RBS · 3.9-7.8 mmol/L"),
                 qPrintable(offered.join(" | ")));
        QVERIFY2(offered.contains("Malaria RDT · Negative"), qPrintable(offered.join(" | ")));
        // The priced service and the test of its name are offered once.
        QCOMPARE(offered.filter("Full blood count", Qt::CaseInsensitive).size(), 1);
        clickOn(buttonNamed(d, "dialogCancel"));
    }

    void radiologyPerRoleChargedOnceAndCancelled() {
        const Json v = visit();
        auto nurse = open(*_nurse, v, "NURSE");
        tab(nurse.get(), "Radiology");
        // Waiting for the empty list first shows that the tab has loaded, so the missing button
        // below is due to the role and not to timing.
        QTRY_VERIFY(has(nurse.get(), "noRadOrders"));
        QTRY_VERIFY(!has(nurse.get(), "newRadOrder"));

        auto w = open(*_doctor, v, "DOCTOR");
        tab(w.get(), "Radiology");
        TRY_CLICK(w.get(), "newRadOrder");
        QDialog* d = dialogOpen();
        QVERIFY(d);
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "radBodyPart", "Chest PA"));
        QVERIFY(typeInto(d, "radPriceInput", "25000"));
        QVERIFY(choose(d, "radUrgency", "URGENT"));
        confirm(d);
        QTRY_VERIFY(has(w.get(), "radRow0"));
        // No exam type was chosen in the dialog, so X-ray is its default.
        QTRY_COMPARE(text(w.get(), "radTitle0"), QStringLiteral("Chest PA · X-ray"));
        QTRY_COMPARE(text(w.get(), "radUrgency0"), QStringLiteral("Urgent"));
        const Json order = _s.request("GET", "/api/radiology-orders?visit_id=" + id(v))["data"][0];
        // An indication left empty is stored as null, not as empty text.
        QVERIFY(order["clinicalIndication"].is_null());
        QCOMPARE(order["price"], Json("25000"));

        TRY_CLICK(w.get(), "radToInvoice0");
        QTRY_VERIFY(Toaster::recent().contains("Added to invoice"));
        QTRY_COMPARE(_s.request("GET", "/api/visits/" + id(v))["invoices"][0]["items"].size(),
                     std::size_t(1));
        // The button is still there after charging; the service refuses the second charge, and the
        // invoice keeps its single item.
        TRY_CLICK(w.get(), "radToInvoice0");
        QTRY_VERIFY(Toaster::recent().filter(QRegularExpression("^Error: ")).size() > 0);
        QCOMPARE(_s.request("GET", "/api/visits/" + id(v))["invoices"][0]["items"].size(),
                 std::size_t(1));
        TRY_CLICK(w.get(), "radCancel0");
        QTRY_COMPARE(text(w.get(), "radStatus0"), QStringLiteral("Cancelled"));
        // Checked after the status has changed, since the button goes only when the row shows the
        // cancelled order.
        QVERIFY(!has(w.get(), "radCancel0"));
    }
};

// Supplies main with the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestVisitOrders)
#include "test_visit_orders.moc"
