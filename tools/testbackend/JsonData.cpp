/*
 * Reads JSON files, repacks JSON values as msgpack and turns them back into text. packJson() walks
 * a value recursively and writes to the caller's packer, while readJsonFile() reports both an
 * unreadable file and bad JSON as std::runtime_error.
 */
#include "JsonData.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testbackend {

// The messages don't include the path, so a caller that wants it shown must add it.
web::json::value readJsonFile(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot be read");
    }
    std::ostringstream content;
    content << file.rdbuf();
    try {
        return web::json::value::parse(content.str());
    } catch (const web::json::json_exception& failure) {
        // The parser's message names the line and column.
        throw std::runtime_error(failure.what());
    }
}

void packJson(msgpack::packer<msgpack::sbuffer>& packer, const web::json::value& value)
{
    switch (value.type()) {
    case web::json::value::Number:
        if (value.is_integer()) {
            const web::json::number& number = value.as_number();
            // Only integers above the int64 range take the unsigned route: 9223372036854775808
            // does, while 5 and -5 go as int64.
            if (number.is_uint64() && !number.is_int64()) {
                packer.pack(number.to_uint64());
            } else {
                packer.pack(number.to_int64());
            }
        } else {
            // msgpack packs a whole double as an integer, and its range check lets 2^64 through to
            // a conversion that is undefined: that one value goes as the whole number just below.
            const double number = value.as_double();
            // Doubles just below 2^64 are 2048 apart, so that value is packed as
            // 18446744073709549568.
            packer.pack(number == 18446744073709551616.0 ? std::nextafter(number, 0.0) : number);
        }
        break;
    case web::json::value::Boolean: packer.pack(value.as_bool()); break;
    case web::json::value::String: packer.pack(value.as_string()); break;
    case web::json::value::Object: {
        const auto& object = value.as_object();
        // msgpack puts the count before the content, so exactly this many pairs must follow. An
        // empty object is just the header.
        packer.pack_map(static_cast<uint32_t>(object.size()));
        for (const auto& member : object) {
            packer.pack(member.first);
            packJson(packer, member.second);
        }
        break;
    }
    case web::json::value::Array: {
        const auto& array = value.as_array();
        packer.pack_array(static_cast<uint32_t>(array.size()));
        for (const auto& element : array) {
            packJson(packer, element);
        }
        break;
    }
    // JSON null ends up here.
    default: packer.pack_nil(); break;
    }
}

std::string jsonText(const web::json::value& value) { return value.serialize(); }

}  // namespace testbackend
