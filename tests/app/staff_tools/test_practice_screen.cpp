// The practice workspace against the real service: the unverified state, owner and staff
// views, the link image's size on both sides, the staff limit, availability read back, and
// booking requests accepted once.
#include "api/desktop_api.h"
#include "platform/file_picker.h"
#include "screens/staff_tools/practice_screen.h"
#include "service_session.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Tests the practice page with an owner and a staff member on one service, whose practice record
// is changed through a test route between steps. The tests run in order and build on each other:
// the first sees an unverified practice and verifies it at its end, and the rest need it verified.
// Many checks read the screen's own fields beside its widgets, and then ask the service what was
// really stored. The helper here reads the user id from the middle part of the sign-in token
// without checking the signature, taking "sub" where "userId" is absent.
std::string userIdOf(const QString& token) {
    const QByteArray payload =
        QByteArray::fromBase64(token.split('.').value(1).toLatin1(),
                               QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const Json claims = Json::parse(payload.toStdString(), nullptr, false);
    return claims.value("userId", claims.value("sub", std::string()));
}
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
} // namespace

// The service and the temporary directory last for the whole run, so the availability, staff and
// bookings of one test are still there in the next.
class TestPracticeScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    QString _owner, _staff;
    QTemporaryDir _files;

    QString file(const QString& name, qint64 size) {
        // A JPEG file begins with these three bytes, so the file passes as a picture by its
        // content. The length is given explicitly, and the padding brings the total to exactly the
        // size asked for, which must be at least 3.
        QByteArray bytes("\xFF\xD8\xFF", 3);
        bytes += QByteArray(size - 3, 'x');
        const QString path = _files.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Later tests send only the fields they change and count on the others keeping their values.
    void practice(const Json& patch) { _s.request("PUT", "/api/test/practice", patch); }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, because the practice record and the booking requests are
        // prepared through its test routes.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _owner = _s.signIn(QStringLiteral("DOCTOR"));
        _staff = _s.signIn(QStringLiteral("RECEPTION"));
        QVERIFY2(!_owner.isEmpty() && !_staff.isEmpty(), qPrintable(_s.error()));
        // The owner is tied to the account signed in above; the page later shows the setup card to
        // this user and not to the receptionist.
        practice({{"tradingName", "Kato Family Clinic"},
                  {"ownerId", userIdOf(_owner)},
                  {"operational", false},
                  {"status", "PENDING_VERIFICATION"},
                  {"category", "GENERAL_PRACTICE"},
                  {"licenceNumber", ""},
                  {"siteId", _s.siteId.toStdString()},
                  {"providerId", ""},
                  {"publicPath", "/p/kato"},
                  {"staffLimit", 10}});
    }

    void unverifiedShowsOnlyItsState() {
        auto api = _s.api(_owner);
        PracticeScreen screen(*api);
        screen.resize(1280, 900);
        screen.show();
        // The practice's own record must have arrived first: the widgets that should be absent are
        // also absent on a page that has not loaded.
        QTRY_VERIFY(screen._me.has_value());
        QTRY_COMPARE(screen.findChild<QLabel*>("practiceBadge")->text(),
                     QStringLiteral("PENDING VERIFICATION"));
        QTRY_VERIFY(screen.findChild<QLabel*>("notVerified"));
        // An empty licence number is shown as words, and the underscore of the category becomes a
        // space.
        QTRY_VERIFY(showsText(&screen,
                              QStringLiteral("Category: GENERAL PRACTICE · Licence not recorded")));
        QTRY_VERIFY(!screen.findChild<QWidget*>("setupCard"));
        QTRY_VERIFY(!screen.findChild<QPushButton*>("addService"));
        // Not just hidden: for an unverified practice the page holds neither setup nor bookings.
        QVERIFY(!screen._setup && screen._bookings.isEmpty());
        // Kept as the last step, because it ends the state this test is about. All later tests
        // wait for data that appears only after it.
        practice({{"operational", true}, {"status", "VERIFIED"}});
    }

    void ownerAndStaffViews() {
        auto api = _s.api(_owner);
        PracticeScreen owner(*api);
        owner.show();
        QTRY_VERIFY(owner._setup.has_value());
        QTRY_VERIFY(owner.findChild<QWidget*>("setupCard"));
        QTRY_VERIFY(owner.findChild<QPushButton*>("chooseImage"));
        // The first seat limit of 10 leaves room, so the owner's button can be clicked.
        QTRY_VERIFY(canClick(&owner, "addStaff"));
        auto staffApi = _s.api(_staff);
        PracticeScreen staff(*staffApi);
        staff.show();
        QTRY_VERIFY(staff._me.has_value());
        QTRY_VERIFY(!staff._setup && !staff.findChild<QWidget*>("setupCard"));
        QTRY_VERIFY(!staff.findChild<QPushButton*>("chooseImage"));
        QTRY_VERIFY(!staff.findChild<QPushButton*>("addStaff"));
        // The receptionist lacks the setup and the staff button but may still add services, so the
        // role limits parts of the page and not the whole.
        QTRY_VERIFY(canClick(&staff, "addService"));
    }

    void theImageIsCheckedOnBothSides() {
        KitSandbox sandbox;
        auto api = _s.api(_owner);
        PracticeScreen screen(*api);
        screen.show();
        QTRY_VERIFY(screen._setup.has_value());
        QTRY_VERIFY(showsText(
            &screen, QStringLiteral("The picture shown when your page link is shared in "
                                    "messaging apps or social media. The platform reviews it "
                                    "before it is used.")));
        // The limit is 900 x 1024 = 921600 bytes, so this file is one byte too large. The picker's
        // answer is set before the click that asks for it.
        FilePicker::instance().setNextAnswer(file("big.jpg", 921601));
        TRY_CLICK(&screen, "chooseImage");
        QTRY_VERIFY(toasted("Image not uploaded: use a JPEG, PNG or WebP under 900 KB."));
        // The service still has no image, so the refusal left nothing stored.
        QVERIFY(_s.request("GET", "/api/practice/seo-image", nullptr, _owner)["image"].is_null());
        // Exactly the limit is allowed; together with the file before, this pins down the boundary
        // to the byte.
        FilePicker::instance().setNextAnswer(file("exact.jpg", 921600));
        TRY_CLICK(&screen, "chooseImage");
        QTRY_VERIFY(toasted("Image sent for platform review"));
        // The label may be missing while the card is rebuilt. An empty text then just fails to
        // match and the wait goes on, where a direct call would dereference null.
        QTRY_COMPARE(screen.findChild<QLabel*>("imageStatus")
                         ? screen.findChild<QLabel*>("imageStatus")->text()
                         : QString(),
                     QStringLiteral("Status: Waiting for platform review"));
    }

    void availabilitySavedAndReadBack() {
        KitSandbox sandbox;
        auto api = _s.api(_owner);
        PracticeScreen screen(*api);
        screen.show();
        QTRY_VERIFY(screen._setup.has_value());
        // The time button of a day is usable only when the day is ticked, hence the wait before it
        // is clicked.
        screen.findChild<QCheckBox*>("day1")->setChecked(true);
        QTRY_VERIFY(canClick(&screen, "start1"));
        // Must come before the click, since the picker takes its prepared answer when it is
        // opened.
        Pickers::setNextTime(QTime(8, 0));
        TRY_CLICK(&screen, "start1");
        // The number in a widget's name is also the index into the week, so "start1" changes entry
        // 1.
        QTRY_COMPARE(screen._week[1].start, QStringLiteral("08:00"));
        screen.findChild<QCheckBox*>("day3")->setChecked(true);
        QVERIFY(choose(&screen, "slotMinutes", "20"));
        TRY_CLICK(&screen, "saveAvailability");
        QTRY_VERIFY(toasted("Availability saved"));
        const Json setup = _s.request("GET", "/api/practice/setup", nullptr, _owner);
        // Only the ticked days are sent, so days 1 and 3 give two entries. The first carries the
        // start time set for day 1.
        QCOMPARE(setup["availability"].size(), 2u);
        QCOMPARE(setup["availability"][0]["startTime"], Json("08:00"));
        // The slot length is chosen once for the page and appears in the entry for day 3 as well.
        QCOMPARE(setup["availability"][1]["slotMinutes"], Json(20));
        // A second screen has none of the first one's state, so what it shows can only have come
        // from the service.
        PracticeScreen again(*api);
        again.show();
        QTRY_VERIFY(again._setup.has_value());
        QVERIFY(again._week[1].on && again._week[3].on && !again._week[2].on);
        QCOMPARE(again._slotMinutes, 20);
    }

    void theStaffLimit() {
        KitSandbox sandbox;
        // The number of active staff is asked for and not assumed. With 2 active the limit becomes
        // 3, which leaves one free seat.
        const int active =
            _s.request("GET", "/api/practice/me", nullptr, _owner)["staff"]["active"];
        practice({{"staffLimit", active + 1}});
        auto api = _s.api(_owner);
        PracticeScreen screen(*api);
        screen.show();
        QTRY_VERIFY(canClick(&screen, "addStaff"));
        TRY_CLICK(&screen, "addStaff");
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("formDialog")));
        QVERIFY(typeInto(d, "First name", "Sam"));
        QVERIFY(typeInto(d, "Last name", "Odongo"));
        QVERIFY(typeInto(d, "Email", "sam@practice.test"));
        // Five characters where at least ten are needed, with all other fields filled in, so the
        // password is the only reason for the refusal.
        QVERIFY(typeInto(d, "Temporary password (10+)", "short"));
        TRY_CLICK(d, "dialogOk");
        // Refused: the dialog keeps what was typed.
        QTRY_VERIFY(labelTexts(d).join("|").contains("10 or more"));
        // Only the password is typed again for the second try, which works because the other
        // fields kept their text.
        QCOMPARE(d->findChild<QLineEdit*>("Email")->text(), QStringLiteral("sam@practice.test"));
        QVERIFY(typeInto(d, "Temporary password (10+)", "long-enough-1"));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Staff member added"));
        // The last seat is now taken. The button stays visible but disabled, so the test looks for
        // it before asking for its state.
        QTRY_VERIFY(buttonNamed(&screen, "addStaff") &&
                    !buttonNamed(&screen, "addStaff")->isEnabled()); // full now
        // A missing limit must not be read as unlimited: the button has to stay disabled.
        practice({{"staffLimit", nullptr}});
        // The record was changed behind the screen's back, so the page is told to load again.
        screen._load();
        QTRY_VERIFY(screen.findChild<QPushButton*>("addStaff") &&
                    !screen.findChild<QPushButton*>("addStaff")->isEnabled());
    }

    void bookingRequestsAreBookedOnce() {
        KitSandbox sandbox;
        // An existing patient with the same phone but another name is not this person.
        _s.request(
            "POST", "/api/patients",
            {{"firstName", "Peter"}, {"lastName", "Other"}, {"sex", "M"}, {"phone", "0701000001"}});
        // She has the same name and phone as the second booking request, so accepting that one
        // must use this patient and not register another.
        const Json existing = _s.request(
            "POST", "/api/patients",
            {{"firstName", "Mary"}, {"lastName", "Nambi"}, {"sex", "F"}, {"phone", "0701000002"}});
        // Grace shares her phone with Peter above. Matching by phone alone would book the
        // appointment for him.
        _s.request(
            "POST", "/api/test/practice/booking-requests",
            {{"name", "Grace Auma"}, {"phone", "0701000001"}, {"serviceName", "Consultation"}});
        // No service is named here, which the page shows as "any service".
        _s.request("POST", "/api/test/practice/booking-requests",
                   {{"name", "Mary Nambi"}, {"phone", "0701000002"}});
        auto api = _s.api(_staff);
        PracticeScreen screen(*api);
        screen.show();
        QTRY_COMPARE(screen._bookings.size(), 2);
        // Newest first: Mary, then Grace.
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Mary Nambi · 0701000002 · any service · NEW")));

        // Accepts one row with an appointment two days ahead at 10:30. Both answers are prepared
        // first, because one click on the field asks for the date and then the time. A failed
        // check inside leaves only this lambda, not the test around it.
        const auto accept = [&](int row) {
            Pickers::setNextDate(QDate::currentDate().addDays(2));
            Pickers::setNextTime(QTime(10, 30));
            TRY_CLICK(&screen, QStringLiteral("accept%1").arg(row));
            QDialog* d = nullptr;
            QTRY_VERIFY((d = visibleDialog("formDialog")));
            clickOn(d->findChild<QLineEdit*>("Date and time (YYYY-MM-DD HH:MM)"));
            // The field is filled by the pickers, so the form is sent only when the text is there.
            QTRY_VERIFY(
                !d->findChild<QLineEdit*>("Date and time (YYYY-MM-DD HH:MM)")->text().isEmpty());
            TRY_CLICK(d, "dialogOk");
        };
        accept(0);
        QTRY_VERIFY(
            toasted("Booked. The patient is registered and the appointment is in Appointments."));
        QTRY_VERIFY(
            showsText(&screen, QStringLiteral("Mary Nambi · 0701000002 · any service · BOOKED")));
        const Json mary =
            _s.request("GET", "/api/appointments?patientId=" + jsonText(existing["id"]));
        // Looked up by the id of the patient created above, so one entry proves that the booking
        // went to the existing Mary.
        QCOMPARE(mary["data"].size(), 1u);

        // Grace: the acceptance is refused once (the practice's site is unknown) and leaves
        // nothing behind; the retry registers her once and books one appointment.
        const QString graceId = jsonText(screen._bookings[1]["id"]);
        // With an unknown site the appointment cannot be made, which shows whether a half-done
        // acceptance leaves a patient behind.
        practice({{"providerId", ""}, {"siteId", "elsewhere"}});
        // The toast for Mary has the same words as the one expected for Grace. Left in the list,
        // it would satisfy the later wait at once.
        Toaster::recent().clear();
        accept(1);
        QDialog* d = nullptr;
        // The second half is evaluated only when a dialog was found, so d is never null there.
        QTRY_VERIFY((d = visibleDialog("formDialog")) &&
                    labelTexts(d).join("|").contains("site was not found"));
        const QString chosen = d->findChild<QLineEdit*>("Date and time (YYYY-MM-DD HH:MM)")->text();
        QVERIFY(!chosen.isEmpty()); // kept for the retry
        // Searched by booking request and not by patient, as there should be no patient for Grace
        // yet.
        QCOMPARE(_s.request("GET", "/api/appointments?bookingRequestId=" + graceId, nullptr,
                            _staff)["data"]
                     .size(),
                 0u);
        const Json before = _s.request("GET", "/api/patients?q=0701000001");
        // The search by phone may well return Peter, so the first names are checked instead of the
        // number of results.
        for (const Json& p : rows(before))
            QVERIFY(jsonText(p["firstName"]) != QStringLiteral("Grace"));
        // Puts the real site back while the dialog is still open, so the same button now sends the
        // same form again.
        practice({{"siteId", _s.siteId.toStdString()}});
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(
            toasted("Booked. The patient is registered and the appointment is in Appointments."));
        QTRY_VERIFY(!visibleDialog("formDialog"));
        const Json booked =
            _s.request("GET", "/api/appointments?bookingRequestId=" + graceId, nullptr, _staff);
        // One appointment after two attempts: the refused one did not leave an entry that the
        // retry would double.
        QCOMPARE(booked["data"].size(), 1u);
        const Json graces = _s.request("GET", "/api/patients?q=0701000001", nullptr, _staff);
        int named = 0;
        // Each comparison adds 0 or 1. Peter is under the same number and adds 0, so the total
        // counts only the patients called Grace.
        for (const Json& p : rows(graces))
            named += jsonText(p["firstName"]) == QStringLiteral("Grace");
        QCOMPARE(named, 1);
        // The service named in the request travels into the appointment as its reason.
        QCOMPARE(jsonText(booked["data"][0]["reason"]), QStringLiteral("Requested: Consultation"));
    }
};

QTEST_MAIN(TestPracticeScreen)
#include "test_practice_screen.moc"
