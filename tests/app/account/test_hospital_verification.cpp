// Hospital verification: the review steps, document statuses, download kinds and file names as
// tables; the upload form's gating on a fixed record; offscreen against the real service
// behind the online session, the hospital's administrator starts verification, uploads its
// licence, views it, and after it is verified uploads a replacement naming the one it replaces.
#include "api/desktop_api.h"
#include "platform/file_picker.h"
#include "platform/opener.h"
#include "screens/account/hospital_verification.h"
#include "service_session.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Looks through the labels at any depth below root and matches a case-sensitive substring. A
// hidden label does not count, so text left in a collapsed part of the page cannot satisfy a
// check.
bool showsLabel(QWidget* root, const QString& part) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text().contains(part))
            return true;
    return false;
}
// A missing key and a value that is not a string, such as null, both give an empty QString.
// Comparisons then fail cleanly instead of throwing, and contains() has to come first because
// indexing a const Json by an absent key is not allowed.
QString str(const Json& v, const char* key) {
    return v.contains(key) && v[key].is_string() ? QString::fromStdString(v[key].get<std::string>())
                                                 : QString();
}
} // namespace

// Qt Test runs initTestCase before the other slots wherever it is declared, then the rest in
// declaration order. The table tests need no service; uploadGating and the last test rely on the
// session and token it leaves behind.
class TestHospitalVerification : public QObject {
    Q_OBJECT

    ServiceSession _s;
    QString _admin;
    const QString _password = QStringLiteral("Staff-Passw0rd!9");

    // Gives null while the screen has no such child yet, since dynamic_cast passes a null through.
    // Callers therefore poll it before they use the result.
    VerificationBody* bodyOf(QWidget& screen) {
        return dynamic_cast<VerificationBody*>(screen.findChild<QWidget*>("VerificationBody"));
    }

private Q_SLOTS:
    // An empty action stands for "no move expected"; the button and toast columns are then not
    // compared.
    void moves_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("toast");
        QTest::newRow("draft") << "DRAFT"
                               << "SUBMIT"
                               << "Submit for review"
                               << "Submitted for review.";
        QTest::newRow("rejected") << "REJECTED"
                                  << "SUBMIT"
                                  << "Submit for review again"
                                  << "Submitted for review.";
        QTest::newRow("submitted") << "APPLICATION_SUBMITTED"
                                   << "START_REVIEW"
                                   << "Start review"
                                   << "Review started.";
        QTest::newRow("under review") << "UNDER_REVIEW"
                                      << "VERIFY"
                                      << "Mark as verified"
                                      << "Verified.";
        QTest::newRow("verified") << "VERIFIED"
                                  << "ACTIVATE"
                                  << "Activate hospital"
                                  << "Hospital activated.";
        QTest::newRow("active") << "ACTIVE"
                                << ""
                                << ""
                                << "";
        // Statuses are matched by exact case: "draft" gets no move although "DRAFT" does.
        QTest::newRow("lower case") << "draft"
                                    << ""
                                    << ""
                                    << "";
    }
    void moves() {
        QFETCH(QString, status);
        QFETCH(QString, action);
        QFETCH(QString, button);
        QFETCH(QString, toast);
        const auto m = verify::moveFor(status);
        // Ties the two forms of "nothing" together: moveFor must return an empty optional exactly
        // when the row's action is empty.
        QCOMPARE(m.has_value(), !action.isEmpty());
        if (m) {
            QCOMPARE(m->action, action);
            QCOMPARE(m->button, button);
            QCOMPARE(m->toast, toast);
        }
    }

    void statuses_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("replaces");
        // The tone travels through the table as an int, which QFETCH handles without registering
        // the enum as a metatype.
        const int red = int(verify::Tone::Red), amber = int(verify::Tone::Amber),
                  green = int(verify::Tone::Green);
        QTest::newRow("missing") << "MISSING"
                                 << "Missing" << red << "Upload" << false;
        // While a document waits for review there is no button, so a second upload cannot be begun
        // on top of it.
        QTest::newRow("uploaded") << "UPLOADED"
                                  << "Uploaded - awaiting review" << amber << "" << false;
        QTest::newRow("verified") << "VERIFIED"
                                  << "Verified" << green << "Upload replacement" << true;
        QTest::newRow("rejected") << "REJECTED"
                                  << "Rejected" << red << "Upload replacement" << true;
        QTest::newRow("expired") << "EXPIRED"
                                 << "Expired" << red << "Upload replacement" << true;
        // A status outside the known set is shown as its own badge text, in red and with no
        // button, so it stays visible but cannot be acted on.
        QTest::newRow("other") << "ON_HOLD"
                               << "ON_HOLD" << red << "" << false;
    }
    void statuses() {
        QFETCH(QString, status);
        QFETCH(QString, badge);
        QFETCH(int, tone);
        QFETCH(QString, button);
        QFETCH(bool, replaces);
        const verify::Doc d = verify::docFor(status);
        QCOMPARE(d.badge, badge);
        QCOMPARE(int(d.tone), tone);
        QCOMPARE(d.button, button);
        QCOMPARE(d.replaces, replaces);
    }

    // Each recognised format has a row that just suffices and one a byte shorter, which must fall
    // back to "bin". For PDF that is the five bytes "%PDF-" against the four of "%PDF".
    void downloads_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind");
        QTest::newRow("pdf") << QByteArray("%PDF-") << "pdf";
        QTest::newRow("pdf of 4 bytes") << QByteArray("%PDF") << "bin";
        QTest::newRow("png") << QByteArray("\x89PNG") << "png";
        QTest::newRow("png of 3 bytes") << QByteArray("\x89PN") << "bin";
        QTest::newRow("jpg") << QByteArray("\xFF\xD8\xFF") << "jpg";
        QTest::newRow("jpg of 2 bytes") << QByteArray("\xFF\xD8") << "bin";
        // Twelve bytes are the least that can match: "RIFF" at 0, four bytes of size that are not
        // checked for a value here, and "WEBP" at 8. At eleven bytes the second marker is cut
        // short.
        QTest::newRow("webp") << QByteArray("RIFF0000WEBP") << "webp";
        QTest::newRow("webp of 11 bytes") << QByteArray("RIFF0000WEB") << "bin";
        QTest::newRow("text") << QByteArray("hello world") << "bin";
    }
    void downloads() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        QCOMPARE(verify::sniff(bytes), kind);
    }

    void names() {
        // The slash and the space each become a dash so the id cannot add a folder to the path,
        // while the dots stay. The extension comes from the bytes, here "%PDF-1", and not from the
        // id.
        QCOMPARE(verify::fileNameFor(QStringLiteral("a/b..c d"), QByteArray("%PDF-1")),
                 QStringLiteral("hospital-document-a-b..c-d.pdf"));
        QCOMPARE(verify::query(std::nullopt), QString());
        // Unescaped, the ampersand would end the value at "org 1" and start a second parameter
        // named x.
        QCOMPARE(verify::query(QStringLiteral("org 1&x")),
                 QStringLiteral("?organizationId=org%201%26x"));
        QCOMPARE(verify::words(Json("UNDER_REVIEW")), QStringLiteral("under review"));
    }

    // The environment variable is set before start() so that it is in place when the service comes
    // up. An empty token from signIn is treated as failure.
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _admin = _s.signIn("ORG_ADMIN", "hospital.admin@clinic.test");
        QVERIFY2(!_admin.isEmpty(), qPrintable(_s.error()));
        _s.request("POST", "/api/desktop/review/unlock", {{"password", _password.toStdString()}},
                   _admin);
    }

    // The form's Upload waits for a file, the number and expiry when needed, and for an
    // operator also who handed the document over.
    void uploadGating() {
        auto api = _s.api(_admin);
        // The body is never shown; its fields are set directly, so canSend is judged without
        // clicks or a picker.
        VerificationBody body(
            *api, [] {}, std::nullopt);
        const Json item = {{"credentialType", "FACILITY_LICENCE"}, {"needsExpiry", true}};
        body.record = Json{{"viewer", {{"platform", true}}}};
        QVERIFY(!body.canSend(item));
        body.chosen = PickedDoc{QStringLiteral("l.pdf"), QByteArray("%PDF-1")};
        body.number = QStringLiteral("FL-1");
        // File, number and sender are filled in, so only the expiry can cause the refusal: two
        // spaces count as blank.
        body.expiry = QStringLiteral("  ");
        body.receivedFrom = QStringLiteral("Ann");
        QVERIFY(!body.canSend(item));
        body.expiry = QStringLiteral("2030-01-01");
        QVERIFY(body.canSend(item));
        // Now the expiry is good and the sender is blank, which stops a platform viewer.
        body.receivedFrom = QStringLiteral(" ");
        QVERIFY(!body.canSend(item));
        // The sender is still blank, but a viewer who is not the platform's is not asked for it.
        body.record = Json{{"viewer", {{"platform", false}}}};
        QVERIFY(body.canSend(item));
        body.number.clear();
        QVERIFY(!body.canSend(item));
        // The number is still empty here; an item with needsExpiry false can be sent without one.
        QVERIFY(body.canSend(Json{{"needsExpiry", false}}));
        // The same item passed a moment ago, so the busy flag alone blocks it and keeps a second
        // send from starting.
        body.busy = true;
        QVERIFY(!body.canSend(Json{{"needsExpiry", false}}));
    }

    // One continuous story on one stored record: start, upload, view, verify, replace. It expects
    // a hospital that has not begun verification, and each step builds on the state the previous
    // one left.
    void theHospitalStartsUploadsViewsAndReplaces() {
        // Declared first and so destroyed last, which keeps the file on disk for both uploads.
        QTemporaryDir folder;
        const QString file = folder.filePath("licence \"scan\".pdf");
        {
            // The inner block closes the file, so its content is written out before the upload
            // reads it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("%PDF-1.4\n%%EOF\n");
        }
        auto opener = std::make_unique<RecordingOpener>();
        // Ownership goes to Opener in the next line; this plain pointer stays only to read what
        // was opened.
        RecordingOpener* opened = opener.get();
        Opener::setInstance(std::move(opener));
        // Declared before the screen because the screen is handed a reference to it and must be
        // destroyed first.
        auto api = _s.api(_admin);
        HospitalVerificationScreen screen(*api);
        screen.resize(1100, 800);
        screen.show();
        // The body may not exist yet, and its record is empty until loaded; the && keeps the null
        // case from being dereferenced.
        QTRY_VERIFY(bodyOf(screen) && bodyOf(screen)->record);
        VerificationBody* body = bodyOf(screen);
        QTRY_VERIFY(showsLabel(body, "none yet"));
        QTRY_VERIFY(showsLabel(body, "The checklist opens once verification has been started."));
        QTRY_VERIFY(!canClick(body, "verify-move"));

        TRY_CLICK(body, "verify-start");
        QTRY_VERIFY(showsLabel(body, "Documents missing (1)"));
        QVERIFY(showsLabel(body, "draft"));
        QVERIFY(showsLabel(body, "Facility licence"));
        // The hospital's own staff take no review step from here.
        QTRY_VERIFY(!canClick(body, "verify-move"));

        TRY_CLICK(body, "verify-upload-FACILITY_LICENCE");
        // The answer has to be queued before the click, because the click is what asks the picker
        // for a file.
        FilePicker::instance().setNextAnswer(file);
        TRY_CLICK(body, "verify-choose");
        QTRY_VERIFY(showsLabel(body, "licence \"scan\".pdf"));
        QTRY_VERIFY(!canClick(body, "verify-send"));
        body->findChild<QLineEdit*>("verify-number")->setText("FL-77");
        QVERIFY(!canClick(body, "verify-send"));
        // The spaces are deliberate: the stored expiryDate is compared below with the date without
        // them.
        body->findChild<QLineEdit*>("verify-expiry")->setText(" 2030-01-01 ");
        TRY_CLICK(body, "verify-send");
        QTRY_VERIFY(showsLabel(body, "Uploaded - awaiting review"));
        QVERIFY(showsLabel(body, "Expires 2030-01-01"));
        QVERIFY(showsLabel(body, "- the hospital"));
        QTRY_VERIFY(!canClick(body, "verify-upload-FACILITY_LICENCE"));
        // Read back from the service and not from the page, so the check covers what was stored.
        const Json stored = _s.request("GET", "/api/network/hospital-verification", nullptr,
                                       _admin)["checklist"]["items"][0]["credential"];
        // This id is used three times below: in the name of the downloaded file, in the verify
        // route and as the credential being replaced.
        const QString first = str(stored, "id");
        QCOMPARE(str(stored, "expiryDate"), QStringLiteral("2030-01-01"));

        TRY_CLICK(body, "verify-view-FACILITY_LICENCE");
        const QString saved =
            QDir(QDir::tempPath()).filePath("hospital-document-" + first + ".pdf");
        // Compares the whole list, so a second opening or another path would fail too.
        QTRY_COMPARE(opened->opened, QStringList{saved});

        // Verified elsewhere, the licence takes a replacement naming it.
        _s.request("POST", "/api/test/partners/verify/" + first, Json::object(), _admin);
        // The verification went straight to the service, so the page has to be reloaded before it
        // offers the replacement button.
        body->_load();
        QTRY_VERIFY(canClick(body, "verify-upload-FACILITY_LICENCE"));
        TRY_CLICK(body, "verify-upload-FACILITY_LICENCE");
        FilePicker::instance().setNextAnswer(file);
        TRY_CLICK(body, "verify-choose");
        body->findChild<QLineEdit*>("verify-number")->setText("FL-78");
        body->findChild<QLineEdit*>("verify-expiry")->setText("2031-01-01");
        TRY_CLICK(body, "verify-send");
        QTRY_VERIFY(showsLabel(body, "Expires 2031-01-01"));
        const Json creds =
            _s.request("GET",
                       "/api/network/providers/" +
                           str(_s.request("GET", "/api/network/hospital-verification", nullptr,
                                          _admin)["profile"],
                               "id") +
                           "/credentials",
                       nullptr, _admin);
        bool named = false;
        // Accepts the credentials either wrapped in "data" or as the bare reply.
        const Json& list = creds.contains("data") ? creds["data"] : creds;
        // No order is assumed among the credentials. The original has an id other than its own, or
        // nothing, in replacesCredentialId, so it does not match. The expected name also shows the
        // quotes dropped: licence "scan".pdf is stored as licence scan.pdf.
        for (const auto& c : list)
            named = named || (str(c, "replacesCredentialId") == first &&
                              str(c, "fileName") == QStringLiteral("licence scan.pdf"));
        QVERIFY2(named, creds.dump().c_str());
    }
};

// Supplies main() with the application object that widgets need. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestHospitalVerification)
#include "test_hospital_verification.moc"
