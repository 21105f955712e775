// The finance administration routes: the gateway's countries register their payment
// notification once at the gateway (a stand-in of it here; the country's merchant
// credentials, the gateway's address and the internet are needed, not the central server),
// again after either address changes; referrals go through their
// steps, take booking payments and outcomes; a payment for another site becomes a settlement
// that only the owed site or an organisation administrator moves on; incidents move one step
// at a time.
#include "api/desktop_api.h"
#include "http_stub.h"
#include "service_session.h"

#include <QFile>
#include <QtTest>

// Tests the finance administration routes of a started service, with an HttpStub answering as the
// payment gateway. The slots share one session, a second site, a patient and a signed-in user for
// each role. Referral and incident tests make their own records, but the two gateway tests form a
// chain: merchantCredentialsAreSealed sets up the stub's replies and the UG credentials that
// registrationCallsTheGateway needs, and leaves the gateway address unset for it. The settlement
// test counts whole lists, so it relies on no other slot paying for a referral to the east site.
// Expected failures go through refusal or errorCode, which turn an ApiException into a value to
// compare.
class TestFinanceAdmin : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Its requests list is the proof of whether the gateway was asked: the tests take its size
    // before a step and compare it after.
    HttpStub _gateway;
    QString _cashier, _eastCashier, _doctor, _orgAdmin, _support, _nurse;
    Json _patient, _east;

    // For records the service has just answered: the id must be there and be text, as nothing here
    // checks for it.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Gives the status and message of the ApiException, or 200 and no message when the call went
    // through, whatever success status was sent.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    // Gives an empty string both for a call that went through and for a refusal without a code, so
    // a comparison with a named code fails in either case.
    QString errorCode(const QString& method, const QString& path, const Json& body,
                      const QString& token) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return e.code.value_or(QString());
        }
        return {};
    }
    std::string here() const { return _s.siteId.toStdString(); }
    // Rewrites a file in the running service's data folder, so each caller that sets it to true
    // has to set it back. The file is closed, and so written out, when f goes out of scope, before
    // the next request is sent. A failed QVERIFY here ends only this helper, not the slot that
    // called it.
    void setOffline(bool offline) {
        QFile f(_s.serviceDataDir() + "/central.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(offline ? "{\"offline\": true}" : "{\"offline\": false}");
    }
    // Read afresh on each call, so it shows what the service has kept. A code that is not listed
    // gives null, whose fields read as null too, and a comparison with true or false then fails.
    Json country(const std::string& code) {
        const Json all = _s.request("GET", "/api/pesapal/countries");
        for (const auto& c : all["data"])
            if (c["code"] == code)
                return c;
        return nullptr;
    }
    // Makes a new referral on each call, so steps taken on one cannot disturb another. The one to
    // the east site goes through its own route; the other names the same site as origin and
    // destination, which decides later whether a payment leaves a settlement.
    Json referral(bool toEast) {
        if (toEast)
            return _s.request("POST", "/api/cross-site-bookings",
                              {{"originSiteId", here()},
                               {"destinationSiteId", _east["id"]},
                               {"patientId", _patient["id"]},
                               {"bookingNotes", "MRI knee"}},
                              _nurse);
        return _s.request("POST", "/api/referrals-bookings",
                          {{"createdAtSiteId", here()},
                           {"referredToSiteId", here()},
                           {"patientId", _patient["id"]},
                           {"bookingType", "XRAY"},
                           {"bookingNotes", ""},
                           {"status", "SENT"}},
                          _nurse);
    }
    // Looks the referral up in the site's list instead of trusting the reply to a step, so it
    // proves what was stored. One that is not listed gives an empty string.
    QString status(const Json& r) {
        const Json all = _s.request("GET", "/api/referrals-bookings?site_id=" + _s.siteId);
        for (const auto& x : all["data"])
            if (x["id"] == r["id"])
                return QString::fromStdString(x.value("status", std::string()));
        return {};
    }
    // Puts both results into one string, "ok" or the refusal's number such as "409", so a single
    // QCOMPARE can check either. The nurse takes the step unless another token is given.
    QString step(const Json& r, const char* to, const QString& token = {}) {
        const auto got = refusal("PATCH", "/api/referrals-bookings/" + id(r) + "/status",
                                 {{"status", to}}, token.isEmpty() ? _nurse : token);
        return got.first == 200 ? QStringLiteral("ok") : QString::number(got.first);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _east =
            _s.request("POST", "/api/sites",
                       {{"name", "East Wing"}, {"code", "EAST"}, {"siteType", "SATELLITE_CLINIC"}});
        // The users stand on different sides of the rules: one cashier at the owing site and one
        // at the owed site, a doctor who may neither take payments nor read settlements, and a
        // support administrator who may read the settlement summary but not move a settlement on.
        _cashier = _s.signIn("CASHIER");
        _eastCashier = _s.signIn("CASHIER", "east.cashier@clinic.test", id(_east));
        _doctor = _s.signIn("DOCTOR");
        _orgAdmin = _s.signIn("ORG_ADMIN");
        _support = _s.signIn("PLATFORM_SUPPORT_ADMIN");
        _nurse = _s.signIn("NURSE");
        QVERIFY2(!_cashier.isEmpty() && !_eastCashier.isEmpty() && !_doctor.isEmpty() &&
                     !_orgAdmin.isEmpty() && !_support.isEmpty() && !_nurse.isEmpty(),
                 qPrintable(_s.error()));
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Grace"}, {"lastName", "Auma"}, {"sex", "F"}});
    }

    // The gateway's stand-in: a token for the one merchant it knows, then an id for each
    // notification registered under that token.
    void standInGateway() {
        // Any other pair of credentials gets a 401, whose message the service is later expected to
        // pass on to the user.
        _gateway.on("POST", "/api/Auth/RequestToken", [](const StubRequest& r) {
            const Json b = r.json();
            if (b.value("consumer_key", "") != "uk-key" ||
                b.value("consumer_secret", "") != "uk-secret")
                return StubReply::json({{"error", {{"message", "Invalid consumer credentials"}}}},
                                       401);
            return StubReply::json({{"token", "tok-1"}, {"status", "200"}});
        });
        _gateway.on("POST", "/api/URLSetup/RegisterIPN", [](const StubRequest& r) {
            if (r.header("authorization") != "Bearer tok-1")
                return StubReply::json({{"error", {{"message", "Unauthorised"}}}}, 401);
            return StubReply::json(
                {{"ipn_id", "gw-ipn-" + r.json().value("url", std::string()).substr(8, 4)},
                 {"url", r.json()["url"]}});
        });
    }
    // Plain http is accepted for this address because the host is the loopback one; the port is
    // the stub's own.
    QString gatewayAt() const { return "http://127.0.0.1:" + QString::number(_gateway.port()); }

    // Merchant credentials go in per country and never come back.
    void merchantCredentialsAreSealed() {
        standInGateway();
        QStringList configured;
        const Json listed = _s.request("GET", "/api/pesapal/countries");
        for (const auto& c : listed["data"])
            if (c["configured"] == Json(true))
                configured << QString::fromStdString(c["code"]);
        QCOMPARE(configured, QStringList()); // nothing invented
        const QString ug = "/api/pesapal/countries/UG/merchant";
        // The body is complete, so the 403 can only be about the cashier's role.
        QCOMPARE(
            refusal("PUT", ug, {{"consumerKey", "k"}, {"consumerSecret", "s"}}, _cashier).first,
            403);
        // A missing secret, a key that is a number, a key of only a space and no body at all are
        // each refused as a bad request.
        for (const Json& bad : {Json{{"consumerKey", "k"}}, Json{{"consumerKey", 5}},
                                Json{{"consumerKey", " "}, {"consumerSecret", "s"}}, Json()})
            QCOMPARE(refusal("PUT", ug, bad, {}).first, 400);
        // With a complete body for a country that is not in the list, the answer is 404, not 400.
        QCOMPARE(refusal("PUT", "/api/pesapal/countries/XX/merchant",
                         {{"consumerKey", "k"}, {"consumerSecret", "s"}}, {})
                     .first,
                 404);
        const Json saved =
            _s.request("PUT", ug, {{"consumerKey", "uk-key"}, {"consumerSecret", "uk-secret"}});
        // Key and secret start with the same letters, so one search through the whole reply finds
        // either of them under any field name.
        QVERIFY(!QString::fromStdString(saved.dump()).contains("uk-"));
        QVERIFY(!QString::fromStdString(_s.request("GET", "/api/pesapal/settings").dump())
                     .contains("uk-"));
        // Credentials belong to one country: saving them for UG leaves KE as it was.
        QCOMPARE(country("UG")["configured"], Json(true));
        QCOMPARE(country("KE")["configured"], Json(false));
        // The address must be https, unless the gateway is on this computer.
        for (const Json& bad :
             {Json{{"address", "http://pay.example.org"}}, Json{{"address", "ftp://x"}},
              Json{{"address", 7}}, Json{{"notificationUrl", "http://hooks.example.org/n"}}})
            QCOMPARE(refusal("PUT", "/api/pesapal/settings", bad, {}).first, 400);
        // A well-formed https address, so the refusal is about the role. It also keeps the address
        // unset, which the next slot starts from.
        QCOMPARE(refusal("PUT", "/api/pesapal/settings", {{"address", "https://pay.example.org"}},
                         _cashier)
                     .first,
                 403);
    }

    // Registration asks the gateway and keeps the id it answers, once per country.
    void registrationCallsTheGateway() {
        const QString path = "/api/pesapal/register-ipn";
        // Asks for a registration that should fail and gives the code of the refusal.
        const auto codeOf = [&](const char* c) {
            return errorCode("POST", path, {{"countryCode", c}}, {});
        };
        // Not set up: no credentials for Kenya, and no gateway address yet.
        QCOMPARE(codeOf("KE"), QString("NOT_CONFIGURED"));
        // UG has its credentials from the slot before, so here the missing address alone is the
        // cause. This has to come before the settings are first saved below.
        QCOMPARE(codeOf("UG"), QString("NOT_CONFIGURED"));
        QVERIFY(refusal("POST", path, {{"countryCode", "KE"}}, {})
                    .second.contains(QStringLiteral("not set up")));
        _s.request("PUT", "/api/pesapal/settings",
                   {{"address", gatewayAt().toStdString()},
                    {"notificationUrl", "https://hooks.clinic.example/gateway"}});
        // The settings and UG's credentials are complete by now, so these refusals are about the
        // user, the country and the body, not about the set-up.
        QCOMPARE(refusal("POST", path, {{"countryCode", "UG"}}, _cashier).first, 403);
        QCOMPARE(refusal("POST", path, {{"countryCode", "XX"}}, {}).first, 404);
        for (const Json& bad : {Json{{"countryCode", ""}}, Json{{"countryCode", 256}}, Json()})
            QCOMPARE(refusal("POST", path, bad, {}).first, 400);
        // Without the internet the gateway's name cannot be looked up: said so, nothing kept.
        const int asked = int(_gateway.requests.size());
        // Kept as a value because the steps below change the settings and put these back twice.
        const Json settings = {{"address", gatewayAt().toStdString()},
                               {"notificationUrl", "https://hooks.clinic.example/gateway"}};
        // Names ending in .invalid are reserved never to resolve, so the look-up fails on a
        // computer that has internet too.
        _s.request("PUT", "/api/pesapal/settings",
                   {{"address", "https://gateway.invalid"},
                    {"notificationUrl", "https://hooks.clinic.example/gateway"}});
        QCOMPARE(codeOf("UG"), QString("NEEDS_INTERNET"));
        QVERIFY(refusal("POST", path, {{"countryCode", "UG"}}, {})
                    .second.contains(QStringLiteral("internet")));
        QCOMPARE(country("UG")["ipnRegistered"], Json(false));
        _s.request("PUT", "/api/pesapal/settings", settings);
        // Neither the failed registrations nor the saving of settings reached the stub.
        QCOMPARE(int(_gateway.requests.size()), asked);

        // The clinic's central server out of reach does not matter: only the gateway is asked.
        setOffline(true);
        // The country code is taken in lower case, and the registration is kept under UG, as the
        // check below shows.
        const Json first = _s.request("POST", path, {{"countryCode", "ug"}});
        setOffline(false);
        QCOMPARE(first["ipnId"], Json("gw-ipn-hook"));
        // The token is asked for first and the registration after it, so the last request is the
        // one that carries the notification address.
        QCOMPARE(_gateway.last().json()["url"], Json("https://hooks.clinic.example/gateway"));
        QCOMPARE(country("UG")["ipnRegistered"], Json(true));
        // A second registration answers the kept id without asking again, offline too.
        const int after = int(_gateway.requests.size());
        setOffline(true);
        QCOMPARE(_s.request("POST", path, {{"countryCode", "UG"}})["ipnId"], first["ipnId"]);
        setOffline(false);
        // An unchanged count means that not even a token was asked for.
        QCOMPARE(int(_gateway.requests.size()), after);
        // Another notification address forgets the id: registering again asks the gateway for
        // the new one. Saving the same settings again keeps it.
        _s.request("PUT", "/api/pesapal/settings",
                   {{"address", gatewayAt().toStdString()},
                    {"notificationUrl", "https://news.clinic.example/gateway"}});
        QCOMPARE(country("UG")["ipnRegistered"], Json(false));
        const Json again = _s.request("POST", path, {{"countryCode", "UG"}});
        // The four letters now come from the new address, so this id cannot be the one kept from
        // before.
        QCOMPARE(again["ipnId"], Json("gw-ipn-news"));
        QCOMPARE(_gateway.last().json()["url"], Json("https://news.clinic.example/gateway"));
        QCOMPARE(int(_gateway.requests.size()), after + 2); // a token, then the registration
        // The same two values are sent once more: only a change forgets the id, not the act of
        // saving.
        _s.request("PUT", "/api/pesapal/settings",
                   {{"address", gatewayAt().toStdString()},
                    {"notificationUrl", "https://news.clinic.example/gateway"}});
        QCOMPARE(country("UG")["ipnRegistered"], Json(true));
        // So does another gateway's address.
        _s.request("PUT", "/api/pesapal/settings",
                   {{"address", "http://localhost:" + std::to_string(_gateway.port())},
                    {"notificationUrl", "https://news.clinic.example/gateway"}});
        // The host name leads to the same stub on the same port, yet the id is forgotten because
        // the address is written differently.
        QCOMPARE(country("UG")["ipnRegistered"], Json(false));
        // Back to the working address, so that the refusal of KE below comes from the gateway
        // itself.
        _s.request("PUT", "/api/pesapal/settings", settings);

        // The gateway's refusal and its silence are said as they are; nothing is kept.
        _s.request("PUT", "/api/pesapal/countries/KE/merchant",
                   {{"consumerKey", "ke-key"}, {"consumerSecret", "wrong"}});
        const auto refused = refusal("POST", path, {{"countryCode", "KE"}}, {});
        // The stub's 401 reaches the user as a 502, with the gateway's own words in the message.
        QCOMPARE(refused.first, 502);
        QVERIFY(refused.second.contains(QStringLiteral("Invalid consumer credentials")));
        QCOMPARE(country("KE")["ipnRegistered"], Json(false));
        _s.request("PUT", "/api/pesapal/settings",
                   {{"address", "http://127.0.0.1:" + std::to_string(closedPort())},
                    {"notificationUrl", "https://hooks.clinic.example/gateway"}});
        // A gateway that is found but does not answer has its own code, apart from the
        // NEEDS_INTERNET of a name that cannot be looked up.
        QCOMPARE(codeOf("KE"), QString("GATEWAY_FAILED"));
        QCOMPARE(country("KE")["ipnRegistered"], Json(false));
        // New credentials forget the registration made under the old ones.
        _s.request("PUT", "/api/pesapal/countries/UG/merchant",
                   {{"consumerKey", "uk-key"}, {"consumerSecret", "uk-secret"}});
        QCOMPARE(country("UG")["ipnRegistered"], Json(false));
        // Removing the credentials takes the country back to not configured.
        _s.request("DELETE", "/api/pesapal/countries/UG/merchant", nullptr);
        QCOMPARE(country("UG")["configured"], Json(false));
    }

    // The way through is SENT, RECEIVED, SCHEDULED, ARRIVED, CLOSED, one step at a time. A step
    // that is skipped or repeated gets 409, and a new referral may also be cancelled straight from
    // SENT.
    void aReferralGoesThroughItsSteps() {
        const Json r = referral(false);
        QCOMPARE(r["status"], Json("SENT"));
        const QString outcome = "/api/referrals-bookings/" + id(r) + "/outcomes";
        // No outcome before the patient is scheduled; none of only spaces.
        QCOMPARE(refusal("POST", outcome, {{"outcome", "Seen"}}, _nurse).first, 409);
        // The refused steps must leave the referral at SENT, or RECEIVED below would not be taken.
        QCOMPARE(step(r, "SCHEDULED"), QString("409"));
        QCOMPARE(step(r, "ARRIVED"), QString("409"));
        QCOMPARE(step(r, "RECEIVED"), QString("ok"));
        QCOMPARE(step(r, "RECEIVED"), QString("409"));
        QCOMPARE(step(r, "SCHEDULED"), QString("ok"));
        // The referral is scheduled now, so the 400 is about the blank text and not about the
        // step.
        QCOMPARE(refusal("POST", outcome, {{"outcome", "   "}}, _nurse).first, 400);
        const Json saved =
            _s.request("POST", outcome, {{"outcome", "  Booked for Friday"}}, _nurse);
        // An outcome is added to the referral without moving it on.
        QCOMPARE(saved["status"], Json("SCHEDULED"));
        QCOMPARE(saved["outcomes"].size(), 1u);
        // The leading spaces are kept: a text of only spaces is refused, but a good one is stored
        // as it was typed.
        QCOMPARE(saved["outcomes"][0]["outcome"], Json("  Booked for Friday"));
        // The request names no author; the name comes from the signed-in user.
        QCOMPARE(saved["outcomes"][0]["authorName"], Json("Nurse Tester"));
        QVERIFY(!saved["outcomes"][0]["recordedAt"].get<std::string>().empty());
        QCOMPARE(step(r, "ARRIVED"), QString("ok"));
        QCOMPARE(step(r, "CLOSED"), QString("ok"));
        QCOMPARE(status(r), QString("CLOSED"));
        // Closed is final: no step, no payment, no outcome.
        for (const char* to : {"RECEIVED", "CANCELLED", "CLOSED"})
            QCOMPARE(step(r, to), QString("409"));
        // Amount, method and role would all pass, so the closed referral is the reason for the
        // 409.
        QCOMPARE(refusal("POST", "/api/referrals-bookings/" + id(r) + "/booking-payments",
                         {{"amount", "1000"}, {"method", "CASH"}}, _cashier)
                     .first,
                 409);
        QCOMPARE(refusal("POST", outcome, {{"outcome", "Late"}}, _nurse).first, 409);

        const Json c = referral(false);
        QCOMPARE(step(c, "CANCELLED"), QString("ok"));
        QCOMPARE(step(c, "SENT"), QString("409"));
        const Json d = referral(false);
        // 400 is for a word this route does not take as a step, 409 for a known step that cannot
        // be taken from the present one, such as SENT after CANCELLED above.
        QCOMPARE(step(d, "DRAFT"), QString("400"));
        QCOMPARE(step(d, "DONE"), QString("400"));
        QCOMPARE(
            refusal("PATCH", "/api/referrals-bookings/nope/status", {{"status", "CLOSED"}}, _nurse)
                .first,
            404);
        // After two refused words the referral is still where it began.
        QCOMPARE(status(d), QString("SENT"));
    }

    // Qt Test calls this first and then runs bookingPaymentsAreRefused once for each row. The
    // bodies are kept as JSON text, which fits a QString column, and are parsed in the test.
    void bookingPaymentsAreRefused_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("code");
        QTest::newRow("no amount") << R"({"method":"CASH"})" << 400;
        QTest::newRow("zero") << R"({"amount":"0","method":"CASH"})" << 400;
        QTest::newRow("negative") << R"({"amount":-5,"method":"CASH"})" << 400;
        QTest::newRow("letters") << R"({"amount":"abc","method":"CASH"})" << 400;
        // BANK is in the expenditure route's list of methods but is refused for a booking, where
        // CASH and MOMO_MANUAL are taken.
        QTest::newRow("a method the desk does not take")
            << R"({"amount":"1000","method":"BANK"})" << 400;
        QTest::newRow("no method") << R"({"amount":"1000"})" << 400;
        // Amount and method are good in this row, so the number given as a reference is what gets
        // it refused.
        QTest::newRow("a reference that is no text")
            << R"({"amount":"1000","method":"CASH","reference":5})" << 400;
    }
    void bookingPaymentsAreRefused() {
        QFETCH(QString, body);
        QFETCH(int, code);
        // Each row has its own referral, still at SENT, so the 400 comes from the body and not
        // from an earlier row.
        const Json r = referral(false);
        const QString path = "/api/referrals-bookings/" + id(r) + "/booking-payments";
        QCOMPARE(refusal("POST", path, Json::parse(body.toStdString()), _cashier).first, code);
        // A body that would pass is still refused to a doctor: taking payments depends on the
        // role.
        QCOMPARE(refusal("POST", path, {{"amount", "1000"}, {"method", "CASH"}}, _doctor).first,
                 403);
    }

    // The cashier here takes 40,000 for a service of the east site, so this site owes that sum to
    // the east one. The settlement starts as PENDING, is acknowledged by the owed site's cashier
    // and settled by the organisation administrator, and the summaries of both sites are read
    // along the way.
    void aPaymentForAnotherSiteBecomesASettlement() {
        // A payment for the site's own service leaves no settlement.
        const Json own = referral(false);
        // The amount is text with a comma between the thousands, and "2,500" is kept as the number
        // 2500.
        const Json paid =
            _s.request("POST", "/api/referrals-bookings/" + id(own) + "/booking-payments",
                       {{"amount", "2,500"}, {"method", "MOMO_MANUAL"}}, _cashier);
        QCOMPARE(paid["bookingPayments"][0]["amount"], Json(2500.0));
        QCOMPARE(paid["bookingPayments"][0]["receivedByName"], Json("Cashier Tester"));
        QVERIFY(!paid["bookingPayments"][0].contains("settlementId"));

        const Json r = referral(true);
        const Json after =
            _s.request("POST", "/api/referrals-bookings/" + id(r) + "/booking-payments",
                       {{"amount", "40,000"}, {"method", "CASH"}, {"reference", "R-9"}}, _cashier);
        QCOMPARE(after["bookingPayments"][0]["reference"], Json("R-9"));
        const Json east =
            _s.request("GET", "/api/settlements?site_id=" + id(_east), nullptr, _eastCashier);
        // Exactly one: the payment for the site's own service has added nothing to this list.
        QCOMPARE(east["incoming"].size(), 1u);
        QCOMPARE(east["outgoing"].size(), 0u);
        const Json s = east["incoming"][0];
        QCOMPARE(s["fromSiteId"], Json(here()));
        QCOMPARE(s["status"], Json("PENDING"));
        QCOMPARE(s["amount"], Json(40000.0));
        // The same settlement seen from the owing side, where it is outgoing.
        QCOMPARE(_s.request("GET", "/api/settlements?site_id=" + _s.siteId, nullptr,
                            _cashier)["outgoing"]
                     .size(),
                 1u);

        const QString summary = "/api/reports/settlement-summary?site_id=";
        Json sum = _s.request("GET", summary + id(_east), nullptr, _support);
        // pending is a sum of money and total a count of settlements, hence 40000 beside 1.
        QCOMPARE(sum["incoming"]["pending"], Json(40000.0));
        QCOMPARE(sum["incoming"]["total"], Json(1));
        QCOMPARE(sum["netBalance"], Json(40000.0));
        // The balance is incoming less outgoing, so the owing site reads the same sum below zero.
        QCOMPARE(_s.request("GET", summary + _s.siteId, nullptr, _cashier)["netBalance"],
                 Json(-40000.0));
        // The site has to be named (400), has to exist (404), and the user's role has to allow the
        // reading (403).
        QCOMPARE(refusal("GET", "/api/settlements", nullptr, _cashier).first, 400);
        QCOMPARE(refusal("GET", "/api/settlements?site_id=nope", nullptr, _cashier).first, 404);
        QCOMPARE(refusal("GET", "/api/settlements?site_id=" + id(_east), nullptr, _doctor).first,
                 403);

        // Moved on only by the owed site's users or an organisation administrator.
        const QString move = "/api/settlements/" + id(s) + "/status";
        // The support administrator could read the summary above, but reading gives no right to
        // move the settlement. The owing site's cashier is refused as well, so a debtor cannot
        // mark its own debt as paid.
        QCOMPARE(refusal("PATCH", move, {{"status", "ACKNOWLEDGED"}}, _support).first, 403);
        QCOMPARE(refusal("PATCH", move, {{"status", "ACKNOWLEDGED"}}, _cashier).first, 403);
        // From PENDING the settlement cannot jump to SETTLED; PAID is no status of this route at
        // all, hence 400 and not 409.
        QCOMPARE(refusal("PATCH", move, {{"status", "SETTLED"}}, _eastCashier).first, 409);
        QCOMPARE(refusal("PATCH", move, {{"status", "PAID"}}, _eastCashier).first, 400);
        QCOMPARE(
            refusal("PATCH", "/api/settlements/nope/status", {{"status", "SETTLED"}}, _eastCashier)
                .first,
            404);
        // Compares the whole record with the first reading, so a refused move that changed any
        // field would show.
        QCOMPARE(_s.request("GET", "/api/settlements?site_id=" + id(_east), nullptr,
                            _eastCashier)["incoming"][0],
                 s);
        const Json ack = _s.request("PATCH", move, {{"status", "ACKNOWLEDGED"}}, _eastCashier);
        QCOMPARE(ack["status"], Json("ACKNOWLEDGED"));
        QVERIFY(!ack["acknowledgedAt"].get<std::string>().empty());
        // The administrator stands for the second kind of user allowed to move it, after the owed
        // site's cashier above.
        const Json done = _s.request("PATCH", move, {{"status", "SETTLED"}}, _orgAdmin);
        QCOMPARE(done["status"], Json("SETTLED"));
        QVERIFY(!done["settledAt"].get<std::string>().empty());
        // Even a user who may move settlements cannot settle one twice.
        QCOMPARE(refusal("PATCH", move, {{"status", "SETTLED"}}, _orgAdmin).first, 409);
        sum = _s.request("GET", summary + id(_east), nullptr, _eastCashier);
        // Settling clears the pending sum and the balance, but the settlement stays in the count:
        // total is still 1.
        QCOMPARE(sum["incoming"]["pending"], Json(0.0));
        QCOMPARE(sum["incoming"]["total"], Json(1));
        QCOMPARE(sum["netBalance"], Json(0.0));
    }

    // The order is OPEN, INVESTIGATING, RESOLVED, CLOSED, with no step skipped, repeated or taken
    // back. An unknown word gets 400.
    void incidentsMoveOneStepAtATime() {
        const Json i = _s.request("POST", "/api/incidents",
                                  {{"siteId", here()},
                                   {"category", "Lab Error"},
                                   {"severity", "MEDIUM"},
                                   {"description", "Sample mislabelled"}},
                                  _nurse);
        const QString path = "/api/incidents/" + id(i);
        // Gives just the status number, with 200 for a step that was taken.
        auto to = [&](const char* s) {
            return refusal("PATCH", path, {{"status", s}}, _nurse).first;
        };
        // A new incident is already OPEN, so these three are two skipped steps and a repeated one.
        QCOMPARE(to("RESOLVED"), 409);
        QCOMPARE(to("CLOSED"), 409);
        QCOMPARE(to("OPEN"), 409);
        QCOMPARE(to("DONE"), 400);
        QCOMPARE(to("INVESTIGATING"), 200);
        QCOMPARE(to("INVESTIGATING"), 409);
        QCOMPARE(to("RESOLVED"), 200);
        QCOMPARE(to("CLOSED"), 200);
        QCOMPARE(to("OPEN"), 409);
        QCOMPARE(
            refusal("PATCH", "/api/incidents/nope", {{"status", "INVESTIGATING"}}, _nurse).first,
            404);
        // Without a body there is no status to judge, so the answer is 400 even though the
        // incident is closed.
        QCOMPARE(refusal("PATCH", path, nullptr, _nurse).first, 400);
        const Json list = _s.request("GET", "/api/incidents?site_id=" + _s.siteId, nullptr, _nurse);
        // The first row is the incident made above, as no other slot makes one. Its time of
        // resolving is still there after the later step to CLOSED.
        QCOMPARE(list["data"][0]["status"], Json("CLOSED"));
        QVERIFY(!list["data"][0]["resolvedAt"].get<std::string>().empty());
        // The incident is listed only under the site it was reported for; the east site's list is
        // empty, not refused.
        QCOMPARE(_s.request("GET", "/api/incidents?site_id=" + id(_east), nullptr, _nurse)["data"]
                     .size(),
                 0u);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFinanceAdmin)
#include "test_finance_admin.moc"
