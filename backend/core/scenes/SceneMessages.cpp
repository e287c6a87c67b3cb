/*
 * Reads the replies to the scene requests from msgpack maps. Fields are matched by key, so their
 * order does not matter, unknown keys are passed over, and a missing key leaves its member as it
 * was.
 */
#include "scenes/SceneMessages.h"

namespace Galewind {

using details::readInteger;
using details::readText;

void SceneInfosDto::msgpack_unpack(const msgpack::object& object)
{
    details::forEachField(object, [this](std::string_view key, const msgpack::object& value) {
        if (key == "SceneId") sceneId = readText(value);
        else if (key == "Metadata") metadata = details::readTextMap(value);
        else if (key == "Routes") routes = details::readList<RouteDto>(value);
        else if (key == "SelectedSerializer") selectedSerializer = readText(value);
    });
}

void ConnectionResult::msgpack_unpack(const msgpack::object& object)
{
    details::forEachField(object, [this](std::string_view key, const msgpack::object& value) {
        if (key == "SceneHandle") {
            sceneHandle = readInteger<uint8_t>(value);
        } else if (key == "RouteMappings") {
            if (value.type != msgpack::type::MAP) {
                throw msgpack::type_error();
            }
            // Emptied first, so that unpacking into a used object does not mix old mappings with
            // new ones.
            routeMappings.clear();
            for (uint32_t i = 0; i < value.via.map.size; ++i) {
                const msgpack::object_kv& entry = value.via.map.ptr[i];
                // A route name that occurs twice keeps its last handle.
                routeMappings[readText(entry.key)] = readInteger<uint16_t>(entry.val);
            }
        }
    });
}

}  // namespace Galewind
