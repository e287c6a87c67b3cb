// Field readers shared by the msgpack records of server and peer messages. Every reader refuses a
// value of another kind, or an integer outside the field's range, with msgpack's type error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <msgpack.hpp>

namespace Galewind::details {

// str or bin; nil gives the empty text.
std::string readText(const msgpack::object& value);
// bin or str.
std::vector<uint8_t> readBytes(const msgpack::object& value);
// str or bin as a byte string (no nil).
std::string readByteText(const msgpack::object& value);
// A msgpack boolean.
bool readBoolean(const msgpack::object& value);
// A map whose keys and values are texts (as readText).
std::map<std::string, std::string> readTextMap(const msgpack::object& value);

// A msgpack integer that fits T.
template <class T>
T readInteger(const msgpack::object& value)
{
    if (value.type != msgpack::type::POSITIVE_INTEGER && value.type != msgpack::type::NEGATIVE_INTEGER) {
        throw msgpack::type_error();
    }
    return value.as<T>();
}

// The elements of an array.
const msgpack::object_array& readArray(const msgpack::object& value);

// Each element of an array read as T (through T's own msgpack reader).
template <class T>
std::vector<T> readList(const msgpack::object& value)
{
    const msgpack::object_array& array = readArray(value);
    std::vector<T> list(array.size);
    for (uint32_t i = 0; i < array.size; ++i) {
        array.ptr[i].convert(list[i]);
    }
    return list;
}

// Calls field(key, value) for every entry of a map whose key is a str; other keys are skipped.
template <class Field>
void forEachField(const msgpack::object& value, Field&& field)
{
    if (value.type != msgpack::type::MAP) {
        throw msgpack::type_error();
    }
    for (uint32_t i = 0; i < value.via.map.size; ++i) {
        const msgpack::object_kv& entry = value.via.map.ptr[i];
        if (entry.key.type == msgpack::type::STR) {
            field(std::string_view(entry.key.via.str.ptr, entry.key.via.str.size), entry.val);
        }
    }
}

}  // namespace Galewind::details
