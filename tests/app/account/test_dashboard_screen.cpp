// The clinic dashboard offscreen against the real service, with a small clinic of today's and
// yesterday's records: each role's cards, lists and extras, a failed source marked alone, the
// shell opening a card's and a list's page, refresh, and a page closed while it loads.
#include "../shell/test_home_agent.h"
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/account/dashboard_extras.h"
#include "screens/account/dashboard_screen.h"
#include "service_session.h"
#include "shell/home_screen.h"
#include "shell/web_sidebar.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <map>

namespace {
// Converting to UTC first gives the text a Z at the end, so it names one instant whatever zone it
// is read in.
QString iso(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}
// Noon lies far from both midnights, so a clock change or the conversion to UTC cannot move the
// record to another local day.
QString yesterdayNoon() {
    return iso(QDateTime(QDate::currentDate().addDays(-1), QTime(12, 0)));
}
std::string str(const QString& s) {
    return s.toStdString();
}
QString text(QWidget* root, const QString& name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QStringLiteral("<none>");
}
} // namespace

class TestDashboardScreen : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // One sign-in per role, made on first use and then shared by the tests.
    std::map<QString, QString> _tokens;
    // Owned here for the whole run. Pages are given a reference to the client, and the pointer
    // keeps its address steady while the map grows.
    std::map<QString, std::unique_ptr<DesktopApi>> _apis;
    // _waiting is Amina's visit from initTestCase; later tests compare its visitCode with what the
    // page shows.
    Json _waiting, _invoice;

    QString token(const QString& role) {
        auto it = _tokens.find(role);
        if (it == _tokens.end())
            it = _tokens.emplace(role, _s.signIn(role)).first;
        return it->second;
    }
    // The lookup adds an empty pointer for a new role, which is filled at once, so the reference
    // returned is never to nothing.
    DesktopApi& api(const QString& role) {
        auto& a = _apis[role];
        if (!a)
            a = _s.api(token(role));
        return *a;
    }
    // The last argument is a token, not a role name: the cashier's payment passes
    // token("CASHIER").
    Json post(const QString& path, const Json& body, const QString& as = {}) {
        return _s.request("POST", path, body, as);
    }
    // Seeds a single record through the bulk test routes and returns its id, which later records
    // use to refer to it.
    std::string make(const QString& collection, const Json& doc, const QString& createdAt = {}) {
        Json body = {{"count", 1}, {"doc", doc}};
        // The creation time goes beside the doc, not inside it, and is sent only when a caller
        // wants another one.
        if (!createdAt.isEmpty())
            body["createdAt"] = str(createdAt);
        const QString path = collection == "lab-orders"
                                 ? QStringLiteral("/api/test/lab-orders/bulk")
                                 : "/api/test/dashboard/" + collection + "/bulk";
        return post(path, body)["first"].get<std::string>();
    }
    // Registers the visit through the ordinary route, then sets the status directly through a test
    // route, so a visit can stand at any stage without the steps before it. The reply to the
    // second call is returned, with the id and visitCode used later.
    Json visit(const Json& patient, const char* status) {
        const Json v =
            post("/api/visits", {{"patientId", patient["id"]}, {"siteId", str(_s.siteId)}});
        return _s.request("PATCH", "/api/test/visits/" + QString::fromStdString(v["id"]),
                          {{"status", status}});
    }
    // The page of a role, shown and loaded.
    std::unique_ptr<DashboardScreen> page(const QString& role, std::optional<QString> as = {},
                                          std::function<void(int)> onOpen = {}) {
        // The role drawn and the role signed in can differ: with as set, the page keeps role for
        // its layout while its requests carry the other role's token. The page is returned without
        // waiting, so callers poll loaded() first.
        auto s = std::make_unique<DashboardScreen>(api(as.value_or(role)), role,
                                                   QStringLiteral("Amina"), std::move(onOpen));
        s->resize(1280, 900);
        // The page must be shown, because cardsShown leaves out cards that are not visible.
        s->show();
        return s;
    }
    static bool loaded(DashboardScreen* s) { return !s->loading; }
    // The cards on the page, as label=figure, in order (the page's last drawing only).
    static QStringList cardsShown(DashboardScreen* s) {
        // A redraw may leave replaced widgets waiting for deletion, and findChildren would still
        // return them. Running the pending deletions first keeps old cards from being listed
        // twice.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList shown;
        for (auto* card : s->findChildren<QWidget*>()) {
            if (!card->objectName().startsWith("card-") || !card->isVisible())
                continue;
            // Drops the five characters of "card-"; the figure's label carries the same name after
            // "stat-".
            const QString label = card->objectName().mid(5);
            shown << label + "=" + text(card, "stat-" + label);
        }
        return shown;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start() so that it is already in place when the service comes up; make() and
        // visit() depend on the test routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        // A failure here ends the run, as Qt Test skips the test functions once initTestCase has
        // failed.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        const Json a = post("/api/patients", {{"firstName", "Amina"}, {"lastName", "Okello"}});
        // The markup in the name is deliberate: namesArePlainText expects to see the tags as
        // typed.
        const Json b = post("/api/patients", {{"firstName", "<b>Brian</b>"}, {"lastName", "M"}});
        // The order matters. Amina's visit comes first and Brian's second, so lists with the
        // newest first put Brian in row 0 and Amina in row 1.
        _waiting = visit(a, "WAITING_DOCTOR");
        visit(b, "IN_TRIAGE");
        const Json old = visit(b, "WAITING_DOCTOR");
        // The visit route creates it as of now, so it is moved to yesterday afterwards. That
        // leaves two visits today out of three, and the doctor's queue still counts this one.
        post("/api/test/dashboard/patch",
             {{"collection", "visits"}, {"id", old["id"]}, {"createdAt", str(yesterdayNoon())}});
        const std::string day = str(QDate::currentDate().toString(Qt::ISODate));
        // One appointment today and one yesterday, so a card or list that ignored the date would
        // show 2 instead of 1.
        make("appointments",
             {{"patientId", a["id"]},
              {"scheduledFor", str(iso(QDateTime(QDate::currentDate(), QTime(10, 0))))},
              {"day", day},
              {"status", "SCHEDULED"}});
        make("appointments", {{"patientId", b["id"]},
                              {"scheduledFor", str(yesterdayNoon())},
                              {"day", str(QDate::currentDate().addDays(-1).toString(Qt::ISODate))},
                              {"status", "SCHEDULED"}});
        const Json order = {{"patientId", a["id"]}, {"visitId", _waiting["id"]}};
        // Takes the base document by value, so the extra fields land in a copy and order stays the
        // same for the next lab order.
        auto with = [](Json d, const Json& extra) {
            for (auto& [k, v] : extra.items())
                d[k] = v;
            return d;
        };
        // The three orders tell the lab's figures apart: one completed yesterday, one completed
        // today, one still open. Hence 1 completed today, 1 pending and 3 in the recent list.
        make("lab-orders",
             with(order, {{"status", "COMPLETED"}, {"completedAt", str(yesterdayNoon())}}),
             yesterdayNoon());
        make("lab-orders", with(order, {{"status", "COMPLETED"},
                                        {"completedAt", str(iso(QDateTime::currentDateTime()))}}));
        make("lab-orders", with(order, {{"status", "ORDERED"}}));
        // 30,000 billed and 10,000 paid leaves 20,000. The 5,000 taken at the desk below brings
        // the balance to 15,000 and the day's revenue to 15,000.
        const std::string inv = make(
            "invoices",
            {{"patientId", a["id"]},
             {"invoiceNumber", "INV-T1"},
             {"status", "PART_PAID"},
             {"items", Json::array({{{"id", "l1"},
                                     {"description", "Consultation"},
                                     {"amount", 30000},
                                     {"status", "ACTIVE"}}})},
             {"payments", Json::array({{{"amount", 10000},
                                        {"method", "CASH"},
                                        {"receivedAt", str(iso(QDateTime::currentDateTime()))}}})},
             {"totalAmount", 30000},
             {"totalPaid", 10000},
             {"balance", 20000}});
        // Yesterday's unpaid invoice: its 5,000 must stay out of the cashier's Open Invoices
        // figure, which is expected at 15,000 and not 20,000.
        make("invoices",
             {{"patientId", b["id"]},
              {"invoiceNumber", "INV-Y1"},
              {"status", "ISSUED"},
              {"items", Json::array()},
              {"payments", Json::array()},
              {"balance", 5000}},
             yesterdayNoon());
        // The cashier takes 5,000 more through the desk's own route.
        post("/api/invoices/" + QString::fromStdString(inv) + "/payments",
             {{"amount", 5000}, {"method", "MOMO_MANUAL"}}, token("CASHIER"));
        // One record of each kind is enough to give the dispense queue, the referrals and the
        // inpatients a figure of 1.
        make("prescription-items", {{"visitId", _waiting["id"]}, {"status", "BILLED"}});
        make("referrals-bookings", {{"status", "PENDING"}});
        make("admissions", {{"patientId", b["id"]}, {"status", "ADMITTED"}});
        // The item is made first because the stock record needs its id. With 2 on hand and a
        // reorder level of 10 it counts as one low stock alert.
        const std::string item = make("items", {{"name", "Amoxicillin"}, {"reorderLevel", 10}});
        make("inventory", {{"itemId", item}, {"qtyOnHand", 2}});
    }

    // Each role's cards, as labels and figures, and the lists it shows.
    void rolePages_data() {
        // Cards are written label=figure in page order. Lists are written panel=number of rows.
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<QStringList>("lists");
        // The queue of 2 is Amina's visit and Brian's from yesterday, both WAITING_DOCTOR. Today's
        // Visits is also 2, but counts a different pair: Amina's and the one in triage.
        QTest::newRow("doctor") << "DOCTOR"
                                << QStringList{"My Queue=2", "Today's Visits=2", "Pending Labs=1",
                                               "Pending Referrals=1", "Inpatients=1"}
                                << QStringList{"doc-queue-list=2"};
        // The nurse may not read the laboratory's list: its card is marked, the rest count.
        QTest::newRow("nurse") << "NURSE"
                               << QStringList{"Today's Visits=2", "Triage Pending=1",
                                              "Pending Labs=\u2013", "Inpatients=1"}
                               << QStringList{"recent-visits-list=3"};
        // Both money figures are 15000 but have different origins: 10,000 + 5,000 received today,
        // and 30,000 - 15,000 still owed.
        QTest::newRow("cashier") << "CASHIER"
                                 << QStringList{"Today's Revenue=15000", "Open Invoices=15000",
                                                "Today's Visits=2"}
                                 << QStringList{};
        QTest::newRow("pharmacist")
            << "PHARMACIST"
            << QStringList{"Dispense Queue=1", "Low Stock Alerts=1", "Today's Revenue=\u2013"}
            << QStringList{"pharm-dispense-list=1"};
        QTest::newRow("reception")
            << "RECEPTION" << QStringList{"Today's Visits=2", "Today's Appointments=1"}
            << QStringList{"recent-visits-list=3", "appt-list=1"};
        // The recent list has 3 rows because it also holds yesterday's completed order, which the
        // Completed Today card leaves out.
        QTest::newRow("lab") << "LAB_TECHNICIAN" << QStringList{"Completed Today=1"}
                             << QStringList{"lab-pending-list=1", "recent-lab-list=3"};
    }
    void rolePages() {
        QFETCH(QString, role);
        QFETCH(QStringList, cards);
        QFETCH(QStringList, lists);
        auto s = page(role);
        QTRY_VERIFY(loaded(s.get()));
        // Polled as well, since cardsShown reads the page afresh on each try; labels, figures and
        // order must match together.
        QTRY_COMPARE(cardsShown(s.get()), cards);
        for (const QString& l : lists) {
            const QString panel = l.section('=', 0, 0);
            const int n = l.section('=', 1).toInt();
            QVERIFY2(s->findChild<QWidget*>("list-" + panel), qPrintable(panel));
            // Rows are numbered from 0, so for a count of 3 row 2 must exist and row 3 must not.
            // The two checks together pin the exact length.
            QVERIFY(s->findChild<QWidget*>(QStringLiteral("row-%1-%2").arg(panel).arg(n - 1)));
            QVERIFY(!s->findChild<QWidget*>(QStringLiteral("row-%1-%2").arg(panel).arg(n)));
        }
        // The words before the name depend on the hour of the run, so only the ending is compared.
        QCOMPARE(text(s.get(), "dashGreeting").endsWith(", Amina"), true);
        QVERIFY(s->findChild<QProgressBar*>("dashLoading")->isHidden());
    }

    // A finance summary refused: both money cards read "–" with the note; the rest works.
    void refusedFinanceIsMarked() {
        auto s = page("PHARMACIST");
        QTRY_VERIFY(loaded(s.get()));
        QTRY_COMPARE(text(s.get(), "stat-Today's Revenue"), QStringLiteral("\u2013"));
        QTRY_COMPARE(text(s.get(), "note-Today's Revenue"),
                     QStringLiteral("Not available for this role"));
        // Failures are kept under the source names that sourcesFor returns. The full message is
        // stored here, while the card shows only the short note.
        QVERIFY(s->failedSources.contains("finance"));
        QCOMPARE(s->failedSources.value("finance"),
                 QStringLiteral("Your role does not allow this. Ask an administrator for access."));
        // One refused source must not stop the others: the pharmacy figure still arrives.
        QTRY_COMPARE(text(s.get(), "stat-Dispense Queue"), QStringLiteral("1"));
        auto* row = s->findChild<QWidget*>("row-pharm-dispense-list-0");
        QVERIFY(row);
        // The prescription item was seeded with only a visit id and a status, so the code and the
        // patient's name must come by way of the visit.
        QCOMPARE(text(row, "second"),
                 QString::fromStdString(_waiting["visitCode"].get<std::string>()));
        QCOMPARE(text(row, "name"), QStringLiteral("Amina Okello"));
        QStringList actions;
        // Quick action buttons are named "qa-" and their label, so cutting three characters leaves
        // the label.
        for (auto* b : s->findChildren<QPushButton*>())
            if (b->objectName().startsWith("qa-"))
                actions << b->objectName().mid(3);
        QCOMPARE(actions, (QStringList{"Pharmacy", "Stock"}));
    }

    // A role outside the table: the default pair, its figures refused, "Staff"-less subtitle.
    void unknownRole() {
        auto s = page("GUEST");
        QTRY_VERIFY(loaded(s.get()));
        QTRY_COMPARE(text(s.get(), "dashRole"), QStringLiteral("Guest dashboard"));
        QTRY_COMPARE(text(s.get(), "stat-Today's Visits"), QStringLiteral("\u2013"));
        QTRY_COMPARE(text(s.get(), "empty-recent-visits-list"), QStringLiteral("No visits yet."));
        // Neither shown nor waited for: the subtitle and greeting must be right as soon as the
        // page is built, even with no role and no name.
        DashboardScreen none(api("GUEST"), std::nullopt, std::nullopt, {});
        QCOMPARE(text(&none, "dashRole"), QStringLiteral("Staff dashboard"));
        // The comma only introduces a name, so its absence shows that none was added, at any hour.
        QCOMPARE(text(&none, "dashGreeting").contains(','), false);
    }

    // Names from records are plain text; the list shows the newest visit first.
    void namesArePlainText() {
        auto s = page("RECEPTION");
        QTRY_VERIFY(loaded(s.get()));
        auto* name = s->findChild<QWidget*>("row-recent-visits-list-0")->findChild<QLabel*>("name");
        // A QLabel left on its default format guesses, and would draw the tags as bold text.
        // Comparing the text alone would not notice, so the format is checked too.
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QTRY_COMPARE(name->text(), QStringLiteral("<b>Brian</b> M"));
    }

    // Reception: today's registrations newest first, and a visit's dialog.
    void registrationsAndVisitDialog() {
        auto s = page("RECEPTION");
        // The extras are a child of the page, and each of their parts appears when its own data
        // has arrived, hence the polling.
        auto* extras = s->findChild<DashboardExtras*>();
        QTRY_VERIFY(extras->findChild<QWidget*>("registrations"));
        // Registrations are numbered from 0, so this is the second and last of today's two.
        QTRY_VERIFY(extras->findChild<QWidget*>("registration1"));
        QTRY_VERIFY(!extras->findChild<QWidget*>("registration2")); // yesterday's is not today's
        QTRY_COMPARE(text(extras, "regTitle0"), QStringLiteral("<b>Brian</b> M"));
        // Row 1 is Amina's, the older of the two, which is why the dialog is compared with
        // _waiting.
        clickOn(extras->findChild<QWidget*>("registration1"));
        QDialog* d = nullptr;
        // The pointer is set inside the polled condition, so it holds the dialog as soon as the
        // wait succeeds.
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        // The title may be the window's own or a label inside the dialog; either is accepted.
        QCOMPARE(d->windowTitle().isEmpty() ? text(d, "dialogTitle") : d->windowTitle(),
                 "Visit " + QString::fromStdString(_waiting["visitCode"].get<std::string>()));
        QCOMPARE(text(d, "visitPatient"), QStringLiteral("Amina Okello"));
        QCOMPARE(text(d, "visitStatus"), QStringLiteral("Waiting for doctor"));
        QVERIFY(clickNamed(d, "dialogOk"));
        // Waits for the dialog to go, so that a later search for a visible one cannot find it.
        QTRY_VERIFY(!visibleDialog("kitDialog"));
        QStringList actions;
        for (auto* b : s->findChildren<QPushButton*>())
            if (b->objectName().startsWith("qa-"))
                actions << b->objectName().mid(3);
        QCOMPARE(actions, (QStringList{"Queue", "Appointments", "Register Visit"}));
    }

    // The cashier's collections by method, the paid list, and their own activity.
    void cashierExtras() {
        auto s = page("CASHIER");
        auto* extras = s->findChild<DashboardExtras*>();
        // Empty until the activity reply has arrived; the texts below depend on it.
        QTRY_VERIFY(extras->myActivity.has_value());
        // The 10,000 in cash was seeded with the invoice and the 5,000 was taken at the desk. The
        // methods stay separate and the total adds them to 15,000.
        QTRY_COMPARE(text(extras, "method-CASH"), QStringLiteral("UGX 10,000"));
        QTRY_COMPARE(text(extras, "method-MOMO_MANUAL"), QStringLiteral("UGX 5,000"));
        QTRY_COMPARE(text(extras, "totalCollected"), QStringLiteral("UGX 15,000"));
        QTRY_VERIFY(extras->findChild<ListView*>("recentPaid"));
        // Only the 5,000 counts as the cashier's own, because that payment was made with the
        // cashier's token; the seeded 10,000 was not.
        QTRY_COMPARE(text(extras, "activitySummary"),
                     QStringLiteral(
                         "0 dispensations · 0 lab results · 1 payments (UGX 5,000) by you today"));
        // CASHIER_EXTRA: none of the extras.
        auto x = page("CASHIER_EXTRA", QStringLiteral("CASHIER"));
        // The page signs in as CASHIER, so a refusal by the service cannot explain missing extras:
        // the role given to the page must leave them out. The wait matters, since nothing would be
        // found before loading either.
        QTRY_VERIFY(loaded(x.get()));
        auto* none = x->findChild<DashboardExtras*>();
        QTRY_VERIFY(!none->findChild<QWidget*>("collections"));
        QTRY_VERIFY(!none->findChild<QWidget*>("myActivity"));
    }

    // Refresh counts a visit made meanwhile; a second load started during the first one is
    // the only one applied.
    void refreshAndLatestLoad() {
        auto s = page("RECEPTION");
        QTRY_VERIFY(loaded(s.get()));
        QTRY_COMPARE(text(s.get(), "stat-Today's Visits"), QStringLiteral("2"));
        // From here on the clinic has three visits today. Qt Test runs the cases in the order they
        // are declared, so tests that expect 2 must stay above this one.
        visit(post("/api/patients", {{"firstName", "Carol"}, {"lastName", "New"}}),
              "WAITING_NURSE");
        QVERIFY(clickNamed(s.get(), "dashRefresh"));
        // No events run between the click and this line, so loading must be set by the click
        // itself and not by a later reply.
        QVERIFY(s->loading);
        QVERIFY(s->findChild<QProgressBar*>("dashLoading")->isVisible());
        QTRY_COMPARE(text(s.get(), "stat-Today's Visits"), QStringLiteral("3"));
        const int before = s->redraws;
        // Both loads start before any event is handled, so they really overlap. The first must
        // still finish, but its result is dropped: two loads add one redraw.
        auto first = s->load();
        auto second = s->load();
        QTRY_VERIFY(first.isReady() && second.isReady());
        QCOMPARE(s->redraws, before + 1);
        // A pull past the top loads without the progress bar.
        s->pull();
        // A pull has its own sign and flag, so loading stays false while it runs.
        QVERIFY(s->findChild<QLabel*>("dashPull")->isVisible());
        QVERIFY(!s->loading);
        QTRY_VERIFY(!s->pulling);
        QTRY_VERIFY(s->findChild<QLabel*>("dashPull")->isHidden());
        // Once the pull is over, no timer may be left among the page's children.
        QTRY_VERIFY(s->findChildren<QTimer*>().isEmpty());
    }

    // Closed while its load runs: the reply finds no page and draws nothing.
    void closedDuringLoad() {
        auto s = page("DOCTOR");
        // A QPointer turns null when its object is deleted, so it can be tested after the page has
        // gone.
        QPointer<DashboardScreen> p(s.get());
        s.reset();
        // Lets events run so that replies under way can come in; one that still used the page
        // would touch freed memory during this wait.
        QTest::qWait(300);
        QVERIFY(!p);
    }

    // In the shell: a card and a list's "View all" open their pages.
    void shellOpensPages() {
        homeagent::Agent agent;
        agent.scripted(Json::object());
        // Declared before home, as is the agent, so both outlive the shell that holds references
        // to them.
        auto client = _s.api(token("DOCTOR"));
        HomeScreen home(*client, *agent.client, std::nullopt, [] {});
        home.resize(1280, 800);
        home.show();
        // Looked up anew each time, because moving between pages may replace the dashboard and
        // leave a kept pointer stale.
        auto dashboard = [&] { return home.findChild<DashboardScreen*>(); };
        QTRY_VERIFY(dashboard() && loaded(dashboard()));
        clickOn(dashboard()->findChild<QWidget*>("card-My Queue"));
        QTRY_COMPARE(home.pageKey(), QStringLiteral("VisitsScreen"));
        // The shell can hold more than one sidebar, so the tile is taken from one that is visible
        // and must be visible itself. Null means not there yet, which the caller polls for.
        auto tile = [&home](int id) -> QPushButton* {
            for (auto* s : home.findChildren<WebSidebar*>())
                if (s->isVisible())
                    if (QPushButton* t = s->tile(id); t && t->isVisible())
                        return t;
            return nullptr;
        };
        QTRY_VERIFY(tile(-1));
        // Id -1 is the tile that leads back to the dashboard, needed because the card has moved
        // the shell to the visits page.
        tile(-1)->click();
        QTRY_VERIFY(dashboard() && loaded(dashboard()));
        QVERIFY(clickNamed(dashboard(), "viewAll-doc-queue-list"));
        QTRY_COMPARE(home.pageKey(), QStringLiteral("VisitsScreen"));
        // The shell tells the service the doctor is at the desk: the staff board lists them.
        QTRY_VERIFY(home.presenceReports() >= 1);
        // Kept outside the polled function, so once someone has been seen online it stays true
        // while the online count catches up.
        bool present = false;
        QTRY_VERIFY([&] {
            // The function is called on each try, so each one asks the service again instead of
            // testing an old reply.
            const Json live = _s.request("GET", "/api/shifts/live");
            for (const Json& p : live["presence"])
                present = present || p["isOnline"] == Json(true);
            return present && live["stats"]["online"].get<int>() >= 1;
        }());
    }

    // A visit just registered is awaiting triage in the queue, and the nurse's card counts it.
    void triagePendingCountsTheQueuesAwaitingTriage() {
        auto before = page("NURSE");
        QTRY_VERIFY(loaded(before.get()));
        // The starting figure is read, not written in, because earlier tests add visits; only the
        // rise by one is checked.
        const QString was = text(before.get(), "stat-Triage Pending");
        const Json p = post("/api/patients", {{"firstName", "Rita"}, {"lastName", "Awino"}});
        // The setup's visit was IN_TRIAGE and this one is only REGISTERED, so the card has to
        // count both stages.
        visit(p, "REGISTERED");
        auto after = page("NURSE");
        QTRY_VERIFY(loaded(after.get()));
        QCOMPARE(text(after.get(), "stat-Triage Pending"), QString::number(was.toInt() + 1));
    }
};

// Widgets need a full QApplication, unlike the logic tests, which run on a core one.
QTEST_MAIN(TestDashboardScreen)
#include "test_dashboard_screen.moc"
