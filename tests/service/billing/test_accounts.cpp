// The finance screen's accounts against the real service: group accounts with members,
// suspension and deposits, antenatal accounts, the items of antenatal packages, and patient
// wallets with their overdraft limit and drain; who may do each, and what every refusal
// leaves stored.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Each slot drives the running service over its HTTP routes through one shared ServiceSession,
// signing requests as the cashier unless it names another token. The helpers build the patients
// and invoices a slot needs, refused() turns an error reply into a value to compare, and most
// slots then read the account or wallet again to see what was stored. Records stay in the service
// from slot to slot, so a slot makes its own patient and account, and compares counts with an
// earlier reading or looks for its own row in shared lists.
class TestAccounts : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Tokens, filled once in initTestCase. The cashier's is what req() falls back on; the other
    // two are passed explicitly where the role matters.
    QString _cashier, _orgAdmin, _doctor;

    // What an error reply said, or the defaults if there was none. Status 200 stands for "not
    // refused", so a request that wrongly succeeds fails the comparison with the expected 4xx
    // instead of passing unnoticed.
    struct Refusal {
        int status = 200;
        QString message, code;
    };

    // The id of a created or fetched record, for building paths. It must be a JSON string:
    // get<std::string>() throws on a number or null.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    static QString str(const Json& v) { return QString::fromStdString(v.get<std::string>()); }

    // An empty token means the cashier, so this cannot send an unsigned request. It also means a
    // failed sign-in would quietly run as the cashier, which is why initTestCase insists on all
    // three tokens.
    Json req(const QString& method, const QString& path, const Json& body = nullptr,
             const QString& token = {}) {
        return _s.request(method, path, body, token.isEmpty() ? _cashier : token);
    }
    // Runs a request that is expected to fail and hands back its status, message and code. An
    // ApiException alone is caught; anything else thrown goes through and fails the slot. An error
    // without a code gives an empty string.
    Refusal refused(const QString& method, const QString& path, const Json& body = nullptr,
                    const QString& token = {}) {
        try {
            req(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message, e.code.value_or(QString())};
        }
        // Reached when the request succeeded: the default Refusal, with status 200.
        return {};
    }
    // Goes straight to the session without the cashier's token. The last name is fixed, so
    // messages that name the patient read "Mary Test" or "Esther Test". The default phone is
    // shared by many patients and is itself expected in the wallet test for Agnes.
    Json patient(const char* first, const char* phone = "0772000001") {
        return _s.request(
            "POST", "/api/patients",
            {{"firstName", first}, {"lastName", "Test"}, {"sex", "F"}, {"phone", phone}});
    }
    // An invoice hangs on a visit, so the visit comes first, then the invoice, then one line
    // "Scan" at the given price. The reply to adding the line is the invoice itself, with its id
    // and its balance: a price of 30000 gives a balance of 30000. The name "Scan" matters to the
    // antenatal tests, where it is a line the package does not cover.
    Json invoiceFor(const Json& p, double price) {
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]},
                                   {"visitType", "EMERGENCY"},
                                   {"siteId", _s.siteId.toStdString()}});
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        return _s.request("POST", "/api/invoices/" + id(inv) + "/items",
                          {{"description", "Scan"}, {"unitPrice", price}, {"quantity", 1}});
    }
    // Reads the account afresh, with its members and transactions, so that the checks see what is
    // stored and not what an earlier reply claimed. It serves antenatal accounts too, which share
    // this route.
    Json account(const QString& aid) { return req("GET", "/api/group-accounts/" + aid); }

private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them all if it fails, so they may count
    // on a started service and three usable tokens.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _cashier = _s.signIn("CASHIER");
        _orgAdmin = _s.signIn("ORG_ADMIN");
        _doctor = _s.signIn("DOCTOR");
        QVERIFY2(!_cashier.isEmpty() && !_orgAdmin.isEmpty() && !_doctor.isEmpty(),
                 qPrintable(_s.error()));
    }

    void aGroupAccountIsOpenedOnlyWithItsNameOwnerTypeAndLimit() {
        // Counted first and compared after the refusals, so the check holds whatever accounts the
        // service already has.
        const std::size_t before = req("GET", "/api/group-accounts")["data"].size();
        struct Case {
            const char* why;
            Json body;
            const char* message;
        };
        // Each body has one thing wrong, so the refusal can be put down to it. An owner of two
        // spaces counts as none. The last case has a null message: its status is checked but its
        // wording is left open.
        const QList<Case> cases = {
            {"no name", {{"ownerName", "O"}}, "Enter the account's name."},
            {"no owner", {{"name", "A"}, {"ownerName", "  "}}, "Enter the account owner's name."},
            {"unknown type",
             {{"name", "A"}, {"ownerName", "O"}, {"type", "FRIENDS"}},
             "The account type is not known."},
            {"negative limit",
             {{"name", "A"}, {"ownerName", "O"}, {"creditLimit", "-1"}},
             "The credit limit must be a number of 0 or more."},
            {"limit in words",
             {{"name", "A"}, {"ownerName", "O"}, {"creditLimit", "lots"}},
             "The credit limit must be a number of 0 or more."},
            {"name of another kind", {{"name", 12}, {"ownerName", "O"}}, nullptr},
        };
        for (const auto& c : cases) {
            const Refusal r = refused("POST", "/api/group-accounts", c.body);
            // The case's description is printed on failure, since the line number is the same for
            // every case.
            QVERIFY2(r.status == 400, c.why);
            if (c.message)
                QCOMPARE(r.message, QString::fromUtf8(c.message));
        }
        // No body at all is a bad request like the others, not a server error.
        QCOMPARE(refused("POST", "/api/group-accounts", nullptr).status, 400);
        QCOMPARE(req("GET", "/api/group-accounts")["data"].size(), before);

        // The limit is sent as typed, with a thousands comma, and must come back as the number
        // 50000.
        const Json a = req("POST", "/api/group-accounts",
                           {{"name", "Okello Family"},
                            {"type", "FAMILY"},
                            {"ownerName", "Grace Okello"},
                            {"ownerPhone", "+256700111222"},
                            {"ownerEmail", "grace@example.org"},
                            {"creditLimit", "50,000"},
                            {"notes", ""}});
        QCOMPARE(a["creditLimit"], Json(50000.0));
        const Json d = account(id(a));
        QCOMPARE(d["ownerPhone"], Json("+256700111222"));
        QCOMPARE(d["ownerEmail"], Json("grace@example.org"));
        // A new account has empty arrays here, not null or missing keys.
        QCOMPARE(d["members"], Json::array());
        QCOMPARE(d["transactions"], Json::array());
        QCOMPARE(refused("GET", "/api/group-accounts/nope").status, 404);
    }

    void aMemberJoinsOnceAndLeaves() {
        const Json a =
            req("POST", "/api/group-accounts", {{"name", "Lake Staff"}, {"ownerName", "HR"}});
        const Json p = patient("Mary", "0772333444");
        // Members are added by posting a patient id here and removed by putting that patient id,
        // not a membership id, at the end of the path.
        const QString members = "/api/group-accounts/" + id(a) + "/members";
        req("POST", members, {{"patientId", p["id"]}});
        // The second joining is a conflict that names the patient. The member count of 1 below
        // shows that it added no second row.
        const Refusal twice = refused("POST", members, {{"patientId", p["id"]}});
        QCOMPARE(twice.status, 409);
        QCOMPARE(twice.message, QStringLiteral("Mary Test is already a member of this account."));
        // An id of the right kind that matches nobody is 404; a number where a string belongs is
        // 400.
        QCOMPARE(refused("POST", members, {{"patientId", "nobody"}}).status, 404);
        QCOMPARE(refused("POST", members, {{"patientId", 5}}).status, 400);
        Json d = account(id(a));
        QCOMPARE(d["members"].size(), 1u);
        QCOMPARE(d["members"][0]["patientId"], p["id"]);
        QCOMPARE(d["members"][0]["patient"]["firstName"], Json("Mary"));
        QCOMPARE(d["members"][0]["patient"]["phone"], Json("0772333444"));
        QCOMPARE(d["members"][0]["patient"]["patientNumber"], p["patientCode"]);
        QCOMPARE(d["memberCount"], Json(1));

        // The first removal succeeds and the same one again is 404, so removing is not silently
        // repeatable.
        req("DELETE", members + "/" + id(p));
        QCOMPARE(refused("DELETE", members + "/" + id(p)).status, 404);
        d = account(id(a));
        QCOMPARE(d["members"], Json::array());
        QCOMPARE(d["memberCount"], Json(0));
    }

    void aSuspendedAccountTakesDepositsButNoCharges() {
        const Json p = patient("Ruth");
        const Json a =
            req("POST", "/api/group-accounts",
                {{"name", "Ruth Family"}, {"ownerName", "Ruth"}, {"creditLimit", "100000"}});
        const QString path = "/api/group-accounts/" + id(a);
        req("POST", path + "/members", {{"patientId", p["id"]}});
        // The invoice is made and the patient joined while the account is still active, so that
        // the suspension is the one thing standing in the charge's way. The amount, 30000, is well
        // within the limit of 100000.
        const Json inv = invoiceFor(p, 30000);
        req("PATCH", path, {{"status", "SUSPENDED"}});
        // A conflict with the account's state, 409, and not a bad request: the very same body goes
        // through further down once the account is active.
        const Refusal charge =
            refused("POST", path + "/charge", {{"invoiceId", inv["id"]}, {"amount", 30000}});
        QCOMPARE(charge.status, 409);
        QCOMPARE(charge.message, QStringLiteral("Ruth Family is SUSPENDED."));
        QCOMPARE(account(id(a))["balance"], Json(0));

        // Deposits: a positive amount by one of the four methods; refusals change nothing.
        const QList<Json> bad = {{{"amount", 0}},
                                 {{"amount", "-5"}},
                                 {{"amount", "abc"}},
                                 {{"amount", "1000"}, {"method", "GOLD"}},
                                 {{"amount", "1000"}, {"method", "CARD"}},
                                 {{"method", "CASH"}}};
        for (const Json& b : bad)
            QCOMPARE(refused("POST", path + "/deposit", b).status, 400);
        // The amount is valid here, so the 404 comes from the unknown account.
        QCOMPARE(refused("POST", "/api/group-accounts/nope/deposit", {{"amount", 5}}).status, 404);
        // The refused deposits and the refused charge must leave no entry in the statement either,
        // not just an unchanged balance.
        QCOMPARE(account(id(a))["transactions"], Json::array());

        const Json put = req(
            "POST", path + "/deposit",
            {{"amount", "1,000"}, {"method", "MOMO_MANUAL"}, {"reference", "R1"}, {"notes", ""}});
        // "1,000" is read as 1000. The account is still suspended at this point, and the status
        // check below shows that the deposit did not reinstate it.
        QCOMPARE(put["newBalance"], Json(1000.0));
        QVERIFY(put["transaction"]["id"].is_string());
        const Json d = account(id(a));
        QCOMPARE(d["balance"], Json(1000.0));
        QCOMPARE(d["status"], Json("SUSPENDED"));
        // The newest transaction comes first, which is why index 0 is read after each step.
        QCOMPARE(d["transactions"][0]["type"], Json("DEPOSIT"));
        QCOMPARE(d["transactions"][0]["method"], Json("MOMO_MANUAL"));
        QCOMPARE(d["transactions"][0]["balanceAfter"], Json(1000.0));
        // The name belongs to whoever the session signed in as cashier, so its presence is checked
        // and not its text.
        QVERIFY(!d["transactions"][0]["performerName"].get<std::string>().empty());

        // Reinstated, the charge goes through as money out of the account.
        QCOMPARE(refused("PATCH", path, {{"status", "GONE"}}).status, 400);
        req("PATCH", path, {{"status", "ACTIVE"}});
        // 1000 - 30000 = -29000: the account may go below 0 because its credit limit is 100000.
        // The entry keeps the charge as a negative amount, -30000, with the balance it led to.
        req("POST", path + "/charge", {{"invoiceId", inv["id"]}, {"amount", 30000}});
        const Json after = account(id(a));
        QCOMPARE(after["balance"], Json(-29000.0));
        QCOMPARE(after["transactions"][0]["type"], Json("CHARGE"));
        QCOMPARE(after["transactions"][0]["amount"], Json(-30000.0));
        QCOMPARE(after["transactions"][0]["balanceAfter"], Json(-29000.0));
        // A deposit into the overdrawn account clears part of the debt.
        QCOMPARE(req("POST", path + "/deposit", {{"amount", "50,000"}})["newBalance"],
                 Json(21000.0));
        // The last deposit, -29000 + 50000 = 21000, named no method, and is stored as CASH.
        QCOMPARE(account(id(a))["transactions"][0]["method"], Json("CASH"));
    }

    void theAccountsAreTheBillingDesksOnly() {
        // A real account, so that the PATCH and the deposit in the list would succeed if the role
        // were let through. The checks after the loop would then find it suspended or holding 100.
        const Json a =
            req("POST", "/api/group-accounts", {{"name", "Desk Only"}, {"ownerName", "O"}});
        const QString path = "/api/group-accounts/" + id(a);
        // Many of these use the id "x", which matches nothing. They must still answer 403 and not
        // 404, so the role has to be judged before the record is looked up.
        const QList<std::tuple<QString, QString, Json>> routes = {
            {"GET", "/api/group-accounts", nullptr},
            {"POST", "/api/group-accounts", Json{{"name", "X"}, {"ownerName", "Y"}}},
            {"GET", path, nullptr},
            {"PATCH", path, Json{{"status", "SUSPENDED"}}},
            {"POST", path + "/deposit", Json{{"amount", 100}}},
            {"POST", path + "/members", Json{{"patientId", "x"}}},
            {"DELETE", path + "/members/x", nullptr},
            {"POST", "/api/anc-accounts", Json{{"patientId", "x"}}},
            {"GET", "/api/anc-accounts/patient/x", nullptr},
            {"POST", "/api/anc-package-services",
             Json{{"packageName", "P"}, {"serviceType", "LAB"}, {"serviceName", "Hb"}}},
            {"POST", "/api/anc-packages/seed-defaults", Json{{"packageName", "P"}}},
            {"PATCH", "/api/patients/x/wallet/credit-limit", Json{{"creditLimit", 5}}},
            {"POST", "/api/patients/x/wallet/deposit", Json{{"amount", 5}}},
            {"POST", "/api/patients/x/wallet/drain", Json{{"reason", "r"}}},
        };
        for (const auto& [method, route, body] : routes) {
            const Refusal r = refused(method, route, body, _doctor);
            // Method and route are printed on failure to tell which entry of the list let the
            // doctor in.
            QVERIFY2(r.status == 403, qPrintable(method + " " + route));
        }
        const Json d = account(id(a));
        QCOMPARE(d["status"], Json("ACTIVE"));
        QCOMPARE(d["balance"], Json(0));
    }

    void oneAntenatalAccountPerPatientWithItsOpeningDeposit() {
        const Json p = patient("Esther", "0700999888");
        struct Case {
            const char* why;
            Json body;
            int status;
        };
        const std::string pid = p["id"];
        // The unknown patient is the one case answered 404; the rest are 400. "2026-02-30" has the
        // right shape but is no day of the calendar, so checking the format alone would let it
        // through.
        const QList<Case> cases = {
            {"no patient", {{"dueDate", ""}}, 400},
            {"unknown patient", {{"patientId", "nobody"}}, 404},
            {"due date in words", {{"patientId", pid}, {"dueDate", "next month"}}, 400},
            {"impossible due date", {{"patientId", pid}, {"dueDate", "2026-02-30"}}, 400},
            {"negative package amount", {{"patientId", pid}, {"ancPackageAmount", "-1"}}, 400},
            {"deposit in words", {{"patientId", pid}, {"initialDeposit", "some"}}, 400},
            {"unknown method",
             {{"patientId", pid}, {"initialDeposit", "100"}, {"depositMethod", "GOLD"}},
             400},
        };
        for (const auto& c : cases)
            QVERIFY2(refused("POST", "/api/anc-accounts", c.body).status == c.status, c.why);
        // None of the refused requests may leave an account behind, not even those with a good
        // patient and a bad deposit. A patient without an account and a patient who does not exist
        // both answer 404.
        QCOMPARE(refused("GET", "/api/anc-accounts/patient/" + id(p)).status, 404);
        QCOMPARE(refused("GET", "/api/anc-accounts/patient/nobody").status, 404);

        // The opening deposit, its method and its reference go in the same request as the account.
        // Both amounts are typed with commas and come back as numbers.
        const Json made = req("POST", "/api/anc-accounts",
                              {{"patientId", pid},
                               {"dueDate", "2027-03-01"},
                               {"notes", ""},
                               {"initialDeposit", "50,000"},
                               {"depositMethod", "BANK"},
                               {"depositReference", "TT-9"},
                               {"ancPackageName", "ANC Package 2"},
                               {"ancPackageAmount", "500,000"}});
        QCOMPARE(made["balance"], Json(50000.0));
        // The patient alone makes a complete request, so the 409 is about the account she already
        // has.
        const Refusal again = refused("POST", "/api/anc-accounts", {{"patientId", pid}});
        QCOMPARE(again.status, 409);
        QCOMPARE(again.message, QStringLiteral("Esther Test already has an antenatal account."));

        const Json page = req("GET", "/api/anc-accounts/patient/" + id(p));
        QCOMPARE(page["id"], made["id"]);
        QCOMPARE(page["dueDate"], Json("2027-03-01"));
        QCOMPARE(page["ancPackageAmount"], Json(500000.0));
        QCOMPARE(page["patient"]["phone"], Json("0700999888"));
        // The opening deposit is a transaction like a later one, not just a starting balance, so
        // the statement adds up from its first entry.
        QCOMPARE(page["transactions"].size(), 1u);
        QCOMPARE(page["transactions"][0]["type"], Json("DEPOSIT"));
        QCOMPARE(page["transactions"][0]["amount"], Json(50000.0));
        QCOMPARE(page["transactions"][0]["method"], Json("BANK"));
        QCOMPARE(page["transactions"][0]["reference"], Json("TT-9"));
        QCOMPARE(page["txCount"], Json(1));
        // Deposits go to the account like any other.
        QCOMPARE(req("POST", "/api/group-accounts/" + id(made) + "/deposit",
                     {{"amount", "25000"}})["newBalance"],
                 Json(75000.0));
    }

    void anAntenatalAccountWithoutAPackageStillPaysNoInvoice() {
        const Json p = patient("Naomi");
        const Json made = req("POST", "/api/anc-accounts",
                              {{"patientId", p["id"]},
                               {"dueDate", ""},
                               {"ancPackageName", ""},
                               {"initialDeposit", "10000"}});
        // An empty package name is stored as null, so the account has no package, and with that no
        // covered items.
        QVERIFY(made["ancPackageName"].is_null());
        const Json inv = invoiceFor(p, 5000);
        // The account holds 10000 and the charge is 5000, so it is not refused for want of money.
        // The code ANC_ACCOUNT tells this rule from other bad requests with the same status.
        const Refusal r = refused("POST", "/api/group-accounts/" + id(made) + "/charge",
                                  {{"invoiceId", inv["id"]}, {"amount", 5000}});
        QCOMPARE(r.status, 400);
        QCOMPARE(r.code, QStringLiteral("ANC_ACCOUNT"));
        QCOMPARE(account(id(made))["balance"], Json(10000.0));
        // It is listed among the antenatal accounts with its patient and its one entry.
        bool listed = false;
        // The reply is kept in a variable because a range-for over req(...)["data"] would walk a
        // reference into a temporary that is already gone. The other lists in this class are held
        // the same way.
        const Json list1 = req("GET", "/api/anc-accounts");
        for (const auto& row : list1["data"])
            if (row["id"] == made["id"]) {
                listed = true;
                QCOMPARE(row["patient"]["firstName"], Json("Naomi"));
                QCOMPARE(row["txCount"], Json(1));
            }
        QVERIFY(listed);
        // Nor is it among the group accounts, nor offered as a payer at registration.
        const Json groups = req("GET", "/api/group-accounts");
        for (const auto& row : groups["data"])
            QVERIFY(row["id"] != made["id"]);
        const Json list2 = req("GET", "/api/custom-fees/accounts");
        // value() gives null for a row without an id, where operator[] on a const object needs the
        // key to be there.
        for (const auto& row : list2["data"])
            QVERIFY(row.value("id", Json()) != made["id"]);
    }

    // The mother's account pays the package's covered items on her invoices as they are
    // billed, as far as its balance goes, and no more; its statement says what it paid for.
    // She stays on it and it is found by her.
    void anAntenatalAccountPaysItsCoveredItems() {
        // The package name goes into the path, so its space must be percent-encoded.
        const QString pkg =
            "/api/anc-packages/" + QUrl::toPercentEncoding("Pkg Covered") + "/services";
        req("POST", pkg, {{"serviceType", "LAB"}, {"serviceName", "HIV Test"}});
        req("POST", pkg, {{"serviceType", "DRUG"}, {"serviceName", "Mebendazole"}});
        const Json mother = patient("Joan");
        // The package's items exist before the account and the invoice, as coverage is applied
        // when a line is billed.
        const Json acc = req("POST", "/api/anc-accounts",
                             {{"patientId", mother["id"]},
                              {"ancPackageName", "Pkg Covered"},
                              {"initialDeposit", "10000"}});
        Json inv = invoiceFor(mother, 30000); // "Scan", not covered
        QCOMPARE(inv["balance"], Json(30000.0));
        QCOMPARE(account(id(acc))["balance"], Json(10000.0));
        // Bills one more line on the current invoice and returns the invoice. It holds inv by
        // reference, so inv must go on naming this same invoice when it is reassigned below.
        const auto bill = [&](const char* name, int price) {
            return req("POST", "/api/invoices/" + id(inv) + "/items",
                       {{"description", name}, {"unitPrice", price}, {"quantity", 1}});
        };
        // Covered, but more than the balance: the balance is what it pays.
        bill("HIV Test", 15000);
        // The account had 10000 for a line of 15000 and paid all of it. The invoice is then 30000
        // + 15000 - 10000 = 35000: the uncovered Scan and the 5000 left of the test.
        QCOMPARE(account(id(acc))["balance"], Json(0.0));
        inv = req("GET", "/api/invoices/" + id(inv));
        QCOMPARE(inv["balance"], Json(35000.0));
        const Json page = req("GET", "/api/anc-accounts/patient/" + id(mother));
        const Json charged = page["transactions"][0];
        QCOMPARE(charged["type"], Json("CHARGE"));
        QCOMPARE(charged["amount"], Json(-10000.0));
        // The charge made by the billing itself carries the invoice's number as its reference, and
        // its notes name the covered lines.
        QCOMPARE(charged["reference"], inv["invoiceNumber"]);
        QCOMPARE(charged["notes"], Json("Covered: HIV Test"));

        // After a deposit the cashier charges the covered rest, and no more.
        req("POST", "/api/group-accounts/" + id(acc) + "/deposit", {{"amount", 40000}});
        const QString charge = "/api/group-accounts/" + id(acc) + "/charge";
        // The account now holds 40000 but the covered rest is 15000 - 10000 = 5000, so 5001 is one
        // too many however much money there is. The message states the 5,000 that can still be
        // charged.
        const Refusal over = refused("POST", charge, {{"invoiceId", inv["id"]}, {"amount", 5001}});
        QCOMPARE(over.status, 400);
        QCOMPARE(over.code, QStringLiteral("ANC_ACCOUNT"));
        QVERIFY2(over.message.contains("UGX 5,000"), qPrintable(over.message));
        req("POST", charge, {{"invoiceId", inv["id"]}, {"amount", 5000}});
        // 40000 - 5000 = 35000, and the invoice is down to the Scan's 30000.
        QCOMPARE(account(id(acc))["balance"], Json(35000.0));
        // A covered line billed now is paid at once, in any case of its name.
        inv = bill("mebendazole", 5000);
        // The new line raised the invoice to 35000 and the account paid its 5000 in the same
        // request, so the reply already shows 30000 again. The account goes from 35000 to 30000.
        QCOMPARE(inv["balance"], Json(30000.0));
        QCOMPARE(account(id(acc))["balance"], Json(30000.0));
        QCOMPARE(req("GET", "/api/anc-accounts/patient/" + id(mother))["transactions"][0]["notes"],
                 Json("Covered: HIV Test, mebendazole"));
        // Each covered line is now paid in full. The invoice still owes 30000 and the account
        // holds 30000, yet even 1 is refused, because what is owed is the Scan.
        QCOMPARE(refused("POST", charge, {{"invoiceId", inv["id"]}, {"amount", 1}}).code,
                 QStringLiteral("ANC_ACCOUNT"));
        // Another patient's covered line is not hers to pay.
        const Json lena = patient("Lena");
        // Lena's invoice has a line with a covered name, and the account has the money for it.
        // Neither billing it nor charging it by hand may touch the account, since she is not its
        // patient.
        const Json other = invoiceFor(lena, 15000);
        req("POST", "/api/invoices/" + id(other) + "/items",
            {{"description", "HIV Test"}, {"unitPrice", 15000}, {"quantity", 1}});
        QCOMPARE(account(id(acc))["balance"], Json(30000.0));
        QCOMPARE(refused("POST", charge, {{"invoiceId", other["id"]}, {"amount", 1}}).status, 400);

        // The mother cannot leave her own account, which stays hers.
        const Refusal leave =
            refused("DELETE", "/api/group-accounts/" + id(acc) + "/members/" + id(mother));
        QCOMPARE(leave.status, 409);
        QVERIFY(!leave.message.isEmpty());
        QCOMPARE(account(id(acc))["memberCount"], Json(1));
        QCOMPARE(req("GET", "/api/anc-accounts/patient/" + id(mother))["id"], acc["id"]);
        QCOMPARE(refused("POST", "/api/anc-accounts", {{"patientId", mother["id"]}}).status, 409);
    }

    // Every account keeps an owner's name.
    void anAccountKeepsItsOwner() {
        const Json a = req("POST", "/api/group-accounts", {{"name", "Kin"}, {"ownerName", "Ann"}});
        const QString path = "/api/group-accounts/" + id(a);
        // Empty, blank and null are all refused in the same words, so an edit cannot clear a name
        // that opening the account demanded.
        for (const Json& blank : {Json(""), Json("   "), Json(nullptr)}) {
            const Refusal r = refused("PATCH", path, {{"ownerName", blank}});
            QCOMPARE(r.status, 400);
            QCOMPARE(r.message, QStringLiteral("Enter the account owner's name."));
        }
        QCOMPARE(account(id(a))["ownerName"], Json("Ann"));
        // The name is stored without its surrounding spaces.
        QCOMPARE(req("PATCH", path, {{"ownerName", " Bea "}})["ownerName"], Json("Bea"));
    }

    void packageItemsAreOneStoreBehindBothPaths() {
        // One path carries the package in its address; the other, /api/anc-package-services, takes
        // it as packageName in the body or query. An item added by either must be seen, refused as
        // a repeat and removable by both.
        const QString pkg = "/api/anc-packages/" + QUrl::toPercentEncoding("Pkg One") + "/services";
        // The spaces around the name are dropped, without which " HIV Test " and "HIV Test" could
        // stand side by side as two items.
        const Json hb = req("POST", pkg, {{"serviceType", "LAB"}, {"serviceName", " HIV Test "}});
        QCOMPARE(hb["serviceName"], Json("HIV Test"));
        QCOMPARE(hb["packageName"], Json("Pkg One"));
        const Json us =
            req("POST", "/api/anc-package-services",
                {{"packageName", "Pkg One"}, {"serviceType", "SERVICE"}, {"serviceName", "Scan"}});
        // The same name again, by either path and in any case, is refused.
        QCOMPARE(
            refused("POST", pkg, {{"serviceType", "DRUG"}, {"serviceName", "hiv test"}}).status,
            409);
        QCOMPARE(
            refused(
                "POST", "/api/anc-package-services",
                {{"packageName", "Pkg One"}, {"serviceType", "SERVICE"}, {"serviceName", "SCAN"}})
                .status,
            409);
        QCOMPARE(refused("POST", pkg, {{"serviceType", "XRAY"}, {"serviceName", "A"}}).status, 400);
        QCOMPARE(refused("POST", pkg, {{"serviceType", "LAB"}, {"serviceName", " "}}).status, 400);
        // On this path the package must be in the body, and leaving it out is a bad request.
        QCOMPARE(refused("POST", "/api/anc-package-services",
                         {{"serviceType", "LAB"}, {"serviceName", "A"}})
                     .status,
                 400);
        // Keeps the order of the reply, so the comparisons below check the order of the list as
        // well as its contents.
        auto names = [&](const Json& reply) {
            QStringList out;
            for (const auto& s : reply["data"])
                out << str(s["serviceName"]);
            return out;
        };
        QCOMPARE(names(req("GET", pkg)), QStringList({"HIV Test", "Scan"}));
        QCOMPARE(names(req("GET", "/api/anc-package-services?packageName=Pkg%20One")),
                 QStringList({"HIV Test", "Scan"}));

        // Defaults: the standard items not there yet, and nothing twice.
        const Json first =
            req("POST", "/api/anc-packages/seed-defaults", {{"packageName", "Pkg One"}});
        // 11 are added to the 2 entered by hand, which makes the 13 counted below. A second run
        // finds them all there and adds 0.
        QCOMPARE(first["message"], Json("Added 11 items"));
        const Json second =
            req("POST", "/api/anc-packages/seed-defaults", {{"packageName", "Pkg One"}});
        QCOMPARE(second["message"], Json("Added 0 items"));
        QCOMPARE(req("GET", pkg)["data"].size(), 13u);
        QCOMPARE(refused("POST", "/api/anc-packages/seed-defaults", {{"packageName", ""}}).status,
                 400);
        // Looks for the name anywhere in the reply's text, so the shape of the rows is left open.
        QVERIFY(req("GET", "/api/anc-packages")["data"].dump().find("Pkg One") !=
                std::string::npos);

        // Removal: by the item's id, under its own package only.
        QCOMPARE(refused("DELETE", "/api/anc-packages/Other/services/" + id(us)).status, 404);
        req("DELETE", pkg + "/" + id(us));
        // Gone by one path means gone by the other. The item entered by the first path is then
        // removed by the second, leaving 13 - 2 = 11.
        QCOMPARE(refused("DELETE", "/api/anc-package-services/" + id(us)).status, 404);
        req("DELETE", "/api/anc-package-services/" + id(hb));
        QCOMPARE(req("GET", pkg)["data"].size(), 11u);
    }

    void theCatalogueIsSearchedByKind() {
        // Both names contain "haem" once case is ignored, so the item type is all that separates
        // them. The counts of 1 below need the catalogue to hold no other match of either kind.
        req("POST", "/api/items",
            {{"name", "Haemoglobin Rapid"}, {"itemType", "LAB_TEST"}, {"sku", "HB-1"}},
            _s.adminToken);
        req("POST", "/api/items", {{"name", "Haematinic Syrup"}, {"itemType", "DRUG"}},
            _s.adminToken);
        const Json labs = req("GET", "/api/items?item_type=LAB_TEST&q=haem&limit=20");
        QCOMPARE(labs["data"].size(), 1u);
        QCOMPARE(labs["data"][0]["name"], Json("Haemoglobin Rapid"));
        const Json drugs = req("GET", "/api/items?item_type=DRUG&q=haem&limit=20");
        QCOMPARE(drugs["data"].size(), 1u);
        QCOMPARE(drugs["data"][0]["name"], Json("Haematinic Syrup"));
    }

    void aWalletKeepsItsDepositMethodAndOverdrawsToItsLimit() {
        const Json p = patient("Agnes");
        const QString wallet = "/api/patients/" + id(p) + "/wallet";
        QCOMPARE(
            refused("POST", wallet + "/deposit", {{"amount", "100"}, {"method", "GOLD"}}).status,
            400);
        // The balance of exactly 10000 also shows that the refused 100 was not put in.
        const Json put = req("POST", wallet + "/deposit",
                             {{"amount", 10000},
                              {"method", "MOMO_MANUAL"},
                              {"description", "Wallet deposit"},
                              {"reference", ""}});
        QCOMPARE(put["newBalance"], Json(10000.0));
        // No method is given, so this one is kept as CASH. The history below has the newest first:
        // CASH at 0, MOMO_MANUAL at 1.
        req("POST", wallet + "/deposit", {{"amount", "5,000"}});
        bool listed = false;
        const Json list3 = req("GET", "/api/wallet-accounts");
        for (const auto& row : list3["data"])
            if (row["patientId"] == p["id"]) {
                listed = true;
                QCOMPARE(row["patient"]["firstName"], Json("Agnes"));
                QCOMPARE(row["patient"]["phone"], Json("0772000001"));
            }
        QVERIFY(listed);
        Json history = req("GET", wallet + "/transactions")["data"];
        QCOMPARE(history[0]["method"], Json("CASH"));
        QCOMPARE(history[1]["method"], Json("MOMO_MANUAL"));

        // The limit: a number of 0 or more, for a known patient.
        for (const Json& bad : QList<Json>{{{"creditLimit", -1}},
                                           {{"creditLimit", "lots"}},
                                           {{"creditLimit", nullptr}},
                                           Json::object()})
            QCOMPARE(refused("PATCH", wallet + "/credit-limit", bad).status, 400);
        // The limit itself is valid here, so the 404 is about the patient.
        QCOMPARE(refused("PATCH", "/api/patients/nobody/wallet/credit-limit", {{"creditLimit", 5}})
                     .status,
                 404);
        QCOMPARE(req("PATCH", wallet + "/credit-limit", {{"creditLimit", "20,000"}})["creditLimit"],
                 Json(20000.0));

        // Paying an invoice may take the wallet below 0 down to minus the limit.
        const Json inv = invoiceFor(p, 40000);
        // Available is the balance plus the limit: 10000 + 5000 + 20000 = 35000. So 35001 is
        // refused, and 35000 goes through and leaves 15000 - 35000 = -20000, exactly minus the
        // limit.
        const Refusal tooMuch =
            refused("POST", wallet + "/pay", {{"invoiceId", inv["id"]}, {"amount", 35001}});
        QCOMPARE(tooMuch.status, 400);
        QCOMPARE(tooMuch.message, QStringLiteral("The wallet has only UGX 35,000 available."));
        req("POST", wallet + "/pay", {{"invoiceId", inv["id"]}, {"amount", 35000}});
        QCOMPARE(req("GET", wallet)["balance"], Json(-20000.0));

        // The drain: only for a wallet holding money.
        const Refusal empty = refused("POST", wallet + "/drain", {{"reason", "Error"}}, _orgAdmin);
        QCOMPARE(empty.status, 409);
        QCOMPARE(req("GET", wallet)["balance"], Json(-20000.0));
    }

    void onlyOrganisationAdministratorsDrainAWalletWithAReason() {
        const Json p = patient("Joy");
        const QString wallet = "/api/patients/" + id(p) + "/wallet";
        // A wallet without any deposit has nothing to drain either: 409, as for an overdrawn one.
        QCOMPARE(refused("POST", wallet + "/drain", {{"reason", "Typo"}}, _orgAdmin).status, 409);
        req("POST", wallet + "/deposit", {{"amount", 80000}});
        // The wallet now holds 80000 and the reason is good, so the role is what is refused. The
        // cashier may pay in but not drain.
        const Refusal cashier = refused("POST", wallet + "/drain", {{"reason", "Typo"}}, _cashier);
        QCOMPARE(cashier.status, 403);
        QCOMPARE(refused("POST", wallet + "/drain", {{"reason", "  "}}, _orgAdmin).status, 400);
        QCOMPARE(refused("POST", wallet + "/drain", nullptr, _orgAdmin).status, 400);
        QCOMPARE(req("GET", wallet)["balance"], Json(80000.0));
        // After three refusals the history still has the deposit alone.
        QCOMPARE(req("GET", wallet + "/transactions")["data"].size(), 1u);

        const Json drained =
            req("POST", wallet + "/drain", {{"reason", "Entered in error"}}, _orgAdmin);
        // The reply gives what was taken out, since the wallet itself then reads 0.
        QCOMPARE(drained["previousBalance"], Json(80000.0));
        QCOMPARE(req("GET", wallet)["balance"], Json(0));
        const Json history = req("GET", wallet + "/transactions")["data"];
        // The drain is kept as an entry with its reason. Its amount is positive and the type DEBIT
        // gives the direction, unlike a group account's CHARGE, whose amount is negative.
        QCOMPARE(history[0]["type"], Json("DEBIT"));
        QCOMPARE(history[0]["amount"], Json(80000.0));
        QCOMPARE(history[0]["balanceAfter"], Json(0));
        QCOMPARE(history[0]["reason"], Json("Entered in error"));
        // The balance is 0 again, so a repeated drain is a conflict and cannot add a second entry.
        QCOMPARE(refused("POST", wallet + "/drain", {{"reason", "Again"}}, _orgAdmin).status, 409);
    }

    void theWalletListNamesItsPatientsAmongManyMore() {
        // Far more patients than wallets: each wallet's patient is looked up on its own.
        for (int i = 0; i < 120; ++i)
            _s.request("POST", "/api/patients",
                       {{"firstName", "Many"}, {"lastName", std::to_string(i)}, {"sex", "M"}});
        // Lydia is registered after the 120 others, and her phone differs from the helper's
        // default, so the row must have found her and not some other patient.
        const Json p = patient("Lydia", "0701234567");
        req("POST", "/api/patients/" + id(p) + "/wallet/deposit", {{"amount", 100}});
        const Json list = req("GET", "/api/wallet-accounts");
        bool listed = false;
        for (const auto& row : list["data"]) {
            // Holds for every wallet in the list, those of the earlier slots included: none may
            // come without its patient.
            QVERIFY(row["patient"].is_object());
            if (row["patientId"] == p["id"]) {
                listed = true;
                QCOMPARE(row["patient"]["firstName"], Json("Lydia"));
                QCOMPARE(row["patient"]["phone"], Json("0701234567"));
                QCOMPARE(row["balance"], Json(100.0));
            }
        }
        QVERIFY(listed);
    }
};

// The guiless main runs the slots under a QCoreApplication, so no display is needed. The moc file
// is included after it because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestAccounts)
#include "test_accounts.moc"
