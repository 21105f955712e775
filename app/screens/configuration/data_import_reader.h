#pragma once

#include "json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Reading an import file: bytes to text, text to header-keyed rows. Pure functions, safe to
// run on a worker thread.
namespace data_import {

// Cells are trimmed of the kit's white space (isSpaceChar, trimmedText in kit/common.h).

// The rows of a file: the distinct header texts in the order they first appear, and each
// row's values in that order.
struct Table {
    QStringList headers;
    QList<QStringList> rows;
    int longRows = 0;     // records with more cells than the header (their extra cells dropped)
    int firstLongRow = 0; // the first of them, counted from 1 among the rows
    int badCells = 0;     // cells holding a replacement character (see markBadCells)
    int firstBadRow = 0;
    QString firstBadColumn;

    qsizetype size() const { return rows.size(); }
    // Row i as a JSON object of header -> value.
    Json row(qsizetype i) const;
    // The value of row i under the first of these headers that the file has (exact names).
    QString value(qsizetype i, const QString& header) const;
};

// Comma- or tab-separated text with a header record; double-quoted cells may hold the
// separator, line breaks and doubled quotes. Never fails; no rows for no data.
Table parse(const QString& text);

// The text parse() reads back as these rows (a JSON list of lists of texts, the first the
// header): every cell quoted, commas between, one line per row. A spreadsheet's sheet becomes
// this text, so it is previewed and committed as a CSV file is.
QString csvOf(const Json& rows);

// An Excel 97 to 2003 workbook (.xls), which is not read.
bool isOldWorkbook(const QByteArray& bytes);

// Counts the cells that hold U+FFFD (left by decoding malformed UTF-8).
void markBadCells(Table& table);

// What a chosen file holds.
enum class FileKind { Text, Spreadsheet, Binary };
FileKind sniff(const QByteArray& bytes);

struct Decoded {
    QString text;
    bool malformed = false; // some bytes were not UTF-8 and became U+FFFD
};
// UTF-8 with replacement characters for malformed sequences; a byte-order mark stays.
Decoded decode(const QByteArray& bytes);

} // namespace data_import
