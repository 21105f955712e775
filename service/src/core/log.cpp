/*
 * Writes each diagnostic line to standard error as one prefixed text, under a mutex that also
 * guards the prefix.
 */
#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace svc {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal came before any byte was written: the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {
std::mutex logMutex;
std::string logName = "velmora-service";
} // namespace

void setLogName(const std::string& name) {
    std::lock_guard<std::mutex> lock(logMutex);
    logName = name;
}

void logLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    const std::string text = logName + ": " + line + "\n";
    writeAll(2, text);
}

} // namespace svc
