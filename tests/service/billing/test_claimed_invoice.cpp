// An invoice whose scheme part an approved claim bills, over HTTP: no road deletes it or takes
// the scheme's part from the patient, a line added after the claim is the patient's, and the
// antenatal account's automatic charge is a payment like the desk's.
#include "api/desktop_api.h"
#include "service_session.h"

#include <httplib.h>

#include <QtTest>

namespace {

struct Refusal {
    int status = 200;
    QString code;
    QString message;
};

// Theatre 140,000: the patient 40,000, the scheme 100,000, claimed and approved.
struct Claimed {
    Json patient, visit, invoice, claim;
};

} // namespace

class TestClaimedInvoice : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _cashier, _accountant, _doctor;
    int _n = 0;

    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        return _s.request(method, path, body, token);
    }
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    Refusal refusal(const QString& method, const QString& path, const Json& body,
                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.code.value_or(QString()), e.message};
        }
        return {};
    }
    Json invoice(const Json& inv) { return req("GET", "/api/invoices/" + id(inv)); }
    static double sumOfPayers(const Json& inv) {
        double sum = 0;
        for (const auto& p : inv["payers"])
            sum += p["portionAmount"].get<double>();
        return sum;
    }
    static double portionOf(const Json& inv, const char* payerType) {
        for (const auto& p : inv["payers"])
            if (p["payerType"] == payerType)
                return p["portionAmount"].get<double>();
        return -1;
    }

    Claimed claimed(bool approve = true) {
        Claimed c;
        const std::string n = std::to_string(++_n);
        const Json scheme =
            req("POST", "/api/schemes", {{"name", "Claimed Cover " + n}}, _accountant);
        c.patient = req("POST", "/api/patients",
                        {{"firstName", "Claimed" + n}, {"lastName", "Mother"}, {"sex", "F"}});
        c.visit = req("POST", "/api/visits",
                      {{"patientId", c.patient["id"]},
                       {"visitType", "EMERGENCY"},
                       {"siteId", _s.siteId.toStdString()}});
        c.invoice = req("POST", "/api/invoices", {{"visitId", c.visit["id"]}});
        req("POST", "/api/invoices/" + id(c.invoice) + "/items",
            {{"description", "Theatre"}, {"unitPrice", 140000}, {"quantity", 1}});
        req("PUT", "/api/invoices/" + id(c.invoice) + "/payers",
            {{"payers", Json::array({{{"payerType", "PATIENT"}, {"portionAmount", 40000}},
                                     {{"payerType", "SCHEME"},
                                      {"schemeId", scheme["id"]},
                                      {"portionAmount", 100000}}})}},
            _cashier);
        c.claim = req("POST", "/api/claims/batch",
                      {{"schemeId", scheme["id"]}, {"invoiceIds", Json::array({c.invoice["id"]})}},
                      _cashier);
        const QString status = "/api/claims/" + id(c.claim) + "/status";
        req("PATCH", status, {{"status", "SUBMITTED"}}, _cashier);
        c.claim =
            req("PATCH", status, {{"status", approve ? "APPROVED" : "REJECTED"}}, _accountant);
        c.invoice = invoice(c.invoice);
        return c;
    }

    // One road around the claim, as the role that takes it.
    Refusal road(const QString& name, const Claimed& c) {
        const QString inv = "/api/invoices/" + id(c.invoice);
        if (name == "visit deleted")
            return refusal("DELETE", "/api/visits/" + id(c.visit), {{"reason", "Entered twice"}});
        if (name == "desk takes the scheme's part")
            return refusal("POST", inv + "/payments", {{"amount", 140000}, {"method", "CASH"}},
                           _accountant);
        if (name == "desk takes a shilling over the patient's part")
            return refusal("POST", inv + "/payments", {{"amount", 40001}, {"method", "CASH"}},
                           _accountant);
        if (name == "wallet pays the scheme's part") {
            req("POST", "/api/patients/" + id(c.patient) + "/wallet/deposit",
                {{"amount", 200000}, {"method", "CASH"}}, _cashier);
            return refusal("POST", "/api/patients/" + id(c.patient) + "/wallet/pay",
                           {{"invoiceId", c.invoice["id"]}, {"amount", 100000}}, _cashier);
        }
        // A group account of the patient charged the scheme's part.
        const Json acc =
            req("POST", "/api/group-accounts",
                {{"name", "Kin " + id(c.patient).toStdString()}, {"ownerName", "Kin"}});
        req("POST", "/api/group-accounts/" + id(acc) + "/members",
            {{"patientId", c.patient["id"]}});
        req("POST", "/api/group-accounts/" + id(acc) + "/deposit", {{"amount", 200000}});
        return refusal("POST", "/api/group-accounts/" + id(acc) + "/charge",
                       {{"invoiceId", c.invoice["id"]}, {"amount", 140000}});
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _cashier = _s.signIn("CASHIER");
        _accountant = _s.signIn("ACCOUNTANT");
        _doctor = _s.signIn("DOCTOR");
        QVERIFY2(!_cashier.isEmpty() && !_accountant.isEmpty() && !_doctor.isEmpty(),
                 qPrintable(_s.error()));
    }

    // Each road is refused with the claim's sentence and the invoice stays as the claim billed it.
    void everyRoadAroundTheClaimIsHeld_data() {
        QTest::addColumn<QString>("name");
        for (const char* r :
             {"visit deleted", "desk takes the scheme's part",
              "desk takes a shilling over the patient's part", "wallet pays the scheme's part",
              "group account pays the scheme's part"})
            QTest::newRow(r) << r;
    }
    void everyRoadAroundTheClaimIsHeld() {
        QFETCH(QString, name);
        const Claimed c = claimed();
        QCOMPARE(c.claim["status"], Json("APPROVED"));
        const Refusal got = road(name, c);
        QCOMPARE(got.status, 409);
        QCOMPARE(got.code, QStringLiteral("INVOICE_CLAIMED"));
        QVERIFY2(got.message.contains(QString::fromStdString(c.claim["claim_number"])),
                 qPrintable(got.message));
        QCOMPARE(invoice(c.invoice), c.invoice);
        QCOMPARE(req("GET", "/api/visits/" + id(c.visit))["id"], c.visit["id"]);
    }

    // The patient pays the patient's part, no more; a rejected claim gives the rest back to
    // the desk, and a visit whose claim was rejected can go.
    void theDeskTakesThePatientsPartOnly() {
        const Claimed c = claimed();
        const QString pay = "/api/invoices/" + id(c.invoice) + "/payments";
        Json inv = req("POST", pay, {{"amount", 40000}, {"method", "CASH"}}, _cashier);
        QCOMPARE(inv["status"], Json("PART_PAID"));
        QCOMPARE(inv["balance"].get<double>(), 100000.0);
        const Refusal more = refusal("POST", pay, {{"amount", 1}, {"method", "CASH"}}, _cashier);
        QCOMPARE(more.status, 409);
        QVERIFY2(more.message.contains("UGX 0"), qPrintable(more.message));
        QCOMPARE(invoice(c.invoice)["totalPaid"].get<double>(), 40000.0);

        // A rejected claim holds nothing: the desk takes the whole and the visit may go.
        const Claimed r = claimed(false);
        QCOMPARE(r.claim["status"], Json("REJECTED"));
        QCOMPARE(req("POST", "/api/invoices/" + id(r.invoice) + "/payments",
                     {{"amount", 140000}, {"method", "CASH"}}, _accountant)["status"],
                 Json("PAID"));
        const Claimed gone = claimed(false);
        QCOMPARE(
            req("DELETE", "/api/visits/" + id(gone.visit), {{"reason", "Entered twice"}})["ok"],
            Json(true));
        QCOMPARE(refusal("GET", "/api/invoices/" + id(gone.invoice), nullptr).status, 404);
    }

    // A line after the claim is the patient's: the split grows with the total, the scheme's
    // part and the claim stay as billed, and the desk may take the new patient's part.
    void aLineAfterTheClaimIsThePatients() {
        const Claimed c = claimed();
        const Json inv = req("POST", "/api/invoices/" + id(c.invoice) + "/items",
                             {{"description", "Dressing"}, {"unitPrice", 5000}, {"quantity", 1}});
        QCOMPARE(inv["totalAmount"].get<double>(), 145000.0);
        QCOMPARE(sumOfPayers(inv), 145000.0);
        QCOMPARE(portionOf(inv, "PATIENT"), 45000.0);
        QCOMPARE(portionOf(inv, "SCHEME"), 100000.0);
        QCOMPARE(req("GET",
                     "/api/claims/by-scheme/" +
                         QString::fromStdString(c.claim["schemeId"].get<std::string>()),
                     nullptr, _cashier)["data"][0]["total_amount"]
                     .get<double>(),
                 100000.0);
        const Json paid = req("POST", "/api/invoices/" + id(c.invoice) + "/payments",
                              {{"amount", 45000}, {"method", "CASH"}}, _cashier);
        QCOMPARE(paid["balance"].get<double>(), 100000.0);
    }

    // The package pays a radiology exam and a lab test it covers as they are billed, whatever
    // prefix their lines carry; each charge has its receipt number, its audit entry and its
    // place in the day's payments, and the receipt prints the number.
    void theAntenatalChargeIsAPayment() {
        const QString pkg =
            "/api/anc-packages/" + QUrl::toPercentEncoding("Pkg Claimed") + "/services";
        req("POST", pkg, {{"serviceType", "SERVICE"}, {"serviceName", "Obstetric Ultrasound"}});
        req("POST", pkg, {{"serviceType", "LAB"}, {"serviceName", "Haemoglobin"}});
        const Json mother =
            req("POST", "/api/patients", {{"firstName", "Anc"}, {"lastName", "Mother"}});
        const Json acc = req("POST", "/api/anc-accounts",
                             {{"patientId", mother["id"]},
                              {"ancPackageName", "Pkg Claimed"},
                              {"initialDeposit", "100000"}});
        const Json visit = req("POST", "/api/visits",
                               {{"patientId", mother["id"]},
                                {"visitType", "EMERGENCY"},
                                {"siteId", _s.siteId.toStdString()}});
        const Json inv = req("POST", "/api/invoices", {{"visitId", visit["id"]}});
        const Json scan = req("POST", "/api/radiology-orders",
                              {{"visitId", visit["id"]},
                               {"bodyPart", "Obstetric Ultrasound"},
                               {"examType", "ULTRASOUND"},
                               {"price", 30000}},
                              _doctor);
        req("POST", "/api/radiology-orders/" + id(scan) + "/add-to-invoice", Json::object(),
            _doctor);
        Json after = invoice(inv);
        QCOMPARE(after["items"][0]["description"], Json("Radiology: Obstetric Ultrasound"));
        QCOMPARE(after["payments"].size(), 1u);
        const Json pay = after["payments"][0];
        QCOMPARE(pay["amount"].get<double>(), 30000.0);
        QCOMPARE(pay["method"], Json("GROUP_ACCOUNT"));
        QCOMPARE(pay["accountId"], acc["id"]);
        QVERIFY2(pay.value("receiptNo", "").rfind("RCT-", 0) == 0, pay.dump().c_str());
        QVERIFY(pay.contains("receivedAt"));
        QCOMPARE(after["balance"].get<double>(), 0.0);

        const Json logged = req("GET", "/api/audit-logs?entity=payment&limit=200");
        bool found = false;
        for (const auto& e : logged["rows"])
            found =
                found || (e["entityId"] == pay["id"] && e["afterValue"]["invoiceId"] == inv["id"] &&
                          e["afterValue"]["amount"] == Json(30000.0));
        QVERIFY2(found, "the charge has no payment entry");
        // The receipt of the invoice, whose last payment is the charge, prints its number.
        httplib::Client http("127.0.0.1", _s.port);
        const auto got = http.Get(("/api/invoices/" + id(inv) + "/receipt").toStdString(),
                                  {{"x-desktop-token", _s.desktopToken.toStdString()},
                                   {"authorization", "Bearer " + _s.adminToken.toStdString()}});
        QVERIFY(got && got->status == 200);
        QVERIFY2(got->body.find("Receipt No: " + pay["receiptNo"].get<std::string>()) !=
                     std::string::npos,
                 got->body.c_str());

        // A catalogue test the desk bills as "Lab: Haemoglobin" is the package's too; a line
        // typed with those words and no service is the desk's own.
        const Json hb =
            req("POST", "/api/service-catalog",
                {{"name", "Haemoglobin"}, {"price", 8000}, {"siteId", _s.siteId.toStdString()}});
        const QString items = "/api/invoices/" + id(inv) + "/items";
        Json billed = req("POST", items,
                          {{"description", "Lab: Haemoglobin"},
                           {"serviceId", hb["id"]},
                           {"unitPrice", 8000},
                           {"quantity", 1}});
        QCOMPARE(billed["balance"].get<double>(), 0.0);
        QCOMPARE(billed["payments"].size(), 2u);
        billed = req("POST", items,
                     {{"description", "Lab: Haemoglobin"}, {"unitPrice", 8000}, {"quantity", 1}});
        QCOMPARE(billed["balance"].get<double>(), 8000.0);
        QCOMPARE(req("GET", "/api/group-accounts/" + id(acc))["balance"].get<double>(), 62000.0);
    }
};

QTEST_MAIN(TestClaimedInvoice)
#include "test_claimed_invoice.moc"
