// Reply text written straight from values: the JSON text of a value as the service answers it,
// and stored documents answered as the text the store keeps, so a long list is never parsed
// and dumped again document by document.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace svc {

// The text Json::dump(-1, ' ', false, replace) gives, byte for byte (keys in their order,
// invalid UTF-8 as U+FFFD), written several times faster: runs of plain bytes are copied whole.
std::string jsonText(const nlohmann::ordered_json& value);
void appendJson(std::string& out, const nlohmann::ordered_json& value);
// A string value, quoted and escaped as above.
void appendJsonString(std::string& out, std::string_view text);

// A JSON object's text with members added after its own; each value is a JSON text ("null",
// "12.5", "{\"id\":...}"). Keys are escaped; an empty object gains no stray comma. A text
// that is no object ("[1]", "", "{") is refused with std::invalid_argument.
std::string withMembers(std::string objectText,
                        const std::vector<std::pair<std::string, std::string>>& members);

// Room in an object for `more` keys. An object that outgrows its room copies every value (its
// keys are constant, so nothing in it can be moved): a reply that adds keys to a document
// makes room first, and the values move into the larger room. Anything but an object is left.
void makeRoom(nlohmann::ordered_json& object, std::size_t more);

} // namespace svc
