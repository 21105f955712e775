// The practitioner contracts tab: the buttons each raw status offers and the card's terms line,
// and against the real service a contract from its draft (made in the practitioner's view, a
// refused form keeping its choices) through sending, the practitioner's acceptance (a test
// route), activation and termination, shown in both views, and another cancelled at once.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "http_stub.h"
#include "kit/words.h"
#include "kit_ui.h"
#include "platform/file_picker.h"
#include "screens/partners/contracts_tab.h"
#include "screens/partners/partner_links.h"
#include "service_session.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace partners;

// Takes contracts through their states by clicking the tab's own buttons against a real service,
// while two slots check pure rules and one uses a stub to control the timing of replies. The
// service slots share a single practitioner made in initTestCase. The long slot expects that
// practitioner to have no contracts yet, so it must run before the cancelling one, which adds
// another. Steps that belong to the practitioner go through test routes, and the tab has to be
// reloaded to see them.
class TestContractsTab : public QObject {
    Q_OBJECT
    ServiceSession _s;
    KitSandbox _sandbox;
    QTemporaryDir _files;
    // The administrator's token and the id of the practitioner whose contracts are made here.
    QString _admin, _ann;

    // Writes a small file with a PDF header and end marker and returns its path. The file is
    // flushed and closed when f goes out of scope, so it is complete before the picker hands it
    // on, and the temporary folder removes it with the fixture. Its name matters, as the dialog's
    // button is later expected to show it.
    QString pdf() {
        const QString path = _files.filePath(QStringLiteral("contract.pdf"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n");
        return path;
    }
    // Gives an empty string while the list is not loaded or is too short, so it can be polled
    // through a reload. Row 0 is the newest contract.
    static QString statusOf(const ContractsTab& tab, int row = 0) {
        return tab.contracts && tab.contracts->size() > row ? js((*tab.contracts)[row], "status")
                                                            : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _admin = _s.adminToken;
        const Json p = _s.request("POST", QStringLiteral("/api/network/practitioners"),
                                  {{"legalName", "Dr Ann Ober"}, {"email", "ann@tab.test"}});
        _ann = js(p, "id");
        QVERIFY(!_ann.isEmpty());
    }

    // Document comes first and depends only on a file being there; the rest follows from the
    // status. Send is for drafts alone, a signed copy can be uploaded until the contract is
    // accepted or signed, and Activate takes over from there. An active contract can be terminated
    // but not cancelled. The last four statuses offer no action of their own, so an expiring
    // contract with a file has just Document.
    void buttonsByRawStatus() {
        struct Case {
            const char* status;
            bool document;
            QStringList buttons;
        };
        const QList<Case> cases = {
            {"DRAFT", false, {"Send", "Upload signed copy", "Cancel"}},
            {"DRAFT", true, {"Document", "Send", "Upload signed copy", "Cancel"}},
            {"SENT", false, {"Upload signed copy", "Cancel"}},
            {"VIEWED", true, {"Document", "Upload signed copy", "Cancel"}},
            {"ACCEPTED", false, {"Activate", "Cancel"}},
            {"SIGNED", true, {"Document", "Activate", "Cancel"}},
            {"ACTIVE", false, {"Terminate"}},
            {"EXPIRING", true, {"Document"}},
            {"TERMINATED", true, {"Document"}},
            {"CANCELLED", false, {}},
            {"", false, {}},
        };
        for (const Case& c : cases)
            QCOMPARE(contractButtons(QString::fromLatin1(c.status), c.document), c.buttons);
    }

    // A contract without an expiry date says so in words, while the acceptance and the reason for
    // ending appear only when present. The acceptance goes through jd on both sides, so the check
    // does not depend on how that date is shown.
    void termsLine() {
        QCOMPARE(contractTermsLine({{"effectiveDate", "2027-01-01"}}),
                 QStringLiteral("Effective 01 Jan 2027 · expires no end date"));
        QCOMPARE(contractTermsLine({{"effectiveDate", "2027-01-01"},
                                    {"expiryDate", "2028-01-01"},
                                    {"acceptedAt", "2027-01-05T12:00:00Z"},
                                    {"terminationReason", "Moved away"}}),
                 QStringLiteral("Effective 01 Jan 2027 · expires 01 Jan 2028 · accepted ") +
                     jd(Json("2027-01-05T12:00:00Z")) + QStringLiteral(" · Moved away"));
    }

    void fromDraftToTerminatedInBothViews() {
        auto api = _s.api(_admin);
        // The practitioner dialog's view comes through the partners' opener.
        PartnerTabArgs args;
        args.id = _ann;
        // The pointer owns the view and is declared after the api it uses, so the view goes first
        // at the end of the slot.
        std::unique_ptr<QWidget> view(openPartnerTab(PartnerTab::Contracts, *api, args));
        auto* mine = qobject_cast<ContractsTab*>(view.get());
        QVERIFY(mine);
        mine->resize(1100, 800);
        mine->show();
        // The label for an empty list is the sign that the first load is over, and it confirms
        // that this practitioner starts with no contracts.
        QTRY_VERIFY_WITH_TIMEOUT(mine->findChild<QLabel*>(QStringLiteral("noContracts")), 10000);
        // The status filter belongs to the network view; a single practitioner's list does without
        // it.
        QVERIFY(!mine->findChild<QComboBox*>(QStringLiteral("contractStatusFilter")));
        QVERIFY(showsText(mine, QStringLiteral("Eligibility & contracts")));

        // An end before the start is refused; the dialog keeps what was chosen.
        TRY_CLICK(mine, QStringLiteral("newContract"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("newContractDialog"))));
        // The type and the pay details are set before the refused attempt, so that finding them in
        // the saved contract shows the refusal did not reset the form.
        QVERIFY(
            choose(dialog, QStringLiteral("contractType"), QStringLiteral("CONSULTANT_AGREEMENT")));
        QVERIFY(typeInto(dialog, QStringLiteral("remunerationDetails"),
                         QStringLiteral("Per half day")));
        // The answer has to be queued before the click that asks for a date. A day in 2000 lies
        // before the start the dialog proposes, so the contract would end before it takes effect.
        Pickers::setNextDate(QDate(2000, 1, 2));
        TRY_CLICK(dialog, QStringLiteral("expiryDate"));
        QTRY_VERIFY(buttonText(dialog, QStringLiteral("02 Jan 2000")));
        FilePicker::instance().setNextAnswer(pdf());
        TRY_CLICK(dialog, QStringLiteral("contractFile"));
        QTRY_VERIFY(buttonText(dialog, QStringLiteral("contract.pdf")));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_VERIFY_WITH_TIMEOUT(showsText(dialog, QStringLiteral("Error: The contract cannot "
                                                                  "end before it takes effect.")),
                                 10000);
        // The refusal must leave the dialog open, as the second attempt goes on in the same one.
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->findChild<QComboBox*>(QStringLiteral("contractType"))->currentData(),
                 QVariant(QStringLiteral("CONSULTANT_AGREEMENT")));
        // Counted from today, so the end date stays valid whenever the test is run.
        Pickers::setNextDate(QDate::currentDate().addYears(1));
        TRY_CLICK(dialog, QStringLiteral("expiryDate"));
        QTRY_VERIFY(buttonText(dialog, dayDate(QDate::currentDate().addYears(1))));
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        // The draft's status shows up only after the dialog has saved and the list has been
        // fetched again.
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(*mine), QStringLiteral("DRAFT"), 10000);
        const Json made = (*mine->contracts)[0];
        QCOMPARE(made["contractType"], Json("CONSULTANT_AGREEMENT"));
        QCOMPARE(made["remunerationDetails"], Json("Per half day"));
        QCOMPARE(made["hasDocument"], Json(true));
        const QString id = js(made, "id");

        // Buttons are named by row and caption, so contract0_Send is Send on the first row.
        TRY_CLICK(mine, QStringLiteral("contract0_Send"));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(*mine), QStringLiteral("SENT"), 10000);
        QTRY_VERIFY(!buttonNamed(mine, QStringLiteral("contract0_Send")));
        // Viewing and accepting are the practitioner's own steps and have no button here. They
        // reach the service behind the tab's back, which is why _load is called after them.
        _s.request("POST", QStringLiteral("/api/test/network/contracts/%1/view").arg(id),
                   Json::object());
        _s.request("POST", QStringLiteral("/api/test/network/contracts/%1/accept").arg(id),
                   {{"name", "Dr Ann Ober"}});
        mine->_load();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(*mine), QStringLiteral("ACCEPTED"), 10000);
        QTRY_VERIFY(
            labelTexts(mine).join(QLatin1Char('\n')).contains(QStringLiteral(" · accepted ")));
        TRY_CLICK(mine, QStringLiteral("contract0_Activate"));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(*mine), QStringLiteral("ACTIVE"), 10000);

        TRY_CLICK(mine, QStringLiteral("contract0_Terminate"));
        QDialog* end = nullptr;
        QTRY_VERIFY((end = visibleDialog(QStringLiteral("terminateContractDialog"))));
        // Six characters are typed but only two remain once trimmed, too few for a reason, so the
        // OK button must stay disabled.
        QVERIFY(typeInto(end, QStringLiteral("terminationReason"), QStringLiteral("  ab  ")));
        QTRY_VERIFY(!canClick(end, QStringLiteral("dialogOk")));
        QVERIFY(typeInto(end, QStringLiteral("terminationReason"), QStringLiteral("Moved away")));
        TRY_CLICK(end, QStringLiteral("dialogOk"));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(*mine), QStringLiteral("TERMINATED"), 10000);
        QCOMPARE((*mine->contracts)[0]["terminationDate"], Json(NetKit::today().toStdString()));
        QTRY_VERIFY(!buttonNamed(mine, QStringLiteral("contract0_Terminate")));
        // A terminated contract keeps its file, so Document is the button that remains.
        QTRY_VERIFY(buttonNamed(mine, QStringLiteral("contract0_Document")));

        // The network view lists it with the practitioner's name, and filters by status.
        ContractsTab all(*api);
        all.show();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(all), QStringLiteral("TERMINATED"), 10000);
        QTRY_VERIFY(showsText(&all, QStringLiteral("PRACTITIONER CONTRACTS")));
        QTRY_VERIFY(showsText(&all, QStringLiteral("Dr Ann Ober")));
        QTRY_VERIFY(!all.findChild<QWidget*>(QStringLiteral("newContract")));
        // No contract is active any more, so an empty list shows that the filter works; going back
        // to TERMINATED must bring the one contract back.
        QVERIFY(choose(&all, QStringLiteral("contractStatusFilter"), QStringLiteral("ACTIVE")));
        QTRY_VERIFY_WITH_TIMEOUT(all.findChild<QLabel*>(QStringLiteral("noContracts")), 10000);
        QVERIFY(choose(&all, QStringLiteral("contractStatusFilter"), QStringLiteral("TERMINATED")));
        QTRY_COMPARE_WITH_TIMEOUT(all.contracts->size(), 1, 10000);
    }

    void anOlderListReplyIsDropped() {
        // The whole list answers late; the filtered one asked after it lands first and stays.
        HttpStub stub;
        stub.on("GET", "/api/network/contracts", HttpStub::Handler([](const StubRequest& r) {
                    // A request without a status is the one for the whole list. It alone is
                    // delayed by 600 ms, and the ids tell the two replies apart.
                    const bool all = !r.queryValue(QStringLiteral("status"));
                    StubReply reply = StubReply::json(
                        Json::array({{{"id", all ? "c-all" : "c-active"},
                                      {"contractReference", all ? "PC-ALL" : "PC-ACTIVE"},
                                      {"status", all ? "DRAFT" : "ACTIVE"}}}));
                    reply.delayMs = all ? 600 : 0;
                    return reply;
                }));
        DesktopApi api(stub.port(), QStringLiteral("desk"));
        ContractsTab tab(api);
        tab.show();
        // Chosen straight after the tab is shown, while the request for the whole list is still
        // waiting for its reply.
        QVERIFY(choose(&tab, QStringLiteral("contractStatusFilter"), QStringLiteral("ACTIVE")));
        QTRY_VERIFY_WITH_TIMEOUT(tab.contracts, 5000);
        QCOMPARE(js((*tab.contracts)[0], "id"), QStringLiteral("c-active"));
        // Longer than the 600 ms delay, so the late reply has had its chance to replace the row.
        QTest::qWait(900);
        QCOMPARE(js((*tab.contracts)[0], "id"), QStringLiteral("c-active"));
        // Exactly two requests show that the whole list really was asked for, so the slot cannot
        // pass merely because no late reply was due.
        QCOMPARE(stub.requests.size(), 2);
    }

    void cancelIsAtOnce() {
        auto api = _s.api(_admin);
        ContractsTab mine(*api, _ann);
        mine.show();
        QTRY_VERIFY_WITH_TIMEOUT(mine.contracts, 10000);
        // An earlier slot may have left contracts for this practitioner, so the new one is counted
        // against what is there now.
        const int before = mine.contracts->size();
        TRY_CLICK(&mine, QStringLiteral("newContract"));
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = visibleDialog(QStringLiteral("newContractDialog"))));
        // Accepted with nothing filled in: the dialog's defaults are enough for a draft, and as no
        // file was chosen the row has no Document button.
        TRY_CLICK(dialog, QStringLiteral("dialogOk"));
        QTRY_COMPARE_WITH_TIMEOUT(mine.contracts->size(), before + 1, 10000);
        QTRY_COMPARE(statusOf(mine), QStringLiteral("DRAFT"));
        QTRY_VERIFY(!buttonNamed(&mine, QStringLiteral("contract0_Document")));
        TRY_CLICK(&mine, QStringLiteral("contract0_Cancel"));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(mine), QStringLiteral("CANCELLED"), 10000);
        // Cancelling takes effect with the one click and no confirmation, unlike termination,
        // which asks for a reason first.
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));
    }
};

// The moc include below supplies the meta-object code for the class, which is declared in this
// source file.
QTEST_MAIN(TestContractsTab)
#include "test_contracts_tab.moc"
