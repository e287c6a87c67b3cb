#include "plugins/party/GalewindInvitationProvider.h"

#include <stdexcept>

#include "foundation/DependencyScope.h"
#include "plugins/users/UsersApi.h"

namespace Galewind::Party::details {

GalewindInvitationProvider::GalewindInvitationProvider(std::shared_ptr<Platform::InvitationMessenger> messenger,
                                                       std::weak_ptr<Users::UsersApi> users)
    : IPlatformSupportProvider(std::move(messenger)), _users(std::move(users))
{
}

std::shared_ptr<GalewindInvitationProvider> GalewindInvitationProvider::create(const DependencyScope& scope)
{
    return std::make_shared<GalewindInvitationProvider>(scope.resolve<Platform::InvitationMessenger>(),
                                                        scope.resolve<Users::UsersApi>());
}

pplx::task<std::string> GalewindInvitationProvider::getPartySceneId(const PartyId&, pplx::cancellation_token)
{
    throw std::runtime_error("Unsupported");
}

}  // namespace Galewind::Party::details
