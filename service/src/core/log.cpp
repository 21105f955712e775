#include "core/log.h"

#include <iostream>
#include <mutex>

namespace svc {
void logLine(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::cerr << "velmora-service: " << line << std::endl;
}
} // namespace svc
