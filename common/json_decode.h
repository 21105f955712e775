#pragma once

// Shared by the application (replies) and the service (stored documents, request bodies): it
// names no header of either.
#include <nlohmann/json.hpp>

#include <string_view>

using Json = nlohmann::ordered_json;

// Reads the service's replies several times faster than Json::parse (a 10,000-record list took
// 40 ms there): simdjson checks and splits the text, and the Json values are built from what it
// found. The value is the one Json::parse gives, key order, whole numbers and all. Text that
// simdjson refuses goes through Json::parse itself, so a text is accepted or refused, with the
// same exception, exactly as Json::parse would.
namespace json_decode {

// Throws the Json::exception Json::parse would throw.
Json parse(std::string_view text);

// As above, but a text that is not JSON gives a discarded value (Json::parse without exceptions).
Json parseOrDiscard(std::string_view text);

// Lets go of the buffers this thread keeps for the next text (a server thread that met a large
// text keeps none at that size).
void releaseKept();

} // namespace json_decode
