// The home-visit request list over every request, and the daily maximum of visits, in the
// real service.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>

// Qt Test runs the slots in the order declared, initTestCase first, against one session, so the
// requests and visits made by one slot are still there for the next. That is why the list test
// takes a starting total instead of assuming an empty store.
class TestHomeVisitRequests : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // The token from sign-in goes along as the last argument of a call made as the nurse; the id
    // goes into assignedUserId. The two are not interchangeable.
    QString _nurse;
    std::string _nurseId;
    Json _patient;

    // The status and sentence of a refusal; 200 with no sentence when it went through.
    std::pair<int, QString> attempt(const QString& method, const QString& path,
                                    const Json& body = nullptr, const QString& token = {}) {
        // Only an ApiException counts as an answer from the service. Anything else thrown leaves
        // the helper and fails the running test.
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.message};
        }
        return {200, {}};
    }

    // Goes through a test route, so it works only after initTestCase has set the variable. The
    // preferred date lies after both bulk dates used further down, which the "from" cases rely on.
    Json newRequest() {
        return _s.request("POST", "/api/test/home-visit-requests",
                          {{"service", "WOUND_CARE"},
                           {"patient", {{"firstName", "Rita"}}},
                           {"locality", "Nakawa"},
                           {"preferredDate", "2030-08-01"}});
    }

    // The hour is local and the result is UTC with milliseconds: at UTC+3, hour 9 gives
    // 06:00:00.000Z. The reschedule check compares this exact text with the reply, so the format
    // matters.
    static std::string at(int daysAhead, int hour) {
        QDateTime t(QDate::currentDate().addDays(daysAhead), QTime(hour, 0));
        return t.toUTC().toString(Qt::ISODateWithMs).toStdString();
    }

    // Without a tail the path names the request itself, as the plain GET needs; with one it names
    // an action on it. The reply passed in must hold a string id, or get() throws.
    static QString path(const Json& r, const QString& tail = {}) {
        return "/api/home-visit-requests/" + QString::fromStdString(r["id"].get<std::string>()) +
               tail;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so that it is already in the environment when the service comes up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _nurse = _s.signIn(QStringLiteral("NURSE"));
        QVERIFY2(!_nurse.isEmpty(), qPrintable(_s.error()));
        _s.request("POST", "/api/specialty/enable",
                   {{"specialty", "HOME_CARE"},
                    {"enabled", true},
                    {"reviewerName", "Dr. Okello"},
                    {"reason", "Minute 4"}});
        // A maximum of 1 lets a single visit fill a day, so each case below needs just one booking
        // before the limit is met.
        _s.request("PUT", "/api/home-visit-requests/settings",
                   {{"accepting", true},
                    {"localities", {"kampala-nakawa"}},
                    {"services", {"WOUND_CARE"}},
                    {"maxPerDay", 1}});
        _patient =
            _s.request("POST", "/api/patients", {{"firstName", "Ann"}, {"lastName", "Auma"}});
        // This request serves only to ask who can be assigned. It is never accepted, so it takes
        // up no day, but it does count in the list's total later.
        const Json offered = _s.request("GET", path(newRequest(), "/clinicians"));
        _nurseId = offered["clinicians"][0]["id"].get<std::string>();
    }

    // Every visit of the day counts against the maximum unless it was cancelled, also one booked
    // from the home-care tab and one already completed.
    void theDailyMaximumCountsEveryVisitNotCancelled() {
        // The moves are sent in order after booking, and the status is what accepting a request on
        // that same day must then return. An empty list leaves the visit as booked.
        struct Case {
            const char* state;
            std::vector<const char*> moves;
            int status;
        };
        const std::vector<Case> cases = {
            {"scheduled", {}, 409},
            {"en route", {"START"}, 409},
            {"arrived", {"START", "ARRIVE"}, 409},
            {"completed", {"START", "ARRIVE", "COMPLETE"}, 409},
            {"cancelled", {"CANCEL"}, 200},
        };
        // Raised before use, so the five cases fall on days 3 to 7. With a day each, no case finds
        // a visit left by the one before.
        int day = 2;
        for (const auto& c : cases) {
            ++day;
            // Booked directly by the nurse with no request behind it, so a refusal below shows
            // that the count looks at visits and not just at accepted requests.
            const Json visit = _s.request("POST", "/api/specialty/home-visits",
                                          {{"patientId", _patient["id"]},
                                           {"scheduledFor", at(day, 9)},
                                           {"address", "Ntinda"},
                                           {"reason", "Dressing"}},
                                          _nurse);
            const QString vp = "/api/specialty/home-visits/" +
                               QString::fromStdString(visit["id"].get<std::string>()) + "/status";
            for (const char* m : c.moves)
                _s.request("POST", vp, {{"action", m}, {"reason", "Patient away"}}, _nurse);
            const Json r = newRequest();
            // 15:00 is six hours after the booked visit. As 409 also answers other refusals, the
            // sentence is compared too, to pin this one to the daily maximum.
            const auto [status, message] =
                attempt("POST", path(r, "/accept"),
                        {{"scheduledFor", at(day, 15)}, {"assignedUserId", _nurseId}});
            QVERIFY2(status == c.status, c.state);
            if (status == 409) {
                QCOMPARE(message,
                         QStringLiteral(
                             "The daily maximum of home visits is already reached on that day."));
                // A refused acceptance must leave nothing behind: the request is still open and no
                // visit hangs on it.
                const Json still = _s.request("GET", path(r));
                QCOMPARE(still["status"], Json("REQUESTED"));
                QVERIFY(!still.contains("visitId"));
            }
        }
        // The visit being moved does not count against its own day.
        const Json r = newRequest();
        // Day 20 is clear of days 3 to 7. This visit fills it, so moving it from 9:00 to 11:00
        // would be refused if it were counted against itself.
        _s.request("POST", path(r, "/accept"),
                   {{"scheduledFor", at(20, 9)}, {"assignedUserId", _nurseId}});
        QCOMPARE(_s.request("POST", path(r, "/reschedule"),
                            {{"scheduledFor", at(20, 11)}})["scheduledFor"],
                 Json(at(20, 11)));
    }

    // Filtered, counted and paged by the store over every request, past 10,000 of them.
    void theListReachesEveryRequest() {
        // A limit of 0 returns the total without rows. After a full run of the slots above it is
        // 7: one request from the setup, five from the cases and one that was moved.
        const auto before =
            _s.request("GET", "/api/home-visit-requests?limit=0")["total"].get<long long>();
        // One more than the 10,000 rows a page holds at most, so that the last one can be reached
        // only by an offset.
        _s.request("POST", "/api/test/home-visit-requests/bulk",
                   {{"count", 10001},
                    {"service", "WOUND_CARE"},
                    {"patient", {{"firstName", "Bulk"}}},
                    {"status", "EXPIRED"},
                    {"preferredDate", "2030-06-01"}});
        _s.request("POST", "/api/test/home-visit-requests/bulk",
                   {{"count", 3},
                    {"service", "WOUND_CARE"},
                    {"status", "DECLINED"},
                    {"preferredDate", "2030-07-15"}});
        // Made after both bulk calls, because the order check below expects it at the top.
        const Json newest = newRequest();
        struct Case {
            QString query;
            long long total;
            std::size_t rows;
        };
        // The total ignores limit and offset; the rows are what the page holds. 10005 is 10001
        // expired, 3 declined and the newest. Offset 9999 of 10001 leaves 2 rows although 5 are
        // asked for. Equal "from" and "to" dates still match, so both ends are included.
        const std::vector<Case> cases = {
            {{}, before + 10005, 10000},
            {"?limit=20000", before + 10005, 10000},
            {"?status=EXPIRED", 10001, 10000},
            {"?status=EXPIRED&offset=10000", 10001, 1},
            {"?from=2030-06-01&to=2030-06-01&limit=5&offset=9999", 10001, 2},
            {"?from=2030-06-02", before + 4, static_cast<std::size_t>(before) + 4},
            {"?status=DECLINED&from=2030-07-15&to=2030-07-15", 3, 3},
            {"?to=2030-05-31", 0, 0},
            {"?status=EXPIRED&from=2030-06-02", 0, 0},
            {"?limit=0", before + 10005, 0},
        };
        for (const auto& c : cases) {
            const Json list = _s.request("GET", "/api/home-visit-requests" + c.query);
            QVERIFY2(list["total"] == Json(c.total), qPrintable(c.query));
            QVERIFY2(list["requests"].size() == c.rows, qPrintable(c.query));
        }
        // Newest first: the page starts with the last request; the last page ends with the first.
        QCOMPARE(_s.request("GET", "/api/home-visit-requests?limit=1")["requests"][0]["id"],
                 newest["id"]);
        // Skipping 10,000 of the 10,001 expired requests leaves the one made first. Its patient
        // must hold the first name and nothing else.
        const Json oldest =
            _s.request("GET", "/api/home-visit-requests?status=EXPIRED&offset=10000");
        QCOMPARE(oldest["requests"][0]["patient"], Json({{"firstName", "Bulk"}}));
        QCOMPARE(oldest["offset"], Json(10000));

        // The first is well formed but no such day exists, the second lacks the leading zeros, and
        // the third is no date at all.
        for (const char* bad : {"from=2030-02-30", "from=2030-6-1", "to=tomorrow"}) {
            const auto [status, message] =
                attempt("GET", "/api/home-visit-requests?" + QString::fromLatin1(bad));
            QVERIFY2(status == 400, bad);
            QCOMPARE(message, QStringLiteral("Dates are written YYYY-MM-DD."));
        }
        // Each sentence names the parameter at fault. 1.5 is refused and not rounded, while 0 is
        // valid, as the limit=0 case above shows.
        for (const auto& [bad, sentence] : std::vector<std::pair<const char*, const char*>>{
                 {"limit=abc", "The limit must be a whole number of 0 or more."},
                 {"limit=-1", "The limit must be a whole number of 0 or more."},
                 {"offset=1.5", "The offset must be a whole number of 0 or more."},
                 {"offset=x", "The offset must be a whole number of 0 or more."}}) {
            const auto [status, message] =
                attempt("GET", "/api/home-visit-requests?" + QString::fromLatin1(bad));
            QVERIFY2(status == 400, bad);
            QCOMPARE(message, QString::fromLatin1(sentence));
        }
    }
};

// Supplies main(). The moc output is included after it because the Q_OBJECT class is declared in
// this .cpp and not in a header.
QTEST_MAIN(TestHomeVisitRequests)
#include "test_home_visit_requests.moc"
