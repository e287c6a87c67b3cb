// The party interface through which the game and the other plugins use parties: create, join and
// leave, the mirrored state, member requests, invitations and codes, search and matchmaking status,
// with its events and the hooks other components may register in the party scope.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/DependencyScope.h"
#include "foundation/Event.h"
#include "plugins/gamefinder/GameFinderApi.h"
#include "plugins/party/Platform.h"
#include "plugins/party/PartyRecords.h"

namespace Galewind {
class IClient;
class Scene;
}  // namespace Galewind

namespace Galewind::Party {

using JoinMetadata = std::unordered_map<std::string, std::string>;

// Carries a failed join to the party error event: finishJoin fills `message` with the exception's
// text and leaves `code` at 0, so a subscriber has to tell failures apart by the message.
struct PartyError {
    int32_t code = 0;
    std::string message;
};

// leaveParty sets this back to PartyNotSearching as soon as the party is given up, before the
// scene has finished disconnecting.
enum class PartyGameFinderStatus : int32_t {
    PartyNotSearching = 0,
    PartySearching = 1,
};

// The party's handle on one received invitation.
class IPartyInvitationInternal {
public:
    virtual ~IPartyInvitationInternal() = default;
    virtual std::string getSenderId() = 0;
    virtual std::string getSenderPlatformId() = 0;
    virtual std::string getExtraData() = 0;
    virtual pplx::task<void> acceptAndJoinParty(const JoinMetadata& joinMetadata, pplx::cancellation_token token) = 0;
    // Returns nothing to wait on: in InvitationInternal a refusal that fails is logged, and
    // declining an invitation that is no longer valid does nothing.
    virtual void decline() = 0;
    // False once the invitation has been accepted, declined or withdrawn, and also when the party
    // object behind it is gone.
    virtual bool isValid() = 0;
};

// A received invitation as the game sees it.
struct PartyInvitation {
    std::string senderId;
    // Left empty by onInvitationReceived; the platform's own extra data is read through
    // `internal->getExtraData()`.
    std::string extraText;
    // Must be set for the invitation to be accepted: acceptInvitation answers a null pointer with
    // a task failed with "party.invalidInvitation".
    std::shared_ptr<IPartyInvitationInternal> internal;
};

struct JoinPartyFromSystemArgs {
    std::shared_ptr<IClient> client;
    std::shared_ptr<PartyApi> party;
    std::shared_ptr<Users::PlatformUserId> platformUserId;
    PartyId partyId;
    pplx::cancellation_token cancellationToken = pplx::cancellation_token::none();
};

// Callers must expect failures by two routes: a join returns a failed task, while
// sendTrackedInvitation throws before it returns any task when there is no party.
class PartyApi {
public:
    using ct = pplx::cancellation_token;

    virtual ~PartyApi() = default;

    // Fails with "party.alreadyInParty" while any party task is held, a join still running
    // included. The returned task ends after the joined, settings and member events have been
    // raised.
    virtual pplx::task<void> createParty(const PartyCreationRequest& request, const JoinMetadata& joinMetadata,
                                         ct token = ct::none()) = 0;
    // Whether a party is joined is read at the call. If one is, the task succeeds and `request`
    // and `joinMetadata` go unused.
    virtual pplx::task<void> createPartyIfNotJoined(const PartyCreationRequest& request,
                                                    const JoinMetadata& joinMetadata, ct token = ct::none()) = 0;
    virtual pplx::task<void> acceptInvitation(const PartyInvitation& invitation, const JoinMetadata& joinMetadata,
                                              ct token = ct::none()) = 0;
    // The type of `partyId` decides how it is resolved: a connection token is used as it is, a
    // scene id is exchanged for a token, and anything else goes to the platform provider named in
    // the id.
    virtual pplx::task<void> joinParty(const PartyId& partyId, const JoinMetadata& joinMetadata,
                                       ct token = ct::none()) = 0;
    // Here `token` is the connection token of the party scene; the cancellation token is the last
    // parameter.
    virtual pplx::task<void> joinPartyByConnectionToken(const std::string& token, const JoinMetadata& joinMetadata,
                                                        ct cancellation = ct::none()) = 0;
    virtual pplx::task<void> joinPartyBySceneId(const std::string& sceneId, const JoinMetadata& joinMetadata,
                                                ct token = ct::none()) = 0;
    // The code is exchanged for a connection token before the party slot is claimed, so
    // "party.alreadyInParty" can appear only after that exchange has succeeded.
    virtual pplx::task<void> joinPartyByInvitationCode(const std::string& code, const JoinMetadata& joinMetadata,
                                                       ct token = ct::none()) = 0;
    virtual bool isInGameSession() = 0;
    virtual pplx::task<std::string> requestGameSessionReservation(ct token = ct::none()) = 0;
    // Succeeds at once when there is no party. Otherwise the party counts as left from the call
    // on, while the task ends later, with the disconnection or with the failure of a join that was
    // still running.
    virtual pplx::task<void> leaveParty(ct token = ct::none()) = 0;
    virtual bool isInParty() = 0;
    virtual std::shared_ptr<Scene> getPartyScene() = 0;
    virtual std::vector<PartyUserDto> getPartyMembers() = 0;
    virtual PartyUserDto getLocalMember() = 0;
    virtual pplx::task<void> updatePlayerStatus(int32_t status) = 0;
    virtual PartySettings getPartySettings() = 0;
    virtual std::string getPartyLeaderId() = 0;
    virtual pplx::task<void> updatePartySettings(PartySettings settings) = 0;
    virtual pplx::task<void> updatePlayerData(std::string userData) = 0;
    virtual bool isLeader() = 0;
    virtual pplx::task<void> promoteLeader(std::string userId) = 0;
    virtual pplx::task<void> kickPlayer(std::string userId) = 0;
    // The task ends with the request itself and drops its answer, so a refusal also ends it
    // successfully. Cancelling `token` cancels the invitation to that recipient.
    virtual pplx::task<void> sendTrackedInvitation(const std::string& recipient, ct token = ct::none()) = 0;
    // Unlike cancelInvitation, gives a task that ends once the cancelled request has ended.
    virtual pplx::task<void> withdrawInvitation(std::string recipient) = 0;
    virtual pplx::task<std::string> createInvitationCode(ct token = ct::none()) = 0;
    virtual pplx::task<void> cancelInvitationCode(ct token = ct::none()) = 0;
    virtual std::vector<PartyInvitation> getPendingInvitations() = 0;
    // Lists the recipients of tracked invitations, those being cancelled included until their
    // request has ended; empty without a party.
    virtual std::vector<std::string> getSentInvitations() = 0;
    virtual bool canSendInvitations() = 0;
    // The returned task reports only that there is no party; it does not wait for the answer. A
    // refusal arrives through subscribeOnSentInvitationDeclined, and a failed request is logged.
    virtual pplx::task<void> sendInvitation(const std::string& recipient, bool tracked) = 0;
    virtual bool showSystemInvitationUI() = 0;
    virtual void cancelInvitation(const std::string& recipient) = 0;
    virtual pplx::task<std::vector<AdvertisedParty>> getAdvertisedParties(ct token = ct::none()) = 0;
    virtual DependencyScope& dependencyResolver() = 0;

    virtual Subscription subscribeOnSentInvitationsUpdated(std::function<void(std::vector<std::string>)> handler) = 0;
    // The handler's string is the recipient whose request, made through sendInvitation, was
    // answered with false.
    virtual Subscription subscribeOnSentInvitationDeclined(std::function<void(std::string)> handler) = 0;
    virtual Subscription subscribeOnPartySettingsUpdated(std::function<void(PartySettings)> handler) = 0;
    virtual Subscription subscribeOnPartyMemberListUpdated(std::function<void(std::vector<PartyUserDto>)> handler) = 0;
    virtual Subscription subscribeOnPartyMembersUpdated(std::function<void(MembersUpdate)> handler) = 0;
    virtual Subscription subscribeOnJoinedParty(std::function<void()> handler) = 0;
    virtual Subscription subscribeOnLeftParty(std::function<void(MemberDisconnectionReason)> handler) = 0;
    // Builds the platform support providers first, so that each receives invitations; throws
    // "party.clientDestroyed" (and subscribes nothing) once the client is gone.
    virtual Subscription subscribeOnInvitationReceived(std::function<void(PartyInvitation)> handler) = 0;
    // The handler's string is the sender id of the withdrawn invitation, which has already been
    // taken off the pending list.
    virtual Subscription subscribeOnInvitationCanceled(std::function<void(std::string)> handler) = 0;
    virtual Subscription subscribeOnGameFinderStatusUpdated(std::function<void(PartyGameFinderStatus)> handler) = 0;
    virtual Subscription subscribeOnGameFound(std::function<void(GameFinder::GameFoundEvent)> handler) = 0;
    virtual Subscription subscribeOnGameFinderFailure(std::function<void(PartyGameFinderFailure)> handler) = 0;
    // Raised for a cancelled join too, since finishJoin handles a cancellation like any other
    // exception.
    virtual Subscription subscribeOnPartyError(std::function<void(PartyError)> handler) = 0;

    virtual void setJoinPartyFromSystemHandler(
        std::function<pplx::task<bool>(const JoinPartyFromSystemArgs&)> handler) = 0;
    virtual pplx::task<SearchResult> searchParties(const std::string& jsonQuery, uint32_t skip, uint32_t size,
                                                   ct token = ct::none()) = 0;
};

// Hooks another component may register in the party scope; every one has a harmless default.
class IPartyEventHandler {
public:
    virtual ~IPartyEventHandler() = default;
    virtual void onPartySceneCreated(std::shared_ptr<Scene>) {}
    // Called once the scene is connected and its container made, after the platform providers have
    // joined their sessions. The join waits for the returned task, and a failure disconnects the
    // scene and fails the join.
    virtual pplx::task<void> onJoiningParty(std::shared_ptr<PartyApi>, const std::string& /*partySceneId*/,
                                            const JoinMetadata&)
    {
        // A completed task lets the chain of joining hooks move straight on to the next one.
        return pplx::task_from_result();
    }
    virtual pplx::task<void> onLeavingParty(std::shared_ptr<PartyApi>, const std::string& /*partySceneId*/)
    {
        return pplx::task_from_result();
    }
    virtual void onPlayerKickedByLocalMember(std::shared_ptr<PartyApi>, const std::string& /*userId*/) {}
    virtual void onPartyMembersUpdated(const MembersUpdate&) {}
    virtual void onPartySettingsUpdated(std::shared_ptr<PartyApi>, PartySettings) {}
    virtual void onJoinedParty(std::shared_ptr<PartyApi>) {}
    virtual void onLeftParty(std::shared_ptr<PartyApi>, MemberDisconnectionReason) {}
};

}  // namespace Galewind::Party
