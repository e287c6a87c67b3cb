// The backend's own platform support provider: invitations sent and received through the backend
// ("party.invite" operations of the sign-in service).
#pragma once

#include <memory>
#include <string>

#include "plugins/party/Platform.h"

namespace Galewind {
class DependencyScope;
namespace Users {
class UsersApi;
}
}  // namespace Galewind

namespace Galewind::Party::details {

class GalewindInvitationProvider : public Platform::IPlatformSupportProvider,
                                   public std::enable_shared_from_this<GalewindInvitationProvider> {
public:
    static constexpr const char* platformName = "galewind";

    GalewindInvitationProvider(std::shared_ptr<Platform::InvitationMessenger> messenger,
                               std::weak_ptr<Users::UsersApi> users);
    // The client-scope factory.
    static std::shared_ptr<GalewindInvitationProvider> create(const DependencyScope& scope);

    std::string getPlatformName() override { return platformName; }
    // A backend party id is resolved by the join itself: throws at once.
    pplx::task<std::string> getPartySceneId(const PartyId& partyId, pplx::cancellation_token token) override;

private:
    std::weak_ptr<Users::UsersApi> _users;
};

}  // namespace Galewind::Party::details
