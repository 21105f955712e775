// The command centre's kept referral figures: after a mix of referral writes (made, scheduled,
// moved by the other organisation, cancelled, made between two other organisations) the kept
// counts equal a count over every record under each filter, every card is its list's total and
// the list's pages hold exactly its referrals, newest first; figures forgotten are counted afresh,
// a change made meanwhile included.
#include "api/api_base.h"
#include "service_session.h"

#include <QDateTime>
#include <QtTest>
#include <set>

class TestCommandFigures : public QObject {
    Q_OBJECT

    ServiceSession _s;

    QString referral(Json body) {
        const Json r = _s.request("POST", "/api/test/network/referrals", body);
        return QString::fromStdString(r.value("id", std::string()));
    }
    static std::string hoursAgo(double hours) {
        return QDateTime::currentDateTimeUtc()
            .addSecs(static_cast<qint64>(-3600 * hours))
            .toString(Qt::ISODateWithMs)
            .toStdString();
    }
    void move(const QString& id, const char* status) {
        _s.request("POST", "/api/test/network/referrals/" + id + "/move", {{"status", status}});
    }
    // Kept and counted agree under every filter of the table.
    void keptEqualsCounted(const char* when) {
        static const char* filters[] = {"preset=LAST_7_DAYS",
                                        "preset=LAST_90_DAYS",
                                        "preset=TODAY",
                                        "preset=LAST_30_DAYS&urgency=URGENT",
                                        "preset=LAST_90_DAYS&status=SENT",
                                        "preset=LAST_90_DAYS&providerId=elm-org",
                                        "preset=LAST_90_DAYS&practitionerId=doc-1",
                                        "preset=CUSTOM&dateFrom=2000-01-01&dateTo=2100-12-31"};
        for (const char* q : filters) {
            const Json r =
                _s.request("GET", QStringLiteral("/api/test/network/command/recount?") + q);
            QVERIFY2(r["kept"].is_object() && !r["kept"].empty(), q);
            for (const auto& [key, n] : r["counted"].items())
                QVERIFY2(r["kept"][key] == n,
                         qPrintable(QStringLiteral("%1 %2 %3: kept %4, counted %5")
                                        .arg(when, q, key.c_str())
                                        .arg(r["kept"][key].dump().c_str())
                                        .arg(n.dump().c_str())));
        }
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        QVERIFY2(!_s.signIn(QStringLiteral("ORG_ADMIN")).isEmpty(), qPrintable(_s.error()));
        // Made at different times, in both directions, to two providers.
        referral({{"direction", "OUTGOING"},
                  {"status", "SENT"},
                  {"urgency", "URGENT"},
                  {"otherOrganizationId", "elm-org"},
                  {"practitionerId", "doc-1"}});
        referral({{"status", "SENT"}, {"createdAt", hoursAgo(72)}});
        referral({{"status", "CONSENT_PENDING"}, {"createdAt", hoursAgo(47)}});
        referral(
            {{"status", "RESULT_PENDING"}, {"urgency", "EMERGENCY"}, {"createdAt", hoursAgo(100)}});
        referral({{"status", "SERVICE_COMPLETED"}, {"createdAt", hoursAgo(24 * 20)}});
        referral({{"status", "CANCELLED"}, {"createdAt", hoursAgo(24 * 40)}});
        referral({{"status", "CONSENT_PENDING"}, {"count", 30}, {"createdAt", hoursAgo(24 * 3)}});
    }

    // Each write moves the figures; none needs a recount to be right.
    void afterEveryKindOfWrite() {
        keptEqualsCounted("made");
        // The other organisation accepts, our side schedules one due already and one later.
        const QString due = referral(
            {{"direction", "OUTGOING"}, {"status", "SENT"}, {"otherOrganizationId", "elm-org"}});
        const QString later = referral({{"status", "ACCEPTED"}, {"createdAt", hoursAgo(60)}});
        move(due, "ACCEPTED");
        _s.request("POST", "/api/network/referrals/" + due + "/schedule",
                   {{"scheduledAt", hoursAgo(1)}});
        _s.request("POST", "/api/network/referrals/" + later + "/schedule",
                   {{"scheduledAt", hoursAgo(-48)}});
        keptEqualsCounted("scheduled");
        // Completed and closed by the destination, one cancelled by us.
        const QString closed = referral({{"status", "RESULT_PENDING"}});
        move(closed, "CLOSED");
        move(due, "SERVICE_COMPLETED");
        const QString cancelled = referral({{"status", "SENT"}});
        _s.request("POST", "/api/network/referrals/" + cancelled + "/cancel",
                   {{"reason", "Patient moved away"}});
        // A year of ours in every stage, and some between two other organisations, which no
        // count of ours sees.
        _s.request("POST", "/api/test/network/finance/seed",
                   {{"referrals", 40}, {"otherReferrals", 5}, {"records", 0}});
        keptEqualsCounted("moved");
        const Json home = _s.request("GET", "/api/network/command?preset=TODAY");
        QCOMPARE(home["counts"]["resultsReturnedToday"], Json(1));
        QCOMPARE(home["counts"]["servicesInProgress"], Json(0));
    }

    // The cards are their lists' totals, and a list's pages hold each of its referrals once,
    // newest first.
    void cardsAndPages() {
        const Json home = _s.request("GET", "/api/network/command?preset=LAST_90_DAYS");
        for (const auto& [key, n] : home["counts"].items()) {
            if (key == "total")
                continue;
            const QString base = "/api/network/command/lists/" + QString::fromStdString(key) +
                                 "?preset=LAST_90_DAYS&limit=7&page=";
            const Json first = _s.request("GET", base + "1");
            QVERIFY2(first["total"] == n, key.c_str());
            if (first["kind"] != "referral")
                continue;
            std::set<std::string> seen;
            std::string last = "9999";
            for (int page = 1; page <= (n.get<int>() + 6) / 7; ++page) {
                const Json p = _s.request("GET", base + QString::number(page));
                for (const auto& row : p["rows"]) {
                    QVERIFY2(seen.insert(row["id"].get<std::string>()).second, key.c_str());
                    const std::string at =
                        row["at"].is_string() ? row["at"].get<std::string>() : "";
                    QVERIFY2(at <= last, key.c_str());
                    last = at;
                }
            }
            QVERIFY2(seen.size() == n.get<std::size_t>(), key.c_str());
        }
    }

    // The home's exception block is the exception list's, the overdue referrals found from the
    // kept waiting times.
    void attentionIsTheExceptionList() {
        const Json home = _s.request("GET", "/api/network/command");
        const Json list = _s.request("GET", "/api/network/command/exceptions?limit=5");
        QVERIFY(home["attention"]["counts"]["total"].get<int>() >= 3);
        QCOMPARE(home["attention"]["counts"]["total"], list["total"]);
        QCOMPARE(home["attention"]["top"].size(), list["rows"].size());
        for (std::size_t i = 0; i < list["rows"].size(); ++i) {
            QCOMPARE(home["attention"]["top"][i]["key"], list["rows"][i]["key"]);
            QCOMPARE(home["attention"]["top"][i]["title"], list["rows"][i]["title"]);
        }
    }

    // Forgotten figures are counted afresh, with a change made after they were forgotten.
    void forgottenFiguresAreCountedAgain() {
        const Json before = _s.request("GET", "/api/network/command?preset=LAST_90_DAYS");
        _s.request("POST", "/api/test/network/command/figures/forget", Json::object());
        const QString late = referral({{"status", "SENT"}, {"urgency", "URGENT"}});
        move(late, "DECLINED");
        keptEqualsCounted("forgotten");
        const Json after = _s.request("GET", "/api/network/command?preset=LAST_90_DAYS");
        QCOMPARE(after["counts"]["declined"].get<int>(),
                 before["counts"]["declined"].get<int>() + 1);
        QCOMPARE(after["counts"]["referralsInPeriod"].get<int>(),
                 before["counts"]["referralsInPeriod"].get<int>() + 1);
    }
};

QTEST_MAIN(TestCommandFigures)
#include "test_command_figures.moc"
