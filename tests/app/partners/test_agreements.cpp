// The provider agreements tab: its pure rules (the list's query, the table's type label, the
// acceptance line), and against the real service a draft made from its form (its action waits
// for a reference of two characters), a document uploaded, the agreement sent, accepted on the
// partner's side, activated and terminated, another cancelled, the policy switch, a provider's own
// view, and a refused load that offers another try.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "kit_ui.h"
#include "platform/file_picker.h"
#include "screens/partners/agreements_tab.h"
#include "service_session.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace partners;

// Drives the agreements tab through its widgets, found by object name, against a service started
// once for the whole class. Each window test builds its own tab and then polls its public state or
// its dialogs, because replies arrive through the event loop. The slots share the service's data
// and Qt Test runs them in declaration order: fromDraftToTerminated needs an empty list, and
// cancelPolicyAndTheProvidersView counts on the agreement it leaves behind. Reordering them or
// running one alone changes what they find.
class TestAgreementsTab : public QObject {
    Q_OBJECT
    ServiceSession _s;
    KitSandbox _sandbox;
    // Holds the file given to the picker. The folder is removed with the test object, so it
    // outlasts each upload.
    QTemporaryDir _files;
    // Filled in initTestCase and read by the later slots: the token from the ORG_ADMIN sign-in and
    // the id of the one provider created here.
    QString _admin, _providerId;

    // Writes a tiny file that starts with the PDF header and returns its path. Calling it again
    // overwrites the same file.
    QString pdf() {
        const QString path = _files.filePath(QStringLiteral("agreement.pdf"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n");
        return path;
    }
    // Gives an empty string when the row does not exist, so a polling comparison can start before
    // the list has loaded without indexing past its end.
    static QString statusOf(const AgreementsTab& tab, int row = 0) {
        return tab.agreements.size() > row ? js(tab.agreements[row], "status") : QString();
    }

private Q_SLOTS:
    // Runs once before the other slots. If a check fails here, Qt Test skips the test functions,
    // so they may take the token and the provider id as present.
    void initTestCase() {
        // Set before start() so the variable is already in the environment when the service comes
        // up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _admin = _s.signIn(QStringLiteral("ORG_ADMIN"));
        QVERIFY(!_admin.isEmpty());
        const Json p =
            _s.request("POST", QStringLiteral("/api/network/providers"),
                       {{"legalEntityName", "Mengo Clinic"}, {"providerType", "CLINIC"}}, _admin);
        _providerId = js(p, "id");
        QVERIFY(!_providerId.isEmpty());
    }

    // Needs no window or service data: the three functions are called directly with literal input.
    void rules() {
        struct Q {
            QMap<QString, QString> filters;
            QString query;
        };
        // The expected order is providerType, status, expiryDays, while a QMap walks its keys
        // alphabetically, which would put expiryDays first. The query therefore has to follow an
        // order of its own. In the last row the empty providerType is left out altogether, not
        // sent as "providerType=".
        const QList<Q> queries = {
            {{}, QString()},
            {{{QStringLiteral("status"), QStringLiteral("ACTIVE")},
              {QStringLiteral("providerType"), QStringLiteral("CLINIC")},
              {QStringLiteral("expiryDays"), QStringLiteral("30")}},
             QStringLiteral("providerType=CLINIC&status=ACTIVE&expiryDays=30")},
            {{{QStringLiteral("providerType"), QString()},
              {QStringLiteral("type"), QStringLiteral("OTHER")}},
             QStringLiteral("type=OTHER")},
        };
        for (const Q& q : queries)
            QCOMPARE(agreementsQuery(q.filters), q.query);
        // The table shows a shortened label: SERVICE_LEVEL_AGREEMENT becomes "Service level",
        // without the word "agreement".
        const QList<QPair<QString, QString>> labels = {
            {QStringLiteral("OTHER"), QStringLiteral("Other")},
            {QStringLiteral("SERVICE_LEVEL_AGREEMENT"), QStringLiteral("Service level")},
            {QStringLiteral("NETWORK_PARTICIPATION_AGREEMENT"),
             QStringLiteral("Network participation")}};
        for (const auto& [code, label] : labels)
            QCOMPARE(agreementTableLabel(code), label);
        QCOMPARE(acceptedLine(Json::object()), QStringLiteral("Accepted: —"));
        const QString line = acceptedLine({{"acceptedAt", "2026-03-01T10:00:00Z"},
                                           {"acceptedByName", "Rose"},
                                           {"acceptedDocumentSha256", "0123456789abcdef0123"}});
        // Checked with contains so the date in front is not pinned. The 20-character digest is cut
        // to 0123456789ab, and the missing address gives "n/a".
        QVERIFY2(line.contains(QStringLiteral(" by Rose (IP n/a) · document 0123456789ab") +
                               QChar(0x2026)),
                 qPrintable(line));
    }

    // Takes one agreement through its whole life in the window. It ends with a TERMINATED
    // agreement in the service, which the next slot counts.
    void fromDraftToTerminated() {
        auto api = _s.api(_admin);
        AgreementsTab tab(*api);
        tab.resize(1280, 900);
        tab.show();
        // The providers are awaited along with the summary because the form's provider field is
        // filled by id a few lines below.
        QTRY_VERIFY_WITH_TIMEOUT(tab.summary && !tab.providers.isEmpty(), 10000);
        QTRY_VERIFY(tab.findChild<QLabel*>(QStringLiteral("noAgreements")));

        TRY_CLICK(&tab, QStringLiteral("newAgreement"));
        QDialog* dialog = nullptr;
        // The assignment sits inside the polled condition, so the lookup is repeated until the
        // dialog is visible and the pointer is then ready for use. The inner parentheses mark the
        // assignment as intended.
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("newAgreementDialog"))));
        QVERIFY(choose(dialog, QStringLiteral("form_provider"), _providerId));
        // Three characters are typed but only one remains without the spaces, so the form must
        // judge the trimmed reference. "AG-10" then lets the action through.
        QVERIFY(typeInto(dialog, QStringLiteral("form_reference"), QStringLiteral(" A ")));
        QTRY_VERIFY(!canClick(dialog, QStringLiteral("dialogOk")));
        QVERIFY(typeInto(dialog, QStringLiteral("form_reference"), QStringLiteral("AG-10")));
        QVERIFY(typeInto(dialog, QStringLiteral("form_version"), QStringLiteral("v2")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));

        QDialog* detail = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((detail = visibleDialog(QStringLiteral("agreementDialog"))),
                                 10000);
        QVERIFY(showsText(detail, QStringLiteral("Main agreement — not uploaded")));
        QVERIFY(!canClick(detail, QStringLiteral("dialogCancel"))); // "Close" is its one way out
        // With no main document the draft cannot be sent, and the upload for the signed copy has
        // no button until after sending.
        QVERIFY(!canClick(detail, QStringLiteral("sendAgreement")));
        QVERIFY(!buttonNamed(detail, QStringLiteral("upload_SIGNED")));
        // The answer is queued before the click, because the click is what asks the picker for a
        // file.
        FilePicker::instance().setNextAnswer(pdf());
        TRY_CLICK(detail, QStringLiteral("upload_MAIN"));
        QTRY_VERIFY_WITH_TIMEOUT(showsText(detail, QStringLiteral("Main agreement")), 10000);
        TRY_CLICK(detail, QStringLiteral("sendAgreement"));
        QTRY_VERIFY_WITH_TIMEOUT(buttonNamed(detail, QStringLiteral("upload_SIGNED")), 10000);
        QTRY_VERIFY(buttonNamed(detail, QStringLiteral("cancelAgreement")));
        TRY_CLICK(detail, QStringLiteral("dialogOk"));
        // The list is polled until the new status is in row 0. Only then is the id read from that
        // row, since an earlier read could meet an empty list.
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(tab), QStringLiteral("SENT"), 10000);
        const QString id = js(tab.agreements[0], "id");

        // The partner accepts on its side; the list shows it, the dialog activates it.
        _s.request("POST", QStringLiteral("/api/test/partners/agreements/%1/accept").arg(id),
                   {{"name", "Rose Namuli"}, {"ip", "10.0.0.8"}}, _admin);
        // The acceptance was posted straight to the service, outside this tab, so the test asks
        // for a fresh load itself.
        tab._load();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(tab), QStringLiteral("ACCEPTED"), 10000);
        TRY_CLICK(&tab, QStringLiteral("open_") + id);
        // The first dialog was closed above, so the pointer is looked up again before anything in
        // the new one is touched.
        QTRY_VERIFY_WITH_TIMEOUT((detail = visibleDialog(QStringLiteral("agreementDialog"))),
                                 10000);
        QLabel* accepted = detail->findChild<QLabel*>(QStringLiteral("acceptedLine"));
        QVERIFY(accepted &&
                accepted->text().contains(QStringLiteral("by Rose Namuli (IP 10.0.0.8)")));
        // Both actions happen in the same open dialog: once the agreement is activated, the button
        // for terminating it has to be there without reopening.
        TRY_CLICK(detail, QStringLiteral("activateAgreement"));
        TRY_CLICK(detail, QStringLiteral("terminateAgreement"));
        // "no" is too short a reason and keeps the confirm button off. "Moved away" is long
        // enough.
        QVERIFY(typeInto(detail, QStringLiteral("terminationReason"), QStringLiteral("no")));
        QTRY_VERIFY(!canClick(detail, QStringLiteral("confirmTermination")));
        QVERIFY(
            typeInto(detail, QStringLiteral("terminationReason"), QStringLiteral("Moved away")));
        TRY_CLICK(detail, QStringLiteral("confirmTermination"));
        // The box with the reason disappears when the termination has gone through, so closing the
        // dialog waits for that.
        QTRY_VERIFY_WITH_TIMEOUT(!detail->findChild<QWidget*>(QStringLiteral("terminationBox")),
                                 10000);
        TRY_CLICK(detail, QStringLiteral("dialogOk"));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(tab), QStringLiteral("TERMINATED"), 10000);
        // The version typed into the form at the start must still be there after every change of
        // status.
        QCOMPARE(js(tab.agreements[0], "agreementVersion"), QStringLiteral("v2"));
    }

    // Its draft is made by request instead of through the form, so the test starts directly at the
    // cancel dialog.
    void cancelPolicyAndTheProvidersView() {
        auto api = _s.api(_admin);
        const Json draft = _s.request(
            "POST", QStringLiteral("/api/network/providers/%1/agreements").arg(_providerId),
            {{"agreementReference", "AG-11"}}, _admin);
        const QString id = js(draft, "id");
        AgreementsTab tab(*api);
        tab.show();
        // Two agreements: the terminated one from the previous slot and AG-11 created just above.
        QTRY_VERIFY_WITH_TIMEOUT(tab.agreements.size() == 2, 10000);
        TRY_CLICK(&tab, QStringLiteral("open_") + id);
        QDialog* detail = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((detail = visibleDialog(QStringLiteral("agreementDialog"))),
                                 10000);
        TRY_CLICK(detail, QStringLiteral("cancelAgreement"));
        QDialog* ask = nullptr;
        QTRY_VERIFY((ask = visibleDialog(QStringLiteral("cancelAgreementDialog"))));
        // Six characters typed, two left after trimming, so the reason is refused. The longer one
        // is accepted and, as the stored record shows further down, saved as "Duplicate" without
        // its spaces.
        QVERIFY(typeInto(ask, QStringLiteral("cancelReason"), QStringLiteral("  ab  ")));
        QTRY_VERIFY(!canClick(ask, QStringLiteral("dialogOk")));
        QVERIFY(typeInto(ask, QStringLiteral("cancelReason"), QStringLiteral("  Duplicate  ")));
        TRY_CLICK(ask, QStringLiteral("dialogOk"));
        // The cancel button leaving the detail dialog is the sign that the change is done. Reading
        // the record from the service before that could still return the old status.
        QTRY_VERIFY_WITH_TIMEOUT(!buttonNamed(detail, QStringLiteral("cancelAgreement")), 10000);
        TRY_CLICK(detail, QStringLiteral("dialogOk"));
        // Asks the service itself, so the check does not depend on what the tab has drawn.
        const Json stored = _s.request(
            "GET", QStringLiteral("/api/network/provider-agreements/%1").arg(id), nullptr, _admin);
        QCOMPARE(stored["status"], Json("CANCELLED"));
        QCOMPARE(stored["cancellationReason"], Json("Duplicate"));

        auto* policy = tab.findChild<QCheckBox*>(QStringLiteral("agreementPolicy"));
        QTRY_VERIFY((policy = tab.findChild<QCheckBox*>(QStringLiteral("agreementPolicy"))));
        policy->setChecked(true);
        // Waits until the summary carries the new policy, because the provider's view opened next
        // is expected to find it in force.
        QTRY_VERIFY_WITH_TIMEOUT(tab.summary && jv(*tab.summary, "policyRequired") == Json(true),
                                 10000);

        // The second argument ties the tab to one provider. Both agreements belong to that
        // provider, so it lists two as well.
        AgreementsTab mine(*api, _providerId);
        mine.show();
        QTRY_VERIFY_WITH_TIMEOUT(mine.summary && mine.agreements.size() == 2, 10000);
        QVERIFY(mine.policyRequired);
        // One agreement is terminated and the other cancelled, so neither meets the policy that
        // was just switched on.
        QVERIFY(!mine.policySatisfied);
        QTRY_VERIFY(
            showsText(&mine, QStringLiteral("Agreement required by policy — not satisfied.")));
        // The policy switch belongs to the full tab and must not appear in a single provider's
        // view.
        QTRY_VERIFY(!mine.findChild<QCheckBox*>(QStringLiteral("agreementPolicy")));
    }

    // Signs in with a role whose load the service refuses, which exercises the error state without
    // breaking the connection.
    void aRefusedLoadOffersRetry() {
        const QString doctor = _s.signIn(QStringLiteral("DOCTOR"));
        QVERIFY(!doctor.isEmpty());
        auto api = _s.api(doctor);
        AgreementsTab tab(*api);
        tab.show();
        QTRY_VERIFY_WITH_TIMEOUT(tab.error, 10000);
        QTRY_VERIFY(!tab.findChild<QWidget*>(QStringLiteral("newAgreement")));
        TRY_CLICK(&tab, QStringLiteral("agreementsRetry"));
        // The same account is refused again, so both the error and the retry button must still be
        // there after another try.
        QTRY_VERIFY_WITH_TIMEOUT(tab.error && buttonNamed(&tab, QStringLiteral("agreementsRetry")),
                                 10000);
    }
};

QTEST_MAIN(TestAgreementsTab)
#include "test_agreements.moc"
