// Insurers and group accounts against the real service: adding, switching, deleting (refused
// while a patient names the insurer), the account form's rules, suspending and searching.
#include "api/desktop_api.h"
#include "screens/billing/insurance_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// Gives an empty string when the root is null or no label of that name exists, so a polled
// comparison can start before the label is built and go on until the text appears. An empty result
// therefore does not tell a missing label from a blank one.
QString labelText(QWidget* root, const QString& name) {
    auto* l = root ? root->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
}
// The record must carry a string id, since the value is read as a string and not converted.
QString sid(const Json& r) {
    return QString::fromStdString(r["id"].get<std::string>());
}
} // namespace

// The slots share one running service and so its records, while each slot builds its own client
// and screen. The first slot expects no insurers at its start and deletes the one it adds; the
// second counts group accounts from zero. A slot that leaves either kind of record behind would
// break the counts of a later one.
class TestInsuranceScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;

private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them when it fails, so a service that did
    // not start is reported once, with its own error text.
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void insurersAddedSwitchedAndDeleted() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InsuranceScreen screen(*api);
        screen.resize(1100, 800);
        screen.show();
        // The add form below picks a site, so the site list has to be loaded before the form is
        // opened.
        QTRY_VERIFY(!screen.sites.isEmpty());
        QTRY_VERIFY(screen.findChild<QLabel*>("insEmpty"));

        // Added for the clinic's site; the form needs a name.
        TRY_CLICK(&screen, "insAdd");
        QDialog* form = nullptr;
        // The assignment sits inside the polled condition: it is repeated until a visible dialog
        // is found, and the pointer is then kept for the steps that follow.
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        QVERIFY(!buttonNamed(form, "dialogOk")->isEnabled());
        typeInto(form, "insName", "Kestrel Health");
        QVERIFY(choose(form, "insFormSite", _s.siteId));
        QTRY_VERIFY(buttonNamed(form, "dialogOk")->isEnabled());
        clickOn(buttonNamed(form, "dialogOk"));
        QTRY_COMPARE(labelText(&screen, "insCount"), QStringLiteral("1 provider across all sites"));
        QVERIFY(showsText(&screen, QStringLiteral("Main site")));
        QVERIFY(showsText(&screen, QStringLiteral("—"))); // no e-mail, no phone
        // Read from the service and not from the screen; the copy also supplies the insurer's id
        // for the later requests.
        const Json stored = _s.request("GET", "/api/insurers")["data"][0];
        // An e-mail left blank in the form is stored as null, not as an empty string.
        QCOMPARE(stored["contactEmail"], Json());
        QCOMPARE(stored["isActive"], Json(true));

        QVERIFY(choose(&screen, "insSite", _s.siteId));
        // Picking a site changes the wording of the count from "across all sites" to "at Main
        // site". The insurer belongs to that site, so it stays in row 0 for the steps below.
        QTRY_COMPARE(labelText(&screen, "insCount"), QStringLiteral("1 provider at Main site"));

        // Active → Inactive and back.
        TRY_CLICK(&screen, "insToggle0");
        QTRY_COMPARE(buttonNamed(&screen, "insToggle0")->text(), QStringLiteral("Inactive"));
        // The earlier copy still holds the old flag, so the record is fetched again to show that
        // the switch reached the service.
        QCOMPARE(_s.request("GET", "/api/insurers/" + sid(stored))["isActive"], Json(false));

        // Refused while a patient names it; the list stays.
        const Json p =
            _s.request("POST", "/api/patients",
                       {{"firstName", "Amina"}, {"lastName", "K"}, {"insurerId", stored["id"]}});
        TRY_CLICK(&screen, "insDelete0");
        QDialog* confirm = nullptr;
        QTRY_VERIFY((confirm = visibleDialog("kitDialog")));
        QVERIFY(showsText(confirm, QStringLiteral("Delete insurer \"Kestrel Health\"?")));
        clickOn(buttonNamed(confirm, "dialogOk"));
        // Only the start of the sentence is compared, which leaves the rest of the service's
        // wording free to change.
        QTRY_VERIFY(toastShown(&screen).startsWith(QStringLiteral("Error: Kestrel Health is the "
                                                                  "insurer of 1 patient")));
        QTRY_VERIFY(buttonNamed(&screen, "insDelete0"));
        // Clearing the patient's insurer removes the reference that blocked the delete, so the
        // same button now succeeds.
        _s.request("PATCH", "/api/patients/" + sid(p), {{"insurerId", nullptr}});
        TRY_CLICK(&screen, "insDelete0");
        QTRY_VERIFY((confirm = visibleDialog("kitDialog")));
        clickOn(buttonNamed(confirm, "dialogOk"));
        QTRY_COMPARE(labelText(&screen, "insEmpty"),
                     QStringLiteral("No insurers registered yet for this site."));
    }

    void groupAccountsKeptAndSuspended() {
        KitSandbox sandbox;
        // Both requests go out before the screen is built, so its first load already holds the
        // closed account and the tab starts at a count of 1.
        const Json closed = _s.request("POST", "/api/group-accounts",
                                       {{"name", "Old Co-op"}, {"ownerName", "Peter"}});
        _s.request("PATCH", "/api/group-accounts/" + sid(closed), {{"status", "CLOSED"}});
        auto api = _s.api(_s.adminToken);
        InsuranceScreen screen(*api);
        screen.resize(1100, 800);
        screen.show();
        QTRY_VERIFY(!screen.accounts.isEmpty());
        TRY_CLICK(&screen, "webTab1");
        QTRY_VERIFY(buttonNamed(&screen, "gaToggle0"));
        QTRY_COMPARE(buttonNamed(&screen, "webTab1")->text(),
                     QStringLiteral("Group / Corporate Accounts (1)"));

        // Name and owner are needed; an empty limit goes as "0".
        TRY_CLICK(&screen, "gaAdd");
        QDialog* form = nullptr;
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        typeInto(form, "gaName", "Lakeshore Staff");
        QVERIFY(!buttonNamed(form, "dialogOk")->isEnabled());
        typeInto(form, "gaOwner", "Grace");
        typeInto(form, "gaPhone", "0772000111");
        typeInto(form, "gaCredit", "");
        QTRY_VERIFY(buttonNamed(form, "dialogOk")->isEnabled());
        clickOn(buttonNamed(form, "dialogOk"));
        QTRY_COMPARE(buttonNamed(&screen, "webTab1")->text(),
                     QStringLiteral("Group / Corporate Accounts (2)"));
        QVERIFY(showsText(&screen, QStringLiteral("0772000111")));
        // The new account is found by name because its place in the list is not assumed. With no
        // match the value stays null and the comparison of the type fails.
        Json made;
        const Json all = _s.request("GET", "/api/group-accounts")["data"];
        for (const Json& a : all)
            if (a["name"] == Json("Lakeshore Staff"))
                made = a;
        // The type was not chosen in the form, so this is the value the form sends by default.
        QCOMPARE(made["type"], Json("CORPORATE"));
        QCOMPARE(made["creditLimit"], Json(0));

        // CLOSED shows red and reactivates; ACTIVE suspends (accounts come by name).
        QCOMPARE(buttonNamed(&screen, "gaToggle0")->text(), QStringLiteral("CLOSED"));
        TRY_CLICK(&screen, "gaToggle0");
        // The list of recent toasts is searched instead of the visible one, because a toast can
        // vanish between two polls.
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Account active")));
        QTRY_COMPARE(buttonNamed(&screen, "gaToggle0")->text(), QStringLiteral("ACTIVE"));
        // Row 0 is the account that was closed and row 1 is Lakeshore Staff, as the title of the
        // edit form below confirms.
        TRY_CLICK(&screen, "gaToggle1");
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Account suspended")));
        QTRY_COMPARE(buttonNamed(&screen, "gaToggle1")->text(), QStringLiteral("SUSPENDED"));

        // Editing keeps the account's values and sends the limit as typed.
        TRY_CLICK(&screen, "gaEdit1");
        QTRY_VERIFY((form = visibleDialog("kitDialog")));
        QVERIFY(showsText(form, QStringLiteral("Edit Account — Lakeshore Staff")));
        typeInto(form, "gaCredit", "1,000,000");
        clickOn(buttonNamed(form, "dialogOk"));
        // The request itself is repeated by the polling, so it waits for the save to arrive. The
        // typed "1,000,000" has to come back as the number 1000000.
        QTRY_COMPARE(_s.request("GET", "/api/group-accounts/" + sid(made))["creditLimit"],
                     Json(1000000.0));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("1,000,000")));

        // A search matching none leaves the header; the tab still counts every account.
        typeInto(&screen, "gaSearch", "GRACE");
        // The search ignores case and looks at the owner: "GRACE" finds Lakeshore Staff, owned by
        // Grace. The second row must go first, because a button for row 0 exists in the unfiltered
        // table too.
        QTRY_VERIFY(!buttonNamed(&screen, "gaToggle1"));
        QTRY_VERIFY(buttonNamed(&screen, "gaToggle0"));
        typeInto(&screen, "gaSearch", "nobody");
        QTRY_VERIFY(!buttonNamed(&screen, "gaToggle0"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Account Name")));
        QTRY_VERIFY(!screen.findChild<QLabel*>("gaEmpty"));
        QTRY_COMPARE(buttonNamed(&screen, "webTab1")->text(),
                     QStringLiteral("Group / Corporate Accounts (2)"));
    }
};

// Supplies the main function with a QApplication, which widgets need. The moc output is included
// below because the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestInsuranceScreen)
#include "test_insurance_screen.moc"
