#include "platform/printing.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

namespace {
std::unique_ptr<Printing>& slot() {
    static std::unique_ptr<Printing> printing;
    return printing;
}
} // namespace

std::optional<QString> Printing::htmlToPdf(const QString& html, const QString& pdfPath) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    printer.setPageSize(QPageSize(QPageSize::A4));
    QTextDocument document;
    document.setHtml(html);
    document.print(&printer);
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
    QTextDocument document;
    document.setHtml(html);
    document.print(&printer);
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
