/*
 * Keeps a redacted text log of each service start in the data folder. `open` rotates a large file,
 * writes a header and returns the log, which `setCurrent` can make reachable for the whole
 * process. Each `write` opens the file anew and adds one line; file errors are swallowed so that
 * logging cannot stop a start.
 */
#include "startup_log.h"

#include "platform/system_info.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
std::shared_ptr<StartupLog>& currentSlot() {
    static std::shared_ptr<StartupLog> log;
    return log;
}

void prepare(const QString& folder, const QString& file) {
    if (!QDir().mkpath(folder))
        return;
    const QFileInfo info(file);
    // A file of exactly 524288 bytes stays; one byte more moves it to startup.log.1.
    if (info.exists() && info.size() > StartupLog::rotateAbove) {
        const QString previous = file + QStringLiteral(".1");
        // `QFile::rename` does not overwrite, so the older copy has to go first. If it cannot be
        // removed, the current file simply goes on growing.
        if (QFile::exists(previous) && !QFile::remove(previous))
            return;
        QFile::rename(file, previous);
    }
}
} // namespace

std::shared_ptr<StartupLog> StartupLog::open(const QString& dataFolder) {
    const QString folder = QDir::fromNativeSeparators(dataFolder) + QStringLiteral("/logs");
    const QString file = folder + QStringLiteral("/startup.log");
    prepare(folder, file);
    std::shared_ptr<StartupLog> log(new StartupLog(file));
    const SystemInfo& system = SystemInfo::instance();
    log->write(QStringLiteral("---- start ----"));
    log->write(QStringLiteral("app version %1; cpu %2; os %3 %4")
                   .arg(QStringLiteral(VELMORA_APP_VERSION), system.platformName(), system.osName(),
                        system.osVersion()));
    log->write(QStringLiteral("data folder ") + QDir::toNativeSeparators(dataFolder));
    return log;
}

void StartupLog::write(const QString& text) const {
    QFile file(_file);
    // Unbuffered, so each line is handed to the system before this returns and survives a crash of
    // the application.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) +
                         QLatin1Char(' ') + redact(text) + QLatin1Char('\n');
    file.write(line.toUtf8());
}

// Replaces secrets but keeps the text around them: "token=abc" becomes "token=[removed]", and
// "://user:pw@host" becomes "://[removed]@host".
QString StartupLog::redact(const QString& text) {
    static const QRegularExpression hexRun(QStringLiteral("[0-9a-fA-F]{32,}"));
    static const QRegularExpression addressCredentials(QStringLiteral("://[^/\\s:@]+:[^@\\s]+@"));
    // The second group keeps the separator, with a closing quote before it, so JSON fields match
    // as well as plain assignments. Names also match at the end of a longer word, as in wrapKey.
    static const QRegularExpression secretField(
        QStringLiteral("(token|password|passphrase|secret|key)([\"']?\\s*[:=]\\s*)\\S+"),
        QRegularExpression::CaseInsensitiveOption);
    // Access tokens have neither a long hex run nor a secret word in front of them.
    static const QRegularExpression bearer(QStringLiteral("(bearer )\\S+"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwt(
        QStringLiteral("eyJ[A-Za-z0-9_-]*\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+"));

    QString out = text;
    out.replace(hexRun, QStringLiteral("[removed]"));
    out.replace(addressCredentials, QStringLiteral("://[removed]@"));
    out.replace(secretField, QStringLiteral("\\1\\2[removed]"));
    out.replace(bearer, QStringLiteral("\\1[removed]"));
    out.replace(jwt, QStringLiteral("[removed]"));
    return out;
}

QString StartupLog::exportText() const {
    QFile file(_file);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("No diagnostics log could be read at ") + path();
    const QString text = QString::fromUtf8(file.readAll());
    // Counts UTF-16 units, not bytes: of 25000 the last 20000 remain, and the first line may be
    // cut.
    if (text.size() > exportLength)
        return text.right(exportLength);
    return text;
}

QString StartupLog::path() const {
    return QDir::toNativeSeparators(QFileInfo(_file).absoluteFilePath());
}

std::shared_ptr<StartupLog> StartupLog::current() {
    return currentSlot();
}

void StartupLog::setCurrent(std::shared_ptr<StartupLog> log) {
    // The earlier log lives on as long as a client still holds it.
    currentSlot() = std::move(log);
}
