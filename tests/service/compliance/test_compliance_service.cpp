// Compliance documents over HTTP as the platform's roles and a clinic's: a version's life from
// draft to retired with the four-eyes rule, the legal review and its waiver; decisions bound
// to the wording's hash; comparisons; assignment to a role, read and accepted by a doctor, the
// accepted copy checked against the stored wording; refusals that leave the records as they
// were.
#include "api/api_base.h"
#include "service_session.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtTest>

namespace {
// The outcome of a request that may be refused. The defaults stand for success: status is 200
// whatever success status the service sent, and both texts are empty.
struct Refusal {
    int status = 200;
    QString code, message;
};
// A missing key, a null or a value of another type gives an empty string instead of an exception,
// so a reply without an id shows up later as an empty id.
QString str(const Json& v, const char* key) {
    return v.contains(key) && v[key].is_string() ? QString::fromStdString(v[key].get<std::string>())
                                                 : QString();
}
// The hash the service must give: SHA-256 of the sections' canonical JSON text.
QString hashOf(const Json& sections) {
    // dump() without an indent writes compact text, so each space inside a heading or paragraph
    // counts towards the hash. toHex() gives 64 lowercase digits, the form the service's
    // contentHash is compared with.
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(sections.dump()),
                                                        QCryptographicHash::Sha256)
                                   .toHex());
}
// The typed vector makes a braced list such as {"Report incidents.", "Wash hands."} arrive as
// plain strings, so paragraphs becomes a JSON array even when it holds one entry.
Json section(const std::string& heading, std::vector<std::string> paragraphs) {
    return {{"heading", heading}, {"paragraphs", paragraphs}};
}
} // namespace

// The tests share one service and its records, and Qt Test runs the slots in the order they are
// declared. Documents made by one test are still there for the next, so each test needs codes of
// its own, and checks on shared lists look for their own ids or use lower bounds. Requests meant
// to succeed go through as(), expected refusals through refused().
class TestComplianceService : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // Session tokens, filled once by initTestCase. Two super admins are needed because the one who
    // prepares a version can't plainly approve it.
    QString _super, _super2, _support, _doctor, _nurse;

    // For requests that must succeed. A refusal is logged with its method, path and message and
    // then thrown on, so the test stops there and the log says which of its many requests failed.
    Json as(const QString& token, const QString& method, const QString& path,
            const Json& body = nullptr) {
        // A person's own agreements are online records: they open their online session first
        // (one person's at a time on a computer).
        if (method == "GET" && path == "/api/compliance/my-assignments")
            _s.openOnlineSession(token);
        try {
            return _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            qWarning("%s %s refused: %s", qPrintable(method), qPrintable(path),
                     qPrintable(e.message));
            throw;
        }
    }
    // For requests that should be refused. It catches the ApiException and returns its parts, so a
    // test can check several refusals in a row; a request that goes through returns the default
    // 200. Unlike as(), it opens no online session and logs nothing.
    Refusal refused(const QString& token, const QString& method, const QString& path,
                    const Json& body = nullptr) {
        try {
            _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            return {e.status, e.code.value_or(QString()), e.message};
        }
        return {};
    }
    // Makes a document and returns its id. The code must be new to the service, as a repeated one
    // is refused with CODE_TAKEN. requiresAcceptance is what later gives an assignment the
    // ACCEPTANCE route, which aRoleAssignmentIsReadAndAccepted checks.
    QString newDocument(const std::string& code, const std::string& cls = "CONTROLLED_POLICY") {
        const Json d = as(_super, "POST", "/api/compliance/documents",
                          {{"code", code},
                           {"title", "Policy " + code},
                           {"documentClass", cls},
                           {"audiences", {"STAFF"}},
                           {"requiresAcknowledgement", false},
                           {"requiresAcceptance", true},
                           {"publiclyVisible", false}});
        return str(d, "id");
    }
    // A version of the document written by `by` and taken to APPROVED by _super2.
    QString approvedVersion(const QString& doc, const Json& sections, const QString& by) {
        // The steps must run in this order: the wording can be saved while the version is a draft,
        // and submitting closes it to edits. `by` must not be _super2, whose approval would then
        // be the preparer's own. The result is not yet published, so callers that assign the
        // document publish it first.
        const QString v = str(
            as(by, "POST", "/api/compliance/documents/" + doc + "/versions", Json::object()), "id");
        as(by, "PUT", "/api/compliance/versions/" + v, {{"sections", sections}});
        as(by, "POST", "/api/compliance/versions/" + v + "/submit", Json::object());
        as(_super2, "POST", "/api/compliance/versions/" + v + "/approve", Json::object());
        return v;
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before start(), so that a service launched from this process inherits it. A later
        // test calls a route under /api/test to change stored sections.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _super = _s.signIn("PLATFORM_SUPER_ADMIN", "super@platform.test");
        _super2 = _s.signIn("PLATFORM_SUPER_ADMIN", "super2@platform.test");
        _support = _s.signIn("PLATFORM_SUPPORT_ADMIN", "support@platform.test");
        _doctor = _s.signIn("DOCTOR", "doctor@clinic.test");
        _nurse = _s.signIn("NURSE", "nurse@clinic.test");
        // A failed sign-in shows as an empty token. Stopping here gives the session's own error
        // instead of a string of refusals in the tests that follow.
        QVERIFY2(!_super.isEmpty() && !_super2.isEmpty() && !_support.isEmpty() &&
                     !_doctor.isEmpty() && !_nurse.isEmpty(),
                 qPrintable(_s.error()));
    }

    void documentsAreMadeByThePlatformOnly() {
        // The spaces and lower case are deliberate: the code is stored trimmed and in capitals, as
        // STAFF_POLICY. That is why "staff_policy" further down counts as taken.
        const QString id = newDocument("  staff_policy ");
        QVERIFY(!id.isEmpty());
        const Json d = as(_support, "GET", "/api/compliance/documents/" + id);
        QCOMPARE(d["code"], Json("STAFF_POLICY"));
        QCOMPARE(d["status"], Json("ACTIVE"));
        QCOMPARE(d["versions"], Json::array());
        QVERIFY(!d.contains("published"));
        // Taken after the one good document was made, to be compared with the list once the
        // refused requests are through.
        const Json before = as(_super, "GET", "/api/compliance/documents");

        struct Case {
            QString token;
            Json body;
            int status;
            QString code;
        };
        const Json good = {{"code", "OTHER"},
                           {"title", "Other"},
                           {"documentClass", "SOP"},
                           {"audiences", {"STAFF"}}};
        // Copies the good body and replaces one field, so a refusal can be put down to that field
        // alone. The doctor's case sends the good body unchanged and fails on the role.
        auto with = [&](const char* key, const Json& v) {
            Json b = good;
            b[key] = v;
            return b;
        };
        const std::vector<Case> cases = {
            {_doctor, good, 403, "FORBIDDEN"},
            {_super, with("code", "staff_policy"), 409, "CODE_TAKEN"},
            {_super, with("documentClass", "NOVEL"), 400, "INVALID_FIELD"},
            {_super, with("audiences", Json::array()), 400, "INVALID_FIELD"},
            {_super, with("audiences", {"ALIENS"}), 400, "INVALID_FIELD"},
            {_super, with("title", "  "), 400, "INVALID_FIELD"},
            {_super, with("title", 5), 400, "INVALID_FIELD"},
            {_super, with("code", "has space"), 400, "INVALID_FIELD"},
            {_super, with("requiresAcceptance", "yes"), 400, "INVALID_FIELD"},
        };
        for (const auto& c : cases) {
            const Refusal r = refused(c.token, "POST", "/api/compliance/documents", c.body);
            QCOMPARE(r.status, c.status);
            QCOMPARE(r.code, c.code);
            QVERIFY(!r.message.isEmpty());
        }
        // Compares the entire list, so a refused request that still left a record or altered one
        // would show here.
        QCOMPARE(as(_super, "GET", "/api/compliance/documents"), before);
        QCOMPARE(refused(_nurse, "GET", "/api/compliance/documents").status, 403);
        QCOMPARE(refused(_super, "GET", "/api/compliance/documents/nope").status, 404);
    }

    void aVersionFromDraftToRetired() {
        const QString doc = newDocument("LIFE");
        const QString base = "/api/compliance/versions/";
        const QString v = str(
            as(_super, "POST", "/api/compliance/documents/" + doc + "/versions", Json::object()),
            "id");
        QVERIFY(!v.isEmpty());
        // One version under work at a time.
        QCOMPARE(refused(_super, "POST", "/api/compliance/documents/" + doc + "/versions",
                         Json::object())
                     .code,
                 QStringLiteral("VERSION_OPEN"));
        // The spaces around " Duties " test that wording is stored exactly as sent. Trimming it
        // would change the hash and make it differ from hashOf(sections), whereas the version
        // label " 1.0 " is expected back as "1.0".
        const Json sections =
            Json::array({section("Scope", {"Applies to all staff."}),
                         section(" Duties ", {"Report incidents.", "Wash hands."})});
        Json saved = as(_super, "PUT", base + v,
                        {{"sections", sections},
                         {"versionLabel", " 1.0 "},
                         {"effectiveDate", "2026-02-01"},
                         {"changeClassification", "MATERIAL_CONTRACTUAL"},
                         {"reacceptanceRequired", true}});
        QCOMPARE(saved["contentHash"], Json(hashOf(sections).toStdString()));
        QCOMPARE(saved["sections"][1]["heading"], Json(" Duties "));
        QCOMPARE(saved["versionLabel"], Json("1.0"));
        QCOMPARE(saved["documentTitle"], Json("Policy LIFE"));
        // Each body has one fault: sections as text, a number among the paragraphs, a date that is
        // no date, an unknown classification. The hash is read again afterwards to show that the
        // draft kept its wording.
        for (const Json& bad :
             {Json{{"sections", "text"}},
              Json{{"sections", {{{"heading", "H"}, {"paragraphs", {1}}}}}},
              Json{{"effectiveDate", "soon"}}, Json{{"changeClassification", "WHATEVER"}}})
            QCOMPARE(refused(_super, "PUT", base + v, bad).status, 400);
        QCOMPARE(as(_super, "GET", base + v)["contentHash"], saved["contentHash"]);

        QCOMPARE(as(_super, "POST", base + v + "/submit", Json::object())["status"],
                 Json("IN_REVIEW"));
        // Once submitted, a version can be neither edited nor deleted, so the wording a second
        // person approves is the wording that was submitted.
        QCOMPARE(refused(_super, "PUT", base + v, {{"versionLabel", "2"}}).status, 409);
        QCOMPARE(refused(_super, "DELETE", base + v).status, 409);
        // The preparer's own approval is refused, and only a super admin's long reason overrides.
        const Refusal own = refused(_super, "POST", base + v + "/approve", Json::object());
        QCOMPARE(own.status, 403);
        QVERIFY(own.message.contains("different authorised person"));
        // An override reason must have some length: the nine characters of "too short" give 400,
        // not the 403 of an approval without a reason. The version stays IN_REVIEW after both
        // attempts.
        QCOMPARE(refused(_super, "POST", base + v + "/approve", {{"overrideReason", "too short"}})
                     .status,
                 400);
        QCOMPARE(as(_super, "GET", base + v)["status"], Json("IN_REVIEW"));
        QCOMPARE(as(_super2, "POST", base + v + "/approve", Json::object())["status"],
                 Json("APPROVED"));

        // Legal review required: publishing without one is refused; the review counts once a
        // second administrator verified the external opinion.
        as(_super, "PATCH", "/api/compliance/documents/" + doc + "/legal-review-required",
           {{"required", true}});
        const Refusal unreviewed = refused(_super, "POST", base + v + "/publish", Json::object());
        QCOMPARE(unreviewed.status, 409);
        QVERIFY(unreviewed.message.contains("separately authorised waiver is permitted"));
        // The parts are divided: _support requests the review, _super records the result and
        // _support verifies the evidence. With the parts swapped, recording by _support and
        // verifying by _super are both refused with 403.
        const Json review = as(_support, "POST", base + v + "/reviews",
                               {{"assignedReviewerName", "A. Counsel"},
                                {"assignedReviewerOrganisation", "Law & Co"},
                                {"requestNote", ""}});
        QCOMPARE(review["status"], Json("REVIEW_REQUESTED"));
        // A version has one open review at a time. A second request gets REVIEW_OPEN until the
        // first is closed.
        QCOMPARE(refused(_support, "POST", base + v + "/reviews", Json::object()).code,
                 QStringLiteral("REVIEW_OPEN"));
        const QString rid = str(review, "id");
        // The licence reference and the required amendments may be empty. The evidence reference
        // may not, at least for an external opinion, as noEvidence shows.
        const Json result = {
            {"decision", "REVIEW_COMPLETED"},     {"reviewerName", "Ann Counsel"},
            {"reviewerDesignation", "Advocate"},  {"reviewerQualification", "LLB"},
            {"reviewerLicenceReference", ""},     {"evidenceBasis", "EXTERNAL_OPINION"},
            {"reviewerOrganisation", "Law & Co"}, {"jurisdiction", "Uganda"},
            {"reviewedOn", "2026-01-10"},         {"comments", "No amendments."},
            {"requiredAmendments", ""},           {"evidenceReference", "OPINION-7"}};
        QCOMPARE(
            refused(_support, "POST", "/api/compliance/reviews/" + rid + "/result", result).status,
            403);
        Json noEvidence = result;
        noEvidence["evidenceReference"] = "";
        QCOMPARE(refused(_super, "POST", "/api/compliance/reviews/" + rid + "/result", noEvidence)
                     .status,
                 400);
        QCOMPARE(as(_super, "POST", "/api/compliance/reviews/" + rid + "/result", result)["status"],
                 Json("REVIEW_COMPLETED"));
        // A completed review isn't enough: until its evidence is verified, publishing still gives
        // 409, the same status as with no review at all.
        QCOMPARE(refused(_super, "POST", base + v + "/publish", Json::object()).status, 409);
        const Json note = {{"note", "Read the signed opinion letter."}};
        QCOMPARE(
            refused(_super, "POST", "/api/compliance/reviews/" + rid + "/verify-evidence", note)
                .status,
            403);
        QVERIFY(!as(_support, "POST", "/api/compliance/reviews/" + rid + "/verify-evidence",
                    note)["evidenceVerifiedAt"]
                     .is_null());
        // _super prepared this version and may still publish it, since the rule of two persons was
        // met at the approval.
        QCOMPARE(as(_super, "POST", base + v + "/publish", Json::object())["status"],
                 Json("PUBLISHED"));
        // A published version is no longer under work, so openVersion disappears from the document
        // while published appears. Both keys are left out when they don't apply, rather than sent
        // as null.
        Json d = as(_super, "GET", "/api/compliance/documents/" + doc);
        QCOMPARE(d["published"]["id"], Json(v.toStdString()));
        QVERIFY(!d.contains("openVersion"));

        // A second version starts from the published wording and supersedes it.
        const QString v2 = str(
            as(_super, "POST", "/api/compliance/documents/" + doc + "/versions", Json::object()),
            "id");
        // Nothing has been saved to v2 yet, so an equal hash proves that its wording was copied
        // from the published version.
        QCOMPARE(as(_super, "GET", base + v2)["contentHash"], saved["contentHash"]);
        d = as(_super, "GET", "/api/compliance/documents/" + doc);
        // Versions are listed with the newest first, so v2 stands at index 0.
        QCOMPARE(d["versions"][0]["id"], Json(v2.toStdString()));
        QCOMPARE(d["openVersion"]["id"], Json(v2.toStdString()));
        // Without this, v2 would need a verified review of its own or a waiver before it could be
        // published, and this part is about superseding.
        as(_super, "PATCH", "/api/compliance/documents/" + doc + "/legal-review-required",
           {{"required", false}});
        as(_super, "PUT", base + v2,
           {{"sections", Json::array({section("Scope", {"All staff."})})}});
        as(_super, "POST", base + v2 + "/submit", Json::object());
        as(_super2, "POST", base + v2 + "/approve", Json::object());
        as(_super, "POST", base + v2 + "/publish", Json::object());
        // Publishing v2 moved v to SUPERSEDED without a request for v itself. From there it can be
        // retired once; a second attempt gives 409, and an unknown action gives 404.
        QCOMPARE(as(_super, "GET", base + v)["status"], Json("SUPERSEDED"));
        QCOMPARE(as(_super, "POST", base + v + "/retire", Json::object())["status"],
                 Json("RETIRED"));
        QCOMPARE(refused(_super, "POST", base + v + "/retire", Json::object()).status, 409);
        QCOMPARE(refused(_super, "POST", base + v + "/explode", Json::object()).status, 404);
        QCOMPARE(refused(_doctor, "POST", base + v2 + "/retire", Json::object()).status, 403);
        // The doctor's refused request left the published version as it was.
        QCOMPARE(as(_super, "GET", base + v2)["status"], Json("PUBLISHED"));
    }

    // A row gives the state to bring a new version to, the action to try there and the status
    // expected, with 200 for success. Returning works from both IN_REVIEW and APPROVED, but not
    // from a draft.
    void stepsOnlyFromTheirStates_data() {
        QTest::addColumn<QString>("reach");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        QTest::newRow("submit a submitted one") << "IN_REVIEW"
                                                << "submit" << 409;
        QTest::newRow("approve a draft") << "DRAFT"
                                         << "approve" << 409;
        QTest::newRow("publish in review") << "IN_REVIEW"
                                           << "publish" << 409;
        QTest::newRow("return a draft") << "DRAFT"
                                        << "return" << 409;
        QTest::newRow("retire an approved one") << "APPROVED"
                                                << "retire" << 409;
        QTest::newRow("return an approved one") << "APPROVED"
                                                << "return" << 200;
        QTest::newRow("return one in review") << "IN_REVIEW"
                                              << "return" << 200;
    }
    void stepsOnlyFromTheirStates() {
        QFETCH(QString, reach);
        QFETCH(QString, action);
        QFETCH(int, status);
        // The slot runs once for each row against the same service, so the counter gives every run
        // a new code: STEP1, STEP2 and so on.
        static int n = 0;
        const QString doc = newDocument("STEP" + std::to_string(++n));
        const QString v = str(
            as(_super, "POST", "/api/compliance/documents/" + doc + "/versions", Json::object()),
            "id");
        const QString base = "/api/compliance/versions/" + v;
        // The states are reached in turn: IN_REVIEW needs the submit alone, APPROVED needs the
        // submit and then the approval, and DRAFT skips both.
        if (reach != "DRAFT")
            as(_super, "POST", base + "/submit", Json::object());
        if (reach == "APPROVED")
            as(_super2, "POST", base + "/approve", Json::object());
        const Json before = as(_super, "GET", base);
        // _super2 acts because _super prepared the version. Approving a draft must fail with 409
        // for its state, and a preparer's own approval could be refused with 403 instead.
        const Refusal r = refused(_super2, "POST", base + "/" + action, Json::object());
        QCOMPARE(r.status, status);
        // The whole version is compared, not just its status, so a refused step that touched any
        // other field in the reply is caught too.
        if (status != 200)
            QCOMPARE(as(_super, "GET", base), before);
    }

    void anOverrideAndAWaiverAreAudited() {
        const QString doc = newDocument("WAIVE");
        as(_super, "PATCH", "/api/compliance/documents/" + doc + "/legal-review-required",
           {{"required", true}});
        const QString v = str(
            as(_support, "POST", "/api/compliance/documents/" + doc + "/versions", Json::object()),
            "id");
        const QString base = "/api/compliance/versions/" + v;
        // The version goes in without sections. The refusal that follows concerns who approves,
        // and the wording comes later, after the return.
        as(_support, "POST", base + "/submit", Json::object());
        // The support admin prepared it and may not override; a super admin who prepared
        // nothing approves plainly.
        QCOMPARE(refused(_support, "POST", base + "/approve",
                         {{"overrideReason", "Urgent regulatory deadline today"}})
                     .status,
                 403);
        // Returning makes the version a draft again, without which the save on the next line would
        // be refused. Since _super now writes and submits the wording, his approval is expected to
        // count as an override, although _support created the version.
        as(_super, "POST", base + "/return", Json::object());
        as(_super, "PUT", base, {{"sections", Json::array({section("A", {"b"})})}});
        as(_super, "POST", base + "/submit", Json::object());
        QCOMPARE(as(_super, "POST", base + "/approve",
                    {{"overrideReason", "Sole operator on duty this week"}})["status"],
                 Json("APPROVED"));
        // A waiver needs the flag, a reason and an authorisation reference together. _support
        // can't use it at all (403), and for _super the reference "A-1" is too short (400) while
        // "AUTH-1" passes.
        const Json waiver = {{"waiveLegalReview", true},
                             {"waiverReason", "Regulator requires publication today"},
                             {"waiverAuthorisationReference", "AUTH-1"}};
        QCOMPARE(refused(_support, "POST", base + "/publish", waiver).status, 403);
        Json shortRef = waiver;
        shortRef["waiverAuthorisationReference"] = "A-1";
        QCOMPARE(refused(_super, "POST", base + "/publish", shortRef).status, 400);
        // Neither refused waiver moved the version, so the publish that follows still starts from
        // APPROVED.
        QCOMPARE(as(_super, "GET", base)["status"], Json("APPROVED"));
        QCOMPARE(as(_super, "POST", base + "/publish", waiver)["status"], Json("PUBLISHED"));
        // The audit covers the whole service, including what earlier tests did. The loop keeps the
        // entries whose subject is this version, so another version's override can't satisfy the
        // checks.
        const Json audit = as(_support, "GET", "/api/compliance/audit");
        QStringList actions;
        for (const auto& e : audit["data"])
            if (e["subject"] == Json(v.toStdString()))
                actions << str(e, "action");
        QVERIFY2(actions.contains("VERSION_APPROVE_WITH_OVERRIDE"), qPrintable(actions.join(",")));
        QVERIFY(actions.contains("VERSION_PUBLISH_WITH_WAIVER"));
    }

    // A decision carries the hash of the wording it is about, and the owner's state is worked out
    // against the draft's present hash. The test moves through four wordings, First, Changed,
    // Third and Fourth, to show when a decision is refused, counts, or is left behind.
    void decisionsNameTheWording() {
        const QString doc = newDocument("CONSENT1", "PATIENT_CONSENT");
        const QString v = str(
            as(_super, "POST", "/api/compliance/documents/" + doc + "/versions", Json::object()),
            "id");
        const QString base = "/api/compliance/versions/" + v;
        as(_super, "PUT", base, {{"sections", Json::array({section("One", {"First."})})}});
        Json g = as(_support, "GET", base + "/governance");
        QCOMPARE(g["clinical"]["required"], Json(true));
        QCOMPARE(g["owner"]["state"], Json("AWAITING_DECISION"));
        // The hash of "First.", kept on purpose. The next save changes the wording, so a decision
        // that names this hash comes too late.
        const Json stale = g["contentHash"];
        as(_super, "PUT", base, {{"sections", Json::array({section("One", {"Changed."})})}});
        const Json decide = {{"approvalType", "OWNER"},
                             {"decision", "APPROVED"},
                             {"contentHash", stale},
                             {"comments", ""},
                             {"evidenceReference", ""}};
        QCOMPARE(refused(_support, "POST", base + "/approvals", decide).code,
                 QStringLiteral("STALE_HASH"));
        // The stale decision was not recorded: the owner's records are still empty when the fresh
        // hash is fetched.
        g = as(_support, "GET", base + "/governance");
        QCOMPARE(g["ownerRecords"], Json::array());
        Json fresh = decide;
        fresh["contentHash"] = g["contentHash"];
        const Json approved = as(_support, "POST", base + "/approvals", fresh);
        Json comment = fresh;
        // A comment is recorded like a decision but must have text, and it decides nothing: the
        // owner's state stays APPROVED after it. It can't be withdrawn either, which gives 409.
        comment["decision"] = "COMMENT";
        QCOMPARE(refused(_support, "POST", base + "/approvals", comment).status, 400);
        comment["comments"] = "Looks fine.";
        const Json commented = as(_support, "POST", base + "/approvals", comment);
        QCOMPARE(as(_support, "GET", base + "/governance")["owner"]["state"], Json("APPROVED"));
        const QString w = "/api/compliance/approvals/";
        QCOMPARE(refused(_super, "POST", w + str(commented, "id") + "/withdraw",
                         {{"reason", "Changed my mind entirely"}})
                     .status,
                 409);
        QCOMPARE(refused(_super, "POST", w + str(approved, "id") + "/withdraw",
                         {{"reason", "too short"}})
                     .status,
                 400);
        // A withdrawal needs a reason of some length and may come from an administrator other than
        // the one who decided: _support approved, _super withdraws.
        QVERIFY(!as(_super, "POST", w + str(approved, "id") + "/withdraw",
                    {{"reason", "Approved the wrong wording"}})["withdrawnAt"]
                     .is_null());
        g = as(_support, "GET", base + "/governance");
        QCOMPARE(g["owner"]["state"], Json("AWAITING_DECISION"));
        // Withdrawing keeps the record. The two are the withdrawn approval and the comment, and
        // since neither is a standing decision the state is AWAITING_DECISION again.
        QCOMPARE(g["ownerRecords"].size(), std::size_t(2));
        // A new wording leaves older decisions standing for the wording they named only.
        as(_super, "PUT", base, {{"sections", Json::array({section("One", {"Third."})})}});
        // The approval must name the hash of "Third.", so it is fetched again after the save. Once
        // "Fourth." is saved, the state says that a decision exists but for an earlier wording,
        // which differs from having none.
        fresh["contentHash"] = as(_support, "GET", base + "/governance")["contentHash"];
        as(_support, "POST", base + "/approvals", fresh);
        as(_super, "PUT", base, {{"sections", Json::array({section("One", {"Fourth."})})}});
        QCOMPARE(as(_support, "GET", base + "/governance")["owner"]["state"],
                 Json("DECISION_ON_EARLIER_WORDING"));
    }

    // A review is tied to the wording it was asked for. Of two reviews on one draft, the withdrawn
    // one is left alone by a later change and the open one is marked invalidated.
    void aChangedWordingInvalidatesItsReview() {
        const QString doc = newDocument("INVAL");
        const QString v = str(
            as(_super, "POST", "/api/compliance/documents/" + doc + "/versions", Json::object()),
            "id");
        const QString base = "/api/compliance/versions/" + v;
        as(_super, "PUT", base, {{"sections", Json::array({section("A", {"one"})})}});
        const QString rid = str(as(_super, "POST", base + "/reviews", Json::object()), "id");
        // The first review has to be closed before another can be requested, since a version has
        // one open review at a time.
        as(_super, "POST", "/api/compliance/reviews/" + rid + "/withdraw",
           {{"reason", "Sent to the wrong firm"}});
        const QString r2 = str(as(_super, "POST", base + "/reviews", Json::object()), "id");
        as(_super, "PUT", base, {{"sections", Json::array({section("A", {"two"})})}});
        const Json reviews = as(_super, "GET", base + "/reviews");
        for (const auto& r : reviews["data"])
            if (r["id"] == Json(r2.toStdString()))
                QVERIFY(!r["invalidatedAt"].is_null());
            else
                QVERIFY(r["invalidatedAt"].is_null()); // withdrawn before the change
        // The wording put to counsel stays comparable with the draft.
        const Json cmp =
            as(_super, "GET", "/api/compliance/compare?a=review%3A" + r2 + "&b=version%3A" + v);
        // The review side still holds "one" and the draft holds "two", so section A counts as
        // modified. The %3A in the query is an encoded colon: each side is a kind, a colon and an
        // id.
        QCOMPARE(cmp["summary"]["modified"], Json(1));
        const Json docReviews = as(_super, "GET", "/api/compliance/documents/" + doc + "/reviews");
        // Both reviews stay listed for the document, the withdrawn and the invalidated one. The
        // label "1" was given by the service, as this test never sets one.
        QCOMPARE(docReviews["data"].size(), std::size_t(2));
        QCOMPARE(docReviews["data"][0]["versionLabel"], Json("1"));
    }

    void comparingTwoWordings_data() {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<QString>("later");
        QTest::addColumn<QString>("counts"); // modified, added, removed, unchanged
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QString>("topics");
        // Sections are paired by heading, ignoring case and outer spaces, so "Fees" meets "fees "
        // and counts as modified by its changed amount. Contact is third in a and second in b yet
        // unchanged: its position doesn't matter.
        const Json a =
            Json::array({section("Fees", {"A fee of 10.", "Paid monthly."}),
                         section("Privacy", {"We keep data."}), section("Contact", {"Call us."})});
        const Json b = Json::array({section("fees ", {"A fee of 12.", "Paid monthly."}),
                                    section("Contact", {"Call us."}),
                                    section("Termination", {"Either side may terminate."})});
        // The kinds follow the rows: Fees modified, Privacy removed at its old place, Contact
        // unchanged, Termination added at the end.
        QTest::newRow("modified, removed, added")
            << QString::fromStdString(a.dump()) << QString::fromStdString(b.dump()) << "1,1,1,1"
            << "MODIFIED,REMOVED,UNCHANGED,ADDED"
            << "Fees and payment,Privacy and personal data,Termination";
        QTest::newRow("identical")
            << QString::fromStdString(a.dump()) << QString::fromStdString(a.dump()) << "0,0,0,3"
            << "UNCHANGED,UNCHANGED,UNCHANGED"
            << "";
        // Three sections are added but only two topics are named, as the Contact section belongs
        // to none of them.
        QTest::newRow("from nothing") << "[]" << QString::fromStdString(a.dump()) << "0,3,0,0"
                                      << "ADDED,ADDED,ADDED"
                                      << "Fees and payment,Privacy and personal data";
    }
    void comparingTwoWordings() {
        QFETCH(QString, earlier);
        QFETCH(QString, later);
        QFETCH(QString, counts);
        QFETCH(QString, kinds);
        QFETCH(QString, topics);
        // Documents of earlier rows remain in the service, so each row needs a code of its own.
        const QString doc = newDocument("CMP" + std::to_string(qHash(QTest::currentDataTag())));
        QStringList ids;
        // Makes two versions of one document in turn. The second starts with the first one's
        // wording, which the save then replaces. Publishing it supersedes the first, and the
        // comparison must still be able to read both.
        for (const QString& w : {earlier, later}) {
            const QString v =
                str(as(_super, "POST", "/api/compliance/documents/" + doc + "/versions",
                       Json::object()),
                    "id");
            as(_super, "PUT", "/api/compliance/versions/" + v,
               {{"sections", Json::parse(w.toStdString())}});
            ids << v;
            // Close it so the next one may start.
            as(_super, "POST", "/api/compliance/versions/" + v + "/submit", Json::object());
            as(_super2, "POST", "/api/compliance/versions/" + v + "/approve", Json::object());
            as(_super, "POST", "/api/compliance/versions/" + v + "/publish", Json::object());
        }
        const Json r =
            as(_support, "GET",
               "/api/compliance/compare?a=version%3A" + ids[0] + "&b=version%3A" + ids[1]);
        const Json& sum = r["summary"];
        // The order is that of the counts column: modified, added, removed, unchanged. "0,3,0,0"
        // therefore means three added sections.
        QCOMPARE(QStringLiteral("%1,%2,%3,%4")
                     .arg(sum["modified"].get<int>())
                     .arg(sum["added"].get<int>())
                     .arg(sum["removed"].get<int>())
                     .arg(sum["unchanged"].get<int>()),
                 counts);
        QStringList got;
        for (const auto& row : r["rows"])
            got << str(row, "kind");
        QCOMPARE(got.join(","), kinds);
        QStringList t;
        for (const auto& x : sum["topics"])
            t << QString::fromStdString(x.get<std::string>());
        QCOMPARE(t.join(","), topics);
        // No changes means that the first three counts are zero, whatever the number of unchanged
        // sections: "0,0,0,3" is identical, "0,3,0,0" is not.
        QCOMPARE(r["identical"], Json(counts.startsWith("0,0,0")));
        if (QTest::currentDataTag() == QByteArray("modified, removed, added")) {
            // Inside a modified section, a changed paragraph appears as two entries, the old text
            // removed and then the new text added. Paragraphs that agree are kept as SAME.
            const Json& ps = r["rows"][0]["paragraphs"];
            QCOMPARE(ps[0], Json({{"kind", "REMOVED"}, {"text", "A fee of 10."}}));
            QCOMPARE(ps[1], Json({{"kind", "ADDED"}, {"text", "A fee of 12."}}));
            QCOMPARE(ps[2], Json({{"kind", "SAME"}, {"text", "Paid monthly."}}));
        }
        // The queries fail in different ways: an empty side, a side without a known kind, and a
        // well-formed side whose version doesn't exist. Either 400 or 404 will do, but a server
        // error won't.
        for (const QString& q : {QStringLiteral("a="), QStringLiteral("a=nope&b=version%3Ax"),
                                 QStringLiteral("a=version%3Amissing&b=version%3A") + ids[0]}) {
            const Refusal bad = refused(_support, "GET", "/api/compliance/compare?" + q);
            QVERIFY(bad.status == 400 || bad.status == 404);
        }
    }

    void aRoleAssignmentIsReadAndAccepted() {
        const QString doc = newDocument("AGREE");
        const Json sections = Json::array({section("Terms", {"Be kind.", "Be on time."})});
        const QString v = approvedVersion(doc, sections, _super);
        const QString assign = "/api/compliance/documents/" + doc + "/assignments";
        const Json target = {{"targets", {{{"type", "ROLE"}, {"id", "DOCTOR"}}}}};
        // Approved isn't published: the document can't be assigned until the next request
        // publishes the version.
        QCOMPARE(refused(_super, "POST", assign, target).code, QStringLiteral("NOT_PUBLISHED"));
        as(_super, "POST", "/api/compliance/versions/" + v + "/publish", Json::object());
        // An empty list, an unknown role, a due date that can't be read and an unknown user. Had
        // one of them assigned anything, the counts below would be off.
        for (const Json& bad : {Json{{"targets", Json::array()}},
                                Json{{"targets", {{{"type", "ROLE"}, {"id", "PILOT"}}}}},
                                Json{{"targets", target["targets"]}, {"dueAt", "next week"}},
                                Json{{"targets", {{{"type", "USER"}, {"id", "nobody"}}}}}})
            QVERIFY(refused(_super, "POST", assign, bad).status >= 400);
        QCOMPARE(refused(_doctor, "POST", assign, target).status, 403);
        // The due date goes with the first assignment. The second request has none and finds the
        // doctor already assigned, and the date read back later is still 2030-01-31, so repeating
        // an assignment doesn't clear it.
        Json withDue = target;
        withDue["dueAt"] = "2030-01-31";
        Json r = as(_super, "POST", assign, withDue);
        QCOMPARE(r["created"], Json(1));
        r = as(_super, "POST", assign, target);
        QCOMPARE(r["alreadyAssigned"], Json(1));

        const QString mine = "/api/compliance/my-assignments";
        // The role is DOCTOR, so the nurse's list must be empty. The doctor's list has exactly one
        // entry, although the document was assigned twice.
        QCOMPARE(as(_nurse, "GET", mine)["data"], Json::array());
        Json list = as(_doctor, "GET", mine);
        QCOMPARE(list["data"].size(), std::size_t(1));
        const Json a = list["data"][0];
        QCOMPARE(a["status"], Json("ASSIGNED"));
        QCOMPARE(a["stages"]["viewed"], Json(false));
        QCOMPARE(a["acceptanceRoute"], Json("ACCEPTANCE"));
        QCOMPARE(a["dueAt"], Json("2030-01-31"));
        QCOMPARE(a["required"], Json(true));
        const QString id = str(a, "id");
        const QString one = mine + "/" + id;
        // Accepting comes after viewing; before that it is refused with NOT_VIEWED, even with a
        // proper confirmation.
        QCOMPARE(refused(_doctor, "POST", one + "/accept", {{"confirmed", true}}).code,
                 QStringLiteral("NOT_VIEWED"));
        // Someone else's assignment answers 404 rather than 403, as if it did not exist.
        QCOMPARE(refused(_nurse, "POST", one + "/view", Json::object()).status, 404);
        // There is no accepted copy before the acceptance, hence 409 and not an empty document.
        QCOMPARE(refused(_doctor, "GET", one + "/copy").status, 409);
        const Json read = as(_doctor, "POST", one + "/view", Json::object());
        QCOMPARE(read["sections"], sections);
        QCOMPARE(read["acceptanceRoute"], Json("ACCEPTANCE"));
        // The confirmation must be the boolean true. A missing field, the text "true" and false
        // are all refused, and the assignment is still ASSIGNED afterwards, so viewing alone
        // doesn't change the status either.
        for (const Json& body :
             {Json::object(), Json{{"confirmed", "true"}}, Json{{"confirmed", false}}})
            QCOMPARE(refused(_doctor, "POST", one + "/accept", body).status, 400);
        QCOMPARE(as(_doctor, "GET", mine)["data"][0]["status"], Json("ASSIGNED"));
        const Json done = as(_doctor, "POST", one + "/accept", {{"confirmed", true}});
        QCOMPARE(done["status"], Json("COMPLETED"));
        QCOMPARE(refused(_doctor, "POST", one + "/accept", {{"confirmed", true}}).status, 409);

        Json copy = as(_doctor, "GET", one + "/copy");
        // The copy carries the hash of the wording that was accepted. It is compared with one
        // computed here from the sections, not with another reply of the service.
        QCOMPARE(copy["evidence"]["contentHash"], Json(hashOf(sections).toStdString()));
        QCOMPARE(copy["evidence"]["hashMatchesVersion"], Json(true));
        QCOMPARE(copy["signatory"]["role"], Json("DOCTOR"));
        QVERIFY(!str(copy["evidence"], "reference").isEmpty());
        QCOMPARE(copy["sections"], sections);
        // The stored wording changed behind the service's back: the copy says so.
        as(_super, "PUT", "/api/test/compliance/versions/" + v + "/sections",
           {{"sections", Json::array({section("Terms", {"Be unkind."})})}});
        // The same copy said true before the change, so the match is worked out against the stored
        // wording when the copy is read and not fixed at acceptance.
        copy = as(_doctor, "GET", one + "/copy");
        QCOMPARE(copy["evidence"]["hashMatchesVersion"], Json(false));

        // The operator's lists.
        bool seen = false;
        // The consents list uses the assignment's id. It covers the whole service, so the loop
        // looks for this one and doesn't rely on its position.
        const Json consents = as(_support, "GET", "/api/compliance/consents");
        for (const auto& row : consents["data"])
            seen = seen || row["id"] == Json(id.toStdString());
        QVERIFY(seen);
        // The dashboard counts the whole service, so the check is a lower bound.
        QCOMPARE(
            as(_support, "GET", "/api/compliance/dashboard")["assignmentsCompleted"].get<int>() >=
                1,
            true);
    }

    // Assigning to a role also creates a rule, which goes on bringing the document to holders of
    // that role. The test switches the rule off and on, sends reminders for what it assigned, and
    // then removes it.
    void rulesAndRenewals() {
        const QString doc = newDocument("RULES");
        const QString v = approvedVersion(doc, Json::array({section("X", {"y"})}), _super);
        as(_super, "POST", "/api/compliance/versions/" + v + "/publish", Json::object());
        as(_super, "POST", "/api/compliance/documents/" + doc + "/assignments",
           {{"targets", {{{"type", "ROLE"}, {"id", "NURSE"}}}}});
        QString rule;
        // The reply to the assignment isn't used for the rule's id. Rules of earlier tests are
        // listed as well, so the right one is found by its document.
        const Json rules = as(_super, "GET", "/api/compliance/assignment-rules");
        for (const auto& r : rules["data"])
            if (r["documentId"] == Json(doc.toStdString()))
                rule = str(r, "id");
        QVERIFY(!rule.isEmpty());
        const QString base = "/api/compliance/assignment-rules/" + rule;
        // A rule in force can't be deleted; it must be deactivated first, as the end of this test
        // does.
        QCOMPARE(refused(_super, "DELETE", base).code, QStringLiteral("RULE_ACTIVE"));
        // This must come before the nurse first reads her list. With the rule off her list is
        // empty, and once it is on again the same request shows one assignment.
        QCOMPARE(as(_super, "POST", base + "/deactivate", Json::object())["activation"],
                 Json("INACTIVE"));
        // An inactive rule reaches nobody new.
        QCOMPARE(as(_nurse, "GET", "/api/compliance/my-assignments")["data"], Json::array());
        as(_super, "POST", base + "/activate", Json::object());
        QCOMPARE(as(_nurse, "GET", "/api/compliance/my-assignments")["data"].size(),
                 std::size_t(1));
        // A reminder is a message of the outbox: without outgoing mail the service says so.
        QCOMPARE(
            refused(_super, "POST", "/api/compliance/assignment-renewals/process", Json::object())
                .code,
            QStringLiteral("MAIL_NOT_CONFIGURED"));
        // Sent only after the MAIL_NOT_CONFIGURED check, which needs a service without mail
        // settings. No token is passed, so the session's default identity is used.
        _s.request("PUT", "/api/desktop/smtp",
                   {{"host", "smtp.example.org"},
                    {"port", 587},
                    {"username", "desk"},
                    {"password", "pass word"},
                    {"fromEmail", "desk@example.org"},
                    {"fromName", "Desk"}});
        // The number covers the whole service, so at least one is expected. The second run right
        // after it must give exactly 0.
        const int first = as(_super, "POST", "/api/compliance/assignment-renewals/process",
                             Json::object())["reminded"]
                              .get<int>();
        QVERIFY(first >= 1);
        // Once a day per assignment.
        QCOMPARE(as(_super, "POST", "/api/compliance/assignment-renewals/process",
                    Json::object())["reminded"],
                 Json(0));
        as(_super, "POST", base + "/deactivate", Json::object());
        as(_super, "DELETE", base);
        // Activating is refused with 404 and not 409, which shows that the rule is gone and not
        // just inactive.
        QCOMPARE(refused(_super, "POST", base + "/activate", Json::object()).status, 404);
    }

    // The first four cases and the view request name ids that don't exist; the last two send a
    // body of the wrong shape, an array for an object and an object for a text. Each must end in a
    // 4xx with a message, so a server error fails the test, and so does success, which refused()
    // reports as 200.
    void badInputIsRefusedWithASentence() {
        struct Case {
            const char* method;
            QString path;
            Json body;
        };
        const std::vector<Case> cases = {
            {"PATCH", "/api/compliance/documents/none/enforcement", {{"mode", "ENFORCED"}}},
            {"POST", "/api/compliance/versions/none/submit", Json::object()},
            {"POST", "/api/compliance/approvals/none/withdraw", {{"reason", "long enough reason"}}},
            {"POST", "/api/compliance/reviews/none/withdraw", {{"reason", "long enough reason"}}},
            {"POST", "/api/compliance/my-assignments/none/view", Json::object()},
            {"POST", "/api/compliance/documents", Json::array()},
            {"POST", "/api/compliance/documents", {{"code", Json::object()}}},
        };
        for (const auto& c : cases) {
            const Refusal r = refused(_super, c.method, c.path, c.body);
            QVERIFY2(r.status >= 400 && r.status < 500, qPrintable(c.path));
            QVERIFY(!r.message.isEmpty());
        }
    }

    // Switches the service offline through a file in its data directory while it runs. The file is
    // closed before the requests so that its text is written out by then.
    void offlineAnswersNeedsInternet() {
        QFile f(_s.serviceDataDir() + "/central.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"offline\": true}");
        f.close();
        for (const auto& [token, path] : std::vector<std::pair<QString, QString>>{
                 {_super, "/api/compliance/documents"},
                 {_doctor, "/api/compliance/my-assignments"}}) {
            // The doctor's list is asked for through refused(), which opens no online session
            // first, so the refusal comes from the request itself.
            const Refusal r = refused(token, "GET", path);
            QCOMPARE(r.status, 503);
            QCOMPARE(r.code, QStringLiteral("NEEDS_INTERNET"));
        }
        // Truncating replaces the earlier text. The service must come back without a restart, with
        // the same token still valid and the documents still listed.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"offline\": false}");
        f.close();
        QVERIFY(as(_super, "GET", "/api/compliance/documents")["data"].size() > 0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include that follows
// is required because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestComplianceService)
#include "test_compliance_service.moc"
