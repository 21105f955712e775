/*
 * Turns the bytes of an .xlsx package into rows of text cells. The parts are taken out of the zip
 * with kb::zipMember and walked by expat through the small Xml wrapper, whose handlers are
 * closures over the calling function's locals. firstSheetRows needs the shared strings, the cell
 * formats and the date system before it parses the sheet, because a cell is turned into text the
 * moment its closing tag arrives. Malformed shared strings or a malformed sheet end in a 422,
 * while malformed styles or workbook data fall back to defaults.
 */
#include "modules/configuration/sheet_reader.h"

#include "core/core.h"
#include "core/numbers.h"
#include "core/request.h"
#include "modules/configuration/knowledge_text.h"

#include <expat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace svc::imp {
namespace {

[[noreturn]] void unreadable() {
    throw HttpError(422, "UNREADABLE",
                    "The spreadsheet could not be read. Save it again as .xlsx or .csv and "
                    "import that.");
}

// An element's name without its namespace prefix.
std::string local(const XML_Char* name) {
    // The parser is created without namespace handling, so names arrive with their prefix: "r:id"
    // gives "id" and "x:row" gives "row".
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// Expat hands attributes over as name, value, name, value and a closing null, hence the step of
// two. Names are compared without prefix but in full, so "id" finds "r:id" and not "sheetId". A
// missing attribute and an empty one both come back as "".
std::string attr(const XML_Char** attrs, const char* want) {
    for (int i = 0; attrs[i]; i += 2)
        if (local(attrs[i]) == want)
            return attrs[i + 1];
    return {};
}

// Runs expat over the text with element and character handlers; false on malformed XML.
struct Xml {
    // Each handler may stay unset. The callbacks test it first, because calling an empty
    // std::function throws.
    std::function<void(const std::string&, const XML_Char**)> open;
    std::function<void(const std::string&)> close;
    std::function<void(const char*, int)> chars;

    // The whole text goes in as one final piece, so a document that is cut short counts as
    // malformed. Handlers have already run for everything before the error: on false, the caller
    // must drop what they collected or be content with a part of it.
    bool parse(const std::string& xml) {
        XML_Parser p = XML_ParserCreate("UTF-8");
        XML_SetUserData(p, this);
        // Expat takes plain C function pointers, which only lambdas without captures convert to.
        // The object therefore travels as the user data set above.
        XML_SetElementHandler(
            p,
            [](void* d, const XML_Char* n, const XML_Char** a) {
                auto* self = static_cast<Xml*>(d);
                if (self->open)
                    self->open(local(n), a);
            },
            [](void* d, const XML_Char* n) {
                auto* self = static_cast<Xml*>(d);
                if (self->close)
                    self->close(local(n));
            });
        // Expat may deliver one text in several pieces, so a chars handler has to append and never
        // assign.
        XML_SetCharacterDataHandler(p, [](void* d, const XML_Char* s, int len) {
            auto* self = static_cast<Xml*>(d);
            if (self->chars)
                self->chars(s, len);
        });
        const bool ok =
            XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
        XML_ParserFree(p);
        return ok;
    }
};

// The strings of <si> elements: their <t> texts joined, phonetic runs left out.
std::vector<std::string> sharedStrings(const std::string& xml) {
    std::vector<std::string> out;
    // Empty text is no XML document and would fail to parse. A workbook without shared strings is
    // valid, so it gives an empty list instead.
    if (xml.empty())
        return out;
    std::string current;
    int inT = 0, inPhonetic = 0;
    Xml x;
    // Rich text splits a string into runs with a <t> each. Clearing only at <si> joins them: runs
    // "Ab" and "c" become "Abc".
    x.open = [&](const std::string& n, const XML_Char**) {
        if (n == "si")
            current.clear();
        else if (n == "rPh")
            ++inPhonetic;
        else if (n == "t")
            ++inT;
    };
    // An empty <si> is pushed as well, because cells refer to strings by position and a skipped
    // one would shift all that follow.
    x.close = [&](const std::string& n) {
        if (n == "si")
            out.push_back(current);
        else if (n == "rPh")
            --inPhonetic;
        else if (n == "t")
            --inT;
    };
    x.chars = [&](const char* s, int len) {
        if (inT > 0 && inPhonetic == 0)
            current.append(s, static_cast<std::size_t>(len));
    };
    if (!x.parse(xml))
        unreadable();
    return out;
}

// The part name of the workbook's first sheet, from the workbook and its relationships.
std::string firstSheetPart(const std::string& bytes) {
    bool opened = false;
    const std::string workbook = kb::zipMember(bytes, "xl/workbook.xml", opened);
    std::string relId;
    Xml wb;
    // The first sheet in document order wins, since relId is filled only once. Its id leads to the
    // file name through the relationships part.
    wb.open = [&](const std::string& n, const XML_Char** a) {
        if (n == "sheet" && relId.empty())
            relId = attr(a, "id");
    };
    // Without a usable relationship the customary part name is tried. If that part is not there
    // either, firstSheetRows finds its text empty and answers 422.
    if (workbook.empty() || !wb.parse(workbook) || relId.empty())
        return "xl/worksheets/sheet1.xml";
    const std::string rels = kb::zipMember(bytes, "xl/_rels/workbook.xml.rels", opened);
    std::string target;
    Xml r;
    r.open = [&](const std::string& n, const XML_Char** a) {
        if (n == "Relationship" && attr(a, "Id") == relId)
            target = attr(a, "Target");
    };
    if (rels.empty() || !r.parse(rels) || target.empty())
        return "xl/worksheets/sheet1.xml";
    // A target with a leading slash counts from the package root, any other from the workbook's
    // folder: "/xl/worksheets/a.xml" and "worksheets/a.xml" both give "xl/worksheets/a.xml".
    if (target[0] == '/')
        return target.substr(1);
    return "xl/" + target;
}

// "C7" -> 2 (the column of a cell reference); -1 without letters.
int columnOf(const std::string& ref) {
    // The letters are digits from 1 to 26 with no zero. For "AA7", A gives 1, the next A gives 1 *
    // 26 + 1 = 27, and the zero-based column is 26.
    int col = 0;
    std::size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i)
        col = col * 26 + (ref[i] - 'A' + 1);
    // 16384 is column XFD, the last one an .xlsx sheet has. A reference beyond it is treated like
    // a missing one, so it cannot stretch a row without bound.
    if (i == 0 || col > 16384)
        return -1;
    return col - 1;
}

// Number leaves the cell's text as written in the file; Date and Clock send it through
// dateOfSerial.
enum class Shown { Number, Date, Clock };

// What a number format shows: a date where its code writes days, months or years, a time of
// day where it writes only hours, minutes or seconds (text in quotes, escapes and [colour]
// sections aside).
Shown formatShows(const std::string& code) {
    bool quoted = false, bracket = false, dayOrYear = false, month = false, clock = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
        if (quoted) {
            quoted = ch != '"';
        } else if (bracket) {
            bracket = ch != ']';
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == '[') {
            bracket = true;
        } else if (ch == '\\' || ch == '_' || ch == '*') {
            // These three take the next character as a literal, a width or a filler. Skipping it
            // keeps 0\d a number although it contains a d.
            ++i;
        } else if (ch == ';') {
            break; // the first section decides
        } else if (ch == 'd' || ch == 'y') {
            dayOrYear = true;
        } else if (ch == 'm') {
            month = true;
        } else if (ch == 'h' || ch == 's') {
            clock = true;
        }
    }
    // "m" beside hours or seconds is minutes: "h:mm" and "mm:ss" are times of day.
    if (dayOrYear || (month && !clock))
        return Shown::Date;
    return clock ? Shown::Clock : Shown::Number;
}

// Built-in ids need no numFmt entry, so they are looked up here: 14 is a date, 20 a time of day.
// An id not listed, 0 included, counts as a plain number.
Shown builtInFormat(int id) {
    if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
        (id >= 50 && id <= 58))
        return Shown::Date;
    if ((id >= 18 && id <= 21) || id == 32 || id == 33 || (id >= 45 && id <= 47))
        return Shown::Clock;
    return Shown::Number;
}

// What each cell format of the workbook (the s attribute of a cell) shows of its number.
std::vector<Shown> cellFormats(const std::string& xml) {
    std::vector<Shown> out;
    if (xml.empty())
        return out;
    // The styles part lists its numFmt elements ahead of cellXfs, so this map is complete when the
    // xf elements look their ids up.
    std::map<int, Shown> custom;
    // Other lists of the part, such as cellStyleXfs, hold xf elements too. Counting those would
    // shift the positions that the cells' s attribute points to.
    int inCellXfs = 0;
    Xml x;
    x.open = [&](const std::string& n, const XML_Char** a) {
        if (n == "numFmt") {
            if (const auto id = wholeFromText(attr(a, "numFmtId")))
                custom[static_cast<int>(*id)] = formatShows(attr(a, "formatCode"));
        } else if (n == "cellXfs") {
            ++inCellXfs;
        } else if (n == "xf" && inCellXfs > 0) {
            const int id = static_cast<int>(wholeFromText(attr(a, "numFmtId")).value_or(0));
            const auto c = custom.find(id);
            out.push_back(c != custom.end() ? c->second : builtInFormat(id));
        }
    };
    x.close = [&](const std::string& n) {
        if (n == "cellXfs")
            --inCellXfs;
    };
    // Malformed styles do not stop the import: with no formats known, date cells keep their serial
    // numbers as text.
    if (!x.parse(xml))
        return {};
    return out;
}

bool uses1904(const std::string& workbook) {
    bool on = false;
    Xml x;
    x.open = [&](const std::string& n, const XML_Char** a) {
        if (n == "workbookPr") {
            const std::string v = attr(a, "date1904");
            on = v == "1" || v == "true";
        }
    };
    // The result of the parse is not needed: an empty or malformed workbook leaves the flag as
    // last seen, which is the 1900 system by default.
    x.parse(workbook);
    return on;
}

// A date cell's serial number as YYYY-MM-DD, with " HH:MM" when it holds a time of day too;
// a time cell's as HH:MM.
std::string dateOfSerial(const std::string& cell, bool from1904, Shown shown) {
    // The sheet stores numbers as XML doubles: a time of a minute is 5.7870370370370366E-4,
    // a form the readers of typed amounts refuse; read as a JSON number, it is that number.
    auto read = amountFromText(cell);
    if (!read) {
        // With exceptions switched off, text that is no JSON gives a discarded value, which
        // is_number() turns down.
        const Json stored = Json::parse(cell, nullptr, false);
        if (stored.is_number())
            read = readAmount(stored);
    }
    if (!read)
        return cell;
    const double serial = *read;
    // 2958465 is 9999-12-31 counted from 1900. A number outside the range is returned as it was
    // written.
    if (serial < 0 || serial > 2958465)
        return cell;
    long long days = static_cast<long long>(std::floor(serial));
    long long minutes = std::llround((serial - static_cast<double>(days)) * 1440.0);
    // Rounding to minutes can reach a full day: 45356.9999 gives 1440 minutes and so becomes the
    // next day at 00:00.
    if (minutes >= 1440) {
        ++days;
        minutes -= 1440;
    }
    char buf[96];
    // Whole days are dropped for a time of day, so 1.5 shows as 12:00.
    if (shown == Shown::Clock) {
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", minutes / 60, minutes % 60);
        return buf;
    }
    // Day 0 is 1899-12-31 and the sheet counts a 29 February 1900 that never was; the 1904
    // system counts from 1904-01-01. Days since 1970-01-01 then give the civil date.
    long long unix = from1904 ? days - 24107 : (days >= 60 ? days - 25569 : days - 25568);
    // Civil date from days (Howard Hinnant's algorithm).
    unix += 719468;
    // Years are counted from 1 March here, which puts the leap day last. Serial 45356 in the 1900
    // system is day 19787 of 1970 and 739255 after the shift: era 5, doe 8770, yoe 24, doy 4, mp
    // 0, so 2024-03-05.
    const long long era = (unix >= 0 ? unix : unix - 146096) / 146097;
    const long long doe = unix - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    if (m <= 2)
        ++y;
    if (minutes > 0)
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld", y, m, d, minutes / 60,
                      minutes % 60);
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", y, m, d);
    return buf;
}

} // namespace

std::vector<std::vector<std::string>> firstSheetRows(const std::string& bytes) {
    static const char kOle[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    // This test comes before the zip is opened, so that .xls files get their own advice instead of
    // the general 422.
    if (bytes.size() >= 8 && bytes.compare(0, 8, kOle, 8) == 0)
        throw HttpError(415, "XLS_NOT_READ",
                        "Files of Excel 97 to 2003 (.xls) are not read. Save the sheet as .xlsx "
                        "or .csv and import that.");
    bool opened = false;
    const std::string shared = kb::zipMember(bytes, "xl/sharedStrings.xml", opened);
    // Only the flag decides here. Empty shared text is passed on, as a sheet may hold nothing but
    // numbers and inline strings.
    if (!opened)
        unreadable();
    const std::vector<std::string> strings = sharedStrings(shared);
    const std::vector<Shown> formats = cellFormats(kb::zipMember(bytes, "xl/styles.xml", opened));
    const bool from1904 = uses1904(kb::zipMember(bytes, "xl/workbook.xml", opened));
    const std::string sheet = kb::zipMember(bytes, firstSheetPart(bytes), opened);
    if (sheet.empty())
        unreadable();

    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string type, value;
    int style = 0;
    // column is the place of the next cell; inValue and inPhonetic count open elements, so that
    // chars knows which text belongs to the cell.
    int column = 0, inValue = 0, inPhonetic = 0;
    bool anyText = false;
    Xml x;
    x.open = [&](const std::string& n, const XML_Char** a) {
        if (n == "row") {
            row.clear();
            column = 0;
            anyText = false;
        } else if (n == "c") {
            type = attr(a, "t");
            style = static_cast<int>(wholeFromText(attr(a, "s")).value_or(0));
            const int at = columnOf(attr(a, "r"));
            // A reference moves the column ahead and leaves a gap: C1 straight after A1 sets 2,
            // and the resize below fills B with "". A cell without one follows its predecessor.
            if (at >= 0)
                column = at;
            value.clear();
        } else if (n == "rPh") {
            ++inPhonetic;
        } else if (n == "v" || n == "t") {
            ++inValue;
        }
    };
    x.close = [&](const std::string& n) {
        if (n == "v" || n == "t") {
            --inValue;
        } else if (n == "rPh") {
            --inPhonetic;
        } else if (n == "c") {
            std::string cell = value;
            if (type == "s") {
                // The cell holds a position in the shared strings. One that is no number or lies
                // past the end gives an empty cell.
                const auto i = wholeFromText(cell);
                cell = i && static_cast<std::size_t>(*i) < strings.size()
                           ? strings[static_cast<std::size_t>(*i)]
                           : std::string();
            } else if (type == "b") {
                cell = cell == "1" ? "TRUE" : "FALSE";
            } else if (type == "e") {
                cell.clear(); // an error value such as #DIV/0!
            } else if (type == "d") {
                // An ISO date written as such: its date, and its time when it has one.
                if (cell.size() > 10 && cell[10] == 'T')
                    cell = cell.substr(11, 8) == "00:00:00"
                               ? cell.substr(0, 10)
                               : cell.substr(0, 10) + " " + cell.substr(11, 5);
            } else if ((type.empty() || type == "n") && !cell.empty() && style >= 0 &&
                       static_cast<std::size_t>(style) < formats.size() &&
                       formats[static_cast<std::size_t>(style)] != Shown::Number) {
                cell = dateOfSerial(cell, from1904, formats[static_cast<std::size_t>(style)]);
            }
            if (row.size() <= static_cast<std::size_t>(column))
                row.resize(static_cast<std::size_t>(column) + 1);
            row[static_cast<std::size_t>(column)] = cell;
            if (!cell.empty())
                anyText = true;
            ++column;
        } else if (n == "row") {
            // Leaving out empty rows means that an index in the result is not the sheet's row
            // number.
            if (anyText)
                rows.push_back(row);
        }
    };
    // Formula text in <f> is ignored, because only <v> and <t> raise inValue; the cell shows its
    // stored result.
    x.chars = [&](const char* s, int len) {
        if (inValue > 0 && inPhonetic == 0)
            value.append(s, static_cast<std::size_t>(len));
    };
    // A sheet that breaks off halfway is refused as a whole, so no partial rows reach the import.
    if (!x.parse(sheet))
        unreadable();
    return rows;
}

} // namespace svc::imp
