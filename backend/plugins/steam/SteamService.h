// The scene services of the storefront plugin: the procedures of the backend's storefront scene
// (user ids of storefront ids, decoding of party bearer tokens) and of a party scene (a fresh
// bearer token), with the wire forms of their answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/ByteStream.h"
#include "plugins/steam/Steam.h"

namespace Galewind {
class RpcService;
}

namespace Galewind::Steam {

class SteamService : public std::enable_shared_from_this<SteamService> {
public:
    explicit SteamService(std::shared_ptr<RpcService> rpc) : _rpc(std::move(rpc)) {}
    // "Steam.QueryUserIds" [ids...] -> {id: user id}
    pplx::task<std::unordered_map<uint64_t, std::string>> queryUserIds(const std::vector<uint64_t>& steamIds,
                                                                       pplx::cancellation_token token);
    // "Steam.DecodePartyDataBearerTokens" {key: token} -> {key: [partyId, text, number]}
    pplx::task<std::unordered_map<std::string, PartyDataDto>> decodePartyDataBearerTokens(
        const std::unordered_map<std::string, std::string>& tokens, pplx::cancellation_token token);

private:
    std::shared_ptr<RpcService> _rpc;
};

class SteamPartyService : public std::enable_shared_from_this<SteamPartyService> {
public:
    explicit SteamPartyService(std::shared_ptr<RpcService> rpc) : _rpc(std::move(rpc)) {}
    // "SteamParty.CreatePartyDataBearerToken" -> token
    pplx::task<std::string> createPartyDataBearerToken(pplx::cancellation_token token);

private:
    std::shared_ptr<RpcService> _rpc;
};

// The arguments of "Steam.CreateLobby": [type, member limit, joinable, {key: value}], each element
// optional.
struct CreateLobbyArguments {
    int32_t lobbyType = 0;
    int32_t maxMembers = 0;
    bool joinable = false;
    std::unordered_map<std::string, std::string> data;
};

// Wire forms. Readers fail with msgpack's type error on a value of another shape.
// The arguments of the backend's operations, read from the request's stream.
uint32_t readFriendCount(ibytestream& stream);                    // "Steam.GetFriends": the most to list
CreateLobbyArguments readCreateLobbyArguments(ibytestream& stream);  // "Steam.CreateLobby"
uint64_t readJoinLobbyArgument(ibytestream& stream);              // "Steam.JoinLobby" [lobby id]; [] fails
void writeFriendList(obytestream& stream, const std::vector<SteamFriend>& friends);
std::unordered_map<uint64_t, std::string> readUserIds(const uint8_t* data, std::size_t size);
std::unordered_map<std::string, PartyDataDto> readDecodedTokens(const uint8_t* data, std::size_t size);
void writeSteamIds(obytestream& stream, const std::vector<uint64_t>& steamIds);
void writeTokens(obytestream& stream, const std::unordered_map<std::string, std::string>& tokens);

}  // namespace Galewind::Steam
