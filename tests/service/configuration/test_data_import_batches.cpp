// Patient batches of the import: rows matched by national ID against earlier batches and rows
// of the same batch, and the patients a batch made found by every kind of search at once.
#include "api/desktop_api.h"
#include "service_session.h"

#include <QtTest>

namespace {
// get throws for a value that is not a string, so a missing or null field ends the test instead of
// comparing as blank text.
QString q(const Json& v) {
    return QString::fromStdString(v.get<std::string>());
}

// A phone left out still goes along as an empty cell, so each row built here has the same five
// columns.
Json patient(const char* code, const char* first, const char* last, const char* nationalId,
             const char* phone = "") {
    return {{"Patient Code", code},
            {"First Name", first},
            {"Last Name", last},
            {"National ID", nationalId},
            {"Phone", phone}};
}
} // namespace

class TestDataImportBatches : public QObject {
    Q_OBJECT
    ServiceSession _s;

    // The site id is read from the started session, so this works only after initTestCase. The
    // rows are taken by value and moved in, which leaves the caller's own rows free to be sent
    // again.
    Json body(Json rows, bool updateExisting = false) {
        return {{"type", "PATIENTS"},
                {"rows", std::move(rows)},
                {"siteId", _s.siteId.toStdString()},
                {"updateExisting", updateExisting}};
    }
    Json send(const char* step, const Json& b) {
        return _s.request("POST", QStringLiteral("/api/admin/data-import/%1").arg(step), b);
    }
    // Joins status and reason into one line per row, such as "EXISTS: Patient NB-1 is already
    // registered."; a row without a reason gives the bare status, such as "NEW". One list compare
    // then checks verdicts, sentences and row order together.
    static QStringList verdicts(const Json& reply) {
        QStringList out;
        for (const auto& r : reply["rows"])
            out << q(r["status"]) + (r.contains("reason") ? ": " + q(r["reason"]) : QString());
        return out;
    }
    // Percent-encoding keeps the space of "Zawadi Wanjiru" intact in the query. The reply's total
    // is read, not the length of its list, so 295 hits are counted even if the reply lists fewer.
    int found(const QString& search) {
        return _s.request("GET", "/api/patients?q=" + QUrl::toPercentEncoding(search))["total"]
            .get<int>();
    }

private Q_SLOTS:
    // A session that does not start fails here, and Qt Test then skips the other slots.
    void initTestCase() { QVERIFY2(_s.start(), qPrintable(_s.error())); }

    void nationalIdsMatchAcrossAndWithinBatches() {
        // NB-1 has to be committed first: it is the patient of an earlier batch that row NB-2 is
        // matched to.
        const Json first = send("commit", body({patient("NB-1", "Aisha", "Mutesi", "CM111AAA")}));
        QCOMPARE(first["insertedCount"], Json(1));
        const Json rows = {patient("NB-2", "Aisha", "Mutesi", "cm111aaa"), // the one stored
                           patient("NB-3", "Brian", "Kato", "CM222BBB"),
                           patient("NB-4", "Brian", "Kato", " cm222bbb "), // the row before
                           patient("NB-5", "Cate", "Akello", "CM333CCC")};
        // The IDs match although one is in small letters and one has blanks around it. The third
        // verdict names NB-3, which is not stored yet at the preview, so that match can come only
        // from the batch itself.
        const QStringList want = {"EXISTS: Patient NB-1 is already registered.", "NEW",
                                  "EXISTS: Patient NB-3 is already registered.", "NEW"};
        QCOMPARE(verdicts(send("preview", body(rows))), want);
        // The preview stored nothing, so the commit sees the same.
        QCOMPARE(found("Kato"), 0);
        const Json c = send("commit", body(rows));
        // NB-3 and NB-5 go in; NB-2 and NB-4 are the two skipped.
        QCOMPARE(c["insertedCount"], Json(2));
        QCOMPARE(c["skippedCount"], Json(2));
        QCOMPARE(found("Kato"), 1);

        // With updates on, a row of another code updates the patient of its national ID.
        const Json upd = send(
            "commit", body({patient("NB-9", "Brian", "Kato", "CM222BBB", "0772555123")}, true));
        QCOMPARE(upd["updatedCount"], Json(1));
        // NB-9 is a code nobody has, but CM222BBB belongs to NB-3. The phone must therefore land
        // on NB-3, and no patient may appear under NB-9.
        const Json kato = _s.request("GET", "/api/patients?patientCode=NB-3")["patients"][0];
        QCOMPARE(kato["phone"], Json("0772555123"));
        QCOMPARE(_s.request("GET", "/api/patients?patientCode=NB-9")["total"], Json(0));
    }

    // Rows refused by the registration's rules, at the start of a large batch, later in it and
    // side by side, undo themselves alone: every other row is kept, found and counted once.
    void refusedRowsAmongManyUndoOnlyThemselves() {
        // The slots share one clinic, so patients of the slot above are already there. The later
        // totals are compared with this number instead of with zero.
        const int before = found("");
        Json rows = Json::array();
        QStringList want;
        for (int i = 1; i <= 300; ++i) {
            const std::string n = std::to_string(i);
            // Row 3 is near the start, 140 and 141 are neighbours, and 290 is near the end. Row
            // 142 follows the pair and repeats the code of row 139, so 300 rows less 4 refused and
            // 1 repeated leave 295 stored.
            const bool refused = i == 3 || i == 140 || i == 141 || i == 290;
            rows.push_back({{"Patient Code", "RG-" + std::string(i == 142 ? "139" : n)},
                            {"First Name", "Rehema"},
                            {"Last Name", refused ? "Refused" : "Kept" + n},
                            {"Email", refused ? "not-an-address" : ""}});
            // The sentences are built in the same loop as the rows, so verdict i always belongs to
            // row i.
            want << (refused    ? "INVALID: The e-mail address is not valid."
                     : i == 142 ? "EXISTS: Patient RG-139 is already registered."
                                : "NEW");
        }
        QCOMPARE(verdicts(send("preview", body(rows))), want);
        const Json c = send("commit", body(rows));
        QCOMPARE(c["insertedCount"], Json(295));
        QCOMPARE(c["skippedCount"], Json(5));
        QCOMPARE(found(""), before + 295);
        QCOMPARE(found("Rehema"), 295);
        QCOMPARE(found("Refused"), 0);
        QCOMPARE(found("Kept141"), 0);
        // Row 143 is the first good row after the run of two refused and one repeated, so it shows
        // that undoing them did not take the next row along.
        QCOMPARE(found("Kept143"), 1);
        // Sent again, every row was taken or is refused again.
        const Json again = send("commit", body(rows));
        QCOMPARE(again["insertedCount"], Json(0));
        QCOMPARE(found(""), before + 295);
    }

    void batchPatientsAreFoundByEverySearch_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("count");
        // The searches run over the whole clinic, including patients other slots made. The names,
        // codes and numbers here are in none of those rows, so the counts do not depend on which
        // slots ran before.
        QTest::newRow("a last name") << "Wanjiru" << 30;
        QTest::newRow("a whole name") << "Zawadi Wanjiru" << 30;
        QTest::newRow("a code") << "BW-17" << 1;
        QTest::newRow("one letter") << "z" << 30;
        // Wanjiru has both letters but not side by side, so a search that matched letters
        // separately would wrongly find 30.
        QTest::newRow("two letters") << "Wj" << 0;
        // Row 17 has the phone 07728 followed by 00017, that is 0772800017, and 800017 lies across
        // the join of the two parts.
        QTest::newRow("digits of a phone") << "800017" << 1;
        QTest::newRow("a national ID") << "NW00029" << 1;
        QTest::newRow("a refused row") << "Refused" << 0;
    }
    void batchPatientsAreFoundByEverySearch() {
        QFETCH(QString, search);
        QFETCH(int, count);
        // Qt Test calls this slot once for each data row, so the flag keeps the batch from being
        // sent eight times. It is set after the two count checks: if one fails, the slot returns
        // early and the next data row sends the batch again.
        static bool committed = false;
        if (!committed) {
            Json rows = Json::array();
            for (int i = 1; i <= 30; ++i) {
                // Padding to five digits gives each row an ID and a phone of equal length: 29
                // becomes NW00029, which is not part of another row's ID.
                const std::string n = QString::number(i).rightJustified(5, '0').toStdString();
                rows.push_back({{"Patient Code", "BW-" + std::to_string(i)},
                                {"First Name", "Zawadi"},
                                {"Last Name", "Wanjiru"},
                                {"National ID", "NW" + n},
                                {"Phone", "07728" + n}});
                // The row without a last name goes in after the 15th, so good rows stand on both
                // sides of it: 31 rows sent, 30 stored, 1 skipped.
                if (i == 15)
                    rows.push_back({{"First Name", "Refused"}, {"Last Name", ""}});
            }
            const Json c = send("commit", body(rows));
            QCOMPARE(c["insertedCount"], Json(30));
            QCOMPARE(c["skippedCount"], Json(1));
            committed = true;
        }
        QCOMPARE(found(search), count);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include has to come after the
// class, because Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(TestDataImportBatches)
#include "test_data_import_batches.moc"
