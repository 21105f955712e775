// Clinical handover reports in the real service: a nurse hands over to a colleague by name,
// the reports of a site's day come with both names joined, and a report written for someone
// else, or with malformed parts, is refused and nothing is stored.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "service_session.h"

#include <QUrl>
#include <QtTest>

// The tests share one service and the reports of a single day, 2026-03-10. The first stores two
// reports, by two different nurses, and reads them back. The second takes that day's list as text,
// sends requests that must be refused, and expects the same text afterwards, so the order of the
// two matters. Ids come from the sign-in tokens, because the service is sent user ids while the
// requests are made with tokens.
class TestHandoverService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _nurse, _colleague, _pharmacist, _nurseId, _colleagueId;

    // A missing key, a null and a value of another kind all give an empty string, so a comparison
    // fails plainly instead of throwing.
    static QString str(const Json& r, const char* k) {
        return r.contains(k) && r[k].is_string() ? QString::fromStdString(r[k].get<std::string>())
                                                 : QString();
    }
    // The second of the token's dot-separated parts holds the claims, in URL-safe base64 without
    // padding. A token that cannot be read gives an empty id, since parsing is told not to throw.
    static QString userOf(const QString& token) {
        const Json claims = Json::parse(
            QByteArray::fromBase64(token.split('.').value(1).toUtf8(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString(),
            nullptr, false);
        // The userId claim comes first, and sub is used when it is absent or empty.
        return str(claims, "userId").isEmpty() ? str(claims, "sub") : str(claims, "userId");
    }
    // A refusal without a message gives -1, which matches no expected status, so the test fails
    // even if the status itself was right.
    int status(const QString& method, const QString& path, const Json& body, const QString& token) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return e.message.isEmpty() ? -1 : e.status; // a refusal says why
        }
        return 200;
    }
    // The site id is percent-encoded because it goes into a query string. The date is passed on as
    // given.
    QString listPath(const QString& date) const {
        return "/api/clinical-handovers?site_id=" +
               QString::fromUtf8(QUrl::toPercentEncoding(_s.siteId)) + "&date=" + date;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse = _s.signIn("NURSE");
        // A second nurse is needed: handing over to oneself and writing for someone else are both
        // refused below, so the two ids must differ.
        _colleague = _s.signIn("NURSE");
        _pharmacist = _s.signIn("PHARMACIST");
        _nurseId = userOf(_nurse);
        _colleagueId = userOf(_colleague);
    }

    void twoReportsOfTheDayWithNames() {
        // The ward must exist, since an unknown one is refused.
        const Json ward = _s.request("POST", "/api/wards",
                                     {{"name", "Ward 1"}, {"siteId", _s.siteId.toStdString()}});
        // The outer braces of the summaries make a list and the inner ones a record, so this sends
        // a list of one patient. The empty pendingActions is accepted.
        const Json first = _s.request("POST", "/api/clinical-handovers",
                                      {{"siteId", _s.siteId.toStdString()},
                                       {"wardId", ward["id"]},
                                       {"shiftDate", "2026-03-10"},
                                       {"shiftType", "MORNING"},
                                       {"handoverByUserId", _nurseId.toStdString()},
                                       {"handoverToUserId", _colleagueId.toStdString()},
                                       {"patientSummaries",
                                        {{{"patientId", "p1"},
                                          {"patientName", "Akello Ruth"},
                                          {"keyIssues", "Fever"},
                                          {"pendingActions", ""},
                                          {"alerts", "Allergy <penicillin>"}}}},
                                       {"generalNotes", "Oxygen <b>low</b>"}},
                                      _nurse);
        QCOMPARE(str(first, "handoverByUserId"), _nurseId);
        // No names were sent, so the service must have added them. Both nurses have the same name,
        // and only the id checks tell them apart.
        QCOMPARE(str(first, "handoverByName"), QStringLiteral("Nurse Tester"));
        QCOMPARE(str(first, "handoverToName"), QStringLiteral("Nurse Tester"));
        // No body key for the author: it is the signed-in nurse.
        const Json second = _s.request("POST", "/api/clinical-handovers",
                                       {{"siteId", _s.siteId.toStdString()},
                                        {"shiftDate", "2026-03-10"},
                                        {"shiftType", "NIGHT"}},
                                       _colleague);
        QCOMPARE(str(second, "handoverByUserId"), _colleagueId);
        // What was left out comes back as null for the recipient and as an empty list for the
        // summaries.
        QVERIFY(second["handoverToUserId"].is_null());
        QVERIFY(second["handoverToName"].is_null());
        QCOMPARE(second["patientSummaries"], Json::array());

        // The colleague reads both reports, including the one the other nurse wrote.
        const Json day = _s.request("GET", listPath("2026-03-10"), nullptr, _colleague);
        QCOMPARE(day["data"].size(), 2u);
        for (const Json& r : day["data"])
            QCOMPARE(str(r, "handoverByName"), QStringLiteral("Nurse Tester"));
        // The day after is empty, which shows that the date really filters.
        QCOMPARE(_s.request("GET", listPath("2026-03-11"), nullptr, _nurse)["data"].size(), 0u);
    }

    void refusalsStoreNothing() {
        // The list is kept as text, so a changed report would show up as well as an added one.
        const std::string before =
            _s.request("GET", listPath("2026-03-10"), nullptr, _nurse).dump();
        // Valid as it stands, so what a case changes is the only reason for its refusal.
        const Json base = {{"siteId", _s.siteId.toStdString()},
                           {"shiftDate", "2026-03-10"},
                           {"shiftType", "MORNING"}};
        struct Case {
            const char* name;
            Json patch;
            QString token;
            int status;
        };
        // 403 is for the person, a wrong author or a role without this section, and 400 is for the
        // content. The pharmacist sends the valid base unchanged.
        const std::vector<Case> cases = {
            {"another author", {{"handoverByUserId", _colleagueId.toStdString()}}, _nurse, 403},
            {"to nobody", {{"handoverToUserId", "nobody"}}, _nurse, 400},
            {"to oneself", {{"handoverToUserId", _nurseId.toStdString()}}, _nurse, 400},
            {"unknown ward", {{"wardId", "nowhere"}}, _nurse, 400},
            {"summaries not a list", {{"patientSummaries", "Bed 3"}}, _nurse, 400},
            {"summary not a record", {{"patientSummaries", {1}}}, _nurse, 400},
            {"bad date", {{"shiftDate", "10.03.2026"}}, _nurse, 400},
            {"no shift", {{"shiftType", ""}}, _nurse, 400},
            {"notes a number", {{"generalNotes", 4}}, _nurse, 400},
            {"no handover section", Json::object(), _pharmacist, 403}};
        for (const Case& c : cases) {
            // Each case starts from a new copy, or the faults of earlier cases would pile up.
            Json body = base;
            for (auto& [k, v] : c.patch.items())
                body[k] = v;
            // The case's name is the failure message, since the loop alone would not say which
            // case failed.
            QVERIFY2(status("POST", "/api/clinical-handovers", body, c.token) == c.status, c.name);
        }
        // Reading checks the date too: a word in its place is refused and does not give an empty
        // list.
        QCOMPARE(status("GET", "/api/clinical-handovers?date=yesterday", nullptr, _nurse), 400);
        QCOMPARE(_s.request("GET", listPath("2026-03-10"), nullptr, _nurse).dump(), before);
    }
};

QTEST_GUILESS_MAIN(TestHandoverService)
#include "test_handover_service.moc"
