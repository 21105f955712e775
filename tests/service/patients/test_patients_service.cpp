// The patient, appointment, billing and HIV routes of the real service.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QUrl>
#include <QtTest>

// Sends requests to one running service and checks the replies, the refusal statuses and, for many
// refusals, the exact message. The slots share that service and remove nothing they create, so a
// slot that counts search results relies on names, numbers or phone digits that no earlier record
// matches. patient registers the people the slots work on, and refusedStatus turns a thrown
// refusal into a status that can be compared. Calls made through the desktop client are run to
// their end with blockOn before the next step.
class TestPatientsService : public QObject {
    Q_OBJECT

    ServiceSession _s;

    // Keys in extra are written over the defaults, so {"sex", "M"} replaces the F set here. A
    // refused registration is not caught and leaves the calling slot as an ApiException.
    Json patient(const char* first, const char* last, Json extra = Json::object()) {
        Json body = {{"firstName", first}, {"lastName", last}, {"sex", "F"}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return _s.request("POST", "/api/patients", body);
    }

    // Gives the status of a refused request, or 200 when the request goes through, whatever its
    // real success status was. message is written just on a refusal, so a variable reused across
    // calls keeps its earlier text after a success. Exceptions other than ApiException pass
    // through.
    int refusedStatus(const QString& method, const QString& path, const Json& body,
                      QString* message = nullptr, const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return e.status;
        }
        return 200;
    }

private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them when it fails, so they can count on
    // a started service.
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void registrationGivesPatientNumbers() {
        const Json a = patient("Amina", "Nakato");
        const Json b = patient("Brian", "Okello");
        // rfind with position 0 looks at the start of the string alone, which makes this a prefix
        // test.
        QVERIFY(a["patientCode"].get<std::string>().rfind("PT-", 0) == 0);
        QVERIFY(a["patientCode"] != b["patientCode"]);
        QVERIFY(!a.contains("searchKeys"));
        const Json got = _s.request("GET", "/api/patients/" + QString::fromStdString(a["id"]));
        QCOMPARE(got["firstName"], Json("Amina"));
    }

    // Qt Test calls registrationRefusals once for each row added here. The values of a row must
    // follow the order of the columns, body and then message, because QFETCH reads them by column
    // name and type.
    void registrationRefusals_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // Three spaces are not an empty string, so this row needs the name to be trimmed before it
        // is tested.
        QTest::newRow("blank first name") << QByteArray(R"({"firstName":"   ","lastName":"X"})")
                                          << "Enter the patient's first and last name.";
        QTest::newRow("bad date of birth")
            << QByteArray(R"({"firstName":"A","lastName":"B","dob":"31/12/1990"})")
            << "The date of birth must be a date written as YYYY-MM-DD.";
        QTest::newRow("bad e-mail")
            << QByteArray(R"({"firstName":"A","lastName":"B","email":"nobody"})")
            << "The e-mail address is not valid.";
        // Tomorrow is worked out when the test runs, so the row stays in the future however late
        // it is run.
        QTest::newRow("birth date in the future")
            << QByteArray(R"({"firstName":"A","lastName":"B","dob":")" +
                          QDate::currentDate().addDays(1).toString(Qt::ISODate).toUtf8() + R"("})")
            << "The date of birth cannot be in the future.";
        QTest::newRow("unknown site")
            << QByteArray(R"({"firstName":"A","lastName":"B","siteId":"nowhere"})")
            << "The chosen site was not found.";
        QTest::newRow("coverage not a number")
            << QByteArray(
                   R"({"firstName":"A","lastName":"B","defaultBillMode":"INSURANCE","insuranceCoverage":"lots"})")
            << "The insurance coverage must be a number from 0 to 100.";
    }
    void registrationRefusals() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QString got;
        // The status is compared first: a body that was accepted shows up as 200 against 400, and
        // the slot ends before the message is looked at.
        QCOMPARE(refusedStatus("POST", "/api/patients", Json::parse(body.toStdString()), &got),
                 400);
        QCOMPARE(got, message);
    }

    void searchByNameCodeAndFilters() {
        const Json p =
            patient("Zawadi", "Kirabo", {{"phone", "0772000111"}, {"email", "z@x.test"}});
        // Both first names begin with Za, so q=za finds two patients and the filter added to it
        // decides which one remains. Zainab has neither phone nor e-mail, and the M given here
        // replaces the default F. Another patient matching "za" registered before this slot would
        // upset the totals.
        patient("Zainab", "Mutesi", {{"sex", "M"}});
        Json r = _s.request("GET", "/api/patients?limit=50&q=zawadi");
        QCOMPARE(r["total"], Json(1));
        QCOMPARE(r["patients"][0]["id"], p["id"]);
        // The list takes its term from search as well as from q, and a patient number is matched
        // like a name.
        r = _s.request("GET", "/api/patients?search=" + QString::fromStdString(p["patientCode"]));
        QCOMPARE(r["total"], Json(1));
        r = _s.request("GET", "/api/patients?q=za&gender=M");
        QCOMPARE(r["total"], Json(1));
        QCOMPARE(r["patients"][0]["lastName"], Json("Mutesi"));
        r = _s.request("GET", "/api/patients?q=za&hasEmail=yes&hasPhone=yes");
        QCOMPARE(r["total"], Json(1));
        r = _s.request("GET", "/api/patients?q=za&hasEmail=no");
        QCOMPARE(r["total"], Json(1));
        // Neither of the two was registered with insurance, so the filter has to leave nothing and
        // still answer with a total of 0.
        r = _s.request("GET", "/api/patients?q=za&insurance=insured");
        QCOMPARE(r["total"], Json(0));
    }

    void editKeepsNumberAndChecks() {
        const Json p = patient("Edit", "Me");
        const QString path = "/api/patients/" + QString::fromStdString(p["id"]);
        // The patient number in the body is passed over, not refused: the request succeeds, the
        // phone changes and the number stays as it was.
        const Json r = _s.request("PATCH", path, {{"phone", "0700"}, {"patientCode", "HACK"}});
        QCOMPARE(r["phone"], Json("0700"));
        QCOMPARE(r["patientCode"], p["patientCode"]);
        QCOMPARE(refusedStatus("PATCH", path, {{"firstName", ""}}), 400);
    }

    void documentsAreStoredAndListed() {
        const Json p = patient("Doc", "Holder");
        const QString id = QString::fromStdString(p["id"]);
        auto api = _s.api(_s.adminToken);
        const QByteArray bytes("%PDF-1.4 test");
        // The angle brackets in the file name must come back unchanged, as the next check shows;
        // the name is not escaped or stripped in the JSON reply.
        const Json up = blockOn(api->uploadDocument(bytes, "application/pdf", "scan <1>.pdf", id));
        QCOMPARE(up["fileName"], Json("scan <1>.pdf"));
        const Json list = blockOn(api->listDocuments(id));
        QCOMPARE(list["documents"].size(), std::size_t(1));
        QCOMPARE(list["documents"][0]["sizeBytes"], Json(bytes.size()));
        QCOMPARE(list["documents"][0]["scanStatus"], Json("NOT_SCANNED"));
        bool refused = false;
        // The upload goes through the client and not through a plain request, so refusedStatus
        // cannot be used. The flag stays false both when the upload is accepted and when it is
        // refused with a status other than 400.
        try {
            blockOn(api->uploadDocument(bytes, "text/html", "x.html", id));
        } catch (const ApiException& e) {
            refused = e.status == 400;
        }
        QVERIFY(refused);
    }

    void emailIsQueuedInTheOutbox() {
        const Json p = patient("Mail", "Reader", {{"email", "reader@x.test"}});
        DesktopApi plain(_s.port, _s.desktopToken);
        // Reads the count afresh at each call, through a client that was given the desktop token
        // and no user's token.
        const auto queued = [&] {
            return blockOn(plain.sendJson("GET", "/api/desktop/status", false))["outbox"]["queued"]
                .get<long long>();
        };
        // The outbox may already hold messages, so the test looks at the difference. It needs
        // nothing else to change the count between the two readings.
        const long long before = queued();
        _s.request("POST", "/api/admin/email-patient",
                   {{"patientId", p["id"]}, {"subject", "Hello"}, {"body", "Dear Mail Reader,"}});
        QCOMPARE(queued(), before + 1);
        const Json logs =
            _s.request("GET", "/api/patients/" + QString::fromStdString(p["id"]) + "/email-logs");
        QCOMPARE(logs["data"][0]["subject"], Json("Hello"));
        QVERIFY(!logs["data"][0]["senderName"].get<std::string>().empty());
        QString message;
        // Registered without an address, so the same request that was accepted above now has to
        // fail with 400.
        const Json none = patient("No", "Mail");
        QCOMPARE(refusedStatus("POST", "/api/admin/email-patient",
                               {{"patientId", none["id"]}, {"subject", "S"}, {"body", "B"}},
                               &message),
                 400);
        QCOMPARE(message, QStringLiteral("This patient has no email address."));
    }

    void timelineAcrossTwoSites() {
        const Json second = _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}});
        const Json p = patient("Time", "Line");
        _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        _s.request("POST", "/api/visits",
                   {{"patientId", p["id"]}, {"visitType", "EMERGENCY"}, {"siteId", second["id"]}});
        const Json t =
            _s.request("GET", "/api/patients/" + QString::fromStdString(p["id"]) + "/timeline");
        // Two entries for two visits: registering the patient does not add one of its own.
        QCOMPARE(t["data"].size(), std::size_t(2));
        QSet<QString> sites;
        for (const auto& e : t["data"]) {
            QCOMPARE(e["_type"], Json("visit"));
            // No triage was recorded for either visit, yet the field must be an array, so a reader
            // can loop over it without testing for null.
            QVERIFY(e["triageNotes"].is_array());
            sites.insert(QString::fromStdString(e["siteId"]));
        }
        QCOMPARE(sites.size(), 2);
        const Json counts = _s.request("GET", "/api/admin/patient-counts-by-site");
        // The session's own site and the Annex make two; the comparison leaves room for further
        // sites.
        QVERIFY(counts["sites"].size() >= 2);
        const Json trend = _s.request("GET", "/api/admin/patient-registration-trends?months=12");
        QCOMPARE(trend["data"].size(), std::size_t(12));
        // Index 11 is the last of the twelve entries. Each figure is looked up by site code, here
        // the code of the first site in the counts reply, and it must be above 0 because patients
        // were registered moments ago.
        QVERIFY(
            trend["data"][11][counts["sites"][0]["siteCode"].get<std::string>()].get<long long>() >
            0);
    }

    void billAndReceipt() {
        // The markup characters in the last name are there for the receipt check at the end of
        // this slot.
        const Json p = patient("Bill", "<Payer>");
        const QString pid = QString::fromStdString(p["id"]);
        auto api = _s.api(_s.adminToken);
        const Json inv = blockOn(api->createInvoice(pid));
        const QString iid = QString::fromStdString(inv["id"]);
        QString message;
        QCOMPARE(
            refusedStatus("POST", "/api/invoices/" + iid + "/items",
                          {{"description", "Consultation"}, {"unitPrice", "abc"}, {"quantity", 1}},
                          &message),
            400);
        QCOMPARE(message, QStringLiteral("The price must be a number above 0, such as 5000."));
        // The refused item must have left nothing on the bill: this 5000 is the whole total, so
        // the payment of 5000 below brings the balance to exactly 0.
        blockOn(api->addInvoiceItem(iid, "Consultation", "5000"));
        // An empty amount is refused as not being a number above 0, and message now holds this
        // second refusal's text.
        QCOMPARE(refusedStatus("POST", "/api/invoices/" + iid + "/payments",
                               {{"amount", ""}, {"method", "CASH"}}, &message),
                 400);
        QCOMPARE(message, QStringLiteral("The amount must be a number above 0, such as 5000."));
        const Json paid = blockOn(api->recordPayment(iid, "5000"));
        QCOMPARE(paid["status"], Json("PAID"));
        QCOMPARE(paid["balance"], Json(0.0));
        const QString html = blockOn(api->getReceiptHtml(iid));
        // The receipt is HTML, so a name has to be escaped before it is put in; a raw <Payer>
        // would be read as a tag and vanish from the page.
        QVERIFY(html.contains("&lt;Payer&gt;"));
        QVERIFY(html.contains("5,000"));
        const Json list = _s.request("GET", "/api/patients/" + pid + "/invoices");
        QCOMPARE(list["data"][0]["totalPaid"], Json(5000.0));
    }

    void hivEnrolment() {
        const Json p = patient("Hiv", "Care");
        const QString pid = QString::fromStdString(p["id"]);
        // A patient who was never enrolled gets a normal reply with enrolled set to false, not an
        // error.
        Json st = _s.request("GET", "/api/hiv/patient-status/" + pid);
        QCOMPARE(st["enrolled"], Json(false));
        // Kept in a variable because it is posted twice. The fields that are not known are sent as
        // explicit nulls, and the service has to accept them.
        const Json body = {{"patientId", p["id"]},          {"siteId", p["siteId"]},
                           {"artNumber", "ART-1"},          {"enrollmentDate", "2025-01-02"},
                           {"hivDiagnosisDate", nullptr},   {"whoStage", 3},
                           {"entryPoint", "INDEX_TESTING"}, {"tbCoinfection", false},
                           {"transferInFrom", nullptr},     {"notes", nullptr}};
        const Json e = _s.request("POST", "/api/hiv/enrollments", body);
        st = _s.request("GET", "/api/hiv/patient-status/" + pid);
        QCOMPARE(st["enrolled"], Json(true));
        const Json full =
            _s.request("GET", "/api/hiv/enrollments/" + QString::fromStdString(e["id"]));
        QCOMPARE(full["patient"]["fullName"], Json("Hiv Care"));
        // The second post repeats the patient and the ART number alike, and the conflict is
        // answered with 409.
        QCOMPARE(refusedStatus("POST", "/api/hiv/enrollments", body), 409);
        const QString reception = _s.signIn("RECEPTION");
        QVERIFY2(!reception.isEmpty(), qPrintable(_s.error()));
        // The first nullptr is the empty request body and the second says that no message is
        // wanted; both are needed to reach the token argument.
        QCOMPARE(
            refusedStatus("GET", "/api/hiv/patient-status/" + pid, nullptr, nullptr, reception),
            403);
    }

    void groupAccountsForbiddenForNurse() {
        const QString nurse = _s.signIn("NURSE");
        QVERIFY2(!nurse.isEmpty(), qPrintable(_s.error()));
        const Json p = patient("Group", "Member");
        // The patient exists and the path is well formed, so the 403 comes from the nurse's role.
        QCOMPARE(refusedStatus("GET",
                               "/api/group-accounts/by-patient/" + QString::fromStdString(p["id"]),
                               nullptr, nullptr, nurse),
                 403);
    }

    // Every patient reply carries the figures the profile reads, worked out from the stored
    // visits and invoices: bills of a visit are the OPD account, others extra bills.
    void figuresFollowVisitsAndBills() {
        const Json p = patient("Figure", "Reader");
        const QString pid = QString::fromStdString(p["id"]);
        // Before any visit or bill the total is a plain 0 while the visit date is null, so the two
        // kinds of figure show "nothing yet" differently.
        QCOMPARE(p["outstanding"], Json(0.0));
        QVERIFY(p["firstVisitDate"].is_null());
        auto api = _s.api(_s.adminToken);
        const Json v1 = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        const Json v2 = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        // The visitId puts this bill on the OPD account: 5000 less the 2000 paid leaves 3000. The
        // invoice made from the patient id alone further down adds 1000 as an extra bill, which
        // gives 4000 in total.
        const Json opd =
            _s.request("POST", "/api/invoices", {{"patientId", p["id"]}, {"visitId", v1["id"]}});
        blockOn(api->addInvoiceItem(QString::fromStdString(opd["id"]), "Consultation", "5000"));
        blockOn(api->recordPayment(QString::fromStdString(opd["id"]), "2000"));
        const Json extra = blockOn(api->createInvoice(pid));
        blockOn(api->addInvoiceItem(QString::fromStdString(extra["id"]), "Card", "1000"));
        const Json got = _s.request("GET", "/api/patients/" + pid);
        QCOMPARE(got["opdOutstanding"], Json(3000.0));
        QCOMPARE(got["extraBillOutstanding"], Json(1000.0));
        QCOMPARE(got["outstanding"], Json(4000.0));
        // The visit dates are the createdAt values of the visits themselves, so v1 has to be
        // posted before v2 for first and last to fall this way round.
        QCOMPARE(got["firstVisitDate"], v1["createdAt"]);
        QCOMPARE(got["lastVisitDate"], v2["createdAt"]);
        // The list and an edit answer the same figures.
        const Json listed = _s.request("GET", "/api/patients?q=Figure");
        QCOMPARE(listed["patients"][0]["outstanding"], Json(4000.0));
        // The reply to the PATCH itself is checked, since it must carry the worked-out figures and
        // not just the edited fields.
        QCOMPARE(_s.request("PATCH", "/api/patients/" + pid, {{"phone", "0711"}})["outstanding"],
                 Json(4000.0));
    }

    // Insured means bill mode INSURANCE with an insurer: the list filter, the list's insurer
    // and the coverage all say the same.
    void oneInsuredRule() {
        const Json insurer = _s.request("POST", "/api/insurers", {{"name", "Kestrel Health"}});
        struct Case {
            const char* last;
            Json extra;
            // insured is what the list filter, the list's insurer and the coverage must say.
            // policy is what hasInsurance in the insurance summary must say, and the two differ
            // for InsuredByName.
            bool insured;
            bool policy;
        };
        // The rows vary bill mode and insurer separately. An insurer with mode Cash does not
        // count, nor does mode INSURANCE without an insurer. An insurer given by name alone counts
        // as insured but not as a policy. The last names double as search terms, and none of them
        // contains another, so each search finds one patient.
        const QList<Case> cases = {
            {"CashWithInsurer",
             {{"defaultBillMode", "Cash"}, {"insurerId", insurer["id"]}},
             false,
             false},
            {"InsuredByCard",
             {{"defaultBillMode", "INSURANCE"},
              {"insurerId", insurer["id"]},
              {"insuranceCardNo", "J-1"}},
             true,
             true},
            {"InsuredByName",
             {{"defaultBillMode", "INSURANCE"}, {"insuranceName", "Kestrel Health"}},
             true,
             false},
            {"InsuranceNoInsurer", {{"defaultBillMode", "INSURANCE"}}, false, false}};
        for (const Case& c : cases) {
            const Json p = patient("Rule", c.last, c.extra);
            const QString pid = QString::fromStdString(p["id"]);
            const QString filter = c.insured ? "insured" : "uninsured";
            const Json listed = _s.request(
                "GET", QStringLiteral("/api/patients?q=%1&insurance=%2").arg(c.last, filter));
            QVERIFY2(listed["total"] == Json(1), c.last);
            QCOMPARE(listed["patients"][0]["insuranceProvider"],
                     Json(c.insured ? "Kestrel Health" : ""));
            const Json cover = _s.request("GET", "/api/patients/" + pid + "/live-coverage");
            // value() supplies an empty name when the insurer has none, but it throws on null, so
            // insurer must be an object for uninsured patients too.
            QCOMPARE(cover["insurer"].value("name", std::string()),
                     std::string(c.insured ? "Kestrel Health" : ""));
            const Json summary = _s.request("GET", "/api/patients/" + pid + "/insurance-summary");
            QCOMPARE(summary["hasInsurance"], Json(c.policy));
            if (c.policy) // no share was recorded, so none is claimed
                QVERIFY(summary["coveragePercentage"].is_null());
        }
    }

    void phoneDigitsAndSitesOnEdits() {
        const Json p = patient("Spaced", "Phone", {{"phone", "0772 000 901"}});
        // The phone is stored with spaces, and all three spellings must find it, so the comparison
        // has to rest on the digits. The term is percent-encoded because one spelling contains
        // spaces, which cannot stand in a URL.
        for (const char* q : {"0772000901", "0772 000 901", "0772-000-901"}) {
            const Json r = _s.request("GET", "/api/patients?q=" + QUrl::toPercentEncoding(q));
            QVERIFY2(r["total"] == Json(1), q);
            QCOMPARE(r["patients"][0]["id"], p["id"]);
        }
        QString message;
        // An edit checks the site as registration does and refuses with the same message.
        QCOMPARE(refusedStatus("PATCH", "/api/patients/" + QString::fromStdString(p["id"]),
                               {{"siteId", "nowhere"}}, &message),
                 400);
        QCOMPARE(message, QStringLiteral("The chosen site was not found."));
    }

    // Opening an account, adding a member, a deposit and a split payment, as the billing
    // pages and the profile use them.
    void groupAccountFromOpeningToPayment() {
        const Json p = patient("Family", "Payer");
        const QString pid = QString::fromStdString(p["id"]);
        const Json acc = _s.request("POST", "/api/group-accounts",
                                    {{"name", "Payer Family"},
                                     {"type", "FAMILY"},
                                     {"ownerName", "Ann Payer"},
                                     {"creditLimit", "50000"}});
        const QString aid = QString::fromStdString(acc["id"]);
        // The credit limit is not part of the balance: a new account with 50,000 of credit still
        // starts at 0.
        QCOMPARE(acc["balance"], Json(0));
        _s.request("POST", "/api/group-accounts/" + aid + "/members", {{"patientId", p["id"]}});
        QString message;
        // Adding the same patient again is a conflict, not a silent success.
        QCOMPARE(refusedStatus("POST", "/api/group-accounts/" + aid + "/members",
                               {{"patientId", p["id"]}}, &message),
                 409);
        const Json dep = _s.request(
            "POST", "/api/group-accounts/" + aid + "/deposit",
            {{"amount", "20000"}, {"method", "CASH"}, {"reference", "R-1"}, {"notes", ""}});
        QCOMPARE(dep["newBalance"], Json(20000.0));
        QVERIFY(dep["transaction"].contains("id"));
        const Json mine = _s.request("GET", "/api/group-accounts/by-patient/" + pid);
        QCOMPARE(mine["data"].size(), std::size_t(1));
        // Listed for every site, and for its own site when it has one.
        const Json site = acc.value("siteId", Json(""));
        for (const QString& path :
             {QStringLiteral("/api/group-accounts"),
              "/api/group-accounts?site_id=" +
                  QString::fromStdString(site.is_string() ? site.get<std::string>() : "")}) {
            const Json rows = _s.request("GET", path)["data"];
            bool found = false;
            // The reply may hold other accounts, so the row is searched for by id and may stand
            // anywhere in it.
            for (const auto& row : rows)
                found = found || (row["id"] == acc["id"] && row["status"] == "ACTIVE");
            QVERIFY2(found, qPrintable(path));
        }

        auto api = _s.api(_s.adminToken);
        const Json inv = blockOn(api->createInvoice(pid));
        blockOn(api->addInvoiceItem(QString::fromStdString(inv["id"]), "Scan", "100000"));
        // Builds a charge with a single allocation to this account. The invoice and patient are
        // those of the member, which matters for the last check of this slot, where one of them is
        // swapped.
        auto split = [&](double amount) {
            return Json{{"invoiceId", inv["id"]},
                        {"patientId", pid.toStdString()},
                        {"allocations",
                         Json::array({{{"accountId", aid.toStdString()}, {"amount", amount}}})}};
        };
        // 20,000 deposited and 50,000 of credit: 70,000 available.
        QCOMPARE(refusedStatus("POST", "/api/group-accounts/charge-split", split(80000), &message),
                 400);
        QCOMPARE(message, QStringLiteral("Payer Family has only UGX 70,000 available."));
        // The refused 80,000 must not have used up anything. This 60,000 is more than the 20,000
        // deposited, so it draws 40,000 of the credit, and it leaves 40,000 of the 100,000 bill
        // unpaid.
        const Json paid = _s.request("POST", "/api/group-accounts/charge-split", split(60000));
        QCOMPARE(paid["invoice"]["status"], Json("PART_PAID"));
        QCOMPARE(paid["invoice"]["balance"], Json(40000.0));
        const Json ledger = _s.request("GET", "/api/group-accounts/" + aid + "/transactions");
        // A set drops order and repeats, so the check is that deposits and charges both appear in
        // the ledger and that no other type does.
        QSet<QString> types;
        for (const auto& t : ledger["data"])
            types.insert(QString::fromStdString(t["type"]));
        QCOMPARE(types, (QSet<QString>{"DEPOSIT", "CHARGE"}));
        // The invoice was raised without a visit, so its unpaid part shows up as an extra bill.
        QCOMPARE(_s.request("GET", "/api/patients/" + pid)["extraBillOutstanding"], Json(40000.0));
        // Not a member: refused.
        const Json stranger = patient("Not", "Member");
        const Json other = blockOn(api->createInvoice(QString::fromStdString(stranger["id"])));
        blockOn(api->addInvoiceItem(QString::fromStdString(other["id"]), "Scan", "1000"));
        // The body still names the member as the patient; just the invoice becomes the stranger's.
        // The amount of 500 is below both the 10,000 still available and the 1,000 billed, so
        // neither limit can be what refuses it.
        Json body = split(500);
        body["invoiceId"] = other["id"];
        QCOMPARE(refusedStatus("POST", "/api/group-accounts/charge-split", body), 400);
    }

    // A reception desk's day over HTTP: register, find, book, check in, bill, pay, and read
    // the figures back.
    void aPatientsDayEndToEnd() {
        const Json p = patient("Esi", "Endtoend", {{"phone", "0781 234 567"}});
        const QString pid = QString::fromStdString(p["id"]);
        // Three ways to find the patient: the last name in lower case, the patient number, and the
        // phone without the spaces it was registered with.
        for (const QString& q :
             {QStringLiteral("endtoend"), QString::fromStdString(p["patientCode"]),
              QStringLiteral("0781234567")}) {
            const Json found = _s.request("GET", "/api/patients?q=" + QUrl::toPercentEncoding(q));
            QVERIFY2(found["total"] == Json(1), qPrintable(q));
        }
        // The appointment is booked five minutes ahead and has to fall on the current local day.
        // At 23:57 it would land at 00:02 tomorrow, so the test is skipped from that point instead
        // of failing by the clock.
        const QDateTime soon = QDateTime::currentDateTime().addSecs(300);
        if (soon.date() != QDate::currentDate())
            QSKIP("too close to midnight");
        const Json appt =
            _s.request("POST", "/api/appointments",
                       {{"patientId", p["id"]},
                        {"siteId", _s.siteId.toStdString()},
                        {"scheduledFor", soon.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                        {"status", "PENDING"}});
        // Check-in takes an empty object as its body and moves the appointment from PENDING to
        // ARRIVED.
        QCOMPARE(_s.request("PATCH",
                            "/api/appointments/" + QString::fromStdString(appt["id"]) + "/check-in",
                            Json::object())["status"],
                 Json("ARRIVED"));
        // The visit is opened by a request of its own after check-in, and its id then ties the
        // invoice to the OPD account.
        const Json visit = _s.request(
            "POST", "/api/visits",
            {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", _s.siteId.toStdString()}});
        const Json inv =
            _s.request("POST", "/api/invoices", {{"patientId", p["id"]}, {"visitId", visit["id"]}});
        const QString iid = QString::fromStdString(inv["id"]);
        _s.request("POST", "/api/invoices/" + iid + "/items",
                   {{"description", "Consultation"}, {"unitPrice", "20000"}, {"quantity", 1}});
        _s.request("POST", "/api/invoices/" + iid + "/payments",
                   {{"amount", "15000"}, {"method", "CASH"}});
        const Json back = _s.request("GET", "/api/patients/" + pid);
        // One item at 20,000 less the 15,000 paid leaves 5,000. There is no extra bill, so the OPD
        // figure and the total are equal.
        QCOMPARE(back["opdOutstanding"], Json(5000.0));
        QCOMPARE(back["outstanding"], Json(5000.0));
        QCOMPARE(back["lastVisitDate"], visit["createdAt"]);
    }
};

QTEST_GUILESS_MAIN(TestPatientsService)
#include "test_patients_service.moc"
