/*
 * Turns the bytes of an uploaded file into plain text and cuts text into chunks of limited size.
 * extractText chooses a reader by the file name's extension: plain text is checked as UTF-8, PDF
 * goes through poppler, and the Office formats are unpacked by zipMember and parsed with expat.
 * What cannot be read ends in an HttpError instead of partial text. chunkText is a separate step
 * that splits on blank lines, which is why the PDF and spreadsheet readers put one after each page
 * or sheet.
 */
#include "modules/configuration/knowledge_text.h"

#include "core/request.h"

#include <expat.h>
#include <poppler-document.h>
#include <poppler-page.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

namespace svc::kb {
namespace {

// Counted in bytes. chunkText never makes a chunk larger than this.
constexpr std::size_t kChunkTarget = 1000;

// Takes what follows the last dot, in lower case: "Plan.v2.PDF" gives "pdf". A name without a dot
// gives an empty extension, which extractText refuses.
std::string extension(const std::string& name) {
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
}

[[noreturn]] void unreadable(const std::string& what) {
    throw HttpError(422, "UNREADABLE", "The " + what + " could not be read. It may be damaged.");
}

// Collects the character data of chosen elements, with a break after each paragraph-like one.
struct XmlText {
    std::string textElement; // "w:t" or "t"
    std::vector<std::string> breaks;
    std::string tabElement;
    std::string out;
    // A depth, not a flag: text is collected while it is above zero.
    int inText = 0;

    static bool is(const char* name, const std::string& want) { return want == name; }
    bool parse(const std::string& xml) {
        XML_Parser p = XML_ParserCreate("UTF-8");
        // Expat's handlers are plain function pointers, so the lambdas capture nothing and reach
        // the object through this pointer.
        XML_SetUserData(p, this);
        XML_SetElementHandler(
            p,
            [](void* d, const XML_Char* name, const XML_Char**) {
                auto* self = static_cast<XmlText*>(d);
                if (is(name, self->textElement))
                    ++self->inText;
                else if (!self->tabElement.empty() && is(name, self->tabElement))
                    self->out += '\t';
            },
            [](void* d, const XML_Char* name) {
                auto* self = static_cast<XmlText*>(d);
                if (is(name, self->textElement))
                    --self->inText;
                // The break is added at the closing tag, so it follows the text of the element.
                for (const auto& b : self->breaks)
                    if (is(name, b))
                        self->out += '\n';
            });
        // Expat may deliver one run of text in several calls, so the pieces are appended.
        XML_SetCharacterDataHandler(p, [](void* d, const XML_Char* s, int len) {
            auto* self = static_cast<XmlText*>(d);
            if (self->inText > 0)
                self->out.append(s, static_cast<std::size_t>(len));
        });
        // The 1 marks this as the whole input. The cast to int holds because zipMember returns
        // less than 200 MiB.
        const bool ok =
            XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
        XML_ParserFree(p);
        return ok;
    }
};

std::string docxText(const std::string& bytes) {
    bool opened = false;
    const std::string xml = zipMember(bytes, "word/document.xml", opened);
    // Empty covers an archive that does not open as well as a member that is missing or too large,
    // so opened needs no check here.
    if (xml.empty())
        unreadable("Word document");
    XmlText t;
    // The parser is created without namespace handling, so element names arrive with their prefix
    // and are compared that way.
    t.textElement = "w:t";
    t.breaks = {"w:p"};
    t.tabElement = "w:tab";
    if (!t.parse(xml))
        unreadable("Word document");
    return t.out;
}

// Rows of every sheet, cells joined by tabs; shared strings looked up by their index.
std::string xlsxText(const std::string& bytes) {
    bool opened = false;
    const std::string shared = zipMember(bytes, "xl/sharedStrings.xml", opened);
    // A workbook without shared strings is valid, so an empty result is an error just when the
    // archive itself did not open.
    if (!opened)
        unreadable("spreadsheet");
    std::vector<std::string> strings;
    if (!shared.empty()) {
        XmlText t;
        t.textElement = "t";
        t.breaks = {"si"};
        if (!t.parse(shared))
            unreadable("spreadsheet");
        std::size_t start = 0;
        for (std::size_t i = 0; i <= t.out.size(); ++i)
            if (i == t.out.size() || t.out[i] == '\n') {
                // Empty strings are kept, because dropping one would shift the index of those
                // after it; just the empty rest behind the last break is left out. "a\n\nb\n"
                // gives a, an empty string and b.
                if (i > start || i < t.out.size())
                    strings.push_back(t.out.substr(start, i - start));
                start = i + 1;
            }
    }
    std::string out;
    for (int n = 1; n < 1000; ++n) {
        bool again = false;
        const std::string sheet =
            zipMember(bytes, "xl/worksheets/sheet" + std::to_string(n) + ".xml", again);
        if (sheet.empty())
            break;
        // Parsing state of a single sheet, made afresh in each round so that nothing carries over
        // to the next.
        struct Sheet {
            const std::vector<std::string>* strings;
            std::string out, value;
            bool shared = false, inValue = false, firstCell = true;
        } s{&strings, {}, {}, false, false, true};
        XML_Parser p = XML_ParserCreate("UTF-8");
        XML_SetUserData(p, &s);
        XML_SetElementHandler(
            p,
            [](void* d, const XML_Char* name, const XML_Char** attrs) {
                auto* s = static_cast<Sheet*>(d);
                const std::string n = name;
                if (n == "c") {
                    s->shared = false;
                    // Expat passes attributes as name and value in turn, ended by a null. t="s"
                    // says that the cell's value is an index into the shared strings; the flag is
                    // cleared at every cell start.
                    for (int i = 0; attrs[i]; i += 2)
                        if (std::string(attrs[i]) == "t" && std::string(attrs[i + 1]) == "s")
                            s->shared = true;
                } else if (n == "v" || n == "t") {
                    s->inValue = true;
                    s->value.clear();
                } else if (n == "row") {
                    s->firstCell = true;
                }
            },
            [](void* d, const XML_Char* name) {
                auto* s = static_cast<Sheet*>(d);
                const std::string n = name;
                if (n == "v" || n == "t") {
                    s->inValue = false;
                    std::string cell = s->value;
                    if (n == "v" && s->shared) {
                        // An index that is no number or lies outside the table gives an empty
                        // cell. A negative one becomes a huge unsigned value in the cast and fails
                        // the same comparison.
                        const auto i = wholeFromText(cell);
                        cell = i && static_cast<std::size_t>(*i) < s->strings->size()
                                   ? (*s->strings)[static_cast<std::size_t>(*i)]
                                   : std::string();
                    }
                    if (!s->firstCell)
                        s->out += '\t';
                    s->out += cell;
                    s->firstCell = false;
                } else if (n == "row") {
                    s->out += '\n';
                }
            });
        XML_SetCharacterDataHandler(p, [](void* d, const XML_Char* c, int len) {
            auto* s = static_cast<Sheet*>(d);
            if (s->inValue)
                s->value.append(c, static_cast<std::size_t>(len));
        });
        const bool ok =
            XML_Parse(p, sheet.data(), static_cast<int>(sheet.size()), 1) != XML_STATUS_ERROR;
        XML_ParserFree(p);
        if (!ok)
            unreadable("spreadsheet");
        // The last row already ends in a line break, so this one makes a blank line and chunkText
        // treats the next sheet as a new paragraph.
        out += s.out + "\n";
    }
    return out;
}

std::string pdfText(const std::string& bytes) {
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    // A PDF that needs a password to open is reported like a damaged one.
    if (!doc || doc->is_locked())
        unreadable("PDF");
    std::string out;
    for (int i = 0; i < doc->pages(); ++i) {
        // create_page hands over ownership, hence the unique_ptr. A page that cannot be loaded is
        // skipped and the rest is still read.
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page)
            continue;
        const auto utf8 = page->text().to_utf8();
        out.append(utf8.begin(), utf8.end());
        // A PDF of pure images yields nothing but these breaks; chunkText then returns no chunks.
        out += "\n\n";
    }
    return out;
}

long long tokens(const std::string& text) {
    // About four characters a token, as the decision support counts them.
    return static_cast<long long>((text.size() + 3) / 4);
}

// The cut nearest before limit that ends a UTF-8 character.
std::size_t utf8Cut(const std::string& s, std::size_t at) {
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to its first byte. If
    // a two-byte letter occupies 999 and 1000, a cut at 1000 becomes 999.
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

} // namespace

std::string zipMember(const std::string& bytes, const std::string& member, bool& opened) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller, so bytes must outlive the archive, as it does
    // within this call.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src)
        return {};
    zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!archive) {
        // An opened archive takes over the source, and zip_close releases it; after a failed open
        // it still has to be freed here.
        zip_source_free(src);
        return {};
    }
    // Set to true on success but never to false, so the caller must pass it in as false.
    opened = true;
    std::string out;
    zip_stat_t st;
    // The size recorded in the archive is checked before memory is reserved for it. A member of
    // 200 MiB or more is treated like a missing one.
    if (zip_stat(archive, member.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size < (200u << 20)) {
        if (zip_file_t* f = zip_fopen(archive, member.c_str(), 0)) {
            out.resize(st.size);
            const auto n = zip_fread(f, out.data(), st.size);
            // A failed read returns a negative count and leaves an empty string; a short read
            // trims the result to what arrived.
            out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
            zip_fclose(f);
        }
    }
    zip_close(archive);
    return out;
}

bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes must follow: 0 for ASCII, up to 3, and -1 for a byte
        // that cannot start a character.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A character cut off at the end is refused: a lone 0xC3 as the last byte needs one more,
        // and i + 1 reaches the size. The extra 1 lets a final ASCII byte through.
        if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0))
            return false;
        // 0xC0 and 0xC1 could only encode ASCII in an overlong form, and anything above 0xF4 lies
        // beyond the last Unicode code point.
        if (c == 0xC0 || c == 0xC1 || c > 0xF4)
            return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

std::string extractText(const std::string& fileName, const std::string& bytes) {
    const std::string ext = extension(fileName);
    if (ext == "txt" || ext == "md" || ext == "csv") {
        // A leading byte order mark is dropped so that it does not become part of the first chunk.
        std::string text = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
        if (!validUtf8(text))
            throw HttpError(422, "NOT_UTF8",
                            "The file is not UTF-8 text. Save it as UTF-8 and upload it again.");
        return text;
    }
    if (ext == "pdf")
        return pdfText(bytes);
    if (ext == "docx")
        return docxText(bytes);
    if (ext == "xlsx")
        return xlsxText(bytes);
    throw HttpError(415, "UNSUPPORTED_TYPE", "Save it as PDF, DOCX or text and upload that.");
}

std::vector<Chunk> chunkText(const std::string& raw) {
    // Paragraphs: runs of text between blank lines (a single line break stays inside).
    std::string text;
    text.reserve(raw.size());
    // Without carriage returns a Windows blank line, "\r\n\r\n", becomes the "\n\n" searched for
    // below.
    for (char c : raw)
        if (c != '\r')
            text.push_back(c);
    std::vector<std::string> paragraphs;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\n\n", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string p = trim(text.substr(at, end - at));
        if (!p.empty())
            paragraphs.push_back(p);
        // After the last paragraph this passes the end of the text, which stops the loop.
        at = end + 2;
    }
    std::vector<Chunk> out;
    std::string current;
    auto flush = [&] {
        if (!trim(current).empty())
            out.push_back({trim(current), tokens(trim(current))});
        current.clear();
    };
    for (std::string p : paragraphs) {
        // The 2 is the blank line that would join them: 600 bytes and 398 make exactly 1000 and
        // stay together, 399 start a new chunk.
        if (!current.empty() && current.size() + 2 + p.size() > kChunkTarget)
            flush();
        // A paragraph longer than a chunk is cut at the last blank before the limit.
        while (p.size() > kChunkTarget) {
            std::size_t cut = p.rfind(' ', kChunkTarget);
            // A blank in the first half would leave a very short chunk, so the text is then cut at
            // the limit itself, between characters. 2500 ASCII letters without a blank give 1000,
            // 1000 and 500.
            if (cut == std::string::npos || cut < kChunkTarget / 2)
                cut = utf8Cut(p, kChunkTarget);
            current = p.substr(0, cut);
            flush();
            p = trim(p.substr(cut));
        }
        if (!current.empty())
            current += "\n\n";
        // What remains of a long paragraph also lands here, so short paragraphs after it may still
        // join its last piece.
        current += p;
    }
    // Writes out the last chunk. Input of nothing but white space leaves the list empty, which
    // callers must expect.
    flush();
    return out;
}

} // namespace svc::kb
