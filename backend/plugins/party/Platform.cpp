/*
 * Supplies neutral results for the platform provider calls: session steps finish at once, queries
 * come back empty, and the scene id lookup alone fails.
 */
#include "plugins/party/Platform.h"

#include <stdexcept>

namespace Galewind::Party::Platform {

pplx::task<std::string> IPlatformSupportProvider::getPartySceneId(const PartyId&, pplx::cancellation_token)
{
    // The error travels inside the task instead of being thrown by the call, so it surfaces where
    // the task is waited for or continued.
    return pplx::task_from_exception<std::string>(std::runtime_error("Unsupported"));
}

// Already completed, so a step chained after it is not held up.
pplx::task<void> IPlatformSupportProvider::joinSessionForParty(const std::string&) { return pplx::task_from_result(); }

pplx::task<void> IPlatformSupportProvider::leaveSessionForParty(const std::string&) { return pplx::task_from_result(); }

void IPlatformSupportProvider::onPartySceneCreated(std::shared_ptr<Scene>) {}

pplx::task<void> IPlatformSupportProvider::kickPlayerFromSession(const std::string&) { return pplx::task_from_result(); }

pplx::task<void> IPlatformSupportProvider::updateSessionSettings(const PartySettings&) { return pplx::task_from_result(); }

pplx::task<void> IPlatformSupportProvider::updateSessionMembers(const MembersUpdate&) { return pplx::task_from_result(); }

pplx::task<std::vector<AdvertisedParty>> IPlatformSupportProvider::getAdvertisedParties(pplx::cancellation_token)
{
    // An empty list counts as success, unlike the failing scene id lookup.
    return pplx::task_from_result(std::vector<AdvertisedParty>());
}

Subscription IPlatformSupportProvider::subscribeOnJoinPartyRequestedByPlatform(
    std::function<void(const PlatformInvitationRequestContext&)>)
{
    // The handler is dropped, not stored, so no join request reaches it from here.
    return {};
}

bool IPlatformSupportProvider::showPlatformInvitationUI(std::shared_ptr<PartyApi>) { return false; }

}  // namespace Galewind::Party::Platform
