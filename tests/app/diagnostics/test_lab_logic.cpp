// The laboratory's rules without widgets: flags against reference ranges, the entries built
// from the catalogue and panels with restored values, and the printed document.
#include "kit/lab_words.h"
#include "screens/diagnostics/lab_logic.h"

#include <QtTest>

#include <cmath>

// These tests call the rules directly with hand-made Json, so no service or screen is needed.
// Functions ending in _data fill the table from which Qt Test runs the function of the same name,
// once per row. The tests do not depend on one another.
class TestLabLogic : public QObject {
    Q_OBJECT

    static Json order(Json tests, Json results = Json::array()) {
        // The smallest order the functions under test need. Without the second argument there is
        // no saved result, so entries start out blank.
        return {{"id", "o1"}, {"testsJson", tests}, {"results", results}};
    }

private Q_SLOTS:
    // The table pins both sides of each boundary. The ends of an interval are normal, and a value
    // turns critical only when it lies more than three widths of the interval outside it.
    // One-sided ranges have no width, so they use a factor of three on the bound instead.
    void flagsAgainstRanges_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("flag"); // empty: no flag
        // For 12-16 the width is 4, so the critical bounds are 12 - 3 * 4 = 0 and 16 + 3 * 4 = 28:
        // the value 0 is still LOW and 28 still HIGH. An interval of no width, such as 5-5, makes
        // anything outside it critical. For <5 the critical part starts at 3 * 5 = 15, and for >60
        // it starts at 60 / 3 = 20, both bounds included.
        const struct {
            const char* range;
            double x;
            const char* flag;
        } cases[] = {
            {"12-16", 11.9, "LOW"},
            {"12-16", 12, "NORMAL"},
            {"12-16", 16, "NORMAL"},
            {"12-16", 16.1, "HIGH"},
            {"12-16", 0, "LOW"},
            {"12-16", -0.1, "CRITICAL"},
            {"12-16", 28, "HIGH"},
            {"12-16", 28.1, "CRITICAL"},
            {"16 - 12", 11.9, "LOW"},
            {"3.5-5.0 x10^9/L", 9.5, "HIGH"},
            {"3.5-5.0 x10^9/L", 9.6, "CRITICAL"},
            {"3.5-5.0 x10^9/L", -1.1, "CRITICAL"},
            {"150,000-400,000", 420000, "HIGH"},
            {"5-5", 5.1, "CRITICAL"},
            {"<5", 4.9, "NORMAL"},
            {"<5", 5, "HIGH"},
            {"<5", 14.9, "HIGH"},
            {"<5", 15, "CRITICAL"},
            {"≤ 0.5", 0.5, "HIGH"},
            {"<0", 0, "CRITICAL"},
            {">60", 60.1, "NORMAL"},
            {">60", 60, "LOW"},
            {">60", 20, "CRITICAL"},
            {"≥ 1,000", 999, "LOW"},
            {">0", -5, "LOW"},
            {"Negative", 1, ""},
            {"N/A", 1, ""},
            {"NA", 1, ""},
            {"Up to 10", 1, ""},
            {"", 1, ""},
            {"<=5", 9, ""},
            // A leading minus, or one after a blank, is the sign; "12-16" stays an interval.
            {"-2 to 2", -1, "NORMAL"},
            {"-2 to 2", -2.1, "LOW"},
            {"-2 - 2", 3, "HIGH"},
        };
        // The range goes into the table as UTF-8 because some rows contain signs such as ≤ and ≥.
        // The flags are plain ASCII, so Latin-1 is enough for them.
        for (const auto& c : cases)
            QTest::addRow("%s at %g", c.range, c.x)
                << QString::fromUtf8(c.range) << c.x << QString::fromLatin1(c.flag);
        // NaN is neither below nor above a bound, since comparisons of that kind with it are
        // false, so it ends up as NORMAL.
        QTest::addRow("NaN") << "12-16" << std::nan("") << "NORMAL";
    }
    void flagsAgainstRanges() {
        QFETCH(QString, range);
        QFETCH(double, x);
        QFETCH(QString, flag);
        // A range that cannot be read gives no flag at all. value_or turns that into the empty
        // text the table uses for it.
        QCOMPARE(lab::flag(range, x).value_or(QString()), flag);
    }

    // Thirteen ordered tests go through buildEntries together, and entry i belongs to ordered test
    // i. They cover the ways a test can be resolved: through the catalogue, through a panel, by
    // splitting a combined antibody test, or from nothing but its own name.
    void entriesFromCatalogueAndPanels() {
        // The data types are written in different cases on purpose. "Count" has a placeholder as
        // its unit, which must count as no unit, so that the unit given on the order is used.
        const JsonList catalogue = {
            {{"name", "Haemoglobin"},
             {"serviceCode", "HB"},
             {"resultDataType", "Decimal"},
             {"unitMeasure", "g/dL"},
             {"normalRange", "12-16"},
             {"specimenType", "serum"}},
            {{"name", "Widal"}, {"resultDataType", "String"}, {"normalRange", "Negative"}},
            {{"name", "Count"}, {"resultDataType", "integer"}, {"unitMeasure", "n/a"}},
            {{"name", "Early"}, {"serviceCode", "E1"}},
            {{"name", "Late"}, {"serviceCode", "L1"}, {"resultDataType", "number"}}};
        // The panel name has two blanks and capitals, while the order below writes it in lower
        // case with one. "WBC" states no result type, so its type has to come from its range.
        const JsonList panels = {
            {{"testName", "Full  Blood Count"},
             {"specimenType", "Blood"},
             {"parameters",
              Json::array({{{"name", "WBC"}, {"unit", "x10^9/L"}, {"referenceRange", "4-11"}},
                           {{"name", "Colour"}, {"resultType", "TEXT"}}})}},
            {{"testName", "Dengue IgG/IgM"},
             {"parameters", Json::array({{{"name", "Own"}, {"resultType", "QUALITATIVE"}}})}}};
        // The last element is a bare string and not a record; it must still become an entry.
        const Json o = order(Json::array({{{"name", "Malaria RDT"}},
                                          {{"name", "haemoglobin"}},
                                          {{"name", "Widal"}},
                                          {{"name", "Count"}, {"unit", "cells"}},
                                          {{"name", "full blood count"}},
                                          {{"name", "Hepatitis B IgG/IgM"}},
                                          {{"name", "Rubella IgM & IgG"}},
                                          {{"name", "IgG/IgM"}},
                                          {{"name", "Dengue IgG/IgM"}},
                                          {{"name", "Early"}, {"code", "L1"}},
                                          {{"name", "X"}, {"specimenType", "na"}},
                                          {{"name", "Y"}, {"specimenType", "N/A"}},
                                          "Plain text"}));
        const JsonList e = lab::buildEntries(o, catalogue, panels);
        // A panel or a split test stays one entry with its parameters inside, so thirteen tests
        // give thirteen entries.
        QCOMPARE(e.size(), 13);
        // Expected values for the entries without parameters; 4 to 8 are checked further down. The
        // two flags tell whether unit and range came from the catalogue: "Widal" takes its range
        // from there, but its unit is only the placeholder "N/A". Rows 10 and 11 differ in the
        // specimen alone: "na" falls back to BLOOD, while "N/A" is kept.
        const struct {
            int at;
            const char *type, *unit, *range, *specimen;
            bool unitAuto, rangeAuto;
        } singles[] = {
            {0, "QUALITATIVE", "N/A", "N/A", "BLOOD", false, false},
            {1, "NUMERIC", "g/dL", "12-16", "SERUM", true, true},
            {2, "QUALITATIVE", "N/A", "Negative", "BLOOD", false, true},
            {3, "TEXT", "cells", "", "BLOOD", false, false},
            {9, "TEXT", "N/A", "", "BLOOD", false, false}, // an earlier name match wins
            {10, "TEXT", "N/A", "", "BLOOD", false, false},
            {11, "TEXT", "N/A", "", "N/A", false, false},
            {12, "TEXT", "N/A", "", "BLOOD", false, false},
        };
        for (const auto& s : singles) {
            const Json& x = e[s.at];
            QCOMPARE(x["resultType"], Json(s.type));
            // On failure the whole entry is printed, since a wrong unit alone would not show which
            // test was resolved wrongly.
            QVERIFY2(x["unit"] == Json(s.unit), x.dump().c_str());
            QCOMPARE(x["referenceRange"], Json(s.range));
            QCOMPARE(x["specimenType"], Json(s.specimen));
            QCOMPARE(x["unitFromCatalog"], Json(s.unitAuto));
            QCOMPARE(x["rangeFromCatalog"], Json(s.rangeAuto));
            // An entry starts as NORMAL before a result has been typed.
            QCOMPARE(x["flag"], Json("NORMAL"));
        }
        QCOMPARE(e[12]["testName"], Json("Plain text"));
        // The panel, matched across case and spacing, keeps its own specimen.
        QCOMPARE(e[4]["isPanel"], Json(true));
        // Kept in the panel's own spelling, whereas the catalogue's "serum" became "SERUM" in
        // entry 1.
        QCOMPARE(e[4]["specimenType"], Json("Blood"));
        // The range 4-11 reads as an interval, which makes the parameter numeric although the
        // panel gives no type.
        QCOMPARE(e[4]["parameters"][0]["resultType"], Json("NUMERIC"));
        QCOMPARE(e[4]["parameters"][1]["resultType"], Json("TEXT"));
        // Combined antibody tests split; a panel of that name wins over the split.
        const struct {
            // IgG comes first even where the order names IgM first, as in "Rubella IgM & IgG". A
            // test called just "IgG/IgM" has nothing in front of the pair, so its full name is
            // kept before each half.
            int at;
            const char *first, *second;
        } splits[] = {{5, "Hepatitis B IgG", "Hepatitis B IgM"},
                      {6, "Rubella IgG", "Rubella IgM"},
                      {7, "IgG/IgM IgG", "IgG/IgM IgM"}};
        for (const auto& s : splits) {
            QCOMPARE(e[s.at]["parameters"][0]["name"], Json(s.first));
            QCOMPARE(e[s.at]["parameters"][1]["name"], Json(s.second));
            QCOMPARE(e[s.at]["parameters"][1]["referenceRange"], Json("NEGATIVE"));
            QCOMPARE(e[s.at]["parameters"][1]["resultType"], Json("QUALITATIVE"));
        }
        // The panel called "Dengue IgG/IgM" brings a single parameter of its own; a split would
        // have given two.
        QCOMPARE(e[8]["parameters"].size(), std::size_t(1));
        QCOMPARE(e[8]["parameters"][0]["name"], Json("Own"));
    }

    // The laboratory's own tests name their code "code": a typed name or code finds them,
    // the order carries the code, and the entry flags itself from the range it brings.
    void seededTestsFlagTheirResults_data() {
        // Each row follows one typed text from the order dialog to the entry. The note column
        // holds only the beginning of the expected note, and x counts only in rows that also name
        // a flag.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("code"); // empty: none sent
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("note"); // how the entry's note begins; empty: none
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("flag"); // after a numeric result x; empty: not numeric
        // 7.2 lies below 12 but above the critical bound of 0, so the flag is LOW.
        QTest::addRow("by name") << "Haemoglobin"
                                 << "HB"
                                 << "NUMERIC"
                                 << "" << 7.2 << "LOW";
        // The code is found in spite of the lower case and the blanks around it.
        QTest::addRow("by code") << " hb "
                                 << "HB"
                                 << "NUMERIC"
                                 << "" << 17.0 << "HIGH";
        QTest::addRow("qualitative") << "Malaria RDT"
                                     << "MRDT"
                                     << "QUALITATIVE"
                                     << "" << 0.0 << "";
        // A panel is found by its code as well, and its entry carries the type PANEL instead of
        // one of the result types.
        QTest::addRow("panel by code") << "fbc"
                                       << "FBC"
                                       << "PANEL"
                                       << "" << 0.0 << "";
        // Found in neither list, so there is no code, no range and only a free text entry, which
        // the note has to explain.
        QTest::addRow("typed, unknown") << "Ferritin"
                                        << ""
                                        << "TEXT"
                                        << "No reference range" << 0.0 << "";
        // The test is numeric, but its range says "see report", so there is nothing to compare a
        // figure with.
        QTest::addRow("known, no numeric range")
            << "Odd"
            << "ODD"
            << "NUMERIC"
            << "The reference range does not read" << 0.0 << "";
        // This test has a range but no data type. The entry becomes TEXT, and the note names that
        // as the reason it gets no flag.
        QTest::addRow("known text with a range") << "Appearance"
                                                 << "APP"
                                                 << "TEXT"
                                                 << "A text result" << 0.0 << "";
    }
    // Runs the two steps as they follow in use: orderTest turns the typed text into the record an
    // order carries, and buildEntries makes the entry for the result from that record. The record
    // must hold enough for the second step to find the test again.
    void seededTestsFlagTheirResults() {
        QFETCH(QString, typed);
        QFETCH(QString, code);
        QFETCH(QString, type);
        QFETCH(QString, note);
        QFETCH(double, x);
        QFETCH(QString, flag);
        const JsonList tests = {
            {{"name", "Haemoglobin"},
             {"code", "HB"},
             {"resultDataType", "NUMBER"},
             {"normalRange", "12-16"},
             {"unitMeasure", "g/dL"}},
            {{"name", "Malaria RDT"},
             {"code", "MRDT"},
             {"resultDataType", "STRING"},
             {"normalRange", "Negative"}},
            {{"name", "Odd"},
             {"code", "ODD"},
             {"resultDataType", "NUMBER"},
             {"normalRange", "see report"}},
            {{"name", "Appearance"}, {"code", "APP"}, {"normalRange", "Clear"}}};
        const JsonList panels = {
            {{"testName", "Full Blood Count"},
             {"code", "FBC"},
             {"parameters", Json::array({{{"name", "WBC"}, {"referenceRange", "4-11"}}})}}};
        const Json sent = lab::orderTest(typed.trimmed(), tests, panels);
        QCOMPARE(sent.value("code", ""), code.toStdString());
        // The name stays as the user typed it, "hb" for instance. That matches no name in the
        // catalogue, so the code sent along is what ties the record to Haemoglobin.
        QCOMPARE(sent["name"], Json(typed.trimmed().toStdString()));
        const JsonList e = lab::buildEntries(order(Json::array({sent})), tests, panels);
        QCOMPARE(e.size(), 1);
        QCOMPARE(e[0]["resultType"], Json(type.toStdString()));
        // Only the beginning is compared. For a row without a note this compares two empty texts
        // and would pass whatever the note says, which is why the next line checks that there is
        // none.
        QCOMPARE(lab::flagNote(e[0]).value_or(QString()).left(note.size()), note);
        QCOMPARE(lab::flagNote(e[0]).has_value(), !note.isEmpty());
        // unflaggable has to agree with flagNote: a typed test is listed exactly when its entry
        // carries a note.
        QCOMPARE(lab::unflaggable({typed.trimmed()}, tests, panels).size(), note.isEmpty() ? 0 : 1);
        // The range is taken from the entry and not from the table, so this shows that the
        // catalogue's range reached the entry in a form that can be read.
        if (!flag.isEmpty())
            QCOMPARE(lab::flag(QString::fromStdString(e[0]["referenceRange"].get<std::string>()), x)
                         .value_or(QString()),
                     flag);
    }

    // The text of a choice tells the user what the test brings: a panel shows its number of
    // parameters, a single test its range with the unit. The "N/A" given for "Widal" counts as no
    // range, so the bare name is left.
    void theOrderDialogOffersPanelsAndTestsWithRanges() {
        const JsonList tests = {
            {{"name", "Haemoglobin"}, {"normalRange", "12-16"}, {"unitMeasure", "g/dL"}},
            {{"name", "Full Blood Count"}},
            {{"name", "Widal"}, {"normalRange", "N/A"}}};
        const JsonList panels = {
            {{"testName", "Full Blood Count"},
             {"parameters", Json::array({{{"name", "WBC"}}, {{"name", "Hb"}}})}}};
        const auto choices = lab::orderChoices(tests, panels);
        QCOMPARE(choices.size(), 3); // the panel and the test of its name are one choice
        QCOMPARE(choices[0].second, QStringLiteral("Full Blood Count · panel of 2"));
        QCOMPARE(choices[1].second, QStringLiteral("Haemoglobin · 12-16 g/dL"));
        QCOMPARE(choices[2].second, QStringLiteral("Widal"));
        // Commas separate the tests, outer blanks are cut and empty pieces are dropped, so four
        // pieces give two names.
        QCOMPARE(lab::typedTests(" Hb, ,Malaria RDT, "), (QStringList{"Hb", "Malaria RDT"}));
    }

    // Saved results are matched to the ordered tests by name first, since the saved list is in a
    // different order. A test whose name is not found takes the saved line at its own position:
    // "Renamed" is third and gets the third line, "Old name".
    void restoresFromTheFirstRecord() {
        const Json tests =
            Json::array({{{"name", "Hb"}}, {{"name", "Full Blood Count"}}, {{"name", "Renamed"}}});
        const JsonList panels = {
            {{"testName", "Full Blood Count"}, {"parameters", Json::array({{{"name", "WBC"}}})}}};
        // The fourth line has no ordered test, neither by name nor by position, and must be left
        // out.
        const Json saved = Json::array(
            {{{"testName", "Full Blood Count"},
              {"parameters", Json::array({{{"name", "WBC"}, {"result", "7"}, {"flag", "LOW"}}})}},
             {{"testName", "Hb"}, {"result", "13"}, {"unit", ""}, {"flag", "NORMAL"}},
             {{"testName", "Old name"}, {"result", "Seen"}, {"unit", "x"}},
             {{"testName", "Beyond"}, {"result", "ignored"}}});
        // The second record holds 99 for "Hb". It has to be ignored, as the result 13 below shows.
        const Json o = order(
            tests,
            Json::array({{{"resultJson", saved}},
                         {{"resultJson", Json::array({{{"testName", "Hb"}, {"result", "99"}}})}}}));
        const JsonList e = lab::buildEntries(o, {}, panels);
        QCOMPARE(e[0]["result"], Json("13"));
        QVERIFY2(e[0]["unit"] == Json("N/A"),
                 e[0].dump().c_str()); // an empty saved value is not restored
        QCOMPARE(e[1]["parameters"][0]["result"], Json("7"));
        // This panel gives no range, so LOW cannot have been worked out from the 7; it is the
        // saved flag.
        QCOMPARE(e[1]["parameters"][0]["flag"], Json("LOW"));
        QCOMPARE(e[2]["result"], Json("Seen")); // by position
        QCOMPARE(e[2]["unit"], Json("x"));
        // A stored value that is neither a list nor a record restores nothing.
        const JsonList none =
            lab::buildEntries(order(tests, Json::array({{{"resultJson", 5}}})), {}, panels);
        // With nothing restored the result is an empty text, not null.
        QCOMPARE(none[0]["result"], Json(""));
    }

    void completenessAndChips() {
        // One parameter is filled and the other holds only a blank, so the panel is incomplete and
        // has a result at the same time. The two questions are not opposites.
        const Json panel = {{"isPanel", true},
                            {"parameters", Json::array({{{"result", "1"}}, {{"result", " "}}})}};
        QVERIFY(lab::incomplete(panel));
        QVERIFY(lab::hasAnyResult(panel));
        QVERIFY(lab::incomplete(Json{{"result", "  "}}));
        // The offered answers are picked from the wording of the reference range. "Nil" in any
        // case brings the graded scale, and a colour word such as "Pale" brings the appearance
        // answers.
        QCOMPARE(lab::chips("Nil"), (QStringList{"NIL", "TRACE", "1+", "2+", "3+"}));
        // This range starts like an interval, but the unit "/hpf" decides, and it gets words to
        // choose from; a plain interval such as 12-16 offers none.
        QCOMPARE(lab::chips("0-5 /hpf"), (QStringList{"NOT SEEN", "RARE", "FEW"}));
        QCOMPARE(lab::chips("Not seen"), (QStringList{"NOT SEEN", "SEEN"}));
        QCOMPARE(lab::chips("Pale"),
                 (QStringList{"Yellow/Clear", "Pale Yellow/Clear", "Cloudy", "Turbid"}));
        QVERIFY(lab::chips("12-16").isEmpty());
    }

    // Values typed by people end up in the printed page, so markup in them must not take effect.
    // Names and results are escaped and still show their characters, while the notes lose their
    // tags first and are escaped afterwards.
    void documentEscapesEveryValue() {
        const Json o = {
            {"patient", {{"firstName", "Amina<b>"}, {"lastName", "N"}, {"patientCode", "P1"}}},
            {"results",
             Json::array({{{"additionalNotes", "<p>Repeat & <i>review</i></p>"},
                           {"resultJson",
                            Json::array({{{"testName", "FBC"},
                                          {"isPanel", true},
                                          {"parameters", Json::array({{{"name", "WBC"},
                                                                       {"result", "<script>"},
                                                                       {"unit", "u"},
                                                                       {"referenceRange", "4-11"},
                                                                       {"flag", "HIGH"}}})}},
                                         {{"testName", "Hb"}, {"result", "13"}}})}}})}};
        const QString html = lab::resultsHtml({o});
        // The start is compared as a whole, which fixes the frame of the page as well as the
        // heading with name and patient code.
        QVERIFY(html.startsWith(
            "<html><body style=\"font-family:sans-serif\"><h2>Laboratory Results</h2>"
            "<h3>Amina&lt;b&gt; N · P1</h3>"));
        // A panel parameter is printed with the panel's name in front. "Hb" has no unit, range or
        // flag, but still gets its empty cells, so that the row keeps five columns.
        QVERIFY(html.contains(
            "<tr><td>FBC — WBC</td><td>&lt;script&gt;</td><td>u</td><td>4-11</td>"
            "<td>Abnormal</td></tr><tr><td>Hb</td><td>13</td><td></td><td></td><td></td></tr>"));
        // The note spans the five columns. Its tags are gone, and the ampersand that was typed is
        // escaped.
        QVERIFY(html.contains(
            "<tr><td colspan=\"5\">Notes: Repeat &amp; review</td></tr></table></body></html>"));
        QVERIFY(!html.contains("<script>"));
    }

    // A flag in words that fit the answer: a figure is high or low, a qualitative answer
    // abnormal.
    void flagWords_data() {
        // Only HIGH and LOW depend on the answer: figures keep the direction, words become
        // "Abnormal". NORMAL and CRITICAL read the same for both kinds, and an empty flag gives no
        // word.
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("word");
        struct Case {
            const char *name, *result, *flag, *word;
        };
        // "3+" counts as a figure although it is not a plain number. With no result at all the
        // direction is kept too, so HIGH gives "High".
        for (const Case& c :
             {Case{"figure high", "12.5", "HIGH", "High"}, Case{"figure low", "3", "LOW", "Low"},
              Case{"plus signs", "3+", "HIGH", "High"},
              Case{"positive", "POSITIVE", "HIGH", "Abnormal"},
              Case{"borderline", "Borderline", "LOW", "Abnormal"},
              Case{"negative", "NEGATIVE", "NORMAL", "Normal"},
              Case{"critical", "Positive", "CRITICAL", "Critical"},
              Case{"no flag", "Positive", "", ""}, Case{"no result", "", "HIGH", "High"}})
            QTest::newRow(c.name) << QString::fromLatin1(c.result) << QString::fromLatin1(c.flag)
                                  << QString::fromLatin1(c.word);
    }
    void flagWords() {
        QFETCH(QString, result);
        QFETCH(QString, flag);
        QFETCH(QString, word);
        QCOMPARE(labFlagWord(result, flag), word);
    }

    // A selection holds one list of chosen positions per result line, counted on across the
    // order's records: 0 is "FBC", 1 is "Hb" and 2 is "Second", which belongs to the second
    // record.
    void selectionKeepsChosenLines() {
        const Json o = {
            {"results",
             Json::array(
                 {{{"additionalNotes", "n"},
                   {"resultJson", Json::array({{{"testName", "FBC"},
                                                {"isPanel", true},
                                                {"parameters", Json::array({{{"name", "A"}},
                                                                            {{"name", "B"}},
                                                                            {{"name", "C"}}})}},
                                               {{"testName", "Hb"}}})}},
                  {{"resultJson", Json::array({{{"testName", "Second"}}})}}})}};
        lab::Selection s = lab::fullSelection(lab::resultList(o));
        // The three parameters of "FBC" plus the two single tests make five.
        QCOMPARE(lab::selectedCount(s), 5);
        // Keeps A and C of the panel and drops B, which sits at position 1.
        s[0] = {0, 2};
        s[2].clear();
        const Json picked = lab::selectedOrder(o, s);
        // The second record held only the line that was cleared, so the whole record is left out
        // and not printed empty.
        QCOMPARE(picked["results"].size(), std::size_t(1));
        QCOMPARE(picked["results"][0]["additionalNotes"], Json("n"));
        const Json& kept = picked["results"][0]["resultJson"];
        // "Hb" was not touched after fullSelection, so it is still there beside the shortened
        // panel.
        QCOMPARE(kept.size(), std::size_t(2));
        QCOMPARE(kept[0]["parameters"].size(), std::size_t(2));
        // The kept parameters close up: C moves from position 2 to 1 and stays after A.
        QCOMPARE(kept[0]["parameters"][1]["name"], Json("C"));
    }

    // An order is locked when three things hold together: the visit is for the laboratory only,
    // the invoice is unpaid and the order has moved past ORDERED. Each copy below changes just one
    // of them, and that alone must lift the lock.
    void lockAndPrintableOrders() {
        const Json walkIn = {{"status", "SAMPLE_COLLECTED"},
                             {"invoicePaid", false},
                             {"visit", {{"visitType", "LAB_ONLY"}}}};
        QVERIFY(lab::locked(walkIn));
        Json paid = walkIn;
        paid["invoicePaid"] = true;
        QVERIFY(!lab::locked(paid));
        Json ordered = walkIn;
        ordered["status"] = "ORDERED";
        QVERIFY(!lab::locked(ordered));
        Json clinical = walkIn;
        clinical["visit"]["visitType"] = "OPD";
        QVERIFY(!lab::locked(clinical));

        // One record with no lines in it, shared by the orders below, so that they differ only in
        // id, visit and status.
        const Json r = Json::array({{{"resultJson", Json::array()}}});
        const JsonList all = {
            {{"id", "a"}, {"visitId", "v"}, {"status", "COMPLETED"}, {"results", r}},
            {{"id", "b"}, {"visitId", "v"}, {"status", "PROCESSING"}, {"results", r}},
            {{"id", "c"}, {"visitId", "w"}, {"status", "COMPLETED"}, {"results", r}},
            {{"id", "d"}, {"visitId", "v"}, {"status", "COMPLETED"}, {"results", r}}};
        // Starting from "a", the orders "a" and "d" share visit v and are completed. "b" is still
        // being processed and "c" belongs to visit w.
        QCOMPARE(lab::visitOrders(all[0], all).size(), 2);
        const Json alone = {{"id", "e"}, {"status", "COMPLETED"}};
        // Without a visit there is nothing to group by, so the order stands alone although it is
        // not even in the list.
        QCOMPARE(lab::visitOrders(alone, all).size(), 1);
    }
};

// No widget is created here, so an application object without a user interface is enough and the
// test runs without a display.
QTEST_GUILESS_MAIN(TestLabLogic)
#include "test_lab_logic.moc"
