#pragma once

#include <QString>

#include <optional>

// Texts and decisions for records waiting for review in the central online system.
QString statusLabel(const std::optional<QString>& status);
QString entityLabel(const std::optional<QString>& entity);
// 0 green, 1 amber, 2 red.
int statusSeverity(const std::optional<QString>& status);
bool canDecideStatus(const std::optional<QString>& status);
bool canApplyStatus(const std::optional<QString>& status);
