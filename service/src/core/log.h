// Diagnostics on standard error (the application keeps its tail). Never pass secrets here.
#pragma once

#include <string>
#include <string_view>

namespace svc {
void logLine(const std::string& line);
// The program's name that starts each line ("velmora-service" unless set).
void setLogName(const std::string& name);
// Writes all of bytes to the file descriptor, going on after short writes and signals; the
// callers hold a lock, so that one line never mixes with another.
bool writeAll(int fd, std::string_view bytes);
} // namespace svc
