// The command centre's home counts and the drill-down lists behind them: a card's number is its
// list's total, the global filters narrow both, pages of 25, each row's kind and id, and the
// refusals (unknown key 404, bad page or word 400, a role outside the network 403).
#include "api/api_base.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>
#include <set>

namespace {
// Starts one service session, fills it with a small fixed set of referrals and one care record,
// then reads the command centre's counts and lists back over HTTP and compares them with totals
// worked out from that set. The set-up runs once and its records are shared by the tests after it,
// so a referral added there changes several expected numbers at once. Tests that expect success
// use the session's own request, which throws on a refusal; tests that expect a refusal go through
// a wrapper that turns the exception into an Outcome.
struct Outcome {
    int status = 200;
    QString message, code;
    Json body;
};
} // namespace

class TestNetworkCommandLists : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _doctor, _accountant;
    // Ids of the set-up records under short names, so that a later test can tell which record a
    // row stands for.
    std::map<std::string, QString> _ids;

    // Turns a thrown ApiException into a value, so a test can compare the status instead of being
    // ended by the exception. A success leaves status at its default of 200, whatever success code
    // the service sent.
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
    // A reply without an id gives an empty string here instead of throwing; initTestCase checks
    // for that.
    QString referral(Json body) {
        const Json r = _s.request("POST", "/api/test/network/referrals", body);
        return QString::fromStdString(r.value("id", std::string()));
    }
    static std::string hoursAgo(int hours) {
        // UTC with milliseconds, the form sent as createdAt and dueAt. The 3600LL makes the
        // product 64-bit before it reaches addSecs: 72 hours gives -259200 seconds.
        return QDateTime::currentDateTimeUtc()
            .addSecs(-3600LL * hours)
            .toString(Qt::ISODateWithMs)
            .toStdString();
    }
    Json list(const QString& key, const QString& query = {}) {
        return _s.request("GET", "/api/network/command/lists/" + key + query);
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so that it is already in the environment when the service comes up;
        // the records below are posted to /api/test routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        _accountant = _s.signIn(QStringLiteral("ACCOUNTANT"));
        QVERIFY2(!_doctor.isEmpty() && !_accountant.isEmpty(), qPrintable(_s.error()));
        _ids["sent"] = referral({{"direction", "OUTGOING"},
                                 {"status", "SENT"},
                                 {"urgency", "URGENT"},
                                 {"reference", "NR-SENT"},
                                 {"patientName", "Mary Jones"},
                                 {"serviceName", "MRI"},
                                 {"practitionerName", "Dr Ann"},
                                 {"otherOrganizationId", "elm-org"},
                                 {"providerName", "Elm Hospital"}});
        // Made 72 hours ago, so it is past the 48-hour review target that the home reports, while
        // the SENT referral above was made just now. That is why providerNoResponse is 1 and not
        // 2.
        _ids["stale"] = referral({{"status", "SENT"},
                                  {"reference", "NR-STALE"},
                                  {"patientName", "Tom Hill"},
                                  {"createdAt", hoursAgo(72)}});
        _ids["pending"] = referral({{"status", "RESULT_PENDING"},
                                    {"urgency", "EMERGENCY"},
                                    {"reference", "NR-RESULT"},
                                    {"patientName", "Bo Lin"}});
        // Twenty days old and cancelled: inside the 30-day period but outside the 7-day one, and
        // not an open referral. It alone makes the difference between 34 and 33 in the totals
        // below.
        _ids["old"] = referral({{"status", "CANCELLED"},
                                {"reference", "NR-OLD"},
                                {"patientName", "Old Case"},
                                {"createdAt", hoursAgo(24 * 20)}});
        QVERIFY(!_ids["sent"].isEmpty() && !_ids["old"].isEmpty());
        // A follow-up nobody holds, due yesterday.
        const Json care = _s.request("POST", "/api/test/partners/care/records",
                                     {{"type", "FOLLOW_UP"},
                                      {"patientName", "Ann Care"},
                                      {"reference", "CR-1"},
                                      {"dueAt", hoursAgo(24)}});
        _ids["care"] = QString::fromStdString(care.value("id", std::string()));
        QVERIFY(!_ids["care"].isEmpty());
        // Thirty more referrals made today, for the pages.
        _s.request("POST", "/api/test/network/referrals",
                   {{"status", "CONSENT_PENDING"}, {"count", 30}, {"patientName", "Many Cases"}});
    }

    // Each card's number is its list's total, for every key the home counts.
    void cardsAreTheirListsTotals() {
        const Json home = _s.request("GET", "/api/network/command?preset=LAST_30_DAYS");
        QVERIFY(home["labels"].is_object());
        int keys = 0;
        for (const auto& [key, n] : home["counts"].items()) {
            // The overall total is checked by itself below and is not asked for as a list.
            if (key == "total")
                continue;
            ++keys;
            // The limit of 1 keeps the reply short; total must still count the whole list and not
            // the rows returned. The preset has to be the one the home was read with, or the two
            // numbers would cover different periods.
            const Json l =
                list(QString::fromStdString(key), QStringLiteral("?preset=LAST_30_DAYS&limit=1"));
            QVERIFY2(l["total"] == n, key.c_str());
            QCOMPARE(l["label"], home["labels"][key]);
        }
        // Without this an empty counts object would pass, as the loop would have nothing to
        // compare.
        QVERIFY(keys > 20);
        // Four single referrals and the thirty made in one call. The care record is not a referral
        // and is not counted.
        QCOMPARE(home["counts"]["referralsInPeriod"], Json(34));
        QCOMPARE(home["counts"]["total"], Json(34));
        QCOMPARE(home["counts"]["providerNoResponse"], Json(1));
        QCOMPARE(home["counts"]["urgentAwaitingReview"], Json(1));
        // 34 less the cancelled one.
        QCOMPARE(home["counts"]["openReferrals"], Json(33));
        QCOMPARE(home["window"]["label"], Json("Last 30 days"));
        QVERIFY(home["window"]["description"].is_string());
        QCOMPARE(home["reviewTargetHours"], Json(48));
        QCOMPARE(home["sections"]["clinical"], Json(true));
        // The exception and compliance blocks are their lists' totals too.
        const Json exceptions = _s.request("GET", "/api/network/command/exceptions");
        QCOMPARE(home["attention"]["counts"]["total"], exceptions["total"]);
        QVERIFY(home["attention"]["top"].is_array());
        for (const char* k :
             {"actionNow", "expiringSoon", "providerWarnings", "practitionerWarnings"})
            QVERIFY2(home["compliance"][k].is_number(), k);
    }

    // Each row names a list, its filters and the total that the set-up records must give. The
    // period rows and the filter rows are kept apart, so a failure shows which of the two went
    // wrong.
    void periodAndFiltersNarrowTheList_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("total");
        QTest::newRow("period of a week") << "referralsInPeriod"
                                          << "?preset=LAST_7_DAYS" << 33;
        QTest::newRow("period of a month") << "referralsInPeriod"
                                           << "?preset=LAST_30_DAYS" << 34;
        QTest::newRow("status filter") << "referralsInPeriod"
                                       << "?preset=LAST_30_DAYS&status=CANCELLED" << 1;
        QTest::newRow("urgency filter") << "openReferrals"
                                        << "?urgency=URGENT" << 1;
        QTest::newRow("provider filter") << "openReferrals"
                                         << "?providerId=elm-org" << 1;
        // The stale referral was made three days ago and is still counted under TODAY: this list
        // shows what is waiting now, whatever period is chosen.
        QTest::newRow("current state ignores the period") << "providerNoResponse"
                                                          << "?preset=TODAY" << 1;
        // CLOSED is a known status, so the answer is an empty list and not a refusal; an unknown
        // word such as LOST gets 400 in refusals_data.
        QTest::newRow("a status the list cannot hold") << "providerNoResponse"
                                                       << "?status=CLOSED" << 0;
        QTest::newRow("the list's own status") << "providerNoResponse"
                                               << "?status=SENT" << 1;
        QTest::newRow("urgency on a one-status list") << "resultsAwaitingReview"
                                                      << "?urgency=EMERGENCY" << 1;
        QTest::newRow("a past custom range")
            << "referralsInPeriod"
            << "?preset=CUSTOM&dateFrom=2020-01-01&dateTo=2020-01-31" << 0;
    }
    void periodAndFiltersNarrowTheList() {
        QFETCH(QString, key);
        QFETCH(QString, query);
        QFETCH(int, total);
        QCOMPARE(list(key, query)["total"], Json(total));
    }

    void rowsCarryTheirKindAndId() {
        const Json l = list("urgentAwaitingReview");
        QCOMPARE(l["kind"], Json("referral"));
        QCOMPARE(l["atLabel"], Json("Result in"));
        QCOMPARE(l["rows"].size(), 1u);
        const Json row = l["rows"][0];
        QCOMPARE(row["id"], Json(_ids["pending"].toStdString()));
        // For a referral row both ids are the same.
        QCOMPARE(row["referralId"], Json(_ids["pending"].toStdString()));
        QCOMPARE(row["kind"], Json("referral"));
        QCOMPARE(row["reference"], Json("NR-RESULT"));
        QCOMPARE(row["statusLabel"], Json("Result pending"));
        QCOMPARE(row["urgency"], Json("EMERGENCY"));
        QVERIFY(row["at"].is_string());
        // The urgency filter leaves out the stale referral, which is also SENT but was made
        // without an urgency, so the first row is the wanted one whatever the sort order.
        const Json sent = list("awaitingAcceptance", "?urgency=URGENT")["rows"][0];
        QCOMPARE(sent["providerId"], Json("elm-org"));
        QCOMPARE(sent["providerName"], Json("Elm Hospital"));
        QCOMPARE(sent["serviceName"], Json("MRI"));
        QCOMPARE(sent["practitionerName"], Json("Dr Ann"));

        _s.request("POST", "/api/network/practitioners",
                   {{"legalName", "Zed Ray"}, {"email", "zed@cmd.test"}});
        const Json people = list("activePractitioners");
        QCOMPARE(people["kind"], Json("practitioner"));
        QCOMPARE(people["total"], Json(0)); // a new practitioner is a draft, not active
    }

    void careRowsOpenTheirRecord() {
        // The one care record has no holder and was due yesterday, so it counts under three keys
        // at once. A record can therefore appear on several cards, and the cards cannot be added
        // up.
        const Json home = _s.request("GET", "/api/network/command");
        for (const char* key : {"unassigned", "followUpsOverdue", "followUpsNoResponsible"})
            QVERIFY2(home["counts"][key] == Json(1), key);
        QCOMPARE(home["counts"]["respOverdue"], Json(0)); // nobody holds it: unassigned first
        const Json l = list("unassigned");
        QCOMPARE(l["kind"], Json("resp"));
        QCOMPARE(l["rows"].size(), 1u);
        QCOMPARE(l["rows"][0]["id"], Json(_ids["care"].toStdString()));
        QCOMPARE(l["rows"][0]["reference"], Json("CR-1"));
        QCOMPARE(l["rows"][0]["serviceName"], Json("Follow up"));
        QCOMPARE(list("transfersPending")["kind"], Json("transfer"));
    }

    void pagesOfTwentyFive() {
        // No limit is passed, so this also checks the default of 25. The 30 consent-pending
        // referrals split into 25 and 5.
        const Json first = list("consentPending");
        QCOMPARE(first["total"], Json(30));
        QCOMPARE(first["limit"], Json(25));
        QCOMPARE(first["rows"].size(), 25u);
        const Json second = list("consentPending", "?page=2");
        QCOMPARE(second["page"], Json(2));
        QCOMPARE(second["rows"].size(), 5u);
        // A set drops repeats, so 30 distinct ids from 25 + 5 rows show that no referral is on
        // both pages and none is left out.
        std::set<std::string> ids;
        for (const Json* page : {&first, &second})
            for (const auto& r : (*page)["rows"])
                ids.insert(r["id"].get<std::string>());
        QCOMPARE(ids.size(), 30u);
        // A page past the end is an empty page, unlike page 0, which is refused with 400.
        QCOMPARE(list("consentPending", "?page=9")["rows"].size(), 0u);
    }

    void refusals_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown key") << "/api/network/command/lists/somethingElse" << 404;
        QTest::newRow("page zero") << "/api/network/command/lists/openReferrals?page=0" << 400;
        QTest::newRow("page word") << "/api/network/command/lists/openReferrals?page=two" << 400;
        QTest::newRow("limit too big")
            << "/api/network/command/lists/openReferrals?limit=5000" << 400;
        QTest::newRow("status word")
            << "/api/network/command/lists/openReferrals?status=LOST" << 400;
        QTest::newRow("preset word")
            << "/api/network/command/lists/openReferrals?preset=SOON" << 400;
        // CUSTOM is a valid preset, but it needs its dates; the row with a past custom range above
        // gives both.
        QTest::newRow("custom without days")
            << "/api/network/command/lists/referralsInPeriod?preset=CUSTOM" << 400;
    }
    void refusals() {
        QFETCH(QString, path);
        QFETCH(int, status);
        // Uses call() and not list(), since the refusal has to come back as a value.
        const Outcome o = call("GET", path);
        QCOMPARE(o.status, status);
        QVERIFY(!o.message.isEmpty());
    }

    void roles() {
        QCOMPARE(call("GET", "/api/network/command/lists/openReferrals", nullptr, _doctor).status,
                 403);
        QCOMPARE(call("GET", "/api/network/command", nullptr, _doctor).status, 403);
        // The accountant may open the home but gets only the finance section: counts is present
        // and empty, while the attention and compliance blocks are left out of the reply
        // altogether. A reader of this reply must allow for both forms.
        const Outcome finance = call("GET", "/api/network/command", nullptr, _accountant);
        QCOMPARE(finance.status, 200);
        QCOMPARE(finance.body["sections"]["finance"], Json(true));
        QCOMPARE(finance.body["sections"]["operations"], Json(false));
        QVERIFY(finance.body["counts"].empty());
        QVERIFY(!finance.body.contains("attention") && !finance.body.contains("compliance"));
    }
};

// Qt Test runs the private slots in the order they are declared, with initTestCase first.
QTEST_MAIN(TestNetworkCommandLists)
#include "test_network_command_lists.moc"
