// A referral cancelled after its service was recorded while the financial record stays active:
// the record's detail, the command centre's finance exceptions and its attention list name it,
// and voiding the record resolves it at its source.
#include "finance_calls.h"

#include <QUrl>
#include <QtTest>
#include <set>

// Drives one fault from start to end against a running service: two closed referrals are synced
// into financial records, one referral is cancelled, and its record must then be flagged until it
// is voided. The slots share state and depend on their declaration order: initTestCase fills the
// ids, the cancelling slot leaves _billed flagged and acknowledged, and the voiding slot starts
// from there. _kept is the control that must stay free of the code.
class TestCommandCancelledBilled : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // The first two are sign-in tokens. The other two are referral ids that also address the
    // financial records, so one string serves the referral, transaction and attention lookups.
    QString _accountant, _admin, _billed, _kept;

    // An empty token means the accountant; calls on the attention list pass _admin instead. A
    // refusal does not throw here: financeOk logs it and hands back an empty body.
    Json ok(const QString& method, const QString& path, const Json& body = nullptr,
            QString token = {}) {
        return financeOk(_s, method, path, body, token.isEmpty() ? _accountant : token);
    }
    QString referral(const char* patient) {
        return QString::fromStdString(_s.request("POST", "/api/test/network/referrals",
                                                 {{"direction", "OUTGOING"},
                                                  {"status", "CLOSED"},
                                                  {"serviceName", "MRI"},
                                                  {"patientName", patient},
                                                  {"otherOrganizationId", "elm-org"},
                                                  {"providerName", "Elm Hospital"}})["id"]
                                          .get<std::string>());
    }
    Json codesOf(const QString& id) {
        return ok("GET", "/api/network/finance/transactions/" + id)["exceptions"];
    }
    static bool names(const Json& codes) {
        for (const auto& c : codes)
            if (c == "REFERRAL_CANCELLED_ACTIVE")
                return true;
        return false;
    }
    // The command centre's rows of the code, by record id.
    std::set<std::string> financeRows() {
        // Other codes on the page are skipped, so callers can compare the whole set: an extra
        // record with this code fails just as a missing one does.
        std::set<std::string> ids;
        const Json page = ok("GET", "/api/network/command/finance/exceptions?limit=100");
        for (const auto& r : page["rows"])
            if (r["code"] == "REFERRAL_CANCELLED_ACTIVE")
                ids.insert(r["id"].get<std::string>());
        return ids;
    }
    Json attentionRow(const QString& id) {
        // Asks for every status because the same row is looked up as OPEN, then ACKNOWLEDGED, then
        // RESOLVED.
        const Json list =
            ok("GET", "/api/network/command/exceptions?status=ALL&limit=100", nullptr, _admin);
        for (const auto& r : list["rows"])
            if (r["key"] == "FINANCE/REFERRAL_CANCELLED_ACTIVE/" + id.toStdString())
                return r;
        return Json();
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _accountant = _s.signIn(QStringLiteral("ACCOUNTANT"));
        _admin = _s.signIn(QStringLiteral("ORG_ADMIN"));
        QVERIFY2(!_accountant.isEmpty() && !_admin.isEmpty(), qPrintable(_s.error()));
        _s.request("POST", "/api/test/network/finance/terms",
                   {{"providerId", "elm-org"},
                    {"providerSharePercent", 80},
                    {"agreementReference", "AG-1"},
                    {"prices", {{"MRI", {{"amount", 1500}, {"currency", "UGX"}}}}}});
        _billed = referral("Ann Billed");
        _kept = referral("Bo Kept");
        // One record for each referral; the count also shows that the sync found nothing else to
        // bill.
        QCOMPARE(ok("POST", "/api/network/finance/sync")["created"].get<int>(), 2);
    }

    void cancelledReferralWithActiveRecord() {
        // Checked before the cancellation, so that the code's later appearance can only come from
        // it.
        QVERIFY(!names(codesOf(_billed)));
        QVERIFY(financeRows().empty());
        // The provider's side cancels the referral after the service was recorded.
        _s.request("POST", "/api/test/network/referrals/" + _billed + "/move",
                   {{"status", "CANCELLED"}});
        QVERIFY(names(codesOf(_billed)));
        QVERIFY(!names(codesOf(_kept)));
        QCOMPARE(financeRows(), std::set<std::string>{_billed.toStdString()});
        const Json row = attentionRow(_billed);
        QCOMPARE(row["managementStatus"], Json("OPEN"));
        QCOMPARE(row["title"], Json("Referral cancelled but financial record still active"));
        // Acknowledged, so its history outlives the fault.
        const QString key = QString::fromUtf8(
            QUrl::toPercentEncoding(QString::fromStdString(row["key"].get<std::string>())));
        // The key contains slashes, so it is sent percent-encoded
        // (FINANCE%2FREFERRAL_CANCELLED_ACTIVE%2F and the id) to stay one segment of the path.
        ok("POST", "/api/network/command/exceptions/" + key + "/acknowledge", Json::object(),
           _admin);
        QCOMPARE(attentionRow(_billed)["managementStatus"], Json("ACKNOWLEDGED"));
        const Json home = ok("GET", "/api/network/command", nullptr, _admin);
        // A lower bound, since this count is not limited to the one code under test.
        QVERIFY(home["finance"]["exceptionCount"].get<int>() >= 1);
    }

    // Voiding the record is what resolves it.
    void voidingResolvesIt() {
        // Read just before voiding, because the request must name the version of the record it
        // acts on.
        const Json before = ok("GET", "/api/network/finance/transactions/" + _billed);
        ok("POST", "/api/network/finance/transactions/" + _billed + "/void",
           {{"reason", "Referral cancelled"}, {"expectedVersion", before["version"]}});
        QVERIFY(!names(codesOf(_billed)));
        QVERIFY(financeRows().empty());
        QCOMPARE(attentionRow(_billed)["managementStatus"], Json("RESOLVED"));
    }
};

QTEST_MAIN(TestCommandCancelledBilled)
#include "test_command_cancelled_billed.moc"
