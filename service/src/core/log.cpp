#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace svc {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void logLine(const std::string& line) {
    static std::mutex mutex;
    const std::string text = "velmora-service: " + line + "\n";
    std::lock_guard<std::mutex> lock(mutex);
    writeAll(2, text);
}

} // namespace svc
