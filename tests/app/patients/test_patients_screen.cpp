// The patients page and the patient profile against the real service.
#include "api/desktop_api.h"
#include "kit_ui.h"
#include "platform/file_picker.h"
#include "platform/message_box.h"
#include "platform/printing.h"
#include "screens/patients/patient_profile_tabs.h"
#include "screens/patients/patient_ui.h"
#include "screens/patients/patients_screen.h"
#include "service_session.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

// Runs the patients page and the patient profile against a live service, from registration and
// editing to billing, documents, e-mail and HIV enrolment. One service session and its stored
// patients serve the whole run: initTestCase starts it and adds three patients, and later tests
// add or change more. QtTest runs the slots in the order declared, so what one test stores is
// there for those after it, and most searches use a name chosen for that test. Widgets are found
// by object name, and results are checked on screen and, where storage matters, by asking the
// service directly.
class TestPatientsScreen : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Filled once the service has started. Being declared after _s, it is destroyed before it.
    std::unique_ptr<DesktopApi> _api;
    // Not owned: the printer itself is handed to Printing, and this pointer is kept to read what
    // was printed. It stays usable as long as that instance is not replaced.
    CapturingPrinting* _printing = nullptr;
    QTemporaryDir _files;

    // Stores a patient directly through the service, without the page, and returns the reply, from
    // which callers take the id or patient code.
    Json patient(const char* first, const char* last, Json extra = Json::object()) {
        Json body = {{"firstName", first}, {"lastName", last}, {"sex", "F"}};
        // Extra fields are copied last, so they win over the defaults: passing sex "M" replaces
        // the "F" set above.
        for (auto& [k, v] : extra.items())
            body[k] = v;
        return _s.request("POST", "/api/patients", body);
    }

    static QStringList names(QWidget* screen) {
        QStringList out;
        // isHidden() looks at the label's own state, so a label that is merely inside a hidden
        // parent still counts, while one hidden itself is skipped.
        for (auto* l : screen->findChildren<QLabel*>(QStringLiteral("patientName")))
            if (!l->isHidden())
                out << l->text();
        return out;
    }

    // The row showing that name, or null.
    static QWidget* rowOf(QWidget* screen, const QString& name) {
        for (auto* l : screen->findChildren<QLabel*>(QStringLiteral("patientName"))) {
            if (l->text() != name || l->isHidden())
                continue;
            QWidget* w = l;
            // Climbs from the label to the nearest ancestor whose name begins with patientRow. If
            // there is none, the climb ends in null. With two patients of one name, the first
            // label found decides.
            while (w && !w->objectName().startsWith(QStringLiteral("patientRow")))
                w = w->parentWidget();
            return w;
        }
        return nullptr;
    }

    // Clicks the middle of the row. False means that no such row is shown, so callers wait for the
    // row first and then verify the result.
    static bool selectRow(QWidget* screen, const QString& name) {
        QWidget* w = rowOf(screen, name);
        if (!w)
            return false;
        QTest::mouseClick(w, Qt::LeftButton);
        return true;
    }

    // An absent field and a blank one both give an empty string, so callers poll for the text they
    // expect.
    static QString detail(QWidget* screen, const QString& key) {
        auto* l = screen->findChild<QLabel*>(QStringLiteral("detail_") + key);
        return l ? l->text() : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        // If the service does not start, this ends the function as failed and QtTest runs none of
        // the tests.
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _api = _s.api(_s.adminToken);
        Toaster::setDuration(30);
        auto printing = std::make_unique<CapturingPrinting>();
        // The pointer has to be taken before the move, which leaves the local unique_ptr empty.
        _printing = printing.get();
        Printing::setInstance(std::move(printing));
        // Later tests lean on these details: Amina's phone is what the edit form must show, Brian
        // is the male patient and has an e-mail address, and Carol carries markup in her name and
        // sex "O".
        patient("Amina", "Nakato", {{"phone", "0772000001"}});
        patient("Brian", "Okello", {{"sex", "M"}, {"email", "brian@x.test"}});
        patient("Carol", "<b>Bold</b>", {{"sex", "O"}});
    }

    void searchAndFilters() {
        PatientsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1200, 800);
        screen.show();
        // At least three rather than exactly three, as only the patients added above are sure to
        // be listed.
        QTRY_VERIFY(names(&screen).size() >= 3);
        QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("trendChart")));
        typeInto(&screen, QStringLiteral("patientSearch"), QStringLiteral("okel"));
        QTRY_COMPARE(names(&screen), QStringList{QStringLiteral("Brian Okello")});
        // The search is cleared first, so that the gender filter alone has to narrow the list.
        typeInto(&screen, QStringLiteral("patientSearch"), QString());
        QVERIFY(choose(&screen, QStringLiteral("genderFilter"), QStringLiteral("M")));
        // Holds while Brian is the only male patient stored. The registration test further down
        // adds David, also "M", so this test has to stay ahead of it.
        QTRY_COMPARE(names(&screen), QStringList{QStringLiteral("Brian Okello")});
    }

    // A 1280 px window leaves the page 1024 px: the list fits its pane also beside an open
    // patient, and the search box shows its whole hint at the edges of the filters.
    void theListFitsItsPaneBesideAPatient() {
        PatientsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.resize(1024, 720);
        screen.show();
        QTRY_VERIFY(rowOf(&screen, QStringLiteral("Amina Nakato")));
        auto* search = screen.findChild<QLineEdit*>(QStringLiteral("patientSearch"));
        QScrollArea* pane = nullptr;
        // Walks up from the search box to the nearest enclosing scroll area, which is the list's
        // pane. The cast gives null for any other widget, so the loop goes on until one fits or
        // the parents run out.
        for (QWidget* w = search; w && !pane; w = w->parentWidget())
            pane = qobject_cast<QScrollArea*>(w);
        QVERIFY(search && pane);
        // The first pass measures the list alone, the second with a patient open beside it, when
        // the pane has less room.
        for (const bool open : {false, true}) {
            if (open) {
                QVERIFY(selectRow(&screen, QStringLiteral("Amina Nakato")));
                QTRY_VERIFY(screen.findChild<QWidget*>(QStringLiteral("panelName")));
            }
            // Gives the layout a moment to settle before its sizes are read.
            QTest::qWait(50);
            // The widths are compared as well as the scroll bar, since content can be wider than
            // its viewport without a bar being shown.
            QVERIFY2(!pane->horizontalScrollBar()->isVisible() &&
                         pane->widget()->width() <= pane->viewport()->width(),
                     open ? "beside the patient" : "alone");
            QCOMPARE(cutTexts(pane), QStringList());
            // On one line with the filters (made anew with each redraw).
            auto* gender = screen.findChild<QComboBox*>(QStringLiteral("genderFilter"));
            QVERIFY(gender);
            // The two widgets may have different parents, so both positions are mapped to the
            // screen widget before their heights are compared. Beside an open patient the filters
            // may wrap, so this is checked only for the list alone.
            if (!open)
                QCOMPARE(search->mapTo(&screen, QPoint()).y(),
                         gender->mapTo(&screen, QPoint()).y());
        }
    }

    void markupStaysPlainAndOtherSexReadsOther() {
        PatientsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.show();
        typeInto(&screen, QStringLiteral("patientSearch"), QStringLiteral("Carol"));
        QTRY_COMPARE(names(&screen), QStringList{QStringLiteral("Carol <b>Bold</b>")});
        // A label's text() returns the markup as written whether or not it is rendered, so the
        // name comparison above cannot tell. Only the PlainText format shows that the tags are not
        // interpreted, as QLabel's default would do.
        for (auto* l : screen.findChildren<QLabel*>(QStringLiteral("patientName")))
            QCOMPARE(l->textFormat(), Qt::PlainText);
        QVERIFY(selectRow(&screen, QStringLiteral("Carol <b>Bold</b>")));
        QTRY_COMPARE(detail(&screen, QStringLiteral("Sex")), QStringLiteral("Other"));
    }

    // Submits the form three times: without a first name, with an address the service refuses, and
    // at last complete. The same dialog has to stay open through the first two, and the final
    // search shows that the patient was really stored.
    void registrationKeepsTheFormUntilItSucceeds() {
        PatientsScreen screen(*_api, QStringLiteral("RECEPTION"));
        screen.show();
        TRY_CLICK(&screen, QStringLiteral("registerPatient"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        QVERIFY(typeInto(dlg, QStringLiteral("reg_lastName"), QStringLiteral("Mukasa")));
        QVERIFY(typeInto(dlg, QStringLiteral("reg_email"), QStringLiteral("not-an-address")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // The address is already wrong at this point, but the missing name is what has to be
        // reported first.
        QTRY_VERIFY(showsText(dlg, QStringLiteral("Error: First and last name are required")));
        QVERIFY(dlg->isVisible());
        QVERIFY(typeInto(dlg, QStringLiteral("reg_firstName"), QStringLiteral("David")));
        QVERIFY(choose(dlg, QStringLiteral("reg_sex"), QStringLiteral("M")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // The service refuses the address; the dialog keeps everything typed.
        QTRY_VERIFY(showsText(dlg, QStringLiteral("Error: The e-mail address is not valid.")));
        // The first name was typed before the refusal, so finding it here shows that the form was
        // not rebuilt by the error.
        QCOMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("reg_firstName"))->text(),
                 QStringLiteral("David"));
        QVERIFY(typeInto(dlg, QStringLiteral("reg_email"), QStringLiteral("david@x.test")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Patient registered")));
        typeInto(&screen, QStringLiteral("patientSearch"), QStringLiteral("Mukasa"));
        QTRY_COMPARE(names(&screen), QStringList{QStringLiteral("David Mukasa")});
    }

    // Cancel on a half-filled registration asks first; "Keep editing" keeps what was typed.
    void cancelAsksBeforeDroppingARegistration() {
        PatientsScreen screen(*_api, QStringLiteral("RECEPTION"));
        screen.show();
        TRY_CLICK(&screen, QStringLiteral("registerPatient"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        QVERIFY(typeInto(dlg, QStringLiteral("reg_lastName"), QStringLiteral("Halfway")));
        // The answer has to be set before the click, because the question is asked while the click
        // is being handled. False stands for "Keep editing" and true for dropping the form.
        MessageBox::setNextAnswer(false);
        QVERIFY(clickNamed(dlg, QStringLiteral("dialogCancel")));
        QCOMPARE(MessageBox::lastText, QStringLiteral("What you typed in this form will be lost."));
        QVERIFY(dlg->isVisible());
        QCOMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("reg_lastName"))->text(),
                 QStringLiteral("Halfway"));
        MessageBox::setNextAnswer(true);
        QVERIFY(clickNamed(dlg, QStringLiteral("dialogCancel")));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
    }

    // Two patients of one name are told apart by birth date and phone; a third of the same
    // name and birth date is asked about, and "Go back" keeps the form.
    void sameNameAndBirthDateIsAskedAbout() {
        // No other test uses this surname, which is what makes the counts of 2 before and 3 after
        // the registration hold.
        const Json first = patient("Sarah", "Namuli", {{"dob", "1990-03-12"}, {"phone", "0701"}});
        patient("Sarah", "Namuli", {{"dob", "1994-07-01"}});
        PatientsScreen screen(*_api, QStringLiteral("RECEPTION"));
        screen.show();
        typeInto(&screen, QStringLiteral("patientSearch"), QStringLiteral("Namuli"));
        QTRY_COMPARE(names(&screen).size(), 2);
        // Gathers every label that begins with the first patient's code. The comparison wants
        // exactly one, so it also fails if the line appears twice or the second patient carries
        // the same text.
        QStringList lines;
        for (auto* l : screen.findChildren<QLabel*>())
            if (l->text().startsWith(QString::fromStdString(first["patientCode"])))
                lines << l->text();
        QCOMPARE(lines, QStringList{QString::fromStdString(first["patientCode"]) +
                                    QStringLiteral(" · F · Born 12 Mar 1990 · 0701")});
        // The panel's birth date says the age, which turns on the birthday.
        QVERIFY(selectRow(&screen, QStringLiteral("Sarah Namuli")));
        // The field is empty until the panel has opened, and the bracket marks the age, so this
        // waits for the complete text before it is read.
        QTRY_VERIFY(detail(&screen, QStringLiteral("Dateofbirth")).contains(QStringLiteral("(")));
        const QString shown = detail(&screen, QStringLiteral("Dateofbirth"));
        // The ages are worked out from today's date, as a fixed number would be wrong after the
        // next birthday.
        QVERIFY2(shown == QStringLiteral("12 Mar 1990 (%1 years)")
                              .arg(pui::ageOn(QDate(1990, 3, 12), QDate::currentDate())) ||
                     shown == QStringLiteral("01 Jul 1994 (%1 years)")
                                  .arg(pui::ageOn(QDate(1994, 7, 1), QDate::currentDate())),
                 qPrintable(shown));

        TRY_CLICK(&screen, QStringLiteral("registerPatient"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        // The leading blank and the different capitals are deliberate: the match with the stored
        // "Sarah Namuli" has to ignore both.
        QVERIFY(typeInto(dlg, QStringLiteral("reg_firstName"), QStringLiteral(" sarah")));
        QVERIFY(typeInto(dlg, QStringLiteral("reg_lastName"), QStringLiteral("NAMULI")));
        QVERIFY(typeInto(dlg, QStringLiteral("reg_dob"), QStringLiteral("1990-03-12")));
        QVERIFY(choose(dlg, QStringLiteral("reg_sex"), QStringLiteral("F")));
        // The message repeats the name as typed, without the blank but with its capitals, and adds
        // the code and phone of the stored record, so that the user can find it.
        const QString held = QStringLiteral("sarah NAMULI, born 12 Mar 1990, is already "
                                            "registered as ") +
                             QString::fromStdString(first["patientCode"]) +
                             QStringLiteral(" (phone 0701).");
        MessageBox::setNextAnswer(false);
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // Going back turns the question into an error in the form, with the same first sentence
        // but other advice after it.
        QTRY_VERIFY(showsText(dlg, QStringLiteral("Error: ") + held +
                                       QStringLiteral(" Open that record, or change the "
                                                      "details typed.")));
        QCOMPARE(MessageBox::lastText,
                 held + QStringLiteral(" Register another patient all the same?"));
        QVERIFY(dlg->isVisible());
        QCOMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("reg_dob"))->text(),
                 QStringLiteral("1990-03-12"));
        // Asked of the service itself: the total has to be 2 still, so nothing was stored behind
        // the question.
        const Json none = _s.request("GET", "/api/patients?q=Namuli");
        QCOMPARE(none["total"], Json(2));
        // The form is submitted again unchanged and the question comes up once more. This time it
        // is answered yes, and the total rises to 3.
        MessageBox::setNextAnswer(true);
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Patient registered")));
        QCOMPARE(_s.request("GET", "/api/patients?q=Namuli")["total"], Json(3));
    }

    void editingShowsTheStoredValues() {
        PatientsScreen screen(*_api, QStringLiteral("RECEPTION"));
        screen.show();
        typeInto(&screen, QStringLiteral("patientSearch"), QStringLiteral("Amina"));
        QTRY_VERIFY(rowOf(&screen, QStringLiteral("Amina Nakato")));
        QVERIFY(selectRow(&screen, QStringLiteral("Amina Nakato")));
        TRY_CLICK(&screen, QStringLiteral("editPatient"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        // The form has to open with the stored phone, or saving it could overwrite the number with
        // a blank.
        QCOMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("edit_phone"))->text(),
                 QStringLiteral("0772000001"));
        typeInto(dlg, QStringLiteral("edit_phone"), QStringLiteral("0700111222"));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        // The panel is not clicked again, so the new number must get there through the page's own
        // refresh after saving.
        QTRY_COMPARE(detail(&screen, QStringLiteral("Phone")), QStringLiteral("0700111222"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Patient updated")));
    }

    void billAndReceiptChecksTheAmountAndPrints() {
        PatientsScreen screen(*_api, QStringLiteral("RECEPTION"));
        screen.show();
        typeInto(&screen, QStringLiteral("patientSearch"), QStringLiteral("Brian"));
        QTRY_VERIFY(rowOf(&screen, QStringLiteral("Brian Okello")));
        QVERIFY(selectRow(&screen, QStringLiteral("Brian Okello")));
        TRY_CLICK(&screen, QStringLiteral("billAndReceipt"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        // A word instead of a number has to be refused in the dialog, which stays open so that the
        // amount can be corrected and sent again.
        typeInto(dlg, QStringLiteral("billAmount"), QStringLiteral("five"));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(showsText(
            dlg, QStringLiteral("Error: Enter the amount as a number above 0, such as 5000.")));
        typeInto(dlg, QStringLiteral("billAmount"), QStringLiteral("5000"));
        // The captured printouts pile up over the whole run, so the count is taken just before the
        // click and compared with one more afterwards.
        const int printed = _printing->printed.size();
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Payment recorded.")));
        // Not polled: by the time the toast says the payment is recorded, the receipt has to be
        // printed already.
        QCOMPARE(_printing->printed.size(), printed + 1);
        // Only the amount was typed, so this text has to come from the dialog's own preset.
        QVERIFY(_printing->printed.last().contains(QStringLiteral("Consultation")));
        // One invoice, paid.
        const Json list = _s.request("GET", "/api/patients?q=Okello");
        const QString pid = QString::fromStdString(list["patients"][0]["id"]);
        const Json invoices = _s.request("GET", "/api/patients/" + pid + "/invoices");
        // One invoice shows that the refused "five" left none behind. It also means that no
        // earlier test may bill Brian. The size_t matches the type of size(), which QCOMPARE
        // needs.
        QCOMPARE(invoices["data"].size(), std::size_t(1));
        QCOMPARE(invoices["data"][0]["status"], Json("PAID"));
    }

    void attachAndEmail() {
        PatientsScreen screen(*_api, QStringLiteral("ORG_ADMIN"));
        screen.show();
        typeInto(&screen, QStringLiteral("patientSearch"), QStringLiteral("Brian"));
        QTRY_VERIFY(rowOf(&screen, QStringLiteral("Brian Okello")));
        QVERIFY(selectRow(&screen, QStringLiteral("Brian Okello")));
        // Waits until the document list has loaded and is empty, so the file name seen later can
        // only come from the upload.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No documents.")));
        const QString path = _files.filePath(QStringLiteral("REPORT.PDF"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // These are 15 characters, 8 for "%PDF-1.4", 1 blank and 6 for "report", which is the size
        // the page has to show below.
        f.write("%PDF-1.4 report");
        // Closing writes the buffered bytes to disk, so they are there when the page reads the
        // file.
        f.close();
        // Sets the path the picker will return, before the button asks for it, so no file dialog
        // has to be operated.
        FilePicker::instance().setNextAnswer(path);
        TRY_CLICK(&screen, QStringLiteral("attachDocument"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("REPORT.PDF")));
        QVERIFY(showsText(&screen, QStringLiteral("15 bytes, not virus-scanned")));

        TRY_CLICK(&screen, QStringLiteral("emailPatient"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        QVERIFY(choose(dlg, QStringLiteral("emailTemplate"), QStringLiteral("lab_results")));
        // Choosing the template has to fill in the subject; the test types nothing there.
        QTRY_COMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("emailSubject"))->text(),
                     QStringLiteral("Your Lab Results Are Ready"));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Email queued")));
        // The profile's e-mail tab lists it.
        auto* profile = screen.findChild<PatientProfileTabs*>();
        QVERIFY(profile);
        TRY_CLICK(profile, QStringLiteral("webTab7"));
        QTRY_VERIFY(showsText(profile, QStringLiteral("Your Lab Results Are Ready")));
    }

    // Follows a profile as its tabs are opened one by one, then enrols the patient for HIV care
    // and prints the summary card. The loaded flags are polled before anything that depends on the
    // fetched data is read.
    void profileTabsLoadOnFirstView() {
        const Json p = patient("Tabs", "Owner", {{"allergies", "Penicillin"}});
        PatientProfileTabs profile(*_api, p, QStringLiteral("DOCTOR"));
        profile.show();
        QTRY_VERIFY(profile._booted);
        // Seven labels mean positions 0 to 6, so webTab6, opened below for HIV, is the last one a
        // doctor has.
        QCOMPARE(profile._labels().size(), 7);
        // No count yet: the label becomes "Lab Results (0)" only after the tab has been opened and
        // its orders fetched, which shows that nothing was loaded ahead.
        QCOMPARE(profile._labels().at(1), QStringLiteral("Lab Results"));
        QTRY_VERIFY(profile.findChild<QWidget*>(QStringLiteral("allergiesBox")));
        TRY_CLICK(&profile, QStringLiteral("webTab1"));
        QTRY_VERIFY(profile._labsLoaded);
        QCOMPARE(profile._labels().at(1), QStringLiteral("Lab Results (0)"));
        TRY_CLICK(&profile, QStringLiteral("webTab6"));
        QTRY_VERIFY(profile._hivLoaded);
        TRY_CLICK(&profile, QStringLiteral("enrolHiv"));
        QDialog* dlg = nullptr;
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        // Nothing has been typed yet, so enrolling must not be possible. Filling in the ART number
        // is what makes the button usable.
        QVERIFY(!dlg->findChild<QAbstractButton*>(QStringLiteral("dialogOk"))->isEnabled());
        typeInto(dlg, QStringLiteral("hivArt"), QStringLiteral("ART-77"));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_VERIFY(profile.findChild<QAbstractButton*>(QStringLiteral("hivSummaryCard")));
        TRY_CLICK(&profile, QStringLiteral("hivSummaryCard"));
        QDialog* card = nullptr;
        QTRY_VERIFY((card = visibleDialog(QStringLiteral("hivSummaryDialog"))));
        const int printed = _printing->printed.size();
        TRY_CLICK(card, QStringLiteral("hivPrint"));
        QCOMPARE(_printing->printed.size(), printed + 1);
        QVERIFY(_printing->printed.last().contains(QStringLiteral("ART number: <b>ART-77")));
        TRY_CLICK(card, QStringLiteral("hivClose"));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("hivSummaryDialog")));
    }

    // Destroys a profile while its summary card is open and something is still waiting on that
    // card. When the wait resumes, the profile is gone, so the code after it must not touch it.
    void closingTheProfileWithTheCardOpen() {
        const Json p = patient("Card", "Holder");
        // Enrols through the service, so the HIV tab opens with the summary card button and the
        // enrolment dialog is not needed.
        _s.request("POST", "/api/hiv/enrollments",
                   {{"patientId", p["id"]},
                    {"siteId", _s.siteId.toStdString()},
                    {"artNumber", "ART-88"},
                    {"enrollmentDate", "2026-01-05"},
                    {"whoStage", 1},
                    {"entryPoint", "VCT"}});
        // Held by pointer, so that it can be destroyed in the middle of the test rather than at
        // its end.
        auto profile = std::make_unique<PatientProfileTabs>(*_api, p, QStringLiteral("DOCTOR"));
        profile->show();
        TRY_CLICK(profile.get(), QStringLiteral("webTab6"));
        TRY_CLICK(profile.get(), QStringLiteral("hivSummaryCard"));
        QTRY_VERIFY(visibleDialog(QStringLiteral("hivSummaryDialog")));
        profile.reset();                   // takes the open card with it
        QCoreApplication::processEvents(); // the card's wait resumes now
        QVERIFY(!visibleDialog(QStringLiteral("hivSummaryDialog")));
        // Still answering afterwards.
        QVERIFY(_s.request("GET", "/api/patients?q=Holder")["patients"].size() == 1);
    }

    // Uses an API with the nurse's own token instead of the shared administrator one, so the
    // service judges by the same role that the profile is given.
    void nurseIsForbiddenTheAccounts() {
        const QString nurse = _s.signIn(QStringLiteral("NURSE"));
        QVERIFY2(!nurse.isEmpty(), qPrintable(_s.error()));
        auto api = _s.api(nurse);
        const Json p = patient("Nurse", "View");
        PatientProfileTabs profile(*api, p, QStringLiteral("NURSE"));
        profile.show();
        TRY_CLICK(&profile, QStringLiteral("webTab3"));
        QTRY_VERIFY(profile.findChild<QLabel*>(QStringLiteral("accountsForbidden")));
        // Being refused is a state of its own with its own label. It must not be kept as a load
        // error as well, or the tab would report a failure where the role simply has no access.
        QVERIFY(!profile._accountsError);
    }
};

QTEST_MAIN(TestPatientsScreen)
#include "test_patients_screen.moc"
