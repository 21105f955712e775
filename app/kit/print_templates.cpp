/*
 * Builds complete HTML pages for an invoice and a receipt, each of which opens the print dialog
 * once loaded. letterheadSite is the only step that uses the network: run it first, and it puts
 * the clinic name and an embedded logo into the site's JSON, which the page builders then read.
 * Both builders sum the positive payments, spread that sum over the items in order with
 * allocatePayments, and let the remaining balance decide which rows, totals and amount in words
 * appear. The receipt sets its rows as fixed-width text, while the invoice uses HTML tables.
 */
#include "kit/print_templates.h"

#include "api/desktop_api.h"
#include "kit/common.h"
#include "kit/web_kit.h"
#include "kit/words.h"

#include <QBuffer>
#include <QDateTime>
#include <QImageReader>
#include <QRegularExpression>

#include <cmath>

// ---- Words, allocation, labels ----

namespace {
// Indexed directly by the number, 0 to 19. Slot 0 is never read, because chunk and numberToWords
// skip a part that is zero.
const char* const kOnes[] = {"",        "ONE",     "TWO",       "THREE",    "FOUR",
                             "FIVE",    "SIX",     "SEVEN",     "EIGHT",    "NINE",
                             "TEN",     "ELEVEN",  "TWELVE",    "THIRTEEN", "FOURTEEN",
                             "FIFTEEN", "SIXTEEN", "SEVENTEEN", "EIGHTEEN", "NINETEEN"};
// Indexed by the tens digit. Slots 0 and 1 are never read, since chunk takes everything below 20
// from kOnes.
const char* const kTens[] = {"",      "",      "TWENTY",  "THIRTY", "FORTY",
                             "FIFTY", "SIXTY", "SEVENTY", "EIGHTY", "NINETY"};

// Spells one group of up to three digits, so g must be 1 to 999; kOnes[g / 100] would run past its
// table from 2000 on. 342 gives "THREE HUNDRED", then chunk(42) adds "FORTY TWO".
QString chunk(qint64 g) {
    if (g < 20)
        return QLatin1String(kOnes[g]);
    if (g < 100) {
        QString out = QLatin1String(kTens[g / 10]);
        if (g % 10)
            out += QLatin1Char(' ') + QLatin1String(kOnes[g % 10]);
        return out;
    }
    QString out = QLatin1String(kOnes[g / 100]) + QStringLiteral(" HUNDRED");
    if (g % 100)
        out += QLatin1Char(' ') + chunk(g % 100);
    return out;
}

const char* const kLongMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// The month name comes from the table, so it stays English whatever the system's locale. The date
// must be valid: an invalid one has month 0, which would index the table at -1.
QString longDateOf(const QDateTime& when) {
    const QDate d = when.date();
    return QStringLiteral("%1 %2 %3")
        .arg(d.day())
        .arg(QLatin1String(kLongMonths[d.month() - 1]))
        .arg(d.year());
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
qint64 roundAway(double amount) {
    return std::llround(amount);
}
} // namespace

// Splits the number into groups of three digits and spells each with chunk, leaving out groups
// that are zero. 1234567 splits into 1, 234 and 567: "ONE MILLION TWO HUNDRED THIRTY FOUR THOUSAND
// FIVE HUNDRED SIXTY SEVEN".
QString numberToWords(qint64 n) {
    if (n == 0)
        return QStringLiteral("ZERO");
    if (n < 0)
        return QStringLiteral("MINUS ") + numberToWords(-n);
    QStringList parts;
    const qint64 billions = n / 1000000000;
    const qint64 millions = (n % 1000000000) / 1000000;
    const qint64 thousands = (n % 1000000) / 1000;
    const qint64 units = n % 1000;
    // The billions are not reduced by a modulo like the lower groups, so they can reach 1000 or
    // more, which chunk cannot spell; those go back through the whole function.
    if (billions)
        parts.append((billions < 1000 ? chunk(billions) : numberToWords(billions)) +
                     QStringLiteral(" BILLION"));
    if (millions)
        parts.append(chunk(millions) + QStringLiteral(" MILLION"));
    if (thousands)
        parts.append(chunk(thousands) + QStringLiteral(" THOUSAND"));
    if (units)
        parts.append(chunk(units));
    return parts.join(QLatin1Char(' '));
}

// Spells whole units only: 1499.5 becomes "ONE THOUSAND FIVE HUNDRED". NaN and infinity read as
// "ZERO", as llround has no defined result for them.
QString amountInWords(double amount) {
    if (!std::isfinite(amount))
        return numberToWords(0);
    return numberToWords(roundAway(amount));
}

// Pays the lines off in list order until the money runs out. Amounts 100, 50 and 30 with 120 paid
// give PAID 100, PARTIAL 20 and UNPAID 0. The result has one entry for each amount in the same
// order, and the page builders rely on that when they index it by item.
QList<LineState> allocatePayments(const QList<double>& amounts, double paid) {
    QList<LineState> out;
    out.reserve(amounts.size());
    double left = paid;
    for (const double amount : amounts) {
        // A line of amount 0 counts as PAID even when nothing is left, because 0 >= 0.
        if (left >= amount) {
            out.append({QStringLiteral("PAID"), amount});
            left -= amount;
        } else if (left > 0) {
            // The state carries what was put towards the line, not what is still owed on it.
            out.append({QStringLiteral("PARTIAL"), left});
            left = 0;
        } else {
            out.append({QStringLiteral("UNPAID"), 0});
        }
    }
    return out;
}

// Looks for the exact code first, then for the part before its first underscore, so "CARD_X" falls
// back to "CARD" and prints "Card Payment". The match is case-sensitive, which is why "momo" has
// its own entry while "cash" comes back unchanged, like other unknown codes.
QString _pm(const QString& code) {
    static const QList<QPair<QString, QString>> labels = {
        {QStringLiteral("MOMO"), QStringLiteral("Mobile Money")},
        {QStringLiteral("momo"), QStringLiteral("Mobile Money")},
        {QStringLiteral("MOMO_MANUAL"), QStringLiteral("Mobile Money")},
        {QStringLiteral("CASH"), QStringLiteral("Cash")},
        {QStringLiteral("CARD"), QStringLiteral("Card Payment")},
        {QStringLiteral("INSURANCE"), QStringLiteral("Insurance")},
        {QStringLiteral("WALLET"), QStringLiteral("Patient Wallet")},
        {QStringLiteral("ACCOUNT"), QStringLiteral("Group Account")},
        {QStringLiteral("PESAPAL"), QStringLiteral("Pesapal")},
    };
    auto find = [](const QString& key) -> std::optional<QString> {
        for (const auto& [k, label] : labels)
            if (k == key)
                return label;
        return std::nullopt;
    };
    if (const auto label = find(code))
        return *label;
    const qsizetype cut = code.indexOf(QLatin1Char('_'));
    if (cut >= 0)
        if (const auto label = find(code.left(cut)))
            return *label;
    return code;
}

// ---- Letterhead ----

bool _drellin(const QString& siteName) {
    // Matches either word anywhere in the name and in any case. Being static, the pattern is built
    // on the first call and reused.
    static const QRegularExpression pattern(QStringLiteral("drellin|DRMC"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(siteName).hasMatch();
}

// The four keys are always in the map, with an empty value where the record has none; contactLines
// leaves those out.
QMap<QString, QString> siteContact(const Json& site) {
    QMap<QString, QString> out;
    for (const char* key : {"address", "phone", "email", "website"})
        out.insert(QString::fromLatin1(key), js(site, key).trimmed());
    return out;
}

// letterheadSite removes this field and sets it again only from bytes it fetched. A site that did
// not pass through it prints whatever address its record holds.
QString _logo(const Json& site) {
    return js(site, "logoUrl").trimmed();
}

QString esc(const QString& value) {
    return WebKit::_htmlEsc(value);
}

namespace {
// Attribute values also lose their quotes' meaning.
QString escAttr(const QString& value) {
    // The quotes are replaced after esc has run, so the ampersand of "&quot;" is not itself
    // escaped.
    return esc(value).replace(QLatin1Char('"'), QStringLiteral("&quot;"));
}

// The rich-text printer sizes a picture only by its width and height attributes, not by the
// style the browser reads, so an embedded logo gets them fitted into the browser's box.
QString logoSize(const QString& logo, int boxWidth, int boxHeight) {
    static const QString prefix = QStringLiteral("data:");
    const qsizetype comma = logo.indexOf(QLatin1Char(','));
    // Only an embedded picture can be measured here; for another address no attributes are written
    // and the style alone sets the size.
    if (!logo.startsWith(prefix) || comma < 0)
        return {};
    QByteArray bytes = QByteArray::fromBase64(logo.mid(comma + 1).toLatin1());
    // The buffer reads straight from bytes, which must stay alive as long as the reader does.
    // QImageReader opens the buffer itself.
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    // Keeps the proportions and also enlarges small pictures. In a 300 by 80 box, 600x400 becomes
    // 120x80.
    const QSize fitted = size.scaled(boxWidth, boxHeight, Qt::KeepAspectRatio);
    // A very flat picture can scale down to a side of 0, as 5000x5 does in a 300 by 80 box (300 *
    // 5 / 5000 is 0 in whole numbers), so each side is kept at 1 or more.
    return QStringLiteral(" width=\"%1\" height=\"%2\"")
        .arg(qMax(1, fitted.width()))
        .arg(qMax(1, fitted.height()));
}

// Address, phone, e-mail and website, one line each, only those the site has.
QString contactLines(const QMap<QString, QString>& contact) {
    const QList<QPair<QString, QString>> lines{
        {QString(), contact.value(QStringLiteral("address"))},
        {QStringLiteral("Tel: "), contact.value(QStringLiteral("phone"))},
        {QStringLiteral("Email: "), contact.value(QStringLiteral("email"))},
        {QStringLiteral("Website: "), contact.value(QStringLiteral("website"))}};
    QString out;
    for (const auto& [caption, value] : lines)
        if (!value.isEmpty())
            out += QStringLiteral("<div>") + esc(caption + value) + QStringLiteral("</div>");
    return out;
}
} // namespace

QString _header(const QString& logo, const QString& siteName,
                const QMap<QString, QString>& contact) {
    // Without a logo there is no image tag at all. If the picture fails to load in a browser, the
    // onerror handler hides it instead of leaving a broken-image mark.
    const QString image =
        logo.isEmpty()
            ? QString()
            : QStringLiteral("<img src=\"") + escAttr(logo) + QLatin1Char('"') +
                  logoSize(logo, 300, 80) +
                  QStringLiteral(" alt=\"Hospital Logo\" onerror=\"this.style.display='none'\" "
                                 "style=\"max-width:60%;width:300px;height:80px;"
                                 "object-fit:contain\">");
    // The name is put in capitals before it is escaped; the other way round, the entities written
    // by esc would be capitalised too.
    return QStringLiteral("<div class=\"letterhead\">") + image +
           QStringLiteral("<div class=\"site\">") + esc(siteName.toUpper()) +
           QStringLiteral("</div>") + contactLines(contact) +
           QStringLiteral("</div><div style=\"border-top:2px solid #1e3a8a;margin:6px 0 "
                          "10px\"></div>");
}

// Tells the type from the leading bytes alone, not from a file name or a reply header. Anything
// but PNG or JPEG, empty input included, gives an empty string, which letterheadSite takes as no
// logo.
QString imageDataUri(const QByteArray& bytes) {
    // Plain char may be signed, and a byte of 0xFF would then compare as -1 and never equal 0xFF.
    const auto at = [&bytes](int i) { return static_cast<unsigned char>(bytes[i]); };
    QString type;
    if (bytes.size() >= 8 && bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        type = QStringLiteral("image/png");
    else if (bytes.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF)
        type = QStringLiteral("image/jpeg");
    if (type.isEmpty())
        return {};
    return QStringLiteral("data:") + type + QStringLiteral(";base64,") +
           QString::fromLatin1(bytes.toBase64());
}

// The site is taken by value so that the coroutine owns its copy across each co_await. The api is
// held by reference and must outlive the task. Failures of either request are swallowed, so the
// caller gets a printable site in any case.
QCoro::Task<Json> letterheadSite(DesktopApi& api, Json site) {
    // Anything but an object is replaced by an empty one, since erasing or setting a key on
    // another JSON type throws.
    if (!site.is_object())
        site = Json::object();
    // Only a logo fetched here is printed: a page never loads one from elsewhere.
    site.erase("logoUrl");
    try {
        const Json reply = co_await api.authStatus();
        if (const QString clinic = js(reply, "clinic").trimmed(); !clinic.isEmpty())
            site["clinicName"] = clinic.toStdString();
    } catch (...) {
        // The receipt then thanks the site by its own name.
    }
    // The logo's file id only tells whether there is a logo to ask for; the request itself is made
    // with the site's own id.
    const QString fileId = js(site, "logoFileId");
    const QString id = jsonText(jv(site, "id"));
    if (fileId.isEmpty() || id.isEmpty())
        co_return site;
    try {
        const QByteArray bytes = co_await api.sendBytes(
            QStringLiteral("/api/sites/") + ApiBase::segment(id) + QStringLiteral("/logo"));
        if (const QString uri = imageDataUri(bytes); !uri.isEmpty())
            site["logoUrl"] = uri.toStdString();
    } catch (...) {
        // The page prints without its logo rather than not at all.
    }
    co_return site;
}

// A missing or unreadable date prints as a dash, whereas _shortDate returns an empty string for
// both.
QString longDate(const Json& value) {
    if (value.is_null())
        return QStringLiteral("—");
    const auto parsed = parseIsoDateTime(jsonText(value));
    return parsed ? longDateOf(*parsed) : QStringLiteral("—");
}

QString _shortDate(const Json& value) {
    if (value.is_null())
        return {};
    // The pages' one date format; a payment without a date leaves its cell empty.
    return parseIsoDateTime(jsonText(value)) ? dayDate(value) : QString();
}

// Works in whole cents so that rounding carries into the units: 0.999 becomes 100 cents and prints
// 1.00. Formatting the fraction apart from the units would lose that carry.
QString _c2(double value) {
    if (!std::isfinite(value))
        value = 0;
    const qint64 cents = std::llround(std::abs(value) * 100.0);
    const QString text =
        jfmt(static_cast<double>(cents / 100)) + QLatin1Char('.') + _two(cents % 100);
    // The sign is taken from the original value but dropped when the cents round to 0, so -0.004
    // prints as 0.00 without a minus.
    return value < 0 && cents > 0 ? QLatin1Char('-') + text : text;
}

// Cuts as well as pads, so the result is always exactly width characters and the columns after it
// stay in place. Text that is too long keeps its beginning, whichever side it is aligned to.
QString _pad(const QString& text, int width, bool right) {
    const QString cut = text.left(width);
    return right ? cut.rightJustified(width, QLatin1Char(' '))
                 : cut.leftJustified(width, QLatin1Char(' '));
}

namespace {
// The amount shown for a part payment is what was received towards the line. Any state other than
// PAID and PARTIAL reads as balance due.
QString stateText(const LineState& state) {
    if (state.state == QLatin1String("PAID"))
        return QStringLiteral("[PAID]");
    if (state.state == QLatin1String("PARTIAL"))
        return QStringLiteral("[PART PAID UGX ") + jfmt(state.amount) + QLatin1Char(']');
    return QStringLiteral("[BALANCE DUE]");
}

// Zero and negative payments are left out, as they are from the invoice's payment table, so this
// sum agrees with the rows listed there.
double receivedOf(const QList<PrintPayment>& payments) {
    double sum = 0;
    for (const PrintPayment& p : payments)
        if (p.amount > 0)
            sum += p.amount;
    return sum;
}
} // namespace

// Lays out one receipt row of 3 + 30 + 5 + 12 + 9 + 14 = 73 characters, to which the status adds
// two spaces and 22 more. The headings in receiptHtml use the same first six widths, so change
// both together. The discount column is always zero.
QString row(const PrintItem& item, int index, const std::optional<LineState>& state,
            double lineAmount, bool withStatus) {
    QString line = _pad(QString::number(index), 3) + _pad(item.description, 30) +
                   _pad(jfmt(item.quantity), 5, true) + _pad(_c2(item.unitPrice), 12, true) +
                   _pad(_c2(0), 9, true) + _pad(_c2(lineAmount), 14, true);
    if (withStatus && state)
        line += QStringLiteral("  ") + _pad(stateText(*state), 22);
    // Escaping comes last, on the finished line; done before _pad, an entity would count as
    // several characters and could be cut in half.
    return esc(line);
}

// ---- Invoice ----

QString invoiceHtml(const InvoiceInput& in) {
    // Reads the clock once and hands it on, so the page built by the other overload depends on its
    // arguments alone.
    return invoiceHtml(in, QDateTime::currentDateTime());
}

// A non-empty insurer name selects the insurance layout, and that choice outranks the part-paid
// one in the totals and the words. With no insurer, a total of 1000 and 600 received leaves a
// balance of 400: the invoice counts as part paid and the words spell 400.
QString invoiceHtml(const InvoiceInput& in, const QDateTime& now) {
    const bool insurance = in.insurerName && !in.insurerName->isEmpty();
    const double received = receivedOf(in.payments);
    // An overpayment gives a balance of 0, not a negative one.
    const double balance = qMax(0.0, in.total - received);
    const bool anyReceived = received > 0;
    const bool partPaid = anyReceived && balance > 0;
    // A patient amount of 0 or less falls back to the full total.
    const double coPay = in.patientAmount > 0 ? in.patientAmount : in.total;
    QList<double> lineTotals;
    for (const PrintItem& item : in.items)
        lineTotals.append(item.lineTotal);
    // Stays empty when nothing was received; the item loop reads states[i] only under the same
    // flag.
    const QList<LineState> states =
        anyReceived ? allocatePayments(lineTotals, received) : QList<LineState>{};
    // The amount spelled out is the insurer's part, else the open balance when part paid, else the
    // full total, also once everything is paid.
    const double wordsAmount = insurance ? in.insurerAmount : (partPaid ? balance : in.total);
    const QString dash = QStringLiteral("—");

    QString h;
    h += QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Invoice</title><style>"
        "@page{size:A4;margin:15mm}body{font-family:Arial,sans-serif;color:#111;font-size:12px;"
        "margin:0}.page{max-width:720px;margin:0 auto}.letterhead{text-align:center}"
        ".site{font-size:15pt;font-weight:bold;margin-top:4px}.title{text-align:center;"
        "font-weight:bold;font-size:14px;margin:8px 0}.details{width:100%;border:1px solid #999;"
        "border-collapse:collapse;margin-bottom:10px}.details td{vertical-align:top;padding:6px}"
        ".kv td{padding:1px 4px}.kv td.k{font-weight:bold;white-space:nowrap}.items{width:100%;"
        "border-collapse:collapse}.items th,.items td{border:1px solid #999;padding:4px 6px;"
        "text-align:left}.items th{background:#eef2f7}.c{text-align:center}.r{text-align:right}"
        ".paid td{background:#f0fdf4}.unpaid td{background:#fff7ed}.box{border:1px solid #999;"
        "margin-top:10px;padding:6px}.totals{width:100%;margin-top:10px}.totals td{padding:2px 6px}"
        ".words{font-style:italic;margin-top:8px}.sign{width:100%;margin-top:30px}"
        ".footer{text-align:center;font-size:10px;color:#555;margin-top:24px}</style></head>"
        "<body><div class=\"page\">");
    h += _header(_logo(in.site), in.siteName, siteContact(in.site));
    h += QStringLiteral("<div class=\"title\">") + esc(in.siteName.toUpper()) +
         QStringLiteral(" INVOICE</div>");

    // Escapes both label and value, so callers pass raw text; escaping beforehand would show the
    // entities on paper.
    auto kv = [](const QString& label, const QString& value) {
        return QStringLiteral("<tr><td class=\"k\">") + esc(label) + QStringLiteral("</td><td>") +
               esc(value) + QStringLiteral("</td></tr>");
    };
    QString left = kv(QStringLiteral("Patient's Name:"), in.patientName) +
                   kv(QStringLiteral("Invoice No:"), in.invoiceNo) +
                   kv(QStringLiteral("Invoice Date:"), in.invoiceDate) +
                   kv(QStringLiteral("Visit No:"), in.visitNo);
    if (insurance) {
        // The dash stands in only for an absent number; one that is present but empty prints as a
        // blank cell.
        left += kv(QStringLiteral("Member Card No:"), in.memberCardNo.value_or(dash));
        left += kv(QStringLiteral("Claim Reference No:"), in.claimReferenceNo.value_or(dash));
    }
    left += kv(QStringLiteral("Ref. Doctor:"), in.doctorName);
    if (insurance)
        left += kv(QStringLiteral("Bill Customer Name:"), *in.insurerName);
    QString right = kv(QStringLiteral("Patient No:"), in.patientNo) +
                    kv(QStringLiteral("Visit Date:"), in.visitDate);
    // Repeats the claim reference under a second label, but leaves the row out when it is empty,
    // where the left column still prints its own.
    if (insurance && in.claimReferenceNo && !in.claimReferenceNo->isEmpty())
        right += kv(QStringLiteral("To-Bill No:"), *in.claimReferenceNo);
    right += kv(QStringLiteral("Status:"), in.status);
    h += QStringLiteral("<table class=\"details\"><tr><td><table class=\"kv\">") + left +
         QStringLiteral("</table></td><td><table class=\"kv\">") + right +
         QStringLiteral("</table></td></tr></table>");

    h += QStringLiteral("<table class=\"items\"><thead><tr><th>No</th><th>Item Name</th>"
                        "<th class=\"c\">Qty</th><th class=\"r\">Unit Price</th>"
                        "<th class=\"r\">Disc</th><th class=\"r\">Amount</th>");
    // The status column depends on the same flag as stateCell below, so headings and rows keep the
    // same number of cells.
    if (anyReceived)
        h += QStringLiteral("<th>Status</th>");
    h += QStringLiteral("</tr></thead><tbody>");
    for (int i = 0; i < in.items.size(); ++i) {
        const PrintItem& item = in.items[i];
        // For an insurer the column shows its share of the line, rounded to whole units: 80
        // percent of 1253 is 1002.4 and prints as 1002. Each line is rounded by itself, and the
        // insurer's amount in the totals comes from the input, not from adding these up.
        const double amount =
            insurance ? static_cast<double>(roundAway(in.insurerPercent / 100.0 * item.lineTotal))
                      : item.lineTotal;
        QString rowClass;
        QString stateCell;
        if (anyReceived) {
            const LineState& s = states[i];
            if (s.state == QLatin1String("PAID")) {
                rowClass = QStringLiteral(" class=\"paid\"");
                stateCell =
                    QStringLiteral("<td style=\"color:#16a34a;font-weight:bold\">PAID</td>");
            } else if (s.state == QLatin1String("PARTIAL")) {
                // A part-paid row gets no row class and so no background; its small print sets the
                // received part against the full line total.
                stateCell = QStringLiteral("<td style=\"color:#ca8a04;font-weight:bold\">~ PART "
                                           "PAID<br><small>UGX ") +
                            jfmt(s.amount) + QStringLiteral(" of ") + jfmt(item.lineTotal) +
                            QStringLiteral("</small></td>");
            } else {
                rowClass = QStringLiteral(" class=\"unpaid\"");
                stateCell =
                    QStringLiteral("<td style=\"color:#dc2626;font-weight:bold\">BALANCE DUE</td>");
            }
        }
        h += QStringLiteral("<tr") + rowClass + QStringLiteral("><td>") + QString::number(i + 1) +
             QStringLiteral("</td><td>") + esc(item.description) +
             QStringLiteral("</td><td class=\"c\">") + jfmt(item.quantity) +
             QStringLiteral("</td><td class=\"r\">") + jfmt(item.unitPrice) +
             QStringLiteral("</td><td class=\"r\">0.00</td><td class=\"r\">") + jfmt(amount) +
             QStringLiteral("</td>") + stateCell + QStringLiteral("</tr>");
    }
    h += QStringLiteral("</tbody></table>");

    if (anyReceived) {
        h += QStringLiteral("<div class=\"box\"><b>Payments Received</b><table class=\"totals\">");
        // Counts only the payments printed, so a skipped one leaves no gap in the numbering.
        int n = 0;
        for (const PrintPayment& p : in.payments) {
            if (p.amount <= 0)
                continue;
            // A payment without a method is taken as cash.
            const QString method = p.method.isEmpty() ? QStringLiteral("CASH") : p.method;
            h += QStringLiteral("<tr><td>") + QString::number(++n) + QStringLiteral(".</td><td>") +
                 esc(_pm(method)) + QStringLiteral("</td><td>") +
                 esc(_shortDate(p.receivedAt ? Json(p.receivedAt->toStdString()) : Json())) +
                 QStringLiteral("</td><td class=\"r\">UGX ") + jfmt(p.amount) +
                 QStringLiteral("</td></tr>");
        }
        h += QStringLiteral(
                 "<tr><td colspan=\"3\"><b>Total Received:</b></td><td class=\"r\"><b>UGX ") +
             jfmt(received) + QStringLiteral("</b></td></tr></table></div>");
    }

    // Inserts label, value and style as they are, unlike kv, so pass only fixed text and formatted
    // numbers, or escape first.
    auto totalRow = [](const QString& label, const QString& value, const QString& style = {}) {
        return QStringLiteral("<tr><td class=\"r\"><b>") + label +
               QStringLiteral("</b></td><td class=\"r\" style=\"width:160px;") + style +
               QStringLiteral("\"><b>") + value + QStringLiteral("</b></td></tr>");
    };
    h += QStringLiteral("<table class=\"totals\">");
    // Insurance is tested first, so an insured invoice shows these three rows even when payments
    // were received; those then appear only in the payments box and the status column.
    if (insurance) {
        h += totalRow(QStringLiteral("Total Amount:"), jfmt(in.total) + QStringLiteral(".00"));
        h += totalRow(QStringLiteral("Co-Pay Amount:"), jfmt(coPay) + QStringLiteral(".00"));
        h += totalRow(QStringLiteral("Balance Due:"),
                      jfmt(in.insurerAmount) + QStringLiteral(".00"));
    } else if (partPaid) {
        h += totalRow(QStringLiteral("Total Amount:"), QStringLiteral("UGX ") + jfmt(in.total));
        h += totalRow(QStringLiteral("Amount Received:"), QStringLiteral("UGX ") + jfmt(received));
        h += totalRow(QStringLiteral("Balance Due:"), QStringLiteral("UGX ") + jfmt(balance),
                      QStringLiteral("color:#dc2626;"));
    } else {
        h += QStringLiteral("<tr><td class=\"r\"><b>Total Amount: UGX ") + jfmt(in.total) +
             QStringLiteral("</b></td></tr>");
    }
    h += QStringLiteral("</table>");
    h += QStringLiteral("<div class=\"words\">(") + amountInWords(wordsAmount) +
         QStringLiteral(" ONLY)</div>");

    if (insurance)
        h +=
            QStringLiteral("<table class=\"sign\"><tr><td>Patient's Sign: "
                           "____________________<br><br>Date: ____________________</td><td>Checked "
                           "By: ____________________<br><br>Date: "
                           "____________________</td></tr></table>");

    // The closing script opens the print dialog as soon as a browser has loaded the page, with no
    // further call from the program.
    h += QStringLiteral("<div class=\"footer\">Printed by ") + esc(in.printedBy) +
         QStringLiteral(" on ") + longDateOf(now) + QStringLiteral(" at ") +
         _two(now.time().hour()) + QLatin1Char(':') + _two(now.time().minute()) +
         QStringLiteral(" — ") + esc(in.siteName) +
         QStringLiteral("</div></div><script>window.onload=function(){window.print();}</script>"
                        "</body></html>");
    return h;
}

// ---- Receipt ----

QString receiptHtml(const ReceiptInput& in) {
    // Payments decide the receipt's form. With 10000 due and 6000 received it is part paid: the
    // balance of 4000 becomes the total and the amount in words, and settled lines are left out.
    // With no payments, or once they cover the amount due, all items are listed and the total is
    // the amount due.
    const double received = receivedOf(in.payments);
    const bool anyReceived = received > 0;
    const double balance = qMax(0.0, in.amountDue - received);
    const bool partPaid = anyReceived && balance > 0;
    // Scales the items to the patient's part. At a co-pay of 20 percent, 2 items at 5000 come to
    // 2000; without a percentage the full price counts.
    const double share = in.coPayPercent ? *in.coPayPercent / 100.0 : 1.0;
    QList<double> amounts;
    for (const PrintItem& item : in.items)
        amounts.append(item.unitPrice * item.quantity * share);
    // The payments are spread over the scaled amounts, the same figures the rows print, so a line
    // is PAID once the patient's part of it is covered.
    const QList<LineState> states =
        anyReceived ? allocatePayments(amounts, received) : QList<LineState>{};
    // The width in characters for the rules and the total line. 88 is the 73 of the item columns,
    // two spaces and the 13 of the Status heading.
    const int w = anyReceived ? 88 : 80;
    const double shown = partPaid ? balance : in.amountDue;
    const QMap<QString, QString> contact = siteContact(in.site);

    // Expects text that is already escaped, as row returns it. The ln class keeps runs of spaces;
    // without it the padding made by _pad would collapse and the columns would shift.
    auto line = [](const QString& escapedText, const QString& style = {}) {
        return QStringLiteral("<div class=\"ln\"") +
               (style.isEmpty() ? QString()
                                : QStringLiteral(" style=\"") + style + QLatin1Char('"')) +
               QLatin1Char('>') + escapedText + QStringLiteral("</div>");
    };
    const QString eq = QString(w, QLatin1Char('='));
    const QString dashes = QString(w, QLatin1Char('-'));

    QString h;
    h += QStringLiteral(
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Cash Receipt - ") +
         esc(in.receiptNo) +
         QStringLiteral(
             "</title><style>@page{size:210mm auto;margin:4mm 8mm}body{width:194mm;margin:0;"
             "font-family:'Courier New',monospace;font-size:8.5pt;color:#000}.ln{white-space:pre}"
             ".head{text-align:center}.site{font-size:12pt;font-weight:bold}.small{font-size:7.5pt;"
             "color:#555}.method{display:inline-block;border:1px solid #000;padding:1px 6px}"
             ".foot{text-align:center;margin-top:6px}</style></head><body>");
    // The letterhead shows what the site's record holds; nothing is made up where it is blank.
    h += QStringLiteral("<div class=\"head\">");
    // Builds the picture here instead of through _header, with a box of 360 by 80 that matches the
    // limits in the style.
    if (const QString logo = _logo(in.site); !logo.isEmpty())
        h += QStringLiteral("<img src=\"") + escAttr(logo) + QLatin1Char('"') +
             logoSize(logo, 360, 80) +
             QStringLiteral(
                 " alt=\"Hospital Logo\" onerror=\"this.style.display='none'\" "
                 "style=\"width:65%;max-width:360px;max-height:80px;object-fit:contain\">");
    h += QStringLiteral("<div class=\"site\">") + esc(in.siteName.toUpper()) +
         QStringLiteral("</div>");
    h += contactLines(contact);
    h += QStringLiteral("</div>");
    h += line(dashes);
    h += line(esc(QStringLiteral("Received From : ") + in.receivedFrom));
    // Padding the left half to 44 characters lines up the right-hand captions of this line and the
    // next.
    h += line(esc(_pad(QStringLiteral("Receipt No    : ") + in.receiptNo, 44) +
                  QStringLiteral("Patient No : ") + in.patientNo));
    h += line(esc(_pad(QStringLiteral("Pay Date      : ") + in.payDate, 44) +
                  QStringLiteral("Visit Date : ") + in.visitDate));
    if (in.visitNo)
        h += line(esc(QStringLiteral("Visit No      : ") + *in.visitNo));
    h += line(eq);
    QString headings =
        _pad(QStringLiteral("No "), 3) + _pad(QStringLiteral("Item Name"), 30) +
        _pad(QStringLiteral("Qty"), 5, true) + _pad(QStringLiteral("Unit Price"), 12, true) +
        _pad(QStringLiteral("Discount"), 9, true) + _pad(QStringLiteral("Amount"), 14, true);
    if (anyReceived)
        headings += QStringLiteral("  ") + _pad(QStringLiteral("Status"), 13);
    h += line(esc(headings), QStringLiteral("font-weight:bold"));
    h += line(dashes);
    int number = 0;
    for (int i = 0; i < in.items.size(); ++i) {
        const std::optional<LineState> state =
            anyReceived ? std::optional<LineState>(states[i]) : std::nullopt;
        // A part-paid receipt lists only what is still owed. With lines of 2000, 3000 and 1000 and
        // 2500 received, the first is dropped and the other two print as PARTIAL 500 and UNPAID.
        if (partPaid && state && state->state == QLatin1String("PAID"))
            continue;
        // Rows are renumbered from 1 when settled lines are skipped; otherwise the number is the
        // item's place in the list. amounts and states are still read by i, since they run
        // parallel to the full list.
        const int index = partPaid ? ++number : i + 1;
        QString style;
        if (state) {
            if (state->state == QLatin1String("PAID"))
                style = QStringLiteral("color:#777");
            else if (state->state == QLatin1String("UNPAID"))
                style = QStringLiteral("font-weight:bold");
            else
                style = QStringLiteral("color:#b45309");
        }
        h += line(row(in.items[i], index, state, amounts[i], anyReceived), style);
    }
    h += line(eq);
    // The two cells add up to w, so the amount ends at the same column as the rules above and
    // below.
    h += line(esc(_pad(QStringLiteral("Total Amount"), w - 17) +
                  _pad(QStringLiteral("UGX ") + jfmt(shown), 17, true)),
              QStringLiteral("font-weight:bold"));
    // The total above is only the balance here, so this line gives the invoice total and the sum
    // received that lead to it.
    if (partPaid)
        h += QStringLiteral("<div class=\"ln small\">") +
             esc(_pad(QStringLiteral("Invoice total UGX ") + jfmt(in.amountDue) +
                          QStringLiteral(" | Previously received UGX ") + jfmt(received),
                      w)) +
             QStringLiteral("</div>");
    h += QStringLiteral("<div style=\"font-style:italic\">(") + amountInWords(shown) +
         QStringLiteral(" SHILLINGS ONLY)</div>");
    h += line(dashes);
    h += QStringLiteral("<div>Method of Payment: <span class=\"method\">") +
         esc(_pm(in.paymentMethod)) + QStringLiteral("</span></div>");
    // Printed only when no payment records exist and the paid amount is positive and differs from
    // the amount due; with records, the status column and the line under the total show what was
    // received.
    if (in.amountPaid > 0 && in.amountPaid != in.amountDue && !anyReceived)
        h += QStringLiteral("<div style=\"font-weight:bold\">Amount Paid: UGX ") +
             jfmt(in.amountPaid) + QStringLiteral("</div>");
    h += line(eq);
    // Takes the first name that is not blank: the input's clinic name, then the one letterheadSite
    // stored in the site's record, then the site's own name.
    QString thanked = in.clinicName.trimmed();
    if (thanked.isEmpty())
        thanked = js(in.site, "clinicName").trimmed();
    if (thanked.isEmpty())
        thanked = in.siteName;
    h += QStringLiteral("<div class=\"foot\"><div>*** Thank you for choosing ") +
         esc(thanked.toUpper()) +
         QStringLiteral(" ***</div><div>This is an official receipt. Please keep it for your "
                        "records.</div></div><script>window.onload=function(){window.print();}"
                        "</script></body></html>");
    return h;
}
