// The client's one GameSession: the current connection attempt (its container) and the forwarding
// of the in-session operations to the session scene's service.
//
// `_containerMutex` guards `container`, which the connection replaces and the scene hooks, the
// cancellation callback and the accessors read or drop from other threads; nothing is called while
// it is held, and a released container is destroyed outside it. `_connectMutex` serialises the
// synchronous part of connections. Each drop names the container it means: the scene-disconnecting
// hook drops only the container of the scene that disconnects, a cancelled token only the
// container of its own call.
#pragma once

#include <memory>
#include <mutex>

#include "plugins/gamesessions/GameSession.h"

namespace Galewind {
class IActionDispatcher;
class IClient;
class ILogger;
class ITokenHandler;
}

namespace Galewind::GameSessions::details {

class GameSessionService;

// The scene of one connection attempt, shared with the attempt's final step so that a failure can
// still disconnect it once the container is gone.
struct ConnectionScene {
    std::mutex mutex;
    std::weak_ptr<Scene> scene;  // set by the attempt's initializer
    bool connected = false;      // the attempt's own scene connected
};

struct GameSessionContainer {
    // Cancels the connection's remaining work and ends its host-ready wait.
    ~GameSessionContainer();

    // The fields the connection's steps write while the accessors read them.
    mutable std::mutex fieldsMutex;
    pplx::task<std::shared_ptr<Scene>> sceneTask;
    bool hasSceneTask = false;
    std::shared_ptr<IP2PScenePeer> hostPeer;

    std::string endpoint;
    std::shared_ptr<ConnectionScene> connection = std::make_shared<ConnectionScene>();
    Subscription allPlayersReadySubscription;
    Subscription roleSubscription;
    Subscription tunnelSubscription;
    Subscription playerStateSubscription;
    pplx::task_completion_event<void> hostReady;
    pplx::task_completion_event<GameSessionConnectionParameters> connectionParameters;
    pplx::cancellation_token_source cancellationSource;
};

class GameSession_Impl : public GameSession, public std::enable_shared_from_this<GameSession_Impl> {
public:
    GameSession_Impl(std::shared_ptr<ILogger> logger, std::shared_ptr<ITokenHandler> tokenHandler,
                     std::weak_ptr<IActionDispatcher> dispatcher, std::weak_ptr<IClient> client);

    pplx::task<GameSessionConnectionParameters> connectToGameSession(
        const std::string& token, const std::string& endpoint, bool useTunnel,
        pplx::cancellation_token ct = pplx::cancellation_token::none()) override;
    pplx::task<void> setPlayerReady(const std::string& data,
                                    pplx::cancellation_token ct = pplx::cancellation_token::none()) override;
    pplx::task<std::shared_ptr<IP2PScenePeer>> openP2PConnectionToPeer(
        const SessionId& sessionId, pplx::cancellation_token ct = pplx::cancellation_token::none()) override;
    pplx::task<std::vector<Team>> getTeams(pplx::cancellation_token ct = pplx::cancellation_token::none()) override;
    pplx::task<std::shared_ptr<ScenePacket>> postResults(
        const StreamWriter& writer, pplx::cancellation_token ct = pplx::cancellation_token::none()) override;
    pplx::task<std::string> getUserFromBearerToken(
        const std::string& token, pplx::cancellation_token ct = pplx::cancellation_token::none()) override;
    pplx::task<void> disconnectFromGameSession(pplx::cancellation_token ct = pplx::cancellation_token::none()) override;
    std::shared_ptr<Scene> scene() override;
    std::shared_ptr<IP2PScenePeer> hostPeer() override;
    bool isHost() override;

    // The session scene of the current connection; null without one.
    pplx::task<std::shared_ptr<Scene>> getSessionScene(pplx::cancellation_token ct);
    // Drops the current container.
    void dropContainer();
    // Drops the current container when it is the connection of `scene` (the scene-disconnecting hook).
    void dropContainerOf(const std::shared_ptr<Scene>& scene);

private:
    // Drops the current container when it is `expected`.
    void dropContainerIf(const std::weak_ptr<GameSessionContainer>& expected);
    // The final step's clean-up of a failed attempt: its container goes, its scene is disconnected
    // when the attempt connected it.
    pplx::task<void> disconnectFailed(const std::weak_ptr<GameSessionContainer>& failed,
                                      const std::shared_ptr<ConnectionScene>& connection);
    std::shared_ptr<GameSessionContainer> currentContainer() const;
    // The finished scene task of the current container, or nothing.
    std::shared_ptr<GameSessionContainer> finishedContainer() const;

    std::shared_ptr<ILogger> logger;
    std::shared_ptr<ITokenHandler> tokenHandler;
    std::weak_ptr<IActionDispatcher> dispatcher;
    std::weak_ptr<IClient> client;
    mutable std::mutex _containerMutex;
    std::shared_ptr<GameSessionContainer> container;
    std::mutex _connectMutex;
};

}  // namespace Galewind::GameSessions::details
