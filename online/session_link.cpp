// What net play reaches of the game session beside its sends: the session's peer-to-peer peers,
// the peer id of the player at each place, and routes of the session's scene with plain handlers.
#include <memory>
#include <string>

#include "online/app.h"
#include "online/online.h"
#include "online/session.h"
#include "scenes/Route.h"
#include "scenes/Scene.h"
#include "scenes/ScenePeer.h"
#include "transport/PeerFilter.h"

// False for a null or empty id, without a session, and once the scene has gone, so callers need no
// checks of their own.
bool sm_session_has_peer(const char* id)
{
    const auto session = sm_layer.session;
    if (!session || !id || !id[0]) return false;
    const auto scene = session->scene.lock();
    return scene && scene->connectedPeer(id) != nullptr;
}

// Goes from place to player record through slot_map: after a swap the map holds 1 and 0, so place
// 0 gives the id in players[1]. The pointer refers to the record's own string and holds only until
// that string changes or the session is freed, so copy it to keep it.
const char* sm_session_place_peer_id(int32_t place)
{
    const auto session = sm_layer.session;
    if (!session || place < 0 || place > 1) return "";
    // Checked as well as the place, because it is an index into the two records.
    const int32_t record = session->slot_map[place];
    if (record < 0 || record > 1) return "";
    return session->players[record].peer_session_id.c_str();
}

// Empty for a null peer and for an origin that is not a peer-to-peer one; both route handlers use
// that to drop a message.
std::string sm_scene_peer_id(const std::shared_ptr<Galewind::IScenePeer>& peer)
{
    const auto p2p = std::dynamic_pointer_cast<Galewind::IP2PScenePeer>(peer);
    return p2p ? p2p->sessionId() : std::string();
}

// The handler gets the sender's id and a pointer into the packet's own stream. Both hold only
// during the call, so it must copy what it keeps.
void sm_scene_add_route(const std::shared_ptr<Galewind::Scene>& scene, const char* route, sm_route_fn handler)
{
    if (!scene || !route || !route[0] || !handler) return;
    scene->addRoute(
            route,
            [handler](std::shared_ptr<Galewind::ScenePacket> packet) {
                if (!packet) return;
                const std::string sender = sm_scene_peer_id(packet->origin);
                // Only peers of the scene reach these routes; a message whose sender is not known
                // to it has nobody to answer.
                if (sender.empty()) return;
                Galewind::ibytestream& stream = packet->stream;
                // The count is signed; zero or less is handed on as length 0, since a negative
                // value would turn into a huge unsigned one.
                const std::streamsize left = stream.available();
                handler(sender.c_str(), stream.currentPtr(), left > 0 ? static_cast<uint32_t>(left) : 0);
            },
            Galewind::MessageOriginFilter::Peer, {});
}

// Differs from sm_scene_add_route in two ways: the route asks for immediate dispatch, and the
// handler also gets a function that answers the sender.
void sm_scene_add_arrival_route(const std::shared_ptr<Galewind::Scene>& scene, const char* route, sm_arrival_fn handler)
{
    if (!scene || !route || !route[0] || !handler) return;
    // The scene holds the route's handler, so a strong pointer in there would keep the scene alive
    // through itself.
    const std::weak_ptr<Galewind::Scene> weak = scene;
    Galewind::RouteOptions options;
    options.originFilter = Galewind::MessageOriginFilter::Peer;
    options.dispatchMode = Galewind::DispatchMode::Immediate;
    scene->addRoute(
            route,
            [weak, handler](std::shared_ptr<Galewind::ScenePacket> packet) {
                if (!packet) return;
                const std::string sender = sm_scene_peer_id(packet->origin);
                if (sender.empty()) return;
                // Has its own copy of the sender's id and a weak scene, so it can be called after
                // the handler has returned; once the scene has gone it does nothing.
                const sm_answer_fn answer = [weak, sender](const char* to_route, const uint8_t* bytes, uint32_t length,
                                                           int32_t flag) {
                    const auto held = weak.lock();
                    if (!held || !to_route || !to_route[0]) return;
                    try {
                        // The writer captures the bare pointer, not the bytes, so they must stay
                        // valid until it has run. Null bytes or length 0 still send a message,
                        // with an empty body.
                        held->send(
                                Galewind::PeerFilter(sender), to_route,
                                [bytes, length](Galewind::obytestream& stream) {
                                    if (stream.good() && bytes && length)
                                        stream.write(bytes, static_cast<std::streamsize>(length));
                                },
                                0, flag == 0 ? 0 : 3, std::string());
                    } catch (...) {
                        // The scene or the peer went meanwhile: an answer nobody waits for.
                    }
                };
                Galewind::ibytestream& stream = packet->stream;
                const std::streamsize left = stream.available();
                handler(sender.c_str(), stream.currentPtr(), left > 0 ? static_cast<uint32_t>(left) : 0, answer);
            },
            options);
}
