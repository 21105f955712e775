// A financial record settled against the clinic's own books over HTTP: one invoice of the
// service value for the referral's patient, its payments allocated and its refunds linked, each
// once; the settlement's detail as the settlement dialog reads it; and the running totals,
// which agree with the figures counted from the records after a mix of writes.
#include "finance_calls.h"

#include <QElapsedTimer>
#include <QtTest>

// Follows records of one partner, pine-org, through invoicing, payment, refund, claim and
// settlement, using the finance routes together with the clinic's own invoice and refund routes.
// One service, its sign-ins and one patient are set up first and shared, and records pile up from
// test to test in the order the slots are declared. The settlement test depends on that, since it
// makes no records itself. Tests that change money finish with agree, which compares the stored
// totals with a fresh count, and a benchmark that is normally skipped comes last.
class TestNetworkFinanceRecords : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // The accountant's token is the default for requests. The doctor's serves to show that the
    // role may not invoice.
    QString _accountant, _doctor;
    // The clinic's own patient, whom recorded links to a referral on request. An invoice needs
    // such a link.
    std::string _patientId;

    // An empty token stands for the accountant, because a default argument cannot name a member.
    // Used where the status or the code of a refusal is what the test examines.
    Outcome call(const QString& method, const QString& path, const Json& body = nullptr,
                 QString token = {}) {
        return financeCall(_s, method, path, body, token.isEmpty() ? _accountant : token);
    }
    // The counterpart for steps that must succeed, with the same rule for an empty token. It
    // returns the reply's body.
    Json ok(const QString& method, const QString& path, const Json& body = nullptr,
            QString token = {}) {
        return financeOk(_s, method, path, body, token.isEmpty() ? _accountant : token);
    }
    // The record's address, or that of a step on it when an action is given.
    static QString tx(const QString& id, const char* action = nullptr) {
        return "/api/network/finance/transactions/" + id + (action ? "/" + QString(action) : "");
    }
    // A completed referral to the partner, made for a patient of this clinic or for none.
    QString recorded(const char* service, bool withPatient) {
        // The patient's name is sent in either case, but a name alone does not make the referral
        // that of a clinic patient. The link below does.
        const Json ref = _s.request("POST", "/api/test/network/referrals",
                                    {{"direction", "OUTGOING"},
                                     {"status", "CLOSED"},
                                     {"patientName", "Ruth Nambi"},
                                     {"serviceName", service},
                                     {"otherOrganizationId", "pine-org"},
                                     {"providerName", "Pine Imaging"}});
        const QString id = QString::fromStdString(ref["id"].get<std::string>());
        // Linked before the sync, so the record is made from a referral that already has its
        // patient.
        if (withPatient)
            ok("POST", "/api/test/network/finance/referrals/" + id + "/patient",
               {{"patientId", _patientId}});
        // Makes the record, under the referral's own id, which is why that id can be returned for
        // use with tx.
        ok("POST", "/api/network/finance/sync");
        return id;
    }
    // Both figures come in one reply, which is printed when they differ. A failed check returns
    // from this helper and not from the test that called it, so later steps of that test still
    // run.
    void agree() {
        const Json t = ok("GET", "/api/test/network/finance/totals");
        QVERIFY2(t["stored"] == t["counted"], t.dump().c_str());
    }

private Q_SLOTS:
    void initTestCase() {
        // Has to be in the environment before the service starts on the next line.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _accountant = _s.signIn(QStringLiteral("ACCOUNTANT"));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        QVERIFY2(!_accountant.isEmpty(), qPrintable(_s.error()));
        // Three cases come from these prices: a shilling price that can be invoiced, a dollar
        // price that cannot, and any other service, which has no price. The partner's 70 percent
        // of a CT scan is 280,000. An amount may be given as a number or as text.
        _s.request("POST", "/api/test/network/finance/terms",
                   {{"providerId", "pine-org"},
                    {"providerSharePercent", 70},
                    {"prices",
                     {{"CT scan", {{"amount", 400000}, {"currency", "UGX"}}},
                      {"Biopsy", {{"amount", "80.25"}, {"currency", "USD"}}}}}});
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Ruth"}, {"lastName", "Nambi"}}, _s.adminToken);
        _patientId = p.value("id", "");
        // An empty id stops the run here, before a referral could be linked to nobody.
        QVERIFY(!_patientId.empty());
    }

    // Invoice, payments and refunds: each recorded once, and the record follows the books.
    void invoiceAllocateAndRefund() {
        const QString id = recorded("CT scan", true);
        const Json fresh = ok("GET", tx(id));
        QCOMPARE(fresh["paymentStatus"], Json("UNBILLED"));
        // The payment "x" does not exist, yet the answer is about the missing invoice: that is
        // checked before the payment is looked up.
        QCOMPARE(call("POST", tx(id, "payments"), {{"paymentId", "x"}}).code,
                 QStringLiteral("NOT_INVOICED"));
        // Three refusals for different reasons: an unknown site, a version that is not the
        // record's, and a role without the right.
        QCOMPARE(call("POST", tx(id, "invoice"), {{"siteId", "no-such-site"}}).status, 404);
        QCOMPARE(call("POST", tx(id, "invoice"), {{"expectedVersion", 99}}).status, 409);
        QCOMPARE(call("POST", tx(id, "invoice"), Json::object(), _doctor).status, 403);
        // The same version as before shows that none of the refused requests touched the record.
        QCOMPARE(ok("GET", tx(id))["version"], fresh["version"]);

        // The site and the expected version may both be left out.
        const Json invoiced = ok("POST", tx(id, "invoice"), Json::object());
        const std::string number = invoiced.value("invoiceNumber", "");
        QVERIFY(!number.empty());
        QCOMPARE(invoiced["paymentStatus"], Json("INVOICED"));
        // The invoice is for the full service value of 400,000, not for the clinic's 30 percent of
        // it.
        QCOMPARE(invoiced["invoice"]["totalAmount"], Json(400000.0));
        // The same request again must not make a second invoice.
        const Outcome twice = call("POST", tx(id, "invoice"), Json::object());
        QCOMPARE(twice.status, 409);
        QCOMPARE(twice.code, QStringLiteral("ALREADY_INVOICED"));
        const QString invoiceId = QString::fromStdString(invoiced["invoiceId"].get<std::string>());
        // The clinic's own invoice, of the referral's patient.
        const Json inv = _s.request("GET", "/api/invoices/" + invoiceId, nullptr, _s.adminToken);
        // Read through the clinic's own invoice route, to show that the invoice exists there and
        // not just in the finance reply.
        QCOMPARE(inv.value("patientId", ""), _patientId);

        // Paid on the clinic's invoice and not through the record, so the record knows of the
        // money but has not yet counted it.
        ok("POST", "/api/invoices/" + invoiceId + "/payments",
           {{"amount", 150000}, {"method", "CASH"}}, _s.adminToken);
        Json r = ok("GET", tx(id));
        QCOMPARE(r["payments"].size(), size_t(1));
        const Json pay = r["payments"][0];
        // Listed but not allocated: all 150,000 is still free, and it counts as collected only
        // after the next step.
        QCOMPARE(pay["allocatedHere"], Json(0.0));
        QCOMPARE(pay["unallocated"], Json(150000.0));
        const QString payId = QString::fromStdString(pay["id"].get<std::string>());
        // Allocates the whole payment, as no amount is given. 400,000 less 150,000 leaves 250,000
        // outstanding.
        r = ok("POST", tx(id, "payments"), {{"paymentId", payId.toStdString()}});
        QCOMPARE(r["collectedAmount"], Json(150000.0));
        QCOMPARE(r["outstandingAmount"], Json(250000.0));
        QCOMPARE(r["paymentStatus"], Json("PARTIALLY_PAID"));
        QCOMPARE(r["payments"][0]["unallocated"], Json(0.0));
        // Allocating it again would count the 150,000 twice, so it is refused by name.
        QCOMPARE(call("POST", tx(id, "payments"), {{"paymentId", payId.toStdString()}}).code,
                 QStringLiteral("ALREADY_ALLOCATED"));
        // An unknown payment is a 404, and a request that names none is a 400.
        QCOMPARE(call("POST", tx(id, "payments"), {{"paymentId", "not-a-payment"}}).status, 404);
        QCOMPARE(call("POST", tx(id, "payments"), Json::object()).status, 400);

        // The refund is asked for, approved and paid through the clinic's own routes before the
        // record is read again.
        const Json req = ok("POST", "/api/finance/refunds",
                            {{"amount", 50000},
                             {"reason", "Scan repeated at no charge"},
                             {"invoiceId", invoiceId.toStdString()}},
                            _s.adminToken);
        const QString reqId = QString::fromStdString(req.value("id", ""));
        ok("PATCH", "/api/finance/refunds/" + reqId + "/approve", Json::object(), _s.adminToken);
        ok("PATCH", "/api/finance/refunds/" + reqId + "/pay", {{"method", "CASH"}}, _s.adminToken);
        r = ok("GET", tx(id));
        // The paid refund is offered for linking but not yet taken off. The id to link is read
        // from this list and not from the request made above.
        QCOMPARE(r["refunds"]["available"].size(), size_t(1));
        const Json refund = r["refunds"]["available"][0];
        QCOMPARE(refund["amount"], Json(50000.0));
        QCOMPARE(refund["reason"], Json("Scan repeated at no charge"));
        const std::string refundId = refund["id"];
        r = ok("POST", tx(id, "refunds"), {{"refundId", refundId}});
        // 150,000 collected less the 50,000 refunded. Once linked, the refund is no longer
        // offered.
        QCOMPARE(r["collectedAmount"], Json(100000.0));
        QCOMPARE(r["refunds"]["available"], Json::array());
        // A second link would take the 50,000 off twice.
        QCOMPARE(call("POST", tx(id, "refunds"), {{"refundId", refundId}}).code,
                 QStringLiteral("ALREADY_LINKED"));
        // A payment's id is not accepted in place of a refund's, although it does exist.
        QCOMPARE(call("POST", tx(id, "refunds"), {{"refundId", payId.toStdString()}}).status, 404);
        // Who pays is settled once invoiced.
        QCOMPARE(call("POST", tx(id, "payor"),
                      {{"patientAmount", "400000"}, {"expectedVersion", r["version"]}})
                     .status,
                 409);
        // The newest entry stands first. r is still the reply to the link, so that is the entry
        // expected here.
        QCOMPARE(r["audit"][0]["action"], Json("REFUND_LINKED"));
        agree();
    }

    // Serves invoiceRefusals further down. Qt pairs the two by name, so the test between them does
    // not matter.
    void invoiceRefusals_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("patient");
        QTest::addColumn<QString>("code");
        // Each row lacks one thing only, so its code cannot come from another cause: this one has
        // a price in shillings but no linked patient.
        QTest::newRow("no patient of this clinic") << "CT scan" << false << "NO_PATIENT";
        QTest::newRow("no price") << "Unpriced consult" << true << "NOTHING_TO_INVOICE";
        // Has a patient and a price, but the price is in dollars.
        QTest::newRow("not in shillings") << "Biopsy" << true << "CURRENCY_NOT_INVOICED";
    }
    // A line added to the record's clinic invoice since it was invoiced is a mismatch in the
    // list, the detail, the exceptions view and the command centre alike.
    void anInvoiceChangedSinceIsAMismatchEverywhere() {
        // The patient is needed because the record has to be invoiced before its invoice can
        // change.
        const QString id = recorded("CT scan", true);
        const Json invoiced = ok("POST", tx(id, "invoice"), Json::object());
        const QString invoiceId = QString::fromStdString(invoiced["invoiceId"].get<std::string>());
        const std::string code = "INVOICE_TOTAL_MISMATCH";
        // Searches a list of codes, so other exceptions on the record do not disturb the answer.
        auto has = [&code](const Json& codes) {
            for (const auto& c : codes)
                if (c == code)
                    return true;
            return false;
        };
        // Asks the four places afresh at each call and answers in a fixed order: detail, list,
        // exceptions view, command centre. A failed comparison then shows by its position which of
        // them disagrees.
        auto shown = [&] {
            QList<bool> out;
            out << has(ok("GET", tx(id))["exceptions"]);
            bool listed = false;
            const Json list = ok("GET", "/api/network/finance/transactions?page=1&limit=100");
            // In the list the row must both be marked as an exception and name the code. One
            // without the other counts as not shown.
            for (const auto& r : list["rows"])
                if (r["id"] == id.toStdString())
                    listed = r["reconciliation"] == "EXCEPTION" && has(r["exceptions"]);
            out << listed;
            bool excepted = false;
            const Json view = ok("GET", "/api/network/finance/exceptions?exceptionsOnly=true");
            for (const auto& r : view["rows"])
                excepted = excepted || (r["id"] == id.toStdString() && has(r["exceptions"]));
            out << excepted;
            bool commanded = false;
            const Json command =
                ok("GET", "/api/network/command/finance/exceptions?page=1&limit=100");
            // Rows here hold one code each, so a record with several exceptions can appear more
            // than once.
            for (const auto& r : command["rows"])
                commanded = commanded || (r["id"] == id.toStdString() && r["code"] == code);
            out << commanded;
            return out;
        };
        // Taken right after invoicing, when the invoice still equals the record, so the change
        // seen below is due to the added line.
        QCOMPARE(shown(), QList<bool>({false, false, false, false}));
        // Adds 20,000 to an invoice of 400,000, through the clinic's invoice route and without
        // touching the record.
        _s.request("POST", "/api/invoices/" + invoiceId + "/items",
                   {{"description", "Contrast"}, {"unitPrice", 20000}, {"quantity", 1}},
                   _s.adminToken);
        QCOMPARE(shown(), QList<bool>({true, true, true, true}));
    }

    void invoiceRefusals() {
        QFETCH(QString, service);
        QFETCH(bool, patient);
        QFETCH(QString, code);
        // The converted text is a temporary that lives until this call ends, which is long enough
        // for the pointer passed.
        const QString id = recorded(service.toUtf8().constData(), patient);
        // Kept to show at the end that the refusal did not change the record.
        const Json before = ok("GET", tx(id));
        const Outcome o = call("POST", tx(id, "invoice"), Json::object());
        QCOMPARE(o.status, 409);
        QCOMPARE(o.code, code);
        QVERIFY(!o.message.isEmpty());
        QCOMPARE(ok("GET", tx(id))["version"], before["version"]);
    }

    // What the settlement dialog reads: the settlement, its lines with their references,
    // payments with their references, and the disputes raised about it.
    void settlementDetailForTheDialog() {
        const QString base = "/api/network/finance/settlements";
        // Settles what earlier tests recorded for pine-org in shillings, over a period wide enough
        // for any date. Run by itself this test would find no records to settle.
        Json st = ok("POST", base,
                     {{"providerId", "pine-org"},
                      {"currency", "UGX"},
                      {"periodStart", "2000-01-01"},
                      {"periodEnd", "2999-12-31"}});
        const QString at = base + "/" + QString::fromStdString(st["id"].get<std::string>());
        // Raised before the approval, so the steps below also show that an open dispute stops
        // neither the approval nor a payment.
        ok("POST", "/api/test/network/finance/disputes",
           {{"organizationId", _s.organizationId.toStdString()},
            {"providerName", "Pine Imaging"},
            {"settlementId", st["id"]},
            {"reason", "One scan is missing"}});
        st = ok("POST", at + "/approve", {{"expectedVersion", st["version"]}});
        // A single scan owes the partner 280,000, so 100,000 can only be a part. The version comes
        // from the approval's reply.
        st = ok("POST", at + "/mark-paid",
                {{"amount", "100000"},
                 {"paymentReference", "EFT-77"},
                 {"expectedVersion", st["version"]}});
        QCOMPARE(st["status"], Json("PARTIALLY_PAID"));
        const Json d = ok("GET", at);
        QCOMPARE(d["settlement"]["paidAmount"], Json(100000.0));
        // Without adjustments the gross and the net are the same.
        QCOMPARE(d["settlement"]["grossPayable"], d["settlement"]["netPayable"]);
        QCOMPARE(d["settlement"]["openDisputes"], Json(1));
        // The number of lines depends on how many scans the tests above left, so at least one is
        // asked for and no exact count.
        QVERIFY(d["lines"].size() >= 1);
        QVERIFY(!d["lines"][0].value("referralReference", "").empty());
        QVERIFY(d["lines"][0]["partnerAmount"].is_number());
        QCOMPARE(d["payments"][0]["paymentReference"], Json("EFT-77"));
        QCOMPARE(d["disputes"][0]["reason"], Json("One scan is missing"));
        // The status filter leaves this settlement alone, the only one made in this class, and the
        // list must count its dispute as the detail does.
        const Json rows = ok("GET", base + "?limit=50&status=PARTIALLY_PAID")["rows"];
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0]["openDisputes"], Json(1));
        // A reference of one space counts as none. The version sent is current, so the 400 is
        // about the reference.
        QCOMPARE(call("POST", at + "/mark-paid",
                      {{"amount", "1"},
                       {"paymentReference", " "},
                       {"expectedVersion", d["settlement"]["version"]}})
                     .status,
                 400);
        agree();
    }

    // After voids, splits, claims and settlements the running totals are the counted ones.
    void totalsAgreeAfterAMixOfWrites() {
        // One record in each currency: the dollar one gets a split and a claim, the shilling one
        // is voided.
        const QString usd = recorded("Biopsy", true);
        const QString ct = recorded("CT scan", false);
        Json r = ok("GET", tx(usd));
        const Json scheme = ok("POST", "/api/schemes", {{"name", "Pine Cover"}}, _s.adminToken);
        // 20.25 and 60 make up the 80.25 price exactly.
        r = ok("POST", tx(usd, "payor"),
               {{"patientAmount", "20.25"},
                {"schemeAmount", "60"},
                {"schemeId", scheme["id"]},
                {"expectedVersion", r["version"]}});
        ok("POST", tx(usd, "claim"), {{"memberReference", "PC-1"}});
        // Submitted, the claim counts as pending in the summary read below.
        ok("POST", "/api/network/finance/claims/" + usd + "/action",
           {{"action", "SUBMIT"}, {"expectedStatus", "DRAFT"}});
        // Compared here as well as at the end, so that an error from the split or claim can be
        // told from one caused by the void.
        agree();
        const Json summary = ok("GET", "/api/network/finance/summary?currency=USD");
        // The summary has one entry for each currency, and the filter leaves one.
        QCOMPARE(summary["totals"].size(), size_t(1));
        // The dollar record left by the refusals test was never split, so the third-party sum is
        // this claim's 60 alone.
        QCOMPARE(summary["totals"][0]["thirdParty"], Json(60.0));
        QCOMPARE(summary["totals"][0]["claimsPending"], Json(1));
        r = ok("GET", tx(ct));
        ok("POST", tx(ct, "void"),
           {{"reason", "Entered twice"}, {"expectedVersion", r["version"]}});
        // The void has to take the scan out of the running totals just as it drops out of a fresh
        // count.
        agree();
        // A filter the totals cannot answer is counted from the records, to the same figures.
        const Json byProvider =
            ok("GET", "/api/network/finance/summary?providerId=pine-org&currency=USD");
        // Equal because the dollar records in this class all belong to pine-org, so naming the
        // provider narrows nothing.
        QCOMPARE(byProvider["totals"], summary["totals"]);
    }

    // Records kept before the running totals existed are counted once, when first needed.
    void recordsKeptBeforeTheTotalsAreCountedOnce() {
        const Json before = ok("GET", "/api/network/finance/summary?");
        // Something must really be removed, or the comparison below would merely read the old
        // totals twice.
        QVERIFY(ok("POST", "/api/test/network/finance/totals/forget", Json::object())["removed"]
                    .get<int>() > 0);
        // This read finds no totals and has to build them again from the records.
        const Json after = ok("GET", "/api/network/finance/summary?");
        QVERIFY2(after["totals"] == before["totals"],
                 (before["totals"].dump() + "\n" + after["totals"].dump()).c_str());
        // An empty search text must not narrow the list.
        QCOMPARE(ok("GET", "/api/network/finance/transactions?")["total"],
                 ok("GET", "/api/network/finance/transactions?q=")["total"]);
        agree();
    }

    // Not a timed test: with VELMORA_FINANCE_BENCH=1 it seeds a year of work and prints how
    // long the overview's reads take (the README's figures).
    void benchmark() {
        // An unset variable, or one that is not a number, reads as 0, so ordinary runs skip the
        // heavy seeding. Standing last, it also adds its records after the tests that compare
        // exact figures.
        if (qEnvironmentVariableIntValue("VELMORA_FINANCE_BENCH") != 1)
            QSKIP("set VELMORA_FINANCE_BENCH=1 to measure");
        QElapsedTimer t;
        t.start();
        ok("POST", "/api/test/network/finance/seed",
           {{"referrals", 10000}, {"otherReferrals", 40000}, {"records", 20000}});
        qInfo("seeded in %lld ms", t.elapsed());
        const QStringList paths = {
            "/api/network/finance/summary?",
            "/api/network/finance/transactions?&page=1&limit=25",
            "/api/network/command/finance?preset=LAST_30_DAYS",
            "/api/network/finance/summary?currency=USD",
        };
        for (const auto& p : paths) {
            // The first summary also counts the completed services without a record.
            t.restart();
            // The first read is timed apart, so that one-time work does not count towards the best
            // figure.
            ok("GET", p);
            const qint64 first = t.elapsed();
            // Starts at about 12 days in milliseconds, above any real reading, so the first pass
            // of the loop replaces it.
            qint64 best = 1 << 30;
            // The quickest of five reads is kept, as other load on the machine can only make a
            // read slower.
            for (int i = 0; i < 5; ++i) {
                t.restart();
                ok("GET", p);
                best = std::min(best, t.elapsed());
            }
            qInfo("%s: %lld ms (first %lld ms)", qPrintable(p), best, first);
        }
        // The seeded records must be in the running totals too.
        agree();
    }
};

// Provides a main of its own, so this class is built as a program separate from other test
// classes.
QTEST_GUILESS_MAIN(TestNetworkFinanceRecords)
#include "test_network_finance_records.moc"
