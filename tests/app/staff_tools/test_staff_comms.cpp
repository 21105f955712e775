// The staff chat panel against the real service as three colleagues of one site, and its pure
// rules on their own.
#include "api/desktop_api.h"
#include "kit/common.h"
#include "kit_ui.h"
#include "platform/beeper.h"
#include "screens/staff_tools/staff_comms.h"
#include "service_session.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace staff_comms;

namespace {

// Ownership passes to Beeper, so the caller must not delete the returned pointer, and it is good
// only while this beeper stays installed. It is taken before the move because the unique_ptr is
// null afterwards.
CountingBeeper* installBeeper() {
    auto beeper = std::make_unique<CountingBeeper>();
    CountingBeeper* raw = beeper.get();
    Beeper::setInstance(std::move(beeper));
    return raw;
}

// An unsigned token carrying the claims: enough for what the panel reads from it.
QString tokenWith(const Json& claims) {
    // The parts of a web token are base64 in the URL alphabet without padding, so the claims have
    // to be encoded the same way to be read back.
    const QByteArray body =
        QByteArray::fromStdString(claims.dump())
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("e30.") + QString::fromLatin1(body) + QStringLiteral(".sig");
}

// Null when the panel has no message view at the moment, for instance before messages are loaded.
ChatRoomView* room(QWidget* root) {
    return root->findChild<ChatRoomView*>(QStringLiteral("commsMessages"));
}

// An absent view and a view without messages both give an empty list, so this can be polled with
// QTRY_COMPARE from the moment the panel is made.
QStringList texts(QWidget* root) {
    QStringList out;
    if (auto* view = room(root))
        for (qsizetype i = 0; i < view->count(); ++i)
            out << view->textAt(i);
    return out;
}

// Only the id and the sender differ between messages, as these are what the sound rule is tested
// on.
Json message(const char* id, const char* from) {
    return {{"id", id}, {"from_user_id", from}, {"content", "x"}};
}

} // namespace

// The slots share one service, and messages posted by one are still there for the next. The site
// room test expects its first message to be alone, so it must come before the others that post
// there. The refused delete then uses the messages it left, and later slots count from the end of
// the room.
class TestStaffComms : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Session tokens of the nurse, the doctor and the receptionist, in that order.
    QString _a, _b, _c;
    std::string _aId, _bId, _dept;

    // The body is taken by value so that the site can be added to it. With no further key the
    // message goes to the site room; departmentId or toUserId sends it to a department or to one
    // person.
    Json post(const QString& token, Json body) {
        body["siteId"] = _s.siteId.toStdString();
        return _s.request("POST", "/api/site-chat/messages", body, token);
    }
    // Reads the directory as the receptionist, so _c must be signed in first. The full name has to
    // match exactly, and an unknown name gives an empty id.
    std::string idOf(const std::string& name) {
        const Json staff =
            _s.request("GET", "/api/site-chat/staff?siteId=" + _s.siteId, nullptr, _c);
        for (const Json& m : staff["data"])
            if (m["full_name"] == name)
                return m["id"];
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _a = _s.signIn(QStringLiteral("NURSE"));
        _b = _s.signIn(QStringLiteral("DOCTOR"));
        _c = _s.signIn(QStringLiteral("RECEPTION"));
        QVERIFY2(!_a.isEmpty() && !_b.isEmpty() && !_c.isEmpty(), qPrintable(_s.error()));
        _aId = idOf("Nurse Tester");
        _bId = idOf("Doctor Tester");
        const Json dept = _s.request(
            "POST", "/api/departments",
            {{"name", "Maternity"}, {"code", "MAT"}, {"siteId", _s.siteId.toStdString()}},
            _s.adminToken);
        _dept = dept["id"];
        // A static setting that applies to every panel in this program, so it is set before the
        // first is made. The fixed waits below depend on it: 400 ms spans two polls and 500 ms
        // three.
        StaffCommsPanel::pollInterval = std::chrono::milliseconds(150);
    }

    void rulesOfTheList() {
        // Initials come from the first two words in capitals, however many spaces surround them; a
        // third word is ignored.
        QCOMPARE(initials(QStringLiteral("  amina   kato  nabirye ")), QStringLiteral("AK"));
        QCOMPARE(initials(QString()), QStringLiteral("??"));
        QCOMPARE(initials(QStringLiteral("z")), QStringLiteral("Z"));
        QCOMPARE(roleLabel(QStringLiteral("MEDICAL_DIRECTOR")), QStringLiteral("MEDICAL DIRECTOR"));
        QCOMPARE(timeOf(Json("not a time")), QString());
        // The expected text goes through local time as well, so the check holds in whatever time
        // zone the test runs.
        const QDateTime utc(QDate(2026, 3, 1), QTime(7, 5), Qt::UTC);
        QCOMPARE(timeOf(Json(utc.toString(Qt::ISODate).toStdString())),
                 utc.toLocalTime().toString(QStringLiteral("HH:mm")));
        // The newest message decides, not the count: a room full at its 500 still sounds.
        const JsonList before = {message("1", "b"), message("2", "b")};
        QVERIFY(!soundsNew(before, before, QStringLiteral("a")));
        // Message 1 drops out and 3 comes in: the count is still two, but the newest is different
        // and from someone else, so it sounds.
        QVERIFY(soundsNew(before, {message("2", "b"), message("3", "b")}, QStringLiteral("a")));
        // The same change with the user's own message as the newest stays silent.
        QVERIFY(!soundsNew(before, {message("2", "b"), message("3", "a")}, QStringLiteral("a")));
        // Message 2 was deleted, which makes 1 the newest. It was already known, so a deletion
        // does not sound; nor does a room that becomes empty.
        QVERIFY(!soundsNew(before, {message("1", "b")}, QStringLiteral("a")));
        QVERIFY(!soundsNew(before, {}, QStringLiteral("a")));
        const Json member = {{"id", "b"}, {"full_name", "Grace Akello"}, {"department", "Ward"}};
        QVERIFY(listedStaff(member, QStringLiteral("a"), QString()));
        // The filter finds the department whatever the case: "ward" matches "Ward".
        QVERIFY(listedStaff(member, QStringLiteral("a"), QStringLiteral("ward")));
        QVERIFY(!listedStaff(member, QStringLiteral("a"), QStringLiteral("lab")));
        // The member's own id is left out even when the filter is empty.
        QVERIFY(!listedStaff(member, QStringLiteral("b"), QString()));
    }

    // Follows the beep count through the first load, a colleague's message and the user's own
    // message. Only the second may raise it.
    void theSiteRoomSoundsOnlyForOthersNewMessages() {
        KitSandbox sandbox;
        CountingBeeper* beeper = installBeeper();
        post(_b, {{"content", "Morning all"}});
        auto api = _s.api(_a);
        StaffCommsPanel panel(*api, {});
        panel.resize(460, 620);
        panel.show();
        QTRY_COMPARE(texts(&panel), QStringList{QStringLiteral("Morning all")});
        // New messages join the room on screen; it is not made again.
        const QPointer<ChatRoomView> shown = room(&panel);
        QTest::qWait(400);
        QCOMPARE(beeper->count, 0); // the first load and quiet polls are silent
        post(_b, {{"content", "Theatre at two"}});
        QTRY_COMPARE(texts(&panel).size(), 2);
        QTRY_COMPARE(beeper->count, 1);
        // Sent from the panel: shown from the reply at once, and the next polls stay silent.
        auto* input = panel.findChild<QLineEdit*>(QStringLiteral("commsInput"));
        QVERIFY(input);
        panel.activateWindow();
        // Only an active window gives its children the keyboard focus, and the focus is checked
        // after sending.
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        input->setFocus();
        input->setText(QStringLiteral("On it"));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(texts(&panel).size(), 3);
        QCOMPARE(texts(&panel).last(), QStringLiteral("On it"));
        // The typist goes on typing: the input has the focus again, empty.
        QTRY_VERIFY(input->hasFocus());
        QCOMPARE(input->text(), QString());
        QTest::qWait(500);
        QCOMPARE(beeper->count, 1);
        // Still three after several polls: the message shown from the reply is not added a second
        // time when a poll returns it.
        QCOMPARE(panel.siteRoom.size(), 3);
        QCOMPARE(room(&panel), shown.data());
    }

    // The receptionist tries to delete the oldest message, which the doctor wrote. The service
    // refuses, and the panel has to say so and keep the message.
    void aRefusedDeleteKeepsTheBubble() {
        KitSandbox sandbox;
        auto api = _s.api(_c);
        StaffCommsPanel panel(*api, {});
        panel.show();
        // These are the three messages left by the site room test, so this slot cannot run on its
        // own.
        QTRY_VERIFY(texts(&panel).size() >= 3);
        const int before = texts(&panel).size();
        ChatRoomView* view = room(&panel);
        const QRect bin = view->deleteRect(0);
        // A click outside the visible part would hit nothing, and the wait for the toast would
        // then fail for a misleading reason.
        QVERIFY(view->viewport()->rect().contains(bin));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, bin.center());
        QTRY_VERIFY(toastShown(&panel).startsWith(QStringLiteral("Could not delete: ")));
        QTRY_COMPARE(texts(&panel).size(), before);
    }

    // Others' runs carry one sender line, mine none; a clicked bubble copies its plain text,
    // and its bin deletes it.
    void theRoomNamesSendersCopiesAndDeletes() {
        KitSandbox sandbox;
        // Emptied first, so that the later comparison cannot pass on text that was already there.
        QGuiApplication::clipboard()->clear();
        post(_b, {{"content", "<b>Ward 3</b> closed"}});
        post(_b, {{"content", "Use ward 5"}});
        post(_a, {{"content", "Noted"}});
        auto api = _s.api(_a);
        StaffCommsPanel panel(*api, {});
        panel.resize(460, 620);
        panel.show();
        QTRY_VERIFY(texts(&panel).size() >= 3);
        ChatRoomView* view = room(&panel);
        // The room also holds messages of earlier slots, so the three new ones are addressed from
        // the end: n - 3, n - 2 and n - 1.
        const qsizetype n = view->count();
        QCOMPARE(view->textAt(n - 3), QStringLiteral("<b>Ward 3</b> closed"));
        QCOMPARE(view->senderAt(n - 3), QStringLiteral("Doctor Tester · DOCTOR"));
        // The second message in a row from the same sender has no sender line. The next is empty
        // for another reason: it is the user's own.
        QCOMPARE(view->senderAt(n - 2), QString());
        QCOMPARE(view->senderAt(n - 1), QString());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->bubbleRect(n - 3).center());
        QCOMPARE(view->selected(), n - 3);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("<b>Ward 3</b> closed"));
        // The last message is the user's own, so this delete is accepted, unlike the
        // receptionist's.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->deleteRect(n - 1).center());
        QTRY_VERIFY(!texts(&panel).contains(QStringLiteral("Noted")));
        QCOMPARE(panel.siteRoom.size(), n - 1);
    }

    // One message goes to a department and one to a single person. Comparing whole lists shows
    // that each room holds its own message and nothing from the site room.
    void departmentAndDirectRoomsAreTheirOwn() {
        KitSandbox sandbox;
        post(_a, {{"content", "Delivery room ready"}, {"departmentId", _dept}});
        post(_a, {{"content", "Bed 4 please"}, {"toUserId", _bId}});
        auto apiB = _s.api(_b);
        StaffCommsPanel b(*apiB, {});
        b.show();
        b.select(QStringLiteral("dept"));
        QTRY_VERIFY(b.findChild<QPushButton*>(QStringLiteral("commsDept0")));
        b.findChild<QPushButton*>(QStringLiteral("commsDept0"))->click();
        QTRY_COMPARE(texts(&b), QStringList{QStringLiteral("Delivery room ready")});
        b.select(QStringLiteral("dm"));
        QTRY_VERIFY(!b.staff.isEmpty());
        // The directory never lists the user.
        QTRY_VERIFY(
            !b.findChild<QPushButton*>(QStringLiteral("commsStaff%1").arg(b.staff.size() - 1)));
        // The directory entry is found by id and used for both panels, so the doctor and the
        // receptionist open a conversation with the same nurse.
        Json nurse;
        for (const Json& m : b.staff)
            if (m["id"] == _aId)
                nurse = m;
        b.choosePartner(nurse);
        QTRY_COMPARE(texts(&b), QStringList{QStringLiteral("Bed 4 please")});
        // C opening a conversation with A sees nothing of A and B's.
        auto apiC = _s.api(_c);
        StaffCommsPanel c(*apiC, {});
        c.show();
        c.select(QStringLiteral("dm"));
        QTRY_VERIFY(!c.staff.isEmpty());
        c.choosePartner(nurse);
        // A conversation without messages shows a widget of its own in place of the list.
        QTRY_VERIFY(c.findChild<QWidget*>(QStringLiteral("commsEmpty")));
        QTRY_VERIFY(texts(&c).isEmpty());
        // Back in the department tab the chosen room is there again.
        b.select(QStringLiteral("dept"));
        QTRY_COMPARE(texts(&b), QStringList{QStringLiteral("Delivery room ready")});
    }

    void aTokenWithoutASiteSendsNothing() {
        KitSandbox sandbox;
        const QString site =
            QStringLiteral("Your account is not tied to a site, so chat is unavailable.");
        // The three ways a site can be unusable: the claim is absent, is empty, or is a number
        // instead of text.
        for (const Json& claims : {Json{{"userId", "u1"}}, Json{{"userId", "u1"}, {"siteId", ""}},
                                   Json{{"userId", "u1"}, {"siteId", 7}}}) {
            auto api = _s.api(tokenWith(claims));
            StaffCommsPanel panel(*api, {});
            panel.show();
            // Looked up without waiting: the error has to be there as soon as the panel is shown,
            // not after a reply.
            auto* error = panel.findChild<QLabel*>(QStringLiteral("commsError"));
            QVERIFY(error);
            QCOMPARE(error->text(), site);
            auto* input = panel.findChild<QLineEdit*>(QStringLiteral("commsInput"));
            input->setText(QStringLiteral("hello"));
            QTest::keyClick(input, Qt::Key_Return);
            QTest::qWait(100);
            QVERIFY(panel.siteRoom.isEmpty());
            // Pressing Return must not leave the panel in its sending state.
            QVERIFY(!panel.sending);
        }
    }
};

QTEST_MAIN(TestStaffComms)
#include "test_staff_comms.moc"
