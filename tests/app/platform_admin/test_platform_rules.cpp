// The platform console's rules without a screen: tabs by role, records and columns of a reply,
// cell texts, the indented listing text, move targets, confirmation codes, temporary
// passwords, the role editor's coupled flags, and the list page's value lookup.
#include "screens/platform_admin/admin_pages.h"
#include "screens/platform_admin/platform_context.h"
#include "screens/platform_admin/platform_rules.h"

#include <QtTest>

using namespace platform;

namespace {
// Broken JSON throws, so a typing error in a sample fails its test instead of passing as an empty
// value.
Json parse(const char* text) {
    return Json::parse(text);
}
} // namespace

// Nothing here needs a service or a window: each test hands small JSON samples to the functions
// and compares the results. A slot ending in _data fills a table, and the slot of the same name
// then runs once for each row.
class TestPlatformRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tabsByRole() {
        QStringList shown;
        for (const PTab& t : visibleTabs(112, QStringLiteral("ORG_ADMIN")))
            shown << t.label;
        // The order is part of the comparison. "Overview" is missing from this list, while the
        // support administrator below gets it first.
        QCOMPARE(shown,
                 QStringList({"Cases", "Exceptions", "Obligations", "Pattern reviews", "Policy"}));
        // An unknown role sees what a hospital administrator sees, not the platform's own tabs.
        QCOMPARE(visibleTabs(112, QString()).first().label, QStringLiteral("Cases"));
        QCOMPARE(visibleTabs(112, QStringLiteral("PLATFORM_SUPPORT_ADMIN")).first().label,
                 QStringLiteral("Overview"));
        // Even the highest role gets an empty list for a section without tabs, so callers must be
        // ready for one.
        QVERIFY(visibleTabs(106, QStringLiteral("PLATFORM_SUPER_ADMIN")).isEmpty());
    }

    void recordsOfAReply_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("count");
        // Both lists are present, items with two entries and data with one. The result 1 shows
        // that data is preferred, wherever it stands in the reply.
        QTest::newRow("data before items") << QByteArray(R"({"items":[{},{}],"data":[{}]})") << 1;
        // The bare 2 is no object and is skipped, which leaves two records of three entries.
        QTest::newRow("cases") << QByteArray(R"({"cases":[{"a":1},2,{"b":2}]})") << 2;
        // A data field that is not a list does not end the search: rows is tried next and gives
        // its one record.
        QTest::newRow("text under data") << QByteArray(R"({"data":"x","rows":[{}]})") << 1;
        QTest::newRow("no list") << QByteArray(R"({"total":3})") << 0;
        // A reply that is not even an object gives no records and does not throw.
        QTest::newRow("a number") << QByteArray("7") << 0;
    }
    void recordsOfAReply() {
        QFETCH(QByteArray, reply);
        QFETCH(int, count);
        // The cast is needed because QCOMPARE takes two values of the same type, and the column is
        // an int.
        QCOMPARE(int(_list(Json::parse(reply.toStdString())).size()), count);
    }

    void reshapedPolicyAndPatternReviews() {
        const Json r = parse(R"({"patternReviews":[{"a":1}],"policies":null})");
        // The section's one reply serves several tabs, so reshape() takes the part belonging to
        // the named tab and puts it where _list() finds it.
        QCOMPARE(_list(reshape(112, "Pattern reviews", r)).size(), 1);
        // A null list becomes an empty one under data, so the tab shows no records instead of
        // failing.
        QCOMPARE(reshape(112, "Policy", r), parse(R"({"data":[]})"));
        // The same tab name in another section changes nothing: both the section and the tab must
        // fit.
        QCOMPARE(reshape(111, "Policy", r), r);
    }

    void labels_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        // A capital letter starts a new word and stays a capital.
        QTest::newRow("camel") << "pendingReviews"
                               << "Pending Reviews";
        // Underscores become blanks and only the first letter is raised, so "count" stays small,
        // unlike the second word of the camel case above.
        QTest::newRow("snake") << "total_count"
                               << "Total count";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("capitals") << "isTest"
                                  << "Is Test";
    }
    void labels() {
        QFETCH(QString, key);
        QFETCH(QString, label);
        QCOMPARE(_label(key), label);
    }

    void cells_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << QByteArray("null") << "—";
        QTest::newRow("true") << QByteArray("true") << "Yes";
        QTest::newRow("false") << QByteArray("false") << "No";
        QTest::newRow("number") << QByteArray("12") << "12";
        // The underscore turns into a blank and the capitals into a sentence, so a code reads like
        // plain text.
        QTest::newRow("code of words")
            << QByteArray(R"("REJECTED_EXCEPTION")") << "Rejected exception";
        QTest::newRow("short code kept") << QByteArray(R"("OPEN")") << "OPEN";
        // Shown in local time, whatever this computer's zone.
        const QDateTime at = QDateTime(QDate(2025, 3, 4), QTime(8, 5), Qt::UTC).toLocalTime();
        QTest::newRow("stamp") << QByteArray(R"("2025-03-04T08:05:00Z")")
                               << QLocale::c().toString(at, QStringLiteral("dd MMM yyyy, HH:mm"));
        // The quotes make the letters a JSON string. Sixty characters is the longest text shown
        // whole.
        QTest::newRow("60 kept") << QByteArray(("\"" + std::string(60, 'a') + "\"").c_str())
                                 << QString(60, 'a');
        // One more and the text is cut to 57 characters plus the ellipsis, 58 in all, so a cut
        // text is shorter than the limit.
        QTest::newRow("61 cut") << QByteArray(("\"" + std::string(61, 'b') + "\"").c_str())
                                << QString(57, 'b') + QStringLiteral("…");
    }
    void cells() {
        QFETCH(QByteArray, value);
        QFETCH(QString, text);
        QCOMPARE(_show(Json::parse(value.toStdString())), text);
    }

    void columnsOfTheFirstRecord() {
        // Only name is left: the ids, the yes-or-no value and the nested object do not become
        // columns.
        QCOMPARE(columns(parse(R"({"id":1,"organizationId":"o","name":"A","paid":true,"meta":{}})"),
                         101, "Hospitals"),
                 QStringList({"name"}));
        // Of eight usable fields the first six are taken, in the order the record has them.
        QCOMPARE(columns(parse(R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8})"), 101, ""),
                 QStringList({"a", "b", "c", "d", "e", "f"}));
        // The null date and the false flag give no columns, so a waiting document shows only what
        // is known about it.
        QCOMPARE(columns(parse(R"({"credentialType":"X","verifiedAt":null,"replaced":false})"), 102,
                         "Document reviews"),
                 QStringList({"credentialType"}));
    }

    void actionColumn_data() {
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("has");
        QTest::newRow("hospitals") << 101 << "Hospitals" << QByteArray("{}") << true;
        QTest::newRow("reviews allowed")
            << 102 << "Document reviews" << QByteArray(R"({"canReview":true})") << true;
        // Only a real JSON true allows reviewing. The text "yes" does not count, so an odd reply
        // hides the buttons.
        QTest::newRow("reviews not said")
            << 102 << "Document reviews" << QByteArray(R"({"canReview":"yes"})") << false;
        // The reply allows reviewing, but the permission belongs to the other tab, so this one
        // still has no action column.
        QTest::newRow("requests") << 102 << "Requests to hospitals"
                                  << QByteArray(R"({"canReview":true})") << false;
        QTest::newRow("practices, verified from their rows")
            << 105 << "Independent practices" << QByteArray("{}") << true;
        QTest::newRow("net doc cases") << 112 << "Cases" << QByteArray("{}") << true;
    }
    void actionColumn() {
        QFETCH(int, section);
        QFETCH(QString, tab);
        QFETCH(QByteArray, reply);
        QFETCH(bool, has);
        QCOMPARE(hasActionColumn(section, tab, Json::parse(reply.toStdString())), has);
    }

    void filterOverPlainValues() {
        // The word cedar stands both at the top level and inside meta, so the nested one gets its
        // own sample below.
        const Json r = parse(R"({"name":"Cedar","n":42,"on":true,"meta":{"x":"cedar"}})");
        QVERIFY(matches(r, "CED"));
        // Numbers and yes-or-no values are compared as text: "42" finds the number and "tru" finds
        // true.
        QVERIFY(matches(r, "42"));
        QVERIFY(matches(r, "tru"));
        // Nested objects are not searched, as their contents do not appear in the row either.
        QVERIFY(!matches(parse(R"({"meta":{"x":"cedar"}})"), "cedar"));
        // An empty filter matches every record, which is how clearing the field brings the whole
        // list back.
        QVERIFY(matches(r, ""));
    }

    void pagedPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("paged");
        QTest::addColumn<QString>("expected");
        // The value goes in where q already stood, and the other parameters keep their places. The
        // blank becomes %20 and the ampersand %26, as a bare ampersand would start a new
        // parameter.
        QTest::newRow("q replaced, encoded")
            << "/api/x?status=PENDING&q=&limit=100"
            << "q"
            << "Dr Ng & co" << true << "/api/x?status=PENDING&q=Dr%20Ng%20%26%20co&limit=100";
        // A key that is not there yet is added at the end, with the slash in its value encoded as
        // %2F.
        QTest::newRow("after added") << "/api/x?limit=100"
                                     << "after"
                                     << "a/b" << true << "/api/x?limit=100&after=a%2Fb";
        // Without a query the first parameter opens with a question mark. The path has no limit,
        // so it does not count as paged.
        QTest::newRow("no query yet") << "/api/x"
                                      << "count"
                                      << "true" << false << "/api/x?count=true";
        // Keys are compared whole: "nolimit" must not be taken for "limit", or the path would
        // wrongly count as paged. An empty value still leaves "q=" in the path.
        QTest::newRow("a key only ending in limit") << "/api/x?nolimit=1"
                                                    << "q"
                                                    << "" << false << "/api/x?nolimit=1&q=";
    }
    void pagedPaths() {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, paged);
        QFETCH(QString, expected);
        QCOMPARE(pagedPath(path), paged);
        QCOMPARE(withQuery(path, key, value), expected);
        // These two lines do not depend on the row. They tie the rule to the real tabs of section
        // 102, whose first is loaded by page and whose last is not.
        QVERIFY(pagedPath(sectionTabs(102).first().path));
        QVERIFY(!pagedPath(sectionTabs(102).last().path));
    }

    void pagedCountLine() {
        // The arguments are shown, loaded, the service's total and whether more follows. With no
        // total yet but more to come, the loaded number gets a plus sign.
        QCOMPARE(pagedCount(100, 100, std::nullopt, true), QStringLiteral("100 of 100+"));
        // No total and nothing more to come: what is loaded is everything, so the plus sign is
        // dropped.
        QCOMPARE(pagedCount(40, 40, std::nullopt, false), QStringLiteral("40 of 40"));
        // Once the total is known it replaces the loaded number, so 3 shown of 100 loaded reads 3
        // of 50000.
        QCOMPARE(pagedCount(3, 100, 50000LL, true), QStringLiteral("3 of 50000"));
    }

    void prettyListing() {
        const Json r = parse(R"({"status":"READY","items":[{"a":1,"b":null}],"note":null})");
        // Keys keep the order of the reply and are not sorted. An object in a list puts its dash
        // on a line of its own, with its fields indented one step further.
        QCOMPARE(_pretty(r),
                 QStringLiteral("status: READY\nitems:\n  -\n    a: 1\n    b: —\nnote: —"));
        // Null reads "null" as a list entry, but a dash as the value of a field above. A list
        // within a list is indented like an object.
        QCOMPARE(_pretty(parse(R"([1,null,[2]])")), QStringLiteral("- 1\n- null\n-\n  - 2"));
        QCOMPARE(_pretty(parse("{}")), QString());
    }

    void moveTargetsLeaveOutSelfAndTests() {
        const JsonList all = {parse(R"({"id":"a","name":"A"})"),
                              parse(R"({"id":"b","name":"B","isTest":true})"),
                              parse(R"({"id":"c","name":"C","isTest":false})")};
        // A is the hospital itself and B is a test, which leaves C. An isTest of false counts the
        // same as none at all.
        const auto t = moveTargets(all[0], all);
        QCOMPARE(t.size(), 1);
        QCOMPARE(t.first().first, QStringLiteral("c"));
        // With only itself and a test hospital there is nowhere to move to, and the result is
        // empty.
        QVERIFY(moveTargets(all[0], {all[0], all[1]}).isEmpty());
        // Outer blanks and case are forgiven, but the whole name is needed: "Cedar" alone does not
        // confirm "Cedar Clinic".
        QVERIFY(confirmsName("  cedar CLINIC ", "Cedar Clinic"));
        QVERIFY(!confirmsName("Cedar", "Cedar Clinic"));
        // A count of zero is no data, so the field being present is not enough.
        QVERIFY(!hasData(parse(R"({"patients":0})")));
        QVERIFY(hasData(parse(R"({"users":1})")));
    }

    void codes_data() {
        QTest::addColumn<bool>("recovery");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ready");
        // Outer blanks are dropped before the digits are counted, so a code pasted with blanks
        // around it is ready.
        QTest::newRow("six") << false << " 123456 " << true;
        QTest::newRow("five") << false << "12345" << false;
        QTest::newRow("seven") << false << "1234567" << false;
        QTest::newRow("letters") << false << "12a456" << false;
        // A blank in the middle is not removed. It is no digit, so the code is not ready.
        QTest::newRow("inner blank") << false << "123 456" << false;
        // A recovery code may hold letters and a dash, and the dash counts: "abc-de" has six
        // characters, the fewest accepted.
        QTest::newRow("recovery six") << true << " abc-de " << true;
        QTest::newRow("recovery five") << true << "abcde" << false;
    }
    void codes() {
        QFETCH(bool, recovery);
        QFETCH(QString, typed);
        QFETCH(bool, ready);
        QCOMPARE(codeReady(recovery ? CodeMode::Recovery : CodeMode::Authenticator, typed), ready);
    }

    void trustedFifteenSecondsLess() {
        const QDateTime now(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
        // With no lifetime in the reply, 600 seconds are assumed, and 15 are taken off: 585.
        QCOMPARE(trustedUntil(now, Json()), now.addSecs(585));
        // The fraction is dropped and not rounded, so 600.9 also gives 585. Rounding up would give
        // 586.
        QCOMPARE(trustedUntil(now, Json(600.9)), now.addSecs(585));
        // A lifetime of 15 seconds is used up by the deduction, so the trust is already over and
        // the next action asks again.
        QVERIFY(trustedUntil(now, Json(15)) <= now);
    }

    void temporaryPasswords() {
        QSet<QString> seen;
        for (int i = 0; i < 50; ++i) {
            const QString p = _tempPassword();
            // Sixteen drawn characters and a fixed 7 at the end, which puts a digit into every
            // password.
            QCOMPARE(p.size(), 17);
            QVERIFY(p.endsWith(QLatin1Char('7')));
            // Characters that are easily mistaken for each other must not be drawn. Only the first
            // 16 are checked, as the last one is fixed.
            for (const QChar c : QStringLiteral("IOilo01"))
                QVERIFY(!p.left(16).contains(c));
            seen << p;
        }
        // A set drops repeats, so 50 entries mean that no two of the 50 passwords were equal.
        QCOMPARE(seen.size(), 50);
        // The 26 small letters, 26 capitals and 10 digits make 62, and without the seven
        // look-alikes 55 remain.
        QCOMPARE(passwordAlphabet().size(), 55);
    }

    void emails_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("ok");
        // Outer blanks are ignored here, while a blank inside the address is refused further down.
        QTest::newRow("plain") << " a@b.co " << true;
        QTest::newRow("no dot") << "a@bco" << false;
        // The domain needs text on both sides of its dot, so a dot at its end or right after the
        // at sign is not enough.
        QTest::newRow("dot last") << "a@bco." << false;
        QTest::newRow("dot first") << "a@.co" << false;
        QTest::newRow("blank inside") << "a b@c.co" << false;
        QTest::newRow("two ats") << "a@b@c.co" << false;
    }
    void emails() {
        QFETCH(QString, email);
        QFETCH(bool, ok);
        QCOMPARE(looksLikeEmail(email), ok);
    }

    void permissionCoupling() {
        // The first flag is view, the third edit and the fourth delete, as the results below show.
        PageFlags f{true, false, true, false};
        // Without view nothing else makes sense, so switching it off clears edit too.
        QCOMPARE(setFlag(f, View, false), (PageFlags{false, false, false, false}));
        // In the other direction, allowing delete switches view on, but leaves the flags between
        // them alone.
        QCOMPARE(setFlag(PageFlags{false, false, false, false}, Delete, true),
                 (PageFlags{true, false, false, true}));
        // Taking edit away does not take view away: the coupling only runs from view to the others
        // and back up to it.
        QCOMPARE(setFlag(f, Edit, false), (PageFlags{true, false, false, false}));

        const auto flags = flagsFrom(parse(
            R"([{"feature":"claims","canView":true},{"feature":"claims","canEdit":true},
                {"feature":"spaceships","canView":true}])"));
        // Of two entries for one page the last replaces the first as a whole. The view from the
        // first is lost, and reading does not add it back, since the coupling belongs to
        // setFlag().
        QCOMPARE(flags.value("claims"), (PageFlags{false, false, true, false}));
        const Json body = permissionsBody(flags);
        // All 36 pages are sent although only one known page had flags, so the others go out too
        // and none is left unsaid. Adding a page to the catalogue changes this number and the one
        // below.
        QCOMPARE(body["permissions"].size(), std::size_t(36));
        // A feature outside the catalogue may be read but is never sent back.
        for (const auto& p : body["permissions"])
            QVERIFY(p["feature"] != "spaceships");
        QCOMPARE(pageCatalog().size(), 36);
        QCOMPARE(pageCatalog().first().key, QStringLiteral("dashboard"));
        QCOMPARE(pageCatalog().last().key, QStringLiteral("sla"));
    }

    void listPageLookups() {
        const Json row = parse(R"({"is_active":true,"scheme":{"name":"Gold"},"n":null})");
        // The bar separates names to try in turn: isActive is missing here, so is_active gives the
        // value.
        QCOMPARE(AdminListScreen::_dig(row, "isActive|is_active"), Json(true));
        QCOMPARE(AdminListScreen::_dig(row, "scheme.name"), Json("Gold"));
        // A step below a null ends in null and does not throw, so a row with gaps can still be
        // drawn.
        QCOMPARE(AdminListScreen::_dig(row, "n.deeper"), Json());
        QCOMPARE(AdminListScreen::cellText(Json(true)), QStringLiteral("Yes"));
        // An empty value stays blank on the list pages, whereas _show() of the console draws a
        // dash for it.
        QCOMPARE(AdminListScreen::cellText(Json()), QString());
        // The console test opens this same entry by its index, so a shift in the list shows up
        // here as well.
        QCOMPARE(adminPages()[26].columns.size(), 5);
    }

    void sharedUtilities() {
        // Null gives an empty text and not the word "null", which could otherwise end up on the
        // screen.
        QCOMPARE(PlatformMore::s(Json()), QString());
        QCOMPARE(PlatformMore::s(Json(3)), QStringLiteral("3"));
        QCOMPARE(PlatformMore::friendlyText(Json("PHARMACY_ONLY")),
                 QStringLiteral("Pharmacy only"));
        QCOMPARE(PlatformMore::friendlyText(Json("")), QString());
        // The same rule as for _list(): a data field holding text is passed over and rows is used.
        QCOMPARE(PlatformMore::rowsOf(parse(R"({"data":"x","rows":[{"a":1}]})")).size(), 1);
        QCOMPARE(PlatformMore::rowsOf(parse("3")).size(), 0);
    }
};

// Starts without a window system, so no test in this class may create a widget.
QTEST_GUILESS_MAIN(TestPlatformRules)
#include "test_platform_rules.moc"
