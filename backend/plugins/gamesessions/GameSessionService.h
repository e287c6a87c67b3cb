// One game-session scene's services: readiness and the players the server reports, teams, bearer
// token look-ups, results and the reset, and the host information and peer-to-peer set-up.
//
// The players list is written by the update route (on the scene's dispatcher) and emptied by the
// disconnecting hook (on the thread that changes the scene's state): a mutex guards it, and it is
// copied when read.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "plugins/gamesessions/GameSessionRecords.h"
#include "scenes/Route.h"
#include "transport/SessionId.h"
#include "transport/Transport.h"

namespace Galewind {
class ILogger;
class IP2PScenePeer;
class P2PTunnel;
class Scene;
}

namespace Galewind::GameSessions {

namespace SessionNames {
inline const std::string pluginName = "GameSession";
inline const std::string pluginVersion = "1.0.0";
inline const std::string sceneKey = "galewind.gamesession";
inline const std::string getP2PToken = "GameSession.GetP2PToken";
inline const std::string createP2PToken = "GameSession.CreateP2PToken";
inline const std::string tunnelServer = "GameSession";
inline const std::string playerReady = "player.ready";
inline const std::string playerUpdate = "player.update";
inline const std::string allReady = "players.allReady";
inline const std::string getTeams = "GameSession.GetTeams";
inline const std::string getUserFromBearerToken = "GameSession.GetUserFromBearerToken";
inline const std::string postResults = "gamesession.postresults";
inline const std::string reset = "gamesession.reset";
// The user id of the server's own updates, which no player record takes.
inline const std::string serverUser = "server";
inline const std::string logCategory = "GameSessions";
}  // namespace SessionNames

namespace details {

class GameSessionService : public std::enable_shared_from_this<GameSessionService> {
public:
    GameSessionService(std::weak_ptr<Scene> scene, std::shared_ptr<ILogger> logger);
    GameSessionService(const GameSessionService&) = delete;
    GameSessionService& operator=(const GameSessionService&) = delete;

    // The player routes; before the scene connects.
    void registerRoutes();
    // Sends "player.ready"; a scene already gone is logged and nothing is sent.
    void playerReady(const std::string& data);
    pplx::task<std::vector<Team>> getTeams(pplx::cancellation_token ct);
    pplx::task<std::string> getUserFromBearerToken(const std::string& token, pplx::cancellation_token ct);
    // The first reply packet, unread.
    pplx::task<std::shared_ptr<ScenePacket>> postResults(const StreamWriter& writer, pplx::cancellation_token ct);
    pplx::task<void> reset(pplx::cancellation_token ct);

    // The connection's steps.
    pplx::task<HostInfosMessage> getP2PToken(pplx::cancellation_token ct);
    pplx::task<std::shared_ptr<IP2PScenePeer>> initializeP2P(const HostInfosMessage& hostInfos, bool useTunnel,
                                                             pplx::cancellation_token ct);
    pplx::task<std::string> createP2PToken(const SessionId& sessionId);
    pplx::task<void> disconnect(pplx::cancellation_token ct);

    // The scene starts disconnecting: the tunnel and players go, the service's work is cancelled.
    void onSceneDisconnecting();
    // One "player.update" body as the route delivers it; a malformed one is logged and dropped.
    void handlePlayerUpdate(const std::shared_ptr<ScenePacket>& packet);

    // A host information was applied (the service's role is settled).
    bool hostInformationApplied() const;
    std::vector<SessionPlayer> players() const;
    P2PRole p2pRole() const;
    std::shared_ptr<P2PTunnel> tunnel() const;

    Event<> onAllPlayersReady;
    Event<std::string, P2PRole> onRoleReceived;
    Event<std::string, std::shared_ptr<P2PTunnel>> onTunnelOpened;
    Event<SessionPlayer, std::string> onPlayerStateChanged;
    Event<std::string> onP2PConnectionFailed;

private:
    std::shared_ptr<Scene> lockScene() const;
    // The caller's token linked with the service's own source.
    pplx::cancellation_token linked(pplx::cancellation_token ct) const;

    std::weak_ptr<Scene> _scene;
    std::shared_ptr<ILogger> _logger;

    mutable std::mutex _mutex;  // guards every field below
    std::vector<SessionPlayer> _players;
    std::shared_ptr<P2PTunnel> _tunnel;
    bool _tokenReceived = false;
    pplx::cancellation_token_source _cancellationSource;
    P2PRole _p2pRole = P2PRole::Client;
};

}  // namespace details
}  // namespace Galewind::GameSessions
