/*
 * Lays out HTML as a paged text document and paints it page by page onto a QPrinter, which either
 * writes a PDF file or goes where the user chose in the print dialog. Both routes share
 * printDocument and differ only in how the printer is set up and how the outcome is told.
 * printHtml also leaves the chosen output file behind, from which printedText words its message.
 */
#include "platform/printing.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace {
std::unique_ptr<Printing>& slot() {
    static std::unique_ptr<Printing> printing;
    return printing;
}
} // namespace

namespace {
// A picture the document cannot load (a logo on a web address) is left out, as the browser
// hides it, instead of drawing the broken-image mark.
void hideUnloadedImages(QTextDocument& document) {
    bool changed = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            const QVariant loaded = document.resource(QTextDocument::ImageResource, QUrl(name));
            // Nothing came back, or what came back holds no image.
            if (loaded.isNull() || loaded.value<QImage>().isNull()) {
                QImage blank(1, 1, QImage::Format_ARGB32);
                blank.fill(Qt::transparent);
                // Registered under the same name, the transparent pixel is what the layout finds
                // when it next asks for this picture.
                document.addResource(QTextDocument::ImageResource, QUrl(name), blank);
                changed = true;
            }
        }
    // The replaced pictures may already have been measured, so the whole text is laid out again.
    if (changed)
        document.markContentsDirty(0, document.characterCount());
}

// The print HTML gives sizes in CSS pixels (1/96 inch). A high-resolution printer would read
// them as its own dots (0.72 pt for 12 px at 1200 dpi), so the document is laid out on a
// 96 dpi page and drawn onto the printer scaled: text keeps the sizes the templates give.
void printDocument(const QString& html, QPrinter& printer) {
    QTextDocument document;
    document.setHtml(html);
    hideUnloadedImages(document);
    const QPageLayout layout = printer.pageLayout();
    // The printable area without the margins, in CSS pixels: 7.5 inches of width give 720.
    const QSizeF page = layout.paintRect(QPageLayout::Inch).size() * 96.0;
    document.setPageSize(page);
    // The printer's layout already keeps the margins; the document's own would be added to them.
    document.setDocumentMargin(0);
    QPainter painter;
    if (!painter.begin(&printer))
        return;
    // At 1200 dpi the scale is 12.5, so 12 px text becomes 150 dots, which is 9 pt.
    const double scale = printer.resolution() / 96.0;
    const int pages = qMax(1, document.pageCount());
    for (int i = 0; i < pages; ++i) {
        // The painter starts on the first page, so a new one is needed only between pages.
        if (i > 0)
            printer.newPage();
        // Each page starts again from the unscaled state; without save and restore the scale and
        // offset would add up.
        painter.save();
        painter.scale(scale, scale);
        // Comes after the scaling, so the offset is in document units: with pages 1000 high, the
        // third is moved up by 2000.
        painter.translate(0, -i * page.height());
        const QRectF clip(0, i * page.height(), page.width(), page.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        // Keeps lines of the neighbouring pages out of this page's margins.
        painter.setClipRect(clip);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
    }
    painter.end();
}
} // namespace

std::optional<QString> Printing::htmlToPdf(const QString& html, const QString& pdfPath) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printDocument(html, printer);
    // printDocument returns nothing, so a failure is read from the printer's state.
    if (printer.printerState() == QPrinter::Error)
        return QStringLiteral("The PDF file could not be written.");
    return std::nullopt;
}

bool Printing::printHtml(QWidget* parent, const QString& html, const QString& jobName) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(jobName);
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(jobName);
    // Cleared before the dialog, so a cancelled print does not leave the previous job's file name.
    lastOutputFile.clear();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    printDocument(html, printer);
    lastOutputFile = printer.outputFileName();
    return true;
}

QString Printing::printedText(const QString& what) const {
    if (lastOutputFile.isEmpty())
        return what + QStringLiteral(" sent to the printer");
    return what + QStringLiteral(" saved to ") + QDir::toNativeSeparators(lastOutputFile);
}

Printing& Printing::instance() {
    if (!slot())
        slot() = std::make_unique<Printing>();
    return *slot();
}

void Printing::setInstance(std::unique_ptr<Printing> printing) {
    slot() = std::move(printing);
}

std::optional<QString> CapturingPrinting::htmlToPdf(const QString& html, const QString&) {
    printed.append(html);
    return std::nullopt;
}

bool CapturingPrinting::printHtml(QWidget*, const QString& html, const QString&) {
    // Follows the real printHtml: a cancel clears the file name and records no document.
    lastOutputFile = answer ? outputFile : QString();
    if (answer)
        printed.append(html);
    return answer;
}
