// Money that stays right over HTTP, read back from the stored records: who pays is fixed
// while an insurer claim stands, an insurer's payment is a checked amount kept on the claim,
// a record whose referral was cancelled is an exception in every view, the provider offered
// is the one the records name, and a settlement adjusted down to nothing is settled when it
// is approved, or when the clinic opens for one approved before that.
#include "finance_calls.h"

#include <QtTest>

// Runs the finance routes end to end against one running service that the whole class shares. The
// first slot starts it, signs an accountant in, sets terms for two providers and makes a scheme,
// and the tests then build records through recorded or claimed and read them back with fresh GET
// requests. Records stay from test to test, and Qt runs the slots in the order they are declared,
// so exact sums depend on what earlier tests left behind. Claims are made on birch-org and
// settlements are adjusted on cedar-org, which keeps the two from mixing.
Q_DECLARE_METATYPE(Json)

class TestNetworkFinanceMoney : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Token sent by call and ok. Setup that is not the accountant's work goes through _s.request
    // instead, with the admin token or with none.
    QString _accountant;
    // Filled once in initTestCase and named in the split that claimed posts, so that helper cannot
    // be used before it.
    std::string _schemeId;

    // Returns status, code and message for the caller to examine, so it serves the requests whose
    // refusal is the point of the test. Steps that must succeed go through ok.
    Outcome call(const QString& method, const QString& path, const Json& body = nullptr) {
        return financeCall(_s, method, path, body, _accountant);
    }
    Json ok(const QString& method, const QString& path, const Json& body = nullptr) {
        return financeOk(_s, method, path, body, _accountant);
    }
    // With no action this is the record itself, and with one it is a step on it: tx(id, "payor")
    // ends in the id followed by /payor.
    static QString tx(const QString& id, const char* action = nullptr) {
        return "/api/network/finance/transactions/" + id + (action ? "/" + QString(action) : "");
    }
    // A claim has no id of its own here: the record's id addresses it, the same one tx takes.
    static QString claimAt(const QString& id) {
        return "/api/network/finance/claims/" + id + "/action";
    }
    // A completed service of the given provider, recorded.
    QString recorded(const char* provider, const char* service = "Scan",
                     const char* status = "CLOSED") {
        // The referral comes from a test route that accepts a status directly, so no workflow has
        // to be walked to complete it. The provider's id is sent as its name too.
        const Json ref = _s.request("POST", "/api/test/network/referrals",
                                    {{"direction", "OUTGOING"},
                                     {"status", status},
                                     {"serviceName", service},
                                     {"otherOrganizationId", provider},
                                     {"providerName", provider}});
        // The sync turns the completed referral into a financial record before it returns, as
        // callers read tx(id) straight away. Referral and record share one id, which is why the
        // referral's id is what comes back.
        ok("POST", "/api/network/finance/sync");
        return QString::fromStdString(ref["id"].get<std::string>());
    }
    // 60,000 to the patient and 90,000 to the scheme, claimed, and the claim moved through
    // the given actions.
    QString claimed(const std::vector<Json>& actions) {
        // Fixed to birch-org: a claimed record under cedar-org would enter the settlements below
        // and change their exact totals.
        const QString id = recorded("birch-org");
        // The shares add up to the 150,000 price of a Scan. The split has to come before the
        // claim, because a claim refuses a new split even as a draft.
        ok("POST", tx(id, "payor"),
           {{"patientAmount", 60000},
            {"schemeAmount", 90000},
            {"schemeId", _schemeId},
            {"expectedVersion", ok("GET", tx(id))["version"]}});
        // The new claim starts as DRAFT, so the first action a caller passes must expect that
        // status.
        ok("POST", tx(id, "claim"), Json::object());
        for (const auto& a : actions)
            ok("POST", claimAt(id), a);
        return id;
    }
    // A list reply's rows, held by value (a range over a temporary reply would dangle).
    Json rowsOf(const QString& path) { return ok("GET", path).value("rows", Json::array()); }
    // Looks the record up in the claims list, not its detail, so a test can check that both tell
    // the same. The limit of 50 has to stay above the number of claims this class makes, or a row
    // could fall off the page.
    Json claimRow(const QString& id) {
        for (const auto& r : rowsOf("/api/network/finance/claims?limit=50"))
            if (r.value("id", "") == id.toStdString())
                return r;
        // A null value for a missing row makes the caller's comparison with a real amount fail.
        return Json();
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the start, so that the service finds it in its environment from the
        // beginning.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // signIn reports failure as an empty token, with the reason in _s.error().
        _accountant = _s.signIn(QStringLiteral("ACCOUNTANT"));
        QVERIFY2(!_accountant.isEmpty(), qPrintable(_s.error()));
        // At 80 percent of 150,000 the provider's share of one Scan is 120,000, the settlement
        // total expected further down. Changing either figure here means changing it there.
        for (const char* provider : {"birch-org", "cedar-org"})
            _s.request("POST", "/api/test/network/finance/terms",
                       {{"providerId", provider},
                        {"providerSharePercent", 80},
                        {"prices", {{"Scan", {{"amount", 150000}, {"currency", "UGX"}}}}}});
        _schemeId = _s.request("POST", "/api/schemes", {{"name", "Harbour Health"}}, _s.adminToken)
                        .value("id", "");
        // A failure in this slot makes Qt skip the tests, so none of them runs with an empty
        // scheme id.
        QVERIFY(!_schemeId.empty());
    }

    // A new split is taken only while no claim stands, or the one that stood was rejected,
    // and the claim made again then asks for the new share.
    void splitUnderAClaim_data() {
        // The claim actions to walk through, parted by spaces, and the status the new split must
        // then get.
        QTest::addColumn<QString>("through");
        QTest::addColumn<int>("status");
        QTest::newRow("draft") << "" << 409;
        QTest::newRow("submitted") << "SUBMIT" << 409;
        QTest::newRow("approved") << "SUBMIT APPROVE" << 409;
        QTest::newRow("paid") << "SUBMIT APPROVE MARK_PAID" << 409;
        // The one row where the split is taken, and so the one that reaches the second half of the
        // test.
        QTest::newRow("rejected") << "SUBMIT REJECT" << 200;
    }
    void splitUnderAClaim() {
        QFETCH(QString, through);
        QFETCH(int, status);
        std::vector<Json> actions;
        // Follows the status the claim should have before each step. For "SUBMIT APPROVE" the
        // steps expect DRAFT and then SUBMITTED.
        std::string at = "DRAFT";
        // The draft row has an empty text. Without SkipEmptyParts it would split into one empty
        // action instead of no steps at all.
        for (const QString& a : through.split(' ', Qt::SkipEmptyParts)) {
            Json step = {{"action", a.toStdString()}, {"expectedStatus", at}};
            // Approved for the whole scheme share, so a later payment of 90,000 is payment in
            // full.
            if (a == "APPROVE")
                step["amount"] = 90000;
            if (a == "MARK_PAID") {
                step["amount"] = 90000;
                step["reference"] = "EFT-1";
            }
            if (a == "REJECT")
                step["reason"] = "Not covered";
            actions.push_back(step);
            // PAID is what remains after the three named actions, so a further action in the table
            // needs a branch of its own here.
            at = a == "SUBMIT"    ? "SUBMITTED"
                 : a == "APPROVE" ? "APPROVED"
                 : a == "REJECT"  ? "REJECTED"
                                  : "PAID";
        }
        const QString id = claimed(actions);
        // Read after the claim steps, so the version sent with the new split is current and a 409
        // cannot come from an old one.
        const Json before = ok("GET", tx(id));
        // The patient takes the full 150,000 and no scheme is named, which leaves the insurer a
        // share of zero.
        const Outcome o = call("POST", tx(id, "payor"),
                               {{"patientAmount", 150000}, {"expectedVersion", before["version"]}});
        QCOMPARE(o.status, status);
        const Json after = ok("GET", tx(id));
        // An old version is answered with 409 as well, so the code is compared too. The unchanged
        // version and insurer share show that the refusal wrote nothing.
        if (status == 409) {
            QCOMPARE(o.code, QStringLiteral("CLAIM_STANDS"));
            QVERIFY(!o.message.isEmpty());
            QCOMPARE(after["version"], before["version"]);
            QCOMPARE(after["insurerAmount"], Json(90000.0));
            return;
        }
        // The rejected claim follows the new split at once: the amount it asks for drops from
        // 90,000 to 0 before anyone resubmits it.
        QCOMPARE(after["insurerAmount"], Json(0.0));
        QCOMPARE(after["claim"]["claimed"], Json(0.0));
        // Nothing is left to ask the insurer for.
        const Outcome again =
            call("POST", claimAt(id), {{"action", "RESUBMIT"}, {"expectedStatus", "REJECTED"}});
        QCOMPARE(again.status, 409);
        QCOMPARE(again.code, QStringLiteral("NOTHING_TO_CLAIM"));
    }

    // The insurer's payment: above zero and within what was approved; kept on the claim and
    // its event, and an underpayment stays an exception.
    void insurerPayment_data() {
        // A Json column lets one table hold numbers and texts, since the route is given both.
        // QFETCH of this type relies on the metatype declared at the top.
        QTest::addColumn<Json>("amount");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("underpaid");
        QTest::newRow("negative") << Json(-5) << 400 << false;
        QTest::newRow("zero") << Json("0") << 400 << false;
        // One hundredth over the approved 80,000 yet well below the 90,000 claimed, so the limit
        // tested is what was approved and not what was asked for.
        QTest::newRow("above approved") << Json(80000.01) << 400 << false;
        QTest::newRow("in words") << Json("all") << 400 << false;
        // A number sent as text is accepted like a plain one. It leaves 20,000 of the approved sum
        // unpaid.
        QTest::newRow("short") << Json("60000") << 200 << true;
        QTest::newRow("in full") << Json(80000) << 200 << false;
    }
    void insurerPayment() {
        QFETCH(Json, amount);
        QFETCH(int, status);
        QFETCH(bool, underpaid);
        // Approved for 80,000 out of 90,000, so a mix-up of the claimed and the approved amount
        // would show in the results.
        const QString id =
            claimed({{{"action", "SUBMIT"}, {"expectedStatus", "DRAFT"}},
                     {{"action", "APPROVE"}, {"expectedStatus", "SUBMITTED"}, {"amount", 80000}}});
        const Outcome o = call("POST", claimAt(id),
                               {{"action", "MARK_PAID"},
                                {"expectedStatus", "APPROVED"},
                                {"amount", amount},
                                {"reference", "EFT-7"}});
        QCOMPARE(o.status, status);
        const Json r = ok("GET", tx(id));
        // Looks for one code among the record's exceptions, whatever their order and whatever else
        // is listed.
        const auto has = [&r](const char* code) {
            for (const auto& e : r["exceptions"])
                if (e == Json(code))
                    return true;
            return false;
        };
        // A refused payment leaves the claim APPROVED with no paid amount at all, not a zero.
        // Approved and still unpaid is itself an exception, so that code is expected here.
        if (status != 200) {
            QCOMPARE(o.code, QStringLiteral("INVALID_AMOUNT"));
            QCOMPARE(r["claimStatus"], Json("APPROVED"));
            QVERIFY(!r["claim"].contains("paid"));
            QVERIFY(has("CLAIM_APPROVED_UNPAID"));
            return;
        }
        const double paid = underpaid ? 60000.0 : 80000.0;
        QCOMPARE(r["claimStatus"], Json("PAID"));
        QCOMPARE(r["claim"]["paid"], Json(paid));
        // Claim events run oldest first, so the payment is the last one. The audit list of a
        // settlement runs the other way, newest first.
        QCOMPARE(r["claimEvents"].back()["amount"], Json(paid));
        QCOMPARE(r["claimEvents"].back()["reference"], Json("EFT-7"));
        QCOMPARE(claimRow(id)["paidAmount"], Json(paid));
        // PAID as a status does not clear the exception: with 60,000 of 80,000 received the code
        // stays and the record does not reconcile.
        QCOMPARE(has("CLAIM_APPROVED_UNPAID"), underpaid);
        QCOMPARE(r["reconciliation"], Json(underpaid ? "EXCEPTION" : "MATCHED"));
    }

    // The record of a cancelled referral is the same exception in the list, its detail, the
    // exceptions view and the command centre.
    void aCancelledReferralIsAnExceptionEverywhere() {
        // Recorded while the service still counts as completed. The cancellation has to come after
        // the sync, so that there is a record for it to contradict.
        const QString id = recorded("cedar-org", "Scan", "SERVICE_COMPLETED");
        _s.request("POST", "/api/test/network/referrals/" + id + "/move",
                   {{"status", "CANCELLED"}});
        // Compares the whole array, so a second exception on the record would fail as well.
        QCOMPARE(ok("GET", tx(id))["exceptions"], Json::array({"REFERRAL_CANCELLED_ACTIVE"}));
        bool listed = false;
        // The list is read whole and then narrowed to the provider, and the record's row must
        // carry the exception in either reading.
        for (const QString& q :
             {QStringLiteral("?limit=200"), QStringLiteral("?limit=200&providerId=cedar-org")})
            for (const auto& row : rowsOf("/api/network/finance/transactions" + q))
                if (row.value("id", "") == id.toStdString()) {
                    listed = true;
                    QCOMPARE(row["reconciliation"], Json("EXCEPTION"));
                    QCOMPARE(row["exceptions"], Json::array({"REFERRAL_CANCELLED_ACTIVE"}));
                }
        QVERIFY(listed);
        bool shown = false;
        for (const auto& row : rowsOf("/api/network/finance/exceptions?exceptionsOnly=true"))
            shown = shown || (row.value("id", "") == id.toStdString() &&
                              row["exceptions"] == Json::array({"REFERRAL_CANCELLED_ACTIVE"}));
        QVERIFY(shown);
        bool counted = false;
        // A row here carries a single code, where the finance views carry an array of them.
        for (const auto& row : rowsOf("/api/network/command/finance/exceptions?limit=200"))
            counted = counted || (row.value("id", "") == id.toStdString() &&
                                  row.value("code", "") == "REFERRAL_CANCELLED_ACTIVE");
        QVERIFY(counted);
        // Voided, it is no exception anywhere.
        ok("POST", tx(id, "void"),
           {{"reason", "Referral cancelled"}, {"expectedVersion", ok("GET", tx(id))["version"]}});
        // The void stored above must take the record out of the view, although its referral is
        // still cancelled.
        for (const auto& row : rowsOf("/api/network/finance/exceptions?exceptionsOnly=true"))
            QVERIFY(row.value("id", "") != id.toStdString());
    }

    // The provider choices of the finance tab (the partner providers) name the very provider
    // the records of its services name, so the filter and a settlement find them.
    void theOfferedProviderIsTheRecordsProvider() {
        // The legal and the trading name differ on purpose of the check below: the record and the
        // settlement must show the trading name.
        const Json partner = _s.request("POST", "/api/network/providers",
                                        {{"legalEntityName", "Fig Tree Imaging Ltd"},
                                         {"providerType", "IMAGING_CENTRE"},
                                         {"tradingName", "Fig Tree Imaging"}},
                                        _s.adminToken);
        const std::string pid = partner.value("id", "");
        QVERIFY(!pid.empty());
        // This route returns its rows under "data", unlike the finance lists, which use "rows".
        const Json choices = _s.request("GET", "/api/network/providers", nullptr, _s.adminToken);
        bool offered = false;
        for (const auto& p : choices.value("data", Json::array()))
            offered = offered || p.value("id", "") == pid;
        QVERIFY2(offered, choices.dump().c_str());
        // Half of 40,000 is 20,000, the settlement total expected below.
        _s.request("POST", "/api/test/network/finance/terms",
                   {{"providerId", pid},
                    {"providerSharePercent", 50},
                    {"prices", {{"Scan", {{"amount", 40000}, {"currency", "UGX"}}}}}});
        // Names both another organisation and the partner provider, and sends no provider name.
        // The record has to take the partner's id and find the name from it.
        const Json ref = _s.request("POST", "/api/test/network/referrals",
                                    {{"direction", "OUTGOING"},
                                     {"status", "CLOSED"},
                                     {"serviceName", "Scan"},
                                     {"otherOrganizationId", "fig-org"},
                                     {"providerId", pid}});
        ok("POST", "/api/network/finance/sync");
        const QString id = QString::fromStdString(ref["id"].get<std::string>());
        const Json r = ok("GET", tx(id));
        QCOMPARE(r["providerId"], Json(pid));
        QCOMPARE(r["providerName"], Json("Fig Tree Imaging"));
        // The provider was created in this test, so its one referral is the only record the filter
        // can find.
        QCOMPARE(ok("GET", "/api/network/finance/transactions?providerId=" +
                               QString::fromStdString(pid))["total"],
                 Json(1));
        // The period spans centuries, so the record falls inside it whatever day the test runs.
        const Json st = ok("POST", "/api/network/finance/settlements",
                           {{"providerId", pid},
                            {"currency", "UGX"},
                            {"periodStart", "2000-01-01"},
                            {"periodEnd", "2999-12-31"}});
        QCOMPARE(st["total"], Json(20000.0));
        QCOMPARE(st["providerName"], Json("Fig Tree Imaging"));
        // A referral to a partner provider the organisation does not keep is refused.
        try {
            // _s.request throws on a refusal, so reaching the next line means the referral was
            // accepted.
            _s.request("POST", "/api/test/network/referrals",
                       {{"direction", "OUTGOING"}, {"providerId", "no-such-provider"}});
            QFAIL("an unknown partner provider was taken");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 404);
        }
    }

    // Adjusted down to nothing and approved: settled at once, its records settled with it.
    void aSettlementOfNothingIsSettledOnApproval() {
        const QString id = recorded("cedar-org");
        const QString base = "/api/network/finance/settlements";
        Json st = ok("POST", base,
                     {{"providerId", "cedar-org"},
                      {"currency", "UGX"},
                      {"periodStart", "2000-01-01"},
                      {"periodEnd", "2999-12-31"}});
        // One Scan at 80 percent. The cedar-org record of the cancelled referral was voided
        // earlier and adds nothing.
        QCOMPARE(st["total"], Json(120000.0));
        const QString at = base + "/" + QString::fromStdString(st["id"].get<std::string>());
        // 120,000 less 120,000 leaves nothing to pay. Each reply replaces st, because the next
        // write must send the version this one produced.
        st = ok("POST", at + "/adjustments",
                {{"amount", -120000},
                 {"reason", "Written off after review"},
                 {"expectedVersion", st["version"]}});
        QCOMPARE(st["netPayable"], Json(0.0));
        st = ok("POST", at + "/approve", {{"expectedVersion", st["version"]}});
        QCOMPARE(st["status"], Json("PAID"));
        // Read again from the service, not taken from the approval's reply. The detail wraps the
        // settlement in a "settlement" key, while the writes return it bare.
        const Json stored = ok("GET", at);
        QCOMPARE(stored["settlement"]["status"], Json("PAID"));
        QCOMPARE(stored["settlement"]["outstanding"], Json(0.0));
        QCOMPARE(ok("GET", tx(id))["payableStatus"], Json("SETTLED"));
        // Nothing more can be paid on it.
        QCOMPARE(call("POST", at + "/payments",
                      {{"amount", 1}, {"reference", "MM-1"}, {"expectedVersion", st["version"]}})
                     .status,
                 409);
        // The running totals must equal a fresh count of the records after this settlement. The
        // reply is printed if they differ.
        const Json t = ok("GET", "/api/test/network/finance/totals");
        QVERIFY2(t["stored"] == t["counted"], t.dump().c_str());
    }

    // One approved at nothing before approvals settled such, and left APPROVED, is settled
    // when the clinic opens, once, with its records and the history entry an approval writes.
    void anOldSettlementOfNothingIsSettledAtOpen() {
        const QString id = recorded("cedar-org");
        const QString base = "/api/network/finance/settlements";
        Json st = ok("POST", base,
                     {{"providerId", "cedar-org"},
                      {"currency", "UGX"},
                      {"periodStart", "2000-01-01"},
                      {"periodEnd", "2999-12-31"}});
        const QString at = base + "/" + QString::fromStdString(st["id"].get<std::string>());
        // Takes off whatever the total is, so the net comes to zero without relying on a fixed
        // sum.
        st = ok("POST", at + "/adjustments",
                {{"amount", -st["total"].get<double>()},
                 {"reason", "Written off after review"},
                 {"expectedVersion", st["version"]}});
        QCOMPARE(st["netPayable"], Json(0.0));
        // The ordinary approval would move a net of zero straight to PAID. This test route stops
        // at APPROVED, which gives the restart something to settle.
        st = ok("POST", "/api/test/network/finance/settlements/" +
                            QString::fromStdString(st["id"].get<std::string>()) +
                            "/approve-unsettled");
        QCOMPARE(st["status"], Json("APPROVED"));
        QVERIFY(ok("GET", tx(id))["payableStatus"] != Json("SETTLED"));
        // Counted before the restart, so that exactly one added entry can be proved after it.
        const std::size_t entries = st["audit"].size();

        // The stored data and the accountant's token must both outlast the restart, as the next
        // read uses them without a new sign-in.
        QVERIFY2(_s.restart(), qPrintable(_s.error()));
        Json stored = ok("GET", at)["settlement"];
        QCOMPARE(stored["status"], Json("PAID"));
        QCOMPARE(stored["outstanding"], Json(0.0));
        QCOMPARE(stored["audit"].size(), entries + 1);
        QCOMPARE(stored["audit"][0]["action"], Json("approve"));
        // The entry written at opening carries the user who approved the settlement.
        QCOMPARE(stored["audit"][0]["actorUserId"], st["approvedBy"]);
        QCOMPARE(ok("GET", tx(id))["payableStatus"], Json("SETTLED"));
        const Json t = ok("GET", "/api/test/network/finance/totals");
        QVERIFY2(t["stored"] == t["counted"], t.dump().c_str());
        // Opened again, it is left as it is.
        QVERIFY2(_s.restart(), qPrintable(_s.error()));
        // An equal version shows that the second opening wrote nothing to the settlement.
        QCOMPARE(ok("GET", at)["settlement"]["version"], stored["version"]);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestNetworkFinanceMoney)
#include "test_network_finance_money.moc"
