// A command-line option of the test backend; each side of it brings its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

}  // namespace testbackend
