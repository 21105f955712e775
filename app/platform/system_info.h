#pragma once

#include <QString>

#include <memory>

// What the start-up log and the device registration say about this computer.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    // "linux" or "windows"
    virtual QString osName() const;
    // The operating system's name and processor architecture, e.g. windows_x64, linux_x64.
    virtual QString platformName() const;
    virtual QString osVersion() const;
    virtual QString hostName() const;

    static SystemInfo& instance();
    static void setInstance(std::unique_ptr<SystemInfo> info);
};
