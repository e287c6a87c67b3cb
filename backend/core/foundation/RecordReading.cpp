/*
 * Copies text, bytes, booleans and maps out of unpacked msgpack values by switching on the value's
 * type tag, so those results stay valid after the unpacked object is released. The map reader runs
 * each key and value through the text reader and so accepts nil for both. The array reader is the
 * exception: it hands back a reference into the value it was given.
 */
#include "foundation/RecordReading.h"

namespace Galewind::details {

std::string readText(const msgpack::object& value)
{
    switch (value.type) {
    case msgpack::type::STR:
        return std::string(value.via.str.ptr, value.via.str.size);
    case msgpack::type::BIN:
        return std::string(value.via.bin.ptr, value.via.bin.size);
    case msgpack::type::NIL:
        return {};
    default:
        throw msgpack::type_error();
    }
}

std::vector<uint8_t> readBytes(const msgpack::object& value)
{
    switch (value.type) {
    case msgpack::type::STR:
        return std::vector<uint8_t>(value.via.str.ptr, value.via.str.ptr + value.via.str.size);
    case msgpack::type::BIN:
        return std::vector<uint8_t>(value.via.bin.ptr, value.via.bin.ptr + value.via.bin.size);
    default:
        throw msgpack::type_error();
    }
}

std::string readByteText(const msgpack::object& value)
{
    switch (value.type) {
    case msgpack::type::STR:
        return std::string(value.via.str.ptr, value.via.str.size);
    case msgpack::type::BIN:
        return std::string(value.via.bin.ptr, value.via.bin.size);
    default:
        throw msgpack::type_error();
    }
}

bool readBoolean(const msgpack::object& value)
{
    if (value.type != msgpack::type::BOOLEAN) {
        throw msgpack::type_error();
    }
    return value.via.boolean;
}

std::map<std::string, std::string> readTextMap(const msgpack::object& value)
{
    if (value.type != msgpack::type::MAP) {
        throw msgpack::type_error();
    }
    std::map<std::string, std::string> map;
    for (uint32_t i = 0; i < value.via.map.size; ++i) {
        const msgpack::object_kv& entry = value.via.map.ptr[i];
        // Assignment through the index lets a repeated key keep its last value. A nil key becomes
        // the empty text.
        map[readText(entry.key)] = readText(entry.val);
    }
    return map;
}

const msgpack::object_array& readArray(const msgpack::object& value)
{
    if (value.type != msgpack::type::ARRAY) {
        throw msgpack::type_error();
    }
    // Borrowed, not copied: the caller must keep the unpacked object alive while it walks the
    // elements.
    return value.via.array;
}

}  // namespace Galewind::details
