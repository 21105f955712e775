// Diagnostics on standard error (the application keeps its tail). Never pass secrets here.
#pragma once

#include <string>

namespace svc {
void logLine(const std::string& line);
} // namespace svc
