/*
 * Moves documents between the desktop and the network API, and builds the small widgets that show
 * their state. A download runs from openDoc through sendBytes, docFileName and _saveBytes to the
 * system opener. An upload starts with pickDoc, whose result goes to multipart, which has
 * multipartBody encode it and sends the bytes. Both directions pass their path through
 * NetScope::q, so the chosen organization goes with the request. Failures are thrown as
 * KitFailure, except in openDoc, which turns them into a toast.
 */
#include "kit/network_kit.h"

#include "api/desktop_api.h"
#include "platform/downloads.h"
#include "platform/file_picker.h"
#include "platform/opener.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QVBoxLayout>

QString NetScope::q(const QString& path) {
    if (!organizationId)
        return path;
    // Other API paths go out unchanged, even while an organization is chosen.
    if (!path.startsWith(QLatin1String("/api/network/")))
        return path;
    // A path that already has a query is extended with "&": "/api/network/docs?page=2" becomes
    // "/api/network/docs?page=2&organizationId=...".
    return path + (path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
           QStringLiteral("organizationId=") + queryValue(*organizationId);
}

// ---- Documents ----

QString NetKit::docExtension(const QByteArray& bytes) {
    // The cast matters where char is signed: 0xFF would read as -1 and never match. There is no
    // bounds check here, so each test below compares the size first.
    const auto at = [&bytes](int i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 4 && at(0) == 0xFF && at(1) == 0xD8)
        return QStringLiteral("jpg");
    if (bytes.size() >= 4 && at(0) == 0x89 && at(1) == 0x50)
        return QStringLiteral("png");
    if (bytes.size() >= 12 && at(8) == 0x57 && at(9) == 0x45)
        return QStringLiteral("webp");
    // Whatever matches no signature, empty content included, is named as a PDF.
    return QStringLiteral("pdf");
}

// Each run of characters other than ASCII letters and digits becomes one dash, and the extension
// comes from the bytes, not the name. "Lease (2).pdf" holding PDF bytes at 1700000000000 gives
// "Lease-2-pdf-1700000000000.pdf". An empty name still gives a usable one, starting with the dash.
QString NetKit::docFileName(const QString& name, const QByteArray& bytes, qint64 msSinceEpoch) {
    QString stem;
    bool inRun = false;
    for (const QChar ch : name) {
        const ushort u = ch.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            stem += ch;
            inRun = false;
        } else if (!inRun) {
            stem += QLatin1Char('-');
            inRun = true;
        }
    }
    return stem + QLatin1Char('-') + QString::number(msSinceEpoch) + QLatin1Char('.') +
           docExtension(bytes);
}

QString NetKit::_saveBytes(const QByteArray& bytes, const QString& fileName) {
    const QString safe = safeFileName(fileName);
    if (safe.isEmpty())
        throw KitFailure(QStringLiteral("The file has no usable name."));
    const QString path =
        QDir::toNativeSeparators(QDir(Downloads::instance().tempFolder()).filePath(safe));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw KitFailure(file.errorString());
    // Permissions are narrowed to the owner while the file is still empty, before any of the
    // document is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size())
        throw KitFailure(file.errorString());
    file.close();
    return path;
}

// The parameters are taken by value because the coroutine outlives the caller's expression;
// references could dangle after the first co_await.
QCoro::Task<> NetKit::openDoc(QString path, QString name) {
    // The page may be closed during the download. The QPointer then turns null and report does
    // nothing.
    QPointer<QWidget> host = kitWidget();
    DesktopApi& api = kitApi();
    auto report = [host](const QString& text) {
        if (host && isMounted(host))
            Toaster::show(host, text);
    };
    // Declared outside the try so that a failed download and a failed opening get different
    // messages; in the second case the file is already on disk.
    QString saved;
    try {
        const QByteArray bytes = co_await api.sendBytes(NetScope::q(path));
        saved = _saveBytes(bytes, docFileName(name, bytes, QDateTime::currentMSecsSinceEpoch()));
    } catch (...) {
        report(QStringLiteral("Could not open the document: ") + err(std::current_exception()));
        co_return;
    }
    if (const auto failure = Opener::instance().open(saved))
        report(QStringLiteral("Saved, but could not open it: ") + *failure);
}

// Returns nullopt when nothing was chosen. A file that can't be opened still comes back, with its
// name and empty bytes, and multipart rejects it with a message.
std::optional<PickedDoc> NetKit::pickDoc(QWidget* parent) {
    const auto chosen = FilePicker::instance().openFile(
        parent, QStringLiteral("Choose a document"),
        {QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
         QStringLiteral("png"), QStringLiteral("webp")});
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    PickedDoc doc;
    doc.name = QFileInfo(*chosen).fileName();
    QFile file(*chosen);
    if (file.open(QIODevice::ReadOnly))
        doc.bytes = file.readAll();
    return doc;
}

namespace {
// A line break inside a value would end the part's header line and start another.
QString headerSafe(QString value) {
    value.remove(QLatin1Char('\r'));
    value.remove(QLatin1Char('\n'));
    return value;
}
} // namespace

MultipartBody NetKit::multipartBody(const FormFields& fields, const std::optional<PickedDoc>& doc) {
    // Every piece of caller data that goes into the body, gathered to be searched for the
    // boundary.
    QList<QByteArray> parts;
    for (const auto& [key, value] : fields) {
        parts.append(key.toUtf8());
        parts.append(value.toUtf8());
    }
    if (doc) {
        parts.append(doc->name.toUtf8());
        parts.append(doc->bytes);
    }
    // The fixed boundary, unless some part holds it; then a fresh one for this upload.
    QByteArray boundary = kNetBoundary;
    auto clashes = [&parts](const QByteArray& b) {
        // Compares without the first four characters, which are the dashes in a fresh boundary.
        // This is stricter than needed: at worst a new boundary is drawn without cause.
        const QByteArray word = b.mid(4);
        for (const QByteArray& part : parts)
            if (part.contains(word))
                return true;
        return false;
    };
    // A fresh boundary is tested as well, so the loop ends only with one that no part contains.
    while (clashes(boundary)) {
        boundary = "----velmora";
        for (int i = 0; i < 4; ++i)
            boundary += QByteArray::number(QRandomGenerator::system()->generate(), 16);
    }

    MultipartBody body;
    body.boundary = boundary;
    QByteArray& out = body.bytes;
    for (const auto& [key, value] : fields) {
        out += "--" + boundary + "\r\n";
        // The empty line after the header separates it from the value.
        out += "Content-Disposition: form-data; name=\"" + headerSafe(key).toUtf8() + "\"\r\n\r\n";
        out += value.toUtf8() + "\r\n";
    }
    if (doc) {
        const QString lower = doc->name.toLower();
        // The type follows the name's ending, ignoring case: "Scan.PDF" is sent as
        // application/pdf, and an ending not listed below as image/jpeg.
        QByteArray type = "image/jpeg";
        if (lower.endsWith(QLatin1String(".pdf")))
            type = "application/pdf";
        else if (lower.endsWith(QLatin1String(".png")))
            type = "image/png";
        else if (lower.endsWith(QLatin1String(".webp")))
            type = "image/webp";
        QString fileName = headerSafe(doc->name);
        // A quote would close the filename value early.
        fileName.remove(QLatin1Char('"'));
        out += "--" + boundary + "\r\n";
        out += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8() +
               "\"\r\n";
        out += "Content-Type: " + type + "\r\n\r\n";
        out += doc->bytes;
        out += "\r\n";
    }
    // The two trailing dashes mark the end of the whole body; it is written even with no fields
    // and no document.
    out += "--" + boundary + "--\r\n";
    return body;
}

QCoro::Task<Json> NetKit::multipart(QString path, FormFields fields, std::optional<PickedDoc> doc) {
    if (doc && doc->bytes.isEmpty())
        throw KitFailure(QStringLiteral("Could not read the chosen file"));
    DesktopApi& api = kitApi();
    // Kept in a local so that the bytes stay alive in the coroutine while the request is pending.
    const MultipartBody body = multipartBody(fields, doc);
    co_return co_await api.sendRaw(NetScope::q(path), body.bytes,
                                   QString::fromLatin1(body.contentType()));
}

// ---- Badges and texts ----

Theme::BadgeColors NetKit::nbadgeColors(const Json& status) {
    const QString text = jsonText(status).toUpper();
    // The order of groups matters, since words match anywhere in the text and the first hit wins.
    // "INACTIVE" contains "ACTIVE" and "INELIGIBLE" contains "ELIGIBLE", so red must come before
    // green. Likewise "PARTIALLY_PAID" is amber through "PARTIAL", before "PAID" is tried.
    static const QList<QPair<QStringList, Theme::BadgeColors>> groups = {
        {{"INELIGIBLE", "EXPIRED", "REJECTED", "TERMINATED", "CANCELLED", "FAILED", "REVOKED",
          "DENIED", "INACTIVE", "OVERDUE", "DECLINED", "MISMATCH"},
         Theme::red},
        {{"EXPIRING", "PENDING", "SUSPENDED", "WARNING", "RENEWAL", "DRAFT", "AWAITING", "OPEN",
          "PARTIAL", "NEEDS", "REVIEW"},
         Theme::amber},
        {{"SENT", "VIEWED", "IN_PROGRESS", "SUBMITTED", "REQUESTED", "ISSUED", "SCHEDULED"},
         Theme::blue},
        {{"ACTIVE", "ELIGIBLE", "VERIFIED", "ACCEPTED", "SIGNED", "COMPLETED", "PAID", "APPROVED",
          "GRANTED", "LIVE", "SETTLED", "RELEASED", "CLOSED"},
         Theme::green},
    };
    for (const auto& [words, colors] : groups)
        for (const QString& word : words)
            if (text.contains(word))
                return colors;
    return Theme::grey;
}

// A label replaces only the wording; the colours still come from the status.
QLabel* NetKit::nbadge(const Json& status, const std::optional<QString>& label) {
    auto* badge = webBadge(label ? *label : friendly(status), nbadgeColors(status));
    badge->setObjectName(QStringLiteral("nbadge"));
    return badge;
}

// Null children are skipped, so a caller can pass nullptr for a part that does not apply. The
// others become children of the card's body through its layout.
QWidget* NetKit::section(const QString& title, const QList<QWidget*>& children,
                         const std::optional<QString>& subtitle) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QLabel(title);
    head->setObjectName(QStringLiteral("sectionTitle"));
    // Plain text keeps Qt from rendering markup that happens to be in the title.
    head->setTextFormat(Qt::PlainText);
    head->setWordWrap(true);
    head->setStyleSheet(QStringLiteral("font-size:16px;font-weight:600;border:none;"));
    column->addWidget(head);
    if (subtitle) {
        auto* sub = new QLabel(*subtitle);
        sub->setTextFormat(Qt::PlainText);
        sub->setWordWrap(true);
        sub->setStyleSheet(QStringLiteral("font-size:12px;color:#64748B;border:none;"));
        column->addWidget(sub);
    }
    column->addSpacing(8);
    for (QWidget* child : children)
        if (child)
            column->addWidget(child);
    auto* card = webCard(body, 14);
    card->setObjectName(QStringLiteral("webCard"));
    return card;
}

// Never returns null: without a text it gives a widget of zero height, which can go into a layout
// like any other.
QWidget* NetKit::errText(const std::optional<QString>& text) {
    if (!text) {
        auto* empty = new QWidget;
        empty->setFixedHeight(0);
        return empty;
    }
    auto* label = new QLabel(*text);
    label->setObjectName(QStringLiteral("errText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color:#DC2626;font-size:13px;"));
    label->setContentsMargins(0, 0, 0, 6);
    return label;
}

// "IN_PROGRESS" becomes "In progress"; a value reading "null" or empty gives an empty string.
QString NetKit::friendly(const Json& value) {
    const QString raw = jsonText(value);
    if (raw == QLatin1String("null"))
        return {};
    QString text = raw.toLower().replace(QLatin1Char('_'), QLatin1Char(' '));
    // Must come before text[0], which needs at least one character.
    if (text.isEmpty())
        return {};
    text[0] = text[0].toUpper();
    return text;
}

QString NetKit::today() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

Json jsonDecodeBytes(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end count as an error, instead of being held back
    // for a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs only when the result is turned into a QString, so this otherwise unused
    // variable is what makes hasError meaningful.
    const QString decoded = decoder.decode(bytes);
    Q_UNUSED(decoded)
    if (decoder.hasError())
        throw KitFailure(QStringLiteral("The reply is not valid UTF-8 text."));
    try {
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception&) {
        throw KitFailure(QStringLiteral("The reply is not valid JSON."));
    }
}
