/*
 * Answers a client's requests to describe, join, confirm and leave scenes, and carries messages
 * between its joined scenes and the procedures, built-in scenes and test commands. A scene of the
 * scenes file takes precedence over a built-in one of the same id. A join stores the scene under a
 * handle of that link, and every later message finds its scene and routes through that handle.
 * `_mutex` guards the joined scenes, the scene routes and the leave delay. It is released before
 * any call into the session or the built-in scenes, whose callbacks here lock it again and would
 * otherwise deadlock.
 */
#include "SceneSide.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <cpprest/asyncrt_utils.h>
#include <cpprest/json.h>
#include <msgpack.hpp>

#include "BoundedUnpack.h"
#include "EventLog.h"
#include "ServerSession.h"

namespace testbackend {

namespace {

using Bytes = std::vector<uint8_t>;
using TextMap = std::map<std::string, std::string>;

constexpr uint8_t describeRequest = 136;
constexpr uint8_t joinRequest = 134;
constexpr uint8_t confirmRequest = 16;
// This id goes both ways: clients ask to leave with it, and `closeScene` sends it as a request
// when the backend ends the scene.
constexpr uint8_t leaveRequest = 135;
// A scene handle travels as the first byte of a scene message, so it has to fit in 8 bits.
constexpr int lastHandle = 255;

// 0xc0 is msgpack's nil, the whole answer to a confirmation or a leave, neither of which has a
// value to return.
const Bytes nilValue{0xc0};

// The version has to match exactly: a scene with another one, or without the key, gets no added
// procedure routes, and its messages go to the event log alone.
bool isRpcScene(const SceneSpec& spec)
{
    const auto found = spec.metadata.find(rpc::metadataKey);
    return found != spec.metadata.end() && found->second == rpc::version;
}

// A value that is not a string throws, which makes the whole scene unreadable instead of dropping
// that entry.
TextMap textMap(const web::json::value& object)
{
    TextMap map;
    for (const auto& [key, value] : object.as_object()) {
        map[key] = value.as_string();
    }
    return map;
}

// Each of the three members may be left out and then stays empty. A member of the wrong JSON type
// throws, and `readScenes` adds the scene's id to the message.
SceneSpec readScene(const web::json::value& scene)
{
    SceneSpec spec;
    if (scene.has_field("metadata")) {
        spec.metadata = textMap(scene.at("metadata"));
    }
    if (scene.has_field("routes")) {
        for (const auto& route : scene.at("routes").as_array()) {
            // Read as an int so that a value such as 65536 is refused here; narrowed to 16 bits
            // first, it would pass as 0.
            const int handle = route.at("handle").as_integer();
            if (handle < 0 || handle > 65535) {
                throw std::runtime_error("a route handle outside 0 to 65535");
            }
            spec.routes.push_back({route.at("name").as_string(), static_cast<uint16_t>(handle),
                                   route.has_field("metadata") ? textMap(route.at("metadata")) : TextMap()});
        }
    }
    if (scene.has_field("procedures")) {
        // `readProcedures` takes JSON text, so the parsed member is turned back into text for it.
        spec.procedures = readProcedures(scene.at("procedures").serialize());
    }
    return spec;
}

std::map<std::string, SceneSpec> readScenes(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot be read");
    }
    const web::json::value document = web::json::value::parse(file);
    std::map<std::string, SceneSpec> scenes;
    for (const auto& [id, scene] : document.as_object()) {
        try {
            scenes[id] = readScene(scene);
        } catch (const std::exception& failure) {
            // Thrown again with the scene's id, since the inner message names only the member or
            // value at fault.
            throw std::runtime_error("scene '" + id + "': " + failure.what());
        }
    }
    return scenes;
}

// The member `name` of a msgpack map.
const msgpack::object& member(const msgpack::object& map, const std::string& name)
{
    // Something that is not a map ends in the same exception as a missing member, so callers need
    // no type check of their own. The result points into the unpacked object and is valid only
    // while its `object_handle` lives. With a repeated key the first one wins.
    if (map.type == msgpack::type::MAP) {
        for (uint32_t i = 0; i < map.via.map.size; ++i) {
            const msgpack::object& key = map.via.map.ptr[i].key;
            if (key.type == msgpack::type::STR && key.as<std::string>() == name) {
                return map.via.map.ptr[i].val;
            }
        }
    }
    throw std::runtime_error("no member " + name);
}

// The scene id the scene token names: base64 of a msgpack map, "-", its signature.
std::string sceneIdOf(const std::string& token)
{
    // Without a "-" `find` gives npos and the whole token is decoded. Bad base64 throws, which
    // both callers answer as a bad request.
    const std::vector<unsigned char> data = utility::conversions::from_base64(token.substr(0, token.find('-')));
    msgpack::object_handle handle = unpackBounded(reinterpret_cast<const char*>(data.data()), data.size());
    // `as<std::string>()` copies the text out before `handle`, which owns the unpacked data, goes.
    return member(handle.get(), "SceneId").as<std::string>();
}

// For the event line: {a: 1, b: 2} becomes "a:1;b:2;", in key order.
std::string pairs(const TextMap& map)
{
    std::string text;
    for (const auto& [key, value] : map) {
        text += key + ":" + value + ";";
    }
    return text;
}

// Takes 0 to `limit`, both included. At most five digits reach `std::stoi`, so it can neither
// overflow nor throw; a sign or a space is refused. Leading zeros count as digits: "00141" gives
// 141, "000141" is refused. `number` is already overwritten when a value above the limit returns
// false.
bool parseNumber(const std::string& text, int limit, int& number)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    number = std::stoi(text);
    return number <= limit;
}

// Appends to `bytes`: "0aFF" adds 10 and 255. Empty text is valid and adds nothing, which lets the
// commands send an empty payload. Since the characters are checked first, `std::stoul` cannot
// throw.
bool parseHexBytes(const std::string& text, Bytes& bytes)
{
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

}  // namespace

// The option handlers keep a reference to `settings`, which therefore must outlive the returned
// options.
std::vector<Option> sceneOptions(SceneSettings& settings)
{
    return {
        {"--scenes", "FILE",
         "JSON by scene id: {\"metadata\":{..},\"routes\":[{\"name\",\"handle\",\"metadata\"}],"
         "\"procedures\":{\"ROUTE\":\"BEHAVIOUR\"}}",
         [&settings](const std::string& path) {
             try {
                 // Assigned only after the whole file was read, so a failure leaves the earlier
                 // scenes as they were.
                 settings.scenes = readScenes(path);
                 return true;
             } catch (const std::exception& failure) {
                 std::fprintf(stderr, "testbackend: scenes file '%s': %s\n", path.c_str(), failure.what());
                 return false;
             }
         }},
        {"--first-scene-handle", "N", "the first scene handle a link gives (default 141, any 0 to 255)",
         [&settings](const std::string& v) { return parseNumber(v, lastHandle, settings.firstHandle); }},
    };
}

SceneSide::SceneSide(SceneSettings settings, ServerSession& session, BuiltInScenes& builtIns)
    : _settings(std::move(settings)),
      _session(session),
      _builtIns(builtIns),
      _procedures([this](int client, int handle, const RpcMessage& message) {
          // A procedure's answer has no command waiting for the error text, so a failure, such as
          // the client having left the scene meanwhile, becomes an `error` event.
          const std::string error = sendOnRoute(client, handle, message.route, message.payload);
          if (!error.empty()) {
              writeEvent("error", {{"command", "rpc answer"}, {"message", error}});
          }
      })
{
    // The file's behaviours are handed to the same host that the `procedure` command changes
    // later, so both kinds are looked up in one place.
    for (auto& [sceneId, spec] : _settings.scenes) {
        for (auto& [route, behaviour] : spec.procedures) {
            _procedures.setProcedure(sceneId, route, behaviour);
        }
    }
    // These callbacks, like the handlers set below, hold `this`: the object must stay where it is
    // for as long as the built-in scenes or the session may call them.
    _builtIns.setLink({[this](int client, int handle, const std::string& route, const Bytes& payload) {
                           return sendOnRoute(client, handle, route, payload);
                       },
                       [this](int client, const std::string& sceneId) -> std::optional<int> {
                           std::lock_guard<std::mutex> lock(_mutex);
                           // A client may have joined the same scene more than once; the first
                           // handle found is the one given.
                           for (const auto& [handle, joined] : _joined[client]) {
                               if (joined.sceneId == sceneId) {
                                   return handle;
                               }
                           }
                           return std::nullopt;
                       },
                       [this](int client, const Bytes& arguments) { return _procedures.nextCall(client, arguments); },
                       [this](int client, int handle, const std::string& reason) {
                           return closeScene(client, handle, reason);
                       }});
    // Each handler gets the request's id, which its answer must carry back.
    _session.setRequestHandler(describeRequest, [this](int c, uint16_t id, const Bytes& p) { describe(c, id, p); });
    _session.setRequestHandler(joinRequest, [this](int c, uint16_t id, const Bytes& p) { join(c, id, p); });
    _session.setRequestHandler(confirmRequest, [this](int c, uint16_t id, const Bytes& p) { confirm(c, id, p); });
    _session.setRequestHandler(leaveRequest, [this](int c, uint16_t id, const Bytes& p) { left(c, id, p); });
    // A scene message's id is the scene handle itself, so one handler serves this whole range and
    // `message` looks up the scene from the first byte.
    for (int handle = 141; handle <= lastHandle; ++handle) {
        _session.setMessageHandler(static_cast<uint8_t>(handle), [this](int c, const Bytes& m) { message(c, m); });
    }
}

// An id that neither the file nor the built-in scenes know is still answered, with empty metadata
// and no routes. Only an unreadable request gets an error.
void SceneSide::describe(int client, uint16_t id, const Bytes& payload)
{
    std::string sceneId;
    try {
        msgpack::object_handle request = unpackBounded(reinterpret_cast<const char*>(payload.data()), payload.size());
        sceneId = sceneIdOf(member(request.get(), "Token").as<std::string>());
    } catch (const std::exception& failure) {
        _session.replyError(client, id, std::string("Bad scene description request: ") + failure.what());
        return;
    }
    writeEvent("scene-info", {{"client", client}, {"sceneId", sceneId}});
    SceneSpec spec;
    {
        // `routesOf` may add routes to the stored scene, so the lock has to cover it as well as
        // the lookup. Both results are copied, and the answer is packed without the lock.
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _settings.scenes.find(sceneId);
        if (found != _settings.scenes.end()) {
            spec.metadata = found->second.metadata;
            spec.routes = routesOf(sceneId);
        }
    }
    if (_settings.scenes.count(sceneId) == 0) {
        if (const auto builtIn = _builtIns.describe(sceneId)) {
            spec.metadata = builtIn->metadata;
            for (const auto& [route, handle] : builtIn->routes) {
                spec.routes.push_back({route.name, handle, route.metadata});
            }
        }
    }
    _session.replyValue(client, id, packed([&](auto& packer) {
        // The count must equal the number of key and value pairs packed below; a member added
        // without raising it would leave the answer malformed.
        packer.pack_map(4);
        packer.pack("SceneId"), packer.pack(sceneId);
        packer.pack("Metadata"), packer.pack(spec.metadata);
        packer.pack("Routes"), packer.pack_array(static_cast<uint32_t>(spec.routes.size()));
        for (const SceneRouteSpec& route : spec.routes) {
            packer.pack_map(3);
            packer.pack("Name"), packer.pack(route.name);
            packer.pack("Handle"), packer.pack(route.handle);
            packer.pack("Metadata"), packer.pack(route.metadata);
        }
        packer.pack("SelectedSerializer"), packer.pack("msgpack/array");
    }));
}

// Everything is read into locals before anything is stored, so a bad request leaves the link's
// scenes untouched.
void SceneSide::join(int client, uint16_t id, const Bytes& payload)
{
    Joined joined;
    std::string sent;
    TextMap sceneMetadata;
    try {
        msgpack::object_handle request = unpackBounded(reinterpret_cast<const char*>(payload.data()), payload.size());
        joined.sceneId = sceneIdOf(member(request.get(), "Token").as<std::string>());
        const msgpack::object& routes = member(request.get(), "Routes");
        if (routes.type != msgpack::type::ARRAY) {
            throw std::runtime_error("Routes is not an array");
        }
        for (uint32_t i = 0; i < routes.via.array.size; ++i) {
            const std::string name = member(routes.via.array.ptr[i], "Name").as<std::string>();
            // `sent` keeps the handles the client gave, for the event line only; messages to the
            // client use the numbers assigned below.
            sent += name + ":" + std::to_string(member(routes.via.array.ptr[i], "Handle").as<unsigned>()) + ";";
            // The backend numbers the client's routes from 1 in the order sent: [A, B] gives A 1
            // and B 2. A repeated name keeps its last number. These are for messages to the
            // client; messages from it carry the handles that `describe` gave.
            joined.localRoutes[name] = static_cast<uint16_t>(i + 1);
        }
        sceneMetadata = member(request.get(), "SceneMetadata").as<TextMap>();
    } catch (const std::exception& failure) {
        _session.replyError(client, id, std::string("Bad scene connection request: ") + failure.what());
        return;
    }
    bool described = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        described = _settings.scenes.count(joined.sceneId) != 0;
    }
    // Scenes of the file skip the admission check, which belongs to the built-in scenes.
    const SceneKind::Admission admission = described ? SceneKind::Admission{} : _builtIns.admit(client, joined.sceneId);
    if (admission.delay.count() > 0) {
        // Captured by value, because the locals of this call are gone when the delayed answer
        // runs. A refusal is delayed just as an acceptance is.
        _builtIns.later(admission.delay, [this, client, id, joined, sent, sceneMetadata, refusal = admission.refusal]() {
            answerJoin(client, id, joined, sent, sceneMetadata, refusal);
        });
    } else {
        answerJoin(client, id, joined, sent, sceneMetadata, admission.refusal);
    }
}

// The handle is picked here and not in `join`, so a delayed join holds none while it waits, and
// other joins of the link may take handles first.
void SceneSide::answerJoin(int client, uint16_t id, const Joined& joined, const std::string& sent,
                           const TextMap& sceneMetadata, const std::string& refusal)
{
    if (!refusal.empty()) {
        writeEvent("scene-refused", {{"client", client}, {"sceneId", joined.sceneId}, {"message", refusal}});
        _session.replyError(client, id, refusal);
        return;
    }
    int handle = _settings.firstHandle;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto& scenes = _joined[client];
        // Takes the lowest free handle from `firstHandle` up. With 141 as the first and 141 and
        // 142 in use, the next join gets 143; once 141 is left, the join after that gets 141
        // again.
        while (handle <= lastHandle && scenes.count(handle) != 0) {
            ++handle;
        }
        if (handle <= lastHandle) {
            // Stored before the answer goes out, so that the scene is known when the client
            // confirms it or sends its first message.
            scenes[handle] = joined;
        }
    }
    if (handle > lastHandle) {
        // Nothing was stored in this case, so there is nothing to undo.
        _session.replyError(client, id, "No scene handle left on this link");
        return;
    }
    writeEvent("scene-connect", {{"client", client}, {"sceneId", joined.sceneId}, {"handle", handle},
                                 {"routes", sent}, {"metadata", pairs(sceneMetadata)}});
    _session.replyValue(client, id, packed([&](auto& packer) {
        packer.pack_map(2);
        packer.pack("SceneHandle"), packer.pack(handle);
        packer.pack("RouteMappings"), packer.pack(joined.localRoutes);
    }));
}

void SceneSide::confirm(int client, uint16_t id, const Bytes& payload)
{
    int64_t handle = -1;
    try {
        msgpack::object_handle request = unpackBounded(reinterpret_cast<const char*>(payload.data()), payload.size());
        handle = member(request.get(), "SceneHandle").as<int64_t>();
    } catch (const std::exception& failure) {
        _session.replyError(client, id, std::string("Bad connection confirmation: ") + failure.what());
        return;
    }
    writeEvent("scene-confirm", {{"client", client}, {"handle", handle}});
    // Answered before the built-in scene hears of the join, so that whatever it sends on joining
    // comes after the confirmation. A handle that is not joined gets the same answer.
    _session.replyValue(client, id, nilValue);
    std::string sceneId;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto& scenes = _joined[client];
        const auto found = scenes.find(static_cast<int>(handle));
        // Only built-in scenes are told of a confirmed join; for a scene of the file or an unknown
        // handle the answer above was all.
        if (found == scenes.end() || _settings.scenes.count(found->second.sceneId) != 0) {
            return;
        }
        sceneId = found->second.sceneId;
    }
    _builtIns.joined(client, static_cast<int>(handle), sceneId);
}

void SceneSide::left(int client, uint16_t id, const Bytes& payload)
{
    int64_t handle = -1;
    try {
        msgpack::object_handle request = unpackBounded(reinterpret_cast<const char*>(payload.data()), payload.size());
        // The payload is the bare handle, not a map with "SceneHandle" as in a confirmation.
        handle = request.get().as<int64_t>();
    } catch (const std::exception& failure) {
        _session.replyError(client, id, std::string("Bad scene disconnection request: ") + failure.what());
        return;
    }
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Erasing a handle that is not joined does nothing, and the leave is still reported and
        // answered.
        _joined[client].erase(static_cast<int>(handle));
        delay = _leaveDelay;
    }
    writeEvent("scene-leave", {{"client", client}, {"handle", handle}, {"by", "client"}});
    _builtIns.left(client, static_cast<int>(handle));
    // The delay holds back the answer only. The scene is already gone by then, so a send on that
    // handle fails and its number is free for a new join.
    if (delay.count() > 0) {
        _builtIns.later(delay, [this, client, id] { _session.replyValue(client, id, nilValue); });
    } else {
        _session.replyValue(client, id, nilValue);
    }
}

std::string SceneSide::leaveDelay(std::istringstream& in)
{
    // `extra` catches a surplus word, which makes the command fail with its usage line; the
    // commands below use it in the same way.
    std::string msText, extra;
    in >> msText >> extra;
    int ms = 0;
    if (!parseNumber(msText, 60000, ms) || !extra.empty()) {
        return "usage: leave-delay MS";
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // Read at each leave, so it applies to later ones; an answer already scheduled keeps its time.
    // 0 answers at once again.
    _leaveDelay = std::chrono::milliseconds(ms);
    return "";
}

std::string SceneSide::leave(std::istringstream& in)
{
    std::string clientText, handleText, reason;
    in >> clientText >> handleText;
    // The reason is the rest of the line with its spaces: "leave 1 141 going away" gives "going
    // away". Without one it stays empty.
    std::getline(in >> std::ws, reason);
    int client = 0;
    int handle = 0;
    if (!parseNumber(clientText, 99999, client) || !parseNumber(handleText, lastHandle, handle)) {
        return "usage: leave C HANDLE [REASON]";
    }
    return closeScene(client, handle, reason);
}

// Serves both the `leave` command and the built-in scenes. Empty text means the scene was closed,
// otherwise it says why not.
std::string SceneSide::closeScene(int client, int handle, const std::string& reason)
{
    std::string sceneId;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto& scenes = _joined[client];
        auto found = scenes.find(handle);
        if (found == scenes.end()) {
            return "no scene " + std::to_string(handle) + " for client " + std::to_string(client);
        }
        sceneId = found->second.sceneId;
        // Found and erased under one lock, so if two callers close the same scene, only one
        // reports it and sends the request.
        scenes.erase(found);
    }
    writeEvent("scene-leave", {{"client", client}, {"handle", handle}, {"by", "backend"}});
    _builtIns.left(client, handle);
    _session.request(client, leaveRequest, packed([&](auto& packer) {
        // Three msgpack values one after another, with no array or map around them; their order is
        // the format.
        packer.pack(sceneId), packer.pack(reason), packer.pack(handle);
    }));
    return "";
}

std::string SceneSide::send(std::istringstream& in)
{
    std::string clientText, handleText, route, hex, extra;
    in >> clientText >> handleText >> route >> hex >> extra;
    int client = 0;
    int handle = 0;
    Bytes bytes;
    // A missing HEX parses as an empty payload and is sent as such, while a missing ROUTE is a
    // usage error.
    if (!parseNumber(clientText, 99999, client) || !parseNumber(handleText, lastHandle, handle) || route.empty() ||
        !parseHexBytes(hex, bytes) || !extra.empty()) {
        return "usage: scene-send C HANDLE ROUTE HEX";
    }
    return sendOnRoute(client, handle, route, bytes);
}

std::string SceneSide::rpcCall(std::istringstream& in)
{
    std::string clientText, handleText, route, hex, extra;
    in >> clientText >> handleText >> route >> hex >> extra;
    int client = 0;
    int handle = 0;
    Bytes arguments;
    if (!parseNumber(clientText, 99999, client) || !parseNumber(handleText, lastHandle, handle) || route.empty() ||
        !parseHexBytes(hex, arguments) || !extra.empty()) {
        return "usage: rpc-call C HANDLE ROUTE HEX";
    }
    // The call is made up before `sendOnRoute` looks for the scene, so `nextCall` has run even
    // when the command then fails for a missing scene or route.
    return sendOnRoute(client, handle, route, _procedures.nextCall(client, arguments));
}

std::string SceneSide::rpcCancel(std::istringstream& in)
{
    std::string clientText, handleText, idText, extra;
    in >> clientText >> handleText >> idText >> extra;
    int client = 0;
    int handle = 0;
    int id = 0;
    if (!parseNumber(clientText, 99999, client) || !parseNumber(handleText, lastHandle, handle) ||
        !parseNumber(idText, 65535, id) || !extra.empty()) {
        return "usage: rpc-cancel C HANDLE ID";
    }
    // The cancellation goes over a route like any message, so the client must have listed
    // `rpc::cancel` among its routes when it joined. The limit of 65535 keeps the id within the
    // cast.
    return sendOnRoute(client, handle, rpc::cancel, ProcedureHost::cancellation(static_cast<uint16_t>(id)));
}

std::string SceneSide::procedure(std::istringstream& in) { return _procedures.command(in); }

// Drops what is kept for a link. The joined scenes go first, so that a send attempted by the calls
// below finds no scene and is refused.
void SceneSide::forget(int client)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _joined.erase(client);
    }
    _procedures.forget(client);
    // Scene handles start at 0, so -1 cannot be mistaken for one of them.
    _builtIns.left(client, -1);
}

// The caller must hold `_mutex`: the routes are changed in place and the mutex is not recursive.
// Since added routes stay in the stored scene, they keep their handles in later descriptions, and
// `message` can turn those handles into names.
std::vector<SceneRouteSpec> SceneSide::routesOf(const std::string& sceneId)
{
    const auto found = _settings.scenes.find(sceneId);
    if (found == _settings.scenes.end()) {
        return {};
    }
    std::vector<SceneRouteSpec>& routes = found->second.routes;
    if (isRpcScene(found->second)) {
        for (const DeclaredRoute& declared : rpcRoutes(_procedures.procedures(sceneId))) {
            auto named = [&](const SceneRouteSpec& route) { return route.name == declared.name; };
            // A route the scene already has, from the file or from an earlier call, keeps its
            // handle and metadata.
            if (std::any_of(routes.begin(), routes.end(), named)) {
                continue;
            }
            // The smallest handle no route of the scene has.
            uint16_t handle = 1;
            // With handles 1, 2 and 4 in use the first new route gets 3 and the next one 5,
            // because each is added before the next is looked for.
            while (std::any_of(routes.begin(), routes.end(), [&](const SceneRouteSpec& r) { return r.handle == handle; })) {
                ++handle;
            }
            routes.push_back({declared.name, handle, declared.metadata});
        }
    }
    return routes;
}

// Empty text means the message was handed to the session; otherwise it says which scene or route
// is missing. The route has to be one the client listed when joining, as its number comes from
// that list.
std::string SceneSide::sendOnRoute(int client, int handle, const std::string& route, const Bytes& payload)
{
    uint16_t routeHandle = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto& scenes = _joined[client];
        auto found = scenes.find(handle);
        if (found == scenes.end()) {
            return "no scene " + std::to_string(handle) + " for client " + std::to_string(client);
        }
        auto named = found->second.localRoutes.find(route);
        if (named == found->second.localRoutes.end()) {
            return "no route " + route + " on scene " + std::to_string(handle);
        }
        routeHandle = named->second;
    }
    // Scene handle, route number in two bytes with the low one first, then the payload. Handle
    // 141, route 2 and payload aa give 8d 02 00 aa.
    Bytes message(3 + payload.size());
    message[0] = static_cast<uint8_t>(handle);
    message[1] = static_cast<uint8_t>(routeHandle & 0xFF);
    message[2] = static_cast<uint8_t>(routeHandle >> 8);
    std::copy(payload.begin(), payload.end(), message.begin() + 3);
    _session.sendToClient(client, message);
    return "";
}

void SceneSide::message(int client, const Bytes& bytes)
{
    // Too short for the three header bytes, so it is dropped without an event.
    if (bytes.size() < 3) {
        return;
    }
    const int handle = bytes[0];
    const uint16_t routeHandle = static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
    // The number as text stands in for the name when no declared route has this handle, so the
    // event still shows where the message was sent.
    std::string route = std::to_string(routeHandle);
    std::string sceneId;
    bool rpcScene = false;
    bool builtIn = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto& scenes = _joined[client];
        auto found = scenes.find(handle);
        if (found != scenes.end()) {
            sceneId = found->second.sceneId;
            auto spec = _settings.scenes.find(sceneId);
            if (spec != _settings.scenes.end()) {
                rpcScene = isRpcScene(spec->second);
                for (const SceneRouteSpec& declared : spec->second.routes) {
                    // There is no early exit, so if two routes share a handle, the later one gives
                    // the name.
                    route = declared.handle == routeHandle ? declared.name : route;
                }
            } else {
                builtIn = true;
            }
        }
    }
    // Handled after the lock is released, because a built-in scene may answer at once through
    // `sendOnRoute`, which takes it.
    if (builtIn) {
        if (const auto description = _builtIns.describe(sceneId)) {
            for (const auto& [declared, declaredHandle] : description->routes) {
                route = declaredHandle == routeHandle ? declared.name : route;
            }
            const Bytes payload(bytes.begin() + 3, bytes.end());
            // A behaviour set by the `procedure` command answers in place of the kind's handler.
            if (_procedures.procedures(sceneId).count(route) != 0 &&
                _procedures.call(client, handle, sceneId, route, payload)) {
                return;
            }
            // When the scene does not take the message either, it falls through to the event at
            // the end.
            if (_builtIns.message(client, handle, sceneId, route, payload)) {
                return;
            }
        }
    }
    if (rpcScene) {
        const Bytes payload(bytes.begin() + 3, bytes.end());
        // First tried as the client's answer to a call from the backend, and only then as a call
        // from the client.
        if (_procedures.reply(client, sceneId, route, payload) ||
            _procedures.call(client, handle, sceneId, route, payload)) {
            return;
        }
    }
    // Reached by whatever nothing above took: plain scenes, routes without a procedure, and
    // handles the client has not joined.
    writeEvent("scene-message", {{"client", client}, {"handle", handle}, {"route", route},
                                 {"bytes", hexBytes(bytes.data() + 3, bytes.size() - 3)}});
}

}  // namespace testbackend
