#include "core/json_text.h"

#include "core/core.h"

#include <stdexcept>

namespace svc {

std::string withMembers(std::string text,
                        const std::vector<std::pair<std::string, std::string>>& members) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && blank(text[first]))
        ++first;
    if (text.size() < first + 2 || text[first] != '{' || text.back() != '}')
        throw std::invalid_argument("not a JSON object text");
    text.pop_back(); // the closing brace
    std::size_t last = text.size();
    while (last > first + 1 && blank(text[last - 1]))
        --last;
    bool empty = last == first + 1; // nothing after the opening brace
    for (const auto& [key, value] : members) {
        if (!empty)
            text += ',';
        empty = false;
        text += Json(key).dump();
        text += ':';
        text += value;
    }
    text += '}';
    return text;
}

} // namespace svc
