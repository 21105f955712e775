// The patients list works out every listed patient's figures (first and last visit, OPD and
// extra-bill outstanding) for the whole page at once: each listed patient is the record a
// single read answers, after visits and bills of every kind (paid off, voided, raised outside
// a visit) were written.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QCoro/QCoroTask>
#include <QtTest>

// Registers patients that share one last name, gives them different mixes of visits and bills, and
// checks that the record in a list reply is the same JSON as the one read by id. The table of
// cases drives both halves: it decides how many visits are written, and its figures are compared
// with the replies at the end. Writing goes through post and the admin client, while the reads
// being compared use the reception token, which initTestCase must have obtained first.
class TestPatientListFigures : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _reception;

    Json post(const QString& path, const Json& body) { return _s.request("POST", path, body); }
    QString idOf(const Json& record) { return QString::fromStdString(record["id"]); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _reception = _s.signIn("RECEPTION");
        QVERIFY2(!_reception.isEmpty(), qPrintable(_s.error()));
    }

    void listedFiguresEqualTheSingleRead() {
        auto api = _s.api(_s.adminToken);
        const std::string site = _s.siteId.toStdString();
        // What each patient's visits and bills leave outstanding: OPD, extra.
        struct Case {
            // Serves as the posted first name and as the key that picks the bills further down, so
            // renaming a row without its branch leaves that patient unbilled.
            const char* first;
            double opd, extra;
            int visits;
        };
        // Partpaid is billed 5000 and pays 2000, which leaves 3000. Outside has 700 billed on its
        // visit and 1500 without one, so its total is 2200.
        const Case cases[] = {{"Nobills", 0, 0, 0},      {"Partpaid", 3000, 0, 2},
                              {"Voided", 0, 0, 1},       {"Paidoff", 0, 0, 1},
                              {"Outside", 700, 1500, 1}, {"Visitonly", 0, 0, 1}};
        // Filled in the order of cases: made[k] belongs to cases[k], and made[1] is Partpaid.
        std::vector<Json> made;
        for (const auto& c : cases) {
            const Json p = post("/api/patients", {{"firstName", c.first},
                                                  {"lastName", "Ledgerwood"},
                                                  {"sex", "F"},
                                                  {"dob", "1990-05-01"}});
            made.push_back(p);
            std::vector<Json> visits;
            for (int k = 0; k < c.visits; ++k)
                visits.push_back(
                    post("/api/visits",
                         {{"patientId", p["id"]}, {"visitType", "OPD"}, {"siteId", site}}));
            const std::string first = c.first;
            // A null visit leaves visitId out of the body, which makes the bill an extra one. The
            // invoice id is handed back so that the caller can pay or void the bill.
            auto bill = [&](const Json& visit, const char* amount) {
                Json body = {{"patientId", p["id"]}};
                if (!visit.is_null())
                    body["visitId"] = visit["id"];
                const Json inv = post("/api/invoices", body);
                blockOn(api->addInvoiceItem(idOf(inv), "Consultation", amount));
                return idOf(inv);
            };
            if (first == "Partpaid")
                blockOn(api->recordPayment(bill(visits[0], "5000"), "2000"));
            if (first == "Voided")
                post("/api/invoices/" + bill(visits[0], "4000") + "/void",
                     {{"reason", "Entered twice"}});
            if (first == "Paidoff")
                blockOn(api->recordPayment(bill(visits[0], "2500"), "2500"));
            if (first == "Outside") {
                bill(visits[0], "700");
                bill(nullptr, "1500");
            }
        }

        const Json listed =
            _s.request("GET", "/api/patients?q=Ledgerwood&limit=50", nullptr, _reception);
        QCOMPARE(listed["patients"].size(), std::size(cases));
        QCOMPARE(listed["total"], Json(std::size(cases)));
        // A page that starts at the second match and stops before the last, so the figures are
        // also checked when just part of the matches is answered.
        const Json page =
            _s.request("GET", "/api/patients?q=Ledgerwood&limit=2&offset=1", nullptr, _reception);
        QCOMPARE(page["patients"].size(), std::size_t(2));
        std::map<std::string, Json> single;
        for (const auto& p : made)
            single[p["id"]] = _s.request("GET", "/api/patients/" + idOf(p), nullptr, _reception);
        for (const auto& reply : {listed, page})
            for (const auto& p : reply["patients"]) {
                QVERIFY(!p.contains("searchKeys"));
                // Comparing the dumped text is stricter than comparing values: 0 and 0.0 are equal
                // as JSON numbers but differ as text. A listed id that was not registered above
                // makes at() throw.
                QCOMPARE(p.dump(), single.at(p["id"]).dump());
            }
        // The figures themselves, so that both reads cannot be wrong alike.
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const Json& got = single.at(made[k]["id"]);
            QCOMPARE(got["opdOutstanding"], Json(cases[k].opd));
            QCOMPARE(got["extraBillOutstanding"], Json(cases[k].extra));
            QCOMPARE(got["outstanding"], Json(cases[k].opd + cases[k].extra));
            QCOMPARE(got["firstVisitDate"].is_null(), cases[k].visits == 0);
            QCOMPARE(got["lastVisitDate"].is_null(), cases[k].visits == 0);
        }
        // The registration form's check of the same name answers the same records.
        const Json same = _s.request(
            "GET", "/api/patients/same-name?firstName=partpaid&lastName=Ledgerwood&dob=1990-05-01",
            nullptr, _reception);
        // The query writes partpaid in lower case, so the match has to ignore case.
        QCOMPARE(same["patients"].size(), std::size_t(1));
        QCOMPARE(same["patients"][0].dump(), single.at(made[1]["id"]).dump());
    }
};

QTEST_GUILESS_MAIN(TestPatientListFigures)
#include "test_patient_list_figures.moc"
