// The service's reader of the kit's multipart uploads, fed with the bytes the kit builds.
#include "kit/network_kit.h"
#include "modules/kit/kit_documents.h"

#include <QtTest>

namespace {
// Turns what the kit would send into the request the service would receive. The conversions go by
// length, so zero bytes in a file survive.
svc::Request requestOf(const MultipartBody& body) {
    svc::Request r;
    r.method = "POST";
    r.headers["content-type"] = body.contentType().toStdString();
    r.body = body.bytes.toStdString();
    return r;
}
} // namespace

class KitDocumentsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsTheKitsUploads() {
        // The 30 bytes hold a line break followed by two dashes, which resembles the start of a
        // boundary line. The reader must match the whole boundary, or the file would end after
        // "rest".
        const QByteArray png("\x89PNG\r\n\x1a\nrest\r\n--not-a-boundary", 30);
        const MultipartBody body =
            NetKit::multipartBody({{"kind", "LICENCE"}, {"notes", "two\r\nlines"}},
                                  PickedDoc{QStringLiteral("..\\..\\scan \"1\".png"), png});
        const svc::kit::MultipartForm form = svc::kit::parseMultipart(requestOf(body));
        QCOMPARE(form.fields.size(), std::size_t(2));
        QCOMPARE(form.field("kind"), std::string("LICENCE"));
        // Fields keep the order they were sent in, so index 1 is the notes, and a line break
        // inside a value is not the end of it.
        QCOMPARE(form.fields[1].second, std::string("two\r\nlines"));
        QVERIFY(form.file);
        // The picked name held parent folders and quotes; only the bare file name comes out,
        // without either.
        QCOMPARE(form.file->fileName, std::string("scan 1.png"));
        QCOMPARE(form.file->contentType, std::string("image/png"));
        QCOMPARE(form.file->bytes, png.toStdString());
        QCOMPARE(svc::kit::documentType(form.file->bytes), std::optional<std::string>("image/png"));
    }

    // This note makes the kit leave its usual boundary for another, so the reader has to take the
    // boundary from the content type header.
    void freshBoundaryIsRead() {
        const MultipartBody body =
            NetKit::multipartBody({{"notes", "mentions velmoranet9a41"}}, std::nullopt);
        QVERIFY(body.boundary != kNetBoundary);
        QCOMPARE(svc::kit::parseMultipart(requestOf(body)).field("notes"),
                 std::string("mentions velmoranet9a41"));
    }

    void refusals_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("not multipart") << QByteArray("application/json") << QByteArray("{}") << 400;
        QTest::newRow("no boundary")
            << QByteArray("multipart/form-data") << QByteArray("--x--") << 400;
        QTest::newRow("cut off")
            << QByteArray("multipart/form-data; boundary=b")
            << QByteArray("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end") << 400;
        // This body is closed properly, so the missing name is the only reason left to refuse it.
        QTest::newRow("part without a name")
            << QByteArray("multipart/form-data; boundary=b")
            << QByteArray("--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--\r\n") << 400;
    }
    void refusals() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        svc::Request r;
        r.headers["content-type"] = contentType.toStdString();
        r.body = body.toStdString();
        try {
            // The result is dropped because only the exception matters; returning normally reaches
            // QFAIL.
            svc::kit::parseMultipart(r);
            QFAIL("accepted");
        } catch (const svc::HttpError& e) {
            QCOMPARE(e.status, status);
        }
    }

    // The file alone is 2048 bytes against a limit of 1024, and going over has its own status,
    // 413, apart from the 400 of a malformed body.
    void tooLarge() {
        const MultipartBody body =
            NetKit::multipartBody({}, PickedDoc{"a.pdf", QByteArray(2048, 'x')});
        try {
            svc::kit::parseMultipart(requestOf(body), 1024);
            QFAIL("accepted");
        } catch (const svc::HttpError& e) {
            QCOMPARE(e.status, 413);
        }
    }

    void documentTypes() {
        QCOMPARE(svc::kit::documentType("%PDF-1.7"), std::optional<std::string>("application/pdf"));
        QCOMPARE(svc::kit::documentType(std::string("\xFF\xD8\xFF\xE0", 4)),
                 std::optional<std::string>("image/jpeg"));
        // The four bytes between RIFF and WEBP are filler here, so the type does not hang on a
        // correct length in them.
        QCOMPARE(svc::kit::documentType("RIFF1234WEBPVP8 "),
                 std::optional<std::string>("image/webp"));
        QCOMPARE(svc::kit::documentType("MZ\x90"), std::nullopt);
        QCOMPARE(svc::kit::documentType("<html>"), std::nullopt);
    }
};

QTEST_MAIN(KitDocumentsTest)
#include "test_kit_documents.moc"
