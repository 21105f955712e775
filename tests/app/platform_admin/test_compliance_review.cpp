// The version editor's approvals and counsel reviews, and the comparison of two wordings, driven
// offscreen against the real service as two platform super admins; and the rules they apply.
#include "api/api_base.h"
#include "api/desktop_api.h"
#include "screens/platform_admin/compliance_compare.h"
#include "screens/platform_admin/compliance_dialogs.h"
#include "screens/platform_admin/compliance_review.h"
#include "screens/platform_admin/platform_context.h"
#include "screens/platform_admin/platform_screen.h"
#include "service_session.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

namespace {
// Messages pile up within one test function and init() empties them between functions, so waiting
// twice for the same text in one function would pass at once on the first message.
bool toasted(const QString& text) {
    return Toaster::recent().contains(text);
}
// Gives null when no visible top-level dialog has exactly this title, so callers poll it both to
// wait for a dialog to open and, negated, to wait for it to close. If two match, the last one
// found wins.
QDialog* titled(const QString& title) {
    QDialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title)
            found = d;
    return found;
}
// The match is a case-sensitive substring and looks at QLabel only. isHidden() is true just for a
// widget hidden in its own right, so a label inside a hidden parent still counts.
bool showsPart(QWidget* root, const QString& part) {
    for (auto* l : root->findChildren<QLabel*>())
        if (!l->isHidden() && l->text().contains(part))
            return true;
    return false;
}
// Skips widgets that were themselves hidden. Widgets about to be replaced by a redraw may still be
// counted, which is why several callers poll the number instead of reading it once.
int count(QWidget* root, const QString& name) {
    int n = 0;
    for (auto* w : root->findChildren<QWidget*>(name))
        n += w->isHidden() ? 0 : 1;
    return n;
}
// Whether any of the widgets of that name shows exactly this text.
bool inAny(QWidget* root, const QString& name, const QString& text) {
    // With no widget of that name the result is false, so a negated check also passes when the
    // column is absent. Callers first prove that the column exists, then check what it must not
    // contain.
    for (auto* w : root->findChildren<QWidget*>(name))
        if (showsText(w, text))
            return true;
    return false;
}
// A missing key, a null and a non-string value all become an empty string. The contains() test has
// to come first, because reading an absent key from a const Json object is not allowed.
QString str(const Json& v, const char* key) {
    return v.contains(key) && v[key].is_string() ? QString::fromStdString(v[key].get<std::string>())
                                                 : QString();
}
// Builds two clauses where only the second takes the given text. Two wordings made here therefore
// differ in one clause and share the other, which gives the counts of 1 modified and 1 unchanged
// expected after the comparison.
Json sections(const std::string& text) {
    return Json::array({{{"heading", "Scope"}, {"paragraphs", {"Applies to all staff."}}},
                        {{"heading", "Duties"}, {"paragraphs", {text}}}});
}
} // namespace

// The rule slots call PlatformMore functions on literal data, while
// approvalsReviewsAndComparison() is the one that sends requests and opens dialogs. All slots
// share the service session and the two tokens that initTestCase() sets up.
class TestComplianceReview : public QObject {
    Q_OBJECT
    ServiceSession _s;
    // These hold sign-in tokens, not names. Two accounts are needed because the service refuses to
    // let the administrator who recorded a result verify its evidence.
    QString _a, _b; // two platform super admins: A prepares, B reviews
    std::unique_ptr<KitSandbox> _sandbox;

    // Goes straight to the service without any dialog, to prepare state or to check what was
    // really stored. The token comes first here but last in request(), and the default body is a
    // JSON null.
    Json as(const QString& token, const QString& method, const QString& path,
            const Json& body = nullptr) {
        return _s.request(method, path, body, token);
    }
    // The editor over a console signed in with that token; returns the dialog.
    struct Editor {
        // Declared before the screen so that it is destroyed after it, since the screen is built
        // on *api. Moving an Editor moves only the pointers, so the object the screen refers to
        // stays at the same address.
        std::unique_ptr<DesktopApi> api;
        std::unique_ptr<PlatformScreen> screen;
        // Not owned, and still null when openEditor() returns. The caller fills it in by polling
        // titled("Version").
        QDialog* dialog = nullptr;
    };
    // The dialog works from the context of e.screen, so the returned Editor must be kept while the
    // dialog is open. The blocks below close the dialog and wait for it to vanish before their
    // Editor goes out of scope.
    Editor openEditor(const QString& token, const QString& version) {
        Editor e;
        e.api = _s.api(token);
        e.screen =
            std::make_unique<PlatformScreen>(*e.api, 111, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        e.screen->resize(1280, 720);
        e.screen->show();
        PlatformMore::versionDialog(e.screen->context(), version);
        return e;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start() so that the variable is already in the environment when the service
        // comes up.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _a = _s.signIn(QStringLiteral("PLATFORM_SUPER_ADMIN"), "a@platform.test");
        _b = _s.signIn(QStringLiteral("PLATFORM_SUPER_ADMIN"), "b@platform.test");
        // A failure here makes Qt Test skip the test functions, so none of them runs with an empty
        // token.
        QVERIFY2(!_a.isEmpty() && !_b.isEmpty(), qPrintable(_s.error()));
        _sandbox = std::make_unique<KitSandbox>(30);
    }
    // Qt Test calls this before each test function and each data row.
    void init() { Toaster::recent().clear(); }

    void decisionRules() {
        // Three records cover the cases below: an owner approval in force, a clinical comment, and
        // an owner request for changes that was withdrawn. One date is unreadable and the other
        // two are empty.
        const Json gov = Json::parse(
            "{\"clinical\":{\"required\":true},\"ownerRecords\":["
            "{\"id\":1,\"approvalType\":\"OWNER\",\"decision\":\"APPROVED\",\"approverName\":"
            "\"Ann\","
            "\"decidedAt\":\"not a date\",\"comments\":\"\",\"withdrawnAt\":null},"
            "{\"id\":2,\"approvalType\":\"CLINICAL_GOVERNANCE\",\"decision\":\"COMMENT\","
            "\"approverName\":\"Bo\",\"decidedAt\":\"\",\"comments\":\"See 3\","
            "\"withdrawnAt\":null},"
            "{\"id\":3,\"approvalType\":\"OWNER\",\"decision\":\"CHANGES_REQUESTED\","
            "\"approverName\":\"Cy\",\"decidedAt\":\"\",\"comments\":\"Fix\","
            "\"withdrawnAt\":\"2026-01-01T10:00:00Z\"}]}");
        QVERIFY(PlatformMore::showsClinicalBox(gov));
        // Only a JSON true shows the box. A missing key, false and the string "true" all leave it
        // out.
        for (const char* clinical : {"{}", "{\"required\":false}", "{\"required\":\"true\"}"})
            QVERIFY(!PlatformMore::showsClinicalBox({{"clinical", Json::parse(clinical)}}));
        // Filters by approval type and keeps both the order and the withdrawn records, so ids 1
        // and 3 come back at positions 0 and 1.
        const JsonList owner = PlatformMore::decisionsOf(gov, "OWNER");
        QCOMPARE(owner.size(), 2);
        // A date that can't be read is shown as a dash, and an empty comment adds no part of its
        // own. The withdrawn record below has both a comment and the closing mark.
        QCOMPARE(PlatformMore::decisionLine(owner[0]),
                 QStringLiteral("Approved by Ann \u00B7 \u2014"));
        QCOMPARE(
            PlatformMore::decisionLine(owner[1]),
            QStringLiteral("Changes requested by Cy \u00B7 \u2014 \u00B7 Fix \u00B7 WITHDRAWN"));
        // A decision can be withdrawn once: the approval in force can, the one already withdrawn
        // can't, and a comment can't at all.
        QVERIFY(PlatformMore::decisionWithdrawable(owner[0]));
        QVERIFY(!PlatformMore::decisionWithdrawable(owner[1]));
        QVERIFY(!PlatformMore::decisionWithdrawable(
            PlatformMore::decisionsOf(gov, "CLINICAL_GOVERNANCE")[0]));
        // An approval may stand without a comment. The other two decisions need one, and two
        // spaces count as blank.
        QVERIFY(PlatformMore::decisionRecordable("APPROVED", "  "));
        QVERIFY(!PlatformMore::decisionRecordable("CHANGES_REQUESTED", "  "));
        QVERIFY(!PlatformMore::decisionRecordable("COMMENT", ""));
        QVERIFY(PlatformMore::decisionRecordable("COMMENT", "x"));
    }

    // Each row pairs a review with the comma-joined actions expected for it. Qt Test runs
    // reviewRules() once per row because of the _data suffix.
    void reviewRules_data() {
        QTest::addColumn<QString>("review");
        QTest::addColumn<QString>("actions");
        QTest::newRow("requested") << "{\"status\":\"REVIEW_REQUESTED\"}"
                                   << "recordResult,withdrawReview";
        // Verification is offered for a completed external opinion that is neither verified nor
        // invalidated. The next three rows each change one of those conditions and lose the
        // action.
        QTest::newRow("external, open")
            << "{\"status\":\"REVIEW_COMPLETED\",\"evidenceClass\":\"EXTERNAL_OPINION\"}"
            << "verifyEvidence,withdrawReview";
        QTest::newRow("external, verified")
            << "{\"status\":\"REVIEW_COMPLETED\",\"evidenceClass\":\"EXTERNAL_OPINION\","
               "\"evidenceVerifiedAt\":\"2026-01-01\"}"
            << "withdrawReview";
        QTest::newRow("external, invalidated")
            << "{\"status\":\"REVIEW_COMPLETED\",\"evidenceClass\":\"EXTERNAL_OPINION\","
               "\"invalidatedAt\":\"2026-01-01\"}"
            << "withdrawReview";
        QTest::newRow("internal") << "{\"status\":\"REVIEW_COMPLETED\","
                                     "\"evidenceClass\":\"INTERNAL_COUNSEL\"}"
                                  << "withdrawReview";
        QTest::newRow("changes required") << "{\"status\":\"CHANGES_REQUIRED\"}"
                                          << "withdrawReview";
        // An empty string stands for no actions at all, as joining an empty list gives one.
        QTest::newRow("withdrawn") << "{\"status\":\"WITHDRAWN\"}"
                                   << "";
    }
    void reviewRules() {
        QFETCH(QString, review);
        QFETCH(QString, actions);
        // Joining the list makes the order of the actions part of the check, not just which ones
        // are present.
        QCOMPARE(PlatformMore::reviewActions(Json::parse(review.toStdString())).join(','), actions);
    }

    void requestOffered() {
        const JsonList open = {Json::parse("{\"status\":\"REVIEW_REQUESTED\"}")};
        const JsonList closed = {Json::parse("{\"status\":\"WITHDRAWN\"}")};
        // A withdrawn review doesn't stand in the way of a new request, but one still waiting for
        // its result does. A published version offers none even with an empty review list.
        QVERIFY(PlatformMore::offersReviewRequest("IN_REVIEW", closed));
        QVERIFY(!PlatformMore::offersReviewRequest("IN_REVIEW", open));
        QVERIFY(!PlatformMore::offersReviewRequest("PUBLISHED", {}));
        // Without a reviewer name the whole line is empty, so no stray separators are shown.
        QCOMPARE(PlatformMore::reviewerLine(Json::parse("{\"reviewerName\":\"\"}")), QString());
        QCOMPARE(PlatformMore::reviewerLine(
                     Json::parse("{\"reviewerName\":\"Ama\",\"reviewerDesignation\":\"Advocate\","
                                 "\"reviewerOrganisation\":\"Firm\",\"jurisdiction\":\"Uganda\","
                                 "\"reviewedOn\":\"2026-03-01\"}")),
                 QStringLiteral("Ama, Advocate, Firm (Uganda) \u00B7 reviewed 2026-03-01"));
    }

    void resultSavable() {
        PlatformMore::ReviewResultForm f;
        // The padding makes every field non-blank and lets the trimming be checked later. Evidence
        // and amendments are left empty on purpose, since the next steps depend on them.
        for (auto* c : {&f.name, &f.designation, &f.organisation, &f.jurisdiction, &f.comments,
                        &f.qualification})
            c->setText(QStringLiteral(" x "));
        f.reviewedOn.setText(QStringLiteral("2026-3-1"));
        QVERIFY(!PlatformMore::reviewResultSavable(f)); // eight characters
        // Ten characters satisfy the length rule even though this is no date: the same value is
        // still in place when the form becomes savable below. So this refusal comes from the
        // missing evidence.
        f.reviewedOn.setText(QStringLiteral("abcdefghij"));
        QVERIFY(!PlatformMore::reviewResultSavable(f)); // an external opinion needs evidence
        // Asking for changes swaps one requirement for another: amendments must be given, and the
        // form then becomes savable while the evidence is still blank.
        f.decision = QStringLiteral("CHANGES_REQUIRED");
        QVERIFY(!PlatformMore::reviewResultSavable(f));
        f.amendments.setText(QStringLiteral("Clause 2"));
        QVERIFY(PlatformMore::reviewResultSavable(f));
        f.decision = QStringLiteral("REVIEW_COMPLETED");
        f.basis = QStringLiteral("INTERNAL_COUNSEL");
        // With internal counsel as the basis, both the qualification and the evidence may be
        // blank.
        f.qualification.clear();
        QVERIFY(PlatformMore::reviewResultSavable(f));
        f.basis = QStringLiteral("EXTERNAL_OPINION");
        f.qualification.setText(QStringLiteral("LLB"));
        f.evidence.setText(QStringLiteral(" OP-1 "));
        QVERIFY(PlatformMore::reviewResultSavable(f));
        const Json body = PlatformMore::reviewResultBody(f);
        // Hidden amendments are still sent; every text trimmed.
        QCOMPARE(body["requiredAmendments"], Json("Clause 2"));
        QCOMPARE(body["evidenceReference"], Json("OP-1"));
        // A blank optional field is sent as an empty string and not left out, which also keeps the
        // number of keys at 12.
        QCOMPARE(body["reviewerLicenceReference"], Json(""));
        QCOMPARE(body.size(), std::size_t(12));
    }

    void compareRules() {
        // The second version and the third review have no label on purpose. They show that a
        // missing label leaves a gap, as in "Version  (Published)" with two spaces, and doesn't
        // drop the choice.
        const JsonList versions = {Json::parse("{\"id\":\"v2\",\"versionLabel\":\"2\","
                                               "\"status\":\"DRAFT\"}"),
                                   Json::parse("{\"id\":\"v1\",\"status\":\"PUBLISHED\"}")};
        const JsonList reviews = {Json::parse("{\"id\":\"r1\",\"status\":\"REQUESTED\"}"),
                                  Json::parse("{\"id\":\"r2\",\"status\":\"REVIEW_REQUESTED\","
                                              "\"versionLabel\":\"1\"}"),
                                  Json::parse("{\"id\":\"r3\",\"status\":\"WITHDRAWN\"}")};
        const Options choices = PlatformMore::compareChoices(versions, reviews);
        QStringList shown;
        for (const auto& [value, label] : choices)
            shown << value + '=' + label;
        // Versions come before reviews, and the prefix in each value tells the two kinds apart.
        // The review r1 is left out because its status is not one of those accepted; r2 and r3
        // stay, even though r3 is withdrawn.
        QCOMPARE(shown,
                 QStringList({"version:v2=Version 2 (Draft)", "version:v1=Version  (Published)",
                              "review:r2=Wording put to counsel: v1",
                              "review:r3=Wording put to counsel: v"}));
        // With v2 listed before v1, the left side gets v1 and the right side v2, so the comparison
        // reads from earlier to later. A single version goes to the right and leaves the left side
        // empty.
        QCOMPARE(PlatformMore::compareDefaults(versions),
                 (QPair<QString, QString>("version:v1", "version:v2")));
        QCOMPARE(PlatformMore::compareDefaults({versions[0]}),
                 (QPair<QString, QString>("", "version:v2")));
        QCOMPARE(PlatformMore::compareQuery("version:1", "review:2"),
                 QStringLiteral("/api/compliance/compare?a=version%3A1&b=review%3A2"));
        const Json reply = Json::parse(
            "{\"identical\":false,\"summary\":{\"modified\":1,\"added\":0,\"removed\":0,"
            "\"unchanged\":2,\"topics\":[\"Privacy\",\"Fees\"]},\"rows\":["
            "{\"kind\":\"UNCHANGED\",\"heading\":\"A\"},{\"kind\":\"MODIFIED\",\"heading\":\"B\","
            "\"topics\":[\"Fees\"]}]}");
        // The numbers come from the summary, not from counting rows: it says 2 unchanged while the
        // reply carries only one such row.
        QCOMPARE(PlatformMore::compareSummaryLine(reply),
                 QStringLiteral("1 modified, 0 added, 0 removed, 2 unchanged clauses."));
        // The identical flag is enough by itself; no summary object is needed.
        QCOMPARE(PlatformMore::compareSummaryLine(Json::parse("{\"identical\":true}")),
                 QStringLiteral("The two wordings are identical."));
        QCOMPARE(PlatformMore::compareTopicsLine(reply),
                 QStringLiteral("Changes touch: Privacy, Fees (detected from wording; read the "
                                "clauses to confirm)."));
        QCOMPARE(PlatformMore::compareTopicsLine(Json::object()), QString());
        // True keeps only changed clauses, which leaves the modified clause B; false keeps both
        // rows.
        QCOMPARE(PlatformMore::shownClauses(reply, true).size(), 1);
        QCOMPARE(PlatformMore::shownClauses(reply, false).size(), 2);
        QCOMPARE(PlatformMore::clauseTitle(PlatformMore::shownClauses(reply, true)[0]),
                 QStringLiteral("B \u00B7 Modified \u00B7 Fees"));
        QCOMPARE(PlatformMore::clauseBackground("ADDED"), QStringLiteral("#F0FDF4"));
        QCOMPARE(PlatformMore::clauseBackground("REMOVED"), QStringLiteral("#FEF2F2"));
        QCOMPARE(PlatformMore::clauseBackground("MODIFIED"), QStringLiteral("#FFFBEB"));
        QCOMPARE(PlatformMore::clauseBackground("UNCHANGED"), QStringLiteral("#FFFFFF"));
    }

    // One long story in which each block relies on what the service stored in the one before: the
    // draft is submitted, decided on, reviewed, verified, published and then compared. The blocks
    // can't be reordered or run alone.
    void approvalsReviewsAndComparison() {
        // A prepares an SOP (clinical governance needed) whose publication needs counsel.
        const QString doc = str(as(_a, "POST", "/api/compliance/documents",
                                   {{"code", "HANDWASH"},
                                    {"title", "Hand washing"},
                                    {"documentClass", "SOP"},
                                    {"audiences", {"STAFF"}}}),
                                "id");
        as(_a, "PATCH", "/api/compliance/documents/" + doc + "/legal-review-required",
           {{"required", true}});
        const QString v1 = str(
            as(_a, "POST", "/api/compliance/documents/" + doc + "/versions", Json::object()), "id");
        as(_a, "PUT", "/api/compliance/versions/" + v1,
           {{"sections", sections("Wash for twenty seconds.")}, {"versionLabel", "1"}});

        // B opens the draft; A changes the wording meanwhile: B's decision is refused and the
        // dialog keeps what was typed.
        {
            Editor e = openEditor(_b, v1);
            // The macro evaluates the assignment again on each poll, so e.dialog ends up holding
            // the dialog once it is there. The extra parentheses mark the assignment as intended.
            QTRY_VERIFY((e.dialog = titled("Version")));
            QTRY_VERIFY(showsText(e.dialog, "1. Owner review \u2014 Awaiting decision"));
            QVERIFY(showsText(e.dialog, "Clinical governance approval \u2014 Awaiting decision"));
            QCOMPARE(count(e.dialog, "recordDecision_OWNER"), 1);
            QVERIFY(showsText(e.dialog,
                              "No legal review has been requested or recorded for this version."));
            // Must come after the checks above, which prove that B's editor has loaded the old
            // wording. Changed any earlier, B would load the new text and there would be nothing
            // to refuse.
            as(_a, "PUT", "/api/compliance/versions/" + v1,
               {{"sections", sections("Wash for thirty seconds.")}});
            TRY_CLICK(e.dialog, "recordDecision_OWNER");
            QDialog* d = nullptr;
            QTRY_VERIFY((d = visibleDialog("decisionDialog")));
            QVERIFY(choose(d, "decision", "CHANGES_REQUESTED"));
            // The same rule as in decisionRecordable(): a request for changes can't be saved until
            // it has a comment.
            QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
            QVERIFY(typeInto(d, "decisionComments", "Say thirty"));
            QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
            TRY_CLICK(d, "dialogOk");
            QTRY_VERIFY(showsPart(d, "The wording changed since you loaded it"));
            QVERIFY(visibleDialog("decisionDialog"));
            QCOMPARE(d->findChild<QPlainTextEdit*>("decisionComments")->toPlainText(),
                     QStringLiteral("Say thirty"));
            TRY_CLICK(d, "dialogCancel");
            TRY_CLICK(e.dialog, "dialogClose");
            QTRY_VERIFY(!titled("Version"));
        }
        // Asks the service itself, to prove that the refused decision left no record behind.
        QCOMPARE(as(_b, "GET", "/api/compliance/versions/" + v1 + "/governance")["ownerRecords"],
                 Json::array());
        as(_a, "POST", "/api/compliance/versions/" + v1 + "/submit", Json::object());

        // B decides, withdraws, comments, and asks counsel; then records counsel's result.
        {
            Editor e = openEditor(_b, v1);
            QTRY_VERIFY((e.dialog = titled("Version")));
            QTRY_VERIFY(e.dialog->findChild<QWidget*>("recordDecision_OWNER"));
            TRY_CLICK(e.dialog, "recordDecision_OWNER");
            QDialog* d = nullptr;
            QTRY_VERIFY((d = visibleDialog("decisionDialog")));
            // The dialog opens with a choice that needs no comment. Saving it untouched records an
            // approval, as the heading checked below shows.
            QVERIFY(buttonNamed(d, "dialogOk")->isEnabled());
            TRY_CLICK(d, "dialogOk");
            QTRY_VERIFY(toasted("Decision recorded."));
            QTRY_VERIFY(showsText(e.dialog, "1. Owner review \u2014 Approved"));
            QTRY_COMPARE(count(e.dialog, "withdrawDecision"), 1);
            TRY_CLICK(e.dialog, "withdrawDecision");
            QTRY_VERIFY((d = visibleDialog("withdrawDecisionDialog")));
            // Eleven characters typed but nine after trimming, one short of the ten that are
            // needed. The next text has exactly ten and is accepted.
            QVERIFY(typeInto(d, "withdrawReason", " 123456789 "));
            QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled());
            QVERIFY(typeInto(d, "withdrawReason", "1234567890"));
            QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
            TRY_CLICK(d, "dialogOk");
            QTRY_VERIFY(toasted("Decision withdrawn. History is kept."));
            QTRY_VERIFY(showsPart(e.dialog, "\u00B7 WITHDRAWN"));
            // Can be read once without polling, because the withdrawn mark awaited just before
            // shows that the section has already been redrawn.
            QCOMPARE(count(e.dialog, "withdrawDecision"), 0);
            // A comment is listed and can never be withdrawn.
            TRY_CLICK(e.dialog, "recordDecision_CLINICAL_GOVERNANCE");
            QTRY_VERIFY((d = visibleDialog("decisionDialog")));
            QVERIFY(choose(d, "decision", "COMMENT"));
            QVERIFY(typeInto(d, "decisionComments", "Add a poster"));
            TRY_CLICK(d, "dialogOk");
            // Waits for the listed comment and not for the toast, since "Decision recorded." is
            // already among the messages from the approval above.
            QTRY_VERIFY(showsPart(e.dialog, "Comment by "));
            QCOMPARE(count(e.dialog, "withdrawDecision"), 0);

            TRY_CLICK(e.dialog, "requestReview");
            QTRY_VERIFY((d = visibleDialog("requestReviewDialog")));
            QVERIFY(typeInto(d, "assignedReviewer", " Ama Counsel "));
            TRY_CLICK(d, "dialogOk");
            QTRY_VERIFY(toasted("Review requested for the current wording."));
            QTRY_VERIFY(showsText(e.dialog, "Review requested"));
            // The request just made is still open, so the button to ask for another is gone, as
            // offersReviewRequest() requires.
            QCOMPARE(count(e.dialog, "requestReview"), 0);

            TRY_CLICK(e.dialog, "recordResult");
            QTRY_VERIFY((d = visibleDialog("recordReviewDialog")));
            // This field is filled in beforehand, so it isn't typed below, yet it appears in the
            // reviewer line expected after saving.
            QCOMPARE(d->findChild<QLineEdit*>("jurisdiction")->text(), QStringLiteral("Uganda"));
            // Amendments matter only when changes are required, so the field stays hidden for the
            // decision the dialog starts with.
            QVERIFY(!d->findChild<QWidget*>("requiredAmendments")->isVisible());
            QVERIFY(typeInto(d, "reviewedOn", "2026-03-01"));
            QVERIFY(typeInto(d, "reviewerName", "Ama Counsel"));
            QVERIFY(typeInto(d, "reviewerDesignation", "Advocate"));
            QVERIFY(typeInto(d, "reviewerQualification", "LLB"));
            QVERIFY(typeInto(d, "reviewerOrganisation", "Counsel & Co"));
            QVERIFY(typeInto(d, "comments", "No amendments."));
            QTRY_VERIFY(!buttonNamed(d, "dialogOk")->isEnabled()); // no evidence yet
            QVERIFY(typeInto(d, "evidenceReference", "OPINION-7"));
            QTRY_VERIFY(buttonNamed(d, "dialogOk")->isEnabled());
            TRY_CLICK(d, "dialogOk");
            QTRY_VERIFY(
                toasted("Counsel's result recorded as an administrator-recorded representation."));
            QTRY_VERIFY(showsText(e.dialog, "Review completed"));
            QVERIFY(showsText(e.dialog,
                              "Ama Counsel, Advocate, Counsel & Co (Uganda) \u00B7 reviewed "
                              "2026-03-01"));
            // The recorder cannot verify: refused in the dialog, the note kept.
            TRY_CLICK(e.dialog, "verifyEvidence");
            QTRY_VERIFY((d = visibleDialog("verifyDialog")));
            QVERIFY(typeInto(d, "verifyNote", "Read the signed opinion"));
            TRY_CLICK(d, "dialogOk");
            QTRY_VERIFY(showsPart(d, "another administrator must verify"));
            QCOMPARE(d->findChild<QPlainTextEdit*>("verifyNote")->toPlainText(),
                     QStringLiteral("Read the signed opinion"));
            TRY_CLICK(d, "dialogCancel");
            TRY_CLICK(e.dialog, "dialogClose");
            QTRY_VERIFY(!titled("Version"));
        }
        const JsonList reviews =
            PlatformMore::rowsOf(as(_a, "GET", "/api/compliance/versions/" + v1 + "/reviews"));
        // Exactly one review must exist, still unverified, which proves that the refused attempt
        // changed nothing. The list is used again later to find this review among the comparison
        // choices.
        QCOMPARE(reviews.size(), 1);
        QVERIFY(reviews[0]["evidenceVerifiedAt"].is_null());

        // A verifies; B approves and publishes, the review now counting.
        {
            Editor e = openEditor(_a, v1);
            QTRY_VERIFY((e.dialog = titled("Version")));
            TRY_CLICK(e.dialog, "verifyEvidence");
            QDialog* d = nullptr;
            QTRY_VERIFY((d = visibleDialog("verifyDialog")));
            QVERIFY(typeInto(d, "verifyNote", "Read the signed opinion"));
            TRY_CLICK(d, "dialogOk");
            QTRY_VERIFY(toasted("Evidence verified."));
            // Once the evidence is verified, reviewActions() no longer offers the action, so its
            // button disappears with the redraw.
            QTRY_COMPARE(count(e.dialog, "verifyEvidence"), 0);
            TRY_CLICK(e.dialog, "dialogClose");
            QTRY_VERIFY(!titled("Version"));
        }
        {
            Editor e = openEditor(_b, v1);
            QTRY_VERIFY((e.dialog = titled("Version")));
            TRY_CLICK(e.dialog, "approve");
            // Publishing has to wait for this text, so that the second click acts on a version
            // that is already approved.
            QTRY_VERIFY(showsText(e.dialog, "Approved."));
            TRY_CLICK(e.dialog, "publish");
            QTRY_VERIFY(
                showsText(e.dialog, "Published. Any earlier published version is now superseded."));
            // Published: decisions listed, none to record, no new request.
            // The sections are drawn again after the reply: wait for the new ones.
            QTRY_COMPARE(count(e.dialog, "recordDecision_OWNER"), 0);
            QTRY_COMPARE(count(e.dialog, "requestReview"), 0);
            TRY_CLICK(e.dialog, "dialogClose");
            QTRY_VERIFY(!titled("Version"));
        }

        // A second wording, compared with the first both ways.
        const QString v2 = str(
            as(_a, "POST", "/api/compliance/documents/" + doc + "/versions", Json::object()), "id");
        as(_a, "PUT", "/api/compliance/versions/" + v2,
           {{"sections", sections("Wash for forty seconds.")}, {"versionLabel", "2"}});
        // Declared before the screen built on it, so the screen is destroyed first.
        auto api = _s.api(_b);
        PlatformScreen screen(*api, 111, QStringLiteral("PLATFORM_SUPER_ADMIN"));
        screen.resize(1280, 720);
        screen.show();
        PlatformMore::documentDialog(screen.context(), doc);
        QDialog* w = nullptr;
        QTRY_VERIFY((w = titled("Document")));
        TRY_CLICK(w, "compareVersions");
        QDialog* c = nullptr;
        QTRY_VERIFY((c = titled("Compare wordings")));
        // The same defaults as in compareRules(), now with real versions: the first wording on the
        // left and the new one on the right.
        QCOMPARE(c->findChild<QComboBox*>("compareA")->currentData().toString(),
                 QStringLiteral("version:") + v1);
        QCOMPARE(c->findChild<QComboBox*>("compareB")->currentData().toString(),
                 QStringLiteral("version:") + v2);
        // findData() gives -1 when the value is absent, so this checks that the wording sent to
        // counsel can be chosen as well.
        QVERIFY(c->findChild<QComboBox*>("compareA")->findData("review:" + reviewsId(reviews)) >=
                0);
        TRY_CLICK(c, "compare");
        QTRY_VERIFY(showsText(c, "1 modified, 0 added, 0 removed, 1 unchanged clauses."));
        // Only changed clauses are listed at first, so the unchanged "Scope" clause is counted in
        // the summary but has no card.
        QCOMPARE(count(c, "clauseCard"), 1);
        // The mark is the minus sign U+2212, not a hyphen, so the text has to match that
        // character.
        QVERIFY(showsText(c, "\u2212 Wash for thirty seconds."));
        QVERIFY(showsText(c, "+ Wash for forty seconds."));
        TRY_CLICK(c, "switchView");
        QTRY_VERIFY(c->findChild<QWidget*>("earlierColumn"));
        // Side by side, the old text must be on the earlier side only and the new text on the
        // later side.
        QTRY_VERIFY(inAny(c, "earlierColumn", "Wash for thirty seconds."));
        QTRY_VERIFY(!inAny(c, "earlierColumn", "Wash for forty seconds."));
        QTRY_VERIFY(inAny(c, "laterColumn", "Wash for forty seconds."));
        // Clearing the box brings back the unchanged clause, so the cards go from 1 to 2 without
        // another comparison.
        c->findChild<QCheckBox*>("changedOnly")->setChecked(false);
        QTRY_COMPARE(count(c, "clauseCard"), 2);
        // The other way round, and a wording against itself.
        QVERIFY(choose(c, "compareA", "version:" + v2));
        QVERIFY(choose(c, "compareB", "version:" + v1));
        TRY_CLICK(c, "compare");
        // Until now the later column held "forty", so finding "thirty" there proves both that the
        // new reply has arrived and that the sides were swapped.
        QTRY_VERIFY(inAny(c, "laterColumn", "Wash for thirty seconds."));
        // An empty choice on either side leaves nothing to compare, shown here by clearing the
        // right side.
        QVERIFY(choose(c, "compareB", ""));
        QTRY_VERIFY(!buttonNamed(c, "compare")->isEnabled());
        QVERIFY(choose(c, "compareB", "version:" + v2));
        TRY_CLICK(c, "compare");
        QTRY_VERIFY(showsText(c, "The two wordings are identical."));
        TRY_CLICK(c, "dialogClose");
        TRY_CLICK(w, "dialogClose");
    }

private:
    // Reads the first element without a check, so the list must not be empty. The caller has
    // already compared its size with 1, and a failed QCOMPARE leaves the test function at once.
    static QString reviewsId(const JsonList& reviews) { return str(reviews[0], "id"); }
};

// Supplies main() with a QApplication, which the dialogs need. The include after it brings in the
// generated meta-object code, required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestComplianceReview)
#include "test_compliance_review.moc"
