/*
 * Text helpers that return new values and leave their arguments alone. The character overloads of
 * split and trim forward to shared implementations, and the base64url encoder takes standard
 * base64 and rewrites it, using the trim to drop the padding.
 */
#include "foundation/Utilities.h"

#include <algorithm>
#include <sstream>

#include <cpprest/asyncrt_utils.h>

namespace Galewind {

std::string stringJoin(const std::vector<std::string>& parts, const std::string& separator)
{
    std::ostringstream stream;
    bool first = true;
    for (const std::string& part : parts) {
        if (!first) {
            stream << separator;
        }
        stream << part;
        first = false;
    }
    return stream.str();
}

std::vector<std::string> stringSplit(const std::string& text, const std::string& separator)
{
    if (separator.empty()) {
        // Splitting on nothing would never advance.
        return {text};
    }
    std::vector<std::string> parts;
    std::size_t position = 0;
    for (;;) {
        // "a,,b" split on "," gives "a", "" and "b"; an empty text gives one empty element.
        const std::size_t found = text.find(separator, position);
        if (found == std::string::npos) {
            parts.push_back(text.substr(position));
            return parts;
        }
        parts.push_back(text.substr(position, found - position));
        // The search resumes after the whole separator, so matches never overlap: "aaa" split on
        // "aa" gives "" and "a".
        position = found + separator.size();
    }
}

std::vector<std::string> stringSplit(const std::string& text, char separator)
{
    return stringSplit(text, std::string(1, separator));
}

namespace {

template <class Text>
Text trimRuns(const Text& text, typename Text::value_type character)
{
    const auto first = text.find_first_not_of(character);
    // The text is empty or holds nothing but the character; without this return, first would be
    // npos and substr would throw.
    if (first == Text::npos) {
        return Text();
    }
    const auto last = text.find_last_not_of(character);
    // Inner runs stay: trimming "=" from "=a=b==" gives "a=b".
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string stringTrim(const std::string& text, char character)
{
    return trimRuns(text, character);
}

std::u16string stringTrim(const std::u16string& text, char16_t character)
{
    return trimRuns(text, character);
}

std::string toBase64String(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) {
        return {};
    }
    const std::vector<unsigned char> data(bytes.begin(), bytes.end());
    return utility::conversions::to_utf8string(utility::conversions::to_base64(data));
}

std::string base64UrlEncode(const std::vector<uint8_t>& bytes)
{
    return base64UrlEncode(bytes.data(), bytes.size());
}

std::string base64UrlEncode(const uint8_t* data, std::size_t length)
{
    if (length == 0 || data == nullptr) {
        return {};
    }
    const std::vector<unsigned char> bytes(data, data + length);
    // utility::string_t is the narrow text on this platform.
    std::string text = utility::conversions::to_utf8string(utility::conversions::to_base64(bytes));
    // The base64 alphabet has no "=", so this trim can only remove padding.
    text = stringTrim(text, '=');
    // For the bytes FB FF, standard base64 is "+/8="; the trim leaves "+/8" and the two
    // replacements give "-_8".
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

}  // namespace Galewind
