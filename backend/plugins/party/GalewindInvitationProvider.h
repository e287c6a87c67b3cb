// The backend's own platform support provider: invitations sent and received through the backend
// ("party.invite" operations of the sign-in service). Each received operation becomes a
// `GalewindInvitation` published through the messenger; the operation stays open until the
// invitation is accepted or declined, and its cancellation by the server withdraws it.
#pragma once

#include <memory>
#include <string>

#include "plugins/party/Platform.h"
#include "plugins/users/Users.h"

namespace Galewind {
class DependencyScope;
class ILogger;
namespace Users {
class UsersApi;
}
}  // namespace Galewind

namespace Galewind::Party::details {

class GalewindInvitationProvider : public Platform::IPlatformSupportProvider,
                                   public std::enable_shared_from_this<GalewindInvitationProvider> {
public:
    static constexpr const char* platformName = "galewind";

    class GalewindInvitation : public Platform::IPlatformInvitation {
    public:
        GalewindInvitation(std::string senderId, std::string sceneId, pplx::task_completion_event<bool> answer,
                           pplx::cancellation_token token);
        ~GalewindInvitation() override;

        pplx::task<PartyId> accept(std::shared_ptr<PartyApi> party) override;
        pplx::task<void> decline(std::shared_ptr<PartyApi> party) override;
        std::string getSenderId() override { return _senderId; }
        std::string getSenderPlatformId() override { return _senderId; }
        std::string getExtraData() override { return {}; }

    private:
        std::string _senderId;
        std::string _sceneId;
        pplx::task_completion_event<bool> _answer;
        pplx::cancellation_token _token;
        pplx::cancellation_token_registration _registration;
    };

    GalewindInvitationProvider(std::shared_ptr<Platform::InvitationMessenger> messenger,
                               std::weak_ptr<Users::UsersApi> users, std::shared_ptr<ILogger> logger);
    // The client-scope factory; registers the "party.invite" handler.
    static std::shared_ptr<GalewindInvitationProvider> create(const DependencyScope& scope);

    std::string getPlatformName() override { return platformName; }
    // A backend party id is resolved by the join itself: throws at once.
    pplx::task<std::string> getPartySceneId(const PartyId& partyId, pplx::cancellation_token token) override;

    // One "party.invite": published as an invitation; the answer goes once it is accepted or declined.
    pplx::task<void> invitationHandler(Users::OperationCtx& context);

private:
    std::weak_ptr<Users::UsersApi> _users;
    std::shared_ptr<ILogger> _logger;
};

}  // namespace Galewind::Party::details
