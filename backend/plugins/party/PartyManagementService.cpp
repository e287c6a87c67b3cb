/*
 * Forwards party creation, invitation-code exchange and party search to the scene's RPC service,
 * passing on the caller's cancellation token. The constructor records the server's protocol
 * revision from the scene metadata, and createParty compares it with the first joinability
 * revision to decide on a warning. The scene is held weakly, so each call looks it up again
 * through rpc(). A lookup that throws is turned into a failed task, which leaves callers one place
 * to handle errors.
 */
#include "plugins/party/PartyManagementService.h"

#include <stdexcept>

#include "foundation/Logger.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Party::details {

namespace {

const std::string category = "PartyManagementService";

// Parsed once, on first use. The optional is dereferenced unchecked, so the literal must stay in a
// form parseRevision accepts.
uint32_t joinabilityRevision()
{
    static const uint32_t revision = static_cast<uint32_t>(*parseRevision("2019-12-13.1"));
    return revision;
}

}  // namespace

PartyManagementService::PartyManagementService(std::shared_ptr<Scene> scene) : _scene(scene)
{
    _logger = scene->dependencyResolver().resolve<ILogger>();
    const std::string server = scene->getHostMetadata(metadataKey);
    _logger->log(LogLevel::Info, category,
                 std::string("Protocol version: client=") + clientProtocolVersion + ", server=" + server, "");
    // Unparseable metadata leaves the version at its initial 0, the lowest value in the unsigned
    // comparison made by createParty.
    if (const std::optional<int32_t> revision = parseRevision(server)) {
        _serverProtocolVersion = static_cast<uint32_t>(*revision);
    } else {
        _logger->log(LogLevel::Warn, category, "Could not parse server protocol version", "");
    }
}

std::shared_ptr<RpcService> PartyManagementService::rpc() const
{
    std::shared_ptr<Scene> scene = _scene.lock();
    if (!scene) {
        throw std::runtime_error("The scene ptr is invalid");
    }
    return scene->dependencyResolver().resolve<RpcService>();
}

pplx::task<std::string> PartyManagementService::createParty(const PartyCreationRequest& request,
                                                            pplx::cancellation_token token)
{
    // Only warns: the request is still sent with isJoinable unchanged.
    if (!request.isJoinable && _serverProtocolVersion < joinabilityRevision()) {
        _logger->log(LogLevel::Warn, "PartyManagementService::createParty",
                     "The server does not support joinability restriction ; 'isJoinable' will have no effect. "
                     "Please update your server-side Party plugin.",
                     "");
    }
    try {
        // rpc() throws synchronously when the scene is gone; the catch moves that into the
        // returned task.
        return rpc()->rpc<std::string>("partymanagement.createsession", token, request);
    } catch (...) {
        return pplx::task_from_exception<std::string>(std::current_exception());
    }
}

pplx::task<std::string> PartyManagementService::createConnectionTokenFromInvitationCode(const std::string& code,
                                                                                        pplx::cancellation_token token)
{
    try {
        return rpc()->rpc<std::string>("PartyManagement.CreateConnectionTokenFromInvitationCode", token, code);
    } catch (...) {
        return pplx::task_from_exception<std::string>(std::current_exception());
    }
}

pplx::task<SearchResult> PartyManagementService::searchParties(const std::string& jsonQuery, uint32_t skip,
                                                               uint32_t size, pplx::cancellation_token token)
{
    try {
        return rpc()->rpc<SearchResult>("PartyManagement.SearchParties", token, jsonQuery, skip, size);
    } catch (...) {
        return pplx::task_from_exception<SearchResult>(std::current_exception());
    }
}

}  // namespace Galewind::Party::details
