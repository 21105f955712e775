// The walk-in self-request in the real service: one transaction makes the patient, the visit,
// the invoice priced by the service, the orders and the pharmacy queue's entries.
#include "api/api_base.h"
#include "service_session.h"

#include <QtTest>

// Sends walk-in requests for medicines, laboratory tests and radiology to a running service and
// checks what comes back: the patient, orders, invoice total and pharmacy queue. initTestCase()
// signs in one user for each kind and sets the three prices that the expected totals are worked
// out from. The slots share that data and run in the order they are declared; the refusals come
// first, and the list of recent walk-ins needs the pharmacy sale made before it.
class TestSelfRequestService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // One token for each kind of request, as a role may not raise another's.
    QString _lab, _pharmacy, _radiologist;
    // The medicine sold at 500 and a registered patient, both made in initTestCase() and used by
    // the slots after it.
    std::string _drug, _patientId;

    // Gives the status of a refused self-request, or 200 when it was taken. The message is written
    // only on a refusal.
    int refused(const Json& body, const QString& token, QString* message = nullptr) {
        try {
            _s.request("POST", "/api/self-request", body, token);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return e.status;
        }
        return 200;
    }
    // Counts what one page of 1,000 returns, so comparing counts before and after means something
    // only while there are fewer visits than that.
    std::size_t visits() { return _s.request("GET", "/api/visits?limit=1000")["data"].size(); }
    // One medicine line as the screen sends it. Quantity and price are Json, so that a row can
    // send 0, 1.5 or "two". The price defaults to "0", a value that would show in the totals if
    // the service billed it.
    static Json drugLine(const std::string& id, Json qty = 3, Json price = "0") {
        return {{"itemId", id},  {"itemName", "x"}, {"batchId", ""},     {"dosage", "1x3"},
                {"duration", 1}, {"qty", qty},      {"unitPrice", price}};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _lab = _s.signIn(QStringLiteral("LAB_TECHNICIAN"));
        _pharmacy = _s.signIn(QStringLiteral("PHARMACY_ADMIN"));
        _radiologist = _s.signIn(QStringLiteral("RADIOLOGIST"));
        QVERIFY2(!_lab.isEmpty() && !_pharmacy.isEmpty() && !_radiologist.isEmpty(),
                 qPrintable(_s.error()));
        // These prices are the basis of the totals below: 500 for the medicine, 15,000 for the
        // blood count, 40,000 for the X-ray. The X-ray has no service code, so it can be found
        // only by its name.
        const Json item = _s.request("POST", "/api/items",
                                     {{"name", "Amoxicillin 500mg"},
                                      {"itemType", "DRUG"},
                                      {"sellingPrice", 500},
                                      {"siteId", _s.siteId.toStdString()}});
        _drug = item["id"];
        _s.request("POST", "/api/service-catalog",
                   {{"name", "Full blood count"},
                    {"category", "LAB"},
                    {"price", 15000},
                    {"serviceCode", "FBC"}});
        _s.request("POST", "/api/service-catalog",
                   {{"name", "Chest X-ray"}, {"category", "RADIOLOGY"}, {"price", 40000}});
        _patientId = _s.request("POST", "/api/patients",
                                {{"firstName", "Ruth"}, {"lastName", "Apio"}, {"sex", "F"}})["id"];
    }

    void refusalsWriteNothing() {
        // Taken before the first refusal and compared at the end, so one visit written by any of
        // the rows fails the slot.
        const std::size_t before = visits();
        QString message;
        // The pharmacy rows go from an unsupported kind through no lines, lines that are no list,
        // and a blank or unknown item, to quantities of zero, a fraction and a word. The
        // laboratory rows have a blank test name, no patient and an unknown patient. Each row
        // carries the token of the role that fits it, so the role is not what is refused.
        const QList<QPair<Json, QString>> table = {
            {Json{{"requestType", "OPD"}, {"items", {drugLine(_drug)}}}, _pharmacy},
            {Json{{"requestType", "PHARMACY_ONLY"}, {"items", Json::array()}}, _pharmacy},
            {Json{{"requestType", "PHARMACY_ONLY"}, {"items", "x"}}, _pharmacy},
            {Json{{"requestType", "PHARMACY_ONLY"}, {"items", {drugLine("")}}}, _pharmacy},
            {Json{{"requestType", "PHARMACY_ONLY"}, {"items", {drugLine("missing")}}}, _pharmacy},
            {Json{{"requestType", "PHARMACY_ONLY"}, {"items", {drugLine(_drug, 0)}}}, _pharmacy},
            {Json{{"requestType", "PHARMACY_ONLY"}, {"items", {drugLine(_drug, 1.5)}}}, _pharmacy},
            {Json{{"requestType", "PHARMACY_ONLY"}, {"items", {drugLine(_drug, "two")}}},
             _pharmacy},
            {Json{{"requestType", "LAB_ONLY"},
                  {"items", {{{"testName", " "}}}},
                  {"patientId", _patientId}},
             _lab},
            // A laboratory request needs a patient.
            {Json{{"requestType", "LAB_ONLY"}, {"items", {{{"testName", "Full blood count"}}}}},
             _lab},
            {Json{{"requestType", "LAB_ONLY"},
                  {"items", {{{"testName", "Full blood count"}}}},
                  {"patientId", "nobody"}},
             _lab}};
        // Any 4xx will do, as the rows fail for different reasons; a 500 or a success fails the
        // test. The body is printed to show which row it was.
        for (const auto& [body, token] : table)
            QVERIFY2(refused(body, token, &message) / 100 == 4, body.dump().c_str());
        // Each role raises its own kind only.
        const Json lab = {{"requestType", "LAB_ONLY"},
                          {"items", {{{"testName", "Full blood count"}}}},
                          {"patientId", _patientId}};
        // Both bodies are complete, and the same kinds succeed below with the right role, so only
        // the role can be the cause of the 403.
        QCOMPARE(refused(lab, _pharmacy), 403);
        QCOMPARE(refused({{"requestType", "PHARMACY_ONLY"}, {"items", {drugLine(_drug)}}}, _lab),
                 403);
        QCOMPARE(visits(), before);
    }

    void aPharmacyWalkInNeedsNoPatientAndIsPricedByTheService() {
        // The screen's price is ignored: the item's own price bills.
        const Json r = _s.request(
            "POST", "/api/self-request",
            {{"requestType", "PHARMACY_ONLY"}, {"items", {drugLine(_drug, 30, "1")}}}, _pharmacy);
        QVERIFY(r["patient"].is_null());
        QCOMPARE(r["visit"]["visitType"], Json("PHARMACY_ONLY"));
        // 30 x 500 = 15,000. Had the price of "1" from the screen been used, the total would be
        // 30.
        QCOMPARE(r["invoice"]["totalAmount"], Json(15000));
        QCOMPARE(r["pharmacyQueue"].size(), 1u);
        QCOMPARE(r["pharmacyQueue"][0]["quantity"], Json(30));
        // Read again from the invoice itself, to show that the stored line has the item's price
        // and not only the total in the answer.
        const Json inv = _s.request(
            "GET", "/api/invoices/" + QString::fromStdString(r["request"]["invoiceId"]), nullptr);
        QCOMPARE(inv["items"][0]["unitPrice"], Json(500));
        const Json recent = _s.request("GET", "/api/self-request/recent", nullptr, _pharmacy);
        // The refusals wrote nothing, so this sale is the only walk-in so far and must be the
        // first entry. With no patient, a fixed name is shown instead.
        QCOMPARE(recent["data"][0]["requestType"], Json("PHARMACY_ONLY"));
        QCOMPARE(recent["data"][0]["patientName"], Json("Walk-in customer"));
    }

    // The recent walk-ins are the caller's own site's; another site's pharmacist sees none of
    // them, and the total counts what the list was cut from.
    void recentWalkInsAreTheOwnSites() {
        const Json branch =
            _s.request("POST", "/api/sites", {{"name", "East Wing"}, {"code", "EW"}});
        // The same role as _pharmacy at a different site, so what differs below is due to the site
        // alone.
        const QString east =
            _s.signIn(QStringLiteral("PHARMACY_ADMIN"), QStringLiteral("east.pharmacy@example.org"),
                      QString::fromStdString(branch["id"]));
        QVERIFY2(!east.isEmpty(), qPrintable(_s.error()));
        const Json own = _s.request("GET", "/api/self-request/recent", nullptr, _pharmacy);
        // Relies on the pharmacy sale of the slot before. With so few walk-ins nothing is cut from
        // the list, so its length equals the total.
        QVERIFY(own["total"].get<int>() >= 1);
        QCOMPARE(own["data"].size(), std::size_t(own["total"].get<int>()));
        const Json other = _s.request("GET", "/api/self-request/recent", nullptr, east);
        QCOMPARE(other["total"], Json(0));
        QCOMPARE(other["data"].size(), 0u);
        // Naming the other site outright is refused, where leaving it out gives an empty list.
        // QFAIL returns from the slot and throws nothing, so the catch below cannot swallow it.
        try {
            _s.request("GET", "/api/self-request/recent?siteId=" + _s.siteId, nullptr, east);
            QFAIL("another site's walk-ins were read");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 403);
        }
    }

    void aLabRequestRegistersTheNewPatientWithTheirSex() {
        // A laboratory request may also carry medicines: one test at 15,000 and 2 x 500 for the
        // medicine make 16,000. The "1" sent as the test's price has no effect. The spaces around
        // the first name are trimmed, and a null phone is accepted.
        const Json r = _s.request(
            "POST", "/api/self-request",
            {{"requestType", "LAB_ONLY"},
             {"items",
              {{{"testName", "Full blood count"}, {"testCode", "FBC"}, {"unitPrice", "1"}}}},
             {"drugItems", {drugLine(_drug, 2)}},
             {"newPatient",
              {{"firstName", " Joan "}, {"lastName", "Akello"}, {"sex", "F"}, {"phone", nullptr}}}},
            _lab);
        QCOMPARE(r["patient"]["firstName"], Json("Joan"));
        QCOMPARE(r["patient"]["sex"], Json("F"));
        QCOMPARE(r["orders"].size(), 1u);
        QCOMPARE(r["orders"][0]["status"], Json("ORDERED"));
        // The test at the catalogue's price, the medicine at the item's.
        QCOMPARE(r["invoice"]["totalAmount"], Json(16000));
        QCOMPARE(r["pharmacyQueue"][0]["status"], Json("BILLED"));
        // Results wait for the cashier.
        const QString order = QString::fromStdString(r["orders"][0]["id"]);
        // The sample is marked as taken first, so that the refusal below is about the payment and
        // not about an order still waiting for its sample.
        _s.request("PATCH", "/api/lab-orders/" + order + "/status",
                   {{"status", "SAMPLE_COLLECTED"}}, _lab);
        // The code is checked next to the 409, to tell a missing payment from other conflicts.
        try {
            _s.request("POST", "/api/lab-orders/" + order + "/results",
                       {{"resultJson", {{{"name", "Hb"}, {"value", "12"}}}}}, _lab);
            QFAIL("results were taken before payment");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
            QCOMPARE(e.code.value_or(QString()), QStringLiteral("PAYMENT_REQUIRED"));
        }
        // Without a sex the walk-in is unknown, never a guess.
        const Json u = _s.request("POST", "/api/self-request",
                                  {{"requestType", "LAB_ONLY"},
                                   {"items", {{{"testName", "Full blood count"}}}},
                                   {"newPatient", {{"firstName", "Tom"}, {"lastName", "Okot"}}}},
                                  _lab);
        QCOMPARE(u["patient"]["sex"], Json("UNKNOWN"));
    }

    void radiologyForARadiologist() {
        // The exam is priced by its name, which matches the catalogue's entry: 40,000, not the 5
        // that was sent. The patient is one already registered, given by id.
        const Json r = _s.request("POST", "/api/self-request",
                                  {{"requestType", "RADIOLOGY_ONLY"},
                                   {"items",
                                    {{{"examName", "Chest X-ray"},
                                      {"examType", "XRAY"},
                                      {"bodyPart", "Chest"},
                                      {"unitPrice", "5"}}}},
                                   {"patientId", _patientId}},
                                  _radiologist);
        QCOMPARE(r["orders"][0]["bodyPart"], Json("Chest"));
        QCOMPARE(r["invoice"]["totalAmount"], Json(40000));
    }
};

QTEST_MAIN(TestSelfRequestService)
#include "test_self_request_service.moc"
