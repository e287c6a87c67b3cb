// Peer-to-peer through a held scene: a tunnel server published under the scene's id, a direct
// connection opened with a P2P token that joins the scene over it, and sends, tunnels and leaves
// towards the scene's direct peers. Their messages to the scene show as `scene-message` with the
// peer's session id as origin; arrivals and departures as `peer-connected` and `peer-disconnected`.
//
// Commands: scene-server URI SERVER | scene-p2p URI TOKEN [MS] | peer-send URI PEER ROUTE HEX |
// peer-tunnel URI PEER SERVER | peer-leave URI PEER. PEER is a session id; MS bounds the opening.
// Events: scene-server (uri, name, serverId, port), scene-peer (uri, id, sessionId, handle, routes,
// relay), peer-sent (uri, peer, route), peer-tunnel (uri, peer, serverId, port), peer-left (uri, peer).
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "p2p/P2PTunnels.h"
#include "runtime/TimerThread.h"
#include "scenes/Route.h"
#include "scenes/Scene.h"
#include "scenes/SceneAddress.h"
#include "scenes/ScenePeer.h"

#include "testclient.h"

namespace {

using namespace Galewind;
using namespace testclient;

class ScenePeersArea : public CommandArea {
public:
    std::string usage() const override
    {
        return "scene peers: scene-server URI SERVER | scene-p2p URI TOKEN [MS] | peer-send URI PEER ROUTE HEX |\n"
               "  peer-tunnel URI PEER SERVER | peer-leave URI PEER\n";
    }

    bool run(ProgramContext& program, const std::string& verb, std::istringstream& args) override
    {
        std::string uri, first, second, third;
        args >> uri >> first >> second >> third;
        if (verb == "scene-server") {
            publish(program.heldScene(uri), uri, first);
        } else if (verb == "scene-p2p") {
            open(program.heldScene(uri), uri, first, second);
        } else if (verb == "peer-send") {
            send(program.heldScene(uri), uri, first, second, third);
        } else if (verb == "peer-tunnel") {
            tunnel(program.heldScene(uri), uri, first, second);
        } else if (verb == "peer-leave") {
            auto left = peerOf(program.heldScene(uri), first)->disconnect(pplx::cancellation_token::none());
            report<bool>(left.then([] { return true; }), "peer-leave",
                         [uri, peer = first](bool) { emit("peer-left", {{"uri", uri}, {"peer", peer}}); });
        } else {
            return false;
        }
        return true;
    }

private:
    // The scene's direct peer with that session id; throws when it has none.
    static std::shared_ptr<IP2PScenePeer> peerOf(const std::shared_ptr<Scene>& scene, const std::string& sessionId)
    {
        std::shared_ptr<IP2PScenePeer> peer = scene->connectedPeer(sessionId);
        if (!peer) {
            throw std::runtime_error("no peer " + sessionId);
        }
        return peer;
    }

    // The registration stays published as long as the program runs.
    void publish(const std::shared_ptr<Scene>& scene, const std::string& uri, const std::string& serverId)
    {
        if (serverId.empty()) {
            throw std::invalid_argument("usage: scene-server URI SERVER");
        }
        auto server = scene->registerP2PServer(serverId);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _servers.push_back(server);
        }
        emit("scene-server", {{"uri", uri}, {"name", server->serverId}, {"serverId", serverId},
                              {"port", std::to_string(server->port)}});
    }

    static void open(const std::shared_ptr<Scene>& scene, const std::string& uri, const std::string& token,
                     const std::string& msText)
    {
        if (token.empty()) {
            throw std::invalid_argument("usage: scene-p2p URI TOKEN [MS]");
        }
        auto bound = msText.empty() ? pplx::cancellation_token::none()
                                    : timeoutToken(std::chrono::milliseconds(std::stoll(msText)));
        report<std::shared_ptr<IP2PScenePeer>>(
            scene->openP2PConnection(token, bound), "scene-p2p", [uri](std::shared_ptr<IP2PScenePeer> peer) {
                std::string routes;
                for (const auto& [name, route] : peer->routes()) {
                    routes += name + ":" + std::to_string(route->handle()) + ";";
                }
                emit("scene-peer", {{"uri", uri}, {"id", peer->id()}, {"sessionId", peer->sessionId()},
                                    {"handle", std::to_string(peer->handle())}, {"routes", routes},
                                    {"relay", peer->isRelayed() ? "1" : "0"}});
            });
    }

    static void send(const std::shared_ptr<Scene>& scene, const std::string& uri, const std::string& peer,
                     const std::string& route, const std::string& payloadHex)
    {
        std::vector<uint8_t> payload;
        if (route.empty() || !unhex(payloadHex, payload)) {
            throw std::invalid_argument("usage: peer-send URI PEER ROUTE HEX");
        }
        peerOf(scene, peer)->send(
            route,
            [payload](obytestream& stream) {
                stream.write(payload.data(), static_cast<std::streamsize>(payload.size()));
            },
            PacketPriority::Medium, PacketReliability::ReliableOrdered, "");
        emit("peer-sent", {{"uri", uri}, {"peer", peer}, {"route", route}});
    }

    void tunnel(const std::shared_ptr<Scene>& scene, const std::string& uri, const std::string& peer,
                const std::string& serverId)
    {
        if (serverId.empty()) {
            throw std::invalid_argument("usage: peer-tunnel URI PEER SERVER");
        }
        auto kept = _tunnels;
        report<std::shared_ptr<P2PTunnel>>(
            peerOf(scene, peer)->openP2PTunnel(serverId, pplx::cancellation_token::none()), "peer-tunnel",
            [uri, peer, kept](std::shared_ptr<P2PTunnel> opened) {
                {
                    std::lock_guard<std::mutex> lock(kept->mutex);
                    kept->tunnels.push_back(opened);
                }
                emit("peer-tunnel", {{"uri", uri}, {"peer", peer}, {"serverId", opened->serverId},
                                     {"port", std::to_string(opened->port)}});
            });
    }

    // Tunnels are kept open by the program; they arrive on the continuation's thread.
    struct Tunnels {
        std::mutex mutex;
        std::vector<std::shared_ptr<P2PTunnel>> tunnels;
    };

    std::mutex _mutex;  // guards _servers
    std::vector<std::shared_ptr<P2PTunnel>> _servers;
    std::shared_ptr<Tunnels> _tunnels = std::make_shared<Tunnels>();
};

RegisterArea<ScenePeersArea> scenePeersAreaRegistration;

}  // namespace
