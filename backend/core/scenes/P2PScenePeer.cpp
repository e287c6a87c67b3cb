/*
 * Represents a remote client as a peer of a scene, reached over a connection of its own. The
 * constructor builds the peer's routes from its join message and watches the connection, so that a
 * lost link takes the peer out of the scene. The other calls lock the scene from a weak pointer:
 * send goes through the scene, while disconnect and openP2PTunnel use the request processor and
 * the P2P service. Once the scene is gone, send and sceneId throw, disconnect completes at once
 * and openP2PTunnel returns a failed task.
 */
#include "scenes/P2PScenePeer.h"

#include <stdexcept>

#include "foundation/Exceptions.h"
#include "foundation/TypeId.h"
#include "p2p/P2PSessions.h"
#include "runtime/ActionDispatcher.h"
#include "requests/TypedSystemRequest.h"
#include "scenes/Scene_Impl.h"
#include "transport/RelayConnection.h"

namespace Galewind {

namespace {

const char* const localLeave = "disconnected?requestedBy=localPeer";

// Checks the pointer inside the initializer list, so a null connection throws before the
// constructor body calls id() on it.
std::shared_ptr<IConnection> required(std::shared_ptr<IConnection> connection)
{
    if (!connection) {
        throw std::runtime_error("Connection cannot be null");
    }
    return connection;
}

}  // namespace

P2PScenePeer::P2PScenePeer(std::weak_ptr<Scene_Impl> scene, std::shared_ptr<IConnection> connection,
                           std::shared_ptr<P2PService> p2pService, std::shared_ptr<RequestProcessor> requests,
                           P2PConnectToSceneMessage message)
    : _handle(message.sceneHandle),
      _metadata(std::move(message.sceneMetadata)),
      _connection(required(std::move(connection))),
      _scene(std::move(scene)),
      _p2pService(std::move(p2pService)),
      _requests(std::move(requests))
{
    for (const RouteDto& route : message.routes) {
        // A repeated name keeps the first route.
        _routes.emplace(route.name, std::make_shared<Route>(route.name, route.handle, MessageOriginFilter::Peer,
                                                            route.metadata, DispatchMode::ActionDispatcher));
    }
    const std::string peerId = _connection->id();
    // The callback takes a copy of the id and a weak scene instead of this, so it neither touches
    // the peer object nor keeps the scene alive.
    std::weak_ptr<Scene_Impl> weakScene = _scene;
    _connectionStateSubscription = _connection->getConnectionStateChangedObservable().subscribe(
        [peerId, weakScene](ConnectionState state) {
            if (state.state != ConnectionState::Disconnected) {
                return;
            }
            auto scene = weakScene.lock();
            if (!scene) {
                return;
            }
            // rfind from position 0 is a prefix test. A reason such as "timeout" or
            // "disconnected?requestedBy=localPeer" is passed on unchanged, while "reset" or an
            // empty reason becomes plain "disconnected".
            const bool kept = state.reason.rfind("disconnected", 0) == 0 || state.reason.rfind("timeout", 0) == 0;
            scene->removeConnectedPeer(peerId, kept ? state.reason : "disconnected");
        });
}

P2PScenePeer::~P2PScenePeer() { _connectionStateSubscription.unsubscribe(); }

std::string P2PScenePeer::sceneId() const
{
    auto scene = _scene.lock();
    if (!scene) {
        throw ObjectDeletedException("Scene");
    }
    return scene->id();
}

void P2PScenePeer::send(const std::string& routeName, const StreamWriter& writer, int32_t priority,
                        int32_t reliability, const std::string& channelIdentifier)
{
    auto scene = _scene.lock();
    if (!scene) {
        throw ObjectDeletedException("");
    }
    scene->send(PeerFilter(id()), routeName, writer, priority, reliability, channelIdentifier);
}

pplx::task<void> P2PScenePeer::disconnect(pplx::cancellation_token token)
{
    auto scene = _scene.lock();
    if (!scene) {
        return pplx::task_from_result();
    }
    // The local removal comes first, so the peer has left the scene even when the request below
    // fails or is cancelled.
    scene->removeConnectedPeer(id(), localLeave);
    P2PDisconnectFromSceneMessage message;
    message.sceneId = buildSceneUri(scene->address());
    message.reason = localLeave;
    return _requests
        ->sendSystemRequest<P2PDisconnectFromSceneMessage>(
            _connection, 135, [message](obytestream& stream) { Serializer::serialize(stream, message); },
            PacketPriority::Immediate, token)
        .then([](P2PDisconnectFromSceneMessage) {});
}

pplx::task<std::shared_ptr<P2PTunnel>> P2PScenePeer::openP2PTunnel(const std::string& serverId,
                                                                  pplx::cancellation_token token)
{
    auto scene = _scene.lock();
    if (!scene) {
        return pplx::task_from_exception<std::shared_ptr<P2PTunnel>>(
            ObjectDeletedException("Scene (Unable to establish P2P tunnel)"));
    }
    if (!_p2pService) {
        return pplx::task_from_exception<std::shared_ptr<P2PTunnel>>(ObjectDeletedException("P2PService"));
    }
    auto dispatcher = scene->dependencyResolver().resolve<IActionDispatcher>();
    // The second step changes nothing in the result; it runs on the scene's action dispatcher, so
    // the returned task completes there and not on the thread that opened the tunnel.
    return _p2pService->openTunnel(sessionId(), scene->id() + "." + serverId, std::move(token))
        .then([](std::shared_ptr<P2PTunnel> tunnel) { return tunnel; },
              pplx::task_options(pplx::scheduler_ptr(dispatcher)));
}

bool P2PScenePeer::isRelayed() const { return _connection->typeId() == typeId<RelayConnection>(); }

}  // namespace Galewind
