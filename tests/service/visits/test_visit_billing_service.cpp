// A visit's invoices and billing: a new invoice only once the others are paid or voided,
// lines removed and corrected inside their invoice, and the correction of how the visit is
// paid for, kept with its reason.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Drives the billing routes of a running service and checks both its replies and what it has
// stored. initTestCase() runs first and fills the session, the tokens and the patient that the
// later slots share; the tests then work on visits of their own, so charges made in one do not
// reach another. A request meant to pass goes straight to the session, where a refusal throws
// ApiException. One meant to fail goes through refused(), which turns that exception into a status
// to compare.
class TestVisitBillingService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _doctor, _accountant;
    Json _patient;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Keys in extra are written over the defaults, so a caller can add to the body or replace the
    // patient or site. With billMode and billNo given, the body has four keys.
    Json visit(Json extra = Json::object()) {
        Json body = {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return _s.request("POST", "/api/visits", body);
    }
    // Gives the status of a refusal, or 200 for a request that does not throw, whatever success
    // status came back. Exceptions other than ApiException pass through.
    int refused(const QString& method, const QString& path, const Json& body,
                const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return e.status;
        }
        return 200;
    }
    Json correct(const QString& item, Json fields) {
        return _s.request("POST", "/api/record-corrections",
                          {{"recordType", "billing"},
                           {"recordId", item.toStdString()},
                           {"fields", fields},
                           {"reason", "Wrong entry"}});
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so that it is already in the environment when the service comes up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        _accountant = _s.signIn("ACCOUNTANT");
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Peter"}, {"lastName", "Ojok"}, {"sex", "M"}});
    }

    void aNewInvoiceOnlyOnceTheOthersAreClosed() {
        const Json v = visit();
        const Json first = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        QCOMPARE(first["patientId"], _patient["id"]);
        QCOMPARE(first["visitId"], v["id"]);
        // The first invoice is still open, so a second one for the visit conflicts. Voiding the
        // first lets the same request through below.
        QCOMPARE(refused("POST", "/api/invoices", {{"visitId", v["id"]}}), 409);
        _s.request("POST", "/api/invoices/" + id(first) + "/void", {{"reason", "Duplicate"}});
        const Json second = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        QVERIFY(second["id"] != first["id"]);
    }

    void aClosedVisitTakesNoNewCharge() {
        const Json v = visit();
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        const QString items = "/api/invoices/" + id(inv) + "/items";
        const Json line = {{"description", "Consultation"}, {"unitPrice", 5000}};
        // One charge goes in while the visit is open, which shows that the body is valid. The 409
        // after closing then comes from the visit's status.
        _s.request("POST", items, line);
        _s.request("PATCH", "/api/visits/" + id(v) + "/status", {{"status", "CLOSED"}});
        QCOMPARE(refused("POST", items, line), 409);
        const Json stored = _s.request("GET", "/api/invoices/" + id(inv));
        QCOMPARE(stored["items"].size(), std::size_t(1));
    }

    void linesRemovedAndCorrectedInsideTheirInvoice() {
        const Json v = visit();
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        const QString path = "/api/invoices/" + id(inv) + "/items";
        _s.request("POST", path, {{"description", "Gauze"}, {"unitPrice", 500}, {"quantity", 2}});
        // The reply holds the invoice's lines in the order they were added. No quantity is sent
        // for the X-ray; the totals below count one.
        const Json two = _s.request("POST", path, {{"description", "X-ray"}, {"unitPrice", 20000}});
        const QString gauze = QString::fromStdString(two["items"][0]["id"]);
        const QString xray = QString::fromStdString(two["items"][1]["id"]);

        // Values go in as text and come back as numbers. The line goes from 2 x 500 = 1000 to 3 x
        // 600 = 1800, and the invoice to 1800 + 20000 = 21800.
        const Json fixed = correct(gauze, {{"quantity", "3"}, {"unitPrice", "600"}});
        QCOMPARE(fixed["recordType"], Json("billing"));
        QCOMPARE(fixed["before"]["quantity"], Json(2));
        Json stored = _s.request("GET", "/api/invoices/" + id(inv));
        QCOMPARE(stored["items"][0]["amount"], Json(1800.0));
        QCOMPARE(stored["totalAmount"], Json(21800.0));
        // One bad field per request, so that the rules are tried one at a time. The last, status,
        // is a field that a line's correction does not take.
        const QList<Json> bad{{{"quantity", "0"}},
                              {{"quantity", "1.5"}},
                              {{"unitPrice", "-1"}},
                              {{"description", " "}},
                              {{"status", "VOID"}}};
        for (const Json& f : bad)
            QCOMPARE(refused("POST", "/api/record-corrections",
                             {{"recordType", "billing"},
                              {"recordId", gauze.toStdString()},
                              {"fields", f},
                              {"reason", "x"}}),
                     400);

        _s.request("DELETE", "/api/invoice-items/" + xray);
        stored = _s.request("GET", "/api/invoices/" + id(inv));
        QCOMPARE(stored["items"].size(), std::size_t(1));
        QCOMPARE(stored["totalAmount"], Json(1800.0));
        QCOMPARE(refused("DELETE", "/api/invoice-items/" + xray, nullptr), 404);

        // Paid or voided: neither removal nor correction.
        _s.request("POST", "/api/invoices/" + id(inv) + "/payments", {{"amount", 1800}});
        // The payment of 1800 equals the total left after the X-ray was removed, so the invoice is
        // fully paid here.
        QCOMPARE(refused("DELETE", "/api/invoice-items/" + gauze, nullptr), 409);
        QCOMPARE(refused("POST", "/api/record-corrections",
                         {{"recordType", "billing"},
                          {"recordId", gauze.toStdString()},
                          {"fields", {{"notes", "late"}}},
                          {"reason", "x"}}),
                 409);
    }

    void visitBillingCorrection() {
        const Json v = visit({{"billMode", "CASH"}, {"billNo", "ACC-9"}});
        const QString path = "/api/visits/" + id(v) + "/billing";
        Json body = {{"billMode", "INSURANCE"},
                     {"insuranceCoverage", "80"},
                     {"billNo", "ACC-9"},
                     {"billCustomerName", "Kestrel"},
                     {"mainMemberName", ""},
                     {"claimReferenceNo", "CLM-1"},
                     {"correctionReason", "  Insured after all "}};
        // Both roles send the same body, so the 403 comes from the doctor's role and not from the
        // data.
        QCOMPARE(refused("PATCH", path, body, _doctor), 403);
        const Json saved = _s.request("PATCH", path, body, _accountant);
        QCOMPARE(saved["billMode"], Json("INSURANCE"));
        // The co-pay is what the insurance leaves over: 100 - 80 = 20.
        QCOMPARE(saved["coPayPercent"], Json(20.0));
        QCOMPARE(saved["billCustomerName"], Json("Kestrel"));
        const Json audit =
            _s.request("GET", "/api/test/visit-billing-corrections?visitId=" + id(v))["data"][0];
        QCOMPARE(audit["reason"], Json("Insured after all"));
        QCOMPARE(audit["role"], Json("ACCOUNTANT"));
        QCOMPARE(audit["userName"], Json("Accountant Tester"));
        QCOMPARE(audit["before"]["billMode"], Json("CASH"));
        QCOMPARE(audit["after"]["billMode"], Json("INSURANCE"));

        // A list of pairs and not a map, because insuranceCoverage comes twice: 120 is over 100
        // percent and abc is no number. An unknown key such as surprise is refused, not ignored.
        const QList<std::pair<const char*, Json>> bad{{"correctionReason", "  "},
                                                      {"billMode", "BARTER"},
                                                      {"insuranceCoverage", "120"},
                                                      {"insuranceCoverage", "abc"},
                                                      {"surprise", "x"}};
        for (const auto& [key, value] : bad) {
            // A fresh copy per round keeps one bad value from staying in the body for the next.
            Json b = body;
            b[key] = value;
            QCOMPARE(refused("PATCH", path, b, _accountant), 400);
        }
    }
};

QTEST_MAIN(TestVisitBillingService)
#include "test_visit_billing_service.moc"
