/*
 * Turns each backend procedure into a task. The two storefront scene calls send their arguments
 * through a writer and parse the reply's bytes in a continuation, so a malformed reply surfaces as
 * a failed task, not as an exception at the call. The party token call leaves reading its string
 * to RpcService.
 */
#include "plugins/steam/SteamService.h"

#include "foundation/Serializer.h"
#include "plugins/users/SceneRpc.h"
#include "scenes/RpcService.h"

namespace Galewind::Steam {

pplx::task<std::unordered_map<uint64_t, std::string>> SteamService::queryUserIds(const std::vector<uint64_t>& steamIds,
                                                                                 pplx::cancellation_token token)
{
    // The writer keeps its own copy, so it can run after the caller's vector is gone.
    std::vector<uint64_t> ids = steamIds;
    return Users::sceneRpcOver(_rpc)
        ->call("Steam.QueryUserIds", [ids](obytestream& stream) { writeSteamIds(stream, ids); }, token)
        .then([](std::vector<uint8_t> reply) { return readUserIds(reply.data(), reply.size()); });
}

pplx::task<std::unordered_map<std::string, PartyDataDto>> SteamService::decodePartyDataBearerTokens(
    const std::unordered_map<std::string, std::string>& tokens, pplx::cancellation_token token)
{
    std::unordered_map<std::string, std::string> copy = tokens;
    return Users::sceneRpcOver(_rpc)
        ->call("Steam.DecodePartyDataBearerTokens", [copy](obytestream& stream) { writeTokens(stream, copy); }, token)
        .then([](std::vector<uint8_t> reply) { return readDecodedTokens(reply.data(), reply.size()); });
}

pplx::task<std::string> SteamPartyService::createPartyDataBearerToken(pplx::cancellation_token token)
{
    return _rpc->rpc<std::string>("SteamParty.CreatePartyDataBearerToken", token);
}

}  // namespace Galewind::Steam
