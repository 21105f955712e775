#pragma once
// What a PDF file holds as text, read with poppler: its words with the font size each is set
// in (the size the document gives, whatever font the machine drew it with) and its text.
#include <QList>
#include <QString>

struct PdfWord {
    QString text;
    double fontSize = 0; // points
};

// Every word of every page, in reading order; empty when the file is no PDF.
QList<PdfWord> pdfWords(const QString& path);
// The text of every page with its blanks made single; empty when the file is no PDF.
QString pdfText(const QString& path);
