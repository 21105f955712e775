// The audit trail against the real service: a page of 50 of 51 entries and the next, an
// entry's changes, the filters, the server's CSV, one cashier's staff report with its two voids,
// a staff report of 124 actions counted whole and shown in pages, and the supervisor check
// verified and refused.
#include "api/desktop_api.h"
#include "screens/reports/audit_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// Runs the audit page against a service that initTestCase starts and fills once. The session, its
// accounts and its log entries last for the whole run, so what one slot writes is still there for
// the slots after it; they find their own entries by action, resource or user. A typical slot
// builds a screen on an admin connection, waits for its loads with QTRY macros, clicks controls
// found by object name and reads back labels, fields or the saved file. The slot on the log's
// rules needs no screen.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
// There is no fallback for a missing id, so this is meant for the reply of a request that created
// something.
QString sid(const Json& r) {
    return QString::fromStdString(r["id"].get<std::string>());
}
// Reads the user's id out of a sign-in token. The token has three parts parted by dots; section 1,
// counted from zero, is the middle one, which is base64url without padding and holds the claims as
// JSON. The signature is not looked at.
QString userIdOf(const QString& token) {
    const Json claims = Json::parse(
        QByteArray::fromBase64(token.section('.', 1, 1).toUtf8(),
                               QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString());
    // When both claims are there userId wins; when neither is, the result is empty.
    return QString::fromStdString(claims.value("userId", claims.value("sub", std::string())));
}
} // namespace

using namespace audit_view;

class TestAuditScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // The cashier's sign-in token and the user id taken from it. The staff report test expects
    // exactly one login for this account, so a second sign-in as the cashier would break its
    // count.
    QString _cashier, _cashierId;
    // Shared by the sign-in that creates the supervisor and by the dialog test that types the
    // address.
    std::string _supEmail = "screen.supervisor@clinic.test";

    // The screen shown on its staff report tab, once the staff have arrived.
    static void openStaffReport(AuditScreen& screen) {
        screen.resize(1280, 900);
        screen.show();
        // The callers pick a staff member next, so the list has to be in first. A failed wait
        // returns from this helper alone, and the calling slot still runs on.
        QTRY_VERIFY(!screen.users.isEmpty());
        // The tab is set through its field and not by a click, so rebuild() has to follow for the
        // page to be drawn anew.
        screen.tab = 1;
        screen.rebuild();
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so that it is in the environment when the service comes up; later
        // slots post to /api/test/audit-entries.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _cashier = _s.signIn("CASHIER");
        const QString sup = _s.signIn("SITE_ADMIN", QString::fromStdString(_supEmail));
        // Checked before userIdOf() is called: an empty token has no claims, and parsing them
        // would throw.
        QVERIFY2(!_cashier.isEmpty() && !sup.isEmpty(), qPrintable(_s.error()));
        _cashierId = userIdOf(_cashier);
        // The path needs the user's id, which comes from the token, so the account must have
        // signed in before it is made a supervisor.
        _s.request("PATCH", "/api/admin/users/" + userIdOf(sup) + "/supervisor",
                   {{"isSupervisor", true}});
        // Each round is a chain in which every request needs the id from the one before: patient,
        // visit, invoice, then the item and the void.
        for (const char* first : {"Ruth", "Sarah"}) {
            const Json p = _s.request("POST", "/api/patients",
                                      {{"firstName", first}, {"lastName", "Audit"}, {"sex", "F"}});
            const Json v = _s.request("POST", "/api/visits",
                                      {{"patientId", p["id"]},
                                       {"visitType", "EMERGENCY"},
                                       {"siteId", _s.siteId.toStdString()}});
            const Json inv = _s.request("POST", "/api/invoices", {{"visitId", v["id"]}});
            _s.request("POST", "/api/invoices/" + sid(inv) + "/items",
                       {{"description", "Consultation"}, {"unitPrice", 5000}, {"quantity", 1}});
            // The void alone is sent with the cashier's token. That puts two voids, one per
            // patient, in the cashier's report and keeps the other steps out of it.
            _s.request("POST", "/api/invoices/" + sid(inv) + "/void", {{"reason", "Duplicate"}},
                       _cashier);
        }
    }

    void theRulesOfTheLog() {
        Filters f;
        // Pages count from 1, so page 3 skips (3 - 1) * 50 = 100 entries. Unset filters add
        // nothing to either path.
        QCOMPARE(pagePath(f, 3), QStringLiteral("/api/audit-logs?limit=50&offset=100"));
        QCOMPARE(exportPath(f), QStringLiteral("/api/audit-logs/export?"));
        f.resource = "invoice";
        f.from = "2025-01-01";
        // The outer spaces are trimmed and the rest is percent-encoded; a bare & would end the
        // search value and begin another parameter.
        f.search = "  Dr. O&K  ";
        QCOMPARE(filterQuery(f),
                 QStringLiteral("entity=invoice&date_from=2025-01-01&search=Dr.%20O%26K"));
        // The log's short id ends in an ellipsis even when nothing was cut, while the report's
        // gets one only past 12 characters.
        QCOMPARE(logShortId("abc"), QStringLiteral("abc…"));
        QCOMPARE(logShortId(QString(36, 'x')), QString(12, 'x') + QStringLiteral("…"));
        QCOMPARE(reportShortId(QString(12, 'y')), QString(12, 'y'));
        QCOMPARE(reportShortId(QString(13, 'y')), QString(12, 'y') + QStringLiteral("…"));
        // qty is equal on both sides and is left out; note exists only in the later copy and still
        // counts as a change.
        const Json before = {{"status", "OPEN"}, {"qty", 2}};
        const Json after = {{"status", "PAID"}, {"qty", 2}, {"note", "x"}};
        QCOMPARE(changedFields(before, after), QStringList({"status", "note"}));
        // The argument is in seconds: 450 / 60 = 7.5.
        QCOMPARE(minutesText(300), QStringLiteral("5.0"));
        QCOMPARE(minutesText(450), QStringLiteral("7.5"));
        QCOMPARE(pagesOf(50), 1);
        QCOMPARE(pagesOf(51), 2);
        // VOID comes later in the rows but first in the result, because the larger count leads.
        JsonList rows = {{{"action", "LOGIN"}}, {{"action", "VOID"}}, {{"action", "VOID"}}};
        const auto b = breakdown(rows);
        QCOMPARE(b.first(), qMakePair(QStringLiteral("VOID"), 2));
        // The two lists are independent: an action can count as sensitive without being
        // highlighted.
        QVERIFY(!highlightedActions().contains("VOID") && sensitiveActions().contains("VOID"));
        // Adding or dropping a type means changing these two sizes as well.
        QCOMPARE(actionTypes().size(), 22);
        QCOMPARE(resourceTypes().size(), 13);
    }

    // The page closed while its first loads (staff, sites, the first page) are out, at each
    // step of the loading: the replies that land later touch nothing of it. Freed memory is
    // scribbled over, so that a late write into a closed page crashes here.
    void closingWhileTheFirstLoadsAreOut() {
#ifdef __GLIBC__
        // With this glibc setting free() overwrites the memory it takes back. On other C libraries
        // the loop runs without it.
        mallopt(M_PERTURB, 0x5A);
        // A guard, because a failed QTRY_VERIFY returns early and the setting would otherwise stay
        // on for the later slots.
        auto unscribble = qScopeGuard([] { mallopt(M_PERTURB, 0); });
#endif
        auto api = _s.api(_s.adminToken);
        for (int i = 0; i < 30; ++i) {
            auto* screen = new AuditScreen(*api);
            screen->resize(1280, 720);
            screen->show();
            // The waits run through 0, 4, 8, 12, 16 and 20 ms, five times each over the 30 rounds,
            // so pages close at different points of loading.
            QTest::qWait(i % 6 * 4);
            // Plain delete and not deleteLater(), so the page is gone at once while its replies
            // are still on the way.
            delete screen;
        }
        // Gives the outstanding replies time to land while the connection they came through is
        // still alive. The new page after it shows that the connection still works.
        QTest::qWait(500);
        AuditScreen screen(*api);
        screen.show();
        QTRY_VERIFY(!screen.loading && !screen.sites.isEmpty());
    }

    void pagesOfFiftyChangesAndTheServerCsv() {
        // 51 is one more than a page holds. The id's first 12 characters are exactly the marked-up
        // word, so the shortened id keeps both tags whole.
        _s.request("POST", "/api/test/audit-entries",
                   {{"count", 51},
                    {"action", "RECORD_DELETED"},
                    {"entity", "visit"},
                    {"entityId", "<b>visit</b>-0123456789"}});
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        AuditScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        QTRY_VERIFY(!screen.loading && !screen.entries.isEmpty());
        QVERIFY(choose(&screen, "actionFilter", "RECORD_DELETED"));
        TRY_CLICK(&screen, "applyFilters");
        QTRY_COMPARE(labelText(&screen, "auditPage"), QStringLiteral("Page 1 of 2"));
        // The total is that of the filter, while "showing" is the number of rows on this page: 50
        // here, 1 on the next.
        QTRY_COMPARE(labelText(&screen, "auditCount"), QStringLiteral("51 total • showing 50"));
        QVERIFY(!buttonNamed(&screen, "auditPrev")->isEnabled());
        // Stored text is shown as it is, never as markup.
        auto* shortId = screen.findChild<QLabel*>("auditEntityId");
        QCOMPARE(shortId->text(), QStringLiteral("<b>visit</b>…"));
        // text() returns the same string in any format, so the format is checked too: QLabel's
        // default, AutoText, would take these tags for HTML.
        QCOMPARE(shortId->textFormat(), Qt::PlainText);
        TRY_CLICK(&screen, "auditNext");
        QTRY_COMPARE(labelText(&screen, "auditPage"), QStringLiteral("Page 2 of 2"));
        QTRY_COMPARE(labelText(&screen, "auditCount"), QStringLiteral("51 total • showing 1"));
        QVERIFY(!buttonNamed(&screen, "auditNext")->isEnabled());

        // Clicked while page 2 shows a single entry, yet the file must hold all 51: the export
        // follows the filter and not the page.
        TRY_CLICK(&screen, "serverCsv");
        const QString name = "audit-export-" + QDate::currentDate().toString(Qt::ISODate) + ".csv";
        QTRY_COMPARE(sandbox.opener->opened.size(), 1);
        QVERIFY(sandbox.opener->opened.first().endsWith(name));
        QFile csv(sandbox.opener->opened.first());
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll().count(",RECORD_DELETED,visit,"), 51);

        // A patient's edit shows its one changed field.
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Irene"}, {"lastName", "Apio"}, {"sex", "F"}});
        // One member is sent, so the entry should record one changed field, Apio to Atim.
        _s.request("PATCH", "/api/patients/" + sid(p), {{"lastName", "Atim"}});
        TRY_CLICK(&screen, "clearFilters");
        QVERIFY(choose(&screen, "actionFilter", "UPDATED"));
        QVERIFY(choose(&screen, "resourceFilter", "patient"));
        TRY_CLICK(&screen, "applyFilters");
        QTRY_COMPARE(labelText(&screen, "auditCount"), QStringLiteral("1 total • showing 1"));
        // With a single page the pager is not built at all, instead of reading "Page 1 of 1".
        QVERIFY(!screen.findChild<QWidget*>("auditPage"));
        TRY_CLICK(&screen, "auditEntry");
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Changes (1 field)")));
        QVERIFY(showsText(&screen, QStringLiteral("Apio")));
        QVERIFY(showsText(&screen, QStringLiteral("Atim")));
    }

    void theStaffReportCountsTheVoids() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        AuditScreen screen(*api);
        openStaffReport(screen);
        // The report cannot be run until a staff member is chosen.
        QVERIFY(!buttonNamed(&screen, "runStaffReport")->isEnabled());
        QVERIFY(choose(&screen, "srStaff", _cashierId));
        TRY_CLICK(&screen, "runStaffReport");
        QTRY_VERIFY(screen.srStaffRecord.has_value());
        QStringList badges;
        for (auto* l : screen.findChildren<QLabel*>("srBreakdown"))
            badges << l->text();
        // These are the two voids made in initTestCase. On failure the message lists the badges
        // that were found.
        QVERIFY2(badges.contains(QStringLiteral("2× Void")), qPrintable(badges.join(", ")));
        QVERIFY(badges.contains(QStringLiteral("1× Login")));
        QTRY_COMPARE(labelText(&screen, "srSensitive"),
                     QStringLiteral("2 sensitive actions performed in this period"));
        TRY_CLICK(&screen, "srCsv");
        QTRY_COMPARE(sandbox.opener->opened.size(), 1);
        QVERIFY(QFileInfo(sandbox.opener->opened.first()).fileName().startsWith("staff-report-"));
    }

    void theStaffReportCountsTheWholePeriodInPages() {
        // Signing in is itself logged, so the nurse starts with one entry: 1 + 120 + 3 = 124,
        // which makes pages of 50, 50 and 24.
        const QString nurse = _s.signIn("NURSE");
        _s.request("POST", "/api/test/audit-entries", {{"count", 120}, {"action", "UPDATED"}},
                   nurse);
        _s.request("POST", "/api/test/audit-entries",
                   {{"count", 3}, {"action", "VOID"}, {"entity", "invoice"}}, nurse);
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        AuditScreen screen(*api);
        openStaffReport(screen);
        QVERIFY(choose(&screen, "srStaff", userIdOf(nurse)));
        TRY_CLICK(&screen, "runStaffReport");
        QTRY_COMPARE(labelText(&screen, "srPage"), QStringLiteral("Page 1 of 3"));
        QCOMPARE(screen.srRows.size(), 50);
        QVERIFY(showsText(&screen, QStringLiteral("Nurse • 124 total actions in period")));
        auto badges = [&] {
            QStringList out;
            for (auto* l : screen.findChildren<QLabel*>("srBreakdown"))
                out << l->text();
            return out;
        };
        // Compared as an ordered list: the largest count comes first.
        QCOMPARE(badges(), QStringList({"120× Updated", "3× Void", "1× Login"}));
        // Just the three voids count; the updates and the login are not sensitive.
        QCOMPARE(labelText(&screen, "srSensitive"),
                 QStringLiteral("3 sensitive actions performed in this period"));
        QVERIFY(!canClick(&screen, "srPrev"));
        TRY_CLICK(&screen, "srNext");
        QTRY_COMPARE(labelText(&screen, "srPage"), QStringLiteral("Page 2 of 3"));
        TRY_CLICK(&screen, "srNext");
        QTRY_COMPARE(labelText(&screen, "srPage"), QStringLiteral("Page 3 of 3"));
        QCOMPARE(screen.srRows.size(), 24);
        QVERIFY(!canClick(&screen, "srNext"));
        // The counts are the period's, whichever page is shown.
        QCOMPARE(badges(), QStringList({"120× Updated", "3× Void", "1× Login"}));
        // The CSV writes the whole period, not the page on screen.
        TRY_CLICK(&screen, "srCsv");
        QTRY_COMPARE(sandbox.opener->opened.size(), 1);
        QFile csv(sandbox.opener->opened.first());
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray text = csv.readAll();
        QCOMPARE(text.count("UPDATED"), 120);
        QCOMPARE(text.count("VOID"), 3);
        // trimmed() drops the last line end, so 125 lines have 124 breaks between them, and one is
        // added back.
        QCOMPARE(text.trimmed().count('\n') + 1, 125); // the heading and 124 actions
    }

    void theSupervisorCheckVerifiedAndRefused() {
        auto api = _s.api(_s.adminToken);
        KitSandbox sandbox;
        AuditScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        struct Case {
            QString email, password, toast;
        } cases[] = {
            {QString::fromStdString(_supEmail), "Staff-Passw0rd!9",
             "Verified: Site_admin Tester (SITE_ADMIN) — Token valid for 5.0 min"},
            {QString::fromStdString(_supEmail), "wrong-password",
             "The supervisor's e-mail or password is not correct."},
        };
        for (const auto& c : cases) {
            // The check is started but not waited for: it stays open until the dialog is answered,
            // so the steps below must play the user before syncWait().
            auto pending = screen._verifySupervisor();
            QDialog* dialog = nullptr;
            // The assignment sits inside the macro so that the search is repeated until the dialog
            // appears.
            QTRY_VERIFY((dialog = visibleDialog("kitDialog")));
            QVERIFY(!buttonNamed(dialog, "dialogOk")->isEnabled());
            QTest::keyClicks(dialog->findChild<QLineEdit*>("supervisorEmail"), "   ");
            QVERIFY(!buttonNamed(dialog, "dialogOk")->isEnabled());
            // The keys go in after the three spaces typed above, so the first case also shows that
            // spaces before the address do no harm.
            QTest::keyClicks(dialog->findChild<QLineEdit*>("supervisorEmail"), c.email);
            auto* pass = dialog->findChild<PasswordField*>("supervisorPassword");
            QTest::keyClicks(pass->input(), c.password);
            QTRY_VERIFY(buttonNamed(dialog, "dialogOk")->isEnabled());
            clickOn(buttonNamed(dialog, "dialogOk"));
            // Waits until the check has ended before the next case begins and looks for a dialog
            // of its own.
            syncWait(finished(std::move(pending)));
            QTRY_COMPARE(toastShown(&screen), c.toast);
        }
    }
};

// Widgets need a full QApplication, which this main creates.
QTEST_MAIN(TestAuditScreen)
#include "test_audit_screen.moc"
