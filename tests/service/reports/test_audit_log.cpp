// The audit log of the real service: every change a request makes, the named actions of the
// billing desk and the sign-in, the filtered pages, the CSV, the staff report and who may read
// them; the audit screen's resource words find their records, and presence stays out.
#include "api/desktop_api.h"
#include "screens/reports/audit_screen.h"
#include "service_session.h"

#include <QDate>
#include <QtTest>

// Drives a running service over HTTP and then reads back the audit entries those requests leave
// behind. initTestCase starts the service and signs in the staff whose tokens the later slots act
// with; a request given no token acts as the administrator. The slots share one service and one
// growing log, so each exact count rests on a filter that isolates the test's own entries or on a
// count taken before and after. Qt Test runs the slots in the order they are declared, and
// theServerCsvHoldsEveryMatch depends on this: it exports the 51 entries that
// filtersPagesAndBadQueries writes.
class TestAuditLog : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // The first three hold session tokens, not user ids. _cashierId is the id read out of the
    // cashier's token, because the log and the staff report filter by user id.
    QString _reception, _cashier, _doctor, _cashierId;
    // Fixed here because the approval request names the supervisor by email, so the sign-in and
    // the later check must use the same address.
    std::string _supEmail = "audit.supervisor@clinic.test";

    // An empty token stands for the administrator: the bulk entries written without one are later
    // found under the user id in adminToken.
    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        return _s.request(method, path, body, token);
    }
    // Expects a string id, since get<std::string>() throws on a number. An audit entry's own id is
    // numeric, so the tests read that one with get<int>() or get<long long>() instead.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    // Takes the user id from the token itself, with no request. In "a.b.c" section 1 is "b", the
    // claims as base64url JSON without padding, hence the two decoding options. The "userId" claim
    // wins, "sub" is the fallback, and with neither the result is an empty string.
    static QString userIdOf(const QString& token) {
        const Json claims = Json::parse(
            QByteArray::fromBase64(token.section('.', 1, 1).toUtf8(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString());
        return QString::fromStdString(claims.value("userId", claims.value("sub", std::string())));
    }
    // Turns a refused request into a value that can be compared. Any request that does not throw
    // gives 200, whatever success code the service sent, so use this to check refusals rather than
    // exact success codes. Exceptions other than ApiException pass through and fail the test.
    std::pair<int, QString> refusal(const QString& method, const QString& path,
                                    const QString& token, const Json& body = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    Json logs(const QString& query) { return req("GET", "/api/audit-logs?" + query); }
    // Builds the chain patient, visit, invoice, line item, each step needing the id from the one
    // before. All four requests go out as the administrator, so they add nothing to the cashier's
    // own entries. Callers use the last answer as the invoice and read "id" and "visitId" from it.
    Json invoiceWith(const char* first, double price) {
        const Json p = req("POST", "/api/patients",
                           {{"firstName", first}, {"lastName", "Audit"}, {"sex", "F"}});
        const Json v = req("POST", "/api/visits",
                           {{"patientId", p["id"]},
                            {"visitType", "EMERGENCY"},
                            {"siteId", _s.siteId.toStdString()}});
        const Json inv = req("POST", "/api/invoices", {{"visitId", v["id"]}});
        return req("POST", "/api/invoices/" + id(inv) + "/items",
                   {{"description", "Consultation"}, {"unitPrice", price}, {"quantity", 1}});
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start() so that it is already in the environment when the service comes up.
        // Later slots post to /api/test/ routes to write entries in bulk.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _reception = _s.signIn("RECEPTION");
        _cashier = _s.signIn("CASHIER");
        _doctor = _s.signIn("DOCTOR");
        const QString sup = _s.signIn("SITE_ADMIN", QString::fromStdString(_supEmail));
        // signIn reports failure with an empty string, so it is checked here. Otherwise an empty
        // token would pass into req and the request would run as the administrator.
        QVERIFY2(!_reception.isEmpty() && !_cashier.isEmpty() && !_doctor.isEmpty() &&
                     !sup.isEmpty(),
                 qPrintable(_s.error()));
        _cashierId = userIdOf(_cashier);
        // Marks the site administrator as a supervisor, ready for the slot that has their approval
        // verified.
        req("PATCH", "/api/admin/users/" + userIdOf(sup) + "/supervisor", {{"isSupervisor", true}});
    }

    void aPatientEditedAtTheDeskGivesOneEntryWithBeforeAndAfter() {
        const Json p =
            req("POST", "/api/patients",
                {{"firstName", "Grace"}, {"lastName", "Nakato"}, {"sex", "F"}}, _reception);
        req("PATCH", "/api/patients/" + id(p), {{"lastName", "Namubiru"}}, _reception);
        // The action leaves out the registration and the search on the new id leaves out other
        // patients, so a total of 1 also shows that the edit was not logged twice.
        const Json got = logs("entity=patient&action=UPDATED&search=" + id(p));
        QCOMPARE(got["total"], Json(1));
        const Json e = got["rows"][0];
        QCOMPARE(e["entityId"], p["id"]);
        QCOMPARE(e["userRole"], Json("RECEPTION"));
        QCOMPARE(e["actorName"], Json("Reception Tester"));
        QCOMPARE(e["userId"], Json(userIdOf(_reception).toStdString()));
        QCOMPARE(e["siteId"], Json(_s.siteId.toStdString()));
        QCOMPARE(e["ip"], Json("127.0.0.1"));
        // Whole objects are compared, so before and after must hold just the changed field. An
        // entry that also carried firstName or sex would fail.
        QCOMPARE(e["beforeValue"], Json({{"lastName", "Nakato"}}));
        QCOMPARE(e["afterValue"], Json({{"lastName", "Namubiru"}}));
        QVERIFY(e["createdAt"].is_string());
        // The registration itself is one CREATED entry holding the new record.
        const Json made = logs("action=CREATED&search=" + id(p));
        QCOMPARE(made["total"], Json(1));
        QCOMPARE(made["rows"][0]["afterValue"]["firstName"], Json("Grace"));
        QVERIFY(made["rows"][0]["beforeValue"].is_null());
    }

    void onlyAdministratorsReadTheLogAndNoRouteChangesIt() {
        const Json before = logs("limit=1");
        for (const QString& t : {_reception, _cashier, _doctor})
            for (const QString& path :
                 QStringList{"/api/audit-logs", "/api/audit-logs/export",
                             "/api/audit/staff-report?user_id=" + _cashierId}) {
                // Three tokens on three paths make nine refusals, each of which must also carry a
                // message.
                const auto r = refusal("GET", path, t);
                QCOMPARE(r.first, 403);
                QVERIFY(!r.second.isEmpty());
            }
        const QString one =
            "/api/audit-logs/" + QString::number(before["rows"][0]["id"].get<int>());
        // These go out as the administrator, who may read the log. The 404 therefore means that no
        // such route exists, not that the caller lacks the right.
        for (const char* method : {"DELETE", "PATCH", "PUT"})
            QCOMPARE(refusal(method, one, {}, Json::object()).first, 404);
        QCOMPARE(refusal("DELETE", "/api/audit-logs", {}).first, 404);
        // Rows come newest first, so an unchanged first row shows both that the entry survived and
        // that the refused requests added no newer one.
        QCOMPARE(logs("limit=1")["rows"][0], before["rows"][0]);
    }

    void filtersPagesAndBadQueries() {
        // 51 is one more than a page of 50, so the second page must hold a single row. No other
        // slot uses this action, which keeps the totals below exact.
        req("POST", "/api/test/audit-entries",
            {{"count", 51},
             {"action", "CROSS_SITE_BLOCKED"},
             {"entity", "visit"},
             {"entityId", "Visit-Page-51"},
             {"siteId", "site-pages"}});
        const Json first = logs("limit=50&offset=0&action=CROSS_SITE_BLOCKED");
        QCOMPARE(first["total"], Json(51));
        QCOMPARE(first["rows"].size(), 50u);
        const Json second = logs("limit=50&offset=50&action=CROSS_SITE_BLOCKED");
        QCOMPARE(second["rows"].size(), 1u);
        // The order must carry on across the page break: the row at offset 50 has a lower id than
        // the last row of the first page.
        QVERIFY(second["rows"][0]["id"].get<long long>() <
                first["rows"][49]["id"].get<long long>());

        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        // Each case is a query and the total it must give. Most keep the action filter, so that a
        // second filter either keeps all 51 entries or drops them all. Today as both date_from and
        // date_to still gives 51, which shows that the end date is inclusive.
        struct Case {
            QString query;
            int total;
        } cases[] = {
            {"action=CROSS_SITE_BLOCKED&entity=visit", 51},
            {"action=CROSS_SITE_BLOCKED&entity=invoice", 0},
            {"action=CROSS_SITE_BLOCKED&site_id=site-pages", 51},
            {"action=CROSS_SITE_BLOCKED&site_id=elsewhere", 0},
            {"action=CROSS_SITE_BLOCKED&date_from=" + today + "&date_to=" + today, 51},
            {"action=CROSS_SITE_BLOCKED&date_from=" + tomorrow, 0},
            {"action=CROSS_SITE_BLOCKED&date_to=2020-01-01", 0},
            {"search=visit-page", 51},    // an entity id, any case
            {"search=cross_site%", 0},    // a wildcard is only a character
            {"search=cross_site_bl", 51}, // the action
            {"action=CROSS_SITE_BLOCKED&user_id=" + userIdOf(_s.adminToken), 51},
            {"action=CROSS_SITE_BLOCKED&user_id=" + _cashierId, 0},
        };
        for (const auto& c : cases)
            QVERIFY2(logs(c.query)["total"] == Json(c.total), qPrintable(c.query));
        // A limit that is too large is lowered to 200 and the request still succeeds. Malformed
        // values are refused instead, and so is 2025-02-30, which has the right shape but is no
        // real date.
        QCOMPARE(logs("limit=500&action=CROSS_SITE_BLOCKED")["limit"], Json(200));
        for (const QString bad :
             {"limit=ten", "offset=-1", "limit=1.5", "date_from=12/03/2025", "date_to=2025-02-30"})
            QCOMPARE(refusal("GET", "/api/audit-logs?" + bad, {}).first, 400);
    }

    void theServerCsvHoldsEveryMatch() {
        const QString path = "/api/audit-logs/export?action=CROSS_SITE_BLOCKED";
        auto api = _s.api(_s.adminToken);
        // Fetched as raw bytes because the answer is CSV, not JSON, and the byte order mark and
        // line ends are part of what is checked.
        const QByteArray bytes = blockOn(api->sendBytes(path));
        // The first three bytes are the UTF-8 byte order mark, by which spreadsheet programs
        // recognise the encoding. The hex escape ends at "T" because that is no hex digit; a
        // header beginning with A to F would be swallowed into it.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBFTime,Action,Resource,Resource ID,Staff,Role"));
        // One header and 51 entries, each ended by CRLF, make 52. The export therefore goes past
        // the 50 rows of a screen page.
        QCOMPARE(bytes.count("\r\n"), 52);
        QVERIFY(bytes.contains(",CROSS_SITE_BLOCKED,visit,Visit-Page-51,"));
    }

    void theBillingDeskAndSignInWriteTheirNamedActions() {
        // The administrator makes both invoices and the cashier voids them, so the cashier's
        // report gains two VOID entries.
        for (const char* first : {"Ruth", "Sarah"}) {
            const Json inv = invoiceWith(first, 5000);
            req("POST", "/api/invoices/" + id(inv) + "/void", {{"reason", "Duplicate"}}, _cashier);
        }
        const Json got = req("GET", "/api/audit/staff-report?user_id=" + _cashierId);
        QCOMPARE(got["staff"]["fullName"], Json("Cashier Tester"));
        QCOMPARE(got["staff"]["role"], Json("CASHIER"));
        int voids = 0, logins = 0;
        for (const Json& r : got["rows"]) {
            // A comparison adds 1 when true and 0 when false.
            voids += r["action"] == "VOID";
            logins += r["action"] == "LOGIN";
            QCOMPARE(r["userId"], Json(_cashierId.toStdString()));
        }
        QCOMPARE(voids, 2);
        // The one LOGIN comes from initTestCase. Signing the cashier in again in an earlier slot
        // would break this count.
        QCOMPARE(logins, 1);
        const Json voided = logs("action=VOID&user_id=" + _cashierId);
        QCOMPARE(voided["rows"][0]["metaJson"]["reason"], Json("Duplicate"));
        QCOMPARE(voided["rows"][0]["entity"], Json("invoice"));
        // A missing user is a bad request (400), an unknown one is not found (404), and 2025-1-1
        // is refused because its month and day lack their leading zeros.
        QCOMPARE(refusal("GET", "/api/audit/staff-report", {}).first, 400);
        QCOMPARE(refusal("GET", "/api/audit/staff-report?user_id=nobody", {}).first, 404);
        QCOMPARE(refusal("GET",
                         "/api/audit/staff-report?user_id=" + _cashierId + "&date_from=2025-1-1",
                         {})
                     .first,
                 400);
        // A period with no entries gives an empty list, not an error.
        const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        QCOMPARE(req("GET", "/api/audit/staff-report?user_id=" + _cashierId +
                                "&date_from=" + tomorrow)["rows"]
                     .size(),
                 0u);
    }

    void aSupervisorVerifiedIsLoggedARefusalIsNot() {
        // Asks the service again at each call, so the same expression gives the count before and
        // after.
        const auto count = [&] { return logs("action=SUPERVISOR_VERIFIED")["total"].get<int>(); };
        const int before = count();
        // A wrong password is answered with verified false in a normal reply. An error status
        // would throw out of req and end the test here.
        const Json refused =
            req("POST", "/api/audit/verify-supervisor",
                {{"supervisorEmail", _supEmail}, {"password", "wrong-password"}}, _cashier);
        QCOMPARE(refused["verified"], Json(false));
        QCOMPARE(count(), before);
        // The spaces around the address show that the service trims it before looking the
        // supervisor up.
        const Json ok =
            req("POST", "/api/audit/verify-supervisor",
                {{"supervisorEmail", "  " + _supEmail + " "}, {"password", "Staff-Passw0rd!9"}},
                _cashier);
        QCOMPARE(ok["verified"], Json(true));
        QCOMPARE(count(), before + 1);
        // The entry belongs to the cashier who asked; the supervisor who approved appears in
        // metaJson and approvedByUserId.
        const Json e = logs("action=SUPERVISOR_VERIFIED&limit=1")["rows"][0];
        QCOMPARE(e["userRole"], Json("CASHIER"));
        QCOMPARE(e["metaJson"]["supervisorRole"], Json("SITE_ADMIN"));
        QVERIFY(!e["approvedByUserId"].get<std::string>().empty());
        // The approval's token hash and the people's password hashes stay out of the log.
        const std::string all = logs("limit=200").dump();
        // Searching the dumped text finds a key at any depth, including inside beforeValue,
        // afterValue and metaJson.
        QVERIFY(all.find("tokenHash") == std::string::npos);
        QVERIFY(all.find("passwordHash") == std::string::npos);
        QVERIFY(all.find("password_hash") == std::string::npos);
    }

    void theScreensResourceWordsFindTheirRecords() {
        const Json inv = invoiceWith("Agnes", 8000);
        // The payment comes before the refund, so that there is money on the invoice to give back:
        // 3000 paid, 1000 refunded.
        req("POST", "/api/invoices/" + id(inv) + "/payments",
            {{"amount", 3000}, {"method", "CASH"}}, _cashier);
        req("POST", "/api/visits/" + QString::fromStdString(inv["visitId"]) + "/lab-orders",
            {{"testsJson", Json::array({"Haemoglobin"})}}, _doctor);
        req("POST", "/api/finance/refunds",
            {{"invoiceId", inv["id"]}, {"amount", 1000}, {"reason", "Overcharged"}});
        const Json item = req("POST", "/api/items",
                              {{"name", "Paracetamol 500mg"},
                               {"itemType", "DRUG"},
                               {"unit", "tablet"},
                               {"siteId", _s.siteId.toStdString()}});
        // No request here names a stock movement, yet the loop below expects one, so receiving
        // this batch has to leave that entry as well.
        req("POST", "/api/inventory",
            {{"itemId", item["id"]},
             {"quantity", 100},
             {"batchNo", "B-1"},
             {"siteId", _s.siteId.toStdString()}});
        // The words are checked against the screen's own list, so a word dropped there fails here
        // even if the service still understands it.
        const QStringList offered = audit_view::resourceTypes();
        for (const char* word : {"invoice", "patient", "visit", "payment", "lab_order", "refund",
                                 "item", "inventory_batch", "stock_movement"}) {
            QVERIFY(offered.contains(word));
            const Json found = logs(QStringLiteral("entity=") + word);
            QVERIFY2(found["total"].get<int>() >= 1, word);
            // The stored entity name may differ from the word asked for, so the rows are compared
            // with the first row's name, not with the word.
            const std::string name = found["rows"][0]["entity"];
            for (const auto& e : found["rows"])
                QCOMPARE(e["entity"].get<std::string>(), name); // one kind per word
        }
        // The cashier takes one payment in this class, so the first row must be the 3000 above.
        const Json payment = logs("entity=payment&user_id=" + _cashierId)["rows"][0];
        QCOMPARE(payment["action"], Json("CREATED"));
        QCOMPARE(payment["afterValue"]["amount"], Json(3000.0));
        QCOMPARE(payment["afterValue"]["invoiceId"], inv["id"]);
        QCOMPARE(payment["siteId"], Json(_s.siteId.toStdString()));
    }

    void theStaffReportCountsTheWholePeriodInPages() {
        const QString nurse = _s.signIn("NURSE");
        const QString nurseId = userIdOf(nurse);
        // 5001 updates, 2 voids and the nurse's own sign-in make the 5004 expected below, far more
        // than one page of 50.
        req("POST", "/api/test/audit-entries", {{"count", 5001}, {"action", "UPDATED"}}, nurse);
        req("POST", "/api/test/audit-entries",
            {{"count", 2}, {"action", "VOID"}, {"entity", "invoice"}}, nurse);
        // A desk's heartbeats, one a minute, write no entry.
        for (int i = 0; i < 3; ++i)
            req("POST", "/api/presence/heartbeat", {{"currentModule", "REPORTS"}}, nurse);
        const QString report = "/api/audit/staff-report?user_id=" + nurseId;
        const Json first = req("GET", report);
        QCOMPARE(first["total"], Json(5004)); // and the sign-in
        QCOMPARE(first["rows"].size(), 50u);
        // JSON arrays compare in order, so the breakdown must run from the largest count down. It
        // covers the whole period although the page holds 50 rows.
        QCOMPARE(first["breakdown"], Json::array({{{"action", "UPDATED"}, {"count", 5001}},
                                                  {{"action", "VOID"}, {"count", 2}},
                                                  {{"action", "LOGIN"}, {"count", 1}}}));
        // Skipping 5000 of 5004 leaves 4 rows, while the breakdown stays the same as on the first
        // page.
        const Json last = req("GET", report + "&limit=50&offset=5000");
        QCOMPARE(last["rows"].size(), 4u);
        QCOMPARE(last["breakdown"], first["breakdown"]);
        QCOMPARE(refusal("GET", report + "&offset=-1", {}).first, 400);
        QCOMPARE(logs("entity=presence_record&user_id=" + nurseId)["total"], Json(0));
    }
};

// Runs without a GUI application object, so no display is needed. The .moc include must follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAuditLog)
#include "test_audit_log.moc"
