/*
 * Checks the plain functions behind the navigation: reading claims from a sign-in token, naming
 * and grouping roles, choosing the menu entries and landing tab for a role, and making site
 * initials and page titles. Nearly all of it is table driven, and menus are compared as ordered
 * lists of entry ids. A new menu entry therefore usually means changing the expected lists and the
 * counts in menuShapes together. An empty optional is a case of its own throughout: no token, no
 * role, no section list from the service, or no practice set.
 */
#include "kit/roles.h"
#include "shell/nav_items.h"

#include <QtTest>

using Ids = QList<int>;
using OptText = std::optional<QString>;

namespace {

// Builds a token of three parts joined by dots, with header and payload in base64url without
// padding. The third part is a fixed text that is not computed from the payload, as these tests
// compare just the claims that are read.
QString tokenWith(const QByteArray& payload) {
    const auto part = [](const QByteArray& bytes) {
        return QString::fromLatin1(
            bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"HS256","typ":"JWT"})") + QLatin1Char('.') + part(payload) +
           QStringLiteral(".c2ln");
}

// Keeps order and duplicates, so comparing the result also checks the sequence in which entries
// appear.
Ids ids(const NavItems& items) {
    Ids out;
    for (const NavItem& item : items)
        out << item.id;
    return out;
}

// Entries of the main menu reserved for administrators, in menu order. The size is used in a count
// below, so the list must stay complete.
const Ids adminOnlyIds{7, 8, 11, 9, 10};

} // namespace

// QtTest stores column values as QVariant, so these types are declared to the meta-type system
// before a column uses them. QFETCH must name the same type as addColumn.
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(std::optional<QStringList>)
Q_DECLARE_METATYPE(std::optional<QSet<QString>>)

class NavItemsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tokenClaims_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<OptText>("role");
        QTest::addColumn<OptText>("userId");
        QTest::addColumn<OptText>("userName");
        // The user name is cut to its first word: "Ann Lee" gives "Ann".
        QTest::newRow("doctor") << tokenWith(R"({"role":"DOCTOR","userId":"u1","name":"Ann Lee"})")
                                << OptText("DOCTOR") << OptText("u1") << OptText("Ann");
        // With no userId the text in sub is used, and with no name the text in fullName.
        QTest::newRow("sub as text") << tokenWith(R"({"sub":"42","fullName":"Bo Ray"})")
                                     << OptText() << OptText("42") << OptText("Bo");
        // The fallback depends on the key being absent, not on its value being usable. A numeric
        // userId is present but is no text, so the result is empty and sub is not tried.
        QTest::newRow("numeric userId, no fallback to sub")
            << tokenWith(R"({"role":7,"userId":5,"sub":"42"})") << OptText() << OptText()
            << OptText();
        // The same rule holds for names: a name that is present but empty stops the search before
        // fullName.
        QTest::newRow("empty name hides fullName")
            << tokenWith(R"({"name":"","fullName":"Ann Lee"})") << OptText() << OptText()
            << OptText();
        // The payload has 28 bytes, one more than a multiple of 3, so its encoding has 38
        // characters and lacks the two padding signs. The reader must cope without them.
        QTest::newRow("padding needed") << tokenWith(R"({"role":"NURSE","name":"Zo"})")
                                        << OptText("NURSE") << OptText() << OptText("Zo");
        QTest::newRow("unicode name")
            << tokenWith(QStringLiteral(R"({"name":"Émile Ngũgĩ"})").toUtf8()) << OptText()
            << OptText() << OptText(QStringLiteral("Émile"));
        QTest::newRow("no dot") << QStringLiteral("abc") << OptText() << OptText() << OptText();
        // The next rows fail one stage later each time: the base64url alphabet, then UTF-8, then
        // JSON syntax, then a JSON value that is not an object. All must give empty results and
        // not throw.
        QTest::newRow("not base64url")
            << QStringLiteral("a.%%%%.c") << OptText() << OptText() << OptText();
        QTest::newRow("not utf-8")
            << tokenWith("{\"role\":\"\xff\xfe\"}") << OptText() << OptText() << OptText();
        QTest::newRow("not json") << tokenWith("role=DOCTOR") << OptText() << OptText()
                                  << OptText();
        QTest::newRow("json list")
            << tokenWith(R"(["DOCTOR"])") << OptText() << OptText() << OptText();
    }
    void tokenClaims() {
        QFETCH(QString, token);
        QFETCH(OptText, role);
        QFETCH(OptText, userId);
        QFETCH(OptText, userName);
        QCOMPARE(roleFromToken(token), role);
        QCOMPARE(userIdFromToken(token), userId);
        QCOMPARE(userNameFromToken(token), userName);
    }

    void noTokenGivesNothing() {
        QCOMPARE(roleFromToken(std::nullopt), OptText());
        QCOMPARE(userIdFromToken(std::nullopt), OptText());
        QCOMPARE(userNameFromToken(std::nullopt), OptText());
    }

    // Underscores become spaces one for one and each word is capitalised, so two underscores leave
    // two spaces. A missing role reads "Staff".
    void roleLabels_data() {
        QTest::addColumn<OptText>("role");
        QTest::addColumn<QString>("label");
        QTest::newRow("site admin") << OptText("SITE_ADMIN") << QStringLiteral("Site Admin");
        QTest::newRow("platform") << OptText("PLATFORM_SUPER_ADMIN")
                                  << QStringLiteral("Platform Super Admin");
        QTest::newRow("none") << OptText() << QStringLiteral("Staff");
        QTest::newRow("double underscore") << OptText("LAB__TECH") << QStringLiteral("Lab  Tech");
    }
    void roleLabels() {
        QFETCH(OptText, role);
        QFETCH(QString, label);
        QCOMPARE(roleLabel(role), label);
    }

    // The groups overlap without being equal: a medical director counts as an administrator but
    // does not use the admin portal. Platform roles are not a closed list, since an invented name
    // starting with PLATFORM_ is accepted.
    void roleGroups() {
        QVERIFY(isAdminRole(Roles::MEDICAL_DIRECTOR));
        QVERIFY(!isAdminRole(Roles::DOCTOR));
        QVERIFY(!isAdminRole(std::nullopt));
        QVERIFY(usesAdminPortal(Roles::SITE_ADMIN));
        QVERIFY(!usesAdminPortal(Roles::MEDICAL_DIRECTOR));
        QVERIFY(isPlatformRole(QStringLiteral("PLATFORM_ANYTHING")));
        QVERIFY(!isPlatformRole(std::nullopt));
    }

    // Which entries each role sees, and where it lands after sign-in.
    void entriesByRole_data() {
        QTest::addColumn<OptText>("role");
        QTest::addColumn<bool>("acting");
        // An empty optional means the service sent no list, and the role's fallback sections apply
        // if it has any. A list that is present takes their place.
        QTest::addColumn<std::optional<QStringList>>("sections");
        QTest::addColumn<std::optional<QSet<QString>>>("practice");
        QTest::addColumn<Ids>("expected");
        QTest::addColumn<int>("landing");
        const std::optional<QStringList> noList;
        const std::optional<QSet<QString>> noPractice;
        // The full menu of the two owner-level roles. The site admin rows below are this list
        // without 23, 51, 113 and 114.
        const Ids ownerMenu{-1, 7,   28,  0,   20, 21, 22, 23, 24, 25, 27, 50, 6,
                            41, 30,  29,  39,  56, 32, 34, 36, 35, 33, 38, 51, 31,
                            58, 112, 113, 114, 59, 57, 8,  11, 9,  10, 12};
        QTest::newRow("site admin")
            << OptText(Roles::SITE_ADMIN) << false << noList << noPractice
            << Ids{-1, 7,  28, 0,  20, 21, 22, 24, 25,  27, 50, 6, 41, 30, 29, 39, 56,
                   32, 34, 36, 35, 33, 38, 31, 58, 112, 59, 57, 8, 11, 9,  10, 12}
            << 7;
        // The section list names just "finance", yet the entries equal those of the row above: the
        // admin menu is not filtered by sections.
        QTest::newRow("site admin, service permits all")
            << OptText(Roles::SITE_ADMIN) << false
            << std::optional<QStringList>(QStringList{QStringLiteral("finance")}) << noPractice
            << Ids{-1, 7,  28, 0,  20, 21, 22, 24, 25,  27, 50, 6, 41, 30, 29, 39, 56,
                   32, 34, 36, 35, 33, 38, 31, 58, 112, 59, 57, 8, 11, 9,  10, 12}
            << 7;
        QTest::newRow("org admin")
            << OptText(Roles::ORG_ADMIN) << false << noList << noPractice << ownerMenu << -1;
        // The menu is the same as for the org admin, but the landing tab differs.
        QTest::newRow("owner") << OptText(Roles::INSTITUTIONAL_OWNER) << false << noList
                               << noPractice << ownerMenu << 41;
        // A practice set replaces the large owner menu with a short one. landingTab takes nothing
        // but the role, so the landing stays 41.
        QTest::newRow("owner with practice")
            << OptText(Roles::INSTITUTIONAL_OWNER) << false << noList
            << std::optional<QSet<QString>>(practiceSectionSet(false))
            << Ids{-1, 0, 1, 3, 70, 77, 74, 86, 89, 92, 97, 12} << 41;
        QTest::newRow("platform") << OptText(Roles::PLATFORM_SUPER_ADMIN) << false << noList
                                  << noPractice << Ids{59,  101, 102, 103, 104, 105, 107, 108,
                                                       109, 110, 111, 112, 30,  40,  57,  42}
                                  << 59;
        // While acting, a platform role gets most of the admin menu, with -2 in front as the way
        // back. The landing tab remains that of the role.
        QTest::newRow("platform acting")
            << OptText(Roles::PLATFORM_SUPPORT_ADMIN) << true << noList << noPractice
            << Ids{-2, -1, 7,  28, 0,  20, 21, 22, 23, 24,  25, 27, 50, 6, 41, 30, 29, 39, 56,
                   32, 34, 36, 35, 33, 38, 51, 31, 58, 112, 59, 40, 57, 8, 11, 9,  10, 12}
            << 59;
        QTest::newRow("network practitioner") << OptText(Roles::NETWORK_PRACTITIONER) << false
                                              << noList << noPractice << Ids{115, 12} << 115;
        QTest::newRow("doctor, fallback sections")
            << OptText(Roles::DOCTOR) << false << noList << noPractice
            << Ids{-1, 0,  1,  4,  58, 2,  70, 5,  6,  73, 74, 85, 79, 81, 82,
                   83, 84, 86, 89, 90, 91, 29, 26, 92, 93, 94, 95, 98, 99, 12}
            << -1;
        // The acting flag has no effect on a role outside the platform group, so -2 is absent.
        // Entry 58 appears without a matching section because it is granted by role.
        QTest::newRow("doctor acting is no operator")
            << OptText(Roles::DOCTOR) << true
            << std::optional<QStringList>(
                   QStringList{QStringLiteral("patients"), QStringLiteral("appointments")})
            << noPractice << Ids{-1, 0, 3, 58, 12} << -1;
        QTest::newRow("reception, fallback sections")
            << OptText(Roles::RECEPTION) << false << noList << noPractice
            << Ids{-1, 0, 1, 3, 6, 75, 77, 86, 76, 87, 88, 89, 91, 29, 92, 96, 98, 99, 12} << -1;
        // The service list leaves out appointments, so entry 3 is missing. The admin-only entries
        // remain, as they follow from the role and not from the list.
        QTest::newRow("medical director, fallback without appointments")
            << OptText(Roles::MEDICAL_DIRECTOR) << false
            << std::optional<QStringList>(QStringList{QStringLiteral("patients")}) << noPractice
            << Ids{-1, 0, 58, 7, 8, 11, 9, 10, 12} << -1;
        // A role with neither a service list nor fallback sections is not filtered by section. It
        // sees every main menu entry that is neither admin-only nor tied to named roles, so the
        // expected list is computed from the menu itself.
        QTest::newRow("role without a row") << OptText("JANITOR") << false << noList << noPractice
                                            <<
            [] {
                Ids all;
                for (const NavItem& item : mainMenu())
                    if (!item.adminOnly && item.roles.isEmpty())
                        all << item.id;
                return all;
            }() << -1;
        QTest::newRow("no role, service list")
            << OptText() << false
            << std::optional<QStringList>(QStringList{QStringLiteral("patients")}) << noPractice
            << Ids{-1, 0, 12} << -1;
    }
    void entriesByRole() {
        QFETCH(OptText, role);
        QFETCH(bool, acting);
        QFETCH(std::optional<QStringList>, sections);
        QFETCH(std::optional<QSet<QString>>, practice);
        QFETCH(Ids, expected);
        QFETCH(int, landing);
        // The first check covers the entries and their order; landingTab is then asked separately,
        // with the role alone.
        QCOMPARE(ids(visibleNav(role, acting, sections, practice)), expected);
        QCOMPARE(landingTab(role), landing);
    }

    // Entry 3 shows for this role even though its fallback sections lack "appointments". With a
    // service list that omits the section it is hidden, as a row above shows.
    void medicalDirectorSeesAppointmentsWithoutServiceList() {
        QVERIFY(
            !fallbackSections(Roles::MEDICAL_DIRECTOR)->contains(QStringLiteral("appointments")));
        const Ids shown =
            ids(visibleNav(Roles::MEDICAL_DIRECTOR, false, std::nullopt, std::nullopt));
        QVERIFY(shown.contains(3));
        for (int id : adminOnlyIds)
            QVERIFY(shown.contains(id));
    }

    // A token without a role names no administrator: no admin-only entries.
    void missingRoleSeesNoAdminEntries() {
        const Ids shown = ids(visibleNav(std::nullopt, false, std::nullopt, std::nullopt));
        for (int id : adminOnlyIds)
            QVERIFY2(!shown.contains(id), qPrintable(QString::number(id)));
        QVERIFY(!shown.contains(58)); // the reviewers' page is named by role
        // 48 entries less 5 admin-only ones and less entry 58 leaves 42. The sum holds as long as
        // 58 is the one entry tied to roles.
        QCOMPARE(shown.size(), mainMenu().size() - adminOnlyIds.size() - 1);
        QCOMPARE(shown.first(), -1);
        QCOMPARE(shown.last(), 12);
        QCOMPARE(landingTab(std::nullopt), -1);
    }

    void menuShapes() {
        QCOMPARE(mainMenu().size(), 48);
        QCOMPARE(mainMenu().at(8).label, QStringLiteral("Stock"));
        QCOMPARE(mainMenu().at(8).section, OptText("pharmacy"));
        const NavItems acting = visibleNav(Roles::PLATFORM_SUPER_ADMIN, true, std::nullopt, {});
        QCOMPARE(acting.first().label, QStringLiteral("Back to platform"));
        QCOMPARE(acting.last().group, QStringLiteral("This computer"));
        // Excluded or not, the "This computer" entries stay.
        QCOMPARE(ids(_adminMenu({8, 11, 9, 10, 12})).mid(33), (Ids{8, 11, 9, 10, 12}));
    }

    // Very short words are skipped: "St of Al" leaves nothing, which gives the same default as a
    // missing name. Repeated and outer spaces add no letters, and the result is in capitals.
    void initials_data() {
        QTest::addColumn<OptText>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("full") << OptText("Good Hope Medical Centre") << QStringLiteral("GHMC");
        QTest::newRow("short words") << OptText("St of Al") << QStringLiteral("VVH");
        QTest::newRow("spaces") << OptText("  alpha   beta gamma ") << QStringLiteral("ABG");
        QTest::newRow("none") << OptText() << QStringLiteral("VVH");
        QTest::newRow("empty") << OptText("") << QStringLiteral("VVH");
    }
    void initials() {
        QFETCH(OptText, name);
        QFETCH(QString, initials);
        QCOMPARE(siteInitials(name), initials);
    }

    // Some ids have a fixed title that wins over the label in the menu list, as for 57 and 85. An
    // id without any title gives an empty string and no error.
    void titles_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("title");
        QTest::newRow("claims") << 26 << QStringLiteral("Claims");
        QTest::newRow("staff") << 7 << QStringLiteral("Staff Management");
        QTest::newRow("platform section") << 108 << QStringLiteral("SEO Intelligence");
        QTest::newRow("fixed replaces list") << 57 << QStringLiteral("Data Browser");
        QTest::newRow("fixed replaces list 2") << 85 << QStringLiteral("Telemedicine");
        QTest::newRow("sites") << -1 << QStringLiteral("Sites & Network Management");
        QTest::newRow("inpatient") << 79 << QStringLiteral("Inpatient");
        QTest::newRow("unknown") << 106 << QString();
    }
    void titles() {
        QFETCH(int, id);
        QFETCH(QString, title);
        QCOMPARE(_title(id), title);
    }
};

// Nothing here creates a widget, so the main function without a GUI application is enough.
QTEST_GUILESS_MAIN(NavItemsTest)
#include "test_nav_items.moc"
