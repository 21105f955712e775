// Replies that answer stored documents as the text the store keeps, so a long list is never
// parsed and dumped again document by document.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace svc {

// A JSON object's text with members added after its own; each value is a JSON text ("null",
// "12.5", "{\"id\":...}"). Keys are escaped; an empty object gains no stray comma. A text
// that is no object ("[1]", "", "{") is refused with std::invalid_argument.
std::string withMembers(std::string objectText,
                        const std::vector<std::pair<std::string, std::string>>& members);

} // namespace svc
