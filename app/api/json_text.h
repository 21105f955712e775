#pragma once

#include <nlohmann/json.hpp>

#include <QString>

using Json = nlohmann::ordered_json;

// The text of a JSON value: a text as it is, null as "null", numbers as written, true/false.
// The client reads the service's messages with it and the kit hands it to every screen.
QString jsonText(const Json& value);
