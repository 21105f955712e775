/*
 * Reads a JSON asset of display names once and keeps the parsed object behind a process-wide
 * shared pointer, which later loads return without opening the file. The lookup helpers take the
 * labels as an argument instead of using the kept ones, so a tab can run them on the empty object
 * while its load is pending.
 */
#include "screens/partners/net_labels.h"

#include "kit/common.h"
#include "kit/web_kit.h"
#include "platform/service_bundle.h"
#include "screens/network/network_labels.h"

#include <QFile>

namespace partners {

namespace {
NetLabels& kept() {
    static NetLabels labels;
    return labels;
}
QString& overridePath() {
    static QString path;
    return path;
}
} // namespace

QString netLabelsPath() {
    // An empty override counts as none, so setting an empty path brings back the file in the
    // install folder.
    if (!overridePath().isEmpty())
        return overridePath();
    return ServiceBundle::instance().installFolder() +
           QStringLiteral("/data/assets/network_labels.json");
}

void setNetLabelsPath(const QString& path) {
    // Labels already kept stay in use after this; the new path is read once resetNetLabels() has
    // dropped them.
    overridePath() = path;
}

void resetNetLabels() {
    kept().reset();
}

NetLabels emptyNetLabels() {
    return std::make_shared<const Json>(Json::object());
}

QCoro::Task<NetLabels> loadNetLabels() {
    if (kept())
        co_return kept();
    QFile file(netLabelsPath());
    if (!file.open(QIODevice::ReadOnly))
        co_return NetLabels{};
    const QByteArray bytes = file.readAll();
    // With exceptions turned off, bad text gives a discarded value, which is not an object and so
    // fails the test below.
    Json parsed = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!parsed.is_object())
        co_return NetLabels{};
    // Whichever load finishes last is kept; each caller has the object its own load read.
    NetLabels mine = std::make_shared<const Json>(std::move(parsed));
    kept() = mine;
    co_return mine;
}

QString _lab(const Json& labels, const QString& group, const Json& value) {
    const std::string key = group.toStdString();
    return network::labelOf(labels, key.c_str(), value);
}

QString _scopes(const Json& labels, const Json& scopes) {
    QStringList names;
    if (scopes.is_array())
        for (const Json& code : scopes)
            if (code != Json("PATIENT_DEMOGRAPHICS_MINIMUM"))
                names << _lab(labels, QStringLiteral("scope"), code);
    return names.join(QStringLiteral(", "));
}

QStringList _list(const Json& labels, const QString& key) {
    QStringList out;
    const Json& items = jv(labels, key.toStdString());
    if (items.is_array())
        for (const Json& item : items)
            out << jsonText(item);
    return out;
}

} // namespace partners
