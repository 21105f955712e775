// The providers tab against the real service: a hospital's administrator adds a clinic (the
// same name again opens the existing record), gives it a location, a licence and a
// representative, saves its profile and submits it, then waits for verification; a platform
// user starts the review, verifies and activates it, a stricter credential policy makes it
// ineligible at once; a terminated clinic is read-only and the service refuses a change to it.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit_ui.h"
#include "platform/file_picker.h"
#include "screens/partners/partner_panels.h"
#include "screens/partners/provider_detail.h"
#include "screens/partners/providers_tab.h"
#include "service_session.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace partners;

// The two tests form one story and must run in this order. The first leaves a submitted clinic in
// the service and its id in _clinicId, and the second opens that record as another user and takes
// it to its end.
class TestPartnersService : public QObject {
    Q_OBJECT
    ServiceSession _s;
    KitSandbox _sandbox;
    QTemporaryDir _files;
    QString _admin, _platform, _clinicId;

    // Writes a minimal PDF and returns its path. The file is closed on return, so the upload reads
    // all of it, and it lasts as long as the temporary directory.
    QString pdf() {
        const QString path = _files.filePath(QStringLiteral("licence.pdf"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n");
        return path;
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        // The two tokens stand for the two sides of the status flow: one user may submit a clinic,
        // the other may verify it. An empty token means that the sign-in failed, and nothing after
        // it would make sense.
        _admin = _s.signIn(QStringLiteral("ORG_ADMIN"));
        _platform = _s.signIn(QStringLiteral("PLATFORM_SUPER_ADMIN"));
        QVERIFY(!_admin.isEmpty() && !_platform.isEmpty());
    }

    void administratorAddsAndSubmits() {
        auto api = _s.api(_admin);
        ProvidersTab tab(*api);
        tab.resize(1280, 900);
        tab.show();
        // The list and the user's context must both be loaded first; the check of canVerify()
        // below would prove nothing on a tab that doesn't know its user yet.
        QTRY_VERIFY_WITH_TIMEOUT(tab.list() && tab.context, 10000);
        QVERIFY(!tab.canVerify());

        // Both rounds type the same details. The first one creates the clinic, notes its id and
        // goes back to the list, and the second must end in a refusal that offers the existing
        // record.
        for (int round = 0; round < 2; ++round) {
            TRY_CLICK(&tab, QStringLiteral("addProvider"));
            QDialog* dialog = nullptr;
            QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("addProviderDialog"))));
            QVERIFY(choose(dialog, QStringLiteral("addRelationship"), QStringLiteral("EXTERNAL")));
            QVERIFY(typeInto(dialog, QStringLiteral("addName"), QStringLiteral("Kisubi Clinic")));
            QVERIFY(
                typeInto(dialog, QStringLiteral("addEmail"), QStringLiteral("desk@kisubi.test")));
            TRY_CLICK(dialog, QStringLiteral("dialogOk"));
            if (round == 0) {
                QTRY_VERIFY_WITH_TIMEOUT(tab.detail() && tab.detail()->provider, 10000);
                _clinicId = tab.detail()->providerId;
                TRY_CLICK(&tab, QStringLiteral("allProviders"));
                // One record in the list before the second round, so the refusal that follows can
                // only be about this clinic.
                QTRY_VERIFY(tab.list() && tab.list()->records().size() == 1);
                continue;
            }
            // The same clinic again: the refusal names it, and it opens.
            QTRY_VERIFY(dialog->findChild<QWidget*>(QStringLiteral("openExisting")));
            TRY_CLICK(dialog, QStringLiteral("openExisting"));
        }
        // The same id shows that the first record was opened and no second one was made.
        QTRY_VERIFY(tab.detail() && tab.detail()->providerId == _clinicId);
        // Taken only now, because returning to the list and opening the clinic again may have
        // created a new detail view.
        ProviderDetail* detail = tab.detail();
        QTRY_VERIFY(detail->provider);

        TRY_CLICK(detail, QStringLiteral("section_locations"));
        TRY_CLICK(detail, QStringLiteral("addLocation"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("locationDialog"))));
        QVERIFY(
            typeInto(dialog, QStringLiteral("location_locationName"), QStringLiteral("Main site")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        // Refused without its address: the dialog stays with what was typed.
        QTRY_VERIFY(dialog->findChild<QLabel*>(QStringLiteral("dialogError")) &&
                    dialog->findChild<QLabel*>(QStringLiteral("dialogError"))->isVisible());
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("location_locationName"))->text(),
                 QStringLiteral("Main site"));
        // The address line and the town are all that was lacking; the name typed before the
        // refusal is sent again without being retyped.
        QVERIFY(
            typeInto(dialog, QStringLiteral("location_addressLine1"), QStringLiteral("Plot 9")));
        QVERIFY(
            typeInto(dialog, QStringLiteral("location_cityOrDistrict"), QStringLiteral("Entebbe")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY(showsText(detail, QStringLiteral("Main site")));

        TRY_CLICK(detail, QStringLiteral("section_credentials"));
        TRY_CLICK(detail, QStringLiteral("uploadCredential"));
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("uploadDialog"))));
        QVERIFY(typeInto(dialog, QStringLiteral("uploadNumber"), QStringLiteral("FL-2291")));
        // The pickers are given their answers before the clicks that open them, so that no picker
        // is left waiting for a person.
        Pickers::setNextDate(QDate::currentDate().addYears(1));
        TRY_CLICK(dialog, QStringLiteral("uploadExpiry"));
        FilePicker::instance().setNextAnswer(pdf());
        TRY_CLICK(dialog, QStringLiteral("uploadChoose"));
        // The button takes on the name of the chosen file. Waiting for it makes sure that the file
        // is attached before the dialog is sent.
        QTRY_COMPARE(buttonNamed(dialog, QStringLiteral("uploadChoose"))->text(),
                     QStringLiteral("licence.pdf"));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY_WITH_TIMEOUT(detail->credentials.size() == 1, 10000);
        // An upload by the clinic's own side is not yet proof; the credential waits for someone
        // else's decision.
        QCOMPARE(js(detail->credentials[0], "verificationStatus"), QStringLiteral("PENDING"));

        // An unsaved profile edit survives the reload a representative's invitation makes.
        TRY_CLICK(detail, QStringLiteral("section_overview"));
        QVERIFY(typeInto(detail, QStringLiteral("profile_website"), QStringLiteral("kisubi.test")));
        TRY_CLICK(detail, QStringLiteral("inviteRepresentative"));
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("inviteDialog"))));
        // The dialog starts with the clinic's own email, so the test fills in just the two names.
        QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("inviteEmail"))->text(),
                 QStringLiteral("desk@kisubi.test"));
        QVERIFY(typeInto(dialog, QStringLiteral("inviteFirst"), QStringLiteral(" Rose ")));
        QVERIFY(typeInto(dialog, QStringLiteral("inviteLast"), QStringLiteral("Namuli")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY_WITH_TIMEOUT(!jl(jv(*detail->provider, "representatives")).isEmpty(), 10000);
        QTRY_VERIFY(detail->findChild<QLabel*>(QStringLiteral("invitationState")));
        QCOMPARE(detail->findChild<QLabel*>(QStringLiteral("invitationState"))->text(),
                 QStringLiteral("Invited"));
        // The invitation reloaded the provider, whose stored website was still empty. The field
        // must keep what was typed and not be refilled from the record.
        QCOMPARE(detail->profile[QStringLiteral("website")]->text(), QStringLiteral("kisubi.test"));
        TRY_CLICK(detail, QStringLiteral("saveProfile"));
        // Read from the provider the tab holds, not from the field, so it turns true only after
        // the save has brought the record up to date.
        QTRY_VERIFY(js(*detail->provider, "website") == QStringLiteral("kisubi.test"));

        TRY_CLICK(detail, QStringLiteral("move_SUBMIT"));
        QTRY_VERIFY_WITH_TIMEOUT(js(*detail->provider, "networkStatus") ==
                                     QStringLiteral("APPLICATION_SUBMITTED"),
                                 10000);
        QTRY_VERIFY(detail->findChild<QLabel*>(QStringLiteral("transitionLine")));
        // What the tab hides, the service refuses too.
        try {
            _s.request("POST",
                       QStringLiteral("/api/network/providers/%1/transition").arg(_clinicId),
                       {{"action", "START_REVIEW"}}, _admin);
            // Reached only when the request was accepted. The refusal must be a 403, as any other
            // error would not prove that the user's rights are what stops it.
            QFAIL("an administrator started the review");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 403);
        }
    }

    void platformVerifiesActivatesAndTerminates() {
        // Stops here when the first test did not get as far as creating the clinic, since the
        // steps below all need it.
        QVERIFY(!_clinicId.isEmpty());
        auto api = _s.api(_platform);
        // Given an id, the tab opens that provider's detail directly instead of the list.
        ProvidersTab tab(*api, _clinicId);
        tab.resize(1280, 900);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.detail() && tab.detail()->provider && tab.context, 10000);
        ProviderDetail* detail = tab.detail();
        QTRY_VERIFY(detail->canVerify);
        TRY_CLICK(detail, QStringLiteral("move_START_REVIEW"));
        // The button for the next move appears only in the new status, so waiting for it also
        // proves that the last move went through.
        QTRY_VERIFY_WITH_TIMEOUT(buttonNamed(detail, QStringLiteral("move_VERIFY")), 10000);
        // The licence is decided by staff outside the clinic's own organisation.
        _s.request(
            "POST",
            QStringLiteral("/api/test/partners/verify/%1").arg(js(detail->credentials[0], "id")));
        TRY_CLICK(detail, QStringLiteral("move_VERIFY"));
        QTRY_VERIFY_WITH_TIMEOUT(buttonNamed(detail, QStringLiteral("move_ACTIVATE")), 10000);
        TRY_CLICK(detail, QStringLiteral("move_ACTIVATE"));
        QTRY_VERIFY_WITH_TIMEOUT(js(*detail->provider, "networkStatus") == QStringLiteral("ACTIVE"),
                                 10000);
        // Eligibility is separate from the status. It is met here because the clinic is active and
        // its licence has been verified.
        QCOMPARE(js(*detail->provider, "eligibilityStatus"), QStringLiteral("ELIGIBLE"));

        // A stricter policy makes the active clinic ineligible at once.
        RequirementsEditor editor(*api, [] {});
        editor.show();
        QTRY_VERIFY_WITH_TIMEOUT(editor.rows, 10000);
        // The new row takes the next free index, which is the number of rows before the click.
        // With 3 rows, numbered 0 to 2, its fields are reqType3 and reqCredential3.
        const int added = static_cast<int>(editor.rows->size());
        TRY_CLICK(&editor, QStringLiteral("addRequirement"));
        QVERIFY(choose(&editor, QStringLiteral("reqType%1").arg(added), QStringLiteral("CLINIC")));
        QVERIFY(choose(&editor, QStringLiteral("reqCredential%1").arg(added),
                       QStringLiteral("BUSINESS_REGISTRATION")));
        TRY_CLICK(&editor, QStringLiteral("saveRequirements"));
        // The flag turns false once a policy of the organisation's own is stored in place of the
        // default one.
        QTRY_VERIFY_WITH_TIMEOUT(!editor.isDefault, 10000);
        // The editor was opened here on its own with an empty callback, so nothing tells the
        // detail about the new policy. This makes it fetch the provider again.
        detail->_changed();
        // The clinic has handed in one licence and no business registration, so the new
        // requirement is unmet although the clinic is still active.
        QTRY_VERIFY_WITH_TIMEOUT(js(*detail->provider, "eligibilityStatus") ==
                                     QStringLiteral("INELIGIBLE_MISSING_CREDENTIAL"),
                                 10000);
        TRY_CLICK(detail, QStringLiteral("move_TERMINATE"));
        QDialog* dialog = nullptr;
        // Termination asks for a reason in a dialog first, and nothing is sent until that is
        // confirmed.
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("moveDialog"))));
        QVERIFY(typeInto(dialog, QStringLiteral("moveReason"), QStringLiteral("Closed its doors")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY_WITH_TIMEOUT(detail->readOnly(), 10000);
        // The buttons must be gone and not just disabled. They are polled for, because the view is
        // redrawn after the provider has changed.
        QTRY_VERIFY(!buttonNamed(detail, QStringLiteral("saveProfile")));
        QTRY_VERIFY(!buttonNamed(detail, QStringLiteral("inviteRepresentative")));
        try {
            // Sent with the platform user's token, the one with the wider rights. The 409
            // therefore comes from the clinic's state and not from a lack of permission.
            _s.request("PATCH", QStringLiteral("/api/network/providers/%1").arg(_clinicId),
                       {{"website", "changed.test"}}, _platform);
            QFAIL("a terminated clinic was changed");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
        }
        // Read back from the service, because an error reply alone would not show that nothing was
        // written. The website is still the one the administrator saved in the first test.
        const Json stored = _s.request(
            "GET", QStringLiteral("/api/network/providers/%1").arg(_clinicId), nullptr, _platform);
        QCOMPARE(stored["website"], Json("kisubi.test"));
    }
};

QTEST_MAIN(TestPartnersService)
#include "test_partners_service.moc"
