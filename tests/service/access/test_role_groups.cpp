// The service's one table of role groups, as its routes answer each role: the billing desk
// (cashiers, accountants and the site administrators) is the same group on every money route,
// where the insurers' and the wallet routes once also let the medical director and the
// platform's support staff in; the finance administrators are the desk without its cashiers.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

#include <map>

// Signs in one account per role, then checks through status() which roles each money route lets in
// and which it refuses with 403. QtTest runs initTestCase() first, so the tokens it stores in
// _tokens are there for the later slots. moneyRoutes_data() turns lists of routes and roles into
// rows, and moneyRoutes() sends one request per row. The last slot checks that a refused write
// changes nothing in the list of insurers.
class TestRoleGroups : public QObject {
    Q_OBJECT

    ServiceSession _s;
    std::map<QString, QString> _tokens;

    // A request that returns normally counts as 200, whatever success code the service sent; a
    // refusal arrives as an ApiException and keeps its own status. The role must have been signed
    // in by initTestCase(), because at() throws for a missing key.
    int status(const QString& method, const QString& path, const Json& body, const QString& role) {
        try {
            _s.request(method, path, body, _tokens.at(role));
        } catch (const ApiException& e) {
            return e.status;
        }
        return 200;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        for (const char* role : {"CASHIER", "ACCOUNTANT", "SITE_ADMIN", "MEDICAL_DIRECTOR",
                                 "PLATFORM_SUPPORT_ADMIN", "DOCTOR"}) {
            _tokens[QString::fromLatin1(role)] = _s.signIn(QString::fromLatin1(role));
            QVERIFY2(!_tokens[QString::fromLatin1(role)].isEmpty(), qPrintable(_s.error()));
        }
    }

    void moneyRoutes_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("allowed");
        const std::vector<std::pair<const char*, const char*>> desk = {
            {"GET", "/api/group-accounts"},
            {"GET", "/api/wallet-accounts"},
            {"POST", "/api/insurers"},
        };
        const std::vector<std::pair<const char*, bool>> roles = {
            {"CASHIER", true},
            {"ACCOUNTANT", true},
            {"SITE_ADMIN", true},
            {"MEDICAL_DIRECTOR", false},
            {"PLATFORM_SUPPORT_ADMIN", false},
            {"DOCTOR", false},
        };
        // Three routes times six roles give 18 rows, and the schemes loop adds six more.
        for (const auto& [method, path] : desk)
            for (const auto& [role, allowed] : roles)
                QTest::addRow("%s %s as %s", method, path, role)
                    << QString::fromLatin1(method) << QString::fromLatin1(path)
                    << QString::fromLatin1(role) << allowed;
        // Finance administrators: the desk without its cashiers.
        for (const auto& [role, allowed] : roles)
            QTest::addRow("POST /api/schemes as %s", role)
                << QStringLiteral("POST") << QStringLiteral("/api/schemes")
                << QString::fromLatin1(role) << (allowed && std::string(role) != "CASHIER");
    }

    void moneyRoutes() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, role);
        QFETCH(bool, allowed);
        // The role is part of the name, so the roles allowed to post do not send the same insurer
        // twice: "Lakeside Mutual CASHIER", then "Lakeside Mutual ACCOUNTANT".
        const Json body = method == QStringLiteral("GET")
                              ? Json()
                              : Json{{"name", "Lakeside Mutual " + role.toStdString()}};
        const int got = status(method, path, body, role);
        // Only the role check is under test: an allowed role may still get, say, a 400 for a body
        // holding just a name, but neither 403 nor a server error. A refused role must get exactly
        // 403.
        if (allowed)
            QVERIFY2(got != 403 && got < 500, qPrintable(QString::number(got)));
        else
            QCOMPARE(got, 403);
    }

    void refusedWritesLeaveNothing() {
        // moneyRoutes() may already have added insurers, so the list is compared with itself
        // before the attempt, not with an empty one.
        const Json before = _s.request(QStringLiteral("GET"), QStringLiteral("/api/insurers"),
                                       nullptr, _tokens.at(QStringLiteral("CASHIER")));
        QCOMPARE(status(QStringLiteral("POST"), QStringLiteral("/api/insurers"),
                        Json{{"name", "Hillcrest Cover"}}, QStringLiteral("MEDICAL_DIRECTOR")),
                 403);
        const Json after = _s.request(QStringLiteral("GET"), QStringLiteral("/api/insurers"),
                                      nullptr, _tokens.at(QStringLiteral("CASHIER")));
        QCOMPARE(after.dump(), before.dump());
    }
};

QTEST_GUILESS_MAIN(TestRoleGroups)
#include "test_role_groups.moc"
