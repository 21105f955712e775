/*
 * Turns the bytes of an import file into a table of text cells. sniff classes the bytes; text then
 * goes through decode and a sheet's rows through csvOf, and both arrive as one string at parse,
 * which cuts it into lines, joins lines into records and splits records into cells. Table::row and
 * Table::value read the result by header name. No state is kept between calls, and markBadCells is
 * the one step that changes a table after parse has made it.
 */
#include "screens/configuration/data_import_reader.h"

#include "kit/common.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>

namespace data_import {

namespace {

// An empty line counts as blank too, so parse drops empty and white-space-only records alike.
bool blank(QStringView line) {
    for (QChar c : line)
        if (!isSpaceChar(c))
            return false;
    return true;
}

// A quote switches the quoted state wherever it stands in a cell and is left out of the text; a
// doubled quote inside a quoted part gives one quote. The record a,"b, ""c""",d gives three cells:
// a, then b, "c", then d.
QStringList splitRecord(QStringView record, QChar sep) {
    QStringList cells;
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < record.size(); ++i) {
        const QChar c = record[i];
        if (c == QLatin1Char('"')) {
            if (quoted && i + 1 < record.size() && record[i + 1] == QLatin1Char('"')) {
                cell += QLatin1Char('"');
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == sep && !quoted) {
            cells.append(trimmedText(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    // No separator follows the last cell, so it is added here; a record that ends in a separator
    // thus gets an empty last cell.
    cells.append(trimmedText(cell));
    return cells;
}

} // namespace

Table parse(const QString& input) {
    Table out;
    QStringView text(input);
    // A byte-order mark left in place would become part of the first header's text, and lookups by
    // that name would miss.
    if (!text.isEmpty() && text.front() == QChar(0xFEFF))
        text = text.mid(1);

    // Physical lines at LF; a CR right before the LF goes with it, a lone CR stays.
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\n'))
            continue;
        qsizetype end = i;
        if (end > start && text[end - 1] == QLatin1Char('\r'))
            --end;
        lines.append(text.mid(start, end - start));
        start = i + 1;
    }
    lines.append(text.mid(start));
    if (lines.size() < 2)
        return out;

    // The separator comes from the first line with something on it.
    QChar sep = QLatin1Char(',');
    for (QStringView line : lines) {
        if (blank(line))
            continue;
        // Tab must strictly outnumber comma: two tabs and one comma choose tab, a tie or neither
        // keeps comma. Separators inside quotes are counted too.
        if (line.count(QLatin1Char('\t')) > line.count(QLatin1Char(',')))
            sep = QLatin1Char('\t');
        break;
    }

    // Records: lines joined while a quoted cell is open (an odd count of quotes).
    QList<QString> records;
    QString pending;
    bool hasPending = false;
    qsizetype pendingQuotes = 0;
    for (QStringView line : lines) {
        const qsizetype quotes = line.count(QLatin1Char('"'));
        QString candidate;
        qsizetype total;
        if (!hasPending) {
            candidate = line.toString();
            total = quotes;
        } else {
            candidate = pending + QLatin1Char('\n') + line.toString();
            total = pendingQuotes + quotes;
        }
        if (total % 2 == 0) {
            if (!blank(candidate))
                records.append(std::move(candidate));
            pending.clear();
            hasPending = false;
            pendingQuotes = 0;
        } else {
            pending = std::move(candidate);
            hasPending = true;
            pendingQuotes = total;
        }
    }
    // A quote that is never closed takes in the rest of the text, which is kept as one last
    // record.
    if (hasPending && !blank(pending))
        records.append(pending);
    if (records.isEmpty())
        return out;

    // Header positions: a repeated header keeps its first place and takes the last value.
    const QStringList header = splitRecord(records.first(), sep);
    QList<int> slotOf;
    QHash<QString, int> slotByName;
    for (const QString& h : header) {
        // Headers A, B, A give the slots 0, 1, 0, so the cells 1, 2, 3 become A = 3 and B = 2.
        auto it = slotByName.find(h);
        if (it == slotByName.end()) {
            it = slotByName.insert(h, static_cast<int>(out.headers.size()));
            out.headers.append(h);
        }
        slotOf.append(it.value());
    }
    out.rows.reserve(records.size() - 1);
    for (qsizetype r = 1; r < records.size(); ++r) {
        QStringList cells = splitRecord(records[r], sep);
        // A record with a single cell is not taken as a row and is not counted.
        if (cells.size() < 2)
            continue;
        QStringList values(out.headers.size());
        for (qsizetype j = 0; j < header.size(); ++j)
            values[slotOf[j]] = j < cells.size() ? cells[j] : QString();
        out.rows.append(std::move(values));
        if (cells.size() > header.size() && out.longRows++ == 0)
            out.firstLongRow = static_cast<int>(out.rows.size());
    }
    return out;
}

void markBadCells(Table& table) {
    // The count starts from what the table already holds, so call this once per table. Rows count
    // from 1 without the header.
    for (qsizetype r = 0; r < table.rows.size(); ++r)
        for (qsizetype c = 0; c < table.rows[r].size(); ++c)
            if (table.rows[r][c].contains(QChar(0xFFFD)) && table.badCells++ == 0) {
                table.firstBadRow = static_cast<int>(r + 1);
                table.firstBadColumn = table.headers[c];
            }
}

Json Table::row(qsizetype i) const {
    Json out = Json::object();
    const QStringList& values = rows[i];
    for (qsizetype j = 0; j < headers.size(); ++j)
        out[headers[j].toStdString()] = values[j].toStdString();
    return out;
}

QString Table::value(qsizetype i, const QString& header) const {
    const qsizetype j = headers.indexOf(header);
    return j < 0 ? QString() : rows[i][j];
}

QString csvOf(const Json& rows) {
    QString out;
    if (!rows.is_array())
        return out;
    // A sheet leaves out the empty cells at a row's end; every row is as wide as the header.
    std::size_t width = 0;
    for (const auto& row : rows)
        if (row.is_array()) {
            width = row.size();
            break;
        }
    for (const auto& row : rows) {
        if (!row.is_array())
            continue;
        QString line;
        // A row wider than the first keeps its extra cells, and parse counts it among the long
        // rows.
        for (std::size_t i = 0; i < std::max(width, row.size()); ++i) {
            const Json cell = i < row.size() ? row[i] : Json();
            QString text =
                cell.is_string() ? QString::fromStdString(cell.get<std::string>()) : QString();
            text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            if (i > 0)
                line += QLatin1Char(',');
            line += QLatin1Char('"') + text + QLatin1Char('"');
        }
        out += line + QLatin1Char('\n');
    }
    return out;
}

bool isOldWorkbook(const QByteArray& bytes) {
    return bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

FileKind sniff(const QByteArray& bytes) {
    // The signatures are tested before the zero byte, since spreadsheet files hold zero bytes as
    // well and would come out as Binary.
    if (bytes.startsWith("PK\x03\x04") || bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return FileKind::Spreadsheet;
    if (bytes.contains('\0'))
        return FileKind::Binary;
    return FileKind::Text;
}

Decoded decode(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    Decoded out;
    out.text = decoder(bytes);
    // The decoder replaces malformed sequences with U+FFFD; a file may hold that character
    // itself, so only count it as damage when the bytes do not spell it (EF BF BD).
    const qsizetype replacements = out.text.count(QChar(0xFFFD));
    // One broken byte beside one genuine U+FFFD gives 2 replacements against 1 spelled out, so the
    // text counts as malformed.
    out.malformed = replacements > bytes.count("\xEF\xBF\xBD");
    return out;
}

} // namespace data_import
