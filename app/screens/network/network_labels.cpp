/*
 * Reads the label asset on the first call of commandLabels(), keeps the parsed object for later
 * calls, and looks up words and labels in whatever object the caller hands in.
 */
#include "screens/network/network_labels.h"

#include "kit/common.h"
#include "kit/web_kit.h"
#include "platform/service_bundle.h"

#include <QFile>

#include <optional>

namespace network {

namespace {
std::optional<Json>& kept() {
    static std::optional<Json> labels;
    return labels;
}
QString& overridePath() {
    static QString path;
    return path;
}
} // namespace

QString commandLabelsPath() {
    if (!overridePath().isEmpty())
        return overridePath();
    return ServiceBundle::instance().installFolder() +
           QStringLiteral("/data/assets/network_command_labels.json");
}

// Labels already read stay; the new path counts only before the first read or after
// resetCommandLabels().
void setCommandLabelsPath(const QString& path) {
    overridePath() = path;
}

// References handed out by commandLabels() must not be used afterwards.
void resetCommandLabels() {
    kept().reset();
}

const Json& commandLabels() {
    if (!kept()) {
        Json parsed = Json::object();
        QFile file(commandLabelsPath());
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            Json j =
                Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
            if (j.is_object())
                parsed = std::move(j);
        }
        // A failed read is kept as an empty object too, so the file is not tried again.
        kept() = std::move(parsed);
    }
    return *kept();
}

// An entry that is not text counts as missing: SENT without a label is shown as SENT.
QString labelOf(const Json& labels, const char* table, const Json& value) {
    const QString key = value.is_null() ? QString() : jsonText(value);
    const Json entry = jv(jm(jv(labels, table)), key.toStdString());
    if (entry.is_string())
        return QString::fromStdString(entry.get<std::string>());
    return key;
}

QStringList wordsOf(const Json& labels, const char* list) {
    QStringList out;
    const Json& words = jv(labels, list);
    if (words.is_array())
        for (const Json& w : words)
            if (w.is_string())
                out << QString::fromStdString(w.get<std::string>());
    return out;
}

} // namespace network
