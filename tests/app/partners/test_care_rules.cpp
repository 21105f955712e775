// The care tabs' rules: the responsibility list's query, short times, the warning line, the
// card's and the dialog's sentences, the history line, when a handover is offered, the doctor
// choices, the continuity request's path, the transfer body and its type, section captions, and
// the AI advisory's tiles, provider line and table rows.
#include "kit/web_kit.h"
#include "screens/partners/ai_advisory_tab.h"
#include "screens/partners/continuity_tab.h"
#include "screens/partners/responsibility_tab.h"

#include <QtTest>

using namespace partners;

// Feeds literal values to the pure functions behind the three care tabs and compares what comes
// back, with no tab, service or network involved. Most slots walk a table of cases, and as the
// fixture holds no data each slot stands alone. The JSON is sparse or oddly typed on purpose
// (null, a missing key, a count held as text), because the functions must give a sensible sentence
// for each. Where an expected string is built with jd, the check covers the words around the date
// and not the date's own format.
class TestCareRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty part leaves out its whole key, and the rest keep the order page, limit, bucket,
    // type, q. The search is trimmed first, so three spaces count as no search, and " Ann & Co "
    // becomes Ann%20%26%20Co: the ampersand has to be encoded or it would begin another parameter.
    void responsibilityQueryParts() {
        struct Case {
            int page;
            QString bucket, type, search, query;
        };
        const QList<Case> cases = {
            {1, {}, {}, {}, QStringLiteral("page=1&limit=25")},
            {3,
             QStringLiteral("OVERDUE"),
             {},
             {},
             QStringLiteral("page=3&limit=25&bucket=OVERDUE")},
            {1,
             {},
             QStringLiteral("FOLLOW_UP"),
             QStringLiteral("   "),
             QStringLiteral("page=1&limit=25&type=FOLLOW_UP")},
            {2, QStringLiteral("ACTIVE"), QStringLiteral("PROCEDURE"), QStringLiteral(" Ann & Co "),
             QStringLiteral("page=2&limit=25&bucket=ACTIVE&type=PROCEDURE&q=Ann%20%26%20Co")},
        };
        for (const Case& c : cases)
            QCOMPARE(responsibilityQuery(c.page, c.bucket, c.type, c.search), c.query);
    }

    // A timestamp is cut to the minute with no shift of zone, so 09:05:44.120Z reads 09:05 on any
    // machine. A bare date and text that is no time at all, such as "soon", come back unchanged.
    void shortTimes() {
        const QList<QPair<Json, QString>> cases = {
            {Json(nullptr), QStringLiteral("—")},
            {Json("2026-03-01T09:05:44.120Z"), QStringLiteral("2026-03-01 09:05")},
            {Json("2026-03-01"), QStringLiteral("2026-03-01")},
            {Json("soon"), QStringLiteral("soon")},
        };
        for (const auto& [value, text] : cases)
            QCOMPARE(shortTime(value), text);
        // A missing key read through jv has to end in the same dash as an explicit null.
        QCOMPARE(shortTime(jv(Json::object(), "dueAt")), QStringLiteral("—"));
    }

    // A count that is zero or absent adds no sentence, and with neither the line is empty. Counts
    // may arrive as text or as a double: "3" prints 3 and 1.0 prints 1. The first sentence ends in
    // a space that parts it from the second, and it keeps that space when it stands alone.
    void warningLine() {
        const QList<QPair<Json, QString>> cases = {
            {Json::object(), QString()},
            {{{"staleHandovers", 0}, {"actionRequired", 0}}, QString()},
            {{{"staleHandovers", 2}}, QStringLiteral("2 handover(s) waiting a long time. ")},
            {{{"actionRequired", "3"}},
             QStringLiteral("3 need action because care already has no holder.")},
            {{{"staleHandovers", 1.0}, {"actionRequired", 4}},
             QStringLiteral("1 handover(s) waiting a long time. 4 need action because care already "
                            "has no holder.")},
        };
        for (const auto& [summary, line] : cases)
            QCOMPARE(responsibilityWarning(summary), line);
    }

    void recordSentences() {
        // Only the holder's name is present, so the card line must skip location and reference
        // without leaving empty separators, while a missing due date still shows as a dash.
        const Json plain = {{"holder", {{"name", "Dr Amina"}}}};
        QCOMPARE(holderLine(plain), QStringLiteral("Dr Amina · due —"));
        const Json full = {{"holder", {{"name", "Dr Amina"}, {"location", "Ward 3"}}},
                           {"reference", "NR-1"},
                           {"dueAt", "2026-03-01T09:00:00Z"}};
        QCOMPARE(holderLine(full),
                 QStringLiteral("Dr Amina · Ward 3 · NR-1 · due 2026-03-01 09:00"));
        QCOMPARE(holderSentence(plain), QStringLiteral("Held by Dr Amina."));
        // The sentence depends on which other party the record names: handoverTo adds where care
        // is moving, and referredBy replaces the wording altogether.
        QCOMPARE(holderSentence(
                     {{"holder", {{"name", "Dr Amina"}}}, {"handoverTo", {{"name", "Dr Ben"}}}}),
                 QStringLiteral("Held by Dr Amina, moving to Dr Ben."));
        QCOMPARE(holderSentence(
                     {{"holder", {{"name", "Dr Ben"}}}, {"referredBy", {{"name", "Dr Amina"}}}}),
                 QStringLiteral("Referred by Dr Amina. Current coordinator: Dr Ben."));
        // With no time the line opens with the placeholder dash, and the fixed separator follows,
        // which is why two dashes stand together. An absent holder or reason takes its brackets or
        // colon with it.
        QCOMPARE(historyLine({{"label", "Recorded"}}), QStringLiteral("— — Recorded"));
        QCOMPARE(historyLine({{"at", "2026-03-01T09:00:00Z"},
                              {"label", "Handover requested"},
                              {"holder", "Dr Amina"},
                              {"reason", "Leave"}}),
                 QStringLiteral("2026-03-01 09:00 — Handover requested (Dr Amina): Leave"));
    }

    // An offer needs three things at once: a follow-up or a result review, a status that allows
    // it, and no handover already under way. The first and fourth rows differ only in the last of
    // these, and the answer turns from true to false.
    void handoverOfferedFor() {
        struct Case {
            const char* type;
            const char* status;
            bool moving;
            bool offered;
        };
        const QList<Case> cases = {
            {"FOLLOW_UP", "ACTIVE", false, true},
            {"RESULT_REVIEW", "ACCEPTED", false, true},
            {"FOLLOW_UP", "REASSIGNMENT_REQUIRED", false, true},
            {"FOLLOW_UP", "ACTIVE", true, false},
            {"FOLLOW_UP", "TRANSFER_PENDING", false, false},
            {"CONSULTATION", "ACTIVE", false, false},
            {"RESULT_REVIEW", "COMPLETED", false, false},
        };
        for (const Case& c : cases) {
            Json r = {{"type", c.type}, {"status", c.status}};
            // The key is added only for a moving record, since it is the presence of handoverTo
            // that marks one.
            if (c.moving)
                r["handoverTo"] = {{"name", "Dr Ben"}};
            QVERIFY2(handoverOffered(r) == c.offered, c.type);
        }
    }

    void doctorChoices() {
        // The second doctor has a numeric id and a null specialty, and the third has no specialty
        // key. Ids must come out as text, and a null specialty must drop the dash as well as the
        // word.
        const JsonList doctors = {{{"id", "a"}, {"name", "Amina"}, {"specialty", "Cardiology"}},
                                  {{"id", 7}, {"name", "Ben"}, {"specialty", nullptr}},
                                  {{"id", "c"}, {"name", "Cleo"}}};
        const Options all = doctorOptions(doctors, QStringLiteral("Choose a doctor"));
        // Three doctors plus the leading prompt, whose empty id stands for nothing chosen.
        QCOMPARE(all.size(), 4);
        QCOMPARE(all[0], qMakePair(QString(), QStringLiteral("Choose a doctor")));
        QCOMPARE(all[1], qMakePair(QStringLiteral("a"), QStringLiteral("Amina — Cardiology")));
        QCOMPARE(all[2], qMakePair(QStringLiteral("7"), QStringLiteral("Ben")));
        // The doctor to leave out is given as the text "7" while the record holds the number 7, so
        // the match has to be made on the text form. The prompt and two doctors remain.
        const Options without =
            doctorOptions(doctors, QStringLiteral("Choose"), QStringLiteral("7"));
        QCOMPARE(without.size(), 3);
        for (const auto& o : without)
            QVERIFY(o.first != QLatin1String("7"));
    }

    // An empty search gives the bare path with no question mark. Unlike the responsibility query,
    // this one keeps a leading space and writes spaces as plus signs, so " Ann Obi" becomes
    // +Ann+Obi.
    void continuityPaths() {
        const QList<QPair<QString, QString>> cases = {
            {QString(), QStringLiteral("/api/network/care-continuity")},
            {QStringLiteral("ann"), QStringLiteral("/api/network/care-continuity?q=ann")},
            {QStringLiteral(" Ann Obi"), QStringLiteral("/api/network/care-continuity?q=+Ann+Obi")},
            {QStringLiteral("a&b"), QStringLiteral("/api/network/care-continuity?q=a%26b")},
        };
        for (const auto& [search, path] : cases)
            QCOMPARE(continuityPath(search), path);
    }

    // The item's kind decides both the transfer type and the key that carries the item's id. A
    // kind other than the two named ones, the empty one included, falls back to
    // PRACTITIONER_UNAVAILABLE and sends no item id.
    void transferBodies() {
        struct Case {
            const char* kind;
            const char* type;
            const char* idKey; // nullptr: neither followUpId nor resultId
        };
        const QList<Case> cases = {{"FOLLOW_UP", "FOLLOW_UP_TRANSFER", "followUpId"},
                                   {"RESULT_REVIEW", "RESULT_REVIEW_TRANSFER", "resultId"},
                                   {"CONSULTATION", "PRACTITIONER_UNAVAILABLE", nullptr},
                                   {"", "PRACTITIONER_UNAVAILABLE", nullptr}};
        for (const Case& c : cases) {
            const Json item = {{"id", "item-1"},
                               {"kind", c.kind},
                               {"patientId", "p-1"},
                               {"practitionerId", "old"}};
            const Json body = transferBody(item, QStringLiteral("new"));
            // The keys are gathered in the body's own order, so the comparison pins order as well
            // as presence. This relies on Json keeping insertion order: a sorted object would put
            // fromPractitionerId ahead of patientId.
            QStringList keys;
            for (const auto& [k, v] : body.items())
                keys << QString::fromStdString(k);
            QStringList want = {"patientId", "toPractitionerId", "fromPractitionerId",
                                "transferType"};
            // The id key belongs between transferType and reason, so it is added before the last
            // entry.
            if (c.idKey)
                want << c.idKey;
            want << "reason";
            QCOMPARE(keys, want);
            QCOMPARE(body["transferType"], Json(c.type));
            QCOMPARE(body["toPractitionerId"], Json("new"));
            // The item's present practitioner becomes the one the transfer is from, and the
            // function's second argument the one it is to.
            QCOMPARE(body["fromPractitionerId"], Json("old"));
            QCOMPARE(body["reason"], Json("Arranged by the clinic"));
            if (c.idKey)
                QCOMPARE(body[c.idKey], Json("item-1"));
        }
    }

    void transfersAndCaptions() {
        // A row counts as a transfer when it has a "to" party; a plain item is told apart by
        // lacking one.
        QVERIFY(isTransfer({{"to", {{"name", "Ben"}}}}));
        QVERIFY(!isTransfer({{"kind", "FOLLOW_UP"}}));
        for (const char* s : {"AWAITING_PATIENT_CONFIRMATION", "AWAITING_PRACTITIONER_ACCEPTANCE"})
            QVERIFY(transferWaiting({{"status", s}}));
        // Finished states and an empty status alike must not count as waiting.
        for (const char* s : {"DECLINED", "COMPLETED", "CANCELLED", ""})
            QVERIFY(!transferWaiting({{"status", s}}));
        // Only one status has a count here, so the second caption shows that a status missing from
        // the counts reads as 0 and is not left blank.
        const Json counts = {{"DECLINED", 3}};
        QCOMPARE(sectionCaption(QStringLiteral("Declined"), counts, QStringLiteral("DECLINED")),
                 QStringLiteral("Declined (3)"));
        QCOMPARE(sectionCaption(QStringLiteral("Completed"), counts, QStringLiteral("COMPLETED")),
                 QStringLiteral("Completed (0)"));
        QCOMPARE(continuitySections().size(), 7);
        QCOMPARE(continuitySections().first().first, QStringLiteral("UNAVAILABLE_FOLLOW_UPS"));
        // With no "from" party the line names the receiver alone. The copy made below adds one,
        // and the names are then joined by an arrow.
        const Json t = {{"to", {{"name", "Ben"}}},
                        {"typeLabel", "Follow up transfer"},
                        {"requestedAt", "2026-03-01T12:00:00Z"}};
        QCOMPARE(continuityLine(t), QStringLiteral("Follow up transfer: Ben · requested ") +
                                        jd(Json("2026-03-01T12:00:00Z")));
        Json moved = t;
        moved["from"] = {{"name", "Cleo"}};
        QVERIFY(continuityLine(moved).startsWith(QStringLiteral("Follow up transfer: Cleo → Ben")));
        // Without a "to" party the line takes the item's form: the practitioner's name and "since"
        // in place of the type and "requested".
        const Json item = {{"practitionerName", "Cleo"}, {"since", "2026-02-01T12:00:00Z"}};
        QCOMPARE(continuityLine(item),
                 QStringLiteral("Cleo · since ") + jd(Json("2026-02-01T12:00:00Z")));
    }

    void aiFigures() {
        const Json none = Json::object();
        // An empty report must show dashes and not zeros, so that no data is never read as no
        // activity. The tile's label is the failure message.
        for (const auto& [label, value] : aiTiles(none))
            QVERIFY2(value == QStringLiteral("—"), qPrintable(label));
        QCOMPARE(aiTiles(none).size(), 8);
        // The figures mix whole numbers, a fraction and a number held as text, and each must print
        // as given: 91.5 becomes 91.5% and "3400" stays 3400. The tiles are then read by position,
        // so changing their order breaks these checks.
        const Json r = {{"configured", true},      {"promptVersion", "cds-1"},
                        {"requests", 12},          {"successRate", 91.5},
                        {"averageLatencyMs", 840}, {"promptTokens", "3400"}};
        const auto tiles = aiTiles(r);
        QCOMPARE(tiles[0], qMakePair(QStringLiteral("Requests"), QStringLiteral("12")));
        QCOMPARE(tiles[4], qMakePair(QStringLiteral("Success rate"), QStringLiteral("91.5%")));
        QCOMPARE(tiles[5], qMakePair(QStringLiteral("Average latency"), QStringLiteral("840 ms")));
        QCOMPARE(tiles[6].second, QStringLiteral("3400"));
        QCOMPARE(tiles[7].first, QStringLiteral("Last 24 hours"));
        QCOMPARE(aiProviderLine(r), QStringLiteral("AI provider: configured. Prompt version cds-1. "
                                                   "Aggregate counts only; no clinical content is "
                                                   "shown here."));
        // A report without the configured flag reads as not configured.
        QVERIFY(aiProviderLine(none).startsWith(QStringLiteral("AI provider: not configured. ")));
        QCOMPARE(aiWordLabel(QStringLiteral("MEDICATION_REVIEW")),
                 QStringLiteral("medication review"));
        // The provider and purpose tables are arrays of row objects, while feedback is one object
        // keyed by verdict. NOT_HELPFUL is listed first on purpose: the rows below must keep that
        // order, which sorting by key would reverse.
        const Json tables = {
            {"byProvider", {{{"provider", "llm.example"}, {"model", "m1"}, {"requests", 4}}}},
            {"byPurpose", {{{"purpose", "FOLLOW_UP"}, {"requests", 2}}}},
            {"feedback", {{"NOT_HELPFUL", 1}, {"HELPFUL", 5}}}};
        // The expected list sits in its own parentheses because the macro would otherwise split it
        // at the commas inside the braces.
        QCOMPARE(aiProviderRows(tables),
                 (QList<QPair<QString, QString>>{
                     {QStringLiteral("llm.example / m1"), QStringLiteral("4")}}));
        QCOMPARE(aiPurposeRows(tables), (QList<QPair<QString, QString>>{
                                            {QStringLiteral("follow up"), QStringLiteral("2")}}));
        QCOMPARE(aiFeedbackRows(tables), (QList<QPair<QString, QString>>{
                                             {QStringLiteral("not helpful"), QStringLiteral("1")},
                                             {QStringLiteral("helpful"), QStringLiteral("5")}}));
        QVERIFY(aiProviderRows(none).isEmpty() && aiPurposeRows(none).isEmpty() &&
                aiFeedbackRows(none).isEmpty());
    }
};

// The moc include that follows is needed because the Q_OBJECT class is declared in this source and
// not in a header.
QTEST_MAIN(TestCareRules)
#include "test_care_rules.moc"
