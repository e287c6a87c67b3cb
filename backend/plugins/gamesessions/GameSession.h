// The game session as the game uses it: connect with a token from matchmaking, learn the role,
// reach the host, then readiness, teams, results and user look-ups on the session's scene.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "plugins/gamesessions/GameSessionRecords.h"
#include "scenes/Route.h"
#include "transport/SessionId.h"
#include "transport/Transport.h"

namespace Galewind {
class IP2PScenePeer;
class Scene;
}

namespace Galewind::GameSessions {

class GameSession {
public:
    virtual ~GameSession() = default;

    // Connects the session's scene of `token`, settles the role and reaches the host; `endpoint`
    // is handed back in the parameters.
    virtual pplx::task<GameSessionConnectionParameters> connectToGameSession(
        const std::string& token, const std::string& endpoint, bool useTunnel,
        pplx::cancellation_token ct = pplx::cancellation_token::none()) = 0;
    // The four in-session operations fail "Not connected to any game session" without a session.
    virtual pplx::task<void> setPlayerReady(const std::string& data,
                                            pplx::cancellation_token ct = pplx::cancellation_token::none()) = 0;
    virtual pplx::task<std::shared_ptr<IP2PScenePeer>> openP2PConnectionToPeer(
        const SessionId& sessionId, pplx::cancellation_token ct = pplx::cancellation_token::none()) = 0;
    virtual pplx::task<std::vector<Team>> getTeams(pplx::cancellation_token ct = pplx::cancellation_token::none()) = 0;
    virtual pplx::task<std::shared_ptr<ScenePacket>> postResults(
        const StreamWriter& writer, pplx::cancellation_token ct = pplx::cancellation_token::none()) = 0;
    virtual pplx::task<std::string> getUserFromBearerToken(
        const std::string& token, pplx::cancellation_token ct = pplx::cancellation_token::none()) = 0;
    virtual pplx::task<void> disconnectFromGameSession(pplx::cancellation_token ct = pplx::cancellation_token::none()) = 0;
    // Never throw: null or false without a finished connection.
    virtual std::shared_ptr<Scene> scene() = 0;
    virtual std::shared_ptr<IP2PScenePeer> hostPeer() = 0;
    virtual bool isHost() = 0;

    Event<> onAllPlayersReady;
    Event<GameSessionConnectionParameters> onRoleReceived;
    Event<GameSessionConnectionParameters> onTunnelOpened;
    Event<SessionPlayer, std::string> onPlayerStateChanged;
    Event<std::shared_ptr<Scene>> onSceneCreated;
    Event<std::shared_ptr<Scene>> onSceneConnecting;
    Event<std::string> onSceneDisconnected;
    // After the connection's state was dropped.
    Event<std::shared_ptr<Scene>> onSceneDisconnecting;
};

}  // namespace Galewind::GameSessions
