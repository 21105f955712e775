// Remote consultations and decision-support ratings in the real service: the payment gate,
// the administrator's override, joining and ending, the encounter note's finalisation, and
// the ratings dashboard with the gap rules' checks.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

// Qt Test runs initTestCase first, then the two test slots, which each hand one long void function
// to step(). They share one running service, so the dashboard total of 6 holds only while no other
// step sends ratings.
class TestTelemedFeedbackService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Session tokens by role, empty until initTestCase signs in. A request that passes none of
    // them leaves the choice of caller to ServiceSession.
    QString _doctor, _orgAdmin, _nurse;
    Json _patient;

    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }

    // Turns a refusal into a status that QCOMPARE can check; 200 stands for any request that
    // raised no ApiException. *code is written only on a refusal, as an empty string when the
    // exception carries no code, and keeps its old value after a success.
    int refused(const QString& method, const QString& path, const Json& body,
                const QString& token = {}, QString* code = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            if (code)
                *code = e.code.value_or(QString());
            return e.status;
        }
        return 200;
    }

    // Raised before use, so each booking falls an hour after the one before: 25, 26 and 27 hours
    // from now for the video, in-person and audio visits.
    int _booked = 0;
    Json book(const char* type) {
        const QString at = QDateTime::currentDateTimeUtc()
                               .addDays(1)
                               .addSecs(3600 * ++_booked)
                               .toString(Qt::ISODateWithMs);
        return _s.request("POST", "/api/appointments",
                          {{"patientId", _patient["id"]},
                           {"siteId", _s.siteId.toStdString()},
                           {"scheduledFor", at.toStdString()},
                           {"appointmentType", type},
                           {"notes", "Follow-up on BP"}});
    }

    // Keeps an ApiException from leaving the test slot: the message is logged and false makes the
    // caller's QVERIFY fail. A QCOMPARE that fails inside f only returns from its own function, so
    // step still gives true, but Qt Test has recorded the failure by then.
    template <class F> static bool step(F&& f) {
        try {
            f();
            return true;
        } catch (const ApiException& e) {
            qWarning("refused: %s", qPrintable(e.message));
            return false;
        }
    }

    void telemedicineSteps() {
        const Json video = book("VIDEO");
        // Booked only to be left out: the list below must hold one entry, the video call.
        book("IN_PERSON");
        const Json list =
            _s.request("GET", "/api/telemed/appointments?siteId=" + _s.siteId, nullptr, _doctor);
        QCOMPARE(list["data"].size(), std::size_t(1));
        QCOMPARE(list["data"][0]["patientName"], Json("Rose Achieng"));
        QCOMPARE(list["data"][0]["reason"], Json("Follow-up on BP"));
        QCOMPARE(list["data"][0]["paymentStatus"], Json("REQUIRED"));

        // The payment gate holds in the service; only an organisation administrator overrides.
        QString code;
        QCOMPARE(refused("POST", "/api/telemed/sessions", {{"appointmentId", video["id"]}}, _doctor,
                         &code),
                 409);
        QCOMPARE(code, QString("PAYMENT_REQUIRED"));
        QCOMPARE(refused("POST", "/api/telemed/" + id(video) + "/override-start", Json::object(),
                         _doctor),
                 403);
        const Json inv =
            _s.request("POST", "/api/invoices",
                       {{"patientId", _patient["id"]}, {"appointmentId", video["id"]}});
        QCOMPARE(inv["appointmentId"], video["id"]);
        _s.request("POST", "/api/invoices/" + id(inv) + "/items",
                   {{"description", "Video consultation"}, {"unitPrice", 20000}});
        const Json due =
            _s.request("GET", "/api/telemed/appointment-payment/" + id(video), nullptr, _doctor);
        QCOMPARE(due["status"], Json("REQUIRED"));
        QCOMPARE(due["requiredAmount"].get<double>(), 20000.0);
        QCOMPARE(due["currency"], Json("UGX"));
        // Pays the whole 20000, which moves the same payment query from REQUIRED to PAID and opens
        // the gate for the next start.
        _s.request("POST", "/api/invoices/" + id(inv) + "/payments", {{"amount", 20000}});
        QCOMPARE(_s.request("GET", "/api/telemed/appointment-payment/" + id(video), nullptr,
                            _doctor)["status"],
                 Json("PAID"));
        const Json session =
            _s.request("POST", "/api/telemed/sessions", {{"appointmentId", video["id"]}}, _doctor);
        // Payment is settled by now, so this 409 is about a second session for the same
        // appointment.
        QCOMPARE(
            refused("POST", "/api/telemed/sessions", {{"appointmentId", video["id"]}}, _doctor),
            409);

        // Join: the meeting address of the site (none set here), the session live; then end.
        const Json joined =
            _s.request("GET", "/api/telemed/sessions/" + id(video) + "/join", nullptr, _doctor);
        QCOMPARE(joined["joinUrl"], Json(""));
        QCOMPARE(joined["session"]["status"], Json("LIVE"));
        // Ending goes by the session's own id, whereas joining and the override go by the
        // appointment's id.
        const Json ended = _s.request("POST", "/api/telemed/sessions/" + id(session) + "/end",
                                      Json::object(), _doctor);
        QCOMPARE(ended["status"], Json("ENDED"));
        QVERIFY(ended.contains("endedAt"));

        // An unpaid audio call started by the administrator records who overrode it.
        const Json audio = book("AUDIO");
        const Json forced = _s.request("POST", "/api/telemed/" + id(audio) + "/override-start",
                                       Json::object(), _orgAdmin);
        QCOMPARE(forced["paymentOverride"], Json(true));
        QCOMPARE(forced["overrideByRole"], Json("ORG_ADMIN"));

        // One note per appointment; finalised, it no longer changes.
        QCOMPARE(refused("GET", "/api/telemed/encounter-summary/" + id(video), nullptr, _doctor),
                 404);
        const Json draft = _s.request("POST", "/api/telemed/encounter-summary",
                                      {{"appointmentId", video["id"]},
                                       {"chiefComplaint", "Headache "},
                                       {"assessment", ""},
                                       {"plan", "Rest"},
                                       {"prescriptions", ""},
                                       {"followUpNotes", ""}},
                                      _doctor);
        // The second save sends only the plan. It must land on the same note, and the chief
        // complaint it leaves out comes back empty, so a save does not merge with the stored text.
        const Json again =
            _s.request("POST", "/api/telemed/encounter-summary",
                       {{"appointmentId", video["id"]}, {"plan", "Rest and fluids"}}, _doctor);
        QCOMPARE(again["id"], draft["id"]);
        QCOMPARE(again["chiefComplaint"], Json(""));
        const Json final =
            _s.request("POST", "/api/telemed/encounter-summary/" + id(draft) + "/finalize",
                       Json::object(), _doctor);
        QCOMPARE(final["finalized"], Json(true));
        QCOMPARE(refused("POST", "/api/telemed/encounter-summary",
                         {{"appointmentId", video["id"]}, {"plan", "late"}}, _doctor),
                 409);
        QCOMPARE(refused("GET", "/api/telemed/appointments", nullptr, _s.signIn("RECEPTION")), 403);
    }

    void feedbackSteps() {
        // The order counts: NOT_HELPFUL goes last because the dashboard check expects it as the
        // first item.
        for (const char* r :
             {"HELPFUL", "HELPFUL", "HELPFUL", "HARMFUL", "PARTIALLY_HELPFUL", "NOT_HELPFUL"})
            _s.request("POST", "/api/cds/feedback", {{"rating", r}, {"clinicianNotes", "n"}},
                       _nurse);
        // A refused rating must not be stored, or the total below would be 7.
        QCOMPARE(refused("POST", "/api/cds/feedback", {{"rating", "GREAT"}}, _nurse), 400);
        QCOMPARE(refused("GET", "/api/cds/feedback/dashboard", nullptr, _nurse), 403);
        // The same local date serves as both bounds, so they must be inclusive for the ratings
        // just sent to count.
        const QString today = QDate::currentDate().toString("yyyy-MM-dd");
        const Json d =
            _s.request("GET", "/api/cds/feedback/dashboard?dateFrom=" + today + "&dateTo=" + today);
        QCOMPARE(d["total"], Json(6));
        QCOMPARE(d["helpful"], Json(3));
        QCOMPARE(d["partiallyHelpful"], Json(1));
        QCOMPARE(d["harmful"], Json(1));
        // Helpful ratings over all ratings, as text with one decimal: 3 of 6 is 50.0. The
        // partially helpful one adds to the total but not to the helpful share.
        QCOMPARE(d["helpfulRate"], Json("50.0"));
        QCOMPARE(d["feedbackItems"][0]["rating"], Json("NOT_HELPFUL")); // newest first
        const QString tomorrow = QDate::currentDate().addDays(1).toString("yyyy-MM-dd");
        QCOMPARE(_s.request("GET", "/api/cds/feedback/dashboard?dateFrom=" + tomorrow)["total"],
                 Json(0));
        // With no ratings in range the rate is 0.0, so an empty total must not end up as a
        // divisor.
        QCOMPARE(
            _s.request("GET", "/api/cds/feedback/dashboard?dateFrom=" + tomorrow)["helpfulRate"],
            Json("0.0"));
        QCOMPARE(refused("GET", "/api/cds/feedback/dashboard?dateFrom=26/12/2026", nullptr), 400);

        // Only the last row is stored, so the later checks can read it as the first entry and find
        // the list empty once it is deleted.
        const struct {
            const char* why;
            Json body;
            int status;
        } rules[] = {
            {"a name of blanks", {{"name", "   "}, {"ruleType", "LAB_TREND"}}, 400},
            {"an unknown type", {{"name", "X"}, {"ruleType", "GUESS"}}, 400},
            {"a good rule",
             {{"name", " Missing allergy status "}, {"ruleType", "MISSING_FIELD"}},
             200},
        };
        for (const auto& c : rules)
            QVERIFY2(refused("POST", "/api/cds/gap-rules", c.body) == c.status, c.why);
        // The rule itself is well formed, which leaves the nurse's role as the ground for the 403.
        QCOMPARE(refused("POST", "/api/cds/gap-rules",
                         {{"name", "Mine"}, {"ruleType", "LAB_TREND"}}, _nurse),
                 403);
        const Json rule = _s.request("GET", "/api/cds/gap-rules")["data"][0];
        // The blanks round the name sent above are trimmed before it is stored.
        QCOMPARE(rule["name"], Json("Missing allergy status"));
        QCOMPARE(rule["isActive"], Json(true));
        QCOMPARE(_s.request("PATCH", "/api/cds/gap-rules/" + id(rule),
                            {{"isActive", false}})["isActive"],
                 Json(false));
        _s.request("DELETE", "/api/cds/gap-rules/" + id(rule));
        QVERIFY(_s.request("GET", "/api/cds/gap-rules")["data"].empty());
    }

private Q_SLOTS:
    // Qt Test skips the test slots when a check here fails, so they can count on a running service
    // and three tokens.
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn("DOCTOR");
        _orgAdmin = _s.signIn("ORG_ADMIN");
        _nurse = _s.signIn("NURSE");
        // An empty token is also the default of refused(), so a failed sign-in has to stop the run
        // here; otherwise a request meant for a role would go out without it.
        QVERIFY(!_doctor.isEmpty() && !_orgAdmin.isEmpty() && !_nurse.isEmpty());
        _patient =
            _s.request("POST", "/api/patients", {{"firstName", "Rose"}, {"lastName", "Achieng"}});
    }
    void telemedicine() {
        QVERIFY(step([this] { telemedicineSteps(); }));
    }
    void feedback() {
        QVERIFY(step([this] { feedbackSteps(); }));
    }
};

// Runs on QCoreApplication, without a GUI. The moc file is included below because the Q_OBJECT
// class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestTelemedFeedbackService)
#include "test_telemed_feedback_service.moc"
