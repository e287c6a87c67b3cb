// Join requests from a platform: the game's handler, once set, hears every provider's requests
// on the dispatcher and decides whether the party leaves its current party and joins the asked one.
#include <stdexcept>

#include "foundation/Logger.h"
#include "plugins/party/Party_Impl.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/Scene.h"

namespace Galewind::Party::details {

void Party_Impl::setJoinPartyFromSystemHandler(std::function<pplx::task<bool>(const JoinPartyFromSystemArgs&)> handler)
{
    std::vector<Subscription> released;
    std::lock_guard<std::recursive_mutex> lock(_partyMutex);
    const bool hadHandler = static_cast<bool>(_joinPartyFromSystemHandler);
    if (!handler) {
        _joinPartyFromSystemHandler = nullptr;
        released.swap(_joinRequestSubscriptions);
        return;
    }
    if (!hadHandler) {
        // Kept only once every provider is subscribed: a failure part-way releases what was made
        // and leaves no handler, so that the next set subscribes again.
        const std::weak_ptr<Party_Impl> weakSelf = _self;
        std::vector<Subscription> made;
        for (std::shared_ptr<Platform::IPlatformSupportProvider>& provider : getPlatformSupportProviders()) {
            made.push_back(provider->subscribeOnJoinPartyRequestedByPlatform(
                [weakSelf](const Platform::PlatformInvitationRequestContext& request) {
                    std::shared_ptr<Party_Impl> self = weakSelf.lock();
                    if (!self) {
                        return;
                    }
                    Platform::PlatformInvitationRequestContext copy = request;
                    self->_dispatcher->post([self, copy]() { self->onJoinpartyRequestedByPlatform(copy); });
                }));
        }
        _joinRequestSubscriptions = std::move(made);
    }
    _joinPartyFromSystemHandler = std::move(handler);
}

void Party_Impl::onJoinpartyRequestedByPlatform(const Platform::PlatformInvitationRequestContext& request)
{
    if (!request.error.empty()) {
        _onPartyError(PartyError{0, request.error});
        return;
    }
    const std::string category = "PartyApi::onJoinpartyRequestedByPlatform";
    _logger->log(LogLevel::Trace, category, "Received a platform join party request", request.partyId.toString());
    std::lock_guard<std::recursive_mutex> lock(_partyMutex);
    if (!_joinPartyFromSystemHandler) {
        // Cleared after the request was posted: nobody decides, nothing is joined.
        return;
    }
    std::shared_ptr<Party_Impl> self = shared_from_this();
    JoinPartyFromSystemArgs args;
    args.client = _client.lock();
    args.party = self;
    args.platformUserId = request.platformUserId;
    args.partyId = request.partyId;
    args.cancellationToken = request.cancellationToken;
    pplx::task<bool> decision;
    try {
        decision = _joinPartyFromSystemHandler(args);
    } catch (...) {
        decision = pplx::task_from_exception<bool>(std::current_exception());
    }
    const std::weak_ptr<Party_Impl> weakSelf = self;
    std::shared_ptr<ILogger> logger = _logger;
    decision
        .then([weakSelf, request](bool join) {
            std::shared_ptr<Party_Impl> alive = weakSelf.lock();
            if (!join || !alive) {
                return pplx::task_from_result();
            }
            pplx::task<void> left = pplx::task_from_result();
            std::shared_ptr<PartyContainer> current = alive->getParty();
            if (current && current->scene()->id() != request.partyId.id) {
                left = alive->leaveParty(pplx::cancellation_token::none());
            }
            // The platform user id's base carries no text of its own here: the entry names nobody.
            JoinMetadata metadata;
            metadata["invitedUser"] = "";
            return left.then([weakSelf, request, metadata]() {
                std::shared_ptr<Party_Impl> party = weakSelf.lock();
                if (!party) {
                    throw ObjectDeletedException("PartyApi");
                }
                return party->joinParty(request.partyId, metadata, request.cancellationToken);
            });
        })
        .then([logger, category](pplx::task<void> finished) {
            try {
                finished.get();
            } catch (const std::exception& failure) {
                logger->log(LogLevel::Error, category, "Could not join party", failure);
            }
        });
}

}  // namespace Galewind::Party::details
