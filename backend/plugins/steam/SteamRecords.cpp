// The wire forms of the storefront plugin's procedures and operations.
#include <msgpack.hpp>

#include "foundation/Serializer.h"
#include "plugins/steam/SteamService.h"

namespace Galewind::Steam {
namespace {

// A text as the backend may send it: str, bin or nil (the empty text).
std::string textOf(const msgpack::object& object)
{
    switch (object.type) {
    case msgpack::type::STR:
        // The bytes inside a msgpack object carry no terminating zero, so the length goes along;
        // zero bytes within the text survive.
        return std::string(object.via.str.ptr, object.via.str.size);
    case msgpack::type::BIN:
        return std::string(object.via.bin.ptr, object.via.bin.size);
    case msgpack::type::NIL:
        return {};
    default:
        throw msgpack::type_error();
    }
}

// Lays the array's elements over dto and returns the result: a position the array does not reach
// keeps the value dto came with, and elements after the third are ignored. As dto is a copy, the
// caller's record stays as it was when an element of the wrong type throws.
PartyDataDto partyDataOf(const msgpack::object& object, PartyDataDto dto)
{
    if (object.type != msgpack::type::ARRAY) {
        throw msgpack::type_error();
    }
    const msgpack::object_array& fields = object.via.array;
    if (fields.size > 0) {
        dto.partyId = textOf(fields.ptr[0]);
    }
    if (fields.size > 1) {
        dto.advertisedText = textOf(fields.ptr[1]);
    }
    if (fields.size > 2) {
        // Stricter than the texts: nil is not taken as zero here, and a negative number is refused
        // because msgpack stores it in the signed member of the union, not in u64.
        if (fields.ptr[2].type != msgpack::type::POSITIVE_INTEGER) {
            throw msgpack::type_error();
        }
        dto.extraNumber = fields.ptr[2].via.u64;
    }
    return dto;
}

// The answer's first value, its container headers checked against the bytes before anything is
// reserved.
msgpack::object_handle unpackFirst(const uint8_t* data, std::size_t size)
{
    std::size_t offset = 0;
    return details::unpackBounded(data, size, offset);
}

}  // namespace

void writeFriendList(obytestream& stream, const std::vector<SteamFriend>& friends)
{
    // Each friend is [id, relationship, reserved]; msgpack's packer takes the shortest headers.
    std::vector<std::tuple<std::string, std::string, uint64_t>> rows;
    rows.reserve(friends.size());
    for (const SteamFriend& f : friends) {
        rows.emplace_back(f.id, f.relationship, f.reserved);
    }
    Serializer::serialize(stream, rows);
}

void writeSteamIds(obytestream& stream, const std::vector<uint64_t>& steamIds)
{
    Serializer::serialize(stream, steamIds);
}

void writeTokens(obytestream& stream, const std::unordered_map<std::string, std::string>& tokens)
{
    Serializer::serialize(stream, tokens);
}

uint32_t readFriendCount(ibytestream& stream) { return Serializer::deserialize<uint32_t>(stream); }

CreateLobbyArguments readCreateLobbyArguments(ibytestream& stream)
{
    // The handle owns the memory that argument and its elements point into, so it has to stay in
    // scope until the last convert has copied its value out.
    msgpack::object_handle handle = Serializer::deserializeObject(stream);
    const msgpack::object& argument = handle.get();
    if (argument.type != msgpack::type::ARRAY) {
        throw msgpack::type_error();
    }
    CreateLobbyArguments arguments;
    const msgpack::object_array& a = argument.via.array;
    // Elements fill the fields by position, and absent ones leave the defaults: [2, 4] gives
    // lobbyType 2, maxMembers 4, joinable false and no data. An element that is present must fit,
    // so nil or a number beyond int32_t in the first place throws a type error.
    if (a.size > 0) a.ptr[0].convert(arguments.lobbyType);
    if (a.size > 1) a.ptr[1].convert(arguments.maxMembers);
    if (a.size > 2) a.ptr[2].convert(arguments.joinable);
    if (a.size > 3) a.ptr[3].convert(arguments.data);
    return arguments;
}

uint64_t readJoinLobbyArgument(ibytestream& stream)
{
    msgpack::object_handle handle = Serializer::deserializeObject(stream);
    const msgpack::object& argument = handle.get();
    // An empty array names no lobby: a type error, before anything changes.
    if (argument.type != msgpack::type::ARRAY || argument.via.array.size == 0) {
        throw msgpack::type_error();
    }
    uint64_t lobbyId = 0;
    // A negative number or a text fails in convert; elements after the first are not looked at.
    argument.via.array.ptr[0].convert(lobbyId);
    return lobbyId;
}

std::unordered_map<uint64_t, std::string> readUserIds(const uint8_t* data, std::size_t size)
{
    msgpack::object_handle handle = unpackFirst(data, size);
    const msgpack::object& object = handle.get();
    if (object.type != msgpack::type::MAP) {
        throw msgpack::type_error();
    }
    std::unordered_map<uint64_t, std::string> ids;
    for (uint32_t i = 0; i < object.via.map.size; ++i) {
        const msgpack::object_kv& entry = object.via.map.ptr[i];
        // Unlike in textOf, neither bin nor nil passes as a user id, and one bad entry fails the
        // entire answer rather than being dropped.
        if (entry.key.type != msgpack::type::POSITIVE_INTEGER || entry.val.type != msgpack::type::STR) {
            throw msgpack::type_error();
        }
        ids[entry.key.via.u64] = std::string(entry.val.via.str.ptr, entry.val.via.str.size);
    }
    return ids;
}

std::unordered_map<std::string, PartyDataDto> readDecodedTokens(const uint8_t* data, std::size_t size)
{
    msgpack::object_handle handle = unpackFirst(data, size);
    const msgpack::object& object = handle.get();
    if (object.type != msgpack::type::MAP) {
        throw msgpack::type_error();
    }
    std::unordered_map<std::string, PartyDataDto> decoded;
    for (uint32_t i = 0; i < object.via.map.size; ++i) {
        const msgpack::object_kv& entry = object.via.map.ptr[i];
        std::string key = textOf(entry.key);
        // A key given twice: the later entry's elements overwrite the earlier one's.
        auto found = decoded.find(key);
        // With {"a": ["p1", "x", 7], "a": ["p2"]} the second entry starts from p1, x, 7 and
        // replaces just the party id, giving p2, x, 7.
        PartyDataDto earlier = found == decoded.end() ? PartyDataDto{} : found->second;
        decoded[key] = partyDataOf(entry.val, earlier);
    }
    return decoded;
}

}  // namespace Galewind::Steam
