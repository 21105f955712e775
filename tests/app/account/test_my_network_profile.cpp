// My network profile: the labels, the languages typed, the saved file names as tables; the
// page's blocks on a fixed record; offscreen against the real service behind the online
// session, the practitioner saves the profile, uploads a credential, and views a contract
// before accepting it with both ticks.
#include "api/desktop_api.h"
#include "platform/file_picker.h"
#include "platform/opener.h"
#include "screens/account/my_network_profile.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The negated checks below rely on hidden labels being skipped: they pass both when a text was
// never made and when its label is hidden.
bool showsLabel(QWidget* root, const QString& part) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text().contains(part))
            return true;
    return false;
}
// Looks the button up anew on each call, so a page rebuilt between two steps yields its current
// button and not a stale pointer. Gives null when there is none.
QPushButton* button(QWidget* root, const QString& name) {
    return root->findChild<QPushButton*>(name);
}
} // namespace

class TestMyNetworkProfile : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // _me is the practitioner's sign-in token; _practitioner is the id of the network record.
    QString _me, _practitioner;
    const QString _password = QStringLiteral("Staff-Passw0rd!9");

    // Null until the screen has created its body, so callers wait for it before using the result.
    PractitionerBody* bodyOf(QWidget& screen) {
        return dynamic_cast<PractitionerBody*>(screen.findChild<QWidget*>("PractitionerBody"));
    }
    // Asks the service directly, apart from the page, so a check on it proves that the value was
    // stored and not merely displayed.
    Json record() { return _s.request("GET", "/api/network/practitioners/" + _practitioner); }

private Q_SLOTS:
    void labels_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("shown");
        // Underscores become spaces and only the first letter stays a capital, which is why
        // NATIONAL_ID reads "National id".
        QTest::newRow("registration") << "PROFESSIONAL_REGISTRATION"
                                      << "Professional registration";
        QTest::newRow("national id") << "NATIONAL_ID"
                                     << "National id";
        QTest::newRow("one word") << "OTHER"
                                  << "Other";
        // The empty text stands for JSON null: labels() turns it into one before the call.
        QTest::newRow("nothing") << ""
                                 << "-";
    }
    void labels() {
        QFETCH(QString, code);
        QFETCH(QString, shown);
        QCOMPARE(mynet::label(code.isEmpty() ? Json(nullptr) : Json(code.toStdString())), shown);
    }

    void languagesTyped() {
        // Splitting at the commas gives " English", " ", " French" and an empty end. Each is
        // trimmed and the empty ones are dropped, leaving two.
        QCOMPARE(mynet::languages(" English, , French,"), Json::array({"English", "French"}));
        // Without any language the result is an empty list, not null.
        QCOMPARE(mynet::languages(""), Json::array());
        QCOMPARE(mynet::languages(","), Json::array());
    }

    void fileNames_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        // The extension comes from the leading bytes of the content, as no original file name is
        // passed in.
        QTest::newRow("pdf") << QByteArray("%PDF-1.4") << "agreement-a-b-c.pdf";
        QTest::newRow("png") << QByteArray("\x89PNG", 4) << "agreement-a-b-c.png";
        // Two bytes are too few to recognise a PDF, so the name falls back to .bin.
        QTest::newRow("two bytes") << QByteArray("%P") << "agreement-a-b-c.bin";
    }
    void fileNames() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        // The slash and the space in "a/b c" both become hyphens, giving "a-b-c", so an id cannot
        // add a folder to the path.
        QCOMPARE(mynet::fileName("agreement", "a/b c", bytes), name);
    }

    // The upload sends the type always and only the other inputs that hold text.
    void uploadFields() {
        auto api = _s.api(_me);
        // The body is built without its screen, and the empty function stands in for the callback
        // that closes the online session.
        PractitionerBody body(*api, [] {});
        // Blanks only: trimmed to nothing, so the number is left out. The authority is trimmed and
        // kept, which makes two fields with the type.
        body.number = QStringLiteral("  ");
        body.authority = QStringLiteral(" Medical Council ");
        const FormFields f = body.uploadFields();
        QCOMPARE(f.size(), 2);
        QCOMPARE(f[0].first, QStringLiteral("credentialType"));
        QCOMPARE(f[0].second, QStringLiteral("PROFESSIONAL_REGISTRATION"));
        QCOMPARE(f[1].first, QStringLiteral("issuingAuthority"));
        QCOMPARE(f[1].second, QStringLiteral("Medical Council"));
    }

    // The blocks on a fixed record, without the service.
    void blocksOfARecord() {
        auto api = _s.api(_me);
        PractitionerBody body(*api, [] {});
        // The record is put straight into the body and drawn by rebuild(), so the blocks depend on
        // nothing but these values.
        body.profile = Json{
            {"legalName", "Dr Ann"},
            {"email", "ann@x.test"},
            {"networkStatus", "UNDER_REVIEW"},
            {"eligibility",
             {{"status", "INELIGIBLE"},
              {"eligible", false},
              {"reasons", {{{"message", "No valid licence."}}}},
              {"warnings", Json::array()}}},
            {"credentials",
             {{{"id", "c1"},
               {"credentialType", "OTHER"},
               {"verificationStatus", "REJECTED"},
               {"replacedById", "c2"}},
              {{"id", "c2"}, {"credentialType", "OTHER"}, {"verificationStatus", "REJECTED"}}}}};
        // One contract is not viewed yet and two are, so the test can tell the ticks of one viewed
        // contract from those of the other.
        body.contracts = {Json{{"id", "k1"}, {"contractReference", "K-1"}, {"status", "SENT"}},
                          Json{{"id", "k2"}, {"contractReference", "K-2"}, {"status", "VIEWED"}},
                          Json{{"id", "k3"}, {"contractReference", "K-3"}, {"status", "VIEWED"}}};
        body.rebuild();
        QVERIFY(showsLabel(&body, "Status: Under review."));
        QVERIFY(showsLabel(&body, "No valid licence."));
        // Both credentials are REJECTED, but c1 names a successor in replacedById, and that takes
        // the place of its status on the page.
        QVERIFY(showsLabel(&body, "Other \u00B7 REPLACED"));
        QVERIFY(showsLabel(&body, "Other \u00B7 REJECTED"));
        // Neither credential carries a reason, so the line for it must not appear at all.
        QVERIFY(!showsLabel(&body, "Reason:"));
        QVERIFY(showsLabel(&body, "K-1 \u00B7 SENT"));
        // The contracts have no end date, and the page says so in words.
        QVERIFY(showsLabel(&body, "expires no end date"));
        QVERIFY(showsLabel(&body, "Open the agreement to review it before accepting."));
        // A contract that is only SENT offers no tick boxes; the page asks for the agreement to be
        // opened first.
        QVERIFY(!body.findChild<QCheckBox*>("me-read-k1"));
        // Accept needs both ticks: it is checked with none, with the first alone, and with both.
        QVERIFY(!button(&body, "me-accept-k2")->isEnabled());
        body.findChild<QCheckBox*>("me-read-k2")->setChecked(true);
        QVERIFY(!button(&body, "me-accept-k2")->isEnabled());
        body.findChild<QCheckBox*>("me-authorised-k2")->setChecked(true);
        QVERIFY(button(&body, "me-accept-k2")->isEnabled());
        // The ticks on k2 must not carry over to k3, which has the same status.
        QVERIFY(!button(&body, "me-accept-k3")->isEnabled());
        // Without an eligibility object there is no licensing block.
        body.profile->erase("eligibility");
        // Erasing the key changes only the data; the page follows when it is rebuilt.
        body.rebuild();
        QVERIFY(!showsLabel(&body, "My Licensing Status"));
    }

    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // The record has the same email as the sign-in below. The page test relies on the two
        // belonging together when it expects this name for the signed-in account.
        const Json made = _s.request("POST", "/api/network/practitioners",
                                     {{"legalName", "Dr Ann Ober"}, {"email", "ann@me.test"}});
        // A refused request has no id, and value() then gives an empty string instead of throwing.
        _practitioner = QString::fromStdString(made.value("id", ""));
        _me = _s.signIn("NETWORK_PRACTITIONER", "ann@me.test");
        QVERIFY2(!_me.isEmpty(), qPrintable(_s.error()));
        // Opens the online session for this token, so the screen can reach its body without the
        // password form.
        _s.request("POST", "/api/desktop/review/unlock", {{"password", _password.toStdString()}},
                   _me);
    }

    void thePractitionerSavesUploadsAndAccepts() {
        QTemporaryDir folder;
        const QString file = folder.filePath("registration.pdf");
        {
            // The inner block closes the file before the page reads it; until then the written
            // bytes may still sit in the buffer.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("%PDF-1.4\n%%EOF\n");
        }
        // The recording opener is installed before the screen exists, so viewing an agreement
        // notes the path and starts no real viewer.
        auto opener = std::make_unique<RecordingOpener>();
        RecordingOpener* opened = opener.get();
        Opener::setInstance(std::move(opener));
        auto api = _s.api(_me);
        MyNetworkProfileScreen screen(*api);
        screen.resize(1100, 900);
        screen.show();
        // The body is looked up on each try, and the profile is set only once the first load has
        // finished.
        QTRY_VERIFY(bodyOf(screen) && bodyOf(screen)->profile);
        PractitionerBody* body = bodyOf(screen);
        QTRY_VERIFY(showsLabel(body, "Dr Ann Ober  \u00B7  ann@me.test"));
        QTRY_VERIFY(showsLabel(body, "No credentials uploaded yet."));
        QTRY_VERIFY(showsLabel(body, "No contracts yet."));

        // Blanks around the number are trimmed on saving, and the one inside is kept: the stored
        // value is "+255 700".
        body->findChild<QLineEdit*>("me-phone")->setText(" +255 700 ");
        body->findChild<QLineEdit*>("me-languages")->setText("English, , French,");
        TRY_CLICK(body, "me-save");
        // Saving is asynchronous, so each try fetches the record again. Once the languages have
        // arrived the phone from the same save is there too, and a plain comparison is enough.
        QTRY_COMPARE(record()["languages"], Json::array({"English", "French"}));
        QCOMPARE(record()["phone"], "+255 700");
        // The field is refilled from the stored list, so the typed stray commas are gone.
        QTRY_COMPARE(body->findChild<QLineEdit*>("me-languages")->text(),
                     QStringLiteral("English, French"));

        // Upload: nothing picked sends nothing.
        TRY_CLICK(body, "me-upload");
        QCOMPARE(record()["credentials"].size(), 0u);
        body->findChild<QLineEdit*>("me-number")->setText("PR-1");
        body->findChild<QLineEdit*>("me-authority")->setText("Medical Council");
        body->findChild<QLineEdit*>("me-expiry")->setText("2031-01-01");
        // The answer has to be set before the click, since the click is what asks for a file.
        FilePicker::instance().setNextAnswer(file);
        TRY_CLICK(body, "me-choose");
        // The button shows the file's name without its folder.
        QTRY_COMPARE(button(body, "me-choose")->text(), QStringLiteral("registration.pdf"));
        TRY_CLICK(body, "me-upload");
        QTRY_VERIFY(showsLabel(body, "Professional registration \u00B7 PENDING"));
        QCOMPARE(record()["credentials"][0]["verificationStatus"], "PENDING");
        // After an upload the number, the expiry date and the chosen document are cleared, so they
        // cannot go out again with the next credential. The issuing authority is kept.
        QTRY_COMPARE(body->findChild<QLineEdit*>("me-number")->text(), QString());
        QTRY_COMPARE(body->findChild<QLineEdit*>("me-expiry")->text(), QString());
        QTRY_COMPARE(body->findChild<QLineEdit*>("me-authority")->text(),
                     QStringLiteral("Medical Council"));
        QTRY_COMPARE(button(body, "me-choose")->text(), QStringLiteral("Choose document"));

        // A contract sent by the administrators: viewed, then accepted.
        const QByteArray agreement = QByteArray("%PDF-1.4\nagreement") + QByteArray(40, 'x');
        const MultipartBody form =
            NetKit::multipartBody({{"remunerationDetails", "Per session"}},
                                  PickedDoc{QStringLiteral("contract.pdf"), agreement});
        auto admin = _s.api(_s.adminToken);
        // sendRaw takes the finished multipart bytes, and the content type must come from the same
        // form because it names the boundary that separates the parts. blockOn waits for the
        // reply, as the id is needed next.
        const Json made =
            blockOn(admin->sendRaw("/api/network/practitioners/" + _practitioner + "/contracts",
                                   form.bytes, QString::fromLatin1(form.contentType())));
        const QString id = QString::fromStdString(made.value("id", ""));
        // Sending moves the new contract to the state in which the practitioner is asked to review
        // it.
        _s.request("POST", "/api/network/contracts/" + id + "/send", Json::object());
        // The contract was made outside the page, so the page has to load again to show it.
        body->_load();
        QTRY_VERIFY(showsLabel(body, "Open the agreement to review it before accepting."));
        // There is no accept button before the agreement has been viewed. Viewing it makes the
        // button appear, still disabled until both boxes are ticked.
        QTRY_VERIFY(!body->findChild<QPushButton*>("me-accept-" + id));
        TRY_CLICK(body, "me-agreement-" + id);
        // The expected path follows mynet::fileName: the word agreement, the id, and the extension
        // found from the bytes, in the system's temporary folder.
        const QString saved = QDir(QDir::tempPath()).filePath("agreement-" + id + ".pdf");
        QTRY_COMPARE(opened->opened, QStringList{saved});
        QTRY_VERIFY(body->findChild<QPushButton*>("me-accept-" + id));
        QTRY_VERIFY(!button(body, "me-accept-" + id)->isEnabled());
        body->findChild<QCheckBox*>("me-read-" + id)->setChecked(true);
        body->findChild<QCheckBox*>("me-authorised-" + id)->setChecked(true);
        TRY_CLICK(body, "me-accept-" + id);
        QTRY_VERIFY(showsLabel(body, "\u00B7 ACCEPTED"));
        // Reads the status back from the service, so the acceptance is shown to be stored as well
        // as displayed. Index 0 is enough because the test makes a single contract.
        const Json listed = _s.request("GET", "/api/network/contracts");
        QCOMPARE(listed["data"][0]["status"], "ACCEPTED");
    }
};

QTEST_MAIN(TestMyNetworkProfile)
#include "test_my_network_profile.moc"
