// The approvals inbox in a session against the real service: a decision refused to a nurse
// and to the requester with the notes kept, approved by the accountant, each card keeping its
// own notes, the search and count, and decided requests by status.
#include "api/desktop_api.h"
#include "kit/web_kit.h"
#include "screens/operations/approvals_screen.h"
#include "service_session.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// The number is the card's place in the list, not its request: when a request leaves, the next one
// takes over its number.
QString notesIn(QWidget* root, int card) {
    auto* p = root->findChild<QPlainTextEdit*>(QStringLiteral("notes%1").arg(card));
    return p ? p->toPlainText() : QStringLiteral("<none>");
}
// Types key by key into the card's own editor, as a person would. A missing editor ends this
// helper and not the calling test.
void typeNotes(QWidget* root, int card, const QString& text) {
    auto* p = root->findChild<QPlainTextEdit*>(QStringLiteral("notes%1").arg(card));
    QVERIFY(p);
    p->setFocus();
    QTest::keyClicks(p, text);
}
QString labelText(QWidget* root, const QString& name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QStringLiteral("<none>");
}
} // namespace

// The slots share one service and run in the order written. The first must leave both requests
// undecided, as the second starts from a count of two.
class TestApprovalsScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    QString _doctor, _nurse, _accountant;
    // The workflow and its target stage are kept because ask() needs them for each request it
    // raises.
    Json _patient, _wf, _to;

    // Raises one approval request: a new visit, a workflow instance on it, then a move along the
    // transition that needs approval. A visit of its own for each call keeps the requests apart.
    void ask(const std::string& comment) {
        const Json v =
            _s.request("POST", "/api/visits",
                       {{"patientId", _patient["id"]}, {"siteId", _s.siteId.toStdString()}});
        const Json in = _s.request(
            "POST", "/api/workflows/instances",
            {{"entityType", "VISIT"}, {"entityId", v["id"]}, {"workflowId", _wf["id"]}}, _doctor);
        // Sent with the doctor's token, which makes the doctor the requester that the refusal test
        // relies on.
        _s.request("PATCH",
                   "/api/workflows/instances/" + QString::fromStdString(in["id"]) + "/move",
                   {{"toStageId", _to["id"]}, {"comment", comment}}, _doctor);
    }
    // Asks the service itself, so a check does not depend on what a screen shows.
    Json pending() { return _s.request("GET", "/api/approvals?status=PENDING"); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        _nurse = _s.signIn(QStringLiteral("NURSE"));
        _accountant = _s.signIn(QStringLiteral("ACCOUNTANT"));
        _patient = _s.request("POST", "/api/patients",
                              {{"firstName", "Joy"}, {"lastName", "Namata"}, {"sex", "F"}});
        _wf = _s.request("POST", "/api/admin/workflows",
                         {{"name", "Waivers"}, {"entityType", "VISIT"}});
        const QString stages =
            "/api/admin/workflows/" + QString::fromStdString(_wf["id"]) + "/stages";
        const Json from =
            _s.request("POST", stages, {{"stageKey", "asked"}, {"stageName", "Asked"}});
        _to = _s.request("POST", stages, {{"stageKey", "waived"}, {"stageName", "Waived"}});
        // The doctor is among the approvers on purpose: the role would allow the decision, so the
        // doctor's refusal can come just from being the requester. The nurse is not listed and
        // fails on the role.
        _s.request("POST",
                   "/api/admin/workflows/" + QString::fromStdString(_wf["id"]) + "/transitions",
                   {{"fromStageId", from["id"]},
                    {"toStageId", _to["id"]},
                    {"transitionName", "Waive"},
                    {"requiresApproval", true},
                    {"approverRolesJson", {"ACCOUNTANT", "DOCTOR"}}});
        ask("Fee waiver <i>urgent</i>");
        ask("Second waiver");
    }

    // The same steps run for both users, each with a new screen, and the refusals differ in their
    // reason.
    void refusedToANurseAndToTheRequester() {
        for (const QString& token : {_nurse, _doctor}) {
            auto api = _s.api(token);
            ApprovalsScreen screen(*api);
            screen.resize(1280, 800);
            screen.show();
            QTRY_VERIFY(!screen.loading);
            QCOMPARE(screen.requests.size(), qsizetype(2));
            typeNotes(&screen, 0, QStringLiteral("Looks fine"));
            TRY_CLICK(&screen, QStringLiteral("approve0"));
            QTRY_VERIFY(screen.message.has_value());
            QVERIFY(screen.message->contains(token == _nurse
                                                 ? QStringLiteral("Your role may not decide")
                                                 : QStringLiteral("other than its requester")));
            // The typed notes survive the refusal, so they need not be written again.
            QTRY_COMPARE(notesIn(&screen, 0), QStringLiteral("Looks fine"));
            // The service still has both requests pending, so neither attempt decided anything.
            QCOMPARE(pending()["data"].size(), std::size_t(2));
        }
    }

    void theAccountantDecidesWithEachCardsOwnNotes() {
        auto api = _s.api(_accountant);
        ApprovalsScreen screen(*api);
        screen.resize(1280, 800);
        screen.show();
        QTRY_VERIFY(!screen.loading);
        QTRY_COMPARE(labelText(&screen, QStringLiteral("approvalCount")),
                     QStringLiteral("2 approvals"));
        // The requester's text is shown as typed.
        const std::string first = screen.requests[0]["id"], second = screen.requests[1]["id"];
        // Both cards are filled in before either is decided; that is what lets the later checks
        // tell the notes apart.
        typeNotes(&screen, 0, QStringLiteral("Within policy"));
        typeNotes(&screen, 1, QStringLiteral("Check the invoice"));
        QCOMPARE(notesIn(&screen, 0), QStringLiteral("Within policy"));
        TRY_CLICK(&screen, QStringLiteral("approve0"));
        // The approved request leaves the pending list, and the second one moves up to card 0.
        QTRY_COMPARE(screen.requests.size(), qsizetype(1));
        QCOMPARE(screen.requests[0]["id"], Json(second));
        // Notes follow their request. Kept by position, card 0 would now show "Within policy".
        QTRY_COMPARE(notesIn(&screen, 0), QStringLiteral("Check the invoice"));
        const Json approved = _s.request("GET", "/api/approvals?status=APPROVED");
        QCOMPARE(approved["data"][0]["id"], Json(first));
        // The decision was stored with the notes of its own card, not those typed last.
        QCOMPARE(approved["data"][0]["decision_notes"], Json("Within policy"));

        // The search narrows what is loaded; the count says how far.
        auto* search = screen.findChild<QLineEdit*>(QStringLiteral("approvalSearch"));
        search->setFocus();
        QTest::keyClicks(search, QStringLiteral("zzz"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No approvals match your filters")));
        // One request is loaded and none passes the search, hence "0 of 1"; the search does not
        // change what is loaded.
        QCOMPARE(labelText(&screen, QStringLiteral("approvalCount")),
                 QStringLiteral("0 of 1 approvals"));
        // The field keeps the focus while the results are redrawn; losing it would cut off typing
        // after the first letter.
        QVERIFY(search->hasFocus());
        TRY_CLICK(&screen, QStringLiteral("clearFilters"));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("approvalCount")),
                     QStringLiteral("1 approval"));

        TRY_CLICK(&screen, QStringLiteral("status_APPROVED"));
        // Both conditions are needed: loading may still be false from the load before, and the
        // status alone does not say that the reply has come.
        QTRY_VERIFY(!screen.loading && screen.status == QStringLiteral("APPROVED"));
        QTRY_COMPARE(labelText(&screen, QStringLiteral("decided0")), QStringLiteral("APPROVED"));
        QCOMPARE(labelText(&screen, QStringLiteral("decisionNotes0")),
                 QStringLiteral("\"Within policy\""));
        TRY_CLICK(&screen, QStringLiteral("status_REJECTED"));
        // The refused attempts rejected nothing, so this list is empty and names the chosen
        // status.
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No rejected approvals found")));
    }
};

QTEST_MAIN(TestApprovalsScreen)
#include "test_approvals_screen.moc"
