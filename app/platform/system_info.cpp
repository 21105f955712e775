/*
 * Describes the computer through Qt's QSysInfo and compile-time platform checks. The methods are
 * virtual and reached through a replaceable shared instance, so a subclass can report fixed
 * values.
 */
#include "system_info.h"

#include <QSysInfo>

namespace {
std::unique_ptr<SystemInfo>& slot() {
    static std::unique_ptr<SystemInfo> info;
    return info;
}

QString architectureName() {
    // Two of Qt's names are translated and the rest pass through, so x86_64 on Windows gives
    // windows_x64 in platformName().
    const QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == QLatin1String("x86_64"))
        return QStringLiteral("x64");
    if (cpu == QLatin1String("i386"))
        return QStringLiteral("ia32");
    return cpu; // arm64, arm, riscv64, ...
}
} // namespace

QString SystemInfo::osName() const {
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QString SystemInfo::platformName() const {
    return osName() + QLatin1Char('_') + architectureName();
}

QString SystemInfo::osVersion() const {
    return QSysInfo::prettyProductName() + QStringLiteral(" (kernel ") + QSysInfo::kernelVersion() +
           QLatin1Char(')');
}

QString SystemInfo::hostName() const {
    return QSysInfo::machineHostName();
}

SystemInfo& SystemInfo::instance() {
    if (!slot())
        slot() = std::make_unique<SystemInfo>();
    return *slot();
}

void SystemInfo::setInstance(std::unique_ptr<SystemInfo> info) {
    // The old object is destroyed here, so don't keep a reference from instance() across this
    // call.
    slot() = std::move(info);
}
