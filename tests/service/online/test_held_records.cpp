// Records a sync run holds back online, and their review over HTTP: a visit waiting for its
// patient then ready, look-alike patients, a change to a copy written online meanwhile,
// filters, decisions with their versions and reasons.
#include "signin_harness.h"

#include <QtTest>

using namespace signin;

namespace {
// The first administrator is created with this password and initTestCase unlocks the review with
// it again, so both places must use one value.
const std::string kPassword = "Correct-Horse-42";
} // namespace

// Qt Test runs the private slots in the order they are declared, and here they share one service
// with its data. Later slots read the rows earlier ones left: the reject slot takes a look-alike,
// and the filters need a conflict, a visit and a rejected patient. Moving a slot, or running one
// by name alone, takes away the rows it counts on.
class TestHeldRecords : public QObject {
    Q_OBJECT

    Service service{{"VELMORA_SERVICE_TEST_ROUTES=1"}};
    // Filled by initTestCase: the token goes with the administrator's calls, the site id is needed
    // to sign staff in, and the organisation id goes into the seeded copy.
    std::string admin, siteId, org;
    // This is Ann Ade, whom the look-alike rows are measured against and whose record later runs
    // into a conflict.
    std::string annId; // online from the start

    // Takes no body; the reply counts what went online as "sent" and "conflicts". Held records are
    // looked up separately through heldFor.
    Reply sync() { return service.call("POST", "/api/desktop/sync/run", std::nullopt, admin); }
    // The query is appended as it stands, so it must bring its own leading "?".
    Json records(const std::string& query = {}) {
        return service.get("/api/desktop/review/records" + query, admin).body["records"];
    }
    // Takes the id of the patient or visit, not that of the held row. The list translates one into
    // the other, then the whole record is fetched, since history and changes are read from there.
    // A null Json means nothing is held for that id, which the look-alike slot relies on.
    Json heldFor(const std::string& recordId) {
        const Json all = records();
        for (const auto& r : all)
            if (r["recordId"] == recordId)
                return service
                    .get("/api/desktop/review/records/" + r["id"].get<std::string>(), admin)
                    .body;
        return Json();
    }
    // Takes just the row's id from held. The caller puts expectedVersion in the body itself, so
    // that a test can pair a current row with an outdated version.
    Reply act(const Json& held, const std::string& action, Json body) {
        return service.post("/api/desktop/review/records/" + held["id"].get<std::string>() + "/" +
                                action,
                            body, admin);
    }
    std::string patient(const Json& fields) {
        return service.post("/api/patients", fields, admin).text("id");
    }
    // Switches the sending of one kind of record on or off. By default a failing QCOMPARE in a
    // helper marks the test failed but returns from the helper alone, so the calling slot runs on.
    // The setting outlasts the slot that made it.
    void share(const char* entity, bool on) {
        QCOMPARE(service
                     .call("PUT", std::string("/api/desktop/sync/settings/") + entity,
                           Json{{"enabled", on}, {"includeSensitive", false}}, admin)
                     .status,
                 200);
    }

private Q_SLOTS:
    void initTestCase() {
        const FirstAdmin first = startAsFirstAdmin(service, kPassword);
        QVERIFY(!first.token.empty());
        admin = first.token;
        siteId = first.siteId;
        org = organizationOf(service);
        // The review is unlocked before the first read of its records, and the slots up to the
        // last one go on using this session.
        QCOMPARE(service.post("/api/desktop/review/unlock", {{"password", kPassword}}, admin)
                     .body["unlocked"],
                 true);
        // The hyphen, space and capitals in the national id are deliberate test data: a later row
        // enters the same id as "na12345" and must still match.
        annId = patient({{"firstName", "Ann"},
                         {"lastName", "Ade"},
                         {"gender", "FEMALE"},
                         {"dateOfBirth", "1990-04-02"},
                         {"nationalId", "NA-123 45"}});
        // Ann is the one record there is to send. Starting from an empty held list lets the next
        // slot count its rows exactly.
        QCOMPARE(sync().body["sent"], 1);
        QVERIFY(records().empty());
    }

    // Follows one held visit through MISSING_DEPENDENCY, READY and APPLIED, trying at each stage a
    // decision that has to be refused.
    void visitWaitsForItsPatientThenIsApplied() {
        // With patients switched off Bob stays on this computer, so his visit points to a patient
        // that the online side does not have.
        share("patients", false);
        const std::string bob = patient({{"firstName", "Bob"}, {"lastName", "Bee"}});
        const std::string visit =
            service.post("/api/visits", {{"patientId", bob}}, admin).text("id");
        QVERIFY(!visit.empty());
        // Neither Bob nor the visit is counted: he is not shared, and the visit is held.
        QCOMPARE(sync().body["sent"], 0);
        Json held = heldFor(visit);
        QCOMPARE(held["status"], "MISSING_DEPENDENCY");
        QCOMPARE(held["entity"], "visits");
        QVERIFY(held["reason"].get<std::string>().find("patient") != std::string::npos);
        QCOMPARE(held["canApply"], false);
        QVERIFY(held["changes"].empty()); // nothing online to compare with
        // fieldsSent holds field names, and the link that makes the visit wait must be among them.
        QVERIFY(std::find(held["fieldsSent"].begin(), held["fieldsSent"].end(), "patientId") !=
                held["fieldsSent"].end());
        // Not applicable while it waits; nothing is sent again until it changes here.
        Reply early = act(held, "merge", {{"expectedVersion", held["version"]}});
        // The version sent was the current one, so the refusal comes from the missing patient, not
        // from a version check.
        QCOMPARE(early.status, 409);
        QCOMPARE(early.code(), std::string("CANNOT_APPLY"));
        // A second run with nothing changed neither sends the visit nor adds another row for it.
        QCOMPARE(sync().body["sent"], 0);
        QCOMPARE(records().size(), 1u);

        share("patients", true);
        // The count stays at one because the visit does not follow Bob by itself. It turns READY
        // and waits for somebody to merge it.
        QCOMPARE(sync().body["sent"], 1); // the patient
        const Json ready = heldFor(visit);
        QCOMPARE(ready["status"], "READY");
        QCOMPARE(ready["canApply"], true);
        // The move to READY raises the version, so whoever still looks at the waiting row holds an
        // outdated number.
        QVERIFY(ready["version"].get<long long>() > held["version"].get<long long>());

        // Current row, old version: the merge must be refused and leave the status as it was, or a
        // decision could rest on a state the reviewer had not seen.
        Reply stale = act(ready, "merge", {{"expectedVersion", held["version"]}});
        QCOMPARE(stale.status, 409);
        QCOMPARE(heldFor(visit)["status"], "READY");
        Reply merged = act(ready, "merge", {{"expectedVersion", ready["version"]}});
        QCOMPARE(merged.status, 200);
        QCOMPARE(merged.body["status"], "APPLIED");
        const Json after = heldFor(visit);
        QCOMPARE(after["status"], "APPLIED");
        // One entry after three merge calls: the two refused ones left no trace, in the history or
        // in attempts.
        QCOMPARE(after["history"].size(), 1u);
        QCOMPARE(after["history"][0]["action"], "DESKTOP_SYNC_MERGE");
        QCOMPARE(after["attempts"], 1);
        Reply twice =
            act(after, "reject", {{"expectedVersion", after["version"]}, {"reason", "x"}});
        // The reject carried the current version and a reason, so the 409 is due to the row being
        // APPLIED already.
        QCOMPARE(twice.status, 409);
        // The visit is online now: a later change of it goes straight through.
        QCOMPARE(service
                     .call("PATCH", "/api/visits/" + visit + "/status",
                           Json{{"status", "IN_CONSULT"}}, admin)
                     .status,
                 200);
        const Json sent = sync().body;
        // No conflict here shows that the merged visit counts as the online copy that later
        // changes build on.
        QCOMPARE(sent["sent"], 1);
        QCOMPARE(sent["conflicts"], 0);
    }

    // Held records name who made them; one that later goes online with a sync of its own is
    // closed, not left to be applied over the newer copy.
    void aHeldRecordThatWentOnlineByItselfIsClosed() {
        // Sets up the same wait as for Bob, since the previous slot left patients switched on.
        share("patients", false);
        const std::string cara = patient({{"firstName", "Cara"}, {"lastName", "Cole"}});
        const std::string visit =
            service.post("/api/visits", {{"patientId", cara}}, admin).text("id");
        QCOMPARE(sync().body["sent"], 0);
        const Json held = heldFor(visit);
        QCOMPARE(held["status"], "MISSING_DEPENDENCY");
        // The type is tested before get, which would throw on a null author; the dump shows the
        // whole record if the check fails.
        QVERIFY2(held["author"].is_string() && !held["author"].get<std::string>().empty(),
                 held.dump().c_str());
        share("patients", true);
        // Cara goes online in this run, which makes her visit READY without applying it.
        sync();
        QCOMPARE(heldFor(visit)["status"], "READY");
        // Changing the visit while its row is READY gives the next sync a newer copy to send
        // directly, past the review.
        QCOMPARE(service
                     .call("PATCH", "/api/visits/" + visit + "/status",
                           Json{{"status", "IN_CONSULT"}}, admin)
                     .status,
                 200);
        // The one record sent is the visit itself. Its row has to close now, because a merge
        // afterwards would put the older held copy over the newer one.
        QCOMPARE(sync().body["sent"], 1);
        const Json closed = heldFor(visit);
        QCOMPARE(closed["status"], "APPLIED");
        QCOMPARE(closed["canApply"], false);
        // The row ends as APPLIED just as after a merge, so the last history entry is what tells
        // the two ways apart.
        QCOMPARE(closed["history"].back()["action"], "SYNCED_ONLINE");
        // Even with the current version a closed row takes no merge.
        Reply late = act(closed, "merge", {{"expectedVersion", closed["version"]}});
        QCOMPARE(late.status, 409);
    }

    // The rows are compared with Ann Ade, FEMALE, born 1990-04-02, national id "NA-123 45"; all of
    // them use the last name Ade. An empty nationalId means the field is left out.
    void lookAlikePatientsAreHeld_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("gender");
        QTest::addColumn<QString>("born");
        QTest::addColumn<QString>("nationalId");
        QTest::addColumn<bool>("held");
        // Name, sex and birth date all differ, so the national id decides alone: "na12345" equals
        // "NA-123 45" once case, hyphen and space are disregarded.
        QTest::newRow("same national id, other name") << "Zed"
                                                      << "MALE"
                                                      << "1970-01-01"
                                                      << "na12345" << true;
        // Without a national id, name, sex and birth date decide together. "  ann " has to match
        // "Ann" in spite of the spaces and the small letter.
        QTest::newRow("same name, sex and birth date") << "  ann "
                                                       << "FEMALE"
                                                       << "1990-04-02"
                                                       << "" << true;
        // One day's difference in the birth date is enough to let the patient through.
        QTest::newRow("same name, other birth date") << "Ann"
                                                     << "FEMALE"
                                                     << "1990-04-03"
                                                     << "" << false;
        QTest::newRow("same name and birth date, other sex") << "Ann"
                                                             << "MALE"
                                                             << "1990-04-02"
                                                             << "" << false;
    }
    // Runs once for each data row on the same service, so patients from earlier rows are still
    // there when the next is added.
    void lookAlikePatientsAreHeld() {
        QFETCH(QString, first);
        QFETCH(QString, gender);
        QFETCH(QString, born);
        QFETCH(QString, nationalId);
        QFETCH(bool, held);
        Json fields = {{"firstName", first.toStdString()},
                       {"lastName", "Ade"},
                       {"gender", gender.toStdString()},
                       {"dateOfBirth", born.toStdString()}};
        // Left out when empty, so that those rows test the match by name, sex and birth date.
        if (!nationalId.isEmpty())
            fields["nationalId"] = nationalId.toStdString();
        const std::string id = patient(fields);
        // Relies on patients still being shared from the slot before; otherwise the new patient
        // would not be up for sending at all.
        sync();
        const Json h = heldFor(id);
        QCOMPARE(!h.is_null(), held);
        if (held) {
            QCOMPARE(h["status"], "DUPLICATE_SUSPECTED");
            QCOMPARE(h["canApply"], false);
        }
    }

    void rejectAndDeferNeedAReason() {
        // Takes whichever look-alike is listed first. The rows above leave two of them, so one
        // stays undecided after this slot.
        const Json dup = records("?status=DUPLICATE_SUSPECTED")[0];
        const Json h =
            service.get("/api/desktop/review/records/" + dup["id"].get<std::string>(), admin).body;
        const Json v = h["version"];
        // In order: no version, no reason, a blank reason, one character over the 500 accepted
        // further down, a reason that is a number, and a version that is text.
        for (const Json& body : {Json::object(), Json{{"expectedVersion", v}},
                                 Json{{"expectedVersion", v}, {"reason", "  "}},
                                 Json{{"expectedVersion", v}, {"reason", std::string(501, 'r')}},
                                 Json{{"expectedVersion", v}, {"reason", 5}},
                                 Json{{"expectedVersion", "one"}, {"reason", "x"}}}) {
            Reply r = act(h, "reject", body);
            QCOMPARE(r.status, 400);
            QVERIFY(!r.message().empty());
        }
        // An action the service does not know and a record id it does not know get the same 404.
        QCOMPARE(act(h, "approve", {{"expectedVersion", v}}).status, 404);
        QCOMPARE(service
                     .post("/api/desktop/review/records/nothing/defer",
                           {{"expectedVersion", 1}, {"reason", "x"}}, admin)
                     .status,
                 404);
        // Refused calls must not raise the version, or they would spoil the decision of someone
        // who has the record open.
        QCOMPARE(heldFor(h["recordId"].get<std::string>())["version"], v); // unchanged

        // A valid deferral uses up version v, so the reject that follows with the same v gets
        // VERSION_CHANGED.
        Reply deferred = act(h, "defer", {{"expectedVersion", v}, {"reason", "Ask the family"}});
        QCOMPARE(deferred.status, 200);
        QCOMPARE(deferred.body["status"], "DEFERRED");
        QCOMPARE(act(h, "reject", {{"expectedVersion", v}, {"reason", "stale"}}).code(),
                 std::string("VERSION_CHANGED"));
        const Json now = heldFor(h["recordId"].get<std::string>());
        // The deferral is the one attempt counted; the refused calls before and after it are not.
        QCOMPARE(now["attempts"], 1);
        QCOMPARE(now["history"][0]["reason"], "Ask the family");
        // A deferred record can still be rejected, and a reason of exactly 500 characters passes.
        // The REJECTED patient left here is the one the "both" filter looks for.
        Reply rejected =
            act(now, "reject",
                {{"expectedVersion", now["version"]}, {"reason", std::string(500, 'r')}});
        QCOMPARE(rejected.status, 200);
        QCOMPARE(heldFor(h["recordId"].get<std::string>())["status"], "REJECTED");
    }

    void aChangeToACopyWrittenOnlineMeanwhile() {
        // The seed uses Ann's own id and organisation, so it stands for a new online copy of her
        // and not for a second patient.
        service.writeSeed(
            {{"records",
              {{{"organizationId", org},
                {"entity", "patients"},
                {"id", annId},
                {"body", {{"id", annId}, {"firstName", "Anne"}, {"lastName", "Ade"}}}}}}});
        service.get("/api/desktop/sync/status", admin);
        // Both copies have now moved away from "Ann": online she is "Anne", here "Annie".
        QCOMPARE(
            service.call("PATCH", "/api/patients/" + annId, Json{{"firstName", "Annie"}}, admin)
                .status,
            200);
        QCOMPARE(sync().body["conflicts"], 1);
        const Json h = heldFor(annId);
        QCOMPARE(h["status"], "CONFLICT");
        QCOMPARE(h["canApply"], false);
        // Without this flag the loop would pass silently if firstName were not among the changes.
        bool named = false;
        for (const auto& c : h["changes"])
            if (c["field"] == "firstName") {
                named = true;
                // The change is shown against the present online value, not against the "Ann" both
                // sides began with.
                QCOMPARE(c["from"], "Anne");
                QCOMPARE(c["to"], "Annie");
            }
        QVERIFY(named);
    }

    // An empty entity or status means that the column is not checked. The rows exist thanks to
    // earlier slots: Ann's conflict, the visits of Bob and Cara, and the rejected look-alike.
    void filters_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("status");
        QTest::newRow("by status") << "?status=CONFLICT"
                                   << ""
                                   << "CONFLICT";
        QTest::newRow("by kind") << "?entity=visits"
                                 << "visits"
                                 << "";
        QTest::newRow("both") << "?entity=patients&status=REJECTED"
                              << "patients"
                              << "REJECTED";
    }
    void filters() {
        QFETCH(QString, query);
        QFETCH(QString, entity);
        QFETCH(QString, status);
        const Json list = records(query.toStdString());
        // An empty list would pass the loop below without checking anything.
        QVERIFY(!list.empty());
        for (const auto& r : list) {
            if (!entity.isEmpty())
                QCOMPARE(r["entity"], entity.toStdString());
            if (!status.isEmpty())
                QCOMPARE(r["status"], status.toStdString());
        }
    }

    void dateFilters() {
        const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
        const std::size_t all = records().size();
        // All rows were made during this run, so a range that starts and ends today must return
        // them all, which it does only if both ends are included.
        QCOMPARE(records("?from=" + today + "&to=" + today).size(), all);
        QCOMPARE(records("?from=2024-01-01&to=2024-01-02").size(), 0u);
        QCOMPARE(records("?from=2024-01-01").size(), all);
        // A word and a thirteenth month must be refused, not dropped as if no filter had been
        // given.
        for (const char* bad : {"?from=yesterday", "?to=2024-13-01"})
            QCOMPARE(service.get(std::string("/api/desktop/review/records") + bad, admin).status,
                     400);
        // Newest first.
        const Json list = records();
        // Starting at 1 keeps i - 1 in range, and an empty list skips the loop. Equal times are
        // allowed, as rows from one run may share one.
        for (std::size_t i = 1; i < list.size(); ++i)
            QVERIFY(list[i - 1]["submittedAt"].get<std::string>() >=
                    list[i]["submittedAt"].get<std::string>());
    }

    // Rows are kept apart from the records they stand for: after holds, a deferral, a record
    // made ready, applied and rejected, each row says what its record says.
    void listRowsAgreeWithTheirRecords() {
        const Json list = records();
        // Two visits, two look-alikes and Ann's conflict make five rows by now.
        QVERIFY(list.size() >= 4);
        for (const auto& row : list) {
            // A field added to or taken from the list rows has to change this number as well.
            QCOMPARE(row.size(), 11u);
            const Json whole =
                service.get("/api/desktop/review/records/" + row["id"].get<std::string>(), admin)
                    .body;
            // Goes through the row's keys, not the record's, because the whole record also carries
            // history and changes.
            for (auto it = row.begin(); it != row.end(); ++it)
                QVERIFY2(whole[it.key()] == it.value(), (it.key() + " of " + row.dump()).c_str());
            QCOMPARE(row["attempts"], whole["history"].size());
        }
    }

    // Last: each unlock here takes the computer's one session from the administrator.
    void rolesSeeTheKindsTheirSectionsShow() {
        // The administrator has to find the id first: the roles below do not get visits listed,
        // and their unlock ends the administrator's session.
        std::string visitHeld;
        for (const auto& r : records())
            if (r["entity"] == "visits")
                visitHeld = r["id"].get<std::string>();
        QVERIFY(!visitHeld.empty());
        // patients tells whether the role is expected to see held patients; visits must stay
        // hidden from both roles.
        struct Case {
            const char *email, *role;
            bool patients;
        };
        for (const Case& c : {Case{"acc@clinic.local", "ACCOUNTANT", true},
                              Case{"cook@clinic.local", "KITCHEN_STAFF", false}}) {
            const std::string token = signInStaff(service, admin, siteId, c.email, c.role);
            QVERIFY(!token.empty());
            QCOMPARE(
                service.post("/api/desktop/review/unlock", {{"password", "Own-pass-123"}}, token)
                    .status,
                200);
            // The list answers 200 for both roles and just leaves out kinds they may not see.
            Reply mine = service.get("/api/desktop/review/records", token);
            QCOMPARE(mine.status, 200);
            bool sawPatient = false;
            for (const auto& r : mine.body["records"]) {
                QVERIFY(r["entity"] != "visits");
                sawPatient = sawPatient || r["entity"] == "patients";
            }
            QCOMPARE(sawPatient, c.patients);
            // This is the answer an unknown id gets, so it does not reveal that the visit is held.
            QCOMPARE(service.get("/api/desktop/review/records/" + visitHeld, token).status, 404);
            QCOMPARE(service
                         .post("/api/desktop/review/records/" + visitHeld + "/defer",
                               {{"expectedVersion", 1}, {"reason", "not mine"}}, token)
                         .status,
                     404);
        }
    }
};

// Supplies main with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestHeldRecords)
#include "test_held_records.moc"
