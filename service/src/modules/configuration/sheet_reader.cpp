#include "modules/configuration/sheet_reader.h"

#include "core/core.h"
#include "core/request.h"
#include "modules/configuration/knowledge_text.h"

#include <expat.h>

#include <cstring>
#include <functional>

namespace svc::imp {
namespace {

[[noreturn]] void unreadable() {
    throw HttpError(422, "UNREADABLE",
                    "The spreadsheet could not be read. Save it again as .xlsx or .csv and "
                    "import that.");
}

// An element's name without its namespace prefix.
std::string local(const XML_Char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

std::string attr(const XML_Char** attrs, const char* want) {
    for (int i = 0; attrs[i]; i += 2)
        if (local(attrs[i]) == want)
            return attrs[i + 1];
    return {};
}

// Runs expat over the text with element and character handlers; false on malformed XML.
struct Xml {
    std::function<void(const std::string&, const XML_Char**)> open;
    std::function<void(const std::string&)> close;
    std::function<void(const char*, int)> chars;

    bool parse(const std::string& xml) {
        XML_Parser p = XML_ParserCreate("UTF-8");
        XML_SetUserData(p, this);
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
    if (xml.empty())
        return out;
    std::string current;
    int inT = 0, inPhonetic = 0;
    Xml x;
    x.open = [&](const std::string& n, const XML_Char**) {
        if (n == "si")
            current.clear();
        else if (n == "rPh")
            ++inPhonetic;
        else if (n == "t")
            ++inT;
    };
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
    wb.open = [&](const std::string& n, const XML_Char** a) {
        if (n == "sheet" && relId.empty())
            relId = attr(a, "id");
    };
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
    if (target[0] == '/')
        return target.substr(1);
    return "xl/" + target;
}

// "C7" -> 2 (the column of a cell reference); -1 without letters.
int columnOf(const std::string& ref) {
    int col = 0;
    std::size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i)
        col = col * 26 + (ref[i] - 'A' + 1);
    if (i == 0 || col > 16384)
        return -1;
    return col - 1;
}

} // namespace

std::vector<std::vector<std::string>> firstSheetRows(const std::string& bytes) {
    static const char kOle[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (bytes.size() >= 8 && bytes.compare(0, 8, kOle, 8) == 0)
        throw HttpError(415, "XLS_NOT_READ",
                        "Files of Excel 97 to 2003 (.xls) are not read. Save the sheet as .xlsx "
                        "or .csv and import that.");
    bool opened = false;
    const std::string shared = kb::zipMember(bytes, "xl/sharedStrings.xml", opened);
    if (!opened)
        unreadable();
    const std::vector<std::string> strings = sharedStrings(shared);
    const std::string sheet = kb::zipMember(bytes, firstSheetPart(bytes), opened);
    if (sheet.empty())
        unreadable();

    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string type, value;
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
            const int at = columnOf(attr(a, "r"));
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
                const auto i = wholeFromText(cell);
                cell = i && static_cast<std::size_t>(*i) < strings.size()
                           ? strings[static_cast<std::size_t>(*i)]
                           : std::string();
            } else if (type == "b") {
                cell = cell == "1" ? "TRUE" : "FALSE";
            } else if (type == "e") {
                cell.clear(); // an error value such as #DIV/0!
            }
            if (row.size() <= static_cast<std::size_t>(column))
                row.resize(static_cast<std::size_t>(column) + 1);
            row[static_cast<std::size_t>(column)] = cell;
            if (!cell.empty())
                anyText = true;
            ++column;
        } else if (n == "row") {
            if (anyText)
                rows.push_back(row);
        }
    };
    x.chars = [&](const char* s, int len) {
        if (inValue > 0 && inPhonetic == 0)
            value.append(s, static_cast<std::size_t>(len));
    };
    if (!x.parse(sheet))
        unreadable();
    return rows;
}

} // namespace svc::imp
