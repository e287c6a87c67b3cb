// A command-line option of the test backend; each side of it brings its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testbackend {

struct Option {
    const char* name;
    const char* valueName;  // null for a flag
    const char* help;
    // Takes the value (empty for a flag); false when it is not acceptable.
    std::function<bool(const std::string&)> apply;
};

// Decimal 0 to 65535.
inline bool parsePort(const std::string& text, uint16_t& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::stoul(text);
    if (value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// Hexadecimal, two digits per byte (an empty text is no bytes); appends to `bytes`.
inline bool parseHexText(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

}  // namespace testbackend
