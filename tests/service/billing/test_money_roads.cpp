// Every road that changes an invoice's lines keeps what was paid covered, claims hold the split
// they billed, refunds paid without an invoice reach the cash figures, a deposit keeps its
// description and the cashier's list finds settled visits with charges on no invoice.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

namespace {

// What a call made through refusal() came to. The defaults stand for a call that went through, so
// a test checks for success by comparing status with 200 and finds code and message empty.
struct Refusal {
    int status = 200;
    QString code;
    QString message;
};

} // namespace

// One session and its database serve every test and data row, so records pile up during the run.
// Each test therefore makes its own patient, visit and invoices and looks its results up by their
// ids.
class TestMoneyRoads : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Session tokens filled by initTestCase and passed per request, so each step runs under the
    // role that performs it. Steps that pass none send an empty token and leave the choice of user
    // to ServiceSession.
    QString _cashier, _accountant, _doctor;
    // Used for the sign-in that creates the supervisor and again by approval(), so both must read
    // the same value.
    std::string _supEmail = "money.supervisor@clinic.test";

    // Used for steps that must succeed: an ApiException is not caught here, so a refused step ends
    // the test at that point instead of letting it go on with half its data.
    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        return _s.request(method, path, body, token);
    }
    // Needs a string under "id"; a number or null there throws a type error, which stops the test
    // early.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    static QString str(const Json& v) { return QString::fromStdString(v.get<std::string>()); }

    // Turns an ApiException into a value the test can compare; other exceptions still pass
    // through. The response of a successful call is dropped, so callers read the invoice again to
    // see what changed.
    Refusal refusal(const QString& method, const QString& path, const Json& body,
                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            // The error code is optional. A missing one becomes an empty string, so a comparison
            // with an expected code fails normally instead of throwing.
            return {e.status, e.code.value_or(QString()), e.message};
        }
        return {};
    }

    // A fresh approval of the clinic's supervisor.
    std::string approval() {
        // The cashier's session asks for the approval with the supervisor's credentials. Without a
        // token in the answer the result is an empty string, which initTestCase checks for once
        // before any test depends on it.
        const Json ok =
            req("POST", "/api/audit/verify-supervisor",
                {{"supervisorEmail", _supEmail}, {"password", "Staff-Passw0rd!9"}}, _cashier);
        return ok.value("verificationToken", std::string());
    }

    // Makes a new patient on every call, so two calls with the same first name still give separate
    // visits. The returned object is the visit; its patientId leads to the patient.
    Json visitOf(const char* first) {
        const Json p = req("POST", "/api/patients",
                           {{"firstName", first}, {"lastName", "Money"}, {"sex", "F"}});
        return req("POST", "/api/visits",
                   {{"patientId", p["id"]},
                    {"visitType", "EMERGENCY"},
                    {"siteId", _s.siteId.toStdString()}});
    }
    Json invoiceOf(const Json& visit) {
        return req("POST", "/api/invoices", {{"visitId", visit["id"]}});
    }
    // The price is per unit: 1,000 with a quantity of 4 puts 4,000 on the invoice. The answer is
    // the item call's own, so tests fetch the invoice afresh for its totals.
    Json charge(const Json& inv, const char* what, double price, int qty = 1) {
        return req("POST", "/api/invoices/" + id(inv) + "/items",
                   {{"description", what}, {"unitPrice", price}, {"quantity", qty}});
    }
    // Paid in cash by the shared cashier. An amount of 0 sends no request, so the helper can be
    // called for an unpaid case too.
    void pay(const Json& inv, double amount) {
        if (amount > 0)
            req("POST", "/api/invoices/" + id(inv) + "/payments",
                {{"amount", amount}, {"method", "CASH"}}, _cashier);
    }
    Json invoice(const Json& inv) { return req("GET", "/api/invoices/" + id(inv)); }
    // Looks only among the invoice's current items, since removed and voided lines are listed
    // under keys of their own. The first match wins and no match gives null, so descriptions
    // within one invoice have to differ.
    static Json lineNamed(const Json& inv, const std::string& what) {
        for (const auto& i : inv["items"])
            if (i["description"] == what)
                return i;
        return nullptr;
    }

    // A line taken off, voided, cut to 1 or corrected to 1 by the desk's own roads.
    Refusal lineRoad(const QString& road, const Json& item) {
        const QString itemPath = "/api/invoice-items/" + str(item["id"]);
        if (road == "desk removal")
            return refusal("DELETE", itemPath, nullptr, _cashier);
        // Same verb and path as the desk removal; only the body with a reason and an approval
        // makes it a void. The difference shows afterwards: a removed line is listed in
        // removedItems, a voided one in voidedItems.
        if (road == "supervised void")
            return refusal("DELETE", itemPath,
                           {{"reason", "Not given"}, {"supervisorToken", approval()}}, _cashier);
        // Every call takes a new approval, so data rows never share one. A line of 4 at 1,000
        // falls from 4,000 to 1,000 here.
        if (road == "supervised cut")
            return refusal(
                "PATCH", itemPath + "/qty",
                {{"newQuantity", 1}, {"reason", "One used"}, {"supervisorToken", approval()}},
                _cashier);
        // Reached by "record correction" and by any name not matched above, so a misspelt road
        // would run as a correction. The new quantity travels as text in a generic field map, and
        // no supervisor token is sent.
        return refusal("POST", "/api/record-corrections",
                       {{"recordType", "billing"},
                        {"recordId", item["id"]},
                        {"reason", "One used"},
                        {"fields", {{"quantity", "1"}}}},
                       _cashier);
    }

private Q_SLOTS:
    // The order matters: the session must run before anyone signs in, the supervisor must exist
    // before being flagged, and the flag must be set before an approval is asked for. A failed
    // check here makes Qt Test skip all the tests.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _cashier = _s.signIn("CASHIER");
        _accountant = _s.signIn("ACCOUNTANT");
        _doctor = _s.signIn("DOCTOR");
        const QString sup = _s.signIn("SITE_ADMIN", QString::fromStdString(_supEmail));
        QVERIFY2(!_cashier.isEmpty() && !_accountant.isEmpty() && !_doctor.isEmpty() &&
                     !sup.isEmpty(),
                 qPrintable(_s.error()));
        // The admin's user id is needed for the next request, and the sign-in gives only a token.
        // Its middle part, between the two dots, is base64url without padding and decodes to the
        // JSON claims.
        const Json claims = Json::parse(
            QByteArray::fromBase64(sup.section('.', 1, 1).toUtf8(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString());
        // Takes userId where the claims have it and falls back to sub, the standard subject claim.
        const std::string supId = claims.value("userId", claims.value("sub", std::string()));
        req("PATCH", "/api/admin/users/" + QString::fromStdString(supId) + "/supervisor",
            {{"isSupervisor", true}});
        // Proves the approval route works before the tests use it, so a broken setup is reported
        // here and not as a puzzling refusal later.
        QVERIFY(!approval().empty());
    }

    // An invoice of Consultation 6,000 and a second charge of 4,000 put there by one road, paid
    // as the row says; then that road takes the charge off or cuts it to 1,000.
    void everyRoadKeepsThePaymentCovered_data() {
        // Six roads with three payments each give 18 rows. The expected total doubles as the
        // outcome: 0 marks a refusal, which cannot be confused with a real result because the
        // Consultation line always stays.
        QTest::addColumn<QString>("road");
        QTest::addColumn<double>("paid");
        QTest::addColumn<double>("total"); // after the change; 0 when it is refused
        const char* roads[] = {"desk removal",      "supervised void",   "supervised cut",
                               "record correction", "lab order deleted", "scan cancelled"};
        for (const char* road : roads) {
            // Two roads keep one unit of the second charge and leave 6,000 + 1,000 = 7,000; the
            // other four take the whole line and leave 6,000. The choice rests on words in the
            // road's name, so a new road must be named with that in mind.
            const bool cut =
                QByteArray(road).contains("cut") || QByteArray(road).contains("correction");
            const double after = cut ? 7000 : 6000;
            // 5,000 lies under both possible new totals, so every road must go through.
            QTest::newRow(qPrintable(QString(road) + ", part paid within"))
                << road << 5000.0 << after;
            // 9,000 is less than the 10,000 billed but more than the 6,000 or 7,000 that would
            // remain, so a check that only looked for fully paid invoices would fail this row.
            QTest::newRow(qPrintable(QString(road) + ", part paid beyond"))
                << road << 9000.0 << 0.0;
            QTest::newRow(qPrintable(QString(road) + ", paid")) << road << 10000.0 << 0.0;
        }
    }
    void everyRoadKeepsThePaymentCovered() {
        QFETCH(QString, road);
        QFETCH(double, paid);
        QFETCH(double, total);
        const Json visit = visitOf("Road");
        Json inv = invoiceOf(visit);
        charge(inv, "Consultation", 6000);
        QString lab, scan;
        std::string line = "Dressing";
        if (road == "lab order deleted") {
            // Ordering the test puts no line on the invoice by itself here; the charge is made
            // separately below and shares only its name with the order.
            lab = id(req("POST", "/api/visits/" + id(visit) + "/lab-orders",
                         {{"testsJson", Json::array({{{"name", "Malaria RDT"}}})}}, _doctor));
            // The lab tab charges the priced test by its name.
            charge(inv, "Malaria RDT", 4000);
            line = "Malaria RDT";
        } else if (road == "scan cancelled") {
            scan = id(req("POST", "/api/radiology-orders",
                          {{"visitId", visit["id"]},
                           {"bodyPart", "Chest"},
                           {"examType", "XRAY"},
                           {"price", 4000}},
                          _doctor));
            // The request names no invoice: the scan's price lands on the visit's invoice as a
            // line called after the body part, which is the name looked up below.
            req("POST", "/api/radiology-orders/" + scan + "/add-to-invoice", Json::object(),
                _doctor);
            line = "Radiology: Chest";
        } else {
            // Four units rather than one line of 4,000, so that cutting the quantity to 1 is a
            // real change.
            charge(inv, "Dressing", 1000, 4);
        }
        // Paid only after both charges are on, so the invoice stands at 10,000 in every row when
        // the payment arrives.
        pay(inv, paid);
        const Json before = invoice(inv);
        const Json item = lineNamed(before, line);
        // A missing line would come back as null, and the road would then fail for the wrong
        // reason; the test stops here instead.
        QVERIFY(item.is_object());
        const QString itemPath = "/api/invoice-items/" + str(item["id"]);

        Refusal got;
        if (road == "lab order deleted")
            got =
                refusal("DELETE", "/api/lab-orders/" + lab, {{"reason", "Ordered twice"}}, _doctor);
        else if (road == "scan cancelled")
            got = refusal("DELETE", "/api/radiology-orders/" + scan, nullptr, _doctor);
        else
            got = lineRoad(road, item);

        const Json after = invoice(inv);
        if (total == 0) {
            QCOMPARE(got.status, 409);
            QVERIFY2(got.message.contains("Refund the payment first"), qPrintable(got.message));
            // Comparing the whole invoice catches any partial change, such as a line already taken
            // off or a status already altered when the refusal was raised.
            QCOMPARE(after, before);
            // The order must survive together with its charge. Had it been deleted before the
            // payment was checked, the invoice would bill a test nobody has on order.
            if (!lab.isEmpty())
                QCOMPARE(req("GET", "/api/lab-orders/" + lab)["status"], Json("ORDERED"));
            if (!scan.isEmpty())
                QCOMPARE(req("GET", "/api/radiology-orders/" + scan)["status"], Json("ORDERED"));
            return;
        }
        QVERIFY2(got.status == 200, qPrintable(got.message));
        QCOMPARE(after["totalAmount"].get<double>(), total);
        QCOMPARE(after["totalPaid"].get<double>(), paid);
        // With 5,000 paid this is 1,000 owed after a removal and 2,000 after a cut, so the invoice
        // stays part paid in either case.
        QCOMPARE(after["balance"].get<double>(), total - paid);
        QCOMPARE(after["status"], Json("PART_PAID"));
        // A total of 6,000 means the line went completely, so it must be found in one of the two
        // lists. After a cut to 7,000 the line is still among the items and neither list is
        // checked.
        if (road == "supervised void")
            QCOMPARE(after["voidedItems"][0]["id"], item["id"]);
        else if (total == 6000)
            QCOMPARE(after["removedItems"][0]["id"], item["id"]);
        // The two orders end differently: a deleted lab order can no longer be read, while a
        // cancelled scan stays readable with its new status.
        if (!lab.isEmpty())
            QCOMPARE(refusal("GET", "/api/lab-orders/" + lab, nullptr).status, 404);
        if (!scan.isEmpty())
            QCOMPARE(req("GET", "/api/radiology-orders/" + scan)["status"], Json("CANCELLED"));
    }

    // A refused correction leaves its approval unused; once the payment is refunded down to
    // the new total, the same road goes through.
    void aRefundOpensTheRoad() {
        const Json visit = visitOf("Refunded");
        Json inv = invoiceOf(visit);
        charge(inv, "Consultation", 6000);
        charge(inv, "Dressing", 4000);
        // 9,000 of 10,000 is paid. Taking the Dressing off would leave 6,000, so 3,000 would be
        // paid for nothing and the void is refused as OVERPAID.
        pay(inv, 9000);
        const Json item = lineNamed(invoice(inv), "Dressing");
        const std::string token = approval();
        const QString itemPath = "/api/invoice-items/" + str(item["id"]);
        QCOMPARE(refusal("DELETE", itemPath, {{"reason", "Not given"}, {"supervisorToken", token}},
                         _cashier)
                     .code,
                 QStringLiteral("OVERPAID"));
        // Sends the very token the refused void carried, which works only if that refusal did not
        // use it up. 9,000 less 3,000 leaves 6,000 paid, exactly the total without the Dressing.
        req("POST", "/api/invoices/" + id(inv) + "/refund",
            {{"amount", 3000}, {"reason", "Dressing not given"}, {"supervisorToken", token}},
            _accountant);
        // The refund has now used the first approval, so the void brings a new one.
        req("DELETE", itemPath, {{"reason", "Not given"}, {"supervisorToken", approval()}},
            _cashier);
        const Json after = invoice(inv);
        QCOMPARE(after["totalAmount"].get<double>(), 6000.0);
        QCOMPARE(after["totalPaid"].get<double>(), 6000.0);
        QCOMPARE(after["status"], Json("PAID"));
    }

    // A scan charged to an unpaid invoice leaves it when the order is cancelled; a lab order's
    // charge comes off the open invoice, not the paid one that bills the same test.
    void cancelledOrdersTakeTheirChargesAlong() {
        const Json visit = visitOf("Cancelled");
        // Billed and settled before the second invoice is raised, so the visit has the same test
        // on a paid and on an open invoice, and matching by name alone could pick the wrong one.
        const Json paidInv = invoiceOf(visit);
        charge(paidInv, "Full blood count", 5000);
        pay(paidInv, 5000);
        const Json openInv = invoiceOf(visit);
        charge(openInv, "Full blood count", 5000);
        const QString lab =
            id(req("POST", "/api/visits/" + id(visit) + "/lab-orders",
                   {{"testsJson", Json::array({{{"name", "Full blood count"}}})}}, _doctor));
        const QString scan = id(req("POST", "/api/radiology-orders",
                                    {{"visitId", visit["id"]},
                                     {"bodyPart", "Knee"},
                                     {"examType", "XRAY"},
                                     {"price", "25000"}},
                                    _doctor));
        req("POST", "/api/radiology-orders/" + scan + "/add-to-invoice", Json::object(), _doctor);
        // 5,000 for the blood count plus 25,000 for the scan: the scan joined the open invoice and
        // left the paid one alone.
        QCOMPARE(invoice(openInv)["totalAmount"].get<double>(), 30000.0);

        const Json deleted =
            req("DELETE", "/api/lab-orders/" + lab, {{"reason", "Wrong test"}}, _doctor);
        // Two lines of the visit carry this test's name, but only the one on the open invoice may
        // go.
        QCOMPARE(deleted["chargesRemoved"], Json(1));
        const Json cancelled = req("DELETE", "/api/radiology-orders/" + scan, nullptr, _doctor);
        QCOMPARE(cancelled["status"], Json("CANCELLED"));
        const Json open = invoice(openInv);
        QCOMPARE(open["totalAmount"].get<double>(), 0.0);
        QCOMPARE(open["items"].size(), 0u);
        QCOMPARE(open["removedItems"].size(), 2u);
        // Index 1 is the scan because the lab order was deleted first; swapping the two deletions
        // above would swap the entries. The removed line still names the order it came from.
        QCOMPARE(open["removedItems"][1]["radiologyOrderId"], Json(scan.toStdString()));
        const Json stillPaid = invoice(paidInv);
        QCOMPARE(stillPaid["status"], Json("PAID"));
        QCOMPARE(stillPaid["items"].size(), 1u);
    }

    // A charge taken off by the desk, or lost with a voided invoice, leaves its scan or
    // medicine waiting to be charged again rather than marked as charged for nothing.
    void ordersWhoseChargeWentCanBeChargedAgain() {
        const QString pharmacist = _s.signIn("PHARMACIST");
        const Json visit = visitOf("Recharged");
        const QString scan = id(req("POST", "/api/radiology-orders",
                                    {{"visitId", visit["id"]},
                                     {"bodyPart", "Wrist"},
                                     {"examType", "XRAY"},
                                     {"price", "20000"}},
                                    _doctor));
        const Json added = req("POST", "/api/radiology-orders/" + scan + "/add-to-invoice",
                               Json::object(), _doctor);
        req("DELETE", "/api/invoice-items/" + str(added["itemId"]), nullptr, _cashier);
        const Json order = req("GET", "/api/radiology-orders/" + scan, nullptr, _doctor);
        // The link from the order to its line must be cleared along with the line, since it is
        // what marks the scan as charged.
        QVERIFY(order["invoiceItemId"].is_null());
        const Json again = req("POST", "/api/radiology-orders/" + scan + "/add-to-invoice",
                               Json::object(), _doctor);
        // invoice() reads only the id of what it is given, so a small object around the returned
        // invoiceId is enough. 20,000 shows the scan is billed once and not twice.
        QCOMPARE(invoice({{"id", again["invoiceId"]}})["totalAmount"].get<double>(), 20000.0);

        const Json rx = req("POST", "/api/prescription-items",
                            {{"visitId", visit["id"]},
                             {"drugName", "Paracetamol"},
                             {"quantity", 2},
                             {"unitPrice", "500"}},
                            _doctor);
        const Json billed =
            req("POST", "/api/prescription-items/" + id(rx) + "/bill", Json::object(), pharmacist);
        // Voids the whole invoice instead of removing the line, the second way in which an order
        // can lose its charge.
        req("POST", "/api/invoices/" + str(billed["invoiceId"]) + "/void",
            {{"reason", "Raised in error"}}, _cashier);
        const Json back = req("GET", "/api/prescription-items/" + id(rx), nullptr, pharmacist);
        QCOMPARE(back["status"], Json("PENDING"));
        QVERIFY(back["invoiceId"].is_null());
        const Json rebilled =
            req("POST", "/api/prescription-items/" + id(rx) + "/bill", Json::object(), pharmacist);
        // The medicine must not return to the voided invoice. The next check expects 2 x 500 =
        // 1,000, so the new invoice holds this charge and nothing else.
        QVERIFY(rebilled["invoiceId"] != billed["invoiceId"]);
        QCOMPARE(invoice({{"id", rebilled["invoiceId"]}})["totalAmount"].get<double>(), 1000.0);
    }

    // While a claim that is not rejected holds the scheme's portion, neither the split nor a
    // void of the invoice goes through; a rejected claim gives the invoice back.
    void aClaimHoldsTheSplitItBilled() {
        const Json scheme = req("POST", "/api/schemes", {{"name", "Staff Cover"}}, _accountant);
        const Json visit = visitOf("Claimed");
        const Json inv = invoiceOf(visit);
        charge(inv, "Surgery review", 10000);
        const QString payers = "/api/invoices/" + id(inv) + "/payers";
        const Json split = {
            {"payers", Json::array({{{"payerType", "PATIENT"}, {"portionAmount", 4000}},
                                    {{"payerType", "SCHEME"},
                                     {"schemeId", scheme["id"]},
                                     {"portionAmount", 6000}}})}};
        req("PUT", payers, split, _cashier);
        const Json claim =
            req("POST", "/api/claims/batch",
                {{"schemeId", scheme["id"]}, {"invoiceIds", Json::array({inv["id"]})}}, _cashier);
        // Also adds up to the invoice's 10,000, so a refusal can only come from the claim and not
        // from portions that do not match the total.
        const Json changed = {
            {"payers", Json::array({{{"payerType", "PATIENT"}, {"portionAmount", 1000}},
                                    {{"payerType", "SCHEME"},
                                     {"schemeId", scheme["id"]},
                                     {"portionAmount", 9000}}})}};
        const QString status = "/api/claims/" + id(claim) + "/status";
        const Json before = invoice(inv);
        // A claim is a draft as soon as the batch call makes it, so the first pass changes no
        // status; the second submits it. Both states must hold the invoice, and the comparison
        // with the earlier copy shows that neither refused call altered it.
        for (const char* step : {"DRAFT", "SUBMITTED"}) {
            if (QByteArray(step) == "SUBMITTED")
                req("PATCH", status, {{"status", "SUBMITTED"}}, _cashier);
            const Refusal s = refusal("PUT", payers, changed, _cashier);
            QCOMPARE(s.status, 409);
            QCOMPARE(s.code, QStringLiteral("INVOICE_CLAIMED"));
            QVERIFY2(s.message.contains(str(claim["claim_number"])), qPrintable(s.message));
            const Refusal v = refusal("POST", "/api/invoices/" + id(inv) + "/void",
                                      {{"reason", "Dup"}}, _cashier);
            QCOMPARE(v.status, 409);
            QCOMPARE(v.code, QStringLiteral("INVOICE_CLAIMED"));
            QCOMPARE(invoice(inv), before);
        }
        // Approved: still held, and the scheme has nothing left to claim.
        req("PATCH", status, {{"status", "APPROVED"}}, _accountant);
        QCOMPARE(refusal("PUT", payers, changed, _cashier).status, 409);
        QCOMPARE(
            refusal("POST", "/api/invoices/" + id(inv) + "/void", {{"reason", "Dup"}}, _cashier)
                .status,
            409);
        QCOMPARE(req("GET", "/api/schemes/" + id(scheme) + "/unclaimed-invoices", nullptr,
                     _cashier)["data"]
                     .size(),
                 0u);

        // A rejected claim lets go: its portion is claimable again and the split may change.
        const Json second = req("POST", "/api/schemes", {{"name", "Second Cover"}}, _accountant);
        const Json other = visitOf("Rejected");
        const Json inv2 = invoiceOf(other);
        charge(inv2, "Surgery review", 8000);
        const QString payers2 = "/api/invoices/" + id(inv2) + "/payers";
        req("PUT", payers2,
            {{"payers", Json::array({{{"payerType", "SCHEME"},
                                      {"schemeId", second["id"]},
                                      {"portionAmount", 8000}}})}},
            _cashier);
        const Json c2 =
            req("POST", "/api/claims/batch",
                {{"schemeId", second["id"]}, {"invoiceIds", Json::array({inv2["id"]})}}, _cashier);
        // The claim is submitted by the cashier before the accountant rejects it, following the
        // same steps as the approved claim above.
        req("PATCH", "/api/claims/" + id(c2) + "/status", {{"status", "SUBMITTED"}}, _cashier);
        req("PATCH", "/api/claims/" + id(c2) + "/status", {{"status", "REJECTED"}}, _accountant);
        req("PUT", payers2,
            {{"payers", Json::array({{{"payerType", "PATIENT"}, {"portionAmount", 2000}},
                                     {{"payerType", "SCHEME"},
                                      {"schemeId", second["id"]},
                                      {"portionAmount", 6000}}})}},
            _cashier);
        // The list must show the portion of the new split, 6,000, and not the 8,000 the rejected
        // claim had billed.
        const Json open = req("GET", "/api/schemes/" + id(second) + "/unclaimed-invoices", nullptr,
                              _cashier)["data"];
        QCOMPARE(open.size(), 1u);
        QCOMPARE(open[0]["portion_amount"].get<double>(), 6000.0);
        // The void comes last because it ends the invoice; the split and the unclaimed list have
        // to be checked while it is still open.
        QCOMPARE(req("POST", "/api/invoices/" + id(inv2) + "/void", {{"reason", "Dup"}},
                     _cashier)["status"],
                 Json("VOID"));
    }

    // An approved claim bills the scheme's 70,000 of 60,000 + 40,000: none of the desk's roads
    // takes a line off, voids, cuts or corrects one of that invoice, and nothing changes.
    void aClaimHoldsTheLinesItBilled_data() {
        QTest::addColumn<QString>("road");
        for (const char* road :
             {"desk removal", "supervised void", "supervised cut", "record correction"})
            QTest::newRow(road) << road;
    }
    void aClaimHoldsTheLinesItBilled() {
        QFETCH(QString, road);
        // All rows run in the same session, so the road's name is added to give each row a scheme
        // of its own.
        const Json scheme = req("POST", "/api/schemes",
                                {{"name", "Lines Cover " + road.toStdString()}}, _accountant);
        const Json inv = invoiceOf(visitOf("Lines"));
        charge(inv, "Theatre", 60000);
        // Two units of 20,000, so that the cut and the correction to 1 would really lower the
        // total, from 100,000 to 80,000, if they were let through.
        charge(inv, "Implant", 20000, 2);
        req("PUT", "/api/invoices/" + id(inv) + "/payers",
            {{"payers", Json::array({{{"payerType", "PATIENT"}, {"portionAmount", 30000}},
                                     {{"payerType", "SCHEME"},
                                      {"schemeId", scheme["id"]},
                                      {"portionAmount", 70000}}})}},
            _cashier);
        const Json claim =
            req("POST", "/api/claims/batch",
                {{"schemeId", scheme["id"]}, {"invoiceIds", Json::array({inv["id"]})}}, _cashier);
        const QString status = "/api/claims/" + id(claim) + "/status";
        req("PATCH", status, {{"status", "SUBMITTED"}}, _cashier);
        req("PATCH", status, {{"status", "APPROVED"}}, _accountant);
        const Json before = invoice(inv);
        const Refusal got = lineRoad(road, lineNamed(before, "Implant"));
        QCOMPARE(got.status, 409);
        QCOMPARE(got.code, QStringLiteral("INVOICE_CLAIMED"));
        QVERIFY2(got.message.contains(str(claim["claim_number"])), qPrintable(got.message));
        QCOMPARE(invoice(inv), before);
        // Confirms that the lines add up to the 30,000 + 70,000 of the split, so the refusal was
        // tested on a fully split invoice.
        QCOMPARE(before["totalAmount"].get<double>(), 100000.0);
    }

    // Without a claim, a line taken off under a split of more than what stays drops the split:
    // the patient owes the whole until the desk splits it again.
    void aSplitNeverExceedsItsInvoice() {
        const Json scheme = req("POST", "/api/schemes", {{"name", "Split Cover"}}, _accountant);
        const Json inv = invoiceOf(visitOf("Split"));
        charge(inv, "Theatre", 60000);
        charge(inv, "Implant", 40000);
        const QString payers = "/api/invoices/" + id(inv) + "/payers";
        req("PUT", payers,
            {{"payers", Json::array({{{"payerType", "PATIENT"}, {"portionAmount", 30000}},
                                     {{"payerType", "SCHEME"},
                                      {"schemeId", scheme["id"]},
                                      {"portionAmount", 70000}}})}},
            _cashier);
        // No claim was made and nothing was paid, so the removal is accepted. It leaves 60,000
        // under a split of 30,000 + 70,000.
        QCOMPARE(lineRoad("desk removal", lineNamed(invoice(inv), "Implant")).status, 200);
        const Json after = invoice(inv);
        QCOMPARE(after["totalAmount"].get<double>(), 60000.0);
        // The whole split goes, the patient's portion included, rather than being scaled down; the
        // field stays an empty array.
        QCOMPARE(after["payers"], Json::array());
        req("PUT", payers,
            {{"payers", Json::array({{{"payerType", "PATIENT"}, {"portionAmount", 20000}},
                                     {{"payerType", "SCHEME"},
                                      {"schemeId", scheme["id"]},
                                      {"portionAmount", 40000}}})}},
            _cashier);
        QCOMPARE(invoice(inv)["payers"].size(), 2u);
    }

    // A refund paid out without an invoice enters the cashbook, in cash the shift's expected
    // cash too; one paid by mobile money only the cashbook.
    void refundsWithoutAnInvoiceReachTheCashFigures() {
        // A cashier of its own: the cashbook is limited to the signed-in user, so payments other
        // tests take as the shared cashier stay out of the exact sums below.
        const QString till = _s.signIn("CASHIER", "money.till@clinic.test");
        QVERIFY(!till.isEmpty());
        // The float is typed with a thousands separator and must be read as 10,000, which the
        // expected cash at closing relies on.
        const Json shift =
            req("POST", "/api/finance/shifts/open", {{"openingFloatAmount", "10,000"}}, till);
        const Json visit = visitOf("Cashbook");
        const Json inv = invoiceOf(visit);
        charge(inv, "Consultation", 30000);
        req("POST", "/api/invoices/" + id(inv) + "/payments",
            {{"amount", 30000}, {"method", "CASH"}}, till);
        for (const auto& [amount, method] :
             {std::pair{2000, "CASH"}, std::pair{1500, "MOMO_MANUAL"}}) {
            // The reference is free text for a bill this system does not hold. It has to appear in
            // the cashbook where an invoice number would stand.
            const Json r = req("POST", "/api/finance/refunds",
                               {{"amount", amount},
                                {"reason", "Overcharged last month"},
                                {"invoiceRef", "OLD-77"}},
                               till);
            // Each refund takes three steps: the cashier requests it, the accountant approves it,
            // and the cashier pays it out with the method that decides which figures it enters.
            req("PATCH", "/api/finance/refunds/" + id(r) + "/approve", Json::object(), _accountant);
            req("PATCH", "/api/finance/refunds/" + id(r) + "/pay", {{"method", method}}, till);
        }
        const Json book = req("GET", "/api/finance/daily-cashbook", nullptr, till);
        QCOMPARE(book["scopedToUser"], Json(true));
        QCOMPARE(book["totalPayments"].get<double>(), 30000.0);
        // 2,000 in cash and 1,500 by mobile money both count here, so the net is 30,000 - 3,500 =
        // 26,500.
        QCOMPARE(book["totalRefunds"].get<double>(), 3500.0);
        QCOMPARE(book["netCash"].get<double>(), 26500.0);
        int refunds = 0;
        for (const auto& t : book["transactions"])
            if (t["type"] == "REFUND") {
                ++refunds;
                QCOMPARE(t["invoice_number"], Json("OLD-77"));
                QCOMPARE(t["description"], Json("Overcharged last month"));
            }
        QCOMPARE(refunds, 2);
        // The accountant's whole-day book holds them as well.
        const Json all = req("GET", "/api/finance/daily-cashbook", nullptr, _accountant);
        // Only a lower bound, because this book covers the whole day and other tests pay refunds
        // in the same session.
        QVERIFY(all["totalRefunds"].get<double>() >= 3500.0);

        const Json closed =
            req("POST", "/api/finance/shifts/" + id(shift) + "/close", Json::object(), till);
        QCOMPARE(closed["cashIn"].get<double>(), 30000.0);
        // Only the cash refund left the drawer. The expected cash is the float of 10,000 plus
        // 30,000 taken less 2,000 paid out, which is 38,000.
        QCOMPARE(closed["cashOut"].get<double>(), 2000.0);
        QCOMPARE(closed["expectedCash"].get<double>(), 38000.0);
        const Json tx =
            req("GET", "/api/finance/shifts/" + id(shift) + "/transactions", nullptr, till)["data"];
        QCOMPARE(tx.size(), 3u);
    }

    // Bodies are kept as raw JSON text so that each row controls exactly which keys are sent:
    // spaces are trimmed, an empty description becomes "Deposit", and notes is used where no
    // description is given.
    void aDepositKeepsItsDescription_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("stored");
        QTest::newRow("typed")
            << R"({"amount":"5000","description":" For the drugs ","reference":""})"
            << "For the drugs";
        QTest::newRow("empty") << R"({"amount":"5000","description":"","reference":""})"
                               << "Deposit";
        QTest::newRow("older notes") << R"({"amount":"5000","notes":"Advance"})"
                                     << "Advance";
    }
    void aDepositKeepsItsDescription() {
        QFETCH(QString, body);
        QFETCH(QString, stored);
        const Json visit = visitOf("Wallet");
        const QString wallet = "/api/patients/" + str(visit["patientId"]) + "/wallet";
        const Json t = req("POST", wallet + "/deposit", Json::parse(body.toStdString()), _cashier);
        QCOMPARE(t["transaction"]["description"], Json(stored.toStdString()));
        // Read back from the wallet's history as well, so the text is shown to be stored and not
        // just echoed. The patient is new, so the first entry is this deposit.
        QCOMPARE(req("GET", wallet + "/transactions", nullptr, _cashier)["data"][0]["description"],
                 Json(stored.toStdString()));
    }
    void aDepositRefusesADescriptionThatIsNoText() {
        const Json visit = visitOf("Wallet");
        const QString wallet = "/api/patients/" + str(visit["patientId"]) + "/wallet";
        const Refusal r = refusal("POST", wallet + "/deposit",
                                  {{"amount", "5000"}, {"description", 12}}, _cashier);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.code, QStringLiteral("INVALID_FIELD"));
        // The amount itself was valid, so a balance of 0 shows the request was refused before any
        // money was credited.
        QCOMPARE(req("GET", wallet, nullptr, _cashier)["balance"], Json(0));
    }

    // The visits waiting for billing say whether one has an open invoice and how many charges
    // it holds on none: a paid visit with a new prescription or an uncharged scan shows.
    void waitingVisitsSayWhatIsLeftToBill() {
        const Json visit = visitOf("Settled");
        const Json inv = invoiceOf(visit);
        charge(inv, "Consultation", 6000);
        pay(inv, 6000);
        req("PATCH", "/api/visits/" + id(visit) + "/status", {{"status", "WAITING_BILLING"}});
        // A control visit, settled in the same way but given no further charges; its count must
        // stay at 0 when the other visit's rises.
        const Json quiet = visitOf("Quiet");
        const Json quietInv = invoiceOf(quiet);
        charge(quietInv, "Consultation", 6000);
        pay(quietInv, 6000);
        req("PATCH", "/api/visits/" + id(quiet) + "/status", {{"status", "WAITING_BILLING"}});

        // Fetches the list again on every call, so each check sees the current state. A visit that
        // is not listed gives null, which equals neither 0 nor false, so its absence fails the
        // comparison.
        auto waiting = [&](const Json& v) {
            const Json list =
                req("GET", "/api/visits?site_id=" + _s.siteId + "&status=WAITING_BILLING", nullptr,
                    _cashier);
            for (const auto& row : list["data"])
                if (row["id"] == v["id"])
                    return row;
            return Json();
        };
        QCOMPARE(waiting(visit)["unbilledCharges"], Json(0));
        // Sent without a unit price, and still expected to count as a charge waiting to be billed.
        req("POST", "/api/prescription-items",
            {{"visitId", visit["id"]}, {"drugName", "Amoxicillin 500mg"}, {"quantity", 10}},
            _doctor);
        req("POST", "/api/radiology-orders",
            {{"visitId", visit["id"]},
             {"bodyPart", "Wrist"},
             {"examType", "XRAY"},
             {"price", 9000}},
            _doctor);
        Json row = waiting(visit);
        QCOMPARE(row["hasOpenInvoice"], Json(false));
        // One prescription and one scan, each counted once whatever its quantity. The paid
        // Consultation is on an invoice and does not count, and a paid invoice is not an open one.
        QCOMPARE(row["unbilledCharges"], Json(2));
        QCOMPARE(waiting(quiet)["unbilledCharges"], Json(0));
        // A new invoice of the visit takes the charges: it is open now.
        invoiceOf(visit);
        row = waiting(visit);
        QCOMPARE(row["hasOpenInvoice"], Json(true));
    }
};

// Supplies main() with a Qt application and runs the private slots. The class with Q_OBJECT is
// defined in a .cpp file, so its generated moc code has to be included after it, or the link
// fails.
QTEST_MAIN(TestMoneyRoads)
#include "test_money_roads.moc"
