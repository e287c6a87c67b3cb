// The client's service of the party-management scene: creating a party, turning an invitation code
// into a connection token, and searching the parties the server indexes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <pplx/pplxtasks.h>

#include "plugins/party/PartyRecords.h"

namespace Galewind {
class ILogger;
class RpcService;
class Scene;
}  // namespace Galewind

namespace Galewind::Party::details {

class PartyManagementService : public std::enable_shared_from_this<PartyManagementService> {
public:
    static constexpr const char* clientProtocolVersion = "2020-05-20.1";
    static constexpr const char* metadataKey = "galewind.partymanagement";
    static constexpr const char* serviceType = "galewind.plugins.partyManagement";

    explicit PartyManagementService(std::shared_ptr<Scene> scene);

    // The connection token of the new party's scene.
    pplx::task<std::string> createParty(const PartyCreationRequest& request, pplx::cancellation_token token);
    pplx::task<std::string> createConnectionTokenFromInvitationCode(const std::string& code,
                                                                    pplx::cancellation_token token);
    pplx::task<SearchResult> searchParties(const std::string& jsonQuery, uint32_t skip, uint32_t size,
                                           pplx::cancellation_token token);

    // The server's revision as a revision number; 0 when its text was not valid.
    uint32_t serverProtocolVersion() const { return _serverProtocolVersion; }

private:
    // The scene's RPC service; "The scene ptr is invalid" once the scene is gone.
    std::shared_ptr<RpcService> rpc() const;

    std::weak_ptr<Scene> _scene;
    std::shared_ptr<ILogger> _logger;
    uint32_t _serverProtocolVersion = 0;
};

}  // namespace Galewind::Party::details
