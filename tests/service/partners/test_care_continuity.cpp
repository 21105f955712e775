// Continuity of care: follow-ups and reviews of doctors who left the network in their queues,
// transfers asked, sent to a different doctor, cancelled and confirmed, the doctors' acceptance
// policy, and the AI advisory's counts; every refusal leaves the records as they were.
#include "care_support.h"

#include <QtTest>

using namespace care_test;

// The slots share one service and its records, so their order matters. The refusals and the
// cancelled transfer put the follow-up back in its queue, the confirmed transfer uses up the only
// unassigned review, and the acceptance policy stays on once it is set. A new slot should leave
// these records as the next one expects them.
class TestCareContinuity : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // The first three are practitioner ids, _reception and _siteAdmin are sign-in tokens passed to
    // call, and _grace and _tom are patient ids.
    QString _amina, _ben, _cleo, _reception, _siteAdmin, _grace, _tom;
    QString _followUp, _review, _consult;

    // This member hides the function of the same name in care_test, so the inner call has to be
    // qualified. Left out, the body is a null Json and the token is empty.
    Outcome call(const QString& m, const QString& p, const Json& b = nullptr, QString t = {}) {
        return care_test::call(_s, m, p, b, t);
    }
    // The query is appended as it stands, so it must bring its own question mark.
    Json board(const QString& query = {}) {
        return _s.request("GET", "/api/network/care-continuity" + query);
    }
    // Gives the ids in the order the service lists them. Tests compare the whole list, so a record
    // that turns up in the wrong section fails as surely as a missing one.
    QStringList section(const Json& reply, const char* key) {
        QStringList out;
        for (const auto& r : reply["sections"][key])
            out << idOf(r);
        return out;
    }
    // Always moves Grace's care away from Cleo; only the record, the type and the receiving doctor
    // vary.
    Json transferBody(const QString& item, const char* type, const QString& to) {
        Json b = {{"patientId", _grace.toStdString()},
                  {"toPractitionerId", to.toStdString()},
                  {"fromPractitionerId", _cleo.toStdString()},
                  {"transferType", type}};
        // The record goes under followUpId for a follow-up and under resultId for any other type.
        // The type is wrapped in std::string so that the text is compared, not the pointers.
        b[std::string(type) == "FOLLOW_UP_TRANSFER" ? "followUpId" : "resultId"] =
            item.toStdString();
        b["reason"] = "Arranged by the clinic";
        return b;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(startNetwork(_s), qPrintable(_s.error()));
        _amina = doctor(_s, "Amina Yusuf", "Cardiology");
        // The empty specialty is deliberate: the doctors' list must show it as null.
        _ben = doctor(_s, "Ben Okello", "");
        _cleo = doctor(_s, "Cleo Nantume", "Paediatrics", true);
        _reception = _s.signIn(QStringLiteral("RECEPTION"));
        _siteAdmin = _s.signIn(QStringLiteral("SITE_ADMIN"));
        QVERIFY2(!_reception.isEmpty() && !_siteAdmin.isEmpty(), qPrintable(_s.error()));
        _grace = patient(_s, "Grace", "Obi");
        _tom = patient(_s, "Tom", "Wu");
        const std::string g = _grace.toStdString(), c = _cleo.toStdString();
        _followUp = idOf(record(_s, {{"type", "FOLLOW_UP"},
                                     {"holderId", c},
                                     {"patientId", g},
                                     {"dueAt", "2026-03-01T09:00:00.000Z"}}));
        // Made without a holder, which is what puts it among the unassigned reviews.
        _review = idOf(record(_s, {{"type", "RESULT_REVIEW"}, {"patientId", g}}));
        _consult = idOf(record(_s, {{"type", "CONSULTATION"}, {"holderId", c}, {"patientId", g}}));
        // Held by a doctor who is still active, so it belongs in none of the queues. The exact
        // list comparisons in the next slot would show it if it slipped in.
        record(_s, {{"type", "FOLLOW_UP"}, {"holderId", _amina.toStdString()}, {"patientId", g}});
    }

    void queuesOfDoctorsWhoLeft() {
        const Json b = board();
        // Each of the three records lands in its own section: Cleo's follow-up, the review nobody
        // holds, and the consultation whose doctor has left.
        QCOMPARE(section(b, "UNAVAILABLE_FOLLOW_UPS"), QStringList{_followUp});
        QCOMPARE(section(b, "UNASSIGNED_REVIEWS"), QStringList{_review});
        QCOMPARE(section(b, "PREFERRED_UNAVAILABLE"), QStringList{_consult});
        const Json item = b["sections"]["UNAVAILABLE_FOLLOW_UPS"][0];
        QCOMPARE(item["kind"], Json("FOLLOW_UP"));
        QCOMPARE(item["patientName"], Json("Grace Obi"));
        QCOMPARE(item["practitionerId"], Json(_cleo.toStdString()));
        QCOMPARE(item["practitionerName"], Json("Cleo Nantume"));
        QVERIFY(item["since"].is_string());
        QCOMPARE(b["counts"]["UNAVAILABLE_FOLLOW_UPS"].get<int>(), 1);
        QCOMPARE(b["counts"]["COMPLETED"].get<int>(), 0);
        QCOMPARE(b["policy"]["practitionerTransferAcceptanceRequired"], Json(false));
        // The search ignores case, as "grace" finds Grace Obi. Tom is a known patient with no
        // review, so his name finds none.
        QCOMPARE(section(board("?q=grace"), "UNASSIGNED_REVIEWS").size(), 1);
        QCOMPARE(section(board("?q=tom"), "UNASSIGNED_REVIEWS").size(), 0);
        // Only doctors active in the network can take patients; no specialty is none.
        const Json doctors = _s.request("GET", "/api/network/care-continuity/doctors")["data"];
        // Amina and Ben are left once Cleo is out. The unsigned literal matches the type of
        // size(), which QCOMPARE needs.
        QCOMPARE(doctors.size(), 2u);
        for (const auto& d : doctors)
            QVERIFY(d["id"] != Json(_cleo.toStdString()));
        // Ben is second in the list, after Amina, and has no specialty.
        QCOMPARE(doctors[1]["specialty"], Json(nullptr));
        QCOMPARE(call("GET", "/api/network/care-continuity", nullptr, _reception).status, 403);
    }

    void transferRefusals() {
        // The next slot sends this same body and it is accepted, so each refusal below comes from
        // the one thing its case changes.
        const Json good = transferBody(_followUp, "FOLLOW_UP_TRANSFER", _amina);
        // Copies the good body and then changes or removes a single key, so the cases cannot
        // affect each other.
        auto with = [&](const char* key, const Json& value) {
            Json b = good;
            if (value.is_discarded())
                b.erase(key);
            else
                b[key] = value;
            return b;
        };
        // A discarded value marks "remove this key". Null would not do as the marker, since a key
        // holding null is not the same as a missing key.
        const Json drop = Json(Json::value_t::discarded);
        struct Case {
            const char* name;
            Json body;
            int status;
            QString token;
        };
        // An id that matches no record gives 404, while a real record of the wrong kind gives 400.
        // The last case sends the good body with the reception's token, so its 403 can only come
        // from the role.
        const QList<Case> cases = {
            {"no body", nullptr, 400, {}},
            {"no patient", with("patientId", drop), 400, {}},
            {"patient of the wrong kind", with("patientId", 7), 400, {}},
            {"another patient", with("patientId", _tom.toStdString()), 400, {}},
            {"unknown type", with("transferType", "WHIM"), 400, {}},
            {"no doctor", with("toPractitionerId", drop), 400, {}},
            {"suspended doctor", with("toPractitionerId", _cleo.toStdString()), 400, {}},
            {"no record named", with("followUpId", drop), 400, {}},
            {"unknown record", with("followUpId", "ghost"), 404, {}},
            {"a review as a follow-up", with("followUpId", _review.toStdString()), 400, {}},
            {"reception", good, 403, _reception},
        };
        // An empty token is the same as leaving the argument out, so those cases run as the caller
        // whose good request is accepted later.
        for (const Case& c : cases) {
            const Outcome o = call("POST", "/api/network/care-transfers", c.body, c.token);
            QVERIFY2(o.status == c.status,
                     qPrintable(QString("%1: %2 %3").arg(c.name).arg(o.status).arg(o.message)));
            QVERIFY2(!o.message.isEmpty(), c.name);
        }
        // No transfer was opened by any of the cases, and the follow-up still waits in its queue.
        const Json b = board();
        QCOMPARE(section(b, "AWAITING_PATIENT").size(), 0);
        QCOMPARE(section(b, "UNAVAILABLE_FOLLOW_UPS"), QStringList{_followUp});
    }

    void transferAskedMovedAndCancelled() {
        const Json t = _s.request("POST", "/api/network/care-transfers",
                                  transferBody(_followUp, "FOLLOW_UP_TRANSFER", _amina));
        QCOMPARE(t["status"], Json("AWAITING_PATIENT_CONFIRMATION"));
        QCOMPARE(t["from"]["name"], Json("Cleo Nantume"));
        QCOMPARE(t["to"]["name"], Json("Amina Yusuf"));
        Json b = board();
        // An open transfer takes the record out of its queue, so the same follow-up is never shown
        // as both waiting for a doctor and waiting for the patient.
        QCOMPARE(section(b, "UNAVAILABLE_FOLLOW_UPS").size(), 0);
        QCOMPARE(section(b, "AWAITING_PATIENT"), QStringList{idOf(t)});
        // A record has one open transfer at a time. Naming another doctor does not get round that;
        // the way to change the doctor is reassign.
        QCOMPARE(call("POST", "/api/network/care-transfers",
                      transferBody(_followUp, "FOLLOW_UP_TRANSFER", _ben))
                     .code,
                 QStringLiteral("TRANSFER_OPEN"));
        const QString base = "/api/network/care-transfers/" + idOf(t);
        // Amina is already the receiving doctor, so there is nothing to change; a body without a
        // doctor is refused as well.
        QCOMPARE(
            call("POST", base + "/reassign", {{"toPractitionerId", _amina.toStdString()}}).status,
            400);
        QCOMPARE(call("POST", base + "/reassign", Json::object()).status, 400);
        QCOMPARE(call("POST", "/api/network/care-transfers/ghost/cancel", Json::object()).status,
                 404);
        // Reassigning closes the old transfer and opens a new one under its own id. The path in
        // base still names the old one, which the cancel below relies on.
        const Json moved =
            _s.request("POST", base + "/reassign", {{"toPractitionerId", _ben.toStdString()}});
        QVERIFY(idOf(moved) != idOf(t));
        QCOMPARE(moved["to"]["name"], Json("Ben Okello"));
        b = board();
        QCOMPARE(section(b, "AWAITING_PATIENT"), QStringList{idOf(moved)});
        QCOMPARE(call("POST", base + "/cancel", Json::object()).status, 409); // the old one closed
        const Json cancelled = _s.request(
            "POST", "/api/network/care-transfers/" + idOf(moved) + "/cancel", Json::object());
        QCOMPARE(cancelled["status"], Json("CANCELLED"));
        b = board();
        QCOMPARE(section(b, "AWAITING_PATIENT").size(), 0);
        // Cancelling hands the follow-up back to the queue it came from.
        QCOMPARE(section(b, "UNAVAILABLE_FOLLOW_UPS"), QStringList{_followUp});
    }

    void patientConfirmsAndTheNewDoctorHoldsIt() {
        // The body names Cleo as the doctor it comes from although the review has no holder, and
        // the request is still accepted.
        const Json t = _s.request("POST", "/api/network/care-transfers",
                                  transferBody(_review, "RESULT_REVIEW_TRANSFER", _ben));
        const QString respond = "/api/test/partners/care-transfers/" + idOf(t) + "/respond";
        // With the policy off the transfer waits for the patient from the start, so a doctor's
        // answer is out of turn.
        QCOMPARE(call("POST", respond, {{"party", "DOCTOR"}, {"accept", true}}).status, 409);
        const Json done = _s.request("POST", respond, {{"party", "PATIENT"}, {"accept", true}});
        QCOMPARE(done["status"], Json("COMPLETED"));
        const Json b = board();
        QCOMPARE(section(b, "COMPLETED"), QStringList{idOf(t)});
        QCOMPARE(section(b, "UNASSIGNED_REVIEWS").size(), 0);
        // Read from the responsibility route, to show that the record itself changed hands and not
        // just the transfer's status.
        const Json rec = _s.request("GET", "/api/network/responsibility/" + _review);
        QCOMPARE(rec["holder"]["name"], Json("Ben Okello"));
        // A completed transfer is closed for good and cannot be cancelled.
        QCOMPARE(call("POST", "/api/network/care-transfers/" + idOf(t) + "/cancel", Json::object())
                     .status,
                 409);
    }

    void doctorsAcceptFirstWhenThePolicySaysSo() {
        const QString policy = "/api/network/care-continuity/policy";
        // No body, no field and a string in place of a boolean are each refused; "yes" is not read
        // as true.
        for (const Json& bad : {Json(nullptr), Json::object(),
                                Json{{"practitionerTransferAcceptanceRequired", "yes"}}})
            QCOMPARE(call("PUT", policy, bad).status, 400);
        QCOMPARE(call("PUT", policy, {{"practitionerTransferAcceptanceRequired", true}}, _siteAdmin)
                     .status,
                 403);
        // Neither the malformed bodies nor the site administrator's attempt changed the policy.
        QCOMPARE(board()["policy"]["practitionerTransferAcceptanceRequired"], Json(false));
        // Not switched off again, so a transfer asked in a later slot would wait for the doctor
        // first.
        _s.request("PUT", policy, {{"practitionerTransferAcceptanceRequired", true}});
        QCOMPARE(board()["policy"]["practitionerTransferAcceptanceRequired"], Json(true));
        // A doctor's absence with no record kind of its own moves the patient's consultation.
        const Json t = _s.request("POST", "/api/network/care-transfers",
                                  {{"patientId", _grace.toStdString()},
                                   {"toPractitionerId", _amina.toStdString()},
                                   {"fromPractitionerId", _cleo.toStdString()},
                                   {"transferType", "PRACTITIONER_UNAVAILABLE"},
                                   {"reason", "Arranged by the clinic"}});
        // The policy adds a step in front: the doctor answers, then the patient. With it off, the
        // same request would start at AWAITING_PATIENT_CONFIRMATION.
        QCOMPARE(t["status"], Json("AWAITING_PRACTITIONER_ACCEPTANCE"));
        // The body named no record, so this shows that the service found the consultation by
        // itself.
        QCOMPARE(t["sourceId"], Json(_consult.toStdString()));
        QCOMPARE(section(board(), "AWAITING_DOCTOR"), QStringList{idOf(t)});
        QCOMPARE(section(board(), "PREFERRED_UNAVAILABLE").size(), 0);
        const QString respond = "/api/test/partners/care-transfers/" + idOf(t) + "/respond";
        // The doctor's yes only passes the question on to the patient, whose no still ends the
        // transfer.
        QCOMPARE(_s.request("POST", respond, {{"party", "DOCTOR"}, {"accept", true}})["status"],
                 Json("AWAITING_PATIENT_CONFIRMATION"));
        QCOMPARE(_s.request("POST", respond, {{"party", "PATIENT"}, {"accept", false}})["status"],
                 Json("DECLINED"));
        QCOMPARE(section(board(), "DECLINED"), QStringList{idOf(t)});
    }

    void aiCountsWithoutClinicalText() {
        _s.request("POST", "/api/cds/feedback", {{"rating", "HELPFUL"}, {"clinicianNotes", "ok"}});
        _s.request("POST", "/api/cds/feedback", {{"rating", "NOT_HELPFUL"}});
        const Json ai = _s.request("GET", "/api/network/ai/operations");
        // No slot here names a provider. Feedback is counted on its own, so two ratings appear
        // beside zero requests.
        QCOMPARE(ai["configured"], Json(false));
        QCOMPARE(ai["requests"].get<int>(), 0);
        QCOMPARE(ai["feedback"]["HELPFUL"].get<int>(), 1);
        QCOMPARE(ai["feedback"]["NOT_HELPFUL"].get<int>(), 1);
        QCOMPARE(ai["byProvider"], Json::array());
        // Nothing asked: no rate, latency or tokens to show, rather than zero.
        for (const char* k : {"successRate", "averageLatencyMs", "promptTokens"})
            QVERIFY2(!ai.contains(k), k);
        QCOMPARE(ai["failed"].get<int>(), 0);
        QCOMPARE(call("GET", "/api/network/ai/operations", nullptr, _reception).status, 403);
    }

    void offlineNeedsTheInternet() {
        // Kept as the last slot because nothing brings the service online again.
        goOffline(_s);
        for (const char* p :
             {"/api/network/care-continuity", "/api/network/care-continuity/doctors",
              "/api/network/ai/operations"}) {
            const Outcome o = call("GET", p);
            // The code is checked along with the status, so a 503 for some other reason does not
            // pass. The path is the failure message.
            QVERIFY2(o.status == 503 && o.code == QStringLiteral("NEEDS_INTERNET"), p);
        }
    }
};

QTEST_MAIN(TestCareContinuity)
#include "test_care_continuity.moc"
