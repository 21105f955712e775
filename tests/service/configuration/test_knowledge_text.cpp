// The knowledge base's reading of spreadsheets and its chunks.
#include "modules/configuration/knowledge_text.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using svc::kb::chunkText;

// The first slot builds a tiny workbook and follows it through extractText(); the second gives
// chunkText() plain strings sized around its limit.
class TestKnowledgeText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void spreadsheetRowsAndSharedStrings() {
        QTemporaryDir dir;
        const QString path = dir.filePath("drugs.xlsx");
        QProcess zip;
        // Writes a zip with just the two XML parts the reader needs. With -c, the path that
        // follows the script arrives as sys.argv[1].
        zip.start("/usr/bin/python3",
                  {"-c",
                   "import zipfile,sys\n"
                   "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                   "z.writestr('xl/sharedStrings.xml','<sst><si><t>Drug</t></si><si><t>Dose</t>"
                   "</si><si><t>Amoxicillin</t></si></sst>')\n"
                   "z.writestr('xl/worksheets/sheet1.xml','<worksheet><sheetData>"
                   "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c></row>"
                   "<row><c t=\"s\"><v>2</v></c><c><v>500</v></c></row>"
                   "</sheetData></worksheet>')\n"
                   "z.close()\n",
                   path});
        // The script has to finish before the file is opened, or a half-written zip could be read.
        QVERIFY(zip.waitForFinished(10000) && zip.exitCode() == 0);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const std::string bytes = f.readAll().toStdString();
        // Cells marked t="s" hold indexes into the shared strings (0 Drug, 1 Dose, 2 Amoxicillin);
        // 500 has no mark and is taken as it stands. The upper-case extension must work as well.
        QCOMPARE(svc::kb::extractText("drugs.XLSX", bytes), "Drug\tDose\nAmoxicillin\t500\n\n");
        try {
            svc::kb::extractText("broken.docx", "not a zip");
            QFAIL("read");
        } catch (const svc::HttpError& e) {
            QCOMPARE(e.status, 422);
        }
    }

    void chunksFollowParagraphs() {
        const std::string para(400, 'a');
        // Two paragraphs fit one chunk; the third starts the next.
        auto chunks = chunkText(para + "\n\n" + para + "\r\n\r\n" + para);
        // Two paragraphs and their blank line take 400 + 2 + 400 = 802 bytes; a third would make
        // 1204, over the 1000 checked below.
        QCOMPARE(chunks.size(), 2u);
        QCOMPARE(chunks[0].content, para + "\n\n" + para);
        QCOMPARE(chunks[1].content, para);
        QCOMPARE(chunks[1].tokenCount, 100);
        // A paragraph longer than a chunk is cut at a blank, never inside a character.
        std::string words;
        // "épée " is 7 bytes, as each é takes two, so 300 of them make 2100 bytes with no
        // paragraph break to split at.
        for (int i = 0; i < 300; ++i)
            words += "épée ";
        chunks = chunkText(words);
        QVERIFY(chunks.size() >= 2);
        for (const auto& c : chunks) {
            QVERIFY(c.content.size() <= 1000);
            QVERIFY(svc::kb::validUtf8(c.content));
        }
        // Blank text gives no chunks at all, not one empty chunk.
        QVERIFY(chunkText(" \n\n \n").empty());
    }
};

QTEST_MAIN(TestKnowledgeText)
#include "test_knowledge_text.moc"
