// The admission page's sub-tabs driven offscreen against the real service: notes, fluid
// balance, care plans, the medication record, pre-authorisations and the imported history,
// the read-only forms of a discharged stay, and the pure rules of quantities and filters.
#include "api/desktop_api.h"
#include "kit/list_view.h"
#include "screens/inpatient/inpatient_screen.h"
#include "screens/inpatient/inpatient_ui.h"
#include "service_session.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace inpatient;

// Drives InpatientScreen with real clicks and keys against a running service, and tests its pure
// helper functions through tables of data. initTestCase starts the session and admits three
// patients, and the slots share these stays through the service. What one slot saves is there for
// the next, so the declared order matters: the checks for an empty list on Grace's stay must come
// before the slots that add to it. The page slots build their own screen, wait until _loading is
// off, open an admission and then work through its sub-tabs by widget name. Cards and dialogs are
// rebuilt as they change, so the helpers look widgets up again instead of keeping pointers.
class TestAdmissionCards : public QObject {
    Q_OBJECT

    // A label's text, empty while a redraw has it away (the card is rebuilt after each move).
    static QString statusText(QWidget* screen, const char* name) {
        // The cast of a null pointer gives null, so a missing widget and one that is no label both
        // end as an empty text, and a waiting comparison can simply try again.
        auto* l = qobject_cast<QLabel*>(screen->findChild<QWidget*>(QString::fromLatin1(name)));
        return l ? l->text() : QString();
    }

    // One session for the whole class: it holds the service's address, the tokens and the site,
    // and the slots draw their clients from it.
    ServiceSession _s;
    // The shared ward, and the stays of Grace (_adm), Henry (_gone), whom a later slot discharges,
    // and Ivy (_bare), who has no visit. They are copies from the time of admission and do not
    // follow later changes in the service.
    Json _ward, _adm, _gone, _bare;

    // Compares whole label texts and not parts of them, so blanks and counts such as "(1)" must
    // match exactly.
    static bool shows(QWidget* w, const QString& text) { return labelTexts(w).contains(text); }
    // Clicks the row of the painted list whose first cell reads the text; false if none.
    // The row of the list whose first cell reads first, or -1.
    static int rowOf(QWidget* w, const QString& list, const QString& first) {
        // A tab that has not been drawn yet has no such list; -1 then lets a waiting check try
        // again.
        auto* view = w->findChild<ListView*>(list);
        if (!view)
            return -1;
        // value(0) gives an empty cell for a row without cells, where plain indexing would run out
        // of range.
        for (int r = 0; r < view->recordModel()->rowCount(); ++r)
            if (view->recordModel()->cells(r).value(0).text == first)
                return r;
        return -1;
    }
    static bool tapRow(QWidget* w, const QString& list, const QString& first) {
        // The row is found in the record model and used as a row of the view's own model, so both
        // must number their rows alike.
        const int r = rowOf(w, list, first);
        if (r < 0)
            return false;
        auto* view = w->findChild<ListView*>(list);
        const QModelIndex i = view->model()->index(r, 0);
        // Scrolling comes first because the click needs a rectangle inside the viewport; a row out
        // of view would not be hit.
        view->scrollTo(i);
        // An item view takes its mouse events on the viewport, and visualRect is given in the
        // viewport's coordinates.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualRect(i).center());
        return true;
    }
    // Makes a patient, a bed of their own in the shared ward and, on request, an open visit, then
    // admits them. The bed number is built from the first name, as "K-Grace", so each call should
    // use a new name.
    Json admit(const std::string& first, bool withVisit) {
        Json p =
            _s.request("POST", "/api/patients", {{"firstName", first}, {"lastName", "Nabirye"}});
        Json bed =
            _s.request("POST", "/api/beds", {{"wardId", _ward["id"]}, {"bedNumber", "K-" + first}});
        // Stays a JSON null without a visit, and is sent as such; the admission then has no visit
        // linked.
        Json v = nullptr;
        if (withVisit)
            v = _s.request("POST", "/api/visits",
                           {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}})["id"];
        return _s.request("POST", "/api/admissions",
                          {{"patientId", p["id"]},
                           {"wardId", _ward["id"]},
                           {"bedId", bed["id"]},
                           {"visitId", v}});
    }
    static QDialog* dialogShown() {
        // Waits up to five seconds and gives null when no dialog came, so callers check the
        // pointer before using it. The result of the wait is dropped because the pointer says the
        // same.
        QDialog* d = nullptr;
        (void)QTest::qWaitFor([&] { return (d = visibleDialog("kitDialog")) != nullptr; }, 5000);
        return d;
    }
    static QWidget* visibleNamed(QWidget* root, const QString& name) {
        QWidget* w = nullptr;
        // Looks at the widgets of that name one by one and keeps the last visible one, since
        // during a redraw an old and a new one can exist together.
        for (QWidget* c : root->findChildren<QWidget*>(name))
            if (c->isVisible())
                w = c;
        return w;
    }
    // Types as a user does: into the focused field, which a dialog keeps across its redraws;
    // on the page (whose window may give no focus offscreen) into the field of that name.
    static void type(QWidget* root, const QString& name, const QString& text) {
        QWidget* w = nullptr;
        // A failure here leaves just this helper, with the field's name in the message; the
        // calling slot is marked as failed but goes on to its next line.
        QVERIFY2(QTest::qWaitFor([&] { return (w = visibleNamed(root, name)) != nullptr; }, 5000),
                 qPrintable(name));
        // Focus, select all and delete empty the field first, so the text replaces what was there.
        // With an empty text the loop below does not run, and the call simply clears the field.
        w->setFocus();
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w, Qt::Key_Delete);
        // Lets the redraw caused by the clearing happen before the first letter is typed.
        QCoreApplication::processEvents();
        // Types one letter at a time and finds the field again for each, because a letter can
        // cause a redraw that replaces the field. A pointer kept from the letter before could be
        // stale.
        for (const QChar ch : text) {
            QWidget* target = QApplication::focusWidget();
            if (!target || target->objectName() != name)
                (void)QTest::qWaitFor(
                    [&] { return (target = visibleNamed(root, name)) != nullptr; }, 5000);
            QVERIFY(target);
            QTest::keyClicks(target, QString(ch));
            QCoreApplication::processEvents();
        }
    }
    // The text of the label of that name now shown, empty while there is none.
    static QString labelOf(QWidget* root, const QString& name) {
        QLabel* found = nullptr;
        // A visible label replaces what was found before, a hidden one is taken just when nothing
        // was found yet. Hidden then visible gives the visible one, and so does visible then
        // hidden; if none is visible, the first hidden one's text is returned.
        for (QLabel* l : root->findChildren<QLabel*>(name))
            if (l->isVisible() || !found)
                found = l;
        return found ? found->text() : QString();
    }
    // Every text the history table paints, row by row.
    static QStringList historyTexts(QWidget* root) {
        // The table paints its cells itself and has no label for each, so shows() would not find
        // them; the texts are read from the record model.
        QStringList out;
        for (ListView* v : root->findChildren<ListView*>("historyTable"))
            for (int r = 0; r < v->recordModel()->rowCount(); ++r)
                for (const TableCell& c : v->recordModel()->cells(r))
                    out << c.text;
        return out;
    }
    static QString styleOf(QWidget* root, const QString& name) {
        QWidget* w = root->findChild<QWidget*>(name);
        // Gives an empty text without the widget, so a check for a colour fails there instead of
        // following a null pointer.
        return w ? w->styleSheet() : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the session starts, so that it is in the environment by the time the service
        // comes up. Two slots below post to a path under /api/test.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // The daily rate of 40,000 comes back in later checks: as the rate on the admission page
        // and as the ward charge on the bill.
        _ward = _s.request(
            "POST", "/api/wards",
            {{"name", "Cards"}, {"dailyRate", 40000}, {"siteId", _s.siteId.toStdString()}});
        _adm = admit("Grace", true);
        _gone = admit("Henry", true);
        // Ivy's stay has no visit, which is what the messages about a missing visit are tested
        // with.
        _bare = admit("Ivy", false);
    }

    // A man in a maternity ward is said on his admission page, from the sex on his record.
    void aPatientInAWardOfTheOtherSex() {
        // Its own ward and patient keep this slot apart from the shared stays, which have no sex
        // on record.
        const Json ward = _s.request("POST", "/api/wards",
                                     {{"name", "Maternity B"},
                                      {"wardType", "MATERNITY"},
                                      {"dailyRate", 30000},
                                      {"siteId", _s.siteId.toStdString()}});
        const Json bed =
            _s.request("POST", "/api/beds", {{"wardId", ward["id"]}, {"bedNumber", "M-1"}});
        const Json p = _s.request("POST", "/api/patients",
                                  {{"firstName", "Peter"}, {"lastName", "Okot"}, {"sex", "M"}});
        const Json a =
            _s.request("POST", "/api/admissions",
                       {{"patientId", p["id"]}, {"wardId", ward["id"]}, {"bedId", bed["id"]}});
        // The request for the admission sends no sex; the service fills gender from the patient's
        // record, and the page's sentence depends on it.
        QCOMPARE(a["gender"], Json("M"));
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1400, 900);
        screen.show();
        // The page's first load has to be over before an admission is opened by hand.
        QTRY_VERIFY(!screen._loading);
        screen._openAdmission(a);
        QTRY_COMPARE(labelOf(&screen, "otherSexWard"),
                     QStringLiteral("This patient is male and Maternity B is a ward for women. "
                                    "Move the patient to another ward or note why they stay."));
        // Opening a stay in the plain ward "Cards" on the same screen must take the sentence away
        // again, so nothing of the first stay is left.
        screen._openAdmission(_adm);
        QTRY_VERIFY(!screen.findChild<QLabel*>("otherSexWard"));
    }

    // Qt calls the slot with the _data ending first and then runs its partner once for each row,
    // with QFETCH reading the columns by name.
    void otherSexWardSentence_data() {
        QTest::addColumn<QString>("sex");
        QTest::addColumn<QString>("ward");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("said");
        QTest::newRow("man, maternity") << "M"
                                        << "Labour suite"
                                        << "MATERNITY" << true;
        QTest::newRow("woman, maternity") << "F"
                                          << "Labour suite"
                                          << "MATERNITY" << false;
        // The ward's type is GENERAL here, so the name alone must tell that it is for women. The
        // sex comes as a word, and in a later row as a small letter.
        QTest::newRow("man, female ward") << "MALE"
                                          << "Female Ward"
                                          << "GENERAL" << true;
        QTest::newRow("woman, men's ward") << "F"
                                           << "Men Surgical"
                                           << "SURGICAL" << true;
        QTest::newRow("woman, female ward") << "f"
                                            << "Female Ward"
                                            << "GENERAL" << false;
        // Without a sex on record nothing can be said, even for a ward that is clearly for one
        // sex.
        QTest::newRow("no sex known") << ""
                                      << "Female Ward"
                                      << "GENERAL" << false;
        QTest::newRow("mixed ward") << "M"
                                    << "General"
                                    << "GENERAL" << false;
        // "Malengo" begins with the letters of "Male" but does not hold it as a word, so no
        // sentence may appear for a woman there.
        QTest::newRow("a word inside another") << "F"
                                               << "Malengo"
                                               << "GENERAL" << false;
    }
    void otherSexWardSentence() {
        QFETCH(QString, sex);
        QFETCH(QString, ward);
        QFETCH(QString, type);
        QFETCH(bool, said);
        // Checks just whether there is a sentence; its wording is compared in the slot before.
        QCOMPARE(!inpatient::otherSexWard(sex, ward, type).isEmpty(), said);
    }

    // Four spellings of the same name, with and without the title, its dot and the blank, that
    // must all come out the same.
    void doctorNameIsTitledOnce_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Ouma";
        QTest::newRow("titled") << "Dr. Ouma";
        QTest::newRow("no dot") << "Dr Ouma";
        QTest::newRow("no space") << "dr.Ouma";
    }
    void doctorNameIsTitledOnce() {
        QFETCH(QString, name);
        QCOMPARE(inpatient::doctorName(name), QStringLiteral("Dr. Ouma"));
        // "Drake" starts with the letters of the title without a dot or blank after them, so it
        // keeps its whole name and gets the title in front.
        QCOMPARE(inpatient::doctorName(QStringLiteral("Drake")), QStringLiteral("Dr. Drake"));
    }

    // The expected quantity is times per day × days for things that are counted, and dose × times
    // × days for millilitres. Each row below shows one rule or one limit of that sum.
    void quantities_data() {
        QTest::addColumn<QString>("dose");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("duration");
        // The bottle size in millilitres; 0 means none is known, and the quantity is then given in
        // millilitres.
        QTest::addColumn<double>("bottle");
        QTest::addColumn<qlonglong>("qty");
        const QString tid = QStringLiteral("1×3 (TID)");
        // Three times a day for five days: 3 × 5 = 15.
        QTest::newRow("defaults") << ""
                                  << "mg" << tid << "5 days" << 0.0 << 15LL;
        // An interval in hours is turned into times per day: 24 / 4 = 6, and 6 × 3 days = 18.
        QTest::newRow("every 4 hours") << ""
                                       << "mg"
                                       << "Every 4 hours"
                                       << "3 days" << 0.0 << 18LL;
        QTest::newRow("every 6 hours") << ""
                                       << "mg"
                                       << "Every 6 hours"
                                       << "2 days" << 0.0 << 8LL;
        // A product is worked out, not read as its first or last number: 2 × 3 = 6 per day, and 6
        // × 7 = 42.
        QTest::newRow("product") << ""
                                 << "mg"
                                 << "2 x 3"
                                 << "7 days" << 0.0 << 42LL;
        // Weeks are turned into days before the sum: 3 × 14 = 42.
        QTest::newRow("times for weeks") << ""
                                         << "mg"
                                         << "3 times daily"
                                         << "2 weeks" << 0.0 << 42LL;
        // A month counts as 30 days: 2 × 30 = 60.
        QTest::newRow("bd a month") << ""
                                    << "mg"
                                    << "bd"
                                    << "1 month" << 0.0 << 60LL;
        QTest::newRow("capitals") << ""
                                  << "mg"
                                  << "QID"
                                  << "2 days" << 0.0 << 8LL;
        // The text differs from the usual one in its small letters and still gives 3 per day, so 3
        // × 2 = 6.
        QTest::newRow("not the table text") << ""
                                            << "mg"
                                            << "1×3 (tid)"
                                            << "2 days" << 0.0 << 6LL;
        // A frequency that cannot be read counts as once a day, so the ten days give 10.
        QTest::newRow("no match") << ""
                                  << "mg"
                                  << "as directed"
                                  << "10 days" << 0.0 << 10LL;
        // "food" ends in "od", but the abbreviation counts as a word of its own; once a day for 4
        // days gives 4.
        QTest::newRow("food is not od") << ""
                                        << "mg"
                                        << "with food"
                                        << "4 days" << 0.0 << 4LL;
        // Without a duration the result is 1 and not the 4 of a single day's QID. A duration of
        // zero days, in the next row, is treated the same.
        QTest::newRow("empty duration") << ""
                                        << "mg"
                                        << "QID"
                                        << "" << 0.0 << 1LL;
        QTest::newRow("zero days") << ""
                                   << "mg"
                                   << "QID"
                                   << "0 days" << 0.0 << 1LL;
        // The days are rounded before they are multiplied: 1.5 × 7 = 10.5 becomes 11, and 3 × 11 =
        // 33. Rounding at the end would give 32 from 31.5.
        QTest::newRow("weeks and a half") << ""
                                          << "mg" << tid << "1.5 weeks" << 0.0 << 33LL;
        // Half a day must not come out as nothing; the smallest quantity is 1.
        QTest::newRow("half a day") << ""
                                    << "mg"
                                    << "1×1 (OD)"
                                    << "0.5 days" << 0.0 << 1LL;
        // In millilitres the dose counts: 5 × 3 × 5 = 75.
        QTest::newRow("ml total") << "5"
                                  << "ml" << tid << "5 days" << 0.0 << 75LL;
        // The same 75 ml fit in one bottle of 100, and a part of a bottle counts as a whole one.
        QTest::newRow("one bottle") << "5"
                                    << "ml" << tid << "5 days" << 100.0 << 1LL;
        // 75 / 60 = 1.25, so two bottles are needed; rounding to the nearest would leave the
        // patient short.
        QTest::newRow("two bottles") << "5"
                                     << "ml" << tid << "5 days" << 60.0 << 2LL;
        // With no dose there is no volume to work out, so the doses are counted instead: 3 × 5 =
        // 15.
        QTest::newRow("ml without a dose") << ""
                                           << "ml" << tid << "5 days" << 0.0 << 15LL;
        // 500 is the strength of one dose in milligrams, not a number of units, and must not be
        // multiplied in.
        QTest::newRow("mg dose is not counted") << "500"
                                                << "mg" << tid << "5 days" << 0.0 << 15LL;
        // 1000 × 1000 × 5 would be 5,000,000; the result stops at 1,000,000.
        QTest::newRow("clamped") << ""
                                 << "mg"
                                 << "1000 x 1000"
                                 << "5 days" << 0.0 << 1000000LL;
        // A weekly dose is counted by weeks, 1 × 4 = 4, and not once for each of the 28 days.
        QTest::newRow("weekly for 4 weeks") << ""
                                            << "mg"
                                            << "Weekly"
                                            << "4 weeks" << 0.0 << 4LL;
        // Two doses in each of two weeks: 2 × 2 = 4.
        QTest::newRow("twice weekly 2 weeks") << ""
                                              << "mg"
                                              << "Twice weekly"
                                              << "2 weeks" << 0.0 << 4LL;
        // One dose a month for three months gives 3, not 90.
        QTest::newRow("monthly for 3 months") << ""
                                              << "mg"
                                              << "Monthly"
                                              << "3 months" << 0.0 << 3LL;
        // 1e400 is larger than a double can hold, so it counts as no dose, and the result is the
        // plain count of 15.
        QTest::newRow("unreadable dose") << "1e400"
                                         << "ml" << tid << "5 days" << 0.0 << 15LL;
        // The product goes past the range of a double and is then divided by a tiny bottle. It
        // must still end at the upper limit, because turning an infinite value into an integer has
        // no defined result.
        QTest::newRow("huge dose and bottle") << "1e308"
                                              << "ml"
                                              << "1e308 x 10"
                                              << "9 days" << 1e-300 << 1000000LL;
    }
    void quantities() {
        QFETCH(QString, dose);
        QFETCH(QString, unit);
        QFETCH(QString, frequency);
        QFETCH(QString, duration);
        QFETCH(double, bottle);
        QFETCH(qlonglong, qty);
        QCOMPARE(autoQty(dose, unit, frequency, duration, bottle), qty);
    }

    void readersAndPickers() {
        // 10.5 days are rounded up to 11, the value that the quantity for "1.5 weeks" rests on.
        QCOMPARE(durDays("1.5 weeks"), 11);
        // There is no number in front of the word, so no duration is read from it.
        QCOMPARE(durDays("weekly"), 0);
        QCOMPARE(freqPerDay("0.5 x 2"), 1.0);
        // The abbreviation is found as a word inside a longer text.
        QCOMPARE(freqPerDay("1 tab bd"), 2.0);
        JsonList rows;
        // Sixty rows match the same word, ten more than the picker gives back.
        for (int i = 0; i < 60; ++i)
            rows.append(Json{{"name", "Amoxicillin " + std::to_string(i)}});
        // A row without a name has nothing to compare and must be passed over without an error.
        rows.append(Json{{"code", "X"}});
        // Blanks around the text and its case do not matter; 60 rows match and the list stops at
        // 50.
        QCOMPARE(pickerMatches(rows, "  AMOX ").size(), 50);
        // The text may stand in the middle of a name, and just one of the sixty contains this
        // part.
        QCOMPARE(pickerMatches(rows, "cillin 59").size(), 1);
        // Blanks alone count as no search at all and give nothing, not the whole catalogue.
        QVERIFY(pickerMatches(rows, "   ").isEmpty());
        QVERIFY(pickerMatches(rows, "zz").isEmpty());
        QCOMPARE(noteParts(Json{{"notes", "IMP:CONSUMABLE"}}), QStringList({"IMP", "CONSUMABLE"}));
        // Without notes the list still has one empty part, so code that reads the first part finds
        // something there.
        QCOMPARE(noteParts(Json::object()), QStringList({""}));
        QCOMPARE(localDay(Json("2024-03-05")), QStringLiteral("2024-03-05"));
        // A text that is no date, and a null, give an empty day, which is what the filters below
        // see for an undated item.
        QCOMPARE(localDay(Json("never")), QString());
        QCOMPARE(localDay(Json(nullptr)), QString());
        // A number given as text is read too, and a half goes up: 12.5 becomes 13. What cannot be
        // read becomes 0.
        QCOMPARE(wholeOf(Json("12.5")), 13LL);
        QCOMPARE(wholeOf(Json(12.6)), 13LL);
        QCOMPARE(wholeOf(Json("abc")), 0LL);
        QCOMPARE(wholeOf(Json(nullptr)), 0LL);
    }

    // The last three columns are the results expected for three records: a dated item, an item
    // without a usable date and a theatre booking.
    void historyFilters_data() {
        QTest::addColumn<QString>("round");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("legacy");
        QTest::addColumn<bool>("item");
        QTest::addColumn<bool>("undated");
        QTest::addColumn<bool>("booking");
        QTest::newRow("none") << ""
                              << ""
                              << ""
                              << "" << true << true << true;
        // The round is trimmed and looked for as a part of the number, so 1 finds round 10. The
        // consumable has no round and drops out, while bookings are not filtered by round.
        QTest::newRow("round 1 holds 10") << " 1 "
                                          << ""
                                          << ""
                                          << "" << true << false << true;
        QTest::newRow("round 4") << "4"
                                 << ""
                                 << ""
                                 << "" << false << false << true;
        // The item of 1 February lies before the From date, and an undated item fails it as well;
        // the booking of 5 February passes.
        QTest::newRow("from after") << ""
                                    << "2024-02-02"
                                    << ""
                                    << "" << false << false << true;
        // A To date treats the undated item the other way: it stays, although both dated records
        // lie after the day and drop out.
        QTest::newRow("to before") << ""
                                   << ""
                                   << "2024-01-31"
                                   << "" << false << true << false;
        // Both ends belong to the range, and days are compared, not times: an item of 12:00 on 1
        // February passes with From and To on that day.
        QTest::newRow("the same day") << ""
                                      << "2024-02-01"
                                      << "2024-02-01"
                                      << "" << true << false << false;
        // The number is matched in part and in any case: "a-12" is found in "A-1234". The booking
        // has no such number, so this filter removes it.
        QTest::newRow("legacy any case") << ""
                                         << ""
                                         << ""
                                         << "a-12" << true << false << false;
    }
    void historyFilters() {
        QFETCH(QString, round);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, legacy);
        QFETCH(bool, item);
        QFETCH(bool, undated);
        QFETCH(bool, booking);
        // The values are filled in by position, so they must stay in the order round, from, to,
        // legacy.
        const HistoryFilter f{round, from, to, legacy};
        // The round is the third part of the notes, after "IMP" and "PRESCRIPTION".
        const Json dated = {{"notes", "IMP:PRESCRIPTION:10"},
                            {"created_at", "2024-02-01T12:00:00"},
                            {"legacy_admission_no", "A-1234"}};
        const Json none = {{"notes", "IMP:CONSUMABLE"}, {"created_at", "no date"}};
        const Json b = {{"scheduled_for", "2024-02-05T08:00:00"}};
        QCOMPARE(historyItemPasses(dated, f), item);
        QCOMPARE(historyItemPasses(none, f), undated);
        QCOMPARE(bookingPasses(b, f), booking);
    }

    // Goes the whole way from the list to the admission page, and must run before other slots add
    // notes to Grace's stay, because it expects to find none.
    void notesOfAnAdmittedPatient() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1300, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        clickOn(screen.findChild<QWidget*>("webTab2"));
        ListView* list = nullptr;
        QTRY_VERIFY((list = screen.findChild<ListView*>("currentAdmissions")));
        // Other stays were admitted before, so the row is looked up by id; it is then used as the
        // list's row, which needs the list to keep the order of _admissions.
        int row = -1;
        for (int i = 0; i < screen._admissions.size(); ++i)
            if (screen._admissions[i]["id"] == _adm["id"])
                row = i;
        QVERIFY(row >= 0);
        // Brings the row into view, because the rectangle used for the click must lie in the
        // viewport.
        list->scrollTo(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
        QTRY_VERIFY(shows(&screen, "Admission Details"));
        // The button's text keeps one "&" as written (doubled only against the shortcut mark).
        QTRY_COMPARE(
            qobject_cast<QPushButton*>(screen.findChild<QWidget*>("subTab:charges"))->text(),
            QStringLiteral("Charges && Bill"));
        QVERIFY(shows(&screen, "Nursing Notes (0)"));
        QTRY_VERIFY(shows(&screen, "No nursing notes yet"));
        QVERIFY(shows(&screen, "Daily Rate: 40,000 UGX/day"));
        // A stay that began today already counts as one day.
        QVERIFY(shows(&screen, "1 day admitted"));
        QVERIFY(shows(&screen, "Accruing daily until discharge"));

        TRY_CLICK(&screen, "action:Nursing Note");
        QDialog* d = dialogShown();
        QVERIFY(d);
        // Blanks are not a note: the button must stay off with nothing else typed.
        type(d, "noteText", "   ");
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        type(d, "noteText", " Comfortable overnight ");
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Note added"));
        QTRY_VERIFY(shows(&screen, "Nursing Notes (1)"));
        // The blanks around the text are saved and shown as typed; they are ignored just when
        // deciding whether there is a note.
        QVERIFY(shows(&screen, " Comfortable overnight "));
        // No kind of note was chosen in the dialog, so this is its start value.
        QVERIFY(shows(&screen, "General"));

        TRY_CLICK(&screen, "subTab:doctor-notes");
        QTRY_VERIFY(shows(&screen, "No doctor notes yet"));
        TRY_CLICK(&screen, "addDoctorNote");
        d = dialogShown();
        QVERIFY(d);
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        type(d, "noteText", "Fever settling");
        type(d, "notePlan", "Step down to oral");
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Doctor note saved"));
        QTRY_VERIFY(shows(&screen, "Doctor Notes (1)"));
        QVERIFY(shows(&screen, "Plan: Step down to oral"));
        // A part of the note that was left empty is not shown, not even its heading.
        QVERIFY(!shows(&screen, "Assessment: "));
        // Exactly one label may begin with "Dr. " and a name, so the author appears once with one
        // title.
        QTRY_VERIFY(labelTexts(&screen).filter(QRegularExpression("^Dr\\. .+")).size() == 1);

        // Fluid balance: the totals, the net's colours, another day.
        TRY_CLICK(&screen, "action:Monitoring");
        QTRY_VERIFY(shows(&screen, "No fluid entries for this date"));
        QTRY_COMPARE(labelOf(&screen, "fluidNet"), QStringLiteral("+0 mL"));
        // One intake and one output, so that the net is a real difference of the two.
        for (const auto& [kind, volume] :
             QList<QPair<QString, QString>>{{"INTAKE", "1500"}, {"OUTPUT", "400"}}) {
            TRY_CLICK(&screen, "addFluid");
            d = dialogShown();
            QVERIFY(d);
            QVERIFY(choose(d, "fluidType", kind));
            // The volume must be a whole number above zero: zero, a fraction and a word each keep
            // the button off.
            for (const QString bad : {"0", "12.5", "abc"}) {
                type(d, "fluidVolume", bad);
                QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
            }
            type(d, "fluidVolume", volume);
            QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
            clickOn(buttonNamed(d, "dialogOk"));
            QTRY_COMPARE(toastShown(&screen), QStringLiteral("Fluid entry recorded"));
            // The next round must not begin while this dialog is still up, or dialogShown would
            // hand back the old one.
            QTRY_VERIFY(!visibleDialog("kitDialog"));
        }
        // 1500 taken in less 400 put out, with the sign written out.
        QTRY_COMPARE(labelOf(&screen, "fluidNet"), QStringLiteral("+1100 mL"));
        QVERIFY(shows(&screen, "1500 mL"));
        QVERIFY(shows(&screen, "Urine"));
        // The box and the figure inside it have colours of their own, so both are checked; the box
        // changes again on the day without entries below.
        QVERIFY(styleOf(&screen, "fluidNetBox").contains("#FEF2F2"));
        QVERIFY(styleOf(&screen, "fluidNet").contains("#15803D"));
        Pickers::setNextDate(QDate::currentDate().addDays(-3));
        TRY_CLICK(&screen, "fluidDate");
        // Both entries belong to today, so three days back the card must be empty and its net box
        // take the other colour.
        QTRY_VERIFY(shows(&screen, "No fluid entries for this date"));
        QCOMPARE(screen._fluidDate, QDate::currentDate().addDays(-3).toString(Qt::ISODate));
        QVERIFY(styleOf(&screen, "fluidNetBox").contains("#F0FDF4"));
        screen._fluidDate = QDate::currentDate().toString(Qt::ISODate);
    }

    // Goes through three sub-tabs of Grace's stay one after the other; each begins by checking
    // that its list is still empty.
    void carePlansDosesAndPreauthorisations() {
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1300, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        screen._openAdmission(_adm);

        TRY_CLICK(&screen, "subTab:care-plans");
        QTRY_VERIFY(shows(&screen, "No care plans yet"));
        TRY_CLICK(&screen, "newPlan");
        QDialog* d = dialogShown();
        QVERIFY(d);
        type(d, "planProblem", "Pain");
        // A problem without a real goal is not enough; blanks count as empty here too.
        type(d, "planGoal", "  ");
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        type(d, "planGoal", "Comfortable at rest");
        Pickers::setNextDate(QDate(2031, 4, 9));
        TRY_CLICK(d, "planEvaluation");
        // The chosen day is shown on the picker button itself, so this wait tells that the dialog
        // has taken it.
        QTRY_VERIFY(buttonNamed(d, "planEvaluation")->text() == "09 Apr 2031");
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Care plan created"));
        QTRY_VERIFY(shows(&screen, "Nursing Care Plans (1)"));
        QVERIFY(shows(&screen, "Evaluate by: 09 Apr 2031"));
        // The interventions were left empty and must not leave a bare heading on the card.
        QVERIFY(!shows(&screen, "Interventions: "));
        TRY_CLICK(&screen, "planAchieved:Pain");
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Care plan achieved"));
        // Once a plan is achieved its status changes and the button that did it is gone, so it
        // cannot be marked twice from the page.
        QTRY_VERIFY(screen.findChild<QWidget*>("status:ACHIEVED"));
        QTRY_VERIFY(!screen.findChild<QWidget*>("planAchieved:Pain"));

        TRY_CLICK(&screen, "subTab:mar");
        QTRY_VERIFY(shows(&screen, "No medications scheduled"));
        // The drug is added with the screen already open, before the dialog that has to suggest
        // it. Its price is sent as text and shown grouped as "UGX 12,000".
        _s.request("POST", "/api/items",
                   {{"name", "Ceftriaxone"},
                    {"sku", "CEF-MAR"},
                    {"itemType", "DRUG"},
                    {"sellingPrice", "12000"}});
        // The first drug comes from the catalogue, the second is in none and is typed in full;
        // both ways must lead to a scheduled dose.
        for (const QString med : {"Ceftriaxone", "Metronidazole"}) {
            TRY_CLICK(&screen, "scheduleMed");
            d = dialogShown();
            QVERIFY(d);
            if (med == QStringLiteral("Ceftriaxone")) {
                // A catalogue drug is picked from the suggestions; its name fills the field.
                type(d, "marMedication", "Ceftr");
                QTRY_VERIFY(d->findChild<QPushButton*>("marPick:Ceftriaxone"));
                QTRY_VERIFY(d->findChild<QPushButton*>("marPick:Ceftriaxone")
                                ->text()
                                .contains("UGX 12,000"));
                clickOn(d->findChild<QPushButton*>("marPick:Ceftriaxone"));
                // The suggestions must be gone before the field is read, and the field is looked
                // up again because the pick can redraw the dialog.
                QTRY_VERIFY(!d->findChild<QPushButton*>("marPick:Ceftriaxone"));
                auto* field = d->findChild<QLineEdit*>("marMedication");
                QVERIFY(field);
                QTRY_COMPARE(field->text(), med);
            } else {
                type(d, "marMedication", med);
            }
            // The name alone does not enable the button; the dosage is still missing.
            QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
            type(d, "marDosage", "1g");
            QVERIFY(choose(d, "marRoute", "IV"));
            QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
            clickOn(buttonNamed(d, "dialogOk"));
            QTRY_COMPARE(toastShown(&screen), QStringLiteral("Medication scheduled"));
            QTRY_VERIFY(!visibleDialog("kitDialog"));
        }
        QTRY_VERIFY(shows(&screen, "Medication Administration Record (2)"));
        QTRY_VERIFY(rowOf(&screen, "marTable", "Ceftriaxone") >= 0); // tapped once, when listed
        // The buttons for a dose are looked for after its row was tapped, and their names end in
        // the drug's name.
        QVERIFY(tapRow(&screen, "marTable", "Ceftriaxone"));
        TRY_CLICK(&screen, "doseGiven:Ceftriaxone");
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Medication marked as GIVEN"));
        QTRY_VERIFY(screen.findChild<QLabel*>("givenAt"));
        QVERIFY(labelOf(&screen, "givenAt").startsWith("Given at "));
        QTRY_VERIFY(rowOf(&screen, "marTable", "Metronidazole") >= 0); // tapped once, when listed
        QVERIFY(tapRow(&screen, "marTable", "Metronidazole"));
        TRY_CLICK(&screen, "doseHeld:Metronidazole");
        QTRY_VERIFY(screen.findChild<QWidget*>("status:HELD"));
        // A dose that is held is settled: it can no longer be marked as given.
        QTRY_VERIFY(!screen.findChild<QWidget*>("doseGiven:Metronidazole"));

        TRY_CLICK(&screen, "subTab:preauth");
        QTRY_VERIFY(shows(&screen, "No pre-authorisation recorded for this admission."));
        QTRY_VERIFY(!buttonNamed(&screen, "preRecord")->isEnabled());
        for (const QString insurer : {"Kestrel", "Tamarind"}) {
            // These fields are on the page itself and not in a dialog, which is why type() can
            // fall back on the field's name when nothing has the focus.
            type(&screen, "preInsurer", insurer);
            QTRY_VERIFY(buttonNamed(&screen, "preRecord")->isEnabled());
            TRY_CLICK(&screen, "preRecord");
            QTRY_COMPARE(toastShown(&screen), QStringLiteral("Pre-authorisation requested"));
            QTRY_VERIFY(screen.findChild<QWidget*>("preStatus:" + insurer));
        }
        // The insurer field must be empty again after recording, ready for the next one.
        QTRY_COMPARE(screen._preInsurer.text(), QString());
        // The reference is typed before the approval is clicked, and is then shown with the
        // approved entry.
        type(&screen, "preRef:Kestrel", "KS-1");
        TRY_CLICK(&screen, "preApproved:Kestrel");
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Marked approved"));
        QTRY_VERIFY(shows(&screen, "Ref KS-1"));
        // An approval runs for 30 days from today. The day is taken in UTC, since the local date
        // differs from it for some hours of the day in other time zones.
        const QString until =
            "valid until " +
            QDateTime::currentDateTimeUtc().addDays(30).date().toString(Qt::ISODate);
        QVERIFY(shows(&screen, until));
        TRY_CLICK(&screen, "preMarkexpired:Kestrel");
        // The label is away for a moment during the redraw; statusText gives an empty text then,
        // and the comparison tries again.
        QTRY_COMPARE(statusText(&screen, "preStatus:Kestrel"), QStringLiteral("EXPIRED"));
        TRY_CLICK(&screen, "preDeclined:Tamarind");
        QTRY_COMPARE(statusText(&screen, "preStatus:Tamarind"), QStringLiteral("DECLINED"));
        // Declined entries offer no step to expired, unlike the approved one above.
        QTRY_VERIFY(!screen.findChild<QWidget*>("preMarkexpired:Tamarind"));
    }

    void importedHistoryWithItsFilters() {
        // Two items and two bookings that differ where it counts: just the first item has a round,
        // a price and an old admission number, and just the first booking has a procedure name.
        _s.request("POST", "/api/test/inpatient/history",
                   {{"admissionId", _adm["id"]},
                    {"legacyAdmissionNo", "A-1234"},
                    {"items",
                     {{{"drugName", "Ceftriaxone"},
                       {"quantity", 2},
                       {"unitPrice", 5000},
                       {"status", "DISPENSED"},
                       {"notes", "IMP:PRESCRIPTION:10"},
                       {"createdAt", "2024-02-01T12:00:00"},
                       {"legacyAdmissionNo", "A-1234"}},
                      {{"drugName", "Gauze"},
                       {"quantity", 4},
                       {"status", "PENDING"},
                       {"notes", "IMP:CONSUMABLE"},
                       {"createdAt", "2024-03-01T12:00:00"}}}},
                    {"theatreBookings",
                     {{{"procedureName", "Laparotomy"},
                       {"theatreName", "Main"},
                       {"scheduledFor", "2024-02-01T08:00:00"},
                       {"status", "COMPLETED"}},
                      {{"theatreName", "Minor"},
                       {"scheduledFor", "2024-03-02T08:00:00"},
                       {"status", "IN_PROGRESS"}}}}});
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1400, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        screen._openAdmission(_adm);
        TRY_CLICK(&screen, "subTab:ipd-history");
        QTRY_VERIFY(screen.findChild<QWidget*>("historyTable"));
        QTRY_COMPARE(labelOf(&screen, "historyTitle"),
                     QStringLiteral("Clinical Timeline — Admission No: A-1234"));
        // The page shows the first eight characters of the admission's id in capitals.
        QTRY_VERIFY(screen.findChild<QLabel*>("historyInternal")
                        ->text()
                        .contains(QString::fromStdString(_adm["id"]).left(8).toUpper()));
        QTRY_VERIFY(shows(&screen, "Legacy Adm No"));
        // The kind is taken from the notes: "IMP:CONSUMABLE" is shown as a word in plain writing.
        QTRY_VERIFY(historyTexts(&screen).contains("Consumable"));
        // This text stands in for the procedure name that the second booking does not have.
        QTRY_VERIFY(shows(&screen, "Imported Procedure"));
        QTRY_VERIFY(historyTexts(&screen).contains("5,000"));
        QTRY_VERIFY(historyTexts(&screen).contains("A-1234"));
        QTRY_COMPARE(labelOf(&screen, "theatreTitle"),
                     QStringLiteral("Theatre / Procedure Bookings (2)"));

        // Round 1 matches the 10 of the first item; the gauze has no round, so one of two is left.
        type(&screen, "histRound", "1");
        QTRY_COMPARE(labelOf(&screen, "historyCount"), QStringLiteral("1 of 2 items"));
        // The round does not touch the bookings, so their note says nothing of filters here.
        QCOMPARE(labelOf(&screen, "theatreNote"),
                 QStringLiteral("Procedures and theatre operations linked to this admission's "
                                "visit"));
        type(&screen, "histRound", "7");
        QTRY_VERIFY(shows(&screen, "No items match the current filters"));
        // The round has to be cleared first, or it would go on hiding items together with the next
        // filter.
        type(&screen, "histRound", "");
        type(&screen, "histLegacy", "a-12");
        // Neither booking carries an old admission number, so this filter leaves none of the two,
        // and the title now gives both counts.
        QTRY_COMPARE(labelOf(&screen, "theatreTitle"),
                     QStringLiteral("Theatre / Procedure Bookings (0 of 2)"));
        QVERIFY(shows(&screen, "No theatre bookings match the current filters"));
        QVERIFY(labelOf(&screen, "theatreNote").endsWith(" — filters applied"));
        TRY_CLICK(&screen, "histClear");
        // 15 February lies between the records: the item and booking of 1 February drop out, and
        // those of 1 and 2 March stay.
        Pickers::setNextDate(QDate(2024, 2, 15));
        TRY_CLICK(&screen, "histFrom");
        QTRY_COMPARE(labelOf(&screen, "theatreTitle"),
                     QStringLiteral("Theatre / Procedure Bookings (1 of 2)"));
        QCOMPARE(labelOf(&screen, "historyCount"), QStringLiteral("1 of 2 items"));
        TRY_CLICK(&screen, "histClear");
        // The count is shown just while a filter is set, so its absence tells that clearing has
        // removed the date as well.
        QTRY_VERIFY(!screen.findChild<QLabel*>("historyCount"));
    }

    // Prepares Henry's stay with a dose and a care plan while he is still admitted, and then
    // discharges him. The order matters, as the point is what remains possible for things that
    // were begun before.
    void aDischargedStayAndOneWithoutAVisit() {
        // A dose scheduled while in stays markable after discharge.
        _s.request(
            "POST", "/api/medication-administrations",
            {{"admissionId", _gone["id"]}, {"medicationName", "Ondansetron"}, {"dosage", "4mg"}});
        _s.request("POST", "/api/nursing-care-plans",
                   {{"admissionId", _gone["id"]}, {"problem", "Nausea"}, {"goal", "Settled"}});
        _s.request("PATCH", "/api/admissions/" + QString::fromStdString(_gone["id"]),
                   {{"status", "DISCHARGED"}});
        // Takes the first discharged stay, which is Henry's as long as no slot before this one
        // discharges anybody. The copy in _gone still says that he is admitted.
        const Json gone = _s.request("GET", "/api/admissions?status=DISCHARGED")["data"][0];
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1300, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        screen._openAdmission(gone);
        QTRY_VERIFY(shows(&screen, "Admission Details"));
        // The actions and the note about daily charges belong to a running stay; the number of
        // days remains.
        QVERIFY(!shows(&screen, "Clinical Actions"));
        QVERIFY(!shows(&screen, "Accruing daily until discharge"));
        QVERIFY(shows(&screen, "1 day admitted"));
        TRY_CLICK(&screen, "subTab:care-plans");
        QTRY_VERIFY(shows(&screen, "Nursing Care Plans (1)"));
        QTRY_VERIFY(!screen.findChild<QWidget*>("newPlan"));
        // The plan is listed but can no longer be changed.
        QTRY_VERIFY(!screen.findChild<QWidget*>("planAchieved:Nausea"));
        TRY_CLICK(&screen, "subTab:fluid");
        QTRY_VERIFY(shows(&screen, "No fluid entries for this date"));
        QTRY_VERIFY(!screen.findChild<QWidget*>("addFluid"));
        TRY_CLICK(&screen, "subTab:doctor-notes");
        // Doctor notes are the exception: they can still be added after discharge.
        QTRY_VERIFY(screen.findChild<QWidget*>("addDoctorNote"));
        TRY_CLICK(&screen, "subTab:mar");
        QTRY_VERIFY(shows(&screen, "Medication Administration Record (1)"));
        // No new dose can be scheduled, but the one scheduled earlier can still be marked as given
        // further down.
        QTRY_VERIFY(!screen.findChild<QWidget*>("scheduleMed"));
        QTRY_VERIFY(rowOf(&screen, "marTable", "Ondansetron") >= 0); // tapped once, when listed
        QVERIFY(tapRow(&screen, "marTable", "Ondansetron"));
        TRY_CLICK(&screen, "doseGiven:Ondansetron");
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Medication marked as GIVEN"));

        // Ivy's stay is opened on the same screen, so this also covers the change from one stay to
        // another.
        screen._openAdmission(_bare);
        TRY_CLICK(&screen, "subTab:doctor-notes");
        QTRY_VERIFY(shows(&screen, "No visit linked to this admission. Doctor notes require a "
                                   "linked visit."));
        QTRY_VERIFY(!screen.findChild<QWidget*>("addDoctorNote"));
        TRY_CLICK(&screen, "subTab:ipd-history");
        QTRY_VERIFY(shows(&screen, "No imported IPD medication or consumable records found for "
                                   "this admission"));
        // Without imported records the line with the internal number is not drawn.
        QTRY_VERIFY(!screen.findChild<QLabel*>("historyInternal"));
    }

    // Works as a doctor for the orders and as an administrator for the urgent flag, since the
    // service treats the two roles differently there.
    void ordersPrescriptionsAndTheUrgentFlag() {
        const QString doctor = _s.signIn(QStringLiteral("DOCTOR"));
        // The price of 1500 and the 8 units in stock below lead to the line total and the stock
        // banner that are checked later.
        const Json item = _s.request("POST", "/api/items",
                                     {{"name", "Amoxicillin 500mg"},
                                      {"sku", "AMX-500"},
                                      {"itemType", "DRUG"},
                                      {"unit", "capsule"},
                                      {"sellingPrice", 1500},
                                      {"siteId", _s.siteId.toStdString()}});
        _s.request(
            "POST", "/api/inventory",
            {{"itemId", item["id"]},
             {"batchNo", "B1"},
             {"qtyOnHand", 8},
             {"expiryDate", QDate::currentDate().addYears(1).toString(Qt::ISODate).toStdString()},
             {"siteId", _s.siteId.toStdString()}});
        // A row the pharmacy has dispensed, as an import leaves it.
        _s.request("POST", "/api/test/inpatient/history",
                   {{"admissionId", _adm["id"]},
                    {"items",
                     {{{"drugName", "Cotrimoxazole"}, {"quantity", 6}, {"status", "DISPENSED"}}}}});
        // Takes the first test the site has, whatever it is; the search text and the expected
        // labels are built from its name.
        const Json lab = _s.request("GET", "/api/lab-tests?site_id=" + _s.siteId)["data"][0];
        const Json rad =
            _s.request("GET", "/api/radiology-catalog?site_id=" + _s.siteId)["data"][0];
        const QString labName = QString::fromStdString(lab["name"]);
        const QString radName = QString::fromStdString(rad["name"]);

        KitSandbox sandbox;
        auto api = _s.api(doctor);
        InpatientScreen screen(*api, QStringLiteral("DOCTOR"), _s.siteId);
        screen.resize(1400, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        screen._openAdmission(_adm);

        TRY_CLICK(&screen, "action:Lab Order");
        QTRY_VERIFY(shows(&screen, "No lab orders yet"));
        TRY_CLICK(&screen, "newLabOrder");
        QDialog* d = dialogShown();
        QVERIFY(d);
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        type(d, "labSearch", "zzzz");
        QTRY_VERIFY(d->findChild<QLabel*>("pickerNone"));
        // Four capital letters are enough to find the test whatever its case; others may match
        // too, so the pick goes by the full name.
        type(d, "labSearch", labName.left(4).toUpper());
        TRY_CLICK(d, "pick:" + labName);
        QTRY_COMPARE(labelOf(d, "chosenLabel"), labName);
        QVERIFY(choose(d, "labPriority", "URGENT"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Lab order placed"));
        QTRY_VERIFY(shows(&screen, "Lab Orders (1)"));
        QVERIFY(shows(&screen, labName));
        QVERIFY(shows(&screen, "URGENT"));

        TRY_CLICK(&screen, "action:Radiology");
        QTRY_VERIFY(shows(&screen, "No radiology orders yet"));
        TRY_CLICK(&screen, "newRadOrder");
        d = dialogShown();
        QVERIFY(d);
        type(d, "radSearch", radName.left(3));
        TRY_CLICK(d, "pick:" + radName);
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Radiology order placed"));
        QTRY_VERIFY(shows(&screen, "Radiology Orders (1)"));

        // A prescription from the catalogue, with the stock banner and the proposed quantity.
        TRY_CLICK(&screen, "action:Prescribe Drug");
        d = dialogShown();
        QVERIFY(d);
        // The dialog starts with a quantity before a drug is chosen: 15, the same as three times a
        // day for five days.
        QCOMPARE(qobject_cast<QLineEdit*>(d->findChild<QWidget*>("rxQty"))->text(),
                 QStringLiteral("15"));
        type(d, "rxDrug", "amox");
        TRY_CLICK(d, "rxPick:Amoxicillin 500mg");
        // The eight units on hand are shown as a warning; the prescription can still be saved for
        // 12.
        QTRY_COMPARE(labelOf(d, "stockBanner"), QStringLiteral("Low stock — only 8 units"));
        type(d, "rxDose", "500");
        type(d, "rxDuration", "7 days");
        // The quantity follows the duration, 3 × 7 = 21, and the dose of 500 mg does not enter the
        // sum. The field is looked up again because the dialog redraws.
        QTRY_COMPARE(qobject_cast<QLineEdit*>(visibleNamed(d, "rxQty"))->text(),
                     QStringLiteral("21"));
        TRY_CLICK(d, "rxChip:Weekly");
        type(d, "rxDuration", "4 weeks");
        // Weekly for four weeks is four doses, as in the table of quantities.
        QTRY_COMPARE(qobject_cast<QLineEdit*>(visibleNamed(d, "rxQty"))->text(),
                     QStringLiteral("4"));
        type(d, "rxQty", "0");
        QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        // A quantity typed by hand takes the place of the proposed one, and 12 is what must be
        // saved.
        type(d, "rxQty", "12");
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Prescription added"));
        // The count is asked of the service because other rows of Grace's stay may be in the list;
        // a fixed number would depend on what ran before.
        const Json list = _s.request(
            "GET", "/api/visits/" + QString::fromStdString(_adm["visitId"]) + "/prescriptions");
        QTRY_VERIFY(
            shows(&screen, QStringLiteral("Pharmacy Prescriptions (%1)").arg(list["data"].size())));
        // 12 capsules × 1,500 = 18,000.
        QVERIFY(shows(&screen, "UGX 18,000"));
        QVERIFY(shows(&screen, "500 mg"));
        // Looks through the saved rows for this drug with its typed quantity, still waiting for
        // the pharmacy.
        bool pending = false;
        for (const auto& r : list["data"])
            pending = pending || (r["drugName"] == "Amoxicillin 500mg" &&
                                  r["status"] == "PENDING" && r["quantity"] == 12);
        QVERIFY(pending);

        // The adverse reaction of the dispensed row.
        QVERIFY(!screen.findChild<QWidget*>("adr:Amoxicillin 500mg"));
        // A reaction can be recorded for the dispensed row, while the row still pending above has
        // no such button.
        TRY_CLICK(&screen, "adr:Cotrimoxazole");
        d = dialogShown();
        QVERIFY(d);
        QCOMPARE(labelOf(d, "adrDrug"), QStringLiteral("Drug: Cotrimoxazole"));
        type(d, "adrDescription", "   ");
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        type(d, "adrDescription", " Rash on the trunk ");
        QVERIFY(choose(d, "adrSeverity", "SEVERE"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("ADR recorded"));

        // The pharmacy's rule keeps the flag from a doctor; the button is enabled again.
        TRY_CLICK(&screen, "urgentFlag");
        // The click is refused by the service, and its own sentence is shown after the page's
        // opening words.
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Failed to update urgent status: Your "
                                                         "role may not change the "
                                                         "pharmacy-urgent flag."));
        QTRY_VERIFY(buttonNamed(&screen, "urgentFlag")->isEnabled());
        // The text must not run ahead of the service: after a refusal it still offers to set the
        // flag.
        QCOMPARE(buttonNamed(&screen, "urgentFlag")->text(),
                 QStringLiteral("Mark Pharmacy Urgent"));
        {
            // An administrator's own client and screen on the same stay, while the doctor's screen
            // stays open.
            auto adminApi = _s.api(_s.adminToken);
            InpatientScreen admin(*adminApi, QStringLiteral("ORG_ADMIN"), _s.siteId);
            admin.show();
            QTRY_VERIFY(!admin._loading);
            admin._openAdmission(_adm);
            TRY_CLICK(&admin, "urgentFlag");
            QTRY_COMPARE(buttonNamed(&admin, "urgentFlag")->text(),
                         QStringLiteral("Urgent (remove)"));
            QVERIFY(Toaster::recent().contains("Marked as urgent — this prescription will jump to "
                                               "the top of the pharmacy queue."));
            // Reads the flag back from the visit, so the change is known to be saved and not just
            // shown.
            QCOMPARE(_s.request("GET", "/api/visits/" + QString::fromStdString(
                                                            _adm["visitId"]))["ipdPharmacyUrgent"],
                     true);
            // The same button removes the flag again, which also leaves Grace's visit as it was.
            TRY_CLICK(&admin, "urgentFlag");
            QTRY_COMPARE(buttonNamed(&admin, "urgentFlag")->text(),
                         QStringLiteral("Mark Pharmacy Urgent"));
        }

        // Without a visit nothing is ordered.
        screen._openAdmission(_bare);
        // The flag is kept on the visit, so without one there is no button for it.
        QVERIFY(!screen.findChild<QWidget*>("urgentFlag"));
        for (const QString tab : {"lab", "radiology", "prescriptions"}) {
            TRY_CLICK(&screen, "subTab:" + tab);
            QTRY_VERIFY(shows(&screen, "No visit linked to this admission."));
        }
        // The action is still there without a visit, but it answers with a message instead of a
        // dialog.
        TRY_CLICK(&screen, "action:Prescribe Drug");
        QTRY_COMPARE(toastShown(&screen),
                     QStringLiteral("This admission has no linked OPD visit. Ask reception to "
                                    "create or link a visit first."));
    }

    void chargesAndTheBill() {
        // A stay of its own, because this slot bills and discharges it; Grace's stay is still
        // needed as an open one later.
        const Json a = admit("Kato", true);
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.resize(1400, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        screen._openAdmission(a);
        TRY_CLICK(&screen, "subTab:charges");
        // One day of the shared ward's rate, 1 × 40,000.
        QTRY_COMPARE(labelOf(&screen, "wardCharges"),
                     QStringLiteral("1 day × UGX 40,000 = UGX 40,000"));
        // Nothing invoiced yet: the balance is drawn as what accrues, not as settled.
        QVERIFY(styleOf(&screen, "totalBalance").contains("#B45309"));
        QCOMPARE(labelOf(&screen, "accruing"),
                 QStringLiteral("UGX 40,000 accruing, not yet invoiced"));
        QVERIFY(shows(&screen, "No invoices generated yet for this admission."));
        QVERIFY(shows(&screen, "No pending charges"));
        // Without a pending charge there is no invoice to make by hand, although the ward's day is
        // already accruing.
        QVERIFY(!buttonNamed(&screen, "finalizeInvoice")->isEnabled());

        // One charge through each of the two actions; the search is given in other letters than
        // the names to show that case does not matter.
        for (const auto& [action, search, name, qty] :
             QList<std::tuple<QString, QString, QString, QString>>{
                 {"action:Procedure", "DRESS", "Wound dressing", "2"},
                 {"action:Extra Charge", "oxy", "Oxygen per day", "1"}}) {
            TRY_CLICK(&screen, action);
            QDialog* d = dialogShown();
            QVERIFY(d);
            QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
            type(d, "chargeSearch", search);
            TRY_CLICK(d, "pick:" + name);
            QTRY_VERIFY(d->findChild<QLabel*>("chosenLabel"));
            type(d, "chargeQty", qty);
            QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
            clickOn(buttonNamed(d, "dialogOk"));
            QTRY_COMPARE(toastShown(&screen), QStringLiteral("Charge added"));
            // The first dialog has to be gone before the second action, or dialogShown could
            // return it.
            QTRY_VERIFY(!visibleDialog("kitDialog"));
        }
        QTRY_COMPARE(labelOf(&screen, "pendingCount"), QStringLiteral("2 pending charges"));
        QCOMPARE(labelOf(&screen, "pendingTotal"), QStringLiteral("Pending Total: UGX 70,000"));
        // The pending 70,000 and the ward's 40,000 together make the 110,000 that accrue.
        QCOMPARE(labelOf(&screen, "accruing"),
                 QStringLiteral("UGX 110,000 accruing, not yet invoiced"));
        QVERIFY(shows(&screen, "PROCEDURE"));

        // A typed quantity the service refuses keeps the dialog with what was typed.
        TRY_CLICK(&screen, "addCharge");
        QDialog* d = dialogShown();
        QVERIFY(d);
        QVERIFY(choose(d, "chargeType", "OTHER"));
        type(d, "chargeSearch", "meal");
        TRY_CLICK(d, "pick:Special meal");
        type(d, "chargeQty", "1.5");
        // The dialog lets a fraction through; the whole number is demanded by the service, and its
        // refusal appears inside the dialog, which stays open.
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        clickOn(buttonNamed(d, "dialogOk"));
        QTRY_VERIFY(labelTexts(d).contains(
            QStringLiteral("Error: The quantity must be a whole number, 1 or more.")));
        QCOMPARE(qobject_cast<QLineEdit*>(visibleNamed(d, "chargeQty"))->text(),
                 QStringLiteral("1.5"));
        // The refused charge is given up, so it adds nothing to the pending total.
        clickOn(buttonNamed(d, "dialogCancel"));
        QTRY_VERIFY(!visibleDialog("kitDialog"));

        TRY_CLICK(&screen, "removeCharge:Oxygen per day");
        QTRY_COMPARE(toastShown(&screen), QStringLiteral("Charge removed"));
        // One charge is written without the plural ending.
        QTRY_COMPARE(labelOf(&screen, "pendingCount"), QStringLiteral("1 pending charge"));
        // The first pass makes the invoice, the second just reloads the bill. The invoice must be
        // there after both, and the single message below shows that the reload made no second one.
        for (int press = 0; press < 2; ++press) {
            TRY_CLICK(&screen, press == 0 ? "finalizeInvoice" : "billRefresh");
            QTRY_VERIFY(screen.findChild<QLabel*>("invoiceNumber"));
        }
        QTRY_VERIFY(Toaster::recent()
                        .filter(QRegularExpression("^Invoice created: INV-\\d+ — UGX 70,000$"))
                        .size() == 1);
        QTRY_VERIFY(shows(&screen, "No pending charges"));
        QTRY_COMPARE(labelOf(&screen, "totalInvoiced"), QStringLiteral("UGX 70,000"));
        // What is invoiced and not paid is drawn in another colour than what merely accrues, which
        // had #B45309 above.
        QVERIFY(styleOf(&screen, "totalBalance").contains("#DC2626"));
        QVERIFY(shows(&screen, "Wound dressing"));

        // Discharge finalises what accrued since: nothing new, so the same invoice.
        TRY_CLICK(&screen, "action:Discharge");
        d = dialogShown();
        QVERIFY(d);
        QVERIFY(d->findChild<QWidget*>("dischargeFinalize"));
        clickOn(buttonNamed(d, "dialogOk"));
        // The screen leaves the admission once the patient is discharged.
        QTRY_VERIFY(!screen._open);
        QTRY_VERIFY(Toaster::recent()
                        .filter(QRegularExpression(
                            "^Patient discharged\\. Invoice INV-\\d+ created — UGX 70,000$"))
                        .size() == 1);
        const Json bill =
            _s.request("GET", "/api/inpatients/" + QString::fromStdString(a["id"]) + "/bill");
        // Asks the service itself: discharging must reuse the invoice that exists and not add one.
        QCOMPARE(bill["invoices"].size(), 1u);

        // The discharged stay's charges are read-only.
        const Json gone =
            _s.request("GET", "/api/admissions?status=DISCHARGED&search=Kato")["data"][0];
        // The stay is read again with its new status, and searched by name because Henry is
        // discharged as well; the first copy would still open as a running stay.
        screen._openAdmission(gone);
        TRY_CLICK(&screen, "subTab:charges");
        QTRY_VERIFY(screen.findChild<QLabel*>("invoiceNumber"));
        QVERIFY(!screen.findChild<QWidget*>("addCharge"));
        QVERIFY(!screen.findChild<QWidget*>("finalizeInvoice"));
    }

    // A patient with an open visit is admitted through the dialog, and the visit must be linked
    // without the user choosing it.
    void admittingLinksTheOpenVisit() {
        const Json p =
            _s.request("POST", "/api/patients", {{"firstName", "Linus"}, {"lastName", "Visit"}});
        const Json v = _s.request("POST", "/api/visits",
                                  {{"patientId", p["id"]}, {"siteId", _s.siteId.toStdString()}});
        _s.request("POST", "/api/beds", {{"wardId", _ward["id"]}, {"bedNumber", "K-Linus"}});
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        // The admission goes on while its dialog is open, so its result is kept and waited for at
        // the end of the slot.
        auto admitting = screen._admit();
        QDialog* d = dialogShown();
        QVERIFY(d);
        type(d, "admitSearch", "Linus");
        TRY_CLICK(d, "admitFind");
        TRY_CLICK(d, "admitResult:" + QString::fromStdString(p["id"]));
        QTRY_VERIFY(d->findChild<QLabel*>("admitVisitNote"));
        QVERIFY(labelOf(d, "admitVisitNote").startsWith("Active visit detected: "));
        QVERIFY(choose(d, "admitWard", QString::fromStdString(_ward["id"])));
        // The beds are loaded after a ward is chosen, so the list must have entries before one can
        // be picked.
        QTRY_VERIFY(d->findChild<QComboBox*>("admitBed") &&
                    d->findChild<QComboBox*>("admitBed")->count() > 0);
        QComboBox* bed = d->findChild<QComboBox*>("admitBed");
        // Takes the last bed in the list by its own data; the index count - 1 is valid because the
        // wait above made sure there is at least one.
        QVERIFY(choose(d, "admitBed", bed->itemData(bed->count() - 1).toString()));
        clickOn(buttonNamed(d, "dialogOk"));
        // Waits until the whole admission is done, so the service is asked after it was saved.
        QVERIFY(syncWait(finished(std::move(admitting))));
        const Json adm =
            _s.request("GET", "/api/admissions?status=ADMITTED&search=Linus")["data"][0];
        // The visit made at the start must be the one on the admission.
        QCOMPARE(adm["visitId"], v["id"]);
    }

    void aLateReplyStaysWithItsAdmission() {
        _s.request("POST", "/api/nursing-notes",
                   {{"admissionId", _adm["id"]}, {"content", "Belongs to Grace"}});
        KitSandbox sandbox;
        auto api = _s.api(_s.adminToken);
        InpatientScreen screen(*api, QStringLiteral("ORG_ADMIN"), _s.siteId);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        screen._openAdmission(_bare);
        // Ivy's stay is open while Grace's notes are loaded, which is what happens when a reply
        // comes in after the user has moved to another stay.
        auto late = screen._loadNotes(QString::fromStdString(_adm["id"]));
        // The reply must have been handled completely before the page is looked at, or the checks
        // below would pass too early.
        QVERIFY(syncWait(finished(std::move(late))));
        QTRY_VERIFY(shows(&screen, "No nursing notes yet"));
        // Grace's note did arrive but belongs to another admission, so it must not be drawn on
        // Ivy's page.
        QVERIFY(!shows(&screen, "Belongs to Grace"));
    }

    // The changes the service refuses a role are not offered to it; its reads stay.
    void rolesSeeTheChangesTheyMayMake_data() {
        // One column for the changes in general and one for doctor notes, because a nurse may make
        // the former but not the latter.
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("changes");
        QTest::addColumn<bool>("doctorNotes");
        QTest::newRow("kitchen") << "KITCHEN_STAFF" << false << false;
        QTest::newRow("theatre assistant") << "THEATRE_ASSISTANT" << false << false;
        QTest::newRow("nurse") << "NURSE" << true << false;
        QTest::newRow("doctor") << "DOCTOR" << true << true;
    }
    void rolesSeeTheChangesTheyMayMake() {
        QFETCH(QString, role);
        QFETCH(bool, changes);
        QFETCH(bool, doctorNotes);
        // The slot runs once for each role, and static keeps the first run's stay for the others,
        // so the patient and the bed are made once.
        static const Json stay = admit("Roles", true);
        KitSandbox sandbox;
        const QString token = _s.signIn(role);
        QVERIFY(!token.isEmpty());
        auto api = _s.api(token);
        InpatientScreen screen(*api, role, _s.siteId);
        screen.resize(1300, 900);
        screen.show();
        QTRY_VERIFY(!screen._loading);
        // Compares presence with the expected value, so one line covers both roles that must see
        // the button and roles that must not.
        QTRY_COMPARE(screen.findChild<QWidget*>("admitPatientButton") != nullptr, changes);
        screen._openAdmission(stay);
        QTRY_VERIFY(shows(&screen, "Admission Details"));
        QTRY_COMPARE(screen.findChild<QWidget*>("action:Discharge") != nullptr, changes);
        QTRY_COMPARE(screen.findChild<QWidget*>("action:Nursing Note") != nullptr, changes);
        // Pairs a sub-tab with the control that changes something on it; the charges tab appears
        // twice because it has two.
        const QList<QPair<QString, QString>> cards = {
            {"doctor-notes", "addDoctorNote"}, {"fluid", "addFluid"},
            {"care-plans", "newPlan"},         {"mar", "scheduleMed"},
            {"charges", "addCharge"},          {"charges", "finalizeInvoice"},
            {"preauth", "preRecord"}};
        for (const auto& [tab, control] : cards) {
            TRY_CLICK(&screen, "subTab:" + tab);
            // Waits for the card itself first. On a tab that is not drawn yet a missing control
            // would pass as not offered.
            QTRY_VERIFY(screen.findChild<QWidget*>("cardTitle") ||
                        screen.findChild<QWidget*>("billRefresh"));
            const bool offered = control == "addDoctorNote" ? doctorNotes : changes;
            QTRY_VERIFY2((screen.findChild<QWidget*>(control) != nullptr) == offered,
                         qPrintable(control));
        }
        // Each tab was opened, so an empty error tells that reading them was refused to none of
        // the roles.
        QVERIFY(!screen._error);
    }
};

// Makes main and runs the slots in their declared order, on which the shared stays depend. The moc
// file is included after it because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestAdmissionCards)
#include "test_admission_cards.moc"
