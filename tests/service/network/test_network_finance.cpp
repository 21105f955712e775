// The network's money side over HTTP: one financial record per completed referral service,
// totals per currency, who pays what with plain amounts only, claims through their steps,
// settlements with separation of duties, disputes and the policy, each refusal leaving the
// stored records as they were.
#include "finance_calls.h"

#include <QtTest>

// Drives the service's finance routes over HTTP through one shared session, as an accountant
// unless a call names another user. The slots form one story: initTestCase posts terms and
// referrals, the first test turns them into records, and later tests move those same records
// through split, claim, settlement and void. Qt Test runs the slots in the order they are
// declared, so moving one changes the counts and states the others expect.
class TestNetworkFinance : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Sign-in tokens, one for each user the tests act as. The second accountant exists because
    // separation of duties needs two people with the same role.
    QString _accountant, _second, _doctor, _siteAdmin;
    // Finance records are read and changed under the referral's own id, so these ids also serve as
    // transaction and claim ids. A misspelled name would quietly insert an empty id, because
    // operator[] creates missing entries.
    std::map<std::string, QString> _ref; // referrals by the fixture's name

    // Gives the whole Outcome, for tests that look at a status or refusal code. An empty token
    // stands for the accountant, so callers pass one just to act as somebody else.
    Outcome call(const QString& method, const QString& path, const Json& body = nullptr,
                 QString token = {}) {
        return financeCall(_s, method, path, body, token.isEmpty() ? _accountant : token);
    }
    // Same defaults as call, but hands back the JSON body directly, for requests that are expected
    // to succeed.
    Json ok(const QString& method, const QString& path, const Json& body = nullptr,
            QString token = {}) {
        return financeOk(_s, method, path, body, token.isEmpty() ? _accountant : token);
    }
    // The body is taken by value so that the direction can be set here without touching the
    // caller's copy.
    QString referral(Json body) {
        body["direction"] = "OUTGOING";
        return QString::fromStdString(
            _s.request("POST", "/api/test/network/referrals", body)["id"].get<std::string>());
    }
    Json record(const QString& id) { return ok("GET", "/api/network/finance/transactions/" + id); }
    // Builds the path of an action on one record, so tx(id, "void") ends in the id followed by
    // /void.
    static QString tx(const QString& id, const char* action) {
        return "/api/network/finance/transactions/" + id + "/" + action;
    }
    // Returns null when the summary has no total in that currency. Amounts in different currencies
    // are kept in separate entries and never added together here.
    Json totalsOf(const std::string& currency) {
        // Kept in a named variable because the loop walks a reference into it; looping straight
        // over the call's temporary result could leave that reference dangling.
        const Json summary = ok("GET", "/api/network/finance/summary?");
        for (const auto& t : summary["totals"])
            if (t.value("currency", "") == currency)
                return t;
        return Json();
    }

private Q_SLOTS:
    // Qt Test calls this once before the tests, and a failed check here keeps them all from
    // running.
    void initTestCase() {
        // Set before the start so that the value is already in the environment the service starts
        // with.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _accountant = _s.signIn(QStringLiteral("ACCOUNTANT"));
        _second = _s.signIn(QStringLiteral("ACCOUNTANT"), QStringLiteral("second@acc.example"));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        _siteAdmin = _s.signIn(QStringLiteral("SITE_ADMIN"));
        // An empty second token would fall back to the first accountant in call, and the
        // settlement test would then have one person on both sides.
        QVERIFY2(!_accountant.isEmpty() && !_second.isEmpty(), qPrintable(_s.error()));
        // Terms for one provider: an 80 percent share and prices for two services. One amount is
        // sent as a number and the other as text, and both must be read as money. Sync relies on
        // these terms for its amounts, so they are posted first.
        _s.request("POST", "/api/test/network/finance/terms",
                   {{"providerId", "elm-org"},
                    {"providerSharePercent", 80},
                    {"agreementReference", "AG-1"},
                    {"prices",
                     {{"MRI", {{"amount", 1500}, {"currency", "UGX"}}},
                      {"X-ray", {{"amount", "200.50"}, {"currency", "USD"}}}}}});
        const Json elm = {{"otherOrganizationId", "elm-org"}, {"providerName", "Elm Hospital"}};
        // Copies the shared fields, adds the row's own and files the new id under its name. The
        // patient name carries the same word, which lets the search test find a single record.
        auto make = [&](const char* name, const char* status, const char* service, Json extra) {
            Json b = extra;
            b["status"] = status;
            b["serviceName"] = service;
            b["patientName"] = std::string("Patient ") + name;
            _ref[name] = referral(b);
        };
        // The first three have reached or passed the completed service and have a price. The
        // fourth is only sent, so it must get no record. The last is closed, but its organization
        // has no terms, so its record comes without a payable.
        make("mri", "CLOSED", "MRI", elm);
        make("mri2", "SERVICE_COMPLETED", "MRI", elm);
        make("xray", "RESULT_PENDING", "X-ray", elm);
        make("open", "SENT", "MRI", elm);
        make("unpriced", "CLOSED", "Scan", {{"otherOrganizationId", "oak-org"}});
    }

    // Completed services get one record each, however often they are checked.
    void syncMakesOneRecordPerService() {
        const Json before = ok("GET", "/api/network/finance/exceptions");
        // Four of the five referrals count as completed; the one still SENT is left out.
        QCOMPARE(before["unattributed"].size(), size_t(4));
        QCOMPARE(ok("GET", "/api/network/finance/summary?")["unattributedCompleted"].get<int>(), 4);
        QCOMPARE(ok("POST", "/api/network/finance/sync")["created"].get<int>(), 4);
        // A second sync creates nothing, which shows that it can be repeated without doubling
        // records.
        QCOMPARE(ok("POST", "/api/network/finance/sync")["created"].get<int>(), 0);
        const Outcome again = call(
            "POST", "/api/network/finance/referrals/" + _ref["mri"] + "/attribute", Json::object());
        QCOMPARE(again.status, 409);
        QCOMPARE(again.code, QStringLiteral("ALREADY_RECORDED"));
        // A referral whose service is not completed is refused with 409 as well, so asking for it
        // by hand does not get round the status rule.
        QCOMPARE(call("POST", "/api/network/finance/referrals/" + _ref["open"] + "/attribute",
                      Json::object())
                     .status,
                 409);
        QCOMPARE(ok("GET", "/api/network/finance/transactions?")["total"].get<int>(), 4);

        const Json ugx = totalsOf("UGX");
        // Three services but the gross of two: 2 x 1500 = 3000, and 80 percent of that is 2400.
        // The third is the unpriced one, which is counted under UGX without adding an amount.
        QCOMPARE(ugx["services"].get<int>(), 3);
        QCOMPARE(ugx["gross"].get<double>(), 3000.0);
        QCOMPARE(ugx["partnerPayable"].get<double>(), 2400.0);
        const Json usd = totalsOf("USD");
        QCOMPARE(usd["gross"].get<double>(), 200.5);
        // 80 percent of 200.50 is 160.40, so the share keeps its decimals.
        QCOMPARE(usd["partnerPayable"].get<double>(), 160.4);

        const Json unpriced = record(_ref["unpriced"]);
        // An unknown payable stays null and raises an exception; a zero would look like nothing
        // being owed.
        QVERIFY(unpriced["providerPayableAmount"].is_null());
        QCOMPARE(unpriced["exceptions"], Json::array({"PAYABLE_MISSING"}));
        const Json ex = ok("GET", "/api/network/finance/exceptions?exceptionsOnly=true");
        QCOMPARE(ex["rows"].size(), size_t(1));
        QCOMPARE(ex["unattributed"], Json::array());
        const Json mri = record(_ref["mri"]);
        QCOMPARE(mri["paymentStatus"].get<std::string>(), std::string("UNBILLED"));
        QCOMPARE(mri["commercial"]["agreementReference"].get<std::string>(), std::string("AG-1"));
    }

    // The expected totals hold for the four records made by sync, before any settlement exists.
    // That is why SETTLED finds none here, though later tests do settle some.
    void filtersAndSearch_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("total");
        QTest::newRow("currency") << "currency=USD" << 1;
        QTest::newRow("provider") << "providerId=elm-org" << 3;
        // Written in lower case, yet it has to find the name "Patient xray".
        QTest::newRow("search") << "q=patient+xray" << 1;
        QTest::newRow("settlement") << "settlementStatus=SETTLED" << 0;
        QTest::newRow("far future") << "dateFrom=2999-01-01" << 0;
    }
    void filtersAndSearch() {
        QFETCH(QString, query);
        QFETCH(int, total);
        QCOMPARE(ok("GET", "/api/network/finance/transactions?" + query)["total"].get<int>(),
                 total);
    }

    // The last column is the number of currencies in the totals. Records were created moments ago,
    // so today finds both UGX and USD, while a period in 2001 finds an empty list and still
    // answers 200.
    void commandCentreFinance_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("currencies");
        QTest::newRow("no period") << "" << 200 << 2;
        QTest::newRow("today") << "?preset=TODAY" << 200 << 2;
        QTest::newRow("custom past")
            << "?preset=CUSTOM&dateFrom=2001-01-01&dateTo=2001-12-31" << 200 << 0;
        // No record has been split with a scheme yet, so filtering by one leaves no totals.
        QTest::newRow("scheme") << "?schemeId=none" << 200 << 0;
        QTest::newRow("unknown word") << "?preset=LAST_YEAR" << 400 << 0;
    }
    void commandCentreFinance() {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(int, currencies);
        const Outcome o = call("GET", "/api/network/command/finance" + query);
        QCOMPARE(o.status, status);
        // A refused request has no totals to count, so the row with the unknown preset is checked
        // by status alone.
        if (status == 200) {
            QCOMPARE(int(o.body["totals"].size()), currencies);
            QVERIFY(o.body.contains("timestampNote"));
        }
    }

    void commandCentreFinanceExceptions() {
        const Json ex =
            ok("GET", "/api/network/command/finance/exceptions?preset=LAST_7_DAYS&page=1&limit=25");
        // The unpriced record is the single exception. It must still be there at this point, which
        // is one reason the void test comes later.
        QCOMPARE(ex["total"].get<int>(), 1);
        QCOMPARE(ex["rows"][0]["code"].get<std::string>(), std::string("PAYABLE_MISSING"));
        QCOMPARE(ex["rows"][0]["label"].get<std::string>(),
                 std::string("Provider payable could not be calculated (agreement or terms "
                             "missing)"));
        QCOMPARE(call("GET", "/api/network/command/finance", nullptr, _doctor).status, 403);

        // The home's finance block and the attention list read the same records.
        const Json home = ok("GET", "/api/network/command");
        QCOMPARE(home["finance"]["exceptionCount"].get<int>(), 1);
        QVERIFY(home["finance"].contains("timestampNote"));
        const Json attention = ok("GET", "/api/network/command/exceptions", nullptr, _siteAdmin);
        bool listed = false;
        // rfind with position 0 matches only at the start, so this asks whether a key begins with
        // the prefix; what follows the prefix is not compared.
        for (const auto& r : attention["rows"])
            listed =
                listed || r["key"].get<std::string>().rfind("FINANCE/PAYABLE_MISSING/", 0) == 0;
        QVERIFY(listed);
    }

    // Reading and changing are separate rights: the site administrator may see the summary but not
    // run sync, and the accountant may run sync but not change the policy. The doctor may not even
    // read.
    void rolesAreChecked() {
        QCOMPARE(call("GET", "/api/network/finance/summary?", nullptr, _doctor).status, 403);
        QCOMPARE(call("GET", "/api/network/finance/summary?", nullptr, _siteAdmin).status, 200);
        QCOMPARE(call("POST", "/api/network/finance/sync", nullptr, _siteAdmin).status, 403);
        QCOMPARE(call("PUT", "/api/network/finance/policy", {{"separationOfDuties", true}}).status,
                 403);
        QCOMPARE(call("GET", "/api/network/finance/transactions/nope").status, 404);
    }

    // A split is refused unless its amounts are plain numbers adding up to the service value.
    void payorSplitRefusals_data() {
        // Bodies are kept as raw JSON text so that a row can hold any shape, including an array
        // where an amount belongs.
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("code");
        QTest::newRow("comma") << "{\"patientAmount\":\"1,500\"}"
                               << "INVALID_AMOUNT";
        QTest::newRow("currency sign") << "{\"patientAmount\":\"UGX 1500\"}"
                                       << "INVALID_AMOUNT";
        // The last two characters are capital letters O, not zeros, so the text must be refused
        // rather than read as 15.
        QTest::newRow("letters") << "{\"patientAmount\":\"15OO\"}"
                                 << "INVALID_AMOUNT";
        QTest::newRow("not text") << "{\"patientAmount\":[1500]}"
                                  << "INVALID_AMOUNT";
        // Zero is a valid amount in itself, but it does not cover the service value of 1500, so
        // the sum is what fails.
        QTest::newRow("short") << "{\"patientAmount\":\"0\"}"
                               << "SPLIT_MISMATCH";
        // The parts do add up, -1 + 1501 = 1500, so it is the sign that gets this refused and not
        // the total.
        QTest::newRow("negative")
            << "{\"patientAmount\":\"-1\",\"schemeAmount\":\"1501\",\"schemeId\":\"x\"}"
            << "INVALID_AMOUNT";
        // 1000 + 500 matches the value of 1500, which leaves the absent scheme as the reason for
        // refusal.
        QTest::newRow("no scheme") << "{\"patientAmount\":\"1000\",\"schemeAmount\":\"500\"}"
                                   << "MISSING_FIELD";
        QTest::newRow("unknown scheme")
            << "{\"patientAmount\":\"1000\",\"schemeAmount\":\"500\",\"schemeId\":\"none\"}"
            << "INVALID_SCHEME";
    }
    void payorSplitRefusals() {
        QFETCH(QString, body);
        QFETCH(QString, code);
        const Json before = record(_ref["mri2"]);
        Json b = Json::parse(body.toStdString());
        // The current version is sent so that the refusal comes from the amounts; an old one would
        // be answered with 409 instead.
        b["expectedVersion"] = before["version"];
        const Outcome o = call("POST", tx(_ref["mri2"], "payor"), b);
        QCOMPARE(o.status, 400);
        QCOMPARE(o.code, code);
        QVERIFY(!o.message.isEmpty());
        // An unchanged version shows that the refused split was not stored. The next test also
        // needs this record still without a split.
        QCOMPARE(record(_ref["mri2"])["version"], before["version"]);
    }

    void payorSplitAndClaimThroughEveryState() {
        const Json scheme = ok("POST", "/api/schemes", {{"name", "Jubilee Health"}}, _s.adminToken);
        const std::string schemeId = scheme.value("id", "");
        QVERIFY(!schemeId.empty());
        const QString id = _ref["mri2"];
        const Json before = record(id);
        // The amount is right and only the version is wrong, so the 409 comes from the version
        // check.
        const Outcome stale =
            call("POST", tx(id, "payor"), {{"patientAmount", "1500"}, {"expectedVersion", 99}});
        QCOMPARE(stale.status, 409);
        // Until a scheme carries part of the cost there is nothing to claim from it.
        QCOMPARE(call("POST", tx(id, "claim"), Json::object()).code,
                 QStringLiteral("NOTHING_TO_CLAIM"));
        // 500.00 as text and 1000 as a number make up 1500. With both a patient and a scheme
        // paying, the payor type becomes MIXED.
        const Json split = ok("POST", tx(id, "payor"),
                              {{"patientAmount", "500.00"},
                               {"schemeAmount", 1000},
                               {"schemeId", schemeId},
                               {"expectedVersion", before["version"]}});
        QCOMPARE(split["payorType"].get<std::string>(), std::string("MIXED"));
        // An accepted change raises the version by exactly one, and the next writer has to send
        // that new number.
        QCOMPARE(split["version"].get<int>(), before["version"].get<int>() + 1);
        QCOMPARE(split["audit"][0]["role"].get<std::string>(), std::string("ACCOUNTANT"));

        QCOMPARE(call("POST", tx(id, "claim"), {{"memberReference", "M-1"}}).status, 200);
        // A record holds one claim, so asking for a second is refused.
        QCOMPARE(call("POST", tx(id, "claim"), Json::object()).status, 409);
        const QString path = "/api/network/finance/claims/" + id + "/action";
        // One request on the claim, the status code it must get and the claim status stored
        // afterwards, which for a refusal is the one from before.
        struct Step {
            Json body;
            int status;
            const char* after;
        };
        // Each row starts from the state the row above left, so their order matters. The first two
        // differ in cause: APPROVE names the right status but is not allowed from DRAFT, while
        // SUBMIT is allowed but names the wrong status. Further down, a blank reason, an approval
        // of 0 or 1000.01 against a scheme share of 1000, and a payment without a reference get
        // 400. Approving 900, less than was claimed, is accepted.
        const std::vector<Step> steps = {
            {{{"action", "APPROVE"}, {"expectedStatus", "DRAFT"}, {"amount", 1}}, 409, "DRAFT"},
            {{{"action", "SUBMIT"}, {"expectedStatus", "SUBMITTED"}}, 409, "DRAFT"},
            {{{"action", "SUBMIT"}, {"expectedStatus", "DRAFT"}}, 200, "SUBMITTED"},
            {{{"action", "QUERY"}, {"expectedStatus", "SUBMITTED"}, {"reason", " "}},
             400,
             "SUBMITTED"},
            {{{"action", "QUERY"}, {"expectedStatus", "SUBMITTED"}, {"reason", "Form"}},
             200,
             "QUERIED"},
            {{{"action", "REJECT"}, {"expectedStatus", "QUERIED"}, {"reason", "Late"}},
             200,
             "REJECTED"},
            {{{"action", "RESUBMIT"}, {"expectedStatus", "REJECTED"}}, 200, "SUBMITTED"},
            {{{"action", "APPROVE"}, {"expectedStatus", "SUBMITTED"}, {"amount", "1000.01"}},
             400,
             "SUBMITTED"},
            {{{"action", "APPROVE"}, {"expectedStatus", "SUBMITTED"}, {"amount", "0"}},
             400,
             "SUBMITTED"},
            {{{"action", "APPROVE"}, {"expectedStatus", "SUBMITTED"}, {"amount", "900"}},
             200,
             "APPROVED"},
            {{{"action", "MARK_PAID"}, {"expectedStatus", "APPROVED"}, {"amount", 900}},
             400,
             "APPROVED"},
            {{{"action", "MARK_PAID"},
              {"expectedStatus", "APPROVED"},
              {"amount", 900},
              {"reference", "EFT-9"}},
             200,
             "PAID"},
        };
        for (const auto& st : steps) {
            const Outcome o = call("POST", path, st.body);
            // The request body is printed on failure, since the loop would otherwise not tell
            // which row broke.
            QVERIFY2(o.status == st.status, st.body.dump().c_str());
            QCOMPARE(record(id)["claimStatus"].get<std::string>(), std::string(st.after));
        }
        const Json rows = ok("GET", "/api/network/finance/claims?limit=50&status=PAID")["rows"];
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0]["approvedAmount"].get<double>(), 900.0);
    }

    void settlementWithSeparationOfDuties() {
        // Switched on with the administrator's token, and it has to come before the settlement,
        // because the two 403 answers below depend on it.
        QCOMPARE(ok("PUT", "/api/network/finance/policy", {{"separationOfDuties", true}},
                    _s.adminToken)["separationOfDuties"],
                 Json(true));
        const QString base = "/api/network/finance/settlements";
        // One body has a currency code of four letters, the other a period that ends before it
        // starts.
        const Json bad[] = {
            {{"providerId", "elm-org"},
             {"currency", "UGXX"},
             {"periodStart", "2000-01-01"},
             {"periodEnd", "2999-01-01"}},
            {{"providerId", "elm-org"},
             {"currency", "UGX"},
             {"periodStart", "2999-01-01"},
             {"periodEnd", "2000-01-01"}},
        };
        for (const auto& b : bad)
            QCOMPARE(call("POST", base, b).status, 400);
        // The currency is in lower case on purpose; it must still match the records kept under
        // UGX.
        const Json period = {{"providerId", "elm-org"},
                             {"currency", "ugx"},
                             {"periodStart", "2000-01-01"},
                             {"periodEnd", "2999-01-01"}};
        Json st = ok("POST", base, period);
        QCOMPARE(st["status"].get<std::string>(), std::string("DRAFT"));
        // Two MRI services at 1200 each. The unpriced record belongs to another provider and is
        // not drawn in.
        QCOMPARE(st["total"].get<double>(), 2400.0);
        // The first settlement already holds both lines, so the same period offers nothing more
        // and no payable can be settled twice.
        const Outcome twice = call("POST", base, period);
        QCOMPARE(twice.status, 409);
        QCOMPARE(twice.code, QStringLiteral("NOTHING_TO_SETTLE"));
        QCOMPARE(record(_ref["mri"])["payableStatus"].get<std::string>(),
                 std::string("IN_SETTLEMENT"));
        QCOMPARE(
            ok("GET", "/api/network/finance/summary?")["settlementsAwaitingApproval"].get<int>(),
            1);

        const QString at = base + "/" + QString::fromStdString(st["id"].get<std::string>());
        // Captures st by reference, so after each accepted step it gives the newest version.
        // Refused steps leave st alone, and the version stays usable.
        auto v = [&st] { return st["version"]; };
        // An adjustment without a reason is refused, even with the current version.
        QCOMPARE(call("POST", at + "/adjustments", {{"amount", "-100"}, {"expectedVersion", v()}})
                     .status,
                 400);
        st = ok("POST", at + "/adjustments",
                {{"amount", "-100"}, {"reason", "Late report"}, {"expectedVersion", v()}});
        QCOMPARE(st["total"].get<double>(), 2300.0);
        // The accountant who created the settlement may not approve it.
        QCOMPARE(call("POST", at + "/approve", {{"expectedVersion", v()}}).status, 403);
        // Version 1 is out of date after the adjustment. It is sent by the second accountant, who
        // may approve, so the refusal is about the version and not the person.
        QCOMPARE(call("POST", at + "/approve", {{"expectedVersion", 1}}, _second).status, 409);
        st = ok("POST", at + "/approve", {{"expectedVersion", v()}}, _second);
        QCOMPARE(st["status"].get<std::string>(), std::string("APPROVED"));
        // Once approved, the total is fixed and takes no more adjustments.
        QCOMPARE(call("POST", at + "/adjustments",
                      {{"amount", "5"}, {"reason", "x"}, {"expectedVersion", v()}})
                     .status,
                 409);
        // The same body is sent twice. The first try, by the approver, is refused and leaves the
        // version as it was, so the second try can still use it.
        const Json pay = {{"amount", "1000"}, {"reference", "MM-1"}, {"expectedVersion", v()}};
        QCOMPARE(call("POST", at + "/payments", pay, _second).status, 403);
        st = ok("POST", at + "/payments", pay);
        QCOMPARE(st["status"].get<std::string>(), std::string("PARTIALLY_PAID"));
        // 2300 less the 1000 paid leaves 1300, so one hundredth more is an overpayment.
        QCOMPARE(call("POST", at + "/payments",
                      {{"amount", "1300.01"}, {"reference", "MM-2"}, {"expectedVersion", v()}})
                     .status,
                 400);
        // The amount would fit exactly; what is missing is the payment reference.
        QCOMPARE(
            call("POST", at + "/payments", {{"amount", "1300"}, {"expectedVersion", v()}}).status,
            400);
        st = ok("POST", at + "/payments",
                {{"amount", 1300}, {"reference", "MM-2"}, {"expectedVersion", v()}});
        QCOMPARE(st["status"].get<std::string>(), std::string("PAID"));
        QCOMPARE(st["outstanding"].get<double>(), 0.0);
        QCOMPARE(record(_ref["mri"])["payableStatus"].get<std::string>(), std::string("SETTLED"));
        // The summary counts the services' payables, 2 x 1200, and not the 2300 paid after the
        // adjustment.
        QCOMPARE(totalsOf("UGX")["settled"].get<double>(), 2400.0);

        // Another one cancelled frees its lines for the next.
        Json usd = ok("POST", base,
                      {{"providerId", "elm-org"},
                       {"currency", "USD"},
                       {"periodStart", "2000-01-01"},
                       {"periodEnd", "2999-01-01"}});
        const QString uat = base + "/" + QString::fromStdString(usd["id"].get<std::string>());
        usd = ok("POST", uat + "/cancel", {{"expectedVersion", usd["version"]}});
        QCOMPARE(usd["status"].get<std::string>(), std::string("CANCELLED"));
        // The payable goes back to ACCRUED, the state in which a new settlement can pick it up.
        QCOMPARE(record(_ref["xray"])["payableStatus"].get<std::string>(), std::string("ACCRUED"));
        // Sent by the second accountant with the current version, so the cancelled state is the
        // only ground for refusal.
        QCOMPARE(
            call("POST", uat + "/approve", {{"expectedVersion", usd["version"]}}, _second).status,
            409);
    }

    // Takes one dispute from raised through UNDER_REVIEW to RESOLVED, passing on the version that
    // each accepted step returns.
    void disputeIsResolved() {
        const Json raised = ok("POST", "/api/test/network/finance/disputes",
                               {{"organizationId", _s.organizationId.toStdString()},
                                {"providerName", "Elm Hospital"},
                                {"reason", "Short by 100"}});
        const QString id = QString::fromStdString(raised["id"].get<std::string>());
        const QString at = "/api/network/finance/disputes/" + id + "/resolve";
        QCOMPARE(ok("GET", "/api/network/finance/summary?")["openDisputes"].get<int>(), 1);
        QCOMPARE(call("POST", at, {{"status", "UNDER_REVIEW"}, {"expectedVersion", 7}}).status,
                 409);
        Json d =
            ok("POST", at, {{"status", "UNDER_REVIEW"}, {"expectedVersion", raised["version"]}});
        // The version is current this time, so the 409 means that a dispute already under review
        // cannot be put there again.
        QCOMPARE(call("POST", at, {{"status", "UNDER_REVIEW"}, {"expectedVersion", d["version"]}})
                     .status,
                 409);
        d = ok("POST", at,
               {{"status", "RESOLVED"},
                {"notes", "Paid the rest"},
                {"expectedVersion", d["version"]}});
        QCOMPARE(d["resolutionNotes"].get<std::string>(), std::string("Paid the rest"));
        const Outcome list = call("GET", "/api/network/finance/disputes");
        // A bare list on the wire; the client hands it over under "data".
        QVERIFY2(list.body["data"].is_array(), list.body.dump().c_str());
        QCOMPARE(list.body["data"].size(), size_t(1));
        // RESOLVED is final: even with the current version it cannot be turned into REJECTED.
        QCOMPARE(
            call("POST", at, {{"status", "REJECTED"}, {"expectedVersion", d["version"]}}).status,
            409);
    }

    // Runs after the tests that count exceptions, since voiding this record removes the only one.
    void voidNeedsReasonAndVersion() {
        const QString id = _ref["unpriced"];
        const Json before = record(id);
        QCOMPARE(call("POST", tx(id, "void"), {{"expectedVersion", before["version"]}}).status,
                 400);
        QCOMPARE(
            call("POST", tx(id, "void"), {{"reason", "Duplicate"}, {"expectedVersion", 99}}).status,
            409);
        const Json voided = ok("POST", tx(id, "void"),
                               {{"reason", "Duplicate"}, {"expectedVersion", before["version"]}});
        QCOMPARE(voided["status"].get<std::string>(), std::string("VOIDED"));
        // A voided record needs no more attention, so its missing payable is no longer listed.
        QCOMPARE(voided["exceptions"], Json::array());
        // The version is current, so the refusal comes from the record being void: its payor can
        // no longer be set.
        QCOMPARE(call("POST", tx(id, "payor"),
                      {{"patientAmount", "0"}, {"expectedVersion", voided["version"]}})
                     .status,
                 409);
    }

    // Malformed input must get a 4xx answer: no body, an array where an object belongs, a page
    // that is not a number, and text in place of a boolean. An unknown claim id gives 404 even
    // though the body is empty too.
    void badBodiesAreRefused() {
        QCOMPARE(call("POST", "/api/network/finance/settlements").status, 400);
        QCOMPARE(call("POST", tx(_ref["xray"], "payor"), Json::array()).status, 400);
        QCOMPARE(call("POST", "/api/network/finance/claims/nope/action", Json::object()).status,
                 404);
        QCOMPARE(call("GET", "/api/network/finance/transactions?page=x").status, 400);
        QCOMPARE(call("PUT", "/api/network/finance/policy", {{"separationOfDuties", "yes"}},
                      _s.adminToken)
                     .status,
                 400);
    }
};

// Runs without a graphical application, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestNetworkFinance)
#include "test_network_finance.moc"
