// The client's one GameSession: the current connection attempt (its container) and the forwarding
// of the in-session operations to the session scene's service.
//
// `_containerMutex` guards `container`, which the connection replaces and the scene hooks, the
// cancellation callback and the accessors read or drop from other threads; a released container
// is destroyed outside it. `_connectMutex` serialises the synchronous part of connections.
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

struct GameSessionContainer {
    // Cancels the connection's remaining work and ends its host-ready wait.
    ~GameSessionContainer();

    pplx::task<std::shared_ptr<Scene>> sceneTask;
    bool hasSceneTask = false;
    std::string endpoint;
    std::shared_ptr<IP2PScenePeer> hostPeer;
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
    // Drops the current container (the scene-disconnecting hook).
    void dropContainer();

private:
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
