#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <array>

struct PlatformContext;

// The compliance section's document dialogs: a new document, a document with its versions,
// the legal-review setting and enforcement, and the assignment of its published version.
// Forms send from their own button, so a refusal keeps what was typed.
namespace PlatformMore {

QStringList documentClasses();
QStringList documentAudiences();
QStringList assignableRoles();
// [value, label] of the enforcement modes, in the order offered.
Options enforcementModes();

// The create request: code trimmed in upper case, title trimmed, one audience.
Json newDocumentBody(const QString& code, const QString& title, const QString& documentClass,
                     const QString& audience, bool acknowledgement, bool acceptance,
                     bool publiclyVisible);
// "<code> · <class> · <jurisdiction> · Not published" or "... · Published v<label>".
QString documentSubtitle(const Json& document);
bool documentPublished(const Json& document);
// "Create first draft", "Create new version", or empty when no version may be started.
QString startVersionLabel(const Json& document);
// Whether the enforcement drop-down shows: published, and acceptance or acknowledgement asked.
bool showsEnforcement(const Json& document);
// "v<label> · <status> · <change classification>".
QString versionLine(const Json& version);
// A person in the assignment's list: "<name> (<email>)".
QString personLabel(const Json& user);
// The assign request: one target; the due date trimmed, left out when blank.
Json assignmentBody(const QString& type, const QString& target, const QString& dueAt);

// A version's text: split wherever two or more line feeds follow one another, parts trimmed,
// empty parts dropped.
QStringList paragraphsOf(const QString& text);
// The renewal flags a change classification sets: acceptance, acknowledgement, consent.
std::array<bool, 3> renewalFlags(const QString& classification);
QStringList changeClassifications();
// The audited boxes of the version editor: shown on the service's refusal sentences.
bool showsOverrideBox(const QString& error);
bool showsWaiverBox(const QString& error, const QString& status);
bool overrideOk(const QString& reason);
bool waiverOk(const QString& reason, const QString& reference);
// The version's actions for its state, in order (save, submit, return, approve, publish,
// retire, discard), by object name.
QStringList versionActions(const QString& status);

// The version editor for that id; finishes when closed.
QCoro::Task<> versionDialog(PlatformContext& ctx, QString id);

// "New document"; opens the new document once created. Finishes when closed.
QCoro::Task<> newComplianceDocument(PlatformContext& ctx);
// The document dialog for that id; finishes when closed.
QCoro::Task<> documentDialog(PlatformContext& ctx, QString id);
// Assigns the document's current published version to a role or a person.
QCoro::Task<> assignDocument(PlatformContext& ctx, QString id);

} // namespace PlatformMore
