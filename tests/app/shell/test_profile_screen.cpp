/*
 * Runs the profile screen against a local HTTP stub and checks what it shows and what it sends.
 * Each test registers replies on the stub, opens the screen in a real window and waits for the
 * load to finish before using it. The token in the API object names a different person and role
 * from the stubbed record, so a label tells which source it came from. Replies arrive through the
 * event loop, hence the QTRY macros after a load or a save; plain QCOMPARE is for results that are
 * there at once.
 */
#include "http_stub.h"

#include "api/desktop_api.h"
#include "shell/profile_screen.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// Only the payload matters to the screen under test; the third part is a fixed text and not
// computed from it.
QString tokenFor(const QByteArray& payload) {
    const auto part = [](const QByteArray& bytes) {
        return QString::fromLatin1(
            bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"HS256"})") + QLatin1Char('.') + part(payload) + QStringLiteral(".x");
}

// Several values are picked for their edge cases: the full name has a double space, gender is in
// lower case, and address is absent. The creation time is near midday UTC, so the local date stays
// the same in nearly all time zones.
const Json me = Json::parse(R"({
  "id": "u1", "fullName": "Grace  Akello Nansubuga", "email": "grace@example.org",
  "role": "SITE_ADMIN", "isActive": true, "employeeCode": "EMP-7", "phone": "0700 000 001",
  "gender": "male", "department": "Surgery", "siteName": "Main site",
  "createdAt": "2024-03-05T11:30:00Z"
})");

// Returns a marker when no such label exists, so a test can tell a missing label from an empty
// one, and polling does not fail on a null pointer while the screen is rebuilt.
QString text(QWidget* root, const QString& name) {
    auto* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace

class ProfileScreenTest : public QObject {
    Q_OBJECT
    std::unique_ptr<HttpStub> _stub;
    // The API object talks to the stub's port, and the screen is given a reference to the API
    // object. cleanup() therefore tears down the window first and the stub last.
    std::unique_ptr<DesktopApi> _api;
    std::unique_ptr<QWidget> _window;

    // The window owns the screen, so the returned pointer dies with it, at cleanup or at the next
    // call. The screen is usually still loading on return, and callers must wait for loaded() or
    // for the control they need.
    ProfileScreen* open() {
        _window = std::make_unique<QWidget>();
        _window->resize(1000, 800);
        auto* screen = new ProfileScreen(*_api, _window.get());
        _window->show();
        return screen;
    }

    QPushButton* button(ProfileScreen* screen, const char* name) {
        return screen->findChild<QPushButton*>(QString::fromLatin1(name));
    }

private Q_SLOTS:
    void init() {
        _stub = std::make_unique<HttpStub>();
        _api = std::make_unique<DesktopApi>(_stub->port(), QStringLiteral("desk"));
        // The role here is NURSE while the record says SITE_ADMIN, so a badge reading "Nurse" can
        // come only from the token.
        _api->accessToken = tokenFor(R"({"role":"NURSE","name":"Ann Lee","userId":"u9"})");
        // The toaster's list is shared by all tests. Clearing it stops a message from an earlier
        // test from satisfying a later check.
        Toaster::setDuration(20);
        Toaster::recent().clear();
    }
    void cleanup() {
        _window.reset();
        _api.reset();
        _stub.reset();
    }

    // At most two letters are taken, from the first two words, and a double space does not count
    // as an empty word.
    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("five words") << "ada bo cy di ed"
                                    << "AB";
        QTest::newRow("one word") << "grace"
                                  << "G";
        QTest::newRow("double spaces") << "Ann  Lee"
                                       << "AL";
        QTest::newRow("signed in") << "Signed in"
                                   << "SI";
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(ProfileScreen::initials(name), initials);
    }

    void showsTheRecordInTabs() {
        _stub->on("GET", "/api/me", StubReply::json(me));
        ProfileScreen* screen = open();
        // Checked straight after opening, before the event loop can deliver the reply; any wait in
        // front of it could miss the loading label.
        QVERIFY(screen->findChild<QLabel*>("profileLoading"));
        QTRY_VERIFY(screen->loaded());
        QTRY_COMPARE(text(screen, "profileInitials"), QStringLiteral("GA"));
        QTRY_COMPARE(text(screen, "profileRoleBadge"), QStringLiteral("Site Admin"));
        QTRY_COMPARE(text(screen, "profileActiveBadge"), QStringLiteral("Active"));
        QTRY_COMPARE(text(screen, "profileCodeBadge"), QStringLiteral("EMP-7"));
        QTRY_COMPARE(text(screen, "kv_phone"), QStringLiteral("0700 000 001"));
        // A key missing from the record is shown as a long dash and not as an empty value.
        QTRY_COMPARE(text(screen, "kv_address"), QStringLiteral("\u2014"));
        screen->findChild<QPushButton*>("webTab1")->click();
        QCOMPARE(text(screen, "kv_role"), QStringLiteral("Site Admin"));
        QCOMPARE(text(screen, "kv_department"), QStringLiteral("Surgery"));
        screen->findChild<QPushButton*>("webTab3")->click();
        QCOMPARE(text(screen, "kv_status"), QStringLiteral("Active"));
        // The first 11 characters are the date. The rest depends on the local time zone and is
        // left out.
        QCOMPARE(text(screen, "kv_createdAt").left(11), QStringLiteral("05 Mar 2024"));
        QCOMPARE(_stub->last().header("authorization"),
                 QByteArray("Bearer ") + _api->accessToken->toUtf8());
    }

    // A profile made from the token after a failed read cannot be saved: the save would blank
    // every stored field but the name.
    void failedLoadShowsTheTokenProfileWithoutEditing() {
        _stub->on("GET", "/api/me", StubReply::json({{"message", "Down for a moment."}}, 503));
        ProfileScreen* screen = open();
        QTRY_VERIFY(screen->loaded());
        QVERIFY(screen->fromToken());
        QTRY_COMPARE(text(screen, "profileName"), QStringLiteral("Ann"));
        QTRY_COMPARE(text(screen, "profileRoleBadge"), QStringLiteral("Nurse"));
        QTRY_COMPARE(text(screen, "profileActiveBadge"), QStringLiteral("Active"));
        // The edit button is not created at all in this state, so there is nothing to press by
        // mistake.
        QVERIFY(!button(screen, "profileEdit"));
        QVERIFY(!button(screen, "profileSave"));
        QVERIFY(Toaster::recent().isEmpty());
        // A single request means the screen did not retry by itself after the failure.
        QCOMPARE(_stub->requests.size(), 1);
    }

    void tokenWithoutNameReadsSignedIn() {
        _api->accessToken = tokenFor(R"({"userId":"u9"})");
        // The stub drops the connection instead of answering, so this covers a failure with no
        // HTTP status, unlike the 503 above.
        StubReply dropped;
        dropped.drop = true;
        _stub->on("GET", "/api/me", dropped);
        ProfileScreen* screen = open();
        QTRY_VERIFY(screen->loaded());
        QTRY_COMPARE(text(screen, "profileName"), QStringLiteral("Signed in"));
        QTRY_COMPARE(text(screen, "profileInitials"), QStringLiteral("SI"));
        // A missing role shows a dash here, not the "Staff" label that the navigation uses.
        QTRY_COMPARE(text(screen, "profileRoleBadge"), QStringLiteral("\u2014"));
    }

    void saveSendsEveryKeyTrimmed() {
        _stub->on("GET", "/api/me", StubReply::json(me));
        Json saved = me;
        saved["phone"] = "0711 111 111";
        _stub->on("PATCH", "/api/me", StubReply::json(saved));
        ProfileScreen* screen = open();
        QTRY_VERIFY(button(screen, "profileEdit"));
        button(screen, "profileEdit")->click();
        QVERIFY(screen->editing());
        auto* gender = screen->findChild<QComboBox*>("edit_gender");
        // The stored "male" matches no entry of the box, so nothing is selected. The save must
        // still send the stored value unchanged, as checked below, or opening the form would erase
        // it.
        QCOMPARE(gender->currentIndex(), -1);
        auto* phone = screen->findChild<QLineEdit*>("edit_phone");
        phone->clear();
        // Real key presses put the outer spaces into the field, so the trimming must happen when
        // the form is saved.
        QTest::keyClicks(phone, QStringLiteral("  0711 111 111 "));
        button(screen, "profileSave")->click();
        QTRY_VERIFY(!screen->editing());
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Profile updated successfully")));
        const Json body = _stub->last().json();
        QStringList keys;
        for (auto& [key, value] : body.items())
            keys << QString::fromStdString(key);
        // Every editable key is sent, changed or not, and the order is compared as well.
        QCOMPARE(keys, ProfileScreen::editableKeys());
        QCOMPARE(body["phone"], "0711 111 111");
        // Trimming touches the ends alone: the double space inside the name is kept.
        QCOMPARE(body["fullName"], "Grace  Akello Nansubuga");
        QCOMPARE(body["gender"], "male");
        // A value the record never had goes out as an empty string.
        QCOMPARE(body["address"], "");
        // The screen shows the record returned by the PATCH, which is where the new number comes
        // from.
        QTRY_COMPARE(text(screen, "kv_phone"), QStringLiteral("0711 111 111"));
    }

    void failedSaveKeepsTheForm() {
        _stub->on("GET", "/api/me", StubReply::json(me));
        _stub->on("PATCH", "/api/me", StubReply::json({{"message", "Phone is not valid."}}, 400));
        ProfileScreen* screen = open();
        QTRY_VERIFY(button(screen, "profileEdit"));
        button(screen, "profileEdit")->click();
        auto* phone = screen->findChild<QLineEdit*>("edit_phone");
        QTest::keyClicks(phone, QStringLiteral("x"));
        button(screen, "profileSave")->click();
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Phone is not valid.")));
        QVERIFY(screen->editing());
        // The field is looked up again because the earlier pointer may be stale if the form was
        // rebuilt. The typed "x" sits at the end of the stored number, so the user's edit survived
        // the refusal.
        QTRY_COMPARE(screen->findChild<QLineEdit*>("edit_phone")->text(),
                     QStringLiteral("0700 000 001x"));
    }

    void passwordChecks_data() {
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("error");
        // These two are both different and too short, so the message proves that the match is
        // tested before the length.
        QTest::newRow("mismatch first") << "abc"
                                        << "abd"
                                        << "Passwords do not match";
        // The service refuses fewer than 8, so the form asks for 8 as the staff page does.
        QTest::newRow("too short") << "abcdefg"
                                   << "abcdefg"
                                   << "New password must be at least 8 characters";
    }
    void passwordChecks() {
        QFETCH(QString, fresh);
        QFETCH(QString, confirm);
        QFETCH(QString, error);
        _stub->on("GET", "/api/me", StubReply::json(me));
        ProfileScreen* screen = open();
        QTRY_VERIFY(screen->loaded());
        screen->findChild<QPushButton*>("webTab3")->click();
        // The named widget is a wrapper, and the line edit that takes the keys is a child of it.
        QTest::keyClicks(screen->findChild<QWidget*>("newPassword")->findChild<QLineEdit*>(),
                         fresh);
        QTest::keyClicks(screen->findChild<QWidget*>("confirmPassword")->findChild<QLineEdit*>(),
                         confirm);
        button(screen, "changePassword")->click();
        // No waiting is needed, since the form decides without the service. The request count of
        // 1, the profile read alone, confirms that no change request had been sent.
        QCOMPARE(text(screen, "passwordError"), error);
        QCOMPARE(_stub->requests.size(), 1);
    }

    void passwordChange() {
        _stub->on("GET", "/api/me", StubReply::json(me));
        // The counter makes the first attempt fail and later ones succeed, so one test covers the
        // error and the recovery from it.
        int calls = 0;
        _stub->on("POST", "/api/me/change-password", [&](const StubRequest&) {
            return ++calls == 1
                       ? StubReply::json({{"message", "The current password is wrong."}}, 400)
                       : StubReply::json({{"ok", true}});
        });
        ProfileScreen* screen = open();
        QTRY_VERIFY(screen->loaded());
        screen->findChild<QPushButton*>("webTab3")->click();
        // Looks the field up on every call, so the test never holds a pointer across a rebuild of
        // the form.
        const auto input = [screen](const char* name) {
            return screen->findChild<QWidget*>(QString::fromLatin1(name))->findChild<QLineEdit*>();
        };
        QTest::keyClicks(input("currentPassword"), QStringLiteral("old-one"));
        QTest::keyClicks(input("newPassword"), QStringLiteral("new-secret"));
        QTest::keyClicks(input("confirmPassword"), QStringLiteral("new-secret"));
        button(screen, "changePassword")->click();
        QTRY_COMPARE(text(screen, "passwordError"),
                     QStringLiteral("The current password is wrong."));
        QCOMPARE(input("newPassword")->text(), QStringLiteral("new-secret"));
        // The confirmation is compared in the form and is not part of the request body.
        QCOMPARE(_stub->last().json(),
                 (Json{{"currentPassword", "old-one"}, {"newPassword", "new-secret"}}));
        // Pressed again without retyping: this works because the refusal left the fields filled.
        button(screen, "changePassword")->click();
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Password changed successfully")));
        // Success removes the error label itself, hence the marker for a missing label, and
        // empties the fields.
        QTRY_COMPARE(text(screen, "passwordError"), QStringLiteral("<none>"));
        QTRY_COMPARE(input("currentPassword")->text(), QString());
        QTRY_COMPARE(input("confirmPassword")->text(), QString());
    }
};

// The screen is made of widgets, so this main function creates a QApplication.
QTEST_MAIN(ProfileScreenTest)
#include "test_profile_screen.moc"
