// The practitioner's own network record through the online pages' paths, as the practitioner:
// whose record it is, the profile's seven keys and their refusals, a credential uploaded
// PENDING and read back, and a contract read (SENT to VIEWED) then accepted with both
// declarations.
#include "../partners/practitioner_calls.h"

#include <QtTest>

using namespace practitioner_calls;

namespace {
// The path holds no practitioner id: whose record is meant follows from the token alone.
const QString kMe = QStringLiteral("/api/desktop/online/any/network/me");
// opened() unlocks with this password for whichever token it is given, so the accounts used here
// must share it.
const QString kPassword = QStringLiteral("Staff-Passw0rd!9");
} // namespace

// One service and two practitioners serve all slots, which run in declared order. Ann is the
// caller unless a token is given, and Ben shows what another practitioner can reach. The upload
// slot expects Ann to have no credential before it, so no earlier slot may add one.
class TestNetworkMe : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // _ann and _ben are practitioner ids, while the tokens belong to their sign-ins. _open
    // remembers whose token unlocked last.
    QString _ann, _ben, _annToken, _benToken, _open;

    // The clinic's one online session, opened by the sign-in that asks next.
    const QString& opened(const QString& token) {
        // Unlocks again only when the caller changes: the order Ann, Ann, Ben, Ann makes three
        // unlocks. An unlock made elsewhere would leave _open out of date and the next call
        // without its session.
        if (token != _open)
            call(_s, "POST", "/api/desktop/review/unlock", {{"password", kPassword.toStdString()}},
                 token);
        _open = token;
        return token;
    }
    // An empty token stands for Ann, so most calls need not name her.
    Outcome me(const QString& method, const QString& tail = {}, const Json& body = nullptr,
               const QString& token = {}) {
        return call(_s, method, kMe + tail, body, opened(token.isEmpty() ? _annToken : token));
    }
    // The document is optional so that a test can leave it out.
    Outcome upload(const FormFields& fields, const std::optional<PickedDoc>& doc,
                   const QString& token) {
        return form(_s, kMe + "/credentials", fields, doc, opened(token));
    }
    // Fetches the raw bytes as Ann, to be compared byte for byte with what was uploaded.
    QByteArray download(const QString& tail) {
        auto api = _s.api(opened(_annToken));
        return blockOn(api->sendBytes(kMe + tail));
    }
    // The practitioner signs in here with the account of their e-mail address.
    QString signedInPractitioner(const QString& email) {
        return _s.signIn(QStringLiteral("DOCTOR"), email);
    }
    // Reads the record by the administrators' route, so a save is checked independently of the
    // page that made it.
    Json stored(const QString& who) {
        return _s.request("GET", "/api/network/practitioners/" + who);
    }
    // A contract of the practitioner sent with its document; its id.
    QString sentContract(const QString& who, const QByteArray& bytes) {
        const Outcome made =
            form(_s, "/api/network/practitioners/" + who + "/contracts",
                 {{"remunerationDetails", "Per session"}}, PickedDoc{"contract.pdf", bytes});
        const QString id = QString::fromStdString(made.body.value("id", ""));
        // Sending takes the contract to SENT; without it the practitioner would have nothing to
        // read or accept.
        call(_s, "POST", "/api/network/contracts/" + id + "/send", Json::object());
        return id;
    }
    // Looks in Ann's list and returns an empty string if the contract is not there. Listing does
    // not count as viewing: the status is still SENT after several of these calls.
    std::string statusOf(const QString& contract) {
        const Outcome listed = me("GET", "/contracts");
        for (const Json& c : listed.body["data"])
            if (c.value("id", "") == contract.toStdString())
                return c.value("status", "");
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        // Set before the start, because the service process takes its environment over when it is
        // launched.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _ann = practitioner(_s, "Dr Ann Ober", "ann@me.test");
        _ben = practitioner(_s, "Dr Ben Kato", "ben@me.test");
        QVERIFY(!_ann.isEmpty() && !_ben.isEmpty());
        _annToken = signedInPractitioner(QStringLiteral("Ann@me.test"));
        _benToken = signedInPractitioner(QStringLiteral("ben@me.test"));
        QVERIFY2(!_annToken.isEmpty() && !_benToken.isEmpty(), qPrintable(_s.error()));
    }

    void theRecordIsTheCallersOwn() {
        const Outcome ann = me("GET");
        QCOMPARE(ann.status, 200);
        QCOMPARE(ann.body["id"], _ann.toStdString());
        QCOMPARE(ann.body["legalName"], "Dr Ann Ober");
        QCOMPARE(ann.body["networkStatus"], "DRAFT");
        QCOMPARE(ann.body["eligibility"]["eligible"], false);
        // A refusal of eligibility has to come with at least one reason.
        QVERIFY(ann.body["eligibility"]["reasons"].size() > 0);
        // The link to the sign-in account must not show in the practitioner's own view.
        QVERIFY(!ann.body.contains("accountId"));
        QCOMPARE(me("GET", {}, nullptr, _benToken).body["id"], _ben.toStdString());
        // Someone with no practitioner record has no page, online session or not.
        const QString nurse = _s.signIn(QStringLiteral("NURSE"));
        // This makes the nurse the holder of the online session; the next call as Ann unlocks anew
        // through opened().
        const Outcome none = me("GET", {}, nullptr, nurse);
        QCOMPARE(none.status, 404);
        QCOMPARE(none.code, QStringLiteral("NOT_A_PRACTITIONER"));
        QVERIFY(!none.message.isEmpty());
    }

    // Bodies are kept as text and parsed in the test. An empty code means that just the status and
    // the message are checked.
    void theProfileRefusesWhatIsNotIts_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("code");
        // legalName is not the practitioner's to change, and on its own it leaves nothing to save.
        QTest::newRow("no keys of the profile") << "{\"legalName\": \"Dr Someone\"}"
                                                << "NOTHING_TO_CHANGE";
        QTest::newRow("languages as text") << "{\"languages\": \"English\"}"
                                           << "INVALID_FIELD";
        // One wrong entry refuses the whole list; the good "English" is not saved without it.
        QTest::newRow("a language of another kind") << "{\"languages\": [\"English\", 4]}"
                                                    << "INVALID_FIELD";
        QTest::newRow("a number for the phone") << "{\"phone\": 12345}"
                                                << "INVALID_FIELD";
        QTest::newRow("not an object") << "[1, 2]"
                                       << "";
    }
    void theProfileRefusesWhatIsNotIts() {
        QFETCH(QString, body);
        QFETCH(QString, code);
        const Json before = stored(_ann);
        const Outcome o = me("PATCH", {}, Json::parse(body.toStdString()));
        QCOMPARE(o.status, 400);
        QVERIFY(!o.message.isEmpty());
        if (!code.isEmpty())
            QCOMPARE(o.code, code);
        // An unchanged version shows that the refused call wrote nothing, not even in part.
        QCOMPARE(stored(_ann)["version"], before["version"]);
    }

    void theSevenKeysAreSavedTrimmed() {
        // The last two keys belong to the administrators. Next to valid ones they are passed over
        // and the call succeeds, whereas legalName alone was refused above.
        const Outcome o = me("PATCH", {},
                             {{"phone", " +255 700 100 200 "},
                              {"regulatoryBody", "Medical Council"},
                              {"specialty", " Paediatrics"},
                              {"subspecialty", ""},
                              {"languages", {" English", "", "French "}},
                              {"qualifications", "MBChB"},
                              {"currentWorkplaces", "City Hospital"},
                              {"legalName", "Dr Not Ann"},
                              {"consultationFee", 1}});
        QCOMPARE(o.status, 200);
        const Json after = stored(_ann);
        QCOMPARE(after["phone"], "+255 700 100 200");
        QCOMPARE(after["specialty"], "Paediatrics");
        // An empty text clears the field to null instead of storing "".
        QVERIFY(after["subspecialty"].is_null());
        // The entries are trimmed and the blank one dropped: " English", "", "French " become two
        // languages.
        QCOMPARE(after["languages"], Json::array({"English", "French"}));
        QCOMPARE(after["currentWorkplaces"], "City Hospital");
        // The administrators' keys stay theirs.
        QCOMPARE(after["legalName"], "Dr Ann Ober");
        // Absent or null will both do; what matters is that the 1 was not saved.
        QVERIFY(!after.contains("consultationFee") || after["consultationFee"].is_null());
    }

    // Follows one upload from Ann's page to the administrators' queue, back to her own record and
    // down to the stored bytes.
    void aCredentialIsUploadedPendingAndReadBack() {
        const QByteArray scan = pdf("licence");
        const Outcome up = upload({{"credentialType", "PRACTISING_LICENCE"},
                                   {"credentialNumber", "PL-77"},
                                   {"expiryDate", "2030-01-31"}},
                                  PickedDoc{"licence.pdf", scan}, _annToken);
        QCOMPARE(up.status, 200); // the call's success (the service answers 201)
        QCOMPARE(up.body["verificationStatus"], "PENDING");
        // Sent as PRACTISING_LICENCE, but kept under the longer name, so code that reads it back
        // must expect that one.
        QCOMPARE(up.body["credentialType"], "ANNUAL_PRACTISING_LICENCE");
        QCOMPARE(up.body["practitionerId"], _ann.toStdString());
        const QString id = QString::fromStdString(up.body.value("id", ""));
        // It is in the administrators' review queue, and on the practitioner's own record.
        bool queued = false;
        const Json pending = _s.request("GET", "/api/network/credentials?status=PENDING");
        for (const Json& c : pending["data"])
            queued = queued || c.value("id", "") == id.toStdString();
        QVERIFY(queued);
        // Exactly one, as this is the first upload that succeeds for Ann.
        QCOMPARE(me("GET").body["credentials"].size(), 1u);

        QCOMPARE(download("/credentials/" + id + "/document"), scan);
        // Another practitioner reads nothing of it.
        QCOMPARE(me("GET", "/credentials/" + id + "/document", nullptr, _benToken).status, 404);
    }

    void uploadRefusals() {
        struct Case {
            const char* name;
            FormFields fields;
            std::optional<PickedDoc> doc;
            int status;
        };
        // Each case has one thing wrong and the rest valid, so the status can be traced to it. A
        // file of the wrong kind gets 415, the other mistakes 400.
        const std::vector<Case> cases = {
            {"unknown type", {{"credentialType", "DIPLOMA"}}, PickedDoc{"a.pdf", pdf()}, 400},
            {"no document", {{"credentialType", "OTHER"}}, std::nullopt, 400},
            {"a text file", {{"credentialType", "OTHER"}}, PickedDoc{"a.txt", "plain words"}, 415},
            {"unreadable expiry",
             {{"credentialType", "OTHER"}, {"expiryDate", "next year"}},
             PickedDoc{"a.pdf", pdf()},
             400},
        };
        // Counted here instead of written as a number, so the check holds however many credentials
        // Ann already has.
        const auto before = me("GET").body["credentials"].size();
        for (const auto& c : cases) {
            const Outcome o = upload(c.fields, c.doc, _annToken);
            // The case name is printed on failure, since the loop gives no other hint which case
            // it was.
            QVERIFY2(o.status == c.status && !o.message.isEmpty(), c.name);
        }
        QCOMPARE(me("GET").body["credentials"].size(), before);
    }

    // The order matters: the contract is tried unread, then read, then tried with incomplete
    // declarations, and at last accepted.
    void aContractIsViewedThenAccepted() {
        const QByteArray agreement = pdf("agreement");
        const QString c = sentContract(_ann, agreement);
        QCOMPARE(statusOf(c), std::string("SENT"));
        const Json both = {
            {"declarations", {{"readAndUnderstood", true}, {"authorisedToAccept", true}}}};
        // Unread, it cannot be accepted.
        const Outcome early = me("POST", "/contracts/" + c + "/accept", both);
        // Both declarations were given, so the 409 comes from the contract still being SENT.
        QCOMPARE(early.status, 409);
        QCOMPARE(statusOf(c), std::string("SENT"));
        // Another practitioner neither reads nor moves it.
        QCOMPARE(me("GET", "/contracts/" + c + "/document", nullptr, _benToken).status, 404);
        QCOMPARE(me("POST", "/contracts/" + c + "/accept", both, _benToken).status, 404);
        // Ben's failed attempt to read the document must not count as Ann having viewed it.
        QCOMPARE(statusOf(c), std::string("SENT"));

        // Fetching the document is itself what moves the contract from SENT to VIEWED; there is no
        // separate call for it.
        QCOMPARE(download("/contracts/" + c + "/document"), agreement);
        QCOMPARE(statusOf(c), std::string("VIEWED"));

        // Nothing at all, one declaration missing, "yes" as text instead of true, and a value that
        // is no object. The trailing underscore is needed because short is a C++ keyword.
        const std::vector<Json> short_ = {
            Json::object(),
            {{"declarations", {{"readAndUnderstood", true}}}},
            {{"declarations", {{"readAndUnderstood", true}, {"authorisedToAccept", "yes"}}}},
            {{"declarations", true}},
        };
        // The contract is VIEWED by now, so a 400 can only be about the declarations.
        for (const Json& body : short_) {
            const Outcome o = me("POST", "/contracts/" + c + "/accept", body);
            QCOMPARE(o.status, 400);
            QCOMPARE(o.code, QStringLiteral("DECLARATIONS_REQUIRED"));
        }
        QCOMPARE(statusOf(c), std::string("VIEWED"));

        const Outcome ok = me("POST", "/contracts/" + c + "/accept", both);
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.body["status"], "ACCEPTED");
        // The name recorded is "Doctor Tester", not the legal name "Dr Ann Ober" on the
        // practitioner's record.
        QCOMPARE(ok.body["acceptedByName"], "Doctor Tester");
        QCOMPARE(statusOf(c), std::string("ACCEPTED"));
        // Accepting is a single step: the same call repeated is refused and not quietly answered
        // with success.
        QCOMPARE(me("POST", "/contracts/" + c + "/accept", both).status, 409);
        // Ben's list holds none of Ann's.
        QCOMPARE(me("GET", "/contracts", nullptr, _benToken).body["data"].size(), 0u);
    }
};

// Runs without a display; the .moc include below is needed for the Q_OBJECT class in this .cpp.
QTEST_GUILESS_MAIN(TestNetworkMe)
#include "test_network_me.moc"
