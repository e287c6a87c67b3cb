/*
 * Renders each event fully into a string before any output: an EventField builds its "name":value
 * text on construction, writeEvent joins those texts into one object, and writeLine takes the
 * mutex just for the output. Formatting therefore never holds up other writers.
 */
#include "EventLog.h"

#include <cstdio>
#include <mutex>

namespace testbackend {

namespace {
std::mutex outputMutex;
const char hexDigits[] = "0123456789abcdef";
}  // namespace

std::string jsonEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        // The unsigned copy matters where char is signed: a byte such as 0xe9 would be negative
        // there and index hexDigits out of bounds.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                out += "\\u00";
                out += hexDigits[byte >> 4];
                out += hexDigits[byte & 15];
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string hexBytes(const uint8_t* data, std::size_t size)
{
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += hexDigits[data[i] >> 4];
        out += hexDigits[data[i] & 15];
    }
    return out;
}

EventField::EventField(std::string_view name, std::string_view text)
    : _json("\"" + jsonEscape(name) + "\":\"" + jsonEscape(text) + "\"")
{
}

EventField::EventField(std::string_view name, int64_t number)
    : _json("\"" + jsonEscape(name) + "\":" + std::to_string(number))
{
}

void writeEvent(std::string_view name, std::initializer_list<EventField> fields)
{
    std::string line = "{" + EventField("event", name).json();
    for (const EventField& field : fields) {
        line += ",";
        line += field.json();
    }
    line += "}";
    writeLine(line);
}

void writeLine(std::string_view line)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace testbackend
