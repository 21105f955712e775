// Care responsibility: records from the referrals this clinic made and the network bookings it
// checked in, buckets and their warning counts, the list's filters and pages, handovers of
// follow-ups and reviews, and a referral's coordination moved to another doctor; every refusal
// leaves the record as it was.
#include "care_support.h"

#include <QtTest>

using namespace care_test;

// The records stay from slot to slot, so order matters. The referral and booking slots expect to
// find no other REFERRAL_COORDINATION or CONSULTATION record, and the slots that make such records
// by hand come after them. The bucket and paging slots keep to types of their own.
class TestCareResponsibility : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // _amina, _ben and _cleo are practitioner ids. _doctorToken is a sign-in with the doctor's
    // role and belongs to none of the three.
    QString _amina, _ben, _cleo, _doctorToken, _siteAdmin, _grace;

    // The qualified name is needed because this member hides the function in care_test. An empty
    // token leaves the request to the default caller.
    Outcome call(const QString& m, const QString& p, const Json& b = nullptr, QString t = {}) {
        return care_test::call(_s, m, p, b, t);
    }
    // The detail carries the record's version, which the tests compare to show that a refusal
    // wrote nothing.
    Json get(const QString& id) { return _s.request("GET", "/api/network/responsibility/" + id); }
    // Reads a single page, so a caller looking for one record among many passes limit=200 to keep
    // it from falling on a later page.
    QStringList ids(const QString& query) {
        QStringList out;
        const Json page = _s.request("GET", "/api/network/responsibility?" + query);
        for (const auto& r : page["rows"])
            out << idOf(r);
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(startNetwork(_s), qPrintable(_s.error()));
        _amina = doctor(_s, "Amina Yusuf", "Cardiology");
        _ben = doctor(_s, "Ben Okello", "Radiology");
        // Made as a suspended doctor, to serve as the holder who left and as a receiver who must
        // be refused.
        _cleo = doctor(_s, "Cleo Nantume", "Paediatrics", true);
        _doctorToken = _s.signIn(QStringLiteral("DOCTOR"));
        _siteAdmin = _s.signIn(QStringLiteral("SITE_ADMIN"));
        QVERIFY2(!_doctorToken.isEmpty() && !_siteAdmin.isEmpty(), qPrintable(_s.error()));
        _grace = patient(_s, "Grace", "Obi");
    }

    void bucketsAndWarnings() {
        // The body holds only what decides the bucket; the loop adds the type and the name.
        struct Case {
            const char* name;
            Json body;
            const char* bucket;
        };
        const std::string a = _amina.toStdString(), c = _cleo.toStdString();
        // A bucket comes from the status, the due time and the holder together. The overdue case
        // differs from the active one only in its due time, and the suspended holder's record
        // lands in REASSIGNMENT_REQUIRED with no status given, just like the one whose status says
        // so.
        const QList<Case> cases = {
            {"active", {{"holderId", a}, {"dueAt", inHours(30)}}, "ACTIVE"},
            {"overdue", {{"holderId", a}, {"dueAt", inHours(-3)}}, "OVERDUE"},
            {"nobody", Json::object(), "UNASSIGNED"},
            {"suspended holder", {{"holderId", c}}, "REASSIGNMENT_REQUIRED"},
            {"told to move",
             {{"holderId", a}, {"status", "REASSIGNMENT_REQUIRED"}},
             "REASSIGNMENT_REQUIRED"},
            {"pending", {{"holderId", a}, {"status", "PENDING_ACCEPTANCE"}}, "PENDING_ACCEPTANCE"},
            {"handover", {{"holderId", a}, {"status", "TRANSFER_PENDING"}}, "HANDOVER_PENDING"},
            {"done", {{"holderId", a}, {"status", "COMPLETED"}}, "COMPLETED_TODAY"},
        };
        // Checks below use differences from this summary, so records already there do not matter.
        const Json before = _s.request("GET", "/api/network/responsibility/summary");
        for (const Case& k : cases) {
            Json body = k.body;
            body["type"] = "CARE_COORDINATION";
            body["patientName"] = std::string("Bucket ") + k.name;
            const Json made = record(_s, body);
            // The bucket is checked twice, as the record's own reply states it and as the list's
            // filter finds it, since the two could disagree.
            QVERIFY2(made["bucket"] == k.bucket, k.name);
            QVERIFY2(ids(QStringLiteral("bucket=") + k.bucket + "&limit=200").contains(idOf(made)),
                     k.name);
        }
        const Json after = _s.request("GET", "/api/network/responsibility/summary");
        for (const char* b : {"ACTIVE", "OVERDUE", "UNASSIGNED", "PENDING_ACCEPTANCE",
                              "HANDOVER_PENDING", "COMPLETED_TODAY"})
            QVERIFY2(after["counts"][b].get<int>() == before["counts"][b].get<int>() + 1, b);
        // Two cases end here: the suspended holder and the record told to move.
        QCOMPARE(after["counts"]["REASSIGNMENT_REQUIRED"].get<int>(),
                 before["counts"]["REASSIGNMENT_REQUIRED"].get<int>() + 2);
        // No holder at all, and a holder who left the network.
        QCOMPARE(after["actionRequired"].get<int>(), before["actionRequired"].get<int>() + 2);
        // A handover just made is not stale yet.
        QCOMPARE(after["staleHandovers"].get<int>(), before["staleHandovers"].get<int>());
        _s.request("POST", "/api/test/partners/clock", {{"hours", 49}});
        const Json later = _s.request("GET", "/api/network/responsibility/summary");
        // The clock goes back before the result is checked. A failed check leaves the slot at
        // once, and the later slots would otherwise run 49 hours ahead.
        _s.request("POST", "/api/test/partners/clock", {{"hours", -49}});
        // The one more is the TRANSFER_PENDING record made above.
        QCOMPARE(later["staleHandovers"].get<int>(), after["staleHandovers"].get<int>() + 1);
    }

    void referralsMadeHereAreCoordinated() {
        const Json ref = _s.request("POST", "/api/test/network/referrals",
                                    {{"direction", "OUTGOING"},
                                     {"status", "SENT"},
                                     {"patientName", "Halima Said"},
                                     {"serviceName", "Echocardiogram"},
                                     {"practitionerId", _amina.toStdString()},
                                     {"practitionerName", "Amina Yusuf"},
                                     {"reference", "NR-CARE1"}});
        // A referral sent to this clinic is another's to coordinate, so the total below must stay
        // at one.
        _s.request("POST", "/api/test/network/referrals",
                   {{"direction", "INCOMING"}, {"patientName", "Not Ours"}, {"serviceName", "X"}});
        _s.request("POST", "/api/test/partners/care/sync", Json::object()); // not 15 s later
        const Json page =
            _s.request("GET", "/api/network/responsibility?type=REFERRAL_COORDINATION");
        QCOMPARE(page["total"].get<int>(), 1);
        const Json row = page["rows"][0];
        QCOMPARE(row["reference"], Json("NR-CARE1"));
        // The doctor who made the referral holds its coordination at first, so holder and
        // referredBy name the same person until it is moved.
        QCOMPARE(row["holder"]["name"], Json("Amina Yusuf"));
        const Json detail = get(idOf(row));
        QCOMPARE(detail["referredBy"]["name"], Json("Amina Yusuf"));
        QCOMPARE(detail["canReassign"], Json(true));
        // Looking again makes no second record.
        _s.request("POST", "/api/test/partners/care/sync", Json::object());
        QCOMPARE(
            _s.request("GET", "/api/network/responsibility?type=REFERRAL_COORDINATION")["total"]
                .get<int>(),
            1);
        // The referral goes through its stages one by one and the sync runs only after the last,
        // so the record has to catch up from SENT to CLOSED in one go.
        _s.request("POST", "/api/test/network/referrals/" + idOf(ref) + "/move",
                   {{"status", "ACCEPTED"}});
        _s.request("POST", "/api/test/network/referrals/" + idOf(ref) + "/move",
                   {{"status", "SERVICE_COMPLETED"}});
        _s.request("POST", "/api/test/network/referrals/" + idOf(ref) + "/move",
                   {{"status", "CLOSED"}});
        _s.request("POST", "/api/test/partners/care/sync", Json::object());
        // Looked up by the id from before: the record is completed in place, not replaced.
        QVERIFY(ids("bucket=COMPLETED_TODAY&limit=200").contains(idOf(row)));
        QCOMPARE(get(idOf(row))["status"], Json("COMPLETED"));
    }

    void checkedInBookingsAreConsultations() {
        const Json booking = _s.request("POST", "/api/test/network/bookings",
                                        {{"scheduledFor", inHours(1)},
                                         {"firstName", "Esther"},
                                         {"lastName", "Chebet"},
                                         {"bookingStatus", "ACCEPTED"},
                                         {"practitionerId", _amina.toStdString()},
                                         {"practitionerName", "Amina Yusuf"}});
        const QString path = "/api/network-bookings/" + idOf(booking);
        // Links the booking to a patient with a different name, which lets the check below tell
        // the two sources apart.
        _s.request("POST", path + "/associate-patient", {{"patientId", _grace.toStdString()}});
        // An accepted booking with a patient linked is not a consultation yet; the check-in is
        // what makes it one.
        QCOMPARE(_s.request("GET", "/api/network/responsibility?type=CONSULTATION")["total"], 0);
        _s.request("POST", path + "/check-in", Json::object());
        _s.request("POST", "/api/test/partners/care/sync", Json::object());
        const Json page = _s.request("GET", "/api/network/responsibility?type=CONSULTATION");
        QCOMPARE(page["total"].get<int>(), 1);
        // The name comes from the linked patient, Grace Obi, not from the booking's Esther Chebet.
        QCOMPARE(page["rows"][0]["patientName"], Json("Grace Obi"));
        QCOMPARE(page["rows"][0]["holder"]["id"], Json(_amina.toStdString()));
    }

    void listFiltersAndPages() {
        // No other slot makes this type, so the totals below are exact.
        for (int i = 0; i < 3; ++i)
            record(_s, {{"type", "DIAGNOSTIC_SERVICE"},
                        {"holderId", _ben.toStdString()},
                        {"patientName", "Paged Person " + std::to_string(i)},
                        {"reference", "PG-" + std::to_string(i)}});
        // Three records at two a page give two rows and then one.
        QCOMPARE(
            _s.request("GET", "/api/network/responsibility?type=DIAGNOSTIC_SERVICE&limit=2")["rows"]
                .size(),
            2u);
        const Json second =
            _s.request("GET", "/api/network/responsibility?type=DIAGNOSTIC_SERVICE&limit=2&page=2");
        QCOMPARE(second["rows"].size(), 1u);
        // The total counts all that match, not the rows on this page.
        QCOMPARE(second["total"].get<int>(), 3);
        // The search looks at the reference and ignores case, so "pg-1" finds PG-1 and not PG-0 or
        // PG-2. The next line searches by name, with the space encoded.
        QCOMPARE(ids("q=pg-1").size(), 1);
        QCOMPARE(ids("q=paged%20person").size(), 3);
        QCOMPARE(ids("q=nobody-has-this").size(), 0);
        // Unknown names and bad numbers are refused with a message instead of being ignored or
        // replaced by a default.
        for (const char* bad : {"bucket=LOST", "type=SURGERY", "page=0", "limit=x", "page=-2"}) {
            const Outcome o = call("GET", QStringLiteral("/api/network/responsibility?") + bad);
            QVERIFY2(o.status == 400 && !o.message.isEmpty(), bad);
        }
        QCOMPARE(call("GET", "/api/network/responsibility/nothing").status, 404);
        // The doctor's role may read neither the list nor the summary.
        for (const char* p : {"/api/network/responsibility", "/api/network/responsibility/summary"})
            QCOMPARE(call("GET", p, nullptr, _doctorToken).status, 403);
    }

    void handoverOfAFollowUp() {
        const Json fu = record(_s, {{"type", "FOLLOW_UP"},
                                    {"holderId", _amina.toStdString()},
                                    {"patientId", _grace.toStdString()},
                                    {"patientName", "stale name"}});
        const QString id = idOf(fu);
        QCOMPARE(fu["patientName"], Json("Grace Obi")); // the clinic's own record wins
        // A consultation cannot be handed over; it serves the 409 case below.
        const Json consult =
            record(_s, {{"type", "CONSULTATION"}, {"holderId", _amina.toStdString()}});
        const QString path = "/api/network/responsibility/" + id + "/handover";
        const std::string ben = _ben.toStdString();
        // Each case has its own path, since some aim at another record or another action.
        struct Refusal {
            const char* name;
            QString path;
            Json body;
            QString token;
            int status;
        };
        // Malformed input gives 400, an unknown record 404, a state that does not allow the step
        // 409, and the wrong role 403. A reason of spaces counts as none. The role case sends a
        // body that is accepted later, so nothing but the token can be the cause.
        const QList<Refusal> refusals = {
            {"no body", path, nullptr, {}, 400},
            {"blank reason", path, {{"toPractitionerId", ben}, {"reason", "  "}}, {}, 400},
            {"reason of wrong kind", path, {{"toPractitionerId", ben}, {"reason", 5}}, {}, 400},
            {"to the holder",
             path,
             {{"toPractitionerId", _amina.toStdString()}, {"reason", "r"}},
             {},
             400},
            {"to a suspended doctor",
             path,
             {{"toPractitionerId", _cleo.toStdString()}, {"reason", "r"}},
             {},
             400},
            {"to nobody known", path, {{"toPractitionerId", "ghost"}, {"reason", "r"}}, {}, 400},
            {"a consultation",
             "/api/network/responsibility/" + idOf(consult) + "/handover",
             {{"toPractitionerId", ben}, {"reason", "r"}},
             {},
             409},
            {"unknown record",
             "/api/network/responsibility/ghost/handover",
             {{"toPractitionerId", ben}, {"reason", "r"}},
             {},
             404},
            {"a doctor's role",
             path,
             {{"toPractitionerId", ben}, {"reason", "r"}},
             _doctorToken,
             403},
            {"nothing to cancel",
             "/api/network/responsibility/" + id + "/cancel-handover",
             Json::object(),
             {},
             409},
        };
        for (const Refusal& r : refusals) {
            const Outcome o = call("POST", r.path, r.body, r.token);
            QVERIFY2(o.status == r.status, r.name);
            QVERIFY2(!o.message.isEmpty(), r.name);
            // Read again after each refusal, so a partial write is pinned on the case that made
            // it.
            QVERIFY2(get(id)["version"] == fu["version"], r.name);
        }
        // The handover is only asked for here; the status waits for the other doctor's answer.
        const Json moved =
            _s.request("POST", path, {{"toPractitionerId", ben}, {"reason", "Leave"}});
        QCOMPARE(moved["status"], Json("TRANSFER_PENDING"));
        QCOMPARE(moved["handoverTo"]["name"], Json("Ben Okello"));
        // The newest event is last, and it keeps the reason that was given.
        QCOMPARE(moved["events"].back()["reason"], Json("Leave"));
        // One handover at a time: a second is refused even when it names the same doctor.
        QCOMPARE(call("POST", path, {{"toPractitionerId", ben}, {"reason", "again"}}).status, 409);
        const Json back = _s.request(
            "POST", "/api/network/responsibility/" + id + "/cancel-handover", Json::object());
        QCOMPARE(back["status"], Json("ACTIVE"));
        // Cancelling removes the key altogether instead of leaving it null.
        QVERIFY(!back.contains("handoverTo"));
        // Handed over again, the new doctor takes it.
        _s.request("POST", path, {{"toPractitionerId", ben}, {"reason", "Leave"}});
        // A test route gives the new doctor's answer, as the clinic's own routes used here only
        // ask and cancel.
        const Json taken = _s.request(
            "POST", "/api/test/partners/care/records/" + id + "/accept-handover", Json::object());
        QCOMPARE(taken["holder"]["id"], Json(ben));
        // A record that was taken reads ACCEPTED, where a cancelled handover went back to ACTIVE.
        QCOMPARE(taken["status"], Json("ACCEPTED"));
    }

    void coordinationMovedToAnotherDoctor() {
        const Json coord = record(_s, {{"type", "REFERRAL_COORDINATION"},
                                       {"holderId", _amina.toStdString()},
                                       {"referredByName", "Amina Yusuf"},
                                       {"patientName", "Moved Coordination"}});
        const QString id = idOf(coord);
        const QString base = "/api/network/responsibility/" + id;
        // The service offers only doctors that the move would accept, so the list and the refusal
        // further down agree.
        const Json cands = _s.request("GET", base + "/coordination-candidates");
        QStringList names;
        for (const auto& c : cands["items"])
            names << QString::fromStdString(c["name"].get<std::string>());
        QCOMPARE(names, QStringList{"Ben Okello"}); // not the holder, not the suspended doctor
        QCOMPARE(get(id)["canReassign"], Json(true));
        // Whether a record can be moved depends on who asks: the same record says true to the
        // default caller and false to the site administrator, whose attempt is then refused.
        QCOMPARE(_s.request("GET", base, nullptr, _siteAdmin)["canReassign"], Json(false));
        const Json body = {{"toPractitionerId", _ben.toStdString()}, {"reason", "Closer to home"}};
        QCOMPARE(call("POST", base + "/reassign-coordination", body, _siteAdmin).status, 403);
        // Moving it to the doctor who already holds it is refused, as with a handover.
        QCOMPARE(call("POST", base + "/reassign-coordination",
                      {{"toPractitionerId", _amina.toStdString()}, {"reason", "x"}})
                     .status,
                 400);
        // Two refusals later, the record has the version it was made with.
        QCOMPARE(get(id)["version"], coord["version"]);
        // Unlike a handover, which keeps the record and changes its holder, this closes the record
        // and makes a new one. The two are linked by previousId, so code holding the old id has to
        // take the new one from the reply.
        const Json next = _s.request("POST", base + "/reassign-coordination", body);
        QVERIFY(idOf(next) != id);
        QCOMPARE(next["holder"]["name"], Json("Ben Okello"));
        // Who referred the patient does not change with the coordinator.
        QCOMPARE(next["referredBy"]["name"], Json("Amina Yusuf"));
        QCOMPARE(next["previousId"], Json(id.toStdString()));
        QCOMPARE(get(id)["status"], Json("REASSIGNED"));
        // The old record was already replaced, so it cannot be moved a second time.
        QCOMPARE(call("POST", base + "/reassign-coordination", body).status, 409);
        // The list leaves the replaced record out, though it can still be read by its id, as the
        // status check above does.
        QVERIFY(!ids("limit=200").contains(id));
    }

    void offlineNeedsTheInternet() {
        // Last on purpose: nothing in this class goes back online.
        goOffline(_s);
        for (const char* p :
             {"/api/network/responsibility", "/api/network/responsibility/summary"}) {
            const Outcome o = call("GET", p);
            // Both status and code must match, which tells being offline from any other 503.
            QVERIFY2(o.status == 503 && o.code == QStringLiteral("NEEDS_INTERNET"), p);
        }
    }
};

QTEST_MAIN(TestCareResponsibility)
#include "test_care_responsibility.moc"
