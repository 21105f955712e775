// Who may change the pharmacy's stock, in the real service: pharmacy staff and hospital admins
// keep the catalogue, batches, suppliers and orders and dispense; the laboratory's store keeps
// stock too but does not dispense; prescribers and theatre staff, who have the pharmacy
// section to prescribe, only read. A refusal leaves every stored record as it was.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDate>
#include <QtTest>

#include <map>

// Runs the service once for the class and sends it the same named requests under different roles.
// A row names a role and a route; route() turns the name into method, path and body for the
// records of a Store, send() issues it with the role's token and hands back status and sentence.
// stored() reads the records before and after, so a refusal can be shown to change nothing and an
// accepted request to change something. Refused rows share one Store, while accepted rows build a
// new one each, because they use it up.
class TestPharmacyRoles : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // One token per role, filled by token() when first asked for, so the rows of a role share a
    // single sign-in.
    std::map<QString, QString> _tokens;
    // Counts the stores made; it becomes the tag that keeps names, SKUs and batch numbers apart
    // between stores of one run.
    int _made = 0;

    // An item with one batch, an item without stock, a visit with a paid prescription of the
    // item to dispense, and a supplier.
    struct Store {
        // The service's replies as they were at creation. route() and stored() take ids from them,
        // but current values have to be read again.
        Json item, batch, spare, visit, supplier;
        std::string tag;
    };

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    std::string site() const { return _s.siteId.toStdString(); }
    Json post(const QString& path, const Json& body) { return _s.request("POST", path, body); }

    // An empty token is kept like any other, which is why the tests check it for emptiness before
    // they send anything.
    QString token(const QString& role) {
        auto it = _tokens.find(role);
        if (it == _tokens.end())
            it = _tokens.emplace(role, _s.signIn(role)).first;
        return it->second;
    }

    // The order matters: the batch needs the item's id, the prescription needs visit and item, and
    // payment needs the invoice that billing raises. A refused step throws ApiException, so no
    // half-made Store is returned.
    Store store() {
        Store st;
        st.tag = std::to_string(++_made);
        st.item = post("/api/items", {{"name", "Stocked " + st.tag}, {"sku", "STK-" + st.tag}});
        // Twenty on hand with a year to run leaves room for the routes that take stock: "adjust"
        // removes 1 and "dispense" hands over 2.
        st.batch = post(
            "/api/inventory",
            {{"itemId", st.item["id"]},
             {"batchNo", "B-" + st.tag},
             {"qtyOnHand", 20},
             {"expiryDate", QDate::currentDate().addYears(1).toString(Qt::ISODate).toStdString()},
             {"siteId", site()}});
        // Has no batch, so "delete item" can remove it; an item with stock is refused.
        st.spare = post("/api/items", {{"name", "Spare " + st.tag}, {"sku", "SPR-" + st.tag}});
        const Json p = post("/api/patients", {{"firstName", "Rx" + st.tag}, {"lastName", "Roles"}});
        st.visit = post("/api/visits", {{"patientId", p["id"]}, {"siteId", site()}});
        // Two of the item prescribed, billed and paid: what a dispensation may hand over.
        const Json rx = _s.request("POST", "/api/prescription-items",
                                   {{"visitId", st.visit["id"]},
                                    {"drugName", st.item["name"]},
                                    {"quantity", 2},
                                    {"unitPrice", "100"},
                                    {"inventoryItemId", st.item["id"]}},
                                   token("DOCTOR"));
        // The reply carries the invoice's id, which the payment below needs in its path.
        const Json billed = _s.request("POST", "/api/prescription-items/" + id(rx) + "/bill",
                                       Json::object(), token("PHARMACIST"));
        // Two at 100 each make 200, so this pays the invoice in full.
        post("/api/invoices/" + QString::fromStdString(billed["invoiceId"].get<std::string>()) +
                 "/payments",
             {{"amount", 200}, {"method", "CASH"}});
        st.supplier = post("/api/suppliers", {{"name", "Supplier " + st.tag}});
        return st;
    }

    // Builds the request without sending it. The names match stockRoutes() plus "dispense";
    // whatever matches no test above falls through to the purchase order, so "new order" has no
    // branch of its own and a misspelt name would send an order too.
    static std::tuple<QString, QString, Json> route(const QString& name, const Store& st) {
        if (name == "new item")
            return {"POST", "/api/items", {{"name", "Made " + st.tag}, {"sku", "MADE-" + st.tag}}};
        if (name == "edit item")
            return {"PATCH", "/api/items/" + id(st.item), {{"name", "Renamed " + st.tag}}};
        if (name == "delete item")
            return {"DELETE", "/api/items/" + id(st.spare), nullptr};
        if (name == "receive")
            return {"POST",
                    "/api/inventory",
                    {{"itemId", st.item["id"]},
                     {"batchNo", "R-" + st.tag},
                     {"qtyOnHand", 5},
                     {"expiryDate", st.batch["expiryDate"]},
                     {"siteId", st.batch["siteId"]}}};
        if (name == "adjust")
            return {"POST",
                    "/api/stock-movements",
                    {{"itemId", st.item["id"]},
                     {"type", "ADJUSTMENT_MINUS"},
                     {"qty", 1},
                     {"siteId", st.batch["siteId"]}}};
        if (name == "dispense")
            return {"POST",
                    "/api/visits/" + id(st.visit) + "/dispensations",
                    {{"itemsJson", {{{"itemId", st.item["id"]}, {"qty", 2}}}}}};
        if (name == "new supplier")
            return {"POST", "/api/suppliers", {{"name", "Other " + st.tag}}};
        if (name == "edit supplier")
            return {"PATCH", "/api/suppliers/" + id(st.supplier), {{"phone", "0700"}}};
        return {"POST",
                "/api/purchase-orders",
                {{"supplierId", st.supplier["id"]},
                 {"items", {{{"itemId", st.item["id"]}, {"qtyOrdered", 4}, {"unitCost", 100}}}}}};
    }

    // Everything a route of the table could change, as the administrator reads it.
    std::string stored(const Store& st) {
        // Lists are read as well as single records, since a new item, supplier or order shows up
        // only there. The search by tag finds "Made 3" for store 3.
        Json all = Json::array();
        for (const QString& path :
             {"/api/items/" + id(st.item), "/api/inventory/" + id(st.batch),
              "/api/inventory?itemId=" + id(st.item), "/api/stock-movements?item_id=" + id(st.item),
              "/api/visits/" + id(st.visit), "/api/suppliers/" + id(st.supplier),
              "/api/items?q=" + QString::fromStdString(st.tag), QStringLiteral("/api/suppliers"),
              QStringLiteral("/api/purchase-orders")})
            all.push_back(_s.request("GET", path));
        // Read apart from the rest because "delete item" removes this one: the read then throws,
        // and its status takes the record's place, so the deletion shows as a difference.
        try {
            all.push_back(_s.request("GET", "/api/items/" + id(st.spare)));
        } catch (const ApiException& e) {
            all.push_back(e.status);
        }
        return all.dump();
    }

    // Turns the exception of a refusal into a value that can be compared; a request that went
    // through gives 200 and an empty sentence.
    std::pair<int, QString> send(const QString& role, const QString& name, const Store& st) {
        const auto [method, path, body] = route(name, st);
        try {
            _s.request(method, path, body, token(role));
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }

    // Leaves out "dispense", which is granted to fewer roles and refused with another sentence.
    static QStringList stockRoutes() {
        return {"new item", "edit item",    "delete item",   "receive",
                "adjust",   "new supplier", "edit supplier", "new order"};
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    // Five roles by eight stock routes give 40 rows; a dispense row for each makes 45, and the two
    // single rows below bring it to 47.
    void readersChangeNothing_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("message");
        const QString stock = "Your role may not change the stock.";
        const QString dispensing = "Your role may not dispense medicines.";
        for (const char* role :
             {"DOCTOR", "DENTIST", "CONSULTANT", "ANAESTHESIOLOGIST", "THEATRE_ASSISTANT"}) {
            for (const QString& r : stockRoutes())
                QTest::newRow(qPrintable(QString(role) + " " + r)) << QString(role) << r << stock;
            QTest::newRow(qPrintable(QString(role) + " dispense"))
                << QString(role) << "dispense" << dispensing;
        }
        // The laboratory's store keeps stock but does not hand medicines over.
        QTest::newRow("MEDICAL_DIRECTOR dispense") << "MEDICAL_DIRECTOR"
                                                   << "dispense" << dispensing;
        // This role gets a different sentence from the others refused here, so the expected
        // message is a column of its own.
        QTest::newRow("LAB_TECHNICIAN dispense")
            << "LAB_TECHNICIAN"
            << "dispense"
            << "Your role does not allow this. Ask an administrator for access.";
    }
    void readersChangeNothing() {
        QFETCH(QString, role);
        QFETCH(QString, route);
        QFETCH(QString, message);
        QVERIFY2(!token(role).isEmpty(), qPrintable(_s.error()));
        // Built once, on the first row, and shared by the rest: a refusal must leave it as it was,
        // so no row can spoil it for the next.
        static const Store st = store();
        const std::string before = stored(st);
        const auto [code, said] = send(role, route, st);
        QCOMPARE(code, 403);
        QCOMPARE(said, message);
        QCOMPARE(stored(st), before);
    }

    void storeRolesKeepTheStock_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("route");
        QStringList all = stockRoutes();
        all << "dispense";
        for (const char* role : {"PHARMACIST", "PHARMACY_ADMIN", "SITE_ADMIN"})
            for (const QString& r : all)
                QTest::newRow(qPrintable(QString(role) + " " + r)) << QString(role) << r;
        for (const char* r : {"new item", "edit item", "delete item", "receive", "adjust"})
            QTest::newRow(qPrintable(QString("LAB_TECHNICIAN ") + r))
                << "LAB_TECHNICIAN" << QString(r);
    }
    void storeRolesKeepTheStock() {
        QFETCH(QString, role);
        QFETCH(QString, route);
        QVERIFY2(!token(role).isEmpty(), qPrintable(_s.error()));
        // A new store for each row, since these requests succeed: the spare item is gone after
        // "delete item", and a paid prescription can be dispensed just once.
        const Store st = store();
        const std::string before = stored(st);
        const auto [code, said] = send(role, route, st);
        QVERIFY2(code == 200, qPrintable(said));
        // A status of 200 alone would not show that anything was written. After "adjust", for
        // example, the batch reads 19 instead of 20.
        QVERIFY(stored(st) != before);
    }

    void readersStillRead_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("path");
        for (const char* role : {"DOCTOR", "THEATRE_ASSISTANT", "ANAESTHESIOLOGIST"})
            for (const char* p :
                 {"/api/items", "/api/items/%i", "/api/inventory?site_id=%s",
                  "/api/inventory/alerts?site_id=%s", "/api/inventory/reorder-alerts?site_id=%s",
                  "/api/stock-movements?item_id=%i", "/api/pharmacy/dispense-queue",
                  "/api/suppliers", "/api/purchase-orders", "/api/prescription-items"})
                QTest::newRow(qPrintable(QString(role) + " " + p)) << QString(role) << QString(p);
    }
    void readersStillRead() {
        QFETCH(QString, role);
        QFETCH(QString, path);
        static const Store st = store();
        // The rows hold placeholders because the item's id is known only once store() has run.
        path.replace("%s", _s.siteId).replace("%i", id(st.item));
        // A refusal would throw here instead of returning an object.
        QVERIFY(_s.request("GET", path, nullptr, token(role)).is_object());
    }
};

QTEST_GUILESS_MAIN(TestPharmacyRoles)
#include "test_pharmacy_roles.moc"
