// Money over HTTP in a clinic of two sites: an amount is tested as it is kept (0.004 is no
// deposit), the cashier's method is a word of its list whatever its letter case (so lower-case
// cash still counts in the shift's expected cash), a wallet belongs to its patient's site
// wherever it was funded, and the cashier shifts and a site's claims are listed whole.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "service_session.h"

#include <QUrl>
#include <QtTest>

// Drives a started service over HTTP, with one main-site patient and a cashier at each site shared
// by the slots. Qt Test runs the slots in the order they are declared, and the later ones lean on
// the earlier: the shift opened in the first is closed in the second, and is counted again in the
// last. The wallet must still be empty when the first slot reads it, so moving a slot or running
// one alone can change the numbers. Calls meant to succeed go through req, those meant to fail
// through refused.
class TestAmountsAndWallets : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _north, _cashier, _northCashier;
    Json _patient;

    // A missing key or a value that is not text gives an empty string, so a failed sign-up of the
    // site shows in the isEmpty() check of initTestCase.
    static QString str(const Json& r, const char* k) {
        return r.contains(k) && r[k].is_string() ? QString::fromStdString(r[k].get<std::string>())
                                                 : QString();
    }
    static QString q(const QString& v) { return QString::fromUtf8(QUrl::toPercentEncoding(v)); }
    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        return _s.request(method, path, body, token);
    }
    // A call that goes through gives 200 and no message, whatever success status the service sent;
    // only an ApiException is turned into a result.
    std::pair<int, QString> refused(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    // The reply is kept in a local because the loop walks a reference into it; before C++23,
    // looping over req(...)["data"] directly would outlive the reply.
    bool listsPatient(const QString& site, const QString& token) {
        const Json list = req("GET", "/api/wallet-accounts?siteId=" + q(site), nullptr, token);
        for (const Json& w : list["data"])
            if (w["patientId"] == _patient["id"])
                return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set ahead of start() so that the variable is in place when the service comes up; the
        // last slot posts to routes under /api/test.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _north = str(req("POST", "/api/sites",
                         {{"name", "North Clinic"},
                          {"code", "NORTH"},
                          {"siteType", "SATELLITE_CLINIC"},
                          {"parentSiteId", _s.siteId.toStdString()}}),
                     "id");
        _cashier = _s.signIn("CASHIER");
        _northCashier = _s.signIn("CASHIER", "north.cashier@clinic.test", _north);
        QVERIFY2(!_north.isEmpty() && !_cashier.isEmpty() && !_northCashier.isEmpty(),
                 qPrintable(_s.error()));
        // A patient of the main site.
        _patient = req("POST", "/api/patients",
                       {{"firstName", "Grace"}, {"lastName", "Auma"}, {"sex", "F"}});
    }

    // Rounding to two decimals comes before the test against 0: 0.004 becomes 0.00 and is refused,
    // 0.005 becomes 0.01 and is taken.
    void anAmountIsTestedAsItIsKept() {
        const QString deposit = "/api/patients/" + str(_patient, "id") + "/wallet/deposit";
        for (const Json& amount : {Json(0.004), Json("0.004"), Json(0), Json(-5)}) {
            const auto [status, message] =
                refused("POST", deposit, {{"amount", amount}, {"method", "CASH"}}, _cashier);
            QCOMPARE(status, 400);
            QCOMPARE(message, QStringLiteral("The amount must be a number above 0, such as 5000."));
        }
        // The four refusals left nothing behind, and a patient who has paid nothing in reads as 0.
        QCOMPARE(req("GET", "/api/patients/" + str(_patient, "id") + "/wallet", nullptr,
                     _cashier)["balance"],
                 Json(0));
        // The cashier's form refuses it too; 0.005 is kept as 0.01.
        req("POST", "/api/finance/shifts/open", {{"openingFloatAmount", 1000}}, _cashier);
        QCOMPARE(refused("POST", "/api/finance/expenditure",
                         {{"type", "EXPENDITURE"}, {"method", "CASH"}, {"amount", "0.004"}},
                         _cashier)
                     .first,
                 400);
        // This 0.01 goes into the shift opened above and comes back in its expected cash in the
        // next slot.
        QCOMPARE(req("POST", "/api/finance/expenditure",
                     {{"type", "EXPENDITURE"}, {"method", "CASH"}, {"amount", "0.005"}},
                     _cashier)["amount"],
                 Json(0.01));
    }

    void theCashiersMethodIsAWordOfItsList() {
        const Json shifts = req("GET", "/api/finance/shifts", nullptr, _cashier);
        // Finds the shift the first slot left open; its float of 1,000 is the base of the sum
        // below.
        QString open;
        for (const Json& s : shifts["data"])
            if (str(s, "status") == "OPEN")
                open = str(s, "id");
        QVERIFY(!open.isEmpty());
        QCOMPARE(
            refused("POST", "/api/finance/expenditure",
                    {{"type", "EXPENDITURE"}, {"method", "cheque"}, {"amount", "50"}}, _cashier),
            std::make_pair(400,
                           QStringLiteral("The method must be CASH, MOMO, CARD, BANK or OTHER.")));
        const Json spent =
            req("POST", "/api/finance/expenditure",
                {{"type", "EXPENDITURE"}, {"method", "cash"}, {"amount", "200"}}, _cashier);
        QCOMPARE(str(spent, "method"), QStringLiteral("CASH"));
        // Mixed case is taken as well. Were these 300 counted as cash, the shift would expect
        // 499.99.
        req("POST", "/api/finance/expenditure",
            {{"type", "EXPENDITURE"}, {"method", "Momo"}, {"amount", "300"}}, _cashier);
        const Json closed =
            req("POST", "/api/finance/shifts/" + open + "/close", nullptr, _cashier);
        // 1,000 float less the cash spent (0.01 and 200); the mobile money is not cash.
        QCOMPARE(closed["expectedCash"], Json(799.99));
    }

    // The north cashier makes the first deposit so that a wallet placed by the user's site, not
    // the patient's, would turn up in the wrong list.
    void aWalletBelongsToItsPatientsSite() {
        const QString deposit = "/api/patients/" + str(_patient, "id") + "/wallet/deposit";
        // Funded first at the north clinic, the main site's patient's wallet stays the main
        // site's.
        req("POST", deposit, {{"amount", 5000}, {"method", "CASH"}}, _northCashier);
        QVERIFY(listsPatient(_s.siteId, _cashier));
        QVERIFY(!listsPatient(_north, _northCashier));
        const Json wallets =
            req("GET", "/api/wallet-accounts?siteId=" + q(_s.siteId), nullptr, _cashier);
        // The sum covers the site's whole list, so a deposit counted twice would show as 10,000.
        double total = 0;
        for (const Json& w : wallets["data"])
            total += w["balance"].get<double>();
        QCOMPARE(total, 5000.0);
    }

    void cashierShiftsAndClaimsAreListedWhole() {
        // 60 shifts made here and the one closed earlier give 61; the date leaves out the earlier
        // one, giving 60.
        req("POST", "/api/test/finance/shifts/bulk",
            {{"count", 60}, {"doc", {{"status", "CLOSED"}, {"financeDay", "2026-01-05"}}}});
        QCOMPARE(req("GET", "/api/finance/shifts", nullptr, _cashier)["data"].size(), 61u);
        QCOMPARE(
            req("GET", "/api/finance/shifts?date=2026-01-05", nullptr, _cashier)["data"].size(),
            60u);
        // One claim more than 10,000, so a list cut at that round number would come up short;
        // total must agree with the rows.
        req("POST", "/api/test/claims/bulk",
            {{"count", 10001},
             {"doc", {{"siteId", _s.siteId.toStdString()}, {"status", "DRAFT"}}}});
        const Json claims = req("GET", "/api/claims?site_id=" + q(_s.siteId), nullptr, _cashier);
        QCOMPARE(claims["data"].size(), 10001u);
        QCOMPARE(claims["total"], Json(10001));
    }
};

QTEST_GUILESS_MAIN(TestAmountsAndWallets)
#include "test_amounts_and_wallets.moc"
