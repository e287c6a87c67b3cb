// The test backend's standard output: the ready line, then one JSON object per line for each event.
// Lines written from several threads never interleave, and each is flushed at once so that a
// reader sees it as soon as it happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace testbackend {

// One member of an event object: a text (escaped and quoted) or a whole number.
class EventField {
public:
    EventField(std::string_view name, std::string_view text);
    EventField(std::string_view name, const char* text) : EventField(name, std::string_view(text)) {}
    EventField(std::string_view name, const std::string& text) : EventField(name, std::string_view(text)) {}
    EventField(std::string_view name, int64_t number);
    EventField(std::string_view name, int number) : EventField(name, static_cast<int64_t>(number)) {}

    const std::string& json() const { return _json; }

private:
    std::string _json;  // "name":value
};

// The text as the inside of a JSON string: quotes, backslashes and control characters escaped,
// bytes of 0x80 and above as \u00XX so that the line is valid whatever the bytes were.
std::string jsonEscape(std::string_view text);

// Lower-case hexadecimal, two digits per byte, nothing between them.
std::string hexBytes(const uint8_t* data, std::size_t size);

// {"event":name, fields...}
void writeEvent(std::string_view name, std::initializer_list<EventField> fields);
// A line as it stands (the ready line).
void writeLine(std::string_view line);

}  // namespace testbackend
