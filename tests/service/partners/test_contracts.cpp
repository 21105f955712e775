// Practitioner contracts over HTTP as the roles concerned: a draft's refusals, sending with a
// document, the practitioner's view and acceptance (a test route stands for their side), a
// signed copy on paper, activation, termination, cancellation, the moves each status allows,
// the expiry on a moved clock, and the policy that makes an active contract a condition of
// the practitioner's eligibility.
#include "practitioner_calls.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace practitioner_calls;

namespace {

// Drives practitioner contracts through every status the service gives them, partly by the
// administrator's routes and partly by test routes that play the practitioner or move the clock.
// Small helpers wrap the shared calls, and inStatus chains them to bring a new contract to a
// wanted status. All slots share one session and run in the order they are declared, so the early
// ones can expect an empty list or a single terminated contract, and the last one can switch the
// policy on and off without touching the others.
std::string inDays(int days) {
    // The date alone, in UTC and written year-month-day, as the forms and bodies take it; 0 gives
    // today and 1 tomorrow.
    return QDateTime::currentDateTimeUtc().addDays(days).date().toString(Qt::ISODate).toStdString();
}

} // namespace

// Two practitioners are shared by the slots, and the contracts made for them stay on the service
// until the run ends. A check on the size of a list therefore has to allow for what earlier slots
// left behind.
class TestContracts : public QObject {
    Q_OBJECT

    ServiceSession _s;
    // _site and _doctor hold tokens of the two other roles, while _ann and _ben hold practitioner
    // ids used in paths.
    QString _site, _doctor, _ann, _ben;

    // Most calls leave the token out; _site or _doctor is given where the test is about another
    // role.
    Outcome call(const QString& method, const QString& path, const Json& body = nullptr,
                 const QString& token = {}) {
        return practitioner_calls::call(_s, method, path, body, token);
    }
    // A document of nullopt sends the fields without a file.
    Outcome form(const QString& path, const FormFields& fields, const std::optional<PickedDoc>& doc,
                 const QString& token = {}) {
        return practitioner_calls::form(_s, path, fields, doc, token);
    }
    // A PDF goes along unless the caller passes nullopt, so tests of other fields are not refused
    // for lack of a document.
    Outcome draft(const QString& who, const FormFields& fields = {},
                  std::optional<PickedDoc> doc = PickedDoc{"contract.pdf", pdf("main")},
                  QString token = {}) {
        // The screens always send the text fields (a form of nothing at all is unreadable).
        FormFields sent = fields;
        if (sent.isEmpty())
            sent.append({QStringLiteral("remunerationDetails"), QString()});
        return form("/api/network/practitioners/" + who + "/contracts", sent, doc, token);
    }
    // Empty if the answer's body has no id, as a refusal would leave it.
    QString id(const Outcome& o) { return QString::fromStdString(o.body.value("id", "")); }
    // The action is the last part of the path, and moves without details send an empty object.
    Outcome act(const QString& id, const char* action, const Json& body = Json::object(),
                QString token = {}) {
        return call("POST", "/api/network/contracts/" + id + "/" + action, body, token);
    }
    // Plays the practitioner for both view and accept. The name and address sent here are what the
    // accepted contract must show as acceptedByName and acceptedIp.
    Outcome side(const QString& id, const char* move) {
        return call("POST", "/api/test/network/contracts/" + id + "/" + move,
                    {{"name", "Dr Ann Ober"}, {"ip", "10.0.0.7"}});
    }
    Json listed(const QString& query = {}) {
        return _s.request("GET", "/api/network/contracts" + query)["data"]; // lists come wrapped
    }
    // Looks the contract up in the full list on every call, so it shows what the service holds now
    // and not an earlier answer. Null if the id is not listed.
    Json one(const QString& id) {
        for (const Json& c : listed())
            if (c.value("id", "") == id.toStdString())
                return c;
        return nullptr;
    }
    // Reads the practitioner afresh each time, as the status may change with the contract or the
    // policy alone.
    QString eligibility(const QString& who) {
        return QString::fromStdString(
            _s.request("GET", "/api/network/practitioners/" + who)["eligibility"]["status"]
                .get<std::string>());
    }
    // A contract moved to the status through the routes.
    QString inStatus(const std::string& status) {
        // Makes a new contract for Ann and stops as soon as the wanted status is reached. The
        // answers on the way are not checked, so the caller has to confirm the status.
        const QString c = id(draft(_ann));
        if (status == "DRAFT")
            return c;
        // Cancelled and signed contracts branch off straight from the draft; the others follow one
        // line from sent to terminated.
        if (status == "CANCELLED") {
            act(c, "cancel");
            return c;
        }
        if (status == "SIGNED") {
            form("/api/network/contracts/" + c + "/signed-document", {},
                 PickedDoc{"signed.pdf", pdf("signed")});
            return c;
        }
        act(c, "send");
        if (status == "SENT")
            return c;
        side(c, "view");
        if (status == "VIEWED")
            return c;
        side(c, "accept");
        if (status == "ACCEPTED")
            return c;
        act(c, "activate");
        if (status == "ACTIVE")
            return c;
        // Reached by every name not handled above, so a misspelt status also ends up here as a
        // terminated contract.
        act(c, "terminate", {{"terminationDate", inDays(1)}, {"reason", "Moved away"}});
        return c;
    }

private Q_SLOTS:
    void initTestCase() {
        // Must be in the environment before the session starts, because the test routes are needed
        // by most slots.
        qputenv("VELMORA_SERVICE_TEST_ROUTES", "1");
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        _site = _s.signIn(QStringLiteral("SITE_ADMIN"));
        _doctor = _s.signIn(QStringLiteral("DOCTOR"));
        _ann = practitioner(_s, "Dr Ann Ober", "ann@contracts.test");
        _ben = practitioner(_s, "Dr Ben Kato", "ben@contracts.test");
        // Every later path is built from these ids, so an empty one stops the run here.
        QVERIFY(!_ann.isEmpty() && !_ben.isEmpty());
    }

    void aDraftRefusesBadFormsAndOtherRoles() {
        struct Case {
            const char* name;
            FormFields fields;
        };
        // Each form has one fault and goes with the usual PDF, so the fault is what gets refused.
        // In the last, the end is one day before the start.
        const std::vector<Case> cases = {
            {"unknown type", {{"contractType", "HANDSHAKE"}}},
            {"unknown model", {{"remunerationModel", "BARTER"}}},
            {"unreadable date", {{"effectiveDate", "soon"}}},
            {"ends before it starts",
             {{"effectiveDate", "2027-01-02"}, {"expiryDate", "2027-01-01"}}},
        };
        for (const auto& c : cases) {
            const Outcome o = draft(_ann, c.fields);
            QVERIFY2(o.status == 400 && !o.message.isEmpty(), c.name);
        }
        // A file that is not a PDF is refused by its kind, with 415 and not the 400 of a bad
        // field.
        QCOMPARE(draft(_ann, {}, PickedDoc{"notes.txt", "plain words"}).status, 415);
        // The site administrator may not draft but may read the list, as the check further down
        // shows; the doctor may do neither.
        QCOMPARE(draft(_ann, {}, std::nullopt, _site).status, 403);
        QCOMPARE(draft(_ann, {}, std::nullopt, _doctor).status, 403);
        QCOMPARE(call("GET", "/api/network/contracts", nullptr, _doctor).status, 403);
        QCOMPARE(draft("no-such-practitioner").status, 404);
        QCOMPARE(call("GET", "/api/network/contracts?status=SOMETIME").status, 400);
        QCOMPARE(call("POST", "/api/network/contracts/no-such/send", Json::object()).status, 404);
        // Nothing refused above may have been stored. This holds only while no earlier slot makes
        // a contract.
        QCOMPARE(listed(), Json::array());
        QCOMPARE(call("GET", "/api/network/contracts", nullptr, _site).body["data"], Json::array());

        // Sent with no choices made, so the type, the model and the empty expiry that come back
        // are the service's own defaults.
        const Outcome ok = draft(_ben, {}, std::nullopt);
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.body["status"], "DRAFT");
        QCOMPARE(ok.body["contractType"], "INDEPENDENT_PRACTITIONER_AGREEMENT");
        QCOMPARE(ok.body["remunerationModel"], "PER_CONSULTATION");
        QCOMPARE(ok.body["expiryDate"], Json());
        QCOMPARE(ok.body["hasDocument"], false);
        QCOMPARE(ok.body["practitionerName"], "Dr Ben Kato");
        QVERIFY(ok.body.value("contractReference", "").starts_with("PC-"));
        // Without a document the practitioner would have nothing to read and accept.
        const Outcome send = act(id(ok), "send");
        QCOMPARE(send.status, 409);
        QCOMPARE(send.code, "DOCUMENT_REQUIRED");
        QCOMPARE(one(id(ok))["status"], "DRAFT");
        act(id(ok), "cancel");
    }

    void fromDraftToTerminated() {
        const QByteArray main = pdf("main");
        // The end is 400 days off, far enough for the display status to stay ACTIVE; with 20 days
        // left, a later slot gets EXPIRING.
        const Outcome made = draft(_ann,
                                   {{"contractType", "CONSULTANT_AGREEMENT"},
                                    {"remunerationModel", "SESSION_RATE"},
                                    {"remunerationDetails", "Per half day"},
                                    {"effectiveDate", QString::fromStdString(inDays(0))},
                                    {"expiryDate", QString::fromStdString(inDays(400))}},
                                   PickedDoc{"contract.pdf", main});
        const QString c = id(made);
        QCOMPARE(made.body["hasDocument"], true);
        // A draft can't skip the practitioner's acceptance; the code tells this refusal from
        // others.
        QCOMPARE(act(c, "activate").code, "INVALID_STATUS");
        QCOMPARE(side(c, "accept").status, 409); // not sent yet
        QCOMPARE(act(c, "send").body["status"], "SENT");
        QCOMPARE(side(c, "accept").status, 409); // not read yet
        QCOMPARE(side(c, "view").body["status"], "VIEWED");
        const Outcome accepted = side(c, "accept");
        QCOMPARE(accepted.body["status"], "ACCEPTED");
        QCOMPARE(accepted.body["acceptedByName"], "Dr Ann Ober");
        QCOMPARE(accepted.body["acceptedIp"], "10.0.0.7");
        // The acceptance is tied to the exact bytes uploaded: the expected value is the SHA-256 of
        // the same PDF in lower-case hex.
        QCOMPARE(accepted.body["acceptedDocumentSha256"],
                 QCryptographicHash::hash(main, QCryptographicHash::Sha256).toHex().toStdString());
        QVERIFY(!accepted.body.value("acceptedAt", "").empty());
        QCOMPARE(act(c, "activate").body["status"], "ACTIVE");
        QCOMPARE(one(c)["displayStatus"], "ACTIVE");

        // Kept to show that none of the refusals below leaves a trace.
        const Json before = one(c);
        // Each body has one fault. The first has a good date but a reason of only two letters
        // between blanks, the second has no date, the third an unreadable one, and the fourth a
        // number for a reason.
        for (const Json& body : {Json{{"terminationDate", inDays(5)}, {"reason", " ab "}},
                                 Json{{"reason", "Moved away"}},
                                 Json{{"terminationDate", "soon"}, {"reason", "Moved"}},
                                 Json{{"terminationDate", inDays(5)}, {"reason", 12}}}) {
            const Outcome o = act(c, "terminate", body);
            QVERIFY2(o.status == 400 && !o.message.isEmpty(), body.dump().c_str());
        }
        // The body is in order, so the refusal is for the role.
        QCOMPARE(act(c, "terminate", {{"terminationDate", inDays(5)}, {"reason", "Moved"}}, _site)
                     .status,
                 403);
        // Cancelling is for contracts not yet in force; an active one has to be terminated.
        QCOMPARE(act(c, "cancel").status, 409);
        // The history is part of the contract, so this also shows that no refused attempt was
        // entered in it.
        QCOMPARE(one(c), before);
        // The date is five days ahead, yet the status changes at once; the date is only recorded.
        const Outcome ended =
            act(c, "terminate", {{"terminationDate", inDays(5)}, {"reason", "Moved away"}});
        QCOMPARE(ended.body["status"], "TERMINATED");
        QCOMPARE(ended.body["terminationReason"], "Moved away");
        QCOMPARE(ended.body["terminationDate"], inDays(5));
        // A second termination would overwrite the reason and date of the first, so it is refused.
        QCOMPARE(act(c, "terminate", {{"terminationDate", inDays(5)}, {"reason", "Again"}}).status,
                 409);

        // Both views list it; the practitioner's own list is theirs alone.
        const Json mine =
            _s.request("GET", "/api/network/practitioners/" + _ann + "/contracts")["data"];
        QVERIFY(std::any_of(mine.begin(), mine.end(),
                            [&](const Json& x) { return x["id"] == c.toStdString(); }));
        const Json bens =
            _s.request("GET", "/api/network/practitioners/" + _ben + "/contracts")["data"];
        QVERIFY(std::none_of(bens.begin(), bens.end(),
                             [&](const Json& x) { return x["id"] == c.toStdString(); }));
        // Exactly one only because this runs before the slots that terminate further contracts.
        QCOMPARE(listed("?status=TERMINATED").size(), 1u);
        QCOMPARE(call("GET", "/api/network/practitioners/nobody/contracts").status, 404);

        auto api = _s.api(_s.adminToken);
        // The download must give back the upload byte for byte.
        const QByteArray bytes =
            blockOn(api->sendBytes("/api/network/contracts/" + c + "/document"));
        QCOMPARE(bytes, main);
    }

    void aSignedCopyStandsForTheAcceptance() {
        const QString c = id(draft(_ann));
        const QByteArray paper = pdf("paper");
        // Uploaded on a plain draft: a signature on paper needs no sending, viewing or accepting.
        const Outcome up = form("/api/network/contracts/" + c + "/signed-document", {},
                                PickedDoc{"signed.pdf", paper});
        QCOMPARE(up.body["status"], "SIGNED");
        QCOMPARE(up.body["hasSignedDocument"], true);
        auto api = _s.api(_s.adminToken);
        // The draft was made with another PDF, so this shows that the signed copy takes its place
        // at the same address.
        QCOMPARE(blockOn(api->sendBytes("/api/network/contracts/" + c + "/document")), paper);
        // The refused upload leaves the contract SIGNED, as the activation that follows needs.
        QCOMPARE(form("/api/network/contracts/" + c + "/signed-document", {}, std::nullopt).status,
                 400);
        QCOMPARE(act(c, "activate").body["status"], "ACTIVE");
        // Once the contract is active its signed copy can't be exchanged.
        const Outcome late = form("/api/network/contracts/" + c + "/signed-document", {},
                                  PickedDoc{"signed.pdf", paper});
        QCOMPARE(late.status, 409);
        act(c, "terminate", {{"terminationDate", inDays(0)}, {"reason", "Test over"}});
    }

    void eachStatusAllowsItsMoves() {
        // The moves: send, activate, terminate, cancel; true where the status allows it.
        struct Case {
            const char* status;
            bool send, activate, terminate, cancel;
        };
        // Seven statuses with four moves each make 28 cases, of which 7 are allowed. A draft has
        // no row; its moves are tried in the slots above.
        const std::vector<Case> cases = {
            {"SENT", false, false, false, true},      {"VIEWED", false, false, false, true},
            {"ACCEPTED", false, true, false, true},   {"SIGNED", false, true, false, true},
            {"ACTIVE", false, false, true, false},    {"TERMINATED", false, false, false, false},
            {"CANCELLED", false, false, false, false}};
        // Sent with every move, so that a refused termination is due to the status and not to a
        // missing date or reason.
        const Json end = {{"terminationDate", inDays(1)}, {"reason", "Table case"}};
        for (const auto& c : cases) {
            const QList<QPair<const char*, bool>> moves = {{"send", c.send},
                                                           {"activate", c.activate},
                                                           {"terminate", c.terminate},
                                                           {"cancel", c.cancel}};
            for (const auto& [move, allowed] : moves) {
                // A new contract for each move, since an allowed move would change the status for
                // the next one.
                const QString contract = inStatus(c.status);
                // Confirms that inStatus got there, as it doesn't check its own steps.
                QCOMPARE(one(contract)["status"], c.status);
                const Outcome o = act(contract, move, end);
                const QByteArray what = QByteArray(c.status) + " " + move;
                // Fails both when an allowed move is refused and when a forbidden one goes
                // through.
                QVERIFY2((o.status == 200) == allowed, what.constData());
                if (!allowed) {
                    QVERIFY2(o.status == 409 && !o.message.isEmpty(), what.constData());
                    // A refused move must leave the status as it was.
                    QCOMPARE(one(contract)["status"], c.status);
                }
            }
        }
    }

    void theClockExpiresAnActiveContract() {
        const Outcome made = draft(_ben, {{"expiryDate", QString::fromStdString(inDays(20))}});
        const QString c = id(made);
        act(c, "send");
        side(c, "view");
        // Called directly because the side helper would accept in Ann's name.
        call("POST", "/api/test/network/contracts/" + c + "/accept", {{"name", "Dr Ben Kato"}});
        QCOMPARE(act(c, "activate").body["status"], "ACTIVE");
        // Nearness to the end shows only in the display status; the stored status stays ACTIVE,
        // and the list's filter goes by the former.
        QCOMPARE(one(c)["displayStatus"], "EXPIRING");
        QCOMPARE(one(c)["status"], "ACTIVE");
        QCOMPARE(listed("?status=EXPIRING").size(), 1u);
        // 24 times 21 is 504 hours, which puts the clock 21 days ahead and one day past the end
        // set above.
        call("POST", "/api/test/partners/clock", {{"hours", 24 * 21}});
        // Read while the clock is ahead and checked only after it is set back. A failed check
        // leaves the slot at once, and the moved clock would then spoil the next one.
        const Json swept = one(c);
        call("POST", "/api/test/partners/clock", {{"hours", 0}});
        QCOMPARE(swept["status"], "EXPIRED");
        QCOMPARE(swept["displayStatus"], "EXPIRED");
        QCOMPARE(swept["history"].back()["eventType"], "EXPIRED");
        // The clock is back to normal here, so the 409 shows that the expiry was stored and
        // doesn't undo itself.
        QCOMPARE(
            act(c, "terminate", {{"terminationDate", inDays(1)}, {"reason", "Too late"}}).status,
            409);
    }

    void thePolicyMakesAnActiveContractACondition() {
        // A new practitioner without a contract, because Ann still has active ones from the table
        // of moves.
        const QString cara = practitioner(_s, "Dr Cara Lule", "cara@contracts.test");
        credential(_s, cara, "PROFESSIONAL_REGISTRATION", "2099-12-31");
        credential(_s, cara, "ANNUAL_PRACTISING_LICENCE", "2099-12-31");
        // With valid credentials and the policy off, no contract is needed. This is the starting
        // point for the changes below.
        QCOMPARE(eligibility(cara), "ELIGIBLE");
        QCOMPARE(call("PUT", "/api/network/policy", {{"contractRequired", true}}, _site).status,
                 403);
        QCOMPARE(call("PUT", "/api/network/policy", {{"contractRequired", "yes"}}).status, 400);
        // Neither the wrong role nor a text in place of true or false has changed the policy.
        QCOMPARE(call("GET", "/api/network/policy").body["contractRequired"], false);
        QCOMPARE(call("PUT", "/api/network/policy", {{"contractRequired", true}})
                     .body["contractRequired"],
                 true);
        // Nothing about the practitioner has changed since she was eligible; the policy alone
        // turns the result.
        const Json detail = _s.request("GET", "/api/network/practitioners/" + cara);
        QCOMPARE(detail["eligibility"]["status"], "INELIGIBLE");
        QCOMPARE(detail["eligibility"]["reasons"].back()["code"], "NO_ACTIVE_CONTRACT");
        // Takes her through the steps before activation, so that ACTIVATE is refused for her
        // eligibility and not for a skipped step.
        for (const char* a : {"SUBMIT", "START_REVIEW", "VERIFY"})
            call("POST", "/api/network/practitioners/" + cara + "/transition", {{"action", a}});
        QCOMPARE(call("POST", "/api/network/practitioners/" + cara + "/transition",
                      {{"action", "ACTIVATE"}})
                     .code,
                 "NOT_ELIGIBLE");

        const QString c = id(draft(cara));
        // The signed copy is the shortest way to an active contract, with no practitioner's side
        // to play.
        form("/api/network/contracts/" + c + "/signed-document", {},
             PickedDoc{"signed.pdf", pdf("signed")});
        act(c, "activate");
        QCOMPARE(eligibility(cara), "ELIGIBLE");
        act(c, "terminate", {{"terminationDate", inDays(0)}, {"reason", "Policy test"}});
        // Ending the contract takes the eligibility away at once, without another change to her
        // record.
        QCOMPARE(eligibility(cara), "INELIGIBLE");
        // With the policy off she is eligible again although her contract stays terminated.
        call("PUT", "/api/network/policy", {{"contractRequired", false}});
        QCOMPARE(eligibility(cara), "ELIGIBLE");
    }
};

QTEST_GUILESS_MAIN(TestContracts)
#include "test_contracts.moc"
