// Dispensing as the money and the stock see it, over HTTP: a dispensation hands over only the
// billed and paid items its lines name, never more than was billed, and takes their stock; a
// prescription billed after the visit's first invoice is paid goes onto a new invoice of the
// visit; un-billing goes through the invoice rules; a return puts back only what left.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDate>
#include <QtTest>
#include <map>

class TestDispensingMoney : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _doctor, _pharmacist;
    int _made = 0;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    static QString idOf(const Json& v) { return QString::fromStdString(v.get<std::string>()); }
    std::string site() const { return _s.siteId.toStdString(); }
    std::string tag() { return std::to_string(++_made); }

    Json post(const QString& path, const Json& body, const QString& token = {}) {
        return _s.request("POST", path, body, token);
    }
    Json get(const QString& path) { return _s.request("GET", path); }
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }

    // A catalogue item with one batch of stock (none when qty is 0).
    Json drug(const std::string& name, int qty, int expiresInDays = 300) {
        const std::string t = tag();
        const Json it = post("/api/items", {{"name", name}, {"sku", "DM-" + t}});
        if (qty > 0)
            post("/api/inventory",
                 {{"itemId", it["id"]},
                  {"batchNo", "B" + t},
                  {"qtyOnHand", qty},
                  {"expiryDate",
                   QDate::currentDate().addDays(expiresInDays).toString(Qt::ISODate).toStdString()},
                  {"siteId", site()}});
        return it;
    }
    Json batchOf(const Json& it, int n = 0) {
        return get("/api/inventory?item_id=" + id(it))["data"][static_cast<std::size_t>(n)];
    }
    double onHand(const Json& it) {
        double total = 0;
        const Json batches = get("/api/inventory?item_id=" + id(it));
        for (const auto& b : batches["data"])
            total += b["qtyOnHand"].get<double>();
        return total;
    }
    Json visit() {
        const Json p = post("/api/patients",
                            {{"firstName", "Dm" + tag()}, {"lastName", "Ocen"}, {"sex", "F"}});
        return post("/api/visits", {{"patientId", p["id"]}, {"siteId", site()}});
    }
    Json prescribe(const Json& v, const Json& it, const Json& qty, int price = 1000) {
        return post("/api/prescription-items",
                    {{"visitId", v["id"]},
                     {"drugName", it["name"]},
                     {"quantity", qty},
                     {"unitPrice", std::to_string(price)},
                     {"inventoryItemId", it["id"]}},
                    _doctor);
    }
    Json bill(const Json& rx) {
        return post("/api/prescription-items/" + id(rx) + "/bill", Json::object(), _pharmacist);
    }
    Json rx(const Json& r) { return get("/api/prescription-items/" + id(r)); }
    // Two doses of Salbutamol marked billed while the visit had no invoice, as stored before
    // billing linked them; gives {id}.
    Json billedWithoutInvoice(const Json& v, const Json& it) {
        const Json made = post("/api/test/dashboard/prescription-items/bulk",
                               {{"count", 1},
                                {"doc",
                                 {{"visitId", v["id"]},
                                  {"patientId", v["patientId"]},
                                  {"siteId", site()},
                                  {"drugName", "Salbutamol"},
                                  {"itemId", it["id"]},
                                  {"quantity", 2},
                                  {"unitPrice", 800},
                                  {"status", "BILLED"},
                                  {"billedWithoutInvoice", true}}}});
        return {{"id", made["first"]}};
    }
    Json invoice(const Json& invoiceId) { return get("/api/invoices/" + idOf(invoiceId)); }
    void payAll(const Json& invoiceId) {
        const Json inv = invoice(invoiceId);
        post("/api/invoices/" + idOf(invoiceId) + "/payments",
             {{"amount", inv["balance"]}, {"method", "CASH"}});
    }
    QString dispensations(const Json& v) { return "/api/visits/" + id(v) + "/dispensations"; }
    Json dispense(const Json& v, const Json& lines) {
        return post(dispensations(v), {{"items", lines}}, _pharmacist);
    }
    Json queueRow(const Json& v) {
        const Json queue = get("/api/pharmacy/dispense-queue");
        for (const auto& row : queue["data"])
            if (row["id"] == v["id"])
                return row;
        return nullptr;
    }
    // Everything a dispensation could change on the visit.
    std::string stored(const Json& v, const std::vector<Json>& items) {
        Json all = Json::array(
            {get("/api/visits/" + id(v)), get("/api/prescription-items?visit_id=" + id(v))});
        for (const auto& it : items)
            all.push_back(get("/api/inventory?item_id=" + id(it)));
        return all.dump();
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1"); // an item stored as an older release kept it
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        _pharmacist = _s.signIn("PHARMACIST");
        QVERIFY(!_doctor.isEmpty() && !_pharmacist.isEmpty());
    }

    // Two drugs billed and paid: handing over one marks only that one and takes only its stock.
    void twoDrugVisit() {
        const Json a = drug("Amoxicillin 250", 10), b = drug("Zinc 20", 10);
        const Json v = visit();
        const Json ra = prescribe(v, a, 3), rb = prescribe(v, b, 2);
        const Json billed = bill(ra);
        bill(rb);
        QCOMPARE(rx(rb)["invoiceId"], billed["invoiceId"]);
        QCOMPARE(invoice(billed["invoiceId"])["totalAmount"], Json(5000));
        payAll(billed["invoiceId"]);

        // The stock tab's manual dispensation names one item.
        post(dispensations(v), {{"itemsJson", {{{"itemId", a["id"]}, {"qty", 3}}}}}, _pharmacist);
        QCOMPARE(rx(ra)["status"], Json("DISPENSED"));
        QCOMPARE(rx(rb)["status"], Json("BILLED"));
        QCOMPARE(onHand(a), 7.0);
        QCOMPARE(onHand(b), 10.0);
        const Json row = queueRow(v);
        QCOMPARE(row["source"], Json("invoice"));
        QCOMPARE(row["isDispensed"], Json(false));
        QCOMPARE(row["billedPrescriptions"].size(), std::size_t(1));
        QCOMPARE(row["billedPrescriptions"][0]["id"], rb["id"]);

        // "Dispense All" of what is left hands over the second.
        dispense(v,
                 {{{"name", b["name"]}, {"itemName", b["name"]}, {"itemId", b["id"]}, {"qty", 2}}});
        QCOMPARE(rx(rb)["status"], Json("DISPENSED"));
        QCOMPARE(onHand(b), 8.0);
        QVERIFY(queueRow(v).is_null());
        const Json closed = get("/api/visits/" + id(v));
        QCOMPARE(closed["isDispensed"], Json(true));
        QCOMPARE(closed["dispensations"].size(), std::size_t(2));
        QCOMPARE(closed["dispensations"][0]["lines"][0]["qty"], Json(3));
        QCOMPARE(closed["dispensations"][0]["prescriptionItemIds"], Json::array({ra["id"]}));
    }

    // A typed drug with no stock item is handed over outside stock and says so: on the
    // prescription's list, the queue, the dispensation and its line, while a linked drug of the
    // same visit and an unlinked one of a catalogue item's exact name are taken from stock.
    void outsideStockSaidSo() {
        const Json linked = drug("Ibuprofen 200", 10), named = drug("Cetirizine 10", 10);
        const Json v = visit();
        const Json rl = prescribe(v, linked, 2);
        const auto typed = [&](const char* name) {
            return post(
                "/api/prescription-items",
                {{"visitId", v["id"]}, {"drugName", name}, {"quantity", 1}, {"unitPrice", "500"}},
                _doctor);
        };
        const Json rt = typed("Herbal syrup"), rn = typed("cetirizine 10");
        for (const Json& r : {rl, rt, rn})
            bill(r);
        payAll(rx(rl)["invoiceId"]);
        std::map<std::string, Json> flags;
        const Json listed = get("/api/prescription-items?visit_id=" + id(v));
        for (const auto& r : listed["data"])
            flags[r["drugName"].get<std::string>()] = r["outsideStock"];
        QCOMPARE(flags["Ibuprofen 200"], Json(false));
        QCOMPARE(flags["Herbal syrup"], Json(true));
        QCOMPARE(flags["cetirizine 10"], Json(false));
        std::map<std::string, Json> queued;
        const Json row = queueRow(v);
        for (const auto& r : row["billedPrescriptions"])
            queued[r["drugName"].get<std::string>()] = r["outsideStock"];
        QCOMPARE(queued["Herbal syrup"], Json(true));
        QCOMPARE(queued["Ibuprofen 200"], Json(false));

        const Json d =
            dispense(v, {{{"name", "Paracetamol 500"}, {"itemId", linked["id"]}, {"qty", 2}},
                         {{"name", "Herbal syrup"}, {"qty", 1}},
                         {{"name", "cetirizine 10"}, {"qty", 1}}});
        QCOMPARE(d["outsideStock"], Json::array({"Herbal syrup"}));
        QCOMPARE(d["lines"][0]["outsideStock"], Json(false));
        QCOMPARE(d["lines"][1]["outsideStock"], Json(true));
        QCOMPARE(d["lines"][1]["batches"], Json::array());
        QCOMPARE(onHand(linked), 8.0);
        QCOMPARE(onHand(named), 9.0);
        QCOMPARE(rx(rt)["status"], Json("DISPENSED"));
        QCOMPARE(rx(rt)["dispensedOutsideStock"], Json(true));
        QVERIFY(!rx(rl).contains("dispensedOutsideStock"));
    }

    // Consultation first: the drug billed after the visit's invoice is paid goes onto a new
    // invoice of the visit, and waits for that one to be paid.
    void prescriptionBilledAfterThePaidInvoice() {
        const Json it = drug("Metronidazole 400", 20);
        const Json v = visit();
        const Json first = post("/api/invoices", {{"visitId", v["id"]}});
        post("/api/invoices/" + id(first) + "/items",
             {{"description", "Consultation"}, {"unitPrice", 5000}});
        payAll(first["id"]);
        QCOMPARE(invoice(first["id"])["status"], Json("PAID"));

        const Json r = prescribe(v, it, 4, 500);
        const Json billed = bill(r);
        QCOMPARE(billed["status"], Json("BILLED"));
        QVERIFY(billed["invoiceId"].is_string() && billed["invoiceId"] != first["id"]);
        const Json second = invoice(billed["invoiceId"]);
        QCOMPARE(second["visitId"], v["id"]);
        QCOMPARE(second["totalAmount"], Json(2000));
        QCOMPARE(second["items"][0]["prescriptionItemId"], r["id"]);
        const Json paidOne = invoice(first["id"]);
        QCOMPARE(paidOne["totalAmount"], Json(5000));
        QCOMPARE(paidOne["status"], Json("PAID"));

        // The queue waits for the new invoice, and so does a dispensation.
        QCOMPARE(queueRow(v)["source"], Json("prescription"));
        QCOMPARE(queueRow(v)["invoice"]["id"], billed["invoiceId"]);
        const std::string before = stored(v, {it});
        const auto [code, message] = refusal(
            "POST", dispensations(v),
            {{"items", {{{"name", it["name"]}, {"itemId", it["id"]}, {"qty", 4}}}}}, _pharmacist);
        QCOMPARE(code, 409);
        QCOMPARE(message, QStringLiteral("Metronidazole 400 is not paid for yet: the cashier "
                                         "collects its invoice first."));
        QCOMPARE(stored(v, {it}), before);

        payAll(billed["invoiceId"]);
        QCOMPARE(queueRow(v)["source"], Json("invoice"));
        dispense(v, {{{"name", it["name"]}, {"itemId", it["id"]}, {"qty", 4}}});
        QCOMPARE(rx(r)["status"], Json("DISPENSED"));
        QCOMPARE(onHand(it), 16.0);

        // The "Dispense" fallback marks billed through the invoice rules too, never without one.
        const Json more = prescribe(v, it, 1, 700);
        const Json marked = _s.request("PATCH", "/api/prescription-items/" + id(more),
                                       {{"status", "BILLED"}}, _pharmacist);
        QCOMPARE(marked["status"], Json("BILLED"));
        QVERIFY(marked["invoiceId"].is_string());
        QCOMPARE(invoice(marked["invoiceId"])["totalAmount"], Json(700));
        QCOMPARE(get("/api/visits/" + id(v))["invoices"].size(), std::size_t(3));
    }

    // An item marked billed while the visit had no invoice (as the old "Dispense" fallback
    // left it) waits for payment, and goes onto the invoice the pharmacy bills next.
    void itemBilledWithoutInvoiceIsLinked() {
        const Json it = drug("Salbutamol", 10);
        const Json v = visit();
        const Json old = billedWithoutInvoice(v, it);
        QCOMPARE(queueRow(v)["source"], Json("prescription"));
        const auto [code, message] = refusal(
            "POST", dispensations(v),
            {{"items", {{{"name", "Salbutamol"}, {"itemId", it["id"]}, {"qty", 2}}}}}, _pharmacist);
        QCOMPARE(code, 409);
        QVERIFY2(message.contains("not paid for yet"), qPrintable(message));

        const Json billed = bill(prescribe(v, it, 1, 800));
        const Json linked = rx(old);
        QCOMPARE(linked["invoiceId"], billed["invoiceId"]);
        QCOMPARE(invoice(billed["invoiceId"])["totalAmount"], Json(2400));
        payAll(billed["invoiceId"]);
        QCOMPARE(queueRow(v)["source"], Json("invoice"));
        dispense(v, {{{"name", "Salbutamol"}, {"itemId", it["id"]}, {"qty", 3}}});
        QCOMPARE(rx(old)["status"], Json("DISPENSED"));
        QCOMPARE(onHand(it), 7.0);

        // The cashier raising the visit's first invoice takes the waiting item onto it too.
        const Json later = visit();
        const Json waiting = billedWithoutInvoice(later, it);
        const Json raised = post("/api/invoices", {{"visitId", later["id"]}});
        QCOMPARE(rx(waiting)["invoiceId"], raised["id"]);
        QCOMPARE(raised["totalAmount"], Json(1600));
    }

    // An item not paid for is not handed over, whatever the road; nothing changes.
    void unpaidItemRefused() {
        struct Case {
            const char* name;
            const char* state; // pending, unpaid, part-paid
        };
        for (const Case& c :
             {Case{"pending", "pending"}, Case{"unpaid", "unpaid"}, Case{"part-paid", "part"}}) {
            const Json it = drug(std::string("Cotrim ") + c.name, 10);
            const Json v = visit();
            const Json r = prescribe(v, it, 2);
            if (std::string(c.state) != "pending") {
                const Json billed = bill(r);
                if (std::string(c.state) == "part")
                    post("/api/invoices/" + idOf(billed["invoiceId"]) + "/payments",
                         {{"amount", 500}, {"method", "CASH"}});
            }
            const std::string before = stored(v, {it});
            for (const Json& body :
                 {Json{{"items", {{{"name", it["name"]}, {"itemId", it["id"]}, {"qty", 1}}}}},
                  Json{{"itemsJson", {{{"itemId", it["id"]}, {"qty", 1}}}}}}) {
                const auto [code, message] = refusal("POST", dispensations(v), body, _pharmacist);
                QCOMPARE(code, 409);
                QVERIFY2(message.contains(QStringLiteral("Cotrim ") + c.name), qPrintable(message));
                QCOMPARE(stored(v, {it}), before);
            }
        }
    }

    // Never more than was billed less what was handed over already; a part is handed over and
    // the rest later.
    void overDispensingRefused() {
        const Json it = drug("Paracetamol 500", 30);
        const Json other = drug("Not prescribed", 30);
        const Json v = visit();
        const Json r = prescribe(v, it, 5);
        payAll(bill(r)["invoiceId"]);
        const Json line = {{"name", it["name"]}, {"itemId", it["id"]}};
        auto with = [&](const Json& base, int qty) {
            Json l = base;
            l["qty"] = qty;
            return l;
        };
        struct Case {
            Json lines;
            QString message;
        };
        const std::vector<Case> refused = {
            {Json::array({with(line, 6)}),
             "At most 5 of Paracetamol 500 can be handed over: that is what was billed less what "
             "was handed over already."},
            {Json::array({with(line, 3), with(line, 3)}),
             "At most 2 of Paracetamol 500 can be handed over: that is what was billed less what "
             "was handed over already."},
            {Json::array({with(line, 1), with({{"itemId", other["id"]}}, 1)}),
             "Not prescribed is not a billed prescription of this visit."},
            {Json::array({with({{"name", "Aspirin"}}, 1)}),
             "Aspirin is not a billed prescription of this visit."}};
        const std::string before = stored(v, {it, other});
        for (const Case& c : refused) {
            const auto [code, message] =
                refusal("POST", dispensations(v), {{"items", c.lines}}, _pharmacist);
            QCOMPARE(code, 400);
            QCOMPARE(message, c.message);
            QCOMPARE(stored(v, {it, other}), before);
        }

        // Three now: still billed, two left, the queue offers the two.
        dispense(v, Json::array({with(line, 3)}));
        QCOMPARE(rx(r)["status"], Json("BILLED"));
        QCOMPARE(rx(r)["dispensedQty"], Json(3));
        QCOMPARE(queueRow(v)["billedPrescriptions"][0]["quantity"], Json(2));
        QCOMPARE(queueRow(v)["isDispensed"], Json(false));
        const auto [code, message] = refusal(
            "POST", dispensations(v), {{"items", Json::array({with(line, 3)})}}, _pharmacist);
        QCOMPARE(code, 400);
        QVERIFY(message.startsWith("At most 2 of Paracetamol 500"));
        // Named by the drug's name alone, as a prescription line without a catalogue item is.
        dispense(v, Json::array({with({{"name", "paracetamol 500"}}, 2)}));
        QCOMPARE(rx(r)["status"], Json("DISPENSED"));
        QCOMPARE(onHand(it), 25.0);
        QCOMPARE(onHand(other), 30.0);
    }

    // Billed and paid, but the stock in date is short: refused, nothing taken.
    void shortStockRefused() {
        const Json it = drug("Artemether", 3);
        const Json late = post(
            "/api/inventory",
            {{"itemId", it["id"]},
             {"batchNo", "EXP-" + tag()},
             {"qtyOnHand", 10},
             {"expiryDate", QDate::currentDate().addDays(-2).toString(Qt::ISODate).toStdString()},
             {"siteId", site()}});
        const Json v = visit();
        const Json r = prescribe(v, it, 6);
        payAll(bill(r)["invoiceId"]);
        const std::string before = stored(v, {it});
        const auto [code, message] = refusal(
            "POST", dispensations(v),
            {{"items", {{{"name", it["name"]}, {"itemId", it["id"]}, {"qty", 6}}}}}, _pharmacist);
        QCOMPARE(code, 409);
        QVERIFY2(message.contains("3 available"), qPrintable(message));
        QCOMPARE(stored(v, {it}), before);
        QCOMPARE(get("/api/inventory/" + id(late))["qtyOnHand"], Json(10));
    }

    // Un-billing and cancelling go through the invoice rules: refused while the payment would
    // be left uncovered, and on a paid invoice.
    void unbillKeepsPaymentsCovered() {
        const Json it = drug("Ciprofloxacin", 10);
        const Json v = visit();
        const Json inv = post("/api/invoices", {{"visitId", v["id"]}});
        post("/api/invoices/" + id(inv) + "/items",
             {{"description", "Consultation"}, {"unitPrice", 5000}});
        const Json r = prescribe(v, it, 2);
        QCOMPARE(bill(r)["invoiceId"], inv["id"]);
        post("/api/invoices/" + id(inv) + "/payments", {{"amount", 6000}, {"method", "CASH"}});
        const QString path = "/api/prescription-items/" + id(r);
        const std::string before = invoice(inv["id"]).dump() + rx(r).dump();
        for (const auto& [method, suffix, body] :
             {std::tuple{"POST", "/unbill", Json(nullptr)},
              {"DELETE", "", Json{{"cancellationReason", "Declined"}}}}) {
            const auto [code, message] = refusal(method, path + suffix, body, _pharmacist);
            QCOMPARE(code, 409);
            QVERIFY2(message.contains("Refund the payment first"), qPrintable(message));
            QCOMPARE(invoice(inv["id"]).dump() + rx(r).dump(), before);
        }
        // Covered by the rest: the line comes off.
        const Json r2 = prescribe(v, it, 1, 300);
        bill(r2);
        post("/api/prescription-items/" + id(r2) + "/unbill", nullptr, _pharmacist);
        QCOMPARE(invoice(inv["id"])["totalAmount"], Json(7000));
        QCOMPARE(rx(r2)["status"], Json("PENDING"));
    }

    // A return puts back what the item's dispensing took, into the batches it came from, and
    // nothing for a drug that never left the stock.
    void returnsPutBackOnlyWhatLeft() {
        const Json it = drug("Fluconazole", 2, 30); // the earlier expiry goes first
        post("/api/inventory",
             {{"itemId", it["id"]},
              {"batchNo", "LATE-" + tag()},
              {"qtyOnHand", 10},
              {"expiryDate", QDate::currentDate().addDays(400).toString(Qt::ISODate).toStdString()},
              {"siteId", site()}});
        const Json v = visit();
        const Json r = prescribe(v, it, 4);
        payAll(bill(r)["invoiceId"]);
        dispense(v, {{{"name", it["name"]}, {"itemId", it["id"]}, {"qty", 4}}});
        auto qtys = [&] {
            std::map<std::string, double> out;
            const Json batches = get("/api/inventory?item_id=" + id(it));
            for (const auto& b : batches["data"])
                out[b["batchNo"].get<std::string>().substr(0, 4)] = b["qtyOnHand"].get<double>();
            return out;
        };
        QCOMPARE(qtys()["LATE"], 8.0);
        auto accept = [&](const Json& rxItem, int qty, const Json& itemId) {
            const Json ret = post("/api/pharmacy/returns",
                                  {{"prescriptionItemId", rxItem["id"]},
                                   {"patientId", rxItem["patientId"]},
                                   {"itemId", itemId},
                                   {"quantityReturned", qty},
                                   {"reason", "Not needed"}},
                                  _pharmacist);
            _s.request("PATCH", "/api/pharmacy/returns/" + id(ret), {{"status", "ACCEPTED"}},
                       _pharmacist);
        };
        QCOMPARE(
            refusal(
                "POST", "/api/pharmacy/returns",
                {{"prescriptionItemId", r["id"]}, {"quantityReturned", 5}, {"reason", "Too many"}},
                _pharmacist)
                .first,
            400);
        accept(r, 3, it["id"]);
        QCOMPARE(onHand(it), 11.0);
        QCOMPARE(qtys()["LATE"], 9.0);
        QCOMPARE(rx(r)["status"], Json("RETURNED"));

        // A drug outside the catalogue left no stock: its return names a stocked item in vain.
        const Json v2 = visit();
        const Json free = post("/api/prescription-items",
                               {{"visitId", v2["id"]},
                                {"drugName", "Herbal syrup"},
                                {"quantity", 2},
                                {"unitPrice", "400"}},
                               _doctor);
        payAll(bill(free)["invoiceId"]);
        dispense(v2, {{{"name", "Herbal syrup"}, {"qty", 2}}});
        QCOMPARE(rx(free)["status"], Json("DISPENSED"));
        const double stock = onHand(it);
        accept(free, 2, it["id"]);
        QCOMPARE(onHand(it), stock);
        QCOMPARE(rx(free)["status"], Json("RETURNED"));
    }

    // The pharmacy's own routes take whole quantities of 1 or more.
    void quantitiesAreWholeNumbers() {
        const Json it = drug("Ibuprofen 200", 5);
        const Json v = visit();
        const Json r = prescribe(v, it, 2);
        const QString path = "/api/prescription-items/" + id(r);
        for (const Json& bad : {Json("abc"), Json("-3"), Json("0"), Json(0), Json(2.5), Json("1e2"),
                                Json("0x10"), Json(""), Json(nullptr)}) {
            QCOMPARE(refusal("POST", "/api/prescription-items",
                             {{"visitId", v["id"]}, {"drugName", "X"}, {"quantity", bad}}, _doctor)
                         .first,
                     400);
            QCOMPARE(refusal("POST", "/api/visits/" + id(v) + "/prescriptions",
                             {{"drugName", "X"}, {"qty", bad}}, _doctor)
                         .first,
                     400);
            QCOMPARE(refusal("PATCH", path, {{"quantity", bad}}, _pharmacist).first, 400);
        }
        QCOMPARE(rx(r)["quantity"], Json(2));
        QCOMPARE(get("/api/prescription-items?visit_id=" + id(v))["data"].size(), std::size_t(1));
        QCOMPARE(_s.request("PATCH", path, {{"quantity", "3"}}, _pharmacist)["quantity"], Json(3));
    }
};

QTEST_GUILESS_MAIN(TestDispensingMoney)
#include "test_dispensing_money.moc"
