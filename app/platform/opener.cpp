/*
 * Hands a file path or web address to the program registered for it. A text first passes
 * refusal(), which sorts addresses from paths and lets only some addresses through; then the
 * platform's own call opens it. The result is none on success, else a text to show the user.
 */
#include "platform/opener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>

#include <shellapi.h>
#endif

namespace {
std::unique_ptr<Opener>& slot() {
    static std::unique_ptr<Opener> opener;
    return opener;
}
} // namespace

bool Opener::isAddress(const QString& text) {
    // "C:\..." and "C:/..." are paths with a drive letter, not a scheme.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const auto m = scheme.match(text);
    return m.hasMatch() && m.captured(1).size() > 1;
}

std::optional<QString> Opener::refusal(const QString& pathOrAddress) {
    if (pathOrAddress.trimmed().isEmpty())
        return QStringLiteral("There is nothing to open.");
    if (isAddress(pathOrAddress)) {
        const QUrl url(pathOrAddress, QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return QStringLiteral("Only web addresses (http or https) can be opened.");
    }
    return std::nullopt;
}

std::optional<QString> Opener::open(const QString& pathOrAddress) {
    if (const auto refused = refusal(pathOrAddress))
        return refused;
#ifdef Q_OS_WIN
    // The shell's own opener: the path is one argument, never part of a command line.
    const std::wstring target = pathOrAddress.toStdWString();
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; lower ones are error codes, such as 2
    // for a file not found.
    if (result <= 32)
        return QStringLiteral("Windows could not open it (error %1).").arg(result);
    return std::nullopt;
#else
    // fromLocalFile keeps "#" and "%" as parts of a file name, where parsing as a URL would give
    // them a meaning.
    const QUrl url = isAddress(pathOrAddress) ? QUrl(pathOrAddress, QUrl::TolerantMode)
                                              : QUrl::fromLocalFile(pathOrAddress);
    if (!QDesktopServices::openUrl(url))
        return QStringLiteral("No program is set to open it.");
    return std::nullopt;
#endif
}

Opener& Opener::instance() {
    if (!slot())
        slot() = std::make_unique<Opener>();
    return *slot();
}

void Opener::setInstance(std::unique_ptr<Opener> opener) {
    slot() = std::move(opener);
}

std::optional<QString> RecordingOpener::open(const QString& pathOrAddress) {
    // The same check as the real opener, so refused texts fail in tests too and are not recorded.
    if (const auto refused = refusal(pathOrAddress))
        return refused;
    if (failWith)
        return failWith;
    opened.append(pathOrAddress);
    return std::nullopt;
}
