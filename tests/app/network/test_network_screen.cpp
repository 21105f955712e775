// The healthcare network page against the real service: the switch as an organisation's and a
// site's administrator, the practitioners searched, filtered and added, the practitioner
// dialog (invitation, an upload refused by its bytes, the status actions, an activation
// refused while ineligible), the credential review, the tab jump, the tabs beside the sidebar
// at 1280 (one scroll area, filters that wrap), and the page offline.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit/roles.h"
#include "platform/file_picker.h"
#include "screens/network/healthcare_network_screen.h"
#include "screens/network/network_labels.h"
#include "screens/network/network_logic.h"
#include "service_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

namespace {

// Matches a whole toast, since contains() here is the list's own and not a substring search. It
// stays true for as long as recent() keeps the entry, so a toast that can appear twice has to be
// counted instead, as credentialReview does.
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}

// For toasts whose ending comes from the reply, such as "Could not change setting: " followed by
// the reason: the fixed start is all a test can rely on.
bool toastedStarting(const QString& start) {
    for (const QString& t : Toaster::recent())
        if (t.startsWith(start))
            return true;
    return false;
}

// Still loading: a running bar or a "Loading…" line is shown.
bool loading(QWidget* tab) {
    // A progress bar with a maximum of 0 is Qt's busy indicator, so a bar showing a real share of
    // progress does not count as loading. isVisibleTo(tab) leaves out bars on views the tab
    // currently hides.
    for (auto* bar : tab->findChildren<QProgressBar*>())
        if (bar->isVisibleTo(tab) && bar->maximum() == 0)
            return true;
    for (auto* label : tab->findChildren<QLabel*>())
        if (label->isVisibleTo(tab) && label->text().startsWith(QStringLiteral("Loading")))
            return true;
    return false;
}

// What inside a tab scrolls on its own or cuts its rows: empty when the tab only grows. A text
// box scrolls its own text; a drop-down's list is a window of its own.
QStringList innerScrolls(QWidget* tab) {
    QStringList out;
    for (auto* a : tab->findChildren<QAbstractScrollArea*>()) {
        // findChildren also descends into child windows, so the window comparison is what drops a
        // combo box's popup list. Views on a hidden part of the tab are skipped too, as they have
        // no settled geometry to judge.
        if (a->window() != tab->window() || !a->isVisibleTo(tab) ||
            qobject_cast<QPlainTextEdit*>(a) || qobject_cast<QTextEdit*>(a))
            continue;
        const QString name =
            QString::fromLatin1(a->metaObject()->className()) + QLatin1Char(' ') + a->objectName();
        // Both halves are needed. A policy other than AlwaysOff could show a bar as soon as more
        // rows come, even if nothing overflows now, and a hidden bar with a range above 0 can
        // still be moved by the wheel or the keys.
        if (a->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff ||
            a->verticalScrollBar()->maximum() > 0)
            out << name + QStringLiteral(" scrolls");
        if (auto* v = qobject_cast<QListView*>(a); v && v->model()->rowCount() > 0) {
            // The last row alone decides, because the rows run downwards. QRect::bottom() is the
            // last pixel inside the rectangle: in a viewport 480 high, a row ending at 479 fits,
            // and one ending at 480 has lost a pixel.
            const int last = v->model()->rowCount() - 1;
            if (v->visualRect(v->model()->index(last, 0)).bottom() >= v->viewport()->height())
                out << name + QStringLiteral(" cuts its rows");
        }
        // The view's lower edge in the tab's coordinates. A view placed at 100 and 300 high ends
        // at 400, which fits a tab 400 high and not one of 399.
        if (a->mapTo(tab, QPoint(0, a->height())).y() > tab->height())
            out << name + QStringLiteral(" runs past its tab");
    }
    return out;
}

// The practitioner's network status as stored.
QString storedStatus(ServiceSession& s, const QString& id) {
    // Asked of the service and not read from the page, so a comparison shows what was saved, or
    // that a refused action changed nothing.
    return jsonText(s.request("GET", "/api/network/practitioners/" + id)["networkStatus"]);
}

} // namespace

// One service session serves all the cases and Qt Test runs the slots in the order they are
// declared, so records made by one case are there for the next. switchFollowsTheReply needs the
// network still off, and practitionersSearchedAndAdded needs exactly its own two practitioners, so
// both come before the cases that add more.
class TestNetworkScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // Token of an administrator who may not change the switch; filled by initTestCase and used for
    // the refusal in the first case.
    QString _siteAdmin;
    // Holds the files handed to the file picker. It lives as long as the test object, so a path
    // stays valid from the choice to the upload, and the folder is removed at the end.
    QTemporaryDir _files;

    // Takes the central system away from the running service, or gives it back, by rewriting a
    // file in its data folder; the cases go on at once, with no restart. The file is rewritten
    // whole because the text with true is a character shorter than the one with false. A failing
    // QVERIFY here leaves this helper and not the calling case, though the case is still marked as
    // failed.
    void setOffline(bool offline) {
        QFile f(_s.serviceDataDir() + "/central.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(offline ? "{\"offline\": true}" : "{\"offline\": false}");
    }

    // Writes the bytes under the given name and returns the full path. The file is closed before
    // the path goes out, so the bytes are on disk when the dialog reads them. A name used twice
    // would overwrite the earlier file, hence the different names in the cases.
    QString file(const QString& name, const QByteArray& bytes) {
        QFile f(_files.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        return f.fileName();
    }

    // A shown network page with the network on, its practitioners loaded.
    struct Page {
        // Declared before the screen on purpose: members are destroyed in reverse order, so the
        // screen goes before the API object it was built on. Moving a Page moves just the
        // pointers, and the reference the screen was given stays valid.
        std::unique_ptr<DesktopApi> api;
        std::unique_ptr<HealthcareNetworkScreen> screen;
    };
    // Returns as soon as the page is shown, while its first requests are still running. Callers
    // therefore wait with QTRY_ for enabled or practitioners to hold a value before they look at
    // anything that depends on them.
    Page open(const QString& token) {
        Page p;
        p.api = _s.api(token);
        p.screen = std::make_unique<HealthcareNetworkScreen>(*p.api);
        p.screen->resize(1280, 720);
        p.screen->show();
        return p;
    }

    // Creates the record directly at the service, without the page, and returns its id. The e-mail
    // must be new in the whole run, as the service refuses one that is already taken; each case
    // brings its own addresses.
    QString practitioner(const QString& name, const QString& email) {
        const Json r = _s.request("POST", "/api/network/practitioners",
                                  {{"legalName", name.toStdString()},
                                   {"email", email.toStdString()},
                                   {"employmentRelationship", "INDEPENDENT_CONTRACTOR"}});
        return jsonText(r["id"]);
    }

    // Each case runs on its own: the switch on.
    void networkOn() { _s.request("PUT", "/api/network/flag", {{"enabled", true}}); }

private Q_SLOTS:
    // Runs once, before the first case. If the service does not start or the sign-in gives no
    // token, Qt Test skips the cases instead of running each into the same failure.
    void initTestCase() {
        network::setCommandLabelsPath(
            QStringLiteral(VELMORA_SOURCE_DIR "/assets/network_command_labels.json"));
        // Set before start(), so the service finds it from its launch on.
        // everyTabScrollsWithThePage posts its referrals to a path under /api/test/.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _siteAdmin = _s.signIn(Roles::SITE_ADMIN);
        QVERIFY2(!_siteAdmin.isEmpty(), qPrintable(_s.error()));
    }

    // Tries the switch twice: refused for a site's administrator, then accepted for the
    // organisation's. It has to be the first case, since it expects the network off and no case
    // turns it off again after networkOn(). The inner scope destroys the first page before the
    // second opens.
    void switchFollowsTheReply() {
        KitSandbox sandbox;
        // A site's administrator may not change it: the refusal leaves the switch off.
        {
            Page p = open(_siteAdmin);
            // enabled is an optional that stays empty until the status reply comes, so waiting for
            // a value tells "off" from "not known yet".
            QTRY_VERIFY(p.screen->enabled.has_value());
            QCOMPARE(*p.screen->enabled, false);
            // While the network is off the tabs are not there at all, which is why the missing
            // button is the check.
            QTRY_VERIFY(!buttonNamed(p.screen.get(), "networkTab1"));
            auto* toggle = p.screen->findChild<QCheckBox*>("networkSwitch");
            QVERIFY(toggle);
            clickOn(toggle);
            QTRY_VERIFY(toastedStarting("Could not change setting: "));
            // The switch is looked up again instead of going through toggle, because the page may
            // have rebuilt its widgets after the reply and the old pointer would then dangle. Once
            // it can be clicked again, its checked state is the final one.
            QTRY_VERIFY(p.screen->findChild<QCheckBox*>("networkSwitch")->isEnabled());
            QCOMPARE(p.screen->findChild<QCheckBox*>("networkSwitch")->isChecked(), false);
            // The page could show "off" and still have changed the setting; asking the service
            // rules that out. jsonText gives the boolean as the text "false".
            QCOMPARE(jsonText(_s.request("GET", "/api/network/status")["enabled"]),
                     QStringLiteral("false"));
        }
        Page p = open(_s.adminToken);
        QTRY_VERIFY(p.screen->enabled.has_value());
        clickOn(p.screen->findChild<QCheckBox*>("networkSwitch"));
        QTRY_VERIFY(toasted("Healthcare Network enabled"));
        QTRY_VERIFY(buttonNamed(p.screen.get(), "networkTab1"));
        QTRY_VERIFY(showsText(p.screen.get(), QStringLiteral("Enabled")));
        // Switching on loads the list, whichever tab is selected.
        QTRY_VERIFY(p.screen->practitioners.has_value());
    }

    // Follows the list through search, status filter and creation, then the add dialog through a
    // refused and an accepted attempt. The counts are exact, going 2, 1, 2 and 3, so no other
    // practitioner may exist when it starts.
    void practitionersSearchedAndAdded() {
        KitSandbox sandbox;
        networkOn();
        practitioner("Amina Okello", "amina.okello@net.test");
        practitioner("Brian Ssali", "brian.ssali@net.test");
        Page p = open(_s.adminToken);
        HealthcareNetworkScreen* screen = p.screen.get();
        // Before the first reply the optional is empty and value_or supplies an empty list, so the
        // retry compares 0 with 2 instead of reading a missing value. Further down the list has
        // been loaded once and is read directly.
        QTRY_COMPARE(screen->practitioners.value_or(JsonList{}).size(), 2);
        QTRY_VERIFY(showsText(screen, QStringLiteral("Amina Okello")));
        // The loaded list itself shrinks to one entry, so the search narrows the data and not just
        // the rows drawn. Typing "okello" finds "Amina Okello", which shows that case is ignored.
        QVERIFY(typeInto(screen, "practitionerSearch", "okello"));
        QTRY_COMPARE(screen->practitioners->size(), 1);
        QTRY_VERIFY(showsText(screen, QStringLiteral("amina.okello@net.test")));
        // The search field stays the one typed in while the list reloads.
        QTRY_COMPARE(screen->findChild<QLineEdit*>("practitionerSearch")->text(),
                     QStringLiteral("okello"));
        // The search is cleared first so that the status filter alone accounts for the empty list:
        // neither new practitioner is ACTIVE.
        QVERIFY(typeInto(screen, "practitionerSearch", ""));
        QVERIFY(choose(screen, "practitionerStatus", "ACTIVE"));
        QTRY_VERIFY(showsText(screen, QStringLiteral("No practitioners yet. Use “Add "
                                                     "practitioner” to invite one.")));
        // The empty value means no status filter, which brings both practitioners back.
        QVERIFY(choose(screen, "practitionerStatus", ""));
        QTRY_COMPARE(screen->practitioners->size(), 2);

        // Create waits for a name and an e-mail; a refusal keeps what was typed.
        TRY_CLICK(screen, "addPractitioner");
        QDialog* d = nullptr;
        // The assignment inside QTRY_VERIFY is evaluated again on each retry, so d ends up as the
        // dialog once it is visible. The inner parentheses mark the assignment as intended.
        QTRY_VERIFY((d = visibleDialog("addPractitionerDialog")));
        QVERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "legalName", "Carol Namata"));
        QTRY_VERIFY(d->findChild<QLineEdit*>("email"));
        // This address already belongs to Amina Okello. The form is complete, so Create becomes
        // available, and it is the service that turns the record down.
        QVERIFY(typeInto(d, "email", "amina.okello@net.test"));
        QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
        QVERIFY(typeInto(d, "phone", "+256 700 000 111"));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(d->findChild<QLabel*>("dialogError")->isVisible());
        QTRY_VERIFY(d->isVisible());
        QCOMPARE(d->findChild<QLineEdit*>("legalName")->text(), QStringLiteral("Carol Namata"));
        // Still the two from the start: the refused attempt left nothing behind.
        QCOMPARE(rowsOf(_s.request("GET", "/api/network/practitioners")).size(), 2);
        // Only the address is corrected. The name and phone come from the first attempt, so the
        // success also shows that the dialog kept usable values and not just their display.
        QVERIFY(typeInto(d, "email", "carol.namata@net.test"));
        TRY_CLICK(d, "dialogOk");
        QTRY_VERIFY(toasted("Practitioner created"));
        QTRY_COMPARE(screen->practitioners->size(), 3);
    }

    // Leads one practitioner from an empty profile to VERIFIED. An accepted status action closes
    // the dialog, so _open(id) is called again before the next step; a refused one leaves it open
    // with its fields as they were. Each step needs the status reached by the one before, so their
    // order cannot be changed.
    void dialogInvitesUploadsAndMoves() {
        KitSandbox sandbox;
        networkOn();
        const QString id = practitioner("Daniel Mukasa", "daniel.mukasa@net.test");
        Page p = open(_s.adminToken);
        HealthcareNetworkScreen* screen = p.screen.get();
        QTRY_VERIFY(screen->practitioners.has_value());
        // Opens the dialog by id, without searching for a row in the list.
        screen->_open(id);
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("practitionerDialog")));
        QVERIFY(showsText(d, QStringLiteral("Daniel Mukasa")));
        QVERIFY(showsText(d, QStringLiteral("No credentials uploaded yet.")));

        // The profile is sent as the service keeps it: languages as a list, no fee for letters.
        QVERIFY(typeInto(d, "languages", "English, , French,"));
        // Text that is not a number must be stored as null. A stored 0 would read as a free
        // consultation.
        QVERIFY(typeInto(d, "consultationFee", "abc"));
        QVERIFY(typeInto(d, "specialty", "Cardiology"));
        TRY_CLICK(d, "saveProfile");
        QTRY_VERIFY(toasted("Profile saved"));
        // Read back from the service: the input "English, , French," has to arrive as exactly two
        // entries, with the spaces trimmed and the blank parts dropped.
        const Json saved = _s.request("GET", "/api/network/practitioners/" + id);
        QCOMPARE(saved["languages"], Json({"English", "French"}));
        QVERIFY(saved["consultationFee"].is_null());
        QCOMPARE(js(saved, "specialty"), QStringLiteral("Cardiology"));
        QTRY_VERIFY(d->isVisible());

        // The invitation says "emailed" only when the mail left.
        TRY_CLICK(d, "invite");
        QTRY_VERIFY(d->findChild<QLabel*>("inviteMessage"));
        // The sentence itself is not fixed here; it must exist and must not claim success, as no
        // mail leaves in this setup. If it does not hold, the sentence is printed with the
        // failure.
        const QString said = d->findChild<QLabel*>("inviteMessage")->text();
        QVERIFY2(!said.isEmpty() && said != QStringLiteral("Invitation emailed."),
                 qPrintable(said));

        // A program named as a PDF is refused by its bytes; the dialog stays open.
        FilePicker::instance().setNextAnswer(file("licence.pdf", "MZ\x90\x00 not a document"));
        TRY_CLICK(d, "chooseFile");
        QTRY_VERIFY(buttonText(d, QStringLiteral("licence.pdf")));
        TRY_CLICK(d, "upload");
        QTRY_VERIFY(d->findChild<QLabel*>("dialogError")->isVisible());
        QTRY_VERIFY(d->isVisible());
        // The refusal has to come before anything is kept, so the record still lists no
        // credentials.
        QVERIFY(jl(_s.request("GET", "/api/network/practitioners/" + id)["credentials"]).isEmpty());
        // A real PDF is taken and the dialog opens again on the fresh record.
        FilePicker::instance().setNextAnswer(file("licence2.pdf", "%PDF-1.4\n%%EOF\n"));
        TRY_CLICK(d, "chooseFile");
        QVERIFY(choose(d, "uploadType", "ANNUAL_PRACTISING_LICENCE"));
        QVERIFY(typeInto(d, "uploadNumber", "APL-2026-7"));
        TRY_CLICK(d, "upload");
        QTRY_VERIFY(toasted("Credential uploaded — pending review"));
        // After an upload d may point to a dialog that is gone, so it is fetched again. The second
        // condition keeps the retry going while the old dialog is still visible, since that one
        // does not show the new credential.
        QTRY_VERIFY((d = visibleDialog("practitionerDialog")) &&
                    showsText(d, QStringLiteral("Annual practising licence")));

        // A reason is asked before a rejection; nothing is sent without it.
        TRY_CLICK(d, "action_SUBMIT");
        QTRY_VERIFY(toasted("Submit application — done"));
        QTRY_VERIFY(!visibleDialog("practitionerDialog"));
        QCOMPARE(storedStatus(_s, id), QStringLiteral("APPLICATION_SUBMITTED"));
        screen->_open(id);
        QTRY_VERIFY((d = visibleDialog("practitionerDialog")) && buttonNamed(d, "action_REJECT"));
        // Three spaces: a reason is trimmed before it is judged, so blanks count as no reason.
        QVERIFY(typeInto(d, "statusReason", "   "));
        TRY_CLICK(d, "action_REJECT");
        QTRY_VERIFY(toasted("Enter a reason first"));
        QTRY_VERIFY(d->isVisible());
        // The toast alone would not prove that nothing was sent; the unchanged stored status does.
        QCOMPARE(storedStatus(_s, id), QStringLiteral("APPLICATION_SUBMITTED"));
        // Goes through while the reason field still holds only blanks, so the reason is a
        // condition of the rejection and not of this action.
        TRY_CLICK(d, "action_START_REVIEW");
        QTRY_VERIFY(!visibleDialog("practitionerDialog"));
        screen->_open(id);
        QTRY_VERIFY((d = visibleDialog("practitionerDialog")) && buttonNamed(d, "action_VERIFY"));
        TRY_CLICK(d, "action_VERIFY");
        QTRY_VERIFY(!visibleDialog("practitionerDialog"));
        QCOMPARE(storedStatus(_s, id), QStringLiteral("VERIFIED"));

        // Activation while ineligible is refused with the reasons; the dialog keeps the note.
        screen->_open(id);
        QTRY_VERIFY((d = visibleDialog("practitionerDialog")) && buttonNamed(d, "action_ACTIVATE"));
        // The panel has to be there before the attempt, so the administrator can see what is
        // missing without first being refused.
        QVERIFY(d->findChild<QWidget*>("eligibility"));
        QVERIFY(typeInto(d, "statusReason", "Board approval 12"));
        TRY_CLICK(d, "action_ACTIVATE");
        QTRY_VERIFY(d->findChild<QLabel*>("dialogError")->isVisible());
        QTRY_VERIFY(d->isVisible());
        QCOMPARE(d->findChild<QLineEdit*>("statusReason")->text(),
                 QStringLiteral("Board approval 12"));
        // The refusal must leave the stored status alone, even though a note was given with the
        // activation.
        QCOMPARE(storedStatus(_s, id), QStringLiteral("VERIFIED"));
        TRY_CLICK(d, "dialogClose");
        QTRY_VERIFY(!visibleDialog("practitionerDialog"));
    }

    // Uploads two credentials for one practitioner, then verifies one and rejects the other from
    // the queue. The queue can also hold documents left by earlier cases, so sizes are compared
    // with the one noted as before and not with fixed numbers.
    void credentialReview() {
        KitSandbox sandbox;
        networkOn();
        const QString id = practitioner("Esther Nakato", "esther.nakato@net.test");
        Page p = open(_s.adminToken);
        HealthcareNetworkScreen* screen = p.screen.get();
        QTRY_VERIFY(screen->practitioners.has_value());
        // Two documents uploaded through the dialog land in the queue.
        for (const char* number : {"REG-1", "REG-2"}) {
            // Both rounds raise the same toast, so toasted() would already be true in the second.
            // Counting first and waiting for one more ties the wait to this upload: from 0 to 1,
            // then from 1 to 2, if none was there before.
            const int uploaded =
                int(Toaster::recent().count("Credential uploaded — pending review"));
            screen->_open(id);
            QDialog* d = nullptr;
            QTRY_VERIFY((d = visibleDialog("practitionerDialog")));
            // The answer must be set before chooseFile is clicked, because the click asks for it.
            // The content is the eight-byte PNG signature and four filler characters, 12 bytes in
            // all, which is enough for the file to be taken as an image.
            FilePicker::instance().setNextAnswer(
                file(QString("reg-%1.png").arg(number), QByteArray("\x89PNG\r\n\x1a\n0000", 12)));
            TRY_CLICK(d, "chooseFile");
            QVERIFY(typeInto(d, "uploadNumber", number));
            TRY_CLICK(d, "upload");
            QTRY_COMPARE(int(Toaster::recent().count("Credential uploaded — pending review")),
                         uploaded + 1);
            // The dialog opens again on the fresh record.
            QTRY_VERIFY((d = visibleDialog("practitionerDialog")) &&
                        labelTexts(d).join("|").contains(number));
            // Closed before the next round: visibleDialog would otherwise find this dialog at once
            // and the second upload would run on the old one.
            TRY_CLICK(d, "dialogClose");
            QTRY_VERIFY(!visibleDialog("practitionerDialog"));
        }
        TRY_CLICK(screen, "networkTab2");
        QTRY_VERIFY(screen->pending.has_value());
        QTRY_VERIFY(showsText(screen, QStringLiteral("Esther Nakato — Professional registration")));
        // The queue's place of a credential of this practitioner.
        const auto place = [screen](const char* number) {
            // Gives the index because the queue's buttons and note fields carry it in their names,
            // as in openCredential0. The match is by number alone, so the numbers must be unique
            // in the queue. Each decision shifts the rows behind it, so the index is worked out
            // anew at each use and not kept; -1 means the credential is no longer waiting.
            for (int i = 0; i < screen->pending->size(); ++i)
                if (js((*screen->pending)[i], "credentialNumber") == QLatin1String(number))
                    return i;
            return -1;
        };
        QVERIFY(place("REG-1") >= 0 && place("REG-2") >= 0);
        // Only the number was typed at the upload. The two dashes show how values left blank are
        // written.
        QTRY_VERIFY(showsText(screen, QStringLiteral("No. REG-1 · — · expires —")));
        // The document opens from the temporary folder, named by its kind.
        TRY_CLICK(screen, QString("openCredential%1").arg(place("REG-1")));
        // The sandbox's opener records what would be opened, so no viewer starts on the machine
        // running the tests.
        QTRY_COMPARE(sandbox.opener->opened.size(), 1);
        QVERIFY2(sandbox.opener->opened[0].contains("credential-") &&
                     sandbox.opener->opened[0].endsWith(".png"),
                 qPrintable(sandbox.opener->opened[0]));
        // A rejection needs notes; nothing is sent without them.
        const int before = int(screen->pending->size());
        TRY_CLICK(screen, QString("rejectCredential%1").arg(place("REG-1")));
        QTRY_VERIFY(toasted("Enter a rejection reason"));
        QCOMPARE(int(screen->pending->size()), before);
        // Noted now, because the row leaves the queue once verified and its id could not be read
        // from there any more.
        const QString first = jsonText((*screen->pending)[place("REG-1")]["id"]);
        QVERIFY(typeInto(screen, QString("reviewNotes%1").arg(place("REG-1")),
                         "  checked with the council  "));
        TRY_CLICK(screen, QString("verifyCredential%1").arg(place("REG-1")));
        QTRY_VERIFY(toasted("Credential verified"));
        QTRY_COMPARE(int(screen->pending->size()), before - 1);
        QVERIFY(place("REG-1") < 0);
        // A second decision on the same credential is refused.
        try {
            // An error status arrives as an ApiException, so the line after the request is reached
            // only if the decision was accepted. Notes are sent along so that the refusal cannot
            // be blamed on missing ones; 409 says it conflicts with the decision already made.
            _s.request("POST", "/api/network/credentials/" + first + "/reject",
                       {{"notes", "late"}});
            QFAIL("a second decision was taken");
        } catch (const ApiException& e) {
            QCOMPARE(e.status, 409);
        }
        // REG-2 may have moved up a row when REG-1 left, so its place is asked for again.
        QVERIFY(typeInto(screen, QString("reviewNotes%1").arg(place("REG-2")), "Blurred scan"));
        TRY_CLICK(screen, QString("rejectCredential%1").arg(place("REG-2")));
        QTRY_VERIFY(toasted("Credential rejected"));
        QTRY_COMPARE(int(screen->pending->size()), before - 2);
    }

    // Checks how _go maps a name and an optional id to a tab: "providers" to 5, "credentials" to
    // 2, "practitioners" to 1. The id means something different for each, and an unknown name must
    // change nothing.
    void tabJump() {
        KitSandbox sandbox;
        networkOn();
        const QString id = practitioner("Faith Achieng", "faith.achieng@net.test");
        Page p = open(_s.adminToken);
        HealthcareNetworkScreen* screen = p.screen.get();
        QTRY_VERIFY(screen->practitioners.has_value());
        // No provider with this id is needed: the tab and the id are set before _go returns, so
        // they are compared directly, without waiting.
        screen->_go("providers", QStringLiteral("prov-1"));
        QCOMPARE(screen->tab, 5);
        QCOMPARE(screen->openProviderId.value_or(""), QStringLiteral("prov-1"));
        // Without an id the provider opened before must be forgotten, or the tab would come back
        // on its details instead of the list.
        screen->_go("providers");
        QVERIFY(!screen->openProviderId);
        // Comparing the pointer is stricter than comparing the tab number: it also fails if the
        // unknown name made the page build the same tab again.
        QWidget* before = screen->tabView();
        screen->_go("nowhere", QStringLiteral("x"));
        QCOMPARE(screen->tab, 5);
        QCOMPARE(screen->tabView(), before);
        // For this tab the id must not open the practitioner's dialog, while the same id given to
        // "practitioners" below does.
        screen->_go("credentials", id);
        QCOMPARE(screen->tab, 2);
        QVERIFY(!visibleDialog("practitionerDialog"));
        screen->_go("practitioners", id);
        QCOMPARE(screen->tab, 1);
        QDialog* d = nullptr;
        QTRY_VERIFY((d = visibleDialog("practitionerDialog")));
        QVERIFY(showsText(d, QStringLiteral("Faith Achieng")));
        TRY_CLICK(d, "dialogClose");
        QTRY_VERIFY(!visibleDialog("practitionerDialog"));
        // An id stays one path segment: no other record is reached through it.
        Toaster::recent().clear();
        screen->_open(QStringLiteral("../credentials"));
        // The toasts were cleared just before, so an "Error: " found here belongs to this call.
        QTRY_VERIFY(toastedStarting("Error: "));
        // A dialog that must not appear cannot be waited for, so a short pause gives a late one
        // the time to show up before the check.
        QTest::qWait(100);
        QVERIFY(!visibleDialog("practitionerDialog"));
        // Tab 12 is the network's finance.
        TRY_CLICK(screen, "networkTab12");
        QTRY_VERIFY(screen->findChild<QWidget*>("FinanceTab"));
    }

    // Beside the sidebar at 1280, a tab grows inside the page's one scroll area, and the finance
    // filters wrap onto further lines inside the page's width.
    void tabsGrowAndWrapInThePageAt1280() {
        KitSandbox sandbox;
        networkOn();
        _s.request("POST", "/api/network/providers",
                   {{"legalEntityName", "Lakeside Renal and Dialysis Specialist Centre Ltd"},
                    {"providerType", "SPECIALIST_CENTRE"},
                    {"tradingName", "Lakeside Renal and Dialysis Specialist Centre"}});
        Page p = open(_s.adminToken);
        HealthcareNetworkScreen* screen = p.screen.get();
        // The width left for the page at 1280 beside a sidebar of 256, which is 1024.
        screen->resize(1280 - 256, 720);
        auto* area = screen->findChild<QScrollArea*>();
        QVERIFY(area);
        QTRY_VERIFY(buttonNamed(screen, "networkTab5"));
        TRY_CLICK(screen, "networkTab5");
        QWidget* list = nullptr;
        QTRY_VERIFY((list = screen->findChild<QWidget*>("providerList")));
        QWidget* tab = screen->findChild<QWidget*>("ProvidersTab");
        QVERIFY(tab);
        // A scroll area inside the tab would take the wheel from the page's own and keep the tab
        // small.
        QVERIFY(tab->findChildren<QScrollArea*>().isEmpty());
        // Not a strip under the tabs: the tab is as tall as what it holds, the page scrolls.
        QTRY_VERIFY(tab->height() > 400);
        // The list's lower edge must lie within the tab, or its last rows would be cut off. These
        // checks retry because layouts settle only after events have been processed.
        QTRY_VERIFY(list->mapTo(tab, QPoint(0, list->height())).y() <= tab->height());
        QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);

        TRY_CLICK(screen, "networkTab12");
        QTRY_VERIFY(screen->findChild<QWidget*>("financeFilter_payorType"));
        // True when each filter exists, is at least as wide as its size hint, so not squeezed, and
        // ends within the visible width. Without the width test, a row pressed together on one
        // line could pass for a fitting one.
        const auto allInside = [screen, area] {
            for (const char* name :
                 {"financeFilter_dateFrom", "financeFilter_dateTo", "financeFilter_providerId",
                  "financeFilter_currency", "financeFilter_paymentStatus",
                  "financeFilter_settlementStatus", "financeFilter_claimStatus",
                  "financeFilter_payorType"}) {
                QWidget* w = screen->findChild<QWidget*>(name);
                if (!w || w->width() < w->sizeHint().width() ||
                    w->mapTo(area->viewport(), QPoint(w->width(), 0)).x() >
                        area->viewport()->width())
                    return false;
            }
            return true;
        };
        // A provider's long name makes the filters longer than the page is wide.
        QWidget* first = screen->findChild<QWidget*>("financeFilter_dateFrom");
        QWidget* last = screen->findChild<QWidget*>("financeFilter_payorType");
        // The last filter starts below the lower edge of the first, which proves at least one
        // wrap; side by side, both would start at the same height.
        QTRY_VERIFY(last->mapTo(screen, QPoint()).y() >
                    first->mapTo(screen, QPoint(0, first->height())).y());
        QTRY_VERIFY(allInside());
    }

    // Every tab beside the sidebar at 1280: nothing in it scrolls on its own, each list holds all
    // its rows, and the page's one scroll area takes the tab whole and scrolls a long one.
    void everyTabScrollsWithThePage() {
        KitSandbox sandbox;
        networkOn();
        // Overwritten in each round, so it ends as the id of the twelfth provider. That one gets
        // the location and services below and is opened later as the seeded provider.
        QString provider;
        for (int i = 1; i <= 12; ++i)
            provider = js(_s.request("POST", "/api/network/providers",
                                     {{"legalEntityName",
                                       QString("Partner Clinic %1 Ltd").arg(i).toStdString()},
                                      {"providerType", "CLINIC"}}),
                          "id");
        const Json place = _s.request("POST", "/api/network/providers/" + provider + "/locations",
                                      {{"locationName", "Hill site"},
                                       {"addressLine1", "Hill Road"},
                                       {"cityOrDistrict", "Kampala"},
                                       {"country", "Uganda"}});
        // Each service needs a catalogue entry and the location made above, so those ids must
        // exist first. Twelve of each kind match the row count holdsWhole waits for.
        for (int i = 1; i <= 12; ++i) {
            const Json entry =
                _s.request("POST", "/api/network/service-catalog",
                           {{"serviceName", QString("Partner service %1").arg(i).toStdString()}});
            _s.request("POST", "/api/network/providers/" + provider + "/services",
                       {{"locationId", place["id"]},
                        {"catalogServiceId", entry["id"]},
                        {"cashPrice", 1000 * i},
                        {"currency", "UGX"}});
        }
        for (int i = 1; i <= 12; ++i)
            _s.request("POST", "/api/test/network/referrals",
                       {{"reference", QString("REF-%1").arg(i).toStdString()},
                        {"status", "SENT"},
                        {"urgency", "ROUTINE"},
                        {"direction", "OUTGOING"},
                        {"patientName", "Grace"},
                        {"patientSurname", "Nansubuga"},
                        {"serviceName", "Echocardiogram"},
                        {"practitionerName", "Dr Amina Okello"},
                        {"providerName", "Lake Heart Centre"},
                        {"locationName", "Entebbe"}});

        // Opened after the seeding, so the first load of each tab already brings the rows.
        Page p = open(_s.adminToken);
        HealthcareNetworkScreen* screen = p.screen.get();
        screen->resize(1280 - 256, 720);
        auto* area = screen->findChild<QScrollArea*>();
        QVERIFY(area);
        QTRY_VERIFY(buttonNamed(screen, "networkTab14"));
        // Each tab, and the partner providers tab with the seeded provider open, on each of its
        // views; the list that shows the seeded rows, where the view has one, makes it long.
        struct Case {
            // list names the view that must hold at least twelve rows and make the page scroll;
            // null means no such demand. provider asks for the seeded provider to be opened in the
            // tab.
            int tab;
            const char* list = nullptr;
            bool provider = false;
        };
        QList<Case> cases;
        // Runs over the label list and not a fixed count, so a tab added there is covered as well.
        // Three tabs name a list; the others are checked for their layout alone.
        for (int i = 0; i < network::tabLabels().size(); ++i)
            cases << Case{i, i == 5    ? "providerList"
                             : i == 8  ? "offeringList"
                             : i == 11 ? "listView"
                                       : nullptr};
        cases << Case{5, nullptr, true};
        // The object names of buttons that change the view within a tab. Other buttons do not
        // match and are left alone, so the walk neither adds nor submits anything.
        static const QRegularExpression viewButton(
            QStringLiteral("^(section_|financeView_|contSection_|viewCatalog|viewOfferings)"));
        // Checks one view in the order it settles: the tab exists, its rows arrive, loading ends,
        // nothing inside scrolls, and the page's scroll area takes in the whole tab. Measuring
        // before loading ends could pass on a view that is still empty. A failing QTRY_ returns
        // from this lambda only, so callers ask currentTestFailed() afterwards.
        const auto holdsWhole = [screen, area](const QString& what, const char* list) {
            QWidget* tab = nullptr;
            QTRY_VERIFY2((tab = screen->tabView()), qPrintable(what));
            if (list)
                QTRY_VERIFY2(tab->findChild<QListView*>(list) &&
                                 tab->findChild<QListView*>(list)->model()->rowCount() >= 12,
                             qPrintable(what));
            QTRY_VERIFY2(!loading(tab), qPrintable(what));
            // The view's name stands on both sides, so a failure prints which view it was and
            // which widgets scroll or cut rows.
            QTRY_COMPARE(what + ": " + innerScrolls(tab).join(", "), what + ": ");
            QWidget* body = area->widget();
            QTRY_VERIFY2(tab->mapTo(body, QPoint(0, tab->height())).y() <= body->height(),
                         qPrintable(what));
            // The range must be exactly what does not fit: a body of 1500 in a viewport of 600
            // gives 900, and one of 500 gives 0, so a short tab does not scroll into empty space.
            QTRY_COMPARE(area->verticalScrollBar()->maximum(),
                         std::max(0, body->height() - area->viewport()->height()));
            if (list)
                QTRY_VERIFY2(area->verticalScrollBar()->maximum() > 0, qPrintable(what));
        };
        for (const Case& c : cases) {
            const QString label = network::tabLabels().value(c.tab);
            if (c.provider)
                screen->_go("providers", provider);
            else
                TRY_CLICK(screen, QString("networkTab%1").arg(c.tab));
            // The command centre shows its sections once its summary came.
            if (c.tab == 0)
                QTRY_VERIFY(buttonNamed(screen->tabView(), "section_home"));
            holdsWhole(label, c.list);
            if (QTest::currentTestFailed())
                return;
            // Names are collected before the first click because a click may rebuild the tab and
            // delete its buttons; pointers kept from this loop could then dangle.
            QStringList views;
            for (auto* b : screen->tabView()->findChildren<QPushButton*>())
                if (b->isVisibleTo(screen) && viewButton.match(b->objectName()).hasMatch())
                    views << b->objectName();
            for (const QString& view : views) {
                TRY_CLICK(screen, view);
                // Gives the clicked view time to start its load, so that loading() is not asked
                // while the previous content still looks finished.
                QTest::qWait(50);
                // The twelve seeded services appear in this section of the opened provider, so it
                // is the one view here that must also prove long.
                const bool services = c.provider && view == QLatin1String("section_services");
                holdsWhole(label + QStringLiteral(" · ") + view,
                           services ? "serviceList" : nullptr);
                if (QTest::currentTestFailed())
                    return;
            }
        }

        // A long list stays usable: the arrow keys bring the row they reach into the page's view.
        TRY_CLICK(screen, "networkTab11");
        QListView* list = nullptr;
        QTRY_VERIFY((list = screen->tabView()->findChild<QListView*>("listView")) &&
                    list->model()->rowCount() >= 12);
        // The page starts at the top with the first row current, so whatever the bar shows
        // afterwards was caused by the keys.
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(0);
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0));
        // One press fewer than there are rows: with 12 rows, 11 presses lead from row 0 to row 11.
        for (int i = 1; i < list->model()->rowCount(); ++i)
            QTest::keyClick(list, Qt::Key_Down);
        const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
        QCOMPARE(list->currentIndex(), last);
        // visualRect is relative to the list's viewport, so it is moved into the page's. A row at
        // 900 in a list whose top has scrolled to -500 appears at 400.
        const QRect row =
            list->visualRect(last).translated(list->viewport()->mapTo(area->viewport(), QPoint()));
        QVERIFY(bar->value() > 0);
        QVERIFY(row.top() >= 0 && row.bottom() <= area->viewport()->height());
    }

    // Loses the central system under an open page, gets it back, then opens a page while it is
    // away. It leaves the service online at the end.
    void offline() {
        KitSandbox sandbox;
        networkOn();
        const QString needs = QStringLiteral("The central system cannot be reached. Check the "
                                             "internet connection and try again.");
        {
            // Opened and loaded while still online, so that the failures below come from later
            // requests and not from the first load.
            Page p = open(_s.adminToken);
            QTRY_VERIFY(p.screen->practitioners.has_value());
            setOffline(true);
            // Each tab reports the failure where it shows its data.
            QVERIFY(typeInto(p.screen.get(), "practitionerSearch", "x"));
            QTRY_COMPARE(p.screen->error.value_or(""), needs);
            TRY_CLICK(p.screen.get(), "networkTab2");
            // The review tab keeps its failure in a field of its own, apart from the list's error,
            // and still shows its empty-queue text.
            QTRY_COMPARE(p.screen->reviewError.value_or(""), needs);
            QTRY_VERIFY(
                showsText(p.screen.get(), QStringLiteral("No credentials waiting for review.")));
            TRY_CLICK(p.screen.get(), "networkTab0");
            QTRY_VERIFY(showsText(p.screen.get(), needs));
            TRY_CLICK(p.screen.get(), "networkTab11");
            QTRY_VERIFY(p.screen->findChild<QLabel*>("referralsError"));
            QCOMPARE(p.screen->findChild<QLabel*>("referralsError")->text(), needs);
            // Back online, the next list clears the failure it left.
            setOffline(false);
            // The search field belongs to this tab, so the tab comes first. Emptying the field
            // changes its text from "x" and so asks for the list again, which clears the error.
            TRY_CLICK(p.screen.get(), "networkTab1");
            QVERIFY(typeInto(p.screen.get(), "practitionerSearch", ""));
            QTRY_VERIFY(!p.screen->error.has_value());
            setOffline(true);
        }
        // Opened offline, the page shows the sentence alone.
        Page p = open(_s.adminToken);
        QTRY_COMPARE(p.screen->error.value_or(""), needs);
        // Without a status reply the page does not know whether the network is on, so it shows no
        // switch that could claim either.
        QTRY_VERIFY(!p.screen->findChild<QCheckBox*>("networkSwitch"));
        setOffline(false);
    }

private:
    static JsonList rowsOf(const Json& reply) { return rows(reply); }
};

// Supplies main() with a QApplication, which the widgets need, and runs the private slots. The
// .moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(TestNetworkScreen)
#include "test_network_screen.moc"
