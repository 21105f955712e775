/*
 * Turns laboratory orders held as JSON into result entries, flags and a printable page.
 * buildEntries matches each requested test against the catalogue and the panels, then lays the
 * first stored record over the fresh entries. The choosing functions work by position in the list
 * resultList returns, so a selection fits just the order it was made from. When tests are typed
 * in, orderTest attaches a known code, and unflaggable runs the result through buildEntries and
 * cannotFlag, so both stages judge a test by the same rules. No state is shared between calls
 * except constant patterns, and the inputs are left unchanged.
 */
#include "screens/diagnostics/lab_logic.h"

#include "kit/lab_words.h"
#include "kit/web_kit.h"
#include "kit/words.h"

#include <QRegularExpression>

#include <algorithm>

#include <cmath>

namespace lab {

namespace {

// Matches whole words in any case: "HIV 1/2" counts, while "cultures" does not, because the word
// boundary must follow "culture".
const QRegularExpression& qualitativeName() {
    static const QRegularExpression re(
        QStringLiteral("\\b(antibody|antigen|screening|qualitative|culture|sensitivity|"
                       "agglutination|serology|elisa|pcr|malaria|typhoid|brucella|vdrl|tpha|hiv|"
                       "rpr|torch)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A number of a range: digits with thousands commas and a decimal part; a minus at the start
// or after a blank, right before a digit, is its sign.
const QRegularExpression& rangeNumber() {
    // Group 1 is the sign, group 2 the digits. In "3.5-5.0" the minus follows a digit, so it
    // separates 3.5 from 5.0; in "-5 - 5" the first minus is a sign, and the second, with a blank
    // after it, is not.
    static const QRegularExpression re(
        QStringLiteral("(?:(?<![^\\s])(-)(?=\\d))?([\\d,]+(?:\\.\\d+)?)"));
    return re;
}

// Commas go before the conversion, so "1,200" reads as 1200. The patterns also accept a lone
// comma; it becomes empty here and gives no value.
std::optional<double> number(QString digits, bool negative = false) {
    digits.remove(QLatin1Char(','));
    bool ok = false;
    const double v = digits.toDouble(&ok);
    if (!ok || digits.isEmpty())
        return std::nullopt;
    return negative ? -v : v;
}

QString esc(const QString& text) {
    QString t = text;
    // The ampersand has to go first: replaced later, it would escape the entities added by the
    // other lines, and "<" would come out as "&amp;lt;".
    t.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    t.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    t.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    t.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    t.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return t;
}

// The first code field that is not empty wins, in the order listed; an empty answer means no code,
// which callers test for before comparing.
QString testCode(const Json& test) {
    for (const char* key : {"code", "serviceCode", "testCode"})
        if (!js(test, key).isEmpty())
            return js(test, key);
    return {};
}

// A parameter starts with an empty result and the flag NORMAL, the same starting state as a single
// entry, so NORMAL alone does not mean that a result was entered.
Json parameter(const QString& name, const QString& unit, const QString& range,
               const QString& type) {
    return {{"name", name.toStdString()}, {"result", ""},
            {"unit", unit.toStdString()}, {"referenceRange", range.toStdString()},
            {"flag", "NORMAL"},           {"resultType", type.toStdString()}};
}

// Entries stored as a list, or one entry on its own.
JsonList entriesOf(const Json& resultJson) {
    if (resultJson.is_array())
        return jl(resultJson);
    if (resultJson.is_object())
        return {resultJson};
    return {};
}

} // namespace

JsonList tests(const Json& order) {
    JsonList out;
    const Json& list = jv(order, "testsJson");
    if (!list.is_array())
        return out;
    for (const Json& t : list)
        out << (t.is_object() ? t : Json{{"name", jsonText(t).toStdString()}});
    return out;
}

QString tn(const Json& test) {
    if (!js(test, "testName").isEmpty())
        return js(test, "testName");
    return js(test, "name");
}

// Entries of all the records run on in one list. A position in it is the index used by
// fullSelection and selectedOrder, so its order must stay stable between the two.
JsonList resultList(const Json& order) {
    JsonList out;
    for (const Json& record : jl(jv(order, "results")))
        out << entriesOf(jv(record, "resultJson"));
    return out;
}

// None is returned only because of the range, never because of the value; cannotFlag depends on
// this when it passes 0 as a probe.
std::optional<QString> flag(const QString& rangeText, double x) {
    const QString range = rangeText.trimmed();
    if (range.isEmpty() || range == QLatin1String("NA") || range == QLatin1String("N/A"))
        return std::nullopt;
    static const QRegularExpression upper(QStringLiteral("^[<≤]\\s*([\\d,]+(?:\\.\\d+)?)"));
    static const QRegularExpression lower(QStringLiteral("^[>≥]\\s*([\\d,]+(?:\\.\\d+)?)"));
    if (auto m = upper.match(range); m.hasMatch()) {
        const auto v = number(m.captured(1));
        if (!v)
            return std::nullopt;
        // The critical test must come before the plain one, since it covers the higher part of the
        // same values. With "<5", 4.9 is NORMAL, 5 is HIGH and 15 is CRITICAL.
        if (x >= 3 * *v)
            return QStringLiteral("CRITICAL");
        return x >= *v ? QStringLiteral("HIGH") : QStringLiteral("NORMAL");
    }
    if (auto m = lower.match(range); m.hasMatch()) {
        const auto v = number(m.captured(1));
        if (!v)
            return std::nullopt;
        // With ">40" a third is about 13.3, so 13 is CRITICAL, 14 to 40 are LOW and 41 is NORMAL.
        // The check for a positive limit matters because dividing a negative one by three moves it
        // up towards zero, above the limit itself.
        if (*v > 0 && x <= *v / 3)
            return QStringLiteral("CRITICAL");
        return x <= *v ? QStringLiteral("LOW") : QStringLiteral("NORMAL");
    }
    QList<double> found;
    auto it = rangeNumber().globalMatch(range);
    // Only the first two readable numbers count; text around them and later numbers are ignored.
    while (it.hasNext() && found.size() < 2) {
        const auto m = it.next();
        if (auto v = number(m.captured(2), !m.captured(1).isEmpty()))
            found << *v;
    }
    if (found.size() < 2)
        return std::nullopt;
    // The bounds are ordered here, so "10-4" works like "4-10".
    const double lo = std::min(found[0], found[1]), hi = std::max(found[0], found[1]);
    // The critical margin is three times the width of the range. For "4-10" it is 18: below -14 or
    // above 28 is CRITICAL, 3 is LOW, 11 is HIGH, and 4 and 10 themselves are NORMAL.
    const double w = 3 * (hi - lo);
    if (x < lo - w || x > hi + w)
        return QStringLiteral("CRITICAL");
    if (x < lo)
        return QStringLiteral("LOW");
    if (x > hi)
        return QStringLiteral("HIGH");
    return QStringLiteral("NORMAL");
}

// Treating "N/A" like an empty value lets buildEntries fall through from the catalogue to the
// ordered test, and then to its own default.
std::optional<QString> unitOf(const Json& value) {
    const QString t = value.is_null() ? QString() : jsonText(value).trimmed();
    static const QRegularExpression na(QStringLiteral("^n/?a$"),
                                       QRegularExpression::CaseInsensitiveOption);
    if (t.isEmpty() || na.match(t).hasMatch())
        return std::nullopt;
    return t;
}

QString norm(const QString& text) {
    return text.toLower().simplified();
}

// The first rule that fits wins, so "Not seen /hpf" offers NOT SEEN and SEEN, not the three hpf
// choices. "nil" must be the whole range, while the other words may stand anywhere in it. An empty
// list means there is nothing to offer.
QStringList chips(const QString& range) {
    const QString r = range.toLower();
    if (r == QLatin1String("nil"))
        return {"NIL", "TRACE", "1+", "2+", "3+"};
    if (r.contains(QLatin1String("not seen")))
        return {"NOT SEEN", "SEEN"};
    if (r.contains(QLatin1String("hpf")))
        return {"NOT SEEN", "RARE", "FEW"};
    if (r.contains(QLatin1String("yellow")) || r.contains(QLatin1String("clear")) ||
        r.contains(QLatin1String("pale")))
        return {"Yellow/Clear", "Pale Yellow/Clear", "Cloudy", "Turbid"};
    return {};
}

// The comparison is exact and in upper case; any other text, the empty one included, gives NORMAL.
QString qualitativeFlag(const QString& choice) {
    if (choice == QLatin1String("POSITIVE"))
        return QStringLiteral("HIGH");
    if (choice == QLatin1String("BORDERLINE"))
        return QStringLiteral("LOW");
    return QStringLiteral("NORMAL");
}

// Both conditions are needed: callers go on to count or index the parameters, which takes a real
// array. The mark must be the boolean true, not a text.
bool isPanel(const Json& entry) {
    return jv(entry, "isPanel") == Json(true) && jv(entry, "parameters").is_array();
}

JsonList buildEntries(const Json& order, const JsonList& labTests, const JsonList& panels) {
    JsonList entries;
    for (const Json& t : tests(order)) {
        const QString name = tn(t);
        const QString code = testCode(t);
        // Points into the caller's list, so nothing is copied. The first record that fits by code
        // or by name is taken, and an earlier match by name therefore beats a later one by code.
        // An empty code is never compared, or tests without codes would match records without
        // them.
        const Json* match = nullptr;
        for (const Json& r : labTests)
            // The service catalogue names its code serviceCode, the laboratory's list code.
            if ((!code.isEmpty() && (js(r, "serviceCode") == code || js(r, "code") == code)) ||
                norm(js(r, "name")) == norm(name)) {
                match = &r;
                break;
            }
        // A test unknown to the catalogue, or one without a data type, counts as "string" and so
        // ends as TEXT unless a rule below makes it QUALITATIVE.
        QString dataType = match ? js(*match, "resultDataType").toLower() : QString();
        if (dataType.isEmpty())
            dataType = QStringLiteral("string");
        static const QRegularExpression posNeg(QStringLiteral("negative|positive"),
                                               QRegularExpression::CaseInsensitiveOption);
        // Two separate ways in: a string test whose normal range mentions negative or positive, or
        // a telling name. The name is enough by itself, so "Malaria" is QUALITATIVE even when the
        // catalogue calls it a number or does not know it.
        const bool qualitative = (dataType == QLatin1String("string") && match &&
                                  posNeg.match(js(*match, "normalRange")).hasMatch()) ||
                                 qualitativeName().match(name).hasMatch();
        const QString type =
            qualitative ? QStringLiteral("QUALITATIVE")
            : (dataType == QLatin1String("number") || dataType == QLatin1String("decimal"))
                ? QStringLiteral("NUMERIC")
                : QStringLiteral("TEXT");
        // Kept as optionals because the entry also records whether its unit and range came from
        // the catalogue.
        const auto catUnit = match ? unitOf(jv(*match, "unitMeasure")) : std::nullopt;
        const auto catRange = match ? unitOf(jv(*match, "normalRange")) : std::nullopt;
        // The catalogue's specimen comes first, then the one on the ordered test, then BLOOD. The
        // text is put in upper case, so "serum" becomes SERUM.
        QString specimen = match ? js(*match, "specimenType").trimmed() : QString();
        if (specimen.isEmpty())
            specimen = js(t, "specimenType").trimmed();
        specimen = specimen.isEmpty() || specimen.toLower() == QLatin1String("na")
                       ? QStringLiteral("BLOOD")
                       : specimen.toUpper();

        const Json* panel = nullptr;
        for (const Json& p : panels)
            if (norm(js(p, "testName")) == norm(name) ||
                (!code.isEmpty() && js(p, "code") == code)) {
                panel = &p;
                break;
            }
        auto panelEntry = [&](const QString& sample, const Json& params) {
            return Json{{"testName", name.toStdString()},
                        {"result", ""},
                        {"unit", ""},
                        {"referenceRange", ""},
                        {"flag", "NORMAL"},
                        {"resultType", "PANEL"},
                        {"specimenType", sample.toStdString()},
                        {"isPanel", true},
                        {"parameters", params}};
        };
        // A panel without parameters is passed over, and the test goes on to the rules below;
        // otherwise it would give an entry with nothing to fill in.
        if (panel && !jl(jv(*panel, "parameters")).isEmpty()) {
            Json params = Json::array();
            for (const Json& p : jl(jv(*panel, "parameters")))
                params.push_back(parameter(js(p, "name"), js(p, "unit"), js(p, "referenceRange"),
                                           js(p, "resultType").isEmpty() ? QStringLiteral("NUMERIC")
                                                                         : js(p, "resultType")));
            // The panel's own specimen is taken as written; the one worked out above serves only
            // when the panel's is null.
            const QString sample =
                jv(*panel, "specimenType").is_null() ? specimen : js(*panel, "specimenType");
            entries << panelEntry(sample, params);
            continue;
        }
        // A combined antibody test needs two answers, so it becomes a panel. "Dengue IgG/IgM"
        // gives the base "Dengue" and the parameters "Dengue IgG" and "Dengue IgM"; the second
        // pattern accepts the reverse order with the same outcome.
        static const QRegularExpression gm(QStringLiteral("^(.*?)\\s*igg?\\s*[/&]\\s*igm\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression mg(QStringLiteral("^(.*?)\\s*igm\\s*[/&]\\s*igg?\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
        auto split = gm.match(name);
        if (!split.hasMatch())
            split = mg.match(name);
        if (split.hasMatch()) {
            QString base = split.captured(1).trimmed();
            // A name such as "IgG/IgM" leaves nothing before the split, so the whole name serves
            // as the base.
            if (base.isEmpty())
                base = name;
            Json params =
                Json::array({parameter(base + QStringLiteral(" IgG"), {},
                                       QStringLiteral("NEGATIVE"), QStringLiteral("QUALITATIVE")),
                             parameter(base + QStringLiteral(" IgM"), {},
                                       QStringLiteral("NEGATIVE"), QStringLiteral("QUALITATIVE"))});
            entries << panelEntry(specimen, params);
            continue;
        }
        const QString unit =
            catUnit ? *catUnit : unitOf(jv(t, "unit")).value_or(QStringLiteral("N/A"));
        // The catalogue's range wins over the one on the ordered test. Without either, a
        // qualitative test shows "N/A" and others stay empty; unitOf reads both as no range.
        const QString range = catRange
                                  ? *catRange
                                  : unitOf(jv(t, "referenceRange"))
                                        .value_or(qualitative ? QStringLiteral("N/A") : QString());
        entries << Json{{"testName", name.toStdString()},
                        {"result", ""},
                        {"unit", unit.toStdString()},
                        {"referenceRange", range.toStdString()},
                        {"flag", "NORMAL"},
                        {"resultType", type.toStdString()},
                        {"specimenType", specimen.toStdString()},
                        {"unitFromCatalog", catUnit.has_value()},
                        {"rangeFromCatalog", catRange.has_value()},
                        {"isPanel", false}};
    }

    // Restore what was saved: only the first stored record counts.
    const Json& results = jv(order, "results");
    if (!results.is_array() || results.empty() || !results[0].is_object())
        return entries;
    const JsonList saved = entriesOf(jv(results[0], "resultJson"));
    if (saved.isEmpty())
        return entries;
    for (int i = 0; i < entries.size(); ++i) {
        Json& e = entries[i];
        const Json* counterpart = nullptr;
        // An exact name is tried over the whole saved list before falling back to the saved entry
        // at the same position, so the order of the tests matters when names differ. With two
        // saved entries, a third test without a matching name stays blank.
        for (const Json& s : saved)
            if (s.contains("testName") && js(s, "testName") == js(e, "testName")) {
                counterpart = &s;
                break;
            }
        if (!counterpart && i < saved.size())
            counterpart = &saved[i];
        if (!counterpart)
            continue;
        // Saved parameters replace the freshly built ones as a whole, with their names, units and
        // ranges, so a later change to the panel does not alter an order that already has results.
        if (jv(e, "isPanel") == Json(true) && jv(*counterpart, "parameters").is_array()) {
            Json params = Json::array();
            for (const Json& p : jl(jv(*counterpart, "parameters")))
                params.push_back(p);
            e["parameters"] = params;
            continue;
        }
        // Only saved values that are not empty are copied, so a blank saved unit leaves the
        // catalogue's in place. The result type, the specimen and the two catalogue marks stay as
        // built.
        for (const char* key : {"result", "unit", "referenceRange", "flag"})
            if (!js(*counterpart, key).isEmpty())
                e[key] = (*counterpart)[key];
    }
    return entries;
}

// White space does not count as a result. A panel with one of three parameters filled is
// incomplete and also passes hasAnyResult, so neither function is the negation of the other.
bool incomplete(const Json& entry) {
    if (jv(entry, "isPanel") == Json(true)) {
        for (const Json& p : jl(jv(entry, "parameters")))
            if (js(p, "result").trimmed().isEmpty())
                return true;
        return false;
    }
    return js(entry, "result").trimmed().isEmpty();
}

bool hasAnyResult(const Json& entry) {
    if (jv(entry, "isPanel") == Json(true)) {
        for (const Json& p : jl(jv(entry, "parameters")))
            if (!js(p, "result").trimmed().isEmpty())
                return true;
        return false;
    }
    return !js(entry, "result").trimmed().isEmpty();
}

std::optional<std::pair<QString, QString>> nextStep(const QString& status) {
    if (status == QLatin1String("ORDERED"))
        return std::pair{QStringLiteral("SAMPLE_COLLECTED"), QStringLiteral("Collect Sample")};
    // Both states lead straight to COMPLETED; PROCESSING is accepted as a start but never offered
    // as a target.
    if (status == QLatin1String("SAMPLE_COLLECTED") || status == QLatin1String("PROCESSING"))
        return std::pair{QStringLiteral("COMPLETED"), QStringLiteral("Enter Results")};
    return std::nullopt;
}

// Asks nextStep instead of listing statuses, so the lock covers exactly those that lead to result
// entry. An ORDERED order is not locked, and a missing invoicePaid counts as unpaid.
bool locked(const Json& order) {
    const auto step = nextStep(js(order, "status"));
    return step && step->first == QLatin1String("COMPLETED") &&
           jv(order, "invoicePaid") != Json(true) &&
           js(jm(jv(order, "visit")), "visitType") == QLatin1String("LAB_ONLY");
}

// Without a visit the order comes back unfiltered, whatever its status. With one, the given order
// gets no special place: it appears only if it is in the list, completed and has results, so the
// answer can be empty.
JsonList visitOrders(const Json& order, const JsonList& orders) {
    const QString visit = js(order, "visitId");
    if (visit.isEmpty())
        return {order};
    JsonList out;
    for (const Json& o : orders)
        if (js(o, "visitId") == visit && js(o, "status") == QLatin1String("COMPLETED") &&
            !jl(jv(o, "results")).isEmpty())
            out << o;
    return out;
}

QString resultsHtml(const JsonList& orders, const QString& letterhead, const QString& reportDate) {
    QString h = QStringLiteral("<html>");
    if (!letterhead.isEmpty())
        h += QStringLiteral("<head><style>.letterhead{text-align:center}.site{font-size:18px;"
                            "font-weight:bold}</style></head>");
    // The letterhead goes in as raw markup, unlike the values below, so callers must pass finished
    // HTML here and plain text elsewhere.
    h += QStringLiteral("<body style=\"font-family:sans-serif\">") + letterhead +
         QStringLiteral("<h2>Laboratory Results</h2>");
    if (!reportDate.isEmpty())
        h += QStringLiteral("<p>Report date: ") + esc(reportDate) + QStringLiteral("</p>");
    // Escapes each cell itself, so callers hand over plain text; escaping beforehand would show
    // entities on the page.
    auto row = [](const QStringList& cells) {
        QStringList escaped;
        for (const QString& c : cells)
            escaped << esc(c);
        return QStringLiteral("<tr><td>") + escaped.join(QStringLiteral("</td><td>")) +
               QStringLiteral("</td></tr>");
    };
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    for (const Json& o : orders) {
        const Json p = jm(jv(o, "patient"));
        h += QStringLiteral("<h3>") +
             esc(js(p, "firstName") + QLatin1Char(' ') + js(p, "lastName") + QStringLiteral(" · ") +
                 js(p, "patientCode")) +
             QStringLiteral("</h3><table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
                            "style=\"border-collapse:collapse;width:100%\"><tr><th>Test</"
                            "th><th>Result</th><th>Unit</th><th>Range</th><th>Flag</th></tr>");
        for (const Json& record : jl(jv(o, "results"))) {
            for (const Json& e : entriesOf(jv(record, "resultJson"))) {
                // Each parameter of a panel gets its own row, named after both the test and the
                // parameter; the panel itself has no result to print.
                if (isPanel(e)) {
                    for (const Json& prm : jl(jv(e, "parameters")))
                        h += row({js(e, "testName") + QStringLiteral(" — ") + js(prm, "name"),
                                  labAnswerWord(js(prm, "result")), js(prm, "unit"),
                                  js(prm, "referenceRange"),
                                  labFlagWord(js(prm, "result"), js(prm, "flag"))});
                } else {
                    h +=
                        row({js(e, "testName"), labAnswerWord(js(e, "result")), js(e, "unit"),
                             js(e, "referenceRange"), labFlagWord(js(e, "result"), js(e, "flag"))});
                }
            }
            // The signer of the record: who entered the results, and when.
            if (!js(record, "enteredByName").isEmpty()) {
                QString by = QStringLiteral("Resulted by ") + js(record, "enteredByName");
                if (!jv(record, "createdAt").is_null())
                    by += QStringLiteral(" on ") + dayDateTime(jv(record, "createdAt"));
                h += QStringLiteral("<tr><td colspan=\"5\">") + esc(by) +
                     QStringLiteral("</td></tr>");
            }
            const QString notes = js(record, "additionalNotes");
            if (!notes.isEmpty())
                h += QStringLiteral("<tr><td colspan=\"5\">Notes: ") +
                     esc(QString(notes).remove(tags)) + QStringLiteral("</td></tr>");
        }
        h += QStringLiteral("</table>");
    }
    return h + QStringLiteral("</body></html>");
}

// The entries should come from resultList of the same order, because selectedOrder looks them up
// by that index. A panel of three followed by a single test gives 0: {0, 1, 2} and 1: {0}, which
// selectedCount counts as four lines.
Selection fullSelection(const JsonList& entries) {
    Selection s;
    for (int i = 0; i < entries.size(); ++i) {
        QSet<int> lines;
        if (isPanel(entries[i])) {
            for (int j = 0; j < int(jv(entries[i], "parameters").size()); ++j)
                lines.insert(j);
        } else {
            lines.insert(0);
        }
        s[i] = lines;
    }
    return s;
}

int selectedCount(const Selection& selection) {
    int n = 0;
    for (const auto& [i, lines] : selection)
        n += int(lines.size());
    return n;
}

// Works on a copy and folds the entries of all records into one. That record keeps the other
// fields of the first, such as the signer and the notes, so those of later records are not carried
// over.
Json selectedOrder(const Json& order, const Selection& selection) {
    Json copy = order;
    const JsonList entries = resultList(order);
    Json kept = Json::array();
    for (int i = 0; i < entries.size(); ++i) {
        auto it = selection.find(i);
        // An entry that is absent and one with an empty set are treated alike: both are dropped,
        // so no panel is left without lines.
        if (it == selection.end() || it->second.isEmpty())
            continue;
        Json e = entries[i];
        if (isPanel(e)) {
            Json params = Json::array();
            // A reference into the entry itself, so the parameters may be replaced only after the
            // loop has read them.
            const Json& all = e["parameters"];
            for (int j = 0; j < int(all.size()); ++j)
                if (it->second.contains(j))
                    params.push_back(all[j]);
            e["parameters"] = params;
        }
        kept.push_back(e);
    }
    const JsonList records = jl(jv(order, "results"));
    Json record = records.isEmpty() ? Json::object() : records.first();
    record["resultJson"] = kept;
    copy["results"] = Json::array({record});
    return copy;
}

bool cannotFlag(const Json& entry) {
    if (isPanel(entry))
        return false;
    const QString type = js(entry, "resultType");
    if (type == QLatin1String("QUALITATIVE"))
        return false;
    // The 0 is only a probe to learn whether the range can be read; the flag it yields is thrown
    // away.
    return type != QLatin1String("NUMERIC") || !flag(js(entry, "referenceRange"), 0);
}

std::optional<QString> flagNote(const Json& entry) {
    if (!cannotFlag(entry))
        return std::nullopt;
    const QString tail = QStringLiteral(
        " cannot be flagged automatically: choose its flag when it is out of range.");
    // Checked before the type, so a text test without a range is told that the range is missing.
    if (!unitOf(jv(entry, "referenceRange")))
        return QStringLiteral("No reference range: this result") + tail;
    if (js(entry, "resultType") == QLatin1String("NUMERIC"))
        return QStringLiteral("The reference range does not read as numbers: this result") + tail;
    return QStringLiteral("A text result") + tail;
}

namespace {

// The known test or panel a typed name or code stands for; null when none does.
const Json* known(const QString& typed, const JsonList& labTests, const JsonList& panels) {
    // Tests are searched before panels, and the name and the code count equally, so a typed "fbc"
    // finds a record with the code "FBC". The pointer leads into the caller's lists and is valid
    // only as long as they are.
    const QString n = norm(typed);
    for (const JsonList* list : {&labTests, &panels})
        for (const Json& r : *list)
            if (norm(tn(r)) == n || norm(testCode(r)) == n)
                return &r;
    return nullptr;
}

} // namespace

// The code lets buildEntries find the record even when a code was typed in place of the name. An
// unknown test is still ordered, with its name alone.
Json orderTest(const QString& typed, const JsonList& labTests, const JsonList& panels) {
    Json t = {{"name", typed.toStdString()}};
    if (const Json* k = known(typed, labTests, panels); k && !testCode(*k).isEmpty())
        t["code"] = testCode(*k).toStdString();
    return t;
}

QList<QPair<QString, QString>> orderChoices(const JsonList& labTests, const JsonList& panels) {
    QList<QPair<QString, QString>> out;
    QSet<QString> seen;
    // Panels go in first, so a name shared by a panel and a test is offered once, as the panel;
    // buildEntries prefers the panel too.
    for (const Json& p : panels) {
        const QString name = tn(p);
        if (name.isEmpty() || seen.contains(norm(name)))
            continue;
        seen.insert(norm(name));
        out << QPair<QString, QString>{
            name, name + QStringLiteral(" · panel of %1").arg(jl(jv(p, "parameters")).size())};
    }
    for (const Json& t : labTests) {
        const QString name = tn(t);
        if (name.isEmpty() || seen.contains(norm(name)))
            continue;
        seen.insert(norm(name));
        const QString range = unitOf(jv(t, "normalRange")).value_or(QString());
        const QString unit = unitOf(jv(t, "unitMeasure")).value_or(QString());
        // The unit appears only together with a range, as in "Glucose · 70-100 mg/dL".
        out << QPair<QString, QString>{name, range.isEmpty()
                                                 ? name
                                                 : name + QStringLiteral(" · ") +
                                                       (range + QLatin1Char(' ') + unit).trimmed()};
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    return out;
}

QStringList unflaggable(const QStringList& typed, const JsonList& labTests,
                        const JsonList& panels) {
    QStringList out;
    for (const QString& name : typed) {
        // A throwaway order with one test and no stored results, so that the answer comes from the
        // same rules as result entry. A name that is neither known nor qualitative becomes TEXT
        // and is listed; a panel never is.
        Json order = {{"testsJson", Json::array({orderTest(name, labTests, panels)})}};
        const JsonList built = buildEntries(order, labTests, panels);
        if (!built.isEmpty() && cannotFlag(built.first()))
            out << name;
    }
    return out;
}

// "FBC, , Urea" gives "FBC" and "Urea"; repeated names are kept. Dropping blanks matters to the
// lookup in orderTest, where a blank name would equal the empty code of a record without one.
QStringList typedTests(const QString& text) {
    QStringList out;
    for (const QString& piece : text.split(QLatin1Char(',')))
        if (!piece.trimmed().isEmpty())
            out << piece.trimmed();
    return out;
}

} // namespace lab
