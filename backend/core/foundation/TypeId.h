// Compile-time type names and the 64-bit type ids derived from them.
#pragma once

#include <cstdint>
#include <string_view>

// g++ writes the template argument relative to the function's own namespace, so the probe lives
// in the global namespace to get fully qualified names.
template <class T>
constexpr const char* galewindTypeNameProbe()
{
    return __PRETTY_FUNCTION__;
}

namespace Galewind {

// FNV-1a, 64 bits. The empty text gives the offset basis.
constexpr uint64_t fnv1a64(std::string_view text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

namespace details {

// Strips leading blanks and a leading "class " / "struct " keyword.
constexpr std::string_view stripTypeKeyword(std::string_view name)
{
    while (!name.empty() && name.front() == ' ') {
        name.remove_prefix(1);
    }
    for (std::string_view keyword : {std::string_view("class "), std::string_view("struct ")}) {
        if (name.substr(0, keyword.size()) == keyword) {
            name.remove_prefix(keyword.size());
            break;
        }
    }
    return name;
}

// Pulls "X" out of "... [with T = X; ...]" or "... [with T = X]" as g++ writes it.
constexpr std::string_view typeNameFromSignature(std::string_view signature)
{
    constexpr std::string_view marker = "T = ";
    const auto begin = signature.find(marker);
    if (begin == std::string_view::npos) {
        return {};
    }
    std::string_view rest = signature.substr(begin + marker.size());
    // The type ends at the first ';' or the closing ']' that is not inside template brackets.
    int depth = 0;
    std::size_t end = 0;
    for (; end < rest.size(); ++end) {
        const char c = rest[end];
        if (c == '<' || c == '(' || c == '[') {
            ++depth;
        } else if (c == '>' || c == ')') {
            --depth;
        } else if (c == ']') {
            if (depth == 0) {
                break;
            }
            --depth;
        } else if (c == ';' && depth == 0) {
            break;
        }
    }
    return stripTypeKeyword(rest.substr(0, end));
}

}  // namespace details

// The qualified name of T, for example "Galewind::ILogger".
template <class T>
constexpr std::string_view typeName()
{
    return details::typeNameFromSignature(::galewindTypeNameProbe<T>());
}

// The type id: FNV-1a-64 of typeName<T>(), computed at each call.
template <class T>
constexpr uint64_t typeId()
{
    return fnv1a64(typeName<T>());
}

}  // namespace Galewind
