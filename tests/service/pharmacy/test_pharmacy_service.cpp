// The pharmacy's routes of the real service: the catalogue and its stock by batch, movements
// and alerts, prescription items from prescribing to billing, dispensing and returns, the
// dispense queue and its urgent flag, and adverse drug reactions.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDate>
#include <QtTest>

// Drives the pharmacy's routes of one running service through whole stories, from creating an item
// to reporting on it. The small helpers create or reread records; refusal() and status() turn an
// ApiException into a value, so that expected refusals can be compared like results.
// initTestCase() must run first, as it starts the service and fetches the role tokens the tests
// pass along. The tests share the service's data, so each makes its own items and visits and looks
// for its own rows in lists that may hold others.
class TestPharmacyService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Tokens of the roles, fetched in initTestCase(). Calls that pass none go out with an empty
    // token and may do things the pharmacist may not, such as approving an order.
    QString _doctor, _pharmacist, _cashier, _nurse;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    std::string site() const { return _s.siteId.toStdString(); }

    Json post(const QString& path, const Json& body, const QString& token = {}) {
        return _s.request("POST", path, body, token);
    }
    // The status and the sentence of a refusal; 200 when the request went through.
    std::pair<int, QString> refusal(const QString& method, const QString& path, const Json& body,
                                    const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }
    // The request is really sent: when it succeeds, the change has been made and not just tried
    // out. The order test relies on this to move an order along while checking the answer.
    int status(const QString& method, const QString& path, const Json& body,
               const QString& token = {}) {
        return refusal(method, path, body, token).first;
    }

    // Fields in extra are written over the defaults, so a caller can replace the unit or add
    // prices, levels and a site.
    Json item(const std::string& name, const std::string& sku, Json extra = Json::object()) {
        Json body = {{"name", name}, {"sku", sku}, {"unit", "tablet"}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return post("/api/items", body);
    }
    // The reply is the batch as received; pass it to batch() to learn what is left of it later.
    Json receive(const Json& it, int qty, const std::string& expiry, const std::string& batch) {
        return post("/api/inventory", {{"itemId", it["id"]},
                                       {"batchNo", batch},
                                       {"qtyOnHand", qty},
                                       {"expiryDate", expiry},
                                       {"siteId", site()}});
    }
    // Asks the service again, because the reply kept from receive() does not follow later
    // movements.
    Json batch(const Json& b) { return _s.request("GET", "/api/inventory/" + id(b)); }
    // A date relative to today, so the tests do not age: day(-1) is already expired, day(60) is
    // still good.
    std::string day(int offset) {
        return QDate::currentDate().addDays(offset).toString(Qt::ISODate).toStdString();
    }
    // A new patient and visit for each call, which keeps one test's prescriptions and invoices out
    // of another's.
    Json visitFor(const char* first) {
        const Json p =
            post("/api/patients", {{"firstName", first}, {"lastName", "Okot"}, {"sex", "M"}});
        return post("/api/visits", {{"patientId", p["id"]}, {"siteId", site()}});
    }
    // Prescribes as the doctor at a unit price of 1000, sent as text. That price is billed
    // whatever the item's own selling price is.
    Json prescribe(const Json& v, const Json& it, int qty) {
        return post("/api/prescription-items",
                    {{"visitId", v["id"]},
                     {"drugName", it["name"]},
                     {"dosage", "500 mg"},
                     {"duration", "5 days"},
                     {"quantity", qty},
                     {"unitPrice", "1000"},
                     {"inventoryItemId", it["id"]}},
                    _doctor);
    }
    // The prescription item as it stands now; use it after any step that changes the status.
    Json rx(const Json& r) { return _s.request("GET", "/api/prescription-items/" + id(r)); }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so that it is in the environment when the service comes up. The last
        // test posts to a route under /api/test to fill that queue.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1"); // the seeded verification queue
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        _pharmacist = _s.signIn("PHARMACIST");
        _cashier = _s.signIn("CASHIER");
        _nurse = _s.signIn("NURSE");
        QVERIFY(!_doctor.isEmpty() && !_pharmacist.isEmpty() && !_cashier.isEmpty());
    }

    // Numbers may arrive as text from a form. The item must come back with real numbers, blanks
    // must not turn into zero, and one SKU must belong to one item.
    void itemsKeepNumbersAndUniqueSkus() {
        const Json a = item("Amoxicillin 500mg", "AMX-1",
                            {{"sellingPrice", "25.0"}, {"reorderLevel", "6"}, {"costPrice", ""}});
        // The text "25.0" was sent; a text in the reply would not equal the number 25.
        QCOMPARE(a["sellingPrice"], Json(25));
        QCOMPARE(a["reorderLevel"], Json(6));
        // A blank price on a new item leaves the field out altogether, whereas blanking it in an
        // edit, further down, gives null.
        QVERIFY(!a.contains("costPrice"));
        QCOMPARE(a["itemType"], Json("DRUG"));
        // One bad field at a time: a word for a price, a fraction for a level, a word for the
        // keeping unit and a negative cost. No SKU is sent, so the refusal cannot come from a
        // clash.
        for (const auto& [field, value] : {std::pair{"sellingPrice", Json("abc")},
                                           {"reorderLevel", Json("2.5")},
                                           {"keepingUnit", Json("x")},
                                           {"costPrice", Json(-1)}})
            QCOMPARE(status("POST", "/api/items", {{"name", "Bad"}, {field, value}}), 400);
        const auto [code, message] =
            refusal("POST", "/api/items", {{"name", "Other"}, {"sku", "AMX-1"}});
        QCOMPARE(code, 409);
        QVERIFY(message.contains("SKU"));
        // An edit is held to the same rule as a new item: it cannot take over a SKU in use.
        QCOMPARE(status("PATCH", "/api/items/" + id(item("Other", "OTH-1")), {{"sku", "AMX-1"}}),
                 409);
        // Sending an item's own SKU back with an edit is no clash, so a form may submit all its
        // fields.
        const Json edited =
            _s.request("PATCH", "/api/items/" + id(a), {{"sellingPrice", ""}, {"sku", "AMX-1"}});
        QVERIFY(edited["sellingPrice"].is_null());

        // Searches and types; clinic-wide items show at every site, a site's own only there.
        item("Glove box", "GLV-1", {{"itemType", "LAB_SUPPLY"}, {"siteId", "elsewhere"}});
        // Gives the names in the order of the reply. Comparing with a list of one name therefore
        // also shows that nothing else matched.
        auto names = [&](const QString& query) {
            QStringList out;
            const Json reply = _s.request("GET", "/api/items?" + query);
            for (const auto& r : reply["data"])
                out << QString::fromStdString(r["name"].get<std::string>());
            return out;
        };
        // The search ignores case and matches part of the name.
        QCOMPARE(names("q=amox"), QStringList{"Amoxicillin 500mg"});
        QCOMPARE(names("item_type=LAB_SUPPLY"), QStringList{"Glove box"});
        QVERIFY(names("site_id=" + _s.siteId).contains("Amoxicillin 500mg"));
        QVERIFY(!names("site_id=" + _s.siteId).contains("Glove box"));
        // Both filters apply together: the clinic-wide drug would show at this site too, but the
        // type leaves it out.
        QCOMPARE(names("site_id=elsewhere&item_type=LAB_SUPPLY"), QStringList{"Glove box"});
        QCOMPARE(names("q=amo&limit=1").size(), 1);
        QCOMPARE(status("POST", "/api/items", {{"name", "X"}}, _cashier), 403);
    }

    // Follows one item through receipts, refused and accepted movements, the log and the alerts.
    // The on-hand total runs 8, 13, 6 and finally 8, and the later checks depend on it.
    void movementsKeepBatchesAboveZero() {
        const Json it = item("Paracetamol", "PCM-1", {{"reorderLevel", 10}});
        // A receipt without a site goes to the first site.
        const Json b1 = post("/api/inventory", {{"itemId", it["id"]},
                                                {"batchNo", "B-LATE"},
                                                {"qtyOnHand", "8"},
                                                {"expiryDate", day(200)}});
        // The receipt named no site, and its quantity was sent as the text "8".
        QCOMPARE(b1["siteId"], Json(site()));
        QCOMPARE(b1["qtyOnHand"], Json(8));
        // Received second but expiring first, so a removal by order of receipt would give other
        // numbers below than one by expiry.
        const Json b2 = receive(it, 5, day(30), "B-SOON");
        // Zero, a negative, a fraction and a word: a movement needs a whole quantity above zero,
        // its direction coming from the type and not from a sign.
        for (const Json& bad : {Json(0), Json(-3), Json(2.5), Json("two")})
            QCOMPARE(status("POST", "/api/stock-movements",
                            {{"itemId", it["id"]},
                             {"type", "ADJUSTMENT_MINUS"},
                             {"qty", bad},
                             {"siteId", site()}}),
                     400);
        // Dates are taken as year-month-day; another layout is refused, not guessed at.
        QCOMPARE(status("POST", "/api/inventory",
                        {{"itemId", it["id"]}, {"qtyOnHand", 3}, {"expiryDate", "31/12/2030"}}),
                 400);
        QCOMPARE(status("POST", "/api/stock-movements",
                        {{"itemId", it["id"]}, {"type", "SIDEWAYS"}, {"qty", 1}}),
                 400);
        // The two batches hold 8 + 5 = 13, so 14 is one too many. The refusal tells how many there
        // are and takes nothing, as the next totals show.
        const auto [code, message] = refusal(
            "POST", "/api/stock-movements",
            {{"itemId", it["id"]}, {"type", "ADJUSTMENT_MINUS"}, {"qty", 14}, {"siteId", site()}});
        QCOMPARE(code, 409);
        QVERIFY(message.contains("13 available"));
        // Removals take the earliest expiry first.
        const Json moved = post("/api/stock-movements",
                                {{"itemId", it["id"]},
                                 {"type", "ADJUSTMENT_MINUS"},
                                 {"qty", 7},
                                 {"reason", "Broken"},
                                 {"siteId", site()}},
                                _pharmacist);
        // 13 - 7 = 6. B-SOON gives its 5 and is emptied, then B-LATE gives the other 2 and falls
        // from 8 to 6.
        QCOMPARE(moved["onHand"], Json(6));
        QCOMPARE(batch(b2)["qtyOnHand"], Json(0));
        QCOMPARE(batch(b1)["qtyOnHand"], Json(6));
        post("/api/stock-movements",
             {{"itemId", it["id"]}, {"type", "ADJUSTMENT_PLUS"}, {"qty", 2}, {"siteId", site()}});
        const Json log =
            _s.request("GET", "/api/stock-movements?item_id=" + id(it) + "&site_id=" + _s.siteId);
        // The removal of 7 drew on two batches and is logged once for each. The refused movements
        // left no entry.
        QCOMPARE(log["data"].size(), std::size_t(5)); // two receipts, two removals, one addition
        // The entry must carry the reason given and the name of whoever made the movement, so a
        // removal can be traced to a person.
        bool byPharmacist = false;
        for (const auto& m : log["data"])
            byPharmacist = byPharmacist || (m["type"] == Json("ADJUSTMENT_MINUS") &&
                                            m["reason"] == Json("Broken") &&
                                            m["byName"].get<std::string>().size() > 0);
        QVERIFY(byPharmacist);

        // 8 on hand at a reorder level of 10: an alert, in both spellings.
        bool alerted = false;
        const Json reorder =
            _s.request("GET", "/api/inventory/reorder-alerts?site_id=" + _s.siteId);
        for (const auto& a : reorder["data"])
            if (a["itemId"] == it["id"]) {
                alerted = true;
                QCOMPARE(a["current_stock"], Json(8));
                QCOMPARE(a["reorder_level"], Json(10));
                // Twelve more would bring the 8 on hand to 20, twice the reorder level.
                QCOMPARE(a["reorder_qty"], Json(12));
            }
        QVERIFY(alerted);
        // This reply groups its rows by kind under names such as lowStock, not under data like the
        // other lists.
        const Json alerts = _s.request("GET", "/api/inventory/alerts?site_id=" + _s.siteId);
        bool low = false;
        for (const auto& a : alerts["lowStock"])
            low = low || a["itemId"] == it["id"];
        QVERIFY(low);

        // An item with stock stays; without stock it goes.
        QCOMPARE(status("DELETE", "/api/items/" + id(it), nullptr), 409);
        // Never received, so nothing stands in the way of deleting it; reading it afterwards gives
        // 404.
        const Json empty = item("Unused", "UNU-1");
        _s.request("DELETE", "/api/items/" + id(empty));
        QCOMPARE(status("GET", "/api/items/" + id(empty), nullptr), 404);
    }

    // One prescription from pending through billed, paid and dispensed to returned. Each step
    // needs the state the one before it left, so the order of the blocks cannot be changed.
    void billingDispensingAndReturns() {
        const Json it = item("Cotrimoxazole", "CTX-1", {{"sellingPrice", 500}});
        // Expired yesterday. Of the 29 received in all, 24 can be handed out; these 5 must stay
        // where they are, though they have the earliest date.
        const Json old = receive(it, 5, day(-1), "EXPIRED");
        const Json soon = receive(it, 4, day(60), "SOON");
        const Json late = receive(it, 20, day(300), "LATE");
        const Json v = visitFor("Jonah");
        // Six is more than the 4 in the SOON batch, so dispensing has to go on into the LATE one.
        const Json r = prescribe(v, it, 6);
        QCOMPARE(r["status"], Json("PENDING"));
        // Sent as inventoryItemId, read back as itemId.
        QCOMPARE(r["itemId"], it["id"]);

        // The pending list of the site for the last days, with the patient and the visit.
        const QString from = QString::fromUtf8(QUrl::toPercentEncoding(
            QDateTime::currentDateTimeUtc().addDays(-30).toString(Qt::ISODateWithMs)));
        // The start time is percent-encoded because it contains colons and goes into the query
        // string.
        const Json pending = _s.request("GET", "/api/prescription-items?site_id=" + _s.siteId +
                                                   "&date_from=" + from);
        bool listed = false;
        // The list covers the whole site, so the row is looked up by its id and not by its
        // position.
        for (const auto& row : pending["data"])
            if (row["id"] == r["id"]) {
                listed = true;
                QCOMPARE(row["patient"]["firstName"], Json("Jonah"));
                QCOMPARE(row["visit"]["visitCode"], v["visitCode"]);
                QVERIFY(row["prescriberName"].is_string());
                QCOMPARE(row["hasSiteOverride"], Json(false));
                // With no price set for the site, the prescription's own 1000 stands, not the
                // item's 500. It is compared as text here.
                QCOMPARE(row["effectiveSitePrice"], Json("1000"));
            }
        QVERIFY(listed);
        // One unknown status spoils the whole list, even beside a valid one.
        QCOMPARE(status("GET", "/api/prescription-items?status=PENDING,LOST", nullptr), 400);
        // A plain date as the end of the range takes in that whole day: a prescription written
        // moments ago is found when both ends are today.
        const QString today = QString::fromStdString(day(0));
        QVERIFY(!_s.request("GET", "/api/prescription-items?date_from=" + today +
                                       "&date_to=" + today)["data"]
                     .empty());
        // Whatever this run prescribed is from today, so a range ending yesterday is empty.
        QVERIFY(_s.request("GET", "/api/prescription-items?date_to=" +
                                      QString::fromStdString(day(-1)))["data"]
                    .empty());

        // No invoice yet: billing raises the visit's invoice.
        const QString path = "/api/prescription-items/" + id(r);
        // Wraps the invoice's id as a record, so that id() can read it like any other.
        const Json inv = {{"id", post(path + "/bill", Json::object(), _pharmacist)["invoiceId"]}};
        Json billedInv = _s.request("GET", "/api/invoices/" + id(inv));
        QCOMPARE(billedInv["visitId"], v["id"]);
        // Six at the prescribed 1000 make 6000; the item's selling price of 500 would have made
        // 3000.
        QCOMPARE(billedInv["totalAmount"], Json(6000));
        QCOMPARE(rx(r)["status"], Json("BILLED"));
        // Un-bill takes the line off; bill again.
        post(path + "/unbill", nullptr, _pharmacist);
        // The invoice itself stays, with a total of 0, and the second billing uses it again: the
        // payment and the queue further down still go by this invoice.
        QCOMPARE(_s.request("GET", "/api/invoices/" + id(inv))["totalAmount"], Json(0));
        QCOMPARE(rx(r)["status"], Json("PENDING"));
        // A prescription back in the pending state has no line to take off, so a second un-bill
        // conflicts.
        QCOMPARE(status("POST", path + "/unbill", nullptr, _pharmacist), 409);
        post(path + "/bill", Json::object(), _pharmacist);

        // Reads the queue afresh on each call and returns this visit's row, or a null value once
        // the visit is no longer listed.
        auto queueRow = [&]() {
            const Json queue = _s.request("GET", "/api/pharmacy/dispense-queue");
            for (const auto& row : queue["data"])
                if (row["id"] == v["id"])
                    return row;
            return Json();
        };
        // Billed but not yet paid: the row comes from the prescription and lists what was billed.
        // Payment turns the source into "invoice".
        QCOMPARE(queueRow()["source"], Json("prescription"));
        QCOMPARE(queueRow()["billedPrescriptions"][0]["quantity"], Json(6));

        // Paid: the queue offers it for dispensing; a paid invoice keeps its lines.
        post("/api/invoices/" + id(inv) + "/payments", {{"amount", 6000}, {"method", "CASH"}});
        QCOMPARE(queueRow()["source"], Json("invoice"));
        QCOMPARE(queueRow()["invoice"]["invoiceNumber"], billedInv["invoiceNumber"]);
        // A prescription on a paid invoice can no longer be cancelled. One that is billed without
        // being paid can, as the next test does.
        QCOMPARE(status("DELETE", path, {{"cancellationReason", "x"}}, _pharmacist), 409);

        // More than was billed: refused, nothing taken.
        QCOMPARE(
            status("POST", "/api/visits/" + id(v) + "/dispensations",
                   {{"items", {{{"name", "Cotrimoxazole"}, {"itemId", it["id"]}, {"qty", 25}}}}},
                   _pharmacist),
            400);
        // A line of zero is refused as well. That neither refusal took stock shows in the batch
        // counts after the real dispensation.
        QCOMPARE(status("POST", "/api/visits/" + id(v) + "/dispensations",
                        {{"items", {{{"itemId", it["id"]}, {"qty", 0}}}}}, _pharmacist),
                 400);
        post("/api/visits/" + id(v) + "/dispensations",
             {{"items", {{{"name", "Cotrimoxazole"}, {"itemId", it["id"]}, {"qty", 6}}}}},
             _pharmacist);
        // The expired batch is passed over and keeps its 5. SOON gives its 4 and LATE the other 2,
        // which makes the 6 prescribed and leaves 0 and 18.
        QCOMPARE(batch(old)["qtyOnHand"], Json(5));
        QCOMPARE(batch(soon)["qtyOnHand"], Json(0));
        QCOMPARE(batch(late)["qtyOnHand"], Json(18));
        const Json done = rx(r);
        QCOMPARE(done["status"], Json("DISPENSED"));
        QVERIFY(done["dispenserName"].is_string());
        // Dispensing also marks the visit and takes it off the queue, so the same medicines are
        // not offered twice.
        QCOMPARE(_s.request("GET", "/api/visits/" + id(v))["isDispensed"], Json(true));
        QVERIFY(queueRow().is_null());
        // Everything paid for has been handed over, so even one more conflicts. The lines go under
        // itemsJson here and under items above.
        QCOMPARE(status("POST", "/api/visits/" + id(v) + "/dispensations",
                        {{"itemsJson", {{{"itemId", it["id"]}, {"qty", 1}}}}}, _pharmacist),
                 409);

        // Returns: bounded by what was dispensed; accepted puts the stock back.
        const Json ret = {{"prescriptionItemId", r["id"]},
                          {"patientId", v["patientId"]},
                          {"itemId", it["id"]},
                          {"quantityReturned", 7},
                          {"reason", "Wrong strength"}};
        // Seven back out of the 6 dispensed.
        QCOMPARE(status("POST", "/api/pharmacy/returns", ret, _pharmacist), 400);
        Json zero = ret;
        zero["quantityReturned"] = 0;
        QCOMPARE(status("POST", "/api/pharmacy/returns", zero, _pharmacist), 400);
        // This body still asks for 7, which is out of bounds, yet the answer is 403: the role is
        // settled before the quantity.
        QCOMPARE(status("POST", "/api/pharmacy/returns", ret, _cashier), 403);
        Json two = ret;
        two["quantityReturned"] = 2;
        // Left undecided for now, since the next check needs an open return.
        const Json first = post("/api/pharmacy/returns", two, _pharmacist);
        Json five = ret;
        five["quantityReturned"] = 5;
        // Five alone would fit in 6, but the open return already claims 2, and 2 + 5 = 7.
        // Undecided returns count against the limit too.
        QCOMPARE(status("POST", "/api/pharmacy/returns", five, _pharmacist), 400);
        // Now 2 + 2 = 4, within the 6.
        const Json second = post("/api/pharmacy/returns", two, _pharmacist);
        // A rejection needs a note that explains it; the same request with one goes through.
        QCOMPARE(status("PATCH", "/api/pharmacy/returns/" + id(second), {{"status", "REJECTED"}},
                        _pharmacist),
                 400);
        _s.request("PATCH", "/api/pharmacy/returns/" + id(second),
                   {{"status", "REJECTED"}, {"processedNotes", "Opened pack"}}, _pharmacist);
        _s.request("PATCH", "/api/pharmacy/returns/" + id(first), {{"status", "ACCEPTED"}},
                   _pharmacist);
        // A return is decided once. Turning an accepted one into a rejection would leave its stock
        // already put back.
        QCOMPARE(status("PATCH", "/api/pharmacy/returns/" + id(first),
                        {{"status", "REJECTED"}, {"processedNotes", "Late"}}, _pharmacist),
                 409);
        // Two of six came back, and that is enough to mark the whole prescription item as
        // returned. The reason for the return is kept in cancellationReason.
        QCOMPARE(rx(r)["status"], Json("RETURNED"));
        QCOMPARE(rx(r)["cancellationReason"], Json("Wrong strength"));
        // The accepted 2 go back to SOON, which had been emptied, and not to LATE. The rejected
        // return adds nothing.
        QCOMPARE(batch(soon)["qtyOnHand"], Json(2));
        const Json rejected = _s.request("GET", "/api/pharmacy/returns?status=REJECTED");
        QCOMPARE(rejected["data"][0]["processedNotes"], Json("Opened pack"));

        // The consumption report counts what came in, went out and came back.
        const Json report =
            _s.request("GET", "/api/reports/inventory-consumption?site_id=" + _s.siteId +
                                  "&from=" + QString::fromStdString(day(-1)) +
                                  "&to=" + QString::fromStdString(day(0)));
        bool found = false;
        for (const auto& line : report["items"])
            if (line["item_id"] == it["id"]) {
                found = true;
                // Received counts all three batches, 5 + 4 + 20 = 29, including the expired one.
                QCOMPARE(line["received_qty"], Json(29));
                QCOMPARE(line["consumed_qty"], Json(6));
                QCOMPARE(line["returned_qty"], Json(2));
                // 29 - 6 + 2 = 25, the same as the batches now hold: 5 expired, 2 in SOON and 18
                // in LATE.
                QCOMPARE(line["current_stock"], Json(25));
            }
        QVERIFY(found);
    }

    // Takes one prescription item through edit, billing, cancelling and restoring, and keeps a
    // second one pending for the bulk confirmation at the end.
    void cancelRestoreEditAndBulk() {
        const Json it = item("Ibuprofen", "IBU-1");
        receive(it, 10, day(100), "I1");
        const Json v = visitFor("Rose");
        const Json a = prescribe(v, it, 2), b = prescribe(v, it, 3);
        const QString pa = "/api/prescription-items/" + id(a);
        // Edits: whole quantities only; the fallback only from pending to billed.
        QCOMPARE(status("PATCH", pa, {{"quantity", 0}}, _pharmacist), 400);
        // An edit cannot set an item to dispensed; that status comes from dispensing or from the
        // bulk confirmation.
        QCOMPARE(status("PATCH", pa, {{"status", "DISPENSED"}}, _pharmacist), 400);
        const Json edited = _s.request(
            "PATCH", pa, {{"dosage", "400 mg"}, {"quantity", 4}, {"unitPrice", "1500.0"}},
            _pharmacist);
        QCOMPARE(edited["quantity"], Json(4));
        QCOMPARE(edited["unitPrice"], Json(1500));
        // Billing by a plain edit works once, from pending. After it the item is closed to edits,
        // so both the repeated status and the new dosage conflict.
        _s.request("PATCH", pa, {{"status", "BILLED"}}, _pharmacist);
        QCOMPARE(status("PATCH", pa, {{"status", "BILLED"}}, _pharmacist), 409);
        QCOMPARE(status("PATCH", pa, {{"dosage", "1 g"}}, _pharmacist), 409);

        // Cancel keeps the reason, the canceller and the time; restore is for pharmacy staff.
        _s.request("DELETE", pa, {{"cancellationReason", "Out of stock"}}, _pharmacist);
        const Json cancelled = rx(a);
        QCOMPARE(cancelled["status"], Json("CANCELLED"));
        QCOMPARE(cancelled["cancellationReason"], Json("Out of stock"));
        // There are no separate fields for a cancellation: its author and time are stored in
        // dispenserName and dispensedAt. A filled dispenserName alone therefore does not mean that
        // the medicine was handed over.
        QVERIFY(cancelled["dispenserName"].is_string() && cancelled["dispensedAt"].is_string());
        QCOMPARE(status("DELETE", pa, {{"cancellationReason", ""}}, _pharmacist), 409);
        QCOMPARE(status("POST", pa + "/restore", nullptr, _cashier), 403);
        post(pa + "/restore", nullptr, _pharmacist);
        // It was billed when it was cancelled, but it comes back as pending, so it has to be
        // billed again.
        QCOMPARE(rx(a)["status"], Json("PENDING"));
        QVERIFY(rx(a)["restoredByName"].is_string());

        // Bulk confirmation: a site is needed; no stock moves.
        QCOMPARE(status("POST", "/api/prescription-items/bulk-dispense", {{"siteId", nullptr}},
                        _pharmacist),
                 400);
        QCOMPARE(
            status("POST", "/api/prescription-items/bulk-dispense", {{"siteId", site()}}, _cashier),
            403);
        const Json bulk =
            post("/api/prescription-items/bulk-dispense", {{"siteId", site()}}, _pharmacist);
        // The confirmation covers the whole site, and pending items of other tests would count
        // too, so two is a lower bound. Both items here were pending and not billed.
        QVERIFY(bulk["count"].get<int>() >= 2);
        QCOMPARE(rx(b)["status"], Json("DISPENSED"));
        // The count is still the 10 received. Unlike a dispensation of a visit, this route only
        // changes the status.
        QCOMPARE(_s.request("GET", "/api/inventory?item_id=" + id(it))["data"][0]["qtyOnHand"],
                 Json(10));
    }

    // Prescribes through the visit's own route, whose fields and pricing differ from those of
    // prescribe(), then uses the visit for the urgent flag and the prescription for a reaction.
    void admissionPrescriptionsUrgentAndReactions() {
        const Json it = item("Ceftriaxone 1g", "CEF-1", {{"sellingPrice", "12000"}});
        const Json v = visitFor("Grace");
        const QString path = "/api/visits/" + id(v) + "/prescriptions";
        QCOMPARE(status("POST", path, {{"drugName", "Ceftriaxone 1g"}, {"qty", 0}}, _doctor), 400);
        // The quantity goes in as qty and comes back as quantity. The price of 1 is sent on
        // purpose, to see that it is not used.
        post(path,
             {{"drugName", "Ceftriaxone 1g"},
              {"dosage", "1 g"},
              {"frequency", "OD"},
              {"duration", nullptr},
              {"qty", 5},
              {"notes", nullptr},
              {"inventoryItemId", it["id"]},
              {"unitPrice", "1"}},
             _doctor);
        const Json list = _s.request("GET", path);
        // Just one row, so the refused prescription of quantity 0 was not stored.
        QCOMPARE(list["data"].size(), std::size_t(1));
        // The catalogue's 12000 replaces the 1 that was sent. On this route the price comes from
        // the item, while /api/prescription-items keeps the one sent to it.
        QCOMPARE(list["data"][0]["unitPrice"], Json(12000));
        QCOMPARE(list["data"][0]["quantity"], Json(5));
        QCOMPARE(list["data"][0]["status"], Json("PENDING"));

        // The urgent flag: the listed roles flip it, others are refused.
        const QString toggle = "/api/pharmacy/dispense-queue/" + id(v) + "/toggle-urgent";
        QCOMPARE(status("POST", toggle, nullptr, _cashier), 403);
        // Each call turns the flag round and answers with the new value, so two calls end where
        // they began. A call repeated by mistake would undo the first.
        QCOMPARE(post(toggle, nullptr, _nurse)["ipdPharmacyUrgent"], Json(true));
        QCOMPARE(_s.request("GET", "/api/visits/" + id(v))["ipdPharmacyUrgent"], Json(true));
        QCOMPARE(post(toggle, nullptr, _nurse)["ipdPharmacyUrgent"], Json(false));

        // Reactions: the severity is checked; a flag adds the drug to the allergies once.
        Json adr = {{"prescriptionItemId", list["data"][0]["id"]},
                    {"patientId", v["patientId"]},
                    {"drugName", "Ceftriaxone 1g"},
                    {"reactionDescription", "Rash"},
                    {"severity", "TERRIBLE"},
                    {"actionTaken", nullptr},
                    {"flagOnPatient", true}};
        QCOMPARE(status("POST", "/api/adverse-drug-reactions", adr, _pharmacist), 400);
        // Nothing else in the body changes, so the refusal above was due to the severity.
        adr["severity"] = "SEVERE";
        const Json made = post("/api/adverse-drug-reactions", adr, _pharmacist);
        QVERIFY(made["reportedByName"].is_string());
        // The same report again is accepted as a second one, but it must not write the drug into
        // the allergies twice.
        post("/api/adverse-drug-reactions", adr, _pharmacist);
        const Json patient =
            _s.request("GET", "/api/patients/" + QString::fromStdString(v["patientId"]));
        // An exact match: "Ceftriaxone 1g" stands alone in the text, with no repeat after the
        // second report.
        QCOMPARE(patient["allergies"], Json("Ceftriaxone 1g"));
    }
    // Runs the steps in a try block, so that an unexpected refusal fails the test with the
    // service's own sentence.
    void suppliersOrdersAndReports() {
        try {
            suppliersOrdersAndReportsSteps();
        } catch (const ApiException& e) {
            QFAIL(qPrintable(e.message));
        }
    }

public:
    // Kept out of the slots, because Qt Test runs private slots as tests and this would then run
    // twice. Its second run would meet SKUs already taken.
    void suppliersOrdersAndReportsSteps() {
        const Json it = item("Metformin", "MET-1");
        const Json sup = post("/api/suppliers", {{"name", " Kampala Pharma "}, {"phone", "0700"}});
        // Spaces around the name are trimmed, so a name of spaces only, just below, counts as
        // empty and is refused.
        QCOMPARE(sup["name"], Json("Kampala Pharma"));
        QCOMPARE(sup["isActive"], Json(true));
        QCOMPARE(status("POST", "/api/suppliers", {{"name", "  "}}), 400);
        const QString links = "/api/suppliers/" + id(sup) + "/items";
        post(links, {{"itemId", it["id"]}, {"unitCost", 300}, {"leadTimeDays", 7}});
        // A supplier is linked to an item once; another price for the same pair is a conflict, not
        // a second link.
        QCOMPARE(status("POST", links, {{"itemId", it["id"]}, {"unitCost", 1}}), 409);
        QCOMPARE(_s.request("GET", links)["data"][0]["leadTimeDays"], Json(7));

        // An order through every status, with a partial and a final receipt.
        QCOMPARE(status("POST", "/api/purchase-orders",
                        {{"supplierId", sup["id"]}, {"items", Json::array()}}),
                 400);
        const Json po =
            post("/api/purchase-orders",
                 {{"supplierId", sup["id"]},
                  {"notes", "Monthly"},
                  {"items", {{{"itemId", it["id"]}, {"qtyOrdered", 10}, {"unitCost", 300}}}}},
                 _pharmacist);
        QCOMPARE(po["status"], Json("DRAFT"));
        // The total comes from the lines: 10 at 300 each.
        QCOMPARE(po["totalAmount"], Json(3000));
        // Searching backwards from position 0 can only match at the start, so this checks the
        // prefix of the number.
        QVERIFY(po["poNumber"].get<std::string>().rfind("PO-", 0) == 0);
        QVERIFY(po["requestedByName"].is_string());
        const QString path = "/api/purchase-orders/" + id(po);
        // Makes the move and gives its status. A move that returns 200 has changed the order, so
        // the calls below must stay in this order.
        auto move = [&](const char* to, const QString& token = {}) {
            return status("PATCH", path + "/status", {{"status", to}}, token);
        };
        // A draft cannot skip approval.
        QCOMPARE(move("ORDERED"), 409);
        QCOMPARE(move("PENDING_APPROVAL", _pharmacist), 200);
        // The pharmacist may submit an order but not approve it. The refusal leaves it waiting, so
        // the next call can approve it.
        QCOMPARE(move("APPROVED", _pharmacist), 403);
        QCOMPARE(move("APPROVED"), 200);
        // A receipt names the order's line as well as the item, and the line's id is read from the
        // order.
        const Json line = _s.request("GET", path)["items"][0];
        const Json part = {{"purchaseOrderItemId", line["id"]},
                           {"itemId", it["id"]},
                           {"qtyReceived", 4},
                           {"batchNo", "M1"},
                           {"expiryDate", day(400)}};
        QCOMPARE(status("POST", path + "/receive", {{"items", {part}}}), 409); // not ordered yet
        QCOMPARE(move("ORDERED"), 200);
        // Each bad receipt starts from a copy of the good one and differs in one field, so the
        // refusal can be put down to that field.
        Json bad = part;
        // Month and day need two digits.
        bad["expiryDate"] = "2030-1-5";
        QCOMPARE(status("POST", path + "/receive", {{"items", {bad}}}), 400);
        bad = part;
        // One more than the 10 ordered.
        bad["qtyReceived"] = 11;
        QCOMPARE(status("POST", path + "/receive", {{"items", {bad}}}), 400);
        post(path + "/receive", {{"items", {part}}});
        // Four of ten have arrived, so the order stays open for the rest.
        QCOMPARE(_s.request("GET", path)["status"], Json("PARTIALLY_RECEIVED"));
        Json rest = part;
        // The 6 still missing, 4 + 6 = 10, under a batch number of their own.
        rest["qtyReceived"] = 6;
        rest["batchNo"] = "M2";
        post(path + "/receive", {{"items", {rest}}});
        const Json done = _s.request("GET", path);
        QCOMPARE(done["status"], Json("RECEIVED"));
        // One goods receipt for each accepted delivery; the three refused ones left none.
        QCOMPARE(done["grns"].size(), std::size_t(2));
        QCOMPARE(done["items"][0]["qtyReceived"], Json(10));
        // Once everything has arrived the order is closed and can no longer be cancelled.
        QCOMPARE(move("CANCELLED"), 409);
        // Receiving an order also puts the goods into stock, as one batch for each batch number,
        // M1 and M2.
        QCOMPARE(_s.request("GET", "/api/inventory?item_id=" + id(it))["data"].size(),
                 std::size_t(2));
        // The item has stock through the order alone, and that protects it from deletion just as a
        // direct receipt does.
        QCOMPARE(status("DELETE", "/api/items/" + id(it), nullptr), 409);

        // The dispensing summary: a custom period needs both dates.
        QCOMPARE(status("GET",
                        "/api/pharmacy/reports?period=custom&dateFrom=" +
                            QString::fromStdString(day(-3)),
                        nullptr),
                 400);
        // A named period needs no dates; the reply gives the ones it worked out under period.
        const Json summary =
            _s.request("GET", "/api/pharmacy/reports?site_id=" + _s.siteId + "&period=year");
        QVERIFY(summary["summary"]["totalDispensations"].is_number());
        QVERIFY(summary["summary"]["adrBySeverity"].is_object());
        QVERIFY(summary["period"]["from"].is_string());

        // The legacy verification queue and its transfer to the cashier.
        const Json p = post("/api/patients", {{"firstName", "Sara"}, {"lastName", "Apio"}});
        // Seeds the request through the test route, since the queue would otherwise be empty.
        const Json req = post("/api/test/pharmacy-self-requests",
                              {{"patientId", p["id"]},
                               {"visitCode", "SR-1"},
                               {"lines",
                                {{{"description", "Zinc"},
                                  {"quantity", 2},
                                  {"unitPrice", 500},
                                  {"notes", "Dosage: 20 mg | Duration: 10 days"}}}}});
        const Json queue = _s.request("GET", "/api/pharmacy/verify-queue?site_id=" + _s.siteId);
        QCOMPARE(queue["data"].size(), std::size_t(1));
        // Two at 500 each; the line total is worked out by the service and was not sent.
        QCOMPARE(queue["data"][0]["invoiceItems"][0]["lineTotal"], Json(1000));
        QCOMPARE(status("POST", "/api/pharmacy/verify/" + id(req), nullptr, _cashier), 403);
        // Verifying takes the request off this queue. The cashier's refused attempt before it did
        // not, or there would be nothing left to verify.
        post("/api/pharmacy/verify/" + id(req), nullptr, _pharmacist);
        QVERIFY(
            _s.request("GET", "/api/pharmacy/verify-queue?site_id=" + _s.siteId)["data"].empty());
    }
};

QTEST_MAIN(TestPharmacyService)
#include "test_pharmacy_service.moc"
