// The knowledge base page against the real service: text, Word and PDF files with their
// chunks, pasted text, refused kinds, a file holding the form's boundary, off and on.
#include "api/desktop_api.h"
#include "platform/file_picker.h"
#include "screens/configuration/knowledge_base_screen.h"
#include "service_session.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Uploads documents through the knowledge base page and reads them back from the service, then
// sends upload bodies straight to the endpoint and checks the static helpers that build them.
// Within filesPastedTextAndSwitching the steps build on each other: each accepted document raises
// the awaited count by one, from 1 to 5, so a step cannot be moved or dropped alone. initTestCase
// creates the one department that the first upload is filed under. The functions ahead of the
// class make the test files and read labels, giving an empty text for a label that is not there.
QString label(QWidget* root, const QString& name) {
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QString();
}
// A paragraph of about 400 characters.
QString paragraph(int n) {
    // The numbered opening is 13 characters for a one-digit n and the sentence 65, so the
    // paragraph has 13 + 6 * 65 = 403, with a space at its end.
    return QStringLiteral("Paragraph %1. ").arg(n) +
           QStringLiteral("Give artemisinin combination therapy and watch for danger signs. ")
               .repeated(6);
}
// A one-page PDF whose page shows the text.
QByteArray pdfWith(const QByteArray& text) {
    // The text goes between the parentheses of a PDF string as it is, so it must hold no
    // unbalanced parenthesis and no backslash.
    const QByteArray stream = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
    // The order matters: the object at index i is written as number i + 1, and references such as
    // "4 0 R" count on it. Catalog 1 leads to page tree 2, page 3, content 4 and font 5.
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << "
        "/Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream +
            "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray pdf = "%PDF-1.4\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, as the table needs the byte where it begins. The
        // first one starts at 9, right after the header line and its newline.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = pdf.size();
    // Five objects give a table of 6 entries, because entry 0, the head of the free list, is
    // counted too.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes: ten digits of offset, then ten more with the space
    // ahead of the newline. Offset 9 becomes 0000000009.
    for (int o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    // startxref gives the position of the word xref, which is why it was saved before the table
    // was appended.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}
} // namespace

class TestKnowledgeScreen : public QObject {
    Q_OBJECT
    ServiceSession _s;
    QTemporaryDir _dir;
    QString _departmentId;

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = _dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        // The QFile closes as it goes out of scope, so the bytes are flushed before a caller hands
        // the path on. A name used twice is overwritten.
        return path;
    }
    // Opens the upload dialog, picks the file and uploads it; the dialog when it stays open.
    QDialog* upload(KnowledgeBaseScreen& screen, const QString& path, bool department = false) {
        // One limit of ten seconds covers both waits. The loops are written out because the QTRY
        // macros return without a value, which a function returning a pointer cannot do.
        QDeadlineTimer deadline(10000);
        while (!canClick(&screen, QStringLiteral("uploadDocument")) && !deadline.hasExpired())
            QTest::qWait(10);
        if (!clickNamed(&screen, QStringLiteral("uploadDocument")))
            return nullptr;
        QDialog* dlg = nullptr;
        while (!(dlg = visibleDialog(QStringLiteral("kitDialog"))) && !deadline.hasExpired())
            QTest::qWait(10);
        if (!dlg)
            return nullptr;
        // The answer has to be in place before the click that asks for a file.
        FilePicker::instance().setNextAnswer(path);
        clickNamed(dlg, QStringLiteral("chooseDocument"));
        if (department)
            choose(dlg, QStringLiteral("documentDepartment"), _departmentId);
        clickNamed(dlg, QStringLiteral("dialogOk"));
        // Returned right after the click, before the outcome is known. Callers wait for the
        // document count or for a message in the dialog.
        return dlg;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_s.start(), qPrintable(_s.error()));
        Toaster::setDuration(30);
        _departmentId = QString::fromStdString(
            _s.request("POST", "/api/departments", {{"name", "Medicine"}, {"code", "MED"}})["id"]
                .get<std::string>());
    }

    void filesPastedTextAndSwitching() {
        auto api = _s.api(_s.adminToken);
        KnowledgeBaseScreen screen(*api);
        screen.show();
        QTRY_VERIFY(showsText(&screen, QStringLiteral("No documents uploaded yet. Click \"Upload "
                                                      "Document\" to get started.")));
        // The departments must have arrived before the dialog is asked to choose one.
        QTRY_COMPARE(screen.departments.size(), 1);

        // A text file of several paragraphs: chunks on paragraph bounds, with token counts.
        QStringList paragraphs;
        for (int i = 1; i <= 5; ++i)
            paragraphs << paragraph(i);
        upload(screen, write("Malaria Guide.txt", paragraphs.join("\n\n").toUtf8()), true);
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Document uploaded successfully")));
        // Later uploads wait on this count and not on the toast: nothing here clears the recent
        // toasts, so the first success could answer for a later one.
        QTRY_COMPARE(screen.documents.size(), 1);
        QTRY_COMPARE(label(&screen, QStringLiteral("documentTitle0")),
                     QStringLiteral("Malaria Guide"));
        QTRY_COMPARE(label(&screen, QStringLiteral("documentChunks0")), QStringLiteral("3"));
        QTRY_VERIFY(showsText(&screen, QStringLiteral("Medicine")));
        TRY_CLICK(&screen, QStringLiteral("viewDocument0"));
        QDialog* view = nullptr;
        QTRY_VERIFY((view = visibleDialog(QStringLiteral("infoDialog"))));
        QCOMPARE(label(view, QStringLiteral("chunksHeading")), QStringLiteral("Chunks (3)"));
        QVERIFY(
            label(view, QStringLiteral("chunkText0")).startsWith(QStringLiteral("Paragraph 1.")));
        // Paragraphs 1 and 2 fill the first chunk whole. The paragraph's closing space is trimmed
        // off because the chunk ends without it.
        QVERIFY(label(view, QStringLiteral("chunkText0")).endsWith(paragraph(2).trimmed()));
        QVERIFY(label(view, QStringLiteral("chunkTokens0")).endsWith(QStringLiteral(" tokens")));
        QVERIFY(
            label(view, QStringLiteral("documentMeta"))
                .startsWith(QStringLiteral("Department: Medicine • Status: Active • Created: ")));
        TRY_CLICK(view, QStringLiteral("dialogClose"));

        // A Word document built as Word writes it.
        const QString docx = _dir.filePath(QStringLiteral("Dosing.docx"));
        QProcess zip;
        // The path is passed as an argument, sys.argv[1], and not pasted into the script, so it
        // needs no quoting there.
        zip.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import zipfile,sys\n"
                            "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                            "z.writestr('[Content_Types].xml','<Types/>')\n"
                            "z.writestr('word/document.xml','<w:document xmlns:w=\"x\"><w:body>"
                            "<w:p><w:r><w:t>Adults: four tablets</w:t></w:r></w:p>"
                            "<w:p><w:r><w:t>Children by </w:t></w:r><w:r><w:t>weight</w:t></w:r>"
                            "</w:p></w:body></w:document>')\n"
                            "z.close()\n"),
             docx});
        QVERIFY(zip.waitForFinished(10000) && zip.exitCode() == 0);
        upload(screen, docx);
        QTRY_COMPARE(screen.documents.size(), 2);
        upload(screen, write("Fever.pdf", pdfWith("Fever above 38 degrees needs a test")));
        QTRY_COMPARE(screen.documents.size(), 3);
        // Finds the id by title in the list, then fetches that document for its content. The first
        // match wins; an unknown title gives an empty text, which fails the comparison.
        auto contentOf = [&](const QString& title) {
            const Json list = _s.request("GET", "/api/admin/kb/documents");
            for (const Json& d : list["data"])
                if (d["title"] == title.toStdString())
                    return QString::fromStdString(
                        _s.request("GET", "/api/admin/kb/documents/" +
                                              QString::fromStdString(
                                                  d["id"].get<std::string>()))["content"]
                            .get<std::string>());
            return QString();
        };
        // The two runs of the second paragraph join without a break, and each paragraph ends in a
        // newline.
        QCOMPARE(contentOf("Dosing"), QStringLiteral("Adults: four tablets\nChildren by weight\n"));
        // Only asks that the sentence is in there, which leaves the whitespace around the
        // extracted text open.
        QVERIFY2(contentOf("Fever").contains(QStringLiteral("Fever above 38 degrees needs a test")),
                 qPrintable(contentOf("Fever")));

        // A file holding the form's boundary goes in whole, under another boundary.
        const QByteArray tricky = "Before\r\n------velmorakb7d3f\r\nAfter the line\r\n";
        upload(screen, write("Tricky.txt", tricky));
        QTRY_COMPARE(screen.documents.size(), 4);
        // Compared in full, so the CRLF line ends and the text after the boundary line must both
        // have survived.
        QCOMPARE(contentOf("Tricky"), QString::fromUtf8(tricky));

        // Kinds it cannot read are refused with the next step; the dialog keeps what was chosen.
        QDialog* dlg = upload(screen, write("Old.doc", "\xD0\xCF\x11\xE0 binary"));
        QVERIFY(dlg);
        QTRY_VERIFY(showsText(dlg, QStringLiteral("Error: Save it as PDF, DOCX or text and upload "
                                                  "that.")));
        TRY_CLICK(dlg, QStringLiteral("dialogCancel"));
        // The old dialog must be gone first, or the lookup by the same name below could find it
        // instead of the new one.
        QTRY_VERIFY(!visibleDialog(QStringLiteral("kitDialog")));

        // Pasted text.
        TRY_CLICK(&screen, QStringLiteral("uploadDocument"));
        QTRY_VERIFY((dlg = visibleDialog(QStringLiteral("kitDialog"))));
        TRY_CLICK(dlg, QStringLiteral("modeText"));
        QVERIFY(typeInto(dlg, QStringLiteral("documentTitle"), QStringLiteral(" Triage ")));
        // A title alone is not enough: the button stays disabled until there is content as well.
        QTRY_VERIFY(!dlg->findChild<QPushButton*>(QStringLiteral("dialogOk"))->isEnabled());
        QTRY_VERIFY(typeInto(dlg, QStringLiteral("documentContent"), QStringLiteral("Red first.")));
        TRY_CLICK(dlg, QStringLiteral("dialogOk"));
        QTRY_COMPARE(screen.documents.size(), 5);
        // The newest document comes first in the list, and its title keeps the spaces typed around
        // it.
        QCOMPARE(screen.documents[0]["title"], " Triage ");
        QVERIFY(screen.documents[0]["departmentId"].is_null());
        QCOMPARE(screen.documents[0]["chunkCount"], 1);

        // Off and on; the search serves active documents only.
        auto hits = [&] {
            return _s.request("GET", "/api/admin/kb/search?q=Red+first")["data"].size();
        };
        QCOMPARE(hits(), 1u);
        // Row 0 is the pasted text, the only document the search for "Red first" finds, so the
        // hits go from 1 to 0 and back to 1.
        TRY_CLICK(&screen, QStringLiteral("toggleDocument0"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Document deactivated")));
        QTRY_COMPARE(screen.documents[0]["isActive"], false);
        QCOMPARE(hits(), 0u);
        TRY_CLICK(&screen, QStringLiteral("toggleDocument0"));
        QTRY_VERIFY(Toaster::recent().contains(QStringLiteral("Document activated")));
        QTRY_COMPARE(screen.documents[0]["isActive"], true);
        QCOMPARE(hits(), 1u);
    }

    // Qt Test calls this first and then runs refusalsOfTheService once for each row, with the
    // columns fetched by name.
    void refusalsOfTheService_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::newRow("rtf") << "a.rtf" << QByteArray("{\\rtf1 x}") << 415;
        // In UTF-8 the byte E9 opens a sequence of three bytes, and here nothing follows it, so
        // the text cannot be decoded.
        QTest::newRow("latin-1 text") << "a.txt" << QByteArray("caf\xE9") << 422;
        QTest::newRow("no text") << "a.txt" << QByteArray(" \n\n ") << 422;
        // 25 * 1024 * 1024 + 1 = 26,214,401 bytes, one more than 25 MiB before the form's own
        // lines are added.
        QTest::newRow("too large") << "a.txt" << QByteArray(25 * 1024 * 1024 + 1, 'a') << 413;
    }
    void refusalsOfTheService() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        auto api = _s.api(_s.adminToken);
        const MultipartBody body =
            KnowledgeBaseScreen::_uploadBody(QStringLiteral("T"), {}, {name, bytes});
        try {
            // Sent past the dialog, so it is the service's own refusal that is checked and not one
            // made by the page.
            blockOn(api->sendRaw(QStringLiteral("/api/admin/kb/documents/upload"), body.bytes,
                                 QString::fromLatin1(body.contentType())));
            QFAIL("accepted");
        } catch (const ApiException& e) {
            QVERIFY2(e.status == status, qPrintable(e.message));
        }
    }

    void uploadBodyAndTitles() {
        // The line break in the title and the quotes in the file name are dropped; a quote left in
        // would end the filename parameter early. The empty department adds no part, so there are
        // two.
        const MultipartBody two = KnowledgeBaseScreen::_uploadBody(
            QStringLiteral("A\r\nB"), {}, {QStringLiteral("my \"guide\".pdf"), "DATA"});
        // Each delimiter line is two dashes and the boundary, hence six dashes in the body against
        // four in the content type. The last one has two more at its end.
        QCOMPARE(two.bytes,
                 QByteArray("------velmoranet9a41\r\nContent-Disposition: form-data; name=\"title\""
                            "\r\n\r\nAB\r\n------velmoranet9a41\r\nContent-Disposition: form-data; "
                            "name=\"file\"; filename=\"my guide.pdf\"\r\nContent-Type: "
                            "application/pdf\r\n\r\nDATA\r\n------velmoranet9a41--\r\n"));
        QCOMPARE(two.contentType(), QByteArray("multipart/form-data; boundary=----velmoranet9a41"));
        const MultipartBody three =
            KnowledgeBaseScreen::_uploadBody(QStringLiteral("T"), QStringLiteral("d1"), {"a", "b"});
        // Title, department and file make three parts, one such header in each.
        QCOMPARE(three.bytes.count("Content-Disposition"), 3);
        // Only the last extension is cut off, and a name without a dot stays whole.
        QCOMPARE(KnowledgeBaseScreen::_titleFromName(QStringLiteral("guide.final.pdf")),
                 QStringLiteral("guide.final"));
        QCOMPARE(KnowledgeBaseScreen::_titleFromName(QStringLiteral("README")),
                 QStringLiteral("README"));
        QCOMPARE(KnowledgeBaseScreen::_chunkCount({{"chunks", {1, 2, 3}}}), QStringLiteral("3"));
        // An object without chunks counts as 0 and does not throw.
        QCOMPARE(KnowledgeBaseScreen::_chunkCount(Json::object()), QStringLiteral("0"));
    }
};

// The moc output is included below because the class with Q_OBJECT lives in a .cpp and not in a
// header.
QTEST_MAIN(TestKnowledgeScreen)
#include "test_knowledge_screen.moc"
