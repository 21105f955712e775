// Invoice and receipt documents, the amount in words and the spreading of payments.
#include "kit/print_templates.h"
#include "pdf_text.h"
#include "platform/printing.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <ctime>

namespace {
// A file that cannot be opened gives an empty text, so the comparison with a built page fails
// instead of passing unnoticed.
QString golden(const QString& name) {
    QFile f(QStringLiteral(VELMORA_SOURCE_DIR "/tests/support/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
// Writes the document into the temporary folder, to compare by eye when it differs.
void keep(const QString& name, const QString& html) {
    // The name is fixed, so a new run overwrites the last copy. A failed open is ignored, since no
    // check reads this file.
    QFile f(QDir(QDir::tempPath()).filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(html.toUtf8());
}
// The receipt's text lines, tags taken out and entities read back.
QStringList receiptLines(const QString& html) {
    QStringList out;
    // The class may carry more names after "ln". The lazy group stops at the first closing tag,
    // and the dot does not cross a newline, so a line must be written on one row of the HTML.
    static const QRegularExpression line(
        QStringLiteral("<div class=\"ln[^\"]*\"[^>]*>(.*?)</div>"));
    for (auto it = line.globalMatch(html); it.hasNext();) {
        QString text = it.next().captured(1);
        // The ampersand is read back last. Typed text "&lt;" is stored as "&amp;lt;"; undoing the
        // ampersand first would make it "&lt;" and then "<", which nobody typed.
        text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
        out.append(text);
    }
    return out;
}

// The font size in points each word is set in (the largest for repeated words): the size the
// document gives, read from the PDF, not the height of the glyphs a machine's fonts drew.
QMap<QString, double> wordSizes(const QString& pdf) {
    QMap<QString, double> sizes;
    // value() gives 0 for a word not met before, so its first size is taken and later ones replace
    // it only when larger.
    for (const PdfWord& w : pdfWords(pdf))
        sizes[w.text] = qMax(sizes.value(w.text), w.fontSize);
    return sizes;
}

// The size in points each word is given by the page as the printing layer reads it (the
// largest for repeated words; a pixel size counts 0.75 pt).
QMap<QString, double> declaredSizes(const QString& html) {
    QTextDocument document;
    // Only the HTML and its styles are read here. No page is printed, so the result does not hang
    // on how glyphs are drawn.
    document.setHtml(html);
    QMap<QString, double> sizes;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // A fragment is a run of text with a single format, so a word whose format changes
            // halfway is counted as two words.
            const QTextFragment fragment = it.fragment();
            const QFont font = fragment.charFormat().font();
            // A font whose size was set in pixels reports a point size of -1, and the pixel size
            // is used instead: 12 px gives 12 * 0.75 = 9 pt.
            const double pt = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
            static const QRegularExpression blanks(QStringLiteral("\\s+"));
            for (const QString& word : fragment.text().split(blanks, Qt::SkipEmptyParts))
                sizes[word] = qMax(sizes.value(word), pt);
        }
    return sizes;
}

// A partly paid invoice that the cases copy and change. Its lines add up to the total, 20,000 +
// 15,000 + 30,000 = 65,000, and the 30,000 paid leaves 35,000. A change to these figures breaks
// the golden file and the amounts in words checked below.
InvoiceInput smallInvoice() {
    InvoiceInput in;
    in.doctorName = "Dr. Achieng";
    in.siteName = "Kisoro Health Centre";
    in.site = {{"address", "Plot 4, Bunagana Rd"}, {"logoUrl", "https://kisoro.org/l.png"}};
    in.invoiceDate = "05 Mar 2024";
    in.invoiceNo = "INV-0042";
    in.total = 65000;
    // The second name holds characters that HTML has to escape, and the third is longer than the
    // receipt's name column.
    in.items = {{"Consultation", 1, 20000, 20000},
                {"Malaria <RDT> & smear", 1, 15000, 15000},
                {"Artemether 20/120 mg tablets, full course", 2, 15000, 30000}};
    in.patientNo = "P-1001";
    in.patientName = "Amina Okello";
    // The 30,000 covers the first line and 10,000 of the second. The second payment is zero and
    // has no date, so the page must also stand such an entry.
    in.payments = {{30000, "MOMO_MANUAL", "2024-03-05T09:00:00Z"}, {0, "CASH", std::nullopt}};
    in.printedBy = "Cashier One";
    in.status = "PARTIALLY_PAID";
    in.visitNo = "V-77";
    in.visitDate = "05 Mar 2024";
    return in;
}

// The receipt's counterpart, again worth 65,000 with 30,000 paid. Here the money covers the
// consultation and 10,000 of the 30,000 for the second line, and nothing is left for the third.
ReceiptInput smallReceipt() {
    ReceiptInput in;
    // Markup is put into this field and into visitDate, so escaping is tested on dates as well as
    // on names.
    in.payDate = "2024-03-05 <today>";
    in.siteName = "Kisoro Health Centre";
    in.site = {{"address", "Plot 4, Bunagana Rd"},
               {"phone", "+256 700 111 222"},
               {"logoUrl", "https://kisoro.org/l.png"}};
    // The last line is priced at 10,000 * 1.5 = 15,000. Its quantity, written with a separator,
    // takes six characters and so does not fit a column of five.
    in.items = {{"Consultation", 1, 20000, 20000},
                {"Artemether 20/120 mg tablets, full course", 2, 15000, 30000},
                {"Dressing & <gauze>", 10000, 1.5, 15000}};
    in.patientNo = "P-1001";
    in.receivedFrom = "Amina Okello";
    in.amountPaid = 30000;
    in.amountDue = 65000;
    // This differs from the method in the payments list. Once receiptColumns clears that list,
    // "Card Payment" has to come from here.
    in.paymentMethod = "CARD_MANUAL";
    in.payments = {{30000, "CASH", std::nullopt}};
    in.receiptNo = "R-9";
    in.visitNo = QStringLiteral("V-77");
    in.visitDate = "<b>05 Mar</b>";
    return in;
}
} // namespace

// The cases go from the small parts (amounts in words, spreading a payment over lines, text
// helpers) to whole pages. The pages are compared with golden files, searched for single texts and
// measured in the printed PDF.
class KitPrintTemplatesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // POSIX writes the sign the other way round, so "UTC-3" is three hours ahead of UTC. tzset
        // makes the C library read the variable again. The expected dates below depend on this
        // zone.
        qputenv("TZ", "UTC-3");
        tzset();
    }

    void words_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("words");
        QTest::newRow("0") << qint64(0) << "ZERO";
        QTest::newRow("1") << qint64(1) << "ONE";
        QTest::newRow("7") << qint64(7) << "SEVEN";
        QTest::newRow("15") << qint64(15) << "FIFTEEN";
        QTest::newRow("19") << qint64(19) << "NINETEEN";
        // Round tens and hundreds end without a ZERO, and the next rows show that no AND is put
        // between the parts.
        QTest::newRow("20") << qint64(20) << "TWENTY";
        QTest::newRow("21") << qint64(21) << "TWENTY ONE";
        QTest::newRow("100") << qint64(100) << "ONE HUNDRED";
        QTest::newRow("105") << qint64(105) << "ONE HUNDRED FIVE";
        QTest::newRow("1,000") << qint64(1000) << "ONE THOUSAND";
        QTest::newRow("1,001") << qint64(1001) << "ONE THOUSAND ONE";
        QTest::newRow("99,999") << qint64(99999) << "NINETY NINE THOUSAND NINE HUNDRED NINETY NINE";
        QTest::newRow("1,000,000") << qint64(1000000) << "ONE MILLION";
        // The number is read in groups of three digits, and an empty group is silent: 1 million, 1
        // thousand, 0 units gives no word for the units.
        QTest::newRow("1,001,000") << qint64(1001000) << "ONE MILLION ONE THOUSAND";
        QTest::newRow("2,350,421")
            << qint64(2350421)
            << "TWO MILLION THREE HUNDRED FIFTY THOUSAND FOUR HUNDRED TWENTY ONE";
        QTest::newRow("2,500,350")
            << qint64(2500350) << "TWO MILLION FIVE HUNDRED THOUSAND THREE HUNDRED FIFTY";
        QTest::newRow("1,000,000,000") << qint64(1000000000) << "ONE BILLION";
        QTest::newRow("999,999,999,999")
            << qint64(999999999999)
            << "NINE HUNDRED NINETY NINE BILLION NINE HUNDRED NINETY NINE MILLION NINE HUNDRED "
               "NINETY NINE THOUSAND NINE HUNDRED NINETY NINE";
        // Billion is the highest scale word. The 2,000 billions are themselves spelled TWO
        // THOUSAND, the empty million and thousand groups are passed over, and the 5 closes the
        // text.
        QTest::newRow("beyond a trillion") << qint64(2000000000005) << "TWO THOUSAND BILLION FIVE";
    }
    void words() {
        QFETCH(qint64, n);
        QFETCH(QString, words);
        QCOMPARE(numberToWords(n), words);
    }

    void wordsRoundWholeShillings() {
        // The amount is rounded to a whole number before it is spelled: 1234.50 goes up to 1,235
        // and 1234.49 down to 1,234. An amount that rounds to nothing reads ZERO, not an empty
        // text.
        QCOMPARE(amountInWords(1234.50), QStringLiteral("ONE THOUSAND TWO HUNDRED THIRTY FIVE"));
        QCOMPARE(amountInWords(1234.49), QStringLiteral("ONE THOUSAND TWO HUNDRED THIRTY FOUR"));
        QCOMPARE(amountInWords(0.4), QStringLiteral("ZERO"));
    }

    void allocate_data() {
        QTest::addColumn<QList<double>>("amounts");
        QTest::addColumn<double>("paid");
        QTest::addColumn<QList<LineState>>("states");
        const QList<double> lines{1000, 500, 300};
        // Money fills the lines in their order. Of 1,200 the first line takes 1,000, the second
        // gets the remaining 200 of its 500, and the third gets nothing.
        QTest::newRow("runs out in the second")
            << lines << 1200.0 << QList<LineState>{{"PAID", 1000}, {"PARTIAL", 200}, {"UNPAID", 0}};
        QTest::newRow("two paid") << lines << 1500.0
                                  << QList<LineState>{{"PAID", 1000}, {"PAID", 500}, {"UNPAID", 0}};
        // When the money ends exactly on a line's edge, the next line is UNPAID and not PARTIAL
        // with 0.
        QTest::newRow("exactly the first")
            << lines << 1000.0 << QList<LineState>{{"PAID", 1000}, {"UNPAID", 0}, {"UNPAID", 0}};
        // A line that costs nothing is PAID even when no money came in, since nothing is owed on
        // it.
        QTest::newRow("nothing, zero line still paid")
            << QList<double>{0, 100} << 0.0 << QList<LineState>{{"PAID", 0}, {"UNPAID", 0}};
        // A line takes no more than its own amount. The other 400 appear in no state.
        QTest::newRow("more than enough")
            << QList<double>{100} << 500.0 << QList<LineState>{{"PAID", 100}};
    }
    void allocate() {
        QFETCH(QList<double>, amounts);
        QFETCH(double, paid);
        QFETCH(QList<LineState>, states);
        // Both the state and the amount of a line are compared, as well as the number of lines.
        QCOMPARE(allocatePayments(amounts, paid), states);
    }

    void helpers() {
        QCOMPARE(_pm("CARD_MANUAL"), QStringLiteral("Card Payment"));
        QCOMPARE(_pm("MOMO_MANUAL"), QStringLiteral("Mobile Money"));
        // A code the table does not know comes back as it was given.
        QCOMPARE(_pm("MOBILE_MONEY"), QStringLiteral("MOBILE_MONEY"));
        QCOMPARE(_pm(""), QString());
        QCOMPARE(_c2(1234.5), QStringLiteral("1,234.50"));
        QCOMPARE(_c2(0), QStringLiteral("0.00"));
        // _pad gives a text of exactly the asked width: longer text is cut, shorter text is filled
        // with blanks. The third argument puts the blanks in front, which lines up figures on the
        // right.
        QCOMPARE(_pad("abcdef", 3), QStringLiteral("abc"));
        QCOMPARE(_pad("ab", 4, true), QStringLiteral("  ab"));
        // 22:30 UTC is 01:30 of the next day in the test's zone, so the local day is the 6th.
        QCOMPARE(longDate(Json("2024-03-05T22:30:00Z")), QStringLiteral("6 March 2024"));
        QCOMPARE(longDate(Json()), QStringLiteral("—"));
        QCOMPARE(_shortDate(Json("2024-03-05")), QStringLiteral("05 Mar 2024"));
        // The two date helpers differ on input they cannot use: longDate gives a dash for a null,
        // _shortDate an empty text for a word.
        QCOMPARE(_shortDate(Json("x")), QString());
        QVERIFY(_drellin("The DRELLIN clinic"));
        QVERIFY(_drellin("drmc annex"));
        QVERIFY(!_drellin(""));
        // Blanks around the stored address are trimmed. A missing key and a null both count as no
        // logo.
        QCOMPARE(_logo(Json{{"logoUrl", " https://hope.org/logo.png "}}),
                 QStringLiteral("https://hope.org/logo.png"));
        QCOMPARE(_logo(Json::object()), QString());
        QCOMPARE(_logo(Json{{"logoUrl", nullptr}}), QString());
        QCOMPARE(esc("a & <b> \"q\""), QStringLiteral("a &amp; &lt;b&gt; \"q\""));
    }

    void invoiceGolden() {
        // The clock time is passed in, so the page is the same on each run and can be compared
        // letter for letter.
        const QString html = invoiceHtml(smallInvoice(), QDateTime(QDate(2024, 3, 6), QTime(8, 5)));
        // The copy is written before the comparison, because a failed QCOMPARE leaves the function
        // at once.
        keep("kit_invoice_actual.html", html);
        QCOMPARE(html, golden("kit_invoice_golden.html"));
    }

    void invoiceLayouts() {
        InvoiceInput none = smallInvoice();
        // With no payments the page drops the status column and the payments block, and the words
        // spell the full total.
        none.payments.clear();
        const QString plain = invoiceHtml(none);
        QVERIFY(!plain.contains("<th>Status</th>"));
        QVERIFY(!plain.contains("Payments Received"));
        QVERIFY(plain.contains("Total Amount: UGX 65,000"));
        QVERIFY(plain.contains("(SIXTY FIVE THOUSAND ONLY)"));
        QVERIFY(plain.contains("Artemether 20/120 mg tablets, full course"));
        QVERIFY(plain.contains("Malaria &lt;RDT&gt; &amp; smear"));

        InvoiceInput full = smallInvoice();
        // 70,000 is paid against 65,000. All three lines are marked PAID, the balance line goes
        // away, and the words fall back to the total. The empty method is shown as Cash, although
        // _pm gives an empty text for it.
        full.payments = {{70000, "", std::nullopt}};
        const QString paid = invoiceHtml(full);
        QCOMPARE(paid.count(">PAID<"), 3);
        QVERIFY(paid.contains("Payments Received"));
        QVERIFY(paid.contains("<td>Cash</td>"));
        QVERIFY(!paid.contains("Balance Due:"));
        QVERIFY(paid.contains("(SIXTY FIVE THOUSAND ONLY)"));

        // Here the words follow the balance, 65,000 - 30,000 = 35,000. The second line is the one
        // where the money ran out.
        const QString part = invoiceHtml(smallInvoice());
        QVERIFY(part.contains("Amount Received:"));
        QVERIFY(part.contains("Balance Due:"));
        QVERIFY(part.contains("(THIRTY FIVE THOUSAND ONLY)"));
        QVERIFY(part.contains("UGX 10,000 of 15,000"));

        // The insurer carries 80 % of 65,000, which is 52,000. The balance and the words then
        // follow the insurer's share, and a card number that was not given prints as a dash.
        InvoiceInput insured = smallInvoice();
        insured.insurerName = QStringLiteral("Kestrel <Health>");
        insured.insurerPercent = 80;
        insured.insurerAmount = 52000;
        insured.patientAmount = 0;
        insured.claimReferenceNo = QStringLiteral("CLM-1");
        const QString cover = invoiceHtml(insured);
        QVERIFY(cover.contains("Bill Customer Name:</td><td>Kestrel &lt;Health&gt;"));
        QVERIFY(cover.contains("To-Bill No:</td><td>CLM-1"));
        QVERIFY(cover.contains("Member Card No:</td><td>—"));
        QVERIFY(cover.contains(
            "Co-Pay Amount:</b></td><td class=\"r\" style=\"width:160px;\"><b>65,000.00"));
        QVERIFY(cover.contains(
            "Balance Due:</b></td><td class=\"r\" style=\"width:160px;\"><b>52,000.00"));
        QVERIFY(cover.contains("<td class=\"r\">24,000</td>")); // 80 % of 30,000
        QVERIFY(cover.contains("(FIFTY TWO THOUSAND ONLY)"));
        QVERIFY(cover.contains("Patient's Sign:"));
        // The insurer's name alone switches this layout on. The percentage, amounts and claim
        // number are still set here, yet the block is gone.
        insured.insurerName = QString();
        QVERIFY(!invoiceHtml(insured).contains("Bill Customer Name:"));
    }

    // The letterhead is the site's own: what its record holds, nothing where it holds nothing.
    void letterheadComesFromTheSite() {
        ReceiptInput in = smallReceipt();
        in.site = {{"name", "Kisoro Health Centre"},
                   {"address", "Plot 4, Bunagana Rd"},
                   {"phone", "+256 700 111 222"},
                   {"email", "desk@kisoro.org"},
                   {"logoUrl", "https://kisoro.org/l.png"}};
        const QString filled = receiptHtml(in);
        // The text looked for is also the failure message, so a failed run names the missing line.
        for (const char* shown :
             {"<div>Plot 4, Bunagana Rd</div>", "<div>Tel: +256 700 111 222</div>",
              "<div>Email: desk@kisoro.org</div>", "src=\"https://kisoro.org/l.png\""})
            QVERIFY2(filled.contains(QLatin1String(shown)), shown);
        // The record holds no website, so not even the label may be printed.
        QVERIFY(!filled.contains("Website:"));
        InvoiceInput invoice = smallInvoice();
        invoice.site = in.site;
        QVERIFY(invoiceHtml(invoice).contains("src=\"https://kisoro.org/l.png\""));

        in.site = Json::object();
        invoice.site = Json::object();
        // Both documents are built from an empty record. No label, image or built-in place name
        // may fill the gap.
        for (const QString& html : {receiptHtml(in), invoiceHtml(invoice)}) {
            QVERIFY(!html.contains("<img"));
            QVERIFY(!html.contains("Tel:"));
            QVERIFY(!html.contains("Kampala"));
            QVERIFY(!html.contains(".example"));
            // The heading survives the empty record because it is taken from siteName, in
            // capitals.
            QVERIFY(html.contains("KISORO HEALTH CENTRE"));
        }
    }

    // The sizes the templates give (8.5 pt receipt text, 12 pt receipt site name, 15 pt
    // invoice site name, 12 px invoice cells), as the printing layer reads the page, and in
    // the PDF it writes: there a size is a whole CSS pixel (8.5 pt is laid out as 11 px,
    // 8.25 pt), the font size the PDF names, whatever fonts the machine has.
    void pdfTextHasTheTemplatesSizes() {
        const QString receipt = receiptHtml(smallReceipt());
        const QString invoice = invoiceHtml(smallInvoice());
        const auto given = declaredSizes(receipt);
        QCOMPARE(given.value("Receipt"), 8.5);
        QCOMPARE(given.value("KISORO"), 12.0);
        const auto invoiceGiven = declaredSizes(invoice);
        QCOMPARE(invoiceGiven.value("KISORO"), 15.0);
        // The cells are given as 12 px, and 12 * 0.75 is 9 pt.
        QCOMPARE(invoiceGiven.value("Consultation"), 9.0);

        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("receipt.pdf"));
        // htmlToPdf returns nothing on success, so any value here is a failure.
        QCOMPARE(Printing::instance().htmlToPdf(receipt, pdf), std::nullopt);
        // QFile::copy does not overwrite, so the copy of an earlier run is removed first. The copy
        // is made because QTemporaryDir deletes its folder when the case ends.
        QFile::remove(QDir(QDir::tempPath()).filePath(QStringLiteral("kit_receipt_actual.pdf")));
        QFile::copy(pdf, QDir(QDir::tempPath()).filePath(QStringLiteral("kit_receipt_actual.pdf")));
        const QString invoicePdf = dir.filePath(QStringLiteral("invoice.pdf"));
        QCOMPARE(Printing::instance().htmlToPdf(invoice, invoicePdf), std::nullopt);
        // Within half a CSS pixel (0.375 pt) of the size given.
        auto near = [](const QMap<QString, double>& sizes, const char* word, double pt) {
            // A word that is not in the PDF gives 0, which fails the test below and is reported as
            // 0 pt printed.
            const double size = sizes.value(QLatin1String(word));
            // The receipt text printed at 8.25 pt is 0.25 away from the 8.5 given, which is inside
            // the limit.
            if (qAbs(size - pt) <= 0.375)
                return true;
            qWarning("%s: %g pt printed, %g pt given", word, size, pt);
            return false;
        };
        const auto printed = wordSizes(pdf);
        // When the word is missing, the message lists the words that were read, which tells a
        // layout change from a PDF without readable text.
        QVERIFY2(printed.contains("Receipt"), qPrintable(printed.keys().join(' ')));
        QVERIFY(near(printed, "Receipt", 8.5));
        QVERIFY(near(printed, "KISORO", 12));
        const auto invoicePrinted = wordSizes(invoicePdf);
        QVERIFY(near(invoicePrinted, "KISORO", 15));
        QVERIFY(near(invoicePrinted, "Consultation", 9));
    }

    // The receipt thanks the clinic, given or carried by the site's record; a receipt that
    // knows no clinic thanks the site.
    void receiptThanksTheClinic() {
        auto thanks = [](const ReceiptInput& in) {
            static const QRegularExpression foot(
                QStringLiteral("\\*\\*\\* Thank you for choosing (.*) \\*\\*\\*"));
            const auto m = foot.match(receiptHtml(in));
            // The name is returned as it stands in the HTML, entities included. Without a footer
            // line the result is empty and the comparison fails.
            return m.hasMatch() ? m.captured(1) : QString();
        };
        ReceiptInput in = smallReceipt();
        // The three steps build on each other, from the weakest source to the strongest: the
        // site's name, the clinic in the site's record, then the receipt's own clinicName.
        QCOMPARE(thanks(in), QStringLiteral("KISORO HEALTH CENTRE"));
        in.site["clinicName"] = "Bufumbira Clinic & Maternity";
        // Capitals come before escaping. The other way round the entity itself would become
        // "&AMP;".
        QCOMPARE(thanks(in), QStringLiteral("BUFUMBIRA CLINIC &amp; MATERNITY"));
        in.clinicName = QStringLiteral("Nyakabanda Clinic");
        // The record still names its own clinic at this point, so this shows that the receipt's
        // field wins.
        QCOMPARE(thanks(in), QStringLiteral("NYAKABANDA CLINIC"));
    }

    void receiptGolden() {
        const QString html = receiptHtml(smallReceipt());
        keep("kit_receipt_actual.html", html);
        QCOMPARE(html, golden("kit_receipt_golden.html"));
    }

    void receiptColumns() {
        ReceiptInput in = smallReceipt();
        in.payments.clear();
        const QString html = receiptHtml(in);
        const QStringList lines = receiptLines(html);
        // Without payments the receipt is set 80 characters wide, and the rule of dashes shows
        // that width.
        QCOMPARE(lines.first(), QString(80, QLatin1Char('-')));
        // value(0) gives an empty text when no line matches, so the size check fails without
        // reading past the list.
        const QString total = lines.filter(QRegularExpression("^Total Amount")).value(0);
        QCOMPARE(total.size(), 80);
        QVERIFY(total.endsWith("UGX 65,000"));
        QVERIFY(html.contains("(SIXTY FIVE THOUSAND SHILLINGS ONLY)"));
        QVERIFY(html.contains("Amount Paid: UGX 30,000"));
        QVERIFY(html.contains("Card Payment"));
        // Cut to 30 characters; quantity of 10,000 cut to 5.
        QVERIFY(lines.contains(
            "2  Artemether 20/120 mg tablets,     2   15,000.00     0.00     30,000.00"));
        QVERIFY(lines.contains(
            "3  Dressing & <gauze>            10,00        1.50     0.00     15,000.00"));
        // These look at the raw HTML, because receiptLines turns the entities back and would hide
        // whether the text was escaped.
        QVERIFY(html.contains("&lt;b&gt;05 Mar&lt;/b&gt;"));
        QVERIFY(html.contains("2024-03-05 &lt;today&gt;"));
        QVERIFY(!html.contains("<b>05 Mar</b>"));

        const QStringList part = receiptLines(receiptHtml(smallReceipt()));
        // Part payments add a mark to the item lines, and the whole receipt widens to 88
        // characters, the total line with it.
        QCOMPARE(part.first().size(), 88);
        QCOMPARE(part.filter(QRegularExpression("^Total Amount")).value(0).size(), 88);
        // Only the lines not fully paid, numbered from 1.
        QVERIFY(part.filter(QRegularExpression("^1  Artemether")).size() == 1);
        // The consultation's 20,000 is covered by the 30,000 paid, so the line is left out and the
        // next item becomes number 1.
        QVERIFY(part.filter(QRegularExpression("Consultation")).isEmpty());
        // 30,000 - 20,000 leaves 10,000 for this line. The third line gets nothing and is marked
        // as balance due.
        QVERIFY(part.filter(QRegularExpression("\\[PART PAID UGX 10,000\\]")).size() == 1);
        QVERIFY(part.filter(QRegularExpression("^2  Dressing.*\\[BALANCE DUE\\]")).size() == 1);

        ReceiptInput big = smallReceipt();
        big.items = {{"Surgery", 1, 900000, 900000}};
        big.amountDue = 900000;
        big.payments = {{150000, "CASH", std::nullopt}};
        const QStringList cut = receiptLines(receiptHtml(big));
        // The mark is cut at 22 characters. "[PART PAID UGX 10,000]" fits exactly, while 150,000
        // has one digit more and loses its closing bracket. The $ proves that the line ends there.
        QVERIFY(cut.filter(QRegularExpression("\\[PART PAID UGX 150,000$")).size() == 1);
    }
};

QTEST_MAIN(KitPrintTemplatesTest)
#include "test_kit_print_templates.moc"
