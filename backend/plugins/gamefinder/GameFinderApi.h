// Matchmaking as the client sees it: ask a named game finder for a game, follow the status it
// pushes, and receive the connection token of the game session the match is played in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "scenes/Route.h"
#include "transport/Transport.h"

namespace Galewind::GameFinder {

// The server sends these as one byte; 1 and 2 are progress values that the client only forwards.
enum class GameFinderStatus : int32_t {
    Idle = -1,
    Searching = 0,
    Progress1 = 1,
    Progress2 = 2,
    GameFound = 3,
    Failed = 4,
    Cancelled = 5,
    // Client side only: the finder's scene is still connecting.
    Connecting = 6,
};

struct GameFinderStatusChangedEvent {
    GameFinderStatus status = GameFinderStatus::Idle;
    std::string gameFinder;
};

struct GameFoundEvent {
    std::string gameFinder;
    std::string connectionToken;
    // The update that carried the token, its stream just after the token: the receiver reads what
    // the server appended.
    std::shared_ptr<ScenePacket> packet;
};

struct FindGameFailedEvent {
    std::string reason;
    std::string gameFinder;
};

// A found game before the finder's name is attached.
struct GameFinderResponse {
    std::string connectionToken;
    std::shared_ptr<ScenePacket> packet;
};

class GameFinderApi {
public:
    virtual ~GameFinderApi() = default;
    // Completes when the server completes the search request; the game itself arrives through
    // onGameFound. A second search on a finder whose search still runs fails at once.
    virtual pplx::task<void> findGame(const std::string& gameFinder, const std::string& provider,
                                      const StreamWriter& data,
                                      pplx::cancellation_token token = pplx::cancellation_token::none()) = 0;
    // Cancels the running search of that finder, if any.
    virtual void cancel(const std::string& gameFinder) = 0;
    // Every known finder's status; Connecting for one whose scene still connects. Throws the error
    // of a finder whose connection failed.
    virtual std::unordered_map<std::string, GameFinderStatusChangedEvent> finderStatuses() = 0;
    virtual pplx::task<void> connectFinder(const std::string& gameFinder,
                                           pplx::cancellation_token token = pplx::cancellation_token::none()) = 0;
    // Completes once the finder's scene has disconnected; at once for an unknown finder.
    virtual pplx::task<void> disconnectFinder(const std::string& gameFinder,
                                              pplx::cancellation_token token = pplx::cancellation_token::none()) = 0;
    virtual Subscription onStatusChanged(std::function<void(GameFinderStatusChangedEvent)> handler) = 0;
    virtual Subscription onGameFound(std::function<void(GameFoundEvent)> handler) = 0;
    virtual Subscription onFindGameFailed(std::function<void(FindGameFailedEvent)> handler) = 0;
    virtual pplx::task<std::map<std::string, int32_t>> getMetrics(
        const std::string& gameFinder, pplx::cancellation_token token = pplx::cancellation_token::none()) = 0;
};

}  // namespace Galewind::GameFinder
