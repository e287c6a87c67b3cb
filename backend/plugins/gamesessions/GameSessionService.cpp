/*
 * Runs a game session's traffic over a weakly held scene: it tracks players from pushed updates,
 * forwards requests as RPCs, and settles the host or client role together with the peer connection
 * and tunnel. registerRoutes comes first, since it installs the cancellation source that
 * getP2PToken and initializeP2P link to; the answer of the former is the input of the latter.
 * onSceneDisconnecting cancels that source and drops the players and the tunnel. One non-recursive
 * mutex guards the shared state, and events are raised after it is released, so handlers may call
 * the getters.
 */
#include "plugins/gamesessions/GameSessionService.h"

#include <stdexcept>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "scenes/RpcService.h"
#include "p2p/P2PTunnels.h"
#include "scenes/Scene.h"
#include "scenes/ScenePeer.h"

namespace Galewind::GameSessions::details {

// A null logger is replaced by the null logger, so the methods use _logger without a check.
GameSessionService::GameSessionService(std::weak_ptr<Scene> scene, std::shared_ptr<ILogger> logger)
    : _scene(std::move(scene)), _logger(logger ? std::move(logger) : NullLogger::instance())
{
}

std::shared_ptr<Scene> GameSessionService::lockScene() const { return _scene.lock(); }

// Gives a token that is cancelled by either the caller or onSceneDisconnecting. It is bound to the
// source in place at the time of the call, so a later registerRoutes does not carry it over to the
// new source.
pplx::cancellation_token GameSessionService::linked(pplx::cancellation_token ct) const
{
    pplx::cancellation_token own = pplx::cancellation_token::none();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        own = _cancellationSource.get_token();
    }
    // A token without a source has nothing to link to, so the service's own token is enough.
    if (!ct.is_cancelable()) {
        return own;
    }
    const std::vector<pplx::cancellation_token> tokens{ct, own};
    return pplx::cancellation_token_source::create_linked_source(tokens.begin(), tokens.end()).get_token();
}

// Must run on a service already owned by a shared_ptr, because of shared_from_this; it cannot move
// into the constructor. A lost scene throws here, since there is no task to carry the failure.
void GameSessionService::registerRoutes()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A cancelled source stays cancelled, so without a fresh one all linked work after a
        // disconnection would be cancelled at once.
        _cancellationSource = pplx::cancellation_token_source();
    }
    // The handlers hold the service weakly: the routes do not keep it alive, and a packet arriving
    // after its end is ignored.
    const std::weak_ptr<GameSessionService> weakSelf = shared_from_this();
    std::shared_ptr<Scene> scene = lockScene();
    if (!scene) {
        throw ObjectDeletedException("Scene");
    }
    scene->addRoute(
        SessionNames::playerUpdate,
        [weakSelf](std::shared_ptr<ScenePacket> packet) {
            if (std::shared_ptr<GameSessionService> self = weakSelf.lock()) {
                self->handlePlayerUpdate(packet);
            }
        },
        MessageOriginFilter::Host, {});
    scene->addRoute(
        SessionNames::allReady,
        [weakSelf](std::shared_ptr<ScenePacket>) {
            if (std::shared_ptr<GameSessionService> self = weakSelf.lock()) {
                self->onAllPlayersReady();
            }
        },
        MessageOriginFilter::Host, {});
}

void GameSessionService::handlePlayerUpdate(const std::shared_ptr<ScenePacket>& packet)
{
    // Declared outside the try block so that only decoding is covered by the catch; an exception
    // from an event handler below is not mistaken for an unreadable packet.
    PlayerUpdate update;
    try {
        msgpack::object_handle value = Serializer::deserializeObject(packet->stream);
        update = readPlayerUpdate(value.get());
    } catch (const std::exception& failure) {
        _logger->log(LogLevel::Warn, SessionNames::logCategory, "Dropped an unreadable player update", failure);
        return;
    }
    // An update in the server user's name is still announced below but never enters the player
    // list.
    if (update.player.userId != SessionNames::serverUser) {
        std::lock_guard<std::mutex> lock(_mutex);
        bool known = false;
        // Keeps one entry per user id. With u1 at status 1 in the list, an update of u1 to 2
        // changes that entry in place, and one for u2 is appended. The data text is not stored,
        // only passed to the event.
        for (SessionPlayer& player : _players) {
            if (player.userId == update.player.userId) {
                player.status = update.player.status;
                player.isHost = update.player.isHost;
                known = true;
                break;
            }
        }
        if (!known) {
            _players.push_back(update.player);
        }
    }
    // The lock ended with the block above, so a handler can call players() without deadlock and
    // sees this update already in it.
    onPlayerStateChanged(update.player, update.data);
}

// Returns nothing, so a lost scene shows only in the log and the caller cannot tell that nothing
// was sent.
void GameSessionService::playerReady(const std::string& data)
{
    std::shared_ptr<Scene> scene = lockScene();
    if (!scene) {
        _logger->log(LogLevel::Error, SessionNames::logCategory, "Scene deleted", "");
        return;
    }
    _logger->log(LogLevel::Debug, SessionNames::logCategory, "Sending player ready", "");
    scene->send(
        SessionNames::playerReady, [data](obytestream& stream) { Serializer::serialize(stream, data); },
        PacketPriority::Medium, PacketReliability::ReliableOrdered, {});
}

// A lost scene comes back as a failed task, not a throw, so callers handle it in the same place as
// a failed RPC. The other task-returning requests do the same.
pplx::task<std::vector<Team>> GameSessionService::getTeams(pplx::cancellation_token ct)
{
    std::shared_ptr<Scene> scene = lockScene();
    if (!scene) {
        return pplx::task_from_exception<std::vector<Team>>(ObjectDeletedException("Scene"));
    }
    return scene->dependencyResolver().resolve<RpcService>()->rpc<std::vector<Team>>(SessionNames::getTeams, ct);
}

pplx::task<std::string> GameSessionService::getUserFromBearerToken(const std::string& token,
                                                                   pplx::cancellation_token ct)
{
    std::shared_ptr<Scene> scene = lockScene();
    if (!scene) {
        return pplx::task_from_exception<std::string>(ObjectDeletedException("Scene"));
    }
    return scene->dependencyResolver().resolve<RpcService>()->rpc<std::string>(SessionNames::getUserFromBearerToken,
                                                                               ct, token);
}

pplx::task<std::shared_ptr<ScenePacket>> GameSessionService::postResults(const StreamWriter& writer,
                                                                         pplx::cancellation_token ct)
{
    std::shared_ptr<Scene> scene = lockScene();
    if (!scene) {
        return pplx::task_from_exception<std::shared_ptr<ScenePacket>>(ObjectDeletedException("Scene"));
    }
    std::shared_ptr<RpcService> rpc = scene->dependencyResolver().resolve<RpcService>();
    // The writer fills the request body itself, and the answer stays a raw packet for the caller
    // to decode, unlike the typed rpc calls.
    return rpc->observableToPacketTask(rpc->rpcObservable(SessionNames::postResults, writer), SessionNames::postResults,
                                       ct);
}

// Asks the server only; the local players, role, tunnel and token flag stay as they are.
pplx::task<void> GameSessionService::reset(pplx::cancellation_token ct)
{
    std::shared_ptr<Scene> scene = lockScene();
    if (!scene) {
        return pplx::task_from_exception<void>(ObjectDeletedException("Scene"));
    }
    return scene->dependencyResolver().resolve<RpcService>()->rpc<void>(SessionNames::reset, ct);
}

// The answer is decoded through the msgpack convert specialization, which calls readHostInfos.
pplx::task<HostInfosMessage> GameSessionService::getP2PToken(pplx::cancellation_token ct)
{
    std::shared_ptr<Scene> scene = lockScene();
    if (!scene) {
        return pplx::task_from_exception<HostInfosMessage>(ObjectDeletedException("Scene"));
    }
    return scene->dependencyResolver().resolve<RpcService>()->rpc<HostInfosMessage>(SessionNames::getP2PToken,
                                                                                    linked(ct), 1);
}

// Applies the host information once. A host, a client with an empty token and a repeated call all
// get a null peer, which is not a failure; a client with a token gets the connected peer. For
// example, token "t" with isHost false and useTunnel true opens the connection, raises
// onRoleReceived, opens the tunnel, raises onTunnelOpened and then yields the peer.
pplx::task<std::shared_ptr<IP2PScenePeer>> GameSessionService::initializeP2P(const HostInfosMessage& hostInfos,
                                                                             bool useTunnel,
                                                                             pplx::cancellation_token ct)
{
    using PeerTask = pplx::task<std::shared_ptr<IP2PScenePeer>>;
    const char* const category = "gamession.p2ptoken";
    const pplx::cancellation_token token = linked(ct);
    std::shared_ptr<Scene> scene = lockScene();
    if (!scene) {
        _logger->log(LogLevel::Error, category, "Scene deleted", "");
        return pplx::task_from_exception<std::shared_ptr<IP2PScenePeer>>(ObjectDeletedException("Scene"));
    }
    _logger->log(LogLevel::Trace, category, "recieved p2p token", "");
    {
        // Test and set share one lock, so of two concurrent calls only one goes on. The other
        // returns at once without waiting for the first to finish.
        std::lock_guard<std::mutex> lock(_mutex);
        if (_tokenReceived) {
            return pplx::task_from_result(std::shared_ptr<IP2PScenePeer>());
        }
        _tokenReceived = true;
    }
    // Copied because the continuations may run after the caller's hostInfos is gone.
    const std::string hostData = hostInfos.hostData;
    if (hostInfos.isHost) {
        _logger->log(LogLevel::Info, category, "received host=true.", "");
        {
            // Stored before the event, so a handler that asks p2pRole() gets the new role.
            std::lock_guard<std::mutex> lock(_mutex);
            _p2pRole = P2PRole::Host;
        }
        onRoleReceived(hostData, P2PRole::Host);
        if (useTunnel) {
            std::shared_ptr<P2PTunnel> registered = scene->registerP2PServer(SessionNames::tunnelServer);
            std::lock_guard<std::mutex> lock(_mutex);
            _tunnel = std::move(registered);
        }
        return pplx::task_from_result(std::shared_ptr<IP2PScenePeer>());
    }
    _logger->log(LogLevel::Info, category, "received host=false.", "");
    // An empty token means the server has P2P disabled: the client role still holds, but a tunnel
    // cannot be opened, so asking for one fails before onRoleReceived is raised.
    if (hostInfos.p2pToken.empty()) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _p2pRole = P2PRole::Client;
        }
        if (useTunnel) {
            return pplx::task_from_exception<std::shared_ptr<IP2PScenePeer>>(
                std::runtime_error("useTunnel is not supported: P2P disabled on the server."));
        }
        onRoleReceived(hostData, P2PRole::Client);
        return pplx::task_from_result(std::shared_ptr<IP2PScenePeer>());
    }
    const std::weak_ptr<GameSessionService> weakSelf = shared_from_this();
    return scene->openP2PConnection(hostInfos.p2pToken, token)
        .then([weakSelf, hostData, useTunnel, token](std::shared_ptr<IP2PScenePeer> peer) -> PeerTask {
            std::shared_ptr<GameSessionService> self = weakSelf.lock();
            if (!self) {
                throw ObjectDeletedException("GameSessionService");
            }
            {
                // On this path the role is stored only once the connection is open; until then
                // p2pRole() gives its earlier value.
                std::lock_guard<std::mutex> lock(self->_mutex);
                self->_p2pRole = P2PRole::Client;
            }
            self->onRoleReceived(hostData, P2PRole::Client);
            if (!useTunnel) {
                return pplx::task_from_result(peer);
            }
            return peer->openP2PTunnel(SessionNames::tunnelServer, token)
                .then([weakSelf, hostData, peer](std::shared_ptr<P2PTunnel> tunnel) {
                    if (std::shared_ptr<GameSessionService> self = weakSelf.lock()) {
                        {
                            std::lock_guard<std::mutex> lock(self->_mutex);
                            self->_tunnel = tunnel;
                        }
                        self->onTunnelOpened(hostData, tunnel);
                    }
                    return peer;
                });
        })
        .then([weakSelf](PeerTask finished) {
            try {
                return finished.get();
            } catch (const std::exception& failure) {
                if (std::shared_ptr<GameSessionService> self = weakSelf.lock()) {
                    self->onP2PConnectionFailed(std::string(failure.what()));
                    self->_logger->log(failure);
                }
                throw;
            }
        });
}

// Uses no cancellation token, so neither the caller nor the service's own source cancels it.
pplx::task<std::string> GameSessionService::createP2PToken(const SessionId& sessionId)
{
    std::shared_ptr<Scene> scene = lockScene();
    if (!scene) {
        return pplx::task_from_exception<std::string>(ObjectDeletedException("Scene"));
    }
    // Packed as msgpack bin.
    const std::vector<unsigned char> id(sessionId.begin(), sessionId.end());
    return scene->dependencyResolver().resolve<RpcService>()->rpc<std::string>(
        SessionNames::createP2PToken, pplx::cancellation_token::none(), id);
}

pplx::task<void> GameSessionService::disconnect(pplx::cancellation_token ct)
{
    std::shared_ptr<Scene> scene = lockScene();
    // A scene that is gone counts as disconnected, so this succeeds where the requests above fail.
    if (!scene) {
        return pplx::task_from_result();
    }
    return scene->disconnect(ct);
}

// Takes the state out under the lock and acts on it afterwards. The old tunnel and players are
// released when the locals go out of scope, so no destructor of theirs runs with the mutex held.
void GameSessionService::onSceneDisconnecting()
{
    std::shared_ptr<P2PTunnel> tunnel;
    std::vector<SessionPlayer> players;
    pplx::cancellation_token_source source;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        tunnel = std::move(_tunnel);
        _tunnel.reset();
        players.swap(_players);
        // The copy shares its state with the member, so cancelling it reaches the tokens handed
        // out by linked().
        source = _cancellationSource;
    }
    // Cancelling can run registered callbacks on this thread, and one that took the mutex would
    // deadlock if it were still held.
    source.cancel();
}

// True from the moment initializeP2P claims the information, which may be before the role is
// stored or the peer connected.
bool GameSessionService::hostInformationApplied() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _tokenReceived;
}

// Returns a snapshot; later updates do not reach it, and the caller can walk it without the lock.
std::vector<SessionPlayer> GameSessionService::players() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _players;
}

P2PRole GameSessionService::p2pRole() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _p2pRole;
}

// Null until a tunnel is stored and again after onSceneDisconnecting. The returned pointer shares
// ownership, so a caller that keeps it holds the tunnel object beyond the disconnection.
std::shared_ptr<P2PTunnel> GameSessionService::tunnel() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _tunnel;
}

}  // namespace Galewind::GameSessions::details
