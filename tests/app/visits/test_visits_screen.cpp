// The visits page against the real service: the queue's requests, chips, filters, search,
// cards and status moves, the quick message, and the new-visit dialog.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/visits/visit_workspace.h"
#include "screens/visits/visits_screen.h"
#include "service_session.h"
#include "visit_suite.h"

#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

// Counts the mouse presses that reach an opened visit's workspace.
class WorkspacePresses : public QObject {
public:
    // A press that a widget ignores is offered to its parent and passes the filter again, so one
    // press may be counted more than once. The figure is meant to be compared with zero.
    int count = 0;
    // Installed on the application, so it sees events for every widget in this thread. Qt removes
    // the filter when this object is destroyed, which limits the count to the object's scope.
    WorkspacePresses() { qApp->installEventFilter(this); }

protected:
    // Windows receive mouse events as well as widgets, so the type is checked before the cast.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::MouseButtonPress ||
             event->type() == QEvent::MouseButtonDblClick) &&
            watched->isWidgetType()) {
            // The press lands on the innermost widget, so the parents are walked to find out
            // whether it lies within a workspace.
            for (auto* w = static_cast<QWidget*>(watched); w; w = w->parentWidget())
                if (qobject_cast<VisitWorkspace*>(w))
                    ++count;
        }
        // The event is passed on, so counting does not change what the press does.
        return false;
    }
};

// Builds a fresh screen in each slot that needs one, over visits shared by the whole class. Slots
// run in declared order and leave their changes behind: closedSectionStatusMovesAndQueue moves
// Amina's visit to the nurse and adds a closed one for Brian, and newVisit adds another for Amina.
// Expected counts hold for this order, so a new slot that creates visits belongs after those that
// count them.
class TestVisitsScreen : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Every screen here uses this administrator client; the role handed to VisitsScreen is a
    // separate argument.
    std::unique_ptr<DesktopApi> _api;
    std::unique_ptr<KitSandbox> _sandbox;
    // Amina has a phone and billing defaults, Brian has neither, and Carol owns the older visits.
    // The checks on messages, search and periods rest on these differences.
    Json _dep, _amina, _brian, _carol;
    // Two visits of today, one of yesterday and one from three days ago, so that each period
    // filter gives a different count.
    Json _today1, _today2, _yesterday, _old;

    // Keys in extra are written last and can replace the defaults, which is how one visit is
    // placed at the other site.
    Json visit(const Json& patient, Json extra = Json::object()) {
        Json body = {{"patientId", patient["id"]}, {"siteId", _s.siteId.toStdString()}};
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return _s.request("POST", "/api/visits", body);
    }
    static QString id(const Json& r) { return QString::fromStdString(r["id"].get<std::string>()); }

    // The names on the cards the lists show, in order: the open visits, then the closed.
    static QStringList names(QWidget* screen) {
        // Titles come from the lists' models, so rows need not be scrolled into view to be
        // counted. A hidden or missing list adds nothing.
        QStringList out;
        for (const char* name : {"queueList", "queueClosed"})
            if (auto* list = screen->findChild<ListView*>(QString::fromLatin1(name));
                list && list->isVisibleTo(screen))
                for (int r = 0; r < list->recordModel()->rowCount(); ++r)
                    out << list->recordModel()->cardRow(r).title;
        return out;
    }
    // The status choice and message shown by the visit's row on a right-click.
    static QWidget* cardOf(QWidget* screen, const QString& name) {
        // A null result means that the visit has no row to act on; callers poll for it before
        // using the card and also use it to check that a row has gone.
        return visit_suite::rowActions(screen, name);
    }
    // The grey line of the visit's row.
    static QString subtitleOf(QWidget* screen, const QString& name) {
        // queueRow fills in the index and returns the list that holds the row, so the index is
        // used only when a list came back. A missing row gives an empty string.
        QModelIndex row;
        ListView* list = visit_suite::queueRow(screen, name, row);
        return list ? list->recordModel()->cardRow(row.row()).subtitle : QString();
    }
    // Tells that no load is running. The rows may still be drawn afterwards, so it does not by
    // itself mean that the list is filled.
    static bool settled(VisitsScreen& s) { return !s.loading; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _api = _s.api(_s.adminToken);
        _sandbox = std::make_unique<KitSandbox>(30);
        // A second site, given one visit below that must stay out of this site's queue.
        const Json other = _s.request("POST", "/api/sites", {{"name", "Annex"}, {"code", "ANX"}});
        _dep = _s.request("POST", "/api/departments", {{"name", "Outpatients"}, {"code", "OPD"}});
        _s.request("POST", "/api/departments", {{"name", "Dental"}, {"code", "DEN"}});
        // The mode is stored as "Cash", while the new-visit dialog works with "CASH"; newVisit
        // checks that the two are matched up.
        _amina = _s.request("POST", "/api/patients",
                            {{"firstName", "Amina"},
                             {"lastName", "Nakato"},
                             {"phone", "0772000001"},
                             {"defaultBillMode", "Cash"},
                             {"defaultBillNo", "B-77"}});
        // No phone number, so this patient's card offers no message button.
        _brian =
            _s.request("POST", "/api/patients", {{"firstName", "Brian"}, {"lastName", "Okello"}});
        _carol = _s.request("POST", "/api/patients", {{"firstName", "Carol"}, {"lastName", "Abc"}});
        _today1 = visit(_amina, {{"departmentId", _dep["id"]}});
        _today2 = visit(_brian);
        _yesterday = visit(
            _carol,
            {{"visitDate", QDate::currentDate().addDays(-1).toString("yyyy-MM-dd").toStdString()}});
        _old = visit(
            _carol,
            {{"visitDate", QDate::currentDate().addDays(-3).toString("yyyy-MM-dd").toStdString()}});
        // Brings the total to five visits, of which this site's queue may show four.
        visit(_brian, {{"siteId", other["id"]}});
        // The status jumps to the consultation without a triage note, which makes this the one
        // visit with triage skipped.
        _s.request("PATCH", "/api/visits/" + id(_today2) + "/status", {{"status", "IN_CONSULT"}});
    }
    void cleanupTestCase() { _sandbox.reset(); }

    // Each pair of rows stands on the two sides of a change of unit, where a wrong comparison
    // would show.
    void cardTexts_data() {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("ago");
        // A time in the future, as a clock that differs between machines can give, must not
        // produce a negative age.
        QTest::newRow("future") << -5 << "just now";
        QTest::newRow("59 min") << 59 << "59 min ago";
        QTest::newRow("60 min") << 60 << "1 h ago";
        // 1439 / 60 is 23.98, and the hours are cut, not rounded, to 23.
        QTest::newRow("1439 min") << 1439 << "23 h ago";
        QTest::newRow("1440 min") << 1440 << "1 d ago";
    }
    void cardTexts() {
        QFETCH(int, minutes);
        QFETCH(QString, ago);
        // The same moment is used to build the time and passed to _ago, so the time the test takes
        // cannot shift a row across its limit.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Minutes become seconds before now: 59 gives -3540 and -5 gives +300, which lies in the
        // future.
        const Json when = now.addSecs(-60LL * minutes).toString(Qt::ISODateWithMs).toStdString();
        QCOMPARE(VisitsScreen::_ago(when, now), ago);
        QCOMPARE(VisitsScreen::_ago("not a date", now), QString());
        // An empty first name leaves a blank in its place, and the other initial is put in upper
        // case.
        QCOMPARE(VisitsScreen::_ini({{"patient", {{"firstName", ""}, {"lastName", "okello"}}}}),
                 QStringLiteral(" O"));
        // Without patient details the initials fall back to a question mark and the name to the
        // patient's id.
        QCOMPARE(VisitsScreen::_ini({{"patientId", "p1"}}), QStringLiteral("?"));
        QCOMPARE(VisitsScreen::_name({{"patientId", "p1"}}), QStringLiteral("p1"));
    }

    // Walks one screen through its filters in turn, checking the request sent and the rows shown,
    // so each step begins with the filters the previous one left.
    void firstRequestChipsAndFilters() {
        VisitsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1200, 800);
        screen.show();
        QTRY_COMPARE(names(&screen).size(), 2);
        // The whole address is compared, including the order of the parameters. A new screen
        // starts with this site and today's date.
        QCOMPARE(screen.lastRequest, "/api/visits?site_id=" + _s.siteId +
                                         "&date=" + QDate::currentDate().toString("yyyy-MM-dd"));
        QTRY_COMPARE(names(&screen), (QStringList{"Amina Nakato", "Brian Okello"}));
        QTRY_VERIFY(subtitleOf(&screen, "Brian Okello").contains("Triage skipped"));
        QVERIFY(subtitleOf(&screen, "Brian Okello").contains("→ Doctor seeing patient"));
        QVERIFY(!subtitleOf(&screen, "Amina Nakato").contains("Triage skipped"));

        // Chips: one status, then triage skipped with its count.
        TRY_CLICK(&screen, "chip_IN_CONSULT");
        QTRY_COMPARE(names(&screen), QStringList{"Brian Okello"});
        QVERIFY(screen.lastRequest.contains("status=IN_CONSULT"));
        TRY_CLICK(&screen, "chip_TRIAGE_SKIPPED");
        QTRY_VERIFY(screen.lastRequest.contains("triage_skipped=true"));
        // Skipped triage replaces the status filter and is not combined with it.
        QVERIFY(!screen.lastRequest.contains("status="));
        QTRY_COMPARE(buttonNamed(&screen, "chip_TRIAGE_SKIPPED")->text(),
                     QStringLiteral("Triage Skipped (1)"));
        TRY_CLICK(&screen, "chip_ALL");
        QTRY_COMPARE(names(&screen).size(), 2);

        // Department, then periods.
        QVERIFY(choose(&screen, "departmentFilter", id(_dep)));
        // The department is picked by its id, the value behind the entry, and not by its name. The
        // visit of the other patient has no department and drops out.
        QTRY_COMPARE(names(&screen), QStringList{"Amina Nakato"});
        QVERIFY(screen.lastRequest.contains("department_id=" + id(_dep)));
        QVERIFY(choose(&screen, "departmentFilter", "ALL"));
        TRY_CLICK(&screen, "period_48");
        // Yesterday's visit falls within the 48 hours and the one from three days ago does not.
        QTRY_COMPARE(names(&screen).size(), 3);
        QVERIFY(screen.lastRequest.endsWith("hours=48"));
        TRY_CLICK(&screen, "period_all");
        // Four and not five: the visit at the other site stays out with no period set as well.
        QTRY_COMPARE(names(&screen).size(), 4);
        QCOMPARE(screen.lastRequest, "/api/visits?site_id=" + _s.siteId);

        // A custom period loads only on Apply; a first day alone sends dateFrom alone.
        TRY_CLICK(&screen, "period_custom");
        // Taken after the custom period is chosen, so the comparison below covers the picking of a
        // date and nothing before it.
        const QString before = screen.lastRequest;
        // Sets the answer for the next date pick, so no calendar has to be operated.
        Pickers::setNextDate(QDate::currentDate().addDays(-3));
        TRY_CLICK(&screen, "pickFrom");
        QTRY_COMPARE(buttonNamed(&screen, "pickFrom")->text(),
                     QDate::currentDate().addDays(-3).toString("yyyy-MM-dd"));
        QCOMPARE(screen.lastRequest, before);
        TRY_CLICK(&screen, "applyPeriod");
        // Matching the end of the request shows that no last day follows the first.
        QTRY_VERIFY(screen.lastRequest.endsWith(
            "dateFrom=" + QDate::currentDate().addDays(-3).toString("yyyy-MM-dd")));
        // The first day counts as part of the period, as the visit from exactly three days ago is
        // among the four.
        QTRY_COMPARE(names(&screen).size(), 4);
        // From three to two days ago leaves out yesterday and today, so one visit remains.
        Pickers::setNextDate(QDate::currentDate().addDays(-2));
        TRY_CLICK(&screen, "pickTo");
        QTRY_VERIFY(buttonNamed(&screen, "pickTo")->text() != "Pick");
        TRY_CLICK(&screen, "applyPeriod");
        QTRY_COMPARE(names(&screen), QStringList{"Carol Abc"});
        QVERIFY(screen.lastRequest.contains("&dateTo="));

        // Searching asks nothing of the service.
        TRY_CLICK(&screen, "period_all");
        QTRY_COMPARE(names(&screen).size(), 4);
        const QString sent = screen.lastRequest;
        // The text is trimmed and compared without regard to case. Both of Carol's visits match,
        // so her name comes twice.
        QVERIFY(typeInto(&screen, "queueSearch", "  ABC "));
        QCOMPARE(names(&screen), (QStringList{"Carol Abc", "Carol Abc"}));
        QVERIFY(typeInto(&screen, "queueSearch", "zzz"));
        QVERIFY(names(&screen).isEmpty());
        QCOMPARE(screen.findChild<QLabel*>("queueNoMatch")->text(),
                 QStringLiteral("No visits match \"zzz\""));
        // Neither the search that matched nor the one that did not may have changed the last
        // request.
        QCOMPARE(screen.lastRequest, sent);
        QVERIFY(typeInto(&screen, "queueSearch", ""));
    }

    // The page scrolls as one: the lists are as tall as their rows, and the rows of controls
    // keep their places whether the lists show many rows or none.
    void theQueueScrollsAsOnePage() {
        VisitsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1024, 720);
        screen.show();
        QTRY_COMPARE(names(&screen).size(), 2);
        QTRY_VERIFY(settled(screen));
        QVERIFY(screen.findChild<QScrollArea*>(QStringLiteral("queuePage")));
        auto* list = screen.findChild<ListView*>(QStringLiteral("queueList"));
        QVERIFY(list);
        // Gives the layout a turn of the event loop before heights are compared.
        QTest::qWait(20);
        // A list at its full wanted height needs no scroll bar of its own and leaves the scrolling
        // to the page.
        QCOMPARE(list->height(), list->sizeHint().height());
        QVERIFY(!list->verticalScrollBar()->isVisible());
        // Gives the vertical position of a control in the screen's coordinates, so controls with
        // different parents can be compared.
        auto top = [&screen](const char* name) {
            return buttonNamed(&screen, QLatin1String(name))->mapTo(&screen, QPoint()).y();
        };
        // The distance between two rows of controls is measured, not their positions, so it stays
        // the same if the page as a whole has scrolled.
        const int chips = top("period_today") - top("chip_ALL");
        QVERIFY(typeInto(&screen, "queueSearch", "zzz"));
        QTest::qWait(20);
        QVERIFY(names(&screen).isEmpty());
        // Emptying the list must not stretch or squeeze the controls above it.
        QCOMPARE(top("period_today") - top("chip_ALL"), chips);
        QVERIFY(typeInto(&screen, "queueSearch", ""));
    }

    void closedSectionStatusMovesAndQueue() {
        // Has no date of its own and so falls under today, the period a new screen starts with.
        const Json closed = visit(_brian);
        _s.request("PATCH", "/api/visits/" + id(closed) + "/status", {{"status", "CLOSED"}});
        VisitsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1200, 800);
        screen.show();
        QTRY_COMPARE(screen.findChild<QLabel*>("closedLabel") != nullptr, true);
        QCOMPARE(screen.findChild<QLabel*>("closedLabel")->text(), QStringLiteral("Closed (1)"));

        // A move from a card reloads the list; so does a refused one.
        // The list is shown by a queued call once drawn (and drawn again when the departments
        // arrive): wait for the row before its card is taken.
        QTRY_VERIFY(cardOf(&screen, "Amina Nakato"));
        auto* amina = cardOf(&screen, "Amina Nakato");
        QVERIFY(choose(amina, "cardStatusChoice", "WAITING_NURSE"));
        // Each try asks the service again, so the check waits for the stored status and not for
        // the card's text.
        QTRY_COMPARE(_s.request("GET", "/api/visits/" + id(_today1))["status"],
                     Json("WAITING_NURSE"));
        QTRY_VERIFY(Toaster::recent().contains("Status updated to Waiting for nurse"));
        const Json doomed = visit(_carol);
        // The visit was created behind the screen's back and needs a refresh to get a card.
        TRY_CLICK(&screen, "queueRefresh");
        QTRY_VERIFY(cardOf(&screen, "Carol Abc"));
        // Deleted while its card is still shown, so the move chosen next is bound to be refused.
        _s.request("DELETE", "/api/visits/" + id(doomed), {{"reason", "test"}});
        QVERIFY(choose(cardOf(&screen, "Carol Abc"), "cardStatusChoice", "WAITING_NURSE"));
        QTRY_VERIFY(Toaster::recent().contains("Error: The visit was not found."));
        // The refused move must reload the list, or the card of a visit that no longer exists
        // would stay.
        QTRY_VERIFY(!cardOf(&screen, "Carol Abc"));

        // Opening a visit from its actions and going back keeps the filters.
        TRY_CLICK(&screen, "chip_WAITING_NURSE");
        QTRY_COMPARE(names(&screen), QStringList{"Amina Nakato"});
        QTRY_VERIFY(cardOf(&screen, "Amina Nakato"));
        clickOn(buttonNamed(cardOf(&screen, "Amina Nakato"), "cardOpen"));
        QTRY_VERIFY(screen.findChild<VisitWorkspace*>());
        // The opened visit is compared by id, since a name may belong to several visits.
        QCOMPARE(screen.openVisitId, std::optional<QString>(id(_today1)));
        TRY_CLICK(&screen, "workspaceQueue");
        QTRY_COMPARE(names(&screen), QStringList{"Amina Nakato"});
        // The filter must survive the visit being opened and left, as the rows alone could match
        // by chance.
        QCOMPARE(screen.statusFilter, QStringLiteral("WAITING_NURSE"));
    }

    // The row itself opens its visit, however it is pressed; nothing else of the visit is
    // drawn under the list.
    void rowOpensItsVisit_data() {
        // Names the way of opening; the slot below turns each value into real mouse or key events.
        QTest::addColumn<QString>("how");
        QTest::newRow("click") << "click";
        QTest::newRow("double-click") << "double";
        QTest::newRow("Enter") << "enter";
        QTest::newRow("chevron") << "chevron";
    }
    void rowOpensItsVisit() {
        QFETCH(QString, how);
        VisitsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1200, 800);
        screen.show();
        QTRY_VERIFY(names(&screen).contains("Amina Nakato"));
        QTest::qWait(50); // the departments' reply draws the list once more
        // Taken once the list has settled, to be compared with the list shown after coming back.
        const QStringList before = names(&screen);
        QModelIndex row;
        ListView* list = nullptr;
        QTRY_VERIFY((list = visit_suite::queueRow(&screen, "Amina Nakato", row)));
        const QRect r = list->visualRect(row);
        // Created just before the press, so it sees the events of this row's action and not those
        // of the set-up.
        WorkspacePresses presses;
        if (how == "click") {
            // Item views take mouse events on their viewport, and the rectangle of the row is in
            // the viewport's coordinates.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        } else if (how == "double") {
            // As the window system sends it: the first press opens the visit, the second comes
            // once the page is drawn.
            const QPoint at = list->viewport()->mapTo(&screen, r.center());
            // Sent to the window and not to the list, so Qt decides which widget lies under the
            // point. That is what could let the second press fall on the newly opened page.
            QTest::mouseClick(screen.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            QTest::qWait(60);
            QTest::mouseDClick(screen.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        } else if (how == "enter") {
            // The key goes to the current row, so the list needs the focus and the row has to be
            // made current first.
            list->setFocus();
            list->setCurrentIndex(row);
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            // Sixteen pixels in from the right edge, at the height of the row's middle, is where
            // the chevron is pressed.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(r.right() - 16, r.center().y()));
        }
        QTRY_VERIFY(screen.findChild<VisitWorkspace*>());
        // A stray press would come late, so it is given time to arrive before the count is
        // compared with zero.
        QTest::qWait(100);
        // The double-click's second press does not land on the page it opened.
        QCOMPARE(presses.count, 0);
        QCOMPARE(screen.openVisitId, std::optional<QString>(id(_today1)));
        // Two presses must not open two workspaces.
        QCOMPARE(screen.findChildren<VisitWorkspace*>().size(), 1);
        TRY_CLICK(&screen, "workspaceQueue");
        QTRY_COMPARE(names(&screen), before);
        // Goes through every widget below the screen, shown or hidden, for a leftover card or a
        // widget carrying a visit's id.
        for (auto* w : screen.findChildren<QWidget*>())
            QVERIFY2(w->property("visitId").isNull() && !w->objectName().startsWith("visitCard"),
                     qPrintable(w->objectName()));
    }

    void quickMessage() {
        VisitsScreen screen(*_api, QStringLiteral("RECEPTION"));
        screen.resize(1200, 800);
        screen.show();
        QTRY_VERIFY(cardOf(&screen, "Amina Nakato"));
        // Brian has no phone number, so the card is there but the button is not.
        QTRY_VERIFY(!cardOf(&screen, "Brian Okello")->findChild<QPushButton*>("cardSms"));
        clickOn(cardOf(&screen, "Amina Nakato")->findChild<QPushButton*>("cardSms"));
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        QCOMPARE(d->findChild<QLabel*>("smsTo")->text(),
                 QStringLiteral("Send a message to Amina Nakato (0772000001)"));
        QVERIFY(choose(d, "smsTemplate", "turn"));
        QTRY_COMPARE(
            d->findChild<QPlainTextEdit*>("smsMessage")->toPlainText(),
            QStringLiteral("Your turn is coming up. Please proceed to the reception desk."));
        // The counter follows the text that the template put in: 23 characters, a space and 37
        // more make 61.
        QTRY_COMPARE(d->findChild<QLabel*>("smsCounter")->text(),
                     QStringLiteral("61/160 characters"));
        // Blank: the dialog closes and nothing is sent.
        d->findChild<QPlainTextEdit*>("smsMessage")->setPlainText("   ");
        // Cleared so that a message left from earlier cannot decide the check below.
        Toaster::recent().clear();
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(!visibleDialog("kitDialog"));
        // Leaves time for a wrongly sent message to be reported before its absence is checked.
        QTest::qWait(50);
        QVERIFY(!Toaster::recent().contains("SMS sent to 0772000001"));
        clickOn(cardOf(&screen, "Amina Nakato")->findChild<QPushButton*>("cardSms"));
        QTRY_VERIFY((d = visibleDialog("kitDialog")));
        // Real text this time, so the same button now sends and reports the number.
        d->findChild<QPlainTextEdit*>("smsMessage")->setPlainText(" Please come in");
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains("SMS sent to 0772000001"));
    }

    void newVisit() {
        // Two specialties in one department, with a doctor for the first and none for Surgery, so
        // that the choice of specialty visibly narrows the list of doctors.
        _s.request("POST", "/api/specialties",
                   {{"name", "Paediatrics"}, {"departmentId", _dep["id"]}});
        _s.request("POST", "/api/specialties", {{"name", "Surgery"}, {"departmentId", _dep["id"]}});
        const Json doc = _s.request("POST", "/api/admin/providers",
                                    {{"displayName", "Dr Namuli"},
                                     {"providerType", "DOCTOR"},
                                     {"specialtyName", "Paediatrics"},
                                     {"departmentId", _dep["id"]},
                                     {"siteId", _s.siteId.toStdString()}});
        VisitsScreen screen(*_api, QStringLiteral("RECEPTION"));
        screen.resize(1200, 800);
        screen.show();
        // Waits for the end of the load and for drawn rows, since the first can come before the
        // second.
        QTRY_VERIFY(settled(screen) && !names(&screen).isEmpty());
        TRY_CLICK(&screen, "newVisit");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("kitDialog")));

        // Without a patient the dialog stays open and says so.
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(d->findChild<QLabel*>("dialogError")->text(),
                     QStringLiteral("Error: Select a patient first"));
        QVERIFY(visibleDialog("kitDialog"));

        // Trimmed, this is a single letter, which must not bring up any patients; the wait gives a
        // late answer the chance to show.
        QVERIFY(typeInto(d, "nvSearch", " a "));
        QTest::qWait(100);
        QVERIFY(!d->findChild<QWidget*>("nvPatient0"));
        QVERIFY(typeInto(d, "nvSearch", "Amin"));
        QWidget* row = nullptr;
        QTRY_VERIFY((row = d->findChild<QWidget*>("nvPatient0")));
        clickOn(row);
        QTRY_VERIFY(d->findChild<QWidget*>("nvPatientInfo"));
        // Picking the row puts the full name in the search box in place of the typed part.
        QTRY_COMPARE(d->findChild<QLineEdit*>("nvSearch")->text(), QStringLiteral("Amina Nakato"));
        // The patient's default "Cash" must select the entry whose value is "CASH".
        QTRY_COMPARE(d->findChild<QComboBox*>("nvBillMode")->currentData().toString(),
                     QStringLiteral("CASH"));

        QVERIFY(choose(d, "nvDoctor", id(doc)));
        QTRY_COMPARE(d->findChild<QComboBox*>("nvDoctor")->currentData().toString(), id(doc));
        QVERIFY(choose(d, "nvSpecialty", "Surgery"));
        // No doctor has this specialty, so just the entry that stands for no doctor is left. Going
        // back to Paediatrics makes it two.
        QTRY_COMPARE(d->findChild<QComboBox*>("nvDoctor")->count(), 1);
        QVERIFY(choose(d, "nvSpecialty", "Paediatrics"));
        QTRY_COMPARE(d->findChild<QComboBox*>("nvDoctor")->count(), 2);
        // Chosen again, because narrowing the list to Surgery took the doctor out of it.
        QVERIFY(choose(d, "nvDoctor", id(doc)));
        QVERIFY(choose(d, "nvBillMode", "ACCOUNT"));
        QTRY_VERIFY(d->findChild<QLineEdit*>("nvAccountNo"));
        // The account number is offered from the patient's record and can be typed over.
        QTRY_COMPARE(d->findChild<QLineEdit*>("nvAccountNo")->text(), QStringLiteral("B-77"));
        // The blanks around the number must not be stored: the new visit is looked up below by
        // "ACC-9".
        QVERIFY(typeInto(d, "nvAccountNo", " ACC-9 "));
        QVERIFY(typeInto(d, "nvAccountName", "Acme Ltd"));
        QVERIFY(choose(d, "nvDepartment", id(_dep)));
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(!visibleDialog("kitDialog"));
        QTRY_VERIFY(Toaster::recent().contains("Visit created"));

        // Stored in the body's order, without the empty keys, and in the queue.
        const Json list = _s.request("GET", "/api/visits?site_id=" + _s.siteId);
        // Stays null when no visit has the account number, which the check for an object then
        // reports.
        Json made;
        for (const auto& v : list["data"])
            if (v.value("billNo", Json()) == Json("ACC-9"))
                made = v;
        QVERIFY(made.is_object());
        // The keys are listed in the order the record gives them, so the check relies on Json
        // keeping the order of insertion.
        QStringList keys;
        for (const auto& [k, v] : made.items())
            keys << QString::fromStdString(k);
        // The expected order of the dialog's own keys. Others may stand between them in the stored
        // record.
        const QStringList sent{"visitType",     "departmentId",
                               "visitDate",     "category",
                               "visitPriority", "billMode",
                               "billNo",        "billCustomerName",
                               "toSeeDoctorId", "toSeeDoctorSpecialty",
                               "coPayType",     "coPayPercent",
                               "coPayValue"};
        // Each key has to come after the one before it. A missing key has the index -1, which is
        // never greater than at, so the same check reports it by name.
        int at = -1;
        for (const QString& k : sent) {
            const int here = keys.indexOf(k);
            QVERIFY2(here > at, qPrintable(k));
            at = here;
        }
        // Fields left blank in the dialog must be absent from the record, not stored as empty
        // text.
        for (const char* k : {"referredBy", "memberCardNo", "mainMemberName", "notes"})
            QVERIFY(!made.contains(k));
        // The doctor was chosen by id, and the stored visit also carries the name that belongs to
        // it.
        QCOMPARE(made["toSeeDoctorName"], Json("Dr Namuli"));
        // Her visit from the set-up and the new one are both in the queue.
        QTRY_COMPARE(names(&screen).count("Amina Nakato"), 2);
    }
};

// Supplies main() and a QApplication, then runs the slots in the order they are declared.
QTEST_MAIN(TestVisitsScreen)
#include "test_visits_screen.moc"
