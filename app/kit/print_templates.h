#pragma once

#include "json.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class DesktopApi;

// One item line of a printed invoice or receipt, built by the caller from the invoice.
struct PrintItem {
    QString description{};
    double quantity = 0;
    double unitPrice = 0;
    double lineTotal = 0;
};

// One payment received; amounts of 0 or less are ignored.
struct PrintPayment {
    double amount = 0;
    QString method{};
    std::optional<QString> receivedAt{};
};

// How much of an item line the amount received covers.
struct LineState {
    QString state{}; // PAID, PARTIAL or UNPAID
    double amount = 0;
    bool operator==(const LineState&) const = default;
};

struct InvoiceInput {
    std::optional<QString> claimReferenceNo{};
    QString doctorName{};
    QString siteName{};
    // The site's record: its letterhead (address, phone, email, website, logoUrl).
    Json site = Json::object();
    std::optional<QString> insurerName{};
    QString invoiceDate{};
    QString invoiceNo{};
    double insurerPercent = 0;
    double insurerAmount = 0;
    double patientAmount = 0;
    double total = 0;
    QList<PrintItem> items{};
    std::optional<QString> memberCardNo{};
    QString patientNo{};
    QString patientName{};
    QList<PrintPayment> payments{};
    QString printedBy{};
    QString status{};
    QString visitNo{};
    QString visitDate{};
};

struct ReceiptInput {
    std::optional<double> coPayPercent{};
    QString payDate{};
    QString siteName{};
    // The clinic the receipt thanks; else the site's clinicName, else the site's name.
    QString clinicName{};
    // The site's record: its letterhead (address, phone, email, website, logoUrl) and the
    // clinicName letterheadSite adds.
    Json site = Json::object();
    QList<PrintItem> items{};
    QString patientNo{};
    QString receivedFrom{};
    double amountPaid = 0;
    double amountDue = 0;
    QString paymentMethod{};
    QList<PrintPayment> payments{};
    QString receiptNo{};
    std::optional<QString> visitNo{};
    QString visitDate{};
};

// The A4 invoice page; prints itself when opened. `now` is the moment in the footer.
QString invoiceHtml(const InvoiceInput& in, const QDateTime& now);
QString invoiceHtml(const InvoiceInput& in);
// The narrow cash receipt in fixed-width columns; prints itself when opened.
QString receiptHtml(const ReceiptInput& in);

// Upper-case English words for 0 <= n < 10^12 (no AND, no hyphens).
QString numberToWords(qint64 n);
// Rounds half away from zero to whole shillings, then numberToWords.
QString amountInWords(double amount);
// Spreads the amount received over the lines in order.
QList<LineState> allocatePayments(const QList<double>& amounts, double paid);

QString _pm(const QString& code);
// The letterhead of a site from its record: address, phone, email and website, each empty
// where the record has none.
QMap<QString, QString> siteContact(const Json& site);
bool _drellin(const QString& siteName);
// The logo's address from the site's record (logoUrl); empty for none.
QString _logo(const Json& site);
// The invoice's letterhead: the logo, the site's name and the contact lines it has.
QString _header(const QString& logo, const QString& siteName,
                const QMap<QString, QString>& contact = {});
// The bytes as a data: address for the page's logo when they are a PNG or JPEG image, else
// empty; the page then draws the logo without the network.
QString imageDataUri(const QByteArray& bytes);
// The printing site's record with its stored logo fetched and embedded as logoUrl (a data:
// address), and the clinic's own name as clinicName. A site without a logo, or whose logo
// cannot be fetched, gets no logoUrl and prints its name and contact lines alone.
QCoro::Task<Json> letterheadSite(DesktopApi& api, Json site);
QString esc(const QString& value);
QString longDate(const Json& value);
QString _shortDate(const Json& value);
QString _c2(double value);
QString _pad(const QString& text, int width, bool right = false);
QString row(const PrintItem& item, int index, const std::optional<LineState>& state,
            double lineAmount, bool withStatus);
