/*
 * Loads a PDF with poppler and turns its pages into Qt values, either word by word with font sizes
 * or as one run of text. Each call opens the file anew, so nothing is shared between calls.
 */
#include "pdf_text.h"

#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>

namespace {
QString text(const poppler::ustring& s) {
    const auto bytes = s.to_utf8();
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

std::unique_ptr<poppler::document> open(const QString& path) {
    return std::unique_ptr<poppler::document>(
        poppler::document::load_from_file(path.toStdString()));
}
} // namespace

QList<PdfWord> pdfWords(const QString& path) {
    QList<PdfWord> out;
    const auto doc = open(path);
    if (!doc)
        return out;
    for (int i = 0; i < doc->pages(); ++i) {
        const std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page)
            continue;
        // The boxes carry font details only when the list is requested with this option.
        for (const poppler::text_box& box : page->text_list(poppler::page::text_list_include_font))
            out.append({text(box.text()), box.get_font_size()});
    }
    return out;
}

QString pdfText(const QString& path) {
    QString out;
    const auto doc = open(path);
    if (!doc)
        return out;
    for (int i = 0; i < doc->pages(); ++i) {
        const std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (page)
            out += text(page->text()) + QLatin1Char('\n');
    }
    // Line ends and runs of blanks shrink to one space, so "a\n\n b\n" gives "a b".
    return out.simplified();
}
