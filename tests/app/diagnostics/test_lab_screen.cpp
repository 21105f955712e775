// The laboratory queue against the real service: the filters and chips, a walk-in order
// locked until paid, collecting a sample, result entry through to completion (a refused
// completion keeps everything typed), printing and ordering tests.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "platform/printing.h"
#include "screens/diagnostics/lab_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

// Deferred deletes are sent separately because processEvents() called outside an event loop leaves
// them queued. Until they run, findChild can still return a widget that is already due for
// deletion, so tests call this after an edit and before the next lookup by name.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The record must carry a string id; every path built below depends on it.
QString sid(const Json& r) {
    return QString::fromStdString(r["id"].get<std::string>());
}

// A missing root or label gives an empty string instead of a crash, so QTRY_COMPARE can poll for a
// label that does not exist yet. Comparing with an empty string therefore passes both for a blank
// label and for none.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}

} // namespace

// One service session and one patient serve all the tests, and Qt Test runs the slots in the order
// they are declared. That order matters: aLaboratoryDay expects exact totals such as "All (2)" and
// so has to come before the tests that leave more orders behind, the last of which adds 10,001.
class TestLabScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // What signIn returned for each role, passed on with requests: orders are placed as the
    // doctor, while status changes and results are sent as the technician.
    QString _tech, _doctor;
    Json _patient;
    // Not owned here: Printing::setInstance takes the object over, and this pointer stays valid
    // only while that instance is installed.
    CapturingPrinting* _printing = nullptr;

    // Each call opens a new visit for the shared patient, so tests control which orders belong
    // together by reusing or not reusing a visit.
    Json visit(const char* type) {
        return _s.request("POST", "/api/visits",
                          {{"patientId", _patient["id"]},
                           {"siteId", _s.siteId.toStdString()},
                           {"visitType", type}});
    }
    // Elements of tests may be objects with a name or plain strings; both forms are used below.
    Json order(const Json& v, Json tests) {
        return _s.request("POST", "/api/visits/" + sid(v) + "/lab-orders", {{"testsJson", tests}},
                          _doctor);
    }
    // The invoice comes first because the item and payment paths need its id. With a quantity of
    // 1, the payment equals the item's price, so pay(v, 10000) covers its line in full.
    void pay(const Json& v, double amount) {
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        _s.request("POST", "/api/invoices/" + sid(inv) + "/items",
                   {{"description", "Lab"}, {"unitPrice", amount}, {"quantity", 1}});
        _s.request("POST", "/api/invoices/" + sid(inv) + "/payments",
                   {{"amount", amount}, {"method", "CASH"}});
    }

    // Taps the queue's row of the order and gives the details dialog.
    static QDialog* openRow(LabScreen& screen, const Json& o) {
        auto* list = screen.findChild<ListView*>("labOrders");
        int row = -1;
        // The position in records() is used as the model row, so the two must keep the same order.
        for (int i = 0; i < list->records().size(); ++i)
            if (list->records()[i]["id"] == o["id"])
                row = i;
        // The order may be absent because a filter or chip hides it; callers then get null.
        if (row < 0)
            return nullptr;
        const QRect r = list->visualRect(list->model()->index(row, 0));
        // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
        // list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        QDialog* d = nullptr;
        // Polls by hand for about 5 seconds (500 waits of 10 ms), since the QTRY macros return
        // without a value and cannot be used in a function that gives a pointer. qWait keeps
        // events running so the dialog can open; on timeout the result is null.
        for (int i = 0; i < 500 && !d; ++i) {
            QTest::qWait(10);
            d = visibleDialog("infoDialog");
        }
        return d;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start() so it is already in the environment when the service comes up; the
        // last test posts to the bulk route.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1"); // a busy site seeded in one request
        // A failure here stops the run, as Qt Test skips the test functions when initTestCase
        // fails.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _tech = _s.signIn("LAB_TECHNICIAN");
        _doctor = _s.signIn("DOCTOR");
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Amina"},
                               {"lastName", "Nakato"},
                               {"sex", "F"},
                               {"phone", "0772000111"}});
        auto capture = std::make_unique<CapturingPrinting>();
        // The pointer has to be taken before the move, which leaves capture null.
        _printing = capture.get();
        Printing::setInstance(std::move(capture));
    }

    void aLaboratoryDay() {
        KitSandbox sandbox;
        // The two visit types behave differently: the LAB_ONLY order is refused completion until
        // it is paid, while the OPD order is completed below without any payment.
        const Json opd = visit("OPD");
        const Json walkInVisit = visit("LAB_ONLY");
        const Json clinical =
            order(opd, Json::array({{{"name", "Full Blood Count"}}, {{"name", "Malaria RDT"}}}));
        const Json walkIn = order(walkInVisit, Json::array({{{"name", "Malaria RDT"}}}));
        // Moving the walk-in on puts the two orders under different chips, which gives the counts
        // of one Ordered and one Sample collected.
        _s.request("PATCH", "/api/lab-orders/" + sid(walkIn) + "/status",
                   {{"status", "SAMPLE_COLLECTED"}}, _tech);

        auto api = _s.api(_tech);
        // The screen holds on to the api object, which is declared first and so is destroyed after
        // it.
        LabScreen screen(*api);
        screen.resize(1200, 800);
        screen.show();
        QTRY_COMPARE(screen.orders.size(), 2);
        QTRY_VERIFY(!screen.panels.isEmpty());
        QTRY_COMPARE(buttonNamed(&screen, "chip_ALL")->text(), QStringLiteral("All (2)"));
        QTRY_COMPARE(buttonNamed(&screen, "chip_ORDERED")->text(), QStringLiteral("Ordered (1)"));
        QTRY_COMPARE(buttonNamed(&screen, "chip_SAMPLE_COLLECTED")->text(),
                     QStringLiteral("Sample collected (1)"));

        // Filters: the search, inclusive local dates, and Clear.
        typeInto(&screen, "labSearch", "0772000");
        // The text is the start of the patient's phone number, 0772000111, and both orders are
        // hers, so both match.
        QTRY_COMPARE(labelText(&screen, "resultCount"), QStringLiteral("2 results"));
        typeInto(&screen, "labSearch", "nobody");
        QTRY_COMPARE(labelText(&screen, "resultCount"), QStringLiteral("0 results"));
        QVERIFY(screen.findChild<ListView*>("labOrders")->records().isEmpty());
        TRY_CLICK(&screen, "clearFilters");
        const QDate today = QDate::currentDate();
        // The picker's answer is set before each click that opens it.
        Pickers::setNextDate(today);
        TRY_CLICK(&screen, "fromDate");
        Pickers::setNextDate(today);
        TRY_CLICK(&screen, "toDate");
        // From and to are both today, and orders made today still show, so both ends of the range
        // count.
        QTRY_COMPARE(labelText(&screen, "resultCount"), QStringLiteral("2 results"));
        // From is now tomorrow while to is still today, a range that no order can fall in.
        Pickers::setNextDate(today.addDays(1));
        TRY_CLICK(&screen, "fromDate");
        QTRY_COMPARE(labelText(&screen, "resultCount"), QStringLiteral("0 results"));
        TRY_CLICK(&screen, "clearFilters");
        QTRY_COMPARE(screen.findChild<ListView*>("labOrders")->records().size(), 2);
        TRY_CLICK(&screen, "chip_SAMPLE_COLLECTED");
        QTRY_COMPARE(screen.findChild<ListView*>("labOrders")->records().size(), 1);
        TRY_CLICK(&screen, "chip_ALL");

        // The walk-in order is locked until its invoice is paid.
        QDialog* d = openRow(screen, walkIn);
        QVERIFY(d);
        QVERIFY(d->findChild<QLabel*>("lockNote"));
        QVERIFY(d->findChild<QLabel*>("lockNote")->text().endsWith("Invoice status: ISSUED."));
        // A locked order offers no button for the next step, which is why result entry is started
        // directly from the screen below.
        QVERIFY(!buttonNamed(d, "detailNext"));
        // The service assigns the patient code, so it is read from the created record and put in
        // front of the fixed text. The stored sex "F" is shown as "Female".
        QCOMPARE(labelText(d, "detailPatientLine"),
                 QStringLiteral(" · Female · 0772000111")
                     .prepend(QString::fromStdString(_patient["patientCode"])));
        clickOn(buttonNamed(d, "dialogClose"));

        // A refused completion keeps the dialog with everything typed.
        auto entering = screen._enterResults(
            screen.orders[0]["id"] == walkIn["id"] ? screen.orders[0] : screen.orders[1]);
        // The entry task stays pending while its dialog is open, so the test can work the dialog
        // in the meantime and wait for the task only after the accepted completion.
        QDialog* entry = nullptr;
        QTRY_VERIFY((entry = visibleDialog("kitDialog")));
        QVERIFY(!buttonNamed(entry, "dialogOk")->isEnabled());
        QVERIFY(choose(entry, "result0", "POSITIVE"));
        settle();
        typeInto(entry, "resultNotes", "Titre 1:160");
        QTRY_VERIFY(buttonNamed(entry, "dialogOk")->isEnabled());
        clickOn(buttonNamed(entry, "dialogOk"));
        QTRY_VERIFY(entry->findChild<QLabel*>("dialogError")->text().contains("not paid yet"));
        // The choice must outlive the refusal, because the second press of OK sends it without
        // anything being entered again. The notes are checked in the stored record.
        QCOMPARE(entry->findChild<QComboBox*>("result0")->currentData().toString(),
                 QStringLiteral("POSITIVE"));
        // Payment arrives while the dialog is still open; the same OK then succeeds.
        pay(walkInVisit, 10000);
        clickOn(buttonNamed(entry, "dialogOk"));
        QVERIFY(syncWait(finished(std::move(entering))));
        const Json done = _s.request("GET", "/api/lab-orders/" + sid(walkIn), nullptr, _tech);
        QCOMPARE(done["status"], Json("COMPLETED"));
        // The test never sets a flag: choosing POSITIVE for the malaria test is stored as HIGH.
        QCOMPARE(done["results"][0]["resultJson"][0]["flag"], Json("HIGH"));
        QCOMPARE(done["results"][0]["additionalNotes"], Json("Titre 1:160"));

        // Collect the sample, then enter the full blood count test by test.
        d = openRow(screen, clinical);
        clickOn(buttonNamed(d, "detailNext"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Status updated to Sample collected"));
        // The count is 1 as it was at the start, but for another order: the walk-in has moved to
        // completed and the clinical order has taken its place.
        QTRY_COMPARE(buttonNamed(&screen, "chip_SAMPLE_COLLECTED")->text(),
                     QStringLiteral("Sample collected (1)"));
        d = openRow(screen, clinical);
        // The same button that collected the sample now opens result entry, as it follows the
        // order's status.
        QVERIFY(d->findChild<QLabel*>("sampleNote"));
        clickOn(buttonNamed(d, "detailNext"));
        QTRY_VERIFY((entry = visibleDialog("kitDialog")));
        // Names carry two indexes: param0_0 is the first parameter of the first test, and
        // saveTest1 belongs to the second test.
        QTRY_VERIFY(entry->findChild<QLineEdit*>("param0_0"));
        TRY_CLICK(entry, "saveTest1");
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Enter a result before saving this test"));
        // 12.5 is above the upper limit of 11.0, so the flag turns HIGH without a choice by the
        // user.
        typeInto(entry, "param0_0", "12.5"); // WBC 4.0-11.0
        settle();
        QTRY_COMPARE(labelText(entry, "paramFlag0_0"), QStringLiteral("HIGH"));
        // Saving one test does not complete the order: with the malaria result still missing, the
        // service reports PROCESSING.
        TRY_CLICK(entry, "saveTest0");
        QTRY_COMPARE(
            _s.request("GET", "/api/lab-orders/" + sid(clinical), nullptr, _tech)["status"],
            Json("PROCESSING"));
        // The number of parameters is taken from the saved record, so the loop and the later "1/%1
        // selected" check follow the panel's size.
        const int params = int(_s.request("GET", "/api/lab-orders/" + sid(clinical), nullptr,
                                          _tech)["results"][0]["resultJson"][0]["parameters"]
                                   .size());
        // Starts at 1 to leave the WBC value alone; the check after the loop shows that 12.5
        // survived the partial save and the other edits.
        for (int j = 1; j < params; ++j) {
            QTRY_VERIFY(entry->findChild<QLineEdit*>(QStringLiteral("param0_%1").arg(j)));
            typeInto(entry, QStringLiteral("param0_%1").arg(j), "5");
            settle();
        }
        QCOMPARE(entry->findChild<QLineEdit*>("param0_0")->text(), QStringLiteral("12.5"));
        // A full first panel is not enough: OK stays disabled until the malaria test has its
        // result too.
        QVERIFY(!buttonNamed(entry, "dialogOk")->isEnabled());
        QVERIFY(choose(entry, "result1", "NEGATIVE"));
        QTRY_VERIFY(buttonNamed(entry, "dialogOk")->isEnabled());
        clickOn(buttonNamed(entry, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Order completed — results saved"));
        // The two are the paid walk-in and this order.
        QTRY_COMPARE(buttonNamed(&screen, "chip_COMPLETED")->text(),
                     QStringLiteral("Completed (2)"));

        // Printing: the order alone, then only the chosen lines.
        d = openRow(screen, clinical);
        // The walk-in belongs to another visit, so this is the only completed order of its visit
        // and the button has its plain label.
        QCOMPARE(buttonNamed(d, "detailPrint")->text(), QStringLiteral("Print Results"));
        clickOn(buttonNamed(d, "detailPrint"));
        QTRY_COMPARE(_printing->printed.size(), 1);
        const QString all = _printing->printed[0];
        // The columns are test and parameter, value, unit, range and flag. The stored HIGH is
        // printed as "High", and the signature row checked below spans all five.
        QVERIFY(all.contains("<tr><td>Full Blood Count — WBC</td><td>12.5</td><td>x10^9/L</td>"
                             "<td>4.0-11.0</td><td>High</td></tr>"));
        QVERIFY(all.contains("<tr><td>Malaria RDT</td><td>Negative</td>"));
        // Under the site's letterhead, dated, each record signed by who resulted it.
        QVERIFY(all.contains("<div class=\"letterhead\">"));
        QVERIFY(all.contains("<p>Report date: "));
        QVERIFY(all.contains("<tr><td colspan=\"5\">Resulted by "));
        d = openRow(screen, clinical);
        clickOn(buttonNamed(d, "detailSelectPrint"));
        QDialog* pick = nullptr;
        QTRY_VERIFY((pick = visibleDialog("kitDialog")));
        TRY_CLICK(pick, "clearAll");
        // With nothing chosen there is nothing to print, so OK is disabled.
        QTRY_VERIFY(!buttonNamed(pick, "dialogOk")->isEnabled());
        QTRY_COMPARE(labelText(pick, "selectedCount"), QStringLiteral("0 items selected"));
        // Only WBC, the first parameter of the first test, is ticked. The print must then lack
        // both the other test and the panel's other parameters, RBC among them.
        pick->findChild<QCheckBox*>("pick0_0")->setChecked(true);
        QTRY_COMPARE(labelText(pick, "selectedCount"), QStringLiteral("1 item selected"));
        QTRY_COMPARE(labelText(pick, "panelTitle0"),
                     QStringLiteral("Full Blood Count  (1/%1 selected)").arg(params));
        clickOn(buttonNamed(pick, "dialogOk"));
        QTRY_COMPARE(_printing->printed.size(), 2);
        QVERIFY(_printing->printed[1].contains("Full Blood Count — WBC"));
        QVERIFY(!_printing->printed[1].contains("Malaria RDT"));
        QVERIFY(!_printing->printed[1].contains("Full Blood Count — RBC"));

        // A second completed order of the visit makes the print consolidated.
        const Json second = order(opd, Json::array({"Hb"}));
        const QString base = "/api/lab-orders/" + sid(second);
        // The sample is marked collected before the results are posted, the same order of steps
        // the screen follows.
        _s.request("PATCH", base + "/status", {{"status", "SAMPLE_COLLECTED"}}, _tech);
        _s.request("POST", base + "/results",
                   {{"resultJson", Json::array({{{"testName", "Hb"}, {"result", "13"}}})}}, _tech);
        // These changes went straight to the service, so the screen has to reload before it can
        // count three orders.
        TRY_CLICK(&screen, "labRefresh");
        QTRY_COMPARE(screen.orders.size(), 3);
        d = openRow(screen, clinical);
        // Two counts the blood count order and the Hb order, both completed on the OPD visit. The
        // button for choosing lines is gone in this case.
        QCOMPARE(buttonNamed(d, "detailPrint")->text(),
                 QStringLiteral("Print All (2) — Consolidated"));
        QVERIFY(!buttonNamed(d, "detailSelectPrint"));
        clickOn(buttonNamed(d, "dialogClose"));

        // Ordering tests: split at commas, none refused.
        TRY_CLICK(&screen, "orderTests");
        QDialog* form = nullptr;
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        QVERIFY(choose(form, "orderVisit", sid(opd)));
        // Splitting this gives only blank pieces, so there is no test to order; the dialog stays
        // open with its error and is filled in again.
        typeInto(form, "orderTestsText", " , ");
        clickOn(buttonNamed(form, "dialogOk"));
        QTRY_COMPARE(form->findChild<QLabel*>("dialogError")->text(),
                     QStringLiteral("Error: Enter at least one test."));
        // The four pieces are "Hb", a blank, "Malaria RDT" and a blank; the blanks are dropped and
        // two tests remain.
        typeInto(form, "orderTestsText", " Hb, ,Malaria RDT, ");
        // An indication of spaces alone is stored as null, as the last check of this test shows.
        typeInto(form, "orderIndication", "  ");
        QVERIFY(choose(form, "orderUrgency", "URGENT"));
        clickOn(buttonNamed(form, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Lab order created"));
        QTRY_COMPARE(screen.orders.size(), 4);
        // The newest order comes first in the list.
        const Json made = screen.orders[0];
        // Typed names and codes of the laboratory's tests carry their codes.
        QCOMPARE(made["testsJson"],
                 Json(Json::array({{{"name", "Hb"}, {"code", "HB"}},
                                   {{"name", "Malaria RDT"}, {"code", "MRDT"}}})));
        QCOMPARE(made["urgency"], Json("URGENT"));
        QCOMPARE(made["clinicalIndication"], Json());
    }

    // A new clinic's first day: Hb is picked from the seeded tests, and 7.2 against its
    // 12-16 range flags itself LOW; a typed test without a range says it cannot be flagged,
    // in the order dialog and again at result entry.
    void seededRangesFlagFromTheFirstDay() {
        KitSandbox sandbox;
        const Json opd = visit("OPD");
        auto api = _s.api(_tech);
        LabScreen screen(*api);
        screen.resize(1280, 720);
        screen.show();
        QTRY_VERIFY(!screen.panels.isEmpty());
        // The pick list checked below needs the laboratory's tests, so the form is opened only
        // after Haemoglobin's code has arrived.
        QTRY_VERIFY(std::any_of(screen.labTests.begin(), screen.labTests.end(),
                                [](const Json& t) { return t.value("code", "") == "HB"; }));

        TRY_CLICK(&screen, "orderTests");
        QDialog* form = nullptr;
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        QVERIFY(choose(form, "orderVisit", sid(opd)));
        auto* pick = form->findChild<QComboBox*>("orderPick");
        QVERIFY(pick);
        QVERIFY(pick->findText("Haemoglobin · 12-16 g/dL") >= 0);
        QVERIFY(pick->findText("Full Blood Count · panel of 15") >= 0);
        QVERIFY(choose(form, "orderPick", "Haemoglobin"));
        QTRY_COMPARE(form->findChild<QLineEdit*>("orderTestsText")->text(),
                     QStringLiteral("Haemoglobin"));
        // Haemoglobin has a range, so no warning is shown; adding Ferritin brings one that names
        // only Ferritin.
        QCOMPARE(labelText(form, "orderUnflagged"), QString());
        typeInto(form, "orderTestsText", "Haemoglobin, Ferritin");
        QTRY_COMPARE(labelText(form, "orderUnflagged"),
                     QStringLiteral("Ferritin has no reference range: the result cannot be "
                                    "flagged automatically."));
        clickOn(buttonNamed(form, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Lab order created"));
        // Orders from the earlier test are still in the service, so a list that is not empty
        // proves nothing; the first order must belong to this visit.
        QTRY_VERIFY(!screen.orders.isEmpty() && screen.orders[0]["visitId"] == opd["id"]);
        const Json made = screen.orders[0];
        // Ferritin matches none of the laboratory's tests and is stored by name alone, without a
        // code.
        QCOMPARE(made["testsJson"], Json(Json::array({{{"name", "Haemoglobin"}, {"code", "HB"}},
                                                      {{"name", "Ferritin"}}})));
        _s.request("PATCH", "/api/lab-orders/" + sid(made) + "/status",
                   {{"status", "SAMPLE_COLLECTED"}}, _tech);
        TRY_CLICK(&screen, "labRefresh");
        QTRY_VERIFY(screen.orders[0]["status"] == Json("SAMPLE_COLLECTED"));

        auto entering = screen._enterResults(screen.orders[0]);
        QDialog* entry = nullptr;
        QTRY_VERIFY((entry = visibleDialog("kitDialog")));
        QTRY_VERIFY(entry->findChild<QLineEdit*>("result0"));
        QTRY_COMPARE(labelText(entry, "rangeLabel0"), QStringLiteral("Reference Range  AUTO"));
        // Only the test without a range carries the note: Haemoglobin at index 0 has none,
        // Ferritin at index 1 does.
        QTRY_VERIFY(!entry->findChild<QLabel*>("flagNote0"));
        QTRY_VERIFY(labelText(entry, "flagNote1").startsWith("No reference range"));
        // 7.2 lies below the lower limit of 12, so the flag box selects LOW by itself.
        typeInto(entry, "result0", "7.2");
        settle();
        QTRY_COMPARE(entry->findChild<QComboBox*>("flag0")->currentData().toString(),
                     QStringLiteral("LOW"));
        // Without a range the typed word does not set a flag: the result "high" is stored as
        // NORMAL.
        typeInto(entry, "result1", "high");
        settle();
        QTRY_VERIFY(buttonNamed(entry, "dialogOk")->isEnabled());
        clickOn(buttonNamed(entry, "dialogOk"));
        QVERIFY(syncWait(finished(std::move(entering))));
        const Json done = _s.request("GET", "/api/lab-orders/" + sid(made), nullptr, _tech);
        QCOMPARE(done["status"], Json("COMPLETED"));
        const Json& hb = done["results"][0]["resultJson"][0];
        QCOMPARE(hb["flag"], Json("LOW"));
        QCOMPARE(hb["referenceRange"], Json("12-16"));
        QCOMPARE(hb["unit"], Json("g/dL"));
        QCOMPARE(done["results"][0]["resultJson"][1]["flag"], Json("NORMAL"));
    }

    // A busy site: an order from a month ago lies past the newest 10,000 that an undated
    // load brings, and the date filter still reaches it because the service filters by day.
    void theDateFilterReachesOrdersPastTheNewest() {
        KitSandbox sandbox;
        const QDate old = QDate::currentDate().addDays(-30);
        Json doc{{"siteId", _s.siteId.toStdString()},
                 {"status", "ORDERED"},
                 {"patient", {{"firstName", "Old"}, {"lastName", "Order"}}},
                 {"testsJson", Json::array({{{"name", "Malaria RDT"}}})}};
        // The time is 10:00 local on the old day, converted to UTC for the service. At UTC+3, for
        // example, it is sent as 07:00Z.
        _s.request("POST", "/api/test/lab-orders/bulk",
                   {{"count", 1},
                    {"doc", doc},
                    {"createdAt",
                     QDateTime(old, QTime(10, 0)).toUTC().toString(Qt::ISODate).toStdString()}});
        // The same document is reused under another first name, so the two groups can be told
        // apart. These 10,000 get no createdAt and fill the newest places, pushing the old order
        // out of an undated load.
        doc["patient"]["firstName"] = "Recent";
        _s.request("POST", "/api/test/lab-orders/bulk", {{"count", 10000}, {"doc", doc}});

        auto api = _s.api(_tech);
        LabScreen screen(*api);
        screen.resize(1280, 720);
        screen.show();
        // Loading this many orders may take longer than the default wait of 5 seconds, hence 20.
        QTRY_VERIFY_WITH_TIMEOUT(screen.orders.size() >= 10000, 20000);
        // Orders without a patient or a first name count as an empty name instead of throwing.
        auto named = [&](const char* first) {
            return std::count_if(screen.orders.begin(), screen.orders.end(), [&](const Json& o) {
                return o.value("patient", Json::object()).value("firstName", "") == first;
            });
        };
        QCOMPARE(named("Old"), 0);
        // The same day for both ends narrows the range to that single day.
        Pickers::setNextDate(old);
        TRY_CLICK(&screen, "fromDate");
        Pickers::setNextDate(old);
        TRY_CLICK(&screen, "toDate");
        // The loaded orders themselves shrink to one, so the dates caused a new load and did not
        // just hide rows; the old order was not among those loaded before.
        QTRY_COMPARE_WITH_TIMEOUT(screen.orders.size(), std::size_t(1), 20000);
        QCOMPARE(named("Old"), 1);
        QTRY_COMPARE(labelText(&screen, "resultCount"), QStringLiteral("1 result"));
        TRY_CLICK(&screen, "clearFilters");
        // Clearing the dates brings the undated load back.
        QTRY_VERIFY_WITH_TIMEOUT(screen.orders.size() >= 10000, 20000);
    }
};

// Supplies main(). The moc output is included after it because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_MAIN(TestLabScreen)
#include "test_lab_screen.moc"
