// The platform's console routes over HTTP as its operators and as a hospital's staff: who may
// use them, hospitals made, renamed, moved and deleted, the second-factor confirmation in
// front of moves and new operators, the platform's users, and the role defaults that reach
// the hospitals' computers.
#include "access/auth_totp.h"
#include "api/api_base.h"
#include "service_session.h"

#include <QtTest>

#include <chrono>
#include <set>

namespace {
// The seed gives this secret to the super administrator and the helpers compute codes from it, so
// both have to use the same constant.
const std::string kSecret = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";

// Null and other types read as empty, which the token and id checks treat as nothing received.
QString q(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// Whole seconds since the epoch on the real clock, the time that the one-time codes are computed
// from.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

// One service, its accounts and its movable clock are shared by all slots. Used codes, wrong tries
// and the clock therefore carry over from one to the next, and the helpers here keep track of them
// so that each test can still get a confirmation.
class TestPlatformService : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Session tokens for the three roles. The clinic administrator's token comes from the session
    // itself.
    QString _super, _support, _doctor;
    QString _superEmail = QStringLiteral("super@platform.test");
    long long _clockOffsetMs = 0;

    // Starts at 200, so a request that was not refused is told apart by its status.
    struct Refusal {
        int status = 200;
        QString code, message;
    };
    // Catches the service's refusal and hands it back as a value, with an absent code as an empty
    // string. Other exceptions pass through.
    Refusal refused(const QString& method, const QString& path, const Json& body,
                    const QString& token) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.code.value_or(QString()), e.message};
        }
        return {};
    }
    // The code follows the real clock, where the central system checks it; only the lock
    // follows the service's movable one.
    std::string codeNow() {
        // The result is used without a check because the secret is a constant known to decode.
        const auto raw = svc::totp::base32Decode(kSecret);
        // This code is not entered in _usedCodes, so it suits tries that the lock refuses; use
        // stepUp where a code is to be accepted.
        return svc::totp::codeFor(*raw, nowSeconds());
    }
    // Moves the service's clock forward for locks, token expiry and used codes; the codes
    // themselves stay on real time. Moving by 61 seconds keeps the remembered codes, moving by 14
    // minutes drops them.
    void advanceClock(long long ms) {
        _clockOffsetMs += ms;
        if (ms > 5 * 60 * 1000)
            _usedCodes.clear(); // the service remembers used codes for five minutes
        _s.request("POST", "/api/test/step-up/clock", {{"advanceMs", ms}});
    }
    // Gives the operator a second factor (applied by the central seed at the next request);
    // mustChange marks their own password as temporary.
    void seedSuper(bool mustChange = false) {
        // The file is replaced as a whole, so it holds just this one account afterwards. It is
        // flushed when the local QFile goes out of scope at the end of the helper.
        QFile seed(_s.seedPath());
        QVERIFY(seed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        seed.write(QByteArray::fromStdString(
            Json{{"accounts", Json::array({{{"email", _superEmail.toStdString()},
                                            {"password", "Platform-pass-1"},
                                            {"role", "PLATFORM_SUPER_ADMIN"},
                                            {"organizationId", _s.organizationId.toStdString()},
                                            {"mfaSecret", kSecret},
                                            {"mustChangePassword", mustChange}}})}}
                .dump()));
    }
    // Counts up so that each hospital gets an address of its own, h1, h2 and so on; a repeated one
    // would be refused as EMAIL_TAKEN.
    int _made = 0;
    std::string nextEmail() {
        return QStringLiteral("h%1@example.test").arg(++_made).toStdString();
    }
    // A code buys one step-up: each takes a code of the accepted steps not used yet; when all
    // three were, the service's clock moves on past its memory of used codes.
    std::set<std::string> _usedCodes;
    // Kept so that aCodeBuysOneStepUp can send the very same code a second time.
    std::string _lastCode;
    // Gets a confirmation token for the super administrator. A refusal leaves as an exception, so
    // a returned token means the code was accepted.
    QString stepUp() {
        const auto raw = svc::totp::base32Decode(kSecret);
        std::string code;
        // Two rounds are enough: if the first finds all three codes used, the clock move empties
        // the set and the second takes the current code.
        for (int round = 0; code.empty() && round < 2; ++round) {
            // The current, the previous and the next 30-second step. At second 1000 the current
            // step runs from 990 to 1019, and 970 and 1030 fall into its neighbours.
            for (long long step : {0, -30, 30}) {
                const std::string c = svc::totp::codeFor(*raw, nowSeconds() + step);
                if (!_usedCodes.count(c)) {
                    code = c;
                    break;
                }
            }
            // One second more than five minutes, because advanceClock forgets the codes only when
            // the move is longer than that.
            if (code.empty())
                advanceClock(5 * 60 * 1000 + 1000);
        }
        // Noted before the request, so a code that is refused is not offered again either.
        _usedCodes.insert(code);
        _lastCode = code;
        const Json r = _s.request("POST", "/api/auth/mfa/step-up", {{"token", code}}, _super);
        return q(r["stepUpToken"]);
    }
    // Makes a hospital with its first administrator as the super administrator; a refusal is
    // thrown, so the callers can read the id at once.
    Json newHospital(const std::string& name, const std::string& email) {
        return _s.request("POST", "/api/platform/organisations",
                          {{"organisationName", name},
                           {"adminFirstName", "Ada"},
                           {"adminLastName", "Admin"},
                           {"adminEmail", email}},
                          _super);
    }
    // Looks the hospital up afresh in the console's list, so the counts are current on each call.
    // It gives null for a hospital not listed, which moveAllOrNothing uses to see that one is
    // deleted.
    Json hospitalRow(const QString& id) {
        const Json list = _s.request("GET", "/api/platform/hospitals", nullptr, _super);
        for (const auto& h : list["data"])
            if (q(h["id"]) == id)
                return h;
        return Json();
    }

private Q_SLOTS:
    void initTestCase() {
        // Has to be in place before the start, as the clock, the recovery codes and the failing
        // move are reached through test routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // Signs in under a fixed address because the seed written below has to name the same
        // account.
        _super = _s.signIn("PLATFORM_SUPER_ADMIN", _superEmail);
        _support = _s.signIn("PLATFORM_SUPPORT_ADMIN");
        _doctor = _s.signIn("DOCTOR");
        QVERIFY2(!_super.isEmpty() && !_support.isEmpty() && !_doctor.isEmpty(),
                 qPrintable(_s.error()));
        // After the sign-ins, so the seed they wrote does not take the second factor away.
        seedSuper();
    }
    // Runs after each slot and each data row, also after a failed one, so a confirmation does not
    // reach the next test. Without it platformUsers might not see STEP_UP_REQUIRED.
    void cleanup() { ApiExtras::headers.remove(QStringLiteral("x-mfa-step-up")); }

    void onlyOperators_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // Each of these five reads is tried by two roles, which makes ten rows before the single
        // ones below.
        const QStringList reads = {"/api/platform/hospitals", "/api/platform/document-reviews",
                                   "/api/platform/roles", "/api/admin/enquiries",
                                   "/api/platform/launch-switches"};
        for (const QString& p : reads) {
            QTest::addRow("clinic admin %s", qPrintable(p)) << "admin"
                                                            << "GET" << p << 403;
            QTest::addRow("doctor %s", qPrintable(p)) << "doctor"
                                                      << "GET" << p << 403;
        }
        // Operators' own accounts belong to the super administrator alone.
        QTest::newRow("support lists users") << "support"
                                             << "GET"
                                             << "/api/platform/users" << 403;
        QTest::newRow("support makes users") << "support"
                                             << "POST"
                                             << "/api/platform/users" << 403;
        // There is no hospital x, yet the answer is 403 and not 404: the role is checked before
        // the hospital is looked up.
        QTest::newRow("support deletes a hospital") << "support"
                                                    << "DELETE"
                                                    << "/api/platform/hospitals/x" << 403;
        QTest::newRow("support moves data") << "support"
                                            << "POST"
                                            << "/api/platform/hospitals/x/move-data" << 403;
        // A confirmation is for operators, so a doctor is refused for the role before any code is
        // asked for.
        QTest::newRow("doctor steps up") << "doctor"
                                         << "POST"
                                         << "/api/auth/mfa/step-up" << 403;
        QTest::newRow("maintenance by a clinic admin") << "admin"
                                                       << "POST"
                                                       << "/api/admin/cache/db-maintenance" << 403;
        QTest::newRow("database by a doctor") << "doctor"
                                              << "GET"
                                              << "/api/admin/cache/db-stats" << 403;
    }
    void onlyOperators() {
        QFETCH(QString, who);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        // A name other than the three listed falls through to the super administrator, so a
        // misspelt row would fail on its status.
        const QString token = who == "admin"     ? _s.adminToken
                              : who == "doctor"  ? _doctor
                              : who == "support" ? _support
                                                 : _super;
        // An empty body is sent with each method; the refusal has to come from the role, not from
        // what the body lacks.
        const Refusal r = refused(method, path, Json::object(), token);
        QCOMPARE(r.status, status);
        QVERIFY(!r.message.isEmpty());
    }

    void actingForAnotherHospitalIsTheOperatorsAlone() {
        ApiExtras::headers.insert(QStringLiteral("X-Act-As-Org"), QStringLiteral("elsewhere"));
        const Refusal r = refused("GET", "/api/patients", nullptr, _s.adminToken);
        // Removed before the check, because a failed QCOMPARE returns at once and cleanup takes
        // away only the confirmation header.
        ApiExtras::headers.remove(QStringLiteral("X-Act-As-Org"));
        QCOMPARE(r.status, 403);
    }

    void newHospitalWithItsAdministrator() {
        // The spaces around the name are there to be trimmed, as the next check shows.
        const Json made = newHospital("  Cedar Clinic ", "Cedar.Admin@example.test");
        QCOMPARE(q(made["name"]), QStringLiteral("Cedar Clinic"));
        // No mail server is set up on this computer, so the welcome could not be queued.
        QCOMPARE(q(made["emailStatus"]), QStringLiteral("FAILED"));
        // Neither the answer nor the administrator in it may carry the password.
        QVERIFY(!made.contains("password") && !made["administrator"].contains("password"));
        // A new hospital starts with one site and its administrator as the one user; the move
        // tests build on these counts.
        const Json row = hospitalRow(q(made["id"]));
        QCOMPARE(row["sites"], Json(1));
        QCOMPARE(row["users"], Json(1));
        QCOMPARE(row["patients"], Json(0));
    }

    void newHospitalRefusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Two characters or more would pass by raw length, but the name is trimmed first and one
        // letter is left.
        QTest::newRow("one letter") << " A "
                                    << "Ada"
                                    << "a@b.test" << 400 << "INVALID_NAME";
        // Blanks alone count as no first name.
        QTest::newRow("no first name") << "Dune"
                                       << "  "
                                       << "a@b.test" << 400 << "MISSING_NAME";
        QTest::newRow("no dot") << "Dune"
                                << "Ada"
                                << "a@btest" << 400 << "INVALID_EMAIL";
        QTest::newRow("two ats") << "Dune"
                                 << "Ada"
                                 << "a@b@c.test" << 400 << "INVALID_EMAIL";
        // The address belongs to the super administrator signed in at the start, so addresses are
        // unique across the platform and not just within a hospital.
        QTest::newRow("taken") << "Dune"
                               << "Ada"
                               << "super@platform.test" << 409 << "EMAIL_TAKEN";
    }
    void newHospitalRefusals() {
        QFETCH(QString, name);
        QFETCH(QString, first);
        QFETCH(QString, email);
        QFETCH(int, status);
        QFETCH(QString, code);
        // The whole list is kept, so the comparison at the end also catches a hospital left behind
        // half made or a changed count.
        const auto before = _s.request("GET", "/api/platform/hospitals", nullptr, _super)["data"];
        const Refusal r = refused("POST", "/api/platform/organisations",
                                  {{"organisationName", name.toStdString()},
                                   {"adminFirstName", first.toStdString()},
                                   {"adminLastName", "Admin"},
                                   {"adminEmail", email.toStdString()}},
                                  _super);
        QCOMPARE(r.status, status);
        QCOMPARE(r.code, code);
        QCOMPARE(_s.request("GET", "/api/platform/hospitals", nullptr, _super)["data"], before);
    }

    void renameTrimmedAndRefusedWhenShort() {
        const QString id = q(newHospital("Elm Clinic", "elm@example.test")["id"]);
        const Refusal r =
            refused("PATCH", "/api/platform/hospitals/" + id, {{"name", " E "}}, _support);
        QCOMPARE(r.status, 400);
        QCOMPARE(q(hospitalRow(id)["name"]), QStringLiteral("Elm Clinic"));
        // A support operator may rename, though not delete or move, as the rows of onlyOperators
        // show.
        _s.request("PATCH", "/api/platform/hospitals/" + id, {{"name", "  Elm Hospital "}},
                   _support);
        QCOMPARE(q(hospitalRow(id)["name"]), QStringLiteral("Elm Hospital"));
        // The name is valid here, so that the 404 is about the hospital.
        QCOMPARE(refused("PATCH", "/api/platform/hospitals/nowhere", {{"name", "Fine"}}, _support)
                     .status,
                 404);
        // A hospital that has not sent anything in reports NOT_SUBMITTED and is not ready to be
        // listed.
        const Json listing = _s.request("GET", "/api/platform/hospitals/" + id + "/listing-status",
                                        nullptr, _support);
        QCOMPARE(q(listing["verification"]["status"]), QStringLiteral("NOT_SUBMITTED"));
        QCOMPARE(listing["listing"]["ready"], Json(false));
    }

    void aCodeBuysOneStepUp() {
        // Also fills _lastCode for the repeat below.
        QVERIFY(!stepUp().isEmpty());
        // The same code again, within its window, buys nothing and says why.
        const Refusal again =
            refused("POST", "/api/auth/mfa/step-up", {{"token", _lastCode}}, _super);
        QCOMPARE(again.status, 400);
        // A repeated code has its own error, apart from the INVALID_CODE of a wrong one.
        QCOMPARE(again.code, QStringLiteral("CODE_USED"));
        QVERIFY(!again.message.isEmpty());
        QVERIFY(!stepUp().isEmpty()); // another code of the window still does
    }

    // Exactly one of token and recoveryCode is expected: none and both give the same error. A code
    // sent as a number is refused for its type before it is compared.
    void stepUpCodes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("nothing") << QByteArray("{}") << 400 << "MISSING_CODE";
        QTest::newRow("both") << QByteArray(R"({"token":"123456","recoveryCode":"abcdefgh"})")
                              << 400 << "MISSING_CODE";
        QTest::newRow("a number") << QByteArray(R"({"token":123456})") << 400 << "INVALID_FIELD";
        QTest::newRow("wrong code") << QByteArray(R"({"token":"000000"})") << 400 << "INVALID_CODE";
        QTest::newRow("unknown recovery code")
            << QByteArray(R"({"recoveryCode":"not-a-code"})") << 400 << "INVALID_CODE";
    }
    void stepUpCodes() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        const Refusal r =
            refused("POST", "/api/auth/mfa/step-up", Json::parse(body.toStdString()), _super);
        QCOMPARE(r.status, status);
        QCOMPARE(r.code, code);
        // A right code clears the count of wrong ones, so the rows never add up to a lock.
        QVERIFY(!stepUp().isEmpty());
    }

    void stepUpWithoutAuthenticator() {
        // The seed gives a second factor to the super administrator only, so the support operator
        // has none to confirm with and gets 409 whatever the code.
        const Refusal r = refused("POST", "/api/auth/mfa/step-up", {{"token", "123456"}}, _support);
        QCOMPARE(r.status, 409);
        QCOMPARE(r.code, QStringLiteral("ENROLMENT_REQUIRED"));
    }

    void recoveryCodeWorksOnce() {
        // Plants two known codes through a test route.
        _s.request("POST", "/api/test/step-up/recovery-codes",
                   {{"codes", {"ALPHA-1234", "BETA-5678"}}}, _super);
        // The blanks around the code are trimmed before it is looked up.
        const Json r =
            _s.request("POST", "/api/auth/mfa/step-up", {{"recoveryCode", " ALPHA-1234 "}}, _super);
        QVERIFY(!q(r["stepUpToken"]).isEmpty());
        // Ten minutes; movingNeedsAFreshConfirmation waits 601 seconds to get just past it.
        QCOMPARE(r["expiresInSeconds"], Json(600));
        // A spent recovery code is answered like an unknown one.
        QCOMPARE(
            refused("POST", "/api/auth/mfa/step-up", {{"recoveryCode", "ALPHA-1234"}}, _super).code,
            QStringLiteral("INVALID_CODE"));
        // Clears the wrong try just made, so the lock test that follows starts its count at zero.
        QVERIFY(!stepUp().isEmpty());
    }

    void fiveWrongCodesLockForFifteenMinutes() {
        // Four wrong codes are still answered as wrong; the fifth brings the lock. This needs a
        // count of zero at the start, which the successful stepUp of the tests before leaves.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(refused("POST", "/api/auth/mfa/step-up", {{"token", "000000"}}, _super).code,
                     QStringLiteral("INVALID_CODE"));
        const Refusal fifth =
            refused("POST", "/api/auth/mfa/step-up", {{"token", "000000"}}, _super);
        QCOMPARE(fifth.status, 429);
        QCOMPARE(fifth.code, QStringLiteral("MFA_LOCKED"));
        // Even the right code waits out the lock.
        QCOMPARE(refused("POST", "/api/auth/mfa/step-up", {{"token", codeNow()}}, _super).code,
                 QStringLiteral("MFA_LOCKED"));
        // One minute short of the lock's fifteen.
        advanceClock(14 * 60 * 1000);
        QCOMPARE(refused("POST", "/api/auth/mfa/step-up", {{"token", codeNow()}}, _super).code,
                 QStringLiteral("MFA_LOCKED"));
        // 14 minutes and 61 seconds make 15:01, just past the lock. The step-up after it also
        // resets the count for the tests that follow.
        advanceClock(61 * 1000);
        QVERIFY(!stepUp().isEmpty());
    }

    void movingNeedsAFreshConfirmation_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("code");
        QTest::newRow("none") << ""
                              << "STEP_UP_REQUIRED";
        QTest::newRow("made up") << "not-a-token"
                                 << "STEP_UP_INVALID";
        // The word is a marker for the test, not a header value: it makes the test get a real
        // token and let it run out.
        QTest::newRow("expired") << "expired"
                                 << "STEP_UP_INVALID";
    }
    void movingNeedsAFreshConfirmation() {
        QFETCH(QString, header);
        QFETCH(QString, code);
        // Each row makes both hospitals again under the same names, which is allowed; only the
        // addresses have to differ.
        const QString from = q(newHospital("Fir Clinic", nextEmail())["id"]);
        const QString to = q(newHospital("Gum Clinic", nextEmail())["id"]);
        if (header == "expired") {
            ApiExtras::headers.insert(QStringLiteral("x-mfa-step-up"), stepUp());
            // One second past the token's 600. The header stays set, so an old token is what gets
            // refused.
            advanceClock(601 * 1000);
        } else if (!header.isEmpty()) {
            ApiExtras::headers.insert(QStringLiteral("x-mfa-step-up"), header);
        }
        const Refusal r =
            refused("POST", "/api/platform/hospitals/" + from + "/move-data",
                    {{"targetId", to.toStdString()}, {"confirmName", "Fir Clinic"}}, _super);
        QCOMPARE(r.status, 403);
        QCOMPARE(r.code, code);
        // The administrator is still there, so nothing was moved before the confirmation was
        // checked.
        QCOMPARE(hospitalRow(from)["users"], Json(1));
    }

    // The order matters: wrong requests first, then a move failing halfway, then a refused
    // deletion, and only then the move that empties the hospital so that it can be deleted.
    void moveAllOrNothing() {
        const QString from = q(newHospital("Hazel Clinic", "hazel@example.test")["id"]);
        const QString to = q(newHospital("Ivy Clinic", "ivy@example.test")["id"]);
        const QString trial = q(newHospital("Juniper Trial", "juniper@example.test")["id"]);
        // Marks the hospital as a test one by writing its record directly; the line below makes
        // sure the mark took.
        _s.request("POST", "/api/test/platform/records",
                   {{"collection", "platform_hospitals"},
                    {"id", trial.toStdString()},
                    {"body", {{"name", "Juniper Trial"}, {"isTest", true}}}});
        QCOMPARE(hospitalRow(trial)["isTest"], Json(true));
        // One confirmation serves all requests of this test, since the header stays until cleanup.
        ApiExtras::headers.insert(QStringLiteral("x-mfa-step-up"), stepUp());
        const QString path = "/api/platform/hospitals/" + from + "/move-data";
        // A request body with the refusal it should get.
        struct Case {
            Json body;
            int status;
            const char* code;
        };
        // Each body has one thing wrong. The typed name is compared without regard to case, so
        // "hazel clinic" passes for Hazel Clinic and the error is about the target, while "Hazel"
        // alone is not enough.
        const Case cases[] = {
            {{{"targetId", to.toStdString()}, {"confirmName", "Hazel"}},
             400,
             "CONFIRM_NAME_MISMATCH"},
            {{{"targetId", from.toStdString()}, {"confirmName", "hazel clinic"}},
             400,
             "SAME_HOSPITAL"},
            {{{"targetId", ""}, {"confirmName", "hazel clinic"}}, 400, "MISSING_TARGET"},
            {{{"targetId", "nowhere"}, {"confirmName", "hazel clinic"}}, 404, "NOT_FOUND"},
            {{{"targetId", trial.toStdString()}, {"confirmName", "hazel clinic"}},
             400,
             "TEST_TARGET"}};
        for (const auto& c : cases) {
            const Refusal r = refused("POST", path, c.body, _super);
            QCOMPARE(r.status, c.status);
            QCOMPARE(r.code, QString::fromLatin1(c.code));
        }
        // Makes the coming move fail partway, to see that what was already moved is put back.
        _s.request("POST", "/api/test/platform/fail-move", {{"halfway", true}});
        const Refusal failed =
            refused("POST", path,
                    {{"targetId", to.toStdString()}, {"confirmName", "  HAZEL clinic "}}, _super);
        // Switched off before the checks, as a failed check would return and leave it on for later
        // moves.
        _s.request("POST", "/api/test/platform/fail-move", {{"halfway", false}});
        QCOMPARE(failed.code, QStringLiteral("MOVE_FAILED"));
        // Both hospitals have the counts they were made with, so no user or site stayed on the
        // wrong side.
        QCOMPARE(hospitalRow(from)["users"], Json(1));
        QCOMPARE(hospitalRow(from)["sites"], Json(1));
        QCOMPARE(hospitalRow(to)["users"], Json(1));

        // Refused while it holds anything; once moved, it can go.
        QCOMPARE(refused("DELETE", "/api/platform/hospitals/" + from,
                         {{"confirmName", "Hazel Clinic"}}, _super)
                     .code,
                 QStringLiteral("HOSPITAL_NOT_EMPTY"));
        // The same request that failed halfway goes through now, with the same confirmation.
        _s.request("POST", path,
                   {{"targetId", to.toStdString()}, {"confirmName", "  HAZEL clinic "}}, _super);
        // Its own administrator and site plus the ones moved in: 1 + 1 of each.
        QCOMPARE(hospitalRow(to)["users"], Json(2));
        QCOMPARE(hospitalRow(to)["sites"], Json(2));
        QCOMPARE(hospitalRow(from)["users"], Json(0));
        // The hospital is empty by now, so the typed name is the only thing left to refuse.
        QCOMPARE(
            refused("DELETE", "/api/platform/hospitals/" + from, {{"confirmName", "Hazel"}}, _super)
                .code,
            QStringLiteral("CONFIRM_NAME_MISMATCH"));
        _s.request("DELETE", "/api/platform/hospitals/" + from, {{"confirmName", "hazel clinic"}},
                   _super);
        // Null means that the hospital is no longer in the list.
        QVERIFY(hospitalRow(from).is_null());
    }

    // Follows one operator account through its life: refused without a confirmation, refused for
    // each bad field, made, switched off and on, and deleted.
    void platformUsers() {
        const Json body = {{"firstName", " Bo "},         {"lastName", "Operator"},
                           {"email", "bo@platform.test"}, {"role", "PLATFORM_SUPPORT_ADMIN"},
                           {"password", "twelve-chars"},  {"authorisation", Json::object()}};
        // The body is valid and only the confirmation is missing; cleanup has removed the one of
        // the test before.
        QCOMPARE(refused("POST", "/api/platform/users", body, _super).code,
                 QStringLiteral("STEP_UP_REQUIRED"));
        ApiExtras::headers.insert(QStringLiteral("x-mfa-step-up"), stepUp());
        // One field of the valid body, the bad value to put there and the error it should bring.
        struct Case {
            const char* key;
            Json value;
            const char* code;
        };
        // "eleven-char" has 11 characters and is too weak, while "twelve-chars" in the valid body
        // has 12 and passes. ORG_ADMIN is a real role, but not one of the platform's.
        const Case cases[] = {{"firstName", "B", "INVALID_NAME"},
                              {"email", "bo@platform", "INVALID_EMAIL"},
                              {"role", "ORG_ADMIN", "INVALID_ROLE"},
                              {"password", "eleven-char", "WEAK_PASSWORD"},
                              {"authorisation", "a note", "INVALID_FIELD"}};
        for (const auto& c : cases) {
            // A fresh copy for each case, so that exactly one field is wrong at a time.
            Json b = body;
            b[c.key] = c.value;
            QCOMPARE(refused("POST", "/api/platform/users", b, _super).code,
                     QString::fromLatin1(c.code));
        }
        const Json made = _s.request("POST", "/api/platform/users", body, _super);
        // The blanks around " Bo " are gone from the joined name.
        QCOMPARE(q(made["fullName"]), QStringLiteral("Bo Operator"));
        // The creator knows this password, so the account has to choose another.
        QCOMPARE(made["mustChangePassword"], Json(true));
        const QString id = q(made["id"]);
        _s.request("PATCH", "/api/platform/users/" + id, {{"isActive", false}}, _super);
        // Reads the state afresh from the users' list. An account not listed gives null, which
        // equals neither true nor false, so a vanished account fails the checks as well.
        auto active = [&] {
            const Json users = _s.request("GET", "/api/platform/users", nullptr, _super);
            for (const auto& u : users["data"])
                if (q(u["id"]) == id)
                    return u["isActive"];
            return Json();
        };
        QCOMPARE(active(), Json(false));
        _s.request("PATCH", "/api/platform/users/" + id, {{"isActive", true}}, _super);
        QCOMPARE(active(), Json(true));
        // The flag has to be a real JSON boolean; a word is refused.
        QCOMPARE(refused("PATCH", "/api/platform/users/" + id, {{"isActive", "no"}}, _super).code,
                 QStringLiteral("INVALID_FIELD"));
        // Deleting keeps the account, switched off, so the audit trail still names it.
        _s.request("DELETE", "/api/platform/users/" + id, nullptr, _super);
        QCOMPARE(active(), Json(false));
        QCOMPARE(refused("DELETE", "/api/platform/users/nobody", nullptr, _super).status, 404);
    }

    void creatorWithTemporaryPasswordMakesNoOperators() {
        // Rewrites the seed with the password marked as temporary, which works only from the next
        // request on.
        seedSuper(true);
        _s.request("GET", "/api/desktop/status"); // applies the seed
        // No confirmation is sent, yet the answer is PASSWORD_CHANGE_REQUIRED and not
        // STEP_UP_REQUIRED: the password is looked at first.
        const Refusal r = refused("POST", "/api/platform/users",
                                  {{"firstName", "Cy"},
                                   {"lastName", "Operator"},
                                   {"email", "cy@platform.test"},
                                   {"role", "PLATFORM_SUPPORT_ADMIN"},
                                   {"password", "twelve-chars"}},
                                  _super);
        // Put back and applied before the checks, because a failed one returns at once and would
        // leave the account marked for the tests after it.
        seedSuper(false);
        _s.request("GET", "/api/desktop/status");
        QCOMPARE(r.status, 409);
        QCOMPARE(r.code, QStringLiteral("PASSWORD_CHANGE_REQUIRED"));
    }

    void roleDefaults() {
        // The role defaults are open to support operators, so the whole test runs as one.
        const Json roles = _s.request("GET", "/api/platform/roles", nullptr, _support);
        // Stays null when the role is not in the list; the size check below then finds 0 in place
        // of 36.
        Json doctor;
        for (const auto& r : roles["roles"])
            if (r["role"] == "DOCTOR")
                doctor = r;
        QCOMPARE(doctor["perms"].size(), std::size_t(36));
        QCOMPARE(doctor["editable"], Json(true));
        QCOMPARE(doctor["customised"], Json(false));
        // The operators' own roles are not offered for editing.
        for (const auto& r : roles["roles"])
            QVERIFY(!q(r["role"]).startsWith("PLATFORM_"));

        Json perms = doctor["perms"];
        // A set has to name each known feature exactly once. These three break that in turn: one
        // entry of 36, a feature that does not exist, and the first feature twice, which also
        // leaves the second one out.
        Json few = Json::array({perms[0]});
        Json unknown = perms;
        unknown[0]["feature"] = "spaceships";
        Json twice = perms;
        twice[1]["feature"] = twice[0]["feature"];
        for (const Json& bad : {few, unknown, twice})
            QCOMPARE(refused("PUT", "/api/platform/roles/DOCTOR/permissions",
                             {{"permissions", bad}}, _support)
                         .code,
                     QStringLiteral("INVALID_PERMISSIONS"));
        // The set itself is valid, so the 404 is about the role.
        QCOMPARE(refused("PUT", "/api/platform/roles/NOBODY/permissions", {{"permissions", perms}},
                         _support)
                     .status,
                 404);
        // The doctor gets the expenditures page, and deleting there means seeing it.
        for (auto& p : perms)
            if (p["feature"] == "expenditures")
                p = {{"feature", "expenditures"},
                     {"canView", false},
                     {"canCreate", false},
                     {"canEdit", false},
                     {"canDelete", true}};
        const Json saved = _s.request("PUT", "/api/platform/roles/DOCTOR/permissions",
                                      {{"permissions", perms}}, _support);
        QCOMPARE(saved["customised"], Json(true));
        // Deleting was saved with viewing off, and the service switched viewing on.
        for (const auto& p : saved["perms"])
            if (p["feature"] == "expenditures")
                QCOMPARE(p["canView"], Json(true));

        // This computer's copy follows at its next sync: the doctor now reaches the page.
        _s.request("POST", "/api/test/platform/note-clinic");
        // Only a 403 would mean the page is still closed, so the status is compared with that and
        // any other answer is accepted.
        QCOMPARE(refused("GET", "/api/expenditures", nullptr, _doctor).status == 403, false);

        // Ends the test where it began, with the defaults of the role.
        const Json reset =
            _s.request("POST", "/api/platform/roles/DOCTOR/reset", Json::object(), _support);
        QCOMPARE(reset["customised"], Json(false));
        // The reset, like the change, reaches this computer only after another sync.
        _s.request("POST", "/api/test/platform/note-clinic");
        // The page is closed again, so it was the saved change that had opened it.
        QCOMPARE(refused("GET", "/api/expenditures", nullptr, _doctor).status, 403);
    }

    void enquiryStatus() {
        // Enquiries come from outside the console, so one is planted through the test route and
        // its new id used below.
        const QString id = q(_s.request("POST", "/api/test/platform/records",
                                        {{"collection", "platform_enquiries"},
                                         {"body", {{"name", "Jo"}, {"status", "NEW"}}}})["id"]);
        // The status has to be one of a fixed set; DONE is not among them, IN_PROGRESS is.
        QCOMPARE(
            refused("PATCH", "/api/admin/enquiries/" + id, {{"status", "DONE"}}, _support).code,
            QStringLiteral("INVALID_STATUS"));
        const Json r = _s.request("PATCH", "/api/admin/enquiries/" + id,
                                  {{"status", "IN_PROGRESS"}}, _support);
        QCOMPARE(q(r["status"]), QStringLiteral("IN_PROGRESS"));
        // NEW is a valid status, so the refusal is about the unknown id.
        QCOMPARE(
            refused("PATCH", "/api/admin/enquiries/nope", {{"status", "NEW"}}, _support).status,
            404);
    }

    void databaseAndCounts() {
        const Json stats = _s.request("GET", "/api/admin/cache/db-stats");
        QVERIFY(stats["tableCount"].get<int>() > 5);
        QVERIFY(!q(stats["dbSize"]).isEmpty());
        // One table with both a row count and a size is enough; the names of the tables are left
        // open.
        bool sawRecords = false;
        for (const auto& t : stats["tables"])
            sawRecords = sawRecords || (t.contains("row_count") && t.contains("total_size"));
        QVERIFY(sawRecords);
        QCOMPARE(q(_s.request("POST", "/api/admin/cache/clear", Json::object())["message"]),
                 QStringLiteral("Caches cleared."));
        // The message says only that the work was started; the test does not wait for its end.
        QCOMPARE(q(_s.request("POST", "/api/admin/cache/db-maintenance", Json::object(),
                              _super)["message"]),
                 QStringLiteral("Maintenance started."));

        const std::string site = _s.siteId.toStdString();
        // Counts are compared before and after, since the number of patients already at the site
        // is not fixed here.
        const Json before = _s.request("GET", "/api/analytics/dashboard?site_id=" + _s.siteId);
        // The patient is put at the site that the counts are asked for; otherwise the total would
        // not have to move.
        _s.request("POST", "/api/patients",
                   {{"firstName", "Count"}, {"lastName", "Me"}, {"gender", "F"}, {"siteId", site}});
        const Json after = _s.request("GET", "/api/analytics/dashboard?site_id=" + _s.siteId);
        QCOMPARE(after["totalPatients"].get<long long>(),
                 before["totalPatients"].get<long long>() + 1);
        // For these counts it is enough that they are there as numbers, as the test adds no
        // visits, claims or incidents.
        for (const char* k : {"totalVisits", "openVisits", "totalClaims", "pendingClaims",
                              "totalIncidents", "openIncidents"})
            QVERIFY2(after[k].is_number(), k);
        // The counts belong to one site, so a request without site_id is refused and not answered
        // for all.
        QCOMPARE(refused("GET", "/api/analytics/dashboard", nullptr, {}).code,
                 QStringLiteral("MISSING_SITE"));

        const Json claims = _s.request("GET", "/api/claims?site_id=" + _s.siteId);
        QVERIFY(claims["data"].is_array());
        // The same request that just gave a list is closed to the doctor, so the refusal is about
        // the role.
        QCOMPARE(refused("GET", "/api/claims?site_id=" + _s.siteId, nullptr, _doctor).status, 403);
    }
};

// A core application will do, as no window is opened. The moc output is included below because the
// Q_OBJECT class is declared here and not in a header.
QTEST_GUILESS_MAIN(TestPlatformService)
#include "test_platform_service.moc"
