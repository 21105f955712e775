// The inpatient and wards pages driven offscreen against the real service, and the page's
// pure helpers over tables of cases.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "kit/words.h"
#include "screens/inpatient/inpatient_screen.h"
#include "screens/inpatient/wards_screen.h"
#include "service_session.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace inpatient;

// Drives the inpatient and wards screens as a user would, by clicks and typed keys, and compares
// labels, lists and screen members with what the service holds. One service session is shared by
// the slots, which Qt Test runs in the order they are declared, so data made in one slot is the
// starting state of later ones. The administrator's session creates the ward Maternity East, and
// the admitting, editing and nurse slots go on from it. Slots that only check helper functions
// need none of this. Because loads and redraws finish later, most checks retry until the screen
// has caught up.
class TestInpatientScreen : public QObject {
    Q_OBJECT

    ServiceSession _s;

    static bool shows(QWidget* w, const QString& text) { return labelTexts(w).contains(text); }
    // Whether a cell of a painted list reads the text.
    static bool listShows(QWidget* w, const QString& list, const QString& text) {
        // Takes the first list of that name, shown or not, and matches a part of the cell text, so
        // "Amina Nalule" is found in a cell that says more. A missing list reads as false, which
        // lets a QTRY_VERIFY around the call go on trying until the page has drawn it.
        auto* view = w->findChild<ListView*>(list);
        if (!view)
            return false;
        for (int r = 0; r < view->recordModel()->rowCount(); ++r)
            for (const TableCell& c : view->recordModel()->cells(r))
                if (c.text.contains(text))
                    return true;
        return false;
    }
    // Whether a shown painted list holds the row (a redraw leaves the old list behind a while).
    static bool rowShown(QWidget* w, const QString& list, int row) {
        // The row must exist as well as the list: row 0 of a list with no rows gives false, so a
        // caller can wait for the data and not just for the widget.
        for (auto* v : w->findChildren<ListView*>(list))
            if (v->isVisible() && row < v->model()->rowCount())
                return true;
        return false;
    }
    // Taps the row of a painted list as a user would.
    static bool tapRow(QWidget* w, const QString& list, int row) {
        ListView* view = nullptr;
        // There is no break, so the last visible list of that name wins.
        for (auto* v : w->findChildren<ListView*>(list))
            if (v->isVisible())
                view = v;
        if (!view || row >= view->model()->rowCount())
            return false;
        // An item view gets its mouse events on its viewport, and visualRect is in viewport
        // coordinates, so the click has to go there and not to the view itself.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(row, 0)).center());
        return true;
    }
    // The shown tab button: a redraw leaves the old strip behind until it is deleted.
    static QWidget* shownTab(QWidget* screen, int i) {
        // Tabs are numbered from 0 in their object names, so shownTab(screen, 3) looks for
        // "webTab3", the past admissions.
        for (auto* b : screen->findChildren<QWidget*>(QStringLiteral("webTab%1").arg(i)))
            if (b->isVisible())
                return b;
        return nullptr;
    }
    static void openTab(QWidget* screen, int i) {
        // A failed QTRY_VERIFY returns from this helper alone. The failure is recorded, but the
        // calling slot runs on with the tab unopened, so the first message in the log is the one
        // to read.
        QTRY_VERIFY(shownTab(screen, i));
        clickOn(shownTab(screen, i));
    }

private Q_SLOTS:
    // When this check fails Qt Test runs none of the test slots, so they may take a started
    // service for granted.
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    // Switches tabs twice to force redraws and then counts the visible Admit Patient buttons, one
    // for each header left on the page.
    void redrawsLeaveOneHeader() {
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1200, 700);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        openTab(&screen, 3);
        openTab(&screen, 0);
        const auto shown = [&] {
            int n = 0;
            for (auto* b : screen.findChildren<QWidget*>(QStringLiteral("admitPatientButton")))
                n += b->isVisible() ? 1 : 0;
            return n;
        };
        QTRY_VERIFY(shown() > 0);
        // Deletes now whatever was handed to deleteLater, so the count below is taken on the
        // settled page and does not depend on when the event loop would have got to it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(shown(), 1);
    }

    // Pages closed while their first loads are out, at each step of the loading: the replies
    // that land later touch nothing of them. Freed memory is scribbled over, and the late
    // replies land before the next page is made (which would take the freed place), so that a
    // late write into a closed page crashes here rather than some time later.
    void closingWhileTheFirstLoadsAreOut() {
#ifdef __GLIBC__
        // With this glibc setting freed bytes become 0x5A and freshly allocated ones its
        // complement, 0xA5, so a stale pointer read from a closed page is plainly invalid.
        mallopt(M_PERTURB, 0x5A);
        // The setting holds for the whole process, so the guard puts it back on every way out of
        // the slot, a failed check included.
        auto unscribble = qScopeGuard([] { mallopt(M_PERTURB, 0); });
#endif
        auto api = _s.api(_s.adminToken);
        for (int i = 0; i < 30; ++i) {
            // Odd rounds are given the site and even rounds none, so that pages are closed on both
            // ways of starting.
            const std::optional<QString> site =
                i % 2 ? std::optional<QString>(_s.siteId) : std::nullopt;
            auto* screen = new InpatientScreen(*api, QStringLiteral("ORG_ADMIN"), site);
            screen->resize(1280, 720);
            screen->show();
            // Evaluated as (i % 6) * 4, so the waits run 0, 4, 8, 12, 16 and 20 ms and repeat five
            // times. Since i % 6 is odd exactly when i is, the waits of 0, 8 and 16 ms belong to
            // pages without a site and those of 4, 12 and 20 ms to pages with one.
            QTest::qWait(i % 6 * 4);
            delete screen;
            QTest::qWait(60);
        }
        // After the thirty closed pages one is left to finish, which shows that the shared api
        // object still answers. It is given no site, so a filled _siteId means that the page
        // settled on one by itself.
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"));
        screen.show();
        QTRY_VERIFY(!screen._loading);
        QVERIFY(!screen._siteId.isEmpty());
    }

    // Each row is a prefix, a start and a count as typed, with the preview they give. Up to six
    // codes are written out; eight beds show the first six, then "…" and the last code, A8.
    void bedCodesAndPreviews_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("preview");
        QTest::newRow("eight") << "A"
                               << "1" << 8 << "Will create 8 beds: A1, A2, A3, A4, A5, A6 … A8";
        QTest::newRow("six") << "A"
                             << "1" << 6 << "Will create 6 beds: A1, A2, A3, A4, A5, A6";
        QTest::newRow("one") << "B"
                             << "3" << 1 << "Will create 1 bed: B3";
        // The prefix is trimmed, and an empty start counts from 1.
        QTest::newRow("spaces") << "  B "
                                << "" << 2 << "Will create 2 beds: B1, B2";
        // A start of 0 is taken as 1, and so are the negative and non-numeric starts below. With
        // no prefix the codes are bare numbers.
        QTest::newRow("zero start") << ""
                                    << "0" << 3 << "Will create 3 beds: 1, 2, 3";
        QTest::newRow("negative start") << "W"
                                        << "-4" << 1 << "Will create 1 bed: W1";
        QTest::newRow("not a number") << "W"
                                      << "x" << 1 << "Will create 1 bed: W1";
        // No beds means an empty preview, not a sentence about 0 beds.
        QTest::newRow("none") << "W"
                              << "1" << 0 << "";
    }
    void bedCodesAndPreviews() {
        QFETCH(QString, prefix);
        QFETCH(QString, start);
        QFETCH(int, count);
        QFETCH(QString, preview);
        QCOMPARE(bedPreview(prefix, start, count), preview);
        // The preview may be shortened but the codes may not: the row for eight beds names seven
        // codes in its text and must still yield eight here.
        QCOMPARE(bedCodes(prefix, start, count).size(), count);
    }

    void countsPercentsAndAmounts() {
        // The bed count of a new ward is capped at 50, and text that is empty, negative or not a
        // number counts as 0.
        QCOMPARE(bedCount("75"), 50);
        QCOMPARE(bedCount(""), 0);
        QCOMPARE(bedCount("abc"), 0);
        QCOMPARE(bedCount("-3"), 0);
        // 9 of 11 is 81.8 percent and is rounded to 82. The cases below fix the edges: a ward
        // without beds gives 0 instead of dividing by zero, and 5 patients in 4 beds stop at 100.
        QCOMPARE(occupancyPercent(9, 11), 82);
        QCOMPARE(occupancyPercent(1, 2), 50);
        QCOMPARE(occupancyPercent(3, 0), 0);
        QCOMPARE(occupancyPercent(5, 4), 100);
        QCOMPARE(thousands(50000), QStringLiteral("50,000"));
        QCOMPARE(thousands(-1234), QStringLiteral("-1,234"));
        // Rounding comes before grouping, so 999.6 gains a separator and reads 1,000.
        QCOMPARE(thousands(999.6), QStringLiteral("1,000"));
        QCOMPARE(thousands(0), QStringLiteral("0"));
        // A fixed "now" keeps the expected days independent of the day the test runs.
        const QDateTime now = QDateTime::fromString("2025-03-10T12:00:00Z", Qt::ISODate);
        // A day that has begun counts in full: 4 hours make 1 day, and the 28 hours of the next
        // case make 2. An admission date that cannot be read still gives 1.
        QCOMPARE(stayDays({{"admissionDate", "2025-03-10T08:00:00Z"}}, now), 1LL);
        QCOMPARE(stayDays({{"admissionDate", "2025-03-09T08:00:00Z"}}, now), 2LL);
        QCOMPARE(stayDays({{"admissionDate", "garbage"}}, now), 1LL);
        // For a discharged patient the count stops at the discharge: 49 hours from 1 to 3 March
        // make 3 days, although "now" is a week later.
        QCOMPARE(stayDays({{"admissionDate", "2025-03-01T08:00:00Z"},
                           {"status", "DISCHARGED"},
                           {"dischargeDate", "2025-03-03T09:00:00Z"}},
                          now),
                 3LL);
        // Not discharged: counts to now even with a discharge date.
        QCOMPARE(stayDays({{"admissionDate", "2025-03-08T08:00:00Z"},
                           {"status", "ADMITTED"},
                           {"dischargeDate", "2025-03-08T09:00:00Z"}},
                          now),
                 3LL);
    }

    // Follows one ward from its creation through a bed's deletion to an admission and its
    // discharge. It needs a service without wards, and leaves Maternity East with seven free beds,
    // A1 to A7, which the next slot counts on.
    void anAdministratorsSession() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1200, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        // The tabs in their order, the current count in the label.
        QStringList tabs;
        // A tab that is not found is left out of the list, so the comparison below fails and
        // prints the labels that were there.
        for (int i = 0; i < 5; ++i)
            if (auto* b = screen.findChild<QAbstractButton*>(QStringLiteral("webTab%1").arg(i)))
                tabs << b->text();
        // In a button's text "&&" stands for one visible ampersand; a single one would mark a
        // shortcut key.
        QCOMPARE(tabs, QStringList({"Dashboard", "Wards && Beds", "Current Admissions (0)",
                                    "Past Admissions", "Incoming transfers"}));
        openTab(&screen, 1);
        QTRY_VERIFY(shows(&screen, "No wards configured. Add a ward to get started."));

        // A ward with eight generated beds.
        auto adding = screen._newWard();
        // The dialog is looked up once, without retrying, so _newWard has to open it before it
        // hands back its task. The task is kept and waited for after OK.
        QDialog* dialog = visibleDialog("kitDialog");
        QVERIFY(dialog);
        QVERIFY(!buttonNamed(dialog, "dialogOk")->isEnabled());
        QTest::keyClicks(dialog->findChild<QLineEdit*>("wardName"), "Maternity East");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("wardRate"), "50000");
        auto* count = dialog->findChild<QLineEdit*>("bedCount");
        // Selecting the text first makes the typed 8 replace what the field holds; otherwise the
        // digit would be added to it.
        count->selectAll();
        QTest::keyClicks(count, "8");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("bedPrefix"), "A");
        // No start was typed here, so the codes begin at A1 from the form's own starting value.
        QTRY_COMPARE(dialog->findChild<QLabel*>("bedPreview")->text(),
                     QStringLiteral("Will create 8 beds: A1, A2, A3, A4, A5, A6 … A8"));
        QTRY_VERIFY(buttonNamed(dialog, "dialogOk")->isEnabled());
        clickOn(buttonNamed(dialog, "dialogOk"));
        QVERIFY(syncWait(finished(std::move(adding))));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Ward created"));
        QTRY_VERIFY(shows(&screen, "8 beds · UGX 50,000/day"));

        QTRY_VERIFY(screen.findChild<QWidget*>("ward:Maternity East"));
        clickOn(screen.findChild<QWidget*>("ward:Maternity East"));
        QTRY_VERIFY(screen.findChild<QWidget*>("bed:A8"));
        QTRY_VERIFY(shows(&screen, "Maternity East — Beds"));
        // The card's edit and delete are icon buttons, named by their tooltips.
        for (const auto& [name, tip] :
             QList<QPair<QString, QString>>{{"editWard:Maternity East", "Edit ward"},
                                            {"deleteWard:Maternity East", "Delete ward"}}) {
            auto* b = screen.findChild<QAbstractButton*>(name);
            QVERIFY2(b && b->text().isEmpty() && b->toolTip() == tip, qPrintable(name));
        }

        // A patient admitted into A1 through the service: the bed turns occupied here.
        const Json ward = screen._wards.first();
        // The patient and the admission are made behind the screen's back, so nothing on it
        // changes until Refresh is pressed.
        const Json patient =
            _s.request("POST", "/api/patients", {{"firstName", "Amina"}, {"lastName", "Nalule"}});
        // The first bed of this reply is taken to be A1, the tile checked below, so the test leans
        // on the order in which the service lists beds.
        const Json beds =
            _s.request("GET", "/api/wards/" + QString::fromStdString(ward["id"]) + "/beds")["data"];
        const Json adm = _s.request("POST", "/api/admissions",
                                    {{"patientId", patient["id"]},
                                     {"wardId", ward["id"]},
                                     {"bedId", beds[0]["id"]},
                                     {"diagnosis", "Pre-eclampsia"}});
        TRY_CLICK(&screen, "refresh");
        // The tiles are rebuilt by the refresh: look the tile up on every try.
        const auto bedStatus = [&] {
            // Halfway through a rebuild the tile or its label may be missing. An empty string is
            // returned then, so the comparison is tried again instead of following a null pointer.
            auto* tile = screen.findChild<QWidget*>("bed:A1");
            auto* l = tile ? tile->findChild<QLabel*>("bedStatus") : nullptr;
            return l ? l->text() : QString();
        };
        QTRY_COMPARE(bedStatus(), QStringLiteral("OCCUPIED"));
        // The occupied bed's delete is grey and does nothing; a free bed's is red.
        QTRY_VERIFY(screen.findChild<QPushButton*>("deleteBed:A1"));
        QVERIFY(!screen.findChild<QPushButton*>("deleteBed:A1")->isEnabled());
        QTRY_VERIFY(canClick(&screen, "deleteBed:A8"));
        // A free bed goes only after the question is answered.
        TRY_CLICK(&screen, "deleteBed:A8");
        QDialog* question = nullptr;
        // The assignment stands inside the retried condition, so the pointer is fetched anew on
        // each try and is set once the dialog is up. The extra parentheses show that an assignment
        // is meant.
        QTRY_VERIFY((question = visibleDialog("kitDialog")));
        QCOMPARE(question->findChild<QLabel*>("deleteBedQuestion")->text(),
                 QStringLiteral("Delete this bed? This cannot be undone."));
        clickOn(buttonNamed(question, "dialogCancel"));
        QTRY_VERIFY(!visibleDialog("kitDialog"));
        // The service is asked, not the screen: after Cancel all eight beds must still be stored.
        QCOMPARE(
            _s.request("GET", "/api/wards/" + QString::fromStdString(ward["id"]) + "/beds")["data"]
                .size(),
            8u);
        TRY_CLICK(&screen, "deleteBed:A8");
        QTRY_VERIFY((question = visibleDialog("kitDialog")));
        clickOn(buttonNamed(question, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Bed deleted"));
        QTRY_VERIFY(!screen.findChild<QWidget*>("bed:A8"));

        // Dashboard: the figures and the ward's bar.
        TRY_CLICK(&screen, "refresh");
        openTab(&screen, 0);
        // Eight beds less the deleted A8 leave 7, and 1 of 7 is 14.3 percent, shown as 14. The
        // loading flag is part of the condition so that figures from before the refresh are not
        // accepted.
        QTRY_VERIFY(!screen._dashLoading && shows(&screen, "1 / 7 occupied (14%)"));
        QVERIFY(shows(&screen, "6 available"));
        QVERIFY(shows(&screen, "Current Patients (1)"));
        QVERIFY(listShows(&screen, "dashboardCurrent", "Amina Nalule"));
        QVERIFY(listShows(&screen, "dashboardCurrent", "Pre-eclampsia"));
        bool barFound = false;
        // The page may hold more than one bar, so it is enough that one of them stands at 14.
        for (auto* b : screen.findChildren<QProgressBar*>("occupancyBar"))
            barFound = barFound || b->value() == 14;
        QVERIFY(barFound);

        // A patient of the dashboard opens the admission.
        QTRY_VERIFY(rowShown(&screen, "dashboardCurrent", 0));
        QVERIFY(tapRow(&screen, "dashboardCurrent", 0));
        QTRY_VERIFY(shows(&screen, "Admission Details"));
        // The tabs are hidden while an admission is open, so the page must go back before another
        // tab can be opened.
        TRY_CLICK(&screen, "admissionBack");

        // Current list with the ward, the status and the running charges.
        openTab(&screen, 2);
        // A stay of a few moments counts as 1 day, so the running charge equals the daily rate of
        // 50,000.
        QTRY_VERIFY(listShows(&screen, "currentAdmissions", "1 day · UGX 50,000 @ 50,000/day"));
        QVERIFY(listShows(&screen, "currentAdmissions", "Ward: Maternity East · Bed A1"));
        {
            auto* view = screen.findChild<ListView*>("currentAdmissions");
            const QList<TableCell> cells = view->recordModel()->cells(0);
            // Cell 5 of a row holds the status, in display form and drawn as a badge, not as the
            // ADMITTED of the service.
            QCOMPARE(cells[5].text, QStringLiteral("Admitted"));
            QVERIFY(cells[5].badge);
        }
        _s.request("PATCH", "/api/admissions/" + QString::fromStdString(adm["id"]),
                   {{"status", "DISCHARGED"}});
        TRY_CLICK(&screen, "refresh");
        QTRY_VERIFY(shows(&screen, "No current admissions"));
        // Past list: found on its first opening, with its count, searched, then cleared.
        openTab(&screen, 3);
        QTRY_VERIFY(listShows(&screen, "pastAdmissions", "Amina Nalule"));
        QVERIFY(shows(&screen, "1 past admission found"));
        QVERIFY(listShows(&screen, "pastAdmissions", "Stay: 1 day"));
        // Clear is offered only while a filter is set, so it must be absent on the first,
        // unfiltered list.
        QTRY_VERIFY(!screen.findChild<QWidget*>("pastClear"));
        QTest::keyClicks(screen.findChild<QLineEdit*>("pastSearch"), "nobody-like-this");
        QTest::keyClick(screen.findChild<QLineEdit*>("pastSearch"), Qt::Key_Return);
        QTRY_VERIFY(shows(&screen, "No discharged patients found for the selected filters."));
        auto* search = screen.findChild<QLineEdit*>("pastSearch");
        search->selectAll();
        // The word is found in the diagnosis, Pre-eclampsia; the patient's name does not contain
        // it.
        QTest::keyClicks(search, "eclampsia");
        // The date is set on the field directly, without the calendar. The stay began and ended
        // during this run, so a range starting today still holds it.
        screen._pastFrom.setText(QDate::currentDate().toString(Qt::ISODate));
        TRY_CLICK(&screen, "pastGo");
        QTRY_VERIFY(listShows(&screen, "pastAdmissions", "Amina Nalule"));
        QTRY_COMPARE(qobject_cast<QAbstractButton*>(screen.findChild<QWidget*>("pastFrom"))->text(),
                     dayDate(QDate::currentDate()));
        TRY_CLICK(&screen, "pastClear");
        QTRY_VERIFY(!screen.findChild<QWidget*>("pastClear") && !screen._pastLoading);
        QTRY_COMPARE(qobject_cast<QAbstractButton*>(screen.findChild<QWidget*>("pastFrom"))->text(),
                     QStringLiteral("dd/mm/yyyy"));
        QCOMPARE(screen._past.size(), 1);
    }

    // Admits, refuses, transfers and discharges one patient through the dialogs. It starts from
    // the seven free beds of the slot before and ends with all of them free again.
    void admittingThroughTheDialog() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1200, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        const QString wardId = js(screen._wards.first(), "id");

        auto admitting = screen._admit();
        QDialog* dialog = visibleDialog("kitDialog");
        QVERIFY(dialog);
        // OK can be pressed on an empty form: the refusal is written in the dialog, which stays
        // open for the steps below.
        clickOn(buttonNamed(dialog, "dialogOk"));
        QTRY_COMPARE(dialog->findChild<QLabel*>("dialogError")->text(),
                     QStringLiteral("Error: Select patient, ward and bed"));
        // One character asks nothing; the second one searches by itself.
        QTest::keyClicks(dialog->findChild<QLineEdit*>("admitSearch"), "A");
        // That nothing happens cannot be waited for, so a fixed pause gives an unwanted search
        // time to show itself before the check.
        QTest::qWait(150);
        QVERIFY(screen._admFound.isEmpty());
        QTest::keyClicks(dialog->findChild<QLineEdit*>("admitSearch"), "m");
        QTRY_VERIFY(!screen._admFound.isEmpty());
        // Going back to one character drops the matches as well, so no list from the longer text
        // is left to choose from.
        QTest::keyClick(dialog->findChild<QLineEdit*>("admitSearch"), Qt::Key_Backspace);
        QTRY_VERIFY(screen._admFound.isEmpty());
        QTest::keyClicks(dialog->findChild<QLineEdit*>("admitSearch"), "mina");
        // The matches are a bordered list of at most 130 px; a tap takes the patient's name
        // into the field and closes the list.
        QTRY_VERIFY(dialog->findChild<QFrame*>("admitResults"));
        QVERIFY(dialog->findChild<QFrame*>("admitResults")->height() <= 130);
        // The bed picker does not exist until a ward is chosen.
        QTRY_VERIFY(!dialog->findChild<QComboBox*>("admitBed"));
        // This is a copy, because choosing the match empties _admFound while its names and id are
        // still needed below.
        const Json amina = screen._admFound.first();
        TRY_CLICK(dialog, "admitResult:" + js(amina, "id"));
        QTRY_VERIFY(!dialog->findChild<QFrame*>("admitResults"));
        QCOMPARE(dialog->findChild<QLineEdit*>("admitSearch")->text(),
                 js(amina, "firstName") + " " + js(amina, "lastName"));
        QCOMPARE(screen._admPatient, js(amina, "id"));
        QTest::qWait(150); // no search went out for the name put in the field
        QVERIFY(screen._admFound.isEmpty());
        QVERIFY(choose(dialog, "admitWard", wardId));
        // Choosing the ward copies its daily rate into the form.
        QTRY_COMPARE(dialog->findChild<QLineEdit*>("admitRate")->text(), QStringLiteral("50000"));
        QTRY_VERIFY(screen._admBeds.size() == 7); // A1 free again, A8 gone
        QString a2;
        // The bed is found by its number, and its id is what the picker takes.
        for (const Json& b : screen._admBeds)
            if (js(b, "bedNumber") == "A2")
                a2 = js(b, "id");
        QVERIFY(choose(dialog, "admitBed", a2));
        clickOn(buttonNamed(dialog, "dialogOk"));
        QVERIFY(syncWait(finished(std::move(admitting))));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Patient admitted"));
        QTRY_COMPARE(screen._admissions.size(), 1);
        QCOMPARE(js(screen._admissions.first(), "bedNumber"), QStringLiteral("A2"));

        // The same patient again: refused, the dialog keeps the choices.
        auto again = screen._admit();
        dialog = visibleDialog("kitDialog");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("admitSearch"), "Amina");
        TRY_CLICK(dialog, "admitFind");
        QTRY_VERIFY(!screen._admFound.isEmpty());
        TRY_CLICK(dialog, "admitResult:" + js(screen._admFound.first(), "id"));
        QVERIFY(choose(dialog, "admitWard", wardId));
        QTRY_VERIFY(!screen._admBeds.isEmpty());
        // Which free bed is taken does not matter, since it is the patient who is refused.
        QVERIFY(choose(dialog, "admitBed", js(screen._admBeds.first(), "id")));
        clickOn(buttonNamed(dialog, "dialogOk"));
        QTRY_COMPARE(dialog->findChild<QLabel*>("dialogError")->text(),
                     QStringLiteral("Error: This patient is already admitted."));
        QCOMPARE(dialog->findChild<QLineEdit*>("admitSearch")->text(),
                 js(amina, "firstName") + " " + js(amina, "lastName"));
        clickOn(buttonNamed(dialog, "dialogCancel"));
        // Cancel ends the task too, so waiting for it succeeds although nobody was admitted.
        QVERIFY(syncWait(finished(std::move(again))));

        // The admission page: facts and charges, then a transfer to A3 and a discharge.
        openTab(&screen, 2);
        QTRY_VERIFY(rowShown(&screen, "currentAdmissions", 0));
        QVERIFY(tapRow(&screen, "currentAdmissions", 0));
        QTRY_VERIFY(shows(&screen, "Running Ward Charges"));
        QVERIFY(shows(&screen, "Bed: A2"));
        // The admission's page stands in for the header, Refresh, Admit Patient and the tabs.
        QTRY_VERIFY(canClick(&screen, "admissionBack"));
        QVERIFY(!shownTab(&screen, 0));
        QVERIFY(!canClick(&screen, "refresh"));
        QVERIFY(!canClick(&screen, "admitPatientButton"));
        QTRY_COMPARE(screen.findChild<QLabel*>("runningCharges")->text(),
                     QStringLiteral("UGX 50,000"));
        auto moving = screen._transfer();
        dialog = visibleDialog("kitDialog");
        // OK stays off here until a choice is made, unlike in the admit dialog, which accepts the
        // press and answers with an error.
        QVERIFY(!buttonNamed(dialog, "dialogOk")->isEnabled());
        QVERIFY(choose(dialog, "transferWard", wardId));
        // Of the seven beds A2 is taken by the patient being moved, so six are on offer.
        QTRY_VERIFY(screen._trBeds.size() == 6);
        QString a3;
        for (const Json& b : screen._trBeds)
            if (js(b, "bedNumber") == "A3")
                a3 = js(b, "id");
        QVERIFY(choose(dialog, "transferBed", a3));
        clickOn(buttonNamed(dialog, "dialogOk"));
        QVERIFY(syncWait(finished(std::move(moving))));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Patient transferred"));
        QTRY_COMPARE(js(screen._admissions.first(), "bedNumber"), QStringLiteral("A3"));
        // A finished transfer closes the admission's page, which is why the row is tapped again
        // below.
        QVERIFY(!screen._open);

        QTRY_VERIFY(rowShown(&screen, "currentAdmissions", 0));
        QVERIFY(tapRow(&screen, "currentAdmissions", 0));
        QTRY_VERIFY(shows(&screen, "Bed: A3"));
        auto leaving = screen._discharge();
        dialog = visibleDialog("kitDialog");
        // The summary box: the stay counted to now and the ward charges it makes.
        QVERIFY(dialog->findChild<QLabel*>("dischargeStay")->text().endsWith("Stay: 1 day"));
        QCOMPARE(dialog->findChild<QLabel*>("dischargeCharges")->text(),
                 QStringLiteral("Ward charges: UGX 50,000 (1 × 50,000/day)"));
        QCOMPARE(buttonNamed(dialog, "dialogOk")->text(), QStringLiteral("Confirm Discharge"));
        QTest::keyClicks(dialog->findChild<QPlainTextEdit*>("dischargeSummary"), "Recovered");
        clickOn(buttonNamed(dialog, "dialogOk"));
        QVERIFY(syncWait(finished(std::move(leaving))));
        // The ward has a rate, so the stay's invoice is raised with the discharge.
        QTRY_VERIFY(
            toastShown(&screen).startsWith(QStringLiteral("Patient discharged. Invoice INV-")));
        QTRY_VERIFY(screen._admissions.isEmpty());
        const Json beds = _s.request("GET", "/api/wards/" + wardId + "/beds")["data"];
        // Every bed has to be free, which covers both A3, left by the discharge, and A2, left by
        // the transfer.
        for (const auto& b : beds)
            QCOMPARE(b["status"], "AVAILABLE");
    }

    void refreshRunsOnceAndOnlyReloadsItsTab() {
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1200, 700);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        openTab(&screen, 1);
        // Plants a value that no reply contains. It lasts only as long as the dashboard is not
        // loaded again, so it shows whether a refresh touched that tab.
        screen._dash = Json{{"marker", 1}};
        TRY_CLICK(&screen, "refresh");
        // While it runs the button is off, so a second press starts nothing.
        QVERIFY(screen._refreshing);
        QVERIFY(!canClick(&screen, "refresh"));
        QTRY_VERIFY(!screen._refreshing);
        QTRY_VERIFY(canClick(&screen, "refresh"));
        // From another tab, the dashboard is left as it was.
        QCOMPARE(screen._dash.value("marker", 0), 1);
        openTab(&screen, 0);
        // Opening the dashboard does load it, and the reply replaces the planted value.
        QTRY_VERIFY(!screen._dash.contains("marker"));
    }

    // Changes the ward's total from 7 to 9, then to 1, then to 0, with its first bed occupied
    // throughout. The ward is left with that single bed, renamed, which the nurse's slot looks
    // for.
    void editingAWardUpAndDown() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        const Json ward = screen._wards.first();
        const QString wardId = js(ward, "id");
        // Each call asks the service again, so the checks see what was stored and not what the
        // screen remembers.
        auto bedList = [&] { return _s.request("GET", "/api/wards/" + wardId + "/beds")["data"]; };
        const Json patient =
            _s.request("POST", "/api/patients", {{"firstName", "Irene"}, {"lastName", "Kato"}});
        _s.request(
            "POST", "/api/admissions",
            {{"patientId", patient["id"]}, {"wardId", ward["id"]}, {"bedId", bedList()[0]["id"]}});
        TRY_CLICK(&screen, "refresh");
        QTRY_VERIFY(!screen._admissions.isEmpty());

        // One edit: the total typed, the line the dialog shows for it, and the beds the service
        // holds after OK.
        struct Step {
            QString typed;
            QString line;
            std::size_t beds;
        };
        // From 7 beds, 9 adds 2; from 9, a total of 1 removes 8. With 0 typed the line speaks of 1
        // bed, the difference of the totals, but the count stays at 1 because the occupied bed is
        // kept.
        const QList<Step> steps = {{"9", "+2 beds will be added", 9},
                                   {"1", "8 available beds will be removed", 1},
                                   {"0", "1 available bed will be removed", 1}};
        for (const Step& step : steps) {
            auto editing = screen._editWard(screen._wards.first());
            QDialog* dialog = visibleDialog("kitDialog");
            auto* total = dialog->findChild<QLineEdit*>("wardTotal");
            total->selectAll();
            QTest::keyClicks(total, "x");
            QTRY_VERIFY(!buttonNamed(dialog, "dialogOk")->isEnabled());
            // The field is looked up again after the first typing, so a redraw of the form in
            // between does not leave an old pointer in use.
            total = dialog->findChild<QLineEdit*>("wardTotal");
            total->selectAll();
            QTest::keyClicks(total, step.typed);
            QTRY_COMPARE(dialog->findChild<QLabel*>("wardTotalLine")->text(), step.line);
            clickOn(buttonNamed(dialog, "dialogOk"));
            QVERIFY(syncWait(finished(std::move(editing))));
            QCOMPARE(bedList().size(), step.beds);
            // The screen reads its wards again after the save, so its total is waited for. The
            // next round depends on this, as it opens the dialog with the ward taken from that
            // list.
            QTRY_COMPARE(static_cast<std::size_t>(jn(jv(screen._wards.first(), "totalBeds"))),
                         step.beds);
        }
        QCOMPARE(bedList()[0]["status"], "OCCUPIED");

        // The occupied bed's edit renames it and sends no status.
        screen._selectedWard = screen._wards.first();
        // Loads the beds without opening the ward on the page, and waits, because the next line
        // takes the first of them.
        syncWait(finished(screen._loadBeds(wardId)));
        auto editing = screen._editBed(screen._beds.first());
        QDialog* dialog = visibleDialog("kitDialog");
        // An occupied bed has its status as plain text in place of a picker, so it cannot be set
        // free by an edit.
        QVERIFY(!dialog->findChild<QComboBox*>("bedStatusPick"));
        QCOMPARE(dialog->findChild<QLabel*>("bedStatusFixed")->text(), QStringLiteral("OCCUPIED"));
        auto* number = dialog->findChild<QLineEdit*>("bedNumber");
        number->selectAll();
        QTest::keyClicks(number, "A1-window");
        clickOn(buttonNamed(dialog, "dialogOk"));
        QVERIFY(syncWait(finished(std::move(editing))));
        QCOMPARE(bedList()[0]["bedNumber"], "A1-window");
        QCOMPARE(bedList()[0]["status"], "OCCUPIED");

        // A ward with an occupied bed cannot be deleted; the refusal is shown in the dialog.
        auto deleting = screen._deleteWard(screen._wards.first());
        dialog = visibleDialog("kitDialog");
        clickOn(buttonNamed(dialog, "dialogOk"));
        QTRY_VERIFY(dialog->findChild<QLabel*>("dialogError")
                        ->text()
                        .startsWith("Error: This ward has occupied"));
        clickOn(buttonNamed(dialog, "dialogCancel"));
        QVERIFY(syncWait(finished(std::move(deleting))));
        QCOMPARE(bedList().size(), 1u);
    }

    // Checks which beds a smaller total may take away: not the occupied one, nor the reserved one
    // with a holdId. Reserved without a hold, under maintenance and available beds may all go.
    void removableBedsSkipOccupiedAndHeld() {
        const JsonList beds = {Json{{"id", "1"}, {"status", "OCCUPIED"}},
                               Json{{"id", "2"}, {"status", "RESERVED"}, {"holdId", "h"}},
                               Json{{"id", "3"}, {"status", "RESERVED"}},
                               Json{{"id", "4"}, {"status", "MAINTENANCE"}},
                               Json{{"id", "5"}, {"status", "AVAILABLE"}}};
        QStringList ids;
        // Two are asked for, and the first two that qualify in list order come back, 3 and 4.
        // Asking for 10 gives the three there are.
        for (const Json& b : removableBeds(beds, 2))
            ids << js(b, "id");
        QCOMPARE(ids, QStringList({"3", "4"}));
        QCOMPARE(removableBeds(beds, 10).size(), 3);
        QCOMPARE(wardTotal("12"), std::optional<int>(12));
        // Zero is a valid total, while "-1" and "2.5" give no value at all, unlike bedCount, which
        // turns bad text into 0.
        QCOMPARE(wardTotal("0"), std::optional<int>(0));
        QCOMPARE(wardTotal("-1"), std::nullopt);
        QCOMPARE(wardTotal("2.5"), std::nullopt);
    }

    void aNurseSeesNoWardControls() {
        KitSandbox sandbox;
        const QString nurse = _s.signIn(QStringLiteral("NURSE"));
        QVERIFY(!nurse.isEmpty());
        auto api = _s.api(nurse);
        InpatientScreen screen(*api, QStringLiteral("NURSE"), _s.siteId);
        screen.resize(1200, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        openTab(&screen, 1);
        QTRY_VERIFY(!screen._wards.isEmpty());
        QTRY_VERIFY(!screen.findChild<QWidget*>("addWard"));
        QTRY_VERIFY(screen.findChild<QWidget*>("ward:Maternity East"));
        clickOn(screen.findChild<QWidget*>("ward:Maternity East"));
        // The tile is awaited first, since a missing button proves nothing before the bed is
        // drawn. The same tile shows the administrator both edit and delete.
        QTRY_VERIFY(screen.findChild<QWidget*>("bed:A1-window"));
        QTRY_VERIFY(!screen.findChild<QWidget*>("deleteBed:A1-window"));
        QTRY_VERIFY(!screen.findChild<QWidget*>("editBed:A1-window"));
    }

    void theWardsPageSwitchesSites() {
        KitSandbox sandbox;
        {
            // A clinic of one site opens on it: there is nothing to choose.
            auto api = _s.api(_s.adminToken);
            // This part has to come before the second site is created, because the page opens on a
            // site by itself only while there is just one.
            WardsScreen single(*api, QStringLiteral("ORG_ADMIN"));
            single.show();
            QTRY_VERIFY(single._page);
            QCOMPARE(single._page->_siteId, _s.siteId);
            QCOMPARE(single.findChild<QComboBox*>("wardsSite")->currentData().toString(),
                     _s.siteId);
        }
        const Json other =
            _s.request("POST", "/api/sites",
                       {{"name", "Annex"}, {"code", "ANX"}, {"siteType", "MAIN_HOSPITAL"}});
        // The two sites have wards of different names, so the ward shown tells which site the page
        // is on.
        _s.request("POST", "/api/wards",
                   {{"name", "Annex Ward"}, {"siteId", other["id"]}, {"wardType", "ICU"}});
        auto api = _s.api(_s.adminToken);
        WardsScreen screen(*api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1200, 900);
        screen.show();
        // Nothing is shown until a site is chosen.
        QTRY_VERIFY(screen.findChild<QComboBox*>("wardsSite"));
        QTRY_COMPARE(screen.findChild<QComboBox*>("wardsSite")->currentText(),
                     QStringLiteral("Select a site"));
        QVERIFY(!screen._page);
        QTRY_VERIFY(shows(&screen, "Select a site above to manage its wards and beds."));
        QVERIFY(choose(&screen, "wardsSite", _s.siteId));
        QTRY_VERIFY(screen._page && !screen._page->_loading);
        QCOMPARE(screen._page->_siteId, _s.siteId);
        QVERIFY(choose(&screen, "wardsSite", QString::fromStdString(other["id"])));
        // For a moment after the choice the old page may still be there or none at all, so the
        // pointer, the site and the end of loading are tested together, in that order.
        QTRY_VERIFY(screen._page && screen._page->_siteId == QString::fromStdString(other["id"]) &&
                    !screen._page->_loading);
        openTab(screen._page, 1);
        QTRY_VERIFY(labelTexts(screen._page).contains("Annex Ward"));
        QVERIFY(!labelTexts(screen._page).contains("Maternity East"));
        // The entry "Select a site" carries an empty value, and choosing it takes the page away
        // again.
        QVERIFY(choose(&screen, "wardsSite", QString()));
        QTRY_VERIFY(!screen._page);
        QTRY_VERIFY(shows(&screen, "Select a site above to manage its wards and beds."));
    }

    // A cashier is refused the dashboard. Loading must still come to an end, with the refusal kept
    // in _error and a sentence in place of the figures.
    void aRefusedDashboardIsSaid() {
        KitSandbox sandbox;
        const QString cashier = _s.signIn(QStringLiteral("CASHIER"));
        QVERIFY(!cashier.isEmpty());
        auto api = _s.api(cashier);
        InpatientScreen screen(*api, QStringLiteral("CASHIER"), _s.siteId);
        screen.resize(1200, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        QTRY_VERIFY(!screen._dashLoading);
        QVERIFY(screen._error && !screen._error->isEmpty());
        QTRY_VERIFY(shows(&screen, "No dashboard data available."));
    }

    void pastStaysCountWholeDays() {
        const auto stay = [](const char* from, const char* to) {
            return pastStay({{"admissionDate", from}, {"dischargeDate", to}});
        };
        QCOMPARE(stay("2025-03-01T08:00:00Z", "2025-03-01T18:00:00Z"), std::optional<long long>(1));
        // A discharge dated before the admission still counts as 1 day.
        QCOMPARE(stay("2025-03-05T08:00:00Z", "2025-03-01T08:00:00Z"), std::optional<long long>(1));
        // Three days and one hour have begun a fourth day, so the answer is 4.
        QCOMPARE(stay("2025-03-01T08:00:00Z", "2025-03-04T09:00:00Z"), std::optional<long long>(4));
        // An unreadable date gives no value here, where stayDays falls back to 1.
        QCOMPARE(stay("garbage", "2025-03-04T09:00:00Z"), std::nullopt);
    }
};

// Supplies main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestInpatientScreen)
#include "test_inpatient_screen.moc"
