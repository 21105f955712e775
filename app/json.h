#pragma once

#include <nlohmann/json.hpp>

// Records and commands stay in the service's key order, with whole numbers kept apart from
// decimals; QJsonObject would sort the keys and turn every number into a double.
using Json = nlohmann::ordered_json;
