// The JSON data files of the built-in service scenes, and JSON values as msgpack values.
#pragma once

#include <string>

#include <cpprest/json.h>
#include <msgpack.hpp>

namespace testbackend {

// The file's JSON value; throws std::runtime_error naming the place ("cannot be read", or the
// parser's line and column).
web::json::value readJsonFile(const std::string& path);

// A JSON value as msgpack: whole numbers as integers, other numbers as doubles, texts, booleans,
// null as nil, arrays and objects (maps with text keys).
void packJson(msgpack::packer<msgpack::sbuffer>& packer, const web::json::value& value);

// The value's JSON text.
std::string jsonText(const web::json::value& value);

}  // namespace testbackend
