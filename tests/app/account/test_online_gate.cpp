// The online session gate: its text helpers, and offscreen against the real service the
// password form, a wrong password and a wrong code kept, the body opened, and back to the
// form when a body request finds the session closed (the service clock moved on).
#include "api/desktop_api.h"
#include "kit/common.h"
#include "screens/account/online_gate.h"
#include "service_session.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

namespace {

// As a user types: the bound controller follows.
void type(QLineEdit* edit, const QString& text) {
    // setText() emits textChanged but not textEdited, which Qt keeps for edits by the user. The
    // signal is emitted by hand so that code listening for typing sees the new text.
    edit->setText(text);
    Q_EMIT edit->textEdited(text);
}

// Shared between the account seed and the code sign-in. signinCode holds the same key as raw
// bytes, so a change here needs one there too.
const char* kMfaSecret = "JBFHX9CSUMMI2IFV";

// A body with one request through the gate's wrapper, its message shown.
class ProbeBody : public QWidget {
public:
    // The lock callback comes from the gate. The body passes it on with its request, and that is
    // how a closed session found by the body reaches the gate.
    ProbeBody(DesktopApi& api, OnlineGate::Lock lock) : api(api), lock(std::move(lock)) {
        setObjectName(QStringLiteral("probe"));
        label = new QLabel(this);
        label->setObjectName(QStringLiteral("probe-message"));
    }
    QCoro::Task<> load() {
        // The gate can delete this widget while the request is pending. The guarded pointer turns
        // null then, and the coroutine must return before it touches a member.
        QPointer<ProbeBody> self(this);
        auto request = api.getList(QStringLiteral("/api/desktop/online/any/network/me"));
        // The wrapper reports through message: left empty the label reads "loaded", otherwise it
        // shows the message.
        const std::optional<Json> r =
            co_await online::attempt(this, lock, message, std::move(request));
        if (!self)
            co_return;
        // Counts finished loads of this one widget. A newly built body starts again at 0, so a
        // count of 1 after reopening means a fresh start.
        loads += 1;
        label->setText(message.value_or(QStringLiteral("loaded")));
        (void)r;
    }
    DesktopApi& api;
    OnlineGate::Lock lock;
    std::optional<QString> message;
    QLabel* label = nullptr;
    int loads = 0;
};

} // namespace

class TestOnlineGate : public QObject {
    Q_OBJECT
    ServiceSession _s;
    QString _doctor;
    const QString _password = QStringLiteral("Staff-Passw0rd!9");

    static QString messageOf(QWidget* gate) {
        // A missing label and an empty one both give an empty string, so callers can test for no
        // message without knowing whether the label exists.
        auto* m = gate->findChild<QLabel*>(QStringLiteral("online-message"));
        return m ? m->text() : QString();
    }
    // The name belongs to a wrapping widget, and the line edit is searched for inside it. Gives
    // null while the form is not on the page.
    static QLineEdit* field(QWidget* gate, const char* name) {
        QWidget* w = gate->findChild<QWidget*>(QString::fromLatin1(name));
        return w ? w->findChild<QLineEdit*>() : nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"), QStringLiteral("gate.doc@clinic.test"));
        QVERIFY2(!_doctor.isEmpty(), qPrintable(_s.error()));
    }

    void textHelpers_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Only the first "Exception: " is removed; the second is part of the message and stays.
        QTest::newRow("err: first only") << "err"
                                         << "Exception: no Exception: here"
                                         << "no Exception: here";
        QTest::newRow("err: none") << "err"
                                   << "plain"
                                   << "plain";
        // Keeps the first ten characters, which in an ISO date-time are the date. Shorter text
        // passes through whole, as in the "2026-3" row.
        QTest::newRow("day: a date-time") << "day"
                                          << "2026-03-04T10:00:00Z"
                                          << "2026-03-04";
        QTest::newRow("day: exactly ten") << "day"
                                          << "2026-03-04"
                                          << "2026-03-04";
        QTest::newRow("day: short") << "day"
                                    << "2026-3"
                                    << "2026-3";
        QTest::newRow("day: empty") << "day"
                                    << ""
                                    << "-";
        QTest::newRow("cap: word") << "cap"
                                   << "licence copy"
                                   << "Licence copy";
        QTest::newRow("cap: empty") << "cap"
                                    << ""
                                    << "";
        QTest::newRow("cap: not a letter") << "cap"
                                           << "1st"
                                           << "1st";
    }
    void textHelpers() {
        QFETCH(QString, kind);
        QFETCH(QString, in);
        QFETCH(QString, out);
        // One table serves three helpers, and the kind column picks which one is called. For day,
        // an empty input is passed as JSON null.
        if (kind == "err")
            QCOMPARE(online::err(in), out);
        else if (kind == "day")
            QCOMPARE(online::day(in.isEmpty() ? Json() : Json(in.toStdString())), out);
        else
            QCOMPARE(online::cap(in), out);
    }
    void dayOfOtherValues() {
        // A number is turned into text first; its eight digits are under the limit of ten, so
        // nothing is cut.
        QCOMPARE(online::day(Json(20260304)), QStringLiteral("20260304"));
        // Empty text gives the same dash as null.
        QCOMPARE(online::day(Json("")), QStringLiteral("-"));
    }

    void passwordThenBodyThenLockedAgain() {
        auto api = _s.api(_doctor);
        QPointer<ProbeBody> body;
        int built = 0;
        // The builder captures api, body and built by reference. All three are declared before the
        // gate, so they outlive it.
        OnlineGate gate(*api, QStringLiteral("My network profile"), [&](OnlineGate::Lock lock) {
            ++built;
            auto* b = new ProbeBody(*api, lock);
            body = b;
            // The returned task is dropped on purpose: a QCoro task starts at once and runs on
            // without its handle.
            b->load();
            // The cast makes the lambda return a plain QWidget pointer instead of the derived
            // type.
            return static_cast<QWidget*>(b);
        });
        gate.resize(1280, 720);
        gate.show();
        // Checked right after show(), before the event loop has run, so the gate is still finding
        // out whether the session is open.
        QVERIFY(gate.findChild<QWidget*>(QStringLiteral("online-progress")));
        QTRY_COMPARE(gate.state, OnlineGate::State::Closed);
        QTRY_VERIFY(showsText(&gate, QStringLiteral("My network profile")));

        // A wrong password: the service's sentence, the typed text kept.
        type(field(&gate, "online-password"), QStringLiteral("wrong"));
        TRY_CLICK(&gate, QStringLiteral("online-open"));
        QTRY_VERIFY(!messageOf(&gate).isEmpty());
        // The text is read from the gate's own controller, which shows that a refusal does not
        // wipe what was typed.
        QTRY_COMPARE(gate.password.text(), QStringLiteral("wrong"));
        QCOMPARE(gate.state, OnlineGate::State::Closed);

        type(field(&gate, "online-password"), _password);
        TRY_CLICK(&gate, QStringLiteral("online-open"));
        QTRY_COMPARE(gate.state, OnlineGate::State::Open);
        // body is tested first because it is null until the builder has run.
        QTRY_VERIFY(body && body->loads == 1);
        QCOMPARE(built, 1);
        // The password is not kept in memory by the form once the gate is open.
        QTRY_VERIFY(gate.password.text().isEmpty());

        // The 20 minutes run out on the service's clock: the next request closes the gate,
        // with no message, and the body goes.
        _s.request("POST", "/api/test/online/clock", Json{{"minutes", 21}}, _doctor);
        // This request finds the session expired: 21 minutes have passed on the service's clock
        // against a limit of 20.
        body->load();
        QTRY_COMPARE(gate.state, OnlineGate::State::Closed);
        // The guarded pointer turns null only when the widget is destroyed, so this proves that
        // the body was deleted and not just hidden.
        QTRY_VERIFY(!body);
        QTRY_VERIFY(messageOf(&gate).isEmpty());
        QTRY_VERIFY(gate.findChild<QWidget*>(QStringLiteral("online-password")));

        // Enter in the password opens it again, and the body loads from the start.
        type(field(&gate, "online-password"), _password);
        // The field is looked up again for each use, since closing the gate builds the form anew.
        QTest::keyClick(field(&gate, "online-password"), Qt::Key_Return);
        QTRY_COMPARE(gate.state, OnlineGate::State::Open);
        QTRY_VERIFY(body && body->loads == 1);
        // The builder ran a second time, so the old body was not reused.
        QCOMPARE(built, 2);
        // Closes the session that was just reopened. The next test uses the same account and
        // expects its gate to start closed.
        QCOMPARE(
            _s.request("POST", "/api/desktop/review/lock", Json::object(), _doctor)["unlocked"],
            false);
    }

    void aCodeAfterThePassword() {
        // Truncate replaces the earlier seed, leaving one account, the doctor's, now with a second
        // factor.
        QFile seed(_s.seedPath());
        QVERIFY(seed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        seed.write(QByteArray::fromStdString(
            Json{{"accounts", {{{"email", "gate.doc@clinic.test"}, {"mfaSecret", kMfaSecret}}}}}
                .dump()));
        // Closing writes out the buffered bytes, so the file is complete before the next request
        // goes to the service.
        seed.close();
        _s.request("GET", "/api/desktop/status");
        auto api = _s.api(_doctor);
        OnlineGate gate(*api, QStringLiteral("My Agreements"), [](OnlineGate::Lock) {
            auto* w = new QLabel(QStringLiteral("agreements"));
            w->setObjectName(QStringLiteral("agreements"));
            return static_cast<QWidget*>(w);
        });
        gate.show();
        QTRY_COMPARE(gate.state, OnlineGate::State::Closed);
        type(field(&gate, "online-password"), _password);
        TRY_CLICK(&gate, QStringLiteral("online-open"));
        // A ticket means that the password was accepted and a code is still owed; the gate is not
        // open yet.
        QTRY_VERIFY(gate.mfaTicket.has_value());
        auto* code = gate.findChild<QLineEdit*>(QStringLiteral("online-code"));
        QVERIFY(code);
        QTRY_COMPARE(messageOf(&gate),
                     QStringLiteral("Enter the 6-digit code from your authenticator app."));

        type(code, QStringLiteral("12"));
        TRY_CLICK(&gate, QStringLiteral("online-open"));
        // The prompt for the code had already filled the message, so the wait also needs busy to
        // be false before the ticket is read.
        QTRY_VERIFY(!messageOf(&gate).isEmpty() && !gate.busy);
        QVERIFY(gate.mfaTicket.has_value()); // still the code step, the wrong code kept
        QTRY_COMPARE(gate.code.text(), QStringLiteral("12"));

        // The code is worked out just before it is sent, because it is tied to the current 30
        // second step.
        type(gate.findChild<QLineEdit*>(QStringLiteral("online-code")),
             QString::fromStdString(signinCode(kMfaSecret)));
        TRY_CLICK(&gate, QStringLiteral("online-open"));
        QTRY_COMPARE(gate.state, OnlineGate::State::Open);
        QTRY_VERIFY(gate.findChild<QLabel*>(QStringLiteral("agreements")));
    }

private:
    // The authenticator's code now (RFC 6238, 30 s steps, six digits).
    static std::string signinCode(const char*) {
        // The length is given so that exactly ten bytes are taken, without relying on a
        // terminating zero.
        const QByteArray key("Hello!\xDE\xAD\xBE\xEF", 10); // the base32 secret above
        // Whole steps since the epoch, by integer division: second 59 is in step 1, second 60 in
        // step 2.
        quint64 step = static_cast<quint64>(QDateTime::currentSecsSinceEpoch() / 30);
        QByteArray counter(8, '\0');
        // Writes the step with its highest byte first, as the standard requires, filling from the
        // end. Step 258 puts 2 in the last byte and 1 in the one before it.
        for (int i = 7; i >= 0; --i, step >>= 8)
            counter[i] = static_cast<char>(step & 0xFF);
        const QByteArray mac =
            QMessageAuthenticationCode::hash(counter, key, QCryptographicHash::Sha1);
        // SHA-1 gives 20 bytes, so index 19 is the last. Its low four bits give an offset from 0
        // to 15, and the four bytes read from there end at index 18 at the latest.
        const int at = mac[19] & 0x0F;
        // The top bit is masked off, leaving a 31-bit number. The quint8 casts matter because char
        // may be signed, and a byte of 0x80 or more would otherwise fill the higher bits with
        // ones.
        const quint32 bin = (quint32(mac[at] & 0x7F) << 24) | (quint32(quint8(mac[at + 1])) << 16) |
                            (quint32(quint8(mac[at + 2])) << 8) | quint32(quint8(mac[at + 3]));
        // Keeps the last six digits and pads with zeros: a remainder of 1234 becomes "001234".
        return QStringLiteral("%1").arg(bin % 1000000, 6, 10, QLatin1Char('0')).toStdString();
    }
};

QTEST_MAIN(TestOnlineGate)
#include "test_online_gate.moc"
