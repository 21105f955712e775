// The records the visit's optional tabs keep: HIV care with its checked counts, dates and
// regimens; custom form responses; and the network documentation a visit owes, with one
// pending exception per obligation.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

// Exercises three kinds of records attached to a patient or visit, writing them through their
// routes and reading them back through the summary routes. The two HIV tests share the enrolment
// made in initTestCase() and read their results through status(), so what one stores is visible to
// the other. The forms and network tests make visits of their own. Checks of bad input go through
// refused(), where 200 stands for a request that was not refused.
class TestVisitRecordsService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _doctor, _reception;
    Json _patient, _enrolment;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }
    int refused(const QString& method, const QString& path, const Json& body,
                const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return e.status;
        }
        return 200;
    }
    Json visit(Json extra = Json::object()) {
        Json body = {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return _s.request("POST", "/api/visits", body);
    }
    Json status() { return _s.request("GET", "/api/hiv/patient-status/" + id(_patient)); }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        _reception = _s.signIn("RECEPTION");
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Hope"}, {"lastName", "Achieng"}, {"sex", "F"}});
        // Both HIV tests write to this one enrolment. The regimen test needs it without a running
        // regimen, so a test placed before it must not start one.
        _enrolment = _s.request("POST", "/api/hiv/enrollments",
                                {{"patientId", _patient["id"]},
                                 {"artNumber", "ART-77"},
                                 {"enrollmentDate", "2026-01-02"},
                                 {"whoStage", 1},
                                 {"entryPoint", "PMTCT"}});
    }

    void hivResultsAdherenceAndTheirChecks() {
        const Json e = _enrolment["id"];
        _s.request("POST", "/api/hiv/cd4",
                   {{"enrollmentId", e}, {"testDate", "2026-01-10"}, {"cd4Count", 200}});
        // Two counts on different days make the status route choose: the latest is 450 of March,
        // not 200 of January.
        _s.request("POST", "/api/hiv/cd4",
                   {{"enrollmentId", e}, {"testDate", "2026-03-01"}, {"cd4Count", 450}});
        // A copy count is sent along with undetectable. The flag wins, and vlCopies comes back as
        // null.
        _s.request("POST", "/api/hiv/viral-load",
                   {{"enrollmentId", e},
                    {"testDate", "2026-03-01"},
                    {"undetectable", true},
                    {"vlCopies", 30}});
        // Adherence is the share of dispensed pills that did not come back: (30 - 6) / 30 = 80
        // percent, and (30 - 0) / 30 = 100. The later day is listed first, so index 0 holds the
        // 100.
        for (const auto& [day, returned] : {std::pair{"2026-02-01", 6}, std::pair{"2026-03-01", 0}})
            _s.request("POST", "/api/hiv/adherence",
                       {{"enrollmentId", e},
                        {"visitDate", day},
                        {"pillsDispensed", 30},
                        {"pillsReturned", returned},
                        {"notes", ""}});
        const Json s = status();
        QCOMPARE(s["latestCd4"]["cd4Count"], Json(450));
        QCOMPARE(s["latestVl"]["undetectable"], Json(true));
        QVERIFY(s["latestVl"]["vlCopies"].is_null());
        QCOMPARE(s["adherence"][0]["visitDate"], Json("2026-03-01"));
        QCOMPARE(s["adherence"][0]["adherencePct"], Json(100));
        QCOMPARE(s["adherence"][1]["adherencePct"], Json(80));

        // These bodies lack the enrolment, which the loop adds, so the 400 comes from the fault in
        // each row. Among them are 11 pills returned out of 10 dispensed, a month 13 and a name of
        // blanks.
        const QList<std::pair<QString, Json>> bad{
            {"/api/hiv/cd4", {{"testDate", "2026-01-10"}, {"cd4Count", -1}}},
            {"/api/hiv/cd4", {{"testDate", "10/01/2026"}, {"cd4Count", 5}}},
            {"/api/hiv/adherence",
             {{"visitDate", "2026-01-10"}, {"pillsDispensed", 10}, {"pillsReturned", 11}}},
            {"/api/hiv/adherence", {{"visitDate", "2026-01-10"}, {"pillsDispensed", -3}}},
            {"/api/hiv/viral-load", {{"testDate", "2026-13-01"}, {"undetectable", false}}},
            {"/api/hiv/oi", {{"visitDate", "2026-01-10"}, {"oiName", " "}}}};
        // Taken by value, because body gets a key added while bad is const.
        for (auto [path, body] : bad) {
            body["enrollmentId"] = e;
            QCOMPARE(refused("POST", path, body), 400);
        }
        // The values are valid this time, so the 403 comes from the reception's role.
        QCOMPARE(refused("POST", "/api/hiv/cd4",
                         {{"enrollmentId", e}, {"testDate", "2026-01-10"}, {"cd4Count", 5}},
                         _reception),
                 403);
    }

    void regimensStartOnceAndSwitchWithTheirReason() {
        const Json e = _enrolment["id"];
        const Json start = {{"enrollmentId", e},
                            {"regimenLine", "FIRST"},
                            {"regimenName", "TDF/3TC/DTG"},
                            {"startDate", "2026-01-05"},
                            {"stopReason", ""},
                            {"drugsJson", {"TDF", "3TC", "DTG"}}};
        // No regimen is running yet, so there is nothing to switch from. This has to stay ahead of
        // the first start.
        QCOMPARE(refused("POST", "/api/hiv/regimens/switch",
                         {{"enrollmentId", e},
                          {"newRegimenLine", "SECOND"},
                          {"newRegimenName", "AZT/3TC/ATV/r"},
                          {"startDate", "2026-04-01"}}),
                 409);
        _s.request("POST", "/api/hiv/regimens", start);
        // The same body has just been accepted, so the conflict comes from the regimen already
        // running. Replacing it goes through the switch route.
        QCOMPARE(refused("POST", "/api/hiv/regimens", start), 409);
        _s.request("POST", "/api/hiv/regimens/switch",
                   {{"enrollmentId", e},
                    {"newRegimenLine", "SECOND"},
                    {"newRegimenName", "AZT/3TC/ATV/r"},
                    {"startDate", "2026-04-01"},
                    {"stopReason", "Treatment failure"}});
        const Json s = status();
        QCOMPARE(s["currentRegimen"]["regimenName"], Json("AZT/3TC/ATV/r"));
        // Regimens are listed newest first, so index 1 is the one that was replaced. It ends on
        // the day the new one starts, and the reason sent with the switch is kept on it.
        QCOMPARE(s["regimens"][1]["endDate"], Json("2026-04-01"));
        QCOMPARE(s["regimens"][1]["stopReason"], Json("Treatment failure"));
        // A regimen is running, where a valid start would give 409 as above. The 400 shows that
        // the unknown line is caught before that conflict.
        QCOMPARE(refused("POST", "/api/hiv/regimens",
                         {{"enrollmentId", e},
                          {"regimenLine", "FOURTH"},
                          {"regimenName", "X"},
                          {"startDate", "2026-01-05"}}),
                 400);
    }

    void formsResponsesKeepTheirSchema() {
        const Json other = _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}});
        // Sent without scope or site, so it applies at both sites. The two forms after it are the
        // counterparts: one bound to the other site, one for admissions, which must stay out of a
        // visit's list.
        const Json everywhere = _s.request(
            "POST", "/api/admin/config/forms",
            {{"key", "TRIAGE_X"},
             {"title", "Extra triage"},
             {"appliesTo", "VISIT"},
             {"schemaJson", {{"fields", Json::array({{{"name", "q"}, {"label", "Q"}}})}}}});
        _s.request("POST", "/api/admin/config/forms",
                   {{"key", "ANNEX_ONLY"},
                    {"title", "Annex form"},
                    {"appliesTo", "VISIT"},
                    {"scope", "SITE"},
                    {"siteId", other["id"]}});
        _s.request("POST", "/api/admin/config/forms",
                   {{"key", "ADM"}, {"title", "Admission form"}, {"appliesTo", "ADMISSION"}});
        auto titles = [&](const QString& site) {
            QStringList out;
            const Json r =
                _s.request("GET", "/api/config/forms/applicable?entityType=VISIT&siteId=" + site);
            for (const auto& f : r["data"])
                out << QString::fromStdString(f["title"]);
            return out;
        };
        QCOMPARE(titles(_s.siteId), QStringList{"Extra triage"});
        // The extra parentheses keep the comma inside the braces from being read as a separator of
        // QCOMPARE's arguments.
        QCOMPARE(titles(id(other)), (QStringList{"Extra triage", "Annex form"}));
        const Json v = visit();
        const Json made = _s.request(
            "POST", "/api/config/forms/" + id(everywhere) + "/responses",
            {{"entityType", "VISIT"}, {"entityId", v["id"]}, {"responseJson", {{"q", "yes"}}}});
        // The reply carries the form's title and schema beside the answers, so the response can be
        // read without fetching the form.
        QCOMPARE(made["form_title"], Json("Extra triage"));
        QVERIFY(!made["created_at"].get<std::string>().empty());
        QCOMPARE(made["schema_json"]["fields"][0]["name"], Json("q"));
        // A bare string is no response: responseJson has to be an object. The request after this
        // one sends an empty object and fails on the unknown visit instead, with 404.
        QCOMPARE(refused("POST", "/api/config/forms/" + id(everywhere) + "/responses",
                         {{"entityType", "VISIT"}, {"entityId", v["id"]}, {"responseJson", "x"}}),
                 400);
        QCOMPARE(
            refused(
                "POST", "/api/config/forms/" + id(everywhere) + "/responses",
                {{"entityType", "VISIT"}, {"entityId", "nope"}, {"responseJson", Json::object()}}),
            404);
    }

    void networkDocumentationObligations() {
        const Json plain = visit();
        QCOMPARE(_s.request("GET", "/api/network-documentation/visits/" + id(plain))["network"],
                 Json(false));
        const Json v = visit({{"origin", "VELMORA_NETWORK"}});
        _s.request("POST", "/api/visits/" + id(v) + "/doctor-note",
                   {{"complaints", "Cough"}, {"assessment", "URTI"}, {"plan", "Rest"}}, _doctor);
        _s.request("POST", "/api/prescription-items",
                   {{"visitId", v["id"]},
                    {"patientId", _patient["id"]},
                    {"drugName", "Amoxil"},
                    {"quantity", 10}},
                   _doctor);
        // Read once the visit has a note but no diagnosis, and a prescription that was not
        // dispensed. Those two gaps are what the obligations report as missing.
        const Json doc = _s.request("GET", "/api/network-documentation/visits/" + id(v));
        QCOMPARE(doc["network"], Json(true));
        QCOMPARE(doc["obligations"].size(), std::size_t(2));
        const Json consult = doc["obligations"][0];
        QCOMPARE(consult["serviceType"], Json("DOCTOR_CONSULTATION"));
        QCOMPARE(consult["status"], Json("IN_PROGRESS"));
        // Compared as a whole list, so the diagnosis has to be the one thing missing.
        QCOMPARE(consult["missing"], Json::array({{{"label", "Diagnosis"}}}));
        QCOMPARE(doc["obligations"][1]["serviceType"], Json("PHARMACY"));
        QCOMPARE(doc["obligations"][1]["missing"][0]["label"], Json("Dispensing of Amoxil"));

        const QString ask = "/api/network-documentation/obligations/" + id(consult) + "/exceptions";
        // Nine characters with the blanks around it, five without.
        QCOMPARE(refused("POST", ask, {{"reasonType", "EMERGENCY"}, {"explanation", "  short  "}}),
                 400);
        // Characters count, not bytes: six characters in twelve bytes are still too short.
        QCOMPARE(refused("POST", ask, {{"reasonType", "EMERGENCY"}, {"explanation", "éééééé"}}),
                 400);
        // The same explanation is accepted in the next request, so this refusal is due to the
        // reason type.
        QCOMPARE(
            refused("POST", ask, {{"reasonType", "BORED"}, {"explanation", "Long enough now"}}),
            400);
        _s.request("POST", ask, {{"reasonType", "EMERGENCY"}, {"explanation", "Long enough now"}});
        // A pending exception blocks another for the same obligation, even with a different reason
        // type.
        QCOMPARE(
            refused("POST", ask, {{"reasonType", "OTHER"}, {"explanation", "Long enough now"}}),
            409);
        // Fetched again, because consult and doc are copies from before the exception was filed.
        const Json after = _s.request("GET", "/api/network-documentation/visits/" + id(v));
        QCOMPARE(after["obligations"][0]["status"], Json("EXCEPTION_REVIEW"));
        QCOMPARE(after["obligations"][0]["exception"]["status"], Json("PENDING"));
    }
};

QTEST_MAIN(TestVisitRecordsService)
#include "test_visit_records_service.moc"
