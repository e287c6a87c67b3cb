// The storefront plugin's service object: the storefront's start and callback pump, the lobby,
// friends and id operations, the three operations the backend sends this client, and the
// completion of storefront requests by their callbacks, each bounded by its time limit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "plugins/steam/Steam.h"
#include "plugins/steam/SteamCallbacks.h"
#include "scenes/ClientAPI.h"

namespace Galewind {
class Configuration;
class IActionDispatcher;
class ILogger;
class IScheduler;
}

namespace Galewind::Users {
class UsersApi;
struct OperationCtx;
}

namespace Galewind::Party {
class PartyApi;
}

namespace Galewind::Steam {

class SteamService;

class SteamImpl : public ClientAPI<SteamImpl, SteamService>, public SteamApi {
public:
    SteamImpl(std::shared_ptr<Users::UsersApi> users, std::shared_ptr<SteamConfiguration> steamConfiguration,
              std::shared_ptr<Configuration> configuration, std::shared_ptr<IScheduler> scheduler,
              std::shared_ptr<ILogger> logger, std::shared_ptr<Party::PartyApi> party);
    ~SteamImpl() override;
    // Binds the storefront callbacks to this object; the factory calls it once it is shared-owned.
    void bindCallbacks();

    void initialize() override;
    pplx::task<std::unordered_map<std::string, PartyDataDto>> decodePartyDataBearerTokens(
        std::unordered_map<std::string, std::string> tokens, pplx::cancellation_token token) override;
    pplx::task<std::unordered_map<uint64_t, std::string>> queryUserIds(std::vector<uint64_t> steamIds,
                                                                       pplx::cancellation_token token) override;
    pplx::task<bool> isLobbyMember(uint64_t lobbyId, pplx::cancellation_token token) override;
    pplx::task<bool> isLobbyOwner(uint64_t lobbyId, pplx::cancellation_token token) override;
    pplx::task<std::vector<SteamFriend>> getFriends(int32_t friendFlags, uint32_t maxCount,
                                                    pplx::cancellation_token token) override;
    Event<uint64_t>& onJoinLobbyRequested() override { return _joinLobbyRequested; }
    uint64_t getSteamId() override;
    pplx::task<uint64_t> createLobby(int32_t lobbyType, int32_t maxMembers, bool joinable,
                                     std::unordered_map<std::string, std::string> lobbyData,
                                     pplx::cancellation_token token) override;
    pplx::task<void> joinLobby(uint64_t lobbyId, pplx::cancellation_token token) override;
    pplx::task<void> leaveLobby(uint64_t lobbyId, pplx::cancellation_token token) override;
    pplx::task<Lobby> requestLobbyData(uint64_t lobbyId, pplx::cancellation_token token) override;
    pplx::task<std::vector<Lobby>> requestLobbyList(LobbyListFilters filters, pplx::cancellation_token token) override;
    pplx::task<void> setLobbyJoinable(uint64_t lobbyId, bool joinable, pplx::cancellation_token token) override;
    pplx::task<void> setLobbyData(uint64_t lobbyId, std::string key, std::string value,
                                  pplx::cancellation_token token) override;
    pplx::task<void> setLobbyMemberData(uint64_t lobbyId, std::string key, std::string value,
                                        pplx::cancellation_token token) override;
    uint32_t getAppId() override;

    // The start-up lobby reaches the first subscriber only, during its subscription.
    Subscription subscribeJoinLobbyRequested(std::function<void(uint64_t)> handler);

    // The lobby that backs the player's party, 0 for none.
    uint64_t currentLobbyId() const;
    // Reads and clears it.
    uint64_t takeCurrentLobbyId();
    // The recursive lock over the lobby and the pending requests, for a caller whose steps must
    // see one lobby throughout.
    std::recursive_mutex& stateLock() const { return _lock; }

    // The handlers of the storefront's answers (run inside its callback pump).
    void onLobbyDataUpdateCallback(const void* payload);
    void onGameLobbyJoinRequestedCallback(const void* payload);
    void onLobbyEnterCallback(const void* payload, bool ioFailure);
    void onLobbyCreated(const void* payload, bool ioFailure);
    void onLobbyMatchList(const void* payload, bool ioFailure);

    static std::string lobbyCreatedResultText(int32_t result);
    static std::string lobbyEnterResponseText(uint32_t response);

private:
    struct PendingJoin {
        pplx::task_completion_event<void> event;
        std::unique_ptr<SteamCallResult> callResult;
    };
    struct PendingLobbyData {
        // Every caller waiting for the lobby: a second request of a pending lobby shares its answer.
        std::vector<std::shared_ptr<pplx::task_completion_event<Lobby>>> events;
    };

    void runSteamCallbacks();
    pplx::task_options taskOptions() const;
    void registerOperations(const std::shared_ptr<Users::UsersApi>& users);
    static pplx::task<void> getFriendsOperation(std::weak_ptr<SteamImpl> weakSelf, Users::OperationCtx& ctx);
    static pplx::task<void> createLobbyOperation(std::weak_ptr<SteamImpl> weakSelf,
                                                 std::weak_ptr<Users::UsersApi> weakUsers, Users::OperationCtx& ctx);
    static pplx::task<void> joinLobbyOperation(std::weak_ptr<SteamImpl> weakSelf,
                                               std::weak_ptr<Users::UsersApi> weakUsers, Users::OperationCtx& ctx);
    pplx::task<std::shared_ptr<SteamService>> steamService(pplx::cancellation_token token);
    void log(int level, const std::string& category, const std::string& message, const std::string& data) const;

    SteamCallResult _listCallResult;
    SteamCallback _lobbyDataUpdate;
    SteamCallback _lobbyInvite;
    SteamCallback _gameLobbyJoinRequested;
    SteamCallback _lobbyEnter;
    SteamCallback _lobbyChatUpdate;
    SteamCallResult _createCallResult;
    pplx::cancellation_token_source _pumpCancellation;

    mutable std::recursive_mutex _lock;
    uint64_t _currentLobbyId = 0;
    std::unordered_map<uint64_t, PendingLobbyData> _pendingLobbyDataRequests;
    std::shared_ptr<pplx::task_completion_event<std::vector<Lobby>>> _pendingLobbyList;
    std::unordered_map<uint64_t, PendingJoin> _pendingLobbyJoins;
    std::shared_ptr<pplx::task_completion_event<uint64_t>> _pendingLobbyCreation;
    Event<uint64_t> _joinLobbyRequested;

    std::shared_ptr<ILogger> _logger;
    std::weak_ptr<SteamConfiguration> _configuration;
    std::weak_ptr<IScheduler> _scheduler;
    std::weak_ptr<IActionDispatcher> _dispatcher;
    std::weak_ptr<Users::UsersApi> _users;
    std::weak_ptr<Party::PartyApi> _party;  // held only
};

}  // namespace Galewind::Steam
