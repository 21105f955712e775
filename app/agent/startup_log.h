#pragma once

#include <QString>

#include <memory>

// The application's only log: each start of the local service and what the service link saw.
// Every line is redacted before it is written. Nothing here fails towards its callers.
class StartupLog {
public:
    static constexpr qint64 rotateAbove = 524288;
    static constexpr qsizetype exportLength = 20000;

    // Prepares <data folder>/logs/startup.log (rotating it when large) and writes the header.
    static std::shared_ptr<StartupLog> open(const QString& dataFolder);

    void write(const QString& text) const;
    static QString redact(const QString& text);
    // The log's last part for the clipboard (`export` is a C++ keyword).
    QString exportText() const;
    // Full path of the log file, with native separators.
    QString path() const;

    // The log that the last service start opened; none before any start got that far.
    static std::shared_ptr<StartupLog> current();
    static void setCurrent(std::shared_ptr<StartupLog> log);

private:
    explicit StartupLog(QString file) : _file(std::move(file)) {}
    QString _file;
};
