// The staff page in a user's session against the real service: the directory by site, every
// account action, the site administrator's limits, visiting doctors and the own password.
#include "api/desktop_api.h"
#include "kit_ui.h"
#include "screens/staff/staff_screen.h"
#include "service_session.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QtTest>

// Drives the staff page as an administrator, a site administrator and a receptionist, and checks
// the outcome both on the page and by asking the service directly. One session is shared by the
// whole class: the setup adds a second site and four accounts, and the tests then run in the order
// they are declared. That order matters, since the directory test needs the nurse whom a later
// test deletes. Each test builds a fresh screen, so what carries over lives in the service.
// Actions finish asynchronously, so most steps open a dialog, confirm it and then poll for a
// message, a row or a record.
class TestStaffScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // The id of the second site, Annex, filled in by initTestCase and empty before that.
    QString _siteB;

    // Rows are found by e-mail through their object name. Null means the account is not listed,
    // which is how the tests check filtering and deletion.
    static QWidget* row(QWidget* screen, const QString& email) {
        return screen->findChild<QWidget*>(QStringLiteral("staffRow_") + email);
    }
    // No message reads as an empty text, so a comparison with an expected sentence can be polled
    // before the message arrives.
    static QString message(StaffScreen& screen) { return screen.message.value_or(QString()); }
    // Waits up to 200 steps of 10 ms, about two seconds, with events running, and returns null if
    // the dialog stays away.
    static QDialog* dialogNamed(const QString& name) {
        QDialog* d = nullptr;
        for (int i = 0; i < 200 && !(d = visibleDialog(name)); ++i)
            QTest::qWait(10);
        return d;
    }
    // Asks the service and not the page, which gives the tests a figure independent of what the
    // screen shows. Each call sends a request.
    int staffCount() const { return int(_s.request("GET", "/api/admin/users")["data"].size()); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // The type MAIN_HOSPITAL makes this a second main site and not a satellite.
        const Json b =
            _s.request("POST", "/api/sites",
                       {{"name", "Annex"}, {"code", "ANX"}, {"siteType", "MAIN_HOSPITAL"}});
        _siteB = QString::fromStdString(b["id"]);
        // The sign-ins are made for the accounts they leave behind. The returned token is just
        // checked for not being empty and then dropped. The doctor alone is placed at Annex, which
        // the site filter and the site administrator's limits rely on later.
        QVERIFY(!_s.signIn(QStringLiteral("NURSE"), QStringLiteral("nurse@clinic.test")).isEmpty());
        QVERIFY(
            !_s.signIn(QStringLiteral("SITE_ADMIN"), QStringLiteral("sa@clinic.test")).isEmpty());
        QVERIFY(!_s.signIn(QStringLiteral("DOCTOR"), QStringLiteral("doc-b@clinic.test"), _siteB)
                     .isEmpty());
        QVERIFY(
            !_s.signIn(QStringLiteral("INSTITUTIONAL_OWNER"), QStringLiteral("owner@clinic.test"))
                 .isEmpty());
    }

    void directoryBySiteWithEachRolesButtons() {
        auto api = _s.api(_s.adminToken);
        StaffScreen screen(*api);
        screen.show();
        // The macro evaluates its expression again on each poll, so the page is compared with a
        // fresh count from the service until the two agree.
        QTRY_VERIFY(showsText(&screen, StaffScreen::countLine(staffCount())));
        struct Case {
            // Kept as a plain C string because it also serves as the failure message of QVERIFY2.
            const char* email;
            QStringList has, hasNot;
        };
        // The site administrator has managed sites but no specialty, and the nurse the reverse.
        // The owner can be toggled, but offers neither a role change nor a specialty.
        const QList<Case> cases = {
            {"sa@clinic.test",
             {"staffToggle", "staffRole", "staffSupervisor", "staffManagedSites", "staffReset",
              "staffDelete"},
             {"staffSpecialty"}},
            {"nurse@clinic.test", {"staffSpecialty", "staffRole"}, {"staffManagedSites"}},
            {"owner@clinic.test", {"staffToggle"}, {"staffRole", "staffSpecialty"}}};
        for (const Case& c : cases) {
            QWidget* r = row(&screen, QLatin1String(c.email));
            QVERIFY2(r, c.email);
            // findChild returns hidden widgets too, so a name in hasNot means the button does not
            // exist in the row at all, not that it is merely invisible.
            for (const QString& n : c.has)
                QVERIFY2(r->findChild<QPushButton*>(n), qPrintable(n));
            for (const QString& n : c.hasNot)
                QVERIFY2(!r->findChild<QPushButton*>(n), qPrintable(n));
        }
        QVERIFY(showsText(row(&screen, QStringLiteral("doc-b@clinic.test")),
                          QStringLiteral("doc-b@clinic.test • Annex")));
        // Annex holds just the doctor at this point, so the count drops to one, in the singular,
        // and the nurse of the other site disappears.
        QVERIFY(choose(&screen, QStringLiteral("siteFilter"), _siteB));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("1 staff member")));
        QVERIFY(!row(&screen, QStringLiteral("nurse@clinic.test")));
    }

    // At 1280 the page is 1024 px wide: each button stands under the same one in the row
    // above whatever the row's role offers, and the e-mails show whole.
    void rowButtonsStandInColumns() {
        auto api = _s.api(_s.adminToken);
        StaffScreen screen(*api);
        screen.resize(1024, 720);
        screen.show();
        QTRY_VERIFY(showsText(&screen, StaffScreen::countLine(staffCount())));
        // Gives the layout time to settle after the rows appear, since the positions below are
        // read once and not polled.
        QTest::qWait(50);
        for (const char* name : {"staffToggle", "staffSupervisor", "staffReset", "staffDelete"}) {
            // Collects the distinct left edges in page coordinates. Buttons at 700, 700 and 700
            // leave one value and pass; 700 and 708 leave two and fail. No visible button leaves
            // zero, which fails as well, so the check cannot pass on an empty page.
            QSet<int> lefts;
            for (auto* b : screen.findChildren<QPushButton*>(QLatin1String(name)))
                if (b->isVisible())
                    lefts << b->mapTo(&screen, QPoint()).x();
            QVERIFY2(lefts.size() == 1, name);
        }
        // Keeps just the cut texts marked (staffSub). Other shortened texts on the page do not
        // fail this test.
        QStringList cut;
        for (const QString& c : cutTexts(&screen))
            if (c.contains(QLatin1String("(staffSub)")))
                cut << c;
        QCOMPARE(cut, QStringList());
    }

    // Works in two rounds: one dialog is refused three times and cancelled, then a second one is
    // accepted. The count taken at the start shows that the first round created nothing and the
    // second exactly one account.
    void addUserAtTheChosenSiteAfterChecks() {
        auto api = _s.api(_s.adminToken);
        StaffScreen screen(*api);
        screen.show();
        // Both lists must be there before the dialog opens, because its preselected site comes
        // from the first listed account.
        QTRY_VERIFY(!screen.sites.isEmpty() && !screen.staff.isEmpty());
        const int before = staffCount();
        // Each check refuses inside the dialog, under its field, and keeps everything typed.
        struct Case {
            // The field is the object name of the input that must receive the focus, and the
            // sentence is the exact refusal expected under it.
            QString name, email, password, field, sentence;
        };
        screen._add();
        QDialog* open = dialogNamed(QStringLiteral("addUserDialog"));
        QVERIFY(open);
        // Role and site are chosen once, before the refusals, and not set again in the loop, so
        // finding them unchanged later proves that the dialog kept them.
        QVERIFY(choose(open, QStringLiteral("addRole"), QStringLiteral("CASHIER")));
        QVERIFY(choose(open, QStringLiteral("addSite"), _siteB));
        // The fields keep their height while a refusal stands under one of them.
        QMap<QString, int> heights;
        for (const char* name : {"addFullName", "addEmail", "addPassword"})
            heights[name] = open->findChild<QLineEdit*>(name)->height();
        // Each case has one bad value while the other two are valid, so the sentence can be tied
        // to its field. The password short-7 has 7 characters, one below the limit, and the name
        // of three spaces counts as empty.
        for (const Case& c :
             QList<Case>{{"Ann New", "ann.new@clinic.test", "short-7", "addPassword",
                          "The password must have at least 8 characters."},
                         {"Ann New", "no-at-sign", "Long-enough-pass-1", "addEmail",
                          "Enter a valid e-mail address."},
                         {"   ", "ann.new@clinic.test", "Long-enough-pass-1", "addFullName",
                          "Enter the person's full name."}}) {
            typeInto(open, QStringLiteral("addFullName"), c.name);
            typeInto(open, QStringLiteral("addEmail"), c.email);
            typeInto(open, QStringLiteral("addPassword"), c.password);
            QVERIFY(clickNamed(open, QStringLiteral("dialogOk")));
            // Looked up again on each poll, since the label may be replaced between refusals.
            // Waiting for this case's own sentence keeps the previous refusal from being taken for
            // the new one.
            QLabel* note = nullptr;
            QTRY_VERIFY((note = open->findChild<QLabel*>(QStringLiteral("dialogFieldError"))) &&
                        note->text() == c.sentence);
            auto* field = open->findChild<QLineEdit*>(c.field);
            QTRY_VERIFY(field->hasFocus());
            for (auto it = heights.cbegin(); it != heights.cend(); ++it)
                QVERIFY2(
                    open->findChild<QLineEdit*>(it.key())->height() == it.value(),
                    qPrintable(it.key() + QStringLiteral(" is %1 px high under \"%2\"")
                                              .arg(open->findChild<QLineEdit*>(it.key())->height())
                                              .arg(c.sentence)));
            // Both points are mapped to the dialog's coordinates. A field that starts at 100 and
            // is 30 high ends at 130, so the note has to begin at 130 or lower down.
            QVERIFY(note->mapTo(open, QPoint()).y() >=
                    field->mapTo(open, QPoint(0, field->height())).y());
            QTRY_COMPARE(open->findChild<QLineEdit*>(QStringLiteral("addFullName"))->text(),
                         c.name);
            QTRY_COMPARE(open->findChild<QLineEdit*>(QStringLiteral("addEmail"))->text(), c.email);
            QTRY_COMPARE(open->findChild<QLineEdit*>(QStringLiteral("addPassword"))->text(),
                         c.password);
            QTRY_COMPARE(open->findChild<QComboBox*>(QStringLiteral("addRole"))->currentData(),
                         QVariant(QStringLiteral("CASHIER")));
            QTRY_COMPARE(open->findChild<QComboBox*>(QStringLiteral("addSite"))->currentData(),
                         QVariant(_siteB));
            QTRY_VERIFY(visibleDialog(QStringLiteral("addUserDialog")));
        }
        QCOMPARE(staffCount(), before);
        QVERIFY(!screen.message);
        QVERIFY(clickNamed(open, QStringLiteral("dialogCancel")));
        // The first dialog must be gone before the next one is opened, or the lookup by name could
        // return the old one.
        QTRY_VERIFY(!visibleDialog(QStringLiteral("addUserDialog")));
        QCOMPARE(staffCount(), before);
        screen._add();
        QDialog* d = dialogNamed(QStringLiteral("addUserDialog"));
        QVERIFY(d);
        auto* site = d->findChild<QComboBox*>(QStringLiteral("addSite"));
        QCOMPARE(site->currentData().toString(), _s.siteId); // the first listed account's site
        typeInto(d, QStringLiteral("addFullName"), QStringLiteral("  Ann New "));
        typeInto(d, QStringLiteral("addEmail"), QStringLiteral("ann.new@clinic.test"));
        QVERIFY(choose(d, QStringLiteral("addRole"), QStringLiteral("CASHIER")));
        QVERIFY(choose(d, QStringLiteral("addSite"), _siteB));
        typeInto(d, QStringLiteral("addPassword"), QStringLiteral(" Twelve-char "));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(row(&screen, QStringLiteral("ann.new@clinic.test")));
        // The sentence outlasts the reload that shows the new row.
        QTRY_COMPARE(message(screen), QStringLiteral("Account created. The person must change "
                                                     "the password at first sign-in."));
        // Gives the reload further time to run, then the same sentence is checked once more.
        QTest::qWait(100);
        QCOMPARE(message(screen), QStringLiteral("Account created. The person must change "
                                                 "the password at first sign-in."));
        QVERIFY(showsText(row(&screen, QStringLiteral("ann.new@clinic.test")),
                          QStringLiteral("ann.new@clinic.test • Annex")));
        QCOMPARE(staffCount(), before + 1);
        // The password went as typed, spaces and all.
        const Json signIn =
            _s.request("POST", "/api/desktop/auth/online-sign-in",
                       {{"email", "ann.new@clinic.test"}, {"password", " Twelve-char "}});
        // The person still has to change this password, so the reply may hold a changeId in place
        // of an accessToken. Either one counts as the password having been accepted.
        QVERIFY(signIn.contains("changeId") || signIn.contains("accessToken"));
    }

    // Takes one nurse account through the row's actions in turn, with deletion last because it
    // removes the row. The row is looked up afresh for each step instead of being held in a
    // pointer, since a reload may replace its widgets.
    void rowActionsChangeTheAccount() {
        auto api = _s.api(_s.adminToken);
        StaffScreen screen(*api);
        screen.show();
        const QString nurse = QStringLiteral("nurse@clinic.test");
        QTRY_VERIFY(row(&screen, nurse));

        TRY_CLICK(row(&screen, nurse), QStringLiteral("staffRole"));
        QDialog* d = dialogNamed(QStringLiteral("roleDialog"));
        QVERIFY(d);
        QVERIFY(choose(d, QStringLiteral("roleChoice"), QStringLiteral("MIDWIFE")));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        // The confirmation lasts until the reload's staff list arrives; the badge stays.
        QTRY_VERIFY(row(&screen, nurse) &&
                    showsText(row(&screen, nurse), QStringLiteral("Midwife")));
        QTRY_VERIFY(!screen.message);

        // Reads the account from the list the page has loaded, not from its widgets. An empty Json
        // stands for an account that is not there, so the polls below simply try again.
        auto record = [&]() {
            for (const Json& u : screen.staff)
                if (js(u, "email") == nurse)
                    return u;
            return Json();
        };
        TRY_CLICK(row(&screen, nurse), QStringLiteral("staffSupervisor"));
        QTRY_COMPARE(jv(record(), "isSupervisor"), Json(true));

        TRY_CLICK(row(&screen, nurse), QStringLiteral("staffSpecialty"));
        d = dialogNamed(QStringLiteral("specialtyDialog"));
        QVERIFY(d);
        // The spaces around the specialty are trimmed before it is stored: the record ends up with
        // "Paediatrics".
        typeInto(d, QStringLiteral("specialtyInput"), QStringLiteral(" Paediatrics "));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_COMPARE(js(record(), "specialization"), QStringLiteral("Paediatrics"));

        TRY_CLICK(row(&screen, nurse), QStringLiteral("staffReset"));
        d = dialogNamed(QStringLiteral("resetDialog"));
        // Seven characters, one too few. Unlike in the dialog for a new user, the refusal is read
        // from the page's message, and the next attempt starts from the row's button again.
        typeInto(d, QStringLiteral("resetPassword"), QStringLiteral("seven-c"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_COMPARE(message(screen),
                     QStringLiteral("The password must have at least 8 characters."));
        TRY_CLICK(row(&screen, nurse), QStringLiteral("staffReset"));
        d = dialogNamed(QStringLiteral("resetDialog"));
        typeInto(d, QStringLiteral("resetPassword"), QStringLiteral("New-password-12"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_COMPARE(message(screen), QStringLiteral("Password changed."));

        TRY_CLICK(row(&screen, nurse), QStringLiteral("staffToggle"));
        // Each condition protects the one after it, because the row or its button may be missing
        // for a moment during a reload. The button's text gives the account's state, so "Inactive"
        // means it has been switched off.
        QTRY_VERIFY(
            row(&screen, nurse) &&
            row(&screen, nurse)->findChild<QPushButton*>(QStringLiteral("staffToggle")) &&
            row(&screen, nurse)->findChild<QPushButton*>(QStringLiteral("staffToggle"))->text() ==
                QStringLiteral("Inactive"));

        TRY_CLICK(row(&screen, nurse), QStringLiteral("staffDelete"));
        d = dialogNamed(QStringLiteral("deleteUserDialog"));
        // A reason of blanks counts as none, so the account survives this attempt and can be
        // deleted by the next one.
        typeInto(d, QStringLiteral("deleteReason"), QStringLiteral("  "));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_COMPARE(message(screen), QStringLiteral("Give a reason to delete a user."));
        TRY_CLICK(row(&screen, nurse), QStringLiteral("staffDelete"));
        d = dialogNamed(QStringLiteral("deleteUserDialog"));
        typeInto(d, QStringLiteral("deleteReason"), QStringLiteral("Left the clinic"));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(!row(&screen, nurse));
    }

    void managedSitesGrantedAndWithdrawn() {
        auto api = _s.api(_s.adminToken);
        StaffScreen screen(*api);
        screen.show();
        const QString sa = QStringLiteral("sa@clinic.test");
        // The two sites are the session's own and Annex. Both must be loaded before the dialog is
        // opened, as the steps below use an entry for each.
        QTRY_VERIFY(row(&screen, sa) && screen.sites.size() == 2);
        TRY_CLICK(row(&screen, sa), QStringLiteral("staffManagedSites"));
        QDialog* d = dialogNamed(QStringLiteral("managedSitesDialog"));
        QVERIFY(d);
        // Searches the dialog on each call, since the entries may be rebuilt after a click. It
        // gives null while an entry is missing, hence the guards in the polls that follow a click.
        auto entry = [&](const QString& id) {
            return d->findChild<QWidget*>(QStringLiteral("managedSite_") + id);
        };
        QTRY_VERIFY(entry(_siteB));
        QTRY_VERIFY(!entry(_s.siteId)->findChild<QCheckBox*>()->isEnabled()); // the primary site
        entry(_siteB)->findChild<QCheckBox*>()->click();
        QTRY_VERIFY(entry(_siteB) && showsText(entry(_siteB), QStringLiteral("Granted by Clinic "
                                                                             "Administrator")));
        QCOMPARE(_s.request("GET", QStringLiteral("/api/admin/users/") + js(screen.staff[0], "id") +
                                       QStringLiteral("/site-access"))
                     .is_object(),
                 true);
        // The same box withdraws the grant. It is fetched anew here, and the poll then waits until
        // it shows as unchecked.
        entry(_siteB)->findChild<QCheckBox*>()->click();
        QTRY_VERIFY(entry(_siteB) && !entry(_siteB)->findChild<QCheckBox*>()->isChecked());
        QVERIFY(clickNamed(d, QStringLiteral("dialogClose")));
    }

    // Covers two kinds of refusal: an administrator acting on the own account, and a site
    // administrator acting on an account of another site. The buttons are present in both, so the
    // limit shows as a message after the action.
    void ownAccountAndOtherSiteAreRefused() {
        auto api = _s.api(_s.adminToken);
        StaffScreen screen(*api);
        screen.show();
        const QString me = QStringLiteral("admin@clinic.local");
        QTRY_VERIFY(row(&screen, me));
        TRY_CLICK(row(&screen, me), QStringLiteral("staffToggle"));
        QTRY_COMPARE(message(screen), QStringLiteral("You cannot switch off your own account."));
        TRY_CLICK(row(&screen, me), QStringLiteral("staffRole"));
        QDialog* d = dialogNamed(QStringLiteral("roleDialog"));
        QVERIFY(choose(d, QStringLiteral("roleChoice"), QStringLiteral("NURSE")));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_COMPARE(message(screen), QStringLiteral("You cannot change the role of your own "
                                                     "account."));

        const QString saToken = _s.signIn(QStringLiteral("SITE_ADMIN"));
        auto saApi = _s.api(saToken);
        StaffScreen asSiteAdmin(*saApi);
        asSiteAdmin.show();
        // The Annex doctor is listed for the site administrator too, so this account can be seen
        // there but not changed.
        const QString other = QStringLiteral("doc-b@clinic.test");
        QTRY_VERIFY(row(&asSiteAdmin, other));
        TRY_CLICK(row(&asSiteAdmin, other), QStringLiteral("staffSupervisor"));
        QTRY_COMPARE(message(asSiteAdmin),
                     QStringLiteral("You can only manage accounts at the sites you manage."));
    }

    // The password part runs as a receptionist, whose own account it changes, and the visiting
    // doctor is then registered through a second screen in the administrator's session.
    void ownPasswordAndVisitingDoctor() {
        const QString token = _s.signIn(QStringLiteral("RECEPTION"));
        auto api = _s.api(token);
        StaffScreen screen(*api);
        screen.show();
        // The empty list matters later as well: it shows that the doctor registered below is the
        // first.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No visiting doctors registered yet.")) &&
                    !screen.sites.isEmpty());
        struct Case {
            QString current, next, expected;
        };
        // The order counts. The first two attempts must leave the password as it was, because the
        // third gives the same current password as the first and has to succeed.
        for (const Case& c :
             QList<Case>{{"Staff-Passw0rd!9", "short-7",
                          "The new password must have at least 8 "
                          "characters."},
                         {"Wrong-password-1", "Another-pass-123", ""},
                         {"Staff-Passw0rd!9", "Another-pass-123", "Your password was changed."}}) {
            // Clears the previous attempt's message, so that the wait for a value below ends on
            // the answer to this attempt.
            screen.message.reset();
            TRY_CLICK(&screen, QStringLiteral("changeMyPassword"));
            QDialog* d = dialogNamed(QStringLiteral("myPasswordDialog"));
            QVERIFY(d);
            typeInto(d, QStringLiteral("currentPassword"), c.current);
            typeInto(d, QStringLiteral("newPassword"), c.next);
            QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
            QTRY_VERIFY(screen.message.has_value());
            // An empty expectation leaves the wording open: some message must appear, as long as
            // it is not the one for success.
            if (!c.expected.isEmpty())
                QCOMPARE(*screen.message, c.expected);
            else
                QVERIFY(*screen.message != QStringLiteral("Your password was changed."));
        }

        auto adminApi = _s.api(_s.adminToken);
        StaffScreen asAdmin(*adminApi);
        asAdmin.show();
        QTRY_VERIFY(!asAdmin.sites.isEmpty());
        TRY_CLICK(&asAdmin, QStringLiteral("registerVisiting"));
        QDialog* d = dialogNamed(QStringLiteral("visitingDialog"));
        // Both names are trimmed before they are joined, so " Ann " and " Okello " show as "Ann
        // Okello" with a single space.
        typeInto(d, QStringLiteral("visitingFirstName"), QStringLiteral(" Ann "));
        typeInto(d, QStringLiteral("visitingLastName"), QStringLiteral(" Okello "));
        QVERIFY(clickNamed(d, QStringLiteral("dialogOk")));
        QTRY_VERIFY(showsText(&asAdmin, QStringLiteral("Ann Okello")));
        // The first registration receives number 1, padded to four digits.
        QVERIFY(showsText(&asAdmin, QStringLiteral("  •  VD-0001")));
        QVERIFY(showsText(&asAdmin, QStringLiteral("1 registered visiting doctor — they appear "
                                                   "in visit assignment dropdowns")));
    }

    void staffCommsOpensItsDialog() {
        auto api = _s.api(_s.adminToken);
        StaffScreen screen(*api);
        screen.show();
        TRY_CLICK(&screen, QStringLiteral("staffComms"));
        QDialog* d = dialogNamed(QStringLiteral("staffCommsDialog"));
        QVERIFY(d);
        // The dialog has to open at exactly this size, whatever its contents would ask for.
        QCOMPARE(d->size(), QSize(460, 620));
        TRY_CLICK(d, QStringLiteral("commsClose"));
        // Polls for the dialog to disappear, as closing may take effect after the click has
        // returned.
        QTRY_VERIFY(!visibleDialog(QStringLiteral("staffCommsDialog")));
    }

    void initialsAndCountLines() {
        // The expected result is the first letters of the first two words, in lower case. Extra
        // spaces are skipped, so "  Mary   Jane Doe " gives "mj" and Doe adds nothing. One word
        // gives one letter, and a blank name an empty string.
        QCOMPARE(StaffScreen::initials(QStringLiteral("  Mary   Jane Doe ")), QStringLiteral("mj"));
        QCOMPARE(StaffScreen::initials(QStringLiteral("Plato")), QStringLiteral("p"));
        QCOMPARE(StaffScreen::initials(QStringLiteral("   ")), QString());
        // Zero takes the plural; the singular belongs to exactly one.
        QCOMPARE(StaffScreen::countLine(0), QStringLiteral("0 staff members"));
        QCOMPARE(StaffScreen::countLine(1), QStringLiteral("1 staff member"));
    }
};

// Supplies main with a QApplication, which widgets need, and then includes the moc code for the
// class above.
QTEST_MAIN(TestStaffScreen)
#include "test_staff_screen.moc"
