#pragma once

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

// A failure of the operating system's credential store, with its own text.
class SecureStorageFailure : public std::runtime_error {
public:
    explicit SecureStorageFailure(const QString& message)
        : std::runtime_error(message.toStdString()), message(message) {}
    QString message;
};

// The signed-in user's secure storage. Reading an absent entry gives none, not a failure.
class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString entry) = 0;
    virtual QCoro::Task<> write(QString entry, QString value) = 0;

    static SecureStorage& instance();
    static void setInstance(std::unique_ptr<SecureStorage> storage);
};

// The operating system's credential store (Credential Manager, Secret Service, Keychain).
class KeychainStorage : public SecureStorage {
public:
    explicit KeychainStorage(QString service = QStringLiteral("Velmora Vuvove"));
    QCoro::Task<std::optional<QString>> read(QString entry) override;
    QCoro::Task<> write(QString entry, QString value) override;

private:
    QString _service;
};

class StorageGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// Entries kept in memory, for tests. When not answering, calls wait until answering again.
class MemoryStorage : public SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString entry) override;
    QCoro::Task<> write(QString entry, QString value) override;

    void setAnswering(bool answering);
    QMap<QString, QString> entries;
    int reads = 0;
    int writes = 0;

private:
    QCoro::Task<> _waitUntilAnswering();
    bool _answering = true;
    StorageGate _gate;
};
