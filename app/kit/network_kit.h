#pragma once

#include "kit/web_kit.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// The one organisation scope of the healthcare network's requests sent through the kit.
class NetScope {
public:
    static inline std::optional<QString> organizationId;
    // Adds "organizationId=<id>" to paths under "/api/network/" while a scope is set.
    static QString q(const QString& path);
};

// A document the user picked: its name (the last part of its path) and its bytes.
struct PickedDoc {
    QString name{};
    QByteArray bytes{};
};

// Text fields of a multipart upload, in order.
using FormFields = QList<QPair<QString, QString>>;

struct MultipartBody {
    QByteArray boundary{};
    QByteArray bytes{};
    QByteArray contentType() const { return "multipart/form-data; boundary=" + boundary; }
};

// The network screens' shared operations, beside the kit's own (NetKit is a WebKit, so a
// network screen inherits NetKit alone beside QWidget).
class NetKit : public WebKit {
public:
    // Fetches a stored document, saves it in the temporary folder and opens it; a failure
    // is toasted as "Could not open the document: <message>".
    QCoro::Task<> openDoc(QString path, QString name = QStringLiteral("document"));
    static QString _saveBytes(const QByteArray& bytes, const QString& fileName);
    static QString docExtension(const QByteArray& bytes);
    static QString docFileName(const QString& name, const QByteArray& bytes, qint64 msSinceEpoch);
    // The system's open-file dialog for one pdf, jpg, jpeg, png or webp file; none when
    // cancelled. A file that cannot be read comes back without bytes.
    std::optional<PickedDoc> pickDoc() { return pickDoc(kitWidget()); }
    // The same for any screen, the dialog over parent.
    static std::optional<PickedDoc> pickDoc(QWidget* parent);
    // Uploads the fields and the document as multipart/form-data; failures reach the caller.
    QCoro::Task<Json> multipart(QString path, FormFields fields, std::optional<PickedDoc> doc);
    static MultipartBody multipartBody(const FormFields& fields,
                                       const std::optional<PickedDoc>& doc);

    static QLabel* nbadge(const Json& status, const std::optional<QString>& label = std::nullopt);
    static Theme::BadgeColors nbadgeColors(const Json& status);
    static QWidget* section(const QString& title, const QList<QWidget*>& children,
                            const std::optional<QString>& subtitle = std::nullopt);
    static QWidget* errText(const std::optional<QString>& text);
    static QString err(std::exception_ptr failure) { return failureMessage(failure); }
    static QString friendly(const Json& value);
    static QString today();
};

// Strict UTF-8, then JSON; any JSON value. Throws KitFailure on malformed input.
Json jsonDecodeBytes(const QByteArray& bytes);

inline constexpr const char* kNetBoundary = "----velmoranet9a41";
