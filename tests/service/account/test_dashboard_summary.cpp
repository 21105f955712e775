// The landing page's figures over HTTP as each role: one summary request counts every source
// from the stored records (today's only where the figure says today), answers only the sources
// the role may read, and the cashier's day and a person's own activity are theirs alone.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

#include <map>
#include <set>

namespace {
// The UTC form ends in Z rather than in an offset, so the text can go into a query string as it
// is, without a plus sign that would need escaping.
QString iso(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}
// The local calendar day, not the UTC one, because the fixture's times are also built from local
// days. Near midnight the two can differ.
QString today() {
    return QDate::currentDate().toString(Qt::ISODate);
}
// Noon local time lies twelve hours from either end of yesterday, so a record dated with it does
// not come near a day boundary.
QDateTime yesterdayNoon() {
    return QDateTime(QDate::currentDate().addDays(-1), QTime(12, 0));
}
std::string str(const QString& s) {
    return s.toStdString();
}
} // namespace

// Fills one running service with a small clinic's records, then reads the dashboard, billing and
// activity routes back as different roles and compares the figures. The slots share the session,
// the tokens and the stored records, and Qt Test runs them in the order they are declared. That
// order matters: figures() counts the bare fixture, listsKeepEight() adds nine visits on top of
// it, and the last two slots add invoices, dispensations and a lab order. A new slot that stores
// records changes the totals seen by those after it.
class TestDashboardSummary : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Role to bearer token, filled on first use. It holds one user per role, so a second user of
    // the same role has to be signed in directly through the session.
    std::map<QString, QString> _tokens;
    Json _pA, _pB, _vDoc, _vOld;

    // Signs the role in on the first call and gives the same token from then on, so tests that ask
    // for one role act as one and the same user.
    QString token(const QString& role) {
        auto it = _tokens.find(role);
        if (it == _tokens.end())
            it = _tokens.emplace(role, _s.signIn(role)).first;
        return it->second;
    }
    // Reads the user's id out of the token itself: the second of its dot-separated parts is
    // base64url-encoded JSON. The userId claim is preferred and sub is the fallback. ownActivity()
    // needs the id to store records under a given person's name.
    static QString userOf(const QString& token) {
        const QByteArray part = token.toUtf8().split('.').value(1);
        const Json claims =
            Json::parse(QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding).toStdString());
        return QString::fromStdString(claims.value("userId", claims.value("sub", "")));
    }
    Json post(const QString& path, const Json& body, const QString& as = {}) {
        return _s.request("POST", path, body, as);
    }
    Json get(const QString& path, const QString& as = {}) {
        return _s.request("GET", path, nullptr, as);
    }
    // One record of a collection through the suites' bulk route; gives its id.
    std::string make(const QString& collection, const Json& doc, const QString& createdAt = {}) {
        Json body = {{"count", 1}, {"doc", doc}};
        // The field is left out rather than sent empty, so an undated record has no createdAt in
        // the request at all.
        if (!createdAt.isEmpty())
            body["createdAt"] = str(createdAt);
        // Laboratory orders have a bulk route of their own; the other collections share one route
        // pattern with the collection's name in it.
        const QString path = collection == "lab-orders"
                                 ? QStringLiteral("/api/test/lab-orders/bulk")
                                 : "/api/test/dashboard/" + collection + "/bulk";
        // The reply names the first and the last record made. With a count of one they are the
        // same record, so first is enough here.
        return post(path, body)["first"].get<std::string>();
    }
    // Creates the visit through the ordinary route and then sets its status through the test
    // route, so a fixture visit can stand at a chosen stage without walking through the steps
    // before it. The patched record is returned, with the id and visitCode that later checks use.
    Json visit(const Json& patient, const char* status) {
        const Json v =
            post("/api/visits", {{"patientId", patient["id"]}, {"siteId", str(_s.siteId)}});
        return _s.request("PATCH", "/api/test/visits/" + QString::fromStdString(v["id"]),
                          {{"status", status}});
    }
    // Turns the exception of a refused request into a status and message that can be compared. An
    // accepted request gives 200 with an empty text, so a test that expects a refusal fails on its
    // comparison and not on a missing exception.
    std::pair<int, QString> refusal(const QString& path, const QString& as) {
        try {
            get(path, as);
            return {200, {}};
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
    }
    // The date is fixed to the local today. An empty sources text leaves the parameter present but
    // blank, which figures() uses to get the whole set of sources.
    Json summary(const QString& sources, const QString& as) {
        return get("/api/dashboard/summary?date=" + today() + "&sources=" + sources, as);
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start() so that the service finds it in its environment when it comes up; the
        // fixture below is built largely through the /api/test routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _pA = post("/api/patients", {{"firstName", "Amina"}, {"lastName", "Okello"}});
        // The surname carries markup on purpose: figures() checks that it comes back unchanged,
        // neither stripped nor escaped.
        _pB = post("/api/patients", {{"firstName", "Brian"}, {"lastName", "<b>Mugisha</b>"}});
        visit(_pB, "REGISTERED"); // awaiting triage, as the queue says
        // Kept because lab orders, a prescription item and dispensations hang on this visit, and
        // their rows must show its visitCode.
        _vDoc = visit(_pA, "WAITING_DOCTOR");
        visit(_pB, "WAITING_NURSE");
        visit(_pA, "IN_TRIAGE");
        // Made last but dated yesterday by the patch below. It must drop out of today's visits and
        // still count as waiting for the doctor, which tells the two figures apart.
        _vOld = visit(_pB, "WAITING_DOCTOR");
        post("/api/test/dashboard/patch", {{"collection", "visits"},
                                           {"id", _vOld["id"]},
                                           {"createdAt", str(iso(yesterdayNoon()))}});

        const std::string day = str(today());
        const std::string yday = str(QDate::currentDate().addDays(-1).toString(Qt::ISODate));
        const QString at10 = iso(QDateTime(QDate::currentDate(), QTime(10, 0)));
        // Four appointments: one scheduled today, one cancelled today, one yesterday and one video
        // call today. The day count expects three of them, the rows two and telemedicine one.
        make("appointments", {{"patientId", _pA["id"]},
                              {"scheduledFor", str(at10)},
                              {"day", day},
                              {"status", "SCHEDULED"}});
        make("appointments", {{"patientId", _pB["id"]},
                              {"scheduledFor", str(at10)},
                              {"day", day},
                              {"status", "CANCELLED"}});
        make("appointments", {{"patientId", _pB["id"]},
                              {"scheduledFor", str(iso(yesterdayNoon()))},
                              {"day", yday},
                              {"status", "SCHEDULED"}});
        make("appointments", {{"patientId", _pA["id"]},
                              {"scheduledFor", str(iso(QDateTime::currentDateTime()))},
                              {"day", day},
                              {"status", "SCHEDULED"},
                              {"appointmentType", "VIDEO"}});

        const Json order = {
            {"patientId", _pA["id"]}, {"visitId", _vDoc["id"]}, {"testName", "FBC"}};
        // Takes the base order by value, so the fields added for one order do not leak into the
        // next. A key that is already there is overwritten.
        auto with = [](Json d, const Json& extra) {
            for (auto& [k, v] : extra.items())
                d[k] = v;
            return d;
        };
        // An order made yesterday and still open belongs to the pending figure, which is not
        // limited to today.
        make("lab-orders", with(order, {{"status", "ORDERED"}}), iso(yesterdayNoon()));
        make("lab-orders", with(order, {{"status", "CANCELLED"}}));
        // Completed yesterday, so it must stay out of completedToday; the order after it,
        // completed now, is the one that counts.
        make("lab-orders",
             with(order, {{"status", "COMPLETED"}, {"completedAt", str(iso(yesterdayNoon()))}}),
             iso(yesterdayNoon()));
        make("lab-orders", with(order, {{"status", "COMPLETED"},
                                        {"completedAt", str(iso(QDateTime::currentDateTime()))}}));
        // Made last of the five on purpose: figures() expects this status at the head of the
        // recent lab rows.
        make("lab-orders", with(order, {{"status", "SAMPLE_COLLECTED"}}));

        // Today: one open invoice, one part-paid today; yesterday: one open, one paid.
        auto invoice = [&](const char* number, const char* status, double total, double paid,
                           const QString& paidAt, const QString& created) {
            Json pays = Json::array();
            if (paid > 0)
                pays.push_back({{"amount", paid}, {"method", "CASH"}, {"receivedAt", str(paidAt)}});
            return make("invoices",
                        {{"patientId", _pA["id"]},
                         {"invoiceNumber", number},
                         {"status", status},
                         {"items", Json::array({{{"id", "l1"},
                                                 {"description", "Consultation"},
                                                 {"amount", total},
                                                 {"status", "ACTIVE"}}})},
                         {"payments", pays},
                         {"totalAmount", total},
                         {"totalPaid", paid},
                         {"balance", total - paid}},
                        created);
        };
        const QString now = iso(QDateTime::currentDateTime());
        invoice("INV-T1", "ISSUED", 30000, 0, {}, {});
        invoice("INV-T2", "PART_PAID", 30000, 10000, now, {});
        invoice("INV-Y1", "ISSUED", 20000, 0, {}, iso(yesterdayNoon()));
        invoice("INV-Y2", "PAID", 5000, 5000, iso(yesterdayNoon()), iso(yesterdayNoon()));

        // The item names its visit but no patient, so the patient shown in the pharmacy row has to
        // be reached through the visit.
        make("prescription-items",
             {{"visitId", _vDoc["id"]}, {"status", "BILLED"}, {"drugName", "Amoxicillin"}});
        // One open and one finished record of each kind, for referrals and then for admissions, so
        // a figure that ignored the status would read 2 instead of 1.
        make("referrals-bookings", {{"status", "PENDING"}});
        make("referrals-bookings", {{"status", "CLOSED"}});
        make("admissions", {{"patientId", _pB["id"]}, {"status", "ADMITTED"}});
        make("admissions", {{"patientId", _pA["id"]}, {"status", "DISCHARGED"}});
        // The items come first because the stock records refer to their ids. One reorder level is
        // a number and the other a text, and both forms must work: 3 on hand against 10 is low, 50
        // against "5" is not.
        const std::string low = make("items", {{"name", "Amoxicillin"}, {"reorderLevel", 10}});
        const std::string fine = make("items", {{"name", "Paracetamol"}, {"reorderLevel", "5"}});
        make("inventory", {{"itemId", low}, {"qtyOnHand", 3}});
        make("inventory", {{"itemId", fine}, {"qtyOnHand", 50}});
    }

    // The sources each role's page asks for: answered when the role may read that list, else
    // named under failed with the refusal; service-level breaches are not kept yet.
    void sourcesByRole_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QStringList>("answered");
        QTest::newRow("doctor") << "DOCTOR"
                                << "visits,lab,referrals,inpatients,sla"
                                << QStringList{"visits", "lab", "referrals", "inpatients"};
        QTest::newRow("nurse") << "NURSE"
                               << "visits,lab,inpatients,sla"
                               << QStringList{"visits", "inpatients"};
        QTest::newRow("cashier") << "CASHIER"
                                 << "finance,visits,inpatients,sla"
                                 << QStringList{"finance", "visits"};
        QTest::newRow("pharmacist")
            << "PHARMACIST"
            << "pharmacy,stock,finance,inpatients,sla" << QStringList{"pharmacy", "stock"};
        QTest::newRow("reception")
            << "RECEPTION"
            << "visits,appointments,inpatients,sla" << QStringList{"visits", "appointments"};
        QTest::newRow("lab") << "LAB_TECHNICIAN"
                             << "lab,inpatients,sla" << QStringList{"lab"};
        // A role that may read none of the sources still gets a normal reply, with everything it
        // asked for under failed.
        QTest::newRow("guest") << "GUEST"
                               << "visits,inpatients,sla" << QStringList{};
    }
    void sourcesByRole() {
        QFETCH(QString, role);
        QFETCH(QString, asked);
        QFETCH(QStringList, answered);
        const Json r = summary(asked, token(role));
        // A source must appear in exactly one place, as a section of its own or as a key under
        // failed. Comparing contains() with ok in both directions catches a source that is in both
        // or in neither.
        for (const QString& key : asked.split(',')) {
            const std::string k = str(key);
            const bool ok = answered.contains(key);
            QVERIFY2(r.contains(k) == ok, qPrintable(role + " " + key));
            QVERIFY2(r["failed"].contains(k) == !ok, qPrintable(role + " " + key));
            // sla is left out here because its text depends on the role; the check after the loop
            // accepts either of its two messages.
            if (!ok && key != "sla")
                QCOMPARE(
                    r["failed"][k].get<std::string>(),
                    std::string("Your role does not allow this. Ask an administrator for access."));
        }
        // Not kept yet: refused for a role without the section, else not available.
        const std::string sla = r["failed"]["sla"].get<std::string>();
        QVERIFY2(sla == "Service-level breaches are not recorded in this clinic yet." ||
                     sla == "Your role does not allow this. Ask an administrator for access.",
                 sla.c_str());
    }

    // Every figure from the fixture; yesterday's records never count as today's.
    void figures() {
        const Json r = summary({}, token("SITE_ADMIN"));
        QCOMPARE(r["date"].get<std::string>(), str(today()));
        // Five visits are stored and the one moved to yesterday is left out.
        QCOMPARE(r["visits"]["today"].get<int>(), 4);
        // Both visits in WAITING_DOCTOR count, yesterday's included, since a patient still waiting
        // is waiting whatever the day.
        QCOMPARE(r["visits"]["waitingDoctor"].get<int>(), 2);
        // Three statuses make up this figure: REGISTERED, WAITING_NURSE and IN_TRIAGE, with one
        // visit in each.
        QCOMPARE(r["visits"]["triagePending"].get<int>(), 3);
        // The count includes the cancelled appointment while the rows below leave it out, so the
        // two sizes differ by design of the fixture: 3 against 2.
        QCOMPARE(r["appointments"]["today"].get<int>(), 3);
        QCOMPARE(r["appointments"]["rows"].size(), std::size_t(2)); // not the cancelled one
        for (const auto& a : r["appointments"]["rows"])
            QCOMPARE(a["status"].get<std::string>(), std::string("SCHEDULED"));
        // ORDERED from yesterday and SAMPLE_COLLECTED from today; the cancelled order and the two
        // completed ones are not pending.
        QCOMPARE(r["lab"]["pending"].get<int>(), 2);
        QCOMPARE(r["lab"]["completedToday"].get<int>(), 1);
        QCOMPARE(r["lab"]["pendingRows"].size(), std::size_t(2));
        QCOMPARE(r["lab"]["recent"][0]["status"].get<std::string>(),
                 std::string("SAMPLE_COLLECTED"));
        QCOMPARE(r["pharmacy"]["queue"].get<int>(), 1);
        // The row's visitCode and patient are not stored on the prescription item. They prove that
        // the item was joined to its visit and the visit to its patient.
        QCOMPARE(r["pharmacy"]["rows"][0]["visitCode"], _vDoc["visitCode"]);
        QCOMPARE(r["pharmacy"]["rows"][0]["patient"]["firstName"].get<std::string>(),
                 std::string("Amina"));
        // Money counts by the day it was received: INV-T2's 10000 today, without the 5000 that
        // INV-Y2 took yesterday.
        QCOMPARE(r["finance"]["totalCollected"].get<double>(), 10000.0);
        // The balances of the invoices made today: 30000 on INV-T1 and 20000 on INV-T2. INV-Y1's
        // open 20000 belongs to yesterday; counting it would give 70000.
        QCOMPARE(r["finance"]["totalOutstanding"].get<double>(), 50000.0);
        QCOMPARE(r["referrals"]["open"].get<int>(), 1);
        QCOMPARE(r["telemed"]["today"].get<int>(), 1);
        QCOMPARE(r["inpatients"]["admitted"].get<int>(), 1);
        QCOMPARE(r["stock"]["lowStock"].get<int>(), 1);
        QVERIFY(r["failed"].contains("sla"));
        // Newest first, names as stored.
        const Json& recent = r["visits"]["recent"];
        // _vOld leads although its createdAt now lies before that of the others, so this list does
        // not follow createdAt. It was the last visit made and the last one patched.
        QCOMPARE(recent[0]["id"], _vOld["id"]);
        QCOMPARE(recent[0]["patient"]["lastName"].get<std::string>(),
                 std::string("<b>Mugisha</b>"));
        QCOMPARE(r["visits"]["waiting"].size(), std::size_t(2));
        // The finance route gives the same figures as the summary's source.
        const QDate d = QDate::currentDate();
        // The local day is written out as two UTC instants, from midnight to 23:59:59.999, the
        // last millisecond that iso() can express.
        const Json f = get("/api/reports/finance-summary?from=" + iso(QDateTime(d, QTime(0, 0))) +
                               "&to=" + iso(QDateTime(d, QTime(23, 59, 59, 999))),
                           token("CASHIER"));
        // Compares the whole objects, so a field added to one of the two answers and not to the
        // other fails here.
        QCOMPARE(f, r["finance"]);
    }

    // Lists keep eight rows of the newest, while their counts go on.
    void listsKeepEight() {
        // Nine new waiting visits on top of the fixture: 2 + 9 gives 11 waiting for the doctor and
        // 4 + 9 gives 13 today. Both numbers rest on figures() and the fixture having left exactly
        // that many.
        const Json made =
            post("/api/test/dashboard/visits/bulk",
                 {{"count", 9}, {"doc", {{"patientId", _pA["id"]}, {"status", "WAITING_DOCTOR"}}}});
        const Json r = summary("visits", token("DOCTOR"));
        QCOMPARE(r["visits"]["waitingDoctor"].get<int>(), 11);
        QCOMPARE(r["visits"]["today"].get<int>(), 13);
        QCOMPARE(r["visits"]["waiting"].size(), std::size_t(8));
        QCOMPARE(r["visits"]["recent"].size(), std::size_t(8));
        // The id of the ninth visit made, which must head both lists; a list cut to its oldest
        // eight rows would not contain it.
        QCOMPARE(r["visits"]["recent"][0]["id"], made["last"]);
        QCOMPARE(r["visits"]["waiting"][0]["id"], made["last"]);
    }

    // The paths are complete queries, each with one wrong value, and the message is compared word
    // for word.
    void badQueries_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        // One known source does not save the request: the unknown name beside it refuses the whole
        // query, unlike a source the role may not read, which is reported under failed.
        QTest::newRow("source") << "/api/dashboard/summary?sources=visits,weather"
                                << "The dashboard has no source named \"weather\".";
        // Has the right shape but names a day that does not exist, so checking the pattern alone
        // would let it through.
        QTest::newRow("date") << "/api/dashboard/summary?date=2026-02-30"
                              << "Write the date as YYYY-MM-DD.";
        QTest::newRow("activity date") << "/api/my-activity?date=yesterday"
                                       << "Write the date as YYYY-MM-DD.";
        QTest::newRow("from") << "/api/reports/finance-summary?from=soon"
                              << "Write from as an ISO 8601 date and time.";
        QTest::newRow("period")
            << "/api/reports/finance-summary?from=2026-03-02T00:00:00Z&to=2026-03-01T00:00:00Z"
            << "The period ends before it begins.";
        QTest::newRow("summary date") << "/api/billing/payment-summary?date=03/01/2026"
                                      << "Write the date as YYYY-MM-DD.";
    }
    void badQueries() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        // Asked as the role that figures() reads every source with, so a refusal here comes from
        // the query and not from missing rights.
        const auto [status, text] = refusal(path, token("SITE_ADMIN"));
        QCOMPARE(status, 400);
        QCOMPARE(text, message);
    }

    // Roles without access to the money routes get 403. Only the presence of a text is checked,
    // not its wording.
    void moneyRefusals() {
        for (const auto& [path, role] : std::vector<std::pair<QString, QString>>{
                 {"/api/billing/payment-summary", "DOCTOR"},
                 {"/api/billing/payment-summary", "PHARMACIST"},
                 {"/api/reports/finance-summary", "PHARMACIST"}}) {
            const auto [status, text] = refusal(path, token(role));
            QCOMPARE(status, 403);
            QVERIFY(!text.isEmpty());
        }
    }

    // Two cashiers' payments and a refund at one site: collections by method, the refund taken
    // off its method; the invoices paid that day, newest first; each cashier's own activity.
    void paymentSummaryAndActivity() {
        // A site used by no other record here. The fixture's invoices carry no siteId, so
        // filtering by this site keeps their amounts out of the totals.
        const std::string site = "site-desk";
        // Stored unpaid, because the payments must go through the real route: that is how the
        // service learns which cashier took the money.
        auto invoice = [&](const char* number, double total) {
            return make("invoices", {{"patientId", _pB["id"]},
                                     {"invoiceNumber", number},
                                     {"status", "ISSUED"},
                                     {"siteId", site},
                                     {"items", Json::array({{{"id", "l1"},
                                                             {"description", "Scan"},
                                                             {"amount", total},
                                                             {"status", "ACTIVE"}}})},
                                     {"payments", Json::array()},
                                     {"totalAmount", total},
                                     {"totalPaid", 0},
                                     {"balance", total}});
        };
        // The second cashier signs in through the session, since token() would hand back the first
        // one again.
        const QString a = token("CASHIER"), b = _s.signIn("CASHIER", "second.cashier@clinic.test");
        auto pay = [&](const std::string& inv, double amount, const char* method,
                       const QString& as) {
            post("/api/invoices/" + QString::fromStdString(inv) + "/payments",
                 {{"amount", amount}, {"method", method}}, as);
        };
        const std::string z = invoice("INV-Z", 1000), x = invoice("INV-X", 35000),
                          y = invoice("INV-Y", 8000);
        // INV-Z is settled by the second cashier. INV-X is shared, 20000 from the first and 15000
        // from the second, so it shows that activity goes by payment and not by invoice.
        pay(z, 1000, "CASH", b);
        pay(x, 20000, "CASH", a);
        pay(x, 15000, "MOMO_MANUAL", b);
        // Times are kept to the millisecond. The pause gives INV-Y a later payment time than
        // INV-Z, so that newest first has one definite answer.
        QTest::qWait(5);
        pay(y, 8000, "CARD_MANUAL", a);
        // A refund of 5,000 on X, as the refund route stores it.
        // The stored invoice as it is (the patch route with nothing to set gives it back).
        Json pays =
            post("/api/test/dashboard/patch", {{"collection", "invoices"}, {"id", x}})["payments"];
        // A refund is a payment with a negative amount. This one names no cashier, which is why it
        // shows in the collections by method but in neither person's activity below.
        pays.push_back({{"amount", -5000},
                        {"method", "CASH"},
                        {"refund", true},
                        {"receivedAt", str(iso(QDateTime::currentDateTime()))}});
        // Writes the list back with the refund in it. INV-X now owes 5000 and is PART_PAID again,
        // so it must leave the list of paid invoices although its payments still count.
        post("/api/test/dashboard/patch",
             {{"collection", "invoices"},
              {"id", x},
              {"set", {{"payments", pays}, {"status", "PART_PAID"}, {"balance", 5000}}}});

        const Json s = get("/api/billing/payment-summary?site_id=" + QString::fromStdString(site) +
                               "&date=" + today(),
                           a);
        QStringList methods;
        // Collects the methods in the order the reply gives them. The default number format keeps
        // six significant digits, so amounts of a million or more would print with an exponent and
        // not match a plain text.
        for (const auto& [m, v] : s["breakdown"].items())
            methods << QString::fromStdString(m) + "=" + QString::number(v.get<double>());
        // Cash is 1000 + 20000 - 5000 = 16000, and the three methods add up to the 39000 checked
        // next. The list comparison also fixes the order, which is not alphabetical.
        QCOMPARE(methods, (QStringList{"CASH=16000", "MOMO_MANUAL=15000", "CARD_MANUAL=8000"}));
        QCOMPARE(s["totalPaid"].get<double>(), 39000.0);
        QCOMPARE(s["recentPaid"].size(), std::size_t(2));
        QCOMPARE(s["recentPaid"][0]["invoiceNumber"].get<std::string>(), std::string("INV-Y"));
        QCOMPARE(s["recentPaid"][1]["invoiceNumber"].get<std::string>(), std::string("INV-Z"));
        QCOMPARE(s["recentPaid"][0]["patient"]["firstName"].get<std::string>(),
                 std::string("Brian"));
        QCOMPARE(s["recentPaid"][0]["payments"][0]["method"].get<std::string>(),
                 std::string("CARD_MANUAL"));
        // Yesterday at the same site: nothing.
        const Json old =
            get("/api/billing/payment-summary?site_id=" + QString::fromStdString(site) +
                    "&date=" + QDate::currentDate().addDays(-1).toString(Qt::ISODate),
                a);
        // The same site on another day gives zero and an empty list, so the date as well as the
        // site limits the figures.
        QCOMPARE(old["totalPaid"].get<double>(), 0.0);
        QVERIFY(old["recentPaid"].empty());

        // One person's payment amounts of today as sorted texts. The sort makes the comparison
        // independent of the reply's order, but it goes by characters: "20000" comes before
        // "8000".
        auto amounts = [&](const QString& as) {
            QStringList out;
            const Json activity = get("/api/my-activity?date=" + today(), as);
            for (const auto& p : activity["paymentsList"])
                out << QString::number(p["amount"].get<double>());
            out.sort();
            return out;
        };
        QCOMPARE(amounts(a), (QStringList{"20000", "8000"}));
        QCOMPARE(amounts(b), (QStringList{"1000", "15000"}));
    }

    // A pharmacist's dispensations and a technician's results of today, not another's, not
    // yesterday's.
    void ownActivity() {
        const QString ph = token("PHARMACIST"), lab = token("LAB_TECHNICIAN");
        // Signed in directly so that this is a different user from the cached pharmacist with the
        // same role.
        const QString other = _s.signIn("PHARMACIST", "other.pharmacist@clinic.test");
        // Stored straight into the collection, so the dispenser has to be written into the record.
        // The two empty lines are there to be counted: itemCount must be 2.
        make("dispensations", {{"visitId", _vDoc["id"]},
                               {"patientId", _pA["id"]},
                               {"dispensedById", str(userOf(ph))},
                               {"lines", Json::array({Json::object(), Json::object()})}});
        // The same pharmacist, dated yesterday: only the date keeps it out of the list.
        make("dispensations",
             {{"visitId", _vDoc["id"]},
              {"patientId", _pA["id"]},
              {"dispensedById", str(userOf(ph))},
              {"lines", Json::array({Json::object()})}},
             iso(yesterdayNoon()));
        // Today, but by the other pharmacist: only the person keeps it out.
        make("dispensations", {{"visitId", _vDoc["id"]},
                               {"patientId", _pA["id"]},
                               {"dispensedById", str(userOf(other))},
                               {"lines", Json::array()}});
        // The technician and the time stand on the single result, not on the order, so the
        // activity has to look inside the results to credit this work.
        make("lab-orders",
             {{"patientId", _pA["id"]},
              {"visitId", _vDoc["id"]},
              {"testName", "Malaria RDT"},
              {"status", "COMPLETED"},
              {"results", Json::array({{{"enteredById", str(userOf(lab))},
                                        {"createdAt", str(iso(QDateTime::currentDateTime()))}}})}});
        const Json mine = get("/api/my-activity?date=" + today(), ph);
        QCOMPARE(mine["dispensationsList"].size(), std::size_t(1));
        const Json& d = mine["dispensationsList"][0];
        QCOMPARE(d["itemCount"].get<int>(), 2);
        // The dispensation holds only ids; the full name comes from the patient record and the
        // visitCode from the visit.
        QCOMPARE(d["patientName"].get<std::string>(), std::string("Amina Okello"));
        QCOMPARE(d["visitCode"], _vDoc["visitCode"]);
        QVERIFY(mine["labResultsList"].empty());
        // Asked without a date, which must still find the other pharmacist's record made a moment
        // ago.
        QVERIFY(get("/api/my-activity", other)["dispensationsList"].empty() == false);
        const Json results = get("/api/my-activity?date=" + today(), lab);
        QCOMPARE(results["labResultsList"].size(), std::size_t(1));
        QCOMPARE(results["labResultsList"][0]["tests"].get<std::string>(),
                 std::string("Malaria RDT"));
        QVERIFY(results["dispensationsList"].empty());
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDashboardSummary)
#include "test_dashboard_summary.moc"
