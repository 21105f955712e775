// The command centre's sections over HTTP as the roles concerned: exceptions derived from the
// records with their management and history, compliance items, the timing figures, the
// performance tables, the flow against its lists, and the activity feed.
#include "api/api_base.h"
#include "kit/network_kit.h"
#include "modules/network/network_command_sections.h"
#include "service_harness.h"
#include "service_session.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>
#include <QtTest>

namespace {

// Builds referrals of chosen ages and an active practitioner with a lapsed licence, then checks
// what the command centre derives from them: exceptions, compliance items, timings, tables, flow
// and activity. The tests share one running service and change its records as they go, so their
// order matters: exceptions are first read untouched, then managed, dismissed and resolved, and
// the later figures count the results of those steps. Small helpers wrap the HTTP calls; those
// that expect success let a refusal throw, while call() and act() return it as an Outcome. The
// last test switches the central system off and does not switch it back on.
struct Outcome {
    int status = 200;
    QString message, code;
    Json body;
};

QByteArray pdf() {
    QByteArray b("%PDF-1.4\n");
    b.append(QByteArray(64, 'x'));
    return b;
}

// Takes fractions of a day, so 0.5 gives a time 43200 seconds back. The result is UTC with
// milliseconds, the same form the activity test builds for comparing times as text.
std::string daysAgo(double days) {
    return QDateTime::currentDateTimeUtc()
        .addSecs(qint64(-days * 86400))
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

// Exception keys contain slashes, as in RESPONSE_OVERDUE/<id>. Encoding turns each into %2F, so
// that the whole key stays one path segment and an action can follow it after a real slash.
QString enc(const std::string& key) {
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(key)));
}

} // namespace

// The slots depend on being run in declaration order. For example, metricsMeasureBetweenEvents
// counts three accepted referrals only because anExceptionResolvedAtItsSourceLeavesTheList has
// accepted the late urgent one before it. A new test that moves a referral or manages an exception
// must be placed with the later counts in mind.
class TestNetworkCommandSections : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _site, _doctor, _director, _accountant;
    std::map<std::string, std::string> _ids;
    // Id of Dana Cole, the practitioner whose licence has lapsed; also the last part of her
    // LICENCE_EXPIRED key.
    std::string _practitioner;

    // Returns a refusal as a value with its status, message and code, where the session's request
    // would throw. A success is reported as 200, and code stays empty when the service sent none.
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
    std::string referral(Json body) {
        return _s.request("POST", "/api/test/network/referrals", body)["id"].get<std::string>();
    }
    // Changes a referral's status through the test route. Here extra carries further fields such
    // as declineReason; it is taken by value, so adding the status does not touch the caller's
    // object.
    void move(const std::string& id, const char* status, Json extra = Json::object()) {
        extra["status"] = status;
        _s.request("POST", QString::fromStdString("/api/test/network/referrals/" + id + "/move"),
                   extra);
    }
    Json exceptions(const QString& query = {}) {
        return _s.request("GET", "/api/network/command/exceptions" + query);
    }
    Json exception(const std::string& key) {
        return _s.request("GET", "/api/network/command/exceptions/" + enc(key));
    }
    // Runs a management action by putting the key and the action in the path. The other way, with
    // both in the body, is covered by theBodyFormManagesToo.
    Outcome act(const std::string& key, const QString& action, const Json& body = Json::object(),
                const QString& token = {}) {
        return call("POST", "/api/network/command/exceptions/" + enc(key) + "/" + action, body,
                    token);
    }
    // Keeps the order of the rows, and sees only the page that the reply holds.
    static std::vector<std::string> keysOf(const Json& reply) {
        std::vector<std::string> out;
        for (const auto& r : reply["rows"])
            out.push_back(r["key"].get<std::string>());
        return out;
    }
    static bool has(const std::vector<std::string>& keys, const std::string& key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    }
    // Uploads a credential with a file for a practitioner and, unless verify is false, verifies it
    // in a second request. Returns the id of the credential, which initTestCase needs to change
    // the expiry date later.
    std::string credential(const std::string& practitioner, const char* type,
                           const std::string& expiry, bool verify = true) {
        FormFields f = {{"credentialType", QString::fromLatin1(type)}, {"credentialNumber", "N-1"}};
        // An empty expiry leaves the field out of the form altogether instead of sending an empty
        // date.
        if (!expiry.empty())
            f.append({"expiryDate", QString::fromStdString(expiry)});
        const MultipartBody body = NetKit::multipartBody(f, PickedDoc{"scan.pdf", pdf()});
        auto api = _s.api(_s.adminToken);
        // The upload is a multipart body, so it goes through sendRaw with its own content type,
        // and blockOn waits for the reply because the id in it is needed next.
        const Json up = blockOn(api->sendRaw(
            QString::fromStdString("/api/network/practitioners/" + practitioner + "/credentials"),
            body.bytes, QString::fromLatin1(body.contentType())));
        const std::string id = up["id"].get<std::string>();
        if (verify)
            _s.request("POST", QString::fromStdString("/api/network/credentials/" + id + "/verify"),
                       Json::object());
        return id;
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _site = _s.signIn(QStringLiteral("SITE_ADMIN"));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        _director = _s.signIn(QStringLiteral("MEDICAL_DIRECTOR"));
        _accountant = _s.signIn(QStringLiteral("ACCOUNTANT"));
        QVERIFY2(!_director.isEmpty() && !_accountant.isEmpty(), qPrintable(_s.error()));
        const Json elm = {{"direction", "OUTGOING"},
                          {"otherOrganizationId", "elm-org"},
                          {"providerName", "Elm Hospital"}};
        // Lays the given fields over a copy of the Elm Hospital base, so every referral made
        // through it belongs to the same provider and a field given twice takes the later value.
        auto out = [&elm](Json extra) {
            Json b = elm;
            for (auto& [k, v] : extra.items())
                b[k] = v;
            return b;
        };
        // Waiting on the provider past the 48-hour target, urgent and routine; one in time.
        _ids["lateUrgent"] = referral(out({{"status", "SENT"},
                                           {"urgency", "URGENT"},
                                           {"reference", "NR-URG"},
                                           {"serviceName", "MRI"},
                                           {"createdAt", daysAgo(3)}}));
        // Four days old and without an urgency, so it is overdue like the urgent one but ranks
        // HIGH instead of CRITICAL.
        _ids["late"] = referral(
            out({{"status", "SENT"}, {"reference", "NR-LATE"}, {"createdAt", daysAgo(4)}}));
        // Twelve hours old, well inside the 48-hour target; it must not give an exception.
        _ids["fresh"] = referral(
            out({{"status", "SENT"}, {"reference", "NR-NEW"}, {"createdAt", daysAgo(0.5)}}));
        // A result back five days ago and not reviewed.
        _ids["review"] = referral(out(
            {{"status", "RESULT_PENDING"}, {"reference", "NR-REV"}, {"createdAt", daysAgo(5)}}));
        // Answered two days after it was made: one accepted and served, one declined.
        _ids["accepted"] =
            referral(out({{"status", "SENT"}, {"serviceName", "MRI"}, {"createdAt", daysAgo(2)}}));
        // The move happens now while createdAt lies two days back, which gives a response time of
        // about two days. The second move then gives the only service time in the sample.
        move(_ids["accepted"], "ACCEPTED");
        move(_ids["accepted"], "SERVICE_COMPLETED");
        _ids["declined"] = referral(
            out({{"status", "SENT"}, {"serviceName", "X-ray"}, {"createdAt", daysAgo(2)}}));
        // The reason given here is read back by the metrics and by the provider's detail.
        move(_ids["declined"], "DECLINED", {{"declineReason", "No capacity"}});

        // An active practitioner whose licence then lapsed.
        const Json p = _s.request("POST", "/api/network/practitioners",
                                  {{"legalName", "Dana Cole"},
                                   {"email", "dana@net.test"},
                                   {"phone", nullptr},
                                   {"specialty", "Cardiology"},
                                   {"employmentRelationship", "INDEPENDENT_CONTRACTOR"}});
        _practitioner = p["id"].get<std::string>();
        credential(_practitioner, "PROFESSIONAL_REGISTRATION", "");
        // Valid for another 200 days at this point; its id is kept so that the date can be moved
        // into the past once the practitioner is active.
        const std::string licence =
            credential(_practitioner, "ANNUAL_PRACTISING_LICENCE",
                       QDate::currentDate().addDays(200).toString(Qt::ISODate).toStdString());
        const QString moveTo =
            QString::fromStdString("/api/network/practitioners/" + _practitioner + "/transition");
        // The actions are sent in this order, each one starting from the state the one before it
        // left. A refused step throws and ends the set-up.
        for (const char* a : {"SUBMIT", "START_REVIEW", "VERIFY", "ACTIVATE"})
            _s.request("POST", moveTo, {{"action", a}, {"notes", "Checked"}});
        // Set through a test route only after ACTIVATE, so the practitioner is already active when
        // the licence shows as expired three days ago.
        _s.request(
            "POST", QString::fromStdString("/api/test/network/credentials/" + licence + "/expiry"),
            {{"expiryDate", QDate::currentDate().addDays(-3).toString(Qt::ISODate).toStdString()}});
    }

    void mediansTakeTheMiddleOfTheirSample() {
        using svc::network::command::medianOf;
        struct Case {
            std::vector<double> in;
            double median;
            long long n;
        };
        // Covers no values, one value, and odd and even counts, some of them unsorted. {9, 1, 2}
        // sorts to 1, 2, 9 and gives 2; {4, 1, 3, 2} has 2 and 3 in the middle and gives 2.5.
        const std::vector<Case> cases = {
            {{}, 0, 0}, {{5}, 5, 1}, {{1, 3}, 2, 2}, {{9, 1, 2}, 2, 3}, {{4, 1, 3, 2}, 2.5, 4}};
        for (const Case& c : cases) {
            const auto t = medianOf(c.in);
            QCOMPARE(t.n, c.n);
            QCOMPARE(t.median, c.median);
        }
        // An empty sample holds a median of 0 with n of 0, but its JSON must be null, so that
        // nothing measured cannot be read as an instant response.
        QVERIFY(svc::network::command::timingJson(medianOf({}))["median"].is_null());
    }

    // Nothing has posted these exceptions: they follow from the ages and dates of the set-up
    // records. It has to run before the management tests, as it expects OPEN and an empty history.
    void exceptionsAreDerivedFromTheRecords() {
        const Json all = exceptions();
        const auto keys = keysOf(all);
        QVERIFY(has(keys, "RESPONSE_OVERDUE/" + _ids["lateUrgent"]));
        QVERIFY(has(keys, "RESPONSE_OVERDUE/" + _ids["late"]));
        QVERIFY(has(keys, "REVIEW_OVERDUE/" + _ids["review"]));
        QVERIFY(has(keys, "LICENCE_EXPIRED/practitioner/" + _practitioner));
        QVERIFY(!has(keys, "RESPONSE_OVERDUE/" + _ids["fresh"]));
        // Critical first: the urgent referral and the lapsed licence.
        QCOMPARE(all["rows"][0]["priority"], Json("CRITICAL"));
        // One from the urgent overdue referral and one from the expired licence.
        QCOMPARE(all["counts"]["byPriority"]["CRITICAL"], Json(2));
        QCOMPARE(all["counts"]["total"], all["total"]);
        const Json critical = exceptions("?priority=CRITICAL");
        QCOMPARE(critical["total"], Json(2));
        const Json one = exception("RESPONSE_OVERDUE/" + _ids["late"]);
        QCOMPARE(one["priority"], Json("HIGH"));
        QCOMPARE(one["managementStatus"], Json("OPEN"));
        QCOMPARE(one["active"], Json(true));
        QCOMPARE(one["reference"], Json("NR-LATE"));
        QCOMPARE(one["providerName"], Json("Elm Hospital"));
        QCOMPARE(one["link"]["tab"], Json("referrals"));
        QCOMPARE(one["link"]["id"], Json(_ids["late"]));
        QVERIFY(one["history"].empty());
        QCOMPARE(exceptions("?type=REVIEW_OVERDUE")["total"], Json(1));
    }

    // Each case is a GET that must fail with the given status and a message. Unknown filter words
    // are refused with 400 instead of being ignored, so a mistyped filter cannot quietly return
    // the full list.
    void exceptionReadsAreRefusedWithASentence() {
        struct Case {
            QString path;
            QString token;
            int status;
        };
        // Words are checked for the filter they are used in: URGENT is an urgency and not a
        // priority, and escalated takes 1 but not yes. The accountant is refused when asking for
        // the REFERRAL area, though the feed without an area answers with finance rows, as
        // activityPagesNewestFirst shows.
        const std::vector<Case> cases = {
            {"/api/network/command/exceptions", _doctor, 403},
            {"/api/network/command/exceptions?status=LATE", {}, 400},
            {"/api/network/command/exceptions?priority=URGENT", {}, 400},
            {"/api/network/command/exceptions?page=0", {}, 400},
            {"/api/network/command/exceptions?escalated=yes", {}, 400},
            {"/api/network/command/exceptions/RESPONSE_OVERDUE%2Fnobody", {}, 404},
            {"/api/network/command/managers", _doctor, 403},
            {"/api/network/command/compliance?severity=SOON", {}, 400},
            {"/api/network/command/compliance", _accountant, 403},
            {"/api/network/command/metrics?preset=YESTERDAY", {}, 400},
            {"/api/network/command/providers/nobody", {}, 404},
            {"/api/network/command/practitioners/nobody", {}, 404},
            {"/api/network/command/activity?area=WEATHER", {}, 400},
            {"/api/network/command/activity?area=REFERRAL", _accountant, 403},
        };
        for (const Case& c : cases) {
            const Outcome o = call("GET", c.path, nullptr, c.token);
            QVERIFY2(o.status == c.status, qPrintable(c.path + " " + QString::number(o.status)));
            QVERIFY2(!o.message.isEmpty(), qPrintable(c.path));
        }
    }

    void managementFollowsItsRules() {
        const std::string key = "RESPONSE_OVERDUE/" + _ids["late"];
        const Json managers = _s.request("GET", "/api/network/command/managers");
        // Stays empty if no medical director is listed; the check after the loop catches that
        // before the id is used for the assignment.
        std::string manager;
        for (const auto& m : managers["rows"]) {
            QVERIFY(m["role"] != Json("DOCTOR") && m["role"] != Json("SITE_ADMIN"));
            if (m["role"] == Json("MEDICAL_DIRECTOR"))
                manager = m["id"].get<std::string>();
        }
        QVERIFY(!manager.empty());
        // Refusals leave the exception as it was.
        struct Refusal {
            QString action;
            Json body;
            QString token;
            int status;
            QString code;
        };
        // The reason " ok " has text in it and is still refused, so filling the field is not
        // enough. An assignee must be a known user and be given as a string.
        const std::vector<Refusal> refusals = {
            {"acknowledge", Json::object(), _site, 403, "FORBIDDEN"},
            {"fly", Json::object(), {}, 404, ""},
            {"assign", {{"assigneeUserId", "nobody"}}, {}, 400, ""},
            {"assign", {{"assigneeUserId", 7}}, {}, 400, ""},
            {"dismiss", {{"reason", " ok "}}, {}, 400, ""},
            {"dismiss", Json::object(), {}, 400, ""},
        };
        for (const Refusal& r : refusals) {
            const Outcome o = act(key, r.action, r.body, r.token);
            QVERIFY2(o.status == r.status, qPrintable(r.action + " " + QString::number(o.status)));
            QVERIFY(!o.message.isEmpty());
            if (!r.code.isEmpty())
                QCOMPARE(o.code, r.code);
        }
        // A refused action must change neither the status nor the history.
        QCOMPARE(exception(key)["managementStatus"], Json("OPEN"));
        QVERIFY(exception(key)["history"].empty());
        QCOMPARE(call("POST", "/api/network/command/exceptions", nullptr).status, 400);

        struct Step {
            QString action;
            Json body;
            int status;
            const char* managementStatus;
            const char* code;
        };
        // The steps build on each other. Escalating leaves the status at ACKNOWLEDGED because
        // escalation is kept in a field of its own, repeating an action gives 409 with its own
        // code, and after the dismissal a further escalation is refused.
        const std::vector<Step> steps = {
            {"acknowledge", Json::object(), 200, "ACKNOWLEDGED", ""},
            {"acknowledge", Json::object(), 409, "ACKNOWLEDGED", "ALREADY_ACKNOWLEDGED"},
            {"escalate", Json::object(), 200, "ACKNOWLEDGED", ""},
            {"escalate", Json::object(), 409, "ACKNOWLEDGED", "ALREADY_ESCALATED"},
            {"assign", {{"assigneeUserId", manager}}, 200, "ASSIGNED", ""},
            {"dismiss", {{"reason", "  Provider called us  "}}, 200, "DISMISSED", ""},
            {"escalate", Json::object(), 409, "DISMISSED", "DISMISSED"},
        };
        for (const Step& st : steps) {
            const Outcome o = act(key, st.action, st.body, _director);
            QVERIFY2(o.status == st.status, qPrintable(st.action + " " + o.message));
            if (*st.code)
                QCOMPARE(o.code, QString::fromLatin1(st.code));
            // Read back after the refused steps too, which shows that a 409 leaves the status as
            // it was.
            QCOMPARE(exception(key)["managementStatus"], Json(st.managementStatus));
        }
        const Json done = exception(key);
        QCOMPARE(done["escalation"], Json("ESCALATED"));
        QCOMPARE(done["assigneeUserId"], Json(manager));
        const Json h = done["history"];
        // Seven steps were sent and three were refused with 409, so four events remain:
        // acknowledge, escalate, assign and dismiss, oldest first.
        QCOMPARE(h.size(), 4u);
        QCOMPARE(h[0]["event"], Json("ACKNOWLEDGED"));
        QCOMPARE(h[3]["event"], Json("DISMISSED"));
        // The reason was sent with two spaces at each end and is kept without them.
        QCOMPARE(h[3]["detail"], Json("Provider called us"));
        QVERIFY(!h[0]["actor"].get<std::string>().empty());
        // A dismissed exception leaves the unresolved list but is kept under its status.
        QVERIFY(!has(keysOf(exceptions()), key));
        QVERIFY(has(keysOf(exceptions("?status=DISMISSED")), key));
        QVERIFY(has(keysOf(exceptions("?status=ALL")), key));
    }

    void theBodyFormManagesToo() {
        // The key goes in the body here, so it is sent with its plain slash and not encoded.
        const std::string key = "REVIEW_OVERDUE/" + _ids["review"];
        const Outcome o =
            call("POST", "/api/network/command/exceptions", {{"key", key}, {"action", "escalate"}});
        QCOMPARE(o.status, 200);
        QCOMPARE(o.body["escalation"], Json("ESCALATED"));
        QVERIFY(has(keysOf(exceptions("?escalated=1")), key));
        // The late urgent referral has not been escalated at this point, so the filter must leave
        // it out.
        QVERIFY(!has(keysOf(exceptions("?escalated=1")), "RESPONSE_OVERDUE/" + _ids["lateUrgent"]));
    }

    // Accepting the referral removes the cause of the exception. Nobody marks it as resolved: the
    // next read by key reports that, with the history kept and the reference still filled in.
    void anExceptionResolvedAtItsSourceLeavesTheList() {
        const std::string key = "RESPONSE_OVERDUE/" + _ids["lateUrgent"];
        // Managing it first gives the exception a history, to which the resolution is then added
        // as the last event.
        QCOMPARE(act(key, "acknowledge").status, 200);
        move(_ids["lateUrgent"], "ACCEPTED");
        const Json after = exception(key);
        QCOMPARE(after["active"], Json(false));
        QCOMPARE(after["managementStatus"], Json("RESOLVED"));
        QVERIFY(after["resolvedAt"].is_string());
        QCOMPARE(after["history"].back()["event"], Json("RESOLVED"));
        QCOMPARE(after["reference"], Json("NR-URG"));
        // Once the cause is gone, management is closed as well, with a code that differs from the
        // one for a dismissed exception.
        const Outcome o = act(key, "escalate");
        QCOMPARE(o.status, 409);
        QCOMPARE(o.code, QStringLiteral("RESOLVED_AT_SOURCE"));
        QVERIFY(!has(keysOf(exceptions()), key));
        QVERIFY(has(keysOf(exceptions("?status=RESOLVED")), key));
        // Read again: the resolution is recorded once.
        QCOMPARE(exception(key)["history"].size(), after["history"].size());
    }

    void complianceListsTheLapsedLicence() {
        const Json all = _s.request("GET", "/api/network/command/compliance");
        QVERIFY(all["counts"]["actionNow"].get<long long>() >= 1);
        const Json mine = _s.request(
            "GET", "/api/network/command/compliance?subjectType=PRACTITIONER&severity=ACTION_NOW");
        // Exactly one, so the practitioner's valid registration does not add a second item that
        // needs action now.
        QCOMPARE(mine["total"], Json(1));
        const Json row = mine["rows"][0];
        QCOMPARE(row["name"], Json("Dana Cole"));
        QCOMPARE(row["kind"], Json("LICENCE"));
        QCOMPARE(row["link"]["tab"], Json("practitioners"));
        QCOMPARE(row["link"]["id"], Json(_practitioner));
        QCOMPARE(_s.request("GET", "/api/network/command/compliance?subjectType=PROVIDER")["total"],
                 Json(0));
        // The date range does not narrow the compliance list.
        QCOMPARE(_s.request("GET", "/api/network/command/compliance?preset=TODAY")["total"],
                 all["total"]);
    }

    // Works out the figures from the six Elm referrals as the earlier tests left them. The late
    // and the fresh one are still unanswered and count as created only.
    void metricsMeasureBetweenEvents() {
        const Json m = _s.request("GET", "/api/network/command/metrics?preset=LAST_7_DAYS");
        const Json o = m["overall"];
        // Accepted: the two answered so and the one whose result is in; declined: one.
        QCOMPARE(o["accepted"], Json(3));
        QCOMPARE(o["declined"], Json(1));
        // Three answers were timed: two after two days and one after three. The referral created
        // directly as RESULT_PENDING counts as accepted, but no answer was recorded for it, so it
        // adds no response time.
        QCOMPARE(o["response"]["n"], Json(3));
        const double median = o["response"]["median"].get<double>();
        // The middle of 2, 2 and 3 days is 2 days, or 172800 seconds. The two minutes allowed
        // cover the time that passes between making a referral and moving it.
        QVERIFY2(std::abs(median - 2 * 86400) < 120, qPrintable(QString::number(median)));
        QCOMPARE(o["service"]["n"], Json(1));
        // No result has been reviewed, so the median is null with n of 0 and not a zero duration.
        QVERIFY(o["review"]["median"].is_null());
        QCOMPARE(o["review"]["n"], Json(0));
        // 3 accepted out of 3 + 1 answered. Referrals still waiting are not in the divisor; with
        // all six it would be 0.5.
        QVERIFY(std::abs(o["acceptanceRate"].get<double>() - 0.75) < 1e-9);
        QCOMPARE(m["declineReasons"][0]["reason"], Json("No capacity"));
        QCOMPARE(m["trend"]["daily"].size(), 7u);
        // All six were made within the last five days, so the whole set falls in the current week
        // and none in the one before.
        QCOMPARE(m["trend"]["current"]["created"], Json(6));
        QCOMPARE(m["trend"]["previous"]["created"], Json(0));
    }

    void performanceTablesCountPerRow() {
        const Json p = _s.request("GET", "/api/network/command/providers?q=elm");
        QCOMPARE(p["total"], Json(1));
        const Json elm = p["rows"][0];
        QCOMPARE(elm["name"], Json("Elm Hospital"));
        // Every referral made in the set-up, answered or not.
        QCOMPARE(elm["referralsReceived"], Json(6));
        QCOMPARE(elm["accepted"], Json(3));
        QCOMPARE(elm["declined"], Json(1));
        QCOMPARE(_s.request("GET", "/api/network/command/providers?q=oak")["total"], Json(0));
        const Json detail = _s.request("GET", "/api/network/command/providers/elm-org");
        QCOMPARE(detail["declineReasons"][0]["n"], Json(1));

        const Json people = _s.request("GET", "/api/network/command/practitioners?q=dana");
        QCOMPARE(people["total"], Json(1));
        QCOMPARE(people["rows"][0]["licenceStatus"], Json("EXPIRED"));
        QCOMPARE(people["rows"][0]["reviewTurnaround"]["n"], Json(0));
        const Json card = _s.request(
            "GET", QString::fromStdString("/api/network/command/practitioners/" + _practitioner));
        QCOMPARE(card["name"], Json("Dana Cole"));
        QVERIFY(!card["compliance"].empty());

        const Json services = _s.request("GET", "/api/network/command/services");
        QVERIFY(services["capacityNote"].is_string());
        // Records that the MRI row was met; without it a missing row would skip the checks inside
        // the loop and the test would pass.
        bool mri = false;
        for (const auto& r : services["rows"])
            if (r["name"] == Json("MRI")) {
                mri = true;
                // The late urgent referral and the accepted one asked for MRI, and only the second
                // was completed. Both went to the same provider, so one provider offers it.
                QCOMPARE(r["volume"], Json(2));
                QCOMPARE(r["completed"], Json(1));
                QCOMPARE(r["providersOffering"], Json(1));
            }
        QVERIFY(mri);
    }

    // Checks that the command centre's table follows the same eligibility as the practitioner's
    // own page, by changing the policy and reading both.
    void eligibilityIsThePractitionerPagesOwn() {
        const std::string id =
            _s.request("POST", "/api/network/practitioners",
                       {{"legalName", "Eve Mara"},
                        {"email", "eve@net.test"},
                        {"phone", nullptr},
                        {"specialty", "Radiology"},
                        {"employmentRelationship", "INDEPENDENT_CONTRACTOR"}})["id"]
                .get<std::string>();
        // A registration and a current licence, both verified, are enough to be eligible while no
        // contract is required; no transition is made for this practitioner.
        credential(id, "PROFESSIONAL_REGISTRATION", "");
        credential(id, "ANNUAL_PRACTISING_LICENCE",
                   QDate::currentDate().addDays(200).toString(Qt::ISODate).toStdString());
        const QString page = QString::fromStdString("/api/network/practitioners/" + id);
        // Asks the service again on each call, so every check sees the policy as it is at that
        // moment.
        const auto shown = [this] {
            return _s.request("GET", "/api/network/command/practitioners?q=eve")["rows"][0];
        };
        QCOMPARE(shown()["eligibility"], Json("ELIGIBLE"));
        // With a contract required, the practitioner without one is ineligible on both pages.
        _s.request("PUT", "/api/network/policy", {{"contractRequired", true}});
        QCOMPARE(_s.request("GET", page)["eligibility"]["status"], Json("INELIGIBLE"));
        QCOMPARE(shown()["eligibility"], Json("INELIGIBLE"));
        QCOMPARE(shown()["contractStatus"], Json("NONE"));
        // The policy belongs to the service that the later tests also use, so it is put back, and
        // the next line checks that eligibility returns with it.
        _s.request("PUT", "/api/network/policy", {{"contractRequired", false}});
        QCOMPARE(shown()["eligibility"], Json("ELIGIBLE"));
    }

    // Follows the listKey of each figure to its list and compares the two totals, so a number on
    // the flow cannot differ from the list that opens behind it.
    void flowCountsWhatItsListsServe() {
        const Json f = _s.request("GET", "/api/network/command/flow?preset=LAST_30_DAYS");
        QVERIFY(!f["funnel"].empty());
        QCOMPARE(f["funnel"][0]["listKey"], Json("referralsInPeriod"));
        QCOMPARE(f["funnel"][0]["count"], Json(6));
        for (const Json& group : {f["funnel"], f["operations"]})
            for (const auto& e : group) {
                // Asked with the same preset as the flow; another period could give another total.
                const Json list =
                    _s.request("GET", QString::fromStdString("/api/network/command/lists/" +
                                                             e["listKey"].get<std::string>() +
                                                             "?preset=LAST_30_DAYS"));
                QCOMPARE(list["total"], e["count"]);
            }
    }

    void activityPagesNewestFirst() {
        const Json all = _s.request("GET", "/api/network/command/activity?limit=100");
        QVERIFY(all["rows"].size() >= 8);
        // With a limit of 100 the whole feed fits on one page, so the order is checked across all
        // of it.
        QCOMPARE(all["hasMore"], Json(false));
        // Times in one fixed ISO form sort as text in the order of time. Equal times are allowed,
        // as several events can share a millisecond.
        for (std::size_t i = 1; i < all["rows"].size(); ++i)
            QVERIFY(all["rows"][i - 1]["at"].get<std::string>() >=
                    all["rows"][i]["at"].get<std::string>());
        const Json first = _s.request("GET", "/api/network/command/activity?limit=1");
        QCOMPARE(first["rows"].size(), 1u);
        QCOMPARE(first["hasMore"], Json(true));
        // The rows come from the acknowledging, escalating and dismissing done by earlier tests.
        const Json managed = _s.request("GET", "/api/network/command/activity?area=MANAGEMENT");
        QVERIFY(!managed["rows"].empty());
        for (const auto& r : managed["rows"]) {
            QCOMPARE(r["area"], Json("MANAGEMENT"));
            QVERIFY(r["linkId"].is_null());
        }
        const Json results = _s.request("GET", "/api/network/command/activity?area=RESULT");
        QCOMPARE(results["rows"][0]["linkType"], Json("referral"));
        // The same address without an area: the accountant is not refused but gets finance rows
        // only.
        const Json money = _s.request("GET", "/api/network/command/activity", nullptr, _accountant);
        for (const auto& r : money["rows"])
            QCOMPARE(r["area"], Json("FINANCE"));
    }

    // An upload is compliance activity at its upload time; waiting for verification, it is a
    // compliance item of that date.
    void aCredentialUploadIsComplianceActivity() {
        // The set-up already uploaded a registration for the same practitioner, with a label that
        // could match as well. Taking the time before the new upload lets the loop pass over the
        // older row.
        const std::string before =
            QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
        // The last argument leaves the credential unverified, which is what makes it an item
        // awaiting verification.
        credential(_practitioner, "PROFESSIONAL_REGISTRATION", "", false);
        const Json feed = _s.request("GET", "/api/network/command/activity?area=COMPLIANCE");
        // Stays null until a row matches, so is_object() below tells whether the upload was found.
        Json upload;
        for (const auto& r : feed["rows"])
            if (r["label"].get<std::string>().find("uploaded for Dana Cole") != std::string::npos &&
                r["at"].get<std::string>() >= before)
                upload = r;
        QVERIFY2(upload.is_object(), feed.dump().c_str());
        const Json items = _s.request(
            "GET", "/api/network/command/compliance?subjectType=PRACTITIONER&severity=INFORMATION");
        bool dated = false;
        // Both the detail and the date have to match in the same row. The date must equal the time
        // shown in the feed exactly, which ties the two sections to one event.
        for (const auto& r : items["rows"])
            dated = dated || (r["detail"].get<std::string>().find("awaiting verification") !=
                                  std::string::npos &&
                              r["date"] == upload["at"]);
        QVERIFY2(dated, items.dump().c_str());
    }

    // Last: the central system goes offline for the rest of the suite.
    void everySectionNeedsTheCentralSystem() {
        QFile setting(_s.serviceDataDir() + "/central.json");
        // Truncating replaces the whole setting, so nothing of the former content stays behind.
        QVERIFY(setting.open(QIODevice::WriteOnly | QIODevice::Truncate));
        setting.write("{\"offline\": true}");
        // Closed before the first request, so that the text is written out and not still in the
        // buffer when the service looks at the file.
        setting.close();
        for (const char* path :
             {"/api/network/command/exceptions", "/api/network/command/compliance",
              "/api/network/command/metrics", "/api/network/command/flow",
              "/api/network/command/providers", "/api/network/command/activity",
              "/api/network/command/managers"}) {
            const Outcome o = call("GET", path);
            QVERIFY2(o.status == 503 && o.code == QStringLiteral("NEEDS_INTERNET"), path);
        }
        // Writing is refused like reading. The exception was dismissed earlier, yet the code names
        // the connection and not the exception's state.
        QCOMPARE(act("RESPONSE_OVERDUE/" + _ids["late"], "acknowledge").code,
                 QStringLiteral("NEEDS_INTERNET"));
    }
};

// The guiless form runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestNetworkCommandSections)
#include "test_network_command_sections.moc"
