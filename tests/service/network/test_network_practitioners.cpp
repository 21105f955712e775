// The network's switch, practitioners and credentials over HTTP as the roles concerned: the
// role table, wrong steps, uploads told by their first bytes, and the central system offline.
#include "api/api_base.h"
#include "core/crypto.h"
#include "core/db.h"
#include "kit/network_kit.h"
#include "service_harness.h"
#include "service_session.h"

#include <QFile>
#include <QtTest>

namespace {

// The status stays 200 whenever a request returns without an ApiException, so a check for 200 here
// means "not refused" and does not tell 200 from 201. After a refusal the body stays null.
struct Outcome {
    int status = 200;
    QString message, code;
    Json body;
};

// The 9-byte header is padded with "x" to the size asked for: pdf(64) is the header and 55
// fillers. A size below 9 still gives the whole header, because the padding never goes under zero.
QByteArray pdf(int size = 64) {
    QByteArray b("%PDF-1.4\n");
    b.append(QByteArray(std::max<qsizetype>(0, size - b.size()), 'x'));
    return b;
}

} // namespace

// The slots share one running service and its data, so their order matters. Practitioners pile up
// from slot to slot, the row counts in the search slot hold only while no earlier slot adds
// anyone, the invitation slot needs mail not yet set up, and the final slot cuts off the central
// system for good.
class TestNetworkPractitioners : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // The first two are ids or tokens taken from the session: _org is the organisation's id, while
    // the others are sign-in tokens passed as the last argument of call and upload.
    QString _org, _site, _director, _doctor, _platform;

    // Turns a refusal into values that a test can compare. Only ApiException is caught; anything
    // else leaves the helper and fails the slot.
    Outcome call(const QString& method, const QString& path, const Json& body = nullptr,
                 QString token = {}) {
        Outcome o;
        try {
            o.body = _s.request(method, path, body, token);
        } catch (const ApiException& e) {
            o.status = e.status;
            o.message = e.message;
            o.code = e.code.value_or(QString());
        }
        return o;
    }
    // Sends the form as raw multipart bytes, with the content type taken from the same body so
    // that the boundary matches. An empty token means the administrator, and a missing document
    // sends the fields alone.
    Outcome upload(const QString& practitioner, const FormFields& fields,
                   const std::optional<PickedDoc>& doc, QString token = {}) {
        const MultipartBody body = NetKit::multipartBody(fields, doc);
        auto api = _s.api(token.isEmpty() ? _s.adminToken : token);
        Outcome o;
        try {
            o.body =
                blockOn(api->sendRaw("/api/network/practitioners/" + practitioner + "/credentials",
                                     body.bytes, QString::fromLatin1(body.contentType())));
        } catch (const ApiException& e) {
            o.status = e.status;
            o.message = e.message;
            o.code = e.code.value_or(QString());
        }
        return o;
    }
    // Gives the new id, or an empty string when the request was refused, because the body is then
    // null and not an object. The offline slot relies on that empty string.
    QString make(const std::string& name, const std::string& email) {
        const Outcome o = call("POST", "/api/network/practitioners",
                               {{"legalName", name},
                                {"email", email},
                                {"phone", nullptr},
                                {"specialty", "Cardiology"},
                                {"employmentRelationship", "INDEPENDENT_CONTRACTOR"}});
        return o.body.is_object() ? QString::fromStdString(o.body.value("id", "")) : QString();
    }
    // Asks the session directly instead of going through call, so a refusal is thrown and not
    // returned as a status.
    Json practitioner(const QString& id) {
        return _s.request("GET", "/api/network/practitioners/" + id);
    }
    // The query must bring its own question mark and already be percent-encoded.
    std::size_t listed(const QString& query = {}) {
        return _s.request("GET", "/api/network/practitioners" + query)["data"].size();
    }
    // Uploads a credential and verifies it as the administrator. An empty expiry leaves the field
    // out of the form altogether. The verify answer is not looked at here; callers see its effect
    // in the practitioner's eligibility.
    QString verified(const QString& id, const std::string& type, const std::string& expiry) {
        FormFields f = {{"credentialType", QString::fromStdString(type)},
                        {"credentialNumber", "N-1"}};
        if (!expiry.empty())
            f.append({"expiryDate", QString::fromStdString(expiry)});
        const Outcome up = upload(id, f, PickedDoc{"scan.pdf", pdf()});
        const QString cred = QString::fromStdString(up.body.value("id", ""));
        call("POST", "/api/network/credentials/" + cred + "/verify", Json::object());
        return cred;
    }
    // Dates are counted from today, so the licence cases do not age. A negative number gives a
    // past day, as inDays(-1) gives yesterday in the form yyyy-MM-dd.
    static std::string inDays(int days) {
        return QDate::currentDate().addDays(days).toString(Qt::ISODate).toStdString();
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the service starts, so that it is in the environment the service starts with;
        // the mail outbox route is used later.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _org = _s.organizationId;
        _site = _s.signIn(QStringLiteral("SITE_ADMIN"));
        _director = _s.signIn(QStringLiteral("MEDICAL_DIRECTOR"));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        _platform = _s.signIn(QStringLiteral("PLATFORM_SUPER_ADMIN"));
        QVERIFY2(!_site.isEmpty() && !_doctor.isEmpty() && !_platform.isEmpty(),
                 qPrintable(_s.error()));
    }

    void theSwitchIsTheOrganisationAdministrators() {
        QCOMPARE(call("GET", "/api/network/status").body["enabled"], Json(false));
        const Outcome bySite = call("PUT", "/api/network/flag", {{"enabled", true}}, _site);
        QCOMPARE(bySite.status, 403);
        // The text "yes" is refused, not read as true. The next check shows that neither this nor
        // the site administrator's attempt moved the switch.
        QCOMPARE(call("PUT", "/api/network/flag", {{"enabled", "yes"}}).status, 400);
        QCOMPARE(call("GET", "/api/network/status", nullptr, _site).body["enabled"], Json(false));
        QCOMPARE(call("PUT", "/api/network/flag", {{"enabled", true}}).body["enabled"], Json(true));
        const Outcome seen = call("GET", "/api/network/status", nullptr, _site);
        QCOMPARE(seen.body["enabled"], Json(true));
        QCOMPARE(seen.body["canChange"], Json(false));
        QCOMPARE(call("GET", "/api/network/status", nullptr, _doctor).status, 403);
    }

    // A site administrator is refused another organisation's id but may name their own. For the
    // platform role the refusal becomes a lookup, so an unknown id is 404 and a known one 200. A
    // doctor is refused even without naming an organisation.
    void anotherOrganisationOnlyForThePlatform() {
        QCOMPARE(call("GET", "/api/network/practitioners?organizationId=other-org", nullptr, _site)
                     .status,
                 403);
        QCOMPARE(
            call("GET", "/api/network/practitioners?organizationId=" + _org, nullptr, _site).status,
            200);
        QCOMPARE(call("GET", "/api/network/practitioners?organizationId=nobody", nullptr, _platform)
                     .status,
                 404);
        QCOMPARE(
            call("GET", "/api/network/practitioners?organizationId=" + _org, nullptr, _platform)
                .status,
            200);
        QCOMPARE(call("GET", "/api/network/practitioners", nullptr, _doctor).status, 403);
    }

    void addingRefusesBadBodies() {
        const Json ann = {{"legalName", "Ann"}, {"email", "a@b.test"}};
        // Works on a copy of a valid body, so each case built with it differs from an accepted
        // request in one key only.
        auto with = [&ann](const char* key, const Json& value) {
            Json b = ann;
            b[key] = value;
            return b;
        };
        // Counted before the refusals and compared at the end, to show that no refused body left a
        // practitioner behind.
        const std::size_t before = listed();
        for (const Json& body :
             {Json::object(), with("legalName", "  "), with("legalName", 5),
              Json{{"legalName", "Ann"}}, with("email", "ann at x"),
              with("employmentRelationship", "BOSS"), with("consultationFee", "abc")}) {
            const Outcome o = call("POST", "/api/network/practitioners", body);
            QVERIFY2(o.status == 400 && !o.message.isEmpty(), body.dump().c_str());
        }
        QCOMPARE(call("POST", "/api/network/practitioners", Json::array()).status, 400);
        // The body is valid here, so the 403 can only come from the doctor's role.
        QCOMPARE(call("POST", "/api/network/practitioners", ann, _doctor).status, 403);
        QCOMPARE(listed(), before);
    }

    void practitionersAddedSearchedAndFiltered() {
        const QString ann = make("Ann Lee", "ann.lee@net.test");
        const QString bob = make("Bob Stone", "bob@net.test");
        QVERIFY(!ann.isEmpty() && !bob.isEmpty());
        const Json a = practitioner(ann);
        QCOMPARE(a["networkStatus"], Json("DRAFT"));
        QCOMPARE(a["accountStatus"], Json("NONE"));
        QCOMPARE(a["eligibility"]["status"], Json("INELIGIBLE"));
        // A new practitioner lacks two things. The status slot later shows that a verified
        // registration and a verified practising licence together make one eligible.
        QCOMPARE(a["eligibility"]["reasons"].size(), 2u);
        const Outcome taken = call("POST", "/api/network/practitioners",
                                   {{"legalName", "Another Ann"}, {"email", "ANN.LEE@net.test"}});
        QCOMPARE(taken.status, 409);
        QCOMPARE(taken.code, QStringLiteral("EMAIL_TAKEN"));
        struct Case {
            const char* query;
            std::size_t rows;
        };
        // The counts assume that Ann and Bob are the only practitioners so far. "bob%40net" shows
        // that the search covers the address as well as the name. The quoted case decodes to %' OR
        // 1=1 -- and must be searched for as plain text, finding no one, while two spaces count as
        // no search and give both rows.
        for (const Case& c :
             {Case{"?q=ann", 1}, Case{"?q=STONE", 1}, Case{"?q=bob%40net", 1},
              Case{"?status=DRAFT", 2}, Case{"?status=ACTIVE", 0}, Case{"?status=DRAFT&q=lee", 1},
              Case{"?q=%25'%20OR%201%3D1%20--", 0}, Case{"?q=%20%20", 2}})
            QVERIFY2(listed(c.query) == c.rows, c.query);
        QCOMPARE(call("GET", "/api/network/practitioners?status=BOGUS").status, 400);
        QCOMPARE(call("GET", "/api/network/practitioners/nobody").status, 404);
        // The site administrator and the medical director work on practitioners too.
        QCOMPARE(call("GET", "/api/network/practitioners", nullptr, _director).status, 200);
        QCOMPARE(call("GET", "/api/network/practitioners/" + ann, nullptr, _site).status, 200);
    }

    void profileChangesOnlyProfileKeys() {
        const QString id = make("Cara Dunn", "cara@net.test");
        const QString path = "/api/network/practitioners/" + id;
        // The status and email keys are ignored, not refused: the request succeeds and both keep
        // their old values. An empty phone is stored as null, and the blank entry is dropped from
        // the languages.
        const Outcome saved = call("PATCH", path,
                                   {{"legalName", "Cara M Dunn"},
                                    {"networkStatus", "ACTIVE"},
                                    {"email", "changed@net.test"},
                                    {"phone", ""},
                                    {"languages", {"English", " ", "French"}},
                                    {"consultationFee", 2500},
                                    {"telemedicineEnabled", true}});
        QCOMPARE(saved.status, 200);
        QCOMPARE(saved.body["legalName"], Json("Cara M Dunn"));
        QCOMPARE(saved.body["networkStatus"], Json("DRAFT"));
        QCOMPARE(saved.body["email"], Json("cara@net.test"));
        QCOMPARE(saved.body["phone"], Json(nullptr));
        QCOMPARE(saved.body["languages"], Json({"English", "French"}));
        QCOMPARE(saved.body["consultationFee"], Json(2500));
        // Each body is refused for one bad value: an empty name, a negative fee, a language list
        // sent as text, or a number where a boolean belongs.
        for (const Json& bad : {Json{{"legalName", ""}}, Json{{"consultationFee", -1}},
                                Json{{"languages", "English"}}, Json{{"telemedicineEnabled", 1}}})
            QCOMPARE(call("PATCH", path, bad).status, 400);
        QCOMPARE(practitioner(id)["legalName"], Json("Cara M Dunn"));
        QCOMPARE(call("PATCH", "/api/network/practitioners/nobody", {{"phone", "1"}}).status, 404);
        QCOMPARE(call("PATCH", path, {{"phone", "1"}}, _doctor).status, 403);
    }

    void statusActionsFollowTheirTable() {
        const QString id = make("Dan Moss", "dan@net.test");
        const QString path = "/api/network/practitioners/" + id + "/transition";
        // "status" is the expected answer and "after" the practitioner's status once the step is
        // done, which for a refused step is the one it had before.
        struct Step {
            const char* action;
            const char* notes;
            int status;
            const char* after;
        };
        // A known action at the wrong stage gives 409, while an unknown action or blank notes on a
        // rejection give 400. The last step is at the right stage but still refused, since no
        // registration has been verified yet.
        const std::vector<Step> first = {
            {"ACTIVATE", "", 409, "DRAFT"},
            {"FLY", "", 400, "DRAFT"},
            {"SUBMIT", "", 200, "APPLICATION_SUBMITTED"},
            {"REJECT", "  ", 400, "APPLICATION_SUBMITTED"},
            {"START_REVIEW", "", 200, "UNDER_REVIEW"},
            {"VERIFY", "Checked", 200, "VERIFIED"},
            {"ACTIVATE", "", 409, "VERIFIED"},
        };
        for (const Step& st : first) {
            Json body = {{"action", st.action}};
            // Tests the first character only, so "" sends no notes key at all while "  " is sent
            // and must be refused by the service.
            if (*st.notes)
                body["notes"] = st.notes;
            const Outcome o = call("POST", path, body);
            QVERIFY2(o.status == st.status, st.action);
            QVERIFY2(practitioner(id)["networkStatus"] == Json(st.after), st.action);
            // Only the attempt from VERIFIED must name the missing registration; the one from
            // DRAFT fails on its stage.
            if (std::string(st.action) == "ACTIVATE" && std::string(st.after) == "VERIFIED")
                QVERIFY2(o.message.contains(QStringLiteral("professional registration")),
                         qPrintable(o.message));
        }
        // These two credentials remove what held activation back, so the same action that gave 409
        // above succeeds in the next table.
        verified(id, "PROFESSIONAL_REGISTRATION", "");
        verified(id, "ANNUAL_PRACTISING_LICENCE", inDays(200));
        QCOMPARE(practitioner(id)["eligibility"]["status"], Json("ELIGIBLE"));
        // Suspending needs notes and reinstating does not. Termination is final: neither REINSTATE
        // nor SUBMIT leads out of it.
        const std::vector<Step> then = {
            {"ACTIVATE", "", 200, "ACTIVE"},          {"SUSPEND", "", 400, "ACTIVE"},
            {"SUSPEND", "Audit", 200, "SUSPENDED"},   {"REINSTATE", "", 200, "ACTIVE"},
            {"TERMINATE", "Left", 200, "TERMINATED"}, {"REINSTATE", "", 409, "TERMINATED"},
            {"SUBMIT", "", 409, "TERMINATED"},
        };
        for (const Step& st : then) {
            Json body = {{"action", st.action}};
            if (*st.notes)
                body["notes"] = st.notes;
            QVERIFY2(call("POST", path, body).status == st.status, st.action);
            QVERIFY2(practitioner(id)["networkStatus"] == Json(st.after), st.action);
        }
        // Accepted steps alone enter the history: submit, start review and verify from the first
        // table, then activate, suspend, reinstate and terminate, 3 + 4 = 7.
        QCOMPARE(practitioner(id)["statusHistory"].size(), 7u);
    }

    void eligibilityReadsTheVerifiedLicence() {
        const QString soon = make("Eve Hart", "eve@net.test");
        verified(soon, "PROFESSIONAL_REGISTRATION", "");
        // Ten days left still counts as valid but brings a warning. The licence number and expiry
        // on the profile come from this credential.
        verified(soon, "ANNUAL_PRACTISING_LICENCE", inDays(10));
        const Json e = practitioner(soon);
        QCOMPARE(e["eligibility"]["status"], Json("ELIGIBLE"));
        QCOMPARE(e["eligibility"]["warnings"].size(), 1u);
        QCOMPARE(e["licenceNumber"], Json("N-1"));
        QCOMPARE(e["licenceExpiryDate"], Json(inDays(10)));

        // The same credentials with a licence that ran out yesterday. Being verified is not
        // enough: the practitioner is ineligible, and the profile shows no licence number.
        const QString lapsed = make("Fay Gold", "fay@net.test");
        verified(lapsed, "PROFESSIONAL_REGISTRATION", "");
        verified(lapsed, "ANNUAL_PRACTISING_LICENCE", inDays(-1));
        const Json f = practitioner(lapsed);
        QCOMPARE(f["eligibility"]["status"], Json("INELIGIBLE"));
        QCOMPARE(f["eligibility"]["reasons"][0]["code"], Json("NO_VALID_LICENCE"));
        QCOMPARE(f["licenceNumber"], Json(nullptr));
    }

    void uploadsAreToldByTheirFirstBytes() {
        const QString id = make("Gus Reed", "gus@net.test");
        const FormFields type = {{"credentialType", "DEGREE"}};
        // Counts the practitioner's credentials whatever their status, reading them afresh at
        // every call.
        auto pending = [&] { return practitioner(id)["credentials"].size(); };
        struct Case {
            const char* name;
            FormFields fields;
            QByteArray bytes;
            int status;
        };
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end.
        const QByteArray exe("MZ\x90\0\3\0\0\0\4\0", 10);
        // Each case has one thing wrong. The oversized file is a single byte over 10 MiB, and the
        // accepted list below holds one of exactly 10 MiB, so the pair fixes the limit from both
        // sides.
        const std::vector<Case> refusals = {
            {"program named .pdf", type, exe, 415},
            {"text", type, QByteArray("hello, not a scan"), 415},
            {"too large", type, pdf(10 * 1024 * 1024 + 1), 413},
            {"no type", {}, pdf(), 400},
            {"unknown type", {{"credentialType", "DIPLOMA"}}, pdf(), 400},
            {"bad expiry",
             {{"credentialType", "DEGREE"}, {"expiryDate", "31/12/2030"}},
             pdf(),
             400},
        };
        for (const Case& c : refusals) {
            const Outcome o = upload(id, c.fields, PickedDoc{"cv.pdf", c.bytes});
            QVERIFY2(o.status == c.status, c.name);
            // Checked after every case, so a refused upload may not leave a credential without a
            // proper document.
            QVERIFY2(pending() == 0, c.name);
        }
        QCOMPARE(upload(id, type, std::nullopt).status, 400);
        QCOMPARE(upload(id, type, PickedDoc{"cv.pdf", pdf()}, _doctor).status, 403);
        QCOMPARE(upload("nobody", type, PickedDoc{"cv.pdf", pdf()}).status, 404);

        // Each sample is the format's opening bytes and a little filler, just enough to be
        // recognised: the PNG is its 8-byte signature and four more characters.
        const QByteArray png("\x89PNG\r\n\x1a\n0000", 12);
        const QByteArray jpeg("\xFF\xD8\xFF\xE0rest", 8);
        const QByteArray webp("RIFF\0\0\0\0WEBPVP8 ", 16);
        // All four go up under the name scan.jpg, so an accepted PDF or PNG shows that the name
        // does not decide.
        for (const QByteArray& bytes : {pdf(10 * 1024 * 1024), png, jpeg, webp}) {
            const Outcome o = upload(id, type, PickedDoc{"scan.jpg", bytes});
            QCOMPARE(o.status, 200);
            QCOMPARE(o.body["verificationStatus"], Json("PENDING"));
            QVERIFY(!o.body.contains("fileId"));
        }
        QCOMPARE(pending(), 4u);
        // Credentials are listed in upload order, so index 1 is the PNG, sent after the large PDF.
        // The download must give back exactly the bytes that were uploaded.
        const QString first =
            QString::fromStdString(practitioner(id)["credentials"][1]["id"].get<std::string>());
        auto api = _s.api(_s.adminToken);
        const QByteArray back =
            blockOn(api->sendBytes("/api/network/credentials/" + first + "/document"));
        QCOMPARE(back, png);
    }

    void decisionsAreTakenOnce() {
        const QString id = make("Hal Ives", "hal@net.test");
        const FormFields type = {{"credentialType", "IDENTIFICATION"},
                                 {"issuingAuthority", "Registry"}};
        // Two uploads of the same type and content are both kept as separate credentials, so one
        // can be verified and the other rejected.
        const QString a = QString::fromStdString(
            upload(id, type, PickedDoc{"id.pdf", pdf()}).body.value("id", ""));
        const QString b = QString::fromStdString(
            upload(id, type, PickedDoc{"id.pdf", pdf()}).body.value("id", ""));
        // The queue spans practitioners and still holds uploads from the slot before, so the test
        // looks for its own entry and does not count rows.
        const Json queue = _s.request("GET", "/api/network/credentials?status=PENDING");
        bool listed = false;
        for (const auto& c : queue["data"])
            listed = listed || (c["id"] == Json(a.toStdString()) &&
                                c["practitionerName"] == Json("Hal Ives"));
        QVERIFY(listed);
        const QString base = "/api/network/credentials/";
        QCOMPARE(call("POST", base + a + "/verify", Json::object(), _doctor).status, 403);
        // Spaces around the notes are trimmed before they are stored.
        const Outcome ok = call("POST", base + a + "/verify", {{"notes", " Seen "}}, _site);
        QCOMPARE(ok.body["verificationStatus"], Json("VERIFIED"));
        QCOMPARE(ok.body["verificationNotes"], Json("Seen"));
        struct Case {
            QString path;
            Json body;
            int status;
        };
        // The first credential is already verified, so either decision gives 409 even with good
        // notes. Rejecting the second without real notes gives 400 and leaves it pending, which is
        // why the proper rejection after the loop still works.
        for (const Case& c : {Case{base + a + "/verify", Json::object(), 409},
                              Case{base + a + "/reject", {{"notes", "Blurred"}}, 409},
                              Case{base + b + "/reject", Json::object(), 400},
                              Case{base + b + "/reject", {{"notes", "   "}}, 400},
                              Case{base + "nobody/verify", Json::object(), 404}})
            QCOMPARE(call("POST", c.path, c.body).status, c.status);
        QCOMPARE(
            call("POST", base + b + "/reject", {{"notes", "Blurred"}}).body["verificationStatus"],
            Json("REJECTED"));
        QCOMPARE(call("POST", base + b + "/verify", Json::object()).status, 409);
        const Json after = practitioner(id)["credentials"];
        QCOMPARE(after[0]["verificationStatus"], Json("VERIFIED"));
        QCOMPARE(after[1]["verificationStatus"], Json("REJECTED"));
        QCOMPARE(after[1]["verificationNotes"], Json("Blurred"));
        QCOMPARE(call("GET", "/api/network/credentials?status=MAYBE").status, 400);
    }

    void invitationSaysWhatBecameOfTheMail() {
        const QString id = make("Ida Quinn", "ida@net.test");
        const Outcome sent = call("POST", "/api/network/practitioners/" + id + "/invite");
        QCOMPARE(sent.status, 200);
        // No mail server is set until the next slot, so this check fails if the two are swapped.
        // The invitation itself succeeds all the same.
        QCOMPARE(sent.body["emailStatus"], Json("NOT_CONFIGURED"));
        QVERIFY(!sent.body.value("message", "").empty());
        const Json after = practitioner(id);
        QCOMPARE(after["accountStatus"], Json("INVITED"));
        // Resending keeps the one account.
        QCOMPARE(call("POST", "/api/network/practitioners/" + id + "/invite").status, 200);
        QCOMPARE(practitioner(id)["accountId"], after["accountId"]);
        // An address that already signs in to the clinic is not taken over.
        const QString staff = make("Jo Staff", "staff-account@clinic.test");
        // Signing in under this address makes it a clinic account, which is what turns the
        // invitation below into a conflict.
        QVERIFY(!_s.signIn(QStringLiteral("NURSE"), QStringLiteral("staff-account@clinic.test"))
                     .isEmpty());
        const Outcome taken = call("POST", "/api/network/practitioners/" + staff + "/invite");
        QCOMPARE(taken.status, 409);
        QCOMPARE(practitioner(staff)["accountStatus"], Json("NONE"));
    }

    // The code leaves only in the mail; the central system keeps its hash.
    void theInvitationCodeIsKeptHashed() {
        // With a mail server on record the invitation is queued instead of reported as not
        // configured. The host is the local machine, so nothing is sent out to anyone.
        QCOMPARE(call("PUT", "/api/desktop/smtp",
                      {{"host", "127.0.0.1"},
                       {"port", 9},
                       {"username", ""},
                       {"fromEmail", "clinic@net.test"},
                       {"fromName", "Clinic"}})
                     .status,
                 200);
        const QString id = make("Lee Mail", "lee@net.test");
        const Outcome sent = call("POST", "/api/network/practitioners/" + id + "/invite");
        QCOMPARE(sent.body["emailStatus"], Json("QUEUED"));
        std::string mail, stored;
        {
            // Reads the clinic's database file directly, since the point is what lies on disk. The
            // inner block lets go of this handle before the next request to the service.
            auto clinic = harness::openClinicDb(_s.serviceDataDir() + "/clinics/" + _org);
            stored = clinic->read([](svc::Conn& c) {
                auto row = c.one("SELECT body FROM mail_outbox WHERE recipient = ?",
                                 {std::string("lee@net.test")});
                return row ? row->text(0) : std::string();
            });
        }
        // Sealed at rest: only the recipient's copy says the code.
        QVERIFY(!stored.empty() && stored.find("invitation code") == std::string::npos);
        // The test route returns the mail in readable form, the only place here where the code can
        // be picked out.
        const Json outbox = call("GET", "/api/test/mail/outbox").body;
        for (const auto& m : outbox["data"])
            if (m["recipient"] == "lee@net.test")
                mail = m["body"].get<std::string>();
        const std::string label = "Your invitation code: ";
        const auto at = mail.find(label);
        QVERIFY2(at != std::string::npos, mail.c_str());
        // Takes the text between the label and the end of its line. The label has 22 characters,
        // so if it starts at 100 and the carriage return is at 165, the code is the 43 characters
        // from 122.
        const std::string code =
            mail.substr(at + label.size(), mail.find('\r', at) - at - label.size());
        // The length also gives the search below its meaning, because an empty code would be found
        // in any text.
        QVERIFY(code.size() >= 40);
        svc::Db central((_s.serviceDataDir() + "/central/central.db").toStdString());
        const std::vector<std::string> invites = central.read([](svc::Conn& c) {
            std::vector<std::string> out;
            c.each("SELECT body FROM documents WHERE collection = 'network_invites'", {},
                   [&](const svc::Row& r) { out.push_back(r.text(0)); });
            return out;
        });
        bool hashed = false;
        // No stored invitation may contain the code, and one of them must belong to this
        // practitioner and carry the code's SHA-256 in hex. Matching on the id matters, as other
        // invitations may be in the collection.
        for (const std::string& text : invites) {
            QVERIFY(text.find(code) == std::string::npos);
            const Json invite = Json::parse(text);
            hashed = hashed ||
                     (invite["practitionerId"] == Json(id.toStdString()) &&
                      invite["ticketHash"] == Json(svc::crypto::toHex(svc::crypto::sha256(code))));
        }
        QVERIFY(hashed);
    }

    // Last: the central system goes offline for the rest of the suite.
    void everyRouteNeedsTheCentralSystem() {
        // The setting is rewritten while the service runs, with no restart, and must take effect
        // on the next request.
        QFile setting(_s.serviceDataDir() + "/central.json");
        QVERIFY(setting.open(QIODevice::WriteOnly | QIODevice::Truncate));
        setting.write("{\"offline\": true}");
        setting.close();
        const QString id = make("Kim Offline", "kim@net.test");
        QVERIFY(id.isEmpty());
        for (const char* path :
             {"/api/network/status", "/api/network/practitioners",
              "/api/network/credentials?status=PENDING", "/api/network/practitioners/any"}) {
            // The path ending in "any" names no practitioner, yet the answer is 503 and not 404,
            // so being offline is reported before anything is looked up.
            const Outcome o = call("GET", path);
            QVERIFY2(o.status == 503 && o.code == QStringLiteral("NEEDS_INTERNET"), path);
        }
        QCOMPARE(call("PUT", "/api/network/flag", {{"enabled", false}}).code,
                 QStringLiteral("NEEDS_INTERNET"));
    }
};

QTEST_MAIN(TestNetworkPractitioners)
#include "test_network_practitioners.moc"
