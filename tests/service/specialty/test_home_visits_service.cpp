// Home-visit requests, the hospital's terms and the visits they become, in the real service.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

// The slots share one service and must run in this order. The second saves the terms that the
// later two depend on: hours from 20:00 to 06:00, two visits a day and the wound care fee. The
// later two book on different days, day 1 and then day 2, so neither uses up the other's maximum.
class TestHomeVisitsService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _nurseToken, _nurseId;

    // Gives the status of the refusal, or 200 when the call went through, in which case the
    // message keeps its earlier content. Without a token the call is made as the hospital's
    // administrator.
    int refused(const QString& method, const QString& path, const Json& body,
                QString* message = nullptr, const QString& token = {}) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            if (message)
                *message = e.message;
            return e.status;
        }
        return 200;
    }

    // Sends the full personal details on purpose, so that the acceptance test can tell which are
    // held back and which are released. The preferred date does not bind the visit: the tests
    // accept for days counted from today.
    Json newRequest(const std::string& service = "WOUND_CARE") {
        return _s.request("POST", "/api/test/home-visit-requests",
                          {{"service", service},
                           {"patient",
                            {{"firstName", "Rita"},
                             {"lastName", "Nakato"},
                             {"phone", "0772000001"},
                             {"address", "Plot 4, Ntinda"},
                             {"dateOfBirth", "1950-02-01"}}},
                           {"locality", "Nakawa"},
                           {"preferredDate", "2030-03-05"},
                           {"preferredWindow", "MORNING"}});
    }

    // Takes a local hour and gives UTC text, so at UTC+3 21:00 is sent as 18:00Z. A negative
    // number of days gives a time in the past.
    static std::string at(int daysAhead, int hour) {
        QDateTime t(QDate::currentDate().addDays(daysAhead), QTime(hour, 0));
        return t.toUTC().toString(Qt::ISODateWithMs).toStdString();
    }

    static QString path(const Json& r, const QString& tail = {}) {
        return "/api/home-visit-requests/" + QString::fromStdString(r["id"].get<std::string>()) +
               tail;
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurseToken = _s.signIn(QStringLiteral("NURSE"));
        QVERIFY2(!_nurseToken.isEmpty(), qPrintable(_s.error()));
        // The home-care routes wait for the service to be switched on.
        QCOMPARE(refused("GET", "/api/specialty/home-visits", nullptr, nullptr, _nurseToken), 409);
        // Must follow the 409 check above, which holds only while home care is still off.
        _s.request("POST", "/api/specialty/enable",
                   {{"specialty", "HOME_CARE"},
                    {"enabled", true},
                    {"reviewerName", "Dr. Okello"},
                    {"reason", "Minute 4"}});
        // Asked once the service is on, so the 403 comes from the role and not from home care
        // being off.
        const QString dentist = _s.signIn(QStringLiteral("DENTIST"));
        QCOMPARE(refused("GET", "/api/specialty/home-visits", nullptr, nullptr, dentist), 403);
    }

    void settingsAreCheckedAndOnlyAdministratorsSave() {
        // Read before anything is saved: the hospital accepts no requests yet and two reasons
        // stand against it being ready. The valid save below must clear both.
        const Json reply = _s.request("GET", "/api/home-visit-requests/settings");
        QCOMPARE(reply["canEdit"], Json(true));
        QCOMPARE(reply["settings"]["accepting"], Json(false));
        QCOMPARE(reply["readiness"]["reasons"].size(), 2u);
        QVERIFY(reply["services"].contains("WOUND_CARE"));
        // A reader who is not the hospital's administrator sees the settings, may not save.
        const QString support = _s.signIn(QStringLiteral("PLATFORM_SUPPORT_ADMIN"));
        const Json other = _s.request("GET", "/api/home-visit-requests/settings", nullptr, support);
        QCOMPARE(other["canEdit"], Json(false));
        // The nurse works on the visits but may not read the list of requests.
        QCOMPARE(refused("GET", "/api/home-visit-requests", nullptr, nullptr, _nurseToken), 403);

        // The valid body that every bad case starts from. It also holds edge values that must
        // pass: a window running over midnight, no weekdays, an empty fee, and a fee written as
        // text.
        const Json good = {{"accepting", true},
                           {"localities", {"kampala-nakawa"}},
                           {"services", {"WOUND_CARE", "ELDERLY_CARE"}},
                           {"fees", {{"WOUND_CARE", "150000"}, {"PHYSIOTHERAPY", ""}}},
                           {"weekdays", Json::array()},
                           {"available24x7", false},
                           {"windowStart", "20:00"},
                           {"windowEnd", "06:00"},
                           {"maxPerDay", 2},
                           {"publicNote", "Call first"}};
        // The administrator saves this same body below, so the refusal is due to the account and
        // not to the content.
        QCOMPARE(refused("PUT", "/api/home-visit-requests/settings", good, nullptr, support), 403);
        struct Case {
            const char* key;
            Json value;
        };
        // Each case spoils one key, so a 400 can be traced to it. The maximum is tried both below
        // one and as a fraction.
        const std::vector<Case> bad = {{"windowStart", "8am"},
                                       {"windowEnd", ""},
                                       {"fees", {{"WOUND_CARE", -5}}},
                                       {"services", {"SURGERY"}},
                                       {"localities", {"atlantis"}},
                                       {"maxPerDay", 0},
                                       {"maxPerDay", 2.5},
                                       {"weekdays", {7}}};
        for (const auto& c : bad) {
            // A fresh copy each time, so that one bad value does not carry over into the next
            // case.
            Json body = good;
            body[c.key] = c.value;
            QCOMPARE(refused("PUT", "/api/home-visit-requests/settings", body), 400);
        }
        // None of the refused bodies was saved, and this one sets the terms for the slots that
        // follow. The fee sent as the text "150000" comes back as a number.
        const Json saved = _s.request("PUT", "/api/home-visit-requests/settings", good);
        QCOMPARE(saved["settings"]["fees"]["WOUND_CARE"], Json(150000.0));
        QCOMPARE(saved["settings"]["windowStart"], Json("20:00"));
        QVERIFY(saved["readiness"]["reasons"].empty());
        // At least five areas come back although the saved terms name one, so this list is not
        // limited to what the hospital serves.
        const Json areas = _s.request("GET", "/api/public/home-visits/localities");
        QVERIFY(areas["localities"].size() >= 5);
    }

    // Details stay with the service until acceptance; the visit it makes completes it.
    void acceptReleasesDetailsAndTheVisitCompletesTheRequest() {
        const Json r = newRequest();
        QCOMPARE(r["status"], Json("REQUESTED"));
        QCOMPARE(r["patient"]["detailsReleased"], Json(false));
        // Looks for the keys themselves, since a detail sent empty or null would still show that
        // it exists.
        for (const char* k : {"lastName", "phone", "address", "dateOfBirth"})
            QVERIFY2(!r["patient"].contains(k), k);
        // The quote comes from the fee saved in the slot before; this request names only the
        // service.
        QCOMPARE(r["feeQuotedUgx"], Json(150000.0));
        const Json list = _s.request("GET", "/api/home-visit-requests?status=REQUESTED");
        QVERIFY(!list["requests"].empty());
        QVERIFY(!list["requests"][0]["patient"].contains("lastName"));

        const Json offered = _s.request("GET", path(r, "/clinicians"));
        QCOMPARE(offered["clinicians"].size(), 1u); // the nurse; the administrator is not clinical
        const std::string nurse = offered["clinicians"][0]["id"].get<std::string>();
        QString message;
        // 12:00 is outside 20:00-06:00; yesterday has passed; the admin is not offered.
        QCOMPARE(refused("POST", path(r, "/accept"),
                         {{"scheduledFor", at(1, 12)}, {"assignedUserId", nurse}}, &message),
                 409);
        QVERIFY2(message.contains("working hours"), qPrintable(message));
        QCOMPARE(refused("POST", path(r, "/accept"),
                         {{"scheduledFor", at(-1, 21)}, {"assignedUserId", nurse}}),
                 409);
        QCOMPARE(refused("POST", path(r, "/accept"),
                         {{"scheduledFor", at(1, 21)}, {"assignedUserId", "nobody"}}),
                 409);
        // The same request is accepted after three refusals, so none of them closed it or booked a
        // visit.
        const Json accepted = _s.request("POST", path(r, "/accept"),
                                         {{"scheduledFor", at(1, 21)}, {"assignedUserId", nurse}});
        QCOMPARE(accepted["status"], Json("ACCEPTED"));
        QCOMPARE(accepted["visitStatus"], Json("SCHEDULED"));
        QCOMPARE(accepted["patient"]["lastName"], Json("Nakato"));
        QCOMPARE(accepted["patient"]["phone"], Json("0772000001"));
        // The list's row of it: its visit's state, the first name alone, and by status.
        auto rowOf = [&](const QString& query) {
            // Finds the row by id, whatever else the list holds, and gives a null Json when the
            // filter leaves it out.
            const Json list = _s.request("GET", QStringLiteral("/api/home-visit-requests") + query);
            for (const auto& row : list["requests"])
                if (row["id"] == r["id"])
                    return row;
            return Json();
        };
        const Json row = rowOf(QStringLiteral("?status=ACCEPTED"));
        QCOMPARE(row["status"], Json("ACCEPTED"));
        QCOMPARE(row["visitStatus"], Json("SCHEDULED"));
        QCOMPARE(row["scheduledFor"], accepted["scheduledFor"]);
        QCOMPARE(row["patient"], Json({{"firstName", accepted["patient"]["firstName"]}}));
        QVERIFY(!row.contains("rescheduleRequestedFor"));
        // The row must be the same with and without the status filter, and must be gone from
        // REQUESTED, which proves that accepting moved it and did not copy it.
        QCOMPARE(rowOf(QString()), row);
        QVERIFY(rowOf(QStringLiteral("?status=REQUESTED")).is_null());
        // One visit on a day that allows two, at an hour inside the window: only the earlier
        // acceptance can be the reason for this refusal.
        QCOMPARE(refused("POST", path(r, "/accept"),
                         {{"scheduledFor", at(1, 22)}, {"assignedUserId", nurse}}),
                 409);

        // From here on the visit is driven through its own route, with the id that the acceptance
        // returned.
        const QString visit = "/api/specialty/home-visits/" +
                              QString::fromStdString(accepted["visitId"].get<std::string>()) +
                              "/status";
        QCOMPARE(refused("POST", visit, {{"action", "START"}}),
                 403); // the administrator reads only
        QCOMPARE(refused("POST", visit, {{"action", "COMPLETE"}}, nullptr, _nurseToken),
                 409); // not arrived yet
        _s.request("POST", visit, {{"action", "START"}}, _nurseToken);
        // A step cannot be taken twice. The order is START, ARRIVE, COMPLETE, and once the nurse
        // has arrived the visit can no longer be cancelled.
        QCOMPARE(refused("POST", visit, {{"action", "START"}}, nullptr, _nurseToken), 409);
        _s.request("POST", visit, {{"action", "ARRIVE"}}, _nurseToken);
        QCOMPARE(refused("POST", visit, {{"action", "CANCEL"}, {"reason", "late"}}, nullptr,
                         _nurseToken),
                 409);
        // Empty vitals, and the same text for findings and care given, do not stop the visit from
        // being completed.
        const Json done = _s.request("POST", visit,
                                     {{"action", "COMPLETE"},
                                      {"documentation",
                                       {{"vitals", ""},
                                        {"findings", "Wound clean"},
                                        {"careGiven", "Wound clean"},
                                        {"followUp", "Review in a week"}}}},
                                     _nurseToken);
        QCOMPARE(done["status"], Json("COMPLETED"));
        // Nothing was sent to the request itself since it was accepted, so its new status and last
        // history entry come from the visit.
        const Json after = _s.request("GET", path(r));
        QCOMPARE(after["status"], Json("COMPLETED"));
        QCOMPARE(after["visitStatus"], Json("COMPLETED"));
        QCOMPARE(after["history"].back()["type"], Json("COMPLETED"));
        // Payment can still be recorded after completion. The second call gets 400 and not 409:
        // the value is refused, not the state of the request.
        _s.request("POST", path(r, "/payment"),
                   {{"paymentState", "COLLECTED"}, {"paymentNote", "Cash"}});
        QCOMPARE(refused("POST", path(r, "/payment"), {{"paymentState", "PAID"}}), 400);
    }

    void reasonsMovesAndDailyMaximum() {
        const Json r = newRequest();
        QString message;
        // "né" is three bytes but two characters.
        for (const char* reason : {"no", "  no  ", "", "né"})
            QCOMPARE(refused("POST", path(r, "/decline"), {{"reason", reason}}), 400);
        // Three characters once the spaces are trimmed, which is just enough, while "  no  " above
        // comes down to two. Trimming serves only the check: the reason is stored with its spaces.
        const Json declined = _s.request("POST", path(r, "/decline"), {{"reason", " far "}});
        QCOMPARE(declined["declineReason"], Json(" far "));
        // The reason is long enough, so the 409 is about the request having been declined already.
        QCOMPARE(refused("POST", path(r, "/decline"), {{"reason", "again"}}), 409);

        const std::string nurse =
            _s.request("GET", path(r, "/clinicians"))["clinicians"][0]["id"].get<std::string>();
        const Json a = newRequest(), b = newRequest();
        _s.request("POST", path(a, "/accept"),
                   {{"scheduledFor", at(2, 21)}, {"assignedUserId", nurse}});
        // Nobody has asked to move this visit yet, so there is nothing to decline.
        QCOMPARE(refused("POST", path(a, "/decline-reschedule"), {{"reason", "keep it"}}), 409);
        // Turns the path into the test route that records an ask to move. "/api/" occurs once in
        // it, so replace() changes only the start.
        _s.request("POST", path(a, "/ask-to-move").replace("/api/", "/api/test/"),
                   {{"to", at(3, 21)}, {"note", "Away"}});
        // Declining the ask clears it from the request, and the visit stays booked.
        const Json kept = _s.request("POST", path(a, "/decline-reschedule"), {{"reason", "keep"}});
        QVERIFY(!kept.contains("rescheduleRequestedFor"));
        // The hospital can move the visit without an ask. It stays on day 2, so that day still
        // holds one visit.
        const Json moved =
            _s.request("POST", path(a, "/reschedule"), {{"scheduledFor", at(2, 22)}});
        QCOMPARE(moved["scheduledFor"], Json(at(2, 22)));
        // Two a day at most: a third on day 2 is refused, day 4 is free.
        const Json c = newRequest();
        // Day 2 now has visits at 22:00 and 23:00, which is the maximum of two. The next request
        // tries 20:00, a free hour inside the window, so only the count can refuse it.
        _s.request("POST", path(b, "/accept"),
                   {{"scheduledFor", at(2, 23)}, {"assignedUserId", nurse}});
        QCOMPARE(refused("POST", path(c, "/accept"),
                         {{"scheduledFor", at(2, 20)}, {"assignedUserId", nurse}}, &message),
                 409);
        QVERIFY2(message.contains("daily maximum"), qPrintable(message));
        // Two characters are too few here as well. The refusal leaves the visit booked, so the
        // proper cancellation after it can succeed.
        QCOMPARE(refused("POST", path(b, "/cancel"), {{"reason", "ok"}}), 400);
        const Json cancelled = _s.request("POST", path(b, "/cancel"), {{"reason", "Patient away"}});
        // Cancelling the request takes its visit along, so both states change in the same reply.
        QCOMPARE(cancelled["status"], Json("CANCELLED"));
        QCOMPARE(cancelled["visitStatus"], Json("CANCELLED"));
    }
};

QTEST_MAIN(TestHomeVisitsService)
#include "test_home_visits_service.moc"
