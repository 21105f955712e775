// Service requests at the front desk: quotations as revisions that are never deleted, refused
// bodies that leave the request as it was, confirming a fixed price or what the patient
// accepted, declining with a reason, a quotation lapsing when the clock passes its validity,
// and who may use the routes.
#include "api/api_base.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

namespace {
struct Outcome {
    int status = 200;
    QString message, code;
    Json body;
};

// Takes fractions, which addDays would not: 0.2 days becomes 17280 seconds. The result is in UTC.
std::string inDays(double days) {
    return QDateTime::currentDateTimeUtc()
        .addSecs(static_cast<qint64>(days * 86400))
        .toString(Qt::ISODateWithMs)
        .toStdString();
}
} // namespace

// Each slot makes its own request, so the slots do not depend on one another's data. What they do
// share is the service and its clock, which anOpenQuotationLapses has to put back.
class TestNetworkRequests : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _reception, _doctor;

    Outcome call(const QString& method, const QString& path, const Json& body = nullptr,
                 QString token = {}) {
        Outcome o;
        try {
            o.body = _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            o.status = e.status;
            o.message = e.message;
            o.code = e.code.value_or(QString());
        }
        return o;
    }
    // Uses the test route and lets a refusal throw, so a request that could not be made stops the
    // test at once.
    QString make(Json body) {
        return QString::fromStdString(
            _s.request("POST", "/api/test/network/service-requests", body)["id"]);
    }
    // Reads the request back through the reception's list, not from the reply of the last change,
    // so the checks see what was stored. Gives null when the id is not listed.
    Json find(const QString& id) {
        const Json all = _s.request("GET", "/api/service-requests", nullptr, _reception);
        for (const auto& r : all["requests"])
            if (r["id"] == Json(id.toStdString()))
                return r;
        return nullptr;
    }
    Outcome quote(const QString& id, Json body) {
        return call("POST", "/api/service-requests/" + id + "/quotation", body, _reception);
    }
    // A valid body unless the arguments make it otherwise, so each bad case built with it differs
    // in one thing only.
    static Json quotation(double base, double days, Json charges = Json::array()) {
        return {{"baseAmount", base},
                {"additionalCharges", charges},
                {"notes", "Two nurses"},
                {"expiresAt", inDays(days)}};
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _reception = _s.signIn(QStringLiteral("RECEPTION"));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        QVERIFY2(!_reception.isEmpty() && !_doctor.isEmpty(), qPrintable(_s.error()));
    }

    void quotedRevisedAcceptedConfirmed() {
        const QString id = make({{"service", "Home nursing"},
                                 {"patient", {{"firstName", "Ada"}, {"lastName", "Kato"}}},
                                 {"estimate", {{"amount", 150000}, {"currency", "KES"}}}});
        const Json before = find(id);
        QCOMPARE(before["status"], Json("PENDING_HOSPITAL_REVIEW"));
        // Each refusal leaves the request as it was.
        const std::vector<std::pair<const char*, Json>> bad = {
            {"no body", Json::object()},
            {"zero price", quotation(0, 7)},
            {"negative price", quotation(-5, 7)},
            {"price as text", {{"baseAmount", "lots"}, {"expiresAt", inDays(7)}}},
            {"charges not a list",
             {{"baseAmount", 10}, {"additionalCharges", 3}, {"expiresAt", inDays(7)}}},
            {"negative charge", quotation(10, 7, Json::array({{{"label", "x"}, {"amount", -1}}}))},
            {"charge without amount", quotation(10, 7, Json::array({{{"label", "x"}}}))},
            {"no validity", {{"baseAmount", 10}}},
            {"under a day", quotation(10, 0.2)},
            {"over ninety days", quotation(10, 120)},
        };
        for (const auto& [what, body] : bad) {
            const Outcome o = quote(id, body);
            QVERIFY2(o.status == 400 && !o.message.isEmpty(), what);
        }
        // Compares the whole request, not just its status, so a refused body that still added a
        // quotation would show up here.
        QCOMPARE(find(id), before);

        // The total is worked out by the service: 100000 + 5000 + 0 = 105000. A charge with no
        // label and a zero amount does not make the body invalid, while a negative one does. The
        // body names no currency, and the quotation comes back in KES, as in the estimate.
        const Outcome first =
            quote(id, quotation(100000, 7,
                                Json::array({{{"label", "Transport"}, {"amount", 5000}},
                                             {{"label", ""}, {"amount", 0}}})));
        QCOMPARE(first.status, 200);
        QCOMPARE(first.body["status"], Json("QUOTATION_SENT"));
        QCOMPARE(first.body["quotations"][0]["totalAmount"], Json(105000.0));
        QCOMPARE(first.body["quotations"][0]["currency"], Json("KES"));
        QCOMPARE(first.body["quotations"][0]["revision"], Json(1));
        // Confirming waits for the patient.
        QCOMPARE(call("POST", "/api/service-requests/" + id + "/confirm", Json::object()).status,
                 409);
        // Ninety days is still accepted, where 120 was refused. Quotations come newest first, so
        // revision 2 is at index 0 and the superseded one has moved to index 1.
        const Outcome second = quote(id, quotation(90000, 90));
        QCOMPARE(second.body["quotations"].size(), 2u);
        QCOMPARE(second.body["quotations"][0]["revision"], Json(2));
        QCOMPARE(second.body["quotations"][0]["status"], Json("SENT"));
        QCOMPARE(second.body["quotations"][1]["status"], Json("SUPERSEDED"));

        // Stands in for the patient's answer. From here the price is settled: a new quotation is
        // refused, and confirming keeps both revisions on the request.
        _s.request("POST", "/api/test/network/service-requests/" + id + "/respond",
                   {{"accept", true}});
        QCOMPARE(find(id)["status"], Json("ACCEPTED_BY_PATIENT"));
        QCOMPARE(quote(id, quotation(80000, 7)).status, 409);
        const Outcome confirmed =
            call("POST", "/api/service-requests/" + id + "/confirm", Json::object(), _reception);
        QCOMPARE(confirmed.body["status"], Json("CONFIRMED"));
        QCOMPARE(confirmed.body["quotations"].size(), 2u);
        // The reason would be accepted on an open request, so the 409 comes from the request being
        // confirmed.
        QCOMPARE(
            call("POST", "/api/service-requests/" + id + "/decline", {{"reason", "Full"}}).status,
            409);
    }

    void fixedPriceConfirmsAtOnce() {
        struct Case {
            const char* what;
            Json request;
            int status;
        };
        // Only a FIXED request that has a price can skip the quotation. Without the price, or with
        // a price per day, confirming gives 409 and the request stays in review.
        const std::vector<Case> cases = {
            {"fixed with a price", {{"pricingType", "FIXED"}, {"price", {{"amount", 20000}}}}, 200},
            {"fixed without a price", {{"pricingType", "FIXED"}}, 409},
            {"per day with a price", {{"pricingType", "PER_DAY"}, {"price", {{"amount", 5}}}}, 409},
        };
        for (const Case& c : cases) {
            const QString id = make(c.request);
            const Outcome o = call("POST", "/api/service-requests/" + id + "/confirm",
                                   Json::object(), _reception);
            QVERIFY2(o.status == c.status, c.what);
            QCOMPARE(find(id)["status"],
                     Json(c.status == 200 ? "CONFIRMED" : "PENDING_HOSPITAL_REVIEW"));
        }
    }

    void declinedWithAReason() {
        const QString id = make({{"service", "Ambulance"}});
        // The length is judged after trimming: "  ab  " has six characters but counts as two and
        // is refused, just like "no".
        for (const Json& body : {Json::object(), Json{{"reason", "no"}}, Json{{"reason", "  ab  "}},
                                 Json{{"reason", 42}}})
            QCOMPARE(call("POST", "/api/service-requests/" + id + "/decline", body).status, 400);
        QCOMPARE(find(id)["status"], Json("PENDING_HOSPITAL_REVIEW"));
        const Outcome o =
            call("POST", "/api/service-requests/" + id + "/decline", {{"reason", " No driver "}});
        QCOMPARE(o.body["status"], Json("CANCELLED"));
        QCOMPARE(o.body["declineReason"], Json("No driver"));
        QCOMPARE(quote(id, quotation(10, 7)).status, 409);
    }

    void anOpenQuotationLapses() {
        const QString id = make({{"service", "Physiotherapy at home"}});
        // One day is the shortest validity used here that is accepted; 0.2 days is refused above.
        QCOMPARE(quote(id, quotation(30000, 1)).status, 200);
        // Moves the service's clock two days ahead, past the one day of validity, so nothing has
        // to wait.
        _s.request("POST", "/api/test/network/service-requests-clock",
                   {{"offsetMs", 2LL * 86400 * 1000}});
        const Json r = find(id);
        // The clock goes back before the checks, not after them: a failing QCOMPARE returns from
        // the slot at once and would leave later slots running two days ahead. The request was
        // read into r while the clock was still forward.
        _s.request("POST", "/api/test/network/service-requests-clock", {{"offsetMs", 0}});
        QCOMPARE(r["status"], Json("EXPIRED"));
        QCOMPARE(r["quotations"][0]["status"], Json("EXPIRED"));
        // An expired request may be quoted again.
        const Outcome again = quote(id, quotation(28000, 7));
        QCOMPARE(again.body["status"], Json("QUOTATION_SENT"));
        // The lapsed quotation keeps its number, so the new one is revision 2 and not 1 again.
        QCOMPARE(again.body["quotations"][0]["revision"], Json(2));
    }

    void whoMayUseThem() {
        const QString id = make({{"service", "Dialysis"}});
        QCOMPARE(call("GET", "/api/service-requests", nullptr, _doctor).status, 403);
        QCOMPARE(quote(id, quotation(10, 7)).status, 200);
        // The same body has just been accepted from the reception, so only the role can cause the
        // 403. The single quotation counted at the end shows that the refused one was not stored.
        QCOMPARE(
            call("POST", "/api/service-requests/" + id + "/quotation", quotation(10, 7), _doctor)
                .status,
            403);
        QCOMPARE(call("POST", "/api/service-requests/nothing/confirm", Json::object()).status, 404);
        QCOMPARE(find(id)["quotations"].size(), 1u);
    }
};

QTEST_MAIN(TestNetworkRequests)
#include "test_network_requests.moc"
