// The one implementation of the party interface. It holds at most one party (the party task, whose
// result is the joined party's container), raises the party events to the game, to the party
// scope's hooks and to the platform support providers, reaches the party-management scene through
// the per-service API base, and relays the events of the party scene's service.
//
// The party lock (recursive) guards the party task, the GameFinder status, the update chains and
// the join-request handler; it is never held while a task is waited for. Relays run on the thread
// on which the party scene's service raises, inside that service's state lock, which is therefore
// always taken before the party lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/DependencyScope.h"
#include "foundation/Event.h"
#include "plugins/party/PartyApi.h"
#include "plugins/party/PartyManagementService.h"
#include "plugins/party/PartyService.h"
#include "scenes/ClientAPI.h"

namespace Galewind {
class IActionDispatcher;
class IClient;
class ILogger;
class Scene;
namespace Users {
class UsersApi;
}
}  // namespace Galewind

namespace Galewind::Party::details {

// One joined party: its scene, the scene's service and the five relays of the service's events.
class PartyContainer {
public:
    PartyContainer(std::shared_ptr<Scene> scene, std::shared_ptr<PartyService> partyService,
                   Subscription leftPartySubscription, Subscription membersSubscription,
                   Subscription settingsSubscription, Subscription invitationsSubscription,
                   Subscription gameFinderFailureSubscription);
    ~PartyContainer();
    PartyContainer(const PartyContainer&) = delete;
    PartyContainer& operator=(const PartyContainer&) = delete;

    // Each reads the mirror under the service's state lock.
    std::vector<PartyUserDto> getMembers() const;
    PartySettings getSettings() const;
    std::string leaderId() const;
    // The mirror's leader is the signed-in user.
    bool isLeader() const;

    const std::shared_ptr<Scene>& scene() const { return _scene; }
    const std::shared_ptr<PartyService>& partyService() const { return _partyService; }

private:
    std::shared_ptr<Scene> _scene;
    std::shared_ptr<PartyService> _partyService;
    Subscription _leftPartySubscription;
    Subscription _membersSubscription;
    Subscription _settingsSubscription;
    Subscription _invitationsSubscription;
    Subscription _gameFinderFailureSubscription;
};

using PartyTask = pplx::task<std::shared_ptr<PartyContainer>>;

class Party_Impl : public PartyApi, public ClientAPI<Party_Impl, PartyManagementService> {
public:
    static constexpr const char* managementServiceType = "galewind.plugins.partyManagement";

    // The client-scope factory: builds the object from the client's scope and initialises it.
    static std::shared_ptr<Party_Impl> create(const DependencyScope& clientScope);

    Party_Impl(std::weak_ptr<IClient> client, std::shared_ptr<GameFinder::GameFinderApi> gameFinder,
               std::shared_ptr<IActionDispatcher> dispatcher, std::shared_ptr<ILogger> logger,
               std::weak_ptr<Users::UsersApi> users, DependencyScope partyScope);
    ~Party_Impl() override;

    // Subscriptions to the GameFinder and to the invitation messenger; the object must be owned by
    // a shared pointer.
    void initialize();

    // PartyApi
    pplx::task<void> createParty(const PartyCreationRequest& request, const JoinMetadata& joinMetadata,
                                 ct token) override;
    pplx::task<void> createPartyIfNotJoined(const PartyCreationRequest& request, const JoinMetadata& joinMetadata,
                                            ct token) override;
    pplx::task<void> acceptInvitation(const PartyInvitation& invitation, const JoinMetadata& joinMetadata,
                                      ct token) override;
    pplx::task<void> joinParty(const PartyId& partyId, const JoinMetadata& joinMetadata, ct token) override;
    pplx::task<void> joinPartyByConnectionToken(const std::string& token, const JoinMetadata& joinMetadata,
                                                ct cancellation) override;
    pplx::task<void> joinPartyBySceneId(const std::string& sceneId, const JoinMetadata& joinMetadata,
                                        ct token) override;
    pplx::task<void> joinPartyByInvitationCode(const std::string& code, const JoinMetadata& joinMetadata,
                                               ct token) override;
    bool isInGameSession() override;
    pplx::task<std::string> requestGameSessionReservation(ct token) override;
    pplx::task<void> leaveParty(ct token) override;
    bool isInParty() override;
    std::shared_ptr<Scene> getPartyScene() override;
    std::vector<PartyUserDto> getPartyMembers() override;
    PartyUserDto getLocalMember() override;
    pplx::task<void> updatePlayerStatus(int32_t status) override;
    PartySettings getPartySettings() override;
    std::string getPartyLeaderId() override;
    pplx::task<void> updatePartySettings(PartySettings settings) override;
    pplx::task<void> updatePlayerData(std::string userData) override;
    bool isLeader() override;
    pplx::task<void> promoteLeader(std::string userId) override;
    pplx::task<void> kickPlayer(std::string userId) override;
    pplx::task<void> sendTrackedInvitation(const std::string& recipient, ct token) override;
    pplx::task<void> withdrawInvitation(std::string recipient) override;
    pplx::task<std::string> createInvitationCode(ct token) override;
    pplx::task<void> cancelInvitationCode(ct token) override;
    std::vector<PartyInvitation> getPendingInvitations() override;
    std::vector<std::string> getSentInvitations() override;
    bool canSendInvitations() override;
    pplx::task<void> sendInvitation(const std::string& recipient, bool tracked) override;
    bool showSystemInvitationUI() override;
    void cancelInvitation(const std::string& recipient) override;
    pplx::task<std::vector<AdvertisedParty>> getAdvertisedParties(ct token) override;
    DependencyScope& dependencyResolver() override;
    Subscription subscribeOnSentInvitationsUpdated(std::function<void(std::vector<std::string>)> handler) override;
    Subscription subscribeOnSentInvitationDeclined(std::function<void(std::string)> handler) override;
    Subscription subscribeOnPartySettingsUpdated(std::function<void(PartySettings)> handler) override;
    Subscription subscribeOnPartyMemberListUpdated(std::function<void(std::vector<PartyUserDto>)> handler) override;
    Subscription subscribeOnPartyMembersUpdated(std::function<void(MembersUpdate)> handler) override;
    Subscription subscribeOnJoinedParty(std::function<void()> handler) override;
    Subscription subscribeOnLeftParty(std::function<void(MemberDisconnectionReason)> handler) override;
    Subscription subscribeOnInvitationReceived(std::function<void(PartyInvitation)> handler) override;
    Subscription subscribeOnInvitationCanceled(std::function<void(std::string)> handler) override;
    Subscription subscribeOnGameFinderStatusUpdated(std::function<void(PartyGameFinderStatus)> handler) override;
    Subscription subscribeOnGameFound(std::function<void(GameFinder::GameFoundEvent)> handler) override;
    Subscription subscribeOnGameFinderFailure(std::function<void(PartyGameFinderFailure)> handler) override;
    Subscription subscribeOnPartyError(std::function<void(PartyError)> handler) override;
    void setJoinPartyFromSystemHandler(std::function<pplx::task<bool>(const JoinPartyFromSystemArgs&)> handler) override;
    pplx::task<SearchResult> searchParties(const std::string& jsonQuery, uint32_t skip, uint32_t size,
                                           ct token) override;

    // Internals that the party's flows use.
    // The joined party; empty while there is none or its join still runs; a failed join rethrows.
    std::shared_ptr<PartyContainer> getParty();
    void setPartyTask(std::shared_ptr<PartyTask> task);
    void setGameFinderStatus(PartyGameFinderStatus status);
    // "party.clientDestroyed" once the client is gone; built anew by every call.
    std::vector<std::shared_ptr<Platform::IPlatformSupportProvider>> getPlatformSupportProviders();
    std::vector<std::shared_ptr<IPartyEventHandler>> getEventHandlers();
    void raiseJoinedParty();
    void raisePartyMembersUpdated(MembersUpdate update);
    void raisePartySettingsUpdated(PartySettings settings);
    void raiseLeftParty(MemberDisconnectionReason reason);
    pplx::task<std::shared_ptr<PartyManagementService>> getPartyManagementService(ct token);
    pplx::task<std::string> getConnectionTokenFromInvitationCode(const std::string& code, ct token);
    // Subscribes the five relays of the scene's service, then yields the container once the first
    // full state was applied (cancelled when the token fires first).
    PartyTask createPartyContainer(std::shared_ptr<Scene> scene, ct token);
    pplx::task<void> runLeavingPartyEventHandlers(const std::string& sceneId);
    // The retried join behind the leave task; its failure passes on and leaves nothing.
    PartyTask joinPartyInternal(const PartyId& partyId, const JoinMetadata& joinMetadata, ct token);
    pplx::task<std::string> resolvePartyConnectionToken(const PartyId& partyId, ct token);
    // The scene id of a platform's party id, from the provider of that platform.
    pplx::task<std::string> platformPartySceneId(const PartyId& partyId, ct token);
    PartyTask connectToPartyScene(const std::string& token, const JoinMetadata& joinMetadata, ct cancellation);
    // The providers' and the hooks' joining steps; a failure disconnects the scene.
    PartyTask runJoiningPartyEventHandlers(std::shared_ptr<PartyContainer> container, const JoinMetadata& joinMetadata);
    // The scene initializer of a join: the providers' and then the hooks' scene-created calls.
    void initializePartyScene(std::shared_ptr<Scene> scene);

    // The dispatcher's task options, for the failed tasks whose continuations run there.
    pplx::task_options dispatcherOptions() const;

private:
    // The end of a create or join: the events of the joined party, or the party error.
    static pplx::task<void> finishJoin(std::weak_ptr<Party_Impl> weakSelf, std::shared_ptr<PartyTask> partyTask);
    // Stores and answers a create's or join's party task; "party.alreadyInParty" while one exists.
    pplx::task<void> startPartyTask(std::function<PartyTask()> start);
    // Sets the leave signal and installs the next one; under the party lock.
    void completeLeaveSignal();
    // The party-left sequence of a closed party scene.
    void onPartyLeft(const std::string& sceneId, MemberDisconnectionReason reason);
    void appendPlatformStep(pplx::task<void>& chain, std::shared_ptr<Platform::IPlatformSupportProvider> provider,
                            std::function<pplx::task<void>(Platform::IPlatformSupportProvider&)> step,
                            const std::string& category, const std::string& message);
    std::shared_ptr<PartyContainer> requireParty();

    std::weak_ptr<Party_Impl> _self;
    Event<PartySettings> _onPartySettingsUpdated;
    Event<std::vector<PartyUserDto>> _onPartyMemberListUpdated;
    Event<MembersUpdate> _onPartyMembersUpdated;
    Event<> _onJoinedParty;
    Event<MemberDisconnectionReason> _onLeftParty;
    Event<PartyInvitation> _onInvitationReceived;
    Event<std::string> _onInvitationCanceled;
    Event<std::vector<std::string>> _onSentInvitationsUpdated;
    Event<std::string> _onSentInvitationDeclined;
    Event<PartyGameFinderStatus> _onGameFinderStatusUpdated;
    Event<GameFinder::GameFoundEvent> _onGameFound;
    Event<PartyGameFinderFailure> _onGameFinderFailure;
    Event<PartyError> _onPartyError;
    std::shared_ptr<ILogger> _logger;
    std::recursive_mutex _partyMutex;
    std::shared_ptr<PartyTask> _partyTask;
    std::recursive_mutex _invitationsMutex;
    std::shared_ptr<IActionDispatcher> _dispatcher;
    std::shared_ptr<GameFinder::GameFinderApi> _gameFinder;
    DependencyScope _partyScope;
    std::vector<Subscription> _subscriptions;
    pplx::task<void> _leaveTask = pplx::task_from_result();
    std::vector<PartyInvitation> _receivedInvitations;
    PartyGameFinderStatus _gameFinderStatus = PartyGameFinderStatus::PartyNotSearching;
    pplx::task_completion_event<void> _leaveSignal;
    // Counts the leave signals set, so that a late completion never sets the next leave's.
    uint64_t _leaveSignalGeneration = 0;
    // A leave that took a party task still running: its task and the signal generation it waits on.
    std::shared_ptr<PartyTask> _leaveTookTask;
    uint64_t _leaveTookGeneration = 0;
    pplx::task<void> _settingsUpdateChain = pplx::task_from_result();
    pplx::task<void> _membersUpdateChain = pplx::task_from_result();
    std::function<pplx::task<bool>(const JoinPartyFromSystemArgs&)> _joinPartyFromSystemHandler;
    std::weak_ptr<IClient> _client;
    std::vector<Subscription> _joinRequestSubscriptions;
};

}  // namespace Galewind::Party::details
