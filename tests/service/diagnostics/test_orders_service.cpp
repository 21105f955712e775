// The laboratory and imaging orders of the real service: placed on visits, worked by the
// laboratory and the imaging department, charged to and removed from the visit's invoice.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Drives a real service session through laboratory and imaging orders, from placing them on a
// visit to results, reports, charges and cancellation. Each test slot runs a matching Steps method
// through step(), which turns a refused request into a failed check; refusals that are expected go
// through refused() instead. The session, the role tokens and one patient are set up once in
// initTestCase and shared, while the steps open their own visits so that orders and invoices do
// not mix. Tokens decide which role a request is made as, and much of what is checked is the
// status a wrong role, order of steps or value receives.
class TestOrdersService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Access tokens, one per role, filled by initTestCase. Passing one to a request makes it act
    // as that role; calls without a token use the session's default.
    QString _doctor, _nurse, _reception, _labTech, _radiologist;
    // The one patient the visits here belong to. Its phone, sex and name are compared with queue
    // and inbox rows, so changing them in initTestCase means changing those checks too.
    Json _patient;

    // Ids arrive as JSON strings; this makes them QStrings so they can be joined into request
    // paths. A reply whose id is not a string throws a JSON type error, which step() does not
    // catch.
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }

    // Opens a new visit for the shared patient. The type matters to the laboratory: results on an
    // OPD visit go in unpaid, while a LAB_ONLY visit is locked until its invoice is paid.
    Json visit(const char* type = "OPD") {
        return _s.request("POST", "/api/visits",
                          {{"patientId", _patient["id"]},
                           {"siteId", _s.siteId.toStdString()},
                           {"visitType", type}});
    }

    // The status of a refused request (200 when it went through), and its code.
    int refused(const QString& method, const QString& path, const Json& body,
                const QString& token = {}, QString* code = nullptr) {
        // Any request that goes through counts as 200 here, whatever success status the service
        // gave. Only an ApiException is read as a refusal; other exceptions pass on to the caller.
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            // A refusal without a code empties the caller's string, so a code left from an earlier
            // refusal cannot pass for this one. When the request goes through, the string is left
            // as it was.
            if (code)
                *code = e.code.value_or(QString());
            return e.status;
        }
        return 200;
    }

    // Looks through a reply's data array for the row with this id. A null Json means it is not
    // listed, which the inbox filter checks rely on.
    Json find(const Json& list, const Json& wanted) {
        for (const auto& o : list["data"])
            if (o["id"] == wanted)
                return o;
        return Json();
    }

    // Asks for the queue again at each call, as the laboratory technician, so a row shows the
    // order as it stands after the latest payment or status change.
    Json queueRow(const Json& order) {
        return find(_s.request("GET", "/api/lab-orders?site_id=" + _s.siteId, nullptr, _labTech),
                    order["id"]);
    }

    // Reads the visit afresh and takes the first of its invoices, or null when it has none. Call
    // it again after a charge is added or removed, since an earlier result does not change.
    Json invoiceOf(const Json& v) {
        const Json full = _s.request("GET", "/api/visits/" + id(v));
        return full["invoices"].empty() ? Json() : full["invoices"][0];
    }

    // Keeps the invoice's own order and its duplicates, so a comparison also shows which of two
    // equal lines was removed.
    QStringList lineNames(const Json& invoice) {
        QStringList out;
        for (const auto& l : invoice["items"])
            out << QString::fromStdString(l["description"].get<std::string>());
        return out;
    }

    // Runs one test's steps and reports an unexpected refusal with the service's message. A failed
    // QCOMPARE or QVERIFY inside the steps returns from them early, so this still gives true; Qt
    // Test has recorded the failure by then. Those macros return without a value, which is why the
    // Steps methods are void.
    template <class F> static bool step(F&& f) {
        try {
            f();
            return true;
        } catch (const ApiException& e) {
            qWarning("refused: %s", qPrintable(e.message));
            return false;
        }
    }

    // Checks who may order tests and what an order must hold, then the accepted forms. The refused
    // cases come first and share one open visit, so the status checked later comes from the
    // accepted order.
    void placingRulesSteps() {
        const Json v = visit();
        const QString path = "/api/visits/" + id(v) + "/lab-orders";
        // Json::array keeps this a list holding one object. Bare braces around name and value
        // pairs would be read as an object instead.
        const Json one = Json::array({{{"name", "Hb"}}});
        const struct {
            const char* why;
            Json body;
            QString token;
            int status;
        } cases[] = {
            {"reception may not order", {{"testsJson", one}}, _reception, 403},
            {"no test", {{"testsJson", Json::array()}}, _doctor, 400},
            {"tests not a list", {{"testsJson", "Hb"}}, _doctor, 400},
            {"a test without a name",
             {{"testsJson", Json::array({{{"name", "  "}}})}},
             _doctor,
             400},
            {"unknown urgency", {{"testsJson", one}, {"urgency", "SOON"}}, _doctor, 400},
        };
        // The reason text is the failure message, so a failing row can be told from the others.
        for (const auto& c : cases)
            QVERIFY2(refused("POST", path, c.body, c.token) == c.status, c.why);
        QCOMPARE(refused("POST", "/api/visits/nobody/lab-orders", {{"testsJson", one}}, _doctor),
                 404);
        // A closed visit exists but takes no more orders, so it answers 409, where an unknown
        // visit answers 404.
        const Json closed = visit();
        _s.request("PATCH", "/api/visits/" + id(closed) + "/status", {{"status", "CLOSED"}});
        QCOMPARE(refused("POST", "/api/visits/" + id(closed) + "/lab-orders", {{"testsJson", one}},
                         _doctor),
                 409);

        // The laboratory orders from its own queue; the order names who placed it.
        const Json made =
            _s.request("POST", path,
                       {{"testsJson", Json::array({{{"name", "Malaria RDT"}}, {{"name", "Hb"}}})},
                        {"urgency", "URGENT"},
                        {"clinicalIndication", " fever "}},
                       _labTech);
        QCOMPARE(made["status"], Json("ORDERED"));
        // The order's own name is its tests joined by a comma and a space, in the order sent:
        // Malaria RDT, then Hb.
        QCOMPARE(made["testName"], Json("Malaria RDT, Hb"));
        QCOMPARE(made["clinicalIndication"], Json("fever"));
        // Placing the order also moves the visit on, so the visit is read again rather than taken
        // from the order's reply.
        QCOMPARE(_s.request("GET", "/api/visits/" + id(v))["status"], Json("LAB_REQUESTED"));
        // The ward sends one test by testName and STAT.
        const Json ward = _s.request(
            "POST", path,
            {{"testsJson", Json::array({{{"testName", "Urinalysis"}, {"testCode", nullptr}}})},
             {"urgency", "STAT"}},
            _nurse);
        QCOMPARE(ward["urgency"], Json("STAT"));
        const Json visitList = _s.request("GET", path, nullptr, _nurse);
        // The same untouched order reads ORDERED in the reply that made it and PENDING in the
        // visit's list.
        QCOMPARE(find(visitList, made["id"])["status"], Json("PENDING"));
    }

    // Takes one order through ORDERED, SAMPLE_COLLECTED, PROCESSING and COMPLETED, trying at
    // several stages a request that belongs to another one. The order of the calls is what is
    // being tested, so moving a line changes the status it should expect.
    void laboratoryFlowSteps() {
        const Json v = visit();
        const Json order =
            _s.request("POST", "/api/visits/" + id(v) + "/lab-orders",
                       {{"testsJson",
                         Json::array({{{"name", "Full Blood Count"}}, {{"name", "Malaria RDT"}}})}},
                       _doctor);
        const Json row = queueRow(order);
        QCOMPARE(row["patient"]["phone"], Json("0772000111"));
        QCOMPARE(row["patient"]["sex"], Json("F"));
        QCOMPARE(row["visit"]["visitType"], Json("OPD"));
        QCOMPARE(row["orderedByUser"]["role"], Json("DOCTOR"));
        QCOMPARE(row["invoicePaid"], Json(false));
        QCOMPARE(row["urgency"], Json("ROUTINE"));

        const QString base = "/api/lab-orders/" + id(order);
        // A panel with one result filled in and one left blank. The blank Haemoglobin still gets
        // its own line in the visit's list, which the count of three further down depends on.
        const Json fbc = {{"testName", "Full Blood Count"},
                          {"isPanel", true},
                          {"parameters", Json::array({{{"name", "WBC"},
                                                       {"result", "12.5"},
                                                       {"unit", "x10^9/L"},
                                                       {"referenceRange", "4.0-11.0"},
                                                       {"flag", "HIGH"}},
                                                      {{"name", "Haemoglobin"}, {"result", ""}}})}};
        const Json rdt = {{"testName", "Malaria RDT"}, {"result", "NEGATIVE"}, {"flag", "NORMAL"}};
        const Json partial = {{"resultJson", Json::array({fbc})}, {"partial", true}};
        QCOMPARE(refused("POST", base + "/results", partial, _labTech), 409); // not sampled
        // COMPLETED is not a status that can be set by hand: it is a 400, a bad value, not a 409.
        // An order gets there by having its full results posted.
        QCOMPARE(refused("PATCH", base + "/status", {{"status", "COMPLETED"}}, _labTech), 400);
        QCOMPARE(refused("PATCH", base + "/status", {{"status", "SAMPLE_COLLECTED"}}, _reception),
                 403);
        QCOMPARE(_s.request("PATCH", base + "/status", {{"status", "SAMPLE_COLLECTED"}},
                            _labTech)["status"],
                 Json("SAMPLE_COLLECTED"));
        // Collecting the same sample twice is a conflict, not a repeat that quietly succeeds.
        QCOMPARE(refused("PATCH", base + "/status", {{"status", "SAMPLE_COLLECTED"}}, _labTech),
                 409);
        QCOMPARE(refused("DELETE", base, {{"reason", "late"}}, _doctor), 409); // sampled

        // The same body that was refused before sampling now goes in. Being marked partial, it
        // leaves the order at PROCESSING and open for the full results.
        QCOMPARE(_s.request("POST", base + "/results", partial, _labTech)["status"],
                 Json("PROCESSING"));
        const Json done = _s.request(
            "POST", base + "/results",
            {{"resultJson", Json::array({fbc, rdt})}, {"additionalNotes", "Repeat in a week"}},
            _labTech);
        QCOMPARE(done["status"], Json("COMPLETED"));
        // One record, replaced: the first save left nothing behind.
        QCOMPARE(done["results"].size(), std::size_t(1));
        // Two entries, one per test: the panel counts once here, however many parameters it holds.
        QCOMPARE(done["results"][0]["resultJson"].size(), std::size_t(2));
        QCOMPARE(done["results"][0]["additionalNotes"], Json("Repeat in a week"));
        QVERIFY(!done["results"][0]["enteredByName"].get<std::string>().empty());
        QVERIFY(done["results"][0].contains("createdAt"));
        QCOMPARE(refused("POST", base + "/results", partial, _labTech), 409); // completed

        // The visit's list: its results as one line per parameter or test.
        const Json mine =
            find(_s.request("GET", "/api/visits/" + id(v) + "/lab-orders"), order["id"]);
        QCOMPARE(mine["status"], Json("COMPLETED"));
        // Three lines from two tests: WBC and Haemoglobin from the panel, then Malaria RDT. That
        // is why the malaria test is found at index 2.
        QCOMPARE(mine["results"].size(), std::size_t(3));
        QCOMPARE(mine["results"][0]["parameterName"], Json("WBC"));
        QCOMPARE(mine["results"][0]["value"], Json("12.5"));
        QCOMPARE(mine["results"][0]["flag"], Json("HIGH"));
        QCOMPARE(mine["results"][2]["parameterName"], Json("Malaria RDT"));
        // The patient's profile reads the same stored record.
        const Json profile =
            find(_s.request("GET", "/api/patients/" + id(_patient) + "/lab-orders"), order["id"]);
        // One stored record here, against three lines in the visit's list for the same order: the
        // profile does not flatten results by parameter.
        QCOMPARE(profile["results"].size(), std::size_t(1));
    }

    // Shows that a LAB_ONLY visit holds back results, but not sample collection, until its invoice
    // is paid. The same results body is sent before and after payment, so payment is the
    // difference between the refusal and the success.
    void walkInPaymentLockSteps() {
        const Json v = visit("LAB_ONLY");
        const Json order =
            _s.request("POST", "/api/visits/" + id(v) + "/lab-orders",
                       {{"testsJson", Json::array({{{"name", "Malaria RDT"}}})}}, _labTech);
        const QString base = "/api/lab-orders/" + id(order);
        _s.request("PATCH", base + "/status", {{"status", "SAMPLE_COLLECTED"}}, _labTech);
        const Json body = {
            {"resultJson", Json::array({{{"testName", "Malaria RDT"}, {"result", "POSITIVE"}}})}};
        QString code;
        QCOMPARE(refused("POST", base + "/results", body, _labTech, &code), 409);
        QCOMPARE(code, QString("PAYMENT_REQUIRED"));

        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        _s.request("POST", "/api/invoices/" + id(inv) + "/items",
                   {{"description", "Malaria RDT"}, {"unitPrice", 5000}, {"quantity", 1}});
        // An invoice that exists but is not settled does not lift the lock: the row still says
        // unpaid until the full 5000 is received.
        QCOMPARE(queueRow(order)["invoicePaid"], Json(false));
        QCOMPARE(queueRow(order)["invoiceStatus"], Json("ISSUED"));
        _s.request("POST", "/api/invoices/" + id(inv) + "/payments",
                   {{"amount", 5000}, {"method", "CASH"}});
        QCOMPARE(queueRow(order)["invoicePaid"], Json(true));
        QCOMPARE(_s.request("POST", base + "/results", body, _labTech)["status"],
                 Json("COMPLETED"));
    }

    // Deleting an order takes its charge off the invoice, one line per priced test and not every
    // line of that name. The visit is billed twice for Full Blood Count to show the difference.
    void deletionRemovesItsChargesSteps() {
        const Json v = visit();
        const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
        for (const auto& [what, price] :
             {std::pair{"Full Blood Count", 15000}, std::pair{"Consultation", 20000},
              std::pair{"Full Blood Count", 15000}})
            _s.request("POST", "/api/invoices/" + id(inv) + "/items",
                       {{"description", what}, {"unitPrice", price}, {"quantity", 1}});
        // Of the two tests, Full Blood Count has a matching invoice line and Hb has neither a
        // price nor a line, so one charge is expected to go.
        const Json order = _s.request(
            "POST", "/api/visits/" + id(v) + "/lab-orders",
            {{"testsJson", Json::array({{{"name", "Full Blood Count"}, {"price", "15000"}},
                                        {{"name", "Hb"}, {"price", ""}}})}},
            _doctor);
        const QString path = "/api/lab-orders/" + id(order);
        QCOMPARE(refused("DELETE", path, {{"reason", "   "}}, _doctor), 400);
        // The laboratory may place an order but not delete it; the nurse may, even though the
        // doctor placed this one.
        QCOMPARE(refused("DELETE", path, {{"reason", "wrong patient"}}, _labTech), 403);
        const Json gone = _s.request("DELETE", path, {{"reason", " wrong patient "}}, _nurse);
        QCOMPARE(gone["chargesRemoved"], Json(1));
        const Json after = invoiceOf(v);
        // The invoice began as 15000 + 20000 + 15000 = 50000. Removing the first Full Blood Count
        // leaves Consultation and the second one, 35000 in all; the order of the names shows which
        // line went.
        QCOMPARE(lineNames(after), (QStringList{"Consultation", "Full Blood Count"}));
        QCOMPARE(after["totalAmount"].get<double>(), 35000.0);
        QCOMPARE(refused("GET", path, nullptr, _labTech), 404);
    }

    // Covers imaging orders from the visit's side: placing, charging once, cancelling, and the
    // admission page's shorter form. One priced and one unpriced order are kept side by side
    // because charging treats them differently.
    void radiologyOrdersSteps() {
        const Json v = visit();
        const Json order = {{"visitId", v["id"]},
                            {"patientId", _patient["id"]},
                            {"siteId", _s.siteId.toStdString()},
                            {"organizationId", nullptr},
                            {"orderingDoctorId", "someone-else"},
                            {"examType", "XRAY"},
                            {"bodyPart", " Chest PA "},
                            {"clinicalIndication", nullptr},
                            {"urgency", "URGENT"},
                            {"price", "30000"}};
        QCOMPARE(refused("POST", "/api/radiology-orders", order, _nurse), 403);
        Json blank = order;
        blank["bodyPart"] = "  ";
        QCOMPARE(refused("POST", "/api/radiology-orders", blank, _doctor), 400);
        Json badPrice = order;
        badPrice["price"] = "lots";
        QCOMPARE(refused("POST", "/api/radiology-orders", badPrice, _doctor), 400);

        const Json priced = _s.request("POST", "/api/radiology-orders", order, _doctor);
        QCOMPARE(priced["status"], Json("ORDERED"));
        QCOMPARE(priced["bodyPart"], Json("Chest PA"));
        // The doctor named in the body is ignored, so a caller cannot place an order in another's
        // name.
        QVERIFY(priced["orderingDoctorId"] != Json("someone-else"));
        Json free = order;
        free["price"] = nullptr;
        const Json unpriced = _s.request("POST", "/api/radiology-orders", free, _doctor);
        const Json listed =
            _s.request("GET", "/api/radiology-orders?visit_id=" + id(v), nullptr, _nurse);
        // Two orders, the priced and the unpriced: the three refused attempts above left nothing
        // behind.
        QCOMPARE(listed["data"].size(), std::size_t(2));

        const QString charge = "/api/radiology-orders/" + id(priced) + "/add-to-invoice";
        QCOMPARE(refused("POST", charge, Json::object(), _nurse), 403);
        _s.request("POST", charge, Json::object(), _doctor);
        QString code;
        // Charging twice is refused with a code of its own, and the single line and the 30000
        // total below show that the second try added nothing.
        QCOMPARE(refused("POST", charge, Json::object(), _doctor, &code), 409);
        QCOMPARE(code, QString("ALREADY_CHARGED"));
        QCOMPARE(lineNames(invoiceOf(v)), QStringList{"Radiology: Chest PA"});
        QCOMPARE(invoiceOf(v)["totalAmount"].get<double>(), 30000.0);
        // Also a 409, so the code is what tells a missing price from a charge already made.
        QCOMPARE(refused("POST", "/api/radiology-orders/" + id(unpriced) + "/add-to-invoice",
                         Json::object(), _doctor, &code),
                 409);
        QCOMPARE(code, QString("NOT_PRICED"));

        const QString cancel = "/api/radiology-orders/" + id(unpriced);
        // Cancelling answers with the order marked CANCELLED and does not erase it, unlike
        // deleting a laboratory order. A second cancel or a charge is then a conflict.
        QCOMPARE(_s.request("DELETE", cancel, nullptr, _doctor)["status"], Json("CANCELLED"));
        QCOMPARE(refused("DELETE", cancel, nullptr, _doctor), 409);
        QCOMPARE(refused("POST", cancel + "/add-to-invoice", Json::object(), _doctor), 409);

        // The admission page names the study; price and exam type come from the catalogue.
        const Json ward = _s.request("POST", "/api/visits/" + id(v) + "/radiology-orders",
                                     {{"studyType", "Abdominal Ultrasound"},
                                      {"bodyPart", nullptr},
                                      {"priority", "STAT"},
                                      {"clinicalInfo", "pain"}},
                                     _doctor);
        QCOMPARE(ward["examType"], Json("ULTRASOUND"));
        QCOMPARE(ward["price"], Json("40000"));
        QCOMPARE(ward["priority"], Json("STAT"));
        QCOMPARE(refused("POST", "/api/visits/" + id(v) + "/radiology-orders", {{"studyType", ""}},
                         _doctor),
                 400);
        // Three: the charged order, the cancelled one, which stays listed, and the ward's. The one
        // with a blank study type was not stored.
        QCOMPARE(_s.request("GET", "/api/visits/" + id(v) + "/radiology-orders")["data"].size(),
                 std::size_t(3));
    }

    // Follows one order through the imaging department: requested, scheduled, done, reported. The
    // inbox has its own field names with underscores and its own status words, so the same order
    // is also read from the visit's side at the end.
    void imagingInboxSteps() {
        const Json v = visit();
        const Json o = _s.request("POST", "/api/visits/" + id(v) + "/radiology-orders",
                                  {{"studyType", "CT Head"}, {"bodyPart", "Head"}}, _doctor);
        const QString inbox = "/api/imaging/inbox?siteId=" + _s.siteId;
        const Json row = find(_s.request("GET", inbox, nullptr, _radiologist), o["id"]);
        QCOMPARE(row["status"], Json("REQUESTED"));
        QCOMPARE(row["type"], Json("CT"));
        QCOMPARE(row["body_part"], Json("Head"));
        QCOMPARE(row["patient_name"], Json("Amina Nakato"));
        QCOMPARE(row["priority"], Json("ROUTINE"));
        // The filter is checked both ways: the order must appear under its own status and be
        // missing under another, so a filter that was ignored would fail the second check.
        QVERIFY(
            !find(_s.request("GET", inbox + "&status=REQUESTED", nullptr, _radiologist), o["id"])
                 .is_null());
        QVERIFY(find(_s.request("GET", inbox + "&status=DONE", nullptr, _radiologist), o["id"])
                    .is_null());

        const QString req = "/api/imaging/requests/" + id(o);
        QCOMPARE(refused("PATCH", req + "/schedule", {{"scheduledFor", "tomorrow"}}, _radiologist),
                 400);
        QCOMPARE(_s.request("PATCH", req + "/schedule",
                            {{"scheduledFor", "2030-01-02T06:00:00.000Z"}}, _radiologist)["status"],
                 Json("SCHEDULED"));
        QCOMPARE(_s.request("GET", req, nullptr, _radiologist)["scheduled_for"],
                 Json("2030-01-02T06:00:00.000Z"));
        // As with COMPLETED in the laboratory, REPORTED is not set by hand but reached by filing a
        // report.
        QCOMPARE(refused("PATCH", req + "/status", {{"status", "REPORTED"}}, _radiologist), 400);
        QCOMPARE(_s.request("PATCH", req + "/status", {{"status", "DONE"}}, _radiologist)["status"],
                 Json("DONE"));
        // Once the study is done it can no longer be scheduled, even with a time that was accepted
        // before.
        QCOMPARE(refused("PATCH", req + "/schedule", {{"scheduledFor", "2030-01-02T06:00:00.000Z"}},
                         _radiologist),
                 409);
        QCOMPARE(refused("POST", req + "/report", {{"reportText", "   "}}, _radiologist), 400);
        const Json reported = _s.request(
            "POST", req + "/report",
            {{"reportText", " Bleed \n"}, {"critical", true}, {"criticalFinding", "Subdural"}},
            _radiologist);
        QCOMPARE(reported["status"], Json("REPORTED"));
        // Report text is kept exactly as written, spaces and line break included, though a report
        // of nothing but spaces is refused. An order's body part, by contrast, is trimmed.
        QCOMPARE(reported["reports"][0]["report_text"], Json(" Bleed \n"));
        QCOMPARE(reported["reports"][0]["critical_finding"], Json("Subdural"));
        // The visit's tab sees it completed with its findings, no longer cancellable.
        const Json mine =
            find(_s.request("GET", "/api/radiology-orders?visit_id=" + id(v)), o["id"]);
        // What the inbox calls REPORTED is COMPLETED in the visit's list.
        QCOMPARE(mine["status"], Json("COMPLETED"));
        QCOMPARE(mine["findings"], Json(" Bleed \n"));
        // Imaging alerts are off until a clinical reviewer switches them on.
        const auto imagingAlerts = [&] {
            const Json list = _s.request("GET", "/api/critical-alerts", nullptr, _doctor);
            std::size_t n = 0;
            for (const Json& a : list["data"])
                n += a["source"] == Json("RADIOLOGY");
            return n;
        };
        // The critical report above raised no alert, because approval had not been given yet. This
        // check must stay ahead of the settings call.
        QCOMPARE(imagingAlerts(), 0u);
        _s.request("POST", "/api/critical-alerts/settings/imaging-approval",
                   {{"approved", true}, {"reviewerName", "Dr Okello"}, {"reason", "Policy 4"}},
                   _doctor);
        // A further report is accepted on an order already reported. It is the second critical
        // one, yet the count becomes 1, so switching alerts on did not bring in the earlier
        // report.
        _s.request("POST", req + "/report",
                   {{"reportText", "Addendum"}, {"critical", true}, {"criticalFinding", "Bleed"}},
                   _radiologist);
        QCOMPARE(imagingAlerts(), 1u);
        QCOMPARE(refused("DELETE", "/api/radiology-orders/" + id(o), nullptr, _doctor), 409);
        QCOMPARE(refused("GET", inbox, nullptr, _reception), 403);
    }

    // Checks the shape of the starting catalogues with lower bounds on most sizes, so adding
    // entries does not break it.
    void cataloguesSteps() {
        const Json panels = _s.request("GET", "/api/lab-panels", nullptr, _labTech);
        // Finds the panel by name, not position, and gives null if it is missing.
        const Json fbc = [&] {
            for (const auto& p : panels["data"])
                if (p["testName"] == Json("Full Blood Count"))
                    return p;
            return Json();
        }();
        QVERIFY(fbc["parameters"].size() >= 10);
        QCOMPARE(fbc["parameters"][0].size(), std::size_t(4)); // name, unit, range, type
        QVERIFY(panels["data"].size() >= 3);
        // Panels are read here but cannot be added through this path, which answers 404.
        QCOMPARE(refused("POST", "/api/lab-panels", {{"testName", "Mine"}}), 404);
        const Json tests =
            _s.request("GET", "/api/lab-tests?site_id=" + _s.siteId, nullptr, _nurse);
        QVERIFY(tests["data"].size() >= 5);
        QVERIFY(tests["data"][0].contains("code") && tests["data"][0].contains("price"));
        const Json rad =
            _s.request("GET", "/api/radiology-catalog?site_id=" + _s.siteId, nullptr, _doctor);
        QVERIFY(rad["data"].size() >= 5);
        QVERIFY(rad["data"][0].contains("bodyPart") && rad["data"][0].contains("category"));
    }

private Q_SLOTS:
    // Runs before the other slots; if a check here fails, Qt Test skips them, so they can count on
    // the tokens and the patient being set.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        _nurse = _s.signIn("NURSE");
        _reception = _s.signIn("RECEPTION");
        _labTech = _s.signIn("LAB_TECHNICIAN");
        _radiologist = _s.signIn("RADIOLOGIST");
        QVERIFY(!_doctor.isEmpty() && !_nurse.isEmpty() && !_reception.isEmpty() &&
                !_labTech.isEmpty() && !_radiologist.isEmpty());
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Amina"},
                               {"lastName", "Nakato"},
                               {"sex", "F"},
                               {"phone", "0772000111"}});
    }
    // The slots are thin because Qt Test runs private slots as tests. The Steps methods sit
    // outside that section, so they run once, inside step().
    void placingRules() {
        QVERIFY(step([this] { placingRulesSteps(); }));
    }
    void laboratoryFlow() {
        QVERIFY(step([this] { laboratoryFlowSteps(); }));
    }
    void walkInPaymentLock() {
        QVERIFY(step([this] { walkInPaymentLockSteps(); }));
    }
    void deletionRemovesItsCharges() {
        QVERIFY(step([this] { deletionRemovesItsChargesSteps(); }));
    }
    void radiologyOrders() {
        QVERIFY(step([this] { radiologyOrdersSteps(); }));
    }
    void imagingInbox() {
        QVERIFY(step([this] { imagingInboxSteps(); }));
    }
    void catalogues() {
        QVERIFY(step([this] { cataloguesSteps(); }));
    }
};

// Runs with a QCoreApplication and no window system, yet with the event loop support a service
// session may need.
QTEST_GUILESS_MAIN(TestOrdersService)
#include "test_orders_service.moc"
