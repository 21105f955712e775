// The review of held records: its pure rules (tints, history labels, the filters' query, the
// confirmation of each decision), and offscreen against the real service the unlock form,
// filters, a visit held for its patient then applied, a look-alike patient rejected, a
// deferral, a stale version refused, and "Close review".
#include "api/desktop_api.h"
#include "kit/common.h"
#include "screens/platform_admin/review_screen.h"
#include "service_session.h"

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// As a user types: the bound controller follows.
void type(QLineEdit* edit, const QString& text) {
    // setText() alone does not send textEdited, which Qt keeps for real typing. The signal is sent
    // by hand so that the screen notices the new text.
    edit->setText(text);
    Q_EMIT edit->textEdited(text);
}
// unlock() types this into the form, so it must be the password of the administrator whose token
// _admin holds.
const QString kAdminPassword = QStringLiteral("Admin-Passw0rd!9");

// Dialogs are windows of their own and so are searched among all top-level widgets. Only a visible
// one counts, because a closed dialog may exist for a while before it is deleted. Null means that
// none is open.
QDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w);
            d && d->isVisible() && d->objectName() == QStringLiteral("review-dialog"))
            return d;
    return nullptr;
}
} // namespace

// The tests share one service, which initTestCase() prepares with a visit held for its patient and
// a second Ann not yet sent. The order matters: the long test uses both records up, and the last
// one moves the service's clock forward.
class TestReviewScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // call() sends this token, so it must be set before the first call.
    QString _admin;
    std::string _visit, _lookAlike;

    // A shortcut for requests as the administrator. They go past the screen, which lets a test
    // change records behind its back.
    Json call(const char* method, const std::string& path, const Json& body = nullptr) {
        return _s.request(QString::fromLatin1(method), QString::fromStdString(path), body, _admin);
    }
    // Switches the sending of one kind of record on or off. Switching patients off is what leaves
    // a visit online without its patient.
    void share(const char* entity, bool on) {
        call("PUT", std::string("/api/desktop/sync/settings/") + entity,
             {{"enabled", on}, {"includeSensitive", false}});
    }
    // A test knows the id of the visit or patient, but the cards are named by the id of the review
    // entry, so the first is translated through the loaded records. Null means not loaded or not
    // drawn, and callers poll for it.
    QFrame* card(ReviewScreen& screen, const std::string& recordId) {
        for (const Json& r : screen.records)
            if (r.value("recordId", std::string()) == recordId)
                return screen.findChild<QFrame*>(
                    QStringLiteral("review-row-") +
                    QString::fromStdString(r["id"].get<std::string>()));
        return nullptr;
    }
    // An empty text stands for no message, so tests can compare without checking for the label
    // first.
    static QString message(ReviewScreen& screen) {
        auto* m = screen.findChild<QLabel*>(QStringLiteral("review-message"));
        return m ? m->text() : QString();
    }
    void unlock(ReviewScreen& screen) {
        // The button is disabled while the first state check runs, so typing and clicking wait for
        // its end.
        QTRY_VERIFY(!screen.busy);
        auto* pf = screen.findChild<QWidget*>(QStringLiteral("review-password"));
        QVERIFY(pf);
        type(pf->findChild<QLineEdit*>(), kAdminPassword);
        TRY_CLICK(&screen, QStringLiteral("review-unlock"));
        // Both conditions count: unlocked alone could be true while the records are still loading.
        QTRY_VERIFY(screen.unlocked && !screen.busy);
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start() so that the service has it when it comes up. The clock test needs its
        // /api/test/ path.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _admin = _s.adminToken;
        const std::string ann = call("POST", "/api/patients",
                                     {{"firstName", "Ann"},
                                      {"lastName", "Ade"},
                                      {"gender", "FEMALE"},
                                      {"dateOfBirth", "1990-04-02"}})
                                    .value("id", std::string());
        QVERIFY(!ann.empty());
        // Sends the first Ann online, so there is someone for the second Ann to resemble later.
        call("POST", "/api/desktop/sync/run");
        // From here on patients stay behind: Bob is created but not sent, while his visit goes out
        // in the next run and is held for want of him.
        share("patients", false);
        const std::string bob =
            call("POST", "/api/patients", {{"firstName", "Bob"}, {"lastName", "Bee"}})
                .value("id", std::string());
        _visit = call("POST", "/api/visits", {{"patientId", bob}}).value("id", std::string());
        call("POST", "/api/desktop/sync/run");
        // Allows patients again but starts no run. Until the test starts one, Bob and the second
        // Ann are still only here.
        share("patients", true);
        // Bob goes too in the next run; the look-alike of Ann is held.
        _lookAlike = call("POST", "/api/patients",
                          {{"firstName", "Ann"},
                           {"lastName", "Ade"},
                           {"gender", "FEMALE"},
                           {"dateOfBirth", "1990-04-02"}})
                         .value("id", std::string());
        QVERIFY(!_visit.empty() && !_lookAlike.empty());
    }

    void colours_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QColor>("colour");
        // Green is for what is applied or ready, amber for what waits or has been decided
        // otherwise, red for what needs attention.
        const QColor green(200, 230, 201), amber(255, 236, 179), red(255, 205, 210);
        QTest::newRow("applied") << "APPLIED" << green;
        QTest::newRow("ready") << "READY" << green;
        QTest::newRow("rejected") << "REJECTED" << amber;
        QTest::newRow("deferred") << "DEFERRED" << amber;
        QTest::newRow("awaiting") << "AWAITING_REVIEW" << amber;
        QTest::newRow("missing") << "MISSING_DEPENDENCY" << amber;
        QTest::newRow("duplicate") << "DUPLICATE_SUSPECTED" << red;
        QTest::newRow("conflict") << "CONFLICT" << red;
        // A status the rule does not know is red, so a new one stands out instead of looking
        // settled.
        QTest::newRow("unlisted") << "SOMETHING" << red;
        QTest::newRow("none") << "" << red;
    }
    void colours() {
        QFETCH(QString, status);
        QFETCH(QColor, colour);
        // The table writes "no status" as an empty text, which is turned into nullopt here because
        // the function tells the two apart.
        QCOMPARE(review::color(status.isEmpty() ? std::nullopt : std::optional<QString>(status)),
                 colour);
    }

    void pureRules() {
        QCOMPARE(review::actionLabel("DESKTOP_SYNC_MERGE"), QStringLiteral("Applied"));
        QCOMPARE(review::actionLabel("DESKTOP_SYNC_REJECT"), QStringLiteral("Rejected"));
        QCOMPARE(review::actionLabel("DESKTOP_SYNC_DEFER"), QStringLiteral("Deferred"));
        // An action without a label of its own is shown as it is, so the history never has a blank
        // entry.
        QCOMPARE(review::actionLabel("OTHER"), QStringLiteral("OTHER"));
        // Filters that are not set are left out and not sent empty.
        QVERIFY(review::query(std::nullopt, std::nullopt, std::nullopt, std::nullopt).empty());
        const auto q = review::query(QStringLiteral("READY"), QStringLiteral("visits"),
                                     QDate(2026, 1, 2), QDate(2026, 1, 9));
        // The pairs come in the order of the arguments, which puts the two dates at index 2 and 3.
        // They are written year first.
        QCOMPARE(q.size(), 4u);
        QCOMPARE(q[2].second, QStringLiteral("2026-01-02"));
        QCOMPARE(q[3].second, QStringLiteral("2026-01-09"));
        const auto merge = review::askFor("merge", "Visit");
        QCOMPARE(merge.title, QStringLiteral("Apply this Visit?"));
        // Applying needs no reason, while deferring must have one.
        QVERIFY(!merge.needsReason);
        QCOMPARE(review::askFor("reject", "Patient").confirm, QStringLiteral("Reject"));
        QVERIFY(review::askFor("defer", "x").needsReason);
        // Blanks count as nothing typed. Where a reason is required the result is nullopt and the
        // dialog stays open; where it is not, a dash stands in for it.
        QCOMPARE(review::reasonResult("  ", true), std::nullopt);
        QCOMPARE(review::reasonResult("  ", false), QStringLiteral("-"));
        QCOMPARE(review::reasonResult(" Ask ", true), QStringLiteral("Ask"));
    }

    void reviewInTheScreen() {
        auto api = _s.api(_admin);
        ReviewScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        // While the first state check runs the form is there, its button disabled.
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("review-password")));
        QTRY_VERIFY(!screen.busy);
        QVERIFY(!screen.unlocked);
        unlock(screen);
        QTRY_VERIFY(card(screen, _visit));

        // The status filter asks the service again.
        QVERIFY(choose(&screen, QStringLiteral("filter-status"),
                       QStringLiteral("DUPLICATE_SUSPECTED")));
        // Choosing a filter starts a new request, and records still holds the old list until it
        // ends.
        QTRY_VERIFY(!screen.busy);
        QVERIFY(screen.records.isEmpty()); // the look-alike is not sent yet
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No records match.")));
        // This run sends the second Ann, who is then held, and Bob, which is what makes his visit
        // ready further down.
        call("POST", "/api/desktop/sync/run");
        TRY_CLICK(&screen, QStringLiteral("review-refresh"));
        QTRY_VERIFY(card(screen, _lookAlike));
        // The filter is still set, so the waiting visit is not in the list.
        QCOMPARE(screen.records.size(), 1);
        // An empty choice removes the filter, and the visit comes back.
        QVERIFY(choose(&screen, QStringLiteral("filter-status"), QString()));
        QTRY_VERIFY(card(screen, _visit) && !screen.busy);

        // The visit: ready now its patient went online, applied.
        QTest::mouseClick(card(screen, _visit), Qt::LeftButton);
        QTRY_VERIFY(screen.openRecord.has_value());
        // It was held for its missing patient before. The status changed through the run above,
        // without anyone touching the visit.
        QCOMPARE(js(*screen.openRecord, "status"), QStringLiteral("READY"));
        TRY_CLICK(&screen, QStringLiteral("review-apply"));
        QTRY_VERIFY(openDialog());
        // Applying asks for no reason, so the dialog has no field for one.
        QTRY_VERIFY(!openDialog()->findChild<QLineEdit*>(QStringLiteral("review-reason")));
        QVERIFY(clickNamed(openDialog(), QStringLiteral("review-confirm")));
        QTRY_COMPARE(message(screen), QStringLiteral("Applied."));
        // A successful decision closes the record and returns to the list.
        QVERIFY(!screen.openRecord);

        // The look-alike: a reject needs a reason.
        QTRY_VERIFY(card(screen, _lookAlike));
        QTest::mouseClick(card(screen, _lookAlike), Qt::LeftButton);
        QTRY_VERIFY(screen.openRecord.has_value());
        // A suspected duplicate cannot be applied, so only rejecting and deferring are left.
        QTRY_VERIFY(!canClick(&screen, QStringLiteral("review-apply")));
        QTRY_VERIFY(showsText(
            &screen, QStringLiteral("This record cannot be applied until the problem above is "
                                    "resolved. The online service re-checks every record before "
                                    "it writes.")));
        TRY_CLICK(&screen, QStringLiteral("review-defer"));
        QTRY_VERIFY(openDialog());
        QVERIFY(clickNamed(openDialog(), QStringLiteral("review-confirm")));
        QVERIFY(openDialog()); // nothing typed: the dialog stays
        openDialog()
            ->findChild<QLineEdit*>(QStringLiteral("review-reason"))
            ->setText(" Ask the family ");
        QVERIFY(clickNamed(openDialog(), QStringLiteral("review-confirm")));
        // The first click with an empty reason sent nothing, so this message belongs to the
        // second.
        QTRY_COMPARE(message(screen), QStringLiteral("Deferred."));

        // A stale version: decided elsewhere while it is open here.
        QTRY_VERIFY(card(screen, _lookAlike));
        QTest::mouseClick(card(screen, _lookAlike), Qt::LeftButton);
        QTRY_VERIFY(screen.openRecord.has_value());
        // A copy, so the version and history stay those of the moment of opening, whatever the
        // screen loads later.
        const Json opened = *screen.openRecord;
        // The reason appears without the blanks typed around it. Time and name are taken from the
        // record, as they differ from run to run.
        QTRY_VERIFY(showsText(
            &screen, QStringLiteral("\u2022 %1: Deferred by %2 \u2014 Ask the family")
                         .arg(js(opened["history"][0], "at"), js(opened["history"][0], "by"))));
        // Deferred again past the screen and with the right version. That raises the version in
        // the service, so the one on the screen is now out of date.
        call("POST", "/api/desktop/review/records/" + opened["id"].get<std::string>() + "/defer",
             {{"expectedVersion", opened["version"]}, {"reason", "elsewhere"}});
        TRY_CLICK(&screen, QStringLiteral("review-reject"));
        QTRY_VERIFY(openDialog());
        openDialog()
            ->findChild<QLineEdit*>(QStringLiteral("review-reason"))
            ->setText("Same person");
        QVERIFY(clickNamed(openDialog(), QStringLiteral("review-confirm")));
        QTRY_VERIFY(!message(screen).isEmpty() && !screen.busy);
        // The exact wording is left open. It only matters that there is a message and that it does
        // not report success.
        QTRY_VERIFY(message(screen) != QStringLiteral("Rejected."));
        QVERIFY(screen.openRecord.has_value()); // stays as it was loaded
        TRY_CLICK(&screen, QStringLiteral("review-back"));
        QTest::mouseClick(card(screen, _lookAlike), Qt::LeftButton);
        // Reopened from the list, the record now has both deferrals, its own and the one from
        // elsewhere. With them comes the current version, so the same rejection goes through.
        QTRY_VERIFY(screen.openRecord && (*screen.openRecord)["history"].size() == 2);
        TRY_CLICK(&screen, QStringLiteral("review-reject"));
        QTRY_VERIFY(openDialog());
        openDialog()
            ->findChild<QLineEdit*>(QStringLiteral("review-reason"))
            ->setText("Same person");
        QVERIFY(clickNamed(openDialog(), QStringLiteral("review-confirm")));
        QTRY_COMPARE(message(screen), QStringLiteral("Rejected."));

        // Close review: the form again, records gone; another screen finds it closed.
        TRY_CLICK(&screen, QStringLiteral("review-close"));
        QTRY_VERIFY(!screen.unlocked && !screen.busy);
        QVERIFY(screen.records.isEmpty());
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("review-password")));
        // The second screen uses the same session and still finds the review closed, so the
        // closing took effect in the service and not just in the first screen.
        ReviewScreen again(*api);
        QTRY_VERIFY(!again.busy);
        QVERIFY(!again.unlocked);
    }

    void lockedByTheServiceShowsTheForm() {
        auto api = _s.api(_admin);
        ReviewScreen screen(*api);
        screen.show();
        unlock(screen);
        // Moves the service's clock 21 minutes ahead, beyond the time an unlock lasts, so the test
        // need not wait for it. The screen is not told.
        _s.request("POST", "/api/test/online/clock", Json{{"minutes", 21}}, _admin);
        // Only this request shows that the unlock has run out. The screen must take the refusal as
        // a lock and not as an ordinary error.
        TRY_CLICK(&screen, QStringLiteral("review-refresh"));
        QTRY_VERIFY(!screen.unlocked && !screen.busy);
        // The form comes back with a message, so the user learns why the records are gone.
        QTRY_VERIFY(!message(screen).isEmpty());
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("review-password")));
    }
};

// Creates the QApplication that the screens and their dialogs need.
QTEST_MAIN(TestReviewScreen)
#include "test_review_screen.moc"
