// The version editor's approvals and counsel reviews. Every action sends from its dialog's own
// button: a refusal shows in the dialog and keeps what was typed; a success toasts and has the
// editor load the version again.
#include "screens/platform_admin/compliance_review.h"

#include "kit/await.h"
#include "kit/web_kit.h"
#include "screens/platform_admin/compliance_parts.h"
#include "screens/platform_admin/governance_actions.h"
#include "screens/platform_admin/platform_context.h"

#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <memory>

namespace PlatformMore {

using namespace parts;

// Both approvalBlock and offersReviewRequest ask here, so a status outside these three, an empty
// one included, shows neither "Record decision" nor the review request. APPROVED still counts,
// which lets further decisions be recorded on an approved version.
bool decidableStatus(const QString& status) {
    return status == QStringLiteral("DRAFT") || status == QStringLiteral("IN_REVIEW") ||
           status == QStringLiteral("APPROVED");
}

// Compares with true rather than converting, so a missing or null "required" simply reads as not
// required and the clinical block stays out.
bool showsClinicalBox(const Json& governance) {
    return jv(jv(governance, "clinical"), "required") == true;
}

// Owner and clinical decisions come together in "ownerRecords"; the approvalType of each record
// picks the block it belongs to. The order received is kept, and withdrawn records stay in, so the
// history remains visible.
JsonList decisionsOf(const Json& governance, const QString& type) {
    JsonList out;
    for (const Json& d : jl(jv(governance, "ownerRecords")))
        if (s(jv(d, "approvalType")) == type)
            out.append(d);
    return out;
}

// Joins decision, approver and time, then the optional parts: comments only when there are some,
// WITHDRAWN last. A withdrawn change request with comments therefore ends in "· <comments> ·
// WITHDRAWN".
QString decisionLine(const Json& decision) {
    QString line = friendlyText(jv(decision, "decision")) + QStringLiteral(" by ") +
                   s(jv(decision, "approverName")) + QStringLiteral(" \u00B7 ") +
                   jd(jv(decision, "decidedAt"), {.time = true});
    const QString comments = s(jv(decision, "comments"));
    if (!comments.isEmpty())
        line += QStringLiteral(" \u00B7 ") + comments;
    // A non-null withdrawnAt is the mark of withdrawal; its time is not shown, only the fact.
    if (!jv(decision, "withdrawnAt").is_null())
        line += QStringLiteral(" \u00B7 WITHDRAWN");
    return line;
}

// Each decision can be withdrawn once, and a COMMENT not at all. The version's status plays no
// part here.
bool decisionWithdrawable(const Json& decision) {
    return jv(decision, "withdrawnAt").is_null() &&
           s(jv(decision, "decision")) != QStringLiteral("COMMENT");
}

// An approval may go without a word, while the other choices need a reason. COMMENT with three
// spaces trims to nothing and keeps the button disabled; COMMENT with "ok" enables it.
bool decisionRecordable(const QString& decision, const QString& comments) {
    return decision == QStringLiteral("APPROVED") || !comments.trimmed().isEmpty();
}

// The name decides whether there is a line at all: without it the result is empty and
// legalReviewSection adds no label. Otherwise it reads "<name>, <designation>, <organisation>
// (<jurisdiction>) · reviewed <date>", with the date shown as received.
QString reviewerLine(const Json& review) {
    const QString name = s(jv(review, "reviewerName"));
    if (name.isEmpty())
        return {};
    return name + QStringLiteral(", ") + s(jv(review, "reviewerDesignation")) +
           QStringLiteral(", ") + s(jv(review, "reviewerOrganisation")) + QStringLiteral(" (") +
           s(jv(review, "jurisdiction")) + QStringLiteral(") \u00B7 reviewed ") +
           s(jv(review, "reviewedOn"));
}

// The names returned serve twice in legalReviewSection: they choose the button's handler and
// become its object name. That loop treats every name it does not recognise as a withdrawal, so a
// new action added here needs its own branch there.
QStringList reviewActions(const Json& review) {
    const QString status = s(jv(review, "status"));
    QStringList out;
    if (status == QStringLiteral("REVIEW_REQUESTED"))
        out << QStringLiteral("recordResult");
    // Verification is offered only for a completed external opinion that is neither verified nor
    // invalidated. Such a review yields verifyEvidence and withdrawReview; once evidenceVerifiedAt
    // is set, only withdrawReview is left.
    if (status == QStringLiteral("REVIEW_COMPLETED") &&
        s(jv(review, "evidenceClass")) == QStringLiteral("EXTERNAL_OPINION") &&
        jv(review, "evidenceVerifiedAt").is_null() && jv(review, "invalidatedAt").is_null())
        out << QStringLiteral("verifyEvidence");
    // Stands apart from the tests above, so each review that is not yet withdrawn can be, whatever
    // else it offers. A withdrawn one yields an empty list and a box without buttons.
    if (status != QStringLiteral("WITHDRAWN"))
        out << QStringLiteral("withdrawReview");
    return out;
}

// Allows one open request at a time. Reviews that are completed, withdrawn or need changes do not
// block a new request; a single REVIEW_REQUESTED among them does.
bool offersReviewRequest(const QString& status, const JsonList& reviews) {
    if (!decidableStatus(status))
        return false;
    for (const Json& r : reviews)
        if (s(jv(r, "status")) == QStringLiteral("REVIEW_REQUESTED"))
            return false;
    return true;
}

// Decides whether "Save result" is enabled. Some fields are needed in every case, others depend on
// the decision and the basis; the licence is not tested, as its label says it is optional.
bool reviewResultSavable(const ReviewResultForm& f) {
    auto filled = [](const TextController& c) { return !c.text().trimmed().isEmpty(); };
    // Blank means empty after trimming, the same trimming reviewResultBody applies, so a field
    // that passes is not sent empty. The date is tested by its length: "2025-03-07" has 10
    // characters and passes, "2025-3-7" has 8 and does not.
    if (!filled(f.name) || !filled(f.designation) || !filled(f.organisation) ||
        !filled(f.jurisdiction) || !filled(f.comments) ||
        f.reviewedOn.text().trimmed().size() != 10)
        return false;
    const bool changes = f.decision == QStringLiteral("CHANGES_REQUIRED");
    // Matches the visibility set in recordReview: the amendments are demanded only under the
    // decision that shows their field. Demanding them otherwise would disable the button over a
    // field nobody can see.
    if (changes && !filled(f.amendments))
        return false;
    // An external opinion needs the reviewer's qualification under either decision, but evidence
    // only when the review is completed. So external with changes required can be saved without
    // evidence, and an internal review needs neither.
    if (f.basis == QStringLiteral("EXTERNAL_OPINION")) {
        if (!filled(f.qualification))
            return false;
        if (f.decision == QStringLiteral("REVIEW_COMPLETED") && !filled(f.evidence))
            return false;
    }
    return true;
}

// Each key is present in each request: a field left blank goes as an empty string rather than
// being dropped. Decision and basis are the drop-down values and go untrimmed.
Json reviewResultBody(const ReviewResultForm& f) {
    auto t = [](const TextController& c) { return c.text().trimmed().toStdString(); };
    Json body = Json::object();
    body["decision"] = f.decision.toStdString();
    body["reviewerName"] = t(f.name);
    body["reviewerDesignation"] = t(f.designation);
    body["reviewerQualification"] = t(f.qualification);
    body["reviewerLicenceReference"] = t(f.licence);
    body["evidenceBasis"] = f.basis.toStdString();
    body["reviewerOrganisation"] = t(f.organisation);
    body["jurisdiction"] = t(f.jurisdiction);
    body["reviewedOn"] = t(f.reviewedOn);
    body["comments"] = t(f.comments);
    body["requiredAmendments"] = t(f.amendments);
    body["evidenceReference"] = t(f.evidence);
    return body;
}

namespace {

// The id passes through pathSegment, while the suffix is appended as it stands, so it must bring
// its own leading slash.
QString versionPath(const QString& id, const QString& suffix) {
    return QStringLiteral("/api/compliance/versions/") + pathSegment(id) + suffix;
}
QString reviewPath(const QString& id, const QString& suffix) {
    return QStringLiteral("/api/compliance/reviews/") + pathSegment(id) + suffix;
}

// A form dialog that POSTs its body from its own button; on success the toast and after().
QCoro::Task<> postFromDialog(PlatformContext& ctx, QString title, DialogBuilder content, QString ok,
                             DialogOptions options, QString path, std::function<Json()> body,
                             QString done, std::function<void()> after) {
    // The dialog may stay open for long, and the screen may be gone when it closes. The QPointer
    // turns null when the widget is destroyed, which is what the test after the await relies on
    // before ctx is used again.
    QPointer<QWidget> screen(ctx.screen);
    WebKit* kit = &ctx.kit;
    // Runs when the button is pressed, so body() reads the form as it is at that moment, not as it
    // was when the dialog opened. As a coroutine lambda it reaches its captures through the
    // closure, which must therefore live until the call has finished.
    Action send = [kit, path, body]() -> QCoro::Task<> {
        const Json payload = body();
        co_await kit->call(QStringLiteral("POST"), path, payload);
    };
    const bool sent =
        co_await ctx.kit.dialog(title, std::move(content), ok, std::move(send), options);
    // Closing without a successful send ends here, with no toast and no reload. The screen test
    // must come before any use of ctx below.
    if (!sent || !screen)
        co_return;
    ctx.kit.toast(done);
    // Calling an empty std::function throws, hence the test.
    if (after)
        after();
}

// "Why? (10+ characters)" and an action enabled from ten characters on.
QCoro::Task<> withdrawWithReason(PlatformContext& ctx, QString title, QString name, QString path,
                                 bool red, QString done, std::function<void()> after) {
    // The text lives in a shared controller outside the widgets. The builder, the enabled test and
    // the body each hold it, so typed text survives when the content is built again, and all three
    // read the same value.
    auto reason = std::make_shared<TextController>();
    DialogBuilder content = [reason](std::function<void()> rebuild) {
        return nameEdit<QPlainTextEdit>(
            field(QStringLiteral("Why? (10+ characters)"), *reason, {.lines = 2, .set = rebuild}),
            QStringLiteral("withdrawReason"));
    };
    DialogOptions options;
    options.name = name;
    // Withdrawing a review passes true, withdrawing a decision passes false.
    options.destructive = red;
    options.enabled = [reason] { return governance::reasonOk(reason->text(), 10); };
    std::function<Json()> body = [reason] {
        return Json{{"reason", reason->text().trimmed().toStdString()}};
    };
    co_await postFromDialog(ctx, title, std::move(content), QStringLiteral("Withdraw"), options,
                            path, std::move(body), done, std::move(after));
}

// Starts on APPROVED, which decisionRecordable accepts without comments, so "Record" is enabled as
// soon as the dialog opens.
struct DecisionForm {
    QString decision = QStringLiteral("APPROVED");
    TextController comments, evidence;
};

// The first value of each pair is what is posted as "decision". decisionRecordable and the
// comments label compare with APPROVED, so changing that value here means changing it there too.
Options decisionOptions() {
    return {{QStringLiteral("APPROVED"), QStringLiteral("Approve this exact wording")},
            {QStringLiteral("CHANGES_REQUESTED"), QStringLiteral("Request changes")},
            {QStringLiteral("COMMENT"), QStringLiteral("Comment only")}};
}

// The view is taken by value because the button's handler returns while the dialog is still open,
// and a reference into the caller could dangle by then. The context is a reference and must
// outlive the dialog.
QCoro::Task<> recordDecision(PlatformContext& ctx, VersionReviewView view, QString type,
                             QString title) {
    auto form = std::make_shared<DecisionForm>();
    DialogBuilder content = [form](std::function<void()> rebuild) {
        QWidget* box = column(new QWidget);
        add(box, greyNote(QStringLiteral("Every decision is bound to the exact current wording.")));
        add(box, WebKit::lbl(QStringLiteral("Decision")));
        // The choice is stored before the rebuild, since the rebuilt content reads it to label the
        // comments as optional or not, and the enabled test depends on it as well.
        auto* dd = WebKit::dd(form->decision, decisionOptions(), [form, rebuild](QString v) {
            form->decision = v;
            rebuild();
        });
        dd->setObjectName(QStringLiteral("decision"));
        add(box, dd);
        const bool approve = form->decision == QStringLiteral("APPROVED");
        add(box, nameEdit<QPlainTextEdit>(field(approve ? QStringLiteral("Comments (optional)")
                                                        : QStringLiteral("Comments"),
                                                form->comments, {.lines = 2, .set = rebuild}),
                                          QStringLiteral("decisionComments")));
        // Gets no rebuild, unlike the comments: the enabled test does not read this field.
        add(box, nameEdit<QLineEdit>(
                     field(QStringLiteral("Evidence reference (optional)"), form->evidence),
                     QStringLiteral("evidenceReference")));
        return box;
    };
    DialogOptions options;
    options.name = QStringLiteral("decisionDialog");
    options.enabled = [form] { return decisionRecordable(form->decision, form->comments.text()); };
    // Read once, before the dialog opens, so the decision names the wording of the version that
    // was loaded for the person deciding. Reading it later could bind the decision to other
    // wording. Without governance data the hash is empty.
    const std::string hash =
        view.governance ? s(jv(*view.governance, "contentHash")).toStdString() : std::string();
    std::function<Json()> body = [form, type, hash] {
        return Json{{"approvalType", type.toStdString()},
                    {"decision", form->decision.toStdString()},
                    {"contentHash", hash},
                    {"comments", form->comments.text().trimmed().toStdString()},
                    {"evidenceReference", form->evidence.text().trimmed().toStdString()}};
    };
    co_await postFromDialog(ctx, title, std::move(content), QStringLiteral("Record"), options,
                            versionPath(view.versionId, QStringLiteral("/approvals")),
                            std::move(body), QStringLiteral("Decision recorded."), view.reload);
}

// Needs view.governance to be set, since it is dereferenced without a test; approvalsSection
// returns early when it is not. The heading's state comes from the summary, the lines from the
// decision records of this type.
QWidget* approvalBlock(PlatformContext& ctx, const VersionReviewView& view, const QString& type,
                       const QString& title, const Json& summary) {
    // The name also becomes the selector of the frame's style. QLabel is itself a QFrame, so
    // without a name in the selector the labels inside would get the border too.
    QFrame* frame = borderedBox(QStringLiteral("approvalBox_") + type);
    add(frame, plainLabel(title + QStringLiteral(" \u2014 ") + friendlyText(jv(summary, "state")),
                          QStringLiteral("font-weight:600;")));
    const JsonList decisions = decisionsOf(*view.governance, type);
    if (decisions.isEmpty())
        add(frame, greyNote(QStringLiteral("No decision recorded.")));
    // The click handlers run long after this function has returned, so they hold the context by
    // pointer and copies of everything else. The context must outlive the buttons.
    PlatformContext* c = &ctx;
    for (const Json& d : decisions) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* line = plainLabel(decisionLine(d), QStringLiteral("font-size:12px;"));
        line->setObjectName(QStringLiteral("decisionLine"));
        h->addWidget(line, 1);
        // Depends on the record alone, so the button can appear even where "Record decision" below
        // is left out because of the version's status.
        if (decisionWithdrawable(d)) {
            const QString path = QStringLiteral("/api/compliance/approvals/") +
                                 pathSegment(s(jv(d, "id"))) + QStringLiteral("/withdraw");
            std::function<void()> reload = view.reload;
            h->addWidget(named(
                WebKit::btn(QStringLiteral("Withdraw"),
                            [c, path, reload] {
                                // The returned task is dropped on purpose: a QCoro task starts at
                                // once and runs on without being awaited. That is why these
                                // coroutines take their strings and callbacks by value.
                                withdrawWithReason(
                                    *c, QStringLiteral("Withdraw decision"),
                                    QStringLiteral("withdrawDecisionDialog"), path, false,
                                    QStringLiteral("Decision withdrawn. History is kept."), reload);
                            }),
                QStringLiteral("withdrawDecision")));
        }
        add(frame, row);
    }
    if (decidableStatus(view.status))
        add(frame,
            named(WebKit::btn(QStringLiteral("Record decision\u2026"),
                              [c, view, type, title] { recordDecision(*c, view, type, title); }),
                  QStringLiteral("recordDecision_") + type));
    return frame;
}

// Every field is optional, so there is no enabled test and the request can be sent with all three
// texts empty. Since nothing depends on the typing, the builder ignores its rebuild argument.
QCoro::Task<> requestReview(PlatformContext& ctx, VersionReviewView view) {
    struct Form {
        TextController reviewer, organisation, note;
    };
    auto form = std::make_shared<Form>();
    DialogBuilder content = [form](std::function<void()>) {
        QWidget* box = column(new QWidget);
        add(box, nameEdit<QLineEdit>(
                     field(QStringLiteral("Assigned reviewer (optional)"), form->reviewer),
                     QStringLiteral("assignedReviewer")));
        add(box, nameEdit<QLineEdit>(field(QStringLiteral("Organisation / law firm (optional)"),
                                           form->organisation),
                                     QStringLiteral("assignedOrganisation")));
        add(box, nameEdit<QPlainTextEdit>(
                     field(QStringLiteral("Note to reviewer (optional)"), form->note, {.lines = 2}),
                     QStringLiteral("requestNote")));
        return box;
    };
    DialogOptions options;
    options.name = QStringLiteral("requestReviewDialog");
    std::function<Json()> body = [form] {
        return Json{
            {"assignedReviewerName", form->reviewer.text().trimmed().toStdString()},
            {"assignedReviewerOrganisation", form->organisation.text().trimmed().toStdString()},
            {"requestNote", form->note.text().trimmed().toStdString()}};
    };
    co_await postFromDialog(
        ctx, QStringLiteral("Request legal review"), std::move(content), QStringLiteral("Request"),
        options, versionPath(view.versionId, QStringLiteral("/reviews")), std::move(body),
        QStringLiteral("Review requested for the current wording."), view.reload);
}

// reviewActions looks at the record and not at who is signed in, so the button shows for the
// person who recorded the result as well; the note states the rule before anything is sent.
QCoro::Task<> verifyEvidence(PlatformContext& ctx, QString reviewId, std::function<void()> after) {
    auto note = std::make_shared<TextController>();
    DialogBuilder content = [note](std::function<void()> rebuild) {
        QWidget* box = column(new QWidget);
        add(box, greyNote(QStringLiteral("You cannot be the person who recorded it.")));
        add(box, nameEdit<QPlainTextEdit>(field(QStringLiteral("What did you inspect? (10+ "
                                                               "characters)"),
                                                *note, {.lines = 2, .set = rebuild}),
                                          QStringLiteral("verifyNote")));
        return box;
    };
    DialogOptions options;
    options.name = QStringLiteral("verifyDialog");
    options.enabled = [note] { return governance::reasonOk(note->text(), 10); };
    std::function<Json()> body = [note] {
        return Json{{"note", note->text().trimmed().toStdString()}};
    };
    co_await postFromDialog(
        ctx, QStringLiteral("Verify the supporting evidence"), std::move(content),
        QStringLiteral("Verify"), options, reviewPath(reviewId, QStringLiteral("/verify-evidence")),
        std::move(body), QStringLiteral("Evidence verified."), std::move(after));
}

// reviewResultSavable compares these values literally: the first asks for evidence when the basis
// is external, the second for the amendments, whose field appears only then.
Options resultOptions() {
    return {{QStringLiteral("REVIEW_COMPLETED"),
             QStringLiteral("Review completed (no outstanding amendments)")},
            {QStringLiteral("CHANGES_REQUIRED"), QStringLiteral("Changes required")}};
}

// Choosing the external opinion makes the qualification mandatory; see reviewResultSavable for
// when evidence is needed too.
Options basisOptions() {
    return {{QStringLiteral("EXTERNAL_OPINION"),
             QStringLiteral("External legal opinion with supporting evidence (needs a second "
                            "administrator to verify)")},
            {QStringLiteral("INTERNAL_COUNSEL"), QStringLiteral("Internal counsel review")}};
}

} // namespace

// Only the review's id is used, for the path; nothing already in the record is copied into the
// form. The record is taken by value as the dialog outlasts the click that opened it.
QCoro::Task<> recordReview(PlatformContext& ctx, Json review, std::function<void()> after) {
    auto form = std::make_shared<ReviewResultForm>();
    // Both presets are set once, outside the builder, so a rebuild does not overwrite what was
    // typed over them. The date format gives 10 characters, the length reviewResultSavable asks
    // for.
    form->reviewedOn.setText(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    form->jurisdiction.setText(QStringLiteral("Uganda"));
    DialogBuilder content = [form](std::function<void()> rebuild) {
        QWidget* box = column(new QWidget, 8);
        // Adds one named field to the column. It captures by reference and so may be used only
        // while the builder runs; the drop-down handlers, which are called later, capture by value
        // instead.
        auto text = [&](const QString& label, TextController& c, const QString& name, int lines = 1,
                        bool rebuilds = true) {
            FieldOptions o{.lines = lines};
            if (rebuilds)
                o.set = rebuild;
            QWidget* f = field(label, c, o);
            // The edit is looked up by its widget class: several lines make a QPlainTextEdit, one
            // line a QLineEdit. With the wrong class nothing would be found and the name would
            // silently not be set.
            if (lines > 1)
                nameEdit<QPlainTextEdit>(f, name);
            else
                nameEdit<QLineEdit>(f, name);
            add(box, f);
            return f;
        };
        add(box, WebKit::lbl(QStringLiteral("Result")));
        auto* result = WebKit::dd(form->decision, resultOptions(), [form, rebuild](QString v) {
            form->decision = v;
            rebuild();
        });
        result->setObjectName(QStringLiteral("reviewDecision"));
        add(box, result);
        text(QStringLiteral("Date reviewed (YYYY-MM-DD)"), form->reviewedOn,
             QStringLiteral("reviewedOn"));
        text(QStringLiteral("Reviewer's full name"), form->name, QStringLiteral("reviewerName"));
        text(QStringLiteral("Professional designation"), form->designation,
             QStringLiteral("reviewerDesignation"));
        text(QStringLiteral("Professional qualification (as stated in the evidence)"),
             form->qualification, QStringLiteral("reviewerQualification"));
        // The one field here without a rebuild, as reviewResultSavable does not read it.
        text(QStringLiteral("Licence or roll number (optional)"), form->licence,
             QStringLiteral("reviewerLicence"), 1, false);
        add(box, WebKit::lbl(QStringLiteral("What is this record?")));
        auto* basis = WebKit::dd(form->basis, basisOptions(), [form, rebuild](QString v) {
            form->basis = v;
            rebuild();
        });
        basis->setObjectName(QStringLiteral("evidenceBasis"));
        add(box, basis);
        text(QStringLiteral("Organisation or law firm"), form->organisation,
             QStringLiteral("reviewerOrganisation"));
        text(QStringLiteral("Jurisdiction"), form->jurisdiction, QStringLiteral("jurisdiction"));
        text(QStringLiteral("Reviewer's comments"), form->comments, QStringLiteral("comments"), 3);
        QWidget* amendments = text(QStringLiteral("Required amendments"), form->amendments,
                                   QStringLiteral("requiredAmendments"), 3);
        // Hidden rather than left out, and its text stays in the form: switching to "Review
        // completed" and back shows again what was typed.
        amendments->setVisible(form->decision == QStringLiteral("CHANGES_REQUIRED"));
        text(QStringLiteral("Supporting evidence or document reference"), form->evidence,
             QStringLiteral("evidenceReference"));
        add(box, greyNote(QStringLiteral("By saving, you record what the external reviewer told "
                                         "you. It is not independent proof.")));
        return box;
    };
    DialogOptions options;
    options.name = QStringLiteral("recordReviewDialog");
    options.width = 560;
    // The test and the body below read the same shared form, so what is sent is what was checked.
    options.enabled = [form] { return reviewResultSavable(*form); };
    std::function<Json()> body = [form] { return reviewResultBody(*form); };
    co_await postFromDialog(
        ctx, QStringLiteral("Record counsel's result"), std::move(content),
        QStringLiteral("Save result"), options,
        reviewPath(s(jv(review, "id")), QStringLiteral("/result")), std::move(body),
        QStringLiteral("Counsel's result recorded as an administrator-recorded representation."),
        std::move(after));
}

QWidget* approvalsSection(PlatformContext& ctx, const VersionReviewView& view) {
    QWidget* box = column(new QWidget, 8);
    box->setObjectName(QStringLiteral("approvalsSection"));
    add(box, plainLabel(QStringLiteral("Approvals"), QStringLiteral("font-weight:700;")));
    // Must come before the blocks, as they dereference governance. The section still appears, with
    // a note in place of the decisions.
    if (!view.governance) {
        add(box, greyNote(QStringLiteral("Not available to your role.")));
        return box;
    }
    add(box, approvalBlock(ctx, view, QStringLiteral("OWNER"), QStringLiteral("1. Owner review"),
                           jm(jv(*view.governance, "owner"))));
    // The owner's block is there whenever governance data is, the clinical one only when the
    // service marks it as required.
    if (showsClinicalBox(*view.governance))
        add(box, approvalBlock(ctx, view, QStringLiteral("CLINICAL_GOVERNANCE"),
                               QStringLiteral("Clinical governance approval"),
                               jm(jv(*view.governance, "clinical"))));
    return box;
}

// Does not look at view.governance, so the reviews show even where approvalsSection has only its
// note. Each review gets a box of its own, with the parts that are blank left out.
QWidget* legalReviewSection(PlatformContext& ctx, const VersionReviewView& view) {
    QWidget* box = column(new QWidget, 8);
    box->setObjectName(QStringLiteral("legalReviewSection"));
    add(box,
        plainLabel(QStringLiteral("2. Legal counsel review"), QStringLiteral("font-weight:700;")));
    add(box, greyNote(QStringLiteral(
                 "Separate from administrative approval. A result is only entered by a Platform "
                 "Super Admin from what the external reviewer provided, and is stored as an "
                 "administrator-recorded representation, not independent proof.")));
    if (view.reviews.isEmpty())
        add(box, greyNote(QStringLiteral(
                     "No legal review has been requested or recorded for this version.")));
    PlatformContext* c = &ctx;
    std::function<void()> reload = view.reload;
    for (const Json& r : view.reviews) {
        // Every review's frame has this same name, so a search by name finds several, one for each
        // review.
        QFrame* frame = borderedBox(QStringLiteral("reviewBox"));
        add(frame, plainLabel(friendlyText(jv(r, "status")), QStringLiteral("font-weight:600;")));
        const QString reviewer = reviewerLine(r);
        if (!reviewer.isEmpty())
            add(frame, plainLabel(reviewer, QStringLiteral("font-size:12px;")));
        const QString comments = s(jv(r, "comments"));
        if (!comments.isEmpty())
            add(frame, plainLabel(QStringLiteral("Comments: ") + comments));
        const QString evidence = s(jv(r, "evidenceLabel"));
        if (!evidence.isEmpty())
            add(frame, greyNote(evidence));
        const QString id = s(jv(r, "id"));
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        // The buttons follow the order of reviewActions. Each branch sets b, the last one standing
        // for withdrawReview, so it is not null when it is named and added.
        for (const QString& a : reviewActions(r)) {
            QPushButton* b = nullptr;
            if (a == QStringLiteral("recordResult"))
                b = WebKit::btn(QStringLiteral("Record counsel's result\u2026"),
                                [c, r, reload] { recordReview(*c, r, reload); });
            else if (a == QStringLiteral("verifyEvidence"))
                b = WebKit::btn(QStringLiteral("Verify evidence\u2026"),
                                [c, id, reload] { verifyEvidence(*c, id, reload); });
            else
                b = WebKit::btn(QStringLiteral("Withdraw"),
                                [c, id, reload] {
                                    // The red dialog goes with the danger style of the button that
                                    // opens it.
                                    withdrawWithReason(*c, QStringLiteral("Withdraw review record"),
                                                       QStringLiteral("withdrawReviewDialog"),
                                                       reviewPath(id, QStringLiteral("/withdraw")),
                                                       true, QStringLiteral("Review withdrawn."),
                                                       reload);
                                },
                                {.danger = true});
            h->addWidget(named(b, a));
        }
        h->addStretch(1);
        add(frame, row);
        add(box, frame);
    }
    // Takes the whole list, as one open request anywhere in it hides the button. After a
    // successful request the reload brings that review in, and the button goes.
    if (offersReviewRequest(view.status, view.reviews))
        add(box, named(WebKit::btn(QStringLiteral("Request legal review of this wording\u2026"),
                                   [c, view] { requestReview(*c, view); }),
                       QStringLiteral("requestReview")));
    return box;
}

} // namespace PlatformMore
