#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

// HTML documents to PDF files and to the printer (through the system print dialog).
// Tests capture the documents instead.
class Printing {
public:
    virtual ~Printing() = default;
    // Writes the HTML as a PDF file; none on success, else the failure's text.
    virtual std::optional<QString> htmlToPdf(const QString& html, const QString& pdfPath);
    // Shows the system print dialog and prints the HTML; false when the user cancelled.
    virtual bool printHtml(QWidget* parent, const QString& html, const QString& jobName);
    // The file the last printHtml wrote when the user chose to print to a file; empty when it
    // went to a printer.
    QString lastOutputFile;
    // What a screen says after printHtml: "<what> sent to the printer", or saved to the file.
    QString printedText(const QString& what) const;

    static Printing& instance();
    static void setInstance(std::unique_ptr<Printing> printing);
};

class CapturingPrinting : public Printing {
public:
    std::optional<QString> htmlToPdf(const QString& html, const QString& pdfPath) override;
    bool printHtml(QWidget* parent, const QString& html, const QString& jobName) override;
    QStringList printed; // the HTML of every document printed or turned into PDF
    bool answer = true;  // what the print dialog answers
    QString outputFile;  // the file the print dialog chose, empty for a printer
};
