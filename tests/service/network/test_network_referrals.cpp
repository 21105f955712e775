// Network referrals as the organisation that made them and the one they are addressed to see
// them: the list with its counts and filters, scheduling, cancelling, the clinic's copy the bed
// reservations read, and the command centre's home data and options over them.
#include "api/api_base.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>
#include <set>

namespace {
// Status starts at 200 and is only overwritten when the request throws, so 200 here means "was not
// refused" rather than a code read from the reply.
struct Outcome {
    int status = 200;
    QString message, code;
    Json body;
};
} // namespace

// The slots share one running service and the referrals made in initTestCase, and Qt Test runs
// them in the order they are declared. Later slots rely on what earlier ones changed: the clinic's
// copy expects the appointment set in scheduleOnlyAnAcceptedReferral, and the command home counts
// the referral cancelled in cancelWhileStillOpen. Moving a slot, or adding a referral in the
// middle, shifts the expected numbers.
class TestNetworkReferrals : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _site, _doctor, _director;
    // Read with operator[], so a mistyped name does not fail here: it quietly adds an empty id,
    // and the request then goes to a different path.
    std::map<std::string, QString> _ids; // by the fixture's name

    // Turns a refusal into a value the test can compare, where _s.request would throw an
    // ApiException. Use it wherever a 4xx is expected; an empty token leaves the choice of session
    // to ServiceSession.
    Outcome call(const QString& method, const QString& path, const Json& body = nullptr,
                 QString token = {}) {
        Outcome o;
        try {
            o.body = _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            o.status = e.status;
            o.message = e.message;
            o.code = e.code.value_or(QString());
        }
        return o;
    }
    // Creates a referral through the test route, which is why the environment variable is set in
    // initTestCase. A refusal is not caught, so a broken fixture cannot pass for an id.
    QString referral(Json body) {
        return QString::fromStdString(
            _s.request("POST", "/api/test/network/referrals", body)["id"].get<std::string>());
    }
    Json list(const QString& query = {}) {
        return _s.request("GET", "/api/network/referrals" + query);
    }
    Json detail(const QString& id) { return _s.request("GET", "/api/network/referrals/" + id); }
    // UTC with milliseconds, for example 2031-03-04T07:30:00.000Z, the same form the schedule
    // times in these tests use.
    static std::string daysAgo(int days) {
        return QDateTime::currentDateTimeUtc()
            .addDays(-days)
            .toString(Qt::ISODateWithMs)
            .toStdString();
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), because referral() needs the test routes in the service that start()
        // brings up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _site = _s.signIn(QStringLiteral("SITE_ADMIN"));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        _director = _s.signIn(QStringLiteral("MEDICAL_DIRECTOR"));
        QVERIFY2(!_site.isEmpty() && !_doctor.isEmpty(), qPrintable(_s.error()));
        const std::string site = _s.siteId.toStdString();
        // The fixtures that name no direction count as incoming. That gives four incoming
        // referrals (sent, accepted, closed, pending) and two outgoing ones (declined, old), the
        // split the direction filters below rely on.
        _ids["sent"] = referral({{"status", "SENT"},
                                 {"urgency", "URGENT"},
                                 {"patientName", "Mary Jones"},
                                 {"serviceName", "MRI"},
                                 {"locationId", site}});
        _ids["accepted"] =
            referral({{"status", "ACCEPTED"}, {"patientName", "Tom Hill"}, {"locationId", site}});
        _ids["declined"] = referral({{"direction", "OUTGOING"},
                                     {"status", "DECLINED"},
                                     {"patientName", "Sue Park"},
                                     {"otherOrganizationId", "elm-org"},
                                     {"providerName", "Elm Hospital"}});
        _ids["closed"] = referral({{"status", "CLOSED"}, {"patientName", "Al Roy"}});
        _ids["pending"] = referral({{"status", "RESULT_PENDING"}, {"patientName", "Bo Lin"}});
        // Twenty days back puts this one outside a seven day window but inside a thirty day one,
        // and makes it the oldest row of the list.
        _ids["old"] = referral({{"direction", "OUTGOING"},
                                {"status", "CANCELLED"},
                                {"patientName", "Old Case"},
                                {"createdAt", daysAgo(20)}});
    }

    void listCountsWhatNeedsDoing() {
        const Json all = list();
        QCOMPARE(all["referrals"].size(), 6u);
        const Json c = all["counts"];
        QCOMPARE(c["total"], Json(6));
        QCOMPARE(c["awaitingAcceptance"], Json(1));
        QCOMPARE(c["accepted"], Json(1));
        QCOMPARE(c["declined"], Json(1));
        // CLOSED and RESULT_PENDING both count as completed: 1 + 1 = 2. With one each awaiting,
        // accepted, declined and cancelled, the six referrals are all accounted for.
        QCOMPARE(c["completed"], Json(2));
        QCOMPARE(c["cancelled"], Json(1));
        // One each from the sent, accepted and declined referrals; the actions map below shows
        // which action each of them asks for.
        QCOMPARE(all["actionRequired"], Json(3));
        // Newest first; the old one last.
        QCOMPARE(all["referrals"][5]["id"], Json(_ids["old"].toStdString()));
        std::map<std::string, Json> actions;
        for (const auto& r : all["referrals"])
            actions[r["id"].get<std::string>()] = r.value("actionRequired", Json());
        QCOMPARE(actions[_ids["sent"].toStdString()], Json("RESPOND"));
        QCOMPARE(actions[_ids["accepted"].toStdString()], Json("SCHEDULE"));
        QCOMPARE(actions[_ids["declined"].toStdString()], Json("REVIEW_DECLINE"));
        QCOMPARE(actions[_ids["closed"].toStdString()], Json(nullptr));
    }

    void listFilters() {
        // Both numbers are needed to tell the filters apart. Status SENT gives 1 row but a total
        // of 6, while urgency URGENT gives 1 row and a total of 1, because urgency, search and
        // direction narrow the counts as well.
        struct Case {
            const char* query;
            std::size_t rows;
            int total; // the counts ignore the status and the action filter
        };
        // The direction and status pair shows both rules at once: four incoming referrals are
        // counted, one closed row is listed. The search ignores case and matches part of a name.
        // An encoded percent sign is searched for as a plain character and finds nothing, where a
        // wildcard would match all six; a lone space is the same as no search.
        for (const Case& c :
             {Case{"?status=SENT", 1, 6}, Case{"?urgency=URGENT", 1, 1}, Case{"?q=jones", 1, 1},
              Case{"?q=JON", 1, 1}, Case{"?actionRequired=true", 3, 6},
              Case{"?direction=OUTGOING", 2, 2}, Case{"?direction=INCOMING&status=CLOSED", 1, 4},
              Case{"?q=%25", 0, 0}, Case{"?q=%20", 6, 6}}) {
            const Json r = list(c.query);
            QVERIFY2(r["referrals"].size() == c.rows, c.query);
            QVERIFY2(r["counts"]["total"] == Json(c.total), c.query);
        }
        // An unknown filter value is refused with 400 rather than ignored, which would return the
        // unfiltered list and look like a valid answer.
        for (const char* bad :
             {"?status=LOST", "?urgency=SOON", "?actionRequired=maybe", "?direction=SIDEWAYS"})
            QVERIFY2(call("GET", QString("/api/network/referrals") + bad).status == 400, bad);
        QCOMPARE(call("GET", "/api/network/referrals", nullptr, _doctor).status, 403);
        QCOMPARE(call("GET", "/api/network/referrals", nullptr, _site).status, 200);
    }

    void scheduleOnlyAnAcceptedReferral() {
        const QString sent = "/api/network/referrals/" + _ids["sent"] + "/schedule";
        const QString accepted = "/api/network/referrals/" + _ids["accepted"] + "/schedule";
        const Json at = {{"scheduledAt", "2031-03-04T07:30:00.000Z"}};
        // The body is valid, so the 409 can only come from the referral still being SENT. The
        // detail read afterwards shows that no appointment was stored.
        const Outcome early = call("POST", sent, at);
        QCOMPARE(early.status, 409);
        QCOMPARE(detail(_ids["sent"])["schedule"], Json(nullptr));
        // These go to the accepted referral, so its status cannot be the cause of the refusal. A
        // date without a time is refused like a word, a number or a missing value.
        for (const Json& bad : {Json::object(), Json{{"scheduledAt", "tomorrow"}},
                                Json{{"scheduledAt", "2031-03-04"}}, Json{{"scheduledAt", 5}}})
            QCOMPARE(call("POST", accepted, bad).status, 400);
        QCOMPARE(call("POST", accepted, at, _doctor).status, 403);
        // Scheduling does not move the status on: it stays ACCEPTED and the appointment sits
        // beside it. That clears the SCHEDULE action, and the empty contact comes back as null,
        // not as an empty string.
        const Outcome done = call(
            "POST", accepted,
            {{"scheduledAt", "2031-03-04T07:30:00.000Z"}, {"location", "Wing B"}, {"contact", ""}});
        QCOMPARE(done.status, 200);
        QCOMPARE(done.body["status"], Json("ACCEPTED"));
        QCOMPARE(done.body["schedule"]["at"], Json("2031-03-04T07:30:00.000Z"));
        QCOMPARE(done.body["schedule"]["location"], Json("Wing B"));
        QCOMPARE(done.body["schedule"]["contact"], Json(nullptr));
        QCOMPARE(done.body["actionRequired"], Json(nullptr));
        const Json events = detail(_ids["accepted"])["events"];
        QCOMPARE(events.back()["eventType"], Json("SCHEDULED"));
        // The referral is incoming, so this organisation acts as the destination. The cancel test
        // below works on an outgoing one and expects REFERRING_FACILITY.
        QCOMPARE(events.back()["actorType"], Json("DESTINATION_FACILITY"));
        QCOMPARE(list()["counts"]["scheduled"], Json(1));
        QCOMPARE(call("POST", "/api/network/referrals/nobody/schedule", at).status, 404);
    }

    // The bed reservations read the clinic's copy of the referrals addressed to it.
    void theClinicsCopyFollows() {
        // The answer is dropped; the reservations below are read after this request.
        list();
        const Json res = _s.request("GET", "/api/inpatients/reservations?siteId=" + _s.siteId);
        // Stays null if the referral is not among the incoming ones, so the is_object check fails
        // with the whole reply printed instead of the test reading members that are not there.
        Json mine;
        for (const auto& r : res["incoming"])
            if (r["id"] == Json(_ids["accepted"].toStdString()))
                mine = r;
        QVERIFY2(mine.is_object(), res.dump().c_str());
        QCOMPARE(mine["scheduledAt"], Json("2031-03-04T07:30:00.000Z"));
        QCOMPARE(mine["patientName"], Json("Tom Hill"));
        // Declined and outgoing referrals are not the clinic's to receive.
        for (const auto& r : res["incoming"])
            QVERIFY(r["id"] != Json(_ids["declined"].toStdString()));
    }

    void cancelWhileStillOpen() {
        struct Case {
            const char* name;
            int status;
        };
        // Each request carries a proper reason, so the 409 is about the state: results pending,
        // closed, or already cancelled. Comparing the status before and after shows that the
        // refusal changed nothing.
        for (const Case& c : {Case{"pending", 409}, Case{"closed", 409}, Case{"old", 409}}) {
            const QString path = "/api/network/referrals/" + _ids[c.name] + "/cancel";
            const std::string before = detail(_ids[c.name])["status"];
            QVERIFY2(call("POST", path, {{"reason", "No longer needed"}}).status == c.status,
                     c.name);
            QVERIFY2(detail(_ids[c.name])["status"] == Json(before), c.name);
        }
        const QString declined = "/api/network/referrals/" + _ids["declined"] + "/cancel";
        // A missing, blank or numeric reason is refused before anything is written, which leaves
        // the referral DECLINED and still open to the valid cancel that follows.
        for (const Json& bad : {Json::object(), Json{{"reason", "   "}}, Json{{"reason", 3}}})
            QCOMPARE(call("POST", declined, bad).status, 400);
        QCOMPARE(detail(_ids["declined"])["status"], Json("DECLINED"));
        // A declined referral can still be cancelled by the side that made it. The reason is
        // stored without its outer spaces, and a second cancel is refused because the first has
        // ended the referral.
        const Outcome ok = call("POST", declined, {{"reason", " Patient moved "}});
        QCOMPARE(ok.body["status"], Json("CANCELLED"));
        QCOMPARE(ok.body["cancelReason"], Json("Patient moved"));
        QVERIFY(ok.body["cancelledAt"].is_string());
        QCOMPARE(ok.body["events"].back()["eventType"], Json("CANCELLED"));
        QCOMPARE(ok.body["events"].back()["actorType"], Json("REFERRING_FACILITY"));
        QCOMPARE(call("POST", declined, {{"reason", "Again"}}).status, 409);
    }

    void commandHomeCountsTheWindow() {
        const Json week = _s.request("GET", "/api/network/command?preset=LAST_7_DAYS");
        QVERIFY(week["generatedAt"].is_string());
        // Five of the six: the referral made twenty days ago falls outside the week and returns in
        // the thirty day total below.
        QCOMPARE(week["counts"]["total"], Json(5));
        QCOMPARE(week["canManage"], Json(true));
        QCOMPARE(week["sections"]["operations"], Json(true));
        const Json month = _s.request("GET", "/api/network/command?preset=LAST_30_DAYS");
        QCOMPARE(month["counts"]["total"], Json(6));
        // Unlike in the list, the status filter narrows the total here. The two are the old
        // referral and the declined one that cancelWhileStillOpen has just cancelled.
        QCOMPARE(
            _s.request(
                "GET",
                "/api/network/command?preset=LAST_30_DAYS&status=CANCELLED")["counts"]["total"],
            Json(2));
        QCOMPARE(
            _s.request(
                "GET",
                "/api/network/command?preset=LAST_30_DAYS&providerId=elm-org")["counts"]["total"],
            Json(1));
        const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
        QCOMPARE(_s.request("GET", QString::fromStdString(
                                       "/api/network/command?preset=CUSTOM&"
                                       "dateFrom=2020-01-01&dateTo=2020-12-31"))["counts"]["total"],
                 Json(0));
        // The same day as start and end is a valid range that covers the whole day, so the five
        // referrals made during this run are inside it.
        QCOMPARE(_s.request("GET",
                            QString::fromStdString("/api/network/command?preset=CUSTOM&"
                                                   "dateFrom=" +
                                                   today + "&dateTo=" + today))["counts"]["total"],
                 Json(5));
        // CUSTOM needs both dates, with the end not before the start. Having only dateFrom is
        // refused, not read as an open range.
        for (const char* bad :
             {"?preset=SOMETIME", "?preset=CUSTOM", "?preset=CUSTOM&dateFrom=2020-02-01",
              "?preset=CUSTOM&dateFrom=2020-02-02&dateTo=2020-02-01", "?status=LOST"})
            QVERIFY2(call("GET", QString("/api/network/command") + bad).status == 400, bad);
        // Reading and managing are separate rights: the site admin may open the page but gets
        // canManage false, the director gets true, and the doctor is refused altogether.
        QCOMPARE(call("GET", "/api/network/command", nullptr, _site).body["canManage"],
                 Json(false));
        QCOMPARE(call("GET", "/api/network/command", nullptr, _director).body["canManage"],
                 Json(true));
        QCOMPARE(call("GET", "/api/network/command", nullptr, _doctor).status, 403);
    }

    void commandOptions() {
        _s.request("POST", "/api/network/practitioners",
                   {{"legalName", "Zed Ray"}, {"email", "zed@net.test"}});
        const Json o = _s.request("GET", "/api/network/command/options");
        bool elm = false;
        // The id and name are those given to the declined referral in initTestCase, so that
        // fixture must keep both for this to hold.
        for (const auto& p : o["providers"])
            elm = elm || (p["id"] == Json("elm-org") && p["name"] == Json("Elm Hospital"));
        QVERIFY2(elm, o.dump().c_str());
        // Exactly one, so no earlier slot may register a practitioner in this service.
        QCOMPARE(o["practitioners"].size(), 1u);
        QCOMPARE(o["practitioners"][0]["name"], Json("Zed Ray"));
        QVERIFY(o["locations"].is_array() && o["schemes"].is_array());
        for (const auto& l : o["locations"])
            QVERIFY(l.contains("providerId"));
    }

    // A row carries what the list shows, its texts exactly as stored; the dialog reads the rest.
    // Last: it adds referrals the counts above do not expect.
    void listRowsCarryWhatTheListShows() {
        // Quotes, a backslash, a newline, a tab and characters of two, three and four UTF-8 bytes:
        // text that goes wrong if a row is written without proper JSON escaping or is escaped
        // twice.
        const std::string odd = "Ann \"Nan\" O\\Brien\n\tNakato \u00e9\u4e2d\U0001D11E";
        const QString id = referral({{"status", "SENT"},
                                     {"patientName", odd},
                                     {"practitionerName", "Dr \x01 Odd"},
                                     {"serviceName", "X-ray </script>"},
                                     {"providerName", "Lake \"Heart\""}});
        // Fetches the list anew on each call, so it also finds referrals made since the last one,
        // and returns null when the id has no row.
        const auto rowOf = [this](const QString& id) {
            const Json all = list();
            for (const auto& r : all["referrals"])
                if (r["id"] == Json(id.toStdString()))
                    return r;
            return Json();
        };
        const Json row = rowOf(id);
        QVERIFY(row.is_object());
        QCOMPARE(row["patient"]["name"], Json(odd));
        QCOMPARE(row["practitionerName"], Json("Dr \x01 Odd"));
        QCOMPARE(row["service"], Json({{"name", "X-ray </script>"}}));
        // Compared as a whole object, so the row may carry the provider's name and nothing else.
        // The location name is checked in the detail further down.
        QCOMPARE(row["destination"], Json({{"providerName", "Lake \"Heart\""}}));
        QCOMPARE(row["actionRequired"], Json("RESPOND"));
        QCOMPARE(row["direction"], Json("INCOMING"));
        QVERIFY(row["updatedAt"].is_string());
        std::set<std::string> keys;
        for (const auto& [k, _] : row.items())
            keys.insert(k);
        // The set is exact: adding a member to the list row fails here even if nothing else
        // changes, and so does dropping one.
        QCOMPARE(keys, (std::set<std::string>{"id", "reference", "status", "urgency", "service",
                                              "patient", "practitionerName", "direction",
                                              "destination", "actionRequired", "updatedAt"}));
        // The detail still has the whole referral.
        const Json d = detail(id);
        QCOMPARE(d["destination"]["locationName"], Json("Main site"));
        QVERIFY(d.contains("schedule") && d.contains("events"));
        // Nothing to do and no destination chosen: neither member is sent.
        const Json closed = rowOf(referral(
            {{"status", "CLOSED"}, {"patientName", "Zoe Kay"}, {"withoutDestination", true}}));
        QVERIFY(closed.is_object());
        QVERIFY2(!closed.contains("actionRequired") && !closed.contains("destination"),
                 closed.dump().c_str());
        QCOMPARE(closed["patient"]["name"], Json("Zoe Kay"));
    }
};

// Supplies main(). The class with Q_OBJECT is declared in a .cpp, so its moc code has to be
// included below it.
QTEST_MAIN(TestNetworkReferrals)
#include "test_network_referrals.moc"
