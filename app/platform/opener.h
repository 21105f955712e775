#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Opens a file or a web address with its default program, without any command interpreter.
// Addresses are opened only when their scheme is http or https. Tests replace it.
class Opener {
public:
    virtual ~Opener() = default;
    // None when the opening program was started, else the failure's text.
    virtual std::optional<QString> open(const QString& pathOrAddress);

    // Whether the text names an address (a scheme) rather than a file path ("C:\..." is a path).
    static bool isAddress(const QString& text);
    // The failure's text when the text may not be opened (an address of another scheme).
    static std::optional<QString> refusal(const QString& pathOrAddress);

    static Opener& instance();
    static void setInstance(std::unique_ptr<Opener> opener);
};

// Records what would be opened, for tests.
class RecordingOpener : public Opener {
public:
    std::optional<QString> open(const QString& pathOrAddress) override;
    QStringList opened;
    std::optional<QString> failWith; // when set, every open fails with this text
};
