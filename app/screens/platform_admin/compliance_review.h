#pragma once

#include "json.h"
#include "kit/common.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

struct PlatformContext;
class QWidget;

// The version editor's approvals and counsel reviews. Their dialogs send from their own button,
// so a refusal keeps the dialog and what was typed; after a success the editor reloads.
namespace PlatformMore {

// What the two sections read of the editor: the version, its governance record (none when the
// role may not see it), its counsel reviews, and the editor's reload.
struct VersionReviewView {
    QString versionId;
    QString status;
    std::optional<Json> governance;
    JsonList reviews;
    std::function<void()> reload;
};

// Decisions and reviews are taken only before publication.
bool decidableStatus(const QString& status);
// The clinical box shows only when the service says it is required (the boolean true).
bool showsClinicalBox(const Json& governance);
// The governance record's decisions of one approval type, in the reply's order.
JsonList decisionsOf(const Json& governance, const QString& type);
// "Approved by <name> · <when>[ · <comments>][ · WITHDRAWN]".
QString decisionLine(const Json& decision);
// A decision in force that is no comment may be withdrawn.
bool decisionWithdrawable(const Json& decision);
// An approval needs no comments; a change request or a comment does.
bool decisionRecordable(const QString& decision, const QString& comments);

// "<name>, <designation>, <organisation> (<jurisdiction>) · reviewed <date>"; empty without a name.
QString reviewerLine(const Json& review);
// A review's buttons by object name: recordResult, verifyEvidence, withdrawReview.
QStringList reviewActions(const Json& review);
// A new request is offered before publication while no review is waiting for counsel.
bool offersReviewRequest(const QString& status, const JsonList& reviews);

// The "Record counsel's result" form.
struct ReviewResultForm {
    QString decision = QStringLiteral("REVIEW_COMPLETED");
    QString basis = QStringLiteral("EXTERNAL_OPINION");
    TextController reviewedOn, name, designation, qualification, licence, organisation,
        jurisdiction, comments, amendments, evidence;
};
bool reviewResultSavable(const ReviewResultForm& form);
// The result request: every text trimmed and sent, the hidden amendments too.
Json reviewResultBody(const ReviewResultForm& form);

QWidget* approvalsSection(PlatformContext& ctx, const VersionReviewView& view);
QWidget* legalReviewSection(PlatformContext& ctx, const VersionReviewView& view);
// Counsel's result for a requested review; after runs once it is saved.
QCoro::Task<> recordReview(PlatformContext& ctx, Json review, std::function<void()> after);

} // namespace PlatformMore
