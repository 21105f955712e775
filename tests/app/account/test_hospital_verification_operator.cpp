// Hospital verification as the platform's operator, two clinics sharing one central system:
// signed in at Birch, the operator opens Alder's page, uploads the licence Alder handed over
// (saying from whom), cannot verify it himself, and once another operator has verified it
// moves Alder's hospital through review to ACTIVE; Alder reads it active.
#include "api/desktop_api.h"
#include "platform/file_picker.h"
#include "screens/account/hospital_verification.h"
#include "service_session.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The unnamed namespace keeps these helpers local to this source file, so the same names can be
// used in another test. Matching is by case-sensitive substring on labels that are not hidden.
bool showsLabel(QWidget* root, const QString& part) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text().contains(part))
            return true;
    return false;
}
QString str(const Json& v, const char* key) {
    return v.contains(key) && v[key].is_string() ? QString::fromStdString(v[key].get<std::string>())
                                                 : QString();
}
// A missing button and a hidden one both read as an empty string, so a test can poll one value for
// "no step on offer" as well as for the next step's caption.
QString moveText(QWidget* body) {
    auto* b = body->findChild<QPushButton*>("verify-move");
    return b && b->isVisibleTo(body) ? b->text() : QString();
}
} // namespace

class TestHospitalVerificationOperator : public QObject {
    Q_OBJECT

    QTemporaryDir _central;
    // Declared after the temporary folder and so destroyed before it: both sessions are gone when
    // the central system's files are removed.
    std::unique_ptr<ServiceSession> _alder, _birch;
    // Two operators are needed because the one who uploads is refused the verification. The first
    // works the page, the second verifies.
    QString _alderAdmin, _op1, _op2;
    const QString _password = QStringLiteral("Staff-Passw0rd!9");

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_central.isValid());
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        // Set before either session is created, so both start with the same central folder. It is
        // cleared once both have started, so that it does not carry over to anything started
        // later.
        qputenv("VELMORA_CENTRAL_DIR", _central.filePath("central").toUtf8());
        _alder = std::make_unique<ServiceSession>();
        _birch = std::make_unique<ServiceSession>();
        QVERIFY2(_alder->start(), qPrintable(_alder->error()));
        QVERIFY2(_birch->start(), qPrintable(_birch->error()));
        qunsetenv("VELMORA_CENTRAL_DIR");
        // With equal ids the operator would be looking at his own clinic, and the test would prove
        // nothing about acting for another.
        QVERIFY(_alder->organizationId != _birch->organizationId);
        _alderAdmin = _alder->signIn("ORG_ADMIN", "admin@alder.test");
        _op1 = _birch->signIn("PLATFORM_SUPPORT_ADMIN", "one@platform.test");
        _op2 = _birch->signIn("PLATFORM_SUPER_ADMIN", "two@platform.test");
        QVERIFY2(!_alderAdmin.isEmpty() && !_op1.isEmpty() && !_op2.isEmpty(),
                 qPrintable(_birch->error()));
        // Alder starts its profile and names its site.
        const Json started = _alder->request("POST", "/api/network/hospital-verification/profile",
                                             Json::object(), _alderAdmin);
        // The profile has to exist first, because its id is part of the path for adding the
        // location.
        const QString hospital = str(started["profile"], "id");
        QVERIFY(!hospital.isEmpty());
        _alder->request("POST", "/api/network/providers/" + hospital + "/locations",
                        {{"locationName", "Main site"},
                         {"addressLine1", "Plot 4"},
                         {"cityOrDistrict", "Kampala"},
                         {"country", "Uganda"},
                         {"isPrimary", true},
                         {"isActive", true}},
                        _alderAdmin);
        _birch->request("POST", "/api/desktop/review/unlock",
                        {{"password", _password.toStdString()}}, _op1);
        // The suite reads Alder's stored record as its administrator, inside their session.
        QVERIFY(_alder->openOnlineSession(_alderAdmin));
    }

    void anOperatorUploadsOnBehalfAndActivates() {
        QTemporaryDir folder;
        const QString file = folder.filePath("alder-licence.pdf");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("%PDF-1.4\n%%EOF\n");
        }
        auto api = _birch->api(_op1);
        // The second argument selects whose record is shown: the api belongs to Birch, the record
        // to Alder.
        HospitalVerificationScreen screen(*api, _alder->organizationId);
        screen.resize(1100, 800);
        screen.show();
        auto body = [&] {
            return dynamic_cast<VerificationBody*>(screen.findChild<QWidget*>("VerificationBody"));
        };
        // The lookup is repeated on each poll, since the body may not be there at first and its
        // record arrives later.
        QTRY_VERIFY(body() && body()->record);
        VerificationBody* page = body();
        QTRY_VERIFY(showsLabel(page, "Upload the documents this hospital handed over"));
        // The licence is still missing, yet the operator already has the step for a draft; the
        // hospital's own administrator gets no such button.
        QTRY_COMPARE(moveText(page), QStringLiteral("Submit for review"));

        TRY_CLICK(page, "verify-upload-FACILITY_LICENCE");
        FilePicker::instance().setNextAnswer(file);
        TRY_CLICK(page, "verify-choose");
        page->findChild<QLineEdit*>("verify-number")->setText("FL-9");
        page->findChild<QLineEdit*>("verify-expiry")->setText("2030-06-30");
        // Who handed it over is asked of the operator.
        QTRY_VERIFY(!canClick(page, "verify-send"));
        // File, number and expiry are already in, so this name is the last thing the send button
        // waits for.
        page->findChild<QLineEdit*>("verify-from")->setText("Dr Amina Obi");
        page->findChild<QLineEdit*>("verify-note")->setText("At the office");
        TRY_CLICK(page, "verify-send");
        QTRY_VERIFY(showsLabel(page, "VELMORA platform, on the hospital's behalf"));

        // Requests made at Birch need this to reach Alder's record; Alder's own requests go
        // without it.
        const QString scope = "?organizationId=" + _alder->organizationId;
        // Read through Alder's service, which shows that an upload made at Birch is visible to the
        // other clinic.
        const Json seen =
            _alder->request("GET", "/api/network/hospital-verification", nullptr, _alderAdmin);
        const Json cred = seen["checklist"]["items"][0]["credential"];
        QCOMPARE(str(cred, "receivedFrom"), QStringLiteral("Dr Amina Obi"));
        QCOMPARE(str(cred, "receivedNote"), QStringLiteral("At the office"));
        const QString verify =
            "/api/network/provider-credentials/" + str(cred, "id") + "/verify" + scope;
        // Stays false if the call succeeds or fails with another status, so only a 403 passes. The
        // second operator later sends the same request with the same body.
        bool refused = false;
        try {
            _birch->request("POST", verify, {{"method", "DOCUMENT_REVIEW"}}, _op1);
        } catch (const ApiException& e) {
            refused = e.status == 403;
        }
        QVERIFY(refused);

        // Review steps, each by its button; the other operator verifies the licence midway.
        TRY_CLICK(page, "verify-move");
        // Waiting for the new caption between clicks matters: all the steps share one button, and
        // a click made too early would land on the previous step.
        QTRY_COMPARE(moveText(page), QStringLiteral("Start review"));
        TRY_CLICK(page, "verify-move");
        QTRY_COMPARE(moveText(page), QStringLiteral("Mark as verified"));
        // This attempt is meant to be turned down, as the licence is uploaded but not verified.
        // The hospital stays under review, and the same button is pressed again further down.
        TRY_CLICK(page, "verify-move");
        QTRY_VERIFY(page->message && page->message->contains("must be verified"));
        _birch->request("POST", verify, {{"method", "DOCUMENT_REVIEW"}}, _op2);
        // The second operator's verification did not pass through this page, so it must be loaded
        // again to show it.
        page->_load();
        QTRY_VERIFY(showsLabel(page, "All required documents verified"));
        TRY_CLICK(page, "verify-move");
        QTRY_COMPARE(moveText(page), QStringLiteral("Activate hospital"));
        TRY_CLICK(page, "verify-move");
        // An active hospital has no further step, so the caption goes empty. The label is checked
        // as well, because an empty caption alone could also mean a button that is merely hidden.
        QTRY_VERIFY(moveText(page).isEmpty() && showsLabel(page, "active"));
        // The page shows the status in lower-case words; the stored value, read at Alder, is the
        // upper-case code.
        QCOMPARE(str(_alder->request("GET", "/api/network/hospital-verification", nullptr,
                                     _alderAdmin)["profile"],
                     "networkStatus"),
                 QStringLiteral("ACTIVE"));
    }
};

// Creates the application object for the widgets and runs the slots; the .moc include below
// carries the meta-object code for the class defined here.
QTEST_MAIN(TestHospitalVerificationOperator)
#include "test_hospital_verification_operator.moc"
