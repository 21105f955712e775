/*
 * Strings bypass dump(), which would add quotes and escapes.
 */
#include "api/json_text.h"

QString jsonText(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}
