// A member's four requests to the party scene: settings, its own user data, a new leader and a
// kick. Each changes the mirror and raises its event first, then sends the request; a failed
// request re-synchronises the whole state and reaches the caller.
#include <stdexcept>
#include <tuple>

#include "foundation/Logger.h"
#include "plugins/party/PartyService.h"
#include "plugins/party/Party_Impl.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/RpcService.h"

namespace Galewind::Party::details {

namespace {

// The optional is dereferenced without a check, so the text must be one parseRevision accepts. The
// static keeps the result after the first call.
int32_t invitationRestrictionRevision()
{
    static const int32_t revision = *parseRevision("2019-11-22.1");
    return revision;
}

int32_t joinabilityRestrictionRevision()
{
    static const int32_t revision = *parseRevision("2019-12-13.1");
    return revision;
}

const std::string settingsCategory = "PartyService::updatePartySettings";

}  // namespace

// Returns a copy taken under the lock, so the caller's string stays valid when the leader changes
// afterwards.
std::string PartyService::getLeaderId() const
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    return _state.leaderId;
}

bool PartyService::localIsLeader() const
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    return _state.leaderId == localUserId;
}

// Applies the settings locally, then sends them in the form the server's revision understands. The
// lock is held from the version increment to the sending of the request, so concurrent calls
// cannot take the same version number or interleave their changes.
pplx::task<void> PartyService::updatePartySettings(PartySettings settings)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    // Only a warning; the flag stays in the mirror as requested.
    if (!settings.isJoinable && _serverRevision < joinabilityRestrictionRevision()) {
        _logger->log(LogLevel::Warn, settingsCategory,
                     "The server does not support joinability restriction ; 'isJoinable' will have no effect. Please "
                     "update your server-side Party plugin.",
                     "");
    }
    PartySettingsDto dto = settings.toDto();
    // Anticipates the version the change will produce: a mirror at 4 moves to 5, and a player
    // status reported from now on carries 5. The resynchronisation after a failed request is what
    // corrects a wrong guess.
    dto.settingsVersion = _state.settings.settingsVersion + 1;
    _state.settings = dto;
    // Has to follow the assignment above, because it reads the finder name from _state. It
    // precedes the event so that a subscriber reporting status 1 waits for the new finder's
    // connection and not the old one's.
    syncGameFinderConnection();
    settingsUpdatedEvent(PartySettings(_state.settings));
    std::shared_ptr<PartyService> self = shared_from_this();
    pplx::task<void> request;
    // Setting onlyLeaderCanInvite on a server older than this revision selects the two-field
    // request, which carries neither the flags nor the indexed data. Otherwise all five fields go,
    // and their order in the tuple is part of the exchange with the server.
    if (settings.onlyLeaderCanInvite && _serverRevision < invitationRestrictionRevision()) {
        _logger->log(LogLevel::Warn, settingsCategory,
                     "The server does not support invitation restriction ; 'onlyLeaderCanInvite' will have no effect, "
                     "and every party member will be able to send invitations. Please update your server-side Party "
                     "plugin.",
                     "");
        request = _rpc->rpc<void>("party.updatepartysettings", pplx::cancellation_token::none(),
                                  std::make_tuple(settings.gameFinderName, settings.customData));
    } else {
        request = _rpc->rpc<void>("party.updatepartysettings", pplx::cancellation_token::none(),
                                  std::make_tuple(settings.gameFinderName, settings.customData,
                                                  settings.onlyLeaderCanInvite, settings.isJoinable,
                                                  settings.indexedData));
    }
    return resyncOnFailure(request);
}

// No leadership is needed, as the update always names the local user. The request carries only the
// data, without a user id.
pplx::task<void> PartyService::updatePlayerData(std::string data)
{
    MemberDataUpdate update;
    update.userId = localUserId;
    update.userData = data;
    applyUserData(update);
    return resyncOnFailure(_rpc->rpc<void>("party.updatepartyuserdata", pplx::cancellation_token::none(), data));
}

// Leadership is checked against the mirror, so a refusal costs no round trip. The check must come
// before applyLeaderChanged, which replaces the leader it compares with.
pplx::task<void> PartyService::promoteLeader(std::string userId)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    if (_state.leaderId != localUserId) {
        // The failed task is placed on the dispatcher, so continuations added without options run
        // there, and neither the mirror nor the server is touched.
        return pplx::task_from_exception<void>(std::runtime_error("unauthorized"),
                                               pplx::task_options(pplx::scheduler_ptr(_dispatcher)));
    }
    applyLeaderChanged(userId);
    return resyncOnFailure(_rpc->rpc<void>("party.promoteleader", pplx::cancellation_token::none(), userId));
}

// Removes the member from the mirror before the server has confirmed. If the request fails, the
// resynchronisation restores the real member list, and the caller receives the error.
pplx::task<void> PartyService::kickPlayer(std::string userId)
{
    std::lock_guard<std::recursive_mutex> lock(_stateMutex);
    if (_state.leaderId != localUserId) {
        return pplx::task_from_exception<void>(std::runtime_error("unauthorized"),
                                               pplx::task_options(pplx::scheduler_ptr(_dispatcher)));
    }
    MemberDisconnection disconnection;
    disconnection.userId = userId;
    disconnection.reason = 1;
    applyMemberDisconnected(disconnection);
    return resyncOnFailure(_rpc->rpc<void>("party.kickplayer", pplx::cancellation_token::none(), userId));
}

// The party interface's side

pplx::task<void> Party_Impl::updatePartySettings(PartySettings settings)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        return pplx::task_from_exception<void>(std::runtime_error("party.notInParty"), dispatcherOptions());
    }
    // Empty custom data is replaced by an empty JSON object, so both the mirror and the server
    // receive "{}".
    if (settings.customData.empty()) {
        settings.customData = "{}";
    }
    return party->partyService()->updatePartySettings(std::move(settings));
}

pplx::task<void> Party_Impl::updatePlayerData(std::string userData)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        return pplx::task_from_exception<void>(std::runtime_error("party.notInParty"), dispatcherOptions());
    }
    return party->partyService()->updatePlayerData(std::move(userData));
}

pplx::task<void> Party_Impl::promoteLeader(std::string userId)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        return pplx::task_from_exception<void>(std::runtime_error("party.notInParty"), dispatcherOptions());
    }
    return party->partyService()->promoteLeader(std::move(userId));
}

// Works in three stages: the party service kicks the player, each platform provider removes them
// from its session, then the event handlers are told. The later stages take no task argument, so a
// kick the service refuses, such as one by a member who is not leader, skips both and reaches the
// caller.
pplx::task<void> Party_Impl::kickPlayer(std::string userId)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        return pplx::task_from_exception<void>(std::runtime_error("party.notInParty"), dispatcherOptions());
    }
    // The continuations hold the object weakly, so a pending kick does not prolong its life. If it
    // is gone by then, the remaining stages do nothing and the task still completes.
    const std::weak_ptr<Party_Impl> weakSelf = shared_from_this();
    const pplx::task_options onDispatcher = dispatcherOptions();
    return party->partyService()
        ->kickPlayer(userId)
        .then([weakSelf, userId, onDispatcher]() {
            std::shared_ptr<Party_Impl> self = weakSelf.lock();
            pplx::task<void> chain = pplx::task_from_result();
            if (!self) {
                return chain;
            }
            std::shared_ptr<ILogger> logger = self->_logger;
            for (std::shared_ptr<Platform::IPlatformSupportProvider>& provider : self->getPlatformSupportProviders()) {
                // Providers are chained one after another. With two, A's kick and its error
                // handling finish before B's kick starts, and the event handlers wait for both.
                chain = chain.then([provider, userId]() { return provider->kickPlayerFromSession(userId); }, onDispatcher)
                            .then([provider, userId, logger](pplx::task<void> kicked) {
                                try {
                                    // Catching here keeps a platform's failure to a log entry: the
                                    // next provider still gets its turn, and the kick as a whole
                                    // still succeeds.
                                    kicked.get();
                                } catch (const std::exception& failure) {
                                    logger->log(LogLevel::Error, "PartyApi::kickPlayer",
                                                "An error occurred while kicking player " + userId +
                                                    " from session on platform " + provider->getPlatformName(),
                                                failure);
                                }
                            }, onDispatcher);
            }
            return chain;
        })
        .then([weakSelf, userId]() {
            std::shared_ptr<Party_Impl> self = weakSelf.lock();
            if (!self) {
                return;
            }
            for (const std::shared_ptr<IPartyEventHandler>& handler : self->getEventHandlers()) {
                // Each handler has its own try block, so one that throws neither stops the
                // handlers after it nor fails the returned task.
                try {
                    handler->onPlayerKickedByLocalMember(self, userId);
                } catch (const std::exception& failure) {
                    self->_logger->log(LogLevel::Error, "Party_Impl::kickPlayer",
                                       "An exception was thrown by an onPlayerKickedByLocalMember event handler",
                                       failure);
                }
            }
        }, onDispatcher);
}

}  // namespace Galewind::Party::details
