// The storefront's party platform provider: a party backed by a storefront lobby follows it. A
// lobby's party id resolves through the lobby's bearer token, leaving the party leaves the lobby,
// the leader sets its joinability, a new leader's client that owns the lobby writes a fresh token,
// friends' lobbies become advertised parties, and storefront join requests become platform join
// requests. The provider never creates or joins a lobby: the backend asks for that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "plugins/party/Platform.h"

namespace Galewind {
class IActionDispatcher;
class ILogger;
}

namespace Galewind::Users {
class UsersApi;
}

namespace Galewind::Party {
class PartyApi;
}

namespace Galewind::Steam {

class SteamImpl;

namespace details {

class SteamPartyProvider : public Party::Platform::IPlatformSupportProvider {
public:
    static constexpr const char* platformName = "steam";
    static constexpr const char* lobbyPartyIdType = "steamIDLobby";
    static constexpr const char* lobbySettingsKey = "SteamIDLobby";
    static constexpr const char* tokenKey = "partyDataToken";

    SteamPartyProvider(std::shared_ptr<Party::Platform::InvitationMessenger> messenger,
                       std::shared_ptr<Users::UsersApi> users, std::shared_ptr<SteamImpl> steam,
                       std::shared_ptr<ILogger> logger, std::shared_ptr<Party::PartyApi> party,
                       std::shared_ptr<IActionDispatcher> dispatcher);
    ~SteamPartyProvider() override;

    std::string getPlatformName() override { return platformName; }
    pplx::task<std::string> getPartySceneId(const Party::PartyId& partyId, pplx::cancellation_token token) override;
    pplx::task<void> leaveSessionForParty(const std::string& partySceneId) override;
    pplx::task<void> updateSessionSettings(const Party::PartySettings& settings) override;
    pplx::task<void> updateSessionMembers(const Party::MembersUpdate& update) override;
    pplx::task<std::vector<Party::AdvertisedParty>> getAdvertisedParties(pplx::cancellation_token token) override;
    Subscription subscribeOnJoinPartyRequestedByPlatform(
        std::function<void(const Party::Platform::PlatformInvitationRequestContext&)> callback) override;
    bool showPlatformInvitationUI(std::shared_ptr<Party::PartyApi> party) override;

private:
    pplx::task_options taskOptions() const;
    void log(int level, const std::string& category, const std::string& message, const std::string& data) const;

    std::recursive_mutex _lock;
    std::shared_ptr<ILogger> _logger;
    std::weak_ptr<Users::UsersApi> _users;
    std::weak_ptr<SteamImpl> _steam;
    std::weak_ptr<Party::PartyApi> _party;
    std::weak_ptr<IActionDispatcher> _dispatcher;
};

// The party scene id of a lobby's token: one decode through the storefront scene; fails with
// "decodePartyDataBearerTokens returned invalid result size" or "Invalid partyId".
pplx::task<std::string> decodeSinglePartyToken(const std::shared_ptr<SteamImpl>& steam, uint64_t lobbyId,
                                               const std::string& token, pplx::cancellation_token cancellation);

}  // namespace details
}  // namespace Galewind::Steam
