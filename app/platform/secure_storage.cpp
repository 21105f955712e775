/*
 * Reads and writes named secrets as coroutines, in the system keychain or in memory. The keychain
 * version runs one job for each request, waits for its finished signal and turns its error into
 * none or an exception. The in-memory version can hold its replies back until setAnswering(true),
 * so a slow store can be imitated.
 */
#include "secure_storage.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace {
std::unique_ptr<SecureStorage>& slot() {
    static std::unique_ptr<SecureStorage> storage;
    return storage;
}

// Leaves the deletion to the event loop, as the coroutine may resume while the job's signal is
// still being delivered.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
} // namespace

SecureStorage& SecureStorage::instance() {
    if (!slot())
        slot() = std::make_unique<KeychainStorage>();
    return *slot();
}

void SecureStorage::setInstance(std::unique_ptr<SecureStorage> storage) {
    slot() = std::move(storage);
}

KeychainStorage::KeychainStorage(QString service) : _service(std::move(service)) {}

// The entry is taken by value because a reference could dangle once the coroutine is suspended.
QCoro::Task<std::optional<QString>> KeychainStorage::read(QString entry) {
    // Not auto-deleted: the finished signal reaches this coroutine queued, after the job would
    // otherwise be gone.
    std::unique_ptr<QKeychain::ReadPasswordJob, DeleteLater> job(
        new QKeychain::ReadPasswordJob(_service));
    job->setAutoDelete(false);
    job->setKey(entry);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    // A missing entry is a normal result, none; every other error is thrown.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw SecureStorageFailure(job->errorString());
    co_return job->textData();
}

QCoro::Task<> KeychainStorage::write(QString entry, QString value) {
    std::unique_ptr<QKeychain::WritePasswordJob, DeleteLater> job(
        new QKeychain::WritePasswordJob(_service));
    job->setAutoDelete(false);
    job->setKey(entry);
    job->setTextData(value);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError)
        throw SecureStorageFailure(job->errorString());
}

QCoro::Task<> MemoryStorage::_waitUntilAnswering() {
    // Checked again after each wake-up, since answering may have been switched off before this
    // coroutine went on.
    while (!_answering)
        co_await qCoro(&_gate, &StorageGate::opened);
}

QCoro::Task<std::optional<QString>> MemoryStorage::read(QString entry) {
    // Counted before the wait, so a request still being held back is already visible.
    ++reads;
    co_await _waitUntilAnswering();
    if (!entries.contains(entry))
        co_return std::nullopt;
    co_return entries.value(entry);
}

QCoro::Task<> MemoryStorage::write(QString entry, QString value) {
    ++writes;
    co_await _waitUntilAnswering();
    entries.insert(entry, value);
}

void MemoryStorage::setAnswering(bool answering) {
    // Set before the signal: a reader woken by it checks the flag and would otherwise wait again.
    _answering = answering;
    if (answering)
        Q_EMIT _gate.opened();
}
