/*
 * Fills the peer-to-peer records from decoded msgpack objects. Array records are read by position,
 * each optional element guarded by the array's size, so a shorter array leaves the later fields at
 * their defaults and extra elements are ignored. Route and session records are matched by key text
 * instead. Nested records are converted through their own readers, so a failure deep inside a
 * message ends the reading of the whole message.
 */
#include "p2p/P2PMessages.h"

#include "foundation/Serializer.h"

namespace Galewind {

using details::readArray;
using details::readBytes;
using details::readInteger;
using details::readText;
using details::readTextMap;

void RouteDto::msgpack_unpack(const msgpack::object& object)
{
    // A peer's route record names its fields by text only: another key refuses the record.
    if (object.type == msgpack::type::MAP) {
        // All keys are checked before the first field is assigned, so a bad key in the last entry
        // still leaves the route untouched.
        for (uint32_t i = 0; i < object.via.map.size; ++i) {
            if (object.via.map.ptr[i].key.type != msgpack::type::STR) {
                throw msgpack::type_error();
            }
        }
    }
    // A text key other than these three is passed over, and a field whose key is absent keeps its
    // value.
    details::forEachField(object, [this](std::string_view key, const msgpack::object& value) {
        if (key == "Name") name = readText(value);
        else if (key == "Handle") handle = readInteger<uint16_t>(value);
        else if (key == "Metadata") metadata = readTextMap(value);
    });
}

void P2PConnectToSceneMessage::msgpack_unpack(const msgpack::object& object)
{
    const msgpack::object_array& e = readArray(object);
    if (e.size < 2) {
        throw msgpack::type_error();
    }
    sceneId = readText(e.ptr[0]);
    sceneHandle = readInteger<uint8_t>(e.ptr[1]);
    // The scene and its handle are required, the rest is optional: an array of 3 fills the routes
    // and leaves both metadata maps empty.
    if (e.size > 2) routes = details::readList<RouteDto>(e.ptr[2]);
    if (e.size > 3) sceneMetadata = readTextMap(e.ptr[3]);
    if (e.size > 4) connectionMetadata = readTextMap(e.ptr[4]);
}

P2PConnectToSceneMessage P2PConnectToSceneMessage::read(const uint8_t* data, std::size_t size, std::size_t& offset)
{
    // The handle owns the memory the object points into, so it must outlive the conversion below.
    msgpack::object_handle handle = details::unpackBounded(data, size, offset);
    P2PConnectToSceneMessage message;
    handle.get().convert(message);
    return message;
}

void P2PDisconnectFromSceneMessage::msgpack_unpack(const msgpack::object& object)
{
    const msgpack::object_array& e = readArray(object);
    // Unlike the join message, an empty array is accepted here and leaves both texts empty.
    if (e.size > 0) sceneId = readText(e.ptr[0]);
    if (e.size > 1) reason = readText(e.ptr[1]);
}

void P2PSession::msgpack_unpack(const msgpack::object& object)
{
    details::forEachField(object, [this](std::string_view key, const msgpack::object& value) {
        // This id is raw bytes while the other ids are text; the request handlers turn it into
        // base64 before using it as a key.
        if (key == "SessionId") sessionId = readBytes(value);
        else if (key == "RemotePeerId") remotePeerId = readInteger<uint64_t>(value);
        else if (key == "SceneId") sceneId = readText(value);
        else if (key == "RemoteSessionId") remoteSessionId = readText(value);
        else if (key == "OwningSessionId") owningSessionId = readText(value);
        else if (key == "Status") status = readInteger<int32_t>(value);
    });
}

void P2PSessionResult::msgpack_unpack(const msgpack::object& object)
{
    const msgpack::object_array& e = readArray(object);
    if (e.size > 0) sessionId = readBytes(e.ptr[0]);
    if (e.size > 1) reserved = readInteger<uint64_t>(e.ptr[1]);
    if (e.size > 2) address = readText(e.ptr[2]);
    if (e.size > 3) remoteSessionId = readText(e.ptr[3]);
}

void OpenTunnelResult::msgpack_unpack(const msgpack::object& object)
{
    const msgpack::object_array& e = readArray(object);
    if (e.size > 0) {
        // The value sits in a union, so the type has to be tested before the boolean member is
        // read.
        if (e.ptr[0].type != msgpack::type::BOOLEAN) {
            throw msgpack::type_error();
        }
        useTunnel = e.ptr[0].via.boolean;
    }
    if (e.size > 1) endpoint = readText(e.ptr[1]);
    if (e.size > 2) handle = readInteger<uint8_t>(e.ptr[2]);
}

void P2PEndpoint::msgpack_unpack(const msgpack::object& object)
{
    const msgpack::object_array& e = readArray(object);
    if (e.size > 0) address = readText(e.ptr[0]);
    if (e.size > 1) reserved = readInteger<int32_t>(e.ptr[1]);
}

void P2PPairing::msgpack_unpack(const msgpack::object& object)
{
    const msgpack::object_array& e = readArray(object);
    if (e.size > 0) reserved1 = readInteger<uint64_t>(e.ptr[0]);
    if (e.size > 1) number = readInteger<uint64_t>(e.ptr[1]);
    // Each endpoint is an array inside the array and goes through P2PEndpoint's own reader.
    if (e.size > 2) e.ptr[2].convert(listenerEndpoint);
    if (e.size > 3) e.ptr[3].convert(clientEndpoint);
    if (e.size > 4) sessionId = readBytes(e.ptr[4]);
    if (e.size > 5) reserved2 = readBytes(e.ptr[5]);
    if (e.size > 6) reserved3 = readInteger<int32_t>(e.ptr[6]);
    if (e.size > 7) listenerSessionId = readBytes(e.ptr[7]);
    if (e.size > 8) clientSessionId = readBytes(e.ptr[8]);
}

}  // namespace Galewind
