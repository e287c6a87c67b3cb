/*
 * Holds the client's current party as a task that yields a container of scene, service and event
 * relays, and answers the synchronous queries from the service's mirror. createPartyContainer
 * wires the service's events to relays that pass changes on to subscribers, then event handlers,
 * then platform providers. Leaving runs the other way: providers and handlers finish their leaving
 * steps before the party task is dropped and the left event is raised. Relays arrive with the
 * service's state lock held and take the party lock after it, so setPartyTask and
 * setGameFinderStatus release the party lock before they let go of a party or raise.
 */
#include "plugins/party/Party_Impl.h"

#include <stdexcept>

#include "client/IClient.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "plugins/party/GalewindInvitationProvider.h"
#include "plugins/users/UsersApi.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Party::details {

namespace {

// One text for both ways of refusing: requireParty and getLocalMember throw it, while the
// invitation code methods return a failed task that carries it.
const std::string notInParty = "party.notInParty";

// Used for continuations that need not run on the action dispatcher: logging a finished step and
// handing over the container.
pplx::task_options onPool() { return pplx::task_options(pplx::get_ambient_scheduler()); }

// Operations whose flows come with the joins, member requests, invitations and matchmaking.
[[noreturn]] void notBuilt(const char* operation)
{
    // Thrown at the call itself, also by the methods that return a task, so a continuation on the
    // result is never reached.
    throw std::logic_error(std::string(operation) + " is not available in this build");
}

}  // namespace

// PartyContainer

PartyContainer::PartyContainer(std::shared_ptr<Scene> scene, std::shared_ptr<PartyService> partyService,
                               Subscription leftPartySubscription, Subscription membersSubscription,
                               Subscription settingsSubscription, Subscription invitationsSubscription,
                               Subscription gameFinderFailureSubscription)
    : _scene(std::move(scene)),
      _partyService(std::move(partyService)),
      _leftPartySubscription(std::move(leftPartySubscription)),
      _membersSubscription(std::move(membersSubscription)),
      _settingsSubscription(std::move(settingsSubscription)),
      _invitationsSubscription(std::move(invitationsSubscription)),
      _gameFinderFailureSubscription(std::move(gameFinderFailureSubscription))
{
}

// Members are destroyed only after this body, in reverse order of their declaration. Resetting the
// subscriptions here puts them ahead of the service and the scene whatever order the class
// declares them in.
PartyContainer::~PartyContainer()
{
    // The relays go first, then the service and the scene.
    _leftPartySubscription.reset();
    _membersSubscription.reset();
    _settingsSubscription.reset();
    _invitationsSubscription.reset();
    _gameFinderFailureSubscription.reset();
}

std::vector<PartyUserDto> PartyContainer::getMembers() const
{
    std::lock_guard<std::recursive_mutex> lock(_partyService->stateMutex());
    // The returned copy is made before the lock is released, so the caller can walk the list while
    // further updates change the mirror.
    return _partyService->state().members;
}

PartySettings PartyContainer::getSettings() const
{
    std::lock_guard<std::recursive_mutex> lock(_partyService->stateMutex());
    // The conversion from the mirror's settings also runs under the lock, so the result never
    // mixes two updates.
    return PartySettings(_partyService->state().settings);
}

std::string PartyContainer::leaderId() const
{
    std::lock_guard<std::recursive_mutex> lock(_partyService->stateMutex());
    return _partyService->state().leaderId;
}

bool PartyContainer::isLeader() const
{
    // The user id is fetched before this method takes the state lock, which then covers only the
    // comparison with the mirror's leader.
    std::shared_ptr<Users::UsersApi> users = _scene->dependencyResolver().resolve<Users::UsersApi>();
    const std::string localId = users->userId();
    std::lock_guard<std::recursive_mutex> lock(_partyService->stateMutex());
    return _partyService->state().leaderId == localId;
}

// Party_Impl: construction

std::shared_ptr<Party_Impl> Party_Impl::create(const DependencyScope& clientScope)
{
    std::shared_ptr<IClient> client = clientScope.resolve<IClient>();
    std::shared_ptr<GameFinder::GameFinderApi> gameFinder;
    try {
        gameFinder = clientScope.resolve<GameFinder::GameFinderApi>();
    } catch (const DependencyResolutionException&) {
        // A client without the GameFinder plugin: the party does not matchmake.
    }
    std::shared_ptr<IActionDispatcher> dispatcher = clientScope.resolve<IActionDispatcher>();
    std::shared_ptr<ILogger> logger = clientScope.resolve<ILogger>();
    std::shared_ptr<Users::UsersApi> users = clientScope.resolve<Users::UsersApi>();
    auto party = std::make_shared<Party_Impl>(client, gameFinder, dispatcher, logger, users,
                                              clientScope.beginLifetimeScope("party", {}));
    // A separate step after make_shared, because initialize calls shared_from_this, which throws
    // until a shared_ptr owns the object.
    party->initialize();
    return party;
}

// The client and the users API come in as weak pointers, so the party does not keep them alive.
// Each use has to lock them and deal with their absence, as getPlatformSupportProviders and
// getLocalMember do.
Party_Impl::Party_Impl(std::weak_ptr<IClient> client, std::shared_ptr<GameFinder::GameFinderApi> gameFinder,
                       std::shared_ptr<IActionDispatcher> dispatcher, std::shared_ptr<ILogger> logger,
                       std::weak_ptr<Users::UsersApi> users, DependencyScope partyScope)
    : ClientAPI(std::move(users), managementServiceType, ""),
      _logger(std::move(logger)),
      _dispatcher(std::move(dispatcher)),
      _gameFinder(std::move(gameFinder)),
      _partyScope(std::move(partyScope)),
      _client(std::move(client))
{
}

Party_Impl::~Party_Impl() = default;

void Party_Impl::initialize()
{
    // onPartyLeft and runLeavingPartyEventHandlers take their weak pointers from this field, so it
    // has to be set before a scene can report leaving.
    _self = shared_from_this();
    std::shared_ptr<Platform::InvitationMessenger> messenger = _partyScope.resolve<Platform::InvitationMessenger>();
    // The handlers of the GameFinder's events and of received invitations come with the party's
    // matchmaking and invitation flows; until then a received invitation is not listed.
    _subscriptions.push_back(messenger->invitationReceived.subscribe([](std::shared_ptr<Platform::IPlatformInvitation>) {}));
}

pplx::task_options Party_Impl::dispatcherOptions() const
{
    // The scheduler_ptr is built from the shared dispatcher and shares its ownership, so a
    // continuation scheduled with these options still has its scheduler if the party goes first.
    return pplx::task_options(pplx::scheduler_ptr(_dispatcher));
}

// The party task

std::shared_ptr<PartyContainer> Party_Impl::getParty()
{
    std::lock_guard<std::recursive_mutex> lock(_partyMutex);
    // A join still running counts as no party, and testing is_done first means get() never waits
    // while the lock is held. A task that ended in failure or cancellation is done as well, and
    // get() then throws that outcome to the caller.
    if (_partyTask && _partyTask->is_done()) {
        return _partyTask->get();
    }
    return nullptr;
}

void Party_Impl::setPartyTask(std::shared_ptr<PartyTask> task)
{
    // The party it replaces goes after the lock: its scene's service takes its state lock as it
    // goes, which the relays hold before they take this one.
    std::shared_ptr<PartyTask> released;
    // Locals are destroyed in reverse order, so the lock, declared after `released`, is given up
    // first and the old task is destroyed afterwards. Swapping the two declarations would destroy
    // the old party under the lock.
    std::lock_guard<std::recursive_mutex> lock(_partyMutex);
    released = std::exchange(_partyTask, std::move(task));
}

// Turns a missing party into an exception for the getters that have no value to return without
// one. The returned pointer keeps the container alive for the whole call chained to it, even if
// the party is replaced on another thread meanwhile.
std::shared_ptr<PartyContainer> Party_Impl::requireParty()
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        throw std::runtime_error(notInParty);
    }
    return party;
}

bool Party_Impl::isInParty() { return getParty() != nullptr; }

std::shared_ptr<Scene> Party_Impl::getPartyScene()
{
    std::shared_ptr<PartyContainer> party = getParty();
    return party ? party->scene() : nullptr;
}

std::vector<PartyUserDto> Party_Impl::getPartyMembers() { return requireParty()->getMembers(); }

PartyUserDto Party_Impl::getLocalMember()
{
    std::shared_ptr<PartyContainer> party = requireParty();
    std::shared_ptr<Users::UsersApi> users = usersApi.lock();
    if (!users) {
        throw ObjectDeletedException("UsersApi");
    }
    const std::string localId = users->userId();
    // Searches a copy of the members, so the state lock is not held during the loop.
    for (PartyUserDto& member : party->getMembers()) {
        if (member.userId == localId) {
            return member;
        }
    }
    // A party whose list does not hold the local user gives the same error as having no party, so
    // callers handle one case.
    throw std::runtime_error(notInParty);
}

PartySettings Party_Impl::getPartySettings() { return requireParty()->getSettings(); }

std::string Party_Impl::getPartyLeaderId() { return requireParty()->leaderId(); }

bool Party_Impl::isLeader() { return requireParty()->isLeader(); }

bool Party_Impl::isInGameSession()
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        return false;
    }
    const PartySettings settings = party->getSettings();
    // A missing key means no session, just like any other value: without the entry the result is
    // false, and only the exact text "gamesession" gives true.
    const auto status = settings.serverData.find("galewind.partyStatus");
    return status != settings.serverData.end() && status->second == "gamesession";
}

bool Party_Impl::canSendInvitations()
{
    std::shared_ptr<PartyContainer> party = getParty();
    // Without a party the answer is false rather than an exception. A leader may always invite,
    // and the setting is read only for the others: a member who does not lead gets false when
    // onlyLeaderCanInvite is set and true when it is not.
    return party && (party->isLeader() || !party->getSettings().onlyLeaderCanInvite);
}

DependencyScope& Party_Impl::dependencyResolver() { return _partyScope; }

void Party_Impl::setGameFinderStatus(PartyGameFinderStatus status)
{
    {
        std::lock_guard<std::recursive_mutex> lock(_partyMutex);
        // Setting the current status again raises nothing, so subscribers hear of changes only.
        if (status == _gameFinderStatus) {
            return;
        }
        _gameFinderStatus = status;
    }
    // Raised after the lock: a subscriber may read the party, whose state lock the relays hold
    // before they take the party lock.
    _onGameFinderStatusUpdated(status);
}

// Providers and hooks

std::vector<std::shared_ptr<Platform::IPlatformSupportProvider>> Party_Impl::getPlatformSupportProviders()
{
    // The providers come from the client's scope, not the party's, so they cannot be reached once
    // the client is gone. runLeavingPartyEventHandlers catches this exception so that leaving
    // still goes on; the other callers let it through.
    std::shared_ptr<IClient> client = _client.lock();
    if (!client) {
        throw std::runtime_error("party.clientDestroyed");
    }
    return client->dependencyResolver().resolveAll<Platform::IPlatformSupportProvider>();
}

// Handlers that cannot be resolved count as none, so the methods that raise events go on with
// their remaining work instead of failing.
std::vector<std::shared_ptr<IPartyEventHandler>> Party_Impl::getEventHandlers()
{
    try {
        return _partyScope.resolveAll<IPartyEventHandler>();
    } catch (...) {
        return {};
    }
}

// Adds one provider's step to the end of `chain` and replaces `chain` with the new tail, so the
// caller must guard a chain that is shared. The step's continuation takes the previous task rather
// than its value, so it runs however that one ended. With providers A and B, B starts once A's
// task has finished, even if A failed.
void Party_Impl::appendPlatformStep(pplx::task<void>& chain,
                                    std::shared_ptr<Platform::IPlatformSupportProvider> provider,
                                    std::function<pplx::task<void>(Platform::IPlatformSupportProvider&)> step,
                                    const std::string& category, const std::string& message)
{
    std::shared_ptr<ILogger> logger = _logger;
    chain = chain.then([provider, step](pplx::task<void>) { return step(*provider); }, dispatcherOptions())
                .then(
                    [provider, logger, category, message](pplx::task<void> finished) {
                        // get() rethrows what the step threw, whether at the call or later in its
                        // task. Catching it here lets the chain end normally, with the failure
                        // logged under the platform's name.
                        try {
                            finished.get();
                        } catch (const std::exception& failure) {
                            logger->log(LogLevel::Error, category, message + provider->getPlatformName(), failure);
                        }
                    },
                    onPool());
}

void Party_Impl::raiseJoinedParty()
{
    _onJoinedParty();
    for (const std::shared_ptr<IPartyEventHandler>& handler : getEventHandlers()) {
        // Each handler has its own try block, so one that throws is logged and the next is still
        // called.
        try {
            handler->onJoinedParty(shared_from_this());
        } catch (const std::exception& failure) {
            _logger->log(LogLevel::Error, "Party_Impl::raiseJoinedParty",
                         "An exception was thrown by an onJoinedParty handler", failure);
        }
    }
}

void Party_Impl::raisePartyMembersUpdated(MembersUpdate update)
{
    // Read once for the list event and before anything is raised; it throws if the party is no
    // longer there, and then neither event goes out. The list event carries all members, the
    // second event only the change.
    const std::vector<PartyUserDto> members = getPartyMembers();
    _onPartyMemberListUpdated(members);
    _onPartyMembersUpdated(update);
    const std::string category = "Party_Impl::raisePartyMembersUpdated";
    for (const std::shared_ptr<IPartyEventHandler>& handler : getEventHandlers()) {
        try {
            handler->onPartyMembersUpdated(update);
        } catch (const std::exception& failure) {
            _logger->log(LogLevel::Error, category, "An exception was thrown by an onPartyMembersUpdated handler",
                         failure);
        }
    }
    // Covers reading and replacing the chain's tail, so two updates cannot hook onto the same tail
    // and a later update's steps start after the earlier one's have finished. It is taken only
    // here, so this method does not hold it while subscribers and handlers run.
    std::lock_guard<std::recursive_mutex> lock(_partyMutex);
    for (std::shared_ptr<Platform::IPlatformSupportProvider>& provider : getPlatformSupportProviders()) {
        appendPlatformStep(
            _membersUpdateChain, provider,
            [update](Platform::IPlatformSupportProvider& target) { return target.updateSessionMembers(update); },
            category, "An error occurred while updating platform-specific session members for platform ");
    }
}

void Party_Impl::raisePartySettingsUpdated(PartySettings settings)
{
    _onPartySettingsUpdated(settings);
    const std::string category = "Party_Impl::raisePartySettingsUpdated";
    for (const std::shared_ptr<IPartyEventHandler>& handler : getEventHandlers()) {
        try {
            handler->onPartySettingsUpdated(shared_from_this(), settings);
        } catch (const std::exception& failure) {
            _logger->log(LogLevel::Error, category, "An exception was thrown by an onPartySettingsUpdated handler",
                         failure);
        }
    }
    std::lock_guard<std::recursive_mutex> lock(_partyMutex);
    // Settings have a chain of their own: they reach each provider in order among themselves, but
    // do not wait for member updates still running, so the two kinds can overlap on one provider.
    for (std::shared_ptr<Platform::IPlatformSupportProvider>& provider : getPlatformSupportProviders()) {
        appendPlatformStep(
            _settingsUpdateChain, provider,
            [settings](Platform::IPlatformSupportProvider& target) { return target.updateSessionSettings(settings); },
            category, "An error occurred while updating platform-specific session settings for platform ");
    }
}

// Calls no platform provider, because on the path through onPartyLeft the providers have already
// left their sessions by then.
void Party_Impl::raiseLeftParty(MemberDisconnectionReason reason)
{
    _onLeftParty(reason);
    for (const std::shared_ptr<IPartyEventHandler>& handler : getEventHandlers()) {
        try {
            handler->onLeftParty(shared_from_this(), reason);
        } catch (const std::exception& failure) {
            _logger->log(LogLevel::Error, "Party_Impl::raiseLeftParty",
                         "An exception was thrown by an onLeftParty handler", failure);
        }
    }
}

// The party scene

void Party_Impl::initializePartyScene(std::shared_ptr<Scene> scene)
{
    // No exception is caught here, unlike in the raise methods: a provider or handler that throws
    // ends the set-up, the ones after it are not told of the scene, and the caller gets the
    // exception.
    for (std::shared_ptr<Platform::IPlatformSupportProvider>& provider : getPlatformSupportProviders()) {
        provider->onPartySceneCreated(scene);
    }
    for (const std::shared_ptr<IPartyEventHandler>& handler : getEventHandlers()) {
        handler->onPartySceneCreated(scene);
    }
}

PartyTask Party_Impl::createPartyContainer(std::shared_ptr<Scene> scene, ct token)
{
    std::shared_ptr<PartyService> service = scene->dependencyResolver().resolve<PartyService>();
    const std::string sceneId = scene->id();
    // The container owns the relays and the party owns the container through its task, so a relay
    // with a strong pointer to the party would keep both alive for ever.
    const std::weak_ptr<Party_Impl> weakSelf = shared_from_this();
    // A relay forwards only while the party is joined: what the service raises during the join
    // (its first full state among it) is left to the join's completion.
    const auto joined = [weakSelf]() -> std::shared_ptr<Party_Impl> {
        // The strong pointer handed back keeps the party alive until the relay has finished
        // forwarding.
        std::shared_ptr<Party_Impl> self = weakSelf.lock();
        return self && self->isInParty() ? self : nullptr;
    };
    Subscription gameFinderFailure = service->gameFinderFailedEvent.subscribe([joined](PartyGameFinderFailure failure) {
        if (std::shared_ptr<Party_Impl> self = joined()) {
            self->_onGameFinderFailure(failure);
        }
    });
    Subscription invitations =
        service->pendingSentInvitationsUpdated.subscribe([joined](std::vector<std::string> recipients) {
            if (std::shared_ptr<Party_Impl> self = joined()) {
                self->_onSentInvitationsUpdated(recipients);
            }
        });
    Subscription settings = service->settingsUpdatedEvent.subscribe([joined](PartySettings changed) {
        if (std::shared_ptr<Party_Impl> self = joined()) {
            self->raisePartySettingsUpdated(std::move(changed));
        }
    });
    Subscription members = service->membersUpdatedEvent.subscribe([joined](MembersUpdate update) {
        if (std::shared_ptr<Party_Impl> self = joined()) {
            // The service's update gets its party here, before subscribers, handlers and providers
            // see it.
            update.party = self;
            self->raisePartyMembersUpdated(std::move(update));
        }
    });
    // Skips the joined check on purpose: a disconnection during the join must also run the leaving
    // steps and complete the leave signal. onPartyLeft itself checks whether there is a party to
    // drop.
    Subscription left = service->leftPartyEvent.subscribe([weakSelf, sceneId](MemberDisconnectionReason reason) {
        if (std::shared_ptr<Party_Impl> self = weakSelf.lock()) {
            self->onPartyLeft(sceneId, reason);
        }
    });
    auto container = std::make_shared<PartyContainer>(scene, service, std::move(left), std::move(members),
                                                      std::move(settings), std::move(invitations),
                                                      std::move(gameFinderFailure));
    // The lambda's copy keeps the container, and with it the scene, the service and the relays,
    // alive while the first state is awaited. If the wait fails or is cancelled, the lambda does
    // not run and the returned task ends the same way.
    return service->waitForPartyState(token).then([container]() { return container; }, onPool());
}

void Party_Impl::onPartyLeft(const std::string& sceneId, MemberDisconnectionReason reason)
{
    const std::weak_ptr<Party_Impl> weakSelf = _self;
    // The party is still set while these steps run, so a provider or handler can read it for its
    // clean-up. The rest waits for the whole chain and then runs on the dispatcher.
    runLeavingPartyEventHandlers(sceneId).then(
        [weakSelf, reason](pplx::task<void> finished) {
            finished.wait();
            std::shared_ptr<Party_Impl> self = weakSelf.lock();
            if (!self) {
                return;
            }
            // A join still running does not count as being in a party, so its task stays in place.
            // A joined party is dropped before the event is raised, so subscribers to the left
            // event already find isInParty false.
            if (self->isInParty()) {
                self->setPartyTask(nullptr);
            }
            self->raiseLeftParty(reason);
            // Comes last, so whoever waits for the signal finds the party dropped and the left
            // event delivered.
            self->completeLeaveSignal();
        },
        dispatcherOptions());
}

pplx::task<void> Party_Impl::runLeavingPartyEventHandlers(const std::string& sceneId)
{
    pplx::task<void> chain = pplx::task_from_result();
    std::vector<std::shared_ptr<Platform::IPlatformSupportProvider>> providers;
    try {
        // If the client is already gone, the failure is logged and the list stays empty; the event
        // handlers below still get their leaving step.
        providers = getPlatformSupportProviders();
    } catch (const std::exception& failure) {
        _logger->log(LogLevel::Error, "Party_Impl::runLeavingPartyEventHandlers",
                     "The platform support providers could not be resolved", failure);
    }
    const std::string category = "Party_Impl::runLeavingPartyEventHandlers";
    for (std::shared_ptr<Platform::IPlatformSupportProvider>& provider : providers) {
        appendPlatformStep(
            chain, provider,
            [sceneId](Platform::IPlatformSupportProvider& target) { return target.leaveSessionForParty(sceneId); },
            category, "An exception was thrown by leaveSessionForParty() for platform ");
    }
    const std::weak_ptr<Party_Impl> weakSelf = _self;
    std::shared_ptr<ILogger> logger = _logger;
    for (std::shared_ptr<IPartyEventHandler>& handler : getEventHandlers()) {
        // Handlers follow the providers on the same chain, one at a time. With providers A and B
        // and one handler the order is A leaves, B leaves, then onLeavingParty, each step's
        // failure being logged before the next begins.
        chain = chain
                    .then(
                        [weakSelf, handler, sceneId](pplx::task<void>) {
                            std::shared_ptr<Party_Impl> self = weakSelf.lock();
                            if (!self) {
                                // The continuation below catches and logs this, so a party
                                // destroyed meanwhile skips its handlers without failing the
                                // chain.
                                throw ObjectDeletedException("PartyApi");
                            }
                            return handler->onLeavingParty(self, sceneId);
                        },
                        dispatcherOptions())
                    .then(
                        [logger, category](pplx::task<void> finished) {
                            try {
                                finished.get();
                            } catch (const std::exception& failure) {
                                logger->log(LogLevel::Error, category,
                                            "An exception was thrown by an onLeavingParty() handler", failure);
                            }
                        },
                        onPool());
    }
    return chain;
}

// Management service, codes, search, advertised parties and the platform invitation interface

pplx::task<std::shared_ptr<PartyManagementService>> Party_Impl::getPartyManagementService(ct token)
{
    return getService([](std::shared_ptr<Party_Impl>, std::shared_ptr<PartyManagementService>, std::shared_ptr<Scene>) {},
                      [](std::shared_ptr<Party_Impl>, std::shared_ptr<Scene>) {}, token);
}

pplx::task<std::string> Party_Impl::getConnectionTokenFromInvitationCode(const std::string& code, ct token)
{
    // The code is captured by value because the parameter refers to the caller's string, which may
    // be gone when the service arrives. If the service cannot be obtained, the lambda is skipped
    // and the returned task carries that failure.
    return getPartyManagementService(token).then([code, token](std::shared_ptr<PartyManagementService> service) {
        return service->createConnectionTokenFromInvitationCode(code, token);
    });
}

pplx::task<SearchResult> Party_Impl::searchParties(const std::string& jsonQuery, uint32_t skip, uint32_t size,
                                                   ct token)
{
    return getPartyManagementService(token).then(
        [jsonQuery, skip, size, token](std::shared_ptr<PartyManagementService> service) {
            return service->searchParties(jsonQuery, skip, size, token);
        });
}

pplx::task<std::string> Party_Impl::createInvitationCode(ct token)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        // Reported through the task rather than thrown, so callers handle it where they handle a
        // failure of the remote call.
        return pplx::task_from_exception<std::string>(std::runtime_error(notInParty), dispatcherOptions());
    }
    return party->partyService()->rpc()->rpc<std::string>("Party.CreateInvitationCode", token);
}

pplx::task<void> Party_Impl::cancelInvitationCode(ct token)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        return pplx::task_from_exception<void>(std::runtime_error(notInParty), dispatcherOptions());
    }
    // Refused locally before any request leaves. Creating a code has no such check here; only
    // cancelling one requires the leader.
    if (!party->isLeader()) {
        return pplx::task_from_exception<void>(std::runtime_error("unauthorized"), dispatcherOptions());
    }
    return party->partyService()->rpc()->rpc<void>("Party.CancelInvitationCode", token);
}

pplx::task<std::vector<AdvertisedParty>> Party_Impl::getAdvertisedParties(ct token)
{
    // One source is shared by all providers, so the failure of one can stop the others. It is
    // linked to the caller's token only if that token can be cancelled; otherwise a plain source
    // is used.
    auto source = std::make_shared<pplx::cancellation_token_source>(
        token.is_cancelable() ? pplx::cancellation_token_source::create_linked_source(token)
                              : pplx::cancellation_token_source());
    std::vector<pplx::task<std::vector<AdvertisedParty>>> lists;
    std::shared_ptr<ILogger> logger = _logger;
    for (std::shared_ptr<Platform::IPlatformSupportProvider>& provider : getPlatformSupportProviders()) {
        pplx::task<std::vector<AdvertisedParty>> list;
        try {
            list = provider->getAdvertisedParties(source->get_token());
        } catch (...) {
            // A provider that throws at the call is turned into a failed task, so it takes the
            // same path as one that fails later: logged, the others cancelled, the whole result
            // failed.
            list = pplx::task_from_exception<std::vector<AdvertisedParty>>(std::current_exception());
        }
        // A side continuation that only watches: the original task goes into `lists`, so its
        // failure still reaches the combined result. Lists that end through the shared
        // cancellation throw from get() too and are logged in the same way.
        list.then([source, logger](pplx::task<std::vector<AdvertisedParty>> finished) {
            try {
                finished.get();
            } catch (const std::exception& failure) {
                source->cancel();
                logger->log(LogLevel::Error, "Party", "An IPartyAdvertiser failed", failure);
            }
        });
        lists.push_back(list);
    }
    if (lists.empty()) {
        return pplx::task_from_result(std::vector<AdvertisedParty>(), dispatcherOptions());
    }
    // when_all joins the vectors into one, so lists of two and three parties give a single list of
    // five. One failed list fails the whole result, and the lists that succeeded are not returned.
    return pplx::when_all(lists.begin(), lists.end(), dispatcherOptions());
}

bool Party_Impl::showSystemInvitationUI()
{
    // isInParty takes the same lock again, which works because the mutex is recursive. The lock
    // stays held while the providers are asked.
    std::lock_guard<std::recursive_mutex> lock(_partyMutex);
    if (!isInParty()) {
        return false;
    }
    std::shared_ptr<PartyApi> self = shared_from_this();
    for (std::shared_ptr<Platform::IPlatformSupportProvider>& provider : getPlatformSupportProviders()) {
        // The first provider that shows its interface ends the search, so at most one is opened;
        // false means that there is no party or that none could show one.
        if (provider->showPlatformInvitationUI(self)) {
            return true;
        }
    }
    return false;
}

// Invitations received and sent

std::vector<PartyInvitation> Party_Impl::getPendingInvitations()
{
    std::lock_guard<std::recursive_mutex> lock(_invitationsMutex);
    // Returns a copy made under the lock, so the caller's list does not change with later
    // invitations.
    return _receivedInvitations;
}

std::vector<std::string> Party_Impl::getSentInvitations() { return {}; }

// Subscriptions

Subscription Party_Impl::subscribeOnSentInvitationsUpdated(std::function<void(std::vector<std::string>)> handler)
{
    return _onSentInvitationsUpdated.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnSentInvitationDeclined(std::function<void(std::string)> handler)
{
    return _onSentInvitationDeclined.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnPartySettingsUpdated(std::function<void(PartySettings)> handler)
{
    return _onPartySettingsUpdated.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnPartyMemberListUpdated(std::function<void(std::vector<PartyUserDto>)> handler)
{
    // Called with the full list just before the subscribers of subscribeOnPartyMembersUpdated get
    // the change itself, for the same update.
    return _onPartyMemberListUpdated.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnPartyMembersUpdated(std::function<void(MembersUpdate)> handler)
{
    return _onPartyMembersUpdated.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnJoinedParty(std::function<void()> handler)
{
    return _onJoinedParty.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnLeftParty(std::function<void(MemberDisconnectionReason)> handler)
{
    return _onLeftParty.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnInvitationReceived(std::function<void(PartyInvitation)> handler)
{
    // Every provider exists from here on, so that each receives this user's invitations.
    getPlatformSupportProviders();
    return _onInvitationReceived.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnInvitationCanceled(std::function<void(std::string)> handler)
{
    return _onInvitationCanceled.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnGameFinderStatusUpdated(std::function<void(PartyGameFinderStatus)> handler)
{
    // The status event is raised without the party lock, so a handler may query the party from it.
    return _onGameFinderStatusUpdated.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnGameFound(std::function<void(GameFinder::GameFoundEvent)> handler)
{
    return _onGameFound.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnGameFinderFailure(std::function<void(PartyGameFinderFailure)> handler)
{
    // These failures come straight from the service's event through its relay, and only while the
    // party is joined; one raised during the join is not forwarded.
    return _onGameFinderFailure.subscribe(std::move(handler));
}
Subscription Party_Impl::subscribeOnPartyError(std::function<void(PartyError)> handler)
{
    return _onPartyError.subscribe(std::move(handler));
}

// Flows not built yet

pplx::task<void> Party_Impl::acceptInvitation(const PartyInvitation&, const JoinMetadata&, ct)
{
    notBuilt("PartyApi::acceptInvitation");
}
pplx::task<std::string> Party_Impl::requestGameSessionReservation(ct)
{
    notBuilt("PartyApi::requestGameSessionReservation");
}
pplx::task<void> Party_Impl::updatePlayerStatus(int32_t) { notBuilt("PartyApi::updatePlayerStatus"); }
pplx::task<void> Party_Impl::sendTrackedInvitation(const std::string&, ct) { notBuilt("PartyApi::sendTrackedInvitation"); }
pplx::task<void> Party_Impl::withdrawInvitation(std::string) { notBuilt("PartyApi::withdrawInvitation"); }
pplx::task<void> Party_Impl::sendInvitation(const std::string&, bool) { notBuilt("PartyApi::sendInvitation"); }
void Party_Impl::cancelInvitation(const std::string&) { notBuilt("PartyApi::cancelInvitation"); }
void Party_Impl::setJoinPartyFromSystemHandler(std::function<pplx::task<bool>(const JoinPartyFromSystemArgs&)>)
{
    notBuilt("PartyApi::setJoinPartyFromSystemHandler");
}

}  // namespace Galewind::Party::details
