#include "platform/printing.h"

#include <QAbstractTextDocumentLayout>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

namespace {
std::unique_ptr<Printing>& slot() {
    static std::unique_ptr<Printing> printing;
    return printing;
}
} // namespace

namespace {
// The print HTML gives sizes in CSS pixels (1/96 inch). A high-resolution printer would read
// them as its own dots (0.72 pt for 12 px at 1200 dpi), so the document is laid out on a
// 96 dpi page and drawn onto the printer scaled: text keeps the sizes the templates give.
void printDocument(const QString& html, QPrinter& printer) {
    QTextDocument document;
    document.setHtml(html);
    const QPageLayout layout = printer.pageLayout();
    const QSizeF page = layout.paintRect(QPageLayout::Inch).size() * 96.0;
    document.setPageSize(page);
    document.setDocumentMargin(0);
    QPainter painter;
    if (!painter.begin(&printer))
        return;
    const double scale = printer.resolution() / 96.0;
    const int pages = qMax(1, document.pageCount());
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            printer.newPage();
        painter.save();
        painter.scale(scale, scale);
        painter.translate(0, -i * page.height());
        const QRectF clip(0, i * page.height(), page.width(), page.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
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
    if (printer.printerState() == QPrinter::Error)
        return QStringLiteral("The PDF file could not be written.");
    return std::nullopt;
}

bool Printing::printHtml(QWidget* parent, const QString& html, const QString& jobName) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(jobName);
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(jobName);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    printDocument(html, printer);
    return true;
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
    if (answer)
        printed.append(html);
    return answer;
}
