// The storefront plugin's public face: its settings, the records of lobbies, friends and decoded
// party tokens, the storefront user id, and the interface `SteamApi` of its service object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "plugins/users/Users.h"

namespace Galewind {
class Configuration;
}

namespace Galewind::Steam {

// The plugin's settings, read once from the configuration's additional parameters. A flag is off
// only for the exact text "false".
struct SteamConfiguration {
    explicit SteamConfiguration(const Configuration& configuration);
    SteamConfiguration(const std::unordered_map<std::string, std::string>& parameters);

    bool authenticationEnabled = true;  // "steam.authentication.enabled"
    bool steamApiInitialize = true;     // "steam.steamApi.initialize"
    bool steamApiRunCallbacks = true;   // "steam.steamApi.runCallbacks"

    // "steam.connectLobby": the start-up lobby, handed over once.
    std::string connectLobby() const;
    // The start-up lobby, cleared by the reading.
    std::string takeConnectLobby();

private:
    mutable std::mutex _mutex;  // guards _connectLobby
    std::string _connectLobby;
};

struct LobbyMember {
    uint64_t id = 0;
    std::string text;  // never filled
    std::unordered_map<std::string, std::string> data;
};

struct Lobby {
    uint64_t id = 0;
    int32_t numMembers = 0;
    int32_t maxMembers = 0;
    uint64_t owner = 0;
    std::unordered_map<uint64_t, LobbyMember> members;
    std::unordered_map<std::string, std::string> data;
};

struct SteamFriend {
    std::string id;  // decimal
    std::string relationship = "friend";
    uint64_t reserved = 0;
};

struct LobbyListFilters {
    struct NearValue {
        std::string key;
        int32_t value = 0;
    };
    struct Numerical {
        int32_t value = 0;
        int32_t comparison = 0;
    };
    struct Text {
        std::string value;
        int32_t comparison = 0;
    };
    int32_t distance = 1;
    int32_t slotsAvailable = 0;
    int32_t maxResults = 0;
    std::vector<NearValue> nearValueFilters;
    std::unordered_map<std::string, Numerical> numericalFilters;
    std::unordered_map<std::string, Text> stringFilters;
};

// The backend's decoded view of one party bearer token; on the wire [partyId, advertisedText, extraNumber].
struct PartyDataDto {
    std::string partyId;
    std::string advertisedText;
    uint64_t extraNumber = 0;
};

class SteamPlatformUserId : public Users::PlatformUserId {
public:
    explicit SteamPlatformUserId(uint64_t steamId) : id(std::to_string(steamId)), steamId(steamId) {}
    std::string platformName() const { return "steam"; }

    std::string id;
    uint64_t steamId;
};

// Steamworks' validity rule for a 64-bit storefront id.
bool isValidSteamId(uint64_t id);

class SteamApi {
public:
    virtual ~SteamApi() = default;
    virtual void initialize() = 0;
    virtual pplx::task<std::unordered_map<std::string, PartyDataDto>> decodePartyDataBearerTokens(
        std::unordered_map<std::string, std::string> tokens, pplx::cancellation_token token) = 0;
    virtual pplx::task<std::unordered_map<uint64_t, std::string>> queryUserIds(std::vector<uint64_t> steamIds,
                                                                               pplx::cancellation_token token) = 0;
    virtual pplx::task<bool> isLobbyMember(uint64_t lobbyId, pplx::cancellation_token token) = 0;
    virtual pplx::task<bool> isLobbyOwner(uint64_t lobbyId, pplx::cancellation_token token) = 0;
    virtual pplx::task<std::vector<SteamFriend>> getFriends(int32_t friendFlags, uint32_t maxCount,
                                                            pplx::cancellation_token token) = 0;
    virtual Event<uint64_t>& onJoinLobbyRequested() = 0;
    virtual uint64_t getSteamId() = 0;
    virtual pplx::task<uint64_t> createLobby(int32_t lobbyType, int32_t maxMembers, bool joinable,
                                             std::unordered_map<std::string, std::string> lobbyData,
                                             pplx::cancellation_token token) = 0;
    virtual pplx::task<void> joinLobby(uint64_t lobbyId, pplx::cancellation_token token) = 0;
    virtual pplx::task<void> leaveLobby(uint64_t lobbyId, pplx::cancellation_token token) = 0;
    virtual pplx::task<Lobby> requestLobbyData(uint64_t lobbyId, pplx::cancellation_token token) = 0;
    virtual pplx::task<std::vector<Lobby>> requestLobbyList(LobbyListFilters filters, pplx::cancellation_token token) = 0;
    virtual pplx::task<void> setLobbyJoinable(uint64_t lobbyId, bool joinable, pplx::cancellation_token token) = 0;
    virtual pplx::task<void> setLobbyData(uint64_t lobbyId, std::string key, std::string value,
                                          pplx::cancellation_token token) = 0;
    virtual pplx::task<void> setLobbyMemberData(uint64_t lobbyId, std::string key, std::string value,
                                                pplx::cancellation_token token) = 0;
    virtual uint32_t getAppId() = 0;
};

}  // namespace Galewind::Steam
